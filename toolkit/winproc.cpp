// The framework window procedure, the default input filter and the default
// handler, with the process-wide hover, wheel and pen-contact state they
// share.
#include "toolkit/winproc.h"

#include "foundation/err.h"
#include "foundation/sys.h"
#include "toolkit/gdi.h"
#include "toolkit/ncpart.h"
#include "toolkit/pen.h"
#include "toolkit/penptr.h"
#include "toolkit/surface.h"
#include "toolkit/tablet.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "toolkit/winutil.h"

#include <cstdlib>

// Takes every message of a framework window through up to three stages. win_class_proc finds the
// window's record and settles what comes before the handlers, info->filter (win_input_filter is
// the default one) applies the blocking, hover and capture rules, and win_default_proc supplies
// the stock behaviour. Handlers may close the window they run for, so the code looks the record up
// again after such a call and compares it before using it. Hover state changes only in
// win_track_hover. A post held during pen contact waits until win_class_proc sees the next real
// button-down.
bool win_pointer_input;
// While nonzero, win_class_proc drops real mouse messages and only the WMX copies reach the
// filter. Touch pointer messages are swallowed too.
u8 win_pen_contact;

namespace {

HWND client_hover;  // the client area that last got a mouse move
HWND frame_hover;   // the window that last got any mouse move
// The chain runs from here up through GetParent and ends at the root at the latest. The leave walk
// in win_track_hover starts from this window, so it must be updated together with the flags.
HWND inside_end;    // end of the chain of windows with mouse_inside set
// Wheel movement not yet sent as a whole notch. Between messages its size stays below 120 and its
// sign is that of the turn that left it.
i32 wheel_remainder;

// A single slot, not a queue: a second post during the same contact replaces the first. A null
// window means that nothing is held.
struct HeldPost {
    HWND window;
    UINT message;
    WPARAM wp;
    LPARAM lp;
};
HeldPost held;

#ifndef WM_NCPOINTERUPDATE
// The first name stands for the whole group: headers that lack it are taken to lack the others as
// well.
#define WM_NCPOINTERUPDATE 0x0241
#define WM_NCPOINTERDOWN 0x0242
#define WM_NCPOINTERUP 0x0243
#define WM_POINTERUPDATE 0x0245
#define WM_POINTERDOWN 0x0246
#define WM_POINTERUP 0x0247
#define WM_POINTERLEAVE 0x024A
#endif
#ifndef WM_GETDPISCALEDSIZE
#define WM_GETDPISCALEDSIZE 0x02E4
#endif
#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif
#ifndef WM_DWMCOMPOSITIONCHANGED
#define WM_DWMCOMPOSITIONCHANGED 0x031E
#endif
#define WIN_POINTER_TOUCH 2
#define WIN_POINTER_PEN 3
#define WIN_POINTER_INRANGE 0x20000u // wParam flag of WM_POINTERLEAVE

} // namespace

HWND win_client_hover() { return client_hover; }
HWND win_frame_hover() { return frame_hover; }
i32 win_wheel_remainder() { return wheel_remainder; }

// ---- blocking ----

bool win_input_blocked(const WININFO* info)
{
    // A block on the root reaches each window below it through info->root, even where the window's
    // own count is zero. A null record counts as not blocked.
    return info && (info->block_count != 0 || (info->root && info->root->block_count != 0));
}

// Argument of win_block_root. The count is the blocking root's new absolute value, not a step up
// or down.
struct BlockGroup {
    HWND window;
    u32 level_group;
    i32 count;
};

static BOOL CALLBACK win_block_root(HWND window, LPARAM p)
{
    const BlockGroup* g = (const BlockGroup*)p;
    WININFO* info = win_info(window);
    // The blocking root is skipped because win_block_input has already updated it. The other roots
    // of the group take over its count by assignment, so they end up equal to it.
    if (info && window != g->window && (info->flags & WINFLAG_ROOT) &&
        (info->level & WINLEVEL_DIALOG_MASK) == g->level_group)
        info->block_count = g->count;
    return TRUE;
}

// EnumChildWindows visits descendants at all depths, so one call covers the whole subtree.
static BOOL CALLBACK win_block_child(HWND window, LPARAM p)
{
    if (WININFO* info = win_info(window)) info->block_count = (i32)p;
    return TRUE;
}

// The roots that block their group now, innermost last: a root closed while
// it blocks (its popup's owner went with it) can no longer be asked for its
// group when the block ends.
struct BlockingRoot {
    HWND window;
    u32 level_group;
};
// Only the first blocking_depth entries are valid, in the order in which the blocks began.
static BlockingRoot blocking_roots[16];
static u32 blocking_depth;

// Steps the count down by one instead of assigning it, because the closed root has no record left
// to copy a count from. The test keeps the count from going below zero.
static BOOL CALLBACK win_unblock_root(HWND window, LPARAM p)
{
    const BlockingRoot* b = (const BlockingRoot*)p;
    WININFO* info = win_info(window);
    if (info && (info->flags & WINFLAG_ROOT) && (info->level & WINLEVEL_DIALOG_MASK) == b->level_group &&
        info->block_count > 0)
        info->block_count--;
    return TRUE;
}

