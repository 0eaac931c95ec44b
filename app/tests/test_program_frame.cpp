// The main frame's panel columns at the size a first start gives the main
// window: the brush page's size slider shows under the tool panel without
// scrolling and a real drag on it sets the brush size; the splitters of the
// columns, dragged with the real pointer, give their panels other sizes that
// come back after a restart.
#include "app/tests/program_frame_rects.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "app/settings.h"
#include "brush/toolrec.h"
#include "toolkit/control.h"
#include "toolkit/smallctl.h"
#include "toolkit/tests/xdo.h"
#include "app/tests/x_stacking.h"
#include "toolkit/valuectl.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "toolkit/winutil.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/brushpage.h"
#include "ui/brushrules.h"
#include "ui/colourpanel.h"
#include "ui/layerpanel.h"
#include "ui/navpanel.h"
#include "ui/panels.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

class ProgramFrame : public ProgramRun {};

// Where the column's panels stand, for a failure to show.
std::string column_figures()
{
    std::string s = "main client " + rect_text(main_client_on_screen());
    s += ", colour " + rect_text(screen_rect(colour_panel_window()));
    s += ", tool " + rect_text(screen_rect(tool_panel_window()));
    s += ", parameters " + rect_text(screen_rect(tool_param_panel_window()));
    if (HWND size = tool_param_control(BRUSH_ID_CUR_SIZE)) s += ", size slider " + rect_text(screen_rect(size));
    return s;
}

// The control shows whole on the screen: inside the main window's client
// area, nothing over any of its corners or its middle, and drawn (more than
// one colour).
bool shows_whole(HWND w)
{
    if (!w || !IsWindowVisible(w)) return false;
    const RECT r = screen_rect(w), mc = main_client_on_screen();
    if (r.left < mc.left || r.top < mc.top || r.right > mc.right || r.bottom > mc.bottom) return false;
    const POINT probes[] = {{r.left + 1, r.top + 1},
                            {r.right - 2, r.top + 1},
                            {r.left + 1, r.bottom - 2},
                            {r.right - 2, r.bottom - 2},
                            {(r.left + r.right) / 2, (r.top + r.bottom) / 2}};
    for (const POINT& p : probes)
        if (WindowFromPoint(p) != w) return false;
    return colours_in(w) > 1;
}

} // namespace

// A first start (no settings yet) comes up at 1200 x 750; there the
// Pencil's size slider shows whole without scrolling the column, and a
// real drag on it changes the brush size the page and the tool hold.
TEST_F(ProgramFrame, TheBrushSizeShowsAtTheFirstStartSize)
{
    run([&] {
        ToolRecord* t = nullptr;
        ASSERT_NO_FATAL_FAILURE(first_start_brush(&t));
        HWND size = tool_param_control(BRUSH_ID_CUR_SIZE);
        ASSERT_NE(size, nullptr);
        ASSERT_TRUE(shows_whole(size)) << "the size slider does not show: " << column_figures();
        const u32 before = t->brush.cursize;
        i32 lo = 0, hi = 100;
        brush_size_slider_range(t->tool_type, t->brush.curszscl, &lo, &hi);
        const i32 was = slider_get_value(size);
        const i32 to = was > (lo + hi) / 2 ? lo + (hi - lo) / 5 : hi - (hi - lo) / 5;
        drag_slider_to(BRUSH_ID_CUR_SIZE, to, hi, 2);
        ASSERT_TRUE(program_pump_until([&] { return t->brush.cursize != before; }, 3000))
            << "the drag did not change the brush size";
        const i32 shown = slider_get_value(size);
        EXPECT_NE(shown, was);
        EXPECT_EQ(t->brush.cursize, brush_size_from_slider(t->brush.curszscl, shown)) << "the slider stores its size";
    });
}

namespace {

// A splitter of the frame, found on the screen: the window at the point
// that is neither of the two things it stands between.
struct Split {
    const char* name;
    // The point on the splitter, the size it sets (pixels) and the drag.
    POINT (*at)();
    i32 (*size)();
    i32 dx, dy;
    float AppSettings::*stored;
};

RECT client_on_screen(HWND w)
{
    RECT r{};
    GetClientRect(w, &r);
    MapWindowPoints(w, nullptr, (POINT*)&r, 2);
    return r;
}

const Split k_splits[] = {
    {"under the tool grid",
     [] {
         const RECT g = screen_rect(tool_panel_control(TOOL_PANEL_GRID));
         return POINT{(g.left + g.right) / 2, g.bottom + 2};
     },
     [] { return (i32)(client_on_screen(tool_panel_control(TOOL_PANEL_GRID)).bottom -
                       client_on_screen(tool_panel_control(TOOL_PANEL_GRID)).top); },
     0, 40, &AppSettings::freqht_custools},
    {"under the navigator",
     [] {
         const RECT n = screen_rect(navigator_panel_window());
         return POINT{(n.left + n.right) / 2, n.bottom + 2};
     },
     [] { return (i32)(client_on_screen(navigator_panel_window()).bottom - client_on_screen(navigator_panel_window()).top); },
     0, 60, &AppSettings::freqht_navi},
    {"beside the navigator and layer column",
     [] {
         // The column stands left of the canvas area at the first start.
         const RECT n = screen_rect(navigator_panel_window());
         return POINT{n.right + 2, (n.top + n.bottom) / 2};
     },
     [] { return (i32)(screen_rect(navigator_panel_window()).right - screen_rect(navigator_panel_window()).left); },
     70, 0, &AppSettings::freqwd_panelA},
};

// A real drag of the pointer from the point by (dx, dy), in steps.
void drag_by(POINT from, i32 dx, i32 dy)
{
    ASSERT_TRUE(pointer_to(from, 60));
    ASSERT_TRUE(button("mousedown 1"));
    ASSERT_TRUE(pointer_to({from.x + dx / 2, from.y + dy / 2}, 60));
    ASSERT_TRUE(pointer_to({from.x + dx, from.y + dy}, 60));
    ASSERT_TRUE(button("mouseup 1"));
    ASSERT_TRUE(program_settle());
}

} // namespace

