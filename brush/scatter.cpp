/*
 * Builds a stroke from randomly varied shapes, gathered in work tiles and then blended onto the
 * layer. The emit hook turns a stroke sample into a pending dab, batch preparation moves one dab
 * to the copy's spine, and worker 0 makes its shape instances. The composite step reads each
 * tile's bin of instances, paints them through the scatter_paint hook into the work tile and hands
 * that to effect_paint. Work tiles last from batch to batch, so the stroke has to be released at
 * its end. The hooks go in after the copies exist, because installing them seeds the copies'
 * random streams.
 */
#include "brush/scatter.h"

#include "brush/batch.h"
#include "brush/dabcover.h"
#include "brush/dabshape.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "brush/matdata.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/maskpaint.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "raster/colour_model.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Shape counts and colour image jitters draw from separate streams, so the extra draws of a colour
// jitter leave the sequence of counts unchanged.
RandomStream* geometry_stream(StrokeCopy* c) { return &c->rng[0]; }
RandomStream* colour_stream(StrokeCopy* c) { return &c->rng[2]; }

void set_work_rect(BrushWorkRecord* w, const Rect& r)
{
    w->left = r.left;
    w->top = r.top;
    w->right = r.right;
    w->bottom = r.bottom;
}

// Three signed jitters of the colour stream after one skipped draw: the
// stroke-level or per-shape variation of colour images.
void colour_image_jitter(StrokeCopy* copy, const StampGroup* g, float* hue, float* saturation, float* value)
{
    RandomStream* rs = colour_stream(copy);
    // The discarded draw is part of the sequence: without it, or with the three jitters in another
    // order, the same start time would give other colours.
    rng_next(rs);
    *hue = (float)rng_jitter(rs, g->hue_jitter);
    *saturation = (float)rng_jitter(rs, g->saturation_jitter);
    *value = (float)rng_jitter(rs, g->value_jitter);
}

} // namespace

// Buffer 0 carries the finished image. Buffer 1 is needed only while two levels are blended and
// holds the second one.
u64* scatter_colour_buffer(BrushWorkRecord* work, int which)
{
    return which ? (u64*)work->extended : (u64*)work->resample;
}

// ---------------------------------------------------------------------------
// Set-up, dabs and batches

double scatter_dab_make(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                        const StrokeSample* sample, double angle)
{
    const double m = stroke->min_size, dm = stroke->min_density;
    // The minimum is a share of the full size. With min_size 0.2, a sample size of 0.5 and a
    // stroke size of 100 this gives (0.8 * 0.5 + 0.2) * 100 = 60; a sample size of 0 still gives
    // 20.
    const double size = ((1.0 - m) * sample->size + m) * stroke->size;
    const double density = (1.0 - dm) * sample->density + dm;
    DabNode* d = dab_node_new(copy, true);
    dab_list_append(pending, d);
    dab_take_sample(d, sample);
    d->spacing_carry = 0.0f;
    d->angle = (float)angle;
    d->size = (float)size;
    d->density_amount = d->mixing_amount = (float)(stroke->density * density);
    d->opacity = (float)stroke->stamp.opacity_factor;
    // The strength becomes fixed point with 256 standing for 1.0, and the cast drops the fraction.
    if (stroke->has_texture) d->mask_gain = (u32)(dab_texture_strength(stroke, sample->density) * 256.0);
    state->prev_sample = *sample;
    // Spacing follows the dab's own size, so smaller dabs lie closer together: size 60 with a
    // factor of 0.25 gives 15. The lower limit keeps the distance positive when the size reaches
    // zero.
    return std::max(size * stroke->stamp.spacing_factor, 0.1);
}

// Relies on walk_spacing having put the segment's direction into the sample's spare value, which
// it does under the same gate_enabled flag that selects this hook.
void scatter_dab_emit_directed(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                               const StrokeSample* sample)
{
    state->spacing_step = scatter_dab_make(stroke, copy, state, pending, sample, sample->spare);
}

// Without the gate the spare value is no direction (on a canvas ruler it is the ellipse
// parameter), so the angle is fixed at 0.
void scatter_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                      const StrokeSample* sample)
{
    state->spacing_step = scatter_dab_make(stroke, copy, state, pending, sample, 0.0);
}

