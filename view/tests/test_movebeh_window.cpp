// Move behaviours: which kind a press resolves to from the options and the
// canvas state, the layer pick's command, and on a real view with the real
// pointer the drag detection distance that decides whether a move starts.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/session.h"
#include "foundation/err.h"
#include "history/movesession.h"
#include "view/movebeh.h"
#include "view/tests/support/selectview.h"
#include "view/tests/support/sessionview.h"
#include "view/viewinput.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

// The move tool's left map: plain 25, Ctrl 26, Ctrl+Shift 30, Ctrl+Alt 27.
const u8 k_move_left[8] = {25, 0, 26, 30, 0, 0, 27, 0};
ToolRecord g_tool;
std::vector<std::pair<u32, i32>> g_commands;

#define xdo(...) viewtest_xdo(120, __VA_ARGS__)

struct MoveView : SessionViewFixture {
    void SetUp() override
    {
        SessionViewFixture::SetUp();
        if (HasFatalFailure()) return;
        view_input_shell.command = [](u32 id, i32 argument) { g_commands.push_back({id, argument}); };
        behaviour_shell.current_tool = [] { return &g_tool; };
        g_tool = {};
        g_tool.tool_type = 6;
        g_tool.left_map = k_move_left;
        g_commands.clear();
        view_move_settings = {0, 0, 0, 10, 4};
        open_view(300, 200, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER, L"move.nev2");
    }
    void TearDown() override
    {
        SessionViewFixture::TearDown();
        view_move_settings = {};
    }
};

} // namespace

// The resolution of each kind a press gives, by the canvas state and the
// options; kinds 28, 29 and 31 stay as they are.
TEST_F(MoveView, KindsResolveFromTheCanvasStateAndOptions)
{
    enum { F = 1, S = 2 }; // a floating selection, a selection
    enum { CUT = 1, PICK = 2, CTRLPICK = 4 };
    struct Case {
        u32 position; // modifier position of the move tool's map
        u32 state, options, want;
    } cases[] = {
        {0, F, 0, 28},         {0, F | S, CUT | PICK, 28}, {0, S, CUT | PICK, 31}, {0, S, CUT, 29},
        {0, S, PICK, 27},      {0, 0, PICK, 30},           {0, 0, CUT, 25},        {2, F, CTRLPICK, 28},
        {2, S, CTRLPICK, 31},  {2, 0, CTRLPICK, 30},       {2, S, 0, 29},          {2, 0, PICK | CUT, 26},
        {6, F, 0, 28},         {6, S, 0, 27},              {6, 0, 0, 27},          {3, F, 0, 28},
        {3, S, 0, 31},         {3, 0, 0, 30},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "position " << k.position << " state " << k.state << " options "
                                          << k.options);
        canvas->float_state = k.state & F ? 2 : 0;
        canvas->selection_has_content = k.state & S ? 1 : 0;
        view_move_settings.immcutf = k.options & CUT ? 1 : 0;
        view_move_settings.immself = k.options & PICK ? 1 : 0;
        view_move_settings.selmovf = k.options & CTRLPICK ? 1 : 0;
        EXPECT_EQ(behaviour_resolve(&g_tool, k.position, BUTTON_LEFT, view), k.want);
    }
    for (u32 kind : {28u, 29u, 31u}) {
        canvas->float_state = 2;
        const u8 map[8] = {(u8)kind};
        ToolRecord t = g_tool;
        t.left_map = map;
        EXPECT_EQ(behaviour_resolve(&t, 0, BUTTON_LEFT, view), kind);
    }
    canvas->float_state = 0;
    canvas->selection_has_content = 0;
}

