// Rubies and horizontal-in-vertical groups of text layers: through the rich
// text stream (chunks, per-paragraph numbers, groups cut at line breaks),
// pasted into an edited text and copied out of it again, set over their
// base in the layer's pixels, taken back by undo; a group of a vertical
// text set across its column in the pixels, and the automatic groups.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "document/tilegrid.h"
#include "foundation/memstream.h"
#include "foundation/mem.h"
#include "foundation/tests/cpu_time.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "pixel/tilegrid_record.h"
#include "text/richtext.h"
#include "text/tests/richtext_support.h"
#include "text/tests/text_layer_fixture.h"
#include "text/textedit.h"
#include "text/textlayout.h"

namespace {

// Base text with rubies: runs of (text, reading); an empty reading is no
// ruby. Groups: runs of (text, group).
TextRich with_rubies(const std::vector<std::pair<std::wstring, std::wstring>>& runs, i32 size = 4000)
{
    TextRich r;
    const u32 slot = text_rich_intern(&r, rt_style(size));
    for (const auto& [text, reading] : runs) {
        u16 n = 0;
        if (!reading.empty()) {
            TextRubyText rt;
            rt.text.assign(reading.begin(), reading.end());
            rt.slots.assign(reading.size(), (u16)slot);
            r.rubies.push_back(rt);
            n = (u16)r.rubies.size();
        }
        r.text.insert(r.text.end(), text.begin(), text.end());
        r.slots.insert(r.slots.end(), text.size(), (u16)slot);
        for (wchar_t c : text) r.ruby.push_back(c < 32 ? 0 : n);
    }
    r.hinv.clear();
    return r;
}

std::vector<u8> stream_of(const TextRich& r)
{
    SectorMemoryStream* s = memstream_create(256, false);
    EXPECT_EQ(text_rich_write(r, s), 0u);
    u64 size = 0;
    memstream_get_size(s, &size);
    std::vector<u8> out((size_t)size);
    memstream_seek(s, 0, STREAM_ORIGIN_SET);
    if (!out.empty()) {
        EXPECT_EQ(memstream_read(s, out.data(), (u32)out.size()), 0u);
    }
    memstream_destroy(&s);
    return out;
}

std::wstring reading_of(const TextObject* t, u32 n)
{
    return std::wstring(t->groups->rubies[n - 1].text.begin(), t->groups->rubies[n - 1].text.end());
}

std::wstring reading(const TextRich& r, u32 n) { return std::wstring(r.rubies[n - 1].text.begin(), r.rubies[n - 1].text.end()); }

std::vector<u32> tokens_of_chunk(const std::vector<u8>& b, const char* tag, u32 nth = 0)
{
    // Font table, padding, then chunks.
    size_t at = 4;
    u32 count = b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24;
    for (u32 i = 0; i < count; i++) at += 2 + 2 * (size_t)(b[at] | b[at + 1] << 8);
    at = (at + 3) & ~(size_t)3;
    auto u32_at = [&](size_t p) { return (u32)b[p] | (u32)b[p + 1] << 8 | (u32)b[p + 2] << 16 | (u32)b[p + 3] << 24; };
    while (at + 4 <= b.size() && u32_at(at)) {
        const u32 len = u32_at(at + 4);
        if (std::memcmp(&b[at], tag, 4) == 0 && nth-- == 0) {
            std::vector<u32> t;
            for (size_t p = at + 8; p + 4 <= at + 8 + len; p += 4) t.push_back(u32_at(p));
            return t;
        }
        at += 8 + len;
    }
    return {};
}

// The stream keeps each reading in a "ruby" chunk before the text, its
// marks numbered from 1 in every paragraph; reading it back gives the same
// characters, rubies and groups. A line break ends a ruby and a group.
TEST(TextRubyStream, RubiesAndGroupsComeBackNumberedByParagraph)
{
    TextRich r = with_rubies({{L"ab", L"xy"}, {L"c\n", L""}, {L"de", L"z"}, {L"f", L""}});
    r.hinv.assign(r.text.size(), 0);
    r.hinv[2] = 5; // "c", alone in a group
    r.hinv[6] = 9; // "f"
    const std::vector<u8> b = stream_of(r);
    // Two readings, each of paragraph-relative number 1.
    const std::vector<u32> first = tokens_of_chunk(b, "ruby", 0), second = tokens_of_chunk(b, "ruby", 1);
    ASSERT_GE(first.size(), 2u);
    ASSERT_GE(second.size(), 2u);
    EXPECT_EQ(first[0], 0u);
    EXPECT_EQ(first[1], 1u);
    EXPECT_EQ(second[0], 1u); // the second paragraph
    EXPECT_EQ(second[1], 1u);
    EXPECT_EQ(first.back(), 0u);
    const std::vector<u32> text = tokens_of_chunk(b, "text");
    std::vector<u32> marks;
    for (u32 t : text)
        if ((t >> 24) == 0xE1 || (t >> 24) == 0xE2 || (t >> 24) == 0) marks.push_back(t);
    // a b under ruby 1; c in group 1 out of the ruby; LF in nothing; d e
    // under ruby 1 of paragraph 2; f in group 1 of paragraph 2; the end.
    const std::vector<u32> want = {0xE2000001, 'a', 'b', 0xE1000001, 0xE2000000, 'c', 0xE1000000, '\n',
                                   0xE2000001, 'd', 'e', 0xE1000001, 0xE2000000, 'f', 0};
    EXPECT_EQ(marks, want);
    TextRich back;
    ASSERT_EQ(text_rich_parse(b.data(), b.size(), &back), 0u);
    EXPECT_EQ(std::wstring(back.text.begin(), back.text.end()), L"abc\ndef");
    ASSERT_EQ(back.rubies.size(), 2u);
    EXPECT_EQ(back.ruby, (std::vector<u16>{1, 1, 0, 0, 2, 2, 0}));
    EXPECT_EQ(reading(back, 1), L"xy");
    EXPECT_EQ(reading(back, 2), L"z");
    EXPECT_EQ(back.hinv, (std::vector<u16>{0, 0, 1, 0, 0, 0, 2}));
    // A ruby mark that names no reading is refused.
    std::vector<u8> bad = b;
    for (size_t p = 0; p + 4 <= bad.size(); p += 4)
        if (bad[p + 3] == 0xE2 && bad[p] == 1) bad[p] = 7;
    EXPECT_EQ(text_rich_parse(bad.data(), bad.size(), &back), RICHTEXT_ERROR_GROUP);
}

struct TextRuby : TahomaTextTest {};

u32 alpha_at(const Layer* l, i32 x, i32 y) { return (u32)(tilegrid_read_pixel(l->levels[0], x, y) >> 48); }

struct Box {
    i32 left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    bool empty() const { return left > right; }
};

// The ink of the layer's pixels in the rectangle.
Box ink(const Layer* l, i32 x0, i32 y0, i32 x1, i32 y1)
{
    Box b;
    for (i32 y = y0; y < y1; y++)
        for (i32 x = x0; x < x1; x++)
            if (alpha_at(l, x, y) > 0x800) {
                b.left = std::min(b.left, x), b.right = std::max(b.right, x);
                b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
            }
    return b;
}

// The canvas rectangle of a text box.
Box canvas_box(const TextObject* t, const double box[4])
{
    double q[4][2];
    text_layout_corners(t, box, q);
    Box b;
    for (auto& p : q) {
        b.left = std::min(b.left, (i32)std::floor(p[0])), b.right = std::max(b.right, (i32)std::ceil(p[0]));
        b.top = std::min(b.top, (i32)std::floor(p[1])), b.bottom = std::max(b.bottom, (i32)std::ceil(p[1]));
    }
    return b;
}

// A text of tens of thousands of groups and rubies (a file of another
// program may hold them) is written, read back and compacted in time about
// its length: its groups and rubies are found by number, not searched.
TEST(TextRubyStream, ManyGroupsAndRubiesCostTheirLength)
{
    ASSERT_EQ(mem_init(), 0);
    constexpr u32 k_many = 65000;
    TextRich r = with_rubies({});
    const u32 slot = text_rich_intern(&r, rt_style(4000));
    for (u32 i = 0; i < k_many; i++) {
        r.text.insert(r.text.end(), {L'a', L'b'});
        r.slots.insert(r.slots.end(), 2, (u16)slot);
        r.hinv.insert(r.hinv.end(), 2, (u16)(i + 1));
        TextRubyText rt;
        rt.text = {L'r'};
        rt.slots = {(u16)slot};
        r.rubies.push_back(rt);
        r.ruby.insert(r.ruby.end(), 2, (u16)(i + 1));
    }
    const u64 t0 = cpu_thread_ms();
    const std::vector<u8> b = stream_of(r);
    TextRich back;
    ASSERT_EQ(text_rich_parse(b.data(), b.size(), &back), 0u);
    text_rich_compact(&back);
    EXPECT_LT(cpu_thread_ms() - t0, 1000u) << "groups or rubies are searched for";
    ASSERT_EQ(back.text.size(), 2 * k_many);
    ASSERT_EQ(back.rubies.size(), k_many);
    EXPECT_EQ(back.hinv, r.hinv);
    EXPECT_EQ(back.ruby, r.ruby);
    EXPECT_EQ(reading(back, k_many), L"r");
}

// A ruby pasted into an edited text keeps its reading, which is set at the
// ruby size over its base (beside it, in vertical text) and shows in the
// pixels there; copied out and pasted again it comes along; undo takes
// each paste back.
TEST_F(TextRuby, PastedRubyIsSetOverItsBaseAndSurvivesCopyAndPaste)
{
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        HistCanvas hc(500, 500);
        TextSpec s;
        s.text = L"[]";
        s.layout = layout;
        s.origin[0] = layout == 5 ? 300 : 40;
        s.origin[1] = 60;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        TextObject* t = l->text;
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
        const std::vector<u8> pasted = stream_of(with_rubies({{L"HH", L"wwww"}}));
        ASSERT_EQ(textlayer_paste_rich(hc.c, pasted.data(), pasted.size()), 0u);
        ASSERT_EQ(std::wstring(t->content, t->content + t->content_length), L"[HH]");
        ASSERT_NE(t->groups, nullptr);
        ASSERT_EQ(t->groups->rubies.size(), 1u);
        EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 0}));
        const TextLaidOut* lay = text_layout_get(t);
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->ruby_lines.size(), 1u);
        const TextLine& base = lay->lines[0];
        const TextLine& rl = lay->ruby_lines[0];
        EXPECT_EQ(rl.owner, 0u);
        EXPECT_GT(base.ruby_space, 0.f);
        // The reading at half the size: its line is about half as high.
        EXPECT_NEAR(rl.ascent + rl.descent, (base.ascent + base.descent) / 2, 1.0);
        // The reading is wider than its base: the base moves into the
        // middle of the room the reading takes.
        const TextGlyph& h = lay->glyphs[1];
        const TextGlyph& close = lay->glyphs[3];
        const double before = layout == 5 ? h.y : h.x;
        const double unit = (layout == 5 ? close.y : close.x) - rl.ruby_along;
        EXPECT_NEAR(unit, rl.extent, 1e-3) << "the ruby takes the room of its reading";
        EXPECT_GT(before, rl.ruby_along + 0.5);
        // Pixels: the reading's ink lies over the base (right of the column
        // in vertical text) and beyond the base glyphs' own ink.
        const Box rb = canvas_box(t, rl.box), lb = canvas_box(t, base.box);
        const Box reading_ink = ink(l, rb.left, rb.top, rb.right, rb.bottom);
        ASSERT_FALSE(reading_ink.empty()) << "the reading draws nothing";
        if (layout == 5) {
            EXPECT_GT(reading_ink.left, lb.left + (int)((base.ascent + base.descent) * 0.9));
        } else {
            EXPECT_LT(reading_ink.bottom, lb.top + (int)base.ruby_space + 1);
        }
        // Copy the whole text and paste it at the end: two rubies, both read "wwww".
        ASSERT_TRUE(textlayer_select_all(hc.c));
        SectorMemoryStream* rich = memstream_create(256, false);
        SectorMemoryStream* plain = memstream_create(256, false);
        ASSERT_TRUE(textlayer_copy_selection(hc.c, rich, plain));
        u64 size = 0;
        memstream_get_size(rich, &size);
        std::vector<u8> copied((size_t)size);
        memstream_seek(rich, 0, STREAM_ORIGIN_SET);
        ASSERT_EQ(memstream_read(rich, copied.data(), (u32)copied.size()), 0u);
        memstream_destroy(&rich);
        memstream_destroy(&plain);
        ASSERT_TRUE(textlayer_caret_set(hc.c, t->content_length, t->content_length));
        const u32 steps = lo_step_count(hc.c);
        ASSERT_EQ(textlayer_paste_rich(hc.c, copied.data(), copied.size()), 0u);
        EXPECT_EQ(lo_step_count(hc.c), steps + 1);
        ASSERT_EQ(std::wstring(t->content, t->content + t->content_length), L"[HH][HH]");
        ASSERT_NE(t->groups, nullptr);
        ASSERT_EQ(t->groups->rubies.size(), 2u);
        EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 0, 0, 2, 2, 0}));
        for (const TextRubyText& rt : t->groups->rubies) EXPECT_EQ(std::wstring(rt.text.begin(), rt.text.end()), L"wwww");
        EXPECT_EQ(text_layout_get(t)->ruby_lines.size(), 2u);
        history_undo_step(hc.c);
        ASSERT_NE(t->groups, nullptr);
        EXPECT_EQ(t->groups->rubies.size(), 1u);
        history_undo_step(hc.c);
        EXPECT_EQ(t->groups, nullptr);
        EXPECT_TRUE(text_layout_get(t)->ruby_lines.empty());
        textlayer_edit_end(hc.c);
    }
}

