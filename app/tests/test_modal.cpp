// The modal operation slot, logged: the order of entering and leaving, the
// flush of the operation's sessions, Enter and Esc, requests during a drag,
// and the frame-state masks of the active view and the main window.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/keys.h"
#include "app/modal.h"
#include "document/session.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

// Turns the side effects of the modal slot into text: the hooks installed in SetUp and the
// callbacks of OPERATION append lines to one log, which the tests compare with the expected
// sequence. The globals below feed the hooks, which capture nothing: view_window answers for the
// active view, dragging for a running drag, and view_mask keeps the mask last given to the view.
// SetUp puts these back before a test runs, and TearDown clears the hooks and the slot before the
// session system stops. The log has a lock because a queued session writes to it too.
std::mutex log_lock;
std::vector<std::string> log_lines;
void note(const std::string& s)
{
    std::lock_guard<std::mutex> g(log_lock);
    log_lines.push_back(s);
}

HWND view_window;
u32 view_mask = 7;
bool dragging;

// The leave callback reports whether Q still counts as pressed at that moment, which tells whether
// it ran before or after the key state was reset.
const ModalOperation OPERATION = {
    7,
    8,
    [] { note("enter"); },
    [] { note(keys_pressed('Q') ? "leave (keys held)" : "leave (keys reset)"); },
    [](bool commit) { note(commit ? "finish(true)" : "finish(false)"); },
    nullptr,
    nullptr,
    nullptr,
};

class ModalOperations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 400, 300, nullptr, 0, 0, L"main");
        view_ = win_create(main_, nullptr, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 200, 200, nullptr, 0, 0, L"view");
        ASSERT_NE(view_, nullptr);
    }
    void SetUp() override
    {
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        app_main_window = main_;
        // This is the address of an int, enough to be a non-null canvas, so nothing may read
        // through it; the end_canvas_input hook ignores its argument.
        app_current_canvas = (Canvas*)&canvas_stand_in_;
        view_window = view_;
        view_mask = 7;
        dragging = false;
        modal_state = {};
        log_lines.clear();
        modal_hooks.active_view_window = [] { return view_window; };
        modal_hooks.view_drag_running = [] { return dragging; };
        modal_hooks.end_canvas_input = [](Canvas*) { note("end input"); };
        // The view's mask is stored as well as logged, the main window's is logged alone, and
        // another window would appear as "? mask" and break the comparison.
        modal_hooks.set_frame_state = [](HWND w, u32 mask) {
            if (w == view_window) view_mask = mask;
            note((w == view_window ? "view mask " : w == app_main_window ? "main mask " : "? mask ") +
                 std::to_string(mask));
        };
        modal_hooks.refresh_canvas_state = [] { note("refresh"); };
        modal_hooks.enable_frame_controls = [](bool on) { note(on ? "controls on" : "controls off"); };
        modal_hooks.view_tool_refresh = [] { note(keys_pressed('Q') ? "tool refresh (keys held)" : "tool refresh"); };
    }
    void TearDown() override
    {
        modal_hooks = {};
        // A test that ends inside an operation leaves the shell's flag too:
        // the commands of later tests would be refused as during one.
        modal_state = {};
        app_state.modal_op_active = 0;
        app_current_canvas = nullptr;
        session_system_shutdown();
        session_system_stop();
    }
    // Constructed before SetUp and destroyed after TearDown, so it spans the start and the stop of
    // the session system.
    ErrLogScratch log_;
    // Static because the windows are made once for the suite, while a new fixture object is made
    // for each test.
    static HWND main_;
    static HWND view_;
    static int canvas_stand_in_;
};
HWND ModalOperations::main_;
HWND ModalOperations::view_;
int ModalOperations::canvas_stand_in_;

// A session of the operation still queued when the user finishes.
void slow_session(Session*)
{
    // The delay makes the flush visible: a leave that did not wait for the queue would log its
    // masks before this session's line.
    Sleep(150);
    note("operation session");
}

