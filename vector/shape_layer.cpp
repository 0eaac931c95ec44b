// The shape layer renderer: outlines into the canvas's rasteriser on the
// calling thread, then a tile job that resolves each tile's fill and line
// coverage into the shape's fragments.
#include "vector/shape_layer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "document/vecmodel.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/jobcost.h"
#include "foundation/mem.h"
#include "foundation/thread.h"
#include "history/pixop.h"
#include "pixel/pixel_format.h"
#include "raster/bezier.h"
#include "raster/vector_style.h"
#include "raster/vraster.h"
#include "raster/vraster_cover.h"

namespace {

const Rect k_inverted = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};

void widen(Rect* r, const Rect* by)
{
    if (by->left > by->right || by->top > by->bottom) return;
    if (r->left > r->right || r->top > r->bottom) *r = *by;
    else rect_union(r, r, by);
}

Vec2 at(const Path* p, const Vec2& v) { return {p->header.origin_x + v.x, p->header.origin_y + v.y}; }

struct Bevel {
    float length, roundness;
};

// A point's own bevel where it has one, else the path's.
Bevel bevel_of(const ControlPoint* cp, const Bevel& path_default)
{
    if (cp->bevel && cp->bevel->bevellen > 0.0f) return {cp->bevel->bevellen, cp->bevel->bevelrnd * 0.01f};
    return path_default;
}

// The outline of one path (two points or more) into the rasteriser's path
// list, with the segment and path bounds; the fill and stroke outlines are
// added from it under the ids 4i and 4i + 1.
void path_outlines(VectorRasteriser* r, const Shape* shape, Path* path, i32 i)
{
    path->bounds = k_inverted;
    auto* first = static_cast<ControlPoint*>(path->ctlpts.first);
    if (!first || !first->next) return;
    const LineProperties* line = path->line_props;
    const Bevel fallback = line ? Bevel{line->bevellen, line->bevelrnd * 0.01f} : Bevel{0.0f, 0.0f};
    vraster_path_begin(r);
    const Vec2 start = at(path, first->body.pos);
    vraster_move_to(r, &start);
    for (ControlPoint* cp = first; cp; cp = cp->next) {
        ControlPoint* next = path_ctlpt_next(path, cp);
        if (!next) {
            cp->segment_bounds = k_inverted; // the end of an open path
            break;
        }
        const Bevel b = bevel_of(cp, fallback);
        const Vec2 p0 = at(path, cp->body.pos), p3 = at(path, next->body.pos);
        if (cp->body.corner && next->body.corner) {
            vraster_line_to(r, b.length, b.roundness, &p3);
            const Vec2 piece[2] = {p0, p3};
            segment_bounds_px(piece, 1, &cp->segment_bounds);
        } else {
            const Vec2 c1 = at(path, cp->body.handle_out), c2 = at(path, next->body.handle_in);
            vraster_bezier_to(r, b.length, b.roundness, &c1, &c2, &p3);
            const Vec2 piece[4] = {p0, c1, c2, p3};
            segment_bounds_px(piece, 3, &cp->segment_bounds);
        }
        widen(&path->bounds, &cp->segment_bounds);
        if (next == first) break;
    }
    if (path->header.closed && first->next->next) {
        const Bevel b = bevel_of(static_cast<const ControlPoint*>(path->ctlpts.last), fallback);
        vraster_close_subpath(r, b.length, b.roundness);
    }
    if (shape->props.fillcat) vraster_path_fill(r, (u8)-1, 0, 4 * i);
    if (line && line->linecat) vraster_path_stroke(r, line->linewd * 0.5f, line->linewd * 0.5f, 4 * i + 1);
    vraster_path_discard(r);
}

// A tile row to resolve and its estimated work (row_work).
struct ShapeRow {
    i32 row;
    double work;
};

struct ShapeTilesJob {
    VectorRasteriser* raster;
    Layer* layer;
    Shape* shape;
    VectorLayerStyle style;
    u64 fill; // in the layer's depth
    // The tile rows whose buckets hold edges (no other row has a tile to
    // resolve), dearest first where handed off; claimed a row at a time by
    // the runners.
    const ShapeRow* rows;
    i32 row_count;
    volatile i32 next_row;
    volatile i32 runners; // runners that resolved a row
    // The caller's own share beside the workers: its rows' work and time.
    double runner0_work;
    double runner0_ns;
    ListHead batch[THREAD_WORKER_MAX];
};

