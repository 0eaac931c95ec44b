// Fill distance field against exact nearest-wall offsets.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pixel/distfield.h"
#include "pixel/tests/support/pixtest.h"
#include "pixel/unitbits.h"

namespace {

// Builds wall bitmaps, runs the distance-field build on them and checks each stored offset against
// brute-force answers. Field owns the buffers: walls go in through add_wall, build fills the
// field, and distfield_within_radius then turns the field into a one-bit mask. The accessors are
// meaningful only after those steps, in that order. Single walls must be exact, ties follow a
// fixed rule, and crowded scenes may differ slightly from the true nearest wall. MX and MY are the
// margins in pixels around the 256 x 256 tile where walls still count.
const int MY = 64, MX = 64;

struct Field {
    PixBuf walls{(size_t)(256 + 2 * MY + 8) * 48};
    PixBuf field{(size_t)(272 + 2) * DISTFIELD_ROW};
    PixBuf work{(size_t)(256 + 2 * MX) * sizeof(DistVec)};
    PixBuf bits{(size_t)(260 + 4) * 48};
    std::vector<std::pair<int, int>> wall_list;

    // Address of pixel (0, 0). Rows are 48 bytes, so the 8 bytes before it hold x = -64..-1, and
    // MY + 4 rows lie above it.
    u8* wall_unit() const { return walls.bytes() + (MY + 4) * 48 + 8; }
    // Nine rows precede row 0, which leaves room for the tests to read from y = -8.
    i8* field_unit() const { return (i8*)field.bytes() + 9 * DISTFIELD_ROW + 64; }
    u8* bits_unit() const { return bits.bytes() + 3 * 48 + 8; }
    // Coordinates may be negative: x = -40 gives byte -5, bit 0. x must stay in -64..319 to remain
    // in its own row.
    void add_wall(int x, int y)
    {
        wall_unit()[y * 48 + (x >> 3)] |= (u8)(1 << (x & 7));
        wall_list.push_back({x, y});
    }
    // Both calls share the field and the work row. The second merges into what the first stored,
    // so swapping them would change which wall wins a tie.
    void build()
    {
        distfield_build(field_unit(), wall_unit(), MX, MY, work.as<DistVec>(), 1, 0);
        distfield_build(field_unit(), wall_unit(), MX, MY, work.as<DistVec>(), 0, 1);
    }
    // The offset runs from wall to pixel, so the wall lies at (x - dx, y - dy).
    int dx(int x, int y) const { return field_unit()[y * DISTFIELD_ROW + 2 * x]; }
    int dy(int x, int y) const { return field_unit()[y * DISTFIELD_ROW + 2 * x + 1]; }
    int bit(int x, int y) const { return (bits_unit()[y * 48 + (x >> 3)] >> (x & 7)) & 1; }
    // Smallest squared distance over the recorded walls, or LONG_MAX when there are none.
    long exact2(int x, int y) const
    {
        long best = LONG_MAX;
        for (auto& w : wall_list) {
            long ddx = x - w.first, ddy = y - w.second;
            best = std::min(best, ddx * ddx + ddy * ddy);
        }
        return best;
    }
};

TEST(DistField, SingleWallGivesTheExactOffsetEverywhere)
{
    const int positions[][2] = {{100, 100}, {0, 0}, {255, 3}, {-40, 128}, {300, -50}};
    for (auto& p : positions) {
        Field f;
        f.add_wall(p[0], p[1]);
        f.build();
        for (int y = -8; y <= 263; y++)
            for (int x = -8; x <= 263; x++) {
                int ex = x - p[0], ey = y - p[1];
                // With the wall at x = 100, pixel x = 240 would need 140, which a signed byte
                // cannot hold.
                if (ex < -127 || ex > 127 || ey < -127 || ey > 127) {
                    // Beyond a byte the offset only has to stay out of every radius.
                    int a = f.dx(x, y), b = f.dy(x, y);
                    ASSERT_TRUE(a == 127 || a == -128 || b == 127 || b == -128) << x << "," << y;
                    continue;
                }
                ASSERT_EQ(f.dx(x, y), ex) << "wall " << p[0] << "," << p[1] << " at " << x << "," << y;
                ASSERT_EQ(f.dy(x, y), ey) << "wall " << p[0] << "," << p[1] << " at " << x << "," << y;
            }
    }
    Field f;
    f.add_wall(100, 100);
    f.build();
    EXPECT_EQ(f.dx(103, 104), 3);
    EXPECT_EQ(f.dy(103, 104), 4);
    distfield_within_radius(f.bits_unit(), f.field_unit(), 5);
    EXPECT_EQ(f.bit(103, 104), 1); // 25 <= 25
    // Same mask buffer as before: the call must clear the bit it set for radius 5, since 25 > 16.
    distfield_within_radius(f.bits_unit(), f.field_unit(), 4);
    EXPECT_EQ(f.bit(103, 104), 0);
    EXPECT_EQ(f.bit(100, 96), 1);
}

// Equally near walls: each sweep keeps the entry's own vector, and the second
// pass's vector replaces the stored one unless it is strictly longer. The
// expected offsets follow from the sweep order (upward pass first, then
// downward; left-to-right before right-to-left in every row).
TEST(DistField, EqualLengthsKeepTheEntrysOwnVector)
{
    struct Case {
        int walls[2][2], x, y, dx, dy;
        const char* what;
    } const cases[] = {
        {{{100, 50}, {110, 50}}, 105, 50, 5, 0, "right-to-left tie keeps the left wall"},
        {{{105, 45}, {100, 50}}, 105, 50, 0, 5, "left-to-right tie keeps the wall above; the merge takes it"},
        {{{100, 100}, {100, 110}}, 100, 105, 0, 5, "merge tie takes the downward pass"},
        {{{105, 45}, {100, 50}}, 105, 49, 0, 4, "no tie: the nearer wall"},
    };
    for (const Case& c : cases) {
        Field f;
        for (const auto& w : c.walls) f.add_wall(w[0], w[1]);
        f.build();
        EXPECT_EQ(f.dx(c.x, c.y), c.dx) << c.what;
        EXPECT_EQ(f.dy(c.x, c.y), c.dy) << c.what;
    }
}

TEST(DistField, NoWallsMeansNothingWithinAnyRadiusBelow127)
{
    Field f;
    f.build();
    for (int y = -8; y <= 263; y++)
        for (int x = -8; x <= 263; x++) {
            int a = f.dx(x, y), b = f.dy(x, y);
            ASSERT_TRUE(a == 127 || a == -128 || b == 127 || b == -128) << x << "," << y;
        }
    // A component of 127 or -128 gives a squared length of at least 16129, above 126 squared =
    // 15876, so no bit may be set.
    distfield_within_radius(f.bits_unit(), f.field_unit(), 126);
    for (int y = -2; y <= 257; y++)
        for (int x = -8; x <= 263; x++) ASSERT_EQ(f.bit(x, y), 0) << x << "," << y;
}

TEST(DistField, CloseToTheExactTransformOnScatteredWalls)
{
    PixRng rng(77);
    long total = 0, wrong = 0, worst_extra = 0;
    double worst_ratio = 1.0;
    for (int iter = 0; iter < 3; iter++) {
        Field f;
        // x and y both fall in -64..319, the margins included. Repeated walls do no harm.
        for (int i = 0; i < 60; i++) f.add_wall((int)rng.below(384) - 64, (int)rng.below(256 + 2 * MY) - MY);
        // and a line-art stroke
        for (int t = 0; t < 200; t++) f.add_wall(20 + t, 60 + t / 3);
        f.build();
        distfield_within_radius(f.bits_unit(), f.field_unit(), 20);
        for (int y = -8; y <= 263; y++)
            for (int x = -8; x <= 263; x++) {
                long e = f.exact2(x, y);
                if (e > 100 * 100) continue; // far fields saturate; only near walls matter to a fill
                int a = f.dx(x, y), b = f.dy(x, y);
                long got = (long)a * a + (long)b * b;
                // the offset must point at a real wall
                bool real = false;
                // Steps back along the offset and looks for a recorded wall there. This also
                // guarantees got >= e.
                for (auto& w : f.wall_list) real |= (x - a == w.first && y - b == w.second);
                ASSERT_TRUE(real) << x << "," << y;
                ASSERT_GE(got, e);
                total++;
                if (got != e) {
                    wrong++;
                    worst_extra = std::max(worst_extra, got - e);
                    worst_ratio = std::max(worst_ratio, (double)got / (double)e);
                }
                if (y >= -2 && y <= 257) {
                    // The mask is judged by the field's own length, not the exact one: radius 20
                    // gives 400.
                    ASSERT_EQ(f.bit(x, y), got <= 400 ? 1 : 0) << x << "," << y;
                }
            }
    }
    printf("distance field: %ld of %ld near pixels differ from the exact transform (worst squared excess %ld, "
           "worst ratio %.3f)\n",
           wrong, total, worst_extra, worst_ratio);
    // Also fails when no pixel was compared, because 0 < 0 is false.
    EXPECT_LT(wrong * 1000, total); // fewer than 0.1 %
    EXPECT_LT(worst_ratio, 1.2);
}

} // namespace
