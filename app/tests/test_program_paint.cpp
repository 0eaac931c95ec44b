// Painting in the program in this process as a user paints: a canvas opened
// from the command line, the start's brush tool, a real mouse drag through
// the X server over the docked view in the main window (press, moves,
// release) with the brush circle shown before it. The layer holds what the
// same samples, taken in the same steps, paint run headless through the
// brush engine, and the screen shows the new pixels in the view and nothing
// new outside the stroke's area.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_stroke.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "app/keys.h"
#include "app/toolhooks.h"
#include "brush/params.h"
#include "brush/tests/support/strokerun.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/tests/support/sessionread.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "foundation/msgtab.h"
#include "toolkit/msgbox.h"
#include "toolkit/wininfo.h"
#include "toolkit/tests/xdo.h"
#include "tools/toolbox.h"
#include "ui/cvwin.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "view/stroke.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewrender.h"
#include "view/viewwin.h"
#include "view/viewxform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr i32 k_width = 400, k_height = 300;

// A fully transparent file: the opened canvas's layer is then as empty as a
// new headless one, and the two strokes compare exactly.
bool png_transparent(const std::wstring& path)
{
    return png_write_file(path, Image{(u32)k_width, (u32)k_height, std::vector<u32>((size_t)k_width * k_height, 0)});
}

std::vector<u64> layer_pixels(const Layer* layer) { return pixels_of(layer, k_width, k_height); }

class ProgramPaint : public ProgramRun {
protected:
    ScratchDir files;
    void TearDown() override
    {
        stroke_item_probe = nullptr;
        ProgramRun::TearDown();
    }
};

} // namespace

