// Colour picking on a real view under Wine and Xvfb: presses and drags with
// the real pointer (xdotool) on a canvas with real layers, the results read
// from the current colours; the reply rules of the picking tool types, the
// drag setting, the sources, a layer moved but not yet integrated and the
// one-shot pick at the pointer.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cwchar>

#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/move.h"
#include "document/session.h"
#include "foundation/err.h"
#include "view/dropper.h"
#include "view/tests/support/sessionview.h"
#include "view/viewgeom.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"
#include "view/viewxform.h"

namespace {

constexpr i32 k_w = 200, k_h = 150;

u64 bgra(u64 b, u64 g, u64 r, u64 a) { return b | g << 16 | r << 32 | a << 48; }

const u64 k_red = bgra(0, 0, 0x4000, 0x4000);
const u64 k_green = bgra(0, 0x4000, 0, 0x4000);
// Premultiplied: half-transparent blue reads back as full blue at alpha 0x2000.
const u64 k_half_blue = bgra(0x2000, 0, 0, 0x2000);

ToolRecord g_tool;
ToolRecord* g_current;
u32 g_refreshes[2];
u32 g_changed;

// Every tool type here picks with the right button; the dropper tool's left
// map is only needed for the inactive view (not used here).
const u8 k_left[8] = {50, 50, 26, 30, 10, 0, 47, 0};
const u8 k_right[8] = {10};

void use_tool(u32 type)
{
    g_tool = {};
    g_tool.tool_type = type;
    g_tool.tool_class = TOOL_CLASS_BRUSH;
    g_tool.left_map = k_left;
    g_tool.right_map = k_right;
    g_current = &g_tool;
}

// Until the work set going has ended (see viewtest_settle), at most about
// rounds x 10 ms.
void settle(int rounds = 20) { viewtest_settle(rounds * 10); }

#define xdo(...) viewtest_xdo(120, __VA_ARGS__)

struct Dropper : SessionViewFixture {
    void SetUp() override
    {
        SessionViewFixture::SetUp();
        if (HasFatalFailure()) return;
        behaviour_shell.current_tool = [] { return g_current; };
        dropper_shell = {};
        dropper_shell.syrmode = 1;
        dropper_shell.colour_refresh = [](u32 what) { g_refreshes[what ? 1 : 0]++; };
        dropper_shell.colour_changed = [](u32) { g_changed++; };
        g_refreshes[0] = g_refreshes[1] = 0;
        g_changed = 0;
        dropper_reply_count = 0;
        use_tool(16);
        brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
        open_view(k_w, k_h, CANVAS_CREATE_SELECTION, L"pick.nev2");
        if (HasFatalFailure()) return;
        layer = add_layer(LAYER_TYPE_NORM);
        ASSERT_NE(layer, nullptr);
        canvas->current_layer = layer;
    }
    void TearDown() override
    {
        SessionViewFixture::TearDown();
        dropper_shell = {};
        brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
    }
    Layer* add_layer(u32 type)
    {
        LayerCreateParams lp = {};
        lp.type = type;
        Layer* l = layer_create(canvas, &lp, 0);
        if (!l) return nullptr;
        l->attrs[LAYER_ATTR_OPAC] = 100;
        canvas_layer_insert(canvas, nullptr, l);
        return l;
    }
    // The screen point over canvas pixel (x, y) (100 %, canvas centred).
    POINT screen(i32 x, i32 y) const
    {
        POINT p{x - k_w / 2 + view->client_width / 2, y - k_h / 2 + view->client_height / 2};
        ClientToScreen(view->window, &p);
        return p;
    }
    void right_click(i32 x, i32 y)
    {
        const POINT p = screen(x, y);
        ASSERT_TRUE(xdo("mousemove %ld %ld click 3", p.x, p.y));
        settle();
    }
    // Left half red, right half green.
    void halves()
    {
        ASSERT_EQ(layer_fill_rect(layer, 0, 0, k_w / 2, k_h, k_red), 0);
        ASSERT_EQ(layer_fill_rect(layer, k_w / 2, 0, k_w, k_h, k_green), 0);
        canvas_rebuild_composition(canvas);
    }
    static void expect_main(u8 r, u8 g, u8 b, u8 flag)
    {
        EXPECT_EQ(brush_colours.main[0], r);
        EXPECT_EQ(brush_colours.main[1], g);
        EXPECT_EQ(brush_colours.main[2], b);
        EXPECT_EQ(brush_colours_drawing_flag(), flag);
    }
    Layer* layer = nullptr;
};

} // namespace

