/*
 * Turns pen samples into spine dabs, traces each bristle of the tip between neighbouring spine
 * dabs and paints the resulting points as small discs. The emit hooks append pending dabs; once a
 * batch has a spine, bristle_batch_bounds traces the bristles on all workers, waits for them, and
 * bins the points by tile on worker 0. The tile hooks then read those bins, and bristle_copy_reset
 * frees the points afterwards, so it must run after the tile pass. BristleState carries offset,
 * angle, visibility and leftover distance from segment to segment and across batches, which keeps
 * a path continuous.
 */
#include "brush/bristlepath.h"

#include "brush/bristle.h"
#include "brush/copy.h"
#include "brush/dabcover.h"
#include "brush/engine.h"
#include "brush/pressure.h"
#include "brush/tilepass.h"
#include "brush/matdata.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"
#include "raster/angle.h"
#include "raster/line.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Positions closer than this on both axes count as the same point, so no direction is taken from
// them.
constexpr double kTiny = 1.0 / 8388608.0; // 2^-23

// Zero counts as positive, so a bristle on an axis of the tip still gets its jitter.
inline double sign_of(double v) { return v >= 0.0 ? 1.0 : -1.0; }

// (x, y) turned by angle a.
inline Vec2 turned(double x, double y, double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {x * c - y * s, x * s + y * c};
}

// The spine's spacing fraction: (1 / (min(2 (a - 1), x') / 2 + 1) - 1 / a)
// / (1 - 1 / a) x (g - f) + f with x' = max(x - 1, 0): g at a size of 1,
// falling to f at 2a - 1.
double spine_spacing(double x)
{
    // A size of 3 gives x' = 2 and (1/2 - 1/30) / (29/30) = 0.483, so the fraction is 0.483 x
    // 0.875 + 0.0625 = 0.485. From 59 upward the min holds the result at 0.0625.
    constexpr double a = 30.0, f = 0.0625, g = 0.9375;
    if (x <= 1.0) return g;
    const double xx = std::max(x - 1.0, 0.0);
    return (1.0 / (std::min(2.0 * (a - 1.0), xx) * 0.5 + 1.0) - 1.0 / a) / (1.0 - 1.0 / a) * (g - f) + f;
}

// With 32768 standing for 1.0, values just under 2.0 still fit; anything beyond saturates instead
// of wrapping.
u16 amount16(double v) { return (u16)std::rint(std::clamp(v, 0.0, 65535.0)); }

} // namespace

double sample_size(const DabShapeState* state, const StrokeSample* sample)
{
    // With a base size of 50, a minimum of 0.2 and a sample factor of 0.5 the result is 50 x 0.6 =
    // 30. The floor of 1 also lets callers divide by it.
    const double m = state->min_size;
    return std::max(state->size * (m + (1.0 - m) * sample->size), 1.0);
}

// ---------------------------------------------------------------------------
// Spine dabs

double bristle_spine_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                          const StrokeSample* sample, double direction)
{
    const double S = sample_size(state, sample);
    DabNode* d = dab_node_new(copy, true);
    dab_list_append(pending, d);
    dab_take_sample(d, sample);
    d->angle = (float)copy_angle_source(stroke, copy, (int)stroke->bristle_dir, direction, sample->azimuth);
    d->half_size = (float)(S / 2);
    // A new run starts after a sharp turn or a reversal of the pen.
    if (copy->new_run || state->turn) {
        copy->run_counter = 0;
        state->turn = 0;
    }
    // The position is stored before the counter moves, so a run's first dab holds 0. The counter
    // stops at 255 because wrapping round to 0 would look like the start of a new run to
    // bristle_path_trace.
    d->run_position = (u8)copy->run_counter;
    copy->run_counter = std::min(copy->run_counter + 1, 255);
    state->prev_sample = *sample;
    // The fraction applies to the diameter: a dab of size 3 asks for the next one about 1.45
    // further on.
    return spine_spacing(S) * S;
}

