// Asset thumbnails: a swatch set drawn as its grid of cells (from the file,
// from the safety copy, or from the copy of a set an item holds), textures
// cropped to their centre, shape variants copied or read straight from the
// file when over the budget, refused files, kinds without a reader, direct
// reading where only the header step exists, bristles drawn as dots and
// scratch pads rendered square.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brush/asset.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/material.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "fileio/thumbrec.h"
#include "fileviewer/assetthumb.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/afio.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/workerscratch.h"
#include "raster/imgbuf.h"

namespace {

// An 8-bit grey bitmap (grey palette, bottom-up) of pixel(x, y).
template <class F> std::vector<u8> grey_bitmap(i32 w, i32 h, F pixel)
{
    const u32 stride = (u32)(w + 3) & ~3u, off = 54 + 1024, size = off + stride * (u32)h;
    std::vector<u8> b(size, 0);
    b[0] = 'B';
    b[1] = 'M';
    mem_wr32(&b[2], size);
    mem_wr32(&b[10], off);
    mem_wr32(&b[14], 40);
    mem_wr32(&b[18], (u32)w);
    mem_wr32(&b[22], (u32)h);
    mem_wr16(&b[26], 1);
    mem_wr16(&b[28], 8);
    mem_wr32(&b[46], 256);
    for (u32 i = 0; i < 256; i++) b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = (u8)i;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) b[off + stride * (u32)(h - 1 - y) + (u32)x] = pixel(x, y);
    return b;
}

// A 24-bit white bitmap with black pixels at the given points.
std::vector<u8> bristle_bitmap(const std::vector<std::pair<i32, i32>>& black)
{
    const u32 stride = (63 * 3 + 3) & ~3u, size = 54 + stride * 63;
    std::vector<u8> b(size, 0xFF);
    memset(b.data(), 0, 54);
    b[0] = 'B';
    b[1] = 'M';
    mem_wr32(&b[2], size);
    mem_wr32(&b[10], 54);
    mem_wr32(&b[14], 40);
    mem_wr32(&b[18], 63);
    mem_wr32(&b[22], 63);
    mem_wr16(&b[26], 1);
    mem_wr16(&b[28], 24);
    for (auto [x, y] : black) memset(&b[54 + stride * (u32)(62 - y) + 3u * (u32)x], 0, 3);
    return b;
}

void write_bytes(const std::wstring& path, const std::vector<u8>& bytes)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

u64 g_limit = ~0ull;
void budget(FileJob*, u64 bytes, u64* limit, u64* total)
{
    *limit = g_limit;
    *total = bytes;
}

u32 px32(const ImageBuffer* im, i32 x, i32 y) { return imgbuf_row_as<u32>(im, y)[x]; }
u32 px32(const ThumbImage* im, i32 x, i32 y)
{
    u32 v;
    memcpy(&v, im->pixels + ((size_t)y * im->width + x) * 4, 4);
    return v;
}

struct AssetThumb : ::testing::Test {
    ScratchDir dir;
    ThumbRequest request = {};
    ThumbItem item = {};
    AssetItem asset = {};
    FileJob job;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(afio_init(), 0);
        job_set_worker_count_exact(1);
        ASSERT_EQ(worker_scratch_init(), 0);
        ASSERT_EQ(file_job_module_init(), 0);
        thumb_service_hooks.budget_charge = budget;
        g_limit = ~0ull;
        CreateDirectoryW(dir.file(L"bak").c_str(), nullptr);
        swatch_set_folder(dir.path().c_str());
        spad_set_folder(dir.path().c_str());
        request.target_width = request.target_height = 128;
        request.square_size = 96;
        file_job_init(&job);
    }
    void TearDown() override
    {
        reset();
        thumb_service_hooks = {};
        swatch_set_folder(L"");
        spad_set_folder(L"");
        file_job_module_exit();
        worker_scratch_exit();
    }
    void reset()
    {
        imgbuf_release(&item.result);
        thumb_image_release(&item.thumb_image);
        auto* set = (SwatchSet*)job.asset_data;
        swatch_set_free(&set);
        job.asset_data = nullptr;
        file_job_release(&job);
        file_job_init(&job);
        item = {};
    }
    // The item of an asset at dir\name with a storage kind.
    void aim(const wchar_t* name, u32 kind, u8 variant = 0)
    {
        reset();
        asset = {};
        asset.kind = kind;
        asset.variant = variant;
        wcscpy(asset.path, dir.file(name).c_str());
        item.path = asset.path;
        item.asset_item = &asset;
        job.thumb_group = &request;
        job.thumb_item = &item;
    }
    // Runs the callback until the item is done, failed or cancelled (at most four calls).
    ErrorCode run(ErrorCode (*fn)(FileJob*, bool, i32), bool direct = false)
    {
        ErrorCode e = 0;
        for (int i = 0; i < 4 && item.stage < THUMB_STAGE_DONE; i++) e = fn(&job, direct, 0);
        return e;
    }
    const ThumbImage* thumb() const { return item.thumb_image; }
};

