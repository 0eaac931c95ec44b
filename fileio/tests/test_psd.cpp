// Layered PSD and PSB files: what the writer stores (checked on the bytes),
// what the reader makes of our files and of crafted ones, and the
// thumbnails of the merged image.
#include "fileio/tests/psd_fixture.h"

#include "document/locks.h"
#include "document/effects.h"
#include "document/layertiles.h"
#include "document/render.h"
#include "fileio/nev2.h"
#include "fileio/packbits.h"
#include "foundation/blob.h"
#include "foundation/err.h"
#include "pixel/blend.h"

#include <algorithm>
#include <random>
#include <set>

namespace {

// ---- writer ----

TEST_F(Psd, SizeLimitsOfTheTwoForms)
{
    // Under guard pages a canvas 30000 pixels long cannot be made (its grid
    // planes are refused, and the failed grid's clean-up traps); the normal
    // build runs these cases.
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "canvases of 30000 pixels are not made under guard pages";
    struct Case {
        i32 width, height;
        const wchar_t* name;
        ErrorCode want;
    } cases[] = {
        {30000, 4, L"w.psd", 0},
        {30001, 4, L"w.psd", Error_FioPsdHxV},
        {4, 30001, L"h.psd", Error_FioPsdHxV},
        {30001, 4, L"w.psb", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height);
        Canvas* c = make_canvas(solid(k.width, k.height, 1, 2, 3, 255), 0, 0);
        ErrorCode e = 1;
        const std::vector<u8> b = write(c, k.name, &e);
        EXPECT_EQ(e, k.want);
        if (!k.want) {
            const PsdView v = psdt_parse(b);
            ASSERT_TRUE(v.ok);
            EXPECT_EQ(v.width, (u32)k.width);
            EXPECT_EQ(v.version, k.name[4] == L'b' ? 2u : 1u);
        }
        canvas_destroy(&c);
    }
}

// The largest canvases of the two forms at their real size: a PSD of 30000 x
// 30000 (white background, a small layer in the far corner) and a PSB
// 30001 wide (refused as PSD by the size limits case above). The merged image's last row holds the layer's pixels, and the
// background record covers the whole canvas.
TEST_F(Psd, LargestCanvasesAtTheirRealSize)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "canvases of 30000 pixels are not made under guard pages";
    // The export composite is a whole 8-bit image (3.6 GB here); the run
    // peaks at about 5.3 GB.
    MEMORYSTATUSEX m = {};
    m.dwLength = sizeof(m);
    if (GlobalMemoryStatusEx(&m) && m.ullAvailPhys < (8ull << 30))
        GTEST_SKIP() << "less than 8 GB of free memory: " << (m.ullAvailPhys >> 20) << " MB";
    struct Case {
        i32 width, height;
        const wchar_t* name;
    } cases[] = {{30000, 30000, L"big.psd"}, {30001, 30000, L"big.psb"}};
    const Pixels8 patch = solid(40, 24, 0, 0, 255, 255);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height);
        CanvasCreateParams p = {};
        p.format.width = k.width;
        p.format.height = k.height;
        p.format.background_mode = 1;
        p.format.resolution = 1857713;
        p.background_color = 0xFFFFFF;
        // The cell grids of an editing canvas take 4 KB a tile (3.6 GB at
        // this size): the writer gets a light canvas, which has none.
        Canvas* c = canvas_create_light(&p, CANVAS_LIGHT_SELECTION | CANVAS_LIGHT_LAYER);
        ASSERT_NE(c, nullptr);
        fill(c, c->current_layer, patch, k.width - 40, k.height - 24);
        settle(c);
        const std::vector<u8> b = write(c, k.name);
        canvas_destroy_light(&c);
        const PsdView v = psdt_parse(b);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.width, (u32)k.width);
        EXPECT_EQ(v.height, (u32)k.height);
        const bool psb = k.name[6] == L'b';
        EXPECT_EQ(v.version, psb ? 2u : 1u);
        ASSERT_EQ(v.records.size(), 2u);
        EXPECT_EQ(v.records[0].name, "Background");
        EXPECT_EQ(v.records[0].right, k.width);
        EXPECT_EQ(v.records[0].bottom, k.height);
        EXPECT_EQ(v.records[1].left, k.width - 40);
        EXPECT_EQ(v.records[1].top, k.height - 24);
        // The merged image: row counts of three channels, then the rows; the
        // last row of the red channel ends in 40 bytes of 255 after white,
        // that of the blue channel in 40 zeros.
        ASSERT_EQ(v.merged_compression, 1u);
        const u32 cs = psb ? 4 : 2;
        const size_t counts = v.merged_offset + 2;
        std::vector<std::pair<u64, u32>> last_rows; // where, how long
        u64 at = counts + (u64)3 * k.height * cs;
        for (u32 ch = 0; ch < 3; ch++)
            for (i32 y = 0; y < k.height; y++) {
                const u32 n = psdt_be(b, counts + ((size_t)ch * k.height + y) * cs, (int)cs);
                if (y == k.height - 1) last_rows.push_back({at, n});
                at += n;
            }
        EXPECT_EQ(at, b.size());
        std::vector<u8> row((size_t)k.width);
        for (u32 ch : {0u, 2u}) {
            ASSERT_EQ(packbits_decode(row.data(), &b[last_rows[ch].first], (u32)k.width, 1, 0, last_rows[ch].second), 0u);
            const u8 inside = ch == 0 ? 255 : 0;
            EXPECT_EQ(row[0], 255);
            EXPECT_EQ(row[(size_t)k.width - 41], 255);
            EXPECT_EQ(row[(size_t)k.width - 40], inside);
            EXPECT_EQ(row[(size_t)k.width - 1], inside);
        }
    }
}

// The record count is a signed 16-bit field: 32767 records are written (a
// transparent canvas: -32767) and read back, one folder more is refused
// instead of written with a wrapped count. (A list of that many records is
// more than one block of the allocator.)
TEST_F(Psd, MoreRecordsThanTheCountHolds)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "guard pages run out before 16384 layers are made";
    Canvas* c = make_canvas(solid(8, 8, 0, 0, 0, 0), 0, 0);
    // One layer and 16383 empty folders, each with its folder end. They are
    // given the names a new folder takes ("Folder1" on), counted here: the
    // next free number is found by walking every layer, which for this many
    // was most of the test's time.
    for (u32 i = 1; i <= 16383; i++) {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_FOLD;
        Layer* f = layer_create(c, &p, 0);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(layer_set_name(f, layer_default_name(LAYER_TYPE_FOLD), i), 0);
        canvas_layer_insert(c, nullptr, f);
        layer_setup_render(c, f);
    }
    settle(c);
    std::vector<u8> b = write(c, L"many.psd");
    const PsdView v = psdt_parse(b);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.count, -32767);
    // And read back: every record has its place in the reader's list.
    Canvas* got = nullptr;
    ASSERT_EQ(import(path(L"many.psd"), &got), 0u);
    EXPECT_EQ(got->layers.count, 16384);
    canvas_destroy(&got);
    add_layer(c, LAYER_TYPE_FOLD, nullptr, 0);
    ErrorCode e = 0;
    write(c, L"more.psd", &e);
    EXPECT_EQ(e, (ErrorCode)IMG_ERR_UNSUPPORTED);
    canvas_destroy(&c);
}

