// Bidirectional text: levels of mixed strings (numbers, brackets, marks,
// both base directions) and the visual order of their lines, worked out by
// hand from the rules of the level resolution; then Tahoma lines of mixed
// text placed in that order, brackets shown mirrored, and the caret keys
// and clicks stepping through a mixed line on the screen.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/tests/cpu_time.h"
#include "history/tests/support/histcanvas.h"
#include "text/tests/text_layer_fixture.h"
#include "text/textbidi.h"
#include "document/tilegrid.h"
#include "pixel/tilegrid_record.h"
#include "text/textedit.h"
#include "text/textlayout.h"
#include "view/overlay.h"
#include "view/viewrecord.h"

namespace {

// Hebrew letters (R), an Arabic letter (AL) and Arabic-Indic digits (AN)
// spelt as capitals and marks: A B C D Hebrew alef to dalet, Y beh,
// 1 2 (after '#') Arabic-Indic one and two, '^' a Hebrew point (NSM).
std::vector<u32> spell(const char* s)
{
    std::vector<u32> out;
    for (const char* p = s; *p; p++) {
        switch (*p) {
        case 'A': out.push_back(0x05D0); break;
        case 'B': out.push_back(0x05D1); break;
        case 'C': out.push_back(0x05D2); break;
        case 'D': out.push_back(0x05D3); break;
        case 'Y': out.push_back(0x0628); break;
        case '^': out.push_back(0x05B0); break;
        case '#':
            p++;
            out.push_back(0x0660 + (u32)(*p - '0'));
            break;
        default: out.push_back((u8)*p);
        }
    }
    return out;
}

std::string levels_of(const std::vector<u32>& cps, bool rtl, bool* mixed)
{
    std::vector<u8> lv(cps.size());
    *mixed = text_bidi_levels(cps.data(), (u32)cps.size(), rtl, lv.data());
    std::string s;
    for (u8 l : lv) s += (char)('0' + l);
    return s;
}

std::vector<u32> order_of(const std::string& levels)
{
    std::vector<TextBidiUnit> u;
    for (char c : levels) u.push_back({(u8)(c - '0'), 0, 0});
    std::vector<u32> order;
    EXPECT_TRUE(text_bidi_order(u.data(), (u32)u.size(), &order));
    return order;
}

TEST(TextBidi, LevelsAndOrderOfMixedStrings)
{
    struct Case {
        const char* text;
        bool rtl;
        const char* levels;
        std::vector<u32> order;
    } const cases[] = {
        // Nothing right to left: all level 0, logical order.
        {"ab 12 (c)", false, "000000000", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        // The space between L and R takes the start class L.
        {"ab AB", false, "00011", {0, 1, 2, 4, 3}},
        // Digits after a Latin word become L; the space before the Hebrew
        // word stays at 0.
        {"ab 12 AB", false, "00000011", {0, 1, 2, 3, 4, 5, 7, 6}},
        // Digits inside Hebrew: the spaces between R and EN become R, the
        // number goes one level above its text and keeps its own order.
        {"AB 12 CD", false, "11122111", {7, 6, 5, 3, 4, 2, 1, 0}},
        // Arabic letter with Arabic-Indic digits (AN) and with European
        // digits after it (W2 makes them AN).
        {"Y#1#2", false, "122", {1, 2, 0}},
        {"Y12", false, "122", {1, 2, 0}},
        // A plus between two numbers joins them (W4), a dollar before a
        // number is part of it (W5).
        {"A 1+2", false, "11222", {2, 3, 4, 1, 0}},
        {"A $12", false, "11222", {2, 3, 4, 1, 0}},
        // A comma between a number and a letter is a neutral.
        {"A 1,B", false, "11211", {4, 3, 2, 1, 0}},
        // Brackets round a Hebrew letter in Latin text take the Latin
        // context; round it after a Hebrew letter, its direction.
        {"a(B)c", false, "00100", {0, 1, 2, 3, 4}},
        {"A(B)c", false, "11110", {3, 2, 1, 0, 4}},
        // A closing bracket of another pair empties the stack: the last
        // ')' pairs with nothing and, at the end, takes the start class.
        {"A(B]C)", false, "111110", {4, 3, 2, 1, 0, 5}},
        // A mark takes the class of the letter before it.
        {"aA^b", false, "0110", {0, 2, 1, 3}},
        // Right-to-left layout: Latin at 2, Hebrew and neutrals between at 1.
        {"ab AB", true, "22111", {4, 3, 2, 0, 1}},
        {"AB 12", true, "11122", {3, 4, 2, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        bool mixed = false;
        const std::string lv = levels_of(spell(c.text), c.rtl, &mixed);
        EXPECT_EQ(lv, c.levels);
        EXPECT_EQ(mixed, c.rtl || std::string(c.levels).find_first_not_of('0') != std::string::npos);
        EXPECT_EQ(order_of(lv), c.order);
    }
}

// The stack holds 64 opening brackets: with 64 the innermost pair round a
// Hebrew letter after Hebrew text is found and its closing bracket takes the
// letter's direction; a 65th ends the pairing and the closer, before a Latin
// letter, takes the start class.
TEST(TextBidi, SixtyFifthOpeningBracketEndsThePairing)
{
    for (int opens : {64, 65}) {
        SCOPED_TRACE(opens);
        std::string s = "A";
        s.append((size_t)opens, '(');
        s += "B)c";
        bool mixed = false;
        const std::string lv = levels_of(spell(s.c_str()), false, &mixed);
        EXPECT_EQ(lv[lv.size() - 2], opens == 64 ? '1' : '0');
        EXPECT_EQ(lv[lv.size() - 3], '1'); // B
    }
}

// A paragraph of many bracket pairs (runs of 63 nested ones between two
// Hebrew letters, nothing strong inside) costs about its length: each pair
// finds its context without walking back over the pairs before it. The
// brackets between the letters all take their direction.
TEST(TextBidi, ManyBracketPairsCostTheirLength)
{
    std::vector<u32> cps = {0x05D0};
    for (int k = 0; k < 500; k++) {
        cps.insert(cps.end(), 63, '(');
        cps.insert(cps.end(), 63, ')');
    }
    cps.push_back(0x05D1);
    // Between, a pair holding a Latin letter takes L; one holding a Hebrew
    // letter after a Latin word takes that context, L, round the letter.
    const std::vector<u32> tail = spell("(b) c (A)");
    cps.insert(cps.end(), tail.begin(), tail.end());
    std::vector<u8> lv(cps.size());
    const u64 t0 = cpu_thread_ms();
    for (int i = 0; i < 4; i++) ASSERT_TRUE(text_bidi_levels(cps.data(), (u32)cps.size(), i & 1, lv.data()));
    EXPECT_LT(cpu_thread_ms() - t0, 100u) << "bracket pairing is not linear";
    ASSERT_TRUE(text_bidi_levels(cps.data(), (u32)cps.size(), false, lv.data()));
    const size_t n = cps.size();
    for (size_t i = 0; i + tail.size() < n; i++) ASSERT_EQ(lv[i], 1u) << i;
    std::string end;
    for (size_t i = n - tail.size(); i < n; i++) end += (char)('0' + lv[i]);
    EXPECT_EQ(end, "000000010");
}

// A ruby group whose base mixes levels is reordered inside itself and
// moves as one unit; a horizontal-in-vertical group likewise.
TEST(TextBidi, GroupsMoveAsOneUnit)
{
    // Levels 1 1 [1 0 within ruby 1] 1: the ruby unit takes level 1 of its
    // first glyph and moves as one between the units around it; inside, its
    // level-0 glyph stays after its level-1 glyph.
    const TextBidiUnit units[] = {{1, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 0, 0}};
    std::vector<u32> order;
    ASSERT_TRUE(text_bidi_order(units, 5, &order));
    EXPECT_EQ(order, (std::vector<u32>{4, 2, 3, 1, 0}));
    const TextBidiUnit hinv[] = {{1, 0, 0}, {1, 0, 7}, {1, 0, 7}, {1, 0, 0}};
    ASSERT_TRUE(text_bidi_order(hinv, 4, &order));
    EXPECT_EQ(order, (std::vector<u32>{3, 2, 1, 0}));
    const TextBidiUnit hinv_mixed[] = {{0, 0, 0}, {0, 0, 7}, {1, 0, 7}, {1, 0, 7}, {0, 0, 0}};
    ASSERT_TRUE(text_bidi_order(hinv_mixed, 5, &order));
    EXPECT_EQ(order, (std::vector<u32>{0, 1, 3, 2, 4}));
}

struct TextBidiLayout : TahomaTextTest {};

u16 cmap(u32 cp)
{
    ttlib_lock();
    FontFamily* f = nullptr;
    EXPECT_EQ(ttlib_family_find(&f, L"Tahoma", false), 0u);
    FontFace* face = nullptr;
    u32 bits = 0;
    EXPECT_EQ(ttlib_face_open(&face, &bits, f), 0u);
    const u16 id = ttlib_cmap_lookup(face, cp);
    ttlib_unlock();
    return id;
}

// A Hebrew word in a Latin line is placed right to left; the brackets
// round a Hebrew letter after Hebrew text show as their partners; the line
// is as wide as the same glyphs in logical order.
TEST_F(TextBidiLayout, MixedLineIsPlacedInVisualOrder)
{
    HistCanvas hc(600, 200);
    TextSpec s;
    s.text = L"ab \x05D0\x05D1\x05D2 (\x05D3) c";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = text_layout_get(l->text);
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->line_count, 1u);
    const TextGlyph* g = lay->glyphs;
    // Logical 0..11: a b ' ' A B C ' ' ( D ) ' ' c; A..) at level 1.
    for (u32 i : {3u, 4u, 5u, 6u, 7u, 8u, 9u}) {
        EXPECT_EQ(text_glyph_level(g[i].state), 1u) << i;
        EXPECT_TRUE(g[i].flags & TEXT_GLYPH_RTL) << i;
    }
    for (u32 i : {0u, 1u, 2u, 10u, 11u}) EXPECT_EQ(text_glyph_level(g[i].state), 0u) << i;
    // Visual: a b ' ' ) D ( ' ' C B A ' ' c.
    const u32 visual[] = {0, 1, 2, 9, 8, 7, 6, 5, 4, 3, 10, 11};
    for (u32 k = 0; k + 1 < 12; k++) EXPECT_LT(g[visual[k]].x, g[visual[k + 1]].x) << k;
    for (u32 k = 0; k < 12; k++) EXPECT_EQ(g[k].at_visual, visual[k]) << k;
    // Each glyph starts where the one before it on the screen ends.
    for (u32 k = 0; k + 1 < 12; k++) EXPECT_NEAR(g[visual[k]].x + g[visual[k]].cell, g[visual[k + 1]].x, 1e-3) << k;
    EXPECT_EQ(g[7].glyph, cmap(')'));
    EXPECT_EQ(g[9].glyph, cmap('('));
    EXPECT_EQ(g[0].glyph, cmap('a'));
}

// Right from the line's start walks the stops on the screen: through the
// Latin word, then into the Hebrew word from its left end (its logical
// end) to its right end; Left walks back the same way; clicking on each
// stop's caret place gives that stop.
TEST_F(TextBidiLayout, CaretStepsThroughAMixedLineOnTheScreen)
{
    HistCanvas hc(600, 200);
    TextSpec s;
    s.text = L"abc \x05D0\x05D1\x05D2";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 0, 0));
    const TextLaidOut* lay = text_layout_get(l->text);
    ASSERT_NE(lay, nullptr);
    const u32 right[] = {1, 2, 3, 4 + 3, 4 + 2, 4 + 1, 4, 4};
    double last = -1;
    for (u32 want : right) {
        ASSERT_TRUE(textlayer_caret_move(hc.c, VK_RIGHT, false));
        EXPECT_EQ(text_edit.caret, want);
        TextCaretPlace p;
        ASSERT_TRUE(text_caret_place(text_layout_get(l->text), text_edit.caret, &p));
        if (want != 4 || last < p.along) {
            EXPECT_GT(p.along, last) << want;
        }
        last = p.along;
        // A click on the caret's place puts the caret there.
        const double cx = s.origin[0] + p.point[0] + 0.01, cy = s.origin[1] + p.point[1] + 5;
        EXPECT_EQ(text_caret_at(l->text, 10, cx, cy), want);
    }
    // The caret at the Hebrew word's logical start shows at the line's
    // right end, the one at its logical end right after the space.
    TextCaretPlace p4, p7, p3;
    lay = text_layout_get(l->text);
    ASSERT_TRUE(text_caret_place(lay, 4, &p4));
    ASSERT_TRUE(text_caret_place(lay, 7, &p7));
    ASSERT_TRUE(text_caret_place(lay, 3, &p3));
    EXPECT_NEAR(p4.along, lay->lines[0].extent, 1e-3);
    EXPECT_NEAR(p7.along, lay->glyphs[3].x + lay->glyphs[3].cell, 1e-3);
    EXPECT_LT(p3.along, p7.along);
    const u32 left[] = {5, 6, 7, 3, 2, 1, 0, 0};
    for (u32 want : left) {
        ASSERT_TRUE(textlayer_caret_move(hc.c, VK_LEFT, false));
        EXPECT_EQ(text_edit.caret, want);
    }
    // Shift extends on the screen as well.
    ASSERT_TRUE(textlayer_caret_set(hc.c, 3, 3));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_RIGHT, true));
    EXPECT_EQ(text_edit.caret, 7u);
    EXPECT_EQ(text_edit.anchor, 3u);
    textlayer_edit_end(hc.c);
}

