// The brush size list in the program as a user meets it: at the first
// start's window size it shows under the brush page's controls, and a real
// click on a cell gives the tool that size (the page's size slider follows,
// the clicked cell is drawn marked on the screen); "Separate Brush Size
// List" puts it into a top-level window of its own whose cells set the size
// too, which hides with a tool of another class and keeps its place after a
// restart.
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/settings.h"
#include "brush/toolrec.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/valuectl.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/brushsize.h"
#include "ui/panels.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"

#include <cstdio>
#include <string>

namespace {

class ProgramBrushSize : public ProgramRun {};

// Window > Separate > "Separate Brush Size List".
constexpr u32 k_separate_size_list = 0x201C6;

RECT screen_rect(HWND w)
{
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

std::string rect_text(const RECT& r)
{
    char s[96];
    snprintf(s, sizeof s, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return s;
}

// A cell of the list on the screen: its index and its middle (screen).
struct Cell {
    i32 index = -1;
    POINT at{};
    RECT rect{}; // screen, the cell's pixels around the middle
};

// The first cell whose middle shows in the list's client area (not under
// another window) and whose size differs from the tool's and fits the size
// slider's range, found by the list's own hit test on a grid of points.
Cell visible_cell(HWND list, const ToolRecord* t)
{
    RECT c;
    GetClientRect(list, &c);
    i32 lo = 0, hi = 0;
    brush_size_slider_range(t->tool_type, t->brush.curszscl, &lo, &hi);
    for (i32 y = 4; y < c.bottom - 4; y += 4)
        for (i32 x = 4; x < c.right - 4; x += 4) {
            const i32 i = listctl_hit_test(list, x, y, nullptr);
            if (i < 0) continue;
            const u32 size = brush_size_of_entry(t->tool_type, i);
            const i32 v = brush_size_slider_value(t->brush.curszscl, size);
            if (!size || size == t->brush.cursize || v < lo || v > hi) continue;
            // The cell's middle: the middle of the run of points that hit it.
            i32 x1 = x, y1 = y;
            while (x1 + 1 < c.right && listctl_hit_test(list, x1 + 1, y, nullptr) == i) x1++;
            while (y1 + 1 < c.bottom && listctl_hit_test(list, x, y1 + 1, nullptr) == i) y1++;
            POINT mid{(x + x1) / 2, (y + y1) / 2};
            if (y1 - y < 8 || x1 - x < 8) continue; // cut by the list's edge
            ClientToScreen(list, &mid);
            if (WindowFromPoint(mid) != list) continue;
            Cell cell;
            cell.index = i;
            cell.at = mid;
            cell.rect = {mid.x - (x1 - x) / 2 + 1, mid.y - (y1 - y) / 2 + 1, mid.x + (x1 - x) / 2 - 1,
                         mid.y + (y1 - y) / 2 - 1};
            return cell;
        }
    return {};
}

ScreenShot shot_of(const RECT& r)
{
    program_pump(80);
    return screen_shot(r);
}

// A real click on the cell sets the tool's size to the cell's, the page's
// size slider shows it, and the screen shows the cell drawn otherwise
// (marked) than before.
void click_sets_size(HWND list)
{
    ToolRecord* t = tool_current();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->tool_class, TOOL_CLASS_BRUSH);
    const Cell cell = visible_cell(list, t);
    ASSERT_GE(cell.index, 0) << "no cell of another size shows in the list at " << rect_text(screen_rect(list));
    const u32 size = brush_size_of_entry(t->tool_type, cell.index);
    const ScreenShot before = shot_of(cell.rect);
    click_at(cell.at);
    ASSERT_TRUE(program_pump_until([&] { return t->brush.cursize == size; }, 3000))
        << "the click on cell " << cell.index << " left the size at " << t->brush.cursize << ", not " << size;
    ASSERT_TRUE(program_settle());
    HWND slider = tool_param_control(BRUSH_ID_CUR_SIZE);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider_get_value(slider), brush_size_slider_value(t->brush.curszscl, size)) << "the size slider";
    EXPECT_EQ(brush_size_marked(brush_size_entries(t->tool_type), t->brush.cursize), cell.index);
    const ScreenShot after = shot_of(cell.rect);
    EXPECT_NE(before.pixels, after.pixels) << "the clicked cell is not drawn marked";
}

void menu_command(u32 id)
{
    SendMessageW(app_main_window, WM_COMMAND, id, 0);
    ASSERT_TRUE(program_settle());
    program_pump(100);
}

} // namespace