// Layers reaching far past a small canvas. A PSD row's byte count has 16
// bits, so rows of noise wider than about 65000 pixels do not fit it: such
// an export must fail rather than write wrong counts, while a PSB (32-bit
// counts) takes the layer. A layer far taller than its canvas has row
// counts (four bytes a row and channel) beyond one block of the allocator.
// What is written reads back to the same pixels.
TEST_F(Psd, LayersFarPastTheCanvas)
{
    if (getenv("NEV_MEM_GUARD")) GTEST_SKIP() << "a layer 70000 pixels wide is not made under guard pages";
    Pixels8 noise = solid(70000, 2, 0, 0, 0, 255);
    u32 seed = 74;
    for (size_t i = 0; i < noise.bgra.size(); i++)
        if ((i & 3) != 3) seed = seed * 1103515245u + 12345u, noise.bgra[i] = (u8)(seed >> 16);
    Pixels8 stripes = solid(4, 140000, 0, 0, 0, 255);
    for (i32 y = 0; y < stripes.height; y++) stripes.at(y & 3, y)[1] = (u8)(y * 7);
    struct Case {
        const wchar_t* name;
        const Pixels8* px;
        Rect where;
    } cases[] = {
        {L"wide.psd", &noise, {-35000, 3, 35000, 5}},
        {L"wide.psb", &noise, {-35000, 3, 35000, 5}},
        {L"tall.psb", &stripes, {2, -70000, 6, 70000}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name, k.name + wcslen(k.name)));
        Canvas* c = make_canvas(solid(64, 8, 1, 2, 3, 255), 0, 0);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        lp.has_rect = 1;
        rect_union(&lp.rect, &k.where, &c->rect);
        Layer* top = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(top, nullptr);
        canvas_layer_insert(c, c->layers.first, top);
        fill(c, top, *k.px, k.where.left, k.where.top);
        layer_setup_render(c, top);
        settle(c);
        Rect bounds;
        ASSERT_TRUE(tilegrid_exact_bounds(top->levels[0], &bounds));
        ASSERT_EQ(bounds.right - bounds.left, k.px->width);
        ASSERT_EQ(bounds.bottom - bounds.top, k.px->height);
        const Pixels8 want = pixels_of(c, top, k.where);
        ErrorCode e = 1;
        write(c, k.name, &e);
        canvas_destroy(&c);
        if (wcsstr(k.name, L".psd") && e) {
            EXPECT_EQ(e, Error_FioPsdHxV);
            continue;
        }
        ASSERT_EQ(e, 0u);
        Canvas* back = nullptr;
        ASSERT_EQ(import(path(k.name), &back), 0u);
        ASSERT_NE(back->layers.first, nullptr);
        EXPECT_TRUE(imgtest_same(pixels_of(back, back->layers.first, k.where), want));
        canvas_destroy(&back);
    }
}

TEST_F(Psd, BackgroundRecordAndMergedChannels)
{
    // Opaque white: a locked "Background" record at the bottom, a positive
    // count and three merged channels; transparent: a negative count, four
    // channels and the alpha channel's name.
    for (u8 background : {1, 0}) {
        SCOPED_TRACE(background);
        Canvas* c = make_canvas(imgtest_pattern(40, 30, true, false), background, 0);
        settle(c);
        const PsdView v = psdt_parse(write(c, L"bg.psd"));
        ASSERT_TRUE(v.ok);
        if (background) {
            EXPECT_EQ(v.count, 2);
            EXPECT_EQ(v.channels, 3u);
            const PsdView::Record& b = v.records[0];
            EXPECT_EQ(b.name, "Background");
            EXPECT_EQ(b.right, 40);
            EXPECT_EQ(b.bottom, 30);
            ASSERT_NE(b.block("lspf"), nullptr);
            EXPECT_EQ(psdt_be(*b.block("lspf"), 0, 4), 5u);
            EXPECT_EQ(b.channels.size(), 3u);
            EXPECT_EQ(v.resources.count(1006), 0u);
        } else {
            EXPECT_EQ(v.count, -1);
            EXPECT_EQ(v.channels, 4u);
            ASSERT_EQ(v.resources.count(1006), 1u);
            EXPECT_EQ(std::string((const char*)&v.resources.at(1006)[1], v.resources.at(1006)[0]), "Opacities");
            ASSERT_EQ(v.resources.count(1045), 1u);
            EXPECT_EQ(psdt_utf16(v.resources.at(1045)), std::wstring(L"Opacities", 10));
            EXPECT_EQ(v.resources.at(1053), std::vector<u8>(4, 0));
        }
        EXPECT_EQ(v.merged_compression, 1u);
        ASSERT_EQ(v.resources.count(1005), 1u);
        // The canvas's 72 pixels per inch (1857713 per centimetre) as 72
        // whole, in 16.16.
        ASSERT_EQ(c->format.resolution, 1857713u);
        EXPECT_EQ(psdt_be(v.resources.at(1005), 0, 4), 72u << 16);
        EXPECT_EQ(psdt_be(v.resources.at(1005), 4, 4), psdt_be(v.resources.at(1005), 12, 4));
        canvas_destroy(&c);
    }
}

