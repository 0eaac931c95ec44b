// Colour-mixing passes. Notation in the mixing: colours are fractions of 1
// (16-bit value x 2^-14), B, G, R, A premultiplied; N the covered samples,
// S_c their channel sums; b the brush colour, s the source colour, p the
// sample, a the blend amount, d the dilution amount.
#include "brush/mixpass.h"

#include "brush/batchparams.h"
#include "brush/effectpen.h"
#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "history/pixop.h"
#include "pixel/pixel_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

inline bool grid_has(const TileGrid* g, i32 col, i32 row)
{
    return g && col >= g->left && col < g->right && row >= g->top && row < g->bottom;
}

inline Rect tile_rect(i32 col, i32 row, const Rect& work)
{
    Rect t = {col * 32, row * 32, col * 32 + 32, row * 32 + 32};
    rect_intersect(&t, &t, &work);
    return t;
}

// A pixel of the layer's depth as four channels B, G, R, A: grey as
// (V, V, V, A), one channel as (0, 0, 0, V).
void expand(u64 p, u32 channels, double out[4])
{
    u16 w[4];
    if (channels == 4) {
        for (int i = 0; i < 4; i++) w[i] = (u16)(p >> (16 * i));
    } else if (channels == 2) {
        w[0] = w[1] = w[2] = (u16)p;
        w[3] = (u16)(p >> 16);
    } else {
        w[0] = w[1] = w[2] = 0;
        w[3] = (u16)p;
    }
    for (int i = 0; i < 4; i++) out[i] = w[i] / 16384.0;
}

u64 expand_packed(u64 p, u32 channels)
{
    if (channels == 4) return p;
    if (channels == 2) {
        const u64 v = (u16)p, a = (u16)(p >> 16);
        return v | v << 16 | v << 32 | a << 48;
    }
    return (u64)(u16)p << 48;
}

inline u16 to16(double x) { return (u16)(std::clamp(x, 0.0, 1.0) * 16384.0 + 0.5); }

// Four fractions B, G, R, A as a pixel of the layer's depth: grey keeps the
// blue value and alpha, one channel the alpha.
u64 pack(const double c[4], u32 channels)
{
    const u16 a = to16(c[3]);
    u16 v[3];
    for (int i = 0; i < 3; i++) v[i] = std::min(to16(c[i]), a); // a valid premultiplied pixel
    if (channels == 4) return (u64)v[0] | (u64)v[1] << 16 | (u64)v[2] << 32 | (u64)a << 48;
    if (channels == 2) return (u64)v[0] | (u64)a << 16;
    return a;
}

// v scaled so that its largest component is 1 (all ones when black).
void vec3_scale_to_max(const double v[3], double out[3])
{
    const double m = std::max({v[0], v[1], v[2]});
    for (int i = 0; i < 3; i++) out[i] = m > 0.0 ? v[i] / m : 1.0;
}

const PfCoverageWrite& level_writer(const PixelFormat* pf, i32 level)
{
    switch (level) {
    case 0: return pf->coverage_write_1x1;
    case 1: return pf->coverage_write_2x2;
    case 2: return pf->coverage_write_4x4;
    default: return pf->coverage_write_8x8;
    }
}

