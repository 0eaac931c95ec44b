// The canvas ruler's drawing over the view. Lengths are window pixels times
// the UI scale; geometry is in canvas coordinates and mapped by the view.
#include "rulers/canvas_ruler_overlay.h"

#include <cmath>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "history/layerprops.h"
#include "rulers/canvas_ruler.h"
#include "rulers/ruler_edit.h"
#include "rulers/ruler_pick.h"
#include "view/behaviour.h"
#include "view/overlay.h"
#include "view/stroke.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"

namespace {

// The persistent drawing goes into this list and the live stroke guide into
// RULER_STROKE_OVERLAY_LIST, so the two can be refilled independently. The drawing helpers below
// return the OR of the bits their overlay_add calls give back.
constexpr i32 k_list = CANVAS_RULER_OVERLAY_LIST;
constexpr u32 k_ruler = 0xFF00C0A0u, k_highlight = 0xFFFF8000u, k_live_guide = 0xFF0060FFu;
// The pointer state's flags of the ruler behaviour: plain, with Ctrl, with Alt.
constexpr u32 k_active_plain = 0x10000u, k_active_ctrl = 0x20000u, k_active_alt = 0x40000u;
// Hit kinds of the canvas ruler: a point handle, an edge, the body.
constexpr u32 k_hit_point = 1, k_hit_edge = 3, k_hit_body = 4;

// Every byte of the premultiplied colour times v / 256.
u32 at(u32 colour, u32 v)
{
    // v runs up to 256, which keeps the colour as it is; a larger v could carry one byte into the
    // next. With v = 192, 0xFF00C0A0 becomes 0xBF009078: each byte is scaled on its own and
    // rounded down.
    u32 out = 0;
    for (u32 shift = 0; shift < 32; shift += 8) out |= (((colour >> shift) & 0xFF) * v / 256) << shift;
    return out;
}

// No pointer state, or a scale that is not positive, counts as scale 1, so the ruler can be drawn
// before a pointer state exists.
double ui_scale(const ToolPointerState* s) { return s && s->ui_scale > 0 ? s->ui_scale : 1.0; }
// Lengths are rounded to whole pixels after scaling: 9 at scale 1.25 is 11.25 and gives 11. The
// half pixels in the callers are added after this rounding and do not scale.
double px(const ToolPointerState* s, double n) { return (double)std::lround(n * ui_scale(s)); }

// Whether the pointer state's hit is this item of the canvas ruler.
bool hit(const ToolPointerState* s, u32 kind, u32 index)
{
    // The kind has to match as well as the index, because an edge and the corner it starts from
    // share the same number, 12 to 15.
    return s && s->hit_source == HIT_CANVAS_RULER && s->hit_part == kind && s->hit_ctlpt_id == index;
}

// The ruler's local frame: its origin and the unit direction of its angle. The record's points are
// stored in this frame, so a change of origin or angle moves them all without rewriting them.
RulerFrame frame_of(const RulerRecord* r)
{
    return {r->origin_x, r->origin_y, std::cos(r->angle), std::sin(r->angle)};
}

// Takes one of the record's local points to canvas coordinates, where the overlay shapes are
// placed.
Vec2 canvas_point(const RulerFrame& f, const Vec2& local)
{
    Vec2 out;
    ruler_frame_from_local(&out, &f, &local);
    return out;
}

// The corners make a quadrilateral that turns one way all round (an
// inscribed ellipse exists).
bool convex(const Vec2 q[4])
{
    // 0 until the first corner has set the turning direction.
    i32 sign = 0;
    for (i32 i = 0; i < 4; i++) {
        const Vec2 &a = q[i], &b = q[(i + 1) & 3], &c = q[(i + 2) & 3];
        // The cross product of two successive edges; its sign tells which way the corner turns.
        // For the square (0,0), (1,0), (1,1), (0,1) it is 1 at all four corners, while a crossed
        // quadrilateral gives both signs.
        const double z = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        // A zero means three corners in one line or two equal neighbours, which leaves no proper
        // quadrilateral.
        if (z == 0) return false;
        const i32 s = z > 0 ? 1 : -1;
        if (sign && s != sign) return false;
        sign = s;
    }
    return true;
}

u32 lines_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* s)
{
    const u32 flags = s ? s->overlay_flags : 0;
    // Ctrl and Alt both bring the lines to full strength; the plain flag does not. Without them
    // the three shades are 3/4 as strong: 192, 120 and 48 instead of 256, 160 and 64.
    const bool active = flags & (k_active_ctrl | k_active_alt);
    const u32 main = at(k_ruler, active ? 256 : 192), medium = at(k_ruler, active ? 160 : 120),
              faint = at(k_ruler, active ? 64 : 48);
    const RulerFrame f = frame_of(r);
    // d lies one canvas unit from the origin along the ruler. It sets the direction, and the open
    // flags at both ends let the bands run on past o and d.
    const Vec2 o = {f.ox, f.oy}, d = {f.ox + f.cos, f.oy + f.sin};
    constexpr u32 open = OVERLAY_OPEN_START | OVERLAY_OPEN_END;
    u32 bits = 0;
    if (r->kind == CANVAS_RULER_STRAIGHT) {
        // The side strips show which side of the line the ruler's edge is.
        bits |= overlay_add_band(set, k_list, o, d, 0.5, px(s, 9), open, faint);
        // Starts half a pixel before the first strip ends, so the two overlap instead of leaving a
        // seam: at scale 1 they cover 0.5 to 9 and 8.5 to 50.5.
        bits |= overlay_add_band(set, k_list, o, d, px(s, 9) - 0.5, px(s, 50) + 0.5, open, medium);
    } else {
        // Parallel lines have no preferred side, so both bands lie evenly about the line: a wide
        // faint one with a narrow stronger one in its middle.
        bits |= overlay_add_band(set, k_list, o, d, -px(s, 25) - 0.5, px(s, 25) + 0.5, open, faint);
        bits |= overlay_add_band(set, k_list, o, d, -px(s, 1) - 0.5, px(s, 1) + 0.5, open, medium);
    }
    bits |= overlay_add_marker9(set, k_list, o, Vec2{f.cos, f.sin}, px(s, 21), 0.75, OVERLAY_DIR_CANVAS, main);
    return bits;
}

