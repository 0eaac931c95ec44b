/*
 * Shows the cells of the current swatch set and the colour history, and turns mouse input on them
 * into picks, registrations, moves and deletions. swatch_section_create makes the set list, the
 * history and the grid hidden; swatch_section_place sets the scale and shows them. In the grid,
 * cell_at finds the cell and hover_state chooses the action, which runs on the press or, for a
 * move or the menu, in button_up. Cell edits change swatch_current in place and end in changed().
 * Painting and hit testing share the geometry helpers built on g_size, g_count and g_scale.
 */
#include "ui/swatchgrid.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "brush/params.h"
#include "fileio/swatch.h"
#include "foundation/mem.h"
#include "toolkit/dropdown.h"
#include "toolkit/listctl.h"
#include "toolkit/menu.h"
#include "toolkit/menupopup.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/colour.h"
#include "ui/colourpanel.h"
#include "ui/panels.h"

// Run after a cell edit and after a change of the set's mode; null skips it.
void (*swatch_grid_relayout)() = nullptr;
// Gives COLOUR_HISTORY_CELLS entries: the colour in the low 48 bits (c0 lowest, then c1 and c2),
// and a nonzero top 16 bits for a filled cell. Null shows the history empty.
const u64* (*colour_history_entries)() = nullptr;
SwatchSetListShell swatch_set_list_shell;

