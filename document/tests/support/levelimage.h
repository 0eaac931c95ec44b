// Pixels of one level of a two-channel (grey and alpha) layer over a
// rectangle, and the 2:1 reduction that builds the next level, written
// plainly so that the level builders can be checked against it.
#pragma once

#include <vector>

#include "foundation/base.h"

struct LevelImage {
    i32 x0, y0, w, h;
    std::vector<u32> px;
    u32 at(i32 x, i32 y) const { return px[(size_t)(y - y0) * w + (x - x0)]; }
};

// out = avg(avg(p, r), avg(q, s)) per channel, avg(a, b) = (a + b + 1) >> 1,
// p, q the upper pair and r, s the lower one.
inline LevelImage level_image_reduce(const LevelImage& in)
{
    LevelImage out{in.x0 / 2, in.y0 / 2, in.w / 2, in.h / 2, {}};
    out.px.resize((size_t)out.w * out.h);
    for (i32 y = 0; y < out.h; y++)
        for (i32 x = 0; x < out.w; x++) {
            const u32 p = in.px[(size_t)(2 * y) * in.w + 2 * x], q = in.px[(size_t)(2 * y) * in.w + 2 * x + 1];
            const u32 r = in.px[(size_t)(2 * y + 1) * in.w + 2 * x], s = in.px[(size_t)(2 * y + 1) * in.w + 2 * x + 1];
            u32 v = 0;
            for (int sh : {0, 16}) {
                auto ch = [sh](u32 a) { return (a >> sh) & 0xffff; };
                const u32 left = (ch(p) + ch(r) + 1) >> 1, right = (ch(q) + ch(s) + 1) >> 1;
                v |= ((left + right + 1) >> 1) << sh;
            }
            out.px[(size_t)y * out.w + x] = v;
        }
    return out;
}