// A character typed inside a ruby's base joins the ruby; typed at its end
// it stays outside; Backspace over the whole base takes the ruby away.
TEST_F(TextRuby, TypingInsideABaseJoinsItsRuby)
{
    HistCanvas hc(500, 300);
    TextSpec s;
    s.text = L"";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextObject* t = l->text;
    ASSERT_EQ(text_rich_assign(t, with_rubies({{L"x", L""}, {L"ab", L"r"}, {L"y", L""}})), 0u);
    ASSERT_EQ(text_relayout(t), 0);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 2, 2));
    ASSERT_EQ(textlayer_type_unit(hc.c, L'k'), 0u);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 4, 4));
    ASSERT_EQ(textlayer_type_unit(hc.c, L'z'), 0u);
    ASSERT_EQ(std::wstring(t->content, t->content + t->content_length), L"xakbzy");
    ASSERT_NE(t->groups, nullptr);
    EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(text_layout_get(t)->ruby_lines.size(), 1u);
    for (int i = 0; i < 4; i++) ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
    ASSERT_EQ(std::wstring(t->content, t->content + t->content_length), L"xy");
    EXPECT_EQ(t->groups, nullptr);
    EXPECT_TRUE(text_layout_get(t)->ruby_lines.empty());
    textlayer_edit_end(hc.c);
}

