// Skin sets and scales: decoding and preparation (colour lookups, "BIMG"
// colouring, shared records, vector images, the checks and their reports),
// the UI fonts, the lookups, and the built-in skin at several DPIs.
#include "foundation/tests/errlog_fixture.h"
#include "prep_skin.h"
#include "skin_builtin.h"
#include "toolkit/skin_int.h"
#include "toolkit/tests/skin_fixture.h"

namespace {

// The slot number sits in the high 16 bits and the part number in the low ones, so 0x30000 is part
// 0 of slot 3 and framework | 2 is part 2 of it.
const u32 framework = 0x30000;

// A set of one framework block, destroyed with every other set at the end.
struct OneSet {
    // Not owned through this pointer alone: the destructor clears the whole registry, so scales,
    // pieces and contexts taken from the set end with this object, and two of these must not
    // overlap.
    SkinSet* set;
    OneSet(const u8* block, const u32* colours = prep_colours)
    {
        // The index in this array is the slot, so the block lands in slot 3, the one that
        // `framework` ids name. The null slots serve the empty-slot lookups.
        const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, block};
        set = skin_set_create_with(0, colours, blocks);
    }
    ~OneSet() { skin_sets_destroy(); }
};

SkinContext context_of(const SkinScale* sc)
{
    SkinContext c;
    skin_context_fill(&c, sc);
    return c;
}

const SkinPiece* piece_of(const SkinScale* sc, u32 id, u32 i)
{
    // An array of SkinDataHeader pointers does not convert to an array of const void pointers, so
    // the four are copied out one by one.
    const void* t[SKIN_SLOTS] = {sc->tables[0], sc->tables[1], sc->tables[2], sc->tables[3]};
    return skin_part_piece(skin_table_part(t, id), i);
}

u32 bitmap_pixel(const void* bm, int x, int y)
{
    ImageInfo info;
    image_info(bm, &info);
    u32 v;
    // Needs a 32-bit image with its pixels present, and x and y inside it, as nothing is checked
    // here. The value reads as alpha, red, green, blue from the top byte down.
    memcpy(&v, static_cast<const u8*>(info.data) + (size_t)y * info.stride + (size_t)x * 4, 4);
    return v;
}

template <class T> T field(const void* base, size_t at)
{
    T v;
    // Copying the bytes allows odd offsets, such as the u32 at byte 2 of a bitmap file header. The
    // caller keeps `at` within the data.
    memcpy(&v, static_cast<const u8*>(base) + at, sizeof v);
    return v;
}

TEST(SkinPrepare, GreyBitmapsAreColouredOnceAndShared)
{
    ErrLogScratch log;
    OneSet one(prep_block);
    SkinScale* sc = skin_scale_get(one.set, 96, true);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->states[3], SKIN_TABLE_PREPARED);
    const SkinPiece* a = piece_of(sc, framework, 0);
    const SkinPiece* b = piece_of(sc, framework, 1);
    ASSERT_EQ(a->data_kind, DT_RENDERED);
    ASSERT_EQ(b->data_kind, DT_RENDERED);
    // One record, one bitmap for both pieces.
    const void* bm = reinterpret_cast<const void*>(skin_entries(a)[0]);
    EXPECT_EQ(skin_entries(b)[0], skin_entries(a)[0]);
    // White at alpha 128 between black and white: premultiplied 128, alpha
    // 128 x 128 / 255 = 64, then 64 (0 + 128 x 255) / 65025 = 32.
    EXPECT_EQ(bitmap_pixel(bm, 0, 0), 0x40202020u);
    // The new image: 'BM', pixels at 152, a version-5 top-down header with
    // channel and alpha masks.
    EXPECT_EQ(field<u16>(bm, 0), 0x4D42);
    // 152 bytes come before the pixels and the image is a single 4-byte pixel, so the file size is
    // 156.
    EXPECT_EQ(field<u32>(bm, 2), 152u + 4);
    EXPECT_EQ(field<u32>(bm, 10), 152u);
    EXPECT_EQ(field<u32>(bm, 14), 124u);
    // Offset 22 is 8 bytes into the info header, which follows the 14-byte file header. The
    // negative height marks one row stored top-down.
    EXPECT_EQ(field<i32>(bm, 22), -1);
    EXPECT_EQ(field<u32>(bm, 14 + 16), 3u);
    EXPECT_EQ(field<u32>(bm, 14 + 52), 0xFF000000u);
    EXPECT_EQ(field<u32>(bm, 14 + 56), 0x57696E20u);
    EXPECT_EQ(field<u32>(bm, 14 + 60), 0u);
    EXPECT_EQ(field<u32>(bm, 14 + 108), 4u);
    // The grey ramp between black and white keeps its greys, opaque.
    const SkinPiece* tile = piece_of(sc, framework, 2);
    ASSERT_EQ(tile->data_kind, DT_TILED);
    const void* ramp = reinterpret_cast<const void*>(skin_entries(tile)[0]);
    // The steps are thirds of 255: 0x55 is 85 and 0xAA is 170.
    const u32 greys[] = {0xFF000000u, 0xFF555555u, 0xFFAAAAAAu, 0xFFFFFFFFu};
    for (int x = 0; x < 4; x++) EXPECT_EQ(bitmap_pixel(ramp, x, 0), greys[x]) << x;
    EXPECT_TRUE(log.lines().empty());
}

