/*
 * Runs a modal popup for picking a brush asset: a grid of thumbnails, a list of groups when there
 * are two or more, and a row of buttons chosen by option bits. asset_popup_run sizes and creates
 * the window, whose creation builds the controls and fills the first group, then pumps messages
 * itself until something ends the loop. The control callbacks, the key handling and the loop share
 * one AssetPopup record: they set its action and hot cell, and the run turns these into the chosen
 * asset before the window, and the cells with it, is destroyed. Thumbnails are requested each time
 * a group is shown and arrive later, matched to cells by index and asset.
 */
#include "ui/assetpopup.h"

#include <algorithm>
#include <cstring>

#include "brush/asset.h"
#include "fileio/thumbrec.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/mem.h"
#include "foundation/wmx.h"
#include "foundation/wsb.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/ctlparts.h"
#include "toolkit/dialog.h"
#include "toolkit/menupopup.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

BrushAssetPopups brush_asset_popups;

namespace {

// Pixel metrics at 100 %: a cell is a thumbnail over one line of name.
constexpr i32 k_thumb = 64, k_cell_w = 76, k_name_h = 16, k_cell_h = k_thumb + k_name_h + 6;
constexpr i32 k_columns = 4;
// The rows also set the popup's height: 17 rows of 18 pixels make a grid 306 pixels high at 100 %,
// whether or not the group list is shown.
constexpr i32 k_group_w = 132, k_group_row = 18, k_group_rows = 17;
constexpr i32 k_button_h = 22, k_gap = 4;
constexpr u32 k_popup_style = 0x82402028u; // the framework's framed popup, as the keypad's
constexpr u32 k_text_format = 0x8024u;     // single line, vertically centred, end ellipsis
const wchar_t k_no_name[] = L"<No Name>";

// The buttons in their row's order with the option bit that shows each.
struct ButtonSpec {
    i32 control;
    u32 option;
    i32 action;
    StringId tooltip;
    const wchar_t* caption;
};
// The table's order is both the order on screen and the order asset_popup_buttons reports. Recall
// and Reserve share one option bit, so they appear together. Recall's action of -1 marks a toggle
// that changes state without ending the popup.
const ButtonSpec k_buttons[] = {
    {ASSET_CTL_RECALL, ASSET_POPUP_RECALL, -1, ASSET_TEXT_RECALL, L"Recall"},
    {ASSET_CTL_RESERVE, ASSET_POPUP_RECALL, ASSET_ACTION_RESERVE, ASSET_TEXT_RESERVE, L"Reserve"},
    {ASSET_CTL_NEW, ASSET_POPUP_NEW, ASSET_ACTION_NEW, ASSET_TEXT_NEW, L"New"},
    {ASSET_CTL_ADD, ASSET_POPUP_ADD, ASSET_ACTION_ADD, ASSET_TEXT_ADD, L"Add"},
    {ASSET_CTL_DELETE, ASSET_POPUP_DELETE, ASSET_ACTION_DELETE, ASSET_TEXT_DELETE, L"Delete"},
    {ASSET_CTL_CONFIG, ASSET_POPUP_CONFIG, ASSET_ACTION_CONFIG, ASSET_TEXT_CONFIG, L"Manager"},
};

// Null for the group list and the grid, which are controls but not buttons; callers rely on that
// to tell them apart.
const ButtonSpec* button_of(i32 control)
{
    for (const ButtonSpec& b : k_buttons)
        if (b.control == control) return &b;
    return nullptr;
}

// The scale is in 256ths, so 256 is 100 %: a 64-pixel thumbnail at scale 384 becomes 64 * 384 /
// 256 = 96. The division drops fractions, and without a context the value stays unscaled.
i32 scaled(const UiContext* ui, i32 v) { return ui ? v * ui->scale / 256 : v; }

// Compares pointers, not ids: only the very items in the list's built-in table count as fixed, and
// those can be neither deleted nor reserved.
bool is_fixed(const AssetList* list, const AssetItem* item)
{
    for (u32 i = 0; list && i < list->builtin_count; i++)
        if (list->builtin[i] == item) return true;
    return false;
}

// Numbered groups carry their own name, the others take theirs from the string table. An empty or
// missing name in either case falls back to the placeholder, so a row is never blank.
const wchar_t* group_name(const UiContext* ui, const AssetGroup* g)
{
    if (g->group_kind != ASSET_GROUP_NUMBERED) {
        const wchar_t* t = ui_text(ui, g->name_id);
        return t && *t ? t : k_no_name;
    }
    return g->name[0] ? g->name : k_no_name;
}

const wchar_t* item_name(const UiContext* ui, const AssetItem* it)
{
    if (it->flags & ASSET_ITEM_BUILTIN) {
        const wchar_t* t = ui_text(ui, it->name_id);
        return t && *t ? t : k_no_name;
    }
    return it->name && *it->name ? it->name : k_no_name;
}

// The pointer must be null or point into the current cell array, as the index is a plain pointer
// difference. A cell kept from before a refill would give a meaningless number.
i32 cell_index(const AssetPopup* p, const AssetCell* c) { return c ? (i32)(c - p->cell_array) : -1; }

} // namespace

