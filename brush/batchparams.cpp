#include "brush/batchparams.h"

#include "brush/engine.h"
#include "brush/pressure.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double TINY = 2.220446049250313e-16; // 2^-52

// Alpha of the copy's brush colour in the target's depth.
u32 base_alpha(const BrushStroke* stroke, const StrokeCopy* copy)
{
    const u32 channels = stroke->pixel_format ? stroke->pixel_format->channels : 4;
    const u32 shift = channels == 4 ? 48 : channels == 2 ? 16 : 0;
    return (u32)(copy->base_colour >> shift) & 0xFFFF;
}

// Level of the layer whose pixels stand for the dab's colour: one level down
// per doubling of the size from 64 pixels on (16 for bristles), at most 3.
i32 sampling_level_of(const BrushStroke* stroke, double size)
{
    const i32 l = (i32)std::floor(std::log2(std::max(size, 1.0))) - (stroke->form_category == FORM_BRISTLE ? 3 : 5);
    return std::clamp(l, 0, 3);
}

} // namespace

void batch_params_mixing(BrushStroke* stroke, StrokeCopy* copy, const DabNode* p)
{
    const double r = threshold_ramp(stroke, p->blend_factor);
    copy->blend_amount = stroke->blend_curve * (stroke->blend_pressure ? r : 1.0);
    if (stroke->alpha_locked)
        copy->dilution_amount = 1.0;
    else if ((base_alpha(stroke, copy) == 0 && stroke->blend_pressure) || stroke->dilution_pressure)
        copy->dilution_amount = stroke->dilution_curve * r;
    else
        copy->dilution_amount = stroke->dilution_curve;
    // Long batches pick up less often: persistence moves toward its fourth
    // root as the batch grows.
    const double P = stroke->persist_curve;
    double persistence = P;
    if (stroke->base_batch_size >= 2 && P >= TINY) {
        double q = std::sqrt(std::clamp(copy->batch_size - 1.0, 0.0, 20.0) * 0.05);
        if (q < TINY) q = 0.0;
        persistence = P + (std::sqrt(std::sqrt(P)) - P) * q;
    }
    copy->persist_amount = persistence;
    const i32 level = sampling_level_of(stroke, p->size);
    copy->sampling_level = level;
    if (stroke->effective_kind == KIND_WATER) {
        copy->wet = r;
        copy->blur_radius[0] = 0;
        copy->blur_radius[1] = std::max(((i32)p->size + (level + 2) - 1) >> (level + 2), 1);
        copy->level_paint_scaled = level != 0;
    }
    brush_mix_caches_clear();
}

void batch_params_blur(BrushStroke* stroke, StrokeCopy* copy, const DabNode* p)
{
    copy->sampling_level = 0;
    const double pressure = stroke->blend_pressure ? p->blend_factor : 1.0;
    const i32 d = std::max((i32)std::rint(p->size * std::min(stroke->blur_width, 0.5) * pressure), 1);
    copy->blur_radius[0] = d / 2;
    copy->blur_radius[1] = d - d / 2;
    copy->level_paint_scaled = 0;
    brush_mix_caches_clear();
}

// b = (clamp(blend, 0.5, 1) - 0.5) 2;  0.5 + 0.5 (1 - (3 - 2b) b^2)
double mix_smoothstep(const StrokeCopy* copy)
{
    const double b = (std::clamp(copy->blend_amount, 0.5, 1.0) - 0.5) * 2.0;
    return 0.5 + 0.5 * (1.0 - (3.0 - 2.0 * b) * b * b);
}

// ---------------------------------------------------------------------------
// Share tables
//
// A dab late in a batch paints part of its opacity now and part with the next
// batch, after the next pick-up, so the picked colour changes smoothly from
// batch to batch. With x = i / (n - 1) the position of dab i in a batch of n:
//   low opacities (buckets 0 and 1):  now = 1 - 0.2 x,
//                                     deferred = 0.3 + 0.2 x
//   full opacity (bucket 5):          now = 1 - 0.2 x - 0.16 x (1 - x),
//                                     deferred = 0.42
//   buckets 2 .. 4 move linearly from the low shares to the full ones.
// The first dab of a batch paints all of itself now. For n = 3 this gives
// now (1, 0.9, 0.8) and deferred (0, 0.4, 0.5) at low opacity, now
// (1, 0.86, 0.8) and deferred (0, 0.42, 0.42) at full opacity.

namespace {

constexpr size_t table_floats(i32 max_n) { return (size_t)MIX_BUCKETS * (size_t)max_n * (size_t)(max_n + 1); }

template <i32 N> constexpr std::array<float, table_floats(N)> build_shares()
{
    std::array<float, table_floats(N)> out{};
    size_t at = 0;
    for (i32 n = 1; n <= N; n++)
        for (i32 b = 0; b < MIX_BUCKETS; b++) {
            const double w = b <= 1 ? 0.0 : (b - 1) / 4.0;
            for (i32 i = 0; i < n; i++) {
                const double x = n > 1 ? (double)i / (n - 1) : 0.0;
                const double now_lo = 1.0 - 0.2 * x, now_hi = now_lo - 0.16 * x * (1.0 - x);
                out[at + i] = (float)(now_lo + (now_hi - now_lo) * w);
                const double def_lo = 0.3 + 0.2 * x, def_hi = 0.42;
                out[at + n + i] = i == 0 ? 0.0f : (float)(def_lo + (def_hi - def_lo) * w);
            }
            at += 2 * (size_t)n;
        }
    return out;
}

// The base batch sizes of the mixing kinds by profile: 3, 7, 11, 16, 20
// (15 for flat brushes of profile 4).
constexpr auto g_shares3 = build_shares<3>();
constexpr auto g_shares7 = build_shares<7>();
constexpr auto g_shares11 = build_shares<11>();
constexpr auto g_shares16 = build_shares<16>();
constexpr auto g_shares20 = build_shares<20>();
constexpr auto g_shares15 = build_shares<15>();

const MixAmountTable g_tables[6] = {
    {3, g_shares3.data()},   {7, g_shares7.data()},   {11, g_shares11.data()},
    {16, g_shares16.data()}, {20, g_shares20.data()}, {15, g_shares15.data()},
};

} // namespace

const MixAmountTable* mix_amount_table(u32 profile, bool flat)
{
    if (profile >= 4) return &g_tables[flat ? 5 : 4];
    return &g_tables[profile];
}