// Ends the latest block of a root; with the root gone its group is counted
// down here.
static void win_block_root_end(HWND window, bool gone)
{
    // The search runs from the innermost entry outwards, so if a window blocks twice its later
    // block ends first.
    for (u32 i = blocking_depth; i-- > 0;) {
        if (blocking_roots[i].window != window) continue;
        // Copied before the shift below overwrites the slot. EnumThreadWindows finishes before it
        // returns, so passing the address of this local is enough.
        const BlockingRoot b = blocking_roots[i];
        for (u32 j = i + 1; j < blocking_depth; j++) blocking_roots[j - 1] = blocking_roots[j];
        blocking_depth--;
        if (gone) EnumThreadWindows(GetCurrentThreadId(), win_unblock_root, (LPARAM)&b);
        return;
    }
}

// Blocks nest: two calls with on and one with off leave a count of 1, still blocked. A root passes
// its new count to the other roots of its level group, any other window to its descendants. For a
// window whose record is gone, only the end of a block has an effect.
void win_block_input(HWND window, bool on)
{
    WININFO* info = win_info(window);
    if (!info) {
        if (!on) win_block_root_end(window, true);
        return;
    }
    const i32 old = info->block_count;
    // The count stays between 0 and 0x7FFFFFFE. A call that would leave this range changes nothing
    // and returns below, before anything is spread or recorded.
    if (on && old < 0x7FFFFFFE) info->block_count = old + 1;
    if (!on && old > 0) info->block_count = old - 1;
    if (info->block_count == old) return;
    if (info->flags & WINFLAG_ROOT) {
        BlockGroup g = {window, info->level & WINLEVEL_DIALOG_MASK, info->block_count};
        EnumThreadWindows(GetCurrentThreadId(), win_block_root, (LPARAM)&g);
        // The enumeration above has already handed the lowered count to the group, so the entry is
        // removed without counting the group down a second time.
        if (!on) win_block_root_end(window, false);
        else if (blocking_depth < NEV_COUNTOF(blocking_roots))
            blocking_roots[blocking_depth++] = BlockingRoot{window, g.level_group};
    } else {
        EnumChildWindows(window, win_block_child, info->block_count);
    }
}

// ---- posting ----

void win_post_message(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    // Only posts to framework windows wait, and only while pointer input and pen contact are both
    // on. Everything else goes to the queue at once.
    if (win_info(window) && win_pointer_input && win_pen_contact) {
        held = HeldPost{window, message, wp, lp};
        return;
    }
    PostMessageW(window, message, wp, lp);
}

// A thread message carries no window, so DispatchMessage delivers it to no window procedure. The
// message loops must recognise it themselves.
void win_abort_popups() { PostThreadMessageW(GetCurrentThreadId(), WMX_ABORTPOPUP, 0, 0); }

// ---- hover ----

static bool win_frame_active(const WININFO* info)
{
    // A window without a frame owner counts as inactive.
    return info->frame_owner && info->frame_owner->frame_active;
}

// The inside flag of one window and the notifications that follow it;
// false when a notification closed the window (its record is gone).
static bool win_set_inside(WININFO* info, bool inside)
{
    // Read before the handlers run, because the record may be freed by the time the handle is
    // needed for the lookup.
    const HWND w = info->hwnd;
    // The flag changes even when the frame is inactive; only the notifications depend on the
    // active frame. It is set first, so the handler already sees the new state.
    info->mouse_inside = inside;
    if (!win_frame_active(info)) return true;
    win_call_handler(info, w, WMX_HOTCHANGED, inside ? 1 : 0, 0);
    // Comparing with the old pointer, instead of testing for null, also rejects a different record
    // found under the same handle.
    if (win_info(w) != info) return false;
    if (info->flags & WINFLAG_FRAME_FOCUS) win_call_handler(info, w, WM_NCPAINT, 1, 0);
    return win_info(w) == info;
}

