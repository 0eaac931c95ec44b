// Exact image data of canvas files: the dpcm bit coder's codes, tile chunks
// that read back bit for bit in every pixel format, the same bytes and tiles
// with 1, 2, 3 and 8 workers, the marker nibble past column 15, tiles whose
// size field lies, and the "Error Tiles" layer that shows them.
#include <gtest/gtest.h>

#include "brush/tests/support/plainimage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "document/layername.h"
#include "document/tilegrid.h"
#include "fileio/dpcm.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/pixchunk.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"
#include "foundation/tests/test_dirs.h"

namespace {

const PixelFormat* const kFormats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
const u32 kDepthOf[3] = {LAYER_DEPTH_COLOR, LAYER_DEPTH_GREY, LAYER_DEPTH_MONO};

std::vector<u8> encode(const std::vector<i16>& v, u32 count, u32 step, u32 channels)
{
    std::vector<u8> out(dpcm_bound(count, channels) + DPCM_READ_SLACK);
    out.resize(dpcm_encode(out.data(), v.data(), count, step, channels));
    return out;
}

TEST(DpcmCoder, CodesAsSpelled)
{
    struct Case {
        std::vector<i16> values;
        std::vector<u8> bytes;
    } cases[] = {
        {{0}, {0x01}},               // 1, 0
        {{1}, {0x03}},               // 1, 1, low bit of 2 (0), sign 0
        {{-1}, {0x0B}},              // 1, 1, 0, sign 1
        {{2}, {0x07}},               // 1, 1, low bit of 3 (1), sign 0
        {{3}, {0x02}},               // 0, 1, 0, low bits of 4 (00), sign 0
        {std::vector<i16>(8, 0), {0x80, 0x01}},  // 7 zeros, 1, 1, r = 0
        {std::vector<i16>(7, 0), {0x55, 0x15}},  // seven single zeros
        {std::vector<i16>(134, 0), {0x80, 0xFD}}, // r = 126
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.size());
        const u32 n = (u32)c.values.size();
        EXPECT_EQ(encode(c.values, n, 1, 1), c.bytes);
        std::vector<i16> back(n, 77);
        std::vector<u8> in = c.bytes;
        in.resize(in.size() + DPCM_READ_SLACK);
        EXPECT_EQ(dpcm_decode_bounded(in.data(), (u32)in.size(), back.data(), n, 1, 1), (u32)c.bytes.size());
        EXPECT_EQ(back, c.values);
    }
    // A run of 135 is split: 134 and one single zero.
    EXPECT_EQ(encode(std::vector<i16>(135, 0), 135, 1, 1), (std::vector<u8>{0x80, 0xFD, 0x01}));
}

TEST(DpcmCoder, InvalidCodesAndRunsPastTheChannel)
{
    i16 v[16];
    const u8 eight_zeros[16] = {0x00, 0x01};
    EXPECT_EQ(dpcm_decode_bounded(eight_zeros, 16, v, 1, 1, 1), 0u);
    // A run of 8 where the channel has 5 values left.
    const u8 run[16] = {0x80, 0x01};
    EXPECT_EQ(dpcm_decode_bounded(run, 16, v, 5, 1, 1), 0u);
    EXPECT_EQ(dpcm_decode_bounded(run, 16, v, 8, 1, 1), 2u);
    // A code that runs past the bytes given.
    const u8 value[1] = {0x04};
    EXPECT_EQ(dpcm_decode_bounded(value, 1, v, 2, 1, 1), 0u);
}

TEST(DpcmCoder, OneColourTileIsAValueAndEightRunsPerChannel)
{
    // Opaque white as an owned block: per channel 0x4000 (24 bits) and 1023
    // zeros as runs 7 x 134 + 85 (8 x 16 bits): 19 bytes a channel.
    alignas(16) u16 tile[4096];
    alignas(16) i16 diff[4096];
    for (u16& x : tile) x = 0x4000;
    pf_color16x4.delta_dpcm_encode(diff, tile);
    u8 out[0x3000 + 8];
    EXPECT_EQ(dpcm_encode(out, diff, 1024, 4, 4), 76u);
}

