// Text layout and text layer rendering with the real font engine and
// Tahoma: line widths are the glyph advances at the style's scale, lines
// break at the box length and at line breaks, the eight modes align and
// stack lines as they say, caret slots come from the glyph cells; the layer
// renders ink only inside the laid-out box, one blob per glyph, bold and
// oblique and the colour's coverage curve show in the pixels, an empty text
// leaves no tiles, undo takes the ink away, and any worker count paints the
// same tiles.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "pixel/tilegrid_record.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/layerops_fixture.h"
#include "text/engines.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/richtext.h"
#include "text/textlayout.h"
#include "text/textnew.h"
#include "foundation/tests/cpu_time.h"
#include "text/tests/font_facts.h"
#include "text/tests/font_support.h"
#include "text/tests/text_layer_fixture.h"
#include "text/tests/richtext_support.h"
#include "text/ttlib.h"
#include "view/overlay.h"
#include "view/viewrecord.h"

namespace {

// Tahoma's GPOS kerning of a pair of characters, design units, as
// fontTools reads the font (the kern feature's pair adjustments); the pairs
// of a text are read at once and kept.
std::map<std::string, std::string> g_tahoma_kerns;

std::string kern_query(wchar_t a, wchar_t b)
{
    char q[32];
    snprintf(q, sizeof q, "kern:%X:%X", (unsigned)a, (unsigned)b);
    return q;
}

void tahoma_kerns_of(const wchar_t* s)
{
    std::vector<std::string> queries;
    for (const wchar_t* p = s; p[0] && p[1]; p++)
        if (!g_tahoma_kerns.count(kern_query(p[0], p[1]))) queries.push_back(kern_query(p[0], p[1]));
    if (queries.empty()) return;
    for (const auto& [k, v] : fonttest::font_facts(TAHOMA_UNIX, queries)) g_tahoma_kerns[k] = v;
}

int tahoma_kern(wchar_t a, wchar_t b)
{
    if (!a || !b) return 0;
    const wchar_t pair[3] = {a, b, 0};
    tahoma_kerns_of(pair);
    return fonttest::fact(g_tahoma_kerns, kern_query(a, b));
}

// The sum of the engine's advance widths of the text's glyphs with the
// font's kerning, design units.
double design_advance(const wchar_t* s, u32 style_bits = 0)
{
    ttlib_lock();
    FontFamily* f = nullptr;
    EXPECT_EQ(ttlib_family_find(&f, L"Tahoma", false), 0u);
    FontFace* face = nullptr;
    u32 bits = style_bits;
    EXPECT_EQ(ttlib_face_open(&face, &bits, f), 0u);
    if (!style_bits) tahoma_kerns_of(s);
    double sum = 0;
    for (const wchar_t* p = s; *p; p++) {
        GlyphOutline o = {};
        const ErrorCode e = ttlib_glyph_outline(face, ttlib_cmap_lookup(face, *p), 2, &o);
        EXPECT_TRUE(e == 0 || e == 0xE0030025u) << "glyph of " << (int)*p;
        sum += o.advance_width;
        if (p[1] && !style_bits) sum += tahoma_kern(p[0], p[1]);
    }
    ttlib_unlock();
    return sum;
}

// Text units per design unit of Tahoma at `size` hundredths.
double tahoma_scale(i32 size)
{
    ttlib_lock();
    FontFamily* f = nullptr;
    EXPECT_EQ(ttlib_family_find(&f, L"Tahoma", false), 0u);
    FontFace* face = nullptr;
    u32 bits = 0;
    EXPECT_EQ(ttlib_face_open(&face, &bits, f), 0u);
    FaceMetrics m = {};
    EXPECT_EQ(ttlib_face_metrics(face, &m), 0u);
    ttlib_unlock();
    const double em = std::fabs((double)(i16)m.typo_ascender) + std::fabs((double)(i16)m.typo_descender);
    EXPECT_GT(em, 0);
    return size * 0.01 / em;
}

// Tahoma alone, whatever the machine has installed.
struct TextLayoutTest : TahomaTextTest {};

// Alpha (0..0x4000) of a level-0 pixel.
u32 alpha_at(const Layer* l, i32 x, i32 y) { return (u32)(tilegrid_read_pixel(l->levels[0], x, y) >> 48); }

struct Ink {
    i32 left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN; // inclusive
    u64 sum = 0;
    u32 pixels = 0;
};

Ink ink_of(const Layer* l, const Rect& area)
{
    Ink k;
    for (i32 y = area.top; y < area.bottom; y++)
        for (i32 x = area.left; x < area.right; x++) {
            const u32 a = alpha_at(l, x, y);
            if (!a) continue;
            k.sum += a;
            k.pixels++;
            k.left = std::min(k.left, x);
            k.right = std::max(k.right, x);
            k.top = std::min(k.top, y);
            k.bottom = std::max(k.bottom, y);
        }
    return k;
}

// Blobs of pixels above half coverage, 8-connected.
int blobs(const Layer* l, const Rect& area)
{
    const i32 w = area.right - area.left, h = area.bottom - area.top;
    std::vector<u8> seen((size_t)w * h, 0);
    int count = 0;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            if (seen[(size_t)y * w + x] || alpha_at(l, area.left + x, area.top + y) < 0x2000) continue;
            count++;
            std::vector<std::pair<i32, i32>> stack = {{x, y}};
            seen[(size_t)y * w + x] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                for (i32 dy = -1; dy <= 1; dy++)
                    for (i32 dx = -1; dx <= 1; dx++) {
                        const i32 qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h || seen[(size_t)qy * w + qx]) continue;
                        if (alpha_at(l, area.left + qx, area.top + qy) < 0x2000) continue;
                        seen[(size_t)qy * w + qx] = 1;
                        stack.push_back({qx, qy});
                    }
            }
        }
    return count;
}

TEST_F(TextLayoutTest, LineWidthIsTheSumOfTheAdvancesAtTheStyleScale)
{
    HistCanvas hc(400, 200);
    for (const wchar_t* s : {L"Hello", L"l l l", L"WAVE yo", L"\u00c5ngstr\u00f6m"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(s)));
        TextSpec spec;
        spec.text = s;
        Layer* l = text_layer(hc.c, spec);
        ASSERT_NE(l, nullptr);
        const TextLaidOut* lay = l->text->laid;
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->line_count, 1u);
        const TextLine& ln = lay->lines[0];
        const double want = design_advance(s) * tahoma_scale(spec.size);
        EXPECT_GT(want, 10.0);
        EXPECT_NEAR(ln.width, want, 1e-3);
        EXPECT_NEAR(ln.box[2] - ln.box[0], want, 1e-3);
        // The line is as high as the style's size: ascent plus descent.
        EXPECT_NEAR(ln.height, 40.0, 1e-3);
        // Each glyph starts where the advances before it end.
        double pen = 0;
        for (u32 i = 0; i < lay->glyph_count; i++) {
            EXPECT_NEAR(lay->glyphs[i].x, pen, 1e-3) << i;
            const wchar_t one[2] = {s[i], 0};
            pen += (design_advance(one) + tahoma_kern(s[i], s[i + 1])) * tahoma_scale(spec.size);
        }
    }
}

TEST_F(TextLayoutTest, LinesEndAtLineBreaksAndNotAtTheFrame)
{
    HistCanvas hc(600, 300);
    const double scale = tahoma_scale(4000);
    // A frame narrower than the text does not wrap it: the paragraph is one
    // line, as wide as its advances.
    TextSpec s;
    s.text = L"aaa bbb ccc";
    s.hlen = design_advance(L"aaa bbb") * scale + 1;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = l->text->laid;
    ASSERT_EQ(lay->line_count, 1u);
    EXPECT_EQ(lay->lines[0].first_glyph, 0u);
    EXPECT_EQ(lay->lines[0].end_glyph, 11u);
    EXPECT_NEAR(lay->lines[0].extent, design_advance(L"aaa bbb ccc") * scale, 1e-3);
    // Nor a long word in a tiny frame.
    TextSpec w;
    w.text = L"mmmmmmmmmm";
    w.hlen = 0.5;
    l = text_layer(hc.c, w);
    lay = l->text->laid;
    EXPECT_EQ(lay->line_count, 1u);
    // Vertical text neither, in a frame shorter than the column.
    TextSpec v = s;
    v.layout = 5;
    v.vlen = 3;
    l = text_layer(hc.c, v);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text->laid->line_count, 1u);
    // Line breaks end lines; the break itself is on no line.
    TextSpec b;
    b.text = L"ab\ncd\r\nef";
    l = text_layer(hc.c, b);
    lay = l->text->laid;
    ASSERT_EQ(lay->line_count, 3u);
    EXPECT_EQ(lay->lines[0].end_glyph, 2u);
    EXPECT_EQ(lay->lines[1].first_glyph, 3u);
    EXPECT_EQ(lay->lines[1].end_glyph, 5u);
    EXPECT_EQ(lay->lines[2].first_glyph, 7u);
    EXPECT_NEAR(lay->lines[2].box[1], 80.0, 1e-6);
}

