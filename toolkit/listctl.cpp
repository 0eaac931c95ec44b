// The list control's items, layout, hit test and scrolling, its creation,
// modes and setters.
#include "toolkit/listctl.h"

#include <cmath>
#include <initializer_list>

#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/listctl_int.h"
#include "toolkit/scrollbar.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace listctl_detail {

namespace {

// listctl_set_shade_colour keeps its index between 1 and this size less one, so 400 becomes 305
// and 0 becomes 1.
constexpr i32 colour_table_size = 306;
constexpr i32 default_shade_colour = 18;

i32 max_i(i32 a, i32 b) { return a > b ? a : b; }
i32 min_i(i32 a, i32 b) { return a < b ? a : b; }

// Calls fn(item, index) for the items in order: the linked list to its end,
// an array up to its count or its first null entry. fn answers false to
// stop the walk.
template <class F> void walk(ListControl* c, F fn)
{
    // The order list, array, pointers is the same in count_of and item_at; a new kind of source
    // has to be added to all three. A source that is only a count has no records, so fn is not
    // called for it.
    if (c->list) {
        i32 i = 0;
        for (auto* it = (ListItem*)c->list->first; it; it = it->next, i++)
            if (!fn(it, i)) return;
    } else if (c->array) {
        const i32 n = (i32)sarray_count(c->array);
        for (i32 i = 0; i < n; i++) {
            auto* it = (ListItem*)sarray_get(c->array, i);
            if (!it || !fn(it, i)) return;
        }
    } else if (c->pointers) {
        for (i32 i = 0; i < c->stored_count; i++) {
            ListItem* it = c->pointers[i];
            if (!it || !fn(it, i)) return;
        }
    }
}

// The item that contains content y in variable-height mode (binary search
// over the laid-out items), or -1 at or below the content.
i32 var_find(ListControl* c, i32 y)
{
    // The search relies on what layout writes: each row starts where the one above ends. With rows
    // [0,20) and [20,50), y = 20 belongs to the second row, since a bottom edge is exclusive.
    if (y < 0 || y >= c->content_height) return -1;
    // Without a complete row table item_at follows the links from the head for each probe, so one
    // pass along the list costs less than a binary search.
    if (c->list && c->rows_error) {
        i32 i = 0;
        for (auto* it = (ListItem*)c->list->first; it; it = it->next, i++)
            if (y >= it->top && y < it->bottom) return i;
        return -1;
    }
    i32 lo = 0, hi = count_of(c) - 1;
    while (lo <= hi) {
        const i32 mid = (lo + hi) / 2;
        ListItem* it = item_at(c, mid);
        // The layout walk stops at the first null entry, so nothing behind it has been placed and
        // the search goes on to the left.
        if (!it) {
            hi = mid - 1;
            continue;
        }
        if (y < it->top) hi = mid - 1;
        else if (y >= it->bottom) lo = mid + 1;
        else return mid;
    }
    return -1;
}

} // namespace

// The context held in the window's own info wins; the lookup by window handle serves when there is
// no info or it holds no context.
UiContext* ui_of(const ListControl* c)
{
    const WININFO* info = c->head.wininfo;
    return info && info->ui_context ? info->ui_context : win_ui_context(c->head.window);
}

// stored_count covers both the pointer array and the source that is a bare count without records,
// for which item_at answers null at each index.
i32 count_of(const ListControl* c)
{
    if (c->list) return c->list->count;
    if (c->array) return (i32)sarray_count(c->array);
    return c->stored_count;
}

// An attached list or array counts as a source even when it is empty, while a bare count of 0 does
// not.
bool has_source(const ListControl* c) { return c->list || c->array || c->pointers || c->stored_count; }

ListItem* item_at(ListControl* c, i32 i)
{
    if (i < 0 || i >= count_of(c)) return nullptr;
    if (c->list) {
        // The row table gives a linked list access by index. It is as fresh as the last layout, so
        // an owner that adds or removes items must lay out again before relying on indices. If the
        // table failed or is too short, the links are followed instead.
        if (!c->rows_error && (i32)sarray_count(&c->rows) > i) return (ListItem*)sarray_get(&c->rows, i);
        auto* it = (ListItem*)c->list->first;
        for (; it && i > 0; i--) it = it->next;
        return it;
    }
    if (c->array) return (ListItem*)sarray_get(c->array, i);
    if (c->pointers) return c->pointers[i];
    return nullptr;
}

bool selectable(const ListItem* item) { return item && !(item->flags & LIST_ITEM_UNSELECTABLE); }

i32 client_width(const ListControl* c) { return c->head.client_rect.right - c->head.client_rect.left; }
i32 client_height(const ListControl* c) { return c->head.client_rect.bottom - c->head.client_rect.top; }
i32 margin_h(const ListControl* c, const UiContext* ui) { return skin_size(ui, (u32)c->margin_h); }
i32 margin_v(const ListControl* c, const UiContext* ui) { return skin_size(ui, (u32)c->margin_v); }

