// Overlay lists: the list bits, the clamps of the adders, groups that free
// their children, view dependence, and the lasso outline of list 7 as the
// canvas engine reads it through its hook.
#include <gtest/gtest.h>

#include <vector>

#include "document/canvasupdate.h"
#include "foundation/mem.h"
#include "view/lasso.h"
#include "view/overlay.h"
#include "view/viewrender.h"
#include "view/viewwin.h"
#include "view/viewxform.h"
#include "raster/vraster.h"

namespace {

// Gives each test a fresh overlay set of its own. The allocator is initialised before the set is
// made, and TearDown passes the pointer's address so that the items a test leaves in its lists go
// with the set.
struct SetFix : ::testing::Test {
    OverlaySet* s = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        s = overlay_set_new();
        ASSERT_NE(s, nullptr);
    }
    void TearDown() override { overlay_set_free(&s); }
};

// Counts by following the next links from the head, so only top-level items are seen: a group
// counts as one however many children it holds.
i32 length(const ListHead& l)
{
    i32 n = 0;
    for (auto* it = static_cast<OverlayItem*>(l.first); it; it = it->next) n++;
    return n;
}

} // namespace

TEST_F(SetFix, ClearReportsOnlyListsThatHeldItems)
{
    EXPECT_EQ(overlay_clear(s, 3), 0u);
    EXPECT_EQ(s->list_bits, 0u);
    // An adder returns the bit of the list it changed, so results can be ORed into a mask. Lists 3
    // and 14 give 0x8 and 0x4000, and list_bits then reads 0x4008.
    EXPECT_EQ(overlay_add_line(s, 3, Vec2{0, 0}, Vec2{10, 0}, 2, 0, 0xFF000000u), 1u << 3);
    EXPECT_EQ(overlay_add_dot(s, 14, Vec2{5, 5}, 8, 0, 0, 0xFF000000u), 1u << 14);
    EXPECT_EQ(s->list_bits, (1u << 3) | (1u << 14));
    EXPECT_EQ(overlay_clear(s, 3), 1u << 3);
    EXPECT_EQ(s->list_bits, 1u << 14);
    EXPECT_EQ(s->lists[3].first, nullptr);
    EXPECT_EQ(overlay_clear(s, 3), 0u);
    // Out-of-range lists are refused, not written past the arrays.
    EXPECT_EQ(overlay_add_line(s, 15, Vec2{0, 0}, Vec2{1, 1}, 1, 0, 0), 0u);
    EXPECT_EQ(overlay_add_line(s, -1, Vec2{0, 0}, Vec2{1, 1}, 1, 0, 0), 0u);
    EXPECT_EQ(s->list_bits, 1u << 14);
}

TEST_F(SetFix, AddersStoreTheirSizesClamped)
{
    // Each point's x equals its index, so reading x back tells which source point landed in a
    // slot.
    const Vec2 pts[7] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}};
    struct Case {
        // The count is in segments, not points, and is held to 1..5. A given 7 is stored as 5 and
        // copies points 0 to 5; a given 0 or -3 becomes 1 and copies two points.
        i32 given, stored;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {3, 3}, {5, 5}, {7, 5}};
    for (const Case& c : cases) {
        OverlayItem* it = overlay_polyline_new(s, 2, nullptr, pts, c.given, 4, 0, 0);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(it->count, c.stored) << c.given;
        EXPECT_EQ(it->point[c.stored].x, c.stored);
        // A stored count of 5 puts its last point in point[5], so the look at the following slot
        // is made only for shorter polylines.
        if (c.stored < 5) {
            EXPECT_EQ(it->point[c.stored + 1].x, 0) << "only count + 1 points copied";
        }
        // The polyline's width of 4 is stored as its half, 2.
        EXPECT_EQ(it->size_a, 2.0f);
    }
    // Unlike the polyline, this adder keeps its first size as given, 1.5, while the negative
    // second size is raised to 0.
    overlay_add_line_ex(s, 0, pts[0], pts[1], 1.5, -2, 0, 0);
    auto* line = static_cast<OverlayItem*>(s->lists[0].last);
    EXPECT_EQ(line->kind, (u32)OVERLAY_LINE);
    EXPECT_EQ(line->size_a, 1.5f);
    EXPECT_EQ(line->size_b, 0.0f);
    overlay_add_marker8(s, 0, pts[2], Vec2{0, -1}, 10, -1, 0, 0x80FF0000u);
    auto* tri = static_cast<OverlayItem*>(s->lists[0].last);
    EXPECT_EQ(tri->kind, (u32)OVERLAY_TRIANGLE);
    EXPECT_EQ(tri->size_a, 5.0f);
    EXPECT_EQ(tri->size_b, 0.0f);
    EXPECT_EQ(tri->colour, 0x80FF0000u);
    // The width 3 is stored as the two offsets -1.5 and 1.5 about the outline, and the second
    // radius, 20, ends up in point[3].y.
    overlay_add_ellipse(s, 0, pts[0], Vec2{1, 0}, 10, 20, 3, 0, 0);
    auto* ell = static_cast<OverlayItem*>(s->lists[0].last);
    EXPECT_EQ(ell->size_a, -1.5f);
    EXPECT_EQ(ell->size_b, 1.5f);
    EXPECT_EQ(ell->point[3].y, 20);
    const Vec2 quad[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (double v : {-1.0, 0.4, 3.0}) {
        overlay_add_quad_ellipse(s, 1, quad, v, 0, 0);
        // The value is clamped to 0..1 and then halved: -1 gives 0, 0.4 gives 0.2, and 3 is cut to
        // 1 and gives 0.5.
        const float want = v < 0 ? 0.0f : v > 1 ? 0.5f : 0.2f;
        EXPECT_EQ(static_cast<OverlayItem*>(s->lists[1].last)->size_a, want) << v;
    }
    EXPECT_EQ(length(s->lists[0]), 3);
}

