// Coverage contexts and row buffers, the surface sweep read as its
// consumers read it, and the coverage transfer curve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/da.h"
#include "foundation/dapool.h"
#include "foundation/err.h"
#include "support/vrscan.h"
#include "support/vrtest.h"

namespace {

bool da_unused(DA* da) { return !da || (da->partial.first == nullptr && da->full.first == nullptr); }

} // namespace

TEST(VRasterCover, ContextsAndRowBegin)
{
    VrScan s({10, 20, 200, 100}, 4);
    ASSERT_NE(s.c, nullptr);
    EXPECT_EQ(s.c->capacity, 0);
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    EXPECT_EQ(s.c->capacity, s.r->grid_width);
    u8* bitmap = s.c->unit_bitmap;
    // No wider than the capacity: nothing is allocated again.
    Rect small = {16, 20, 60, 60};
    VectorRasteriser* narrow = vraster_create(&small, 4, false);
    ASSERT_EQ(vraster_coverage_prepare(s.c, narrow), 0);
    EXPECT_EQ(s.c->unit_bitmap, bitmap);
    // A context of another unit size refuses the rasteriser.
    CoverageContext* other = vraster_coverage_create(5, false);
    EXPECT_EQ(vraster_coverage_prepare(other, s.r), -1);
    vraster_coverage_destroy(&other);
    EXPECT_EQ(other, nullptr);
    vraster_destroy(&narrow);

    // Nothing drawn: an empty column range at the grid's left.
    i32 x0 = -1, x1 = -1;
    EXPECT_EQ(vraster_row_begin(s.r, s.c, 2, &x0, &x1), nullptr);
    EXPECT_EQ(x0, s.r->grid_left);
    EXPECT_EQ(x1, s.r->grid_left);

    vrref_fill(s.r, vrref_rect(40, 30, 90, 70), VR_NON_ZERO, 3);
    EXPECT_NE(vraster_row_begin(s.r, s.c, 2, &x0, &x1), nullptr);
    EXPECT_EQ(x0, 2);
    EXPECT_EQ(x1, 6);
    EXPECT_EQ(vraster_row_begin(s.r, s.c, 0, nullptr, nullptr), nullptr); // above the grid
    EXPECT_EQ(vraster_row_begin(s.r, s.c, 7, nullptr, nullptr), nullptr); // below it
    // A failed rasteriser hands out no bucket.
    s.r->failed = 1;
    for (i32 y = s.r->grid_top; y < s.r->grid_bottom; y++) EXPECT_EQ(vraster_row_begin(s.r, s.c, y, &x0, &x1), nullptr);
    vraster_clear(s.r);
    vrref_fill(s.r, vrref_rect(40, 30, 90, 70), VR_NON_ZERO, 3);
    EXPECT_NE(vraster_row_begin(s.r, s.c, 2, &x0, &x1), nullptr);
}

// A context without piece lists runs the surface sweep only; asking it for
// a mask raises the abort.
TEST(VRasterCover, ContextWithoutListsRunsTheSurfaceSweepOnly)
{
    VrScan s({0, 0, 64, 64}, 4, false);
    EXPECT_EQ(s.c->rows, nullptr);
    vrref_fill(s.r, vrref_rect(2, 2, 6, 6), VR_NON_ZERO, 1);
    EXPECT_EQ(s.surface()[3 * 64 + 3], 0x4000);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    EXPECT_THROW(vraster_sweep_mask(s.r, s.c, 0, x0, x1, e, nullptr, nullptr), ErrAbort);
    vraster_row_end(s.r, s.c, x1 - x0);
}

