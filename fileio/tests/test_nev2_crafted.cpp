// Canvas files changed by hand: magic and revision forms, header values, a
// layer name longer than any name, entries past the end of the file, data
// chunks naming the wrong kind of layer, records outside the canvas's area,
// and a file without its ruler-selection chunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "document/layername.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/memstream.h"
#include "raster/imgbuf.h"

namespace {

struct Nev2Crafted : Nev2Fixture {
    Nev2Parsed base;
    MixedLayers ml = {};
    HistCanvas* hc = nullptr;
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        hc = new HistCanvas(300, 200);
        build_mixed_canvas(hc->c, &ml);
        ASSERT_EQ(layer_set_name(ml.raster, L"Base", 0), 0);
        ml.raster->attrs[LAYER_ATTR_OPAC] = 37;
        ASSERT_EQ(write(hc->c, &base, L"base.nev2"), 0u);
    }
    void TearDown() override
    {
        delete hc;
        Nev2Fixture::TearDown();
    }
    // Reads bytes as a file: the code; the canvas stays for checks.
    ErrorCode read(const std::vector<u8>& bytes, Canvas** out)
    {
        const std::wstring path = dir.file(L"crafted.nev2");
        write_whole_file(path, bytes);
        return nev2test_read(path, out);
    }
    ErrorCode read_code(const std::vector<u8>& bytes)
    {
        Canvas* c = nullptr;
        const ErrorCode e = read(bytes, &c);
        canvas_destroy(&c);
        return e;
    }
    std::vector<u8> with_u32(u64 at, u32 v) const
    {
        std::vector<u8> b = base.bytes;
        memcpy(&b[at], &v, 4);
        return b;
    }
    // The preview of a file, from the memory copy or straight from the
    // file: the code, and the image's size (0 x 0 without one).
    static ErrorCode preview(const std::wstring& path, bool direct, i32* width, i32* height)
    {
        ThumbRequest request = {};
        ThumbItem item = {};
        FileJob job;
        nev2test_thumb_job(&job, path, &request, &item, 64);
        ErrorCode e = direct ? nev2_thumb_read_file(&job, 0) : nev2_thumb_check(&job, 0);
        if (!direct && !e) e = nev2_thumb_read_memory(&job, 0, job.copy_stream);
        *width = item.result ? item.result->width : 0;
        *height = item.result ? item.result->height : 0;
        imgbuf_release(&item.result);
        file_job_release(&job);
        return e;
    }
    std::vector<u8> with_tag(u64 at, const char* tag) const
    {
        std::vector<u8> b = base.bytes;
        memcpy(&b[at], tag, 4);
        return b;
    }
};

TEST_F(Nev2Crafted, MagicAndHeader)
{
    struct Case {
        const char* magic;
        ErrorCode want;
    } magics[] = {
        {"NEV-CANVAS-TYPE0", 0},
        {"NEV-CANVAS-REV00", 0},
        {"NEV-CANVAS-REV01", Error_Nev2Revision},
        {"NEV-CANVAS-TYPE1", Error_Nev2Revision},
        {"NEV-CANVAS-TYPEA", Error_NotNev2},
        {"NEV-SPAD---TYPE0", Error_NotNev2},
    };
    for (const Case& m : magics) {
        std::vector<u8> b = base.bytes;
        memcpy(b.data(), m.magic, 16);
        EXPECT_EQ(read_code(b), m.want) << m.magic;
    }
    struct Field {
        u64 at;
        u32 value, size;
        ErrorCode want;
    } fields[] = {
        {20, 0, 4, Error_WidthZero},        {24, 0, 4, Error_HeightZero},   {20, 100001, 4, Error_WidthLimit},
        {24, 100001, 4, Error_HeightLimit}, {16, 2, 1, Error_ColorMode},    {17, 0x31, 1, Error_ColorMode},
        {18, 9, 1, 0},                      {28, 0, 4, 0},                  {32, 0xFFFFFFF, 4, Error_FioBroken},
    };
    for (const Field& f : fields) {
        std::vector<u8> b = base.bytes;
        memcpy(&b[f.at], &f.value, f.size);
        Canvas* c = nullptr;
        EXPECT_EQ(read(b, &c), f.want) << "byte " << f.at << " = " << f.value;
        if (c && !f.want && f.at == 28) {
            EXPECT_EQ(c->format.resolution, NEV2_RESOLUTION_DEFAULT) << "a resolution of 0 reads as 72 per inch";
        }
        canvas_destroy(&c);
    }
    // Cut inside the header or the directory.
    for (size_t n : {0u, 40u, 64u, 70u}) {
        std::vector<u8> b(base.bytes.begin(), base.bytes.begin() + (ptrdiff_t)n);
        EXPECT_NE(read_code(b), 0u) << n << " bytes";
    }
}

