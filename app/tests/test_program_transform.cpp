// The layer transform in the program in this process, as a user meets it:
// Transform Layer on a canvas opened from the command line, real mouse
// drags through the X server on the frame's body and corner, a nudge, the
// transform's own undo and redo, then Enter's finish or Esc's cancel. The
// layer holds what the frame maps the original to, the screen shows it,
// and the applied transform is one history step that undoes and redoes to
// identical tiles.
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_tools.h"
#include "app/tests/program_view.h"
#include "app/tests/unix_shell.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/notice.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "history/history.h"
#include "transform/xformsample.h"
#include "toolkit/wininfo.h"
#include "ui/canvasdialogs.h"
#include "toolkit/radio.h"
#include "tools/tooltypes.h"
#include "ui/selectpages.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"
#include "ui/viewsel.h"
#include "transform/xformsession.h"
#include "view/behaviour.h"
#include "view/viewgeom.h"
#include "view/xformbeh.h"

#include <cstdlib>
#include <string>

namespace {

constexpr i32 k_width = 400, k_height = 300;
constexpr u32 k_red = 0xFFFF0000u;
// The square the file holds: (100, 80) to (160, 140), ends exclusive.
constexpr i32 k_left = 100, k_top = 80, k_right = 160, k_bottom = 140;

enum : u32 {
    CMD_FILE_NEW = 0x200B1,
    CMD_SELECTION_SHOW = 0x2014F,
    CMD_EDIT_UNDO = 0x200D8,
    CMD_EDIT_REDO = 0x200D9,
    CMD_LAYER_DELETE = 0x2010D,
    CMD_LAYER_TRANSFORM = 0x20118,
    CMD_LAYER_NUDGE_RIGHT = 0x20129,
    CMD_LAYER_ROT90CCW = 0x2011B,
    CMD_LAYER_ROT90CW = 0x2011C,
};

bool png_square(const std::wstring& path, bool with_square)
{
    Image im{(u32)k_width, (u32)k_height, std::vector<u32>((size_t)k_width * k_height, 0)};
    if (with_square)
        for (i32 y = k_top; y < k_bottom; y++)
            for (i32 x = k_left; x < k_right; x++) im.pixels[(size_t)y * k_width + x] = k_red;
    return png_write_file(path, im);
}

// Every pixel of the layer's level 0 over the canvas and a margin around
// it (a transform may widen the grid).
std::vector<u64> tiles_of(const Layer* l) { return pixels_in(l, {-64, -64, k_width + 64, k_height + 64}); }

i64 steps(const Canvas* c) { return c->history->sequence; }

// The engine's frame corners while the transform runs.
std::vector<double> frame_corners()
{
    if (!xform_session.mesh) return {};
    Vec2 c[4];
    xform_frame_corners(&xform_session.mesh->frame, c);
    return {c[0].x, c[0].y, c[2].x, c[2].y};
}

bool reddish(u32 rgb) { return (rgb >> 16 & 0xFF) > 0xF0 && (rgb >> 8 & 0xFF) < 0x10 && (rgb & 0xFF) < 0x10; }

u32 shown(const ScreenShot& s, const ViewRecord* v, double x, double y)
{
    double c[2];
    client_of(v, x, y, c);
    return s.at((i32)std::floor(c[0]), (i32)std::floor(c[1]));
}

// The view of the opened canvas at 100 %.
ViewRecord* view_at_100(Canvas* c)
{
    ViewRecord* v = c ? c->views.first : nullptr;
    if (!v) return nullptr;
    if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
    program_pump(100);
    return v;
}

// Transform Layer as the menu gives it; the modal operation then running.
u32 transform_begun()
{
    command_invoke(CMD_LAYER_TRANSFORM, nullptr);
    program_pump(100);
    return modal_state.number;
}

// Which of the option page's six mode radios (Freeform, Resize, Deform,
// Rotate, Lattice, Mesh) are on, and the row of radios with only mode i on.
std::vector<bool> modes_shown()
{
    std::vector<bool> out;
    for (i32 i = 0; i < 6; i++) out.push_back(radio_is_selected(tool_param_control(MQ_ID_TFOP_FREE + i)));
    return out;
}
std::vector<bool> only_mode(i32 i)
{
    std::vector<bool> out(6, false);
    out[(size_t)i] = true;
    return out;
}

// A real click on a mode radio of the option page (enabled), then a pump.
void click_mode_radio(i32 id)
{
    HWND w = tool_param_control(id);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(IsWindowEnabled(w));
    RECT r;
    GetClientRect(w, &r);
    click_page_control_at(id, {std::min<LONG>(6, r.right / 2), r.bottom / 2});
    program_pump(100);
}

class ProgramTransform : public ProgramRun {
protected:
    ScratchDir files;
};

} // namespace