bool scatter_batch_prepare(BrushStroke*, StrokeCopy* copy)
{
    // The previous batch's dab goes first, and the batch pointers are reset before the empty
    // check, so a false return leaves none of them pointing at a dab that was cleared.
    dab_list_clear(&copy->spine);
    copy->batch_first = copy->secondary_first = nullptr;
    if (!copy->pending.first) return false;
    DabNode* d = dab_list_unlink(&copy->pending, copy->pending.first);
    dab_list_append(&copy->spine, d);
    d->batch_next = nullptr;
    copy->batch_first = d;
    copy->batch_size = 1;
    return true;
}

// With c = 10, j = 0.5 and u = 0.5 the count is 10 - 9 * 0.25 = 7.75, rounded to 8. A count
// setting of 1 stays 1 whatever the jitter. The draw is made even when the jitter is 0, so the
// stream moves on by one for each call.
i32 scatter_shape_count(BrushStroke* stroke, StrokeCopy* copy)
{
    const double c = stroke->stamp.count, j = stroke->stamp.count_jitter;
    const double u = rng_fraction(geometry_stream(copy));
    return (i32)std::rint(c - (c - 1.0) * u * j);
}

void scatter_batch_bounds(u32, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    // One worker makes the instances, so the random draws come in the same order however many
    // workers take part.
    if (worker != 0) return;
    DabNode* dab = copy->spine.first;
    const StampSettings& st = stroke->stamp;
    if (dab) {
        const i32 n = scatter_shape_count(stroke, copy);
        for (i32 k = 0; k < n; k++) {
            // Without a brush shape the instance takes group 0 and no image, and no stamp is
            // picked.
            u32 index = 0;
            const StampGroup* g = &st.groups[0];
            const ScatterImage* image = nullptr;
            if (st.has_shape) {
                index = stamp_pick(stroke, copy, &copy->shape);
                // A map entry beyond the last group is held to the last one, which keeps the index
                // inside the group array.
                g = &st.groups[std::min<u32>(st.stamp_map[index], STAMP_GROUPS - 1)];
                image = st.images ? st.images[st.image_index[index]] : nullptr;
            }
            StampInstance* in = stamp_instance_make(stroke, copy, g, image, dab);
            in->stamp_index = (u8)index;
            // Jitter per shape draws anew for this instance. In the other case the instance takes
            // the values that scatter_hooks_install settled for the whole stroke: the three group
            // jitters serve colour images, the paint pixel serves the other shapes.
            if (in->colour_jitter && in->each_shape) {
                if (st.colour_images)
                    colour_image_jitter(copy, g, &in->hue, &in->saturation, &in->value);
                else
                    in->colour = stamp_colour_vary(stroke, copy, g);
            } else {
                in->hue = g->stroke_hue;
                in->saturation = g->stroke_saturation;
                in->value = g->stroke_value;
                in->colour = copy->paint_pixel;
            }
        }
        const double s = std::min(5000.0, (double)dab->size);
        // Larger dabs get a smaller quota. With a flush threshold of 20, size 50 gives (1 - 0.25)
        // * 20 = 15, and from size 200 on the quota is 0.
        copy->batch_quota = (i32)((1.0 - std::min(s * 0.005, 1.0)) * stroke->flush_threshold);
    }
    brush_batch_dirty_rect(stroke, copy);
}

// ---------------------------------------------------------------------------
// Paints

namespace {

// The coverage buffer as a masked paint's own coverage block.
void paint_coverage(BrushStroke* stroke, BrushWorkRecord* work, const StampInstance* in, void* work_tile)
{
    const Rect r = {work->left, work->top, work->right, work->bottom};
    // The texture and the amount both change the coverage buffer in place, so they have to follow
    // the rendering and precede the masked paint that reads it.
    if (stroke->has_texture) coverage_texture_mul(work, std::min<u32>(in->texture, 0xFFFF));
    dab_cov_scale(work, in->amount);
    // In coverage block mode the 64-bit slot holds the buffer's address, so the buffer has to stay
    // valid during the call.
    const u64 slot = (u64)(uintptr_t)work->coverage;
    stroke->masked_paint(&r, MASKPAINT_COVERAGE_BLOCK, &slot, work_tile, &in->colour, in->opacity);
}

} // namespace

