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
#include "toolkit/winframe.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "view/navigator.h"
#include "view/viewgeom.h"
#include "view/viewwin.h"

#include <algorithm>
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

// The file opened in the running program: its canvas's first view, once
// the program's work has settled.
void open_settled(const std::wstring& file, ViewRecord** v)
{
    ASSERT_EQ(canvas_open_path(file.c_str()), CANVAS_FILE_DONE);
    ASSERT_NE(app_current_canvas, nullptr);
    *v = app_current_canvas->views.first;
    ASSERT_NE(*v, nullptr);
    ASSERT_TRUE(program_settle());
}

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

// A real drag over the view of an opened file leaves the canvas with
// unsaved changes: the view's caption and the main window's title show the
// " (*)" marker after the file's path, and the screen shows the caption
// redrawn; Save takes the marker away again (the titles read the same
// before and after the stroke, so nothing told a user the painting was not
// saved yet).
TEST_F(ProgramViews, TitlesMarkUnsavedChangesUntilSaved)
{
    const std::wstring file = files.file(L"marked.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    run([&] {
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
        Canvas* c = app_current_canvas;
        rest_pointer(v);
        ASSERT_EQ(caption_of(v->window), file + zoom_text(v)) << "no marker on an unchanged canvas";
        EXPECT_EQ(title_of_main().find(L"(*)"), std::wstring::npos) << narrow(title_of_main());
        const ScreenShot clean = caption_pixels(v->window);
        ASSERT_GT(clean.pixels.size(), 0u) << "the view has no caption";

        const std::vector<u64> before = layer_of(c);
        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 10; i++) path.push_back({40 + 20 * i, 60 + 8 * i});
        mouse_drag(v, path);
        ASSERT_FALSE(HasFatalFailure());
        rest_pointer(v);
        ASSERT_TRUE(program_settle());
        ASSERT_GT(changed(before, layer_of(c)), 50u) << "the drag painted nothing";
        ASSERT_TRUE(canvas_has_changes(c));

        EXPECT_EQ(caption_of(v->window), file + L" (*)" + zoom_text(v)) << narrow(caption_of(v->window));
        EXPECT_NE(title_of_main().find(L" (*)"), std::wstring::npos) << narrow(title_of_main());
        const ScreenShot marked = caption_pixels(v->window);
        ASSERT_EQ(marked.pixels.size(), clean.pixels.size());
        size_t redrawn = 0;
        for (size_t i = 0; i < clean.pixels.size(); i++) redrawn += marked.pixels[i] != clean.pixels[i];
        EXPECT_GT(redrawn, 0u) << "the caption on the screen shows no marker";

        // A PNG path with one layer saves without a question or options.
        ASSERT_EQ(canvas_save(c), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        ASSERT_FALSE(canvas_has_changes(c));
        EXPECT_EQ(caption_of(v->window), file + zoom_text(v)) << narrow(caption_of(v->window));
        EXPECT_EQ(title_of_main().find(L"(*)"), std::wstring::npos) << narrow(title_of_main());
        const ScreenShot saved = caption_pixels(v->window);
        ASSERT_EQ(saved.pixels.size(), clean.pixels.size());
        size_t kept = 0;
        for (size_t i = 0; i < clean.pixels.size(); i++) kept += saved.pixels[i] != clean.pixels[i];
        EXPECT_EQ(kept, 0u) << "the saved canvas's caption differs from the unchanged one's";
    });
    boxes.clear();
}

// A file type that cannot keep all the canvas has (a PNG of two layers)
// marks both titles " (!)" after the save; showing or hiding a layer after
// it adds "-" (" (!-)"), undone by hiding it again; a new step is " (*)"
// alone, whatever else applies.
TEST_F(ProgramViews, TitlesMarkWhatTheSavedFileLacks)
{
    const std::wstring file = files.file(L"layers.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    save_as_path = files.file(L"flat.png");
    run([&] {
        canvas_file_ui.save_options = [](FileJob*, StringId) { return 1; };
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
        Canvas* c = app_current_canvas;
        const auto titles_end_with = [&](const std::wstring& path, const wchar_t* markers, const char* when) {
            EXPECT_EQ(caption_of(v->window), path + markers + zoom_text(v)) << when;
            const std::wstring main = title_of_main(), end = path + markers;
            EXPECT_TRUE(main.size() >= end.size() && main.compare(main.size() - end.size(), end.size(), end) == 0)
                << when << ": " << narrow(main);
        };
        titles_end_with(file, L"", "opened");
        command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->layers.count, 2);
        titles_end_with(file, L" (*)", "a new layer");

        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        titles_end_with(save_as_path, L" (!)", "saved as a PNG of two layers");
        command_run(id_of(L"Layer_ChangeVis"));
        ASSERT_TRUE(program_settle());
        titles_end_with(save_as_path, L" (!-)", "a layer hidden after the save");
        command_run(id_of(L"Layer_ChangeVis"));
        ASSERT_TRUE(program_settle());
        titles_end_with(save_as_path, L" (!)", "shown again, as saved");
        command_run(id_of(L"Layer_ChangeVis"));
        command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        titles_end_with(save_as_path, L" (*)", "hidden, then a new layer");
    });
    boxes.clear();
}