TEST(SkinPrepare, DecodedCopyIsReusedWhenPreparedLater)
{
    OneSet one(prep_block);
    SkinScale* sc = skin_scale_get(one.set, 96, false);
    ASSERT_NE(sc, nullptr);
    // Kept so that the later call can be shown to prepare this same table in place; decoding
    // afresh could give another address.
    SkinDataHeader* decoded = sc->tables[3];
    EXPECT_EQ(sc->states[3], SKIN_TABLE_DECODED);
    EXPECT_EQ(piece_of(sc, framework, 0)->data_kind, DT_IMAGESRC);
    EXPECT_EQ(skin_scale_get(one.set, 96, true), sc);
    EXPECT_EQ(sc->tables[3], decoded);
    EXPECT_EQ(sc->states[3], SKIN_TABLE_PREPARED);
    // The piece is looked up again after preparation, and its kind has changed from an image
    // source to a rendered one within the same table.
    EXPECT_EQ(piece_of(sc, framework, 0)->data_kind, DT_RENDERED);
    // Another DPI is another scale, newest first.
    SkinScale* other = skin_scale_get(one.set, 144, false);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, sc);
    EXPECT_EQ(one.set->scales.first, other);
}

TEST(SkinPrepare, ColourIndexPastTheTableFailsWithoutReport)
{
    ErrLogScratch log;
    OneSet one(bad_index_block);
    EXPECT_EQ(skin_scale_get(one.set, 96, true), nullptr);
    // Still being prepared: the next call tries again, and fails again.
    SkinScale* sc = static_cast<SkinScale*>(one.set->scales.first);
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->states[3], SKIN_TABLE_PREPARING);
    EXPECT_EQ(skin_scale_get(one.set, 96, true), nullptr);
    // No entry was replaced by the failed lookup.
    EXPECT_EQ(skin_entries(piece_of(sc, framework, 0))[0], 1u);
    EXPECT_TRUE(log.lines().empty());
}

// The stored block with one byte of a piece changed.
struct Patched {
    // Held as u64 so that the block's 64-bit offsets are aligned in the copy.
    std::vector<u64> words;
    Patched(const u8* block, u32 part, u32 piece, size_t at, u8 value)
    {
        u32 size;
        memcpy(&size, block + 8, 4);
        // The block's size is the u32 at byte 8. It must be a multiple of 8, because the vector
        // gets size / 8 words while the copy below writes size bytes.
        words.resize(size / 8);
        memcpy(words.data(), block, size);
        u8* b = bytes();
        // Offsets count from the start of the block. The part offsets begin at byte 32, and a
        // part's piece offsets begin 16 bytes into it, 8 bytes each: piece 3 of part 0 is found
        // through the u64 at p + 40.
        const u64 p = field<u64>(b, 32 + 8 * part);
        const u64 q = field<u64>(b, p + 16 + 8 * piece);
        b[q + at] = value;
    }
    u8* bytes() { return reinterpret_cast<u8*>(words.data()); }
};

