// The width filters as a person meets them, in the program in this process:
// the real Dilate Selection, Erode Selection and Outline dialogs under Xvfb,
// the width typed and the buttons clicked with the real pointer (xdotool),
// the live preview read from the view on the screen while the canvas stays
// as it was, and the result read back from the canvas after OK.
#include "app/tests/canvas_program.h"
#include "app/tests/dialog_script.h"
#include "app/tests/png_image.h"
#include "app/tests/program_view.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/modal.h"
#include "app/notice.h"
#include "app/settings.h"
#include "brush/params.h"
#include "document/canvasupdate.h"
#include "document/tilegrid.h"
#include "filters/blur.h"
#include "filters/filter.h"
#include "foundation/tests/file_fixture.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "history/undo.h"
#include "pixel/convert.h"
#include "toolkit/surface.h"
#include "ui/colourpanel.h"
#include "ui/layerpanel.h"
#include "ui/navpanel.h"
#include "ui/toolpanel.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr u16 kFull = 0x4000;

Canvas* blank_canvas(i32 w, i32 h);

class FilterDialogs : public CanvasProgramRun {
protected:
    Canvas* c = nullptr;
    ViewRecord* v = nullptr;
    Layer* l = nullptr;
    // A blank 96 x 64 canvas, its view and its current layer.
    void open_canvas()
    {
        c = blank_canvas(96, 64);
        ASSERT_NE(c, nullptr);
        v = c->views.first;
        l = c->current_layer;
        ASSERT_TRUE(v && l);
    }
    // A 200 x 150 canvas whose opaque block (20, 20) to (80, 80) of the
    // colour was selected and moved by Transform Layer 60 right and 10 down:
    // a real drag of the frame's body (farther than the handles' reach from
    // its edges), then Enter. The content then floats above the layer,
    // selected.
    void transformed_block(u32 rgb);
};

// A blank (white, unpainted) canvas and its view, placed where nothing
// covers it.
Canvas* blank_canvas(i32 w, i32 h)
{
    new_width = w;
    new_height = h;
    command_run(id_of(L"File_New"));
    Canvas* c = app_current_canvas;
    if (c && c->views.first) SetWindowPos(c->views.first->window, HWND_TOPMOST, 30, 30, 0, 0,
                                          SWP_NOSIZE | SWP_NOACTIVATE);
    return c;
}

// What the view shows at the middle of canvas pixel (x, y), 0xRRGGBB.
u32 view_pixel(ViewRecord* v, i32 x, i32 y)
{
    program_settle();
    session_flush();
    program_settle();
    RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    const double cp[2] = {x + 0.5, y + 0.5};
    double rp[2];
    view_xform_point(&v->transform, cp, rp);
    const i32 px = (i32)std::floor(rp[0] - v->transform.visible.left);
    const i32 py = (i32)std::floor(rp[1] - v->transform.visible.top);
    HDC dc = GetDC(v->window);
    const COLORREF c = GetPixel(dc, px, py);
    ReleaseDC(v->window, dc);
    return (u32)GetRValue(c) << 16 | (u32)GetGValue(c) << 8 | GetBValue(c);
}

u16 selection_at(Canvas* c, i32 x, i32 y)
{
    u16 v = 0;
    on_session_thread(c, [&](Canvas* c) { v = (u16)tilegrid_read_pixel(c->selection_layer->levels[0], x, y); });
    return v;
}

u32 layer_at(Canvas* c, Layer* l, i32 x, i32 y)
{
    u32 v = 0;
    on_session_thread(c, [&](Canvas*) { v = pixel_of(l, x, y); });
    return v;
}

// An opaque block of one colour (0xRRGGBB) pasted into the layer as a step.
void paste_block(Canvas* c, Layer* l, Rect r, u32 rgb)
{
    on_session_thread(c, [&](Canvas* c) {
        const i32 w = r.right - r.left, h = r.bottom - r.top;
        std::vector<u32> rows((size_t)w * h, 0xFF000000u | rgb);
        DibInfo info = {};
        info.format = DIB_FMT_BGRA32;
        info.width = w;
        info.height = h;
        info.stride = w * 4;
        info.bits_per_pixel = 32;
        info.top_down = 1;
        history_begin_session(c, 2, 0);
        HistoryAction* a = history_add_action(c, l, HAT_PAINT);
        pixop_paste_image(c, l, a, r.left, r.top, &info, reinterpret_cast<const u8*>(rows.data()));
        history_action_finish_pixels(a, c, l);
        history_end_session(c);
    });
}

// The open filter dialog of the title (modeless: the program's own loop
// runs meanwhile).
HWND filter_dialog(const wchar_t* title)
{
    HWND d = nullptr;
    program_pump_until(
        [&] {
            d = FindWindowW(nullptr, title);
            return d && IsWindowVisible(d);
        },
        5000);
    if (!d || !IsWindowVisible(d)) return nullptr;
    program_settle();
    return d;
}

// Runs the command of a filter and gives its open dialog.
HWND open_filter(const wchar_t* command, const wchar_t* title)
{
    command_run(id_of(command));
    return filter_dialog(title);
}

// Clicks the value field, replaces its text and lets the preview run (in
// the dialog's handling of the change). Each input is handled before the
// next is sent.
void type_value(HWND d, int field, const char* width)
{
    EXPECT_TRUE(click_on(GetDlgItem(d, field)));
    program_settle();
    EXPECT_TRUE(xdo_run("key End BackSpace BackSpace BackSpace"));
    program_settle();
    std::string args = "key";
    for (const char* p = width; *p; p++) args += *p == '-' ? std::string(" minus") : std::string(" ") + *p;
    EXPECT_TRUE(xdo_run(args.c_str()));
    program_settle();
}

