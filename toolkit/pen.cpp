// Pen state of the window core (user-interface thread only).
#include "toolkit/pen.h"

u32 pen_quiet_ticks;
static PenSample pen_current;   // source PEN_SOURCE_NONE: out of proximity
static PenSample pen_delivered; // for pen_last_sample
static HWND pen_cursor_window;

// The last mouse message: WM_MOUSEHWHEEL (0x20E).
static constexpr UINT pen_mouse_last = 0x020E;

void pen_take_sample(PenSample* sample)
{
    pen_quiet_ticks = 0;
    u8 previous = pen_current.cursor;
    if (sample->cursor != previous && GetCapture()) sample->cursor = previous;
    pen_current = *sample;
    if (sample->cursor != previous) pen_notify_cursor_change(sample->cursor);
    pen_delivered = *sample;
}

void pen_set_cursor_change_window(HWND window) { pen_cursor_window = window; }

LRESULT pen_notify_cursor_change(u32 kind)
{
    if (!pen_cursor_window) return kind;
    return SendMessageW(pen_cursor_window, WMX_TABLET_CSRCHANGE, kind, 0);
}

void pen_leave_proximity(HWND window, bool flush)
{
    if (pen_current.source == PEN_SOURCE_NONE) return;
    pen_current.source = PEN_SOURCE_NONE;
    pen_delivered.source = PEN_SOURCE_NONE;
    if (window && GetCapture() == window) ReleaseCapture();
    if (window) SendMessageW(window, WMX_TABLET_PROXIMITY, 0, 0);
    if (flush) {
        // Only what was pending when the pen left; a move the system makes
        // afterwards is the mouse's own.
        DWORD start = GetTickCount();
        MSG m;
        while (PeekMessageW(&m, nullptr, WM_MOUSEFIRST, pen_mouse_last, PM_REMOVE))
            if ((i32)(m.time - start) > 0) break;
    }
}

bool pen_has_sample() { return pen_delivered.source != PEN_SOURCE_NONE; }

bool pen_last_sample(HWND window, PenSample* out)
{
    if (pen_delivered.source == PEN_SOURCE_NONE) return false;
    *out = pen_delivered;
    POINT origin = {0, 0};
    if (window) ClientToScreen(window, &origin);
    out->x -= origin.x;
    out->y -= origin.y;
    return true;
}
