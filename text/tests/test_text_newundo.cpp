// A new text layer as the text tool makes it (text_new) with text typed into
// it (textlayer_insert_text), then undone and redone step by step through
// the Undo and Redo commands' session work: every jump gives back exactly
// the state before or after its step (the layer, its text, its layout and
// style blocks, its pixels), and the redone canvas saves and reads back
// with its text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cwchar>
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

// The text tool's page settings are what a new text layer takes: its size
// and line gap (points to canvas pixels at the canvas's resolution), face,
// style bits, scales, layout and direction; undoing and redoing the new
// layer gives the same style back.
TEST_F(NewTextUndo, NewTextTakesTheToolsSizeFaceAndLayout)
{
    c->pixels_per_point = 350.0 / 72.0;
    tool.text.layout = 6;
    tool.text.basrtlf = 1;
    tool.text.charszpt = 2450; // 24.5 pt
    tool.text.charlgpt = 300;
    tool.text.charspc = 20;
    tool.text.charlift = -5;
    tool.text.charxscl = 150;
    tool.text.charyscl = 80;
    tool.text.style = TEXT_STYLE_BOLD | TEXT_STYLE_SUBSCRIPT;
    wcscpy(tool.text.facename, L"Courier New");
    const double rect[4] = {30, 40, 30, 40};
    ASSERT_EQ(text_new(c, &tool, rect), 0);
    session_drain_replies();
    Layer* made = c->current_layer;
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->type, (u32)LAYER_TYPE_TEXT);
    ASSERT_NE(made->text, nullptr);
    const TextCharStyle& s = made->text->char_style;
    EXPECT_EQ(s.size, (i32)std::lrint(2450 * 350.0 / 72.0)) << "hundredths of a canvas pixel";
    EXPECT_EQ(s.line_gap, (i32)std::lrint(300 * 350.0 / 72.0));
    EXPECT_EQ(s.spacing, 20);
    EXPECT_EQ(s.lift, -5);
    EXPECT_EQ(s.xscale, 150);
    EXPECT_EQ(s.yscale, 80);
    EXPECT_EQ(s.style, TEXT_STYLE_BOLD | TEXT_STYLE_SUBSCRIPT);
    EXPECT_EQ(std::wstring(s.family), L"Courier New");
    const TextLayout& l = made->text->lay;
    EXPECT_EQ(l.layout, 6);
    EXPECT_EQ(l.vertf, 1);
    EXPECT_EQ(l.basrtlf, 1);
    EXPECT_EQ(std::wstring(l.font_name), L"Courier New");
    const TextState made_state = state(made->id);
    textlayer_edit_end(c);
    jump(false);
    jump(true);
    EXPECT_EQ(state(made_state.id), made_state);
}

// Out-of-range tool values are brought into the style's ranges: the size
// to 4 .. 9999 points' worth, scales to 10 .. 999 %, and superscript wins
// over subscript; a tool without a face leaves the family empty.
TEST(NewTextStyle, ToolValuesAreBoundedIntoTheStyle)
{
    struct Case {
        u32 size, gap;
        i32 spacing, xscale;
        u32 style;
        i32 want_size, want_gap, want_spacing, want_xscale;
        u16 want_style;
    };
    const Case cases[] = {
        {1200, 0, 0, 100, 0, 1200, 0, 0, 100, 0},
        {100, 0, -500, 5, TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT, 400, 0, -100, 10, TEXT_STYLE_SUPERSCRIPT},
        {2000000, 5000000, 5000, 5000, TEXT_STYLE_ITALIC | 0x1, 999900, 999900, 999, 999, TEXT_STYLE_ITALIC},
        {(u32)-50, (u32)-1, 0, 0, 0, 400, 0, 0, 10, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.size);
        ToolRecord t = {};
        t.text.charszpt = k.size;
        t.text.charlgpt = k.gap;
        t.text.charspc = (u32)k.spacing;
        t.text.charxscl = (u32)k.xscale;
        t.text.charyscl = 100;
        t.text.style = k.style;
        TextCharStyle s;
        text_style_from_tool(&s, nullptr, &t);
        EXPECT_EQ(s.size, k.want_size);
        EXPECT_EQ(s.line_gap, k.want_gap);
        EXPECT_EQ(s.spacing, k.want_spacing);
        EXPECT_EQ(s.xscale, k.want_xscale);
        EXPECT_EQ(s.style, k.want_style);
        EXPECT_EQ(s.family[0], 0);
    }
}
