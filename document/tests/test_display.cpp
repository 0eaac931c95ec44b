// View refresh and its helpers: pushing coarse marks down, the refresh order
// with the view services, moving-content margins, view shifts, the view test
// box, and the tile spans of a quadrilateral.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "foundation/job.h"
#include "foundation/mem.h"

namespace {

// The service stubs append here in call order, so one vector comparison checks which services ran,
// in what order and with which arguments. It is global because the stubs are lambdas that capture
// nothing.
std::vector<std::string> g_calls;
// Row-major 2x2 matrix that the view_xform_vector stub multiplies shifts by.
double g_linear[4] = {1, 0, 0, 1};

// Builds a 1000 x 600 canvas on fresh tile and job pools for each test. Teardown runs in reverse,
// because the canvas has to go before the pools it was created on.
struct Display : ::testing::Test {
    Canvas* c = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(tilepool_init(), 0);
        ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
        CanvasCreateParams p = {};
        p.format.width = 1000;
        p.format.height = 600;
        p.format.resolution = 1857713;
        c = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        c->history_thumb_level = -1; // no history thumbnail: no thumb bits
        g_calls.clear();
        display_services = {};
    }
    void TearDown() override
    {
        // The service table outlives the test, so the stubs are dropped here, before the canvas is
        // destroyed with them still installed.
        display_services = {};
        canvas_destroy(&c);
        job_pool_stop();
        tilepool_term();
    }
    // Zeroes the flags on every level, so that exact comparisons see only the marks a test sets
    // itself.
    void clear_flags()
    {
        for (MipLevel* m : c->levels)
            for (i32 y = 0; y < m->flag_rows; y++)
                for (i32 x = 0; x < m->flag_columns; x++) m->tile_flags[y][x] = 0;
    }
};

TEST_F(Display, PushMarksCarryCoarseDirtyTilesDown)
{
    clear_flags();
    c->display_level = 2;
    c->levels[2]->tile_flags[1][2] = LEVEL_TILE_DIRTY; // level-2 pixels 64..96 x 32..64
    // A display mark without the dirty bit must not travel down: the tiles under column 3 are
    // expected to stay 0.
    c->levels[2]->tile_flags[1][3] = LEVEL_TILE_DISPLAY;
    const Rect all = c->rect;
    canvas_push_display_marks(c, &all);
    for (u32 L = 0; L < 2; L++) {
        const MipLevel* m = c->levels[L];
        // One coarse tile covers 2^k x 2^k tiles here. Level-2 tile (2, 1) becomes columns 8..11,
        // rows 4..7 at level 0 and columns 4..5, rows 2..3 at level 1.
        const i32 k = 2 - (i32)L;
        for (i32 y = 0; y < m->full_tiles_y; y++)
            for (i32 x = 0; x < m->full_tiles_x; x++) {
                const bool inside = (x >> k) == 2 && (y >> k) == 1;
                EXPECT_EQ(m->tile_flags[y][x], inside ? LEVEL_TILE_DIRTY : 0) << L << " " << x << "," << y;
            }
    }
    // At level 0 the display level has nothing finer to push to.
    clear_flags();
    c->display_level = 0;
    c->levels[0]->tile_flags[0][0] = LEVEL_TILE_DIRTY;
    canvas_push_display_marks(c, &all);
    EXPECT_EQ(c->levels[0]->tile_flags[0][1], 0);
}

TEST_F(Display, RefreshRendersTheDirtyRectAndUpdatesTheView)
{
    display_services.view_full_redraw = [](ViewRecord*) {
        g_calls.push_back("full?");
        return false;
    };
    display_services.view_take_change_bits = [](ViewRecord*, u32 bits) -> u32 {
        g_calls.push_back("bits " + std::to_string(bits));
        // Differs from the 3 passed in, so the rect call below shows that the returned bits are
        // the ones forwarded.
        return 0x10;
    };
    display_services.view_update_canvas_rect = [](ViewRecord*, const Rect* r, u32 bits) {
        g_calls.push_back(r ? "rect " + std::to_string(r->left) + " " + std::to_string(bits) : "overlays " + std::to_string(bits));
    };
    c->active_view = reinterpret_cast<ViewRecord*>(c); // any non-null record: the services only pass it on
    clear_flags();
    const Rect r = {40, 40, 90, 70};
    canvas_invalidate_rect(c, &r);
    c->change_bits = 3;
    // Tile (x, y) lands at view (32x, 32y), making view pixels equal canvas pixels.
    const double identity[6] = {0, 0, 32, 0, 0, 32};
    const Rect view = {0, 0, 1000, 600};
    canvas_set_view_mapping(c, 0, identity, &view, &view);
    canvas_refresh_views(c);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"full?", "bits 3", "rect 40 16"}));
    EXPECT_FALSE(c->dirty_valid);
    EXPECT_EQ(c->view_update_bits, 0);
    // Rendered directly: display bit gone, view bit set, dirty kept for the idle pass.
    EXPECT_EQ(c->levels[0]->tile_flags[1][1], LEVEL_TILE_DIRTY | LEVEL_TILE_VIEW);
    g_calls.clear();
    // With no dirty rect left, only the pending view bits remain: they go out with a null rect,
    // and the change bits are not asked for.
    c->view_update_bits = 4;
    canvas_refresh_views(c);
    EXPECT_EQ(g_calls, (std::vector<std::string>{"full?", "overlays 4"}));
    // A pending full redraw takes everything.
    display_services.view_full_redraw = [](ViewRecord*) { return true; };
    canvas_invalidate_rect(c, &r);
    canvas_refresh_views(c);
    EXPECT_FALSE(c->dirty_valid);
}

