// Display resampling: frame time of a 3840 x 2160 view window at several
// zooms (one thread, bands of 16 rows), and the display lattice lookup.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/job.h"
#include "foundation/mem.h"
#include "pixel/disp.h"

namespace {

// The window divides evenly into 240 columns of 16 pixels and 135 bands of 16 rows, so no partial
// block is left over.
const int WIN_W = 3840, WIN_H = 2160;

// Holds the source image, the window and the parameters of one zoom. The parameters keep raw
// pointers into the vectors here, so a scene must stay where it was built and its vectors must not
// be resized afterwards.
struct Scene {
    std::vector<u32> block;                 // one 256 x 256 block shared by every grid cell
    std::vector<const u32*> cells;
    std::vector<const u32* const*> rows;
    std::vector<const u32*> edge[4];
    const u32* const* edges[4];
    std::vector<u8> table;
    std::vector<u32> window;
    u32* scratch;
    ViewResampleParams p{};
    int entry = 32;
    DispResampleFn fn = nullptr;

    // The zoom is a factor, so 25% arrives as 0.25 and makes step 4 source pixels per window
    // pixel.
    explicit Scene(double zoom)
    {
        block.resize(65536);
        u32 s = 12345;
        for (auto& v : block) v = (s = s * 1103515245u + 12345u) >> 1;
        const int gw = 64, gh = 40; // a 16384 x 10240 display image
        // Sized in full before the row pointers are taken, since a later reallocation would leave
        // them dangling. The cells all share one block of 256 KB, so the run touches far less
        // source memory than a real image of this size.
        cells.assign((size_t)gw * gh, block.data());
        for (int y = 0; y < gh; y++) rows.push_back(&cells[(size_t)y * gw]);
        for (int k = 0; k < 4; k++) {
            edge[k].assign(64, block.data());
            edges[k] = edge[k].data();
        }
        scratch = (u32*)_aligned_malloc(256 * 256 * 4, 16);
        window.resize((size_t)WIN_W * WIN_H);
        double step = 1.0 / zoom;
        // Axis 0 is x and axis 1 is y. The view isn't rotated: a step to the right moves only x
        // and a step down only y.
        for (int a = 0; a < 2; a++) {
            p.pixel_step[a] = a == 0 ? step : 0;
            double row = a == 1 ? step : 0;
            p.subblock_step[a] = 8 * p.pixel_step[a];
            p.half_band_step[a] = 8 * row;
            p.pixel_centre[a] = p.pixel_step[a] / 2 + row / 2;
            // Moves from the end of 8 pixels to the start of the next row: at 25% that is (-32,
            // 4).
            p.next_row_step[a] = row - 8 * p.pixel_step[a];
            // The same steps in 16.16 fixed point: 0.25 becomes 16384.
            p.pixel_step_fx[a] = (i32)(p.pixel_step[a] * 65536);
            p.next_row_step_fx[a] = (i32)(p.next_row_step[a] * 65536);
            double widen = 1.0 / 16 + (zoom > 4 ? 1 : 0);
            p.footprint_min[a] = -widen;
            p.footprint_max[a] = 8 * step + widen;
            p.frac_lower[a] = 0.4375, p.frac_upper[a] = 0.5625, p.frac_scale[a] = 128;
        }
        p.source_size[0] = gw * 256, p.source_size[1] = gh * 256;
        p.source_size_ext[0] = p.source_size[0] + 1, p.source_size_ext[1] = p.source_size[1] + 1;
        const int count = WIN_W / 16;
        // Byte jumps between the 8 x 8 parts of a band. After 240 columns of 64 bytes the output
        // has moved on one row, 15360 bytes, and needs 107520 more to reach row 8. The mask has 2
        // bytes per row and 32 per column, so its lower half starts 16 bytes in, after going back
        // 7680.
        p.dst_half_offset = 8 * WIN_W * 4 - count * 64;
        p.dst_row_advance = WIN_W * 4 - 32;
        p.mask_half_offset = 16 - count * 32;
        p.mask_row_advance = 2;
        p.grid = rows.data();
        p.edge_lines = edges;
        p.grid_width = gw, p.grid_height = gh;
        p.fill_colour = 0x808080;
        // Only above 400%; exactly 400% still takes the area path. Magnifying leaves the footprint
        // table empty.
        if (zoom > 4) {
            fn = disp_magnify_resample;
            return;
        }
        // Box footprints: a window pixel covers step x step source pixels.
        int taps = (int)std::ceil(step) + 1;
        taps *= taps;
        // An entry is a 2-byte count followed by 4 bytes per tap, a weight and then an offset, so
        // 32, 64 and 128 bytes hold 7, 15 and 31 taps. 100% estimates 4 taps and takes 32 bytes,
        // 50% estimates 9 and takes 64, 25% estimates 25 and takes 128.
        entry = taps <= 7 ? 32 : taps <= 15 ? 64 : 128;
        fn = entry == 32 ? disp_area_resample_16 : entry == 64 ? disp_area_resample_32 : disp_area_resample_64;
        table.assign(256 * (size_t)entry, 0);
        // The 256 entries are filled alike, with equal weights over a square of pixels: 16 taps of
        // 16 at 25%. Offsets count 256 pixels per source row, the block's width.
        for (int ph = 0; ph < 256; ph++) {
            u8* e = table.data() + ph * entry;
            int n = 0, wsum = 0;
            int side = (int)std::ceil(step);
            for (int dy = 0; dy < side && n < 31; dy++)
                for (int dx = 0; dx < side && n < 31; dx++) {
                    if ((n + 1) * 4 + 2 > entry) break;
                    *(i16*)(e + 4 + 4 * n) = (i16)(dy * 256 + dx);
                    n++;
                }
            for (int t = 0; t < n; t++) {
                // The last tap takes what the integer division left, so the weights always sum to
                // 256: nine taps would be eight of 28 and one of 32.
                int w = t == n - 1 ? 256 - wsum : 256 / n;
                *(u16*)(e + 2 + 4 * t) = (u16)w;
                wsum += w;
            }
            *(u16*)e = (u16)n;
        }
        p.footprints = table.data();
    }
    ~Scene() { _aligned_free(scratch); }