void bristle_dab_emit_turning(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                              const StrokeSample* sample)
{
    // This refers to the stored sample itself, which bristle_spine_emit overwrites, so the
    // direction has to be worked out before that call.
    const StrokeSample& p = state->prev_sample;
    const double dx = sample->x - p.x, dy = sample->y - p.y;
    // Two samples on one spot have no direction of their own; the sample's spare value is used
    // then.
    const double dir = (std::fabs(dx) <= kTiny && std::fabs(dy) <= kTiny) ? sample->spare : std::atan2(dy, dx);
    const double spacing = bristle_spine_emit(stroke, copy, state, pending, sample, dir);
    state->spacing_step = state->end_dab ? 0.0625 : spacing;
}

void bristle_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample)
{
    state->spacing_step = bristle_spine_emit(stroke, copy, state, pending, sample, 0.0);
}

bool bristle_turn_step(BrushStroke* stroke, StrokeCopy* copy, const Vec2* c, const Vec2* p, const Vec2* n,
                       double* spacing)
{
    // A repeated point leaves no circle to measure, so the test ends with the default spacing and
    // forgets any earlier sharp turn. The curvature mean is left as it was.
    const bool still_p = std::fabs(c->x - p->x) <= kTiny && std::fabs(c->y - p->y) <= kTiny;
    const bool still_n = std::fabs(c->x - n->x) <= kTiny && std::fabs(c->y - n->y) <= kTiny;
    if (still_p || still_n) {
        *spacing = 0.05;
        copy->sharp_turn = 0;
        return false;
    }
    // Dividing by the dab size makes k a radius in brush sizes, so the limits below hold for small
    // and large brushes alike.
    const double m = sample_size(&copy->shape, &copy->ring[0]);
    const Vec2 a = {c->x - p->x, c->y - p->y}, b = {n->x - c->x, n->y - c->y};
    const Vec2 ma = {(p->x + c->x) / 2, (p->y + c->y) / 2}, mb = {(c->x + n->x) / 2, (c->y + n->y) / 2};
    double k;
    if (a.x * b.x + a.y * b.y >= 0.0) {
        // Within a quarter turn: the radius of the circle through P, C and N.
        const Vec2 ea = {ma.x - a.y, ma.y + a.x}, eb = {mb.x - b.y, mb.y + b.x};
        // ea and eb are second points on the perpendicular bisectors of PC and CN; where the
        // bisectors meet is the circle's centre.
        Vec2 centre;
        if (line_intersect(&ma, &ea, &mb, &eb, &centre)) {
            k = std::hypot(centre.x - c->x, centre.y - c->y) / m;
        } else {
            // On a straight line the bisectors do not meet. The running mean stands in for the
            // radius, and a first value of 10 keeps that mean from being taken over nothing.
            if (copy->curvature.count == 0) ravg_push(&copy->curvature, 10.0);
            k = ravg_mean(&copy->curvature, 16);
        }
    } else {
        // Past a quarter turn the measure is the distance from C to the middle of the two
        // midpoints. Going 10 pixels out and straight back gives 5, so k is 0.5 for a size of 10.
        k = std::hypot((ma.x + mb.x) / 2 - c->x, (ma.y + mb.y) / 2 - c->y) / m;
    }
    ravg_push(&copy->curvature, k);
    // The mean already includes this step's k. It also sets the spacing factor: 0.02 at J = 0,
    // 0.03 at J = 1, and 0.05 from J = 3 on.
    const double J = ravg_mean(&copy->curvature, 16);
    // The turn must be tight both in itself and against the recent path. At J = 2 the limit is
    // 0.1; above J = 4 the fixed 0.2 is the stricter one.
    const bool sharp = k < 0.2 && k < 0.05 * J;
    *spacing = 0.05 - std::max(0.03 - 0.01 * J, 0.0);
    const bool was_sharp = copy->sharp_turn != 0;
    copy->sharp_turn = sharp;
    // Without the turn option the sharp state is still tracked, but new_run stays untouched. With
    // it, new_run needs two sharp steps in a row, while the return value reports the current step
    // alone.
    if (!stroke->bristle_turn) return false;
    copy->new_run = sharp && was_sharp;
    return sharp;
}

