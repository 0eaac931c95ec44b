// Quarter turns, flips and cropping of layers.
#include "history/turn.h"

#include <algorithm>
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layertiles.h"
#include "document/layertree.h"
#include "document/movesrc.h"
#include "document/quadtree.h"
#include "document/tileaccess.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/pixop.h"
#include "history/refresh.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

// Turns layers by quarter turns or flips, records each turn as a pair of actions that carry the
// transform instead of tiles, and clears pixels outside the canvas. Slot 0 of the canvas's arrays
// holds the layers to turn: a new turn fills it from the layer tree, an undo or redo from the
// action's payload, and the passes then run over it. A layer's turn state advances as its turn
// proceeds, and a layer is turned only while that state is idle. After an interruption the
// roll-back rewrites the states, so that applying the opposite record reaches just the layers that
// need turning back.
const TurnServices* turn_services;

namespace {

// Kept in the layer's turn_state for the roll-back. For a pixel layer TURN_BUILT means that
// new_levels holds a replacement set while levels still holds the old content; for a vector layer
// it means that the shapes may already be partly turned.
enum : u32 {
    TURN_IDLE = 0,
    TURN_RUNNING = 1,
    TURN_BUILT = 2,
    TURN_DONE = 3,
};

// Tool ids of the turns, named after what they do on screen.
enum : u32 {
    TOOL_FLIP_HORIZONTAL = 96, // "revhorz*"
    TOOL_FLIP_VERTICAL = 97,   // "revvert*"
    TOOL_TURN_CLOCKWISE = 98,  // "rot90cw*"
    TOOL_TURN_COUNTER = 99,    // "rot90cc*"
};

// Text counts as a pixel layer here: its tiles are rebuilt like the others, and its frame is
// turned separately afterwards.
bool is_pixel_layer(u32 t)
{
    return t == LAYER_TYPE_MASK || t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM || t == LAYER_TYPE_TEXT;
}
bool is_vector(u32 t) { return t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP; }
bool is_ruler(u32 t) { return t >= LAYER_TYPE_NGRD && t <= LAYER_TYPE_SYMM; }

// The array is created on first use, so a missing one counts as no targets.
u32 target_count(Canvas* c) { return c->arrays[0] ? sarray_count(c->arrays[0]) : 0; }
Layer* target(Canvas* c, u32 i) { return (Layer*)sarray_get(c->arrays[0], (i32)i); }

// The turn the rebuild producer reads through, and each worker's buffer for
// a turned tile (the read may already use the work record's scratch).
const QuarterTurnTransform* g_turn;
// Each worker has a buffer of its own, so tiles can be turned in parallel. A 32 x 32 tile at 8
// bytes per pixel just fits: 32 x 32 x 8 = 8192.
alignas(16) u8 g_turned[TILEPOOL_MAX_WORKERS][8192];

// An unknown kind gives null, which rotate_tile_source reports as an empty tile.
PfTileOp turn_kernel(const PixelFormat* pf, u32 kind)
{
    switch (kind) {
    case qturn_mirror_x: return pf->mirror_tile;
    case qturn_mirror_y: return pf->flip_tile;
    case qturn_ccw: return pf->rotate_tile_ccw;
    case qturn_cw: return pf->rotate_tile_cw;
    default: return nullptr;
    }
}

// Level-0 producer of the rebuild: the destination tile's corners mapped
// back give the source region (its smaller coordinates), read from the old
// level 0 and turned; uniform and empty regions need no turning.
u32 rotate_tile_source(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out)
{
    const u64 a = qturn_apply_int_inverse(g_turn, qturn_point_pack(rect->left, rect->top));
    const u64 b = qturn_apply_int_inverse(g_turn, qturn_point_pack(rect->right, rect->bottom));
    // A turn can exchange which corner is the smaller one, hence the minimum per axis. Mirroring a
    // canvas 100 wide onto itself takes edge x to 100 - x, so the tile from 0 to 32 reads from 68
    // to 100 and x0 is 68. That is no multiple of 32, which is why the read must accept any
    // offset.
    const i32 x0 = std::min(qturn_point_x(a), qturn_point_x(b)), y0 = std::min(qturn_point_y(a), qturn_point_y(b));
    u64 v;
    const u32 s = tilegrid_read_shifted(layer->levels[0], x0, y0, &v, work->scratch);
    if (s != 1) {
        *out = v;
        return s;
    }
    const PfTileOp k = turn_kernel(layer->levels[0]->format, g_turn->kind);
    if (!k) return 0;
    void* dst = g_turned[work->worker < TILEPOOL_MAX_WORKERS ? work->worker : 0];
    k(dst, (const void*)(uintptr_t)v);
    *out = (u64)(uintptr_t)dst;
    // State 1 says that the output is the address of pixels. The same worker's next turned tile
    // overwrites that buffer.
    return 1;
}

// Builds the turned levels beside the old ones and exchanges the sets only at the end, so that up
// to the exchange an interruption costs no pixels.
void rebuild_pixels(Canvas* canvas, Layer* l, const QuarterTurnTransform* t)
{
    Rect b;
    // An empty layer has nothing to rebuild; the caller still marks its turn as done.
    if (!tilegrid_exact_bounds(l->levels[0], &b)) return;
    const u64 p = qturn_apply_int(t, qturn_point_pack(b.left, b.top));
    const u64 q = qturn_apply_int(t, qturn_point_pack(b.right, b.bottom));
    Rect r = {std::min(qturn_point_x(p), qturn_point_x(q)), std::min(qturn_point_y(p), qturn_point_y(q)),
              std::max(qturn_point_x(p), qturn_point_x(q)), std::max(qturn_point_y(p), qturn_point_y(q))};
    // The new grids cover the whole canvas as well as the turned content, which may reach beyond
    // it.
    rect_union(&r, &r, &canvas->rect);
    // Pending moves are settled before a turn, so the new set is free.
    tilegrid_set_destroy(l->new_levels);
    if (tilegrid_set_create(l->new_levels, l->depth, l->type, &r, l->levels, TILEGRID_MOVE_SCALED) < 0) err_abort();
    // Set as soon as the new set exists, because from here a roll-back has that set to destroy.
    l->turn_state = TURN_BUILT;
    // The producer's signature has no room for the turn, so it must be in place before the rebuild
    // starts the workers.
    g_turn = t;
    tile_quadtree_rebuild_set(l, rotate_tile_source);
    history_fault_point();
    tilegrid_set_replace(l->levels, l->new_levels);
    // Follows the exchange directly: from here the layer's own levels are turned, and a roll-back
    // has to turn them back.
    l->turn_state = TURN_DONE;
    if (l->effect_builder && canvas_hooks.layer_update_effects) canvas_hooks.layer_update_effects(canvas, l);
}

void read_record(HistoryAction* a, u32 i, LayerPositionRecord* r, bool* short_payload)
{
    *short_payload = !a->payload || memstream_seek(a->payload, (i64)i * (i64)sizeof(*r), STREAM_ORIGIN_SET) ||
                     memstream_read(a->payload, r, sizeof(*r));
}

// Appends to the payload, so the order of the calls becomes the index by which read_record finds a
// record.
void write_record(HistoryAction* a, Layer* l, u64 stamp_props, u64 stamp_content)
{
    LayerPositionRecord r = {stamp_props, stamp_content, l->id, l->visible, l->selected, 0, 0, 0};
    if (memstream_write(a->payload, &r, sizeof(r))) err_abort();
}

void fill_fields(HistoryAction* a, u32 op, const Vec2* scen, const Vec2* dcen, u32 count, u8 maskf)
{
    memcpy(a->fields.rotflip.scen, scen, sizeof(Vec2));
    memcpy(a->fields.rotflip.dcen, dcen, sizeof(Vec2));
    a->fields.rotflip.op = op;
    a->fields.rotflip.cnt = count;
    a->fields.rotflip.maskf = maskf;
}

// The transform a record carries: from the frame of "dcen" onto that of "scen".
void record_turn(const HistoryAction* a, QuarterTurnTransform* t)
{
    Vec2 s, d;
    memcpy(&s, a->fields.rotflip.scen, sizeof(Vec2));
    memcpy(&d, a->fields.rotflip.dcen, sizeof(Vec2));
    qturn_init(t, a->fields.rotflip.op, &d, &s);
}

// Reads the records into the target array; `revert` keeps the turn states
// and skips a layer that cannot be added.
void collect_record(Canvas* canvas, HistoryAction* a, bool revert)
{
    // Slot 0 is created here too, as an undo can come before any new turn has made it.
    if (!canvas->arrays[0]) {
        canvas->arrays[0] = sarray_create();
        if (!canvas->arrays[0]) err_abort();
    }
    SparseArray* targets = canvas->arrays[0];
    sarray_reset(targets);
    const u32 n = a->fields.rotflip.cnt;
    for (u32 i = 0; i < n; i++) {
        LayerPositionRecord r;
        bool short_payload;
        read_record(a, i, &r, &short_payload);
        // A short payload ends the loop, since the records after it cannot be there either; a
        // layer that is not found costs only its own record.
        if (short_payload) {
            err_app(ERRCAT_INCOHERENT, L"Illegal number of layers.");
            break;
        }
        Layer* l = canvas_find_layer(canvas, r.layer_id);
        if (!l) {
            err_app(ERRCAT_INCOHERENT, L"Layer not found.");
            continue;
        }
        if (sarray_set(targets, (i32)sarray_count(targets), l) != 0) {
            if (!revert) err_abort();
            err_app(ERRCAT_MEMORY, L"Cannot add layer to array.");
            continue;
        }
        // The undo record holds the stamps from before the turn and the redo record the id of the
        // step, so the same assignment serves both directions.
        l->props_stamp = r.props_stamp;
        l->content_stamp = r.content_stamp;
        l->selected = r.selected;
        // Visibility is only switched on here: a layer recorded as hidden keeps its present state,
        // and a mask is left alone.
        if (r.visible && l->type != LAYER_TYPE_MASK) l->visible = 1;
        if (!revert) l->turn_state = TURN_IDLE;
    }
}

void apply_record(Canvas* canvas, HistoryAction* a, bool revert)
{
    collect_record(canvas, a, revert);
    const u32 n = target_count(canvas);
    // All layers are flushed and all vector shapes kept before the first one turns, so a roll-back
    // from the middle of the second loop finds every saved copy.
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        canvas_flush_layer(canvas, l);
        if (is_vector(l->type) && turn_services && turn_services->vector_shapes_save)
            turn_services->vector_shapes_save(canvas, l);
    }
    QuarterTurnTransform t;
    record_turn(a, &t);
    for (u32 i = 0; i < n; i++) layer_rotate_flip_apply(canvas, &t, target(canvas, i));
    canvas_invalidate_all(canvas);
}

