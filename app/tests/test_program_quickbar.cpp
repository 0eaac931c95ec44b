// The quick bar's stabilizer, line mode and ruler groups in the running
// program, as a user meets them: the stabilizer box's menu chosen with the
// real pointer and keys sets the level strokes are smoothed with, the line
// mode toggle switches the line mode, the ruler groups show only while the
// canvas has the guides they work on (the red vanishing point switch off for
// a two-point grid), a right click on a vanishing point switch detects only
// its point, and the bar's boxes show their tooltips.
#include "app/tests/canvas_program.h"
#include "app/tests/program_view.h"

#include "app/settings.h"
#include "app/toolhooks.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "rulers/ruler_edit.h"
#include "toolkit/button.h"
#include "toolkit/surface.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/uictx.h"
#include "toolkit/winutil.h"
#include "toolkit/tooltip.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "ui/panels.h"
#include "ui/quickbar.h"
#include "view/viewinput.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

class ProgramQuickBar : public CanvasProgramRun {};

// A canvas, in a main window that gives the quick bar the room of the
// screen: maximised, without the navigator and layer column.
Canvas* canvas_with_room()
{
    app_settings.navigatorv = app_settings.layerv = 0;
    ShowWindow(app_main_window, SW_MAXIMIZE);
    main_layout_update();
    new_width = 300;
    new_height = 200;
    command_run(id_of(L"File_New"));
    EXPECT_TRUE(program_settle());
    return app_current_canvas;
}