// ---------------------------------------------------------------------------
// Bristles of a copy

void bristle_offset_jitter(StrokeCopy* copy, BristleState* b, double r, bool both)
{
    // Both numbers are drawn even when r is 0, so the stream advances equally whatever the jitter
    // setting.
    const double u1 = rng_fraction(&b->rng), u2 = rng_fraction(&b->rng);
    const double bx = copy->bristle_layout[b->index][0], by = copy->bristle_layout[b->index][1];
    // The layout turned by a quarter turn; jitter moves a bristle less the
    // nearer it lies to the edge of the tip.
    double ox = -by, oy = bx;
    if (r > 0.0) {
        // The x jitter is governed by the layout's y because of the quarter turn. At by = 0.75 the
        // root is 0.5, so a draw u1 of 1 moves the bristle by 0.25 r. The test against 1 keeps the
        // root's argument positive.
        const double jx = std::fabs(by) < 1.0 ? sign_of(-by) * std::sqrt(1.0 - std::fabs(by)) * (u1 - 0.5) : 0.0;
        const double jy = std::fabs(bx) < 1.0 ? sign_of(bx) * std::sqrt(1.0 - std::fabs(bx)) * (u2 - 0.5) : 0.0;
        ox += r * jx;
        oy += r * jy;
    }
    b->target_x = ox;
    b->target_y = oy;
    // With both set the bristle jumps to the new place at once; otherwise it only gets a new
    // target to drift to.
    if (both) {
        b->cur_x = ox;
        b->cur_y = oy;
    }
}

void bristle_density_jitter(BristleState* b, double r, bool both)
{
    const double u = rng_fraction(&b->rng);
    // This is a share of the spine's turn, used in bristle_segment to swing the bristle's angle. A
    // draw of 0.4 gives 0.8; without jitter it is 0 and the bristle follows the spine exactly.
    b->target_spread = r > 0.0 ? 0.7 + 0.25 * u : 0.0;
    if (both) b->cur_spread = b->target_spread;
}

void bristle_copy_init(BrushStroke* stroke, StrokeCopy* copy, u32 seed)
{
    dab_list_clear(&copy->spine);
    copy->curvature = {};
    // A fixed seed depends on the jitter setting alone, so equal settings repeat the same
    // bristles: 0.5 gives 4092.
    if (stroke->fixed_seed) seed = (u32)(stroke->bristle_random * 5.0 * 1637.0);
    rng_seed(&copy->bristle_rng, seed);
    const double r = stroke->bristle_random;
    for (u32 i = 0; i < copy->bristle_count; i++) {
        BristleState* b = bristle_at(copy, i);
        // This also wipes the list of point chunks without freeing them, so the bristle must hold
        // no points when it is initialised.
        memset(b, 0, sizeof *b);
        b->index = i;
        // Each bristle draws from a stream of its own, seeded before its first
        // jitter (a state of 0 would never move).
        const u32 draw = rng_next(&copy->bristle_rng);
        // With separate streams the jitter of a bristle does not depend on which worker traces it
        // or on how many bristles were traced before.
        rng_seed(&b->rng, (u32)(draw / 2147483647.0 * 0x7fff));
        bristle_offset_jitter(copy, b, r, true);
        bristle_density_jitter(b, r, true);
        b->ramp = 1.0;
    }
}

// ---------------------------------------------------------------------------
// Paths and points

