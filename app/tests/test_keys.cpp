// The shortcut engine through the main loop's message step: key messages
// posted to a window as the keyboard would send them, a clock of the test's
// own and the keyboard state the engine queries, and the commands that ran
// read from the shell's trace.
#include <algorithm>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptrace.h"
#include "app/commands.h"
#include "app/keys.h"
#include "app/mainwnd.h"
#include "app/modal.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "app/viewhooks.h"
#include "brush/toolrec.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "tools/tests/support/toolfix.h"
#include "tools/toolcurrent.h"
#include "tools/toolkeys.h"
#include "tools/tooltypes.h"

#include <string>
#include <vector>

namespace {

u32 fake_now;
bool fake_down[256];
std::vector<std::string> commands;       // "command ..." lines of the trace
std::vector<std::string> window_saw;     // key messages that reached the window
std::vector<WPARAM> main_commands;       // WM_COMMAND of the main window

LRESULT CALLBACK target_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp)
{
    if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN)
        window_saw.push_back((msg == WM_SYSKEYDOWN ? "sys " : "") + std::to_string(wp));
    if (msg == WM_COMMAND) main_commands.push_back(wp);
    return DefWindowProcW(w, msg, wp, lp);
}

class Keys : public ::testing::Test {
protected:
    HWND window = nullptr;
    ToolGroup* tools = nullptr; // the current group the tests' tools go into

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        WNDCLASSW wc = {};
        wc.lpfnWndProc = target_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"NevKeysTarget";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, L"NevKeysTarget", L"", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr);
        app_main_window = window;
        app_current_canvas = nullptr;
        app_state.modal_op_active = 0;
        app_settings = {};
        app_settings.tstime = 250;
        app_settings.igvkftime = 500;
        keys_state = {};
        for (KeyHold& h : keys_state.holds) h.back = 0;
        keys_state.holds[KEYS_HOLD_GROUP].back = -1;
        fake_now = 1000;
        memset(fake_down, 0, sizeof fake_down);
        key_hooks.tick = [] { return fake_now; };
        key_hooks.key_down = [](u32 vk) { return vk < 256 && fake_down[vk]; };
        commands.clear();
        window_saw.clear();
        main_commands.clear();
        app_trace_set_hook([](const char* line) {
            if (strncmp(line, "command ", 8) == 0) commands.push_back(line + 8);
        });
        memset(key_pass_table, 0, sizeof key_pass_table);
        keys_table_defaults();
        toolfix_start_empty();
        tools = toolfix_add_group(1, 1, 0);
        toolfix_set_current_group(tools);
        toolkey_hooks.key_table = key_table;
        keys_passthrough_init();
        keys_table_normalise();
    }
    void TearDown() override
    {
        app_trace_set_hook(nullptr);
        key_hooks.tick = [] { return (u32)GetTickCount(); };
        key_hooks.key_down = [](u32 vk) { return GetKeyState((int)vk) < 0; };
        toolfix_stop();
        if (GetCapture()) ReleaseCapture();
        app_main_window = nullptr;
        DestroyWindow(window);
        ui_string_table_term();
    }

    // Posts a key message as the keyboard would (repeat bit for a key that
    // is already down) and runs the loop's step over the queue.
    void key(bool down, u32 vk, bool sys = false)
    {
        const bool repeat = down && fake_down[vk];
        fake_down[vk] = down;
        LPARAM lp = 1 | (repeat ? 1 << 30 : 0) | (down ? 0 : (LPARAM)3u << 30);
        UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
        PostMessageW(window, msg, vk, lp);
        pump();
    }
    void press(u32 vk, u32 hold_ms)
    {
        key(true, vk);
        fake_now += hold_ms;
        key(false, vk);
    }
    void pump()
    {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) main_loop_message(m);
    }
    // A tool with the key in the current group; its identity.
    u32 add_tool(u32 key)
    {
        const u32 id = toolfix_add_tool(tools, TOOL_PENCIL, key);
        toolbox_keys_refresh();
        return id;
    }
    static u32 current() { return tool_binding_current()->current; }
    static u32 previous() { return tool_binding_current()->previous; }
};