// The level the copy samples on: its own, or level 0 when the layer keeps
// no grid there.
i32 usable_level(const BrushStroke* s, const StrokeCopy* c)
{
    const i32 l = std::clamp(c->sampling_level, 0, 3);
    if (l == 0 || !s->layer || !s->layer->levels[l] || !s->canvas || !s->canvas->levels[l]) return 0;
    return l;
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

void mixing_kinds_choose(BrushStroke* s)
{
    const u32 kind = s->tool_kind;
    const u32 form = s->form_category;
    const bool opaque = s->main_opaque && (s->paint_colour >> 48) != 0;
    switch (kind) {
    case KIND_BRUSH:
    case KIND_WATER:
    case KIND_BLUR:
        if (form == FORM_ROUND) {
            s->mixing_kind = kind;
            s->mix_table = mix_amount_table(std::min(s->edge_profile, 4u), s->flat);
        }
        if (kind != KIND_BRUSH) s->sampling_level = 1;
        if (kind == KIND_WATER && opaque && !s->alpha_locked) {
            if (s->dilution_curve == 1.0) s->no_dilution = 1;
        } else if (s->alpha_locked) {
            s->dilution_curve = 1.0;
            s->dilution_pressure = 0;
        }
        break;
    case KIND_MARKER:
        if (opaque && !s->alpha_locked && !s->target_is_mask) {
            if (form == FORM_ROUND || form == FORM_BLOT) {
                s->mixing_kind = KIND_MARKER;
                s->edge_mode = 1;
            }
        } else {
            s->effective_kind = KIND_BRUSH;
            s->dilution_curve = s->blend_curve;
            s->dilution_pressure = s->blend_pressure;
        }
        break;
    default: break;
    }
    s->water = kind == KIND_WATER || kind == KIND_BLUR;
    s->water_carry = s->no_dilution;
    // A picked-up alpha weakens the blend of the water kinds as much as the
    // dilution setting weakens the paint.
    s->water_dilution = s->water ? 1.0 - s->dilution_curve : 0.0;
}

void mixing_setup(BrushStroke* s)
{
    const u32 kind = s->tool_kind;
    const PixelFormat* P = s->pixel_format;
    const bool unlocked = !s->alpha_locked;
    const MaskPaintFn plain = unlocked || !P->maskpaint_color_keep_alpha ? P->maskpaint_color : P->maskpaint_color_keep_alpha;
    StrokeCopy* c0 = s->copies[0];
    switch (kind) {
    case KIND_BRUSH:
        s->masked_paint = plain;
        s->tile_pass = brush_tile_pass_mixing;
        break;
    case KIND_WATER:
    case KIND_BLUR: {
        s->masked_paint = brush_masked_paint_copy;
        s->second_paint = unlocked ? P->maskpaint_source : P->maskpaint_source_keep_alpha;
        s->tile_pass = brush_tile_pass_water;
        const u32 alpha = (u32)(expand_packed(s->paint_pixel, P->channels) >> 48);
        const bool average = unlocked && (alpha == 0 || s->dilution_curve != 1.0);
        s->sample_read = average ? P->boxsum_columns_average : P->boxsum_columns_average_opaque;
        s->sample_read2 = average ? P->boxsum_rows_average : P->boxsum_rows_average_opaque;
        break;
    }
    case KIND_MARKER:
        s->tile_pass = brush_tile_pass_mixing;
        if (!unlocked) {
            s->masked_paint = plain;
        } else if ((s->paint_colour >> 48) == 0 || s->target_is_mask || !s->main_opaque) {
            s->masked_paint = P->maskpaint_color;
        } else {
            s->masked_paint = brush_masked_paint_amount;
            if (s->edge_mode) {
                edge_mode_setup(s);
                s->second_paint = P->maskpaint_color_alpha_floor_plane;
            } else {
                s->second_paint = P->maskpaint_color_alpha_floor;
            }
        }
        break;
    default: return;
    }
    // The passes go to the pool from mixing_pass_run, in claimed jobs
    // without barriers: the pass runner is told the stroke is
    // single-threaded, so that it runs the pass once on the session thread.
    // Marker's edge mode keeps the pass of every worker (its edge rings are
    // kept by tile row).
    if (!s->edge_mode) {
        s->pass_pool = s->multi_thread;
        s->multi_thread = 0;
    }
    // The colour picked up where the layer is transparent, and below which
    // alpha a pixel counts as transparent.
    if (kind != KIND_BLUR) {
        c0->carried_colour = s->no_dilution ? s->paint_pixel : 0;
        c0->carried_alpha_threshold = 128;
    }
    c0->mix_count = 0;
}

// ---------------------------------------------------------------------------
// Rectangles

void sample_rect_on_level(const BrushStroke* s, i32 level, Rect* px, Rect* aligned, Rect* tiles)
{
    const Rect& w = s->work_rect;
    i32 lw = std::max(s->canvas_rect.right >> level, 1), lh = std::max(s->canvas_rect.bottom >> level, 1);
    if (s->canvas && s->canvas->levels[level]) lw = s->canvas->levels[level]->width, lh = s->canvas->levels[level]->height;
    const i32 round = (1 << level) - 1;
    px->left = std::max((w.left >> level) - 1, 0);
    px->top = std::max((w.top >> level) - 1, 0);
    px->right = std::min(((w.right + round) >> level) + 1, lw);
    px->bottom = std::min(((w.bottom + round) >> level) + 1, lh);
    const i32 n = s->pixel_format ? s->pixel_format->pixels_per_vector : 8;
    *aligned = {px->left & -n, px->top, (px->right + n - 1) & -n, px->bottom};
    *tiles = {aligned->left >> 5, aligned->top >> 5, (aligned->right + 31) >> 5, (aligned->bottom + 31) >> 5};
}

// ---------------------------------------------------------------------------
// Cover pass

namespace {

// The cover step of one tile: the last batch's coverage let go, this
// batch's painted (from what the last one deferred) and clipped by the
// selection, its row masks recorded and the layer's tile marked. True when
// a layer tile appeared (was not a block before); *covered tells whether
// the tile has coverage to paint through.
bool cover_tile(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, i32 col, i32 row, u32 owner,
                bool* covered)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    TileGrid* g = stroke->layer->levels[0];
    const TileGrid* sel = stroke->selection ? stroke->selection->levels[0] : nullptr;
    u8** records = stroke->canvas ? stroke->canvas->level0_records : nullptr;
    *covered = false;
    if (!grid_has(g, col, row)) return false;
    u8& flags = p->flags[row][col];
    u64& cover = p->cover[row][col];
    u64& deferred = p->deferred[row][col];
    u64* bin = &p->bins[row][col];
    u32 f = flags;
    // The coverage of the last batch is gone; the deferred one is where
    // this batch starts.
    if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
    cover = 0;
    f &= ~3u;
    if (f & STROKE_DEFER_MASK) {
        f = (f & ~0xFu) | ((f >> 2) & 3);
        cover = deferred;
        deferred = 0;
    }
    flags = (u8)f;
    if (sel && !(grid_has(sel, col, row) && (sel->flag_plane[row][col] & TILE_STATE_MASK))) {
        if ((f & 3) == COVER_OWN) stroke->cover_free(owner, (void*)(uintptr_t)cover);
        cover = 0;
        flags = (u8)(f & ~3u);
        if (stroke->bin_free) stroke->bin_free(owner, bin);
        return false;
    }
    const Rect tile = tile_rect(col, row, wr);
    f = stroke->tile_paint(owner, &tile, stroke, copy, work, f, &flags, &cover, &deferred, bin);
    flags = (u8)f;
    if ((f & 3) == COVER_SOLID && (u16)cover == 0) {
        // A solid coverage of nothing paints nothing.
        cover &= ~(u64)0xFFFFFFFF;
        if (!(cover >> 32)) flags = (u8)(f & ~3u), f = flags;
    }
    bool appeared = false;
    if (f & 3) {
        if (sel) brush_selection_clip(stroke, copy, owner, sel, col, row, tile, &flags, &cover);
        f = flags;
        *covered = (f & 3) != 0;
        if (p->level0) p->level0[row][col] |= LEVEL_TILE_CHANGED;
        if ((f & 3) == COVER_OWN && records) {
            u32 masks[32];
            dab_cov_to_bits(masks, (const u16*)(uintptr_t)cover, &tile);
            std::memcpy(records[row] + (size_t)col * LEVEL_RECORD_BYTES, masks, sizeof masks);
        }
        tilegrid_row_need(g, row);
        u32 lf = g->flag_plane[row][col];
        if ((lf & TILE_ENTRY_PENDING) && g->refcount_plane && g->kept_plane)
            lf = tile_release_shared(&g->slot_plane[row][col], &g->kept_plane[row][col], &g->refcount_plane[row][col],
                                     lf, g->format, owner);
        if ((lf & TILE_STATE_MASK) != TILE_BLOCK) {
            lf |= TILE_STATE_MASK | TILE_CHANGED;
            appeared = true;
        }
        g->flag_plane[row][col] = (u8)(lf | TILE_LEVELS_DIRTY);
    }
    if (stroke->bin_free) stroke->bin_free(owner, bin);
    return appeared;
}

} // namespace