// Each splitter of the frame dragged with the real pointer gives what it
// stands by the size the drag says (the tool grid and the navigator taller,
// the navigator and layer column wider), the panels under the first two move
// down with it, and every size is there again after a restart.
TEST_F(ProgramFrame, SplittersSetTheirPanelsSizesForTheNextStartToo)
{
    i32 dragged[std::size(k_splits)] = {};
    run([&] {
        ASSERT_TRUE(program_settle());
        for (size_t i = 0; i < std::size(k_splits); i++) {
            const Split& k = k_splits[i];
            SCOPED_TRACE(k.name);
            const POINT at = k.at();
            HWND splitter = WindowFromPoint(at);
            ASSERT_NE(splitter, nullptr);
            EXPECT_TRUE(control_get(splitter, CONTROL_KIND_SPLITTER) != nullptr)
                << "no splitter at " << at.x << "," << at.y << ": " << column_figures();
            const i32 before = k.size();
            const RECT params = screen_rect(tool_param_panel_window()), layer = screen_rect(layer_panel_window());
            drag_by(at, k.dx, k.dy);
            ASSERT_FALSE(HasFatalFailure());
            dragged[i] = k.size();
            EXPECT_NEAR(dragged[i] - before, k.dx + k.dy, 2) << column_figures();
            EXPECT_NEAR(app_settings.*k.stored, (float)dragged[i], 1.0f) << "the size kept for the next start";
            if (i == 0) {
                EXPECT_NEAR(screen_rect(tool_param_panel_window()).top - params.top, k.dy, 2) << "the parameters";
            } else if (i == 1) {
                EXPECT_NEAR(screen_rect(layer_panel_window()).top - layer.top, k.dy, 2) << "the layer panel";
            }
        }
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        for (size_t i = 0; i < std::size(k_splits); i++) {
            SCOPED_TRACE(k_splits[i].name);
            EXPECT_EQ(k_splits[i].size(), dragged[i]) << "the size did not come back after the restart";
        }
        // With the column on the right of the canvas area its splitter
        // stands left of it, and a drag to the left widens it.
        SendMessageW(app_main_window, WM_COMMAND, 0x201A9, 0);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(app_settings.navilayrf, 1);
        const RECT n = screen_rect(navigator_panel_window());
        ASSERT_GT(n.left, screen_rect(tool_panel_window()).right) << "the column did not go to the right";
        const POINT at = {n.left - 2, (n.top + n.bottom) / 2};
        EXPECT_TRUE(control_get(WindowFromPoint(at), CONTROL_KIND_SPLITTER) != nullptr) << "no splitter left of the column";
        const i32 before = n.right - n.left;
        drag_by(at, -50, 0);
        ASSERT_FALSE(HasFatalFailure());
        const RECT m = screen_rect(navigator_panel_window());
        EXPECT_NEAR(m.right - m.left, before + 50, 2);
        EXPECT_EQ(m.right, n.right) << "the column's outer edge moved";
    });
}

namespace {

// Window > Separate > "Separate Tool Parameters": the command its menu item
// sends to the window the menu belongs to.
constexpr u32 k_separate_parameters = 0x201C5;

void menu_command(HWND to, u32 id)
{
    SendMessageW(to, WM_COMMAND, id, 0);
    ASSERT_TRUE(program_settle());
    program_pump(100);
}

// "Separate Tool Parameters" picked from the Window menu with the real
// keyboard: Alt+W opens the menu on its first item ("Show User Interface
// Panel"), Down goes to "Separate User Interface Panel", Right opens it on
// "Separate Navigator Panel", and the fifth item is the parameters'. The
// menu runs its own loop inside the program's message handling, so the keys
// go to the X server at once and the program's loop runs until the flag
// flipped.
void window_menu_separate_parameters()
{
    const u8 was = app_settings.sepparam;
    ASSERT_TRUE(xdo_click_caption(app_main_window));
    program_pump(100);
    ASSERT_TRUE(xdo_run("key alt+w sleep 0.3 key Down sleep 0.1 key Right sleep 0.3 key Down Down Down Down sleep 0.1 "
                        "key Return",
                        false));
    ASSERT_TRUE(program_pump_until([&] { return app_settings.sepparam != was; }, 8000))
        << "the Window menu's item did not run";
    ASSERT_TRUE(program_settle());
    program_pump(100);
}

// The top-level window that holds the tool parameters.
HWND parameters_root() { return GetAncestor(tool_param_panel_window(), GA_ROOT); }

} // namespace

