// First-generation linework strokes.
#include "vector/v1stroke.h"

#include "document/layer.h"
#include "document/vecmodel.h"
#include "vector/vector_layer.h"

#include <initializer_list>

namespace {

// Builds one stroke as a shape holding a single path, in the order new, add point, finish, with
// drop to take a shape back off its layer. The new shape joins the layer's list while still empty,
// and later calls reach the path through the shape. Input arrives as scaled integers and is stored
// as floating point.
VectorLayerState* state_of(Layer* layer) { return static_cast<VectorLayerState*>(layer ? layer->vector_state : nullptr); }

// Scales 16 bits to a range topping out at 0x4000: 32768 gives 8208 and 65406 gives 16383. The cap
// is needed because 65535 would otherwise give 16416.
u16 channel(u16 v) { return v >= 65407 ? (u16)0x4000 : (u16)((u32)v * 32833u >> 17); }

Path* path_of(Shape* shape) { return shape ? static_cast<Path*>(shape->paths.first) : nullptr; }

} // namespace

Shape* v1_stroke_new(Canvas*, Layer* layer, i32 width, i32 density, u32 brush_kind, const u16* colour)
{
    if (!state_of(layer)) return nullptr;
    const u32 id = vector_layer_new_shape_id(layer);
    // An id of 0 means failure, so no path id is drawn when the shape got none.
    const u32 path_id = id ? vector_layer_new_path_id(layer) : 0;
    if (!path_id) return nullptr;
    ShapeProperties p = {};
    // Width has 16 fraction bits and density 8: 98304 becomes 1.5, 128 becomes 0.5.
    p.width = (float)(width / 65536.0);
    p.curdens = (float)(density / 256.0);
    p.hardness = 0.5f;
    p.densamp = 1.0f;
    p.wavno = brush_kind == 0 ? 0 : brush_kind == 1 ? 1 : brush_kind == 2 ? 3 : 4;
    p.v1dnprsf = 1;
    p.v1_tool = 1;
    if (colour)
        p.color = (u64)channel(colour[0]) | (u64)channel(colour[1]) << 16 | (u64)channel(colour[2]) << 32 |
                  (u64)0x4000 << 48;
    Shape* s = shape_new(id, &p);
    Path* path = s ? path_new_empty(PathType_Ver1Compati) : nullptr;
    if (!path) {
        shape_free(s);
        return nullptr;
    }
    path->id = path_id;
    shape_add_path(s, path);
    vector_layer_append_shape(layer, s);
    return s;
}

int v1_stroke_add_point(Canvas*, Layer*, Shape* shape, i32 x, i32 y, i32 width, u8 end_mark, u8 corner)
{
    Path* path = path_of(shape);
    if (!path) return -1;
    const Vec2 at = {x / 65536.0, y / 65536.0};
    ControlPoint* cp = path_add_ctlpt_at(path, nullptr, &at, width / 65536.0, 1.0);
    if (!cp) return -1;
    cp->body.end_mark = end_mark;
    cp->body.corner = corner;
    return 0;
}

// Makes points relative to their smallest x and y: x of 100 and 130 become 0 and 30. Run it once,
// after the last point, since a second pass would find a minimum of 0 and overwrite the origin. A
// stroke without points is left alone.
void v1_stroke_finish(Canvas*, Layer*, Shape* shape)
{
    Path* path = path_of(shape);
    ControlPoint* first = path ? static_cast<ControlPoint*>(path->ctlpts.first) : nullptr;
    if (!first) return;
    double mx = first->body.pos.x, my = first->body.pos.y;
    for (ControlPoint* cp = first; cp; cp = cp->next) {
        if (cp->body.pos.x < mx) mx = cp->body.pos.x;
        if (cp->body.pos.y < my) my = cp->body.pos.y;
    }
    // The handles sit on their points and move with them.
    for (ControlPoint* cp = first; cp; cp = cp->next)
        for (Vec2* v : {&cp->body.pos, &cp->body.handle_in, &cp->body.handle_out}) {
            v->x -= mx;
            v->y -= my;
        }
    path->header.origin_x = mx - 8;
    path->header.origin_y = my - 8;
}

void v1_stroke_drop(Canvas*, Layer* layer, Shape* shape)
{
    VectorLayerState* st = state_of(layer);
    if (!st || !shape) return;
    // Paths sit on a layer-wide list besides the shape's own, so each is unlinked there before the
    // shape is freed.
    for (Path* p = path_of(shape); p; p = p->shape_next) {
        if (p->layer_prev) p->layer_prev->layer_next = p->layer_next;
        else if (st->paths_first == p) st->paths_first = p->layer_next;
        if (p->layer_next) p->layer_next->layer_prev = p->layer_prev;
        else if (st->paths_last == p) st->paths_last = p->layer_prev;
        p->layer_next = p->layer_prev = nullptr;
    }
    if (shape->prev) shape->prev->next = shape->next;
    else if (st->shapes_first == shape) st->shapes_first = shape->next;
    if (shape->next) shape->next->prev = shape->prev;
    else if (st->shapes_last == shape) st->shapes_last = shape->prev;
    shape_free(shape);
}