namespace {

// The context of one bristle's trace, handed down through split, walk and emit; a and z are
// replaced for each segment.
struct Walker {
    BrushStroke* stroke;
    StrokeCopy* copy;
    BristleState* b;
    const DabNode* a;
    const DabNode* z; // the segment's end
    bool shared;      // the points of this bristle index go to every copy
};

// One point of bristle b at spine parameter t with ramp v: every value from
// a toward z.
void bristle_point_put(BristleState* b, u32 worker, const DabNode* a, const DabNode* z, double t, double v, double x,
               double y)
{
    // The owner is set only while the list is empty, so a list that already holds chunks keeps the
    // worker whose pool they came from.
    if (!b->points.first) b->points.worker = worker;
    PointChunk* c = point_chunk_next(&b->points);
    PointEntry& e = c->entries[c->count++];
    auto lerp = [t](double p, double q) { return p + (q - p) * t; };
    e.x = (float)x;
    e.y = (float)y;
    e.radius = (float)lerp(a->set_d.outer, z->set_d.outer);
    e.bristle.inner = (float)lerp(a->set_d.r0, z->set_d.r0);
    e.bristle.edge_bend = amount16(lerp(a->k1, z->k1) * 32768.0);
    e.bristle.edge_blend = amount16(lerp(a->k2, z->k2) * 32768.0);
    const double total = lerp(a->opacity, z->opacity) * v * 32768.0;
    // The fade splits the opacity into a part painted now and a rest for the deferred cover. At a
    // fade of 0.25 and a total of 32768, the root gives 16384 now and leaves 16384 for later. The
    // max keeps the root's argument from going negative.
    const double fade = std::max((double)a->fade_start + (double)a->fade_step * t, 0.0);
    e.bristle.amount_total = amount16(total);
    e.bristle.amount_now = amount16(std::sqrt(fade) * total);
    e.bristle.density = amount16(lerp(a->density_amount, z->density_amount) * 32768.0);
    e.bristle.mixing = amount16(lerp(a->mixing_amount, z->mixing_amount) * 32768.0);
    // Unlike its neighbours this value is stored without the 32768 scale.
    e.bristle.texture = amount16(lerp(a->mask_gain, z->mask_gain));
    e.bristle.pad = 0;
}

void bristle_point_emit(Walker& w, u32 worker, double t, double v, double x, double y)
{
    if (!w.shared) {
        Vec2 p = {x, y};
        if (w.copy->sample_hook) copy_map_point(w.stroke, &w.copy->shape.xform, &p);
        bristle_point_put(w.b, worker, w.a, w.z, t, v, p.x, p.y);
        return;
    }
    // One trace serves all copies: the point is mapped by each copy's own transform and stored
    // under the same bristle index there. Only the worker tracing that index writes these lists,
    // so no lock is needed.
    for (u32 k = 0; k < w.stroke->copy_count; k++) {
        StrokeCopy* c = w.stroke->copies[k];
        Vec2 p = {x, y};
        if (c->sample_hook) copy_map_point(w.stroke, &c->shape.xform, &p);
        bristle_point_put(bristle_at(c, w.b->index), worker, w.a, w.z, t, v, p.x, p.y);
    }
}

// Points at the walk's step along the piece A -> B (spine parameters t0 .. t1).
void bristle_segment_walk(Walker& w, u32 worker, Vec2 A, Vec2 B, double t0, double t1)
{
    BristleState* b = w.b;
    const double g = std::hypot(B.x - A.x, B.y - A.y);
    const bool smudge = w.stroke->tool_kind == KIND_SMUDGE;
    // The carry is the distance still to go before the next point. With a step of 0.4 on a piece
    // of length 1, points fall at 0, 0.4 and 0.8, and 0.2 is carried into the next piece, so cuts
    // between pieces do not show in the spacing.
    double h = b->carry;
    while (h <= g) {
        // A piece of no length can still take one point when the carry is 0; the test avoids
        // dividing by zero.
        const double f = g > 0.0 ? h / g : 0.0;
        const double t = t0 + (t1 - t0) * f;
        bristle_point_emit(w, worker, t, b->ramp + b->ramp_step * t, A.x + (B.x - A.x) * f, A.y + (B.y - A.y) * f);
        // The floor of 0.1 guarantees that the loop ends even when the dabs' spacing is 0.
        // Smudging uses a fixed eighth of a pixel instead.
        const double step = smudge ? 0.125 : std::max(w.a->spacing + (w.z->spacing - w.a->spacing) * t, 0.1);
        h += step;
    }
    b->carry = h - g;
}

// Halves the piece while it is longer than 2 pixels on an axis (the first
// level always); the middle point follows the spine and the bristle's turn.
void bristle_segment_split(Walker& w, u32 worker, Vec2 A, Vec2 B, Vec2 oA, Vec2 oB, double t0, double t1, int k)
{
    // The trace starts with k = 16, so the k > 15 test forces one split. Without it, a bristle
    // that turns but ends near its start would be drawn as a short straight line. Reaching k = 0
    // bounds the recursion.
    if (k > 0 && (k > 15 || std::fabs(B.x - A.x) > 2.0 || std::fabs(B.y - A.y) > 2.0)) {
        const double m = (t0 + t1) / 2;
        const Vec2 o = {(oA.x + oB.x) / 2, (oA.y + oB.y) / 2};
        const double half = w.a->half_size + (w.z->half_size - w.a->half_size) * m;
        const double cx = w.a->centre_x + ((double)w.z->centre_x - w.a->centre_x) * m;
        const double cy = w.a->centre_y + ((double)w.z->centre_y - w.a->centre_y) * m;
        // The offset is turned by the angle reached at m, which puts the middle point on the
        // bristle's arc and not on the chord from A to B.
        const Vec2 r = turned(o.x, o.y, w.b->angle + w.b->rotation * m);
        const Vec2 M = {cx + half * r.x, cy + half * r.y};
        // The first half must be walked before the second, because the carry passes from one piece
        // to the next along the path.
        bristle_segment_split(w, worker, A, M, oA, o, t0, m, k - 1);
        bristle_segment_split(w, worker, M, B, o, oB, m, t1, k - 1);
        return;
    }
    bristle_segment_walk(w, worker, A, B, t0, t1);
}

void rejitter_both(StrokeCopy* copy, BristleState* b, double r)
{
    bristle_offset_jitter(copy, b, r, true);
    bristle_density_jitter(b, r, true);
}

// Bristle b over the segment a -> z.
void bristle_segment(Walker& w, u32 worker, double r)
{
    BristleState* b = w.b;
    const DabNode* a = w.a;
    const DabNode* z = w.z;
    b->from = a;
    b->to = z;
    double nx = b->cur_x, ny = b->cur_y, d = 0.0;
    if (r > 0.0) {
        // The bristle covers a fifth of the way to its target per segment at a turn value of 0,
        // and only a fiftieth from 1 upward.
        const double g = 0.02 + 0.18 * (1.0 - std::min((double)a->turn_value, 1.0));
        nx = b->cur_x + (b->target_x - b->cur_x) * g;
        ny = b->cur_y + (b->target_y - b->cur_y) * g;
        d = b->cur_spread + (b->target_spread - b->cur_spread) * g;
    }
    // Before its first segment a bristle has no angle of its own and takes the direction of the
    // dab it starts from.
    if (!b->seen) b->angle = a->direction;
    const double e = angle_diff(b->angle, z->direction);
    // The end angle is the spine's direction plus a share of the turn. When d or the spread value
    // is 0, the bristle ends exactly in line with z.
    const double L = z->direction + e * a->spread_value * d;
    const Vec2 ra = turned(b->cur_x, b->cur_y, b->angle), rb = turned(nx, ny, L);
    const Vec2 A = {a->centre_x + a->half_size * ra.x, a->centre_y + a->half_size * ra.y};
    const Vec2 B = {z->centre_x + z->half_size * rb.x, z->centre_y + z->half_size * rb.y};
    // The split below reads this to place its middle points, so it has to be set first.
    b->rotation = angle_diff(b->angle, L);
    // A bristle whose path leaves the spine's direction fades out.
    const double spine = std::atan2((double)z->centre_y - a->centre_y, (double)z->centre_x - a->centre_x);
    const double path = std::atan2(B.y - A.y, B.x - A.x);
    const double F = std::min(std::fabs(angle_diff(spine, path)) * 180.0 / std::numbers::pi, 180.0);
    // The allowed deviation is 45 degrees plus 65 times the spread value, so 77.5 at 0.5.
    // Visibility changes by at most 0.1 per segment, which makes a full fade take ten segments.
    const double target = a->spread_value * 65.0 + 45.0 > F ? std::min(b->ramp + 0.1, 1.0) : std::max(b->ramp - 0.1, 0.0);
    b->ramp_step = target - b->ramp;
    bristle_segment_split(w, worker, A, B, {b->cur_x, b->cur_y}, {nx, ny}, 0.0, 1.0, 16);
    if (b->ramp > 0.0 || target == 0.0) {
        // A new target is drawn once the offset has reached the old one; if only the spread has
        // arrived, it alone is drawn again. The values compared are those at the segment's start.
        if (std::fabs(b->cur_x - b->target_x) <= 0.001 && std::fabs(b->cur_y - b->target_y) <= 0.001) {
            bristle_offset_jitter(w.copy, b, r, false);
            bristle_density_jitter(b, r, false);
        } else if (std::fabs(b->cur_spread - b->target_spread) <= 0.001) {
            bristle_density_jitter(b, r, false);
        }
    } else {
        // The bristle reappears somewhere new.
        rejitter_both(w.copy, b, r);
    }
    // The end state is stored only now, because the split and the walk read the angle and ramp of
    // the segment's start.
    b->seen = 1;
    b->cur_x = nx;
    b->cur_y = ny;
    b->cur_spread = d;
    b->angle = L;
    b->ramp = target;
}

} // namespace

