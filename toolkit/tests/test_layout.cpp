// The layout tree and its passes on the layout test skin (spacing unit 4):
// the adders' refusals, the run distribution to the pixel, column sets with
// spans, the gap rule, inline wrapping, and the first run's minimum tracking
// size at 144 DPI.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "foundation/err.h"
#include "foundation/tests/errlog_fixture.h"
#include "toolkit/layout_int.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

class Layout : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_window(400, 300), nullptr);
        layout = layout_context_new(window, nullptr);
        ASSERT_NE(layout, nullptr);
    }
    void arrange(i32 width, i32 height, u32 pass = 0)
    {
        layout_measure(layout, layout->root, pass, ui());
        layout_arrange(layout, width, height, pass, ui());
    }
    // A box of minimum width m (and height h) whose preferred width is p.
    LayoutElement* box(LayoutElement* parent, i32 m, i32 p, u32 flags = 0, u32 column = 0, i32 h = 10)
    {
        LayoutElement* e = layout_add_box(parent, column, flags, 0, m, h, 0);
        if (e && p > m) layout_element_set_pref_size(e, LAYOUT_LIMIT_EXACT, (float)p, 0, 0);
        return e;
    }
};

int child_count(const LayoutElement* e)
{
    int n = 0;
    for (const LayoutElement* c = e->first_child; c; c = c->next) n++;
    return n;
}

// ---- the tree ----

