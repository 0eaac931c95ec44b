// The transform behaviours on a real view: kinds 32 and 33 only while the
// transform operation runs, their forwarding to the engine, and a refused
// drag begin that still ends through the engine.
#include <algorithm>

#include "view/tests/support/inputfix.h"
#include "view/xformbeh.h"

namespace {

// Drives a real view window with synthetic pointer input and checks which calls the transform
// behaviours make into view_xform_engine. The fixture fills the engine's hooks with lambdas that
// append a word to g_x.calls, so the tests can assert on both the number and the order of calls.
// One flag, g_x.running, answers the shell's modal_kinds as well as the engine's running hook, so
// a test starts the operation by setting it before the press. SetUp resets this shared record and
// TearDown unhooks the engine.
struct EngineLog {
    bool running = false;
    int begin_result = 0;
    std::vector<std::string> calls;
} g_x;

class ViewXformBehaviour : public ViewInputFixture {
protected:
    void SetUp() override
    {
        ViewInputFixture::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // setup would carry on after a failure.
        if (HasFatalFailure()) return;
        g_x = EngineLog{};
        // Both kinds are written even while the operation is stopped; the returned flag decides
        // whether they apply.
        behaviour_shell.modal_kinds = [](u32* left, u32* right) {
            *left = BK_TRANSFORM;
            *right = BK_TRANSFORM_RIGHT;
            return g_x.running;
        };
        view_xform_engine = {};
        view_xform_engine.running = [] { return g_x.running; };
        view_xform_engine.hover_hit = [](ViewRecord*, ToolRecord*, ToolPointerState* s) {
            g_x.calls.push_back("hit");
            s->hit_source = HIT_MESH;
        };
        view_xform_engine.hover_feedback = [](ViewRecord*, ToolRecord*, ToolPointerState*, u32) {
            g_x.calls.push_back("feedback");
        };
        view_xform_engine.drag_begin = [](Session**, ViewRecord*, ToolRecord* t, u32 one) {
            // Records the argument and whether the tool is the fixture's own, so the expected
            // entry reads "begin 1 tool".
            g_x.calls.push_back("begin " + std::to_string(one) + (t == &g_in.tool ? " tool" : " other"));
            return g_x.begin_result;
        };
        view_xform_engine.drag_move = [](Session*, ViewRecord*, ToolRecord*, u32) {
            g_x.calls.push_back("move");
            return 0;
        };
        view_xform_engine.drag_end = [](Session**, ViewRecord*, ToolRecord*, u32) { g_x.calls.push_back("end"); };
        view_xform_engine.right_click = [](ViewRecord*, ToolRecord*) {
            g_x.calls.push_back("right");
            return 0;
        };
        // The real slots of kinds 32 and 33.
        g_in_table[BK_TRANSFORM] = behaviour_records[BK_TRANSFORM];
        g_in_table[BK_TRANSFORM_RIGHT] = behaviour_records[BK_TRANSFORM_RIGHT];
    }
    void TearDown() override
    {
        // The pointer leaves the place where the next test's view appears:
        // resting there, it would feed that view mouse samples.
        in_xdo("mousemove 0 0");
        // The hooks are global and would otherwise stay set for later tests.
        view_xform_engine = {};
        ViewInputFixture::TearDown();
    }
    size_t count(const std::string& s) const
    {
        size_t n = 0;
        for (const auto& c : g_x.calls) n += c == s;
        return n;
    }
};

TEST_F(ViewXformBehaviour, OutsideTheOperationTheKindsDoNotOccurAndHoverDoesNothing)
{
    const POINT p = screen(100, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_STROKE_BRUSH) << "the tool's own kind";
    ASSERT_TRUE(in_xdo("mouseup 1"));
    ToolPointerState st = view->ptrstate;
    // With the pointer marked inside, the stopped operation is what has to keep the hover silent.
    st.pointer_inside = 1;
    xform_hover_slot(view, &g_in.tool, &st, BK_TRANSFORM);
    EXPECT_TRUE(g_x.calls.empty());
}

TEST_F(ViewXformBehaviour, LeftDragAndRightClickAreForwarded)
{
    g_x.running = true;
    const POINT p = screen(100, 100);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(view->behaviour_kind, (u32)BK_TRANSFORM);
    EXPECT_EQ(view->drag_state, 5u);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 20, p.y + 5));
    ASSERT_TRUE(in_xdo("mouseup 1"));
    ASSERT_FALSE(g_x.calls.empty());
    EXPECT_EQ(count("begin 1 tool"), 1u);
    // The number of motion samples that arrive is not fixed, so one move is enough.
    EXPECT_GE(count("move"), 1u);
    EXPECT_EQ(count("end"), 1u);
    // The end comes after every move (a hover refresh may follow it).
    const auto end_at = std::find(g_x.calls.begin(), g_x.calls.end(), "end");
    EXPECT_EQ(std::find(end_at, g_x.calls.end(), "move"), g_x.calls.end());
    // Cleared so that the counts below belong to the right click alone.
    g_x.calls.clear();
    ASSERT_TRUE(in_xdo("click 3"));
    EXPECT_EQ(count("right"), 1u);
    EXPECT_EQ(count("begin 1 tool"), 0u);
}

TEST_F(ViewXformBehaviour, RefusedBeginLeavesState9AndStillEnds)
{
    g_x.running = true;
    // Makes drag_begin return -1, which the view answers with state 9 instead of 5.
    g_x.begin_result = -1;
    const POINT p = screen(120, 90);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x, p.y));
    ASSERT_TRUE(in_xdo("mousedown 1"));
    EXPECT_EQ(view->drag_state, 9u);
    ASSERT_TRUE(in_xdo("mousemove %ld %ld", p.x + 30, p.y));
    EXPECT_EQ(view->drag_state, 9u);
    ASSERT_TRUE(in_xdo("mouseup 1"));
    EXPECT_EQ(count("move"), 0u) << "no move after a refused begin";
    EXPECT_EQ(count("end"), 1u);
}

TEST_F(ViewXformBehaviour, HoverAsksForAHitAndRedrawsOnlyOnAChange)
{
    g_x.running = true;
    ToolPointerState st = view->ptrstate;
    st.pointer_inside = 1;
    st.dragging = 0;
    // The view's own hit_source is the earlier hit: HIT_NONE against the stub's HIT_MESH is a
    // change, so feedback follows the hit.
    view->ptrstate.hit_source = HIT_NONE;
    xform_hover_slot(view, &g_in.tool, &st, BK_TRANSFORM);
    EXPECT_EQ(g_x.calls, (std::vector<std::string>{"hit", "feedback"}));
    g_x.calls.clear();
    view->ptrstate.hit_source = HIT_MESH; // the view already shows this hit
    st = view->ptrstate;
    st.pointer_inside = 1;
    st.dragging = 0;
    xform_hover_slot(view, &g_in.tool, &st, BK_TRANSFORM);
    EXPECT_EQ(g_x.calls, (std::vector<std::string>{"hit"}));
    g_x.calls.clear();
    st.dragging = 1; // no hit test during a drag
    xform_hover_slot(view, &g_in.tool, &st, BK_TRANSFORM);
    EXPECT_EQ(count("hit"), 0u);
}

} // namespace
