// The number box and its keypad in real windows under Wine: drags sent to
// the box, and the modal keypad driven from a thread timer that runs inside
// its loop (buttons clicked, texts set, keys and presses posted), with the
// exact log of value notifications and the keypad's answer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/numbox.h"
#include "toolkit/tests/layout_fixture.h"
#include "toolkit/tests/value_log.h"
#include "toolkit/valuectl.h"
#include "toolkit/winproc.h"

namespace {

using value_test::at;
using value_test::events;
using value_test::log_value;

// The steps run one per timer tick inside whatever loop dispatches.
std::vector<std::function<void()>> steps;
size_t next_step;
void CALLBACK run_step(HWND, UINT, UINT_PTR id, DWORD)
{
    if (next_step < steps.size()) steps[next_step++]();
    else KillTimer(nullptr, id);
}

HWND keypad()
{
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM lp) -> BOOL {
        wchar_t cls[64];
        GetClassNameW(w, cls, 64);
        if (IsWindowVisible(w) && wcscmp(cls, UI_MENU_CLASS) == 0) {
            *(HWND*)lp = w;
            return FALSE;
        }
        return TRUE;
    }, (LPARAM)&found);
    return found;
}

std::wstring keypad_text()
{
    wchar_t t[64] = L"";
    GetWindowTextW(win_dlg_item(keypad(), NUMPAD_EDIT), t, 64);
    return t;
}

void click(HWND button)
{
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, at(3));
    SendMessageW(button, WM_LBUTTONUP, 0, at(3));
}

void press_key(UINT vk)
{
    HWND edit = win_dlg_item(keypad(), NUMPAD_EDIT);
    PostMessageW(edit, WM_KEYDOWN, vk, 1);
}

class NumberBoxes : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        events.clear();
        steps.clear();
        next_step = 0;
        ASSERT_NE(make_window(300, 200), nullptr);
        // The keypad is opened from an active window, as by a user's click.
        SetForegroundWindow(window);
    }
    HWND box(double minimum, double maximum, i32 decimals)
    {
        return numbox_create(window, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 200, 24, 4, nullptr,
                             minimum, maximum, decimals);
    }
    // Runs the steps while the keypad is open from a press on the box's
    // button; the keypad's answer comes from the box's log and value.
    void with_keypad(HWND b, std::vector<std::function<void()>> s)
    {
        // A popup abort left by an earlier window's deactivation would end
        // the keypad at once: the queue is emptied first, as the program's
        // main loop would have done.
        pump_messages();
        steps = std::move(s);
        next_step = 0;
        const UINT_PTR timer = SetTimer(nullptr, 0, 30, run_step);
        SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, at(195));
        SendMessageW(b, WM_LBUTTONUP, 0, at(195));
        KillTimer(nullptr, timer);
    }
    std::wstring text(HWND b)
    {
        wchar_t t[40];
        numbox_get_text(b, t, 40);
        return t;
    }
};

TEST_F(NumberBoxes, SignButtonAndEscape)
{
    HWND b = box(-100, 100, 0);
    ASSERT_NE(b, nullptr);
    numbox_set_value(b, 12, false);
    std::vector<std::wstring> seen;
    bool open = false, sign_enabled = false, point_enabled = true;
    with_keypad(b, {
                       [&] {
                           open = keypad() != nullptr;
                           seen.push_back(keypad_text());
                           sign_enabled = IsWindowEnabled(win_dlg_item(keypad(), NUMPAD_SIGN));
                           point_enabled = IsWindowEnabled(win_dlg_item(keypad(), NUMPAD_POINT));
                       },
                       [&] { click(win_dlg_item(keypad(), NUMPAD_SIGN)); },
                       [&] { seen.push_back(keypad_text()); },
                       [&] { click(win_dlg_item(keypad(), NUMPAD_SIGN)); },
                       [&] { seen.push_back(keypad_text()); },
                       [&] { edit_set_text(win_dlg_item(keypad(), NUMPAD_EDIT), false, L"7"); },
                       [&] { click(win_dlg_item(keypad(), NUMPAD_SIGN)); },
                       [&] { seen.push_back(keypad_text()); },
                       [&] { press_key(VK_ESCAPE); },
                   });
    EXPECT_TRUE(open);
    EXPECT_TRUE(sign_enabled);
    EXPECT_FALSE(point_enabled);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], L"12"); // the value as text
    EXPECT_EQ(seen[1], L"-12");
    EXPECT_EQ(seen[2], L"+12");
    EXPECT_EQ(seen[3], L"-7");
    // Escape changes nothing and reports nothing.
    EXPECT_EQ(keypad(), nullptr);
    EXPECT_EQ(numbox_get_value(b), 12.0);
    EXPECT_EQ(events, "");
}

