// Surfaces and skin values given extreme sizes, coordinates and crafted
// data: nothing may be read or written outside the buffers (this runs with
// guard pages in the checked build).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"

namespace {

struct Started : ::testing::Environment {
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(gdi_init(), 0);
    }
    void TearDown() override { gdi_exit(); }
};
const auto* started = ::testing::AddGlobalTestEnvironment(new Started);

struct Owned {
    Surface* s;
    Owned(u32 kind, int bits, int w, int h) : s(surface_create(kind, bits, w, h)) {}
    ~Owned() { surface_destroy(&s); }
    Surface* operator->() const { return s; }
    operator Surface*() const { return s; }
    u32 at(i32 x, i32 y) const
    {
        u32 v;
        memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
        return v;
    }
    // Pixel value 100 y + x + 1 everywhere.
    void number()
    {
        for (i32 y = 0; y < s->height; y++)
            for (i32 x = 0; x < s->width; x++) {
                const u32 v = 100 * y + x + 1;
                memcpy(s->pixels + (size_t)y * s->stride + (size_t)x * 4, &v, 4);
            }
    }
};

// A size whose row of bytes does not fit 32 bits must not make a buffer
// smaller than its rows.
TEST(SurfaceCrafted, SizesWhoseStrideOverflowsAreRefused)
{
    const struct {
        int bits, width;
    } cases[] = {{32, 0x40000000}, {32, 0x7FFFFFFF}, {24, 0x55555556}, {16, 0x7FFFFFFF}};
    for (const auto& c : cases) {
        for (u32 kind : {SURFACE_MEMORY, SURFACE_HIDDEN}) {
            Owned s(kind, c.bits, c.width, 1);
            if (!s.s) continue;
            const i64 width = kind == SURFACE_HIDDEN ? s->own_width : s->width;
            EXPECT_GE((i64)s->stride, width * (c.bits / 8)) << c.bits << " bits, width " << c.width;
        }
    }
}

}  // namespace
