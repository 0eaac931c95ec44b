/*
 * Records simple shapes on small 32-bit surfaces and checks the pixels, the gradient table and the
 * refusals. The usual order is painter_begin, then a path, a fill or stroke and a discard for each
 * shape, then painter_composite, which brings the recorded shapes into the pixels, and
 * painter_end, which forgets them. The surface carries this state from call to call. Compositing
 * works in cells of 16 by 16 pixels, so a surface's size decides how much of it can be painted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/mem.h"
#include "raster/gradient.h"
#include "raster/vraster.h"
#include "toolkit/painter.h"

namespace {

// Neither zero nor opaque, so a pixel left alone cannot pass for a painted one.
const u32 sentinel = 0x12345678;

struct Canvas {
    Surface* s;
    // Runs for each canvas, so mem_init must return 0 on repeated calls too. The canvas owns its
    // surface, so loops over several canvases take pointers.
    Canvas(int w, int h, u32 fill = sentinel)
    {
        EXPECT_EQ(mem_init(), 0);
        s = surface_create(SURFACE_MEMORY, 32, w, h);
        surface_fill_xywh(s, 0, 0, w, h, fill);
    }
    ~Canvas() { surface_destroy(&s); }
    u32 at(i32 x, i32 y) const
    {
        u32 v;
        memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
        return v;
    }
    // Copies row by row to drop any padding in the stride, so canvases of one size compare with
    // ==.
    std::vector<u32> pixels() const
    {
        std::vector<u32> out((size_t)s->width * s->height);
        for (i32 y = 0; y < s->height; y++) memcpy(&out[(size_t)y * s->width], s->pixels + (size_t)y * s->stride, (size_t)s->width * 4);
        return out;
    }
};

void rect_path(Surface* s, double x0, double y0, double x1, double y1)
{
    const Vec2 p[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    painter_path_begin(s);
    painter_move_to(s, &p[0]);
    for (int i = 1; i < 4; i++) painter_line_to(s, 0, 0, &p[i]);
    painter_close(s, 0, 0);
}

// With mode 0 paint is a colour, with mode 1 an index from painter_add_gradient. The path can go
// right after the fill, which has recorded the shape for the later composite.
void fill_rect(Surface* s, double x0, double y0, double x1, double y1, u8 mode, i32 paint)
{
    rect_path(s, x0, y0, x1, y1);
    painter_fill(s, VR_NON_ZERO, mode, paint);
    painter_path_discard(s);
}

TEST(Painter, DrawsOnlyWholeCellsInsideTheSurface)
{
    Canvas c(40, 24);
    ASSERT_NE(painter_begin(c.s, nullptr), nullptr);
    // The rectangle overhangs all four sides, so only the cells limit the result: 40 columns hold
    // 2 whole cells (32 pixels), 24 rows hold 1 (16 pixels).
    fill_rect(c.s, -10, -10, 60, 60, 0, 0x00FF0000);
    painter_composite(c.s, 256, 0, 0);
    for (i32 y = 0; y < 24; y++)
        for (i32 x = 0; x < 40; x++)
            ASSERT_EQ(c.at(x, y), x < 32 && y < 16 ? 0xFFFF0000u : sentinel) << x << "," << y;
    painter_end(c.s);
}

TEST(Painter, ClipAndCellPlacement)
{
    Canvas c(48, 48, 0);
    // Left 8 and bottom 40 fall inside cells and still cut at the exact pixel; top -5 and right
    // 100 lie off the surface. Cells count from the surface's corner, not the clip's: 48 is 3
    // whole cells, so columns 8 to 47 are all painted.
    const Rect clip = {8, -5, 100, 40};
    ASSERT_NE(painter_begin(c.s, &clip), nullptr);
    fill_rect(c.s, 0, 0, 48, 48, 0, 0x0000FF);
    fill_rect(c.s, 20, 4, 28, 12, 0, 0x00FF00); // later paths paint over earlier ones
    painter_composite(c.s, 256, 0, 0);
    for (i32 y = 0; y < 48; y++)
        for (i32 x = 0; x < 48; x++) {
            u32 want = 0;
            if (x >= 8 && y < 40) want = (x >= 20 && x < 28 && y >= 4 && y < 12) ? 0xFF00FF00u : 0xFF0000FFu;
            ASSERT_EQ(c.at(x, y), want) << x << "," << y;
        }
    // painter_end clears the paths: another composite draws nothing new.
    painter_end(c.s);
    // Wipes the blue at (20, 20), so a path that outlived painter_end would show there.
    surface_fill_xywh(c.s, 0, 0, 48, 48, 0);
    painter_composite(c.s, 256, 0, 0);
    EXPECT_EQ(c.at(20, 20), 0u);
}

TEST(Painter, AlphaRuleOpacityAndStrength)
{
    Canvas keep(16, 16, 0), opaque(16, 16, 0), half(16, 16, 0);
    for (Canvas* c : {&keep, &opaque, &half}) {
        ASSERT_NE(painter_begin(c->s, nullptr), nullptr);
        fill_rect(c->s, 2, 2, 14, 14, 0, 0x00FFFFFF); // alpha byte 0
    }
    painter_composite(keep.s, 256, 0, PAINTER_KEEP_ALPHA);
    painter_composite(opaque.s, 256, 0, 0);
    // Full opacity is 256, so this is half: 255 * 128 / 256 = 127.5, hence the tolerance of 1
    // below.
    painter_composite(half.s, 128, 0, 0);
    EXPECT_EQ(opaque.at(8, 8), 0xFFFFFFFFu); // OR-ed opaque
    EXPECT_EQ(keep.at(8, 8), 0x00FFFFFFu);   // kept: a premultiplied colour added over black
    EXPECT_NEAR((double)(half.at(8, 8) >> 24), 128, 1);
    EXPECT_NEAR((double)(half.at(8, 8) & 0xFF), 128, 1);

    // Strength above 256 acts as 256; the curve changes partial coverage.
    std::vector<std::vector<u32>> results;
    for (int strength : {300, 256, 0}) {
        Canvas c(32, 32, 0);
        ASSERT_NE(painter_begin(c.s, nullptr), nullptr);
        // Slanted edges cut through pixels; a rectangle on whole coordinates would have no partial
        // coverage for the curve to change.
        const Vec2 a = {1, 1}, b = {31, 5}, d = {4, 30};
        painter_path_begin(c.s);
        painter_move_to(c.s, &a);
        painter_line_to(c.s, 0, 0, &b);
        painter_line_to(c.s, 0, 0, &d);
        painter_close(c.s, 0, 0);
        painter_fill(c.s, VR_NON_ZERO, 0, 0xFFFFFF);
        painter_composite(c.s, 256, strength, 0);
        results.push_back(c.pixels());
    }
    EXPECT_EQ(results[0], results[1]);
    EXPECT_NE(results[1], results[2]);
}

TEST(Painter, GradientsRegisterUpToSevenWithOpaqueRamps)
{
    Canvas c(32, 16, 0);
    ASSERT_NE(painter_begin(c.s, nullptr), nullptr);
    // The first element is the number of stops. In the stored ramp each alpha becomes FF, even
    // that of 0x80445566, and the last colour is repeated, so it holds ramp_count + 1 entries.
    const u32 stops[4] = {3, 0x00112233, 0x80445566, 0x00778899};
    const Vec2 p1 = {0, 0}, p2 = {32, 0};
    for (int i = 0; i < 7; i++) EXPECT_EQ(painter_add_gradient(c.s, i % 3, &p1, &p2, stops), i);
    EXPECT_EQ(painter_add_gradient(c.s, 0, &p1, &p2, stops), -1); // the eighth
    const Gradient* g = c.s->gradients->list[0];
    ASSERT_EQ(g->ramp_count, 3u);
    EXPECT_EQ(std::vector<u32>(g->ramp, g->ramp + 4), (std::vector<u32>{0xFF112233, 0xFF445566, 0xFF778899, 0xFF778899}));
    EXPECT_EQ(painter_add_gradient(c.s, 5, &p1, &p2, stops), -1); // unknown kind
    painter_end(c.s);
    // The table itself outlives painter_end with a count of 0, so the next gradient gets index 0
    // again.
    EXPECT_EQ(c.s->gradients->count, 0u);

    // A linear ramp black to white along x; an unregistered index draws nothing.
    ASSERT_NE(painter_begin(c.s, nullptr), nullptr);
    const u32 grey[3] = {2, 0x000000, 0xFFFFFF};
    ASSERT_EQ(painter_add_gradient(c.s, 0, &p1, &p2, grey), 0);
    fill_rect(c.s, 0, 0, 32, 16, 1, 0);
    fill_rect(c.s, 0, 8, 32, 16, 1, 5);
    painter_composite(c.s, 256, 0, 0);
    u32 last = 0;
    for (i32 x = 0; x < 32; x++) {
        const u32 v = c.at(x, 4) & 0xFF;
        EXPECT_GE(v, last);
        EXPECT_EQ(c.at(x, 4) >> 24, 0xFFu);
        EXPECT_EQ(c.at(x, 12), c.at(x, 4)); // the second path was skipped
        last = v;
    }
    EXPECT_LE(c.at(0, 4) & 0xFF, 8u);
    EXPECT_GE(c.at(31, 4) & 0xFF, 240u);
    painter_end(c.s);
}

TEST(Painter, EdgesVariantResolvesCellsExactly)
{
    Canvas surface_way(64, 32, 0), edges_way(64, 32, 0);
    for (Canvas* c : {&surface_way, &edges_way}) {
        ASSERT_NE(painter_begin(c->s, nullptr), nullptr);
        // Whole-number edges leave each pixel fully covered or empty, so the two ways can be
        // compared for equality.
        fill_rect(c->s, 3, 2, 60, 29, 0, (i32)0xFF2040C0);
        painter_composite(c->s, 256, 0, c == &edges_way ? PAINTER_EDGES : 0);
        painter_end(c->s);
    }
    // Whole pixels inside, whole cells without pieces (filled by the carried
    // colour) and the untouched outside agree between the two ways.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 64; x++) ASSERT_EQ(edges_way.at(x, y), surface_way.at(x, y)) << x << "," << y;
    // Two blank canvases would also be equal; this pins a painted colour.
    EXPECT_EQ(edges_way.at(30, 20), 0xFF2040C0u);
}

TEST(Painter, StrokesAndCurves)
{
    Canvas c(64, 64, 0);
    ASSERT_NE(painter_begin(c.s, nullptr), nullptr);
    // At its half the curve is at x = (8 + 3*20 + 3*44 + 56) / 8 = 32 and y = (32 + 0 + 3*64 + 32)
    // / 8 = 32.
    const Vec2 a = {8, 32}, c1 = {20, 0}, c2 = {44, 64}, e = {56, 32};
    painter_path_begin(c.s);
    painter_move_to(c.s, &a);
    painter_bezier_to(c.s, 0, 0, &c1, &c2, &e);
    painter_stroke(c.s, 2, 2, 0xFFFFFF);
    painter_path_discard(c.s);
    const Vec2 s = {10, 60}, t = {30, 60};
    painter_path_begin(c.s);
    painter_move_to(c.s, &s);
    // The chord from x 10 to 30 is twice the radius, so this is half a circle around (20, 60) that
    // rises to y = 50.
    painter_arc_to(c.s, 10, 10, 0, 0, 1, &t);
    painter_close(c.s, 0, 0);
    painter_fill(c.s, VR_NON_ZERO, 0, 0x00FF00);
    painter_path_discard(c.s);
    painter_composite(c.s, 256, 0, 0);
    EXPECT_GT(c.at(32, 32) & 0xFF, 0x80u); // the curve passes the middle
    EXPECT_EQ(c.at(32, 10), 0u);
    EXPECT_EQ(c.at(20, 55), 0xFF00FF00u); // inside the half disc above the chord
    EXPECT_EQ(c.at(20, 62), 0u);
    painter_end(c.s);
}

TEST(Painter, NeedsPixels)
{
    Surface* dc_only = surface_create(SURFACE_COMPATIBLE, 32, 32, 32);
    ASSERT_NE(dc_only, nullptr);
    EXPECT_EQ(painter_begin(dc_only, nullptr), nullptr);
    // painter_begin refused this surface, so composite and end must also cope without a successful
    // begin.
    painter_composite(dc_only, 256, 0, 0); // nothing, no crash
    painter_end(dc_only);
    surface_destroy(&dc_only);
    EXPECT_EQ(painter_begin(nullptr, nullptr), nullptr);
}

} // namespace
