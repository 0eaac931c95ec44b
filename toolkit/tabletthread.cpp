// The tablet thread: a time-critical thread with a hidden window that owns the
// WinTab contexts, turns each packet into a sample for the ring and moves the
// system cursor and the mouse buttons itself with SendInput. Nothing here
// allocates per packet: one WTPacket, one ring entry, one post, one SendInput.
#include "foundation/err.h"
#include "foundation/procenv.h"
#include "toolkit/tabletint.h"

// System button codes (SBN_) of a cursor's buttons.
enum : u8 {
    // Codes outside this list, 0 included, match no case in the switches below and press nothing.
    SBN_LCLICK = 1,
    SBN_LDBLCLICK = 2,
    SBN_RCLICK = 4,
    SBN_RDBLCLICK = 5,
    SBN_MCLICK = 7,
    SBN_MDBLCLICK = 8,
};
// Every emulated input moves the cursor to an absolute point of the virtual desktop.
static constexpr u32 tablet_move_flags = MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE;
// Bits for the physical buttons that are down now. A nonzero sum also holds back the double-click
// emulation.
enum : u32 { TABLET_HELD_LEFT = 1, TABLET_HELD_RIGHT = 2, TABLET_HELD_MIDDLE = 0x10 };

static void tablet_read_cursors(TabletState* state)
{
    // SendInput presses physical buttons and Windows swaps them afterwards, so with swapped
    // buttons the right one has to be sent to get a primary click.
    if (GetSystemMetrics(SM_SWAPBUTTON)) {
        state->primary_down = MOUSEEVENTF_RIGHTDOWN;
        state->primary_up = MOUSEEVENTF_RIGHTUP;
        state->secondary_down = MOUSEEVENTF_LEFTDOWN;
        state->secondary_up = MOUSEEVENTF_LEFTUP;
    } else {
        state->primary_down = MOUSEEVENTF_LEFTDOWN;
        state->primary_up = MOUSEEVENTF_LEFTUP;
        state->secondary_down = MOUSEEVENTF_RIGHTDOWN;
        state->secondary_up = MOUSEEVENTF_RIGHTUP;
    }
    u32 n = 0;
    if (!tablet_query(WTI_INTERFACE, IFC_NCURSORS, &n, sizeof n)) {
        errcore(ERRCAT_WINTAB, L"WTInfo( WTI_INTERFACE, IFC_NCURSORS, --- ) Failed.");
        n = 0;
    }
    // Limits the count to the table; tablet_thread_packet maps higher cursor numbers to the last
    // entry.
    n = n < TABLET_MAX_CURSORS ? n : TABLET_MAX_CURSORS;
    for (u32 i = 0; i < n; i++) {
        TabletCursor* cursor = &state->cursors[i];
        *cursor = {};
        UINT category = WTI_CURSORS + i;
        wchar_t name[256];
        if (!tablet_query_name(category, CSR_NAME, name, NEV_COUNTOF(name)))
            errcore(ERRCAT_WINTAB, L"Error: WTInfo( WTI_CURSORS + %d, CSR_NAME, --- ) failed\n", i);
        // Compares the first six letters without regard to case, so "Eraser 2" counts too. The
        // capability bit is asked for just when the name does not settle it, and from interface
        // 1.1 on.
        if (_wcsnicmp(name, L"eraser", 6) == 0) {
            cursor->eraser = 1;
        } else if (tablet_module.spec_version >= 0x101) {
            u32 capabilities = 0;
            if (!tablet_query(category, CSR_CAPABILITIES, &capabilities, sizeof capabilities)) {
                errcore(ERRCAT_WINTAB, L"Error: WTInfo( WTI_CURSORS + %d, CSR_CAPABILITIES, --- ) failed\n", i);
                capabilities = 0;
            }
            cursor->eraser = (capabilities & CRC_INVERT) ? 1 : 0;
        }
        u32 buttons = 0;
        if (!tablet_query(category, CSR_BUTTONS, &buttons, sizeof buttons)) {
            errcore(ERRCAT_WINTAB, L"Error: WTInfo( WTI_CURSORS + %d, CSR_BUTTONS, --- ) failed\n", i);
            buttons = 0;
        }
        // The limit of 32 keeps the copy below inside its arrays and the shifts by button number
        // inside a u32.
        cursor->button_count = (u8)(buttons < TABLET_MAX_BUTTONS ? buttons : TABLET_MAX_BUTTONS);
        u8 map[TABLET_MAX_BUTTONS] = {};
        if (!tablet_query(category, CSR_BUTTONMAP, map, sizeof map))
            errcore(ERRCAT_WINTAB, L"Error: WTInfo( WTI_CURSORS + %d, CSR_BUTTONMAP, --- ) failed\n", i);
        u8 system_map[TABLET_MAX_BUTTONS] = {};
        if (!tablet_query(category, CSR_SYSBTNMAP, system_map, sizeof system_map)) {
            errcore(ERRCAT_WINTAB, L"WTInfo( WTI_CURSORS + %d, CSR_SYSBTNMAP, --- ) Failed.", i);
            // A failed query may have written part of the map; zero codes make the buttons do
            // nothing instead of something arbitrary.
            memset(system_map, 0, sizeof system_map);
        }
        memcpy(cursor->system_buttons, system_map, cursor->button_count);
    }
    state->cursor_count = n;
}