void bristle_path_trace(BrushStroke* stroke, StrokeCopy* copy, u32 i, u32 worker)
{
    const double r = stroke->bristle_random;
    const bool turning = stroke->bristle_dir == 1;
    const bool shared = stroke->copy_count > 1;
    Walker w = {stroke, copy, bristle_at(copy, i), nullptr, nullptr, shared};
    BristleState* b = w.b;
    for (const DabNode* a = copy->spine.first; a; a = a->pending_next) {
        const DabNode* z = a->pending_next;
        if (turning) {
            if (!z) break;
            // A run's first dab cuts the path: the bristle is placed afresh, fully visible, with a
            // point due at once. If the next dab starts a run as well, there is no segment between
            // them to draw.
            if (a->run_position == 0) {
                rejitter_both(copy, b, r);
                b->carry = 0.0;
                b->ramp = 1.0;
                b->ramp_step = 0.0;
                b->counter = 0;
                if (z->run_position == 0) continue;
            }
        } else if (!z) {
            // The last dab normally just ends the final segment, but a spine of a single dab would
            // otherwise leave no mark.
            if (a != copy->spine.first) break;
            z = a; // a lone dab is its own successor
        }
        w.a = a;
        w.z = z;
        bristle_segment(w, worker, r);
    }
}

void bristle_paths_job(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy)
{
    // Striding gives every bristle to exactly one worker, so its state needs no lock.
    for (u32 i = worker; i < copy->bristle_count; i += workers) bristle_path_trace(stroke, copy, i, worker);
}

