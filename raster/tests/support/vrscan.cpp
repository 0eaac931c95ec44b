/*
 * Scans a prepared coverage context into flat, clip-sized arrays, and works out pixel coverage of
 * polygons by exact geometry as a reference. A scan takes one unit row at a time: it begins the
 * row, sweeps a run of bucket entries, reads the units left in the context and ends the run, until
 * the sweep returns null. The context is shared working state, so a run's cells are read before
 * the run is ended. The mask and surface scans add runs up, while the colour and layer scans
 * overwrite. The reference cuts contours into trapezoids and sums their area per pixel.
 */
#include "vrscan.h"

#include <algorithm>
#include <cmath>

namespace {

i32 clip_w(const VectorRasteriser* r) { return r->clip.right - r->clip.left; }
i32 clip_h(const VectorRasteriser* r) { return r->clip.bottom - r->clip.top; }

// Calls put(x, y, value) for each pixel of a unit's buffer that lies in the clip.
template <class T, class Put>
void put_unit(const VectorRasteriser* r, i32 ux, i32 uy, const T* buf, Put&& put)
{
    for (i32 i = 0; i < r->unit; i++)
        for (i32 j = 0; j < r->unit; j++) {
            // Units can stick out past the clip, so positions are tested before put uses them as
            // indices. With shift 4, ux = 1 and a clip left of 20, column j = 3 gives 16 + 3 - 20
            // = -1 and is dropped.
            const i64 x = ((i64)ux << r->shift) + j - r->clip.left, y = ((i64)uy << r->shift) + i - r->clip.top;
            if (x >= 0 && y >= 0 && x < clip_w(r) && y < clip_h(r)) put((i32)x, (i32)y, buf[i * r->unit + j]);
        }
}

// The consumers' walk over the units of one run.
template <class T, class Cell, class Put>
void walk_run(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1, VrscanWalk walk, Cell&& cell,
              Put&& put)
{
    std::vector<T> buf((size_t)r->unit * r->unit);
    int state = 0;
    T uniform = 0;
    for (i32 u = 0; u < x1 - x0; u++) {
        const bool has = vraster_unit_has_cells(c, u);
        // The shortcut leaves state and uniform as they are, so a single result 1 fills a whole
        // stretch of units without cells, until a unit with cells is resolved. The resolve-all
        // walk bypasses it and calls cell for each unit.
        if (!has && walk == vrscan_consumer_walk && state != 2) {
            if (state == 1) {
                std::fill(buf.begin(), buf.end(), uniform);
                put_unit(r, x0 + u, y, buf.data(), put);
            }
            continue;
        }
        state = cell(u, buf.data(), &uniform);
        put_unit(r, x0 + u, y, buf.data(), put);
    }
}

void mask_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, VrscanWalk walk,
               std::vector<u16>* out)
{
    const i32 w = clip_w(r);
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        // Rows are dealt out by their distance from grid_top: with count 3, index 1 takes the
        // second, fifth and eighth rows. Calls that differ in index therefore write separate unit
        // rows of out.
        if (((y - r->grid_top) % count) != index) continue;
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_mask(r, c, y, x0, x1, e, nullptr, nullptr);
            walk_run<u16>(r, c, y, x0, x1, walk,
                          [&](i32 u, u16* buf, u16* uni) { return vraster_cell_mask16(r, c, u, buf, r->unit, uni); },
                          [&](i32 x, i32 yy, u16 v) {
                              u16& o = (*out)[(size_t)yy * w + x];
                              o = (u16)std::min<u32>(0x4000, (u32)o + v);
                          });
            vraster_row_end(r, c, x1 - x0);
        }
    }
}

void colour_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, VrscanWalk walk,
                 std::vector<u32>* out)
{
    const i32 w = clip_w(r);
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        if (((y - r->grid_top) % count) != index) continue;
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_edges(r, c, y, x0, x1, e);
            // Values are stored, not added, so the later of two runs wins. Pixels of skipped units
            // keep what an earlier run left.
            walk_run<u32>(r, c, y, x0, x1, walk,
                          [&](i32 u, u32* buf, u32* uni) { return vraster_cell_colour32(r, c, u, buf, r->unit, uni); },
                          [&](i32 x, i32 yy, u32 v) { (*out)[(size_t)yy * w + x] = v; });
            vraster_row_end(r, c, x1 - x0);
            if (e && vraster_entry_is_rect(e)) e = vraster_sweep_edges(r, c, y, x0, x1, e);
        }
    }
}