TEST_F(ProgramTransform, DragsNudgeAndOwnUndoThenOneStepThatUndoesToIdenticalTiles)
{
    const std::wstring p = files.file(L"square.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            ASSERT_EQ(v->transform.zoom, 0x10000u);
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            rest_pointer(v);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u64> original = tiles_of(layer);
            const ScreenShot untouched = settled_view(v);
            ASSERT_TRUE(reddish(shown(untouched, v, 130, 110)));
            ASSERT_FALSE(reddish(shown(untouched, v, 200, 180)));
            const i64 n = steps(c);

            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, k_right, k_bottom}));

            // The body: a press gives kind 32 and the drag moves the frame by
            // (40, 40); the layer shows the square there once it settles.
            ASSERT_TRUE(pointer_to(screen_of(v, 130, 110), 80));
            ASSERT_TRUE(button("mousedown 1"));
            EXPECT_EQ(v->behaviour_kind, (u32)BK_TRANSFORM);
            EXPECT_EQ(v->drag_state, 5u);
            for (int i = 1; i <= 4; i++) ASSERT_TRUE(pointer_to(screen_of(v, 130 + 10 * i, 110 + 10 * i), 40));
            ASSERT_TRUE(button("mouseup 1"));
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{140, 120, 200, 180}));
            EXPECT_NE(layer_pixel(layer, 199, 179), 0u) << "the moved square is not in the layer";
            EXPECT_EQ(layer_pixel(layer, 110, 90), 0u) << "the old place is still painted";

            // The transform's own undo: the frame and the layer go back, the
            // history is left alone; redo moves it again.
            ASSERT_TRUE(button("key ctrl+z"));
            settled_view(v);
            EXPECT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, k_right, k_bottom}));
            EXPECT_TRUE(tiles_of(layer) == original) << "undo during the transform did not restore the preview";
            EXPECT_EQ(steps(c), n);
            command_invoke(CMD_EDIT_REDO, nullptr);
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{140, 120, 200, 180}));
            EXPECT_EQ(steps(c), n);

            // A nudge moves the frame one pixel; with Shift ten, and in a
            // mirrored view Left moves it right on the canvas.
            command_invoke(CMD_LAYER_NUDGE_RIGHT, nullptr);
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{141, 120, 201, 180}));
            view_set_mirror(v, 1);
            ASSERT_TRUE(button("key ctrl+shift+Left"));
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{151, 120, 211, 180}));
            view_set_mirror(v, 0);
            ASSERT_TRUE(button("key ctrl+shift+Left"));
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{141, 120, 201, 180}));

            // A quarter turn clockwise about the frame's centre takes the
            // top-left corner to the top right; counter-clockwise back.
            command_invoke(CMD_LAYER_ROT90CW, nullptr);
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{201, 120, 141, 180}));
            command_invoke(CMD_LAYER_ROT90CCW, nullptr);
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{141, 120, 201, 180}));

            // The right button is kind 33: it refreshes the preview and
            // changes nothing.
            ASSERT_TRUE(pointer_to(screen_of(v, 170, 150), 60));
            ASSERT_TRUE(button("mousedown 3"));
            EXPECT_EQ(v->behaviour_kind, (u32)BK_TRANSFORM_RIGHT);
            ASSERT_TRUE(button("mouseup 3"));
            settled_view(v);
            EXPECT_EQ(frame_corners(), (std::vector<double>{141, 120, 201, 180}));
            EXPECT_EQ(steps(c), n);

            // The bottom-right corner dragged by (60, 60) doubles the frame
            // about the top-left corner.
            mouse_drag(v, {{201, 180}, {221, 200}, {241, 220}, {261, 240}});
            ASSERT_FALSE(HasFatalFailure());
            rest_pointer(v);
            const ScreenShot during = settled_view(v);
            const std::vector<double> want = {141, 120, 261, 240};
            ASSERT_EQ(frame_corners(), want);
            const XformFrame frame = xform_session.mesh->frame;
            // The frame's handles show on the screen beside the corner.
            EXPECT_NE(shown(during, v, 263.5, 242.5), shown(untouched, v, 263.5, 242.5)) << "no frame handle shown";

            // Enter finishes: one step, the layer holds the original mapped
            // through the frame (the smooth interpolation), and the screen
            // shows it without the frame.
            ASSERT_TRUE(button("key Return"));
            program_pump_until([] { return modal_state.number == 0; });
            ASSERT_EQ(modal_state.number, 0u) << "Enter did not finish the transform";
            const ScreenShot after = settled_view(v);
            EXPECT_EQ(steps(c), n + 1);
            const std::vector<u64> applied = tiles_of(layer);
            double inv[9];
            ASSERT_TRUE(xform_frame_inverse(&frame, inv));
            const Rect dest = xform_frame_bounds(&frame);
            EXPECT_EQ(dest.left, 141);
            EXPECT_EQ(dest.bottom, 240);
            command_invoke(CMD_EDIT_UNDO, nullptr);
            session_flush();
            program_pump(50);
            EXPECT_TRUE(tiles_of(layer) == original) << "undo did not give the original tiles back";
            bool empty = true;
            TileGrid* expected = nullptr;
            on_session_thread(nullptr, [&](Canvas*) {
                expected = tilegrid_mapped(layer->levels[0], layer->type, layer->depth, inv, &dest,
                                           XFORM_SAMPLE_BILINEAR, &empty);
            });
            ASSERT_NE(expected, nullptr);
            size_t differ = 0, painted = 0;
            for (i32 y = -64, i = 0; y < k_height + 64; y++)
                for (i32 x = -64; x < k_width + 64; x++, i++) {
                    differ += applied[(size_t)i] != tilegrid_read_pixel(expected, x, y);
                    painted += applied[(size_t)i] != 0;
                }
            tilegrid_destroy(expected);
            EXPECT_EQ(differ, 0u) << "the layer is not the original mapped through the frame";
            EXPECT_GE(painted, 120u * 120u);
            command_invoke(CMD_EDIT_REDO, nullptr);
            session_flush();
            program_pump(50);
            EXPECT_TRUE(tiles_of(layer) == applied) << "redo did not give the transformed tiles back";

            EXPECT_TRUE(reddish(shown(after, v, 250, 230))) << "the screen does not show the scaled square";
            EXPECT_FALSE(reddish(shown(after, v, 120, 100))) << "the screen still shows the old square";
            EXPECT_EQ(shown(after, v, 263.5, 242.5), shown(untouched, v, 263.5, 242.5)) << "the frame stayed";
        },
        {p});
    boxes.clear();
}