// ---- rules ----

u32 asset_popup_buttons(u32 options, i32 out[6])
{
    // The caller's array must have room for all six entries, since nothing here checks its size;
    // entries past the returned count are left untouched.
    u32 n = 0;
    for (const ButtonSpec& b : k_buttons)
        if (options & b.option) out[n++] = b.control;
    return n;
}

// Built-in assets are shown with every group, so an id below the built-in count says nothing about
// the group and the remembered group_id decides. For another asset its own group wins over
// group_id. When neither leads to a listed group the first one is taken; null comes back only for
// a missing or empty list.
AssetGroup* asset_popup_initial_group(const AssetList* list, u32 group_id, u32 asset_id)
{
    if (!list || !list->order_count) return nullptr;
    AssetGroup* g = nullptr;
    if (asset_id < list->builtin_count) {
        asset_list_index_of(list, group_id, &g);
    } else if (const AssetItem* it = asset_find_by_id(list, asset_id)) {
        for (u32 i = 0; i < list->order_count && !g; i++)
            if (list->order[i] == it->group) g = list->order[i];
    }
    return g ? g : list->order[0];
}

// The item list links heads that lie inside the cell array, and the hot cell points into it, so
// both must be reset together with the array. The current asset is a pointer to the asset itself
// and does not depend on the cells.
void asset_popup_cells_free(AssetPopup* p)
{
    for (u32 i = 0; i < p->cell_count; i++) mem_free_opt(p->cell_array[i].thumb);
    mem_free_opt(p->cell_array);
    p->cell_array = nullptr;
    p->cell_count = 0;
    p->cells = {};
    p->hot = nullptr;
}

// Rebuilds the cells as the built-ins followed by the group's chain and returns the index of the
// asset whose id is asset_id, or -1. With 2 built-ins and a group of 5 there are 7 cells, and the
// group's second asset sits at index 3.
i32 asset_popup_fill(AssetPopup* p, AssetGroup* group)
{
    asset_popup_cells_free(p);
    // Stays null unless the asset is among the new cells, so browsing to a group without it also
    // turns off Delete and Reserve.
    p->current = nullptr;
    p->shown = group;
    const AssetList* list = p->list;
    if (!list || !group) return -1;
    // The array gets its full size up front because the list keeps links to the heads inside it;
    // growing it later would move them.
    const u32 n = list->builtin_count + group->count;
    if (n) {
        p->cell_array = (AssetCell*)mem_alloc_zero(sizeof(AssetCell) * n);
        if (!p->cell_array) return -1;
    }
    auto add = [&](AssetItem* it) {
        AssetCell& c = p->cell_array[p->cell_count++];
        c.asset = it;
        c.head.height_spec = -1;
        list_items_append(&p->cells, &c.head);
    };
    for (u32 i = 0; i < list->builtin_count; i++) add(list->builtin[i]);
    // The bound on the cell count protects the array should the chain be longer than the group's
    // stored count.
    for (AssetItem* it = group->first; it && p->cell_count < n; it = it->next) add(it);
    for (u32 i = 0; i < p->cell_count; i++)
        if (p->cell_array[i].asset->id == p->asset_id) {
            p->current = p->cell_array[i].asset;
            return (i32)i;
        }
    return -1;
}

// A button whose option bit is absent counts as disabled, and so does any control that is not a
// button. The OFF bits grey out a button that is still shown.
bool asset_popup_enabled(const AssetPopup* p, i32 control)
{
    const ButtonSpec* b = button_of(control);
    if (!b || !(p->options & b->option)) return false;
    switch (control) {
    case ASSET_CTL_RECALL: return true;
    case ASSET_CTL_RESERVE:
        // Reserve needs a current asset of the shape or scatter kind that is not a built-in one.
        return !(p->options & ASSET_POPUP_OFF_RESERVE) && p->current &&
               (p->current->kind == ASSET_KIND_SHAPE || p->current->kind == ASSET_KIND_SCATTER) &&
               !is_fixed(p->list, p->current);
    case ASSET_CTL_NEW: return !(p->options & ASSET_POPUP_OFF_NEW);
    case ASSET_CTL_ADD:
        if (p->options & ASSET_POPUP_OFF_ADD) return false;
        // When a view is required, a missing view_active callback counts as no view and leaves Add
        // disabled.
        return !(p->options & ASSET_POPUP_ADD_NEEDS_VIEW) || (p->view_active && p->view_active());
    case ASSET_CTL_DELETE: return p->current && !is_fixed(p->list, p->current);
    case ASSET_CTL_CONFIG: return !(p->options & ASSET_POPUP_OFF_CONFIG);
    }
    return false;
}