TEST_F(AssetThumb, SwatchSetIsAGridOfCellsWithoutTheSlotsBeyondIt)
{
    SwatchSet* set = swatch_set_create(240, 0);
    ASSERT_NE(swatch_slot_put(set, 0, 0x00FF, 0x8000, 0xFFFF, 0, 1), nullptr); // B 0, G 0x80, R 0xFF
    ASSERT_NE(swatch_slot_put(set, 143, 0xFFFF, 0, 0, 0, 1), nullptr);         // last shown cell: blue
    ASSERT_NE(swatch_slot_put(set, 150, 0, 0xFFFF, 0, 0, 1), nullptr);         // beyond 12 x 12: green
    ASSERT_EQ(swatch_write(set, dir.file(L"grid.nevswat").c_str(), nullptr), 0);
    swatch_set_free(&set);

    aim(L"grid", 0);
    ASSERT_EQ(swatch_thumb_job(&job, false, 0), 0);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_COPIED);
    ASSERT_EQ(run(swatch_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    const ImageBuffer* im = item.result;
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->width, 169);
    ASSERT_EQ(im->height, 169);
    for (i32 y = 0; y < 169; y++)
        for (i32 x = 0; x < 169; x++) {
            const i32 i = (y - 1) / 14, j = (x - 1) / 14;
            const bool line = x % 14 == 0 || y % 14 == 0;
            u32 want = 0x00FFFFFF;
            if (!line) want = i == 0 && j == 0 ? 0x00FF8000u : i == 11 && j == 11 ? 0x000000FFu : 0x00E0E0E0u;
            ASSERT_EQ(px32(im, x, y), want) << x << "," << y;
        }
    // Scaled to fit the target, never above it.
    ASSERT_NE(thumb(), nullptr);
    EXPECT_EQ(thumb()->width, 128);
    EXPECT_EQ(thumb()->height, 128);
}