TEST_F(TextLayoutTest, ModesAlignAndStackLines)
{
    HistCanvas hc(600, 600);
    struct Case {
        u8 layout;
        double hlen, vlen;
        const char* what;
    } const cases[] = {
        {1, 0, 0, "left"},           {2, 0, 0, "centre on the origin"}, {3, 0, 0, "right of the origin"},
        {2, 300, 0, "centre in the box"}, {3, 300, 0, "right in the box"}, {5, 0, 0, "vertical top"},
        {6, 0, 0, "vertical centre"}, {7, 0, 400, "vertical bottom of the box"}, {8, 200, 0, "vertical box"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TextSpec s;
        s.text = L"Abc\nde";
        s.layout = k.layout;
        s.hlen = k.hlen;
        s.vlen = k.vlen;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        const TextLaidOut* lay = l->text->laid;
        ASSERT_EQ(lay->line_count, 2u);
        const TextLine &a = lay->lines[0], &b = lay->lines[1];
        if (k.layout <= 4) {
            EXPECT_FALSE(lay->vertical);
            EXPECT_NEAR(b.box[1], a.box[3], 1e-9) << "the second line below the first";
            for (const TextLine* ln : {&a, &b}) {
                const double want = k.layout == 1 ? 0
                                    : k.layout == 2 ? (k.hlen > 0 ? (k.hlen - ln->extent) / 2 : -ln->extent / 2)
                                                    : (k.hlen > 0 ? k.hlen - ln->extent : -ln->extent);
                EXPECT_NEAR(ln->box[0], want, 1e-4);
            }
        } else {
            EXPECT_TRUE(lay->vertical);
            EXPECT_NEAR(b.box[2], a.box[0], 1e-9) << "the second column left of the first";
            EXPECT_NEAR(a.box[2], k.hlen, 1e-9) << "the first column at the box's right edge";
            EXPECT_NEAR(a.width, 40.0, 1e-3) << "a column is as wide as the size";
            // Latin letters turn sideways: the column's length is their advances.
            EXPECT_NEAR(a.height, design_advance(L"Abc") * tahoma_scale(4000), 1e-3);
            for (const TextLine* ln : {&a, &b}) {
                const double want = k.layout == 6 ? -ln->extent / 2 : k.layout == 7 ? k.vlen - ln->extent : 0;
                EXPECT_NEAR(ln->box[1], want, 1e-4);
            }
            // A sideways "l" inks along the column, not across it.
            EXPECT_GT(lay->ink[3] - lay->ink[1], 0);
        }
    }
}

TEST_F(TextLayoutTest, CaretSlotsFromGlyphCells)
{
    HistCanvas hc(600, 300);
    TextSpec s;
    s.text = L"Hello\nworld";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = l->text->laid;
    ASSERT_EQ(lay->line_count, 2u);
    const TextGlyph* g = lay->glyphs;
    const double mid1 = (g[1].x + g[2].x) / 2; // middle of "e"
    struct Case {
        const char* what;
        double x, y;
        u32 slot;
    } const cases[] = {
        {"before the text", -5, 10, 0},
        {"just past the middle of e", mid1 + 0.01, 10, 2},
        {"on the middle of e", mid1, 10, 1},
        {"past the end of the first line", 500, 10, 5},
        {"start of the second line", 0.5, 45, 6},
        {"below the last line", 1000, 500, 11},
        {"above the first line", -1, -20, 0},
    };
    for (const Case& k : cases) EXPECT_EQ(text_slot_at(lay, k.x, k.y), k.slot) << k.what;
    // Through the canvas: the origin (20, 30) is undone first.
    EXPECT_EQ(text_caret_at(l->text, 10, 20 + mid1 + 0.01, 40), 2u);
    // The caret's place is the glyph's start, then the line's end.
    TextCaretPlace p;
    ASSERT_TRUE(text_caret_place(lay, 2, &p));
    EXPECT_EQ(p.line, 0u);
    EXPECT_NEAR(p.point[0], g[2].x, 1e-6);
    ASSERT_TRUE(text_caret_place(lay, 5, &p));
    EXPECT_NEAR(p.point[0], lay->lines[0].extent, 1e-6);
    ASSERT_TRUE(text_caret_place(lay, 6, &p));
    EXPECT_EQ(p.line, 1u);
    EXPECT_NEAR(p.point[1], lay->lines[1].box[1], 1e-6);
}

// The caret keys: Home and End within the paragraph, Left and Right by a
// character, Up and Down to the same place on the line before or after
// (Right and Left change columns in vertical text); Shift keeps the anchor.
TEST_F(TextLayoutTest, CaretKeysMoveAlongAndBetweenLines)
{
    HistCanvas hc(600, 300);
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        TextSpec s;
        s.text = L"aaa\naaa";
        s.layout = layout;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        const bool v = layout >= 5;
        const u32 up = v ? VK_RIGHT : VK_UP, down = v ? VK_LEFT : VK_DOWN, back = v ? VK_UP : VK_LEFT;
        struct Step {
            u32 vk;
            bool extend;
            u32 caret, anchor;
        } const steps[] = {
            {VK_HOME, false, 4, 4}, {VK_END, false, 7, 7}, {back, false, 6, 6}, {up, false, 2, 2},
            {up, false, 2, 2},      {down, true, 6, 2},    {VK_HOME, false, 4, 4}, {back, false, 3, 3},
        };
        for (const Step& k : steps) {
            ASSERT_TRUE(textlayer_caret_move(hc.c, k.vk, k.extend));
            EXPECT_EQ(text_edit.caret, k.caret) << k.vk;
            EXPECT_EQ(text_edit.anchor, k.anchor) << k.vk;
        }
        textlayer_edit_end(hc.c);
    }
}

// DejaVu Serif makes one glyph of "fi": the caret keys step over the
// ligature as over one character (a stop inside it would show after the
// ligature and put typed text between its letters), in horizontal and
// vertical text, with and without Shift.
struct LigatureCaretTest : TahomaTextTest {
    void SetUp() override
    {
        TahomaTextTest::SetUp();
        ttlib_shutdown();
        fonts.set(L"DejaVu Serif (TrueType)", L"Z:\\usr\\share\\fonts\\truetype\\dejavu\\DejaVuSerif.ttf");
        ASSERT_EQ(ttlib_init(), 0);
    }
};

TEST_F(LigatureCaretTest, CaretKeysStepOverALigature)
{
    HistCanvas hc(600, 600);
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        TextSpec s;
        s.text = L"afib";
        s.layout = layout;
        s.family = L"DejaVu Serif";
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        const TextLaidOut* lay = l->text->laid;
        ASSERT_NE(lay, nullptr);
        ASSERT_TRUE(lay->glyphs[1].flags & TEXT_GLYPH_LIGATURE) << "DejaVu Serif no longer joins fi";
        ASSERT_TRUE(lay->glyphs[2].flags & TEXT_GLYPH_CONTINUES);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        const bool v = layout >= 5;
        const u32 back = v ? VK_UP : VK_LEFT, on = v ? VK_DOWN : VK_RIGHT;
        ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
        struct Step {
            u32 vk;
            bool extend;
            u32 caret, anchor;
        } const steps[] = {
            {on, false, 3, 3}, {back, false, 1, 1}, {on, true, 3, 1}, {on, false, 4, 4}, {back, true, 3, 4},
            {back, false, 1, 1},
        };
        for (const Step& k : steps) {
            ASSERT_TRUE(textlayer_caret_move(hc.c, k.vk, k.extend));
            EXPECT_EQ(text_edit.caret, k.caret) << k.vk;
            EXPECT_EQ(text_edit.anchor, k.anchor) << k.vk;
        }
        // Typed after the ligature, the letter goes after its i.
        ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
        ASSERT_TRUE(textlayer_caret_move(hc.c, on, false));
        ASSERT_EQ(textlayer_type_unit(hc.c, L'x'), 0u);
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"afixb");
        textlayer_edit_end(hc.c);
    }
}

// A colour change between the f and the i of DejaVu Serif's "fi" ligature
// sets the two letters apart, each in its own colour (one ligature glyph
// takes its first letter's colour); in one colour they still join.
TEST_F(LigatureCaretTest, ColourChangeInsideALigatureSetsItsLettersApart)
{
    HistCanvas hc(600, 300);
    TextSpec s;
    s.text = L"x";
    s.family = L"DejaVu Serif";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    for (u32 second : {0x000000u, 0x0000FFu}) {
        SCOPED_TRACE(second);
        TextRich r = rt_make({{L"af", rt_style(4000, 0, L"DejaVu Serif")},
                              {L"ib", rt_style(4000, second, L"DejaVu Serif")}});
        ASSERT_EQ(text_rich_assign(l->text, r), 0u);
        ASSERT_EQ(text_relayout(l->text), 0);
        const TextLaidOut* lay = l->text->laid;
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->glyph_count, 4u);
        const bool apart = second != 0;
        EXPECT_EQ((lay->glyphs[1].flags & TEXT_GLYPH_LIGATURE) != 0, !apart);
        EXPECT_EQ((lay->glyphs[2].flags & TEXT_GLYPH_CONTINUES) != 0, !apart);
        EXPECT_EQ(lay->glyphs[2].glyph != TEXT_GLYPH_NONE, apart) << "the i draws a glyph of its own";
        if (apart) {
            EXPECT_EQ(text_glyph_style(lay, lay->glyphs[2]).colour, 0x0000FFu);
            EXPECT_GT(lay->glyphs[2].x, lay->glyphs[1].x) << "the i stands after the f";
        }
    }
}

// A ruby's reading is shaped as base text is: "fi" over "AB" in DejaVu
// Serif is one ligature glyph (its i continues it and draws nothing), and
// the reading is as wide as that glyph's advance at the ruby size; over a
// base "fi" it takes the base's ligature glyph.
TEST_F(LigatureCaretTest, RubyReadingIsShapedLikeBaseText)
{
    HistCanvas hc(600, 300);
    TextSpec s;
    s.text = L"x";
    s.family = L"DejaVu Serif";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextRich r = rt_make({{L"AB", rt_style(4000, 0, L"DejaVu Serif")}});
    r.ruby = {1, 1};
    r.rubies.push_back({{L'f', L'i'}, {0, 0}});
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    ASSERT_EQ(text_relayout(l->text), 0);
    const TextLaidOut* lay = l->text->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->rubies.size(), 1u);
    const TextRubyLaid& rl = lay->rubies[0];
    ASSERT_EQ(rl.end - rl.first, 2u);
    const TextGlyph& f = lay->ruby_glyphs[rl.first];
    const TextGlyph& i = lay->ruby_glyphs[rl.first + 1];
    EXPECT_TRUE(f.flags & TEXT_GLYPH_LIGATURE) << "the reading's fi is not joined";
    EXPECT_TRUE(i.flags & TEXT_GLYPH_CONTINUES);
    EXPECT_EQ(i.glyph, TEXT_GLYPH_NONE);
    EXPECT_EQ(rl.clusters, 1u);
    const TextStyleMetrics& m = text_glyph_style(lay, f);
    EXPECT_NEAR(rl.width, f.x_advance * m.scale * m.xf + m.spacing, 1e-6);
    // Over a base "fi", the reading "fi" takes the base's ligature glyph.
    TextRich b = rt_make({{L"fi", rt_style(4000, 0, L"DejaVu Serif")}});
    b.ruby = {1, 1};
    b.rubies.push_back({{L'f', L'i'}, {0, 0}});
    ASSERT_EQ(text_rich_assign(l->text, b), 0u);
    ASSERT_EQ(text_relayout(l->text), 0);
    lay = l->text->laid;
    ASSERT_EQ(lay->rubies.size(), 1u);
    EXPECT_EQ(lay->glyphs[0].glyph, lay->ruby_glyphs[lay->rubies[0].first].glyph) << "base flags " << (int)lay->glyphs[0].flags;
}

// Combining marks (an acute, U+0301, and a dot below, U+0323, after an e)
// are no caret stops: the caret keys and a click step over the letter and
// its marks as one; Delete takes the letter with its marks, Backspace the
// last mark alone. The marks still draw glyphs of their own.
TEST_F(LigatureCaretTest, CaretStepsOverALetterAndItsMarks)
{
    HistCanvas hc(600, 600);
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        TextSpec s;
        s.text = L"ae\u0301\u0323b";
        s.layout = layout;
        s.family = L"DejaVu Serif";
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        const TextLaidOut* lay = l->text->laid;
        ASSERT_NE(lay, nullptr);
        for (u32 i : {2u, 3u}) {
            EXPECT_FALSE(text_glyph_stop(lay->glyphs[i].flags)) << i;
            EXPECT_NE(lay->glyphs[i].glyph, TEXT_GLYPH_NONE) << i;
        }
        // No place along the line gives a caret between the e and its marks.
        const TextLine& ln = lay->lines[0];
        const double length = layout >= 5 ? ln.height : ln.width;
        for (double along = -5; along < length + 5; along += 0.25) {
            const u32 slot = text_line_slot_at(lay, ln, along);
            ASSERT_TRUE(slot != 2 && slot != 3) << along;
        }
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        const bool v = layout >= 5;
        const u32 back = v ? VK_UP : VK_LEFT, on = v ? VK_DOWN : VK_RIGHT;
        ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
        struct Step {
            u32 vk;
            bool extend;
            u32 caret, anchor;
        } const steps[] = {{on, false, 4, 4}, {back, false, 1, 1}, {on, true, 4, 1}, {on, false, 5, 5}, {back, false, 4, 4}};
        for (const Step& k : steps) {
            ASSERT_TRUE(textlayer_caret_move(hc.c, k.vk, k.extend));
            EXPECT_EQ(text_edit.caret, k.caret) << k.vk;
            EXPECT_EQ(text_edit.anchor, k.anchor) << k.vk;
        }
        ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"ae\u0301b");
        ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
        ASSERT_EQ(textlayer_delete(hc.c, true), 0u);
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"ab");
        textlayer_edit_end(hc.c);
    }
}