Metrics metrics(const ListControl* c, const UiContext* ui)
{
    Metrics m{};
    // Sizes come from the skin, which may lack a metric (0): a cell is at
    // least one pixel so nothing divides by it.
    m.row_height = max_i(1, skin_size(ui, c->row_height_spec ? (u32)c->row_height_spec : 16u));
    // This can be negative when the margin is wider than the client area; the lower bounds applied
    // below keep the width and the column count at 1 or more.
    const i32 base = client_width(c) - margin_h(c, ui);
    if (c->item_width_spec) {
        m.item_width = max_i(1, skin_size(ui, (u32)c->item_width_spec));
    } else {
        // A fixed column count divides the width: 320 pixels less a margin of 20 over 3 columns
        // gives 100 each. If the minimum column size is 120 the cells become 120 wide, and the
        // content may then be wider than the view.
        m.item_width = c->columns ? base / c->columns : base;
        m.item_width = max_i(m.item_width, max_i(1, skin_size(ui, (u32)c->min_column_spec)));
    }
    if (c->columns) m.columns = c->columns;
    else if (!c->item_width_spec) m.columns = 1;
    else m.columns = max_i(1, base / max_i(1, m.item_width));
    // Rows of their own heights exist in a single column only; with more columns the flag has no
    // effect and the grid rules apply.
    m.varheight = (c->head.flags & LIST_FLAG_VARHEIGHT) && m.columns == 1;
    return m;
}

void clear_place(ListPosition* p)
{
    *p = ListPosition{};
    p->index = -1;
    p->column = -1;
    p->row = -1;
}

// Places keep the index as their identity and derive the rest from it. In a grid of 3 columns
// index 7 is column 1 of row 2.
void refresh_place(ListControl* c, const UiContext* ui, ListPosition* p)
{
    if (p->index < 0) return;
    const Metrics m = metrics(c, ui);
    // The index itself stays as it was, so code that reads a place must look at the item or
    // compare the index with the count.
    if (p->index >= count_of(c)) {
        p->item = nullptr;
        p->column = p->row = -1;
        return;
    }
    p->item = item_at(c, p->index);
    p->column = m.varheight ? 0 : p->index % m.columns;
    p->row = m.varheight ? p->index : p->index / m.columns;
}

// ---- scroll bars ----

namespace {
// The bar of an axis: an external bar window's own control, or the list's
// skinned bar.
HWND bar_window(const ListControl* c, i32 axis, int* bar)
{
    HWND external = axis ? c->vbar_window : c->hbar_window;
    *bar = external ? SB_CTL : axis ? SB_VERT : SB_HORZ;
    return external ? external : c->head.window;
}
} // namespace

// max is the last position and not a size, so callers pass the extent less one.
// SIF_DISABLENOSCROLL greys the bar out instead of hiding it when everything fits, so the client
// width does not change with the content.
void bar_set(ListControl* c, i32 axis, i32 max, i32 page, i32 pos, bool redraw_bar)
{
    int bar;
    HWND w = bar_window(c, axis, &bar);
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL, 0, max, (UINT)(page < 0 ? 0 : page),
                  pos, 0};
    win_set_scroll_info(w, bar, &si, redraw_bar);
}