u32 vanishing_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* s)
{
    // Here Ctrl alone strengthens the drawing; Alt leaves it as it is, unlike in lines_overlay.
    const bool ctrl = s && (s->overlay_flags & k_active_ctrl);
    const RulerFrame f = frame_of(r);
    const Vec2 o = {f.ox, f.oy};
    u32 bits = overlay_add_dot(set, k_list, o, px(s, 31), 0, 0, at(k_ruler, ctrl ? 64 : 48));
    bits |= overlay_add_marker9(set, k_list, o, Vec2{f.cos, f.sin}, px(s, 21), 0.75, OVERLAY_DIR_CANVAS,
                                at(k_ruler, ctrl ? 256 : 192));
    return bits;
}

u32 quad_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* s)
{
    const u32 flags = s ? s->overlay_flags : 0;
    u32 strength = 192, style = 0;
    // The order of the tests is the priority: Alt before Ctrl before plain. Style picks the corner
    // handles: 0 none, 1 dots, 2 marker6, 3 marker7. With Ctrl, a locked quadrilateral gets the
    // marker6 handles of the plain state instead of dots.
    if (flags & k_active_alt) strength = 256, style = 3;
    else if (flags & k_active_ctrl) strength = 256, style = r->blocks[RULER_BLOCK_QUAD].lock ? 2 : 1;
    else if (flags & k_active_plain) strength = 256, style = 2;
    // The shades follow the strength: 192 gives 144 for the highlight, 120 for medium and 48 for
    // faint; 256 gives 192, 160 and 64.
    const u32 main = at(k_ruler, strength), highlight = at(k_highlight, strength * 3 / 4),
              medium = at(k_ruler, strength * 5 / 8), faint = at(k_ruler, strength / 4);
    const RulerFrame f = frame_of(r);
    Vec2 q[4];
    // Points 12 to 15 are the corners in order round the quadrilateral; the edges below and the
    // convex test rely on that order.
    for (i32 i = 0; i < 4; i++) q[i] = canvas_point(f, r->points[12 + i]);
    const Vec2 centre = canvas_point(f, r->points[9]);
    // Ellipse, markers and centre handle need a convex quadrilateral. The edges and corner handles
    // below do not, so a folded one still shows its corners.
    const bool valid = convex(q);
    u32 bits = 0;
    if (valid) {
        // A ring is a pair of ellipses in the same quadrilateral and colour, scaled by from and
        // to. The first carries OVERLAY_ELLIPSE_BIT and the second does not, so keep the two calls
        // together and in this order.
        auto ring = [&](double from, double to, u32 colour) {
            bits |= overlay_add_quad_ellipse(set, k_list, q, from, OVERLAY_ELLIPSE_BIT, colour);
            bits |= overlay_add_quad_ellipse(set, k_list, q, to, 0, colour);
        };
        if (r->kind == CANVAS_RULER_ELLIPSE) {
            // The stronger ring lies inside the faint one, which reaches the full size 1.0; they
            // overlap from 0.95 to 0.96 so that no gap shows.
            ring(0.95, 1.0, faint);
            ring(0.9, 0.96, medium);
        } else {
            // For the concentric kind a thin ring runs through the middle of the faint one, at
            // 0.95, much as lines_overlay draws parallel lines.
            ring(0.9, 1.0, faint);
            ring(0.945, 0.955, medium);
        }
        bits |= overlay_add_marker7(set, k_list, canvas_point(f, r->points[10]), Vec2{1, 0}, px(s, 8), 0.75, 0, medium);
        bits |= overlay_add_marker9(set, k_list, centre, Vec2{f.cos, f.sin}, px(s, 21), 0.75, OVERLAY_DIR_CANVAS, main);
    }
    // Without a ruler flag in the pointer state there are no handles to show, just the ellipse
    // drawn above.
    if (!style) return bits;
    for (u32 i = 0; i < 4; i++) {
        // An edge carries the number of its first corner: edge 12 joins corners 12 and 13, and
        // edge 15 closes the ring back to corner 12 through the & 3.
        const u32 a = 12 + i;
        const bool on = hit(s, k_hit_edge, a);
        bits |= overlay_add_line(set, k_list, q[i], q[(i + 1) & 3], on ? 2.0 : 1.0, 0, on ? highlight : medium);
    }
    for (u32 i = 0; i < 4; i++) {
        const u32 colour = hit(s, k_hit_point, 12 + i) ? highlight : medium;
        if (style == 1) bits |= overlay_add_dot(set, k_list, q[i], px(s, 9), 0, 0, colour);
        else if (style == 2) bits |= overlay_add_marker6(set, k_list, q[i], Vec2{1, 0}, px(s, 9), 0, 0, colour);
        else bits |= overlay_add_marker7(set, k_list, q[i], Vec2{1, 0}, px(s, 11), 0, 0, colour);
    }
    if (valid)
        bits |= overlay_add_marker6(set, k_list, centre, Vec2{1, 0}, px(s, 9), 0, 0,
                                    hit(s, k_hit_body, 9) ? highlight : medium);
    // The centre's hit test above uses the body kind with index 9, the index of the centre among
    // the record's points.
    return bits;
}

