// View updates after canvas changes on a real active view: which display
// tiles a changed canvas or level rectangle marks, what is rendered and
// what the window is asked to show; and a canvas size change reaching the
// views from the session thread through a reply on their own thread.
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "document/canvaslevels.h"
#include "document/display.h"
#include "document/session.h"
#include "foundation/job.h"
#include "foundation/tests/watchdog.h"
#include "view/image32.h"
#include "view/overlay.h"
#include "view/tests/support/inputfix.h"
#include "view/tests/support/sessionview.h"
#include "view/viewgeom.h"
#include "view/viewpaint.h"
#include "view/viewseams.h"
#include "view/viewupdate.h"
#include "view/viewwin.h"

namespace {

class ViewUpdate : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        r = view->render;
        m = r->map;
        ASSERT_NE(m, nullptr);
        view_composition_on = [] { return true; };
    }
    void TearDown() override
    {
        view_composition_on = win_composition_enabled;
        ViewInputFixture::TearDown();
    }
    // Every level tile of the view's display level gets (or loses) bits.
    void level_bits(u32 bits, bool on)
    {
        const Rect all = canvas->rect;
        if (on) canvas_mark_level_tiles(canvas, &all, (u32)r->xform.level, bits);
        else canvas_clear_level_tiles(canvas, &all, (u32)r->xform.level, bits);
    }
    void clear_marks()
    {
        const Rect all = m->tiles;
        tilemap_clear_flags(m, nullptr, &all, DTILE_CHANGED);
    }
    std::set<std::pair<i32, i32>> marked() const
    {
        std::set<std::pair<i32, i32>> out;
        for (i32 y = m->tiles.top; y < m->tiles.bottom; y++)
            for (i32 x = m->tiles.left; x < m->tiles.right; x++)
                if (tilemap_flag(m, x, y) & DTILE_CHANGED) out.insert({x, y});
        return out;
    }
    Rect whole_client() const { return {0, 0, view->client_width, view->client_height}; }
    ViewRender* r = nullptr;
    DisplayTileMap* m = nullptr;
};

