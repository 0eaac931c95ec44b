// Tile sampling and the render operations.
//
// A kernel call fills one band: a run of tiles of one tile row, 16 render
// rows high, as two halves of eight rows, each half a row of 8 x 8
// sub-blocks. The sampler describes how the band walks the level (steps per
// pixel, per sub-block, per half) and the destination (offsets and row
// advances); the parts that depend on the run's length are set per call on
// a copy each runner keeps.
#include "view/viewsample.h"

#include <cmath>
#include <cstring>

#include "foundation/err.h"
#include "foundation/job.h"
#include "pixel/disp.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/viewjob.h"

namespace {

bool g_force_top_down;

constexpr u32 k_pixel_kernel_zoom = 0x40000; // above: the pixel kernel
constexpr double k_widen = 1.0 / 16;
constexpr i32 k_grid = 32;                   // the tap count grid around the phase pixel
constexpr size_t k_tap_stage = 128u << 10;   // staging of 64-word entries in the table's upper half

i64 fixed16(double v) { return (i64)std::llround(v * 65536.0); }
// The sampler walks in 16.16 steps: the steps and the level position of the
// centre are kept on that grid, so every position of a walk is exact in
// doubles and in fixed point alike, whichever way the rows run.
double on_grid(double v) { return (double)fixed16(v) / 65536.0; }

// ---- tap table ----

struct TapJob {
    ViewRender* render;
    double a[2], b[2]; // level steps per render x, per render y
};

// One row phase: 16 entries of 64 words at the staging area.
void build_row_phase(const TapJob& job, i32 row, u16* stage)
{
    const double ax = job.a[0], ay = job.a[1], bx = job.b[0], by = job.b[1];
    u16 counts[k_grid * k_grid];
    for (i32 k = 0; k < 16; k++) {
        std::memset(counts, 0, sizeof counts);
        for (i32 j = 0; j < 16; j++)
            for (i32 i = 0; i < 16; i++) {
                const double x = k / 16.0 + 16 - ax / 2 - bx / 2 + ax / 32 + bx / 32 + i * ax / 16 + j * bx / 16;
                const double y = row / 16.0 + 16 - ay / 2 - by / 2 + ay / 32 + by / 32 + i * ay / 16 + j * by / 16;
                const i32 px = (i32)std::floor(x), py = (i32)std::floor(y);
                if (px < 0 || py < 0 || px >= k_grid || py >= k_grid) continue; // cannot happen below 200 % steps
                counts[py * k_grid + px]++;
            }
        u16* e = stage + (size_t)(row * 16 + k) * VIEW_TAPS_LARGE;
        i32 n = 0;
        for (i32 p = 0; p < k_grid * k_grid; p++) {
            if (!counts[p]) continue;
            if (1 + 2 * (n + 1) > VIEW_TAPS_LARGE) break; // no level choice leads here
            e[1 + 2 * n] = counts[p];
            const i16 off = (i16)(((p / k_grid) - 16) * 256 + ((p % k_grid) - 16));
            std::memcpy(&e[2 + 2 * n], &off, 2);
            n++;
        }
        e[0] = (u16)n;
    }
}

void tap_worker(i32, i32, void* data, void*)
{
    const TapJob& job = *static_cast<TapJob*>(data);
    u16* stage = reinterpret_cast<u16*>(job.render->taps + k_tap_stage);
    for (;;) {
        const i32 row = __atomic_fetch_add(&job.render->tap_counter, 1, __ATOMIC_ACQ_REL);
        if (row >= 16) break;
        build_row_phase(job, row, stage);
    }
}

// ---- sampling ----

struct SampleJob {
    ViewRender* render;
    Rect rect;         // tiles
    bool marked;       // only runs of tiles flagged 0x10 or 0x80
    i32 phase;         // block striping phase per block row
    volatile i32 rows; // direct mode: claimed tile rows
};

struct Runner {
    ViewResampleParams p;
    DispResampleFn fn;
    u32* scratch;
    i32 stride; // destination bytes per row
};

void runner_init(Runner* run, const ViewRender* r, i32 index)
{
    run->p = *r->sampler;
    run->fn = reinterpret_cast<DispResampleFn>(r->kernel);
    run->scratch = static_cast<u32*>(view_module.slots[index % view_module.workers].scratch);
    run->stride = run->p.window_stride;
}

// Samples tiles [tx0, tx1) of tile row ty into dst (the first tile's
// top-left pixel) and mask (its selection bits).
void sample_run(Runner* run, const ViewRender* r, i32 tx0, i32 tx1, i32 ty, u8* dst, u8* mask)
{
    ViewResampleParams& p = run->p;
    const i32 count = tx1 - tx0;
    if (r->bottom_up) {
        p.dst_half_offset = -8 * run->stride - count * 64;
        p.mask_half_offset = -16 - count * 32;
    } else {
        p.dst_half_offset = 8 * run->stride - count * 64;
        p.mask_half_offset = 16 - count * 32;
    }
    const double x = r->level_origin[0] + tx0 * r->step16[0] + ty * r->step16[2];
    const double y = r->level_origin[1] + tx0 * r->step16[1] + ty * r->step16[3];
    if (!mask) return; // only tiles of blocks with a buffer are sampled, and those have bits
    run->fn(&p, count, x, y, run->scratch, dst, mask);
}

bool sampled(u8 flag) { return flag & (DTILE_CHANGED | DTILE_SAMPLE); }

// Tiles [x0, x1) of row ty within one block (block mode) or across the
// screen buffer (direct mode), in runs.
void sample_row(Runner* run, ViewRender* r, const SampleJob& job, i32 ty, i32 x0, i32 x1, u32* row_pixels, i32 row_x0)
{
    DisplayTileMap* m = r->map;
    for (i32 tx = x0; tx < x1;) {
        if (job.marked && !sampled(m->flags[tilemap_index(m, tx, ty)])) {
            tx++;
            continue;
        }
        i32 end = tx + 1;
        if (job.marked)
            while (end < x1 && sampled(m->flags[tilemap_index(m, end, ty)])) end++;
        else
            end = x1;
        u8* dst = reinterpret_cast<u8*>(row_pixels + (tx - row_x0) * VIEW_TILE);
        sample_run(run, r, tx, end, ty, dst, m->sel[tilemap_index(m, tx, ty)]);
        tx = end;
    }
}


void block_worker(i32 count, i32 index, void* data, void*)
{
    SampleJob& job = *static_cast<SampleJob*>(data);
    ViewRender* r = job.render;
    DisplayTileMap* m = r->map;
    Runner run;
    runner_init(&run, r, index);
    const Rect br = {job.rect.left >> 4, job.rect.top >> 4, (job.rect.right + 15) >> 4, (job.rect.bottom + 15) >> 4};
    const Rect blocks = view_rect_clip(br, m->blocks);
    for (i32 by = blocks.top; by < blocks.bottom; by++)
        for (i32 bx = blocks.left; bx < blocks.right; bx++) {
            if ((((bx + job.phase * by) % count) + count) % count != index) continue;
            DisplayBlock* b = *tilemap_block_at(m, bx, by);
            if (b <= VIEW_BLOCK_OUTSIDE) continue;
            const Rect own = {bx * VIEW_BLOCK_TILES, by * VIEW_BLOCK_TILES, (bx + 1) * VIEW_BLOCK_TILES, (by + 1) * VIEW_BLOCK_TILES};
            const Rect t = view_rect_clip(own, job.rect);
            if (rect_is_empty(&t)) continue;
            i32 stride;
            u32* pixels = view_block_pixels(r, b, &stride);
            for (i32 n = 0; n < t.bottom - t.top; n++) {
                const i32 ty = r->bottom_up ? t.bottom - 1 - n : t.top + n;
                u32* row = pixels + (ptrdiff_t)(ty - own.top) * VIEW_TILE * stride;
                sample_row(&run, r, job, ty, t.left, t.right, row, own.left);
            }
        }
}

// Direct mode: whole tile rows claimed from the counter, runs cut where a
// block has no buffer.
void band_worker(i32, i32 index, void* data, void*)
{
    SampleJob& job = *static_cast<SampleJob*>(data);
    ViewRender* r = job.render;
    DisplayTileMap* m = r->map;
    Runner run;
    runner_init(&run, r, index);
    const i32 rows = job.rect.bottom - job.rect.top;
    for (;;) {
        const i32 n = __atomic_fetch_add(&job.rows, 1, __ATOMIC_ACQ_REL);
        if (n >= rows) break;
        const i32 ty = r->bottom_up ? job.rect.bottom - 1 - n : job.rect.top + n;
        const i32 by = ty >> 4;
        for (i32 tx = job.rect.left; tx < job.rect.right;) {
            DisplayBlock* b = *tilemap_block_at(m, tx >> 4, by);
            i32 end = tx;
            while (end < job.rect.right && *tilemap_block_at(m, end >> 4, by) > VIEW_BLOCK_OUTSIDE) end = ((end >> 4) + 1) << 4;
            if (end > job.rect.right) end = job.rect.right;
            if (end == tx) {
                tx = ((tx >> 4) + 1) << 4;
                continue;
            }
            i32 stride;
            u32* row = view_block_pixels(r, b, &stride) + (ptrdiff_t)(ty - by * VIEW_BLOCK_TILES) * VIEW_TILE * stride;
            sample_row(&run, r, job, ty, tx, end, row, (tx >> 4) << 4);
            tx = end;
        }
    }
}

bool outline_animated(const ViewRender* r) { return r->outline_shown && r->outline_animated; }

bool can_sample(const ViewRender* r) { return r->map && r->kernel && r->level_image && !rect_is_empty(&r->map->render_tiles); }

void run_sampling(ViewRender* r, const Rect& rect, bool marked, i32 phase)
{
    if (!can_sample(r)) return;
    SampleJob job = {r, view_rect_clip(rect, r->map->render_tiles), marked, phase, 0};
    if (rect_is_empty(&job.rect)) return;
    view_job_run(r->direct_active && r->screen_valid ? band_worker : block_worker, &job);
}

void wipe_hidden_if_stale(ViewRender* r)
{
    DisplayTileMap* m = r->map;
    if (r->direct_active || !r->layout_stale || !m) return;
    for (i32 by = m->blocks.top; by < m->blocks.bottom; by++)
        for (i32 bx = m->blocks.left; bx < m->blocks.right; bx++) view_block_wipe_hidden(r, m, bx, by);
}

} // namespace

