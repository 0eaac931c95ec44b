// Tiles per second of every masked-paint slot of every format, whole tile,
// with a coverage block (no zero groups) and with constant coverage.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/pixel_format.h"

namespace {

// Times one paint call over a full 32 x 32 rectangle for a chosen format, kernel slot and kind of
// coverage. The three benchmark arguments pick the function pointer and decide what the coverage
// slot and the colour argument hold, since both change meaning with the kernel slot. The buffers
// are filled once from a fixed seed before the timed loop, and the destination is then painted in
// place again and again without being restored.
const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
const char* const kSlotNames[13] = {"color", "color_keep_alpha", "multiply", "multiply_keep_alpha", "source",
                                    "source_keep_alpha", "color_even", "alpha_floor", "alpha_floor_plane",
                                    "max_alpha", "max_alpha_plane", "max_alpha_source", "over"};

// Gathers the member pointers in an array so that a number can select one. The order must match
// kSlotNames and the slot numbers tested in bm_maskpaint; slot is not range-checked.
MaskPaintFn slot_of(const PixelFormat* pf, int slot)
{
    const MaskPaintFn fns[13] = {pf->maskpaint_color, pf->maskpaint_color_keep_alpha, pf->maskpaint_multiply,
                                 pf->maskpaint_multiply_keep_alpha, pf->maskpaint_source,
                                 pf->maskpaint_source_keep_alpha, pf->maskpaint_color_even,
                                 pf->maskpaint_color_alpha_floor, pf->maskpaint_color_alpha_floor_plane,
                                 pf->maskpaint_max_alpha, pf->maskpaint_max_alpha_plane,
                                 pf->maskpaint_max_alpha_source, pf->maskpaint_over};
    return fns[slot];
}

void bm_maskpaint(benchmark::State& state)
{
    const int fid = (int)state.range(0), slot = (int)state.range(1);
    int block = (int)state.range(2);
    u16* dst = (u16*)_aligned_malloc(8192, 16);
    u16* src = (u16*)_aligned_malloc(8192, 16);
    u16* cov = (u16*)_aligned_malloc(4096, 16);
    u32 x = 12345;
    for (int i = 0; i < 4096; i++) {
        x = x * 1664525u + 1013904223u;
        dst[i] = (u16)((x >> 8) & 0x1FFF);
        src[i] = (u16)((x >> 12) & 0x1FFF);
    }
    for (int i = 0; i < 2048; i++) cov[i] = (u16)(0x100 + (i * 37) % 0x3F00);
    u64 colour = 0x3000200010000800ull;
    // With block set, the slot carries the address of cov as an integer; otherwise it holds packed
    // coverage values itself. The kernel receives the slot's address either way, with block as a
    // separate argument.
    u64 cslot = block ? (u64)(uintptr_t)cov : 0x0000200000001800ull;
    // Slot 11 reads constant coverage only; slot 12 takes its source in the coverage slot.
    if (slot == 11) cslot = 0x1800, block = 0;
    if (slot == 12) cslot = block ? (u64)(uintptr_t)src : 0x1000080004000200ull;
    const void* carg = (slot == 4 || slot == 5 || slot == 11) ? (const void*)src : (const void*)&colour;
    Rect r = {0, 0, 32, 32};
    MaskPaintFn f = slot_of(kFormats[fid], slot);
    for (auto _ : state) {
        f(&r, (u32)block, &cslot, dst, carg, 0x3000);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    // block may have been cleared above, so slot 11 is labelled const for both values of the third
    // argument.
    state.SetLabel(std::string(kSlotNames[slot]) + (block ? " block" : " const"));
    _aligned_free(dst);
    _aligned_free(src);
    _aligned_free(cov);
}

} // namespace

BENCHMARK(bm_maskpaint)->ArgsProduct({{0, 1, 2}, benchmark::CreateDenseRange(0, 12, 1), {1, 0}});
BENCHMARK_MAIN();
