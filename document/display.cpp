// Direct display render of the active view's level, the view refresh after
// commands, moving-content margins and the tile spans of a quadrilateral.
#include "document/display.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "raster/quad.h"

// Turns flagged canvas tiles into display pixels and keeps the views and history thumbnails in
// step with them. The render entry points go through display_render_launch, which clips a level-0
// rectangle, converts it to level pixels and lets display_render_worker compose and write the
// flagged tiles, on the pool or on the caller. The per-level tile flags are the shared state: they
// pick the tiles to render, limit what coarse levels overwrite and record tiles for the thumbnail.
// canvas_set_view_mapping must have stored the level and mapping before a render that uses the
// view test, and mip levels are brought up to date before the display render that follows them.
bool display_render_used_pool;
void (*filter_preview_widen_rect)(u32 level, Rect* rect);
void (*filter_preview_level_hook)(u32 level, const Rect* rect);

namespace {

// One render shared by all its runners. Only next_row changes while they run, so it is the only
// field accessed atomically.
struct RenderJob {
    Canvas* canvas;
    u32 level;
    bool view_test;
    u32 bits;
    // LEVEL_TILE_THUMB when the rendered level is the history tracking level, else 0. It leaves a
    // mark on each rendered tile for history_thumb_write_changes to find.
    u32 thumb_bit;
    Rect rect; // level pixels
    volatile i32 next_row; // the next tile row to claim, from the rectangle's top
};

// Rounds up without calling ceil: the subtraction makes the value negative, where the cast's
// truncation toward zero rounds upwards. For 2.3 the cast sees -16777213.7, gives -16777213, and
// adding back yields 3; an exact 2.0 stays 2. It holds only for values up to 16777216, since above
// that the difference is positive and the cast rounds down.
inline i32 ceil_exact(double v) { return (i32)(v - 16777216.0) + 16777216; }

// Maps the tile's centre, in tile units, to view pixels and tests it against view_test_box.
// Testing one point is enough because canvas_set_view_mapping has already grown that box by the
// reach of a mapped tile.
bool centre_in_view(const Canvas* c, i32 col, i32 row)
{
    const double* m = c->view_mapping;
    const double cx = col + 0.5, cy = row + 0.5;
    const double vx = m[0] + cx * m[2] + cy * m[4], vy = m[1] + cx * m[3] + cy * m[5];
    const i32* b = c->view_test_box;
    return vx >= b[0] && vx < b[2] && vy >= b[1] && vy < b[3];
}

// Coarse levels only write where the covered level-0 tiles are still dirty:
// elsewhere the idle pass already left the exact reduction.
void write_dirty_parts(Canvas* c, u32 level, i32 col, i32 row, const u64* tile, i32 w, i32 h, DisplayWriter writer)
{
    Image32* image = c->display_images[level];
    const MipLevel* m0 = c->levels[0];
    // One tile here covers span x span level-0 tiles, each of them side pixels wide in it. At
    // level 2 that is 4 x 4 tiles of 8 pixels; at level 5 it is 32 x 32 tiles of one pixel.
    const i32 span = 1 << level, side = 32 >> level;
    const i32 c0 = col * span, r0 = row * span;
    bool all = true;
    // The outer condition tests all as well because the break leaves only the inner loop.
    // Positions beyond the level-0 tile grid are not looked at, so a tile at the canvas edge can
    // still count as fully dirty.
    for (i32 r = r0; r < r0 + span && r < m0->full_tiles_y && all; r++)
        for (i32 k = c0; k < c0 + span && k < m0->full_tiles_x; k++)
            if (!(m0->tile_flags[r][k] & LEVEL_TILE_DIRTY)) {
                all = false;
                break;
            }
    // One whole write replaces up to span x span partial ones when everything beneath is dirty.
    if (all) {
        display_write_tile(image, col * 32, row * 32, 32, tile, w, h, writer, nullptr);
        return;
    }
    for (i32 r = r0; r < r0 + span && r < m0->full_tiles_y; r++)
        for (i32 k = c0; k < c0 + span && k < m0->full_tiles_x; k++)
            if (m0->tile_flags[r][k] & LEVEL_TILE_DIRTY) {
                // Position of the dirty level-0 tile inside this one. At level 2, with c0 = 12 and
                // k = 14, x is (14 - 12) * 8 = 16, so columns 16 to 23 are written.
                const i32 x = (k - c0) * side, y = (r - r0) * side;
                const Rect part = {x, y, x + side, y + side};
                display_write_tile(image, col * 32, row * 32, 32, tile, w, h, writer, &part);
            }
}

// Body of each runner: claims tile rows until none are left, and composes, writes and re-flags the
// tiles of each row. The index w picks the runner's own render context, so compose_init must have
// run for enough contexts beforehand.
void display_render_worker(i32 n, i32 w, void* data, void*)
{
    auto* job = static_cast<RenderJob*>(data);
    Canvas* c = job->canvas;
    const u32 L = job->level;
    MipLevel* m = c->levels[L];
    RenderContext* rc = compose_context((u32)w);
    DisplayTileSetup setup;
    display_setup_for(&setup, c, L);
    // From level pixels to 32-pixel tiles, start rounded down and end rounded up. The clamps below
    // are needed because the launch rounds the rectangle outwards, possibly past the level's last
    // tile.
    const i32 top = job->rect.top >> 5, left = job->rect.left >> 5;
    i32 bottom = (job->rect.bottom + 31) >> 5, right = (job->rect.right + 31) >> 5;
    if (bottom > m->tiles_y) bottom = m->tiles_y;
    if (right > m->tiles_x) right = m->tiles_x;
    // Rows are claimed, not striped: each tile is written by whichever runner
    // takes its row, and a worker that joins late (or never) holds nothing up.
    (void)n;
    for (;;) {
        // The fetch-and-add hands each row to exactly one runner, so a row's flag bytes have a
        // single writer within this render. Claims past the bottom are harmless and simply end
        // that runner's loop.
        const i32 row = top + __atomic_fetch_add(&job->next_row, 1, __ATOMIC_ACQ_REL);
        if (row >= bottom) break;
        u8* flags = m->tile_flags[row];
        for (i32 col = left; col < right; col++) {
            const u32 f = flags[col];
            if (!(f & LEVEL_TILE_DISPLAY)) continue;
            // A tile rejected here keeps its flags untouched, so a later render can still pick it
            // up once the view has moved over it.
            if (job->view_test && !centre_in_view(c, col, row)) continue;
            const i32 pw = display_part(m->width, col), ph = display_part(m->height, row);
            const u64* tile = display_compose_tile(&setup, rc, col, row, L, f);
            if (L == 0) display_write_tile(setup.images[0], col * 32, row * 32, 32, tile, pw, ph, setup.writer, nullptr);
            else write_dirty_parts(c, L, col, row, tile, pw, ph, setup.writer);
            // The outline is drawn into the display block, so it has to follow the write, which
            // would otherwise cover it.
            if (c->selection_has_content) display_draw_outline(c, rc, L, col, row);
            // Levels 6 to 10 are reduced from the finished level-5 display block, so this comes
            // after both the write and the outline.
            if (L == 5) display_reduce_level5(c->display_images, c->levels, col, row);
            // Earlier flags are kept, the job's bits are added and bit 0x40 is cleared last, so it
            // ends up off even if the job's bits contain it. With f = 0x41 and bits = 0x02 the
            // result is 0x03.
            flags[col] = (u8)((job->bits | job->thumb_bit | f) & 0xBF);
        }
    }
}

} // namespace