// Installed as the view's ruler drawing. A view without a canvas, or a ruler that is missing or
// hidden, adds nothing and returns 0.
u32 view_ruler_overlay(ViewRecord* view, OverlaySet* set, const ToolPointerState* state)
{
    Canvas* c = view ? view->canvas : nullptr;
    const RulerRecord* r = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    if (!r || !r->visible) return 0;
    return canvas_ruler_overlay(set, r, state);
}

// The guide a stroke would follow from the pointer, or follows while it
// runs: the canvas ruler's when it shows, else the guide layer's.
u32 view_stroke_guide(ViewRecord* view, OverlaySet* set, const Vec2* pointer)
{
    Canvas* c = view ? view->canvas : nullptr;
    RulerRecord* r = c ? c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE] : nullptr;
    if (r && r->visible && r->kind != CANVAS_RULER_NONE) {
        // A stroke under way has chosen its ellipse.
        const bool chosen = view->dragging && stroke_constraint.mode != 0;
        // A shown canvas ruler ends the search even when its kind has no live guide: Straight and
        // Ellipse return 0 here and do not fall through to the guide layers.
        return ruler_stroke_overlay(set, chosen, r, pointer);
    }
    // Else the guide layer the stroke follows: the snapping perspective
    // grid when it shows, else the perspective ruler.
    const Layer* grid = c ? canvas_current_ruler_layer(c, LAYER_TYPE_GRID) : nullptr;
    // Being visible is not enough: the grid's ruler must also be the one ruler_snap_grid picks for
    // the canvas, otherwise the perspective ruler's guide is drawn.
    if (grid && grid->visible && grid->ruler && ruler_snap_grid(c) == grid->ruler)
        return perspective_grid_draw_pointer_guide(view, set, pointer);
    return perspective_ruler_draw_pointer_guide(view, set, pointer);
}

} // namespace