TEST_F(Nev2Crafted, LayerRecords)
{
    const Nev2Entry* le = base.find("layr", ml.raster->id);
    ASSERT_NE(le, nullptr);
    const u64 rec = le->offset;
    ASSERT_EQ(memcmp(&base.bytes[rec + 56], "name", 4), 0);
    // A name claiming 300 characters: no name, the rest of the record kept.
    {
        std::vector<u8> b = base.bytes;
        const u16 n = 300;
        memcpy(&b[rec + 64], &n, 2);
        Canvas* c = nullptr;
        ASSERT_EQ(read(b, &c), 0u);
        Layer* l = canvas_find_layer(c, ml.raster->id);
        ASSERT_NE(l, nullptr);
        EXPECT_TRUE(!l->name_base || !l->name_base[0]);
        EXPECT_EQ(l->attrs[LAYER_ATTR_OPAC], 37);
        EXPECT_NE(l->float_layer, nullptr) << "sub-chunks after the name are read";
        EXPECT_NE(l->layer_mask, nullptr);
        canvas_destroy(&c);
    }
    // An unknown sub-chunk tag is skipped by its size; an unknown type tag
    // builds a raster layer.
    {
        std::vector<u8> b = with_tag(rec + 56, "zzzz");
        Canvas* c = nullptr;
        ASSERT_EQ(read(b, &c), 0u);
        Layer* l = canvas_find_layer(c, ml.raster->id);
        ASSERT_NE(l, nullptr);
        EXPECT_NE(l->layer_mask, nullptr);
        canvas_destroy(&c);
        const Nev2Entry* fold = nullptr;
        for (const Nev2Entry& e : base.dir)
            if (e.tag == "layr" && memcmp(&base.bytes[e.offset + 16], "fold", 4) == 0) fold = &e;
        ASSERT_NE(fold, nullptr);
        ASSERT_EQ(read(with_tag(fold->offset + 16, "what"), &c), 0u);
        ASSERT_NE(canvas_find_layer(c, fold->id), nullptr);
        EXPECT_EQ(canvas_find_layer(c, fold->id)->type, (u32)LAYER_TYPE_NORM);
        canvas_destroy(&c);
    }
    struct Case {
        u64 at;
        u32 value;
        const char* what;
        ErrorCode want;
    } cases[] = {
        {rec + 0, make_tag("rlay"), "record tag", Error_FioBroken},
        {rec + 28, (u32)-3200, "left edge 102400 px out", Error_LayerPlace},
        {rec + 36, 4000, "width past the area", Error_LayerPlace},
        {rec + 52, 11, "depth 11", Error_FolderDepth},
        {rec + 4, 0, "id 0", Error_FioBroken},
        {rec + 4, 1, "the selection's id", Error_FioBroken},
        {rec + 60, 0xFFFFFF, "sub-chunk past the chunk", Error_FioBroken},
    };
    for (const Case& k : cases) {
        std::vector<u8> b = base.bytes;
        if (k.at == rec + 52) b[k.at] = (u8)k.value;
        else memcpy(&b[k.at], &k.value, 4);
        EXPECT_EQ(read_code(b), k.want) << k.what;
    }
}