// The layer's pixels show an Arabic word right to left: of beh (one dot
// below) then teh (two dots above), teh is drawn on the left, so the ink
// below the baseline lies right of the boundary between their cells and
// the ink high above it left of that boundary.
TEST_F(TextBidiLayout, ArabicWordRendersRightToLeft)
{
    HistCanvas hc(600, 300);
    TextSpec s;
    s.text = L"a\x0628\x062A";
    s.size = 12000;
    s.origin[0] = 40;
    s.origin[1] = 60;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = text_layout_get(l->text);
    ASSERT_NE(lay, nullptr);
    const TextGlyph* g = lay->glyphs;
    ASSERT_NE(g[1].glyph, 0) << "Tahoma has no beh";
    ASSERT_LT(g[2].x, g[1].x) << "teh is not left of beh";
    const TextLine& ln = lay->lines[0];
    const double em = ln.ascent + ln.descent;
    const i32 baseline = (i32)std::lround(s.origin[1] + ln.box[3] - ln.descent);
    const i32 left = (i32)std::floor(s.origin[0] + g[2].x), mid = (i32)std::lround(s.origin[0] + g[1].x),
              right = (i32)std::ceil(s.origin[0] + g[1].x + g[1].cell);
    auto inked = [&](i32 x0, i32 x1, i32 y0, i32 y1) {
        u32 n = 0;
        for (i32 y = y0; y < y1; y++)
            for (i32 x = x0; x < x1; x++)
                if ((tilegrid_read_pixel(l->levels[0], x, y) >> 48) > 0x2000) n++;
        return n;
    };
    // Tahoma's dots: below from 0.1 to 0.17 em under the baseline, above
    // from 0.33 to 0.4 em over it; the letters' bodies stay lower.
    const i32 below = baseline + (i32)(0.08 * em), bottom = baseline + (i32)(0.3 * em);
    const i32 high = baseline - (i32)(0.37 * em), top = baseline - (i32)(0.5 * em);
    EXPECT_GT(inked(mid, right, below, bottom), 20u) << "no dot below on the right";
    EXPECT_EQ(inked(left, mid, below, bottom), 0u) << "a dot below on the left";
    EXPECT_GT(inked(left, mid, top, high), 20u) << "no dots above on the left";
    EXPECT_EQ(inked(mid, right, top, high), 0u) << "dots above on the right";
}