// Inside a ruby's base or a group, a line break (typed, or in pasted text)
// is refused and records nothing: it would cut the ruby into two
// paragraphs, each showing the whole reading. Text pasted there joins the
// ruby or group as typed text does, its own reading dropped, so the ruby
// still shows one reading over one base.
TEST_F(TextRuby, BreakInsideARubyOrGroupIsRefusedAndPasteJoins)
{
    for (u8 layout : {1, 5}) {
        SCOPED_TRACE(layout);
        HistCanvas hc(500, 500);
        TextSpec s;
        s.text = L"";
        s.layout = layout;
        s.origin[0] = layout == 5 ? 400 : 20;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        TextObject* t = l->text;
        TextRich r = with_rubies({{L"x", L""}, {L"ab", L"rr"}, {L"12y", L""}});
        r.hinv = {0, 0, 0, 1, 1, 0};
        ASSERT_EQ(text_rich_assign(t, r), 0u);
        ASSERT_EQ(text_relayout(t), 0);
        ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
        const u32 steps = lo_step_count(hc.c);
        TextRich broken = with_rubies({{L"u\nv", L""}});
        const std::vector<u8> with_break = stream_of(broken);
        for (u32 at : {2u, 4u}) {
            ASSERT_TRUE(textlayer_caret_set(hc.c, at, at));
            EXPECT_EQ(textlayer_type_unit(hc.c, L'\r'), RICHTEXT_ERROR_GROUP) << at;
            EXPECT_EQ(textlayer_insert_text(hc.c, L"p\r\nq"), RICHTEXT_ERROR_GROUP) << at;
            EXPECT_EQ(textlayer_paste_rich(hc.c, with_break.data(), with_break.size()), RICHTEXT_ERROR_GROUP) << at;
        }
        EXPECT_EQ(std::wstring(t->content, t->content + t->content_length), L"xab12y");
        EXPECT_EQ(lo_step_count(hc.c), steps) << "a refused break made a step";
        // A break at the ruby's and the group's edges goes in.
        ASSERT_TRUE(textlayer_caret_set(hc.c, 5, 5));
        ASSERT_EQ(textlayer_type_unit(hc.c, L'\r'), 0u);
        ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
        // Pasted inside the base, a text with a ruby of its own, and inside
        // the group a plain one.
        const std::vector<u8> own = stream_of(with_rubies({{L"Q", L"zzz"}}));
        const std::vector<u8> plain = stream_of(with_rubies({{L"P", L""}}));
        ASSERT_TRUE(textlayer_caret_set(hc.c, 2, 2));
        ASSERT_EQ(textlayer_paste_rich(hc.c, own.data(), own.size()), 0u);
        ASSERT_TRUE(textlayer_caret_set(hc.c, 5, 5));
        ASSERT_EQ(textlayer_paste_rich(hc.c, plain.data(), plain.size()), 0u);
        ASSERT_EQ(std::wstring(t->content, t->content + t->content_length), L"xaQb1P2y");
        ASSERT_NE(t->groups, nullptr);
        EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 1, 0, 0, 0, 0}));
        EXPECT_EQ(t->groups->hinv, (std::vector<u16>{0, 0, 0, 0, 1, 1, 1, 0}));
        ASSERT_EQ(t->groups->rubies.size(), 1u);
        EXPECT_EQ(reading_of(t, 1), L"rr");
        EXPECT_EQ(text_layout_get(t)->ruby_lines.size(), 1u);
        textlayer_edit_end(hc.c);
    }
}