void type_width(HWND d, const char* width) { type_value(d, 202, width); }

void click_button(HWND d, const wchar_t* text)
{
    EXPECT_TRUE(click_on(child_with_text(d, text)));
    program_settle();
}

} // namespace

// Dilate Selection: the width typed in the dialog grows the selection the
// view shows at once while the selection itself stays; OK makes it one step
// whose element is the width's (width 3: the two 7 x 5 rectangles, no
// corner), and Undo takes it back.
TEST_F(FilterDialogs, DilationPreviewsTypedWidthAndOkRecordsOneStep)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        select_rect(c, {40, 24, 50, 34});
        const u32 selected = view_pixel(v, 45, 29), plain = view_pixel(v, 60, 29);
        ASSERT_NE(selected, plain) << "the view shows the selection";
        EXPECT_EQ(view_pixel(v, 52, 29), plain);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"Selection_Dilate", L"Dilate Selection");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(modal_state.number, (u32)MODAL_OP_FILTER);
        EXPECT_EQ(view_pixel(v, 50, 29), selected) << "width 1 at opening";
        EXPECT_EQ(view_pixel(v, 51, 29), plain);

        type_width(d, "3");
        EXPECT_EQ(view_pixel(v, 52, 29), selected) << "the preview follows the typed width";
        EXPECT_EQ(view_pixel(v, 53, 29), plain);
        EXPECT_EQ(selection_at(c, 52, 29), 0) << "the selection itself is not touched by the preview";
        EXPECT_EQ(undo_step_id(c), step);

        // Close All during the preview says why and closes nothing.
        command_run(id_of(L"View_CloseAll"));
        program_settle();
        EXPECT_EQ(canvas_count(), 1u);
        EXPECT_NE(notice_state.window, nullptr);
        wchar_t notice[200] = L"";
        GetWindowTextW(notice_state.window, notice, 200);
        EXPECT_STREQ(notice, L"This operation is invalid while the transformation mode or the filter mode.");
        EXPECT_TRUE(IsWindow(d));

        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(modal_state.number, 0u);
        struct Point {
            i32 x, y;
            u16 want;
        } points[] = {{52, 29, kFull}, {53, 29, 0}, {45, 36, kFull}, {45, 37, 0},
                      {52, 35, kFull}, {51, 36, kFull}, {52, 36, 0}, {37, 21, 0}};
        for (const Point& p : points) EXPECT_EQ(selection_at(c, p.x, p.y), p.want) << p.x << ", " << p.y;
        EXPECT_NE(undo_step_id(c), step);
        EXPECT_EQ(view_pixel(v, 51, 29), selected) << "inside the grown selection's outline";

        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(selection_at(c, 52, 29), 0);
        EXPECT_EQ(selection_at(c, 49, 33), kFull);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

// Erode Selection closed with Cancel: the preview goes, the selection and
// the history stay; with "Apply to Canvas Edges too" off a selection at the
// canvas edge keeps its edge side, on it shrinks from there too.
TEST_F(FilterDialogs, ErosionCancelLeavesNothingAndTheCanvasEdgeOption)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        select_rect(c, {0, 10, 30, 40});
        const u32 selected = view_pixel(v, 15, 25), plain = view_pixel(v, 60, 25);
        ASSERT_NE(selected, plain);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"Selection_Erode", L"Erode Selection");
        ASSERT_NE(d, nullptr);
        // A width past the scale's end (25 px) is used at the end, and the
        // field says so once the user leaves it.
        type_width(d, "300");
        EXPECT_TRUE(xdo_run("key Tab"));
        program_settle();
        wchar_t used[16] = {};
        GetDlgItemTextW(d, 202, used, 16);
        EXPECT_STREQ(used, L"25");
        EXPECT_EQ(view_pixel(v, 24, 25), plain) << "the preview erodes by 25";
        // Back into the field by the keyboard, as the focus left it.
        EXPECT_TRUE(xdo_run("key shift+Tab End BackSpace BackSpace BackSpace 2"));
        program_settle();
        EXPECT_EQ(view_pixel(v, 28, 25), plain) << "the preview shrinks the selection";
        EXPECT_EQ(view_pixel(v, 27, 25), selected);
        click_button(d, L"Cancel");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(modal_state.number, 0u);
        EXPECT_EQ(undo_step_id(c), step);
        EXPECT_EQ(selection_at(c, 28, 25), kFull);
        EXPECT_EQ(view_pixel(v, 28, 25), selected) << "the view shows the selection as it is again";

        // The dialog keeps the width for the run; OK with the edge option
        // off keeps column 0, with it on shrinks from the edge too.
        d = open_filter(L"Selection_Erode", L"Erode Selection");
        ASSERT_NE(d, nullptr);
        wchar_t shown[16] = {};
        GetDlgItemTextW(d, 202, shown, 16);
        EXPECT_STREQ(shown, L"2");
        click_button(d, L"OK");
        EXPECT_EQ(selection_at(c, 0, 25), kFull);
        EXPECT_EQ(selection_at(c, 27, 25), kFull);
        EXPECT_EQ(selection_at(c, 28, 25), 0);
        EXPECT_EQ(selection_at(c, 10, 11), 0);
        command_run(id_of(L"Edit_Undo"));

        d = open_filter(L"Selection_Erode", L"Erode Selection");
        ASSERT_NE(d, nullptr);
        click_button(d, L"Apply to Canvas Edges too");
        click_button(d, L"OK");
        EXPECT_EQ(selection_at(c, 1, 25), 0);
        EXPECT_EQ(selection_at(c, 2, 25), kFull);
    });
}

