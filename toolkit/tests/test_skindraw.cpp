// Drawing skin pieces: colours and states, tiled bitmaps, adaptive pieces,
// frames (rectangles, regions, edges), masks, texts and vector programs run
// on request, compared pixel by pixel with what each case must give.
#include "prep_skin.h"
#include "skin_builtin.h"
#include "toolkit/skin_int.h"
#include "toolkit/tests/skin_fixture.h"

namespace {

const u32 framework = 0x30000;
const u32 sentinel = 0x5A5A5A5Au;

struct Prepared {
    SkinScale* sc = nullptr;
    SkinContext c{};
    explicit Prepared(int dpi = 96, const u8* block = prep_block, const u32* colours = prep_colours)
    {
        const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, nullptr, block};
        sc = skin_scale_get(skin_set_create_with(0, colours, blocks), dpi, true);
        if (sc) skin_context_fill(&c, sc);
    }
    ~Prepared() { skin_sets_destroy(); }
    const SkinPart* part(u32 id = framework) const { return skin_part(&c, id); }
    const SkinPiece* piece(u32 i, u32 id = framework) const { return skin_part_piece(part(id), i); }
};

// Expected pixels: the sentinel outside the rectangles listed, each
// rectangle's colour inside (later ones over earlier ones).
struct Fill {
    Rect r;
    u32 colour;
};
void expect_picture(const Owned& s, std::initializer_list<Fill> fills, const char* what)
{
    int wrong = 0;
    for (int y = 0; y < s->height; y++)
        for (int x = 0; x < s->width; x++) {
            u32 want = sentinel;
            for (const Fill& f : fills)
                if (x >= f.r.left && x < f.r.right && y >= f.r.top && y < f.r.bottom) want = f.colour;
            if (s.at(x, y) != want && wrong++ < 4)
                ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex << s.at(x, y) << " not "
                              << want;
        }
}

TEST(SkinDraw, ColoursStatesAndOutRectangles)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    Owned s(SURFACE_MEMORY, 32, 40, 20);
    const Rect target = {4, 2, 14, 9};
    // A state beyond the count draws the last.
    for (u32 state : {0u, 1u, 7u}) {
        fill_all(s, sentinel);
        Rect out = {};
        skin_part_draw(s, &target, p.part(), 3, state, &out);
        expect_picture(s, {{target, state ? 0x222222u : 0x111111u}}, "colour piece");
        EXPECT_EQ(out.left, 4);
        EXPECT_EQ(out.bottom, 9);
    }
    // A missing piece: out receives the target, nothing is drawn.
    fill_all(s, sentinel);
    Rect out = {1, 1, 1, 1};
    skin_part_draw(s, &target, p.part(), 99, 0, &out);
    EXPECT_EQ(out.right, 14);
    EXPECT_EQ(out.top, 2);
    // An empty piece rectangle: out stays as it was.
    out = {1, 1, 1, 1};
    skin_part_draw(s, &target, p.part(), 7, 0, &out);
    EXPECT_EQ(out.left, 1);
    EXPECT_EQ(out.right, 1);
    // By identifier; a missing table or part draws nothing.
    skin_draw(s, &target, &p.c, 0x20000, 3, 0);
    skin_draw(s, &target, &p.c, framework | 5, 3, 0);
    expect_picture(s, {}, "missing pieces");
    skin_draw_rect(s, &target, &p.c, framework, 3, 1, &out);
    expect_picture(s, {{target, 0x222222u}}, "by identifier");
    EXPECT_EQ(out.left, 4);
}

TEST(SkinDraw, TiledSourcesRepeatFromTheTopLeft)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    // The grey ramp is 4 pixels: 0, 0x55, 0xAA, 0xFF.
    struct Case {
        const char* what;
        u32 piece;
        Rect target;
        i32 left;   // where the drawn piece starts
        u32 first;  // the first ramp column tiled
        u32 period; // the ramp columns tiled
    } cases[] = {
        // A 4-pixel source in 10 pixels: two copies and 2 pixels of a third.
        {"whole ramp", 2, {3, 1, 13, 3}, 3, 0, 4},
        // A parent piece placed from column 3 takes ramp columns 1 to 3 of
        // its group's source by the same coordinates.
        {"parent's part", 11, {2, 1, 12, 3}, 3, 1, 3},
    };
    for (const Case& c : cases) {
        Owned s(SURFACE_MEMORY, 32, 16, 4);
        fill_all(s, sentinel);
        skin_piece_draw(s, &c.target, p.part(), c.piece, 0);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 16; x++) {
                const bool inside = x >= c.left && x < c.target.right && y >= c.target.top && y < c.target.bottom;
                const u32 grey = 0x55u * (c.first + (u32)(x - c.left) % c.period);
                EXPECT_EQ(s.at(x, y), inside ? 0xFF000000u | grey * 0x010101u : sentinel) << c.what << " " << x << "," << y;
            }
    }
}

