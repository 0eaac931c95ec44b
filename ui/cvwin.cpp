#include "ui/cvwin.h"

#include "document/canvas.h"
#include "toolkit/menubar.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "ui/panels.h"
#include "ui/viewsel.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

bool (*cvwin_busy)();

namespace {

HWND g_area;
// Canvas windows opened so far: the next one's cascade step.
u32 g_opened;

// Cascade steps before the next window starts again at the area's origin.
constexpr u32 k_cascade_steps = 10;
constexpr i32 k_cascade_offset = 26; // pixels at 100 % scale

HWND main_root() { return g_area ? GetAncestor(g_area, GA_ROOT) : nullptr; }

// The docked view shown maximised: its window fills the canvas area and its
// buttons sit in the main window's menu bar.
HWND maximised_window()
{
    const HWND root = main_root();
    const HWND w = root ? win_menu_bar_child(root) : nullptr;
    return w && IsWindow(w) ? w : nullptr;
}

void fill_area(HWND window)
{
    RECT r;
    if (!g_area || !GetClientRect(g_area, &r)) return;
    SetWindowPos(window, HWND_TOP, 0, 0, r.right, r.bottom, SWP_NOACTIVATE);
}

void maximise(ViewRecord* v)
{
    const HWND root = main_root();
    if (!root || !v->window) return;
    win_dock_in_menu_bar(root, v->window, 0, 0);
    // The system's maximised size of a child is its parent's client area
    // grown by a frame the window no longer has: the area itself, exactly.
    fill_area(v->window);
}

void restore(HWND window)
{
    const HWND root = main_root();
    if (!root) return;
    win_undock_from_menu_bar(root, window, 0, 0);
}

// The scratch pad's view is in its canvas's list but is no canvas window.
bool listed(const ViewRecord* v) { return v->kind == VIEW_KIND_CANVAS; }

// The canvas windows in the view selector's order: as they opened, moved by
// the selector's drags. A view's record may be gone by the next look, so
// the order is checked against the canvases' own lists (by address only)
// before it is read: views gone drop out, views new to it join at its end.
constexpr u32 k_order_max = 1024;
ViewRecord* g_order[k_order_max];
u32 g_order_count;

bool open_now(const ViewRecord* view)
{
    for (Canvas* c = canvas_list.first; c; c = c->next)
        for (ViewRecord* v = c->views.first; v; v = v->next)
            if (v == view) return listed(v);
    return false;
}

void order_sync()
{
    u32 k = 0;
    for (u32 i = 0; i < g_order_count; i++)
        if (open_now(g_order[i])) g_order[k++] = g_order[i];
    g_order_count = k;
    for (Canvas* c = canvas_list.first; c; c = c->next)
        for (ViewRecord* v = c->views.first; v; v = v->next) {
            if (!listed(v)) continue;
            bool known = false;
            for (u32 i = 0; i < g_order_count && !known; i++) known = g_order[i] == v;
            if (!known && g_order_count < k_order_max) g_order[g_order_count++] = v;
        }
}

u32 count_views()
{
    order_sync();
    return g_order_count;
}

i32 index_of(const ViewRecord* view)
{
    order_sync();
    for (u32 i = 0; i < g_order_count; i++)
        if (g_order[i] == view) return (i32)i;
    return -1;
}

// The view to make current when the current one closes: the most recently
// current of those still shown (a minimised or hidden window is passed over).
ViewRecord* next_after_close(const ViewRecord* closed)
{
    ViewRecord* best = nullptr;
    for (Canvas* c = canvas_list.first; c; c = c->next)
        for (ViewRecord* v = c->views.first; v; v = v->next) {
            if (!listed(v) || v == closed || !v->window || !IsWindowVisible(v->window) || IsIconic(v->window)) continue;
            if (!best || v->current_order > best->current_order) best = v;
        }
    return best;
}

bool step(i32 by)
{
    const u32 n = count_views();
    if (!n) return false;
    const i32 at = index_of(view_current());
    const i32 next = at < 0 ? (by > 0 ? 0 : (i32)n - 1) : (at + by + (i32)n) % (i32)n;
    return cvwin_activate_index((u32)next);
}

} // namespace

void cvwin_set_canvas_area(HWND area) { g_area = area; }
HWND cvwin_canvas_area() { return g_area; }

void cvwin_view_area(u8 floating, RECT* out)
{
    if (!floating && g_area && GetClientRect(g_area, out)) return;
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, out, 0)) *out = {0, 0, 1024, 768};
}

