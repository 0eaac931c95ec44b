// Shape snapshots of linework and shape layers in history.
#include "vector/vector_history.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/vecmodel.h"
#include "foundation/err.h"
#include "foundation/list.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/turn.h"
#include "history/undo.h"
#include "raster/qturn.h"
#include "pixel/tile.h"

#include <climits>
#include <initializer_list>
#include "vector/copyshapes.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"

namespace {

bool is_vector(const Layer* l) { return l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP; }

VectorLayerState* state_of(Layer* l) { return static_cast<VectorLayerState*>(l->vector_state); }

// Payload: the shape count, then one object record per shape, bottom first.
// The shape count, then each shape's object record; 0 or -1.
int write_shapes(Canvas* canvas, Layer* layer, SectorMemoryStream* ms)
{
    if (!ms || !layer->vector_state) return -1;
    u32 count = 0;
    for (Shape* s = static_cast<Shape*>(state_of(layer)->shapes_first); s; s = s->next) count++;
    if (memstream_write(ms, &count, 4)) return -1;
    for (Shape* s = static_cast<Shape*>(state_of(layer)->shapes_first); s; s = s->next)
        if (vector_object_write(ms, canvas, layer, s)) return -1;
    return 0;
}

void record_shapes(Canvas* canvas, Layer* layer, u32 type)
{
    HistoryAction* a = history_add_action(canvas, layer, type);
    SectorMemoryStream* ms = a->payload;
    if (!ms || memstream_set_size(ms, 0) || memstream_seek(ms, 0, STREAM_ORIGIN_SET)) err_abort();
    if (write_shapes(canvas, layer, ms)) err_abort();
    history_action_done(a);
}

void redraw(Canvas* canvas, Layer* layer, const Rect* old = nullptr)
{
    vector_layer_redraw(canvas, layer);
    if (old && old->left < old->right) {
        Rect r = *old;
        vector_tiles_compose(canvas, layer, &r);
    }
    canvas_invalidate_all(canvas);
}

// Frees the layer's shapes after their fragments: a fragment left in a tile
// tree would unlink itself from its freed shape at the next redraw. The
// tiles they covered are in old, to be composed again.
void free_shapes(Layer* layer, Rect* old)
{
    *old = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, old);
    vector_layer_free_shapes(layer);
}

void read_shapes(Canvas* canvas, Layer* layer, SectorMemoryStream* ms);

// The layer's shapes replaced by the recorded ones.
void apply_shapes(Canvas* canvas, Layer* layer, HistorySession*, HistoryAction* a)
{
    if (!layer || !is_vector(layer) || !layer->vector_state || !a->payload) return;
    read_shapes(canvas, layer, a->payload);
}

// The shapes of a stream written by write_shapes in place of the layer's.
void read_shapes(Canvas* canvas, Layer* layer, SectorMemoryStream* ms)
{
    u32 count = 0;
    if (memstream_seek(ms, 0, STREAM_ORIGIN_SET) || memstream_read(ms, &count, 4)) err_abort();
    Rect old;
    free_shapes(layer, &old);
    for (u32 i = 0; i < count; i++)
        if (vector_object_read(ms, canvas, layer)) err_abort();
    // The writer puts exactly count records in the payload: bytes left over
    // mean a damaged count, and taking it would drop the shapes after it.
    u64 left = 0;
    if (memstream_remaining(ms, &left) || left) err_abort();
    vector_layer_rebuild(canvas, layer);
    redraw(canvas, layer, &old);
}

// The layer's shapes kept before it turns; a turn that cannot keep them
// does not begin.
void save_for_turn(Canvas* canvas, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state) return;
    VectorLayerState* v = state_of(layer);
    if (!v->turn_saved && !(v->turn_saved = memstream_create(4096, true))) err_abort();
    if (memstream_set_size(v->turn_saved, 0) || memstream_seek(v->turn_saved, 0, STREAM_ORIGIN_SET) ||
        write_shapes(canvas, layer, v->turn_saved))
        err_abort();
}

// A rolled-back turn: the kept shapes replace the turned ones.
void restore_after_turn(Canvas* canvas, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state || !state_of(layer)->turn_saved) return;
    read_shapes(canvas, layer, state_of(layer)->turn_saved);
}

} // namespace

void vector_layer_record(Canvas* canvas, Layer* layer, bool after)
{
    if (!is_vector(layer) || !layer->vector_state) return;
    record_shapes(canvas, layer, after ? HAT_SHREDO : HAT_SHUNDO);
}

void vector_paste_shapes(Canvas* canvas, Layer* to, Layer* from)
{
    if (!is_vector(to) || !is_vector(from) || !to->vector_state || !from->vector_state) return;
    record_shapes(canvas, to, HAT_SHUNDO);
    ListHead list = {state_of(from)->shapes_first, state_of(from)->shapes_last};
    vector_copy_shapes(canvas, to, &list, true, 0, 0);
    redraw(canvas, to);
    record_shapes(canvas, to, HAT_SHREDO);
}

