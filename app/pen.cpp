// Pen input of the shell: WinTab on the main window.
#include "app/pen.h"

#include "app/settings.h"
#include "foundation/err.h"
#include "toolkit/pen.h"
#include "toolkit/tablet.h"

AppPenSettings app_pen_settings = {1, 0, 0, 100, 0};

static TabletState* app_tablet;

int app_pen_init()
{
    if (tablet_ring_init() == 0) return 0;
    errcore(ERRCAT_MEMORY, L"Error: Initialize pen tablet input.");
    return -1;
}

int app_pen_start(HWND main)
{
    // The Tablet PC interface needs the stylus class, which this build does
    // not register: the stored usertsf choice falls back to WinTab.
    if (tablet_init(app_pen_settings.v1wintabf != 0) != 0) return -1;
    app_tablet = tablet_start(main);
    // The stored pen preferences (Options applies later changes at once).
    app_pen_settings.v1relmodef = app_settings.v1relmodef;
    app_pen_settings.v1relspeed = app_settings.v1relspeed;
    app_pen_settings.v1minprs = app_settings.v1minprs > 0 ? app_settings.v1minprs : 0;
    tablet_set_min_pressure((u32)app_pen_settings.v1minprs);
    tablet_set_relative_mode(app_pen_settings.v1relmodef, app_pen_settings.v1relspeed);
    return 0;
}

bool app_pen_message(const MSG& m)
{
    // The main window is no framework window: its WinTab messages reach the
    // window core's pen dispatch from here.
    return pen_tablet_message(app_tablet, m.message, m.wParam, m.lParam);
}

void app_pen_stop(HWND main)
{
    tablet_stop(main);
    app_tablet = nullptr;
}

void app_pen_exit()
{
    tablet_term();
    tablet_ring_term();
}
