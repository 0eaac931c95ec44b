/*
 * Shows the current canvas's layers as rows in a docked panel, under controls for blend mode,
 * opacity, locks, clipping and selection source. layer_panel_canvas_refreshed copies the
 * document's layers into plain LayerPanelRow records and sets the controls from them; painting,
 * hit testing and the drop rules then work on those records. Input runs the other way: the list
 * and control callbacks turn clicks and drags into calls through layer_panel_shell, and the rows
 * change when a later refresh takes them again. The state lives in file-level globals for a single
 * panel. The list holds pointers into g_rows, so it must let go of them before they are freed.
 */
#include "ui/layerpanel.h"
#include "ui/selectpages.h"

#include <cstring>
#include <cwchar>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "pixel/blend.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "ui/cvwin.h"
#include "ui/viewsel.h"
#include "toolkit/listctl.h"
#include "toolkit/menu.h"
#include "toolkit/menupopup.h"
#include "toolkit/radio.h"
#include "toolkit/smallctl.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"
#include "ui/blendmenu.h"
#include "ui/panels.h"

// Each callback is tested for null before it is called, so the panel also runs with only some of
// them set; the matching action then does nothing.
LayerPanelShell layer_panel_shell;

namespace {

// Posted to the panel by a double click, so that the Layer Property dialog
// opens after the list finished with the click.
constexpr UINT k_open_property = WM_APP + 0x41;

// Sizes at 100 % scale.
constexpr i32 k_client_w = 200, k_client_h = 448;
constexpr i32 k_line_h = 20, k_gap = 4, k_label_w = 50;
constexpr i32 k_row_h = 36, k_indent = 12, k_eye_w = 20, k_expander_w = 14, k_thumb_w = 40;

// The blend mode texts by attribute value.
constexpr u32 k_blend_text_first = 0x207E0;
// The exclusive upper bound for layer_panel_blend_name, and the base of the item array's size in
// blend_choose. A new mode needs its text at the matching message id too.
constexpr i32 k_blend_count = 35;
// Modes 5 to 10 in the other style of names.
constexpr u32 k_blend_other_first = 0x20807;
constexpr u32 k_text_mode = 0x20803, k_text_opacity = 0x20804, k_text_lock = 0x20805, k_text_clip = 0x20308,
              k_text_source = 0x20309;
// The lock commands' names, shown as the lock buttons' tooltips.
constexpr u32 k_lock_tips[4] = {0x2012E, 0x2012F, 0x20130, 0x20131};
// Short marks of the four locks (their names are the tooltips).
const wchar_t* const k_lock_caption[4] = {L"α", L"P", L"M", L"■"};
// Which locks apply, by layer type (bit i = lock i).
constexpr u8 k_applicable_locks[16] = {0, 14, 14, 15, 15, 14, 14, 14, 14, 8, 8, 8, 8, 8, 0, 0};
// Types whose blend mode, opacity and clipping the panel sets: folders,
// raster, linework, shape and text layers.
constexpr u32 k_blend_types = 0x1D8;

// The list's record of a row; what it shows is g_data[index].
struct Row {
    // Must stay the first member: list_callback casts the ListItem pointer the list hands back
    // straight to a Row.
    ListItem head;
    // Equal to the row's own place in g_rows, so the same number serves for g_data and for the
    // list's item index.
    u32 index;
};

// A layer's thumbnail, kept for every open canvas so that a canvas made
// current again shows its thumbnails at once.
struct Thumb {
    // The pair of canvas and layer id is the key; thumb_of finds an entry by both, since ids and
    // not pointers tell whether a canvas is still open.
    u32 canvas_id;
    u32 layer_id;
    // Owned by the entry and released with mem_free when it is replaced, pruned or cleared.
    u32* pixels;
    i32 width, height;
};

// All of these are null while no panel exists; panel_proc clears them on WM_DESTROY, and the code
// that uses them tests for null.
HWND g_panel, g_list, g_mode_label, g_blend, g_opacity, g_lock_label, g_locks[4], g_clip, g_source;
HWND g_buttons[LAYER_BUTTON_COUNT];
// The buttons' commands (the ruler button opens its menu instead), the
// marks they show and their tooltips (the commands' names).
constexpr u32 k_button_commands[LAYER_BUTTON_COUNT] = {
    LAYER_PANEL_CMD_NEW_NORMAL, LAYER_PANEL_CMD_NEW_LINEWORK, LAYER_PANEL_CMD_NEW_FOLDER, 0,
    LAYER_PANEL_CMD_DELETE,     LAYER_PANEL_CMD_TRANSFER,     LAYER_PANEL_CMD_MERGE,      LAYER_PANEL_CMD_ERASE,
    LAYER_PANEL_CMD_NEW_MASK,   LAYER_PANEL_CMD_APPLY_MASK,
};
// Stand-ins for the button images until the skin carries them.
const wchar_t* const k_button_caption[LAYER_BUTTON_COUNT] = {L"New", L"Ink", L"Fold", L"Ruler", L"Del",
                                                             L"Trans", L"Merge", L"Erase", L"Mask", L"Apply"};
// k_text_cancel and k_text_property serve as menu entry ids but are no commands: menu_choice turns
// the first into 0, row_menu the second into LAYER_PANEL_CMD_PROPERTY.
constexpr u32 k_text_new_ruler = 0x20806, k_text_cancel = 0x20321, k_text_property = 0x2030D;
Canvas* g_canvas; // identity only: the canvas the rows were taken from
// 0 when no canvas is shown. It is the key for the thumbnails and the scroll memos of the rows on
// screen.
u32 g_canvas_id;
// g_rows and g_data are parallel arrays of g_row_count entries; both are null when the count is 0.
Row* g_rows;
LayerPanelRow* g_data;
u32 g_row_count;
ListItemList g_items;
Thumb* g_thumbs;
u32 g_thumb_count, g_thumb_capacity;
// The opacity slider's drag session, set from the first change of a drag until its end; while it
// is set, properties_take leaves the slider alone.
Session* g_drag;
DoubleClickDetector g_double;
// The row whose press waits for its release or for a drag, -1 for none. It is an index into the
// present rows, so rows_take resets it.
i32 g_pressed_index = -1;
// Where the list stood for each canvas last shown, so that a canvas made
// current again shows the rows it showed.
struct ScrollMemo {
    // 0 marks a slot not used yet, which is why scroll_remember refuses canvas id 0.
    u32 canvas_id;
    double position;
};
// The slots are filled in turn: with 16 of them taken, a seventeenth canvas overwrites the slot
// written first. A canvas that already has a slot keeps it and only its position changes.
constexpr u32 k_scroll_memos = 16;
ScrollMemo g_scroll_memos[k_scroll_memos];
u32 g_scroll_next;

// The eye column's drag and the last row it passed.
Session* g_eye_drag;
i32 g_eye_row = -1;
// A row dragged to another place in the list.
DragDetector g_detect;
// g_dragging is set once the pointer has moved far enough from the press. g_drop means something
// only while g_drop_valid is set.
bool g_dragging, g_drop_valid;
// The view selector's cell the dragged row would go to (-1 none).
i32 g_view_drop = -1;
LayerPanelDrop g_drop;
// The drop mark's colour.
constexpr u32 k_drop_colour = 0xFF0080;
// What the properties show: the current row's layer or the aggregate of
// the selected layers.
u32 g_current_type;
// -1 when the layers concerned differ in their mode or no mode is shown; blend_choose passes it to
// the popup as the present value.
i32 g_shown_blend = -1;

// The scale counts in 1/256, so 256 is 100 %. At 384 (150 %) a line of 20 becomes 20 * 384 / 256 =
// 30. Without a panel or a context the value comes back unchanged.
i32 scaled(i32 v)
{
    const UiContext* ctx = g_panel ? win_ui_context(g_panel) : nullptr;
    return v * (ctx ? ctx->scale : 256) / 256;
}

i32 scaled_for(const UiContext* ctx, i32 v) { return v * (ctx ? ctx->scale : 256) / 256; }

// While a modal operation runs, the panel takes no input. Without the callback nothing is refused.
bool input_refused() { return layer_panel_shell.modal_running && layer_panel_shell.modal_running(); }

// The common gate for commands that go through the shell's command callback. The controls above
// the list pass layer id 0, the rows their own id. For LAYER_PANEL_CMD_SELECT word0 is 0 for a
// plain click, 1 with Shift and 2 with Ctrl.
void run_command(u32 id, u32 layer_id, u32 word0 = 0, u32 word1 = 0)
{
    if (layer_panel_shell.command && !input_refused()) layer_panel_shell.command(id, layer_id, word0, word1);
}

Canvas* current_canvas() { return canvas_hooks.current_canvas ? canvas_hooks.current_canvas() : nullptr; }

void row_menu(u32 layer_id);

// ---- thumbnails ----

Thumb* thumb_of(u32 canvas_id, u32 layer_id)
{
    for (u32 i = 0; i < g_thumb_count; i++)
        if (g_thumbs[i].canvas_id == canvas_id && g_thumbs[i].layer_id == layer_id) return &g_thumbs[i];
    return nullptr;
}

void thumbs_clear()
{
    // The array and its capacity stay for reuse; layer_panel_destroy releases the array itself.
    for (u32 i = 0; i < g_thumb_count; i++) mem_free(g_thumbs[i].pixels);
    g_thumb_count = 0;
}

bool canvas_open(u32 canvas_id)
{
    // Goes by id through the list of open canvases, so no pointer to a canvas that may be closed
    // has to be followed.
    for (const Canvas* c = canvas_list.first; c; c = c->next)
        if (c->id == canvas_id) return true;
    return false;
}

bool has_layer(const Canvas* c, u32 layer_id)
{
    for (const Layer* l = c->layers.first; l; l = l->next)
        if (l->id == layer_id) return true;
    return false;
}

// Drops the thumbnails of closed canvases and of the shown canvas's layers
// that are gone.
void thumbs_prune(const Canvas* shown)
{
    // Closes the gaps in place. n does not run ahead of i, so a write hits only an entry already
    // dealt with. With entries A, B, C and B's layer gone, B's pixels are freed, C moves to slot 1
    // and the count becomes 2.
    u32 n = 0;
    for (u32 i = 0; i < g_thumb_count; i++) {
        const Thumb& t = g_thumbs[i];
        // Only the shown canvas has its layers checked. Thumbnails of other open canvases stay
        // until their canvas is shown or closed, and with no canvas shown everything of an open
        // canvas stays.
        const bool kept = canvas_open(t.canvas_id) && (!shown || t.canvas_id != shown->id || has_layer(shown, t.layer_id));
        if (kept) g_thumbs[n++] = t;
        else mem_free(t.pixels);
    }
    g_thumb_count = n;
}

// ---- rows ----

void row_name(const Layer* l, wchar_t* out, size_t capacity)
{
    // The number's top bit chooses the form: base "Layer" with 0 gives "Layer", with 3 "Layer3",
    // and with 0x80000002 "Layer(2)". A missing base counts as empty text.
    const wchar_t* base = l->name_base ? l->name_base : L"";
    const u32 n = l->name_number;
    if (!n) swprintf(out, capacity, L"%ls", base);
    else if (n & 0x80000000u) swprintf(out, capacity, L"%ls(%u)", base, n & 0x7FFFFFFFu);
    else swprintf(out, capacity, L"%ls%u", base, n);
}

bool is_row_layer(const Layer* l)
{
    // Mask layers, internal layers and layers with a float owner get no row. A current layer of
    // the LMSK type is stood for by its owner's row, see current_row_layer.
    return l->type != LAYER_TYPE_LMSK && l->type != LAYER_TYPE_MASK && l->type != LAYER_TYPE_INTERNAL &&
           !l->float_owner;
}

// The row record of a layer, shown in the list or not.
void row_of(const Canvas* c, const Layer* l, const Layer* current, LayerPanelRow* r)
{
    // The thumbnail fields are not set here, so the callers zero the record first; list_callback
    // fills them in at paint time.
    r->layer_id = l->id;
    r->type = l->type;
    r->depth = l->folder_depth;
    r->visible = l->visible;
    r->effective_visible = l->effective_visible;
    r->open = l->open;
    // Set only while more than one layer is selected. The rest of the panel relies on this: a
    // selected row means that an action concerns several layers.
    r->selected = l->selected && c->selected_count > 1;
    r->current = l == current;
    r->clipped = l->attrs[LAYER_ATTR_CGRP] != 0;
    // Bits 0 to 3 are the locks the buttons show. Bits 4 to 7 are a second set of the same four,
    // which counts in all_locks as well: lock_bits 0x81 gives locks 1 and all_locks 9.
    r->locks = (u8)(l->lock_bits & 0xF);
    r->all_locks = (u8)((l->lock_bits | l->lock_bits >> 4) & 0xF);
    r->locked = r->all_locks != 0;
    r->has_mask = l->layer_mask != nullptr;
    r->selection_source = l->selection_source;
    r->subtree_height = l->subtree_height;
    r->solo_content = l->solo_content_mark;
    r->blend = l->attrs[LAYER_ATTR_BLND];
    r->opacity = l->attrs[LAYER_ATTR_OPAC];
    row_name(l, r->name, sizeof r->name / sizeof r->name[0]);
}

const Layer* current_row_layer(const Canvas* c)
{
    // Null for no canvas or no current layer. A mask without an owner comes back as it is and then
    // matches no row.
    const Layer* current = c ? c->current_layer : nullptr;
    return current && current->type == LAYER_TYPE_LMSK && current->owner ? current->owner : current;
}

void rows_free()
{
    // The list must not hold g_items any more when this runs: rows_take detaches it first, and
    // layer_panel_destroy destroys the window first.
    if (g_rows) mem_free(g_rows);
    if (g_data) mem_free(g_data);
    g_rows = nullptr;
    g_data = nullptr;
    g_row_count = 0;
    g_items = {};
}

// The rows of the canvas's layers whose folders are open, from the top.
void rows_take(Canvas* c)
{
    const Layer* current = current_row_layer(c);
    // The list lets go of the old rows before they are freed.
    if (g_list) listctl_set_item_list(g_list, nullptr);
    rows_free();
    // A press or drag under way refers to the old rows by index, and the new rows may stand in
    // another order, so it is dropped.
    g_dragging = g_drop_valid = false;
    g_pressed_index = -1;
    // Counted with the same test as the loop that fills the arrays, so that each is allocated once
    // at its final size. The list gets pointers into rows, which therefore must not move later.
    u32 count = 0;
    if (c)
        for (const Layer* l = c->layers.first; l; l = l->next)
            if (is_row_layer(l) && l->shown_in_panel) count++;
    Row* rows = count ? static_cast<Row*>(mem_alloc(sizeof(Row) * count)) : nullptr;
    auto* data = count ? static_cast<LayerPanelRow*>(mem_alloc(sizeof(LayerPanelRow) * count)) : nullptr;
    // Also the way for an empty canvas. If only one of the two allocations succeeded it is given
    // back, and the panel shows no rows instead of half-built ones.
    if (!rows || !data) {
        if (rows) mem_free(rows);
        if (data) mem_free(data);
        rows = nullptr;
        data = nullptr;
        count = 0;
    } else {
        // Clears the list links in each head and the thumbnail fields that row_of leaves alone.
        memset(rows, 0, sizeof(Row) * count);
        memset(data, 0, sizeof(LayerPanelRow) * count);
    }
    u32 i = 0;
    for (const Layer* l = c && rows ? c->layers.first : nullptr; l && i < count; l = l->next) {
        if (!is_row_layer(l) || !l->shown_in_panel) continue;
        Row& row = rows[i];
        row.head.height_spec = -1;
        row.index = i;
        // i goes up only here, after row.index took the old value, so a row and its record share
        // one index.
        row_of(c, l, current, &data[i++]);
        list_items_append(&g_items, &row.head);
    }
    g_rows = rows;
    g_data = data;
    g_row_count = i;
    if (g_list) {
        // With no rows the list keeps the null item list set at the start.
        if (g_row_count) listctl_set_item_list(g_list, &g_items);
        listctl_relayout(g_list);
        InvalidateRect(g_list, nullptr, FALSE);
    }
}

// Null for -1 and for an index past the end, so a click below the last row or with nothing pressed
// needs no separate test.
const LayerPanelRow* row_at(i32 index) { return index >= 0 && (u32)index < g_row_count ? &g_data[index] : nullptr; }

// ---- the row's parts, in row pixels ----

struct RowParts {
    i32 eye_left, eye_right;
    i32 expander_left, expander_right; // empty for layers
    i32 thumb_left, thumb_right;       // empty for folders and rulers
    i32 text_left;
};

RowParts row_parts(const UiContext* ctx, const LayerPanelRow* r)
{
    // Each part starts where the one before it ends, and a missing part has no width. At 100 % a
    // folder at depth 0 has its eye at 2 to 22, expander 22 to 36 and text from 40; a raster layer
    // at depth 1 has its eye at 14 to 34, thumbnail 34 to 74 and text from 78.
    RowParts p = {};
    p.eye_left = scaled_for(ctx, 2 + k_indent * r->depth);
    p.eye_right = p.eye_left + scaled_for(ctx, k_eye_w);
    p.expander_left = p.expander_right = p.eye_right;
    if (r->type == LAYER_TYPE_FOLD) p.expander_right += scaled_for(ctx, k_expander_w);
    p.thumb_left = p.thumb_right = p.expander_right;
    if (r->type != LAYER_TYPE_FOLD && r->type < LAYER_TYPE_NGRD) p.thumb_right += scaled_for(ctx, k_thumb_w);
    p.text_left = p.thumb_right + scaled_for(ctx, 4);
    return p;
}

u32 mix(u32 a, u32 b, u32 weight)
{
    // Blends each of the three bytes by itself; weight is b's share out of 256 and must not exceed
    // it. 0 gives a unchanged; at 110 a byte of 255 against 0 becomes 255 * 146 >> 8 = 145. The
    // top byte of the result is 0.
    u32 out = 0;
    for (u32 s = 0; s < 24; s += 8) {
        const u32 x = a >> s & 0xFF, y = b >> s & 0xFF;
        out |= ((x * (256 - weight) + y * weight) >> 8) << s;
    }
    return out;
}

u32 text_colour(const UiContext* ctx)
{
    const u32 bg = ctx ? ctx->colours[UI_COLOUR_LIST_BACKGROUND] : 0xFFFFFF;
    // Rough brightness with the colour parts weighed 3:6:1. White gives 255 and black text; a
    // background of 0x404040 gives 64 and light text.
    const u32 lum = ((bg >> 16 & 0xFF) * 3 + (bg >> 8 & 0xFF) * 6 + (bg & 0xFF)) / 10;
    return lum > 128 ? 0x000000 : 0xF0F0F0;
}

void draw_eye(Surface* s, const UiContext* ctx, const LayerPanelRow* r, i32 left, i32 right, i32 height, u32 ink)
{
    const i32 size = scaled_for(ctx, 12);
    const i32 x = left + (right - left - size) / 2, y = (height - size) / 2;
    // The frame is drawn for a hidden layer too and only the disc is left out, so the eye column
    // still shows where to click.
    surface_frame_xywh(s, x, y, size, size, ink);
    if (!r->visible) return;
    // Dimmed when an enclosing folder hides the layer.
    const u32 pupil = r->effective_visible ? ink : mix(ink, ctx->colours[UI_COLOUR_LIST_BACKGROUND], 150);
    surface_fill_disc(s, x + size / 2.0, y + size / 2.0, size * 0.32, pupil);
}

void draw_expander(Surface* s, const UiContext* ctx, const LayerPanelRow* r, i32 left, i32 right, i32 height, u32 ink)
{
    const i32 size = scaled_for(ctx, 8);
    const i32 x = left + (right - left - size) / 2, y = (height - size) / 2;
    // An open folder shows a bar across, a closed one a plus.
    surface_fill_xywh(s, x, y + size / 2, size, 1, ink);
    if (!r->open) surface_fill_xywh(s, x + size / 2, y, 1, size, ink);
}

void draw_thumbnail(Surface* s, const UiContext* ctx, const LayerPanelRow* r, i32 left, i32 right, i32 height)
{
    // The part less a margin: at 100 % and a row of 36 the box is 36 wide and 30 high.
    // layer_panel_thumbnail_rect repeats these margins and has to change along with them.
    const i32 box_w = right - left - scaled_for(ctx, 4), box_h = height - scaled_for(ctx, 6);
    const i32 bx = left + scaled_for(ctx, 2), by = scaled_for(ctx, 3);
    surface_fill_xywh(s, bx, by, box_w, box_h, 0xFFFFFF);
    surface_frame_xywh(s, bx - 1, by - 1, box_w + 2, box_h + 2, ctx->colours[UI_COLOUR_SEPARATOR]);
    const i32 tw = r->thumbnail_width, th = r->thumbnail_height;
    // With no thumbnail yet, the white box and its frame stay as a placeholder.
    if (!r->thumbnail || tw <= 0 || th <= 0 || box_w <= 0 || box_h <= 0) return;
    // Fitted into the box with its proportions, nearest pixel.
    i32 w = box_w, h = (i32)((i64)th * box_w / tw);
    // The width is filled first and the height takes over if that is too tall. In a box of 36 by
    // 30 an image of 200 by 100 becomes 36 by 18; one of 100 by 200 would be 72 high, so it
    // becomes 15 by 30.
    if (h > box_h) {
        h = box_h;
        w = (i32)((i64)tw * box_h / th);
    }
    // A very long, thin image can round down to nothing: 1000 by 1 in a box 36 wide gives a height
    // of 0, and the box stays white.
    if (w <= 0 || h <= 0) return;
    auto* px = static_cast<u32*>(mem_alloc((size_t)w * (size_t)h * 4));
    if (!px) return;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) px[(size_t)y * w + x] = r->thumbnail[(size_t)(y * th / h) * tw + (size_t)(x * tw / w)];
    surface_put_pixels_xywh(s, bx + (box_w - w) / 2, by + (box_h - h) / 2, w, h, px, w);
    mem_free(px);
}

} // namespace