TEST_F(Display, ViewTestBoxLimitsTheDirectRender)
{
    clear_flags();
    // Tiles 32 view pixels apart, the view showing canvas pixels 0..100.
    const double mapping[6] = {0, 0, 32, 0, 0, 32};
    const Rect view = {0, 0, 100, 100};
    canvas_set_view_mapping(c, 0, mapping, &view, &view);
    // The box is the view widened by 17 on each side, one more than half the 32-pixel tile
    // spacing. A tile that only partly enters the view, such as column 3 at 96..128, still passes
    // by its centre.
    EXPECT_EQ(c->view_test_box[0], -17);
    EXPECT_EQ(c->view_test_box[2], 117);
    canvas_mark_level_tiles(c, &c->rect, 0, LEVEL_TILE_DISPLAY);
    canvas_render_view_area(c);
    const u8* row = c->levels[0]->tile_flags[0];
    // Centres at 16, 48, 80, 112 are inside; 144 is not (and lies outside the rect anyway).
    EXPECT_EQ(row[3], 0);
    EXPECT_EQ(row[4], LEVEL_TILE_DISPLAY);
    // Row 4 has its centre at y = 144, so the vertical limit is checked as well.
    EXPECT_EQ(c->levels[0]->tile_flags[4][0], LEVEL_TILE_DISPLAY);
}

TEST_F(Display, MarginsAndViewShifts)
{
    display_services.view_xform_vector = [](ViewRecord*, const double in[2], double out[2]) {
        out[0] = g_linear[0] * in[0] + g_linear[1] * in[1];
        out[1] = g_linear[2] * in[0] + g_linear[3] * in[1];
    };
    canvas_note_view_shift(c, 5, 5, false);
    EXPECT_FALSE(c->view_margins_valid) << "no view yet";
    c->active_view = reinterpret_cast<ViewRecord*>(c);
    g_linear[0] = 1.5, g_linear[1] = 0, g_linear[2] = 0, g_linear[3] = 1.5;
    canvas_note_view_shift(c, -3, 2, false);
    // The shift maps to (-4.5, 3). Negative x fills entry 0, taken up to 5, and positive y fills
    // entry 3.
    EXPECT_EQ(std::vector<i32>(c->view_margins, c->view_margins + 4), (std::vector<i32>{5, 0, 0, 3}));
    canvas_note_view_shift(c, -2, 4, false);
    // Now (-3, 6): each side keeps its larger value, so 5 stays and 3 grows to 6.
    EXPECT_EQ(std::vector<i32>(c->view_margins, c->view_margins + 4), (std::vector<i32>{5, 0, 0, 6}));
    canvas_note_view_shift(c, 3, 4, true);
    // With the flag true, direction is ignored: (4.5, 6) has length 7.5, and all four sides become
    // 8.
    EXPECT_EQ(std::vector<i32>(c->view_margins, c->view_margins + 4), (std::vector<i32>{8, 8, 8, 8}));
    EXPECT_TRUE(c->view_margins_valid);

    // Static, so the lambda can write to it without a capture.
    static i32 shifted[2];
    display_services.views_shift = [](Canvas*, i32 dx, i32 dy) { shifted[0] = dx, shifted[1] = dy; };
    display_services.view_origin = [](ViewRecord*, double o[2]) { o[0] = 400, o[1] = -120; };
    // The divisor is the canvas size less twice the shift: 1000 - 2 x 100 = 800 here, and 600 - 2
    // x 60 = 480 for the vertical call.
    canvas_shift_views(c, 100, 0, 7);
    EXPECT_EQ(shifted[0], 100); // rint(1000 / 800 x 400 - 400)
    EXPECT_EQ(shifted[1], 0);
    canvas_shift_views(c, 0, 60, 7);
    EXPECT_EQ(shifted[1], -30); // rint(600 / 480 x -120 + 120)
    // A last argument of 0 passes the shift through unscaled.
    canvas_shift_views(c, 7, 9, 0);
    EXPECT_EQ(shifted[0], 7);
    EXPECT_EQ(shifted[1], 9);
}

TEST_F(Display, QuadTileSpans)
{
    // An axis-aligned square from (10, 40) to (100, 70) at level 0, then at level 1.
    const double square[8] = {10, 40, 100, 40, 100, 70, 10, 70};
    // The result starts with the level, the row count and the tile bounds as left, top, right,
    // bottom, with right and bottom exclusive. One pair of first and last column per row follows,
    // both inclusive. The caller frees it with mem_free.
    i32* s = quad_tile_spans(square, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::vector<i32>(s, s + 6), (std::vector<i32>{0, 2, 0, 1, 4, 3}));
    EXPECT_EQ(std::vector<i32>(s + 6, s + 10), (std::vector<i32>{0, 3, 0, 3}));
    mem_free(s);
    s = quad_tile_spans(square, 1);
    ASSERT_NE(s, nullptr);
    // (5, 20) to (50, 35): rows 0 and 1, columns 0 to 1.
    EXPECT_EQ(std::vector<i32>(s, s + 6), (std::vector<i32>{1, 2, 0, 0, 2, 2}));
    EXPECT_EQ(std::vector<i32>(s + 6, s + 10), (std::vector<i32>{0, 1, 0, 1}));
    mem_free(s);
    // A diamond: the middle row is the widest.
    const double diamond[8] = {64, 0, 128, 64, 64, 128, 0, 64};
    s = quad_tile_spans(diamond, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[1], 4);
    // Row 0 spans x = 32..96 at its lower edge, hence columns 1..3. The right corner at x = 128
    // counts as column 4, while the bottom corner at y = 128 adds no fifth row.
    EXPECT_EQ(std::vector<i32>(s + 6, s + 14), (std::vector<i32>{1, 3, 0, 4, 0, 4, 1, 3}));
    mem_free(s);
}

} // namespace
