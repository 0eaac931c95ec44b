// Views of several canvases in the program in this process, as a user meets
// them: a canvas opened or made after another one comes to the front of the
// canvas area, is the current and active view, and a real mouse drag over
// it through the X server paints that canvas, which the screen then shows.
// The view's caption and the View menu's list of open views name the file
// and the zoom the view shows. Closing the current view makes the one left
// in front current.
#include "app/tests/canvas_program.h"
#include "app/tests/png_image.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/recent.h"
#include "document/layer.h"
#include "fileviewer/pathlist.h"
#include "foundation/msgtab.h"
#include "toolkit/menubar.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "view/navigator.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

// Opaque files of one colour each: the screen tells the canvases apart.
constexpr u32 k_red = 0xFFD02020, k_blue = 0xFF2040D0;

bool png_solid(const std::wstring& path, u32 w, u32 h, u32 argb)
{
    return png_write_file(path, Image{w, h, std::vector<u32>((size_t)w * h, argb)});
}

u32 luma(u32 c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

// How many pixels of the shot are near the colour (within a margin the
// display's colour conversion may take).
size_t near_count(const ScreenShot& s, u32 rgb)
{
    size_t n = 0;
    for (u32 p : s.pixels) {
        i32 worst = 0;
        for (int sh = 0; sh < 24; sh += 8) {
            const i32 d = std::abs((i32)(p >> sh & 255) - (i32)(rgb >> sh & 255));
            worst = d > worst ? d : worst;
        }
        n += worst <= 24;
    }
    return n;
}

std::vector<u64> layer_of(Canvas* c) { return pixels_of(c->current_layer, c->width, c->height); }

size_t changed(const std::vector<u64>& a, const std::vector<u64>& b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n;
}

// The caption text of a window.
std::wstring caption_of(HWND w)
{
    wchar_t t[512] = {};
    GetWindowTextW(w, t, 512);
    return t;
}

// The View submenu, prepared as the main window prepares it when the user
// opens the menu (null without one).
HMENU prepared_view_menu()
{
    HMENU bar = win_menu_bar_menu(app_main_window);
    const StringId view = ui_text_id(L"FuncCat_View");
    HMENU menu = nullptr;
    for (int i = 0; bar && i < GetMenuItemCount(bar) && !menu; i++) {
        HMENU sub = GetSubMenu(bar, i);
        MENUINFO mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIM_MENUDATA;
        if (sub && GetMenuInfo(sub, &mi) && mi.dwMenuData == view) menu = sub;
    }
    if (menu) SendMessageW(app_main_window, WM_INITMENUPOPUP, (WPARAM)menu, 0);
    return menu;
}

// The labels of the View submenu's list of open views; with checked_only,
// those it marks as the current view.
std::vector<std::wstring> open_views_labels(bool checked_only = false)
{
    std::vector<std::wstring> out;
    HMENU menu = prepared_view_menu();
    if (!menu) return out;
    for (UINT id = VIEW_MENU_FIRST; id < VIEW_MENU_FIRST + VIEW_MENU_MAX; id++) {
        wchar_t label[400];
        if (GetMenuStringW(menu, id, label, 400, MF_BYCOMMAND) <= 0) continue;
        if (!checked_only || (GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED)) out.push_back(label);
    }
    return out;
}

std::wstring zoom_text(const ViewRecord* v)
{
    wchar_t z[40];
    swprintf(z, 40, L" (%.4g%%)", v->transform.zoom / 655.36);
    return z;
}

// The view's frame above its client area, as the screen shows it: the
// skinned caption with its text.
ScreenShot caption_pixels(HWND w)
{
    program_pump(100);
    RECT wr, cr;
    GetWindowRect(w, &wr);
    GetClientRect(w, &cr);
    MapWindowPoints(w, nullptr, (POINT*)&cr, 2);
    return screen_shot({wr.left, wr.top, wr.right, cr.top});
}

std::wstring save_as_path;

class ProgramViews : public CanvasProgramRun {
protected:
    ScratchDir files;
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        if (HasFatalFailure()) return;
        save_as_path.clear();
        canvas_file_ui = {};
        canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
            if (save_as_path.empty()) return 0;
            wcscpy(path, save_as_path.c_str());
            return 1;
        };
    }
    void TearDown() override
    {
        canvas_file_ui = {};
        CanvasProgramRun::TearDown();
    }
};

} // namespace