TEST_F(Psd, FolderIsWrittenBottomUpWithItsEnd)
{
    Canvas* c = make_canvas(solid(16, 16, 0, 0, 0, 0), 0, 0);
    Layer* bottom = c->current_layer;
    layer_set_name(bottom, L"Under", 0);
    Layer* folder = add_layer(c, LAYER_TYPE_FOLD, bottom, 0);
    layer_set_name(folder, L"Box", 0);
    folder->attrs[LAYER_ATTR_BLND] = BLEND_PASS;
    folder->open = 1;
    const Pixels8 red = solid(4, 4, 0, 0, 255, 255);
    Layer* a = add_layer(c, LAYER_TYPE_NORM, bottom, 1, &red, 2, 3);
    Layer* b = add_layer(c, LAYER_TYPE_NORM, bottom, 1, &red, 5, 6);
    layer_set_name(a, L"A", 0);
    layer_set_name(b, L"B", 0);
    settle(c);
    const PsdView v = psdt_parse(write(c, L"fold.psd"));
    ASSERT_TRUE(v.ok);
    ASSERT_EQ(v.records.size(), 5u);
    const char* names[] = {"Under", "</Layer group>", "B", "A", "Box"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(v.records[i].name, names[i]) << i;
    const auto* end = v.records[1].block("lsct");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(psdt_be(*end, 0, 4), 3u);
    EXPECT_EQ(v.records[1].flags, 24u);
    const auto* top = v.records[4].block("lsct");
    ASSERT_NE(top, nullptr);
    ASSERT_EQ(top->size(), 12u);
    EXPECT_EQ(psdt_be(*top, 0, 4), 1u);
    EXPECT_EQ(std::string((const char*)top->data() + 8, 4), "pass");
    EXPECT_EQ(v.records[4].key, "norm");
    EXPECT_EQ(v.records[4].flags & 16, 16u);
    // Layer A's exact bounds.
    EXPECT_EQ(v.records[3].left, 2);
    EXPECT_EQ(v.records[3].top, 3);
    EXPECT_EQ(v.records[3].right, 6);
    EXPECT_EQ(v.records[3].bottom, 7);
    // Closed folders are type 2.
    folder->open = 0;
    const PsdView closed = psdt_parse(write(c, L"fold2.psd"));
    EXPECT_EQ(psdt_be(*closed.records[4].block("lsct"), 0, 4), 2u);
    canvas_destroy(&c);
}

TEST_F(Psd, BlendKeysOpacityAndFillOpacity)
{
    struct Case {
        u32 mode;
        i32 percent;
        const char* key;
        u32 opacity;
        i32 fill; // -1: no fill blocks
    } cases[] = {
        {BLEND_SHADE, 50, "lbrn", 255, 128},        {BLEND_SHINE, 100, "lddg", 255, 255},
        {BLEND_SHADE_SHINE, 30, "lLit", 255, 77},   {BLEND_BURN, 50, "idiv", 255, 128},
        {BLEND_TS_LINEAR_BURN, 50, "lbrn", 128, -1}, {BLEND_MULTIPLY, 0, "mul ", 0, -1},
        {BLEND_EXCLUDE, 75, "smud", 191, -1},       {BLEND_COLOR, 100, "colr", 255, -1},
        {BLEND_DIFFERENCE, 40, "diff", 255, 102},   {BLEND_TS_DIFFERENCE, 40, "diff", 102, -1},
    };
    Canvas* c = make_canvas(solid(8, 8, 9, 9, 9, 255), 0, 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.key);
        c->current_layer->attrs[LAYER_ATTR_BLND] = (i32)k.mode;
        c->current_layer->attrs[LAYER_ATTR_OPAC] = k.percent;
        const PsdView v = psdt_parse(write(c, L"blend.psd"));
        ASSERT_EQ(v.records.size(), 1u);
        const PsdView::Record& r = v.records[0];
        EXPECT_EQ(r.key, k.key);
        EXPECT_EQ(r.opacity, k.opacity);
        if (k.fill < 0) {
            EXPECT_EQ(r.block("iOpa"), nullptr);
            EXPECT_EQ(r.block("tsly"), nullptr);
        } else {
            ASSERT_NE(r.block("iOpa"), nullptr);
            EXPECT_EQ((*r.block("iOpa"))[0], (u8)k.fill);
            ASSERT_NE(r.block("tsly"), nullptr);
            EXPECT_EQ(psdt_be(*r.block("tsly"), 0, 4), 0u);
        }
    }
    canvas_destroy(&c);
}