TEST_F(Nev2Crafted, EntriesAndDataChunks)
{
    const u64 last = 64 + 16 * (base.dir.size() - 1);
    EXPECT_EQ(read_code(with_u32(last + 8, (u32)base.bytes.size() + 4)), Error_FioBroken) << "last entry past the end";
    EXPECT_EQ(read_code(with_u32(64 + 8, 1u << 30)), Error_FioBroken) << "an entry ending before it starts";
    // Chunk bytes cut off: the last chunk ends early.
    {
        std::vector<u8> b(base.bytes.begin(), base.bytes.end() - 6);
        EXPECT_EQ(read_code(b), Error_FioBroken);
    }
    // "lpix" naming a float fails; the float's own "fpix" reads (the base).
    size_t lpix = 0, fpix = 0;
    for (size_t i = 0; i < base.dir.size(); i++) {
        if (base.dir[i].tag == "lpix" && base.dir[i].id == ml.raster->id) lpix = i;
        if (base.dir[i].tag == "fpix" && base.dir[i].id == ml.fl->id) fpix = i;
    }
    ASSERT_NE(lpix, 0u);
    ASSERT_NE(fpix, 0u);
    EXPECT_EQ(read_code(with_u32(64 + 16 * lpix + 4, ml.fl->id)), Error_FioBroken);
    EXPECT_EQ(read_code(with_tag(64 + 16 * fpix, "mpix")), Error_FioBroken) << "a float's pixels under \"mpix\"";
    EXPECT_EQ(read_code(with_u32(64 + 16 * lpix + 4, 999)), Error_FioBroken) << "no such layer";
    Canvas* c = nullptr;
    ASSERT_EQ(read(base.bytes, &c), 0u);
    ASSERT_NE(canvas_find_layer(c, ml.fl->id), nullptr);
    EXPECT_EQ(nev2test_tiles(canvas_find_layer(c, ml.fl->id)), nev2test_tiles(ml.fl));
    canvas_destroy(&c);
    // A broken tile code does not fail the read: the tile is reported.
    const Nev2Entry& lp = base.dir[lpix];
    std::vector<u8> b = base.bytes;
    u64 at = lp.offset + 8;
    while (at + 4 < lp.offset + lp.size && !(b[at] == 0xFF && (b[at + 1] & 0xF0) == 0xA0)) at++;
    ASSERT_LT(at + 12, lp.offset + lp.size);
    for (int i = 0; i < 6; i++) b[at + 6 + i] ^= 0x5A;
    write_whole_file(dir.file(L"tile.nev2"), b);
    FileJob seen;
    file_job_init(&seen);
    const ErrorCode e = nev2test_read(dir.file(L"tile.nev2"), &c, &seen);
    EXPECT_TRUE(e == 0 || e == Error_FioBroken) << std::hex << e;
    if (!e) {
        EXPECT_EQ(seen.broken_tiles_found & 1, 1u);
    }
    canvas_destroy(&c);
}

// Rulers: without "rsel" the header's ids are used (no paper grid); with
// "rsel" only its ids.
TEST_F(Nev2Crafted, RulersFromTheHeaderWithoutRsel)
{
    const Nev2Entry* fold = nullptr;
    for (const Nev2Entry& e : base.dir)
        if (e.tag == "layr" && memcmp(&base.bytes[e.offset + 16], "fold", 4) == 0) fold = &e;
    ASSERT_NE(fold, nullptr);
    Nev2Parsed p = base;
    memcpy(&p.bytes[fold->offset + 16], "pers", 4);
    p.h.perspective_ruler = fold->id;
    memcpy(p.bytes.data(), &p.h, 64);
    Canvas* c = nullptr;
    ASSERT_EQ(read(p.bytes, &c), 0u);
    EXPECT_EQ(c->current_rulers[1], nullptr) << "\"rsel\" names none";
    canvas_destroy(&c);
    std::vector<Nev2Entry> without;
    for (const Nev2Entry& e : p.dir)
        if (e.tag != "rsel") without.push_back(e);
    ASSERT_EQ(without.size() + 1, p.dir.size());
    ASSERT_EQ(read(nev2test_rebuild(p, without), &c), 0u);
    ASSERT_NE(c->current_rulers[1], nullptr);
    EXPECT_EQ(c->current_rulers[1]->id, fold->id);
    EXPECT_EQ(c->current_rulers[0], nullptr);
    // A header id naming a layer of another kind is not taken.
    p.h.perspective_ruler = 0;
    p.h.symmetric_ruler = fold->id;
    memcpy(p.bytes.data(), &p.h, 64);
    canvas_destroy(&c);
    ASSERT_EQ(read(nev2test_rebuild(p, without), &c), 0u);
    EXPECT_EQ(c->current_rulers[3], nullptr);
    EXPECT_EQ(c->current_rulers[1], nullptr);
    canvas_destroy(&c);
}