// The layer commands that change what a save compares beside the steps,
// run from the menus as a user does after a save: the selection source
// switched on marks both titles "-" at once (the file kept none), switched
// off takes it away; showing a layer alone is no change of the canvas and
// leaves the titles as they were.
TEST_F(ProgramViews, LayerPanelCommandsAfterASaveMarkTheTitlesAtOnce)
{
    const std::wstring file = files.file(L"source.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    save_as_path = files.file(L"source-flat.png");
    run([&] {
        canvas_file_ui.save_options = [](FileJob*, StringId) { return 1; };
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
        Canvas* c = app_current_canvas;
        command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        const struct {
            const char* what;
            const wchar_t* command;
            const wchar_t* markers;
        } steps[] = {
            {"the selection source on", L"Layer_ExtSrc", L" (!-)"},
            {"the selection source off", L"Layer_ExtSrc", L" (!)"},
            {"the layer shown alone", L"Layer_ShowAlone", L" (!)"},
            {"all shown again", L"Layer_ShowAlone", L" (!)"},
        };
        for (const auto& k : steps) {
            SCOPED_TRACE(k.what);
            const u32 id = id_of(k.command);
            ASSERT_NE(id, 0u);
            // Chosen as the menu does: a WM_COMMAND to the main window.
            SendMessageW(app_main_window, WM_COMMAND, id, 0);
            ASSERT_TRUE(program_settle());
            program_pump(100);
            EXPECT_EQ(caption_of(v->window), save_as_path + k.markers + zoom_text(v));
            const std::wstring main = title_of_main(), end = save_as_path + k.markers;
            EXPECT_TRUE(main.size() >= end.size() && main.compare(main.size() - end.size(), end.size(), end) == 0)
                << narrow(main);
        }
    });
    boxes.clear();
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

namespace {

// The first point of the window (from its top right, over its frame) that
// hit-tests as the code, in screen pixels.
bool caption_button_at(HWND w, LRESULT code, POINT* out)
{
    RECT wr;
    GetWindowRect(w, &wr);
    for (i32 y = wr.top + 2; y < wr.top + 40; y += 2)
        for (i32 x = wr.right - 2; x > wr.left; x -= 2)
            if (SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == code) {
                *out = {x, y};
                return true;
            }
    return false;
}

// The left edge of the leftmost caption button (minimise, maximise, close)
// on the row of the close button, in window pixels; -1 without buttons.
i32 leftmost_button(HWND w)
{
    POINT close;
    if (!caption_button_at(w, HTCLOSE, &close)) return -1;
    RECT wr;
    GetWindowRect(w, &wr);
    i32 left = -1;
    for (i32 x = close.x; x >= wr.left; x--) {
        const LRESULT hit = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(x, close.y));
        if (hit == HTCLOSE || hit == HTMAXBUTTON || hit == HTMINBUTTON) left = x - wr.left;
    }
    return left;
}

// A point of the main window's menu bar over the docked view's button
// (MENU_BAR_HIT_*), in screen pixels.
bool menu_bar_button_at(i32 code, POINT* out)
{
    WININFO* info = win_info(app_main_window);
    if (!info) return false;
    RECT wr;
    GetWindowRect(app_main_window, &wr);
    for (i32 y = 0; y < 80; y++)
        for (i32 x = wr.right - wr.left - 1; x > 0; x--)
            if (menu_bar_button_hit(info, POINT{x, y}) == code) {
                // The button's top right corner: a point a little inside it.
                *out = {wr.left + x - 2, wr.top + y + 2};
                return menu_bar_button_hit(info, POINT{x - 2, y + 2}) == code;
            }
    return false;
}

RECT screen_client(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    MapWindowPoints(w, nullptr, (POINT*)&r, 2);
    return r;
}

bool same_rect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string rect_text(const RECT& r)
{
    char t[80];
    snprintf(t, sizeof t, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return t;
}

} // namespace

// The pointer over each caption button of a view lights that button and
// nothing else: every pixel of the caption that changes lies inside the
// rectangle where the button is hit, and once the pointer is away the caption
// is as it was. (The buttons were drawn left of where they are hit, by their
// distance from the window's right edge: the maximise button showed in the
// minimise button's place, so a click on it minimised the view, and the
// minimise button showed over the caption text.)
TEST_F(ProgramViews, CaptionButtonsLightWhereTheyAreHit)
{
    const std::wstring file = files.file(L"hover-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    run([&] {
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
        // The main window made the X server's focus window by a click on its
        // caption: the view's frame is drawn active, and its buttons light.
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        ASSERT_TRUE(xdo_pointer(POINT{(mr.left + mr.right) / 2, mr.top + 8}, "click 1"));
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        ASSERT_EQ(GetForegroundWindow(), app_main_window);
        const POINT rest = {mr.right - 12, mr.bottom - 12};
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        const ScreenShot resting = caption_pixels(v->window);
        ASSERT_GT(resting.pixels.size(), 0u);
        RECT wr;
        GetWindowRect(v->window, &wr);
        const struct {
            const char* name;
            LRESULT code;
        } buttons[] = {{"minimise", HTMINBUTTON}, {"maximise", HTMAXBUTTON}, {"close", HTCLOSE}};
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.name);
            POINT corner;
            ASSERT_TRUE(caption_button_at(v->window, b.code, &corner));
            // The button's hit rectangle on the caption's rows, in shot pixels.
            const i32 y = corner.y - wr.top;
            i32 left = corner.x - wr.left, right = left;
            while (left > 0 && SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(wr.left + left - 1, corner.y)) == b.code) left--;
            while (SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(wr.left + right + 1, corner.y)) == b.code) right++;
            i32 top = y, bottom = y;
            while (top > 0 && SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(corner.x, wr.top + top - 1)) == b.code) top--;
            while (bottom < resting.height - 1 &&
                   SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(corner.x, wr.top + bottom + 1)) == b.code)
                bottom++;
            ASSERT_TRUE(pointer_to(POINT{wr.left + (left + right) / 2, wr.top + (top + bottom) / 2}, 150));
            const ScreenShot hot = caption_pixels(v->window);
            ASSERT_EQ(hot.pixels.size(), resting.pixels.size());
            size_t inside = 0, outside = 0;
            for (i32 py = 0; py < hot.height; py++)
                for (i32 px = 0; px < hot.width; px++)
                    if (hot.at(px, py) != resting.at(px, py))
                        (px >= left && px <= right && py >= top && py <= bottom ? inside : outside)++;
            EXPECT_GT(inside, 0u) << "the button under the pointer is not lit";
            EXPECT_EQ(outside, 0u) << "pixels outside the button's rectangle (" << left << ".." << right << ", " << top
                                   << ".." << bottom << ") changed";
            ASSERT_TRUE(pointer_to(rest, 150));
            const ScreenShot after = caption_pixels(v->window);
            EXPECT_EQ(after.pixels, resting.pixels) << "the caption did not come back to rest";
        }
    });
}

