/*
 * Paints strokes made of stamped images or, without an image, soft ellipses. A stroke sample
 * becomes a dab in the pending list; worker 0 then turns the batch's dabs into placed instances
 * and puts pointers to them into the bins of the tiles they reach. The tile hooks read those bins,
 * render coverage and add it to the tile's covers. The instances are freed when the batch ends, so
 * the bins must not be read after that. Random streams, the pick counter and the instance list
 * live in the stroke copy, and the order of the draws decides the look of a stroke.
 */
#include "brush/stamp.h"

#include "brush/batch.h"
#include "brush/dabcover.h"
#include "brush/dabshape.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/layer.h"
#include "brush/matdata.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"
#include "raster/angle.h"
#include "raster/colour_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The streams of a copy: geometry of instances (and, for Scatter, counts and
// choices), dab sizes, colours; the brush-shape form picks its stamps from
// the colour stream, which that form never draws colours from.
RandomStream* geometry_stream(StrokeCopy* c) { return &c->rng[0]; }
RandomStream* size_stream(StrokeCopy* c) { return &c->rng[1]; }
RandomStream* colour_stream(StrokeCopy* c) { return &c->rng[2]; }
RandomStream* pick_stream(const BrushStroke* s, StrokeCopy* c)
{
    return s->tool_kind == KIND_SCATTER ? geometry_stream(c) : &c->rng[2];
}

// Zero counts as positive, so a scatter offset cannot vanish because its sine happened to be 0.
inline double sign_of(double v) { return v >= 0.0 ? 1.0 : -1.0; }

const StampGroup* group_of(const BrushStroke* s, u32 index)
{
    // A mapped group past the last one falls back to the last. The index itself is not tested, so
    // it must be below STAMP_MAX, as stamp_pick ensures.
    return &s->stamp.groups[std::min<u32>(s->stamp.stamp_map[index], STAMP_GROUPS - 1)];
}

} // namespace

// ---------------------------------------------------------------------------
// Dabs

u32 stamp_pick(BrushStroke* stroke, StrokeCopy* copy, DabShapeState*)
{
    const StampSettings& st = stroke->stamp;
    u64 c[STAMP_GROUPS], f[STAMP_GROUPS];
    for (u32 g = 0; g < STAMP_GROUPS; g++) {
        c[g] = st.group_count[g];
        // An empty group gets frequency 0, so it can take no share of the picks.
        f[g] = c[g] ? st.groups[g].frequency : 0;
    }
    u64 index;
    if (st.random_order) {
        const double u = rng_next(pick_stream(stroke, copy));
        const double w = (double)(f[0] + f[1] + f[2]) * u / 2147483648.0;
        // The group is chosen by frequency alone, not by how many stamps it has. With frequencies
        // 2, 1, 1 and a draw of one half, w is 2, which is not below 2 but is below 3, so group 1
        // is taken.
        const u32 g = w < (double)f[0] ? 0 : w < (double)(f[0] + f[1]) ? 1 : 2;
        // Stamps are numbered group after group, so a group's first index is the sum of the counts
        // before it. The second draw happens only for a group with more than one stamp.
        index = g == 0 ? 0 : g == 1 ? c[0] : c[0] + c[1];
        if (c[g] > 1) index += (u64)(rng_next(pick_stream(stroke, copy)) / 2147483648.0 * (double)c[g]);
    } else {
        // In order, a stamp is repeated as often as its group's frequency before the next one
        // follows. Counts 2, 1, 0 with frequencies 3 and 2 give a cycle of 8: counter 0 to 2 picks
        // stamp 0, 3 to 5 stamp 1, 6 and 7 stamp 2. The counter is kept below the cycle length.
        const u64 T = c[0] * f[0] + c[1] * f[1] + c[2] * f[2];
        const u64 n = T ? copy->stamp_counter % T : 0;
        copy->stamp_counter = T ? (u32)((n + 1) % T) : 0;
        if (n < c[0] * f[0])
            index = n / f[0];
        else if (n < c[0] * f[0] + c[1] * f[1])
            index = c[0] + (n - c[0] * f[0]) / f[1];
        else
            index = c[0] + c[1] + (n - c[0] * f[0] - c[1] * f[1]) / f[2];
    }
    return (u32)std::min<u64>(index, STAMP_MAX - 1);
}