// Works out the cell a key leads to without changing the popup; the grid's callback makes it hot.
// With 10 cells in 4 columns the last row holds 8 and 9. Down from 6 aims at 10, past the end, but
// a lower row exists, so it lands on 9. Down from 8 aims at 12 and stays on 8, and Up from 2 aims
// at -2 and stays on 2.
AssetCell* asset_popup_key_hot(const AssetPopup* p, u32 key)
{
    const i32 n = (i32)p->cell_count, cols = std::max(p->grid_columns, 1);
    if (n <= 0) return nullptr;
    // Without a hot cell the move starts from the current asset's cell, so the first arrow key
    // steps away from the present choice.
    i32 at = cell_index(p, p->hot);
    if (at < 0)
        for (i32 i = 0; i < n && at < 0; i++)
            if (p->cell_array[i].asset == p->current) at = i;
    i32 to;
    if (at < 0) {
        // With neither a hot nor a current cell, the backward keys and End enter at the last cell
        // and any other key at the first.
        to = key == VK_END || key == VK_UP || key == VK_LEFT ? n - 1 : 0;
    } else {
        switch (key) {
        case VK_LEFT: to = at - 1; break;
        case VK_RIGHT: to = at + 1; break;
        case VK_UP: to = at - cols; break;
        case VK_DOWN: to = at + cols; break;
        case VK_HOME: to = 0; break;
        case VK_END: to = n - 1; break;
        default: return p->hot;
        }
        // A move past either end stays on the cell it started from.
        if (to < 0 || to >= n) to = key == VK_DOWN && at / cols < (n - 1) / cols ? n - 1 : at;
    }
    return &p->cell_array[to];
}

// A result of -1 tells the loop to ignore Enter, as on the group list and the Recall toggle. On
// the grid without a hot cell the answer is ASSET_ACTION_NONE instead.
i32 asset_popup_enter_action(const AssetPopup* p, i32 focused)
{
    if (focused == ASSET_CTL_GRID) return p->hot ? ASSET_ACTION_CHOOSE : ASSET_ACTION_NONE;
    const ButtonSpec* b = button_of(focused);
    return b && b->action >= 0 ? b->action : -1;
}

// ---- thumbnails ----

namespace {

// A finished picture into its cell (0x00RRGGBB), when a cell of the shown
// group holds the item's asset and has no picture yet.
void thumb_arrived(ThumbOwner* owner, ThumbItem* item)
{
    if (!item) return;
    auto* p = owner ? (AssetPopup*)owner->owner : nullptr;
    // The index was set when the request was made, and the cells may have been replaced since.
    // Hence the range check here and the comparison of assets in asset_cell_take_thumb.
    const i32 i = item->index;
    if (p && i >= 0 && (u32)i < p->cell_count && asset_cell_take_thumb(&p->cell_array[i], item))
        if (HWND grid = p->controls[ASSET_CTL_GRID]) listctl_invalidate_item(grid, i, 0);
    // Runs for refused pictures too, since each item holds a reference to its asset that has to be
    // given back.
    asset_thumb_item_done(item);
}

// The version of an asset's picture: the store's file time, else the
// file's last write.
// An item's version: the time the store keeps for it, or else its file's
// last-write time, which the thumbnail service reads on the session thread
// (a group of many assets is shown without waiting for their files).
void asset_stamp(ThumbItem* item, AssetItem* it)
{
    if (!item) return;
    // The reference keeps the asset alive while its picture is being made, even if the cells go
    // first; asset_thumb_item_done releases it.
    item->asset_item = asset_item_addref(it);
    // A stored time of zero means there is none to compare, so the file's own is used. An asset
    // with no extension recorded is looked up as .bmp.
    if (!it->time) thumb_item_stamp_from_file(item, it->ext[0] ? it->ext : L".bmp");
}

} // namespace

bool asset_cell_take_thumb(AssetCell* c, const ThumbItem* item)
{
    const ThumbImage* im = item->thumb_image;
    // The first picture to arrive wins: a cell that already has one refuses the next, so the check
    // item and the load item for the same asset cannot replace each other's result. A refusal
    // leaves the cell as it was.
    if (c->asset != item->asset_item || c->thumb || item->stage != THUMB_STAGE_DONE || !im || !im->width ||
        !im->height)
        return false;
    u32* px = (u32*)mem_alloc(sizeof(u32) * (size_t)im->width * im->height);
    if (!px) return false;
    thumb_image_to_xrgb(im, px);
    // The cell owns this buffer from here on, and asset_popup_cells_free frees it.
    c->thumb = px;
    c->thumb_w = im->width;
    c->thumb_h = im->height;
    return true;
}

// Gives back the reference taken by asset_stamp. The item's pointer is cleared first so that it
// does not outlast the reference.
void asset_thumb_item_done(ThumbItem* item)
{
    auto* asset = (AssetItem*)item->asset_item;
    item->asset_item = nullptr;
    asset_item_release(&asset);
}