namespace {

constexpr u32 k_checker_dark = 0xE0E0E0, k_checker_light = 0xF0F0F0;
constexpr u32 k_hover_frame = 0x303030, k_target_outer = 0x60C0FF, k_target_inner = 0xFFFFFF;
constexpr u32 k_insert_mark = 0xFF4080;
// The grid shows this many pixels of rows at 100 % (at least two rows);
// the wheel scrolls the rest.
constexpr i32 k_grid_visible_h = 90, k_row_gap = 4;
// The cell menu's entries: their texts are also their commands.
constexpr u32 k_menu_cancel = 0x20321, k_menu_register = 0x20322, k_menu_delete = 0x20323;

// g_size is 0 to 2 and chooses columns and cell side. g_count can differ from the set's capacity,
// so drawing and cell_at check an index against both.
u32 g_size;
i32 g_count;
HWND g_grid, g_history, g_sets;
constexpr i32 k_list_h = 20;
// In 256ths, so 256 is 100 %.
i32 g_scale = 256;

// The pointer over the grid: the cell it hovers (-1 none) and, from a press
// on, the cell pressed, its button (1 left, 2 right), the hover state it had
// and, once the pointer left that cell, the move drag with its target.
i32 g_hover = -1;
i32 g_press = -1, g_press_button, g_press_state;
// Becomes true only while a press is held; press_clear ends both together.
bool g_moving;
// -1 while the drag is outside the cells, where a release deletes the swatch.
i32 g_target = -1;
i32 g_history_hover = -1;

enum HoverState : i32 {
    HOVER_NONE = 0,
    HOVER_PICK = 1,     // a filled cell
    HOVER_EMPTY = 2,    // an empty cell
    HOVER_REGISTER = 3, // Shift
    HOVER_MOVE = 4,     // Ctrl on a filled cell
};

// Null stands for no set, an index out of range and an empty cell alike; code that must tell these
// apart checks the range itself.
SwatchSlot* slot(i32 index)
{
    SwatchSet* s = swatch_current;
    return s && index >= 0 && index < s->capacity ? s->slots[index] : nullptr;
}

u64 rgb16_of(const SwatchSlot* s) { return (u64)s->c0 | (u64)s->c1 << 16 | (u64)s->c2 << 32; }

// Keeps the high byte of each channel, with c2 as red: c2 0xFFFF, c1 0x8080 and c0 0 give
// 0xFF8000.
u32 rgb_of(const SwatchSlot* s) { return (u32)(s->c2 >> 8) << 16 | (u32)(s->c1 >> 8) << 8 | (u32)(s->c0 >> 8); }

void changed()
{
    if (swatch_current) swatch_current->modified = 1;
    if (swatch_grid_relayout) swatch_grid_relayout();
    swatch_grid_redraw();
}

// The same counts as k_columns in swatch_grid_geometry; change both together, as drawing and hit
// testing use this one.
i32 columns() { return g_size == 1 ? 14 : g_size == 2 ? 16 : 12; }

// Rounds down: a side of 15 at scale 384 gives 22. At least 2, so that a pixel is left once
// cell_fill has taken its gap.
i32 cell_side()
{
    i32 cols, side;
    swatch_grid_geometry(g_size, &cols, &side);
    return std::max(side * g_scale / 256, 2);
}

// The history uses the size 0 cell whatever g_size is, so its cells do not change with the grid's.
i32 large_side()
{
    i32 cols, side;
    swatch_grid_geometry(0, &cols, &side);
    return std::max(side * g_scale / 256, 2);
}

// At 100 % the sides 15, 13 and 11 give 6, 6 and 8 rows.
i32 visible_rows() { return std::max(k_grid_visible_h * g_scale / 256 / cell_side(), 2); }

// Rounds up so that a part-filled last row counts: 30 cells in 12 columns give 41 / 12 = 3 rows.
i32 total_rows() { return (g_count + columns() - 1) / columns(); }

// The stored scroll is limited on each read, because the count, the columns or the scale may have
// changed since it was stored.
i32 first_row()
{
    const i32 most = std::max(total_rows() - visible_rows(), 0);
    const double s = swatch_current ? swatch_current->scroll : 0.0;
    return std::clamp((i32)s, 0, most);
}

// The cell under a point of the grid's client area, -1 outside the cells.
i32 cell_at(i32 x, i32 y)
{
    const i32 side = cell_side();
    if (x < 0 || y < 0 || x >= columns() * side || y >= visible_rows() * side) return -1;
    // With 12 columns of 15 pixels and first row 2, the point (31, 20) lies in column 2 of the
    // second row shown: (2 + 1) * 12 + 2 = 38.
    const i32 index = (first_row() + y / side) * columns() + x / side;
    return index < g_count && swatch_current && index < swatch_current->capacity ? index : -1;
}

// Shift is tested before Ctrl, so both together register. Ctrl on an empty cell does nothing, as
// there is no swatch to move.
i32 hover_state(i32 index, WPARAM keys)
{
    if (index < 0) return HOVER_NONE;
    const bool filled = slot(index) != nullptr;
    if (keys & MK_SHIFT) return HOVER_REGISTER;
    if (keys & MK_CONTROL) return filled ? HOVER_MOVE : HOVER_NONE;
    return filled ? HOVER_PICK : HOVER_EMPTY;
}

// WM_SETCURSOR carries no key flags, so the keys are read here and given in the MK_ form that
// hover_state takes.
WPARAM key_state()
{
    return (GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0) | (GetKeyState(VK_CONTROL) < 0 ? MK_CONTROL : 0);
}

void cell_fill(Surface* s, i32 x, i32 y, i32 side, const SwatchSlot* filled)
{
    // One pixel between cells, right and below.
    const i32 inner = side - 1;
    if (filled) {
        surface_fill_ltrb(s, x, y, x + inner, y + inner, rgb_of(filled));
        return;
    }
    // An empty cell is a two by two checker. With an odd inner side the right and lower parts take
    // the extra pixel: 21 splits into 10 and 11.
    const i32 half = inner / 2;
    surface_fill_ltrb(s, x, y, x + half, y + half, k_checker_dark);
    surface_fill_ltrb(s, x + half, y, x + inner, y + half, k_checker_light);
    surface_fill_ltrb(s, x, y + half, x + half, y + inner, k_checker_light);
    surface_fill_ltrb(s, x + half, y + half, x + inner, y + inner, k_checker_dark);
}

// Draws the whole client area in memory and copies it once, which with the handled WM_ERASEBKGND
// avoids flicker. BeginPaint and EndPaint run even when no surface can be made; without them the
// area would stay invalid and WM_PAINT would keep coming.
void paint_with(HWND w, const UiContext* ctx, void (*draw)(Surface*, i32, i32))
{
    RECT rc;
    GetClientRect(w, &rc);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(w, &ps);
    if (rc.right > 0 && rc.bottom > 0) {
        Surface* s = surface_create(SURFACE_MEMORY, 32, rc.right, rc.bottom);
        if (s) {
            surface_fill_ltrb(s, 0, 0, rc.right, rc.bottom, ctx ? ctx->background_colour & 0xFFFFFF : 0xFFFFFF);
            draw(s, rc.right, rc.bottom);
            const Rect all = {0, 0, rc.right, rc.bottom};
            surface_blit_to_dc(dc, &all, s, 0, 0);
            surface_destroy(&s);
        }
    }
    EndPaint(w, &ps);
}

void grid_draw(Surface* s, i32, i32)
{
    const i32 side = cell_side(), cols = columns(), top = first_row();
    for (i32 r = 0; r < visible_rows(); r++)
        for (i32 c = 0; c < cols; c++) {
            const i32 index = (top + r) * cols + c;
            if (index >= g_count || !swatch_current || index >= swatch_current->capacity) continue;
            const i32 x = c * side, y = r * side;
            cell_fill(s, x, y, side, slot(index));
            if (g_moving && index == g_target) {
                // The outer frame starts one pixel left of and above the cell, over neighbours the
                // loop has already drawn.
                surface_frame_ltrb(s, x - 1, y - 1, x + side, y + side, k_target_outer);
                surface_frame_ltrb(s, x, y, x + side - 1, y + side - 1, k_target_inner);
                // No insert mark on the swatch's own cell, since a release there moves nothing.
                if (index != g_press) surface_fill_ltrb(s, x - 1, y - 1, x + 1, y + side, k_insert_mark);
            } else if (index == g_hover && !g_moving) {
                surface_frame_ltrb(s, x, y, x + side - 1, y + side - 1, k_hover_frame);
            }
        }
}

void history_draw(Surface* s, i32, i32)
{
    const i32 side = large_side();
    const u64* e = colour_history_entries ? colour_history_entries() : nullptr;
    for (u32 i = 0; i < COLOUR_HISTORY_CELLS; i++) {
        SwatchSlot cell{};
        // Black has zero colour bits, so only the top 16 bits tell it from an empty cell.
        const bool filled = e && (e[i] >> 48) != 0;
        if (filled) {
            cell.c0 = (u16)e[i];
            cell.c1 = (u16)(e[i] >> 16);
            cell.c2 = (u16)(e[i] >> 32);
        }
        cell_fill(s, (i32)i * side, 0, side, filled ? &cell : nullptr);
        if ((i32)i == g_history_hover && filled)
            surface_frame_ltrb(s, (i32)i * side, 0, (i32)(i + 1) * side - 1, side - 1, k_hover_frame);
    }
}

// May run twice for one press, from button_up and then from WM_CAPTURECHANGED; the second run
// finds no press and does not redraw.
void press_clear()
{
    const bool was = g_press >= 0;
    g_press = -1;
    g_press_button = 0;
    g_press_state = HOVER_NONE;
    g_moving = false;
    g_target = -1;
    if (was) swatch_grid_redraw();
}

void cell_menu(HWND w, i32 index, bool filled)
{
    const MenuItemEntry with[] = {{0, k_menu_cancel, 0},   {MENU_ENTRY_SEPARATOR, 0, 0}, {0, k_menu_register, 0},
                                  {0, k_menu_delete, 0},   {MENU_ENTRY_END, 0, 0}};
    const MenuItemEntry without[] = {{0, k_menu_cancel, 0}, {MENU_ENTRY_SEPARATOR, 0, 0}, {0, k_menu_register, 0},
                                     {MENU_ENTRY_END, 0, 0}};
    HWND owner = GetAncestor(w, GA_ROOT);
    HMENU menu = menu_create(win_ui_context(w), filled ? with : without, nullptr, true);
    if (!menu) return;
    POINT p;
    GetCursorPos(&p);
    const u32 chosen = (u32)menu_track_popup(owner, menu, &p, MENU_NO_POST | MENU_RETURN_ID);
    DestroyMenu(menu);
    // swatch_register and swatch_delete check the index against the set again, so one that went
    // out of range while the menu was open has no effect.
    if (chosen == k_menu_register) swatch_register(index, brush_colours_main());
    else if (chosen == k_menu_delete && filled) swatch_delete(index);
}

void set_cursor_for(i32 state)
{
    LPCWSTR id = state == HOVER_PICK ? IDC_CROSS : state == HOVER_REGISTER ? IDC_UPARROW
                                                : state == HOVER_MOVE       ? IDC_SIZEALL
                                                                            : IDC_ARROW;
    SetCursor(LoadCursorW(nullptr, id));
}

void hover_set(HWND w, i32 index)
{
    if (index == g_hover) return;
    g_hover = index;
    // A TME_LEAVE request is used up by the WM_MOUSELEAVE it brings, so it is renewed whenever the
    // hover reaches another cell.
    if (index >= 0) {
        TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, w, 0};
        TrackMouseEvent(&t);
    }
    InvalidateRect(w, nullptr, FALSE);
}