using Lines = std::vector<std::string>;

// Unassigned keys: swallowed, unless they are menu access keys or F10.
TEST_F(Keys, UnassignedKeysAreSwallowedExceptMenuKeys)
{
    key(true, 'Q');
    key(false, 'Q');
    EXPECT_TRUE(window_saw.empty());
    EXPECT_TRUE(commands.empty());

    key(true, VK_MENU, true);
    EXPECT_EQ(keys_state.modifiers, KEYS_ALT);
    key(true, 'F', true); // Alt+F: the File menu
    key(false, 'F', true);
    key(true, 'Q', true); // Alt+Q: nothing of ours, swallowed
    key(false, 'Q', true);
    key(false, VK_MENU, true);
    EXPECT_EQ(keys_state.modifiers, 0u);
    key(true, VK_F10, true);
    key(false, VK_F10, true);
    EXPECT_EQ(window_saw, (Lines{"sys 70", "sys 121"}));
    EXPECT_TRUE(commands.empty());
}

// Assigned keys run their command by the modifiers held (Undo runs and,
// without a canvas, does nothing; Save As and the view commands, without a
// canvas, are refused by their rule); Enter and Esc go to the main window as
// IDOK and IDCANCEL.
TEST_F(Keys, AssignedKeysRunTheirCommands)
{
    key(true, VK_CONTROL);
    press('Z', 10);
    key(true, VK_SHIFT);
    press('S', 10);
    key(false, VK_SHIFT);
    key(false, VK_CONTROL);
    press(VK_PRIOR, 10);
    press(VK_RETURN, 10);
    press(VK_ESCAPE, 10);
    EXPECT_EQ(commands, (Lines{"Edit_Undo", "File_SaveAs refused", "View_ZoomIN refused"}));
    EXPECT_EQ(main_commands, (std::vector<WPARAM>{IDOK, IDCANCEL}));
    EXPECT_TRUE(window_saw.empty());
}

// A hold command: a short press keeps the toggled state, a long one runs
// the command again at the release; auto-repeat never reruns or restarts.
TEST_F(Keys, HoldCommandRunsAgainAfterALongPress)
{
    key_table['H'] |= KEY_HOLD;
    keys_table_normalise();
    ASSERT_TRUE(key_table['H'] & KEY_HOLD);
    const std::string hrev = "View_HRev refused";

    press('H', 100);
    EXPECT_EQ(commands, Lines{hrev});
    EXPECT_FALSE(keys_hold_active());

    commands.clear();
    key(true, 'H');
    EXPECT_TRUE(keys_hold_active());
    for (int i = 0; i < 4; i++) {
        fake_now += 100;
        key(true, 'H'); // auto-repeat
    }
    EXPECT_EQ(commands, Lines{hrev});
    fake_now += 10;
    key(false, 'H');
    EXPECT_EQ(commands, (Lines{hrev, hrev}));
    EXPECT_FALSE(keys_hold_active());

    // A key without the hold bit: normalising drops a hold on other commands.
    key_table['F'] |= KEY_HOLD;
    keys_table_normalise();
    EXPECT_FALSE(key_table['F'] & KEY_HOLD);
}