static bool win_point_in_inner_frame(const WININFO* info, LPARAM lp)
{
    if (!(info->flags & WINFLAG_SKINNED)) return false;
    RECT wr;
    if (!GetWindowRect(info->hwnd, &wr)) return false;
    // The signed casts matter on monitors left of or above the primary one: a low word of 0xFF9C
    // is -100, not 65436. Subtracting the window origin gives the window coordinates that
    // frame_inner uses.
    const i32 x = (i16)LOWORD(lp) - wr.left, y = (i16)HIWORD(lp) - wr.top;
    const Rect& r = info->frame.frame_inner;
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Moves the hover to window and client, where a null client means the nonclient area and two nulls
// end the hover. The order is fixed: leave the old client area, update the inside flags, switch
// the frame hover, enter the new client area. Nothing changes while a window of this thread has
// the capture. The result is the window's record looked up afresh, or null if a notification
// closed it, so callers must not rely on the info they passed in.
WININFO* win_track_hover(WININFO* info, HWND window, HWND client, WPARAM wp, LPARAM lp)
{
    if (GetCapture()) return info;
    if (client != client_hover)
        if (WININFO* old = win_info(client_hover)) win_call_handler(old, client_hover, WMX_MOUSELEAVE, 0, 0);
    if (nc_hot_window() && (!window || client)) nc_track_set(nullptr, 0, 0, 0);

    HWND end = nullptr;
    if (client) {
        end = client;
    } else if (window && info && win_info(window) == info) {
        // On the nonclient area the window counts as inside only within its inner frame. On its
        // outer edge the chain starts at the parent instead, and for a root it is empty.
        if (win_point_in_inner_frame(info, lp)) end = window;
        else end = (info->flags & WINFLAG_ROOT) ? nullptr : GetParent(window);
    }
    if (end != inside_end) {
        // Enter from the new end upwards until a window already inside.
        HWND stop = nullptr;
        // Moving from child A to its sibling B under root P sets B and stops at P, which is
        // already inside. The leave walk then clears A and stops at P too, so P gets no
        // notification.
        for (HWND h = end; h; h = GetParent(h)) {
            WININFO* i = win_info(h);
            if (!i || i->mouse_inside) {
                stop = h;
                break;
            }
            if (!win_set_inside(i, true) || (i->flags & WINFLAG_ROOT)) {
                // The climb must end at a root, because GetParent returns the owner of a popup
                // window and would lead into another window's chain.
                stop = h;
                break;
            }
        }
        // Leave from the old end upwards until that window.
        for (HWND h = inside_end; h && h != stop; h = GetParent(h)) {
            // A window that has lost its record or its flag ends the walk, since the chain above
            // it can no longer be followed.
            WININFO* i = win_info(h);
            if (!i || !i->mouse_inside) break;
            if (!win_set_inside(i, false) || (i->flags & WINFLAG_ROOT)) break;
        }
        inside_end = end;
    }
    if (window != frame_hover) {
        if (WININFO* old = win_info(frame_hover)) win_call_handler(old, frame_hover, WMX_NCMOUSELEAVE, 0, 0);
        // Stored before the enter notification, so a handler that gets back into this function
        // already finds the new window here.
        frame_hover = window;
        if (WININFO* now = win_info(window)) win_call_handler(now, window, WMX_NCMOUSEENTER, 0, 0);
    }
    if (client != client_hover) {
        client_hover = client;
        if (WININFO* now = win_info(client)) win_call_handler(now, client, WMX_MOUSEENTER, wp, lp);
    }
    // Looked up again because any of the notifications above may have closed the window.
    return win_info(window);
}

// Treats the window as if the pointer were over its client area. The enter notification carries
// zero for the keys and the point.
WININFO* win_hover_window(HWND window) { return win_track_hover(win_info(window), window, window, 0, 0); }

static void win_end_hover() { win_track_hover(nullptr, nullptr, nullptr, 0, 0); }

// ---- the input filter ----

static i64 win_pack_point(LPARAM lp) { return (i64)(u32)(i32)(i16)LOWORD(lp) | (i64)(i16)HIWORD(lp) << 32; }

// Without WINSTYLE_AUTO_CAPTURE the message simply goes on to the handler. With it, the first
// button takes the capture and stays the only one the handler hears of until win_button_up or a
// lost capture ends the mode.
static LRESULT win_button_down(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (win_input_blocked(info)) {
        win_end_hover();
        return 0;
    }
    win_track_hover(info, w, w, wp, lp);
    // The enter notifications may have closed the window.
    if (win_info(w) != info) return 0;
    info->last_point = win_pack_point(lp);
    if (!(info->style & WINSTYLE_AUTO_CAPTURE)) {
        info->key_state = (i64)wp;
        return win_call_handler(info, w, m, wp, lp);
    }
    // A second button during the capture mode is swallowed, and so is a press while any window of
    // this thread holds the capture.
    if (info->auto_capture_button || GetCapture()) return 0;
    // A double click is reduced to the plain button-down, because win_button_up adds 1 to the
    // stored message to get the matching button-up: 0x0201 becomes 0x0202 for the left button.
    const UINT button = m == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN
                        : m == WM_RBUTTONDBLCLK ? WM_RBUTTONDOWN
                        : m == WM_MBUTTONDBLCLK ? WM_MBUTTONDOWN
                                                : m;
    info->auto_capture_button = button;
    const u32 bit = button == WM_LBUTTONDOWN ? MK_LBUTTON : button == WM_RBUTTONDOWN ? MK_RBUTTON : MK_MBUTTON;
    // Keeps Shift and Control as they were at the press and only the captured button, even if
    // others are down. Control with the left button gives 8 | 1 = 9. Moves and the release report
    // this stored value.
    info->key_state = (i64)((wp & (MK_SHIFT | MK_CONTROL)) | bit);
    if (info->root) win_send_handler(info->root->hwnd, WMX_AUTOCAPTURESTART, 0, (LPARAM)w);
    SetCapture(w);
    const LRESULT r = win_call_handler(info, w, info->auto_capture_button, (WPARAM)info->key_state, lp);
    // The handler may have ended the capture mode meanwhile.
    if (win_info(w) == info && !info->auto_capture_button && GetCapture() == w) ReleaseCapture();
    return r;
}

static LRESULT win_button_up(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    // A blocked window still gets the release while this thread has a capture, so a drag that was
    // under way can finish.
    if (win_input_blocked(info) && !GetCapture()) return 0;
    info->last_point = win_pack_point(lp);
    if (!(info->style & WINSTYLE_AUTO_CAPTURE)) {
        info->key_state = (i64)wp;
        return win_call_handler(info, w, m, wp, lp);
    }
    // The mode lasts until the last button is up. With the left button captured and the right one
    // pressed later, releasing the left still carries MK_RBUTTON and is ignored; releasing the
    // right ends the mode and the handler gets a left button-up.
    if (GetCapture() != w || (wp & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON))) return 0;
    LRESULT r = 0;
    if (info->auto_capture_button)
        r = win_call_handler(info, w, info->auto_capture_button + 1, (WPARAM)info->key_state, lp);
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns. That case of the filter clears
    // auto_capture_button and tells the root that the mode has ended.
    if (win_info(w) == info && GetCapture() == w) ReleaseCapture();
    return r;
}

