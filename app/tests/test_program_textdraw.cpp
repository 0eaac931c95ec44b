// Text in the program as a user meets it: the Text tool chosen in the tool
// panel, a click on a new canvas with the real pointer and "Hello" typed
// with the real keyboard; once the edit ends the view shows ink where the
// text lies and nowhere else, a longer text shows more, Ctrl+Z takes the
// typed characters and their ink away (Ctrl+Y brings them back), and the
// canvas saved as ".nev2" and opened again shows the same pixels. Read
// from the screen. A word selected with the keyboard and given a larger size
// on the Text tool's page grows in the layer's pixels while the rest stays
// as it was; a click in the colour panel's circle gives the word the colour
// picked; undo and redo take the changes back and forth, and saving and
// opening again keeps both sizes and colours.
#include "app/tests/program_tools.h"
#include "app/tests/program_saving.h"

#include "app/canvasfile.h"
#include "document/tests/support/sessionread.h"
#include "text/richtext.h"
#include "document/tilegrid.h"
#include "foundation/memstream.h"
#include "toolkit/numbox.h"
#include "toolkit/button.h"
#include "ui/colourcircle.h"
#include "ui/colourpanel.h"
#include "ui/toolparam.h"
#include "toolkit/uictx.h"
#include "app/commands.h"
#include "history/layerprops.h"
#include "brush/params.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/tests/cpu_time.h"
#include "foundation/tests/file_fixture.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayout.h"
#include "text/ttint.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/tests/screen_shot.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/toolpanel.h"
#include "ui/textpage.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr u32 k_text = 0x203070; // the colour panel's current colour, 0xRRGGBB

class ProgramTextDraw : public SavingCanvasRun {};

// The canvas pixels of a band as the view shows them.
std::vector<u32> band_shown(const ViewRecord* v, const Rect& r)
{
    const ScreenShot s = settled_view(v);
    std::vector<u32> out;
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = r.left; x < r.right; x++) out.push_back(shown_at(s, v, x, y));
    return out;
}

// How far the shown band is from the blank one: the summed darkening of
// every pixel (the canvas is white, the text black).
struct InkSeen {
    u64 darkness = 0;
    u32 pixels = 0;
    i32 left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
};
InkSeen ink_seen(const std::vector<u32>& blank, const std::vector<u32>& now, const Rect& r)
{
    InkSeen k;
    const i32 w = r.right - r.left;
    for (size_t i = 0; i < now.size(); i++) {
        const i32 d = (i32)(blank[i] & 0xFF) - (i32)(now[i] & 0xFF);
        if (d <= 8) continue;
        k.darkness += (u64)d;
        k.pixels++;
        const i32 x = r.left + (i32)(i % w), y = r.top + (i32)(i / w);
        k.left = std::min(k.left, x);
        k.right = std::max(k.right, x);
        k.top = std::min(k.top, y);
        k.bottom = std::max(k.bottom, y);
    }
    return k;
}

// Nothing of a text left in a band: the edit's blinking caret may show
// there (a line at most two pixels wide, there or not at the moment of the
// read), never the width of a letter.
void expect_no_text_ink(const InkSeen& k, const char* what)
{
    EXPECT_TRUE(k.pixels == 0 || k.right - k.left <= 1)
        << what << ": " << k.pixels << " pixels from x " << k.left << " to " << k.right;
}

void key_over_view(const ViewRecord* v, const char* key)
{
    ASSERT_TRUE(pointer_to(screen_of(v, 230, 150), 80));
    ASSERT_TRUE(button(key));
    ASSERT_TRUE(program_settle());
}

// Clicks at the canvas point with the text tool, types the text with the
// real keyboard and ends the edit with Escape; the new text layer.
Layer* type_text_at(Canvas* c, const ViewRecord* v, double x, double y, const char* text)
{
    Layer* before = c->current_layer;
    mouse_drag(v, {{x, y}});
    EXPECT_TRUE(program_settle());
    Layer* l = c->current_layer;
    EXPECT_NE(l, before) << "the click made no text layer";
    if (l == before || !l || l->type != LAYER_TYPE_TEXT) return nullptr;
    EXPECT_EQ(c->text_editing, 1);
    EXPECT_TRUE(xdo_run((std::string("type ") + text).c_str()));
    EXPECT_TRUE(program_settle());
    EXPECT_TRUE(xdo_run("key Escape"));
    EXPECT_TRUE(program_settle());
    EXPECT_EQ(c->text_editing, 0);
    return l;
}

std::string narrow_of(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::vector<unsigned char> bytes_of(const std::wstring& path)
{
    std::vector<unsigned char> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    unsigned char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) out.insert(out.end(), buffer, buffer + n);
    CloseHandle(h);
    return out;
}

// The keys of a font name cache's file blocks, read as the format lays them
// out (kind, index, time, key, faces to their end tags); empty when the
// bytes are not a whole cache.
std::vector<std::wstring> cache_keys(const std::vector<unsigned char>& b)
{
    std::vector<std::wstring> keys;
    size_t at = 16;
    bool ok = b.size() >= 16 && std::string(b.begin(), b.begin() + 16) == "TTFONTNAMELIST03";
    auto need = [&](size_t n) { return ok = ok && at + n <= b.size(); };
    auto tag = [&]() -> std::string {
        if (!need(4)) return {};
        at += 4;
        return std::string(b.begin() + at - 4, b.begin() + at);
    };
    auto length = [&]() -> size_t {
        if (!need(2)) return 0;
        at += 2;
        return (size_t)(b[at - 2] | b[at - 1] << 8);
    };
    auto wide = [&]() -> std::wstring {
        const size_t n = length();
        if (!need(2 * n)) return {};
        std::wstring s(n, L'\0');
        memcpy(s.data(), &b[at], 2 * n);
        at += 2 * n;
        return s;
    };
    const std::string zero(4, '\0');
    for (std::string kind = tag(); ok && kind != zero; kind = tag()) {
        if ((kind != "sysf" && kind != "usrf" && kind != "gdif") || !need(16)) return {};
        at += 16;
        keys.push_back(wide());
        for (std::string t = tag(); ok && t == "font"; t = tag()) {
            if (!need(10)) return {};
            at += 10;
            wide();
            for (std::string a = tag(); ok && a != zero; a = tag())
                if (a == "dlng" || a == "slng") {
                    const size_t n = length();
                    if (need(n)) at += n;
                }
            std::string n = tag();
            for (; ok && n == "fami"; n = tag()) {
                if (need(4)) at += 4;
                wide();
            }
            if (n != zero) return {};
        }
    }
    if (!ok || at != b.size()) return {};
    return keys;
}

} // namespace