// Button flags travel with the position, so a press lands at the pen's point and not where the
// cursor was before.
static INPUT tablet_mouse_input(i32 nx, i32 ny, u32 flags)
{
    INPUT in = {};
    in.type = INPUT_MOUSE;
    in.mi.dx = nx;
    in.mi.dy = ny;
    in.mi.dwFlags = flags | tablet_move_flags;
    return in;
}

// Press, release, press of the button whose system code asks for a double
// click; the last release comes with a later packet. True when sent.
static bool tablet_emulate_double_click(const TabletState* state, const TabletCursor* cursor, u32 i, u32 raw_buttons,
                                        u32 held, i32 nx, i32 ny)
{
    // After the burst the button is still down, so held is nonzero with the next packet and the
    // burst is not repeated. tablet_emulate_mouse then sends the release once the pen button is
    // up.
    if (held || !(raw_buttons >> i & 1)) return false;
    u32 down, up;
    switch (cursor->system_buttons[i]) {
    case SBN_LDBLCLICK: down = state->primary_down, up = state->primary_up; break;
    case SBN_RDBLCLICK: down = state->secondary_down, up = state->secondary_up; break;
    case SBN_MDBLCLICK: down = MOUSEEVENTF_MIDDLEDOWN, up = MOUSEEVENTF_MIDDLEUP; break;
    default: return false;
    }
    // One SendInput call keeps the three events together; other input cannot get between them and
    // spoil the double click.
    INPUT in[3] = {tablet_mouse_input(nx, ny, down), tablet_mouse_input(nx, ny, up), tablet_mouse_input(nx, ny, down)};
    tablet_input.send_input(3, in, sizeof(INPUT));
    return true;
}

// 0..65535 across the virtual desktop, truncated towards zero.
static i32 tablet_normalise(double v, i32 origin, i32 extent)
{
    // A context whose screen size was not read has extent 0; this avoids the division.
    if (extent <= 0) return 0;
    // On a desktop 1920 wide with origin 0, 960 gives 32768. The right edge, 1920, gives 65536 and
    // is cut to 65535 below.
    double n = (v - origin) * 65536 / extent;
    // Written this way round so that not-a-number also ends at 0.
    if (!(n >= 0)) return 0;
    return n >= 65535 ? 65535 : (i32)n;
}