// Callers store before they test for a block, so the hit code and the screen point are current
// even for messages that are then dropped.
static void win_nc_store(WININFO* info, WPARAM wp, LPARAM lp)
{
    info->nc_hit = (i64)wp;
    info->nc_point = win_pack_point(lp);
}

// Dropped messages return 0 without reaching the handler. A blocked move or press also ends the
// hover, so no window keeps its hot look under a modal one.
LRESULT win_input_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    switch (m) {
    case WM_NCMOUSEMOVE: {
        win_nc_store(info, wp, lp);
        if (win_input_blocked(info)) {
            win_end_hover();
            return 0;
        }
        // The handler is called through the returned record, because the hover notifications may
        // have closed the window; a null result drops the move.
        WININFO* target = win_track_hover(info, w, nullptr, wp, lp);
        return target ? win_call_handler(target, target->hwnd, m, wp, lp) : 0;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONDBLCLK:
        win_nc_store(info, wp, lp);
        if (win_input_blocked(info)) {
            win_end_hover();
            return 0;
        }
        win_track_hover(info, w, nullptr, wp, lp);
        if (win_info(w) != info) return 0;
        return win_call_handler(info, w, m, wp, lp);
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONUP:
        win_nc_store(info, wp, lp);
        if (win_input_blocked(info) && !GetCapture()) return 0;
        return win_call_handler(info, w, m, wp, lp);
    case WM_MOUSEMOVE:
        if (win_input_blocked(info)) {
            win_end_hover();
            return 0;
        }
        win_track_hover(info, w, w, wp, lp);
        if (win_info(w) != info) return 0;
        info->last_point = win_pack_point(lp);
        // In auto-capture style the handler sees the keys stored at the press, not the live ones.
        // Outside that style the live keys are stored for later use.
        if (info->style & WINSTYLE_AUTO_CAPTURE) wp = (WPARAM)info->key_state;
        else info->key_state = (i64)wp;
        return win_call_handler(info, w, m, wp, lp);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
        return win_button_down(info, w, m, wp, lp);
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
        return win_button_up(info, w, m, wp, lp);
    case WM_CAPTURECHANGED:
        if ((info->style & WINSTYLE_AUTO_CAPTURE) && info->auto_capture_button) {
            const UINT button = info->auto_capture_button;
            // Cleared before the handler runs, so win_button_down can tell after its own handler
            // call that the mode has ended.
            info->auto_capture_button = 0;
            // The wParam tells the handler which button the mode belonged to, as its button-down
            // message.
            win_call_handler(info, w, WM_CAPTURECHANGED, button, lp);
            if (win_info(w) == info && info->root) win_send_handler(info->root->hwnd, WMX_AUTOCAPTUREEND, 0, (LPARAM)w);
            if (win_info(w) == info) info->key_state &= MK_SHIFT | MK_CONTROL;
        } else if (!(info->style & WINSTYLE_AUTO_CAPTURE)) {
            win_call_handler(info, w, m, wp, lp);
        }
        if (win_info(w) == info) info->capture_cursor = nullptr;
        // The capturing window is the wheel's target, so a part notch collected for it must not
        // count towards the next target.
        wheel_remainder = 0;
        return 0;
    case WMX_WHEEL:
        // Only the root's block stops the wheel here; the window's own count is not consulted.
        if (info->root && info->root->block_count) return 0;
        return win_call_handler(info, w, m, wp, lp);
    }
    // WM_UNICHAR lies outside the range from WM_KEYFIRST to WM_SYSDEADCHAR and needs its own test.
    if ((m >= WM_KEYFIRST && m <= WM_SYSDEADCHAR) || m == WM_UNICHAR) {
        if (win_input_blocked(info)) return 0;
    }
    return win_call_handler(info, w, m, wp, lp);
}

// ---- the class procedure ----

static void win_dwm_frame_policy(WININFO* info)
{
    win_note_composition();
    // Only skinned roots turn off the system's frame rendering, and only while composition is on.
    // This is why the policy runs at creation and again at each WM_DWMCOMPOSITIONCHANGED.
    if (!win_composition_enabled() || !(info->flags & WINFLAG_SKINNED) || !(info->flags & WINFLAG_ROOT)) return;
    if (!ui_dwm.set_window_attribute) return;
    const DWORD disabled = 1; // DWMWA_NCRENDERING_POLICY = DWMNCRP_DISABLED
    ui_dwm.set_window_attribute(info->hwnd, 2, &disabled, sizeof disabled);
}