void view_sample_force_top_down(bool on) { g_force_top_down = on; }

void view_sampler_setup(ViewRender* r)
{
    const ViewTransform& t = r->xform;
    ViewResampleParams& p = *r->sampler;
    const double a = on_grid(t.level_inv[0]), b = on_grid(t.level_inv[1]), c = on_grid(t.level_inv[2]),
                 d = on_grid(t.level_inv[3]);
    const double st[4] = {a, b, c, d};
    for (i32 i = 0; i < 4; i++) {
        r->step[i] = st[i];
        r->step8[i] = 8 * st[i];
        r->step16[i] = 16 * st[i];
        r->level_fwd[i] = t.level_fwd[i];
        r->unit_fx[i] = t.unit_inv[i];
        r->unit_fx16[i] = t.unit_inv[i] * 16;
    }
    for (i32 axis = 0; axis < 2; axis++) {
        const double px = st[axis], py = st[2 + axis];
        const double c16[4] = {0, 16 * px, 16 * py, 16 * px + 16 * py};
        const double c8[4] = {0, 8 * px, 8 * py, 8 * px + 8 * py};
        double lo16 = 0, hi16 = 0, lo8 = 0, hi8 = 0;
        for (i32 i = 0; i < 4; i++) {
            lo16 = c16[i] < lo16 ? c16[i] : lo16;
            hi16 = c16[i] > hi16 ? c16[i] : hi16;
            lo8 = c8[i] < lo8 ? c8[i] : lo8;
            hi8 = c8[i] > hi8 ? c8[i] : hi8;
        }
        r->footprint_lo[axis] = lo16;
        r->footprint_hi[axis] = hi16;
        const double widen = k_widen + (t.zoom > k_pixel_kernel_zoom ? 1.0 : 0.0);
        p.footprint_min[axis] = lo8 - widen;
        p.footprint_max[axis] = hi8 + widen;
        p.subblock_step[axis] = 8 * px;
        p.eight_row_step[axis] = 8 * py;
        p.pixel_step[axis] = px;
        p.pixel_step_fx[axis] = (i32)fixed16(px);
    }
    const bool up = t.angle > 0x8000 && !g_force_top_down;
    r->bottom_up = up ? 1 : 0;
    const i32 stride = r->direct_active ? view_module.front->stride_bytes : VIEW_BLOCK * 4;
    for (i32 axis = 0; axis < 2; axis++) {
        const double px = st[axis], py = st[2 + axis];
        if (up) {
            p.band_start[axis] = 8 * py;
            p.half_band_step[axis] = -8 * py;
            p.pixel_centre[axis] = 8 * py - py / 2 + px / 2;
            p.next_row_step[axis] = -8 * px - py;
        } else {
            p.band_start[axis] = 0;
            p.half_band_step[axis] = 8 * py;
            p.pixel_centre[axis] = (px + py) / 2;
            p.next_row_step[axis] = py - 8 * px;
        }
        p.next_row_step_fx[axis] = (i32)fixed16(p.next_row_step[axis]);
        p.canvas_pixel_step[axis] = t.unit_inv[axis];
        p.canvas_row_step[axis] = t.unit_inv[2 + axis];
    }
    p.dst_band_offset = up ? 8 * stride : 0;
    p.dst_subblock_offset = up ? 7 * stride : 0;
    p.dst_row_advance = up ? -stride - 32 : stride - 32;
    p.mask_band_offset = up ? 16 : 0;
    p.mask_subblock_offset = up ? 14 : 0;
    p.mask_row_advance = up ? -2 : 2;
    p.window_stride = stride;
    // The pixel kernel's anti-aliased edges.
    const double q = 65536.0 / (double)(t.zoom ? t.zoom : 1);
    const double lo = 0.5 - q / 2 > 0 ? 0.5 - q / 2 : 0, hi = 0.5 + q / 2 < 1 ? 0.5 + q / 2 : 1;
    for (i32 axis = 0; axis < 2; axis++) {
        p.frac_lower[axis] = lo;
        p.frac_upper[axis] = hi;
        p.frac_scale[axis] = 16 / (hi - lo);
    }
    p.footprints = r->taps;
}