// Outline without a selection paints the current colour along the edge of
// the layer's opaque area: Inside on its edge pixels, Outside only around
// it, never inside; the layer keeps its pixels until OK.
TEST_F(FilterDialogs, OutlineInsideAndOutsideOfTheLayersShape)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {40, 20, 56, 36}, 0x0000FF);
        brush_colours.main[0] = 255;
        brush_colours.main[1] = 0;
        brush_colours.main[2] = 0;
        brush_colours.main_transparent = 0;
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"Layer_Outline", L"Outline");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(view_pixel(v, 40, 28), 0xFF0000u) << "Inside, width 1: the shape's edge pixel";
        EXPECT_EQ(view_pixel(v, 41, 28), 0x0000FFu);
        EXPECT_EQ(view_pixel(v, 39, 28), 0xFFFFFFu);
        EXPECT_EQ(layer_at(c, l, 40, 28), 0xFF0000FFu) << "the layer is untouched by the preview";

        click_button(d, L"Outside");
        type_width(d, "2");
        EXPECT_EQ(view_pixel(v, 38, 28), 0xFF0000u);
        EXPECT_EQ(view_pixel(v, 37, 28), 0xFFFFFFu);
        EXPECT_EQ(view_pixel(v, 40, 28), 0x0000FFu) << "Outside never paints inside the shape";
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(layer_at(c, l, 38, 28), 0xFFFF0000u);
        EXPECT_EQ(layer_at(c, l, 39, 28), 0xFFFF0000u);
        EXPECT_EQ(layer_at(c, l, 37, 28), 0u);
        EXPECT_EQ(layer_at(c, l, 40, 28), 0xFF0000FFu);
        EXPECT_EQ(layer_at(c, l, 56, 37), 0xFFFF0000u) << "the corner of a width-2 band";
        EXPECT_EQ(layer_at(c, l, 57, 37), 0u);
        EXPECT_NE(undo_step_id(c), step);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layer_at(c, l, 38, 28), 0u);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

// The Outline dialog's preview paints the current colour: a colour chosen
// in the colour panel while the dialog is open shows in the preview at once,
// as one set by the colour commands does.
TEST_F(FilterDialogs, OutlinePreviewFollowsTheColourPanel)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {40, 20, 56, 36}, 0x0000FF);
        brush_colours.main[0] = 255;
        brush_colours.main[1] = 0;
        brush_colours.main[2] = 0;
        brush_colours.main_transparent = 0;
        HWND d = open_filter(L"Layer_Outline", L"Outline");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(view_pixel(v, 40, 28), 0xFF0000u);

        // The middle of the colour circle: half saturation and value.
        HWND circle = colour_panel_circle();
        ASSERT_TRUE(circle && IsWindowVisible(circle));
        ASSERT_TRUE(click_on(circle));
        program_settle();
        const u32 now = (u32)brush_colours.main[0] << 16 | (u32)brush_colours.main[1] << 8 | brush_colours.main[2];
        ASSERT_NE(now, 0xFF0000u) << "the click on the colour circle changed nothing";
        ASSERT_TRUE(IsWindow(d)) << "the dialog stays open";
        EXPECT_EQ(view_pixel(v, 40, 28), now) << std::hex << "the preview kept the old colour, the panel shows " << now;
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(layer_at(c, l, 40, 28), 0xFF000000u | now) << std::hex << layer_at(c, l, 40, 28);
    });
}

namespace {

// A point of the panel (screen coordinates) where the pointer finds the
// panel or one of its controls, outside the dialog; the panel's own
// background first, so the click does no more than land in the panel.
bool point_in_panel(HWND panel, HWND dialog, POINT* out)
{
    RECT c, d;
    GetClientRect(panel, &c);
    GetWindowRect(dialog, &d);
    const POINT tries[] = {{3, 3},           {c.right - 3, 3},          {3, c.bottom - 3}, {c.right - 3, c.bottom - 3},
                           {c.right / 2, 3}, {c.right / 2, c.bottom / 2}};
    for (int own = 1; own >= 0; own--)
        for (POINT at : tries) {
            ClientToScreen(panel, &at);
            if (PtInRect(&d, at)) continue;
            const HWND hit = WindowFromPoint(at);
            if (hit == panel || (!own && IsChild(panel, hit))) {
                *out = at;
                return true;
            }
        }
    return false;
}

} // namespace

// A filter dialog is owned by the main window and stays above it: a real
// click on the canvas view and on each docked panel of the main window,
// twice round, leaves the
// dialog's OK button where the pointer finds it, and a real click on it then
// applies the filter.
TEST_F(FilterDialogs, DialogStaysAboveTheMainWindowAfterAClickOnEachPanel)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {40, 20, 56, 36}, 0x0000FF);
        brush_colours.main[0] = 255;
        brush_colours.main[1] = 0;
        brush_colours.main[2] = 0;
        brush_colours.main_transparent = 0;
        HWND d = open_filter(L"Layer_Outline", L"Outline");
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(GetWindow(d, GW_OWNER), app_main_window);
        HWND ok = child_with_text(d, L"OK");
        ASSERT_NE(ok, nullptr);
        RECT okr;
        GetWindowRect(ok, &okr);
        const POINT ok_mid = {(okr.left + okr.right) / 2, (okr.top + okr.bottom) / 2};
        ASSERT_EQ(WindowFromPoint(ok_mid), ok) << "the dialog opens above the main window";

        const struct {
            const char* name;
            HWND window;
        } panels[] = {{"navigator", navigator_panel_window()},
                      {"colour panel", colour_panel_window()},
                      {"tool panel", tool_panel_window()},
                      {"layer panel", layer_panel_window()},
                      {"view", v->window}};
        for (int round = 0; round < 2; round++)
            for (const auto& p : panels) {
                SCOPED_TRACE(p.name);
                ASSERT_TRUE(p.window && IsWindowVisible(p.window) && GetAncestor(p.window, GA_ROOT) == app_main_window)
                    << "docked in the main window";
                POINT at;
                ASSERT_TRUE(point_in_panel(p.window, d, &at));
                ASSERT_TRUE(pointer_to(at, 60));
                ASSERT_TRUE(button("click 1"));
                ASSERT_TRUE(program_settle());
                ASSERT_TRUE(IsWindow(d)) << "the dialog stays open";
                EXPECT_EQ(WindowFromPoint(ok_mid), ok) << "the dialog fell under the main window";
            }

        ASSERT_TRUE(click_on(ok));
        program_settle();
        EXPECT_FALSE(IsWindow(d)) << "OK closes the dialog";
        EXPECT_EQ(layer_at(c, l, 40, 28), 0xFFFF0000u) << std::hex << layer_at(c, l, 40, 28);
        EXPECT_EQ(layer_at(c, l, 41, 28), 0xFF0000FFu) << std::hex << layer_at(c, l, 41, 28);
    });
}