// In horizontal text a group is no unit of its own: a ruby over part of a
// grouped stretch still shows its reading over its base (it went without
// one, the group's first character having no ruby).
TEST_F(TextRuby, RubyInsideAGroupOfHorizontalTextKeepsItsReading)
{
    HistCanvas hc(500, 300);
    TextSpec s;
    s.text = L"";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextObject* t = l->text;
    TextRich r = with_rubies({{L"x", L""}, {L"ab", L"rr"}, {L"y", L""}});
    r.hinv = {1, 1, 1, 1};
    ASSERT_EQ(text_rich_assign(t, r), 0u);
    ASSERT_EQ(text_relayout(t), 0);
    const TextLaidOut* lay = text_layout_get(t);
    ASSERT_NE(lay, nullptr);
    ASSERT_EQ(lay->ruby_lines.size(), 1u) << "the reading is not shown";
    EXPECT_EQ(lay->glyphs[1].ruby, 1u);
    EXPECT_EQ(lay->glyphs[0].ruby, 0u);
    EXPECT_GT(lay->lines[0].ruby_space, 0.f);
}

// A reading of Hebrew letters runs from the right over its base as a line
// of them does (it was set left to right in its logical order); a Latin
// reading, and the Latin letters of a mixed one, from the left.
TEST_F(TextRuby, RightToLeftReadingRunsFromTheRight)
{
    struct Case {
        const wchar_t* reading;
        std::vector<u32> shown; // characters of the reading from the left
    } const cases[] = {
        {L"\x05D0\x05D1\x05D2", {2, 1, 0}},
        {L"xyz", {0, 1, 2}},
        {L"ab\x05D0\x05D1", {0, 1, 3, 2}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shown.size());
        HistCanvas hc(500, 300);
        TextSpec s;
        s.text = L"";
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        TextObject* t = l->text;
        ASSERT_EQ(text_rich_assign(t, with_rubies({{L"x", L""}, {L"WWWWWW", k.reading}})), 0u);
        ASSERT_EQ(text_relayout(t), 0);
        const TextLaidOut* lay = text_layout_get(t);
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->ruby_lines.size(), 1u);
        const TextRubyLaid& r = lay->rubies[0];
        ASSERT_EQ(r.end - r.first, k.shown.size());
        for (size_t i = 0; i + 1 < k.shown.size(); i++) {
            const TextGlyph& a = lay->ruby_glyphs[r.first + k.shown[i]];
            const TextGlyph& b = lay->ruby_glyphs[r.first + k.shown[i + 1]];
            EXPECT_LE(a.x + a.cell * a.squeeze, b.x + 1e-3) << i;
        }
    }
}