std::string address_text(const void* p)
{
    char text[32];
    // Sixteen upper-case hex digits, zero-padded and without a prefix, to match the address in the
    // reports character for character.
    snprintf(text, sizeof text, "%016llX", (unsigned long long)(uintptr_t)p);
    return text;
}

TEST(SkinPrepare, MalformedPiecesAreReported)
{
    struct Case {
        u32 piece;
        // Byte offset from the start of the piece. Changing byte 0 provokes the part type report,
        // and changing byte 1 the data type reports.
        size_t at;
        u8 value;
        const char* text;
    } cases[] = {
        {5, 21, 8, "Illegal number of part in frame part."},     // a frame of 8 children
        {3, 1, DT_VECTOR + 10, "Illegal data type in normal part."}, // kind 20
        {4, 1, DT_COLOR, "Illegal data type in adaptive size part."},
        {3, 0, 7, "Illegal part type."},
        {10, 1, DT_IMAGESRC, "Illegal data type in assembly part."}, // a frame of image sources
    };
    for (const Case& c : cases) {
        // A fresh log for each case, so the count below sees no reports from earlier cases.
        ErrLogScratch log;
        // Declared before the set, so it is destroyed after it and the patched bytes stay valid
        // for the set's whole life.
        Patched p(prep_block, 0, c.piece, c.at, c.value);
        OneSet one(p.bytes());
        EXPECT_EQ(skin_scale_get(one.set, 96, true), nullptr) << c.text;
        const SkinScale* sc = static_cast<SkinScale*>(one.set->scales.first);
        ASSERT_NE(sc, nullptr);
        // The reported address is that of the piece in the scale's own table, not in the patched
        // block, so it has to be worked out after the failed call.
        const std::string want =
            std::string("!AppError: ") + c.text + " (addr=" + address_text(piece_of(sc, framework, c.piece)) + ")";
        const auto lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), want), 1) << want;
    }
}

TEST(SkinScale, UiFontsFollowTheDpi)
{
    struct Case {
        // Heights are not plain multiples of the 96 DPI ones: font 0 goes from -12 to -17 at 144,
        // not -18. Font 2 has width 5 at 96 and 100 DPI, and 0 from 110 on.
        int dpi, font, height, width, weight;
    } cases[] = {
        {96, 0, -12, 0, 0},   {96, 1, -11, 0, 0},   {96, 2, -11, 5, 0},  {96, 3, -10, 0, 0},
        {96, 4, -12, 0, 700}, {100, 2, -11, 5, 0},  {110, 2, -11, 0, 0}, {144, 0, -17, 0, 0},
        {144, 2, -14, 0, 0},  {192, 4, -23, 0, 700},
    };
    OneSet one(prep_block);
    for (const Case& c : cases) {
        // Decoding alone is enough here: the fonts are there without preparation.
        const SkinScale* sc = skin_scale_get(one.set, c.dpi, false);
        ASSERT_NE(sc, nullptr);
        const FontObject* f = sc->fonts[c.font];
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->logfont.lfHeight, c.height) << c.dpi << " " << c.font;
        EXPECT_EQ(f->logfont.lfWidth, c.width) << c.dpi << " " << c.font;
        EXPECT_EQ(f->logfont.lfWeight, c.weight) << c.dpi << " " << c.font;
        // The low two bits of this field hold the pitch; the family bits above them are left
        // unchecked.
        EXPECT_EQ(f->logfont.lfPitchAndFamily & 3, VARIABLE_PITCH);
    }
}