// A pool that runs dry raises the abort in the middle of a sweep; row end
// and destroy still give every block back to the pool set.
TEST(VRasterCover, AbortMidSweepReleasesEverything)
{
    CoveragePoolSet set;
    ASSERT_EQ(vraster_poolset_init(&set, 4, false), 0);
    const Rect clip = {0, 0, 128, 64};
    VectorRasteriser* r = vraster_create(&clip, 4, false);
    std::vector<Vec2> zig;
    for (int k = 0; k < 60; k++) zig.push_back({4 + k * 2.0, k % 2 ? 60.0 : 3.0});
    vrref_fill(r, {zig}, VR_EVEN_ODD, 1);
    CoverageContext* c = vraster_coverage_create_shared(&set);
    ASSERT_EQ(vraster_coverage_prepare(c, r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(r, c, 1, &x0, &x1);
    ASSERT_NE(e, nullptr);
    vraster_sweep_mask(r, c, 1, x0, x1, e, nullptr, nullptr);
    u16 buf[256], before[256], uni;
    const int first = vraster_cell_mask16(r, c, 0, before, 16, &uni);
    c->piece_pool->refill = 0; // the next piece, crossing or path node fails
    dapool_trim(c->piece_pool, ~0ull);
    c->band_pool->refill = 0;
    dapool_trim(c->band_pool, ~0ull);
    EXPECT_THROW(
        {
            for (i32 u = 1; u < x1 - x0; u++) vraster_cell_mask16(r, c, u, buf, 16, &uni);
        },
        ErrAbort);
    vraster_row_end(r, c, x1 - x0);
    c->piece_pool->refill = c->band_pool->refill = 128;
    // The context still works after the aborted run.
    e = vraster_row_begin(r, c, 1, &x0, &x1);
    vraster_sweep_mask(r, c, 1, x0, x1, e, nullptr, nullptr);
    EXPECT_EQ(vraster_cell_mask16(r, c, 0, buf, 16, &uni), first);
    EXPECT_EQ(0, memcmp(buf, before, sizeof(buf)));
    vraster_row_end(r, c, x1 - x0);
    c->cell_pool->refill = 0;
    dapool_trim(c->cell_pool, ~0ull);
    e = vraster_row_begin(r, c, 1, &x0, &x1);
    EXPECT_THROW(vraster_sweep_surface(r, c, 1, x0, x1, e, nullptr, nullptr), ErrAbort);
    vraster_coverage_destroy(&c);
    EXPECT_TRUE(da_unused(set.piece_da));
    EXPECT_TRUE(da_unused(set.band_da));
    EXPECT_TRUE(da_unused(set.cell_da));
    EXPECT_TRUE(da_unused(set.list_da));
    vraster_poolset_term(&set);
    vraster_destroy(&r);
}

// Squares read through the cells: full inside, empty outside in either
// direction; half coverage in the columns a half-pixel edge passes through.
TEST(VRasterSurface, SquaresThroughTheTransferTable)
{
    for (bool reverse : {false, true}) {
        VrScan s({0, 0, 16, 16}, 4);
        vrref_fill(s.r, vrref_rect(2, 2, 6, 6, reverse), VR_NON_ZERO, 1);
        const std::vector<u16> m = s.surface();
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                EXPECT_EQ(m[y * 16 + x], x >= 2 && x < 6 && y >= 2 && y < 6 ? 0x4000 : 0) << x << "," << y;
    }
    u16 linear[1024], builtin[1024];
    vraster_coverage_curve(linear, 0);
    vraster_coverage_curve(builtin, 256);
    for (const u16* table : {linear, builtin}) {
        VrScan s({0, 0, 16, 16}, 4);
        vrref_fill(s.r, vrref_rect(2.5, 2, 6.5, 6), VR_NON_ZERO, 1);
        const std::vector<u16> m = s.surface(table);
        const u16 half = table == linear ? 0x2000 : builtin[512];
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const bool in = y >= 2 && y < 6;
                const u16 want = !in ? 0 : (x == 2 || x == 6 ? half : (x > 2 && x < 6 ? 0x4000 : 0));
                EXPECT_EQ(m[y * 16 + x], want) << x << "," << y;
            }
    }
    EXPECT_EQ(builtin[512], 5540);
}

// One run takes the edges with the first edge's fill mode and paint value:
// overlapping squares of one paint saturate (or cancel when opposed), two
// paints make two runs that report their own values.
TEST(VRasterSurface, RunsAndWindings)
{
    {
        VrScan s({0, 0, 32, 32}, 4);
        Contours two = vrref_rect(2, 2, 20, 20);
        two.push_back(vrref_rect(10, 10, 28, 28)[0]);
        vrref_fill(s.r, two, VR_EVEN_ODD, 1); // the surface sweep ignores the mask
        EXPECT_EQ(s.surface()[15 * 32 + 15], 0x4000);
    }
    {
        VrScan s({0, 0, 32, 32}, 4);
        Contours two = vrref_rect(2, 2, 20, 20);
        two.push_back(vrref_rect(10, 10, 28, 28, true)[0]);
        vrref_fill(s.r, two, VR_NON_ZERO, 1);
        const std::vector<u16> m = s.surface();
        EXPECT_EQ(m[15 * 32 + 15], 0);
        EXPECT_EQ(m[5 * 32 + 5], 0x4000);
        EXPECT_EQ(m[25 * 32 + 25], 0x4000);
    }
    VrScan s({0, 0, 32, 32}, 4);
    vrref_fill(s.r, vrref_rect(2, 2, 10, 10), VR_NON_ZERO, 11);
    vraster_path_begin(s.r);
    const Vec2 a = {12, 2}, b = {20, 2}, c = {20, 10}, d = {12, 10};
    vraster_move_to(s.r, &a);
    vraster_line_to(s.r, 0, 0, &b);
    vraster_line_to(s.r, 0, 0, &c);
    vraster_line_to(s.r, 0, 0, &d);
    vraster_close_subpath(s.r, 0, 0);
    vraster_path_fill(s.r, VR_NON_ZERO, 1, 22);
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    std::vector<std::pair<int, int>> runs;
    while (e) {
        u8 mode = 9;
        i32 paint = 0;
        e = vraster_sweep_surface(s.r, s.c, 0, x0, x1, e, &mode, &paint);
        runs.push_back({mode, paint});
        vraster_row_end(s.r, s.c, x1 - x0);
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0], std::make_pair(0, 11));
    EXPECT_EQ(runs[1], std::make_pair(1, 22));
}

