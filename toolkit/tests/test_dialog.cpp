// Modal dialogs: the level a dialog gets and the window group it disables
// while it runs, the dialog keys as the loop takes them from the queue, the
// default handler, and how the loop ends (its result, a quit, a refused
// creation).
#include "toolkit/tests/window_fixture.h"

#include "toolkit/button.h"
#include "toolkit/dialog.h"
#include "toolkit/win.h"
#include "toolkit/winutil.h"

#include <functional>

using namespace window_test;

namespace {

constexpr UINT STEP = WM_APP + 7;

// A dialog's behaviour in a test: the step runs inside the dialog's loop
// once the dialog is shown; commands are recorded and end nothing.
struct Script {
    std::function<void(HWND)> step;
    std::vector<WPARAM> commands;
    HWND dialog = nullptr;
    bool refuse_creation = false;
};

LRESULT script_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void* data)
{
    auto* s = (Script*)data;
    switch (m) {
    case WM_NCCREATE:
        if (s->refuse_creation) return 0;
        break;
    case UIM_DLG_SHOWEND:
        s->dialog = w;
        PostMessageW(w, STEP, 0, 0);
        return 0;
    case STEP:
        if (s->step) s->step(w);
        return 0;
    case WM_COMMAND:
        if (!lp) s->commands.push_back(LOWORD(wp)); // not the notices of the edit control
        return 0;
    }
    return dialog_default_proc(w, m, wp, lp);
}

INT_PTR run_script(HWND owner, Script* s, const wchar_t* title = L"dialog")
{
    return dialog_run(owner, script_handler, s, WS_POPUP | WS_CAPTION, 0, 100, 100, 300, 200, nullptr, title);
}

HWND focus_seen;

// A child that wants every key itself: it answers UIM_DLG_KEYDOWN non-zero
// and records the keys it receives.
std::vector<WPARAM> eater_keys;
LRESULT key_eater(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == UIM_DLG_KEYDOWN) return 1;
    if (m == WM_KEYDOWN) eater_keys.push_back(wp);
    if (m == WM_GETDLGCODE) return DLGC_WANTALLKEYS;
    return win_default_proc(w, m, wp, lp);
}

class Dialogs : public WindowTest {
protected:
    HWND main_window(u32 level = 1u << 24)
    {
        return keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 40, 40, 500, 400,
                               nullptr, level, 0, L"owner"));
    }
};

TEST_F(Dialogs, NestedDialogTakesTheNextLevelAndDisablesTheWholeGroupBelow)
{
    HWND owner = main_window();
    ASSERT_NE(owner, nullptr);
    HWND sibling = nullptr; // another window of level 2
    struct Seen2 {
        u32 outer_level = 0, inner_level = 0;
        bool outer_on = true, sibling_on = true, owner_on = true;
        HWND active_inside = nullptr, active_after = nullptr;
        INT_PTR inner_result = 0;
        bool outer_on_after = false, sibling_on_after = false;
    } r;
    Script inner, outer;
    inner.step = [&](HWND d) {
        r.inner_level = win_level(d);
        r.outer_on = IsWindowEnabled(outer.dialog) != 0;
        r.sibling_on = IsWindowEnabled(sibling) != 0;
        r.owner_on = IsWindowEnabled(owner) != 0;
        r.active_inside = win_active_dialog();
        dialog_end(d, 77);
    };
    outer.step = [&](HWND d) {
        r.outer_level = win_level(d);
        sibling = keep(win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 600, 40, 100, 100,
                                  nullptr, 2u << 24, 0, L"sibling"));
        r.inner_result = run_script(d, &inner, L"inner");
        r.outer_on_after = IsWindowEnabled(d) != 0;
        r.sibling_on_after = IsWindowEnabled(sibling) != 0;
        r.active_after = win_active_dialog();
        dialog_end(d, 5);
    };
    EXPECT_EQ(run_script(owner, &outer), 5);
    EXPECT_EQ(r.outer_level, 2u << 24);
    EXPECT_EQ(r.inner_level, 3u << 24);
    EXPECT_FALSE(r.outer_on);
    EXPECT_FALSE(r.sibling_on);
    EXPECT_FALSE(r.owner_on);
    EXPECT_EQ(r.active_inside, inner.dialog);
    EXPECT_EQ(r.inner_result, 77);
    EXPECT_TRUE(r.outer_on_after);
    EXPECT_TRUE(r.sibling_on_after);
    EXPECT_EQ(r.active_after, outer.dialog);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(outer.dialog));
    EXPECT_FALSE(IsWindow(inner.dialog));
    EXPECT_EQ(win_active_dialog(), owner);
}