TEST(DpcmCoder, RoundTripsRandomDifferences)
{
    PixRng rng(7);
    struct Shape {
        u32 count, step, channels;
    } shapes[] = {{1024, 4, 4}, {1024, 2, 2}, {1024, 1, 1}, {256, 4, 3}, {1, 4, 4}, {300, 4, 4}};
    for (const Shape& s : shapes) {
        for (int round = 0; round < 20; round++) {
            std::vector<i16> v(s.count * s.step);
            const u32 range = 1u << rng.below(16);
            for (i16& x : v) {
                const u32 kind = rng.below(4);
                x = kind == 0 ? 0 : (i16)((i32)rng.below(range) - (i32)(range / 2));
                if (x > 32766) x = 32766;
                if (x < -32766) x = -32766;
            }
            std::vector<u8> code = encode(v, s.count, s.step, s.channels);
            ASSERT_LE(code.size(), dpcm_bound(s.count, s.channels));
            code.resize(code.size() + DPCM_READ_SLACK);
            std::vector<i16> back(v.size(), 123);
            ASSERT_EQ(dpcm_decode(code.data(), back.data(), s.count, s.step, s.channels),
                      (u32)code.size() - DPCM_READ_SLACK);
            for (u32 j = 0; j < s.count; j++)
                for (u32 c = 0; c < s.step; c++)
                    ASSERT_EQ(back[j * s.step + c], c < s.channels ? v[j * s.step + c] : 0)
                        << s.count << " " << s.channels << " at " << j << "," << c;
        }
    }
}

// ---------------------------------------------------------------------------
// Tile chunks.

struct PixChunk : ::testing::Test {
    void SetUp() override { histcanvas_start(); }
    void TearDown() override { histcanvas_stop(); }
};

struct Areas {
    std::vector<FileJobWorkerArea> a;
    explicit Areas(u32 n) : a(n)
    {
        for (FileJobWorkerArea& x : a) {
            x = {};
            x.values = static_cast<i16*>(mem_alloc(8192));
            x.code_buffer = static_cast<u8*>(mem_alloc(TILE_CODE_MAX + TILE_CODE_SLACK));
            x.zero_row = static_cast<u8*>(mem_alloc_zero(1024));
        }
    }
    ~Areas()
    {
        for (FileJobWorkerArea& x : a) {
            mem_free(x.values);
            mem_free(x.code_buffer);
            mem_free(x.zero_row);
            memstream_destroy(&x.broken_tiles);
        }
    }
    u32 broken_count() const
    {
        u64 n = 0;
        for (const FileJobWorkerArea& x : a) {
            u64 s = 0;
            if (x.broken_tiles) memstream_get_size(x.broken_tiles, &s);
            n += s / 8;
        }
        return (u32)n;
    }
};

struct Grid {
    TileGrid* g;
    Grid(u32 fid, const Rect& pixels) : g(tilegrid_create(LAYER_TYPE_NORM, kDepthOf[fid], &pixels, 0, 0)) {}
    ~Grid() { tilegrid_destroy(g); }
};

// Random content over the grid: empty, solid and owned tiles, some owned
// tiles of one colour.
void fill_random(TileGrid* g, const PixelFormat* pf, PixRng& rng)
{
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u32 kind = rng.below(5);
            if (kind == 0) continue;
            if (kind == 1) {
                u64 v = pixtest_random_pixel(rng, pf->format_id);
                if (!v) continue;
                tilegrid_row_need(g, r);
                g->slot_plane[r][c] = v;
                tilegrid_row_need(g, r);
                g->flag_plane[r][c] = TILE_SOLID;
                continue;
            }
            void* b = pf->tile_alloc(0);
            ASSERT_NE(b, nullptr);
            if (kind == 2) pf->fill_tile(b, pixtest_random_pixel(rng, pf->format_id));
            else pixtest_random_pixels(b, 1024, rng, pf->format_id);
            tilegrid_row_need(g, r);
            g->slot_plane[r][c] = (u64)(uintptr_t)b;
            tilegrid_row_need(g, r);
            g->flag_plane[r][c] = TILE_BLOCK;
        }
}

::testing::AssertionResult same_tiles(const TileGrid* a, const TileGrid* b, const PixelFormat* pf, const Rect& t)
{
    for (i32 r = t.top; r < t.bottom; r++)
        for (i32 c = t.left; c < t.right; c++) {
            const u32 sa = a->flag_plane[r][c] & TILE_STATE_MASK, sb = b->flag_plane[r][c] & TILE_STATE_MASK;
            if (sa != sb) return ::testing::AssertionFailure() << "state at " << c << "," << r << ": " << sa << " " << sb;
            if (sa == TILE_SOLID && a->slot_plane[r][c] != b->slot_plane[r][c])
                return ::testing::AssertionFailure() << "solid value at " << c << "," << r;
            if (sa == TILE_BLOCK) {
                auto r2 = pixtest_compare(reinterpret_cast<void*>((uintptr_t)b->slot_plane[r][c]),
                                          reinterpret_cast<void*>((uintptr_t)a->slot_plane[r][c]), 1024,
                                          pf->bytes_per_pixel);
                if (!r2) return r2 << " tile " << c << "," << r;
            }
        }
    return ::testing::AssertionSuccess();
}