// Every 8-bit channel the brush engine widens to 16 bits comes back as
// itself; 1.0 and anything above it give 255, and the mapping never falls.
TEST(DropperChannels, EightBitValuesRoundTripAndFullScaleClamps)
{
    for (u32 c = 0; c < 256; c++) EXPECT_EQ(dropper_channel8(c * 16384u / 255u), c) << c;
    EXPECT_EQ(dropper_channel8(0x4000), 255u);
    u32 last = 0;
    for (u32 v = 0; v <= 0xFFFF; v++) {
        const u32 c = dropper_channel8(v);
        ASSERT_GE(c, last) << v;
        ASSERT_LE(c, 255u) << v;
        last = c;
    }
    EXPECT_EQ(dropper_channel8(0xFFFF), 255u);
    // The set colour takes red, green and blue from their own channels.
    brush_colours = {{9, 9, 9}, {255, 255, 255}, 1};
    dropper_set_foreground(bgra(0x4000, 0x2000, 0x0101, 0x4000));
    EXPECT_EQ(brush_colours.main[0], 4);   // red (0x101 x 255 + 8160) >> 14
    EXPECT_EQ(brush_colours.main[1], 127); // green (0x2000 x 255 + 8160) >> 14
    EXPECT_EQ(brush_colours.main[2], 255); // blue
    EXPECT_EQ(brush_colours.main_transparent, 0);
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
}

// The brush picking an empty pixel switches to transparency and keeps the
// colour; picking a painted one sets the colour and paints with it again.
TEST_F(Dropper, BrushPickOfEmptyPixelSwitchesToTransparency)
{
    ASSERT_EQ(layer_fill_rect(layer, k_w / 2, 0, k_w, k_h, k_red), 0);
    canvas_rebuild_composition(canvas);
    right_click(40, 60);
    expect_main(1, 2, 3, 0);
    EXPECT_EQ(g_refreshes[0], 1u) << "the indicator shows transparency";
    EXPECT_GE(g_changed, 1u);
    right_click(150, 60);
    expect_main(255, 0, 0, 0xFF);
    EXPECT_EQ(g_refreshes[1], 1u);
    EXPECT_EQ(view->drag_state, 0u);
    EXPECT_EQ(current_drag_session, nullptr);
}

// Without the drag setting only the press is sampled; with it every move
// is, and only a changed colour reaches this thread.
TEST_F(Dropper, DragSamplesEveryMoveOnlyWithTheSetting)
{
    halves();
    struct Case {
        u8 syrdragf;
        u8 r, g;
        u32 replies;
    } cases[] = {{0, 255, 0, 1}, {1, 0, 255, 2}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.syrdragf);
        dropper_shell.syrdragf = k.syrdragf;
        brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
        dropper_reply_count = 0;
        const POINT a = screen(20, 70), b = screen(60, 75), c = screen(170, 80);
        ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 3", a.x, a.y));
        // Several moves inside the red half, then into the green one.
        for (i32 i = 1; i <= 4; i++) ASSERT_TRUE(xdo("mousemove %ld %ld", a.x + (b.x - a.x) * i / 4, b.y));
        ASSERT_TRUE(xdo("mousemove %ld %ld mouseup 3", c.x, c.y));
        settle();
        expect_main(k.r, k.g, 0, 0xFF);
        EXPECT_EQ(dropper_reply_count, k.replies);
        EXPECT_EQ(current_drag_session, nullptr);
    }
}

// The selection pen's pick sets the drawing flag from the selection at the
// point, and only while the selection pen is the current tool.
TEST_F(Dropper, SelectionPenFlagFollowsTheSelection)
{
    halves();
    ASSERT_NE(canvas->selection_layer, nullptr);
    ASSERT_EQ(layer_fill_rect(canvas->selection_layer, 0, 0, 60, k_h, 0x4000), 0);
    use_tool(11);
    right_click(30, 70);
    expect_main(1, 2, 3, 0xFF);
    right_click(150, 70);
    expect_main(1, 2, 3, 0);
    right_click(30, 70);
    expect_main(1, 2, 3, 0xFF);
    // A pick by the selection pen while another tool is current: no flag.
    ToolRecord selpen = g_tool;
    use_tool(16);
    brush_colours.main_transparent = 0;
    const POINT p = screen(150, 70);
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
    settle(3);
    ASSERT_EQ(dropper_session_begin(&current_drag_session, view, &selpen), 0);
    session_drag_end(&current_drag_session);
    settle();
    EXPECT_GE(dropper_reply_count, 4u);
    expect_main(1, 2, 3, 0xFF);
}