// The root's capture-mode bit of a loop message; 0 for other messages.
static u8 win_mode_bit(UINT m, bool* entering)
{
    struct ModeMessage {
        UINT enter, exit;
        u8 bit;
    };
    static const ModeMessage table[] = {
        {WM_ENTERMENULOOP, WM_EXITMENULOOP, WINMODE_MENU},
        {WM_ENTERSIZEMOVE, WM_EXITSIZEMOVE, WINMODE_SIZEMOVE},
        {WMX_ENTERNCLOOP, WMX_EXITNCLOOP, WINMODE_NCLOOP},
        {WMX_ENTERDLGLOOP, WMX_EXITDLGLOOP, WINMODE_DIALOG},
        {WMX_ENTERPOPLOOP, WMX_EXITPOPLOOP, WINMODE_POPUP},
    };
    for (const ModeMessage& t : table) {
        // The entering flag is written only on a match, so the caller has to give it a starting
        // value.
        if (m == t.enter || m == t.exit) {
            *entering = m == t.enter;
            return t.bit;
        }
    }
    return 0;
}

// The bit is set before the enter handler and cleared after the exit handler, so both run with the
// mode active. The root hears WMX_ENTERMODE for the first bit and WMX_EXITMODE when the last one
// goes. A menu loop inside a size loop therefore causes one of each. These are bits and not
// counts, so the first exit of a kind clears it.
static LRESULT win_mode_message(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp, u8 bit, bool entering)
{
    // A window without a root keeps the modes in its own record.
    WININFO* root = info->root ? info->root : info;
    const HWND root_window = root->hwnd;
    if (entering) {
        const u8 before = root->modes;
        root->modes |= bit;
        if (m == WM_ENTERSIZEMOVE) info->update_count = 0;
        if (!before) win_send_handler(root_window, WMX_ENTERMODE, m, (LPARAM)w);
        return win_call_handler(info, w, m, wp, lp);
    }
    const LRESULT r = win_call_handler(info, w, m, wp, lp);
    if (win_info(root_window) != root) return r;
    const u8 before = root->modes;
    root->modes &= (u8)~bit;
    if (before && !root->modes) win_send_handler(root_window, WMX_EXITMODE, m, (LPARAM)w);
    return r;
}

static LRESULT win_dpi_change(WININFO* info, HWND w, WPARAM wp, LPARAM lp)
{
    if (!(info->flags & WINFLAG_ROOT) || !(info->style & WINSTYLE_FOLLOW_DPI) || !info->ui_context) return 0;
    const int dpi = LOWORD(wp);
    // Read before ui_context_init sets up the context for the new value; the handler and the
    // resize test below need the old one.
    const int old = info->ui_context->dpi;
    surface_scratch_ensure(dpi);
    if (ui_context_init(info->ui_context, dpi, info->message_table, true) != 0) return 0;
    win_refresh_frames(w, 0);
    const bool zoomed = IsZoomed(w) != 0;
    RECT target;
    // The rectangle suggested in lParam is used only for a window that is not maximised. Without
    // one the current bounds serve.
    if (zoomed || !lp) GetWindowRect(w, &target);
    else target = *(const RECT*)lp;
    // The old value goes in the high word and the new one in the low word: 96 to 144 gives
    // 0x00600090. The handler gets a pointer to target and may change it before it is clamped and
    // applied.
    const LRESULT r = win_call_handler(info, w, WMX_DPICHANGED, (WPARAM)((u32)old << 16 | (u32)dpi), (LPARAM)&target);
    if (win_info(w) != info) return r;
    win_clamp_to_track_size(info, &target);
    // A maximised window keeps its bounds, and an unchanged value needs no move. The zero lParam
    // makes win_class_proc fill in the client size.
    if (zoomed || old == dpi) {
        SendMessageW(w, WM_SIZE, 0, 0);
    } else {
        SetWindowPos(w, nullptr, target.left, target.top, target.right - target.left, target.bottom - target.top,
                     SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    }
    RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_ERASE);
    return r;
}

static LRESULT win_pointer_message(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    u32 type = 0;
    // If the type cannot be found, the message takes the default path, as for a mouse.
    const bool known = win_api.get_pointer_type && win_api.get_pointer_type(LOWORD(wp), &type);
    if (m == WM_POINTERLEAVE) {
        DefWindowProcW(w, m, wp, lp);
        // Leaving the window with the pen still in range is not the end of its proximity; only a
        // leave without the in-range flag is.
        if (known && type == WIN_POINTER_PEN && !(wp & WIN_POINTER_INRANGE)) pen_leave_proximity(frame_hover, true);
        return 0;
    }
    if (known && type == WIN_POINTER_TOUCH) {
        // Returning 0 keeps the message from DefWindowProc, which would turn the touch into mouse
        // messages.
        if (info->accepts_pen || win_pen_contact) return 0;
    } else if (known && type == WIN_POINTER_PEN && win_pointer_input) {
        pen_pointer_message(w, m, wp, lp);
        return 0;
    }
    return DefWindowProcW(w, m, wp, lp);
}