// The default Pencil and a real mouse drag over the docked view of the main
// window, at 100 % and at 25 % (a press in the view's client area was
// discarded by the main window's activation answer: nothing painted).
TEST_F(ProgramPaint, MouseDragPaintsTheCanvasOpenedFromTheCommandLine)
{
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_transparent(p));
    for (const u32 zoom : {0x10000u, 0x4000u}) {
        SCOPED_TRACE(zoom);
        run_on_file(p, [&](Canvas* c, ViewRecord* v) {
            ASSERT_FALSE(v->floating) << "the view is docked in the main window";
            ToolRecord* tool = tool_current();
            ASSERT_NE(tool, nullptr);
            ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            if (zoom != v->transform.zoom) view_set_zoom(v, zoom, nullptr);
            ASSERT_EQ(v->transform.zoom, zoom);
            program_pump(100);
            const std::vector<u64> untouched = layer_pixels(layer);
            for (u64 px : untouched) ASSERT_EQ(px, 0u) << "the transparent file gives an empty layer";
            ASSERT_EQ(view_current(), v);
            ASSERT_EQ(GetActiveWindow(), app_main_window);

            // The pointer rests on the main window away from the view (put
            // there through Wine as well: an X move alone may leave Wine's
            // own record elsewhere), so no brush circle shows.
            RECT vr;
            GetWindowRect(v->window, &vr);
            RECT mr;
            GetWindowRect(app_main_window, &mr);
            const POINT rest = {(vr.right + mr.right) / 2, (vr.bottom + mr.bottom) / 2};
            ASSERT_EQ(WindowFromPoint(rest) == v->window, false);
            SetCursorPos(rest.x, rest.y);
            ASSERT_TRUE(pointer_to(rest, 60));
            const ScreenShot before = settled_view(v);

            std::vector<std::pair<double, double>> path;
            for (int i = 0; i <= 10; i++) path.push_back({60 + 28 * i, 200 - 12 * i + 30 * std::sin(i / 2.0)});
            ASSERT_TRUE(pointer_to(screen_of(v, path[0].first, path[0].second), 80));
            {
                // The brush circle follows the pointer over the view: the
                // Pencil's 1-pixel size draws it as a dot.
                const ScreenShot hovering = settled_view(v);
                size_t circle = 0;
                for (size_t i = 0; i < hovering.pixels.size(); i++) circle += hovering.pixels[i] != before.pixels[i];
                EXPECT_GT(circle, 0u) << "no brush circle shown";
            }
            // No hover sessions while the drag paints: the circle's
            // work is an asynchronous session, and a stroke step gives
            // way to a waiting one and leaves its rasterising to a later
            // step, which the headless replay below cannot repeat.
            overlays_shown(v, 0);
            {
                ProgramStrokeRecord record;
                mouse_drag(v, path);
            }
            overlays_shown(v, 1);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(pointer_to(rest, 60));
            const ScreenShot after = settled_view(v);
            EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";

            // The layer: exactly what the same samples, taken in the
            // same steps, paint headless.
            const std::vector<u64> painted = layer_pixels(layer);
            size_t covered = 0;
            for (u64 px : painted) covered += px != 0;
            EXPECT_GT(covered, 200u) << "the drag painted nothing";
            ASSERT_GE(g_program_pushed.size(), 5u);
            const std::string steps = steps_text(g_program_steps);
            expect_replayable_steps();
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u64> alone = replay_program_stroke(*tool, k_width, k_height, 0, zoom / 65536.0);
            size_t differ = 0;
            for (size_t i = 0; i < alone.size(); i++) differ += alone[i] != painted[i];
            EXPECT_EQ(differ, 0u) << "the same samples in the same steps headless; steps:" << steps;

            // The screen: new pixels inside the painted area (grown by the
            // pixel the display sampling reaches), none outside it.
            i32 lo[2] = {k_width, k_height}, hi[2] = {-1, -1};
            for (i32 y = 0; y < k_height; y++)
                for (i32 x = 0; x < k_width; x++)
                    if (painted[(size_t)y * k_width + x]) {
                        lo[0] = std::min(lo[0], x), lo[1] = std::min(lo[1], y);
                        hi[0] = std::max(hi[0], x + 1), hi[1] = std::max(hi[1], y + 1);
                    }
            double from[2], to[2];
            client_of(v, lo[0], lo[1], from);
            client_of(v, hi[0], hi[1], to);
            ASSERT_EQ(before.width, after.width);
            ASSERT_EQ(before.height, after.height);
            size_t in = 0, out = 0;
            for (i32 y = 0; y < after.height; y++)
                for (i32 x = 0; x < after.width; x++) {
                    const bool differs = after.at(x, y) != before.at(x, y);
                    const bool inside = x >= std::floor(from[0]) - 1 && x < std::ceil(to[0]) + 1 &&
                                        y >= std::floor(from[1]) - 1 && y < std::ceil(to[1]) + 1;
                    (inside ? in : out) += differs;
                }
            EXPECT_GT(in, zoom == 0x10000u ? 200u : 40u) << "the screen does not show the stroke";
            EXPECT_EQ(out, 0u) << "pixels outside the stroke's area changed";
        });
        // Closing the program asks about the painted canvas (it closed
        // without a question, and the stroke was lost).
        size_t asked = 0;
        for (const Box& b : boxes) asked += b.text.find(L"\"clear.png\" is not saved.") == 0;
        EXPECT_EQ(asked, 1u) << boxes_shown();
        boxes.clear();
    }
}