// The font name cache in the program: a run that typed text (the catalogue
// built for its layout) leaves "namelist-v03.dat" in the local data
// folder's "fontcache" folder at its close, listing the machine's fonts;
// the next run reads it whole at its first layout, finds nothing changed
// and leaves the file as it was; a cache of zeros where the magic goes (an
// interrupted write) is refused there and a sound one replaces it.
TEST_F(ProgramTextDraw, FontNameCacheIsWrittenAtCloseAndTakenAtTheNextStart)
{
    wchar_t saved[PROC_PATH_MAX];
    wsb_copy(saved, PROC_PATH_MAX, proc_env.local_data_folder);
    const std::wstring local = data.path() + L"\\local";
    ASSERT_TRUE(CreateDirectoryW(local.c_str(), nullptr));
    wsb_copy(proc_env.local_data_folder, PROC_PATH_MAX, local.c_str());
    const std::wstring cache = local + L"\\fontcache\\namelist-v03.dat";
    ErrorCode read = 0;
    bool changed = true;
    auto type_hi = [&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 2400;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.layout = 1;
        Layer* l = type_text_at(c, v, 20, 20, "Hi");
        ASSERT_NE(l, nullptr);
        const TextLaidOut* lay = text_layout_get(l->text);
        ASSERT_NE(lay, nullptr);
        EXPECT_GT(lay->style.units_per_em, 0u) << "laid out without a face";
        ttlib_lock();
        read = tt.cache_result;
        changed = tt.changed != 0;
        ttlib_unlock();
    };
    // A run in this process ends without the process's cleanup, which
    // stops the font engine after the run (and starts this test's first run
    // with an engine of its own, started for the folder above).
    auto run_and_clean_up = [&] {
        run(type_hi);
        ttlib_shutdown();
    };
    ttlib_shutdown();
    run_and_clean_up();
    EXPECT_TRUE(read == ERROR_FILE_NOT_FOUND || read == ERROR_PATH_NOT_FOUND) << read;
    const std::vector<unsigned char> first = bytes_of(cache);
    const std::vector<std::wstring> keys = cache_keys(first);
    ASSERT_FALSE(keys.empty()) << "no sound cache after the close (" << first.size() << " bytes)";
    // Font files by their paths, fonts only GDI knows by ':' and 64 digits.
    for (const std::wstring& k : keys)
        if (k[0] == L':') {
            EXPECT_EQ(k.size(), 65u);
        } else {
            EXPECT_NE(GetFileAttributesW(k.c_str()), INVALID_FILE_ATTRIBUTES) << narrow_of(k);
        }

    run_and_clean_up();
    EXPECT_EQ(read, 0u) << "the next start did not take the cache";
    EXPECT_FALSE(changed);
    EXPECT_EQ(bytes_of(cache), first) << "nothing changed, yet the cache was written again";

    std::vector<unsigned char> zeros = first;
    std::fill(zeros.begin(), zeros.begin() + 16, (unsigned char)0);
    HANDLE h = CreateFileW(cache.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, zeros.data(), (DWORD)zeros.size(), &n, nullptr);
    CloseHandle(h);
    run_and_clean_up();
    EXPECT_EQ(read, (ErrorCode)ERROR_BAD_FORMAT);
    EXPECT_EQ(cache_keys(bytes_of(cache)), keys) << "the refused cache was not replaced by a sound one";
    wsb_copy(proc_env.local_data_folder, PROC_PATH_MAX, saved);
}

TEST_F(ProgramTextDraw, TypedTextShowsItsInkUndoesAndSurvivesSaving)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        const Rect upper = {0, 0, 240, 80}, lower = {0, 80, 240, 160};
        const std::vector<u32> blank_upper = band_shown(v, upper), blank_lower = band_shown(v, lower);
        brush_colours_set_main(k_text);
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 2400;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.layout = 1;
        tool->text.style = 0;

        Layer* hello = type_text_at(c, v, 20, 20, "Hello");
        ASSERT_NE(hello, nullptr);
        ASSERT_EQ(std::wstring(hello->text->content, hello->text->content_length), L"Hello");
        const TextLaidOut* lay = text_layout_get(hello->text);
        ASSERT_NE(lay, nullptr);
        ASSERT_GT(lay->ink[2], lay->ink[0]) << "the text was laid out without ink";
        const std::vector<u32> drawn = band_shown(v, upper);
        const InkSeen k = ink_seen(blank_upper, drawn, upper);
        ASSERT_GT(k.pixels, 60u) << "the view shows no ink for the typed text";
        // Only where the text lies: its laid-out ink box from the click.
        EXPECT_GE(k.left, (i32)std::floor(20 + lay->ink[0]) - 1);
        EXPECT_LE(k.right, (i32)std::ceil(20 + lay->ink[2]) + 1);
        EXPECT_GE(k.top, (i32)std::floor(20 + lay->ink[1]) - 1);
        EXPECT_LE(k.bottom, (i32)std::ceil(20 + lay->ink[3]) + 1);
        EXPECT_GT(k.right - k.left, 40) << "the ink spans the word";
        // Laid out in Tahoma, not in the fallback face's boxes.
        // Laid out in a real face (the machine's Tahoma or the family Windows
        // substitutes for it), not in the fallback face's boxes (256 units).
        ASSERT_NE(lay->style.units_per_em, 256u) << "laid out in the fallback face";
        // In the current colour: the inside of the strokes shows it.
        u32 darkest = 0xFFFFFF;
        for (u32 px : drawn)
            if ((px & 0xFF) < (darkest & 0xFF)) darkest = px;
        for (int sh : {0, 8, 16})
            EXPECT_NEAR((i32)(darkest >> sh & 0xFF), (i32)(k_text >> sh & 0xFF), 6) << std::hex << darkest;

        // A longer text in the lower band shows more ink.
        Layer* longer = type_text_at(c, v, 20, 100, "HelloHello");
        ASSERT_NE(longer, nullptr);
        ASSERT_EQ(std::wstring(longer->text->content, longer->text->content_length), L"HelloHello");
        const InkSeen k2 = ink_seen(blank_lower, band_shown(v, lower), lower);
        EXPECT_GT(k2.darkness, k.darkness * 3 / 2) << "the longer text shows no more ink";

        // Ctrl+Z takes the typed characters back one by one, and their ink;
        // then the second text layer, then the "o" of "Hello".
        const u32 longer_id = longer->id;
        auto longer_length = [&]() -> i64 {
            const Layer* l = canvas_find_layer(c, longer_id);
            return l && l->text ? (i64)l->text->content_length : -1;
        };
        for (int i = 0; i < 10; i++) {
            ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
            ASSERT_EQ(longer_length(), 9 - i) << "Ctrl+Z took more or less than the last character";
        }
        expect_no_text_ink(ink_seen(blank_lower, band_shown(v, lower), lower), "the undone text still shows");
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_EQ(longer_length(), -1) << "the second text layer is still there";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_EQ(canvas_find_layer(c, hello->id), hello);
        EXPECT_EQ(std::wstring(hello->text->content, hello->text->content_length), L"Hell");
        const InkSeen hell = ink_seen(blank_upper, band_shown(v, upper), upper);
        EXPECT_LT(hell.darkness, k.darkness) << "undoing the o left its ink";
        EXPECT_GT(hell.darkness, k.darkness / 2);
        for (int i = 0; i < 4; i++) ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_EQ(hello->text->content_length, 0u);
        expect_no_text_ink(ink_seen(blank_upper, band_shown(v, upper), upper),
                           "the text undone to nothing still shows ink");
        // Ctrl+Y brings the word back as it was drawn.
        for (int i = 0; i < 5; i++) ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+y"));
        ASSERT_EQ(hello->text->content_length, 5u);
        EXPECT_EQ(band_shown(v, upper), drawn) << "redo shows other pixels";

        // Saved, closed and opened again: the same pixels.
        ASSERT_NO_FATAL_FAILURE(saved_and_reopened(files.file(L"hello.nev2"), c, v));
        EXPECT_EQ(band_shown(v, upper), drawn) << "the reopened canvas shows other pixels";
    });
    boxes.clear();
}