// A real click on a docked view's maximise button makes the view fill the
// canvas area without its caption, the canvas shown over it and the view's
// buttons in the main window's menu bar; a real click on the restore button
// there gives the view back its place, size and caption. A click on the
// minimise button makes it a strip and one on the strip's restore button
// gives it back. Either way the screen then shows the caption as it was
// before, no button lit with the pointer elsewhere. (The maximise button
// minimised the view; after a restore its caption kept a piece of scroll bar
// over the maximise button and a lit minimise button.)
TEST_F(ProgramViews, MaximiseAndMinimiseButtonsAndRestore)
{
    const std::wstring file = files.file(L"maximised-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    for (const bool maximise : {true, false}) {
        SCOPED_TRACE(maximise ? "maximise" : "minimise");
        run([&] {
            ViewRecord* v = nullptr;
            ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
            ASSERT_FALSE(v->floating);
            const HWND area = GetParent(v->window);
            ASSERT_NE(area, nullptr);
            RECT mr;
            GetWindowRect(app_main_window, &mr);
            const POINT rest = {mr.right - 12, mr.bottom - 12};
            ASSERT_TRUE(pointer_to(rest, 60));
            RECT normal;
            GetWindowRect(v->window, &normal);
            const ScreenShot caption_before = caption_pixels(v->window);
            ASSERT_GT(caption_before.pixels.size(), 0u);

            POINT at;
            ASSERT_TRUE(caption_button_at(v->window, maximise ? HTMAXBUTTON : HTMINBUTTON, &at)) << "no such button";
            ASSERT_TRUE(xdo_pointer(at, "click 1"));
            program_pump_until([&] { return IsZoomed(v->window) || IsIconic(v->window); });
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            RECT wr;
            GetWindowRect(v->window, &wr);
            if (maximise) {
                EXPECT_FALSE(IsIconic(v->window)) << "the maximise button minimised the view";
                ASSERT_TRUE(IsZoomed(v->window));
                EXPECT_TRUE(IsWindowVisible(v->window));
                const RECT filled = screen_client(area);
                EXPECT_TRUE(same_rect(wr, filled)) << rect_text(wr) << " in the area " << rect_text(filled);
                // No caption, no buttons of its own: at most the thin inner
                // border above the client area.
                const RECT client = screen_client(v->window);
                EXPECT_LE(client.top - wr.top, 2) << "the maximised view kept its caption";
                POINT own;
                EXPECT_FALSE(caption_button_at(v->window, HTMAXBUTTON, &own) || caption_button_at(v->window, HTCLOSE, &own))
                    << "the maximised view kept its caption buttons";
                EXPECT_EQ(view_current(), v);
                // The screen over the middle of the area shows the canvas.
                const POINT mid = {(filled.left + filled.right) / 2, (filled.top + filled.bottom) / 2};
                EXPECT_EQ(WindowFromPoint(mid), v->window);
                const ScreenShot middle = settled_view(v);
                EXPECT_GT(near_count(middle, k_red & 0xFFFFFF), 300u * 220 / 2) << "the canvas is not on the screen";
                ASSERT_TRUE(menu_bar_button_at(MENU_BAR_HIT_RESTORE, &at)) << "no restore button in the menu bar";
            } else {
                ASSERT_TRUE(IsIconic(v->window));
                // The strip's first button restores it.
                ASSERT_TRUE(caption_button_at(v->window, HTMINBUTTON, &at)) << "no restore button on the strip";
            }
            ASSERT_TRUE(xdo_pointer(at, "click 1"));
            program_pump_until([&] { return !IsZoomed(v->window) && !IsIconic(v->window); });
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            EXPECT_FALSE(IsZoomed(v->window));
            EXPECT_FALSE(IsIconic(v->window));
            GetWindowRect(v->window, &wr);
            EXPECT_TRUE(same_rect(wr, normal)) << rect_text(wr) << " was " << rect_text(normal);
            EXPECT_EQ(win_menu_bar_child(app_main_window), nullptr) << "the menu bar kept the view's buttons";
            const ScreenShot caption_after = caption_pixels(v->window);
            ASSERT_EQ(caption_after.pixels.size(), caption_before.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < caption_after.pixels.size(); i++)
                differ += caption_after.pixels[i] != caption_before.pixels[i];
            EXPECT_EQ(differ, 0u) << "the restored caption shows other pixels than before";
        });
        boxes.clear();
    }
}

// On a view too narrow for its caption text the text ends before the
// caption buttons: the caption's pixels from 4 pixels left of the leftmost
// button are those of the same caption without a text, and without its text
// the caption is plain from where the text begins to there (no button drawn
// in the text's room). (The minimise button showed in the middle of the
// text.)
TEST_F(ProgramViews, CaptionTextEndsBeforeTheButtons)
{
    const std::wstring file = files.file(L"a-rather-long-file-name-for-a-narrow-view.png");
    ASSERT_TRUE(png_solid(file, 200, 150, k_red));
    run([&] {
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v));
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        ASSERT_TRUE(pointer_to(POINT{mr.right - 12, mr.bottom - 12}, 60));
        // As opened, then narrower and wider.
        for (const i32 width : {0, 180, 300, 420}) {
            SCOPED_TRACE(width);
            if (width) SetWindowPos(v->window, nullptr, 0, 0, width, 260, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            ASSERT_TRUE(program_settle());
            const i32 buttons = leftmost_button(v->window);
            ASSERT_GT(buttons, 4) << "no caption buttons";
            const ScreenShot with_text = caption_pixels(v->window);
            wchar_t title[512];
            GetWindowTextW(v->window, title, 512);
            SetWindowTextW(v->window, L"");
            RedrawWindow(v->window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
            const ScreenShot without = caption_pixels(v->window);
            SetWindowTextW(v->window, title);
            RedrawWindow(v->window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
            ASSERT_EQ(with_text.pixels.size(), without.pixels.size());
            ASSERT_GT(with_text.width, buttons);
            size_t text_left = 0, under_buttons = 0;
            for (i32 y = 0; y < with_text.height; y++)
                for (i32 x = 0; x < with_text.width; x++) {
                    const bool differs = with_text.at(x, y) != without.at(x, y);
                    (x < buttons - 4 ? text_left : under_buttons) += differs;
                }
            EXPECT_GT(text_left, 20u) << "no caption text on the screen";
            EXPECT_EQ(under_buttons, 0u) << "the caption text runs on to the buttons at x >= " << buttons - 4;
            // The text's room: from its first column to 4 pixels left of the
            // buttons, on the rows of the buttons.
            i32 first = with_text.width;
            for (i32 y = 0; y < with_text.height; y++)
                for (i32 x = 0; x < with_text.width; x++)
                    if (with_text.at(x, y) != without.at(x, y)) first = std::min(first, x);
            ASSERT_LT(first, buttons - 4);
            POINT close;
            ASSERT_TRUE(caption_button_at(v->window, HTCLOSE, &close));
            RECT wr;
            GetWindowRect(v->window, &wr);
            i32 top = close.y - wr.top, bottom = top;
            while (top > 0 && SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(close.x, wr.top + top - 1)) == HTCLOSE) top--;
            while (bottom < with_text.height - 1 &&
                   SendMessageW(v->window, WM_NCHITTEST, 0, MAKELPARAM(close.x, wr.top + bottom + 1)) == HTCLOSE)
                bottom++;
            size_t marked = 0;
            for (i32 y = top; y <= bottom; y++)
                for (i32 x = first; x < buttons - 4; x++) marked += without.at(x, y) != without.at(first, y);
            EXPECT_EQ(marked, 0u) << "something is drawn in the text's room " << first << ".." << buttons - 4;
        }
    });
}

// View_New puts the new view of the canvas one cascade step (26 pixels at
// 100 % scale) right of and below the first, with the same size, and it is
// in front. (It lay exactly on top of the first one.)
TEST_F(ProgramViews, NewViewIsCascadedFromTheFirst)
{
    const std::wstring file = files.file(L"cascade-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    run([&] {
        ViewRecord* v1 = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(file, &v1));
        Canvas* c = app_current_canvas;
        command_run(id_of(L"View_New"));
        ASSERT_TRUE(program_settle());
        ViewRecord* v2 = c->views.last;
        ASSERT_NE(v2, v1);
        ASSERT_EQ(view_current(), v2);
        const WININFO* info = win_info(GetParent(v1->window));
        ASSERT_TRUE(info && info->ui_context);
        const i32 step = 26 * info->ui_context->scale / 256;
        RECT r1, r2;
        GetWindowRect(v1->window, &r1);
        GetWindowRect(v2->window, &r2);
        EXPECT_EQ(r2.left - r1.left, step) << rect_text(r1) << " " << rect_text(r2);
        EXPECT_EQ(r2.top - r1.top, step) << rect_text(r1) << " " << rect_text(r2);
        EXPECT_EQ(r2.right - r2.left, r1.right - r1.left);
        EXPECT_EQ(r2.bottom - r2.top, r1.bottom - r1.top);
        const POINT corner = {r2.left + (r2.right - r2.left) / 2, r2.top + (r2.bottom - r2.top) / 2};
        EXPECT_EQ(WindowFromPoint(corner), v2->window);
    });
}

