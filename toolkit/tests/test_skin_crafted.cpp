// Skin blocks and vector programs from outside: blocks whose offsets,
// flags, kinds or overlapping records do not hold together are refused
// whole; seeded byte changes of good blocks are refused or decode, prepare
// and draw without reading outside them; random program code stays inside
// its block. Blocks come from the memory manager at their exact size, so the
// guard pages of the checked build catch a read past one.
#include <cstdlib>
#include <random>

#include "prep_skin.h"
#include "skin_builtin.h"
#include "foundation/tests/fuzz_rounds.h"
#include "toolkit/skin_int.h"
#include "toolkit/tests/skin_fixture.h"

namespace {

// A copy of a block in memory of exactly its size.
struct Copy {
    u8* b;
    u32 size;
    explicit Copy(const u8* block)
    {
        memcpy(&size, block + 8, 4);
        b = static_cast<u8*>(mem_alloc(size));
        memcpy(b, block, size);
    }
    ~Copy() { mem_free(b); }
    u64 word64(u64 at) const
    {
        u64 v;
        memcpy(&v, b + at, 8);
        return v;
    }
    void put64(u64 at, u64 v) { memcpy(b + at, &v, 8); }
    void put32(u64 at, u32 v) { memcpy(b + at, &v, 4); }
    u64 part(u32 i) const { return word64(32 + 8ull * i); }
    u64 piece(u32 part_index, u32 i) const { return word64(part(part_index) + 16 + 8ull * i); }
};

SkinScale* decode(const u8* block, bool prepare, const u32* colours = prep_colours)
{
    const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, block};
    return skin_scale_get(skin_set_create_with(0, colours, blocks), 96, prepare);
}

// Every piece of every part in a few states, the lookups and frame helpers.
void draw_everything(SkinScale* sc, Surface* s)
{
    SkinContext c;
    skin_context_fill(&c, sc);
    const SkinDataHeader* t = sc->tables[3];
    const Rect target = {3, 2, 60, 40}, small = {0, 0, 6, 5};
    for (u32 part = 0; part < t->part_count; part++) {
        const u32 id = 0x30000 | part;
        const SkinPart* p = skin_part(&c, id);
        for (u32 i = 0; i <= p->piece_count; i++) {
            for (u32 state : {0u, 1u, 4u, 40u}) {
                skin_piece_draw(s, &target, p, i, state);
                skin_piece_draw(s, &small, p, i, state);
                (void)skin_part_image(p, i, state);
            }
            ImageInfo info;
            skin_image_info(&c, id, i, &info);
            const float params[8] = {3, 4, 5, 6, 7, 8, 9, 10};
            skin_vector_draw(s, 64, 48, true, &c, id, i, params, 8, 0);
            const SkinPiece* piece = skin_part_piece(p, i);
            Rect r, back, bounds;
            skin_frame_client_rect(piece, &target, &r);
            skin_frame_outer_rect(piece, &r, &back);
            skin_frame_draw_edges(s, &target, piece, 1, 0x1FF, &bounds);
            HRGN region;
            if (skin_frame_region(piece, &target, &region, &r)) DeleteObject(region);
        }
        for (u32 v = 0; v < 8; v++) (void)skin_part_value(p, v);
    }
}

TEST(SkinBlocksCrafted, BlocksThatDoNotHoldTogetherAreRefused)
{
    struct Case {
        const char* what;
        void (*damage)(Copy* c);
    } cases[] = {
        {"a part past the end", [](Copy* c) { c->put64(32, c->size); }},
        {"a piece off alignment", [](Copy* c) { c->put64(c->part(0) + 16, c->piece(0, 0) + 4); }},
        {"a piece inside another", [](Copy* c) { c->put64(c->part(0) + 16, c->piece(0, 3) + 8); }},
        {"the header flagged decoded", [](Copy* c) { c->put32(20, 1); }},
        {"a piece flagged scaled", [](Copy* c) { c->b[c->piece(0, 3) + 3] = 1; }},
        {"a part flagged checked", [](Copy* c) { c->put32(c->part(0) + 4, 2); }},
        {"a stored bitmap address", [](Copy* c) { c->b[c->piece(0, 3) + 1] = DT_TILED; }},
        {"a stored mask address", [](Copy* c) { c->b[c->piece(0, 3) + 1] = DT_PATDAT; }},
        {"a rendered kind stored", [](Copy* c) { c->b[c->piece(0, 3) + 1] = DT_RENDERED; }},
        {"an expression past the end",
         [](Copy* c) { c->put32(c->piece(0, 3) + 4, 3u << 24 | ((c->size - 4) & 0xFFFFFF)); }},
        {"an expression over a piece", [](Copy* c) { c->put32(c->piece(0, 3) + 4, 3u << 24 | (u32)c->piece(0, 4)); }},
        {"an image record over a piece", [](Copy* c) { c->put64(c->piece(0, 0) + 24, c->piece(0, 3)); }},
        {"a record of no known tag flagged prepared",
         [](Copy* c) {
             const u64 record = c->word64(c->piece(0, 0) + 24);
             c->b[record] = 'X';
             c->put32(record + 4, 1);
         }},
        {"a child past the end", [](Copy* c) { c->put64(c->piece(0, 4) + 24, c->size - 8); }},
        {"a value list past the end", [](Copy* c) { c->put64(24, c->size - 8); }},
        {"counts past the end", [](Copy* c) { c->b[c->piece(0, 3) + 20] = 255; }},
        {"the wrong size", [](Copy* c) { c->put32(8, c->size - 8); }},
        {"no magic", [](Copy* c) { c->b[0] = 'S'; }},
    };
    for (const Case& k : cases) {
        Copy c(prep_block);
        k.damage(&c);
        EXPECT_EQ(decode(c.b, false), nullptr) << k.what;
        skin_sets_destroy();
    }
    // Pieces nested eight deep: every child of the adaptive piece made the
    // adaptive piece itself.
    Copy c(prep_block);
    const u64 adaptive = c.piece(0, 4);
    for (int k = 0; k < 3; k++) c.put64(adaptive + 24 + 8ull * k, adaptive);
    EXPECT_EQ(decode(c.b, false), nullptr) << "a piece its own child";
    skin_sets_destroy();
}

