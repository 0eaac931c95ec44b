#include "rulers/ruler_rescale.h"

#include <cmath>
#include <utility>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"
#include "raster/qturn.h"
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

namespace {

// A local point carried along the turn: a position through the canvas and
// back into the record's new frame; a point 0 to 5 whose flag is 0 is a
// unit direction, turned without the origin.
void ruler_point_turn(RulerRecord* ruler, const RulerRecord* old, i32 index, const QuarterTurnTransform* t)
{
    if (index < k_direction_points && !old->point_flags[index]) {
        const Vec2 d = old->points[index];
        const double c0 = std::cos(old->angle), s0 = std::sin(old->angle);
        Vec2 v = {d.x * c0 - d.y * s0, d.x * s0 + d.y * c0};
        qturn_apply_vector(&v, t, &v);
        const double c1 = std::cos(ruler->angle), s1 = std::sin(ruler->angle);
        ruler->points[index] = {v.x * c1 + v.y * s1, -v.x * s1 + v.y * c1};
        return;
    }
    Vec2 p = ruler_from_local(old, &old->points[index]);
    qturn_apply(&p, t, &p);
    ruler->points[index] = ruler_to_local(ruler, &p);
}

void turn_origin(RulerRecord* r, const QuarterTurnTransform* t)
{
    Vec2 o = {r->origin_x, r->origin_y};
    qturn_apply(&o, t, &o);
    r->origin_x = o.x;
    r->origin_y = o.y;
}

// The frame through the turn. A frame is a rotation and cannot be
// mirrored: after a mirror it keeps its y axis (from the horizon towards the
// ground) as the mirror takes it and reverses its x axis, so the ground stays
// on the frame's positive side and only left and right trade places.
void turn_angle(RulerRecord* r, const QuarterTurnTransform* t)
{
    Vec2 d = {std::cos(r->angle), std::sin(r->angle)};
    qturn_apply_vector(&d, t, &d);
    if (t->kind == qturn_mirror_x || t->kind == qturn_mirror_y) d = {-d.x, -d.y};
    r->angle = std::atan2(d.y, d.x);
}

} // namespace

void ruler_layer_turn(Canvas* c, Layer* l, const QuarterTurnTransform* t)
{
    RulerRecord* r = l->ruler;
    if (!r) return;
    const RulerScaling* k = nullptr;
    for (const RulerScaling& s : kRulerScalings)
        if (s.type == l->type) k = &s;
    if (!k) return;
    const RulerRecord old = *r;
    switch (l->type) {
    case LAYER_TYPE_NGRD: {
        // Margins left, top, right, bottom: each goes to the edge the turn
        // takes its side to; a quarter turn swaps what runs across and down.
        static const u8 from[4][4] = {{2, 1, 0, 3}, {0, 3, 2, 1}, {1, 2, 3, 0}, {3, 0, 1, 2}};
        if (t->kind > 3) return;
        for (int i = 0; i < 4; i++) r->margins[i] = old.margins[from[t->kind][i]];
        if (t->kind >= 2) {
            std::swap(r->cell_size[0], r->cell_size[1]);
            std::swap(r->bold_every[0], r->bold_every[1]);
            std::swap(r->extra_bold_every[0], r->extra_bold_every[1]);
        }
        break;
    }
    case LAYER_TYPE_SYMM: {
        // The axis is a line through the centre: a flip keeps it as the
        // line of the negated other component.
        double dx = std::cos(r->angle), dy = std::sin(r->angle);
        if (t->kind == 0) dy = -dy;
        else if (t->kind == 1) dx = -dx;
        else {
            Vec2 d = {dx, dy};
            qturn_apply_vector(&d, t, &d);
            dx = d.x, dy = d.y;
        }
        r->angle = std::atan2(dy, dx);
        turn_origin(r, t);
        break;
    }
    default:
        turn_origin(r, t);
        if (l->type == LAYER_TYPE_PERS) turn_angle(r, t);
        for (i32 i = 0; i < 6 && k->points[i] >= 0; i++) ruler_point_turn(r, &old, k->points[i], t);
        break;
    }
    k->update(c, r);
    canvas_note_change(c, k->change_bits);
}
