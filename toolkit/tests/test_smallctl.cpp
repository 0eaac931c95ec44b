// Labels, separators, splitters and size grips under Wine: banded label
// painting read back from the window, label sizes, the size grip of a
// maximised window, and splitter drags by real pointer input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "foundation/msgtab.h"
#include "toolkit/smallctl.h"
#include "toolkit/tests/layout_fixture.h"
#include "toolkit/tests/text_ink.h"
#include "toolkit/winutil.h"

namespace {

constexpr u32 background = 0x123456; // colour-table entry 18 of the test skin

class Small : public LayoutWindow {};

TEST_F(Small, ALabelTallerThanTheStripIsPaintedInEveryBand)
{
    const i32 band = surface_scratch_horizontal()->height;
    const i32 height = 3 * band + band / 2;
    ASSERT_NE(make_window(240, height), nullptr);
    std::wstring text;
    for (int i = 0; i < 200; i++) text += L"line " + std::to_wstring(i) + L"\r\n";
    HWND label = label_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 240, height, 1,
                              text.c_str(), 0);
    ASSERT_NE(label, nullptr);
    pump_for(50);
    const Shot shot = window_shot(label);
    ASSERT_EQ(shot.height, height);
    // Each band: background at the right edge in every row (the band was
    // filled) and text ink somewhere at the left.
    for (i32 top = 0; top < height; top += band) {
        SCOPED_TRACE(top);
        const i32 bottom = top + band < height ? top + band : height;
        bool ink = false;
        for (i32 y = top; y < bottom; y++) {
            ASSERT_EQ(shot.at(shot.width - 2, y), background) << "row " << y;
            for (i32 x = 0; x < 40 && !ink; x++) ink = shot.at(x, y) != background;
        }
        EXPECT_TRUE(ink);
    }
}

TEST_F(Small, LabelSizes)
{
    ASSERT_NE(make_window(300, 200), nullptr);
    layout = layout_context_new(window, nullptr);
    LayoutElement* root = layout_root(layout);
    // Single-line labels are as high as the control height metric (22 on
    // the test skin), whatever the font; their width gains the wide unit.
    LayoutElement* plain = layout_add_label_text(root, 0, 0, 0, L"Width", DT_VCENTER);
    LayoutElement* bold = layout_add_label_text(root, 0, 0, 0, L"Width", DT_VCENTER);
    control_set_caption_font(bold->window, true);
    // A multi-line label is as high as its text.
    LayoutElement* lines = layout_add_label_text(root, 0, 0, 0, L"one\r\ntwo\r\nthree", 0);
    ASSERT_TRUE(plain && bold && lines);
    layout_measure(layout, root, 0, ui());
    layout_arrange(layout, -1, -1, 0, ui());
    EXPECT_EQ(plain->min_h, 22);
    EXPECT_EQ(bold->min_h, 22);
    Surface* strip = surface_scratch_horizontal();
    surface_select_font(strip, ui()->fonts[0]);
    Rect r{0, 0, 0, 0};
    surface_measure_text(strip, L"Width", DT_SINGLELINE | DT_CALCRECT, &r);
    EXPECT_EQ(plain->min_w, r.right - r.left + ui()->caption_gap);
    Rect m{0, 0, 0, 0};
    surface_measure_text(strip, L"one\r\ntwo\r\nthree", DT_CALCRECT, &m);
    EXPECT_EQ(lines->min_h, m.bottom - m.top);
    EXPECT_GT(lines->min_h, 2 * (r.bottom - r.top));
}

