// Undo, redo and the clipboard commands.
#include "app/editcmds.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/clipowner.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/modal.h"
#include "app/uitext.h"
#include "text/textedit.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/session.h"
#include "document/targets.h"
#include "document/tilegrid.h"
#include "fileio/clipboard.h"
#include "fileio/copybuf.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "history/tiles.h"
#include "history/transfer.h"
#include "history/undo.h"
#include "pixel/convert.h"
#include "ui/docwin.h"

EditHooks edit_hooks;

namespace {

// History session types of the bodies.
enum : u32 { HIST_CUT = 16, HIST_PASTE = 18, HIST_SELECT_ALL = 67 };
// Tool types of the current tool that take Select All.
enum : u32 { TOOL_TYPE_TEXT = 5, TOOL_TYPE_VECTOR_FIRST = 32, TOOL_TYPE_VECTOR_LAST = 49 };

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

bool is_copied_as_layer(const Layer* l)
{
    return l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP;
}
bool is_vector(const Layer* l) { return l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP; }

u32 current_layer_type(Canvas* c) { return c && c->current_layer ? c->current_layer->type : 0; }
u32 current_tool_type() { return edit_hooks.current_tool_type ? edit_hooks.current_tool_type() : 0; }

// The selection's exact pixel bounds, false without any.
bool selection_bounds(Canvas* c, Rect* out)
{
    return c->selection_layer && tilegrid_exact_bounds(c->selection_layer->levels[0], out);
}

// The selected pixels of a layer (or its mask) into the grid; with cut they
// leave the layer, recorded as its pixel action.
void take_pixels(Canvas* c, Layer* from, TileGrid* into, const Rect* r, bool cut)
{
    if (!cut) {
        pixop_copy_selection(c, from, into, r);
        return;
    }
    HistoryAction* a = history_add_action(c, from, HAT_PAINT);
    pixop_cut_selection(c, from, into, r, a);
    history_action_finish_pixels(a, c, from);
}

// The floats of a lifted selection into a buffer; cutting discards them.
bool copy_floating(Canvas* c, bool cut)
{
    SparseArray* a = canvas_target_array(c);
    Rect r;
    if (!layer_array_collect_floating(a, c) || !selection_bounds(c, &r)) return false;
    CopyBuffer* b = copybuf_create(c, &r);
    const u32 n = sarray_count(a);
    for (u32 i = 0; i < n; i++) {
        Layer* l = static_cast<Layer*>(sarray_get(a, (i32)i));
        CopyBufferItem* it = copybuf_item_create(b, l);
        if (!it) err_abort();
        if (Layer* f = l->float_layer) {
            if (is_vector(l)) {
                if (edit_hooks.vector_copy_strokes) edit_hooks.vector_copy_strokes(c, f, it, false);
            } else {
                if (copybuf_item_make_pixels(b, it, l) != 0) err_abort();
                pixop_copy_layer_to_grid(c, f, it->pixels, &r);
            }
        }
        Layer* m = l->layer_mask;
        if (m && m->float_layer) {
            if (copybuf_item_make_mask(b, it, m) != 0) err_abort();
            pixop_copy_layer_to_grid(c, m->float_layer, it->mask, &r);
        }
        if (!cut) continue;
        if (l->float_layer) layerop_delete_float(c, l);
        if (m && m->float_layer) layerop_delete_float(c, m);
    }
    if (cut) layerop_clear_selection(c);
    return true;
}

// The selected part of the targets into a buffer; false when the locks
// refuse (their notice went up) or there is nothing selected.
bool copy_selection(Canvas* c, bool cut)
{
    const u32 kind = copy_collect_targets(c);
    SparseArray* a = c->arrays[0]; // filled by the collection (asking for it again empties it)
    Rect r;
    if (!sarray_count(a) || !selection_bounds(c, &r)) return false;
    if (layer_check_processable_all(c, a) != 0) return false; // refused, with its notice
    CopyBuffer* b = copybuf_create(c, &r);
    const u32 n = sarray_count(a);
    for (u32 i = 0; i < n; i++) {
        Layer* l = static_cast<Layer*>(sarray_get(a, (i32)i));
        if (!l) continue;
        const bool as_layer = (kind & CANVAS_EDIT_LAYERS) && is_copied_as_layer(l);
        Layer* m = (kind & CANVAS_EDIT_MASKS) ? l->layer_mask : nullptr;
        if (!as_layer && !m) continue;
        CopyBufferItem* it = copybuf_item_create(b, l);
        if (!it) err_abort();
        if (as_layer && l->type == LAYER_TYPE_NORM) {
            if (copybuf_item_make_pixels(b, it, l) != 0) err_abort();
            take_pixels(c, l, it->pixels, &r, cut);
        } else if (as_layer && edit_hooks.vector_copy_strokes) {
            edit_hooks.vector_copy_strokes(c, l, it, cut);
        }
        if (m) {
            if (copybuf_item_make_mask(b, it, m) != 0) err_abort();
            take_pixels(c, m, it->mask, &r, cut);
        }
    }
    if (cut) layerop_clear_selection(c);
    return true;
}

void copy_body(Session* s, bool cut)
{
    Canvas* c = canvas_of(s);
    auto* arg = static_cast<CopySessionArgument*>(s->data);
    arg->result = nullptr;
    arg->nothing_found = 0;
    canvas_commit_pending(c);
    if (!cut) canvas_flush_dirty_layers(c);
    history_begin_session(c, HIST_CUT, 0);
    bool made = false;
    if (c->float_state) made = copy_floating(c, cut);
    else if (c->selection_has_content) made = copy_selection(c, cut);
    else if (edit_hooks.vector_copy_points) made = edit_hooks.vector_copy_points(c, cut);
    // copybuf_finish frees an empty buffer and tells the user.
    if (!made || !c->copy_buffer || !copybuf_finish(c, arg->selection_bounds != 0)) {
        arg->nothing_found = made ? 1 : 0;
        copybuf_free(&c->copy_buffer);
        cmd_session_fail(s, c);
        return;
    }
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    canvas_invalidate_all(c);
    // A copy changes nothing: its step goes again.
    if (cut) history_end_session(c);
    else history_cancel_session(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    arg->result = c->copy_buffer;
    c->copy_buffer = nullptr;
}

// A new layer of the type over the rectangle joined with the canvas,
// before the position layer; abort when it cannot be made.
Layer* paste_layer(Canvas* c, Layer* before, u32 type, const Rect* extent)
{
    LayerNewParams p = {};
    p.type = type;
    p.has_rect = 1;
    const Rect canvas_rect = {0, 0, c->width, c->height};
    rect_union(&p.rect, extent, &canvas_rect);
    Layer* l = layerop_create_layer(c, before, &p);
    if (!l) err_abort();
    return l;
}

// Where the buffer's content goes in the canvas, as a shift from its own
// place: it stays there when it lies wholly inside the canvas (a paste back
// into its canvas, or into one as large); else, the source place being
// partly or wholly outside (another, smaller canvas), it is centred, so the
// paste is always seen.
void paste_offset(const Canvas* c, const CopyBuffer* b, i32* dx, i32* dy)
{
    const Rect& r = b->bounds;
    *dx = *dy = 0;
    if (r.left >= 0 && r.top >= 0 && r.right <= c->width && r.bottom <= c->height) return;
    *dx = (c->width - (r.right - r.left)) / 2 - r.left;
    *dy = (c->height - (r.bottom - r.top)) / 2 - r.top;
}

// Pastes a grid from the source rectangle shifted by (dx, dy), recorded as
// the layer's pixel action.
void paste_grid_moved(Canvas* c, Layer* l, const TileGrid* g, const Rect* r, i32 dx, i32 dy)
{
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    pixop_paste_grid(c, l, a, r->left + dx, r->top + dy, r->right - r->left, r->bottom - r->top, g, r->left, r->top);
    history_action_finish_pixels(a, c, l);
}

Layer* paste_copy_buffer(Canvas* c, CopyBuffer* b)
{
    const bool several = copybuf_first(b) && copybuf_first(b) != copybuf_last(b);
    i32 dx, dy;
    paste_offset(c, b, &dx, &dy);
    const Rect selection = {b->selection.left + dx, b->selection.top + dy, b->selection.right + dx,
                            b->selection.bottom + dy};
    // Every item goes above the layer that was current, in copy order.
    Layer* position = c->current_layer;
    Layer* last = nullptr;
    for (CopyBufferItem* it = copybuf_first(b); it; it = it->next) {
        const u32 type = it->kind == COPYBUF_KIND_RASTER ? LAYER_TYPE_NORM : it->kind;
        Layer* l = paste_layer(c, position, type, &selection);
        if (several) l->selected = 1;
        if (it->kind == COPYBUF_KIND_RASTER) {
            if (it->pixels) paste_grid_moved(c, l, it->pixels, &b->bounds, dx, dy);
        } else if (copybuf_vector_services.copy_shapes) {
            copybuf_vector_services.copy_shapes(c, l, &it->shapes, true, -dx, -dy);
            if (canvas_hooks.vector_rerender) canvas_hooks.vector_rerender(c, l);
        }
        if (it->mask) {
            const Rect canvas_rect = {0, 0, c->width, c->height};
            Rect extent;
            rect_union(&extent, &selection, &canvas_rect);
            Layer* m = layerop_new_layer_mask(c, l, &extent, it->mask_option);
            if (!m) err_abort();
            paste_grid_moved(c, m, it->mask, &b->bounds, dx, dy);
        }
        last = l;
    }
    return last;
}

Layer* paste_image(Session* s, Canvas* c, const void* bits, u32 size)
{
    DibInfo info;
    if (const ErrorCode e = dib_info_parse(&info, bits, size, nullptr, nullptr)) {
        err_sys(e);
        cmd_session_fail(s, c);
        return nullptr;
    }
    const Rect image = {0, 0, info.width, info.height};
    Layer* l = paste_layer(c, c->current_layer, LAYER_TYPE_NORM, &image);
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    pixop_paste_image(c, l, a, 0, 0, &info, static_cast<const u8*>(bits));
    history_action_finish_pixels(a, c, l);
    return l;
}

int run_edit_session(SessionFn work, SessionFn end, Canvas* c, void* argument)
{
    return session_run_sync_modal_default(work, end, cmd_reply_refresh, c, argument);
}

int undo_redo(bool redo)
{
    const bool modal = app_state.modal_op_active || modal_state.number;
    // A running operation keeps Undo and Redo even when the scratch pad took
    // the last press (the operation may have been started from a menu).
    if (!modal && edit_hooks.spad_is_undo_target && edit_hooks.spad_is_undo_target()) {
        redo ? cmd_spad_redo(0, nullptr, nullptr) : cmd_spad_undo(0, nullptr, nullptr);
        return 0;
    }
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    if (modal) {
        // The operation keeps its own steps until it is finished.
        const ModalOperation* op = modal_state.operation;
        if (op && (redo ? op->redo : op->undo)) (redo ? op->redo : op->undo)(0, 0, nullptr, c);
        return 0;
    }
    u32 result = 0;
    session_run_sync_modal_default(redo ? history_redo_work : history_undo_work,
                                   redo ? history_redo_abort_callback : history_undo_abort_callback, cmd_reply_undo,
                                   c, &result);
    // The step may have moved the edited text's caret (or taken the ruby
    // whose reading held it): the text tool's page follows it.
    if (text_edit.canvas == c && textedit_caret_moved) textedit_caret_moved(c);
    return 0;
}

int spad_undo_redo(bool redo)
{
    Canvas* c = edit_hooks.spad_canvas ? edit_hooks.spad_canvas() : nullptr;
    if (!c || !c->history) return 0;
    u32 result = 0;
    session_run_sync_modal_default(redo ? history_redo_work : history_undo_work,
                                   redo ? history_redo_abort_callback : history_undo_abort_callback, cmd_reply_spad,
                                   c, &result);
    return 0;
}

} // namespace

u32 copy_collect_targets(Canvas* c)
{
    SparseArray* a = canvas_target_array(c);
    if (c->selected_count > 1) {
        // The multiple selection's target byte: layers, masks or both.
        const u32 target = c->edit_target & (CANVAS_EDIT_LAYERS | CANVAS_EDIT_MASKS);
        u32 filter = LAYER_FILTER_TYPES | LAYER_FILTER_EXPAND;
        if (target == CANVAS_EDIT_MASKS) filter |= LAYER_FILTER_HAS_MASK;
        layer_array_collect_targets(a, c, filter);
        return target;
    }
    if (c->edit_target == CANVAS_EDIT_MASKS) {
        layer_array_collect_targets(a, c, LAYER_FILTER_TYPES | LAYER_FILTER_HAS_MASK | LAYER_FILTER_FOLDERS_PLAIN);
        return CANVAS_EDIT_MASKS;
    }
    layer_array_collect_targets(a, c, LAYER_FILTER_TYPES | LAYER_FILTER_EXPAND);
    return CANVAS_EDIT_LAYERS;
}

void cut_session(Session* s) { copy_body(s, true); }
void copy_session(Session* s) { copy_body(s, false); }

void copy_session_end(Session* s)
{
    Canvas* c = canvas_of(s);
    if (!c) return;
    copybuf_free(&c->copy_buffer);
    cmd_end_history(s);
}

void paste_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const auto* arg = static_cast<const PasteSessionArgument*>(s->data);
    canvas_clear_layer_selection(c);
    history_begin_session(c, HIST_PASTE, 0);
    Layer* last = nullptr;
    if (arg->buffer) last = paste_copy_buffer(c, arg->buffer);
    else if (arg->bits) last = paste_image(s, c, arg->bits, arg->size);
    if (!last) {
        cmd_session_fail(s, c);
        return;
    }
    if (c->selection_has_content && !arg->keep_selection) layerop_clear_selection(c);
    canvas_set_current_layer(c, last);
    canvas_recount_selection(c);
    canvas_rebuild_composition(c);
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    canvas_invalidate_all(c);
    history_close_session(c, last->id);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void select_all_session(Session* s)
{
    Canvas* c = canvas_of(s);
    Layer* sel = c->selection_layer;
    if (!sel) {
        cmd_session_fail(s, c);
        return;
    }
    history_begin_session(c, HIST_SELECT_ALL, 0);
    HistoryAction* a = history_add_action(c, sel, HAT_PAINT);
    const Rect all = {0, 0, c->width, c->height};
    pixop_select_rect(c, sel, a, SELECT_REPLACE, 0, &all);
    history_action_finish_pixels(a, c, sel);
    selection_update_content(c);
    c->selection_visible = 1;
    if (canvas_hooks.update_selection_state) canvas_hooks.update_selection_state(c);
    history_end_session(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void canvas_copy_to_clipboard(Canvas* c, u32 id)
{
    if (!c) return;
    const bool cut = id == ui_text_id(L"Edit_Cut");
    if (current_layer_type(c) == LAYER_TYPE_TEXT && id != ui_text_id(L"Edit_CopySelBnds")) {
        if (cut ? edit_hooks.text_cut && edit_hooks.text_cut(c) : edit_hooks.text_copy && edit_hooks.text_copy(c))
            return;
    }
    CopySessionArgument arg = {nullptr, (u8)(id == ui_text_id(L"Edit_CopySelBnds") ? 1 : 0), 0};
    run_edit_session(cut ? cut_session : copy_session, copy_session_end, c, &arg);
    // The user saw that nothing was taken: the next Paste must not bring
    // back what an earlier copy took.
    if (arg.nothing_found) app_clipboard_drop();
    if (!arg.result) return;
    // Offered to other programs; when the clipboard is held by another
    // program the buffer stays the program's own (Paste takes it).
    if (!app_clipboard_take(arg.result)) app_trace("clipboard busy: the copy stays internal");
}

void canvas_paste(Canvas* c, bool keep)
{
    if (!c) return;
    if (current_layer_type(c) == LAYER_TYPE_TEXT) {
        if (edit_hooks.text_paste) edit_hooks.text_paste(c);
        return;
    }
    if (app_clipboard.buffer) {
        PasteSessionArgument arg = {app_clipboard.buffer, nullptr, 0, (u8)keep};
        cmd_run_session(paste_session, c, &arg);
        return;
    }
    const UINT format = IsClipboardFormatAvailable(CF_DIBV5) ? CF_DIBV5
                        : IsClipboardFormatAvailable(clipboard_png_format()) ? clipboard_png_format()
                                                                             : 0;
    if (!format || session_flush() != 0) return;
    if (!OpenClipboard(app_main_window)) {
        err_sys(0);
        return;
    }
    HANDLE data = GetClipboardData(format);
    const void* bits = data ? GlobalLock(data) : nullptr;
    if (!bits) {
        err_sys(0);
        CloseClipboard();
        return;
    }
    const SIZE_T bytes = GlobalSize(data);
    PasteSessionArgument arg = {nullptr, bits, bytes > 0xFFFFFFFEu ? 0xFFFFFFFFu : (u32)bytes, (u8)keep};
    // A PNG block (X programs' images under Wine) is pasted as the DIB of its pixels.
    u8* decoded = nullptr;
    ErrorCode e = 0;
    if (clipboard_block_is_png(bits, arg.size) && !(e = clipboard_dib_from_png(bits, arg.size, &decoded, &arg.size)))
        arg.bits = decoded;
    if (e) err_sys(e);
    else session_run_sync(paste_session, cmd_end_history, nullptr, c, &arg);
    mem_free(decoded);
    GlobalUnlock(data);
    CloseClipboard();
    // The panels follow through an empty command.
    cmd_run_session([](Session*) {}, c, nullptr);
}

int cmd_edit_undo(u32, const CommandState*, void*) { return undo_redo(false); }
int cmd_edit_redo(u32, const CommandState*, void*) { return undo_redo(true); }
int cmd_spad_undo(u32, const CommandState*, void*) { return spad_undo_redo(false); }
int cmd_spad_redo(u32, const CommandState*, void*) { return spad_undo_redo(true); }

int cmd_edit_cut(u32 id, const CommandState*, void*)
{
    canvas_copy_to_clipboard(app_current_canvas, id);
    return 0;
}

int cmd_edit_copy(u32 id, const CommandState*, void*)
{
    canvas_copy_to_clipboard(app_current_canvas, id);
    return 0;
}

int cmd_edit_paste(u32, const CommandState*, void*)
{
    canvas_paste(app_current_canvas, false);
    return 0;
}

int cmd_edit_paste_keep(u32, const CommandState*, void*)
{
    canvas_paste(app_current_canvas, true);
    return 0;
}

int cmd_edit_select_all(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    const u32 layer = current_layer_type(c), tool = current_tool_type();
    if ((layer == LAYER_TYPE_LIWK || layer == LAYER_TYPE_SHAP) && tool >= TOOL_TYPE_VECTOR_FIRST &&
        tool <= TOOL_TYPE_VECTOR_LAST && edit_hooks.vector_select_all) {
        edit_hooks.vector_select_all(c);
        return 0;
    }
    // The text tool selects the text only while one is edited; on a text
    // layer not being edited Select All selects the canvas as with any tool.
    if (layer == LAYER_TYPE_TEXT && tool == TOOL_TYPE_TEXT && edit_hooks.text_select_all && edit_hooks.text_select_all(c))
        return 0;
    cmd_run_session(select_all_session, c, nullptr);
    return 0;
}

int cmd_deselect_all_cps(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    const u32 layer = current_layer_type(c);
    if ((layer == LAYER_TYPE_LIWK || layer == LAYER_TYPE_SHAP) && edit_hooks.vector_deselect_all)
        edit_hooks.vector_deselect_all(c);
    return 0;
}

namespace {

int run_on_vector_layer(void (*hook)(Canvas*))
{
    Canvas* c = app_current_canvas;
    const u32 layer = current_layer_type(c);
    if ((layer == LAYER_TYPE_LIWK || layer == LAYER_TYPE_SHAP) && hook) hook(c);
    return 0;
}

} // namespace

int cmd_select_cps_in_selection(u32, const CommandState*, void*)
{
    return run_on_vector_layer(edit_hooks.vector_select_cps_in_selection);
}

int cmd_select_strokes_with_selection(u32, const CommandState*, void*)
{
    return run_on_vector_layer(edit_hooks.vector_select_strokes_in_selection);
}