// The H-IN-V attribute on a selection of vertical text makes it one group
// as an undoable step (set across the column at once); asked again inside
// that group, or for a selection across a line break, nothing changes;
// off takes the characters out, and undo brings the group back.
TEST_F(TextRuby, SelectionBecomesAGroupAsAStep)
{
    HistCanvas hc(400, 400);
    TextSpec s;
    s.text = L"a12b\ncd";
    s.layout = 5;
    s.origin[0] = 300;
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextObject* t = l->text;
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    auto groups = [&] { return t->groups ? t->groups->hinv : std::vector<u16>{}; };
    ASSERT_TRUE(textlayer_caret_set(hc.c, 3, 1));
    EXPECT_FALSE(textlayer_selection_grouped(hc.c));
    const u32 steps = lo_step_count(hc.c);
    ASSERT_EQ(textlayer_set_group(hc.c, true), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1);
    EXPECT_EQ(groups(), (std::vector<u16>{0, 1, 1, 0, 0, 0, 0}));
    EXPECT_TRUE(textlayer_selection_grouped(hc.c));
    const TextLaidOut* lay = text_layout_get(t);
    EXPECT_EQ(lay->glyphs[1].y, lay->glyphs[2].y) << "the group's digits are not side by side";
    EXPECT_LT(lay->glyphs[1].x, lay->glyphs[2].x);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 3, 2));
    ASSERT_EQ(textlayer_set_group(hc.c, true), 0u);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 6, 3));
    ASSERT_EQ(textlayer_set_group(hc.c, true), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1) << "a refused request made a step";
    EXPECT_EQ(groups(), (std::vector<u16>{0, 1, 1, 0, 0, 0, 0}));
    ASSERT_TRUE(textlayer_caret_set(hc.c, 4, 0));
    ASSERT_EQ(textlayer_set_group(hc.c, false), 0u);
    EXPECT_EQ(t->groups, nullptr);
    EXPECT_EQ(lo_step_count(hc.c), steps + 2);
    history_undo_step(hc.c);
    EXPECT_EQ(groups(), (std::vector<u16>{0, 1, 1, 0, 0, 0, 0}));
    textlayer_edit_end(hc.c);
}