// A drag on a layer with the water fringe shows the fringe at once: right
// after the stroke the view shows what it shows once the layer's effect is
// rebuilt whole and the canvas composed again (the stroke's own refresh
// carries the effect along with the paint).
TEST_F(ProgramPaint, ADragOnALayerWithAFringeShowsTheFringeAtOnce)
{
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_transparent(p));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        on_session_thread(c, [&](Canvas* c) {
            layer->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_FRINGE;
            layer->attrs[LAYER_ATTR_FRIN] = 100;
            layer->attrs[LAYER_ATTR_FRWD] = 6;
            layer_setup_render(c, layer);
            layer_rebuild_effects(c, layer, false, true);
            canvas_invalidate_all(c);
        });
        ASSERT_NE(layer->effect_builder, nullptr);
        rest_pointer(v);
        ASSERT_FALSE(HasFatalFailure());
        const ScreenShot before = settled_view(v);
        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 10; i++) path.push_back({60 + 28 * i, 200 - 12 * i + 30 * std::sin(i / 2.0)});
        ASSERT_TRUE(pointer_to(screen_of(v, path[0].first, path[0].second), 80));
        overlays_shown(v, 0);
        mouse_drag(v, path);
        overlays_shown(v, 1);
        ASSERT_FALSE(HasFatalFailure());
        rest_pointer(v);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(current_drag_session, nullptr) << "the release ends the stroke";
        const ScreenShot after = settled_view(v);
        size_t stroke = 0;
        for (size_t i = 0; i < after.pixels.size(); i++) stroke += after.pixels[i] != before.pixels[i];
        EXPECT_GT(stroke, 100u) << "the screen does not show the stroke";

        on_session_thread(c, [&](Canvas* c) {
            layer_rebuild_effects(c, layer, false, true);
            canvas_invalidate_all(c);
        });
        const ScreenShot rebuilt = settled_view(v);
        ASSERT_EQ(rebuilt.pixels.size(), after.pixels.size());
        size_t differ = 0;
        for (size_t i = 0; i < after.pixels.size(); i++) differ += after.pixels[i] != rebuilt.pixels[i];
        EXPECT_EQ(differ, 0u) << "the view after the stroke is not what the whole effect shows";
        // The fringe shows: without it the stroke looks otherwise.
        on_session_thread(c, [&](Canvas* c) {
            layer->attrs[LAYER_ATTR_ESEL] = 0;
            layer_setup_render(c, layer);
            canvas_invalidate_all(c);
        });
        const ScreenShot plain = settled_view(v);
        size_t fringe = 0;
        for (size_t i = 0; i < after.pixels.size(); i++) fringe += after.pixels[i] != plain.pixels[i];
        EXPECT_GT(fringe, 50u) << "the fringe does not show";
    });
    boxes.clear();
}

// The line mode command (Brush_LineMode, 0x201FC) switches the Pencil to
// straight lines: a drag that bulges away paints only the straight line from
// the press to the release; the command again switches it back, and the
// next drag paints along its path.
TEST_F(ProgramPaint, LineModeCommandPaintsStraightLinesFromPressToRelease)
{
    const std::wstring p = files.file(L"lines.png");
    ASSERT_TRUE(png_transparent(p));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        program_pump(100);
        // A path from (60, y) to (340, y) bulging 80 pixels upwards.
        auto bulging = [](double y) {
            std::vector<std::pair<double, double>> out;
            for (int i = 0; i <= 10; i++) out.push_back({60 + 28 * i, y - 80 * std::sin(i * 3.14159265358979 / 10)});
            return out;
        };
        // Painted pixels by their distance from the row y.
        auto painted_rows = [&](i32 y, i32 band, size_t* on, size_t* off, i32* left, i32* right) {
            *on = *off = 0;
            *left = k_width, *right = -1;
            const std::vector<u64> px = layer_pixels(layer);
            for (i32 yy = 0; yy < k_height; yy++)
                for (i32 x = 0; x < k_width; x++) {
                    if (!px[(size_t)yy * k_width + x]) continue;
                    if (std::abs(yy - y) <= band) {
                        ++*on;
                        *left = std::min(*left, x), *right = std::max(*right, x);
                    } else {
                        ++*off;
                    }
                }
        };
        ASSERT_EQ(tool_line_mode, 0) << "the program starts without the line mode";
        command_invoke(0x201FC, nullptr);
        EXPECT_EQ(tool_line_mode, 1);
        mouse_drag(v, bulging(150));
        ASSERT_FALSE(HasFatalFailure());
        size_t on, off;
        i32 left, right;
        painted_rows(150, 2, &on, &off, &left, &right);
        EXPECT_EQ(off, 0u) << "painted off the straight line";
        EXPECT_GT(on, 250u);
        EXPECT_LE(std::abs(left - 60), 2);
        EXPECT_LE(std::abs(right - 340), 2);

        command_invoke(0x201FC, nullptr);
        EXPECT_EQ(tool_line_mode, 0);
        mouse_drag(v, bulging(280));
        ASSERT_FALSE(HasFatalFailure());
        size_t top = 0;
        const std::vector<u64> px = layer_pixels(layer);
        for (i32 x = 0; x < k_width; x++)
            for (i32 y = 195; y <= 205; y++) top += px[(size_t)y * k_width + x] != 0;
        EXPECT_GT(top, 0u) << "without the line mode the stroke follows the path's bulge";
    });
}