    // One band of 16 window rows (mask: count * 32 bytes).
    void band(int b, u32* scr, u8* mask)
    {
        const int count = WIN_W / 16;
        double step = p.pixel_step[0];
        fn(&p, count, 100.0, 100.0 + b * 16 * step, scr, (u8*)(window.data() + (size_t)b * 16 * WIN_W), mask);
    }

    void frame()
    {
        const int count = WIN_W / 16;
        std::vector<u8> mask((size_t)count * 32);
        double step = p.pixel_step[0];
        // Each band starts 16 * step source rows lower. At 25% the last one ends at row 100 + 135
        // * 64 = 8740, still inside the 10240 of the image. The mask is overwritten by each band.
        for (int band = 0; band < WIN_H / 16; band++)
            fn(&p, count, 100.0, 100.0 + band * 16 * step, scratch, (u8*)(window.data() + (size_t)band * 16 * WIN_W), mask.data());
    }
};

void BM_ViewFrame3840x2160(benchmark::State& state)
{
    Scene s(state.range(0) / 100.0);
    for (auto _ : state) {
        s.frame();
        benchmark::DoNotOptimize(s.window[1000]);
    }
    state.SetLabel(std::to_string(state.range(0)) + "%");
}
BENCHMARK(BM_ViewFrame3840x2160)->Arg(25)->Arg(50)->Arg(100)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);

// The same frame with every worker of the pool, bands striped over them, each
// worker with its own scratch block from its work buffer.
void view_frame_task(i32 count, i32 index, void* data, void*)
{
    Scene* s = (Scene*)data;
    u32* scr = (u32*)job_work_buffer(index);
    alignas(16) u8 mask[WIN_W / 16 * 32];
    // With 4 workers, worker 1 takes bands 1, 5, 9 and so on. No band is drawn twice, and bands
    // write separate window rows, so the workers need no lock.
    for (int b = index; b < WIN_H / 16; b += count) s->band(b, scr, mask);
}

void BM_ViewFrame3840x2160Workers(benchmark::State& state)
{
    mem_init();
    job_set_worker_count(JOB_AFFINITY_NONE, 64);
    job_pool_start(nullptr, JOB_AFFINITY_NONE);
    {
        // The inner block destroys the scene before the pool stops; job_wait has by then ended
        // each job that used it.
        Scene s(state.range(0) / 100.0);
        for (auto _ : state) {
            job_run(view_frame_task, &s, nullptr);
            job_wait();
            benchmark::DoNotOptimize(s.window[1000]);
        }
        state.SetLabel(std::to_string(state.range(0)) + "%");
        state.counters["workers"] = (double)job_worker_count();
    }
    job_pool_stop();
}
// Measured in wall time, because the processor time of the calling thread would leave out the work
// of the others.
BENCHMARK(BM_ViewFrame3840x2160Workers)->Arg(25)->Arg(50)->Arg(100)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisplayLut3dTile(benchmark::State& state)
{
    std::vector<u16> lut(DISPLAY_LUT3D_BYTES / 2);
    for (size_t i = 0; i < lut.size(); i++) lut[i] = (u16)((i * 2654435761u) & 0x3FFF);
    std::vector<u64> tile(1024);
    for (int i = 0; i < 1024; i++) tile[i] = (u64)(i * 13 & 0x3FFF) | (u64)(i * 7 & 0x3FFF) << 16 | (u64)(i & 0x3FFF) << 32 | 0x4000ull << 48;
    for (auto _ : state) {
        // Works in place, so each iteration looks up the colours the one before produced.
        disp_lut3d_color16x4(tile.data(), 1024, lut.data());
        benchmark::DoNotOptimize(tile[5]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisplayLut3dTile);

} // namespace

BENCHMARK_MAIN();