double stamp_dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample, double angle)
{
    const StampSettings& st = stroke->stamp;
    const u32 i = st.has_shape ? stamp_pick(stroke, copy, state) : 0;
    const StampGroup* g = group_of(stroke, i);
    const double m = state->min_size;
    // Pressure moves the size between the minimum share and full: size 40, minimum 0.25 and sample
    // 0.5 give 40 x 0.625 = 25.
    const double S = state->size * (m + (1.0 - m) * sample->size);
    const double u = rng_fraction(size_stream(copy));
    // Jitter can shrink but not enlarge: S = 20, factor 1, jitter 0.5 and a draw of 0.4 give 20 -
    // 4 = 16.
    double e = S * g->size_factor - u * S * g->size_factor * g->size_jitter;
    // A stamp under one pixel is drawn at size 1 and made fainter instead: e = 0.25 gives q = 0.25
    // and e = 1. q must be taken before e is raised.
    const double q = std::min(e, 1.0);
    e = std::max(e, 1.0);
    const double t = stroke->min_density + (1.0 - stroke->min_density) * sample->density;
    double o = stroke->density * q * t;
    const double l = stroke->density * t;
    double mixing = 0.0;
    if (stroke->effective_kind == KIND_MARKER) mixing = l * t;
    if (stroke->effective_kind == KIND_EFFECT_PEN) {
        // For this kind the density goes into the mixing amount, and the opacity keeps just the
        // fading of stamps under a pixel.
        mixing = l;
        o = q;
    }
    DabNode* d = dab_node_new(copy, true);
    dab_list_append(pending, d);
    dab_take_sample(d, sample);
    d->spacing_carry = 0.0f;
    d->angle = (float)angle;
    d->stamp_index = (u8)i;
    // Size keeps the value before group factor and jitter, while set_d.outer has both. For Scatter
    // stamp_instance_make starts again from size and applies them itself; for other kinds it takes
    // outer as it is.
    d->size = (float)S;
    d->set_d.outer = (float)e;
    d->density_amount = (float)l;
    d->mixing_amount = (float)mixing;
    d->opacity = (float)(o * st.opacity_factor);
    if (stroke->has_texture) d->mask_gain = (u32)(dab_texture_strength(stroke, sample->density) * 256.0);
    // A box around the sample before any scatter; the bounds that count for the tiles are worked
    // out later in stamp_instance_make.
    d->bounds = {dab_floor(sample->x - e), dab_floor(sample->y - e), dab_ceil(sample->x + e), dab_ceil(sample->y + e)};
    state->prev_sample = *sample;
    // The step comes from the size without jitter, so spacing stays even. The floor of 0.1 keeps
    // the stroke moving on when the size or the factor is close to 0.
    return std::max(S * st.spacing_factor, 0.1);
}

void stamp_dab_emit_angled(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                           const StrokeSample* sample)
{
    // The sample's spare field serves as the dab's angle here; hooks_install_shape picks this
    // variant when gate_enabled is set.
    state->spacing_step = stamp_dab_make(stroke, copy, state, pending, sample, sample->spare);
}

void stamp_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample)
{
    state->spacing_step = stamp_dab_make(stroke, copy, state, pending, sample, 0.0);
}

// ---------------------------------------------------------------------------
// Instances

void quad_bounds(double x0, double y0, double x1, double y1, Vec2 c1, Vec2 c2, double out[4])
{
    // Maps the four corners by the columns c1 and c2 and returns left, top, right, bottom. It
    // serves both ways: with forward columns for a stamp's canvas box, with inverse ones for a
    // tile seen from the stamp.
    const double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    out[0] = out[1] = INFINITY;
    out[2] = out[3] = -INFINITY;
    for (int k = 0; k < 4; k++) {
        const double px = xs[k] * c1.x + ys[k] * c2.x, py = xs[k] * c1.y + ys[k] * c2.y;
        out[0] = std::min(out[0], px);
        out[1] = std::min(out[1], py);
        out[2] = std::max(out[2], px);
        out[3] = std::max(out[3], py);
    }
}