// The preview chunk's own size words must be the canvas's at the preview's
// level: a preview claiming more is refused before its image is made.
TEST_F(Nev2Crafted, PreviewOfAnotherSize)
{
    HistCanvas large(600, 300);
    Nev2Parsed p;
    ASSERT_EQ(write(large.c, &p, L"large.nev2"), 0u);
    const Nev2Entry* thum = p.find("thum");
    ASSERT_NE(thum, nullptr);
    struct Case {
        u32 w, h;
        ErrorCode want;
    } cases[] = {{300, 150, 0}, {4000, 4000, Error_FioBroken}, {301, 150, Error_FioBroken},
                 {300, 149, Error_FioBroken}, {600, 300, Error_FioBroken}};
    const std::wstring path = dir.file(L"thum.nev2");
    for (const Case& k : cases) {
        std::vector<u8> b = p.bytes;
        memcpy(&b[thum->offset], &k.w, 4);
        memcpy(&b[thum->offset + 4], &k.h, 4);
        write_whole_file(path, b);
        for (bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.w << " x " << k.h << (direct ? " from the file" : " from the copy"));
            i32 w = 0, h = 0;
            const ErrorCode e = preview(path, direct, &w, &h);
            EXPECT_EQ(e, k.want) << std::hex << e;
            EXPECT_EQ(w, e ? 0 : 300);
            EXPECT_EQ(h, e ? 0 : 150);
        }
    }
}

// The flattened canvas's last row marker must lie inside its chunk: cut
// short so that the marker falls (partly) into the next chunk, of a tag no
// reader knows, the preview is refused from the copy and from the file alike.
TEST_F(Nev2Crafted, FlattenedCanvasRowMarkerPastItsChunk)
{
    const Nev2Entry* intg = base.find("intg");
    ASSERT_NE(intg, nullptr);
    struct Case {
        u64 cut;
        ErrorCode want;
    } cases[] = {{0, 0}, {1, Error_FioBroken}, {2, Error_FioBroken}, {3, Error_FioBroken}};
    const std::wstring path = dir.file(L"intg.nev2");
    for (const Case& k : cases) {
        std::vector<Nev2Entry> entries;
        for (const Nev2Entry& e : base.dir) {
            if (&e != intg || !k.cut) {
                entries.push_back(e);
                continue;
            }
            entries.push_back({e.tag, e.id, e.offset, e.size - k.cut});
            entries.push_back({"zzzz", 0, e.offset + e.size - k.cut, k.cut});
        }
        write_whole_file(path, nev2test_rebuild(base, entries));
        for (bool direct : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cut " << k.cut << (direct ? " from the file" : " from the copy"));
            i32 w = 0, h = 0;
            const ErrorCode e = preview(path, direct, &w, &h);
            EXPECT_EQ(e, k.want) << std::hex << e;
            EXPECT_EQ(w != 0, k.want == 0);
        }
    }
}

