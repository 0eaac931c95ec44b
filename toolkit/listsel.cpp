// The list control in items mode: mouse and keys, the four places, the
// selection rules owners apply, cell drawing through the owner, and moving
// marked items by dragging them inside the list.
#include <cstring>

#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "toolkit/listctl_int.h"
#include "toolkit/ncpart.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/winutil.h"

namespace listctl_detail {

namespace {

// The cause passed with CTLN_SELCHANGED reuses the notification codes, so an owner can tell a key
// from a click by comparing it with them.
constexpr u32 cause_keyboard = CTLN_ITEMKEY;
constexpr u32 style_focus_on_click = 0x4;
constexpr ErrorCode error_not_supported = 50;
constexpr ErrorCode error_too_many_items = 0xE0030003u;
constexpr i32 colour_table_size = 306;

i32 max_i(i32 a, i32 b) { return a > b ? a : b; }
i32 min_i(i32 a, i32 b) { return a < b ? a : b; }

// Answers what the owner returned. The owner may close the list inside this call, so code that
// goes on to use c has to ask alive first, with a window handle saved beforehand.
i64 notify(ListControl* c, UINT code, WPARAM wp, LPARAM lp) { return control_notify(&c->head, code, wp, lp, ui_of(c)); }

// Whether the list is still there after a notification (its owner may
// close it from any of them).
bool alive(const ListControl* c, HWND w) { return listctl_get(w) == c; }

// ---- selection ----

void recount(ListControl* c, u32 cause)
{
    // The count is taken afresh from the items instead of being adjusted, so it also takes in
    // marks that were changed directly on them.
    i32 n = 0;
    const i32 count = count_of(c);
    for (i32 i = 0; i < count; i++)
        if (ListItem* it = item_at(c, i); it && it->selected) n++;
    c->selected_count = n;
    const bool current_unmarked = c->current.item && !c->current.item->selected;
    // Set for more than one marked item, for a current item that is itself unmarked, and whenever
    // the two range ends differ. With current 2 and range_end 5 it is 1 even if fixed items leave
    // a single mark.
    c->multiple = current_unmarked || n > 1 || (c->range_end.index != c->current.index) ? 1 : 0;
    notify(c, CTLN_SELCHANGED, cause, (LPARAM)&c->current);
}

// Works from c->current, which the caller must have set. It clears all marks, pulls range_end back
// onto the current place and marks that item unless it is fixed. With an empty current place
// nothing stays marked, and the owner is still notified.
void select_single(ListControl* c, u32 cause)
{
    const i32 count = count_of(c);
    for (i32 i = 0; i < count; i++)
        if (ListItem* it = item_at(c, i)) it->selected = 0;
    c->range_end = c->current;
    if (c->current.item && !(c->current.item->flags & LIST_ITEM_FIXED)) c->current.item->selected = 1;
    recount(c, cause);
}

void set_place(ListControl* c, ListPosition* p, i32 index)
{
    // Cleared first so that no drop state or event of the former place survives; refresh_place
    // then derives the item, column and row from the index.
    clear_place(p);
    p->index = index;
    refresh_place(c, ui_of(c), p);
}

void toggle(ListControl* c, i32 i, u32 cause)
{
    if (i == -1) return;
    // With no current item there is nothing to add to, so a Ctrl click acts like a plain one.
    // Otherwise the mark alone flips and the current place stays, which may leave the current item
    // unmarked.
    if (c->current.index < 0 || !c->current.item) {
        set_place(c, &c->current, i);
        select_single(c, cause);
        return;
    }
    if (ListItem* it = item_at(c, i); it && !(it->flags & LIST_ITEM_FIXED)) it->selected = !it->selected;
    recount(c, cause);
}

// Marks everything between the current place, which is the fixed end, and range_end, the moving
// one, and unmarks everything outside. Current 5 with range_end 2 gives a = 2 and b = 5. Fixed
// items inside the span stay unmarked. Without a current item the moving end becomes the current
// place and is selected alone.
void range(ListControl* c, u32 cause)
{
    if (c->current.index < 0 || !c->current.item) {
        c->current = c->range_end;
        select_single(c, cause);
        return;
    }
    if (c->range_end.index < 0) return;
    const i32 a = min_i(c->current.index, c->range_end.index), b = max_i(c->current.index, c->range_end.index);
    const i32 count = count_of(c);
    for (i32 i = 0; i < count; i++)
        if (ListItem* it = item_at(c, i)) it->selected = i >= a && i <= b && !(it->flags & LIST_ITEM_FIXED);
    recount(c, cause);
}

void click_rules(ListControl* c, i32 i, u32 keys, u32 cause)
{
    if (!has_source(c)) return;
    // Shift is tested before Ctrl and so wins when both are held. It moves just range_end, so
    // repeated Shift clicks all pivot on the same current item. A Shift click on no item changes
    // nothing.
    if (keys & MK_SHIFT) {
        if (i != -1) {
            set_place(c, &c->range_end, i);
            range(c, cause);
        }
        return;
    }
    if (keys & MK_CONTROL) {
        toggle(c, i, cause);
        return;
    }
    if (i != -1 && (cause == CTLN_ITEMCLICK || cause == CTLN_ITEMRCLICK)) {
        // A plain press on an item that is already part of a larger selection keeps all the marks,
        // so the group can be dragged. The release, passed through listctl_fire_item, then narrows
        // the selection to that item.
        const bool multiple = c->selected_count > 1 || c->range_end.index != c->current.index;
        ListItem* it = item_at(c, i);
        if (multiple && it && it->selected) return;
    }
    // A click on no item empties the current place, and select_single then removes every mark.
    if (i == -1) clear_place(&c->current);
    else set_place(c, &c->current, i);
    select_single(c, cause);
}

// ---- keyboard navigation ----

bool linked_source(const ListControl* c) { return c->list || c->pointers || c->array; }

// Moves the place; answers false when it stays.
bool navigate(ListControl* c, ListPosition* p, u32 key, bool with_notify)
{
    const UiContext* ui = ui_of(c);
    const Metrics m = metrics(c, ui);
    const i32 n = count_of(c), cols = m.columns;
    // A single column with stored items is walked item by item, so unselectable ones are skipped.
    // Other lists are handled by row and column arithmetic, without asking whether an item is
    // selectable.
    const bool varheight_skip = cols == 1 && linked_source(c);
    i32 index = p->index, column = p->column, row = p->row;
    switch (key) {
    case VK_PRIOR: case VK_NEXT: case VK_END: case VK_HOME: case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: break;
    default: return false;
    }
    if (varheight_skip) {
        auto first_sel = [&]() {
            for (i32 i = 0; i < n; i++)
                if (selectable(item_at(c, i))) return i;
            return -1;
        };
        auto last_sel = [&]() {
            for (i32 i = n - 1; i >= 0; i--)
                if (selectable(item_at(c, i))) return i;
            return -1;
        };
        if (p->index >= 0) {
            ListItem* own = item_at(c, p->index);
            const bool own_ok = selectable(own);
            switch (key) {
            case VK_UP:
                // Up, Down and the page keys need a selectable starting item, while Home and End
                // work from any place.
                if (!own_ok) return false;
                // If nothing selectable lies above, index keeps its value and the comparison near
                // the end reports that the place stayed.
                for (i32 i = p->index - 1; i >= 0; i--)
                    if (selectable(item_at(c, i))) {
                        index = i;
                        break;
                    }
                break;
            case VK_DOWN:
                if (!own_ok) return false;
                for (i32 i = p->index + 1; i < n; i++)
                    if (selectable(item_at(c, i))) {
                        index = i;
                        break;
                    }
                break;
            case VK_PRIOR: {
                if (!own_ok) return false;
                // A page is one client height measured from the item's top. With a top of 500 and
                // a height of 200, the loop goes up while tops are at least 300 and keeps the
                // furthest selectable item. A hole ends the walk.
                const i32 limit = own->top - client_height(c);
                for (i32 i = p->index - 1; i >= 0; i--) {
                    ListItem* it = item_at(c, i);
                    if (!it || it->top < limit) break;
                    if (selectable(it)) index = i;
                }
                break;
            }
            case VK_NEXT: {
                if (!own_ok) return false;
                const i32 limit = own->top + client_height(c);
                for (i32 i = p->index + 1; i < n; i++) {
                    ListItem* it = item_at(c, i);
                    if (!it || it->top >= limit) break;
                    if (selectable(it)) index = i;
                }
                break;
            }
            case VK_HOME: index = first_sel(); if (index < 0) return false; break;
            case VK_END: index = last_sel(); if (index < 0) return false; break;
            default: return false;
            }
        } else {
            if (key == VK_LEFT || key == VK_RIGHT) return false;
            // With no starting place, the keys that lead backwards enter at the last selectable
            // item and the others at the first.
            const bool to_last = key == VK_PRIOR || key == VK_END || key == VK_UP;
            index = n == 0 ? (to_last ? -1 : 0) : to_last ? last_sel() : first_sel();
        }
        column = index >= 0 && index < n ? 0 : -1;
        row = index >= 0 && index < n ? index : -1;
    } else {
        // Rounded up so that a partly filled last row counts: 10 items in 4 columns make (10 + 3)
        // / 4 = 3 rows.
        const i32 rows = (n + cols - 1) / cols;
        if (p->index >= 0) {
            switch (key) {
            case VK_UP: row = max_i(row - 1, 0); break;
            case VK_DOWN: row = min_i(row + 1, rows - 1); break;
            // A page is the number of whole rows that fit: a height of 200 with rows of 30 moves 6
            // rows. The lower bound of 1 prevents a division by zero.
            case VK_PRIOR: row = max_i(row - client_height(c) / max_i(m.row_height, 1), 0); break;
            case VK_NEXT: row = min_i(row + client_height(c) / max_i(m.row_height, 1), rows - 1); break;
            case VK_LEFT:
                if (cols == 1) return false;
                if (p->index == 0) break;
                if (column > 0) column--;
                else {
                    column = cols - 1;
                    row--;
                }
                break;
            case VK_RIGHT:
                if (cols == 1) return false;
                if (column < cols - 1) column++;
                else {
                    column = 0;
                    row++;
                }
                // Stepping right from the last item of a full row would open a row that does not
                // exist, so the place goes back to the last item. With 8 items in 4 columns, index
                // 7 first becomes column 0 of row 2, then column 3 of row 1 again.
                if (column + cols * row > n - 1 && column == 0) {
                    column = (n - 1) % cols;
                    row = (n - 1) / cols;
                }
                break;
            case VK_HOME: column = 0, row = 0; break;
            case VK_END: column = (n - 1) % cols, row = (n - 1) / cols; break;
            }
            // The last row may be short, so the index is limited while the column is kept. With 10
            // items in 4 columns, Down from 7 gives 3 + 4 x 2 = 11, cut to 9; Up from there uses
            // column 3 again and returns to 7.
            index = max_i(0, min_i(column + cols * row, n - 1));
        } else {
            if ((key == VK_LEFT || key == VK_RIGHT) && cols == 1) return false;
            const bool to_last = key == VK_PRIOR || key == VK_END || key == VK_UP || key == VK_LEFT;
            index = to_last ? n - 1 : 0;
            column = index >= 0 ? index % cols : -1;
            row = index >= 0 ? index / cols : -1;
        }
    }
    // A key that moves nothing still scrolls the place into view, but sends no notification and
    // answers false.
    if (index == p->index && column == p->column && row == p->row) {
        ensure_visible(c, ui, index, 10);
        return false;
    }
    // The new place is built from a blank one, so the old drop state and event are not carried
    // along. The target may be one of the control's own places or one held by the caller.
    ListPosition np;
    clear_place(&np);
    np.index = index;
    np.item = item_at(c, index);
    np.column = column;
    np.row = row;
    *p = np;
    ensure_visible(c, ui, index, 10);
    if (with_notify) notify(c, CTLN_SELCHANGED, cause_keyboard, (LPARAM)p);
    redraw(c);
    return true;
}

// ---- drawing ----

u32 list_state(const ListControl* c)
{
    // These bits are the same for every cell of one paint; draw_cell adds the ones that depend on
    // the item.
    const u32 v = control_visual_state(&c->head);
    u32 s = 0;
    if (v & VISUAL_ENABLED) s |= LIST_DRAW_ENABLED;
    if (v & VISUAL_ACTIVE) s |= LIST_DRAW_ACTIVE;
    if (v & VISUAL_FOCUSED) s |= LIST_DRAW_FOCUSED;
    if (c->multiple) s |= LIST_DRAW_MULTIPLE;
    return s;
}

// Completes the state of one cell, lets the owner draw it at the origin of the surface and copies
// it to x, y in the window. Each cell reuses the same surface area, so it has to be copied out
// before the next one is drawn.
void draw_cell(ListControl* c, UiContext* ui, HDC dc, Surface* s, ListDrawItem* d, i32 x, i32 y)
{
    // The free slot at index count and the cells with index -1 both count as having no item, so
    // they get no hot, pressed or current bit. Hot is shown just while the list is active.
    if (d->index >= 0 && d->index < count_of(c)) {
        if (d->index == c->hot.index && (d->state & LIST_DRAW_ACTIVE)) {
            d->state |= LIST_DRAW_HOT;
            d->drop_hot = c->hot.drop_state;
        }
        if (d->index == c->pressed.index) {
            d->state |= LIST_DRAW_PRESSED;
            d->drop_pressed = c->pressed.drop_state;
        }
        if (d->index == c->current.index) {
            d->state |= LIST_DRAW_CURRENT;
            d->drop_current = c->current.drop_state;
        }
    } else {
        d->state |= LIST_DRAW_NO_ITEM;
    }
    if (d->width <= 0 || d->height <= 0) return;
    // A zero answer means the owner drew nothing. The cell is then filled with the background,
    // since the surface still holds what was drawn there before.
    if (!notify(c, CTLN_DRAWITEM, (WPARAM)s, (LPARAM)d))
        surface_fill_ltrb(s, 0, 0, d->width, d->height, ui->colours[UI_COLOUR_LIST_BACKGROUND]);
    if (!(d->state & LIST_DRAW_ENABLED)) {
        // Without a colour table, or with an index past its end, the shade is 0 and a pixel
        // channel of 160 becomes 160 x 80 / 256 = 50.
        const u32 shade = ui->colour_table && c->shade_colour < colour_table_size ? ui->colour_table[c->shade_colour] : 0;
        // Each channel becomes (shade x 176 + pixel x 80) / 256.
        Rect cell{0, 0, d->width, d->height};
        surface_blend_rect(s, &cell, shade, 80);
    }
    Rect to{x, y, x + d->width, y + d->height};
    surface_blit_to_dc(dc, &to, s, 0, 0);
}

void paint(ListControl* c, UiContext* ui)
{
    HWND w = c->head.window;
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    Surface* s = c->surface ? c->surface : surface_scratch_horizontal();
    if (!dc || !s) {
        // EndPaint is called on every way out, because it validates the update area; otherwise
        // Windows would keep sending WM_PAINT.
        EndPaint(w, &ps);
        return;
    }
    if (c->head.flags & LIST_FLAG_OWNERPAINT) {
        notify(c, CTLN_LISTPAINT, (WPARAM)s, (LPARAM)c);
        EndPaint(w, &ps);
        return;
    }
    surface_select_font(s, ui->fonts[0]);
    // The update rectangle is turned from client into content coordinates by adding the scroll
    // offsets. Columns and rows are computed from these, and the offsets are subtracted again for
    // each cell.
    const i32 left = max_i(0, ps.rcPaint.left + c->scroll_x), right = max_i(0, ps.rcPaint.right + c->scroll_x);
    const i32 top = max_i(0, ps.rcPaint.top + c->scroll_y), bottom = max_i(0, ps.rcPaint.bottom + c->scroll_y);
    const Metrics m = metrics(c, ui);
    const i32 W = max_i(m.item_width, 1), R = m.row_height;
    // The end is exclusive and rounded up so that a partly visible column is drawn. With a width
    // of 100, a band from 120 to 250 gives first_col 1 and end_col 3.
    const i32 first_col = left / W, end_col = (right + W - 1) / W;
    i32 first_row = 0, end_row = 0;
    rows_in_band(c, ui, top, bottom, &first_row, &end_row);
    const u32 common = list_state(c);
    const i32 n = count_of(c);
    for (i32 r = first_row; r < end_row; r++) {
        if (m.varheight) {
            ListItem* it = r < n ? item_at(c, r) : nullptr;
            const bool item_row = it && r < n;
            // Rows past the last item have no stored top and are placed below the content at the
            // fixed row height. With 5 items, a content height of 340 and rows of 20, row 6 starts
            // at 360.
            const i32 y = item_row ? it->top : c->content_height + (r - n) * R;
            const i32 h = item_row ? it->bottom - it->top : R;
            const i32 span = item_row && c->item_width_spec ? (it->span ? it->span : 1) : 1;
            const i32 cell_w = item_row && c->item_width_spec ? skin_size(ui, (u32)c->item_width_spec) : W;
            for (i32 j = first_col; j < end_col; j++) {
                ListDrawItem d{};
                d.state = common;
                d.column = j;
                d.row = r;
                d.width = item_row ? (j < span ? cell_w : W) : W;
                d.height = h;
                if (j < span) {
                    d.item = item_row ? it : nullptr;
                    // The row just past the last item gets index n, the free slot, so the owner
                    // can show a drop mark there; rows further down get -1.
                    d.index = r < n ? r : r == n ? n : -1;
                } else {
                    d.index = -1;
                }
                draw_cell(c, ui, dc, s, &d, j * cell_w - c->scroll_x, y - c->scroll_y);
            }
        } else {
            for (i32 j = first_col; j < end_col; j++) {
                ListDrawItem d{};
                d.state = common;
                d.column = j;
                d.row = r;
                d.width = W;
                d.height = R;
                const i32 i = r * m.columns + j;
                // Cells to the right of the last column and cells beyond the free slot are still
                // drawn, with index -1, so the whole update area is covered. In 4 columns, row 2
                // and column 1 give index 9.
                if (j < m.columns && i <= n) {
                    d.index = i;
                    d.item = i < n ? item_at(c, i) : nullptr;
                } else {
                    d.index = -1;
                }
                draw_cell(c, ui, dc, s, &d, j * W - c->scroll_x, r * R - c->scroll_y);
            }
        }
    }
    EndPaint(w, &ps);
}

// ---- drag ----

bool drop_test(ListControl* c, i32 t, bool keep_holes)
{
    // Says whether dropping the marked items in front of index t would change anything; t equal to
    // the count means the end of the list.
    const i32 n = count_of(c);
    if (c->selected_count == 1) {
        if (keep_holes) return true;
        i32 s = -1;
        for (i32 i = 0; i < n && s < 0; i++)
            if (ListItem* it = item_at(c, i); it && it->selected) s = i;
        // A single item dropped in front of itself or of its follower stays where it is: for s = 3
        // those are t = 3 and t = 4. When holes are kept this is not tested, and any target is
        // accepted.
        return !(t == s || t == s + 1);
    }
    if (t == -1) return false;
    ListItem* before = t > 0 ? item_at(c, t - 1) : nullptr;
    ListItem* at = item_at(c, t);
    if (t == 0 || !at || !before) return true;
    // With several marked items, a target is refused if the items on both sides of it are marked.
    return !before->selected || !at->selected;
}

// A fixed item stays in place even when it is marked. Null is accepted, so holes can be passed in.
bool moved(const ListItem* it) { return it && it->selected && !(it->flags & LIST_ITEM_FIXED); }

} // namespace

bool hover_update(ListControl* c, UiContext* ui, i32 x, i32 y, u32 key_flags)
{
    HWND w = c->head.window;
    const bool hover = c->head.flags & LIST_FLAG_HOVERNOTIFY;
    // The owner may change this point. Its difference from the real pointer position goes to hit
    // as an extra offset: an owner that turns y 40 into 52 adds 12.
    POINT p{x, y};
    if (hover) {
        notify(c, CTLN_HITPOINT, (WPARAM)&p, (LPARAM)&c->pressed);
        if (!alive(c, w)) return false;
    }
    ListPosition h;
    hit(c, ui, x, y, p.x - x, p.y - y, key_flags, &h);
    i64 r = 0;
    if (hover) {
        // The owner can edit the place found, its drop state for one, before it becomes hot. An
        // answer of 1 keeps the old hot place, and 2 forces both notifications below even if
        // nothing changed.
        r = notify(c, CTLN_HITFILTER, (WPARAM)&h, (LPARAM)&c->pressed);
        if (!alive(c, w)) return false;
        if (r == 1) return true;
    }
    const ListPosition old = c->hot;
    // Stored before the owner is notified, because the notifications pass a pointer to c->hot
    // itself.
    c->hot = h;
    if (old.index != h.index || r == 2) {
        if (hover) notify(c, CTLN_HOTCHANGED, (WPARAM)&c->hot, (LPARAM)&c->pressed);
        if (!alive(c, w)) return false;
        listctl_invalidate_item(w, old.index, 0);
    }
    // CTLN_HOTMOVED is also sent when just the drop state changes on the same item, so a drop mark
    // can be redrawn while dragging.
    if (old.index != h.index || old.drop_state != h.drop_state || r == 2) {
        if (hover) notify(c, CTLN_HOTMOVED, (WPARAM)&c->hot, (LPARAM)&c->pressed);
        listctl_invalidate_item(w, h.index, 0);
    }
    return alive(c, w);
}

LRESULT items_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* c = (ListControl*)data;
    switch (m) {
    case WM_PAINT: paint(c, ui); return 0;
    case WM_KEYDOWN:
        // The owner is asked first, and a zero answer means the list must not move. The popup menu
        // answers 0 because it moves its highlight itself.
        if (notify(c, CTLN_ITEMKEY, wp, (LPARAM)&c->current) && alive(c, w)) navigate(c, &c->current, (u32)wp, true);
        return 0;
    case WM_TIMER:
        if (wp == LIST_AUTOSCROLL_TIMER) autoscroll_tick(c, ui);
        else notify(c, WM_TIMER, wp, lp);
        return 0;
    // The casts to i16 keep the sign: with the mouse captured the pointer can be left of or above
    // the window, and 0xFFFB must be read as -5.
    case WM_MOUSEMOVE: hover_update(c, ui, (i16)LOWORD(lp), (i16)HIWORD(lp), (u32)wp); return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        const bool press = m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN;
        if (press && (c->head.style & style_focus_on_click)) {
            SetFocus(w);
            // SetFocus sends messages before it returns, and a handler of one of them may close
            // the list.
            if (!alive(c, w)) return 0;
        }
        const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
        // The hot place is brought up to date first, since the button event is built from it and
        // no mouse move need have come before.
        if (!hover_update(c, ui, x, y, (u32)wp)) return 0;
        const u32 code = m == WM_LBUTTONDOWN ? CTLN_ITEMCLICK
                         : m == WM_LBUTTONUP ? CTLN_ITEMRELEASE
                         : m == WM_RBUTTONDOWN ? CTLN_ITEMRCLICK
                                               : CTLN_ITEMRRELEASE;
        ListPosition event = c->hot;
        event.event = (i32)code;
        event.key_flags = (i32)(wp & (MK_SHIFT | MK_CONTROL));
        // Kept on presses alone, so a release can hand the owner both places: where the button
        // went down and where it came up.
        if (press) c->pressed = event;
        // The owner may close the list from any of its notifications.
        const bool make_current = notify(c, code, (WPARAM)&event, (LPARAM)&c->pressed) == 1;
        if (!alive(c, w)) return 0;
        // An answer of 1 makes the event's place current. An unselectable item is refused, but a
        // place without an item is accepted.
        if (make_current && (!event.item || selectable(event.item))) {
            c->current = event;
            notify(c, CTLN_SELCHANGED, code, (LPARAM)&c->current);
            if (!alive(c, w)) return 0;
        }
        // The pressed place has just changed and is an argument of the hover notifications, so the
        // owner gets to judge the hover again with the new one.
        if (press && !hover_update(c, ui, x, y, (u32)wp)) return 0;
        redraw(c);
        return 0;
    }
    case WM_CAPTURECHANGED:
        if (c->autoscroll_x || c->autoscroll_y) listctl_set_autoscroll(w, 0, 0);
        // Sent before the pressed place is cleared, so the owner can still see what was pressed
        // when the capture went away.
        notify(c, CTLN_CAPTURELOST, 0, (LPARAM)&c->pressed);
        if (!alive(c, w)) return 0;
        clear_place(&c->pressed);
        redraw(c);
        return 0;
    case WMX_MOUSELEAVE: {
        // Saved because clearing the place wipes the index that is needed to repaint the item.
        const i32 old = c->hot.index;
        clear_place(&c->hot);
        c->hover_note = nullptr;
        notify(c, CTLN_MOUSELEAVE, wp, lp);
        listctl_invalidate_item(w, old, 0);
        return 0;
    }
    case WMX_DYNTTQUERYID: return (LRESULT)notify(c, CTLN_TOOLTIPID, 0, (LPARAM)&c->hot);
    case WMX_DYNTTQUERYTXID: return (LRESULT)notify(c, CTLN_TOOLTIPTEXTID, 0, (LPARAM)&c->hot);
    case WMX_DYNTTQUERYTEXT: return (LRESULT)notify(c, CTLN_TOOLTIPTEXT, wp, lp);
    case WMX_WHEEL:
        if (notify(c, CTLN_WHEEL, wp, lp) == 1) return 0;
        break;
    }
    return control_default_proc(w, m, wp, lp, ui, &c->head);
}

} // namespace listctl_detail

