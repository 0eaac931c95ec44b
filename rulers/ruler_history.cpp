// The rulers' side of the layer operations' history.
#include "rulers/ruler_history.h"

#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "foundation/memstream.h"
#include "history/history.h"
#include "history/layerprops.h"
#include "rulers/canvas_ruler.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_record.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewxform.h"

namespace {

void follow_origin(RulerRecord* r)
{
    r->origin_copy_x = r->origin_x;
    r->origin_copy_y = r->origin_y;
}

u32 variant(const RulerRecord* r) { return r->vanishing_points; }
void set_owner(RulerRecord* r, u32 id) { r->owner_layer_id = id; }
void get_visibility(const RulerRecord* r, u8* type, u8* visible)
{
    *type = (u8)r->kind;
    *visible = r->visible;
}
void set_visibility(RulerRecord* r, u8 type, u8 visible)
{
    r->kind = type;
    r->visible = visible;
}

// The records of canvas files; the load form of recovery points initialises
// the record as a file load does. A record of another kind is refused
// before anything is stored.
int layer_write(SectorMemoryStream* out, const RulerRecord* r, u32 layer_type)
{
    return ruler_layer_record_write(out, r, layer_type) ? -1 : 0;
}
int layer_read(SectorMemoryStream* in, Canvas* canvas, Layer* layer, bool load_form)
{
    return ruler_layer_record_read(layer, in, canvas, load_form) ? -1 : 0;
}
int canvas_ruler_chunk_write(SectorMemoryStream* out, const RulerRecord* r, u32 kind)
{
    return canvas_ruler_record_write(out, r, kind) ? -1 : 0;
}
int canvas_ruler_chunk_read(SectorMemoryStream* in, RulerRecord* r)
{
    return canvas_ruler_record_read(r, in, nullptr) ? -1 : 0;
}

void update(Canvas* canvas, RulerRecord* r, u32 layer_type)
{
    switch (layer_type) {
    case LAYER_TYPE_NGRD: paper_grid_update(canvas, r); break;
    case LAYER_TYPE_PERS: perspective_ruler_update(canvas, r); break;
    case LAYER_TYPE_GRID: perspective_grid_update(canvas, r); break;
    case LAYER_TYPE_SYMM: symmetric_ruler_update(canvas, r); break;
    }
}

void paper_set(RulerRecord* r, const HistoryAction* a)
{
    const auto& p = a->fields.rulerprops;
    paper_grid_set_stored(r, p.mrgn, p.mu, p.grid, p.gu, p.bold, p.ebld);
}

void grid_set(RulerRecord* r, const HistoryAction* a)
{
    i32 n[3];
    memcpy(n, a->fields.rulerprops.nts, sizeof(n));
    perspective_grid_set(r, n[0], n[1], n[2]);
}

void symmetry_set(RulerRecord* r, const HistoryAction* a)
{
    const auto& p = a->fields.rulerprops;
    symmetric_ruler_set(r, (i32)p.divcnt, p.linsymf != 0, p.pxbndf != 0);
}

const LayerOpRulerServices kServices = {
    variant,
    set_owner,
    get_visibility,
    set_visibility,
    layer_write,
    layer_read,
    canvas_ruler_chunk_write,
    canvas_ruler_chunk_read,
    update,
    canvas_ruler_rebuild,
    paper_set,
    grid_set,
    symmetry_set,
};

} // namespace

void paper_grid_update(Canvas* canvas, RulerRecord* ruler)
{
    // The grid is fixed to the canvas: its frame is the canvas's own.
    ruler->origin_x = ruler->origin_y = 0.0;
    ruler->angle = 0.0;
    follow_origin(ruler);
    if (!canvas) return;
    const double* m = ruler->margins;
    const double w = (double)canvas->width, h = (double)canvas->height;
    Vec2* p = ruler->points;
    p[12] = {m[0], m[1]};
    p[13] = {w - m[2], m[1]};
    p[14] = {w - m[2], h - m[3]};
    p[15] = {m[0], h - m[3]};
    // One cell as a fraction of the region: knots fall on the cell corners
    // counted from the region's top-left corner.
    ruler->knot_steps[0] = 1.0 / ((w - m[2] - m[0]) / ruler->cell_size[0]);
    ruler->knot_steps[1] = 1.0 / ((h - m[3] - m[1]) / ruler->cell_size[1]);
    ruler_guide_build(ruler);
}
void symmetric_ruler_update(Canvas*, RulerRecord* ruler) { follow_origin(ruler); }