// Esc cancels after a drag: every pixel as before and no step. On an
// empty layer the transform does not begin.
TEST_F(ProgramTransform, CancelRestoresEveryPixelAndEmptyContentRefuses)
{
    const std::wstring p = files.file(L"cancel.png");
    const std::wstring e = files.file(L"empty.png");
    ASSERT_TRUE(png_square(p, true));
    ASSERT_TRUE(png_square(e, false));
    for (const std::wstring& file : {p, e}) {
        const bool with_square = file == p;
        SCOPED_TRACE(with_square);
        run(
            [&] {
                Canvas* c = app_current_canvas;
                ViewRecord* v = view_at_100(c);
                ASSERT_NE(v, nullptr) << "no canvas view";
                Layer* layer = c->current_layer;
                const std::vector<u64> original = tiles_of(layer);
                const i64 n = steps(c);
                const u32 modal = transform_begun();
                if (!with_square) {
                    EXPECT_EQ(modal, 0u) << "a transform began on an empty layer";
                    EXPECT_EQ(steps(c), n);
                    return;
                }
                ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
                mouse_drag(v, {{130, 110}, {150, 100}, {180, 90}});
                ASSERT_FALSE(HasFatalFailure());
                settled_view(v);
                EXPECT_FALSE(tiles_of(layer) == original) << "the drag changed nothing";
                ASSERT_TRUE(button("key Escape"));
                program_pump_until([] { return modal_state.number == 0; });
                ASSERT_EQ(modal_state.number, 0u) << "Esc did not cancel the transform";
                settled_view(v);
                EXPECT_TRUE(tiles_of(layer) == original);
                EXPECT_EQ(steps(c), n);
                // Outside the transform a press is the tool's own kind again.
                ASSERT_TRUE(pointer_to(screen_of(v, 300, 250), 60));
                ASSERT_TRUE(button("mousedown 1"));
                EXPECT_NE(v->behaviour_kind, (u32)BK_TRANSFORM);
                EXPECT_NE(v->behaviour_kind, 0u);
                ASSERT_TRUE(button("mouseup 1"));
            },
            {file});
        boxes.clear();
    }
}

// While the transform runs, neither closing its view's window nor a
// refused command (Delete Layer, a second Transform) takes the canvas, the
// layer or the frame from under it; Esc after several changes (nudges and a quarter turn) then gives
// every pixel back and leaves no step.
TEST_F(ProgramTransform, CloseAndDeleteWaitForTheTransformAndEscRestoresAfterSeveralChanges)
{
    const std::wstring p = files.file(L"close.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            Layer* layer = c->current_layer;
            const std::vector<u64> original = tiles_of(layer);
            const i64 n = steps(c);
            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            for (const u32 cmd : {CMD_LAYER_NUDGE_RIGHT, CMD_LAYER_NUDGE_RIGHT, CMD_LAYER_ROT90CW}) {
                command_invoke(cmd, nullptr);
                program_pump(50);
            }
            settled_view(v);
            EXPECT_FALSE(tiles_of(layer) == original) << "the changes changed nothing";
            const HWND w = v->window;
            if (notice_state.window) DestroyWindow(notice_state.window);
            notice_state.window = nullptr;
            SendMessageW(w, WM_CLOSE, 0, 0);
            program_pump(100);
            ASSERT_TRUE(IsWindow(w) && app_current_canvas == c) << "the view closed during the transform";
            EXPECT_NE(notice_state.window, nullptr) << "the refused close said nothing";
            EXPECT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
            command_invoke(CMD_LAYER_DELETE, nullptr);
            program_pump(100);
            ASSERT_EQ(c->current_layer, layer) << "the layer went during the transform";
            // A second transform neither begins nor resets the frame.
            const std::vector<double> corners = frame_corners();
            EXPECT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            EXPECT_EQ(frame_corners(), corners);
            bool undo = false, redo = true;
            xform_undo_state(&undo, &redo);
            EXPECT_TRUE(undo && !redo) << "the frame's undo states were reset";
            ASSERT_TRUE(button("key Escape"));
            program_pump_until([] { return modal_state.number == 0; });
            ASSERT_EQ(modal_state.number, 0u) << "Esc did not cancel the transform";
            settled_view(v);
            EXPECT_TRUE(tiles_of(layer) == original);
            EXPECT_EQ(steps(c), n);
        },
        {p});
}

// While the transform runs the user cannot take its view or its tool away:
// the view's frame offers neither close nor minimise, the main window no
// minimise (its button drawn disabled on the screen, and a real click on it
// leaves the window as it was), and the tool lists and the view selector
// are greyed. Esc gives all of it back.
TEST_F(ProgramTransform, WhileItRunsTheFramesAndToolListsAreDisabled)
{
    const std::wstring p = files.file(L"frames.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            constexpr u32 buttons = WINFLAG_MINIMISE_BUTTON | WINFLAG_MAXIMISE_BUTTON | WINFLAG_CLOSE_BUTTON;
            auto flags = [](HWND w) { return win_info(w) ? win_info(w)->flags & buttons : 0xFFu; };
            std::vector<HWND> lists;
            for (i32 id : {TOOL_PANEL_GROUPS, TOOL_PANEL_COMMON, TOOL_PANEL_GRID})
                if (HWND w = tool_panel_control(id)) lists.push_back(w);
            if (HWND w = view_selector_list()) lists.push_back(w);
            ASSERT_GE(lists.size(), 3u) << "the tool panel's lists are not there";
            auto enabled = [&] {
                size_t n = 0;
                for (HWND w : lists) n += IsWindowEnabled(w) != 0;
                return n;
            };
            // The main window's minimise button on the screen.
            WININFO* mi = win_info(app_main_window);
            ASSERT_NE(mi, nullptr);
            RECT wr;
            GetWindowRect(app_main_window, &wr);
            const Rect b = mi->frame.hot[NC_PART_MINIMISE - NC_PART_FIRST].rect;
            const bool has_button = (GetWindowLongW(app_main_window, GWL_STYLE) & WS_MINIMIZEBOX) && b.right > b.left;
            const RECT br = {wr.left + b.left, wr.top + b.top, wr.left + b.right, wr.top + b.bottom};
            const ScreenShot idle_button = has_button ? screen_shot(br) : ScreenShot{};
            const u32 view_before = flags(v->window), main_before = flags(app_main_window);
            EXPECT_EQ(enabled(), lists.size());

            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            program_pump(200);
            EXPECT_EQ(flags(v->window), view_before & WINFLAG_MAXIMISE_BUTTON) << "the view can still be closed";
            EXPECT_EQ(flags(app_main_window), main_before & ~WINFLAG_MINIMISE_BUTTON);
            EXPECT_EQ(enabled(), 0u) << "the tool lists and the view selector still take input";
            if (has_button) {
                EXPECT_FALSE(screen_shot(br).pixels == idle_button.pixels) << "the minimise button looks as before";
                const POINT at = {(br.left + br.right) / 2, (br.top + br.bottom) / 2};
                ASSERT_TRUE(pointer_to(at, 80));
                ASSERT_TRUE(button("click 1"));
                program_pump(300);
                EXPECT_FALSE(IsIconic(app_main_window)) << "the main window was minimised during the transform";
                if (IsIconic(app_main_window)) ShowWindow(app_main_window, SW_RESTORE);
                ASSERT_TRUE(pointer_to(screen_of(v, 300, 250), 60));
            }
            EXPECT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);

            ASSERT_TRUE(button("key Escape"));
            program_pump_until([] { return modal_state.number == 0; });
            ASSERT_EQ(modal_state.number, 0u) << "Esc did not cancel the transform";
            program_pump(200);
            EXPECT_EQ(flags(v->window), view_before);
            EXPECT_EQ(flags(app_main_window), main_before);
            EXPECT_EQ(enabled(), lists.size()) << "the lists stay greyed after the transform";
        },
        {p});
}