namespace {

// Level `level` of the image: canvas offsets to level pixels at x level
// pixels per canvas pixel.
void stamp_resample_setup(StampLevelMap* m, const ScatterImage* image, i32 level, double h, Vec2 inv1, Vec2 inv2)
{
    // Level pixels per canvas pixel. An image of size 512 at level 2 is 128 across; drawn at h =
    // 64 it advances 2 level pixels per canvas pixel.
    const double scale = image->size / std::ldexp(1.0, level) / h;
    const ImageBuffer* b = image->levels[level];
    m->inv1 = {inv1.x * scale, inv1.y * scale};
    m->inv2 = {inv2.x * scale, inv2.y * scale};
    m->centre = {b->width / 2.0, b->height / 2.0};
    // Half the image's extent at this level plus one pixel, which leaves room for the sampler's
    // soft border. The centre above comes from the buffer's own size.
    m->half = {image->width / std::ldexp(1.0, level) / 2 + 1, image->height / std::ldexp(1.0, level) / 2 + 1};
    m->image = b;
    imgbuf_resample_setup(b, IMGBUF_SAMPLE_MARGINS, m->inv1, m->inv2, 16384.0, 16384.0, &m->resample);
}

// Appends the instance to the bin of every tile its bounds reach (at most 20
// per tile and batch).
void stamp_bin_tiles(BrushStroke* stroke, StampInstance* in)
{
    Rect r;
    if (!rect_intersect(&r, &in->bounds, &stroke->canvas_rect)) return;
    StrokeWorkPlanes* p = stroke->planes;
    const i32 n = (i32)(stroke->workers ? stroke->workers : 1);
    const i32 c0 = std::max(r.left, 0) >> 5, c1 = std::min((r.right + 31) >> 5, p->tiles_x);
    const i32 r0 = std::max(r.top, 0) >> 5, r1 = std::min((r.bottom + 31) >> 5, p->tiles_y);
    for (i32 row = r0; row < r1; row++)
        for (i32 col = c0; col < c1; col++) {
            u64* slot = &p->bins[row][col];
            auto* bin = (StampBin*)(uintptr_t)*slot;
            if (!bin) {
                // Taken from the pool of the worker that owns the tile row. The memory is not
                // assumed to be cleared, so the count has to be set before the bin is used.
                bin = (StampBin*)tilepool_alloc_mono16((u32)job_stripe_owner(n, row));
                if (!bin) err_abort();
                bin->count = 0;
                *slot = (u64)(uintptr_t)bin;
            }
            if (bin->count < STAMP_BIN_MAX) bin->items[bin->count++] = in;
        }
}

} // namespace