// Every blend mode of a layer: the key and fill-opacity form the writer
// gives it (the program's blend-key map), and the mode and opacity the
// reader makes of that record again.
TEST_F(Psd, EveryBlendModeTravelsThroughItsKey)
{
    struct Row {
        const char* tag;
        const char* key;
        bool fill;
    } rows[] = {
        {"norm", "norm", false}, {"mult", "mul ", false}, {"scrn", "scrn", false}, {"over", "over", false},
        {"sub ", "lbrn", true},  {"add ", "lddg", true},  {"sbad", "lLit", true},  {"burn", "idiv", true},
        {"ddge", "div ", true},  {"bndg", "vLit", true},  {"dark", "dark", false}, {"cbrn", "idiv", false},
        {"lbrn", "lbrn", false}, {"drkc", "dkCl", false}, {"ilit", "hMix", true},  {"cdif", "diff", true},
        {"litn", "lite", false}, {"cddg", "div ", false}, {"lddg", "lddg", false}, {"litc", "lgCl", false},
        {"slit", "sLit", false}, {"hlit", "hLit", false}, {"vlit", "vLit", false}, {"llit", "lLit", false},
        {"plit", "pLit", false}, {"hmix", "hMix", false}, {"diff", "diff", false}, {"excl", "smud", false},
        {"fsub", "fsub", false}, {"fdiv", "fdiv", false}, {"hue ", "hue ", false}, {"sat ", "sat ", false},
        {"col ", "colr", false}, {"lum ", "lum ", false},
    };
    Canvas* c = make_canvas(solid(8, 8, 9, 9, 9, 255), 0, 0);
    std::set<u32> seen;
    for (const Row& k : rows) {
        SCOPED_TRACE(k.tag);
        const u32 mode = (u32)blend_mode_from_tag(k.tag);
        ASSERT_TRUE(seen.insert(mode).second) << "each tag its own mode";
        c->current_layer->attrs[LAYER_ATTR_BLND] = (i32)mode;
        c->current_layer->attrs[LAYER_ATTR_OPAC] = 37;
        const PsdView v = psdt_parse(write(c, L"modes.psd"));
        ASSERT_EQ(v.records.size(), 1u);
        const PsdView::Record& r = v.records[0];
        EXPECT_EQ(r.key, k.key);
        EXPECT_EQ(r.opacity, k.fill ? 255u : 94u); // 37 % of 255, rounded
        EXPECT_EQ(r.block("iOpa") != nullptr, k.fill);
        EXPECT_EQ(r.block("tsly") != nullptr, k.fill);
        Canvas* got = nullptr;
        ASSERT_EQ(import(path(L"modes.psd"), &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        EXPECT_EQ((u32)got->layers.first->attrs[LAYER_ATTR_BLND], mode);
        EXPECT_EQ(got->layers.first->attrs[LAYER_ATTR_OPAC], 37);
        canvas_destroy(&got);
    }
    EXPECT_EQ(seen.size(), 34u);
    canvas_destroy(&c);
}

// Resolution and its units go out as resource 1005 (pixels per inch, and
// the units) and come back; a colour profile of odd size is padded in
// resource 1039 and read back to its own bytes.
TEST_F(Psd, ResolutionUnitsAndProfileReadBack)
{
    struct Case {
        u32 resolution; // 16.16 pixels per centimetre
        u8 resolution_unit, size_unit;
        u32 unit_written, width_unit_written;
        u8 size_unit_read;
        u32 ppi; // written, 16.16 per inch
    } cases[] = {
        // 72 per inch shown per inch, sizes in pixels (written as
        // centimetres): 72 whole, though the canvas holds 71.99998.
        {1857713, 0, 0, 1, 2, 2, 72u << 16},
        // 299.93 per inch shown per centimetre, sizes in inches: rounded.
        {7738800, 1, 1, 2, 1, 1, 19656552},
        // 152.59 per inch, sizes in centimetres: rounded.
        {3937008, 0, 2, 1, 2, 2, 10000000},
        // 300 per inch: whole.
        {7740472, 0, 1, 1, 1, 1, 300u << 16},
    };
    std::vector<u8> icc(129);
    for (size_t i = 0; i < icc.size(); i++) icc[i] = (u8)(i * 7 + 3);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.resolution);
        Canvas* c = make_canvas(solid(8, 8, 9, 9, 9, 255), 0, 0, k.resolution);
        c->format.resolution_unit = k.resolution_unit;
        c->format.size_unit = k.size_unit;
        Blob* b = blob_create((u32)icc.size(), icc.data());
        ASSERT_NE(b, nullptr);
        blob_release(&c->profile);
        c->profile = b;
        const PsdView v = psdt_parse(write(c, L"res.psd"));
        const std::vector<u8>& res = v.resources.at(1005);
        EXPECT_EQ(psdt_be(res, 0, 4), k.ppi);
        EXPECT_EQ(psdt_be(res, 4, 2), k.unit_written);
        EXPECT_EQ(psdt_be(res, 6, 2), k.width_unit_written);
        EXPECT_EQ(std::vector<u8>(res.begin() + 8, res.end()), std::vector<u8>(res.begin(), res.begin() + 8));
        ASSERT_EQ(v.resources.count(1039), 1u);
        // The size field holds the even size; the data is the profile and a zero.
        std::vector<u8> padded = icc;
        padded.push_back(0);
        EXPECT_EQ(v.resources.at(1039), padded);
        Canvas* got = nullptr;
        ASSERT_EQ(import(path(L"res.psd"), &got), 0u);
        EXPECT_EQ(got->format.resolution, k.resolution) << "reads back to the canvas's own value";
        EXPECT_EQ(got->format.resolution_unit, k.resolution_unit);
        EXPECT_EQ(got->format.size_unit, k.size_unit_read);
        ASSERT_NE(got->profile, nullptr);
        // The profile read back is the even-sized data (with its pad byte).
        EXPECT_EQ(std::vector<u8>(got->profile->data, got->profile->data + got->profile->size), padded);
        canvas_destroy(&got);
        canvas_destroy(&c);
    }
}

TEST_F(Psd, NamesLocksClippingAndEmptyLayers)
{
    Canvas* c = make_canvas(solid(8, 8, 9, 9, 9, 255), 0, 0);
    Layer* l = c->current_layer;
    // 40 characters with a surrogate pair and a lone surrogate in it.
    std::wstring name = L"abcdefghijklmnopqrstuvwxyz0123456789";
    name += L"\xD83D\xDE00";
    name += L"\xDC00x";
    layer_set_name(l, name.c_str(), 0);
    l->attrs[LAYER_ATTR_LOC1] = 1;
    l->attrs[LAYER_ATTR_LOC3] = 1;
    l->attrs[LAYER_ATTR_CGRP] = 1;
    l->visible = 0;
    Layer* empty = add_layer(c, LAYER_TYPE_NORM, nullptr, 0);
    settle(c);
    const PsdView v = psdt_parse(write(c, L"names.psd"));
    ASSERT_EQ(v.records.size(), 2u);
    // The empty layer is at the bottom: empty bounds, 2-byte channels.
    const PsdView::Record& e = v.records[0];
    EXPECT_EQ(e.right - e.left, 0);
    ASSERT_EQ(e.channels.size(), 4u);
    for (const auto& ch : e.channels) EXPECT_EQ(ch.second, 2u);
    const PsdView::Record& r = v.records[1];
    EXPECT_EQ(r.name, std::string("abcdefghijklmnopqrstuvwxyz01234"));
    ASSERT_NE(r.block("luni"), nullptr);
    std::wstring want = name;
    want[38] = 0xFFFD;
    EXPECT_EQ(psdt_utf16(*r.block("luni")), want);
    EXPECT_EQ(r.block("luni")->size() % 4, 0u);
    EXPECT_EQ(psdt_be(*r.block("lspf"), 0, 4), 0x80000002u);
    EXPECT_EQ(r.clipping, 1u);
    EXPECT_EQ(r.flags, 8u | 2u);
    ASSERT_NE(r.block("lyid"), nullptr);
    EXPECT_EQ(psdt_be(*r.block("lyid"), 0, 4), l->id);
    // The current layer is the top record.
    EXPECT_EQ(psdt_be(v.resources.at(1024), 0, 2), 1u);
    (void)empty;
    canvas_destroy(&c);
}

// ---- round trips ----

