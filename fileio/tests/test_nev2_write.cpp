// The ".nev2" writer: the directory's layout rules (which chunks, in which
// order, the preview level, empty raster and pattern layers, the entry
// count), the magic and format checks of the format, the same file with 1
// and 8 workers, and a failure at every write of the file reported.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "document/layername.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/nev2.h"
#include "fileio/pixchunk.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/afio.h"
#include "foundation/blob.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/job.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/workerscratch.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/pixel_format.h"

namespace {

using Parsed = Nev2Parsed;
using Entry = Nev2Entry;
// Writes canvases through the fixture's write(), which returns an error code and can hand back the
// file parsed into header, directory and raw bytes, and then checks those bytes. One helper holds
// the layout rules common to written files, while the chunk walkers further down work out each
// chunk's length from its own contents, so the directory is compared with something other than
// itself. Other tests compare whole files between worker counts, or arm a write fault before
// saving and disarm it straight after. Where a test takes the canvas's profile away, it does so
// before the write and hands it back afterwards. The magic and format checks run on plain tables
// without a canvas.
struct Nev2Write : Nev2Fixture {};

// The rules every written file keeps.
void expect_well_formed(const Parsed& p)
{
    EXPECT_EQ(memcmp(p.h.magic, NEV2_MAGIC, 16), 0);
    // A failed ASSERT here leaves only this helper, so the calling test carries on with its own
    // checks.
    ASSERT_EQ(p.dir.size(), p.h.entry_count);
    // Chunks start after the 64-byte header and 16 bytes for each entry: with 3 entries no offset
    // may be below 64 + 48 = 112.
    u64 last = 64 + 16 * (u64)p.h.entry_count;
    for (const Entry& e : p.dir) {
        // Offsets may repeat but not go back. An empty chunk, such as "patt" with size 0, can
        // share its offset with the entry after it.
        EXPECT_GE(e.offset, last) << e.tag;
        EXPECT_EQ(e.offset % 4, 0u) << e.tag;
        // An offset equal to the file size passes, as an empty chunk at the very end has no bytes
        // of its own.
        EXPECT_LE(e.offset, p.bytes.size()) << e.tag;
        last = e.offset;
    }
    EXPECT_EQ(p.bytes.size() % 4, 0u);
}

TEST_F(Nev2Write, PreviewLevels)
{
    // The level is the number of halvings that bring the longer side below 512. 511 needs none and
    // 512 needs one; 4000 goes 2000, 1000, 500 and gives 3; 100000 reaches 390 after 8. The
    // shorter side plays no part, as 100000 by 5 shows.
    struct Case {
        i32 w, h;
        u32 level;
    } cases[] = {{300, 300, 0}, {300, 200, 0}, {511, 100, 0}, {512, 100, 1}, {600, 300, 1},
                 {300, 600, 1}, {4000, 3000, 3}, {100000, 5, 8}};
    for (const Case& c : cases) EXPECT_EQ(nev2_thumbnail_level(c.w, c.h), c.level) << c.w << "x" << c.h;
}

TEST_F(Nev2Write, DirectoryOfSmallAndWideCanvases)
{
    // The two widths fall on either side of the preview limit: 300 has level 0 and gets no "thum"
    // chunk, 600 has level 1 and gets one.
    for (i32 w : {300, 600}) {
        SCOPED_TRACE(w);
        HistCanvas hc(w, 300);
        Blob* profile = hc.c->profile;
        hc.c->profile = nullptr; // no profile, no kept history
        Parsed p;
        ASSERT_EQ(write(hc.c, &p), 0u);
        hc.c->profile = profile;
        expect_well_formed(p);
        ASSERT_FALSE(p.dir.empty());
        // The preview comes first in the directory when there is one; without it, and without a
        // profile, "intg" is first.
        EXPECT_EQ(p.dir[0].tag, w == 600 ? "thum" : "intg");
        if (w == 600) {
            // The preview chunk opens with its width and height as two u32 values. At level 1 the
            // 600 by 300 canvas becomes 300 by 150, and the image data follows at byte 8 with its
            // own tag.
            u32 size[2];
            memcpy(size, &p.bytes[p.dir[0].offset], 8);
            EXPECT_EQ(size[0], 300u);
            EXPECT_EQ(size[1], 150u);
            EXPECT_EQ(memcmp(&p.bytes[p.dir[0].offset + 8], "jssf", 4), 0);
        }
        EXPECT_EQ(memcmp(&p.bytes[p.find("intg")->offset], "dpcm", 4), 0);
        EXPECT_NE(p.find("rsel"), nullptr);
        EXPECT_EQ(p.h.format.width, w);
        EXPECT_EQ(memcmp(p.h.effect_mode, "norm", 4), 0);
    }
}

TEST_F(Nev2Write, ProfilePatternAndEmptyRasterLayers)
{
    HistCanvas hc(200, 100);
    Canvas* c = hc.c;
    Layer* raster = hc.layer;
    ASSERT_NE(raster, nullptr);
    ASSERT_NE(c->profile, nullptr);
    LayerCreateParams pp = {};
    pp.type = LAYER_TYPE_PATT;
    Layer* patt = layer_create(c, &pp, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(patt, nullptr);
    canvas_layer_insert(c, c->layers.first, patt);
    Parsed p;
    ASSERT_EQ(write(c, &p), 0u);
    expect_well_formed(p);
    EXPECT_EQ(p.dir[0].tag, "iccp");
    // The entry's size includes the padding to a multiple of 4, so a profile of 557 bytes would be
    // listed as 560. The comparison of contents below therefore stops at the profile's own size.
    EXPECT_EQ(p.dir[0].size, (c->profile->size + 3) & ~3u);
    EXPECT_EQ(memcmp(&p.bytes[p.dir[0].offset], c->profile->data, c->profile->size), 0);
    // The pattern layer: a record and an empty "patt" chunk.
    ASSERT_NE(p.find("layr", patt->id), nullptr);
    const Entry* pe = p.find("patt", patt->id);
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->size, 0u);
    // The raster layer without pixels: a zero tile rectangle, a 4-byte "lpix".
    const Entry* le = p.find("layr", raster->id);
    ASSERT_NE(le, nullptr);
    // The record is copied out of the byte vector instead of being read through a cast pointer, so
    // its position in the file needs no particular alignment.
    Nev2LayerRecord r;
    memcpy(&r, &p.bytes[le->offset], sizeof(r));
    EXPECT_EQ(memcmp(r.tag, "layr", 4), 0);
    EXPECT_EQ(memcmp(r.type, "norm", 4), 0);
    EXPECT_EQ(r.tile_left, 0);
    EXPECT_EQ(r.tile_width, 0u);
    EXPECT_EQ(r.tile_height, 0u);
    const Entry* lp = p.find("lpix", raster->id);
    ASSERT_NE(lp, nullptr);
    // With no tiles the chunk is just the codec field; tile_chunk_length below accepts a zero
    // there, and a length of 4, only for an empty rectangle.
    EXPECT_EQ(lp->size, 4u);
    // Order: records of all layers before "rsel", data chunks after it.
    size_t rsel = 0, first_layr = 0, first_data = 0;
    // Zero stands for "not found yet" in these indexes. That works because entry 0 is "iccp" in
    // this file, so none of the searched tags can be there. A missing "rsel" leaves 0 and fails
    // the first comparison.
    for (size_t i = 0; i < p.dir.size(); i++) {
        if (p.dir[i].tag == "rsel") rsel = i;
        if (p.dir[i].tag == "layr" && !first_layr) first_layr = i;
        if ((p.dir[i].tag == "lpix" || p.dir[i].tag == "patt") && !first_data) first_data = i;
    }
    EXPECT_LT(first_layr, rsel);
    EXPECT_LT(rsel, first_data);
    EXPECT_EQ(p.dir[first_layr].id, patt->id); // list order: the pattern layer is on top
}

// Raster tiles, a named layer and the selection: the same bytes with 1, 2,
// 3 and 8 workers, and the tiles in the "lpix" chunk.
TEST_F(Nev2Write, SameFileWithAnyWorkerCount)
{
    // Holds the file of the first worker count, which the later runs are compared with.
    std::vector<u8> first;
    histtest_with_workers([&](i32 workers) {
        // The canvas is built anew for each worker count, so one run cannot pass anything on to
        // the next through it.
        HistCanvas hc(700, 400);
        Canvas* c = hc.c;
        Layer* l = hc.layer;
        ASSERT_EQ(layer_set_name(l, L"Ink", 0), 0);
        const PixelFormat* pf = l->pixel_format;
        TileGrid* g = l->levels[0];
        for (i32 r = 0; r < 12; r++)
            for (i32 col = 0; col < 20; col++) {
                // Every third tile is left out, which puts gaps in each row. The outer rows and
                // columns still hold tiles, for example row 0 column 1, row 1 column 0, row 0
                // column 19 and row 11 column 0, so the tile rectangle stays 20 by 12.
                if ((r + col) % 3 == 0) continue;
                void* b = pf->tile_alloc(0);
                ASSERT_NE(b, nullptr);
                for (i32 i = 0; i < 1024; i++) {
                    // The value depends on pixel, row and column, so data written to the wrong
                    // place changes the file. For i = 1, r = 1, col = 1 it is 7 + 13 + 1 = 21, and
                    // the four 16-bit channels get 21, 10, 7 and 5.
                    const u64 a = (u64)((i * 7 + r * 13 + col) % 0x4000);
                    pf->set_pixel(b, i, a << 48 | (a / 2) << 32 | (a / 3) << 16 | (a / 4));
                }
                tilegrid_row_need(g, r);
                // The slot keeps the tile's address as an integer, and the flag set below marks
                // the same position as TILE_BLOCK. The two planes have to agree for each tile.
                g->slot_plane[r][col] = (u64)(uintptr_t)b;
                tilegrid_row_need(g, r);
                g->flag_plane[r][col] = TILE_BLOCK;
            }
        // A made profile carries the time it was made: leave it out here.
        Blob* profile = c->profile;
        c->profile = nullptr;
        Parsed p;
        // The error is kept, and the profile put back, before the assertion: a failed ASSERT
        // returns from the lambda and would leave the canvas without its profile.
        const ErrorCode e = write(c, &p);
        c->profile = profile;
        ASSERT_EQ(e, 0u) << workers;
        expect_well_formed(p);
        if (first.empty()) first = p.bytes;
        if (p.bytes != first) {
            size_t i = 0;
            while (i < p.bytes.size() && i < first.size() && p.bytes[i] == first[i]) i++;
            std::string chunk;
            // Offsets do not decrease, so the last entry starting at or before byte i names the
            // chunk with the difference. The name stays empty when the difference lies in the
            // header or directory.
            for (const Entry& e : p.dir)
                if (e.offset <= i) chunk = e.tag;
            ADD_FAILURE() << workers << " workers: the file differs from byte " << i << " (chunk " << chunk << "), sizes "
                          << p.bytes.size() << " " << first.size();
        }
        const Entry* lp = p.find("lpix", l->id);
        ASSERT_NE(lp, nullptr);
        EXPECT_EQ(memcmp(&p.bytes[lp->offset], "dpcm", 4), 0);
        const Entry* le = p.find("layr", l->id);
        Nev2LayerRecord r;
        memcpy(&r, &p.bytes[le->offset], sizeof(r));
        EXPECT_EQ(r.tile_width, 20u);
        EXPECT_EQ(r.tile_height, 12u);
        // "name" after the record: u16 3 and "Ink".
        EXPECT_EQ(memcmp(&p.bytes[le->offset + 56], "name", 4), 0);
        // Sub-chunks start right after the 56-byte record: the tag at 56, its u32 size at 60 and
        // the data at 64. The data opens with the u16 length, so the first character is at 66.
        EXPECT_EQ(p.bytes[le->offset + 64], 3);
        EXPECT_EQ(p.bytes[le->offset + 66], 'I');
    });
}

TEST_F(Nev2Write, EveryFailedWriteIsReported)
{
    HistCanvas hc(600, 300);
    Layer* l = hc.layer;
    // One filled tile at row 1, column 1 gives the file real layer data, so the faults also reach
    // the writes made for it.
    void* b = l->pixel_format->tile_alloc(0);
    l->pixel_format->fill_tile(b, 0x4000200010000800ull);
    tilegrid_row_need(l->levels[0], 1);
    l->levels[0]->slot_plane[1][1] = (u64)(uintptr_t)b;
    tilegrid_row_need(l->levels[0], 1);
    l->levels[0]->flag_plane[1][1] = TILE_BLOCK;
    FileOsFault count{};
    count.kind = FILEOS_FAULT_FAIL;
    // A position this far out is not reached, so the first save succeeds and only serves to count
    // the writes to the filtered path.
    count.nth_write = 1000000;
    count.error = 29;
    count.path_filter = L"fault.nev2";
    fileos_fault_arm(&count);
    ASSERT_EQ(write(hc.c, nullptr, L"fault.nev2"), 0u);
    // The count is read while the fault is still armed, before disarming.
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    // With no writes counted the loop below would run zero times and the test would pass without
    // testing anything.
    ASSERT_GT(writes, 0u);
    for (u32 n = 1; n <= writes; n++) {
        for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_FAIL_ONCE}) {
            // Each run starts from a copy of the counting fault, which keeps the error and path
            // filter and changes only the kind and the position.
            FileOsFault fault = count;
            fault.kind = kind;
            fault.nth_write = n;
            fileos_fault_arm(&fault);
            const ErrorCode e = write(hc.c, nullptr, L"fault.nev2");
            fileos_fault_disarm();
            // Any error code will do; the test asks only that the save does not report success.
            EXPECT_NE(e, 0u) << "write " << n << " of " << writes << " failed unnoticed";
        }
    }
}