// A handler that ends its dialog and then runs another one (a last question,
// a notice) from the same message: the inner dialog's loop must not take the
// outer dialog's break as its own, nor lose it.
HWND outer_guarded;
TEST_F(Dialogs, BreakOfTheOuterDialogWaitsForItsLoop)
{
    HWND owner = main_window();
    ASSERT_NE(owner, nullptr);
    INT_PTR inner_result = 0;
    Script inner, outer;
    inner.step = [&](HWND d) {
        SetTimer(d, 1, 150, [](HWND t, UINT, UINT_PTR id, DWORD) {
            KillTimer(t, id);
            dialog_end(t, 77);
        });
    };
    outer.step = [&](HWND d) {
        dialog_end(d, 5);
        inner_result = run_script(d, &inner, L"inner");
    };
    // Never hang: the outer dialog is ended late with 99 should its break be lost.
    outer_guarded = nullptr;
    const UINT_PTR guard = SetTimer(nullptr, 0, 2000, [](HWND, UINT, UINT_PTR, DWORD) {
        if (outer_guarded) dialog_end(outer_guarded, 99);
    });
    const INT_PTR outer_result = dialog_run(
        owner,
        [](HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* data) -> LRESULT {
            if (m == WM_CREATE) outer_guarded = w;
            return script_handler(w, m, wp, lp, ui, data);
        },
        &outer, WS_POPUP | WS_CAPTION, 0, 100, 100, 300, 200, nullptr, L"outer");
    KillTimer(nullptr, guard);
    EXPECT_EQ(inner_result, 77);
    EXPECT_EQ(outer_result, 5);
    EXPECT_FALSE(IsWindow(outer.dialog));
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// A dialog that closes its own owner goes with it: its loop ends with -1,
// and the active dialog is not left naming a window that is gone.
TEST_F(Dialogs, DialogClosingItsOwnerEndsCleanly)
{
    HWND owner = main_window();
    ASSERT_NE(owner, nullptr);
    Script s;
    s.step = [&](HWND) { DestroyWindow(owner); };
    EXPECT_EQ(run_script(owner, &s), -1);
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_FALSE(IsWindow(s.dialog));
    const HWND active = win_active_dialog();
    EXPECT_TRUE(active == nullptr || IsWindow(active));
}

// A dialog run inside a tracking loop (a scroll handler that shows a box):
// the loop loses the capture to the dialog and is told to end; the dialog's
// loop keeps that break for it instead of dispatching it away.
std::function<void()> inside_tracking;
LRESULT tracking_filter(WININFO* info, HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == WM_APP && inside_tracking) {
        inside_tracking();
        return 0;
    }
    return info->loop_filter_save(info, w, m, wp, lp);
}