// The keypad's own layout: below the box and right-aligned to it, four
// columns of 40 x 32 buttons with "OK" over the last two rows and "0" over
// the first two columns.
TEST_F(NumberBoxes, KeypadLayout)
{
    HWND b = box(-1, 1, 2);
    ASSERT_NE(b, nullptr);
    RECT popup{}, seven{}, eight{}, ok{}, three{}, zero{}, point{}, edit{};
    with_keypad(b, {[&] {
                        HWND k = keypad();
                        GetWindowRect(k, &popup);
                        GetWindowRect(win_dlg_item(k, 25), &seven);
                        GetWindowRect(win_dlg_item(k, 26), &eight);
                        GetWindowRect(win_dlg_item(k, 21), &three);
                        GetWindowRect(win_dlg_item(k, NUMPAD_OK), &ok);
                        GetWindowRect(win_dlg_item(k, NUMPAD_DIGIT_0), &zero);
                        GetWindowRect(win_dlg_item(k, NUMPAD_POINT), &point);
                        GetWindowRect(win_dlg_item(k, NUMPAD_EDIT), &edit);
                    },
                    [] { press_key(VK_ESCAPE); }});
    RECT anchor;
    GetWindowRect(b, &anchor);
    EXPECT_EQ(popup.top, anchor.bottom);
    EXPECT_EQ(popup.right, anchor.right);
    EXPECT_EQ(seven.right - seven.left, 40);
    EXPECT_EQ(seven.bottom - seven.top, 32);
    // Gaps of 2 spacing units (4 pixels each) between the columns and rows.
    EXPECT_EQ(eight.left - seven.right, 8);
    EXPECT_EQ(ok.top, three.top);
    EXPECT_EQ(ok.bottom, zero.bottom);
    EXPECT_EQ(zero.left, seven.left);
    EXPECT_EQ(zero.right, eight.right);
    EXPECT_GT(point.left, zero.right);
    EXPECT_LT(point.right, ok.left);
    EXPECT_LT(edit.bottom, seven.top);
    EXPECT_EQ(edit.left, seven.left);
    EXPECT_EQ(edit.right, ok.right);
}

TEST_F(NumberBoxes, EnterAcceptsOnlyANumberAndTheValueIsClamped)
{
    HWND b = box(0, 100, 2);
    ASSERT_NE(b, nullptr);
    std::vector<bool> still_open;
    auto enter_with = [&](const wchar_t* t) -> std::vector<std::function<void()>> {
        return {[=] { edit_set_text(win_dlg_item(keypad(), NUMPAD_EDIT), false, t); }, [] { press_key(VK_RETURN); },
                [&] { still_open.push_back(keypad() != nullptr); }};
    };
    std::vector<std::function<void()>> s;
    for (const wchar_t* bad : {L"", L"-", L"+", L"1.2.3", L"1..2", L".5", L"1-"})
        for (auto& f : enter_with(bad)) s.push_back(f);
    // The last step's check never runs: the loop has ended.
    for (auto& f : enter_with(L"250.5")) s.push_back(f);
    with_keypad(b, s);
    ASSERT_EQ(still_open.size(), 7u);
    for (size_t i = 0; i < 7; i++) EXPECT_TRUE(still_open[i]) << i;
    EXPECT_EQ(keypad(), nullptr);
    EXPECT_EQ(numbox_get_value(b), 100.0);
    EXPECT_EQ(events, "1348:100 1350:100 ");
    EXPECT_EQ(text(b), L"100");
}