namespace {

enum class Then { open_canvas, new_view, ctrl_tab, ctrl_w, bar_close, file_close };

// Keys on the real keyboard, typed into the main window as the X server's
// focus window (a click on its caption makes it that).
bool type_keys(const char* keys)
{
    SetForegroundWindow(app_main_window);
    RECT frame;
    GetWindowRect(app_main_window, &frame);
    if (!xdo_pointer(POINT{(frame.left + frame.right) / 2, frame.top + 8}, "click 1")) return false;
    program_pump_until([] { return GetForegroundWindow() == app_main_window; });
    program_settle();
    return xdo_run(keys);
}

} // namespace

// While a docked view is maximised, the docked view that becomes current
// takes its place, however it becomes current: a canvas opened, View_New,
// Ctrl+Tab to the other view, or the maximised view closed with Ctrl+W, the
// menu bar's close button or File_Close. The view now current fills the
// canvas area without its caption, the screen shows its canvas, the menu
// bar's buttons are its own, and the one it replaced (when it is still
// open) has its caption and its place back. (A new view, or the view
// Ctrl+Tab went to, was shown in its caption frame over the maximised one,
// the menu bar's buttons still the hidden view's; after a close the view
// left was shown in its frame with no buttons in the bar.)
TEST_F(ProgramViews, TheViewMadeCurrentTakesTheMaximisedPlace)
{
    const std::wstring first = files.file(L"first-red.png");
    const std::wstring second = files.file(L"second-blue.png");
    ASSERT_TRUE(png_solid(first, 300, 220, k_red));
    ASSERT_TRUE(png_solid(second, 260, 200, k_blue));
    const struct {
        const char* name;
        Then then;
    } cases[] = {{"canvas opened", Then::open_canvas}, {"View_New", Then::new_view},   {"Ctrl+Tab", Then::ctrl_tab},
                 {"Ctrl+W", Then::ctrl_w},             {"bar close", Then::bar_close}, {"File_Close", Then::file_close}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        run([&] {
            ASSERT_EQ(canvas_open_path(first.c_str()), CANVAS_FILE_DONE);
            Canvas* c1 = app_current_canvas;
            ViewRecord* v1 = c1->views.first;
            ASSERT_NE(v1, nullptr);
            ASSERT_FALSE(v1->floating);
            const bool two_first = k.then != Then::open_canvas && k.then != Then::new_view;
            if (two_first) {
                ASSERT_EQ(canvas_open_path(second.c_str()), CANVAS_FILE_DONE);
            }
            ASSERT_TRUE(program_settle());
            // The view to maximise is the current one: the first, or the
            // second canvas's.
            ViewRecord* shown = view_current();
            ASSERT_NE(shown, nullptr);
            ASSERT_EQ(shown, two_first ? app_current_canvas->views.first : v1);
            const HWND area = GetParent(shown->window);
            RECT mr;
            GetWindowRect(app_main_window, &mr);
            const POINT rest = {mr.right - 12, mr.bottom - 12};
            ASSERT_TRUE(pointer_to(rest, 60));
            RECT normal;
            GetWindowRect(shown->window, &normal);
            POINT at;
            ASSERT_TRUE(caption_button_at(shown->window, HTMAXBUTTON, &at));
            ASSERT_TRUE(xdo_pointer(at, "click 1"));
            program_pump_until([&] { return IsZoomed(shown->window) != 0; });
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            ASSERT_TRUE(IsZoomed(shown->window));
            ASSERT_EQ(win_menu_bar_child(app_main_window), shown->window);

            const HWND shown_window = shown->window;
            ViewRecord* expected = nullptr; // the view to be current and maximised after
            u32 colour = k_red;
            switch (k.then) {
            case Then::open_canvas:
                ASSERT_EQ(canvas_open_path(second.c_str()), CANVAS_FILE_DONE);
                expected = app_current_canvas->views.first;
                colour = k_blue;
                break;
            case Then::new_view:
                command_run(id_of(L"View_New"));
                expected = c1->views.last;
                break;
            case Then::ctrl_tab:
                ASSERT_TRUE(type_keys("keydown ctrl key Tab keyup ctrl"));
                expected = v1;
                break;
            case Then::ctrl_w: ASSERT_TRUE(type_keys("keydown ctrl key w keyup ctrl")); break;
            case Then::bar_close:
                ASSERT_TRUE(menu_bar_button_at(MENU_BAR_HIT_CLOSE, &at)) << "no close button in the menu bar";
                ASSERT_TRUE(xdo_pointer(at, "click 1"));
                break;
            case Then::file_close: command_run(id_of(L"File_Close")); break;
            }
            const bool closes = !expected;
            if (closes) {
                expected = v1;
                program_pump_until([&] { return !IsWindow(shown_window); });
                ASSERT_FALSE(IsWindow(shown_window)) << "the maximised view did not close";
            }
            ASSERT_NE(expected, nullptr);
            ASSERT_NE(expected, shown);
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(view_current(), expected);
            EXPECT_TRUE(IsZoomed(expected->window)) << "the view made current is not maximised";
            EXPECT_EQ(win_menu_bar_child(app_main_window), expected->window) << "the menu bar's buttons are another view's";
            RECT wr;
            GetWindowRect(expected->window, &wr);
            const RECT filled = screen_client(area);
            EXPECT_TRUE(same_rect(wr, filled)) << rect_text(wr) << " in the area " << rect_text(filled);
            const RECT client = screen_client(expected->window);
            EXPECT_LE(client.top - wr.top, 2) << "the view made current shows its caption";
            const POINT mid = {(filled.left + filled.right) / 2, (filled.top + filled.bottom) / 2};
            EXPECT_EQ(WindowFromPoint(mid), expected->window) << "another window is in front";
            const ScreenShot middle = settled_view(expected);
            EXPECT_GT(near_count(middle, colour & 0xFFFFFF), (size_t)expected->canvas->width * expected->canvas->height / 2)
                << "its canvas is not on the screen";
            if (colour != k_red) {
                EXPECT_EQ(near_count(middle, k_red & 0xFFFFFF), 0u) << "the view replaced shows over it";
            }
            if (!closes) {
                EXPECT_FALSE(IsZoomed(shown_window)) << "the view replaced stays maximised";
                RECT back;
                GetWindowRect(shown_window, &back);
                EXPECT_TRUE(same_rect(back, normal)) << rect_text(back) << " was " << rect_text(normal);
            }
        });
        boxes.clear();
    }
}