// In a right-to-left layout a line is read from its right end: Shift+Up on
// the first line selects to that end (after a Latin line's last letter,
// which shows at the right), Shift+Down on the last line to its left end
// (before a Latin line's first letter).
TEST_F(TextLayoutTest, ShiftUpAndDownInARightToLeftLayoutGoToTheEndsAsShown)
{
    HistCanvas hc(600, 400);
    TextSpec s;
    s.text = L"abc def\nghi"; // lines [0, 7), [8, 11)
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    l->text->lay.basrtlf = 1;
    ASSERT_EQ(text_relayout(l->text), 0);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 2, 2));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_UP, true));
    EXPECT_EQ(text_edit.caret, 7u);
    EXPECT_EQ(text_edit.anchor, 2u);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 10, 10));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_DOWN, true));
    EXPECT_EQ(text_edit.caret, 8u) << "the left end of a Latin line in a right-to-left layout is its logical start";
    // The caret that shows at the right end of the first line is the one
    // Shift+Up gave.
    const TextLaidOut* lay = l->text->laid;
    EXPECT_NEAR(text_caret_along(lay, lay->lines[0], 7), lay->lines[0].extent, 0.5);
    textlayer_edit_end(hc.c);
}

// Left at the left end of a line that mixes directions goes on at the
// right end of the line before it (a mixed one too).
TEST_F(TextLayoutTest, CaretLeavingAMixedLineLandsAtTheNearEndOfTheNext)
{
    HistCanvas hc(600, 400);
    TextSpec s;
    s.text = L"ab \x05D0\x05D1\n\x05D2\x05D3 cd";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = l->text->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->line_count, 2u);
    ASSERT_TRUE(text_line_mixed(lay, lay->lines[0]) && text_line_mixed(lay, lay->lines[1]));
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    const u32 left_end = text_line_slot_at(lay, lay->lines[1], -1.0);
    ASSERT_NEAR(text_caret_along(lay, lay->lines[1], left_end), 0, 0.5);
    ASSERT_TRUE(textlayer_caret_set(hc.c, left_end, left_end));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_LEFT, false));
    EXPECT_EQ(text_caret_line(lay, text_edit.caret), 0u);
    EXPECT_NEAR(text_caret_along(lay, lay->lines[0], text_edit.caret), lay->lines[0].extent, 0.5)
        << "caret " << text_edit.caret;
    textlayer_edit_end(hc.c);
}

// Up and Down keep the column the caret had when it left its line: through
// a shorter line and on to a long one again the caret comes back to where it
// started along the line. Shift+Up on the first line selects to the line's
// start, Shift+Down on the last line to its end.
TEST_F(TextLayoutTest, UpAndDownKeepTheirColumnAndShiftExtendsToTheLineEnds)
{
    HistCanvas hc(600, 400);
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        TextSpec s;
        s.text = L"aaaaaa\na\naaaaaa"; // lines [0, 6), [7, 8), [9, 15)
        s.layout = layout;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        const bool v = layout >= 5;
        const u32 up = v ? VK_RIGHT : VK_UP, down = v ? VK_LEFT : VK_DOWN;
        struct Step {
            u32 caret, anchor; // where the step starts
            u32 vk;
            bool extend;
            u32 want_caret, want_anchor;
        } const steps[] = {
            {6, 6, down, false, 8, 8},   // the end of the short line
            {8, 8, down, false, 15, 15}, // back at the column it left: the end of the long line
            {15, 15, up, false, 8, 8},
            {8, 8, up, false, 6, 6},
            {4, 4, up, true, 0, 4},      // first line: Shift+Up selects to its start
            {11, 11, down, true, 15, 11}, // last line: Shift+Down to its end
        };
        for (const Step& k : steps) {
            // Steps 2 and 4 go on from the step before them, so that the
            // column it left from is known.
            if (text_edit.caret != k.caret || text_edit.anchor != k.anchor) {
                ASSERT_TRUE(textlayer_caret_set(hc.c, k.caret, k.anchor));
            }
            ASSERT_TRUE(textlayer_caret_move(hc.c, k.vk, k.extend));
            EXPECT_EQ(text_edit.caret, k.want_caret) << "from " << k.caret << " key " << k.vk;
            EXPECT_EQ(text_edit.anchor, k.want_anchor) << "from " << k.caret << " key " << k.vk;
        }
        textlayer_edit_end(hc.c);
    }
}

TEST_F(TextLayoutTest, RenderedInkLiesInTheLaidOutBox)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"Hello";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    const TextLaidOut* lay = l->text->laid;
    const Ink k = ink_of(l, {0, 0, 400, 200});
    ASSERT_GT(k.pixels, 100u);
    // Text (x, y) is canvas (20 + x, 30 + y); a pixel of edge either side.
    EXPECT_GE(k.left, (i32)std::floor(20 + lay->ink[0]) - 1);
    EXPECT_LE(k.right, (i32)std::ceil(20 + lay->ink[2]) + 1);
    EXPECT_GE(k.top, (i32)std::floor(30 + lay->ink[1]) - 1);
    EXPECT_LE(k.bottom, (i32)std::ceil(30 + lay->ink[3]) + 1);
    // The ink is within the block box too: the line's box (30 .. 70 down).
    EXPECT_GE(k.top, 29);
    EXPECT_LE(k.bottom, 71);
    EXPECT_GE(k.left, 20);
    EXPECT_LE(k.right, (i32)std::ceil(20 + lay->block[2]) + 1);
    // And it reaches across most of the box: not a few stray pixels.
    EXPECT_GT(k.right - k.left, (lay->block[2] - lay->block[0]) * 0.8);
    // A longer text covers more.
    TextSpec longer = s;
    longer.text = L"Hello Hello";
    Layer* l2 = text_layer(hc.c, longer);
    EXPECT_GT(ink_of(l2, {0, 0, 400, 200}).sum, k.sum * 3 / 2);
}

TEST_F(TextLayoutTest, OneBlobPerGlyphAndStylesShowInThePixels)
{
    // fonts-wine's Tahoma Bold has the regular outlines (only wider
    // advances): without it in the list, bold is synthesised by widening
    // the outlines.
    ttlib_shutdown();
    fonts.remove(L"Tahoma Bold (TrueType)");
    ASSERT_EQ(ttlib_init(), 0);
    HistCanvas hc(400, 200);
    const Rect all = {0, 0, 400, 200};
    TextSpec s;
    s.text = L"l l l";
    Layer* plain = text_layer(hc.c, s);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(blobs(plain, all), 3);
    const Ink p = ink_of(plain, all);

    TextSpec b = s;
    b.style = TEXT_STYLE_BOLD;
    Layer* bold = text_layer(hc.c, b);
    EXPECT_EQ(blobs(bold, all), 3);
    ASSERT_TRUE(bold->text->laid->style.style_bits & TEXT_STYLE_BOLD) << "bold is not synthesised";
    EXPECT_GT(ink_of(bold, all).sum, p.sum * 5 / 4) << "bold covers more";

    // Oblique (mode 0) leans the tops forward: the top row's ink lies right
    // of the bottom row's, where the upright l's rows line up.
    TextSpec o = s;
    o.text = L"l";
    auto lean = [&](Layer* l) {
        const Ink k = ink_of(l, all);
        if (k.pixels < 10) return std::nan("");
        double top = 0, bottom = 0, nt = 0, nb = 0;
        for (i32 x = k.left; x <= k.right; x++) {
            top += x * (double)alpha_at(l, x, k.top + 2), nt += alpha_at(l, x, k.top + 2);
            bottom += x * (double)alpha_at(l, x, k.bottom - 2), nb += alpha_at(l, x, k.bottom - 2);
        }
        return top / nt - bottom / nb;
    };
    Layer* upright = text_layer(hc.c, o);
    o.style = TEXT_STYLE_OBLIQUE;
    Layer* slanted = text_layer(hc.c, o);
    EXPECT_NEAR(lean(upright), 0.0, 0.5);
    const Ink sk = ink_of(slanted, all);
    ASSERT_GT(sk.pixels, 10u);
    const double h = sk.bottom - sk.top - 4;
    EXPECT_NEAR(lean(slanted), h * 0.2679, 1.5);
    o.hobliq = 1;
    Layer* back = text_layer(hc.c, o);
    EXPECT_NEAR(lean(back), -h * 0.2679, 1.5) << "mode 1 leans back";
}

// Vertical text: sideways "l"s stack down the column as bars; super- and
// subscript are set at half size above and below the baseline.
TEST_F(TextLayoutTest, VerticalAndScriptTextInThePixels)
{
    HistCanvas hc(400, 300);
    const Rect all = {0, 0, 400, 300};
    TextSpec s;
    s.text = L"l l l";
    s.layout = 5;
    s.origin[0] = 200;
    s.origin[1] = 20;
    Layer* v = text_layer(hc.c, s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(blobs(v, all), 3);
    const Ink k = ink_of(v, all);
    ASSERT_GT(k.pixels, 50u);
    // Each l lies across the column (its length, some 31 pixels at this
    // size, along x); the three follow each other down it.
    const TextLaidOut* lay = v->text->laid;
    EXPECT_NEAR(k.right - k.left, (lay->glyphs[0].y_max - lay->glyphs[0].y_min) * lay->style.scale, 2.0);
    const TextGlyph &first = lay->glyphs[0], &last = lay->glyphs[4];
    const double bearings = (first.x_min + (last.x_advance - last.x_max)) * lay->style.scale;
    EXPECT_NEAR(k.bottom - k.top, lay->lines[0].extent - bearings, 1.5) << "the column does not run down";
    // The column lies left of the origin, its glyphs within its width.
    EXPECT_LE(k.right, 201);
    EXPECT_GE(k.left, 200 - 41);

    TextSpec h;
    h.text = L"l";
    const Ink regular = ink_of(text_layer(hc.c, h), all);
    h.style = TEXT_STYLE_SUPERSCRIPT;
    const Ink sup = ink_of(text_layer(hc.c, h), all);
    h.style = TEXT_STYLE_SUBSCRIPT;
    const Ink sub = ink_of(text_layer(hc.c, h), all);
    const i32 tall = regular.bottom - regular.top;
    for (const Ink* x : {&sup, &sub}) EXPECT_NEAR(x->bottom - x->top, tall / 2.0, 2.0) << "not half size";
    EXPECT_LT(sup.bottom, regular.bottom - tall / 4) << "superscript is not raised";
    EXPECT_GT(sub.bottom, regular.bottom + 2) << "subscript is not lowered";
}

// Layer picking: a frame's box holds the points inside it; the hit test
// takes the block box grown by 12 screen pixels.
TEST_F(TextLayoutTest, PointsInTheBoxAndOnTheFrame)
{
    HistCanvas hc(400, 300);
    TextSpec s;
    s.text = L"Hello";
    s.hlen = 150;
    s.vlen = 60;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(textlayer_point_in_box(hc.c, l, 21, 31));
    EXPECT_TRUE(textlayer_point_in_box(hc.c, l, 170, 90));
    EXPECT_FALSE(textlayer_point_in_box(hc.c, l, 171, 60));
    EXPECT_FALSE(textlayer_point_in_box(hc.c, l, 100, 29));
    const double right = 20 + l->text->laid->block[2];
    EXPECT_NE(textlayer_hit_test(1.0, l->text, right + 10, 50), 0u) << "10 pixels outside hits";
    EXPECT_EQ(textlayer_hit_test(1.0, l->text, right + 13, 50), 0u) << "13 pixels outside does not";
    EXPECT_NE(textlayer_hit_test(2.0, l->text, right + 20, 50), 0u) << "at 50 %, 12 screen pixels are 24";
    double q[4][2];
    const double box[4] = {0, 0, 10, 5};
    text_layout_corners(l->text, box, q);
    EXPECT_EQ(q[2][0], 30.0);
    EXPECT_EQ(q[2][1], 35.0);
    EXPECT_EQ(q[3][0], 20.0);
}

TEST_F(TextLayoutTest, DarkTextTakesTheCoverageCurveWhiteTheRamp)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"Ov";
    s.colour = 0x000000;
    Layer* dark = text_layer(hc.c, s);
    s.colour = 0xFFFFFF;
    Layer* light = text_layer(hc.c, s);
    ASSERT_TRUE(dark && light);
    u32 higher = 0, lower = 0, edges = 0;
    for (i32 y = 0; y < 200; y++)
        for (i32 x = 0; x < 400; x++) {
            const u32 a = alpha_at(dark, x, y), b = alpha_at(light, x, y);
            EXPECT_EQ(a == 0, b == 0) << "the same pixels ink at " << x << "," << y;
            if (!b || b >= 0x4000) continue;
            edges++;
            higher += a > b;
            lower += a < b;
        }
    ASSERT_GT(edges, 50u);
    // The built-in curve lies under the ramp: dark text's edges are thinner.
    EXPECT_EQ(higher, 0u) << "a dark edge pixel is more covered than the linear ramp's";
    EXPECT_GT(lower, edges / 2) << "dark edges do not take the curve";
    // The white text's fully covered pixels are white.
    u32 full = 0;
    for (i32 y = 0; y < 200; y++)
        for (i32 x = 0; x < 400; x++) {
            const u64 px = tilegrid_read_pixel(light->levels[0], x, y);
            if (px >> 48 != 0x4000) continue;
            full++;
            EXPECT_EQ(px & 0xFFFFFFFFFFFFull, 0x400040004000ull) << x << "," << y;
        }
    EXPECT_GT(full, 20u);
}

