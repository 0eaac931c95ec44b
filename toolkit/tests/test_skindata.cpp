/*
 * These tests check the rules for reading skin blocks: value words, expressions, coordinates,
 * palette colours and the records of a generated block. The first groups build small word arrays
 * by hand, so each rule is tried alone with numbers that can be worked out on paper. The later
 * ones copy the generated test skin and follow its offsets from header to parts, pieces, entries
 * and image records. Resolving and evaluating write their results back into the block, so a test
 * that needs another scale starts from a fresh copy. Only the last test draws, and it needs the
 * memory manager started first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/mem.h"
#include "test_skin.h"
#include "toolkit/skindata.h"
#include "toolkit/surface.h"

namespace {

// Scales are fixed point with 14 fraction bits: 16384 is 1.0, so 120 DPI gives 20480 (1.25) and
// 144 DPI gives 24576 (1.5).
const i32 s96 = skin_dpi_scale(96), s120 = skin_dpi_scale(120), s144 = skin_dpi_scale(144);

// A block of words for hand-made value lists and expressions.
struct Words {
    // Zero filled and aligned to 8 because the records are read in place. Word indexes times 4
    // give the byte offsets the functions take.
    alignas(8) u32 w[64] = {};
    u8* block() { return reinterpret_cast<u8*>(w); }
    SkinValueList* list(u32 at) { return skin_at<SkinValueList>(block(), at * 4); }
    // Writes a list as it is stored: the count, a zero so that it counts as not yet resolved, then
    // the value words. It takes values.size() + 2 words from at, so lists and expressions sharing
    // one block must be spaced accordingly.
    void put_list(u32 at, std::initializer_list<u32> values)
    {
        w[at] = (u32)values.size();
        w[at + 1] = 0;
        u32 i = at + 2;
        for (u32 v : values) w[i++] = v;
    }
    void put(u32 at, std::initializer_list<u32> values)
    {
        for (u32 v : values) w[at++] = v;
    }
};

// Builds a value word of kind 0, a scaled constant: the length in the low 16 bits and the quantum
// in the 8 bits above. The top byte stays zero, since it holds the kind.
u32 scaled(u32 length, u32 quantum = 0) { return quantum << 16 | length; }

TEST(SkinValues, ScaledConstantsFollowTheQuantum)
{
    EXPECT_EQ(s96, 16384);
    EXPECT_EQ(s144, 24576);
    EXPECT_EQ(s120, 20480);
    struct Case {
        u32 word;
        i32 s;
        u32 want;
    } cases[] = {
        {scaled(32, 2), s144, 48},                   // scale 1.5 is a multiple of 1/2
        {scaled(32, 2), s120, 32},                   // 1.25 rounds down to 1.0
        {scaled(32), s120, 40},                      // quantum 0: the DPI scale itself
        {scaled(33), s120, 41},                      // 41.25 rounded down
        {scaled(33) | SKIN_VALUE_ROUND, s144, 50},   // 49.5 rounded to nearest
        {scaled(32, 255), s144, 32},                 // not scaled
        {scaled(16) | SKIN_VALUE_ODD, s96, 15},      // an even result loses one
        {scaled(15) | SKIN_VALUE_ODD, s96, 15},      // an odd one stays
        {SKIN_VALUE_UNSCALED << 24 | 7, s144, 7},
        {5u << 24 | 99, s144, 0},                    // unknown kind
    };
    // Null block and main table are enough here, as none of these words is a reference or an
    // expression.
    for (const Case& c : cases)
        EXPECT_EQ(skin_value_resolve(nullptr, nullptr, c.word, c.s, 0), c.want) << std::hex << c.word;
}

TEST(SkinValues, ReferencesReachOnlyEarlierMainEntries)
{
    Words b;
    const u32 ref = SKIN_VALUE_REFERENCE << 24;
    // Entries 1 and 2 name themselves and give 0. Entry 5 names entry 3, which is already resolved
    // to 7 by then, so the order of resolving decides what a reference can see.
    b.put_list(0, {scaled(5), ref | 1, ref | 2, scaled(7), ref | 0, ref | 3});
    SkinValueList* main = b.list(0);
    skin_values_resolve(b.block(), main, main, s96);
    const u32* v = skin_values(main);
    EXPECT_EQ(std::vector<u32>(v, v + 6), (std::vector<u32>{5, 0, 0, 7, 5, 7})); // own and later entries give 0
    EXPECT_EQ(main->resolved, 1);
    // A part's list reads the whole main table; an index beyond it gives 0.
    b.put_list(16, {ref | 5, ref | 6, scaled(4)});
    SkinValueList* part = b.list(16);
    // The part is resolved at 1.5 although the main table was resolved at 1.0. A reference takes
    // the finished main value, so 7 stays 7, while the part's own constant 4 becomes 6.
    skin_values_resolve(b.block(), part, main, s144);
    EXPECT_EQ(std::vector<u32>(skin_values(part), skin_values(part) + 3), (std::vector<u32>{7, 0, 6}));
    // Resolved once: a second call leaves the values alone.
    skin_values(part)[2] = 99;
    // Without the resolved flag the results would be taken for value words again and scaled twice:
    // 6 would become 9.
    skin_values_resolve(b.block(), part, main, s144);
    EXPECT_EQ(skin_values(part)[2], 99u);
}

TEST(SkinExpressions, SumOfTruncatedTermsComputedOnce)
{
    // Each term is scaled and truncated before the addition. At 1.25, 2 gives 2, 2 gives 2 and 11
    // gives 13, in all 17; scaling the sum 15 instead would give 18.
    for (auto [s, want] : {std::pair{s96, 15}, std::pair{s120, 17}}) {
        Words b;
        b.put(2, {2, 2, SKIN_EXPR_ADD, 11, SKIN_EXPR_ADD, SKIN_EXPR_END});
        EXPECT_EQ(skin_expr_eval(b.block(), 8, nullptr, s), want);
        // The result replaces the first two words of the expression: a marker, then the value. The
        // block is therefore tied to the scale of its first evaluation, which is why each pass of
        // the loop builds a new one.
        EXPECT_EQ(b.w[2], SKIN_EXPR_CACHED);
        EXPECT_EQ(b.w[3], (u32)want);
        // Changing the terms now changes nothing: the cached result is read.
        b.w[5] = 100;
        EXPECT_EQ(skin_expr_eval(b.block(), 8, nullptr, s), want);
        // A value word naming the expression takes the cached result.
        EXPECT_EQ(skin_value_resolve(b.block(), nullptr, SKIN_VALUE_EXPRESSION << 24 | 8, s, 0), (u32)want);
    }
}

TEST(SkinExpressions, OperationsAndFailures)
{
    // Kind 1 is a constant taken as it is, kind 2 an index into the main table.
    const u32 u = 1u << 24, m = 2u << 24;
    struct Case {
        std::vector<u32> words;
        i32 want;
    } cases[] = {
        {{u | 20, u | 3, SKIN_EXPR_DIV, SKIN_EXPR_END}, 6},              // the value below divided by the top
        {{u | 20, u | 3, SKIN_EXPR_SUB, SKIN_EXPR_END}, 17},
        {{u | 6, u | 7, SKIN_EXPR_MUL, SKIN_EXPR_END}, 42},
        {{u | 20, u | 0, SKIN_EXPR_DIV, SKIN_EXPR_END}, 0},              // no division by zero
        {{u | 5, SKIN_EXPR_ADD, SKIN_EXPR_END}, 0},                      // one value for an operator
        {{SKIN_EXPR_END}, 0},                                            // empty stack
        {{u | 1, u | 2, 0x04000007, u | 9, SKIN_EXPR_END}, 9},           // unknown operator pops two
        {{u | 4, 0x07000003, 0x0F000001, SKIN_EXPR_END}, 4},             // kinds 5-15 are skipped
        {{m | 0, m | 5, SKIN_EXPR_ADD, SKIN_EXPR_END}, 30},              // main entries; 5 is beyond: 0
        {{u | 3, SKIN_EXPR_CACHED, 77}, 77},                             // a cached word stops the run
        {{3u << 24 | 8, SKIN_EXPR_END}, 0},                              // names itself: no endless recursion
    };
    for (const Case& c : cases) {
        // A new block for each case, since evaluating overwrites the start of the expression.
        Words b;
        b.put_list(40, {30, 0});
        // The expression starts at word 2, which is byte 8. The case that names itself relies on
        // this offset.
        for (size_t i = 0; i < c.words.size(); i++) b.w[2 + i] = c.words[i];
        EXPECT_EQ(skin_expr_eval(b.block(), 8, b.list(40), s96), c.want) << std::hex << c.words[0];
    }
    // 32 words without an end: the top value after the 32nd; the 33rd is
    // not read.
    Words b;
    b.w[2] = u | 1;
    // Fifteen pairs fill words 2 to 31 of the run and keep the stack low, with 16 as the running
    // sum. The 32nd word pushes 5, so the result is 5; reading the ADD after it would give 21.
    for (int i = 1; i < 31; i += 2) b.put(2 + i, {u | 1, SKIN_EXPR_ADD});
    b.w[2 + 31] = u | 5;
    b.w[2 + 32] = SKIN_EXPR_ADD;
    EXPECT_EQ(skin_expr_eval(b.block(), 8, nullptr, s96), 5);
}

TEST(SkinCoordinates, AnchorsOffsetsAndRaising)
{
    const Rect target = {50, 20, 200, 80};
    // Takes a coordinate word through both steps: scaling turns it into the form kept in a piece,
    // then the edge is found from the low and high side of the target along one axis.
    auto edge = [&](u32 word, i32 piece_scale, bool vertical) {
        const u32 v = skin_coord_scale(nullptr, nullptr, word, s96, piece_scale);
        return vertical ? skin_coord_edge(v, target.top, target.bottom) : skin_coord_edge(v, target.left, target.right);
    };
    EXPECT_EQ(edge(10, 16384, false), 60);                                 // anchor 0, offset 10
    EXPECT_EQ(edge(1u << 28 | SKIN_COORD_NEGATE, 16384, false), 200);      // the target's right
    EXPECT_EQ(edge(1u << 28 | SKIN_COORD_NEGATE | 5, 16384, true), 75);    // bottom - 5
    EXPECT_EQ(edge(2u << 28 | SKIN_COORD_NEGATE | 4, 16384, false), 121);  // middle 125 - 4
    EXPECT_EQ(edge(3u << 28 | 7, 16384, false), 7);                        // the coordinate 0
    EXPECT_EQ(edge(10, s144, false), 65);                                  // scaled by the piece scale
    EXPECT_EQ(edge(1u << 24 | 10, s144, false), 60);                       // unscaled
    // The middle of a negative span shifts arithmetically.
    EXPECT_EQ(skin_coord_edge(skin_coord_scale(nullptr, nullptr, 2u << 28, s96, 16384), -3, 0), -2);

    SkinPiece p = {};
    p.coords[0] = skin_coord_scale(nullptr, nullptr, 20, s96, 16384);
    p.coords[1] = skin_coord_scale(nullptr, nullptr, 0, s96, 16384);
    // Left is 50 + 20 = 70 and right 50 + 5 = 55, which is raised to 70. Likewise the bottom, 80 -
    // 100 = -20, is raised to the top at 20. A placed rectangle thus never has a negative width or
    // height here.
    p.coords[2] = skin_coord_scale(nullptr, nullptr, 5, s96, 16384); // left of the left edge
    p.coords[3] = skin_coord_scale(nullptr, nullptr, 1u << 28 | SKIN_COORD_NEGATE | 100, s96, 16384);
    Rect r;
    skin_piece_place(&p, &target, &r);
    EXPECT_EQ(r.left, 70);
    EXPECT_EQ(r.right, 70); // raised: an empty rectangle
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 20);
}

TEST(SkinColours, TablesAndPalettes)
{
    EXPECT_EQ(test_colours[0], 306u);
    EXPECT_EQ(skin_table_colour(test_colours, 0), 0x132u); // index 0 reads the count word
    EXPECT_EQ(skin_table_colour(test_colours, 1), 0xFF000000u);
    EXPECT_EQ(skin_table_colour(test_colours, 305), 0x808080u);
    // The third field is the weight of the second colour out of 256: 0 keeps the first colour, 128
    // lies halfway and 256 gives the second alone. As the count 306 is 0x132, a full mix towards
    // index 0 gives 0x000132.
    const SkinPaletteEntry plain = {18, 9, 0, 0}, half = {7, 9, 128, 0}, toward_zero = {9, 0, 256, 0};
    EXPECT_EQ(skin_palette_colour(&plain, test_colours), 0x123456u);
    EXPECT_EQ(skin_palette_colour(&half, test_colours), 0x808080u);
    EXPECT_EQ(skin_palette_colour(&toward_zero, test_colours), 0x000132u); // mixes towards the count word
}

// The generated test skin read with the records of the format.
struct Decoded {
    // Words of 8 bytes give the copy the alignment its records need; the extra word covers a size
    // that is not a multiple of 8. The pointers below lead into this storage.
    std::vector<u64> store;
    u8* block;
    SkinDataHeader* head;
    SkinValueList* main;
    // Works on a copy because resolving writes into the block. The main values are resolved here,
    // before any part list or coordinate that refers to them is read.
    explicit Decoded(i32 s) : store(sizeof test_skin / 8 + 1)
    {
        block = reinterpret_cast<u8*>(store.data());
        memcpy(block, test_skin, sizeof test_skin);
        head = skin_at<SkinDataHeader>(block, 0);
        main = skin_at<SkinValueList>(block, head->values);
        skin_values_resolve(block, main, main, s);
    }
    // Offsets in the block count from its start, not from the record that holds them.
    SkinPart* part(u32 i) { return skin_at<SkinPart>(block, skin_part_offsets(head)[i]); }
    SkinPiece* piece(u32 part_index, u32 i) { return skin_at<SkinPiece>(block, skin_piece_offsets(part(part_index))[i]); }
};

TEST(SkinGenerated, HeaderValuesAndParts)
{
    Decoded d(s144);
    EXPECT_EQ(memcmp(d.head->magic, SKIN_MAGIC, 8), 0);
    EXPECT_EQ(d.head->size, sizeof test_skin);
    EXPECT_EQ(d.head->table, 3u);
    EXPECT_EQ(d.head->part_count, 3u);
    EXPECT_EQ(d.head->flags, 0u);
    ASSERT_EQ(d.main->count, 10u);
    const u32* v = skin_values(d.main);
    // Entry 3 follows the pattern of 11 + 2 + 2 with each term truncated: 16 + 3 + 3 = 22 at 1.5,
    // 13 + 2 + 2 = 17 at 1.25, and 15 at 1.0.
    EXPECT_EQ(std::vector<u32>(v, v + 10), (std::vector<u32>{48, 23, 21, 22, 0, 0, 48, 7, 15, 6}));
    Decoded d120(s120);
    EXPECT_EQ(skin_values(d120.main)[0], 32u);
    EXPECT_EQ(skin_values(d120.main)[3], 17u);
    Decoded d96(s96);
    EXPECT_EQ(skin_values(d96.main)[1], 15u);
    EXPECT_EQ(skin_values(d96.main)[3], 15u);

    SkinPart* p0 = d.part(0);
    ASSERT_EQ(p0->piece_count, 4u);
    ASSERT_NE(p0->values, 0u);
    SkinValueList* pv = skin_at<SkinValueList>(d.block, p0->values);
    // A part's list comes after the main table, whose finished values its references copy.
    skin_values_resolve(d.block, pv, d.main, s144);
    EXPECT_EQ(std::vector<u32>(skin_values(pv), skin_values(pv) + 3), (std::vector<u32>{48, 0, 6}));
    EXPECT_EQ(d.part(1)->values, 0u);
    for (u32 i = 0; i < d.head->part_count; i++) {
        EXPECT_EQ(skin_part_offsets(d.head)[i] % 8, 0u);
        for (u32 j = 0; j < d.part(i)->piece_count; j++) EXPECT_NE(skin_piece_offsets(d.part(i))[j], 0u);
    }
}

TEST(SkinGenerated, PiecesPlaceAndReferTheirData)
{
    Decoded d(s96);
    SkinPiece* bg = d.piece(0, 0);
    EXPECT_EQ(bg->kind, PIECE_NORMAL);
    EXPECT_EQ(bg->data_kind, DT_COLOR);
    ASSERT_EQ(bg->data_count, 2);
    EXPECT_EQ((u32)skin_piece_entries(bg)[1], 0x445566u);

    SkinPiece* ten = d.piece(0, 1);
    // Coordinates are scaled into a copy, so the piece in the block keeps its stored words.
    SkinPiece placed = *ten;
    for (int i = 0; i < 4; i++) placed.coords[i] = skin_coord_scale(d.block, d.main, ten->coords[i], s96, s96);
    const Rect target = {50, 0, 200, 30};
    Rect r;
    skin_piece_place(&placed, &target, &r);
    EXPECT_EQ(r.left, 50);
    EXPECT_EQ(r.right, 60);
    EXPECT_EQ(r.bottom, 30);

    // Offsets by expression (11 + 2 + 2), main entry 0 and unscaled 5.
    SkinPiece* words = d.piece(2, 1);
    // Only the four coordinates of the copy are replaced. With the target 50, 0, 200, 30 the left
    // is 50 + 15, the top 0 + 32 and the right 200 - 5.
    for (int i = 0; i < 4; i++) placed.coords[i] = skin_coord_scale(d.block, d.main, words->coords[i], s96, s96);
    skin_piece_place(&placed, &target, &r);
    EXPECT_EQ(r.left, 65);
    EXPECT_EQ(r.top, 32);
    EXPECT_EQ(r.right, 195);
    EXPECT_EQ(r.bottom, 32); // raised to the top

    SkinPiece* frame = d.piece(1, 0);
    EXPECT_EQ(frame->kind, PIECE_FRAME);
    ASSERT_EQ(frame->extra_count, 9);
    // Entries hold block offsets, so equal offsets mean that the frame and part 0 use the very
    // same piece record.
    EXPECT_EQ(skin_piece_entries(frame)[0], skin_piece_offsets(d.part(0))[0]); // shared records appear once
    SkinPiece* up = skin_at<SkinPiece>(d.block, skin_piece_entries(frame)[8]);
    EXPECT_EQ(up->data_kind, DT_PARENT);
    EXPECT_EQ(up->data_count, 0);

    SkinPiece* src = d.piece(2, 4);
    ASSERT_EQ(src->has_source, 1);
    // The source rectangle follows the data entries and the extra entries, so both counts are
    // needed to find it. Its four 32-bit values take the room of two entries.
    const i32* rect = reinterpret_cast<const i32*>(skin_piece_entries(src) + src->data_count + src->extra_count);
    EXPECT_EQ(rect[2], 2);
    EXPECT_EQ(rect[3], 2);

    SkinPiece* pat = d.piece(2, 3);
    ASSERT_EQ(pat->data_kind, DT_PATVEC);
    ASSERT_EQ(pat->extra_count, 1);
    // Extra entries come after the data entries; index 2 is the image record that accompanies the
    // pattern.
    const SkinImageRecord* vimg = skin_at<SkinImageRecord>(d.block, skin_piece_entries(pat)[2]);
    EXPECT_EQ(memcmp(vimg->tag, "VIMG", 4), 0);
    EXPECT_EQ(*skin_at<u32>(d.block, vimg->a + 4), 2u);
}

TEST(SkinGenerated, BitmapRecordsAreBmImagesTheSurfacesDraw)
{
    // Must come before surface_create, which needs the memory manager.
    ASSERT_EQ(mem_init(), 0);
    Decoded d(s96);
    SkinPiece* icon = d.piece(0, 3);
    ASSERT_EQ(icon->data_kind, DT_IMAGESRC);
    ASSERT_EQ(icon->data_count, 2);
    EXPECT_EQ(icon->align, 1);
    EXPECT_EQ(skin_piece_entries(icon)[1], 0u); // no image for the second state
    const SkinImageRecord* rec = skin_at<SkinImageRecord>(d.block, skin_piece_entries(icon)[0]);
    ASSERT_EQ(memcmp(rec->tag, "BIMG", 4), 0);
    // The palette starts with its count, so the first entry lies one word further on.
    const auto* pal = skin_at<u32>(d.block, rec->b);
    ASSERT_EQ(pal[0], 2u);
    EXPECT_EQ(skin_palette_colour(reinterpret_cast<const SkinPaletteEntry*>(pal + 1), test_colours), 0xFF000000u);

    const void* bm = d.block + rec->a;
    ImageInfo info;
    image_info(bm, &info);
    EXPECT_EQ(info.width, 3);
    EXPECT_EQ(info.height, 2);
    EXPECT_EQ(info.bits, 32);
    EXPECT_EQ((uintptr_t)info.data % 8, 0u);
    // One pixel wider and higher than the 3 x 2 image, so that drawing past its right side would
    // show.
    Surface* s = surface_create(SURFACE_MEMORY, 32, 4, 3);
    ASSERT_NE(s, nullptr);
    surface_fill_xywh(s, 0, 0, 4, 3, 0x11223344);
    const Rect r = {0, 0, 4, 3};
    surface_draw_bitmap(s, &r, bm, 0, 0); // an alpha image, copied by mode 0
    const u32* px = reinterpret_cast<const u32*>(s->pixels);
    // The pixels arrive with their alpha untouched. Blending would have let the fill colour show
    // through the half transparent pixel and the ones with alpha 0.
    const u32 want[2][3] = {{0xFF000000, 0xFF808080, 0x00FFFFFF}, {0xFFFFFFFF, 0x80404040, 0x00000000}};
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(px[y * 4 + x], want[y][x]) << x << "," << y;
    // The first pixel to the right of the image keeps the fill: the bitmap is neither stretched
    // nor repeated across the wider target.
    EXPECT_EQ(px[3], 0x11223344u);
    surface_destroy(&s);
}

} // namespace