// A second canvas, opened from a file or made with File_New, over a first
// one opened from a file: its view is in front (the pointer over it finds
// it, the screen shows its colour and none of the first canvas's red), it is
// the current and the active view, and the main window's title names it. A
// real drag over it paints the second canvas, not the first, and the screen
// shows the stroke. (The new view stayed behind the first one: the screen
// showed the first canvas, and the drag went to it.)
TEST_F(ProgramViews, NewCanvasViewComesToTheFrontAndTakesTheStroke)
{
    const std::wstring first = files.file(L"first-red.png");
    const std::wstring second = files.file(L"second-blue.png");
    ASSERT_TRUE(png_solid(first, 420, 320, k_red));
    ASSERT_TRUE(png_solid(second, 300, 220, k_blue));
    struct Case {
        const char* name;
        bool open_file; // else File_New with the dialog answered
        u32 shown;      // the colour the second canvas shows
    };
    const Case cases[] = {{"second file opened", true, k_blue & 0xFFFFFF}, {"File_New", false, 0xFFFFFF}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run([&] {
            ASSERT_EQ(canvas_open_path(first.c_str()), CANVAS_FILE_DONE);
            Canvas* c1 = app_current_canvas;
            ASSERT_NE(c1, nullptr);
            ViewRecord* v1 = c1->views.first;
            ASSERT_NE(v1, nullptr);
            ASSERT_FALSE(v1->floating) << "the views are docked in the main window";
            ASSERT_TRUE(program_settle());
            if (k.open_file) {
                ASSERT_EQ(canvas_open_path(second.c_str()), CANVAS_FILE_DONE);
            } else {
                new_width = 300;
                new_height = 220;
                command_run(id_of(L"File_New"));
            }
            Canvas* c2 = app_current_canvas;
            ASSERT_NE(c2, nullptr);
            ASSERT_NE(c2, c1);
            ViewRecord* v2 = c2->views.first;
            ASSERT_NE(v2, nullptr);
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(view_current(), v2);
            EXPECT_EQ(view_active, v2);
            EXPECT_NE(title_of_main().find(c2->file_name), std::wstring::npos) << narrow(title_of_main());

            // The screen over the new view's client area shows the new
            // canvas, not the first.
            RECT rc;
            GetClientRect(v2->window, &rc);
            POINT mid = {rc.right / 2, rc.bottom / 2};
            ClientToScreen(v2->window, &mid);
            EXPECT_EQ(WindowFromPoint(mid), v2->window) << "the new view is not in front";
            const ScreenShot shown = settled_view(v2);
            ASSERT_GT(shown.pixels.size(), 0u);
            EXPECT_GT(near_count(shown, k.shown), shown.pixels.size() / 2) << "the new canvas is not on the screen";
            EXPECT_EQ(near_count(shown, k_red & 0xFFFFFF), 0u) << "the first canvas shows over the new view";

            // The pointer away from the canvases, then a real drag over the
            // new view with the start's Pencil.
            ToolRecord* tool = tool_current();
            ASSERT_NE(tool, nullptr);
            ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
            RECT mr;
            GetWindowRect(app_main_window, &mr);
            const POINT rest = {mr.right - 12, mr.bottom - 12};
            SetCursorPos(rest.x, rest.y);
            ASSERT_TRUE(pointer_to(rest, 60));
            const std::vector<u64> first_before = layer_of(c1), second_before = layer_of(c2);
            const ScreenShot before = settled_view(v2);
            std::vector<std::pair<double, double>> path;
            for (int i = 0; i <= 10; i++) path.push_back({40 + 22 * i, 110 + 50 * std::sin(i / 2.0)});
            mouse_drag(v2, path);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(pointer_to(rest, 60));
            const ScreenShot after = settled_view(v2);
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";
            EXPECT_GT(changed(layer_of(c2), second_before), 100u) << "the drag did not paint the new canvas";
            EXPECT_EQ(changed(layer_of(c1), first_before), 0u) << "the drag painted the first canvas";
            EXPECT_EQ(view_current(), v2);
            ASSERT_EQ(before.pixels.size(), after.pixels.size());
            size_t darker = 0;
            for (size_t i = 0; i < after.pixels.size(); i++)
                darker += luma(after.pixels[i]) + 40 < luma(before.pixels[i]);
            EXPECT_GT(darker, 100u) << "the screen does not show the stroke on the new view";
        });
        boxes.clear();
    }
}

