// Input method composition on a real view: the scripted WM_IME_* messages
// the input method would send, with the font and composition window the
// view hands to it read from what reached the input method calls. Wine has
// no input method that composes, so the result string comes from the test.
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "toolkit/uictx.h"
#include "view/tests/support/strokewin.h"
#include "view/tests/support/viewtest.h"
#include "view/textbeh.h"
#include "view/viewcore.h"
#include "view/viewime.h"
#include "view/viewinput.h"
#include "view/viewxform.h"

namespace {

// What reached the input method.
struct ImmSeen {
    std::vector<LOGFONTW> fonts;
    std::vector<COMPOSITIONFORM> windows;
    std::wstring result; // what GCS_RESULTSTR reads
    int contexts = 0, released = 0;
    bool fail_font = false;
} g_imm;

HIMC imm_get_context(HWND w)
{
    g_imm.contexts++;
    HIMC c = ImmGetContext(w);
    // Wine may give a window no context of its own; any non-null handle
    // stands for one, since the calls below do not read it.
    return c ? c : reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1234));
}
BOOL imm_release(HWND w, HIMC c)
{
    g_imm.released++;
    if (c != reinterpret_cast<HIMC>(static_cast<uintptr_t>(0x1234))) ImmReleaseContext(w, c);
    return TRUE;
}
BOOL imm_set_font(HIMC, LOGFONTW* f)
{
    g_imm.fonts.push_back(*f);
    return !g_imm.fail_font;
}
BOOL imm_set_window(HIMC, COMPOSITIONFORM* f)
{
    g_imm.windows.push_back(*f);
    return TRUE;
}
LONG imm_get_string(HIMC, DWORD index, void* buffer, DWORD bytes)
{
    if (index != GCS_RESULTSTR) return 0;
    const DWORD n = (DWORD)(g_imm.result.size() * sizeof(wchar_t));
    if (n > bytes) return IMM_ERROR_GENERAL;
    std::memcpy(buffer, g_imm.result.data(), n);
    return (LONG)n;
}

// The text being edited: its characters and the caret, which moves along
// the line by a fixed advance as the text layer editing moves it.
struct EditedText {
    std::wstring text;
    u32 caret = 0;
    double origin[2] = {100, 80};
    double advance = 20;
    std::vector<std::wstring> inserted;
} g_text;

void place_caret(Canvas* c)
{
    c->text_caret_point[0] = g_text.origin[0] + g_text.advance * g_text.caret;
    c->text_caret_point[1] = g_text.origin[1];
}

ErrorCode insert_text(Canvas* c, const wchar_t* s)
{
    g_text.inserted.push_back(s);
    g_text.text.insert(g_text.caret, s);
    g_text.caret += (u32)wcslen(s);
    place_caret(c);
    return 0;
}

class ViewIme : public StrokeWindowFixture {
protected:
    void SetUp() override
    {
        StrokeWindowFixture::SetUp();
        if (HasFatalFailure()) return;
        g_imm = {};
        g_text = {};
        g_text.text = L"abcd";
        g_text.caret = 2;
        saved_imm = view_imm;
        view_imm = {imm_get_context, imm_release, imm_set_font, imm_set_window, imm_get_string};
        view_ime_shell.insert_text = insert_text;
        tool.tool_class = TOOL_CLASS_TEXT;
        tool.text.charszpt = 2000; // 20 pixels
        tool.text.charyscl = 100;
        tool.text.layout = 1;
        wcscpy(tool.text.facename, L"Tahoma");
        Canvas* c = sc->c;
        c->text_editing = 1;
        c->text_caret_flags = 1;
        c->text_scale = 1;
        place_caret(c);
    }
    void TearDown() override
    {
        if (sc && sc->c) sc->c->text_editing = sc->c->text_caret_flags = 0;
        view_imm = saved_imm;
        view_ime_shell = {};
        StrokeWindowFixture::TearDown();
    }
    // The composition of one result string as the input method sends it.
    void compose(const wchar_t* result)
    {
        SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
        g_imm.result = result;
        SendMessageW(view->window, WM_IME_COMPOSITION, result[0], GCS_RESULTSTR | GCS_RESULTREADSTR);
        SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
    // The caret's client position as the view maps it now.
    POINT caret_client() const
    {
        double p[2];
        view_xform_point_rel(&view->transform, sc->c->text_caret_point, p);
        return {(LONG)(p[0] + view->centre_x), (LONG)(p[1] + view->centre_y)};
    }
    void zoom_to(u32 zoom)
    {
        set_zoom(zoom);
        g_imm.fonts.clear();
        g_imm.windows.clear();
    }
    ViewImmCalls saved_imm = {};
};

// Horizontal text: the tool's face upright; vertical text: "@" before it and
// a quarter turn; both DEFAULT_CHARSET and VARIABLE_PITCH with nothing else.
TEST_F(ViewIme, FontFaceAndTurnFollowTheDirection)
{
    struct Case {
        u8 layout;
        const wchar_t* face;
        LONG turn;
    } cases[] = {{1, L"Tahoma", 0}, {4, L"Tahoma", 0}, {5, L"@Tahoma", 2700}, {8, L"@Tahoma", 2700}};
    zoom_to(0x10000);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.layout);
        tool.text.layout = k.layout;
        g_imm.fonts.clear();
        SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
        ASSERT_EQ(g_imm.fonts.size(), 1u);
        const LOGFONTW& f = g_imm.fonts[0];
        EXPECT_STREQ(f.lfFaceName, k.face);
        EXPECT_EQ(f.lfEscapement, k.turn);
        EXPECT_EQ(f.lfOrientation, k.turn);
        EXPECT_EQ(f.lfCharSet, DEFAULT_CHARSET);
        EXPECT_EQ(f.lfPitchAndFamily, VARIABLE_PITCH);
        EXPECT_EQ(f.lfHeight, 20);
        EXPECT_EQ(f.lfWidth, 0);
        EXPECT_EQ(f.lfWeight, 0);
        EXPECT_EQ(f.lfItalic, 0);
        SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
    EXPECT_EQ(g_imm.contexts, g_imm.released);
    // An empty face becomes the default one, in the tool too.
    tool.text.facename[0] = 0;
    tool.text.layout = 6;
    g_imm.fonts.clear();
    SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
    ASSERT_EQ(g_imm.fonts.size(), 1u);
    EXPECT_STREQ(tool.text.facename, VIEW_IME_DEFAULT_FACE);
    EXPECT_EQ(std::wstring(g_imm.fonts[0].lfFaceName), std::wstring(L"@") + VIEW_IME_DEFAULT_FACE);
}