void bristle_points_bin(BrushStroke* stroke, StrokeCopy* copy)
{
    for (u32 i = 0; i < copy->bristle_count; i++)
        for (PointChunk* c = bristle_at(copy, i)->points.first; c; c = c->next)
            for (u32 j = 0; j < c->count; j++) {
                Rect r;
                if (!tile_bin_put(stroke, c, j, true, &r)) continue;
                // The first box replaces whatever an earlier batch left in the rectangle; later
                // boxes widen it.
                if (!copy->batch_rect_valid) {
                    copy->batch_rect = r;
                    copy->batch_rect_valid = 1;
                } else {
                    rect_union(&copy->batch_rect, &copy->batch_rect, &r);
                }
            }
}

// ---------------------------------------------------------------------------
// Bounds, tiles and reset

void bristle_batch_bounds(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    StrokeCopy* first = stroke->copies[0];
    if (copy != first && stroke->copy_count > 1) {
        // Copy 0's paths job wrote this copy's points.
        if (worker != 0) return;
        // The quota was worked out while copy 0's batch was handled, so copy 0 has to come first.
        copy->batch_quota = first->batch_quota;
        bristle_points_bin(stroke, copy);
        brush_batch_dirty_rect(stroke, copy);
        return;
    }
    bristle_paths_job(workers, worker, stroke, copy);
    // Binning reads the points of all bristles, so every worker must have finished tracing before
    // worker 0 goes on.
    job_barrier((i32)workers, &copy->barrier[5]);
    if (worker != 0) return;
    double smallest = 5000.0;
    for (const DabNode* d = copy->spine.first; d; d = d->pending_next) smallest = std::min(smallest, (double)d->size);
    const double e = stroke->flush_threshold;
    // The quota moves from the flush threshold toward 10 as the smallest dab grows, reaching 10 at
    // a size of 200. A threshold of 30 and a size of 100 give 20.
    copy->batch_quota = (i32)(e + (10.0 - e) * std::min(smallest * 0.005, 1.0));
    bristle_points_bin(stroke, copy);
    brush_batch_dirty_rect(stroke, copy);
}