// Blobs of ink (8-connected) in the rectangle, each as its box.
// The ruby attribute on a selection puts the selected characters under one
// new ruby with an empty reading, as one undoable step; asked again inside
// that ruby or across a line break nothing changes; off takes them out;
// undo and redo bring each state back whole. A part of an old ruby's base
// selected goes under the new ruby, the rest keeps its reading.
TEST_F(TextRuby, SelectionGoesUnderANewRubyAsAStep)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextObject* t = l->text;
    ASSERT_EQ(text_rich_assign(t, with_rubies({{L"ab", L""}, {L"cd", L"xy"}, {L"e\nf", L""}})), 0u);
    ASSERT_EQ(text_relayout(t), 0);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    auto plane = [&] { return t->groups ? t->groups->ruby : std::vector<u16>{}; };
    auto readings = [&] {
        std::vector<std::wstring> out;
        if (t->groups)
            for (const TextRubyText& r : t->groups->rubies) out.emplace_back(r.text.begin(), r.text.end());
        return out;
    };
    const u32 steps = lo_step_count(hc.c);

    ASSERT_TRUE(textlayer_caret_set(hc.c, 2, 0));
    TextRubyState st = textlayer_ruby_state(hc.c);
    EXPECT_TRUE(st.selection);
    EXPECT_FALSE(st.any);
    EXPECT_FALSE(st.on);
    ASSERT_EQ(textlayer_set_ruby(hc.c, true), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1);
    EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2, 0, 0, 0}));
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"", L"xy"}));
    st = textlayer_ruby_state(hc.c);
    EXPECT_TRUE(st.on);
    EXPECT_TRUE(st.in_reading) << "the caret is not in the new reading";
    ASSERT_TRUE(textlayer_caret_set(hc.c, 0, 2));
    EXPECT_TRUE(textlayer_ruby_state(hc.c).inside_one);
    EXPECT_FALSE(textlayer_ruby_state(hc.c).in_reading);
    const TextLaidOut* lay = text_layout_get(t);
    ASSERT_NE(lay, nullptr);
    EXPECT_EQ(lay->rubies.size(), 2u) << "the new ruby is not laid out";

    // Refused: inside that ruby, across the line break.
    ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 0));
    ASSERT_EQ(textlayer_set_ruby(hc.c, true), 0u);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 6, 4));
    ASSERT_EQ(textlayer_set_ruby(hc.c, true), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps + 1) << "a refused request made a step";

    // Over "bc": b leaves the first ruby, c the second; d keeps "xy".
    ASSERT_TRUE(textlayer_caret_set(hc.c, 3, 1));
    st = textlayer_ruby_state(hc.c);
    EXPECT_TRUE(st.on);
    EXPECT_FALSE(st.inside_one);
    ASSERT_EQ(textlayer_set_ruby(hc.c, true), 0u);
    EXPECT_EQ(plane(), (std::vector<u16>{1, 2, 2, 3, 0, 0, 0}));
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"", L"", L"xy"}));

    ASSERT_TRUE(textlayer_caret_set(hc.c, 7, 0));
    ASSERT_EQ(textlayer_set_ruby(hc.c, false), 0u);
    EXPECT_EQ(t->groups, nullptr);
    EXPECT_EQ(lo_step_count(hc.c), steps + 3);
    ASSERT_EQ(textlayer_set_ruby(hc.c, false), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps + 3) << "taking nothing out made a step";

    history_undo_step(hc.c);
    EXPECT_EQ(plane(), (std::vector<u16>{1, 2, 2, 3, 0, 0, 0}));
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"", L"", L"xy"}));
    history_undo_step(hc.c);
    EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2, 0, 0, 0}));
    history_undo_step(hc.c);
    EXPECT_EQ(plane(), (std::vector<u16>{0, 0, 1, 1, 0, 0, 0}));
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"xy"}));
    history_redo_step(hc.c);
    EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2, 0, 0, 0}));
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"", L"xy"}));

    // In the empty reading (Up from "a" with the option): keys there edit
    // the reading, each a step that undo takes back, and never the base.
    ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_UP, false, true));
    ASSERT_TRUE(textlayer_ruby_state(hc.c).in_reading);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"rs"), 0u); // (the redo steps go)
    const u32 typed = lo_step_count(hc.c);
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_LEFT, false));
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_LEFT, false));
    ASSERT_EQ(textlayer_type_unit(hc.c, L't'), 0u);
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"trs", L"xy"}));
    EXPECT_EQ(textlayer_insert_text(hc.c, L"\n"), (ErrorCode)RICHTEXT_ERROR_GROUP);
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_END, false));
    ASSERT_EQ(textlayer_delete(hc.c, false), 0u);
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_HOME, false));
    ASSERT_EQ(textlayer_delete(hc.c, false), 0u); // nothing before the reading's start
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"tr", L"xy"}));
    EXPECT_EQ(std::wstring(t->content, t->content_length), L"abcde\nf");
    EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2, 0, 0, 0}));
    EXPECT_EQ(lo_step_count(hc.c), typed + 2) << "not one step per edit of the reading";
    // The page's values with the caret in the reading leave the base as
    // it is (nothing of it is selected).
    TextCharStyle bold = text_edit.current;
    bold.style |= TEXT_STYLE_BOLD;
    ASSERT_EQ(textlayer_set_style(hc.c, &bold), 0u);
    EXPECT_EQ(lo_step_count(hc.c), typed + 2) << "a style with the caret in a reading changed the text";
    // Down goes back to the base.
    ASSERT_TRUE(textlayer_caret_move(hc.c, VK_DOWN, false));
    EXPECT_FALSE(textlayer_ruby_state(hc.c).in_reading);
    history_undo_step(hc.c);
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"trs", L"xy"}));
    history_undo_step(hc.c);
    history_undo_step(hc.c);
    EXPECT_EQ(readings(), (std::vector<std::wstring>{L"", L"xy"}));
    EXPECT_EQ(std::wstring(t->content, t->content_length), L"abcde\nf");
    textlayer_edit_end(hc.c);
}