TEST_F(Psd, OurFilesReadBackToTheSameLayers)
{
    struct Case {
        const wchar_t* name;
        u8 grey;
        u8 background;
    } cases[] = {
        {L"rt.psd", 0, 1}, {L"rt.psd", 0, 0}, {L"rt.psb", 0, 0}, {L"rtg.psd", 1, 1}, {L"rtg.psb", 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (char)k.name[3] << (int)k.grey << (int)k.background);
        const Pixels8 pattern = imgtest_pattern(37, 21, true, k.grey);
        Canvas* c = make_canvas(imgtest_pattern(50, 40, true, k.grey), k.background, k.grey);
        Layer* base = c->current_layer;
        layer_set_name(base, L"Base", 0);
        base->attrs[LAYER_ATTR_MGID] = 7;
        Layer* folder = add_layer(c, LAYER_TYPE_FOLD, base, 0);
        layer_set_name(folder, L"Folder", 0);
        folder->open = 1;
        folder->attrs[LAYER_ATTR_BLND] = BLEND_MULTIPLY;
        folder->attrs[LAYER_ATTR_OPAC] = 80;
        Layer* inner = add_layer(c, LAYER_TYPE_NORM, base, 1, &pattern, 5, 9);
        layer_set_name(inner, L"Inner", 3);
        inner->attrs[LAYER_ATTR_BLND] = BLEND_SHADE;
        inner->attrs[LAYER_ATTR_OPAC] = 50;
        inner->attrs[LAYER_ATTR_CGRP] = 1;
        inner->attrs[LAYER_ATTR_LOC2] = 1;
        inner->attrs[LAYER_ATTR_MGID] = 7;
        std::vector<u8> mask(10 * 6);
        for (size_t i = 0; i < mask.size(); i++) mask[i] = (u8)(i * 4);
        add_mask(c, inner, mask, {12, 11, 22, 17}, k.background == 0);
        inner->layer_mask->attrs[LAYER_ATTR_MVLM] = 0;
        Layer* hidden = add_layer(c, LAYER_TYPE_NORM, base, 1, &pattern, 0, 0);
        layer_set_name(hidden, L"Hidden", 0);
        hidden->visible = 0;
        canvas_set_current_layer(c, inner);
        settle(c);
        write(c, k.name);

        Canvas* got = nullptr;
        ASSERT_EQ(import(path(k.name), &got), 0u);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->format.color_mode, k.grey);
        EXPECT_EQ(got->format.background_mode, k.background ? 1 : 0);
        std::vector<Layer*> ls;
        for (Layer* l = got->layers.first; l; l = l->next) ls.push_back(l);
        ASSERT_EQ(ls.size(), 4u) << "no Background layer is left";
        EXPECT_EQ(name_of(ls[0]), L"Folder");
        EXPECT_EQ(ls[0]->type, (u32)LAYER_TYPE_FOLD);
        EXPECT_EQ(ls[0]->attrs[LAYER_ATTR_BLND], BLEND_MULTIPLY);
        EXPECT_EQ(ls[0]->attrs[LAYER_ATTR_OPAC], 80);
        EXPECT_EQ(ls[0]->open, 1);
        EXPECT_EQ(name_of(ls[1]), L"Inner3");
        EXPECT_EQ(ls[1]->folder_depth, 1);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_BLND], BLEND_SHADE);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_OPAC], 50);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_CGRP], 1);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_LOC2], 1);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_LOC0], 0);
        EXPECT_EQ(ls[1]->attrs[LAYER_ATTR_MGID], ls[3]->attrs[LAYER_ATTR_MGID]);
        EXPECT_NE(ls[1]->attrs[LAYER_ATTR_MGID], 0);
        EXPECT_EQ(name_of(ls[2]), L"Hidden");
        EXPECT_EQ(ls[2]->visible, 0);
        EXPECT_EQ(ls[2]->folder_depth, 1);
        EXPECT_EQ(name_of(ls[3]), L"Base");
        EXPECT_EQ(got->current_layer, ls[1]);
        // Pixels of the layers and the mask.
        const Rect canvas = got->rect;
        EXPECT_TRUE(imgtest_same(pixels_of(got, ls[3], canvas), pixels_of(c, base, c->rect), 0, true));
        EXPECT_TRUE(imgtest_same(pixels_of(got, ls[1], canvas), pixels_of(c, inner, c->rect), 0, true));
        ASSERT_NE(ls[1]->layer_mask, nullptr);
        EXPECT_EQ(ls[1]->layer_mask->attrs[LAYER_ATTR_MVLM], 0);
        EXPECT_EQ(ls[1]->layer_mask->attrs[LAYER_ATTR_USLM], 1);
        EXPECT_EQ(ls[1]->layer_mask->attrs[LAYER_ATTR_IVLM] & 1, k.background == 0 ? 1 : 0);
        EXPECT_TRUE(imgtest_same(pixels_of(got, ls[1]->layer_mask, canvas), pixels_of(c, inner->layer_mask, c->rect)));
        canvas_destroy(&got);
        canvas_destroy(&c);
    }
}

// Layers and masks hold 14-bit values, the file 8-bit ones: a black stroke of
// every alpha and a mask of every value (plain and inverted) come back at the
// nearest 8-bit value, widened (the best an 8-bit file can keep), and a value
// that was 8-bit already comes back unchanged.
TEST_F(Psd, FinerValuesReopenAtTheirNearest8BitValue)
{
    auto widen = [](u32 v) { return v * 64 + (v >> 2) + (v == 255 ? 1u : 0u); };
    auto narrow = [](u32 v) { return (v * 255 + 8160) >> 14; };
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        Canvas* c = make_canvas(solid(128, 129, 0, 0, 0, 0), 1, 0);
        Layer* stroke = c->current_layer;
        Layer* mask = add_mask(c, stroke, std::vector<u8>(8, 0), {0, 0, 8, 1}, inverted);
        for (i32 y = 0; y < 129; y++)
            for (i32 x = 0; x < 128; x++) {
                const u64 v = (u64)std::min(y * 128 + x, 0x4000);
                layer_fill_rect(stroke, x, y, x + 1, y + 1, v << 48);
                layer_fill_rect(mask, x, y, x + 1, y + 1, v);
            }
        settle(c);
        write(c, L"fine.psd");
        Canvas* got = nullptr;
        ASSERT_EQ(import(path(L"fine.psd"), &got), 0u);
        ASSERT_NE(got, nullptr);
        Layer* l = got->layers.first;
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->layer_mask, nullptr);
        EXPECT_EQ(l->layer_mask->attrs[LAYER_ATTR_IVLM] & 1, inverted ? 1 : 0);
        int wrong = 0, unchanged = 0;
        for (i32 y = 0; y < 129; y++)
            for (i32 x = 0; x < 128; x++) {
                if (y * 128 + x > 0x4000) continue;
                const u32 v = (u32)(y * 128 + x), want = widen(narrow(v));
                const u64 p = tilegrid_read_pixel(l->levels[0], x, y);
                const u64 m = tilegrid_read_pixel(l->layer_mask->levels[0], x, y);
                if (p != (u64)want << 48 || m != want) {
                    if (wrong++ < 5)
                        ADD_FAILURE() << "value " << v << ": pixel " << std::hex << p << ", mask " << m << ", want "
                                      << want;
                }
                if (want == v && p == (u64)v << 48 && m == v) unchanged++;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(unchanged, 256) << "every 8-bit value once";
        canvas_destroy(&got);
        canvas_destroy(&c);
    }
}