namespace {

// The line's first item and its items after the last pointer move.
PenSample g_line_start;
std::vector<PenSample> g_line_items;

void record_line(const StrokeInputItem* it, u32 how, bool first)
{
    if (how == STROKE_PROBE_BEGIN) g_line_start = it->sample;
    if (how != STROKE_PROBE_REPLACE) return;
    if (first) g_line_items.clear();
    g_line_items.push_back(it->sample);
}

ToolSlot* slot_of_type(const char* name)
{
    const u32 type = tool_type_by_name(name);
    for (ToolSlot* s = toolboxes[1].slots.first; s; s = s->next)
        if (s->tool && s->tool->tool_type == type) return s;
    return nullptr;
}

} // namespace

// In the line mode at 25 % a pixel tool (the pixel art pen) starts its line
// on a pixel centre and ends it 1/256 pixel short of the next pixel; the
// Pencil keeps the pointer's own points.
TEST_F(ProgramPaint, PixelToolLinesStartOnAPixelCentreAndStopShort)
{
    const std::wstring p = files.file(L"pixels.png");
    ASSERT_TRUE(png_transparent(p));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        ToolSlot* pixel = slot_of_type("dotpen");
        ASSERT_NE(pixel, nullptr) << "the default tool box holds the pixel art pen";
        ToolRecord* pencil = tool_current();
        ASSERT_NE(pencil, nullptr);
        ASSERT_FALSE(tool_pixel_aligned(pencil));
        view_set_zoom(v, 0x4000, nullptr);
        program_pump(100);
        command_invoke(0x201FC, nullptr);
        ASSERT_EQ(tool_line_mode, 1);
        auto frac = [](double x) { return x - std::floor(x); };
        stroke_item_probe = record_line;
        for (int pixel_tool = 0; pixel_tool < 2; pixel_tool++) {
            SCOPED_TRACE(pixel_tool);
            if (pixel_tool) {
                tool_make_current(pixel, false, true);
                ASSERT_EQ(tool_current(), pixel->tool);
                program_pump(50);
            }
            g_line_start = {};
            g_line_items.clear();
            const double y = 100 + 100 * pixel_tool;
            mouse_drag(v, {{61, y}, {200, y + 20}, {301, y + 41}});
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NE(g_line_start.source, (u8)PEN_SOURCE_NONE) << "no line began";
            ASSERT_FALSE(g_line_items.empty());
            const PenSample& end = g_line_items.back();
            ASSERT_GT(end.x, g_line_start.x);
            ASSERT_GT(end.y, g_line_start.y);
            if (pixel_tool) {
                EXPECT_EQ(frac(g_line_start.x), 0.5);
                EXPECT_EQ(frac(g_line_start.y), 0.5);
                EXPECT_EQ(frac(end.x), 0.5 - 1.0 / 256);
                EXPECT_EQ(frac(end.y), 0.5 - 1.0 / 256);
            } else {
                // At 25 % a screen pixel's centre is a canvas pixel's corner.
                EXPECT_EQ(frac(g_line_start.x), 0.0);
                EXPECT_EQ(frac(end.x), 0.0);
            }
        }
        stroke_item_probe = nullptr;
        cmd_line_mode(false);
    });
}

namespace {

bool png_filled(const std::wstring& path, u32 w, u32 h, u32 argb)
{
    return png_write_file(path, Image{w, h, std::vector<u32>((size_t)w * h, argb)});
}

u32 main_colour() { return (u32)brush_colours.main[0] << 16 | (u32)brush_colours.main[1] << 8 | brush_colours.main[2]; }

bool layer_untouched(const Layer* layer, i32 w, i32 h, u64 first)
{
    const std::vector<u64> px = pixels_of(layer, w, h);
    return std::all_of(px.begin(), px.end(), [first](u64 p) { return p == first; });
}

// The two canvases a test opened (400 x 300 red, 160 x 120 blue) and their
// docked views once the start settled: the second, in front, is current.
struct TwoViews {
    Canvas* big = nullptr;
    Canvas* small = nullptr;
    ViewRecord* behind = nullptr;
    ViewRecord* front = nullptr;
};

bool two_files(ScratchDir& files, const wchar_t* first, const wchar_t* second, std::vector<std::wstring>* paths)
{
    *paths = {files.file(first), files.file(second)};
    return png_filled((*paths)[0], 400, 300, 0xFFC01010u) && png_filled((*paths)[1], 160, 120, 0xFF1030C0u);
}

void two_views(TwoViews* out)
{
    std::vector<Canvas*> docs = documents();
    ASSERT_EQ(docs.size(), 2u);
    out->big = docs[0]->width == 400 ? docs[0] : docs[1];
    out->small = out->big == docs[0] ? docs[1] : docs[0];
    out->behind = out->big->views.first;
    out->front = out->small->views.first;
    ASSERT_NE(out->behind, nullptr);
    ASSERT_NE(out->front, nullptr);
    ASSERT_FALSE(out->behind->floating);
    ASSERT_FALSE(out->front->floating);
    program_pump(200);
    ASSERT_EQ(view_current(), out->front);
    ASSERT_EQ(GetActiveWindow(), app_main_window);
}

} // namespace

