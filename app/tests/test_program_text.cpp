// Typing into a text layer in the program in this process: the start's text
// tool clicked on the view with the real pointer makes a text layer and
// edits it; the input method's messages then go to the view window as the
// system sends them. Wine has no input method that composes, so only the
// input method calls are replaced (the result string comes from the test
// and the font and window the view sets are recorded); the insertion is the
// one the program installs.
#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/commands.h"
#include "brush/toolrec.h"
#include "document/tilegrid.h"
#include "document/layer.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/textlayout.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "transform/xformsession.h"
#include "view/behaviour.h"
#include "view/viewgeom.h"
#include "view/viewime.h"
#include "view/viewrecord.h"
#include "toolkit/tests/xdo.h"
#include "ui/toolpanel.h"

namespace {

class ProgramText : public CanvasProgramRun {
protected:
    void TearDown() override
    {
        if (changed_tool) *changed_tool = saved_tool;
        CanvasProgramRun::TearDown();
    }
    ToolRecord saved_tool = {};
    ToolRecord* changed_tool = nullptr;
};

// What the view hands to the input method.
struct ImmSeen {
    std::vector<COMPOSITIONFORM> windows;
    std::vector<LOGFONTW> fonts;
    std::wstring result;
} g_imm;

constexpr uintptr_t k_context = 0x5150;

HIMC imm_context(HWND) { return reinterpret_cast<HIMC>(k_context); }
BOOL imm_release(HWND, HIMC) { return TRUE; }
BOOL imm_font(HIMC, LOGFONTW* f)
{
    g_imm.fonts.push_back(*f);
    return TRUE;
}
BOOL imm_window(HIMC, COMPOSITIONFORM* f)
{
    g_imm.windows.push_back(*f);
    return TRUE;
}
LONG imm_string(HIMC, DWORD index, void* buffer, DWORD bytes)
{
    if (index != GCS_RESULTSTR) return 0;
    const DWORD n = (DWORD)(g_imm.result.size() * sizeof(wchar_t));
    if (n > bytes) return IMM_ERROR_GENERAL;
    std::memcpy(buffer, g_imm.result.data(), n);
    return (LONG)n;
}

std::wstring content_of(const Layer* l)
{
    return l && l->text ? std::wstring(l->text->content, l->text->content_length) : std::wstring();
}

// The client point the view shows a canvas point at, truncated as the
// composition window's place is.
POINT client_point(const ViewRecord* v, const double p[2])
{
    double c[2];
    client_of(v, p[0], p[1], c);
    return {(LONG)c[0], (LONG)c[1]};
}

// The text tool from the common strip, clicked with the real pointer.
void choose_text_tool()
{
    i32 text_cell = -1;
    for (i32 i = 0; i < (i32)TOOL_COMMON_COUNT; i++)
        if (tool_common_slots[i].tool && tool_common_slots[i].tool->tool_class == TOOL_CLASS_TEXT) text_cell = i;
    ASSERT_GE(text_cell, 0) << "the common strip holds no text tool";
    RECT r{};
    ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_COMMON, text_cell, &r));
    POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tool_panel_control(TOOL_PANEL_COMMON), &at);
    ASSERT_TRUE(pointer_to(at, 80));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_class == TOOL_CLASS_TEXT; }, 3000));
}

