// The docked panels in the program as a user meets them. The scratch pad:
// "Show Scratch Pad" shows its panel in the main window, the current pad is
// shown in it as wide as the panel, and a real mouse drag with the start's
// Pencil over the panel's view paints the pad (its layer, the screen), not
// the documents, and its undo button takes it back. The navigator: a real
// drag in it scrolls the current view, and a layer order changed from the
// keyboard shows in it as in the view. The panels stand in columns beside
// the canvas area, on the sides the Window settings say; a column shorter
// than its panels scrolls (its scroll bar, the wheel over it). A UI scale
// change keeps the main window's size, and every panel takes the scale's
// size, also when the program starts at it.
#include "app/tests/png_image.h"
#include "app/tests/program_frame_rects.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "app/tests/program_assetpopup.h"
#include "app/appinit.h"
#include "toolkit/tests/screen_shot.h"

#include "app/cmdview.h"
#include "app/commands.h"
#include "app/settings.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "fileio/spad.h"
#include "toolkit/control.h"
#include "toolkit/button.h"
#include "toolkit/valuectl.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolcurrent.h"
#include "ui/navpanel.h"
#include "ui/quickbar.h"
#include "ui/statusbar.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "ui/viewsel.h"
#include "ui/colourpanel.h"
#include "ui/layerpanel.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "tools/toolbox.h"
#include "toolkit/uictx.h"
#include "toolkit/win.h"
#include "view/navigator.h"
#include "view/spadview.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

namespace {

// A real click at the middle of a control, which must be the window under
// the pointer there, and the program's answer to it.
void click_middle(HWND b)
{
    RECT r;
    GetWindowRect(b, &r);
    const POINT at = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ASSERT_EQ(WindowFromPoint(at), b);
    ASSERT_TRUE(pointer_to(at, 60));
    ASSERT_TRUE(button("click 1"));
    session_flush();
    program_pump(120);
}

constexpr u32 k_show_scratch_pad = 0x201BD;

ScreenShot client_shot(HWND w)
{
    RECT rc;
    GetClientRect(w, &rc);
    MapWindowPoints(w, nullptr, (POINT*)&rc, 2);
    session_flush();
    program_pump(80);
    return screen_shot(rc);
}

size_t painted_pixels(const Layer* l, i32 w, i32 h)
{
    const std::vector<u64> px = pixels_of(l, w, h);
    return px.size() - (size_t)std::count(px.begin(), px.end(), 0u);
}

// The navigator's client area once the canvas work has settled: no session
// waits and two reads agree.
ScreenShot settled_navigator()
{
    ScreenShot last;
    const DWORD until = GetTickCount() + 4000;
    for (;;) {
        ScreenShot now = client_shot(navigator_window);
        if ((session_idle() && now.pixels == last.pixels) || (i32)(until - GetTickCount()) <= 0) return now;
        last = std::move(now);
    }
}

size_t pixels_differing(const ScreenShot& a, const ScreenShot& b)
{
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
    return n;
}

constexpr u32 k_new_normal_layer = 0x20107, k_exchange_colours = 0x201F3;

class ProgramScratchPad : public ProgramRun {};

class ProgramNavigator : public ProgramRun {
protected:
    ScratchDir files;
};

} // namespace

TEST_F(ProgramScratchPad, ShownInTheMainWindowAndPaintedWithThePointer)
{
    run([&] {
        HWND panel = spad_panel_window();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(GetAncestor(panel, GA_ROOT), app_main_window);
        if (!IsWindowVisible(panel)) command_invoke(k_show_scratch_pad, nullptr);
        program_pump(100);
        ASSERT_TRUE(IsWindowVisible(panel)) << "Show Scratch Pad shows the panel";
        ASSERT_NE(spad_view, nullptr);
        Canvas* pad = spad_current_canvas;
        ASSERT_NE(pad, nullptr) << "the start chose a scratch pad";
        EXPECT_EQ(spad_view->canvas, pad);
        EXPECT_EQ(pad->active_view, spad_view);
        EXPECT_EQ(pad->width, spad_panel_width());
        EXPECT_EQ(pad->height, GetSystemMetrics(SM_CYVIRTUALSCREEN));
        EXPECT_TRUE(documents().empty());
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        Layer* layer = pad->current_layer;
        ASSERT_NE(layer, nullptr);
        const size_t before_px = painted_pixels(layer, pad->width, 200);
        HWND w = spad_view->window;
        RECT rc;
        GetClientRect(w, &rc);
        ASSERT_GT(rc.right, 100);
        ASSERT_GT(rc.bottom, 100);
        const ScreenShot before = client_shot(w);
        POINT a = {20, 30};
        ClientToScreen(w, &a);
        ASSERT_EQ(WindowFromPoint(a), w);
        ASSERT_TRUE(xdo_pointer(a));
        program_pump(80);
        ASSERT_TRUE(xdo_run("mousedown 1"));
        program_pump(60);
        for (i32 i = 1; i <= 8; i++) {
            ASSERT_TRUE(xdo_pointer({a.x + i * 8, a.y + i * 5}));
            program_pump(40);
        }
        ASSERT_TRUE(xdo_run("mouseup 1"));
        program_pump(80);
        session_flush();
        program_pump(80);
        EXPECT_EQ(current_drag_session, nullptr);
        EXPECT_GT(painted_pixels(layer, pad->width, 200), before_px + 20) << "the drag painted nothing on the pad";
        EXPECT_TRUE(documents().empty());
        // Away from the pad, so no brush circle is in the picture.
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        ASSERT_TRUE(xdo_pointer({mr.left + 40, mr.bottom - 40}));
        program_pump(80);
        const ScreenShot after = client_shot(w);
        size_t changed = 0;
        for (size_t i = 0; i < after.pixels.size() && i < before.pixels.size(); i++)
            changed += after.pixels[i] != before.pixels[i];
        EXPECT_GT(changed, 20u) << "the panel does not show the stroke";
        // The pad's undo button comes on (with the panel's next update, which
        // a loaded machine may hold back past the pumps above); a click on it
        // takes the stroke back.
        HWND undo = spad_panel_button(0);
        ASSERT_NE(undo, nullptr);
        for (const DWORD until = GetTickCount() + 3000; !IsWindowEnabled(undo) && (i32)(until - GetTickCount()) > 0;)
            program_pump(40);
        EXPECT_TRUE(IsWindowEnabled(undo));
        RECT br;
        GetWindowRect(undo, &br);
        ASSERT_TRUE(xdo_pointer({(br.left + br.right) / 2, (br.top + br.bottom) / 2}));
        program_pump(80);
        ASSERT_TRUE(xdo_run("click 1"));
        for (const DWORD until = GetTickCount() + 3000;
             painted_pixels(layer, pad->width, 200) != before_px && (i32)(until - GetTickCount()) > 0;) {
            session_flush();
            program_pump(40);
        }
        EXPECT_EQ(painted_pixels(layer, pad->width, 200), before_px) << "the undo button undid nothing";
    });
}

