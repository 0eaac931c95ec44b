// Layouts inside layouts in real windows under Wine: a scrolled view's
// range, page and content position for scripted scroll requests, what a
// creation pass leaves alone, splitters dragged with the real pointer
// (xdotool) against the target's limits, containers built and freed by
// their owner, and tab controls sized by their header, insets and pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/err.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/wmx.h"
#include "toolkit/scrollbar.h"
#include "toolkit/tabctl.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

// ---- scrolled view ----

LayoutContext* content_layout; // the view's nested layout

LRESULT view_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    if (m == WM_SIZE || m == WM_VSCROLL || (m >= UIM_LAYOUT_MEASURE && m <= UIM_LAYOUT_MOVE)) {
        const LRESULT r = layout_container_proc((LayoutElement*)data, content_layout, w, m, wp, lp);
        if (m != WM_SIZE) return r;
    }
    return win_default_proc(w, m, wp, lp);
}

class ScrolledView : public LayoutWindow {
protected:
    void TearDown() override
    {
        if (content_layout) layout_destroy(content_layout);
        content_layout = nullptr;
        LayoutWindow::TearDown();
    }
    // A 400 x 300 window filled by a view whose content holds one box.
    void build(i32 box_height)
    {
        ASSERT_NE(make_window(400, 300), nullptr);
        layout = layout_create(window, nullptr);
        LayoutElement* root = layout_root(layout);
        view = layout_add_child_window(root, LAYOUT_STRETCH_V | LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT, 1, view_handler,
                                       WS_VSCROLL);
        ASSERT_NE(view, nullptr);
        content = win_create(view->window, nullptr, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, 0, nullptr, 0,
                             0, nullptr);
        ASSERT_NE(content, nullptr);
        content_layout = layout_create(content, nullptr);
        box = layout_add_box(layout_root(content_layout), 0, LAYOUT_STRETCH_H, 2, 100, box_height, 0);
        ASSERT_NE(box, nullptr);
    }
    // build, run and sized to the window's 400 x 300.
    void build_sized(i32 box_height)
    {
        ASSERT_NO_FATAL_FAILURE(build(box_height));
        layout_run(layout);
        layout_resize(layout, 400, 300);
    }
    SCROLLINFO scroll()
    {
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_ALL;
        win_get_scroll_info(view->window, SB_VERT, &si);
        return si;
    }
    RECT content_rect()
    {
        RECT r;
        GetWindowRect(content, &r);
        MapWindowPoints(HWND_DESKTOP, view->window, (POINT*)&r, 2);
        return r;
    }
    LayoutElement* view = nullptr;
    LayoutElement* box = nullptr;
    HWND content = nullptr;
};

TEST_F(ScrolledView, ShortContentStaysAtTheTop)
{
    ASSERT_NO_FATAL_FAILURE(build_sized(50));
    EXPECT_EQ(view->height, 300);
    const SCROLLINFO si = scroll();
    EXPECT_EQ(si.nMin, 0);
    EXPECT_EQ(si.nMax, 299);
    EXPECT_GE((i32)si.nPage, si.nMax - si.nMin + 1);
    EXPECT_EQ(si.nPos, 0);
    // The content fills the view from the top; a scroll request keeps it.
    SendMessageW(view->window, WM_VSCROLL, SB_PAGEDOWN, 0);
    SendMessageW(view->window, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), 0);
    const RECT r = content_rect();
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.bottom, 300);
    EXPECT_EQ(r.right, 400);
}