TEST_F(TextLayoutTest, EmptyTextLeavesNoTilesAndUndoTakesTheInkAway)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    Rect b;
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b)) << "nothing drawn";
    // Typed text draws; its undo (the text record's apply) clears again.
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"Hi"), 0u);
    EXPECT_TRUE(tilegrid_bounds(l->levels[0], &b));
    const u64 with_text = ink_of(l, {0, 0, 400, 200}).sum;
    EXPECT_GT(with_text, 0u);
    // The caret stands after the laid-out "Hi".
    EXPECT_NEAR(hc.c->text_caret_point[0], 20 + l->text->laid->lines[0].extent, 1e-6);
    history_undo_step(hc.c);
    EXPECT_EQ(l->text->content_length, 0u);
    EXPECT_FALSE(tilegrid_bounds(l->levels[0], &b)) << "undo leaves the layer empty";
    history_redo_step(hc.c);
    EXPECT_EQ(ink_of(l, {0, 0, 400, 200}).sum, with_text);
    textlayer_edit_end(hc.c);
}

TEST_F(TextLayoutTest, TextPastTheWorkingAreaMovesToTheOrigin)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"far";
    s.origin[0] = hc.c->work_area.right + 500.0;
    s.origin[1] = 10;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text->lay.origin[0], 0.0);
    EXPECT_EQ(l->text->lay.origin[1], 0.0);
    EXPECT_GT(ink_of(l, {0, 0, 200, 100}).pixels, 20u) << "drawn from the origin";
}

// A point text has no box of its own: the layer is hit on its laid-out
// block, so that the text tool's click on a point text picks that text (and
// edits it) instead of starting a new text layer on top of it.
TEST_F(TextLayoutTest, PointTextIsHitOnItsLaidOutBlock)
{
    HistCanvas hc(400, 300);
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE((int)layout);
        TextSpec s;
        s.text = L"Hello";
        s.layout = layout;
        s.origin[0] = 200;
        s.origin[1] = 100;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->text->lay.hlen, 0.0);
        ASSERT_EQ(l->text->lay.vlen, 0.0);
        const double* b = l->text->laid->block;
        ASSERT_GT(b[2] - b[0], 20.0);
        ASSERT_GT(b[3] - b[1], 20.0);
        // The middle of the block, and points far outside it.
        const i32 mx = (i32)(200 + (b[0] + b[2]) / 2), my = (i32)(100 + (b[1] + b[3]) / 2);
        i32 index = -1;
        double axis[2] = {0, 0};
        EXPECT_TRUE(textlayer_frame_hit(hc.c, l, mx, my, &index, axis)) << "on the text";
        EXPECT_FALSE(textlayer_frame_hit(hc.c, l, mx, my + 100, &index, axis));
        EXPECT_FALSE(textlayer_frame_hit(hc.c, l, mx - 150, my, &index, axis));
    }
}

// The edited text's marks: the origin marker and the frame around the block
// box, and one mark over each line's selected glyphs.
TEST_F(TextLayoutTest, OverlayMarksTheFrameAndTheSelection)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"ab\ncd";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    auto* v = new ViewRecord();
    v->canvas = hc.c;
    OverlaySet* set = overlay_set_new();
    ASSERT_NE(set, nullptr);
    auto items = [&] {
        std::vector<const OverlayItem*> out;
        for (auto* it = (const OverlayItem*)set->lists[5].first; it; it = it->next) out.push_back(it);
        return out;
    };
    EXPECT_EQ(textlayer_overlay_draw(v, set, nullptr), 0u) << "marks while nothing is edited";
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    EXPECT_EQ(textlayer_overlay_draw(v, set, nullptr), 1u << 5);
    std::vector<const OverlayItem*> got = items();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]->kind, (u32)OVERLAY_CROSS);
    EXPECT_EQ(got[0]->point[0].x, 20.0);
    EXPECT_EQ(got[1]->kind, (u32)OVERLAY_QUAD_FRAME);
    const TextLaidOut* lay = l->text->laid;
    EXPECT_NEAR(got[1]->point[2].x, 20.0 + lay->block[2], 1e-9);
    EXPECT_NEAR(got[1]->point[2].y, 30.0 + lay->block[3], 1e-9);
    overlay_clear(set, 5);
    // "b", the break and "c" selected: a mark on each line.
    ASSERT_TRUE(textlayer_caret_set(hc.c, 4, 1));
    EXPECT_EQ(textlayer_overlay_draw(v, set, nullptr), 1u << 5);
    got = items();
    ASSERT_EQ(got.size(), 4u);
    for (int k : {2, 3}) EXPECT_EQ(got[k]->kind, (u32)OVERLAY_QUAD);
    EXPECT_NEAR(got[2]->point[0].x, 20.0 + lay->glyphs[1].x, 1e-6);
    EXPECT_NEAR(got[2]->point[1].x, 20.0 + lay->lines[0].extent, 1e-6);
    EXPECT_NEAR(got[3]->point[0].x, 20.0 + lay->glyphs[3].x, 1e-6);
    EXPECT_NEAR(got[3]->point[1].x, 20.0 + lay->glyphs[4].x, 1e-6);
    EXPECT_NEAR(got[3]->point[2].y, 30.0 + lay->lines[1].box[3], 1e-6);
    textlayer_edit_end(hc.c);
    overlay_set_free(&set);
    delete v;
}

// Runs of the text in their own styles (each from the layer's style with
// the size, colour and bits given), laid out and rendered again.
struct RunSpec {
    const wchar_t* text;
    i32 size;
    u32 colour;
    u16 style;
};
void set_runs(Canvas* c, Layer* l, const std::vector<RunSpec>& runs)
{
    TextRich r;
    for (const RunSpec& k : runs) {
        TextCharStyle cs = l->text->char_style;
        cs.size = k.size;
        cs.colour = k.colour;
        cs.style = k.style;
        const u32 slot = text_rich_intern(&r, cs);
        const u32 n = (u32)std::wcslen(k.text);
        r.text.insert(r.text.end(), k.text, k.text + n);
        r.slots.insert(r.slots.end(), n, (u16)slot);
    }
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    ASSERT_EQ(text_relayout(l->text), 0);
    textlayer_rasterize(c, l);
}

// Each run is set in its style: a run at twice the size has glyphs twice
// as wide and makes its line as high as itself, a line without it keeps
// the small size's height; each run's fully covered pixels have its own
// colour, and a bold run inks more than the same letters plain.
TEST_F(TextLayoutTest, RunsAreSetAndDrawnInTheirOwnStyles)
{
    // Bold synthesised (fonts-wine's Tahoma Bold has the regular outlines).
    ttlib_shutdown();
    fonts.remove(L"Tahoma Bold (TrueType)");
    ASSERT_EQ(ttlib_init(), 0);
    HistCanvas hc(600, 300);
    TextSpec s;
    s.text = L"x";
    s.size = 3000;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    std::vector<RunSpec> runs = {{L"HH", 3000, 0xFF0000, 0}, {L"HH", 6000, 0x0000FF, 0}, {L"\nHH", 3000, 0x00FF00, 0}};
    ASSERT_NO_FATAL_FAILURE(set_runs(hc.c, l, runs));
    const TextLaidOut* lay = l->text->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->line_count, 2u);
    ASSERT_GE(lay->glyph_count, 7u);
    const double small = lay->glyphs[1].x - lay->glyphs[0].x, big = lay->glyphs[3].x - lay->glyphs[2].x;
    ASSERT_GT(small, 5);
    EXPECT_NEAR(big, 2 * small, 0.01) << "the big run's advance is not twice the small one's";
    const TextLine &first = lay->lines[0], &second = lay->lines[1];
    EXPECT_NEAR(first.ascent + first.descent, 60, 0.5) << "the line is not as high as its biggest run";
    EXPECT_NEAR(second.ascent + second.descent, 30, 0.5);
    EXPECT_EQ(lay->glyphs[0].style, lay->glyphs[1].style);
    EXPECT_NE(lay->glyphs[1].style, lay->glyphs[2].style);
    // Colours: the fully covered pixels left of the big run are red, right
    // of its start blue, below the first line green.
    const i32 split_x = (i32)std::floor(20 + first.box[0] + lay->glyphs[2].x);
    const i32 split_y = (i32)std::floor(30 + second.box[1]);
    u32 seen[3] = {};
    for (i32 y = 0; y < 300; y++)
        for (i32 x = 0; x < 600; x++) {
            const u64 px = tilegrid_read_pixel(l->levels[0], x, y);
            if (px >> 48 != 0x4000) continue;
            const u64 rgb = px & 0xFFFFFFFFFFFFull;
            const int run = y >= split_y ? 2 : x < split_x ? 0 : 1;
            const u64 want[3] = {0x400000000000ull, 0x000000004000ull, 0x000040000000ull};
            ASSERT_EQ(rgb, want[run]) << "run " << run << " at " << x << "," << y;
            seen[run]++;
        }
    for (int k = 0; k < 3; k++) EXPECT_GT(seen[k], 20u) << "run " << k << " shows no full pixels";
    // Bold inks more than plain at the same size and place.
    const Rect second_band = {0, split_y, 600, 300};
    const u64 plain = ink_of(l, second_band).sum;
    const u64 ink_of_first = ink_of(l, {0, 0, 600, split_y}).sum;
    runs[2].style = TEXT_STYLE_BOLD;
    ASSERT_NO_FATAL_FAILURE(set_runs(hc.c, l, runs));
    EXPECT_GT(ink_of(l, second_band).sum, plain * 5 / 4) << "the bold run does not ink more";
    EXPECT_EQ(ink_of(l, {0, 0, 600, split_y}).sum, ink_of_first) << "the first line changed with the second's bold";
}

TEST_F(TextLayoutTest, SameTilesWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        HistCanvas hc(600, 400);
        TextSpec s;
        s.text = L"The quick brown fox jumps\nover the lazy dog. Sphinx\nof black quartz, judge my vow.";
        s.hlen = 560;
        s.size = 4800;
        s.style = TEXT_STYLE_OBLIQUE;
        s.colour = 0x203040;
        Layer* l = text_layer(hc.c, s);
        Rect drawn;
        EXPECT_TRUE(tilegrid_bounds(l->levels[0], &drawn)) << "nothing drawn to compare";
        EXPECT_GE(l->text->laid->line_count, 2u);
        std::vector<u64> out = histtest_tiles(l);
        out.push_back(histtest_levels_hash(l));
        // And a text of runs in several colours, sizes and bits.
        set_runs(hc.c, l, {{L"The quick ", 4800, 0x203040, 0}, {L"brown fox", 7200, 0xA02010, TEXT_STYLE_BOLD},
                           {L" jumps\nover the lazy dog.", 3000, 0x10A040, TEXT_STYLE_OBLIQUE}});
        const std::vector<u64> runs = histtest_tiles(l);
        out.insert(out.end(), runs.begin(), runs.end());
        out.push_back(histtest_levels_hash(l));
        return out;
    });
}

} // namespace