TEST_F(AssetThumb, SwatchFallsBackToTheSafetyCopyAndReadsAHeldSetThroughACopy)
{
    SwatchSet* set = swatch_set_create(98, 1);
    ASSERT_NE(swatch_slot_put(set, 15, 0x1200, 0x3400, 0x5600, 0, 1), nullptr);
    ASSERT_EQ(swatch_write(set, dir.file(L"bak\\lost.nevswat").c_str(), nullptr), 0);
    aim(L"lost", 0);
    ASSERT_EQ(run(swatch_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    ASSERT_EQ(item.result->width, 14 * 12 + 1);
    EXPECT_EQ(px32(item.result, 12 + 1, 12 + 1), 0x00563412u); // slot 15: row 1, column 1
    EXPECT_EQ(px32(item.result, 1, 1), 0x00E0E0E0u);

    // A set the item holds: the worker draws the copy taken beforehand, so a
    // later edit of the held set does not reach the picture.
    aim(L"held", 0);
    asset.data = set;
    swatch_thumb_prepare(&job);
    ASSERT_NE(job.asset_data, nullptr);
    ASSERT_NE(job.asset_data, (void*)set);
    ASSERT_NE(swatch_slot_put(set, 15, 0, 0, 0, 0, 1), nullptr);
    ASSERT_EQ(run(swatch_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    EXPECT_EQ(px32(item.result, 13, 13), 0x00563412u);
    asset.data = nullptr;
    swatch_set_free(&set);

    // Both missing: failed with "not found"; direct reading is refused.
    aim(L"none", 0);
    EXPECT_EQ(run(swatch_thumb_job), (ErrorCode)ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_FAILED);
    aim(L"lost", 0);
    EXPECT_EQ(run(swatch_thumb_job, true), Error_Internal);
}

TEST_F(AssetThumb, TextureShowsItsCentreAtFullScale)
{
    auto value = [](i32 x, i32 y) { return (u8)(x * 3 + y * 5); };
    write_bytes(dir.file(L"tex.bmp"), grey_bitmap(300, 200, value));
    for (u32 kind : {1u, 2u}) {
        aim(L"tex", kind);
        ASSERT_EQ(run(asset_paper_thumb_job), 0) << kind;
        ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
        const ImageBuffer* im = item.result;
        ASSERT_EQ(im->width, 128);
        ASSERT_EQ(im->height, 128);
        for (i32 y = 0; y < 128; y++)
            for (i32 x = 0; x < 128; x++) ASSERT_EQ(imgbuf_row(im, y)[x], value(x + 86, y + 36)) << x << "," << y;
        EXPECT_EQ(px32(thumb(), 5, 7), value(91, 43) * 0x010101u);
    }
    // A texture smaller than the target is shown whole.
    write_bytes(dir.file(L"small.bmp"), grey_bitmap(40, 30, value));
    aim(L"small", 1);
    ASSERT_EQ(run(asset_shape_thumb_job), 0);
    EXPECT_EQ(item.result->width, 40);
    EXPECT_EQ(imgbuf_row(item.result, 29)[39], value(39, 29));
}

TEST_F(AssetThumb, RefusalsAndKindsWithoutReaders)
{
    write_bytes(dir.file(L"tex.bmp"), grey_bitmap(300, 200, [](i32, i32) { return (u8)0; }));
    std::vector<u8> not_bmp = grey_bitmap(20, 20, [](i32, i32) { return (u8)0; });
    not_bmp[0] = 'X';
    write_bytes(dir.file(L"nb.bmp"), not_bmp);
    write_bytes(dir.file(L"short.bmp"), std::vector<u8>(40, 'B'));
    write_bytes(dir.file(L"wide.bmp"), grey_bitmap(5001, 2, [](i32, i32) { return (u8)0; }));
    std::vector<u8> colour = bristle_bitmap({});
    write_bytes(dir.file(L"rgb.bmp"), colour);
    struct Case {
        const wchar_t* name;
        u32 kind;
        bool paper, direct;
        ErrorCode code;
    } cases[] = {
        {L"tex", 1, false, true, Error_Internal},   // direct reading of a texture
        {L"tex", 2, true, true, Error_Internal},    // or of a brush texture
        {L"tex", 0, false, false, Error_Internal},  // kind 0
        {L"tex", 5, false, false, Error_Internal},  // beyond the table
        {L"tex", 3, true, false, Error_Internal},   // a shape among the papers
        {L"nb", 3, false, false, Error_BmpFileType},
        {L"short", 4, false, false, IMG_ERR_UNSUPPORTED},
        {L"wide", 4, false, false, Error_ScatterSize},
        {L"wide", 1, false, false, Error_TextureSize},
        {L"rgb", 4, false, false, Error_ScatterColor},
        {L"rgb", 1, true, false, Error_TextureColor},
        {L"missing", 3, false, false, ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        aim(c.name, c.kind);
        const ErrorCode e = run(c.paper ? asset_paper_thumb_job : asset_shape_thumb_job, c.direct);
        EXPECT_EQ(e, c.code) << c.kind << " " << c.paper << " " << c.direct;
        EXPECT_EQ(item.stage, (u32)THUMB_STAGE_FAILED);
        EXPECT_EQ(item.error, c.code);
        EXPECT_EQ(item.thumb_image, nullptr);
    }
}

TEST_F(AssetThumb, ShapeVariantsFromACopyOrStraightFromTheFile)
{
    // Variant 2 of a grey shape: full density shows black.
    auto value = [](i32 x, i32) { return (u8)(x < 32 ? 255 : 0); };
    write_bytes(dir.file(L"shape~2.bmp"), grey_bitmap(64, 64, value));
    aim(L"shape", 3, 2);
    ASSERT_EQ(asset_shape_thumb_job(&job, false, 0), 0);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_COPIED);
    EXPECT_NE(job.copy_stream, nullptr);
    ASSERT_EQ(run(asset_shape_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    const ImageBuffer* copied = item.result;
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->pixel_bytes, 1);
    const i32 w = copied->width;
    EXPECT_EQ(imgbuf_row(copied, 0)[0], 0);
    EXPECT_EQ(imgbuf_row(copied, 0)[w - 1], 255);
    std::vector<u8> first(imgbuf_row(copied, 0), imgbuf_row(copied, 0) + w);

    // Above the copy budget: stage 1 after the header, then read from the file
    // with the same picture.
    g_limit = 100;
    aim(L"shape", 4, 2);
    ASSERT_EQ(scatter_thumb_check(&job, 0), 0);
    EXPECT_EQ(item.stage, (u32)THUMB_STAGE_TOO_LARGE);
    EXPECT_EQ(job.copy_stream, nullptr);
    ASSERT_EQ(run(asset_shape_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    ASSERT_EQ(item.result->width, w);
    EXPECT_EQ(std::vector<u8>(imgbuf_row(item.result, 0), imgbuf_row(item.result, 0) + w), first);
    // Variant 0 is the file without a number; it is missing here.
    aim(L"shape", 3, 0);
    EXPECT_EQ(run(asset_shape_thumb_job), (ErrorCode)ERROR_FILE_NOT_FOUND);
}

TEST_F(AssetThumb, BristleIsDrawnAsDotsAtItsPointsInAGreyDisc)
{
    write_bytes(dir.file(L"hair.bmp"), bristle_bitmap({{31, 31}, {0, 0}}));
    aim(L"hair", 2);
    ASSERT_EQ(run(asset_shape_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    const ThumbImage* im = thumb();
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->width, 128);
    EXPECT_EQ(im->kind, (u32)THUMB_PIXELS_RGB);
    EXPECT_EQ(px32(im, 64, 64), 0u);                   // the centre point is black
    EXPECT_EQ(px32(im, 65, 64), 112u * 0x010101u);     // its side neighbour: 224 - 224 x 128 / 256
    EXPECT_EQ(px32(im, 65, 65), 182u * 0x010101u);     // its corner neighbour: 224 - ceil(224 x 48 / 256)
    EXPECT_EQ(px32(im, 64, 10), 224u * 0x010101u);     // inside the disc
    EXPECT_EQ(px32(im, 120, 120), 0x00FFFFFFu);        // outside it
    // A bristle among the papers reads as a grey texture: its colour is refused.
    aim(L"hair", 2);
    EXPECT_EQ(run(asset_paper_thumb_job), Error_TextureColor);
}

TEST_F(AssetThumb, ScratchPadIsRenderedSquareFromItsFile)
{
    // A pad of 2 x 1 tiles: the left one black and opaque, the right one empty.
    std::vector<u64> pixels(64 * 32, 0);
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) pixels[(size_t)y * 64 + x] = 0x4000000000000000ull;
    ASSERT_EQ(spad_create_from_image(pixels.data(), 64, 2, 1, dir.file(L"bak\\pad.nevspad").c_str()), 0);
    aim(L"pad", 0);
    ASSERT_EQ(run(spad_thumb_job), 0);
    ASSERT_EQ(item.stage, (u32)THUMB_STAGE_DONE);
    const ImageBuffer* im = item.result;
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->width, 96);
    EXPECT_EQ(im->height, 96);
    EXPECT_EQ(px32(im, 0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(px32(im, 40, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(px32(im, 0, 40) & 0xFFFFFF, 0xFFFFFFu);
}

} // namespace