void asset_cells_request_thumbs(ThumbOwner* owner, ThumbRenderFn render, ThumbCompleteFn complete,
                                const AssetCell* cells, u32 count, i32 side, bool live)
{
    if (!owner || !render) return;
    // The owner's earlier request is cancelled first, because its indices refer to the cells of
    // the group shown before.
    thumb_request_cancel(owner);
    ThumbRequest* r = thumb_request_create(THUMB_KIND_NEW, owner, 0, render, complete, side, side, nullptr);
    if (!r) return;
    for (u32 i = 0; i < count; i++) {
        AssetItem* it = cells[i].asset;
        // Only file-backed assets with a path get a picture. Skipped cells still use up their
        // index, so the index in an item is the cell's position and needs no translation on
        // arrival.
        if (!it || !(it->flags & ASSET_ITEM_FILE) || !it->path[0]) continue;
        // A check item has a missing or outdated picture made; a load item
        // brings the stored one (a current picture is not sent again for the
        // check).
        ThumbItem* check = thumb_request_add(r, (i32)i, it->time, it->path, 0);
        asset_stamp(check, it);
        // A loaded set or pad can differ from its file and keeps its stamp
        // while it changes: its picture is made anew, from what it holds.
        if (live && it->data) {
            if (check) check->render_always = 1;
            continue;
        }
        asset_stamp(thumb_request_add_load(r, (i32)i, it->time, it->path, 0), it);
    }
    thumb_request_submit(r, 0, (i32)count - 1);
}

void asset_popup_request_thumbs(AssetPopup* p, i32 side)
{
    asset_cells_request_thumbs(p->thumb_owner, p->thumb, thumb_arrived, p->cell_array, p->cell_count, side,
                               (p->options & ASSET_POPUP_LIVE) != 0);
}

// ---- cells ----

namespace {

// The order of painting lets both marks show on one cell: the tint for the hot cell is blended
// over the background, and the two-pixel frame of the current asset goes on top.
void cell_frame(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d)
{
    const Rect all{0, 0, d->width, d->height};
    surface_fill(s, &all, ui->colours[UI_COLOUR_LIST_BACKGROUND]);
    if (cell == p->hot) surface_blend_rect(s, &all, ui->accent_colour, 64);
    if (cell->asset == p->current) surface_frame_rect_thick(s, &all, ui->accent_colour, 2, 2);
}

// The box is set even when there is no picture yet, because the name and the kind letter are
// placed from it. In a cell 76 wide at 100 % it runs from 6 to 70 across and from 3 to 67 down.
void cell_thumb(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d, Rect* box)
{
    const i32 side = scaled(ui, k_thumb);
    *box = Rect{(d->width - side) / 2, scaled(ui, 3), (d->width - side) / 2 + side, scaled(ui, 3) + side};
    if (!cell->thumb) return;
    // A picture smaller than the box is centred: one 64 wide and 48 high is drawn 8 pixels below
    // the box's top.
    const i32 x = box->left + (side - cell->thumb_w) / 2, y = box->top + (side - cell->thumb_h) / 2;
    surface_put_pixels_xywh(s, x, y, cell->thumb_w, cell->thumb_h, cell->thumb, cell->thumb_w);
}

void cell_name(Surface* s, UiContext* ui, const AssetCell* cell, const ListDrawItem* d, const Rect& box)
{
    surface_select_font(s, ui->fonts[0]);
    Rect text{2, box.bottom + 1, d->width - 2, d->height - 1};
    surface_draw_string(s, &text, skin_colour(ui, CTL_PART_TEXT, 3, 0), k_text_format | DT_CENTER,
                        item_name(ui, cell->asset));
}

} // namespace

void asset_cell_draw(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d)
{
    cell_frame(s, ui, p, cell, d);
    Rect box;
    cell_thumb(s, ui, p, cell, d, &box);
    cell_name(s, ui, cell, d, box);
}

void brushform_cell_draw(Surface* s, UiContext* ui, AssetPopup* p, AssetCell* cell, const ListDrawItem* d)
{
    cell_frame(s, ui, p, cell, d);
    Rect box;
    cell_thumb(s, ui, p, cell, d, &box);
    // The form's kind as a letter in the thumbnail's corner: blot map,
    // bristle, brush shape.
    static const wchar_t* const k_kind[4] = {L"", L"B", L"H", L"S"};
    const u32 kind = cell->asset->kind;
    // The range check keeps the kind inside the four-entry letter table; built-ins and other kinds
    // get no letter.
    if (kind >= 1 && kind <= 3 && !(cell->asset->flags & ASSET_ITEM_BUILTIN)) {
        const i32 u = scaled(ui, 12);
        const Rect tag{box.left, box.top, box.left + u, box.top + u};
        surface_fill(s, &tag, ui->accent_colour);
        surface_select_font(s, ui->fonts[0]);
        surface_draw_string(s, &tag, 0xFFFFFFu, k_text_format | DT_CENTER, k_kind[kind]);
    }
    cell_name(s, ui, cell, d, box);
}

