// Push and toggle buttons under Wine with real pointer and key input from
// the X server (xdotool): the exact log of notifications and commands for a
// table of presses, the popup state, the toggle's state, the text limit,
// the painted state and the own size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolkit/button.h"
#include "toolkit/winutil.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

// One log for notifications and the commands the root receives: a command
// is logged as WM_COMMAND with its value.
struct Entry {
    UINT code;
    i64 value;
    bool operator==(const Entry& o) const { return code == o.code && value == o.value; }
};
std::vector<Entry> events;

std::string show(const std::vector<Entry>& v)
{
    std::string s;
    for (const Entry& e : v) s += std::to_string(e.code) + ":" + std::to_string(e.value) + " ";
    return s;
}

i64 log_callback(HWND, i32, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    // Focus and hover reports depend on where the pointer came from.
    if (code >= CTLN_SETFOCUS && code <= CTLN_MOUSELEAVE) return 0;
    if (code == CTLN_CREATE || code == CTLN_DESTROY || code == CTLN_NCDESTROY) return 0;
    events.push_back({code, code == CTLN_TOGGLED || code == CTLN_RCLICK ? (i64)lp : 0});
    return 0;
}

// Set when the root lost the activation during a case: a window of another
// test took it (and with it the capture or the keyboard), so the case is
// run again.
bool deactivated;

LRESULT root_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WM_COMMAND) events.push_back({WM_COMMAND, (i64)wp});
    if ((m == WM_ACTIVATE && LOWORD(wp) == WA_INACTIVE) || (m == WM_ACTIVATEAPP && !wp) || m == WM_CANCELMODE)
        deactivated = true;
    return win_default_proc(w, m, wp, lp);
}

struct PressCase {
    const char* what;
    u32 options;
    u32 command;
    u32 popup;
    const char* steps; // d down inside, u up, o move outside, i move inside, s space
    std::vector<Entry> expected;
};

class Buttons : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        // Topmost and away from where other window tests put theirs, so a
        // window of a test running beside this one neither covers it nor
        // takes its clicks.
        window = win_create(nullptr, root_handler, nullptr, nullptr, WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, 1200, 700,
                            300, 160, nullptr, 0, 0, L"buttons");
        ASSERT_NE(window, nullptr);
        SetForegroundWindow(window);
        // A click on the root's empty corner makes it the active, focused window.
        POINT p = screen_point(window, 290, 150);
        ASSERT_TRUE(xdo("mousemove %ld %ld click 1", p.x, p.y));
        events.clear();
    }
    HWND push(u32 options, u32 command, u32 style = WS_CHILD | WS_VISIBLE)
    {
        return button_create(window, log_callback, nullptr, style, 0, options, 20, 20, 80, 40, 5, L"OK", command,
                             nullptr);
    }
    HWND toggle(u32 options)
    {
        return toggle_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, options, 120, 20, 80, 40, 6,
                             L"On", 0, 0, nullptr);
    }
    struct Outcome {
        std::string log, after_popup;
        u32 old_popup = 0;
        bool deactivated = true;
    };
    Outcome run_case(const PressCase& c);
    // The space bar goes to the focused window: the root is brought to the
    // front and the control focused right before it.
    bool key_space(HWND w)
    {
        SetForegroundWindow(window);
        SetFocus(w);
        return xdo("key space");
    }
    // xdotool moves in screen pixels; Wine's screen is the X screen here.
    void move_to(HWND w, i32 x, i32 y)
    {
        POINT p = screen_point(w, x, y);
        xdo("mousemove %ld %ld", p.x, p.y);
    }
};