// Undo goes where the last stroke went: after a stroke on the pad Ctrl+Z
// takes the pad's stroke back and leaves the canvas's; once the canvas view
// is pressed again Ctrl+Z undoes on the canvas and the pad stays.
TEST_F(ProgramScratchPad, CtrlZUndoesOnThePadAfterAStrokeOnIt)
{
    ScratchDir files;
    const std::wstring p = solid_png(files, L"white.png", 0xFFFFFFFFu, 400, 300);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        HWND panel = spad_panel_window();
        ASSERT_NE(panel, nullptr);
        if (!IsWindowVisible(panel)) command_invoke(k_show_scratch_pad, nullptr);
        program_pump(100);
        ASSERT_TRUE(IsWindowVisible(panel));
        ASSERT_NE(spad_view, nullptr);
        Canvas* pad = spad_current_canvas;
        ASSERT_TRUE(pad && spad_view->canvas == pad);
        Layer* pad_layer = pad->current_layer;
        Layer* layer = c->current_layer;
        ASSERT_TRUE(pad_layer && layer);
        auto canvas_px = [&] { return pixels_of(layer, c->width, c->height); };
        auto pad_px = [&] { return pixels_of(pad_layer, pad->width, 200); };
        auto ctrl_z = [&] {
            ASSERT_TRUE(button("key ctrl+z"));
            ASSERT_TRUE(program_settle());
        };

        const std::vector<u64> canvas_clean = canvas_px();
        ASSERT_NO_FATAL_FAILURE(mouse_drag(v, {{60, 60}, {120, 100}, {200, 140}}));
        ASSERT_TRUE(program_settle());
        const std::vector<u64> canvas_stroked = canvas_px();
        ASSERT_TRUE(canvas_stroked != canvas_clean) << "the drag on the canvas painted nothing";

        const std::vector<u64> pad_clean = pad_px();
        auto pad_stroke = [&](POINT a) {
            HWND w = spad_view->window;
            ClientToScreen(w, &a);
            ASSERT_EQ(WindowFromPoint(a), w);
            ASSERT_TRUE(xdo_pointer(a));
            program_pump(80);
            ASSERT_TRUE(xdo_run("mousedown 1"));
            program_pump(60);
            for (i32 i = 1; i <= 8; i++) {
                ASSERT_TRUE(xdo_pointer({a.x + i * 8, a.y + i * 5}));
                program_pump(40);
            }
            ASSERT_TRUE(xdo_run("mouseup 1"));
            ASSERT_TRUE(program_settle());
        };
        ASSERT_NO_FATAL_FAILURE(pad_stroke({20, 30}));
        ASSERT_TRUE(pad_px() != pad_clean) << "the drag on the pad painted nothing";
        ASSERT_TRUE(canvas_px() == canvas_stroked);

        ASSERT_NO_FATAL_FAILURE(ctrl_z());
        EXPECT_TRUE(pad_px() == pad_clean) << "Ctrl+Z after the pad's stroke did not undo on the pad";
        EXPECT_TRUE(canvas_px() == canvas_stroked) << "Ctrl+Z after the pad's stroke undid on the canvas";

        ASSERT_NO_FATAL_FAILURE(mouse_drag(v, {{220, 60}, {260, 120}, {300, 200}}));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(canvas_px() != canvas_stroked);
        ASSERT_NO_FATAL_FAILURE(ctrl_z());
        EXPECT_TRUE(canvas_px() == canvas_stroked) << "Ctrl+Z after a canvas stroke did not undo on the canvas";
        EXPECT_TRUE(pad_px() == pad_clean) << "Ctrl+Z after a canvas stroke touched the pad";

        // A stroke on the pad, then the pad panel closed: Ctrl+Z undoes on
        // the canvas, not on the pad nobody sees.
        ASSERT_NO_FATAL_FAILURE(pad_stroke({30, 20}));
        const std::vector<u64> pad_stroked = pad_px();
        ASSERT_TRUE(pad_stroked != pad_clean);
        command_invoke(k_show_scratch_pad, nullptr);
        program_pump(100);
        ASSERT_FALSE(IsWindowVisible(panel)) << "the command did not close the pad panel";
        ASSERT_NO_FATAL_FAILURE(ctrl_z());
        EXPECT_TRUE(canvas_px() == canvas_clean) << "Ctrl+Z with the pad panel closed did not undo on the canvas";
        EXPECT_TRUE(pad_px() == pad_stroked) << "Ctrl+Z with the pad panel closed undid on the hidden pad";
        command_invoke(k_show_scratch_pad, nullptr);
        program_pump(100);
    });
}

// The navigator's Angle track shows the same pixels whatever control was
// painted just before it: after the Scale track it showed "Angle" over what
// "Scale" had left (the controls share one drawing strip and the track's
// skin leaves part of its face unpainted).
TEST_F(ProgramNavigator, TracksShowTheSamePixelsWhateverWasPaintedBefore)
{
    run([&] {
        ASSERT_TRUE(program_settle());
        HWND scale = navigator_panel_track(false), angle = navigator_panel_track(true);
        HWND merge = layer_panel_button(LAYER_BUTTON_MERGE);
        ASSERT_TRUE(scale && angle && merge);
        auto paint = [](HWND w) { RedrawWindow(w, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); };
        auto shot = [](HWND w) {
            RECT r;
            GetClientRect(w, &r);
            MapWindowPoints(w, nullptr, (POINT*)&r, 2);
            return screen_shot(r);
        };
        program_pump(100);
        paint(scale);
        paint(angle);
        const ScreenShot after_scale = shot(angle);
        paint(merge);
        paint(angle);
        const ScreenShot after_button = shot(angle);
        paint(angle);
        paint(angle);
        const ScreenShot after_itself = shot(angle);
        ASSERT_GT(after_scale.width, 0);
        ASSERT_EQ(after_scale.pixels.size(), after_button.pixels.size());
        size_t differ = 0, differ_itself = 0;
        for (size_t i = 0; i < after_scale.pixels.size(); i++) {
            differ += after_scale.pixels[i] != after_button.pixels[i];
            differ_itself += after_itself.pixels[i] != after_button.pixels[i];
        }
        EXPECT_EQ(differ, 0u) << "the track's pixels depend on the control painted before it";
        EXPECT_EQ(differ_itself, 0u) << "the track's pixels depend on the control painted before it";
    });
}

// A canvas larger than its view: a drag in the navigator moves the view
// over it (the press is not eaten by the main window's activation).
TEST_F(ProgramNavigator, DragInTheNavigatorScrollsTheView)
{
    const std::wstring p = files.file(L"large.png");
    ASSERT_TRUE(png_write_file(p, Image{2400, 1800, std::vector<u32>((size_t)2400 * 1800, 0xFF80C0E0u)}));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        view_set_zoom(v, 0x10000, nullptr);
        program_pump(150);
        ASSERT_NE(navigator_window, nullptr);
        ASSERT_TRUE(IsWindowVisible(navigator_window));
        i32 x0, y0;
        view_scroll_positions(v, &x0, &y0);
        RECT nr;
        GetWindowRect(navigator_window, &nr);
        const POINT a = {(nr.left + nr.right) / 2, (nr.top + nr.bottom) / 2};
        ASSERT_EQ(WindowFromPoint(a), navigator_window);
        ASSERT_TRUE(xdo_pointer(a));
        program_pump(60);
        ASSERT_TRUE(xdo_run("mousedown 1"));
        program_pump(60);
        ASSERT_TRUE(xdo_pointer({a.x + 10, a.y + 6}));
        program_pump(60);
        ASSERT_TRUE(xdo_pointer({a.x + 20, a.y + 12}));
        program_pump(60);
        ASSERT_TRUE(xdo_run("mouseup 1"));
        session_flush();
        program_pump(100);
        i32 x1, y1;
        view_scroll_positions(v, &x1, &y1);
        // 20 navigator pixels are 20 / f canvas pixels at 100 %.
        EXPECT_GT(x1 - x0, 100) << "the view did not follow the drag";
        EXPECT_GT(y1 - y0, 60);
    });
}