TEST(Nev2Format, MagicAndFormatChecks)
{
    // The last character decides between the two errors: after a known prefix a digit other than 0
    // is an unsupported revision, while a letter there means the data is not this format at all.
    // Both the TYPE and the REV spelling are accepted with 0.
    struct Magic {
        const char* m;
        ErrorCode want;
    } magics[] = {
        {"NEV-CANVAS-TYPE0", 0},
        {"NEV-CANVAS-REV00", 0},
        {"NEV-CANVAS-REV01", Error_Nev2Revision},
        {"NEV-CANVAS-TYPE1", Error_Nev2Revision},
        {"NEV-CANVAS-TYPEA", Error_NotNev2},
        {"NEV-CANVAS-REV0x", Error_NotNev2},
        {"PNG-CANVAS-TYPE0", Error_NotNev2},
    };
    for (const Magic& m : magics) EXPECT_EQ(nev2_magic_check(m.m), m.want) << m.m;
    // Both halves of the background byte are checked: 0x01 passes and 0x02 does not, 0x21 passes
    // and 0x31 does not, 0x40 passes and 0x50 does not. For the sizes, 0 and 100001 are refused,
    // each with an error naming the side at fault.
    struct Fmt {
        u8 colour, background;
        i32 w, h;
        ErrorCode want;
    } fmts[] = {
        {0, 0x01, 10, 10, 0},
        {1, 0x40, 10, 10, 0},
        {0, 0x50, 10, 10, Error_ColorMode},
        {0, 0x21, 10, 10, 0},
        {0, 0x31, 10, 10, Error_ColorMode},
        {2, 0x00, 10, 10, Error_ColorMode},
        {0, 0x02, 10, 10, Error_ColorMode},
        {0, 0x00, 0, 10, Error_WidthZero},
        {0, 0x00, 10, 0, Error_HeightZero},
        {0, 0x00, 100001, 10, Error_WidthLimit},
        {0, 0x00, 10, 100001, Error_HeightLimit},
    };
    for (const Fmt& f : fmts) {
        CanvasFormat cf = {};
        cf.color_mode = f.colour;
        cf.background_mode = f.background;
        cf.width = f.w;
        cf.height = f.h;
        cf.resolution = 100;
        EXPECT_EQ(nev2_format_check(&cf), f.want) << (int)f.colour << " " << (int)f.background << " " << f.w;
    }
    // The check also repairs its argument. The unit values 7 and 3 are set to 0 and the resolution
    // 0 becomes the default, and the call still reports success, so callers must go on with the
    // changed structure.
    CanvasFormat cf = {0, 0, 7, 3, 10, 10, 0};
    EXPECT_EQ(nev2_format_check(&cf), 0u);
    EXPECT_EQ(cf.size_unit, 0);
    EXPECT_EQ(cf.resolution_unit, 0);
    EXPECT_EQ(cf.resolution, NEV2_RESOLUTION_DEFAULT);
}

} // namespace