namespace {

bool grey(u32 rgb) { return (rgb >> 16 & 0xFF) == (rgb >> 8 & 0xFF) && (rgb >> 8 & 0xFF) == (rgb & 0xFF); }

const int kSecondValue = 213; // the second row's field: Saturation, Contrast

} // namespace

// Hue/Saturation on the current layer with a selection: the preview shows
// the change inside the selection only while the layer keeps its pixels; OK
// writes it as one step, Undo takes it back. Brightness/Contrast closed with
// Cancel leaves the layer and the history as they were, and opens again at 0.
TEST_F(FilterDialogs, ColourAdjustmentsInsideTheSelection)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {0, 0, 96, 64}, 0xFF4000);
        select_rect(c, {20, 10, 50, 40});
        // The view tints the selection: inside it the picture is compared
        // with itself before, during and after.
        const u32 outside = view_pixel(v, 70, 20), before = view_pixel(v, 30, 20);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"FltColor_HueSat", L"Hue/Saturation");
        ASSERT_NE(d, nullptr);
        type_value(d, kSecondValue, "-100");
        const u32 preview = view_pixel(v, 30, 20);
        EXPECT_NE(preview, before);
        EXPECT_EQ(view_pixel(v, 70, 20), outside) << "outside the selection nothing changes";
        EXPECT_EQ(layer_at(c, l, 30, 20), 0xFFFF4000u) << "the layer is untouched by the preview";
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        const u32 written = layer_at(c, l, 30, 20);
        EXPECT_TRUE(grey(written)) << std::hex << written;
        EXPECT_NEAR((double)(written & 0xFF), 128.0, 1.0) << "the middle of the largest and smallest channel";
        EXPECT_EQ(layer_at(c, l, 70, 20), 0xFFFF4000u);
        EXPECT_EQ(layer_at(c, l, 19, 20), 0xFFFF4000u);
        EXPECT_EQ(view_pixel(v, 30, 20), preview) << "the preview showed what OK wrote";
        EXPECT_NE(undo_step_id(c), step);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layer_at(c, l, 30, 20), 0xFFFF4000u);
        EXPECT_EQ(undo_step_id(c), step);
        EXPECT_EQ(view_pixel(v, 30, 20), before);

        d = open_filter(L"FltColor_LumCon", L"Brightness/Contrast");
        ASSERT_NE(d, nullptr);
        type_value(d, kSecondValue, "-100");
        EXPECT_NE(view_pixel(v, 30, 20), before);
        EXPECT_EQ(view_pixel(v, 70, 20), outside);
        click_button(d, L"Cancel");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(layer_at(c, l, 30, 20), 0xFFFF4000u);
        EXPECT_EQ(undo_step_id(c), step);
        EXPECT_EQ(view_pixel(v, 30, 20), before) << "the preview is gone";

        d = open_filter(L"FltColor_LumCon", L"Brightness/Contrast");
        ASSERT_NE(d, nullptr);
        wchar_t shown[16] = {};
        GetDlgItemTextW(d, kSecondValue, shown, 16);
        EXPECT_STREQ(shown, L"0") << "every opening starts at no change";
        click_button(d, L"Cancel");
    });
}

// Gaussian Blur on the current layer inside the selection: the typed radius
// spreads the shape's edge in the view at once, only inside the selection,
// while the layer keeps its pixels; OK writes the soft edge as one step.
TEST_F(FilterDialogs, GaussianBlurInsideTheSelection)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {40, 20, 56, 36}, 0x0000FF);
        select_rect(c, {0, 0, 48, 64});
        const u32 left = view_pixel(v, 38, 28), right = view_pixel(v, 57, 28);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        type_value(d, 241, "3");
        EXPECT_NE(view_pixel(v, 38, 28), left) << "the edge spreads out inside the selection";
        EXPECT_EQ(view_pixel(v, 57, 28), right) << "outside the selection nothing changes";
        EXPECT_EQ(layer_at(c, l, 38, 28), 0u) << "the layer is untouched by the preview";
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        const u32 soft = layer_at(c, l, 38, 28);
        EXPECT_GT(soft >> 24, 0u);
        EXPECT_LT(soft >> 24, 128u) << std::hex << soft;
        EXPECT_EQ(soft & 0xFFFF00, 0u) << "still the block's blue";
        EXPECT_EQ(layer_at(c, l, 57, 28), 0u);
        EXPECT_EQ(layer_at(c, l, 20, 28), 0u) << "far from the shape nothing is left";
        EXPECT_NE(undo_step_id(c), step);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(layer_at(c, l, 38, 28), 0u);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