// The marquee's option page shows the mode the transform runs in: no mode
// radio is on while no transform runs, and Layer > Transform, which runs
// the Freeform mode, puts the Freeform radio on.
TEST_F(ProgramTransform, LayerTransformShowsFreeformOnTheOptionPage)
{
    const std::wstring p = files.file(L"modes.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            ASSERT_NO_FATAL_FAILURE(choose(TOOL_MARQUEE));
            std::vector<HWND> radios;
            for (i32 i = 0; i < 6; i++) radios.push_back(tool_param_control(MQ_ID_TFOP_FREE + i));
            for (HWND w : radios) ASSERT_NE(w, nullptr) << "the marquee's page shows no mode radios";
            ASSERT_TRUE(IsWindowVisible(radios[0]));
            auto on = [&] {
                std::vector<bool> out;
                for (HWND w : radios) out.push_back(radio_is_selected(w));
                return out;
            };
            const std::vector<bool> none(6, false);
            ASSERT_EQ(on(), none) << "a mode shows before any transform ran";
            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            program_pump(100);
            std::vector<bool> freeform = none;
            freeform[0] = true;
            EXPECT_EQ(on(), freeform) << "the page does not show the Freeform mode";
            ASSERT_TRUE(pointer_to(screen_of(v, 300, 250), 60));
            ASSERT_TRUE(button("key Escape"));
            ASSERT_TRUE(program_pump_until([] { return modal_state.number == 0; }));
        },
        {p});
}

// The Resize and Rotate radios as a user meets them: a click on Resize
// starts the transform in that mode (its radio on), a drag outside the
// frame turns nothing, the right edge stretches the square; a click on
// Rotate keeps that frame, and a drag from outside it with Shift turns it a
// quarter. Enter applies one step: the layer holds the stretched square
// turned about its centre, computed here from its corners, and undo gives
// the original tiles back.
TEST_F(ProgramTransform, ResizeAndRotateRadiosStretchThenTurnTheSquare)
{
    const std::wstring p = files.file(L"resize.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            ASSERT_NO_FATAL_FAILURE(choose(TOOL_MARQUEE));
            const std::vector<u64> original = tiles_of(layer);
            const i64 n = steps(c);
            auto on = modes_shown;
            auto only = only_mode;
            auto click_radio = click_mode_radio;

            ASSERT_NO_FATAL_FAILURE(click_radio(MQ_ID_TFOP_FREE + 1));
            ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM) << "the Resize radio started no transform";
            EXPECT_EQ(on(), only(1)) << "the page does not show the Resize mode";
            ASSERT_NE(xform_session.mesh, nullptr);
            EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_RESIZE);

            // Outside the frame Resize has no handle: the hover finds none and
            // a drag there turns nothing.
            ASSERT_TRUE(pointer_to(screen_of(v, 300, 250), 60));
            program_pump(50);
            EXPECT_EQ(v->ptrstate.hit_part, 0u) << "Resize found a handle outside the frame";
            mouse_drag(v, {{300, 250}, {300, 220}, {280, 200}});
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, k_right, k_bottom}));

            // The right edge dragged 60 pixels: twice as wide, as high as before.
            mouse_drag(v, {{k_right, 110}, {k_right + 20, 112}, {k_right + 40, 105}, {k_right + 60, 110}});
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, 220, k_bottom}));

            // Rotate: the same frame, and the same place outside now turns it.
            ASSERT_NO_FATAL_FAILURE(click_radio(MQ_ID_TFOP_FREE + 3));
            ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
            EXPECT_EQ(on(), only(3)) << "the page does not show the Rotate mode";
            EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_ROTATE);
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, 220, k_bottom})) << "the mode lost the frame";
            // The mode is a state of the transform's own undo: Ctrl+Z goes
            // back to Resize (the page shows it), redo to Rotate again.
            ASSERT_TRUE(button("key ctrl+z"));
            settled_view(v);
            EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_RESIZE);
            EXPECT_EQ(on(), only(1)) << "undo did not show the Resize mode";
            EXPECT_EQ(frame_corners(), (std::vector<double>{k_left, k_top, 220, k_bottom}));
            command_invoke(CMD_EDIT_REDO, nullptr);
            settled_view(v);
            EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_ROTATE);
            EXPECT_EQ(on(), only(3)) << "redo did not show the Rotate mode";
            ASSERT_TRUE(pointer_to(screen_of(v, 300, 250), 60));
            program_pump(50);
            EXPECT_EQ(v->ptrstate.hit_part, (u32)XFORM_HIT_ROTATE) << "Rotate does not turn from outside";
            // Centre (160, 110): from its right to below it is a quarter turn
            // clockwise on the screen; Shift holds it to exactly 90 degrees.
            ASSERT_TRUE(button("keydown shift"));
            mouse_drag(v, {{250, 110}, {240, 150}, {200, 185}, {163, 201}});
            ASSERT_TRUE(button("keyup shift"));
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<double> turned = frame_corners();
            const std::vector<double> want = {190, 50, 130, 170};
            ASSERT_EQ(turned.size(), 4u);
            for (size_t i = 0; i < 4; i++) EXPECT_NEAR(turned[i], want[i], 1e-6) << "corner coordinate " << i;

            ASSERT_TRUE(pointer_to(screen_of(v, 350, 280), 60));
            ASSERT_TRUE(button("key Return"));
            ASSERT_TRUE(program_pump_until([] { return modal_state.number == 0; }));
            settled_view(v);
            EXPECT_EQ(steps(c), n + 1);
            EXPECT_EQ(on(), std::vector<bool>(6, false)) << "a mode radio stayed on after the transform";
            // The 120 x 60 frame turned a quarter about (160, 110) covers
            // (130, 50) to (190, 170): solid red one pixel inside, nothing one
            // pixel outside.
            size_t inside_wrong = 0, outside_wrong = 0;
            for (i32 y = 20; y < 200; y++)
                for (i32 x = 90; x < 240; x++) {
                    const u64 px = layer_pixel(layer, x, y);
                    if (x > 130 && x < 189 && y > 50 && y < 169) inside_wrong += px != layer_pixel(layer, 160, 110);
                    else if (x < 129 || x > 190 || y < 49 || y > 170) outside_wrong += px != 0;
                }
            EXPECT_NE(layer_pixel(layer, 160, 110), 0u);
            EXPECT_EQ(inside_wrong, 0u) << "the turned square is not solid inside its corners";
            EXPECT_EQ(outside_wrong, 0u) << "the layer holds pixels outside the turned square";
            command_invoke(CMD_EDIT_UNDO, nullptr);
            session_flush();
            program_pump(50);
            EXPECT_TRUE(tiles_of(layer) == original) << "undo did not give the original tiles back";
        },
        {p});
}

