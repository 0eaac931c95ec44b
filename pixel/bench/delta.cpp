// Tiles per second of the history's delta path (difference, raw predictor,
// its inverse, clamped application) and of the file predictor pair.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include "pixel/pixel_format.h"

namespace {

// Indexed by the first benchmark argument, 0 to 2.
const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
// The second argument selects the operation; kNames and the range 0 to 5 at the registration
// follow this order.
enum { B_SUB, B_ENCODE_RAW, B_DECODE_RAW, B_ADD_CLAMPED, B_ENCODE, B_DECODE };
const char* const kNames[] = {"sub", "encode_raw", "decode_raw", "add_clamped", "encode", "decode"};

void bm_delta(benchmark::State& state)
{
    const PixelFormat* pf = kFormats[state.range(0)];
    const int op = (int)state.range(1);
    u16* a = (u16*)_aligned_malloc(8192, 16);
    u16* b = (u16*)_aligned_malloc(8192, 16);
    u16* out = (u16*)_aligned_malloc(8192, 16);
    u32 x = 99;
    // Both inputs stay within 0 to 8191, so a difference lies within 8191 either way and a sum is
    // at most 16382. The two shifts overlap, so a and b share bits and aren't independent.
    for (int i = 0; i < 4096; i++) {
        x = x * 1664525u + 1013904223u;
        a[i] = (u16)((x >> 9) & 0x1FFF);
        b[i] = (u16)((x >> 13) & 0x1FFF);
    }
    for (auto _ : state) {
        switch (op) {
        case B_SUB: pf->delta_sub(out, a, b, 0); break;
        case B_ENCODE_RAW: pf->delta_dpcm_encode_raw(out, a); break;
        // The decoders are fed the same arbitrary values as the encoders, not an encoded tile;
        // only their time matters here, not the pixels they produce.
        case B_DECODE_RAW: pf->delta_dpcm_decode_raw(out, a); break;
        case B_ADD_CLAMPED: pf->delta_add_clamped(out, a, b, 0); break;
        case B_ENCODE: pf->delta_dpcm_encode(out, a); break;
        case B_DECODE: pf->delta_dpcm_decode(out, a); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(kNames[op]);
    _aligned_free(a);
    _aligned_free(b);
    _aligned_free(out);
}

} // namespace

BENCHMARK(bm_delta)->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 5, 1)});
BENCHMARK_MAIN();