// ---- the window ----

namespace {

void enables(AssetPopup* p)
{
    // The loop starts at the Reserve button because asset_popup_enabled answers false for anything
    // but a button, which would disable the group list and the grid.
    for (i32 c = ASSET_CTL_RESERVE; c < ASSET_CTL_COUNT; c++)
        if (p->controls[c]) control_enable(p->controls[c], asset_popup_enabled(p, c));
}

// Repaints just the two cells affected and scrolls the new one into view. The early return keeps
// repeated notifications for the same cell from causing repaints.
void hot_set(AssetPopup* p, AssetCell* cell)
{
    if (p->hot == cell) return;
    HWND grid = p->controls[ASSET_CTL_GRID];
    const i32 old = cell_index(p, p->hot);
    p->hot = cell;
    if (!grid) return;
    if (old >= 0) listctl_invalidate_item(grid, old, 0);
    if (cell) {
        listctl_invalidate_item(grid, cell_index(p, cell), 0);
        listctl_ensure_visible(grid, cell_index(p, cell), 0);
    }
}

void show_group(AssetPopup* p, AssetGroup* g)
{
    HWND grid = p->controls[ASSET_CTL_GRID];
    // The grid must let go of the old list before the refill, which frees the cells that list
    // links.
    if (grid) listctl_set_item_list(grid, nullptr);
    const i32 current = asset_popup_fill(p, g);
    // Has to follow the refill, since the request is built from the new cells and their indices.
    if (p->window) asset_popup_request_thumbs(p, scaled(win_ui_context(p->window), k_thumb));
    if (grid) {
        listctl_set_item_list(grid, &p->cells);
        listctl_select(grid, current, false, 10);
        if (current < 0) listctl_set_scroll_pos(grid, 1, 0);
        InvalidateRect(grid, nullptr, FALSE);
    }
    // Comes last because the refill may have set or cleared the current asset, on which Delete and
    // Reserve depend.
    enables(p);
}

i64 groups_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* p = (AssetPopup*)data;
    if (!p) return 0;
    switch (code) {
    case CTLN_DRAWITEM: {
        auto* d = (const ListDrawItem*)lp;
        auto* s = (Surface*)wp;
        const Rect all{0, 0, d->width, d->height};
        auto* row = (AssetGroupRow*)d->item;
        // The highlight follows the group whose cells are shown, not the list's own selection, so
        // a change of group needs the whole list repainted.
        const bool current = row && row->group == p->shown;
        surface_fill(s, &all, current ? ui->accent_colour : ui->colours[UI_COLOUR_LIST_BACKGROUND]);
        if (!row) return 1;
        surface_select_font(s, ui->fonts[0]);
        Rect text{4, 0, d->width - 2, d->height};
        surface_draw_string(s, &text, current ? 0xFFFFFFu : skin_colour(ui, CTL_PART_TEXT, 3, 0), k_text_format,
                            group_name(ui, row->group));
        return 1;
    }
    case CTLN_ITEMCLICK: return 1; // the clicked group becomes current
    case CTLN_ITEMKEY: return 1;   // the keys move the current group
    case CTLN_SELCHANGED: {
        auto* pos = (const ListPosition*)lp;
        auto* row = pos ? (AssetGroupRow*)pos->item : nullptr;
        // Selecting the group already shown does nothing, which spares its cells and the
        // thumbnails already loaded.
        if (row && row->group != p->shown) {
            show_group(p, row->group);
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    }
    }
    return 0;
}

i64 grid_callback(HWND, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data)
{
    auto* p = (AssetPopup*)data;
    if (!p) return 0;
    switch (code) {
    case CTLN_DRAWITEM: {
        auto* d = (const ListDrawItem*)lp;
        auto* s = (Surface*)wp;
        // A draw call without an item still has to paint its area, or old pixels would remain
        // there.
        if (!d->item) {
            const Rect all{0, 0, d->width, d->height};
            surface_fill(s, &all, ui->colours[UI_COLOUR_LIST_BACKGROUND]);
            return 1;
        }
        (p->draw_cell ? p->draw_cell : asset_cell_draw)(s, ui, p, (AssetCell*)d->item, d);
        return 1;
    }
    case CTLN_HOTCHANGED: {
        // The grid's notifications here bring the position in wp, whereas the group list's
        // selection change brings it in lp.
        auto* pos = (const ListPosition*)wp;
        hot_set(p, pos ? (AssetCell*)pos->item : nullptr);
        return 0;
    }
    case CTLN_MOUSELEAVE: hot_set(p, nullptr); return 0;
    case CTLN_ITEMRELEASE: {
        auto* pos = (const ListPosition*)wp;
        if (pos && pos->item) {
            // The run reads the choice from the hot cell, so the released cell has to be made hot
            // before the loop is told to end.
            hot_set(p, (AssetCell*)pos->item);
            p->action = ASSET_ACTION_CHOOSE;
            // Posted rather than closing the window here: the loop ends after this callback has
            // returned, and the run then destroys the window.
            PostMessageW(p->window, WMX_POPLOOP_BREAK, 0, 0);
        }
        return 0;
    }
    case CTLN_ITEMKEY:
        // The keys move the hot cell, never the current asset's mark.
        hot_set(p, asset_popup_key_hot(p, (u32)wp));
        return 0;
    }
    return 0;
}

i64 button_callback(HWND w, i32 id, UINT code, WPARAM, LPARAM, UiContext*, void* data)
{
    auto* p = (AssetPopup*)data;
    if (!p) return 0;
    // The buttons are created with their tooltip's string id as control id, so that is what
    // arrives here. Recall only flips its state and leaves the popup open.
    if (code == CTLN_TOGGLED && id == ASSET_TEXT_RECALL) {
        // The toggle leaves its state to its owner.
        p->recall = p->recall ? 0 : 1;
        toggle_set(w, p->recall != 0, false);
        return 0;
    }
    if (code != CTLN_CLICKED) return 0;
    for (const ButtonSpec& b : k_buttons)
        if ((i32)b.tooltip == id && b.action >= 0) {
            p->action = b.action;
            hot_set(p, nullptr);
            PostMessageW(p->window, WMX_POPLOOP_BREAK, 0, 0);
        }
    return 0;
}

// With a single group there is nothing to switch between, so the list is left out and the popup
// gets narrower.
bool groups_shown(const AssetPopup* p) { return p->list && p->list->order_count >= 2; }

// The controls' places in the popup's client area.
void place(AssetPopup* p, i32 width, i32 height)
{
    const UiContext* ui = win_ui_context(p->window);
    const i32 gap = scaled(ui, k_gap), bh = scaled(ui, k_button_h);
    i32 left = gap;
    if (HWND g = p->controls[ASSET_CTL_GROUPS]) {
        MoveWindow(g, gap, gap, p->group_width, height - 2 * gap, TRUE);
        left = gap + p->group_width + gap;
    }
    const i32 grid_w = std::max(width - left - gap, 1);
    if (HWND g = p->controls[ASSET_CTL_GRID]) MoveWindow(g, left, gap, grid_w, height - 3 * gap - bh, TRUE);
    i32 x = left;
    for (const ButtonSpec& b : k_buttons) {
        HWND w = p->controls[b.control];
        // Buttons that were not created take no space, so the remaining ones close up from the
        // left edge of the grid.
        if (!w) continue;
        const i32 bw = scaled(ui, b.control == ASSET_CTL_CONFIG ? 64 : 56);
        MoveWindow(w, x, height - gap - bh, bw, bh, TRUE);
        x += bw + gap;
    }
}

bool build(HWND w, AssetPopup* p)
{
    // Set before anything else because show_group, called at the end of the build, requests
    // thumbnails only once the popup has a window.
    p->window = w;
    const u32 child = WS_CHILD | WS_VISIBLE;
    if (groups_shown(p)) {
        const u32 n = p->list->order_count;
        // Allocated in one piece and never resized, as the group list links the heads inside it.
        p->row_array = (AssetGroupRow*)mem_alloc_zero(sizeof(AssetGroupRow) * n);
        if (!p->row_array) return false;
        for (u32 i = 0; i < n; i++) {
            p->row_array[i].group = p->list->order[i];
            p->row_array[i].head.height_spec = -1;
            list_items_append(&p->group_rows, &p->row_array[i].head);
        }
        p->row_count = n;
        // A scroll bar once the groups pass the list's 17 rows.
        HWND g = listctl_create(w, groups_callback, p, child | (n >= 18 ? WS_VSCROLL : 0), 0, 0, 0, 0, 10, 10,
                                ASSET_POPUP_ID_GROUPS);
        if (!g) return false;
        p->controls[ASSET_CTL_GROUPS] = g;
        listctl_set_columns(g, 1);
        listctl_set_cell_size(g, 0, 0x40000000 | k_group_row);
        listctl_set_item_list(g, &p->group_rows);
    }
    HWND grid = listctl_create(w, grid_callback, p, child | WS_VSCROLL, 0, LIST_FLAG_HOVERNOTIFY, 0, 0, 10, 10,
                               ASSET_POPUP_ID_GRID);
    if (!grid) return false;
    p->controls[ASSET_CTL_GRID] = grid;
    p->grid_columns = k_columns;
    listctl_set_columns(grid, k_columns);
    listctl_set_cell_size(grid, 0x40000000 | k_cell_w, 0x40000000 | k_cell_h);
    for (const ButtonSpec& b : k_buttons) {
        if (!(p->options & b.option)) continue;
        HWND bw = b.control == ASSET_CTL_RECALL
                      ? toggle_create(w, button_callback, p, child, 0, 0, 0, 0, 10, 10, (i32)b.tooltip, b.caption, 0,
                                      0, nullptr)
                      : button_create(w, button_callback, p, child, 0, 0, 0, 0, 10, 10, (i32)b.tooltip, b.caption, 0,
                                      nullptr);
        if (!bw) return false;
        win_set_tooltip_id(bw, b.tooltip);
        p->controls[b.control] = bw;
    }
    if (HWND r = p->controls[ASSET_CTL_RECALL]) toggle_set(r, p->recall != 0, false);
    // The first group shown: selected in the list without its notification,
    // then filled here.
    AssetGroup* first = asset_popup_initial_group(p->list, p->group_id, p->asset_id);
    if (HWND g = p->controls[ASSET_CTL_GROUPS])
        for (u32 i = 0; i < p->row_count; i++)
            if (p->row_array[i].group == first) listctl_select(g, (i32)i, false, 0);
    // The controls have to exist by now: this hands the cells to the grid and sets the enabled
    // state of the buttons.
    show_group(p, first);
    return true;
}

LRESULT popup_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* p = (AssetPopup*)data;
    switch (m) {
    // Answering -1 to WM_CREATE makes Windows abandon the window, so a control that cannot be
    // created fails the whole popup.
    case WM_CREATE: return build(w, p) ? 0 : -1;
    case WM_SIZE:
        place(p, (i16)LOWORD(lp), (i16)HIWORD(lp));
        return 0;
    // The popup takes clicks without becoming the active window.
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    // Keeps the screen rectangle up to date for the loop's test of presses outside the popup.
    case WM_WINDOWPOSCHANGED: GetWindowRect(w, &p->popup_rect); break;
    // The last message the window gets, after its child controls are gone, so no list still refers
    // to the rows and cells freed here.
    case WM_NCDESTROY:
        if (p) {
            asset_popup_cells_free(p);
            mem_free_opt(p->row_array);
            p->row_array = nullptr;
            p->row_count = 0;
            p->group_rows = {};
            for (HWND& c : p->controls) c = nullptr;
            p->window = nullptr;
        }
        break;
    }
    return win_default_proc(w, m, wp, lp);
}

