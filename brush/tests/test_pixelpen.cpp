#include <gtest/gtest.h>

#include "brush/pixelpen.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include <cmath>
#include <set>
#include <utility>

namespace {

using Pixel = std::pair<i32, i32>;
std::set<Pixel> g_visited;

// The pixel pens' emit hook, noting the pixel of every dab it makes.
void recording_emit(BrushStroke* s, StrokeCopy* c, DabShapeState* st, DabList* pending, const StrokeSample* smp)
{
    const i32 before = pending->count;
    pixel_dab_emit(s, c, st, pending, smp);
    if (pending->count > before)
        g_visited.insert({(i32)std::floor(pending->last->centre_x), (i32)std::floor(pending->last->centre_y)});
}

// Pixels of the layer with any alpha, over the canvas.
std::set<Pixel> painted(const Layer* layer, i32 w, i32 h)
{
    std::set<Pixel> out;
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++)
            if (tilegrid_read_pixel(layer->levels[0], x, y) >> 48) out.insert({x, y});
    return out;
}

// A one-pixel pen stroke through the points; returns the painted pixels and
// fills g_visited with the pixels of the dabs made.
std::set<Pixel> pen_stroke(const std::vector<PenSample>& path, bool pressure, i32 workers = 0)
{
    StrokeWorld w(workers);
    StrokeCanvas sc(128, 96);
    ToolRecord tool = stroke_tool(KIND_PIXEL_PEN, 10);
    tool.brush.szprsf = pressure;
    g_visited.clear();
    StrokeDrive d(sc.c, tool, path[0]);
    d.step({path[0]});
    d.stroke->dab_emit = recording_emit;
    g_visited.insert({(i32)std::floor(path[0].x), (i32)std::floor(path[0].y)});
    for (size_t i = 1; i < path.size(); i++) d.step({path[i]});
    d.end();
    EXPECT_FALSE(d.failed());
    return painted(sc.layer, 128, 96);
}

std::vector<PenSample> line(double x0, double y0, double x1, double y1, int n)
{
    std::vector<PenSample> out;
    for (int i = 0; i <= n; i++)
        out.push_back(pen_at(x0 + (x1 - x0) * i / n, y0 + (y1 - y0) * i / n, 0.2 + 0.6 * i / n));
    return out;
}

} // namespace

// A one-pixel pen paints exactly the pixels whose centres the stepping
// visits: along a row every column once, and along slanted and curved paths
// the visited pixels, no more and no fewer, with or without pressure.
TEST(PixelPen, SizeOnePaintsExactlyTheVisitedPixels)
{
    for (bool pressure : {true, false}) {
        SCOPED_TRACE(pressure);
        const std::set<Pixel> row = pen_stroke(line(2.5, 10.3, 40.7, 10.3, 9), pressure);
        EXPECT_EQ(row, g_visited);
        std::set<Pixel> want;
        for (i32 x = 2; x <= 40; x++) want.insert({x, 10});
        EXPECT_EQ(row, want);

        const std::set<Pixel> slant = pen_stroke(line(3.2, 3.7, 90.1, 61.9, 13), pressure);
        EXPECT_EQ(slant, g_visited);
        // No column skipped on the way (the last pixel centre passed is 89.5).
        for (i32 x = 3; x <= 89; x++) {
            bool any = false;
            for (const Pixel& p : slant) any |= p.first == x;
            EXPECT_TRUE(any) << x;
        }

        std::vector<PenSample> curve;
        for (const PenSample& p : recorded_path) curve.push_back(pen_at(p.x * 0.5, p.y * 0.5, p.pressure));
        EXPECT_EQ(pen_stroke(curve, pressure), g_visited);
    }
}

// The pixels of a pixel-pen stroke do not depend on the worker count.
TEST(PixelPen, SamePixelsOnAnyWorkerCount)
{
    std::vector<PenSample> curve;
    for (const PenSample& p : recorded_path) curve.push_back(pen_at(p.x * 0.5, p.y * 0.4, p.pressure));
    const std::set<Pixel> one = pen_stroke(curve, true, 1);
    for (i32 n : {2, 3, 8}) EXPECT_EQ(pen_stroke(curve, true, n), one) << n;
}

// The Pixel Art Pen paints its pixels at the tool's opacity (of 255): half
// of it gives half the alpha of a full one, on the same pixels.
TEST(PixelPen, PaintsAtTheToolsOpacity)
{
    StrokeWorld w(0);
    std::vector<u64> alpha[2];
    const u32 opacity[2] = {255, 128};
    for (int k = 0; k < 2; k++) {
        StrokeCanvas sc(64, 48);
        ToolRecord tool = stroke_tool(KIND_PIXEL_PEN, 30);
        tool.brush.opacity = opacity[k];
        StrokeDrive d(sc.c, tool, pen_at(5.5, 20.5, 0.8));
        d.step({pen_at(20.5, 20.5, 0.8), pen_at(40.5, 24.5, 0.8)});
        d.end();
        EXPECT_FALSE(d.failed());
        for (i32 y = 0; y < 48; y++)
            for (i32 x = 0; x < 64; x++) alpha[k].push_back(tilegrid_read_pixel(sc.layer->levels[0], x, y) >> 48);
    }
    i32 painted = 0;
    for (size_t i = 0; i < alpha[0].size(); i++) {
        EXPECT_EQ(alpha[1][i] != 0, alpha[0][i] != 0) << i;
        if (!alpha[0][i]) continue;
        painted++;
        EXPECT_EQ(alpha[0][i], 0x4000u) << i;
        EXPECT_NEAR((double)alpha[1][i], 0x4000 * 128.0 / 255.0, 2.0) << i;
    }
    EXPECT_GT(painted, 40);
}

