// Round dabs. Notation: a the dab diameter, o the size after the small-dab
// adjustment, u the core (full-coverage) size, W the soft edge width, g the
// softness, G the stroke density, f the density factor, h the density
// amplification fraction (0 when amplification is off).
#include "brush/dabshape.h"

#include "brush/pressure.h"
#include "pixel/brushcov.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

double clamp(double v, double lo, double hi) { return std::clamp(v, lo, hi); }

// Sizes below 1 pixel: the size a dab of 0.0, 0.1, ... 1.0 pixels is drawn
// with, so that thin lines keep their weight.
constexpr double SMALL_SIZES[11] = {0, 0.05, 0.12, 0.2, 0.28, 0.38, 0.48, 0.58, 0.68, 0.8, 0.92};

// Sizes 0 .. 12 in half-pixel steps: (drawn size, softness factor).
constexpr double MID_SIZES[25][2] = {
    {0, 1},       {0.4, 1},     {0.92, 1},   {1.25, 1},  {1.45, 1},    {1.85, 1},   {2.42, 1},
    {3.1, 0.95},  {3.5, 0.9},   {3.9, 0.86}, {4.2, 0.83}, {4.5, 0.8},  {4.7, 0.775}, {5.15, 0.75},
    {5.7, 0.725}, {6.1, 0.7},   {6.6, 0.675}, {7.2, 0.65}, {7.6, 0.625}, {8.1, 0.6}, {8.9, 0.58},
    {9.4, 0.56},  {9.9, 0.54},  {10.45, 0.52}, {11.0, 0.5},
};

// Edge bend by core size 1.0, 1.1, ... 2.0 (rows) and by q = 0 .. 10
// (columns), q = (1 - (1 - opacity)^2) x 10.
constexpr double EDGE_TABLE[11][11] = {
    {0.2, 0.293556, 0.39, 0.490162, 0.586646, 0.67, 0.733099, 0.778132, 0.809616, 0.832066, 0.85},
    {0.3, 0.390374, 0.48, 0.567293, 0.647314, 0.714286, 0.764021, 0.798695, 0.822072, 0.837919, 0.85},
    {0.4, 0.497069, 0.59, 0.674189, 0.743167, 0.79, 0.811566, 0.82, 0.828435, 0.838748, 0.85},
    {0.45, 0.548966, 0.64, 0.716054, 0.773602, 0.81, 0.825259, 0.83, 0.835134, 0.842107, 0.85},
    {0.5, 0.613966, 0.71, 0.774572, 0.81175, 0.83, 0.837342, 0.84, 0.842727, 0.846181, 0.85},
    {0.55, 0.659621, 0.75, 0.80696, 0.83658, 0.85, 0.856762, 0.86, 0.861105, 0.860884, 0.86},
    {0.6, 0.705966, 0.79, 0.836424, 0.854564, 0.86, 0.865175, 0.87, 0.871986, 0.871589, 0.87},
    {0.65, 0.732655, 0.8, 0.840907, 0.860978, 0.87, 0.876003, 0.88, 0.881526, 0.881221, 0.88},
    {0.7, 0.760379, 0.81, 0.841188, 0.858605, 0.87, 0.881155, 0.89, 0.893525, 0.89282, 0.89},
    {0.75, 0.793621, 0.83, 0.853997, 0.868876, 0.88, 0.891178, 0.9, 0.903512, 0.90281, 0.9},
    {0.81, 0.831759, 0.85, 0.862375, 0.871211, 0.88, 0.89081, 0.9, 0.903716, 0.902973, 0.9},
};

// Index and fraction of a table position 0 .. last; at the last entry the
// fraction is 0 and the next index stays in the table.
struct TablePos {
    // Position 3.5 gives i = 3, j = 4 and f = 0.5. Readers mix entry i with entry j by f.
    int i, j;
    double f;
};

TablePos table_pos(double p, int last)
{
    // Pinning comes before the integer cast, so sizes or opacities outside a table's span read its
    // end entry instead of indexing past it.
    p = clamp(p, 0.0, (double)last);
    int i = (int)p;
    if (i >= last) return {last, last, 0.0};
    return {i, i + 1, p - i};
}