TEST_F(ScrolledView, TallContentScrollsByLinePageAndThumb)
{
    ASSERT_NO_FATAL_FAILURE(build_sized(500));
    SCROLLINFO si = scroll();
    EXPECT_EQ(si.nMax, 499);
    EXPECT_EQ(si.nPage, 300u);
    // The view itself asks for no height.
    EXPECT_EQ(view->min_h, 1);
    EXPECT_EQ(view->allowance_h, 0);
    struct Step {
        WPARAM request;
        i32 position;
    };
    // Line steps are the skin's 30 pixels; the position stops at 500 - 300.
    const Step steps[] = {
        {SB_LINEDOWN, 30}, {SB_PAGEDOWN, 200}, {SB_LINEUP, 170}, {SB_PAGEUP, 0}, {SB_LINEUP, 0},
        {MAKEWPARAM(SB_THUMBTRACK, 0), 0}, {SB_ENDSCROLL, 0},
    };
    for (const Step& s : steps) {
        SendMessageW(view->window, WM_VSCROLL, s.request, 0);
        EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), s.position) << s.request;
        EXPECT_EQ(content_rect().top, -s.position) << s.request;
    }
    // Scrolled down and grown: the content is arranged to cover the view
    // below the position too.
    SendMessageW(view->window, WM_VSCROLL, SB_PAGEDOWN, 0);
    ASSERT_EQ(win_get_scroll_pos(view->window, SB_VERT), 200);
    layout_resize(layout, 400, 320);
    EXPECT_EQ(content_layout->height, 520);
    RECT c;
    GetClientRect(content, &c);
    EXPECT_EQ(c.bottom, 520);
}

TEST_F(ScrolledView, CreationPassesLeaveTheContentVerticallyAlone)
{
    build(500);
    layout_run(layout);
    EXPECT_GT(content_layout->width, 0);
    EXPECT_EQ(content_layout->pref_h, 0);
    EXPECT_EQ(content_layout->height, 0);
    EXPECT_EQ(box->height, 0);
    layout_rerun(layout);
    EXPECT_EQ(content_layout->height, 0);
    layout_resize(layout, 400, 300);
    EXPECT_EQ(content_layout->pref_h, 500);
    EXPECT_EQ(box->height, 500);
}

TEST_F(ScrolledView, ViewAndContentOfNoHeight)
{
    // Empty content in a view of normal height: nothing to scroll.
    ASSERT_NO_FATAL_FAILURE(build_sized(0));
    SCROLLINFO si = scroll();
    EXPECT_EQ(si.nMax, 299);
    EXPECT_GE((i32)si.nPage, 300);
    SendMessageW(view->window, WM_VSCROLL, SB_LINEDOWN, 0);
    EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), 0);
    EXPECT_EQ(content_rect().top, 0);

    // The view squeezed to no height: no range below 0, the content stays
    // at the top whatever is asked.
    layout_resize(layout, 400, 0);
    EXPECT_LE(view->height, 1);
    si = scroll();
    EXPECT_EQ(si.nMin, 0);
    EXPECT_GE(si.nMax, si.nMin);
    const WPARAM requests[] = {SB_LINEDOWN, SB_PAGEDOWN, MAKEWPARAM(SB_THUMBTRACK, 50), SB_LINEUP};
    for (WPARAM request : requests) {
        SendMessageW(view->window, WM_VSCROLL, request, 0);
        EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), 0) << request;
        EXPECT_EQ(content_rect().top, 0) << request;
    }
    // Grown again, it shows the content from the top.
    layout_resize(layout, 400, 300);
    EXPECT_EQ(scroll().nMax, 299);
    EXPECT_EQ(content_rect().top, 0);
}

TEST_F(ScrolledView, ContentWindowDestroyedFirst)
{
    ASSERT_NO_FATAL_FAILURE(build_sized(500));
    SendMessageW(view->window, WM_VSCROLL, SB_PAGEDOWN, 0);
    ASSERT_EQ(win_get_scroll_pos(view->window, SB_VERT), 300 - 100);
    DestroyWindow(content);
    // The view goes on answering its passes and requests with the layout
    // it was given.
    layout_resize(layout, 400, 250);
    const i32 position = win_get_scroll_pos(view->window, SB_VERT);
    EXPECT_GE(position, 200);
    EXPECT_LE(position, 500 - 250);
    SendMessageW(view->window, WM_VSCROLL, SB_LINEUP, 0);
    EXPECT_EQ(win_get_scroll_pos(view->window, SB_VERT), position - 30);
    EXPECT_EQ(scroll().nMax, 499);
    EXPECT_EQ(box->height, 500);
}

// ---- splitters ----

struct Done {
    UINT message;
    WPARAM id;
    LPARAM element;
};
std::vector<Done> done;

LRESULT root_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == UIM_SPLITTER_V_DONE || m == UIM_SPLITTER_H_DONE) done.push_back({m, wp, lp});
    return win_default_proc(w, m, wp, lp);
}