void brush_tile_cover_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const Rect wr = stroke->work_rect;
    const i32 n = (i32)workers;
    const i32 c0 = wr.left >> 5, c1 = (wr.right + 31) >> 5, r1 = (wr.bottom + 31) >> 5;
    bool appeared = false, covered;
    for (i32 row = job_stripe_first(n, (i32)worker, wr.top >> 5); row < r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = c0; col < c1; col++) appeared |= cover_tile(stroke, copy, work, col, row, owner, &covered);
    }
    if (appeared) __atomic_add_fetch(&copy->new_tiles, 1, __ATOMIC_ACQ_REL);
}

// ---------------------------------------------------------------------------
// Sampling

void sample_level_tile(BrushStroke* stroke, StrokeCopy* copy, i32 level, i32 tx, i32 ty, u64** out_plane,
                       CoverageStats* sums)
{
    const PixelFormat* pf = stroke->pixel_format;
    StrokeWorkPlanes* p = stroke->planes;
    const TileGrid* g0 = stroke->layer->levels[0];
    const TileGrid* gl = stroke->layer->levels[level];
    u8** records = stroke->canvas ? stroke->canvas->level0_records : nullptr;
    const PfCoverageWrite write = level_writer(pf, level);
    const i32 K = 1 << level, part = 32 >> level;
    Rect px, aligned, tiles;
    sample_rect_on_level(stroke, level, &px, &aligned, &tiles);
    CoverageFill fill;
    fill.substitute = expand_packed(copy->carried_colour, pf->channels);
    fill.threshold = (i32)copy->carried_alpha_threshold;
    Rect lt = {tx * 32, ty * 32, tx * 32 + 32, ty * 32 + 32};
    if (!rect_intersect(&lt, &lt, &px)) return;
    void* out = out_plane ? (void*)(uintptr_t)out_plane[ty][tx] : nullptr;
    u64 lslot = 0;
    u32 lstate = 0;
    if (grid_has(gl, tx, ty)) {
        lstate = gl->flag_plane[ty][tx] & TILE_STATE_MASK;
        lslot = gl->slot_plane[ty][tx];
    }
    for (i32 b = 0; b < K; b++)
        for (i32 a = 0; a < K; a++) {
            const i32 c0 = tx * K + a, r0 = ty * K + b;
            if (c0 >= p->tiles_x || r0 >= p->tiles_y) continue;
            Rect sub = {tx * 32 + a * part, ty * 32 + b * part, tx * 32 + (a + 1) * part, ty * 32 + (b + 1) * part};
            if (!rect_intersect(&sub, &sub, &lt)) continue;
            const u32 cov = p->flags[r0][c0] & 3;
            if (!cov) continue;
            const u32 mode = cov == COVER_OWN && records ? COVERAGE_MODE_BITS : COVERAGE_MODE_FULL;
            const u32* bits = mode == COVERAGE_MODE_BITS ? (const u32*)(records[r0] + (size_t)c0 * LEVEL_RECORD_BYTES)
                                                          : nullptr;
            u64 slot0 = 0;
            u32 state0 = 0;
            if (grid_has(g0, c0, r0)) {
                state0 = g0->flag_plane[r0][c0] & TILE_STATE_MASK;
                slot0 = g0->slot_plane[r0][c0];
            }
            // Per-pixel reads need blocks; a solid (or still unbuilt)
            // level stands for all its pixels with one value.
            u32 source = 0;
            const u64* ref = nullptr;
            const void* value = nullptr;
            u64 single = 0;
            if (level == 0) {
                if (state0 == TILE_BLOCK) source = COVERAGE_SOURCE_REFERENCE, ref = &g0->slot_plane[r0][c0];
                else single = slot0;
            } else if (lstate == TILE_BLOCK && state0 == TILE_BLOCK) {
                source = COVERAGE_SOURCE_REFERENCE;
                ref = &gl->slot_plane[ty][tx];
                value = &g0->slot_plane[r0][c0];
            } else if (state0 == TILE_BLOCK) {
                // The level has not caught up with this tile yet.
                single = lstate == TILE_SOLID ? lslot : 0;
            } else {
                single = slot0; // empty, solid, or marked with its value still in the slot
            }
            if (!source) value = &single;
            const i32 x = sub.left - tx * 32, y = sub.top - ty * 32;
            const i32 w = sub.right - sub.left, rows = sub.bottom - sub.top;
            const i32 fc = (sub.left - (tx * 32 + a * part)) * K, fr = (sub.top - (ty * 32 + b * part)) * K;
            write(mode, source, w, rows, x, y, 0, ref, out, bits, value, w * K, rows * K, fc, fr, &fill,
                  sums);
        }
}