// Clips the rectangle, given in level-0 pixels, and renders the flagged tiles of the level beneath
// it. An empty rectangle, a level above 5 or a level that does not exist returns without
// rendering. Callers may pass a negative level cast to u32, which becomes a huge value and is
// rejected the same way.
void display_render_launch(Canvas* canvas, u32 level, const Rect* rect, bool view_test, u32 bits)
{
    // Reset before the early returns, so a launch that renders nothing or runs on the caller alone
    // reads as false.
    display_render_used_pool = false;
    // The layers keep reduced levels up to 5; coarser levels come from the
    // level-5 blocks.
    if (level > 5 || !canvas->levels[level]) return;
    Rect r = *rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > canvas->width) r.right = canvas->width;
    if (r.bottom > canvas->height) r.bottom = canvas->height;
    if (r.left >= r.right || r.top >= r.bottom) return;
    if (canvas->filter_preview && filter_preview_widen_rect) {
        filter_preview_widen_rect(level, &r);
        // Widening can push the rectangle over the canvas edges again, hence the second clip.
        r.left = std::max(r.left, 0);
        r.top = std::max(r.top, 0);
        r.right = std::min(r.right, canvas->width);
        r.bottom = std::min(r.bottom, canvas->height);
    }
    // Called with the final rectangle, still in level-0 pixels, before the first tile is composed,
    // so the preview's results are there when the tiles need them.
    if (canvas->filter_preview && filter_preview_level_hook) filter_preview_level_hook(level, &r);
    const i32 round = (1 << level) - 1;
    // The start is rounded down and the end up, so partly covered level pixels are included; the
    // horizontal bounds also go out to multiples of 4. At level 2 a right edge of 1001 becomes
    // (1001 + 3) >> 2 = 251, then 252.
    RenderJob job = {canvas, level, view_test, bits, canvas->history_thumb_level == (i32)level ? LEVEL_TILE_THUMB : 0u,
                     {(r.left >> level) & ~3, r.top >> level, (((r.right + round) >> level) + 3) & ~3,
                      (r.bottom + round) >> level}};
    // The pool is used once either side reaches 128 level pixels, which is four tiles. Smaller
    // renders run on the caller as worker 0, for which one context is enough.
    if (job.rect.right - job.rect.left >= 128 || job.rect.bottom - job.rect.top >= 128) {
        i32 n = (i32)job_worker_count();
        if (compose_init(n > 0 ? n : 1) < 0) err_abort();
        display_render_used_pool = true;
        // A claimed job: the caller renders from the first row on, and waits
        // only for workers that took a row, never for one still asleep or
        // off its core (a render after every brush flush would otherwise wait
        // for the slowest worker each time).
        job_run_claimed(display_render_worker, &job, nullptr);
    } else {
        if (compose_init(1) < 0) err_abort();
        display_render_worker(1, 0, &job, nullptr);
    }
}