void bar_get(ListControl* c, i32 axis, SCROLLINFO* out)
{
    int bar;
    HWND w = bar_window(c, axis, &bar);
    *out = SCROLLINFO{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    win_get_scroll_info(w, bar, out);
}

// The position is read back because the bar may settle on another value than the one asked for.
// Callers must store the returned value, or the view and the bar would disagree.
i32 bar_set_pos(ListControl* c, i32 axis, i32 pos)
{
    int bar;
    HWND w = bar_window(c, axis, &bar);
    win_set_scroll_pos(w, bar, pos, TRUE);
    return win_get_scroll_pos(w, bar);
}

// The pixels are moved by what the bar accepted, not by what was requested. At 460, with a request
// for 500 that the bar cuts to 480, dy is 20 and the picture moves up 20. The owner is not
// notified here; that is left to the callers.
void scroll_to(ListControl* c, i32 axis, i32 pos)
{
    const i32 taken = bar_set_pos(c, axis, pos);
    i32 dx = 0, dy = 0;
    if (axis) {
        dy = taken - c->scroll_y;
        c->scroll_y = taken;
        c->view_bottom = taken + client_height(c);
    } else {
        dx = taken - c->scroll_x;
        c->scroll_x = taken;
        c->view_right = taken + client_width(c);
    }
    if (dx || dy) {
        ScrollWindowEx(c->head.window, -dx, -dy, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
        win_update(c->head.window);
    }
}

bool key_down(int vk) { return GetKeyState(vk) < 0; }

void autoscroll_tick(ListControl* c, const UiContext* ui)
{
    // Holding Ctrl pauses the scrolling, but the timer and the speeds stay, so it resumes when the
    // key is released.
    if (key_down(VK_CONTROL)) return;
    const Metrics m = metrics(c, ui);
    const bool shift = key_down(VK_SHIFT);
    bool moved = false;
    for (i32 axis = 0; axis < 2; axis++) {
        const i32 v = axis ? c->autoscroll_y : c->autoscroll_x;
        const bool bar = axis ? c->has_vbar : c->has_hbar;
        if (!bar || !v) continue;
        const i32 a = v < 0 ? -v : v;
        // The speed is a distance, and its square root softens it: 25 gives a step of 5, or 27
        // with Shift. The step is then held between 1 pixel and one cell, so with rows of 20 the
        // Shift step becomes 20.
        i32 step = shift ? a + 2 : (i32)std::sqrt((double)a);
        step = min_i(step, axis ? m.row_height : m.item_width);
        step = max_i(step, 1);
        const i32 from = axis ? c->scroll_y : c->scroll_x;
        scroll_to(c, axis, from + (v < 0 ? -step : step));
        moved = true;
    }
    if (!moved) return;
    control_notify(&c->head, CTLN_SCROLLED, (WPARAM)c->scroll_x, c->scroll_y, ui_of(c));
    control_notify(&c->head, CTLN_SCROLLEND, (WPARAM)c->scroll_x, c->scroll_y, ui_of(c));
}

// ---- layout ----

void layout(ListControl* c, const UiContext* ui, bool keep, i32 right, i32 bottom, bool redraw_bars)
{
    const Metrics m = metrics(c, ui);
    // The table is rebuilt from nothing on each pass, since pointers from the last one may name
    // items the owner has removed.
    sarray_reset(&c->rows);
    c->rows_error = 0;
    i32 content_w = m.item_width, content_h = 0, pitch = m.row_height;
    auto keep_row = [&](ListItem* it, i32 i) {
        // Arrays and pointer sources already have access by index, so only a linked list fills the
        // table. A failed store ends the walk and leaves rows_error set, which sends item_at and
        // var_find to the links.
        if (!c->list) return true;
        const ErrorCode e = sarray_set(&c->rows, i, it);
        if (e) c->rows_error = e;
        return e == 0;
    };
    if (m.varheight) {
        i32 y = 0, tallest = 0, span = 0;
        walk(c, [&](ListItem* it, i32 i) {
            if (!keep_row(it, i)) return false;
            const i32 h = it->height_spec == -1 ? m.row_height : skin_size(ui, (u32)it->height_spec);
            it->top = y;
            it->bottom = y + h;
            it->index = i;
            y += h;
            tallest = max_i(tallest, h);
            // A span of 0 counts as one cell, so records that were simply zeroed behave as
            // ordinary rows.
            span = max_i(span, it->span ? it->span : 1);
            return true;
        });
        if (c->item_width_spec && span) content_w = skin_size(ui, (u32)c->item_width_spec) * span;
        content_h = y;
        // The tallest row becomes the pitch, which on_scroll uses as its line step when no step or
        // cell size has been set.
        pitch = tallest;
    } else {
        walk(c, [&](ListItem* it, i32 i) {
            if (!keep_row(it, i)) return false;
            it->index = i;
            // Cells fill row by row. With 3 columns and rows of 20, item 5 has its top at 20, and
            // 7 items need (7 + 2) / 3 = 3 rows, a content height of 60.
            it->top = (i / m.columns) * m.row_height;
            it->bottom = it->top + m.row_height;
            return true;
        });
        content_w = m.columns * m.item_width;
        const i32 n = count_of(c);
        content_h = (n + m.columns - 1) / m.columns * m.row_height;
    }
    // A message has nothing to scroll, so the bars get an empty range. The return leaves the
    // content sizes, extents and scroll position as they were.
    if (c->mode == LIST_MODE_MESSAGE) {
        for (i32 axis = 0; axis < 2; axis++)
            if (axis ? c->has_vbar : c->has_hbar) bar_set(c, axis, 0, 0, 0, redraw_bars);
        return;
    }
    c->content_width = content_w;
    c->content_height = content_h;
    c->row_pitch = pitch;
    const i32 mh = margin_h(c, ui), mv = margin_v(c, ui);
    if (keep) {
        // With the view's edge at 500 and content that has shrunk to 250, the extent stays 500 and
        // a scroll position of 300 remains valid.
        content_w = max_i(content_w, right - mh);
        content_h = max_i(content_h, bottom - mv);
    }
    c->extent_width = mh + content_w;
    c->extent_height = mv + content_h;
    const i32 cw = client_width(c), ch = client_height(c);
    if (c->has_hbar) {
        if (!keep) c->scroll_x = max_i(0, min_i(c->scroll_x + cw, c->extent_width) - cw);
        bar_set(c, 0, c->extent_width - 1, cw, c->scroll_x, redraw_bars);
    }
    if (c->has_vbar) {
        // Without keep the view is pulled back until its bottom edge meets the content: at scroll
        // 300 with a client height of 200 and an extent of 250, the position becomes 50. Content
        // shorter than the view gives 0.
        if (!keep) c->scroll_y = max_i(0, min_i(c->scroll_y + ch, c->extent_height) - ch);
        bar_set(c, 1, c->extent_height - 1, ch, c->scroll_y, redraw_bars);
    }
    c->view_right = c->scroll_x + cw;
    c->view_bottom = c->scroll_y + ch;
    // Items may have gone since the places were taken: each place names the
    // item now at its index, never one the owner removed.
    for (ListPosition* p : {&c->hot, &c->pressed, &c->current, &c->range_end}) refresh_place(c, ui, p);
}

// Returns 1 for an existing item, 0 for the free slot behind the last one and -1 for a negative
// index. An index past the count is brought back to that free slot. The rectangle is in content
// pixels, so callers subtract the scroll position before using it in the window.
int item_rect(ListControl* c, const UiContext* ui, i32 i, Rect* out)
{
    if (i < 0) {
        *out = Rect{0, 0, 0, 0};
        return -1;
    }
    const i32 n = count_of(c);
    if (i > n) i = n;
    const Metrics m = metrics(c, ui);
    if (m.varheight) {
        ListItem* it = i < n ? item_at(c, i) : nullptr;
        i32 w = m.item_width;
        if (it && c->item_width_spec && it->span) w = skin_size(ui, (u32)c->item_width_spec) * it->span;
        if (it) *out = Rect{0, it->top, w, it->bottom};
        else *out = Rect{0, c->content_height + (i - n) * m.row_height, w,
                         c->content_height + (i - n + 1) * m.row_height};
    } else {
        const i32 left = m.item_width * (i % m.columns), top = m.row_height * (i / m.columns);
        *out = Rect{left, top, left + m.item_width, top + m.row_height};
    }
    return i < n ? 1 : 0;
}

// x and y are client pixels. They are tested against the view first, and only then are dx and dy
// added, so a point inside the view can be looked up at a shifted place.
void hit(ListControl* c, const UiContext* ui, i32 x, i32 y, i32 dx, i32 dy, u32 key_flags, ListPosition* out)
{
    clear_place(out);
    out->key_flags = (i32)(key_flags & (MK_SHIFT | MK_CONTROL));
    i32 px = x + c->scroll_x, py = y + c->scroll_y;
    out->x = px;
    out->y = py;
    const i32 n = count_of(c);
    // Outside the view the index stays -1, as clear_place left it, and the stored point is the one
    // without dx and dy.
    if (px < c->scroll_x || px >= c->view_right || py < c->scroll_y || py >= c->view_bottom) {
        out->flags = LIST_POS_NO_ITEM;
        return;
    }
    if (n == 0) {
        // In an empty list the free slot is index 0, so a place to insert at can still be named,
        // while the flag says that no item is there.
        out->index = 0;
        out->flags = LIST_POS_NO_ITEM;
        return;
    }
    px += dx;
    py += dy;
    out->x = px;
    out->y = py;
    // This is the answer for a point behind the items: the free slot, or the last item when
    // clamping is on.
    const i32 limit = c->clamp_to_last ? n - 1 : n;
    const Metrics m = metrics(c, ui);
    if (m.varheight) {
        out->item_width = client_width(c) - margin_h(c, ui);
        const i32 i = py < c->content_height ? var_find(c, py) : -1;
        if (i >= 0) {
            ListItem* it = item_at(c, i);
            out->index = i;
            out->item = it;
            out->column = 0;
            out->row = i;
            out->item_height = it->bottom - it->top;
            out->offset_y = min_i(py - it->top, out->item_height - 1);
            out->offset_x = px;
        } else {
            out->index = limit;
            out->item = limit < n ? item_at(c, limit) : nullptr;
            out->column = 0;
            out->row = limit;
            out->item_height = m.row_height;
        }
    } else {
        out->item_width = m.item_width;
        out->item_height = m.row_height;
        const i32 col = px / m.item_width, row = py / m.row_height;
        // A point to the right of the last column belongs to no cell, even when clamping is on.
        if (col >= m.columns) {
            out->index = -1;
        } else {
            const i32 i = col + m.columns * row;
            // With 7 items in 3 columns, a point in column 2 of row 2 gives i = 8. The result is
            // the free slot 7 at column 1, row 2, carrying the no-item flag, or item 6 without the
            // flag when clamping is on. The offsets stay 0 in this branch.
            if (i < limit) {
                out->index = i;
                out->column = col;
                out->row = row;
                out->offset_x = min_i(px - col * m.item_width, m.item_width - 1);
                out->offset_y = min_i(py - row * m.row_height, m.row_height - 1);
            } else {
                out->index = limit;
                out->column = limit % m.columns;
                out->row = limit / m.columns;
            }
            out->item = item_at(c, out->index);
        }
    }
    if (out->index < 0 || out->index >= n) out->flags = LIST_POS_NO_ITEM;
    out->drop_state = 0;
}

// Grid mode yields row numbers, not item indices; in variable-height mode the two are the same.
// end is exclusive, and both values may lie beyond the last item because empty space counts as
// rows too. With rows of 20, a band from 30 to 70 gives 1 and 4.
void rows_in_band(ListControl* c, const UiContext* ui, i32 top, i32 bottom, i32* first, i32* end)
{
    const Metrics m = metrics(c, ui);
    const i32 r = m.row_height;
    if (!m.varheight) {
        *first = top / r;
        *end = (bottom + r - 1) / r;
        return;
    }
    const i32 n = count_of(c);
    // Below the content the rows continue at the standard height. With 5 items ending at 100 and
    // rows of 20, a top of 130 gives 6, rounded down, and a bottom of 150 gives 8, rounded up.
    auto beyond = [&](i32 y, bool up) {
        const i32 d = y - c->content_height;
        return n + (up ? (d + r - 1) / r : d / r);
    };
    i32 f = var_find(c, top);
    *first = f >= 0 ? f : top < 0 ? 0 : beyond(top, false);
    i32 e = var_find(c, bottom);
    if (e >= 0) {
        ListItem* it = item_at(c, e);
        *end = it && it->top == bottom ? e : e + 1;
    } else {
        *end = bottom <= 0 ? 0 : beyond(bottom, true);
    }
}

// p is the percentage of the way towards the centre that the item is kept from the view's edge: 0
// just brings it into view, 100 centres it if it has to move. A negative p or an index without an
// item does nothing.
void ensure_visible(ListControl* c, const UiContext* ui, i32 index, i32 p)
{
    if (p < 0 || index < 0 || index >= count_of(c)) return;
    const i32 old_x = c->scroll_x, old_y = c->scroll_y;
    Rect r;
    item_rect(c, ui, index, &r);
    const i32 cw = client_width(c), ch = client_height(c), ih = r.bottom - r.top;
    // In a view of 200 with a row of 20, free is 90, so 50 percent keeps 45 pixels clear. An item
    // taller than the view makes free negative, and the margin becomes 0.
    const i32 free = (ch - ih) / 2, g = max_i(0, p * free / 100);
    if (c->has_hbar) {
        i32 x = c->scroll_x;
        if (r.right > x + cw) x = r.right - cw;
        // The left edge is tested after the right one, so a cell wider than the view shows its
        // beginning.
        if (r.left < x) x = r.left;
        x = max_i(0, min_i(x, c->extent_width - cw));
        c->scroll_x = bar_set_pos(c, 0, x);
        c->view_right = c->scroll_x + cw;
    }
    if (c->has_vbar) {
        const i32 b = p * ((ch - ih + 1) / 2) / 100;
        const i32 target = r.bottom + (b >= 1 ? b : 0);
        i32 y = c->scroll_y;
        if (target > y + ch) y = target - ch;
        // The top is tested last for the same reason: when both edges cannot be satisfied, the
        // upper one wins.
        if (r.top - g < y) y = r.top - g;
        y = max_i(0, min_i(y, c->extent_height - ch));
        c->scroll_y = bar_set_pos(c, 1, y);
        c->view_bottom = c->scroll_y + ch;
    }
    // Unlike scroll_to, this path sets the position without moving any pixels, so the whole list
    // has to be redrawn.
    redraw(c);
    // An item already in view moves nothing: the owner hears nothing either.
    if (old_x == c->scroll_x && old_y == c->scroll_y) return;
    UiContext* u = ui_of(c);
    control_notify(&c->head, CTLN_SCROLLED, (WPARAM)c->scroll_x, c->scroll_y, u);
    control_notify(&c->head, CTLN_SCROLLEND, (WPARAM)c->scroll_x, c->scroll_y, u);
}

void redraw(ListControl* c) { win_redraw(c->head.window, 0); }

void reset(ListControl* c, const UiContext* ui)
{
    // ReleaseCapture sends WM_CAPTURECHANGED before it returns, so the window hears of the lost
    // capture while the places are still filled.
    if (GetCapture() == c->head.window) ReleaseCapture();
    clear_place(&c->hot);
    clear_place(&c->pressed);
    clear_place(&c->current);
    clear_place(&c->range_end);
    // The scroll position is not set to zero but cut to what the new content allows. The hover
    // update has to follow, since it depends on finished geometry.
    layout(c, ui, false, c->view_right, c->view_bottom, true);
    if (c->mode == LIST_MODE_ITEMS) listctl_update_hover(c->head.window);
}

} // namespace listctl_detail

using namespace listctl_detail;

namespace {

// Passing the current view edges lets keep_scroll hold the position when the content shrinks. The
// setters built on this neither repaint nor notify the owner.
void relayout_kept(ListControl* c) { layout(c, ui_of(c), c->keep_scroll, c->view_right, c->view_bottom, false); }

LRESULT blank_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* c = (ListControl*)data;
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (dc) {
            Rect r{ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right, ps.rcPaint.bottom};
            dc_fill_rect(dc, &r, 0xFFFFFF);
        }
        // EndPaint is called even without a device context; an update region that is not validated
        // would bring WM_PAINT again and again.
        EndPaint(w, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
        if (c->head.style & 0x4) SetFocus(w);
        return 0;
    }
    return control_default_proc(w, m, wp, lp, ui, &c->head);
}

// Shows the window text as a single line centred vertically. Only the band of the line is composed
// on the scratch surface, while the areas above and below are filled directly, so the surface
// needs no more than the height of one line.
LRESULT message_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* c = (ListControl*)data;
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        Surface* s = surface_scratch_horizontal();
        if (dc && s) {
            // The static buffer is shared by all lists, which is sound because controls run on the
            // user-interface thread only. Longer text is cut at 1024 characters.
            static wchar_t text[1025];
            GetWindowTextW(w, text, 1025);
            surface_select_font(s, ui->fonts[0]);
            Rect probe{0, 0, 0, 0};
            // The line height comes from a fixed sample with an ascender and a descender, so the
            // text does not shift with the letters it contains. In a height of 100 a line of 16
            // starts at 42.
            surface_measure_text(s, L"Ag", DT_SINGLELINE | DT_CALCRECT, &probe);
            const i32 fh = probe.bottom - probe.top, cw = client_width(c), ch = client_height(c);
            const i32 top = (ch - fh) / 2;
            Rect above{0, 0, cw, top}, below{0, top + fh, cw, ch};
            dc_fill_rect(dc, &above, 0xFFFFFF);
            dc_fill_rect(dc, &below, 0xFFFFFF);
            surface_fill_ltrb(s, 0, 0, cw, fh, 0xFFFFFF);
            Rect band{0, 0, cw, fh};
            surface_draw_string(s, &band, 0x000000, 33, text);
            Rect to{0, top, cw, top + fh};
            surface_blit_to_dc(dc, &to, s, 0, 0);
        }
        EndPaint(w, &ps);
        return 0;
    }
    // There are no items to move between in this mode, so the key goes to the owner with its
    // virtual key code.
    case WM_KEYDOWN: control_notify(&c->head, CTLN_MESSAGEKEY, wp, 0, ui); return 0;
    }
    return blank_handler(w, m, wp, lp, ui, data);
}