using namespace listctl_detail;

namespace {

// Answers null for a window without a list control and for a list in another mode. Callers then do
// nothing or answer an empty result.
ListControl* items_list(HWND window)
{
    ListControl* c = listctl_get(window);
    return c && c->mode == LIST_MODE_ITEMS ? c : nullptr;
}

} // namespace

void listctl_update_hover(HWND window)
{
    ListControl* c = items_list(window);
    // While some window of the thread holds the mouse capture, hover is left to the mouse
    // messages. Otherwise the hot place is cleared first, so an item that came to lie under a
    // still pointer is reported.
    if (!c || GetCapture()) return;
    clear_place(&c->hot);
    const WinPoint p = win_cursor_pos_client(window);
    hover_update(c, ui_of(c), win_point_x(p), win_point_y(p), 0);
}

i32 listctl_hit_test(HWND window, i32 x, i32 y, ListItem** item)
{
    // A pure query: the place is computed into a local, and neither the hot place nor the owner is
    // involved.
    ListControl* c = items_list(window);
    if (item) *item = nullptr;
    if (!c) return -1;
    ListPosition h;
    hit(c, ui_of(c), x, y, 0, 0, 0, &h);
    if (item) *item = h.item;
    return h.index;
}

// Moves the current place without touching the marks or range_end. An index past the end counts as
// -1, which empties the place. Choosing the index that is already current scrolls and redraws but
// never notifies, and an unselectable stored item is refused without any change.
void listctl_select(HWND window, i32 index, bool with_notify, i32 margin)
{
    ListControl* c = items_list(window);
    if (!c) return;
    const UiContext* ui = ui_of(c);
    if (index >= count_of(c)) index = -1;
    if (index == c->current.index) {
        ensure_visible(c, ui, index, margin);
        redraw(c);
        return;
    }
    if (index == -1) {
        clear_place(&c->current);
    } else {
        ListItem* it = item_at(c, index);
        if (linked_source(c) && !selectable(it)) return;
        set_place(c, &c->current, index);
        ensure_visible(c, ui, index, margin);
    }
    if (with_notify) notify(c, CTLN_SELCHANGED, 0, (LPARAM)&c->current);
    redraw(c);
}