// Tool shift: holding a tool's key past tstime returns to the tool before;
// a tap switches for good; auto-repeat does not restart the hold's clock.
TEST_F(Keys, ToolKeyHeldReturnsTappedSwitches)
{
    app_settings.tsenablef = 1;
    const u32 b = add_tool('B');
    const u32 e = add_tool('E');
    ASSERT_TRUE(key_table['E'] & KEY_TOOL);
    tool_select_binding(b, 0);

    key(true, 'E');
    EXPECT_EQ(current(), e);
    EXPECT_EQ(tool_current(), slot_by_tool_id(e)->tool);
    fake_now += 200;
    key(true, 'E'); // auto-repeat: the hold still dates from the first press
    fake_now += 100;
    key(false, 'E');
    EXPECT_EQ(current(), b);
    EXPECT_EQ(tool_current(), slot_by_tool_id(b)->tool);

    press('E', 100);
    EXPECT_EQ(current(), e);
    EXPECT_EQ(previous(), b);

    // Without tool shift a long press switches for good too.
    app_settings.tsenablef = 0;
    press('B', 400);
    EXPECT_EQ(current(), b);
    EXPECT_TRUE(commands.empty());
}

// Odd orders during a tool hold: a modifier pressed and released inside
// it does not end it; a second tool key keeps the first return; focus lost
// mid-hold returns at once and the late key-ups change nothing more; a
// key-up that never had its key-down does nothing.
TEST_F(Keys, ToolHoldInOddOrders)
{
    app_settings.tsenablef = 1;
    const u32 b = add_tool('B');
    add_tool('E');
    const u32 k = add_tool('K');
    tool_select_binding(b, 0);

    key(true, 'E');
    key(true, VK_SHIFT);
    key(false, VK_SHIFT);
    EXPECT_TRUE(keys_hold_active());
    key(true, 'K'); // second key of the hold: K's tool now, still returns to B's
    EXPECT_EQ(current(), k);
    fake_now += 400;
    key(false, 'E');
    EXPECT_EQ(current(), k);
    key(false, 'K');
    EXPECT_EQ(current(), b);
    EXPECT_FALSE(keys_hold_active());

    key(true, 'E');
    fake_now += 400;
    keys_reset(false); // focus lost: the key-up of E goes elsewhere
    EXPECT_EQ(current(), b);
    EXPECT_FALSE(keys_hold_active());
    key(false, 'E'); // arrives late
    key(false, 'K'); // never went down
    EXPECT_EQ(current(), b);
    EXPECT_EQ(previous(), b);
    EXPECT_TRUE(commands.empty());
}

// Cycling walks through the tools with one key; with ttenablef the key of
// the current tool goes back to the previous tool.
TEST_F(Keys, ToolCyclingAndToggle)
{
    const u32 g1 = add_tool('G');
    const u32 g2 = add_tool('G');
    const u32 g3 = add_tool('G');
    const u32 k = add_tool('K');
    tool_select_binding(k, 0);
    app_settings.tcyclicf = 1;
    std::vector<u32> seen;
    for (int i = 0; i < 4; i++) {
        press('G', 10);
        seen.push_back(current());
    }
    EXPECT_EQ(seen, (std::vector<u32>{g1, g2, g3, g1}));

    app_settings.tcyclicf = 0;
    app_settings.ttenablef = 1;
    press('K', 10); // g1 -> k, remembering g1
    EXPECT_EQ(current(), k);
    press('K', 10); // the current tool's key: back to g1
    EXPECT_EQ(current(), g1);
}

// Group keys: a key no tool has selects the group with it.
TEST_F(Keys, GroupKeys)
{
    ToolGroup* a = toolfix_add_group(1, 5, 'M');
    toolfix_add_tool(a, TOOL_BRUSH, 0);
    ToolGroup* b = toolfix_add_group(1, 6, 'N');
    const u32 in_b = toolfix_add_tool(b, TOOL_ERASER, 0);
    group_select(a, 0);
    app_settings.gsenablef = 1;
    press('N', 400); // held: returns to group 5
    EXPECT_EQ(toolboxes[1].current_group, a);
    press('N', 50);
    EXPECT_EQ(toolboxes[1].current_group, b);
    // The group's first tool becomes current.
    EXPECT_EQ(current(), in_b);
    EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_ERASER);
    EXPECT_EQ(toolboxes[1].prvgid, 5);
}

