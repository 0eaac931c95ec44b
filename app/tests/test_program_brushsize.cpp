// The brush size list in the program as a user meets it: at the first
// start's window size it shows under the brush page's controls, and a real
// click on a cell gives the tool that size (the page's size slider follows,
// the clicked cell is drawn marked on the screen); "Separate Brush Size
// List" puts it into a top-level window of its own whose cells set the size
// too, which hides with a tool of another class and keeps its place after a
// restart.
#include "app/tests/png_image.h"
#include "app/tests/program_frame_rects.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "app/settings.h"
#include "brush/pressure.h"
#include "brush/toolrec.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/valuectl.h"
#include "toolkit/winutil.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/brushsize.h"
#include "ui/panels.h"
#include "ui/prscurve.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

class ProgramBrushSize : public ProgramRun {
protected:
    ScratchDir files;
    std::wstring white_file() { return solid_png(files, L"white.png", 0xFFFFFFFFu); }
};

// Window > Separate > "Separate Brush Size List".
constexpr u32 k_separate_size_list = 0x201C6;
// The tool system's switch of the current brush tool's pressure curve
// window.
constexpr u32 k_pressure_curve = 0x201FB;
// Window > "Show Brush Size List on Upper Side".
constexpr u32 k_size_list_upper = 0x201A6;

// A cell of the list on the screen: its index and its middle (screen).
struct Cell {
    i32 index = -1;
    POINT at{};
    RECT rect{}; // screen, the cell's pixels around the middle
};

// The cell of the index as the list lays it out, found by its hit test; a
// cell cut by the list's edge or under another window is not found.
Cell cell_of(HWND list, i32 index)
{
    RECT c;
    GetClientRect(list, &c);
    for (i32 y = 1; y < c.bottom - 1; y += 2)
        for (i32 x = 1; x < c.right - 1; x += 2) {
            if (listctl_hit_test(list, x, y, nullptr) != index) continue;
            i32 x1 = x, y1 = y;
            while (x1 + 1 < c.right && listctl_hit_test(list, x1 + 1, y, nullptr) == index) x1++;
            while (y1 + 1 < c.bottom && listctl_hit_test(list, x, y1 + 1, nullptr) == index) y1++;
            if (y1 - y < 8 || x1 - x < 8) return {};
            Cell cell;
            cell.index = index;
            cell.rect = {x, y, x1 + 1, y1 + 1};
            MapWindowPoints(list, nullptr, (POINT*)&cell.rect, 2);
            cell.at = {(cell.rect.left + cell.rect.right) / 2, (cell.rect.top + cell.rect.bottom) / 2};
            if (WindowFromPoint(cell.at) != list) return {};
            return cell;
        }
    return {};
}