namespace {

// The tiles that hold pixels, each with its place: a solid value or its
// 1024 pixels (empty tiles left out, so that grids of other sizes compare).
std::vector<u64> inked_tiles(const Layer* layer)
{
    std::vector<u64> out;
    const TileGrid* g = layer->levels[0];
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
            if (s != TILE_SOLID && s != TILE_BLOCK) continue;
            out.push_back((u64)(u32)c << 32 | (u32)r);
            if (s == TILE_SOLID) out.push_back(g->slot_plane[r][c]);
            else
                for (int i = 0; i < 1024; i++) out.push_back(g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i));
        }
    return out;
}

// One edit at the caret: the selection [anchor, caret) (slots; -1 is the
// end of the text) replaced by `text`, or, with a null text, Backspace
// (delete_dir -1) or Delete (+1).
struct CaretEdit {
    const char* name;
    i32 caret, anchor;
    const wchar_t* text;
    int delete_dir;
};

// Paragraphs of several lengths, an empty one, a CR LF break and a pair of
// surrogates.
const wchar_t k_edited_text[] = L"Sphinx of black quartz,\njudge my vow.\r\nThe quick brown fox\n\njumps over the "
                                L"lazy \xD835\xDC00 dog.";
constexpr i32 k_crlf = 37; // the CR of the CR LF

const CaretEdit k_caret_edits[] = {
    {"insert at the start", 0, 0, L"X", 0},
    {"insert in the middle", 30, 30, L"X", 0},
    {"insert at the end", -1, -1, L"X", 0},
    {"line break at the start", 0, 0, L"\n", 0},
    {"line break in the middle", 30, 30, L"\n", 0},
    {"line break at the end", -1, -1, L"\n", 0},
    {"backspace at the start", 1, 1, nullptr, -1},
    {"backspace in the middle", 30, 30, nullptr, -1},
    {"backspace at the end", -1, -1, nullptr, -1},
    {"delete at the start", 0, 0, nullptr, 1},
    {"backspace joins two paragraphs", 24, 24, nullptr, -1},
    {"delete joins into the empty paragraph", 58, 58, nullptr, 1},
    {"text between CR and LF", k_crlf + 1, k_crlf + 1, L"ab", 0},
    {"LF after a lone CR", k_crlf + 1, k_crlf + 1, L"\n", 0},
    {"backspace takes the CR of CR LF", k_crlf + 1, k_crlf + 1, nullptr, -1},
    {"selection across paragraphs replaced", 10, 45, L"ab\ncd", 0},
    {"insert into the empty paragraph", 59, 59, L"Y", 0},
    {"everything deleted", -1, 0, nullptr, -1},
};

// Each edit, and a key typed after it, lays out only the paragraphs it
// touched and draws only the tiles it changed; the layout and the tiles must
// be what laying out and rendering the whole text again gives, with any
// worker count and in horizontal, centred and vertical modes.
TEST_F(TextLayoutTest, EditedParagraphsLayOutAndDrawAsTheWholeText)
{
    ASSERT_EQ(std::wcslen(k_edited_text) > 60, true);
    ASSERT_EQ(k_edited_text[k_crlf], L'\r');
    ASSERT_EQ(k_edited_text[58], L'\n');
    ASSERT_EQ(k_edited_text[59], L'\n');
    for (u8 layout : {1, 2, 5}) {
        SCOPED_TRACE(layout);
        ops_same_with_workers([layout] {
            std::vector<u64> all;
            for (const CaretEdit& e : k_caret_edits) {
                SCOPED_TRACE(e.name);
                HistCanvas hc(500, 500);
                TextSpec s;
                s.text = k_edited_text;
                s.layout = layout;
                s.hlen = layout == 5 ? 460 : 440;
                s.vlen = 460;
                s.size = 2400;
                s.colour = 0x102030;
                s.origin[0] = 10;
                s.origin[1] = 12;
                Layer* l = text_layer(hc.c, s);
                if (!l) {
                    ADD_FAILURE() << "no layer";
                    return all;
                }
                TextObject* t = l->text;
                EXPECT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
                const u32 len = t->content_length;
                const u32 caret = e.caret < 0 ? len : (u32)e.caret, anchor = e.anchor < 0 ? len : (u32)e.anchor;
                EXPECT_TRUE(textlayer_caret_set(hc.c, caret, anchor));
                const u32 old_serial = t->laid->serial;
                if (e.text) EXPECT_EQ(textlayer_insert_text(hc.c, e.text), 0u);
                else EXPECT_EQ(textlayer_delete(hc.c, e.delete_dir > 0), 0u);
                EXPECT_NE(t->content_length, len) << "the edit changed nothing";
                EXPECT_EQ(t->laid->based_on, old_serial) << "laid out whole";
                EXPECT_EQ(textlayer_type_unit(hc.c, L'k'), 0u);
                EXPECT_NE(t->laid->based_on, 0u) << "the typed key laid out whole";
                const std::vector<TextGlyph> glyphs(t->laid->glyphs, t->laid->glyphs + t->laid->glyph_count);
                const std::vector<TextLine> lines(t->laid->lines, t->laid->lines + t->laid->line_count);
                const std::vector<u64> edited = inked_tiles(l);
                textlayer_edit_end(hc.c);
                EXPECT_EQ(text_relayout(t), 0);
                textlayer_rasterize(hc.c, l);
                const TextLaidOut* whole = t->laid;
                EXPECT_EQ(whole->based_on, 0u);
                EXPECT_EQ(glyphs.size(), (size_t)whole->glyph_count);
                EXPECT_TRUE(glyphs.size() == whole->glyph_count &&
                            std::memcmp(glyphs.data(), whole->glyphs, sizeof(TextGlyph) * glyphs.size()) == 0)
                    << "glyphs differ from a whole layout";
                EXPECT_EQ(lines.size(), (size_t)whole->line_count);
                EXPECT_TRUE(lines.size() == whole->line_count &&
                            std::memcmp(lines.data(), whole->lines, sizeof(TextLine) * lines.size()) == 0)
                    << "lines differ from a whole layout";
                const std::vector<u64> rendered = inked_tiles(l);
                EXPECT_FALSE(rendered.empty()) << "nothing drawn to compare";
                EXPECT_TRUE(edited == rendered) << "the edit's tiles differ from a whole rendering";
                all.insert(all.end(), rendered.begin(), rendered.end());
            }
            return all;
        });
    }
}

} // namespace

namespace {

// Random edits (typed text, line breaks of each kind, surrogate pairs,
// Backspace and Delete, selections replaced, undo and redo in between) in a
// frame narrow enough that paragraphs wrap: after every step the layout and
// the tiles are those of a fresh layer made from the same content.
TEST_F(TextLayoutTest, RandomEditsLayOutAndDrawAsAFreshLayer)
{
    static const wchar_t* const k_snippets[] = {L"a",  L"\n",   L"\r",       L"\r\n",         L" ",
                                                L"wrap me ", L"\xD83D\xDE00", L"x\ny", L"long words here to wrap"};
    for (u8 layout : {1, 2, 5}) {
        for (u32 seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "layout " << (int)layout << " seed " << seed);
            u32 rng = seed * 2654435761u;
            auto next = [&rng](u32 n) {
                rng = rng * 1103515245u + 12345u;
                return n ? (rng >> 8) % n : 0u;
            };
            HistCanvas hc(500, 500);
            TextSpec s;
            s.text = L"Sphinx of black quartz, judge\r\nmy vow.\rThe \xD835\xDC00 fox\n\njumps";
            s.layout = layout;
            s.hlen = 200;
            s.vlen = 200;
            s.size = 2400;
            s.colour = 0x304050;
            s.origin[0] = 40;
            s.origin[1] = 40;
            Layer* l = text_layer(hc.c, s);
            ASSERT_NE(l, nullptr);
            ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
            int edits = 0, undone = 0;
            for (int step = 0; step < 40; step++) {
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_NE(l, nullptr);
                TextObject* t = l->text;
                const u32 len = t->content_length;
                auto slot = [&](u32 c) {
                    // Never between the halves of a pair.
                    if (c > 0 && c < len && t->content[c] >= 0xDC00 && t->content[c] <= 0xDFFF &&
                        t->content[c - 1] >= 0xD800 && t->content[c - 1] <= 0xDBFF)
                        c--;
                    return c;
                };
                const std::wstring before(t->content, len);
                const u32 op = next(10);
                std::string what;
                if (op <= 6 || op == 9) {
                    const u32 caret = slot(next(len + 1));
                    const u32 anchor = op == 9 ? slot(next(len + 1)) : caret;
                    textlayer_caret_set(hc.c, caret, anchor);
                    if (op <= 3 || op == 9) {
                        const wchar_t* ins = k_snippets[next(sizeof k_snippets / sizeof *k_snippets)];
                        EXPECT_EQ(textlayer_insert_text(hc.c, ins), 0u);
                        what = "insert at " + std::to_string(caret) + ".." + std::to_string(anchor);
                    } else {
                        EXPECT_EQ(textlayer_delete(hc.c, op == 5), 0u);
                        what = (op == 5 ? "delete at " : "backspace at ") + std::to_string(caret);
                    }
                    if (t->content_length != len || std::wmemcmp(t->content, before.data(), len) != 0) {
                        edits++;
                        undone = 0;
                    }
                } else if (op == 7) {
                    if (!edits) continue; // the layer's own making stays
                    history_undo_step(hc.c);
                    edits--;
                    undone++;
                    what = "undo";
                } else {
                    if (!undone) continue;
                    history_redo_step(hc.c);
                    edits++;
                    undone--;
                    what = "redo";
                }
                SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_NE(l, nullptr);
                t = l->text;
                const TextLaidOut* lay = text_layout_get(t);
                ASSERT_NE(lay, nullptr);
                const std::wstring content(t->content, t->content_length);
                HistCanvas fresh(500, 500);
                TextSpec fs = s;
                fs.text = content.c_str();
                Layer* fl = text_layer(fresh.c, fs);
                ASSERT_NE(fl, nullptr);
                const TextLaidOut* whole = fl->text->laid;
                ASSERT_EQ(lay->glyph_count, whole->glyph_count);
                EXPECT_TRUE(std::memcmp(lay->glyphs, whole->glyphs, sizeof(TextGlyph) * whole->glyph_count) == 0)
                    << "glyphs differ";
                ASSERT_EQ(lay->line_count, whole->line_count);
                EXPECT_TRUE(std::memcmp(lay->lines, whole->lines, sizeof(TextLine) * whole->line_count) == 0)
                    << "lines differ";
                EXPECT_TRUE(inked_tiles(l) == inked_tiles(fl)) << "tiles differ";
                if (HasFailure()) return;
            }
            textlayer_edit_end(hc.c);
        }
    }
}

// A step of a rich edit: the caret and anchor put, text put in (at the
// caret, in place of the selection), text of a style the text lacks pasted
// as a rich text stream, Backspace or Delete, a key typed, the selection's
// colour (colour panel) or size (text tool page), undo, redo.
enum RichOpKind { k_caret, k_insert, k_paste, k_backspace, k_delete, k_key, k_colour, k_size, k_undo, k_redo };
struct RichOp {
    RichOpKind kind;
    u32 a = 0, b = 0; // caret, anchor
    const wchar_t* text = nullptr;
    u32 value = 0;
};
struct RichCase {
    const char* name;
    std::vector<RichOp> ops;
};

