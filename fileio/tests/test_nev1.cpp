// First-generation canvases: the version and size checks, the layer tables,
// layers with their records, run-length tiles and places in the tree, and
// the preview.
#include "fileio/tests/nev1_fixture.h"

#include "document/layername.h"
#include "fileio/nev2.h"
#include "fileio/psd.h"
#include "pixel/blend.h"

#include <algorithm>

namespace {

struct Nev1 : ImageWorld {
    std::wstring make(const V1Doc& d, const wchar_t* name = L"c.nev")
    {
        EXPECT_EQ(v1_write(path(name), d.generation, v1_files(d)), 0u);
        return path(name);
    }
    static std::wstring name_of(const Layer* l)
    {
        wchar_t n[LAYER_NAME_MAX];
        layer_format_name(l, n);
        return n;
    }
    // The 16-bit values of a colour layer's pixel.
    static void pixel16(Layer* l, i32 x, i32 y, u16 out[4])
    {
        FileJob job;
        file_job_init(&job);
        const Rect r = {x, y, x + 1, y + 1};
        auto copy = [](void* dst, const void* src, i32 n, i32, i32, i32, const void*) { memcpy(dst, src, (size_t)n * 8); };
        EXPECT_EQ(row_reader_begin(&job, l, &r, 1, copy), 0u);
        EXPECT_EQ(row_reader_read(&job, x, x + 1, y, out, 64, nullptr), 0u);
        row_reader_end(&job);
        file_job_release(&job);
    }
};

V1Layer raster(u32 id, i32 left, i32 top, u32 w, u32 h, const char* name)
{
    V1Layer l;
    l.id = id, l.left = left, l.top = top, l.width = w, l.height = h;
    l.records.push_back({"name", v1_name(name)});
    const u16 v[4] = {0x8000, 0x4000, 0x2000, 0xFFFF};
    l.data = v1_colour_tiles(w >> 5, h >> 5, v);
    return l;
}

TEST_F(Nev1, VersionsByContainerGeneration)
{
    struct Case {
        u32 generation, version;
        ErrorCode want;
    } cases[] = {
        {1, 16, Error_FioNev1Signature}, {1, 2, Error_FioNev1BetaVer}, {1, 3, Error_FioNev1Signature}, {1, 1, Error_FioNev1BetaVer},
        {4, 2, Error_FioNev1BetaVer},    {4, 17, Error_FioNev1Signature}, {4, 16, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.generation << " " << k.version);
        V1Doc d;
        d.generation = k.generation;
        d.version = k.version;
        d.layers.push_back(raster(2, 0, 0, 32, 32, "L"));
        Canvas* c = nullptr;
        EXPECT_EQ(import(make(d), &c), k.want);
        canvas_destroy(&c);
    }
}

TEST_F(Nev1, CanvasSizesAndTables)
{
    struct Case {
        u32 width, height;
        i32 table_count;
        bool sub_table;
        ErrorCode want;
    } cases[] = {
        // A whole 100000 x 100000 canvas is not made here: its cell grids
        // alone take 4 KB a tile (about 39 GB).
        {100000, 8, -1, true, 0},
        {8, 100000, -1, true, 0},
        {100001, 8, -1, true, Error_WidthLimit},
        {8, 100001, -1, true, Error_HeightLimit},
        {0, 8, -1, true, Error_CanvasHpxZero},
        {64, 48, 513, true, FILE_ERR_BROKEN},
        {64, 48, -1, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " " << k.table_count);
        // Guard pages cannot hold the tile planes of a canvas 100000 pixels
        // long: those two sizes are made in the normal build only.
        if (getenv("NEV_MEM_GUARD") && !k.want && (k.width > 30000 || k.height > 30000)) continue;
        V1Doc d;
        d.width = k.width, d.height = k.height;
        d.table_count = k.table_count;
        d.sub_table = k.sub_table;
        // The layer's tile sits in the canvas's far corner where it fits.
        const i32 x = k.width > 32 ? (i32)k.width - 32 : 0, y = k.height > 32 ? (i32)k.height - 32 : 0;
        d.layers.push_back(raster(2, x, y, 32, 32, "L"));
        Canvas* c = nullptr;
        EXPECT_EQ(import(make(d), &c), k.want);
        if (!k.want) {
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(c->width, (i32)k.width);
            EXPECT_EQ(c->height, (i32)k.height);
            ASSERT_NE(c->layers.first, nullptr);
            u16 px[4] = {};
            pixel16(c->layers.first, x + 31, y + 31, px);
            EXPECT_EQ(px[3], 0x4000) << "the tile's alpha";
        }
        canvas_destroy(&c);
    }
}

TEST_F(Nev1, LayersRecordsAndOrder)
{
    V1Doc d;
    d.canvas_records.push_back({"reso", {0, 0, 0x2C, 1, 1, 0, 2, 0}}); // 300 per inch, size unit 1, unit 2
    d.canvas_records.push_back({"layr", v1_u32(3)});
    V1Layer a = raster(2, 0, 0, 40, 31, "A");
    a.blend = "cbin";
    a.opacity = 55;
    V1Layer b = raster(3, 4, 6, 40, 70, "B");
    b.blend = "mul ";
    b.type = 7;
    b.clip = 1;
    V1Layer folder;
    folder.type = 8, folder.id = 4, folder.blend = "pass";
    folder.records.push_back({"name", v1_name("Dir")});
    folder.records.push_back({"fopn", {1}});
    V1Layer inner = raster(5, 0, 0, 32, 32, "In");
    inner.records.push_back({"pfid", v1_u32(4)});
    V1Layer mask;
    mask.type = 6, mask.id = 6, mask.width = 32, mask.height = 32;
    mask.records.push_back({"plid", v1_u32(3)});
    mask.records.push_back({"lmfl", v1_u32(2)});
    V1Bytes m;
    m.u8_(1);
    // One stream of 129 copies (control -128), then the rest; the other
    // byte of each pixel is 0.
    std::vector<u8> s = {0x80, 0x10};
    const std::vector<u8> rest = v1_run(0x10, 1024 - 129);
    s.insert(s.end(), rest.begin(), rest.end());
    m.u16_((u32)s.size());
    m.bytes(s);
    const std::vector<u8> zero = v1_run(0);
    m.u16_((u32)zero.size());
    m.bytes(zero);
    mask.data = m.b;
    // 31 wide: no tile column, though the file holds what a rounded-up
    // column of tiles would be.
    V1Layer narrow = raster(7, 0, 0, 31, 64, "N");
    const u16 full[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    narrow.data = v1_colour_tiles(1, 2, full);
    d.layers = {narrow, a, b, folder, inner};
    d.parts = {mask};
    Canvas* c = nullptr;
    ASSERT_EQ(import(make(d), &c), 0u);
    std::vector<Layer*> ls;
    for (Layer* l = c->layers.first; l; l = l->next) ls.push_back(l);
    ASSERT_EQ(ls.size(), 5u);
    EXPECT_EQ(name_of(ls[4]), L"N");
    Rect none;
    EXPECT_FALSE(tilegrid_exact_bounds(ls[4]->levels[0], &none));
    // Later records stand before earlier ones; the folder's content follows it.
    EXPECT_EQ(name_of(ls[0]), L"Dir");
    EXPECT_EQ(ls[0]->type, (u32)LAYER_TYPE_FOLD);
    EXPECT_EQ(ls[0]->open, 1);
    EXPECT_EQ(ls[0]->attrs[LAYER_ATTR_BLND], BLEND_PASS);
    EXPECT_EQ(name_of(ls[1]), L"In");
    EXPECT_EQ(ls[1]->folder_depth, 1);
    EXPECT_EQ(name_of(ls[2]), L"B");
    EXPECT_EQ(ls[2]->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(ls[2]->attrs[LAYER_ATTR_BLND], BLEND_MULTIPLY);
    EXPECT_EQ(ls[2]->attrs[LAYER_ATTR_CGRP], 1);
    EXPECT_EQ(name_of(ls[3]), L"A");
    EXPECT_EQ(ls[3]->attrs[LAYER_ATTR_BLND], BLEND_NORMAL);
    EXPECT_EQ(ls[3]->attrs[LAYER_ATTR_OPAC], 55);
    EXPECT_EQ(c->current_layer, ls[2]);
    EXPECT_EQ(c->format.resolution_unit, 0);
    EXPECT_EQ(c->format.size_unit, 1);
    EXPECT_EQ(c->format.resolution, (u32)(300.0 * 65536 / 2.54 + 0.5));
    // A is 31 high: no tiles. B is 40 wide: one tile column.
    Rect bounds;
    EXPECT_FALSE(tilegrid_exact_bounds(ls[3]->levels[0], &bounds));
    ASSERT_TRUE(tilegrid_exact_bounds(ls[2]->levels[0], &bounds));
    EXPECT_EQ(bounds.left, 4);
    EXPECT_EQ(bounds.right, 36);
    EXPECT_EQ(bounds.top, 6);
    EXPECT_EQ(bounds.bottom, 70);
    u16 px[4];
    pixel16(ls[2], 10, 10, px);
    const u32 alpha = 0x4000;
    EXPECT_EQ(px[3], alpha);
    EXPECT_EQ(px[0], (u16)(0x8000u * 32833u >> 17));
    EXPECT_EQ(px[1], (u16)(0x4000u * 32833u >> 17));
    // The mask of B: its first 129 values 0x10, then 0x10 too (low bytes).
    ASSERT_NE(ls[2]->layer_mask, nullptr);
    EXPECT_EQ(ls[2]->layer_mask->attrs[LAYER_ATTR_USLM], 1);
    EXPECT_EQ(ls[2]->layer_mask->attrs[LAYER_ATTR_MVLM], 0);
    canvas_destroy(&c);
}

// A floating part (of a layer, or of a layer mask when no layer floats) is
// also the canvas's selection: its opacity inside its tiles, nothing outside.
TEST_F(Nev1, FloatBecomesTheSelection)
{
    V1Bytes mf;
    mf.u8_(1);
    for (int half = 0; half < 2; half++) {
        const std::vector<u8> s = v1_run(0x20);
        mf.u16_((u32)s.size());
        mf.bytes(s);
    }
    struct Case {
        const char* name;
        bool layer_float, mask_float;
        u8 state;
    };
    const Case cases[] = {
        {"a layer's float", true, false, 2},
        {"a layer mask's float", false, true, 1},
        {"a layer's float wins over a mask's", true, true, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        V1Doc d;
        V1Layer a = raster(2, 0, 0, 64, 32, "A");
        V1Layer mask;
        mask.type = 6, mask.id = 6, mask.width = 64, mask.height = 32;
        mask.records.push_back({"plid", v1_u32(2)});
        mask.data.assign(2, 0); // no tile marked
        V1Layer lf;
        lf.id = 9, lf.left = 32, lf.top = 0, lf.width = 32, lf.height = 32;
        lf.records.push_back({"plid", v1_u32(2)});
        const u16 v[4] = {0x1000, 0x1000, 0x1000, 0x8000};
        lf.data = v1_colour_tiles(1, 1, v);
        V1Layer mfl;
        mfl.type = 6, mfl.id = 10, mfl.left = 0, mfl.top = 0, mfl.width = 32, mfl.height = 32;
        mfl.records.push_back({"plid", v1_u32(6)});
        mfl.data = mf.b;
        d.layers = {a};
        d.parts = {mask};
        if (k.layer_float) d.parts.push_back(lf);
        if (k.mask_float) d.parts.push_back(mfl);
        Canvas* c = nullptr;
        ASSERT_EQ(import(make(d), &c), 0u);
        EXPECT_EQ(c->float_state, k.state);
        ASSERT_NE(c->selection_layer, nullptr);
        Layer* owner = c->layers.first;
        ASSERT_NE(owner, nullptr);
        const i32 in_x = k.state == 2 ? 40 : 8, out_x = k.state == 2 ? 8 : 40;
        // The float's own opacity: a colour float's alpha (imported as
        // v * 32833 >> 17), a mask float's value.
        u16 inside;
        if (k.state == 2) {
            ASSERT_NE(owner->float_layer, nullptr);
            inside = (u16)(tilegrid_read_pixel(owner->float_layer->levels[0], in_x, 5) >> 48);
            EXPECT_EQ(inside, (u16)(0x8000u * 32833u >> 17));
        } else {
            ASSERT_TRUE(owner->layer_mask && owner->layer_mask->float_layer);
            inside = (u16)tilegrid_read_pixel(owner->layer_mask->float_layer->levels[0], in_x, 5);
            EXPECT_NE(inside, 0);
        }
        // The mask kernels scale opacity by 32834 / 32768 (so that 0x3FF8
        // and up reach a whole selection).
        const u16 want = (u16)std::min<u32>((u32)inside * 32834 >> 15, 0x4000);
        const TileGrid* g = c->selection_layer->levels[0];
        EXPECT_EQ((u16)tilegrid_read_pixel(g, in_x, 5), want);
        EXPECT_EQ((u16)tilegrid_read_pixel(g, in_x + 23, 31), want);
        EXPECT_EQ((u16)tilegrid_read_pixel(g, out_x, 5), 0);
        EXPECT_EQ(c->selection_has_content, 1);
        canvas_destroy(&c);
    }
}

TEST_F(Nev1, RunLengthData)
{
    struct Case {
        std::vector<u8> data;
        u32 count;
        bool ok;
        std::vector<u8> want;
    } cases[] = {
        {{0x80, 7}, 129, true, std::vector<u8>(129, 7)},
        {{0x02, 1, 2, 3, 0xFF, 9}, 5, true, {1, 2, 3, 9, 9}},
        {{0x80, 7}, 128, false, {}},          // runs past the end
        {{0x02, 1, 2}, 3, false, {}},         // literal cut short
        {{0x00, 5, 0x00}, 1, false, {}},      // bytes left over
        {{0xFF}, 2, false, {}},               // repeat without its byte
    };
    for (const Case& k : cases) {
        std::vector<u8> out(k.count * 2, 0xEE);
        EXPECT_EQ(nev1_unpack(k.data.data(), (u32)k.data.size(), out.data(), k.count, 2), k.ok);
        if (!k.ok) continue;
        for (u32 i = 0; i < k.count; i++) {
            EXPECT_EQ(out[2 * i], k.want[i]) << i;
            EXPECT_EQ(out[2 * i + 1], 0xEE) << i;
        }
    }
}

TEST_F(Nev1, Preview)
{
    V1Doc d;
    d.layers.push_back(raster(2, 0, 0, 32, 32, "L"));
    // Slot 0 reads the preview whole (state 3).
    {
        Thumb t(make(d), 64);
        ASSERT_EQ(thumbnail_readers[FILE_TYPE_NEV1].thumb_check(&t.job, 0), 0u);
        EXPECT_EQ(t.item.stage, (u32)THUMB_STAGE_DECODED);
        ASSERT_NE(t.item.result, nullptr);
        EXPECT_EQ(t.item.result->width, 8);
        EXPECT_EQ(imgbuf_row(t.item.result, 1)[4 * 2 + 2], (u8)(10 * 7));
    }
    d.thumbnail = false;
    Thumb t(make(d, L"n.nev"), 64);
    EXPECT_EQ(thumbnail_readers[FILE_TYPE_NEV1].thumb_check(&t.job, 0), Error_FioNev1NoThumb);
    // The other two slots have nothing to do.
    EXPECT_EQ(thumbnail_readers[FILE_TYPE_NEV1].thumb_read_file(&t.job, 0), IMG_ERR_UNSUPPORTED);
}

} // namespace
