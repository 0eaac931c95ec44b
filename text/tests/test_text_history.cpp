// Text layers in the history: deleting a text layer and undoing brings its
// text object back; clearing resets the layout to its defaults and is
// undone; a duplicate copies the text; a stored text of another tag, a
// short one, or one with an origin that is not a number is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <memory>
#include <vector>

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
        TextLayout& t = l->text->lay;
        t.origin[0] = 17.5;
        t.origin[1] = -4;
        t.hvec[0] = 1.0;
        t.hvec[1] = 0.25;
        t.vvec[1] = 1.0;
        t.hlen = 300.0;
        t.layout = 6;
        t.vertf = 1;
        t.basrtlf = 1;
        for (int i = 0; i < 6; i++) t.ruby[i] = (u8)(10 + i);
        t.hobliq = 3;
        t.vobliq = 2;
        t.autohinv = 4;
        t.hintf = 1;
        t.aaf = 1;
        for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) l->text->style[i] = (u8)(200 - i);
        EXPECT_EQ(text_set_content(l->text, L"Dawn", 4), 0u);
        return l;
    }
};

// The stored fields: the layout head, the style and the text.
bool same_text(const TextObject* a, const TextObject* b)
{
    return memcmp(&a->lay, &b->lay, offsetof(TextLayout, vertf) + 1) == 0 &&
           memcmp(a->style, b->style, TEXT_LAYOUT_SIZE) == 0 && a->content_length == b->content_length &&
           memcmp(a->content, b->content, sizeof(wchar_t) * a->content_length) == 0;
}

TEST_F(TextHistory, DeleteClearAndDuplicateAreUndone)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->text, nullptr);
    TextObject kept = *l->text;
    const std::wstring kept_text(l->text->content, l->text->content_length);
    kept.content = const_cast<wchar_t*>(kept_text.c_str());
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
    // The whole layout block comes back, not only the stored fields; after
    // a redo and another undo as well.
    EXPECT_EQ(memcmp(l->text->layout, kept.layout, TEXT_LAYOUT_SIZE), 0) << "undo of clear";
    history_redo_step(c);
    EXPECT_EQ(l->text->layout[64], 1) << "redo of clear";
    history_undo_step(c);
    EXPECT_EQ(memcmp(l->text->layout, kept.layout, TEXT_LAYOUT_SIZE), 0) << "undo of clear after redo";

    step([&] { layerop_delete_layer(c, l); });
    EXPECT_EQ(canvas_find_layer(c, id), nullptr);
    history_undo_step(c);
    Layer* back = canvas_find_layer(c, id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->text, nullptr);
    EXPECT_TRUE(same_text(back->text, &kept));
    EXPECT_EQ(memcmp(back->text->layout, kept.layout, TEXT_LAYOUT_SIZE), 0) << "undo of delete";
    history_redo_step(c);
    EXPECT_EQ(canvas_find_layer(c, id), nullptr);
    history_undo_step(c);
    back = canvas_find_layer(c, id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->text, nullptr);
    EXPECT_EQ(memcmp(back->text->layout, kept.layout, TEXT_LAYOUT_SIZE), 0) << "undo of delete after redo";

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
        int spoil;  // byte set to 'x' (-1: none)
        int cut;
        bool nan;
        bool ok;
    };
    const Case cases[] = {
        {"as written", -1, 0, false, true},
        {"another tag", 0, 0, false, false},
        {"without its end", -1, 3, false, false},
        {"origin not a number", -1, 0, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const double kept_x = l->text->lay.origin[0];
        if (k.nan) l->text->lay.origin[0] = std::nan("");
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(layerop_text_services->text_chunk_write(ms, l), 0);
        l->text->lay.origin[0] = kept_x;
        u64 size = 0;
        memstream_get_size(ms, &size);
        memstream_set_size(ms, size - (u64)k.cut);
        if (k.spoil >= 0) {
            memstream_seek(ms, k.spoil, STREAM_ORIGIN_SET);
            memstream_write(ms, "x", 1);
        }
        l->text->lay.origin[0] = 99;
        EXPECT_EQ(layerop_text_services->text_chunk_read(c, ms, l) == 0, k.ok);
        if (!k.ok) {
            EXPECT_EQ(l->text->lay.origin[0], 99); // untouched
        }
        l->text->lay.origin[0] = kept_x;
        memstream_destroy(&ms);
    }
}

