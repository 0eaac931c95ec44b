// Seeded pixel values of the document benchmarks: splitmix64 and a valid
// premultiplied 16-bit colour (each channel at most the alpha) from a hash.
#pragma once

#include "document/display.h"
#include "foundation/base.h"

#include <vector>

inline u64 bench_mix(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

inline u64 bench_colour(u64 h)
{
    const u64 a = h % 0x4001;
    return ((h >> 16) % (a + 1)) | ((h >> 32) % (a + 1)) << 16 | ((h >> 48) % (a + 1)) << 32 | a << 48;
}

// A display image of 256 x 256 blocks for the benchmarks (the views' block
// images are not linked here), with its block and fill callbacks.
struct BenchImage {
    i32 width, height, bx;
    std::vector<std::vector<u32>> blocks;
    BenchImage(i32 w, i32 h) : width(w), height(h), bx((w + 255) / 256)
    {
        blocks.resize((size_t)bx * (size_t)((h + 255) / 256), std::vector<u32>(65536));
    }
};

inline u32* bench_image_block(Image32* image, i32 x, i32 y)
{
    auto* im = reinterpret_cast<BenchImage*>(image);
    if (x < 0 || y < 0 || x >= ((im->width + 255) & ~255) || y >= ((im->height + 255) & ~255)) return nullptr;
    return im->blocks[(size_t)(y >> 8) * (size_t)im->bx + (size_t)(x >> 8)].data();
}
inline u32 bench_image_fill(const Image32*) { return 0xFF808080u; }