// A false return means that nothing was rendered and the work tile was left alone; the same holds
// for the other two paint hooks.
bool scatter_paint_ellipse(BrushStroke* stroke, StrokeCopy*, BrushWorkRecord* work, StampInstance* in,
                           void* work_tile)
{
    if (!stamp_render_ellipse(work, in)) return false;
    paint_coverage(stroke, work, in, work_tile);
    return true;
}

bool scatter_paint_mask(BrushStroke* stroke, StrokeCopy*, BrushWorkRecord* work, StampInstance* in, void* work_tile)
{
    if (!stamp_render_tile(work, in)) return false;
    paint_coverage(stroke, work, in, work_tile);
    return true;
}

bool scatter_paint_colour(BrushStroke* stroke, StrokeCopy*, BrushWorkRecord* work, StampInstance* in,
                          void* work_tile)
{
    if (!scatter_colour_image(work, in)) return false;
    const Rect r = {work->left, work->top, work->right, work->bottom};
    // Here the slot carries a number, half the instance's amount, instead of an address. The
    // colours come from the buffer that scatter_colour_image has just filled, not from in->colour.
    const u64 solid = in->amount / 2;
    stroke->masked_paint(&r, 0, &solid, work_tile, scatter_colour_buffer(work, 0), in->opacity);
    return true;
}

bool scatter_colour_image(BrushWorkRecord* w, const StampInstance* in)
{
    if (!in->image || !in->primary.image) return false;
    const StampLevelMap& m = in->primary;
    const Rect r = {w->left, w->top, w->right, w->bottom};
    if (!stamp_reaches(in, r)) return false;
    u64* a = scatter_colour_buffer(w, 0);
    // Columns are widened to multiples of 8: 5 to 18 becomes 0 to 24. As 32 is a multiple of 8, a
    // rectangle inside one tile stays inside it, and the masked indices below do not wrap into
    // other pixels.
    const i32 x0 = w->left & ~7, x1 = (w->right + 7) & ~7;
    switch (in->kind) {
    case STAMP_TWO_LEVELS: {
        // The missing second level is noticed before either buffer is written.
        if (!in->secondary.image) return false;
        u64* b = scatter_colour_buffer(w, 1);
        stamp_level_sample(a, w, in, m, false);
        stamp_level_sample(b, w, in, in->secondary, false);
        // a = a + ((b - a) x weight) >> 14 per channel
        const i32 f = (i32)(in->blend_weight * 0x4000);
        for (i32 y = w->top; y < w->bottom; y++)
            for (i32 x = x0; x < x1; x++) {
                const i32 k = (y & 31) * 32 + (x & 31);
                u64 out = 0;
                for (int c = 0; c < 4; c++) {
                    const i32 p = (i16)(a[k] >> (16 * c)), r = (i16)(b[k] >> (16 * c));
                    // Narrowing to 16 bits before the shift keeps the sign bits of a negative
                    // result out of the neighbouring channels.
                    out |= (u64)(u16)(p + (((r - p) * f) >> 14)) << (16 * c);
                }
                a[k] = out;
            }
        break;
    }
    case STAMP_AREA: stamp_level_sample(a, w, in, m, true); break;
    default: stamp_level_sample(a, w, in, m, false); break;
    }
    // Without jitter the sampled pixels are already the result. The pass below covers just the
    // real rectangle, not the widened columns.
    if (!in->colour_jitter) return true;
    // Per pixel: unpremultiply, shift hue by 3h sextants, add the saturation
    // and value jitters, premultiply again.
    for (i32 y = w->top; y < w->bottom; y++)
        for (i32 x = w->left; x < w->right; x++) {
            u64& px = a[(y & 31) * 32 + (x & 31)];
            const double alpha = (u16)(px >> 48) / 16384.0;
            // A pixel without alpha has no colour to recover and would divide by zero, so its
            // colour channels are cleared.
            if (alpha <= 0.0) {
                px &= (u64)0xFFFF << 48;
                continue;
            }
            // Channels are premultiplied with 16384 as 1.0. A channel of 4096 under an alpha of
            // 8192 is 0.25 / 0.5 = 0.5.
            FloatColour rgb = {{(float)((u16)px / 16384.0 / alpha), (float)((u16)(px >> 16) / 16384.0 / alpha),
                                (float)((u16)(px >> 32) / 16384.0 / alpha), 1.0f}};
            FloatColour hsv;
            colour_model_rgb_to_hsv(&rgb, &hsv);
            if (in->hue != 0.0f) {
                // Hue runs from 0 to 6. From 5.5 a jitter of 0.5 leads to 7.0, which wraps to 1.0.
                // One wrap is enough for jitters between -2 and 2.
                double h = hsv.c[fcol_hue] + 3.0 * in->hue;
                if (h < 0.0) h += 6.0;
                if (h > 6.0) h -= 6.0;
                hsv.c[fcol_hue] = (float)h;
            }
            if (in->saturation != 0.0f)
                hsv.c[fcol_saturation] = std::clamp(hsv.c[fcol_saturation] + in->saturation, 0.0f, 1.0f);
            if (in->value != 0.0f) hsv.c[fcol_value] = std::clamp(hsv.c[fcol_value] + in->value, 0.0f, 1.0f);
            colour_model_hsv_to_rgb(&hsv, &rgb);
            // The alpha bits are carried over untouched, so the jitter changes a shape's colour
            // but not its outline.
            u64 out = px & ((u64)0xFFFF << 48);
            for (int c = 0; c < 3; c++) out |= (u64)(u16)std::rint(alpha * rgb.c[c] * 16384.0) << (16 * c);
            px = out;
        }
    return true;
}