// The layer pick selects the layer the hover found and lets the press go on.
TEST_F(MoveView, LayerPickSelectsTheHitLayer)
{
    ToolPointerState s = {};
    EXPECT_EQ(pick_layer_press(view, &g_tool, &s, 30), 0u);
    EXPECT_TRUE(g_commands.empty()) << "no layer under the pointer";
    s.hit_layer_id = 7;
    EXPECT_EQ(pick_layer_press(view, &g_tool, &s, 30), 0u);
    ASSERT_EQ(g_commands.size(), 1u);
    EXPECT_EQ(g_commands[0].first, MOVE_CMD_SELECT_LAYER);
    EXPECT_EQ(g_commands[0].second, 7);
}

// A press and release inside the drag distance starts no move; leaving it
// starts the move session. With the layer pick (immself, no selection) the
// distance is lseldist.
TEST_F(MoveView, MoveStartsOnlyBeyondTheDragDistance)
{
    POINT p{view->client_width / 2, view->client_height / 2};
    ClientToScreen(view->window, &p);
    struct Case {
        u8 immself;
        i32 step;     // pointer motion in screen pixels
        u32 kind;     // the kind the press ran
        bool starts;  // a session runs before the release
    } cases[] = {{0, 6, 25, false}, {0, 14, 25, true}, {1, 6, 30, true}, {1, 3, 30, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "immself " << (int)k.immself << " step " << k.step);
        view_move_settings.immself = k.immself;
        ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 1", p.x, p.y));
        EXPECT_EQ(view->behaviour_kind, k.kind);
        EXPECT_EQ(view->drag_detector.distance, k.immself ? 4 : 10);
        ASSERT_TRUE(xdo("mousemove %ld %ld", p.x + k.step, p.y + k.step / 2));
        EXPECT_EQ(current_drag_session != nullptr, k.starts);
        EXPECT_EQ(view->drag_state, k.starts ? 5u : 4u);
        ASSERT_TRUE(xdo("mouseup 1"));
        viewtest_pump(50);
        session_flush();
        EXPECT_EQ(current_drag_session, nullptr);
        EXPECT_EQ(view->behaviour_kind, 0u);
    }
}

namespace {

std::vector<u64> g_pushed;

void record_positions(Session* s)
{
    for (SessionItem* it = (SessionItem*)s->work_items.first; it; it = it->next) {
        u64 p;
        memcpy(&p, (u8*)it + SESSION_ITEM_PAYLOAD, sizeof p);
        g_pushed.push_back(p);
    }
}

} // namespace

// A running move pushes the rounded canvas position on every step, the same
// one again for motion that stays within the pixel, negative ones packed
// as two's complement halves.
TEST_F(MoveView, RunningMovePushesRoundedPositions)
{
    g_pushed.clear();
    ASSERT_EQ(session_drag_begin(&current_drag_session, record_positions, nullptr, nullptr, nullptr, 0, nullptr,
                                 nullptr, 0, session_item_alloc_zeroed(SESSION_ITEM_PAYLOAD + 8)),
              0);
    view->drag_state = 5;
    const double xs[][2] = {{10.2, 5.4}, {10.4, 5.45}, {10.6, 5.5}, {-2.7, 0.2}};
    for (const auto& p : xs) {
        view->sample_canvas.x = p[0];
        view->sample_canvas.y = p[1];
        move_step(view);
        EXPECT_EQ(view->drag_state, 5u);
    }
    session_drag_end(&current_drag_session);
    session_flush();
    for (int i = 0; i < 20 && g_pushed.size() < 5; i++) viewtest_pump(10);
    ASSERT_EQ(g_pushed.size(), 5u); // the first item and four pushes
    EXPECT_EQ(g_pushed[1], move_pack(10, 5));
    EXPECT_EQ(g_pushed[2], move_pack(10, 5));
    EXPECT_EQ(g_pushed[3], move_pack(11, 6));
    EXPECT_EQ(g_pushed[4], move_pack(-3, 0));
    EXPECT_EQ(move_pack(-3, 0), 0xFFFFFFFDull);
    view->drag_state = 0;
}