namespace {

// The text's runs as (units, size) pairs.
std::vector<std::pair<u32, i32>> runs_of(const TextObject* t)
{
    std::vector<std::pair<u32, i32>> out;
    TextRich r;
    if (!text_rich_get(t, &r)) return out;
    for (const TextRun& run : text_rich_runs(r)) out.push_back({run.end - run.start, r.styles[run.slot].size});
    return out;
}

// Pixels of the layer that differ from the other read (both of one rect).
u32 pixels_changed(const std::vector<u64>& a, const std::vector<u64>& b)
{
    u32 n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n;
}

// Non-empty pixels of a read.
u32 pixels_inked(const std::vector<u64>& a)
{
    u32 n = 0;
    for (u64 p : a) n += p != 0;
    return n;
}

// The Text tool page's size box dragged 16 pixels to the right with the
// real pointer: a size more than 8 points larger.
void drag_size_up()
{
    HWND box = tool_param_control(TEXT_ID_FONT_SIZE);
    ASSERT_NE(box, nullptr);
    const double was = numbox_get_value(box);
    RECT r;
    GetClientRect(box, &r);
    POINT a{r.right / 4, r.bottom / 2};
    ClientToScreen(box, &a);
    ASSERT_EQ(WindowFromPoint(a), box);
    ASSERT_TRUE(pointer_to(a, 60));
    ASSERT_TRUE(button("mousedown 1"));
    ASSERT_TRUE(pointer_to({a.x + 8, a.y}, 40));
    ASSERT_TRUE(pointer_to({a.x + 16, a.y}, 60));
    ASSERT_TRUE(button("mouseup 1"));
    ASSERT_TRUE(program_settle());
    ASSERT_GT(numbox_get_value(box), was + 8) << "the drag did not raise the size";
}

// The clipboard's plain text.
std::wstring clipboard_text()
{
    std::wstring out;
    if (!OpenClipboard(nullptr)) return L"(clipboard not opened)";
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* w = static_cast<const wchar_t*>(GlobalLock(h))) {
            out.assign(w, wcsnlen(w, GlobalSize(h) / sizeof(wchar_t)));
            GlobalUnlock(h);
        }
    }
    CloseClipboard();
    return out;
}

} // namespace

namespace {

// The private clipboard block of a rich text: base "AB" under a ruby read
// "wxyz", in the style of the layer's text.
std::vector<u8> ruby_block(const TextCharStyle& style)
{
    TextRich r;
    const u16 slot = (u16)text_rich_intern(&r, style);
    r.text = {L'A', L'B'};
    r.slots = {slot, slot};
    r.ruby = {1, 1};
    r.rubies.push_back({{L'w', L'x', L'y', L'z'}, {slot, slot, slot, slot}});
    SectorMemoryStream* s = memstream_create(256, false);
    std::vector<u8> out;
    if (s && text_rich_write(r, s) == 0) {
        u64 n = 0;
        memstream_get_size(s, &n);
        out.resize(4 + (size_t)n);
        const u32 n32 = (u32)n;
        std::memcpy(out.data(), &n32, 4);
        memstream_seek(s, 0, STREAM_ORIGIN_SET);
        memstream_read(s, out.data() + 4, n32);
    }
    memstream_destroy(&s);
    return out;
}

// The rubies of a text layer and their readings.
std::vector<std::wstring> readings_of(const TextObject* t)
{
    std::vector<std::wstring> out;
    if (t && t->groups)
        for (const TextRubyText& rt : t->groups->rubies) out.emplace_back(rt.text.begin(), rt.text.end());
    return out;
}

// The Text tool's 24-point text "Hi" started at (20, 40), and a ruby of
// another text ("AB" read "wxyz") pasted after it with Ctrl+V from the
// clipboard's private format; *out is the text layer.
void type_hi_and_paste_ruby(Canvas* c, ViewRecord* v, Layer** out)
{
    ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
    ToolRecord* tool = tool_current();
    tool->text.charszpt = 2400;
    tool->text.charyscl = tool->text.charxscl = 100;
    tool->text.layout = 1;
    tool->text.style = 0;
    text_page_refresh();
    mouse_drag(v, {{20, 40}});
    ASSERT_TRUE(program_settle());
    Layer* l = c->current_layer;
    ASSERT_TRUE(l && l->type == LAYER_TYPE_TEXT && l->text) << "the click made no text layer";
    ASSERT_TRUE(xdo_run("type Hi"));
    ASSERT_TRUE(program_settle());
    const std::vector<u8> block = ruby_block(*text_style_at(l->text, 0));
    ASSERT_FALSE(block.empty());
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, block.size());
    ASSERT_NE(h, nullptr);
    std::memcpy(GlobalLock(h), block.data(), block.size());
    GlobalUnlock(h);
    ASSERT_NE(SetClipboardData(RegisterClipboardFormatW(L"6A2F9B10-D4C7-4B36-9E05-72C1F8A3B5D9"), h), nullptr);
    CloseClipboard();
    ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
    ASSERT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAB");
    *out = l;
}

} // namespace

