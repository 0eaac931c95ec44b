// Text layer editing: composed or typed text goes in at the caret as one
// history step that undo takes back and redo brings again; the caret and
// the canvas's caret point move along the line (its direction for vertical
// text); the editing bytes follow the begin and the end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/canvas.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "history/tests/support/layerops_fixture.h"
#include "foundation/memstream.h"
#include "text/richtext.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textedit.h"

namespace {

struct TextEdit : OpsFixture {
    std::unique_ptr<HistCanvas> canvas;
    Canvas* c = nullptr;
    Layer* layer = nullptr;
    void SetUp() override
    {
        OpsFixture::SetUp();
        text_layer_services_install();
        text_history_services_install();
        canvas = std::make_unique<HistCanvas>(128, 64);
        c = canvas->c;
        ASSERT_NE(c, nullptr);
        LayerNewParams p = {};
        p.type = LAYER_TYPE_TEXT;
        ASSERT_EQ(lo_step(c, [&] { layer = layerop_create_layer(c, c->layers.first, &p); }), 1);
        ASSERT_NE(layer, nullptr);
        ASSERT_NE(layer->text, nullptr);
        TextLayout& t = layer->text->lay;
        t.origin[0] = 10;
        t.origin[1] = 20;
        t.hvec[0] = 1;
        t.vvec[1] = 1;
        ASSERT_EQ(text_set_content(layer->text, L"abcd", 4), 0u);
    }
    void TearDown() override
    {
        textlayer_edit_end(c);
        canvas.reset();
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        OpsFixture::TearDown();
    }
    std::wstring content() const { return std::wstring(layer->text->content, layer->text->content_length); }
};

TEST_F(TextEdit, InsertsAtTheCaretAsAStepThatUndoTakesBack)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 12.5), 0);
    EXPECT_EQ(c->text_editing, 1);
    EXPECT_EQ(c->text_caret_flags, TEXTEDIT_CARET_ON);
    // The caret starts after the text.
    EXPECT_EQ(text_edit.caret, 4u);
    EXPECT_DOUBLE_EQ(c->text_caret_point[0], 10 + 4 * 12.5);
    EXPECT_DOUBLE_EQ(c->text_caret_point[1], 20);
    ASSERT_TRUE(textlayer_caret_set(c, 2, 2));
    const u32 steps = lo_step_count(c);
    ASSERT_EQ(textlayer_insert_text(c, L"XYZ"), 0u);
    EXPECT_EQ(content(), L"abXYZcd");
    EXPECT_EQ(text_edit.caret, 5u);
    EXPECT_DOUBLE_EQ(c->text_caret_point[0], 10 + 5 * 12.5);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcd");
    history_redo_step(c);
    EXPECT_EQ(content(), L"abXYZcd");
    // Nothing to insert: no step.
    ASSERT_EQ(textlayer_insert_text(c, L""), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1);
}

// Vertical text: the caret goes down the vertical vector.
TEST_F(TextEdit, VerticalTextMovesTheCaretDown)
{
    layer->text->lay.layout = 5;
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(c, 0, 0));
    ASSERT_EQ(textlayer_insert_text(c, L"\u3042\u3044"), 0u);
    EXPECT_EQ(content(), L"\u3042\u3044abcd");
    EXPECT_DOUBLE_EQ(c->text_caret_point[0], 10);
    EXPECT_DOUBLE_EQ(c->text_caret_point[1], 20 + 2 * 10);
}

// Refusals: another canvas, no edit, a layer without text, a bad advance;
// the end clears the canvas's bytes and a second canvas's begin ends the
// first one's edit.
TEST_F(TextEdit, RefusalsAndTheEnd)
{
    EXPECT_NE(textlayer_insert_text(c, L"x"), 0u) << "nothing is edited";
    Layer* plain = lo_layer(c, c->layers.first);
    EXPECT_EQ(textlayer_edit_begin(c, plain, 10), -1);
    EXPECT_EQ(textlayer_edit_begin(c, layer, 0), -1);
    EXPECT_EQ(textlayer_edit_begin(c, layer, std::nan("")), -1);
    EXPECT_EQ(c->text_editing, 0);
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    HistCanvas other(32, 32);
    EXPECT_NE(textlayer_insert_text(other.c, L"x"), 0u);
    EXPECT_EQ(content(), L"abcd");
    textlayer_edit_end(other.c);
    EXPECT_EQ(c->text_editing, 1) << "another canvas's end leaves this edit";
    textlayer_edit_end(c);
    EXPECT_EQ(c->text_editing, 0);
    EXPECT_EQ(c->text_caret_flags, 0);
    EXPECT_EQ(text_edit.canvas, nullptr);
}