// Undo and redo share one path because the direction lies in the record: each action carries its
// own kind and centres.
void undo_rotate(Canvas* c, Layer*, HistorySession*, HistoryAction* a) { layers_apply_rotate_record(c, a); }
void redo_rotate(Canvas* c, Layer*, HistorySession*, HistoryAction* a) { layers_apply_rotate_record(c, a); }

// The action whose turn last began in an undo or redo, until a roll-back
// consumed it: an undo or redo interrupted before its turning action began
// has nothing to turn back.
const HistoryAction* g_began;

// The jump code sets state 1 when it begins an action and 255 when it has finished it.
bool touched(const HistoryAction* a) { return a->state == 1 || a->state == 255; }

// The roll-back hook of undo, redo and cancel. An undo touches the redo
// action first (nothing to do) and then turns with the undo action; its
// repair reaches the redo action last, which calls here. So a touched redo
// action means an interrupted undo, whose turn is put back with the redo
// action's turn when the undo action's turn began; a redo the other way
// round. A cancelled step turns back with its undo action.
void revert_open_step(Canvas* canvas)
{
    HistorySession* step = canvas->history ? canvas->history->open_session : nullptr;
    HistoryAction* u = step ? history_find_action(step, HAT_LAYURVRT) : nullptr;
    HistoryAction* r = step ? history_find_action(step, HAT_LAYRRVRT) : nullptr;
    const HistoryAction* began = g_began;
    // Cleared before the early returns, so that a later roll-back cannot match an action from this
    // one.
    g_began = nullptr;
    if (!u || !r) return;
    // In a redo stopped after both actions had begun, the repair handles the redo action first and
    // sets it to -1. When it reaches the undo action and calls here, only that one still counts as
    // touched, and the second branch applies.
    if (touched(r)) {
        if (began == u) layers_revert_rotate(canvas, r);
    } else if (touched(u)) {
        if (began == r) layers_revert_rotate(canvas, u);
    } else {
        layers_revert_rotate(canvas, u);
    }
}