// Turns one dab into a placed stamp: position, size, angle, aspect, maps, image level and bounds,
// in that order, as the later steps use the earlier ones. The instance is linked into the copy's
// list, which owns it until stamp_list_free.
StampInstance* stamp_instance_make(BrushStroke* stroke, StrokeCopy* copy, const StampGroup* g,
                                   const ScatterImage* image, DabNode* dab)
{
    const StampSettings& st = stroke->stamp;
    const bool scatter = stroke->tool_kind == KIND_SCATTER;
    auto* in = (StampInstance*)brush_node_alloc();
    // Zeroing gives null links and null level images; stamp_render_tile tests the latter to skip
    // an instance without pixels.
    memset(in, 0, sizeof *in);
    in->prev = copy->stamps_last;
    if (copy->stamps_last)
        copy->stamps_last->next = in;
    else
        copy->stamps_first = in;
    copy->stamps_last = in;
    in->dab = dab;
    in->colour_jitter = g->colour_jitter;
    in->each_shape = g->each_shape;
    in->stamp_index = dab->stamp_index;
    in->image = image;

    RandomStream* rs = geometry_stream(copy);
    // Drawn even when there is no scatter, so the draws after them keep their places in the stream
    // whatever the scatter setting.
    const u32 c = rng_next(rs), d = rng_next(rs), e = rng_next(rs), f = rng_next(rs);
    const bool mirrored = copy->shape.xform.mirror != 0;
    double x = dab->centre_x, y = dab->centre_y, o = 0.0;
    if (g->scatter != 0.0) {
        // v across the direction, w along it, in dab sizes.
        const double r1 = c / 2147483647.0, r2 = d / 2147483647.0, r3 = e / 2147483647.0, r4 = f / 2147483647.0;
        const double ta = std::sin(kTwoPi * r2), tb = std::sin(kTwoPi * r4);
        double v, w;
        if (st.gaussian) {
            // Box-Muller; a draw of 0 stands for the smallest positive one.
            v = std::sqrt(-2.0 * std::log(std::max(r1, 1.0 / 2147483647.0))) * ta / 2.3;
            w = std::sqrt(-2.0 * std::log(std::max(r3, 1.0 / 2147483647.0))) * tb / 2.3;
            // Grows with the distance from the path, up to 0.9. The size step below uses it to
            // make outlying stamps smaller.
            o = 0.9 * std::min(std::sqrt(v * v + w * w), 1.0);
        } else {
            v = sign_of(ta) * (1.0 - r1);
            w = sign_of(tb) * (1.0 - r3);
        }
        v *= dab->size * g->scatter;
        w *= dab->size * g->scatter;
        const double cx = std::cos((double)dab->angle), cy = std::sin((double)dab->angle);
        // A mirrored copy flips the offset across the path but not the one along it, so its stamps
        // land as the mirror image.
        if (mirrored) v = -v;
        x += -cy * v;
        y += cx * v;
        // With along off the second offset does not move the stamp, though in the gaussian case it
        // has already counted towards o.
        if (st.along) {
            x += cx * w;
            y += cy * w;
        }
    }
    if (st.pixel_snap) {
        // An image of odd width needs its centre in the middle of a pixel for its columns to fall
        // on whole ones: width 5 at 10.5 covers 8 to 13. Even sizes, or no image, are centred on a
        // pixel edge.
        const bool odd_w = image && (image->width & 1), odd_h = image && (image->height & 1);
        x = odd_w ? std::floor(x) + 0.5 : std::rint(x);
        y = odd_h ? std::floor(y) + 0.5 : std::rint(y);
    }
    in->x = x;
    in->y = y;

    // Size h and the amount of stamps under a pixel.
    double h;
    if (scatter) {
        const double m = stroke->min_size;
        h = st.own_size ? g->own_size * (m + (1.0 - m) * dab->size_factor) : dab->size * g->size_factor;
        const double u = rng_fraction(rs);
        // o sets the least share of the jitter: with h = 100, jitter 0.5 and o = 0.9, a draw of 0
        // still takes off 45 and leaves 55, while o = 0 would take off nothing.
        h -= h * (u * (1.0 - o) + o) * g->size_jitter;
        const double q = std::min(h, 1.0);
        h = std::max(h, 1.0);
        if (!image) {
            // Splits the radius into a flat core and a soft edge by hardness. For h = 19 and k =
            // 0.5, half is 10, the edge v = 7.5 and the core 5, so h becomes 25. At k = 1 the
            // second line still leaves an edge of 1, which keeps inv_width finite.
            const double k = st.hardness, half = h / 2 + 0.5;
            double v = half * (1.0 - k) * 1.5;
            v = std::max(v, (std::clamp(h - 1.0, 0.0, 1.0) * 0.4 + 0.6) * (1.0 - k) + 1.0);
            const double inner = std::max(k * half, 0.0);
            in->inner = inner;
            in->inv_width = 1.0 / v;
            h = 2.0 * (v + inner);
        }
        // Fixed point with 0x8000 as 1.0. q fades the stamp here because this branch worked the
        // size out anew.
        in->opacity = (u32)std::rint(dab->opacity * q * 32768.0);
        in->amount = (u16)std::rint(q * 32768.0);
        in->mixing = (u32)std::rint(dab->mixing_amount * 32768.0);
        in->texture = dab->mask_gain;
    } else {
        // Jitter and the fading under one pixel were applied in stamp_dab_make, so the size is
        // taken over and the amount is full.
        h = dab->set_d.outer;
        in->opacity = (u32)std::rint(dab->opacity * 32768.0);
        in->amount = 0x8000;
        in->mixing = (u32)std::rint(dab->mixing_amount * 32768.0);
        in->texture = dab->mask_gain;
    }
    in->size = h;

    // Angle.
    const double t = g->angle_source == 1 ? dab->angle : g->angle_source == 2 ? dab->azimuth : 0.0;
    double b = g->base_angle;
    // A mirrored view turns the base angle the other way, except when the angle follows the dab's
    // own.
    if (stroke->mirror_view && g->angle_source != 1) b = -b;
    // An angle jitter of 1 spreads over half a turn to either side.
    const double wa = b + (rng_fraction(rs) - 0.5) * kTwoPi * g->angle_jitter;
    const double A = mirrored ? angle_wrap(t - wa) : angle_wrap(wa + t);
    in->angle = A;

    // Aspect: jitter pulls a narrowing toward -0.99 and a widening toward 0.99.
    double a = g->aspect;
    // With a = -0.5, a draw of 0.5 and full jitter, a drops by 0.49 x 0.5 to -0.745. An aspect of
    // exactly 0 may go either way.
    const double ua = rng_fraction(rs);
    if (a < 0.0)
        a -= (a + 0.99) * ua * g->aspect_jitter;
    else if (a > 0.0)
        a += ua * (0.99 - a) * g->aspect_jitter;
    else
        a = (ua - 0.5) * 2.0 * g->aspect_jitter * 0.99;
    in->aspect = a;
    // Only one axis is squeezed: a = 0.5 halves x, a = -0.5 halves y. Keeping a within 0.99 of 0
    // leaves both scales above 0, so the determinant below can be divided by.
    const double sx = a > 0.0 ? 1.0 - a : 1.0, sy = a < 0.0 ? 1.0 + a : 1.0;

    // Forward columns and the inverse map.
    const double C = std::cos(A), S = std::sin(A);
    const Vec2 f1 = {C * sx, S * sx};
    // The mirrored form negates the second column, which makes the determinant negative; the
    // inverse uses the signed value and needs no case of its own.
    const Vec2 f2 = mirrored ? Vec2{S * sy, -C * sy} : Vec2{-S * sy, C * sy};
    const double det = f1.x * f2.y - f2.x * f1.y;
    const Vec2 inv1 = {f2.y / det, -f1.y / det}, inv2 = {-f2.x / det, f1.x / det};

    // Level choice.
    double box_h = 1.0;
    if (image) {
        const double I = image->size;
        i32 primary = 0, secondary = 0;
        in->kind = STAMP_BILINEAR;
        // Only shrinking uses smaller levels; a stamp drawn at the image's size or larger stays at
        // level 0 with bilinear sampling.
        if (I / h > 1.0) {
            const double J = std::log2(I / h);
            const i32 K = (i32)J;
            if (st.area_sampling) {
                in->kind = STAMP_AREA;
                // Area sampling starts one level finer than the size needs and averages down: a
                // ratio of 5.12 has a log of 2.36, so K = 2 and level 1 is read.
                primary = std::min(std::max(K - 1, 0), SCATTER_IMAGE_LEVELS - 1);
            } else {
                const i32 L = std::min(K, SCATTER_IMAGE_LEVELS - 1), M = std::min(L + 1, SCATTER_IMAGE_LEVELS - 1);
                primary = L;
                if (L != M) {
                    // The size falls between two levels. For a log of 2.36 the coarser level 3 is
                    // primary, the finer level 2 secondary, and the weight towards the finer one
                    // is 1 - 0.36 = 0.64. At the last level there is nothing coarser, so plain
                    // bilinear stays.
                    in->kind = STAMP_TWO_LEVELS;
                    primary = M;
                    secondary = L;
                    in->blend_weight = 1.0 - (J - L);
                }
            }
        }
        in->primary_level = (u8)primary;
        in->secondary_level = (u8)secondary;
        // A level that is not there leaves its map zeroed, and stamp_render_tile then draws
        // nothing.
        if (image->levels[primary]) stamp_resample_setup(&in->primary, image, primary, h, inv1, inv2);
        if (in->kind == STAMP_TWO_LEVELS && image->levels[secondary])
            stamp_resample_setup(&in->secondary, image, secondary, h, inv1, inv2);
        // Canvas pixels per level pixel, the inverse of the scale in stamp_resample_setup; it
        // brings the half extents back to canvas size for the bounds.
        box_h = h * std::ldexp(1.0, primary) / I;
    } else {
        // Without an image the maps keep canvas units, so half is simply h / 2 and box_h stays 1.
        in->primary.inv1 = inv1;
        in->primary.inv2 = inv2;
        in->primary.half = {h / 2, h / 2};
    }

    // Bounds: the stamp's box by the forward map, at its position.
    const Vec2 half = in->primary.half;
    double q[4];
    quad_bounds(-box_h * half.x, -box_h * half.y, box_h * half.x, box_h * half.y, f1, f2, q);
    in->bounds = {dab_floor(x + q[0]), dab_floor(y + q[1]), dab_ceil(x + q[2]), dab_ceil(y + q[3])};
    // Must come after the bounds, which decide the tiles that get a pointer to this instance.
    stamp_bin_tiles(stroke, in);
    // The first instance of a batch sets the rectangle, so an old one is not joined in.
    if (!copy->batch_rect_valid) {
        copy->batch_rect = in->bounds;
        copy->batch_rect_valid = 1;
    } else {
        rect_union(&copy->batch_rect, &copy->batch_rect, &in->bounds);
    }
    return in;
}

