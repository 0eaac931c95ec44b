// Bitmap files built in memory for the material tests and benchmarks: 8 bits
// with a grey palette, 24 bits, or 32 bits with the 108-byte header and its
// alpha mask; rows stored bottom-up.
#pragma once

#include <vector>

#include "foundation/base.h"
#include "foundation/memprim.h"

// pixel(x, y) gives the stored bytes of the pixel at row y from the top,
// blue first.
template <class F> std::vector<u8> test_bitmap(i32 w, i32 h, u32 bits, F pixel)
{
    const u32 header = bits == 32 ? 108 : 40, palette = bits == 8 ? 1024 : 0;
    const u32 stride = ((u32)w * bits + 31) / 32 * 4, offset = 14 + header + palette;
    std::vector<u8> v(offset + (size_t)stride * (u32)h);
    v[0] = 'B', v[1] = 'M';
    mem_wr32(&v[2], (u32)v.size());
    mem_wr32(&v[10], offset);
    mem_wr32(&v[14], header);
    mem_wr32(&v[18], (u32)w);
    mem_wr32(&v[22], (u32)h);
    mem_wr16(&v[26], 1);
    mem_wr16(&v[28], (u16)bits);
    if (bits == 32) {
        mem_wr32(&v[30], 3);
        mem_wr32(&v[54], 0x00FF0000u);
        mem_wr32(&v[58], 0x0000FF00u);
        mem_wr32(&v[62], 0x000000FFu);
        mem_wr32(&v[66], 0xFF000000u);
    }
    for (u32 i = 0; i < palette / 4; i++) v[54 + 4 * i] = v[55 + 4 * i] = v[56 + 4 * i] = (u8)i;
    for (i32 y = 0; y < h; y++) {
        u8* row = &v[offset + (size_t)stride * (u32)(h - 1 - y)];
        for (i32 x = 0; x < w; x++) {
            const u32 p = pixel(x, y);
            for (u32 b = 0; b < bits / 8; b++) row[(size_t)x * (bits / 8) + b] = (u8)(p >> (8 * b));
        }
    }
    return v;
}
