// Loading a 5000 x 5000 32-bit scattering shape (the file, the conversion to
// premultiplied 16-bit channels and its 14 area-reduced levels), reported in
// Mpixels of level 0 per second. The file goes to the temporary folder.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brush/asset.h"
#include "fileio/material.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"

namespace {

// NEV_MATERIAL_BENCH_SIDE sets another side (at most 5000).
const i32 k_side = getenv("NEV_MATERIAL_BENCH_SIDE") ? atoi(getenv("NEV_MATERIAL_BENCH_SIDE")) : 5000;

std::wstring base_path()
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    return std::wstring(tmp) + L"material_bench";
}

// A soft disc in straight B, G, R, A with a 108-byte header and alpha mask.
void write_shape(const std::wstring& path)
{
    const u32 offset = 14 + 108, stride = k_side * 4;
    std::vector<u8> v(offset + (size_t)stride * k_side);
    v[0] = 'B', v[1] = 'M';
    mem_wr32(&v[2], (u32)v.size());
    mem_wr32(&v[10], offset);
    mem_wr32(&v[14], 108);
    mem_wr32(&v[18], k_side);
    mem_wr32(&v[22], k_side);
    mem_wr16(&v[26], 1);
    mem_wr16(&v[28], 32);
    mem_wr32(&v[30], 3);
    mem_wr32(&v[54], 0x00FF0000u);
    mem_wr32(&v[58], 0x0000FF00u);
    mem_wr32(&v[62], 0x000000FFu);
    mem_wr32(&v[66], 0xFF000000u);
    for (i32 y = 0; y < k_side; y++)
        for (i32 x = 0; x < k_side; x++) {
            const double u = (x + 0.5) / k_side * 2 - 1, w = (y + 0.5) / k_side * 2 - 1, r = u * u + w * w;
            const u8 a = r < 1 ? (u8)((1 - r) * 255) : 0;
            u8* p = &v[offset + (size_t)stride * (u32)y + 4u * (u32)x];
            p[0] = (u8)x, p[1] = (u8)y, p[2] = 200, p[3] = a;
        }
    if (file_write_all(v.data(), (u32)v.size(), 0, CREATE_ALWAYS, 0, path.c_str())) fprintf(stderr, "shape not written\n");
}

void BM_ScatterLoad32(benchmark::State& state)
{
    mem_init();
    afio_init();
    material_error_report = nullptr;
    const std::wstring base = base_path();
    write_shape(base + L".bmp");
    AssetItem item = {};
    wcscpy(item.path, base.c_str());

    for (auto _ : state) {
        if (const u32 e = scatter_image_load(&item, 1)) {
            char text[64];
            snprintf(text, sizeof text, "load failed: 0x%08X", e);
            state.SkipWithError(text);
            break;
        }
        state.PauseTiming();
        material_free(item.data);
        item.data = nullptr;
        state.ResumeTiming();
    }
    state.counters["Mpix/s"] =
        benchmark::Counter((double)k_side * k_side * (double)state.iterations() / 1e6, benchmark::Counter::kIsRate);
    DeleteFileW((base + L".bmp").c_str());
}
BENCHMARK(BM_ScatterLoad32)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