void on_size(ListControl* c, UiContext* ui, LPARAM lp)
{
    // The old metrics must be taken before client_rect changes, since they are computed from it;
    // they decide below whether the cells have moved.
    const Metrics before = metrics(c, ui);
    const i32 sx = c->scroll_x, sy = c->scroll_y;
    c->head.client_rect = Rect{0, 0, (i16)LOWORD(lp), (i16)HIWORD(lp)};
    c->view_right = c->scroll_x + client_width(c);
    c->view_bottom = c->scroll_y + client_height(c);
    layout(c, ui, c->keep_scroll, c->view_right, c->view_bottom, true);
    refresh_place(c, ui, &c->current);
    refresh_place(c, ui, &c->range_end);
    const Metrics after = metrics(c, ui);
    if (before.columns != after.columns || before.item_width != after.item_width || sx != c->scroll_x ||
        sy != c->scroll_y)
        win_redraw(c->head.window, 0);
    control_notify(&c->head, CTLN_LISTRESIZED, 0, 0, ui);
}

void on_scroll(ListControl* c, UiContext* ui, i32 axis, WPARAM wp)
{
    SCROLLINFO si;
    bar_get(c, axis, &si);
    const Metrics m = metrics(c, ui);
    const i32 spec = axis ? c->line_step_v : c->line_step_h;
    const i32 spec2 = axis ? c->row_height_spec : c->item_width_spec;
    // The line step is the explicit step if set, else the cell size, else the pitch from the last
    // layout.
    const i32 step = spec ? skin_size(ui, (u32)spec) : spec2 ? skin_size(ui, (u32)spec2) : c->row_pitch;
    i32 pos = si.nPos;
    switch (LOWORD(wp)) {
    case SB_LINEUP: pos -= step; break;
    case SB_LINEDOWN: pos += step; break;
    case SB_PAGEUP: pos -= (i32)si.nPage; break;
    case SB_PAGEDOWN: pos += (i32)si.nPage; break;
    case SB_THUMBPOSITION:
    // The position comes from the scroll information because the message itself carries only 16
    // bits, too few for long content.
    case SB_THUMBTRACK: pos = si.nTrackPos; break;
    case SB_ENDSCROLL: control_notify(&c->head, CTLN_SCROLLEND, (WPARAM)c->scroll_x, c->scroll_y, ui); return;
    default: return;
    }
    (void)m;
    // pos may lie outside the range after a line or page step; scroll_to stores what the bar made
    // of it.
    scroll_to(c, axis, pos);
    control_notify(&c->head, CTLN_SCROLLED, (WPARAM)c->scroll_x, c->scroll_y, ui);
}