i32 listctl_current(HWND window)
{
    ListControl* c = listctl_get(window);
    return c ? c->current.index : -1;
}

void listctl_current_position(HWND window, ListPosition* out)
{
    ListControl* c = listctl_get(window);
    if (c) *out = c->current;
    else *out = ListPosition{};
}

void listctl_range(HWND window, i32* current, i32* range_end)
{
    ListControl* c = listctl_get(window);
    if (current) *current = c ? c->current.index : -1;
    if (range_end) *range_end = c ? c->range_end.index : -1;
}

i32 listctl_step(HWND window, ListPosition* place, u32 key)
{
    ListControl* c = items_list(window);
    if (!c || !place) return -1;
    // Works on the caller's own place. The index is answered whether or not the key moved it, so a
    // caller has to compare it with the former one to detect a move.
    navigate(c, place, key, true);
    return place->index;
}

void listctl_fire_item(HWND window, i32 index, u32 keys, u32 code)
{
    ListControl* c = items_list(window);
    if (!c) return;
    if (index >= count_of(c)) index = -1;
    // Presses go through the full click rules. A release counts only without Shift and Ctrl and on
    // an item, where it reduces the selection to that item; the marks that a press with those keys
    // made stay as they are.
    if (code != CTLN_ITEMRELEASE) {
        click_rules(c, index, keys, code);
        return;
    }
    if ((keys & (MK_SHIFT | MK_CONTROL)) || index == -1) return;
    set_place(c, &c->current, index);
    select_single(c, CTLN_ITEMRELEASE);
}