// Runs of four sizes and five colours, bold and oblique among them; the
// first style comes back in the last paragraph, whose end is in a style of
// its own. Units: "Sphinx of " 0-9, "black quartz," 10-22 (the big bold
// run), "\njudge my " 23-32, "vow." 33-36, "\nThe quick " 37-47, "brown fox"
// 48-56.
const RunSpec k_rich_runs[] = {{L"Sphinx of ", 2400, 0x102030, 0},
                               {L"black quartz,", 4800, 0xA02010, TEXT_STYLE_BOLD},
                               {L"\njudge my ", 2400, 0x10A040, 0},
                               {L"vow.", 3600, 0x2040C0, TEXT_STYLE_OBLIQUE},
                               {L"\nThe quick ", 2400, 0x102030, 0},
                               {L"brown fox", 3000, 0x806000, 0}};

const RichCase k_rich_cases[] = {
    {"typing inside the big run", {{k_caret, 15, 15}, {k_insert, 0, 0, L"X"}, {k_key}}},
    {"typing where a bigger run begins", {{k_caret, 10, 10}, {k_insert, 0, 0, L"Y"}, {k_key}}},
    {"typing where a bigger run ends", {{k_caret, 23, 23}, {k_key}, {k_key}}},
    {"typing at the text's start", {{k_caret, 0, 0}, {k_key}}},
    {"backspace over a run border", {{k_caret, 11, 11}, {k_backspace}, {k_backspace}, {k_key}}},
    {"delete at the end of a run", {{k_caret, 36, 36}, {k_delete}, {k_key}}},
    // The big run goes: every later slot is numbered anew while the
    // paragraphs after it keep their glyphs.
    {"a run deleted whole", {{k_caret, 23, 10}, {k_backspace}, {k_caret, 45, 45}, {k_key}}},
    // Backspaces take "vow." away: the last paragraph's own style is
    // numbered anew while that paragraph keeps its glyphs.
    {"backspaces take a run away",
     {{k_caret, 37, 37}, {k_backspace}, {k_backspace}, {k_backspace}, {k_backspace}, {k_key}}},
    {"a run replaced by text of the style before it", {{k_caret, 37, 33}, {k_insert, 0, 0, L"ow"}, {k_key}}},
    {"selection across runs replaced", {{k_caret, 30, 5}, {k_insert, 0, 0, L"ab\ncd"}, {k_key}}},
    // A new style first used in the first paragraph: the later ones'
    // slots all move up.
    {"pasted text of a new style", {{k_caret, 5, 5}, {k_key}, {k_paste, 0, 0, L"PQ"}, {k_key}, {k_undo}, {k_key}}},
    {"line break inside a run", {{k_caret, 15, 15}, {k_insert, 0, 0, L"\n"}, {k_key}}},
    {"backspace joins paragraphs of other runs", {{k_caret, 24, 24}, {k_backspace}, {k_key}}},
    {"typing after a recolour",
     {{k_caret, 6, 0}, {k_colour, 0, 0, nullptr, 0xFF00FF}, {k_caret, 45, 45}, {k_key}, {k_caret, 3, 3}, {k_key}}},
    {"typing after a resize",
     {{k_caret, 37, 33}, {k_size, 0, 0, nullptr, 6000}, {k_caret, 37, 37}, {k_key}, {k_caret, 50, 50}, {k_key}}},
    {"undo and redo between keys",
     {{k_caret, 15, 15},
      {k_insert, 0, 0, L"XY"},
      {k_undo},
      {k_redo},
      {k_caret, 30, 30},
      {k_key},
      {k_undo},
      {k_key},
      {k_colour, 0, 0, nullptr, 0x00FF00}, // nothing selected: no step
      {k_caret, 12, 8},
      {k_colour, 0, 0, nullptr, 0x00FF00},
      {k_undo},
      {k_caret, 9, 9},
      {k_key},
      {k_undo},
      {k_redo},
      {k_key}}},
};

// The layout and the tiles of the edited layer against those of the same
// rich text laid out and rendered whole in a layer of its own (on a canvas
// like the edited one); the tiles go to `all`.
void expect_as_whole(const TextSpec& spec, Layer* edited, std::vector<u64>* all, i32 w = 500, i32 h = 500,
                     bool tiles = true, bool may_be_blank = false)
{
    HistCanvas ref_canvas(w, h);
    Layer* ref = text_layer(ref_canvas.c, spec);
    ASSERT_NE(ref, nullptr);
    TextRich r;
    ASSERT_TRUE(text_rich_get(edited->text, &r));
    ASSERT_EQ(text_rich_assign(ref->text, r), 0u);
    ref->text->char_style = edited->text->char_style;
    ASSERT_EQ(text_relayout(ref->text), 0);
    textlayer_rasterize(ref_canvas.c, ref);
    const TextLaidOut* lay = text_layout_get(edited->text);
    const TextLaidOut* whole = ref->text->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->glyph_count, whole->glyph_count);
    for (u32 i = 0; i < lay->glyph_count; i++)
        ASSERT_EQ(std::memcmp(&lay->glyphs[i], &whole->glyphs[i], sizeof(TextGlyph)), 0)
            << "glyph " << i << " differs from a whole layout (style " << lay->glyphs[i].style << ", whole "
            << whole->glyphs[i].style << ")";
    ASSERT_EQ(lay->line_count, whole->line_count);
    EXPECT_EQ(std::memcmp(lay->lines, whole->lines, sizeof(TextLine) * lay->line_count), 0)
        << "lines differ from a whole layout";
    if (!tiles) return;
    const std::vector<u64> edited_tiles = inked_tiles(edited), rendered = inked_tiles(ref);
    EXPECT_TRUE(may_be_blank || !rendered.empty()) << "nothing drawn to compare";
    EXPECT_TRUE(edited_tiles == rendered) << "the edit's tiles differ from a whole rendering";
    all->insert(all->end(), rendered.begin(), rendered.end());
}

// Edits of a text in runs inside and at the borders of runs of other sizes
// and colours, keys typed after a restyle and around undo and redo: every
// content edit lays out only its paragraphs (though the style table is
// numbered anew) and draws only what changed, and after each step the
// layout and the tiles are what laying out and rendering the whole text
// gives, with any worker count, in horizontal and vertical modes.
TEST_F(TextLayoutTest, RichEditsLayOutAndDrawAsTheWholeText)
{
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        ops_same_with_workers([layout] {
            std::vector<u64> all;
            for (const RichCase& k : k_rich_cases) {
                SCOPED_TRACE(k.name);
                HistCanvas hc(500, 500);
                TextSpec s;
                s.text = L"x";
                s.layout = layout;
                s.hlen = layout == 5 ? 460 : 440;
                s.vlen = 460;
                s.size = 2400;
                s.origin[0] = layout == 5 ? 480 : 10;
                s.origin[1] = 12;
                Layer* l = text_layer(hc.c, s);
                if (!l) {
                    ADD_FAILURE() << "no layer";
                    return all;
                }
                set_runs(hc.c, l, std::vector<RunSpec>(std::begin(k_rich_runs), std::end(k_rich_runs)));
                EXPECT_EQ(l->text->style_count, 5u);
                EXPECT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
                int step = 0;
                for (const RichOp& op : k.ops) {
                    SCOPED_TRACE(step++);
                    TextObject* t = l->text;
                    const u32 serial = t->laid ? t->laid->serial : 0;
                    const u32 len = t->content_length;
                    bool content_edit = true;
                    switch (op.kind) {
                    case k_caret:
                        EXPECT_TRUE(textlayer_caret_set(hc.c, op.a, op.b));
                        content_edit = false;
                        break;
                    case k_insert: EXPECT_EQ(textlayer_insert_text(hc.c, op.text), 0u); break;
                    case k_paste: {
                        const std::vector<u8> bytes =
                            rt_bytes(rt_make({{op.text, rt_style(6000, 0x00AAFF, L"", TEXT_STYLE_BOLD)}}));
                        EXPECT_EQ(textlayer_paste_rich(hc.c, bytes.data(), bytes.size()), 0u);
                        break;
                    }
                    case k_backspace: EXPECT_EQ(textlayer_delete(hc.c, false), 0u); break;
                    case k_delete: EXPECT_EQ(textlayer_delete(hc.c, true), 0u); break;
                    case k_key: EXPECT_EQ(textlayer_type_unit(hc.c, L'k'), 0u); break;
                    case k_colour:
                        EXPECT_EQ(textlayer_set_colour(hc.c, op.value), 0u);
                        content_edit = false;
                        break;
                    case k_size: {
                        TextCharStyle cs = t->char_style;
                        cs.size = (i32)op.value;
                        EXPECT_EQ(textlayer_set_style(hc.c, &cs), 0u);
                        content_edit = false;
                        break;
                    }
                    case k_undo:
                    case k_redo:
                        if (op.kind == k_undo) history_undo_step(hc.c);
                        else history_redo_step(hc.c);
                        content_edit = false;
                        break;
                    }
                    l = text_edit.layer ? text_edit.layer : l;
                    if (content_edit) {
                        EXPECT_NE(l->text->content_length, len) << "the edit changed nothing";
                        EXPECT_TRUE(l->text->laid && l->text->laid->based_on == serial) << "laid out whole";
                    }
                    if (op.kind == k_caret) continue;
                    expect_as_whole(s, l, &all);
                    if (::testing::Test::HasFatalFailure()) return all;
                }
                textlayer_edit_end(hc.c);
            }
            return all;
        });
    }
}

} // namespace

namespace {

// A text with rubies and groups is laid out whole after an edit, yet only
// the lines that draw otherwise are drawn again: keys typed inside and
// beside a ruby's base and a group, line breaks between them, Backspace
// over a whole base and undo and redo leave the layout and the tiles of a
// whole rendering, in horizontal and vertical text.
TEST_F(TextLayoutTest, EditsOfTextWithRubiesAndGroupsDrawAsTheWholeText)
{
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        HistCanvas hc(500, 500);
        TextSpec s;
        s.text = L"x";
        s.layout = layout;
        s.size = 2400;
        s.origin[0] = layout == 5 ? 480 : 10;
        s.origin[1] = 12;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        // Paragraphs "ab12cd", "ef", "gh34" with rubies over "ab" and "gh"
        // and groups "12" and "34".
        TextRich r = rt_make({{L"ab12cd\nef\ngh34", rt_style(2400)}});
        r.ruby = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0};
        r.hinv = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2};
        for (const wchar_t* w : {L"rr", L"ss"}) {
            TextRubyText rt;
            rt.text.assign(w, w + 2);
            rt.slots = {0, 0};
            r.rubies.push_back(rt);
        }
        ASSERT_EQ(text_rich_assign(l->text, r), 0u);
        ASSERT_EQ(text_relayout(l->text), 0);
        textlayer_rasterize(hc.c, l);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        std::vector<u64> all;
        struct Step {
            u32 caret;
            const wchar_t* text; // null: Backspace, L"u": undo, L"r": redo
        } const steps[] = {
            {8, L"k"}, {1, L"k"}, {5, L"k"}, {13, L"\n"}, {14, nullptr}, {3, L"k"},
            {12, nullptr}, {11, nullptr}, {11, L"u"}, {0, L"r"}, {0, L"u"}, {16, L"k"},
        };
        int n = 0;
        for (const Step& st : steps) {
            SCOPED_TRACE(n++);
            TextObject* t = l->text;
            const u32 serial = t->laid ? t->laid->serial : 0;
            const bool history = st.text && (st.text[0] == L'u' || st.text[0] == L'r');
            if (st.text && st.text[0] == L'u') history_undo_step(hc.c);
            else if (st.text && st.text[0] == L'r') history_redo_step(hc.c);
            else {
                ASSERT_TRUE(textlayer_caret_set(hc.c, st.caret, st.caret));
                if (st.text) ASSERT_EQ(textlayer_insert_text(hc.c, st.text), 0u);
                else ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
            }
            l = text_edit.layer ? text_edit.layer : l;
            if (!history) {
                ASSERT_NE(l->text->groups, nullptr);
                EXPECT_TRUE(l->text->laid && l->text->laid->based_on == serial) << "drawn whole";
            }
            expect_as_whole(s, l, &all);
            if (::testing::Test::HasFatalFailure()) return;
        }
        textlayer_edit_end(hc.c);
    }
}