// has_focus makes a repeated focus message notify only once. The message itself still goes to the
// filter in each case, unless a notification closed the window.
static LRESULT win_focus_message(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    const HWND root = info->root ? info->root->hwnd : w;
    if (m == WM_SETFOCUS) {
        if (!info->has_focus) {
            info->has_focus = 1;
            if ((info->flags & WINFLAG_FRAME_FOCUS) && win_frame_active(info))
                win_call_handler(info, w, WM_NCPAINT, 1, 0);
            win_send_handler(root, WMX_FOCUSCHANGED, (WPARAM)w, (LPARAM)wp);
        }
    } else if (info->has_focus) {
        info->has_focus = 0;
        if (info->flags & WINFLAG_FRAME_FOCUS) win_call_handler(info, w, WM_NCPAINT, 1, 0);
        // If wp names the window that gains the focus, the report is left to that window's
        // WM_SETFOCUS. Only a loss to no window is reported here.
        if (!wp) win_send_handler(root, WMX_FOCUSCHANGED, 0, 0);
    }
    if (win_info(w) != info) return 0;
    return info->filter(info, w, m, wp, lp);
}

static LRESULT win_create_message(WININFO* info, HWND w, WPARAM wp, LPARAM lp)
{
    if (info->flags & WINFLAG_ROOT) win_dwm_frame_policy(info);
    // This call is resolved at run time and may be absent. An id of 0 with a block value of 1
    // turns off all gestures.
    if (win_api.set_gesture_config) {
        struct {
            DWORD id, want, block;
        } all = {0, 0, 1};
        win_api.set_gesture_config(w, 0, 1, &all, sizeof all);
    }
    // No press-and-hold, no tap and barrel feedback, no flicks.
    SetPropW(w, L"MicrosoftTabletPenServiceProperty", (HANDLE)(uintptr_t)0x10019);
    // The handler gets a copy whose lpCreateParams is the creator's own data instead of the
    // framework's creation record. The system's structure stays untouched.
    CREATESTRUCTW copy = *(const CREATESTRUCTW*)lp;
    if (!(info->style & WINSTYLE_DATA_IS_USER_DATA))
        copy.lpCreateParams = ((const WindowCreateRecord*)copy.lpCreateParams)->data;
    if (info->flags & WINFLAG_SKINNED) win_frame_apply_region(info, w, false);
    return win_call_handler(info, w, WM_CREATE, wp, (LPARAM)&copy);
}

