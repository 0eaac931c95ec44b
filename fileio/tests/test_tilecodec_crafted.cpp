// Hand-made hostile inputs for the dpcm coder and the tile-row and block
// readers: exact-size buffers (guard pages in the checked build), size
// fields of 0 and 0xFFFFFFFF, wrong markers, truncation at every length and
// a chunk read with another pixel format than it was written with.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brush/tests/support/plainimage.h"
#include "document/tilegrid.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/pixchunk.h"
#include "fileio/tests/tilearea_fixture.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

struct TileCodecCrafted : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

const PixelFormat* const kCraftFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
const u32 kCraftDepths[3] = {LAYER_DEPTH_COLOR, LAYER_DEPTH_GREY, LAYER_DEPTH_MONO};

// Reads bytes as a tile chunk over tiles into a fresh grid of the format.
ErrorCode read_tiles(const std::vector<u8>& bytes, u32 fid, const Rect& tiles, u32* broken = nullptr)
{
    const Rect pixels = {tiles.left * 32, tiles.top * 32, tiles.right * 32, tiles.bottom * 32};
    TileGrid* g = tilegrid_create(LAYER_TYPE_NORM, kCraftDepths[fid], &pixels, 0, 0);
    EXPECT_NE(g, nullptr);
    TileCodeArea area;
    PixelChunkJob job = {};
    job.grid = g;
    job.pf = kCraftFormats[fid];
    job.tiles = tiles;
    job.areas = &area.a;
    job.layer_id = 9;
    SectorMemoryStream* in = memstream_of(bytes, 4096);
    const ErrorCode e = pixel_chunk_read_stream(memstream_stream(in), &job);
    memstream_destroy(&in);
    for (i32 r = tiles.top; r < tiles.bottom; r++)
        for (i32 c = tiles.left; c < tiles.right; c++) EXPECT_NE(g->flag_plane[r][c] & TILE_STATE_MASK, 3u);
    if (broken) {
        u64 n = 0;
        if (area.a.broken_tiles) memstream_get_size(area.a.broken_tiles, &n);
        *broken = (u32)(n / 8);
    }
    tilegrid_destroy(g);
    return e;
}

void put32le(std::vector<u8>& v, u32 x)
{
    for (int i = 0; i < 4; i++) v.push_back((u8)(x >> (8 * i)));
}

// A chunk of one row, the row's bytes given.
std::vector<u8> one_row_chunk(const std::vector<u8>& row, u32 size_field)
{
    std::vector<u8> v = {'d', 'p', 'c', 'm'};
    put32le(v, size_field);
    v.insert(v.end(), row.begin(), row.end());
    while (v.size() % 4) v.push_back(0);
    return v;
}

TEST_F(TileCodecCrafted, DpcmDecoderStaysInsideExactBuffers)
{
    TestRng rng(5);
    std::vector<i16> values(4096);
    for (u32 avail = 0; avail < 64; avail++) {
        for (u32 round = 0; round < 40; round++) {
            u8* in = static_cast<u8*>(mem_alloc(avail ? avail : 1));
            const u32 fill = round % 4;
            for (u32 i = 0; i < avail; i++)
                in[i] = fill == 0 ? 0xFF : fill == 1 ? 0x55 : fill == 2 ? (u8)(0x80 | rng.next()) : (u8)rng.next();
            for (u32 ch : {1u, 2u, 4u}) {
                const u32 used = dpcm_decode_bounded(in, avail, values.data(), 1024, 4, ch);
                EXPECT_LE(used, avail) << avail << " " << ch;
            }
            mem_free(in);
        }
    }
}