TEST_F(Layout, RefusalsAreReportedOnceInCategoryFourAndChangeNothing)
{
    LayoutElement* root = layout_root(layout);
    ASSERT_NE(root, nullptr);
    LayoutColumnSet* set = layout_add_columns(root, 3, 1);
    ASSERT_NE(set, nullptr);
    LayoutElement* row = layout_add_column_row(root, set, 0, 0);
    ASSERT_NE(row, nullptr);
    ASSERT_NE(box(row, 10, 0, 0, 2), nullptr);
    LayoutElement* plain = layout_add_hlist(root, 0, 0, 0);
    LayoutElement* inl = layout_add_hlist(root, 0, LAYOUT_INLINE, 0);
    struct Case {
        const char* what;
        std::function<void*()> call;
        LayoutElement* watched;
        std::wstring text;
    } cases[] = {
        {"column 0 on a column row", [&] { return (void*)box(row, 5, 0, 0, 0); }, row,
         L"Parent element has columns but the callee does not specified column id."},
        {"column below the previous child's", [&] { return (void*)box(row, 5, 0, 0, 1); }, row,
         L"Column id is small than previous element."},
        {"column past the count", [&] { return (void*)box(row, 5, 0, 0, 4); }, row,
         L"Column id is larger than column count."},
        {"column on a list without columns", [&] { return (void*)box(plain, 5, 0, 0, 1); }, plain,
         L"Parent element does not have columns."},
        {"column on a vertical list", [&] { return (void*)box(root, 5, 0, 0, 1); }, root,
         L"Parent element is not horizontal list."},
        {"no columns", [&] { return (void*)layout_add_columns(root, 0, 1); }, root, L"Number of columns must be 1 to 8."},
        {"nine columns", [&] { return (void*)layout_add_columns(root, 9, 1); }, root,
         L"Number of columns must be 1 to 8."},
        {"columns on a horizontal list", [&] { return (void*)layout_add_columns(plain, 2, 1); }, plain,
         L"Columns owner is not vertical list."},
        {"a gap without column on a column row", [&] { return (void*)layout_add_hgap(row, 0, 1); }, row,
         L"Parent element has columns but the callee does not specified column id."},
        {"a vertical gap in a horizontal list", [&] { return (void*)layout_add_vgap(plain, 0, 1); }, plain,
         L"Parent element is not vertical list."},
        {"a spring in an inline list", [&] { return (void*)layout_add_spring(inl, 0); }, inl,
         L"Parent element must not be inline list."},
        {"a row span in a vertical list", [&] { return (void*)layout_add_row_span(root, 0, row); }, root,
         L"Parent element is not single line."},
        {"a column row out of scope", [&] { return (void*)layout_add_column_row(plain, set, 0, 0); }, plain,
         L"Columns owner is not found in scope."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        ErrLogScratch log;
        const int before = child_count(c.watched);
        const LayoutColumnSet* sets_before = c.watched->last_set;
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(child_count(c.watched), before);
        EXPECT_EQ(c.watched->last_set, sets_before);
        ErrorSummary q;
        err_summary_peek(&q);
        ASSERT_EQ(q.count, 1u);
        EXPECT_EQ(q.category[0], ERRCAT_INVALID_DATA);
        EXPECT_EQ(q.times[0], 1u);
        std::string bytes = log.bytes();
        std::string narrow(c.text.begin(), c.text.end());
        size_t at = bytes.find(narrow);
        EXPECT_NE(at, std::string::npos) << bytes;
        EXPECT_EQ(bytes.find(narrow, at + 1), std::string::npos) << "reported twice";
    }
    // Eight columns are the most, and allowed.
    ErrLogScratch log;
    EXPECT_NE(layout_add_columns(root, 8, 0), nullptr);
    ErrorSummary q;
    err_summary_peek(&q);
    EXPECT_EQ(q.count, 0u);
}

TEST_F(Layout, TreeEditsAndLimits)
{
    LayoutElement* root = layout_root(layout);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags, LAYOUT_ALIGN_TOP);
    // A second root is refused silently and the first stays.
    EXPECT_EQ(layout_root(layout), nullptr);
    EXPECT_EQ(layout_root_hlist(layout), nullptr);
    EXPECT_EQ(layout->root, root);
    EXPECT_EQ(child_count(root), 0);

    LayoutElement* gap = layout_add_vgap(root, 0, 100);
    ASSERT_NE(gap, nullptr);
    EXPECT_EQ(gap->left_indent, 64);
    layout_list_set_margins(root, 70, 3);
    layout_list_set_insets(root, 20, 5);
    layout_list_set_gap(root, 17);
    EXPECT_EQ(root->left_margin, 64);
    EXPECT_EQ(root->right_margin, 3);
    EXPECT_EQ(root->left_indent, 16);
    EXPECT_EQ(root->right_indent, 5);
    EXPECT_EQ(root->gap, 16);
    // A list in a vertical list copies its spacing.
    LayoutElement* inner = layout_add_hlist(root, 0, 0, 0);
    EXPECT_EQ(inner->left_margin, 64);
    EXPECT_EQ(inner->gap, 16);

    // The first of two elements sharing an id, in depth-first order.
    LayoutElement* deep = layout_add_box(inner, 0, 0, 7, 1, 1, 0);
    LayoutElement* later = layout_add_box(root, 0, 0, 7, 1, 1, 0);
    EXPECT_EQ(layout_find_by_id(root, 7), deep);
    layout_set_visible_by_id(layout, 7, false);
    EXPECT_EQ(deep->visible, 0);
    EXPECT_EQ(later->visible, 1);
    layout_set_visible_by_id(layout, 99, false); // nobody

    // Unlink and link before a sibling.
    layout_element_unlink(later);
    EXPECT_EQ(later->parent, nullptr);
    layout_element_link_before(root, inner, later);
    EXPECT_EQ(gap->next, later);
    EXPECT_EQ(later->next, inner);
    EXPECT_EQ(root->last_child, inner);

    // Positive sizes become scaled size requests; 0 and metrics stay.
    LayoutElement* b = layout_add_box(root, 0, 0, 0, 12, (i32)0x80030008u, 0);
    EXPECT_EQ((u32)b->width_spec, 0x4000000Cu);
    EXPECT_EQ((u32)b->height_spec, 0x80030008u);
    EXPECT_EQ(layout_add_placeholder(root, 0, 0, 0, 1)->height_spec, (i32)0x8003000a);
    EXPECT_EQ(layout_add_placeholder(root, 0, 0, 0, 9)->height_spec, (i32)0x80030007);

    // Null parents chain through as null without a report.
    ErrLogScratch log;
    EXPECT_EQ(layout_add_vlist(layout_add_hlist(nullptr, 0, 0, 0), 0, 0, 0), nullptr);
    ErrorSummary q;
    err_summary_peek(&q);
    EXPECT_EQ(q.count, 0u);
}