// Gives the fragment a block the emitter writes the tile's colours into;
// returns what the emitter carries to the columns that follow (0 nothing, 1
// one value in *solid, 2 rows that differ).
int emit_block(const ShapeTilesJob& j, CoverageContext* ctx, i32 u, u32 pool, TileFragment* f, u64* solid)
{
    const PixelFormat* pf = j.layer->pixel_format;
    void* block = pf->tile_alloc(pool);
    if (!block) err_abort();
    f->flags = FRAGMENT_OWN_BLOCK;
    f->data = (u64)(uintptr_t)block;
    int carried;
    if (pf->bytes_per_pixel == 8) {
        u64 v = 0;
        carried = vraster_cell_layer64(j.raster, ctx, u, &j.style, static_cast<u64*>(block), 32, &v);
        *solid = v;
    } else {
        u32 v = 0;
        carried = vraster_cell_layer32(j.raster, ctx, u, &j.style, static_cast<u32*>(block), 32, &v);
        *solid = v;
    }
    // A tile the outline only grazes may come out as one value: kept as
    // that value (or nothing), it needs no block in the layer either.
    if (pf->is_uniform(block, 1024)) {
        const u64 v = pf->get_pixel(block, 0);
        pf->tile_free(pool, block);
        f->flags = v ? FRAGMENT_SOLID : 0;
        f->data = v;
    }
    return carried;
}

void tiles_row(const ShapeTilesJob& j, CoverageContext* ctx, i32 row, u32 pool, ListHead* batch)
{
    Layer* layer = j.layer;
    TileGrid* g = layer->levels[0];
    auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
    i32 x0 = 0, x1 = 0;
    BucketEntry* e = vraster_row_begin(j.raster, ctx, row, &x0, &x1);
    if (!e || x0 >= x1) return;
    struct RowEnd {
        const VectorRasteriser* r;
        CoverageContext* c;
        i32 n;
        ~RowEnd() { vraster_row_end(r, c, n); }
    } end = {j.raster, ctx, x1 - x0};
    // No rectangle entries are added, so one sweep takes every edge.
    vraster_sweep_edges(j.raster, ctx, row, x0, x1, e);
    const bool in_rows = g && trees && row >= g->top && row < g->bottom;
    int state = 0; // carried from the left: 0 outside, 1 one value, 2 rows differ
    u64 solid = 0;
    for (i32 u = 0; u < x1 - x0; u++) {
        const i32 col = x0 + u;
        const bool edge = vraster_unit_has_cells(ctx, u);
        if (!edge && state == 0) continue;
        auto* f = static_cast<TileFragment*>(mem_alloc_moderated_zero(sizeof(TileFragment)));
        if (!f) err_abort();
        f->key = j.shape->z_order;
        f->tile_x = col;
        f->tile_y = row;
        f->shape = j.shape;
        f->render = layer->pixel_format->maskpaint_over;
        f->release = layer->pixel_format->tile_free;
        f->value = j.fill;
        if (edge || state == 2) {
            // Units are resolved from left to right, also those that
            // cannot be kept: the carries of the row depend on it.
            struct Guard {
                TileFragment* f;
                u32 pool;
                ~Guard()
                {
                    if (f) fragment_free(pool, f);
                }
            } guard = {f, pool};
            state = emit_block(j, ctx, u, pool, f, &solid);
            guard.f = nullptr;
        } else {
            f->flags = FRAGMENT_SOLID;
            f->data = solid;
        }
        if (!f->flags || !in_rows || col < g->left || col >= g->right) {
            fragment_free(pool, f);
            continue;
        }
        TileFragment** root = &trees[(size_t)(row - g->top) * (size_t)g->width + (size_t)(col - g->left)];
        if (fragment_insert(root, batch, f) < 0) {
            fragment_free(pool, f);
            err_app(ERRCAT_INCOHERENT, L"Shape order conflicts.");
            err_abort();
        }
        tilegrid_row_need(g, row);
        g->flag_plane[row][col] |= TILE_ENTRY_PENDING;
    }
}