// The current layer as the source: a folder gives nothing; the layer's own
// pixel, not the merged image, is taken.
TEST_F(Dropper, CurrentLayerSourceIgnoresFoldersAndOtherLayers)
{
    Layer* below = add_layer(LAYER_TYPE_NORM);
    ASSERT_NE(below, nullptr);
    ASSERT_EQ(layer_fill_rect(below, 0, 0, k_w, k_h, k_green), 0);
    ASSERT_EQ(layer_fill_rect(layer, 0, 0, k_w, k_h, k_half_blue), 0);
    canvas_rebuild_composition(canvas);
    right_click(100, 70);
    expect_main(0, 0, 255, 0xFF);
    Layer* folder = add_layer(LAYER_TYPE_FOLD);
    ASSERT_NE(folder, nullptr);
    canvas->current_layer = folder;
    brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
    dropper_reply_count = 0;
    right_click(100, 70);
    expect_main(1, 2, 3, 0xFF);
    EXPECT_EQ(dropper_reply_count, 0u);
    // The merged image: half blue over green.
    dropper_shell.syrmode = 0;
    right_click(100, 70);
    expect_main(0, 127, 127, 0xFF);
    canvas->current_layer = layer;
}

// The pixel-art pen in its layer-alpha mode: the alpha becomes its opacity;
// an empty pixel leaves the colour, paints it again and gives opacity 0.
TEST_F(Dropper, PixelPenTakesTheAlphaAsOpacity)
{
    ASSERT_EQ(layer_fill_rect(layer, 0, 0, k_w / 2, k_h, k_half_blue), 0);
    canvas_rebuild_composition(canvas);
    use_tool(19);
    g_tool.brush.binsyrm = 1;
    g_tool.brush.opacity = 77;
    brush_colours.main_transparent = 1;
    right_click(40, 70);
    expect_main(0, 0, 255, 0xFF);
    EXPECT_EQ(g_tool.brush.opacity, (0x2000u + 32) * 255 / 16384);
    brush_colours.main_transparent = 1;
    right_click(150, 70);
    expect_main(0, 0, 255, 0xFF);
    EXPECT_EQ(g_tool.brush.opacity, 0u);
    // Without the mode it picks like the brush (from the current layer here).
    g_tool.brush.binsyrm = 0;
    g_tool.brush.opacity = 77;
    right_click(150, 70);
    expect_main(0, 0, 255, 0);
    EXPECT_EQ(g_tool.brush.opacity, 77u);
}

// A layer just moved by (40, 25) whose move is not yet integrated is picked
// where it shows, and its old place is empty.
TEST_F(Dropper, PickReadsALayerMovedButNotIntegrated)
{
    ASSERT_EQ(layer_fill_rect(layer, 10, 10, 30, 30, k_red), 0);
    canvas_rebuild_composition(canvas);
    LayerMoveRecord* m = layer_move_record(layer);
    ASSERT_NE(m, nullptr);
    m->integrated_x = layer->offset_x;
    m->integrated_y = layer->offset_y;
    layer->offset_x += 40;
    layer->offset_y += 25;
    right_click(15 + 40, 15 + 25);
    expect_main(255, 0, 0, 0xFF);
    // The old place is empty: the brush switches to transparency.
    right_click(15, 15);
    expect_main(255, 0, 0, 0);
    layer->offset_x -= 40;
    layer->offset_y -= 25;
}

// The one-shot pick of the commands samples the view under the pointer
// once; with the pointer elsewhere nothing is picked.
TEST_F(Dropper, OneShotPickAtThePointer)
{
    halves();
    const POINT p = screen(150, 70);
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x, p.y));
    settle(3);
    EXPECT_EQ(view_under_cursor(), view);
    ASSERT_TRUE(dropper_pick_once(DROPPER_MERGED));
    settle();
    expect_main(0, 255, 0, 0xFF);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(dropper_reply_count, 1u);
    RECT r;
    GetWindowRect(view->window, &r);
    ASSERT_TRUE(xdo("mousemove %ld %ld", r.right + 200, r.bottom + 100));
    settle(3);
    EXPECT_EQ(view_under_cursor(), nullptr);
    EXPECT_FALSE(dropper_pick_once(DROPPER_MERGED));
}