bool same_rect(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A rectangle entirely outside the canvas changes nothing; with overlay
// lists only the overlays are rebuilt and the whole view is shown again.
TEST_F(ViewUpdate, OutsideTheCanvasOnlyOverlaysCount)
{
    level_bits(LEVEL_TILE_VIEW, true);
    view_render_lock();
    clear_marks();
    const Rect outside = {-500, -400, -300, -200};
    view_paint_trace = {};
    view_update_canvas_rect(view, &outside, 0);
    EXPECT_EQ(view_paint_trace.kind, 0);
    EXPECT_TRUE(marked().empty());
    // A shown overlay list is rendered again, not replaced: it stays.
    overlay_add_line(r->overlays_staged, 14, Vec2{10, 10}, Vec2{60, 40}, 1.0, 0, 0xFF000000u);
    view_render_unlock();
    view_redraw(view, 1u << 14, false, nullptr);
    view_render_lock();
    ASSERT_NE(overlay_list_first(r, 14), nullptr);
    view_paint_trace = {};
    view_update_canvas_rect(view, &outside, 1u << 14);
    EXPECT_NE(view_paint_trace.kind, 0);
    EXPECT_TRUE(same_rect(view_paint_trace.client, whole_client()));
    EXPECT_NE(overlay_list_first(r, 14), nullptr) << "the shown overlay was dropped";
    view_render_unlock();
    // The change bits of the level were left alone.
    EXPECT_TRUE(canvas_level_flag(canvas, (u32)r->xform.level, 0, 0) & LEVEL_TILE_VIEW);
}

// A shown overlay list named in an update is drawn again where it was,
// whether the update changed canvas tiles or not: the window shows the
// same line before and after.
TEST_F(ViewUpdate, UpdatesWithListsKeepTheShownOverlay)
{
    view_render_lock();
    overlay_add_line(r->overlays_staged, 5, Vec2{30, 30}, Vec2{200, 120}, 3.0, 0, 0xFFFF0000u);
    view_render_unlock();
    view_redraw(view, 1u << 5, false, nullptr);
    UpdateWindow(view->window);
    viewtest_pump(40);
    const std::vector<u32> shown = viewtest_read_client(view->window, view->client_width, view->client_height);
    const Rect outside = {-500, -400, -300, -200};
    const Rect inside = {300, 300, 340, 340};
    for (const Rect* change : {&outside, &inside}) {
        SCOPED_TRACE(change == &outside ? "outside the canvas" : "inside the canvas");
        level_bits(LEVEL_TILE_VIEW, true);
        view_render_lock();
        view_update_canvas_rect(view, change, 1u << 5);
        EXPECT_NE(overlay_list_first(r, 5), nullptr);
        view_render_unlock();
        UpdateWindow(view->window);
        viewtest_pump(40);
        const std::vector<u32> now = viewtest_read_client(view->window, view->client_width, view->client_height);
        size_t differ = 0;
        for (size_t k = 0; k < now.size(); k++) differ += now[k] != shown[k];
        EXPECT_EQ(differ, 0u);
    }
}

// A change inside marks tiles, clears change bit 1 over the rectangle and
// shows only the marked tiles; with overlay lists the whole tile range is
// rendered and shown.
TEST_F(ViewUpdate, ChangedRectangleWithAndWithoutLists)
{
    level_bits(LEVEL_TILE_VIEW, true);
    const Rect change = {40, 40, 72, 72};
    view_render_lock();
    clear_marks();
    view_update_canvas_rect(view, &change, 0);
    ASSERT_NE(view_paint_trace.kind, 0);
    EXPECT_FALSE(same_rect(view_paint_trace.client, whole_client()));
    EXPECT_LT(view_paint_trace.client.right - view_paint_trace.client.left, 96);
    EXPECT_FALSE(canvas_level_flag(canvas, 0, 1, 1) & LEVEL_TILE_VIEW) << "bit 1 cleared over the change";
    EXPECT_TRUE(canvas_level_flag(canvas, 0, 8, 6) & LEVEL_TILE_VIEW) << "and only there";
    level_bits(LEVEL_TILE_VIEW, true);
    clear_marks();
    view_update_canvas_rect(view, &change, 1u << 14);
    EXPECT_TRUE(same_rect(view_paint_trace.client, whole_client()));
    view_render_unlock();
}

// A stroke's rectangle is shown with the pen's margins (four times each
// with desktop composition); outside the canvas nothing happens.
TEST_F(ViewUpdate, StrokeRectangleTakesTheMargins)
{
    level_bits(LEVEL_TILE_VIEW, true);
    const Rect change = {100, 100, 132, 132};
    view_render_lock();
    clear_marks();
    view_update_stroke_rect(view, &change, nullptr);
    const Rect plain = view_paint_trace.client;
    ASSERT_NE(view_paint_trace.kind, 0);
    level_bits(LEVEL_TILE_VIEW, true);
    clear_marks();
    const Rect margins = {0, 0, 5, 2};
    view_update_stroke_rect(view, &change, &margins);
    EXPECT_EQ(view_paint_trace.client.left, plain.left);
    EXPECT_EQ(view_paint_trace.client.top, plain.top);
    EXPECT_GE(view_paint_trace.client.right, plain.right + 20);
    EXPECT_GE(view_paint_trace.client.bottom, plain.bottom + 8);
    level_bits(LEVEL_TILE_VIEW, true);
    clear_marks();
    view_paint_trace = {};
    const Rect outside = {-90, -90, -10, -10};
    view_update_stroke_rect(view, &outside, &margins);
    EXPECT_EQ(view_paint_trace.kind, 0);
    EXPECT_TRUE(marked().empty());
    view_render_unlock();
}

// A change at the canvas corner: in direct screen mode the tiles around it
// are looked at too, so the border tile that shows the canvas edge is
// marked; every marked tile lies in the map, and nothing is marked for a
// change bit the level does not have.
TEST_F(ViewUpdate, CornerChangeInDirectModeMarksTheBorderTile)
{
    level_bits(0xFF, false);
    const Rect corner = {0, 0, 1, 1};
    canvas_mark_level_tiles(canvas, &corner, (u32)r->xform.level, LEVEL_TILE_VIEW);
    Rect px;
    view_xform_rect_to_view(&r->xform, &corner, &px);
    const Rect tiles = {px.left >> 4, px.top >> 4, (px.right + 15) >> 4, (px.bottom + 15) >> 4};
    auto run = [&](u8 direct, u32 mask) {
        view_render_lock();
        view_render_set_direct(r, direct);
        clear_marks();
        Rect out;
        const bool any = view_mark_changed_tiles(r, canvas, &tiles, mask, &out);
        std::set<std::pair<i32, i32>> seen = marked();
        for (const auto& t : seen) {
            EXPECT_GE(t.first, m->tiles.left);
            EXPECT_LT(t.first, m->tiles.right);
            EXPECT_GE(t.second, m->tiles.top);
            EXPECT_LT(t.second, m->tiles.bottom);
            EXPECT_TRUE(t.first >= out.left && t.first < out.right && t.second >= out.top && t.second < out.bottom);
        }
        EXPECT_EQ(any, !seen.empty());
        clear_marks();
        view_render_unlock();
        return seen;
    };
    const auto indirect = run(0, LEVEL_TILE_VIEW);
    const auto direct = run(1, LEVEL_TILE_VIEW);
    ASSERT_FALSE(indirect.empty());
    for (const auto& t : indirect) EXPECT_TRUE(direct.count(t)) << t.first << "," << t.second;
    EXPECT_GT(direct.size(), indirect.size()) << "the border tile is marked in direct mode";
    // The extra tiles are neighbours of the tiles the change covers.
    for (const auto& t : direct) {
        bool close_by = false;
        for (const auto& u : indirect) close_by = close_by || (std::abs(t.first - u.first) <= 1 && std::abs(t.second - u.second) <= 1);
        EXPECT_TRUE(close_by) << t.first << "," << t.second;
    }
    EXPECT_TRUE(run(1, LEVEL_TILE_COMPOSED).empty());
}

// A recomposed level rectangle (display-level pixels) marks with change bit
// 2 and leaves the level's bits for the caller.
TEST_F(ViewUpdate, LevelRectangleUsesChangeBitTwo)
{
    level_bits(0xFF, false);
    const Rect all = canvas->rect;
    canvas_mark_level_tiles(canvas, &all, (u32)r->xform.level, LEVEL_TILE_COMPOSED);
    const Rect change = {10, 10, 40, 40};
    view_render_lock();
    clear_marks();
    view_update_level_rect(view, &change, 0);
    EXPECT_NE(view_paint_trace.kind, 0);
    view_paint_trace = {};
    view_update_canvas_rect(view, &change, 0);
    EXPECT_EQ(view_paint_trace.kind, 0) << "bit 1 is not set anywhere";
    view_render_unlock();
    EXPECT_TRUE(canvas_level_flag(canvas, (u32)r->xform.level, 0, 0) & LEVEL_TILE_COMPOSED);
}

} // namespace