TEST_F(Buttons, PushButtonsReportPressesClicksAndCommands)
{
    const PressCase cases[] = {
        {"click", 0, 77, 0, "du", {{CTLN_PRESSED, 0}, {CTLN_CLICKED, 0}, {WM_COMMAND, 77}}},
        {"command on the press", BUTTON_COMMAND_ON_PRESS, 77, 0, "du",
         {{CTLN_PRESSED, 0}, {WM_COMMAND, 77}, {CTLN_CLICKED, 0}}},
        {"press only", BUTTON_COMMAND_ON_PRESS, 77, 0, "d", {{CTLN_PRESSED, 0}, {WM_COMMAND, 77}}},
        {"released outside", 0, 77, 0, "dou", {{CTLN_PRESSED, 0}}},
        {"back inside before the release", 0, 77, 0, "doiu", {{CTLN_PRESSED, 0}, {CTLN_CLICKED, 0}, {WM_COMMAND, 77}}},
        {"no command", 0, 0, 0, "du", {{CTLN_PRESSED, 0}, {CTLN_CLICKED, 0}}},
        {"space", 0, 77, 0, "s", {{CTLN_PRESSED, 0}, {CTLN_CLICKED, 0}, {WM_COMMAND, 77}}},
        {"space, command on the press", BUTTON_COMMAND_ON_PRESS, 77, 0, "s",
         {{CTLN_PRESSED, 0}, {WM_COMMAND, 77}, {CTLN_CLICKED, 0}}},
        {"popup open", 0, 77, 3, "dus", {}},
        {"popup closing", BUTTON_COMMAND_ON_PRESS, 77, 1, "dus", {}},
    };
    for (const PressCase& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = run_case(c);
        for (int attempt = 1; attempt < 3 && o.deactivated; attempt++) o = run_case(c);
        EXPECT_EQ(o.log, show(c.expected));
        if (c.popup) {
            EXPECT_EQ(o.old_popup, c.popup);
            // Closed again, presses count.
            EXPECT_EQ(o.after_popup.substr(0, 5), "1310:");
        }
    }
}

// One case as it was seen; deactivated when another window took the
// activation during it (then the case is run again).
Buttons::Outcome Buttons::run_case(const PressCase& c)
{
    Outcome o;
    SetForegroundWindow(window);
    pump_for(20);
    deactivated = false;
    HWND b = push(c.options, c.command);
    if (!b) return o;
    SetFocus(b);
    if (c.popup) control_set_popup_state(b, c.popup);
    move_to(b, 40, 20);
    events.clear();
    for (const char* s = c.steps; *s; s++) {
        switch (*s) {
        case 'd': xdo("mousedown 1"); break;
        case 'u': xdo("mouseup 1"); break;
        case 'o': move_to(b, 150, 100); break;
        case 'i': move_to(b, 10, 10); break;
        case 's': key_space(b); break;
        }
    }
    o.log = show(events);
    if (c.popup) {
        o.old_popup = control_set_popup_state(b, 0);
        events.clear();
        xdo("click 1");
        o.after_popup = show(events);
    }
    DestroyWindow(b);
    if (!strchr(c.steps, 'u')) xdo("mouseup 1");
    pump_messages();
    o.deactivated = deactivated;
    return o;
}

TEST_F(Buttons, TogglesReportTheirStateAndFlipOnlyWithTheOption)
{
    // Each sequence is run again when another window took the activation.
    auto attempt = [&](auto&& sequence) {
        std::string log;
        for (int i = 0; i < 3; i++) {
            SetForegroundWindow(window);
            pump_for(20);
            deactivated = false;
            events.clear();
            log = sequence();
            if (!deactivated) break;
        }
        return log;
    };
    HWND keep = toggle(0);
    ASSERT_NE(keep, nullptr);
    EXPECT_EQ(attempt([&] {
                  toggle_set(keep, false, false);
                  move_to(keep, 30, 20);
                  xdo("click 1");
                  xdo("click 3");
                  return show(events) + (toggle_is_on(keep) ? "on" : "off");
              }),
              show({{CTLN_TOGGLED, 0}, {CTLN_RCLICK, 0}}) + "off");
    EXPECT_EQ(attempt([&] {
                  toggle_set(keep, true, false);
                  xdo("click 1");
                  return show(events) + (toggle_is_on(keep) ? "on" : "off");
              }),
              show({{CTLN_TOGGLED, 1}}) + "on");
    DestroyWindow(keep);

    HWND flip = toggle(TOGGLE_FLIP_ON_PRESS);
    EXPECT_EQ(attempt([&] {
                  toggle_set(flip, false, false);
                  move_to(flip, 30, 20);
                  xdo("click 1");
                  std::string s = toggle_is_on(flip) ? "on " : "off ";
                  key_space(flip);
                  s += toggle_is_on(flip) ? "on " : "off ";
                  toggle_set(flip, true, true);
                  return s + show(events);
              }),
              "on off " + show({{CTLN_TOGGLED, 1}, {CTLN_TOGGLED, 0}, {CTLN_TOGGLED, 1}}));
    DestroyWindow(flip);
}