// A white 320 x 240 canvas (the view's pixels show the text alone) with a
// text layer started by a click at (60, 60) with the text tool from the tool
// panel and "Dawn" typed into it, still being edited.
void typed_dawn(Canvas** canvas, ViewRecord** view, Layer** layer)
{
    new_width = 320;
    new_height = 240;
    command_run(id_of(L"File_New"));
    Canvas* c = app_current_canvas;
    ASSERT_NE(c, nullptr);
    ViewRecord* v = c->active_view;
    ASSERT_NE(v, nullptr);
    program_pump(100);
    choose_text_tool();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    mouse_drag(v, {{60, 60}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(program_settle());
    Layer* text = c->current_layer;
    ASSERT_EQ(text->type, (u32)LAYER_TYPE_TEXT);
    ASSERT_TRUE(xdo_run("type Dawn"));
    ASSERT_TRUE(program_settle());
    ASSERT_EQ(content_of(text), std::wstring(L"Dawn"));
    *canvas = c;
    *view = v;
    *layer = text;
}

// Level-0 alpha of a layer over an area, row by row.
std::vector<u32> alphas(const Layer* l, const RECT& a)
{
    std::vector<u32> out;
    for (LONG y = a.top; y < a.bottom; y++)
        for (LONG x = a.left; x < a.right; x++) out.push_back((u32)(tilegrid_read_pixel(l->levels[0], x, y) >> 48));
    return out;
}

u32 ink_count(const std::vector<u32>& a)
{
    u32 n = 0;
    for (u32 v : a) n += v != 0;
    return n;
}

} // namespace

// A click with the text tool starts a text layer; a composed result goes in
// at its caret through the program's insertion, the caret moves on by the
// text, and the composition window is set at the new caret.
TEST_F(ProgramText, ComposedResultGoesIntoTheEditedTextLayerAndTheWindowFollowsTheCaret)
{
    const ViewImmCalls saved = view_imm;
    run([&] {
        Canvas* c = painted_canvas(320, 240);
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->active_view;
        ASSERT_NE(v, nullptr);
        program_pump(100);
        // The start's tool boxes hold no text tool: the current tool becomes
        // one, as a text tool the user added would be.
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        saved_tool = *tool;
        changed_tool = tool;
        tool->tool_type = tool_type_by_name("newtext");
        tool->tool_class = tool_class_table[tool->tool_type];
        ASSERT_EQ(tool->tool_class, (u32)TOOL_CLASS_TEXT);
        tool->text.charszpt = 2000;
        tool->text.charyscl = 100;
        tool->text.layout = 1;
        program_pump(50);
        Layer* before = c->current_layer;
        mouse_drag(v, {{80, 60}});
        ASSERT_FALSE(HasFatalFailure());
        Layer* text = c->current_layer;
        ASSERT_NE(text, before) << "the click made no text layer";
        ASSERT_EQ(text->type, (u32)LAYER_TYPE_TEXT);
        ASSERT_EQ(c->text_editing, 1) << "the new layer is not being edited";
        ASSERT_EQ(text_edit.layer, text);
        ASSERT_TRUE(content_of(text).empty());
        const double start[2] = {c->text_caret_point[0], c->text_caret_point[1]};

        view_imm = {imm_context, imm_release, imm_font, imm_window, imm_string};
        g_imm = {};
        SendMessageW(v->window, WM_IME_STARTCOMPOSITION, 0, 0);
        ASSERT_EQ(g_imm.windows.size(), 1u);
        const POINT at_start = client_point(v, start);
        EXPECT_EQ(g_imm.windows[0].dwStyle, (DWORD)CFS_POINT);
        EXPECT_NEAR(g_imm.windows[0].ptCurrentPos.x, at_start.x, 1);
        EXPECT_NEAR(g_imm.windows[0].ptCurrentPos.y, at_start.y, 1);
        // Two results, as an input method sends them word by word.
        const wchar_t* words[] = {L"\u65E5\u672C", L"go"};
        for (const wchar_t* w : words) {
            g_imm.result = w;
            SendMessageW(v->window, WM_IME_COMPOSITION, w[0], GCS_RESULTSTR | GCS_RESULTREADSTR);
        }
        SendMessageW(v->window, WM_IME_ENDCOMPOSITION, 0, 0);
        view_imm = saved;
        program_pump(50);

        EXPECT_EQ(content_of(text), std::wstring(L"\u65E5\u672Cgo"));
        EXPECT_EQ(text_edit.caret, 4u);
        // The caret moved along the line past the four laid-out characters.
        const TextLaidOut* lay = text_layout_get(text->text);
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->line_count, 1u);
        const double moved = c->text_caret_point[0] - start[0];
        EXPECT_GT(moved, 0.0);
        EXPECT_NEAR(moved, lay->lines[0].extent, 1e-9);
        EXPECT_EQ(c->text_caret_point[1], start[1]);
        ASSERT_EQ(g_imm.windows.size(), 3u) << "the window is set again after each result";
        const POINT at_end = client_point(v, c->text_caret_point);
        EXPECT_GT(at_end.x, at_start.x);
        EXPECT_NEAR(g_imm.windows[2].ptCurrentPos.x, at_end.x, 1);
        EXPECT_NEAR(g_imm.windows[2].ptCurrentPos.y, at_end.y, 1);
        const double after_first[2] = {start[0] + lay->glyphs[2].x, start[1]};
        EXPECT_NEAR(g_imm.windows[1].ptCurrentPos.x, client_point(v, after_first).x, 1);
        // The insertion is one undoable step per result: undo takes the
        // second word back.
        command_run(id_of(L"Edit_Undo"));
        program_pump(50);
        EXPECT_EQ(content_of(canvas_find_layer(c, text->id)), std::wstring(L"\u65E5\u672C"));
        *changed_tool = saved_tool;
        changed_tool = nullptr;
    });
    view_imm = saved;
}