i32 view_footprint_build(ViewRender* r)
{
    TapJob job = {r, {r->step[0], r->step[1]}, {r->step[2], r->step[3]}};
    r->tap_counter = 0;
    std::memset(r->taps + k_tap_stage, 0, (size_t)256 * VIEW_TAPS_LARGE * 2);
    view_job_run(tap_worker, &job);
    const u16* stage = reinterpret_cast<const u16*>(r->taps + k_tap_stage);
    i32 most = 0;
    for (i32 e = 0; e < 256; e++) most = stage[e * VIEW_TAPS_LARGE] > most ? stage[e * VIEW_TAPS_LARGE] : most;
    const i32 words = most <= 7 ? VIEW_TAPS_SMALL : most <= 15 ? VIEW_TAPS_MEDIUM : VIEW_TAPS_LARGE;
    u16* table = reinterpret_cast<u16*>(r->taps);
    for (i32 e = 0; e < 256; e++) std::memcpy(table + (size_t)e * words, stage + (size_t)e * VIEW_TAPS_LARGE, (size_t)words * 2);
    r->tap_max = most;
    r->tap_words = words;
    return most;
}

void view_sampler_take_level(ViewRender* r)
{
    const ViewTransform& t = r->xform;
    const i32 level = t.level >= 0 && t.level < VIEW_LEVELS ? t.level : 0;
    Image32* im = r->levels[level];
    r->level_image = im;
    ViewResampleParams& p = *r->sampler;
    if (im) {
        p.grid = const_cast<const u32* const* const*>(im->pixels->cell_rows);
        p.edge_lines = const_cast<const u32* const* const*>(im->strips->cell_rows);
        p.grid_width = (u32)im->pixels->cells_x;
        p.grid_height = (u32)im->pixels->cells_y;
        p.fill_colour = im->fill;
        p.source_size[0] = im->width;
        p.source_size[1] = im->height;
        p.source_size_ext[0] = im->width + 1.0;
        p.source_size_ext[1] = im->height + 1.0;
    } else {
        p.grid = p.edge_lines = nullptr;
        p.grid_width = p.grid_height = 0;
    }
}

