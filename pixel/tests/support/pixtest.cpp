/*
 * Produces repeatable random premultiplied pixels and compares pixel arrays bit for bit. Every
 * random choice advances the one state held in PixRng, so adding, removing or reordering a draw
 * changes all later pixels of that seed. Pixels travel as a u64 with the first channel in the low
 * bits, and the load and store helpers move only the low bytes that the format uses.
 */
#include "pixel/tests/support/pixtest.h"

#include <malloc.h>
#include <cstdio>
#include <cstring>

u64 PixRng::next()
{
    u64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

u32 PixRng::value()
{
    // Half the draws are uniform over 0..0x4000; the other half land on or within two of an end.
    switch (below(8)) {
    case 0: return 0;
    case 1: return 0x4000;
    case 2: return below(3);
    case 3: return 0x4000 - below(3);
    default: return below(0x4001);
    }
}

PixBuf::PixBuf(size_t bytes) : size(bytes)
{
    // A request for zero bytes still allocates 16.
    p = _aligned_malloc(bytes ? bytes : 16, 16);
    memset(p, 0, bytes);
}

PixBuf::~PixBuf() { _aligned_free(p); }

u32 pixtest_bpp(u32 format_id) { return format_id == 0 ? 8 : format_id == 1 ? 4 : 2; }

u64 pixtest_random_pixel(PixRng& rng, u32 format_id)
{
    u32 a = rng.value();
    if (format_id == 2) return a;
    auto colour = [&]() -> u64 {
        switch (rng.below(6)) {
        case 0: return 0;
        case 1: return a;
        // The + 1 lets a colour equal the alpha and avoids a modulo by zero when the alpha is 0.
        default: return rng.below(a + 1);
        }
    };
    if (format_id == 1) return colour() | (u64)a << 16;
    // Separate initialisers fix the order of the draws; inside one expression the compiler could
    // choose it.
    u64 b = colour(), g = colour(), r = colour();
    return b | g << 16 | r << 32 | (u64)a << 48;
}

void pixtest_random_pixels(void* dst, i32 n, PixRng& rng, u32 format_id)
{
    u32 bpp = pixtest_bpp(format_id);
    for (i32 i = 0; i < n;) {
        u64 px = pixtest_random_pixel(rng, format_id);
        // About one pixel in sixteen starts a run of 1 to 40 copies, cut off at n.
        i32 run = rng.below(16) == 0 ? 1 + (i32)rng.below(40) : 1;
        for (; run > 0 && i < n; run--, i++) pixtest_store(dst, i, bpp, px);
    }
}

u64 pixtest_load(const void* pixels, i32 index, u32 bpp)
{
    u64 v = 0;
    memcpy(&v, static_cast<const u8*>(pixels) + (size_t)index * bpp, bpp);
    // Bytes above bpp stay zero, so loaded values compare directly.
    return v;
}

void pixtest_store(void* pixels, i32 index, u32 bpp, u64 pixel)
{
    memcpy(static_cast<u8*>(pixels) + (size_t)index * bpp, &pixel, bpp);
}

std::string pixtest_pixel_str(u64 pixel, u32 bpp)
{
    char buf[64];
    if (bpp == 8)
        snprintf(buf, sizeof buf, "(%04X %04X %04X %04X)", (u32)(pixel & 0xFFFF), (u32)(pixel >> 16 & 0xFFFF),
                 (u32)(pixel >> 32 & 0xFFFF), (u32)(pixel >> 48));
    else if (bpp == 4)
        snprintf(buf, sizeof buf, "(%04X %04X)", (u32)(pixel & 0xFFFF), (u32)(pixel >> 16 & 0xFFFF));
    else if (bpp == 2)
        snprintf(buf, sizeof buf, "%04X", (u32)(pixel & 0xFFFF));
    else
        snprintf(buf, sizeof buf, "%02X", (u32)(pixel & 0xFF));
    return buf;
}

::testing::AssertionResult pixtest_compare(const void* got, const void* want, i32 n, u32 bpp,
                                           const std::function<std::string(i32)>& describe)
{
    if (memcmp(got, want, (size_t)n * bpp) == 0) return ::testing::AssertionSuccess();
    i32 bad = 0;
    std::string msg;
    for (i32 i = 0; i < n; i++) {
        u64 g = pixtest_load(got, i, bpp), w = pixtest_load(want, i, bpp);
        if (g == w) continue;
        // Counting goes on after the sixth mismatch, so the reported total is complete.
        if (++bad <= 6) {
            char head[48];
            snprintf(head, sizeof head, "\n  pixel %d (x %d, y %d): got ", i, i % 32, i / 32);
            msg += head + pixtest_pixel_str(g, bpp) + " want " + pixtest_pixel_str(w, bpp);
            if (describe) msg += "  inputs " + describe(i);
        }
    }
    return ::testing::AssertionFailure() << bad << " of " << n << " pixels differ" << msg;
}
