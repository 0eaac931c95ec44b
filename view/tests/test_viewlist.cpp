// A canvas's list of its views: views appended and removed in every order
// leave a list that walks the same both ways and holds exactly the views
// still in it; removing a view that is not in the list changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "document/canvas.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

std::vector<ViewRecord*> forwards(const Canvas& c)
{
    std::vector<ViewRecord*> out;
    for (ViewRecord* v = c.views.first; v && out.size() < 16; v = v->next) out.push_back(v);
    return out;
}

std::vector<ViewRecord*> backwards(const Canvas& c)
{
    std::vector<ViewRecord*> out;
    for (ViewRecord* v = c.views.last; v && out.size() < 16; v = v->prev) out.insert(out.begin(), v);
    return out;
}

TEST(ViewList, AppendAndRemoveInEveryOrder)
{
    ViewRecord views[4] = {};
    std::vector<int> order = {0, 1, 2, 3};
    int runs = 0;
    do {
        SCOPED_TRACE(testing::Message() << order[0] << order[1] << order[2] << order[3]);
        Canvas c = {};
        Canvas other = {};
        for (ViewRecord& v : views) v = {};
        std::vector<ViewRecord*> want;
        for (ViewRecord& v : views) {
            view_list_append(&c, &v);
            want.push_back(&v);
        }
        // A view of another canvas: removing it from this list does nothing.
        ViewRecord stranger = {};
        view_list_append(&other, &stranger);
        view_list_remove(&c, &stranger);
        ASSERT_EQ(forwards(c), want);
        ASSERT_EQ(other.views.first, &stranger);
        for (const int i : order) {
            view_list_remove(&c, &views[i]);
            want.erase(std::find(want.begin(), want.end(), &views[i]));
            EXPECT_EQ(forwards(c), want);
            EXPECT_EQ(backwards(c), want);
            EXPECT_EQ(views[i].next, nullptr);
            EXPECT_EQ(views[i].prev, nullptr);
            // A second removal of the same view changes nothing.
            view_list_remove(&c, &views[i]);
            EXPECT_EQ(forwards(c), want);
        }
        EXPECT_EQ(c.views.first, nullptr);
        EXPECT_EQ(c.views.last, nullptr);
        // Added again after all went, the list starts afresh.
        view_list_append(&c, &views[order[0]]);
        EXPECT_EQ(c.views.first, &views[order[0]]);
        EXPECT_EQ(c.views.last, &views[order[0]]);
        runs++;
    } while (std::next_permutation(order.begin(), order.end()));
    EXPECT_EQ(runs, 24);
}

} // namespace