// The record is not const because the concentric kind stores the ellipse through the pointer in
// it.
u32 ruler_stroke_overlay(OverlaySet* set, bool guide_chosen, RulerRecord* r, const Vec2* pointer)
{
    if (!set || !r || !pointer) return 0;
    constexpr i32 list = RULER_STROKE_OVERLAY_LIST;
    const u32 colour = at(k_live_guide, 96);
    constexpr u32 open = OVERLAY_OPEN_START | OVERLAY_OPEN_END;
    const RulerFrame f = frame_of(r);
    switch (r->kind) {
    case CANVAS_RULER_PARALLEL: {
        // With this flag set, the lines run toward points[0] as their vanishing point instead of
        // along the ruler's angle.
        if (r->point_flags[0]) {
            const Vec2 vp = canvas_point(f, r->points[0]);
            return overlay_add_line(set, list, *pointer, vp, 1.0, open, colour);
        }
        // Any second point in the ruler's direction will do, as both ends are open: at angle 0 a
        // pointer at (5, 7) gets (6, 7).
        const Vec2 along = {pointer->x + f.cos, pointer->y + f.sin};
        return overlay_add_line(set, list, *pointer, along, 1.0, open, colour);
    }
    case CANVAS_RULER_CONCENTRIC: {
        // Skipped once the stroke has its ellipse, as the guide would otherwise follow the pointer
        // away from the curve being drawn. If no ellipse can be fitted the record keeps its
        // previous one, hence the test of valid afterwards.
        if (!guide_chosen) ruler_concentric_through(r, pointer);
        const RulerEllipse& e = r->ellipse;
        if (!e.valid) return 0;
        Vec2 centre;
        const Vec2 local = {e.cx, e.cy};
        // The centre is local to the frame stored with the ellipse, so that frame is used here and
        // not f.
        ruler_frame_from_local(&centre, &e.frame, &local);
        // The ellipse's angle is measured in the ruler's frame; adding the ruler's own turn gives
        // the direction on the canvas.
        const double a = e.angle + e.ruler_angle;
        return overlay_add_ellipse(set, list, centre, Vec2{std::cos(a), std::sin(a)}, e.major, e.minor, 1.0, 0,
                                   colour);
    }
    case CANVAS_RULER_VANISHING: {
        const Vec2 vp = canvas_point(f, r->points[10]);
        // The order of the points matters: just the end is open, so the line starts at the
        // vanishing point and runs on past the pointer.
        return overlay_add_line(set, list, vp, *pointer, 1.0, OVERLAY_OPEN_END, colour);
    }
    default: return 0;
    }
}

u32 canvas_ruler_overlay(OverlaySet* set, const RulerRecord* r, const ToolPointerState* state)
{
    if (!set || !r) return 0;
    // Kinds that share a drawing share a case; the helpers look at the kind again for the details.
    // CANVAS_RULER_NONE ends in the default and draws nothing.
    switch (r->kind) {
    case CANVAS_RULER_STRAIGHT:
    case CANVAS_RULER_PARALLEL: return lines_overlay(set, r, state);
    case CANVAS_RULER_VANISHING: return vanishing_overlay(set, r, state);
    case CANVAS_RULER_ELLIPSE:
    case CANVAS_RULER_CONCENTRIC: return quad_overlay(set, r, state);
    default: return 0;
    }
}

void canvas_ruler_overlay_install()
{
    // The view and stroke code reach the ruler through these function pointers, so neither hook
    // draws anything until this has run.
    view_input_shell.canvas_ruler_overlay = view_ruler_overlay;
    stroke_shell.guide_overlay = view_stroke_guide;
}