// A first start (1200 x 750, the Pencil current): the list shows whole in
// the brush page, under its size slider, in cells drawn on the screen; a
// real click on one of its cells sets the brush size.
TEST_F(ProgramBrushSize, TheListShowsUnderThePageAndAClickSetsTheSize)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        const RECT w = screen_rect(app_main_window);
        ASSERT_EQ(w.right - w.left, 1200) << "the first start's width";
        ASSERT_EQ(w.bottom - w.top, 750) << "the first start's height";
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->tool_class, TOOL_CLASS_BRUSH);
        EXPECT_EQ(brush_size_window(), nullptr) << "the list does not float at a first start";
        HWND list = tool_param_control(BRUSH_ID_SIZE_LIST_LOWER);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(IsWindowVisible(list));
        EXPECT_FALSE(IsWindowVisible(tool_param_control(BRUSH_ID_SIZE_LIST_UPPER))) << "only one list shows";
        const RECT lr = screen_rect(list), pr = screen_rect(tool_param_panel_window());
        const RECT sr = screen_rect(tool_param_control(BRUSH_ID_CUR_SIZE));
        EXPECT_GE(lr.top, sr.bottom) << "the list stands under the size slider";
        EXPECT_GE(lr.top, pr.top);
        EXPECT_LE(lr.bottom, pr.bottom) << "the list " << rect_text(lr) << " leaves the panel " << rect_text(pr);
        EXPECT_GT(lr.bottom - lr.top, 40) << "the list has room for its rows";
        EXPECT_GT(colours_in(list), 2u) << "the list's cells are not drawn";
        click_sets_size(list);
        ASSERT_FALSE(HasFatalFailure());
        // A second click, on another cell, moves the mark.
        click_sets_size(list);
    });
}

// "Separate Brush Size List": the list leaves the page for a top-level
// window owned by the main window and captioned "Brush Size List", where
// real clicks set the size; the window hides while the Hand tool is
// current and comes back with the Pencil; moved, it comes up at its place
// after a restart, which starts with it floating.
TEST_F(ProgramBrushSize, TheSeparatedListFloatsSetsTheSizeAndKeepsItsPlace)
{
    RECT moved{};
    run([&] {
        ASSERT_TRUE(program_settle());
        menu_command(k_separate_size_list);
        EXPECT_EQ(app_settings.sepbrszl, 1);
        HWND frame = brush_size_window();
        ASSERT_NE(frame, nullptr) << "no Brush Size List window";
        EXPECT_EQ(GetAncestor(frame, GA_ROOT), frame) << "the window is not top-level";
        EXPECT_EQ(GetWindow(frame, GW_OWNER), app_main_window);
        EXPECT_TRUE(IsWindowVisible(frame));
        wchar_t caption[64] = L"";
        GetWindowTextW(frame, caption, 64);
        EXPECT_STREQ(caption, L"Brush Size List");
        EXPECT_FALSE(IsWindowVisible(tool_param_control(BRUSH_ID_SIZE_LIST_LOWER))) << "the page's list still shows";
        HWND list = GetWindow(frame, GW_CHILD);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(listctl_get(list), nullptr) << "the window holds no list";
        EXPECT_GT(colours_in(list), 2u) << "the window's cells are not drawn";
        // Several columns of cells side by side in its 216-pixel width.
        RECT c;
        GetClientRect(list, &c);
        EXPECT_NE(listctl_hit_test(list, 5, 5, nullptr), listctl_hit_test(list, c.right / 2, 5, nullptr));
        click_sets_size(list);
        ASSERT_FALSE(HasFatalFailure());

        choose(TOOL_HAND);
        ASSERT_TRUE(program_settle());
        EXPECT_FALSE(IsWindowVisible(frame)) << "the window shows for the Hand tool";
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(IsWindowVisible(frame)) << "the window did not come back with the Pencil";

        const RECT at = screen_rect(frame);
        SetWindowPos(frame, nullptr, 700, 130, at.right - at.left, at.bottom - at.top + 30, SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(100);
        moved = screen_rect(frame);
        ASSERT_EQ(moved.left, 700);
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(app_settings.sepbrszl, 1);
        HWND frame = brush_size_window();
        ASSERT_NE(frame, nullptr) << "the restart did not float the list";
        EXPECT_TRUE(IsWindowVisible(frame));
        const RECT r = screen_rect(frame);
        EXPECT_EQ(r.left, moved.left) << "the window's place did not survive the restart";
        EXPECT_EQ(r.top, moved.top);
        EXPECT_EQ(r.right - r.left, moved.right - moved.left);
        EXPECT_EQ(r.bottom - r.top, moved.bottom - moved.top);
        click_sets_size(GetWindow(frame, GW_CHILD));
        ASSERT_FALSE(HasFatalFailure());
        // Docked again: the window goes and the page shows the list.
        menu_command(k_separate_size_list);
        EXPECT_EQ(brush_size_window(), nullptr);
        EXPECT_TRUE(IsWindowVisible(tool_param_control(BRUSH_ID_SIZE_LIST_LOWER)));
    });
}
