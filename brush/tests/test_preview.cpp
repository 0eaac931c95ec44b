#include <gtest/gtest.h>

#include "brush/preview.h"
#include "brush/tests/support/plainimage.h"
#include "brush/tests/support/strokerun.h"
#include "document/tests/session_fixture.h"
#include "brush/toolrec.h"

#include <atomic>
#include <cmath>

namespace {

ToolRecord g_tool;
const ToolRecord* current_tool() { return &g_tool; }

std::atomic<int> g_presented;
u32 g_pixels[3]; // left of the wave's start, on the wave's middle, far from it
void present(Canvas* c, i32, i32 h)
{
    g_presented++;
    g_pixels[0] = stroke_image_pixel(c, 0, 2, h / 2);
    double x, y;
    brush_preview_place(200, h, 256, &brush_preview_points[5], &x, &y);
    g_pixels[1] = stroke_image_pixel(c, 0, (i32)x, (i32)y);
    g_pixels[2] = stroke_image_pixel(c, 0, (i32)x, 2);
}

struct PreviewWorld : session_test::SessionTest {
    StrokeWorld* world = nullptr;
    void SetUp() override
    {
        session_test::SessionTest::SetUp();
        world = new StrokeWorld(0);
        stroke_images_install();
        g_tool = stroke_tool(KIND_PENCIL, 80);
        brush_preview_current_tool = current_tool;
        brush_preview_ui_state = {200, 60, 256, 1, 0, 0, {0, 0, 0}, 0.0f, present};
        g_presented = 0;
    }
    void TearDown() override
    {
        brush_preview_free();
        brush_preview_current_tool = nullptr;
        brush_preview_ui_state.present = nullptr;
        session_test::SessionTest::TearDown();
        stroke_images_uninstall();
        delete world;
    }
};

} // namespace

TEST(BrushPreviewRequest, SizeCapKindsAndPlacement)
{
    struct Case {
        u32 cursize;
        i32 scale;
        u32 size;
    } cases[] = {
        {500, 256, 400}, // a 50-pixel brush is previewed at 40 pixels at 100 %
        {300, 256, 300},
        {500, 512, 500},
        {900, 512, 800},
        {500, 128, 200},
        {500, 0, 0},
        {500, -5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(brush_preview_size(c.cursize, c.scale), c.size) << c.cursize << " " << c.scale;

    const u32 kinds[][2] = {{34, 13}, {35, 15}, {36, 13}, {38, 13}, {39, 27}, {40, 28}, {41, 27}, {43, 27},
                            {13, 13}, {16, 16}, {21, 21}};
    for (const auto& k : kinds) EXPECT_EQ(brush_preview_kind(k[0]), k[1]) << k[0];

    // The wave spans the width less a margin of 30 pixels at 100 % and swings
    // 4 pixels about the middle row.
    double x, y;
    brush_preview_place(200, 61, 256, &brush_preview_points[0], &x, &y);
    EXPECT_EQ(x, 30.0);
    EXPECT_EQ(y, 34.0);
    brush_preview_place(200, 61, 256, &brush_preview_points[10], &x, &y);
    EXPECT_EQ(x, 170.0);
    EXPECT_EQ(y, 26.0);
    brush_preview_place(200, 61, 512, &brush_preview_points[5], &x, &y);
    EXPECT_EQ(x, 100.0);
    EXPECT_EQ(y, 30.0);
}

TEST_F(PreviewWorld, TwoQuickChangesGiveOnePreviewWithTheStrokePainted)
{
    session_test::Gate g;
    ASSERT_EQ(session_queue_async([](Session* s) { ((session_test::Gate*)s->object)->pass(); }, nullptr, nullptr, 93,
                                  &g, nullptr, 0),
              0);
    ASSERT_TRUE(g.wait_entered());
    ASSERT_EQ(brush_preview_refresh(), 0);
    ASSERT_EQ(brush_preview_refresh(), 0);
    g.open();
    ASSERT_TRUE(session_test::pump_until([] { return g_presented >= 1; }));
    Sleep(50);
    session_drain_replies();
    EXPECT_EQ(g_presented.load(), 1);
    // The wave's middle is painted black over the grey canvas; away from it
    // the canvas stays grey.
    EXPECT_EQ(g_pixels[2] & 0xffffff, 0x808080u);
    EXPECT_EQ(g_pixels[0] & 0xffffff, 0x808080u);
    EXPECT_LT(g_pixels[1] & 0xff, 0x40u);
}

TEST_F(PreviewWorld, EraserPaintsOnBlackAndAHiddenPreviewPaintsNothing)
{
    g_tool = stroke_tool(KIND_ERASER, 80);
    ASSERT_EQ(brush_preview_refresh(), 0);
    ASSERT_TRUE(session_test::pump_until([] { return g_presented >= 1; }));
    EXPECT_EQ(g_pixels[2] & 0xffffff, 0u);          // the black fill
    // Erased down to the canvas grey (the sampled pixel sits a little off
    // the dab's centre line, so it keeps a trace of the black).
    EXPECT_GE(g_pixels[1] & 0xff, 0x78u);
    EXPECT_LE(g_pixels[1] & 0xff, 0x80u);

    brush_preview_ui_state.shown = 0;
    g_presented = 0;
    ASSERT_EQ(brush_preview_refresh(), 0);
    ASSERT_EQ(session_flush(), 0);
    Sleep(20);
    session_drain_replies();
    EXPECT_EQ(g_presented.load(), 0);
    // No brush tool: no request.
    g_tool.tool_class = 0;
    EXPECT_EQ(brush_preview_refresh(), -1);
}
