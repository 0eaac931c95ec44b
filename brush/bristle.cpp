#include "brush/bristle.h"

#include "brush/batchparams.h"
#include "brush/dabshape.h"
#include "pixel/brushcov.h"
#include "raster/angle.h"

#include <algorithm>
#include <cmath>
#include <numbers>

void bristle_spine_size(const BrushStroke* stroke, double a, double density, double factor, BristleSize* out)
{
    const double drawn = dab_table_size(a);
    const double f = stroke->softness;
    // b = (0.6 .. 1) f density factor; a spine smaller than its core h = b + 1
    // shrinks the core along the soft curve and lowers its opacity.
    const double b = (std::clamp(drawn - 1.0, 0.0, 1.0) * 0.4 + 0.6) * f * density * factor;
    double h = b + 1.0, l = 1.0;
    if (drawn < h) {
        l = drawn / h;
        h = brush_soft_curve(l, 1.35) * b + 1.0;
    }
    const double m = std::max(drawn, h), c = stroke->edge_value;
    out->a = drawn;
    out->effective = c != 0.0 ? c * m * stroke->shape_b + (1.0 - c) * m : m;
    out->core = h;
    out->edge = (m - h) * 0.5;
    out->opacity = l;
    out->softness = f;
}

void bristle_spine_dab(BrushStroke* stroke, DabShapeState*, const DabNode* p, DabNode* d, double size)
{
    const double t = stroke->min_density + (1.0 - stroke->min_density) * p->density_factor;
    BristleSize z;
    bristle_spine_size(stroke, size, stroke->density, t, &z);
    const u32 kind = stroke->effective_kind;
    double fade = 0.0;
    if ((kind == KIND_WATER || kind == KIND_BLUR) && p->blend_factor < stroke->threshold)
        fade = 1.0 - p->blend_factor / stroke->threshold;
    double flow, flow_density;
    dab_flow(stroke, size, z.a, stroke->density, t, z.softness, &flow, &flow_density);
    const double spacing = dab_spacing_fraction(stroke, z.a) * z.effective;
    dab_shape_fill(stroke, d, z.a, flow, flow_density, t, p->blend_factor, spacing, fade, z.core, z.edge, z.opacity,
                   z.softness, kind);

    const double x = p->centre_x, y = p->centre_y;
    d->centre_x = p->centre_x;
    d->centre_y = p->centre_y;
    d->size = (float)size;
    d->size_factor = p->size_factor;
    d->density_factor = p->density_factor;
    d->blend_factor = p->blend_factor;
    d->azimuth = p->azimuth;
    d->altitude = p->altitude;
    d->mask_gain = stroke->has_texture ? (u32)(dab_texture_strength(stroke, p->density_factor) * 256.0) : 0;
    const double r = d->set_d.outer;
    d->bounds = {dab_floor(x - r), dab_floor(y - r), dab_ceil(x + r), dab_ceil(y + r)};
    if (kind == KIND_MARKER || kind == KIND_EFFECT_PEN) dab_edge_ring_set(d, x, y, d->set_c.r0, spacing);
    // Thin spines paint lighter: D x F, from 0.375 at 1 pixel to 1 at 4.
    const double D = 0.75 + 0.125 * std::clamp(size - 1.0, 0.0, 2.0);
    const double F = 0.5 + 0.25 * std::clamp(size - 2.0, 0.0, 2.0);
    d->density_amount = (float)(d->density_amount * D * F);
    d->opacity = (float)(d->opacity * D * F);
    d->serial = p->serial;
    d->run_position = p->run_position;
    d->half_size = p->half_size;
    d->direction = p->angle;
    d->angle = p->angle;
    d->fade_start = 1.0f;
    d->turn_value = 0.0f;
    d->fade_step = 0.0f;
    if (kind == KIND_SMUDGE) d->spacing = 1.0f;
}