// Stores what the view-tested renders need: the level, the mapping, and the visible area in two
// coordinate systems. view_test_box is in view pixels for centre_in_view, while view_visible_rect
// takes the canvas-pixel rectangle for canvas_render_view_area.
void canvas_set_view_mapping(Canvas* canvas, i32 level, const double mapping[6], const Rect* view_visible,
                             const Rect* canvas_visible)
{
    canvas->display_level = level;
    for (int i = 0; i < 6; i++) canvas->view_mapping[i] = mapping[i];
    // Grown by half the larger side of a mapped tile (rounded up) plus one.
    const double sx = std::fabs(mapping[2]) + std::fabs(mapping[4]);
    const double sy = std::fabs(mapping[3]) + std::fabs(mapping[5]);
    // Without this margin a tile whose centre lies just outside the view would be skipped although
    // part of it shows. An unrotated 32-pixel tile gives 32 / 2 + 1 = 17; the same tile turned by
    // 45 degrees spans about 45.3 pixels and gives 23 + 1 = 24.
    const i32 grow = ceil_exact((sx > sy ? sx : sy) / 2) + 1;
    canvas->view_test_box[0] = view_visible->left - grow;
    canvas->view_test_box[1] = view_visible->top - grow;
    canvas->view_test_box[2] = view_visible->right + grow;
    canvas->view_test_box[3] = view_visible->bottom + grow;
    canvas->view_visible_rect = *canvas_visible;
}