TEST_F(NumberBoxes, DigitButtonsTypeIntoTheSelection)
{
    HWND b = box(-10, 10, 1);
    ASSERT_NE(b, nullptr);
    numbox_set_value(b, 2.5, false);
    std::wstring first, typed;
    auto digit = [](int d) { return [d] { click(win_dlg_item(keypad(), NUMPAD_DIGIT_0 + d)); }; };
    with_keypad(b, {
                       [&] { first = keypad_text(); },
                       digit(7), // replaces the selected text
                       [] { click(win_dlg_item(keypad(), NUMPAD_POINT)); },
                       digit(2),
                       digit(9),
                       [] { click(win_dlg_item(keypad(), NUMPAD_BACKSPACE)); },
                       [] { click(win_dlg_item(keypad(), NUMPAD_SIGN)); },
                       [&] { typed = keypad_text(); },
                       [] { click(win_dlg_item(keypad(), NUMPAD_OK)); },
                   });
    EXPECT_EQ(first, L"2.5");
    EXPECT_EQ(typed, L"-7.2");
    EXPECT_EQ(keypad(), nullptr);
    EXPECT_DOUBLE_EQ(numbox_get_value(b), -7.2);
    EXPECT_EQ(text(b), L"-7.2");
    EXPECT_EQ(events, "1348:-7 1350:-7 ");
}

TEST_F(NumberBoxes, PressOnTheBoxClosesTheKeypadWithoutADrag)
{
    HWND b = box(0, 1000, 0);
    ASSERT_NE(b, nullptr);
    numbox_set_value(b, 40, false);
    bool open = false;
    with_keypad(b, {
                       [&] {
                           open = keypad() != nullptr;
                           PostMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, at(50));
                           PostMessageW(b, WM_LBUTTONUP, 0, at(50));
                       },
                   });
    EXPECT_TRUE(open);
    EXPECT_EQ(keypad(), nullptr);
    // A move after it changes nothing: no drag was started.
    SendMessageW(b, WM_MOUSEMOVE, MK_LBUTTON, at(150));
    EXPECT_EQ(numbox_get_value(b), 40.0);
    EXPECT_EQ(events, "");
    // A press elsewhere (the root) also closes it.
    open = false;
    with_keypad(b, {[&] {
                       open = keypad() != nullptr;
                       PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, at(280, 190));
                   }});
    EXPECT_TRUE(open);
    EXPECT_EQ(keypad(), nullptr);
    EXPECT_EQ(events, "");
}

// The keypad's own answer: 2 and the value untouched on Escape, 1 and the
// typed value (not yet clamped: the box does that) on OK.
TEST_F(NumberBoxes, KeypadAnswers)
{
    HWND b = box(0, 10, 1);
    ASSERT_NE(b, nullptr);
    pump_messages();
    struct Case {
        const char* what;
        const wchar_t* text; // null: Escape
        int result;
        double value;
    };
    const Case cases[] = {
        {"escape", nullptr, 2, 4.5},
        {"typed and confirmed", L"25.5", 1, 25.5},
        {"signed", L"+3", 1, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        steps = {[&] {
                     if (c.text) edit_set_text(win_dlg_item(keypad(), NUMPAD_EDIT), false, c.text);
                 },
                 [&] { press_key(c.text ? VK_RETURN : VK_ESCAPE); }};
        next_step = 0;
        const UINT_PTR timer = SetTimer(nullptr, 0, 30, run_step);
        double value = 4.5;
        EXPECT_EQ(numpad_popup(b, false, 1, &value), c.result);
        KillTimer(nullptr, timer);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(keypad(), nullptr);
    }
    EXPECT_EQ(events, "");
}

// The window that holds the box closes while the keypad is open (a timer
// of the program's, say): the keypad goes with it and its loop ends at
// once instead of waiting for the next press or key.
TEST_F(NumberBoxes, ClosingTheBoxesWindowEndsTheKeypad)
{
    HWND other = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, WS_EX_TOPMOST, 1000, 260, 300, 60, nullptr,
                            0, 0, L"other");
    ASSERT_NE(other, nullptr);
    ShowWindow(other, SW_SHOWNOACTIVATE);
    HWND b = numbox_create(other, log_value, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 200, 24, 4, nullptr, 0, 10,
                           1);
    ASSERT_NE(b, nullptr);
    pump_messages();
    steps = {[&] { ASSERT_NE(keypad(), nullptr); }, [&] { DestroyWindow(other); }};
    next_step = 0;
    const UINT_PTR timer = SetTimer(nullptr, 0, 30, run_step);
    // Only a loop that missed the closing waits for this (Wine without a
    // window manager takes seconds to take a framed popup down).
    escape_sent = false;
    const UINT_PTR backup = SetTimer(nullptr, 0, 12000, escape_later);
    double value = 4.5;
    EXPECT_EQ(numpad_popup(b, false, 1, &value), 2);
    EXPECT_FALSE(escape_sent);
    KillTimer(nullptr, timer);
    KillTimer(nullptr, backup);
    EXPECT_FALSE(IsWindow(other));
    // The other windows the open popup blocked take input again.
    EXPECT_FALSE(win_input_blocked(win_info(window)));
    EXPECT_EQ(value, 4.5);
    EXPECT_EQ(keypad(), nullptr);
    EXPECT_EQ(events, "");
    pump_messages();
}