LRESULT list_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* c = (ListControl*)data;
    switch (m) {
    case WM_CREATE: {
        // The creation parameter is the temporary record of listctl_create, valid only during this
        // message. The lasting record comes from control_create, and the bar flags are copied by
        // hand because only the head is passed on.
        auto* t = (const ListControl*)((const CREATESTRUCTW*)lp)->lpCreateParams;
        auto* r = (ListControl*)control_create(w, CONTROL_KIND_LIST, sizeof(ListControl), &t->head);
        if (!r) return -1;
        // Removing the input context keeps an input method from taking keystrokes that are meant
        // for moving through the list.
        ImmAssociateContext(w, nullptr);
        r->mode_handler = items_handler;
        r->has_hbar = t->has_hbar;
        r->has_vbar = t->has_vbar;
        r->view_right = client_width(r);
        r->view_bottom = client_height(r);
        r->shade_colour = default_shade_colour;
        sarray_init(&r->rows);
        // A place has to start at -1, since index 0 would name the first item.
        clear_place(&r->hot);
        clear_place(&r->pressed);
        clear_place(&r->current);
        clear_place(&r->range_end);
        // The owner's answer is the result of WM_CREATE, so a callback that returns -1 here makes
        // the creation fail.
        return (LRESULT)control_notify(&r->head, CTLN_CREATE, 0, 0, ui);
    }
    case WM_DESTROY:
        if (!c) break;
        KillTimer(w, LIST_AUTOSCROLL_TIMER);
        // The owner is told before the row table is cleared, so its callback can still ask the
        // list about its items.
        control_notify(&c->head, CTLN_DESTROY, 0, 0, ui);
        sarray_clear(&c->rows);
        return 0;
    case WM_SIZE:
        if (!c) break;
        on_size(c, ui, lp);
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        // In the other modes scroll messages go on to the mode handler and leave the position
        // alone.
        if (!c || c->mode != LIST_MODE_ITEMS) break;
        on_scroll(c, ui, m == WM_VSCROLL, wp);
        return 0;
    }
    if (!c) return control_default_proc(w, m, wp, lp, ui, nullptr);
    return c->mode_handler(w, m, wp, lp, ui, c);
}

} // namespace