// The height: the character size times the text scale (and the tool's scale
// when the canvas's text takes it) times the zoom, rounded, at least 12
// pixels at 100 % interface scale and at most 200.
TEST_F(ViewIme, FontHeightFollowsSizeScaleAndZoom)
{
    const UiContext* ctx = win_ui_context(view->window);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(ctx->scale, 256) << "the cases are for 100 %";
    struct Case {
        u32 zoom;
        double text_scale;
        u8 char_scale;
        u32 charyscl;
        LONG height;
    } cases[] = {
        {0x10000, 1, 0, 100, 20},    {1966, 1, 0, 100, 12},        // 3 %: would be 0.6
        {0x20000, 1, 0, 100, 40},    {0x400000, 1, 0, 100, 200},   // 6400 %: 1280
        {0x18000, 1.5, 0, 250, 45},  {0x18000, 1.5, 1, 250, 113},  // 20 x 1.5 x 2.5 x 1.5 = 112.5
        {0x10000, 0.25, 0, 100, 12}, {0x10000, 1, 1, 55, 12},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.zoom << " " << k.text_scale << " " << (int)k.char_scale << " " << k.charyscl);
        zoom_to(k.zoom);
        sc->c->text_scale = k.text_scale;
        sc->c->text_char_scale = k.char_scale;
        tool.text.charyscl = k.charyscl;
        SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
        ASSERT_EQ(g_imm.fonts.size(), 1u);
        EXPECT_EQ(g_imm.fonts[0].lfHeight, k.height);
        SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
}

// The start puts the window at the caret (CFS_POINT); a result string goes
// in at the caret, and the window follows the caret after it, also when the
// view is zoomed and turned.
TEST_F(ViewIme, ResultGoesInAtTheCaretAndTheWindowFollows)
{
    for (const u32 zoom : {0x10000u, 0x20000u}) {
        SCOPED_TRACE(zoom);
        zoom_to(zoom);
        const POINT before = caret_client();
        SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
        ASSERT_EQ(g_imm.windows.size(), 1u);
        EXPECT_EQ(g_imm.windows[0].dwStyle, (DWORD)CFS_POINT);
        EXPECT_EQ(g_imm.windows[0].ptCurrentPos.x, before.x);
        EXPECT_EQ(g_imm.windows[0].ptCurrentPos.y, before.y);
        g_imm.result = L"XY";
        SendMessageW(view->window, WM_IME_COMPOSITION, L'X', GCS_RESULTSTR);
        SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
        ASSERT_EQ(g_imm.windows.size(), 2u);
        const POINT after = caret_client();
        // Two characters of 20 canvas pixels along the line, at the zoom.
        EXPECT_EQ(after.x - before.x, (LONG)(40 * zoom / 0x10000));
        EXPECT_EQ(g_imm.windows[1].ptCurrentPos.x, after.x);
        EXPECT_EQ(g_imm.windows[1].ptCurrentPos.y, after.y);
        EXPECT_EQ(g_imm.fonts.size(), 2u) << "the font is set again with the window";
    }
    EXPECT_EQ(g_text.text, L"abXYXYcd");
    EXPECT_EQ(g_text.inserted, (std::vector<std::wstring>{L"XY", L"XY"}));
    // A composition message without a result inserts nothing.
    g_imm.result = L"Z";
    SendMessageW(view->window, WM_IME_COMPOSITION, L'Z', GCS_COMPSTR);
    EXPECT_EQ(g_text.text, L"abXYXYcd");
    EXPECT_EQ(g_imm.contexts, g_imm.released);
}

