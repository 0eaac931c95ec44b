/*
 * Places, tests and joins rectangles by per-axis comparisons; results are complete before out is
 * written, so out may be an input.
 */
#include "raster/rect.h"

namespace {

inline i32 min32(i32 a, i32 b) { return a < b ? a : b; }
inline i32 max32(i32 a, i32 b) { return a > b ? a : b; }
inline double mind(double a, double b) { return a < b ? a : b; }
inline double maxd(double a, double b) { return a > b ? a : b; }

} // namespace

void rect_move_inside(Rect* out, const Rect* bounds, const Rect* r)
{
    Rect m = *r;
    if (m.right > bounds->right) {
        // Must come before m.right is overwritten. Bounds 0..10 and r -2..13 give -5..10, and the
        // else keeps the left side from then being pulled in.
        m.left -= m.right - bounds->right;
        m.right = bounds->right;
    } else if (m.left < bounds->left) {
        m.right += bounds->left - m.left;
        m.left = bounds->left;
    }
    if (m.bottom > bounds->bottom) {
        m.top -= m.bottom - bounds->bottom;
        m.bottom = bounds->bottom;
    } else if (m.top < bounds->top) {
        m.bottom += bounds->top - m.top;
        m.top = bounds->top;
    }
    *out = m;
}

bool rect_overlaps(const Rect* a, const Rect* b)
{
    i32 xlo = min32(a->left, a->right), xhi = max32(a->left, a->right);
    i32 ylo = min32(a->top, a->bottom), yhi = max32(a->top, a->bottom);
    // Both edges of b are tested against each side, so a reversed b works, and a zero-width b
    // strictly inside a counts as overlapping.
    if ((b->left <= xlo && b->right <= xlo) || (b->left >= xhi && b->right >= xhi)) return false;
    if ((b->top <= ylo && b->bottom <= ylo) || (b->top >= yhi && b->bottom >= yhi)) return false;
    return true;
}

void rect_centre_box(Rect* out, const Rect* r, i32 w, i32 h)
{
    Rect c;
    // A box wider than r starts at r's left edge. An odd remainder goes right: width 10 with w = 5
    // gives 2..7.
    c.left = r->left + (max32(0, (r->right - r->left) - w) >> 1);
    c.top = r->top + (max32(0, (r->bottom - r->top) - h) >> 1);
    c.right = min32(r->right, c.left + w);
    c.bottom = min32(r->bottom, c.top + h);
    *out = c;
}

void rectd_union(RectD* out, const RectD* a, const RectD* b)
{
    *out = {mind(a->x0, b->x0), mind(a->y0, b->y0), maxd(a->x1, b->x1), maxd(a->y1, b->y1)};
}