// ---- item lists ----

void list_items_append(ListItemList* list, ListItem* item)
{
    item->next = nullptr;
    item->prev = (ListItem*)list->last;
    item->owner = list;
    if (list->last) ((ListItem*)list->last)->next = item;
    else list->first = item;
    list->last = item;
    list->count++;
}

// The item must be in this very list, which is not checked. Its record is not freed, and with the
// links cleared it can be appended elsewhere.
void list_items_remove(ListItemList* list, ListItem* item)
{
    if (item->prev) item->prev->next = item->next;
    else list->first = item->next;
    if (item->next) item->next->prev = item->prev;
    else list->last = item->prev;
    item->next = item->prev = nullptr;
    item->owner = nullptr;
    list->count--;
}

// ---- creation and sources ----

HWND listctl_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                    i32 y, i32 width, i32 height, i32 id)
{
    // A temporary record carries the options through win_create to WM_CREATE. Anything set here
    // beyond the head has to be copied there as well, or it is lost.
    ListControl t{};
    t.head.flags = options;
    t.head.id = id;
    t.head.callback = callback;
    t.head.callback_data = data;
    t.has_hbar = (style & WS_HSCROLL) ? 1 : 0;
    t.has_vbar = (style & WS_VSCROLL) ? 1 : 0;
    return win_create(parent, list_proc, &t, nullptr, (style & ~0x20u) | 0x8u, ex_style, x, y, width, height, nullptr,
                      0, (u32)id, nullptr);
}