class Splitters : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        window = win_create(nullptr, root_handler, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1000, 20, 300, 300, nullptr,
                            0, 0, L"splitters");
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOWNOACTIVATE);
        layout = layout_create(window, nullptr);
        done.clear();
    }
    // A splitter before the target, the target last in the list.
    LayoutElement* splitter_before(LayoutElement* list, i32 id, LayoutElement* target, float* slot)
    {
        layout_element_unlink(target);
        LayoutElement* s = list->kind == LAYOUT_VLIST ? layout_add_splitter_v(list, id, target, slot)
                                                      : layout_add_splitter_h(list, id, target, slot);
        layout_element_link_before(list, nullptr, target);
        return s;
    }
    // A stretching box, a splitter and below it a target with a preferred
    // height of 100 and the given limits, run and sized to 300 x 300.
    void target_below_splitter(i32 min_h, i32 max_h, float* slot, LayoutElement** target, LayoutElement** splitter)
    {
        LayoutElement* root = layout_root(layout);
        layout_add_box(root, 0, LAYOUT_STRETCH_V, 1, 50, 20, 0);
        *target = layout_add_box(root, 0, 0, 3, 50, 10, 0);
        *splitter = splitter_before(root, 2, *target, slot);
        ASSERT_NE(*splitter, nullptr);
        layout_element_set_pref_size(*target, 0, 0, 1, 100.0f);
        layout_element_set_min_size(*target, 0, 0, 1, min_h);
        layout_element_set_max_size(*target, 0, 0, 1, max_h);
        layout_run(layout);
        layout_resize(layout, 300, 300);
    }
    // Press on the splitter's middle, move by (dx, dy), release.
    void drag(const LayoutElement* splitter, i32 dx, i32 dy)
    {
        RECT r;
        GetWindowRect(splitter->window, &r);
        const i32 x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        xdo("mousemove %d %d mousedown 1", x, y);
        xdo("mousemove %d %d", x + dx / 2, y + dy / 2);
        xdo("mousemove %d %d mouseup 1", x + dx, y + dy);
    }
};

TEST_F(Splitters, VerticalSplitterAboveItsTarget)
{
    LayoutElement* root = layout_root(layout);
    LayoutElement* top = layout_add_box(root, 0, LAYOUT_STRETCH_V, 1, 50, 20, 0);
    float stored = 0;
    LayoutElement* target = layout_add_box(root, 0, 0, 3, 50, 10, 0);
    ASSERT_TRUE(top && target);
    LayoutElement* splitter = splitter_before(root, 2, target, &stored);
    ASSERT_NE(splitter, nullptr);
    layout_element_set_pref_size(target, 0, 0, 1, 100.0f);
    layout_element_set_min_size(target, 0, 0, 1, 60);
    layout_element_set_max_size(target, 0, 0, 1, 150);
    layout_run(layout);
    layout_resize(layout, 300, 300);
    ASSERT_EQ(target->height, 100);
    ASSERT_LT(splitter->y, target->y);
    EXPECT_EQ(splitter->height, 5);

    // Down by 10: the target below gets 10 smaller and the slot has it.
    drag(splitter, 0, 10);
    EXPECT_EQ(splitter->direction, 1);
    EXPECT_EQ(target->height, 90);
    EXPECT_EQ(stored, 90.0f);
    EXPECT_EQ(top->height, 300 - 5 - 90);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, (UINT)UIM_SPLITTER_V_DONE);
    EXPECT_EQ(done[0].id, 2u);
    EXPECT_EQ(done[0].element, (LPARAM)splitter);
    // The window of the target's neighbours moved with it.
    RECT sr;
    GetWindowRect(splitter->window, &sr);
    MapWindowPoints(HWND_DESKTOP, window, (POINT*)&sr, 2);
    EXPECT_EQ(sr.top, splitter->y);

    // Beyond the maximum and the minimum the target stays at the limit.
    drag(splitter, 0, -80);
    EXPECT_EQ(target->height, 150);
    EXPECT_EQ(stored, 150.0f);
    drag(splitter, 0, 200);
    EXPECT_EQ(target->height, 60);
    EXPECT_EQ(stored, 60.0f);
    EXPECT_EQ(done.size(), 3u);
}