// Two canvases opened together: two docked views, the second in front and
// current. The first one's visible part answers presses as a view that is
// not current: the right button picks its colour and leaves the current
// view and the active window as they are; a left press makes it current
// and paints nothing; the next drag paints on it.
TEST_F(ProgramPaint, PressesOnADockedViewThatIsNotCurrent)
{
    std::vector<std::wstring> paths;
    ASSERT_TRUE(two_files(files, L"red.png", L"blue.png", &paths));
    run(
        [&] {
            TwoViews t;
            two_views(&t);
            ASSERT_FALSE(HasFatalFailure());
            Canvas* ca = t.big;
            ViewRecord* va = t.behind;
            ViewRecord* vb = t.front;
            const POINT at = screen_of(va, 330, 240);
            ASSERT_EQ(WindowFromPoint(at), va->window) << "the first view shows beside the second";
            const u64 red = layer_pixel(ca->current_layer, 0, 0);

            brush_colours_set_main(0x00FF00);
            ASSERT_TRUE(pointer_to(at, 80));
            ASSERT_TRUE(button("click 3"));
            session_flush();
            program_pump(200);
            EXPECT_EQ(main_colour(), 0xC01010u) << "the right button picks the colour of the view under it";
            EXPECT_EQ(view_current(), vb) << "a pick leaves the current view";
            EXPECT_EQ(GetActiveWindow(), app_main_window);

            ASSERT_TRUE(button("click 1"));
            session_flush();
            program_pump(200);
            EXPECT_EQ(view_current(), va) << "a left press makes the view current";
            EXPECT_EQ(GetActiveWindow(), app_main_window);
            EXPECT_TRUE(layer_untouched(ca->current_layer, 400, 300, red)) << "the press that made it current painted";

            brush_colours_set_main(0xFFFFFF);
            mouse_drag(va, {{100, 100}, {150, 120}, {200, 140}});
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_FALSE(layer_untouched(ca->current_layer, 400, 300, red)) << "the current view's drag painted nothing";

            // The scroll bar: at 200 % the first view scrolls. With the second
            // view current a press on the first one's bar only makes it
            // current; the next press scrolls it.
            view_set_zoom(va, 0x20000, nullptr);
            program_pump(100);
            ASSERT_TRUE(cvwin_activate_index((u32)(cvwin_nth(0) == vb ? 0 : 1)));
            program_pump(100);
            ASSERT_EQ(view_current(), vb);
            POINT bar{};
            {
                RECT cr;
                GetClientRect(va->window, &cr);
                MapWindowPoints(va->window, nullptr, (POINT*)&cr, 2);
                // The down arrow: the lowest point right of the client area
                // that hits the vertical bar.
                for (i32 y = cr.bottom - 1; y > cr.bottom - 40 && !bar.x; y--)
                    for (i32 x = cr.right; x < cr.right + 30 && !bar.x; x++)
                        if (SendMessageW(va->window, WM_NCHITTEST, 0, MAKELPARAM(x, y)) == HTVSCROLL) bar = {x + 2, y - 2};
            }
            ASSERT_NE(bar.x, 0) << "no vertical scroll bar";
            ASSERT_EQ(WindowFromPoint(bar), va->window);
            const double centre_y = va->transform.centre_y;
            ASSERT_TRUE(pointer_to(bar, 80));
            ASSERT_TRUE(button("click 1"));
            program_pump(200);
            EXPECT_EQ(view_current(), va) << "a press on the bar makes the view current";
            EXPECT_EQ(va->transform.centre_y, centre_y) << "the press that made the view current scrolled it";
            ASSERT_TRUE(button("click 1"));
            program_pump(200);
            EXPECT_GT(va->transform.centre_y, centre_y) << "a press on the current view's bar did not scroll";
        },
        paths);
}