namespace {

// The layer's level-0 values, four channels a pixel.
std::vector<u16> layer_values(Canvas* c, Layer* l)
{
    std::vector<u16> v((size_t)c->width * c->height * 4);
    on_session_thread(c, [&](Canvas* c) {
        for (i32 y = 0; y < c->height; y++)
            for (i32 x = 0; x < c->width; x++) {
                const u64 p = tilegrid_read_pixel(l->levels[0], x, y);
                for (i32 ch = 0; ch < 4; ch++) v[((size_t)y * c->width + x) * 4 + ch] = (u16)(p >> (16 * ch));
            }
    });
    return v;
}

// Milliseconds until the field shows the text after a key.
double key_until_text(HWND field, const char* key, const wchar_t* text)
{
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(xdo_run(key));
    const bool shown = program_pump_until(
        [&] {
            wchar_t s[16] = {};
            GetWindowTextW(field, s, 16);
            return wcscmp(s, text) == 0;
        },
        10000);
    EXPECT_TRUE(shown) << "the key was not handled";
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

// Gaussian Blur on a large canvas: each radius typed is handled at once
// (before, every change blurred the whole canvas on the session thread and
// the next key waited for it), the view shows the blurred block, the rest is
// completed in the background, OK writes the whole canvas's blur bit for bit
// and Cancel leaves the layer as it was.
TEST_F(FilterDialogs, GaussianBlurOfALargeCanvasStaysResponsive)
{
    run([&] {
        c = blank_canvas(3200, 3200);
        ASSERT_NE(c, nullptr);
        v = c->views.first;
        l = c->current_layer;
        ASSERT_TRUE(v && l);
        paste_block(c, l, {1000, 1000, 1400, 1400}, 0x0000FF);
        const u32 paper = view_pixel(v, 900, 1200), edge_before = view_pixel(v, 1004, 1200);
        ASSERT_NE(paper, edge_before);
        const std::vector<u16> src = layer_values(c, l);
        std::vector<u16> whole(src.size());
        bool blurred = false;
        on_session_thread(c, [&](Canvas*) { blurred = blur_pixels(src.data(), 3200, 3200, 4, 30.0, whole.data()); });
        ASSERT_TRUE(blurred);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        HWND field = GetDlgItem(d, 241);
        EXPECT_TRUE(click_on(field));
        program_settle();
        EXPECT_TRUE(xdo_run("key End BackSpace BackSpace BackSpace"));
        program_settle();
        const double ms[] = {key_until_text(field, "key 3", L"3"), key_until_text(field, "key 0", L"30"),
                             key_until_text(field, "key BackSpace", L"3"), key_until_text(field, "key 0", L"30")};
        // Wall time, xdotool's own start included (a whole blur of this
        // canvas per change took over half a second): the middle of the four,
        // so that one key the loaded machine delayed does not decide.
        for (double t : ms) std::printf("[ info ] key handled in %.1f ms\n", t);
        std::vector<double> sorted(std::begin(ms), std::end(ms));
        std::sort(sorted.begin(), sorted.end());
        EXPECT_LT((sorted[1] + sorted[2]) / 2, 300.0) << "a key during the preview waited for the blur";
        // The margin of radius 30 around what changes.
        Rect r = {100, 100, 200, 200};
        on_session_thread(c, [&](Canvas*) { filter_preview_widen(0, &r); });
        EXPECT_EQ(r.left, 100 - 90);
        EXPECT_EQ(r.bottom, 200 + 90);
        const u32 edge = view_pixel(v, 1004, 1200);
        EXPECT_NE(edge, edge_before) << "the view does not show the blur";
        EXPECT_NE(edge, paper);
        EXPECT_NE(view_pixel(v, 990, 1200), paper) << "the blur does not spread out of the block";
        EXPECT_EQ(layer_values(c, l), src) << "the preview wrote into the layer";
        // The idle pass completes the level-0 result on its own.
        bool pending = true;
        program_pump_until(
            [&] {
                on_session_thread(c, [&](Canvas* c) { pending = c->update_flags & CANVAS_UPDATE_FILTER_PREVIEW; });
                return !pending;
            },
            60000);
        EXPECT_FALSE(pending) << "the background pass did not finish";
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_TRUE(layer_values(c, l) == whole) << "OK wrote other pixels than the whole blur";
        EXPECT_NE(undo_step_id(c), step);

        // Cancel right after a change, the background still running.
        command_run(id_of(L"Edit_Undo"));
        ASSERT_TRUE(layer_values(c, l) == src);
        d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        type_value(d, 241, "120");
        EXPECT_NE(view_pixel(v, 1004, 1200), edge_before);
        click_button(d, L"Cancel");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_TRUE(layer_values(c, l) == src) << "Cancel changed the layer";
        EXPECT_EQ(view_pixel(v, 1004, 1200), edge_before) << "Cancel left the preview in the view";
        EXPECT_EQ(undo_step_id(c), step);
    });
}

// Two views of the canvas at different zooms (so two display levels ask
// for the preview), the Preview box off and on and radii changed while the
// background pass runs, then OK at once: the layer holds the whole blur of the
// last radius, a block crossing the canvas's edge included, and Undo gives
// the layer back.
TEST_F(FilterDialogs, GaussianBlurWithTwoViewsAndInterruptions)
{
    run([&] {
        c = blank_canvas(1500, 1100);
        ASSERT_NE(c, nullptr);
        l = c->current_layer;
        ASSERT_NE(l, nullptr);
        paste_block(c, l, {600, 400, 900, 700}, 0x0000FF);
        paste_block(c, l, {1400, 1000, 1500, 1100}, 0x00FF00);
        command_run(id_of(L"View_New"));
        program_settle();
        for (int i = 0; i < 4; i++) command_run(id_of(L"View_ZoomOut"));
        program_settle();
        ViewRecord* v1 = c->views.first;
        ViewRecord* v2 = v1 ? v1->next : nullptr;
        ASSERT_TRUE(v1 && v2) << "no second view";
        ASSERT_NE(v1->transform.level, v2->transform.level) << "both views at one display level";
        const std::vector<u16> src = layer_values(c, l);
        std::vector<u16> whole(src.size());
        bool blurred = false;
        on_session_thread(c, [&](Canvas*) { blurred = blur_pixels(src.data(), 1500, 1100, 4, 7.0, whole.data()); });
        ASSERT_TRUE(blurred);
        const u64 step = undo_step_id(c);
        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        type_value(d, 241, "60");
        HWND preview = child_with_text(d, L"Preview");
        ASSERT_NE(preview, nullptr);
        EXPECT_TRUE(click_on(preview));
        program_settle();
        type_value(d, 241, "250");
        EXPECT_TRUE(click_on(preview));
        program_settle();
        (void)view_pixel(v1, 1450, 1050);
        (void)view_pixel(v2, 1450, 1050);
        type_value(d, 241, "7");
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_TRUE(layer_values(c, l) == whole) << "OK wrote other pixels than the whole blur";
        EXPECT_NE(undo_step_id(c), step);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_TRUE(layer_values(c, l) == src) << "Undo did not give the layer back";
        EXPECT_EQ(undo_step_id(c), step);
    });
}

// A filter applied with OK is an unsaved change like a stroke: the main
// window's title and the view's caption show the marker at once. Cancel
// leaves the canvas as it was saved, without one.
TEST_F(FilterDialogs, GaussianBlurOkMarksTheTitlesUnsaved)
{
    ScratchDir files;
    const std::wstring file = files.file(L"block.png");
    Image im{96, 64, std::vector<u32>(96 * 64, 0xFFFFFFFFu)};
    for (u32 y = 20; y < 40; y++)
        for (u32 x = 30; x < 60; x++) im.pixels[y * 96 + x] = 0xFF0000FFu;
    ASSERT_TRUE(png_write_file(file, im));
    run([&] {
        ASSERT_EQ(canvas_open_path(file.c_str()), CANVAS_FILE_DONE);
        ASSERT_TRUE(program_settle());
        c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        v = c->views.first;
        ASSERT_NE(v, nullptr);
        auto caption = [&] {
            wchar_t t[512] = {};
            GetWindowTextW(v->window, t, 512);
            return std::wstring(t);
        };
        for (const wchar_t* pressed : {L"Cancel", L"OK"}) {
            const bool ok = wcscmp(pressed, L"OK") == 0;
            SCOPED_TRACE(ok ? "OK" : "Cancel");
            HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
            ASSERT_NE(d, nullptr);
            type_value(d, 241, "3");
            click_button(d, pressed);
            EXPECT_FALSE(IsWindow(d));
            ASSERT_EQ(canvas_has_changes(c), ok);
            EXPECT_EQ(title_of_main().find(L" (*)") != std::wstring::npos, ok) << narrow(title_of_main());
            EXPECT_EQ(caption().find(L" (*)") != std::wstring::npos, ok) << narrow(caption());
        }
    });
}

void FilterDialogs::transformed_block(u32 rgb)
{
    c = blank_canvas(200, 150);
    ASSERT_NE(c, nullptr);
    v = c->views.first;
    l = c->current_layer;
    ASSERT_TRUE(v && l);
    paste_block(c, l, {20, 20, 80, 80}, rgb);
    select_rect(c, {20, 20, 80, 80});
    command_run(id_of(L"Layer_Transform"));
    program_settle();
    ASSERT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
    mouse_drag(v, {{50, 50}, {65, 53}, {80, 55}, {95, 58}, {110, 60}});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pointer_to(screen_of(v, 190, 140), 40)) << "the pointer rests off the block";
    ASSERT_TRUE(button("key Return"));
    program_pump_until([] { return modal_state.number == 0; });
    ASSERT_EQ(modal_state.number, 0u) << "Enter did not finish the transform";
    u32 moved = 0;
    on_session_thread(c, [&](Canvas*) { moved = l->float_layer ? pixel_of(l->float_layer, 125, 75) : 0; });
    ASSERT_EQ(moved, 0xFF000000u | rgb) << "the block does not float where it was moved";
}

// A transformed selection's content floats above its layer. Ctrl+T, a real
// drag of the frame's body and Enter move a black block; then, with the
// selection kept or discarded (Ctrl+D), Gaussian Blur: the view keeps
// showing the block while the dialog is open and after Cancel, which leaves
// no step; OK writes the blurred block into the layer as one step, and Undo
// brings the block back where it was.
TEST_F(FilterDialogs, GaussianBlurKeepsATransformedSelectionsContent)
{
    run([&] {
        // Black, also under the selection's blue tint.
        const auto dark = [](u32 rgb) { return (rgb >> 16) < 0x40 && (rgb >> 8 & 0xFF) < 0x40; };
        for (bool discard : {false, true}) {
            SCOPED_TRACE(discard ? "selection discarded" : "selection kept");
            transformed_block(0x000000);
            ASSERT_FALSE(HasFatalFailure());
            const u32 paper = view_pixel(v, 180, 130);
            ASSERT_FALSE(dark(paper));
            ASSERT_TRUE(dark(view_pixel(v, 125, 75))) << "the block did not move";
            ASSERT_EQ(view_pixel(v, 50, 50), paper);
            if (discard) {
                ASSERT_TRUE(button("key ctrl+d"));
                program_settle();
                EXPECT_EQ(selection_at(c, 125, 75), 0) << "Ctrl+D kept the selection";
                bool floats = true;
                on_session_thread(c, [&](Canvas*) { floats = l->float_layer != nullptr; });
                EXPECT_FALSE(floats) << "Ctrl+D left the block floating";
            }
            EXPECT_TRUE(dark(view_pixel(v, 125, 75)));
            const u32 inside_edge = view_pixel(v, 125, 31);
            const u64 step = undo_step_id(c);

            HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(dark(view_pixel(v, 125, 75))) << "the block is gone from the view at the opening";
            type_value(d, 241, "1");
            EXPECT_TRUE(dark(view_pixel(v, 125, 75))) << "the preview lost the block";
            click_button(d, L"Cancel");
            EXPECT_FALSE(IsWindow(d));
            EXPECT_TRUE(dark(view_pixel(v, 125, 75))) << "Cancel left the block hidden";
            EXPECT_EQ(view_pixel(v, 50, 50), paper);
            EXPECT_EQ(undo_step_id(c), step) << "Cancel left a step";

            d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
            ASSERT_NE(d, nullptr);
            type_value(d, 241, "3");
            const u32 edge = view_pixel(v, 125, 31);
            EXPECT_NE(edge, inside_edge) << "the preview does not blur the block's edge";
            click_button(d, L"OK");
            EXPECT_FALSE(IsWindow(d));
            EXPECT_TRUE(dark(view_pixel(v, 125, 75)));
            EXPECT_EQ(view_pixel(v, 125, 31), edge) << "OK wrote what the preview showed";
            EXPECT_GT(layer_at(c, l, 125, 75) >> 24, 0xF0u) << "the block is not in the layer";
            EXPECT_NE(undo_step_id(c), step);
            command_run(id_of(L"Edit_Undo"));
            program_settle();
            EXPECT_EQ(undo_step_id(c), step);
            EXPECT_TRUE(dark(view_pixel(v, 125, 75))) << "Undo of the blur lost the block";
            EXPECT_EQ(view_pixel(v, 125, 31), inside_edge);
        }
    });
}

// Hue/Saturation on a transformed selection's content, which is all there
// is on the canvas (the layer under it is empty): the dialog opens, the
// preview turns the block grey at its new place, OK writes it into the
// layer as one step and Undo gives the block its colour back.
TEST_F(FilterDialogs, HueSaturationOfATransformedSelectionsContent)
{
    run([&] {
        transformed_block(0xFF4000);
        ASSERT_FALSE(HasFatalFailure());
        const u32 before = view_pixel(v, 125, 75), outside = view_pixel(v, 50, 50);
        const u64 step = undo_step_id(c);

        HWND d = open_filter(L"FltColor_HueSat", L"Hue/Saturation");
        ASSERT_NE(d, nullptr) << "the adjustment refused the floating content";
        type_value(d, kSecondValue, "-100");
        const u32 preview = view_pixel(v, 125, 75);
        EXPECT_NE(preview, before) << "the preview does not change the block";
        EXPECT_EQ(view_pixel(v, 50, 50), outside);
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        const u32 written = layer_at(c, l, 125, 75);
        EXPECT_TRUE(grey(written)) << std::hex << written;
        EXPECT_EQ(written >> 24, 0xFFu);
        EXPECT_EQ(view_pixel(v, 125, 75), preview) << "the preview showed what OK wrote";
        EXPECT_NE(undo_step_id(c), step);
        command_run(id_of(L"Edit_Undo"));
        program_settle();
        EXPECT_EQ(undo_step_id(c), step);
        EXPECT_EQ(view_pixel(v, 125, 75), before);
    });
}

// A tile of one colour is kept as a value, not a block, and the layer's
// source then hands the filter its own output buffer as the tile: the
// preview of such a tile that the selection covers in part must still keep
// the unselected part, as OK does.
TEST_F(FilterDialogs, PreviewOfAUniformTileKeepsTheUnselectedPart)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {0, 0, 96, 64}, 0xFF4000);
        u32 state = 0;
        on_session_thread(c, [&](Canvas*) {
            for (i32 r = 0; r < 2; r++)
                for (i32 col = 0; col < 3; col++) pixtile_collapse(l->levels[0], col, r, 0);
            u64 word = 0;
            state = pixtile_read(l->levels[0], 0, 0, &word);
        });
        ASSERT_EQ(state, 2u) << "the fixture needs a tile kept as one value";
        select_rect(c, {8, 8, 24, 24}); // inside tile (0, 0)
        const u32 unselected = view_pixel(v, 28, 28), selected = view_pixel(v, 16, 16);

        HWND d = open_filter(L"FltColor_HueSat", L"Hue/Saturation");
        ASSERT_NE(d, nullptr);
        type_value(d, kSecondValue, "-100");
        const u32 preview_in = view_pixel(v, 16, 16), preview_out = view_pixel(v, 28, 28);
        EXPECT_NE(preview_in, selected);
        EXPECT_EQ(preview_out, unselected) << "outside the selection, same tile";
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        EXPECT_EQ(layer_at(c, l, 28, 28), 0xFFFF4000u);
        EXPECT_EQ(view_pixel(v, 28, 28), preview_out) << "the preview showed what OK wrote";
        EXPECT_EQ(view_pixel(v, 16, 16), preview_in) << "the preview showed what OK wrote";
    });
}