// The Deform radio: its corner handle is free (the hover finds it), a drag
// of the bottom-right corner pulls that corner alone, and Enter applies the
// bent square: every pixel a pixel or more inside the quadrilateral of the
// four corners is the square's red, every pixel two or more outside is
// empty (computed here from the corners, not through the frame's map).
// Undo gives the original tiles back, and no mode radio stays on.
TEST_F(ProgramTransform, DeformRadioPullsOneCornerAndTheLayerFillsTheQuadrilateral)
{
    const std::wstring p = files.file(L"deform.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            ASSERT_NO_FATAL_FAILURE(choose(TOOL_MARQUEE));
            const std::vector<u64> original = tiles_of(layer);
            const u64 red = layer_pixel(layer, 130, 110);
            ASSERT_NE(red, 0u);
            const i64 n = steps(c);
            ASSERT_NO_FATAL_FAILURE(click_mode_radio(MQ_ID_TFOP_FREE + 2));
            ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM) << "the Deform radio started no transform";
            EXPECT_EQ(modes_shown(), only_mode(2)) << "the page does not show the Deform mode";

            ASSERT_TRUE(pointer_to(screen_of(v, k_right + 2, k_bottom + 1), 60));
            program_pump(50);
            EXPECT_EQ(v->ptrstate.hit_part, (u32)XFORM_HIT_CORNER_FREE) << "the corner is not Deform's free corner";
            mouse_drag(v, {{k_right, k_bottom}, {k_right + 15, k_bottom + 10}, {k_right + 30, k_bottom + 20},
                           {k_right + 40, k_bottom + 30}});
            ASSERT_FALSE(HasFatalFailure());
            Vec2 q[4];
            xform_frame_corners(&xform_session.mesh->frame, q);
            const double want[8] = {k_left, k_top, k_right, k_top, k_right + 40, k_bottom + 30, k_left, k_bottom};
            for (int i = 0; i < 4; i++) {
                EXPECT_NEAR(q[i].x, want[2 * i], 1e-6) << "corner " << i;
                EXPECT_NEAR(q[i].y, want[2 * i + 1], 1e-6) << "corner " << i;
            }

            ASSERT_TRUE(pointer_to(screen_of(v, 350, 280), 60));
            ASSERT_TRUE(button("key Return"));
            ASSERT_TRUE(program_pump_until([] { return modal_state.number == 0; }));
            const ScreenShot after = settled_view(v);
            EXPECT_EQ(steps(c), n + 1);
            EXPECT_EQ(modes_shown(), std::vector<bool>(6, false)) << "a mode radio stayed on after the transform";
            const Vec2 k[4] = {{want[0], want[1]}, {want[2], want[3]}, {want[4], want[5]}, {want[6], want[7]}};
            const auto inside_by = [&](double x, double y) {
                double least = 1e300;
                for (int i = 0; i < 4; i++) {
                    const Vec2 a = k[i], b = k[(i + 1) & 3];
                    const double len = std::hypot(b.x - a.x, b.y - a.y);
                    least = std::fmin(least, ((b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x)) / len);
                }
                return least;
            };
            size_t in_wrong = 0, out_wrong = 0, in_count = 0;
            for (i32 y = 40; y < 220; y++)
                for (i32 x = 60; x < 260; x++) {
                    const double d = inside_by(x + 0.5, y + 0.5);
                    const u64 px = layer_pixel(layer, x, y);
                    // The smooth interpolation reaches half a source pixel
                    // out, which the pulled corner magnifies past one pixel.
                    if (d >= 1) in_wrong += px != red, in_count++;
                    else if (d <= -2) out_wrong += px != 0;
                }
            EXPECT_GT(in_count, 4000u);
            EXPECT_EQ(in_wrong, 0u) << "the bent square is not solid inside its corners";
            EXPECT_EQ(out_wrong, 0u) << "the layer holds pixels outside the bent square";
            EXPECT_TRUE(reddish(shown(after, v, k_right + 30, k_bottom + 20))) << "the screen does not show the pulled corner";
            command_invoke(CMD_EDIT_UNDO, nullptr);
            session_flush();
            program_pump(50);
            EXPECT_TRUE(tiles_of(layer) == original) << "undo did not give the original tiles back";
        },
        {p});
}