// Pixels of the screen darker than mid grey inside the rectangle.
size_t dark_pixels(const RECT& r)
{
    const ScreenShot s = screen_shot(r);
    size_t n = 0;
    for (u32 p : s.pixels) n += ((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3 < 0x80;
    return n;
}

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

bool key(const char* action)
{
    if (!xdo_run(action)) return false;
    program_pump(150);
    return true;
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

// The Pencil chosen once the program has settled, and settled again: its
// record.
void pencil_settled(ToolRecord** out)
{
    ASSERT_TRUE(program_settle());
    choose(TOOL_PENCIL);
    ASSERT_TRUE(program_settle());
    *out = tool_current();
    ASSERT_NE(*out, nullptr);
}

} // namespace

// A first start (1200 x 750, the Pencil current): the list of three rows
// stands at the end of the brush page, under its size slider; the page
// scrolled to its end with the real wheel, the list shows whole, in cells
// drawn on the screen, and a real click on one of its cells sets the brush
// size.
TEST_F(ProgramBrushSize, TheListShowsUnderThePageAndAClickSetsTheSize)
{
    run([&] {
        ToolRecord* t = nullptr;
        ASSERT_NO_FATAL_FAILURE(first_start_brush(&t));
        EXPECT_EQ(brush_size_window(), nullptr) << "the list does not float at a first start";
        // The status bar takes its strip off the columns' height: the
        // window grows by it, so the page has the room it has without.
        RECT wr, bar;
        GetWindowRect(app_main_window, &wr);
        ASSERT_TRUE(status_bar_window() && GetWindowRect(status_bar_window(), &bar));
        SetWindowPos(app_main_window, nullptr, 0, 0, wr.right - wr.left, wr.bottom - wr.top + (bar.bottom - bar.top),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(program_settle());
        HWND list = tool_param_control(BRUSH_ID_SIZE_LIST_LOWER);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(IsWindowVisible(list));
        EXPECT_FALSE(IsWindowVisible(tool_param_control(BRUSH_ID_SIZE_LIST_UPPER))) << "only one list shows";
        // The wheel over the size row's label, which takes no wheel itself.
        const RECT at = screen_rect(tool_param_control(BRUSH_ID_CUR_SIZE)), panel = screen_rect(tool_param_panel_window());
        ASSERT_TRUE(pointer_to({(panel.left + at.left) / 2, (at.top + at.bottom) / 2}, 60));
        ASSERT_TRUE(xdo_run("click --repeat 4 --delay 40 5"));
        ASSERT_TRUE(program_settle());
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
        ASSERT_FALSE(HasFatalFailure());

        // "Show Brush Size List on Upper Side": the list stands under the
        // mode row, over the size slider, and takes clicks there.
        menu_command(k_size_list_upper);
        EXPECT_EQ(app_settings.brszluprf, 1);
        HWND upper = tool_param_control(BRUSH_ID_SIZE_LIST_UPPER);
        ASSERT_NE(upper, nullptr);
        EXPECT_TRUE(IsWindowVisible(upper));
        EXPECT_FALSE(IsWindowVisible(list)) << "the bottom list still shows";
        const RECT ur = screen_rect(upper);
        EXPECT_GE(ur.top, screen_rect(tool_param_control(BRUSH_ID_PAINT_MODE)).bottom) << "not under the mode row";
        EXPECT_LE(ur.bottom, screen_rect(tool_param_control(BRUSH_ID_CUR_SIZE)).top) << "not over the size slider";
        click_sets_size(upper);
        ASSERT_FALSE(HasFatalFailure());
        menu_command(k_size_list_upper);
        EXPECT_TRUE(IsWindowVisible(list));
        EXPECT_FALSE(IsWindowVisible(upper));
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
        // The dots grow with their sizes: the 1-pixel cell shows a few dark
        // pixels (its dot and the text), the 10-pixel cell's dot many more.
        const Cell one = cell_of(list, 2), ten = cell_of(list, 15);
        ASSERT_EQ(one.index, 2) << "the 1-pixel cell does not show";
        ASSERT_EQ(ten.index, 15) << "the 10-pixel cell does not show";
        const size_t d1 = dark_pixels(one.rect), d10 = dark_pixels(ten.rect);
        EXPECT_GT(d10, d1 + 40) << "the 10-pixel dot is no larger than the 1-pixel one";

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

// Ctrl+Alt held over the canvas with the Pencil: the view shows the quick
// size popup, a bordered child of the view standing right of the pointer
// and above it, with the size slider; a drag of the size gesture changes
// the size and the popup's slider follows it, as do the size list's marks;
// letting go of the keys closes the popup.
TEST_F(ProgramBrushSize, TheSizeGestureShowsTheQuickSizePopupByThePointer)
{
    run_on_file(white_file(), [&](Canvas*, ViewRecord* v) {
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        // Left on the canvas, where the popup has room right of the pointer.
        const POINT at = screen_of(v, 60, 200);
        ASSERT_TRUE(pointer_to(at, 100));
        EXPECT_EQ(quick_size_popup_window(), nullptr) << "a popup without the keys";
        ASSERT_TRUE(key("keydown Control_L keydown Alt_L"));
        ASSERT_TRUE(program_pump_until([] { return quick_size_popup_window() != nullptr; }, 3000))
            << "Ctrl+Alt over the view opened no popup";
        HWND popup = quick_size_popup_window();
        EXPECT_EQ(GetParent(popup), v->window);
        EXPECT_TRUE(IsWindowVisible(popup));
        const RECT pr = screen_rect(popup), vr = screen_rect(v->window);
        EXPECT_GT(pr.left, at.x) << "the popup " << rect_text(pr) << " stands right of the pointer";
        EXPECT_LT(pr.bottom, at.y) << "the popup " << rect_text(pr) << " stands above the pointer";
        EXPECT_GE(pr.left, vr.left);
        EXPECT_LE(pr.right, vr.right) << "the popup leaves the view";
        EXPECT_GT(colours_in(popup), 2u) << "the popup is not drawn";
        // Its first child is the size slider.
        HWND slider = GetWindow(popup, GW_CHILD);
        ASSERT_NE(slider, nullptr) << "the popup holds no slider";
        EXPECT_EQ(slider_get_value(slider), brush_size_slider_value(t->brush.curszscl, t->brush.cursize));

        const u32 before = t->brush.cursize;
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({at.x + 30, at.y}, 60));
        ASSERT_TRUE(pointer_to({at.x + 60, at.y}, 60));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        EXPECT_NE(t->brush.cursize, before) << "the gesture did not change the size";
        ASSERT_EQ(quick_size_popup_window(), popup) << "the popup went while the keys are held";
        // A size past the slider's scale pins the knob at its end, on the
        // page's slider as on the popup's.
        i32 lo = 0, hi = 0;
        brush_size_slider_range(t->tool_type, t->brush.curszscl, &lo, &hi);
        const i32 shown = std::clamp(brush_size_slider_value(t->brush.curszscl, t->brush.cursize), lo, hi);
        EXPECT_EQ(slider_get_value(slider), shown) << "the popup's slider did not follow the gesture";
        EXPECT_EQ(slider_get_value(tool_param_control(BRUSH_ID_CUR_SIZE)), shown);

        ASSERT_TRUE(key("keyup Alt_L keyup Control_L"));
        ASSERT_TRUE(program_pump_until([] { return quick_size_popup_window() == nullptr; }, 3000))
            << "letting go of the keys left the popup";
        program_pump(100);
        EXPECT_FALSE(IsWindow(popup)) << "the popup window outlived the gesture";
    });
}

// The pressure curve switch of the Pencil shows the "Pressure Sensitivity
// Curve" window, a top-level window owned by the main window; it hides for
// the Hand tool and shows again with the Pencil; closed, it stays closed
// when the Pencil is chosen again; moved, it comes back at its place when
// switched on again after a restart.
TEST_F(ProgramBrushSize, ThePressureCurveWindowFollowsTheToolsSwitch)
{
    RECT moved{};
    run([&] {
        ToolRecord* t = nullptr;
        pencil_settled(&t);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(t->brush.prscurvv, 0);
        HWND w = pressure_curve_window();
        EXPECT_TRUE(!w || !IsWindowVisible(w)) << "the window shows before the switch";
        menu_command(k_pressure_curve);
        EXPECT_EQ(t->brush.prscurvv, 1);
        w = pressure_curve_window();
        ASSERT_NE(w, nullptr) << "the switch made no window";
        EXPECT_TRUE(IsWindowVisible(w));
        EXPECT_EQ(GetAncestor(w, GA_ROOT), w);
        EXPECT_EQ(GetWindow(w, GW_OWNER), app_main_window);
        wchar_t caption[64] = L"";
        GetWindowTextW(w, caption, 64);
        EXPECT_STREQ(caption, L"Pressure Sensitivity Curve");
        choose(TOOL_HAND);
        ASSERT_TRUE(program_settle());
        EXPECT_FALSE(IsWindowVisible(w)) << "the window shows for the Hand tool";
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(IsWindowVisible(w)) << "the window did not come back with the Pencil";
        SendMessageW(w, WM_CLOSE, 0, 0);
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(IsWindow(w)) << "closing destroyed the window";
        EXPECT_FALSE(IsWindowVisible(w));
        EXPECT_EQ(t->brush.prscurvv, 0) << "closing left the tool asking for the window";
        choose(TOOL_HAND);
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        EXPECT_FALSE(IsWindowVisible(w)) << "closed, the window came back with the tool";
        menu_command(k_pressure_curve);
        ASSERT_TRUE(IsWindowVisible(w));
        const RECT at = screen_rect(w);
        SetWindowPos(w, nullptr, 640, 150, at.right - at.left, at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(100);
        moved = screen_rect(w);
        menu_command(k_pressure_curve);
        EXPECT_FALSE(IsWindowVisible(w));
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        choose(TOOL_PENCIL);
        ASSERT_TRUE(program_settle());
        menu_command(k_pressure_curve);
        HWND w = pressure_curve_window();
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(IsWindowVisible(w));
        const RECT r = screen_rect(w);
        EXPECT_EQ(r.left, moved.left) << "the window's place did not survive the restart";
        EXPECT_EQ(r.top, moved.top);
        menu_command(k_pressure_curve);
    });
}

// The "Pressure Sensitivity Curve" and "Brush Size List" windows moved to
// the screen's bottom right corner, the UI scale changed to 250 %: both
// grow with the scale and stay whole inside the work area, and their
// content follows them (the curve is drawn, the list fills its window).
TEST_F(ProgramBrushSize, TheToolWindowsStayOnTheScreenAfterAScaleChange)
{
    constexpr u32 k_scale_100 = 0x201CA, k_scale_250 = 0x201CE;
    run([&] {
        ToolRecord* t = nullptr;
        pencil_settled(&t);
        ASSERT_FALSE(HasFatalFailure());
        if (!t->brush.prscurvv) menu_command(k_pressure_curve);
        menu_command(k_separate_size_list);
        HWND curve = pressure_curve_window(), list = brush_size_window();
        ASSERT_NE(curve, nullptr);
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(IsWindowVisible(curve));
        ASSERT_TRUE(IsWindowVisible(list));
        RECT work{};
        win_monitor_rects(curve, nullptr, &work);
        SIZE before[2];
        i32 i = 0;
        for (HWND w : {curve, list}) {
            const RECT r = screen_rect(w);
            before[i++] = {r.right - r.left, r.bottom - r.top};
            SetWindowPos(w, nullptr, work.right - (r.right - r.left) - 2, work.bottom - (r.bottom - r.top) - 2, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        program_pump(100);
        command_invoke(k_scale_250, nullptr);
        ASSERT_TRUE(program_settle());
        program_pump(200);
        i = 0;
        for (HWND w : {curve, list}) {
            SCOPED_TRACE(w == curve ? "the curve window" : "the size list window");
            const RECT r = screen_rect(w);
            EXPECT_GT(r.right - r.left, before[i].cx * 3 / 2) << "it did not follow the scale " << rect_text(r);
            EXPECT_GE(r.left, work.left) << rect_text(r) << " in " << rect_text(work);
            EXPECT_GE(r.top, work.top) << rect_text(r) << " in " << rect_text(work);
            EXPECT_LE(r.right, work.right) << rect_text(r) << " in " << rect_text(work);
            EXPECT_LE(r.bottom, work.bottom) << rect_text(r) << " in " << rect_text(work);
            i++;
        }
        command_invoke(k_scale_100, nullptr);
        ASSERT_TRUE(program_settle());
        menu_command(k_separate_size_list);
        menu_command(k_pressure_curve);
    });
}

namespace {

// The middle row of the curve's line in a column of the control, as the
// screen shows it; -1 where no pixel of the line is.
i32 curve_row_at(HWND control, i32 x)
{
    const ScreenShot shot = shot_of_window(control);
    i32 first = -1, last = -1;
    for (i32 y = 0; x >= 0 && x < shot.width && y < shot.height; y++)
        if (shot.at(x, y) == PRSCURVE_LINE) {
            if (first < 0) first = y;
            last = y;
        }
    return first < 0 ? -1 : (first + last) / 2;
}

// The row of a size factor in the control's plot.
i32 plot_row(const RECT& plot, double v) { return plot.bottom - 1 - (i32)std::lround(v * (plot.bottom - plot.top - 1)); }

} // namespace

// The "Pressure Sensitivity Curve" window shows the Pencil's size pressure
// curve; its handle dragged with the real pointer up (a curve that reaches
// full size early) and down (one that bends under the straight line) gives
// the tool the size sensitivity whose curve passes through the handle, the
// page's sensitivity track shows it, and the screen shows the new curve.
TEST_F(ProgramBrushSize, DraggingTheCurvesHandleSetsTheSizeSensitivity)
{
    run([&] {
        ToolRecord* t = nullptr;
        pencil_settled(&t);
        ASSERT_FALSE(HasFatalFailure());
        brush_size_sensitivity_set(t, 100);
        if (!t->brush.prscurvv) menu_command(k_pressure_curve);
        HWND w = pressure_curve_window();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(IsWindowVisible(w));
        HWND c = prscurve_control_window();
        ASSERT_NE(c, nullptr) << "the window holds no curve";
        ASSERT_EQ(GetParent(c), w);
        ASSERT_TRUE(program_settle());
        program_pump(100);
        const RECT plot = prscurve_plot_rect(c);
        ASSERT_GT(plot.bottom - plot.top, 60) << "the plot is too small to drag in";
        const i32 quarter = plot.left + (i32)std::lround(0.25 * (plot.right - plot.left - 1));
        // Sensitivity 100: the straight line.
        EXPECT_NEAR(curve_row_at(c, quarter), plot_row(plot, 0.25), 2) << "the straight line does not show";

        const struct {
            const char* name;
            double to; // the handle's size factor at the release
            u32 sensitivity;
            double quarter_value; // the new curve at a quarter of the pressure
        } drags[] = {{"up to 0.8", 0.8, 160, 0.4}, {"down to 0.25", 0.25, 50, 0.0625}};
        for (const auto& d : drags) {
            SCOPED_TRACE(d.name);
            POINT from = prscurve_handle_point(c), to = {from.x, plot_row(plot, d.to)};
            ClientToScreen(c, &from);
            ClientToScreen(c, &to);
            char drag[256];
            snprintf(drag, sizeof drag,
                     "mousemove %ld %ld sleep 0.1 mousedown 1 sleep 0.1 mousemove %ld %ld sleep 0.1 mousemove %ld %ld "
                     "sleep 0.1 mouseup 1",
                     from.x, from.y, from.x, (from.y + to.y) / 2, to.x, to.y);
            ASSERT_TRUE(xdo_run(drag));
            // The row let go at, as the plot reads it back.
            const double at = (double)(plot.bottom - 1 - plot_row(plot, d.to)) / (plot.bottom - plot.top - 1);
            const u32 want = prscurve_sensitivity_for(at);
            EXPECT_NEAR((double)want, (double)d.sensitivity, 2.0);
            ASSERT_TRUE(program_pump_until([&] { return t->brush.szsens == want; }, 3000))
                << "the drag left the sensitivity at " << t->brush.szsens << ", not " << want;
            ASSERT_TRUE(program_settle());
            program_pump(100);
            if (HWND track = tool_param_control(BRUSH_ID_SZ_SENS)) {
                EXPECT_EQ(track_get_value(track), (i32)want) << "the page's track did not follow";
            }
            const double quarter_value = pressure_curve(true, want * 0.01, pressure_exponent(want), 0.25);
            EXPECT_NEAR(quarter_value, d.quarter_value, 0.01);
            EXPECT_NEAR(curve_row_at(c, quarter), plot_row(plot, quarter_value), 2) << "the curve was not drawn again";
            POINT h = prscurve_handle_point(c);
            EXPECT_NEAR(h.y, plot_row(plot, d.to), 1) << "the handle is not where it was let go";
        }
    });
}

// The vector tools whose size never follows the pressure (their page has
// no size sensitivity track) show no curve and no handle in the "Pressure
// Sensitivity Curve" window, and a real drag there, at the handle's place
// of the Pencil, leaves their sensitivity alone. (The Pencil's curve and
// its drag are the test above.)
TEST_F(ProgramBrushSize, ToolsWhoseSizeIgnoresThePressureHaveNoCurveToDrag)
{
    constexpr u32 k_new_linework_layer = 0x20108;
    run(
        [&] {
        ASSERT_TRUE(program_settle());
        // The linework layer's grid holds the vector tools.
        command_run(k_new_linework_layer);
        ASSERT_TRUE(program_settle());
        program_pump(100);
        {
            const u32 type = TOOL_INKLINE;
            SCOPED_TRACE(type);
            ASSERT_EQ(brush_page_look(type).shown & BRUSH_PART_SZ_SENS, 0u) << "the fixture wants a tool without the track";
            choose(type);
            ASSERT_TRUE(program_settle());
            ToolRecord* t = tool_current();
            ASSERT_NE(t, nullptr);
            ASSERT_EQ(t->tool_type, type);
            ASSERT_EQ(t->tool_class, TOOL_CLASS_BRUSH);
            if (!t->brush.prscurvv) menu_command(k_pressure_curve);
            HWND w = pressure_curve_window();
            ASSERT_NE(w, nullptr);
            ASSERT_TRUE(IsWindowVisible(w));
            HWND c = prscurve_control_window();
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(program_settle());
            program_pump(100);
            const u32 before = t->brush.szsens;
            const RECT plot = prscurve_plot_rect(c);
            for (i32 x = plot.left; x < plot.right; x += 4)
                EXPECT_LT(curve_row_at(c, x), 0) << "a curve shows at column " << x;
            POINT from = {plot.left + (plot.right - plot.left - 1) / 2,
                          plot_row(plot, prscurve_half_value(before))},
                  to = {from.x, plot.top + 2};
            ClientToScreen(c, &from);
            ClientToScreen(c, &to);
            char drag[256];
            snprintf(drag, sizeof drag, "mousemove %ld %ld sleep 0.1 mousedown 1 sleep 0.1 mousemove %ld %ld sleep 0.1 mouseup 1",
                     from.x, from.y, to.x, to.y);
            ASSERT_TRUE(xdo_run(drag));
            ASSERT_TRUE(program_settle());
            program_pump(100);
            EXPECT_EQ(t->brush.szsens, before) << "the drag changed a sensitivity the tool has no use for";
            menu_command(k_pressure_curve);
        }
        },
        {white_file()});
}

namespace {

// A real drag with the left button from one screen point to another, the
// program's loop running at each step.
void drag_between(POINT from, POINT to)
{
    ASSERT_TRUE(pointer_to(from, 60));
    ASSERT_TRUE(button("mousedown 1"));
    ASSERT_TRUE(pointer_to({(from.x + to.x) / 2, (from.y + to.y) / 2}, 60));
    ASSERT_TRUE(pointer_to(to, 60));
    ASSERT_TRUE(button("mouseup 1"));
    ASSERT_TRUE(program_settle());
    program_pump(100);
}

i32 client_height(HWND w)
{
    RECT r{};
    GetClientRect(w, &r);
    return r.bottom;
}

} // namespace

// The list at the bottom of the Pencil's page shows three rows of cells;
// scrolled with the real wheel, the Pencil keeps the list's position, which
// comes back when the Pencil is chosen again after the Hand. At the top the
// list shows one row, and its splitter dragged down with the real pointer
// makes it taller, as tall again after a restart.
TEST_F(ProgramBrushSize, TheListsRowsScrollPositionAndSplitterHeightAreKept)
{
    i32 dragged = 0;
    run([&] {
        ASSERT_TRUE(program_settle());
        choose(TOOL_PENCIL);
        ASSERT_FALSE(HasFatalFailure());
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        HWND lower = tool_param_control(BRUSH_ID_SIZE_LIST_LOWER);
        ASSERT_NE(lower, nullptr);
        ASSERT_TRUE(IsWindowVisible(lower));
        i32 cw = 0, ch = 0;
        listctl_cell_size(lower, &cw, &ch);
        ASSERT_GT(ch, 0);
        EXPECT_GE(client_height(lower), 3 * ch) << "the bottom list shows fewer than three rows";
        EXPECT_LT(client_height(lower), 4 * ch) << "the bottom list shows more than three rows";

        // Scrolled by the wheel, then a size picked among the cells that
        // show (the list keeps the tool's size in view).
        const RECT lr = screen_rect(lower);
        ASSERT_TRUE(pointer_to({(lr.left + lr.right) / 2, (lr.top + lr.bottom) / 2}, 60));
        ASSERT_TRUE(xdo_run("click --repeat 2 --delay 40 5"));
        ASSERT_TRUE(program_settle());
        ASSERT_GT(listctl_scroll_info(lower, 1), 0.0) << "the wheel did not scroll the list";
        click_sets_size(lower);
        ASSERT_FALSE(HasFatalFailure());
        const double kept = listctl_scroll_info(lower, 1);
        EXPECT_GT(kept, 0.0);
        EXPECT_EQ(t->brush.dvsbpos_patlist, kept) << "the tool did not keep the list's position";
        choose(TOOL_HAND);
        ASSERT_FALSE(HasFatalFailure());
        listctl_set_scroll_pos(lower, 1, 0);
        choose(TOOL_PENCIL);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(listctl_scroll_info(lower, 1), kept) << "chosen again, the Pencil's list lost its position";

        // At the top: one row, then taller by the splitter.
        menu_command(k_size_list_upper);
        HWND upper = tool_param_control(BRUSH_ID_SIZE_LIST_UPPER);
        HWND splitter = tool_param_control(BRUSH_ID_SIZE_LIST_SPLITTER);
        ASSERT_NE(upper, nullptr);
        ASSERT_NE(splitter, nullptr) << "the top list has no splitter";
        ASSERT_TRUE(IsWindowVisible(upper));
        ASSERT_TRUE(IsWindowVisible(splitter));
        EXPECT_LT(client_height(upper), 2 * ch) << "the top list shows more than one row";
        const RECT sr = screen_rect(splitter), before = screen_rect(upper);
        EXPECT_GE(sr.top, before.bottom - 1) << "the splitter is not under the list";
        const POINT grip = {(sr.left + sr.right) / 2, (sr.top + sr.bottom) / 2};
        ASSERT_EQ(WindowFromPoint(grip), splitter) << "the splitter " << rect_text(sr) << " does not show at its middle";
        drag_between(grip, {grip.x, grip.y + 2 * ch});
        ASSERT_FALSE(HasFatalFailure());
        const RECT after = screen_rect(upper);
        EXPECT_NEAR(after.bottom - after.top, before.bottom - before.top + 2 * ch, 2) << "the splitter did not size the list";
        EXPECT_GT(app_settings.freqht_brszlist, 0.0f);
        dragged = after.bottom - after.top;
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        choose(TOOL_PENCIL);
        ASSERT_FALSE(HasFatalFailure());
        HWND upper = tool_param_control(BRUSH_ID_SIZE_LIST_UPPER);
        ASSERT_NE(upper, nullptr);
        ASSERT_TRUE(IsWindowVisible(upper)) << "the restart did not keep the list at the top";
        const RECT r = screen_rect(upper);
        EXPECT_NEAR(r.bottom - r.top, dragged, 1) << "the list's height did not survive the restart";
    });
}