namespace {

// What the framework box asking at the close showed, read while its own loop
// runs, and the real click on its No button.
struct AskedBox {
    HWND box = nullptr;
    std::wstring caption;
    RECT rect{}, client{};
    struct Button {
        std::wstring text;
        RECT rect{};
        bool shown = false;
    } yes, no, cancel;
    RECT label{};
    bool clicked = false;
    int ticks = 0;
};
AskedBox* g_asked_box;

void CALLBACK read_the_box(HWND, UINT, UINT_PTR, DWORD)
{
    AskedBox* a = g_asked_box;
    if (!a || a->clicked || ++a->ticks > 400) return;
    HWND d = win_active_dialog();
    if (!d || d == app_main_window || !IsWindowVisible(d)) return;
    // Two ticks after it showed: its layout and placement are done.
    if (a->box != d) {
        a->box = d;
        return;
    }
    wchar_t t[512] = {};
    GetWindowTextW(d, t, 512);
    a->caption = t;
    GetWindowRect(d, &a->rect);
    GetClientRect(d, &a->client);
    auto read = [d](u32 id, AskedBox::Button* b) {
        HWND w = GetDlgItem(d, (int)id);
        if (!w) return;
        wchar_t bt[256] = {};
        GetWindowTextW(w, bt, 256);
        b->text = bt;
        GetWindowRect(w, &b->rect);
        b->shown = IsWindowVisible(w) != 0;
    };
    read(MSGBOX_TEXT_YES, &a->yes);
    read(MSGBOX_TEXT_NO, &a->no);
    read(MSGBOX_TEXT_CANCEL, &a->cancel);
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t ct[512] = {};
        GetWindowTextW(c, ct, 512);
        if (wcsstr(ct, L"\"boxed.png\"") == ct) GetWindowRect(c, &a->label);
    }
    // The user presses No with the pointer; the box's loop takes the input.
    a->clicked = true;
    const POINT at = {(a->no.rect.left + a->no.rect.right) / 2, (a->no.rect.top + a->no.rect.bottom) / 2};
    char args[96];
    snprintf(args, sizeof args, "mousemove %ld %ld click 1", at.x, at.y);
    xdo_run(args, false);
}

} // namespace

// Closing the program after painting asks in the framework box: a box the
// size of its question (it came up at Windows' default size, 3/4 of the
// screen) whose buttons read Yes, No and Cancel (they showed the question's
// text), and a press on No closes without saving.
TEST_F(ProgramPaint, TheCloseQuestionShowsItsButtonsAtTheSizeOfItsText)
{
    // The framework's texts, as the process start installs them.
    const bool texts_here = msgtab_slot(3) == nullptr;
    ASSERT_EQ(lang_init(L"en"), 0u);
    const std::wstring p = files.file(L"boxed.png");
    ASSERT_TRUE(png_transparent(p));
    AskedBox asked;
    UINT_PTR timer = 0;
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        program_pump(100);
        mouse_drag(v, {{100, 100}, {200, 150}, {300, 120}});
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(c->save_state & CANVAS_SAVE_UNSAVED, 0u);
        // The question is the real box from here on.
        err_message_box = msgbox_error_box;
        g_asked_box = &asked;
        timer = SetTimer(nullptr, 0, 40, read_the_box);
    });
    KillTimer(nullptr, timer);
    g_asked_box = nullptr;
    err_message_box = box_recorder;
    if (texts_here) lang_exit();
    ASSERT_NE(asked.box, nullptr) << "no box asked at the close";
    EXPECT_EQ(asked.caption, L"Save Canvas");
    EXPECT_EQ(asked.yes.text, L"Yes(Y)");
    EXPECT_EQ(asked.no.text, L"No(N)");
    EXPECT_EQ(asked.cancel.text, L"Cancel(C)");
    for (const AskedBox::Button* b : {&asked.yes, &asked.no, &asked.cancel}) {
        EXPECT_TRUE(b->shown);
        EXPECT_GE(b->rect.bottom - b->rect.top, 16) << "a button too low for its text";
        EXPECT_LE(b->rect.bottom, asked.rect.bottom);
    }
    const i32 screen_w = GetSystemMetrics(SM_CXSCREEN);
    const i32 w = asked.rect.right - asked.rect.left, h = asked.rect.bottom - asked.rect.top;
    EXPECT_LT(w, screen_w / 2) << "a two-line question in a box " << w << " wide";
    EXPECT_LT(h, 300) << "a two-line question in a box " << h << " high";
    // The box holds its text and its buttons with only its margins to spare.
    ASSERT_GT(asked.label.right, asked.label.left) << "no label with the question";
    EXPECT_LE(asked.rect.right - std::max(asked.label.right, asked.cancel.rect.right), 40);
    EXPECT_LE(asked.rect.bottom - asked.no.rect.bottom, 40);
    EXPECT_TRUE(asked.clicked);
    EXPECT_EQ(canvas_count(), 0u) << "No closed the canvas";
}