namespace {

// Reads a u32 in the machine's byte order. A read that would pass the end gives 0, which the
// walkers take as an end tag, a missing codec or an empty size.
u32 rd32(const std::vector<u8>& b, u64 at)
{
    u32 v = 0;
    if (at + 4 <= b.size()) memcpy(&v, &b[at], 4);
    return v;
}

// A sub-chunk list from at: its end (after the zero tag), or 0 when it runs
// past limit. Each entry seen goes to f(tag, data offset, size).
template <class F> u64 walk_list(const std::vector<u8>& b, u64 at, u64 limit, F f)
{
    while (at + 4 <= limit) {
        const u32 tag = rd32(b, at);
        // The returned end is not rounded up. An entry with 6 data bytes takes 14 in all, so a
        // list can end off a multiple of 4, and callers apply up4 where the chunk is padded.
        if (!tag) return at + 4;
        if (at + 8 > limit) return 0;
        const u32 size = rd32(b, at + 4);
        // The sum is made in 64 bits, so a huge u32 size cannot wrap round and slip under the
        // limit.
        if (at + 8 + size > limit) return 0;
        f(std::string((const char*)&b[at], 4), at + 8, size);
        at += 8 + size;
    }
    // The bytes ran out before a zero tag. 0 cannot be mistaken for an end, since a finished list
    // returns at least 4.
    return 0;
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
u64 up4(u64 v) { return (v + 3) & ~3ull; }

// A tile chunk of the given tile rectangle, walked item by item: its padded
// length, or 0 when its rows do not hold exactly width tiles each.
u64 tile_chunk_length(const std::vector<u8>& b, u64 at, u64 limit, i32 left, u32 width, u32 height, u32 bpp,
                      std::string* why)
{
    const u32 codec = rd32(b, at);
    // An empty rectangle has only the zero codec field, 4 bytes long. The comma expressions here
    // and below store the reason and yield 0 as the result.
    if (!codec) return (width == 0 || height == 0) ? 4 : (*why = "no codec for tiles", 0);
    if (memcmp(&b[at], "dpcm", 4)) return (*why = "codec", 0);
    // The row data follows the codec and one u32 size per row: for 12 rows it starts 4 + 48 = 52
    // bytes into the chunk.
    u64 p = at + 4 + 4ull * height;
    for (u32 r = 0; r < height; r++) {
        const u32 size = rd32(b, at + 4 + 4ull * r);
        const u64 end = p + size;
        if (end > limit) return (*why = "row past the chunk", 0);
        u64 q = p;
        i32 x = left;
        while (x < left + (i32)width) {
            // Each item starts with 0xFF and a byte whose low half repeats the low 4 bits of the
            // tile column. The column may be negative: -1 gives 15.
            if (q + 2 > end || b[q] != 0xFF || (b[q + 1] & 15) != ((u32)x & 15))
                return (*why = "marker of row " + std::to_string(r), 0);
            const u32 kind = b[q + 1] & 0xF0;
            q += 2;
            if (kind == 0x00) {
                // This kind covers a run of tiles and stores the count less one. With left -1 and
                // width 3, the bytes FF 0F 01 00 cover 2 tiles and move x to 1; an item FF 51 with
                // bpp bytes then brings x to 2, the end of the row.
                x += (i32)(b[q] | b[q + 1] << 8) + 1;
                q += 2;
            } else if (kind == 0x50) {
                q += bpp;
                x++;
            } else if (kind == 0xA0) {
                // This kind holds one tile with a u16 length before its data, so the walk can step
                // over the contents without decoding them.
                q += 2 + (b[q] | b[q + 1] << 8);
                x++;
            } else {
                return (*why = "kind", 0);
            }
        }
        // A run can overshoot: at x = 18 of a row ending at 20, a run of 5 would leave x at 23.
        if (x != left + (i32)width) return (*why = "run past the row", 0);
        // The end marker must close the row exactly where the size table says it ends, so spare
        // bytes are an error too.
        if (q + 2 != end || b[q] != 0xFF || (b[q + 1] & 0xF0) != 0xF0) return (*why = "row end", 0);
        p = end;
    }
    return up4(p) - at;
}

} // namespace


// An independent walk of every chunk of a canvas with a float, a layer mask
// with its own float, a folder, a pattern layer and selection tiles, tiles at
// negative tile positions: each chunk's own length is its entry's size.
TEST_F(Nev2Write, ChunksFillTheirEntriesExactly)
{
    HistCanvas hc(600, 300);
    Canvas* c = hc.c;
    Blob* profile = c->profile;
    c->profile = nullptr;
    MixedLayers ml = {};
    build_mixed_canvas(c, &ml);
    // A failed ASSERT inside the builder returns only from the builder, so the test has to ask
    // whether it went wrong before using the layers.
    ASSERT_FALSE(HasFatalFailure());
    Layer *raster = ml.raster, *fl = ml.fl, *mask = ml.mask, *mfl = ml.mfl;
    Parsed parsed;
    const ErrorCode e = write(c, &parsed);
    c->profile = profile;
    ASSERT_EQ(e, 0u);
    expect_well_formed(parsed);
    const std::vector<u8>& b = parsed.bytes;
    // The count in the file has to match the one computed from the canvas alone.
    ASSERT_EQ(parsed.h.entry_count, nev2_entry_count(c, false, false));

    // Tile rectangles by layer id, from the records.
    struct TileRect {
        i32 left, top;
        u32 width, height;
    };
    // Pixel chunks do not carry their own rectangle. It is collected here from the records, which
    // therefore have to come earlier in the directory than the pixel chunks that need them.
    std::vector<std::pair<u32, TileRect>> rects;
    auto rect_at = [&](u64 at) {
        // Five 32-bit values in a row: id, left, top, width and height.
        i32 v[5];
        memcpy(v, &b[at], 20);
        rects.push_back({(u32)v[0], {v[1], v[2], (u32)v[3], (u32)v[4]}});
    };
    for (const Entry& en : parsed.dir) {
        SCOPED_TRACE(en.tag);
        const u64 end = en.offset + en.size;
        if (en.tag == "layr") {
            Nev2LayerRecord r;
            memcpy(&r, &b[en.offset], sizeof(r));
            EXPECT_EQ(r.id, en.id);
            rects.push_back({r.id, {r.tile_left, r.tile_top, r.tile_width, r.tile_height}});
            const u64 list_end = walk_list(b, en.offset + 56, end, [&](const std::string& t, u64 at, u32 size) {
                // A float or a mask is described inside its owner's record, and its data opens
                // with the same 20 bytes of id and rectangle.
                if (t == "lflo" || t == "mflo" || t == "lmsk") {
                    EXPECT_GE(size, 20u);
                    rect_at(at);
                }
            });
            ASSERT_NE(list_end, 0u) << "sub-chunk list of layer " << en.id;
            EXPECT_EQ(up4(list_end), end) << "layer " << en.id;
        } else if (en.tag == "mask") {
            rect_at(en.offset);
            // The rectangle is filed under the entry's id, whatever the first value of the chunk
            // holds.
            rects.back().first = en.id;
            const u64 list_end = walk_list(b, en.offset + 20, end, [](const std::string&, u64, u32) {});
            ASSERT_NE(list_end, 0u);
            EXPECT_EQ(up4(list_end), end);
        } else if (en.tag == "rsel") {
            u32 n = 0;
            const u64 list_end = walk_list(b, en.offset, end, [&](const std::string&, u64, u32 size) {
                n++;
                EXPECT_EQ(size, 4u);
            });
            EXPECT_EQ(n, 4u);
            // No rounding is needed: four entries of 8 + 4 bytes and the zero tag make 52, already
            // a multiple of 4.
            EXPECT_EQ(list_end, end);
        } else if (en.tag == "intg") {
            EXPECT_EQ(memcmp(&b[en.offset], "dpcm", 4), 0);
            const u32 cols = (u32)image_block_columns(c->width), rows = (u32)image_block_rows(c->height);
            // The block data starts after the codec and a table of u32 sizes, one per block, row
            // by row.
            u64 q = en.offset + 4 + 4ull * cols * rows;
            for (u32 i = 0; i < cols * rows; i++) {
                EXPECT_EQ(b[q], 0xFF);
                EXPECT_EQ(b[q + 1], (u8)(i % cols));
                // The size in the table counts the block's two marker bytes, since q still points
                // at the marker when it is added.
                q += rd32(b, en.offset + 4 + 4ull * i);
                // After the last block of a row comes a two-byte end marker that no table size
                // includes. With 3 columns the blocks carry 0, 1 and 2, and the end marker carries
                // 3.
                if (i % cols == cols - 1) {
                    EXPECT_EQ(b[q], 0xFF);
                    EXPECT_EQ(b[q + 1], (u8)cols);
                    q += 2;
                }
            }
            EXPECT_EQ(up4(q), end);
        } else if (en.tag == "patt") {
            EXPECT_EQ(en.size, 0u);
        } else if (en.tag == "lpix" || en.tag == "mpix" || en.tag == "fpix") {
            const TileRect* tr = nullptr;
            for (const auto& r : rects)
                if (r.first == en.id) tr = &r.second;
            ASSERT_NE(tr, nullptr) << "no rectangle for " << en.tag << " of " << en.id;
            const Layer* l = en.id == c->selection_layer->id ? c->selection_layer : canvas_find_layer(c, en.id);
            // The lookup by id can come back empty for floats and masks, so these are matched
            // against the layers the builder returned. The layer is needed for its bytes per
            // pixel.
            if (!l) l = en.id == fl->id ? fl : en.id == mask->id ? mask : en.id == mfl->id ? mfl : nullptr;
            ASSERT_NE(l, nullptr) << en.id;
            std::string why;
            const u64 len =
                tile_chunk_length(b, en.offset, end, tr->left, tr->width, tr->height, l->pixel_format->bytes_per_pixel, &why);
            // A failed walk returns 0, which differs from the entry's size, and the reason is
            // printed with it.
            EXPECT_EQ(len, en.size) << en.tag << " of " << en.id << ": " << why;
            if (l == raster || l == fl || l == mask || l == mfl || l == c->selection_layer) {
                // Without this an owner whose tiles were dropped would still pass, as an empty
                // rectangle with a 4-byte chunk is consistent in itself.
                EXPECT_GT(tr->width, 0u) << en.tag << " of " << en.id;
            }
        }
    }
    // Every pixel owner with tiles has its chunk.
    for (const Layer* l : std::vector<const Layer*>{raster, fl, mask, mfl, c->selection_layer}) {
        bool found = false;
        for (const Entry& en : parsed.dir)
            if (en.id == l->id && (en.tag == "lpix" || en.tag == "mpix" || en.tag == "fpix")) found = true;
        EXPECT_TRUE(found) << l->id;
    }
    // The same canvas with every write failing in turn, and with the disk
    // filling up at a spread of sizes: never a success.
    c->profile = nullptr;
    FileOsFault count{};
    count.kind = FILEOS_FAULT_FAIL;
    count.nth_write = 1000000;
    count.error = 29;
    count.path_filter = L"full.nev2";
    fileos_fault_arm(&count);
    EXPECT_EQ(write(c, nullptr, L"full.nev2"), 0u);
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    for (u32 n = 1; n <= writes; n++) {
        FileOsFault f = count;
        f.nth_write = n;
        fileos_fault_arm(&f);
        const ErrorCode fe = write(c, nullptr, L"full.nev2");
        fileos_fault_disarm();
        EXPECT_NE(fe, 0u) << "write " << n << " of " << writes;
    }
    // The budgets run 0, 1, 2, 3, 5, 7, 10, 14 and so on, growing by about a third: close together
    // over the header and directory, sparse over the long pixel data. Each is below the size of
    // the complete file, so no save can fit.
    for (u64 budget = 0; budget < b.size(); budget += 1 + budget / 3) {
        FileOsFault f = count;
        f.kind = FILEOS_FAULT_DISK_FULL;
        f.byte_budget = budget;
        fileos_fault_arm(&f);
        const ErrorCode fe = write(c, nullptr, L"full.nev2");
        fileos_fault_disarm();
        EXPECT_NE(fe, 0u) << "disk full after " << budget << " of " << b.size() << " bytes";
    }
    c->profile = profile;
}

TEST_F(Nev2Write, MixedCanvasSameBytesWithAnyWorkerCount)
{
    std::vector<u8> first;
    histtest_with_workers([&](i32 workers) {
        HistCanvas hc(600, 300);
        Blob* profile = hc.c->profile;
        hc.c->profile = nullptr;
        MixedLayers ml = {};
        build_mixed_canvas(hc.c, &ml);
        Parsed p;
        const ErrorCode e = write(hc.c, &p);
        hc.c->profile = profile;
        ASSERT_EQ(e, 0u) << workers;
        if (first.empty()) first = p.bytes;
        EXPECT_TRUE(p.bytes == first) << workers << " workers";
    });
}

// No layers at all, and a raster layer over a large empty area far outside
// the canvas: the directory still holds what it says, the empty layer a
// zero tile rectangle and a 4-byte "lpix".
TEST_F(Nev2Write, NoLayersAndLargeEmptyBounds)
{
    HistCanvas hc(600, 300);
    Canvas* c = hc.c;
    Blob* profile = c->profile;
    c->profile = nullptr;
    // Each pass takes the current head of the list, unlinks it and only then destroys it, until
    // none is left.
    while (Layer* l = c->layers.first) {
        canvas_layer_remove(l);
        layer_destroy(c, &l);
    }
    // The canvas must not go on pointing at layers that were just destroyed.
    c->current_layer = nullptr;
    c->current_pixel_layer = nullptr;
    Parsed p;
    EXPECT_EQ(write(c, &p), 0u);
    expect_well_formed(p);
    EXPECT_EQ(p.h.entry_count, nev2_entry_count(c, false, false));
    EXPECT_EQ(p.find("layr"), nullptr);
    EXPECT_NE(p.find("intg"), nullptr);
    EXPECT_NE(p.find("rsel"), nullptr);

    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_NORM;
    lp.has_rect = 1;
    // The bounds span 40000 by 24000 pixels around a canvas of 600 by 300, but no tile is ever put
    // in them.
    lp.rect = {-20000, -12000, 20000, 12000};
    Layer* big = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(big, nullptr);
    canvas_layer_insert(c, c->layers.first, big);
    EXPECT_EQ(write(c, &p), 0u);
    expect_well_formed(p);
    const Entry* le = p.find("layr", big->id);
    ASSERT_NE(le, nullptr);
    Nev2LayerRecord r;
    memcpy(&r, &p.bytes[le->offset], sizeof(r));
    // The tile rectangle follows the tiles that exist and not the layer's bounds, so it is zero
    // here despite the large rectangle.
    EXPECT_EQ(r.tile_width, 0u);
    const Entry* pix = p.find("lpix", big->id);
    ASSERT_NE(pix, nullptr);
    EXPECT_EQ(pix->size, 4u);
    c->profile = profile;
}