// A layer seen through an effect is written as it looks: binary colour at
// 50 % keeps the left half (alpha above the threshold, made opaque) and drops
// the right half, whose raw pixels are not empty.
TEST_F(Psd, LayerWithAnEffectIsWrittenAsItLooks)
{
    Canvas* c = make_canvas(solid(70, 40, 10, 20, 30, 255), 1, 0);
    Layer* base = c->current_layer;
    Layer* l = add_layer(c, LAYER_TYPE_NORM, base, 0);
    layer_fill_rect(l, 0, 0, 35, 40, 0x3000ull << 48 | 0x3000ull << 32);
    layer_fill_rect(l, 35, 0, 70, 40, 0x1000ull << 48 | 0x1000ull << 32);
    l->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    l->attrs[LAYER_ATTR_CBTH] = 50;
    layer_setup_render(c, l);
    layer_update_effects(c, l, false, true);
    ASSERT_TRUE(layer_renders_through_effects(l));
    settle(c);
    write(c, L"fx.psd");

    Canvas* got = nullptr;
    ASSERT_EQ(import(path(L"fx.psd"), &got), 0u);
    ASSERT_NE(got, nullptr);
    Layer* top = got->layers.first;
    ASSERT_NE(top, nullptr);
    const Pixels8 px = pixels_of(got, top, got->rect);
    EXPECT_EQ(px.at(5, 5)[3], 255) << "the kept half";
    EXPECT_EQ(px.at(5, 5)[2], 255);
    EXPECT_EQ(px.at(50, 5)[3], 0) << "the dropped half";
    EXPECT_TRUE(imgtest_same(px, pixels_of(c, l, c->rect), 0, true));
    canvas_destroy(&got);
    canvas_destroy(&c);
}

TEST_F(Psd, SolidBottomLayerBecomesTheBackground)
{
    // Our own white background, a black one and a coloured one.
    struct Case {
        u8 background;
        u32 colour;
        u8 want;
    } cases[] = {{1, 0xFFFFFF, 1}, {17, 0, 17}, {33, 0x336699, 33}};
    for (const Case& k : cases) {
        SCOPED_TRACE((int)k.background);
        Canvas* c = make_canvas(imgtest_pattern(20, 10, true, false), 0, 0);
        c->background_color = k.colour;
        canvas_set_background(c, k.background);
        settle(c);
        write(c, L"solid.psd");
        Canvas* got = nullptr;
        ASSERT_EQ(import(path(L"solid.psd"), &got), 0u);
        EXPECT_EQ(got->format.background_mode, k.want);
        if (k.want == 33) {
            EXPECT_EQ(got->background_color & 0xFFFFFF, k.colour);
        }
        EXPECT_EQ(got->layers.count >= 1, true);
        for (Layer* l = got->layers.first; l; l = l->next) EXPECT_NE(name_of(l), L"Background");
        canvas_destroy(&got);
        canvas_destroy(&c);
    }
    // Resolutions of other writers are held to what a canvas takes (0
    // would reach a division).
    for (u32 ppi : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(ppi);
        CraftDoc d;
        d.records = {psdt_layer(4, 4, "L")};
        std::vector<u8> res = psdt_block_u32(ppi);
        res.insert(res.end(), {0, 1, 0, 1});
        res.insert(res.end(), res.begin(), res.end());
        d.resources.push_back({1005, res});
        Canvas* got = nullptr;
        ASSERT_EQ(import(craft(L"res0.psd", d), &got), 0u);
        EXPECT_EQ(got->format.resolution, ppi ? (u32)NEV2_RESOLUTION_MAX : 1u);
        canvas_destroy(&got);
    }
}

// Which bottom records of other writers become the background: only one
// without an alpha channel that covers the canvas with one colour.
TEST_F(Psd, BackgroundDetectionOfCraftedRecords)
{
    struct Case {
        const char* what;
        u32 mode; // 1 grey, 3 colour
        bool alpha;
        i32 right, bottom;
        u8 fill[3]; // B, G, R (grey: B)
        bool second_colour; // the record's red channel differs in its last row
        u8 want_code;       // 0: the record stays a layer
        u32 want_colour;
    } cases[] = {
        {"white", 3, false, 8, 6, {255, 255, 255}, false, 1, 0},
        {"black", 3, false, 8, 6, {0, 0, 0}, false, 17, 0},
        {"a colour", 3, false, 8, 6, {0x30, 0x60, 0x90}, false, 33, 0x906030},
        {"grey", 1, false, 8, 6, {0x80, 0, 0}, false, 33, 0x808080},
        {"with an alpha channel", 3, true, 8, 6, {255, 255, 255}, false, 0, 0},
        {"smaller than the canvas", 3, false, 8, 5, {255, 255, 255}, false, 0, 0},
        {"of two colours", 3, false, 8, 6, {255, 255, 255}, true, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CraftDoc d;
        d.mode = k.mode;
        d.channels = k.mode == 1 ? 1 : 3;
        CraftRecord bottom = psdt_layer(k.right, k.bottom, "Bottom");
        bottom.alpha = k.alpha;
        memcpy(bottom.fill, k.fill, 3);
        if (k.second_colour) {
            // Raw channels: alpha-less colour order red, green, blue.
            const u32 area = (u32)(k.right * k.bottom);
            for (int ch = 0; ch < 3; ch++) {
                std::vector<u8> bytes = {0, 0};
                bytes.insert(bytes.end(), area, k.fill[2 - ch]);
                if (ch == 0) bytes.back() = 7;
                bottom.channel_bytes.push_back(bytes);
            }
        }
        d.records = {bottom, psdt_layer(3, 3, "Top")};
        Canvas* got = nullptr;
        ASSERT_EQ(import(craft(L"bgdetect.psd", d), &got), 0u);
        EXPECT_EQ(got->format.background_mode, k.want_code);
        EXPECT_EQ(got->layers.count, k.want_code ? 1 : 2);
        EXPECT_EQ(name_of(got->layers.last), k.want_code ? L"Top" : L"Bottom");
        if (k.want_code == 33) {
            EXPECT_EQ(got->background_color & 0xFFFFFF, k.want_colour);
        }
        canvas_destroy(&got);
    }
}

// ---- crafted files ----

TEST_F(Psd, HeaderRefusals)
{
    struct Case {
        const wchar_t* name;
        u32 version, width, depth, mode;
        ErrorCode want;
    } cases[] = {
        {L"a.psb", 2, 150000, 8, 3, Error_WidthLimit},   {L"b.psd", 1, 8, 16, 3, Error_FioBitsPerChannel},
        {L"c.psd", 1, 8, 8, 4, Error_FioColorMode},       {L"d.psd", 2, 8, 8, 3, Error_FioPsdVersion},
        {L"e.psb", 1, 8, 8, 3, Error_FioPsbVersion},      {L"f.psd", 1, 30001, 8, 3, Error_FioPsdHxV},
        {L"g.psd", 1, 0, 8, 3, Error_CanvasHpxZero},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (char)k.name[0]);
        CraftDoc d;
        d.version = k.version;
        d.width = k.width;
        d.height = 1;
        d.depth = k.depth;
        d.mode = k.mode;
        d.layer_section = false;
        // Only the header is read: a short file is enough.
        std::vector<u8> b = psdt_craft(CraftDoc{});
        PsdBytes h;
        h.str("8BPS");
        h.u16_(k.version);
        for (int i = 0; i < 6; i++) h.u8_(0);
        h.u16_(3), h.u32_(1), h.u32_(k.width), h.u16_(k.depth), h.u16_(k.mode);
        std::copy(h.b.begin(), h.b.end(), b.begin());
        ASSERT_TRUE(imgtest_write_file(path(k.name), b.data(), b.size()));
        Canvas* got = nullptr;
        EXPECT_EQ(import(path(k.name), &got), k.want);
        EXPECT_EQ(got, nullptr);
    }
    // A file of another kind.
    const std::vector<u8> png(64, 'x');
    ASSERT_TRUE(imgtest_write_file(path(L"n.psd"), png.data(), png.size()));
    Canvas* got = nullptr;
    EXPECT_EQ(import(path(L"n.psd"), &got), Error_FioPsdSignature);
}