TEST_F(Small, TextBearingElementsTakeTheTextOfTheirId)
{
    ASSERT_NE(make_window(300, 200), nullptr);
    const MessageRecord records[] = {{L"none", L"", 0, 0},
                                     {L"name", L"Name", 1, 'n'},
                                     {L"save", L"Save as ...", 2, 'v'},
                                     {L"colour", L"Colour:", 3, 'k'},
                                     {L"wrap", L"Words that wrap when the space is narrow", 4, 0},
                                     {nullptr, nullptr, 0, 0}};
    MessageTable* table = msgtab_build(records, nullptr, 5, 2);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(win_set_message_table(window, table), 0);
    layout = layout_context_new(window, nullptr);
    LayoutElement* root = layout_root(layout);
    struct Case {
        i32 id;
        const wchar_t* shown;
        u32 mnemonic;
    } cases[] = {{1, L"&Name", 'N'}, {2, L"Sa&ve as ...", 'V'}, {3, L"Colour(&K):", 'K'}};
    std::vector<LayoutElement*> labels;
    for (const Case& c : cases) labels.push_back(layout_add_label(root, 0, 0, c.id));
    // A label with a text of its own keeps it; the size is the id's text's.
    LayoutElement* own = layout_add_label(root, 0, 0, 1);
    SetWindowTextW(own->window, L"A much longer text of its own");
    layout_measure(layout, root, 0, ui());
    for (size_t i = 0; i < labels.size(); i++) {
        SCOPED_TRACE(i);
        wchar_t got[64] = {};
        GetWindowTextW(labels[i]->window, got, 64);
        EXPECT_EQ(std::wstring(got), cases[i].shown);
        EXPECT_EQ(win_info(labels[i]->window)->mnemonic, cases[i].mnemonic);
    }
    wchar_t got[64] = {};
    GetWindowTextW(own->window, got, 64);
    EXPECT_EQ(std::wstring(got), L"A much longer text of its own");
    EXPECT_EQ(own->min_w, labels[0]->min_w);
    // A word-wrapped label takes its id's text and grows as it narrows.
    LayoutElement* wrapped = layout_add_label_wrapped(root, 0, 0, 4);
    ASSERT_NE(wrapped, nullptr);
    layout_measure(layout, root, 0, ui());
    layout_arrange(layout, 400, -1, 0, ui());
    GetWindowTextW(wrapped->window, got, 64);
    EXPECT_EQ(std::wstring(got), L"Words that wrap when the space is narrow");
    const i16 wide_h = wrapped->min_h;
    EXPECT_EQ(wrapped->width, 400);
    layout_arrange(layout, 1, -1, 0, ui()); // as narrow as the other labels allow
    EXPECT_EQ(wrapped->width, layout->width);
    EXPECT_LT(layout->width, 100);
    EXPECT_GT(wrapped->min_h, 2 * wide_h);
    layout_destroy(layout);
    layout = nullptr;
    DestroyWindow(window);
    window = nullptr;
    msgtab_free(table);
}

