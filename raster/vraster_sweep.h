// Internals shared by the three sweeps: run set-up, unit buffers, row resets
// and the tracing of one edge through the pixels of a unit row.
#pragma once

#include <cmath>

#include "raster/vraster_cover.h"

// A block from the pool, or the framework abort.
void* vraster_take_block(Dapool* pool);
// Releases what the previous run still holds and clears the unit bitmap and
// records of the range; false when the context was never prepared for r.
bool vraster_begin_run(const VectorRasteriser* r, CoverageContext* c, i32 x0, i32 x1, bool lists);
// Unit u's buffers, taken (cleared) on its first touch: flag words and
// either the cells or the piece lists.
UnitCells* vraster_touch_unit(CoverageContext* c, i32 u, bool lists);
// Every pixel row: no bands but one with top 0 and counters 0, carry 0.
void vraster_reset_rows(CoverageContext* c);
void vraster_band_clear_crossings(CoverageContext* c, BandNode* band);

// Traces edge e through the pixels of one unit row. Coordinates are relative
// to the range origin (ox, oy in pixels); the unit row covers rows Y0 to
// Y0 + unit. For each piece of the edge inside one pixel, with column Q
// (0 <= Q < width) and row H within the unit, emit(Q, H, x0, y0, x1, y1)
// receives its ends as offsets from the pixel's corner in the edge's own
// direction. Rows are walked downwards and each row's span from left to
// right. The x of the edge at a pixel row boundary is computed the same way
// in every unit row, so shared ends of neighbouring pieces agree exactly.
template <class Emit>
void vraster_trace_edge(const RasterEdge* e, double ox, double oy, double Y0, int unit, i64 width, Emit&& emit)
{
    const double sx = e->start.x - ox, sy = e->start.y - oy, ex = e->end.x - ox, ey = e->end.y - oy;
    if (!(sy < ey) && !(ey < sy)) return; // horizontal (or not a number): no height
    const bool down = sy < ey;
    const double tx = down ? sx : ex, ty = down ? sy : ey, bx = down ? ex : sx, by = down ? ey : sy;
    const double Y1 = Y0 + unit;
    if (ty >= Y1 || by <= Y0) return;
    const double minx = tx < bx ? tx : bx, maxx = tx < bx ? bx : tx;
    const double k = (bx - tx) / (by - ty);
    auto x_at = [&](double y) {
        const double x = tx + (y - ty) * k;
        return x < minx ? minx : (x > maxx ? maxx : x);
    };
    double cx = tx, cy = ty;
    if (cy < Y0) {
        cy = Y0;
        cx = x_at(Y0);
    }
    double lx = bx, ly = by;
    if (ly > Y1) {
        ly = Y1;
        lx = x_at(Y1);
    }
    double H = std::floor(cy);
    while (cy < ly) {
        const double ny = H + 1 < ly ? H + 1 : ly;
        const double nx = ny == ly ? lx : x_at(ny);
        const int row = (int)(H - Y0);
        // The span (cx, cy) -> (nx, ny) of this pixel row, walked left to right.
        const bool rightwards = down ? cx <= nx : nx <= cx;
        const double xl = cx < nx ? cx : nx, xr = cx < nx ? nx : cx;
        const double yl = cx < nx ? cy : ny, yr = cx < nx ? ny : cy;
        if (xl == xr) {
            const double Q = std::floor(xl);
            if (Q >= 0 && Q < (double)width) {
                const double fx = xl - Q;
                if (down)
                    emit((i64)Q, row, fx, cy - H, fx, ny - H);
                else
                    emit((i64)Q, row, fx, ny - H, fx, cy - H);
            }
        } else if (xr > 0 && xl < (double)width) {
            const double slope = (yr - yl) / (xr - xl);
            const double ymin = cy, ymax = ny;
            auto y_at = [&](double x) {
                const double y = yl + (x - xl) * slope;
                return y < ymin ? ymin : (y > ymax ? ymax : y);
            };
            double Q = std::floor(xl), xs = xl, ys = yl;
            if (Q < 0) {
                Q = 0;
                xs = 0;
                ys = y_at(0);
            }
            for (; Q < (double)width; Q += 1) {
                const double xe = Q + 1 < xr ? Q + 1 : xr;
                const double ye = xe == xr ? yr : y_at(xe);
                if (rightwards)
                    emit((i64)Q, row, xs - Q, ys - H, xe - Q, ye - H);
                else
                    emit((i64)Q, row, xe - Q, ye - H, xs - Q, ys - H);
                if (xe >= xr) break;
                xs = xe;
                ys = ye;
            }
        }
        cx = nx;
        cy = ny;
        H += 1;
    }
}

// Traces the run of edges from first (with all_paths, every edge up to the
// next rectangle entry; otherwise those sharing the first edge's fill mode,
// paint value and winding mask) into per-pixel piece lists, then resets the
// row records. Pieces are clamped to the pixel when clamp is set. Returns
// the entry after the run.
BucketEntry* vraster_collect_pieces(const VectorRasteriser* r, CoverageContext* c, i32 y, i32 x0, BucketEntry* first,
                                    bool all_paths, bool clamp);

// Unit output shared by the resolutions: pixels with a flag bit are resolved
// (resolve(row, list, &carry) -> value), the others take the row's carry,
// from left to right. Returns what is carried out of the unit: 0 nothing, 1
// the same non-zero value in every row (*uniform), 2 rows differ.
template <class T, class Resolve>
int vraster_cell_walk(CoverageContext* c, i32 u, T* out, i32 stride, T* uniform, Resolve&& resolve)
{
    const i32 unit = c->unit;
    UnitCells* cells = vraster_unit_has_cells(c, u) ? &c->units[u] : nullptr;
    for (i32 i = 0; i < unit; i++) {
        RowRecord* row = &c->rows[i];
        T e = (T)row->carry;
        const u32 w = cells ? cells->flags[i] : 0;
        T* o = out + (size_t)i * stride;
        if (!w) {
            for (i32 j = 0; j < unit; j++) o[j] = e;
            continue;
        }
        for (i32 j = 0; j < unit; j++) {
            if (w >> j & 1) {
                u64 carry = 0;
                o[j] = (T)resolve(row, &cells->lists[i * unit + j], &carry);
                e = (T)carry;
            } else {
                o[j] = e;
            }
        }
        row->carry = (u64)e;
    }
    const u64 first = c->rows[0].carry;
    for (i32 i = 1; i < unit; i++)
        if (c->rows[i].carry != first) {
            *uniform = 0;
            return 2;
        }
    *uniform = (T)first;
    return first != 0 ? 1 : 0;
}

// Context checks of the cell functions: rows to resolve into.
void vraster_require_rows(const CoverageContext* c);