// Undo takes text away under the caret: the next insertion goes in at the
// end of what is left and the caret (and its point) stays inside the text,
// and redo after it is gone.
TEST_F(TextEdit, InsertAfterUndoKeepsTheCaretInsideTheText)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    ASSERT_EQ(textlayer_insert_text(c, L"XYZ"), 0u);
    EXPECT_EQ(content(), L"abcdXYZ");
    EXPECT_EQ(text_edit.caret, 7u);
    history_undo_step(c);
    ASSERT_EQ(content(), L"abcd");
    ASSERT_EQ(textlayer_insert_text(c, L"Q"), 0u);
    EXPECT_EQ(content(), L"abcdQ");
    EXPECT_EQ(text_edit.caret, 5u);
    EXPECT_DOUBLE_EQ(c->text_caret_point[0], 10 + 5 * 10);
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcd");
    history_redo_step(c);
    EXPECT_EQ(content(), L"abcdQ");
}

// The edited layer deleted (and the deletion undone): while it is out of
// the canvas nothing goes into it and no step is made; back in the canvas
// (the edit keeps it by its id) it takes text again.
TEST_F(TextEdit, DeletedLayerTakesNoText)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    const u32 id = layer->id;
    ASSERT_EQ(lo_step(c, [&] { layerop_delete_layer(c, layer); }), 1);
    ASSERT_EQ(canvas_find_layer(c, id), nullptr);
    const u32 steps = lo_step_count(c);
    EXPECT_NE(textlayer_insert_text(c, L"gone"), 0u);
    EXPECT_EQ(lo_step_count(c), steps);
    history_undo_step(c);
    Layer* back = canvas_find_layer(c, id);
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->text, nullptr);
    EXPECT_EQ(std::wstring(back->text->content, back->text->content_length), L"abcd");
    ASSERT_EQ(textlayer_insert_text(c, L"!"), 0u);
    EXPECT_EQ(std::wstring(back->text->content, back->text->content_length), L"abcd!");
}

// A long string goes in whole (one step), and one past the content limit
// changes nothing.
TEST_F(TextEdit, LongTextInOneStep)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 1), 0);
    ASSERT_TRUE(textlayer_caret_set(c, 2, 2));
    const std::wstring long_text(131068, L'w');
    const u32 steps = lo_step_count(c);
    ASSERT_EQ(textlayer_insert_text(c, long_text.c_str()), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    EXPECT_EQ(content(), L"ab" + long_text + L"cd");
    EXPECT_EQ(text_edit.caret, 2u + 131068u);
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcd");
}

} // namespace

