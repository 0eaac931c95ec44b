// Mask sweep: exact 16-bit coverage (0..0x4000) under each path's winding
// mask. The sweep keeps, per pixel, the pieces of the edges that pass
// through it. Resolving a pixel cuts its row into horizontal bands at every
// piece end (pieces that cross are split at their crossing first), so that
// inside a band every piece spans the full height and keeps its x order;
// the x at half height then gives each band's covered width exactly:
//   area = sum over bands of height * (width where (winding & mask) != 0)
// The bands keep their winding from pixel to pixel, so the state flows to the
// right, and pixels without pieces take the row's carried coverage.
#include <cmath>
#include <cstring>

#include "foundation/dapool.h"
#include "foundation/err.h"
#include "raster/line.h"
#include "raster/vraster_sweep.h"
#include "raster/vtree.h"

namespace {

const u32 ROW_END = 0x10000;

inline i32 fixed(double v) { return (i32)std::lrint(v * 65536.0); }
inline i32 clamp_row(i32 v) { return v < 0 ? 0 : (v > (i32)ROW_END ? (i32)ROW_END : v); }

inline double orient(double ax, double ay, double bx, double by, double px, double py)
{
    return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
}

// Both ends of each piece strictly on opposite sides of the other's line.
bool pieces_cross(const RasterPiece* a, const RasterPiece* b)
{
    const double d1 = orient(a->x0, a->y0, a->x1, a->y1, b->x0, b->y0);
    const double d2 = orient(a->x0, a->y0, a->x1, a->y1, b->x1, b->y1);
    if (!(d1 * d2 < 0)) return false;
    const double d3 = orient(b->x0, b->y0, b->x1, b->y1, a->x0, a->y0);
    const double d4 = orient(b->x0, b->y0, b->x1, b->y1, a->x1, a->y1);
    return d3 * d4 < 0;
}

inline double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

RasterPiece* piece_after(CoverageContext* c, PieceList* list, RasterPiece* at, const RasterPiece* src, Vec2 from)
{
    RasterPiece* p = (RasterPiece*)vraster_take_block(c->piece_pool);
    *p = *src;
    p->x0 = from.x;
    p->y0 = from.y;
    p->prev = at;
    p->next = at->next;
    if (at->next)
        at->next->prev = p;
    else
        list->last = p;
    at->next = p;
    return p;
}

// Splits every pair of pieces that cross properly at their crossing, so that
// no two pieces cross afterwards. Pieces only ever get shorter, and the new
// part of a split piece goes right after it, so every pair is tested once
// with extents no smaller than its final ones.
void split_crossings(CoverageContext* c, PieceList* list, i32 count)
{
    // Hundreds of edges crossing inside one pixel (crafted input) would make
    // this quartic: past a bound on the pair tests and on the pieces the
    // pixel keeps its remaining crossings unsplit, which only makes that
    // pixel's coverage approximate.
    i32 tests = 1 << 18;
    i32 pieces = count;
    const i32 max_pieces = 4 * count + 128;
    for (RasterPiece* a = list->first; a; a = a->next) {
        for (RasterPiece* b = a->next; b; b = b->next) {
            if (--tests < 0 || pieces > max_pieces) return;
            if (!pieces_cross(a, b)) continue;
            const Vec2 p0 = {a->x0, a->y0}, p1 = {a->x1, a->y1}, q0 = {b->x0, b->y0}, q1 = {b->x1, b->y1};
            Vec2 x;
            if (!line_intersect(&p0, &p1, &q0, &q1, &x)) continue;
            // Keep the crossing inside both pieces' boxes.
            const double lx = std::fmax(std::fmin(p0.x, p1.x), std::fmin(q0.x, q1.x));
            const double hx = std::fmin(std::fmax(p0.x, p1.x), std::fmax(q0.x, q1.x));
            const double ly = std::fmax(std::fmin(p0.y, p1.y), std::fmin(q0.y, q1.y));
            const double hy = std::fmin(std::fmax(p0.y, p1.y), std::fmax(q0.y, q1.y));
            x.x = clampd(x.x, lx, hx);
            x.y = clampd(x.y, ly, hy);
            piece_after(c, list, a, a, x);
            piece_after(c, list, b, b, x);
            a->x1 = b->x1 = x.x;
            a->y1 = b->y1 = x.y;
            pieces += 2;
        }
    }
}

} // namespace

