/*
 * Reads back the edges stored in a rasteriser's buckets, checks where they lie, and computes
 * coverage from them without a sweep. For coverage, each distinct edge is moved to clip
 * coordinates and leaves signed amounts in the pixel columns it crosses; a running sum along the
 * row then turns these into signed coverage. Rectangle entries are left out of the edge list, so
 * they do not show in the coverage or the area.
 */
#include "vrtest.h"

#include <cmath>
#include <initializer_list>
#include <set>
#include <sstream>

std::vector<const RasterEdge*> vrtest_edges(const VectorRasteriser* r)
{
    std::vector<const RasterEdge*> out;
    std::set<const RasterEdge*> seen;
    // An edge can sit in the buckets of several rows. The set lets it through once, so that
    // vrtest_coverage doesn't add its area twice.
    for (i32 row = 0; row < r->grid_height; row++)
        for (const BucketEntry* b = r->buckets[row].first; b; b = b->next)
            if (!vraster_entry_is_rect(b) && seen.insert(b->edge).second) out.push_back(b->edge);
    return out;
}

std::string vrtest_check_buckets(const VectorRasteriser* r)
{
    std::ostringstream s;
    const double L = r->clip.left, T = r->clip.top, R = r->clip.right, B = r->clip.bottom;
    for (i32 row = 0; row < r->grid_height; row++) {
        const double y0 = (double)((r->grid_top + row) << r->shift), y1 = y0 + r->unit;
        for (const BucketEntry* b = r->buckets[row].first; b; b = b->next) {
            if (vraster_entry_is_rect(b)) continue;
            const RasterEdge* e = b->edge;
            for (const Vec2& p : {e->start, e->end})
                if (!(p.x >= L && p.x <= R && p.y >= T && p.y <= B)) {
                    s << "edge point (" << p.x << ", " << p.y << ") outside the clip in row " << row;
                    return s.str();
                }
            const double lo = std::fmin(e->start.y, e->end.y), hi = std::fmax(e->start.y, e->end.y);
            // The edge's range, widened to whole pixels, must overlap the row. For a row 0..16, an
            // edge from y 16.5 to 20 is reported, as floor(16.5) is 16, while one from 15.5 to 20
            // passes.
            if (std::ceil(hi) <= y0 || std::floor(lo) >= y1) {
                s << "edge y " << lo << ".." << hi << " in bucket row " << row << " (" << y0 << ".." << y1 << ")";
                return s.str();
            }
        }
        if (r->buckets[row].first && !r->buckets[row].last) return "bucket without a last entry";
    }
    return "";
}

namespace {

// Adds the signed area right of the segment to the accumulation rows (one
// extra column), the method of the classic accumulation rasterisers.
void accumulate(std::vector<double>& a, int w, int h, double x0, double y0, double x1, double y1)
{
    if (y0 == y1) return;
    double dir = 1;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1;
    }
    const double dxdy = (x1 - x0) / (y1 - y0);
    double x = x0;
    // Moves x to where the edge crosses y = 0: from x = 2, y = -4 with slope 0.5 it becomes 4.
    if (y0 < 0) x -= y0 * dxdy;
    const int ys = (int)std::fmax(0, std::floor(y0)), ye = (int)std::fmin(h, std::ceil(y1));
    // An edge on the right border, x = w, writes columns w and w + 1, hence two spare columns.
    // vrtest_coverage must allocate with the same stride.
    const int stride = w + 2;
    for (int y = ys; y < ye; y++) {
        double* row = &a[(size_t)y * stride];
        const double dy = std::fmin(y + 1, y1) - std::fmax(y, y0);
        const double xn = x + dxdy * dy;
        const double d = dy * dir;
        const double xa = std::fmin(x, xn), xb = std::fmax(x, xn);
        const double xaf = std::floor(xa);
        const int xai = (int)xaf;
        const double xbc = std::ceil(xb);
        const int xbi = (int)xbc;
        // Within one column the amount is split by the mean x: a full-height edge at x = 2.25
        // leaves 0.75 in column 2 and 0.25 in column 3, which sum to 1 from there on.
        if (xbi <= xai + 1) {
            const double xm = 0.5 * (x + xn) - xaf;
            row[xai] += d - d * xm;
            row[xai + 1] += d * xm;
        } else {
            // Across several columns, a0 and am are the end triangles and the parts add up to d.
            // An edge from x = 0 to 2 over one row leaves 0.25, 0.5 and 0.25, so the running sum
            // reads 0.25, 0.75, 1.
            const double s = 1 / (xb - xa);
            const double f0 = xa - xaf;
            const double a0 = 0.5 * s * (1 - f0) * (1 - f0);
            const double f1 = xb - xbc + 1;
            const double am = 0.5 * s * f1 * f1;
            row[xai] += d * a0;
            if (xbi == xai + 2) {
                row[xai + 1] += d * (1 - a0 - am);
            } else {
                const double a1 = s * (1.5 - f0);
                row[xai + 1] += d * (a1 - a0);
                for (int xi = xai + 2; xi < xbi - 1; xi++) row[xi] += d * s;
                const double a2 = a1 + (xbi - xai - 3) * s;
                row[xbi - 1] += d * (1 - a2 - am);
            }
            row[xbi] += d * am;
        }
        x = xn;
    }
}

} // namespace

std::vector<double> vrtest_coverage(const VectorRasteriser* r)
{
    const int w = r->clip.right - r->clip.left, h = r->clip.bottom - r->clip.top;
    std::vector<double> acc((size_t)(w + 2) * (h > 0 ? h : 0), 0.0);
    for (const RasterEdge* e : vrtest_edges(r))
        accumulate(acc, w, h, e->start.x - r->clip.left, e->start.y - r->clip.top, e->end.x - r->clip.left,
                   e->end.y - r->clip.top);
    std::vector<double> out((size_t)w * (h > 0 ? h : 0));
    for (int y = 0; y < h; y++) {
        double sum = 0;
        for (int x = 0; x < w; x++) {
            sum += acc[(size_t)y * (w + 2) + x];
            out[(size_t)y * w + x] = sum;
        }
    }
    return out;
}

double vrtest_area(const VectorRasteriser* r)
{
    double total = 0;
    // Overlaps count once: a pixel at -2 adds 1, one at 0.25 adds 0.25.
    for (double v : vrtest_coverage(r)) total += std::fmin(std::fabs(v), 1.0);
    return total;
}

double vrtest_at(const VectorRasteriser* r, const std::vector<double>& cov, int x, int y)
{
    return cov[(size_t)y * (r->clip.right - r->clip.left) + x];
}
