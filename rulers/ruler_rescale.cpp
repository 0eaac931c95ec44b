#include "rulers/ruler_rescale.h"

#include <cmath>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_history.h"

namespace {

// Points 0 to 5 are positions while their flag is 1 and unit directions (a
// point at infinity) while it is 0; the others are always positions.
constexpr i32 k_direction_points = 6;

// Ruler layers follow the content, each recorded before and after. The
// points go through the old frame and back into the new one.
struct RulerScaling {
    u32 type;
    void (*record)(Canvas*, RulerRecord*, Layer*, bool after);
    void (*update)(Canvas*, RulerRecord*);
    u32 change_bits;
    i32 points[6]; // local points to move, -1 ends
};
const RulerScaling kRulerScalings[] = {
    {LAYER_TYPE_NGRD, layerop_record_ngrid, paper_grid_update, 16, {-1}},
    {LAYER_TYPE_PERS, layerop_record_vanishing, perspective_ruler_update, 256, {9, 10, 11, 12, 13, -1}},
    {LAYER_TYPE_GRID, layerop_record_grid, perspective_grid_update, 512, {20, 2, 12, 13, 14, 15}},
    {LAYER_TYPE_SYMM, layerop_record_symmetry, symmetric_ruler_update, 1024, {-1}},
};

} // namespace

void ruler_layer_scale(Canvas* c, Layer* l, double sx, double sy)
{
    RulerRecord* r = l->ruler;
    if (!r) return;
    for (const RulerScaling& k : kRulerScalings) {
        if (k.type != l->type) continue;
        k.record(c, r, l, false);
        const RulerRecord old = *r;
        if (l->type == LAYER_TYPE_NGRD) {
            // Left and right margins and the cell width across, the others down.
            r->margins[0] *= sx;
            r->margins[2] *= sx;
            r->cell_size[0] *= sx;
            r->margins[1] *= sy;
            r->margins[3] *= sy;
            r->cell_size[1] *= sy;
        } else {
            r->origin_x *= sx;
            r->origin_y *= sy;
            for (i32 i = 0; i < 6 && k.points[i] >= 0; i++) ruler_point_rescale(r, &old, k.points[i], sx, sy);
        }
        k.update(c, r);
        k.record(c, r, l, true);
        canvas_note_change(c, k.change_bits);
    }
}

void ruler_point_rescale(RulerRecord* ruler, const RulerRecord* old, i32 index, double sx, double sy)
{
    if (index < k_direction_points && !old->point_flags[index]) {
        // A vanishing point at infinity is a unit direction, not a place: it
        // turns with the stretched content, d' = S d / |S d| (in canvas
        // axes), and stays a unit direction; the origin does not enter.
        const Vec2 d = old->points[index];
        const double c0 = std::cos(old->angle), s0 = std::sin(old->angle);
        const double x = (d.x * c0 - d.y * s0) * sx, y = (d.x * s0 + d.y * c0) * sy;
        const double c1 = std::cos(ruler->angle), s1 = std::sin(ruler->angle);
        const Vec2 t = {x * c1 + y * s1, -x * s1 + y * c1};
        const double len = std::hypot(t.x, t.y);
        // A stretch that flattens it (a factor of 0) leaves it as it was.
        ruler->points[index] = len > 0.0 && std::isfinite(len) ? Vec2{t.x / len, t.y / len} : d;
        return;
    }
    Vec2 p = ruler_from_local(old, &old->points[index]);
    p.x *= sx;
    p.y *= sy;
    ruler->points[index] = ruler_to_local(ruler, &p);
}