// A text action's payload is the text record, then the object's whole
// layout block. Records without the block (older ones) still apply their
// fields and leave the rest of the layout as it is; a tail that is not
// exactly one block, or a block whose numbers are not numbers, is ignored
// the same way: the record's checked fields win and nothing past the
// payload is taken.
TEST_F(TextHistory, TextActionTailsOtherThanOneWholeBlockAreIgnored)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->text, nullptr);
    const size_t head = offsetof(TextLayout, vertf) + 1;
    std::vector<u8> record;
    {
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(layerop_text_services->text_chunk_write(ms, l), 0);
        u64 size = 0;
        memstream_get_size(ms, &size);
        record.resize(size);
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        ASSERT_EQ(memstream_read(ms, record.data(), (u32)size), 0u);
        memstream_destroy(&ms);
    }
    const std::vector<u8> block(l->text->layout, l->text->layout + TEXT_LAYOUT_SIZE);
    std::vector<u8> nan_block = block;
    const double nan = std::nan("");
    memcpy(nan_block.data(), &nan, sizeof(nan)); // the origin's x
    struct Case {
        const char* what;
        std::vector<u8> tail;
        bool block_taken;
    };
    const std::vector<u8> eight(8, 0x5A);
    auto join = [](std::vector<u8> a, const std::vector<u8>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Case cases[] = {
        {"the whole block", block, true},
        {"no block (an older record)", {}, false},
        {"the block cut short", std::vector<u8>(block.begin(), block.begin() + 100), false},
        {"the block and more bytes", join(block, eight), false},
        {"bytes, then the block", join(eight, block), false},
        {"a block whose origin is not a number", nan_block, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The object as something else left it: another origin, another tail.
        l->text->lay.origin[0] = 99;
        memset(l->text->layout + head, 0xEE, TEXT_LAYOUT_SIZE - head);
        HistoryAction* a = history_action_create(31); // "layrtext"
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->payload, nullptr);
        const std::vector<u8> payload = join(record, k.tail);
        ASSERT_EQ(memstream_write(a->payload, payload.data(), (u32)payload.size()), 0u);
        layerop_apply_text(c, l, a);
        history_action_free(a);
        const u8* got = l->text->layout;
        EXPECT_EQ(memcmp(got, block.data(), head), 0) << "the record's fields";
        EXPECT_TRUE(std::isfinite(l->text->lay.origin[0]));
        if (k.block_taken) {
            EXPECT_EQ(memcmp(got + head, block.data() + head, TEXT_LAYOUT_SIZE - head), 0) << "the block";
        } else {
            const std::vector<u8> untouched(TEXT_LAYOUT_SIZE - head, 0xEE);
            EXPECT_EQ(memcmp(got + head, untouched.data(), untouched.size()), 0) << "the rest as it was";
        }
    }
}

TEST_F(TextHistory, LayoutBlockIntoATextPropertyAction)
{
    Layer* l = text_layer();
    ASSERT_NE(l, nullptr);
    HistoryAction* a = history_action_create(27); // "layrtxpr"
    ASSERT_NE(a, nullptr);
    layerop_store_text_layout(a, l->text);
    // The fields up to the last switch; the family name behind them is not
    // the action's.
    const size_t fields = offsetof(HistoryTextLayoutFields, vertf) + 1;
    EXPECT_EQ(memcmp(&a->fields.textlayout, l->text->layout, fields), 0);
    EXPECT_EQ(a->fields.textlayout.layout, l->text->layout[64]);
    const std::vector<u8> block(l->text->layout, l->text->layout + TEXT_LAYOUT_SIZE);
    l->text->lay.font_name[0] = L'Q';
    layerop_apply_text_layout(c, l, a);
    EXPECT_EQ(l->text->lay.font_name[0], L'Q') << "the action wrote over the family name";
    EXPECT_EQ(memcmp(l->text->layout, block.data(), fields), 0);
    history_action_free(a);
}

} // namespace