// Crop job: tiles not entirely inside the canvas lose what lies outside.
struct CropJob {
    // Must stay the first member: pixop_run is given its address, and crop_worker casts the
    // pointer back to CropJob.
    PixelOpJob base;
};

void crop_worker(i32 n, i32 i, void* data, void*)
{
    auto* job = (CropJob*)data;
    Canvas* canvas = job->base.canvas;
    TileGrid* g = job->base.layer->levels[0];
    const PixelFormat* pf = g->format;
    PixelOpTiles t;
    if (!pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    const Rect& cr = canvas->rect;
    for (i32 r = t.first_row; r < t.end_row; r += t.step)
        for (i32 c = t.first_column; c < t.end_column; c++) {
            u8& f = g->flag_plane[r][c];
            // An empty tile has nothing to clear.
            if (!(f & TILE_STATE_MASK)) continue;
            const Rect tile = {c * 32, r * 32, c * 32 + 32, r * 32 + 32};
            if (tile.left >= cr.left && tile.top >= cr.top && tile.right <= cr.right && tile.bottom <= cr.bottom)
                continue;
            u64& slot = g->slot_plane[r][c];
            u64* kept = g->kept_plane ? &g->kept_plane[r][c] : nullptr;
            Rect in;
            if (!rect_intersect(&in, &tile, &cr)) {
                // Nothing of this tile survives, so its old pixels are not asked for (false).
                // Below, true asks for them, since only the margins are cleared there.
                f = (u8)(kept ? tile_write_access(&slot, kept, f, false, 0, pf, (u32)i)
                              : tile_write_access_discard(&slot, f, false, 0, pf, (u32)i));
                continue;
            }
            f = (u8)(kept ? tile_write_access(&slot, kept, f, true, 0, pf, (u32)i)
                          : tile_write_access_discard(&slot, f, true, 0, pf, (u32)i));
            void* block = (void*)(uintptr_t)slot;
            // The part to keep, in tile coordinates. On a canvas 100 wide the tile from 96 to 128
            // gives x0 = 0 and x1 = 4, so the last fill clears 28 columns starting at column 4.
            const i32 x0 = in.left - tile.left, y0 = in.top - tile.top, x1 = in.right - tile.left,
                      y1 = in.bottom - tile.top;
            // The upper and lower strips take the full width and the side strips only the rows
            // between them, so no pixel is filled twice.
            if (y0 > 0) pf->fill_rect(block, 0, 0, 32, y0, 0);
            if (y1 < 32) pf->fill_rect(block, 0, y1, 32, 32 - y1, 0);
            if (x0 > 0) pf->fill_rect(block, 0, y0, x0, y1 - y0, 0);
            if (x1 < 32) pf->fill_rect(block, x1, y0, 32 - x1, y1 - y0, 0);
            // Clearing may have left a single value in the whole tile, so this check has to follow
            // the fills.
            f = (u8)tile_collapse_uniform((u32)i, pf, f, &slot);
        }
}

} // namespace