// Copies dirty marks from the display level down to every finer level under the rectangle.
// write_dirty_parts reads the level-0 marks, so a tile marked only at the coarse level would have
// none of its pixels written. At display level 0 there is nothing finer to mark.
void canvas_push_display_marks(Canvas* canvas, const Rect* rect)
{
    const i32 D = canvas->display_level;
    if (D <= 0 || D >= CANVAS_LEVELS) return;
    Rect r = *rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > canvas->width) r.right = canvas->width;
    if (r.bottom > canvas->height) r.bottom = canvas->height;
    if (r.left >= r.right || r.top >= r.bottom) return;
    const MipLevel* md = canvas->levels[D];
    const i32 round = (1 << D) - 1;
    const i32 t0 = r.top >> D >> 5, l0 = r.left >> D >> 5;
    i32 t1 = (((r.bottom + round) >> D) + 31) >> 5, l1 = (((r.right + round) >> D) + 31) >> 5;
    if (t1 > md->full_tiles_y) t1 = md->full_tiles_y;
    if (l1 > md->full_tiles_x) l1 = md->full_tiles_x;
    for (i32 row = t0; row < t1; row++)
        for (i32 col = l0; col < l1; col++) {
            if (!(md->tile_flags[row][col] & LEVEL_TILE_DIRTY)) continue;
            for (i32 L = D - 1; L >= 0; L--) {
                const MipLevel* m = canvas->levels[L];
                // Each step down doubles the tile coordinates. From display level 2, column 3
                // covers columns 6 and 7 at level 1 and columns 12 to 15 at level 0.
                const i32 k = D - L;
                for (i32 y = row << k; y < (row + 1) << k && y < m->full_tiles_y; y++)
                    for (i32 x = col << k; x < (col + 1) << k && x < m->full_tiles_x; x++)
                        m->tile_flags[y][x] |= LEVEL_TILE_DIRTY;
            }
        }
}

// Renders in the active view's level, within its visible area. With push set, the marks go down
// before the launch, because the workers decide from them which parts of a coarse tile to write.
void canvas_render_display_rect(Canvas* canvas, const Rect* rect, u32 bits, bool push)
{
    if (push) canvas_push_display_marks(canvas, rect);
    display_render_launch(canvas, (u32)canvas->display_level, rect, true, bits);
}

// Renders whatever is still flagged in the visible canvas area, such as tiles that earlier renders
// skipped for being out of view. It adds no view bits.
void canvas_render_view_area(Canvas* canvas)
{
    display_render_launch(canvas, (u32)canvas->display_level, &canvas->view_visible_rect, true, 0);
}

void navigator_render_level(Canvas* canvas, i32 level)
{
    if (level >= 0 && level < 5) display_render_launch(canvas, (u32)level, &canvas->rect, false, 0);
}

// Works at level 0 whatever the display level is, and without the view test. Sizes larger than the
// canvas are clipped by the launch.
void canvas_render_level0_rect(Canvas* canvas, i32 width, i32 height)
{
    const Rect r = {0, 0, width, height};
    display_render_launch(canvas, 0, &r, false, 0);
}

// A negative tracking level means there is no thumbnail to render, and the call does nothing.
void canvas_render_thumb_level(Canvas* canvas, const Rect* rect)
{
    if (canvas->history_thumb_level >= 0)
        display_render_launch(canvas, (u32)canvas->history_thumb_level, rect, false, LEVEL_TILE_THUMB);
}

// Brings the active view up to date after a command, by the cheapest of three ways: a full redraw
// already pending in the view, which covers the dirty rectangle too; a render of the dirty
// rectangle; or an update without a rectangle when only change bits are waiting.
void canvas_refresh_views(Canvas* canvas)
{
    ViewRecord* view = canvas->active_view;
    const DisplayServices& vs = display_services;
    if (view && vs.view_full_redraw && vs.view_full_redraw(view)) {
        canvas->dirty_valid = 0;
        canvas->view_update_bits = 0;
        return;
    }
    // Converts the change bits and presents under the render lock; both lock hooks are optional.
    // Without a view or a converter the change bits stay set for a later refresh.
    auto update = [&](const Rect* rect) {
        if (canvas_hooks.render_lock) canvas_hooks.render_lock();
        if (view && canvas->change_bits && vs.view_take_change_bits) {
            canvas->view_update_bits |= (u16)vs.view_take_change_bits(view, canvas->change_bits);
            canvas->change_bits = 0;
        }
        if (view && vs.view_update_canvas_rect) vs.view_update_canvas_rect(view, rect, canvas->view_update_bits);
        if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
    };
    if (canvas->dirty_valid) {
        const Rect r = canvas->dirty_rect;
        // The order matters: the reduced levels are updated first, the display tiles are then
        // rendered from them, and only after that does the view present the pixels.
        canvas_update_mip_levels(canvas, &r);
        canvas_render_display_rect(canvas, &r, LEVEL_TILE_VIEW, true);
        update(&r);
        canvas->dirty_valid = 0;
        canvas->view_update_bits = 0;
    } else if (canvas->change_bits || canvas->view_update_bits) {
        update(nullptr);
        canvas->view_update_bits = 0;
    }
}