TEST_F(Buttons, TextsAreCutTo63Characters)
{
    const std::wstring seventy(70, L'x');
    const std::wstring sixty_three(63, L'x');
    for (HWND w : {push(0, 0), toggle(0)}) {
        ASSERT_NE(w, nullptr);
        SetWindowTextW(w, seventy.c_str());
        wchar_t got[100] = {};
        EXPECT_EQ(GetWindowTextW(w, got, 100), 63);
        EXPECT_EQ(std::wstring(got), sixty_three);
        EXPECT_EQ(GetWindowTextLengthW(w), 63);
        // A short text replaces it whole.
        SetWindowTextW(w, L"ab");
        EXPECT_EQ(GetWindowTextW(w, got, 100), 2);
        DestroyWindow(w);
    }
    // The creation title goes through the same limit.
    HWND w = button_create(window, log_callback, nullptr, WS_CHILD, 0, 0, 0, 0, 10, 10, 1, seventy.c_str(), 0, nullptr);
    wchar_t got[100] = {};
    EXPECT_EQ(GetWindowTextW(w, got, 100), 63);
    DestroyWindow(w);
}

TEST_F(Buttons, TheFaceIsPaintedInTheDrawingState)
{
    // An empty button shows only its face: the skin colour of each state
    // tells the state (0x000C00 + state).
    HWND b = button_create(window, log_callback, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, 80, 40, 5, L"", 0,
                           nullptr);
    ASSERT_NE(b, nullptr);
    // The look follows the root's active state, which the class procedure
    // keeps from WM_NCACTIVATE: the root here stands as active.
    win_info(window)->frame_active = 1;
    pump_for(50);
    move_to(b, 40, 20);
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C01u); // hot
    ASSERT_TRUE(xdo("mousedown 1"));
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C03u); // hot and pressed
    move_to(b, 150, 100);
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C02u); // pressed, pointer outside
    ASSERT_TRUE(xdo("mouseup 1"));
    control_set_popup_state(b, 3);
    pump_for(30);
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C03u); // the open popup's look
    control_set_popup_state(b, 0);
    pump_for(30);
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C00u); // hover taken again without a move
    win_modify_style(b, WS_DISABLED, 0);
    win_redraw(b, 0);
    pump_for(30);
    EXPECT_EQ(window_shot(b).at(2, 2), 0x000C08u);
    DestroyWindow(b);

    // The toggle: on and pressed while the root is active, E = 0.
    HWND t = toggle(TOGGLE_FLIP_ON_PRESS);
    SetWindowTextW(t, L"");
    pump_for(30);
    EXPECT_EQ(window_shot(t).at(2, 2), 0x0F0000u);
    move_to(t, 30, 20);
    ASSERT_TRUE(xdo("mousedown 1"));
    const u32 pressed = window_shot(t).at(2, 2);
    ASSERT_TRUE(xdo("mouseup 1"));
    EXPECT_EQ(pressed & 0x0F0006u, 0x0F0006u); // on (4) and pressed (2)
    DestroyWindow(t);
}