void vraster_require_rows(const CoverageContext* c)
{
    if (c->rows) return;
    err_app(ERRCAT_INCOHERENT, L"vraster: a coverage context without piece lists cannot resolve pixels.");
    err_abort();
}

BucketEntry* vraster_collect_pieces(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, BucketEntry* first,
                                    bool all_paths, bool clamp)
{
    const i32 n = c->run_units, shift = r->shift, unit = r->unit;
    const double ox = (double)((i64)x0 << shift), oy = (double)((i64)r->grid_top << shift);
    const double Y0 = (double)((i64)(y - r->grid_top) << shift);
    const RasterEdge* e0 = first->edge;
    BucketEntry* e = first;
    for (; e && !vraster_entry_is_rect(e); e = e->next) {
        const RasterEdge* edge = e->edge;
        if (!all_paths && (edge->fill_mode != e0->fill_mode || edge->paint != e0->paint || edge->winding != e0->winding))
            break;
        vraster_trace_edge(edge, ox, oy, Y0, unit, (i64)n << shift,
                           [&](i64 q, int row, double fx0, double fy0, double fx1, double fy1) {
                               const i32 u = (i32)(q >> shift), j = (i32)(q & (unit - 1));
                               UnitCells* cells = vraster_touch_unit(c, u, true);
                               PieceList* list = &cells->lists[row * unit + j];
                               RasterPiece* p = (RasterPiece*)vraster_take_block(c->piece_pool);
                               if (clamp) {
                                   fx0 = clampd(fx0, 0, 1);
                                   fy0 = clampd(fy0, 0, 1);
                                   fx1 = clampd(fx1, 0, 1);
                                   fy1 = clampd(fy1, 0, 1);
                               }
                               *p = RasterPiece{fx0, fy0, fx1, fy1, (RasterEdge*)edge, nullptr, nullptr, list->last};
                               if (list->last)
                                   list->last->next = p;
                               else
                                   list->first = p;
                               list->last = p;
                               cells->flags[row] |= 1u << j;
                           });
    }
    vraster_reset_rows(c);
    return e;
}

BucketEntry* vraster_sweep_mask(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1,
                                BucketEntry* first, u8* fill_mode, i32* paint)
{
    if (y < r->grid_top || y >= r->grid_bottom) return nullptr;
    if (!vraster_begin_run(r, c, x0, x1, true)) return nullptr;
    if (!first) return nullptr;
    if (vraster_entry_is_rect(first)) return first->next;
    const RasterEdge* e0 = first->edge;
    c->run_winding = (i32)(i8)e0->winding;
    if (fill_mode) *fill_mode = e0->fill_mode;
    if (paint) *paint = e0->paint;
    return vraster_collect_pieces(r, c, y, x0, first, false, true);
}

void band_split_at(CoverageContext* c, RowRecord* row, u32 key)
{
    if (key == 0 || key >= ROW_END || band_tree_find(row, key)) return;
    BandNode* b = (BandNode*)vraster_take_block(c->band_pool);
    memset(b, 0, sizeof(*b));
    b->top = key;
    BandNode* successor = nullptr;
    band_tree_insert(row, b, &successor);
    fragment_list_link(&row->first_band, &row->last_band, b, successor);
    const BandNode* split = b->prev;
    if (!split) return;
    memcpy(b->counters, split->counters, sizeof(b->counters));
    for (const PathNode* p = split->first_path; p; p = p->next) {
        PathNode* q = (PathNode*)vraster_take_block(c->piece_pool);
        *q = *p;
        q->left = q->right = q->next = q->prev = nullptr;
        pathnode_tree_insert(b, q);
    }
}

void band_add_crossing(CoverageContext* c, BandNode* band, RasterEdge* edge, i32 x, int direction)
{
    CrossingNode* n = (CrossingNode*)vraster_take_block(c->piece_pool);
    memset(n, 0, sizeof(*n));
    n->edge = edge;
    n->x = x;
    n->direction = (i8)direction;
    crossing_tree_insert(band, n);
}