static void tablet_emulate_mouse(TabletState* state, const TabletContext* c, const PenSample* s, u32 raw_buttons,
                                 u32 cursor_number)
{
    // Queued before the input is sent, so the window is posted the pen sample ahead of the mouse
    // event made from it. This also covers the early return after a double click.
    tablet_queue_sample(state->target, s);
    i32 nx = tablet_normalise(s->x, c->screen_left, c->screen_width);
    i32 ny = tablet_normalise(s->y, c->screen_top, c->screen_height);
    u32 held = 0;
    // A negative value has the top bit set, which means the button is down at this moment. The
    // system is asked, rather than a flag kept here, so the comparison below works from the real
    // state.
    if (tablet_input.get_async_key_state(VK_LBUTTON) < 0) held |= TABLET_HELD_LEFT;
    if (tablet_input.get_async_key_state(VK_RBUTTON) < 0) held |= TABLET_HELD_RIGHT;
    if (tablet_input.get_async_key_state(VK_MBUTTON) < 0) held |= TABLET_HELD_MIDDLE;
    static const TabletCursor no_cursor = {};
    // An unknown cursor gets an empty entry: no button counts as pressed, and the packet moves the
    // cursor and releases what is held.
    const TabletCursor* cursor = cursor_number < state->cursor_count ? &state->cursors[cursor_number] : &no_cursor;
    bool primary = false, secondary = false, middle = false;
    for (u32 i = 0; i < cursor->button_count; i++) {
        if (!(raw_buttons >> i & 1)) continue;
        switch (cursor->system_buttons[i]) {
        case SBN_LCLICK:
        // A double-click code counts as a plain press as well, which keeps the button down after
        // the burst until the pen button is let go.
        case SBN_LDBLCLICK: primary = true; break;
        case SBN_RCLICK:
        case SBN_RDBLCLICK: secondary = true; break;
        case SBN_MCLICK:
        case SBN_MDBLCLICK: middle = true; break;
        }
    }
    // Starts at 1, so a double-click code on button 0 acts as a single press.
    for (u32 i = 1; i < cursor->button_count; i++)
        if (tablet_emulate_double_click(state, cursor, i, raw_buttons, held, nx, ny)) return;
    // The held bit of a logical button is that of the physical one it presses.
    bool primary_held = held & (state->primary_down == MOUSEEVENTF_LEFTDOWN ? TABLET_HELD_LEFT : TABLET_HELD_RIGHT);
    bool secondary_held = held & (state->secondary_down == MOUSEEVENTF_LEFTDOWN ? TABLET_HELD_LEFT : TABLET_HELD_RIGHT);
    bool middle_held = held & TABLET_HELD_MIDDLE;
    // Sends just the differences. Pen button down with nothing held gives a press, the following
    // packets find it held and give pure moves, and the packet after letting go gives the release.
    u32 flags = 0;
    if (primary && !primary_held) flags |= state->primary_down;
    if (!primary && primary_held) flags |= state->primary_up;
    if (secondary && !secondary_held) flags |= state->secondary_down;
    if (!secondary && secondary_held) flags |= state->secondary_up;
    if (middle && !middle_held) flags |= MOUSEEVENTF_MIDDLEDOWN;
    if (!middle && middle_held) flags |= MOUSEEVENTF_MIDDLEUP;
    INPUT in = tablet_mouse_input(nx, ny, flags);
    tablet_input.send_input(1, &in, sizeof(INPUT));
}

static void tablet_thread_packet(TabletState* state, UINT serial, HANDLE handle)
{
    WinTabPacket p;
    // Read before the checks below, so a packet that gets ignored has still left the driver's
    // queue.
    if (!tablet_read_packet(handle, serial, &p)) return;
    // The tick count wraps after about 49.7 days; the unsigned difference to reset_time stays
    // right across the wrap.
    u32 now = GetTickCount();
    // After the pen left (or the mode changed), wait for it to settle before anchoring.
    if (state->relative && !state->anchored && now - state->reset_time < 100) return;
    TabletContext* c = tablet_find_context(state, handle);
    if (!c) return;
    // Keeps the number inside the table: with 3 cursors known, cursor 5 is treated as cursor 2.
    // Without known cursors it stays as it is.
    if (state->cursor_count && p.cursor >= state->cursor_count) p.cursor = state->cursor_count - 1;
    u32 word = __atomic_load_n(&tablet_module.relative_word, __ATOMIC_RELAXED);
    // A change drops the anchor, because distances measured at the old speed would make the cursor
    // jump.
    if (word != state->last_relative_word) {
        state->last_relative_word = word;
        state->anchored = 0;
        state->reset_time = now;
        state->relative = (u8)word;
        // Speed 150 gives 1.5 pixels of cursor travel for one pixel of pen travel.
        state->speed_factor = (word >> 16) / 100.0;
    }
    u32 percent = __atomic_load_n(&tablet_module.min_percent, __ATOMIC_RELAXED);
    // The division is done when the percentage changes, not with each packet, and the result stays
    // private to this thread.
    if (percent != state->last_min_percent) {
        state->last_min_percent = percent;
        tablet_min_pressure_mapping(percent, &state->min_threshold, &state->min_factor);
    }
    PenSample s;
    tablet_packet_to_sample(state, c, &p, &s);
    s.pressure = tablet_min_pressure(s.pressure, state->min_threshold, state->min_factor);
    if (state->relative) {
        if (!state->anchored) {
            POINT cursor = {};
            // Ties the pen's present place to the present cursor position, so putting the pen down
            // elsewhere does not move the cursor.
            tablet_input.get_cursor_pos(&cursor);
            state->pen_anchor_x = s.x;
            state->pen_anchor_y = s.y;
            state->cursor_anchor_x = cursor.x;
            state->cursor_anchor_y = cursor.y;
            state->anchored = 1;
        }
        // With the pen anchored at 500, the cursor at 800 and speed 1.5, a pen at 520 gives 20 *
        // 1.5 + 800 = 830. The result may leave the screen; tablet_normalise limits what is sent
        // to the system, not the sample.
        s.x = (s.x - state->pen_anchor_x) * state->speed_factor + state->cursor_anchor_x;
        s.y = (s.y - state->pen_anchor_y) * state->speed_factor + state->cursor_anchor_y;
    }
    // Passes the packet's own button bits, since those in the sample are cut to eight and have bit
    // 0 mixed with the pressure.
    tablet_emulate_mouse(state, c, &s, p.buttons, p.cursor);
}