// A block of one part whose pieces are n assemblies, each holding the next,
// around a colour piece; the part lists them innermost first, so that every
// piece's children have been met before the piece itself.
std::vector<u8> nested_block(u32 n)
{
    const u32 m = n + 1;
    const u64 pieces_at = (64 + 8ull * m + 7) & ~7ull, size = pieces_at + 32ull * m;
    std::vector<u8> b(size, 0);
    auto put32 = [&](u64 at, u32 v) { memcpy(&b[at], &v, 4); };
    auto put64 = [&](u64 at, u64 v) { memcpy(&b[at], &v, 8); };
    memcpy(&b[0], "skindata", 8);
    put32(8, (u32)size);
    put32(16, 1);  // one part
    put64(24, 40); // an empty main value table
    put64(32, 48);
    put32(48, m);
    for (u32 j = 0; j < m; j++) {
        const u64 at = pieces_at + 32ull * j;
        put64(64 + 8ull * j, at);
        b[at] = j ? PIECE_ASSEMBLY : PIECE_NORMAL;
        b[at + 1] = j ? DT_NONE : DT_COLOR;
        put32(at + 12, SKIN_ANCHOR_HIGH << 28); // the whole target
        put32(at + 16, SKIN_ANCHOR_HIGH << 28);
        b[at + 20] = j ? 0 : 1;
        b[at + 21] = j ? 1 : 0;
        put64(at + 24, j ? at - 32 : 0xFF0000);
    }
    return b;
}

// Drawing follows children recursively: however the pieces are listed, a
// block nesting them more than 7 deep is refused, not drawn until the stack
// runs out.
TEST(SkinBlocksCrafted, PiecesNestAtMostSevenDeep)
{
    Owned s(SURFACE_MEMORY, 32, 16, 16);
    ASSERT_TRUE(surface_scratch_ensure(96) >= 0);
    for (u32 n : {6u, 7u, 8u, 200000u}) {
        std::vector<u8> b = nested_block(n);
        SkinScale* sc = decode(b.data(), true);
        if (n <= 7) {
            ASSERT_NE(sc, nullptr) << n;
            fill_all(s, 0);
            const Rect all = {0, 0, 16, 16};
            skin_piece_draw(s, &all, skin_table_part((const void* const*)sc->tables, 0x30000), n, 0);
            EXPECT_EQ(s.at(5, 5), 0xFF0000u) << n;
        } else {
            EXPECT_EQ(sc, nullptr) << n;
        }
        skin_sets_destroy();
    }
}