// Floats and layer masks belong to raster layers: a record of another kind
// carrying them, with the float's pixels in the file, is refused.
TEST_F(Nev2Crafted, FloatOnALayerWithoutPixels)
{
    const Nev2Entry* le = base.find("layr", ml.raster->id);
    ASSERT_NE(le, nullptr);
    std::vector<Nev2Entry> without_lpix;
    for (const Nev2Entry& e : base.dir)
        if (!(e.tag == "lpix" && e.id == ml.raster->id)) without_lpix.push_back(e);
    ASSERT_EQ(without_lpix.size() + 1, base.dir.size());
    for (const char* type : {"fold", "patt", "text", "liwk", "shap", "ngrd", "pers", "grid", "symm"}) {
        SCOPED_TRACE(type);
        Nev2Parsed p = base;
        memcpy(&p.bytes[le->offset + 16], type, 4);
        Canvas* c = nullptr;
        const ErrorCode e = read(nev2test_rebuild(p, without_lpix), &c);
        EXPECT_EQ(e, Error_FioBroken) << std::hex << e;
        canvas_destroy(&c);
    }
}

// Folder depths from the file: a layer is at most one level deeper than the
// layer before it, and only when that one is a folder; the list's walks
// rely on it.
TEST_F(Nev2Crafted, FolderDepthsThatDoNotNest)
{
    std::vector<const Nev2Entry*> records;
    for (const Nev2Entry& e : base.dir)
        if (e.tag == "layr") records.push_back(&e);
    // A folder, a pattern layer and two raster layers.
    ASSERT_EQ(records.size(), 4u);
    ASSERT_EQ(memcmp(&base.bytes[records[0]->offset + 16], "fold", 4), 0);
    const u8 depths[][4] = {{2, 0, 0, 0}, {0, 1, 3, 0}, {0, 2, 0, 0}, {0, 1, 2, 2}, {9, 10, 10, 10}, {0, 1, 1, 0}};
    for (const auto& d : depths) {
        SCOPED_TRACE(testing::Message() << (int)d[0] << " " << (int)d[1] << " " << (int)d[2] << " " << (int)d[3]);
        std::vector<u8> b = base.bytes;
        for (int i = 0; i < 4; i++) b[records[i]->offset + 52] = d[i];
        Canvas* c = nullptr;
        ASSERT_EQ(read(b, &c), 0u);
        const Layer* prev = nullptr;
        for (const Layer* l = c->layers.first; l; prev = l, l = l->next) {
            const u32 most = prev ? prev->folder_depth + (prev->type == LAYER_TYPE_FOLD ? 1u : 0u) : 0u;
            EXPECT_LE(l->folder_depth, most) << "layer " << l->id;
        }
        canvas_destroy(&c);
    }
}