void sample_level_tile_run(BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work, i32 level, i32 ty,
                           u64** out_plane)
{
    Rect px, aligned, tiles;
    sample_rect_on_level(stroke, level, &px, &aligned, &tiles);
    for (i32 tx = tiles.left; tx < tiles.right; tx++)
        sample_level_tile(stroke, copy, level, tx, ty, out_plane, &work->mix_sums);
}

void mix_sample_job(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    const i32 level = usable_level(stroke, copy);
    Rect px, aligned, tiles;
    sample_rect_on_level(stroke, level, &px, &aligned, &tiles);
    const i32 n = (i32)workers;
    for (i32 ty = job_stripe_first(n, (i32)worker, tiles.top); ty < tiles.bottom; ty += n)
        sample_level_tile_run(stroke, copy, work, level, ty, nullptr);
}

// ---------------------------------------------------------------------------
// Mixing

void mix_batch_colour(BrushStroke* stroke, StrokeCopy* copy, u32 workers)
{
    double N = 0.0, S[4] = {0.0, 0.0, 0.0, 0.0};
    for (u32 i = 0; i < workers; i++) {
        const CoverageStats& st = brush_work_record(i)->mix_sums;
        N += st.count[3];
        for (int c = 0; c < 4; c++) S[c] += (double)st.sum[c] / 16384.0;
    }
    if (N == 0.0) return; // nothing sampled: the paint colour stays
    const u32 channels = stroke->pixel_format->channels;
    double b[4];
    expand(copy->base_colour, channels, b);
    const double SB = S[0], SG = S[1], SR = S[2], SA = S[3];

    // Source s and sample p (B, G, R, A).
    double s[4], p[4];
    const double u[3] = {SA > 0 ? SB / SA : 0.0, SA > 0 ? SG / SA : 0.0, SA > 0 ? SR / SA : 0.0};
    if (!stroke->alpha_locked) {
        p[3] = SA / N;
        if (p[3] >= 1.0 / 128.0) {
            s[0] = u[0], s[1] = u[1], s[2] = u[2], s[3] = 1.0;
        } else {
            s[0] = b[0], s[1] = b[1], s[2] = b[2], s[3] = b[3];
        }
        p[0] = SB / N, p[1] = SG / N, p[2] = SR / N;
    } else if (SA > 0.0) {
        s[0] = p[0] = u[0], s[1] = p[1] = u[1], s[2] = p[2] = u[2];
        s[3] = p[3] = 1.0;
    } else {
        for (int i = 0; i < 4; i++) s[i] = p[i] = b[i];
    }
    // At the stroke's end the pick-up keeps the last alpha.
    if (stroke->final_pass && copy->mix_count > 0) {
        const double a0 = copy->mix_prev_alpha;
        for (int i = 0; i < 4; i++) p[i] = a0 * s[i];
    }
    const double A = stroke->effective_kind == KIND_MARKER ? copy_batch_amount(copy) / 32768.0 : 1.0;

    // Paint modes change the brush colour by the source.
    if (b[3] != 0.0) {
        const u8 mode = stroke->paint_mode;
        if (mode == 1 || mode == 2) {
            double nn[3], m[3];
            vec3_scale_to_max(s, nn);
            vec3_scale_to_max(b, m);
            const int k = (m[0] > m[1] && m[0] > m[2]) ? 0 : m[1] > m[2] ? 1 : 2;
            const double c = std::clamp(std::fabs(m[k] - nn[k]) + A - p[3], 0.0, 1.0);
            const double D = mode == 1 ? std::max({s[0], s[1], s[2], 1.0 / 16384.0}) : 1.0;
            for (int i = 0; i < 3; i++) {
                const double x = b[i], y = s[i];
                const double f = (3.0 * y + y * x / D) / 4.0;
                b[i] = f + (x - f) * c;
            }
        } else if (mode == 3) {
            const double a = std::clamp(A - p[3], 0.0, 1.0);
            for (int i = 0; i < 3; i++) b[i] = s[i] * b[i] + (b[i] - s[i] * b[i]) * a;
        }
    }

    double a = copy->blend_amount;
    if (stroke->water) a *= 1.0 - std::min(p[3] * stroke->water_dilution, 0.5);
    const double d = copy->dilution_amount;
    double out[4]; // B, G, R, A
    if (b[3] == 0.0 || stroke->target_is_mask) {
        for (int i = 0; i < 4; i++) out[i] = p[i] + (b[i] - p[i]) * d;
    } else {
        const double H = p[3] + (s[3] - p[3]) * d;
        out[3] = H + (H * b[3] - H) * a;
        for (int i = 0; i < 3; i++) {
            const double r0 = p[i] + (s[i] - p[i]) * d;
            out[i] = r0 + (H * b[i] - r0) * a;
        }
    }
    // Persistence: later batches move from the last mixed colour.
    if (copy->mix_count == 0) {
        copy->mix_count = 1;
    } else {
        const double k = copy->persist_amount;
        for (int i = 0; i < 4; i++) out[i] = copy->mix_prev[i] + (out[i] - copy->mix_prev[i]) * k;
    }
    copy->paint_pixel = pack(out, channels);
    if (!stroke->alpha_locked) {
        if (stroke->keep_alpha) {
            copy->carried_colour = pack(p, channels);
            copy->carried_alpha_threshold = (u32)(to16(p[3]) * 3 / 4);
        } else if (stroke->water_carry) {
            copy->carried_colour = copy->paint_pixel;
        }
    }
    copy->mix_prev_alpha = p[3];
    for (int i = 0; i < 3; i++) copy->mix_prev_sample[i] = p[i];
    for (int i = 0; i < 4; i++) copy->mix_prev[i] = out[i];
}