ListControl* listctl_get(HWND window) { return (ListControl*)control_get(window, CONTROL_KIND_LIST); }

namespace {
// At most one kind of source is attached at a time, so the setters return the former source of
// their own kind only, and null if another kind was shown. Nothing is freed here.
void set_source(ListControl* c, ListItemList* list, SparseArray* array, ListItem** pointers, i32 count)
{
    c->list = list;
    c->array = array;
    c->pointers = pointers;
    c->stored_count = count;
    reset(c, ui_of(c));
}
} // namespace

ListItemList* listctl_set_item_list(HWND window, ListItemList* list)
{
    ListControl* c = listctl_get(window);
    if (!c) return nullptr;
    ListItemList* old = c->list;
    set_source(c, list, nullptr, nullptr, 0);
    return old;
}

SparseArray* listctl_set_item_array(HWND window, SparseArray* array)
{
    ListControl* c = listctl_get(window);
    if (!c) return nullptr;
    SparseArray* old = c->array;
    set_source(c, nullptr, array, nullptr, 0);
    return old;
}

ListItem** listctl_set_item_pointers(HWND window, ListItem** pointers, i32 count)
{
    ListControl* c = listctl_get(window);
    if (!c) return nullptr;
    ListItem** old = c->pointers;
    // The pointer table is used in place and not copied, so it must stay valid while it is
    // attached and hold at least count entries.
    set_source(c, nullptr, nullptr, pointers, count < 0 ? 0 : count);
    return old;
}

void listctl_set_count(HWND window, i32 count)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    // The number has no effect on a linked list or array, which count themselves. With a pointer
    // table it must not exceed the entries there.
    c->stored_count = count < 0 ? 0 : count;
    relayout_kept(c);
}

ListItemList* listctl_item_list(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? c->list : nullptr;
}

SparseArray* listctl_item_array(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? c->array : nullptr;
}

SparseArray* listctl_rows(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? &c->rows : nullptr;
}

i32 listctl_count(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? count_of(c) : 0;
}

void listctl_set_columns(HWND window, i32 count)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    // A count of 0 returns the choice to metrics: one column, or as many as fit when a cell width
    // is set.
    c->columns = count < 0 ? 0 : count;
    relayout_kept(c);
}

i32 listctl_columns(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? metrics(c, ui_of(c)).columns : 0;
}

void listctl_set_cell_size(HWND window, i32 item_width, i32 row_height)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    // A width of 0 lets the cells share the client width, and a height of 0 falls back to the
    // standard row height.
    c->item_width_spec = item_width;
    c->row_height_spec = row_height;
    relayout_kept(c);
}

void listctl_cell_size(HWND window, i32* width, i32* height)
{
    ListControl* c = listctl_get(window);
    const UiContext* ui = c ? ui_of(c) : nullptr;
    // Only sizes that were set are reported; a width worked out from the client area gives 0 here.
    if (width) *width = c && c->item_width_spec ? skin_size(ui, (u32)c->item_width_spec) : 0;
    if (height) *height = c && c->row_height_spec ? skin_size(ui, (u32)c->row_height_spec) : 0;
}

void listctl_set_min_column_width(HWND window, i32 spec)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    c->min_column_spec = spec;
    relayout_kept(c);
}

void listctl_set_margins(HWND window, i32 horizontal, i32 vertical)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    c->margin_h = horizontal;
    c->margin_v = vertical;
    relayout_kept(c);
}

void listctl_set_shade_colour(HWND window, i32 index)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    c->shade_colour = index < 1 ? 1 : index > colour_table_size - 1 ? colour_table_size - 1 : index;
}

void listctl_set_clamp_to_last(HWND window, bool on)
{
    if (ListControl* c = listctl_get(window)) c->clamp_to_last = on;
}

void listctl_set_keep_scroll(HWND window, bool on)
{
    if (ListControl* c = listctl_get(window)) c->keep_scroll = on;
}

void listctl_relayout(HWND window)
{
    if (ListControl* c = listctl_get(window)) relayout_kept(c);
}

void listctl_relayout_at(HWND window, i32 right, i32 bottom)
{
    // The given edges count only while keep_scroll is on; without it layout ignores them.
    if (ListControl* c = listctl_get(window)) layout(c, ui_of(c), c->keep_scroll, right, bottom, false);
}