// Flat at both ends. There is no clamp here, so callers pass t within 0 .. 1.
double smoothstep(double t) { return (3.0 - 2.0 * t) * t * t; }

// x moved towards min(2x, 1) by k: density amplification of small dabs.
double amplify(const BrushStroke* stroke, double x, double k)
{
    // With k = 0.5, 0.3 becomes 0.45 and 0.8 becomes 0.9. For x and k within 0 .. 1 the result
    // cannot pass 1.
    return stroke->density_amp_on ? x + (fmin(2.0 * x, 1.0) - x) * k : x;
}

} // namespace

// Bilinear lookup. Core 1.25 falls halfway between rows 2 and 3 and opacity 0.5 gives q = 7.5, so
// the result is the mean of four entries, about 0.828. Cores above 2 use the last row.
double dab_edge_bend(double core, double opacity)
{
    // The square spends more columns on low opacities: opacity 0.1 already reaches q = 1.9.
    const double q = (1.0 - (1.0 - opacity) * (1.0 - opacity)) * 10.0;
    const TablePos r = table_pos((core - 1.0) * 10.0, 10), c = table_pos(q, 10);
    const double top = EDGE_TABLE[r.i][c.i] + (EDGE_TABLE[r.i][c.j] - EDGE_TABLE[r.i][c.i]) * c.f;
    const double bottom = EDGE_TABLE[r.j][c.i] + (EDGE_TABLE[r.j][c.j] - EDGE_TABLE[r.j][c.i]) * c.f;
    return top + (bottom - top) * r.f;
}

// The pieces join without a jump: both tables give 0.92 at 1 pixel, and the second ends at 11.0,
// which is a - 1 at 12. For example, 0.25 pixels reads halfway between 0.12 and 0.2, giving 0.16.
double dab_table_size(double a)
{
    if (a < 1.0) {
        const TablePos p = table_pos(a * 10.0, 10);
        return SMALL_SIZES[p.i] + (SMALL_SIZES[p.j] - SMALL_SIZES[p.i]) * p.f;
    }
    if (a < 12.0) {
        const TablePos p = table_pos(a * 2.0, 24);
        return MID_SIZES[p.i][0] + (MID_SIZES[p.j][0] - MID_SIZES[p.i][0]) * p.f;
    }
    return a - 1.0;
}

// The sample's size factor is mapped onto min_size .. 1 of the full size: a minimum of 0.2, a
// factor of 0.5 and a size of 10 give 6 pixels. The dab comes uncleared apart from its links and
// amounts, so dab_make has to set the other fields that are read later.
void plain_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample)
{
    DabNode* dab = dab_node_new(copy, false);
    dab_list_append(pending, dab);
    const double m = state->min_size;
    const double size = ((1.0 - m) * sample->size + m) * state->size;
    state->spacing_step = dab_make(stroke, copy, state, dab, sample, size);
}