// A canvas point becomes the caret slot along the line: before the text 0,
// past it the length, a point past the middle of a cell after its
// character and the middle itself before it; vertical text counts down
// vvec, a turned basis is undone first.
TEST_F(TextEdit, PointToCaretAlongTheLine)
{
    TextLayout& l = layer->text->lay; // origin (10, 20), "abcd"
    struct Case {
        const char* what;
        double hvec[2], vvec[2];
        u8 layout;
        double x, y;
        u32 slot;
    } const cases[] = {
        {"on the origin", {1, 0}, {0, 1}, 1, 10, 20, 0},
        {"before the text", {1, 0}, {0, 1}, 1, -50, 20, 0},
        {"inside the first cell", {1, 0}, {0, 1}, 1, 14, 20, 0},
        {"the middle of the second cell", {1, 0}, {0, 1}, 1, 25, 20, 1},
        {"just past that middle", {1, 0}, {0, 1}, 1, 25.01, 20, 2},
        {"below the line counts along it", {1, 0}, {0, 1}, 1, 37, 90, 3},
        {"past the end", {1, 0}, {0, 1}, 1, 200, 20, 4},
        {"vertical: down the column", {1, 0}, {0, 1}, 5, 10, 47, 3},
        {"vertical: across does not count", {1, 0}, {0, 1}, 5, 80, 20, 0},
        {"turned a quarter", {0, 1}, {-1, 0}, 1, 10, 47, 3},
        {"flat basis", {1, 0}, {2, 0}, 1, 37, 20, 0},
    };
    for (const Case& k : cases) {
        std::memcpy(l.hvec, k.hvec, sizeof l.hvec);
        std::memcpy(l.vvec, k.vvec, sizeof l.vvec);
        l.layout = k.layout;
        EXPECT_EQ(text_caret_at(layer->text, 10, k.x, k.y), k.slot) << k.what;
    }
    l.hvec[0] = 1, l.hvec[1] = 0, l.vvec[0] = 0, l.vvec[1] = 1, l.layout = 1;
    EXPECT_EQ(text_caret_at(layer->text, 0, 37, 20), 0u) << "no advance";
    EXPECT_EQ(text_caret_at(layer->text, 10, std::nan(""), 20), 0u);
    EXPECT_EQ(text_caret_at(nullptr, 10, 37, 20), 0u);
}

// Typed text replaces the selected range in either order of its ends, as
// one step that undo takes back whole; the caret lands after the new text
// with nothing selected, and out-of-range ends are kept inside the text.
TEST_F(TextEdit, InsertReplacesTheSelection)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    ASSERT_TRUE(textlayer_caret_set(c, 3, 1));
    const u32 steps = lo_step_count(c);
    ASSERT_EQ(textlayer_insert_text(c, L"XY"), 0u);
    EXPECT_EQ(content(), L"aXYd");
    EXPECT_EQ(text_edit.caret, 3u);
    EXPECT_EQ(text_edit.anchor, 3u);
    EXPECT_DOUBLE_EQ(c->text_caret_point[0], 10 + 3 * 10);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcd");
    ASSERT_TRUE(textlayer_caret_set(c, 0, 99));
    EXPECT_EQ(text_edit.anchor, 4u);
    ASSERT_EQ(textlayer_insert_text(c, L"Z"), 0u);
    EXPECT_EQ(content(), L"Z") << "the whole text selected";
    textlayer_edit_end(c);
    EXPECT_FALSE(textlayer_caret_set(c, 0, 0)) << "nothing edited";
}

// Backspace and Delete take one character: both halves of a surrogate pair
// (a character outside the basic plane, such as an emoji) go together, never
// leaving a lone half in the text.
TEST_F(TextEdit, DeletionTakesBothHalvesOfASurrogatePair)
{
    // a, U+1F600 (D83D DE00), b
    const std::wstring text = L"a\xD83D\xDE00" L"b";
    struct Case {
        u32 caret;
        bool forward;
        const wchar_t* left;
        u32 caret_after;
    } cases[] = {
        {3, false, L"ab", 1}, // Backspace after the pair
        {1, true, L"ab", 1},  // Delete before it
        {4, false, L"a\xD83D\xDE00", 3},
        {0, true, L"\xD83D\xDE00" L"b", 0},
        // A caret put between the halves stands before the pair: Delete
        // takes the whole pair, Backspace the character before it.
        {2, true, L"ab", 1},
        {2, false, L"\xD83D\xDE00" L"b", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "caret " << k.caret << (k.forward ? " Delete" : " Backspace"));
        ASSERT_EQ(text_set_content(layer->text, text.c_str(), (u32)text.size()), 0u);
        ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
        ASSERT_TRUE(textlayer_caret_set(c, k.caret, k.caret));
        EXPECT_NE(text_edit.caret, 2u) << "a caret between the halves of a pair";
        EXPECT_NE(text_edit.anchor, 2u);
        ASSERT_EQ(textlayer_delete(c, k.forward), 0u);
        EXPECT_EQ(content(), k.left);
        EXPECT_EQ(text_edit.caret, k.caret_after);
        history_undo_step(c);
        EXPECT_EQ(content(), text) << "one step takes the whole character back";
        textlayer_edit_end(c);
    }
}