// A disc over the whole tile keeps the coverage solid (no block); a disc
// edge renders hard 0 / 0x4000 coverage by pixel centre.
TEST(PixelPen, TilePaintAliasedDiscs)
{
    EngineScope e;
    PassFixture f(64, 64);
    const Rect tile = {0, 0, 32, 32};
    const u64 free_before = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    DabNode* big = round_dab(f.copy(), 16, 16, 0, 30);
    set_batch(f.copy(), {big});
    u8 out = 0;
    u64 cover = 0, deferred = 0, bin = 0;
    u32 flags = pixel_tile_paint(0, &tile, f.stroke(), f.copy(), brush_work_record(0), 0, &out, &cover, &deferred, &bin);
    EXPECT_EQ(flags, COVER_SOLID);
    EXPECT_EQ((u16)cover, 0x4000);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), free_before);

    DabNode* small = round_dab(f.copy(), 10.5, 10.5, 0, 1.5);
    set_batch(f.copy(), {small});
    out = 0;
    cover = 0;
    flags = pixel_tile_paint(0, &tile, f.stroke(), f.copy(), brush_work_record(0), 0, &out, &cover, &deferred, &bin);
    ASSERT_EQ(flags, COVER_OWN);
    const u16* c = (const u16*)(uintptr_t)cover;
    for (i32 y = 7; y < 14; y++)
        for (i32 x = 7; x < 14; x++) {
            const double dx = x + 0.5 - 10.5, dy = y + 0.5 - 10.5;
            EXPECT_EQ(c[y * 32 + x], dx * dx + dy * dy <= 2.25 ? 0x4000 : 0) << x << "," << y;
        }
    pf_mono16.tile_free(0, (void*)(uintptr_t)cover);
}

TEST(PixelPen, SnapToThePixelGrid)
{
    TestStroke t(5.0);
    float pos[2], r;
    Rect b;
    t.stroke.snap_pixel_centre = 1;
    dab_snap_pixel(&t.stroke, 10.3, 4.9, 2.2, pos, &r, &b);
    EXPECT_EQ(pos[0], 10.5f);
    EXPECT_EQ(pos[1], 4.5f);
    EXPECT_EQ(r, 3.5f); // ceil(5.4) = 6, made odd
    EXPECT_EQ(b.left, 7);
    EXPECT_EQ(b.right, 14);
    t.stroke.snap_pixel_centre = 0;
    dab_snap_pixel(&t.stroke, 10.3, 4.9, 2.2, pos, &r, &b);
    EXPECT_EQ(pos[0], 10.3f);
    EXPECT_EQ(r, 2.5f); // ceil(4.4) = 5
}

// Region helpers: a uniform region reports its value; a mixed one is read
// into the buffer, and the work buffer is multiplied by either.
TEST(PixelPen, RegionUniformAndRead)
{
    EngineScope e;
    PassFixture f(96, 64);
    TileGrid* sel = f.add_selection();
    BrushWorkRecord* w = brush_work_record(0);
    w->left = 36, w->top = 4, w->right = 60, w->bottom = 30;
    const Rect r = {36, 4, 60, 30};
    u64 v = 7;
    EXPECT_TRUE(tile_region_uniform(w, sel, &v));
    EXPECT_EQ(v, 0u);
    u16 buf[24 * 26];
    EXPECT_EQ(tile_region_read(f.stroke(), w, sel, buf, &v), 2);
    // Tile (1, 0) becomes a block with one value set.
    u16* block = (u16*)pf_mono16.tile_alloc(0);
    ASSERT_NE(block, nullptr);
    for (i32 i = 0; i < 1024; i++) block[i] = 0;
    block[10 * 32 + (40 & 31)] = 0x2000;
    tilegrid_row_need(sel, 0);
    sel->slot_plane[0][1] = (u64)(uintptr_t)block;
    tilegrid_row_need(sel, 0);
    sel->flag_plane[0][1] = TILE_BLOCK;
    EXPECT_FALSE(tile_region_uniform(w, sel, &v));
    EXPECT_EQ(tile_region_read(f.stroke(), w, sel, buf, &v), 1);
    EXPECT_EQ(buf[(10 - 4) * 24 + (40 - 36)], 0x2000);
    EXPECT_EQ(buf[0], 0);
    for (i32 i = 0; i < 1024; i++) w->coverage[i] = 0x4000;
    work_mul_region(w, &r, 1, buf, 0);
    EXPECT_EQ(w->coverage[10 * 32 + (40 & 31)], 0x2000);
    EXPECT_EQ(w->coverage[11 * 32 + (40 & 31)], 0);
    work_mul_region(w, &r, 0, buf, 0x2000);
    EXPECT_EQ(w->coverage[10 * 32 + (40 & 31)], 0x1000);
}