const wchar_t* layer_panel_blend_name(i32 mode)
{
    // The range test also catches -1, which stands for differing modes. Callers have to handle the
    // null they get then.
    if (mode < 0 || mode >= k_blend_count) return nullptr;
    const bool other = layer_panel_shell.other_blend_names && layer_panel_shell.other_blend_names();
    if (other && mode >= 5 && mode <= 10) return msgtab_text(k_blend_other_first + (u32)(mode - 5));
    return msgtab_text(k_blend_text_first + (u32)mode);
}

void layer_panel_paint_row(Surface* s, const UiContext* ctx, const LayerPanelRow* r, u32 list_state, i32 width,
                           i32 height)
{
    // Draws from the record and the context alone, not from the panel's rows. The helpers below
    // use ctx without a test, so this return guards them.
    if (!ctx) return;
    const u32 bg = ctx->colours[UI_COLOUR_LIST_BACKGROUND];
    const u32 accent = ctx->accent_colour & 0xFFFFFF;
    // The current row wins over a selected one, and that over the row under the pointer; the
    // accent's share falls from 110 to 55 to 25 of 256.
    u32 back = bg;
    if (r->current) back = mix(bg, accent, 110);
    else if (r->selected) back = mix(bg, accent, 55);
    else if (list_state & LIST_DRAW_HOT) back = mix(bg, accent, 25);
    surface_fill_ltrb(s, 0, 0, width, height, back);
    surface_fill_xywh(s, 0, height - 1, width, 1, ctx->colours[UI_COLOUR_SEPARATOR]);
    const u32 ink = text_colour(ctx);
    const RowParts p = row_parts(ctx, r);
    // A clipped layer's bar left of its eye.
    if (r->clipped) surface_fill_xywh(s, p.eye_left - scaled_for(ctx, 2), 2, scaled_for(ctx, 2), height - 4, accent);
    draw_eye(s, ctx, r, p.eye_left, p.eye_right, height, ink);
    if (p.expander_right > p.expander_left) draw_expander(s, ctx, r, p.expander_left, p.expander_right, height, ink);
    if (p.thumb_right > p.thumb_left) draw_thumbnail(s, ctx, r, p.thumb_left, p.thumb_right, height);
    surface_select_font(s, ctx->fonts[0]);
    // The name takes the upper half of the row and the attribute line the lower one;
    // layer_panel_row_rect reports the same upper half as the name's place.
    const Rect name = {p.text_left, 0, width - 2, height / 2};
    surface_draw_string(s, &name, ink, SURFACE_ALIGN_VCENTRE, r->name);
    // The attribute line: blend mode, locks, opacity; what differs from
    // the default in the accent colour.
    wchar_t line[96];
    const wchar_t* blend = layer_panel_blend_name(r->blend);
    swprintf(line, 96, L"%ls%ls %d%%", blend ? blend : L"", r->locked ? L" [L]" : L"", r->opacity);
    // Mode 0 counts as the default for every type, mode 1 for every type but a folder. So a folder
    // at 100 % with mode 1 has its line in the accent colour, a raster layer with the same values
    // does not.
    const bool plain = r->opacity == 100 && (r->blend == 0 || (r->blend == 1 && r->type != LAYER_TYPE_FOLD));
    const Rect attr = {p.text_left, height / 2, width - 2, height - 1};
    surface_draw_string(s, &attr, plain ? mix(ink, back, 100) : accent, SURFACE_ALIGN_VCENTRE, line);
}