TEST(SkinLookups, PartsValuesColoursAndSizes)
{
    OneSet one(prep_block);
    const SkinScale* sc = skin_scale_get(one.set, 144, true);
    ASSERT_NE(sc, nullptr);
    const SkinContext c = context_of(sc);
    // The scale is a fixed-point factor with 256 for 96 DPI, so 144 DPI gives 256 x 1.5 = 384.
    EXPECT_EQ(c.scale, 384);
    // 19 x 1.5 is 28.5, which comes out as 28.
    EXPECT_EQ(skin_metric(&c, SKIN_ID_METRIC | framework | 1), 28); // s19 at 1.5
    EXPECT_EQ(skin_metric(&c, SKIN_ID_METRIC | framework | 4), 0);  // past the table
    EXPECT_EQ(skin_metric(&c, SKIN_ID_METRIC | 0x20000 | 1), 0);    // an empty slot
    // With bit 0x40000000 set the low value 10 is scaled to 15; the next line passes the same 10
    // without the bit and gets it back unscaled.
    EXPECT_EQ(skin_size(&c, 0x4000000Au), 15);
    EXPECT_EQ(skin_size(&c, 0x0000000Au), 10);
    EXPECT_EQ(skin_size(&c, SKIN_ID_METRIC | framework | 2), 15);
    EXPECT_EQ(skin_part(&c, framework | 2), nullptr); // past the part count
    EXPECT_EQ(skin_part(&c, 0x10000), nullptr);
    EXPECT_EQ(skin_part(static_cast<const SkinContext*>(nullptr), framework), nullptr);
    EXPECT_EQ(skin_part_value_by_id(&c, 0, 0), 0);
    // A state beyond the count gives the last colour; other pieces give 0.
    EXPECT_EQ(skin_colour(&c, framework, 3, 0), 0x111111u);
    EXPECT_EQ(skin_colour(&c, framework, 3, 7), 0x222222u);
    EXPECT_EQ(skin_colour(&c, framework, 8, 0), 0u); // no colours
    EXPECT_EQ(skin_colour(&c, framework, 5, 0), 0u); // a frame
    EXPECT_EQ(skin_colour(&c, framework, 99, 0), 0u);
    // Pieces placed in a target.
    const Rect target = {10, 20, 110, 220};
    // Marker values: the failed lookup of piece 99 must leave the rectangle as it was.
    Rect r = {1, 2, 3, 4};
    EXPECT_EQ(skin_piece_rect_by_id(&c, framework, 99, &target, &r), nullptr);
    EXPECT_EQ(r.left, 1);
    ASSERT_NE(skin_piece_rect_by_id(&c, framework, 4, &target, &r), nullptr);
    EXPECT_EQ(r.right, 110);
    EXPECT_EQ(skin_piece_width_by_id(&c, framework, 7), 7); // its right (3) raised to its left (7)
    EXPECT_EQ(skin_piece_width_by_id(&c, framework, 10), 0);
    // Images: the bitmap of a rendered piece's state, clamped.
    EXPECT_EQ(skin_part_image_by_id(&c, framework, 0, 9), reinterpret_cast<const void*>(skin_entries(piece_of(sc, framework, 0))[0]));
    EXPECT_EQ(skin_part_image_by_id(&c, framework, 3, 0), nullptr);
}

TEST(SkinLookups, ImageInfoBeforeAndAfterPreparation)
{
    OneSet one(prep_block);
    struct Case {
        int dpi;
        bool prepare;
        // The side follows the DPI from 32 at 96: 48 at 144 and 64 at 192, whether or not the set
        // is prepared.
        i32 side;
        // Pixels exist only after preparation. The two 144 DPI rows use one scale, so the
        // unprepared row has to come first.
        bool data;
    } cases[] = {{96, false, 32, false}, {144, false, 48, false}, {144, true, 48, true}, {192, true, 64, true}};
    for (const Case& k : cases) {
        const SkinScale* sc = skin_scale_get(one.set, k.dpi, k.prepare);
        ASSERT_NE(sc, nullptr);
        const SkinContext c = context_of(sc);
        ImageInfo info;
        // Filled with a non-zero pattern so that a field the call did not write cannot pass as
        // zero.
        memset(&info, 0xCC, sizeof info);
        ASSERT_TRUE(skin_image_info(&c, framework, 6, &info)) << k.dpi;
        EXPECT_EQ(info.zero, 0u);
        EXPECT_EQ(info.width, k.side) << k.dpi;
        EXPECT_EQ(info.height, k.side) << k.dpi;
        EXPECT_EQ(info.stride, k.side * 4);
        EXPECT_EQ(info.planes, 1);
        EXPECT_EQ(info.bits, 32);
        EXPECT_EQ(info.data != nullptr, k.data);
        // A colour piece has no image: all zero.
        EXPECT_FALSE(skin_image_info(&c, framework, 3, &info));
        EXPECT_EQ(info.width, 0);
        EXPECT_EQ(info.data, nullptr);
    }
}