TEST(SkinDraw, AdaptivePieceTakesTheFirstChildThatFits)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    struct Case {
        int side;
        int drawn;
        u32 colour;
    } cases[] = {{20, 16, 0xFF0000}, {10, 0, 0}, {24, 24, 0x00FF00}, {40, 32, 0x0000FF}, {31, 24, 0x00FF00}};
    for (const Case& c : cases) {
        Owned s(SURFACE_MEMORY, 32, 48, 48);
        fill_all(s, sentinel);
        const Rect target = {5, 6, 5 + c.side, 6 + c.side};
        skin_piece_draw(s, &target, p.part(), 4, 0);
        if (c.drawn)
            expect_picture(s, {{{5, 6, 5 + c.drawn, 6 + c.drawn}, c.colour}}, "adaptive");
        else
            expect_picture(s, {}, "adaptive, nothing fits");
    }
}

TEST(SkinDraw, FrameRectanglesAndRegions)
{
    for (int dpi : {96, 144}) {
        Prepared p(dpi);
        ASSERT_NE(p.sc, nullptr);
        const i32 inset = dpi == 96 ? 19 : 28;
        const SkinPiece* frame = p.piece(5);
        const Rect outer = {30, 40, 230, 140};
        Rect client, back;
        ASSERT_TRUE(skin_frame_client_rect(frame, &outer, &client));
        EXPECT_EQ(client.left, 30 + inset);
        EXPECT_EQ(client.top, 40 + inset);
        EXPECT_EQ(client.right, 230 - inset);
        EXPECT_EQ(client.bottom, 140 - inset);
        ASSERT_TRUE(skin_frame_outer_rect(frame, &client, &back));
        EXPECT_EQ(memcmp(&back, &outer, sizeof back), 0);
        // Not a frame: the rectangle is copied.
        EXPECT_FALSE(skin_frame_client_rect(p.piece(3), &outer, &client));
        EXPECT_EQ(memcmp(&client, &outer, sizeof client), 0);
        EXPECT_FALSE(skin_frame_outer_rect(p.piece(3), &outer, &back));
        EXPECT_EQ(memcmp(&back, &outer, sizeof back), 0);
        // The region of the nine children is the whole outer rectangle.
        HRGN region = nullptr;
        Rect inner;
        EXPECT_EQ(skin_frame_region(frame, &outer, &region, &inner), SIMPLEREGION);
        ASSERT_NE(region, nullptr);
        RECT box;
        GetRgnBox(region, &box);
        EXPECT_EQ(box.left, 30);
        EXPECT_EQ(box.bottom, 140);
        EXPECT_EQ(inner.left, 30 + inset);
        DeleteObject(region);
        EXPECT_EQ(skin_frame_region(p.piece(3), &outer, &region, &inner), 0);
        EXPECT_EQ(region, nullptr);
    }
}

TEST(SkinDraw, FrameEdgesMeetAtTheMiddleOfAnOverlap)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    const SkinPiece* frame = p.piece(10);
    const u32 tl = 0x0000AA, t = 0x00AA00, tr = 0xAA0000;
    // Drawn whole into 16 pixels, the 10-pixel corners overlap: the later
    // one lies over the earlier one.
    Owned s(SURFACE_MEMORY, 32, 40, 48);
    fill_all(s, sentinel);
    const Rect outer = {20, 30, 36, 60};
    skin_piece_draw(s, &outer, p.part(), 10, 0);
    EXPECT_EQ(pixel_row(s, 30, 19, 37), (std::vector<u32>{sentinel, tl, tl, tl, tl, tl, tl, tr, tr, tr, tr, tr, tr,
                                                          tr, tr, tr, tr, sentinel}));
    // As edges they meet at 6 + 4 / 2 = 8; top and bottom rows split at the
    // middle of their 10-pixel overlap too (bottom corners are placed at the
    // top here). Only the top corners selected, with bounds: drawn at the
    // origin.
    fill_all(s, sentinel);
    Rect bounds;
    skin_frame_draw_edges(s, &outer, frame, 0, 1u << 0 | 1u << 2, &bounds);
    EXPECT_EQ(bounds.left, 20);
    EXPECT_EQ(bounds.top, 30);
    EXPECT_EQ(bounds.right, 36);
    EXPECT_EQ(bounds.bottom, 35);
    expect_picture(s, {{{0, 0, 8, 5}, tl}, {{8, 0, 16, 5}, tr}}, "top corners as edges");
    // Without bounds, in place; the top edge (empty here) and parent
    // pieces without data draw nothing.
    fill_all(s, sentinel);
    skin_frame_draw_edges(s, &outer, frame, 0, 0x1FF, nullptr);
    expect_picture(s, {{{20, 30, 28, 35}, tl}, {{28, 30, 36, 35}, tr}, {{20, 35, 28, 40}, tl}, {{28, 35, 36, 40}, tr}},
                   "every edge");
    (void)t;
}