TEST_F(TileCodecCrafted, HostileRowItems)
{
    // One row of two mono tiles at columns -3 and -2.
    const Rect tiles = {-3, -1, -1, 0};
    struct Case {
        const char* what;
        std::vector<u8> row;
        i64 size_field; // -1: the row's size
        bool ok;
    } cases[] = {
        {"two empty", {0xFF, 0x0D, 1, 0, 0xFF, 0xFF}, -1, true},
        {"run too long", {0xFF, 0x0D, 0xFF, 0xFF, 0xFF, 0xFF}, -1, false},
        {"solid, solid", {0xFF, 0x5D, 1, 2, 0xFF, 0x5E, 3, 4, 0xFF, 0xFF}, -1, true},
        {"solid cut", {0xFF, 0x5D, 1}, -1, false},
        {"owned size 0xFFFF no code", {0xFF, 0xAD, 0xFF, 0xFF}, -1, false},
        {"owned size 0 code zeros", {0xFF, 0xAD, 0, 0, 0, 0, 0, 0}, -1, false},
        {"end too early", {0xFF, 0xFD}, -1, false},
        {"end with a wrong column", {0xFF, 0x0D, 1, 0, 0xFF, 0xF0}, -1, false},
        {"kind 0x30", {0xFF, 0x3D, 0, 0}, -1, false},
        {"size 0", {}, 0, false},
        {"size 0xFFFFFFFF", {0xFF, 0x0D, 1, 0, 0xFF, 0xFF}, 0xFFFFFFFF, false},
        {"size 1 too small", {0xFF, 0x0D, 1, 0, 0xFF, 0xFF}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> chunk =
            one_row_chunk(c.row, c.size_field < 0 ? (u32)c.row.size() : (u32)c.size_field);
        const ErrorCode e = read_tiles(chunk, 2, tiles);
        if (c.ok) EXPECT_EQ(e, 0u);
        else EXPECT_NE(e, 0u);
    }
}

// Chunks as written, cut short anywhere before the last row's end marker,
// and read with the other pixel formats.
TEST_F(TileCodecCrafted, WrittenChunksTruncatedAtEveryLengthAreRefused)
{
    PixRng rng(3);
    for (u32 fid = 0; fid < 3; fid++) {
        SCOPED_TRACE(fid);
        const PixelFormat* pf = kCraftFormats[fid];
        const Rect pixels = {-64, -32, 96, 32};
        TileGrid* src = tilegrid_create(LAYER_TYPE_NORM, kCraftDepths[fid], &pixels, 0, 0);
        ASSERT_NE(src, nullptr);
        for (i32 r = -1; r < 1; r++)
            for (i32 c = -2; c < 3; c++) tile_set_random(src, pf, r, c, ((r + c) & 1) != 0, rng, fid);
        TileCodeArea area;
        PixelChunkJob job = tile_chunk_job(src, pf, area);
        const std::vector<u8> good = tile_chunk_written(&job);
        ASSERT_FALSE(testing::Test::HasFailure());
        ASSERT_EQ(read_tiles(good, fid, job.tiles), 0u);
        // The last row's end marker sits 2 to 5 bytes before the end.
        size_t data_end = good.size();
        while (data_end > 0 && good[data_end - 1] == 0) data_end--;
        // Every length over the table and the first items, then a spread
        // (a grid per cut is slow under guard pages), then the last bytes.
        std::vector<size_t> cuts;
        for (size_t n = 0; n < data_end; n += n < 96 ? 1 : 1 + n / 24) cuts.push_back(n);
        for (size_t n = data_end > 8 ? data_end - 8 : 0; n < data_end; n++) cuts.push_back(n);
        for (size_t n : cuts) {
            std::vector<u8> cut(good.begin(), good.begin() + (ptrdiff_t)n);
            EXPECT_NE(read_tiles(cut, fid, job.tiles), 0u) << "cut at " << n << " of " << good.size();
        }
        // Read with each other pixel format: whatever comes out, no crash and
        // no invalid tile state.
        for (u32 other = 0; other < 3; other++)
            if (other != fid) read_tiles(good, other, job.tiles);
        tilegrid_destroy(src);
    }
}

TEST_F(TileCodecCrafted, BlockTablesWithHostileSizes)
{
    stroke_images_install();
    const i32 w = 300, h = 20;
    Image32* img = canvas_hooks.image_create(w, h, 0);
    TileCodeArea area;
    for (u32 s0 : {0u, 1u, 2u, 0xFFFFFFFFu, 0x80000000u}) {
        std::vector<u8> v = {'d', 'p', 'c', 'm'};
        put32le(v, s0);
        put32le(v, 4);
        v.push_back(0xFF);
        v.push_back(0);
        v.push_back(0xFF);
        v.push_back(0);
        ImageChunkJob job = {img, w, h, 4, &area.a, nullptr, nullptr};
        SectorMemoryStream* in = memstream_of(v, 4096);
        EXPECT_NE(image_chunk_read_dpcm(memstream_stream(in), &job), 0u) << s0;
        memstream_destroy(&in);
    }
    canvas_hooks.image_release(&img);
    stroke_images_uninstall();
}

} // namespace
