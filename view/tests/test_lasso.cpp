// Lasso strokes of the views: segments in order under their id, freeing one
// stroke leaves the others, and the canvas hook reads the views' list.
#include <gtest/gtest.h>

#include "document/canvasupdate.h"
#include "foundation/mem.h"
#include "view/lasso.h"

// Builds strokes in a lasso list and reads them back as linked segments, first in a local list,
// then in the shared view_lassos through the canvas hook. A stroke must be begun to get the id
// that adding, reading and freeing segments all use. The allocator is started first in each test.
TEST(Lasso, StrokesKeepTheirSegmentsInOrder)
{
    ASSERT_EQ(mem_init(), 0);
    LassoList list = {};
    const u32 a = lasso_stroke_begin(&list), b = lasso_stroke_begin(&list);
    ASSERT_NE(a, 0u);
    ASSERT_NE(a, b);
    const Vec2 p0 = {1, 2}, p1 = {30, 2}, c1 = {35, 10}, c2 = {35, 20}, p2 = {30, 28};
    EXPECT_EQ(lasso_stroke_line(&list, a, &p0, &p1), 0);
    EXPECT_EQ(lasso_stroke_cubic(&list, a, &p1, &c1, &c2, &p2), 0);
    EXPECT_EQ(lasso_stroke_line(&list, b, &p2, &p0), 0);
    EXPECT_EQ(lasso_stroke_line(&list, 999, &p0, &p1), -1); // unknown id
    const LassoSegment* s = lasso_stroke_segments(&list, a);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, LASSO_SEGMENT_LINE);
    EXPECT_EQ(s->end.x, 30);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->kind, LASSO_SEGMENT_CUBIC);
    // The second control point, c2, is stored at index 1.
    EXPECT_EQ(s->next->control[1].y, 20);
    EXPECT_EQ(s->next->next, nullptr);
    lasso_stroke_free(&list, a);
    EXPECT_EQ(lasso_stroke_segments(&list, a), nullptr);
    ASSERT_NE(lasso_stroke_segments(&list, b), nullptr);
    // Stroke b is still in the list here; freeing the list takes it too and leaves first null.
    lasso_list_free(&list);
    EXPECT_EQ(list.first, nullptr);
}

TEST(Lasso, CanvasHookReadsTheViewsStrokes)
{
    ASSERT_EQ(mem_init(), 0);
    lasso_view_install();
    const u32 id = lasso_stroke_begin(&view_lassos);
    const Vec2 p0 = {0, 0}, p1 = {5, 5};
    ASSERT_EQ(lasso_stroke_line(&view_lassos, id, &p0, &p1), 0);
    ASSERT_NE(canvas_hooks.lasso_stroke_segments, nullptr);
    // The same pointer is expected, so the hook hands out the list's own segments, not a copy.
    EXPECT_EQ(canvas_hooks.lasso_stroke_segments(id), lasso_stroke_segments(&view_lassos, id));
    EXPECT_EQ(canvas_hooks.lasso_stroke_segments(id + 1), nullptr);
    lasso_list_free(&view_lassos);
    // The hook table and view_lassos are global, so both are cleared for whatever runs next.
    canvas_hooks.lasso_stroke_segments = nullptr;
}