// A raster layer whose record claims the whole working area while its
// pixel rows hold one solid tile: every other row is one empty run of a few
// bytes. The grid must grow only to what the rows set.
struct Nev2WideRows : Nev2Crafted {
    static constexpr u64 kSolid = 0x4000100008000400ull;
    const Nev2Entry* record = nullptr;
    const Nev2Entry* pixels = nullptr;
    Rect tiles = {};
    void SetUp() override
    {
        Nev2Crafted::SetUp();
        record = pixels = nullptr;
        for (const Nev2Entry& e : base.dir) {
            if (e.tag == "layr" && e.id == ml.raster->id) record = &e;
            if (e.tag == "lpix" && e.id == ml.raster->id) pixels = &e;
        }
        ASSERT_NE(record, nullptr);
        ASSERT_NE(pixels, nullptr);
        const Rect& w = hc->c->work_area;
        tiles = {w.left / 32, w.top / 32, w.right / 32, w.bottom / 32};
        ASSERT_GT(tiles.right - tiles.left, 6000) << "the working area reaches far past the canvas";
    }
    static void put_run(std::vector<u8>* row, i32 x, i32 n)
    {
        const u8 item[4] = {0xFF, (u8)(x & 15), (u8)(n - 1), (u8)((n - 1) >> 8)};
        row->insert(row->end(), item, item + 4);
    }
    // The rows over the whole area: one solid tile at (0, 0), a run of
    // empty tiles for everything else.
    std::vector<u8> rows_chunk() const { return solids_chunk({{0, 0}}); }
    // The rows over the whole area with a solid tile at each (column, row)
    // given (one a row at most), empty runs everywhere else.
    std::vector<u8> solids_chunk(const std::vector<std::pair<i32, i32>>& at) const
    {
        const i32 h = tiles.bottom - tiles.top;
        std::vector<u8> chunk = {'d', 'p', 'c', 'm'};
        std::vector<u8> table(4 * (size_t)h), rows;
        for (i32 r = tiles.top; r < tiles.bottom; r++) {
            std::vector<u8> row;
            i32 x = tiles.left;
            for (const auto& t : at) {
                if (t.second != r) continue;
                if (t.first > x) put_run(&row, x, t.first - x);
                row.push_back(0xFF);
                row.push_back((u8)(0x50 | (t.first & 15)));
                row.insert(row.end(), (const u8*)&kSolid, (const u8*)&kSolid + 8);
                x = t.first + 1;
            }
            if (x < tiles.right) put_run(&row, x, tiles.right - x);
            row.push_back(0xFF);
            row.push_back((u8)(0xF0 | (tiles.right & 15)));
            const u32 n = (u32)row.size();
            memcpy(&table[4 * (size_t)(r - tiles.top)], &n, 4);
            rows.insert(rows.end(), row.begin(), row.end());
        }
        chunk.insert(chunk.end(), table.begin(), table.end());
        chunk.insert(chunk.end(), rows.begin(), rows.end());
        while (chunk.size() % 4) chunk.push_back(0);
        return chunk;
    }
    // The base file with the record's rectangle set to the area and the
    // pixel chunk replaced.
    std::vector<u8> file_with(const std::vector<u8>& chunk) const
    {
        Nev2Parsed p = base;
        const u64 at = record->offset + offsetof(Nev2LayerRecord, tile_left);
        const i32 rect[4] = {tiles.left, tiles.top, tiles.right - tiles.left, tiles.bottom - tiles.top};
        memcpy(&p.bytes[at], rect, 16);
        for (Nev2Entry& e : p.dir)
            if (e.offset == pixels->offset) {
                e.offset = p.bytes.size();
                e.size = chunk.size();
            }
        p.bytes.insert(p.bytes.end(), chunk.begin(), chunk.end());
        return nev2test_rebuild(p, p.dir);
    }
};

TEST_F(Nev2WideRows, AGridAsWideAsTheRecordIsNotMadeForEmptyRows)
{
    const std::vector<u8> chunk = rows_chunk();
    const std::vector<u8> file = file_with(chunk);
    EXPECT_LT(file.size(), 256u << 10) << "a small file";
    MemStats before = {}, after = {};
    mem_stats(&before);
    Canvas* c = nullptr;
    ASSERT_EQ(read(file, &c), 0u);
    mem_stats(&after);
    const Layer* l = canvas_find_layer(c, ml.raster->id);
    ASSERT_NE(l, nullptr);
    const TileGrid* g = l->levels[0];
    // The canvas is 300 x 200: 10 x 7 tiles, and the grid rounds out a little.
    EXPECT_LE(g->right - g->left, 16);
    EXPECT_LE(g->bottom - g->top, 16);
    // Guard pages give every block pages of its own and keep freed ones a
    // while; a grid of the whole area takes gigabytes either way.
    const u64 allowed = mem_guard_enabled() ? 512ull << 20 : 64ull << 20;
    EXPECT_LT(after.mapped, before.mapped + allowed) << "memory follows the file's data";
    ASSERT_EQ(g->flag_plane[0][0] & TILE_STATE_MASK, TILE_SOLID);
    EXPECT_EQ(g->slot_plane[0][0], kSolid);
    const std::string tiles_seen = nev2test_tiles(l);
    EXPECT_EQ(tiles_seen.substr(0, 9), " tiles 1:") << tiles_seen;
    canvas_destroy(&c);

    // Row sizes that add up past the chunk are refused before anything is
    // sized from them.
    std::vector<u8> bad = chunk;
    const u32 huge = 100u << 20;
    memcpy(&bad[4], &huge, 4);
    EXPECT_EQ(read_code(file_with(bad)), Error_FioBroken);
    // A row whose markers are out of place is refused too.
    bad = chunk;
    bad[4 + 4 * (size_t)(tiles.bottom - tiles.top) + 1] ^= 1;
    EXPECT_EQ(read_code(file_with(bad)), Error_FioBroken);
}

