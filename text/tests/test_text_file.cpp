// Text layers through the canvas file: the layout, the style and the text
// come back as they were written, runs of several styles among them; a
// canvas file of the form before styled runs opens with its texts intact.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <algorithm>
#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "history/layerprops.h"
#include "text/text_history.h"
#include "text/richtext.h"
#include "text/text_object.h"
#include "foundation/tests/test_dirs.h"

#include <string>

namespace {

struct TextFile : Nev2Fixture {
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        text_layer_services_install();
        text_history_services_install();
    }
    void TearDown() override
    {
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        Nev2Fixture::TearDown();
    }
};

TEST_F(TextFile, LayoutStyleAndTextComeBack)
{
    HistCanvas hc(300, 200);
    std::vector<Layer*> made;
    for (int n = 0; n < 2; n++) {
        u8 layout[TEXT_LAYOUT_SIZE];
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) layout[i] = (u8)(i * 5 + 1 + n);
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_TEXT;
        p.option = (u64)(uintptr_t)layout;
        Layer* l = layer_create(hc.c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->text, nullptr);
        TextLayout& t = l->text->lay;
        t.origin[0] = 17.5 + n;
        t.origin[1] = -4;
        t.hvec[0] = 1.0;
        t.vvec[1] = 1.0;
        t.hlen = 300.0;
        // A horizontal and a vertical layout (modes 5 and above are vertical).
        t.layout = n ? 6 : 2;
        t.vertf = (u8)n;
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) l->text->style[i] = (u8)(200 - i - n);
        ASSERT_EQ(text_set_content(l->text, n ? L"Dusk and dawn" : L"Dawn", n ? 13 : 4), 0u);
        canvas_layer_insert(hc.c, nullptr, l);
        made.push_back(l);
    }
    ASSERT_EQ(write(hc.c, nullptr, L"t.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"t.nev2"), &back), 0u);
    for (Layer* l : made) {
        Layer* b = canvas_find_layer(back, l->id);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->text, nullptr);
        const TextObject* x = l->text;
        const TextObject* y = b->text;
        EXPECT_EQ(memcmp(&x->lay, &y->lay, offsetof(TextLayout, vertf) + 1), 0);
        EXPECT_EQ(memcmp(x->style, y->style, TEXT_LAYOUT_SIZE), 0);
        ASSERT_EQ(x->content_length, y->content_length);
        EXPECT_EQ(memcmp(x->content, y->content, sizeof(wchar_t) * x->content_length), 0);
    }
    canvas_destroy(&back);
}

// Runs in several styles: the same runs after writing and reading.
TEST_F(TextFile, RunsComeBack)
{
    HistCanvas hc(300, 200);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* l = layer_create(hc.c, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_TRUE(l && l->text);
    l->text->lay.hvec[0] = l->text->lay.vvec[1] = 1;
    TextRich r;
    TextCharStyle a = l->text->char_style, b = a;
    b.size = 7200;
    b.colour = 0xC02030;
    b.style = TEXT_STYLE_ITALIC;
    wcscpy(b.family, L"Courier New");
    const u16 sa = (u16)text_rich_intern(&r, a), sb = (u16)text_rich_intern(&r, b);
    r.text = {L'o', L'n', L'e', L' ', L't', L'w', L'o', L'\n', L'x'};
    r.slots = {sa, sa, sa, sa, sb, sb, sb, sb, sa};
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    canvas_layer_insert(hc.c, nullptr, l);
    ASSERT_EQ(write(hc.c, nullptr, L"runs.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"runs.nev2"), &back), 0u);
    Layer* bl = canvas_find_layer(back, l->id);
    ASSERT_TRUE(bl && bl->text);
    TextRich got;
    ASSERT_TRUE(text_rich_get(bl->text, &got));
    EXPECT_EQ(got.text, r.text);
    EXPECT_EQ(got.slots, r.slots);
    ASSERT_EQ(got.styles.size(), 2u);
    EXPECT_TRUE(text_style_equal(got.styles[0], a));
    EXPECT_TRUE(text_style_equal(got.styles[1], b));
    canvas_destroy(&back);
}

// A ruby with its reading in a style of its own and a horizontal-in-
// vertical group come back from the canvas file as they were written.
TEST_F(TextFile, RubiesAndGroupsComeBack)
{
    HistCanvas hc(300, 200);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* l = layer_create(hc.c, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_TRUE(l && l->text);
    l->text->lay.hvec[0] = l->text->lay.vvec[1] = 1;
    TextRich r;
    TextCharStyle a = l->text->char_style, reading = a;
    reading.colour = 0x2040C0;
    reading.size = 4; // a reading takes its size from its base
    const u16 sa = (u16)text_rich_intern(&r, a), sr = (u16)text_rich_intern(&r, reading);
    r.text = {L'k', L'a', L'n', L'\n', L'1', L'2'};
    r.slots = {sa, sa, sa, sa, sa, sa};
    r.ruby = {0, 1, 1, 0, 0, 0};
    r.hinv = {0, 0, 0, 0, 1, 1};
    r.rubies.push_back({{L'y', L'o', L'm', L'i'}, {sr, sr, sr, sr}});
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    canvas_layer_insert(hc.c, nullptr, l);
    ASSERT_EQ(write(hc.c, nullptr, L"ruby.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"ruby.nev2"), &back), 0u);
    Layer* bl = canvas_find_layer(back, l->id);
    ASSERT_TRUE(bl && bl->text);
    TextRich got;
    ASSERT_TRUE(text_rich_get(bl->text, &got));
    EXPECT_EQ(got.text, r.text);
    EXPECT_EQ(got.ruby, r.ruby);
    EXPECT_EQ(got.hinv, r.hinv);
    ASSERT_EQ(got.rubies.size(), 1u);
    EXPECT_EQ(got.rubies[0].text, r.rubies[0].text);
    ASSERT_EQ(got.rubies[0].slots.size(), 4u);
    const TextCharStyle& rs = got.styles[got.rubies[0].slots[0]];
    EXPECT_EQ(rs.colour, 0x2040C0u);
    EXPECT_TRUE(text_style_equal(got.styles[got.slots[0]], a));
    canvas_destroy(&back);
}

// The reviewed canvas file written before styled runs (the layers of
// LayoutStyleAndTextComeBack, each text in one style): both texts open as
// they were, every character in its layer's style block.
TEST_F(TextFile, CanvasOfTheOneStyleFormOpens)
{
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(test_source_wpath(L"text/tests/data/canvas_one_style.nev2"), &back), 0u);
    std::vector<std::wstring> texts;
    for (Layer* l = back->layers.first; l; l = l->next) {
        if (l->type != LAYER_TYPE_TEXT) continue;
        ASSERT_NE(l->text, nullptr);
        const TextObject* t = l->text;
        texts.emplace_back(t->content, t->content_length);
        const int n = (int)(texts.size() - 1);
        ASSERT_EQ(t->style_count, 1u);
        for (u32 i = 0; i < t->content_length; i++) EXPECT_EQ(t->slots[i], 0u);
        // The style block as LayoutStyleAndTextComeBack set it.
        u8 want[TEXT_LAYOUT_SIZE];
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) want[i] = (u8)(200 - i - (texts.back().size() == 13 ? 1 : 0));
        EXPECT_EQ(memcmp(t->style, want, TEXT_LAYOUT_SIZE), 0) << "layer " << n;
        EXPECT_EQ(t->styles[0].size, t->char_style.size);
        EXPECT_EQ(t->styles[0].style, t->char_style.style);
    }
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::wstring>{L"Dawn", L"Dusk and dawn"}));
    canvas_destroy(&back);
}

} // namespace
