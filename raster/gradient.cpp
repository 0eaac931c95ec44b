/*
 * Computes one float per pixel from a gradient's origin and vector, and turns such floats into
 * 32-bit colours through a ramp. Creation chooses the evaluator by kind and prepares the vector in
 * the form that evaluator expects, so the pixel loops need only dot and cross products. Linear and
 * radial results are not limited to 0..1; the ramp lookup clamps them. The ramp starts out null,
 * is stored by the caller and is freed with the record.
 */
#include "raster/gradient.h"

#include "foundation/mem.h"
#include "raster/num.h"

#include <cmath>

namespace {

// atan(q)/2π for q in [0, 1] as an odd polynomial in q.
constexpr double atan_c1 = 0.15901702709310575;
// At q = 1 the four coefficients sum to about 0.12499, close to the exact eighth of a turn, 0.125.
constexpr double atan_c3 = -0.051014457908061604;
constexpr double atan_c5 = 0.02307467996826362;
constexpr double atan_c7 = -0.006088387195358904;

} // namespace

Gradient* gradient_create(int kind, const Vec2* first, const Vec2* second)
{
    // Indexed by kind, so the order must follow the GradientKind values.
    static const GradientEvalFunction evals[3] = {gradient_eval_linear, gradient_eval_radial, gradient_eval_conical};
    if (kind < gradient_linear || kind > gradient_conical) return nullptr;
    Gradient* g = (Gradient*)mem_alloc_zero(sizeof(Gradient));
    if (!g) return nullptr;
    g->origin = *first;
    g->eval = evals[kind];
    if (kind == gradient_conical) {
        g->vector = *second;
    } else {
        double dx = second->x - first->x, dy = second->y - first->y, sq = dx * dx + dy * dy;
        // Dividing by the squared length makes the dot product reach 1 at the end point: from (0,
        // 0) to (4, 0) the vector is (0.25, 0), and x = 2 gives 0.5. Coinciding points would
        // divide by zero; the zero vector makes every parameter 0 instead.
        g->vector = sq == 0.0 ? Vec2{0.0, 0.0} : Vec2{dx / sq, dy / sq};
    }
    return g;
}

void gradient_free(Gradient** holder)
{
    if (!holder || !*holder) return;
    mem_free_opt((*holder)->ramp);
    mem_free(*holder);
    *holder = nullptr;
}

// (x - o.x)·u.x + (y - o.y)·u.y
void gradient_eval_linear(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0)
{
    Vec2 o = g->origin, u = g->vector;
    for (i32 i = 0; i < height; i++, out += stride) {
        double dy = (y0 + i) - o.y;
        for (i32 j = 0; j < width; j++) out[j] = (float)(((x0 + j) - o.x) * u.x + dy * u.y);
    }
}

// |d|·|u| = sqrt((d·u)² + (d × u)²) with d = (x, y) - o.
void gradient_eval_radial(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0)
{
    Vec2 o = g->origin, u = g->vector;
    for (i32 i = 0; i < height; i++, out += stride) {
        double dy = (y0 + i) - o.y;
        for (i32 j = 0; j < width; j++) {
            // The vector's length is one over the radius, so the root is distance over radius.
            double dx = (x0 + j) - o.x, dot = dx * u.x + dy * u.y, crs = dx * u.y - dy * u.x;
            out[j] = (float)sqrt(dot * dot + crs * crs);
        }
    }
}

// With a = |dot|, b = |crs|, q = min/max (0 when both are 0) and P = atan(q)/2π:
//   w = σc·σd·(σr·P - min(σr, 0)·0.25) + min(σd, 0)·σc·(-0.5)
// where σr, σd, σc are the signs of a - b, dot and crs; w + 1 when negative.
float gradient_turn_fraction(double dot, double crs)
{
    double a = fabs(dot), b = fabs(crs), hi = fmax(a, b);
    // The ratio stays within 0..1, the polynomial's range. Adding 1 to a zero divisor gives 0 / 1
    // instead of 0 / 0.
    double q = fmin(a, b) / (hi + (hi == 0.0 ? 1.0 : 0.0)), q3 = q * q * q, q5 = q3 * q * q, q7 = q5 * q * q;
    double p = atan_c1 * q + atan_c3 * q3 + atan_c5 * q5 + atan_c7 * q7;
    // copysign yields 1 or -1 even for a zero, so no factor below vanishes on an axis.
    double sr = copysign(1.0, a - b), sd = copysign(1.0, dot), sc = copysign(1.0, crs);
    // For dot = 0, crs = 1, p is 0 and sr is -1, giving 0.25; dot = -1, crs = 0 gives 0.5.
    float w = (float)(sc * sd * (sr * p - fmin(sr, 0.0) * 0.25) + fmin(sd, 0.0) * sc * -0.5);
    return w < 0.0f ? w + 1.0f : w;
}

void gradient_eval_conical(float* out, i32 stride, i32 width, i32 height, const Gradient* g, i32 x0, i32 y0)
{
    Vec2 o = g->origin, r = g->vector;
    for (i32 i = 0; i < height; i++, out += stride) {
        double fy = (y0 + i) + 0.5 - o.y;
        for (i32 j = 0; j < width; j++) {
            double fx = (x0 + j) + 0.5 - o.x;
            // The reference direction needs no unit length, because its scale cancels in the
            // ratio.
            out[j] = gradient_turn_fraction(r.x * fx + r.y * fy, r.x * fy - r.y * fx);
        }
    }
}

// x = clamp(p·(n - 1), 0, n - 1), i = ⌊x⌋, f = x - i;
// byte = round(c_i + f·(c_{i+1} - c_i)), saturated to 0..255.
void gradient_ramp_colours(u32* out, const float* params, i32 count, const u32* ramp, u32 ramp_count)
{
    // Must come before the subtraction below, which would wrap around for a count of 0.
    if (ramp_count == 0) {
        for (i32 k = 0; k < count; k++) out[k] = 0;
        return;
    }
    float last = (float)(ramp_count - 1);
    for (i32 k = 0; k < count; k++) {
        float x = params[k] * last;
        // Written as a negated test so that a NaN, which fails every comparison, also becomes 0
        // before the integer conversion.
        if (!(x > 0.0f)) x = 0.0f;
        if (x > last) x = last;
        u32 i = (u32)x;
        float f = x - (float)i;
        // With three stops, parameter 0.75 gives x = 1.5, halfway between stops 1 and 2. Parameter
        // 1 gives i = 2, and ramp[3] is the extra entry.
        u32 c0 = ramp[i], c1 = ramp[i + 1], c = 0;
        for (int s = 0; s < 32; s += 8) {
            float b0 = (float)((c0 >> s) & 255), b1 = (float)((c1 >> s) & 255);
            i32 v = num_nearest_float(b0 + f * (b1 - b0));
            c |= (u32)(v < 0 ? 0 : v > 255 ? 255 : v) << s;
        }
        out[k] = c;
    }
}