static LRESULT CALLBACK tablet_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    // Null for messages that arrive before WM_CREATE has stored the pointer and after WM_NCDESTROY
    // has cleared it.
    TabletState* state = (TabletState*)GetWindowLongPtrW(window, GWLP_USERDATA);
    switch (message) {
    case WM_CREATE:
        state = (TabletState*)((CREATESTRUCTW*)lp)->lpCreateParams;
        SetWindowLongPtrW(window, GWLP_USERDATA, (LONG_PTR)state);
        // Returning -1 makes CreateWindowExW destroy the window and answer null, which
        // tablet_thread_main reports to the waiting starter as a failed start.
        if (tablet_open_contexts(state, window, CXO_MESSAGES) != 0) return -1;
        tablet_read_cursors(state);
        return 0;
    case WM_DESTROY:
        // Closes the contexts while their window still exists and on the thread that opened them.
        // tablet_stop_state later finds the slots empty.
        if (state) tablet_close_contexts(state);
        return 0;
    case WM_NCDESTROY:
        // The starter frees the state once the thread has ended, so the window gives up its
        // pointer here.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        break;
    case WMX_DOREP: // no replies run here
    case WT_CTXOPEN:
    case WT_CTXCLOSE:
    case WT_CTXUPDATE:
    case WT_CSRCHANGE:
        return 0;
    case WT_CTXOVERLAP:
        if (!state) return 0;
        state->unknown_context_reported = 0;
        // The mapping is about to be read again, so an anchor taken under the old one no longer
        // fits.
        state->anchored = 0;
        state->reset_time = GetTickCount();
        for (u32 i = 0; i < state->context_count; i++)
            if (state->contexts[i]) tablet_read_context_info(state->contexts[i], i);
        tablet_read_cursors(state);
        return 0;
    case WT_PROXIMITY:
        if (!state) return 0;
        state->unknown_context_reported = 0;
        // The window is told about both directions; tablet_handle_message there tells them apart
        // by the low word of lp.
        PostMessageW(state->target, WMX_V1WTCTRL_PROXIMITY, 0, lp);
        if (LOWORD(lp)) {
            // Entering ends the settle wait at once.
            state->reset_time = GetTickCount() - 200;
        } else {
            // In relative mode the packets of the next 100 ms are then ignored, unless the pen
            // enters again, and the first one after that sets a new anchor.
            state->anchored = 0;
            state->reset_time = GetTickCount();
        }
        return 0;
    case WT_PACKET:
        if (state) tablet_thread_packet(state, (UINT)wp, (HANDLE)lp);
        return 0;
    }
    return DefWindowProcW(window, message, wp, lp);
}

DWORD WINAPI tablet_thread_main(void* arg)
{
    TabletState* state = (TabletState*)arg;
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    HINSTANCE instance = proc_env.instance ? proc_env.instance : GetModuleHandleW(nullptr);
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tablet_window_proc;
    wc.hInstance = instance;
    wc.lpszClassName = TABLET_WINDOW_CLASS;
    // A second start in the same run finds the class registered by the first.
    bool registered = RegisterClassExW(&wc) || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    // WM_CREATE runs inside this call, so the contexts are open and the cursors read by the time
    // it returns. The state reaches it as the creation parameter.
    HWND window = registered ? CreateWindowExW(WS_EX_NOPARENTNOTIFY, TABLET_WINDOW_CLASS, L"", WS_POPUP, 0, 0, 0, 0,
                                               nullptr, nullptr, instance, state)
                             : nullptr;
    if (!window) {
        err_sys(0);
        // The starter waits without a time limit, so the event has to be set on failure too;
        // tablet_window left null tells it what happened.
        SetEvent(state->ready);
        return 0;
    }
    // Stored before the event is set, because the starter reads it as soon as its wait ends.
    state->tablet_window = window;
    SetEvent(state->ready);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        // Caught here because the default handling would destroy the window without ending this
        // loop, and the wait in tablet_stop_state would not return.
        if (m.message == WM_CLOSE) break;
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    // A window can be destroyed just by the thread that created it; the call runs WM_DESTROY,
    // which closes the contexts.
    DestroyWindow(window);
    SetEvent(state->ready);
    return 0;
}