// Contributions that cancel inside a unit leave it without buffers; a
// rectangle entry is passed over.
TEST(VRasterSurface, CancellingUnitsAndRectangleEntries)
{
    VrScan s({0, 0, 64, 16}, 4);
    const Rect tag = {0, 0, 8, 8};
    vraster_add_rect_entry(s.r, &tag, 0x40);
    // Two vertical edges on the same line in opposite directions.
    vrref_fill(s.r, {{{20.5, 2}, {20.5, 12}, {20.5, 2}}}, VR_NON_ZERO, 1);
    vrref_fill(s.r, vrref_rect(40, 2, 44, 6), VR_NON_ZERO, 2);
    ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
    i32 x0, x1;
    BucketEntry* e = vraster_row_begin(s.r, s.c, 0, &x0, &x1);
    ASSERT_TRUE(e && vraster_entry_is_rect(e));
    EXPECT_EQ(vraster_entry_tag(e), 0x40u);
    BucketEntry* next = vraster_sweep_surface(s.r, s.c, 0, x0, x1, e, nullptr, nullptr);
    EXPECT_EQ(next, e->next);
    vraster_row_end(s.r, s.c, x1 - x0);
    i32 paint = 0;
    next = vraster_sweep_surface(s.r, s.c, 0, x0, x1, next, nullptr, &paint);
    EXPECT_EQ(paint, 1);
    for (i32 u = 0; u < x1 - x0; u++) EXPECT_FALSE(vraster_unit_has_cells(s.c, u)) << u;
    vraster_row_end(s.r, s.c, x1 - x0);
    vraster_sweep_surface(s.r, s.c, 0, x0, x1, next, nullptr, &paint);
    EXPECT_EQ(paint, 2);
    EXPECT_TRUE(vraster_unit_has_cells(s.c, 2));
    vraster_row_end(s.r, s.c, x1 - x0);
}

