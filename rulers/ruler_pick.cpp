// Vanishing point choice for a stroke along a perspective ruler.
#include "rulers/ruler_pick.h"

#include <cmath>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"
#include "raster/angle.h"
#include "raster/line.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_guide.h"
#include "view/viewinput.h"
#include "view/overlay.h"
#include "view/stroke.h"
#include "view/viewrecord.h"

namespace {

constexpr double k_two_pi = 6.28318530717958647692;

// The second point of the guide through the start toward vanishing point j
// (local): the point itself when finite, else the start moved along its
// direction.
Vec2 guide_point_local(const RulerRecord* r, const Vec2& start_local, i32 j)
{
    const Vec2 p = r->points[j];
    if (r->point_flags[j]) return p;
    return {start_local.x + p.x, start_local.y + p.y};
}

} // namespace

void perspective_ruler_pick_record(const RulerRecord* r, const Vec2* start, const Vec2* current, VanishingGuide* out)
{
    *out = {};
    if (!r) return;
    const RulerFrame f = {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)};
    // The start in the ruler's frame: the inverse rotation about the origin.
    const double dx = start->x - f.ox, dy = start->y - f.oy;
    const Vec2 local = {dx * f.cos + dy * f.sin, -dx * f.sin + dy * f.cos};
    double best = k_two_pi;
    const i32 count = r->vanishing_points < 3 ? (i32)r->vanishing_points : 3;
    for (i32 j = 0; j < count; j++) {
        if (!(r->detection & (1u << j))) continue;
        const Vec2 gl = guide_point_local(r, local, j);
        Vec2 g;
        ruler_frame_from_local(&g, &f, &gl);
        const double a = std::fabs(line_angle_between(&g, start, start, current));
        if (a < best) {
            best = a;
            out->kind = 4;
            out->index = j;
            out->guide[0] = g.x, out->guide[1] = g.y;
            out->start[0] = start->x, out->start[1] = start->y;
        }
    }
}

bool perspective_ruler_pick_vp(ViewRecord* view, const Vec2* start, const Vec2* current, VanishingGuide* out)
{
    *out = {};
    Canvas* c = view ? view->canvas : nullptr;
    const Layer* l = c ? canvas_current_ruler_layer(c, LAYER_TYPE_PERS) : nullptr;
    if (!l || !l->ruler) return false;
    perspective_ruler_pick_record(l->ruler, start, current, out);
    return out->kind == 4;
}

namespace {

// The lines from each vanishing point of the record through the pointer
// (along the direction through it for a point at infinity), open beyond the
// pointer; red first, then green and blue; a point that does not detect is
// grey; the point the running stroke follows is left out.
u32 pointer_guides(ViewRecord* view, OverlaySet* set, const Vec2* pointer, const RulerRecord* r)
{
    const RulerFrame f = {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)};
    static const i32 order[3] = {2, 0, 1};
    static const u32 colours[3] = {0x6000C000u, 0x600000FFu, 0x60FF0000u};
    constexpr u32 k_grey = 0x60C0C0C0u;
    const i32 count = r->vanishing_points < 3 ? (i32)r->vanishing_points : 3;
    u32 bits = 0;
    for (i32 j : order) {
        if (j >= count) continue;
        const VanishingGuide& running = stroke_globals.guide;
        if (running.kind == 4 && running.index == j && view->dragging) continue;
        const u32 colour = (r->detection & (1u << j)) ? colours[j] : k_grey;
        if (r->point_flags[j]) {
            Vec2 vp;
            ruler_frame_from_local(&vp, &f, &r->points[j]);
            bits |= overlay_add_line(set, 13, vp, *pointer, 1.0, OVERLAY_OPEN_END, colour);
        } else {
            // At infinity: the direction turned with the ruler's frame.
            const Vec2 d = {r->points[j].x * f.cos - r->points[j].y * f.sin, r->points[j].x * f.sin + r->points[j].y * f.cos};
            const Vec2 q = {pointer->x + d.x, pointer->y + d.y};
            bits |= overlay_add_line(set, 13, *pointer, q, 1.0, OVERLAY_OPEN_START | OVERLAY_OPEN_END, colour);
        }
    }
    return bits;
}

} // namespace

u32 perspective_ruler_draw_pointer_guide(ViewRecord* view, OverlaySet* set, const Vec2* pointer)
{
    Canvas* c = view ? view->canvas : nullptr;
    const Layer* l = c ? canvas_current_ruler_layer(c, LAYER_TYPE_PERS) : nullptr;
    // A hidden ruler guides no stroke: nothing to show through the pointer.
    if (!l || !l->ruler || !l->visible || !set) return 0;
    return pointer_guides(view, set, pointer, l->ruler);
}