POINT middle_of(HWND w)
{
    RECT r = {};
    GetWindowRect(w, &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

std::wstring text_of(HWND w)
{
    wchar_t t[128] = {};
    GetWindowTextW(w, t, 128);
    return t;
}

bool shown(u32 which)
{
    HWND w = quick_bar_control(which);
    return w && IsWindowVisible(w);
}

// A real click on the control, the program's work settled after it.
void click(u32 which, int button_number = 1)
{
    HWND w = quick_bar_control(which);
    ASSERT_NE(w, nullptr);
    char then[16];
    snprintf(then, sizeof then, "click %d", button_number);
    ASSERT_TRUE(xdo_pointer(middle_of(w), then));
    ASSERT_TRUE(program_settle());
}

// The shared tooltip's text once it shows over the control (empty when
// none showed in 4 s).
std::wstring tooltip_over(u32 which)
{
    const POINT p = middle_of(quick_bar_control(which));
    SetCursorPos(p.x, p.y);
    pointer_to(p, 80);
    std::wstring tip;
    program_pump_until(
        [&] {
            HWND t = tooltip_shared_window();
            wchar_t s[256] = {};
            if (t && IsWindowVisible(t)) GetWindowTextW(t, s, 256);
            tip = s;
            return !tip.empty();
        },
        4000);
    return tip;
}

} // namespace

// The stabilizer box shows the level in use: the tool's own, or the
// global one; its menu, opened with a click and answered with End and
// Return, sets the last level ("S-7", 135) where the box took it from, and
// the strokes' smoothing is taken again from it.
TEST_F(ProgramQuickBar, TheStabilizerMenuSetsTheLevelStrokesUse)
{
    run([&] {
        ASSERT_NE(canvas_with_room(), nullptr);
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        HWND box = quick_bar_control(QB_STABILIZER);
        ASSERT_TRUE(shown(QB_STABILIZER));
        const i32 before = t->stabilizer_level ? t->stabilizer_level : app_settings.tabflt;
        const bool own = t->stabilizer_level != 0;
        std::wstring expected;
        for (u32 i = 0; i < quick_bar_stabilizer_level_count; i++)
            if (quick_bar_stabilizer_levels[i].value == before) expected = quick_bar_stabilizer_levels[i].text;
        EXPECT_EQ(text_of(box), expected);
        const POINT p = middle_of(box);
        char script[128];
        snprintf(script, sizeof script, "mousemove %ld %ld click 1 sleep 1 key End sleep 0.3 key Return", p.x, p.y);
        ASSERT_TRUE(xdo_run(script, false));
        ASSERT_TRUE(program_pump_until([&] { return text_of(box) == L"S-7"; }, 15000)) << narrow(text_of(box));
        ASSERT_TRUE(program_settle());
        if (own) {
            EXPECT_EQ(t->stabilizer_level, 135);
        } else {
            EXPECT_EQ(app_settings.tabflt, 135);
            EXPECT_EQ(view_input_shell.tabflt, 135);
        }
        // The smoothing levels were computed again: a level of the S range
        // differs from the start's.
        EXPECT_NE(view_drag_level, 0u);
    });
}

// The line mode toggle: a click switches the line mode on and shows it
// checked, another switches it off; the Brush_LineMode key command shows
// on the toggle too.
TEST_F(ProgramQuickBar, TheLineModeToggleFollowsAndSetsTheLineMode)
{
    run([&] {
        ASSERT_NE(canvas_with_room(), nullptr);
        ASSERT_EQ(tool_line_mode, 0);
        ASSERT_NO_FATAL_FAILURE(click(QB_LINE_MODE));
        EXPECT_EQ(tool_line_mode, 1);
        EXPECT_TRUE(toggle_is_on(quick_bar_control(QB_LINE_MODE)));
        ASSERT_NO_FATAL_FAILURE(click(QB_LINE_MODE));
        EXPECT_EQ(tool_line_mode, 0);
        EXPECT_FALSE(toggle_is_on(quick_bar_control(QB_LINE_MODE)));
        command_run(id_of(L"Brush_LineMode"));
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(toggle_is_on(quick_bar_control(QB_LINE_MODE))) << "the command's line mode is not shown";
        command_run(id_of(L"Brush_LineMode"));
        ASSERT_TRUE(program_settle());
    });
}

// The ruler groups: hidden on a plain canvas; a two-point perspective grid
// shows the ignore-ruler, vanishing point and snap groups with the red
// switch disabled, and the bar is laid out anew (the groups have room, one
// after the other); a right click on the green switch detects only green;
// a symmetric ruler shows the last group.
TEST_F(ProgramQuickBar, RulerGroupsShowForTheGuidesTheyWorkOn)
{
    run([&] {
        Canvas* c = canvas_with_room();
        ASSERT_NE(c, nullptr);
        for (u32 w : {QB_IGNORE_RULER, QB_DETECT_GREEN, QB_DETECT_BLUE, QB_DETECT_RED, QB_SNAP_LABEL, QB_SNAP,
                      QB_IGNORE_SYMMETRY})
            EXPECT_FALSE(shown(w)) << w;
        command_run(id_of(L"Layer_NewPgrid2"));
        ASSERT_TRUE(program_settle());
        Layer* grid = ruler_current_layer(c, LAYER_TYPE_GRID);
        ASSERT_NE(grid, nullptr) << "no perspective grid is current";
        for (u32 w : {QB_IGNORE_RULER, QB_DETECT_GREEN, QB_DETECT_BLUE, QB_DETECT_RED, QB_SNAP_LABEL, QB_SNAP})
            EXPECT_TRUE(shown(w)) << w;
        EXPECT_FALSE(shown(QB_IGNORE_SYMMETRY));
        EXPECT_TRUE(IsWindowEnabled(quick_bar_control(QB_DETECT_GREEN)));
        EXPECT_FALSE(IsWindowEnabled(quick_bar_control(QB_DETECT_RED))) << "a two-point grid has no red point";
        // Laid out one after another, none over the next.
        RECT prev = {};
        for (u32 w = QB_LINE_MODE; w <= QB_SNAP; w++) {
            RECT r;
            GetWindowRect(quick_bar_control(w), &r);
            if (w > QB_LINE_MODE) {
                EXPECT_GE(r.left, prev.right) << w;
            }
            prev = r;
        }
        // The right button on the green switch: only green is detected.
        ASSERT_NO_FATAL_FAILURE(click(QB_DETECT_GREEN, 3));
        ASSERT_NE(grid->ruler, nullptr);
        EXPECT_EQ(grid->ruler->detection & 7, 1);
        EXPECT_TRUE(toggle_is_on(quick_bar_control(QB_DETECT_GREEN)));
        EXPECT_FALSE(toggle_is_on(quick_bar_control(QB_DETECT_BLUE)));

        command_run(id_of(L"Layer_NewSymmt"));
        ASSERT_TRUE(program_settle());
        ASSERT_NE(ruler_current_layer(c, LAYER_TYPE_SYMM), nullptr);
        EXPECT_TRUE(shown(QB_IGNORE_SYMMETRY));
        RECT bar, last;
        GetWindowRect(quick_bar_window(), &bar);
        GetWindowRect(quick_bar_control(QB_IGNORE_SYMMETRY), &last);
        ASSERT_LE(last.right, bar.right) << "the bar has no room for its last group";
        ASSERT_NO_FATAL_FAILURE(click(QB_IGNORE_SYMMETRY));
        EXPECT_EQ(symmetry_ignore_flag, 1);
        ASSERT_NO_FATAL_FAILURE(click(QB_IGNORE_SYMMETRY));
        EXPECT_EQ(symmetry_ignore_flag, 0);
    });
}

// At the window's first size, with the navigator and layer columns beside
// the canvas area and all four ruler groups shown (a perspective grid and a
// symmetric ruler), every control of the bar lies whole inside the bar and
// none over another (the bar takes a second row when one is too short); the
// canvas area starts under the bar; the last controls answer real clicks.
// The bar's right end was cut off at this width.
TEST_F(ProgramQuickBar, EveryControlFitsAtTheFirstWindowSize)
{
    run([&] {
        // The size a first start gives (Wine's default: three quarters of
        // the screen), whatever an earlier test of this process left.
        ShowWindow(app_main_window, SW_RESTORE);
        const int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        SetWindowPos(app_main_window, nullptr, 0, 0, sw * 3 / 4, sh * 3 / 4, SWP_NOZORDER | SWP_NOACTIVATE);
        ASSERT_TRUE(program_settle());
        ASSERT_FALSE(IsZoomed(app_main_window));
        command_run(id_of(L"File_New"));
        ASSERT_TRUE(program_settle());
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        RECT bar;
        GetClientRect(quick_bar_window(), &bar);
        const i32 one_row = bar.bottom;
        ASSERT_GT(one_row, 0);
        for (const wchar_t* ruler : {L"Layer_NewPgrid2", L"Layer_NewSymmt"}) {
            command_run(id_of(ruler));
            ASSERT_TRUE(program_settle());
        }
        ASSERT_NE(ruler_current_layer(c, LAYER_TYPE_GRID), nullptr);
        ASSERT_NE(ruler_current_layer(c, LAYER_TYPE_SYMM), nullptr);
        GetWindowRect(quick_bar_window(), &bar);
        RECT main_client;
        GetClientRect(app_main_window, &main_client);
        printf("main window client %ld wide, bar %ld x %ld\n", main_client.right, bar.right - bar.left,
               bar.bottom - bar.top);
        std::vector<RECT> placed;
        for (u32 w = 0; w < QB_COUNT; w++) {
            SCOPED_TRACE(w);
            ASSERT_TRUE(shown(w));
            RECT r, inside, both;
            GetWindowRect(quick_bar_control(w), &r);
            IntersectRect(&inside, &r, &bar);
            EXPECT_TRUE(EqualRect(&inside, &r)) << "cut at the bar's edge: " << r.left << ".." << r.right << " of "
                                                << bar.left << ".." << bar.right;
            for (const RECT& o : placed) EXPECT_FALSE(IntersectRect(&both, &o, &r)) << "over another control";
            placed.push_back(r);
        }
        // Each caption on the screen is as wide as its text in its font:
        // the darkest pixels (the text) of the button span
        // the text's width, not a part of it.
        UiContext* ui = win_ui_context(quick_bar_window());
        ASSERT_NE(ui, nullptr);
        for (u32 w : {QB_UNDO, QB_HOME, QB_FLIP, QB_LINE_MODE, QB_IGNORE_RULER, QB_IGNORE_SYMMETRY}) {
            SCOPED_TRACE(w);
            HWND b = quick_bar_control(w);
            const std::wstring caption = text_of(b);
            ASSERT_FALSE(caption.empty());
            Surface* strip = surface_scratch_horizontal();
            ASSERT_NE(strip, nullptr);
            // Toggles draw their captions in the text font, push buttons in
            // the caption font.
            const bool toggle = w == QB_FLIP || w == QB_LINE_MODE || w == QB_IGNORE_RULER || w == QB_IGNORE_SYMMETRY;
            surface_select_font(strip, ui->fonts[toggle ? 0 : 4]);
            Rect need{0, 0, 0, 0};
            surface_measure_text(strip, caption.c_str(), DT_SINGLELINE | DT_CALCRECT, &need);
            RECT r;
            GetWindowRect(b, &r);
            const ScreenShot shot = screen_shot(r);
            ASSERT_GT(shot.width, 0);
            i32 darkest = 255 * 3, left = -1, right = -1;
            for (i32 y = 2; y < shot.height - 2; y++)
                for (i32 x = 2; x < shot.width - 2; x++) {
                    const u32 p = shot.at(x, y);
                    darkest = std::min(darkest, (i32)((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)));
                }
            for (i32 y = 2; y < shot.height - 2; y++)
                for (i32 x = 2; x < shot.width - 2; x++) {
                    const u32 p = shot.at(x, y);
                    if ((i32)((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) > darkest + 120) continue;
                    if (left < 0 || x < left) left = x;
                    right = std::max(right, x);
                }
            ASSERT_GE(left, 0) << "no text on the screen";
            EXPECT_GE(right - left + 1, need.right - need.left - 2)
                << narrow(caption) << ": " << right - left + 1 << " of " << need.right - need.left << " pixels shown";
        }
        RECT views;
        GetWindowRect(main_workspace_window(), &views);
        EXPECT_GE(views.top, bar.bottom) << "the canvas area lies under the bar";
        // The last controls under the real pointer.
        ASSERT_NO_FATAL_FAILURE(click(QB_LINE_MODE));
        EXPECT_EQ(tool_line_mode, 1);
        ASSERT_NO_FATAL_FAILURE(click(QB_LINE_MODE));
        EXPECT_EQ(tool_line_mode, 0);
        ASSERT_NO_FATAL_FAILURE(click(QB_IGNORE_SYMMETRY));
        EXPECT_EQ(symmetry_ignore_flag, 1);
        ASSERT_NO_FATAL_FAILURE(click(QB_IGNORE_SYMMETRY));
        EXPECT_EQ(symmetry_ignore_flag, 0);
        // Without the rulers the groups leave, and so does the extra row.
        for (int k = 0; k < 2; k++) {
            command_run(id_of(L"Edit_Undo"));
            ASSERT_TRUE(program_settle());
        }
        EXPECT_FALSE(shown(QB_IGNORE_SYMMETRY));
        EXPECT_FALSE(shown(QB_DETECT_GREEN));
        GetClientRect(quick_bar_window(), &bar);
        EXPECT_EQ(bar.bottom, one_row);
    });
}

// The pointer resting on the bar's boxes shows their own tooltips, the two
// zoom buttons each their own direction.
TEST_F(ProgramQuickBar, BoxesShowTheirTooltips)
{
    run([&] {
        ASSERT_NE(canvas_with_room(), nullptr);
        struct Case {
            u32 control;
            const wchar_t* tip;
        };
        const Case cases[] = {{QB_UNDO, L"Undo the operation."},
                              {QB_SCALE, L"Select a display scale for the current view."},
                              {QB_ZOOM_IN, L"Zoom in the current view."},
                              {QB_ZOOM_OUT, L"Zoom out the current view."},
                              {QB_STABILIZER, L"Change the level of the stroke stabilizer."}};
        for (const Case& k : cases) EXPECT_EQ(tooltip_over(k.control), k.tip) << k.control;
    });
}

namespace {

// The darkest pixel of a control on the screen (the sum of its channels),
// its border left out: a caption's ink, dark on an enabled button, grey on a
// disabled one.
i32 darkest_ink(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    InflateRect(&r, -3, -3);
    const ScreenShot shot = screen_shot(r);
    i32 darkest = 3 * 255;
    for (u32 p : shot.pixels) darkest = std::min(darkest, (i32)((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)));
    return darkest;
}

} // namespace

// A disabled button of the bar looks disabled: on a fresh canvas Undo, Redo,
// Deselect and Invert (nothing to undo, no selection) show their captions in
// a lighter ink than Home, and Undo takes the dark ink once it is enabled;
// they were drawn in the look of a checked button, as dark as enabled ones.
TEST_F(ProgramQuickBar, DisabledButtonsLookDisabled)
{
    run([&] {
        ASSERT_NE(canvas_with_room(), nullptr);
        ASSERT_TRUE(program_settle());
        for (u32 w : {QB_UNDO, QB_REDO, QB_ERASE_SELECTION, QB_INVERT_SELECTION})
            ASSERT_FALSE(IsWindowEnabled(quick_bar_control(w))) << w;
        ASSERT_TRUE(IsWindowEnabled(quick_bar_control(QB_HOME)));
        SetCursorPos(5, 900);
        pointer_to({5, 900}, 50);
        program_pump(200);
        const i32 enabled = darkest_ink(quick_bar_control(QB_HOME));
        for (u32 w : {QB_UNDO, QB_REDO, QB_ERASE_SELECTION, QB_INVERT_SELECTION})
            EXPECT_GT(darkest_ink(quick_bar_control(w)), enabled + 90) << w;
        // Filling the layer gives Undo something to do.
        command_run(id_of(L"Layer_Fill"));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(program_pump_until([] { return IsWindowEnabled(quick_bar_control(QB_UNDO)) != 0; }));
        program_pump(200);
        EXPECT_LT(std::abs(darkest_ink(quick_bar_control(QB_UNDO)) - enabled), 60) << "Undo still looks disabled";
    });
}