// The next enabled control after the focused one, in Tab order.
void focus_next(AssetPopup* p)
{
    // Counting up to ASSET_CTL_COUNT goes once round and ends at the focused control itself, so
    // the focus stays put when nothing else can take it.
    for (i32 k = 1; k <= ASSET_CTL_COUNT; k++) {
        const i32 c = (p->focus + k) % ASSET_CTL_COUNT;
        HWND w = p->controls[c];
        if (w && IsWindowVisible(w) && IsWindowEnabled(w)) {
            p->focus = c;
            return;
        }
    }
}

bool is_key(UINT m) { return m >= WM_KEYFIRST && m <= WM_KEYLAST; }

// The loop: true when it ended on a press over the owner (the owner then
// eats the press and its release).
bool popup_loop(AssetPopup* p)
{
    HWND w = p->window;
    for (;;) {
        if (!IsWindow(w)) return false;
        MSG m;
        // The message is only looked at here. A press outside the popup ends the loop while still
        // in the queue, so it remains for whoever reads messages next.
        if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) {
            WaitMessage();
            continue;
        }
        POINT at;
        if (win_press_point(m, &at) && !PtInRect(&p->popup_rect, at)) {
            p->action = ASSET_ACTION_NONE;
            p->hot = nullptr;
            return PtInRect(&p->owner_rect, at) != FALSE;
        }
        const BOOL got = win_get_message(&m);
        if (got == 0) {
            PostQuitMessage((int)m.wParam); // for the loops outside
            p->action = ASSET_ACTION_NONE;
            return false;
        }
        if (got < 0) {
            p->action = ASSET_ACTION_NONE;
            return false;
        }
        switch (m.message) {
        // These messages are taken from the queue and dropped, so menu keys and system commands
        // have no effect while the popup is open.
        case WMX_DOREP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
        case WM_SYSCOMMAND: continue;
        case WMX_ABORTPOPUP:
            // Posted again so that a loop outside this one sees the abort as well.
            PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
            p->action = ASSET_ACTION_NONE;
            return false;
        // The callback that posted this has already set the action, so it is left as it is.
        case WMX_POPLOOP_BREAK: return false;
        }
        if (m.message == WM_KEYDOWN) {
            if (m.wParam == VK_TAB) {
                focus_next(p);
                continue;
            }
            if (m.wParam == VK_ESCAPE) {
                p->hot = nullptr;
                p->action = ASSET_ACTION_NONE;
                return false;
            }
            if (m.wParam == VK_RETURN) {
                const i32 a = asset_popup_enter_action(p, p->focus);
                if (a < 0) continue;
                HWND f = p->controls[p->focus];
                // Enter on a missing or disabled button is ignored and the popup stays open, just
                // as a click on it would do nothing.
                if (a != ASSET_ACTION_NONE && a != ASSET_ACTION_CHOOSE && (!f || !IsWindowEnabled(f))) continue;
                p->action = a;
                // Choosing is the one action that needs the hot cell after the loop.
                if (a != ASSET_ACTION_CHOOSE) p->hot = nullptr;
                return false;
            }
        }
        // The popup never takes the activation: the keys go to the control
        // the popup's own focus is on.
        if (is_key(m.message) && p->controls[p->focus]) m.hwnd = p->controls[p->focus];
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

} // namespace