// A key held to switch the line mode on for a while (a hold command) keeps
// the current view: a press on another view neither makes that view current
// nor paints on it, and once the key is let go the same press does make it
// current.
TEST_F(ProgramPaint, AHeldKeyKeepsTheCurrentView)
{
    std::vector<std::wstring> paths;
    ASSERT_TRUE(two_files(files, L"held_a.png", L"held_b.png", &paths));
    run(
        [&] {
            TwoViews t;
            two_views(&t);
            ASSERT_FALSE(HasFatalFailure());
            Canvas* ca = t.big;
            ViewRecord* va = t.behind;
            ViewRecord* vb = t.front;
            const StringId line_mode = ui_text_id(L"Brush_LineMode");
            ASSERT_NE(line_mode, 0u);
            key_table['J'] = line_mode | KEY_HOLD;
            const POINT at = screen_of(va, 330, 240);
            ASSERT_EQ(WindowFromPoint(at), va->window);
            const u64 red = layer_pixel(ca->current_layer, 0, 0);
            ASSERT_TRUE(pointer_to(at, 80));

            ASSERT_TRUE(button("keydown j"));
            program_pump_until([] { return keys_hold_active(); });
            ASSERT_TRUE(keys_hold_active()) << "the key does not hold";
            EXPECT_EQ(tool_line_mode, 1);
            ASSERT_TRUE(button("click 1"));
            session_flush();
            program_pump(200);
            EXPECT_EQ(view_current(), vb) << "a view became current while a key was held";
            EXPECT_TRUE(layer_untouched(ca->current_layer, 400, 300, red));
            program_pump(800);
            ASSERT_TRUE(button("keyup j"));
            program_pump_until([] { return !keys_hold_active(); });
            EXPECT_FALSE(keys_hold_active());
            EXPECT_EQ(tool_line_mode, 0) << "letting go of a long hold switches the line mode off again";

            ASSERT_TRUE(button("click 1"));
            session_flush();
            program_pump_until([&] { return view_current() == va; });
            EXPECT_EQ(view_current(), va);
            EXPECT_TRUE(layer_untouched(ca->current_layer, 400, 300, red));
            key_table['J'] = 0;
        },
        paths);
}