namespace {

// How far the bristles may drift at this spine dab: the chord from the last
// spine dab over the dab's width, shrinking as the spine turns (the cosine of
// half the recent turn); on a straight spine it is as good as unbounded.
void spine_turn(StrokeCopy* copy, DabNode* d)
{
    const DabNode* prev = copy->spine.last;
    if (!prev) return;
    const double dx = (double)d->centre_x - prev->centre_x, dy = (double)d->centre_y - prev->centre_y;
    const double chord = std::hypot(dx, dy), dir = std::atan2(dy, dx);
    double turn = 0.0;
    if (copy->spine_has_direction) {
        const double diff = angle_diff(copy->spine_direction, dir);
        turn = std::fabs(ravg_mean_with(&copy->spine_turns, 16, diff));
        ravg_push(&copy->spine_turns, diff);
    }
    copy->spine_direction = dir;
    copy->spine_has_direction = 1;
    const double pi = std::numbers::pi;
    const double v = turn >= pi / 2 ? std::sin((pi - turn) / 2) : turn > 1e-6 ? std::sin(pi / 2 - turn / 2)
                                                                              : 2147483647.0;
    d->turn_value = d->size > 0.0f ? (float)(chord * 0.5 * v / d->size) : 0.0f;
}

bool mixes(u32 kind) { return kind == KIND_BRUSH || kind == KIND_WATER || kind == KIND_MARKER; }

} // namespace

bool bristle_batch_build(BrushStroke* stroke, StrokeCopy* copy)
{
    const double m = stroke->bristle_min, e = stroke->bristle_size * stroke->size * 0.2 + 1.0;
    const double r = stroke->bristle_random;
    const double spread = r == 0.0 ? 0.0 : 1.0 - std::pow(1.0 - std::min(5.0 * r, 1.0), 2.0);
    while (copy->spine.count < 2 && copy->pending.first) {
        DabNode* p = dab_list_unlink(&copy->pending, copy->pending.first);
        DabNode* d = dab_node_alloc_zero();
        // The pending dab carries the pressures; the density pressure is eased.
        DabNode q = *p;
        q.density_factor = (float)brush_soft_curve(p->density_factor, 1.6);
        bristle_spine_dab(stroke, &copy->shape, &q, d, ((1.0 - m) * p->size_factor + m) * e);
        spine_turn(copy, d);
        d->spread_value = (float)spread;
        dab_node_free(p);
        dab_list_append(&copy->spine, d);
    }
    if (!copy->spine.count || (copy->spine.count < 2 && copy->gate_enabled)) return false;
    copy->batch_size = 1;
    const u32 kind = stroke->effective_kind;
    if (mixes(kind))
        batch_params_mixing(stroke, copy, copy->spine.first);
    else if (kind == KIND_BLUR)
        batch_params_blur(stroke, copy, copy->spine.first);
    // The fade ramp runs down the spine from 1.
    const bool fading = stroke->fade && !stroke->final_pass && copy->spine.count > 1;
    const double step = fading ? 1.0 / (copy->spine.count - 1) : 0.0;
    double largest = 0.0;
    i32 i = 0;
    for (DabNode* d = copy->spine.first; d; d = d->pending_next, i++) {
        d->fade_start = (float)(1.0 - i * step);
        d->fade_step = (float)-step;
        largest = std::max(largest, (double)d->mixing_amount);
    }
    copy->largest_mix = largest * 32768.0;
    return true;
}

bool bristle_batch_prepare(BrushStroke* stroke, StrokeCopy* copy)
{
    if (!copy->disabled) {
        if (copy->pending.first) return bristle_batch_build(stroke, copy);
        if (!stroke->final_pass || !copy->prev_batch_pending) return false;
        // The last batch's deferred coverage is still to be painted, and no
        // dab is left to trace. The spine dab kept to start the next batch
        // would be traced once more, on its own: a tap painted twice, the
        // last dab of a stroke deferred with no batch after it. The batch
        // paints only what was deferred.
        while (copy->spine.first) dab_node_free(dab_list_unlink(&copy->spine, copy->spine.first));
        return true;
    }
    // A disabled copy paints copy 0's bristles in its own sector.
    StrokeCopy* first = stroke->copies[0];
    const u32 kind = stroke->effective_kind;
    if (mixes(kind) && first->spine.first)
        batch_params_mixing(stroke, copy, first->spine.first);
    else if (kind == KIND_BLUR && copy->spine.first)
        batch_params_blur(stroke, copy, copy->spine.first);
    copy->largest_mix = first->largest_mix;
    if (first->more) return true;
    // Copy 0 has no batch left. In the final pass this copy still paints
    // what its own last batch deferred: copy 0's last batch may have lain
    // off the canvas, deferring nothing and leaving it no batch to end with.
    return stroke->final_pass ? copy->prev_batch_pending : false;
}