LRESULT refuse_create(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_CREATE) return -1;
    return win_default_proc(w, m, wp, lp);
}

TEST_F(Layout, AControlThatCannotBeMadeLeavesNoElement)
{
    LayoutElement* root = layout_root(layout);
    LayoutElement* row = layout_add_hlist(root, 0, 0, 0);
    box(row, 5, 0);
    LayoutElement* last = row->last_child;
    EXPECT_EQ(layout_add_custom(row, 0, 0, 3, refuse_create, 0, 10, 10), nullptr);
    EXPECT_EQ(child_count(row), 1);
    EXPECT_EQ(row->last_child, last);
    EXPECT_EQ(last->next, nullptr);
    HWND none = nullptr;
    EXPECT_EQ(layout_add_window(root, 0, 4, nullptr, &none), nullptr);
    EXPECT_EQ(child_count(root), 1);
}

// ---- the run distribution ----

struct RunCase {
    const char* what;
    i32 width;
    u32 list_flags;
    // Per element: minimum, preferred (0: none), stretch.
    std::vector<std::array<i32, 3>> elements;
    std::vector<i32> x, w;
};

TEST_F(Layout, RunsAreDistributedToThePixel)
{
    const RunCase cases[] = {
        // F = 20, G = 10, S = 40, B = 30: the stretch shares 30*10/40 = 7 and
        // 30*30/40 = 22, the one pixel left to the first stretch element.
        {"B > 0", 100, 0, {{10, 0, 1}, {20, 30, 0}, {30, 0, 1}}, {0, 18, 48}, {18, 30, 52}},
        // B exactly 0 takes the shrinking branch: every element preferred.
        {"B = 0", 51, 0, {{10, 25, 0}, {5, 0, 1}, {20, 21, 0}}, {0, 25, 30}, {25, 5, 21}},
        // B = -11, R = 5: shares 15*5/16 = 4 and 1*5/16 = 0, one pixel left
        // to the first growing element.
        {"B < 0", 40, 0, {{10, 25, 0}, {5, 0, 1}, {20, 21, 0}}, {0, 15, 20}, {15, 5, 20}},
        // R = 0: minimum sizes, overflowing the end.
        {"B + G < 0", 20, 0, {{10, 25, 0}, {5, 0, 1}, {20, 21, 0}}, {0, 10, 15}, {10, 5, 20}},
        // More growth than needed: each growing element keeps its share.
        {"B < 0 several", 60, 0, {{10, 30, 0}, {10, 30, 0}, {10, 30, 0}}, {0, 20, 40}, {20, 20, 20}},
        // Leftovers of the stretch division go one each from the first.
        {"leftovers", 13, 0, {{1, 0, 1}, {1, 0, 1}, {1, 0, 1}}, {0, 5, 9}, {5, 4, 4}},
        // No stretch minimum (S = 0): the space stays, the run is aligned.
        {"S = 0 left", 50, 0, {{0, 0, 1}, {10, 0, 0}}, {0, 0}, {0, 10}},
        {"S = 0 centre", 51, LAYOUT_ALIGN_CENTER, {{0, 0, 1}, {10, 0, 0}}, {20, 20}, {0, 10}},
        {"S = 0 right", 50, LAYOUT_ALIGN_RIGHT, {{0, 0, 1}, {10, 0, 0}}, {40, 40}, {0, 10}},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        layout_destroy(layout);
        layout = layout_context_new(window, nullptr);
        LayoutElement* root = layout_root_hlist(layout);
        root->flags = c.list_flags;
        std::vector<LayoutElement*> els;
        for (const auto& e : c.elements) {
            // A zero minimum needs an element that measures 0: an empty list.
            LayoutElement* el = e[0] ? box(root, e[0], e[1], e[2] ? LAYOUT_STRETCH_H : 0)
                                     : layout_add_hlist(root, 0, e[2] ? LAYOUT_STRETCH_H : 0, 0);
            ASSERT_NE(el, nullptr);
            els.push_back(el);
        }
        arrange(c.width, 20);
        for (size_t i = 0; i < els.size(); i++) {
            EXPECT_EQ(els[i]->x, c.x[i]) << "element " << i;
            EXPECT_EQ(els[i]->width, c.w[i]) << "element " << i;
        }
    }
}