void listctl_move_selection(HWND window, u32 key)
{
    ListControl* c = items_list(window);
    if (!c || !has_source(c)) return;
    // With Shift the moving end travels and the current item stays as the anchor; without it the
    // current place travels and select_single brings range_end along. navigate is told not to
    // notify, because the recount that follows does.
    if (key_down(VK_SHIFT)) {
        // A key that moves nothing (Down on the last selectable item) leaves
        // the marks and the owner alone.
        if (navigate(c, &c->range_end, key, false) && c->range_end.index >= 0) range(c, cause_keyboard);
    } else {
        if (navigate(c, &c->current, key, false) && c->current.index >= 0) select_single(c, cause_keyboard);
    }
}

i32 listctl_selection(HWND window, ListPosition* first)
{
    ListControl* c = items_list(window);
    if (!c) return 0;
    // The place of the first marked item is written just when something is marked; otherwise the
    // caller's place keeps its old content.
    if (c->selected_count && first) {
        const i32 n = count_of(c);
        for (i32 i = 0; i < n; i++)
            if (ListItem* it = item_at(c, i); it && it->selected) {
                set_place(c, first, i);
                break;
            }
    }
    return c->selected_count;
}

i32 listctl_drag_check(HWND window, DragDetector* detector, bool no_shift, POINT* point, const ListPosition* pressed)
{
    ListControl* c = items_list(window);
    if (!c || !pressed || pressed->index < 0 || !pressed->item || (pressed->item->flags & LIST_ITEM_FIXED)) return 0;
    // The detector gets content coordinates, so scrolling under a resting pointer counts as
    // movement.
    const i32 r = drag_detect_check(detector, point->x + c->scroll_x, point->y + c->scroll_y);
    if (r == DRAG_DRAGGING && !no_shift) {
        Rect ir;
        item_rect(c, ui_of(c), pressed->index, &ir);
        // Moves the point by half an item so that the drop target changes at an item's middle. For
        // an item from 40 to 60 the shift is 10: y 45 becomes 55 and stays on it, while 52 becomes
        // 62 and falls on the next. With several columns the shift is sideways.
        if (metrics(c, ui_of(c)).columns == 1) point->y += (ir.bottom - ir.top + 1) / 2;
        else point->x += (ir.right - ir.left + 1) / 2;
    }
    return r;
}