std::vector<u8> write_chunk(TileGrid* g, const PixelFormat* pf, u64* planned = nullptr)
{
    Areas areas(job_worker_count() ? job_worker_count() : 1);
    PixelChunkJob job = {};
    job.grid = g;
    job.pf = pf;
    job.tiles = pixel_chunk_bounds(g, pf, planned);
    job.areas = areas.a.data();
    SectorMemoryStream* ms = memstream_create(4096, false);
    EXPECT_EQ(pixel_chunk_write_stream(memstream_stream(ms), &job), 0u);
    std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    return v;
}

// Reads a chunk into a fresh grid over the pixel rectangle; the error, and
// the broken tiles found.
ErrorCode read_chunk(const std::vector<u8>& bytes, TileGrid* into, const PixelFormat* pf, const Rect& tiles,
                     u32* broken = nullptr)
{
    Areas areas(job_worker_count() ? job_worker_count() : 1);
    PixelChunkJob job = {};
    job.grid = into;
    job.pf = pf;
    job.tiles = tiles;
    job.areas = areas.a.data();
    job.layer_id = 5;
    SectorMemoryStream* ms = memstream_of(bytes, 4096);
    const ErrorCode e = pixel_chunk_read_stream(memstream_stream(ms), &job);
    memstream_destroy(&ms);
    if (broken) *broken = areas.broken_count();
    return e;
}

TEST_F(PixChunk, RandomGridsReadBackExactlyWithAnyWorkerCount)
{
    const Rect pixels = {-64, -32, 600, 300};
    for (u32 fid = 0; fid < 3; fid++) {
        SCOPED_TRACE(fid);
        const PixelFormat* pf = kFormats[fid];
        PixRng rng(100 + fid);
        Grid src(fid, pixels);
        fill_random(src.g, pf, rng);
        u64 planned = 0;
        Rect tiles = pixel_chunk_bounds(src.g, pf, &planned);
        std::vector<u8> first;
        histtest_with_workers([&](i32 workers) {
            std::vector<u8> bytes = write_chunk(src.g, pf);
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << "chunk bytes with " << workers << " workers";
            EXPECT_EQ(bytes.size() % 4, 0u);
            Grid back(fid, pixels);
            EXPECT_EQ(read_chunk(bytes, back.g, pf, tiles), 0u);
            EXPECT_TRUE(same_tiles(src.g, back.g, pf, tiles));
        });
        EXPECT_GT(planned, 0u);
        // Coding only shrinks random tiles a little; the plan is the raw size.
        EXPECT_LT(first.size(), planned + 64);
    }
}

TEST_F(PixChunk, EmptyGridWritesFourBytes)
{
    Grid g(0, {0, 0, 256, 256});
    u64 planned = 0;
    EXPECT_EQ(write_chunk(g.g, &pf_color16x4, &planned), std::vector<u8>(4, 0));
    EXPECT_EQ(planned, 0u);
    Grid back(0, {0, 0, 256, 256});
    EXPECT_EQ(read_chunk(std::vector<u8>(4, 0), back.g, &pf_color16x4, {0, 0, 0, 0}), 0u);
}

TEST_F(PixChunk, MarkersCarryTheColumnsLowNibble)
{
    // Solid tiles at columns 0 and 17 of one row: 0x50 | 0, a run of 16
    // empty tiles at column 1, then 0x50 | 1 and the end at 18 (0xF2).
    Grid g(2, {0, 0, 32 * 18, 32});
    tilegrid_row_need(g.g, 0);
    g.g->slot_plane[0][0] = 0x1234;
    tilegrid_row_need(g.g, 0);
    g.g->flag_plane[0][0] = TILE_SOLID;
    tilegrid_row_need(g.g, 0);
    g.g->slot_plane[0][17] = 0x2345;
    tilegrid_row_need(g.g, 0);
    g.g->flag_plane[0][17] = TILE_SOLID;
    const std::vector<u8> b = write_chunk(g.g, &pf_mono16);
    const std::vector<u8> want = {'d', 'p', 'c', 'm', 14, 0, 0, 0, 0xFF, 0x50, 0x34, 0x12, 0xFF, 0x01,
                                  15, 0, 0xFF, 0x51, 0x45, 0x23, 0xFF, 0xF2, 0, 0};
    EXPECT_EQ(b, want);
}