// The cells against the test accumulator of the inserted edges, for random
// curved paths, strokes and shapes: the signed sums agree to 16.16 rounding.
TEST(VRasterSurface, CellsMatchTheAccumulator)
{
    u64 seed = 99;
    auto rnd = [&]() {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(seed >> 11) / 9007199254740992.0;
    };
    for (int round = 0; round < 40; round++) {
        const int shift = round % 6;
        VrScan s({-20 + round, 7, 180 + round, 150}, shift);
        vraster_path_begin(s.r);
        Vec2 p = {rnd() * 200 - 20, rnd() * 160};
        vraster_move_to(s.r, &p);
        for (int k = 0; k < 6; k++) {
            const Vec2 c1 = {rnd() * 220 - 30, rnd() * 170}, c2 = {rnd() * 220 - 30, rnd() * 170},
                       e = {rnd() * 220 - 30, rnd() * 170};
            if (k % 2)
                vraster_bezier_to(s.r, 0, 0, &c1, &c2, &e);
            else
                vraster_line_to(s.r, (float)(rnd() * 6), 1, &e);
        }
        vraster_close_subpath(s.r, 0, 0);
        if (round % 3 == 2)
            vraster_path_stroke(s.r, 2.5f, 1.5f, 1);
        else
            vraster_path_fill(s.r, VR_NON_ZERO, 0, 1);
        vraster_path_discard(s.r);
        ASSERT_EQ(vraster_coverage_prepare(s.c, s.r), 0);
        const std::vector<double> v = vrscan_surface_signed(s.r, s.c);
        const std::vector<double> acc = vrtest_coverage(s.r);
        ASSERT_EQ(v.size(), acc.size());
        double worst = 0;
        for (size_t i = 0; i < v.size(); i++) worst = std::fmax(worst, std::fabs(v[i] + acc[i]));
        EXPECT_LT(worst, 1.0 / 1024) << "round " << round;
    }
}

TEST(VRasterSurface, TransferCurve)
{
    u16 t0[1024], t256[1024], t[1024];
    vraster_coverage_curve(t0, 0);
    vraster_coverage_curve(t256, 256);
    for (int i = 0; i < 1024; i++) {
        EXPECT_EQ(t0[i], 16 * i);
        EXPECT_EQ(t256[i], vraster_builtin_curve[i]);
    }
    vraster_coverage_curve(t, 300);
    EXPECT_EQ(0, memcmp(t, t256, sizeof(t)));
    vraster_coverage_curve(t, -5);
    EXPECT_EQ(0, memcmp(t, t0, sizeof(t)));
    // The built-in curve: the listed rows, monotone, its step first above
    // the linear step of 16 at 837.
    const int rows[][2] = {{0, 0},       {64, 678},     {128, 1359},   {192, 2041},   {256, 2728},   {320, 3420},
                           {384, 4118},  {448, 4825},   {512, 5540},   {576, 6266},   {640, 7004},   {704, 7754},
                           {768, 8519},  {800, 8917},   {832, 9377},   {864, 9956},   {896, 10713},  {928, 11704},
                           {960, 12990}, {992, 14594},  {1008, 15477}, {1016, 15929}, {1023, 16327}};
    for (const auto& row : rows) EXPECT_EQ(vraster_builtin_curve[row[0]], row[1]) << row[0];
    int first_steep = -1;
    for (int i = 1; i < 1024; i++) {
        EXPECT_GE(vraster_builtin_curve[i], vraster_builtin_curve[i - 1]);
        if (first_steep < 0 && vraster_builtin_curve[i] - vraster_builtin_curve[i - 1] > 16) first_steep = i;
    }
    EXPECT_EQ(first_steep, 837);
    // Half strength lies between the two.
    vraster_coverage_curve(t, 128);
    EXPECT_EQ(t[512], 16 * 512 + ((5540 - 16 * 512) * 128 >> 8));

    u16 values[] = {0x4000, 0x2000, 0x7FFF, 0x3FFF, 0, 17};
    vraster_apply_coverage_curve(values, 6, t256);
    EXPECT_EQ(values[0], 0x4000);
    EXPECT_EQ(values[1], t256[512]);
    EXPECT_EQ(values[2], 0x4000);
    EXPECT_EQ(values[3], t256[1023]);
    EXPECT_EQ(values[4], 0);
    EXPECT_EQ(values[5], t256[1]);

    EXPECT_EQ(vraster_curve_strength_for_colour(1, 1, 1), 0);
    EXPECT_EQ(vraster_curve_strength_for_colour(0, 0, 0), 256);
    EXPECT_EQ(vraster_curve_strength_for_colour(1, 0, 0), 256 - 77);
}