// Another view closing during a move ends the move's session (the closing
// view's detach cannot run during a drag): the moves that follow find no
// session and the move stops without an error report.
TEST_F(MoveView, AnotherViewClosingDuringAMoveStopsItQuietly)
{
    Canvas* other = nullptr;
    open_other_view(&other);
    if (HasFatalFailure()) return;
    err_clear_summary();
    POINT p{view->client_width / 2, view->client_height / 2};
    ClientToScreen(view->window, &p);
    ASSERT_TRUE(xdo("mousemove %ld %ld mousedown 1", p.x, p.y));
    ASSERT_TRUE(xdo("mousemove %ld %ld", p.x + 20, p.y + 10));
    ASSERT_EQ(view->drag_state, 5u);
    ASSERT_NE(current_drag_session, nullptr);
    views_destroy_for_canvas(other);
    viewtest_pump(50);
    for (i32 i = 1; i <= 3; i++) ASSERT_TRUE(xdo("mousemove %ld %ld", p.x + 20 + 5 * i, p.y + 10));
    ASSERT_TRUE(xdo("mouseup 1"));
    viewtest_pump(50);
    session_flush();
    ErrorSummary errors;
    err_summary_peek(&errors);
    EXPECT_EQ(errors.count, 0u) << (errors.count ? errors.category[0] : 0);
    EXPECT_EQ(current_drag_session, nullptr);
    EXPECT_EQ(view->behaviour_kind, 0u);
}

namespace {

const u8 k_move_tool_left[8] = {25, 0, 26, 30, 0, 0, 27, 0};

// The real move session on a canvas with a history and the canvas engine.
struct MoveDrag : SelectViewFixture {
    void SetUp() override
    {
        SelectViewFixture::SetUp();
        if (HasFatalFailure()) return;
        movesession_install();
        selectview::use_tool(6, k_move_tool_left);
        view_move_settings = {0, 0, 0, 4, 4};
    }
};

} // namespace

// A real drag of the move tool moves the current layer by the pointer's
// travel in canvas pixels: the pixels read at once (the move not yet
// integrated into the tiles) and after the integration are at the new
// place, the old place is empty, and the move is one closed step.
TEST_F(MoveDrag, LayerEndsUpWhereTheDragTookIt)
{
    const u64 red = 0x4000ull << 48 | 0x4000ull << 32;
    // The layer's tiles are written and read on the session thread, never
    // beside its idle pass (which integrates the move into them).
    const int filled = read_on_session_thread([&] {
        const int r = layer_fill_rect(layer, 20, 20, 40, 40, red);
        canvas_rebuild_composition(canvas);
        return r;
    });
    ASSERT_EQ(filled, 0);
    const u32 before = steps();
    drag(30, 30, 70, 55);
    struct Sample {
        int found;
        u64 colour;
    };
    auto sample = [&](i32 x, i32 y) {
        return read_on_session_thread([&] {
            Sample s = {0, 0};
            s.found = canvas_sample_layer(canvas, layer, x, y, &s.colour);
            return s;
        });
    };
    auto pixel = [&](i32 x, i32 y) { return read_on_session_thread([&] { return layer_read_pixel(layer, x, y); }); };
    Sample s = sample(25 + 40, 25 + 25);
    ASSERT_EQ(s.found, 1);
    EXPECT_EQ(s.colour, red) << "moved by (40, 25)";
    s = sample(25, 25);
    ASSERT_EQ(s.found, 1);
    EXPECT_EQ(s.colour, 0u) << "the old place is empty";
    EXPECT_EQ(pixel(59, 44), 0u) << "just outside the moved square";
    EXPECT_EQ(pixel(60, 45), red);
    EXPECT_EQ(pixel(79, 64), red);
    EXPECT_EQ(pixel(80, 65), 0u);
    session_run_sync([](Session* s) { canvas_complete_pending_layers((Canvas*)s->object); }, nullptr, nullptr, canvas,
                     nullptr);
    selectview::settle();
    EXPECT_EQ(pixel(60, 45), red) << "after the integration";
    EXPECT_EQ(pixel(30, 30), 0u);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(history_open_session(canvas), nullptr);
}