namespace {

// A recomposed level: every view showing that level samples the rectangle
// again (given in level-0 pixels) and its composed marks are presented.
TEST_F(ViewUpdate, RefreshedLevelReachesTheViewsShowingIt)
{
    const u32 level = (u32)r->xform.level;
    level_bits(0xFF, false);
    const Rect all = canvas->rect;
    canvas_mark_level_tiles(canvas, &all, level, LEVEL_TILE_COMPOSED);
    const Rect change = {64, 64, 128, 96};
    view_paint_trace = {};
    canvas_views_refresh_level(canvas, &change, level);
    EXPECT_NE(view_paint_trace.kind, 0);
    EXPECT_FALSE(canvas_level_flag(canvas, level, 2, 2) & LEVEL_TILE_COMPOSED) << "presented";
    EXPECT_TRUE(canvas_level_flag(canvas, level, 0, 0) & LEVEL_TILE_COMPOSED) << "only over the rectangle";
    // A level no view shows paints nothing.
    view_paint_trace = {};
    canvas_views_refresh_level(canvas, &change, level + 3);
    EXPECT_EQ(view_paint_trace.kind, 0);
}

} // namespace

namespace {

// Pixels of a view's client that show the colour (0xRRGGBB).
i32 shown_pixels(ViewRecord* v, u32 colour)
{
    RECT rc;
    GetClientRect(v->window, &rc);
    i32 n = 0;
    for (u32 p : viewtest_read_client(v->window, rc.right, rc.bottom)) n += (p & 0xFFFFFF) == colour;
    return n;
}

// The whole of a display level in one colour, its tiles marked as rebuilt.
void rebuild_level(Canvas* c, u32 level, u32 colour)
{
    Image32* img = c->display_images[level];
    std::vector<u32> px((size_t)img->width * img->height, 0xFF000000u | colour);
    image32_write_block(img, 0, 0, img->width, img->height, px.data(), img->width);
    const Rect all = c->rect;
    canvas_mark_level_tiles(c, &all, level, LEVEL_TILE_COMPOSED);
}

// A rebuilt level 3 repaints the views of the canvas that show level 3 and
// no other; a view still waiting for a size change takes it first (its
// centre moves by the pending shift) and shows the rebuilt level too.
TEST_F(ViewUpdate, RebuiltLevelRepaintsOnlyTheViewsShowingIt)
{
    constexpr u32 k_level3_zoom = 0x1800; // 9.4 %: display level 3
    ViewRecord* other = view_create(canvas, 1);
    ASSERT_NE(other, nullptr);
    SetWindowPos(other->window, HWND_TOPMOST, 620, 60, 0, 0, SWP_NOSIZE);
    view_activate(view);
    view_set_zoom(view, k_level3_zoom, nullptr);
    in_pump(100);
    ASSERT_EQ(view->render->xform.level, 3);
    ASSERT_EQ(other->render->xform.level, 0);
    ASSERT_EQ(view_active, view);

    const Rect all = canvas->rect;
    constexpr u32 k_magenta = 0xFF00FF, k_green = 0x00FF00;
    rebuild_level(canvas, 3, k_magenta);
    ASSERT_EQ(shown_pixels(view, k_magenta), 0) << "not shown before the refresh";
    canvas_views_refresh_level(canvas, &all, 3);
    in_pump(100);
    // The canvas is about 37 x 28 pixels at this zoom.
    EXPECT_GT(shown_pixels(view, k_magenta), 800);
    EXPECT_EQ(shown_pixels(other, k_magenta), 0) << "a view at level 0 keeps its picture";

    // Both at level 3; the other one has a size change pending.
    view_set_zoom(other, k_level3_zoom, nullptr);
    in_pump(100);
    ASSERT_EQ(other->render->xform.level, 3);
    const double centre_x = other->transform.snapped_x;
    view_render_lock();
    other->resize_pending = 1;
    other->centre_shift[0] = 16;
    view_render_unlock();
    rebuild_level(canvas, 3, k_green);
    canvas_views_refresh_level(canvas, &all, 3);
    in_pump(100);
    EXPECT_EQ(other->resize_pending, 0);
    EXPECT_NEAR(other->transform.snapped_x, centre_x + 16, 0.5);
    EXPECT_GT(shown_pixels(other, k_green), 800);
    EXPECT_GT(shown_pixels(view, k_green), 800);
}

} // namespace