// With nothing selected the toggle only says whether text typed inside a
// ruby's base joins it: off, a key there changes nothing (the base is not
// split); moved, the caret joins again, and at a caret outside any base
// the request changes nothing.
TEST_F(TextRuby, RubyOffAtTheCaretKeepsTypedTextOutOfTheBase)
{
    HistCanvas hc(400, 200);
    TextSpec s;
    s.text = L"";
    Layer* l = text_layer(hc.c, s);
    ASSERT_NE(l, nullptr);
    TextObject* t = l->text;
    ASSERT_EQ(text_rich_assign(t, with_rubies({{L"a", L""}, {L"bcd", L"xy"}})), 0u);
    ASSERT_EQ(text_relayout(t), 0);
    ASSERT_EQ(textlayer_edit_begin(hc.c, l, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 2, 2));
    TextRubyState st = textlayer_ruby_state(hc.c);
    EXPECT_FALSE(st.selection);
    EXPECT_TRUE(st.any);
    EXPECT_TRUE(st.on);
    const u32 steps = lo_step_count(hc.c);
    ASSERT_EQ(textlayer_set_ruby(hc.c, false), 0u);
    EXPECT_EQ(lo_step_count(hc.c), steps) << "a caret request made a step";
    st = textlayer_ruby_state(hc.c);
    EXPECT_TRUE(st.any);
    EXPECT_FALSE(st.on);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"Q"), 0u);
    EXPECT_EQ(std::wstring(t->content, t->content_length), L"abcd");
    EXPECT_EQ(lo_step_count(hc.c), steps);
    // On again: typed text joins the ruby.
    ASSERT_EQ(textlayer_set_ruby(hc.c, true), 0u);
    EXPECT_TRUE(textlayer_ruby_state(hc.c).on);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"Q"), 0u);
    EXPECT_EQ(std::wstring(t->content, t->content_length), L"abQcd");
    ASSERT_NE(t->groups, nullptr);
    EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 1, 1}));
    // Off, then the caret moves: it joins again.
    ASSERT_EQ(textlayer_set_ruby(hc.c, false), 0u);
    ASSERT_TRUE(textlayer_caret_set(hc.c, 4, 4));
    EXPECT_TRUE(textlayer_ruby_state(hc.c).on);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"R"), 0u);
    EXPECT_EQ(t->groups->ruby, (std::vector<u16>{0, 1, 1, 1, 1, 1}));
    // Outside a base: nothing to join, nothing to refuse.
    ASSERT_TRUE(textlayer_caret_set(hc.c, 1, 1));
    EXPECT_FALSE(textlayer_ruby_state(hc.c).any);
    ASSERT_EQ(textlayer_set_ruby(hc.c, false), 0u);
    ASSERT_EQ(textlayer_insert_text(hc.c, L"S"), 0u);
    EXPECT_EQ(std::wstring(t->content, t->content_length), L"aSbQcRd");
    textlayer_edit_end(hc.c);
}

