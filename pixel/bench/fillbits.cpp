// Area-fill kernels: 256 x 256 units per second for the span scans, the
// distance field and the unit morphology.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cstring>

#include "pixel/distfield.h"
#include "pixel/unitbits.h"

namespace {

// A zeroed block aligned to 16 bytes. The destructor frees it, so each block must belong to one
// Buf only.
struct Buf {
    u8* p;
    explicit Buf(size_t n) : p((u8*)_aligned_malloc(n, 16)) { memset(p, 0, n); }
    ~Buf() { _aligned_free(p); }
};

// Shared by the benchmarks here and never reseeded, so the data of one depends on what ran before
// it. It must not be zero: the shifts and xors would then yield zero for ever.
u64 rng_state = 88172645463325252ull;
u32 rnd()
{
    rng_state ^= rng_state << 13;
    rng_state ^= rng_state >> 7;
    rng_state ^= rng_state << 17;
    return (u32)rng_state;
}

// Every row of a unit scanned right and left from 8 seeds, and seeded up and down.
void BM_SpanScansPerUnit(benchmark::State& state)
{
    Buf plane(256 * 256 + 16), blocked(256 * 32);
    int v = 0;
    for (int i = 0; i < 256 * 256; i++) {
        // The value changes at about one pixel in eight, and then by at most 4, which leaves runs
        // for the scans to follow; the mask wraps it at 64.
        if (rnd() % 8 == 0) v = (v + (int)(rnd() % 5)) & 63;
        plane.p[i] = (u8)v;
    }
    for (int i = 0; i < 256 * 32; i++) blocked.p[i] = (rnd() % 16 == 0) ? (u8)rnd() : 0;
    alignas(16) u32 seeds[8];
    for (auto _ : state) {
        int sum = 0;
        for (int y = 0; y < 256; y++) {
            const u8* row = plane.p + y * 256;
            const u32* b = (const u32*)(blocked.p + y * 32);
            for (int s = 0; s < 256; s += 32) {
                int r = span_scan_right(row, s, 31, b);
                int l = span_scan_left(row, s, 31, b);
                sum += r - l;
                // Reads the row above, which row 0 doesn't have.
                if (y > 0) span_seed_row(row, row - 256, l, r, 31, b, seeds);
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(seeds);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpanScansPerUnit);

// One field: an upward and a downward pass with 64 margin columns and rows.
void BM_DistanceFieldPerUnit(benchmark::State& state)
{
    const int m = 64;
    Buf walls((256 + 2 * m + 8) * 48), field(280 * DISTFIELD_ROW), work((256 + 2 * m) * sizeof(DistVec)),
        bits(264 * 48);
    u8* wu = walls.p + (m + 4) * 48 + 8;
    for (int i = 0; i < 400; i++) {
        // The walls cover the unit and its 64-pixel margins, so x and y run from -64 to 319. The
        // shift and the mask also work for negative x: -3 is bit 5 of the byte before the unit,
        // and -64 is byte -8, the first of the 48-byte row.
        int x = (int)(rnd() % 384) - 64, y = (int)(rnd() % (256 + 2 * m)) - m;
        wu[y * 48 + (x >> 3)] |= (u8)(1 << (x & 7));
    }
    i8* fu = (i8*)field.p + 9 * DISTFIELD_ROW + 64;
    for (auto _ : state) {
        // The two passes share the field and the work row, and the radius test reads the field
        // only after both.
        distfield_build(fu, wu, m, m, (DistVec*)work.p, 1, 0);
        distfield_build(fu, wu, m, m, (DistVec*)work.p, 0, 1);
        distfield_within_radius(bits.p + 3 * 48 + 8, fu, 12);
        benchmark::DoNotOptimize(bits.p[100]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DistanceFieldPerUnit);

// Unit finish without edge smoothing: pinholes, boundary split, tile states.
void BM_UnitMorphologyPerUnit(benchmark::State& state)
{
    Buf in(262 * 48), tmp(262 * 48), interior(262 * 48), boundary(262 * 48);
    // Or-ing two random values sets about three bits in four, margins included.
    for (int i = 0; i < 262 * 48; i++) in.p[i] = (u8)(rnd() | rnd());
    // The unit starts 3 rows down and 8 bytes in: 256 rows of 32 bytes, with 3 spare rows above
    // and below and 8 spare bytes on either side.
    u8* iu = in.p + 3 * 48 + 8;
    u8* tu = tmp.p + 3 * 48 + 8;
    u8* inu = interior.p + 3 * 48 + 8;
    u8* bu = boundary.p + 3 * 48 + 8;
    u8 st[4];
    for (auto _ : state) {
        // Each step reads what the one before wrote: the filled unit is split into interior and
        // boundary, and the tile states are taken from those two.
        unitbits_fill_pinholes(tu, iu);
        unitbits_split_boundary(inu, bu, tu);
        // Eight bands of 32 rows, each in two halves of 16 bytes or 128 pixels, make 16 calls with
        // four states each, one per 32 x 32 tile. Each call overwrites st.
        for (int band = 0; band < 8; band++)
            for (int half = 0; half < 2; half++) unitbits_tile_states(st, inu + band * 32 * 48 + half * 16, bu + band * 32 * 48 + half * 16);
        benchmark::DoNotOptimize(st);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnitMorphologyPerUnit);

} // namespace

BENCHMARK_MAIN();