// Labels of lines show every line whole, its last glyph with paper after
// it: "t", "k" and "W" ink a pixel past their advance, which the label's
// edge cut when the label was as wide as its widest line. A wrapped label
// in a cell exactly as wide as two of its words had its first line reach
// that edge; a label of set lines had its widest one there. At 96 and 144
// DPI.
TEST_F(Small, LabelsOfLinesShowTheirLastGlyphsWhole)
{
    const wchar_t* const wrapped_text = L"Shift Shift Shift Shift";
    const wchar_t* const lines_text = L"The first line ends in a kit\r\nThe second in NEW";
    // At 96 DPI and at 144, where the paper, the font and the cell grow.
    for (int dpi : {0, 144}) {
        SCOPED_TRACE(dpi ? "144 DPI" : "96 DPI");
        win_set_forced_dpi(dpi);
        const MessageRecord records[] = {{L"wrap", wrapped_text, 4, 0}, {nullptr, nullptr, 0, 0}};
        MessageTable* table = msgtab_build(records, nullptr, 5, 2);
        ASSERT_NE(table, nullptr);
        ASSERT_NE(make_window(400, 300), nullptr);
        if (dpi) {
            ASSERT_EQ(ui()->scale, 384); // 150 %
        }
        ASSERT_EQ(win_set_message_table(window, table), 0);
        HFONT font = ui()->fonts[0]->font;
        Surface* strip = surface_scratch_horizontal();
        surface_select_font(strip, ui()->fonts[0]);
        Rect two{0, 0, 0, 0};
        const i32 cell = surface_measure_text(strip, L"Shift Shift", DT_SINGLELINE | DT_CALCRECT, &two);
        ASSERT_GT(cell, 0);
        // Each label alone in the window's layout, the window as wide as the
        // wrapped label's cell (the label of set lines takes its own width).
        struct Case {
            const char* name;
            const wchar_t* text;
            u32 format;
            bool wrapped;
        } cases[] = {{"wrapped in a cell of two words", wrapped_text, DT_EDITCONTROL | DT_WORDBREAK, true},
                     {"set lines", lines_text, 0, false}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            layout = layout_create(window, nullptr);
            ASSERT_NE(layout, nullptr);
            LayoutElement* root = layout_root(layout);
            LayoutElement* e = c.wrapped ? layout_add_label_wrapped(root, 0, 0, 4)
                                         : layout_add_label_text(root, 0, 0, 0, c.text, c.format);
            ASSERT_NE(e, nullptr);
            layout_run(layout);
            layout_resize(layout, cell, 300);
            if (c.wrapped) {
                EXPECT_EQ(e->width, cell);
            }
            RedrawWindow(e->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            pump_for(50);
            EXPECT_EQ(text_shown_whole(window_shot(e->window), c.text, font, c.format), "");
            HWND label = e->window;
            layout_destroy(layout);
            layout = nullptr;
            DestroyWindow(label); // the next case's label is read from the screen
        }
        DestroyWindow(window);
        window = nullptr;
        msgtab_free(table);
    }
}

// The left and right ends of the ink of each line (a band of rows holding
// ink), top to bottom.
std::vector<std::pair<i32, i32>> line_ends(i32 width, i32 height, const std::function<bool(i32, i32)>& ink)
{
    std::vector<std::pair<i32, i32>> out;
    bool in_line = false;
    for (i32 y = 0; y < height; y++) {
        i32 first = -1, last = -1;
        for (i32 x = 0; x < width; x++)
            if (ink(x, y)) {
                if (first < 0) first = x;
                last = x;
            }
        if (first < 0) {
            in_line = false;
            continue;
        }
        if (!in_line) out.push_back({first, last});
        in_line = true;
        out.back().first = std::min(out.back().first, first);
        out.back().second = std::max(out.back().second, last);
    }
    return out;
}

// A label of lines centred in a cell wider than its text shows each line
// where the text centred in the cell inks it: the paper kept for the last
// glyph's ink came off the label's right side alone, which moved every line
// left by half of it. Cells of both parities.
TEST_F(Small, CentredLabelsOfLinesStayInTheMiddleOfTheirCell)
{
    ASSERT_NE(make_window(400, 300), nullptr);
    HFONT font = ui()->fonts[0]->font;
    ASSERT_GE(ui()->caption_gap, 4) << "the paper is too narrow for the test to see it";
    const wchar_t* const text = L"Middle\r\nThe longer middle line\r\nend";
    for (i32 width : {300, 301}) {
        SCOPED_TRACE(width);
        layout = layout_create(window, nullptr);
        ASSERT_NE(layout, nullptr);
        LayoutElement* e =
            layout_add_label_text(layout_root(layout), 0, LAYOUT_FILL_WIDTH | LAYOUT_ALIGN_CENTER, 0, text, 0);
        ASSERT_NE(e, nullptr);
        layout_run(layout);
        layout_resize(layout, width, 300);
        RedrawWindow(e->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        pump_for(50);
        const Shot shot = window_shot(e->window);
        ASSERT_EQ(shot.width, width);
        const Ink want = text_ink(font, text, DT_CENTER, width, width, shot.height);
        ASSERT_EQ(want.width, width);
        const auto got_lines = line_ends(shot.width, shot.height, [&](i32 x, i32 y) { return shot.at(x, y) != background; });
        const auto want_lines = line_ends(want.width, want.height, [&](i32 x, i32 y) { return want.at(x, y); });
        ASSERT_EQ(got_lines.size(), 3u);
        ASSERT_EQ(want_lines.size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            EXPECT_NEAR(got_lines[i].first, want_lines[i].first, 1) << "line " << i;
            EXPECT_NEAR(got_lines[i].second, want_lines[i].second, 1) << "line " << i;
        }
        HWND label = e->window;
        layout_destroy(layout);
        layout = nullptr;
        DestroyWindow(label);
    }
    DestroyWindow(window);
    window = nullptr;
}

TEST_F(Small, SeparatorsDrawTheirLine)
{
    ASSERT_NE(make_window(200, 100), nullptr);
    HWND line = separator_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 100, 3, 1);
    HWND group = separator_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 1, 10, 30, 100, 5, 2);
    ASSERT_TRUE(line && group);
    pump_for(50);
    EXPECT_EQ(window_shot(line).at(50, 1), 0x3A3A3Au);
    EXPECT_EQ(window_shot(group).at(50, 2), 0x5D5D5Du);
    // The separator swallows WM_DESTROY: no notification reaches anyone.
    EXPECT_TRUE(DestroyWindow(line));
}