TEST(SkinBuiltin, PreparesAtEveryDpiInBothSchemes)
{
    ErrLogScratch log;
    for (u32 scheme : {0u, 1u}) {
        SkinSet* set = skin_set_create(scheme);
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(skin_set_find(scheme), set);
        for (int dpi : {96, 120, 144, 192}) {
            const SkinScale* sc = skin_scale_get(set, dpi, true);
            ASSERT_NE(sc, nullptr) << scheme << " " << dpi;
            EXPECT_EQ(sc->states[2], SKIN_TABLE_PREPARED);
            EXPECT_EQ(sc->states[3], SKIN_TABLE_PREPARED);
            // These counts mirror the built-in skin data; adding a part or a main value there
            // means changing them here.
            EXPECT_EQ(sc->tables[2]->part_count, 25u);
            EXPECT_EQ(sc->tables[3]->part_count, 26u);
            EXPECT_EQ(skin_main_values(sc->tables[2])->count, 39u);
            EXPECT_EQ(skin_main_values(sc->tables[3])->count, 31u);
            for (const FontObject* f : sc->fonts) EXPECT_NE(f, nullptr);
            // Prints the sizes once for information; nothing is checked against them.
            if (scheme == 0 && dpi == 96)
                std::printf("decoded copies of one scale: %u + %u bytes\n", sc->tables[2]->size, sc->tables[3]->size);
        }
    }
    // No OneSet cleans up in this test, so the sets of both schemes are destroyed by hand and the
    // registry must end up empty.
    skin_sets_destroy();
    EXPECT_EQ(skin_sets.first, nullptr);
    // The message is built only when the check fails, so the first line is read only if there is
    // one.
    EXPECT_TRUE(log.lines().empty()) << log.lines()[0];
}

TEST(SkinBuiltin, PartValuesTheFrameworkReads)
{
    // Returns 0 on success. It also registers the set for scheme 0, which the lookup by scheme
    // further down relies on.
    ASSERT_EQ(skin_ui_init(96, 0), 0);
    const SkinContext* c = skin_ui_context();
    ASSERT_NE(c, nullptr);
    // Values at 96 DPI, in index order. Parts 3 and 4 of slot 3 share the scroll list.
    const i32 history[] = {40, 2, 2, 6, 2, 4}, scroll[] = {15, 1, 16, 6, 15, 6};
    for (u32 i = 0; i < 6; i++) {
        EXPECT_EQ(skin_part_value_by_id(c, 0x20017, i), history[i]) << i;
        EXPECT_EQ(skin_part_value_by_id(c, 0x30003, i), scroll[i]) << i;
        EXPECT_EQ(skin_part_value_by_id(c, 0x30004, i), scroll[i]) << i;
    }
    // Index 6 is one past the six values and gives 0.
    EXPECT_EQ(skin_part_value_by_id(c, 0x20017, 6), 0);
    // The bar thickness stays odd at other DPIs; the accent colour is the
    // first colour of piece 1 of part 22.
    SkinScale* sc = skin_scale_get(skin_set_find(0), 120, true);
    ASSERT_NE(sc, nullptr);
    const SkinContext c120 = context_of(sc);
    // 15 x 1.25 is 18.75, yet the result is the odd 17, whereas the 40 of the next line scales
    // straight to 50.
    EXPECT_EQ(skin_part_value_by_id(&c120, 0x30003, 0), 17);
    EXPECT_EQ(skin_part_value_by_id(&c120, 0x20017, 0), 50);
    EXPECT_EQ(skin_colour(c, 0x30016, 1, 0), skin_colours_light[2]);
    // After this the context is gone, so `c` must not be used any more.
    skin_ui_exit();
    EXPECT_EQ(skin_ui_context(), nullptr);
}

} // namespace
