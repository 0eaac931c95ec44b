// The run distribution on hand-built runs: every expected size and position
// below was worked out by hand from the distribution rule (stretch shares,
// shrinking by the growth sum, leftover pixels in order, alignment and the
// gap rule), not taken from a run of the code.
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/layout_int.h"

namespace {

struct Item {
    i16 m, p;
    u32 flags;
    u16 kind;
};

struct Case {
    const char* what;
    bool horizontal;
    i32 start, end, spacing;
    u32 align;
    std::vector<Item> items;
    std::vector<i32> pos, size;
};

TEST(LayoutDistribute, SizesAndPositionsMatchHandWorkedRuns)
{
    const u32 SH = LAYOUT_STRETCH_H, SV = LAYOUT_STRETCH_V;
    const Case cases[] = {
        // S=30 F=10 G=10, B=50: 10+16, 20+33, one leftover pixel to the first stretch.
        {"growth to stretch elements with a leftover pixel", true, 0, 100, 0, 0,
         {{10, 20, 0, LAYOUT_BOX}, {10, 0, SH, LAYOUT_BOX}, {20, 0, SH, LAYOUT_BOX}},
         {0, 20, 47}, {20, 27, 53}},
        // B exactly 0 takes the shrinking branch: R = G, every element its preferred size.
        {"B exactly zero", true, 0, 30, 0, 0, {{10, 20, 0, LAYOUT_BOX}, {10, 0, SH, LAYOUT_BOX}}, {0, 20}, {20, 10}},
        // B=-16, R=14: 10+9 and 10+4, the leftover pixel to the first growing element.
        {"shrinking with a leftover pixel", true, 0, 34, 0, 0, {{10, 30, 0, LAYOUT_BOX}, {10, 20, 0, LAYOUT_BOX}},
         {0, 20}, {20, 14}},
        // Stretch minima all 0: S=0, no extra space; right-aligned in the rest.
        {"stretch sum zero, right aligned", true, 0, 50, 0, LAYOUT_ALIGN_RIGHT,
         {{0, 0, SH, LAYOUT_SPRING}, {10, 10, 0, LAYOUT_BOX}}, {40, 40}, {0, 10}},
        // Centre with an arithmetic shift of a negative sum: (-7 + 4 - 4) >> 1 = -4.
        {"centre left of zero", true, -7, 4, 0, LAYOUT_ALIGN_CENTER, {{4, 4, 0, LAYOUT_BOX}}, {-4}, {4}},
        // The run is longer than the space: minima, no alignment.
        {"end before start", true, 10, 0, 0, LAYOUT_ALIGN_RIGHT, {{5, 9, 0, LAYOUT_BOX}}, {10}, {5}},
        // Vertical default is centred: used 24 in 40, start 8, the gap before the second.
        {"vertical centred with a gap", false, 0, 40, 4, 0, {{10, 10, 0, LAYOUT_BOX}, {10, 10, 0, LAYOUT_BOX}},
         {8, 22}, {10, 10}},
        // No gap next to a splitter on either side.
        {"vertical splitter takes no gaps", false, 0, 25, 4, LAYOUT_ALIGN_TOP,
         {{10, 10, 0, LAYOUT_BOX}, {5, 5, 0, LAYOUT_SPLITTER_V}, {10, 10, 0, LAYOUT_BOX}}, {0, 10, 15}, {10, 5, 10}},
        // Vertical stretch with B>0 and bottom alignment unused (run fills).
        {"vertical stretch fills", false, 0, 50, 4, LAYOUT_ALIGN_BOTTOM,
         {{10, 10, SV, LAYOUT_BOX}, {10, 12, 0, LAYOUT_BOX}}, {0, 38}, {34, 12}},
        // Horizontal stretch flag does not stretch vertically: bottom aligned.
        {"other direction's stretch ignored", false, 0, 50, 0, LAYOUT_ALIGN_BOTTOM, {{10, 10, SH, LAYOUT_BOX}},
         {40}, {10}},
        // Three equal stretch elements sharing 10: 3 each, one leftover to the first.
        {"leftovers in order", true, 0, 16, 0, 0,
         {{2, 0, SH, LAYOUT_BOX}, {2, 0, SH, LAYOUT_BOX}, {2, 0, SH, LAYOUT_BOX}}, {0, 6, 11}, {6, 5, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<LayoutElement> e(c.items.size());
        for (size_t i = 0; i < e.size(); i++) {
            LayoutElement& x = e[i];
            memset(&x, 0, sizeof x);
            x.kind = c.items[i].kind;
            x.flags = c.items[i].flags;
            if (c.horizontal) x.min_w = c.items[i].m, x.pref_w = c.items[i].p;
            else x.min_h = c.items[i].m, x.pref_h = c.items[i].p;
            x.visible = 1;
            if (i) x.run_prev = &e[i - 1], e[i - 1].run_next = &x;
        }
        layout_distribute(&e[0], c.horizontal, c.start, c.end, c.spacing, c.align);
        for (size_t i = 0; i < e.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(c.horizontal ? e[i].x : e[i].y, c.pos[i]);
            EXPECT_EQ(c.horizontal ? e[i].width : e[i].height, c.size[i]);
        }
    }
}

} // namespace