namespace {

// The level refresh and the canvas's view refresh as the canvas engine runs
// them: on the session thread, while this thread, the views' owner, waits
// for the session and runs its replies.
class ViewResizeReply : public SessionViewFixture {
protected:
    struct Seen {
        ViewRecord* view;
        DWORD thread;
        bool session_waits;
        bool level_composed; // the refresh had not finished yet
    };
    void SetUp() override
    {
        SessionViewFixture::SetUp();
        if (HasFatalFailure()) return;
        open_view(400, 300, 0, L"resize.nev2");
        if (HasFatalFailure()) return;
        g_seen.clear();
        g_canvas = canvas;
        view_resize_reply_probe = [](ViewRecord* v) {
            g_seen.push_back({v, GetCurrentThreadId(), session_in_sync_work(),
                              (canvas_level_flag(g_canvas, 3, 0, 0) & LEVEL_TILE_COMPOSED) != 0});
        };
    }
    void TearDown() override
    {
        view_resize_reply_probe = nullptr;
        SessionViewFixture::TearDown();
    }
    void settle()
    {
        for (int i = 0; i < 10; i++) {
            session_flush();
            viewtest_pump(20);
        }
    }
    static inline std::vector<Seen> g_seen;
    static inline Canvas* g_canvas = nullptr;
};

// A refresh of level 3 on the session thread: the second view, which shows
// level 3 and waits for a size change, gets it through a reply run on this
// thread while the session thread waits, before the refresh goes on; then
// it shows the rebuilt level at its moved centre.
TEST_F(ViewResizeReply, PendingResizeComesThroughTheWaitedReplyFirst)
{
    constexpr u32 k_level3_zoom = 0x1800;
    ViewRecord* other = view_create(canvas, 1);
    ASSERT_NE(other, nullptr);
    SetWindowPos(other->window, HWND_TOPMOST, 620, 60, 0, 0, SWP_NOSIZE);
    view_make_current(other);
    view_set_zoom(other, k_level3_zoom, nullptr);
    settle();
    view_make_current(view);
    view_set_zoom(view, k_level3_zoom, nullptr);
    settle();
    ASSERT_EQ(view_active, view);
    ASSERT_EQ(other->render->xform.level, 3);
    ASSERT_EQ(view->render->xform.level, 3);
    const double centre_x = other->transform.snapped_x;
    i32 sx0, sy0;
    view_scroll_positions(other, &sx0, &sy0);
    const i32 left0 = other->transform.visible.left;

    struct Work {
        ViewRecord* other;
        Canvas* canvas;
        size_t seen_before, seen_after;
        bool composed_after;
    } work = {other, canvas, 0, 0, true};
    auto worker = [](Session* s) {
        auto* w = static_cast<Work*>(s->data);
        view_render_lock();
        w->other->resize_pending = 1;
        w->other->centre_shift[0] = 16;
        view_render_unlock();
        rebuild_level(w->canvas, 3, 0x00FF00);
        const Rect all = w->canvas->rect;
        w->seen_before = g_seen.size();
        canvas_views_refresh_level(w->canvas, &all, 3);
        w->seen_after = g_seen.size();
        w->composed_after = (canvas_level_flag(w->canvas, 3, 0, 0) & LEVEL_TILE_COMPOSED) != 0;
    };
    ASSERT_EQ(session_run_sync(worker, nullptr, nullptr, canvas, &work), 0);
    settle();
    EXPECT_EQ(work.seen_before, 0u);
    ASSERT_EQ(work.seen_after, 1u) << "the resize had not come before the refresh returned";
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].view, other);
    EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId()) << "the resize ran on the session thread";
    EXPECT_TRUE(g_seen[0].session_waits) << "the session thread did not wait for it";
    EXPECT_TRUE(g_seen[0].level_composed) << "the refresh finished before the resize";
    EXPECT_FALSE(work.composed_after);
    EXPECT_EQ(other->resize_pending, 0);
    EXPECT_NEAR(other->transform.snapped_x, centre_x + 16, 0.5);
    // The scroll bars moved with the visible area.
    i32 sx1, sy1;
    view_scroll_positions(other, &sx1, &sy1);
    EXPECT_NE(other->transform.visible.left, left0);
    EXPECT_EQ(sx1 - sx0, other->transform.visible.left - left0);
    EXPECT_EQ(sy1, sy0);
    EXPECT_GT(shown_pixels(other, 0x00FF00), 800);
    EXPECT_GT(shown_pixels(view, 0x00FF00), 800);
}

