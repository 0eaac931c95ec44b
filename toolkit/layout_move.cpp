// The layout's drivers (first run, rerun after a DPI change, resize), the
// deferred window moves and the sums of fixed heights.
#include "toolkit/layout.h"

#include "foundation/wmx.h"
#include "toolkit/layout_int.h"
#include "toolkit/smallctl.h"
#include "toolkit/uictx.h"

namespace {

// An element inside a hidden list is not shown even if its own flag is set, so the walk goes up to
// the top. Null answers true.
bool shown_chain(const LayoutElement* e)
{
    for (; e; e = e->parent)
        if (!e->visible) return false;
    return true;
}

// Hidden elements' windows count as well, so the result is an upper bound of the moves one batch
// can hold.
i32 count_windows(const LayoutElement* e)
{
    i32 n = e->window ? 1 : 0;
    for (const LayoutElement* c = e->first_child; c; c = c->next) n += count_windows(c);
    return n;
}

RECT rect_in_parent(HWND window)
{
    RECT r;
    GetWindowRect(window, &r);
    // The two corners are converted as two points. Deferred moves of child windows take
    // coordinates in the parent's client area, so the result can be compared with target_rect
    // directly.
    MapWindowPoints(HWND_DESKTOP, GetParent(window), (POINT*)&r, 2);
    return r;
}

// The window's rectangle inside its cell: the cell's size with the fill
// flags, else the natural size placed by the alignment in force.
RECT target_rect(const LayoutElement* e)
{
    const LayoutElement* parent = e->parent;
    u32 hflags = parent ? parent->flags : 0;
    u32 vflags = hflags;
    // The child's flags are added to the list's bits and do not replace them. A vertical list lets
    // a child add horizontal alignment; a horizontal list lets the child and its column add
    // vertical alignment.
    if (parent && parent->kind == LAYOUT_VLIST) hflags |= e->flags;
    if (parent && parent->kind == LAYOUT_HLIST) {
        vflags |= e->flags;
        // Column numbers start at 1. A number of 0 or one past the set adds no flags.
        if (parent->columns && e->column >= 1 && e->column <= parent->columns->count)
            vflags |= (u32)parent->columns->columns[e->column - 1].flags;
    }
    i32 w = (e->flags & LAYOUT_FILL_WIDTH) ? e->width : e->natural_w;
    i32 h = (e->flags & LAYOUT_FILL_HEIGHT) ? e->height : e->natural_h;
    i32 x = e->x, y = e->y;
    // An odd remainder rounds to the right: a width of 50 in a cell of 101 moves by (51 + 1) >> 1
    // = 26.
    if ((hflags & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_CENTER) x += (e->width - w + 1) >> 1;
    else if ((hflags & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_RIGHT) x += e->width - w;
    if ((vflags & LAYOUT_ALIGN_MASK_V) == LAYOUT_ALIGN_BOTTOM) y += e->height - h;
    else if ((vflags & LAYOUT_ALIGN_MASK_V) != LAYOUT_ALIGN_TOP) y += (e->height - h + 1) >> 1;
    return RECT{x, y, x + w, y + h};
}

// The batch handle may change with each deferred move, so it is handed down and back up through
// the recursion. A null handle means the batch is lost, and the walk stops at once.
HDWP move_tree(const LayoutElement* e, bool shown, u32 mode, HDWP batch)
{
    for (const LayoutElement* c = e->first_child; c && batch; c = c->next) {
        const bool on = shown && c->visible;
        if (HWND w = c->window) {
            const UINT keep = SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
            if (mode == LAYOUT_MOVE_SHOW) {
                if (on && !IsWindowVisible(w)) batch = DeferWindowPos(batch, w, nullptr, 0, 0, 0, 0, keep | SWP_SHOWWINDOW);
            } else if (mode == LAYOUT_MOVE_HIDE) {
                if (!on && IsWindowVisible(w)) batch = DeferWindowPos(batch, w, nullptr, 0, 0, 0, 0, keep | SWP_HIDEWINDOW);
            } else {
                RECT now = rect_in_parent(w);
                // An element that is not shown is moved to an empty rectangle at the origin,
                // whatever cell it last had.
                RECT want = on ? target_rect(c) : RECT{0, 0, 0, 0};
                // A window already in place stays out of the batch, which spares it a needless
                // move.
                if (!EqualRect(&now, &want))
                    batch = DeferWindowPos(batch, w, nullptr, want.left, want.top, want.right - want.left,
                                           want.bottom - want.top, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            // The window of a window element gets the same mode, so that a layout nested in it can
            // run its own batch in its own client coordinates.
            if (batch && c->kind == LAYOUT_WINDOW) win_send_handler(w, UIM_LAYOUT_MOVE, mode, on);
        }
        if (batch) batch = move_tree(c, on, mode, batch);
    }
    return batch;
}

void update_grips(const LayoutElement* e)
{
    for (const LayoutElement* c = e->first_child; c; c = c->next) {
        if (c->kind == LAYOUT_SIZE_GRIP && c->window) sizegrip_update(c->window);
        update_grips(c);
    }
}

// Outer minus client size of the window as it stands, at 100 %.
void window_frame_at_100(HWND window, const UiContext* ui, i32* w, i32* h)
{
    RECT wr, cr;
    GetWindowRect(window, &wr);
    GetClientRect(window, &cr);
    // A scale of 256 is 100 %, also assumed when none is known. A frame of 24 pixels at scale 384
    // becomes 24 * 256 / 384 = 16.
    i32 scale = ui && ui->scale ? ui->scale : 256;
    *w = ((wr.right - wr.left) - cr.right) * 256 / scale;
    *h = ((wr.bottom - wr.top) - cr.bottom) * 256 / scale;
}

void set_min_track(LayoutContext* c)
{
    UiContext* ui = win_ui_context(c->window);
    i32 scale = ui ? ui->scale : 256;
    WININFO* info = win_info(c->window);
    if (!info) return;
    // The recorded minimum is kept at 100 % and scaled to the window's present context: 400 at
    // scale 384 gives 600. A result of 0 or less leaves the old tracking size alone.
    i32 cx = c->recorded_min_w * scale / 256, cy = c->recorded_min_h * scale / 256;
    if (cx > 0) info->min_track_cx = cx;
    if (cy > 0) info->min_track_cy = cy;
}

} // namespace

// Lays out twice. The measuring context gives the sizes to record, then the window's own context
// gives the sizes to use; the second pass lacks the record flag and so leaves the recorded values
// as they are.
void layout_run(LayoutContext* c)
{
    if (!c || !c->measuring_context || !c->root) return;
    UiContext* m = c->measuring_context;
    const u32 first = LAYOUT_PASS_RECORD | LAYOUT_PASS_RERUN | LAYOUT_PASS_CREATION;
    layout_measure(c, c->root, first, m);
    layout_arrange(c, 0, 0, first, m);
    i32 fw, fh;
    window_frame_at_100(c->window, win_ui_context(c->window), &fw, &fh);
    c->recorded_min_w = c->root->min_w + c->root->allowance_w + fw;
    c->recorded_min_h = c->root->min_h + c->root->allowance_h + fh;
    ui_context_free(&c->measuring_context);
    UiContext* ui = win_ui_context(c->window);
    layout_measure(c, c->root, LAYOUT_PASS_CREATION, ui);
    layout_arrange(c, 0, 0, LAYOUT_PASS_CREATION, ui);
    set_min_track(c);
}

void layout_rerun(LayoutContext* c)
{
    if (!c || !c->root) return;
    UiContext* ui = win_ui_context(c->window);
    const u32 pass = LAYOUT_PASS_RERUN | LAYOUT_PASS_CREATION;
    layout_measure(c, c->root, pass, ui);
    // Negative sizes make layout_arrange take the client area. Nothing is recorded here, so
    // set_min_track rescales the minimum of the first run.
    layout_arrange(c, -1, -1, pass, ui);
    set_min_track(c);
}

// Leaf sizes are not measured again; the arrange works from those of the last measure.
void layout_resize(LayoutContext* c, i32 width, i32 height)
{
    if (!c || !c->root) return;
    layout_arrange(c, width, height, 0, win_ui_context(c->window));
    if (c->deferred) {
        // Each mode runs as its own batch. Elements that are no longer shown have already shrunk
        // to nothing in the place step when the hide step reaches them.
        layout_move_windows(c, LAYOUT_MOVE_SHOW);
        layout_move_windows(c, LAYOUT_MOVE_PLACE);
        layout_move_windows(c, LAYOUT_MOVE_HIDE);
    } else {
        layout_move_windows(c, LAYOUT_MOVE_PLACE);
    }
}

void layout_arrange_size(LayoutContext* c, i32 width, i32 height, u32 mode)
{
    if (c) layout_arrange(c, width, height, mode & 0xf0, win_ui_context(c->window));
}

void layout_move_windows(LayoutContext* c, u32 mode)
{
    if (!c || !c->root) return;
    i32 n = count_windows(c->root);
    if (!n) return;
    HDWP batch = BeginDeferWindowPos(n);
    if (!batch) return;
    batch = move_tree(c->root, shown_chain(c->root), mode, batch);
    // A batch lost on the way is null and must not be ended.
    if (batch) EndDeferWindowPos(batch);
    if (mode == LAYOUT_MOVE_PLACE) update_grips(c->root);
}

// Adds to what sums already holds, so the caller clears it first. Gaps and margins of the lists
// are not included.
void layout_sum_fixed(const LayoutElement* e, LayoutSums* sums)
{
    if (!e || !sums) return;
    LayoutSums across{}; // a horizontal list: the largest of its children
    for (const LayoutElement* c = e->first_child; c; c = c->next) {
        if (!c->visible) continue;
        LayoutSums own{};
        if (c->kind == LAYOUT_VLIST || c->kind == LAYOUT_HLIST) layout_sum_fixed(c, &own);
        else if (c->kind == LAYOUT_WINDOW) {
            if (c->window) win_send_handler(c->window, UIM_LAYOUT_SUM, 0, (LPARAM)&own);
        } else {
            own.rec_min_h = c->rec_min_h;
            own.allowance_h = c->allowance_h;
        }
        // Heights stack in a vertical list and overlap in a horizontal one: a child of 20 above a
        // row of 30 and 24 gives 20 + 30 = 50.
        if (e->kind == LAYOUT_VLIST) {
            sums->rec_min_h += own.rec_min_h;
            sums->allowance_h += own.allowance_h;
        } else {
            if (own.rec_min_h > across.rec_min_h) across.rec_min_h = own.rec_min_h;
            if (own.allowance_h > across.allowance_h) across.allowance_h = own.allowance_h;
        }
    }
    sums->rec_min_h += across.rec_min_h;
    sums->allowance_h += across.allowance_h;
}

void layout_context_sum_fixed(const LayoutContext* c, LayoutSums* sums)
{
    if (c) layout_sum_fixed(c->root, sums);
}

void layout_fit_window_axes(LayoutContext* c, bool width, bool height)
{
    if (!c || !c->window) return;
    RECT wr, cr;
    GetWindowRect(c->window, &wr);
    GetClientRect(c->window, &cr);
    i32 w = wr.right - wr.left, h = wr.bottom - wr.top;
    // The difference between laid-out and present client size is added to the outer size, which
    // keeps the frame: outer 416, client 400 and layout 450 give 466.
    if (width) w += c->width - cr.right;
    if (height) h += c->height - cr.bottom;
    SetWindowPos(c->window, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void layout_fit_window(LayoutContext* c) { layout_fit_window_axes(c, true, true); }