// Checks a group's running bounds and then its ownership. The allocator's free count, taken before
// the first item, must come back exactly after one clear, which shows a leak at either depth of
// nesting.
TEST_F(SetFix, GroupsGrowAndFreeTheirChildren)
{
    DA* da = mem_da_for_size(sizeof(OverlayItem));
    ASSERT_NE(da, nullptr);
    const u64 base = mem_da_free_count(da);
    OverlayItem* g = overlay_group_new(s, 5, 0.5);
    ASSERT_NE(g, nullptr);
    // An empty group starts with inverted bounds, the minimum at the largest 32-bit integer and
    // the maximum at the smallest, so the first child replaces both without a special case.
    EXPECT_EQ(g->point[1].x, 2147483647.0);
    EXPECT_EQ(g->point[2].y, -2147483648.0);
    EXPECT_EQ(overlay_add_band_to(s, 5, g, Vec2{10, 20}, Vec2{30, 5}, -2, 1, 0, 0), 1u << 5);
    EXPECT_EQ(overlay_add_band_to(s, 5, g, Vec2{0, 8}, Vec2{4, 9}, 3, 0, OVERLAY_SIZE_A_CANVAS, 0), 1u << 5);
    // The bounds are the union of both bands, widened by 1/16 on each side: x runs from 0 to 30
    // and y from 5 to 20, giving -0.0625, 4.9375, 30.0625 and 20.0625. The first band's corners
    // are given with y descending, so they are sorted on the way in.
    EXPECT_EQ(g->point[1].x, -0.0625);
    EXPECT_EQ(g->point[1].y, 4.9375);
    EXPECT_EQ(g->point[2].x, 30.0625);
    EXPECT_EQ(g->point[2].y, 20.0625);
    // The largest sizes are kept apart by unit, each times 1.415: x takes the magnitude of the
    // plain -2, y takes the 3 flagged OVERLAY_SIZE_A_CANVAS.
    EXPECT_DOUBLE_EQ(g->point[3].x, 2 * 1.415);
    EXPECT_DOUBLE_EQ(g->point[3].y, 3 * 1.415);
    EXPECT_EQ(length(s->lists[5]), 1) << "the bands are the group's children";
    EXPECT_EQ(length(*overlay_children(g)), 2);
    OverlayItem* inner = overlay_group_new(s, 5, 0);
    // A new group is linked into the set's list at once. It has to be unlinked there before it
    // joins the outer group, because an item carries its own links and can be in one list only.
    dlist_remove(&s->lists[5], inner);
    dlist_append(overlay_children(g), inner);
    overlay_add_band_to(s, 5, inner, Vec2{0, 0}, Vec2{1, 1}, 1, 1, 0, 0);
    EXPECT_LT(mem_da_free_count(da), base);
    EXPECT_EQ(overlay_clear(s, 5), 1u << 5);
    EXPECT_EQ(mem_da_free_count(da), base) << "every child and grandchild returned";
}

