// Text layers through the canvas file: the layout, the style and the text
// come back as they were written.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "history/layerprops.h"
#include "text/text_history.h"
#include "text/text_object.h"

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

} // namespace