LRESULT CALLBACK win_class_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    WININFO* info = win_info(w);
    // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE, when there is no record
    // yet. They take the default path.
    if (!info) {
        if (m == WM_NCCREATE) return win_nccreate(w, wp, lp);
        return win_default_proc(w, m, wp, lp);
    }
    switch (m) {
    case WM_NCDESTROY:
        return win_ncdestroy(info, w, wp, lp);
    case WM_CREATE:
        return win_create_message(info, w, wp, lp);
    case WM_DESTROY:
        // The leave notifications go out ahead of WM_DESTROY, while the handler can still use the
        // window.
        if (info->leave_on_destroy) {
            if (w == client_hover) win_call_handler(info, w, WMX_MOUSELEAVE, 0, 0);
            if (w == frame_hover) win_call_handler(info, w, WMX_NCMOUSELEAVE, 0, 0);
        }
        return win_call_handler(info, w, m, wp, lp);
    case WM_SIZE: {
        // A zero size comes from win_dpi_change, among others. The real client size is put in so
        // that handlers can rely on lParam.
        if (lp == 0) {
            RECT c{};
            GetClientRect(w, &c);
            lp = MAKELPARAM(c.right, c.bottom);
        }
        const LRESULT r = info->filter(info, w, m, wp, lp);
        if (win_info(w) == info && (info->flags & WINFLAG_ROOT) && info->ui_context && surface_scratch_ensure(info->ui_context->dpi) == 1)
            RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
        return r;
    }
    case WM_ACTIVATE: {
        // A nonzero high word means the window is minimised, which does not count as active here.
        const bool active = (LOWORD(wp) == WA_ACTIVE || LOWORD(wp) == WA_CLICKACTIVE) && !HIWORD(wp);
        if (!active && !lp) win_abort_popups();
        const LRESULT r = info->filter(info, w, m, wp, lp);
        // Set after the filter, because the default handling of WM_ACTIVATE gives the focus to the
        // window itself and would override the target.
        if (active && win_info(w) == info && info->focus_target) SetFocus(info->focus_target);
        return r;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        return win_focus_message(info, w, m, wp, lp);
    case WM_ENABLE: {
        // The visual state reads the record's copy of WS_DISABLED; a change
        // is drawn (the controls paint their enabled and disabled looks from
        // it, and nothing else asked them to paint again).
        const u32 before = info->style;
        if (wp) info->style &= ~(u32)WS_DISABLED;
        else info->style |= WS_DISABLED;
        if (before != info->style) InvalidateRect(w, nullptr, FALSE);
        break;
    }
    case WM_SETCURSOR:
    case WMX_SETCURSOR:
        // The framework's copy too: win_set_busy re-evaluates the cursor with it.
        if (win_busy()) {
            SetCursor(ui_cursors.busy ? ui_cursors.busy : LoadCursorW(nullptr, IDC_APPSTARTING));
            return 1;
        }
        return info->filter(info, w, WM_SETCURSOR, wp, lp);
    case WM_WINDOWPOSCHANGED:
        // The monitor check is skipped during a size or move loop. Otherwise the change is posted,
        // so it is handled after the current position change has finished.
        if ((info->flags & WINFLAG_ROOT) && !(info->modes & WINMODE_SIZEMOVE)) {
            RECT r;
            GetWindowRect(w, &r);
            HMONITOR m2 = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
            if (m2 != info->monitor) {
                info->monitor = m2;
                PostMessageW(w, WMX_MONITORCHANGED, 0, (LPARAM)m2);
            }
        }
        break;
    case WM_CAPTURECHANGED: {
        // A tracking loop whose window lost the capture gets no button-up
        // any more: it ends. A break its filter posted for the loss is read
        // first and gives the result; this one is cleared after the loop.
        const bool tracking = (HWND)lp != w && win_in_track_loop(w);
        const LRESULT r = info->filter(info, w, m, wp, lp);
        if (tracking && win_info(w) == info && win_in_track_loop(w)) win_track_loop_end(w, 0);
        return r;
    }
    case WM_NCHITTEST:
    case WMX_NCHITTEST:
        // HTTRANSPARENT makes the system go on to the windows of the same thread underneath.
        if (info->root && (info->root->style & WINSTYLE_MOUSE_TRANSPARENT)) return HTTRANSPARENT;
        return info->filter(info, w, WM_NCHITTEST, wp, lp);
    case WM_DWMCOMPOSITIONCHANGED:
        win_dwm_frame_policy(info);
        return win_call_handler(info, w, m, wp, lp);
    case WM_DPICHANGED:
    case WMX_SETCUSTOMDPI:
        return win_dpi_change(info, w, wp, lp);
    case WM_GETDPISCALEDSIZE:
        // Zero leaves the new size to the system's own linear scaling.
        return 0;
    case WMX_DOREP:
        win_run_replies();
        return 0;
    case WT_PACKET:
    case WMX_V1WTCTRL_PACKET:
    case WT_CTXOVERLAP:
    case WT_PROXIMITY:
    case WMX_V1WTCTRL_PROXIMITY:
    case WT_CTXOPEN:
    case WT_CTXCLOSE:
    case WT_CTXUPDATE:
    case WT_CSRCHANGE:
        pen_tablet_message(info->tablet_context, m, wp, lp);
        return 0;
    case WM_NCPOINTERUPDATE:
    case WM_NCPOINTERDOWN:
    case WM_NCPOINTERUP:
    case WM_POINTERUPDATE:
    case WM_POINTERDOWN:
    case WM_POINTERUP:
    case WM_POINTERLEAVE:
        return win_pointer_message(info, w, m, wp, lp);
    }
    if ((m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK) || (m >= WM_NCMOUSEMOVE && m <= WM_NCMBUTTONDBLCLK)) {
        // The held message takes the place of this button-down, which goes no further. The test
        // comes before the contact rule, so a press during contact releases it as well.
        if (win_pointer_input && held.window &&
            (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN)) {
            const HeldPost p = held;
            held = HeldPost{};
            PostMessageW(p.window, p.message, p.wp, p.lp);
            return 0;
        }
        if (win_pen_contact) return 0;
        return info->filter(info, w, m, wp, lp);
    }
    // The framework's copies become the real messages again, past the pen
    // contact rule: the pen dispatch makes them itself.
    if (m >= WMX_NCMOUSEMOVE && m <= WMX_NCMBUTTONDBLCLK) return info->filter(info, w, m - WMX_NC_MOUSE_OFFSET, wp, lp);
    if (m >= WMX_MOUSEMOVE && m <= WMX_MBUTTONDBLCLK) return info->filter(info, w, m - WMX_MOUSE_OFFSET, wp, lp);
    bool entering = false;
    if (const u8 bit = win_mode_bit(m, &entering)) return win_mode_message(info, w, m, wp, lp, bit, entering);
    // WM_ENABLE and WM_WINDOWPOSCHANGED also arrive here, after their cases above have updated the
    // record.
    return info->filter(info, w, m, wp, lp);
}

// ---- the default handler ----

static BOOL CALLBACK win_enable_level(HWND window, LPARAM p)
{
    const WININFO* from = (const WININFO*)p;
    WININFO* info = win_info(window);
    // EnableWindow sends WM_ENABLE to each root it changes, and that root enumerates in turn. This
    // ends because a window already in the wanted state gets no message.
    if (info && info != from && (info->flags & WINFLAG_ROOT) && info->level == from->level)
        EnableWindow(window, !(from->style & WS_DISABLED));
    return TRUE;
}