// A selection from the Latin word into the Hebrew word is two stretches
// on the screen: the end of the Latin word with the space, and the start
// of the Hebrew word at the line's right end; one mark each.
TEST_F(TextBidiLayout, SelectionMarksEachStretchOnTheScreen)
{
    HistCanvas hc(600, 200);
    TextSpec s;
    s.text = L"abc \x05D0\x05D1\x05D2";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    auto* v = new ViewRecord();
    v->canvas = hc.c;
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 5, 2)); // "c", the space, alef
    EXPECT_EQ(textlayer_overlay_draw(v, set, nullptr), 1u << 5);
    std::vector<const OverlayItem*> marks;
    for (auto* it = (const OverlayItem*)set->lists[5].first; it; it = it->next)
        if (it->kind == (u32)OVERLAY_QUAD) marks.push_back(it);
    const TextLaidOut* lay = l->text->laid;
    ASSERT_EQ(marks.size(), 2u);
    const TextGlyph* g = lay->glyphs;
    EXPECT_NEAR(marks[0]->point[0].x, 20.0 + g[2].x, 1e-4);
    EXPECT_NEAR(marks[0]->point[1].x, 20.0 + g[3].x + g[3].cell, 1e-4);
    EXPECT_NEAR(marks[1]->point[0].x, 20.0 + g[4].x, 1e-4);
    EXPECT_NEAR(marks[1]->point[1].x, 20.0 + lay->lines[0].extent, 1e-4);
    textlayer_edit_end(hc.c);
    overlay_set_free(&set);
    delete v;
}

} // namespace