// The Text tool chosen in the tool panel, a click on the canvas: the keys
// then typed go into the new text layer at its caret (Backspace takes the
// last one back), not to the shortcuts of tools; Escape ends the editing,
// after which a letter chooses its tool again.
TEST_F(ProgramText, TypedKeysGoIntoTheEditedTextLayerNotToToolShortcuts)
{
    run([&] {
        Canvas* c = painted_canvas(320, 240);
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->active_view;
        ASSERT_NE(v, nullptr);
        program_pump(100);
        choose_text_tool();
        ASSERT_FALSE(HasFatalFailure());
        ToolRecord* text_tool = tool_current();

        Layer* before = c->current_layer;
        mouse_drag(v, {{80, 60}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        Layer* text = c->current_layer;
        ASSERT_NE(text, before) << "the click made no text layer";
        ASSERT_EQ(text->type, (u32)LAYER_TYPE_TEXT);
        ASSERT_EQ(c->text_editing, 1) << "the new layer is not being edited";

        EXPECT_EQ(GetFocus(), v->window) << "the view that edits the text has no keyboard focus";
        ASSERT_TRUE(xdo_run("type abc"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(tool_current(), text_tool) << "a typed letter chose another tool: " << tool_current()->tool_type;
        EXPECT_EQ(content_of(text), std::wstring(L"abc"));
        EXPECT_EQ(text_edit.caret, 3u);
        ASSERT_TRUE(xdo_run("key BackSpace"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(content_of(text), std::wstring(L"ab"));
        EXPECT_EQ(tool_current(), text_tool);

        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(c->text_editing, 0) << "Escape did not end the editing";
        EXPECT_EQ(content_of(text), std::wstring(L"ab"));
        // Not editing, a letter is a tool's shortcut again.
        ASSERT_TRUE(xdo_run("key m"));
        ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_type == (u32)TOOL_MARQUEE; }, 3000));
    });
}

// Transform Layer on a typed text carries the text: the frame moved by the
// nudge keys and Enter move the text layer's layout and
// its glyphs by the drag, the view shows them there, and undo puts the text
// back where it was typed.
TEST_F(ProgramText, TransformLayerMovesTheTypedText)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        Layer* text = nullptr;
        typed_dawn(&c, &v, &text);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->text_editing, 0);

        const double origin[2] = {text->text->lay.origin[0], text->text->lay.origin[1]};
        const RECT area{0, 0, 320, 240};
        const std::vector<u32> typed = alphas(text, area);
        ASSERT_GT(ink_count(typed), 30u) << "the typed text drew nothing";
        // The ink's middle, where the view's pixels are read.
        double sx = 0, sy = 0;
        u32 n = 0;
        for (LONG y = 0; y < 240; y++)
            for (LONG x = 0; x < 320; x++)
                if (typed[(size_t)y * 320 + x]) sx += x, sy += y, n++;
        const double mx = sx / n, my = sy / n;
        const i64 steps = c->history->sequence;
        command_invoke(0x20118u /* Transform Layer */, nullptr);
        program_pump(100);
        ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM) << "Transform Layer did not start on the text";
        // A one-line text's frame is all edge handles at 100 %: the frame's
        // body is moved by the nudge keys, ten pixels a press with Shift.
        for (const char* key : {"Right", "Right", "Right", "Right", "Down", "Down", "Down"}) {
            ASSERT_TRUE(xdo_run((std::string("key ctrl+shift+") + key).c_str()));
            settled_view(v);
        }
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(program_pump_until([] { return modal_state.number != (u32)MODAL_OP_TRANSFORM; }, 5000));
        settled_view(v);
        EXPECT_EQ(c->history->sequence, steps + 1);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[0], origin[0] + 40);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[1], origin[1] + 30);
        EXPECT_EQ(content_of(text), std::wstring(L"Dawn"));
        const std::vector<u32> moved = alphas(text, area);
        u32 wrong = 0;
        for (LONG y = 0; y < 240; y++)
            for (LONG x = 0; x < 320; x++) {
                const u32 want = x >= 40 && y >= 30 ? typed[(size_t)(y - 30) * 320 + (x - 40)] : 0u;
                wrong += moved[(size_t)y * 320 + x] != want;
            }
        EXPECT_EQ(wrong, 0u) << "the glyphs did not move with the layout";
        // The view shows ink at the ink's moved middle's row and none at the
        // old place's rows above it.
        const ScreenShot after = settled_view(v);
        u32 dark_new = 0, dark_old = 0;
        for (int dx = -20; dx <= 20; dx++) {
            double p[2];
            client_of(v, mx + 40 + dx, my + 30, p);
            dark_new += (after.at((i32)p[0], (i32)p[1]) & 0xFF) < 0x80;
            client_of(v, mx + dx, my - 2, p);
            dark_old += (after.at((i32)p[0], (i32)p[1]) & 0xFF) < 0x80;
        }
        EXPECT_GT(dark_new, 2u) << "the view does not show the moved text";
        EXPECT_EQ(dark_old, 0u) << "the view still shows the text where it was typed";

        command_invoke(0x200D8u /* Undo */, nullptr);
        settled_view(v);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[0], origin[0]);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[1], origin[1]);
        EXPECT_TRUE(alphas(text, area) == typed) << "undo did not put the text back";

        // With the Text tool still current, a press on the frame steers the
        // transform: it neither starts a new text nor edits this one.
        command_invoke(0x20118u /* Transform Layer */, nullptr);
        program_pump(100);
        ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
        ASSERT_TRUE(pointer_to(screen_of(v, mx, my), 80));
        ASSERT_TRUE(button("mousedown 1"));
        EXPECT_EQ(v->behaviour_kind, (u32)BK_TRANSFORM);
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(c->current_layer, text) << "the press made a new text layer";
        EXPECT_EQ(c->text_editing, 0);
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_pump_until([] { return modal_state.number != (u32)MODAL_OP_TRANSFORM; }, 5000));
    });
}