// The capturing window, else the framework window of this thread under the
// point, gets whole notches.
static LRESULT win_wheel_forward(WPARAM wp, LPARAM lp)
{
    const i32 delta = (i16)HIWORD(wp);
    // A change of direction drops the remainder. Deltas of 80 and 80 make 160, which sends 120 and
    // keeps 40; a following -30 starts again from -30 and sends nothing.
    if ((wheel_remainder < 0 && delta < 0) || (wheel_remainder > 0 && delta > 0)) wheel_remainder += delta;
    else wheel_remainder = delta;
    const i32 whole = wheel_remainder / 120 * 120;
    wheel_remainder %= 120;
    HWND target = GetCapture();
    const POINT p = {(i16)LOWORD(lp), (i16)HIWORD(lp)};
    if (!target) {
        HWND under = WindowFromPoint(p);
        if (under && win_info(under) && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId()) target = under;
    }
    // The remainder is already updated here, so part notches add up even when nothing can be sent.
    // Whole notches without a target are lost.
    if (!target || !whole) return 0;
    POINT c = p;
    ScreenToClient(target, &c);
    // WMX_WHEEL carries client coordinates of the target, unlike the screen coordinates of
    // WM_MOUSEWHEEL.
    SendMessageW(target, WMX_WHEEL, (WPARAM)(i32)whole, MAKELPARAM(c.x, c.y));
    return 0;
}

static LRESULT win_wheel_default(WININFO* info, HWND w, WPARAM wp, LPARAM lp)
{
    HWND parent = GetParent(w);
    WININFO* pi = (info->flags & WINFLAG_ROOT) ? nullptr : win_info(parent);
    // The parent is entered through its class procedure, so its own filter and handler decide, and
    // from there the wheel can climb further.
    if (pi && (pi->style & WINSTYLE_WHEEL_FROM_CHILDREN)) return win_class_proc(parent, WMX_WHEEL, wp, lp);
    // The forwarder sends whole notches as a signed 32-bit number: a fast
    // turn on top of a remainder can pass the range of a 16-bit word.
    const i32 delta = (i32)wp;
    if (!delta || !((info->style & WS_VSCROLL) || (info->style & WINSTYLE_WHEEL_FROM_CHILDREN))) return 0;
    // A delta of 240 gives two line-up scrolls, -120 one line-down, followed by a single
    // SB_ENDSCROLL.
    const int n = std::abs(delta) / 120;
    for (int k = 0; k < n; k++) SendMessageW(w, WM_VSCROLL, delta > 0 ? SB_LINEUP : SB_LINEDOWN, 0);
    SendMessageW(w, WM_VSCROLL, SB_ENDSCROLL, 0);
    // Scrolling can move content under a pointer that stands still. The posted move runs through
    // the filter afterwards, and as a WMX copy it passes during pen contact too.
    PostMessageW(w, WMX_MOUSEMOVE, (WPARAM)info->key_state, lp);
    return 0;
}

LRESULT CALLBACK win_default_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    WININFO* info = win_info(hwnd);
    if (!info) return DefWindowProcW(hwnd, msg, wp, lp);
    LRESULT framed;
    // The frame code comes first, and a message it takes never reaches the cases below.
    if (win_frame_message(info, hwnd, msg, wp, lp, &framed)) return framed;
    switch (msg) {
    case WM_NCCREATE:
        // A zero result here would make the window creation fail.
        return 1;
    case WM_ENABLE:
        // The record's style already holds the new state, because win_class_proc updates it before
        // the handlers run.
        if (info->level >= 1 && (info->flags & WINFLAG_ROOT))
            EnumThreadWindows(GetCurrentThreadId(), win_enable_level, (LPARAM)info);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it the system would keep sending
        // WM_PAINT.
        HDC dc = BeginPaint(hwnd, &ps);
        const UiContext* c = win_ui_context(hwnd);
        const Rect r = {ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
        dc_fill_rect(dc, &r, c ? c->background_colour : 0xFFFFFF);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_SETCURSOR:
        // The capture cursor wins over the window's own, which wins over the normal one. Outside
        // the client area the system picks the cursor.
        if (LOWORD(lp) == HTCLIENT) {
            SetCursor(info->capture_cursor ? info->capture_cursor
                      : info->cursor       ? info->cursor
                                           : ui_cursors.normal);
            return 1;
        }
        break;
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONDBLCLK:
        if (info->flags & WINFLAG_SKINNED) return 0;
        break;
    case WM_WINDOWPOSCHANGED:
        if (info->flags & WINFLAG_ROOT) {
            const u8 full = info->frame_state != 0;
            // Position changes are frequent, so the taskbar is told only when the state differs
            // from the last one reported.
            if (full != info->taskbar_fullscreen) {
                info->taskbar_fullscreen = full;
                taskbar_mark_fullscreen(hwnd, full);
            }
        }
        break;
    case WM_MOUSEWHEEL:
        return win_wheel_forward(wp, lp);
    case WMX_GETNCACTIVE:
        return (LRESULT)wp;
    case WMX_ENTERMODE:
    case WMX_EXITMODE:
    case WMX_AUTOCAPTURESTART:
    case WMX_AUTOCAPTUREEND: {
        // Mode notifications climb the owner chain as long as the owner is in the same level
        // group. Each owner's handler sees them first, and one that passes them on to this default
        // sends them a step further.
        HWND owner = GetWindow(hwnd, GW_OWNER);
        WININFO* oi = win_info(owner);
        if ((info->flags & WINFLAG_ROOT) && oi &&
            (oi->level & WINLEVEL_DIALOG_MASK) == (info->level & WINLEVEL_DIALOG_MASK))
            return win_class_proc(owner, msg, wp, lp);
        return 0;
    }
    case WMX_WHEEL:
        return win_wheel_default(info, hwnd, wp, lp);
    case WMX_ERROR:
        err_popup_category((int)wp);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}