TEST_F(Splitters, TheSlotKeepsTheSizeAt96Dpi)
{
    // The same drag at 150 %: pixels on the screen, 96-DPI pixels in the slot.
    layout_destroy(layout);
    DestroyWindow(window);
    win_set_forced_dpi(144);
    window = win_create(nullptr, root_handler, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1000, 20, 300, 300, nullptr, 0,
                        0, L"splitters");
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(ui()->scale, 384);
    ShowWindow(window, SW_SHOWNOACTIVATE);
    layout = layout_create(window, nullptr);
    LayoutElement* root = layout_root(layout);
    layout_add_box(root, 0, LAYOUT_STRETCH_V, 1, 50, 20, 0);
    LayoutElement* splitter = layout_add_splitter_v(root, 2, nullptr, nullptr);
    EXPECT_EQ(splitter, nullptr);
    float stored = 0;
    LayoutElement* target = layout_add_box(root, 0, 0, 3, 50, 10, 0);
    splitter = splitter_before(root, 2, target, &stored);
    ASSERT_NE(splitter, nullptr);
    layout_element_set_pref_size(target, 0, 0, 1, 100.0f);
    layout_run(layout);
    layout_resize(layout, 300, 300);
    ASSERT_EQ(target->height, 150);
    drag(splitter, 0, 15);
    EXPECT_EQ(target->height, 135);
    EXPECT_EQ(stored, 90.0f);
}

TEST_F(Splitters, HorizontalSplitterAfterItsTarget)
{
    LayoutElement* root = layout_root_hlist(layout);
    float stored = 0;
    LayoutElement* target = layout_add_box(root, 0, 0, 1, 10, 10, 0);
    ASSERT_NE(target, nullptr);
    LayoutElement* splitter = layout_add_splitter_h(root, 7, target, &stored);
    LayoutElement* rest = layout_add_box(root, 0, LAYOUT_STRETCH_H, 3, 10, 10, 0);
    ASSERT_TRUE(splitter && rest);
    layout_element_set_pref_size(target, 1, 80.0f, 0, 0);
    layout_run(layout);
    layout_resize(layout, 300, 300);
    ASSERT_EQ(target->width, 80);
    drag(splitter, 10, 0);
    EXPECT_EQ(splitter->direction, 0);
    EXPECT_EQ(target->width, 90);
    EXPECT_EQ(stored, 90.0f);
    EXPECT_EQ(rest->width, 300 - 90 - splitter->width);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].message, (UINT)UIM_SPLITTER_H_DONE);
    EXPECT_EQ(done[0].id, 7u);
}

TEST_F(Splitters, DraggedOffTheScreen)
{
    float stored = 0;
    LayoutElement *target = nullptr, *splitter = nullptr;
    ASSERT_NO_FATAL_FAILURE(target_below_splitter(60, 150, &stored, &target, &splitter));
    ASSERT_EQ(target->height, 100);
    // The pointer stops at the screen's top and bottom edges: the target
    // ends at its limits, never beyond.
    const struct {
        i32 dy, height;
    } drags[] = {{-5000, 150}, {5000, 60}, {-5000, 150}};
    for (const auto& d : drags) {
        drag(splitter, 0, d.dy);
        EXPECT_EQ(target->height, d.height) << d.dy;
        EXPECT_EQ(stored, (float)d.height) << d.dy;
    }
}

TEST_F(Splitters, MinimumAboveTheMaximumHoldsTheTargetAndItsSlot)
{
    float stored = 0;
    LayoutElement *target = nullptr, *splitter = nullptr;
    ASSERT_NO_FATAL_FAILURE(target_below_splitter(120, 80, &stored, &target, &splitter));
    // The layout keeps the minimum; a drag either way cannot move the
    // target, and the slot (kept in the settings) gets the size the target
    // really has, not the maximum it cannot reach.
    const i16 held = target->height;
    ASSERT_EQ(held, 120);
    for (i32 dy : {30, -30}) {
        drag(splitter, 0, dy);
        EXPECT_EQ(target->height, held) << dy;
        EXPECT_EQ(stored, (float)held) << dy;
    }
}

