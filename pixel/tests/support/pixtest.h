// Shared helpers of the pixel kernel tests: a seeded generator, aligned
// buffers, random valid premultiplied tiles and a bit-exact comparison that
// prints the first few differing pixels.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "foundation/base.h"

struct PixelFormat;

// splitmix64: small, fast, and the same sequence on every machine.
struct PixRng {
    u64 state;
    explicit PixRng(u64 seed) : state(seed) {}
    u64 next();
    u32 below(u32 n) { return (u32)(next() % n); }
    // A value 0..0x4000, biased toward 0, 0x4000 and their neighbours, where
    // rounding faults hide.
    u32 value();
};

// 16-byte aligned, zeroed, freed on scope exit.
struct PixBuf {
    void* p = nullptr;
    size_t size = 0;
    explicit PixBuf(size_t bytes);
    ~PixBuf();
    PixBuf(const PixBuf&) = delete;
    PixBuf& operator=(const PixBuf&) = delete;
    template <class T> T* as() const { return static_cast<T*>(p); }
    u8* bytes() const { return static_cast<u8*>(p); }
};

// One random valid pixel of the format (format_id 0, 1, 2): channels 0..0x4000,
// every colour channel at most the alpha.
u64 pixtest_random_pixel(PixRng& rng, u32 format_id);
// n random valid pixels; every so often a run of one repeated pixel, so that
// uniform stretches appear too.
void pixtest_random_pixels(void* dst, i32 n, PixRng& rng, u32 format_id);
u32 pixtest_bpp(u32 format_id);
u64 pixtest_load(const void* pixels, i32 index, u32 bpp);
void pixtest_store(void* pixels, i32 index, u32 bpp, u64 pixel);
std::string pixtest_pixel_str(u64 pixel, u32 bpp);

// Bit-exact comparison of n pixels of bpp bytes. On a mismatch reports the
// count and up to 6 differing indexes with (x, y) in a 32-wide tile, both
// pixels and, when given, describe(index) for the inputs of that pixel.
::testing::AssertionResult pixtest_compare(const void* got, const void* want, i32 n, u32 bpp,
                                           const std::function<std::string(i32)>& describe = {});