// The text page's H-IN-V toggle clicked over two selected digits of a
// vertical text: they become one group set across the column, so the
// text's ink grows shorter down the column; the toggle shows it on;
// Ctrl+Z takes the group back out.
TEST_F(ProgramTextDraw, HinvToggleSetsSelectedDigitsAcrossTheColumn)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 2400;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.layout = 5;
        tool->text.vertf = 1;
        tool->text.autohinv = 0;
        tool->text.style = 0;
        text_page_refresh();
        mouse_drag(v, {{120, 10}});
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_TRUE(l && l->type == LAYER_TYPE_TEXT && l->text) << "the click made no text layer";
        ASSERT_TRUE(xdo_run("type a12b"));
        ASSERT_TRUE(program_settle());
        // The ink's length down the column.
        auto ink_rows = [&] {
            i32 top = INT32_MAX, bottom = INT32_MIN;
            for (i32 y = 0; y < 200; y++)
                for (i32 x = 0; x < 240; x++)
                    if ((tilegrid_read_pixel(l->levels[0], x, y) >> 48) > 0x2000) {
                        top = std::min(top, y), bottom = std::max(bottom, y);
                        break;
                    }
            return bottom - top;
        };
        const i32 turned = ink_rows();
        ASSERT_GT(turned, 30);
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Up"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key shift+Up"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key shift+Up"));
        ASSERT_EQ(text_edit.caret, 1u);
        ASSERT_EQ(text_edit.anchor, 3u);
        EXPECT_FALSE(toggle_is_on(tool_param_control(TXCTL_HINV)));
        EXPECT_TRUE(IsWindowEnabled(tool_param_control(TXCTL_HINV))) << "H-IN-V is disabled over a selection";
        ASSERT_NO_FATAL_FAILURE(click_page_control(TXCTL_HINV));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->text_editing, 1) << "the toggle ended the edit";
        ASSERT_NE(l->text->groups, nullptr) << "the toggle made no group";
        EXPECT_EQ(l->text->groups->hinv, (std::vector<u16>{0, 1, 1, 0}));
        EXPECT_TRUE(toggle_is_on(tool_param_control(TXCTL_HINV)));
        const i32 grouped = ink_rows();
        EXPECT_LT(grouped, turned - 4) << "the digits still run down the column";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(l->text->groups, nullptr);
        EXPECT_EQ(ink_rows(), turned);
    });
}

// The text page's Ruby toggle and the caret in readings as a person meets
// them over "HiAB" with "AB" read "wxyz": the toggle off and disabled at the
// end of the text, on inside the ruby's base; over the selected "Hi" a
// click puts a new ruby on it and the caret into its empty reading (there
// the toggle, Font Size and Line Gap are disabled), where typed keys and
// Backspace edit the reading; Ctrl+Z and Ctrl+Y step back and forth through
// those edits with the layer's pixels of each state. Up enters a reading
// with Alt, or without it by "Into Ruby without Mod. Key"; Down leaves it.
// Over the whole text a click takes every ruby off and the readings' ink
// goes.
TEST_F(ProgramTextDraw, RubyToggleAndTypingInTheReading)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        Layer* l = nullptr;
        ASSERT_NO_FATAL_FAILURE(type_hi_and_paste_ruby(c, v, &l));
        ASSERT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"wxyz"}));
        ToolRecord* tool = tool_current();
        tool->text.rubyintof = 0;
        HWND ruby = tool_param_control(TXCTL_RUBY), size = tool_param_control(TEXT_ID_FONT_SIZE),
             gap = tool_param_control(TEXT_ID_LINE_GAP);
        ASSERT_TRUE(ruby && size && gap);
        auto pixels = [&] {
            std::vector<u64> out;
            for (i32 y = 0; y < 120; y++)
                for (i32 x = 0; x < 240; x++) out.push_back(tilegrid_read_pixel(l->levels[0], x, y));
            return out;
        };
        auto plane = [&] { return l->text->groups ? l->text->groups->ruby : std::vector<u16>{}; };
        // The ink in the line of ruby n's reading.
        auto reading_ink = [&](u32 n) {
            const TextLaidOut* lay = text_layout_get(l->text);
            const double* o = l->text->lay.origin;
            u32 inked = 0;
            if (lay)
                for (const TextLine& rl : lay->ruby_lines) {
                    if (rl.ruby != n) continue;
                    for (i32 y = (i32)std::floor(o[1] + rl.box[1]); y < (i32)std::ceil(o[1] + rl.box[3]); y++)
                        for (i32 x = (i32)std::floor(o[0] + rl.box[0]); x < (i32)std::ceil(o[0] + rl.box[2]); x++)
                            if ((tilegrid_read_pixel(l->levels[0], x, y) >> 48) > 0x1000) inked++;
                }
            return inked;
        };
        auto key = [&](const char* k) {
            ASSERT_NO_FATAL_FAILURE(key_over_view(v, k));
            ASSERT_TRUE(program_settle());
        };
        ASSERT_EQ(text_edit.caret, 4u);
        EXPECT_FALSE(IsWindowEnabled(ruby)) << "Ruby is enabled at a caret outside any ruby";
        EXPECT_FALSE(toggle_is_on(ruby));
        ASSERT_NO_FATAL_FAILURE(key("key Left"));
        EXPECT_TRUE(IsWindowEnabled(ruby)) << "Ruby is disabled inside a ruby's base";
        EXPECT_TRUE(toggle_is_on(ruby));

        ASSERT_NO_FATAL_FAILURE(key("key Home"));
        ASSERT_NO_FATAL_FAILURE(key("key shift+Right"));
        ASSERT_NO_FATAL_FAILURE(key("key shift+Right"));
        ASSERT_EQ(text_edit.anchor, 0u);
        ASSERT_EQ(text_edit.caret, 2u);
        EXPECT_TRUE(IsWindowEnabled(ruby)) << "Ruby is disabled over a selection";
        EXPECT_FALSE(toggle_is_on(ruby));
        const std::vector<u64> plain = pixels();
        ASSERT_NO_FATAL_FAILURE(click_page_control(TXCTL_RUBY));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->text_editing, 1) << "the toggle ended the edit";
        EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2}));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"", L"wxyz"}));
        EXPECT_TRUE(text_edit.in_reading) << "the caret is not in the new reading";
        EXPECT_FALSE(IsWindowEnabled(ruby)) << "Ruby is enabled in a reading";
        EXPECT_FALSE(IsWindowEnabled(size)) << "Font Size is enabled in a reading";
        EXPECT_FALSE(IsWindowEnabled(gap)) << "Line Gap is enabled in a reading";
        const std::vector<u64> ruled = pixels();
        const u32 empty_ink = reading_ink(1); // the base's ink may reach into the box

        ASSERT_TRUE(xdo_run("type ok"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"wxyz"}));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAB") << "the keys went into the base";
        EXPECT_GT(reading_ink(1), empty_ink + 10) << "the typed reading draws nothing";
        const std::vector<u64> typed = pixels();
        ASSERT_NO_FATAL_FAILURE(key("key BackSpace"));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"o", L"wxyz"}));

        ASSERT_NO_FATAL_FAILURE(key("key ctrl+z"));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"wxyz"}));
        EXPECT_TRUE(pixels() == typed) << "undo of Backspace drew other pixels than before it";
        ASSERT_NO_FATAL_FAILURE(key("key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(key("key ctrl+z"));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"", L"wxyz"}));
        EXPECT_TRUE(pixels() == ruled) << "undo of the typed reading drew other pixels than the empty one";
        ASSERT_NO_FATAL_FAILURE(key("key ctrl+z"));
        EXPECT_EQ(plane(), (std::vector<u16>{0, 0, 1, 1}));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"wxyz"}));
        EXPECT_TRUE(pixels() == plain) << "undo drew other pixels than before the click";
        EXPECT_TRUE(IsWindowEnabled(size)) << "Font Size stays disabled out of the reading";
        for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(key("key ctrl+y"));
        EXPECT_EQ(plane(), (std::vector<u16>{1, 1, 2, 2}));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"wxyz"}));
        EXPECT_TRUE(pixels() == typed) << "redo drew other pixels than the typed reading";

        // Into "AB"'s reading: Up alone stays in the text, Alt+Up enters it
        // at its end, Down leaves it; with the option Up enters it.
        ASSERT_NO_FATAL_FAILURE(key("key End"));
        ASSERT_NO_FATAL_FAILURE(key("key Left"));
        ASSERT_FALSE(text_edit.in_reading);
        ASSERT_NO_FATAL_FAILURE(key("key Up"));
        EXPECT_FALSE(text_edit.in_reading) << "Up went into the reading without Alt or the option";
        ASSERT_NO_FATAL_FAILURE(key("key alt+Up"));
        EXPECT_TRUE(text_edit.in_reading) << "Alt+Up did not enter the reading";
        ASSERT_TRUE(xdo_run("type q"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"wxyzq"}));
        ASSERT_NO_FATAL_FAILURE(key("key Home"));
        ASSERT_TRUE(xdo_run("type p"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"pwxyzq"}));
        ASSERT_NO_FATAL_FAILURE(key("key Down"));
        EXPECT_FALSE(text_edit.in_reading) << "Down did not leave the reading";
        EXPECT_TRUE(IsWindowEnabled(size));
        // The option as its check box stores it (the box lies below the
        // page's fold at this window's height).
        tool->text.rubyintof = 1;
        ASSERT_NO_FATAL_FAILURE(key("key Up"));
        EXPECT_TRUE(text_edit.in_reading) << "Up did not enter the reading with the option on";
        ASSERT_NO_FATAL_FAILURE(key("key BackSpace"));
        ASSERT_NO_FATAL_FAILURE(key("key Down"));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"ok", L"pwxyz"}));

        // Every ruby off: the readings' ink goes.
        const u32 before = reading_ink(2);
        EXPECT_GT(before, 10u);
        ASSERT_NO_FATAL_FAILURE(key("key Home"));
        ASSERT_NO_FATAL_FAILURE(key("key shift+End"));
        EXPECT_TRUE(IsWindowEnabled(ruby));
        EXPECT_TRUE(toggle_is_on(ruby));
        const TextLaidOut* lay = text_layout_get(l->text);
        ASSERT_NE(lay, nullptr);
        const std::vector<TextLine> lines = lay->ruby_lines;
        const double* o = l->text->lay.origin;
        auto lines_ink = [&] {
            u32 inked = 0;
            for (const TextLine& rl : lines)
                for (i32 y = (i32)std::floor(o[1] + rl.box[1]); y < (i32)std::ceil(o[1] + rl.box[3]); y++)
                    for (i32 x = (i32)std::floor(o[0] + rl.box[0]); x < (i32)std::ceil(o[0] + rl.box[2]); x++)
                        if ((tilegrid_read_pixel(l->levels[0], x, y) >> 48) > 0x1000) inked++;
            return inked;
        };
        const u32 read = lines_ink();
        auto all_ink = [&] {
            u32 inked = 0;
            for (u64 p : pixels()) inked += (p >> 48) > 0x1000;
            return inked;
        };
        const u32 whole = all_ink();
        ASSERT_NO_FATAL_FAILURE(click_page_control(TXCTL_RUBY));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(l->text->groups, nullptr);
        EXPECT_FALSE(toggle_is_on(ruby));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAB");
        // The base moves up into the room the readings took: the ink of
        // the whole text loses about what the readings' lines held.
        EXPECT_LT(all_ink() + read / 2, whole) << "a reading is still drawn";
        tool->text.rubyintof = 0;
    });
}