// ---------------------------------------------------------------------------
// Paint pass and the mixing tile pass

void brush_tile_paint_pass(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    StrokeWorkPlanes* p = stroke->planes;
    const Rect wr = stroke->work_rect;
    TileGrid* g = stroke->layer->levels[0];
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const i32 n = (i32)workers;
    const i32 c0 = wr.left >> 5, c1 = (wr.right + 31) >> 5, r1 = (wr.bottom + 31) >> 5;
    for (i32 row = job_stripe_first(n, (i32)worker, wr.top >> 5); row < r1; row += n) {
        const u32 owner = (u32)job_stripe_owner(n, row);
        for (i32 col = c0; col < c1; col++) {
            if (!grid_has(g, col, row)) continue;
            u8& flags = p->flags[row][col];
            u64& cover = p->cover[row][col];
            const u32 f = flags;
            if (!(f & 3)) continue;
            brush_tile_paint_through(stroke, copy, pf, col, row, tile_rect(col, row, wr), f, &cover, owner);
            flags = (u8)(f & ~3u);
        }
    }
}

namespace {

// The levels of tiles that appeared in this batch, and the effect margin on
// a worker other than the mixing one when there are two.
void mixing_levels_rebuild(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy)
{
    const BrushCanvasHooks& h = brush_canvas_hooks;
    const i32 n = (i32)workers;
    if (!copy->new_tiles || !h.levels_rebuild) return;
    if (worker == 0) copy->levels_rebuilt = (u8)h.levels_rebuild(stroke->layer, &stroke->work_rect);
    job_barrier(n, &copy->barrier[2]);
    if (copy->levels_rebuilt) {
        if (h.levels_rebuild_worker) h.levels_rebuild_worker(n, (i32)worker, stroke->layer, &stroke->work_rect);
        job_barrier(n, &copy->barrier[3]);
    }
}

void mix_and_mark(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy)
{
    const u32 margin_worker = workers >= 2 ? 1 : 0;
    if (worker == 0) mix_batch_colour(stroke, copy, workers);
    if (worker == margin_worker && stroke->effect_bits && brush_canvas_hooks.mark_effect_margin)
        brush_canvas_hooks.mark_effect_margin(stroke->layer, &stroke->work_rect);
    job_barrier((i32)workers, &copy->barrier[4]);
}

} // namespace