// The estimated work of one tile row: each edge in its bucket is swept, and
// every tile column it spans in the row is resolved into a block (a long
// edge along the row costs a block a column; a steep one, one tile).
double row_work(const VectorRasteriser* r, i32 row)
{
    if (row < r->grid_top || row >= r->grid_bottom) return 0;
    const double y0 = (double)row * 32.0, y1 = y0 + 32.0;
    double w = 0;
    for (const BucketEntry* e = r->buckets[row - r->grid_top].first; e; e = e->next) {
        w += 1.0;
        if (vraster_entry_is_rect(e)) continue;
        const RasterEdge* g = e->edge;
        const double dy = g->end.y - g->start.y;
        double xa = g->start.x, xb = g->end.x;
        if (std::fabs(dy) > 1e-9) {
            // The edge's x where it enters and leaves the row.
            const double ta = std::clamp((y0 - g->start.y) / dy, 0.0, 1.0);
            const double tb = std::clamp((y1 - g->start.y) / dy, 0.0, 1.0);
            xa = g->start.x + (g->end.x - g->start.x) * ta;
            xb = g->start.x + (g->end.x - g->start.x) * tb;
        }
        const double span = std::fabs(xb - xa) / 32.0;
        if (span > 0) w += std::min(span, 1e6);
    }
    return w;
}

// What resolving a unit of row work (row_work) cost on this thread, and a
// hand-off; before they are measured, what a quiet machine shows. A shape
// of a few tile rows costs less than waking the workers, and a layer drawn
// shape by shape woke them for each: on 15 workers of a loaded machine its
// 100 shapes took twice one worker's time.
thread_local JobCosts t_tiles_costs;
const double kRowWorkNs = 300.0, kTilesHandoffNs = 30000.0;

// Room for the rows of a drawing, kept from one to the next.
thread_local std::vector<ShapeRow> t_rows;

// The tile rows of the clip rectangle that hold edges, resolved inline or
// by the workers as the measured costs say (a single row always inline:
// there is nothing to share). Handed off, the rows are claimed dearest
// first: the top and bottom rows of a shape hold most of its edge tiles,
// and one of them claimed last kept every other runner waiting for it.
void tiles_run(ShapeTilesJob* j, const Rect& clip)
{
    const VectorRasteriser* r = j->raster;
    const i32 top = std::max(clip.top >> 5, r->grid_top);
    const i32 bottom = std::min((i32)(((i64)clip.bottom + 31) >> 5), r->grid_bottom);
    t_rows.clear();
    double units = 0;
    for (i32 row = top; row < bottom; row++) {
        if (!r->buckets[row - r->grid_top].first) continue;
        const ShapeRow sr = {row, row_work(r, row)};
        t_rows.push_back(sr);
        units += sr.work;
    }
    const i32 count = (i32)t_rows.size();
    if (!count) return;
    j->rows = t_rows.data();
    j->row_count = count;
    // No more runners than rows can work at once: the decision weighs the
    // work spread over those alone.
    const u32 n = std::min(job_pool() ? job_worker_count() : 1u, (u32)count);
    void** args = tilework_args();
    const bool workers = count > 1 && job_costs_hand_off(&t_tiles_costs, units, n, kRowWorkNs, kTilesHandoffNs);
    const i64 start = job_clock_now();
    if (workers) {
        std::stable_sort(t_rows.begin(), t_rows.end(),
                         [](const ShapeRow& a, const ShapeRow& b) { return a.work > b.work; });
        job_run_claimed(shape_draw_tiles, j, args);
        const double ns = job_clock_ns_since(start);
        if (j->runner0_work > 0) job_costs_shared(&t_tiles_costs, j->runner0_ns, j->runner0_work);
        job_costs_handed_off(&t_tiles_costs, ns, units, std::max((i32)j->runners, 1), kRowWorkNs);
    } else {
        shape_draw_tiles(1, 0, j, args ? args[0] : nullptr);
        job_costs_inline(&t_tiles_costs, job_clock_ns_since(start), units);
    }
}

// Clears the rasteriser on every way out of a drawing.
struct RasterClear {
    VectorRasteriser* r;
    ~RasterClear() { vraster_clear(r); }
};

} // namespace

