// The painter on pixels of exactly the surface's size from the memory
// manager (guard pages in the checked build), with shapes, clips and
// gradients at their limits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "foundation/mem.h"
#include "raster/vraster.h"
#include "toolkit/painter.h"

namespace {

struct Started : ::testing::Environment {
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};
const auto* started = ::testing::AddGlobalTestEnvironment(new Started);

// A 32-bit surface over a buffer of exactly width x height pixels.
struct Tight {
    Surface* s;
    u8* buffer;
    Tight(i32 w, i32 h)
    {
        buffer = (u8*)mem_alloc_zero((size_t)w * h * 4);
        s = (Surface*)mem_alloc_zero(sizeof(Surface));
        s->bits = 32;
        s->width = w;
        s->height = h;
        s->stride = w * 4;
        s->pixels = buffer;
    }
    ~Tight()
    {
        surface_destroy(&s);
        mem_free(buffer);
    }
    u32 at(i32 x, i32 y) const
    {
        u32 v;
        memcpy(&v, buffer + ((size_t)y * s->width + x) * 4, 4);
        return v;
    }
    size_t painted() const
    {
        size_t n = 0;
        for (i32 y = 0; y < s->height; y++)
            for (i32 x = 0; x < s->width; x++) n += at(x, y) != 0;
        return n;
    }
};

void shape(Surface* s, const Vec2* p, int n, u8 mode, i32 paint)
{
    painter_path_begin(s);
    painter_move_to(s, &p[0]);
    for (int i = 1; i < n; i++) painter_line_to(s, 0, 0, &p[i]);
    painter_close(s, 0, 0);
    painter_fill(s, VR_NON_ZERO, mode, paint);
    painter_path_discard(s);
}

void square(Surface* s, double a, double b, u8 mode = 0, i32 paint = 0xFF)
{
    const Vec2 p[4] = {{a, a}, {b, a}, {b, b}, {a, b}};
    shape(s, p, 4, mode, paint);
}

// Surfaces smaller than a cell, inverted clips and clips past the surface
// draw nothing or only the whole cells inside.
TEST(PainterCrafted, SizesAndClipsAtTheLimits)
{
    const struct {
        i32 w, h;
        Rect clip;
        bool use_clip;
        size_t want;
    } cases[] = {
        {10, 10, {}, false, 0},
        {15, 40, {}, false, 0},
        {40, 24, {-100, -100, 1000, 1000}, true, 32 * 16},
        {48, 48, {40, 40, 8, 8}, true, 0},
        {48, 48, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, true, 48 * 48},
        {33, 17, {16, 0, 33, 17}, true, 16 * 16},
    };
    for (const auto& c : cases) {
        for (u32 flags : {0u, (u32)PAINTER_EDGES}) {
            Tight t(c.w, c.h);
            if (!painter_begin(t.s, c.use_clip ? &c.clip : nullptr)) {
                EXPECT_EQ(c.want, 0u);
                continue;
            }
            square(t.s, -1e3, 1e3);
            painter_composite(t.s, 256, 0, flags);
            EXPECT_EQ(t.painted(), c.want) << c.w << "x" << c.h << " flags " << flags;
            painter_end(t.s);
        }
    }
}

// Coordinates far outside, infinite or not numbers, opacity and strength
// out of range, and gradients with no stops or every stop.
TEST(PainterCrafted, ValuesAtTheLimits)
{
    Tight t(64, 48);
    ASSERT_NE(painter_begin(t.s, nullptr), nullptr);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const Vec2 distant[3] = {{-1e300, 10}, {1e300, 10}, {0, 1e300}};
    shape(t.s, distant, 3, 0, 0xFF);
    const Vec2 odd[3] = {{nan, 0}, {inf, 5}, {-inf, nan}};
    shape(t.s, odd, 3, 0, 0xFF);
    painter_composite(t.s, 100000, -50, 0);
    painter_composite(t.s, 256, 100000, PAINTER_EDGES);
    painter_end(t.s);

    static u32 every[256];
    every[0] = 255;
    for (u32 i = 1; i < 256; i++) every[i] = i * 0x010101u;
    const u32 none[1] = {0};
    const Vec2 p1 = {0, 0}, p2 = {64, 0};
    ASSERT_EQ(painter_add_gradient(t.s, 0, &p1, &p2, every), 0);
    ASSERT_EQ(painter_add_gradient(t.s, 1, &p1, &p1, none), 1);
    ASSERT_EQ(painter_add_gradient(t.s, 2, &p1, &p2, every), 2);
    memset(t.buffer, 0, 64 * 48 * 4);
    square(t.s, 0, 64, 1, 0);
    square(t.s, 0, 16, 1, 1);
    square(t.s, 32, 48, 1, 2);
    square(t.s, 16, 32, 1, 7);  // not registered: skipped
    square(t.s, 16, 32, 1, -1); // nor is a negative index
    painter_composite(t.s, 256, 256, 0);
    EXPECT_EQ(t.at(40, 0) & 0xFF000000u, 0xFF000000u); // the linear ramp over the whole width
    EXPECT_EQ(t.at(8, 8), t.at(8, 20)); // the ramp of no stops is transparent black: nothing changes
    painter_end(t.s);
}

}  // namespace