// "Separate Tool Parameters" picked from the Window menu puts the tool
// parameters into a top-level frame of their own, owned by the main window and captioned "Tool Parameters",
// where the size slider shows and a real drag on it sets the brush size;
// the same command (sent from the frame, which hands commands to the main
// window) docks them under the tool panel again. A moved frame comes back
// where it was, with its page scrolled as it was, when the parameters float
// again, and after a restart, which starts with them floating.
TEST_F(ProgramFrame, FloatingToolParametersHoldThePageAndKeepTheirPlace)
{
    RECT moved{};
    // The size slider's top below the parameters' top, before and after the
    // page was scrolled.
    i32 slider_top = 0, scrolled = 0;
    run([&] {
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(parameters_root(), app_main_window) << "the parameters start docked";
        window_menu_separate_parameters();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(app_settings.sepparam, 1);
        HWND frame = parameters_root();
        ASSERT_NE(frame, app_main_window) << "the parameters did not leave the main window";
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(GetWindow(frame, GW_OWNER), app_main_window);
        EXPECT_TRUE(IsWindowVisible(frame));
        wchar_t caption[64] = L"";
        GetWindowTextW(frame, caption, 64);
        EXPECT_STREQ(caption, L"Tool Parameters");
        // The tool panel stays docked in the main window.
        EXPECT_EQ(GetAncestor(tool_panel_window(), GA_ROOT), app_main_window);

        // The page in the frame takes real input.
        HWND size = tool_param_control(BRUSH_ID_CUR_SIZE);
        ASSERT_NE(size, nullptr);
        const RECT sr = screen_rect(size);
        slider_top = sr.top - screen_rect(tool_param_panel_window()).top;
        const POINT mid = {(sr.left + sr.right) / 2, (sr.top + sr.bottom) / 2};
        ASSERT_EQ(WindowFromPoint(mid), size) << "the size slider does not show in the frame";
        EXPECT_GT(colours_in(size), 1u);
        ToolRecord* t = tool_current();
        ASSERT_NE(t, nullptr);
        const u32 before = t->brush.cursize;
        i32 lo = 0, hi = 100;
        brush_size_slider_range(t->tool_type, t->brush.curszscl, &lo, &hi);
        const i32 was = slider_get_value(size);
        drag_slider_to(BRUSH_ID_CUR_SIZE, was > (lo + hi) / 2 ? lo + (hi - lo) / 5 : hi - (hi - lo) / 5, hi, 2);
        ASSERT_TRUE(program_pump_until([&] { return t->brush.cursize != before; }, 3000))
            << "the drag in the frame did not change the brush size";

        // Moved and made short, its page scrolled by the wheel, docked by
        // the command sent to the frame, floated again.
        const RECT at = screen_rect(frame);
        SetWindowPos(frame, nullptr, 700, 120, at.right - at.left, 160, SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(100);
        moved = screen_rect(frame);
        ASSERT_EQ(moved.left, 700);
        ASSERT_NE(moved.left, at.left);
        const RECT pr = screen_rect(tool_param_panel_window());
        ASSERT_TRUE(pointer_to({(pr.left + pr.right) / 2, (pr.top + pr.bottom) / 2}, 60));
        ASSERT_TRUE(xdo_run("click --repeat 2 --delay 40 5"));
        ASSERT_TRUE(program_settle());
        scrolled = screen_rect(size).top - screen_rect(tool_param_panel_window()).top;
        ASSERT_LT(scrolled, slider_top) << "the wheel did not scroll the page in the short frame";
        menu_command(frame, k_separate_parameters);
        EXPECT_EQ(app_settings.sepparam, 0);
        EXPECT_FALSE(IsWindow(frame)) << "the frame outlived the docking";
        EXPECT_EQ(parameters_root(), app_main_window) << "the parameters did not come back into the main window";
        EXPECT_TRUE(IsWindowVisible(tool_param_panel_window()));
        EXPECT_GE(screen_rect(tool_param_panel_window()).top, screen_rect(tool_panel_window()).bottom)
            << "the parameters are not under the tool panel";
        EXPECT_TRUE(shows_whole(size)) << "the docked page lost its size slider: " << column_figures();
        window_menu_separate_parameters();
        ASSERT_FALSE(HasFatalFailure());
        frame = parameters_root();
        ASSERT_NE(frame, app_main_window);
        const RECT again = screen_rect(frame);
        EXPECT_EQ(again.left, moved.left) << "floated again, the frame lost its place";
        EXPECT_EQ(again.top, moved.top);
        EXPECT_EQ(again.right - again.left, moved.right - moved.left);
        EXPECT_EQ(again.bottom - again.top, moved.bottom - moved.top);
        EXPECT_EQ(screen_rect(size).top - screen_rect(tool_param_panel_window()).top, scrolled)
            << "floated again, the page lost its scroll position";
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        HWND frame = parameters_root();
        ASSERT_NE(frame, app_main_window) << "the restart did not float the parameters";
        EXPECT_TRUE(IsWindowVisible(frame));
        const RECT r = screen_rect(frame);
        EXPECT_EQ(r.left, moved.left) << "the frame's place did not survive the restart";
        EXPECT_EQ(r.top, moved.top);
        EXPECT_EQ(r.right - r.left, moved.right - moved.left);
        EXPECT_EQ(r.bottom - r.top, moved.bottom - moved.top);
        EXPECT_EQ(screen_rect(tool_param_control(BRUSH_ID_CUR_SIZE)).top - screen_rect(tool_param_panel_window()).top,
                  scrolled)
            << "the page's scroll position in the frame did not survive the restart";
    });
}

namespace {

// The Separate commands of the Window menu and the panel each floats.
struct Separate {
    const char* name;
    u32 command;
    HWND (*panel)();
    const wchar_t* caption;
};
const Separate k_separates[] = {
    {"navigator", 0x201C1, navigator_panel_window, L"Navigator"},
    {"layer", 0x201C2, layer_panel_window, L"Layer"},
    {"colour", 0x201C3, colour_panel_window, L"Color"},
    {"tool", 0x201C4, tool_panel_window, L"Tool"},
};

// The panel shows on the screen in its root: the window at its middle is
// the panel or one of its children.
bool panel_shows(HWND panel)
{
    if (!panel || !IsWindowVisible(panel)) return false;
    const RECT r = screen_rect(panel);
    const POINT mid = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    HWND at = WindowFromPoint(mid);
    return at == panel || IsChild(panel, at);
}

} // namespace

// Each Separate command of the Window menu floats its panel into a
// top-level frame of its own, owned by the main window and captioned with
// the panel's name, where it shows, and docks it again into the main
// window; with the tools floating the parameters go with them into the Tool
// frame under the tools, and with both floating each has its own frame.
TEST_F(ProgramFrame, SeparateCommandsFloatAndDockEveryPanel)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        for (const Separate& k : k_separates) {
            SCOPED_TRACE(k.name);
            HWND panel = k.panel();
            ASSERT_NE(panel, nullptr);
            ASSERT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
            menu_command(app_main_window, k.command);
            HWND frame = GetAncestor(panel, GA_ROOT);
            ASSERT_NE(frame, app_main_window) << "the panel did not leave the main window";
            EXPECT_EQ(GetWindow(frame, GW_OWNER), app_main_window);
            EXPECT_TRUE(IsWindowVisible(frame));
            wchar_t caption[64] = L"";
            GetWindowTextW(frame, caption, 64);
            EXPECT_STREQ(caption, k.caption);
            EXPECT_TRUE(panel_shows(panel)) << "the panel does not show in its frame";
            if (k.command == 0x201C4) {
                EXPECT_EQ(parameters_root(), frame) << "the parameters did not go with the tools";
                EXPECT_GE(screen_rect(tool_param_panel_window()).top, screen_rect(panel).bottom);
                EXPECT_TRUE(panel_shows(tool_param_panel_window()));
                EXPECT_TRUE(IsWindowVisible(tool_panel_control(TOOL_PANEL_SPLITTER)))
                    << "with the parameters under it the grid keeps its splitter";
                menu_command(frame, k_separate_parameters);
                HWND own = parameters_root();
                EXPECT_NE(own, frame) << "the parameters stayed in the Tool frame";
                EXPECT_NE(own, app_main_window);
                EXPECT_EQ(GetAncestor(panel, GA_ROOT), frame) << "the tools left their frame";
                EXPECT_TRUE(panel_shows(tool_param_panel_window()));
                // Alone in the Tool frame the grid fills it, without splitter.
                EXPECT_FALSE(IsWindowVisible(tool_panel_control(TOOL_PANEL_SPLITTER)));
                EXPECT_NEAR(screen_rect(tool_panel_control(TOOL_PANEL_GRID)).bottom, client_on_screen(panel).bottom, 1);
                menu_command(own, k_separate_parameters);
                EXPECT_EQ(parameters_root(), frame) << "docked from their own frame, the parameters join the tools";
            }
            menu_command(frame, k.command);
            EXPECT_FALSE(IsWindow(frame));
            EXPECT_EQ(GetAncestor(panel, GA_ROOT), app_main_window) << "the command did not dock the panel again";
            EXPECT_TRUE(panel_shows(panel));
        }
        EXPECT_EQ(parameters_root(), app_main_window);
        EXPECT_TRUE(shows_whole(tool_param_control(BRUSH_ID_CUR_SIZE))) << column_figures();
    });
}

