// Perspective ruler: the default construction and the derived points.
#include "rulers/perspective_ruler.h"

#include <cmath>

#include "document/canvas.h"
#include "document/ruler_guide.h"
#include "rulers/ruler_guide.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

// Point roles.
enum : i32 {
    GREEN = 0, BLUE = 1, RED = 2, LEVEL_A = 6, LEVEL_B = 7, LEFT = 9, RIGHT = 10, NEAR = 11, HEIGHT_LEFT = 12,
    HEIGHT_RIGHT = 13, FAR = 14, ORIGIN = 15, HORIZON = 16, VERTICAL = 17
};

// A handle on the vertical through the origin cannot define the red point.
constexpr double k_on_vertical = 1e-5;

} // namespace

i32 perspective_ruler_build(RulerRecord* r)
{
    Vec2* p = r->points;
    u8* f = r->point_flags;
    if (r->vanishing_points <= 1) {
        // One point: the origin; the other families run along the horizon
        // and the vertical.
        p[BLUE] = {1.0, 0.0};
        p[RED] = {0.0, 1.0};
        f[BLUE] = f[RED] = 0;
        return 0;
    }
    if (r->vanishing_points >= 3) {
        f[HEIGHT_LEFT] = std::fabs(p[LEFT].x) < k_on_vertical ? 0 : 1;
        f[HEIGHT_RIGHT] = std::fabs(p[RIGHT].x) < k_on_vertical ? 0 : 1;
    }
    ruler_guide_solve(r, ORIGIN, HORIZON, NEAR, LEFT, GREEN);
    ruler_guide_solve(r, ORIGIN, HORIZON, NEAR, RIGHT, BLUE);
    p[LEVEL_A] = {0.0, p[HEIGHT_LEFT].y};
    p[LEVEL_B] = {1.0, p[HEIGHT_LEFT].y};
    // With two points the left height handle stands straight above the left
    // corner: the red point is the vertical direction.
    if (f[HEIGHT_LEFT]) ruler_guide_solve(r, ORIGIN, VERTICAL, LEFT, HEIGHT_LEFT, RED);
    else if (f[HEIGHT_RIGHT]) ruler_guide_solve(r, ORIGIN, VERTICAL, RIGHT, HEIGHT_RIGHT, RED);
    ruler_guide_solve(r, GREEN, RIGHT, BLUE, LEFT, FAR);
    const i32 ground[4] = {LEFT, RIGHT, NEAR, FAR};
    for (i32 i : ground)
        if (!(p[i].y >= 1.0)) return -1;
    return 0;
}

void perspective_ruler_init(Canvas* canvas, RulerRecord* r, u32 layer_id, u32 vanishing_points)
{
    if (!r) return;
    // Stored counts out of range are taken as the nearest kind.
    vanishing_points = vanishing_points < 1 ? 1 : vanishing_points > 3 ? 3 : vanishing_points;
    *r = RulerRecord{};
    double a;
    Vec2 centre;
    ruler_layer_view_anchor(canvas, &centre, &a);
    a *= 200.0;
    r->owner_layer_id = layer_id;
    r->layer_type = LAYER_TYPE_PERS;
    r->kind = CANVAS_RULER_NONE;
    r->visible = 1;
    r->vanishing_points = vanishing_points;
    r->origin_x = r->origin_copy_x = centre.x;
    r->origin_y = r->origin_copy_y = centre.y;
    r->detection = 7;
    Vec2* p = r->points;
    p[GREEN] = {0.0, 0.0};
    r->point_flags[GREEN] = 1;
    if (vanishing_points >= 2) {
        p[LEFT] = {-a, a / 2};
        p[RIGHT] = {a, a / 2};
        p[NEAR] = {0.0, a};
        if (vanishing_points == 2) {
            p[HEIGHT_LEFT] = {-a, -a};
            p[HEIGHT_RIGHT] = {a, -a};
        } else {
            p[HEIGHT_LEFT] = {-0.8 * a, -0.7 * a};
            p[HEIGHT_RIGHT] = {0.8 * a, -0.7 * a};
        }
    }
    p[ORIGIN] = {0.0, 0.0};
    p[HORIZON] = {1.0, 0.0};
    p[VERTICAL] = {0.0, 1.0};
    const i32 placed[8] = {LEFT, RIGHT, NEAR, HEIGHT_LEFT, HEIGHT_RIGHT, ORIGIN, HORIZON, VERTICAL};
    for (i32 i : placed) r->point_flags[i] = 1;
    perspective_ruler_build(r);
}

void perspective_ruler_update(Canvas*, RulerRecord* r)
{
    r->origin_copy_x = r->origin_x;
    r->origin_copy_y = r->origin_y;
    perspective_ruler_build(r);
}