// The scan before a grid is sized: which columns a row's items set, without
// decoding a tile. Rows over columns 0 to 40 of the one-channel format
// (2-byte solid pixels, 2048-byte raw tiles).
TEST_F(PixChunk, RowScanFindsTheColumnsItsItemsSet)
{
    auto run = [](i32 x, i32 n) { return std::vector<u8>{0xFF, (u8)(x & 15), (u8)(n - 1), (u8)((n - 1) >> 8)}; };
    auto solid = [](i32 x, u16 v) { return std::vector<u8>{0xFF, (u8)(0x50 | (x & 15)), (u8)v, (u8)(v >> 8)}; };
    auto coded = [](i32 x, u16 size, i32 next) {
        std::vector<u8> b = {0xFF, (u8)(0xA0 | (x & 15)), (u8)size, (u8)(size >> 8)};
        b.resize(4 + size, 0x11);
        if (next >= 0) b.resize(4 + size + 2, 0), b[4 + size] = 0xFF, b[5 + size] = (u8)(next & 15);
        return b;
    };
    auto cat = [](std::initializer_list<std::vector<u8>> parts) {
        std::vector<u8> b;
        for (const auto& q : parts) b.insert(b.end(), q.begin(), q.end());
        return b;
    };
    const std::vector<u8> end40 = {0xFF, 0xF0 | (40 & 15)};
    std::vector<u8> raw = {0xFF, 0xA0 | 7};
    raw.resize(2 + 2048, 0x22);
    struct Case {
        const char* name;
        u32 codec;
        std::vector<u8> row;
        ErrorCode e;
        i32 first, last;
    };
    const Case cases[] = {
        {"one run over the row", PIXCHUNK_CODEC_DPCM, cat({run(0, 40), end40}), 0, 40, -1},
        {"solid tiles; a zero one sets nothing", PIXCHUNK_CODEC_DPCM,
         cat({run(0, 3), solid(3, 0), solid(4, 9), run(5, 20), solid(25, 1), run(26, 14), end40}), 0, 4, 25},
        {"coded tiles followed by their next marker", PIXCHUNK_CODEC_DPCM,
         cat({run(0, 5), coded(5, 30, -1), coded(6, 12, -1), run(7, 33), end40}), 0, 5, 6},
        // The decoder may go on after the code's own length: the rest of the
        // row counts.
        {"a coded tile whose size misses the next marker", PIXCHUNK_CODEC_DPCM,
         cat({run(0, 8), coded(8, 10, 3), run(9, 31), end40}), 0, 8, 39},
        {"a raw tile takes the format's tile bytes", PIXCHUNK_CODEC_RAW, cat({run(0, 7), raw, run(8, 32), end40}), 0,
         7, 7},
        {"a run past the row", PIXCHUNK_CODEC_DPCM, cat({run(0, 41), end40}), Error_FioBroken, 0, 0},
        {"a marker of another column", PIXCHUNK_CODEC_DPCM, cat({run(0, 3), solid(4, 9), end40}), Error_FioBroken,
         0, 0},
        {"an unknown kind", PIXCHUNK_CODEC_DPCM, cat({run(0, 3), {0xFF, 0x33}, end40}), Error_FioBroken, 0, 0},
        {"a solid pixel cut short", PIXCHUNK_CODEC_DPCM, cat({run(0, 3), {0xFF, 0x53, 1}}), Error_FioBroken, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        i32 first = 0, last = 0;
        const ErrorCode e = tile_row_scan(k.row.data(), (u32)k.row.size(), k.codec, &pf_mono16, 0, 40, &first, &last);
        EXPECT_EQ(e, k.e);
        if (e || k.e) continue;
        EXPECT_EQ(first, k.first);
        EXPECT_EQ(last, k.last);
    }
}

// The scan and the decoder must agree on every file, broken ones included:
// a chunk the decoder takes over the whole tile rectangle must decode the
// same into a grid of only the tiles the scan found, and nothing outside
// them may be set; a chunk the scan refuses must not decode either. Written
// chunks of sparse content, with a few bytes changed (markers, sizes, code).
TEST_F(PixChunk, ScanCoversWhatTheDecoderSetsInMutatedChunks)
{
    const Rect pixels = {-96, -64, 640, 320};
    for (u32 fid = 0; fid < 3; fid++) {
        SCOPED_TRACE(fid);
        const PixelFormat* pf = kFormats[fid];
        PixRng rng(900 + fid);
        Grid src(fid, pixels);
        fill_random(src.g, pf, rng);
        // Sparse: most tiles emptied, so rows have runs on both sides.
        for (i32 r = src.g->top; r < src.g->bottom; r++)
            for (i32 c = src.g->left; c < src.g->right; c++)
                if (rng.below(4)) {
                    if ((src.g->flag_plane[r][c] & TILE_STATE_MASK) == TILE_BLOCK)
                        pf->tile_free(0, reinterpret_cast<void*>((uintptr_t)src.g->slot_plane[r][c]));
                    tilegrid_row_need(src.g, r);
                    src.g->flag_plane[r][c] = 0;
                    tilegrid_row_need(src.g, r);
                    src.g->slot_plane[r][c] = 0;
                }
        const Rect tiles = pixel_chunk_bounds(src.g, pf, nullptr);
        ASSERT_FALSE(rect_is_empty(&tiles));
        const std::vector<u8> good = write_chunk(src.g, pf);
        const size_t rows_at = 4 + 4 * (size_t)(tiles.bottom - tiles.top);
        // Where the coded tiles' size fields are: a size one or two off
        // makes the decoder go on after the code's own length.
        std::vector<size_t> size_fields;
        for (size_t at = rows_at, row = 0; row < (size_t)(tiles.bottom - tiles.top); row++) {
            u32 n = 0;
            memcpy(&n, &good[4 + 4 * row], 4);
            const size_t row_end = at + n;
            while (at + 2 <= row_end) {
                const u32 kind = good[at + 1] & 0xF0;
                if (kind == 0x00) at += 4;
                else if (kind == 0x50) at += 2 + pf->bytes_per_pixel;
                else if (kind == 0xA0) {
                    size_fields.push_back(at + 2);
                    at += 4 + (good[at + 2] | good[at + 3] << 8);
                } else break;
            }
            at = row_end;
        }
        ASSERT_GT(size_fields.size(), 20u);
        u32 decoded = 0, refused = 0;
        // Guard pages give every tile pages of its own and keep freed ones a
        // while: fewer trials there, after the other tests of this file.
        const u32 trials = mem_guard_enabled() ? 120 : 400;
        for (u32 trial = 0; trial < trials; trial++) {
            std::vector<u8> b = good;
            if (rng.below(2)) {
                const size_t at = size_fields[rng.below((u32)size_fields.size())];
                const u32 v = (b[at] | b[at + 1] << 8) + 1 + rng.below(2);
                b[at] = (u8)v;
                b[at + 1] = (u8)(v >> 8);
            }
            const u32 changes = rng.below(3);
            for (u32 k = 0; k < changes; k++) {
                // Mostly inside the rows, sometimes in the size table.
                const size_t at = rng.below(5) ? rows_at + rng.below((u32)(b.size() - rows_at)) : 4 + rng.below((u32)(rows_at - 4));
                b[at] = rng.below(2) ? (u8)rng.below(256) : (u8)(b[at] ^ (1u << rng.below(8)));
            }
            SCOPED_TRACE(trial);
            SectorMemoryStream* ms = memstream_of(b, 4096);
            Rect content = {1, 1, 1, 1};
            const ErrorCode se = pixel_chunk_scan(memstream_stream(ms), b.size(), &tiles, pf, &content);
            u64 pos = 1;
            if (!se) {
                EXPECT_EQ(stream_tell(memstream_stream(ms), &pos), 0u);
            }
            memstream_destroy(&ms);
            Grid full(fid, {tiles.left * 32, tiles.top * 32, tiles.right * 32, tiles.bottom * 32});
            const ErrorCode fe = read_chunk(b, full.g, pf, tiles);
            if (se) {
                EXPECT_NE(fe, 0u) << "the scan refused a chunk the decoder takes";
                refused++;
                continue;
            }
            EXPECT_EQ(pos, 0u) << "the stream is put back";
            if (fe) continue;
            decoded++;
            // Nothing set outside what the scan found.
            for (i32 r = tiles.top; r < tiles.bottom; r++)
                for (i32 c = tiles.left; c < tiles.right; c++) {
                    const bool in = c >= content.left && c < content.right && r >= content.top && r < content.bottom;
                    if (!in) {
                        ASSERT_EQ(full.g->flag_plane[r][c] & TILE_STATE_MASK, 0u) << c << "," << r;
                    }
                }
            if (rect_is_empty(&content)) continue;
            Grid fitted(fid, {content.left * 32, content.top * 32, content.right * 32, content.bottom * 32});
            ASSERT_EQ(read_chunk(b, fitted.g, pf, tiles), 0u);
            EXPECT_TRUE(same_tiles(full.g, fitted.g, pf, content));
        }
        // The changes must give both outcomes for the check to mean much.
        EXPECT_GT(decoded, 10u);
        EXPECT_GT(refused, 10u);
    }
}

// A row of two coded tiles (columns 0 and 1) whose first size field says
// one byte more than its code holds.
TEST_F(PixChunk, SizeFieldOneTooLargeIsDecodedAndReported)
{
    const Rect pixels = {0, 0, 64, 32};
    Grid src(0, pixels);
    PixRng rng(3);
    for (i32 c = 0; c < 2; c++) {
        void* b = pf_color16x4.tile_alloc(0);
        pixtest_random_pixels(b, 1024, rng, 0);
        tilegrid_row_need(src.g, 0);
        src.g->slot_plane[0][c] = (u64)(uintptr_t)b;
        tilegrid_row_need(src.g, 0);
        src.g->flag_plane[0][c] = TILE_BLOCK;
    }
    std::vector<u8> bytes = write_chunk(src.g, &pf_color16x4);
    const Rect tiles = {0, 0, 2, 1};
    ASSERT_EQ(bytes[8], 0xFF);
    ASSERT_EQ(bytes[9], 0xA0);
    const u32 s = bytes[10] | bytes[11] << 8;
    bytes[10] = (u8)(s + 1);
    bytes[11] = (u8)((s + 1) >> 8);
    histtest_with_workers([&](i32) {
        Grid back(0, pixels);
        u32 broken = 0;
        EXPECT_EQ(read_chunk(bytes, back.g, &pf_color16x4, tiles, &broken), 0u);
        EXPECT_EQ(broken, 1u);
        EXPECT_TRUE(same_tiles(src.g, back.g, &pf_color16x4, tiles));
    });
    // Where neither length finds a marker the chunk is broken.
    bytes[12 + s] = 0x00;
    Grid back(0, pixels);
    EXPECT_EQ(read_chunk(bytes, back.g, &pf_color16x4, tiles), Error_FioBroken);
}

TEST_F(PixChunk, ResyncPrefersTheStoredLength)
{
    const u8 both[] = {1, 2, 0xFF, 0x03, 0xFF, 0x13};
    EXPECT_EQ(tile_resync(both, both + sizeof(both), 4, 2, 3), 4);
    EXPECT_EQ(tile_resync(both, both + sizeof(both), 5, 2, 3), 2);
    EXPECT_EQ(tile_resync(both, both + sizeof(both), 5, 2, 4), -1);
    // Two bytes past the end do not count.
    EXPECT_EQ(tile_resync(both, both + 5, 4, 0, 3), -1);
}

TEST_F(PixChunk, UnknownCodecAndBadMarkersAreBroken)
{
    Grid g(2, {0, 0, 64, 32});
    tilegrid_row_need(g.g, 0);
    g.g->slot_plane[0][1] = 9;
    tilegrid_row_need(g.g, 0);
    g.g->flag_plane[0][1] = TILE_SOLID;
    const std::vector<u8> good = write_chunk(g.g, &pf_mono16);
    const Rect tiles = {1, 0, 2, 1};
    struct Case {
        const char* what;
        size_t at;
        u8 value;
        ErrorCode want;
    } cases[] = {
        {"as written", 0, 'd', 0},
        {"unknown codec", 0, 'x', Error_FioBroken},
        {"marker byte", 8, 0xFE, Error_FioBroken},
        {"column nibble", 9, 0x52, Error_FioBroken},
        {"unknown kind", 9, 0x31, Error_FioBroken},
        {"end column", 13, 0xF0, Error_FioBroken},
        {"row longer than the chunk", 4, 40, 38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> b = good;
        b[c.at] = c.value;
        Grid back(2, {0, 0, 64, 32});
        EXPECT_EQ(read_chunk(b, back.g, &pf_mono16, tiles), c.want);
    }
}

// ---------------------------------------------------------------------------
// The flattened canvas.

// A block image in plain memory, as the display services address it.
struct Image {
    Image32* g;
    i32 w, h;
    Image(i32 width, i32 height) : w(width), h(height)
    {
        stroke_images_install();
        g = canvas_hooks.image_create(width, height, 0);
    }
    ~Image() { canvas_hooks.image_release(&g); }
    u32& at(i32 x, i32 y) { return plain_image_block(g, x, y)[(y & 255) * 256 + (x & 255)]; }
};

std::vector<u8> write_image(Image& img, u32 channels)
{
    Areas areas(job_worker_count() ? job_worker_count() : 1);
    ImageChunkJob job = {img.g, img.w, img.h, channels, areas.a.data(), nullptr, nullptr};
    SectorMemoryStream* ms = memstream_create(4096, false);
    EXPECT_EQ(image_chunk_write_dpcm(memstream_stream(ms), &job), 0u);
    std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    return v;
}

ErrorCode read_image(const std::vector<u8>& bytes, Image& img, u32 channels)
{
    Areas areas(job_worker_count() ? job_worker_count() : 1);
    ImageChunkJob job = {img.g, img.w, img.h, channels, areas.a.data(), nullptr, nullptr};
    SectorMemoryStream* ms = memstream_of(bytes, 4096);
    const ErrorCode e = image_chunk_read_dpcm(memstream_stream(ms), &job);
    memstream_destroy(&ms);
    return e;
}

TEST_F(PixChunk, FlattenedCanvasReadsBackInBlocks)
{
    const i32 w = 600, h = 300;
    Image src(w, h);
    PixRng rng(11);
    // Smooth colour, noise in one corner, a fully transparent band.
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            u32 v = (u32)(x & 255) | (u32)(y & 255) << 8 | (u32)((x + y) & 255) << 16 | 0xFFu << 24;
            if (x < 40 && y < 40) v = (u32)rng.next();
            if (y >= 100 && y < 120) v = 0;
            src.at(x, y) = v;
        }
    std::vector<u8> first;
    histtest_with_workers([&](i32 workers) {
        for (u32 channels : {4u, 3u}) {
            SCOPED_TRACE(channels);
            const std::vector<u8> bytes = write_image(src, channels);
            if (channels == 4) {
                if (first.empty()) first = bytes;
                EXPECT_EQ(bytes, first) << workers << " workers";
            }
            EXPECT_EQ(bytes.size() % 4, 0u);
            // Six blocks: the first at 4 + 24, marker {0xFF, 0}; the end of
            // the first block row after the third block carries 3.
            u32 sizes[6];
            memcpy(sizes, bytes.data() + 4, 24);
            EXPECT_EQ(bytes[28], 0xFF);
            EXPECT_EQ(bytes[29], 0);
            const size_t row_end = 28 + sizes[0] + sizes[1] + sizes[2];
            EXPECT_EQ(bytes[row_end], 0xFF);
            EXPECT_EQ(bytes[row_end + 1], 3);
            Image back(w, h);
            ASSERT_EQ(read_image(bytes, back, channels), 0u);
            for (i32 y = 0; y < h; y++)
                for (i32 x = 0; x < w; x++) {
                    const u32 want = channels == 4 ? src.at(x, y) : src.at(x, y) & 0xFFFFFF;
                    ASSERT_EQ(back.at(x, y), want) << x << "," << y;
                }
        }
    });
}

TEST_F(PixChunk, BrokenBlocksAreRefused)
{
    Image src(300, 20);
    for (i32 x = 0; x < 300; x++) src.at(x, 5) = 0xFF102030u;
    const std::vector<u8> good = write_image(src, 4);
    u32 sizes[2];
    memcpy(sizes, good.data() + 4, 8);
    struct Case {
        const char* what;
        size_t at;
        u8 value;
        ErrorCode want;
    } cases[] = {
        {"as written", 0, 'd', 0},
        {"codec", 1, 'q', Error_FioBroken},
        {"block marker", 12, 0x00, Error_FioBroken},
        {"block column", 13 + sizes[0], 0x05, Error_FioBroken},
        {"row end column", 12 + sizes[0] + sizes[1] + 1, 0x01, Error_FioBroken},
        {"eight zero bits", 14, 0x00, Error_FioBroken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> b = good;
        b[c.at] = c.value;
        Image back(300, 20);
        EXPECT_EQ(read_image(b, back, 4), c.want);
    }
}

// The bytes of a small tile chunk and a small flattened canvas, against the
// reviewed files in tests/data.
TEST_F(PixChunk, ReviewedChunkBytes)
{
    // Two-channel tiles: a ramp, a solid value, an empty run and one colour.
    Grid g(1, {0, 0, 32 * 4, 32 * 2});
    const PixelFormat* pf = &pf_dual16x2;
    void* ramp = pf->tile_alloc(0);
    void* flat = pf->tile_alloc(0);
    for (i32 i = 0; i < 1024; i++) {
        const u64 a = 0x2000 + (u64)(i & 31) * 64;
        pf->set_pixel(ramp, i, a << 16 | (a / 2));
    }
    pf->fill_tile(flat, 0x4000ull << 16 | 0x1000);
    tilegrid_row_need(g.g, 0);
    g.g->slot_plane[0][0] = (u64)(uintptr_t)ramp;
    tilegrid_row_need(g.g, 0);
    g.g->flag_plane[0][0] = TILE_BLOCK;
    tilegrid_row_need(g.g, 0);
    g.g->slot_plane[0][1] = 0x40002000;
    tilegrid_row_need(g.g, 0);
    g.g->flag_plane[0][1] = TILE_SOLID;
    tilegrid_row_need(g.g, 1);
    g.g->slot_plane[1][3] = (u64)(uintptr_t)flat;
    tilegrid_row_need(g.g, 1);
    g.g->flag_plane[1][3] = TILE_BLOCK;
    const std::vector<u8> lpix = write_chunk(g.g, pf);
    expect_reviewed_bytes(lpix, test_source_path("fileio/tests/data").c_str(), "nev2_lpix.bin");
    Grid back(1, {0, 0, 32 * 4, 32 * 2});
    EXPECT_EQ(read_chunk(lpix, back.g, pf, {0, 0, 4, 2}), 0u);
    EXPECT_TRUE(same_tiles(g.g, back.g, pf, {0, 0, 4, 2}));

    Image img(40, 3);
    for (i32 y = 0; y < 3; y++)
        for (i32 x = 0; x < 40; x++) img.at(x, y) = 0xFF000000u | (u32)(x * 6) << 16 | (u32)(y * 80) << 8 | 0x20;
    expect_reviewed_bytes(write_image(img, 3), test_source_path("fileio/tests/data").c_str(), "nev2_intg.bin");
}

// ---------------------------------------------------------------------------
// The error layer.

struct ErrorTiles : PixChunk {};

TEST_F(ErrorTiles, LayerBeforeTheOwnerWithRedTiles)
{
    HistCanvas hc(300, 200);
    Canvas* c = hc.c;
    Layer* l = hc.layer;
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(layer_set_name(l, L"Sky", 0), 0);
    l->folder_depth = 0;
    SectorMemoryStream* lists[3] = {};
    ASSERT_EQ(broken_tile_add(&lists[0], l->id, 2, 1), 0u);
    ASSERT_EQ(broken_tile_add(&lists[2], l->id, 3, 4), 0u);
    ASSERT_EQ(broken_tile_add(&lists[2], 999, 0, 0), 0u); // no such layer: ignored
    const i32 before = c->layers.count;
    EXPECT_EQ(broken_tiles_apply_lists(c, lists, 3), 2);
    EXPECT_EQ(c->layers.count, before + 1);
    Layer* e = l->prev;
    ASSERT_NE(e, nullptr);
    wchar_t name[LAYER_NAME_MAX];
    layer_format_name(e, name);
    EXPECT_STREQ(name, L"Error Tiles(Sky)");
    EXPECT_EQ(e->attrs[LAYER_ATTR_OPAC], 50);
    EXPECT_EQ(e->type, (u32)LAYER_TYPE_NORM);
    const TileGrid* g = e->levels[0];
    const u64 red = 0x4000ull << 32 | 0x4000ull << 48;
    EXPECT_EQ(g->flag_plane[1][2] & TILE_STATE_MASK, TILE_SOLID);
    EXPECT_EQ(g->slot_plane[1][2], red);
    EXPECT_EQ(g->slot_plane[4][3], red);
    EXPECT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, 0u);
    for (SectorMemoryStream*& s : lists) memstream_destroy(&s);
}

// A broken tile of the selection (a canvas file's "mpix" of layer 1): the
// selection stands in no layer list, so its error layer goes on top of the
// canvas. Placed "before" the selection it had cut every other layer out of
// the list and linked the selection in, which the canvas then freed twice.
TEST_F(ErrorTiles, SelectionTilesShowOnTopOfTheCanvas)
{
    HistCanvas hc(300, 200);
    Canvas* c = hc.c;
    Layer* sel = c->selection_layer;
    ASSERT_NE(sel, nullptr);
    ASSERT_EQ(sel->list, nullptr);
    std::vector<Layer*> before;
    for (Layer* l = c->layers.first; l; l = l->next) before.push_back(l);
    ASSERT_FALSE(before.empty());
    SectorMemoryStream* lists[1] = {};
    ASSERT_EQ(broken_tile_add(&lists[0], sel->id, 1, 2), 0u);
    EXPECT_EQ(broken_tiles_apply_lists(c, lists, 1), 1);
    memstream_destroy(&lists[0]);

    std::vector<Layer*> after;
    for (Layer* l = c->layers.first; l; l = l->next) {
        EXPECT_EQ(l->list, &c->layers);
        after.push_back(l);
    }
    EXPECT_EQ(c->layers.count, (i32)before.size() + 1);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin() + 1)) << "the canvas's own layers, in order";
    EXPECT_EQ(sel->list, nullptr);
    EXPECT_EQ(sel->prev, nullptr);
    EXPECT_EQ(sel->next, nullptr);
    Layer* e = after[0];
    wchar_t name[LAYER_NAME_MAX];
    layer_format_name(e, name);
    EXPECT_EQ(std::wstring(name).rfind(L"Error Tiles(", 0), 0u) << "named " << std::wstring(name).c_str();
    EXPECT_EQ(e->folder_depth, 0u);
    EXPECT_EQ(e->levels[0]->slot_plane[2][1], 0x4000ull << 32 | 0x4000ull << 48);
}

} // namespace
