// Text layers in the history: deleting a text layer and undoing brings its
// text object back; clearing resets the layout to its defaults and is
// undone; a duplicate copies the text; a stored text of another version or
// size, a short one, or one with positions that are not numbers is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "history/tests/support/layerops_fixture.h"
#include "text/text_history.h"
#include "text/text_object.h"

namespace {

struct TextHistory : OpsFixture {
    std::unique_ptr<HistCanvas> canvas;
    Canvas* c = nullptr;
    void SetUp() override
    {
        OpsFixture::SetUp();
        text_layer_services_install();
        text_history_services_install();
        canvas = std::make_unique<HistCanvas>(128, 64);
        c = canvas->c;
        ASSERT_NE(c, nullptr);
    }
    void TearDown() override
    {
        canvas.reset();
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        OpsFixture::TearDown();
    }
    template <typename F> void step(F&& op) { EXPECT_EQ(lo_step(c, op), 1); }
    Layer* text_layer()
    {
        u8 layout[TEXT_LAYOUT_SIZE];
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) layout[i] = (u8)(i * 5 + 1);
        LayerNewParams p = {};
        p.type = LAYER_TYPE_TEXT;
        p.option = (u64)(uintptr_t)layout;
        Layer* l = nullptr;
        step([&] { l = layerop_create_layer(c, c->layers.first, &p); });
        EXPECT_NE(l, nullptr);
        if (!l || !l->text) return l;
        l->text->position[0] = 17.5;
        l->text->position[1] = -4;
        l->text->transform[1] = 0.25;
        l->text->direction = 1;
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) l->text->style[i] = (u8)(200 - i);
        return l;
    }
};

bool same_text(const TextObject* a, const TextObject* b)
{
    return memcmp(a->position, b->position, sizeof(a->position)) == 0 &&
           memcmp(a->transform, b->transform, sizeof(a->transform)) == 0 && a->direction == b->direction &&
           memcmp(a->layout, b->layout, TEXT_LAYOUT_SIZE) == 0 && memcmp(a->style, b->style, TEXT_LAYOUT_SIZE) == 0;
}

TEST_F(TextHistory, DeleteClearAndDuplicateAreUndone)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->text, nullptr);
    const TextObject kept = *l->text;
    const u32 id = l->id;

    step([&] { layerop_clear_layer(c, l); });
    // The default layout: origin (0, 0), vectors (1, 0) and (0, 1), no
    // lengths (eight doubles), then "layout" 1, "basrtlf" 0, "rubyszsc" 50.
    double v[8];
    memcpy(v, l->text->layout, sizeof(v));
    const double want[8] = {0, 0, 1, 0, 0, 1, 0, 0};
    for (int i = 0; i < 8; i++) EXPECT_EQ(v[i], want[i]) << i;
    EXPECT_EQ(l->text->layout[64], 1);
    EXPECT_EQ(l->text->layout[65], 0);
    EXPECT_EQ(l->text->layout[66], 50);
    history_undo_step(c);
    EXPECT_TRUE(same_text(l->text, &kept));

    step([&] { layerop_delete_layer(c, l); });
    EXPECT_EQ(canvas_find_layer(c, id), nullptr);
    history_undo_step(c);
    Layer* back = canvas_find_layer(c, id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->text, nullptr);
    EXPECT_TRUE(same_text(back->text, &kept));

    Layer* copy = nullptr;
    step([&] { copy = layerop_duplicate_layer(c, back, 0, back, false, nullptr); });
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(same_text(copy->text, &kept));
    const u32 copy_id = copy->id;
    history_undo_step(c);
    EXPECT_EQ(canvas_find_layer(c, copy_id), nullptr);
    history_redo_step(c);
    ASSERT_NE(canvas_find_layer(c, copy_id), nullptr);
    EXPECT_TRUE(same_text(canvas_find_layer(c, copy_id)->text, &kept));
}

TEST_F(TextHistory, StoredTextsOfAnotherShapeAreRefused)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    struct Case {
        const char* what;
        u32 word;   // index of the head word changed (2: none)
        u32 value;
        int cut;
        bool nan;
        bool ok;
    };
    const Case cases[] = {
        {"as written", 2, 0, 0, false, true},
        {"another version", 0, 9, 0, false, false},
        {"another size", 1, 12, 0, false, false},
        {"short", 2, 0, 3, false, false},
        {"position not a number", 2, 0, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TextObject w = *l->text;
        if (k.nan) w.position[0] = std::nan("");
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(text_chunk_write(ms, &w), 0);
        u64 size = 0;
        memstream_get_size(ms, &size);
        memstream_set_size(ms, size - (u64)k.cut);
        if (k.word < 2) {
            memstream_seek(ms, 4 * k.word, STREAM_ORIGIN_SET);
            memstream_write(ms, &k.value, 4);
        }
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        TextObject out = *l->text;
        out.position[0] = 99;
        EXPECT_EQ(text_chunk_read(ms, &out) == 0, k.ok);
        if (!k.ok) {
            EXPECT_EQ(out.position[0], 99); // untouched
        }
        memstream_destroy(&ms);
    }
}

TEST_F(TextHistory, LayoutBlockIntoATextPropertyAction)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    HistoryAction* a = history_action_create(27); // "layrtxpr"
    ASSERT_NE(a, nullptr);
    layerop_store_text_layout(a, l->text);
    EXPECT_EQ(memcmp(&a->fields.textlayout, l->text->layout, sizeof(a->fields.textlayout)), 0);
    EXPECT_EQ(a->fields.textlayout.layout, l->text->layout[64]);
    history_action_free(a);
}

} // namespace