void segment_bounds_px(const Vec2* piece, int kind, Rect* out)
{
    RectD b;
    if (kind == 3) {
        CubicBezier c = {{piece[0], piece[1], piece[2], piece[3]}};
        bezier_bounds(&c, &b);
    } else {
        b = {std::fmin(piece[0].x, piece[1].x), std::fmin(piece[0].y, piece[1].y), std::fmax(piece[0].x, piece[1].x),
             std::fmax(piece[0].y, piece[1].y)};
    }
    auto clamp = [](double v) -> i32 {
        return v <= (double)INT_MIN ? INT_MIN : v >= (double)INT_MAX ? INT_MAX : (i32)v;
    };
    *out = {clamp(std::floor(b.x0)), clamp(std::floor(b.y0)), clamp(std::ceil(b.x1)), clamp(std::ceil(b.y1))};
}

void shape_draw_tiles(i32 count, i32 index, void* data, void* arg)
{
    auto* j = static_cast<ShapeTilesJob*>(data);
    auto* w = static_cast<TileWorkRecord*>(arg);
    auto* ctx = w ? static_cast<CoverageContext*>(w->raster) : nullptr;
    if (!ctx || vraster_coverage_prepare(ctx, j->raster) != 0) err_abort();
    // Beside the workers, the caller times its own rows: they show a unit
    // cost gone stale.
    const bool timed = index == 0 && count > 1;
    const i64 start = timed ? job_clock_now() : 0;
    double work = 0;
    bool joined = false;
    // Rows are claimed, not striped: a worker that wakes late (or never,
    // on a loaded machine) leaves its rows to the runners already there,
    // where a striped job waited for every worker. A row's blocks come from
    // the pool of the runner that resolves it.
    for (i32 k; (k = __atomic_fetch_add(&j->next_row, 1, __ATOMIC_ACQ_REL)) < j->row_count;) {
        if (!joined) __atomic_add_fetch(&j->runners, 1, __ATOMIC_ACQ_REL), joined = true;
        work += j->rows[k].work;
        tiles_row(*j, ctx, j->rows[k].row, (u32)index, &j->batch[index]);
    }
    if (timed) {
        j->runner0_work = work;
        j->runner0_ns = job_clock_ns_since(start);
    }
}

void shape_layer_draw(Canvas* canvas, Layer* layer, void* shape_arg, Rect* tile_rect)
{
    VectorRasteriser* r = canvas ? canvas->rasteriser : nullptr;
    if (!r) {
        if (shape_arg) err_abort();
        return;
    }
    RasterClear clear = {r};
    auto* shape = static_cast<Shape*>(shape_arg);
    if (!shape) return;
    const PixelFormat* pf = layer->pixel_format;
    // The layer resolution writes four or two 16-bit channels a pixel.
    if (!pf || (pf->bytes_per_pixel != 8 && pf->bytes_per_pixel != 4)) return;
    const Rect clip = canvas->rect;
    if (vraster_reset(r, &clip) != 0) err_abort();
    shape->bounds = k_inverted;
    i32 i = 0;
    for (Path* p = static_cast<Path*>(shape->paths.first); p; p = p->shape_next, i++) {
        path_outlines(r, shape, p, i);
        widen(&shape->bounds, &p->bounds);
    }
    if (vraster_failed(r)) err_abort();

    ShapeTilesJob job = {};
    job.raster = r;
    job.layer = layer;
    job.shape = shape;
    job.fill = shape->props.fillcat ? pixop_color_for_depth(layer->depth, shape->props.color) : 0;
    const u64 line = pixop_color_for_depth(layer->depth, shape->props.line_color);
    for (int ch = 0; ch < 4; ch++) {
        job.style.fill_colour[ch] = (u16)(job.fill >> (16 * ch));
        job.style.stroke_colour[ch] = (u16)(line >> (16 * ch));
    }
    job.style.stroke_mode = shape->props.lineclip;
    job.style.fill_over_stroke = shape->props.fillmrgf;
    // The fragments made before a failure still go to the shape, which
    // frees them with its others.
    struct Adopt {
        ShapeTilesJob& j;
        ~Adopt()
        {
            for (ListHead& b : j.batch) shape_fragments_append(j.shape, &b);
        }
    } adopt = {job};
    tiles_run(&job, clip);
    if (tile_rect) widen(tile_rect, &clip);
}