// True means only that the popup was shown. The outcome is in the record: action tells how it
// ended, and chosen is set only when an asset was picked.
bool asset_popup_run(HWND owner, AssetPopup* p)
{
    p->action = ASSET_ACTION_NONE;
    p->hot = nullptr;
    p->chosen = nullptr;
    if (!owner || !p->list) return false;
    // The cells' pictures come back to the popup through its owner record;
    // closing it at the end drops those still on their way.
    if (p->thumb && !p->thumb_owner) p->thumb_owner = thumb_owner_create(p);
    // A caller may supply the rectangle beforehand, for example to align the popup with part of
    // the owner; an empty one is replaced by the owner window's.
    if (IsRectEmpty(&p->owner_rect)) GetWindowRect(owner, &p->owner_rect);
    HWND focus = GetFocus();
    ReleaseCapture();
    HWND root = GetAncestor(owner, GA_ROOT);
    // From here on every way out has to unblock the root window again, the failed creation below
    // included.
    win_block_input(root, true);
    UiContext* ui = win_ui_context(owner);
    const bool groups = groups_shown(p);
    const i32 gap = scaled(ui, k_gap);
    p->group_width = groups ? scaled(ui, k_group_w) : 0;
    p->grid_height = scaled(ui, k_group_row) * k_group_rows;
    const i32 grid_w = scaled(ui, k_cell_w) * k_columns + GetSystemMetrics(SM_CXVSCROLL) + 4;
    // At least as wide as the owner. At 100 %, four columns of 76 give 304, to which come the
    // scroll bar, 4 spare pixels and two gaps; in a wider popup the grid takes up the rest.
    SIZE client{std::max((i32)(p->owner_rect.right - p->owner_rect.left), grid_w + 2 * gap),
                p->grid_height + 3 * gap + scaled(ui, k_button_h)};
    if (groups) client.cx += p->group_width + gap;
    SIZE outer = client;
    win_calc_window_size(&outer, k_popup_style, WS_EX_TOPMOST, false, ui);
    // Under the owner, left-aligned with it; the group list reaches out to
    // the left so that the grid stays under the owner.
    const i32 x = p->owner_rect.left - (groups ? p->group_width + gap : 0);
    p->focus = ASSET_CTL_GRID;
    HWND w = win_create(root, popup_proc, p, nullptr, k_popup_style, WS_EX_TOPMOST, x, p->owner_rect.bottom, outer.cx,
                        outer.cy, nullptr, 0, 0, nullptr);
    if (!w) {
        // The same clean-up as after a normal run: the build may have filled the cells and
        // requested thumbnails before it failed.
        asset_popup_cells_free(p);
        thumb_owner_close(&p->thumb_owner);
        win_block_input(root, false);
        return false;
    }
    control_set_popup_state(owner, 3);
    if (WININFO* info = win_info(w)) info->frame_active = 1;
    win_fit_popup(root, w, &p->owner_rect, WIN_FIT_FLIP);
    ShowWindow(w, SW_SHOWNOACTIVATE);
    UpdateWindow(w);
    // Read again after the fit, which may have moved the popup; the loop compares presses with
    // this rectangle.
    GetWindowRect(w, &p->popup_rect);
    win_enter_popup_loop(root);
    const bool swallow = popup_loop(p);
    // Must happen before the window is destroyed, since that frees the cells and clears the hot
    // pointer. The chosen asset is a plain pointer, and no reference is added for the caller.
    if (p->action == ASSET_ACTION_CHOOSE && p->hot) p->chosen = p->hot->asset;
    if (p->action != ASSET_ACTION_CHOOSE) p->hot = nullptr;
    // The group last shown is remembered even when the popup was cancelled, and
    // asset_popup_initial_group can return to it if the same record is run again.
    if (p->shown) p->group_id = p->shown->id;
    if (IsWindow(w)) DestroyWindow(w);
    thumb_owner_close(&p->thumb_owner);
    // The cells went with the window; the hot cell is not kept past them.
    p->hot = nullptr;
    win_exit_popup_loop(root);
    control_set_popup_state(owner, 1);
    // The press that closed the popup is still queued for the owner. Consuming it here keeps a
    // click on the owner from opening the popup again at once.
    if (swallow && IsWindow(owner)) win_capture_loop(owner);
    win_block_input(root, false);
    control_set_popup_state(owner, 0);
    // The window that had the focus may have been destroyed in the meantime, hence the check.
    if (focus && IsWindow(focus)) SetFocus(focus);
    return true;
}