void stamp_batch_bounds(u32, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    // One worker does it all, because making instances changes the copy's list and random streams
    // and fills the shared bins; the draws must also come in dab order.
    if (worker != 0) return;
    const StampSettings& st = stroke->stamp;
    double smallest = 5000.0;
    for (DabNode* d = copy->batch_first; d; d = d->batch_next) {
        if (st.has_shape) {
            const u32 i = std::min<u32>(d->stamp_index, STAMP_MAX - 1);
            const ScatterImage* image = st.images ? st.images[st.image_index[i]] : nullptr;
            stamp_instance_make(stroke, copy, group_of(stroke, i), image, d);
        }
        smallest = std::min(smallest, (double)d->size);
    }
    // The larger the smallest dab, the smaller the quota: size 50 leaves 0.75 of the flush
    // threshold, size 200 and above leaves 0.
    copy->batch_quota = (i32)((1.0 - std::min(smallest * 0.005, 1.0)) * stroke->flush_threshold);
    brush_batch_dirty_rect(stroke, copy);
}

void stamp_list_free(BrushStroke*, StrokeCopy* copy)
{
    for (StampInstance* in = copy->stamps_first; in;) {
        // The link is read before the node is freed. Bins hold bare pointers to these nodes, so
        // tile work of the batch must be over by now.
        StampInstance* next = in->next;
        brush_node_free(in);
        in = next;
    }
    copy->stamps_first = copy->stamps_last = nullptr;
}