// "Show Panels" switched off hides the floating frames with the docked
// panels, unless the option keeps floating frames shown; a UI scale change
// rescales a floating frame's panel as it does a docked one (twice as wide
// at 200 %) and the page still shows in it.
TEST_F(ProgramFrame, FloatingFramesFollowShowPanelsAndTheUiScale)
{
    constexpr u32 k_show_panels = 0x201A7, k_scale_100 = 0x201CA, k_scale_200 = 0x201CD;
    run([&] {
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(win_ui_context(app_main_window)->dpi, 96) << "the fixture wants a screen at 100 %";
        menu_command(app_main_window, k_separate_parameters);
        HWND frame = parameters_root();
        ASSERT_NE(frame, app_main_window);
        ASSERT_TRUE(IsWindowVisible(frame));
        struct Case {
            const char* name;
            u8 keep_frames;
            bool frame_shown;
        } cases[] = {{"frames hide with the panels", 0, false}, {"frames kept shown", 1, true}};
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            app_settings.donthidspf = k.keep_frames;
            menu_command(app_main_window, k_show_panels);
            ASSERT_EQ(app_settings.panelsv, 0);
            EXPECT_FALSE(IsWindowVisible(tool_panel_window())) << "the docked tool panel still shows";
            EXPECT_EQ(IsWindowVisible(frame) != 0, k.frame_shown);
            menu_command(app_main_window, k_show_panels);
            ASSERT_EQ(app_settings.panelsv, 1);
            EXPECT_TRUE(IsWindowVisible(frame)) << "the frame did not come back with the panels";
            EXPECT_TRUE(panel_shows(tool_param_panel_window()));
        }
        app_settings.donthidspf = 0;

        // The toolkit rescales the frame as a whole, its border and caption
        // with it, and the panel fills what that leaves: about twice as wide
        // (a docked panel, sized from its own content, is twice as wide to
        // the pixel).
        const RECT before = screen_rect(tool_param_panel_window());
        command_invoke(k_scale_200, nullptr);
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(win_ui_context(tool_param_panel_window())->dpi, 192);
        RECT after = screen_rect(tool_param_panel_window());
        EXPECT_NEAR(after.right - after.left, 2 * (before.right - before.left), 12)
            << "the floating parameters did not follow the scale";
        EXPECT_EQ(parameters_root(), frame);
        EXPECT_TRUE(panel_shows(tool_param_panel_window()));
        command_invoke(k_scale_100, nullptr);
        ASSERT_TRUE(program_settle());
        after = screen_rect(tool_param_panel_window());
        EXPECT_NEAR(after.right - after.left, before.right - before.left, 2);
    });
}

// The floating Layer frame dragged wider by its bottom right corner with the
// real pointer (no window manager: the program's own frame takes the drag)
// grows, but its client area no wider than a 512-pixel layer panel and the
// gaps beside it.
TEST_F(ProgramFrame, TheLayerFrameGrowsNoWiderThanItsPanel)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        menu_command(app_main_window, 0x201C2);
        HWND frame = GetAncestor(layer_panel_window(), GA_ROOT);
        ASSERT_NE(frame, app_main_window);
        const RECT o = screen_rect(frame);
        const RECT before = client_on_screen(frame);
        const POINT from = {o.right - 2, o.bottom - 2}, to = {o.right + 700, o.bottom + 20};
        char drag[256];
        snprintf(drag, sizeof drag,
                 "mousemove %ld %ld mousedown 1 sleep 0.15 mousemove %ld %ld sleep 0.15 mousemove %ld %ld sleep 0.15 "
                 "mouseup 1",
                 from.x, from.y, (from.x + to.x) / 2, (from.y + to.y) / 2, to.x, to.y);
        ASSERT_TRUE(xdo_run(drag, false));
        program_pump_until([&] { return screen_rect(frame).right != o.right && !(GetKeyState(VK_LBUTTON) & 0x8000); },
                           5000);
        ASSERT_TRUE(program_settle());
        const RECT after = client_on_screen(frame);
        EXPECT_GT(after.right - after.left, before.right - before.left + 100) << "the drag did not size the frame";
        EXPECT_LE(after.right - after.left, 512 + 2 * 2) << "the Layer frame grew wider than its panel allows";
        EXPECT_TRUE(panel_shows(layer_panel_window()));
    });
}