// Adds the rectangle to the canvas's changed area and updates marks and reduced levels at once.
// changed_rect is kept as one bounding box, so (0, 0, 10, 10) joined with (50, 50, 60, 60) becomes
// (0, 0, 60, 60); history_thumb_write_changes later narrows it by tile marks.
void canvas_update_rect_now(Canvas* canvas, const Rect* rect)
{
    if (!canvas->changed_valid) {
        canvas->changed_rect = *rect;
        canvas->changed_valid = 1;
    } else {
        Rect& c = canvas->changed_rect;
        if (rect->left < c.left) c.left = rect->left;
        if (rect->top < c.top) c.top = rect->top;
        if (rect->right > c.right) c.right = rect->right;
        if (rect->bottom > c.bottom) c.bottom = rect->bottom;
    }
    canvas_mark_level_tiles(canvas, rect, 0, LEVEL_TILE_CHANGED);
    canvas_update_mip_levels(canvas, rect);
    canvas_push_display_marks(canvas, rect);
    canvas_mark_dirty(canvas, CANVAS_UPDATE_ALL_LEVELS);
}

// Records how far moving content has shifted, as margins in view pixels. Without an active view or
// its vector mapping, the margins and their valid flag stay as they were.
void canvas_note_view_shift(Canvas* canvas, i32 dx, i32 dy, bool uniform)
{
    if (!canvas->active_view || !display_services.view_xform_vector) return;
    const double in[2] = {(double)dx, (double)dy};
    double v[2];
    display_services.view_xform_vector(canvas->active_view, in, v);
    i32* m = canvas->view_margins; // left, top, right, bottom
    if (uniform) {
        // A uniform shift sets all four sides to the length of the mapped vector, replacing larger
        // earlier values. A vector of (3, 4) gives 5 on each side.
        const i32 len = ceil_exact(std::sqrt(v[0] * v[0] + v[1] * v[1]));
        m[0] = m[1] = m[2] = m[3] = len;
    } else {
        // The side moved towards keeps the largest margin seen so far, and the opposite side drops
        // to 0. For a vector of (-3.2, 5) left becomes at least 4 and right 0, while bottom
        // becomes at least 5 and top 0. A zero component takes the second branch and clears only
        // the low side.
        for (int axis = 0; axis < 2; axis++) {
            i32& low = m[axis];
            i32& high = m[axis + 2];
            if (v[axis] < 0) {
                const i32 k = ceil_exact(-v[axis]);
                if (k > low) low = k;
                high = 0;
            } else {
                const i32 k = ceil_exact(v[axis]);
                if (k > high) high = k;
                low = 0;
            }
        }
    }
    canvas->view_margins_valid = 1;
}

// Walks the canvas's layer list and rebuilds textures and effects for the five listed layer types,
// according to their changed-attribute bits. The bits are only read here, not cleared.
void canvas_refresh_layer_effects(Canvas* canvas)
{
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        const u32 t = l->type;
        if (t != LAYER_TYPE_FOLD && t != LAYER_TYPE_NORM && t != LAYER_TYPE_LIWK && t != LAYER_TYPE_SHAP &&
            t != LAYER_TYPE_TEXT)
            continue;
        // Read once before the updates, so the effect decision below does not depend on what the
        // texture update may do to the field.
        const u32 bits = l->attr_changed;
        if (bits & 0xD000u) layer_update_texture(canvas, l);
        // Bit 0x10000 takes precedence over the 0x7A0000 group, so a layer with both gets a single
        // effects update, with the last argument true.
        if (bits & 0x10000u) layer_update_effects(canvas, l, false, true);
        else if (bits & 0x7A0000u) layer_update_effects(canvas, l, false, false);
    }
}