TEST(SkinDraw, MasksAreCentredInTheirStateColour)
{
    // The left arrow of the built-in horizontal scroll bar: a background in
    // the bar colour and the arrow mask in the glyph colour of the state.
    Prepared p(96, skin_framework_block, skin_colours_light);
    ASSERT_NE(p.sc, nullptr);
    const SkinPiece* arrow = p.piece(1, 0x30003);
    ASSERT_EQ(arrow->kind, PIECE_ASSEMBLY);
    const SkinPiece* glyph = skin_child(arrow, 1);
    ASSERT_EQ(glyph->data_kind, DT_PATDAT);
    const auto* mask = reinterpret_cast<const MaskImage*>(skin_entries(glyph)[glyph->data_count]);
    ASSERT_EQ(mask->bits, 8);
    const u8* cov = reinterpret_cast<const u8*>(mask + 1);
    const int mw = mask->width, mh = mask->height;
    const u32 back = skin_colours_light[28], ink = skin_colours_light[14];
    Owned s(SURFACE_MEMORY, 32, 32, 32);
    fill_all(s, sentinel);
    const Rect target = {0, 0, 15, 15};
    skin_piece_draw(s, &target, p.part(0x30003), 1, 1);
    const int x0 = (15 - mw) >> 1, y0 = (15 - mh) >> 1;
    int full = 0;
    for (int y = 0; y < 15; y++)
        for (int x = 0; x < 15; x++) {
            const bool in = x >= x0 && x < x0 + mw && y >= y0 && y < y0 + mh;
            const u8 c = in ? cov[(y - y0) * mw + (x - x0)] : 0;
            const u32 v = s.at(x, y) & 0xFFFFFF;
            if (c == 0) {
                EXPECT_EQ(v, back) << x << "," << y;
            } else if (c == 255) {
                EXPECT_EQ(v, ink) << x << "," << y;
            }
            for (int ch = 0; ch < 3; ch++) {
                const u32 k = v >> (8 * ch) & 0xFF;
                EXPECT_TRUE(k >= (ink >> (8 * ch) & 0xFF) && k <= (back >> (8 * ch) & 0xFF)) << x << "," << y;
            }
            full += c == 255;
        }
    EXPECT_GE(full, 2); // the arrow's widest column
    EXPECT_EQ(s.at(15, 0), sentinel);
}

TEST(SkinDraw, TextsInPieceColours)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    Owned s(SURFACE_DIB, 32, 40, 20);
    ASSERT_NE(s->dc, nullptr);
    surface_select_font(s, p.sc->fonts[0]);
    const Rect target = {0, 0, 40, 20};
    fill_all(s, 0xFFFFFF);
    skin_draw_part_text(s, &target, p.part(), 8, 0, DT_SINGLELINE, L"WWW"); // no colours: no text
    for (int y = 0; y < 20; y++) EXPECT_EQ(row_count(s, y, 0xFFFFFF), 40) << y;
    skin_draw_textf(s, &target, &p.c, framework, 3, 5, DT_SINGLELINE, L"%ls%d", L"W", 7);
    int changed = 0;
    for (int y = 0; y < 20; y++)
        for (int x = 0; x < 40; x++) {
            const u32 v = s.at(x, y) & 0xFFFFFF;
            if (v == 0xFFFFFF) continue;
            changed++;
            // Text in 0x222222 over white: no channel darker than the text.
            for (int ch = 0; ch < 3; ch++) EXPECT_GE(v >> (8 * ch) & 0xFF, 0x22u) << x << "," << y;
        }
    EXPECT_GT(changed, 10);
}

TEST(SkinDraw, VectorPiecesRunWithTheCallersParameters)
{
    Prepared p;
    ASSERT_NE(p.sc, nullptr);
    Owned s(SURFACE_MEMORY, 32, 64, 16);
    struct Case {
        u32 piece;
        float width;
        u32 entry;
        int drawn;
    } cases[] = {{9, 7, 0, 7}, {9, 12, 0, 12}, {9, 7, 1, 0}, {3, 7, 0, 0}};
    for (const Case& c : cases) {
        fill_all(s, 0);
        skin_vector_draw(s, 64, 16, false, &p.c, framework, c.piece, &c.width, 1, c.entry);
        EXPECT_EQ(row_count(s, 0, 0xFFFFFFFFu), c.drawn) << c.piece << " " << c.width;
        EXPECT_EQ(row_count(s, 1, 0), 64);
    }
}

} // namespace