// A ruby another text put on the clipboard comes in with Ctrl+V with its
// reading, which the layer draws over the base; Home, Shift+End, Ctrl+C,
// End and Ctrl+V copy it with its ruby; the canvas saved and opened again holds
// both rubies.
TEST_F(ProgramTextDraw, PastedRubyKeepsItsReadingThroughCopyAndTheFile)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        Layer* l = nullptr;
        ASSERT_NO_FATAL_FAILURE(type_hi_and_paste_ruby(c, v, &l));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"wxyz"}));
        const TextLaidOut* lay = text_layout_get(l->text);
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->ruby_lines.size(), 1u);
        // The reading's pixels: ink in its line's box, above the base.
        const TextLine& rl = lay->ruby_lines[0];
        const TextLine& base = lay->lines[0];
        EXPECT_LT(rl.box[3], base.box[1] + base.ruby_space + 0.5);
        const double* o = l->text->lay.origin;
        u32 inked = 0;
        for (i32 y = (i32)std::floor(o[1] + rl.box[1]); y < (i32)std::ceil(o[1] + rl.box[3]); y++)
            for (i32 x = (i32)std::floor(o[0] + rl.box[0]); x < (i32)std::ceil(o[0] + rl.box[2]); x++)
                if ((tilegrid_read_pixel(l->levels[0], x, y) >> 48) > 0x1000) inked++;
        EXPECT_GT(inked, 10u) << "the reading draws nothing over its base";

        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Home"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key shift+End"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+c"));
        EXPECT_EQ(clipboard_text(), L"HiAB") << "the plain text carries no reading";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key End"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        ASSERT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiABHiAB");
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"wxyz", L"wxyz"}));
        ASSERT_NE(l->text->groups, nullptr);
        EXPECT_EQ(l->text->groups->ruby, (std::vector<u16>{0, 0, 1, 1, 0, 0, 2, 2}));

        const u32 id = l->id;
        save_path = files.file(L"ruby.nev2");
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(save_path.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        Canvas* back = app_current_canvas;
        ASSERT_TRUE(back && back != c) << "the file was not read again";
        Layer* bl = canvas_find_layer(back, id);
        ASSERT_TRUE(bl && bl->text) << "the file lost the text layer";
        EXPECT_EQ(std::wstring(bl->text->content, bl->text->content_length), L"HiABHiAB");
        EXPECT_EQ(readings_of(bl->text), (std::vector<std::wstring>{L"wxyz", L"wxyz"}));
        const TextLaidOut* back_lay = text_layout_get(bl->text);
        ASSERT_NE(back_lay, nullptr);
        EXPECT_EQ(back_lay->ruby_lines.size(), 2u);
    });
}