// Sizes read back from a settings file that another version or a damaged
// disk wrote (negative, not a number, infinite, far beyond any screen):
// the columns keep every shown panel inside the main window's client area
// at a size of its own, and the navigator no taller than its column.
TEST_F(ProgramFrame, AbsurdStoredSplitterSizesKeepThePanelsInTheWindow)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        const float nan = __builtin_nanf(""), inf = __builtin_inff();
        const struct {
            const char* name;
            float value;
        } cases[] = {{"negative", -300.0f}, {"not a number", nan}, {"infinite", inf},
                     {"a billion", 1e9f},   {"zero", 0.0f},        {"beyond an int", 1e12f}};
        for (const auto& k : cases) {
            SCOPED_TRACE(k.name);
            app_settings.freqht_navi = app_settings.freqwd_panelA = app_settings.freqht_custools = k.value;
            main_layout_update();
            ASSERT_TRUE(program_settle());
            const RECT mc = main_client_on_screen();
            for (HWND w : {navigator_panel_window(), layer_panel_window(), tool_panel_window()}) {
                const RECT r = screen_rect(w);
                EXPECT_TRUE(IsWindowVisible(w));
                EXPECT_GT(r.bottom - r.top, 10) << rect_text(r);
                EXPECT_GT(r.right - r.left, 10) << rect_text(r);
                EXPECT_LE(r.bottom, mc.bottom + 1) << "a panel reaches below the main window: " << rect_text(r)
                                                   << " in " << rect_text(mc);
                EXPECT_LE(r.right, mc.right + 1) << rect_text(r);
            }
            EXPECT_TRUE(panel_shows(layer_panel_window())) << "the layer panel is pushed out of sight";
        }
    });
}

namespace {

constexpr u32 k_separate_tools = 0x201C4;


HWND tools_root() { return GetAncestor(tool_panel_window(), GA_ROOT); }

// The frame stands whole inside the work area of its monitor and on the
// screen.
void expect_on_screen(HWND frame, const char* name)
{
    const RECT r = screen_rect(frame);
    RECT work{};
    win_monitor_rects(frame, nullptr, &work);
    EXPECT_GE(r.left, work.left) << name << " " << rect_text(r) << " in the work area " << rect_text(work);
    EXPECT_GE(r.top, work.top) << name << " " << rect_text(r) << " in the work area " << rect_text(work);
    EXPECT_LE(r.right, work.right) << name << " " << rect_text(r) << " in the work area " << rect_text(work);
    EXPECT_LE(r.bottom, work.bottom) << name << " " << rect_text(r) << " in the work area " << rect_text(work);
    EXPECT_LE(r.bottom, GetSystemMetrics(SM_CYSCREEN)) << name << " runs past the screen's bottom";
    EXPECT_LE(r.right, GetSystemMetrics(SM_CXSCREEN)) << name << " runs past the screen's right edge";
}

} // namespace

// A start with the tools and the tool parameters both floating and no kept
// place for either frame (the settings of a first run that floated them
// and never showed the frames), at 100 % and at 250 %: the two frames stand
// beside each other, neither over the other, both whole on the screen (at
// 250 % the Tool frame is taller than the 1000-pixel screen), each holding
// its panel.
class ProgramFrameBothFloating : public ProgramFrame {
protected:
    void start_with_both_floating(u32 scale_command, i32 dpi, bool room_beside_columns)
    {
        i32 docked_tools_height = 0;
        run([&] {
            ASSERT_TRUE(program_settle());
            command_invoke(scale_command, nullptr);
            ASSERT_TRUE(program_settle());
            const RECT docked = screen_rect(tool_panel_window());
            docked_tools_height = docked.bottom - docked.top;
            // Set for the next start, no frame made now, and no place kept
            // for either frame (the records are the process's: a test run
            // before this one may have left some).
            app_settings.septool = 1;
            app_settings.sepparam = 1;
            app_placements[PLACE_FLOPANEL_T] = {};
            app_placements[PLACE_FLOPANEL_P] = {};
        });
        ASSERT_FALSE(HasFatalFailure());
        run([&] {
            ASSERT_TRUE(program_settle());
            ASSERT_EQ(win_ui_context(app_main_window)->dpi, dpi);
            HWND tools = tools_root(), params = parameters_root();
            ASSERT_NE(tools, app_main_window) << "the start did not float the tools";
            ASSERT_NE(params, app_main_window) << "the start did not float the parameters";
            ASSERT_NE(tools, params) << "the parameters have no frame of their own";
            EXPECT_TRUE(IsWindowVisible(tools));
            EXPECT_TRUE(IsWindowVisible(params));
            const RECT t = screen_rect(tools), p = screen_rect(params);
            RECT both{};
            EXPECT_FALSE(IntersectRect(&both, &t, &p))
                << "the Tool frame " << rect_text(t) << " covers the parameters' " << rect_text(p);
            expect_on_screen(tools, "the Tool frame");
            expect_on_screen(params, "the Tool Parameters frame");
            // Each panel fills its own frame.
            const std::wstring listing = data.file(L"stacking.txt");
            const i32 main_at = x_stacking_place(listing, app_main_window);
            ASSERT_GE(main_at, 0) << "the X server lists no main window";
            EXPECT_LT(x_stacking_place(listing, tools), main_at) << "the main window stands over the Tool frame";
            EXPECT_LT(x_stacking_place(listing, params), main_at)
                << "the main window stands over the Tool Parameters frame";
            const RECT tp = screen_rect(tool_panel_window()), pp = screen_rect(tool_param_panel_window());
            RECT in{};
            EXPECT_TRUE(IntersectRect(&in, &t, &tp) && EqualRect(&in, &tp)) << rect_text(tp);
            EXPECT_TRUE(IntersectRect(&in, &p, &pp) && EqualRect(&in, &pp)) << rect_text(pp);
            // The Tool frame holds the tools alone at their docked height
            // and the gaps above and below them, not the parameters' height
            // too.
            RECT tc;
            GetClientRect(tools, &tc);
            const i32 gap = (2 * win_ui_context(tools)->scale + 128) / 256;
            EXPECT_GE(tc.bottom, docked_tools_height) << "the docked tools were " << docked_tools_height << " high";
            EXPECT_LE(tc.bottom, docked_tools_height + 2 * gap + 2)
                << "the docked tools were " << docked_tools_height << " high";
            // Made without a place of their own, the frames stand over the
            // canvas area where it has room, not over the docked panels.
            if (room_beside_columns)
                for (HWND panel : {navigator_panel_window(), layer_panel_window(), colour_panel_window()}) {
                    const RECT d = screen_rect(panel);
                    RECT over{};
                    EXPECT_FALSE(IntersectRect(&over, &t, &d)) << "the Tool frame " << rect_text(t)
                                                                 << " covers the docked panel at " << rect_text(d);
                    EXPECT_FALSE(IntersectRect(&over, &p, &d)) << "the Tool Parameters frame " << rect_text(p)
                                                                 << " covers the docked panel at " << rect_text(d);
                }
        });
    }
};