// After Save As the view's caption names the file it was saved to, as the
// main window's title does, with the view's zoom (it kept "NewCanvas1");
// the View menu's list of open views shows each view's own zoom, also when
// it is not 100 % (it showed "(100%)" for every view).
TEST_F(ProgramViews, CaptionAndOpenViewsFollowTheFileAndTheZoom)
{
    save_as_path = files.file(L"saved-as.nev2");
    const std::wstring big = files.file(L"big.png");
    ASSERT_TRUE(png_solid(big, 2400, 1800, k_blue));
    run([&] {
        new_width = 320;
        new_height = 240;
        command_run(id_of(L"File_New"));
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(program_settle());
        const std::wstring made = c->file_name;
        EXPECT_EQ(caption_of(v->window), made + zoom_text(v));
        const ScreenShot drawn = caption_pixels(v->window);
        ASSERT_GT(drawn.pixels.size(), 0u) << "the view has no caption";

        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        const ScreenShot redrawn = caption_pixels(v->window);
        ASSERT_EQ(redrawn.pixels.size(), drawn.pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < drawn.pixels.size(); i++) differ += redrawn.pixels[i] != drawn.pixels[i];
        EXPECT_GT(differ, 0u) << "the caption on the screen kept its text";
        EXPECT_NE(title_of_main().find(L"saved-as.nev2"), std::wstring::npos) << narrow(title_of_main());
        const std::wstring caption = caption_of(v->window);
        EXPECT_EQ(caption.find(made), std::wstring::npos) << narrow(caption);
        EXPECT_EQ(caption, save_as_path + zoom_text(v)) << narrow(caption);

        // The view zoomed to 200 %; then a canvas larger than the area,
        // fitted below 100 %.
        view_set_zoom(v, 0x20000, nullptr);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(v->transform.zoom, 0x20000u);
        EXPECT_EQ(caption_of(v->window), save_as_path + L" (200%)");
        ASSERT_EQ(canvas_open_path(big.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        ViewRecord* fitted = app_current_canvas->views.first;
        ASSERT_NE(fitted, nullptr);
        ASSERT_LT(fitted->transform.zoom, 0x10000u);
        EXPECT_EQ(caption_of(fitted->window), big + zoom_text(fitted));
        const std::vector<std::wstring> labels = open_views_labels();
        ASSERT_EQ(labels.size(), 2u);
        const auto ends_with = [](const std::wstring& s, const std::wstring& end) {
            return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
        };
        EXPECT_TRUE(ends_with(labels[0], L"saved-as.nev2 (200%)")) << narrow(labels[0]);
        EXPECT_TRUE(ends_with(labels[1], L"big.png" + zoom_text(fitted))) << narrow(labels[1]);
        EXPECT_FALSE(ends_with(labels[1], L" (100%)")) << narrow(labels[1]);
    });
}

namespace {

enum class CloseBy { file_close, close_button, ctrl_w };

// Fatal failures of the running test so far (its cases run one after the
// other: an earlier case's failure is not this one's).
int fatal_failures()
{
    const testing::TestResult* r = testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); i++) n += r->GetTestPartResult(i).fatally_failed();
    return n;
}

// A real click on the close button of the view's skinned caption: the first
// point from the top right of its frame that hit-tests as one.
bool click_close_button(const ViewRecord* v)
{
    RECT wr;
    GetWindowRect(v->window, &wr);
    for (i32 y = wr.top + 2; y < wr.top + 40; y += 2)
        for (i32 x = wr.right - 2; x > wr.right - 100; x -= 2)
            if (SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTCLOSE)
                return xdo_pointer(POINT{x, y}, "click 1");
    return false;
}

// Ctrl+W on the real keyboard, typed into the main window as the X
// server's focus window (a click on its caption makes it that).
bool type_ctrl_w()
{
    SetForegroundWindow(app_main_window);
    RECT frame;
    GetWindowRect(app_main_window, &frame);
    if (!xdo_pointer(POINT{(frame.left + frame.right) / 2, frame.top + 8}, "click 1")) return false;
    program_pump_until([] { return GetForegroundWindow() == app_main_window; });
    program_settle();
    return xdo_run("keydown ctrl key w keyup ctrl");
}

} // namespace