// Finds, for each tile row the quadrilateral touches, the lowest and highest tile column its edges
// reach. Returns null for no rows, for more than 2^20 rows or when the allocation fails; otherwise
// the caller owns the record.
i32* quad_tile_spans(const double corners[8], u32 level)
{
    const Vec2 p[4] = {{corners[0], corners[1]}, {corners[2], corners[3]}, {corners[4], corners[5]},
                       {corners[6], corners[7]}};
    Vec2 q[4] = {p[0], p[1], p[2], p[3]};
    // Puts the corners into a convex order, so that joining consecutive entries of q walks the
    // outline.
    quad_make_convex(&p[0], &p[1], &p[2], &p[3], q);
    const double s = 1.0 / (double)(1 << level);
    double minx = 1e300, miny = 1e300, maxx = -1e300, maxy = -1e300;
    for (Vec2& v : q) {
        v.x *= s;
        v.y *= s;
        minx = v.x < minx ? v.x : minx;
        maxx = v.x > maxx ? v.x : maxx;
        miny = v.y < miny ? v.y : miny;
        maxy = v.y > maxy ? v.y : maxy;
    }
    // Ends are exclusive. A y range of 10 to 70 gives rows 0 up to (70 + 31) >> 5 = 3, so rows 0,
    // 1 and 2.
    const i32 r0 = (i32)std::floor(miny) >> 5, r1 = ((i32)std::ceil(maxy) + 31) >> 5;
    const i32 c0 = (i32)std::floor(minx) >> 5, c1 = ((i32)std::ceil(maxx) + 31) >> 5;
    const i32 rows = r1 - r0;
    if (rows <= 0 || rows > (1 << 20)) return nullptr;
    i32* rec = static_cast<i32*>(mem_alloc(sizeof(i32) * (6 + 2 * (size_t)rows)));
    if (!rec) return nullptr;
    rec[0] = (i32)level;
    rec[1] = rows;
    rec[2] = c0;
    rec[3] = r0;
    rec[4] = c1;
    rec[5] = r1;
    i32* span = rec + 6;
    for (i32 i = 0; i < rows; i++) {
        // Minimum above maximum marks a row without a span yet, and lets the first edge that
        // reaches the row set both values.
        span[2 * i] = 0x7FFFFFFF;
        span[2 * i + 1] = (i32)0x80000000;
    }
    for (int e = 0; e < 4; e++) {
        Vec2 a = q[e], b = q[(e + 1) & 3];
        // A horizontal edge would divide by zero below. Its end points also belong to the
        // neighbouring edges, which contribute their columns.
        if (a.y == b.y) continue;
        if (a.y > b.y) std::swap(a, b);
        // The - 1 keeps an edge ending exactly on a tile border out of the next row: ending at y =
        // 64 gives 63 >> 5 = row 1.
        const i32 first = (i32)std::floor(a.y) >> 5, last = ((i32)std::ceil(b.y) - 1) >> 5;
        for (i32 r = first; r <= last; r++) {
            if (r < r0 || r >= r1) continue;
            // The edge's x range inside this tile row.
            const double y0 = std::max(a.y, (double)(r * 32)), y1 = std::min(b.y, (double)(r * 32 + 32));
            const double xa = a.x + (b.x - a.x) * (y0 - a.y) / (b.y - a.y);
            const double xb = a.x + (b.x - a.x) * (y1 - a.y) / (b.y - a.y);
            // A straight edge has its extreme x values at the two ends of the clipped piece, so
            // those suffice. An edge running from x = 10 to 100 within one row widens its span to
            // columns 0 to 3.
            const i32 lo = (i32)std::floor(std::min(xa, xb)) >> 5, hi = (i32)std::ceil(std::max(xa, xb)) >> 5;
            i32* pair = span + 2 * (r - r0);
            if (lo < pair[0]) pair[0] = lo;
            if (hi > pair[1]) pair[1] = hi;
        }
    }
    return rec;
}