void brush_tile_pass_mixing(u32 workers, u32 worker, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work)
{
    if (workers == 1 && !stroke->edge_mode) {
        mixing_pass_run(stroke, copy);
        return;
    }
    const i32 n = (i32)workers;
    if (!brush_pass_bounds(workers, worker, stroke, copy, work)) return;
    work->mix_sums = {};
    brush_tile_cover_pass(workers, worker, stroke, copy, work);
    job_barrier(n, &copy->barrier[1]);
    mixing_levels_rebuild(workers, worker, stroke, copy);
    mix_sample_job(workers, worker, stroke, copy, work);
    job_barrier(n, &copy->barrier[5]);
    mix_and_mark(workers, worker, stroke, copy);
    brush_tile_paint_pass(workers, worker, stroke, copy, work);
}

void brush_tile_pass_water(u32, u32, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord*)
{
    mixing_pass_run(stroke, copy);
}

// ---------------------------------------------------------------------------
// The claimed mixing pass

namespace {

// What each pass of the mixing kinds measured on this thread (the session
// thread runs them): a stroke starts from the last stroke's costs, kept
// apart by coverage and paint hooks and sampling level, whose tiles differ
// in cost.
struct MixingCosts {
    const void* tile_paint;
    const void* masked_paint;
    i32 level;
    JobCosts cover, blur, paint;
};
thread_local MixingCosts t_costs[8];
thread_local u32 t_costs_next;

MixingCosts& mixing_costs(const BrushStroke* s, i32 level)
{
    const void* tp = (const void*)s->tile_paint;
    const void* mp = (const void*)s->masked_paint;
    for (MixingCosts& c : t_costs)
        if (c.tile_paint == tp && c.masked_paint == mp && c.level == level) return c;
    MixingCosts& c = t_costs[t_costs_next++ % 8];
    c = {tp, mp, level, {}, {}, {}};
    return c;
}

// Before anything is measured: a pixel of coverage, sampling, blur or paint.
const double kDefaultUnitNs = 2.0;

struct MixingJob {
    BrushStroke* stroke;
    StrokeCopy* copy;
    i32 level;
    Rect tiles;         // the sampling rectangle's level tiles
    Rect span;          // those and the level tiles over the work rectangle's (the cover and sampling items)
    i32 c0, c1, r0, r1; // the work rectangle's tiles
    bool cover, sample; // what the cover and sampling job does
    u64** out_plane;    // the water's working tile B plane, or null
    i32 radius;         // blur
    bool final;
    PassClaims claims;
    // What the runners add up (each its own part once, at its end).
    char gap[64];
    volatile i32 appeared;
    volatile i32 covered; // tiles with coverage to paint through
    CoverageStats sums;
};

void add_sums(MixingJob* j, const CoverageStats& s, i32 appeared, i32 covered)
{
    for (int c = 0; c < 4; c++) {
        if (s.count[c]) __atomic_add_fetch(&j->sums.count[c], s.count[c], __ATOMIC_ACQ_REL);
        if (s.sum[c]) __atomic_add_fetch(&j->sums.sum[c], s.sum[c], __ATOMIC_ACQ_REL);
    }
    if (appeared) __atomic_add_fetch(&j->appeared, 1, __ATOMIC_ACQ_REL);
    if (covered) __atomic_add_fetch(&j->covered, covered, __ATOMIC_ACQ_REL);
}

// One item a level tile of the sampling rectangle: the level-0 tiles under
// it covered (with the cover job), its working tiles made (water) and its
// pixels sampled (with the sampling job). A level tile's sampling reads the
// coverage of the tiles under it alone, so no other item is needed first;
// the sums are integers, so neither order nor runner changes them.
void cover_sample_job(i32, i32 runner, void* data, void* arg)
{
    MixingJob* j = (MixingJob*)data;
    BrushWorkRecord* work = (BrushWorkRecord*)arg;
    const i32 K = 1 << j->level, columns = j->span.right - j->span.left;
    CoverageStats sums = {};
    i32 appeared = 0, covered = 0;
    pass_claim(&j->claims, runner, [&](i32 t) {
        const i32 tx = j->span.left + t % columns, ty = j->span.top + t / columns;
        if (j->cover)
            for (i32 row = std::max(ty * K, j->r0); row < std::min(ty * K + K, j->r1); row++)
                for (i32 col = std::max(tx * K, j->c0); col < std::min(tx * K + K, j->c1); col++) {
                    bool c;
                    appeared |= cover_tile(j->stroke, j->copy, work, col, row, (u32)runner, &c);
                    covered += c;
                }
        if (!j->sample || tx < j->tiles.left || tx >= j->tiles.right || ty < j->tiles.top || ty >= j->tiles.bottom)
            return;
        if (j->out_plane) water_tile_alloc(j->stroke, j->level, tx, ty, (u32)runner);
        sample_level_tile(j->stroke, j->copy, j->level, tx, ty, j->out_plane, &sums);
    });
    add_sums(j, sums, appeared, covered);
}

void blur_columns_job(i32, i32 runner, void* data, void*)
{
    MixingJob* j = (MixingJob*)data;
    pass_claim(&j->claims, runner,
               [&](i32 t) { water_blur_column(j->stroke, j->copy, j->radius, j->tiles.left + t); });
}

void blur_rows_job(i32, i32 runner, void* data, void*)
{
    MixingJob* j = (MixingJob*)data;
    pass_claim(&j->claims, runner,
               [&](i32 t) { water_blur_row(j->stroke, j->copy, j->radius, j->tiles.top + t, j->final); });
}

// Every tile is painted through its own coverage from the batch's colour
// (or the water's blurred colour, read only), into a block of its own.
void paint_job(i32, i32 runner, void* data, void*)
{
    MixingJob* j = (MixingJob*)data;
    BrushStroke* stroke = j->stroke;
    StrokeWorkPlanes* p = stroke->planes;
    TileGrid* g = stroke->layer->levels[0];
    const PixelFormat* pf = stroke->pixel_format ? stroke->pixel_format : g->format;
    const i32 columns = j->c1 - j->c0;
    pass_claim(&j->claims, runner, [&](i32 t) {
        const i32 col = j->c0 + t % columns, row = j->r0 + t / columns;
        if (!grid_has(g, col, row)) return;
        u8& flags = p->flags[row][col];
        const u32 f = flags;
        if (!(f & 3)) return;
        brush_tile_paint_through(stroke, j->copy, pf, col, row, tile_rect(col, row, stroke->work_rect), f,
                                 &p->cover[row][col], (u32)runner);
        flags = (u8)(f & ~3u);
    });
}

// Whether covering the batch can make a layer tile appear (a tile of the
// work rectangle on the grid that is not a block), which asks for the level
// rebuild before a reduced level is sampled.
bool tiles_may_appear(const BrushStroke* stroke, const MixingJob& j)
{
    const TileGrid* g = stroke->layer->levels[0];
    for (i32 row = j.r0; row < j.r1; row++)
        for (i32 col = j.c0; col < j.c1; col++)
            if (grid_has(g, col, row) && (g->flag_plane[row][col] & TILE_STATE_MASK) != TILE_BLOCK) return true;
    return false;
}

// The coverage of the batch's dabs in pixels: each dab's box within the
// work rectangle.
double dab_area(const BrushStroke* stroke, const StrokeCopy* copy)
{
    const Rect& w = stroke->work_rect;
    double area = 0;
    for (const DabNode* d = copy->batch_first; d; d = d->batch_next) {
        Rect r;
        if (rect_intersect(&r, &w, &d->bounds)) area += (double)(r.right - r.left) * (r.bottom - r.top);
    }
    return area;
}

void run_job(JobFunction fn, MixingJob* j, i32 items, BrushStroke* stroke, JobCosts* costs, double units)
{
    j->claims = {};
    j->claims.items = items;
    if (items > 0) pass_run_measured(fn, j, &j->claims, stroke, costs, std::max(units, 1.0), kDefaultUnitNs);
}

} // namespace