namespace {

// The rectangle of the view's pixels near the colour in a shot of its
// client area, in shot pixels (empty without any). The main window's other
// children over the canvas area (the navigator panel, which shows the
// canvas too) are left out.
RECT colour_box(const ScreenShot& s, const ViewRecord* v, u32 rgb)
{
    const RECT client = screen_client(v->window);
    std::vector<RECT> over;
    for (HWND w = GetWindow(GetWindow(app_main_window, GW_CHILD), GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
        if (!IsWindowVisible(w) || IsChild(w, v->window)) continue;
        RECT r;
        GetWindowRect(w, &r);
        OffsetRect(&r, -client.left, -client.top);
        over.push_back(r);
    }
    RECT box = {s.width, s.height, 0, 0};
    for (i32 y = 0; y < s.height; y++)
        for (i32 x = 0; x < s.width; x++) {
            const POINT at = {x, y};
            if (std::any_of(over.begin(), over.end(), [&](const RECT& r) { return PtInRect(&r, at); })) continue;
            const u32 p = s.at(x, y);
            i32 worst = 0;
            for (int sh = 0; sh < 24; sh += 8) worst = std::max(worst, std::abs((i32)(p >> sh & 255) - (i32)(rgb >> sh & 255)));
            if (worst > 24) continue;
            box.left = std::min<LONG>(box.left, x), box.top = std::min<LONG>(box.top, y);
            box.right = std::max<LONG>(box.right, x + 1), box.bottom = std::max<LONG>(box.bottom, y + 1);
        }
    return box;
}

enum class Before { maximise, main_resized, restored, minimised_restored_maximised };

} // namespace

// A real drag over a view that was maximised (after the main window changed
// size, restored again, or minimised, restored and maximised) paints the
// canvas where the screen shows the pointer: the canvas is found on the
// screen by its colour, the drag crosses its middle, and the pixels the
// stroke changed lie under that line, which the screen then shows darker.
// The navigator follows the view. After a main window's size change the
// maximised view fills the new area, and a restore gives it back the place
// it had before it was maximised.
TEST_F(ProgramViews, AStrokeOnAMaximisedViewLandsUnderThePointer)
{
    const std::wstring file = files.file(L"stroke-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    const struct {
        const char* name;
        Before before;
    } cases[] = {{"maximised", Before::maximise},
                 {"main window resized", Before::main_resized},
                 {"maximised and restored", Before::restored},
                 {"minimised, restored, maximised", Before::minimised_restored_maximised}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        RECT main_before;
        run([&] {
            GetWindowRect(app_main_window, &main_before);
            ASSERT_EQ(canvas_open_path(file.c_str()), CANVAS_FILE_DONE);
            Canvas* c = app_current_canvas;
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            ASSERT_FALSE(v->floating);
            ASSERT_TRUE(program_settle());
            const HWND area = GetParent(v->window);
            const auto rest = [] {
                RECT mr;
                GetWindowRect(app_main_window, &mr);
                return POINT{mr.right - 12, mr.bottom - 12};
            };
            ASSERT_TRUE(pointer_to(rest(), 60));
            RECT normal;
            GetWindowRect(v->window, &normal);
            const auto click = [&](HWND w, LRESULT code) {
                POINT at;
                ASSERT_TRUE(caption_button_at(w, code, &at)) << "no button " << code;
                ASSERT_TRUE(xdo_pointer(at, "click 1"));
                program_pump_until([&] { return IsZoomed(w) || IsIconic(w); });
                ASSERT_TRUE(pointer_to(rest(), 60));
                ASSERT_TRUE(program_settle());
            };
            const auto restore_from_bar = [&] {
                POINT at;
                ASSERT_TRUE(menu_bar_button_at(MENU_BAR_HIT_RESTORE, &at)) << "no restore button in the menu bar";
                ASSERT_TRUE(xdo_pointer(at, "click 1"));
                program_pump_until([&] { return !IsZoomed(v->window); });
                ASSERT_TRUE(pointer_to(rest(), 60));
                ASSERT_TRUE(program_settle());
            };
            if (k.before == Before::minimised_restored_maximised) {
                click(v->window, HTMINBUTTON);
                ASSERT_TRUE(IsIconic(v->window));
                POINT at;
                ASSERT_TRUE(caption_button_at(v->window, HTMINBUTTON, &at)) << "no restore button on the strip";
                ASSERT_TRUE(xdo_pointer(at, "click 1"));
                program_pump_until([&] { return !IsIconic(v->window); });
                ASSERT_TRUE(pointer_to(rest(), 60));
                ASSERT_TRUE(program_settle());
                RECT back;
                GetWindowRect(v->window, &back);
                EXPECT_TRUE(same_rect(back, normal)) << rect_text(back) << " was " << rect_text(normal);
            }
            ASSERT_NO_FATAL_FAILURE(click(v->window, HTMAXBUTTON));
            ASSERT_TRUE(IsZoomed(v->window));
            if (k.before == Before::main_resized) {
                SetWindowPos(app_main_window, nullptr, main_before.left, main_before.top, main_before.right - main_before.left - 90,
                             main_before.bottom - main_before.top - 70, SWP_NOZORDER | SWP_NOACTIVATE);
                ASSERT_TRUE(pointer_to(rest(), 60));
                ASSERT_TRUE(program_settle());
                RECT wr;
                GetWindowRect(v->window, &wr);
                const RECT filled = screen_client(area);
                EXPECT_TRUE(same_rect(wr, filled)) << rect_text(wr) << " in the area " << rect_text(filled);
            }
            if (k.before == Before::restored) {
                ASSERT_NO_FATAL_FAILURE(restore_from_bar());
                ASSERT_FALSE(IsZoomed(v->window));
            }

            // The canvas on the screen, and a drag across its middle.
            ScreenShot shown = settled_view(v);
            const RECT client = screen_client(v->window);
            const RECT box = colour_box(shown, v, k_red & 0xFFFFFF);
            ASSERT_GT(box.right - box.left, 100) << "the canvas is not on the screen";
            ASSERT_GT(box.bottom - box.top, 80) << "the canvas is not on the screen";
            const double sx = (double)(box.right - box.left) / c->width, sy = (double)(box.bottom - box.top) / c->height;
            const i32 row = (box.top + box.bottom) / 2, x0 = box.left + (box.right - box.left) / 4,
                      x1 = box.right - (box.right - box.left) / 4;
            const std::vector<u64> before = layer_of(c);
            ASSERT_TRUE(pointer_to(POINT{client.left + x0, client.top + row}, 80));
            ASSERT_TRUE(button("mousedown 1"));
            for (int i = 1; i <= 8; i++) ASSERT_TRUE(pointer_to(POINT{client.left + x0 + (x1 - x0) * i / 8, client.top + row}, 40));
            ASSERT_TRUE(button("mouseup 1"));
            session_flush();
            ASSERT_TRUE(pointer_to(rest(), 60));
            ASSERT_TRUE(program_settle());
            const std::vector<u64> after = layer_of(c);
            ASSERT_EQ(after.size(), before.size());
            i32 left = c->width, right = -1, top = c->height, bottom = -1;
            for (i32 y = 0; y < c->height; y++)
                for (i32 x = 0; x < c->width; x++)
                    if (after[(size_t)y * c->width + x] != before[(size_t)y * c->width + x]) {
                        left = std::min(left, x), right = std::max(right, x);
                        top = std::min(top, y), bottom = std::max(bottom, y);
                    }
            ASSERT_GE(right, 0) << "the drag painted nothing";
            // Where the pointer went, in canvas pixels; the pencil's width
            // and the display's rounding on either side.
            const double want_y = (row - box.top + 0.5) / sy, want_x0 = (x0 - box.left + 0.5) / sx,
                         want_x1 = (x1 - box.left + 0.5) / sx;
            EXPECT_NEAR((top + bottom) / 2.0, want_y, 4.0) << "rows " << top << ".." << bottom;
            EXPECT_LE(bottom - top, 10);
            EXPECT_NEAR(left, want_x0, 6.0);
            EXPECT_NEAR(right, want_x1, 6.0);
            // The screen shows the stroke on the pointer's row.
            const ScreenShot painted = settled_view(v);
            ASSERT_EQ(painted.pixels.size(), shown.pixels.size());
            i32 darker = 0;
            for (i32 x = x0 + 4; x < x1 - 4; x++) {
                bool dark = false;
                for (i32 y = row - 3; y <= row + 3; y++) dark |= luma(painted.at(x, y)) + 40 < luma(shown.at(x, y));
                darker += dark;
            }
            EXPECT_GT(darker, (x1 - x0 - 8) * 9 / 10) << "the screen does not show the stroke under the pointer";
            if (navigator) {
                EXPECT_EQ(navigator->canvas, c) << "the navigator follows no canvas";
            }
            if (k.before == Before::main_resized) {
                ASSERT_NO_FATAL_FAILURE(restore_from_bar());
                RECT back;
                GetWindowRect(v->window, &back);
                EXPECT_TRUE(same_rect(back, normal)) << rect_text(back) << " was " << rect_text(normal);
            }
            // The next run starts with the main window as it was.
            SetWindowPos(app_main_window, nullptr, main_before.left, main_before.top, main_before.right - main_before.left,
                         main_before.bottom - main_before.top, SWP_NOZORDER | SWP_NOACTIVATE);
            program_settle();
        });
        boxes.clear();
    }
}

// With a docked view maximised, the pointer over each of its buttons in the
// main window's menu bar lights that button and nothing else of the bar:
// every pixel of the bar that changes lies inside the rectangle where the
// button is hit, and the bar comes back to rest once the pointer is away. A
// real click on the first and on the last column of the restore button's
// hit rectangle restores the view, each time maximised again by its caption.
TEST_F(ProgramViews, MenuBarButtonsLightAndAnswerWhereTheyAreHit)
{
    const std::wstring file = files.file(L"bar-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    run([&] {
        ASSERT_EQ(canvas_open_path(file.c_str()), CANVAS_FILE_DONE);
        ViewRecord* v = app_current_canvas->views.first;
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(program_settle());
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        const POINT rest = {mr.right - 12, mr.bottom - 12};
        ASSERT_TRUE(pointer_to(rest, 60));
        RECT normal;
        GetWindowRect(v->window, &normal);
        const auto maximise = [&] {
            POINT at;
            ASSERT_TRUE(caption_button_at(v->window, HTMAXBUTTON, &at));
            ASSERT_TRUE(xdo_pointer(at, "click 1"));
            program_pump_until([&] { return IsZoomed(v->window) != 0; });
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            ASSERT_TRUE(IsZoomed(v->window));
        };
        ASSERT_NO_FATAL_FAILURE(maximise());
        // The main window is the X server's focus window: its bar is drawn
        // active and its buttons light.
        ASSERT_TRUE(xdo_pointer(POINT{(mr.left + mr.right) / 2, mr.top + 8}, "click 1"));
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        WININFO* info = win_info(app_main_window);
        ASSERT_NE(info, nullptr);
        const Rect bar = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
        ASSERT_GT(bar.right - bar.left, 0);
        const RECT bar_screen = {mr.left + bar.left, mr.top + bar.top, mr.left + bar.right, mr.top + bar.bottom};
        program_pump(100);
        const ScreenShot resting = screen_shot(bar_screen);
        ASSERT_GT(resting.pixels.size(), 0u);
        // The hit rectangle of a bar button, in bar pixels.
        const auto hit_rect = [&](i32 code, RECT* out) {
            *out = {resting.width, resting.height, -1, -1};
            for (i32 y = 0; y < resting.height; y++)
                for (i32 x = 0; x < resting.width; x++)
                    if (menu_bar_button_hit(info, POINT{bar.left + x, bar.top + y}) == code) {
                        out->left = std::min<LONG>(out->left, x), out->top = std::min<LONG>(out->top, y);
                        out->right = std::max<LONG>(out->right, x), out->bottom = std::max<LONG>(out->bottom, y);
                    }
            return out->right >= 0;
        };
        const struct {
            const char* name;
            i32 code;
        } buttons[] = {{"minimise", MENU_BAR_HIT_MINIMISE}, {"restore", MENU_BAR_HIT_RESTORE}, {"close", MENU_BAR_HIT_CLOSE}};
        for (const auto& b : buttons) {
            SCOPED_TRACE(b.name);
            RECT h;
            ASSERT_TRUE(hit_rect(b.code, &h)) << "the button is not in the bar";
            ASSERT_TRUE(pointer_to(POINT{bar_screen.left + (h.left + h.right) / 2, bar_screen.top + (h.top + h.bottom) / 2}, 150));
            const ScreenShot hot = screen_shot(bar_screen);
            ASSERT_EQ(hot.pixels.size(), resting.pixels.size());
            size_t inside = 0, outside = 0;
            for (i32 y = 0; y < hot.height; y++)
                for (i32 x = 0; x < hot.width; x++)
                    if (hot.at(x, y) != resting.at(x, y))
                        (x >= h.left && x <= h.right && y >= h.top && y <= h.bottom ? inside : outside)++;
            EXPECT_GT(inside, 0u) << "the button under the pointer is not lit";
            EXPECT_EQ(outside, 0u) << "pixels outside the button's rectangle (" << h.left << ".." << h.right << ", " << h.top
                                   << ".." << h.bottom << ") changed";
            ASSERT_TRUE(pointer_to(rest, 150));
            EXPECT_EQ(screen_shot(bar_screen).pixels, resting.pixels) << "the bar did not come back to rest";
        }
        RECT h;
        ASSERT_TRUE(hit_rect(MENU_BAR_HIT_RESTORE, &h));
        for (const i32 x : {(i32)h.left, (i32)h.right}) {
            SCOPED_TRACE(x);
            ASSERT_TRUE(IsZoomed(v->window));
            ASSERT_TRUE(xdo_pointer(POINT{bar_screen.left + x, bar_screen.top + (h.top + h.bottom) / 2}, "click 1"));
            program_pump_until([&] { return !IsZoomed(v->window); });
            ASSERT_TRUE(pointer_to(rest, 60));
            ASSERT_TRUE(program_settle());
            EXPECT_FALSE(IsZoomed(v->window)) << "a click at the button's edge did not restore the view";
            RECT wr;
            GetWindowRect(v->window, &wr);
            EXPECT_TRUE(same_rect(wr, normal)) << rect_text(wr) << " was " << rect_text(normal);
            if (x == h.left) {
                ASSERT_NO_FATAL_FAILURE(maximise());
            }
        }
    });
}