TEST_F(Small, TheSizeGripOfAMaximisedWindowHidesUntilTheNextMovePass)
{
    ASSERT_NE(make_window(300, 200, WS_POPUP | WS_THICKFRAME | WS_VISIBLE), nullptr);
    layout = layout_create(window, nullptr);
    LayoutElement* root = layout_root(layout);
    LayoutElement* row = layout_add_hlist(root, 0, LAYOUT_STRETCH_V, 0);
    layout_add_spring(row, 0);
    LayoutElement* grip = layout_add_size_grip(root, 0);
    ASSERT_NE(grip, nullptr);
    layout_run(layout);
    layout_resize(layout, -1, -1);
    pump_for(50);
    EXPECT_EQ(grip->min_w, 14);
    EXPECT_EQ(grip->min_h, 14);
    HWND g = grip->window;
    EXPECT_EQ(SendMessageW(g, WM_NCHITTEST, 0, 0), HTBOTTOMRIGHT);
    EXPECT_EQ(window_shot(g).at(7, 7), 0x00AA00u);

    ShowWindow(window, SW_MAXIMIZE);
    ASSERT_TRUE(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE);
    layout_resize(layout, -1, -1);
    win_redraw(g, 0);
    pump_for(50);
    EXPECT_EQ(SendMessageW(g, WM_NCHITTEST, 0, 0), HTNOWHERE);
    EXPECT_EQ(window_shot(g).at(7, 7), background);

    ShowWindow(window, SW_RESTORE);
    ASSERT_FALSE(GetWindowLongW(window, GWL_STYLE) & WS_MAXIMIZE);
    EXPECT_EQ(SendMessageW(g, WM_NCHITTEST, 0, 0), HTNOWHERE); // until the move pass
    layout_resize(layout, -1, -1);
    pump_for(50);
    EXPECT_EQ(SendMessageW(g, WM_NCHITTEST, 0, 0), HTBOTTOMRIGHT);
    EXPECT_EQ(window_shot(g).at(7, 7), 0x00AA00u);
}

// The splitter's owner moves it with the pointer, as a layout does.
struct Drag {
    std::vector<std::pair<UINT, i64>> log;
    i32 start_y = 0;
};
Drag drag;

i64 splitter_owner(HWND w, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    if (code < 1306 || code > 1308) return 0;
    drag.log.push_back({code, (i64)lp});
    if (code == CTLN_DRAGMOVE) SetWindowPos(w, nullptr, 0, drag.start_y + (i32)lp, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return 0;
}

TEST_F(Small, SplitterOffsetsAreFromThePressPointOnTheScreen)
{
    ASSERT_NE(make_window(200, 300), nullptr);
    SetForegroundWindow(window);
    drag = Drag{};
    drag.start_y = 100;
    HWND split = splitter_create(window, splitter_owner, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, drag.start_y, 200,
                                 6, 1);
    ASSERT_NE(split, nullptr);
    POINT p = screen_point(split, 50, 3);
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(xdo("mousedown 1"));
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y + 10));
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x + 7, p.y + 25));
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y - 4));
    ASSERT_TRUE(xdo("mouseup 1"));
    std::vector<std::pair<UINT, i64>> want = {
        {CTLN_DRAGBEGIN, 0}, {CTLN_DRAGMOVE, 10}, {CTLN_DRAGMOVE, 25}, {CTLN_DRAGMOVE, -4}, {CTLN_DRAGEND, 0}};
    EXPECT_EQ(drag.log, want);
    RECT r;
    GetWindowRect(split, &r);
    MapWindowPoints(HWND_DESKTOP, window, (POINT*)&r, 2);
    EXPECT_EQ(r.top, 96);
    // A horizontal splitter (option 1) reports x offsets.
    drag = Drag{};
    HWND across = splitter_create(window, splitter_owner, nullptr, WS_CHILD | WS_VISIBLE, 0, 1, 20, 200, 6, 60, 2);
    ASSERT_NE(across, nullptr);
    p = screen_point(across, 3, 30);
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
    EXPECT_EQ(WindowFromPoint(p), across);
    ASSERT_TRUE(xdo("mousedown 1"));
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x - 9, p.y + 3));
    ASSERT_TRUE(xdo("mouseup 1"));
    ASSERT_EQ(drag.log.size(), 3u);
    EXPECT_EQ(drag.log[1], std::make_pair((UINT)CTLN_DRAGMOVE, (i64)-9));
}

} // namespace