// Inside a pasted ruby's base, Enter changes nothing (it would cut the ruby
// into two paragraphs, its reading over each); a key typed there and the
// ruby pasted there again join the ruby, which keeps its one reading over
// its one base; Ctrl+Z takes the steps back.
TEST_F(ProgramTextDraw, EnterInsideARubyIsRefusedAndPasteThereJoinsIt)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        Layer* l = nullptr;
        ASSERT_NO_FATAL_FAILURE(type_hi_and_paste_ruby(c, v, &l));
        // Between A and B.
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Left"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Return"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAB") << "Enter cut the ruby";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "type k"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        ASSERT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAkABB");
        ASSERT_NE(l->text->groups, nullptr);
        EXPECT_EQ(l->text->groups->ruby, (std::vector<u16>{0, 0, 1, 1, 1, 1, 1}));
        EXPECT_EQ(readings_of(l->text), (std::vector<std::wstring>{L"wxyz"}));
        const TextLaidOut* lay = text_layout_get(l->text);
        ASSERT_NE(lay, nullptr);
        EXPECT_EQ(lay->line_count, 1u);
        EXPECT_EQ(lay->ruby_lines.size(), 1u) << "the reading shows more than once";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"HiAB");
        EXPECT_EQ(text_layout_get(l->text)->ruby_lines.size(), 1u);
    });
}

// Ctrl+C on a selected word that was made larger, the caret to the end and
// Ctrl+V: the copy comes in at its own size; the clipboard's plain text is
// the word; plain text another program put there comes in at the size of
// the character before the caret. The page's size box shows the size at
// the caret as it moves. Ctrl+X and Ctrl+V move the word out and back.
TEST_F(ProgramTextDraw, CopiedWordPastesWithItsStyle)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 1800;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.layout = 1;
        tool->text.style = 0;
        text_page_refresh();
        mouse_drag(v, {{20, 16}});
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_TRUE(l && l->type == LAYER_TYPE_TEXT && l->text) << "the click made no text layer";
        ASSERT_TRUE(xdo_run("type Hi"));
        ASSERT_TRUE(xdo_run("key space"));
        ASSERT_TRUE(xdo_run("type Sun"));
        ASSERT_TRUE(program_settle());
        for (int i = 0; i < 3; i++) ASSERT_TRUE(xdo_run("key shift+Left"));
        ASSERT_TRUE(program_settle());
        const i32 small = text_edit.current.size;
        ASSERT_NO_FATAL_FAILURE(drag_size_up());
        const std::vector<std::pair<u32, i32>> sized = runs_of(l->text);
        ASSERT_EQ(sized.size(), 2u);
        const i32 big = sized[1].second;
        ASSERT_GT(big, small);

        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+c"));
        EXPECT_EQ(clipboard_text(), L"Sun");
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key End"));
        HWND box = tool_param_control(TEXT_ID_FONT_SIZE);
        ASSERT_NE(box, nullptr);
        const double ppp = c->pixels_per_point > 0 ? c->pixels_per_point : 1.0;
        auto points = [&](i32 size) { return std::lrint(size / ppp) / 100.0; };
        EXPECT_DOUBLE_EQ(numbox_get_value(box), points(big)) << "the page does not show the size at the caret";
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Hi SunSun");
        EXPECT_EQ(runs_of(l->text), (std::vector<std::pair<u32, i32>>{{3, small}, {6, big}}))
            << "the pasted word did not keep its size";

        // Plain text from another program: the size before the caret.
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 6);
        ASSERT_NE(h, nullptr);
        memcpy(GlobalLock(h), L"xy", 6);
        GlobalUnlock(h);
        ASSERT_NE(SetClipboardData(CF_UNICODETEXT, h), nullptr);
        CloseClipboard();
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Home"));
        EXPECT_DOUBLE_EQ(numbox_get_value(box), points(small));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"xyHi SunSun");
        EXPECT_EQ(runs_of(l->text), (std::vector<std::pair<u32, i32>>{{5, small}, {6, big}}));
        // Ctrl+Z takes the two pastes back.
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Hi Sun");
        EXPECT_EQ(runs_of(l->text), sized);
        // Ctrl+X takes the word out onto the clipboard; Ctrl+V puts it back
        // at its size.
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key End"));
        for (int i = 0; i < 3; i++) ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key shift+Left"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+x"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Hi ");
        EXPECT_EQ(clipboard_text(), L"Sun");
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Hi Sun");
        EXPECT_EQ(runs_of(l->text), sized) << "the cut word came back in another size";
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());
    });
    boxes.clear();
}