TEST_F(Layout, ARunLeftOfZeroIsCentredByAnArithmeticShift)
{
    // A run placed left of 0: start + end - used is negative and odd, and
    // the shift rounds it down, not towards zero.
    LayoutElement e{};
    e.min_w = 4;
    e.pref_w = 4;
    layout_distribute(&e, true, -13, -2, 0, LAYOUT_ALIGN_CENTER);
    EXPECT_EQ(e.x, -10); // (-13 + -2 - 4) >> 1 = -19 >> 1 = -10
    EXPECT_EQ(e.width, 4);
}

TEST_F(Layout, VerticalListsCentreTheirContentAndSkipGapsAtSplitters)
{
    LayoutElement* root = layout_root(layout);
    layout_list_set_gap(root, 2); // 8 pixels
    LayoutElement* upper = layout_add_vlist(root, 0, 0, 0);
    upper->flags = 0; // centred
    LayoutElement* a = box(upper, 10, 0, 0, 0, 10);
    layout_element_set_min_size(upper, LAYOUT_LIMIT_EXACT, 0, LAYOUT_LIMIT_EXACT, 40);
    // The splitter ends the upper list: no gap before the lower list either.
    LayoutElement* split = layout_element_new(layout, upper, LAYOUT_SPLITTER_V, 0, 0);
    LayoutElement* lower = layout_add_vlist(root, 0, LAYOUT_ALIGN_TOP, 0);
    LayoutElement* b = box(lower, 10, 0, 0, 0, 12);
    LayoutElement* c = box(lower, 10, 0, 0, 0, 12);
    LayoutElement* split2 = layout_element_new(layout, root, LAYOUT_SPLITTER_V, 0, 0);
    LayoutElement* d = box(root, 10, 0, 0, 0, 6);
    arrange(100, 0);
    // upper: at least 40 high; content a (10) + splitter (5) centred in it.
    EXPECT_EQ(upper->y, 0);
    EXPECT_EQ(upper->height, 40);
    EXPECT_EQ(a->y, (0 + 40 - 15) >> 1);
    EXPECT_EQ(split->y, a->y + 10); // no gap before a splitter
    EXPECT_EQ(lower->y, 40);        // no gap after a list that ends in one
    EXPECT_EQ(b->y, 40);
    EXPECT_EQ(c->y, 40 + 12 + 8);
    EXPECT_EQ(split2->y, lower->y + lower->height);
    EXPECT_EQ(d->y, split2->y + 5);
    EXPECT_EQ(layout->height, 40 + 32 + 5 + 6);
}

TEST_F(Layout, InlineListsWrapAtBreakGapsOnly)
{
    LayoutElement* root = layout_root(layout);
    LayoutElement* flow = layout_add_hlist(root, 0, LAYOUT_INLINE, 0);
    layout_list_set_gap(flow, 1);
    LayoutElement* a = box(flow, 30, 0, 0, 0, 10);
    LayoutElement* b = box(flow, 30, 0, 0, 0, 14);
    LayoutElement* brk = layout_add_hgap_break(flow, 0, 2); // 8
    LayoutElement* c = box(flow, 40, 0, 0, 0, 12);
    arrange(200, 0);
    EXPECT_EQ(flow->min_w, 60); // the widest segment
    EXPECT_EQ(c->x, 68);
    EXPECT_EQ(c->y, a->y);
    EXPECT_EQ(flow->height, 14);
    // Narrower than both segments: one wrap at the break, none inside a segment.
    arrange(61, 0);
    EXPECT_EQ(b->x, 30);
    EXPECT_EQ(brk->width, 0);
    EXPECT_EQ(c->x, 0);
    EXPECT_EQ(c->y, 14 + 4);
    EXPECT_EQ(a->height, 14); // the line's height
    EXPECT_EQ(flow->min_h, 14 + 4 + 12);
    // Wide again: the mark is cleared.
    arrange(200, 0);
    EXPECT_EQ(c->y, a->y);
    EXPECT_EQ(brk->width, 8);
}