// A source rectangle reaching past its bitmap tiles the part of it that
// exists, as the rectangle cut to the bitmap would; one as wide as the whole
// coordinate range must not wrap the tiling's steps.
TEST(SkinBlocksCrafted, TiledSourcesCutToTheirBitmap)
{
    Owned s(SURFACE_MEMORY, 32, 24, 8);
    ASSERT_TRUE(surface_scratch_ensure(96) >= 0);
    const Rect target = {1, 1, 23, 5};
    auto draw = [&](const u8* block, std::vector<u32>* out) {
        SkinScale* sc = decode(block, true);
        ASSERT_NE(sc, nullptr);
        fill_all(s, 0x123456);
        skin_piece_draw(s, &target, skin_table_part((const void* const*)sc->tables, 0x30001), 0, 0);
        out->clear();
        for (int y = 0; y < 8; y++) {
            const std::vector<u32> row = pixel_row(s, y, 0, 24);
            out->insert(out->end(), row.begin(), row.end());
        }
        skin_sets_destroy();
    };
    std::vector<u32> want, got;
    draw(prep_block, &want);
    EXPECT_NE(want[2 * 24 + 3], 0x123456u); // the ramp is drawn
    const i32 sources[][4] = {
        {INT32_MIN, 0, INT32_MAX, 1}, {0, INT32_MIN, 4, INT32_MAX}, {-5, -5, 100, 100}, {0, 0, 2000000000, 1},
    };
    for (const auto& src : sources) {
        Copy c(prep_block);
        const u64 at = c.piece(1, 0) + 24 + 8; // after the one data entry
        memcpy(c.b + at, src, sizeof src);
        draw(c.b, &got);
        EXPECT_EQ(got, want) << src[0] << " " << src[1] << " " << src[2] << " " << src[3];
    }
}

// What the info of a not yet prepared "BIMG" icon describes lies inside the
// decoded block, whatever its stored bitmap claims to be; a bitmap that is no
// 'BM' image has no info.
TEST(SkinBlocksCrafted, UnpreparedIconInfoStaysInsideTheBlock)
{
    struct Case {
        const char* what;
        void (*damage)(Copy* c, u64 bitmap);
    } cases[] = {
        {"a mask header with its rows elsewhere",
         [](Copy* c, u64 at) {
             const MaskImage m = {{'P', 'D'}, 8, MASK_DATA_ELSEWHERE, 0xFFFF, 0xFFFF};
             memcpy(c->b + at, &m, sizeof m);
             c->put64(at + 8, 0x1234567800ull);
         }},
        {"a mask header larger than the block",
         [](Copy* c, u64 at) {
             const MaskImage m = {{'P', 'D'}, 8, 0, 0xFFFF, 0xFFFF};
             memcpy(c->b + at, &m, sizeof m);
         }},
        {"24 bits with the pixels far away",
         [](Copy* c, u64 at) {
             c->b[at + 28] = 24;
             c->put32(at + 10, 0x7FFFFFF0u);
         }},
        {"8 bits and 4000 x 4000",
         [](Copy* c, u64 at) {
             c->b[at + 28] = 8;
             c->put32(at + 18, 4000);
             c->put32(at + 22, 4000);
         }},
    };
    for (const Case& k : cases) {
        Copy c(prep_block);
        const u64 record = c.word64(c.piece(0, 0) + 24);
        u32 bitmap;
        memcpy(&bitmap, c.b + record + 8, 4);
        k.damage(&c, bitmap);
        SkinScale* sc = decode(c.b, false);
        if (!sc) {
            skin_sets_destroy();
            continue;
        }
        SkinContext ctx;
        skin_context_fill(&ctx, sc);
        ImageInfo info;
        const bool has = skin_image_info(&ctx, 0x30000, 0, &info);
        const u8* table = reinterpret_cast<const u8*>(sc->tables[3]);
        if (has) {
            const u8* data = static_cast<const u8*>(info.data);
            const i64 rows = info.height < 0 ? -(i64)info.height : info.height;
            EXPECT_TRUE(data >= table && data + (i64)info.stride * rows <= table + c.size) << k.what;
        } else {
            EXPECT_EQ(info.width, 0) << k.what;
        }
        skin_sets_destroy();
    }
}

// A preparation that failed part way through a piece is tried again by the
// next request: what the first attempt did to the piece must not spoil the
// second (colours looked up twice, records taken for the images made of
// them).
TEST(SkinBlocksCrafted, PreparationRetriedAfterAFailureInsideAPiece)
{
    const struct {
        const u8* block;
        u8 kind;
        u64 first, second; // the data entries once prepared; 0: a bitmap
    } cases[] = {
        {tall_icons_block, DT_RENDERED, 0, 0},
        {tall_mask_block, DT_PATDAT, 0xFFFFFF, 0x000000},
    };
    for (const auto& k : cases) {
        // Images 200 high do not fit the strips of 96 DPI (128 high).
        surface_scratch_release();
        ASSERT_GE(surface_scratch_ensure(96), 0);
        const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, k.block};
        SkinSet* set = skin_set_create_with(0, prep_colours, blocks);
        EXPECT_EQ(skin_scale_get(set, 96, true), nullptr);
        ASSERT_GE(surface_scratch_ensure(192), 0);
        SkinScale* sc = skin_scale_get(set, 96, true);
        ASSERT_NE(sc, nullptr);
        const SkinPiece* p = skin_part_piece(skin_table_part((const void* const*)sc->tables, 0x30000), 0);
        EXPECT_EQ(p->data_kind, k.kind);
        const u64* e = skin_entries(p);
        if (k.kind == DT_RENDERED) {
            ImageInfo a, b;
            image_info(reinterpret_cast<const void*>(e[0]), &a);
            image_info(reinterpret_cast<const void*>(e[1]), &b);
            EXPECT_EQ(a.width, 1);
            EXPECT_EQ(b.height, 200);
        } else {
            EXPECT_EQ(e[0], k.first);
            EXPECT_EQ(e[1], k.second);
            ImageInfo m;
            image_info(reinterpret_cast<const void*>(e[2]), &m);
            EXPECT_EQ(m.height, 200);
        }
        skin_sets_destroy();
    }
    surface_scratch_release();
    ASSERT_GE(surface_scratch_ensure(96), 0);
}