TEST_F(Psd, FillOpacityModesAndTheFirstGeneration)
{
    struct Case {
        const char* key;
        bool shapes_off;
        bool first_generation;
        u32 mode;
        i32 opacity;
    } cases[] = {
        {"lddg", true, false, BLEND_SHINE, 50},          {"lddg", false, false, BLEND_TS_LINEAR_DODGE, 20},
        {"lbrn", false, true, BLEND_SHADE, 50},          {"lLit", false, true, BLEND_SHADE_SHINE, 50},
        {"hMix", true, false, BLEND_HARD_MIX, 50},       {"norm", true, false, BLEND_NORMAL, 20},
        {"what", false, false, BLEND_NORMAL, 20},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.key << k.shapes_off << k.first_generation);
        CraftDoc d;
        CraftRecord r;
        r.right = 8, r.bottom = 6;
        r.key = k.key;
        r.opacity = 51;
        r.blocks.push_back({"iOpa", {128, 0, 0, 0}});
        if (k.shapes_off) r.blocks.push_back({"tsly", psdt_block_u32(0)});
        d.records.push_back(r);
        if (k.first_generation) {
            // Little-endian TIFF with one Software entry.
            std::vector<u8> exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x31, 1, 2, 0, 18, 0, 0, 0, 26, 0, 0, 0, 0, 0, 0, 0};
            const char sw[] = "Marblique NEV 1.0";
            exif.insert(exif.end(), sw, sw + 18);
            d.resources.push_back({1058, exif});
        }
        Canvas* got = nullptr;
        ASSERT_EQ(import(craft(L"fill.psd", d), &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        EXPECT_EQ((u32)got->layers.first->attrs[LAYER_ATTR_BLND], k.mode);
        EXPECT_EQ(got->layers.first->attrs[LAYER_ATTR_OPAC], k.opacity);
        canvas_destroy(&got);
    }
}

// The merged image is composed a band of rows at a time while it is written.
// Rows read again afterwards, in any order and in pieces that start and end
// inside tiles, are the rows read from the top; releasing the job frees the
// band with its record of one-pixel tiles.
TEST_F(Psd, MergedImageBandsReadInAnyOrder)
{
    for (u8 background : {(u8)0x10, (u8)1, (u8)0x21}) {
        SCOPED_TRACE(background);
        Pixels8 image = imgtest_pattern(530, 301, true, false);
        // Bare background rows (tiles of one pixel) between painted ones.
        for (i32 y = 64; y < 200; y++)
            for (i32 x = 0; x < image.width; x++) image.at(x, y)[3] = 0;
        Canvas* c = make_canvas(image, background, 0);
        FileJob job;
        file_job_init(&job);
        const std::wstring file = path(L"bands.psd");
        file_job_set_path(&job, file.c_str());
        job.canvas = c;
        ASSERT_EQ(image_file_write(&job, file.c_str()), 0u);
        if (job.file) file_close(&job.file);
        ASSERT_GT(job.intg_band_rows, 0) << "composed in bands";
        const i32 w = c->width;
        std::vector<u32> from_top((size_t)w * c->height);
        for (i32 y = 0; y < c->height; y++)
            ASSERT_EQ(composite_read_row(&job, 0, w, y, &from_top[(size_t)y * w], 32), 0u);
        std::vector<i32> ys;
        for (i32 y = 0; y < c->height; y++) ys.push_back(y), ys.push_back(c->height - 1 - y);
        std::mt19937 rng(5);
        std::shuffle(ys.begin(), ys.end(), rng);
        std::vector<u32> row((size_t)w);
        for (i32 y : ys) {
            const i32 x0 = (i32)(rng() % (u32)w), x1 = x0 + 1 + (i32)(rng() % (u32)(w - x0));
            ASSERT_EQ(composite_read_row(&job, x0, x1, y, row.data(), 32), 0u);
            for (i32 x = x0; x < x1; x++) ASSERT_EQ(row[x - x0], from_top[(size_t)y * w + x]) << x << ", " << y;
        }
        job.canvas = nullptr;
        file_job_release(&job);
        EXPECT_EQ(job.intg_band_value, nullptr) << "the band's tile record outlived the job";
        EXPECT_EQ(job.intg_band_rows, 0);
        canvas_destroy(&c);
    }
}

TEST_F(Psd, MergedImageWithoutLayers)
{
    CraftDoc d;
    d.layer_section = false;
    Canvas* got = nullptr;
    ASSERT_EQ(import(craft(L"flat.psd", d), &got), 0u);
    ASSERT_NE(got->layers.first, nullptr);
    EXPECT_EQ(got->layers.first->next, nullptr);
    Layer* l = got->layers.first;
    EXPECT_EQ(name_of(l), L"Merged Image");
    EXPECT_EQ(l->attrs[LAYER_ATTR_LOC0], 1);
    EXPECT_EQ(l->attrs[LAYER_ATTR_LOC2], 1);
    EXPECT_EQ(got->format.background_mode, 0);
    EXPECT_EQ(got->current_layer, l);
    const Pixels8 px = pixels_of(got, l, got->rect);
    EXPECT_TRUE(imgtest_same(px, solid(8, 6, 120, 80, 40, 255)));
    canvas_destroy(&got);
}