// The order matters: the size model feeds spacing and flow, these feed dab_shape_fill, and the
// texture gain, bounds and edge ring read the radii and edge bend that it leaves in the dab.
float dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabNode* dab, const StrokeSample* sample,
               double a)
{
    const double f = (1.0 - stroke->min_density) * sample->density + stroke->min_density;
    DabSize z;
    dab_size_model(stroke, state, a, stroke->density, f, &z);
    const double spacing = dab_spacing_fraction(stroke, z.o) * z.outer;
    double wet = 0.0;
    // Wetness rises from 0 at the threshold to 1 at blend 0: blend 0.1 with threshold 0.4 gives
    // 0.75. For blends of 0 and up, the comparison also rules out dividing by a zero threshold.
    if (stroke->sampling_level && sample->blend < stroke->threshold) wet = 1.0 - sample->blend / stroke->threshold;
    double flow, flow_density;
    dab_flow(stroke, a, z.o, stroke->density, f, z.g, &flow, &flow_density);
    double core = z.u;
    // The call also moves the copy's previous dab position on, so it runs once per dab; for
    // bristles neither happens.
    if (stroke->form_category != FORM_BRISTLE)
        core += pixel_line_boost(stroke, copy, sample->x, sample->y, z.o, flow_density);
    dab_shape_fill(stroke, dab, z.o, flow, flow_density, f, sample->blend, spacing, wet, core, z.w, z.v, z.g,
                   stroke->effective_kind);

    const double x = sample->x, y = sample->y;
    dab->centre_x = (float)x;
    dab->centre_y = (float)y;
    dab->mask_gain = 0;
    // The gain is 8.8 fixed point, so coverage 0.5 at strength 1 gives 128. It must follow
    // dab_shape_fill, because the centre coverage reads set_b and k1.
    if (stroke->has_texture)
        dab->mask_gain =
            (u32)(dab_centre_coverage(x, y, dab) * dab_texture_strength(stroke, sample->density) * 256.0);
    dab->size = (float)a;
    dab_take_sample(dab, sample);
    dab->angle = (float)sample->azimuth;
    const double r = dab->set_d.outer;
    // Rounding outwards keeps every touched pixel inside: x = 10.3 with r = 2 gives columns 8 up
    // to, but not including, 13.
    dab->bounds = {dab_floor(x - r), dab_floor(y - r), dab_ceil(x + r), dab_ceil(y + r)};
    // dab_shape_fill left the ring's inner radius in set_c.r0. It is read here and the whole of
    // set_c is then overwritten, with one dab spacing as the ring width.
    if (stroke->effective_kind == KIND_MARKER || stroke->effective_kind == KIND_EFFECT_PEN)
        dab_edge_ring_set(dab, x, y, dab->set_c.r0, spacing);
    state->prev_sample = *sample;
    return (float)spacing;
}

// Here b is the stroke density and c the density factor. The steps build on each other: softness
// first, then the adjusted size o, then the core, then the edge from what remains.
void dab_size_model(const BrushStroke* stroke, const DabShapeState* state, double a, double b, double c,
                    DabSize* out)
{
    const double h = stroke->density_amp;
    double g = stroke->softness;
    if (stroke->density_amp_on) {
        // Small dabs grow softer, so that their few pixels blend into a line.
        const double l = clamp(a - 0.4, 0.0, 0.4) * 2.5;
        // The added softness starts at 0.4 pixels, is complete at 0.8 and stays for larger dabs;
        // the table factor below takes softness back from about 3 pixels on. With h = 1, softness
        // 0.2 at a = 0.6 becomes 0.38.
        g += (1.0 - g) * h * 0.9 * l * l;
    }
    // No reduction up to 1 pixel, and a constant 0.1 (1 + g) from 2 pixels on: a = 3 with g = 0.5
    // gives 2.85.
    double o = a - (g + 1.0) * clamp(a - 1.0, 0.0, 1.0) * 0.1;
    if (stroke->density_amp_on) {
        double l, r;
        if (a < 1.0) {
            const TablePos p = table_pos(a * 10.0, 10);
            l = SMALL_SIZES[p.i] + (SMALL_SIZES[p.j] - SMALL_SIZES[p.i]) * p.f;
            // Strokes wider than 2 pixels keep their small dabs' true size.
            l += (a - l) * clamp(stroke->size - 2.0, 0.0, 1.0);
            r = 1.0;
        } else if (a < 12.0) {
            const TablePos p = table_pos(a * 2.0, 24);
            l = MID_SIZES[p.i][0] + (MID_SIZES[p.j][0] - MID_SIZES[p.i][0]) * p.f;
            r = MID_SIZES[p.i][1] + (MID_SIZES[p.j][1] - MID_SIZES[p.i][1]) * p.f;
        } else {
            // Continues the table's last row, 11.0 and 0.5 at 12 pixels.
            l = a - 1.0;
            r = 0.5;
        }
        // h blends between the plain model and the tables: at 6 pixels with h = 0.5, o moves
        // halfway to 4.7 and softness is multiplied by 0.8875.
        o += (l - o) * h;
        g *= (r - 1.0) * h + 1.0;
    }
    // The core grows with softness, density and pressure: t = (0.6 .. 1) g b c.
    const double t = (clamp(o - 1.0, 0.0, 1.0) * 0.4 + 0.6) * g * b * c;
    // With g, b and c within 0 .. 1 the core lies in 1 .. 2, the span of the edge-bend rows. For o
    // of 2 or more, g = 0.5, b = 0.8 and c = 1 it is 1.4.
    double u = t + 1.0, v = 1.0;
    if (o < u) {
        // A dab smaller than its core: shrink the core along the soft curve and
        // lower the opacity instead.
        v = o / u;
        // v must be taken from the old core before this line replaces it. With o = 0.7 and a core
        // of 1.4, v is 0.5.
        u = brush_soft_curve(v, 1.35) * t + 1.0;
        if (stroke->first_gen_preset) {
            const double w = clamp(stroke->size - 3.0, 0.0, 1.0);
            // Pulls v towards its square, fading in for strokes from 3 to 4 pixels wide. With b =
            // h = w = 1, v = 0.5 becomes 0.375.
            v += ((1.0 - b) * 0.5 + 0.5) * w * h * (v * v - v);
        }
    }
    // The shrunk core can still exceed o; the larger of the two keeps the edge width from going
    // negative.
    const double m = fmax(o, u);
    const double e = stroke->edge_value;
    out->o = o;
    // The edge value weights the stretch by shape_b: e = 0.5, shape_b = 2 and m = 10 give 15.
    out->outer = e == 0.0 ? m : e * m * stroke->shape_b + (1.0 - e) * m;
    out->u = u;
    out->w = (m - u) * 0.5;
    out->v = v;
    out->g = g;
}