// Zoomed in three times, the one-line text's frame has a body to press: a
// real drag of it moves the text by the drag in canvas pixels, Enter keeps
// it, and undo puts it back.
TEST_F(ProgramText, TransformLayerDragOfTheZoomedFrameMovesTheText)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        Layer* text = nullptr;
        typed_dawn(&c, &v, &text);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->text_editing, 0);

        const double origin[2] = {text->text->lay.origin[0], text->text->lay.origin[1]};
        const TextLaidOut* laid = text_layout_get(text->text);
        ASSERT_NE(laid, nullptr);
        double q[4][2];
        text_layout_corners(text->text, laid->block, q);
        const double mx = (q[0][0] + q[2][0]) / 2, my = (q[0][1] + q[2][1]) / 2;
        const double anchor[2] = {mx, my};
        view_set_zoom(v, 0x30000u, anchor);
        settled_view(v);
        const i64 steps = c->history->sequence;
        command_invoke(0x20118u /* Transform Layer */, nullptr);
        program_pump(100);
        ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
        mouse_drag(v, {{mx, my}, {mx + 10, my + 5}, {mx + 20, my + 10}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(program_pump_until([] { return modal_state.number != (u32)MODAL_OP_TRANSFORM; }, 5000));
        settled_view(v);
        EXPECT_EQ(c->history->sequence, steps + 1);
        EXPECT_NEAR(text->text->lay.origin[0], origin[0] + 20, 0.5);
        EXPECT_NEAR(text->text->lay.origin[1], origin[1] + 10, 0.5);
        command_invoke(0x200D8u /* Undo */, nullptr);
        settled_view(v);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[0], origin[0]);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[1], origin[1]);
    });
}