void vector_layer_clear(Canvas* canvas, Layer* layer)
{
    if (!is_vector(layer) || !layer->vector_state) return;
    if (!state_of(layer)->shapes_first) return;
    record_shapes(canvas, layer, HAT_SHUNDO);
    Rect old;
    free_shapes(layer, &old);
    redraw(canvas, layer, &old);
    record_shapes(canvas, layer, HAT_SHREDO);
}

namespace {

// The change between the two records, on a layer that has shapes.
template <class Change> void change_shapes(Canvas* canvas, Layer* layer, Change change)
{
    if (!is_vector(layer) || !layer->vector_state || !state_of(layer)->shapes_first) return;
    record_shapes(canvas, layer, HAT_SHUNDO);
    for (Shape* s = static_cast<Shape*>(state_of(layer)->shapes_first); s; s = s->next) change(s);
    vector_layer_rebuild(canvas, layer);
    redraw(canvas, layer);
    record_shapes(canvas, layer, HAT_SHREDO);
}

void scale_path(Path* p, double sx, double sy)
{
    p->header.origin_x *= sx;
    p->header.origin_y *= sy;
    for (ControlPoint* c = static_cast<ControlPoint*>(p->ctlpts.first); c; c = c->next) {
        // Positions are relative to the origin; handles relative to their point.
        for (Vec2* v : {&c->body.pos, &c->body.handle_in, &c->body.handle_out}) {
            v->x *= sx;
            v->y *= sy;
        }
    }
}

// Positions and handles are relative to the origin, which stays: each is
// mapped as the canvas point it stands for.
void turn_path(Path* p, const QuarterTurnTransform* t)
{
    const double ox = p->header.origin_x, oy = p->header.origin_y;
    for (ControlPoint* c = static_cast<ControlPoint*>(p->ctlpts.first); c; c = c->next)
        for (Vec2* v : {&c->body.pos, &c->body.handle_in, &c->body.handle_out}) {
            Vec2 q = {ox + v->x, oy + v->y};
            qturn_apply(&q, t, &q);
            *v = {q.x - ox, q.y - oy};
        }
    path_curve_compute(p);
}

} // namespace

void vector_layer_turn(Canvas* canvas, Layer* layer, const QuarterTurnTransform* t)
{
    if (!is_vector(layer) || !layer->vector_state || !state_of(layer)->shapes_first) return;
    Rect old = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    vector_layer_fragments_clear(layer, &old);
    for (Shape* s = static_cast<Shape*>(state_of(layer)->shapes_first); s; s = s->next) {
        if (s->props.symm_count) {
            Vec2 c = {s->props.symm_x, s->props.symm_y};
            qturn_apply(&c, t, &c);
            s->props.symm_x = c.x, s->props.symm_y = c.y;
            s->props.symm_angle = qturn_map_angle(t, s->props.symm_angle);
        }
        for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next) {
            turn_path(p, t);
            for (Path* k = static_cast<Path*>(p->copies.first); k; k = k->shape_next) turn_path(k, t);
        }
    }
    vector_layer_rebuild(canvas, layer);
    redraw(canvas, layer, &old);
}

void vector_layer_scale(Canvas* canvas, Layer* layer, double sx, double sy)
{
    const double wide = sx > sy ? sx : sy;
    change_shapes(canvas, layer, [&](Shape* s) {
        float w = (float)(s->props.width * wide);
        s->props.width = w < 0.1f ? 0.1f : w > 5000.0f ? 5000.0f : w;
        s->props.symm_x *= sx;
        s->props.symm_y *= sy;
        for (Path* p = static_cast<Path*>(s->paths.first); p; p = p->shape_next) {
            scale_path(p, sx, sy);
            for (Path* k = static_cast<Path*>(p->copies.first); k; k = k->shape_next) scale_path(k, sx, sy);
        }
    });
}

void vector_layer_to_grey(Canvas* canvas, Layer* layer)
{
    change_shapes(canvas, layer, [](Shape* s) {
        pf_color16x4_to_gray(&s->props.color, &s->props.color, 1);
        pf_color16x4_to_gray(&s->props.line_color, &s->props.line_color, 1);
    });
}

void vector_history_install()
{
    history_set_action_appliers(HAT_SHUNDO, apply_shapes, nullptr);
    history_set_action_appliers(HAT_SHREDO, nullptr, apply_shapes);
    // The load form of recovery points: the same payload, applied forwards.
    history_set_action_appliers(HAT_SHLOAD, nullptr, apply_shapes);
    static const LayerOpOtherServices services = {vector_layer_clear, vector_paste_shapes, nullptr,
                                                  [](Canvas* c, Layer* l, SectorMemoryStream* out) {
                                                      return is_vector(l) ? write_shapes(c, l, out) : -1;
                                                  }};
    layerop_other_services = &services;
    // Turning layers reaches the shapes of vector layers (kept before the
    // turn for its roll-back); the program adds the rulers and text frames.
    static const TurnServices turns = {save_for_turn, restore_after_turn, vector_layer_turn, nullptr, nullptr};
    turn_services = &turns;
}