TEST_F(ProgramTextDraw, SelectedWordTakesTheSizeOfThePageAndKeepsItThroughUndoAndSaving)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        brush_colours_set_main(k_text);
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 1800;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.charlgpt = 0;
        tool->text.layout = 1;
        tool->text.style = 0;
        text_page_refresh();

        // "Hello", Enter, "World" typed with the real keyboard; Shift+Home
        // selects the second line's word.
        Layer* before_layer = c->current_layer;
        mouse_drag(v, {{20, 16}});
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_NE(l, before_layer) << "the click made no text layer";
        ASSERT_EQ(l->type, (u32)LAYER_TYPE_TEXT);
        ASSERT_TRUE(xdo_run("type Hello"));
        ASSERT_TRUE(xdo_run("key Return"));
        ASSERT_TRUE(xdo_run("type World"));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(xdo_run("key shift+Home"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->text_editing, 1);
        const u32 len = l->text->content_length;
        ASSERT_EQ(std::wstring(l->text->content, len).substr(len - 5), L"World");
        ASSERT_EQ(text_edit.anchor, len);
        ASSERT_EQ(text_edit.caret, len - 5) << "Shift+Home did not select the word";
        const i32 size = text_edit.current.size;
        ASSERT_EQ(runs_of(l->text), (std::vector<std::pair<u32, i32>>{{len, size}}));

        // The two lines' bands of the layer, split where the second begins.
        const TextLaidOut* lay = text_layout_get(l->text);
        ASSERT_NE(lay, nullptr);
        ASSERT_EQ(lay->line_count, 2u);
        const i32 split = (i32)std::floor(l->text->lay.origin[1] + lay->lines[1].box[1]);
        const Rect upper = {0, 0, 240, split}, lower = {0, split, 240, 160};
        const std::vector<u64> upper0 = pixels_in(l, upper), lower0 = pixels_in(l, lower);
        ASSERT_GT(pixels_inked(upper0), 30u);
        ASSERT_GT(pixels_inked(lower0), 30u);

        // The size box of the page dragged to the right: a larger size.
        ASSERT_NO_FATAL_FAILURE(drag_size_up());
        ASSERT_EQ(c->text_editing, 1) << "the page ended the edit";

        // The word alone took it: two runs, "Hello" and the line feed at
        // the old size, "World" larger.
        const std::vector<std::pair<u32, i32>> runs = runs_of(l->text);
        ASSERT_EQ(runs.size(), 2u);
        EXPECT_EQ(runs[0], (std::pair<u32, i32>{len - 5, size}));
        EXPECT_EQ(runs[1].first, 5u);
        EXPECT_GT(runs[1].second, size + 600);
        // In the pixels: the first line as it was, the word grown.
        const std::vector<u64> upper1 = pixels_in(l, upper), lower1 = pixels_in(l, lower);
        EXPECT_EQ(pixels_changed(upper0, upper1), 0u) << "the unselected line changed";
        EXPECT_GT(pixels_inked(lower1), pixels_inked(lower0) * 5 / 4) << "the word did not grow";

        // A click in the middle of the colour circle's square: the word,
        // still selected, takes the colour picked; "Hello" keeps its own.
        HWND circle = colour_panel_circle();
        ASSERT_TRUE(circle && IsWindowVisible(circle)) << "the colour panel is not shown";
        {
            RECT cr;
            GetClientRect(circle, &cr);
            const UiContext* ctx = win_ui_context(circle);
            const ColourCircle g = colour_circle_layout(cr.right, cr.bottom, 14 * (ctx ? ctx->scale : 256) / 256);
            POINT at{g.cx, g.cy};
            ClientToScreen(circle, &at);
            ASSERT_EQ(WindowFromPoint(at), circle);
            ASSERT_TRUE(pointer_to(at, 60));
            ASSERT_TRUE(button("click 1"));
            ASSERT_TRUE(program_settle());
        }
        const u32 picked = (u32)brush_colours.main[0] << 16 | (u32)brush_colours.main[1] << 8 | brush_colours.main[2];
        ASSERT_NE(picked, k_text) << "the click picked no other colour";
        ASSERT_EQ(c->text_editing, 1) << "the colour panel ended the edit";
        EXPECT_EQ(text_style_at(l->text, len - 1)->colour, picked);
        EXPECT_EQ(text_style_at(l->text, 0)->colour, k_text);
        const std::vector<u64> lower2 = pixels_in(l, lower);
        EXPECT_EQ(pixels_changed(pixels_in(l, upper), upper1), 0u) << "the colour reached the unselected line";
        // The word's fully covered pixels: the picked colour (8-bit v is
        // stored as (v << 6) + (v >> 2), 255 as 0x4000).
        auto widen = [](u32 v) -> u64 { return (v << 6) + (v >> 2) + (v == 255); };
        const u64 want = widen(picked >> 16 & 0xFF) << 32 | widen(picked >> 8 & 0xFF) << 16 | widen(picked & 0xFF);
        u32 full = 0;
        for (size_t i = 0; i < lower2.size(); i++) {
            if (lower2[i] >> 48 != 0x4000) continue;
            full++;
            ASSERT_EQ(lower2[i] & 0xFFFFFFFFFFFFull, want) << "pixel " << i << " of the word";
        }
        EXPECT_GT(full, 20u) << "the word has no fully covered pixels";
        const std::vector<std::pair<u32, i32>> sized = runs_of(l->text);

        // Escape ends the edit; Ctrl+Z takes the colour and size steps back
        // until the word has the old style and its old pixels, Ctrl+Y
        // brings them back.
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());
        u32 undone = 0;
        while ((runs_of(l->text).size() > 1 || text_style_at(l->text, len - 1)->colour != k_text) && undone < 40) {
            ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
            undone++;
        }
        ASSERT_EQ(runs_of(l->text), (std::vector<std::pair<u32, i32>>{{len, size}}))
            << "undo did not take the size back";
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length).substr(len - 5), L"World");
        EXPECT_EQ(pixels_changed(pixels_in(l, lower), lower0), 0u) << "undo left other pixels";
        for (u32 i = 0; i < undone; i++) ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+y"));
        EXPECT_EQ(runs_of(l->text), sized);
        EXPECT_EQ(text_style_at(l->text, len - 1)->colour, picked);
        EXPECT_EQ(pixels_changed(pixels_in(l, lower), lower2), 0u) << "redo shows other pixels";
        EXPECT_EQ(pixels_changed(pixels_in(l, upper), upper1), 0u);

        // Saved, closed and opened again: the runs and the same pixels.
        ASSERT_NO_FATAL_FAILURE(saved_and_reopened(files.file(L"runs.nev2"), c, v));
        Layer* back = nullptr;
        on_session_thread(c, [&](Canvas* cc) {
            if (cc->current_layer && cc->current_layer->type == LAYER_TYPE_TEXT) back = cc->current_layer;
        });
        ASSERT_NE(back, nullptr) << "the opened canvas's current layer is no text layer";
        ASSERT_NE(back->text, nullptr);
        EXPECT_EQ(runs_of(back->text), sized) << "the runs were not kept";
        EXPECT_EQ(text_style_at(back->text, len - 1)->colour, picked);
        EXPECT_EQ(pixels_changed(pixels_in(back, upper), upper1), 0u) << "the reopened first line differs";
        EXPECT_EQ(pixels_changed(pixels_in(back, lower), lower2), 0u) << "the reopened word differs";
    });
    boxes.clear();
}


// Ctrl+A while a text is edited selects the whole text (not the canvas):
// Ctrl+C then puts all of it on the clipboard, and typing replaces it.
TEST_F(ProgramTextDraw, CtrlASelectsTheWholeTextBeingEdited)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        mouse_drag(v, {{20, 40}});
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_TRUE(l && l->type == LAYER_TYPE_TEXT && l->text) << "the click made no text layer";
        ASSERT_TRUE(xdo_run("type Hello"));
        ASSERT_TRUE(program_settle());
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key Left"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+a"));
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+c"));
        EXPECT_EQ(clipboard_text(), L"Hello");
        ASSERT_TRUE(xdo_run("type Z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Z");
    });
}