// Two solid tiles at opposite corners of the working area, every other
// tile an empty run: a file of some tens of kilobytes. The grid spans the
// whole area (some 40 million tiles), so whatever the reader builds for it
// must stay in proportion to the file's data, not to the rectangle the two
// tiles span: a dense grid mapped about 1.97 GB here.
TEST_F(Nev2WideRows, TwoTilesAtOppositeCornersOfTheArea)
{
    const std::vector<u8> chunk =
        solids_chunk({{tiles.left, tiles.top}, {tiles.right - 1, tiles.bottom - 1}});
    const std::vector<u8> file = file_with(chunk);
    ASSERT_LT(file.size(), 256u << 10) << "a small file";
    MemStats before = {}, after = {};
    mem_stats(&before);
    Canvas* c = nullptr;
    const ErrorCode e = read(file, &c);
    mem_stats(&after);
    const u64 allowed = mem_guard_enabled() ? 512ull << 20 : 64ull << 20;
    EXPECT_LT(after.mapped, before.mapped + allowed) << "memory follows the file's data";
    ASSERT_EQ(e, 0u) << "a legitimate file reads";
    const Layer* l = canvas_find_layer(c, ml.raster->id);
    ASSERT_NE(l, nullptr);
    const TileGrid* g = l->levels[0];
    EXPECT_EQ(g->left, tiles.left);
    EXPECT_EQ(g->bottom, tiles.bottom);
    EXPECT_EQ(g->flag_plane[tiles.top][tiles.left] & TILE_STATE_MASK, TILE_SOLID);
    EXPECT_EQ(g->slot_plane[tiles.top][tiles.left], kSolid);
    EXPECT_EQ(g->slot_plane[tiles.bottom - 1][tiles.right - 1], kSolid);
    EXPECT_EQ(g->slot_plane[0][0], 0u);
    EXPECT_EQ(nev2test_tiles(l).substr(0, 9), " tiles 2:") << "those two tiles only";
    canvas_destroy(&c);
}

// One solid tile in each corner of the working area, alone in its file:
// the grid reaches that tile at the area's edge and the tile reads back.
TEST_F(Nev2WideRows, OneTileInACornerOfTheArea)
{
    const std::pair<i32, i32> corners[] = {{tiles.left, tiles.top},
                                           {tiles.right - 1, tiles.top},
                                           {tiles.left, tiles.bottom - 1},
                                           {tiles.right - 1, tiles.bottom - 1}};
    for (const auto& at : corners) {
        SCOPED_TRACE(testing::Message() << at.first << "," << at.second);
        const std::vector<u8> file = file_with(solids_chunk({at}));
        Canvas* c = nullptr;
        const ErrorCode e = read(file, &c);
        // Guard pages make the grid's hundreds of megabytes too many: the
        // read must then fail cleanly, as out of memory.
        if (e == Error_Memory && mem_guard_enabled()) {
            canvas_destroy(&c);
            continue;
        }
        ASSERT_EQ(e, 0u);
        const Layer* l = canvas_find_layer(c, ml.raster->id);
        ASSERT_NE(l, nullptr);
        const TileGrid* g = l->levels[0];
        ASSERT_TRUE(at.first >= g->left && at.first < g->right && at.second >= g->top && at.second < g->bottom);
        EXPECT_EQ(g->flag_plane[at.second][at.first] & TILE_STATE_MASK, TILE_SOLID);
        EXPECT_EQ(g->slot_plane[at.second][at.first], kSolid);
        EXPECT_EQ(nev2test_tiles(l).substr(0, 9), " tiles 1:") << "only that tile";
        canvas_destroy(&c);
    }
}