// Transform Layer chosen while the text is still being typed: the typing
// ends and the keys belong to the transform. A letter typed does not go into
// the text, the nudge keys move the frame and Enter keeps the move as one
// step; the text holds what was typed before, and no caret is left behind
// where it stood.
TEST_F(ProgramText, TransformLayerDuringTypingTakesTheKeys)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        Layer* text = nullptr;
        typed_dawn(&c, &v, &text);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(c->text_editing, 1);
        const double origin[2] = {text->text->lay.origin[0], text->text->lay.origin[1]};
        command_invoke(0x20118u /* Transform Layer */, nullptr);
        program_pump(100);
        ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM) << "Transform Layer did not start on the text";
        EXPECT_EQ(c->text_editing, 0) << "the typing did not end with the transform's start";
        const i64 steps = c->history->sequence;
        ASSERT_TRUE(xdo_run("type x"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(content_of(text), std::wstring(L"Dawn")) << "a key typed during the transform went into the text";
        ASSERT_TRUE(xdo_run("key ctrl+shift+Right"));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(program_pump_until([] { return modal_state.number != (u32)MODAL_OP_TRANSFORM; }, 5000))
            << "Enter did not end the transform";
        settled_view(v);
        EXPECT_EQ(content_of(text), std::wstring(L"Dawn"));
        EXPECT_EQ(c->history->sequence, steps + 1);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[0], origin[0] + 10);
        EXPECT_DOUBLE_EQ(text->text->lay.origin[1], origin[1]);
        // The typing ended with the transform's start: no caret is left where
        // the text was, and a letter is a tool's shortcut again.
        EXPECT_EQ(c->text_editing, 0) << "the editing went on with its caret where the text was";
        ASSERT_TRUE(xdo_run("key m"));
        ASSERT_TRUE(program_pump_until([] { return tool_current()->tool_type == (u32)TOOL_MARQUEE; }, 3000));
        EXPECT_EQ(content_of(text), std::wstring(L"Dawn"));
    });
}

// "fi" typed into a text layer in DejaVu Serif draws its fi ligature: the layer holds
// the ligature glyph (the one the font maps U+FB01 to) with the i as part
// of its cluster, and its pixels are those of a second layer into which the
// ligature character itself was pasted.
TEST_F(ProgramText, TypedFiDrawsTheLigatureGlyph)
{
    run([&] {
        new_width = 320;
        new_height = 240;
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->active_view;
        ASSERT_NE(v, nullptr);
        program_pump(100);
        choose_text_tool();
        ASSERT_FALSE(HasFatalFailure());
        // A face with an fi ligature (the machine's Tahoma may stand for a
        // face without one).
        wcscpy(tool_current()->text.facename, L"DejaVu Serif");
        auto typed = [&](double x, double y, const char* keys) -> Layer* {
            Layer* before = c->current_layer;
            mouse_drag(v, {{x, y}});
            if (HasFatalFailure() || !program_settle()) return nullptr;
            Layer* l = c->current_layer;
            if (l == before || l->type != (u32)LAYER_TYPE_TEXT) return nullptr;
            if (!xdo_run(keys) || !program_settle()) return nullptr;
            if (!xdo_run("key Escape") || !program_settle()) return nullptr;
            return l;
        };
        Layer* fi = typed(60, 40, "type fi");
        ASSERT_NE(fi, nullptr);
        ASSERT_EQ(content_of(fi), std::wstring(L"fi"));
        // The ligature character itself comes from the clipboard (the
        // keyboard has no key for it).
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 2 * sizeof(wchar_t));
        ASSERT_NE(h, nullptr);
        wchar_t* w = (wchar_t*)GlobalLock(h);
        w[0] = 0xFB01;
        w[1] = 0;
        GlobalUnlock(h);
        ASSERT_NE(SetClipboardData(CF_UNICODETEXT, h), nullptr);
        CloseClipboard();
        Layer* lig = typed(60, 140, "key ctrl+v");
        ASSERT_NE(lig, nullptr);
        ASSERT_EQ(content_of(lig), std::wstring(L"\uFB01"));
        const TextLaidOut* a = fi->text->laid;
        const TextLaidOut* b = lig->text->laid;
        ASSERT_TRUE(a && b && a->glyph_count == 2 && b->glyph_count == 1);
        EXPECT_NE(a->glyphs[0].glyph, TEXT_GLYPH_NONE);
        EXPECT_EQ(a->glyphs[0].glyph, b->glyphs[0].glyph) << "fi is not set as the ligature";
        EXPECT_EQ(a->glyphs[1].glyph, TEXT_GLYPH_NONE);
        EXPECT_EQ(a->glyphs[0].cluster, a->glyphs[1].cluster);
        // The same glyph at the same place in its layer: the same pixels.
        double pa[2], pb[2];
        text_point_to_canvas(fi->text, 0, 0, pa);
        text_point_to_canvas(lig->text, 0, 0, pb);
        const LONG dx = (LONG)std::lround(pb[0] - pa[0]), dy = (LONG)std::lround(pb[1] - pa[1]);
        ASSERT_EQ(pb[0] - pa[0], (double)dx);
        ASSERT_EQ(pb[1] - pa[1], (double)dy);
        const RECT ra = {(LONG)pa[0] - 10, (LONG)pa[1] - 10, (LONG)pa[0] + 60, (LONG)pa[1] + 60};
        const RECT rb = {ra.left + dx, ra.top + dy, ra.right + dx, ra.bottom + dy};
        const std::vector<u32> ia = alphas(fi, ra), ib = alphas(lig, rb);
        EXPECT_GT(ink_count(ia), 20u) << "the typed fi drew nothing";
        EXPECT_EQ(ia, ib) << "the layer of typed fi differs from the ligature drawn alone";
    });
}