void stamp_stroke_release(BrushStroke* stroke)
{
    // Copies still holding instances give them back here; an empty slot in the array is skipped.
    for (u32 i = 0; i < stroke->copy_count; i++)
        if (StrokeCopy* c = stroke->copies[i]) stamp_list_free(stroke, c);
}

// ---------------------------------------------------------------------------
// Tiles

namespace {


void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}


} // namespace

bool stamp_reaches(const StampInstance* in, const Rect& r)
{
    const StampLevelMap& m = in->primary;
    double q[4];
    // Maps the rectangle into the stamp and compares boxes there. The test may let through a
    // rectangle that just passes a corner, but it does not reject one that the stamp's box meets.
    quad_bounds(r.left - in->x, r.top - in->y, r.right - in->x, r.bottom - in->y, m.inv1, m.inv2, q);
    return q[0] < m.half.x && q[2] > -m.half.x && q[1] < m.half.y && q[3] > -m.half.y;
}

template <typename T>
void stamp_level_sample(T* buffer, const BrushWorkRecord* w, const StampInstance* in, const StampLevelMap& m, bool area)
{
    // The buffer is one 32 x 32 tile, so the work rectangle must lie within one tile. Widening to
    // 8-pixel columns cannot leave it, as 32 is a multiple of 8.
    const i32 x0 = w->left & ~7, width = ((w->right + 7) & ~7) - x0, rows = w->bottom - w->top;
    const double dx = x0 - in->x, dy = w->top - in->y;
    // The level position of the widened rectangle's top left corner, reckoned from the level's
    // centre, which sits at the instance's x and y.
    const Vec2 start = {m.centre.x + m.inv1.x * dx + m.inv2.x * dy, m.centre.y + m.inv1.y * dx + m.inv2.y * dy};
    T* dst = buffer + (w->top & 31) * 32 + (x0 & 31);
    // The element type picks the kernel: u16 for coverage, u64 for pixels of four 16-bit channels.
    if constexpr (sizeof(T) == sizeof(u16)) {
        if (area)
            imgbuf_scale_area_mono16(dst, 32, width, rows, &m.resample, start);
        else
            imgbuf_scale_bilinear_mono16(dst, 32, width, rows, &m.resample, start);
    } else {
        if (area)
            imgbuf_scale_area_color16x4(dst, 32, width, rows, &m.resample, start);
        else
            imgbuf_scale_bilinear_color16x4(dst, 32, width, rows, &m.resample, start);
    }
}

// The template is defined here and not in a header, so the two forms that other sources can link
// to are instantiated here.
template void stamp_level_sample<u16>(u16*, const BrushWorkRecord*, const StampInstance*, const StampLevelMap&, bool);
template void stamp_level_sample<u64>(u64*, const BrushWorkRecord*, const StampInstance*, const StampLevelMap&, bool);

bool stamp_render_tile(BrushWorkRecord* w, const StampInstance* in)
{
    const Rect r = {w->left, w->top, w->right, w->bottom};
    // False means that the coverage buffer was not written, so the caller must not add it to a
    // cover.
    if (!in->image || !in->primary.image || !stamp_reaches(in, r)) return false;
    switch (in->kind) {
    case STAMP_AREA: stamp_level_sample(w->coverage, w, in, in->primary, true); break;
    case STAMP_TWO_LEVELS:
        if (!in->secondary.image) return false;
        // coverage = primary + (secondary - primary) x weight
        stamp_level_sample(w->coverage, w, in, in->primary, false);
        stamp_level_sample(w->second, w, in, in->secondary, false);
        // The finer level was sampled into the second buffer, so both levels exist at once; the
        // weight has 0x4000 as 1.0.
        dab_cov_lerp(w, (u32)(in->blend_weight * 0x4000));
        break;
    default: stamp_level_sample(w->coverage, w, in, in->primary, false); break;
    }
    return true;
}