void display_hooks_install()
{
    canvas_hooks.refresh_views = canvas_refresh_views;
    canvas_hooks.refresh_layer_effects = canvas_refresh_layer_effects;
    canvas_compose_hooks_install();
}

// ---- history thumbnail pixels ----

namespace {

// Writes the rectangle header and then its rows, stopping at the first stream error. The rectangle
// is in pixels of the source level, and its right edge must not lie left of its left edge, because
// the width sizes the row buffer.
ErrorCode write_thumb_rect(Canvas* canvas, SectorMemoryStream* stream, const Rect& r)
{
    const i32 head[4] = {r.left, r.top, r.right, r.bottom};
    if (ErrorCode e = memstream_write(stream, head, sizeof head)) return e;
    Image32* image = canvas->display_images[canvas->history_thumb_source_level];
    std::vector<u32> row((size_t)(r.right - r.left));
    for (i32 y = r.top; y < r.bottom; y++) {
        for (i32 x = r.left; x < r.right; x++) {
            // Pixels without an image or a stored block come out in the canvas's fill colour, so
            // the amount written depends only on the rectangle. Pixel (300, 10) lies at 10 * 256 +
            // 44 = 2604 in its block.
            u32* block = image && display_services.image_block ? display_services.image_block(image, x, y) : nullptr;
            row[(size_t)(x - r.left)] = block ? block[(y & 255) * 256 + (x & 255)] : canvas->display_fill;
        }
        if (ErrorCode e = memstream_write(stream, row.data(), (u32)(row.size() * 4))) return e;
    }
    return 0;
}

} // namespace

ErrorCode history_thumb_write_full(Canvas* canvas, SectorMemoryStream* stream)
{
    const i32 T = canvas->history_thumb_level;
    if (T < 0 || T >= CANVAS_LEVELS) return 0;
    // Every tile of the tracking level is flagged first, since the render skips tiles without
    // LEVEL_TILE_DISPLAY.
    canvas_mark_level_tiles(canvas, &canvas->rect, (u32)T, LEVEL_TILE_DISPLAY | LEVEL_TILE_THUMB);
    canvas_render_thumb_level(canvas, &canvas->rect);
    return write_thumb_rect(canvas, stream, {0, 0, canvas->history_thumb_size[0], canvas->history_thumb_size[1]});
}

// Renders the changed area at the tracking level, then writes the marked tiles as source-level
// rectangles. Neighbouring marked tiles in a row are joined into one rectangle, but rows are not
// joined. With no changed area it writes nothing and returns 0; changed_rect itself is left as it
// is.
ErrorCode history_thumb_write_changes(Canvas* canvas, SectorMemoryStream* stream)
{
    const i32 T = canvas->history_thumb_level, S = canvas->history_thumb_source_level;
    if (!canvas->changed_valid || T < 0 || T >= CANVAS_LEVELS) return 0;
    Rect r = canvas->changed_rect;
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > canvas->width) r.right = canvas->width;
    if (r.bottom > canvas->height) r.bottom = canvas->height;
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    canvas_render_thumb_level(canvas, &r);
    const MipLevel* m = canvas->levels[T];
    const i32 round = (1 << T) - 1;
    const i32 t0 = r.top >> T >> 5, l0 = r.left >> T >> 5;
    const i32 t1 = std::min((((r.bottom + round) >> T) + 31) >> 5, m->full_tiles_y);
    const i32 l1 = std::min((((r.right + round) >> T) + 31) >> 5, m->full_tiles_x);
    // Side of one tracking-level tile in source-level pixels, at least 1. Tracking level 3 with
    // source level 1 gives 1 << 7 = 128; tracking level 2 with source level 3 gives 16.
    const i32 unit = T - S + 5 >= 0 ? 1 << (T - S + 5) : 1;
    const i32 sw = canvas->history_thumb_size[0], sh = canvas->history_thumb_size[1];
    for (i32 row = t0; row < t1; row++) {
        u8* flags = m->tile_flags[row];
        for (i32 col = l0; col < l1;) {
            if (!(flags[col] & LEVEL_TILE_THUMB)) {
                col++;
                continue;
            }
            const i32 start = col;
            while (col < l1 && (flags[col] & LEVEL_TILE_THUMB)) flags[col++] &= (u8)~LEVEL_TILE_THUMB;
            // The run's tile bounds scaled to source pixels. The last tile can reach beyond the
            // thumbnail, so a right edge of 128 is cut to 100 for a thumbnail 100 wide.
            Rect run = {start * unit, row * unit, col * unit, (row + 1) * unit};
            run.right = std::min(run.right, sw);
            run.bottom = std::min(run.bottom, sh);
            if (run.left >= run.right || run.top >= run.bottom) continue;
            if (ErrorCode e = write_thumb_rect(canvas, stream, run)) return e;
        }
    }
    return 0;
}