// Text put in (composed, pasted) is read as characters: a pair of surrogate
// halves is one character, a lone low half is dropped, and a lone high half
// goes together with the unit after it (at the text's end, alone).
TEST_F(TextEdit, InsertedTextDropsLoneSurrogateHalves)
{
    struct Case {
        const wchar_t* typed;
        const wchar_t* result;
    } cases[] = {
        {L"\xD83D\xDE00", L"abcd\xD83D\xDE00"},
        {L"\xD83Dx", L"abcd"},
        {L"\xDE00", L"abcd"},
        {L"y\xDE00z", L"abcdyz"},
        {L"y\xD83D", L"abcdy"},
        {L"\xD83D\xD83D\xDE00z", L"abcdz"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&k - cases));
        ASSERT_EQ(text_set_content(layer->text, L"abcd", 4), 0u);
        ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
        EXPECT_EQ(textlayer_insert_text(c, k.typed), 0u);
        EXPECT_EQ(content(), k.result);
        EXPECT_EQ(text_edit.caret, layer->text->content_length) << "after what went in";
        textlayer_edit_end(c);
    }
}

// A character outside the basic plane typed on the keyboard comes as two
// character messages, one per surrogate half: it goes in as one character
// in one step, which one undo takes away whole. A half without its other
// half is not put in.
TEST_F(TextEdit, TypedSurrogateHalvesGoInAsOneCharacter)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    const u32 steps = lo_step_count(c);
    ASSERT_EQ(textlayer_type_unit(c, L'x'), 0u);
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xD83D), 0u);
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xDE00), 0u);
    EXPECT_EQ(content(), L"abcdx\xD83D\xDE00");
    EXPECT_EQ(text_edit.caret, 7u);
    EXPECT_EQ(lo_step_count(c), steps + 2) << "x, and the pair as one step";
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcdx") << "one undo takes the whole character";
    // Lone halves: a low half alone, a high half followed by a plain unit.
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xDE00), 0u);
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xD83D), 0u);
    ASSERT_EQ(textlayer_type_unit(c, L'y'), 0u);
    EXPECT_EQ(content(), L"abcdxy");
    // A high half left waiting when the edit ends is not joined to the
    // next edit's first unit.
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xD83D), 0u);
    textlayer_edit_end(c);
    ASSERT_EQ(textlayer_edit_begin(c, layer, 10), 0);
    ASSERT_EQ(textlayer_type_unit(c, (wchar_t)0xDE00), 0u);
    EXPECT_EQ(content(), L"abcdxy");
}

// The runs of the edited text as (text, size) pairs.
std::vector<std::pair<std::wstring, i32>> runs_of(const TextObject* t)
{
    std::vector<std::pair<std::wstring, i32>> out;
    TextRich r;
    EXPECT_TRUE(text_rich_get(t, &r));
    for (const TextRun& run : text_rich_runs(r))
        out.push_back({std::wstring(r.text.begin() + run.start, r.text.begin() + run.end), r.styles[run.slot].size});
    return out;
}