void view_compose_setup(ViewRender* r)
{
    const ViewTransform& t = r->xform;
    const i32 level = t.level >= 0 && t.level < VIEW_LEVELS ? t.level : 0;
    view_sampler_take_level(r);
    view_sampler_setup(r);
    const bool sel = r->outline_shown != 0;
    if (t.zoom > k_pixel_kernel_zoom) {
        r->tap_max = 0;
        r->tap_words = 0;
        r->kernel = reinterpret_cast<void*>(sel ? disp_magnify_resample_sel : disp_magnify_resample);
    } else {
        view_footprint_build(r);
        DispResampleFn fn;
        if (r->tap_words == VIEW_TAPS_SMALL) fn = sel ? disp_area_resample_sel_16 : disp_area_resample_16;
        else if (r->tap_words == VIEW_TAPS_MEDIUM) fn = sel ? disp_area_resample_sel_32 : disp_area_resample_32;
        else fn = sel ? disp_area_resample_sel_64 : disp_area_resample_64;
        r->kernel = reinterpret_cast<void*>(fn);
    }
    // Render origin: the level position of render point (0, 0), and the
    // outline pattern's phase there. It is taken through the transform's own
    // matrix and only then put on the grid: a scroll moves the snapped centre
    // by that matrix, so the position stays where it was and the tiles a
    // scroll keeps match the ones it samples anew.
    const double g = (double)(1 << level);
    const double* li = t.level_inv;
    r->level_origin[0] = on_grid(t.snapped_x / g - (t.origin_x * li[0] + t.origin_y * li[2]));
    r->level_origin[1] = on_grid(t.snapped_y / g - (t.origin_x * li[1] + t.origin_y * li[3]));
    r->level_origin_render[0] = t.origin_x;
    r->level_origin_render[1] = t.origin_y;
    r->pattern_phase[0] = (i32)((i64)t.phase_x - (i64)t.origin_x * t.unit_inv[0] - (i64)t.origin_y * t.unit_inv[2]);
    r->pattern_phase[1] = (i32)((i64)t.phase_y - (i64)t.origin_x * t.unit_inv[1] - (i64)t.origin_y * t.unit_inv[3]);
}