u32 g_after_renders;

// The canvas's own view refresh on the session thread with the active
// view's resize pending: the reply on this thread takes the new size and
// shift, moves the bars, swaps the overlays staged for the new mapping in
// and runs the view's after-render hook.
TEST_F(ViewResizeReply, CanvasRefreshTakesTheSizeChangeOnTheViewsThread)
{
    view_set_zoom(view, 0x10000, nullptr);
    settle();
    ViewRender* r = view->render;
    i32 sx0, sy0;
    view_scroll_positions(view, &sx0, &sy0);
    const ViewTransform before = view->transform;
    g_after_renders = 0;
    void (*saved_hook)(ViewRecord*) = view->after_render_hook;
    view->after_render_hook = [](ViewRecord*) { g_after_renders++; };
    view_render_lock();
    overlay_add_line(r->overlays_staged, 13, Vec2{10, 10}, Vec2{60, 40}, 1.0, 0, 0xFF000000u);
    view_render_unlock();
    auto worker = [](Session* s) {
        auto* c = static_cast<Canvas*>(s->data);
        ViewRecord* v = c->active_view;
        view_render_lock();
        v->resize_pending = 1;
        v->centre_shift[0] = -20;
        v->centre_shift[1] = 12;
        view_render_unlock();
        canvas_refresh_views(c);
    };
    ASSERT_EQ(session_run_sync(worker, nullptr, nullptr, canvas, canvas), 0);
    settle();
    view->after_render_hook = saved_hook;
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].view, view);
    EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId());
    EXPECT_TRUE(g_seen[0].session_waits);
    EXPECT_EQ(view->resize_pending, 0);
    EXPECT_NEAR(view->transform.snapped_x, before.snapped_x - 20, 0.5);
    EXPECT_NEAR(view->transform.snapped_y, before.snapped_y + 12, 0.5);
    i32 sx1, sy1;
    view_scroll_positions(view, &sx1, &sy1);
    EXPECT_EQ(sx1 - sx0, view->transform.visible.left - before.visible.left);
    EXPECT_EQ(sy1 - sy0, view->transform.visible.top - before.visible.top);
    EXPECT_NE(sy1, sy0);
    view_render_lock();
    EXPECT_NE(overlay_list_first(r, 13), nullptr) << "the staged list was not swapped in";
    EXPECT_EQ(r->overlays_staged->list_bits & (1u << 13), 0u);
    view_render_unlock();
    EXPECT_GE(g_after_renders, 1u);
    // The render took the whole new transform.
    EXPECT_EQ(r->xform.snapped_x, view->transform.snapped_x);
    EXPECT_EQ(r->map->visible.left, view->transform.visible.left);
}

