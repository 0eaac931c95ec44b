#include "brush/pixelstep.h"

#include "brush/copy.h"

#include <cmath>

namespace {

bool same_pixel(const Vec2* a, double bx, double by) { return floor(a->x) == floor(bx) && floor(a->y) == floor(by); }

// Where the segment from l to g crosses the line one unit beyond base in x
// (towards g) or in y, whichever comes first from l (x on a tie). False when
// g has not gone a whole unit beyond base in either axis.
bool unit_crossing(const Vec2* l, const Vec2* g, const Vec2* base, Vec2* out)
{
    const double dx = g->x - l->x, dy = g->y - l->y;
    double tx = -1.0, ty = -1.0;
    if (g->x >= base->x + 1.0)
        tx = (base->x + 1.0 - l->x) / dx;
    else if (g->x <= base->x - 1.0)
        tx = (base->x - 1.0 - l->x) / dx;
    if (g->y >= base->y + 1.0)
        ty = (base->y + 1.0 - l->y) / dy;
    else if (g->y <= base->y - 1.0)
        ty = (base->y - 1.0 - l->y) / dy;
    if (tx < 0.0 && ty < 0.0) return false;
    if (tx >= 0.0 && (ty < 0.0 || tx <= ty)) {
        *out = {base->x + (g->x >= base->x + 1.0 ? 1.0 : -1.0), l->y + dy * tx};
    } else {
        *out = {l->x + dx * ty, base->y + (g->y >= base->y + 1.0 ? 1.0 : -1.0)};
    }
    return true;
}

// The crossing becomes the last point; true when the countdown runs out.
bool count_step(DabShapeState* state, const Vec2* crossing)
{
    state->grid_x = crossing->x;
    state->grid_y = crossing->y;
    return --state->countdown <= 0;
}

} // namespace

bool pixel_step_fine(const BrushStroke* stroke, DabShapeState* state, const Vec2* point, Vec2* out)
{
    Vec2 g;
    copy_pixel_grid_point(&g, stroke, &state->xform, point, 256.0, 0.5);
    if (!state->has_last) {
        state->grid_x = g.x;
        state->grid_y = g.y;
        state->has_last = 1;
        *out = g;
        return true;
    }
    const Vec2 l = {state->grid_x, state->grid_y};
    if (same_pixel(&g, l.x, l.y)) return false;
    Vec2 c;
    if (!unit_crossing(&l, &g, &l, &c)) return false;
    if (!count_step(state, &c)) return false;
    copy_pixel_grid_point(out, stroke, &state->xform, &c, stroke->smudge_texture ? 256.0 : 1.0, 0.5);
    return true;
}

bool pixel_step(const BrushStroke* stroke, DabShapeState* state, const Vec2* point, Vec2* out)
{
    Vec2 g;
    copy_pixel_grid_point(&g, stroke, &state->xform, point, 256.0, 0.5);
    if (!state->has_last) {
        state->grid_x = g.x;
        state->grid_y = g.y;
        state->has_last = 1;
        *out = g;
        if (stroke->size < 1.5) *out = {floor(g.x) + 0.5, floor(g.y) + 0.5};
        return true;
    }
    const Vec2 l = {state->grid_x, state->grid_y};
    if (same_pixel(&g, l.x, l.y)) return false;
    const Vec2 centre = {floor(l.x) + 0.5, floor(l.y) + 0.5};
    Vec2 c;
    if (!unit_crossing(&l, &g, &centre, &c)) return false;
    if (!count_step(state, &c)) return false;
    copy_pixel_grid_point(out, stroke, &state->xform, &c, 256.0, 0.5);
    return true;
}

bool pixel_step_centred(DabShapeState* state, const Vec2* point, u32 mode, Vec2* out)
{
    const double t = state->xform.round_x ? -0.5 : 0.5;
    const double shift = (mode & 1) ? t : 0.0;
    const Vec2 p = {point->x - shift, point->y - shift};
    if (!state->has_last) {
        state->grid_x = p.x;
        state->grid_y = p.y;
        state->has_last = 1;
        *out = {rint(p.x) + shift, rint(p.y) + shift};
        return true;
    }
    const Vec2 l = {state->grid_x, state->grid_y};
    // A sample in the pixel of the last point emits nothing: the crossings
    // below would otherwise extrapolate the tiny move into a pixel the pen
    // never reached.
    if (rint(p.x) == rint(l.x) && rint(p.y) == rint(l.y)) return false;
    const double dx = p.x - l.x, dy = p.y - l.y;
    Vec2 cx, cy;
    const bool has_x = dx != 0.0, has_y = dy != 0.0;
    if (has_x) {
        const double x = rint(p.x);
        cx = {x, l.y + dy * ((x - l.x) / dx)};
    }
    if (has_y) {
        const double y = rint(p.y);
        cy = {l.x + dx * ((y - l.y) / dy), y};
    }
    Vec2 c;
    if (has_x && has_y) {
        c = hypot(cx.x - p.x, cx.y - p.y) <= hypot(cy.x - p.x, cy.y - p.y) ? cx : cy;
    } else if (has_x || has_y) {
        c = has_x ? cx : cy;
        if (hypot(c.x - p.x, c.y - p.y) > 1.000001) return false;
    } else {
        return false;
    }
    if (rint(c.x) == rint(l.x) && rint(c.y) == rint(l.y)) return false;
    if (!count_step(state, &c)) return false;
    *out = {rint(c.x) + shift, rint(c.y) + shift};
    return true;
}