namespace {

// ---- the list ----

enum Zone { ZONE_NONE, ZONE_EYE, ZONE_EXPANDER, ZONE_THUMB, ZONE_NAME };

// Finds the part of a row at x, with the same row_parts that painting uses. The indent left of the
// eye gives ZONE_NONE, where a press does nothing: at depth 2 and 100 % that is x below 26.
Zone zone_of(const UiContext* ctx, const LayerPanelRow* r, i32 x)
{
    const RowParts p = row_parts(ctx, r);
    if (x >= p.eye_left && x < p.eye_right) return ZONE_EYE;
    if (x >= p.expander_left && x < p.expander_right) return ZONE_EXPANDER;
    if (x >= p.thumb_left && x < p.thumb_right) return ZONE_THUMB;
    // Tested last, because the expander and the thumbnail also lie right of the eye. What is left
    // over, the small gap before the text included, counts as the name.
    if (x >= p.eye_right) return ZONE_NAME;
    return ZONE_NONE;
}

void eye_drag_end()
{
    // May be called with no drag running, so that the press, the release, a lost capture and the
    // panel's destruction can all use it.
    if (g_eye_drag) session_drag_end(&g_eye_drag);
    g_eye_drag = nullptr;
    g_eye_row = -1;
}

void drag_reset()
{
    // Noted before the flags are cleared: the list needs repainting only if a drop mark is on
    // screen.
    const bool shown = g_dragging && g_drop_valid;
    g_view_drop = -1;
    view_selector_mark(-1);
    g_pressed_index = -1;
    g_dragging = g_drop_valid = false;
    drag_detect_reset(&g_detect);
    if (shown && g_list) InvalidateRect(g_list, nullptr, FALSE);
}

// What a press does, by the part of the row and the modifiers held
// (position: Shift 1, Ctrl 2, Alt 4).
enum PressCode : u8 {
    // The press tables below write this value as a plain 1.
    PRESS_NONE = 1,
    PRESS_ROW = 2,      // select on release, drag, or a double click
    PRESS_FOLDER = 3,   // open or close
    PRESS_RANGE = 4,    // select with Shift
    PRESS_TOGGLE = 5,   // select with Ctrl
    PRESS_PICTURE = 6,  // select on release or drag
    PRESS_VISIBLE = 8,  // visibility
    PRESS_MARK = 9,     // mark the folder for visibility changes
    PRESS_ALONE = 10,   // show the layer alone
    PRESS_PXO_SET = 15, // the selection from the pixels' opacity: set, add, delete, cull
};
// Position 2 (Ctrl) gives PRESS_TOGGLE, position 3 (Shift and Ctrl) nothing.
constexpr u8 k_press_name[8] = {PRESS_ROW, PRESS_RANGE, PRESS_TOGGLE, 1, 1, 1, 1, 1};
constexpr u8 k_press_eye[8] = {PRESS_VISIBLE, 1, 1, 1, PRESS_ALONE, 1, 1, 1};
// Differs from the eye of other layers only at position 2, where Ctrl marks the folder.
constexpr u8 k_press_folder_eye[8] = {PRESS_VISIBLE, 1, PRESS_MARK, 1, PRESS_ALONE, 1, 1, 1};
// Ctrl is at the start of all four opacity codes: alone it sets, with Shift (3) it adds, with Alt
// (6) it deletes and with both (7) it culls. The picture table has the same entries except for the
// plain press.
constexpr u8 k_press_expander[8] = {PRESS_FOLDER, PRESS_RANGE, PRESS_PXO_SET, PRESS_PXO_SET + 1, 1, 1,
                                    PRESS_PXO_SET + 2, PRESS_PXO_SET + 3};
constexpr u8 k_press_picture[8] = {PRESS_PICTURE, PRESS_RANGE, PRESS_PXO_SET, PRESS_PXO_SET + 1, 1, 1,
                                   PRESS_PXO_SET + 2, PRESS_PXO_SET + 3};

u32 press_code(Zone z, const LayerPanelRow* r, u32 key_flags)
{
    // Shift and Ctrl come with the mouse message's flags. Those flags have no bit for Alt, so its
    // state is read from the keyboard.
    const u32 pos = (key_flags & MK_SHIFT ? 1u : 0u) | (key_flags & MK_CONTROL ? 2u : 0u) |
                    (GetKeyState(VK_MENU) & 0x8000 ? 4u : 0u);
    switch (z) {
    case ZONE_EYE: return (r->type == LAYER_TYPE_FOLD ? k_press_folder_eye : k_press_eye)[pos];
    case ZONE_EXPANDER: return k_press_expander[pos];
    case ZONE_THUMB: return k_press_picture[pos];
    case ZONE_NAME: return k_press_name[pos];
    default: return PRESS_NONE;
    }
}

void row_press(HWND list, const ListPosition* at, UiContext* ctx)
{
    const LayerPanelRow* row = row_at(at->index);
    // Comes before the tests below, so a press that is refused or hits no row still clears what an
    // earlier press left behind.
    drag_reset();
    if (!row || input_refused()) return;
    const u32 code = press_code(zone_of(ctx, row, at->offset_x), row, (u32)at->key_flags);
    switch (code) {
    case PRESS_VISIBLE: {
        // A selected row stands for the selection; another starts the eye
        // column's drag.
        Canvas* c = current_canvas();
        // A drag still open would lose its session when a new one starts in the same variable.
        eye_drag_end();
        // While a layer is shown alone the eyes end that (the layers look
        // hidden however their own visibility stands), but for the contents
        // of the folders the show-alone walk met, which keep switching.
        if (c && c->solo_layer_id && !row->solo_content) {
            // The command goes to the layer that is shown alone, not to the row pressed; this
            // press changes no visibility of its own.
            run_command(LAYER_PANEL_CMD_SHOW_ALONE, c->solo_layer_id);
            return;
        }
        // Without a canvas or the drag callback the plain command is used as well, so a click on
        // the eye still switches the one layer.
        if (row->selected || !c || !layer_panel_shell.visibility_drag_begin) {
            run_command(LAYER_PANEL_CMD_VISIBILITY, row->layer_id);
        } else if (layer_panel_shell.visibility_drag_begin(&g_eye_drag, c, row->layer_id) == 0) {
            g_eye_row = at->index;
        } else {
            // Later steps take a non-null g_eye_drag for a running drag, so a failed start must
            // leave it null.
            g_eye_drag = nullptr;
        }
        return;
    }
    case PRESS_MARK: run_command(LAYER_PANEL_CMD_MARKING, row->layer_id); return;
    case PRESS_ALONE: run_command(LAYER_PANEL_CMD_SHOW_ALONE, row->layer_id); return;
    case PRESS_FOLDER: run_command(LAYER_PANEL_CMD_OPEN_FOLDER, row->layer_id); return;
    case PRESS_RANGE: run_command(LAYER_PANEL_CMD_SELECT, row->layer_id, 1); return;
    case PRESS_TOGGLE: run_command(LAYER_PANEL_CMD_SELECT, row->layer_id, 2); return;
    case PRESS_PXO_SET:
    case PRESS_PXO_SET + 1:
    case PRESS_PXO_SET + 2:
    case PRESS_PXO_SET + 3:
        // The four codes follow one another in the same order as the commands: Shift and Ctrl on a
        // thumbnail give code 16 and so LAYER_PANEL_CMD_PXO_FIRST + 1.
        if (layer_panel_shell.row_command)
            layer_panel_shell.row_command(LAYER_PANEL_CMD_PXO_FIRST + code - PRESS_PXO_SET, row->layer_id);
        return;
    case PRESS_ROW:
    case PRESS_PICTURE: break;
    default: return;
    }
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(list, &p);
    const bool doubles = !layer_panel_shell.no_double_click || !layer_panel_shell.no_double_click();
    // Only the name opens the properties; a press on the thumbnail selects or drags however
    // quickly it is repeated. Because of the order of the tests, other presses do not reach the
    // detector.
    if (code == PRESS_ROW && doubles && dblclick_detect(&g_double, list, (u32)at->index, 0, p.x, p.y)) {
        // The layer's id is sent and not the row's index, since the rows may be taken again before
        // the message arrives. g_pressed_index stays -1, so the release that follows selects
        // nothing.
        PostMessageW(g_panel, k_open_property, row->layer_id, 0);
        return;
    }
    // A plain press selects on its release over the same row, or drags the
    // row once the pointer moved far enough.
    g_pressed_index = at->index;
    drag_detect_begin(&g_detect, list, p.x, p.y, -1);
}

// The pointer moved with the button down: the drop place under it.
void row_drag(HWND list, POINT p)
{
    // An eye drag and a row drag exclude each other: the press that starts the first leaves
    // g_pressed_index at -1.
    if (g_eye_drag && (GetKeyState(VK_LBUTTON) & 0x8000)) {
        // Every row the pointer enters joins the eye column's drag.
        const ListControl* c = listctl_get(list);
        i32 cell_w = 0, cell_h = 0;
        listctl_cell_size(list, &cell_w, &cell_h);
        // A point above the first row has to be caught before the division, which rounds towards
        // zero: -5 / 36 would give row 0.
        if (!c || cell_h <= 0 || p.y + c->scroll_y < 0) return;
        // With rows of 36, scrolled by 72, a pointer at y 10 is over row 82 / 36 = 2.
        const i32 over = (p.y + c->scroll_y) / cell_h;
        // Moves within one row report nothing more; a row is passed on once each time the pointer
        // enters it.
        if (over == g_eye_row || over >= (i32)g_row_count) return;
        g_eye_row = over;
        if (layer_panel_shell.visibility_drag_push) layer_panel_shell.visibility_drag_push(g_eye_drag, g_data[over].layer_id);
        return;
    }
    if (g_pressed_index < 0 || !(GetKeyState(VK_LBUTTON) & 0x8000)) return;
    if (!g_dragging) {
        // Until the pointer has moved far enough the press is still a click, and row_release
        // selects the row.
        if (drag_detect_check(&g_detect, p.x, p.y) == DRAG_IDLE) return;
        g_dragging = true;
    }
    const ListControl* c = listctl_get(list);
    i32 cell_w = 0, cell_h = 0;
    listctl_cell_size(list, &cell_w, &cell_h);
    RECT client;
    GetClientRect(list, &client);
    LayerPanelDrop drop = {};
    bool valid = false;
    if (c && cell_h > 0 && PtInRect(&client, p)) {
        const i32 y = p.y + c->scroll_y;
        u32 over = y < 0 ? 0 : (u32)(y / cell_h);
        // Everything below the last row becomes g_row_count, which layer_panel_drop_at takes as
        // past the end.
        if (over > g_row_count) over = g_row_count;
        valid = layer_panel_drop_at(g_data, g_row_count, (u32)g_pressed_index, over, y - (i32)over * cell_h, cell_h,
                                    &drop);
    }
    listctl_autoscroll_from_cursor(list);
    // Over the view selector the row may go to another canvas.
    POINT screen = p;
    ClientToScreen(list, &screen);
    g_view_drop = view_selector_drop_target(screen, g_canvas);
    view_selector_mark(g_view_drop);
    // Repaints only when the mark changes, not with every move of the mouse.
    if (valid != g_drop_valid || (valid && memcmp(&drop, &g_drop, sizeof drop) != 0)) {
        g_drop_valid = valid;
        g_drop = drop;
        InvalidateRect(list, nullptr, FALSE);
    }
}

void row_release(const ListPosition* at)
{
    if (g_eye_drag) {
        eye_drag_end();
        return;
    }
    // These copies have to be made first, since drag_reset clears the globals; it also removes the
    // drop mark before the command changes the rows.
    const i32 pressed = g_pressed_index;
    const bool dragged = g_dragging, valid = g_drop_valid;
    const LayerPanelDrop drop = g_drop;
    const i32 view_drop = g_view_drop;
    drag_reset();
    if (dragged) {
        const LayerPanelRow* row = row_at(pressed);
        // A cell of the view selector wins over a place in the list. The release ends here even
        // when the view cannot be found or the move is refused.
        if (row && view_drop >= 0) {
            ViewRecord* v = cvwin_nth((u32)view_drop);
            if (v && layer_panel_shell.drop_on_view && !input_refused())
                layer_panel_shell.drop_on_view(v, g_canvas, row->layer_id);
            return;
        }
        if (row && valid && layer_panel_shell.move_layers && !input_refused())
            layer_panel_shell.move_layers(row->layer_id, drop.target_id, drop.relation);
        return;
    }
    const LayerPanelRow* row = row_at(at->index);
    // A click counts only when it is released over the row it was pressed on. This also ignores
    // the release after a double click, which left no pressed row.
    if (!row || at->index != pressed) return;
    // A click on the current row does nothing if it is the only layer selected. With several
    // selected it is sent, so that the selection can shrink to this row.
    if (!row->current || row->selected) run_command(LAYER_PANEL_CMD_SELECT, row->layer_id, 0);
}

void draw_drop_mark(Surface* s, const UiContext* ctx, u32 mark, i32 width, i32 height)
{
    // Mark 0 is a line at the top edge, 1 one at the bottom edge, and any other value a frame
    // round the row, for a drop into a folder.
    const i32 t = scaled_for(ctx, 2);
    if (mark == 0) surface_fill_xywh(s, 0, 0, width, t, k_drop_colour);
    else if (mark == 1) surface_fill_xywh(s, 0, height - t, width, t, k_drop_colour);
    else surface_frame_thick_ltrb(s, 0, 0, width, height, k_drop_colour, t, t);
}

i64 list_callback(HWND w, i32, UINT code, WPARAM wp, LPARAM lp, UiContext* ctx, void*)
{
    switch (code) {
    case CTLN_DRAWITEM: {
        auto* d = (const ListDrawItem*)lp;
        const Row* row = d->item ? reinterpret_cast<const Row*>(d->item) : nullptr;
        if (!row || row->index >= g_row_count) return 0;
        // Painted from a copy, so the pixel pointer lives only for this call. g_data holds no
        // pointer to pixels that thumbs_prune or a newer thumbnail may free.
        LayerPanelRow r = g_data[row->index];
        if (const Thumb* t = thumb_of(g_canvas_id, r.layer_id)) {
            r.thumbnail = t->pixels;
            r.thumbnail_width = t->width;
            r.thumbnail_height = t->height;
        }
        layer_panel_paint_row((Surface*)wp, ctx, &r, g_dragging ? d->state & ~(u32)LIST_DRAW_PRESSED : d->state, d->width,
                              d->height);
        if (g_dragging && g_drop_valid && g_drop.mark_row == row->index)
            draw_drop_mark((Surface*)wp, ctx, g_drop.mark, d->width, d->height);
        return 1;
    }
    case CTLN_HITPOINT: row_drag(w, *(const POINT*)wp); return 0;
    case CTLN_ITEMCLICK: row_press(w, (const ListPosition*)wp, ctx); return 0;
    case CTLN_ITEMRELEASE: row_release((const ListPosition*)wp); return 0;
    case CTLN_ITEMRCLICK: {
        // A right click gives up a press or drag under way before the menu takes over the mouse.
        drag_reset();
        const LayerPanelRow* row = row_at(((const ListPosition*)wp)->index);
        if (row) row_menu(row->layer_id);
        return 0;
    }
    case CTLN_CAPTURELOST:
        // Without the capture no release may come, so both kinds of drag end here and nothing is
        // moved.
        eye_drag_end();
        drag_reset();
        return 0;
    }
    return 0;
}

} // namespace