// Only the two quarter turns exchange; a mirror undoes itself and falls to the default.
u32 turn_inverse_kind(u32 kind)
{
    switch (kind) {
    case qturn_ccw: return qturn_cw;
    case qturn_cw: return qturn_ccw;
    default: return kind;
    }
}

u32 turn_tool_id(u32 kind)
{
    switch (kind) {
    case qturn_mirror_x: return TOOL_FLIP_HORIZONTAL;
    case qturn_mirror_y: return TOOL_FLIP_VERTICAL;
    case qturn_ccw: return TOOL_TURN_COUNTER;
    default: return TOOL_TURN_CLOCKWISE;
    }
}

void layer_rotate_flip_apply(Canvas* canvas, const QuarterTurnTransform* t, Layer* l)
{
    // This test lets layers_revert_rotate choose which layers a record reaches: it marks the ones
    // to be left alone as done.
    if (l->turn_state != TURN_IDLE) return;
    l->turn_state = TURN_RUNNING;
    history_fault_point();
    // Invalidated before and after the turn, because the content can cover different areas of the
    // canvas.
    layer_invalidate(canvas, l);
    if (is_pixel_layer(l->type)) {
        rebuild_pixels(canvas, l, t);
        if (l->type == LAYER_TYPE_TEXT && turn_services && turn_services->text_frame_turn) {
            turn_services->text_frame_turn(l, t);
            canvas_note_change(canvas, 96);
        }
    } else if (is_vector(l->type)) {
        // Set before the shapes are touched, so that a turn stopped half way is also rolled back
        // from the saved shapes.
        l->turn_state = TURN_BUILT;
        if (turn_services && turn_services->vector_shapes_turn) turn_services->vector_shapes_turn(canvas, l, t);
        canvas_note_change(canvas, 4);
    } else if (is_ruler(l->type)) {
        if (turn_services && turn_services->ruler_turn) turn_services->ruler_turn(canvas, l, t);
    }
    l->turn_state = TURN_DONE;
    layer_invalidate(canvas, l);
    layer_queue_thumbnail(canvas, l);
}