// The navigator's scale and angle tracks dragged with the real pointer
// from one end to the other, a pixel at a time: at every step the view has
// the zoom (20 steps a doubling, 140 at 100 %) or the angle (one degree a
// step, 180 upright) of the track's position, both ends included; the
// rotation buttons turn the view and the angle track follows, as the scale
// track follows a zoom from a command; the value text shows the view's zoom.
TEST_F(ProgramNavigator, TracksSetTheViewsZoomAndAngleAndFollowIt)
{
    const std::wstring p = files.file(L"small.png");
    ASSERT_TRUE(png_write_file(p, Image{320, 240, std::vector<u32>((size_t)320 * 240, 0xFF80C0E0u)}));
    run_on_file(p, [&](Canvas*, ViewRecord* v) {
        program_pump(150);
        HWND scale = navigator_panel_track(false), angle = navigator_panel_track(true);
        ASSERT_NE(scale, nullptr);
        ASSERT_NE(angle, nullptr);
        ASSERT_TRUE(IsWindowVisible(scale));
        ASSERT_TRUE(IsWindowEnabled(scale));
        EXPECT_EQ(track_get_value(scale), navigator_zoom_slider_value(v->transform.zoom));
        // A drag over the whole track and past both of its ends.
        auto sweep = [&](HWND track, auto&& check) {
            RECT r;
            GetWindowRect(track, &r);
            const i32 y = (r.top + r.bottom) / 2;
            ASSERT_EQ(WindowFromPoint({r.left + 2, y}), track);
            ASSERT_TRUE(pointer_to({r.left + 2, y}, 60));
            ASSERT_TRUE(button("mousedown 1"));
            for (i32 x = r.left - 10; x <= r.right + 10; x++) {
                ASSERT_TRUE(pointer_to({x, y}, 15));
                check(track_get_value(track));
            }
            ASSERT_TRUE(button("mouseup 1"));
            session_flush();
            program_pump(80);
        };
        std::set<i32> seen;
        sweep(scale, [&](i32 t) {
            seen.insert(t);
            const u32 want = (u32)(std::exp2(t / 20.0 - 7.0) * 65536.0);
            ASSERT_EQ(v->transform.zoom, want) << "track at " << t;
        });
        EXPECT_TRUE(seen.count(0) && seen.count(140) && seen.count(260)) << "the drag missed an end or 100 %";
        EXPECT_GT(seen.size(), 60u);
        EXPECT_EQ(v->transform.zoom, 4194304u) << "past the right end: 6400 %";
        seen.clear();
        sweep(angle, [&](i32 t) {
            seen.insert(t);
            ASSERT_EQ((u16)v->transform.angle, (u16)((t - 180) * 32768 / 180)) << "track at " << t;
        });
        EXPECT_TRUE(seen.count(0) && seen.count(180) && seen.count(360));
        // Back upright, then a zoom by command: the scale track follows,
        // and what it shows changes with it.
        ASSERT_TRUE(xdo_pointer({0, 0}));
        click_middle(navigator_panel_button(5)); // reset angle
        EXPECT_EQ(v->transform.angle, 0);
        EXPECT_EQ(track_get_value(angle), 180);
        click_middle(navigator_panel_button(4)); // clockwise
        EXPECT_NE(v->transform.angle, 0) << "the rotation button did not turn the view";
        EXPECT_EQ(track_get_value(angle), navigator_angle_slider_value(v->transform.angle));
        const i32 turned = v->transform.angle;
        click_middle(navigator_panel_button(3)); // back counter-clockwise
        EXPECT_EQ(v->transform.angle, 0) << "turned " << turned;
        view_set_zoom(v, 0x10000, nullptr);
        program_pump(150);
        EXPECT_EQ(track_get_value(scale), 140);
        const ScreenShot at100 = client_shot(scale);
        click_middle(navigator_panel_button(0)); // zoom out
        EXPECT_LT(v->transform.zoom, 0x10000u) << "the zoom out button did nothing";
        EXPECT_EQ(track_get_value(scale), navigator_zoom_slider_value(v->transform.zoom));
        ASSERT_TRUE(xdo_pointer({0, 0}));
        program_pump(100);
        EXPECT_GT(pixels_differing(client_shot(scale), at100), 10u) << "the track shows the same zoom";
        // With the view closed the tracks and buttons are off and a drag
        // over a track changes nothing.
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(0x20180u), 0); // View_Close
        program_pump(200);
        ASSERT_EQ(view_active, nullptr);
        EXPECT_FALSE(IsWindowEnabled(scale));
        EXPECT_FALSE(IsWindowEnabled(angle));
        EXPECT_FALSE(IsWindowEnabled(navigator_panel_button(1)));
        EXPECT_FALSE(IsWindowEnabled(quick_bar_control(QB_SCALE)));
        EXPECT_EQ(GetWindowTextLengthW(quick_bar_control(QB_SCALE)), 0);
    });
}

// The quick bar over the canvas area and the status bar under everything:
// real clicks on the bar's zoom, rotation and flip buttons change the view
// and its boxes show the view's zoom and angle; Window > Show Quick Bar
// and Show Status Bar hide them, the canvas area takes their room, and the
// next start keeps them hidden until they are shown again.
TEST_F(ProgramNavigator, QuickBarRunsItsCommandsAndItsShowingIsKept)
{
    const std::wstring p = files.file(L"small.png");
    ASSERT_TRUE(png_write_file(p, Image{320, 240, std::vector<u32>((size_t)320 * 240, 0xFF80C0E0u)}));
    constexpr u32 k_show_quick_bar = 0x201B3, k_show_status_bar = 0x201B5;
    auto text_of = [](HWND w) {
        wchar_t t[64] = {};
        GetWindowTextW(w, t, 64);
        return std::wstring(t);
    };
    auto screen_of_window = [](HWND w) {
        RECT r;
        GetWindowRect(w, &r);
        return r;
    };
    RECT area_with_bars = {};
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        program_pump(150);
        HWND bar = quick_bar_window(), status = status_bar_window();
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(IsWindowVisible(bar));
        ASSERT_TRUE(IsWindowVisible(status));
        // The bars stand apart from the canvas area: the quick bar over it,
        // the status bar under it.
        const RECT qb = screen_of_window(bar), sb = screen_of_window(status);
        area_with_bars = screen_of_window(main_workspace_window());
        EXPECT_LE(qb.bottom, area_with_bars.top);
        EXPECT_GE(sb.top, area_with_bars.bottom);
        for (u32 i : {QB_ZOOM_IN, QB_ZOOM_OUT, QB_HOME, QB_ROTATE_CW, QB_ROTATE_CCW, QB_RESET_ANGLE, QB_FLIP, QB_SCALE,
                      QB_ANGLE})
            EXPECT_TRUE(IsWindowEnabled(quick_bar_control(i))) << "control " << i << " off with a view active";
        view_set_zoom(v, 0x10000, nullptr);
        program_pump(100);
        EXPECT_EQ(text_of(quick_bar_control(QB_SCALE)), L"100%");
        const ScreenShot box_at_100 = client_shot(quick_bar_control(QB_SCALE));
        click_middle(quick_bar_control(QB_ZOOM_IN));
        EXPECT_GT(v->transform.zoom, 0x10000u) << "Zoom In did nothing";
        wchar_t want[40];
        double percent;
        view_zoom_text(v->transform.zoom, want, 40, &percent);
        EXPECT_EQ(text_of(quick_bar_control(QB_SCALE)), want);
        // and the screen shows the new text.
        ASSERT_TRUE(xdo_pointer({0, 0}));
        program_pump(100);
        EXPECT_GT(pixels_differing(client_shot(quick_bar_control(QB_SCALE)), box_at_100), 5u)
            << "the zoom box still shows 100 %";
        click_middle(quick_bar_control(QB_ROTATE_CCW));
        EXPECT_NE(v->transform.angle, 0) << "Rotate CCW did nothing";
        view_angle_text(v->transform.angle, want, 40);
        EXPECT_EQ(text_of(quick_bar_control(QB_ANGLE)), want);
        click_middle(quick_bar_control(QB_RESET_ANGLE));
        EXPECT_EQ(v->transform.angle, 0);
        EXPECT_EQ(text_of(quick_bar_control(QB_ANGLE)), L"0.0\u00B0");
        const u8 mirrored = v->transform.mirror_x;
        click_middle(quick_bar_control(QB_FLIP));
        EXPECT_NE(v->transform.mirror_x, mirrored) << "Flip did nothing";
        EXPECT_EQ(toggle_is_on(quick_bar_control(QB_FLIP)), v->transform.mirror_x != 0);
        click_middle(quick_bar_control(QB_FLIP));
        EXPECT_EQ(v->transform.mirror_x, mirrored);
        // Undo and the selection buttons follow the canvas: nothing to undo
        // or select in a file just opened; Select All turns the selection
        // buttons on, a click on Discard Selection takes the selection away
        // and turns them off again.
        EXPECT_FALSE(IsWindowEnabled(quick_bar_control(QB_UNDO)));
        EXPECT_FALSE(IsWindowEnabled(quick_bar_control(QB_ERASE_SELECTION)));
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(0x200DFu), 0); // Edit_SelectAll
        session_flush();
        program_pump_until([&] { return IsWindowEnabled(quick_bar_control(QB_ERASE_SELECTION)) != 0; }, 3000);
        ASSERT_TRUE(c->selection_has_content);
        EXPECT_TRUE(IsWindowEnabled(quick_bar_control(QB_ERASE_SELECTION)));
        EXPECT_TRUE(IsWindowEnabled(quick_bar_control(QB_INVERT_SELECTION)));
        click_middle(quick_bar_control(QB_ERASE_SELECTION));
        program_pump_until([&] { return !c->selection_has_content; }, 3000);
        EXPECT_FALSE(c->selection_has_content) << "Discard Selection did nothing";
        EXPECT_FALSE(IsWindowEnabled(quick_bar_control(QB_ERASE_SELECTION)));
        // The zoom box's preset menu, chosen from with the keyboard while it
        // is open: it opens at the view's 100 %, the next entry is 200 %.
        view_set_zoom(v, 0x10000, nullptr);
        program_pump(100);
        static bool keyed;
        keyed = false;
        const UINT_PTR timer = SetTimer(nullptr, 0, 400, [](HWND, UINT, UINT_PTR, DWORD) {
            if (keyed) return;
            keyed = true;
            EXPECT_TRUE(xdo_run("key Down"));
            Sleep(100);
            EXPECT_TRUE(xdo_run("key Return"));
        });
        click_middle(quick_bar_control(QB_SCALE));
        program_pump_until([] { return keyed; }, 5000);
        program_pump(200);
        KillTimer(nullptr, timer);
        EXPECT_TRUE(keyed);
        EXPECT_EQ(v->transform.zoom, 0x20000u) << "the preset menu did not set 200 %";
        EXPECT_EQ(text_of(quick_bar_control(QB_SCALE)), L"200%");
        // Hidden by the Window menu's commands (as the menu sends them).
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(k_show_quick_bar), 0);
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(k_show_status_bar), 0);
        program_pump(150);
        EXPECT_FALSE(IsWindowVisible(bar));
        EXPECT_FALSE(IsWindowVisible(status));
        const RECT area = screen_of_window(main_workspace_window());
        EXPECT_EQ(area.top, qb.top) << "the canvas area did not take the quick bar's room";
        // The view selector under the canvas area (a canvas is open) moves
        // down into the status bar's room, the canvas area with it.
        ASSERT_TRUE(IsWindowVisible(view_selector_window()));
        const RECT selector = screen_of_window(view_selector_window());
        EXPECT_EQ(selector.bottom, sb.bottom) << "the canvas area and the selector did not take the status bar's room";
        EXPECT_LT(area.bottom, selector.top);
    });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(app_settings.quickbarv, 0);
    run([&] {
        ASSERT_TRUE(program_settle());
        program_pump(150);
        EXPECT_FALSE(IsWindowVisible(quick_bar_window())) << "the quick bar came back at the next start";
        EXPECT_FALSE(IsWindowVisible(status_bar_window())) << "the status bar came back at the next start";
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(k_show_quick_bar), 0);
        SendMessageW(app_main_window, WM_COMMAND, LOWORD(k_show_status_bar), 0);
        program_pump(150);
        EXPECT_TRUE(IsWindowVisible(quick_bar_window()));
        EXPECT_TRUE(IsWindowVisible(status_bar_window()));
        // The meters show what the figures say, the in-use part in its own
        // colour from the left.
        HWND memory = status_bar_meter(0), drive = status_bar_meter(1);
        ASSERT_NE(memory, nullptr);
        ASSERT_NE(drive, nullptr);
        ASSERT_TRUE(IsWindowVisible(memory));
        auto* saved = status_meter_figures;
        static StatusMeterFigures fake;
        status_meter_figures = [](StatusMeterFigures* f) { *f = fake; };
        // The lengths of the runs of one colour along the meter's top row.
        auto runs = [&](HWND meter) {
            InvalidateRect(meter, nullptr, FALSE);
            UpdateWindow(meter);
            program_pump(60);
            const ScreenShot shot = client_shot(meter);
            std::vector<i32> out;
            for (i32 x = 0; x < shot.width; x++)
                if (!x || shot.at(x, 1) != shot.at(x - 1, 1)) out.push_back(1);
                else out.back()++;
            return std::make_pair(out, shot.width);
        };
        struct Case {
            StatusMeterFigures f;
            std::vector<double> parts; // of the width, left to right
        };
        const Case cases[] = {
            {{0.25, 0.5, 0}, {0.25, 0.25, 0.5}},
            {{0.5, 0.5, 0}, {0.5, 0.5}},
            {{1.5, 2.0, 0}, {1.0}}, // beyond the limit: exactly the width
        };
        for (const Case& c : cases) {
            fake = c.f;
            const auto [r, w] = runs(memory);
            ASSERT_EQ(r.size(), c.parts.size()) << "in use " << c.f.memory_in_use << " held " << c.f.memory_held;
            for (size_t i = 0; i < r.size(); i++) EXPECT_NEAR(r[i], c.parts[i] * w, 1.0) << "run " << i;
        }
        fake = {0, 0, 0.75};
        const auto [dr, dw] = runs(drive);
        ASSERT_EQ(dr.size(), 2u);
        EXPECT_NEAR(dr[0], 0.75 * dw, 1.0);
        status_meter_figures = saved;
    });
}