// Size changes keep coming from a background session, with their shifts,
// while this thread resizes and scrolls the views (the window-position
// messages hold the render lock; a scroll waits for the session thread)
// and closes a third view half-way, with every pool size. Each change
// reaches every remaining view through the waited reply; a hang ends the
// run through the watchdog instead of stalling it.
TEST_F(ViewResizeReply, SizeChangesRacingMovesScrollsAndACloseNeverHang)
{
    constexpr u32 k_level3_zoom = 0x1800;
    constexpr i32 k_changes = 24, k_shift = 2;
    const u32 pool_before = job_worker_count();
    ViewRecord* other = view_create(canvas, 1);
    ASSERT_NE(other, nullptr);
    SetWindowPos(other->window, HWND_TOPMOST, 620, 60, 0, 0, SWP_NOSIZE);
    view_make_current(other);
    view_set_zoom(other, k_level3_zoom, nullptr);
    settle();
    view_make_current(view);
    settle();
    ASSERT_EQ(other->render->xform.level, 3);
    struct Run {
        Canvas* canvas;
        volatile LONG steps;
        volatile LONG done;
    };
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(workers);
        session_system_shutdown();
        session_system_stop();
        job_set_worker_count_exact(workers);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr);
        ViewRecord* third = view_create(canvas, 1);
        ASSERT_NE(third, nullptr);
        view_make_current(view);
        settle();
        const double view_x = view->transform.snapped_x, other_x = other->transform.snapped_x;
        Run run = {canvas, 0, 0};
        auto step = [](Session* s) {
            auto* r = static_cast<Run*>(s->data);
            Canvas* c = r->canvas;
            // Two changes before the views take them: the shifts add up.
            canvas_shift_views(c, k_shift, 0, 0);
            canvas_shift_views(c, k_shift, 0, 0);
            canvas_refresh_views(c);
            const Rect all = c->rect;
            canvas_views_refresh_level(c, &all, 3);
            // The next change is a session of its own: the scrolls' sessions
            // run between the changes.
            if (InterlockedIncrement(&r->steps) < k_changes) session_queue_async(s->worker, nullptr, nullptr, 77, c, r, 0);
            else InterlockedExchange(&r->done, 1);
        };
        watchdog_run(
            [&] {
                ASSERT_EQ(session_queue_async(step, nullptr, nullptr, 77, canvas, &run, 0), 0);
                for (i32 i = 0; !run.done; i++) {
                    SetWindowPos(view->window, nullptr, 0, 0, 360 + (i & 1) * 40, 260 + (i & 1) * 30,
                                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                    view_scroll_by(view, 5, 0);
                    view_scroll_by(other, 0, 3);
                    session_drain_replies();
                    view_scroll_by(view, -5, 0);
                    view_scroll_by(other, 0, -3);
                    if (third && run.steps >= k_changes / 2) {
                        DestroyWindow(third->window);
                        third = nullptr;
                    }
                    session_drain_replies();
                    viewtest_pump(2);
                }
                settle();
            },
            30000, "size changes racing the view's own moves");
        // The scrolls went back and forth: only the shifts are left.
        for (ViewRecord* v : {view, other}) {
            EXPECT_EQ(v->resize_pending, 0);
            EXPECT_EQ(v->transform.canvas_width, canvas->width);
            EXPECT_EQ(v->render->xform.snapped_x, v->transform.snapped_x) << "the render kept an older transform";
        }
        EXPECT_NEAR(view->transform.snapped_x, view_x + 2 * k_changes * k_shift, 0.5);
        EXPECT_NEAR(other->transform.snapped_x, other_x + 2 * k_changes * k_shift, 0.5);
        i32 views = 0;
        for (ViewRecord* v = canvas->views.first; v; v = v->next) views++;
        EXPECT_EQ(views, 2) << "the closed view is still listed";
    }
    job_set_worker_count_exact((i32)pool_before);
}