// Reads the surface cells of one run: per pixel row a carry runs across the
// units of the range; put(x, y, v) with v the signed sum.
template <class Put> void read_surface_run(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, i32 x1, Put&& put)
{
    // Pixel rows form the outer loop because the carry has to run through one row across all units
    // before the next row restarts at 0.
    for (i32 i = 0; i < r->unit; i++) {
        i32 carry = 0;
        for (i32 u = 0; u < x1 - x0; u++) {
            const UnitCells* cells = vraster_unit_has_cells(c, u) ? &c->units[u] : nullptr;
            for (i32 j = 0; j < r->unit; j++) {
                i32 v = carry;
                // A column whose flag bit is clear takes the plain carry. With a carry of 0, a
                // cell of area 0x8000 and cover 0x10000 gives this pixel 0x8000 and the following
                // ones 0x10000, as cover takes effect one pixel later than area.
                if (cells && (cells->flags[i] >> j & 1)) {
                    v += cells->cells[i * r->unit + j].area;
                    carry += cells->cells[i * r->unit + j].cover;
                }
                const i64 x = ((i64)(x0 + u) << r->shift) + j - r->clip.left;
                const i64 yy = ((i64)y << r->shift) + i - r->clip.top;
                // The clip test comes after the carry update, so cells left of the clip still
                // count for the pixels inside it.
                if (x >= 0 && yy >= 0 && x < clip_w(r) && yy < clip_h(r)) put((i32)x, (i32)yy, v);
            }
        }
    }
}

} // namespace

std::vector<u16> vrscan_mask(const VectorRasteriser* r, CoverageContext* c, VrscanWalk walk)
{
    std::vector<u16> out((size_t)clip_w(r) * clip_h(r), 0);
    mask_rows(r, c, 1, 0, walk, &out);
    return out;
}

void vrscan_mask_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, std::vector<u16>* out)
{
    mask_rows(r, c, count, index, vrscan_consumer_walk, out);
}

std::vector<u32> vrscan_colour(const VectorRasteriser* r, CoverageContext* c, VrscanWalk walk)
{
    std::vector<u32> out((size_t)clip_w(r) * clip_h(r), 0);
    colour_rows(r, c, 1, 0, walk, &out);
    return out;
}

void vrscan_colour_rows(const VectorRasteriser* r, CoverageContext* c, i32 count, i32 index, std::vector<u32>* out)
{
    colour_rows(r, c, count, index, vrscan_consumer_walk, out);
}

std::vector<u64> vrscan_layer(const VectorRasteriser* r, CoverageContext* c, const VectorLayerStyle* style)
{
    const i32 w = clip_w(r);
    std::vector<u64> out((size_t)w * clip_h(r), 0);
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_edges(r, c, y, x0, x1, e);
            walk_run<u64>(r, c, y, x0, x1, vrscan_consumer_walk,
                          [&](i32 u, u64* buf, u64* uni) {
                              return vraster_cell_layer64(r, c, u, style, buf, r->unit, uni);
                          },
                          [&](i32 x, i32 yy, u64 v) { out[(size_t)yy * w + x] = v; });
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return out;
}

std::vector<u16> vrscan_surface(const VectorRasteriser* r, CoverageContext* c, const u16* table)
{
    const i32 w = clip_w(r);
    std::vector<u16> out((size_t)w * clip_h(r), 0);
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_surface(r, c, y, x0, x1, e, nullptr, nullptr);
            read_surface_run(r, c, y, x0, x1, [&](i32 x, i32 yy, i32 v) {
                // Negating in unsigned arithmetic gives the magnitude even for the smallest i32,
                // which has no positive counterpart.
                const u32 m = v < 0 ? 0u - (u32)v : (u32)v;
                // Full coverage is settled before the lookup, which keeps m >> 6 at 1023 or less.
                // Half a pixel, 0x8000, gives index 512 and, without a table, 16 * 512 = 0x2000,
                // half of 0x4000.
                const u32 k = m >= 0x10000 ? 0x4000 : (table ? table[m >> 6] : 16 * (m >> 6));
                u16& o = out[(size_t)yy * w + x];
                o = (u16)std::min<u32>(0x4000, (u32)o + k);
            });
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return out;
}