// Works out where a dragged row d would land, with the pointer y pixels into row over of height h.
// The result names the row to mark, the mark (0 above, 1 below, 2 into), the target layer and the
// relation to it. False means the drop is refused: onto what moves itself, to where the row
// already stands, or too deep. It reads only its arguments, so it can be tried without a window.
bool layer_panel_drop_at(const LayerPanelRow* rows, u32 n, u32 d, u32 over, i32 y, i32 h, LayerPanelDrop* out)
{
    if (!rows || d >= n || !out) return false;
    // Row i's contents are the rows after it that stand deeper.
    auto subtree_end = [&](u32 i) {
        // For depths 0 1 1 0 the contents of row 0 end at 3, and those of row 1 at 2, right after
        // itself.
        u32 j = i + 1;
        while (j < n && rows[j].depth > rows[i].depth) j++;
        return j;
    };
    // What moves: the dragged row with its contents, or with a selected row
    // every selected row with theirs.
    const bool selection = rows[d].selected;
    auto moved = [&](u32 i) {
        if (!selection) return i >= d && i < subtree_end(d);
        // With a selection, row i moves if it is selected itself or lies within a selected folder
        // above it.
        for (u32 k = 0; k <= i; k++)
            if (rows[k].selected && i < subtree_end(k)) return true;
        return false;
    };
    // The tallest of the moved subtrees decides whether the nesting limit holds. Into a folder at
    // depth 8, a height of 2 gives 8 + 1 + 2 = 11 and is refused, while a height of 1 is allowed.
    u32 height = rows[d].subtree_height;
    if (selection)
        for (u32 k = 0; k < n; k++)
            if (rows[k].selected && rows[k].subtree_height > height) height = rows[k].subtree_height;
    if (over >= n) {
        // Past the last row: after the last row at the top level.
        u32 last = n - 1;
        while (last > 0 && rows[last].depth) last--;
        // A selection goes after the last top-level row that stays: the
        // last row may move with it.
        while (selection && moved(last) && last > 0) {
            // Steps back to the top-level row before this one, skipping the deeper rows between
            // them, until one is found that stays or row 0 is reached.
            last--;
            while (last > 0 && rows[last].depth) last--;
        }
        // If the last top-level row is itself what moves, the drop would change nothing. The line
        // is drawn under the last row shown although the target may stand higher: with depths 0 1
        // 1 the mark is at row 2 and the target is row 0. The depth needs no test, as the rows
        // land at the top level.
        if (moved(last)) return false;
        *out = {n - 1, 1, rows[last].layer_id, 1};
        return true;
    }
    // A folder cannot go next to or into its own contents, nor a row onto itself.
    if (moved(over)) return false;
    const LayerPanelRow& t = rows[over];
    const bool folder = t.type == LAYER_TYPE_FOLD;
    // Rounded up. A folder row of 36 has quarters of 9: y 0 to 8 is above, 9 to 26 into and 27 to
    // 35 below. Another layer of that height splits at 18 and cannot be entered.
    const i32 quarter = (h + 3) / 4;
    const u32 where = folder ? (y < quarter ? 0 : y >= h - quarter ? 1 : 2) : (y < h / 2 ? 0 : 1);
    if (!selection) {
        // Right above its next sibling or right below its previous one the
        // dragged row would stay where it is.
        if (where == 0) {
            // The deeper rows just before the target belong to its previous sibling. Walking back
            // over them leaves k - 1 at that sibling, or at the enclosing folder, which the depth
            // test rules out.
            u32 k = over;
            while (k > 0 && rows[k - 1].depth > t.depth) k--;
            if (k > 0 && rows[k - 1].depth == t.depth && k - 1 == d) return false;
        } else if (where == 1) {
            // The first row after the target's contents is its next sibling if it has the same
            // depth; if that is the dragged row, it already stands right below.
            const u32 j = subtree_end(over);
            if (j < n && rows[j].depth == t.depth && j == d) return false;
        }
    }
    // Folders nest ten deep at most.
    if (t.depth + (where == 2 ? 1u : 0u) + height >= 11) return false;
    *out = {over, where, t.layer_id, where == 2 ? 2u : where};
    return true;
}