// Both actions are complete before the first layer turns, so a cancel at any point of the turning
// finds the pair it needs.
void doc_layers_rotate_flip(Canvas* canvas, u32 kind, const Vec2* new_centre, const Vec2* old_centre)
{
    g_began = nullptr;
    const u32 n = target_count(canvas);
    u8 maskf = 0;
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        l->turn_state = TURN_IDLE;
        maskf |= l->type == LAYER_TYPE_MASK;
        if (is_vector(l->type) && turn_services && turn_services->vector_shapes_save)
            turn_services->vector_shapes_save(canvas, l);
    }
    const u64 q = history_open_step_id(canvas);
    HistoryAction* u = history_add_action(canvas, nullptr, HAT_LAYURVRT);
    // The undo record runs from the new centre to the old one. For a clockwise turn of a 200 x 100
    // canvas to 100 x 200 it holds the counter-clockwise kind, from (50, 100) to (100, 50).
    fill_fields(u, turn_inverse_kind(kind), old_centre, new_centre, n, maskf);
    for (u32 i = n; i-- > 0;) {
        Layer* l = target(canvas, i);
        // Reads the stamps from before the turn, so this loop must run before the one below
        // replaces them with the step's id.
        write_record(u, l, l->props_stamp, l->content_stamp);
    }
    history_action_done(u);
    HistoryAction* r = history_add_action(canvas, nullptr, HAT_LAYRRVRT);
    fill_fields(r, kind, new_centre, old_centre, n, maskf);
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        write_record(r, l, q, q);
        l->props_stamp = l->content_stamp = q;
    }
    history_action_done(r);
    history_set_tool(canvas, turn_tool_id(kind));
    QuarterTurnTransform t;
    qturn_init(&t, kind, old_centre, new_centre);
    for (u32 i = 0; i < n; i++) layer_rotate_flip_apply(canvas, &t, target(canvas, i));
    canvas_invalidate_all(canvas);
}

void canvas_rotate_flip(Canvas* canvas, u32 kind, i32 new_width, i32 new_height)
{
    canvas_rotate_flip_from(canvas, kind, canvas->width, canvas->height, new_width, new_height);
}