namespace {

inline const PointEntry* point_of(u64 ref)
{
    // A reference packs the chunk's address with the entry's index in the low 8 bits, which relies
    // on chunks being aligned to 256 bytes.
    const PointChunk* c = (const PointChunk*)(uintptr_t)(ref & ~(u64)0xFF);
    return &c->entries[ref & 0xFF];
}

inline Rect point_box(const PointEntry* e)
{
    return {dab_floor(e->x - e->radius), dab_floor(e->y - e->radius), dab_ceil(e->x + e->radius),
            dab_ceil(e->y + e->radius)};
}

} // namespace

u32 bristle_tile_touch(u32, const Rect* tile, BrushStroke*, StrokeCopy*, BrushWorkRecord*, u64* bin_slot)
{
    // The search stops at the first point that reaches the tile. It leaves the bin's blocks in
    // place, since bristle_tile_paint walks them later.
    for (const TileBinBlock* k = (const TileBinBlock*)(uintptr_t)*bin_slot; k; k = k->next)
        for (u64 i = 0; i < k->count; i++) {
            const PointEntry* e = point_of(k->entries[i]);
            const Rect box = point_box(e);
            Rect r;
            if (rect_intersect(&r, tile, &box) && dab_cover_class(&r, e->x, e->y, 0.0f, e->radius) != 0) return 3;
        }
    return 0;
}

namespace {

// The round edge profile of a bristle point over the rectangle:
// y = b(t) + (s(t)^2 - b(t)) blend with b(t) = t + (t^3 - t) bend,
// s(t) = t^2 (3 - 2t), t = clamp(1 - (d - inner) / (outer - inner)).
void dab_profile_round(BrushWorkRecord* work, const PointEntry* e, const Rect& r)
{
    const DabParams p = bristle_point_dab(e);
    work->left = r.left;
    work->top = r.top;
    work->right = r.right;
    work->bottom = r.bottom;
    dab_cov_shaped(work, &p);
}

} // namespace

