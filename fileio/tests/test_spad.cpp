// Scratch pad files: a pad written and read back has the same tiles, name
// and attributes; a pad made from an image reads back as that image; the
// canvas magic and newer revisions are refused; thumbnails fill whole tile
// squares over white, from a file or an open pad alike; every failed write
// is reported.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "document/tilegrid.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "fileio/spad.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/fileos.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "raster/imgbuf.h"

namespace {

// Each helper runs one spad call inside its own short-lived file job. Canvases are made by the
// tests and lent to the job, so a pad can be written many times over and then compared with what
// was read back. Calls return the job's error code unchanged, with 0 as success.
struct Spad : Nev2Fixture {
    // 256 x 160 pixels is 8 x 5 tiles of 32, the ranges fill_pad loops over. The canvas has no
    // layer yet, and the caller destroys it.
    Canvas* empty_pad()
    {
        CanvasCreateParams p = {};
        p.format.background_mode = 1;
        p.format.width = 256;
        p.format.height = 160;
        p.format.resolution = NEV2_RESOLUTION_DEFAULT;
        return canvas_create(&p, CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION | CANVAS_CREATE_UNLISTED);
    }
    ErrorCode write_pad(Canvas* c, const wchar_t* name, u64 time = 0)
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = c;
        const ErrorCode e = spad_write(&job, dir.file(name).c_str(), time);
        // The canvas still belongs to the caller, so it is taken out of the job before the release
        // can reach it.
        job.canvas = nullptr;
        file_job_release(&job);
        return e;
    }
    ErrorCode read_pad(Canvas* c, const std::wstring& path)
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = c;
        const ErrorCode e = spad_read(&job, path.c_str());
        job.canvas = nullptr;
        file_job_release(&job);
        return e;
    }
};

// A pad layer with solid tiles, drawn tiles and empty ones.
void fill_pad(Layer* l, bool solid_only)
{
    const PixelFormat* pf = l->pixel_format;
    TileGrid* g = l->levels[0];
    for (i32 r = 0; r < 5; r++)
        for (i32 c = 0; c < 8; c++) {
            // Kinds repeat every three tiles: 0 empty, 1 solid, 2 drawn. Row 0 has columns 0, 3
            // and 6 empty; row 1 starts at 8 % 3 = 2, a drawn tile, so the pattern shifts from row
            // to row. With solid_only the drawn tiles turn solid and the empty ones stay.
            const u32 k = (u32)(r * 8 + c) % 3;
            if (k == 0) continue;
            if (k == 1 || solid_only) {
                const u64 a = 0x2000 + (u64)c * 0x100;
                tilegrid_row_need(g, r);
                // A solid tile keeps its pixel value in the slot itself, where a drawn tile keeps
                // the address of its block; the flag plane tells them apart, so both planes must
                // be set together. Alpha is in the top 16 bits, and each colour stays below it:
                // the largest last channel is 4 * 0x200 = 0x800 against an alpha of at least
                // 0x2000.
                g->slot_plane[r][c] = a << 48 | (a / 2) << 32 | (a / 3) << 16 | (u64)(r * 0x200);
                tilegrid_row_need(g, r);
                g->flag_plane[r][c] = TILE_SOLID;
                continue;
            }
            void* b = pf->tile_alloc(0);
            for (i32 i = 0; i < 1024; i++) {
                // r * 7 + c gives each drawn tile a different starting value, so two tiles swapped
                // in the file would not compare equal.
                const u64 a = (u64)((i * 13 + r * 7 + c) % 0x4000);
                pf->set_pixel(b, i, a << 48 | (a / 2) << 32 | (a / 5) << 16 | a / 7);
            }
            tilegrid_row_need(g, r);
            g->slot_plane[r][c] = (u64)(uintptr_t)b;
            tilegrid_row_need(g, r);
            g->flag_plane[r][c] = TILE_BLOCK;
        }
}

Layer* add_layer(Canvas* c)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(c, &p, 1);
    // A failed creation returns before the insert; callers assert on the result.
    if (!l) return nullptr;
    canvas_layer_insert(c, nullptr, l);
    canvas_set_current_layer(c, l);
    return l;
}

