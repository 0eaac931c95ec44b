// Pen state of the window core (user-interface thread only).
#include "toolkit/pen.h"

#include "toolkit/penptr.h"
#include "toolkit/tablet.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

// Keeps the pen's state and passes each sample on to the client window under the pen. Tablet
// messages reach pen_dispatch_sample through pen_tablet_message, while pointer messages call it
// directly. The two static samples hold screen pixels, and client coordinates are worked out per
// window when needed. pen_leave_proximity marks both as gone, and the next dispatched sample
// overwrites them.
u32 pen_quiet_ticks;
static PenSample pen_current;   // source PEN_SOURCE_NONE: out of proximity
static PenSample pen_delivered; // for pen_last_sample
static HWND pen_cursor_window;

// The last mouse message: WM_MOUSEHWHEEL (0x20E).
static constexpr UINT pen_mouse_last = 0x020E;

void pen_dispatch_sample(const PenSample* sample)
{
    const HWND target = win_client_hover();
    pen_quiet_ticks = 0;
    PenSample s = *sample;
    const u8 previous = pen_current.cursor;
    if (s.cursor != previous && GetCapture()) s.cursor = previous;
    pen_current = s;
    if (s.cursor != previous) pen_notify_cursor_change(s.cursor);
    // Stored after the notice, so a handler of the cursor change still reads the sample before
    // this one from pen_last_sample.
    pen_delivered = s;
    // Looked up now: the cursor-change notice may have closed the window.
    WININFO* info = win_info(target);
    if (!info || !info->accepts_pen) return;
    POINT origin = {0, 0};
    ClientToScreen(target, &origin);
    // Only the local copy moves: with the client origin at 100, 50 the point 130.5, 60 becomes
    // 30.5, 10.
    s.x -= origin.x;
    s.y -= origin.y;
    win_call_handler(info, target, WMX_TABLET_PENPOS, 0, (LPARAM)&s);
}

bool pen_tablet_message(TabletState* state, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == WT_PACKET || message == WMX_V1WTCTRL_PACKET) win_pen_contact = PEN_CONTACT_NONE;
    PenSample s;
    switch (tablet_handle_message(state, message, wp, lp, &s)) {
    case TABLET_MSG_NONE: return false;
    case TABLET_MSG_SAMPLE: pen_dispatch_sample(&s); break;
    case TABLET_MSG_LEAVE: pen_leave_proximity(win_frame_hover(), true); break;
    }
    return true;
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
    // Marked before any message is sent, so a handler that ends proximity again returns at the
    // check above.
    pen_current.source = PEN_SOURCE_NONE;
    pen_delivered.source = PEN_SOURCE_NONE;
    if (window && GetCapture() == window) ReleaseCapture();
    if (window) SendMessageW(window, WMX_TABLET_PROXIMITY, 0, 0);
    if (flush) {
        // Only what was pending when the pen left; a move the system makes
        // afterwards is the mouse's own.
        DWORD start = GetTickCount();
        MSG m;
        // The signed difference stays right when the tick count wraps: time 5 against start
        // 0xFFFFFFFB gives 10, which is later.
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