TEST_F(ProgramFrameBothFloating, FramesStandBesideEachOtherAt100Percent)
{
    start_with_both_floating(0x201CA, 96, true);
}

TEST_F(ProgramFrameBothFloating, FramesStayOnTheScreenAt250Percent)
{
    start_with_both_floating(0x201CE, 240, false);
}

// After a restart with the tools and the tool parameters both floating, in
// frames that stand over the main window, the frames take the clicks a user
// gives them: a real click on a tool cell in the Tool frame chooses the
// tool, a real drag on the size slider in the Tool Parameters frame sets the
// size; the X server stacks both frames over the main window there. (The
// program started in this process has not been seen with the main window
// stacked over the frames; nev2.exe started as a process of its own has,
// see the menu tests.)
TEST_F(ProgramFrame, AfterARestartTheFloatingFramesTakeTheirClicks)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        menu_command(app_main_window, k_separate_tools);
        menu_command(app_main_window, k_separate_parameters);
        HWND tools = tools_root(), params = parameters_root();
        ASSERT_NE(tools, app_main_window);
        ASSERT_NE(params, app_main_window);
        ASSERT_NE(tools, params);
        // Both over the middle of the main window.
        const RECT m = screen_rect(app_main_window), t = screen_rect(tools), p = screen_rect(params);
        SetWindowPos(tools, nullptr, m.left + 300, m.top + 80, t.right - t.left, std::min<i32>(t.bottom - t.top, 560),
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(params, nullptr, m.left + 300 + (t.right - t.left) + 20, m.top + 80, p.right - p.left,
                     std::min<i32>(p.bottom - p.top, 560), SWP_NOZORDER | SWP_NOACTIVATE);
        program_pump(100);
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        program_pump(300);
        HWND tools = tools_root(), params = parameters_root();
        ASSERT_NE(tools, app_main_window) << "the restart did not float the tools";
        ASSERT_NE(params, app_main_window) << "the restart did not float the parameters";
        const RECT m = screen_rect(app_main_window), t = screen_rect(tools), p = screen_rect(params);
        RECT over{};
        ASSERT_TRUE(IntersectRect(&over, &m, &t) && EqualRect(&over, &t))
            << "the fixture wants the Tool frame over the main window: " << rect_text(t) << " " << rect_text(m);
        ASSERT_TRUE(IntersectRect(&over, &m, &p) && EqualRect(&over, &p))
            << "the fixture wants the parameters' frame over the main window: " << rect_text(p) << " " << rect_text(m);

        // The X server stacks both frames over the main window.
        const std::wstring listing = data.file(L"stacking.txt");
        const i32 main_at = x_stacking_place(listing, app_main_window);
        ASSERT_GE(main_at, 0) << "the X server lists no main window";
        EXPECT_LT(x_stacking_place(listing, tools), main_at) << "the main window stands over the Tool frame";
        EXPECT_LT(x_stacking_place(listing, params), main_at) << "the main window stands over the Tool Parameters frame";

        // A tool other than the current one, chosen in the Tool frame.
        const ToolRecord* was = tool_current();
        ASSERT_NE(was, nullptr);
        const u32 other = was->tool_type == TOOL_HAND ? TOOL_PENCIL : TOOL_HAND;
        choose_tool(other);
        ASSERT_FALSE(HasFatalFailure()) << "the click on the Tool frame did not reach it";
        choose_tool(TOOL_PENCIL);
        ASSERT_FALSE(HasFatalFailure());

        ToolRecord* pen = tool_current();
        ASSERT_NE(pen, nullptr);
        HWND size = tool_param_control(BRUSH_ID_CUR_SIZE);
        ASSERT_NE(size, nullptr);
        ASSERT_EQ(GetAncestor(size, GA_ROOT), params);
        const u32 before = pen->brush.cursize;
        i32 lo = 0, hi = 100;
        brush_size_slider_range(pen->tool_type, pen->brush.curszscl, &lo, &hi);
        const i32 at = slider_get_value(size);
        drag_slider_to(BRUSH_ID_CUR_SIZE, at > (lo + hi) / 2 ? lo + (hi - lo) / 5 : hi - (hi - lo) / 5, hi, 2);
        EXPECT_TRUE(program_pump_until([&] { return pen->brush.cursize != before; }, 3000))
            << "the drag on the Tool Parameters frame did not reach it";
    });
}