TEST_F(ModalOperations, EnterAndLeaveInOrder)
{
    modal_op_enter(MODAL_OP_FILTER, &OPERATION);
    EXPECT_EQ(modal_state.number, (u32)MODAL_OP_FILTER);
    EXPECT_EQ(modal_state.operation, &OPERATION);
    EXPECT_EQ(view_mask, 2u);
    EXPECT_EQ(log_lines, (std::vector<std::string>{"end input", "enter", "view mask 2", "main mask 6", "refresh",
                                                    "controls off"}));
    log_lines.clear();
    ASSERT_EQ(session_queue_async(slow_session, nullptr, nullptr, (SessionKind)1, nullptr, nullptr, 0), 0);
    // 'Q' is 81, so 81 >> 5 picks word 2 of the key state and 81 & 31 picks bit 17.
    keys_state.pressed['Q' >> 5] |= 1u << ('Q' & 31); // a key whose release was lost
    modal_op_leave(MODAL_LEAVE_FINISH);
    // The leave callback still sees Q held and the tool refresh no longer does, so the reset of
    // the keys lies between the two.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"finish(true)", "operation session", "view mask 7", "main mask 7",
                                                    "refresh", "controls on", "leave (keys held)", "tool refresh"}));
    EXPECT_EQ(modal_state.number, 0u);
    EXPECT_EQ(modal_state.operation, nullptr);
    EXPECT_EQ(view_mask, 7u);
    // Leaving again does nothing.
    log_lines.clear();
    modal_op_leave(MODAL_LEAVE_FINISH);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(ModalOperations, EnterAndEscReachItAsFinishAndCancel)
{
    struct Case {
        WPARAM command;
        const char* expected;
    } cases[] = {{IDOK, "finish(true)"}, {IDCANCEL, "finish(false)"}};
    for (const Case& c : cases) {
        modal_op_enter(MODAL_OP_TRANSFORM, &OPERATION);
        // Drops the lines of entering, so that the first line left is what the command made the
        // operation do.
        log_lines.clear();
        EXPECT_TRUE(modal_op_command(c.command));
        ASSERT_FALSE(log_lines.empty());
        EXPECT_EQ(log_lines[0], c.expected);
        EXPECT_EQ(modal_state.number, 0u);
    }
    // Without an operation neither is taken.
    EXPECT_FALSE(modal_op_command(IDOK));
    EXPECT_FALSE(modal_op_command(IDCANCEL));
}

TEST_F(ModalOperations, NothingWithoutACanvasOrAView)
{
    app_current_canvas = nullptr;
    modal_op_enter(MODAL_OP_FILTER, &OPERATION);
    EXPECT_EQ(modal_state.number, 0u);
    EXPECT_TRUE(log_lines.empty());
    app_current_canvas = (Canvas*)&canvas_stand_in_;
    modal_op_enter(MODAL_OP_FILTER, &OPERATION);
    view_window = nullptr; // no active view: leaving does nothing
    log_lines.clear();
    modal_op_leave(MODAL_LEAVE_CANCEL);
    // The operation stays in the slot when leaving is refused; TearDown empties it for the next
    // test.
    EXPECT_EQ(modal_state.number, (u32)MODAL_OP_FILTER);
    EXPECT_TRUE(log_lines.empty());
}

TEST_F(ModalOperations, ARequestWaitsForTheDragAndIsDroppedWithoutOne)
{
    modal_op_request(MODAL_OP_TRANSFORM, &OPERATION);
    EXPECT_EQ(modal_state.pending_number, 0u);
    modal_op_drag_ended();
    EXPECT_EQ(modal_state.number, 0u) << "a request made while no drag runs is dropped";
    dragging = true;
    modal_op_request(MODAL_OP_TRANSFORM, &OPERATION);
    // During a drag the request is kept in pending_number and the slot stays empty;
    // modal_op_drag_ended then moves it into number.
    EXPECT_EQ(modal_state.pending_number, (u32)MODAL_OP_TRANSFORM);
    EXPECT_EQ(modal_state.number, 0u);
    dragging = false;
    modal_op_drag_ended();
    EXPECT_EQ(modal_state.number, (u32)MODAL_OP_TRANSFORM);
    EXPECT_EQ(modal_state.pending_number, 0u);
    EXPECT_EQ(view_mask, 2u);
}

} // namespace