void mixing_pass_decisions(u64* handed, u64* kept)
{
    *handed = *kept = 0;
    for (const MixingCosts& c : t_costs)
        for (const JobCosts* j : {&c.cover, &c.blur, &c.paint}) {
            *handed += j->handed;
            *kept += j->kept;
        }
}

void mixing_pass_run(BrushStroke* stroke, StrokeCopy* copy)
{
    const BrushCanvasHooks& h = brush_canvas_hooks;
    BrushWorkRecord* w0 = brush_work_record(0);
    stroke->workers = 1;
    if (!brush_pass_bounds(1, 0, stroke, copy, w0)) return;
    const i32 r1 = copy->blur_radius[0], r2 = copy->blur_radius[1];
    const bool blur = stroke->tile_pass == brush_tile_pass_water && (r1 > 0 || r2 > 0) && stroke->canvas;
    const i32 level = usable_level(stroke, copy);
    MixingCosts& costs = mixing_costs(stroke, level);
    MixingJob j = {};
    j.stroke = stroke;
    j.copy = copy;
    j.level = level;
    const Rect& wr = stroke->work_rect;
    j.c0 = wr.left >> 5, j.c1 = (wr.right + 31) >> 5, j.r0 = wr.top >> 5, j.r1 = (wr.bottom + 31) >> 5;
    Rect px, aligned;
    sample_rect_on_level(stroke, level, &px, &aligned, &j.tiles);
    j.out_plane = blur ? stroke->canvas->levels[level]->blocks[1] : nullptr;
    // The working tiles live for one batch, also one that a runner aborts
    // (memory exhausted): left in the canvas's planes they would be lost,
    // and taken up unzeroed by the next batch over them. They go back to
    // the pools they may be taken from next, row by row, once no job runs.
    struct WorkingTiles {
        BrushStroke* stroke;
        i32 level;
        bool made;
        ~WorkingTiles()
        {
            if (made) water_tiles_free(stroke->pass_pool && job_pool() ? job_worker_count() : 1, stroke, level);
        }
    } working = {stroke, level, blur};
    const i32 tiles = std::max(j.c1 - j.c0, 0) * std::max(j.r1 - j.r0, 0);
    // The level tiles over the work rectangle lie in the sampling rectangle's
    // (it is the work rectangle's on that level, grown); the span holds them
    // all the same.
    j.span = j.tiles;
    if (tiles > 0) {
        const i32 l = level;
        j.span = {std::min(j.tiles.left, j.c0 >> l), std::min(j.tiles.top, j.r0 >> l),
                  std::max(j.tiles.right, ((j.c1 - 1) >> l) + 1), std::max(j.tiles.bottom, ((j.r1 - 1) >> l) + 1)};
    }
    const i32 level_tiles = std::max(j.span.right - j.span.left, 0) * std::max(j.span.bottom - j.span.top, 0);
    const double sampled = (double)(px.right - px.left) * (px.bottom - px.top) * (1 << level) * (1 << level);
    const double cover_units = 32.0 * tiles + dab_area(stroke, copy);
    // The sampling of a reduced level reads what the level rebuild makes of
    // tiles that appear: covered first, over the whole batch, when a tile
    // may appear (the rebuild needs every mark); else covered and sampled
    // tile by tile.
    const bool apart = level > 0 && h.levels_rebuild && tiles_may_appear(stroke, j);
    j.cover = true;
    j.sample = !apart;
    run_job(cover_sample_job, &j, level_tiles, stroke, &costs.cover, cover_units + (apart ? 0 : sampled));
    if (j.appeared) copy->new_tiles = 1;
    mixing_levels_rebuild(1, 0, stroke, copy);
    if (apart) {
        j.cover = false;
        j.sample = true;
        run_job(cover_sample_job, &j, level_tiles, stroke, &costs.cover, sampled);
    }
    w0->mix_sums = j.sums;
    mix_batch_colour(stroke, copy, 1);
    if (stroke->effect_bits && h.mark_effect_margin) h.mark_effect_margin(stroke->layer, &stroke->work_rect);
    if (blur) {
        const double area = (double)(px.right - px.left) * (px.bottom - px.top);
        const i32 columns = j.tiles.right - j.tiles.left, rows = j.tiles.bottom - j.tiles.top;
        const i32 radii[2] = {r1 > 0 ? r1 : -1, std::max(r2, 0)};
        for (i32 k = 0; k < 2; k++) {
            if (radii[k] < 0) continue;
            j.radius = radii[k];
            j.final = k == 1;
            run_job(blur_columns_job, &j, columns, stroke, &costs.blur, area);
            run_job(blur_rows_job, &j, rows, stroke, &costs.blur, area);
        }
    }
    run_job(paint_job, &j, tiles, stroke, &costs.paint, 1024.0 * j.covered + 32.0 * tiles);
}