std::vector<double> vrscan_surface_signed(const VectorRasteriser* r, CoverageContext* c)
{
    const i32 w = clip_w(r);
    std::vector<double> out((size_t)w * clip_h(r), 0);
    for (i32 y = r->grid_top; y < r->grid_bottom; y++) {
        i32 x0, x1;
        BucketEntry* e = vraster_row_begin(r, c, y, &x0, &x1);
        while (e) {
            e = vraster_sweep_surface(r, c, y, x0, x1, e, nullptr, nullptr);
            // Sign and size are kept, so opposite windings can cancel: a v of -0x8000 adds -0.5.
            read_surface_run(r, c, y, x0, x1, [&](i32 x, i32 yy, i32 v) { out[(size_t)yy * w + x] += v / 65536.0; });
            vraster_row_end(r, c, x1 - x0);
        }
    }
    return out;
}

// ---- exact reference ----

namespace {

struct RefEdge {
    double x0, y0, x1, y1; // top to bottom
    int dir;               // +1 going down
    double x_at(double y) const { return x0 + (x1 - x0) * (y - y0) / (y1 - y0); }
};

// Shoelace sum over the closed outline. The absolute value makes the vertex order irrelevant: a
// unit square sums to 2 or -2 and gives 1.
double polygon_area(const std::vector<Vec2>& p)
{
    double a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const Vec2& u = p[i];
        const Vec2& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return std::fabs(a) / 2;
}

// Sutherland-Hodgman against x >= lo (keep_above) or x <= hi.
std::vector<Vec2> clip_x(const std::vector<Vec2>& in, double k, bool keep_above)
{
    std::vector<Vec2> out;
    for (size_t i = 0; i < in.size(); i++) {
        const Vec2& a = in[i];
        const Vec2& b = in[(i + 1) % in.size()];
        // Points on the line count as inside. When ia and ib differ, a.x and b.x differ too, so
        // the division below can't be by zero.
        const bool ia = keep_above ? a.x >= k : a.x <= k, ib = keep_above ? b.x >= k : b.x <= k;
        if (ia) out.push_back(a);
        if (ia != ib) out.push_back({k, a.y + (b.y - a.y) * (k - a.x) / (b.x - a.x)});
    }
    return out;
}

} // namespace

