// Degenerate trees through the whole first run and resizes: no children,
// a lone spring, gaps alone, very deep nesting, and client sizes of 0,
// negative (the current client size) and far beyond 16 bits.
#include <gtest/gtest.h>

#include "toolkit/layout_int.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

class Degenerate : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_window(300, 200), nullptr);
        layout = layout_create(window, nullptr);
        ASSERT_NE(layout, nullptr);
    }
    // Runs, then resizes to each size; the arranged size never wraps below 0
    // and is the requested width when that is at least the minimum.
    void run_and_resize()
    {
        layout_run(layout);
        i32 min_w = 0, min_h = 0;
        layout_get_min_size(layout, &min_w, &min_h);
        const i32 sizes[][2] = {{0, 0}, {-1, -1}, {1, 1}, {100000, 100000}, {-5, 70000}, {300, 200}};
        for (const auto& s : sizes) {
            SCOPED_TRACE(s[0]);
            layout_resize(layout, s[0], s[1]);
            i32 w = -1, h = -1;
            layout_get_size(layout, &w, &h);
            EXPECT_GE(w, 0);
            EXPECT_GE(h, 0);
            if (s[0] > 0 && s[0] < 32768) {
                EXPECT_EQ(w, s[0] > min_w ? s[0] : min_w); // never below the minimum
            }
        }
    }
};

TEST_F(Degenerate, EmptyRootHasNoSizeAndResizes)
{
    ASSERT_NE(layout_root(layout), nullptr);
    run_and_resize();
    i32 w = -1, h = -1;
    layout_get_min_size(layout, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST_F(Degenerate, LoneSpringTakesTheWholeWidth)
{
    LayoutElement* root = layout_root_hlist(layout);
    ASSERT_NE(root, nullptr);
    LayoutElement* spring = layout_add_spring(root, 0);
    ASSERT_NE(spring, nullptr);
    run_and_resize();
    EXPECT_EQ(spring->width, 300);
    i32 w = -1, h = -1;
    layout_get_min_size(layout, &w, &h);
    EXPECT_EQ(w, 1);
}

TEST_F(Degenerate, GapsAloneSumTheirUnits)
{
    LayoutElement* root = layout_root_hlist(layout);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(layout_add_hgap(root, 0, 3), nullptr);
    ASSERT_NE(layout_add_hgap(root, 0, 2), nullptr);
    run_and_resize();
    i32 w = -1, h = -1;
    layout_get_min_size(layout, &w, &h);
    EXPECT_EQ(w, 5 * 4); // the test skin's spacing unit is 4
    EXPECT_EQ(h, 1);
}

TEST_F(Degenerate, DeepNestingKeepsTheLeafInsideTheRoot)
{
    LayoutElement* list = layout_root(layout);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 300; i++) {
        list = (i & 1) ? layout_add_vlist(list, 0, 0, 0) : layout_add_hlist(list, 0, 0, 0);
        ASSERT_NE(list, nullptr);
    }
    LayoutElement* leaf = layout_add_box(list, 0, LAYOUT_STRETCH_H | LAYOUT_STRETCH_V, 0, 10, 10, 0);
    ASSERT_NE(leaf, nullptr);
    run_and_resize();
    EXPECT_GE(leaf->x, 0);
    EXPECT_GE(leaf->y, 0);
    EXPECT_LE(leaf->x + leaf->width, 300);
    EXPECT_LE(leaf->y + leaf->height, 200);
    EXPECT_GE(leaf->width, 10);
    EXPECT_GE(leaf->height, 10);
}

} // namespace
