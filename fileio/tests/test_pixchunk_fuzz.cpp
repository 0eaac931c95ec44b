// Mutated tile chunks and flattened-canvas chunks: whatever the bytes, the
// readers stay inside their buffers, end with 0 or an error, and take little
// time for each input. Runs in the checked build with guard pages.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "brush/tests/support/plainimage.h"
#include "document/tilegrid.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/pixchunk.h"
#include "fileio/tests/tilearea_fixture.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/cpu_time.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// The CPU time of one input's read (the process's: a chunk may be decoded on
// the job workers), which a loaded machine does not stretch.
constexpr u64 kMillisPerInput = 2000;

struct PixChunkFuzz : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

TEST_F(PixChunkFuzz, MutatedTileChunks)
{
    PixRng rng(2024);
    TestRng frng(2024);
    for (u32 fid = 0; fid < 3; fid++) {
        const PixelFormat* pf = fid == 0 ? &pf_color16x4 : fid == 1 ? &pf_dual16x2 : &pf_mono16;
        const u32 depth = fid == 0 ? LAYER_DEPTH_COLOR : fid == 1 ? LAYER_DEPTH_GREY : LAYER_DEPTH_MONO;
        const Rect pixels = {0, 0, 32 * 20, 32 * 3};
        TileGrid* src = tilegrid_create(LAYER_TYPE_NORM, depth, &pixels, 0, 0);
        ASSERT_NE(src, nullptr);
        for (i32 r = 0; r < 3; r++)
            for (i32 c = 0; c < 20; c++) {
                const u32 k = rng.below(3);
                if (k != 0) tile_set_random(src, pf, r, c, k == 1, rng, fid);
            }
        TileCodeArea area;
        PixelChunkJob job = tile_chunk_job(src, pf, area);
        const std::vector<u8> good = tile_chunk_written(&job);
        ASSERT_FALSE(testing::Test::HasFailure());
        // The default, 100 inputs of each tile format; the full count is 300.
        for (u32 i = 0; i < fuzz_rounds(100, 300); i++) {
            const std::vector<u8> bad = fuzz_mutate(good, frng);
            TileGrid* g = tilegrid_create(LAYER_TYPE_NORM, depth, &pixels, 0, 0);
            PixelChunkJob rj = job;
            rj.grid = g;
            SectorMemoryStream* in = memstream_of(bad, 4096);
            const u64 t0 = cpu_process_ms();
            const ErrorCode e = pixel_chunk_read_stream(memstream_stream(in), &rj);
            const u64 took = cpu_process_ms() - t0;
            EXPECT_LT(took, kMillisPerInput) << "input " << i;
            EXPECT_TRUE(e == 0 || e == Error_FioBroken || e == 38 || e == Error_Memory) << std::hex << e;
            // Whatever was read holds valid tile states only.
            for (i32 r = 0; r < 3; r++)
                for (i32 c = 0; c < 20; c++) ASSERT_NE(g->flag_plane[r][c] & TILE_STATE_MASK, 3u);
            memstream_destroy(&in);
            tilegrid_destroy(g);
        }
        tilegrid_destroy(src);
    }
}

TEST_F(PixChunkFuzz, MutatedBlockChunks)
{
    stroke_images_install();
    PixRng rng(77);
    TestRng frng(77);
    const i32 w = 300, h = 70;
    Image32* src = canvas_hooks.image_create(w, h, 0);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            plain_image_block(src, x, y)[(y & 255) * 256 + (x & 255)] = (x * 3 + y) & 0xFF ? (u32)rng.next() : 0xFF000000u;
    TileCodeArea area;
    ImageChunkJob job = {src, w, h, 4, &area.a, nullptr, nullptr};
    SectorMemoryStream* ms = memstream_create(4096, false);
    ASSERT_EQ(image_chunk_write_dpcm(memstream_stream(ms), &job), 0u);
    const std::vector<u8> good = memstream_bytes(ms);
    memstream_destroy(&ms);
    Image32* dst = canvas_hooks.image_create(w, h, 0);
    for (u32 channels : {4u, 3u}) {
        // The default, 100 inputs of each channel count; the full count is 300.
        for (u32 i = 0; i < fuzz_rounds(100, 300); i++) {
            const std::vector<u8> bad = fuzz_mutate(good, frng);
            ImageChunkJob rj = {dst, w, h, channels, &area.a, nullptr, nullptr};
            SectorMemoryStream* in = memstream_of(bad, 4096);
            const u64 t0 = cpu_process_ms();
            const ErrorCode e = image_chunk_read_dpcm(memstream_stream(in), &rj);
            EXPECT_LT(cpu_process_ms() - t0, kMillisPerInput) << "input " << i;
            EXPECT_TRUE(e == 0 || e == Error_FioBroken || e == 38 || e == Error_Memory) << std::hex << e;
            memstream_destroy(&in);
        }
    }
    canvas_hooks.image_release(&src);
    canvas_hooks.image_release(&dst);
    stroke_images_uninstall();
}

} // namespace