void listctl_drop_feedback(HWND window, DragDetector* detector, bool keep_holes, ListPosition* hit_place,
                           const ListPosition* pressed)
{
    ListControl* c = listctl_get(window);
    if (!c || !hit_place) return;
    // The drop state is 0 when no drag is over a place, 1 when one is but may not drop there, and
    // 2 when it may. Each early return leaves the state reached so far.
    hit_place->drop_state = 0;
    if (!pressed || !pressed->event || !pressed->item) return;
    listctl_autoscroll_from_cursor(window);
    if (hit_place->index == -1 || detector->state != DRAG_DRAGGING || !c->selected_count) return;
    hit_place->drop_state = 1;
    const i32 n = count_of(c);
    ListItem* last = item_at(c, n - 1);
    // A fixed last item must stay last, so the free slot behind it is no target.
    if (hit_place->index >= n && last && (last->flags & LIST_ITEM_FIXED)) return;
    if (drop_test(c, hit_place->index, keep_holes)) hit_place->drop_state = 2;
}

ErrorCode listctl_drop_move(HWND window, DragDetector* detector, bool keep_holes, const ListPosition* hit_place,
                            const ListPosition* pressed, i32 max_count)
{
    (void)pressed;
    ListControl* c = items_list(window);
    if (!c || !hit_place || hit_place->index == -1 || !detector || detector->state != DRAG_DRAGGING ||
        !c->selected_count || !(c->list || c->array || c->pointers))
        return error_not_supported;
    const i32 n = count_of(c), t = hit_place->index;
    ListItem* last = item_at(c, n - 1);
    if (t >= n && last && (last->flags & LIST_ITEM_FIXED)) return error_not_supported;
    if (!drop_test(c, t, keep_holes)) return error_not_supported;
    // The new order is built in an array of its own, so running out of memory here or exceeding
    // the limit leaves the list as it was.
    SparseArray* order = sarray_create();
    if (!order) return ERR_NOMEM;
    auto cleanup = [&]() { sarray_destroy(&order); };
    i32 len = 0;
    ErrorCode e = 0;
    auto put = [&](ListItem* it) {
        if (!e) e = sarray_set(order, len, it);
        if (!e) len++;
    };
    const bool holes = keep_holes && !c->list;
    // Three passes: unmoved items before the target, the moved ones, then the unmoved rest. With B
    // and D marked in A B C D E and target 4, they give A C, then B D, then E. Holes are dropped
    // on the way.
    if (!holes) {
        for (i32 i = 0; i < t && i < n; i++)
            if (ListItem* it = item_at(c, i); it && !moved(it)) put(it);
        for (i32 i = 0; i < n; i++)
            if (ListItem* it = item_at(c, i); moved(it)) put(it);
        for (i32 i = t; i < n; i++)
            if (ListItem* it = item_at(c, i); it && !moved(it)) put(it);
    } else {
        // Holes between the two range ends belong to the selection and travel with it.
        const i32 lo = min_i(c->current.index, c->range_end.index), hi = max_i(c->current.index, c->range_end.index);
        for (i32 i = 0; i < t && i < n; i++) {
            ListItem* it = item_at(c, i);
            put(moved(it) ? nullptr : it);
        }
        for (i32 i = 0; i < n; i++) {
            ListItem* it = item_at(c, i);
            if (moved(it)) put(it);
            else if (!it && i >= lo && i <= hi) put(nullptr);
        }
        for (i32 i = t; i < n; i++) {
            ListItem* it = item_at(c, i);
            // Items behind the target keep their index where holes can absorb the shift. In A B C
            // hole D with B moved to 3, the passes give A hole C, then B; the old hole is skipped
            // because 3 is below the length of 4, and D stays at 4.
            if (it && !moved(it)) put(it);
            else if (i >= len) put(nullptr);
        }
    }
    if (e) {
        cleanup();
        return ERR_NOMEM;
    }
    // A pointer array's capacity comes with the limit; without one only the
    // places it already holds are known to exist.
    if (c->pointers && !c->list && !c->array && max_count <= 0) max_count = c->stored_count;
    // Keeping holes can make the order longer than before: in A B, moving B to the end gives A,
    // hole, B.
    if (max_count > 0 && len > max_count) {
        cleanup();
        return error_too_many_items;
    }
    // Positions in the new order: an array's layout walk ends at its first
    // hole, so the items' own indexes may be stale.
    i32 first_moved = -1, last_moved = -1;
    for (i32 i = 0, k = 0; i < len; i++) {
        ListItem* it = (ListItem*)sarray_get(order, i);
        if (c->list && !it) continue;
        if (moved(it)) {
            if (first_moved < 0) first_moved = k;
            last_moved = k;
        }
        k++;
    }
    if (c->list) {
        while (c->list->first) list_items_remove(c->list, (ListItem*)c->list->first);
        for (i32 i = 0; i < len; i++)
            if (auto* it = (ListItem*)sarray_get(order, i)) list_items_append(c->list, it);
    } else if (c->array) {
        for (i32 i = 0; i < len && !e; i++) e = sarray_set(c->array, i, sarray_get(order, i));
        // Cuts off old entries beyond the new length, which would otherwise stay in the array.
        sarray_set_count(c->array, (u32)len);
    } else {
        for (i32 i = 0; i < len; i++) c->pointers[i] = (ListItem*)sarray_get(order, i);
        c->stored_count = len;
    }
    cleanup();
    // The layout must follow the new order before places are set, because set_place looks the item
    // up by its index.
    layout(c, ui_of(c), c->keep_scroll, c->view_right, c->view_bottom, false);
    if (first_moved >= 0) {
        set_place(c, &c->current, first_moved);
        select_single(c, 0);
        // The moved items now lie together, so a Shift click on the last one marks the whole
        // block, with the first as the current item. The owner gets a CTLN_SELCHANGED for each of
        // the two steps, with cause 0.
        click_rules(c, last_moved, MK_SHIFT, 0);
    }
    win_redraw(window, RDW_FRAME);
    return 0;
}