void button_up(HWND w, i32 x, i32 y, i32 which)
{
    // Before a move starts, only the button that made the press can end it; during a move either
    // button does.
    if (g_press < 0 || (!g_moving && which != g_press_button)) return;
    const i32 from = g_press, at = cell_at(x, y);
    const bool moving = g_moving, menu = !moving && which == 2 && at == from &&
                                         (g_press_state == HOVER_PICK || g_press_state == HOVER_EMPTY);
    // The press is copied to locals and cleared before the capture goes, because ReleaseCapture
    // sends WM_CAPTURECHANGED, which clears it too.
    press_clear();
    if (GetCapture() == w) ReleaseCapture();
    if (moving) {
        // A drop outside the visible cells deletes the swatch; a drop on its own cell leaves the
        // set unchanged.
        if (at < 0) swatch_delete(from);
        else if (at != from) swatch_move(from, at);
        return;
    }
    if (menu) cell_menu(w, from, slot(from) != nullptr);
}

LRESULT grid_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    // Signed, because a captured pointer can be left of or above the window: -1 would otherwise
    // read as 65535.
    const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
    switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint_with(w, ctx, grid_draw); return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(w, &p);
            set_cursor_for(g_moving ? HOVER_MOVE : hover_state(cell_at(p.x, p.y), key_state()));
            return 1;
        }
        break;
    case WM_MOUSEMOVE: {
        const i32 at = cell_at(x, y);
        hover_set(w, at);
        // A move starts once the pointer leaves the pressed cell, by Ctrl and the left button or
        // by the right button alone on a filled cell. A right press on an empty cell never becomes
        // a move.
        if (g_press >= 0 && !g_moving && at != g_press &&
            ((g_press_button == 1 && g_press_state == HOVER_MOVE) || (g_press_button == 2 && g_press_state == HOVER_PICK)))
            g_moving = true;
        if (g_moving && at != g_target) {
            g_target = at;
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        // During a press the captured WM_MOUSEMOVE messages keep the hover current, so a leave is
        // passed over.
        if (g_press < 0) hover_set(w, -1);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
        // A second button pressed during a press must not replace its cell and state.
        if (g_press >= 0) return 0;
        const i32 at = cell_at(x, y), state = hover_state(at, wp);
        const bool left = m == WM_LBUTTONDOWN;
        // Picking and registering act at once. A move or the menu waits for the release, with the
        // capture held so that it arrives even outside the window.
        if (left && state == HOVER_PICK) swatch_pick(at);
        else if (left && state == HOVER_REGISTER) swatch_register(at, brush_colours_main());
        else if ((left && state == HOVER_MOVE) || (!left && (state == HOVER_PICK || state == HOVER_EMPTY))) {
            g_press = at;
            g_press_button = left ? 1 : 2;
            g_press_state = state;
            SetCapture(w);
        }
        return 0;
    }
    case WM_LBUTTONUP: button_up(w, x, y, 1); return 0;
    case WM_RBUTTONUP: button_up(w, x, y, 2); return 0;
    case WM_CAPTURECHANGED: press_clear(); return 0;
    case WM_MOUSEWHEEL:
        if (swatch_current) {
            const i32 most = std::max(total_rows() - visible_rows(), 0);
            // One row for each full notch: from row 3 a delta of 120 goes to row 2 and -120 to row
            // 4, within 0 to most.
            const i32 row = std::clamp(first_row() - (i16)HIWORD(wp) / WHEEL_DELTA, 0, most);
            swatch_current->scroll = row;
            // Other cells lie under the pointer now: the hover frame and a
            // move drag's target are theirs.
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(w, &p);
            const i32 at = cell_at(p.x, p.y);
            hover_set(w, at);
            if (g_moving) g_target = at;
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    case WM_DESTROY:
        if (g_grid == w) g_grid = nullptr;
        // g_grid is already null here, so the redraw in press_clear does nothing.
        press_clear();
        g_hover = -1;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

i32 history_at(i32 x, i32 y)
{
    const i32 side = large_side();
    if (x < 0 || y < 0 || y >= side || x >= (i32)COLOUR_HISTORY_CELLS * side) return -1;
    return x / side;
}

bool history_filled(i32 index)
{
    const u64* e = colour_history_entries ? colour_history_entries() : nullptr;
    return e && index >= 0 && index < (i32)COLOUR_HISTORY_CELLS && (e[index] >> 48) != 0;
}

LRESULT history_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    const i32 x = (i16)LOWORD(lp), y = (i16)HIWORD(lp);
    switch (m) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: paint_with(w, ctx, history_draw); return 0;
    case WM_SETCURSOR:
        if (LOWORD(lp) == HTCLIENT) {
            POINT p;
            GetCursorPos(&p);
            ScreenToClient(w, &p);
            SetCursor(LoadCursorW(nullptr, history_filled(history_at(p.x, p.y)) ? IDC_CROSS : IDC_ARROW));
            return 1;
        }
        break;
    case WM_MOUSEMOVE: {
        const i32 at = history_at(x, y);
        if (at != g_history_hover) {
            g_history_hover = at;
            TRACKMOUSEEVENT t = {sizeof t, TME_LEAVE, w, 0};
            TrackMouseEvent(&t);
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    }
    case WM_MOUSELEAVE:
        g_history_hover = -1;
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN: {
        const i32 at = history_at(x, y);
        if (at >= 0) colour_history_pick((u32)at);
        return 0;
    }
    case WM_DESTROY:
        if (g_history == w) g_history = nullptr;
        g_history_hover = -1;
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

i64 sets_callback(HWND w, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (code == CTLN_DROPDOWN && swatch_set_list_shell.popup) {
        swatch_set_list_shell.popup(w);
        // The popup may have changed the current set, so the name is read again.
        swatch_set_list_refresh();
    }
    return 0;
}

} // namespace

void swatch_set_list_refresh()
{
    if (g_sets && !IsWindow(g_sets)) g_sets = nullptr; // gone with the panel
    if (!g_sets) return;
    const wchar_t* name = swatch_set_list_shell.current_name ? swatch_set_list_shell.current_name() : nullptr;
    control_set_text(g_sets, name ? name : L"");
    InvalidateRect(g_sets, nullptr, FALSE);
}

// The grid and the history clear their handles on WM_DESTROY; the list has no window procedure
// here, so its handle is tested instead.
HWND swatch_set_list_window() { return g_sets && IsWindow(g_sets) ? g_sets : nullptr; }

void swatch_register(i32 index, u32 rgb)
{
    SwatchSet* set = swatch_current;
    if (!set || index < 0 || index >= set->capacity) return;
    // Times 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes 0xFFFF, and
    // rgb_of gets the same byte back.
    const u16 r = (u16)((rgb >> 16 & 0xFF) * 257), g = (u16)((rgb >> 8 & 0xFF) * 257), b = (u16)((rgb & 0xFF) * 257);
    SwatchSlot* s = set->slots[index];
    if (!s) {
        // Channels go in as blue, green, red, the order rgb16_of and rgb_of read. When no slot
        // comes back, changed() is not run.
        s = swatch_slot_put(set, index, b, g, r, 0, 1);
        if (!s) return;
    } else {
        // A filled cell is overwritten in place, so its slot pointer stays the same.
        s->c0 = b, s->c1 = g, s->c2 = r, s->c3 = 0, s->kind = 1;
    }
    changed();
}

void swatch_pick(i32 index)
{
    if (const SwatchSlot* s = slot(index)) colour_set_main_rgb16(rgb16_of(s));
}

void swatch_delete(i32 index)
{
    SwatchSlot* s = slot(index);
    if (!s) return;
    // The deleted colour becomes the main colour, and is read while the slot still exists.
    colour_set_main_rgb16(rgb16_of(s));
    mem_free_clear(&swatch_current->slots[index]);
    changed();
}

// Inserts the swatch at the target and shifts those from there up to the next empty cell by one.
// Moving A from 0 to 2 in A B C D _ gives _ B A C D; moving E from 4 to 1 in A B C D E gives A E B
// C D.
void swatch_move(i32 from, i32 to)
{
    SwatchSet* set = swatch_current;
    if (!slot(from) || to < 0 || to >= set->capacity || from == to) return;
    // The first cell at or after the target that is empty once the swatch
    // has left its own.
    i32 empty = to;
    while (empty < set->capacity && set->slots[empty] && empty != from) empty++;
    // With no room at or after the target, nothing moves.
    if (empty >= set->capacity) return;
    SwatchSlot* moved = set->slots[from];
    // Must come before the memmove: when the swatch's own cell is the empty one, the shift writes
    // a neighbour into it, which a later clear would lose.
    set->slots[from] = nullptr;
    memmove(set->slots + to + 1, set->slots + to, sizeof(SwatchSlot*) * (size_t)(empty - to));
    set->slots[to] = moved;
    changed();
}

// A size above 2 counts as 2. At 100 % the three grids are 180, 182 and 176 pixels wide.
void swatch_grid_geometry(u32 size, i32* cols, i32* cell)
{
    static const i32 k_columns[3] = {12, 14, 16}, k_cells[3] = {15, 13, 11};
    const u32 m = std::min(size, 2u);
    *cols = k_columns[m];
    *cell = k_cells[m];
}

void swatch_grid_set_size(u32 size)
{
    size = std::min(size, 2u);
    bool refit = false;
    // Only a real difference marks the set modified, so applying the mode it already has leaves it
    // unmodified.
    if (swatch_current && swatch_current->mode != (i32)size) {
        swatch_current->mode = (i32)size;
        swatch_current->modified = 1;
        refit = true;
    }
    const bool resized = g_size != size;
    // Set before the relayout, since the cell sizes and rows placed there are worked out from
    // g_size.
    g_size = size;
    // Other cells, other columns: the panel takes the grid's new size.
    if (resized) colour_panel_relayout();
    // A set read with a mode above 2 was sized for large cells; a changed
    // mode has the set's cells laid out for the columns it now shows.
    if (refit && swatch_grid_relayout) swatch_grid_relayout();
    swatch_grid_redraw();
}

u32 swatch_size_current() { return g_size; }

void swatch_grid_set_count(i32 count)
{
    g_count = count > 0 ? count : 0;
    // A newly chosen set shows its cells and its name.
    swatch_set_list_refresh();
    swatch_grid_redraw();
    main_layout_update();
}

i32 swatch_grid_count() { return g_count; }

void colour_history_pick(u32 index)
{
    // history_filled also fails on a null hook, so the call below has one. The mask there drops
    // the mark in the top 16 bits and leaves the colour.
    if (index >= COLOUR_HISTORY_CELLS || !history_filled((i32)index)) return;
    colour_set_main_rgb16(colour_history_entries()[index] & 0xFFFFFFFFFFFFull);
}

void colour_history_redraw()
{
    if (g_history) InvalidateRect(g_history, nullptr, FALSE);
}

int swatch_section_create(HWND panel)
{
    g_history = win_create(panel, history_proc, nullptr, nullptr, WS_CHILD, 0, 0, 0, 10, 10, nullptr, 0, 0, L"");
    g_grid = win_create(panel, grid_proc, nullptr, nullptr, WS_CHILD, 0, 0, 0, 10, 10, nullptr, 0, 0, L"");
    g_sets = dropdown_create(panel, sets_callback, nullptr, WS_CHILD, 0, 0, 0, 0, 10, 10, 0, L"");
    swatch_set_list_refresh();
    return g_history && g_grid && g_sets ? 0 : -1;
}

// Returns the height used, 0 when hidden. With large cells at 100 % that is 20 + 4 + 15 + 4 + 90 =
// 133.
i32 swatch_section_place(i32 x, i32 y, i32 width, bool shown, i32 scale)
{
    // Comes first, because the sizes below are worked out from g_scale.
    g_scale = scale > 0 ? scale : 256;
    HWND parts[3] = {g_sets, g_history, g_grid};
    if (!shown) {
        for (HWND p : parts)
            if (p) ShowWindow(p, SW_HIDE);
        return 0;
    }
    const i32 row = large_side(), gap = k_row_gap * g_scale / 256;
    const i32 grid_h = visible_rows() * cell_side();
    // Both as wide as their cells, within the panel's width.
    const i32 history_w = std::min((i32)COLOUR_HISTORY_CELLS * row, width);
    const i32 grid_w = std::min(columns() * cell_side(), width);
    const i32 list_h = k_list_h * g_scale / 256;
    if (g_sets) MoveWindow(g_sets, x, y, width, list_h, TRUE), ShowWindow(g_sets, SW_SHOWNA);
    y += list_h + gap;
    if (g_history) MoveWindow(g_history, x, y, history_w, row, TRUE), ShowWindow(g_history, SW_SHOWNA);
    if (g_grid) MoveWindow(g_grid, x, y + row + gap, grid_w, grid_h, TRUE), ShowWindow(g_grid, SW_SHOWNA);
    return list_h + gap + row + gap + grid_h;
}

void swatch_grid_redraw()
{
    if (g_grid) InvalidateRect(g_grid, nullptr, FALSE);
}

HWND swatch_grid_window() { return g_grid; }
HWND colour_history_window() { return g_history; }

// The reverse of cell_at, without the gap pixel; false for a cell scrolled out of view. With 12
// columns of 15 pixels and first row 2, cell 38 gives 30, 15, 44, 29.
bool swatch_grid_cell_rect(i32 index, RECT* out)
{
    const i32 side = cell_side(), cols = columns();
    if (index < 0 || index >= g_count) return false;
    const i32 row = index / cols - first_row();
    if (row < 0 || row >= visible_rows()) return false;
    *out = {index % cols * side, row * side, index % cols * side + side - 1, row * side + side - 1};
    return true;
}

bool colour_history_cell_rect(u32 index, RECT* out)
{
    if (index >= COLOUR_HISTORY_CELLS) return false;
    const i32 side = large_side();
    *out = {(i32)index * side, 0, (i32)(index + 1) * side - 1, side - 1};
    return true;
}