// The program shuts the session system down while the session thread waits
// for a size change's reply: the shutdown runs the reply (on this thread, the
// views' own) and both threads end, instead of waiting for each other.
TEST_F(ViewResizeReply, ShutdownWithTheSizeChangeReplyPendingRunsItAndEnds)
{
    static HANDLE posting;
    posting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto worker = [](Session* s) {
        auto* c = static_cast<Canvas*>(s->object);
        canvas_shift_views(c, 6, -4, 0);
        SetEvent(posting);
        canvas_refresh_views(c);
    };
    const ViewTransform before = view->transform;
    watchdog_run(
        [&] {
            ASSERT_EQ(session_queue_async(worker, nullptr, nullptr, 77, canvas, nullptr, 0), 0);
            ASSERT_EQ(WaitForSingleObject(posting, 5000), WAIT_OBJECT_0);
            Sleep(50); // the reply is queued by now, nobody has run it
            session_system_shutdown();
            session_system_stop();
        },
        20000, "shutdown with the resize reply pending");
    CloseHandle(posting);
    ASSERT_EQ(g_seen.size(), 1u) << "the reply never ran";
    EXPECT_EQ(g_seen[0].thread, GetCurrentThreadId());
    EXPECT_EQ(view->resize_pending, 0);
    EXPECT_NEAR(view->transform.snapped_x, before.snapped_x + 6, 0.5);
    EXPECT_NEAR(view->transform.snapped_y, before.snapped_y - 4, 0.5);
}

} // namespace