// Row sizes that keep the chunk's total in 32 bits but not in fact: two
// sizes past 2 GB whose sum wraps to the true one, a row of size 0 with
// the next taking both rows' bytes, and sizes moved by one between rows.
// Each is refused, without taking memory for the sizes claimed.
TEST_F(Nev2WideRows, RowSizesThatWrapOrShift)
{
    const std::vector<u8> chunk = solids_chunk({{0, 0}});
    const size_t row0 = 4 + 4 * (size_t)(0 - tiles.top);
    u32 a = 0, b = 0;
    memcpy(&a, &chunk[row0], 4);
    memcpy(&b, &chunk[row0 + 4], 4);
    struct Case {
        const char* name;
        u32 first, second;
    } cases[] = {
        {"both past 2 GB, wrapping to the true sum", a + 0x80000000u, b + 0x80000000u},
        {"an empty row, the next taking both", 0, a + b},
        {"one byte moved to the next row", a - 1, b + 1},
        {"one byte moved from the next row", a + 1, b - 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<u8> bad = chunk;
        memcpy(&bad[row0], &k.first, 4);
        memcpy(&bad[row0 + 4], &k.second, 4);
        MemStats before = {}, after = {};
        mem_stats(&before);
        EXPECT_EQ(read_code(file_with(bad)), Error_FioBroken);
        mem_stats(&after);
        const u64 allowed = mem_guard_enabled() ? 512ull << 20 : 64ull << 20;
        EXPECT_LT(after.mapped, before.mapped + allowed);
    }
}

// A coded tile whose size field is one byte too large: the decoder goes on
// after the decoded code, the tile is reported, and the layer keeps every
// tile (the grid sized before decoding covers what follows it in the row).
TEST_F(Nev2Crafted, TileSizeOneTooLargeKeepsTheRow)
{
    const Nev2Entry* rec = nullptr;
    const Nev2Entry* pix = nullptr;
    for (const Nev2Entry& e : base.dir) {
        if (e.tag == "layr" && e.id == ml.raster->id) rec = &e;
        if (e.tag == "lpix" && e.id == ml.raster->id) pix = &e;
    }
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(pix, nullptr);
    Nev2LayerRecord r;
    memcpy(&r, &base.bytes[rec->offset], sizeof(r));
    std::vector<u8> b = base.bytes;
    // The first owned tile of the first row with one and a tile after it.
    u64 row = pix->offset + 4 + 4 * (u64)r.tile_height, owned = 0;
    for (u32 y = 0; y < r.tile_height && !owned; y++) {
        u32 size = 0;
        memcpy(&size, &b[pix->offset + 4 + 4 * (u64)y], 4);
        u64 at = row;
        for (i32 x = r.tile_left; x < r.tile_left + (i32)r.tile_width;) {
            const u32 kind = b[at + 1] & 0xF0;
            if (kind == 0x00) {
                x += (i32)(b[at + 2] | b[at + 3] << 8) + 1;
                at += 4;
            } else if (kind == 0x50) {
                x++;
                at += 10;
            } else {
                if (x + 1 < r.tile_left + (i32)r.tile_width) owned = at;
                break;
            }
        }
        row += size;
    }
    ASSERT_NE(owned, 0u) << "the raster has owned tiles";
    const u32 s = b[owned + 2] | b[owned + 3] << 8;
    b[owned + 2] = (u8)(s + 1);
    b[owned + 3] = (u8)((s + 1) >> 8);
    write_whole_file(dir.file(L"plus1.nev2"), b);
    FileJob seen;
    file_job_init(&seen);
    Canvas* c = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"plus1.nev2"), &c, &seen), 0u);
    EXPECT_EQ(seen.broken_tiles_found & 1, 1u);
    const Layer* l = canvas_find_layer(c, ml.raster->id);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(nev2test_tiles(l), nev2test_tiles(ml.raster));
    canvas_destroy(&c);
}

} // namespace