TEST_F(SetFix, PointerAndViewFlagsMakeTheListViewDependent)
{
    const u32 dependent[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x4000};
    const u32 independent[] = {0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    i32 list = 0;
    for (u32 f : independent) {
        overlay_add_dot(s, 0, Vec2{0, 0}, 4, 0, f, 0);
        EXPECT_EQ(s->extent[0].view_dependent, 0) << f;
    }
    for (u32 f : dependent) {
        // Each flag gets an empty list of its own, 1 to 7, so a mark found there can come from
        // this flag alone. The independent flags can share list 0, since none of them may set it.
        list++;
        overlay_add_dot(s, list, Vec2{0, 0}, 4, 0, f, 0);
        EXPECT_EQ(s->extent[list].view_dependent, 1) << f;
    }
    overlay_clear(s, 3);
    EXPECT_EQ(s->extent[3].view_dependent, 0);
}

TEST(OverlayRender, SetAIsTheDisplayedSet)
{
    ASSERT_EQ(mem_init(), 0);
    // The render is created with null level images; overlay lists can be tested without a canvas.
    Image32* none[VIEW_LEVELS] = {};
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, none, 96);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->overlays, nullptr);
    ASSERT_NE(r->overlays_staged, nullptr);
    EXPECT_FALSE(overlay_any_view_dependent(r));
    overlay_add_line(r->overlays_staged, 4, Vec2{0, 0}, Vec2{1, 1}, 1, OVERLAY_P0_TOOL, 0);
    EXPECT_FALSE(overlay_any_view_dependent(r)) << "set B is not displayed";
    EXPECT_EQ(overlay_list_first(r, 4), nullptr);
    overlay_add_line(r->overlays, 4, Vec2{0, 0}, Vec2{1, 1}, 1, OVERLAY_P0_TOOL, 0);
    overlay_add_line(r->overlays, 4, Vec2{2, 0}, Vec2{3, 1}, 1, 0, 0);
    EXPECT_TRUE(overlay_any_view_dependent(r));
    OverlayItem* first = overlay_list_first(r, 4);
    ASSERT_NE(first, nullptr);
    // Pop takes the newest item, here the line starting at x = 2, and hands it to the caller, who
    // must free it. Taking the last one also clears the list's bit.
    OverlayItem* last = overlay_list_pop(r, 4);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->point[0].x, 2);
    mem_free(last);
    EXPECT_EQ(overlay_list_pop(r, 4), first);
    mem_free(first);
    EXPECT_EQ(overlay_list_pop(r, 4), nullptr);
    EXPECT_EQ(r->overlays->list_bits & (1u << 4), 0u);
    view_render_free(&r);
}

TEST(OverlayLasso, TheFillHookReadsListSevenOfTheActiveView)
{
    ASSERT_EQ(mem_init(), 0);
    Image32* none[VIEW_LEVELS] = {};
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, none, 96);
    ASSERT_NE(r, nullptr);
    ViewRecord view = {};
    view.render = r;
    // The global is saved because the record lives on this stack frame; it must be put back before
    // the test returns, or later tests would follow a dangling pointer.
    ViewRecord* was = view_active;
    view_active = &view;
    lasso_view_install();
    OverlaySet* s = r->overlays;
    const Vec2 a{10, 10}, b{50, 12}, c1{60, 30}, c2{55, 50}, d{40, 60};
    const Vec2 cubic[4] = {b, c1, c2, d};
    // A polyline of three segments is reported as one cubic with b and d as its ends, while one of
    // two segments is reported as two lines. With the first line that makes the four segments
    // expected below.
    const Vec2 tail[3] = {d, Vec2{20, 55}, Vec2{12, 30}};
    overlay_add_line(s, LASSO_OVERLAY_LIST, a, b, 1.3, 0, 0xE0000000u);
    overlay_add_polyline(s, LASSO_OVERLAY_LIST, cubic, 3, 1.3, 0, 0xE0000000u);
    overlay_add_polyline(s, LASSO_OVERLAY_LIST, tail, 2, 1.3, 0, 0xE0000000u);
    overlay_add_line(s, 14, d, a, 1.3, 0, 0xE0000000u); // the rubber band is not part of it
    std::vector<LassoSegment> got;
    ASSERT_NE(canvas_hooks.lasso_stroke_segments, nullptr);
    canvas_hooks.lasso_stroke_segments(
        LASSO_OVERLAY_LIST,
        [](void* user, const LassoSegment* seg) { static_cast<std::vector<LassoSegment>*>(user)->push_back(*seg); },
        &got);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].kind, LASSO_SEGMENT_LINE);
    EXPECT_EQ(got[0].start.x, a.x);
    EXPECT_EQ(got[0].end.x, b.x);
    EXPECT_EQ(got[1].kind, LASSO_SEGMENT_CUBIC);
    EXPECT_EQ(got[1].start.y, b.y);
    EXPECT_EQ(got[1].control[0].x, c1.x);
    EXPECT_EQ(got[1].control[1].y, c2.y);
    EXPECT_EQ(got[1].end.y, d.y);
    EXPECT_EQ(got[2].start.x, d.x);
    EXPECT_EQ(got[2].end.x, 20);
    EXPECT_EQ(got[3].start.x, 20);
    EXPECT_EQ(got[3].end.y, 30);
    got.clear();
    // The outline is looked up through view_active at each call, so the installed hook must cope
    // with having no view and report nothing.
    view_active = nullptr;
    canvas_hooks.lasso_stroke_segments(
        LASSO_OVERLAY_LIST,
        [](void* user, const LassoSegment* seg) { static_cast<std::vector<LassoSegment>*>(user)->push_back(*seg); },
        &got);
    EXPECT_TRUE(got.empty()) << "no active view, no outline";
    view_active = was;
    canvas_hooks.lasso_stroke_segments = nullptr;
    view_render_free(&r);
}

