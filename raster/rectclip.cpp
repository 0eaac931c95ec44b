#include "raster/rectclip.h"

int rect_clip_margins(const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1, Margins* out)
{
    *out = {0, 0, 0, 0};
    if (rect_is_empty(bounds)) return 0;
    const i32 L = bounds->left, T = bounds->top, R = bounds->right, B = bounds->bottom;
    bool outside = false, clipped = false;
    if (x0 < L) {
        clipped = true;
        if (x1 <= L) outside = true;
        out->left = x1 <= L ? x1 - x0 : L - x0;
    }
    if (y0 < T) {
        clipped = true;
        if (y1 <= T) outside = true;
        out->top = y1 <= T ? y1 - y0 : T - y0;
    }
    if (x1 > R) {
        clipped = true;
        if (x0 >= R) outside = true;
        out->right = x0 >= R ? x1 - x0 : x1 - R;
    }
    if (y1 > B) {
        clipped = true;
        if (y0 >= B) outside = true;
        out->bottom = y0 >= B ? y1 - y0 : y1 - B;
    }
    return outside ? 0 : clipped ? 2 : 1;
}

int rect_clip_margins_rect(const Rect* bounds, const Rect* r, Margins* out)
{
    return rect_clip_margins(bounds, r->left, r->top, r->right, r->bottom, out);
}

namespace {

// One axis of rect_pull_into_bounds: the low side, then the high side, each
// seeing the result of the one before.
void pull_low(i32 lo, i32* a0, i32* a1, i32* margin)
{
    *margin = 0;
    if (*a0 >= lo) return;
    if (*a1 > lo) {
        *margin = lo - *a0;
        return;
    }
    i32 w = *a1 - *a0;
    if (w == 0) {
        *a0 = *a1 = lo;
        return;
    }
    // Same width, its last column on lo.
    *a0 = lo - (w - 1);
    *a1 = lo + 1;
    *margin = w - 1;
}

void pull_high(i32 hi, i32* a0, i32* a1, i32* margin)
{
    *margin = 0;
    if (*a1 <= hi) return;
    if (*a0 < hi) {
        *margin = *a1 - hi;
        return;
    }
    i32 w = *a1 - *a0;
    if (w == 0) {
        *a0 = *a1 = hi;
        return;
    }
    // Same width, its first column on hi - 1.
    *a0 = hi - 1;
    *a1 = hi - 1 + w;
    *margin = w - 1;
}

} // namespace

void rect_pull_into_bounds(const Rect* bounds, Rect* r, Margins* out)
{
    if (rect_is_empty(bounds)) {
        *r = {bounds->left, bounds->top, bounds->left, bounds->top};
        *out = {0, 0, 0, 0};
        return;
    }
    pull_low(bounds->left, &r->left, &r->right, &out->left);
    pull_low(bounds->top, &r->top, &r->bottom, &out->top);
    pull_high(bounds->right, &r->left, &r->right, &out->right);
    pull_high(bounds->bottom, &r->top, &r->bottom, &out->bottom);
}

namespace {

typedef unsigned __int128 u128;

// Coordinates span up to 2^32 - 1, so k * N reaches almost 2^64, beyond a
// signed 64-bit product; the set-up computes in 128 bits and the walk needs
// only additions.
inline u64 minor_offset(u64 k, u64 n, u64 m, u64* error)
{
    u128 v = (u128)k * n + (m >> 1);
    *error = (u64)(v % m);
    return (u64)(v / m);
}

} // namespace

int line_clip_setup(LineClip* out, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1)
{
    if (rect_is_empty(bounds)) return 0;
    i64 dx = (i64)x1 - x0, dy = (i64)y1 - y0;
    u64 adx = (u64)(dx < 0 ? -dx : dx), ady = (u64)(dy < 0 ? -dy : dy);
    LineClip c;
    c.x_major = adx >= ady;
    c.m = c.x_major ? adx : ady;
    c.n = c.x_major ? ady : adx;
    i64 maj0 = c.x_major ? x0 : y0, maj1 = c.x_major ? x1 : y1;
    i64 min0 = c.x_major ? y0 : x0;
    c.major_step = maj1 < maj0 ? -1 : 1;
    c.minor_step = (c.x_major ? y1 < y0 : x1 < x0) ? -1 : 1;
    const i64 maj_lo = c.x_major ? bounds->left : bounds->top;
    const i64 maj_hi = (c.x_major ? bounds->right : bounds->bottom) - 1;  // inclusive
    const i64 min_lo = c.x_major ? bounds->top : bounds->left;
    const i64 min_hi = (c.x_major ? bounds->bottom : bounds->right) - 1;

    // Major axis: steps [first, last] whose major coordinate is inside.
    i64 near = c.major_step > 0 ? maj_lo : maj_hi, far = c.major_step > 0 ? maj_hi : maj_lo;
    i64 s = c.major_step;
    if ((maj0 - far) * s > 0 || (near - maj1) * s > 0) return 0;  // wholly beyond one edge
    u64 first = (near - maj0) * s > 0 ? (u64)((near - maj0) * s) : 0;
    u64 last = (maj1 - far) * s > 0 ? (u64)((far - maj0) * s) : c.m;

    // Minor axis: the offset f(k) = floor((k*N + floor(M/2)) / M) never
    // decreases, so the steps whose minor coordinate is inside also form one
    // range: f(k) >= need_lo and f(k) <= need_hi.
    i64 need_lo = c.minor_step > 0 ? min_lo - min0 : min0 - min_hi;
    i64 need_hi = c.minor_step > 0 ? min_hi - min0 : min0 - min_lo;
    if (need_hi < 0) return 0;
    if (c.m == 0) {
        if (need_lo > 0) return 0;
    } else {
        const u64 half = c.m >> 1;
        if (need_lo > 0) {
            // Smallest k with k*N + M/2 >= need_lo * M.
            if (c.n == 0) return 0;
            u128 target = (u128)(u64)need_lo * c.m;
            u128 k = target <= half ? 0 : (target - half + c.n - 1) / c.n;
            if (k > last) return 0;
            if (k > first) first = (u64)k;
        }
        if (c.n != 0) {
            // Largest k with k*N + M/2 < (need_hi + 1) * M.
            u128 limit = (u128)((u64)need_hi + 1) * c.m;
            if (limit <= half) return 0;
            u128 k = (limit - half - 1) / c.n;
            if (k < first) return 0;
            if (k < last) last = (u64)k;
        }
    }
    if (first > last) return 0;

    u64 f = 0;
    c.error = 0;
    if (c.m) f = minor_offset(first, c.n, c.m, &c.error);
    c.major = maj0 + (i64)first * s;
    c.minor = min0 + (i64)f * c.minor_step;
    c.first = first;
    c.steps = last - first + 1;
    *out = c;
    return 1;
}

void line_foreach_clipped(const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1, LinePixelFn fn, void* user)
{
    LineClip c;
    if (!line_clip_setup(&c, bounds, x0, y0, x1, y1)) return;
    i64 major = c.major, minor = c.minor;
    u64 error = c.error;
    for (u64 i = 0; i < c.steps; i++) {
        if (c.x_major) fn((i32)major, (i32)minor, user);
        else fn((i32)minor, (i32)major, user);
        error += c.n;
        major += c.major_step;
        if (error >= c.m && c.m) {
            minor += c.minor_step;
            error -= c.m;
        }
    }
}
