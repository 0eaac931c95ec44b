// The docked panels in the program as a user meets them. The scratch pad:
// "Show Scratch Pad" shows its panel in the main window, the current pad is
// shown in it as wide as the panel, and a real mouse drag with the start's
// Pencil over the panel's view paints the pad (its layer, the screen), not
// the documents, and its undo button takes it back. The navigator: a real
// drag in it scrolls the current view, and a layer order changed from the
// keyboard shows in it as in the view. The panels stand in columns beside
// the canvas area, on the sides the Window settings say.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/cmdview.h"
#include "app/commands.h"
#include "app/settings.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "fileio/spad.h"
#include "toolkit/control.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolcurrent.h"
#include "ui/navpanel.h"
#include "ui/panels.h"
#include "ui/spadpanel.h"
#include "view/navigator.h"
#include "view/spadview.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <algorithm>

namespace {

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
        EXPECT_EQ(GetParent(panel), app_main_window);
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

// A window's rectangle in its parent's client coordinates.
RECT panel_rect_in_parent(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(nullptr, GetParent(w), (POINT*)&r, 2);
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
                const RECT w = panel_rect_in_parent(ws);
                const bool shown = c.panels && c.shown;
                EXPECT_EQ(IsWindowVisible(nav) != 0, shown);
                if (shown) {
                    const RECT n = panel_rect_in_parent(nav);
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
                EXPECT_EQ(w.top, 0);
                EXPECT_EQ(w.bottom, mc.bottom);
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
