/*
 * Applies one of four fixed 2 by 2 matrices about a pair of origins. qturn_init picks the matrices
 * and must run first; the other functions only read the transform. The integer forms convert to
 * double, map, and round back into a packed pair.
 */
#include "raster/qturn.h"

#include "raster/num.h"

#include <cmath>
#include <cstring>

namespace {

struct KindMatrices {
    double m[4], i[4];
};

// Row by row, indexed by kind. Mirrors are their own inverse and the two quarter turns are each
// other's: kind 2 takes (1, 0) to (0, -1), and its inverse takes that back.
constexpr KindMatrices kind_matrices[4] = {
    {{-1, 0, 0, 1}, {-1, 0, 0, 1}},
    {{1, 0, 0, -1}, {1, 0, 0, -1}},
    {{0, 1, -1, 0}, {0, -1, 1, 0}},
    {{0, -1, 1, 0}, {0, 1, -1, 0}},
};

u64 round_pack(double x, double y) { return qturn_point_pack(num_nearest_double(x), num_nearest_double(y)); }

} // namespace

void qturn_init(QuarterTurnTransform* t, u32 kind, const Vec2* source_origin, const Vec2* target_origin)
{
    memset(t, 0, sizeof *t);
    t->kind = kind;
    t->source_origin = *source_origin;
    t->target_origin = *target_origin;
    if (kind >= 4) return;
    const KindMatrices& k = kind_matrices[kind];
    t->m00 = k.m[0], t->m01 = k.m[1], t->m10 = k.m[2], t->m11 = k.m[3];
    t->i00 = k.i[0], t->i01 = k.i[1], t->i10 = k.i[2], t->i11 = k.i[3];
}

Vec2* qturn_apply(Vec2* out, const QuarterTurnTransform* t, Vec2* p)
{
    double dx = p->x - t->source_origin.x, dy = p->y - t->source_origin.y;
    *p = {t->m00 * dx + t->m01 * dy + t->target_origin.x, t->m10 * dx + t->m11 * dy + t->target_origin.y};
    *out = *p;
    return out;
}

Vec2* qturn_apply_vector(Vec2* out, const QuarterTurnTransform* t, Vec2* v)
{
    *v = {t->m00 * v->x + t->m01 * v->y, t->m10 * v->x + t->m11 * v->y};
    *out = *v;
    return out;
}

double qturn_map_angle(const QuarterTurnTransform* t, double theta)
{
    double c = cos(theta), s = sin(theta);
    // The result lies in -pi..pi; angle 0 under kind 2 gives atan2(-1, 0), which is -pi/2.
    return atan2(t->m10 * c + t->m11 * s, t->m00 * c + t->m01 * s);
}

u64 qturn_apply_int(const QuarterTurnTransform* t, u64 p)
{
    // A local copy, since qturn_apply overwrites the point it is given.
    Vec2 v = {(double)qturn_point_x(p), (double)qturn_point_y(p)}, out;
    qturn_apply(&out, t, &v);
    return round_pack(out.x, out.y);
}

u64 qturn_apply_int_inverse(const QuarterTurnTransform* t, u64 p)
{
    double dx = qturn_point_x(p) - t->target_origin.x, dy = qturn_point_y(p) - t->target_origin.y;
    // With whole-number origins and kinds 0 to 3 no fraction arises, so this undoes
    // qturn_apply_int exactly while results fit 32 bits.
    return round_pack(t->i00 * dx + t->i01 * dy + t->source_origin.x, t->i10 * dx + t->i11 * dy + t->source_origin.y);
}