namespace {

// Row i's contents are the rows after it that stand deeper.
u32 subtree_end_of(const LayerPanelRow* rows, u32 n, u32 i)
{
    u32 j = i + 1;
    while (j < n && rows[j].depth > rows[i].depth) j++;
    return j;
}

// Types from 32 up are refused first, because a shift by 32 or more is undefined.
bool is_type(u32 type, u32 mask) { return type < 32 && (mask >> type & 1); }

// What the buttons may do for the current layer ci (and the selection).
void buttons_of(const LayerPanelRow* rows, u32 n, u32 ci, LayerPanelProperties* s)
{
    // Expects ci to be a valid index, the can_ flags still false, and frozen and all_visible
    // already worked out, since the last two tests build on them. rows must include the contents
    // of closed folders, or the neighbours and the delete rule come out wrong.
    const LayerPanelRow& c = rows[ci];
    bool several = false, paint = false, paint_visible = true, normal_with_mask = false;
    for (u32 i = 0; i < n; i++) {
        const LayerPanelRow& l = rows[i];
        several |= l.selected != 0;
        if (!l.current && !l.selected) continue;
        // Raster, linework and shape layers hold paint to erase.
        if (is_type(l.type, 1u << LAYER_TYPE_NORM | 1u << LAYER_TYPE_LIWK | 1u << LAYER_TYPE_SHAP)) {
            paint = true;
            // One hidden layer among those with paint is enough to switch erasing off for all of
            // them.
            paint_visible &= l.effective_visible != 0;
        }
        normal_with_mask |= l.type == LAYER_TYPE_NORM && l.has_mask;
    }
    // Delete takes the current and the selected layers with the contents of
    // their folders; it refuses to leave the canvas without a layer.
    for (u32 i = 0; i < n && !s->can_delete;) {
        // Jumps over a row that would go, contents included; the first row outside all of them
        // proves that something stays. If the canvas holds a single current folder with three
        // layers, i jumps from 0 to 4 and deleting stays off.
        if (rows[i].current || rows[i].selected) i = subtree_end_of(rows, n, i);
        else s->can_delete = true;
    }
    s->can_erase = paint && paint_visible;
    s->can_apply_mask = normal_with_mask;
    // Merging, transferring and a new mask are offered for a single layer only.
    if (!several) {
        // The layer below in the same folder, and the one above.
        const u32 j = subtree_end_of(rows, n, ci);
        // Row j is the first one not inside the current layer. If it stands less deep, the current
        // layer is the last of its folder and has nothing below it to merge with.
        const LayerPanelRow* below = j < n && rows[j].depth == c.depth ? &rows[j] : nullptr;
        u32 k = ci;
        while (k > 0 && rows[k - 1].depth > c.depth) k--;
        const LayerPanelRow* above = k > 0 && rows[k - 1].depth == c.depth ? &rows[k - 1] : nullptr;
        // True only when below is not null; the branches that follow read below on the strength of
        // this.
        const bool visible = c.effective_visible && below && below->effective_visible;
        if (c.type == LAYER_TYPE_FOLD) {
            // A folder merges its own contents, so it needs no layer below it.
            s->can_merge = c.effective_visible != 0;
        } else if (is_type(c.type, 1u << LAYER_TYPE_NORM | 1u << LAYER_TYPE_PATT | 1u << LAYER_TYPE_LIWK |
                                       1u << LAYER_TYPE_SHAP)) {
            // The base of a clipping group merges its group; it moves no
            // paint into the layer below.
            if (!c.clipped && above && above->clipped) {
                // can_transfer stays false here, and bases of other types cannot merge their
                // group.
                s->can_merge = c.type == LAYER_TYPE_NORM;
            } else if (visible) {
                // A raster layer below takes any of these types; otherwise both must be of the
                // same type. Linework over linework fits, linework over a shape layer does not.
                const bool fits = below->type == LAYER_TYPE_NORM || below->type == c.type;
                s->can_merge = s->can_transfer = fits;
            }
        } else if (c.type == LAYER_TYPE_TEXT) {
            s->can_merge = visible && below->type == LAYER_TYPE_NORM;
        }
        // Nothing goes into a clipped layer from one outside its group.
        if (below && below->clipped && !c.clipped) s->can_merge = s->can_transfer = false;
        // 0x1F8 stands for types 3 to 8: those of k_blend_types and type 5 in addition.
        s->can_new_mask = !c.has_mask && is_type(c.type, 0x1F8);
    }
    // These two lines come last so that they override what was found above. can_delete is left
    // alone by both, and can_erase by the second, as it has its own visibility test.
    if (s->frozen) s->can_erase = s->can_merge = s->can_transfer = s->can_new_mask = s->can_apply_mask = false;
    if (!s->all_visible) s->can_merge = s->can_transfer = s->can_new_mask = s->can_apply_mask = false;
}

} // namespace