TEST_F(Spad, WrittenAndReadBack)
{
    Canvas* pad = empty_pad();
    ASSERT_NE(pad, nullptr);
    Layer* l = add_layer(pad);
    ASSERT_NE(l, nullptr);
    fill_pad(l, false);
    ASSERT_EQ(layer_set_name(l, L"Mix", 2), 0);
    l->attrs[LAYER_ATTR_OPAC] = 80;
    l->attrs[LAYER_ATTR_LOC1] = 1;
    const u64 t = 125911584000000000ull;
    ASSERT_EQ(write_pad(pad, L"a.nevspad", t), 0u);
    const std::vector<u8> bytes = read_whole_file(dir.file(L"a.nevspad"));
    // Guards the fixed offsets read below, which would otherwise run past the end of a short file.
    ASSERT_GE(bytes.size(), 96u);
    EXPECT_EQ(memcmp(bytes.data(), SPAD_MAGIC, 16), 0);
    u32 count;
    memcpy(&count, &bytes[32], 4);
    EXPECT_EQ(count, 2u);

    Canvas* back = empty_pad();
    ASSERT_EQ(read_pad(back, dir.file(L"a.nevspad")), 0u);
    ASSERT_NE(back->layers.first, nullptr);
    EXPECT_EQ(back->layers.first->next, nullptr);
    EXPECT_EQ(nev2test_layer(back->layers.first, "pad"), nev2test_layer(l, "pad"));
    // Nothing here sets a current layer on this canvas, so the reader has to do it.
    EXPECT_EQ(back->current_layer, back->layers.first);
    canvas_destroy(&back);

    // The canvas magic and a newer revision are refused; the canvas keeps
    // no layer.
    struct Case {
        const char* magic;
        ErrorCode want;
    } cases[] = {{"NEV-CANVAS-TYPE0", Error_FioSpadSignature},
                 {"NEV-SPAD---TYPE2", Error_FioSpadNewVer},
                 {"NEV-SPAD---REV00", 0},
                 {"NEV-SPAD---REVx0", Error_FioSpadSignature}};
    for (const Case& k : cases) {
        std::vector<u8> b = bytes;
        // Only the first 16 bytes change, so the result depends on the magic alone. A revision
        // with a letter in place of a digit counts as a wrong signature, not as a newer version.
        memcpy(b.data(), k.magic, 16);
        write_whole_file(dir.file(L"m.nevspad"), b);
        back = empty_pad();
        EXPECT_EQ(read_pad(back, dir.file(L"m.nevspad")), k.want) << k.magic;
        EXPECT_EQ(back->layers.first != nullptr, k.want == 0) << k.magic;
        canvas_destroy(&back);
    }
    // Every write failing in turn.
    FileOsFault count_all{};
    count_all.kind = FILEOS_FAULT_FAIL;
    // Set far beyond the writes a pad needs, so this pass succeeds and only counts them. The count
    // then bounds the loop, which makes each write fail once.
    count_all.nth_write = 1000000;
    count_all.error = ERROR_DISK_FULL;
    count_all.path_filter = L"f.nevspad";
    fileos_fault_arm(&count_all);
    EXPECT_EQ(write_pad(pad, L"f.nevspad"), 0u);
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    for (u32 n = 1; n <= writes; n++) {
        FileOsFault f = count_all;
        f.nth_write = n;
        fileos_fault_arm(&f);
        EXPECT_NE(write_pad(pad, L"f.nevspad"), 0u) << n;
        fileos_fault_disarm();
    }
    canvas_destroy(&pad);
}

TEST_F(Spad, MadeFromAnImage)
{
    // Rows are 96 pixels wide but 101 apart, so code that ignored the stride would go wrong from
    // the second row on.
    const i32 cols = 3, rows = 2, stride = cols * 32 + 5;
    std::vector<u64> image((size_t)stride * rows * 32);
    for (size_t i = 0; i < image.size(); i++) {
        // The colours are fractions of alpha, so none exceeds it, as premultiplied pixels require.
        const u64 a = (u64)((i * 7) % 0x4001);
        image[i] = a << 48 | (a / 2) << 32 | (a / 4) << 16 | a / 8;
    }
    const std::wstring path = dir.file(L"img.nevspad");
    ASSERT_EQ(spad_create_from_image(image.data(), stride, cols, rows, path.c_str()), 0u);
    Canvas* back = empty_pad();
    ASSERT_EQ(read_pad(back, path), 0u);
    Layer* l = back->layers.first;
    ASSERT_NE(l, nullptr);
    // The image carries only pixels, so the id, name, opacity and visibility checked here are the
    // ones spad_create_from_image supplies.
    EXPECT_EQ(l->id, 2u);
    EXPECT_STREQ(l->name_base, L"Layer");
    EXPECT_EQ(l->attrs[LAYER_ATTR_OPAC], 100);
    EXPECT_EQ(l->visible, 1);
    u32 bad = 0;
    for (i32 y = 0; y < rows * 32; y++)
        for (i32 x = 0; x < cols * 32; x++) {
            const TileGrid* g = l->levels[0];
            // Checked before the slot is used as an address, since a solid tile would hold a pixel
            // value there. Pixel x = 70, y = 33 is in tile row 1, column 2, at index 1 * 32 + 6 =
            // 38.
            ASSERT_EQ(g->flag_plane[y >> 5][x >> 5] & TILE_STATE_MASK, (u32)TILE_BLOCK);
            const void* b = (const void*)(uintptr_t)g->slot_plane[y >> 5][x >> 5];
            if (l->pixel_format->get_pixel(b, (y & 31) * 32 + (x & 31)) != image[(size_t)y * stride + x]) bad++;
        }
    EXPECT_EQ(bad, 0u);
    canvas_destroy(&back);
    // Every write failing in turn.
    FileOsFault f{};
    f.kind = FILEOS_FAULT_FAIL;
    f.error = ERROR_DISK_FULL;
    f.path_filter = L"img.nevspad";
    for (u32 n = 1; n <= 8; n++) {
        f.nth_write = n;
        fileos_fault_arm(&f);
        const ErrorCode e = spad_create_from_image(image.data(), stride, cols, rows, path.c_str());
        // A fault numbered past the last write never acts and the call may rightly succeed, so the
        // loop ends there instead of expecting an error.
        const int acted = fileos_fault_triggered();
        fileos_fault_disarm();
        if (!acted) break;
        EXPECT_NE(e, 0u) << n;
    }
}