TEST_F(Buttons, OwnSizeIsTheFaceWithMargins)
{
    const i32 u = ui()->spacing_unit;
    HWND empty = button_create(window, nullptr, nullptr, WS_CHILD, 0, BUTTON_OWN_SIZE, 0, 0, 0, 0, 1, L"", 0, nullptr);
    HWND text = button_create(window, nullptr, nullptr, WS_CHILD, 0, BUTTON_OWN_SIZE, 0, 0, 0, 0, 1, L"Apply", 0,
                              nullptr);
    HWND fixed = button_create(window, nullptr, nullptr, WS_CHILD, 0, 0, 0, 0, 0, 0, 1, L"Apply", 0, nullptr);
    MeasureRequest req{ui(), 0, 0, 0, 0};
    SendMessageW(empty, UIM_MEASURE, 0, (LPARAM)&req);
    EXPECT_EQ(req.width, 22 + 4 * u); // the control height metric
    EXPECT_EQ(req.height, 0);
    EXPECT_EQ(req.width_allowance, 1);
    EXPECT_EQ(req.height_allowance, 1);
    Surface* strip = surface_scratch_horizontal();
    surface_select_font(strip, ui()->fonts[4]);
    Rect r{0, 0, 0, 0};
    surface_measure_text(strip, L"Apply", DT_SINGLELINE | DT_CALCRECT, &r);
    ASSERT_GT(r.right - r.left, 0);
    req = MeasureRequest{ui(), 0, 0, 0, 0};
    SendMessageW(text, UIM_MEASURE, 0, (LPARAM)&req);
    EXPECT_EQ(req.width, r.right - r.left + 4 * u);
    req = MeasureRequest{ui(), 0, 0, 0, 0};
    SendMessageW(fixed, UIM_MEASURE, 0, (LPARAM)&req);
    EXPECT_EQ(req.width, 0); // without the option the layout's size holds
    u32 cmd = 1;
    EXPECT_EQ(button_get_command(fixed, &cmd), 0);
    EXPECT_EQ(cmd, 0u);
    EXPECT_EQ(button_get_command(window, &cmd), -1);
}

// Buttons made by the layout: a square of the button metric by default, the
// context's callback slot when none is given, the element as callback data.
void* seen_data;
i64 slot_callback(HWND, i32, UINT code, WPARAM, LPARAM, UiContext*, void* data)
{
    if (code == CTLN_PRESSED) seen_data = data;
    return 0;
}

TEST_F(Buttons, LayoutButtonsTakeTheMetricAndTheDefaultCallback)
{
    layout = layout_create(window, nullptr);
    LayoutCallbackTable table{};
    table.slots[LAYOUT_CB_BUTTON] = slot_callback;
    layout_set_callbacks(layout, &table);
    LayoutElement* root = layout_root(layout);
    LayoutElement* b = layout_add_button(root, 0, 0, 9, nullptr, 0, 0, 0, 0, 0, nullptr);
    LayoutElement* t = layout_add_toggle(root, 0, LAYOUT_TABSTOP, 10, nullptr, 0, 0, 30, 0, nullptr);
    ASSERT_TRUE(b && t);
    EXPECT_EQ(win_style(t->window) & 0x10004u, 0x10004u);
    layout_run(layout);
    layout_fit_window(layout);
    layout_resize(layout, -1, -1);
    EXPECT_EQ(b->min_w, 24);
    EXPECT_EQ(b->min_h, 24);
    EXPECT_EQ(t->min_w, 30);
    EXPECT_EQ(t->min_h, 24);
    RECT r;
    GetClientRect(b->window, &r);
    EXPECT_EQ(r.right, 24);
    EXPECT_EQ(r.bottom, 24);
    move_to(b->window, 5, 5);
    ASSERT_TRUE(xdo("click 1"));
    EXPECT_EQ(seen_data, b);
}

} // namespace