// In Freeform (Layer > Transform) Ctrl frees a corner: the drag moves the
// bottom-right corner alone, where without Ctrl it scales the frame; Esc
// then gives every pixel back.
TEST_F(ProgramTransform, CtrlFreesAFreeformCorner)
{
    const std::wstring p = files.file(L"ctrl.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            Layer* layer = c->current_layer;
            const std::vector<u64> original = tiles_of(layer);
            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            ASSERT_TRUE(button("keydown ctrl"));
            mouse_drag(v, {{k_right, k_bottom}, {k_right + 10, k_bottom + 20}, {k_right + 20, k_bottom + 30}});
            ASSERT_TRUE(button("keyup ctrl"));
            ASSERT_FALSE(HasFatalFailure());
            Vec2 q[4];
            xform_frame_corners(&xform_session.mesh->frame, q);
            const double want[8] = {k_left, k_top, k_right, k_top, k_right + 20, k_bottom + 30, k_left, k_bottom};
            for (int i = 0; i < 4; i++) {
                EXPECT_NEAR(q[i].x, want[2 * i], 1e-6) << "corner " << i;
                EXPECT_NEAR(q[i].y, want[2 * i + 1], 1e-6) << "corner " << i;
            }
            ASSERT_TRUE(pointer_to(screen_of(v, 350, 280), 60));
            ASSERT_TRUE(button("key Escape"));
            ASSERT_TRUE(program_pump_until([] { return modal_state.number == 0; }));
            session_flush();
            program_pump(50);
            EXPECT_TRUE(tiles_of(layer) == original) << "Esc did not give every pixel back";
        },
        {p});
}

// A transform refused on an empty layer says so over the canvas's view,
// where the user looks, not in the middle of the main window.
TEST_F(ProgramTransform, TheRefusalNoticeShowsOverTheView)
{
    const std::wstring e = files.file(L"empty.png");
    ASSERT_TRUE(png_square(e, false));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            if (notice_state.window) DestroyWindow(notice_state.window);
            notice_state.window = nullptr;
            EXPECT_EQ(transform_begun(), 0u);
            ASSERT_TRUE(program_pump_until([] { return notice_state.window != nullptr; }, 5000)) << "no notice";
            RECT n, vr, mr;
            GetWindowRect(notice_state.window, &n);
            GetWindowRect(v->window, &vr);
            GetWindowRect(app_main_window, &mr);
            const POINT middle = {(n.left + n.right) / 2, (n.top + n.bottom) / 2};
            // The fixture's view is not in the main window's middle.
            ASSERT_GT(std::abs((vr.left + vr.right) / 2 - (mr.left + mr.right) / 2) +
                          std::abs((vr.top + vr.bottom) / 2 - (mr.top + mr.bottom) / 2),
                      10);
            EXPECT_NEAR(middle.x, (vr.left + vr.right) / 2, 2);
            EXPECT_NEAR(middle.y, (vr.top + vr.bottom) / 2, 2);
        },
        {e});
}

// The transform's own undo keeps the last 51 frame states: after 55
// nudges Undo stops 50 nudges back and Redo returns to the last; a change
// after some undos drops the states that could have been redone.
TEST_F(ProgramTransform, OwnUndoKeepsTheLast51States)
{
    const std::wstring p = files.file(L"undo.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            const i64 n = steps(c);
            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);
            const auto invoke = [](u32 cmd, int times) {
                for (int i = 0; i < times; i++) {
                    command_invoke(cmd, nullptr);
                    session_flush();
                    program_pump(5);
                }
            };
            const auto left = [] { return frame_corners().empty() ? -1.0 : frame_corners()[0]; };
            invoke(CMD_LAYER_NUDGE_RIGHT, 55);
            EXPECT_EQ(left(), 155.0) << "nudges were lost";
            bool undo = false, redo = true;
            invoke(CMD_EDIT_UNDO, 60);
            EXPECT_EQ(left(), 105.0);
            xform_undo_state(&undo, &redo);
            EXPECT_FALSE(undo);
            EXPECT_TRUE(redo);
            invoke(CMD_EDIT_REDO, 60);
            EXPECT_EQ(left(), 155.0);
            invoke(CMD_EDIT_UNDO, 10);
            EXPECT_EQ(left(), 145.0);
            invoke(CMD_LAYER_NUDGE_RIGHT, 1);
            EXPECT_EQ(left(), 146.0);
            xform_undo_state(&undo, &redo);
            EXPECT_TRUE(undo);
            EXPECT_FALSE(redo);
            invoke(CMD_EDIT_REDO, 1);
            EXPECT_EQ(left(), 146.0);
            EXPECT_EQ(steps(c), n) << "the frame's undo reached the history";
            ASSERT_TRUE(button("key Escape"));
            program_pump_until([] { return modal_state.number == 0; });
            EXPECT_EQ(modal_state.number, 0u);
            EXPECT_EQ(steps(c), n);
        },
        {p});
}

namespace {

// What the view asked of the engine's drag slots, each call forwarded to
// the engine's own function.
struct DragCalls {
    std::vector<int> begins;
    int moves, ends;
} g_drag;

void spy_on_the_engine()
{
    g_drag = {};
    view_xform_engine.drag_begin = [](Session** h, ViewRecord* v, ToolRecord* t, u32 one) {
        const int rc = xform_drag_begin(h, v, t, one);
        g_drag.begins.push_back(rc);
        return rc;
    };
    view_xform_engine.drag_move = [](Session* h, ViewRecord* v, ToolRecord* t, u32 one) {
        g_drag.moves++;
        return xform_drag_move(h, v, t, one);
    };
    view_xform_engine.drag_end = [](Session** h, ViewRecord* v, ToolRecord* t, u32 one) {
        g_drag.ends++;
        xform_drag_end(h, v, t, one);
    };
}

} // namespace