// A blur record whose radius is no number or lies outside 0.1 .. 1000
// (the record keeps the double's bits, so any pattern can come in): the
// dialog opens with the radius held to the range, the preview and OK run,
// and the result is the held radius's.
TEST_F(FilterDialogs, GaussianBlurRecordRadiusOutsideTheRange)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        paste_block(c, l, {40, 20, 56, 36}, 0x0000FF);
        const struct {
            const char* bits; // of the double
            const wchar_t* shown;
        } rows[] = {{"9221120237041090560", L"1.0"},     // NaN
                    {"9218868437227405312", L"1000.0"},  // +inf
                    {"13830554455654793216", L"0.1"},    // -1.0
                    {"9094988921128908188", L"1000.0"}}; // 1e300
        for (const auto& row : rows) {
            // The record is read when the filter is first made.
            blur_filter_term();
            const std::string text = std::string("place=I:0\n.\nradius=D:") + row.bits + "\nsclid=I:0\n.\n";
            ASSERT_EQ(settings_text_write("/blur.gauss", text.data(), (u32)text.size()), 0);
            HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
            ASSERT_NE(d, nullptr) << row.bits;
            wchar_t shown[16] = {};
            GetDlgItemTextW(d, 241, shown, 16);
            EXPECT_STREQ(shown, row.shown) << row.bits;
            click_button(d, L"Cancel");
            EXPECT_FALSE(IsWindow(d));
            EXPECT_EQ(layer_at(c, l, 38, 28), 0u) << "Cancel leaves the layer";
        }
        // The NaN radius becomes 1.0: OK softens the block's edge by a pixel
        // or two and leaves the far side of the canvas empty.
        blur_filter_term();
        const std::string text = "place=I:0\n.\nradius=D:9221120237041090560\nsclid=I:0\n.\n";
        ASSERT_EQ(settings_text_write("/blur.gauss", text.data(), (u32)text.size()), 0);
        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
        const u32 edge = layer_at(c, l, 39, 28);
        EXPECT_GT(edge >> 24, 0u) << std::hex << edge;
        EXPECT_LT(edge >> 24, 128u) << std::hex << edge;
        EXPECT_EQ(layer_at(c, l, 30, 28), 0u);
    });
}