bool stamp_render_ellipse(BrushWorkRecord* w, const StampInstance* in)
{
    const Rect r = {w->left, w->top, w->right, w->bottom};
    if (!stamp_reaches(in, r)) return false;
    // t = max(1 - (|(u, v)| - inner) / width, 0) at the pixel centre mapped into
    // the stamp, value = (t^2 (3 - 2t))^2 x 0x4000.
    const StampLevelMap& m = in->primary;
    const i32 x0 = w->left & ~7, x1 = (w->right + 7) & ~7;
    for (i32 y = w->top; y < w->bottom; y++) {
        u16* row = w->coverage + (y & 31) * 32;
        const double dy = y + 0.5 - in->y;
        for (i32 x = x0; x < x1; x++) {
            const double dx = x + 0.5 - in->x;
            const double u = m.inv1.x * dx + m.inv2.x * dy, v = m.inv1.y * dx + m.inv2.y * dy;
            // With inner 5 and an edge of 7.5, a pixel at distance 8.75 gives t = 0.5, s = 0.5 and
            // the value 0x1000, a quarter of full. Inside the core t is 1 and beyond the edge 0.
            const double t = std::max(1.0 - in->inv_width * std::max(std::sqrt(u * u + v * v) - in->inner, 0.0), 0.0);
            const double s = t * t * (3.0 - 2.0 * t);
            row[x & 31] = (u16)(s * s * 0x4000);
        }
    }
    return true;
}

u32 stamp_tile_touch(u32, const Rect* tile, BrushStroke*, StrokeCopy*, BrushWorkRecord*, u64* bin_slot)
{
    const auto* bin = (const StampBin*)(uintptr_t)*bin_slot;
    if (!bin) return 0;
    for (u32 i = 0; i < bin->count; i++) {
        const StampInstance* in = bin->items[i];
        Rect r;
        // The bounds are tested first as the cheaper check; a turned stamp has empty corners in
        // its box, which stamp_reaches then rules out. The first hit settles the answer.
        if (rect_intersect(&r, tile, &in->bounds) && stamp_reaches(in, *tile)) return 3;
    }
    return 0;
}

u32 stamp_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot)
{
    const auto* bin = (const StampBin*)(uintptr_t)*bin_slot;
    if (!bin || !bin->count) return flags;
    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, tile);
    // The low two bits hold the state of the tile's direct cover, the next two that of the
    // deferred one. The higher bits are passed on unchanged.
    u32 now = flags & 3, deferred = (flags >> 2) & 3;
    for (u32 i = 0; i < bin->count; i++) {
        const StampInstance* in = bin->items[i];
        Rect r;
        if (!rect_intersect(&r, tile, &in->bounds)) continue;
        set_work_rect(work, r);
        if (!stamp_render_tile(work, in)) continue;
        const DabNode* d = in->dab;
        // The coverage is shaped by the texture before it is added, since both covers below take
        // it from the same buffer.
        if (stroke->has_texture) coverage_texture_mul(work, std::min<u32>(d->mask_gain, 0xFFFF));
        // An own cover is asked for just before the first stamp that renders, so a tile where none
        // does keeps the state it came with.
        if (now != COVER_OWN) now = stroke->cover_own(stroke, copy, worker, now, cover_slot) & 3;
        now = coverage_accumulate(work, cover_slot, now, DAB_STATE_TILE, d->amount_now) & 3;
        if (d->amount_deferred) {
            // The deferred cover is likewise made own at the first dab that needs it, after the
            // direct one, whose new state is passed along.
            if (deferred != COVER_OWN)
                deferred = cover_own_deferred(stroke, copy, worker, out_flags, now, deferred, deferred_slot);
            deferred = coverage_accumulate(work, deferred_slot, deferred, DAB_STATE_TILE, d->amount_deferred) & 3;
        }
        *out_flags = (u8)((*out_flags & ~0xFu) | deferred << 2 | now);
    }
    return (flags & ~0xFu) | deferred << 2 | now;
}