// Runs two passes of staging, rasterizing and taking over. view_rasterize_changes has to come
// before view_render_overlay_changes in each, as the second works on what the first prepared.
TEST(OverlayUpdate, StagedListsReplaceTheirDisplayedLists)
{
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(vraster_init(), 0);
    DA* da = mem_da_for_size(sizeof(OverlayItem));
    const u64 base = mem_da_free_count(da);
    Image32* none[VIEW_LEVELS] = {};
    ViewRender* r = view_render_create(VIEW_RENDER_CANVAS, none, 96);
    ASSERT_NE(r, nullptr);
    ViewTransform& t = r->xform;
    t.canvas_width = 256, t.canvas_height = 256;
    double c[2] = {128, 128};
    view_xform_set(&t, 0x10000, 0, 0, 0, c);
    Rect vis;
    view_xform_set_client(&t, 128, 128, 256, 256, &vis);
    // Converts the visible pixels to 16-pixel tiles, rounding left and top down and right and
    // bottom up. A right edge of 250 gives 265 >> 4 = 16, so a partly visible tile is included.
    r->visible_tiles = Rect{vis.left >> 4, vis.top >> 4, (vis.right + 15) >> 4, (vis.bottom + 15) >> 4};
    OverlaySet* a = r->overlays;
    OverlaySet* b = r->overlays_staged;
    // A square of canvas (120..140) in list 3, and a dot in list 5 staged too.
    overlay_add_rect(b, 3, Vec2{120, 120}, Vec2{140, 140}, 2, 0, 0xFF000000u);
    overlay_add_dot(b, 5, Vec2{10, 10}, 6, 0, 0, 0xFF000000u);
    Rect out;
    ASSERT_EQ(view_rasterize_changes(b, &r->visible_tiles, &t), 0);
    EXPECT_EQ(b->pending_count, 2);
    view_render_overlay_changes(r, 1u << 3, &out);
    // List 5 moves over too although the mask names only list 3: whatever is staged is taken, and
    // the mask adds lists to be redrawn.
    EXPECT_EQ(a->list_bits, (1u << 3) | (1u << 5));
    EXPECT_EQ(b->list_bits, 0u);
    EXPECT_EQ(b->pending_count, 0);
    EXPECT_EQ(b->lists[3].first, nullptr);
    ASSERT_NE(a->lists[3].first, nullptr);
    double p0[2], p1[2];
    const double q0[2] = {120, 120}, q1[2] = {140, 140};
    view_xform_point(&t, q0, p0);
    view_xform_point(&t, q1, p1);
    // Copied by value, because the second pass resets the extent and its old numbers are compared
    // with the reported rectangle.
    const OverlayExtent x3 = a->extent[3];
    // This field reads 1 here even though the extent has finite edges, and 0 once the list is
    // emptied.
    EXPECT_EQ(x3.unbounded, 1);
    EXPECT_NEAR(x3.left, p0[0], 1.0);
    EXPECT_NEAR(x3.top, p0[1], 1.0);
    EXPECT_NEAR(x3.right, p1[0], 1.0);
    EXPECT_NEAR(x3.bottom, p1[1], 1.0);
    EXPECT_LE(out.left, x3.left);
    EXPECT_GE(out.right, x3.right);
    // A redraw for list 3 with nothing staged there empties it and reports
    // its old extent; list 5 (not in L) stays.
    ASSERT_EQ(view_rasterize_changes(b, &r->visible_tiles, &t), 0);
    view_render_overlay_changes(r, 1u << 3, &out);
    EXPECT_EQ(a->list_bits, 1u << 5);
    EXPECT_EQ(a->lists[3].first, nullptr);
    EXPECT_EQ(a->extent[3].unbounded, 0);
    // The vacated area is reported so that the caller can repaint where the square was.
    EXPECT_EQ(out.left, x3.left);
    EXPECT_EQ(out.top, x3.top);
    EXPECT_EQ(out.right, x3.right);
    EXPECT_EQ(out.bottom, x3.bottom);
    EXPECT_NE(a->lists[5].first, nullptr);
    view_render_free(&r);
    EXPECT_EQ(mem_da_free_count(da), base);
}