// A white stroke on a new layer over a black one, then Ctrl+] (Send Layer
// Backward): the view hides the stroke under the black layer, and so must
// the navigator (it kept showing the stroke for good), with the frame of
// the unmoved view where it was before the stroke.
TEST_F(ProgramNavigator, SendLayerBackwardHidesTheStrokeInTheNavigator)
{
    const std::wstring p = files.file(L"black.png");
    ASSERT_TRUE(png_write_file(p, Image{400, 300, std::vector<u32>((size_t)400 * 300, 0xFF000000u)}));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        ASSERT_NE(navigator_window, nullptr);
        ASSERT_TRUE(IsWindowVisible(navigator_window));
        Layer* black = c->current_layer;
        ASSERT_NE(black, nullptr);
        command_invoke(k_new_normal_layer, nullptr);
        command_invoke(k_exchange_colours, nullptr);
        ASSERT_TRUE(program_settle());
        Layer* stroke_layer = c->current_layer;
        ASSERT_NE(stroke_layer, black);
        ASSERT_EQ(c->layers.first, stroke_layer);
        // The pointer rests away from the view, so no brush circle shows.
        RECT mr;
        GetWindowRect(app_main_window, &mr);
        const POINT rest = {mr.left + 40, mr.bottom - 40};
        ASSERT_TRUE(pointer_to(rest, 60));
        const ScreenShot view_before = settled_view(v);
        const ScreenShot before = settled_navigator();

        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 12; i++) path.push_back({40 + 26 * i, 60 + (i & 1) * 180});
        mouse_drag(v, path);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pointer_to(rest, 60));
        ASSERT_GT(painted_pixels(stroke_layer, 400, 300), 300u) << "the drag painted nothing";
        const ScreenShot view_painted = settled_view(v);
        ASSERT_GT(pixels_differing(view_painted, view_before), 100u) << "the view does not show the stroke";
        const ScreenShot painted = settled_navigator();
        ASSERT_GT(pixels_differing(painted, before), 50u) << "the navigator does not show the stroke";

        ASSERT_TRUE(xdo_run("key ctrl+bracketright"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(c->layers.first, black) << "Ctrl+] did not send the stroke's layer backward";
        const ScreenShot view_after = settled_view(v);
        EXPECT_EQ(pixels_differing(view_after, view_before), 0u) << "the view still shows the stroke";
        // Give the idle rebuild of the coarse levels its time.
        ScreenShot after = settled_navigator();
        for (const DWORD until = GetTickCount() + 4000;
             pixels_differing(after, before) && (i32)(until - GetTickCount()) > 0;) {
            program_pump(100);
            after = settled_navigator();
        }
        EXPECT_EQ(pixels_differing(after, before), 0u) << "the navigator still shows the stroke";
    });
}

namespace {

// A window's rectangle in the main window's client coordinates.
RECT panel_rect_in_main(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, app_main_window, (POINT*)&r, 2);
    return r;
}

bool panel_rects_overlap(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

} // namespace