// When the engine has ended under the running operation (its frame gone, as after a failed
// allocation of the frame or during the operation's leave), its drag begin
// refuses: the view holds state 9 for the whole drag, asks for no move,
// and still ends through the engine, which leaves no drag session behind
// and no pixel or step changed.
TEST_F(ProgramTransform, TheEnginesRefusedBeginHoldsState9AndStillEnds)
{
    const std::wstring p = files.file(L"refused.png");
    ASSERT_TRUE(png_square(p, true));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ViewRecord* v = view_at_100(c);
            ASSERT_NE(v, nullptr) << "no canvas view";
            Layer* layer = c->current_layer;
            rest_pointer(v);
            ASSERT_FALSE(HasFatalFailure());
            const std::vector<u64> original = tiles_of(layer);
            const i64 n = steps(c);

            ASSERT_EQ(transform_begun(), (u32)MODAL_OP_TRANSFORM);

            spy_on_the_engine();
            xform_session_end(v, false);
            ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
            ASSERT_TRUE(pointer_to(screen_of(v, 130, 110), 80));
            ASSERT_TRUE(button("mousedown 1"));
            EXPECT_EQ(v->behaviour_kind, (u32)BK_TRANSFORM);
            EXPECT_EQ(v->drag_state, 9u);
            for (int i = 1; i <= 3; i++) ASSERT_TRUE(pointer_to(screen_of(v, 130 + 15 * i, 110 + 10 * i), 40));
            EXPECT_EQ(v->drag_state, 9u);
            ASSERT_TRUE(button("mouseup 1"));
            session_flush();
            program_pump(50);
            ASSERT_EQ(g_drag.begins.size(), 1u);
            EXPECT_LT(g_drag.begins[0], 0) << "the engine began a drag without its frame";
            EXPECT_EQ(g_drag.moves, 0) << "a move after a refused begin";
            EXPECT_EQ(g_drag.ends, 1) << "the end slot was not called";
            EXPECT_EQ(current_drag_session, nullptr) << "the refused begin left a drag session";
            EXPECT_EQ(xform_session.mesh, nullptr);
            xform_engine_install();

            ASSERT_TRUE(button("key Escape"));
            program_pump_until([] { return modal_state.number == 0; });
            EXPECT_EQ(modal_state.number, 0u) << "Esc did not leave the operation";
            settled_view(v);
            EXPECT_TRUE(tiles_of(layer) == original);
            EXPECT_EQ(steps(c), n);
        },
        {p});
}

namespace {

// The export path and option dialogs answered: the path given, the options
// as they stand.
std::wstring export_path;

// The New Canvas dialog answered with the size of the tests' canvases.
int answer_new_canvas(HWND, CanvasCreateParams* s)
{
    s->format.width = k_width;
    s->format.height = k_height;
    return 1;
}

// The exported file read by ImageMagick, run as a Unix program: 0 when it
// shows the black block inside (302, 202) to (358, 258) and white clear of
// (298, 198) to (362, 262) (the edges between may be blended by the
// transform's interpolation), each channel within the tolerance, else the
// count of wrong pixels with the first.
u32 wrong_in_export(const std::string& dir, const std::wstring& wdir, const std::string& name, int tolerance,
                    std::string* first)
{
    const std::wstring done = wdir + L"\\done";
    DeleteFileW(done.c_str());
    if (!unix_shell("cd " + dir + " && convert " + name + " -depth 8 rgba:pixels; echo $? > done")) return ~0u;
    if (!program_pump_until([&] { return GetFileAttributesW(done.c_str()) != INVALID_FILE_ATTRIBUTES; })) return ~0u;
    Sleep(50); // the shell's last write
    const std::vector<u8> status = read_file(done);
    const std::vector<u8> got = read_file(wdir + L"\\pixels");
    if (status.empty() || status[0] != '0' || got.size() != (size_t)k_width * k_height * 4) {
        *first = "ImageMagick did not read the file";
        return ~0u;
    }
    u32 wrong = 0;
    for (i32 y = 0; y < k_height; y++)
        for (i32 x = 0; x < k_width; x++) {
            const u8* px = &got[((size_t)y * k_width + x) * 4];
            const bool inside = x >= 302 && x < 358 && y >= 202 && y < 258;
            const bool clear = x < 298 || x >= 362 || y < 198 || y >= 262;
            if (!inside && !clear) continue;
            const int want = inside ? 0 : 255;
            bool off = px[3] != 255;
            for (int ch = 0; ch < 3; ch++) off = off || std::abs(px[ch] - want) > tolerance;
            if (off && !wrong++)
                *first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(px[0]) + " " +
                         std::to_string(px[1]) + " " + std::to_string(px[2]) + " " + std::to_string(px[3]);
        }
    return wrong;
}

// File > New: the canvas, its view at 100 % and its current layer, the
// pointer resting away from the view.
void new_canvas_resting(Canvas*& c, ViewRecord*& v, Layer*& layer)
{
    command_invoke(CMD_FILE_NEW, nullptr);
    program_pump(100);
    c = app_current_canvas;
    ASSERT_NE(c, nullptr);
    v = view_at_100(c);
    ASSERT_NE(v, nullptr) << "no canvas view";
    layer = c->current_layer;
    ASSERT_NE(layer, nullptr);
    rest_pointer(v);
}

// The marquee's rectangle (100, 80) to (160, 140) dragged with the real
// pointer and filled black by Alt+Delete.
void fill_block_black(Canvas* c, ViewRecord* v)
{
    ASSERT_TRUE(button("key m"));
    mouse_drag(v, {{k_left, k_top}, {130, 110}, {k_right, k_bottom}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(button("key alt+Delete"));
    settled_view(v);
    ASSERT_EQ(pixel_at(c, 130, 110), 0xFF000000u) << "the fill did not paint the selection black";
}

// Ctrl+T, the frame's body dragged by (200, 120) to (330, 230), across the
// composite's blocks of 256, and Enter.
void move_block_by_transform(ViewRecord* v)
{
    ASSERT_TRUE(button("key ctrl+t"));
    ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
    ASSERT_TRUE(pointer_to(screen_of(v, 130, 110), 80));
    ASSERT_TRUE(button("mousedown 1"));
    for (int i = 1; i <= 5; i++) ASSERT_TRUE(pointer_to(screen_of(v, 130 + 40 * i, 110 + 24 * i), 40));
    ASSERT_TRUE(button("mouseup 1"));
    settled_view(v);
    ASSERT_TRUE(button("key Return"));
    program_pump_until([] { return modal_state.number == 0; });
    ASSERT_EQ(modal_state.number, 0u) << "Enter did not finish the transform";
}

} // namespace

// The tester's steps: on a new white canvas a marquee rectangle filled
// black, Transform Layer, the frame's body dragged by (200, 120), Enter. The
// content now floats above its layer, carried by the selection, and the view
// shows it at its new place. PNG, BMP and JPEG exports hold it there too, both
// while the selection is tinted (the export composes the canvas itself) and
// while it is hidden (the export shares the display levels); the exports
// leave it floating.
TEST_F(ProgramTransform, ImageExportsHoldTheContentFloatingAfterTheTransform)
{
    // Process ids repeat across Wine prefixes (each has its own server):
    // the counter keeps two runs on other prefixes out of each other's files.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const std::string dir = "/tmp/nev_floatexport_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(now.QuadPart);
    std::wstring wdir = L"Z:" + std::wstring(dir.begin(), dir.end());
    for (wchar_t& ch : wdir)
        if (ch == L'/') ch = L'\\';
    ASSERT_TRUE(CreateDirectoryW(wdir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
        wcscpy(path, export_path.c_str());
        return 1;
    };
    canvas_file_ui.save_options = [](FileJob*, StringId) { return 1; };
    canvas_dialogs.new_canvas = answer_new_canvas;
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        Layer* layer = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_resting(c, v, layer));
        ASSERT_NE(c->format.background_mode & 7, 0) << "the fixture needs an opaque canvas";

        // The marquee's rectangle (100, 80) to (160, 140), filled black.
        ASSERT_NO_FATAL_FAILURE(fill_block_black(c, v));
        ASSERT_EQ(pixel_at(c, 90, 70), 0u) << "a new canvas's layer is empty";

        // The body dragged to (300, 200), across the composite's blocks of 256.
        ASSERT_NO_FATAL_FAILURE(move_block_by_transform(v));
        rest_pointer(v);
        const ScreenShot after = settled_view(v);
        ASSERT_NE(layer->float_layer, nullptr) << "the fixture needs the content floating after the transform";
        ASSERT_NE(c->selection_has_content, 0);
        EXPECT_NE(shown(after, v, 330, 230) & 0xFFFFFF, 0xFFFFFFu) << "the view does not show the moved block";
        EXPECT_EQ(shown(after, v, 110, 90) & 0xFFFFFF, 0xFFFFFFu) << "the view still shows the old place";

        for (int hidden = 0; hidden < 2; hidden++) {
            SCOPED_TRACE(hidden ? "selection hidden" : "selection tinted");
            if (hidden) {
                command_invoke(CMD_SELECTION_SHOW, nullptr);
                settled_view(v);
                ASSERT_EQ(c->selection_visible, 0);
            }
            // JPEG's blocks of 8 ring beside the block's edges.
            for (auto [ext, tolerance] : {std::pair<const char*, int>{".png", 0}, {".bmp", 0}, {".jpg", 48}}) {
                SCOPED_TRACE(ext);
                const std::string name = std::string("floating") + ext;
                export_path = wdir + L"\\" + std::wstring(name.begin(), name.end());
                ASSERT_EQ(canvas_export(c, std::wstring(ext, ext + strlen(ext)).c_str()), CANVAS_FILE_DONE);
                std::string first;
                EXPECT_EQ(wrong_in_export(dir, wdir, name, tolerance, &first), 0u) << "first: " << first;
            }
        }
        EXPECT_NE(layer->float_layer, nullptr) << "an export settled the float";
    });
    canvas_file_ui = {};
    canvas_dialogs.new_canvas = nullptr;
    unix_shell("rm -rf " + dir);
    boxes.clear();
}