TEST_F(Dialogs, DialogInsideATrackingLoopHandsItsBreakBack)
{
    HWND owner = main_window();
    ASSERT_NE(owner, nullptr);
    INT_PTR inner = 0;
    Script s;
    s.step = [&](HWND d) { dialog_end(d, 8); };
    inside_tracking = [&] { inner = run_script(owner, &s); };
    PostMessageW(owner, WM_APP, 0, 0);
    // Never hang: the tracking loop is ended late with 555 should its break be lost.
    SetTimer(owner, 9, 4000, [](HWND t, UINT, UINT_PTR id, DWORD) {
        KillTimer(t, id);
        win_track_loop_end(t, 555);
    });
    EXPECT_EQ(win_track_loop(win_info(owner), 1, 0, tracking_filter), 0);
    KillTimer(owner, 9);
    inside_tracking = nullptr;
    EXPECT_EQ(inner, 8);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Dialogs, OwnerWithoutRecordGivesTheUngroupedLevelWord)
{
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr, nullptr,
                                 nullptr);
    ASSERT_NE(plain, nullptr);
    keep(plain);
    u32 level = 0;
    Script s;
    s.step = [&](HWND d) {
        level = win_level(d);
        dialog_end(d, 1);
    };
    EXPECT_EQ(run_script(plain, &s), 1);
    EXPECT_EQ(level, 2u);
}

// The dialog keys: the focused control, the key (a WM_SYSKEYDOWN for Alt
// forms) as the loop reads it from the queue, and what follows.
struct KeyCase {
    const char* name;
    int focus; // index into the children: 0 push button (1042), 1 label 'M', 2 edit, 3 key eater
    UINT message;
    WPARAM key;
    std::vector<WPARAM> commands;
    int focus_after; // -1: not checked
    std::vector<WPARAM> eaten;
};

TEST_F(Dialogs, KeysOfTheDialogLoop)
{
    const KeyCase cases[] = {
        {"enter on a push button sends its command", 0, WM_KEYDOWN, VK_RETURN, {1042}, 0, {}},
        {"enter on an edit sends IDOK", 2, WM_KEYDOWN, VK_RETURN, {IDOK}, 2, {}},
        {"esc cancels", 2, WM_KEYDOWN, VK_ESCAPE, {IDCANCEL}, -1, {}},
        {"esc wanted by the control reaches it", 3, WM_KEYDOWN, VK_ESCAPE, {}, 3, {VK_ESCAPE}},
        {"enter wanted by the control reaches it", 3, WM_KEYDOWN, VK_RETURN, {}, 3, {VK_RETURN}},
        {"tab moves to the next tab stop", 0, WM_KEYDOWN, VK_TAB, {}, 2, {}},
        {"alt and a label's mnemonic focus the stop after it", 0, WM_SYSKEYDOWN, 'M', {}, 2, {}},
        {"alt and an unknown mnemonic do nothing", 0, WM_SYSKEYDOWN, 'Q', {}, 0, {}},
    };
    HWND owner = main_window();
    ASSERT_NE(owner, nullptr);
    SetForegroundWindow(owner);
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        eater_keys.clear();
        HWND children[4] = {};
        Script s;
        s.step = [&](HWND d) {
            children[0] = button_create(d, nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 10, 10, 80,
                                        24, 5, L"Go", 1042, nullptr);
            children[1] = win_create(d, nullptr, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 10, 40, 80, 20, nullptr,
                                     0, 6, L"label");
            win_set_mnemonic(children[1], 'M');
            children[2] = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 70, 80, 20, d,
                                          (HMENU)7, nullptr, nullptr);
            children[3] = win_create(d, key_eater, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 10, 100, 80, 20,
                                     nullptr, 0, 8, L"eater");
            SetFocus(children[c.focus]);
            PostMessageW(children[c.focus], c.message, c.key, 1);
            // Posted after the key: by then the loop has taken the key.
            struct Check {
                static void CALLBACK run(HWND w, UINT, UINT_PTR id, DWORD)
                {
                    KillTimer(w, id);
                    focus_seen = GetFocus();
                    dialog_end(w, 9);
                }
            };
            SetTimer(d, 1, 1, Check::run);
        };
        focus_seen = nullptr;
        ASSERT_EQ(run_script(owner, &s), 9);
        EXPECT_EQ(s.commands, c.commands);
        EXPECT_EQ(eater_keys, c.eaten);
        if (c.focus_after >= 0) {
            EXPECT_EQ(focus_seen, children[c.focus_after]);
        }
    }
}

} // namespace