void vraster_pixel_bands(CoverageContext* c, RowRecord* row, PieceList* list)
{
    i32 count = 0;
    for (RasterPiece* p = list->first; p; p = p->next) {
        p->candidate = p->next;
        count++;
    }
    // Two pieces that cross (an X inside one pixel) would otherwise be
    // measured at mid-band as if they did not, so any pair is split.
    if (count >= 2) split_crossings(c, list, count);

    i32 previous = 0;
    for (const RasterPiece* p = list->first; p; p = p->next) {
        const i32 a = clamp_row(fixed(p->y0)), b = clamp_row(fixed(p->y1));
        if (a != previous) band_split_at(c, row, (u32)a);
        band_split_at(c, row, (u32)b);
        previous = b;
    }

    for (const RasterPiece* p = list->first; p; p = p->next) {
        const i32 a = clamp_row(fixed(p->y0)), b = clamp_row(fixed(p->y1));
        if (a == b) continue;
        const int direction = a < b ? -1 : 1;
        const i32 top = a < b ? a : b, bottom = a < b ? b : a;
        const i32 xt = fixed(a < b ? p->x0 : p->x1), xb = fixed(a < b ? p->x1 : p->x0);
        const i32 xlo = xt < xb ? xt : xb, xhi = xt < xb ? xb : xt;
        const double dxdy = p->edge->dxdy;
        BandNode* band = band_tree_find(row, (u32)top);
        i32 x = xt;
        while (band) {
            const i32 nt = band->next ? (i32)band->next->top : (i32)ROW_END;
            if (bottom <= nt) {
                band_add_crossing(c, band, p->edge, (x + xb) >> 1, direction);
                break;
            }
            const double v = std::nearbyint((double)(nt - (i32)band->top) * dxdy + x);
            const i32 xn = v < xlo ? xlo : (v > xhi ? xhi : (i32)v);
            band_add_crossing(c, band, p->edge, (x + xn) >> 1, direction);
            x = xn;
            band = band->next;
        }
    }
    vraster_free_pieces(c, list);
}

u32 vraster_pixel_mask(CoverageContext* c, RowRecord* row, PieceList* list, i32 mask, u16* carry)
{
    vraster_pixel_bands(c, row, list);
    i64 d = 0;
    i32 covered = 0;
    for (BandNode* band = row->first_band; band; band = band->next) {
        const i64 b = band->top, f = band->next ? band->next->top : ROW_END;
        i32 g = band->counters[0];
        bool h;
        if (band->first_crossing) {
            i64 l = 0, p = 0;
            for (const CrossingNode* x = band->first_crossing; x; x = x->next) {
                if ((mask & g) != 0) l += x->x - p;
                g += x->direction;
                p = x->x;
            }
            h = (mask & g) != 0;
            d += ((f - b) * (h ? l - p + 0x10000 : l)) >> 16;
        } else {
            h = (mask & g) != 0;
            if (h) d += f - b;
        }
        band->counters[0] = g;
        if (h) covered += (i32)(f - b);
    }
    *carry = (u16)(covered >> 2);
    // Neighbouring bands with the same winding become one.
    for (BandNode* band = row->first_band; band; band = band->next) {
        vraster_band_clear_crossings(c, band);
        while (band->next && band->next->counters[0] == band->counters[0]) {
            BandNode* lower = band->next;
            band_tree_remove(row, lower->top);
            fragment_list_unlink(&row->first_band, &row->last_band, lower);
            vraster_band_clear_crossings(c, lower);
            band_node_free(c, lower);
        }
    }
    if (d < 0) d = 0;
    if (d > 0x10000) d = 0x10000;
    return (u32)(d >> 2);
}

int vraster_cell_mask16(const VectorRasteriser* r, CoverageContext* c, i32 u, u16* out, i32 stride, u16* uniform)
{
    (void)r;
    vraster_require_rows(c);
    const i32 mask = c->run_winding;
    u16 value = 0;
    const int result = vraster_cell_walk<u16>(c, u, out, stride, &value, [&](RowRecord* row, PieceList* list, u64* carry) {
        u16 k = 0;
        const u32 v = vraster_pixel_mask(c, row, list, mask, &k);
        *carry = k;
        return v;
    });
    if (uniform) *uniform = value;
    return result;
}