// While a window holds the capture, or a drag runs, keys do nothing and do
// not reach Windows.
TEST_F(Keys, SwallowedDuringCaptureAndDrag)
{
    SetCapture(window);
    ASSERT_EQ(GetCapture(), window);
    press(VK_PRIOR, 10);
    press('Q', 10);
    ReleaseCapture();
    keys_state.pointer_drag = 2;
    press(VK_PRIOR, 10);
    keys_state.pointer_drag = 0;
    EXPECT_TRUE(commands.empty());
    EXPECT_TRUE(window_saw.empty());
    press(VK_PRIOR, 10);
    EXPECT_EQ(commands, Lines{"View_ZoomIN refused"});
}

// The grace flag: set when a key goes down with a modifier held, cleared
// when a modifier goes down and when the timer expires.
TEST_F(Keys, ModifierGraceFlag)
{
    key(true, VK_CONTROL);
    EXPECT_EQ(keys_state.grace, 0);
    key(true, 'Q');
    EXPECT_EQ(keys_state.grace, 1);
    key(false, 'Q');
    key(true, VK_SHIFT);
    EXPECT_EQ(keys_state.grace, 0);
    key(false, VK_SHIFT); // Ctrl stays down
    EXPECT_EQ(keys_state.grace, 1);
    SendMessageW(window, WM_TIMER, KEYS_GRACE_TIMER, 0); // not the main window procedure
    keys_grace_expired();
    EXPECT_EQ(keys_state.grace, 0);
    key(false, VK_CONTROL);
    key(true, 'Q');
    EXPECT_EQ(keys_state.grace, 0);
    key(false, 'Q');
}

// A reset after key-ups were lost ends the holds and reads the modifiers.
TEST_F(Keys, ResetAfterLostKeyUps)
{
    key_table['H'] |= KEY_HOLD;
    key(true, VK_SHIFT);
    key(true, 'H'); // Shift+H: no hold there, unassigned and swallowed
    key(false, VK_SHIFT);
    key(true, 'H');
    EXPECT_TRUE(keys_hold_active());
    fake_down['H'] = false; // its key-up never arrives
    fake_down[VK_CONTROL] = true;
    fake_now += 1000;
    keys_reset(true);
    EXPECT_FALSE(keys_hold_active());
    EXPECT_FALSE(keys_pressed('H'));
    EXPECT_EQ(keys_state.modifiers, KEYS_CTRL);
    EXPECT_EQ(commands, (Lines{"View_HRev refused", "View_HRev refused"}));
    fake_down[VK_CONTROL] = false;
}

// Key codes from 229 up are not keys and every other message is not ours.
TEST_F(Keys, NotKeys)
{
    EXPECT_EQ(keys_dispatch(WM_KEYDOWN, 229), 0);
    EXPECT_EQ(keys_dispatch(WM_KEYUP, 255), 0);
    EXPECT_EQ(keys_dispatch(WM_CHAR, 'A'), 0);
    EXPECT_FALSE(keys_pressed(229));
}

} // namespace

namespace {

// A brush with its left kind map, and a view whose last drag was a brush
// stroke, for the grace tests through the view hooks.
class KeysGrace : public Keys {
protected:
    void SetUp() override
    {
        Keys::SetUp();
        if (HasFatalFailure()) return;
        view_hooks_install();
        brush.tool_type = 16;
        brush.left_map = k_brush_left;
        view.last_kind = BK_STROKE_BRUSH;
    }
    void TearDown() override
    {
        view_hooks_remove();
        Keys::TearDown();
    }
    static constexpr u8 k_brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0};
    ToolRecord brush = {};
    ViewRecord view = {};
};