int rounds()
{
    return (int)fuzz_rounds(150);
}

TEST(SkinBlocksCrafted, SeededByteChangesAreRefusedOrDrawn)
{
    Owned s(SURFACE_MEMORY, 32, 64, 48);
    ASSERT_TRUE(surface_scratch_ensure(96) >= 0);
    std::mt19937 rng(0x5EED67);
    const struct {
        const u8* block;
        const u32* colours;
    } sources[] = {{prep_block, prep_colours}, {skin_framework_block, skin_colours_light}};
    int decoded = 0, prepared = 0;
    for (int round = 0; round < rounds(); round++) {
        const auto& src = sources[round % 2];
        Copy c(src.block);
        const int n = 1 + (int)(rng() % 4);
        for (int k = 0; k < n; k++) {
            // Anywhere after the magic and the size; small and large values.
            const u32 at = 12 + rng() % (c.size - 12);
            const u32 kind = rng() % 4;
            c.b[at] = kind == 0 ? 0 : kind == 1 ? 0xFF : kind == 2 ? (u8)(c.b[at] + 1) : (u8)rng();
        }
        for (bool prepare : {false, true}) {
            SkinScale* sc = decode(c.b, prepare, src.colours);
            if (!sc) continue;
            decoded += !prepare;
            prepared += prepare;
            draw_everything(sc, s);
        }
        skin_sets_destroy();
    }
    // The walk should accept a good share: most changes land in data.
    EXPECT_GT(decoded, rounds() / 4);
    std::printf("%d rounds: %d decoded, %d prepared\n", rounds(), decoded, prepared);
}

TEST(SkinProgramsCrafted, RandomCodeStaysInsideItsBlock)
{
    Owned s(SURFACE_MEMORY, 32, 64, 48);
    std::mt19937 rng(0xC0DE67);
    ColourTable colours;
    int drew = 0;
    for (int round = 0; round < rounds() * 4; round++) {
        const u32 code = 1 + rng() % 200;
        const u32 size = 32 + 12 + 44 + code;
        u8* b = static_cast<u8*>(mem_alloc(size));
        ASSERT_NE(b, nullptr);
        memset(b, 0, 32);
        memcpy(b, "skindata", 8);
        memcpy(b + 8, &size, 4);
        // A palette of five entries at 32, the header at 76, then code.
        const u32 palette[11] = {5, 1, 0, 2, 0, 3 | 4u << 16, 128, 7, 0, 9, 0};
        memcpy(b + 32, palette, sizeof palette);
        const SkinProgramHeader h = {0, (u8)(rng() & 3), 0, 0, 0};
        memcpy(b + 76, &h, sizeof h);
        // Opcodes drawn from the defined ones most of the time.
        static const u8 ops[] = {1,  2,  3,   8,   9,   10,  11,  12,  13,  16,  17,  18,  19,  20,  22,  23,  24,
                                 25, 31, 128, 131, 134, 144, 145, 147, 148, 149, 153, 160, 163, 165, 168, 170, 0};
        for (u32 i = 0; i < code; i++) {
            const u32 r = rng();
            b[88 + i] = r % 3 == 0 ? ops[r / 3 % sizeof ops] : r % 3 == 1 ? (u8)(r >> 8 & 63) : (u8)(r >> 8);
        }
        const float params[2] = {5, 100};
        fill_all(s, 0x12345678);
        EXPECT_EQ(vector_program_run(s, 64, 48, rng() & 1, b, nullptr, colours.w, 1.5f, 2, reinterpret_cast<const SkinProgramHeader*>(b + 76),
                                     b + 32, params, 2),
                  0);
        mem_free(b);
        bool changed = false;
        for (int y = 0; y < 48 && !changed; y++) changed = row_count(s, y, 0x12345678) != 64;
        drew += changed;
    }
    // Enough of the runs reach their paints for the walk to mean something.
    EXPECT_GT(drew, rounds() / 4);
    std::printf("%d programs, %d drew\n", rounds() * 4, drew);
}

} // namespace