// Whatever the zoom, angle and mirror, a pick takes the canvas pixel drawn
// under the pointer. Every pixel holds its own colour (red x, green y), the
// pointer goes to the screen pixel holding a chosen canvas pixel's centre
// (the forward mapping), and the picked colour names the pixel sampled.
// Screen pixels just outside the canvas pick nothing.
TEST_F(Dropper, PickTakesThePixelUnderThePointerAtEveryTransform)
{
    for (i32 y = 0; y < k_h; y++)
        for (i32 x = 0; x < k_w; x++)
            ASSERT_EQ(layer_fill_rect(layer, x, y, x + 1, y + 1, bgra(128 * 16384 / 255, (u64)y * 16384 / 255, (u64)x * 16384 / 255, 0x4000)), 0);
    canvas_rebuild_composition(canvas);
    dropper_shell.syrmode = 0;
    // Room for the canvas three times enlarged and turned.
    SetWindowPos(view->window, nullptr, 0, 0, 900, 760, SWP_NOMOVE | SWP_NOZORDER);
    settle(5);
    ASSERT_GE(view->client_width, 800);
    struct Case {
        u32 zoom; // 16.16
        i32 angle;
        i32 mirror;
    } cases[] = {
        {0x10000, 0, 0},      {0x20000, 0, 1},     {0x30000, 8192, 0}, {0x20000, 16384, 1},
        {0x28000, 5461, 0},   {0x30000, 40000, 1}, {0x20000, 32768, 0}, {0x18000, 60000, 1},
    };
    // Canvas pixels near the corners and edges and inside.
    const i32 targets[][2] = {{0, 0}, {k_w - 1, 0}, {0, k_h - 1}, {k_w - 1, k_h - 1}, {100, 0}, {0, 75}, {37, 91}, {150, 20}};
    u32 checked = 0, outside_checked = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "zoom " << k.zoom << " angle " << k.angle << " mirror " << k.mirror);
        view_set_mirror(view, k.mirror);
        view_set_angle(view, k.angle);
        view_set_zoom(view, k.zoom, nullptr);
        settle(5);
        ASSERT_EQ(view->transform.zoom, k.zoom);
        for (const auto& t : targets) {
            // The canvas pixel's centre, and a point half a pixel beyond the
            // nearest corner (outside the canvas) for the edge pixels.
            for (int beyond = 0; beyond < 2; beyond++) {
                double cx = t[0] + 0.5, cy = t[1] + 0.5;
                if (beyond) {
                    const bool edge_x = t[0] == 0 || t[0] == k_w - 1, edge_y = t[1] == 0 || t[1] == k_h - 1;
                    if (!edge_x && !edge_y) continue;
                    if (edge_x) cx = t[0] == 0 ? -0.75 : k_w + 0.75;
                    if (edge_y) cy = t[1] == 0 ? -0.75 : k_h + 0.75;
                }
                const double p[2] = {cx, cy};
                double q[2];
                view_xform_point_rel(&view->transform, p, q);
                const i32 vx = (i32)std::floor(q[0] + view->centre_x), vy = (i32)std::floor(q[1] + view->centre_y);
                if (vx < 2 || vy < 2 || vx >= view->client_width - 2 || vy >= view->client_height - 2) continue;
                SCOPED_TRACE(testing::Message() << "canvas " << cx << "," << cy << " client " << vx << "," << vy);
                POINT s{vx, vy};
                ClientToScreen(view->window, &s);
                brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
                ASSERT_TRUE(xdo("mousemove %ld %ld click 3", s.x, s.y));
                settle();
                if (beyond) {
                    expect_main(1, 2, 3, 0xFF);
                    outside_checked++;
                } else {
                    expect_main((u8)t[0], (u8)t[1], 128, 0xFF);
                    checked++;
                }
            }
        }
    }
    // Most targets fit in the client at these zooms.
    EXPECT_GE(checked, 30u);
    EXPECT_GE(outside_checked, 10u);
}