TEST_F(Layout, LeavesAddInsetsFrameAndAllowance)
{
    LayoutElement* root = layout_root_hlist(layout);
    // Inset part 0x30015 of the test skin: left 3, top 1, right 5, bottom 2.
    LayoutElement* plain = layout_add_box(root, 0, 0, 0, 10, 4, 0);
    LayoutElement* metric = layout_add_box(root, 0, 0, 0, (i32)0x80030008u, 4, 0);
    LayoutElement* none = layout_add_box(root, 0, 0, 0, 0, 0, 0);
    LayoutElement* framed = layout_add_placeholder(root, 0, 0, 0, 2);
    for (LayoutElement* e : {plain, metric, none}) e->inset_part = 0x30015;
    layout_element_set_min_size(none, LAYOUT_LIMIT_EXACT, 12, 0, 0);
    arrange(0, 0, LAYOUT_PASS_RECORD);
    EXPECT_EQ(plain->min_w, 10 + 3 + 5);
    EXPECT_EQ(plain->min_h, 4 + 1 + 2);
    EXPECT_EQ(plain->allowance_w, 0);
    // A metric takes no insets but an allowance.
    EXPECT_EQ(metric->min_w, 22);
    EXPECT_EQ(metric->allowance_w, 1);
    EXPECT_EQ(metric->rec_min_w, 22);
    // Nothing given: the insets alone, raised to the minimum limit.
    EXPECT_EQ(none->min_w, 12);
    EXPECT_EQ(none->min_h, 3);
    // The edit frame of a placeholder of type 2 adds its thickness: the
    // skin's edge, which this skin draws without any (a width of nothing is
    // still one pixel).
    i32 fw, fh;
    layout_frame_size(WINSTYLE_CLIENT_EDGE, WINSTYLE_STATIC_EDGE, ui(), &fw, &fh);
    EXPECT_EQ(fw, 0);
    EXPECT_EQ(framed->min_w, std::max(fw, 1));
    EXPECT_EQ(framed->min_h, 22 + fh);
    // The list sums its children's allowances along its run.
    EXPECT_EQ(root->allowance_w, 1);
    EXPECT_EQ(root->min_w, 18 + 22 + 12 + std::max(fw, 1));
}

// The frame a leaf adds is the one its window really gets: the difference
// between the window and its client rectangle, for the edges, borders and
// scroll bars the skinned frame draws itself and for a captioned root.
TEST_F(Layout, FrameSizeIsTheWindowsRealFrame)
{
    struct Case {
        u32 style, ex_style;
        bool child;
    } cases[] = {
        {WINSTYLE_CLIENT_EDGE, 0, true},
        {WINSTYLE_STATIC_EDGE, 0, true},
        {0, WS_EX_CLIENTEDGE, true},
        {WS_BORDER, 0, true},
        {WINSTYLE_CLIENT_EDGE | WS_VSCROLL, 0, true},
        {WS_HSCROLL | WS_VSCROLL, 0, true},
        {WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_SYSMENU, 0, false},
        {WS_POPUP | WS_BORDER, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << k.style << " " << k.ex_style);
        HWND w = win_create(k.child ? window : nullptr, nullptr, nullptr, nullptr,
                            k.style | (k.child ? (u32)WS_CHILD : 0u), k.ex_style, 10, 10, 200, 150, nullptr, 0, 1,
                            L"framed");
        ASSERT_NE(w, nullptr);
        RECT wr, cr;
        GetWindowRect(w, &wr);
        GetClientRect(w, &cr);
        i32 fw = -1, fh = -1;
        layout_frame_size(win_style(w), win_ex_style(w), win_ui_context(w), &fw, &fh);
        EXPECT_EQ(fw, (wr.right - wr.left) - cr.right);
        EXPECT_EQ(fh, (wr.bottom - wr.top) - cr.bottom);
        DestroyWindow(w);
    }
}

// ---- column sets ----