TEST_F(Splitters, AddersRefuseWrongParentsAndTargets)
{
    LayoutElement* root = layout_root(layout);
    LayoutElement* row = layout_add_hlist(root, 0, 0, 0);
    LayoutElement* box = layout_add_box(root, 0, 0, 1, 10, 10, 0);
    float slot = 0;
    struct Case {
        const char* what;
        LayoutElement* (*add)(LayoutElement*, i32, LayoutElement*, float*);
        LayoutElement* parent;
        LayoutElement* target;
        const char* text;
    };
    const Case cases[] = {
        {"vertical in a horizontal list", layout_add_splitter_v, row, box, "Parent element is not vertical list."},
        {"horizontal in a vertical list", layout_add_splitter_h, root, box, "Parent element is not horizontal list."},
        {"no target", layout_add_splitter_v, root, nullptr, "Resize target is invalid."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrLogScratch log;
        LayoutElement* last = c.parent->last_child;
        EXPECT_EQ(c.add(c.parent, 5, c.target, &slot), nullptr);
        EXPECT_EQ(c.parent->last_child, last);
        EXPECT_NE(log.bytes().find(c.text), std::string::npos) << log.bytes();
    }
}

// ---- containers ----

struct ContainerLog {
    int creates = 0, destroys = 0;
    LayoutContext* made = nullptr;
    LayoutContext* destroyed = nullptr;
    bool refuse = false;
    i32 passes = 0;
} container_log;

LRESULT container_callback(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* e = (LayoutElement*)data;
    switch (m) {
    case UIM_LAYOUT_CREATE: {
        container_log.creates++;
        if (container_log.refuse) return 0;
        LayoutContext* c = layout_create(w, nullptr);
        layout_add_box(layout_root(c), 0, 0, 1, 120, 40, 0);
        container_log.made = c;
        return (LRESULT)c;
    }
    case UIM_LAYOUT_DESTROY:
        container_log.destroys++;
        container_log.destroyed = (LayoutContext*)lp;
        return 0;
    }
    if (m >= UIM_LAYOUT_MEASURE && m <= UIM_LAYOUT_SUM) {
        // The owner answers through the standard handling.
        container_log.passes++;
        return layout_embedded_message(e, nullptr, w, m, wp, lp);
    }
    return 0;
}

class Containers : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        container_log = ContainerLog{};
        ASSERT_NE(make_window(300, 200), nullptr);
        layout = layout_create(window, nullptr);
    }
};