// The tools floating (with the parameters under them in their frame), the
// UI scale changed to 250 %: the frame grows with the scale but stays whole
// on the 1000-pixel screen.
TEST_F(ProgramFrame, AScaleChangeKeepsTheToolFrameOnTheScreen)
{
    constexpr u32 k_scale_100 = 0x201CA, k_scale_250 = 0x201CE;
    run([&] {
        ASSERT_TRUE(program_settle());
        menu_command(app_main_window, k_separate_tools);
        HWND tools = tools_root();
        ASSERT_NE(tools, app_main_window);
        const RECT before = screen_rect(tools);
        command_invoke(k_scale_250, nullptr);
        ASSERT_TRUE(program_settle());
        program_pump(200);
        ASSERT_EQ(win_ui_context(tools)->dpi, 240);
        const RECT after = screen_rect(tools);
        EXPECT_GT(after.right - after.left, 2 * (before.right - before.left)) << "the frame did not follow the scale";
        expect_on_screen(tools, "the Tool frame at 250 %");
        command_invoke(k_scale_100, nullptr);
        ASSERT_TRUE(program_settle());
        expect_on_screen(tools, "the Tool frame at 100 % again");
        menu_command(app_main_window, k_separate_tools);
    });
}

// Kept places from different starts: the Navigator frame's kept in a run
// with the Layer panel docked, the Layer frame's in a run with the
// Navigator docked, both at one place over the canvas area. A start that
// floats both shows the Navigator frame at its place and the Layer frame
// beside it, neither over the other; each holds its panel. A frame kept
// touching another edge to edge stays where it was kept.
TEST_F(ProgramFrame, KeptPlacesFromDifferentStartsDoNotStackTheFrames)
{
    const struct {
        const char* name;
        RECT navigator, layer;
        bool layer_moves;
    } cases[] = {
        {"one place", {600, 150, 840, 450}, {600, 150, 840, 450}, true},
        {"overlapping by half", {600, 150, 840, 450}, {720, 300, 960, 600}, true},
        {"edge to edge", {600, 150, 840, 450}, {838, 150, 1078, 450}, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        run([&] {
            ASSERT_TRUE(program_settle());
            app_settings.sepnavi = 1;
            app_settings.seplayer = 1;
            for (u32 i : {(u32)PLACE_FLOPANEL_N, (u32)PLACE_FLOPANEL_L}) {
                WINDOWPLACEMENT& kept = app_placements[i];
                kept = {};
                kept.length = sizeof kept;
                kept.showCmd = SW_SHOWNORMAL;
                kept.rcNormalPosition = i == PLACE_FLOPANEL_N ? k.navigator : k.layer;
            }
        });
        ASSERT_FALSE(HasFatalFailure());
        run([&] {
            ASSERT_TRUE(program_settle());
            HWND navigator = GetAncestor(navigator_panel_window(), GA_ROOT);
            HWND layers = GetAncestor(layer_panel_window(), GA_ROOT);
            ASSERT_NE(navigator, app_main_window) << "the start did not float the Navigator";
            ASSERT_NE(layers, app_main_window) << "the start did not float the Layer panel";
            ASSERT_NE(navigator, layers);
            const RECT n = screen_rect(navigator), l = screen_rect(layers);
            EXPECT_EQ(n.left, k.navigator.left) << rect_text(n);
            EXPECT_EQ(n.top, k.navigator.top) << rect_text(n);
            RECT both{};
            if (k.layer_moves) {
                EXPECT_FALSE(IntersectRect(&both, &n, &l))
                    << "the Layer frame " << rect_text(l) << " stands over the Navigator frame " << rect_text(n);
            } else {
                EXPECT_EQ(l.left, k.layer.left) << rect_text(l);
                EXPECT_EQ(l.top, k.layer.top) << rect_text(l);
            }
            expect_on_screen(navigator, "the Navigator frame");
            expect_on_screen(layers, "the Layer frame");
            EXPECT_TRUE(panel_shows(navigator_panel_window()));
            EXPECT_TRUE(panel_shows(layer_panel_window()));
            // Docked again for the next case.
            app_settings.sepnavi = 0;
            app_settings.seplayer = 0;
            main_layout_update();
            EXPECT_EQ(GetAncestor(layer_panel_window(), GA_ROOT), app_main_window);
        });
        ASSERT_FALSE(HasFatalFailure());
    }
}

// A kept place no screen can show (a damaged settings file, another
// machine's monitors): sizes negative, zero or beyond any screen, places far
// off every monitor or at the end of the coordinates, a frame kept
// maximised or minimised. Each panel floated from it comes up whole inside
// the work area at a size that holds its panel, and docks again.
TEST_F(ProgramFrame, AbsurdKeptPlacesOfTheFloatingFramesStayOnTheScreen)
{
    constexpr i32 big = 2147483000;
    const struct {
        const char* name;
        RECT normal;
        UINT show;
    } cases[] = {
        {"a negative size", {300, 200, -700, -800}, SW_SHOWNORMAL},
        {"no size", {300, 200, 300, 200}, SW_SHOWNORMAL},
        {"a few pixels", {300, 200, 305, 204}, SW_SHOWNORMAL},
        {"a billion pixels", {0, 0, 1000000000, 1000000000}, SW_SHOWNORMAL},
        {"far above and left", {-50000, -50000, -49700, -49500}, SW_SHOWNORMAL},
        {"far below and right", {50000, 50000, 50300, 50500}, SW_SHOWNORMAL},
        {"the end of the coordinates", {big, big, big + 600, big + 600}, SW_SHOWNORMAL},
        {"the start of the coordinates", {-big - 600, -big - 600, -big, -big}, SW_SHOWNORMAL},
        {"maximised", {100, 100, 400, 500}, SW_SHOWMAXIMIZED},
        {"minimised", {100, 100, 400, 500}, SW_SHOWMINIMIZED},
    };
    run([&] {
        ASSERT_TRUE(program_settle());
        for (const Separate& k : k_separates)
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(k.name) + ", kept at " + c.name);
                WINDOWPLACEMENT& kept = app_placements[PLACE_FLOPANEL_N + (&k - k_separates)];
                kept = {};
                kept.length = sizeof kept;
                kept.showCmd = c.show;
                kept.rcNormalPosition = c.normal;
                HWND panel = k.panel();
                menu_command(app_main_window, k.command);
                HWND frame = GetAncestor(panel, GA_ROOT);
                ASSERT_NE(frame, app_main_window) << "the panel did not float";
                program_pump(50);
                const RECT r = screen_rect(frame);
                EXPECT_FALSE(IsIconic(frame));
                EXPECT_GT(r.right - r.left, 40) << rect_text(r);
                EXPECT_GT(r.bottom - r.top, 40) << rect_text(r);
                expect_on_screen(frame, k.name);
                EXPECT_TRUE(panel_shows(panel)) << "the panel does not show in its frame " << rect_text(r);
                menu_command(frame, k.command);
                ASSERT_EQ(GetAncestor(panel, GA_ROOT), app_main_window) << "the panel did not dock again";
            }
    });
}