void stamp_bin_free(u32 worker, u64* bin_slot)
{
    // The bin goes back as a mono16 tile, the form stamp_bin_tiles took it in. Clearing the slot
    // makes a second call harmless and lets the next batch start a new bin.
    if (*bin_slot) tilepool_free_mono16(worker, (void*)(uintptr_t)*bin_slot);
    *bin_slot = 0;
}

// ---------------------------------------------------------------------------
// Colour variation

u64 stamp_colour_vary(BrushStroke* stroke, StrokeCopy* copy, const StampGroup* g)
{
    RandomStream* rs = colour_stream(copy);
    // All four are drawn before the early return, so the stream moves on equally whatever the
    // settings.
    const double a = rng_fraction(rs), b = rng_fraction(rs), c = rng_fraction(rs), d = rng_fraction(rs);
    if (!stroke->main_opaque) return stroke->paint_colour;
    const u64 main = stroke->paint_colour, second = stroke->paint_colour2;
    double ch[3];
    for (int k = 0; k < 3; k++) {
        const double p = (double)(u16)(main >> (16 * k)), q = (double)(u16)(second >> (16 * k));
        // Channels are 16 bits with 0x4000 as 1.0. From 0 towards 0x4000, a draw of 0.5 with full
        // mix gives 0x2000.
        ch[k] = g->colour_mix != 0.0 ? std::rint(p + (q - p) * a * g->colour_mix) : p;
    }
    if (g->hue_jitter != 0.0 || g->saturation_jitter != 0.0 || g->value_jitter != 0.0) {
        FloatColour rgb = {{(float)(ch[0] / 16384.0), (float)(ch[1] / 16384.0), (float)(ch[2] / 16384.0), 1.0f}};
        FloatColour hsv;
        colour_model_rgb_to_hsv(&rgb, &hsv);
        // Hue runs from 0 to 6, so a jitter of 1 reaches 3 either way, the whole circle.
        double hue = hsv.c[fcol_hue] + (b - 0.5) * 2.0 * g->hue_jitter * 3.0;
        hue = std::fmod(hue, 6.0);
        // fmod keeps the sign, so -1 stays -1 and must be brought up to 5.
        if (hue < 0.0) hue += 6.0;
        hsv.c[fcol_hue] = (float)hue;
        hsv.c[fcol_saturation] =
            (float)std::clamp(hsv.c[fcol_saturation] + g->saturation_jitter * (c - 0.5) * 2.0, 0.0, 1.0);
        hsv.c[fcol_value] = (float)std::clamp(hsv.c[fcol_value] + g->value_jitter * (d - 0.5) * 2.0, 0.0, 1.0);
        colour_model_hsv_to_rgb(&hsv, &rgb);
        for (int k = 0; k < 3; k++) ch[k] = std::rint(std::clamp((double)rgb.c[k], 0.0, 1.0) * 16384.0);
    }
    // In the target's depth: colour; grey and alpha (layers of grey and
    // layer masks, whose effect paint works in two channels and applies the
    // mask's inversion itself); or one channel.
    if (stroke->layer_depth == LAYER_DEPTH_COLOR && !stroke->target_is_mask)
        return (u64)ch[0] | (u64)ch[1] << 16 | (u64)ch[2] << 32 | (u64)0x4000 << 48;
    // The usual luma weights show the channel order: red is ch[2] and blue is ch[0].
    const double luma = std::rint(0.299 * ch[2] + 0.587 * ch[1] + 0.114 * ch[0]);
    if (stroke->layer_depth == LAYER_DEPTH_MONO && !stroke->target_is_mask) return (u64)luma;
    return (u64)luma | (u64)0x4000 << 16;
}

// ---------------------------------------------------------------------------
// Set-up

void hooks_install_shape(BrushStroke* s)
{
    // Both emit functions make the same dab and differ only in its angle.
    s->dab_emit = s->gate_enabled ? stamp_dab_emit_angled : stamp_dab_emit;
    s->batch_prepare = dab_batch_prepare;
    s->batch_bounds = stamp_batch_bounds;
    s->tile_touch = stamp_tile_touch;
    s->tile_paint = stamp_tile_paint;
    s->bin_free = stamp_bin_free;
    s->batch_end = stamp_list_free;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        // All copies get the same seeds, so mirrored copies start from the same draws. The offsets
        // keep the three streams of a copy apart, and resetting the counter starts ordered picks
        // from the first stamp again.
        rng_seed(&c->rng[0], s->start_time);
        rng_seed(&c->rng[1], s->start_time + 0x1234);
        rng_seed(&c->rng[2], s->start_time + 0x9abc);
        c->stamp_counter = 0;
        c->first_segment = 0;
    }
}