TEST_F(Containers, ContentIsBuiltMeasuredAndFreedByItsOwner)
{
    LayoutElement* root = layout_root(layout);
    LayoutElement* c = layout_add_container(root, LAYOUT_ALIGN_CENTER, 4, container_callback, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(container_log.creates, 1);
    ASSERT_NE(container_log.made, nullptr);
    EXPECT_EQ(c->slot, container_log.made);
    EXPECT_EQ(GetParent(c->window), window);
    layout_run(layout);
    layout_resize(layout, 300, 200);
    EXPECT_GT(container_log.passes, 0);
    EXPECT_EQ(c->min_w, 120);
    EXPECT_EQ(c->min_h, 40);
    // The element's alignment reached the nested root.
    EXPECT_EQ(container_log.made->root->flags & LAYOUT_ALIGN_MASK_H, LAYOUT_ALIGN_CENTER);
    EXPECT_EQ(container_log.made->width, c->width);
    // Not filling its cell, the container's window has its minimum size,
    // centred.
    RECT wr;
    GetWindowRect(c->window, &wr);
    EXPECT_EQ(wr.right - wr.left, 120);
    EXPECT_EQ(wr.bottom - wr.top, 40);
    MapWindowPoints(HWND_DESKTOP, window, (POINT*)&wr, 2);
    EXPECT_EQ(wr.left, (300 - 120 + 1) / 2);

    // The window goes first: its owner hears of the content once.
    LayoutContext* made = container_log.made;
    DestroyWindow(window);
    window = nullptr;
    EXPECT_EQ(container_log.destroys, 1);
    EXPECT_EQ(container_log.destroyed, made);
    EXPECT_EQ(c->slot, nullptr);
}

TEST_F(Containers, LayoutFreedBeforeItsWindow)
{
    LayoutElement* c = layout_add_container(layout_root(layout), 0, 4, container_callback, 0);
    ASSERT_NE(c, nullptr);
    HWND w = c->window;
    LayoutContext* made = container_log.made;
    layout_destroy(layout);
    layout = nullptr;
    EXPECT_EQ(container_log.destroys, 1);
    EXPECT_EQ(container_log.destroyed, made);
    // The window no longer reaches the freed element.
    EXPECT_EQ(win_user_data(w), nullptr);
    DestroyWindow(window);
    window = nullptr;
    EXPECT_EQ(container_log.destroys, 1);
}

// Containers inside containers: the depth is the element's id; the last one
// holds the 120 x 40 box. Counts what each depth hears per pass.
constexpr i32 deepest = 10;
i32 depth_passes[deepest + 1], depth_destroys[deepest + 1];
constexpr u32 fill_all = LAYOUT_STRETCH_V | LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT;

LRESULT deep_callback(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* e = (LayoutElement*)data;
    if (m == UIM_LAYOUT_CREATE) {
        LayoutContext* c = layout_create(w, nullptr);
        if (!c) return 0;
        LayoutElement* root = layout_root(c);
        if (e->id < deepest) layout_add_container(root, fill_all, e->id + 1, deep_callback, 0);
        else layout_add_box(root, 0, 0, 99, 120, 40, 0);
        return (LRESULT)c;
    }
    if (m == UIM_LAYOUT_DESTROY) depth_destroys[e->id]++;
    if (m >= UIM_LAYOUT_MEASURE && m <= UIM_LAYOUT_SUM) {
        depth_passes[e->id]++;
        return layout_embedded_message(e, nullptr, w, m, wp, lp);
    }
    return 0;
}

TEST_F(Containers, TenLevelsDeep)
{
    for (i32& n : depth_passes) n = 0;
    LayoutElement* outer = layout_add_container(layout_root(layout), fill_all, 1, deep_callback, 0);
    ASSERT_NE(outer, nullptr);
    layout_run(layout);
    EXPECT_EQ(outer->min_w, 120);
    EXPECT_EQ(outer->min_h, 40);
    for (i32& n : depth_passes) n = 0;
    layout_resize(layout, 300, 200);
    // Every level hears each pass as often as the outermost one does: the
    // work grows with the depth, not with a power of it.
    EXPECT_GT(depth_passes[1], 0);
    for (i32 d = 2; d <= deepest; d++) EXPECT_EQ(depth_passes[d], depth_passes[1]) << d;
    // The innermost window fills the whole window.
    HWND w = outer->window;
    for (i32 d = 2; d <= deepest; d++) {
        auto* nested = (LayoutContext*)((LayoutElement*)win_user_data(w))->slot;
        ASSERT_NE(nested, nullptr) << d;
        w = nested->root->first_child->window;
        ASSERT_NE(w, nullptr) << d;
    }
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 300);
    EXPECT_EQ(r.bottom - r.top, 200);

    // A level in the middle goes first, with everything inside it; the
    // outer levels keep working and every level's content is freed once.
    for (i32& n : depth_destroys) n = 0;
    HWND middle = outer->window;
    for (i32 d = 2; d <= 5; d++)
        middle = ((LayoutContext*)((LayoutElement*)win_user_data(middle))->slot)->root->first_child->window;
    DestroyWindow(middle);
    for (i32 d = 1; d <= deepest; d++) EXPECT_EQ(depth_destroys[d], d >= 5 ? 1 : 0) << d;
    layout_resize(layout, 320, 210);
    GetWindowRect(outer->window, &r);
    EXPECT_EQ(r.right - r.left, 320);
    DestroyWindow(window);
    window = nullptr;
    for (i32 d = 1; d <= deepest; d++) EXPECT_EQ(depth_destroys[d], 1) << d;
}

TEST_F(Containers, RefusedContentOrColumnsGiveNoContainer)
{
    LayoutElement* root = layout_root(layout);
    container_log.refuse = true;
    EXPECT_EQ(layout_add_container(root, 0, 4, container_callback, 0), nullptr);
    EXPECT_EQ(container_log.creates, 1);
    EXPECT_EQ(container_log.destroys, 0);
    EXPECT_EQ(root->first_child, nullptr);

    container_log.refuse = false;
    LayoutColumnSet* set = layout_add_columns(root, 2, 0);
    LayoutElement* row = layout_add_column_row(root, set, 0, 0);
    ErrLogScratch log;
    EXPECT_EQ(layout_add_container(row, 0, 4, container_callback, 0), nullptr);
    EXPECT_EQ(layout_add_tabs(row, 0, 5, nullptr, 0, 0), nullptr);
    EXPECT_EQ(row->first_child, nullptr);
    EXPECT_NE(log.bytes().find("Parent element has columns but the callee does not specified column id."),
              std::string::npos);
}