TEST_F(NumberBoxes, DragsChangeTheValue)
{
    struct Case {
        const char* what;
        bool right;
        WPARAM keys;
        i32 dx;
        double delta;
    };
    const Case cases[] = {
        {"fine, right button, 160 pixels", true, 0, 160, 10},
        {"fine, shift", false, MK_SHIFT, 160, 10},
        {"fine, leftwards", true, 0, -32, -2},
        {"one to one", false, 0, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND b = box(0, 1000, 2);
        numbox_set_value(b, 500, false);
        events.clear();
        const WPARAM button = c.right ? MK_RBUTTON : MK_LBUTTON;
        SendMessageW(b, c.right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, button | c.keys, at(10));
        SendMessageW(b, WM_MOUSEMOVE, button | c.keys, at(10 + c.dx / 2));
        SendMessageW(b, WM_MOUSEMOVE, button | c.keys, at(10 + c.dx));
        SendMessageW(b, c.right ? WM_RBUTTONUP : WM_LBUTTONUP, c.keys, at(10 + c.dx));
        EXPECT_DOUBLE_EQ(numbox_get_value(b), 500 + c.delta);
        const std::string end = std::to_string(500 + (int)c.delta);
        const std::string mid = std::to_string(500 + (int)(c.delta / 2));
        EXPECT_EQ(events, "1348:500 1349:" + mid + " 1349:" + end + " 1349:" + end + " 1350:" + end + " ");
        DestroyWindow(b);
    }
}

TEST_F(NumberBoxes, SetValueClampsAndFormats)
{
    HWND b = box(-5, 5, 2);
    ASSERT_NE(b, nullptr);
    struct Case {
        double in, out;
        const wchar_t* text;
    };
    const Case cases[] = {
        {1.5, 1.5, L"+1.5"}, {-0.25, -0.25, L"-0.25"}, {9, 5, L"+5"}, {-9, -5, L"-5"}, {NAN, -5, L"-5"}, {0, 0, L"+0"},
    };
    for (const Case& c : cases) {
        numbox_set_value(b, c.in, false);
        EXPECT_EQ(numbox_get_value(b), c.out);
        EXPECT_EQ(text(b), c.text);
    }
    numbox_set_value(b, 3, true);
    EXPECT_EQ(events, "1348:3 1350:3 ");
    // Ignored during a drag.
    events.clear();
    SendMessageW(b, WM_LBUTTONDOWN, MK_LBUTTON, at(10));
    numbox_set_value(b, -4, true);
    EXPECT_EQ(numbox_get_value(b), 3.0);
    SendMessageW(b, WM_LBUTTONUP, 0, at(10));
    EXPECT_EQ(events, "1348:3 1349:3 1350:3 ");
}

} // namespace