void view_render_all(ViewRender* r)
{
    if (!r->map) return;
    DisplayTileMap* m = r->map;
    TileFlagsClear after{m, 0xF0};
    OverlayWorkGuard reset{r};
    const Rect vis = m->visible_tiles;
    view_schedule_overlays(r, &vis, 1, 0xFFFF, false, false);
    run_sampling(r, m->render_tiles, false, 1);
    view_overlay_pass(r, &m->render_tiles, DTILE_PLANES | DTILE_OUTLINE, 2);
    wipe_hidden_if_stale(r);
}

void view_render_tiles(ViewRender* r)
{
    if (!r->map) return;
    DisplayTileMap* m = r->map;
    tilemap_or_flags_ring(m, nullptr, &m->render_tiles, &m->visible_tiles, DTILE_SAMPLE);
    tilemap_or_flags(m, nullptr, &m->visible_tiles, DTILE_SAMPLE | DTILE_OUTLINE_NEW);
    view_render_all(r);
}

void view_render_marked(ViewRender* r, bool full)
{
    if (!r->map) return;
    DisplayTileMap* m = r->map;
    struct After {
        DisplayTileMap* m;
        bool full;
        ~After()
        {
            if (full) tilemap_clear_flags(m, nullptr, &m->render_tiles, 0xF0);
            else tilemap_replace_flags(m, nullptr, &m->render_tiles, 0xE0, DTILE_CHANGED);
        }
    } after{m, full};
    OverlayWorkGuard reset{r};
    // Tiles next to resampled ones may gain or lose outline pixels.
    if (outline_animated(r)) tilemap_spread_flags(m, &m->visible_tiles, &m->render_tiles, DTILE_CHANGED, DTILE_OUTLINE_NEW);
    Rect rects[8];
    i32 n = full ? 0 : tilemap_collect_rects(m, &m->render_tiles, rects, 8);
    if (full || n >= 5) {
        rects[0] = m->visible_tiles;
        n = 1;
    }
    if (n) view_schedule_overlays(r, rects, n, 0xFFFF, false, false);
    run_sampling(r, m->render_tiles, true, 1);
    view_overlay_pass(r, &m->render_tiles, 0, 1);
}

void view_render_rect(ViewRender* r, u32 lists, Rect* rect)
{
    if (!r->map) return;
    DisplayTileMap* m = r->map;
    // The outline of the tiles around a change may change with it.
    const bool ants = outline_animated(r);
    Rect job = *rect;
    if (ants) job = Rect{job.left - 1, job.top - 1, job.right + 1, job.bottom + 1};
    job = view_rect_clip(job, m->render_tiles);
    *rect = job;
    TileFlagsToChanged after{m, job};
    OverlayWorkGuard reset{r};
    if (ants) tilemap_spread_flags(m, &m->visible_tiles, &job, DTILE_CHANGED, DTILE_OUTLINE_NEW);
    view_schedule_overlays(r, &job, 1, (lists & 0x7FFF) | 0x8000, true, true);
    const i32 workers = view_module.workers > 0 ? view_module.workers : 1;
    run_sampling(r, job, true, (i32)std::lround(std::sqrt((double)workers)));
    view_overlay_pass(r, &job, DTILE_CHANGED | DTILE_SAMPLE, 1);
    wipe_hidden_if_stale(r);
}

u32 view_pixel_selected(const ViewRender* r, i32 x, i32 y)
{
    const DisplayTileMap* m = r ? r->map : nullptr;
    if (!m) return 0;
    const i32 bx = x >> 8, by = y >> 8;
    if (bx < m->blocks.left || bx >= m->blocks.right || by < m->blocks.top || by >= m->blocks.bottom) return 0;
    DisplayBlock* b = *tilemap_block_at(const_cast<DisplayTileMap*>(m), bx, by);
    if (b <= VIEW_BLOCK_OUTSIDE) return 0;
    i32 stride;
    const u32* p = view_block_pixels(r, b, &stride);
    return p[(ptrdiff_t)(y & 255) * stride + (x & 255)] >> 31;
}