// ---- tab pages ----

std::vector<UINT> tab_owner_log;

LRESULT tab_owner(HWND, UINT m, WPARAM, LPARAM, UiContext*, void*)
{
    tab_owner_log.push_back(m);
    return 0;
}

class TabPages : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        tab_owner_log.clear();
        ASSERT_NE(make_window(400, 300), nullptr);
        layout = layout_create(window, nullptr);
    }
    void TearDown() override
    {
        if (page_layout) layout_destroy(page_layout);
        LayoutWindow::TearDown();
    }
    i32 header(HWND tab, i32* height)
    {
        MeasureRequest req{ui(), 0, 0, 0, 0};
        win_send_handler(tab, UIM_MEASURE, 0, (LPARAM)&req);
        *height = req.height;
        return req.width;
    }
    LayoutContext* page_layout = nullptr;
};

TEST_F(TabPages, PagesWithoutLayoutsLeaveTheHeaderAndInsets)
{
    LayoutElement* tabs = layout_add_tabs(layout_root(layout), 0, 6, tab_owner, 0, 0);
    ASSERT_NE(tabs, nullptr);
    // The control's own creation notice reached the owner.
    ASSERT_FALSE(tab_owner_log.empty());
    EXPECT_EQ(tab_owner_log[0], (UINT)CTLN_CREATE);
    HWND page = win_create(tabs->window, nullptr, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr);
    ASSERT_EQ(tabctl_add_page(tabs->window, page, nullptr, L"Settings"), 0);
    ASSERT_EQ(tabctl_add_page(tabs->window, nullptr, (void*)0x10, L"More"), 0);
    layout_run(layout);
    i32 hh = 0;
    const i32 hw = header(tabs->window, &hh);
    EXPECT_EQ(hh, 2 + 24);
    // Header plus inset 2 on both sides; header plus inset and page top.
    EXPECT_EQ(tabs->min_w, hw + 4);
    EXPECT_EQ(tabs->min_h, hh + 2 + 24);
    EXPECT_EQ(tabs->tab_sizes[LAYOUT_TAB_BASE_W], hw + 4);
    EXPECT_EQ(tabs->tab_sizes[LAYOUT_TAB_ALLOWANCE_W], 0);
    EXPECT_EQ(tabs->tab_sizes[LAYOUT_TAB_ALLOWANCE_W + 1], 1);
}

TEST_F(TabPages, PageLayoutsWidenTheControl)
{
    LayoutElement* tabs =
        layout_add_tabs(layout_root(layout), LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT, 6, tab_owner, 0, 0);
    ASSERT_NE(tabs, nullptr);
    HWND page = win_create(tabs->window, nullptr, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr);
    page_layout = layout_create(page, nullptr);
    layout_add_box(layout_root(page_layout), 0, 0, 1, 200, 100, 0);
    ASSERT_EQ(tabctl_add_page(tabs->window, page, page_layout, L"A"), 0);
    layout_run(layout);
    EXPECT_EQ(tabs->min_w, 200 + 4);
    EXPECT_EQ(tabs->min_h, 100 + 2 + 24);
    EXPECT_EQ(page_layout->base_min_w, 200);
    // After the layout placed the control, selecting the page puts it in
    // the page area.
    layout_resize(layout, 400, 300);
    tabctl_select(tabs->window, 0, false);
    RECT r;
    GetWindowRect(page, &r);
    MapWindowPoints(HWND_DESKTOP, tabs->window, (POINT*)&r, 2);
    EXPECT_EQ(r.left, 2);
    EXPECT_EQ(r.top, 24);
    EXPECT_EQ(r.right, 400 - 2);
    EXPECT_EQ(r.bottom, tabs->height - 2);
}

} // namespace