// With a selection the fields the page changed go to the selected
// characters only (each keeps its other values and its colour), as one
// step that undo takes back; text typed
// after the word takes the word's style, text typed at the start the first
// character's; a delete across the border keeps both sides' styles, and
// the page's style given to the whole text merges everything into one run.
TEST_F(TextEdit, SelectionTakesThePageStyleAndTypingTheStyleBeforeIt)
{
    using Runs = std::vector<std::pair<std::wstring, i32>>;
    layer->text->char_style.colour = 0x123456;
    ASSERT_EQ(text_set_content(layer->text, L"one two", 7), 0u);
    const i32 size = layer->text->char_style.size;
    ASSERT_EQ(textlayer_edit_begin(c, layer, 12.5), 0);
    ASSERT_TRUE(textlayer_caret_set(c, 7, 4)); // "two"
    TextCharStyle s = layer->text->char_style;
    s.size = 4400;
    s.style = TEXT_STYLE_BOLD;
    s.colour = 0xFF; // not the page's to set
    const u32 steps = lo_step_count(c);
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"one ", size}, {L"two", 4400}}));
    EXPECT_EQ(text_style_at(layer->text, 5)->style, TEXT_STYLE_BOLD);
    EXPECT_EQ(text_style_at(layer->text, 5)->colour, 0x123456u);
    EXPECT_EQ(text_style_at(layer->text, 1)->style, 0u);
    EXPECT_EQ(layer->text->char_style.size, 4400);
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1) << "the same style again made a step";
    // Bold off for "tw": its size stays 4400, the bold of "o" too.
    ASSERT_TRUE(textlayer_caret_set(c, 4, 6));
    s.style = 0;
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"one ", size}, {L"tw", 4400}, {L"o", 4400}}));
    EXPECT_EQ(text_style_at(layer->text, 5)->style, 0u);
    EXPECT_EQ(text_style_at(layer->text, 6)->style, TEXT_STYLE_BOLD);
    history_undo_step(c);
    EXPECT_EQ(text_style_at(layer->text, 5)->style, TEXT_STYLE_BOLD);
    s.style = TEXT_STYLE_BOLD;

    ASSERT_TRUE(textlayer_caret_set(c, 7, 7));
    ASSERT_EQ(textlayer_insert_text(c, L"s"), 0u);
    ASSERT_TRUE(textlayer_caret_set(c, 0, 0));
    ASSERT_EQ(textlayer_insert_text(c, L"_"), 0u);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"_one ", size}, {L"twos", 4400}}));
    ASSERT_TRUE(textlayer_caret_set(c, 4, 7));
    ASSERT_EQ(textlayer_delete(c, false), 0u);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"_one", size}, {L"os", 4400}}));
    // Undo walks back through the edits to the one-style text.
    for (int i = 0; i < 4; i++) history_undo_step(c);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"one two", size}}));
    for (int i = 0; i < 4; i++) history_redo_step(c);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"_one", size}, {L"os", 4400}}));

    // The current style follows the caret: what the selection shares, or
    // the style of the character before the caret. It is the edit's: the
    // text's style block, which its records keep, stays as the last edit
    // left it, and no step is made.
    const TextCharStyle kept = layer->text->char_style;
    const u32 before_moves = lo_step_count(c);
    ASSERT_TRUE(textlayer_caret_set(c, 6, 4));
    EXPECT_EQ(text_edit.current.size, 4400);
    EXPECT_EQ(text_edit.current.colour, 0x123456u);
    ASSERT_TRUE(textlayer_caret_set(c, 2, 6)); // "ne" in size, "os" in 4400 bold
    EXPECT_EQ(text_edit.current.size, size) << "not the smallest size";
    EXPECT_EQ(text_edit.current.style, TEXT_STYLE_BOLD) << "not the bold of any";
    ASSERT_TRUE(textlayer_caret_set(c, 2, 2));
    EXPECT_EQ(text_edit.current.size, size);
    EXPECT_EQ(text_edit.current.style, 0u);
    EXPECT_EQ(std::memcmp(&kept, &layer->text->char_style, sizeof kept), 0) << "a caret move changed the text";
    EXPECT_EQ(lo_step_count(c), before_moves);
    // Nothing selected: the whole text and the current style.
    s = text_edit.current;
    s.size = 3000;
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"_one", 3000}, {L"os", 3000}})) << "the bold of \"os\" is its own";
    EXPECT_EQ(layer->text->char_style.size, 3000);
    s.style = TEXT_STYLE_BOLD;
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(runs_of(layer->text), (Runs{{L"_oneos", 3000}}));
    EXPECT_EQ(layer->text->style_count, 1u);
}