namespace {

// Cuts the plane into slabs between all vertex and crossing heights (and the
// pixel rows), so that no two edges cross inside a slab; between
// neighbouring edges the path on top (the highest index covering there, -1
// for none) is constant, and each such trapezoid is clipped to every pixel
// column: add(row, column, area, top path).
template <class Add> void slab_walk(const std::vector<RefPath>& paths, int w, int h, Add&& add)
{
    std::vector<RefEdge> edges;
    std::vector<int> owner;
    std::vector<double> ys;
    for (size_t k = 0; k < paths.size(); k++)
        for (const auto& c : paths[k].contours)
            for (size_t i = 0; i < c.size(); i++) {
                const Vec2& a = c[i];
                const Vec2& b = c[(i + 1) % c.size()];
                // The height is recorded before horizontal edges are dropped, so their vertices
                // still bound slabs. Stored edges must have y0 < y1, because x_at divides by the
                // difference.
                ys.push_back(a.y);
                if (a.y == b.y) continue;
                if (a.y < b.y)
                    edges.push_back({a.x, a.y, b.x, b.y, 1});
                else
                    edges.push_back({b.x, b.y, a.x, a.y, -1});
                owner.push_back((int)k);
            }
    for (size_t i = 0; i < edges.size(); i++)
        for (size_t j = i + 1; j < edges.size(); j++) {
            const RefEdge& p = edges[i];
            const RefEdge& q = edges[j];
            const double dx1 = p.x1 - p.x0, dy1 = p.y1 - p.y0, dx2 = q.x1 - q.x0, dy2 = q.y1 - q.y0;
            const double den = dx1 * dy2 - dy1 * dx2;
            if (den == 0) continue;
            const double t = ((q.x0 - p.x0) * dy2 - (q.y0 - p.y0) * dx2) / den;
            const double s = ((q.x0 - p.x0) * dy1 - (q.y0 - p.y0) * dx1) / den;
            // t and s are the crossing's positions along the two edges. The tests are strict
            // because a meeting at an end point is already in ys as a vertex height.
            if (t > 0 && t < 1 && s > 0 && s < 1) ys.push_back(p.y0 + t * dy1);
        }
    // Cutting at whole pixel rows keeps a slab inside one row, so the floor of its middle height
    // names that row.
    for (int y = 0; y <= h; y++) ys.push_back(y);
    std::sort(ys.begin(), ys.end());
    for (size_t k = 0; k + 1 < ys.size(); k++) {
        const double ya = std::max(ys[k], 0.0), yb = std::min(ys[k + 1], (double)h);
        if (!(yb > ya)) continue;
        const double ym = (ya + yb) / 2;
        const int row = (int)std::floor(ym);
        struct Cut {
            double xm, xa, xb;
            int dir, path;
        };
        std::vector<Cut> cuts;
        for (size_t i = 0; i < edges.size(); i++) {
            const RefEdge& e = edges[i];
            if (e.y0 < ym && ym < e.y1) cuts.push_back({e.x_at(ym), e.x_at(ya), e.x_at(yb), e.dir, owner[i]});
        }
        // Sorted by the middle, since edges may meet at the top or bottom of the slab and tie
        // there.
        std::sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.xm < b.xm; });
        std::vector<int> wind(paths.size(), 0);
        // The last cut opens no span: the contours are closed, so nothing is covered to its right.
        for (size_t i = 0; i + 1 < cuts.size(); i++) {
            wind[cuts[i].path] += cuts[i].dir;
            int top = -1;
            // The search runs from the last path down, so the first hit is the one on top. Where
            // two contours of one path wind the same way, the winding is 2: mask 1 gives 0,
            // uncovered, and mask -1 gives 2, covered.
            for (int p = (int)paths.size() - 1; p >= 0 && top < 0; p--)
                if ((wind[p] & paths[p].mask) != 0) top = p;
            if (top < 0) continue;
            const std::vector<Vec2> trap = {{cuts[i].xa, ya}, {cuts[i + 1].xa, ya}, {cuts[i + 1].xb, yb}, {cuts[i].xb, yb}};
            const double lo = std::min(cuts[i].xa, cuts[i].xb), hi = std::max(cuts[i + 1].xa, cuts[i + 1].xb);
            // A right side exactly on a column border doesn't reach into the next column: lo =
            // 1.25 and hi = 3 give columns 1 to 2.
            const int j0 = std::max(0, (int)std::floor(lo)), j1 = std::min(w - 1, (int)std::ceil(hi) - 1);
            for (int j = j0; j <= j1; j++) {
                const std::vector<Vec2> part = clip_x(clip_x(trap, j, true), j + 1, false);
                if (part.size() >= 3) add(row, j, polygon_area(part), top);
            }
        }
    }
}

} // namespace

std::vector<double> vrref_coverage(const Contours& contours, int mask, int w, int h)
{
    std::vector<double> out((size_t)w * h, 0.0);
    slab_walk({{contours, mask, 0}}, w, h, [&](int row, int j, double a, int) { out[(size_t)row * w + j] += a; });
    return out;
}

std::vector<std::array<double, 4>> vrref_colour(const std::vector<RefPath>& paths, int w, int h)
{
    std::vector<std::array<double, 4>> out((size_t)w * h, {0, 0, 0, 0});
    slab_walk(paths, w, h, [&](int row, int j, double a, int top) {
        // top is at least 0 here, as slab_walk drops uncovered spans. Half a pixel under a colour
        // byte of 0xFF adds 127.5.
        for (int k = 0; k < 4; k++) out[(size_t)row * w + j][k] += a * (paths[top].colour >> (8 * k) & 0xFF);
    });
    return out;
}

void vrref_fill(VectorRasteriser* r, const Contours& contours, u8 winding, i32 paint)
{
    vraster_path_begin(r);
    for (const auto& c : contours) {
        // The first point opens the subpath, so a contour must not be empty. The close call adds
        // the side back to it.
        vraster_move_to(r, &c[0]);
        for (size_t i = 1; i < c.size(); i++) vraster_line_to(r, 0, 0, &c[i]);
        vraster_close_subpath(r, 0, 0);
    }
    vraster_path_fill(r, winding, 0, paint);
    vraster_path_discard(r);
}