// A thumbnail of a pad of solid tiles: whole 32 x 32 squares of one colour,
// from the file and from the open pad alike; the image smaller than the pad
// clips the squares.
TEST_F(Spad, ThumbnailsFillWholeSquares)
{
    Canvas* pad = empty_pad();
    Layer* l = add_layer(pad);
    ASSERT_NE(l, nullptr);
    fill_pad(l, true);
    ASSERT_EQ(write_pad(pad, L"t.nevspad"), 0u);
    const std::vector<u8> bytes = read_whole_file(dir.file(L"t.nevspad"));
    // 256 shows the whole pad; 100 cuts through tile column 3, which starts at 96 and keeps 4
    // pixels.
    for (i32 size : {256, 100}) {
        SCOPED_TRACE(size);
        FileJob a, b;
        file_job_init(&a);
        file_job_init(&b);
        a.thumb_image = imgbuf_create(size, 160, 4);
        b.thumb_image = imgbuf_create(size, 160, 4);
        ASSERT_NE(a.thumb_image, nullptr);
        // Empty tiles are left as the caller made the image.
        for (i32 y = 0; y < 160; y++) {
            memset(a.thumb_image->rows[y], 0, (size_t)size * 4);
            memset(b.thumb_image->rows[y], 0, (size_t)size * 4);
        }
        SectorMemoryStream* ms = memstream_of(bytes, 65536);
        ASSERT_EQ(spad_thumb_read(&a, 0, memstream_stream(ms)), 0u);
        memstream_destroy(&ms);
        ASSERT_EQ(spad_thumb_from_canvas(&b, 0, pad), 0u);
        const TileGrid* g = l->levels[0];
        for (i32 ty = 0; ty < 5; ty++)
            for (i32 tx = 0; tx < 8 && tx * 32 < size; tx++) {
                const u32 st = g->flag_plane[ty][tx] & TILE_STATE_MASK;
                // The square's top left pixel stands for all of it: the rest of the square is
                // compared with it, and the open pad's image with the file's.
                const u32 first = reinterpret_cast<const u32*>(a.thumb_image->rows[ty * 32])[tx * 32];
                if (st == TILE_SOLID) {
                    const u64 v = g->slot_plane[ty][tx];
                    const u32 al = (u32)(v >> 48);
                    // Premultiplied blue over white is blue plus the uncovered part, 0x4000 -
                    // alpha, then scaled from 14 bits to 8. Tile 1 of row 0 has alpha 0x2100 and
                    // blue 0: 16384 - 8448 = 7936, and (7936 * 255 + 8160) >> 14 = 124.
                    const u32 blue = (((u32)(v & 0xFFFF) + 0x4000 - al) * 255 + 8160) >> 14;
                    EXPECT_EQ(first & 0xFF, blue) << tx << "," << ty;
                }
                for (i32 y = 0; y < 32; y++)
                    for (i32 x = 0; x < 32 && tx * 32 + x < size; x++) {
                        const u32 pa = reinterpret_cast<const u32*>(a.thumb_image->rows[ty * 32 + y])[tx * 32 + x];
                        const u32 pb = reinterpret_cast<const u32*>(b.thumb_image->rows[ty * 32 + y])[tx * 32 + x];
                        ASSERT_EQ(pa, first) << "the square of " << tx << "," << ty << " is whole";
                        ASSERT_EQ(pb, pa) << "file and open pad agree";
                    }
            }
        file_job_release(&a);
        file_job_release(&b);
    }
    canvas_destroy(&pad);
}

} // namespace