// The flow is the coverage a line of overlapping dabs should reach. It stays just under 1, at most
// 0.99945 from 20 pixels on. With a = 3 and g = 0.5 it is about 0.991 before amplification.
void dab_flow(const BrushStroke* stroke, double a, double o, double density, double factor, double g, double* flow,
              double* flow_density)
{
    double l = 0.996 - (g * 0.009 + 0.007) * (1.0 - fmin(a / 6.0, 1.0)) + fmin(a, 20.0) * 0.05 * 0.00345;
    if (stroke->density_amp_on) {
        double m;
        if (o <= 1.0)
            m = 0.97;
        else if (o <= 6.0)
            m = 0.97 + clamp(o - 1.0, 0.0, 5.0) * 0.2 * 0.025;
        else
            m = 0.995 + clamp(o - 6.0, 0.0, 14.0) / 14.0 * 0.00345;
        // m is the amplified target: 0.97 up to 1 pixel, 0.995 at 6 and 0.99845 from 20.
        l += (m - l) * stroke->density_amp;
    }
    *flow = l;
    *flow_density = l * density * factor;
}

// Call it once per dab in path order. The previous position is updated before the early return, so
// that the next dab's direction is right even when this one gets no boost.
double pixel_line_boost(const BrushStroke* stroke, StrokeCopy* copy, double x, double y, double o, double d)
{
    DabShapeState* state = &copy->shape;
    const double dx = x - state->prev_dab_x, dy = y - state->prev_dab_y;
    state->prev_dab_x = x;
    state->prev_dab_y = y;
    if (!stroke->density_amp_on || o >= 1.45) return 0.0;
    // q' is 0 for a line along x, 1 along y; k is largest for those two
    // directions and 0 for diagonals, which cover their pixels evenly anyway.
    const double q = fabs(atan2(dy, dx)) / std::numbers::pi;
    const double qq = 2.0 * fmin(q, 1.0 - q);
    // Directions from 36 to 54 degrees off the x axis get nothing, 18 degrees gets half and the
    // axes get the full amount.
    const double k = fmax(fabs(qq - 0.5) * 2.0 - 0.2, 0.0) * 1.25;
    const double across = qq < 0.5 ? y : x;
    // 0 with the line on a pixel centre, 1 on a pixel border, so the boost peaks at centres: y =
    // 7.25 gives 0.5.
    const double e = fabs(across - (floor(across) + 0.5)) * 2.0;
    const double shape = stroke->first_gen_preset ? (1.0 - e * e) * 1.2 : 1.0 - e;
    // Peaks at o = 1 and reaches 0 at 1.45, so the early return above causes no step.
    const double size = o < 1.0 ? o : 1.0 - fmax(o - 1.0, 0.0) * 2.2222222222222223;
    return shape * k * size * fmin(1.5 * d, 1.0) * stroke->density_amp * 0.2;
}