// Sums up the current and the selected layers for the controls, from the records alone. Type,
// locks and source are the current layer's; blend mode, opacity, clipping and the applicable locks
// are gathered over all the layers concerned.
LayerPanelProperties layer_panel_properties(const LayerPanelRow* layers, u32 count)
{
    LayerPanelProperties s = {};
    // -1 means there is no value to show. properties_take tells by an opacity below 0 that no
    // layer concerned has these attributes.
    s.blend = s.opacity = -1;
    const LayerPanelRow* current = nullptr;
    for (u32 i = 0; i < count && !current; i++)
        if (layers[i].current) current = &layers[i];
    // With no current row, any stays false and all the can_ flags too.
    if (!current) return s;
    s.any = true;
    s.all_visible = true;
    s.type = current->type;
    s.locks = current->locks;
    s.source = current->selection_source != 0;
    s.can_source = is_type(current->type, k_blend_types);
    // The lowest and the highest mode are followed together; they are equal at the end only if
    // every layer has the same one. The clipping pair works alike and starts crossed, at 1 and 0.
    i32 low_blend = 0x7FFFFFFF, high_blend = -1;
    u32 clip_low = 1, clip_high = 0;
    bool clip_seen = false;
    for (u32 i = 0; i < count; i++) {
        const LayerPanelRow& l = layers[i];
        if (!l.current && !l.selected) continue;
        // A lock is offered as soon as one of the layers can take it.
        if (l.type < 16) s.applicable |= k_applicable_locks[l.type];
        if (l.all_locks & 8) s.frozen = true;
        if (!l.effective_visible) s.all_visible = false;
        // Layers without these attributes, such as rulers, have counted for the locks, the freeze
        // and the visibility by now, but must not disturb the values shown.
        if (l.type >= 32 || !(k_blend_types >> l.type & 1)) continue;
        if (l.blend < low_blend) low_blend = l.blend;
        if (l.blend > high_blend) high_blend = l.blend;
        // The highest value wins: layers at 40 and 80 show 80.
        if (l.opacity > s.opacity) s.opacity = l.opacity;
        const u32 g = l.clipped ? 1 : 0;
        if (g < clip_low) clip_low = g;
        if (g > clip_high) clip_high = g;
        clip_seen = true;
    }
    s.blend = high_blend >= 0 && low_blend == high_blend ? high_blend : -1;
    // 0 off, 1 on, 2 for layers that differ: one clipped and one not give low 0 and high 1, and so
    // 2.
    s.clip = !clip_seen ? 0u : clip_low == clip_high ? clip_high : 2u;
    // A frozen layer leaves only the fourth lock available, so that it can still be released.
    if (s.frozen) s.applicable &= 8;
    buttons_of(layers, count, (u32)(current - layers), &s);
    return s;
}

namespace {

// ---- the properties ----

LayerPanelProperties properties_of(Canvas* c)
{
    LayerPanelProperties s = {};
    s.blend = s.opacity = -1;
    if (!c) return s;
    u32 n = 0;
    // Counts every layer that may have a row, including those in closed folders which rows_take
    // leaves out: a selected layer hidden there still counts for the controls, and a layer there
    // keeps deleting possible.
    for (const Layer* l = c->layers.first; l; l = l->next) n += is_row_layer(l);
    auto* all = n ? static_cast<LayerPanelRow*>(mem_alloc(sizeof(LayerPanelRow) * n)) : nullptr;
    // If memory runs out the controls show the same as for no canvas.
    if (!all) return s;
    const Layer* current = current_row_layer(c);
    u32 i = 0;
    for (const Layer* l = c->layers.first; l && i < n; l = l->next)
        if (is_row_layer(l)) {
            memset(&all[i], 0, sizeof all[i]);
            row_of(c, l, current, &all[i++]);
        }
    s = layer_panel_properties(all, i);
    mem_free(all);
    return s;
}

// Sets every control from the document's state. It also runs after commands and drags, so a
// control that switched itself on a click returns to the layer's real value if the command changed
// nothing.
void properties_take(Canvas* c)
{
    const LayerPanelProperties s = properties_of(c);
    g_current_type = s.type;
    const bool shown = s.any && s.opacity >= 0 && !input_refused();
    // Blend mode and opacity also need every layer concerned to be visible; the clipping box below
    // does without that.
    const bool usable = shown && !s.frozen && s.all_visible;
    if (g_blend) {
        const wchar_t* name = shown ? layer_panel_blend_name(s.blend) : nullptr;
        control_set_text(g_blend, name ? name : L"");
        control_enable(g_blend, usable);
        g_shown_blend = shown ? s.blend : -1;
    }
    if (g_opacity) {
        // A drag in progress keeps what the pointer says.
        if (!g_drag) slider_set_value(g_opacity, shown ? s.opacity : 100, false);
        control_enable(g_opacity, usable);
    }
    for (u32 k = 0; k < 4; k++)
        if (g_locks[k]) {
            // The button shows the current layer's own lock, while whether it can be pressed
            // depends on all the layers concerned.
            toggle_set(g_locks[k], s.any && (s.locks >> k & 1), false);
            control_enable(g_locks[k], s.any && (s.applicable >> k & 1) && !input_refused());
        }
    if (g_clip) {
        checkbox_set(g_clip, shown ? s.clip : CHECK_OFF, false);
        control_enable(g_clip, shown && !s.frozen);
    }
    if (g_source) {
        radio_set_value(g_source, s.any && s.source ? 1 : 0, false);
        control_enable(g_source, s.any && s.can_source && !input_refused());
    }
    const bool open = c && !input_refused();
    // In the order of the LAYER_BUTTON_ indices, as are k_button_commands and k_button_caption; a
    // new button has to go into all three at the same place.
    const bool on[LAYER_BUTTON_COUNT] = {open,
                                         open,
                                         open,
                                         open,
                                         open && s.any && s.can_delete,
                                         open && s.can_transfer,
                                         open && s.can_merge,
                                         open && s.can_erase,
                                         open && s.can_new_mask,
                                         open && s.can_apply_mask};
    for (u32 i = 0; i < LAYER_BUTTON_COUNT; i++)
        if (g_buttons[i]) control_enable(g_buttons[i], on[i]);
    // The list itself is disabled as well while there is no canvas or a modal operation runs.
    if (g_list) control_enable(g_list, open);
}

// A menu of command entries at the cursor; the command chosen, 0 for none.
u32 menu_choice(const MenuItemEntry* table)
{
    HWND owner = g_panel ? GetAncestor(g_panel, GA_ROOT) : nullptr;
    const WININFO* info = owner ? win_info(owner) : nullptr;
    HMENU menu = menu_create(info ? info->ui_context : nullptr, table, nullptr, true);
    if (!menu) return 0;
    POINT p;
    GetCursorPos(&p);
    // The flags make the call return the chosen id instead of posting it as a command, so the
    // caller can decide where it goes.
    const u32 chosen = (u32)menu_track_popup(owner, menu, &p, MENU_NO_POST | MENU_RETURN_ID);
    DestroyMenu(menu);
    return chosen == k_text_cancel ? 0 : chosen;
}

// A macro, so that the seven ruler commands and their separators can be spread into the tables of
// both menus.
#define MENU_RULERS                                                                                                    \
    MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST, 0}, MenuItemEntry{MENU_ENTRY_SEPARATOR, 0, 0},                   \
        MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 1, 0}, MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 2, 0}, \
        MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 3, 0}, MenuItemEntry{MENU_ENTRY_SEPARATOR, 0, 0},           \
        MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 4, 0}, MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 5, 0}, \
        MenuItemEntry{MENU_ENTRY_SEPARATOR, 0, 0}, MenuItemEntry{0, LAYER_PANEL_CMD_NEW_RULER_FIRST + 6, 0}

// The ruler button's menu: a new ruler layer above the current one.
void ruler_menu()
{
    if (input_refused()) return;
    const MenuItemEntry table[] = {MENU_RULERS, MenuItemEntry{MENU_ENTRY_END, 0, 0}};
    const u32 chosen = menu_choice(table);
    if (chosen) run_command(chosen, 0);
}

// A row's context menu; its commands act on the row's layer.
void row_menu(u32 layer_id)
{
    if (input_refused() || !layer_panel_shell.row_command) return;
    // The first MENU_ENTRY_END closes the ruler submenu, the last one the whole table; the entries
    // between them belong to the outer menu.
    const MenuItemEntry table[] = {
        {0, k_text_cancel, 0},
        {MENU_ENTRY_SEPARATOR, 0, 0},
        {MENU_ENTRY_SUBMENU, k_text_new_ruler, 0},
        MENU_RULERS,
        {MENU_ENTRY_END, 0, 0},
        {0, LAYER_PANEL_CMD_NEW_FOLDER, 0},
        {0, LAYER_PANEL_CMD_COPY, 0},
        {MENU_ENTRY_SEPARATOR, 0, 0},
        {0, LAYER_PANEL_CMD_DELETE, 0},
        {MENU_ENTRY_SEPARATOR, 0, 0},
        {0, LAYER_PANEL_CMD_LOCK_FIRST + 3, 0},
        {MENU_ENTRY_SEPARATOR, 0, 0},
        {0, k_text_property, 0},
        {MENU_ENTRY_END, 0, 0},
    };
    const u32 chosen = menu_choice(table);
    // Asked again because messages are handled while the menu is open, and a modal operation may
    // have begun in the meantime.
    if (!chosen || input_refused()) return;
    layer_panel_shell.row_command(chosen == k_text_property ? LAYER_PANEL_CMD_PROPERTY : chosen, layer_id);
}