// A key typed into a text of 10,000 characters in lines, with a ruby and a
// group in every sentence, costs what a text without them costs, give or
// take the whole layout: only the line it changes is drawn again.
TEST_F(TextLayoutTest, KeyInALongTextWithRubiesAndGroupsIsQuick)
{
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        HistCanvas hc(3000, 3000);
        TextSpec s;
        s.text = L"x";
        s.layout = layout;
        s.size = 2400;
        s.origin[0] = layout == 5 ? 2900 : 20;
        s.origin[1] = 20;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        const std::wstring sentence = L"ab12 \x05D0\x05D1 (c) 3.5 de\n";
        TextRich r;
        const u32 slot = text_rich_intern(&r, rt_style(2400));
        while (r.text.size() < 10000) {
            const u16 n = (u16)(r.rubies.size() + 1);
            r.text.insert(r.text.end(), sentence.begin(), sentence.end());
            for (size_t i = 0; i < sentence.size(); i++) {
                r.ruby.push_back(i < 2 ? n : 0);
                r.hinv.push_back(i == 2 || i == 3 ? n : 0);
            }
            TextRubyText rt;
            rt.text = {L'r', L's'};
            rt.slots = {(u16)slot, (u16)slot};
            r.rubies.push_back(rt);
        }
        r.slots.assign(r.text.size(), (u16)slot);
        ASSERT_EQ(text_rich_assign(l->text, r), 0u);
        ASSERT_EQ(text_relayout(l->text), 0);
        textlayer_rasterize(hc.c, l);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        ASSERT_TRUE(textlayer_caret_set(hc.c, 5007, 5007));
        const u64 t0 = cpu_process_ms();
        for (int i = 0; i < 5; i++) ASSERT_EQ(textlayer_type_unit(hc.c, L'k'), 0u);
        EXPECT_LT((cpu_process_ms() - t0) / 5, 150u) << "a key draws the whole text again";
        EXPECT_EQ(l->text->content_length, r.text.size() + 5);
        textlayer_edit_end(hc.c);
    }
}

// A paragraph of 60,000 Arabic letters (five, joined in their forms) lays
// out in well under the time it took when every letter's glyph and metrics
// were asked of the font engine anew (390-460 ms here).
TEST_F(TextLayoutTest, LongArabicParagraphLaysOutQuickly)
{
    HistCanvas hc(600, 300);
    std::wstring w;
    while (w.size() < 60000) w += L"\x0644\x0627\x0645\x0633 ";
    TextSpec s;
    s.text = L"x";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(text_set_content(l->text, w.data(), (u32)w.size()), 0u);
    const u64 t0 = cpu_process_ms();
    ASSERT_EQ(text_relayout(l->text), 0);
    const u64 whole = cpu_process_ms() - t0;
    const TextLaidOut* lay = l->text->laid;
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->glyph_count, w.size());
    // Joined: the lam at a word's start takes its initial form, not the
    // character map's isolated one.
    ttlib_lock();
    FontFamily* f = nullptr;
    ASSERT_EQ(ttlib_family_find(&f, L"Tahoma", false), 0u);
    FontFace* face = nullptr;
    u32 bits = 0;
    ASSERT_EQ(ttlib_face_open(&face, &bits, f), 0u);
    const u16 isolated = ttlib_cmap_lookup(face, 0x0644);
    ttlib_unlock();
    EXPECT_NE(lay->glyphs[5].glyph, isolated);
    EXPECT_EQ(lay->glyphs[5].glyph, lay->glyphs[59995].glyph);
    printf("[ figures ] 60,000 Arabic letters laid out in %llu ms\n", (unsigned long long)whole);
    EXPECT_LT(whole, 300u);
}

// A key typed into one paragraph of 10,000 characters of mixed text
// (Latin, Hebrew, digits, brackets) costs well under a frame, though the
// paragraph is shaped again (37 ms a key here when each character's glyph
// was asked of the font engine anew), and the text then lays out as a
// fresh layer of it does.
TEST_F(TextLayoutTest, KeyInALongParagraphIsQuick)
{
    HistCanvas hc(3000, 3000);
    TextSpec s;
    s.text = L"x";
    s.size = 2400;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    std::wstring w;
    while (w.size() < 10000) w += L"ab12 \x05D0\x05D1 (c) 3.5 de ";
    ASSERT_EQ(text_set_content(l->text, w.data(), (u32)w.size()), 0u);
    ASSERT_EQ(text_relayout(l->text), 0);
    textlayer_rasterize(hc.c, l);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 5007, 5007));
    const u64 t0 = cpu_process_ms();
    for (int i = 0; i < 10; i++) ASSERT_EQ(textlayer_type_unit(hc.c, L'k'), 0u);
    const u64 per_key = (cpu_process_ms() - t0) / 10;
    printf("[ figures ] a key in one paragraph of 10,000 characters: %llu ms\n", (unsigned long long)per_key);
    EXPECT_LT(per_key, 16u);
    EXPECT_EQ(l->text->content_length, w.size() + 10);
    // One line far wider than the canvas: its layout is compared.
    std::vector<u64> all;
    expect_as_whole(s, l, &all, 3000, 3000, false);
    textlayer_edit_end(hc.c);
}

// Undo and redo of a key, a Backspace and a word typed over a selection in
// a text of 10,000 characters in lines (Latin, Hebrew, digits, brackets;
// with and without a ruby and a group in every line; the key and the
// Backspace inside a ruby's base) put back only what the edit replaced:
// each step shapes and draws again only the lines it changes, well under
// what a user waits for, and leaves the layout and the tiles that the whole
// text laid out and drawn anew gives.
TEST_F(TextLayoutTest, UndoAndRedoInALongTextReplaceOnlyTheEdit)
{
    for (bool grouped : {false, true})
        for (u8 layout : {1, 5}) {
            SCOPED_TRACE(std::to_string(layout) + (grouped ? " grouped" : ""));
            HistCanvas hc(3000, 3000);
            TextSpec s;
            s.text = L"x";
            s.layout = layout;
            s.size = 2400;
            s.origin[0] = layout == 5 ? 2900 : 20;
            s.origin[1] = 20;
            Layer* l = text_layer(hc.c, s);
            ASSERT_NE(l, nullptr);
            const std::wstring sentence = L"ab12 \x05D0\x05D1 (c) 3.5 de\n";
            TextRich r;
            const u32 slot = text_rich_intern(&r, rt_style(2400));
            while (r.text.size() < 10000) {
                const u16 n = (u16)(r.rubies.size() + 1);
                r.text.insert(r.text.end(), sentence.begin(), sentence.end());
                if (!grouped) continue;
                for (size_t i = 0; i < sentence.size(); i++) {
                    r.ruby.push_back(i < 2 ? n : 0);
                    r.hinv.push_back(i == 2 || i == 3 ? n : 0);
                }
                TextRubyText rt;
                rt.text = {L'r', L's'};
                rt.slots = {(u16)slot, (u16)slot};
                r.rubies.push_back(rt);
            }
            r.slots.assign(r.text.size(), (u16)slot);
            ASSERT_EQ(text_rich_assign(l->text, r), 0u);
            ASSERT_EQ(text_relayout(l->text), 0);
            textlayer_rasterize(hc.c, l);
            ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
            const std::wstring original(l->text->content, l->text->content_length);
            struct Edit {
                u32 anchor, caret;
                const wchar_t* text; // null: Backspace
            } const edits[] = {
                {4998, 4998, L"k"},     // between the two letters of a ruby's base (in the grouped text)
                {3004, 3004, nullptr},  // the second letter of a ruby's base
                {6009, 6013, L"XY"},    // over the Hebrew letters, a space and a bracket
            };
            for (const Edit& e : edits) {
                ASSERT_TRUE(textlayer_caret_set(hc.c, e.caret, e.anchor));
                if (e.text) ASSERT_EQ(textlayer_insert_text(hc.c, e.text), 0u);
                else ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
            }
            const std::wstring edited(l->text->content, l->text->content_length);
            ASSERT_EQ(edited.size(), original.size() + 1 - 1 + 2 - 4);
            if (grouped) {
                ASSERT_TRUE(l->text->groups && l->text->groups->ruby.size() == edited.size());
                EXPECT_EQ(l->text->groups->ruby[4998], l->text->groups->ruby[4997]) << "the key did not join the ruby";
            }
            std::vector<u64> all;
            for (bool redo : {false, true}) {
                SCOPED_TRACE(redo ? "redo" : "undo");
                u64 worst = 0;
                for (int i = 0; i < 3; i++) {
                    const u32 serial = l->text->laid ? l->text->laid->serial : 0;
                    const u64 t0 = cpu_process_ms();
                    if (redo) history_redo_step(hc.c);
                    else history_undo_step(hc.c);
                    worst = std::max(worst, cpu_process_ms() - t0);
                    EXPECT_TRUE(l->text->laid && l->text->laid->based_on == serial) << "laid out and drawn whole";
                }
                printf("[ figures ] layout %u%s: slowest %s %llu ms\n", layout, grouped ? " grouped" : "",
                       redo ? "redo" : "undo", (unsigned long long)worst);
                EXPECT_LT(worst, 50u) << "a step replays the whole text";
                EXPECT_TRUE(std::wstring(l->text->content, l->text->content_length) == (redo ? edited : original));
                expect_as_whole(s, l, &all, 3000, 3000);
                if (::testing::Test::HasFatalFailure()) return;
            }
            // The caret stands where the last step redone left it.
            EXPECT_EQ(text_edit.caret, 6011u);
            EXPECT_EQ(text_edit.anchor, 6011u);
            textlayer_edit_end(hc.c);
        }
}

} // namespace