// Sets the radii first, then the opacity for the kind, then the edge bend, which needs the final
// opacity. The position-dependent fields are left to the caller.
void dab_shape_fill(const BrushStroke* stroke, DabNode* dab, double o, double fl, double df, double f, double bl,
                    double sp, double wet, double core, double edge, double v, double g, u32 kind)
{
    const double h = stroke->density_amp;
    const double big_g = stroke->density;
    const double j = big_g * f;
    double kk = 1.0;
    if (stroke->density_amp_on) {
        double l, m;
        if (stroke->first_gen_density) {
            const double x = clamp(j, 0.0, 0.7) * 1.4285714285714286;
            l = x * x;
            m = fmin(o, 10.0);
        } else {
            const double x = 2.0 * clamp(f - 0.5, 0.0, 0.5);
            l = x * x;
            m = clamp(o - 10.0, 0.0, 10.0);
        }
        // Only the excess over 1 is used, as the strength k of amplify. In the second branch, f =
        // 0.75 and o = 15 give l = 0.25, m = 5 and an excess of 0.625 h.
        kk = ((1.0 - l) * m * 0.1 + l) * h + 1.0;
    }
    double c = stroke->edge_value;
    // Wetness moves the edge value up to a quarter of the way to 1: 0.2 becomes 0.4 when fully
    // wet.
    const double e2 = c + (1.0 - c) * wet * 0.25;
    const double b = stroke->shape_b;
    const double u = core;

    // Radii. p is the width of the soft edge ramp, y the profile blend the
    // opacity solver works with.
    double p, y;
    if (stroke->flat) {
        const double af = clamp((o - 20.0) * 0.1, 0.0, 1.0);
        double r, reach, z;
        if (stroke->sampling_level) {
            r = edge * (1.0 - e2);
            reach = edge * e2 * b + u;
            z = 2.0 * u > reach ? fmax(reach - u, 0.0) / u : 1.0;
            y = 2.0 * u > reach ? z : 0.0;
        } else {
            r = edge;
            reach = u;
            z = 0.0;
            y = 0.0;
        }
        const double s = g * 0.2;
        const double uu = fmax(r - s, 0.0);
        // The ramp of the main radii widens from u at 20 pixels to 2 (spacing + u) at 30.
        p = ((sp + u) * 2.0 - u) * af + u;
        const double ring_inner = (1.0 - wet) * r;
        // Each set holds an inner radius, an outer radius and the inverse of the ramp between
        // them. Set A is softened by s on both sides, while wetness draws the inner radius of set
        // B to the centre.
        dab->set_a = {(float)uu, (float)(reach + s + uu), (float)(1.0 / (reach + s))};
        dab->set_b = {(float)ring_inner, (float)(reach + r), (float)(1.0 / ((reach + r) - ring_inner))};
        dab->set_d = {(float)r, (float)(r + p), (float)(1.0 / p)};
        dab->k2 = (float)z;
        dab->large = o >= 20.0;
        dab->set_c.r0 = (float)(reach + s + uu);
    } else {
        if (stroke->sampling_level) c = e2;
        // The edge value turns plateau into ramp: c = 0.5, edge 4, b = 2 and u = 1.5 give a
        // plateau of 2 and a ramp of 5.5. A core of at least 1 keeps 1 / p finite.
        const double q = (1.0 - c) * edge;
        p = c * edge * b + u;
        y = 2.0 * u > p ? (p - u) / u : 0.0;
        dab->set_d = {(float)q, (float)(q + p), (float)(1.0 / p)};
        dab->k2 = (float)(2.0 * u > p ? y : 1.0);
        dab->set_a = {(float)edge, 0.0f, 0.0f};
        dab->set_b = {(float)q, (float)(q + p), (float)(1.0 / p)};
        dab->large = 0;
        dab->set_c.r0 = (float)(q + p);
    }
    const double inner = dab->set_d.r0;
    // Only the solver sees this widened ramp; the drawn radii keep p. With df = 0.9, o of 1 or
    // more and h = 0, it is at least 1.9.
    const double reach = fmax(p, (df * 3.0 - fmin(o, 1.0) * 0.8) * ((1.0 - h) * 0.5 + 0.5));
    const double k = fmax(kk - 1.0, 0.0);

    double opacity, mixing = 0.0;
    switch (kind) {
    // Returns before the shared assignments at the end, so it has to set all five fields itself.
    case 0:
        dab->k1 = 0.0f;
        dab->density_amount = (float)j;
        dab->opacity = 0.0f;
        dab->mixing_amount = 0.0f;
        dab->spacing = (float)sp;
        return;
    case KIND_MARKER:
        opacity = big_g * v * f;
        mixing = j * f;
        if (o < 8.0) {
            const double s = amplify(stroke, dab_coverage_solve(inner, reach, y, sp, big_g * fl) * v * f, k);
            // Solved opacity up to 1 pixel, blending to the plain product at 8, so there is no
            // jump where the solver stops being used; 4.5 pixels takes half of each.
            opacity = s + (opacity - s) * clamp(o - 1.0, 0.0, 7.0) / 7.0;
        }
        break;
    case KIND_EFFECT_PEN:
        if (o < 8.0) {
            // The target leaves out the density, which goes into the mixing amount instead.
            opacity = amplify(stroke, dab_coverage_solve(inner, reach, y, sp, fl) * v, k);
            opacity += (1.0 - opacity) * clamp(o - 1.0, 0.0, 7.0) / 7.0;
        } else {
            opacity = 1.0;
        }
        mixing = j;
        break;
    case KIND_SMUDGE: {
        opacity = stroke->smudge_texture ? v : j * v;
        const double r = threshold_ramp(stroke, bl);
        mixing = r * r * stroke->smudge_colouring;
        break;
    }
    case KIND_INK_ERASER:
        opacity = 1.0;
        break;
    default:
        // The first branch solves without the density factor and scales the result by it; the
        // other has the factor inside the target, so overlap is accounted for.
        if (stroke->first_gen_density)
            opacity = dab_coverage_solve(inner, reach, y, sp, big_g * fl) * v * f;
        else
            opacity = dab_coverage_solve(inner, reach, y, sp, df) * v;
        opacity = amplify(stroke, opacity, k);
        // At exactly full density, selections are raised to opacity 1: halfway at 2.5 pixels,
        // completely from 5 on.
        if ((kind == KIND_SELECTION_PEN || kind == KIND_SELECTION_ERASER) && j == 1.0)
            opacity += (j - opacity) * clamp(0.2 * o, 0.0, 1.0);
        break;
    }
    dab->k1 = (float)dab_edge_bend(u, opacity);
    dab->density_amount = (float)j;
    dab->opacity = (float)opacity;
    dab->mixing_amount = (float)mixing;
    dab->spacing = (float)sp;
}