u32 perspective_grid_draw_pointer_guide(ViewRecord* view, OverlaySet* set, const Vec2* pointer)
{
    Canvas* c = view ? view->canvas : nullptr;
    const Layer* l = c ? canvas_current_ruler_layer(c, LAYER_TYPE_GRID) : nullptr;
    // A grid that snaps shows its knots, not lines through the pointer.
    if (!l || !l->ruler || !set || l->ruler->snap_mode != SnapMode_None) return 0;
    return pointer_guides(view, set, pointer, l->ruler);
}

void ruler_pick_vanishing_guide_record(const RulerRecord* grid, const Vec2* start, const Vec2* current,
                                       VanishingGuide* out)
{
    *out = {};
    if (!grid) return;
    // P8 is scratch of the mappings: a copy keeps the grid's own record
    // untouched.
    RulerRecord r = *grid;
    const RulerFrame f = {r.origin_x, r.origin_y, std::cos(r.angle), std::sin(r.angle)};
    ruler_frame_to_local(&r.points[8], &f, start);
    double best = 2 * k_two_pi;
    i32 choice = -1;
    Vec2 guide = {}, from = *start;
    auto consider = [&](i32 j) {
        if (!(r.detection & (1u << j))) return;
        const Vec2 gl = ruler_guide_point(&r, 8, j);
        Vec2 g;
        ruler_frame_from_local(&g, &f, &gl);
        // A start on the vanishing point itself has no line toward it: the
        // stroke would collapse onto that point.
        const double eps = std::ldexp(1.0, -32);
        if (std::fabs(g.x - start->x) < eps && std::fabs(g.y - start->y) < eps) return;
        const double a = std::fabs(line_angle_between(&g, start, start, current));
        if (a < best) best = a, choice = j, guide = g;
    };
    consider(0);
    consider(1);
    if (r.snap_mode != SnapMode_None && choice >= 0) {
        // The start moves to the nearest knot whatever the mode; the line
        // runs from there.
        ruler_grid_knot_local(&r.points[8], &r, &r.points[8]);
        const Vec2 gl = ruler_guide_point(&r, 8, choice);
        ruler_frame_from_local(&guide, &f, &gl);
        ruler_frame_from_local(&from, &f, &r.points[8]);
    } else if (r.vanishing_points == 3) {
        consider(2);
    }
    if (choice < 0) return;
    out->kind = 4;
    out->index = choice;
    out->guide[0] = guide.x, out->guide[1] = guide.y;
    out->start[0] = from.x, out->start[1] = from.y;
}

bool ruler_pick_vanishing_guide(ViewRecord* view, const Vec2* start, const Vec2* current, VanishingGuide* out)
{
    *out = {};
    Canvas* c = view ? view->canvas : nullptr;
    const RulerRecord* grid = c ? ruler_snap_grid(c) : nullptr;
    if (!grid) return false;
    ruler_pick_vanishing_guide_record(grid, start, current, out);
    return out->kind == 4;
}

namespace {

// The snapping grid's copy, valid for mapping; false without one.
bool snap_copy(Canvas* c, RulerRecord* out)
{
    const RulerRecord* g = c ? ruler_snap_grid(c) : nullptr;
    if (!g || !g->valid || g->snap_mode == SnapMode_None) return false;
    *out = *g;
    return true;
}

bool grid_snap(Canvas* c, const Vec2* point, Vec2* out)
{
    RulerRecord r;
    if (!snap_copy(c, &r)) return false;
    Vec2 p = *point;
    ruler_grid_snap_point(out, &r, &p);
    return true;
}

// Along a guide line the foot point is snapped as a free point: knots lie
// on the grid's lines, so a stroke along one of them steps from knot to
// knot.
bool grid_snap_line(Canvas* c, const Vec2* foot, const Vec2*, const Vec2*, Vec2* out)
{
    return grid_snap(c, foot, out);
}

} // namespace

void ruler_stroke_install()
{
    stroke_shell.grid_direction = ruler_pick_vanishing_guide;
    view_input_shell.grid_snap = grid_snap;
    view_input_shell.grid_snap_line = grid_snap_line;
    stroke_shell.pers_direction = perspective_ruler_pick_vp;
    stroke_shell.guide_overlay = perspective_ruler_draw_pointer_guide;
}
