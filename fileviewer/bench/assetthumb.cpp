// Asset thumbnails per second: 200 assets (swatch sets, grey textures and
// 8-bit and 32-bit shapes of 256 to 1024 pixels a side, 50 of each) rendered
// through their callbacks as the thumbnail service runs them, each to a
// 128 x 128 picture.
#include <benchmark/benchmark.h>

#include <windows.h>

#include <string>
#include <vector>

#include "brush/asset.h"
#include "fileio/filejob.h"
#include "fileio/swatch.h"
#include "fileio/tests/bmp_fixture.h"
#include "fileio/thumbrec.h"
#include "fileviewer/assetthumb.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/workerscratch.h"
#include "raster/imgbuf.h"

namespace {

// Row y starts 13 higher than the row before it and each pixel adds 7, so neighbouring pixels
// differ and the scaler gets real detail instead of one flat colour.
std::vector<u8> bitmap(i32 side, u32 bits)
{
    return test_bitmap(side, side, bits, [](i32 x, i32 y) { return (u32)(x * 7 + y * 13) * 0x01010101u; });
}

struct Asset {
    AssetItem item = {};
    ErrorCode (*render)(FileJob*, bool, i32);
};

// Fills the temporary folder once for the whole run. The kind follows i % 4 and the side i % 3; as
// 4 and 3 share no factor, each kind meets all three sides. Item 7, for example, is a 32-bit shape
// (7 % 4 = 3) of 512 pixels (256 << 1).
struct World {
    std::wstring dir;
    std::vector<Asset> assets;
    World()
    {
        mem_init();
        afio_init();
        job_set_worker_count_exact(1);
        worker_scratch_init();
        file_job_module_init();
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        dir = std::wstring(tmp) + L"assetthumb_bench";
        CreateDirectoryW(dir.c_str(), nullptr);
        swatch_set_folder(dir.c_str());
        assets.resize(200);
        for (i32 i = 0; i < 200; i++) {
            Asset& a = assets[(size_t)i];
            const std::wstring name = L"a" + std::to_wstring(i);
            // The path carries no extension; the files written below add .nevswat or .bmp to the
            // same base.
            wcscpy(a.item.path, (dir + L"\\" + name).c_str());
            const i32 side = 256 << (i % 3);
            switch (i % 4) {
            case 0: {
                SwatchSet* s = swatch_set_create(240, i % 3);
                // 200 of the 240 slots are filled. The largest value, 199 * 300 = 59700, still
                // fits 16 bits.
                for (i32 k = 0; k < 200; k++) swatch_slot_put(s, k, (u16)(k * 300), (u16)(k * 200), (u16)(k * 100), 0, 1);
                swatch_write(s, (dir + L"\\" + name + L".nevswat").c_str(), nullptr);
                swatch_set_free(&s);
                a.render = swatch_thumb_job;
                break;
            }
            case 1: a.item.kind = 1, a.render = asset_paper_thumb_job; break;
            default: a.item.kind = 4, a.render = asset_shape_thumb_job; break;
            }
            if (i % 4) {
                const std::vector<u8> b = bitmap(side, i % 4 == 3 ? 32 : 8);
                file_write_all(b.data(), (u32)b.size(), 0, CREATE_ALWAYS, 0, (dir + L"\\" + name + L".bmp").c_str());
            }
        }
    }
};

void BM_AssetThumbnails(benchmark::State& state)
{
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count, and the files need writing just once.
    static World w;
    ThumbRequest request = {};
    request.target_width = request.target_height = 128;
    request.square_size = 128;
    for (auto _ : state) {
        for (Asset& a : w.assets) {
            // A fresh zeroed item per pass makes the callback start from the first stage again,
            // with nothing kept from the last iteration.
            ThumbItem item = {};
            item.path = a.item.path;
            item.asset_item = &a.item;
            FileJob job;
            file_job_init(&job);
            job.thumb_group = &request;
            job.thumb_item = &item;
            // One call may leave the item at a middle stage, so the callback is repeated, at most
            // four times, until the stage reaches done or beyond.
            for (int k = 0; k < 4 && item.stage < THUMB_STAGE_DONE; k++) a.render(&job, false, 0);
            if (item.stage != THUMB_STAGE_DONE) state.SkipWithError("a thumbnail failed");
            imgbuf_release(&item.result);
            thumb_image_release(&item.thumb_image);
            file_job_release(&job);
        }
    }
    state.counters["thumbs/s"] = benchmark::Counter(200.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AssetThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
