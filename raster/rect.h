// Integer and floating-point rectangles.
#pragma once

#include "foundation/base.h"

// {left, top, right, bottom}; right and bottom are exclusive. Empty when
// left >= right or top >= bottom.
struct Rect {
    i32 left, top, right, bottom;
};

// Bounds of geometry in floating point: left, top, right, bottom.
struct RectD {
    double x0, y0, x1, y1;
};

inline bool rect_is_empty(const Rect* r) { return r->left >= r->right || r->top >= r->bottom; }

// False when either is empty or they share no pixel (touching edges share
// none); out is then left untouched. Otherwise writes the intersection to out
// when given. Inline: the dab paths call it per dab and tile.
inline bool rect_intersect(Rect* out, const Rect* a, const Rect* b)
{
    if (rect_is_empty(b) || rect_is_empty(a)) return false;
    const Rect r = {a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
                    a->right < b->right ? a->right : b->right, a->bottom < b->bottom ? a->bottom : b->bottom};
    if (rect_is_empty(&r)) return false;
    if (out) *out = r;
    return true;
}
// {min left, min top, max right, max bottom}, without an emptiness test.
inline void rect_union(Rect* out, const Rect* a, const Rect* b)
{
    *out = {a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
            a->right > b->right ? a->right : b->right, a->bottom > b->bottom ? a->bottom : b->bottom};
}
// Moves r, keeping its size, to lie inside bounds where it fits; a rectangle
// wider than the bounds ends aligned on the right (bottom) edge.
void rect_move_inside(Rect* out, const Rect* bounds, const Rect* r);
// a is normalised per axis, b taken as it is; touching is not overlapping.
bool rect_overlaps(const Rect* a, const Rect* b);
// A w x h box centred in r, clipped to r.
void rect_centre_box(Rect* out, const Rect* r, i32 w, i32 h);
void rectd_union(RectD* out, const RectD* a, const RectD* b);
