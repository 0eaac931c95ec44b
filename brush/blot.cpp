// Blot-map dabs. Notation: S the dab size, R the cone radius, w the spacing
// to the next dab, t the density from pressure, r = min(S, 1) the opacity
// share of dabs below one pixel.
#include "brush/blot.h"

#include "brush/batch.h"
#include "brush/dabshape.h"
#include "brush/pressure.h"
#include "brush/tilepass.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr BlotLevel kBlotLevels[5] = {
    {4608, 6144, 768, 4096}, {4224, 5632, 768, 2048}, {3456, 4608, 768, 1024},
    {3072, 4096, 512, 512},  {2304, 3072, 256, 256},
};

// N moved toward min(2N, 1) by the amplification fraction.
double amplify(const BrushStroke* stroke, double n)
{
    if (!stroke->density_amp_on) return n;
    return n + (std::min(2.0 * n, 1.0) - n) * std::max(stroke->density_amp, 0.0);
}

} // namespace

const BlotLevel& blot_level(u32 wavno) { return kBlotLevels[std::min(wavno, 4u)]; }

double blot_profile_sum(const BrushStroke* stroke, double a, double b, double c, double v)
{
    if (!(c >= 1.0 / 32768.0)) return 0.0;
    const BlotLevel& L = blot_level(stroke->wavno);
    const double scale = 16384.0 / L.limit;
    double prof[50];
    int n = 0;
    // A step of 0 (or NaN) would never advance: one sample then.
    const double step = b > 0.0 ? b : a + 1.0;
    for (double s = 0.0; s < a && n < 50; s += step)
        prof[n++] = std::min(L.limit, std::max((1.0 - s / a) * v - L.offset, 0.0)) * scale / 16384.0;
    return dab_profile_solve(prof, n, c);
}

void blot_factors_set(BrushStroke* stroke)
{
    const BlotLevel& L = blot_level(stroke->wavno);
    // In fractions of 1: min(a peak / 2^14 - (byte - 128) 2.5 m base / 2^14
    // / 255 - offset / 2^14, a peak / 2^14), clamped to [0, limit / 2^14],
    // then times 2^14 / (limit / 2^14); m the blot amount. At 0.4 (the Water
    // Color's) the paper weighs as the level's base: below that the grain of
    // a Water Color's diluted inside fades out.
    const double base = L.base / 16384.0;
    stroke->blot_factors.scale = (float)(2.5 * std::clamp(stroke->blot_amount, 0.0, 1.0) * base / 255.0);
    stroke->blot_factors.bias = (float)(L.offset / 16384.0);
    stroke->blot_factors.upper = (float)(L.limit / 16384.0);
    stroke->blot_factors.out_scale = (float)(16384.0 * 16384.0 / L.limit);
}

void blot_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                   const StrokeSample* sample)
{
    DabNode* dab = dab_node_new(copy, true);
    dab_list_append(pending, dab);
    const BlotLevel& L = blot_level(stroke->wavno);
    const double peak = L.peak;

    // Size and cone: small dabs keep a radius of at least 1.1 pixels, so that
    // their few pixels still meet the grain; their opacity drops instead.
    const double S = state->size * (state->min_size + (1.0 - state->min_size) * sample->size);
    const double k = std::clamp(S - 1.0, 0.0, 2.0), h = std::clamp(S - 0.5, 0.0, 1.5);
    const double R = std::max(h * (2.0 / 3.0) * 0.65 + 1.1, (S - 0.4 * k) * 0.75);
    const double m = S - 0.4 * k, r = std::min(S, 1.0);
    const double t = stroke->min_density + (1.0 - stroke->min_density) * sample->density;
    const double w = dab_spacing_fraction(stroke, S) * 2.0 * R;

    const double G0 = stroke->density;
    const double E = G0 * (std::min(S, 6.0) / 6.0 * 0.009 + 0.99);
    const double F = E * t;
    const double G = std::max(3.0 * F - 0.8 * r, R);
    const double H = G0 * t;

    double N = 0.0, O = 0.0;
    bool edge_ring = false;
    switch (stroke->effective_kind) {
    case KIND_MARKER: {
        const double N0 = G0 * r * t;
        O = H * t;
        if (m < 8.0) {
            const double P = amplify(stroke, blot_profile_sum(stroke, G, w, E, peak) * r * t);
            N = P + (N0 - P) * std::clamp(m - 1.0, 0.0, 7.0) / 7.0;
        } else {
            N = N0;
        }
        edge_ring = true;
        break;
    }
    case KIND_EFFECT_PEN: {
        if (m < 8.0) {
            const double D = std::min(S, 6.0) / 6.0 * 0.009 + 0.99;
            const double P = amplify(stroke, blot_profile_sum(stroke, G, w, D, peak) * r);
            N = P + (1.0 - P) * std::clamp(m - 1.0, 0.0, 7.0) / 7.0;
        } else {
            N = 1.0;
        }
        O = H;
        edge_ring = true;
        break;
    }
    case KIND_SMUDGE: {
        N = stroke->smudge_texture ? r : H * r;
        const double c = threshold_ramp(stroke, sample->blend);
        O = c * c * stroke->smudge_colouring;
        break;
    }
    case KIND_INK_ERASER:
        N = 1.0;
        O = 0.0;
        break;
    default:
        N = stroke->first_gen_density ? blot_profile_sum(stroke, G, w, E, peak) * r * t
                                      : blot_profile_sum(stroke, G, w, F, peak) * r;
        N = amplify(stroke, N);
        if ((stroke->tool_kind == KIND_SELECTION_PEN || stroke->tool_kind == KIND_SELECTION_ERASER) && H == 1.0)
            N += (H - N) * std::clamp(0.2 * m, 0.0, 1.0);
        O = 0.0;
        break;
    }

    const double x = sample->x, y = sample->y;
    // A linear cone: inner radius 0, outer R.
    dab->set_b = {0.0f, (float)R, (float)(1.0 / R)};
    dab->set_d = {0.0f, (float)R, (float)(1.0 / R)};
    dab->texture_gain = (float)(peak / 16384.0);
    dab->size = (float)S;
    dab_take_sample(dab, sample);
    dab->angle = (float)sample->azimuth;
    dab->spread_value = 0.0f;
    dab->density_amount = (float)H;
    dab->opacity = (float)N;
    dab->mixing_amount = (float)O;
    dab->spacing = (float)w;
    dab->mask_gain = 0;
    if (stroke->has_texture)
        dab->mask_gain = (u32)(dab_centre_coverage(x, y, dab) * dab_texture_strength(stroke, sample->density) * 256.0);
    dab->bounds = {dab_floor(x - R), dab_floor(y - R), dab_ceil(x + R), dab_ceil(y + R)};
    if (edge_ring) dab_edge_ring_set(dab, x, y, R, w);
    state->prev_sample = *sample;
    state->spacing_step = w;
}

void blot_invert_choose(BrushStroke* s)
{
    // The adjustment with low 0 and range 255 reads each byte b as 255 - b.
    s->paper.adjust = s->form_category == FORM_BLOT && stroke_material_inverted(s, s->blot_invert, s->blot_reverse);
    s->paper.low = 0;
    s->paper.range = 255;
}

void hooks_install_blot(BrushStroke* s)
{
    s->dab_emit = blot_dab_emit;
    s->batch_prepare = dab_batch_prepare;
    s->batch_bounds = dab_batch_bounds;
    s->tile_touch = dab_tile_touch;
    s->tile_paint = s->blot_sharp ? blot_tile_paint_sharp : blot_tile_paint;
    blot_factors_set(s);
}