// A selection's block moved by Transform Layer floats above its layer; then
// Delete (Erase Layer): the screen no longer shows the block at its new
// place (the float was left showing over the erased layer), nothing of it
// floats or stays in the layer, and it is one step: Ctrl+Z shows the block
// floating at its new place again, Redo erases it again.
TEST_F(ProgramTransform, EraseLayerTakesTheFloatingContentAfterTheTransform)
{
    canvas_dialogs.new_canvas = answer_new_canvas;
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        Layer* layer = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_resting(c, v, layer));

        ASSERT_NO_FATAL_FAILURE(fill_block_black(c, v));
        ASSERT_NO_FATAL_FAILURE(move_block_by_transform(v));
        ASSERT_NE(layer->float_layer, nullptr) << "the fixture needs the content floating after the transform";
        // The selection's tint hidden: the paper shows white.
        command_invoke(CMD_SELECTION_SHOW, nullptr);
        rest_pointer(v);
        const ScreenShot floating = settled_view(v);
        ASSERT_EQ(c->selection_visible, 0);
        const u32 block = shown(floating, v, 330, 230) & 0xFFFFFF;
        ASSERT_NE(block, 0xFFFFFFu) << "the view does not show the moved block";
        ASSERT_EQ(shown(floating, v, 110, 90) & 0xFFFFFF, 0xFFFFFFu) << "the view still shows the old place";
        const i64 before = steps(c);

        ASSERT_TRUE(button("key Delete"));
        rest_pointer(v);
        const ScreenShot erased = settled_view(v);
        EXPECT_EQ(shown(erased, v, 330, 230) & 0xFFFFFF, 0xFFFFFFu) << "the view still shows the floating block";
        EXPECT_EQ(shown(erased, v, 302, 202) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(layer->float_layer, nullptr) << "the block still floats";
        EXPECT_EQ(pixel_at(c, 330, 230) >> 24, 0u) << "the layer holds the block";
        EXPECT_EQ(steps(c), before + 1) << "Erase Layer is one step";
        EXPECT_NE(c->selection_has_content, 0) << "the erase took the selection";

        ASSERT_TRUE(button("key ctrl+z"));
        rest_pointer(v);
        const ScreenShot undone = settled_view(v);
        EXPECT_EQ(shown(undone, v, 330, 230) & 0xFFFFFF, block) << "Ctrl+Z did not bring the block back";
        EXPECT_EQ(shown(undone, v, 110, 90) & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_NE(layer->float_layer, nullptr) << "Ctrl+Z did not float the block again";

        command_invoke(CMD_EDIT_REDO, nullptr);
        rest_pointer(v);
        const ScreenShot redone = settled_view(v);
        EXPECT_EQ(shown(redone, v, 330, 230) & 0xFFFFFF, 0xFFFFFFu) << "Redo did not erase the block again";
        EXPECT_EQ(layer->float_layer, nullptr);
    });
    canvas_dialogs.new_canvas = nullptr;
    boxes.clear();
}