TEST_F(Layout, ASpanningCellGrowsTheStretchColumnsInProportion)
{
    LayoutElement* root = layout_root(layout);
    LayoutColumnSet* set = layout_add_columns(root, 8, 1); // 4-pixel gaps
    layout_column_set_flags(set, 2, LAYOUT_STRETCH_H);
    layout_column_set_flags(set, 3, LAYOUT_STRETCH_H);
    LayoutColumnSet* wide = layout_column_set_derive(set);
    layout_column_set_span(wide, 2, 2);
    EXPECT_EQ(wide->columns[2].span, 0);
    EXPECT_EQ(wide->columns[7].last, 1);
    LayoutElement* row = layout_add_column_row(root, set, 0, 0);
    const i32 widths[8] = {10, 20, 30, 5, 5, 5, 5, 5};
    LayoutElement* cells[8];
    for (int i = 0; i < 8; i++) cells[i] = box(row, widths[i], 0, 0, (u32)i + 1);
    LayoutElement* drow = layout_add_column_row(root, wide, 0, 0);
    // Needs 105 over columns 2 and 3: they have 20 + 4 + 30 = 54; 51 more is
    // 51*20/50 = 20 and 51*30/50 = 30, the one pixel left to column 2.
    LayoutElement* span = box(drow, 105, 0, 0, 2);
    LayoutElement* after = box(drow, 5, 0, 0, 4);
    arrange(0, 0);
    const i32 x_min[8] = {0, 14, 59, 123, 132, 141, 150, 159};
    const i32 w_min[8] = {10, 41, 60, 5, 5, 5, 5, 5};
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set->columns[i].x, x_min[i]);
        EXPECT_EQ(set->columns[i].width, w_min[i]);
        EXPECT_EQ(cells[i]->x, x_min[i]);
    }
    EXPECT_EQ(layout->min_w, 164);
    EXPECT_EQ(span->x, 14);
    EXPECT_EQ(span->width, 105);
    EXPECT_EQ(after->x, 123);
    // Wider: 36 extra over the stretch columns by their minimum widths
    // (41 and 60 of 101): 14 and 21, one pixel left to column 2.
    arrange(200, 0);
    EXPECT_EQ(set->columns[1].width, 56);
    EXPECT_EQ(set->columns[2].width, 81);
    EXPECT_EQ(set->columns[2].x, 14 + 56 + 4);
    EXPECT_EQ(span->width, 105); // preferred, in a cell of 141
    EXPECT_EQ(set->columns[7].x + set->columns[7].width, 200);
}

TEST_F(Layout, ColumnRowsTakeTheirListsInsetsAtTheOuterColumns)
{
    LayoutElement* root = layout_root(layout);
    layout_list_set_margins(root, 1, 2);
    LayoutColumnSet* set = layout_add_columns(root, 2, 0);
    layout_column_set_width(set, 1, 30, 0);
    LayoutElement* row = layout_add_column_row(root, set, 0, 0);
    LayoutElement* a = box(row, 10, 0, 0, 1);
    LayoutElement* b = box(row, 10, 0, 0, 2);
    arrange(0, 0);
    // Column 1: max(30, 4 + 10) = 30; column 2: 10 + 8.
    EXPECT_EQ(set->columns[0].width, 30);
    EXPECT_EQ(set->columns[1].width, 18);
    EXPECT_EQ(a->x, 4);
    EXPECT_EQ(a->width, 10);
    EXPECT_EQ(b->x, 30);
    EXPECT_EQ(layout->min_w, 48);
}

// ---- the first run ----