namespace {

// The block of a kind's group and how many handle points it keeps; false
// for a kind without one.
bool kind_block(u32 kind, u32* block, u32* points)
{
    switch (kind) {
    case CANVAS_RULER_STRAIGHT:
    case CANVAS_RULER_PARALLEL: *block = RULER_BLOCK_LINES, *points = 2; return true;
    case CANVAS_RULER_ELLIPSE:
    case CANVAS_RULER_CONCENTRIC: *block = RULER_BLOCK_QUAD, *points = 4; return true;
    case CANVAS_RULER_VANISHING: *block = RULER_BLOCK_QUAD, *points = 0; return true;
    default: return false;
    }
}

} // namespace

void canvas_ruler_block_save(RulerRecord* r)
{
    u32 block, points;
    if (!kind_block(r->kind, &block, &points)) return;
    RulerKindBlock& b = r->blocks[block];
    b.x = r->origin_x;
    b.y = r->origin_y;
    b.angle = r->angle;
    for (u32 i = 0; i < points; i++) b.points[i] = r->points[12 + i];
    b.used = 1;
}

void canvas_ruler_block_apply(RulerRecord* r)
{
    u32 block, points;
    if (!kind_block(r->kind, &block, &points) || !r->blocks[block].used) return;
    const RulerKindBlock& b = r->blocks[block];
    r->origin_x = r->origin_copy_x = b.x;
    r->origin_y = r->origin_copy_y = b.y;
    r->angle = b.angle;
    for (u32 i = 0; i < points; i++) r->points[12 + i] = b.points[i];
}

void canvas_ruler_block_fill(RulerRecord* r)
{
    u32 block, points;
    if (kind_block(r->kind, &block, &points) && !r->blocks[block].used) canvas_ruler_block_save(r);
}

namespace {

// A kind group shown for the first time (or after a reset) is placed where
// the user looks: on the canvas pixel under the middle of the current
// view, 400 window pixels across at any zoom; without a view in the middle
// of the canvas.
void place_default(Canvas* canvas, RulerRecord* r)
{
    Vec2 at = {canvas->width / 2.0, canvas->height / 2.0};
    double a = 200;
    if (ViewRecord* v = canvas->active_view) {
        view_geometry_lock();
        const ViewTransform t = v->pending_transform;
        view_geometry_unlock();
        const double middle[2] = {(t.visible.left + t.visible.right) * 0.5, (t.visible.top + t.visible.bottom) * 0.5};
        double p[2];
        view_xform_point_inv(&t, middle, p);
        at = {std::floor(p[0]) + 0.5, std::floor(p[1]) + 0.5};
        if (t.scale > 0) a = 200 / t.scale;
    }
    r->origin_x = r->origin_copy_x = at.x;
    r->origin_y = r->origin_copy_y = at.y;
    r->angle = 0;
    r->points[9] = r->points[10] = Vec2{0, 0};
    r->points[12] = {-a, -a};
    r->points[13] = {a, -a};
    r->points[14] = {a, a};
    r->points[15] = {-a, a};
}

} // namespace

// Only the canvas's own ruler applies so far: the active record, which
// strokes take their snapshot from, is a copy of it with the geometry of its
// kind's block. A shown ruler whose block is empty gets its first place,
// which its block keeps from then on.
void canvas_ruler_rebuild(Canvas* canvas)
{
    RulerRecord* own = canvas->canvas_rulers[CANVAS_RULER_SLOT_OWN];
    RulerRecord* active = canvas->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    if (!own || !active || own == active) return;
    *active = *own;
    u32 block, points;
    if (own->visible && kind_block(own->kind, &block, &points) && !own->blocks[block].used) {
        place_default(canvas, active);
        canvas_ruler_block_save(active);
        own->blocks[block] = active->blocks[block];
    }
    canvas_ruler_block_apply(active);
    if (kind_block(active->kind, &block, &points) && block == RULER_BLOCK_QUAD) {
        // Its lock centres it in perspective; the guides and the ellipse
        // the strokes follow come from its corners.
        active->locks[2] = active->blocks[RULER_BLOCK_QUAD].lock;
        canvas_ruler_quad_rebuild(active);
    }
    // Every ruler's drawing follows: the views redraw their overlays.
    canvas_note_change(canvas, 0x0F10);
}

void ruler_history_services_install() { layerop_ruler_services = &kServices; }