std::vector<Box> blobs(const Layer* l, const Box& area)
{
    const i32 w = area.right - area.left, h = area.bottom - area.top;
    std::vector<u8> seen((size_t)w * h, 0);
    std::vector<Box> out;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            if (seen[(size_t)y * w + x] || alpha_at(l, area.left + x, area.top + y) < 0x2000) continue;
            Box b;
            std::vector<std::pair<i32, i32>> stack = {{x, y}};
            seen[(size_t)y * w + x] = 1;
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                b.left = std::min(b.left, px), b.right = std::max(b.right, px);
                b.top = std::min(b.top, py), b.bottom = std::max(b.bottom, py);
                for (i32 dy = -1; dy <= 1; dy++)
                    for (i32 dx = -1; dx <= 1; dx++) {
                        const i32 qx = px + dx, qy = py + dy;
                        if (qx < 0 || qy < 0 || qx >= w || qy >= h || seen[(size_t)qy * w + qx]) continue;
                        if (alpha_at(l, area.left + qx, area.top + qy) < 0x2000) continue;
                        seen[(size_t)qy * w + qx] = 1;
                        stack.push_back({qx, qy});
                    }
            }
            out.push_back(b);
        }
    return out;
}

// In vertical text the digits of a group stand side by side across the
// column (their ink shares rows and not columns), where without the group
// they run down it turned a quarter (sharing columns, not rows); the
// group takes less of the column than the two turned digits. Automatic
// groups of two make a group of "12" but leave "123" turned.
TEST_F(TextRuby, GroupInVerticalTextIsSetAcrossTheColumn)
{
    struct Case {
        const wchar_t* text;
        bool grouped;
        u8 autohinv;
        bool across;
    } const cases[] = {
        {L"12", false, 0, false},
        {L"12", true, 0, true},
        {L"12", false, 2, true},
        {L"123", false, 2, false},
    };
    double turned_height = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.grouped ? "group " : "") << "auto " << (int)k.autohinv << " "
                                        << (k.text[2] ? "123" : "12"));
        HistCanvas hc(400, 400);
        TextSpec s;
        s.text = L"";
        s.layout = 5;
        s.size = 8000;
        s.origin[0] = 200;
        s.origin[1] = 40;
        Layer* l = text_layer(hc.c, s);
        ASSERT_NE(l, nullptr);
        TextObject* t = l->text;
        t->lay.autohinv = k.autohinv;
        TextRich r = rt_make({{k.text, rt_style(8000)}});
        if (k.grouped) r.hinv.assign(r.text.size(), 3);
        ASSERT_EQ(text_rich_assign(t, r), 0u);
        ASSERT_EQ(text_relayout(t), 0);
        textlayer_rasterize(hc.c, l);
        const TextLaidOut* lay = text_layout_get(t);
        ASSERT_NE(lay, nullptr);
        EXPECT_EQ(lay->glyphs[0].hinv != 0, k.across);
        const std::vector<Box> b = blobs(l, {0, 0, 400, 400});
        ASSERT_GE(b.size(), 2u);
        const Box& one = b[0];
        const Box& two = b[1];
        const bool share_rows = one.top <= two.bottom && two.top <= one.bottom;
        const bool share_columns = one.left <= two.right && two.left <= one.right;
        EXPECT_EQ(share_rows, k.across);
        EXPECT_EQ(share_columns, !k.across);
        i32 top = INT32_MAX, bottom = INT32_MIN;
        for (const Box& x : b) top = std::min(top, x.top), bottom = std::max(bottom, x.bottom);
        if (!k.across && k.text[2] == 0) turned_height = bottom - top;
        if (k.across) {
            EXPECT_LT(bottom - top, turned_height * 0.8);
        }
        // Across the column: the ink stays inside the column, and the
        // caret after the group stands below it.
        if (k.across) {
            TextCaretPlace before, after;
            ASSERT_TRUE(text_caret_place(lay, 0, &before));
            ASSERT_TRUE(text_caret_place(lay, 2, &after));
            EXPECT_NEAR(after.along - before.along, lay->lines[0].extent, 1e-3);
            EXPECT_GT(after.along, before.along + 10);
            const Box col = canvas_box(t, lay->lines[0].box);
            for (const Box& x : b) {
                EXPECT_GE(x.left, col.left - 1);
                EXPECT_LE(x.right, col.right + 1);
            }
        }
    }
}

} // namespace