void blend_choose(HWND dropdown)
{
    Canvas* c = current_canvas();
    if (!c || input_refused() || !layer_panel_shell.blend_mode) return;
    // Pass only for a folder; the "[TS]" modes when the settings offer them
    // or the layer has one.
    const bool ts = layer_panel_shell.ts_blend_modes && layer_panel_shell.ts_blend_modes();
    // Room for every mode once with a separator before each. The items live on the stack and the
    // list links them, so they have to last until the popup returns.
    MenuListItem items[2 * k_blend_count] = {};
    ListItemList list = {};
    u32 n = 0;
    bool separate = false;
    auto add = [&](i32 mode) {
        // A separator is only noted at the end of a group and added before the next entry. So none
        // opens or closes the menu, even when no "[TS]" mode follows.
        if (separate && list.first) {
            items[n].head.flags = LIST_ITEM_SEPARATOR;
            list_items_append(&list, &items[n++].head);
        }
        separate = false;
        MenuListItem& it = items[n++];
        it.head.height_spec = -1;
        it.value = mode;
        it.text = layer_panel_blend_name(mode);
        list_items_append(&list, &it.head);
    };
    if (g_current_type == LAYER_TYPE_FOLD) {
        add(BLEND_PASS);
        separate = true;
    }
    for (const auto& group : blend_menu_groups) {
        // A group holds up to four modes; a shorter one ends at a 0.
        for (u32 i = 0; i < 4 && group[i]; i++) add(group[i]);
        separate = true;
    }
    for (const u8 m : blend_menu_ts_modes)
        if (ts || m == g_shown_blend) add(m);
    // While the popup is open, the entry under the pointer reaches control_callback as
    // CTLN_MENUHOVER, which calls blend_mode with 0 in place of the 1 or 2 used below.
    MenuListItem* chosen = dropdown_popup(dropdown, &list, g_shown_blend, 0);
    // 1 takes the chosen mode, 2 ends without one. Picking the mode already shown counts as no
    // choice.
    if (chosen && chosen->value != g_shown_blend) layer_panel_shell.blend_mode(c, 1, chosen->value);
    else layer_panel_shell.blend_mode(c, 2, 0);
}

// Turns the slider's three notifications into one session: CHANGING opens it, UPDATE feeds it and
// CHANGED closes it. If it could not be opened, g_drag stays null and the updates pass without
// effect.
void opacity_drag(UINT code, i32 value)
{
    Canvas* c = current_canvas();
    if (code == CTLN_VALUECHANGING) {
        // A further CHANGING during a drag must not open a second session over the first.
        if (g_drag || !c || input_refused() || !layer_panel_shell.attribute_drag_begin) return;
        if (layer_panel_shell.attribute_drag_begin(&g_drag, c, (u16)(30 + LAYER_ATTR_OPAC), value) != 0) g_drag = nullptr;
    } else if (code == CTLN_VALUEUPDATE) {
        if (g_drag && layer_panel_shell.attribute_drag_push) layer_panel_shell.attribute_drag_push(g_drag, value);
    } else if (code == CTLN_VALUECHANGED) {
        if (g_drag) session_drag_end(&g_drag);
        // Has to be null before properties_take runs, which otherwise leaves the slider where the
        // pointer put it.
        g_drag = nullptr;
        // The slider shows the layer's value again.
        properties_take(current_canvas());
    }
}

i64 control_callback(HWND w, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (w == g_blend) {
        if (code == CTLN_DROPDOWN) blend_choose(w);
        if (code == CTLN_MENUHOVER && lp && !input_refused()) {
            Canvas* c = current_canvas();
            if (c && layer_panel_shell.blend_mode) layer_panel_shell.blend_mode(c, 0, ((MenuListItem*)lp)->value);
        }
        return 0;
    }
    if (w == g_opacity) {
        if (code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED)
            opacity_drag(code, control_value_of(lp));
        return 0;
    }
    if (w == g_source && code == CTLN_RADIOSELECTED) {
        run_command(LAYER_PANEL_CMD_SELECTION_SOURCE, 0);
        // The control has already switched itself; this sets it back to what the document says,
        // also when the command was refused.
        properties_take(current_canvas());
        return 0;
    }
    if (w == g_clip && code == CTLN_CHECKED) {
        run_command(LAYER_PANEL_CMD_CLIP_GROUP, 0);
        properties_take(current_canvas());
        return 0;
    }
    // Only the ruler button is handled here. The others were given their command id when they were
    // made.
    if (w == g_buttons[LAYER_BUTTON_NEW_RULER] && code == CTLN_CLICKED) {
        ruler_menu();
        return 0;
    }
    for (u32 k = 0; k < 4; k++)
        if (w == g_locks[k] && code == CTLN_TOGGLED) {
            run_command(LAYER_PANEL_CMD_LOCK_FIRST + k, 0);
            properties_take(current_canvas());
            return 0;
        }
    return 0;
}

void layout(i32 width, i32 height)
{
    // Controls that do not exist are skipped but keep their line, so the rest does not shift and a
    // WM_SIZE before they are made moves nothing.
    const i32 line = scaled(k_line_h), gap = scaled(k_gap), label = scaled(k_label_w);
    i32 y = gap;
    const i32 inner = width - 2 * gap;
    if (g_mode_label) MoveWindow(g_mode_label, gap, y, label, line, TRUE);
    if (g_blend) MoveWindow(g_blend, gap + label, y, inner - label, line, TRUE);
    y += line + gap;
    if (g_opacity) MoveWindow(g_opacity, gap, y, inner, line, TRUE);
    y += line + gap;
    if (g_lock_label) MoveWindow(g_lock_label, gap, y, label, line, TRUE);
    const i32 lock_w = line + scaled(4);
    for (i32 k = 0; k < 4; k++)
        if (g_locks[k]) MoveWindow(g_locks[k], gap + label + k * (lock_w + scaled(2)), y, lock_w, line, TRUE);
    y += line + gap;
    if (g_clip) MoveWindow(g_clip, gap, y, inner, line, TRUE);
    y += line + gap;
    if (g_source) MoveWindow(g_source, gap, y, inner, line, TRUE);
    y += line + gap;
    // The buttons in rows of four, wide enough for their captions.
    constexpr i32 columns = 4, rows = ((i32)LAYER_BUTTON_COUNT + columns - 1) / columns;
    for (i32 i = 0; i < (i32)LAYER_BUTTON_COUNT; i++) {
        const i32 col = i % columns, row = i / columns;
        // Both edges are worked out from the full width, so rounding does not add up. An inner
        // width of 190 gives edges at 0, 47, 95, 142 and 190, with the last column ending flush.
        const i32 x0 = gap + col * inner / columns, x1 = gap + (col + 1) * inner / columns;
        if (g_buttons[i]) MoveWindow(g_buttons[i], x0, y + row * (line + scaled(2)), x1 - x0 - scaled(2), line, TRUE);
    }
    y += rows * (line + scaled(2)) + gap;
    // The list takes what height is left, and none if the panel is shorter than its controls.
    if (g_list) MoveWindow(g_list, 0, y, width, height > y ? height - y : 0, TRUE);
}

LRESULT panel_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (message) {
    case WM_SIZE: layout(LOWORD(lp), HIWORD(lp)); return 0;
    case WM_MOUSEACTIVATE: return docked_panel_mouse_activate(window);
    case k_open_property: {
        // The double-clicked row is current by now (its first click).
        const Row* current = nullptr;
        for (u32 i = 0; i < g_row_count; i++)
            if (g_data[i].current) current = &g_rows[i];
        // The rows may have been taken again since the message was posted; if another layer is
        // current by now, no dialog opens.
        if (current && g_data[current->index].layer_id == (u32)wp) run_command(LAYER_PANEL_CMD_PROPERTY, (u32)wp);
        return 0;
    }
    case WM_DESTROY:
        // The children are destroyed along with the panel, so their handles are dropped here
        // however the panel is closed. Rows and thumbnails stay until layer_panel_destroy.
        if (g_panel == window) {
            g_panel = g_list = g_mode_label = g_blend = g_opacity = g_lock_label = g_clip = g_source = nullptr;
            for (HWND& b : g_locks) b = nullptr;
            for (HWND& b : g_buttons) b = nullptr;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

const wchar_t* text_or(u32 id, const wchar_t* fallback)
{
    // An empty text counts as missing, so a label is not left blank.
    const wchar_t* t = msgtab_text(id);
    return t && *t ? t : fallback;
}

} // namespace

int layer_panel_create(HWND owner, const wchar_t* title, bool visible)
{
    // Calling it again with the panel already there succeeds and changes nothing.
    if (g_panel || !owner) return g_panel ? 0 : -1;
    g_panel = docked_panel_create(owner, panel_proc, docked_panel_scaled(owner, k_client_w),
                                  docked_panel_scaled(owner, k_client_h), title);
    if (!g_panel) return -1;
    const u32 child = WS_CHILD | WS_VISIBLE;
    // The place and size given to each control here are provisional; layout sets the real ones at
    // the end.
    g_mode_label = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, 0, text_or(k_text_mode, L"Mode"), 0);
    g_blend = dropdown_create(g_panel, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, 1, L"");
    g_opacity = slider_create(g_panel, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, 2, L"%d%%", 0, 100, 100);
    if (g_opacity) slider_set_text(g_opacity, text_or(k_text_opacity, L"Opacity"));
    g_lock_label = label_create(g_panel, nullptr, nullptr, child, 0, 0, 0, 0, 10, 10, 0, text_or(k_text_lock, L"Lock"), 0);
    for (u32 k = 0; k < 4; k++) {
        g_locks[k] = toggle_create(g_panel, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, (i32)(3 + k),
                                   k_lock_caption[k], 0, 0, nullptr);
        if (g_locks[k]) win_set_tooltip_id(g_locks[k], k_lock_tips[k]);
    }
    g_clip = checkbox_create(g_panel, control_callback, nullptr, child, 0, CHECK_TOGGLE, 0, 0, 10, 10, 7,
                             text_or(k_text_clip, L"Clipping Group"));
    g_source = radio_create(g_panel, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, 9,
                            text_or(k_text_source, L"Selection Source"), nullptr, 1);
    for (u32 i = 0; i < LAYER_BUTTON_COUNT; i++) {
        g_buttons[i] = button_create(g_panel, control_callback, nullptr, child, 0, 0, 0, 0, 10, 10, (i32)(10 + i),
                                     k_button_caption[i], k_button_commands[i], nullptr);
        if (g_buttons[i]) win_set_tooltip_id(g_buttons[i], k_button_commands[i] ? k_button_commands[i] : k_text_new_ruler);
    }
    g_list = listctl_create(g_panel, list_callback, nullptr, child | WS_VSCROLL, 0, LIST_FLAG_HOVERNOTIFY, 0, 0, 10, 10, 8);
    // The panel cannot do without these four. The labels, locks, buttons and the source control
    // may be missing, as every use of them tests for null.
    if (!g_blend || !g_opacity || !g_clip || !g_list) {
        // Runs panel_proc's WM_DESTROY, which clears the handles of the controls made so far, so a
        // later call can start afresh.
        DestroyWindow(g_panel);
        g_panel = nullptr;
        return -1;
    }
    listctl_set_columns(g_list, 1);
    // A row's height at the list's UI scale, as its eye, thumbnail and two
    // text lines are drawn.
    listctl_set_cell_size(g_list, 0, 0x40000000 | k_row_h);
    listctl_set_keep_scroll(g_list, true);
    RECT rc;
    GetClientRect(g_panel, &rc);
    // Called by hand, since a WM_SIZE that came while the window was being made found no controls
    // to place.
    layout(rc.right, rc.bottom);
    layer_panel_canvas_refreshed(current_canvas());
    docked_panel_register(DOCKED_LAYER, g_panel, true);
    if (visible) ShowWindow(g_panel, SW_SHOWNA);
    return 0;
}