// Every combination of floating panels (navigator, layer, colour, tools,
// tool parameters), one start after the other with the places the earlier
// starts kept (none for the first of each frame): each panel stands whole
// inside its window at a size that holds it, in its own frame when it floats
// (the parameters in the Tool frame when only the tools float: they stayed
// in the main window with no height), every frame whole on the screen.
TEST_F(ProgramFrame, EveryCombinationOfFloatingPanelsStartsOnTheScreen)
{
    HWND (*const panels[5])() = {navigator_panel_window, layer_panel_window, colour_panel_window, tool_panel_window,
                                 tool_param_panel_window};
    const char* const names[5] = {"navigator", "layer", "colour", "tools", "parameters"};
    // The settings for the next start, kept at this one's end.
    const auto set_for_next = [](u32 mask) {
        app_settings.sepnavi = mask & 1;
        app_settings.seplayer = mask >> 1 & 1;
        app_settings.sepcolor = mask >> 2 & 1;
        app_settings.septool = mask >> 3 & 1;
        app_settings.sepparam = mask >> 4 & 1;
    };
    run([&] {
        ASSERT_TRUE(program_settle());
        for (u32 p = PLACE_FLOPANEL_N; p <= PLACE_FLOPANEL_P; p++) app_placements[p] = {};
        set_for_next(1);
    });
    ASSERT_FALSE(HasFatalFailure());
    i32 tool_frame_height = 0;
    for (u32 mask = 1; mask < 32; mask++) {
        SCOPED_TRACE("floating set " + std::to_string(mask));
        run([&] {
            ASSERT_TRUE(program_settle());
            program_pump(100);
            for (u32 i = 0; i < 5; i++) {
                SCOPED_TRACE(names[i]);
                HWND panel = panels[i]();
                ASSERT_NE(panel, nullptr);
                HWND root = GetAncestor(panel, GA_ROOT);
                const bool floats = (mask >> i & 1) || (i == 4 && (mask >> 3 & 1));
                EXPECT_EQ(root != app_main_window, floats) << "the panel is not where the settings put it";
                EXPECT_TRUE(IsWindowVisible(panel));
                if (floats) expect_on_screen(root, names[i]);
                const RECT r = screen_rect(panel);
                EXPECT_GT(r.right - r.left, 20) << rect_text(r);
                EXPECT_GT(r.bottom - r.top, 20) << rect_text(r);
                // Inside its root.
                RECT in{};
                const RECT rr = screen_rect(root);
                EXPECT_TRUE(IntersectRect(&in, &rr, &r) && EqualRect(&in, &r)) << rect_text(r) << " in " << rect_text(rr);
            }
            // The Tool frame holding the parameters comes back at its kept
            // size, start after start (each start made it taller by the
            // parameters' height again).
            if ((mask >> 3 & 1) && !(mask >> 4 & 1)) {
                const RECT t = screen_rect(GetAncestor(tool_panel_window(), GA_ROOT));
                if (tool_frame_height) {
                    EXPECT_EQ(t.bottom - t.top, tool_frame_height) << "the Tool frame changed its height";
                }
                tool_frame_height = t.bottom - t.top;
            }
            set_for_next(mask + 1 < 32 ? mask + 1 : 0);
        });
        if (HasFatalFailure()) break;
    }
}

namespace {

// The top-level windows of the program's thread (frames left behind by a
// dock would add to them).
u32 thread_windows()
{
    u32 n = 0;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND, LPARAM p) {
            ++*(u32*)p;
            return TRUE;
        },
        (LPARAM)&n);
    return n;
}

} // namespace

// Each panel floated and docked again many times, the parameters in and
// out of the Tool frame between: the frame comes back at the same place and
// size every time, whole on the screen, its panel inside it, and no window
// is left behind.
TEST_F(ProgramFrame, FloatingAndDockingManyTimesKeepsTheFramesAsTheyWere)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        const u32 windows = thread_windows();
        for (const Separate& k : k_separates) {
            SCOPED_TRACE(k.name);
            HWND panel = k.panel();
            RECT first{};
            for (int round = 0; round < 8; round++) {
                SCOPED_TRACE(round);
                menu_command(app_main_window, k.command);
                HWND frame = GetAncestor(panel, GA_ROOT);
                ASSERT_NE(frame, app_main_window);
                if (k.command == k_separate_tools) {
                    // Out into their own frame and back, every other round.
                    if (round % 2) {
                        menu_command(frame, k_separate_parameters);
                        menu_command(parameters_root(), k_separate_parameters);
                    }
                    EXPECT_EQ(parameters_root(), frame);
                }
                const RECT r = screen_rect(frame), p = screen_rect(panel);
                if (!round) first = r;
                EXPECT_TRUE(EqualRect(&r, &first)) << rect_text(r) << ", first " << rect_text(first);
                expect_on_screen(frame, k.name);
                RECT in{};
                EXPECT_TRUE(IntersectRect(&in, &r, &p) && EqualRect(&in, &p)) << rect_text(p) << " in " << rect_text(r);
                EXPECT_GT(p.bottom - p.top, 20) << rect_text(p);
                menu_command(frame, k.command);
                ASSERT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
            }
        }
        EXPECT_EQ(thread_windows(), windows) << "docking left windows behind";
        EXPECT_EQ(parameters_root(), app_main_window);
        EXPECT_TRUE(shows_whole(tool_param_control(BRUSH_ID_CUR_SIZE))) << column_figures();
    });
}