TEST_F(Psd, RecordTableEdges)
{
    const auto layer = psdt_layer;
    // Resource 1024 naming a folder end leaves the top layer current.
    {
        CraftDoc d;
        CraftRecord end = layer(0, 0, "</Layer group>");
        end.blocks.push_back({"lsct", psdt_section(3)});
        CraftRecord in = layer(4, 4, "In");
        CraftRecord folder = layer(0, 0, "F");
        folder.blocks.push_back({"lsct", psdt_section(1, "pass")});
        d.records = {end, in, folder};
        d.resources.push_back({1024, {0, 0}});
        Canvas* got = nullptr;
        ASSERT_EQ(import(craft(L"cur.psd", d), &got), 0u);
        ASSERT_NE(got->layers.first, nullptr);
        EXPECT_EQ(name_of(got->layers.first), L"F");
        EXPECT_EQ((u32)got->layers.first->attrs[LAYER_ATTR_BLND], (u32)BLEND_PASS);
        EXPECT_EQ(got->current_layer, got->layers.first);
        canvas_destroy(&got);
    }
    // More link groups than records: reported, and the file loads.
    {
        CraftDoc d;
        d.records = {layer(4, 4, "A"), layer(5, 5, "B")};
        d.resources.push_back({1026, {0, 1, 0, 1, 0, 2}});
        Canvas* got = nullptr;
        err_clear_summary();
        ASSERT_EQ(import(craft(L"groups.psd", d), &got), 0u);
        ErrorSummary q = {};
        err_summary_peek(&q);
        ASSERT_EQ(q.count, 1u);
        EXPECT_EQ(q.category[0], ERRCAT_INCOHERENT);
        err_clear_summary();
        EXPECT_EQ(got->layers.count, 2);
        EXPECT_EQ(got->layers.first->attrs[LAYER_ATTR_MGID], 1);
        canvas_destroy(&got);
    }
    // Eleven nested folders are refused, ten are taken.
    for (int n : {10, 11}) {
        SCOPED_TRACE(n);
        CraftDoc d;
        for (int i = 0; i < n; i++) {
            CraftRecord e = layer(0, 0, "</Layer group>");
            e.blocks.push_back({"lsct", psdt_section(3)});
            d.records.push_back(e);
        }
        if (n == 10) d.records.push_back(layer(4, 4, "deep"));
        for (int i = 0; i < n; i++) {
            CraftRecord f = layer(0, 0, "F");
            f.blocks.push_back({"lsct", psdt_section(2)});
            d.records.push_back(f);
        }
        Canvas* got = nullptr;
        EXPECT_EQ(import(craft(L"nest.psd", d), &got), n == 11 ? Error_FolderDepth : 0u);
        canvas_destroy(&got);
    }
    // A folder end without its folder.
    {
        CraftDoc d;
        CraftRecord e = layer(0, 0, "</Layer group>");
        e.blocks.push_back({"lsct", psdt_section(3)});
        d.records = {e, layer(4, 4, "A")};
        Canvas* got = nullptr;
        EXPECT_EQ(import(craft(L"open.psd", d), &got), Error_FioPsdFolderNest);
    }
    // A layer far outside the canvas.
    {
        CraftDoc d;
        CraftRecord distant = layer(4, 4, "distant");
        distant.left = 300000, distant.right = 300004;
        d.records = {distant};
        Canvas* got = nullptr;
        EXPECT_EQ(import(craft(L"far.psd", d), &got), Error_LayerPlace);
    }
}

// ---- thumbnails ----

TEST_F(Psd, ThumbnailShowsTheMergedImage)
{
    Canvas* c = make_canvas(imgtest_pattern(300, 200, false, false), 1, 0);
    settle(c);
    Pixels8 composite;
    write(c, L"thumb.psd", nullptr, &composite);
    for (bool over_budget : {false, true}) {
        SCOPED_TRACE(over_budget);
        if (over_budget)
            thumb_service_hooks.budget_charge = [](FileJob*, u64, u64* limit, u64* total) { *limit = 0, *total = 1; };
        Thumb t(path(L"thumb.psd"), 100);
        ASSERT_EQ(t.run(), 0u);
        EXPECT_EQ(t.item.stage, (u32)THUMB_STAGE_DECODED);
        ASSERT_NE(t.item.result, nullptr);
        // Reduced by 2: each pixel the mean of a 2 x 2 block of the composite.
        const u8* row = imgbuf_row(t.item.result, 40);
        for (i32 x : {0, 33, 149}) {
            for (int ch = 0; ch < 3; ch++) {
                u32 sum = 0;
                for (i32 dy = 0; dy < 2; dy++)
                    for (i32 dx = 0; dx < 2; dx++) sum += composite.at(2 * x + dx, 80 + dy)[ch];
                EXPECT_NEAR(row[4 * x + ch], sum / 4, 1) << x << " " << ch;
            }
        }
        thumb_service_hooks = {};
    }
    canvas_destroy(&c);
}

// Merged images stored raw, in colour and in grey, in the thumbnail: every
// pixel the stored colour (a grey image in all three channels).
TEST_F(Psd, ThumbnailOfRawMergedImages)
{
    for (u32 mode : {3u, 1u}) {
        SCOPED_TRACE(mode);
        CraftDoc d;
        d.layer_section = false;
        d.mode = mode;
        d.channels = mode == 1 ? 1 : 3;
        const std::wstring p = craft(L"rawthumb.psd", d);
        Thumb t(p, 100);
        ASSERT_EQ(t.run(), 0u);
        ASSERT_NE(t.item.result, nullptr);
        ASSERT_EQ(t.item.result->width, 8);
        ASSERT_EQ(t.item.result->height, 6);
        // Stored red 40, green 80, blue 120; grey stores 40.
        const u8 want[3] = {(u8)(mode == 1 ? 40 : 120), (u8)(mode == 1 ? 40 : 80), 40}; // B, G, R
        for (i32 y = 0; y < 6; y++)
            for (i32 x = 0; x < 8; x++)
                for (int ch = 0; ch < 3; ch++)
                    ASSERT_EQ(imgbuf_row(t.item.result, y)[4 * x + ch], want[ch]) << x << "," << y;
    }
}

} // namespace