// With two canvases, or two views of one canvas, closing the current view
// makes the view left in front current at once, docked or floating, closed
// with File_Close, the view's own close button or Ctrl+W: it is the active
// view, the main window's title names its canvas, the View menu marks it,
// the navigator shows its canvas, and a real drag over it paints its canvas
// with no click first. (No view was current after the close: the drag
// only made the view current and painted nothing.)
TEST_F(ProgramViews, ClosingTheCurrentViewMakesTheOneLeftCurrent)
{
    const std::wstring first = files.file(L"first-red.png");
    const std::wstring second = files.file(L"second-blue.png");
    ASSERT_TRUE(png_solid(first, 420, 320, k_red));
    ASSERT_TRUE(png_solid(second, 300, 220, k_blue));
    struct Case {
        const char* name;
        u8 floating;
        bool one_canvas; // a second view of the first canvas, else a second canvas
        CloseBy by;
    };
    const Case cases[] = {
        {"docked, File_Close", 0, false, CloseBy::file_close},
        {"docked, close button", 0, false, CloseBy::close_button},
        {"docked, Ctrl+W", 0, false, CloseBy::ctrl_w},
        {"floating, File_Close", 1, false, CloseBy::file_close},
        {"floating, close button", 1, false, CloseBy::close_button},
        {"floating, Ctrl+W", 1, false, CloseBy::ctrl_w},
        {"docked, second view of one canvas, Ctrl+W", 0, true, CloseBy::ctrl_w},
        {"floating, second view of one canvas, close button", 1, true, CloseBy::close_button},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        run([&] {
            const u8 kept_floating = app_settings.floviewf;
            app_settings.floviewf = k.floating;
            ASSERT_EQ(canvas_open_path(first.c_str()), CANVAS_FILE_DONE);
            Canvas* c1 = app_current_canvas;
            ASSERT_NE(c1, nullptr);
            ViewRecord* v1 = c1->views.first;
            ASSERT_NE(v1, nullptr);
            ASSERT_EQ(v1->floating, k.floating);
            ASSERT_TRUE(program_settle());
            if (k.one_canvas) {
                command_run(id_of(k.floating ? L"View_NewFloating" : L"View_New"));
            } else {
                ASSERT_EQ(canvas_open_path(second.c_str()), CANVAS_FILE_DONE);
            }
            app_settings.floviewf = kept_floating;
            ASSERT_TRUE(program_settle());
            ViewRecord* v2 = k.one_canvas ? c1->views.last : app_current_canvas->views.first;
            ASSERT_NE(v2, nullptr);
            ASSERT_NE(v2, v1);
            ASSERT_EQ(v2->floating, k.floating);
            ASSERT_EQ(view_current(), v2);
            ASSERT_EQ(view_active, v2);
            const HWND closed = v2->window;

            switch (k.by) {
            case CloseBy::file_close: command_run(id_of(L"File_Close")); break;
            case CloseBy::close_button: ASSERT_TRUE(click_close_button(v2)) << "no close button on the view"; break;
            case CloseBy::ctrl_w: ASSERT_TRUE(type_ctrl_w()); break;
            }
            program_pump_until([&] { return !IsWindow(closed); });
            ASSERT_TRUE(program_settle());
            ASSERT_FALSE(IsWindow(closed)) << "the view did not close";
            ASSERT_EQ(canvas_count(), 1u);
            ASSERT_EQ(c1->views.first, v1);
            ASSERT_EQ(v1->next, nullptr);

            EXPECT_EQ(view_current(), v1) << "no view is current after the close";
            EXPECT_EQ(view_active, v1);
            EXPECT_EQ(view_active_canvas, c1);
            EXPECT_EQ(app_current_canvas, c1);
            EXPECT_NE(title_of_main().find(c1->file_name), std::wstring::npos) << narrow(title_of_main());
            const std::vector<std::wstring> marked = open_views_labels(true);
            EXPECT_EQ(marked.size(), 1u) << "the View menu marks no open view";
            if (!marked.empty()) {
                EXPECT_NE(marked[0].find(L"first-red.png"), std::wstring::npos) << narrow(marked[0]);
            }
            if (navigator) {
                EXPECT_EQ(navigator->canvas, c1) << "the navigator follows no canvas";
            }

            // A real drag over the view left, the pointer resting away from
            // it before: the stroke lands on its canvas.
            RECT mr;
            GetWindowRect(app_main_window, &mr);
            const POINT rest = {mr.right - 12, mr.bottom - 12};
            ASSERT_TRUE(pointer_to(rest, 60));
            const std::vector<u64> before = layer_of(c1);
            std::vector<std::pair<double, double>> path;
            for (int i = 0; i <= 10; i++) path.push_back({60 + 28 * i, 150 + 60 * std::sin(i / 2.0)});
            const int fatal_before = fatal_failures();
            mouse_drag(v1, path);
            ASSERT_EQ(fatal_failures(), fatal_before) << "the drag did not reach the view";
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";
            EXPECT_GT(changed(layer_of(c1), before), 100u) << "the drag on the view left painted nothing";
            EXPECT_EQ(view_current(), v1);
            // The stroke is an unsaved change: the exit's question is answered No.
        });
        boxes.clear();
    }
}