// A docked view maximised behind a floating view that is current, closed by
// a real click on its close button in the main window's menu bar: the bar
// keeps none of its buttons, neither as its docked window nor on the screen
// (where the buttons were, the bar as shown is the bar drawn with no docked
// window at all). (The bar kept the closed window's handle and drew its
// buttons greyed.)
TEST_F(ProgramViews, AMaximisedViewClosedBehindAFloatingOneLeavesTheMenuBar)
{
    const std::wstring file = files.file(L"behind-red.png");
    ASSERT_TRUE(png_solid(file, 300, 220, k_red));
    const std::wstring other = files.file(L"front-blue.png");
    ASSERT_TRUE(png_solid(other, 200, 150, k_blue));
    run([&] {
        ASSERT_EQ(canvas_open_path(file.c_str()), CANVAS_FILE_DONE);
        ViewRecord* v = app_current_canvas->views.first;
        ASSERT_NE(v, nullptr);
        ASSERT_FALSE(v->floating);
        ASSERT_TRUE(program_settle());
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        const POINT rest = {mr.right - 12, mr.bottom - 12};
        ASSERT_TRUE(pointer_to(rest, 60));
        POINT at;
        ASSERT_TRUE(caption_button_at(v->window, HTMAXBUTTON, &at));
        ASSERT_TRUE(xdo_pointer(at, "click 1"));
        program_pump_until([&] { return IsZoomed(v->window) != 0; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(win_menu_bar_child(app_main_window), v->window);
        // A floating view of another canvas becomes current.
        const u8 kept_floating = app_settings.floviewf;
        app_settings.floviewf = 1;
        const int opened = canvas_open_path(other.c_str());
        app_settings.floviewf = kept_floating;
        ASSERT_EQ(opened, CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        ViewRecord* f = app_current_canvas->views.first;
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(f->floating);
        ASSERT_EQ(view_current(), f);
        ASSERT_EQ(win_menu_bar_child(app_main_window), v->window) << "the docked view is no longer maximised";

        // Where the bar's buttons are, in bar pixels.
        WININFO* info = win_info(app_main_window);
        ASSERT_NE(info, nullptr);
        const Rect bar = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
        RECT buttons = {bar.right - bar.left, bar.bottom - bar.top, -1, -1};
        for (i32 y = 0; y < bar.bottom - bar.top; y++)
            for (i32 x = 0; x < bar.right - bar.left; x++)
                if (menu_bar_button_hit(info, POINT{bar.left + x, bar.top + y})) {
                    buttons.left = std::min<LONG>(buttons.left, x), buttons.top = std::min<LONG>(buttons.top, y);
                    buttons.right = std::max<LONG>(buttons.right, x + 1), buttons.bottom = std::max<LONG>(buttons.bottom, y + 1);
                }
        ASSERT_GT(buttons.right, buttons.left) << "no buttons in the bar";
        const HWND closed = v->window;
        ASSERT_TRUE(menu_bar_button_at(MENU_BAR_HIT_CLOSE, &at)) << "no close button in the menu bar";
        ASSERT_TRUE(xdo_pointer(at, "click 1"));
        program_pump_until([&] { return !IsWindow(closed); });
        ASSERT_FALSE(IsWindow(closed)) << "the maximised view did not close";
        EXPECT_EQ(win_menu_bar_child(app_main_window), nullptr) << "the menu bar kept the closed window";
        // The bar on the screen, the main window the X server's focus window.
        ASSERT_TRUE(xdo_pointer(POINT{(mr.left + mr.right) / 2, mr.top + 8}, "click 1"));
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        const RECT bar_screen = {mr.left + bar.left, mr.top + bar.top, mr.left + bar.right, mr.top + bar.bottom};
        program_pump(100);
        const ScreenShot shown = screen_shot(bar_screen);
        ASSERT_GT(shown.pixels.size(), 0u);
        win_set_menu_bar_window(app_main_window, nullptr);
        RedrawWindow(app_main_window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
        program_pump(100);
        const ScreenShot plain = screen_shot(bar_screen);
        ASSERT_EQ(plain.pixels.size(), shown.pixels.size());
        size_t differ = 0;
        for (i32 y = buttons.top; y < buttons.bottom; y++)
            for (i32 x = buttons.left; x < buttons.right; x++) differ += plain.at(x, y) != shown.at(x, y);
        EXPECT_EQ(differ, 0u) << "the bar shows buttons of the closed view at " << rect_text(buttons);
    });
}

namespace {

// The main window's menu bar as the screen shows it, with the main window the
// X server's focus window and the pointer at rest.
ScreenShot menu_bar_on_screen(RECT* bar_screen)
{
    RECT mr;
    GetWindowRect(app_main_window, &mr);
    WININFO* info = win_info(app_main_window);
    if (!info) return {};
    const Rect bar = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
    *bar_screen = {mr.left + bar.left, mr.top + bar.top, mr.left + bar.right, mr.top + bar.bottom};
    program_pump(100);
    return screen_shot(*bar_screen);
}

// For each title of the menu bar, from the left, its name and how many of
// its pixels in the shot are ink (much darker than the bar's background).
std::vector<std::pair<std::wstring, size_t>> title_ink(const ScreenShot& s)
{
    std::vector<std::pair<std::wstring, size_t>> out;
    WININFO* info = win_info(app_main_window);
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    if (!bar || s.pixels.empty()) return out;
    const u32 background = s.at(s.width - 1, s.height / 2);
    for (const MenuItemRecord* item = bar->items.first; item; item = item->next) {
        const Rect& r = item->rect;
        if (item->code == MENU_BAR_EXTRA_CODE || r.right <= r.left) continue;
        size_t ink = 0;
        for (i32 y = std::max(r.top, 0); y < std::min(r.bottom, s.height); y++)
            for (i32 x = std::max(r.left, 0); x < std::min(r.right, s.width); x++) ink += luma(s.at(x, y)) + 80 < luma(background);
        out.push_back({item->label, ink});
    }
    return out;
}

} // namespace

// Two overlapping docked views, the one in front maximised by its caption
// button and restored by a real click on the restore button at the menu
// bar's right end, then a real press on the part of the other view that
// shows: the menu bar keeps its titles. Right after the restore and after
// the press, every title shows as much ink as before the view was
// maximised, and the whole bar is as it was. (The bar was left blank from
// the restore on, its titles still answering a click.)
TEST_F(ProgramViews, TheMenuBarKeepsItsTitlesAfterARestoreAndAPressOnTheViewBehind)
{
    const std::wstring first = files.file(L"under-red.png");
    const std::wstring second = files.file(L"over-blue.png");
    ASSERT_TRUE(png_solid(first, 300, 220, k_red));
    ASSERT_TRUE(png_solid(second, 260, 200, k_blue));
    run([&] {
        ViewRecord* under = nullptr;
        ViewRecord* over = nullptr;
        ASSERT_NO_FATAL_FAILURE(open_settled(first, &under));
        ASSERT_NO_FATAL_FAILURE(open_settled(second, &over));
        ASSERT_FALSE(under->floating);
        ASSERT_FALSE(over->floating);
        ASSERT_EQ(view_current(), over);
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        const POINT rest = {mr.right - 12, mr.bottom - 12};
        // A point of the first view's client area that the second leaves
        // showing.
        const RECT uc = screen_client(under->window);
        POINT behind = {-1, -1};
        for (i32 y = uc.top + 4; y < uc.bottom - 4 && behind.x < 0; y += 4)
            for (i32 x = uc.left + 4; x < uc.right - 4 && behind.x < 0; x += 4)
                if (WindowFromPoint(POINT{x, y}) == under->window) behind = {x, y};
        ASSERT_GE(behind.x, 0) << "the second view covers the first";
        RECT over_rect;
        GetWindowRect(over->window, &over_rect);
        RECT crossing;
        ASSERT_TRUE(IntersectRect(&crossing, &over_rect, &uc)) << "the views do not overlap";

        // The bar at rest, the main window the X server's focus window.
        ASSERT_TRUE(xdo_pointer(POINT{(mr.left + mr.right) / 2, mr.top + 8}, "click 1"));
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        RECT bar_screen;
        const ScreenShot before = menu_bar_on_screen(&bar_screen);
        const auto ink_before = title_ink(before);
        ASSERT_GE(ink_before.size(), 3u) << "the bar has no titles";
        for (const auto& t : ink_before) ASSERT_GT(t.second, 5u) << "no ink of the title in the bar at rest";
        // The bar as the screen shows it now against the bar at rest: each
        // title with its ink, every pixel as it was.
        const auto bar_as_before = [&](const char* when) {
            SCOPED_TRACE(when);
            RECT again;
            const ScreenShot now = menu_bar_on_screen(&again);
            ASSERT_TRUE(same_rect(again, bar_screen)) << rect_text(again) << " was " << rect_text(bar_screen);
            const auto ink = title_ink(now);
            ASSERT_EQ(ink.size(), ink_before.size());
            for (size_t i = 0; i < ink.size(); i++) {
                const std::wstring& name = ink[i].first;
                EXPECT_EQ(ink[i].second, ink_before[i].second)
                    << "the ink of title " << i << " (" << std::string(name.begin(), name.end()) << ") changed";
            }
            ASSERT_EQ(now.pixels.size(), before.pixels.size());
            size_t differ = 0;
            for (size_t i = 0; i < now.pixels.size(); i++) differ += now.pixels[i] != before.pixels[i];
            EXPECT_EQ(differ, 0u) << "pixels of the bar are not as they were";
        };

        POINT at;
        ASSERT_TRUE(caption_button_at(over->window, HTMAXBUTTON, &at));
        ASSERT_TRUE(xdo_pointer(at, "click 1"));
        program_pump_until([&] { return IsZoomed(over->window) != 0; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(IsZoomed(over->window));
        ASSERT_EQ(win_menu_bar_child(app_main_window), over->window);

        ASSERT_TRUE(menu_bar_button_at(MENU_BAR_HIT_RESTORE, &at)) << "no restore button in the menu bar";
        ASSERT_TRUE(xdo_pointer(at, "click 1"));
        program_pump_until([&] { return !IsZoomed(over->window); });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        ASSERT_FALSE(IsZoomed(over->window));
        ASSERT_EQ(win_menu_bar_child(app_main_window), nullptr);
        ASSERT_EQ(WindowFromPoint(behind), under->window);
        ASSERT_NO_FATAL_FAILURE(bar_as_before("after the restore"));

        ASSERT_TRUE(xdo_pointer(behind, "click 1"));
        program_pump_until([&] { return view_current() == under; });
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(view_current(), under);
        ASSERT_EQ(GetForegroundWindow(), app_main_window);

        ASSERT_NO_FATAL_FAILURE(bar_as_before("after the press"));
    });
}

// Reverse Horizontal by its key: the View menu ticks the item while the
// active view is mirrored (nothing else on the screen says so), and the
// tick goes with the next press.
TEST_F(ProgramViews, TheViewMenuTicksReverseHorizontalWhileTheViewIsMirrored)
{
    run([&] {
        new_width = 320;
        new_height = 240;
        command_run(id_of(L"File_New"));
        ASSERT_NE(app_current_canvas, nullptr);
        ViewRecord* v = app_current_canvas->views.first;
        ASSERT_NE(v, nullptr);
        ASSERT_TRUE(program_settle());
        RECT r;
        GetWindowRect(v->window, &r);
        char move[64];
        snprintf(move, sizeof move, "mousemove %ld %ld", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        ASSERT_TRUE(xdo_run(move));
        // Menu items carry the low half of the command id.
        const UINT hrev = id_of(L"View_HRev") & 0xFFFF;
        const auto ticked = [&] {
            HMENU menu = prepared_view_menu();
            const UINT state = menu ? GetMenuState(menu, hrev, MF_BYCOMMAND) : (UINT)-1;
            EXPECT_NE(state, (UINT)-1) << "the View menu has Reverse Horizontal";
            return state != (UINT)-1 && (state & MF_CHECKED) != 0;
        };
        EXPECT_FALSE(ticked());
        for (bool mirrored : {true, false}) {
            ASSERT_TRUE(xdo_run("key h"));
            ASSERT_TRUE(program_settle());
            EXPECT_EQ(v->transform.mirror_x != 0, mirrored);
            EXPECT_EQ(ticked(), mirrored);
        }
    });
}