// The filters' settings survive a restart: the width and the edge option
// chosen in one run are in the dialog of the next.
TEST_F(FilterDialogs, SettingsSurviveARestart)
{
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        select_rect(c, {10, 10, 60, 50});
        HWND d = open_filter(L"Selection_Erode", L"Erode Selection");
        ASSERT_NE(d, nullptr);
        type_width(d, "6");
        click_button(d, L"Apply to Canvas Edges too");
        click_button(d, L"OK");
        EXPECT_FALSE(IsWindow(d));
    });
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        select_rect(c, {10, 10, 60, 50});
        HWND d = open_filter(L"Selection_Erode", L"Erode Selection");
        ASSERT_NE(d, nullptr);
        wchar_t shown[16] = {};
        GetDlgItemTextW(d, 202, shown, 16);
        EXPECT_STREQ(shown, L"6");
        EXPECT_EQ(IsDlgButtonChecked(d, 207), (UINT)BST_CHECKED);
        click_button(d, L"Cancel");
    });
}

namespace {

RECT window_rect(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    return r;
}

POINT rect_centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Drags the window by its caption with the real pointer. One xdotool run
// sends the whole drag: the press starts the system's move loop, which
// holds this thread until the release.
void drag_caption(HWND w, i32 dx, i32 dy)
{
    const RECT r = window_rect(w);
    const POINT a = {r.left + 40, r.top + GetSystemMetrics(SM_CYCAPTION) / 2 + 2};
    ASSERT_TRUE(xdo_pointer(a));
    program_settle();
    char args[200];
    snprintf(args, sizeof args, "mousedown 1 sleep 0.1 mousemove %ld %ld sleep 0.1 mousemove %ld %ld sleep 0.1 mouseup 1",
             a.x + dx / 2, a.y + dy / 2, a.x + dx, a.y + dy);
    ASSERT_TRUE(xdo_run(args));
    program_settle();
}

} // namespace