// After Ctrl+Z with Ctrl still held, a press with a brush paints when the
// view's last drag was a brush stroke, until the grace timer (igvkftime)
// expires; then Ctrl moves the layer.
TEST_F(KeysGrace, GraceKeepsTheBrushAfterAShortcut)
{
    key(true, VK_CONTROL);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT), (u32)BK_MOVE_LAYER_CTRL);
    key(true, 'Z');
    key(false, 'Z');
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT), (u32)BK_STROKE_BRUSH);
    view.last_kind = BK_MOVE_LAYER; // a drag that does not keep the grace
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT), (u32)BK_MOVE_LAYER_CTRL);
    view.last_kind = BK_STROKE_BRUSH;
    keys_grace_expired();
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT), (u32)BK_MOVE_LAYER_CTRL);
    key(false, VK_CONTROL);
    EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT), (u32)BK_STROKE_BRUSH);
}

// The grace lasts igvkftime milliseconds: the shortcut arms the main window's
// grace timer with the setting, the brush keeps painting until it fires, and
// its expiry (as the main window procedure handles it) ends the grace.
TEST_F(KeysGrace, GraceLastsTheSettingsTime)
{
    for (i32 ms : {150, 400}) {
        SCOPED_TRACE(ms);
        app_settings.igvkftime = ms;
        key(true, VK_CONTROL);
        key(true, 'Z');
        const DWORD t0 = GetTickCount();
        key(false, 'Z');
        // The key-up armed the timer at the latest by now.
        const DWORD armed_by = GetTickCount() - t0;
        DWORD fired = 0, last_look = t0, longest_gap = 0;
        MSG m;
        while (!fired && GetTickCount() - t0 < 10000) {
            const DWORD now = GetTickCount();
            longest_gap = std::max(longest_gap, now - last_look);
            last_look = now;
            if (PeekMessageW(&m, window, WM_TIMER, WM_TIMER, PM_REMOVE) && m.wParam == KEYS_GRACE_TIMER) {
                fired = GetTickCount() - t0;
                break;
            }
            EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT),
                      (u32)BK_STROKE_BRUSH);
            Sleep(5);
        }
        ASSERT_NE(fired, 0u) << "the grace timer never fired";
        // Timer ticks are coarse (about 16 ms on Windows).
        EXPECT_GE(fired + 20, (DWORD)ms);
        // Due by armed_by + ms; seen at the next look, which a loaded machine
        // may give this thread late: the time measured, not assumed.
        EXPECT_LT(fired, armed_by + (DWORD)ms + 500 + longest_gap);
        keys_grace_expired();
        EXPECT_EQ(behaviour_resolve_press(&view, &brush, behaviour_modifiers_latched(), BUTTON_LEFT),
                  (u32)BK_MOVE_LAYER_CTRL);
        key(false, VK_CONTROL);
    }
}

} // namespace

namespace {

// While a modal operation runs, presses take its kinds; one that brings no
// kinds leaves a press with nothing to start, never the tool's own kind.
TEST_F(Keys, ModalOperationDecidesThePressKind)
{
    view_hooks_install();
    static const u8 brush_left[8] = {50, 50, 26, 30, 10, 0, 47, 0}, brush_right[8] = {10};
    ToolRecord brush = {};
    brush.tool_type = 16;
    brush.left_map = brush_left;
    brush.right_map = brush_right;
    ViewRecord view = {};
    static const ModalOperation op = {BK_BUCKET, BK_DROPPER};
    struct Case {
        u32 number;
        const ModalOperation* operation;
        u32 left, right;
    } const cases[] = {
        {0, nullptr, BK_STROKE_BRUSH, BK_DROPPER},
        {3, &op, BK_BUCKET, BK_DROPPER},
        {3, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        modal_state.number = c.number;
        modal_state.operation = c.operation;
        EXPECT_EQ(behaviour_resolve_press(&view, &brush, 0, BUTTON_LEFT), c.left) << c.number << " " << c.operation;
        EXPECT_EQ(behaviour_resolve_press(&view, &brush, 0, BUTTON_RIGHT), c.right) << c.number << " " << c.operation;
        EXPECT_EQ(behaviour_modal_running(), c.number != 0);
    }
    modal_state.number = 0;
    modal_state.operation = nullptr;
    view_hooks_remove();
}

} // namespace