namespace {

// Long random runs of typing (letters, combining marks, surrogate pairs,
// line breaks, tabs, right-to-left letters), pastes of styled text, Delete
// and Backspace, selections replaced, colour and size changes, groups set
// and cleared, undo and redo, on a text with rubies, groups, marks and
// pairs: after each step the text with its styles, groups and readings is
// the one a model of the history expects, and its layout and tiles are
// those of the same text laid out and drawn whole. At the end every step
// is undone back to the first text and redone to the last.
// The runs are in families fa and fb (L"": the layer's), the paste in fb.
void random_edits_against_a_model(const wchar_t* fa, const wchar_t* fb, bool ligatures = false)
{
    bool ligature_met = false;
    static const wchar_t* const k_typed[] = {L"k",  L"\x0301", L"e\x0301\x0308", L"\xD83D\xDE00", L"\n", L"\t",
                                            L" ", L"\x05D0\x05D1", L"ab cd", L"\r\n", L"x\x0301", L"fi", L"ffi"};
    const u32 rounds = fuzz_rounds(2, 12);
    for (u8 layout : {1, 5})
        for (u32 seed = 1; seed <= rounds; seed++) {
            SCOPED_TRACE(testing::Message() << "layout " << (int)layout << " seed " << seed);
            u32 rng = seed * 2654435761u + layout;
            auto next = [&rng](u32 n) {
                rng = rng * 1103515245u + 12345u;
                return n ? (rng >> 8) % n : 0u;
            };
            HistCanvas hc(500, 500);
            TextSpec s;
            s.text = L"x";
            s.layout = layout;
            s.hlen = layout == 5 ? 460 : 440;
            s.vlen = 460;
            s.size = 2400;
            s.origin[0] = layout == 5 ? 480 : 10;
            s.origin[1] = 12;
            Layer* l = text_layer(hc.c, s);
            ASSERT_NE(l, nullptr);
            // "ab12ce\u0301d\nef\U0001F600\ngh34 \u05D0\u05D1" with rubies over
            // "ab" and "gh", groups "12" and "34", two styles.
            TextRich r = rt_make({{L"ab12ce\x0301", rt_style(2400, 0x102030, fa)},
                                  {L"d\nef\xD83D\xDE00\ngh34 \x05D0\x05D1", rt_style(3000, 0xA02010, fb)}});
            r.ruby.assign(r.text.size(), 0);
            r.hinv.assign(r.text.size(), 0);
            r.ruby[0] = r.ruby[1] = 1;
            r.ruby[14] = r.ruby[15] = 2;
            r.hinv[2] = r.hinv[3] = 1;
            r.hinv[16] = r.hinv[17] = 2;
            for (const wchar_t* w : {L"rr", L"s\x0301s"}) {
                TextRubyText rt;
                rt.text.assign(w, w + wcslen(w));
                rt.slots.assign(rt.text.size(), 0);
                r.rubies.push_back(rt);
            }
            ASSERT_EQ(text_rich_assign(l->text, r), 0u);
            ASSERT_EQ(text_relayout(l->text), 0);
            textlayer_rasterize(hc.c, l);
            ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
            std::vector<std::string> states = {rt_model(l->text)};
            size_t at = 0;
            u32 colour = 0x200000, size = 1800;
            std::vector<u64> all;
            for (int step = 0; step < 60; step++) {
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_NE(l, nullptr);
                TextObject* t = l->text;
                const u32 len = t->content_length;
                const TextLaidOut* lay = text_layout_get(t);
                ASSERT_NE(lay, nullptr);
                // A caret stop: no low half of a pair, no mark, no
                // ligature's later letter.
                auto stop = [&](u32 c) {
                    while (c > 0 && c < len &&
                           ((t->content[c] >= 0xDC00 && t->content[c] <= 0xDFFF && t->content[c - 1] >= 0xD800 &&
                             t->content[c - 1] <= 0xDBFF) ||
                            (c < lay->glyph_count && !text_glyph_stop(lay->glyphs[c].flags))))
                        c--;
                    return c;
                };
                const u32 op = next(16);
                std::string what;
                bool history = false;
                // An edit is a step when the history's newest step is
                // another after it (a selection replaced by the same text
                // is one, and changes nothing).
                const HistorySession* top = history_undo_target(hc.c->history);
                const u64 top_id = top ? top->step_id : 0;
                if (op < 12) {
                    const u32 caret = stop(next(len + 1));
                    const u32 anchor = op >= 8 ? stop(next(len + 1)) : caret;
                    ASSERT_TRUE(textlayer_caret_set(hc.c, caret, anchor));
                    what = std::to_string(anchor) + ".." + std::to_string(caret) + " ";
                    if (op < 3 || op == 8) {
                        const wchar_t* ins = k_typed[next(sizeof k_typed / sizeof *k_typed)];
                        const ErrorCode e = textlayer_insert_text(hc.c, ins);
                        // A line break inside a group or ruby is refused.
                        EXPECT_TRUE(e == 0 || e == RICHTEXT_ERROR_GROUP) << e;
                        what += "insert";
                        for (const wchar_t* q = ins; *q; q++) what += " " + std::to_string((int)*q);
                    } else if (op == 3) {
                        const std::vector<u8> bytes = rt_bytes(rt_make(
                            {{L"P\x0301", rt_style(3600, 0x00AAFF, fb)}, {L"Q\xD83D\xDE01", rt_style(2400, 0x10A040, fa)}}));
                        const ErrorCode e = textlayer_paste_rich(hc.c, bytes.data(), bytes.size());
                        EXPECT_TRUE(e == 0 || e == RICHTEXT_ERROR_GROUP) << e;
                        what += "paste";
                    } else if (op <= 6) {
                        EXPECT_EQ(textlayer_delete(hc.c, op == 4), 0u);
                        what += op == 4 ? "delete" : "backspace";
                    } else if (op == 7 || op == 9) {
                        EXPECT_EQ(textlayer_set_colour(hc.c, colour += 0x010203), 0u);
                        what += "colour";
                    } else if (op == 10) {
                        TextCharStyle cs = t->char_style;
                        cs.size = (i32)(size += 100);
                        EXPECT_EQ(textlayer_set_style(hc.c, &cs), 0u);
                        what += "size";
                    } else {
                        EXPECT_EQ(textlayer_set_group(hc.c, next(2) != 0), 0u);
                        what += "group";
                    }
                } else if (op < 14) {
                    if (!at) continue;
                    history_undo_step(hc.c);
                    at--;
                    history = true;
                    what = "undo";
                } else {
                    if (at + 1 >= states.size()) continue;
                    history_redo_step(hc.c);
                    at++;
                    history = true;
                    what = "redo";
                }
                SCOPED_TRACE(testing::Message() << "step " << step << ": " << what);
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_NE(l, nullptr);
                const std::string now = rt_model(l->text);
                top = history_undo_target(hc.c->history);
                if (history) {
                    ASSERT_EQ(now, states[at]) << "the text after " << what;
                } else if ((top ? top->step_id : 0) != top_id) {
                    states.resize(at + 1);
                    states.push_back(now);
                    at++;
                } else {
                    ASSERT_EQ(now, states[at]) << "a change that undo cannot take back";
                }
                expect_as_whole(s, l, &all, 500, 500, true, true);
                if (::testing::Test::HasFatalFailure()) return;
                for (u32 i = 0; i < l->text->laid->glyph_count; i++)
                    ligature_met = ligature_met || (l->text->laid->glyphs[i].flags & TEXT_GLYPH_LIGATURE);
            }
            while (at > 0) {
                history_undo_step(hc.c);
                at--;
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_EQ(rt_model(l->text), states[at]) << "undone to step " << at;
            }
            expect_as_whole(s, l, &all, 500, 500, true, true);
            while (at + 1 < states.size()) {
                history_redo_step(hc.c);
                at++;
                l = canvas_find_layer(hc.c, text_edit.layer_id);
                ASSERT_EQ(rt_model(l->text), states[at]) << "redone to step " << at;
            }
            expect_as_whole(s, l, &all, 500, 500, true, true);
            textlayer_edit_end(hc.c);
        }
    EXPECT_TRUE(!ligatures || ligature_met) << "no edit met a ligature";
}

TEST_F(TextLayoutTest, RandomEditsUndoAndRedoKeepTheTextOfEachStep) { random_edits_against_a_model(L"", L""); }

// The same in two faces, one that joins "fi" and "ffi" and has the marks'
// glyphs and one that has neither (a face change mid-text, edits inside
// ligatures and beside marks).
TEST_F(LigatureCaretTest, RandomEditsUndoAndRedoKeepTheTextOfEachStep)
{
    random_edits_against_a_model(L"DejaVu Serif", L"Tahoma", true);
}

} // namespace
namespace {

// Edits at the edges of rubies and groups that a tab splits or whose
// reading is in a colour of its own: each draws as the whole text does,
// and undo and redo give back the text with its groups and readings as it
// was (a ruby split by a tab came back as two rubies, each with the
// reading; a reading in another colour than its line's was not drawn
// again; a group set over a tab held the tab, which the text's stream
// leaves out).
TEST_F(TextLayoutTest, EditsAtSplitRubiesAndGroupsUndoAsTheyWere)
{
    struct Op {
        u32 anchor, caret;
        const wchar_t* text; // null: Delete; L"G": group the selection
    };
    struct Case {
        const char* name;
        std::vector<Op> ops; // the last is undone and redone
        bool refused = false; // the last is refused, changing nothing
    } const cases[] = {
        {"a key in the line of a reading of another colour", {{5, 5, L"k"}}},
        {"a tab inside a ruby, then its last letter deleted", {{1, 1, L"\t"}, {2, 2, nullptr}}},
        {"a tab inside a ruby, then its first letter replaced", {{1, 1, L"\t"}, {0, 1, L"z"}}},
        {"a tab inside a ruby, then a key after the tab and the letter after it deleted",
         {{1, 1, L"\t"}, {2, 2, L"q"}, {3, 3, nullptr}}},
        {"a tab inside a group, then its last digit deleted", {{3, 3, L"\t"}, {4, 4, nullptr}}},
        {"a group set over a tab", {{8, 8, L"\t"}, {7, 10, L"G"}}},
        // A line break would leave the ruby in two paragraphs (its
        // reading over each half, and two rubies once it is read back).
        {"a line break after a tab inside a ruby", {{1, 1, L"\t"}, {2, 2, L"\n"}}, true},
        {"a line break before a tab inside a group", {{3, 3, L"\t"}, {3, 3, L"\r\n"}}, true},
    };
    for (u8 layout : {1, 5})
        for (const Case& k : cases) {
            SCOPED_TRACE(testing::Message() << "layout " << (int)layout << ": " << k.name);
            HistCanvas hc(500, 500);
            TextSpec s;
            s.text = L"x";
            s.layout = layout;
            s.size = 2400;
            s.origin[0] = layout == 5 ? 480 : 10;
            s.origin[1] = 12;
            Layer* l = text_layer(hc.c, s);
            ASSERT_NE(l, nullptr);
            // "ab12cdef" with a ruby over "ab" read in another colour and a
            // group "12".
            TextRich r = rt_make({{L"ab12cdef", rt_style(2400, 0x102030)}});
            const u32 other = text_rich_intern(&r, rt_style(2400, 0xC02060));
            r.ruby = {1, 1, 0, 0, 0, 0, 0, 0};
            r.hinv = {0, 0, 1, 1, 0, 0, 0, 0};
            TextRubyText rt;
            rt.text = {L'r', L's'};
            rt.slots = {(u16)other, (u16)other};
            r.rubies.push_back(rt);
            ASSERT_EQ(text_rich_assign(l->text, r), 0u);
            ASSERT_EQ(text_relayout(l->text), 0);
            textlayer_rasterize(hc.c, l);
            ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
            std::vector<u64> all;
            std::string before, after;
            for (size_t i = 0; i < k.ops.size(); i++) {
                const Op& op = k.ops[i];
                const bool refused = k.refused && i + 1 == k.ops.size();
                const std::string was = rt_model(l->text);
                ASSERT_TRUE(textlayer_caret_set(hc.c, op.caret, op.anchor));
                if (refused) {
                    EXPECT_EQ(textlayer_insert_text(hc.c, op.text), RICHTEXT_ERROR_GROUP);
                    EXPECT_EQ(rt_model(l->text), was) << "a refused edit changed the text";
                    break;
                }
                before = was;
                if (op.text && op.text[0] == L'G') ASSERT_EQ(textlayer_set_group(hc.c, true), 0u);
                else if (op.text) ASSERT_EQ(textlayer_insert_text(hc.c, op.text), 0u);
                else ASSERT_EQ(textlayer_delete(hc.c, true), 0u);
                l = text_edit.layer ? text_edit.layer : l;
                after = rt_model(l->text);
                ASSERT_NE(before, after) << "the edit changed nothing";
                expect_as_whole(s, l, &all);
                if (HasFatalFailure()) return;
            }
            for (bool redo : {false, true}) {
                SCOPED_TRACE(redo ? "redo" : "undo");
                if (redo) history_redo_step(hc.c);
                else history_undo_step(hc.c);
                l = text_edit.layer ? text_edit.layer : l;
                EXPECT_EQ(rt_model(l->text), redo ? after : before);
                expect_as_whole(s, l, &all);
                if (HasFatalFailure()) return;
            }
            textlayer_edit_end(hc.c);
        }
}

} // namespace