// Closing another view during a drag pick ends the pick's session (the
// closing view's detach cannot run during a drag); the moves that follow
// find no session and the pick simply stops: nothing is reported as an
// error, and the release leaves no session behind.
TEST_F(Dropper, AnotherViewClosingDuringADragPickStopsItQuietly)
{
    halves();
    dropper_shell.syrdragf = 1;
    Canvas* other = nullptr;
    open_other_view(&other);
    if (HasFatalFailure()) return;
    err_clear_summary();
    const POINT a = screen(20, 70), c = screen(170, 80);
    ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 3", a.x, a.y));
    settle(3);
    ASSERT_NE(current_drag_session, nullptr);
    views_destroy_for_canvas(other);
    settle(3);
    for (i32 i = 1; i <= 3; i++) ASSERT_TRUE(xdo("mousemove %ld %ld", a.x + (c.x - a.x) * i / 3, c.y));
    ASSERT_TRUE(xdo("mouseup 3"));
    settle();
    ErrorSummary errors;
    err_summary_peek(&errors);
    EXPECT_EQ(errors.count, 0u) << (errors.count ? errors.category[0] : 0);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(view->drag_state, 0u);
    // The press was picked before the close; the moves after it were not.
    expect_main(255, 0, 0, 0xFF);
    // The view picks again afterwards.
    right_click(170, 80);
    expect_main(0, 255, 0, 0xFF);
}

// A grey canvas: its layers hold grey and alpha; the merged image and the
// current layer both pick the grey as equal red, green and blue, and an
// empty pixel switches to transparency.
TEST_F(Dropper, GreyCanvasPicksTheGrey)
{
    ASSERT_EQ(canvas_set_color_mode(canvas, 1, true), 0);
    Layer* grey = add_layer(LAYER_TYPE_NORM);
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(grey->pixel_format->channels, 2u);
    canvas->current_layer = grey;
    // Grey 0x1000 (premultiplied) at half alpha: 0x2000 straight, 127 as 8 bits.
    ASSERT_EQ(layer_fill_rect(grey, 0, 0, k_w / 2, k_h, 0x1000u | 0x2000u << 16), 0);
    canvas_rebuild_composition(canvas);
    for (u8 mode : {1, 0}) {
        SCOPED_TRACE(mode);
        dropper_shell.syrmode = mode;
        brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
        right_click(40, 70);
        expect_main(127, 127, 127, 0xFF);
        right_click(150, 70);
        expect_main(127, 127, 127, 0);
    }
}

// A drag pick in an inactive view (the setting on): losing the capture ends
// it with the colour picked so far, and the view closing during one ends it
// without a reply to the gone view, a session left behind or an error.
TEST_F(Dropper, InactiveViewDragPickEndsOnCaptureLossAndClose)
{
    halves();
    dropper_shell.syrdragf = 1;
    ViewRecord* other = view_create(canvas, 1);
    ASSERT_NE(other, nullptr);
    SetWindowPos(other->window, nullptr, 700, 400, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    settle(5);
    ASSERT_EQ(view_active, other);
    err_clear_summary();
    const POINT a = screen(20, 70), c = screen(170, 70);
    // Capture loss part way: red picked, the move into green after it is not.
    ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 3", a.x, a.y));
    settle(3);
    ASSERT_EQ(view->drag_state, 5u);
    ReleaseCapture();
    settle(3);
    EXPECT_EQ(view->drag_state, 0u);
    EXPECT_EQ(current_drag_session, nullptr);
    ASSERT_TRUE(xdo("mousemove %ld %ld mouseup 3", c.x, c.y));
    settle();
    expect_main(255, 0, 0, 0xFF);
    EXPECT_EQ(view_active, other);
    // Closed during the drag.
    brush_colours = {{1, 2, 3}, {255, 255, 255}, 0};
    ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 3", c.x, c.y));
    settle(3);
    ASSERT_EQ(view->drag_state, 5u);
    DestroyWindow(view->window);
    view = nullptr;
    settle(3);
    // The release over a window that is still there, so that the button
    // state the window system keeps for later tests sees it.
    POINT o{other->client_width / 2, other->client_height / 2};
    ClientToScreen(other->window, &o);
    ASSERT_TRUE(xdo("mousemove %ld %ld mouseup 3", o.x, o.y));
    settle();
    EXPECT_EQ(current_drag_session, nullptr);
    expect_main(0, 255, 0, 0xFF);
    ErrorSummary errors;
    err_summary_peek(&errors);
    EXPECT_EQ(errors.count, 0u);
    EXPECT_EQ(view_active, other);
}