// A rich text stream pasted over the selection keeps its styles, as one
// step with the caret after it; a bad stream is refused and changes nothing.
TEST_F(TextEdit, PastedRichTextKeepsItsStyles)
{
    TextRich added;
    TextCharStyle big = layer->text->char_style;
    big.size = 6000;
    const u32 slot = text_rich_intern(&added, big);
    added.text = {L'X', L'Y'};
    added.slots = {(u16)slot, (u16)slot};
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(text_rich_write(added, ms), 0u);
    std::vector<u8> v(64 * 1024);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    u32 got = 0;
    memstream_read_some(ms, v.data(), (u32)v.size(), &got);
    v.resize(got);
    memstream_destroy(&ms);
    ASSERT_EQ(textlayer_edit_begin(c, layer, 12.5), 0);
    ASSERT_TRUE(textlayer_caret_set(c, 1, 3)); // "bc"
    const u32 steps = lo_step_count(c);
    std::vector<u8> bad = v;
    bad.resize(bad.size() - 4); // no end mark
    EXPECT_NE(textlayer_paste_rich(c, bad.data(), bad.size()), 0u);
    EXPECT_EQ(content(), L"abcd");
    EXPECT_EQ(lo_step_count(c), steps);
    ASSERT_EQ(textlayer_paste_rich(c, v.data(), v.size()), 0u);
    EXPECT_EQ(content(), L"aXYd");
    EXPECT_EQ(lo_step_count(c), steps + 1);
    EXPECT_EQ(text_edit.caret, 3u);
    const i32 size = text_style_at(layer->text, 0)->size;
    EXPECT_EQ(runs_of(layer->text),
              (std::vector<std::pair<std::wstring, i32>>{{L"a", size}, {L"XY", 6000}, {L"d", size}}));
    history_undo_step(c);
    EXPECT_EQ(content(), L"abcd");
    EXPECT_EQ(layer->text->style_count, 1u);
}

// The colour panel's colour goes to the selected characters only, as one
// step; without a selection it changes nothing and makes no step.
TEST_F(TextEdit, ColourGoesToTheSelection)
{
    ASSERT_EQ(textlayer_edit_begin(c, layer, 12.5), 0);
    const u32 steps = lo_step_count(c);
    EXPECT_EQ(textlayer_set_colour(c, 0xFF0000), 0u);
    EXPECT_EQ(lo_step_count(c), steps) << "a colour without a selection made a step";
    ASSERT_TRUE(textlayer_caret_set(c, 1, 3)); // "bc"
    ASSERT_EQ(textlayer_set_colour(c, 0xFF0000), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    const u32 want[4] = {0, 0xFF0000, 0xFF0000, 0};
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(text_style_at(layer->text, i)->colour, want[i]) << i;
    EXPECT_EQ(layer->text->style_count, 2u);
    ASSERT_EQ(textlayer_set_colour(c, 0xFF0000), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1) << "the same colour again made a step";
    history_undo_step(c);
    EXPECT_EQ(layer->text->style_count, 1u);
    EXPECT_EQ(text_style_at(layer->text, 1)->colour, 0u);
    history_redo_step(c);
    EXPECT_EQ(text_style_at(layer->text, 2)->colour, 0xFF0000u);
    textlayer_edit_end(c);
    EXPECT_NE(textlayer_set_colour(c, 0xFF), 0u) << "nothing is edited";
}

// A new style for the edited text (from the text tool's page) is one step
// that undo takes back; the text's colour stays; the same style again makes
// no step.
TEST_F(TextEdit, StyleOfTheEditedTextIsAStepThatUndoTakesBack)
{
    layer->text->char_style.colour = 0x123456;
    const TextCharStyle before = layer->text->char_style;
    ASSERT_EQ(textlayer_edit_begin(c, layer, 12.5), 0);
    const u32 steps = lo_step_count(c);
    TextCharStyle s = {};
    s.size = 3600;
    s.xscale = s.yscale = 100;
    s.style = TEXT_STYLE_BOLD;
    s.colour = 0xFF;
    wcscpy(s.family, L"Courier New");
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1);
    EXPECT_EQ(layer->text->char_style.size, 3600);
    EXPECT_EQ(layer->text->char_style.style, TEXT_STYLE_BOLD);
    EXPECT_EQ(std::wstring(layer->text->char_style.family), L"Courier New");
    EXPECT_EQ(layer->text->char_style.colour, 0x123456u);
    EXPECT_EQ(content(), L"abcd");
    ASSERT_EQ(textlayer_set_style(c, &s), 0u);
    EXPECT_EQ(lo_step_count(c), steps + 1) << "an unchanged style made a step";
    history_undo_step(c);
    EXPECT_EQ(memcmp(&layer->text->char_style, &before, sizeof before), 0);
    history_redo_step(c);
    EXPECT_EQ(layer->text->char_style.size, 3600);
    textlayer_edit_end(c);
    EXPECT_NE(textlayer_set_style(c, &s), 0u) << "nothing is edited";
}