void listctl_scroll_extent(HWND window, i32* width, i32* height)
{
    ListControl* c = listctl_get(window);
    if (width) *width = c ? c->extent_width : 0;
    if (height) *height = c ? c->extent_height : 0;
}

double listctl_scroll_info(HWND window, i32 axis)
{
    ListControl* c = listctl_get(window);
    if (!c) return 0;
    int bar;
    HWND w = bar_window(c, axis ? 1 : 0, &bar);
    return win_get_scroll_pos_logical(w, bar);
}

// Moves the view without notifying the owner. In items mode it redraws and returns 0; in the other
// modes it returns the new right or bottom edge of the view, and painting is left to the caller.
i32 listctl_set_scroll_pos(HWND window, i32 axis, double position)
{
    ListControl* c = listctl_get(window);
    if (!c) return 0;
    axis = axis ? 1 : 0;
    int bar;
    HWND w = bar_window(c, axis, &bar);
    win_set_scroll_pos_logical(w, bar, position, c->mode == LIST_MODE_ITEMS);
    const i32 taken = win_get_scroll_pos(w, bar);
    if (axis) {
        c->scroll_y = taken;
        c->view_bottom = taken + client_height(c);
    } else {
        c->scroll_x = taken;
        c->view_right = taken + client_width(c);
    }
    if (c->mode == LIST_MODE_ITEMS) {
        redraw(c);
        return 0;
    }
    return axis ? c->view_bottom : c->view_right;
}

void listctl_visible_range(HWND window, i32 out[2])
{
    out[0] = out[1] = 0;
    ListControl* c = listctl_get(window);
    if (!c) return;
    rows_in_band(c, ui_of(c), c->scroll_y, c->view_bottom, &out[0], &out[1]);
}

void listctl_invalidate_item(HWND window, i32 index, u32 redraw_flags)
{
    ListControl* c = listctl_get(window);
    if (!c || index < 0 || c->mode != LIST_MODE_ITEMS) return;
    Rect r;
    // An index past the end gives the free slot, so the empty cell behind the last item can be
    // invalidated too.
    item_rect(c, ui_of(c), index, &r);
    RECT w{r.left - c->scroll_x, r.top - c->scroll_y, r.right - c->scroll_x, r.bottom - c->scroll_y};
    RECT client{0, 0, client_width(c), client_height(c)}, clipped;
    if (IntersectRect(&clipped, &w, &client)) win_redraw_rect(window, &clipped, redraw_flags);
}

void listctl_ensure_visible(HWND window, i32 index, i32 margin_percent)
{
    if (ListControl* c = listctl_get(window)) ensure_visible(c, ui_of(c), index, margin_percent);
}

void listctl_set_autoscroll(HWND window, i32 speed_x, i32 speed_y)
{
    ListControl* c = listctl_get(window);
    if (!c) return;
    const bool was = c->autoscroll_x || c->autoscroll_y;
    c->autoscroll_x = speed_x;
    c->autoscroll_y = speed_y;
    if (!speed_x && !speed_y) KillTimer(window, LIST_AUTOSCROLL_TIMER);
    else if (!was) SetTimer(window, LIST_AUTOSCROLL_TIMER, 15, nullptr);
}

i32 rect_band_distance(const Rect* r, i64 packed)
{
    const i32 x = win_point_x(packed), y = win_point_y(packed);
    if (x < r->left || x >= r->right) return 0;
    if (y < r->top) return y - r->top;
    // The added 1 gives the first pixel below a speed. For a band from 100 to 200, y = 199 gives
    // 0, y = 200 gives 1 and y = 90 gives -10.
    if (y >= r->bottom) return y - r->bottom + 1;
    return 0;
}

void listctl_autoscroll_from_cursor(HWND window)
{
    if (!listctl_get(window)) return;
    RECT wr;
    GetWindowRect(window, &wr);
    // Both the rectangle and the cursor are in screen coordinates, so no conversion is needed.
    // Only the vertical axis is driven; the horizontal speed is set to 0.
    const Rect r{wr.left, wr.top, wr.right, wr.bottom};
    listctl_set_autoscroll(window, 0, rect_band_distance(&r, win_cursor_pos()));
}

void listctl_set_mode(HWND window, i32 mode, const wchar_t* text)
{
    ListControl* c = listctl_get(window);
    if (!c || mode < LIST_MODE_ITEMS || mode > LIST_MODE_MESSAGE) return;
    // Message mode may be set again while it is active, so that its text can be replaced;
    // repeating another mode does nothing.
    if (mode != LIST_MODE_MESSAGE && mode == c->mode) return;
    SetWindowTextW(window, mode == LIST_MODE_MESSAGE && text ? text : L"");
    // A drag's automatic scroll ends with the items it scrolled.
    listctl_set_autoscroll(window, 0, 0);
    // The mode and its handler must change together, and before reset, because layout and the
    // hover update look at the mode.
    c->mode = mode;
    c->mode_handler = mode == LIST_MODE_ITEMS ? items_handler : mode == LIST_MODE_BLANK ? blank_handler : message_handler;
    reset(c, ui_of(c));
    win_redraw(window, 0);
}

i32 listctl_mode(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? c->mode : 0;
}

void listctl_set_surface(HWND window, Surface* surface)
{
    // Only the pointer is stored, so the surface has to outlive its use by the list; null returns
    // to the shared strip.
    if (ListControl* c = listctl_get(window)) c->surface = surface;
}