// Dabs at 0, +-d, +-2d, ... cover a point of the centre line with the
// profile values p_i; at opacity x they accumulate to
// C(x) = 1 - (1 - x p0) prod_{i >= 1} (1 - x p_i)^2. Solve C(x) = e.
double dab_coverage_solve(double r, double reach, double y, double d, double e)
{
    // Written as a negated comparison so that NaN also returns 0.
    if (!(e >= 1.0 / 32768.0)) return 0.0;
    double prof[50];
    int n = 0;
    // The cap of 50 protects the array and also ends the loop when the spacing is tiny or 0.
    for (double s = 0.0; s < r + reach && n < 50; s += d) {
        const double over = fmax(s - r, 0.0);
        const double t = over > 0.0 ? 1.0 - over / reach : 1.0;
        const double g = smoothstep(t);
        // y = 0 gives a linear ramp, y = 1 the squared smoothstep: at t = 0.5 that is 0.5 against
        // 0.25.
        prof[n++] = (g * g - t) * y + t;
    }
    return dab_profile_solve(prof, n, e);
}

double dab_profile_solve(const double* prof, int n, double e)
{
    const double tiny = 1.0 / 1048576.0; // 2^-20
    if (!(e >= 1.0 / 32768.0)) return 0.0;
    // Off-centre values are squared because a dab lies on either side of the point.
    auto cover = [&](double x) {
        double rest = n ? 1.0 - x * prof[0] : 1.0;
        for (int i = 1; i < n; i++) {
            const double q = 1.0 - x * prof[i];
            rest *= q * q;
        }
        return 1.0 - rest;
    };
    // Secant steps from below.
    double x = tiny;
    // Coverage flattens as x grows, so steps approach the answer from below. The loop ends at
    // opacity 1 or within 2^-20 of the target.
    for (int step = 0; step < 30; step++) {
        const double cx = cover(x);
        if (x >= 1.0 || cx - e >= -tiny) break;
        const double slope = (cover(x + tiny) - cx) / tiny;
        // Guards the division. An empty profile has slope 0 and so returns the tiny starting
        // value.
        if (!(slope > 0.0)) break;
        x += (e - cx) / slope;
    }
    return fmin(x, 1.0);
}