void canvas_rotate_flip_from(Canvas* canvas, u32 kind, i32 old_width, i32 old_height, i32 new_width, i32 new_height)
{
    if (!canvas->arrays[0]) {
        canvas->arrays[0] = sarray_create();
        if (!canvas->arrays[0]) err_abort();
    }
    SparseArray* a = canvas->arrays[0];
    sarray_reset(a);
    // Accepts null, since a layer may have no mask, and passes over types outside the range from
    // mask to symmetric ruler.
    auto add = [&](Layer* l) {
        if (l && l->type >= LAYER_TYPE_MASK && l->type <= LAYER_TYPE_SYMM && sarray_set(a, (i32)sarray_count(a), l))
            err_abort();
    };
    add(canvas->selection_layer);
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        add(l);
        add(l->layer_mask);
    }
    // Divided as doubles because an odd size has its centre on a half pixel: 101 gives 50.5.
    const Vec2 old_centre = {old_width / 2.0, old_height / 2.0};
    const Vec2 new_centre = {new_width / 2.0, new_height / 2.0};
    doc_layers_rotate_flip(canvas, kind, &new_centre, &old_centre);
}

void layers_apply_rotate_record(Canvas* canvas, HistoryAction* action)
{
    // Noted before the records are read, so an interruption anywhere in the turn counts as begun.
    g_began = action;
    apply_record(canvas, action, false);
}

void layers_revert_rotate(Canvas* canvas, HistoryAction* action)
{
    // Settle each target's state first, so the record's turn reaches exactly
    // the layers whose interrupted turn had completed.
    const u32 n = target_count(canvas);
    // Afterwards idle means "turn back" and done means "leave alone". Pixel layers in the states
    // done, built and idle become idle, done and done, so only the first is turned by the record.
    for (u32 i = 0; i < n; i++) {
        Layer* l = target(canvas, i);
        if (is_pixel_layer(l->type)) {
            if (l->turn_state == TURN_BUILT) {
                // The old levels are still in place, so dropping the unfinished set is all that is
                // needed.
                tilegrid_set_destroy(l->new_levels);
                l->turn_state = TURN_DONE;
            } else {
                l->turn_state = l->turn_state == TURN_DONE ? TURN_IDLE : TURN_DONE;
            }
        } else if (is_vector(l->type)) {
            if ((l->turn_state == TURN_BUILT || l->turn_state == TURN_DONE) && turn_services &&
                turn_services->vector_shapes_restore)
                turn_services->vector_shapes_restore(canvas, l);
            // The saved shapes are already back, and turning them as well would turn them twice.
            l->turn_state = TURN_DONE;
        } else if (l->type >= LAYER_TYPE_NGRD && l->type <= LAYER_TYPE_SYMM) {
            // The paper grid's margins and cells turn as the other rulers'
            // points do, so a completed turn of it is turned back with them.
            l->turn_state = l->turn_state == TURN_BUILT || l->turn_state == TURN_DONE ? TURN_IDLE : TURN_DONE;
        } else {
            l->turn_state = TURN_DONE;
        }
    }
    // With `revert` set, collect_record keeps the states just settled instead of resetting them to
    // idle.
    apply_record(canvas, action, true);
}

void layer_crop_to_canvas(Canvas* canvas, Layer* layer)
{
    Rect r;
    // An empty layer gets no action at all.
    if (!tilegrid_bounds(layer->levels[0], &r)) return;
    HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
    CropJob job = {};
    job.base = {r.left, r.top, r.right, r.bottom, 0, canvas, layer};
    pixop_run(&job.base, crop_worker);
    history_action_add_rect(a, canvas, layer, &r);
    history_action_finish_pixels(a, canvas, layer);
}

void canvas_crop_layers(Canvas* canvas)
{
    canvas_commit_pending(canvas);
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        if (l->type == LAYER_TYPE_NORM) layer_crop_to_canvas(canvas, l);
        // Masks are cropped on layers of every type, while a layer's own tiles are cropped only on
        // raster layers.
        if (l->layer_mask) layer_crop_to_canvas(canvas, l->layer_mask);
    }
}

void turn_install()
{
    // Each action gets an applier for one direction only, so an undo or redo that walks over both
    // turns the layers once.
    history_set_action_appliers(HAT_LAYURVRT, undo_rotate, nullptr);
    history_set_action_appliers(HAT_LAYRRVRT, nullptr, redo_rotate);
    // Starts from the current table because history_set_undo_hooks replaces all of it; hooks
    // installed earlier would otherwise be lost.
    HistoryUndoHooks h = *history_undo_hooks();
    h.layers_revert_rotate = revert_open_step;
    history_set_undo_hooks(&h);
}