// The navigator docked left or right of the canvas area, or hidden by Show
// Navigator or Show Panels: it never lies over the canvas area (a view
// under it could not be reached), the canvas area takes what the columns
// leave, and what shows at the navigator's place is the navigator.
TEST_F(ProgramNavigator, PanelColumnsStandBesideTheCanvasAreaAsTheWindowSettingsSay)
{
    const std::wstring p = files.file(L"grey.png");
    ASSERT_TRUE(png_write_file(p, Image{800, 600, std::vector<u32>((size_t)800 * 600, 0xFF808080u)}));
    constexpr u32 k_panels = 0x201A7, k_navigator_right = 0x201A9, k_navigator = 0x201AF;
    run(
        [&] {
            AppSettings& s = app_settings;
            const u8 was[3] = {s.panelsv, s.navilayrf, s.navigatorv};
            // Settings persist in the test prefix: leave them as found.
            auto set = [&](u8 panels, u8 right, u8 shown) {
                if (!s.panelsv != !panels) command_invoke(k_panels, nullptr);
                if (!s.navilayrf != !right) command_invoke(k_navigator_right, nullptr);
                if (!s.navigatorv != !shown) command_invoke(k_navigator, nullptr);
                program_pump(120);
            };
            HWND ws = main_workspace_window();
            HWND nav = navigator_panel_window();
            ASSERT_NE(ws, nullptr);
            ASSERT_NE(nav, nullptr);
            ViewRecord* v = app_current_canvas ? app_current_canvas->views.first : nullptr;
            ASSERT_NE(v, nullptr);
            struct Case {
                u8 panels, right, shown;
            };
            const Case cases[] = {{1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}};
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "panels " << (int)c.panels << " right " << (int)c.right
                                                << " navigator " << (int)c.shown);
                set(c.panels, c.right, c.shown);
                RECT mc;
                GetClientRect(app_main_window, &mc);
                const RECT w = panel_rect_in_main(ws);
                const bool shown = c.panels && c.shown;
                EXPECT_EQ(IsWindowVisible(nav) != 0, shown);
                if (shown) {
                    const RECT n = panel_rect_in_main(nav);
                    EXPECT_FALSE(panel_rects_overlap(n, w)) << "the navigator lies over the canvas area";
                    if (c.right) {
                        EXPECT_EQ(n.right, mc.right);
                        EXPECT_LE(w.right, n.left);
                    } else {
                        EXPECT_EQ(n.left, 0);
                        EXPECT_GE(w.left, n.right);
                    }
                    RECT sr;
                    GetWindowRect(nav, &sr);
                    const POINT mid = {(sr.left + sr.right) / 2, (sr.top + sr.bottom) / 2};
                    HWND at = WindowFromPoint(mid);
                    EXPECT_TRUE(at == nav || IsChild(nav, at)) << "something else shows at the navigator's place";
                } else if (bool r0, r1; !(docked_panels_from_settings(&r0, &r1) & ~(1u << DOCKED_NAVIGATOR))) {
                    // Nothing else docked: the canvas area is the whole client.
                    EXPECT_EQ(w.left, 0);
                    EXPECT_EQ(w.right, mc.right);
                }
                // Over it the quick bar and under it the status bar, while
                // they show (with the panels).
                HWND qb = quick_bar_window(), sb = status_bar_window();
                EXPECT_EQ(IsWindowVisible(qb) != 0, c.panels != 0);
                EXPECT_EQ(IsWindowVisible(sb) != 0, c.panels != 0);
                EXPECT_EQ(w.top, c.panels ? panel_rect_in_main(qb).bottom : 0);
                // Between the canvas area and the status bar the view
                // selector, which goes with the panels.
                HWND selector = view_selector_window();
                EXPECT_EQ(IsWindowVisible(selector) != 0, c.panels != 0);
                if (c.panels) {
                    EXPECT_EQ(panel_rect_in_main(selector).bottom, panel_rect_in_main(sb).top);
                    EXPECT_LT(w.bottom, panel_rect_in_main(selector).top);
                } else {
                    EXPECT_EQ(w.bottom, mc.bottom);
                }
                // The view lies in the canvas area, where a click reaches it.
                RECT vr;
                GetWindowRect(v->window, &vr);
                const POINT vm = {(vr.left + vr.right) / 2, (vr.top + vr.bottom) / 2};
                HWND at = WindowFromPoint(vm);
                EXPECT_TRUE(at == v->window || IsChild(v->window, at) || IsChild(at, v->window));
            }
            set(was[0], was[1], was[2]);
        },
        {p});
}

namespace {

// A pixel of the navigator's frame (drawn in contrast to what lies under
// it) over a white canvas; the picture's resampled edge stays near white.
bool frame_pixel(u32 rgb) { return (rgb >> 16 & 0xFF) < 0xC0 || (rgb >> 8 & 0xFF) < 0xC0 || (rgb & 0xFF) < 0xC0; }

} // namespace

// A white canvas in its view at three zooms, the navigator read back from
// the screen: while the view shows part of the canvas, every frame pixel
// belongs to the frame, whose top edge is the highest of them (the up-line
// ends there); while the view shows all of the canvas and more, the frame
// lies around the whole navigator and nothing of it shows (its up-line
// stood alone as a stray line from the top edge to the middle). With the
// canvas closed the navigator is one plain colour.
TEST_F(ProgramNavigator, TheFrameShowsOnlyWhereItIs)
{
    const std::wstring p = files.file(L"white.png");
    ASSERT_TRUE(png_write_file(p, Image{1200, 900, std::vector<u32>((size_t)1200 * 900, 0xFFFFFFFFu)}));
    struct Case {
        u32 zoom;
        bool frame_seen;
    } cases[] = {{0xC000, true}, {0x4000, false}, {0x2000, false}};
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        ASSERT_NE(navigator_window, nullptr);
        ASSERT_TRUE(IsWindowVisible(navigator_window));
        for (const Case& k : cases) {
            SCOPED_TRACE("zoom " + std::to_string(k.zoom));
            view_set_zoom(v, k.zoom, nullptr);
            ASSERT_TRUE(program_settle());
            const ScreenShot s = settled_navigator();
            ASSERT_GT(s.width, 0);
            i32 l = s.width, t = s.height, r = -1, b = -1;
            for (i32 y = 0; y < s.height; y++)
                for (i32 x = 0; x < s.width; x++)
                    if (frame_pixel(s.at(x, y))) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
            if (!k.frame_seen) {
                EXPECT_EQ(r, -1) << "frame pixels from (" << l << ", " << t << ") to (" << r << ", " << b
                                 << ") where the frame lies around the navigator";
                continue;
            }
            ASSERT_GE(r - l, s.width / 4) << "no frame";
            ASSERT_GE(b - t, s.height / 4) << "no frame";
            EXPECT_GT(t, 0) << "the frame reaches the navigator's top";
            i32 top_run = 0;
            for (i32 x = l; x <= r; x++) top_run += frame_pixel(s.at(x, t));
            EXPECT_GE(top_run, (r - l + 1) * 9 / 10) << "the highest frame pixels are not the frame's top edge";
        }
        command_run(ui_text_id(L"View_Close"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(app_current_canvas, nullptr);
        const ScreenShot s = settled_navigator();
        ASSERT_GT(s.width, 0);
        size_t other = 0;
        for (u32 px : s.pixels) other += (px & 0xFFFFFF) != s.at(0, 0);
        EXPECT_EQ(other, 0u) << "the navigator without a canvas shows more than its colour";
    });
}

namespace {

constexpr u32 k_scale_100 = 0x201CA, k_scale_150 = 0x201CC, k_scale_200 = 0x201CD, k_scale_250 = 0x201CE;

class ProgramPanelColumns : public ProgramRun {
protected:
    void TearDown() override
    {
        // The scale the runs picked is not the next test's.
        win_set_forced_dpi(0);
        ProgramRun::TearDown();
    }
};

// The main window dragged by its bottom right corner, as a user sizes it
// (no window manager: the program's own frame takes the drag), to that
// outer size. The whole drag goes to the X server at once: the size loop
// the press starts runs inside this thread's message handling.
SIZE drag_main_window_to(i32 width, i32 height)
{
    const RECT o = screen_rect(app_main_window);
    const POINT from = {o.right - 2, o.bottom - 2}, to = {o.left + width - 2, o.top + height - 2};
    char drag[256];
    snprintf(drag, sizeof drag, "mousemove %ld %ld mousedown 1 sleep 0.15 mousemove %ld %ld sleep 0.15 mousemove %ld %ld sleep 0.15 mouseup 1",
             from.x, from.y, (from.x + to.x) / 2, (from.y + to.y) / 2, to.x, to.y);
    EXPECT_TRUE(xdo_run(drag, false));
    program_pump_until(
        [&] {
            const RECT r = screen_rect(app_main_window);
            return r.right - r.left == width && r.bottom - r.top == height && !(GetKeyState(VK_LBUTTON) & 0x8000);
        },
        5000);
    program_pump(150);
    const RECT r = screen_rect(app_main_window);
    return {r.right - r.left, r.bottom - r.top};
}

// Whether a grid cell is drawn marked current on the screen: its face
// (inside the double frame, away from the text) in the selection colour.
bool grid_cell_marked(i32 index)
{
    RECT r{};
    if (!tool_panel_cell_rect(TOOL_PANEL_GRID, index, &r)) return false;
    HWND grid = tool_panel_control(TOOL_PANEL_GRID);
    MapWindowPoints(grid, nullptr, (POINT*)&r, 2);
    program_pump(80);
    const ScreenShot s = screen_shot(r);
    return s.width > 6 && s.at(4, 4) == (win_ui_context(grid)->colour_table[27] & 0xFFFFFF);
}

} // namespace