// ---------------------------------------------------------------------------
// Composite

void scatter_tile_composite(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    // Pixel bounds become tile bounds, the right and bottom ones rounded up: a right edge of 65
    // gives columns 0 to 2.
    const i32 c0 = wr.left >> 5, c1 = (wr.right + 31) >> 5, r0 = wr.top >> 5, r1 = (wr.bottom + 31) >> 5;
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const BrushCanvasHooks& h = brush_canvas_hooks;
    Canvas* canvas = stroke->canvas;
    const i32 n = (i32)workers;
    // Workers take tile rows in turn: with 4 workers, one that starts at row 2 goes on to 6 and
    // 10. A tile's bin, flags and slots are thus handled within a single row's worker.
    for (i32 row = job_stripe_first(n, (i32)worker, r0); row < r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = c0; col < c1; col++) {
            u64* bin = &p->bins[row][col];
            const bool in_grid = col >= g->left && col < g->right && row >= g->top && row < g->bottom;
            u8& flags = p->flags[row][col];
            if (in_grid && (flags & 0x0F)) {
                // Deferred coverage has no use here: the work tile keeps it all.
                u32 f = flags;
                if (f & STROKE_DEFER_MASK) {
                    // Only a deferred tile in the COVER_OWN state has memory to give back. The
                    // entry is zeroed in every state, so nothing keeps using the old address.
                    if (((f >> 2) & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)p->deferred[row][col]);
                    p->deferred[row][col] = 0;
                    f &= 0xF0;
                } else {
                    f &= ~STROKE_COVER_MASK;
                }
                flags = (u8)f;
                u64& slot = canvas->level0_blocks[0][row][col];
                // The work tile is made when a batch first touches it and then kept, so later
                // batches add to the same shapes. It has to start fully transparent: a tile from
                // the zeroed pool already is, a newly allocated one is filled here.
                if (!slot) {
                    void* t = tilepool_pop_zeroed_color16x4(owner);
                    if (!t) {
                        t = tilepool_alloc_color16x4(owner);
                        if (!t) err_abort();
                        pf_color16x4.fill_tile(t, 0);
                    }
                    slot = (u64)(uintptr_t)t;
                }
                void* work_tile = (void*)(uintptr_t)slot;
                const Rect tile = {std::max(col * 32, wr.left), std::max(row * 32, wr.top),
                                   std::min(col * 32 + 32, wr.right), std::min(row * 32 + 32, wr.bottom)};
                if (const auto* b = (const StampBin*)(uintptr_t)*bin) {
                    // The texture is laid out once for the tile, before the loop, because the
                    // instances' paint hooks multiply their coverage by it.
                    if (stroke->has_texture) dab_texture_fill_tile(stroke, work, &tile);
                    for (u32 i = 0; i < b->count; i++) {
                        StampInstance* in = b->items[i];
                        Rect r;
                        if (!rect_intersect(&r, &tile, &in->bounds)) continue;
                        // The paint hooks take their area from the work record, so it is narrowed
                        // to the shape's part of this tile before each call.
                        set_work_rect(work, r);
                        stroke->scatter_paint(stroke, copy, work, in, work_tile);
                    }
                }
                tilegrid_row_need(g, row);
                u64* layer_slot = &g->slot_plane[row][col];
                u64* kept = g->kept_plane ? &g->kept_plane[row][col] : nullptr;
                // The call takes the slot's address and may replace the tile, so the layer pointer
                // is read from the slot only afterwards.
                const u32 lf = layer_tile_make_writable(layer_slot, kept, g->flag_plane[row][col], pf, owner) &
                               ~TILE_LEVELS_DIRTY;
                g->flag_plane[row][col] = (u8)lf;
                const bool sel_in = sel && col >= sel->left && col < sel->right && row >= sel->top && row < sel->bottom;
                // The work tile holds the whole stroke so far, not just this batch. Blending
                // therefore has to start from the kept content; on top of the already painted
                // layer, earlier shapes would count twice. Outside the selection's grid the flags
                // and slot are passed as 0.
                stroke->effect_paint(stroke, work, &tile, (void*)(uintptr_t)*layer_slot, work_tile, lf, kept,
                                     sel_in ? sel->flag_plane[row][col] : 0, sel_in ? sel->slot_plane[row][col] : 0);
                if (h.levels_update_rect) h.levels_update_rect(stroke->layer, &tile, lf, (void*)(uintptr_t)*layer_slot, owner);
                if (p->level0) p->level0[row][col] |= LEVEL_TILE_CHANGED;
            }
            // Bins are released for skipped tiles as well, including those outside the layer's
            // grid.
            if (stroke->bin_free) stroke->bin_free(owner, bin);
        }
    }
}