// With the text tool on a text layer whose edit has ended, Ctrl+A selects
// the whole canvas as it does with any other tool (the text editor has no
// text to select then), and Ctrl+Z takes the selection back. In an edit of
// a still empty text Ctrl+A stays with the edit: no canvas selection, and
// the next key goes into the text.
TEST_F(ProgramTextDraw, CtrlAAfterTheEditEndedSelectsTheCanvas)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        mouse_drag(v, {{20, 120}});
        ASSERT_TRUE(program_settle());
        Layer* empty = c->current_layer;
        ASSERT_TRUE(empty && empty->type == LAYER_TYPE_TEXT && empty->text) << "the click made no text layer";
        ASSERT_EQ(c->text_editing, 1);
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+a"));
        EXPECT_EQ(c->selection_has_content, 0) << "Ctrl+A in an empty text selected the canvas";
        EXPECT_EQ(c->text_editing, 1);
        ASSERT_TRUE(xdo_run("type Z"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(std::wstring(empty->text->content, empty->text->content_length), L"Z");
        ASSERT_TRUE(xdo_run("key Escape"));
        ASSERT_TRUE(program_settle());

        Layer* l = type_text_at(c, v, 20, 40, "Hello");
        ASSERT_TRUE(l && c->current_layer == l);
        ASSERT_EQ(c->text_editing, 0);
        ASSERT_EQ(c->selection_has_content, 0);
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+a"));
        EXPECT_EQ(c->selection_has_content, 1) << "Ctrl+A did nothing";
        EXPECT_EQ(c->text_editing, 0);
        EXPECT_EQ(std::wstring(l->text->content, l->text->content_length), L"Hello");
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        EXPECT_EQ(c->selection_has_content, 0);
    });
}

namespace {

// The text service that undo and redo of a text edit call, timed on the
// thread that runs it (the session thread).
LayerOpTextServices g_timed_services;
int (*g_edit_apply)(Canvas*, Layer*, HistoryAction*);
u64 g_edit_apply_worst_ms;
int timed_edit_apply(Canvas* c, Layer* l, HistoryAction* a)
{
    const u64 t0 = cpu_thread_ms();
    const int r = g_edit_apply(c, l, a);
    g_edit_apply_worst_ms = std::max(g_edit_apply_worst_ms, cpu_thread_ms() - t0);
    return r;
}

} // namespace

// Undo and redo of a key typed into a text of 10,000 characters (pasted as
// plain text with Ctrl+V, 400 lines of mixed Latin, Hebrew and digits)
// with the real keyboard: Ctrl+Z takes the key back and Ctrl+Y brings it
// again, each in less CPU time than a user waits for (the whole text was
// laid out and drawn again for each: 190-460 ms), and the view shows what
// it showed before the key and after it.
TEST_F(ProgramTextDraw, UndoAndRedoOfAKeyInALongTextAreQuick)
{
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        ASSERT_NO_FATAL_FAILURE(click_tool_cell(TOOL_PANEL_COMMON, TOOL_NEWTEXT));
        ToolRecord* tool = tool_current();
        tool->text.charszpt = 1200;
        tool->text.charyscl = tool->text.charxscl = 100;
        tool->text.layout = 1;
        tool->text.style = 0;
        text_page_refresh();
        mouse_drag(v, {{10, 10}});
        ASSERT_TRUE(program_settle());
        Layer* l = c->current_layer;
        ASSERT_TRUE(l && l->type == LAYER_TYPE_TEXT && l->text) << "the click made no text layer";
        std::wstring text;
        while (text.size() < 10000) text += L"ab12 \x05D0\x05D1 (c) 3.5 de fg\r\n";
        ASSERT_TRUE(OpenClipboard(nullptr));
        ASSERT_TRUE(EmptyClipboard());
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        ASSERT_NE(h, nullptr);
        std::memcpy(GlobalLock(h), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
        GlobalUnlock(h);
        ASSERT_NE(SetClipboardData(CF_UNICODETEXT, h), nullptr);
        CloseClipboard();
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+v"));
        const u32 pasted = l->text->content_length;
        ASSERT_GE(pasted, 9000u) << "the paste did not take";
        // Back to the start of the text: the key goes into its first line,
        // which the view shows.
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+z"));
        ASSERT_EQ(l->text->content_length, 0u);
        ASSERT_NO_FATAL_FAILURE(key_over_view(v, "key ctrl+y"));
        ASSERT_EQ(l->text->content_length, pasted);
        // The layer's own pixels (the view's blinking caret aside).
        const Rect band = {0, 0, 240, 120};
        auto layer_band = [&] {
            std::vector<u64> out;
            for (i32 y = band.top; y < band.bottom; y++)
                for (i32 x = band.left; x < band.right; x++) out.push_back(tilegrid_read_pixel(l->levels[0], x, y));
            return out;
        };
        const std::vector<u64> before = layer_band();
        ASSERT_GT(pixels_inked(before), 200u) << "the first lines draw nothing";
        for (int i = 0; i < 60 && text_edit.caret >= 40; i++) {
            ASSERT_TRUE(xdo_run("key --repeat 20 --delay 10 Up"));
            ASSERT_TRUE(program_settle());
        }
        ASSERT_TRUE(xdo_run("key End"));
        ASSERT_TRUE(program_settle());
        ASSERT_LT(text_edit.caret, 40u) << "the caret did not go up to the first line";
        ASSERT_TRUE(xdo_run("type W"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(l->text->content_length, pasted + 1);
        const std::vector<u64> typed = layer_band();
        ASSERT_GT(pixels_changed(typed, before), 20u) << "the key draws nothing";
        const LayerOpTextServices* installed = layerop_text_services;
        ASSERT_TRUE(installed && installed->text_edit_apply);
        g_timed_services = *installed;
        g_edit_apply = installed->text_edit_apply;
        g_timed_services.text_edit_apply = timed_edit_apply;
        g_edit_apply_worst_ms = 0;
        layerop_text_services = &g_timed_services;
        struct Restore {
            const LayerOpTextServices* s;
            ~Restore() { layerop_text_services = s; }
        } restore{installed};
        u64 worst = 0;
        for (int round = 0; round < 2; round++) {
            for (const char* key : {"key ctrl+z", "key ctrl+y"}) {
                const u64 t0 = cpu_process_ms();
                ASSERT_NO_FATAL_FAILURE(key_over_view(v, key));
                worst = std::max(worst, cpu_process_ms() - t0);
                const bool undone = key[9] == 'z';
                ASSERT_EQ(l->text->content_length, pasted + (undone ? 0 : 1)) << key;
                EXPECT_EQ(pixels_changed(layer_band(), undone ? before : typed), 0u) << key << " draws other pixels";
            }
        }
        printf("[ figures ] slowest undo or redo of a key in %u characters: %llu ms of the process's CPU, %llu ms "
               "of the session thread's for the text\n",
               pasted, (unsigned long long)worst, (unsigned long long)g_edit_apply_worst_ms);
        EXPECT_LT(g_edit_apply_worst_ms, 50u) << "an undo or redo lays out or draws the whole text";
        // Everything the key costs the program until the view shows it
        // (the view's drawing, the window system's share) stays under what
        // a user notices.
        EXPECT_LT(worst, 150u);
    });
}