TEST_F(LayoutWindow, TheFirstRunSetsTheMinimumTrackingSizeAtTheWindowsScale)
{
    win_set_forced_dpi(144);
    ASSERT_NE(make_window(300, 200, WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME | WS_VISIBLE), nullptr);
    ASSERT_EQ(ui()->scale, 384);
    layout = layout_create(window, nullptr);
    ASSERT_NE(layout, nullptr);
    ASSERT_NE(layout->measuring_context, nullptr);
    LayoutElement* root = layout_root(layout);
    LayoutElement* row = layout_add_hlist(root, 0, 0, 0);
    layout_add_box(row, 0, 0, 0, 40, 20, 0);
    LayoutElement* extra = layout_add_box(row, 0, 0, 5, 60, (i32)0x80030008u, 0);
    layout_run(layout);
    EXPECT_EQ(layout->measuring_context, nullptr);
    // At 96 DPI: 100 x 22 plus one pixel of allowance for the metric height.
    RECT wr, cr;
    GetWindowRect(window, &wr);
    GetClientRect(window, &cr);
    const i32 fw = ((wr.right - wr.left) - cr.right) * 256 / 384;
    const i32 fh = ((wr.bottom - wr.top) - cr.bottom) * 256 / 384;
    EXPECT_EQ(layout->recorded_min_w, 100 + fw);
    EXPECT_EQ(layout->recorded_min_h, 22 + 1 + fh);
    WININFO* info = win_info(window);
    EXPECT_EQ(info->min_track_cx, layout->recorded_min_w * 384 / 256);
    EXPECT_EQ(info->min_track_cy, layout->recorded_min_h * 384 / 256);
    // The second pass ran at the window's scale.
    EXPECT_EQ(layout->min_w, 150);
    EXPECT_EQ(layout->min_h, 33);
    // Hiding an element frees its space but keeps the tracking size.
    const i32 cx = info->min_track_cx, cy = info->min_track_cy;
    layout_element_set_visible(extra, false);
    layout_resize(layout, -1, -1);
    EXPECT_EQ(layout->min_w, 60);
    layout_rerun(layout);
    EXPECT_EQ(info->min_track_cx, cx);
    EXPECT_EQ(info->min_track_cy, cy);
    EXPECT_EQ(layout->base_min_w, 150);
}

// ---- windows in their cells ----

LRESULT plain_child(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*) { return win_default_proc(w, m, wp, lp); }

RECT in_parent(HWND w)
{
    RECT r;
    GetWindowRect(w, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(w), (POINT*)&r, 2);
    return r;
}

TEST_F(Layout, ResizeMovesShowsAndHidesTheWindows)
{
    LayoutElement* root = layout_root(layout);
    layout_set_deferred(layout, 1);
    LayoutElement* row = layout_add_hlist(root, 0, LAYOUT_ALIGN_BOTTOM, 0);
    LayoutElement* a = layout_add_custom(row, 0, 0, 1, plain_child, 0, 30, 10);
    LayoutElement* b = layout_add_custom(row, 0, LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH | LAYOUT_FILL_HEIGHT, 2,
                                         plain_child, 0, 20, 16);
    LayoutElement* c = layout_add_custom(root, 0, LAYOUT_ALIGN_CENTER, 3, plain_child, 0, 21, 8);
    ASSERT_TRUE(a && b && c);
    layout_measure(layout, root, LAYOUT_PASS_CREATION, ui());
    layout_resize(layout, 101, 50);
    RECT ra = in_parent(a->window), rb = in_parent(b->window), rc = in_parent(c->window);
    // a: natural 30 x 10 at the bottom of its 16-pixel row; b fills its cell.
    EXPECT_EQ(ra.left, 0);
    EXPECT_EQ(ra.top, 6);
    EXPECT_EQ(ra.bottom, 16);
    EXPECT_EQ(rb.left, 30);
    EXPECT_EQ(rb.right, 101);
    EXPECT_EQ(rb.bottom - rb.top, 16);
    // c: centred in the vertical list's cell, (101 - 21 + 1) >> 1 = 40.
    EXPECT_EQ(rc.left, 40);
    EXPECT_EQ(rc.right - rc.left, 21);
    EXPECT_TRUE(IsWindowVisible(a->window));
    layout_element_set_visible(row, false);
    layout_resize(layout, 101, 50);
    EXPECT_FALSE(IsWindowVisible(a->window));
    EXPECT_FALSE(IsWindowVisible(b->window));
    ra = in_parent(a->window);
    EXPECT_TRUE(IsRectEmpty(&ra));
    rc = in_parent(c->window);
    EXPECT_EQ(rc.top, 0); // the root is top-aligned and the row takes no space
    layout_element_set_visible(row, true);
    layout_resize(layout, 101, 50);
    EXPECT_TRUE(IsWindowVisible(b->window));
    EXPECT_EQ(in_parent(b->window).right, 101);
}

} // namespace