// With no place stored the dialog opens centred over the main window (not
// the screen); where the user drags it is where it opens next, in the same
// run and after a restart.
TEST_F(FilterDialogs, DialogOpensOverTheMainWindowThenWhereItWasLeft)
{
    RECT main_was = {};
    POINT left_at = {};
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        main_was = window_rect(app_main_window);
        // Away from the screen's centre, so the two centres tell apart.
        SetWindowPos(app_main_window, nullptr, 10, 10, 900, 640, SWP_NOZORDER | SWP_NOACTIVATE);
        program_settle();
        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        FilterInstance* f = filter_current();
        ASSERT_NE(f, nullptr);
        click_button(d, L"Cancel");
        // Nothing stored (a first opening).
        f->placement = {};
        d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        const POINT mc = rect_centre(window_rect(app_main_window)), dc = rect_centre(window_rect(d));
        EXPECT_LE(std::abs(dc.x - mc.x), 2) << "not centred over the main window";
        EXPECT_LE(std::abs(dc.y - mc.y), 2);
        const RECT before = window_rect(d);
        drag_caption(d, 260, 140);
        ASSERT_FALSE(HasFatalFailure());
        const RECT moved = window_rect(d);
        ASSERT_GT(moved.left - before.left, 200) << "the caption drag did not move the dialog";
        left_at = {moved.left, moved.top};
        click_button(d, L"Cancel");
        d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(window_rect(d).left, left_at.x);
        EXPECT_EQ(window_rect(d).top, left_at.y);
        click_button(d, L"Cancel");
    });
    run([&] {
        open_canvas();
        ASSERT_FALSE(HasFatalFailure());
        HWND d = open_filter(L"FltBlur_Gaussian", L"Gaussian Blur");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(window_rect(d).left, left_at.x) << "the place was not kept across a restart";
        EXPECT_EQ(window_rect(d).top, left_at.y);
        click_button(d, L"Cancel");
        // The main window as the other tests found it.
        SetWindowPos(app_main_window, nullptr, main_was.left, main_was.top, main_was.right - main_was.left,
                     main_was.bottom - main_was.top, SWP_NOZORDER | SWP_NOACTIVATE);
        program_settle();
    });
}
