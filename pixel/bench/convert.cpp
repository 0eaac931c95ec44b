// Megapixels per second of the 8-bit import and export conversions, on a
// 256 x 256 image of random premultiplied (export) or straight (import) pixels.
#include <benchmark/benchmark.h>

#include <vector>

#include "pixel/convert.h"
#include "pixel/misc.h"
#include "pixel/pixel_format.h"

namespace {

constexpr int k_side = 256, k_pixels = k_side * k_side;

// The fixed seed gives every run the same image. The colour channels are c, c/2 and c/3 with c at
// most a, so no channel exceeds alpha, as premultiplied pixels require: c = 300 gives 300, 150 and
// 100. Division binds tighter than the shifts, and the shifts tighter than the ors.
std::vector<u64> random_color()
{
    std::vector<u64> v(k_pixels);
    u32 x = 777;
    for (u64& p : v) {
        x = x * 1664525u + 1013904223u;
        u32 a = (x >> 9) % 0x4001;
        u64 c = a ? (x >> 3) % (a + 1) : 0;
        p = c | c / 2 << 16 | c / 3 << 32 | (u64)a << 48;
    }
    return v;
}

// Takes the top byte of each step, because the low bits of such a generator repeat after very few
// steps. The four bytes of a pixel are independent, so a colour may exceed its alpha, as straight
// pixels allow.
std::vector<u8> random_bytes()
{
    std::vector<u8> v(4 * k_pixels);
    u32 x = 999;
    for (u8& b : v) {
        x = x * 1664525u + 1013904223u;
        b = (u8)(x >> 24);
    }
    return v;
}

void bm_export_straight(benchmark::State& state)
{
    auto src = random_color();
    std::vector<u8> dst(4 * k_pixels);
    for (auto _ : state) {
        // The image buffer is counted in pixels (256 a row) and the byte buffer in bytes (4 * 256
        // = 1024 a row); the two last arguments differ for that reason.
        img_color16x4_to_bgra8_straight(src.data(), dst.data(), k_side, k_side, k_side, 4 * k_side);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

void bm_export_over_white(benchmark::State& state)
{
    auto src = random_color();
    std::vector<u8> dst(4 * k_pixels);
    for (auto _ : state) {
        img_color16x4_to_bgra8_over_white(src.data(), dst.data(), k_side, k_side, k_side, 4 * k_side);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

void bm_import_from_bgra8(benchmark::State& state)
{
    auto src = random_bytes();
    std::vector<u64> dst(k_pixels);
    for (auto _ : state) {
        // This entry takes one run of pixels without strides, so the image is converted as a
        // single row of 65536.
        pf_color16x4.from_bgra8(dst.data(), src.data(), k_pixels);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

void bm_import_dib(benchmark::State& state)
{
    auto src = random_bytes();
    std::vector<u64> dst(k_pixels);
    // The argument is the format's own enumerator and indexes the converter table directly.
    DibRowConverter fn = dib_row_converters_color[state.range(0)];
    // The source is always allocated for 4 bytes a pixel. With 3, a row is 768 bytes, already a
    // multiple of the 4 that DIB rows are padded to, and the end of the buffer stays unread.
    const i32 bytes = state.range(0) == DIB_FMT_BGR24 ? 3 : 4;
    for (auto _ : state) {
        fn(dst.data(), src.data(), k_side, k_side, k_side, bytes * k_side, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

void bm_import_over_white(benchmark::State& state)
{
    auto src = random_bytes();
    std::vector<u64> dst(k_pixels);
    for (auto _ : state) {
        img_bgra8_over_white_to_color16x4(dst.data(), src.data(), k_side, k_side, k_side, 4 * k_side);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

void bm_thumb_over_white(benchmark::State& state)
{
    auto src = random_bytes();
    std::vector<u32> dst(k_pixels);
    for (auto _ : state) {
        dibrow_bgra32_over_white(dst.data(), src.data(), k_side, k_side, k_side, 4 * k_side, nullptr);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

} // namespace

// The display's tile writers: composed tiles of 32 x 32 into an 8-bit
// image (0: plain, 1: keeping the top byte, 2: over white).
void bm_tile_to_display(benchmark::State& state)
{
    auto src = random_color();
    std::vector<u32> dst(k_pixels);
    // The position in this table is the benchmark's argument, so the order must match the list
    // above.
    void (*const writers[3])(u32*, const u64*, i32, i32, i32) = {
        pxconv_color16x4_to_bgra8, pxconv_color16x4_to_bgra8_keep4, pxconv_color16x4_to_bgra8_white};
    const auto write = writers[state.range(0)];
    for (auto _ : state) {
        // The source holds its 64 tiles one after another, while the destination is a plain image
        // 8 tiles wide. Tile 9 is read from pixel 9216 and written at column 32 of row 32, which
        // is pixel 32 + 8192 = 8224.
        for (int t = 0; t < k_pixels / 1024; t++)
            write(dst.data() + (t % 8) * 32 + (t / 8) * 32 * k_side, src.data() + t * 1024, 32, 32, k_side);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * k_pixels);
}

BENCHMARK(bm_export_straight);
BENCHMARK(bm_tile_to_display)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(bm_export_over_white);
BENCHMARK(bm_import_from_bgra8);
// The other conversions have one variant; this one runs once for each source layout, and its
// per-pixel rates compare although the layouts differ in bytes per pixel.
BENCHMARK(bm_import_dib)->Arg(DIB_FMT_BGR24)->Arg(DIB_FMT_BGRX32)->Arg(DIB_FMT_BGRA32);
BENCHMARK(bm_import_over_white);
BENCHMARK(bm_thumb_over_white);
BENCHMARK_MAIN();
