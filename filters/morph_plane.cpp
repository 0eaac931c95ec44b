// The plane morphology. Every pass reads a padded copy of the plane whose
// margin (a + 2) is wider than the element reaches, so the passes clamp at
// the copy's border without changing any value that reaches the plane.
// Each line pass keeps the running extreme of a sliding window, so the cost
// per pixel does not grow with the width.
#include "filters/morph_plane.h"

#include <cstring>

namespace {

struct Planes {
    i32 w, h; // padded size
    bool erode;
    u8 pick(u8 x, u8 y) const { return erode ? (x < y ? x : y) : (x > y ? x : y); }
    // True when x wins over y (or equals it).
    bool beats(u8 x, u8 y) const { return erode ? x <= y : x >= y; }
};

// out[i] = extreme of line[j] for |j - i| <= h, j inside the line.
void slide(const Planes& p, const u8* line, i32 n, i32 h, u8* out, std::vector<i32>& queue)
{
    queue.resize((size_t)n);
    i32 head = 0, tail = 0, next = 0;
    for (i32 i = 0; i < n; i++) {
        const i32 last = i + h < n ? i + h : n - 1;
        for (; next <= last; next++) {
            while (tail > head && p.beats(line[next], line[queue[(size_t)tail - 1]])) tail--;
            queue[(size_t)tail++] = next;
        }
        while (queue[(size_t)head] < i - h) head++;
        out[i] = line[queue[(size_t)head]];
    }
}

// A line pass in direction (dx, dy): (1, 0), (0, 1), (1, 1) or (-1, 1).
void line_pass(const Planes& p, const u8* in, u8* out, i32 dx, i32 dy, i32 h)
{
    std::vector<u8> line, result;
    std::vector<i32> queue;
    const i32 longest = p.w > p.h ? p.w : p.h;
    line.resize((size_t)longest);
    result.resize((size_t)longest);
    auto run = [&](i32 x, i32 y) {
        i32 n = 0;
        for (i32 cx = x, cy = y; cx >= 0 && cx < p.w && cy < p.h; cx += dx, cy += dy)
            line[(size_t)n++] = in[(size_t)cy * p.w + cx];
        slide(p, line.data(), n, h, result.data(), queue);
        n = 0;
        for (i32 cx = x, cy = y; cx >= 0 && cx < p.w && cy < p.h; cx += dx, cy += dy)
            out[(size_t)cy * p.w + cx] = result[(size_t)n++];
    };
    if (dy == 0) {
        for (i32 y = 0; y < p.h; y++) run(0, y);
        return;
    }
    // Every line starts on the top row or on the side it comes from.
    for (i32 x = 0; x < p.w; x++) run(x, 0);
    if (dx != 0)
        for (i32 y = 1; y < p.h; y++) run(dx > 0 ? 0 : p.w - 1, y);
}

// out(x, y) = extreme of in at (x, y) and its four direct neighbours.
void plus_pass(const Planes& p, const u8* in, u8* out)
{
    for (i32 y = 0; y < p.h; y++)
        for (i32 x = 0; x < p.w; x++) {
            const size_t i = (size_t)y * p.w + x;
            u8 v = in[i];
            if (x > 0) v = p.pick(v, in[i - 1]);
            if (x + 1 < p.w) v = p.pick(v, in[i + 1]);
            if (y > 0) v = p.pick(v, in[i - (size_t)p.w]);
            if (y + 1 < p.h) v = p.pick(v, in[i + (size_t)p.w]);
            out[i] = v;
        }
}

} // namespace

MorphShape morph_shape(i32 a)
{
    MorphShape s = {};
    s.a = a < 0 ? 0 : a > 500 ? 500 : a;
    s.d = s.a - s.a / 2;
    s.b = s.a / 2 - 1 > 0 ? s.a / 2 - 1 : 0;
    s.e = s.b > 1 ? (s.b - 2) / 2 : 0;
    s.extra_plus = s.b > 1 && (s.b & 1);
    return s;
}

void morph_plane_run(const u8* src, i32 w, i32 h, i32 width, bool erode, bool edge_repeat, u8* out)
{
    if (w <= 0 || h <= 0) return;
    const MorphShape s = morph_shape(width);
    if (s.a == 0) {
        std::memcpy(out, src, (size_t)w * h);
        return;
    }
    const i32 m = s.a + 2;
    Planes p = {w + 2 * m, h + 2 * m, erode};
    const size_t n = (size_t)p.w * p.h;
    std::vector<u8> padded(n), t(n), r(n), result((size_t)w * h);
    for (i32 y = 0; y < p.h; y++)
        for (i32 x = 0; x < p.w; x++) {
            i32 sx = x - m, sy = y - m;
            const bool inside = sx >= 0 && sx < w && sy >= 0 && sy < h;
            if (!inside && !edge_repeat) {
                padded[(size_t)y * p.w + x] = 0;
                continue;
            }
            sx = sx < 0 ? 0 : sx >= w ? w - 1 : sx;
            sy = sy < 0 ? 0 : sy >= h ? h - 1 : sy;
            padded[(size_t)y * p.w + x] = src[(size_t)sy * w + sx];
        }
    auto at = [&](const std::vector<u8>& v, i32 x, i32 y) { return v[(size_t)(y + m) * p.w + (x + m)]; };

    // The two rectangles: vertical then horizontal lines.
    line_pass(p, padded.data(), t.data(), 0, 1, s.a);
    line_pass(p, t.data(), r.data(), 1, 0, s.d);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) result[(size_t)y * w + x] = at(r, x, y);
    if (s.a != s.d) {
        line_pass(p, padded.data(), t.data(), 0, 1, s.d);
        line_pass(p, t.data(), r.data(), 1, 0, s.a);
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) result[(size_t)y * w + x] = p.pick(result[(size_t)y * w + x], at(r, x, y));
    }

    // The four diamonds of radius b - 1: a plus, the diagonal and the
    // anti-diagonal lines of half length e (a diamond of radius 2e + 1), and
    // for an odd b one more plus; then read at the four corner offsets.
    if (s.a >= 4) {
        const std::vector<u8>* diamond = &padded;
        if (s.b > 1) {
            plus_pass(p, padded.data(), t.data());
            diamond = &t;
            if (s.e > 0) {
                line_pass(p, t.data(), r.data(), 1, 1, s.e);
                line_pass(p, r.data(), t.data(), -1, 1, s.e);
            }
            if (s.extra_plus) {
                plus_pass(p, t.data(), r.data());
                diamond = &r;
            }
        }
        const i32 o = s.d + 1;
        for (i32 y = 0; y < h; y++)
            for (i32 x = 0; x < w; x++) {
                u8 v = p.pick(at(*diamond, x + o, y + o), at(*diamond, x - o, y + o));
                v = p.pick(v, p.pick(at(*diamond, x + o, y - o), at(*diamond, x - o, y - o)));
                result[(size_t)y * w + x] = p.pick(result[(size_t)y * w + x], v);
            }
    }
    std::memcpy(out, result.data(), result.size());
}