u32 bristle_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                       u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot)
{
    if (!*bin_slot) return flags;
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    // The flags hold the state of the cover painted now in bits 0 and 1 and that of the deferred
    // cover in bits 2 and 3; higher bits pass through unchanged.
    u32 now = flags & 3, deferred = (flags >> 2) & 3;
    for (TileBinBlock* k = (TileBinBlock*)(uintptr_t)*bin_slot; k;) {
        for (u64 i = 0; i < k->count; i++) {
            const PointEntry* e = point_of(k->entries[i]);
            const Rect box = point_box(e);
            Rect r;
            if (!rect_intersect(&r, tile, &box)) continue;
            const float inner = e->bristle.inner, outer = e->radius;
            if (dab_cover_class(&r, e->x, e->y, inner, outer) == 0) continue;
            dab_profile_round(work, e, r);
            if (stroke->has_texture) coverage_texture_mul(work, e->bristle.texture);
            if (now != COVER_OWN) now = stroke->cover_own(stroke, copy, worker, now, cover_slot) & 3;
            now = coverage_accumulate(work, cover_slot, now, DAB_STATE_TILE, e->bristle.amount_now) & 3;
            // The part of the opacity held back by the fade goes into the deferred cover, which is
            // claimed only when there is such a rest.
            if (e->bristle.amount_total != e->bristle.amount_now) {
                if (deferred != COVER_OWN)
                    deferred = cover_own_deferred(stroke, copy, worker, out_flags, now, deferred, deferred_slot);
                deferred = coverage_accumulate(work, deferred_slot, deferred, DAB_STATE_TILE,
                                              (u32)(e->bristle.amount_total - e->bristle.amount_now)) &
                           3;
            }
            *out_flags = (u8)((*out_flags & ~0xFu) | deferred << 2 | now);
        }
        // Each block is given back as soon as its points are painted, so the bin is used up by
        // this pass.
        k = tile_bin_free_first(worker, bin_slot);
    }
    return (flags & ~0xFu) | deferred << 2 | now;
}

DabParams bristle_point_dab(const PointEntry* e)
{
    const float inner = e->bristle.inner, outer = e->radius;
    DabParams p = {};
    p.centre_x = e->x;
    p.centre_y = e->y;
    p.k1 = e->bristle.edge_bend / 32768.0f;
    p.k2 = e->bristle.edge_blend / 32768.0f;
    const float span = outer - inner;
    // With equal radii the inverse width is replaced by 2^20, a steep but finite edge, to avoid
    // dividing by zero.
    p.set_d = {inner, outer, span > 0.0f ? 1.0f / span : 1048576.0f};
    return p;
}

// The last dab stays because the next batch's first segment starts from it. The bristles' own
// state is kept too, so paths run on across batches.
void bristle_copy_reset(BrushStroke*, StrokeCopy* copy)
{
    while (copy->spine.count > 1) dab_node_free(dab_list_unlink(&copy->spine, copy->spine.first));
    for (u32 i = 0; i < copy->bristle_count; i++) point_chunks_free(&bristle_at(copy, i)->points);
}

void bristle_stroke_release(BrushStroke* stroke)
{
    // Only the points are released here; dabs left on the spine are freed by the stroke's teardown
    // or end.
    for (u32 i = 0; i < stroke->copy_count; i++) {
        StrokeCopy* c = stroke->copies[i];
        if (!c) continue;
        for (u32 k = 0; k < c->bristle_count; k++) point_chunks_free(&bristle_at(c, k)->points);
    }
}

// ---------------------------------------------------------------------------
// Set-up

void hooks_install_bristle(BrushStroke* s)
{
    s->dab_emit = s->bristle_dir == 1 ? bristle_dab_emit_turning : bristle_dab_emit;
    s->batch_prepare = bristle_batch_prepare;
    s->batch_bounds = bristle_batch_bounds;
    s->tile_touch = bristle_tile_touch;
    s->tile_paint = bristle_tile_paint;
    s->bin_free = tile_bin_free;
    s->batch_end = bristle_copy_reset;
    const auto* rt = (const BrushToolRuntime*)s->tool_runtime;
    const auto* md = rt ? (const MaterialData*)rt->form_data : nullptr;
    // Without a tip layout the hooks are set but the copies get no bristles from here.
    if (!md || !md->points) return;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        c->bristle_layout = md->points;
        // Each bristle's state occupies one work buffer, so a larger layout is cut to the number
        // of buffers. The layout itself is referenced, not copied, and must outlive the stroke's
        // use of it.
        c->bristle_count = std::min<u32>(md->point_count, STROKE_COPY_WORK_BUFFERS);
        c->first_segment = 0;
        c->shape.spacing_step = 0.05;
        // All copies get the same seed, so with equal layouts a given bristle starts with the same
        // jitter in each.
        bristle_copy_init(s, c, s->start_time);
    }
}