void layer_panel_destroy()
{
    docked_panel_register(DOCKED_LAYER, nullptr, true);
    // The order matters: the drag sessions end first, then the window goes, and the rows are freed
    // only when no list is left that points to them.
    if (g_drag) session_drag_end(&g_drag);
    g_drag = nullptr;
    eye_drag_end();
    if (g_panel) DestroyWindow(g_panel);
    g_panel = nullptr;
    rows_free();
    thumbs_clear();
    if (g_thumbs) mem_free(g_thumbs);
    g_thumbs = nullptr;
    g_thumb_capacity = 0;
    g_canvas = nullptr;
    // With the id at 0, the next panel's first refresh counts as a switch and looks up the
    // canvas's remembered scroll position.
    g_canvas_id = 0;
}

HWND layer_panel_window() { return g_panel; }
HWND layer_panel_list() { return g_list; }
HWND layer_panel_opacity_control() { return g_opacity; }
HWND layer_panel_blend_control() { return g_blend; }
HWND layer_panel_lock_button(u32 lock) { return lock < 4 ? g_locks[lock] : nullptr; }
HWND layer_panel_clip_control() { return g_clip; }
HWND layer_panel_source_control() { return g_source; }
HWND layer_panel_button(u32 which) { return which < LAYER_BUTTON_COUNT ? g_buttons[which] : nullptr; }

namespace {

ScrollMemo* scroll_memo_of(u32 canvas_id)
{
    // Not to be called with 0, which would match an unused slot; both callers test for it.
    for (ScrollMemo& m : g_scroll_memos)
        if (m.canvas_id == canvas_id) return &m;
    return nullptr;
}

void scroll_remember(u32 canvas_id)
{
    if (!canvas_id || !g_list) return;
    ScrollMemo* m = scroll_memo_of(canvas_id);
    if (!m) {
        m = &g_scroll_memos[g_scroll_next];
        g_scroll_next = (g_scroll_next + 1) % k_scroll_memos;
    }
    *m = {canvas_id, listctl_scroll_info(g_list, 1)};
}

} // namespace

// Brings the whole panel up to date with the current canvas: rows, scroll position, thumbnails and
// controls. A null canvas means refresh whatever is current. Call it after each change of the
// layers, since the panel does not watch the document.
void layer_panel_canvas_refreshed(Canvas* canvas)
{
    if (!g_panel) return;
    Canvas* current = current_canvas();
    // Another canvas's refresh changes nothing shown, unless the shown one
    // is gone (closed).
    if (canvas && canvas != current) return;
    const u32 id = current ? current->id : 0;
    // Compared by id, because a new canvas may be given the address of a closed one.
    const bool switched = id != g_canvas_id;
    // Has to come before rows_take, while the list still stands where the old canvas's rows were
    // left.
    if (switched) scroll_remember(g_canvas_id);
    // Taking the rows again empties the list, which scrolls it to the top:
    // the same canvas's list stays where the user left it.
    const double kept = !switched && g_list ? listctl_scroll_info(g_list, 1) : 0;
    g_canvas = current;
    g_canvas_id = id;
    rows_take(current);
    if (switched && g_list) {
        const ScrollMemo* m = id ? scroll_memo_of(id) : nullptr;
        // A canvas without a memo starts at the top.
        listctl_set_scroll_pos(g_list, 1, m ? m->position : 0);
    } else if (g_list) {
        listctl_set_scroll_pos(g_list, 1, kept);
    }
    thumbs_prune(current);
    properties_take(current);
    // The transform and lasso option pages follow the canvas and the
    // running modal operation.
    select_page_enable();
    lasso_page_enable();
}

void layer_panel_scroll_to(Canvas* canvas, u32 layer_id)
{
    if (!g_list || !canvas || canvas != g_canvas) return;
    // A layer inside a closed folder has no row, and then nothing scrolls.
    for (u32 i = 0; i < g_row_count; i++)
        if (g_data[i].layer_id == layer_id) listctl_ensure_visible(g_list, (i32)i, 0);
}

void layer_panel_thumbnail(Canvas* canvas, u32 layer_id, u32* pixels, i32 width, i32 height)
{
    // Takes over pixels in every case: they are freed here when they cannot be used and kept in
    // the entry otherwise, so the caller must not free them. They have to come from mem_alloc.
    if (!g_panel || !canvas || !pixels) {
        if (pixels) mem_free(pixels);
        return;
    }
    Thumb* t = thumb_of(canvas->id, layer_id);
    if (!t) {
        if (g_thumb_count == g_thumb_capacity) {
            // Room for 16 at first, then doubled: 16, 32, 64. If that fails, the old array stays
            // valid and only the new thumbnail is lost.
            const u32 cap = g_thumb_capacity ? g_thumb_capacity * 2 : 16;
            auto* grown = static_cast<Thumb*>(mem_alloc(sizeof(Thumb) * cap));
            if (!grown) {
                mem_free(pixels);
                return;
            }
            if (g_thumbs) {
                memcpy(grown, g_thumbs, sizeof(Thumb) * g_thumb_count);
                mem_free(g_thumbs);
            }
            g_thumbs = grown;
            g_thumb_capacity = cap;
        }
        t = &g_thumbs[g_thumb_count++];
        *t = {canvas->id, layer_id, nullptr, 0, 0};
    }
    // A newer thumbnail replaces the old one; a new entry has null here and nothing to free.
    if (t->pixels) mem_free(t->pixels);
    t->pixels = pixels;
    t->width = width;
    t->height = height;
    // Thumbnails of other canvases are kept without a repaint and appear when their canvas becomes
    // current.
    if (canvas != g_canvas || !g_list) return;
    for (u32 i = 0; i < g_row_count; i++)
        if (g_data[i].layer_id == layer_id) listctl_invalidate_item(g_list, (i32)i, 0);
}

u32 layer_panel_row_count() { return g_row_count; }

// The pointer holds only until the rows are taken again, which frees the array it points into.
const LayerPanelRow* layer_panel_row(u32 index) { return index < g_row_count ? &g_data[index] : nullptr; }

bool layer_panel_thumbnail_rect(u32 index, RECT* out)
{
    RECT row;
    // Success here also guarantees a list and a valid index, which the lines below rely on. The
    // result is in screen coordinates.
    if (!out || !layer_panel_row_rect(index, &row, nullptr, nullptr)) return false;
    const UiContext* ctx = win_ui_context(g_list);
    const RowParts p = row_parts(ctx, &g_data[index]);
    // Folders and rulers have no thumbnail part.
    if (p.thumb_right <= p.thumb_left) return false;
    // The box inside the part, as draw_thumbnail lays it.
    *out = {row.left + p.thumb_left + scaled_for(ctx, 2), row.top + scaled_for(ctx, 3),
            row.left + p.thumb_right - scaled_for(ctx, 2), row.bottom - scaled_for(ctx, 3)};
    return true;
}

// Gives a row's place on the screen; each of the three outputs may be null. A row scrolled out of
// view still gives its rectangle, which then lies outside the list.
bool layer_panel_row_rect(u32 index, RECT* row, RECT* eye, RECT* name)
{
    if (!g_list || index >= g_row_count) return false;
    const ListControl* c = listctl_get(g_list);
    if (!c) return false;
    i32 cell_w = 0, cell_h = 0;
    listctl_cell_size(g_list, &cell_w, &cell_h);
    // The list's own client part, without its scroll bar.
    const Rect& client = c->head.client_rect;
    // With rows of 36 and a scroll of 50, row 3 starts at 3 * 36 - 50 = 58 below the client's top.
    const i32 top = client.top + (i32)index * cell_h - c->scroll_y;
    RECT r = {client.left, top, client.right, top + cell_h};
    const RowParts p = row_parts(win_ui_context(g_list), &g_data[index]);
    // A null target window means the screen. The parts are added afterwards, as they are distances
    // from the row's left edge.
    MapWindowPoints(g_list, nullptr, (POINT*)&r, 2);
    if (row) *row = r;
    if (eye) *eye = {r.left + p.eye_left, r.top, r.left + p.eye_right, r.bottom};
    if (name) *name = {r.left + p.text_left, r.top, r.right - 2, r.top + (r.bottom - r.top) / 2};
    return true;
}