ViewRecord* cvwin_nth(u32 index)
{
    order_sync();
    return index < g_order_count ? g_order[index] : nullptr;
}

u32 cvwin_count() { return count_views(); }

i32 cvwin_index(const ViewRecord* view) { return view ? index_of(view) : -1; }

bool cvwin_move(u32 from, u32 behind)
{
    order_sync();
    if (from >= g_order_count || behind > g_order_count || behind == from || behind == from + 1) return false;
    ViewRecord* moved = g_order[from];
    // Taken out first: a place after it moves one down.
    for (u32 i = from; i + 1 < g_order_count; i++) g_order[i] = g_order[i + 1];
    const u32 at = behind > from ? behind - 1 : behind;
    for (u32 i = g_order_count - 1; i > at; i--) g_order[i] = g_order[i - 1];
    g_order[at] = moved;
    return true;
}

void cvwin_make_current(ViewRecord* view) { view_make_current(view); }

void cvwin_made_current(ViewRecord* view)
{
    view_selector_changed();
    // While a docked view is maximised, the docked view made current takes
    // its place: the one behind gets its normal frame back.
    const HWND shown = maximised_window();
    if (shown && view && !view->floating && view->window && view->window != shown) {
        restore(shown);
        maximise(view);
    }
}

void cvwin_area_sized()
{
    if (const HWND shown = maximised_window()) fill_area(shown);
}

void cvwin_child_destroyed(HWND window)
{
    // The current view's close chooses the view that takes its place
    // (cvwin_current_closed); another maximised one only leaves the bar,
    // which would draw its buttons for a window that is gone.
    const ViewRecord* current = view_current();
    if (current && current->window == window) return;
    if (maximised_window() == window)
        if (const HWND root = main_root()) win_set_menu_bar_window(root, nullptr);
}

void cvwin_place_new(u8 floating, const RECT* area, POINT* at)
{
    const HWND ref = floating ? main_root() : g_area;
    const WININFO* info = ref ? win_info(ref) : nullptr;
    const UiContext* ctx = info && info->ui_context ? info->ui_context : ui_default_context();
    const i32 scale = ctx ? ctx->scale : 256;
    const i32 offset = (i32)(g_opened % k_cascade_steps) * k_cascade_offset * scale / 256;
    g_opened++;
    *at = {area->left + offset, area->top + offset};
}

bool cvwin_system_command(ViewRecord* view, WPARAM command, LPARAM, LRESULT* out)
{
    *out = 0;
    if (view->floating || !view->window || !main_root()) return false;
    const bool shown = maximised_window() == view->window;
    switch (command & 0xFFF0) {
    case SC_MAXIMIZE:
        if (!shown && cvwin_activate(view) == CVWIN_DONE && maximised_window() != view->window) maximise(view);
        return true;
    case SC_RESTORE:
        if (!shown) return false; // a minimised view: the system restores it
        restore(view->window);
        return true;
    case SC_MINIMIZE:
        // The maximised view leaves the menu bar before it goes.
        if (shown) restore(view->window);
        return false;
    default:
        return false;
    }
}

void cvwin_current_closed(ViewRecord* closed)
{
    // The menu bar keeps no buttons of a window that is going.
    const bool was_shown = closed && closed->window && maximised_window() == closed->window;
    if (was_shown)
        if (const HWND root = main_root()) win_set_menu_bar_window(root, nullptr);
    // Not through cvwin_activate, which a held key refuses: the close is
    // done, and with no view current the one left takes no stroke until
    // it is clicked.
    ViewRecord* next = next_after_close(closed);
    view_selector_changed();
    if (!next) return;
    cvwin_make_current(next);
    // The docked view left in front takes the closed one's maximised place.
    if (was_shown && view_current() == next && !next->floating && next->window && maximised_window() != next->window)
        maximise(next);
}

i32 cvwin_activate(ViewRecord* view)
{
    if (!view) return CVWIN_REFUSED;
    const ViewRecord* current = view_current();
    if ((cvwin_busy && cvwin_busy()) || (current && current != view && current->drag_state)) return CVWIN_REFUSED;
    cvwin_make_current(view);
    return CVWIN_DONE;
}

bool cvwin_activate_index(u32 index)
{
    ViewRecord* v = cvwin_nth(index);
    return v && cvwin_activate(v) == CVWIN_DONE;
}