// With another tool, or with no text being edited, the messages only reach
// the default procedure: nothing is set, inserted or painted.
TEST_F(ViewIme, OtherToolOrNoEditingLeavesTheCanvasAlone)
{
    const u64 blank_layer = layer_digest(sc->layer);
    const std::vector<u32> before = client_pixels();
    struct Case {
        u32 tool_class;
        u8 editing;
    } cases[] = {{TOOL_CLASS_BRUSH, 1}, {TOOL_CLASS_TEXT, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.tool_class << " " << (int)k.editing);
        tool.tool_class = k.tool_class;
        sc->c->text_editing = k.editing;
        compose(L"Q");
        EXPECT_TRUE(g_imm.fonts.empty());
        EXPECT_TRUE(g_imm.windows.empty());
        EXPECT_EQ(g_imm.contexts, 0);
        EXPECT_EQ(g_text.text, L"abcd");
    }
    viewtest_pump(30);
    EXPECT_EQ(layer_digest(sc->layer), blank_layer);
    EXPECT_EQ(client_pixels(), before);
}

// A font the input method refuses: no window is set, composition goes on,
// the context is released.
TEST_F(ViewIme, RefusedFontLeavesTheWindowToTheInputMethod)
{
    g_imm.fail_font = true;
    SetLastError(ERROR_INVALID_PARAMETER);
    SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
    EXPECT_EQ(g_imm.fonts.size(), 1u);
    EXPECT_TRUE(g_imm.windows.empty());
    EXPECT_EQ(g_imm.contexts, 1);
    EXPECT_EQ(g_imm.released, 1);
    SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
}

// What an input method hands back as the result, taken as far as the
// buffer holds it: empty, an error, an odd byte count, the whole buffer, and
// a count beyond the buffer (a faulty method) all leave a string that ends
// inside the buffer and insert at most what fits.
struct ResultCase {
    LONG returned; // what the call answers
    size_t want;   // characters inserted
};

LONG g_returned;
LONG imm_get_string_claiming(HIMC, DWORD index, void* buffer, DWORD bytes)
{
    if (index != GCS_RESULTSTR) return 0;
    // Fills what the buffer holds with 'x' and a marker after it.
    auto* w = static_cast<wchar_t*>(buffer);
    for (DWORD i = 0; i < bytes / sizeof(wchar_t); i++) w[i] = L'x';
    return g_returned;
}

TEST_F(ViewIme, ResultLengthsFromNothingToBeyondTheBuffer)
{
    view_imm.get_string = imm_get_string_claiming;
    const LONG full = (LONG)VIEW_IME_RESULT_BYTES;
    const ResultCase cases[] = {
        {0, 0}, {IMM_ERROR_GENERAL, 0}, {IMM_ERROR_NODATA, 0}, {1, 0}, {5, 2},
        {full, VIEW_IME_RESULT_BYTES / 2}, {full + 64, VIEW_IME_RESULT_BYTES / 2},
        {0x7FFFFFFF, VIEW_IME_RESULT_BYTES / 2},
    };
    for (const ResultCase& k : cases) {
        SCOPED_TRACE(k.returned);
        g_text.inserted.clear();
        g_imm.windows.clear();
        g_returned = k.returned;
        SendMessageW(view->window, WM_IME_STARTCOMPOSITION, 0, 0);
        SendMessageW(view->window, WM_IME_COMPOSITION, L'x', GCS_RESULTSTR);
        SendMessageW(view->window, WM_IME_ENDCOMPOSITION, 0, 0);
        if (k.want == 0) {
            EXPECT_TRUE(g_text.inserted.empty());
        } else {
            ASSERT_EQ(g_text.inserted.size(), 1u);
            EXPECT_EQ(g_text.inserted[0].size(), k.want);
            EXPECT_EQ(g_text.inserted[0].find_first_not_of(L'x'), std::wstring::npos);
        }
        EXPECT_EQ(g_imm.windows.size(), 2u) << "the window follows the caret after every result";
    }
    EXPECT_EQ(g_imm.contexts, g_imm.released);
}

} // namespace