// A main window so short that under the colour panel only the tool panel's
// group tabs fit: the column scrolls, by the wheel over it (over the colour
// panel and the tool panel as they pass under the pointer) and by its
// scroll bar's down arrow, until the tool panel's last row shows; a click
// there chooses a tool that lay out of view, which then shows marked. The
// position is kept when the window is made wider and follows its end when
// it is made taller; a window tall enough shows every panel from the top
// without a scroll bar.
TEST_F(ProgramPanelColumns, AShortColumnScrollsToTheToolPanelsLastRow)
{
    run([&] {
        HWND tool = tool_panel_window(), colour = colour_panel_window(), grid = tool_panel_control(TOOL_PANEL_GRID);
        ASSERT_NE(tool, nullptr);
        ASSERT_NE(colour, nullptr);
        ASSERT_TRUE(IsWindowVisible(tool) && IsWindowVisible(colour));
        ASSERT_FALSE(IsWindowVisible(spad_panel_window())) << "the fixture wants the colour and tool panels alone";
        // Tall enough for the colour panel, the tool panel and the tool
        // parameters under them.
        const i32 full_w = 1200, full_h = 990;
        ASSERT_EQ(drag_main_window_to(full_w, full_h).cy, full_h);
        ToolGroup* g = toolbox_current()->current_group;
        ASSERT_NE(g, nullptr);

        // Room under the colour panel for the group tabs and no more.
        const RECT mc0 = columns_area_on_screen();
        const i32 short_h = full_h - (mc0.bottom - (screen_rect(colour).bottom + 24));
        SIZE sz = drag_main_window_to(900, short_h);
        ASSERT_EQ(sz.cx, 900);
        ASSERT_EQ(sz.cy, short_h);

        struct Case {
            const char* how;
            bool wheel;
            i32 column; // of the grid cell clicked in the last row
        } cases[] = {{"wheel", true, 0}, {"scroll bar", false, 1}};
        RECT end_rect{};
        for (const Case& k : cases) {
            SCOPED_TRACE(k.how);
            const RECT mc = columns_area_on_screen();
            // Back at the column's top.
            const POINT over = {(screen_rect(colour).left + screen_rect(colour).right) / 2, mc.top + 40};
            ASSERT_TRUE(pointer_to(over, 60));
            ASSERT_TRUE(xdo_run("click --repeat 30 --delay 10 4"));
            program_pump(200);
            ASSERT_GE(screen_rect(grid).top, mc.bottom) << "the fixture wants the tool grid out of view";
            for (i32 n = 0; n < 40 && screen_rect(tool).bottom > mc.bottom; n++) {
                if (k.wheel) {
                    ASSERT_TRUE(xdo_pointer(over, "click 5"));
                } else {
                    HWND column = GetParent(tool);
                    ASSERT_NE(column, app_main_window) << "the column has no container of its own to scroll";
                    RECT cw = screen_rect(column), cc;
                    GetClientRect(column, &cc);
                    MapWindowPoints(column, nullptr, (POINT*)&cc, 2);
                    ASSERT_GT(cw.right - cc.right, 4) << "the column shows no scroll bar";
                    ASSERT_TRUE(xdo_pointer({(cc.right + cw.right) / 2, cw.bottom - 4}, "click 1"));
                }
                program_pump(60);
            }
            const RECT tr = screen_rect(tool);
            ASSERT_LE(tr.bottom, mc.bottom) << "the column does not scroll to the tool panel's last row";
            // A tool of the grid's lowest row that shows whole, not the
            // current one, from the case's column on.
            RECT gc;
            GetClientRect(grid, &gc);
            i32 row = -1;
            std::vector<i32> tools;
            for (i32 i = 0; i < g->cell_count; i++) {
                RECT r;
                if (!g->cells[i] || !g->cells[i]->tool || !tool_panel_cell_rect(TOOL_PANEL_GRID, i, &r)) continue;
                if (r.top < 0 || r.bottom > gc.bottom || r.right > gc.right) continue;
                if (r.top > row) row = r.top, tools.clear();
                if (r.top == row && tool_selection.slot != g->cells[i]) tools.push_back(i);
            }
            ASSERT_FALSE(tools.empty()) << "no whole cell of the grid shows";
            const i32 pick = tools[std::min<size_t>((size_t)k.column, tools.size() - 1)];
            RECT cr;
            ASSERT_TRUE(tool_panel_cell_rect(TOOL_PANEL_GRID, pick, &cr));
            MapWindowPoints(grid, nullptr, (POINT*)&cr, 2);
            const POINT at = {(cr.left + cr.right) / 2, (cr.top + cr.bottom) / 2};
            ASSERT_EQ(WindowFromPoint(at), grid);
            ASSERT_TRUE(pointer_to(at, 60));
            ASSERT_TRUE(button("click 1"));
            program_pump(100);
            EXPECT_EQ(tool_selection.slot, g->cells[pick]) << "the click did not choose the tool under it";
            ASSERT_TRUE(pointer_to(over, 60));
            EXPECT_TRUE(grid_cell_marked(pick)) << "the chosen tool does not show marked";
            end_rect = screen_rect(tool);
        }

        // Wider: the column stays where it was scrolled to.
        sz = drag_main_window_to(1000, short_h);
        ASSERT_EQ(sz.cx, 1000);
        EXPECT_EQ(screen_rect(tool).top, end_rect.top) << "a wider window lost the column's position";
        // Taller but still short: the tool parameters below still reach past
        // the bottom edge, so the column keeps its position too.
        sz = drag_main_window_to(1000, short_h + 30);
        ASSERT_EQ(sz.cy, short_h + 30);
        ASSERT_GT(screen_rect(tool_param_panel_window()).bottom, columns_area_on_screen().bottom);
        EXPECT_EQ(screen_rect(tool).top, end_rect.top) << "a taller window lost the column's position";
        // Tall enough: every panel from the top, no scroll bar.
        sz = drag_main_window_to(full_w, full_h);
        ASSERT_EQ(sz.cy, full_h);
        const RECT mc = columns_area_on_screen();
        EXPECT_EQ(screen_rect(colour).top, mc.top);
        EXPECT_GT(screen_rect(tool_param_panel_window()).bottom, mc.bottom - 2);
        HWND column = GetParent(tool);
        RECT cc;
        GetClientRect(column, &cc);
        const RECT cw = screen_rect(column);
        EXPECT_EQ(cw.right - cw.left, cc.right) << "a scroll bar on a column that fits";
    });
}

// A short main window's colour and tool column scrolled down by the wheel
// comes back at the same place after a restart: the position is the
// settings', not the container's alone.
TEST_F(ProgramPanelColumns, TheColumnsScrollPositionSurvivesARestart)
{
    const i32 full_w = 1200, full_h = 750;
    i32 short_h = 0, scrolled = 0;
    run([&] {
        HWND colour = colour_panel_window();
        ASSERT_NE(colour, nullptr);
        ASSERT_TRUE(IsWindowVisible(colour) && IsWindowVisible(tool_panel_window()));
        ASSERT_EQ(drag_main_window_to(full_w, full_h).cy, full_h);
        const RECT mc0 = main_client_on_screen();
        short_h = full_h - (mc0.bottom - (screen_rect(colour).bottom + 24));
        ASSERT_EQ(drag_main_window_to(900, short_h).cy, short_h);
        const RECT mc = main_client_on_screen();
        const POINT over = {(screen_rect(colour).left + screen_rect(colour).right) / 2, mc.top + 40};
        ASSERT_TRUE(pointer_to(over, 60));
        ASSERT_TRUE(xdo_run("click --repeat 30 --delay 10 4"));
        program_pump(200);
        ASSERT_EQ(screen_rect(colour).top, mc.top) << "the fixture wants the column at its top first";
        ASSERT_TRUE(xdo_run("click --repeat 4 --delay 40 5"));
        program_pump(200);
        scrolled = screen_rect(colour).top - main_client_on_screen().top;
        ASSERT_LT(scrolled, 0) << "the wheel did not scroll the column";
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        ASSERT_TRUE(program_settle());
        HWND colour = colour_panel_window();
        ASSERT_NE(colour, nullptr);
        const RECT w = screen_rect(app_main_window);
        ASSERT_EQ(w.bottom - w.top, short_h) << "the fixture wants the short window back";
        program_pump(200);
        EXPECT_EQ(screen_rect(colour).top - main_client_on_screen().top, scrolled)
            << "the column lost its scroll position over the restart";
        // The next tests start from the top of a window of the full size.
        const RECT mc = main_client_on_screen();
        ASSERT_TRUE(pointer_to({(screen_rect(colour).left + screen_rect(colour).right) / 2, mc.top + 40}, 60));
        ASSERT_TRUE(xdo_run("click --repeat 30 --delay 10 4"));
        program_pump(200);
        EXPECT_EQ(drag_main_window_to(full_w, full_h).cy, full_h);
    });
}

