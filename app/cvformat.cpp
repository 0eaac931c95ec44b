// Canvas format commands.
#include "app/cvformat.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/notice.h"
#include "app/progress.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/targets.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "foundation/err.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/movesession.h"
#include "history/pixop.h"
#include "history/refresh.h"
#include "history/transfer.h"
#include "history/turn.h"
#include "history/undo.h"
#include "transform/canvas_resample.h"
#include "transform/resample_run.h"
#include "ui/canvasdialogs.h"
#include "vector/vector_history.h"

#include <cmath>
#include <vector>

namespace {

// Action types of the format before and after a change, and of the colour
// mode before and after a conversion (history tables).
enum : u32 { HAT_CVUCOM = 8, HAT_CVRCOM = 9, HAT_CVUSIZE = 10, HAT_CVRSIZE = 11 };
// History session type of the colour mode conversion.
enum : u32 { HIST_COLOR_MODE = 6 };

Canvas* canvas_of(Session* s) { return static_cast<Canvas*>(s->object); }

// Adds an action that holds a whole canvas format as raw bytes, which is why the assertion ties
// the two sizes together. The action comes back still in progress: the caller must pass it to
// history_action_done, and until then may fill in other offsets, as canvas_format_session does for
// its undo action.
HistoryAction* size_action(Canvas* c, u32 type, const CanvasFormat* f, i32 ox, i32 oy, bool same_size)
{
    HistoryAction* a = history_add_action(c, nullptr, type);
    static_assert(sizeof(a->fields.size.cm) == sizeof(CanvasFormat), "the stored canvas format");
    memcpy(a->fields.size.cm, f, sizeof(CanvasFormat));
    a->fields.size.ox = ox;
    a->fields.size.oy = oy;
    a->fields.size.rdwshpf = same_size ? 1 : 0;
    return a;
}

// The tiles a grid's content spans (what a conversion of it counts).
i64 tiles_of(const TileGrid* g)
{
    Rect r;
    if (!tilegrid_bounds(g, &r)) return 0;
    // Tiles are 32 pixels wide and high. The left and top edges round down and the right and
    // bottom edges round up, so partly covered tiles count: left 10 and right 70 give (101 >> 5) -
    // (10 >> 5) = 3 columns. The cast comes first so that the product is formed in 64 bits.
    return (i64)(((r.right + 31) >> 5) - (r.left >> 5)) * (((r.bottom + 31) >> 5) - (r.top >> 5));
}

// One layer's percent as its share of the whole conversion: the user value
// holds the percent before the layer (high half) and the layer's share.
void share_of_whole(const ProgressReply* reply)
{
    ProgressReply whole = *reply;
    // With 25 percent before the layer and a share of 50, a layer that is 40 percent done reports
    // 25 + 40 * 50 / 100 = 45 for the whole.
    whole.percent = (i32)(reply->user >> 32) + reply->percent * (i32)(reply->user & 0xFFFFFFFFu) / 100;
    if (progress_default_reply) progress_default_reply(&whole);
}

// Shared ending of the background and effect colour commands. They open no history step, so the
// modified state is brought up to date here.
void refresh_background(Canvas* c)
{
    canvas_invalidate_all(c);
    history_update_modified_state(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

} // namespace

// Body of all four geometry commands. The first switch only works out the new format and the shift
// of the content; the canvas format is then switched, and the second switch makes the layers
// follow. The redo action carries the new format and the shift, the undo action the old format and
// the opposite shift.
void canvas_format_session(Session* s)
{
    Canvas* c = canvas_of(s);
    auto* arg = static_cast<CanvasFormatArgument*>(s->data);
    // Pending work is committed before the old format is copied and the selection measured, so
    // both describe the settled canvas.
    canvas_commit_pending(c);
    const CanvasFormat old = c->format;
    CanvasFormat f = arg->format;
    i32 dx = 0, dy = 0;
    bool same_size = false;
    u32 tool = 0;
    Rect trim = {};
    switch (arg->kind) {
    case CANVAS_FORMAT_RESOLUTION:
        // Half of the growth on each axis, so the centre stays in place: 1000 to 1500 pixels wide
        // gives 250. The layers themselves are resampled, not moved; this shift goes only to the
        // history actions and the views.
        dx = (f.width - old.width) >> 1;
        dy = (f.height - old.height) >> 1;
        break;
    case CANVAS_FORMAT_SIZE:
        dx = arg->offset_x;
        dy = arg->offset_y;
        // The flag depends on the offset alone. A canvas widened to the right, with its old
        // content still at 0, 0, sets it too.
        same_size = dx == 0 && dy == 0;
        break;
    case CANVAS_FORMAT_TURN:
        tool = turn_tool_id((u32)arg->turn);
        // Quarter turns swap width and height and shift around the centre: 800 x 600 becomes 600 x
        // 800 with dx -100 and dy 100. The two reversals keep the size and a zero shift.
        if (arg->turn >= 2) {
            f.width = old.height;
            f.height = old.width;
            dx = (old.height - old.width) >> 1;
            dy = (old.width - old.height) >> 1;
        }
        break;
    case CANVAS_FORMAT_TRIM:
        // Nothing selected: nothing to trim, no step.
        if (!c->selection_layer || !tilegrid_exact_bounds(c->selection_layer->levels[0], &trim)) return;
        // The selection's bounds become the canvas and its corner moves to 0, 0: bounds from 40,
        // 30 to 240, 130 give 200 x 100 with a shift of -40, -30.
        f.width = trim.right - trim.left;
        f.height = trim.bottom - trim.top;
        dx = -trim.left;
        dy = -trim.top;
        same_size = trim.left == 0 && trim.top == 0;
        break;
    default: return;
    }
    history_begin_session(c, (u32)arg->kind, 0);
    history_set_tool(c, tool);
    HistoryAction* redo = size_action(c, HAT_CVRSIZE, &f, dx, dy, same_size);
    // A failure here aborts before the undo action exists, so canvas_format_end finds none and
    // puts no format back.
    if (canvas_apply_format(c, &f, same_size) != 0) err_abort();
    history_action_done(redo);
    HistoryAction* undo = size_action(c, HAT_CVUSIZE, &old, 0, 0, same_size); // in progress until the layers follow
    switch (arg->kind) {
    case CANVAS_FORMAT_RESOLUTION: {
        // Pixels are resampled only when the pixel size changed. A change of resolution or units
        // alone still reaches the effects, which are adjusted in both cases.
        if (f.width != old.width || f.height != old.height) canvas_resample(c, &old, arg->resample_mode);
        canvas_resample_effects(c, &old);
        break;
    }
    case CANVAS_FORMAT_SIZE: doc_layers_move(c, dx, dy); break;
    case CANVAS_FORMAT_TURN:
        // The old size is passed along because the canvas already carries the new format at this
        // point.
        canvas_rotate_flip_from(c, (u32)arg->turn, old.width, old.height, f.width, f.height);
        break;
    case CANVAS_FORMAT_TRIM:
        doc_layers_move(c, dx, dy);
        canvas_complete_pending_layers(c);
        // Cropping must follow the move: only then does the selected area start at 0, 0 of the
        // canvas, whose format is already the trimmed one.
        canvas_crop_layers(c);
        break;
    }
    // The undo action was created with zero offsets; the real ones are the opposite of the shift,
    // so content moved by 20, 10 goes back by -20, -10. They have to be set before the action is
    // marked done.
    undo->fields.size.ox = -dx;
    undo->fields.size.oy = -dy;
    history_action_done(undo);
    canvas_complete_pending_layers(c);
    canvas_invalidate_all(c);
    // Views shift only after the undo action is done. An abort while that action is still open
    // therefore has no view shift to reverse.
    canvas_shift_views(c, dx, dy, (u32)arg->kind);
    history_end_session(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

// After an abort: the open step goes, with what it recorded, and a
// resample stopped half way leaves no worker state behind.
void canvas_format_end(Session* s)
{
    Canvas* c = canvas_of(s);
    if (static_cast<CanvasFormatArgument*>(s->data)->kind == CANVAS_FORMAT_RESOLUTION) resample_release(c);
    // The new format was applied before the layers followed; the "cvusize*"
    // action, still in progress, is not rolled back with the step, so the
    // old format it holds is put back here (the views were not shifted yet).
    HistorySession* step = c && c->history ? c->history->open_session : nullptr;
    HistoryAction* undo = step ? history_find_action(step, HAT_CVUSIZE) : nullptr;
    CanvasFormat old = {};
    // A state of -1 marks a finished action. Only an unfinished undo action means that the format
    // was switched but the layers did not all follow; a missing or finished one leaves the format
    // alone.
    const bool back = undo && undo->state != -1;
    const bool same_size = back && undo->fields.size.rdwshpf != 0;
    // The format and the flag are copied out first, because cmd_end_history drops the open step
    // together with the action that holds them.
    if (back) memcpy(&old, undo->fields.size.cm, sizeof old);
    cmd_end_history(s);
    // A failure to put the old format back is not raised again; it only skips the redraw.
    if (back && canvas_apply_format(c, &old, same_size) == 0) {
        canvas_invalidate_all(c);
        if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
    }
}

int canvas_format_run(Canvas* c, CanvasFormatArgument* arg)
{
    // The callers keep the argument on their own stack, which works only because this call waits
    // for the session to end.
    return session_run_sync_modal(canvas_format_session, canvas_format_end, cmd_reply_refresh, c, arg, 0);
}

int cmd_canvas_resolution(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    CanvasFormatArgument arg = {};
    // The dialog's five bytes, in their order in the settings record.
    u8* settings = &app_settings.cvreso_smplmode;
    // The dialog gets a bare pointer to the first byte, so the fields between these two must stay
    // adjacent and in order in the settings record.
    static_assert(offsetof(AppSettings, cvreso_fixpixf) == offsetof(AppSettings, cvreso_smplmode) + 4, "in order");
    if (canvas_resolution_dialog(app_main_window, ui_text_id(L"Cvreso_Title"), &c->format, settings, &arg.format) !=
        1)
        return 0;
    const CanvasFormat& o = c->format;
    const CanvasFormat& n = arg.format;
    // Confirming the dialog without changing the format records no step. A different resample mode
    // alone does not count as a change.
    if (n.width == o.width && n.height == o.height && n.resolution == o.resolution && n.size_unit == o.size_unit &&
        n.resolution_unit == o.resolution_unit)
        return 0;
    arg.kind = CANVAS_FORMAT_RESOLUTION;
    // Read after the dialog has returned, so that a mode it stored in the settings is the one
    // used.
    arg.resample_mode = app_settings.cvreso_smplmode;
    return canvas_format_run(c, &arg);
}

int cmd_canvas_size(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    CanvasFormatArgument arg = {};
    arg.format = c->format;
    // Preset to "no change", so a dialog that leaves these values alone ends at the comparison
    // below without a step.
    i32 result[4] = {0, 0, c->format.width, c->format.height}; // offsets, width, height
    static_assert(offsetof(AppSettings, cvsize_arn) == offsetof(AppSettings, cvsize_tabno) + 4, "in order");
    if (canvas_size_dialog(app_main_window, ui_text_id(L"Cvsize_Title"), &c->format, &app_settings.cvsize_tabno,
                           result) != 1)
        return 0;
    arg.offset_x = result[0];
    arg.offset_y = result[1];
    const i32 w = result[2], h = result[3];
    // An offset with an unchanged size is still a change: the content moves within the canvas.
    if (arg.offset_x == 0 && arg.offset_y == 0 && w == c->format.width && h == c->format.height) return 0;
    arg.format.width = w;
    arg.format.height = h;
    arg.kind = CANVAS_FORMAT_SIZE;
    return canvas_format_run(c, &arg);
}

int cmd_canvas_trim(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    CanvasFormatArgument arg = {};
    arg.format = c->format;
    arg.kind = CANVAS_FORMAT_TRIM;
    // The current format goes in as it is; the session body replaces its width and height with the
    // selection's, or returns without a step when nothing is selected.
    return canvas_format_run(c, &arg);
}

int cmd_canvas_turn(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    CanvasFormatArgument arg = {};
    arg.format = c->format;
    arg.kind = CANVAS_FORMAT_TURN;
    // The index in this table is the turn number. The quarter turns must stay last, since
    // canvas_format_session takes 2 and above as the ones that swap width and height.
    static const wchar_t* const keys[4] = {L"Canvas_Hrev", L"Canvas_Vrev", L"Canvas_Rot90CCW", L"Canvas_Rot90CW"};
    arg.turn = -1;
    for (i32 i = 0; i < 4; i++)
        if (id == ui_text_id(keys[i])) arg.turn = i;
    if (arg.turn < 0) return 0;
    return canvas_format_run(c, &arg);
}

// ---------------------------------------------------------------------------
// Colour mode.

void color_mode_session(Session* s)
{
    Canvas* c = canvas_of(s);
    const u32 mode = *static_cast<const u32*>(s->data);
    canvas_commit_pending(c);
    history_begin_session(c, HIST_COLOR_MODE, 0);
    // The raster layers in the new mode first: running out of memory stops
    // here, with nothing changed.
    struct Converted {
        Layer* layer;
        TileGrid* grid;
    };
    std::vector<Converted> converted;
    // The vector owns the converted grids to the end of the body. The layers receive their content
    // through pixop_copy_grid_into_layer, and the grids are destroyed when the scope is left.
    struct Free {
        std::vector<Converted>* v;
        ~Free()
        {
            for (Converted& x : *v) tilegrid_destroy(x.grid);
        }
    } guard = {&converted};
    // The popup follows the conversion once over all raster layers: each
    // layer's record counts its own tiles, its reply maps them to its share.
    const StringId message = ui_text_id(mode ? L"Cvcom_Gray" : L"Cvcom_Rgb");
    i64 all_tiles = 0, tiles_before = 0;
    // The same layer test as in the conversion loop below; if the two differed, the shares would
    // no longer add up to 100.
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->type == LAYER_TYPE_NORM) all_tiles += tiles_of(l->levels[0]);
    const u8 depth = layer_depth_for_type(LAYER_TYPE_NORM, mode, 0);
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (l->type != LAYER_TYPE_NORM) continue;
        Rect r;
        // An empty layer still gets a grid, so it passes through the same clearing and refilling
        // as the others.
        if (!tilegrid_bounds(l->levels[0], &r)) r = {0, 0, 0, 0};
        TileGrid* g = tilegrid_create(LAYER_TYPE_NORM, depth, &r, 0, 0);
        if (!g) err_abort();
        // Handed to the vector before it is filled, so the guard also covers a grid whose
        // conversion is not complete.
        converted.push_back({l, g});
        const i64 tiles = tiles_of(l->levels[0]);
        const u64 first = all_tiles ? (u64)(tiles_before * 100 / all_tiles) : 0;
        // Taking both ends from running totals keeps rounding from losing percents: three layers
        // of one tile each get 0 to 33, 33 to 66 and 66 to 100, shares of 33, 33 and 34. With no
        // tiles at all the division is skipped.
        const u64 last = all_tiles ? (u64)((tiles_before + tiles) * 100 / all_tiles) : 100;
        tiles_before += tiles;
        ProgressRecord progress;
        progress_init_value(&progress, share_of_whole, message, first << 32 | (last - first));
        pixop_convert_grid(c, g, l->levels[0], false, &progress);
    }
    // Before: the raster layers emptied, their tiles kept by the step.
    for (Converted& x : converted) {
        HistoryAction* a = history_add_action(c, x.layer, HAT_PAINT);
        pixop_clear_layer(c, x.layer, a);
        history_action_finish_pixels(a, c, x.layer);
    }
    // Text layers are recorded on both sides of the mode switch, here with false for the state
    // before and at the end with true for the state after.
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->type == LAYER_TYPE_TEXT) layerop_record_text(c, l, false);
    HistoryAction* u = history_add_action(c, nullptr, HAT_CVUCOM);
    // The old mode has to be stored before canvas_set_color_mode replaces it.
    u->fields.com.com = c->format.color_mode;
    history_action_done(u);
    if (canvas_set_color_mode(c, mode, true) != 0) err_abort();
    HistoryAction* r = history_add_action(c, nullptr, HAT_CVRCOM);
    r->fields.com.com = (i32)mode;
    history_action_done(r);
    // After: the converted tiles.
    for (Converted& x : converted) {
        // A second paint action for each raster layer, recorded after the mode actions. The first
        // one holds the emptying in the old mode, this one the filling in the new mode.
        HistoryAction* a = history_add_action(c, x.layer, HAT_PAINT);
        pixop_copy_grid_into_layer(c, x.layer, a, x.grid);
        history_action_finish_pixels(a, c, x.layer);
    }
    // Shapes keep their colours in a colour canvas; in a grey one they show
    // as grey (the switch itself turned the text layers grey or back).
    for (Layer* l = c->layers.first; l; l = l->next) {
        if (mode == 1 && (l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP)) vector_layer_to_grey(c, l);
        if (l->type == LAYER_TYPE_TEXT) layerop_record_text(c, l, true);
    }
    history_end_session(c);
    canvas_rebuild_composition(c);
    canvas_invalidate_all(c);
    history_update_modified_state(c);
    if (canvas_hooks.refresh_views) canvas_hooks.refresh_views(c);
}

void color_mode_end(Session* s) { cmd_end_history(s); }

void color_mode_reply(Session* record, u32 flags) { cmd_reply_refresh(record, flags); }

int cmd_color_mode(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 mode = id == ui_text_id(L"Cvcom_Gray") ? 1u : 0u;
    if (c->format.color_mode == mode) return 0;
    // Only the change to greyscale asks, since it discards colours; the change to RGB runs at
    // once. Any answer but Yes leaves the canvas untouched.
    if (mode == 1 &&
        err_message_box(app_main_window,
                        app_text(L"CfmGray_Text",
                                 L"Changing the color mode to Grayscale will remove all colors.\nDo you want to proceed?"),
                        app_text(L"CfmGray_Title", L"Change to Grayscale"), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
        return 0;
    const int r = session_run_sync_modal(color_mode_session, color_mode_end, color_mode_reply, c, &mode, 0);
    progress_popup_close(); // the conversion's progress ends with it
    return r;
}

// ---------------------------------------------------------------------------
// Background and effect colour: settings of the canvas, not steps.

u8 background_mode_of_command(u32 id)
{
    static const struct {
        const wchar_t* key;
        u8 mode;
    } modes[] = {
        {L"Bgmode_White", 0x01},         {L"Bgmode_Black", 0x11},         {L"Bgmode_Color", 0x21},
        {L"Bgmode_TrBritChecker", 0x00}, {L"Bgmode_TrDarkChecker", 0x10}, {L"Bgmode_TrWhite", 0x20},
        {L"Bgmode_TrBlack", 0x30},       {L"Bgmode_TrColor", 0x40},
    };
    for (const auto& m : modes)
        if (id == ui_text_id(m.key)) return m.mode;
    // An id that matches no key gets the same byte as Bgmode_White.
    return 0x01;
}

int cmd_background_mode(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u8 mode = background_mode_of_command(id);
    // The lambda captures nothing; the mode reaches it through the session's data pointer.
    return cmd_run_session(
        [](Session* s) {
            Canvas* c = canvas_of(s);
            canvas_set_background(c, *static_cast<const u8*>(s->data));
            refresh_background(c);
        },
        c, &mode);
}

int cmd_background_color(u32, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    u32 colour = 0;
    // The first session only fetches the present colour as the dialog's starting value. The dialog
    // then runs between the two sessions, so neither is held open while the user chooses.
    cmd_run_session([](Session* s) { *static_cast<u32*>(s->data) = canvas_of(s)->background_color; }, c, &colour);
    if (color_dialog_open_rgb(app_main_window, ui_text_id(L"Color_TitleUsrBgc"), 0, &colour) != 1) return 0;
    return cmd_run_session(
        [](Session* s) {
            Canvas* c = canvas_of(s);
            c->background_color = *static_cast<const u32*>(s->data);
            // The mode byte stays the same; the call comes after the new colour is stored so that
            // the background is set again with it.
            canvas_set_background(c, c->format.background_mode);
            refresh_background(c);
        },
        c, &colour);
}

int cmd_effect_color(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    static const struct {
        const wchar_t* key;
        u32 mode;
    } modes[] = {{L"EffColor_Normal", 0}, {L"EffColor_Vivid", 1}, {L"EffColor_Deep", 2}, {L"EffColor_Multiply", 3},
                 {L"EffColor_Ver1", 4}};
    // An id that matches no key keeps 0, the same mode as EffColor_Normal.
    u32 mode = 0;
    for (const auto& m : modes)
        if (id == ui_text_id(m.key)) mode = m.mode;
    return cmd_run_session(
        [](Session* s) {
            Canvas* c = canvas_of(s);
            canvas_set_effect_color_mode(c, *static_cast<const u32*>(s->data));
            refresh_background(c);
        },
        c, &mode);
}