bool cvwin_activate_next() { return step(1); }
bool cvwin_activate_previous() { return step(-1); }

bool cvwin_close(ViewRecord* view)
{
    if (!view) return false;
    // The activation may already close the view: it is then not asked again.
    const HWND window = view->window;
    view_record_hold(view);
    bool closed = false;
    if (cvwin_activate(view) == CVWIN_DONE) {
        if (window && !view->window) closed = true;
        else closed = view->event && view->event(view, 4, nullptr, nullptr);
    }
    view_record_release(view);
    if (closed && g_area) InvalidateRect(g_area, nullptr, TRUE);
    return closed;
}

bool cvwin_close_kind(i32 kind)
{
    const auto closes = [kind](const ViewRecord* v) {
        return v->canvas && !v->canvas->scratch_pad && (kind == 0 || v->kind == kind);
    };
    for (;;) {
        // Each close may take other windows with it: the list is read anew.
        ViewRecord* target = view_current();
        if (!target || !closes(target)) {
            target = nullptr;
            for (u32 i = 0; ViewRecord* v = cvwin_nth(i); i++)
                if (closes(v)) {
                    target = v;
                    break;
                }
        }
        if (!target) return true;
        if (!cvwin_close(target)) return false;
        // A close that reported success but left the window is a refusal:
        // asking again would never end.
        if (index_of(target) >= 0) return false;
    }
}

LRESULT cvwin_mouse_activate(ViewRecord* view, u32 hit, u32 message)
{
    constexpr u32 k_pointer_down = 0x0246; // WM_POINTERDOWN
    const HWND root = view->window ? GetAncestor(view->window, GA_ROOT) : nullptr;
    // The current view takes the press while the program's window is active:
    // its own, or for a floating view the main window that owns it (as after
    // a command of the main window's menu or keys closed another view).
    const HWND active = GetActiveWindow();
    const HWND owner = view->floating && view_shell.float_owner ? view_shell.float_owner() : nullptr;
    if (root && active && (active == root || active == owner) && view_current() == view) return MA_ACTIVATE;
    const bool busy = cvwin_busy && cvwin_busy();
    const bool pick = message == WM_RBUTTONDOWN || (message == WM_LBUTTONDOWN && view_left_is_pick(view));
    const bool bar = hit == HTHSCROLL || hit == HTVSCROLL;
    if (view->floating) {
        // A floating view becomes current through its window's activation.
        if (busy || (pick && bar)) {
            // Refused: the current view's window comes forward instead.
            const ViewRecord* current = view_current();
            if (current && current->window)
                SetWindowPos(GetAncestor(current->window, GA_ROOT), HWND_TOP, 0, 0, 0, 0,
                             SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            return MA_NOACTIVATEANDEAT;
        }
        if (message == k_pointer_down) return MA_ACTIVATEANDEAT;
        if (pick) return hit == HTCLIENT ? MA_NOACTIVATE : MA_ACTIVATE;
        return hit == HTCLIENT || bar ? MA_ACTIVATEANDEAT : MA_ACTIVATE;
    }
    // A docked view's press would activate the main window; while a window
    // it owns is active (a filter dialog) that window stays active instead,
    // as Wine without a window manager would put the main window over it.
    const bool keep = view->window && owned_window_active(view->window);
    const LRESULT activate = keep ? MA_NOACTIVATE : MA_ACTIVATE;
    const LRESULT activate_eat = keep ? MA_NOACTIVATEANDEAT : MA_ACTIVATEANDEAT;
    if (busy || message == k_pointer_down) return activate_eat;
    if (pick && hit == HTCLIENT) return MA_NOACTIVATE;
    cvwin_activate(view);
    if (pick) return bar ? activate_eat : activate;
    return hit == HTCLIENT || bar ? activate_eat : activate;
}

void cvwin_install()
{
    view_shell.mouse_activate = cvwin_mouse_activate;
    view_shell.floating_activated = [](ViewRecord* v) {
        if (view_current() != v) cvwin_activate(v);
    };
    view_shell.dock_parent = cvwin_canvas_area;
    view_shell.view_area = cvwin_view_area;
    view_shell.current_closed = cvwin_current_closed;
    view_shell.system_command = cvwin_system_command;
    view_shell.place_new = cvwin_place_new;
    view_shell.made_current = cvwin_made_current;
    view_shell.windows_changed = view_selector_changed;
    g_opened = 0;
    g_order_count = 0;
}