// Typed, edited and undone with real keys in DejaVu Serif: Left from after
// "fi" passes the whole ligature (a letter typed then goes before the f,
// not between f and i), Backspace after it takes the i and leaves a plain
// f, and undo and redo bring the ligature back and take it away again.
TEST_F(ProgramText, KeysEditAroundALigature)
{
    run([&] {
        new_width = 320;
        new_height = 240;
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->active_view;
        ASSERT_NE(v, nullptr);
        program_pump(100);
        choose_text_tool();
        ASSERT_FALSE(HasFatalFailure());
        wcscpy(tool_current()->text.facename, L"DejaVu Serif");
        Layer* before = c->current_layer;
        mouse_drag(v, {{60, 40}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_NE(l, before);
        ASSERT_EQ(l->type, (u32)LAYER_TYPE_TEXT);
        const u32 id = l->id;
        auto keys = [&](const char* k) { return xdo_run(k) && program_settle(); };
        // The glyphs of the layer as it is now: ligature heads and the
        // letters that continue them.
        auto ligated = [&](u32 head) {
            const Layer* x = canvas_find_layer(c, id);
            const TextLaidOut* lay = x && x->text ? text_layout_get(x->text) : nullptr;
            return lay && head + 1 < lay->glyph_count && (lay->glyphs[head].flags & TEXT_GLYPH_LIGATURE) &&
                   (lay->glyphs[head + 1].flags & TEXT_GLYPH_CONTINUES);
        };
        ASSERT_TRUE(keys("type fi"));
        ASSERT_TRUE(ligated(0)) << "DejaVu Serif no longer joins fi";
        ASSERT_TRUE(keys("key Left"));
        ASSERT_TRUE(keys("type x"));
        EXPECT_EQ(content_of(canvas_find_layer(c, id)), std::wstring(L"xfi"));
        EXPECT_TRUE(ligated(1));
        ASSERT_TRUE(keys("key End"));
        ASSERT_TRUE(keys("key BackSpace"));
        EXPECT_EQ(content_of(canvas_find_layer(c, id)), std::wstring(L"xf"));
        EXPECT_FALSE(ligated(1));
        command_run(id_of(L"Edit_Undo"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(content_of(canvas_find_layer(c, id)), std::wstring(L"xfi"));
        EXPECT_TRUE(ligated(1));
        command_run(id_of(L"Edit_Redo"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(content_of(canvas_find_layer(c, id)), std::wstring(L"xf"));
        EXPECT_FALSE(ligated(1));
        // Shift+Left selects the whole ligature: copied and pasted at the
        // end it makes a second one.
        ASSERT_TRUE(keys("key End"));
        ASSERT_TRUE(keys("type i"));
        ASSERT_TRUE(keys("key shift+Left"));
        EXPECT_EQ(text_edit.caret, 1u);
        EXPECT_EQ(text_edit.anchor, 3u);
        ASSERT_TRUE(keys("key ctrl+c"));
        ASSERT_TRUE(keys("key End"));
        ASSERT_TRUE(keys("key ctrl+v"));
        EXPECT_EQ(content_of(canvas_find_layer(c, id)), std::wstring(L"xfifi"));
        EXPECT_TRUE(ligated(1));
        EXPECT_TRUE(ligated(3));
        ASSERT_TRUE(keys("key Escape"));
    });
}