// g at size 1 and below, falling to f at size 2a - 1 (a the smoothing).
double dab_spacing_fraction(const BrushStroke* stroke, double x)
{
    const double g = stroke->spacing_factor, f = stroke->spacing_min;
    if (x <= 1.0) return g;
    const double xx = fmax(x - 1.0, 0.0);
    // The result stops changing once x - 1 reaches smoothing_span. To join g at size 1 without a
    // jump, smoothing_norm must equal 1 / (1 - inv_smoothing).
    return (1.0 / (fmin(stroke->smoothing_span, xx) * 0.5 + 1.0) - stroke->inv_smoothing) * stroke->smoothing_norm *
               (g - f) +
           f;
}

double dab_texture_strength(const BrushStroke* stroke, double x)
{
    double s = stroke->texture_strength;
    // Lower sample density strengthens the texture: x = 0.5, contrast 0.4 and min_density 0 add
    // 0.4.
    if (stroke->texture_contrast > 0.0) s += (1.0 - x) * stroke->texture_contrast * (stroke->min_density + 2.0);
    return fmin(s, 255.0);
}

// The dab's second-ring profile at the dab centre's offset from its pixel
// centre, the edge bend serving as both shape values.
double dab_centre_coverage(double x, double y, const DabNode* dab)
{
    const double delta = hypot(x - (floor(x) + 0.5), y - (floor(y) + 0.5));
    // The offset is at most about 0.71 and set B reaches at least the core size of 1, so t stays
    // above 0.
    const double t = 1.0 - fmax(delta - dab->set_b.r0, 0.0) * dab->set_b.fade;
    const double e = dab->k1;
    const double b = t + (t * t * t - t) * e;
    const double s = smoothstep(t);
    return b + (s * s - b) * e;
}

// Thins middle sizes and leaves x unchanged from b upwards. For a full size of 10, b is 6.3 and x
// = 3.15 is cut by a fifth to 2.52; at full sizes of 2 or less nothing changes.
double dab_size_taper(const DabShapeState* state, double x)
{
    const double s = state->size;
    const double b = fmin(s, 7.0) * 0.9;
    // A zero full size would divide by zero below.
    if (!(b > 0.0)) return x;
    const double c = (fmin(x, b) - b / 2) / (b / 2);
    const double d = (clamp(s, 2.0, 7.0) - 2.0) * 0.04;
    return (1.0 - d + c * c * d) * x;
}

void dab_edge_ring_set(DabNode* dab, double x, double y, double radius, double width)
{
    // A ring of no width would give an infinite slope; keep it finite.
    const double w = fmax(width, 1.0 / 1048576.0);
    const double outer = radius + w;
    dab->set_c = {(float)radius, (float)outer, (float)(1.0 / w)};
    // The ring gets its own box because it can extend past the one from the main radii.
    dab->edge_bounds = {dab_floor(x - outer), dab_floor(y - outer), dab_ceil(x + outer), dab_ceil(y + outer)};
}