// ---- view shifts and display settings ----

void canvas_shift_views(Canvas* canvas, i32 dx, i32 dy, u32 mode)
{
    if (mode == 7) {
        double o[2] = {0, 0};
        if (canvas->active_view && display_services.view_origin) display_services.view_origin(canvas->active_view, o);
        const double W = canvas->width, H = canvas->height;
        // Scales the origin by the ratio of the two widths and keeps the difference as the shift.
        // With W = 1200, dx = 100 and an origin of 50, the factor is 1200 / 1000 and the shift is
        // 60 - 50 = 10. The test avoids a division by zero and then leaves dx unchanged. An
        // unavailable origin counts as 0 and gives no shift.
        if (W - 2.0 * dx != 0) dx = (i32)std::nearbyint(W / (W - 2.0 * dx) * o[0] - o[0]);
        if (H - 2.0 * dy != 0) dy = (i32)std::nearbyint(H / (H - 2.0 * dy) * o[1] - o[1]);
    }
    if (display_services.views_shift) display_services.views_shift(canvas, dx, dy);
}

// Sets the global fill, then updates each listed canvas that is not temporary. Pending work is
// committed before the images are refilled, and the canvas is invalidated before its views refresh
// so that they draw with the new fill.
void canvas_display_fill_changed(u32 value)
{
    display_fill = value;
    for (Canvas* c = canvas_list.first; c; c = c->next) {
        if (c->temporary) continue;
        canvas_commit_pending(c);
        if (display_services.image_refill)
            for (Image32* im : c->display_images)
                if (im) display_services.image_refill(im, value);
        c->display_fill = value;
        canvas_invalidate_all(c);
        // A zero shift moves nothing but still makes every view of the canvas redraw fully.
        canvas_shift_views(c, 0, 0, 0);
        canvas_refresh_views(c);
        canvas_mark_dirty(c, CANVAS_UPDATE_ALL_LEVELS);
    }
}

namespace {

// The values read at a change; 0 keeps the current one (a set fill is
// opaque, a set size positive), so a change queued after another one that
// is not yet applied does not undo it.
struct DisplaySettingsValues {
    u32 fill;
    i32 thumbnail_size;
};

// Runs inside the session on its copy of the values. Comparing with the current settings avoids
// redrawing every canvas when nothing has changed.
void apply_display_settings(Session* s)
{
    const auto* v = (const DisplaySettingsValues*)s->data;
    if (!v) return;
    if (v->fill && v->fill != display_fill) canvas_display_fill_changed(v->fill);
    if (v->thumbnail_size > 0 && v->thumbnail_size != layer_thumbnail_size) canvas_set_thumbnail_size(v->thumbnail_size);
}

} // namespace

void display_settings_changed()
{
    // The main window's skin belongs to this thread, which rebuilds it in
    // place at a new DPI or colour scheme: it is read here, and the session
    // gets a copy of the values.
    DisplaySettingsValues v = {0, 0};
    // Without the service both values stay 0, which apply_display_settings takes as no change.
    if (display_services.display_settings) display_services.display_settings(&v.fill, &v.thumbnail_size);
    if (!session_in_sync_work() && session_none_blocking())
        session_queue_sync(apply_display_settings, nullptr, nullptr, 0, nullptr, &v, sizeof v);
    else
        session_queue_background(apply_display_settings, nullptr, nullptr, 105, nullptr, &v, sizeof v);
}
