// A new text layer as the text tool makes it (text_new) with text typed into
// it (textlayer_insert_text), then undone and redone step by step through
// the Undo and Redo commands' session work: every jump gives back exactly
// the state before or after its step (the layer, its text, its layout and
// style blocks, its pixels), and the redone canvas saves and reads back
// with its text.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "brush/toolrec.h"
#include "document/compose.h"
#include "document/session.h"
#include "fileio/tests/nev2_fixture.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/tests/support/histcanvas.h"
#include "history/undo.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textnew.h"

namespace {

// What a jump must give back of the canvas's text layer.
struct TextState {
    bool present = false;
    u32 id = 0, current_id = 0, layers = 0;
    std::vector<u8> layout, style;
    std::wstring content;
    u64 pixels = 0;
};

bool operator==(const TextState& a, const TextState& b)
{
    return a.present == b.present && a.id == b.id && a.current_id == b.current_id && a.layers == b.layers &&
           a.layout == b.layout && a.style == b.style && a.content == b.content && a.pixels == b.pixels;
}

std::ostream& operator<<(std::ostream& o, const TextState& s)
{
    if (!s.present) return o << "{no text layer; " << s.layers << " layers, current " << s.current_id << "}";
    o << "{layer " << s.id << ", current " << s.current_id << ", " << s.layers << " layers, text \"";
    for (wchar_t ch : s.content) o << (ch < 128 ? (char)ch : '?');
    o << "\", layout";
    for (size_t i = 0; i < 80 && i < s.layout.size(); i++) o << ' ' << (int)s.layout[i];
    return o << ", pixels " << s.pixels << "}";
}

struct NewTextUndo : Nev2Fixture {
    std::unique_ptr<HistCanvas> canvas;
    Canvas* c = nullptr;
    ToolRecord tool = {};
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(compose_init(8), 0);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr); // no window: the test drains the replies
        text_layer_services_install();
        text_history_services_install();
        canvas = std::make_unique<HistCanvas>(256, 128);
        c = canvas->c;
        ASSERT_NE(c, nullptr);
        // A frame text at 10 canvas pixels per character, as the tool's
        // window test types it.
        tool.text.layout = 4;
        tool.text.charszpt = 1000;
        tool.text.hintf = 1;
        tool.text.aaf = 1;
    }
    void TearDown() override
    {
        if (c) textlayer_edit_end(c);
        session_system_shutdown();
        session_system_stop();
        canvas.reset();
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        compose_term();
        Nev2Fixture::TearDown();
    }
    // The Undo and Redo commands' work on the session thread.
    void jump(bool redo)
    {
        u32 bits = 0;
        ASSERT_EQ(session_run_sync(redo ? history_redo_work : history_undo_work,
                                   redo ? history_redo_abort_callback : history_undo_abort_callback, nullptr, c, &bits),
                  0);
        session_drain_replies();
    }
    static TextState state_of(Canvas* cv, u32 id)
    {
        TextState s;
        s.current_id = cv->current_layer ? cv->current_layer->id : 0;
        s.layers = cv->layers.count;
        Layer* l = canvas_find_layer(cv, id);
        if (!l || l->type != LAYER_TYPE_TEXT || !l->text) return s;
        s.present = true;
        s.id = l->id;
        s.layout.assign(l->text->layout, l->text->layout + TEXT_LAYOUT_SIZE);
        s.style.assign(l->text->style, l->text->style + TEXT_LAYOUT_SIZE);
        s.content.assign(l->text->content ? l->text->content : L"", l->text->content_length);
        s.pixels = histtest_levels_hash(l);
        return s;
    }
    TextState state(u32 id) const { return state_of(c, id); }
};

TEST_F(NewTextUndo, UndoAndRedoGiveBackEachStepsStates)
{
    const TextState before = state(0);
    const double rect[4] = {20, 20, 181, 61};
    ASSERT_EQ(text_new(c, &tool, rect), 0);
    session_drain_replies();
    Layer* made = c->current_layer;
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->type, (u32)LAYER_TYPE_TEXT);
    const u32 id = made->id;
    ASSERT_EQ(text_edit.layer, made);
    const TextState empty = state(id);
    ASSERT_TRUE(empty.present);
    ASSERT_EQ(empty.content, L"");
    ASSERT_EQ(textlayer_insert_text(c, L"abcdefghij"), 0u);
    session_drain_replies();
    const TextState typed = state(id);
    ASSERT_EQ(typed.content, L"abcdefghij");
    ASSERT_EQ(typed.layout, empty.layout) << "typing leaves the layout";

    // Twice over: the second round redoes steps whose layer was rebuilt by
    // the first.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        jump(false);
        EXPECT_EQ(state(id), empty) << "typing undone";
        jump(false);
        EXPECT_EQ(state(id), before) << "new layer undone";
        jump(true);
        EXPECT_EQ(state(id), empty) << "new layer redone";
        jump(true);
        EXPECT_EQ(state(id), typed) << "typing redone";
    }
    // Typing goes on into the layer brought back.
    ASSERT_EQ(textlayer_insert_text(c, L"k"), 0u);
    EXPECT_EQ(state(id).content, L"abcdefghijk");
    jump(false);
    EXPECT_EQ(state(id), typed);

    // The redone canvas through its file.
    ASSERT_EQ(write(c, nullptr, L"t.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"t.nev2"), &back), 0u);
    const TextState read = state_of(back, id);
    canvas_destroy(&back);
    ASSERT_TRUE(read.present);
    EXPECT_EQ(read.content, typed.content);
    EXPECT_EQ(read.style, typed.style);
    // The file stores the layout's fields (up to the vertical flag).
    const size_t stored = offsetof(TextLayout, vertf) + 1;
    EXPECT_EQ(std::vector<u8>(read.layout.begin(), read.layout.begin() + stored),
              std::vector<u8>(typed.layout.begin(), typed.layout.begin() + stored));
}

} // namespace

// The text tool used while a layer's mask is current: the new text layer
// goes above that layer, which stays in the list with its mask, and one
// undo takes the new layer back. (It went in before the mask, which is no
// place in the list: the masked layer dropped out of the canvas.)
TEST_F(NewTextUndo, NewTextOverAMaskedLayerGoesAboveIt)
{
    Layer* owner = canvas->layer;
    ASSERT_NE(owner, nullptr);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(c, &p, 0);
    ASSERT_NE(mask, nullptr);
    canvas_attach_layer_mask(c, owner, mask);
    canvas_set_current_layer(c, mask);
    ASSERT_EQ(c->current_pixel_layer, owner);
    const u32 before = c->layers.count;
    const double rect[4] = {20, 20, 181, 61};
    ASSERT_EQ(text_new(c, &tool, rect), 0);
    session_drain_replies();
    Layer* made = c->current_layer;
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->type, (u32)LAYER_TYPE_TEXT);
    EXPECT_EQ(c->layers.count, before + 1);
    EXPECT_EQ(c->layers.first, made);
    EXPECT_EQ(made->next, owner) << "the masked layer is not under the new text layer";
    EXPECT_EQ(canvas_find_layer(c, owner->id), owner);
    EXPECT_EQ(owner->layer_mask, mask);
    textlayer_edit_end(c);
    jump(false);
    EXPECT_EQ(c->layers.count, before);
    EXPECT_EQ(c->layers.first, owner);
    EXPECT_EQ(owner->layer_mask, mask);
}