// A UI scale picked from the View menu's items changes what is inside the
// main window, not its size on the screen: up, down and down again.
TEST_F(ProgramPanelColumns, AUiScaleChangeKeepsTheMainWindowsSize)
{
    struct Case {
        const char* name;
        u32 command;
        i32 dpi;
    } cases[] = {{"100 to 250", k_scale_250, 240}, {"250 to 100", k_scale_100, 96}, {"100 to 150", k_scale_150, 144},
                 {"150 to 100", k_scale_100, 96}};
    run([&] {
        ASSERT_EQ(win_ui_context(app_main_window)->dpi, 96) << "the fixture wants a screen at 100 %";
        ASSERT_EQ(drag_main_window_to(1200, 750).cx, 1200);
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            const RECT before = screen_rect(app_main_window);
            command_invoke(k.command, nullptr);
            program_pump(200);
            ASSERT_EQ(win_ui_context(app_main_window)->dpi, k.dpi);
            const RECT after = screen_rect(app_main_window);
            EXPECT_NEAR(after.left, before.left, 3);
            EXPECT_NEAR(after.top, before.top, 3);
            EXPECT_NEAR(after.right - after.left, before.right - before.left, 3);
            EXPECT_NEAR(after.bottom - after.top, before.bottom - before.top, 3);
        }
    });
}

// Every docked panel is made at the UI scale it starts at and follows a
// change: at 200 % each one is twice as wide as at 100 %, and the ones of a
// height of their own (the navigator, the colour panel) twice as tall, both
// after the change and at the next start, which comes up at 200 %.
TEST_F(ProgramPanelColumns, DockedPanelsFollowTheUiScaleFromTheStart)
{
    struct Panel {
        const char* name;
        HWND (*window)();
        bool own_height;
        SIZE at_100;
    } panels[] = {{"navigator", navigator_panel_window, true, {}},
                  {"colour", colour_panel_window, true, {}},
                  {"layer", layer_panel_window, false, {}},
                  {"tool", tool_panel_window, false, {}}};
    auto client_size = [](HWND w) {
        RECT r{};
        GetClientRect(w, &r);
        return SIZE{r.right, r.bottom};
    };
    auto expect_doubled = [&](const char* when) {
        for (const Panel& p : panels) {
            SCOPED_TRACE(std::string(when) + ": " + p.name);
            HWND w = p.window();
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(win_ui_context(w)->dpi, 192);
            const SIZE s = client_size(w);
            EXPECT_NEAR(s.cx, 2 * p.at_100.cx, 3);
            if (p.own_height) {
                EXPECT_NEAR(s.cy, 2 * p.at_100.cy, 3);
            }
        }
    };
    run([&] {
        ASSERT_EQ(win_ui_context(app_main_window)->dpi, 96) << "the fixture wants a screen at 100 %";
        // Wide enough for both columns at 200 %.
        ASSERT_EQ(drag_main_window_to(1400, 900).cx, 1400);
        for (Panel& p : panels) {
            ASSERT_NE(p.window(), nullptr) << p.name;
            ASSERT_TRUE(IsWindowVisible(p.window())) << p.name;
            p.at_100 = client_size(p.window());
        }
        command_invoke(k_scale_200, nullptr);
        program_pump(200);
        expect_doubled("changed");
    });
    ASSERT_FALSE(HasFatalFailure());
    // No scale forced on new windows, as a fresh process starts.
    win_set_forced_dpi(0);
    run([&] {
        ASSERT_EQ(app_settings.cusdpi, 192);
        expect_doubled("started");
    });
}

// At the first start (no settings yet) the navigator's "Scale" and "Angle"
// labels stand beside their tracks, inside the panel, and the screen shows
// their text there; nothing of a track covers them. A program started in
// Japanese shows them in Japanese, as every other text (they were fixed
// English texts).
TEST_F(ProgramNavigator, TrackLabelsStandBesideTheirTracks)
{
    for (const wchar_t* lang : {L"en", L"ja"}) {
    SCOPED_TRACE(narrow(lang));
    ui_string_table_term();
    wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), lang);
    ASSERT_EQ(ui_string_table_init(), 0);
    const bool japanese = lang[0] == L'j';
    run([&] {
        program_pump(150);
        HWND panel = navigator_panel_window();
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(IsWindowVisible(panel));
        RECT client;
        GetClientRect(panel, &client);
        MapWindowPoints(panel, nullptr, (POINT*)&client, 2);
        for (bool angle : {false, true}) {
            SCOPED_TRACE(angle ? "angle" : "scale");
            HWND label = navigator_panel_label(angle), track = navigator_panel_track(angle);
            ASSERT_NE(label, nullptr);
            ASSERT_NE(track, nullptr);
            wchar_t text[32] = {};
            GetWindowTextW(label, text, 32);
            if (japanese) EXPECT_STREQ(text, angle ? L"\u89D2\u5EA6" : L"\u500D\u7387");
            else EXPECT_STREQ(text, angle ? L"Angle" : L"Scale");
            ASSERT_TRUE(IsWindowVisible(label));
            RECT l, t, both;
            GetWindowRect(label, &l);
            GetWindowRect(track, &t);
            EXPECT_FALSE(IntersectRect(&both, &l, &t)) << "the label and its track overlap";
            EXPECT_LE(l.right, t.left) << "the label is not left of its track";
            EXPECT_LT(std::abs((l.top + l.bottom) - (t.top + t.bottom)), 4) << "not on the track's row";
            RECT inside;
            IntersectRect(&inside, &l, &client);
            EXPECT_TRUE(EqualRect(&inside, &l)) << "the label reaches out of the panel";
            // The text on the screen: pixels of two colours at least, the
            // darker ones a few dozen.
            const ScreenShot shot = screen_shot(l);
            ASSERT_GT(shot.pixels.size(), 0u);
            const u32 back = shot.pixels[0] & 0xFFFFFF;
            size_t ink = 0;
            for (u32 p : shot.pixels) ink += (p & 0xFFFFFF) != back;
            EXPECT_GT(ink, 20u) << "no text on the screen where the label stands";
            EXPECT_EQ(WindowFromPoint({(l.left + l.right) / 2, (l.top + l.bottom) / 2}), label);
            // The row's three buttons after the track, wide enough for
            // their captions, inside the panel.
            for (u32 k = 0; k < 3; k++) {
                RECT b;
                GetWindowRect(navigator_panel_button((angle ? 3 : 0) + k), &b);
                EXPECT_GE(b.left, t.right) << k;
                EXPECT_GE(b.right - b.left, 24) << k;
                EXPECT_LE(b.right, client.right) << k;
            }
        }
    });
    if (HasFatalFailure()) return;
    }
    wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
}

namespace {

// The scratch pad set list's popup, played from a timer inside the popup's
// and the dialog's loops: each step waits for its window.
struct PadScript {
    std::vector<std::function<bool()>> steps;
    size_t next = 0;
    DWORD started = 0;
};
PadScript g_pad;

void CALLBACK pad_timer(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_pad.next >= g_pad.steps.size()) return;
    if (GetTickCount() - g_pad.started > 30000) {
        ADD_FAILURE() << "step " << g_pad.next << " never ran";
        g_pad.next = g_pad.steps.size();
        xdo_run("key Escape key Escape", false);
        return;
    }
    if (g_pad.steps[g_pad.next]()) g_pad.next++;
}

void pad_play(std::vector<std::function<bool()>> steps)
{
    g_pad = PadScript{std::move(steps), 0, GetTickCount()};
    const UINT_PTR timer = SetTimer(nullptr, 0, 60, pad_timer);
    program_pump_until([] { return g_pad.next >= g_pad.steps.size() && !popup_shown().popup; }, 40000);
    KillTimer(nullptr, timer);
    program_settle();
    EXPECT_EQ(g_pad.next, g_pad.steps.size());
}

std::wstring window_text(HWND w)
{
    wchar_t t[128] = {};
    GetWindowTextW(w, t, 128);
    return t;
}

bool click_screen(const RECT& r)
{
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return xdo_run(args, false);
}

// Steps: a click on the set list; in the popup a click on a cell (once it
// shows a pixel of the colour, when one is given) or on its New button.
std::function<bool()> click_set_list()
{
    return [] {
        RECT r;
        GetWindowRect(spad_panel_set_list(), &r);
        EXPECT_TRUE(click_screen(r));
        return true;
    };
}
// With dark, the step first waits until the cell's picture (its upper two
// thirds, above the name) shows a dark pixel: the stroke painted on the pad.
std::function<bool()> click_pad_cell(const wchar_t* name, bool* dark)
{
    return [name, dark] {
        const PopupFound f = popup_shown();
        if (!f.popup) return false;
        const RECT r = cell_of(f.grid, name);
        if (IsRectEmpty(&r)) return false;
        if (dark) {
            const ScreenShot shot = screen_shot(RECT{r.left, r.top, r.right, r.top + (r.bottom - r.top) * 2 / 3});
            *dark = std::any_of(shot.pixels.begin(), shot.pixels.end(), [](u32 p) {
                return (p & 0xFF) < 0x60 && (p >> 8 & 0xFF) < 0x60 && (p >> 16 & 0xFF) < 0x60;
            });
            if (!*dark && GetTickCount() - g_pad.started < 6000) return false;
        }
        EXPECT_TRUE(click_screen(r));
        return true;
    };
}

} // namespace