// With the brush circle shown, a tool whose size follows the pressure shows
// its minimum size (half the size here) as a second circle inside the full
// one while the pointer hovers; without the pressure switch only the full
// circle shows.
TEST_F(ProgramPaint, TheBrushCircleShowsTheMinimumSizeInside)
{
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_transparent(p));
    run_on_file(p, [&](Canvas*, ViewRecord* v) {
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
        program_pump(100);
        tool->brush.cursize = 400; // 40 pixels across
        tool->brush.minsize = 50;
        ASSERT_NO_FATAL_FAILURE(rest_pointer(v));
        const ScreenShot before = settled_view(v);
        // Changed pixels near the full circle (radius 20) and near the inner
        // one (radius 10) around the pointer.
        auto rings = [&](double x, std::pair<size_t, size_t>* out) {
            ASSERT_TRUE(pointer_to(screen_of(v, x, 150), 150));
            const ScreenShot over = settled_view(v);
            double at[2];
            client_of(v, x, 150, at);
            size_t outer = 0, inner = 0;
            for (i32 y = 0; y < over.height; y++)
                for (i32 i = 0; i < over.width; i++) {
                    if ((over.at(i, y) & 0xFFFFFF) == (before.at(i, y) & 0xFFFFFF)) continue;
                    const double d = std::hypot(i + 0.5 - at[0], y + 0.5 - at[1]);
                    if (std::fabs(d - 20) <= 2) outer++;
                    if (std::fabs(d - 10) <= 2) inner++;
                }
            *out = {outer, inner};
            ASSERT_NO_FATAL_FAILURE(rest_pointer(v));
        };
        std::pair<size_t, size_t> with, without;
        tool->brush.szprsf = 1;
        ASSERT_NO_FATAL_FAILURE(rings(200, &with));
        tool->brush.szprsf = 0;
        ASSERT_NO_FATAL_FAILURE(rings(201, &without));
        EXPECT_GT(with.first, 60u) << "no full circle";
        EXPECT_GT(with.second, 30u) << "no minimum size circle inside it";
        EXPECT_GT(without.first, 60u);
        EXPECT_EQ(without.second, 0u) << "an inner circle without the pressure switch";
    });
    boxes.clear();
}

// A tool with a stabilizer paints its stroke along a curve through the
// smoothed samples when its curve interpolation is on, and in straight
// pieces between them when it is off: each real drag paints exactly what
// its samples, in its steps, paint headless that way, and the curve through
// this zigzag's samples differs from the straight pieces.
TEST_F(ProgramPaint, CurveInterpolationPaintsTheStabilisedStrokeAsACurve)
{
    const std::wstring p = files.file(L"clear.png");
    ASSERT_TRUE(png_transparent(p));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
        program_pump(100);
        tool->stabilizer_level = 8;
        tool->brush.cursize = 30;
        stabilizer_level_update();
        // A sparse zigzag: straight pieces between its samples and a curve
        // through them differ.
        std::vector<std::pair<double, double>> path;
        for (int i = 0; i <= 8; i++) path.push_back({60 + 35 * i, i % 2 ? 100.0 : 200.0});
        for (const u8 curve : {(u8)1, (u8)0}) {
            SCOPED_TRACE(curve);
            tool->curve_interp = curve;
            ASSERT_NO_FATAL_FAILURE(rest_pointer(v));
            // No hover sessions while the drag paints (as above).
            overlays_shown(v, 0);
            {
                ProgramStrokeRecord record;
                mouse_drag(v, path);
            }
            overlays_shown(v, 1);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_NO_FATAL_FAILURE(rest_pointer(v));
            settled_view(v);
            const std::vector<u64> painted = layer_pixels(layer);
            size_t covered = 0;
            for (u64 px : painted) covered += px != 0;
            ASSERT_GT(covered, 200u) << "the drag painted nothing";
            expect_replayable_steps();
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u64> as_curve = replay_program_stroke(*tool, k_width, k_height, 0, 1.0, true);
            const std::vector<u64> as_pieces = replay_program_stroke(*tool, k_width, k_height, 0, 1.0, false);
            size_t apart = 0, off = 0;
            for (size_t i = 0; i < painted.size(); i++) {
                apart += as_curve[i] != as_pieces[i];
                off += painted[i] != (curve ? as_curve[i] : as_pieces[i]);
            }
            EXPECT_GT(apart, 20u) << "the curve through the samples is the straight pieces";
            EXPECT_EQ(off, 0u) << (curve ? "the stroke was not painted as a curve" : "the stroke was painted as a curve");
            command_invoke(0x200D8, nullptr); // Undo
            ASSERT_TRUE(program_pump_until([&] {
                session_flush();
                const std::vector<u64> now = layer_pixels(layer);
                return std::all_of(now.begin(), now.end(), [](u64 px) { return px == 0; });
            }));
        }
    });
    boxes.clear();
}