void scatter_stroke_release(BrushStroke* s)
{
    // Tiles gathered over many batches, so the whole canvas rectangle is searched, not the last
    // work rectangle. The hook comparison leaves strokes of other tools alone.
    if (s->tile_composite == scatter_tile_composite && s->canvas) work_tiles_free(s, &s->canvas_rect);
}

// ---------------------------------------------------------------------------
// Set-up

void scatter_hooks_install(BrushStroke* s)
{
    s->dab_emit = s->gate_enabled ? scatter_dab_emit_directed : scatter_dab_emit;
    s->batch_prepare = scatter_batch_prepare;
    s->batch_bounds = scatter_batch_bounds;
    s->tile_touch = stamp_tile_touch;
    s->tile_paint = stamp_tile_paint;
    s->bin_free = stamp_bin_free;
    s->batch_end = stamp_list_free;
    s->tile_pass = brush_tile_pass;
    s->tile_composite = scatter_tile_composite;
    // Shapes are painted into the work tiles by the maximum-alpha masked
    // paints of the target's format (two channels for a layer mask).
    const StampSettings& st = s->stamp;
    // This replaces the kernel that brush_stroke_setup chose earlier. Without a pixel format the
    // earlier choice stays.
    const PixelFormat* F = s->target_is_mask ? &pf_dual16x2 : s->pixel_format;
    if (st.has_shape && st.colour_images) {
        s->scatter_paint = scatter_paint_colour;
        if (F) s->masked_paint = F->maskpaint_max_alpha_source;
    } else {
        s->scatter_paint = st.has_shape ? scatter_paint_mask : scatter_paint_ellipse;
        if (F) s->masked_paint = F->maskpaint_max_alpha;
    }
    const u32 t = s->start_time;
    for (u32 i = 0; i < s->copy_count; i++) {
        StrokeCopy* c = s->copies[i];
        // Undoes the mark set by copy_start, so walk_spacing does not shorten the distance to the
        // second dab.
        c->first_segment = 0;
        rng_seed(&c->rng[0], t);
        rng_seed(&c->rng[1], t + 0x1234);
        rng_seed(&c->rng[2], t + 0x5678);
        rng_seed(&c->rng[3], t + 0x9abc);
        c->stamp_counter = 0;
        if (s->preview) continue;
        // Colour jitter once for the whole stroke, the same in every copy.
        for (u32 k = 0; k < STAMP_GROUPS; k++) {
            StampGroup& g = s->stamp.groups[k];
            if (!g.colour_jitter || g.each_shape) continue;
            if (st.colour_images)
                colour_image_jitter(c, &g, &g.stroke_hue, &g.stroke_saturation, &g.stroke_value);
            else
                c->paint_pixel = stamp_colour_vary(s, c, &g);
        }
    }
}