// The set list at the top of the scratch pad panel names the current pad; a
// click on it drops down the scratch pads' asset popup, whose cells show the
// pads' pictures (a stroke just painted on the pad, as the pad holds it
// before any save) and whose New button opens Create
// New: Create makes a second pad, current at once and written at the exit.
// In the popup again, a click on the first pad's cell makes it current; the
// next start still has both pads and the first one current.
TEST_F(ProgramScratchPad, TheSetListsPopupMakesANewPadAndChoosesOne)
{
    std::wstring first;
    run([&] {
        HWND panel = spad_panel_window();
        ASSERT_NE(panel, nullptr);
        if (!IsWindowVisible(panel)) command_invoke(k_show_scratch_pad, nullptr);
        ASSERT_TRUE(program_settle());
        HWND list = spad_panel_set_list();
        ASSERT_TRUE(list && IsWindowVisible(list));
        first = app_settings.spadname;
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(window_text(list), first) << "the list names the current pad";
        Canvas* was = spad_current_canvas;
        // A stroke of the start's pencil near the pad's top left corner,
        // which the pad's picture shows.
        HWND view = spad_view->window;
        POINT a = {6, 6};
        ClientToScreen(view, &a);
        ASSERT_EQ(WindowFromPoint(a), view);
        ASSERT_TRUE(xdo_pointer(a));
        program_pump(80);
        ASSERT_TRUE(xdo_run("mousedown 1"));
        program_pump(60);
        for (i32 i = 1; i <= 8; i++) {
            ASSERT_TRUE(xdo_pointer({a.x + i * 4, a.y + i * 4}));
            program_pump(40);
        }
        ASSERT_TRUE(xdo_run("mouseup 1"));
        session_flush();
        ASSERT_TRUE(program_settle());
        bool painted = false;
        std::wstring dialog_title;
        RECT r;
        GetWindowRect(list, &r);
        ASSERT_TRUE(pointer_to({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 60));
        pad_play({
            click_set_list(),
            // The pad's picture: the stroke on it.
            click_pad_cell(first.c_str(), &painted),
            click_set_list(),
            [] {
                const PopupFound f = popup_shown();
                HWND b = f.popup ? GetDlgItem(f.popup, ASSET_TEXT_NEW) : nullptr;
                if (!b || !IsWindowVisible(b)) return false;
                EXPECT_TRUE(IsWindowEnabled(b));
                RECT br;
                GetWindowRect(b, &br);
                EXPECT_TRUE(click_screen(br));
                return true;
            },
            [&dialog_title] {
                HWND w = GetActiveWindow();
                if (!w || w == app_main_window || popup_shown().popup) return false;
                dialog_title = window_text(w);
                EXPECT_TRUE(xdo_run("key Return", false));
                return true;
            },
        });
        EXPECT_TRUE(painted) << "the current pad's cell shows its picture";
        EXPECT_EQ(dialog_title.rfind(L"Create New", 0), 0u) << std::string(dialog_title.begin(), dialog_title.end());
        const std::wstring made = app_settings.spadname;
        EXPECT_NE(made, first) << "the new pad is current";
        EXPECT_EQ(window_text(list), made);
        EXPECT_NE(spad_current_canvas, was);
        pad_play({click_set_list(), click_pad_cell(first.c_str(), nullptr)});
        EXPECT_EQ(std::wstring(app_settings.spadname), first) << "chosen in the popup";
        EXPECT_EQ(window_text(list), first);
        EXPECT_EQ(spad_current_canvas, was);
    });
    ASSERT_FALSE(HasFatalFailure());
    run([&] {
        EXPECT_EQ(std::wstring(app_settings.spadname), first);
        u32 pads = 0;
        WIN32_FIND_DATAW d;
        const std::wstring pattern = std::wstring(user_folders[UF_SCRATCHPAD]) + L"\\*.nevspad";
        HANDLE h = FindFirstFileW(pattern.c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do pads++;
            while (FindNextFileW(h, &d));
            FindClose(h);
        }
        EXPECT_EQ(pads, 2u) << "both pads were written";
    });
}

namespace {

// A step that clicks the popup's button of that text id once it shows.
std::function<bool()> click_popup_button(u32 id)
{
    return [id] {
        const PopupFound f = popup_shown();
        HWND b = f.popup ? GetDlgItem(f.popup, (int)id) : nullptr;
        if (!b || !IsWindowVisible(b) || !IsWindowEnabled(b)) return false;
        RECT br;
        GetWindowRect(b, &br);
        EXPECT_TRUE(click_screen(br));
        return true;
    };
}

} // namespace

// Delete in the pad set list's popup with the one pad current (Yes to the
// question): no pad is left, the list names none, a press on the pad view
// and Ctrl+Z then undo on the canvas; New makes a pad current again, which
// the list names and a stroke paints.
TEST_F(ProgramScratchPad, DeletingTheLastPadLeavesNoneAndNewMakesOne)
{
    ScratchDir files;
    const std::wstring p = solid_png(files, L"white.png", 0xFFFFFFFFu, 400, 300);
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        HWND panel = spad_panel_window();
        ASSERT_NE(panel, nullptr);
        if (!IsWindowVisible(panel)) command_invoke(k_show_scratch_pad, nullptr);
        ASSERT_TRUE(program_settle());
        HWND list = spad_panel_set_list();
        ASSERT_TRUE(list && IsWindowVisible(list));
        ASSERT_NE(spad_current_canvas, nullptr);
        Layer* layer = c->current_layer;
        const std::vector<u64> canvas_clean = pixels_of(layer, c->width, c->height);
        ASSERT_NO_FATAL_FAILURE(mouse_drag(v, {{60, 60}, {120, 100}, {200, 140}}));
        ASSERT_TRUE(program_settle());
        ASSERT_TRUE(pixels_of(layer, c->width, c->height) != canvas_clean);

        auto press_pad = [&] {
            HWND w = spad_view->window;
            POINT a = {20, 30};
            ClientToScreen(w, &a);
            ASSERT_EQ(WindowFromPoint(a), w);
            ASSERT_TRUE(xdo_pointer(a));
            program_pump(80);
            ASSERT_TRUE(xdo_run("mousedown 1"));
            program_pump(60);
            for (i32 i = 1; i <= 8; i++) {
                ASSERT_TRUE(xdo_pointer({a.x + i * 8, a.y + i * 5}));
                program_pump(40);
            }
            ASSERT_TRUE(xdo_run("mouseup 1"));
            ASSERT_TRUE(program_settle());
        };
        ASSERT_NO_FATAL_FAILURE(press_pad());
        question_answer = IDYES;
        boxes.clear();
        pad_play({click_set_list(), click_popup_button(ASSET_TEXT_DELETE)});
        ASSERT_FALSE(boxes.empty()) << "Delete asked nothing";
        EXPECT_EQ(spad_current_canvas, nullptr) << "the deleted pad is still current";
        EXPECT_EQ(window_text(list), L"");
        EXPECT_EQ(std::wstring(app_settings.spadname), L"");

        ASSERT_NO_FATAL_FAILURE(press_pad());
        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(pixels_of(layer, c->width, c->height) == canvas_clean) << "Ctrl+Z did not undo on the canvas";

        RECT r;
        GetWindowRect(list, &r);
        ASSERT_TRUE(pointer_to({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, 60));
        pad_play({click_set_list(), click_popup_button(ASSET_TEXT_NEW), [] {
                      HWND w = GetActiveWindow();
                      if (!w || w == app_main_window || popup_shown().popup) return false;
                      EXPECT_TRUE(xdo_run("key Return", false));
                      return true;
                  }});
        Canvas* pad = spad_current_canvas;
        ASSERT_NE(pad, nullptr) << "New made no pad current";
        EXPECT_FALSE(window_text(list).empty());
        EXPECT_EQ(window_text(list), std::wstring(app_settings.spadname));
        const std::vector<u64> pad_clean = pixels_of(pad->current_layer, pad->width, 200);
        ASSERT_NO_FATAL_FAILURE(press_pad());
        EXPECT_TRUE(pixels_of(pad->current_layer, pad->width, 200) != pad_clean) << "the new pad takes no stroke";
        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        EXPECT_TRUE(pixels_of(pad->current_layer, pad->width, 200) == pad_clean) << "Ctrl+Z did not undo on the new pad";
    });
}
