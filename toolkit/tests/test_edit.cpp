// The single-line edit in real windows under Wine: characters, keys and
// clipboard texts sent to it (one clipboard text from another process),
// the text, caret and notifications that result, the refusal request, the
// toggling undo, the focus hand-back, the context menu's states and
// commands, number_text with this C runtime, and the painted selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/msgtab.h"
#include "toolkit/button.h"
#include "toolkit/edit.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/clipboard_text.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

std::string events;

i64 log_edit(HWND, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (code == CTLN_EDITCHANGE) events += "change ";
    if (code == CTLN_EDITCHANGED) events += "changed ";
    return 0;
}

// The text as read back; a text whose stored length differs (a read that
// had to leave out half a pair at the end) gets a U+FFFF marker so that it
// never compares equal to a whole text.
std::wstring text_of(HWND w)
{
    wchar_t buffer[EDIT_TEXT_MAX + 2];
    const int n = GetWindowTextW(w, buffer, EDIT_TEXT_MAX + 2);
    std::wstring t(buffer, buffer + n);
    if (GetWindowTextLengthW(w) != n) t += L'\xFFFF';
    return t;
}

void type(HWND w, const std::wstring& s)
{
    for (wchar_t c : s) SendMessageW(w, WM_CHAR, c, 1);
}

// Puts the text on the clipboard from a process of its own: this
// executable again, running only the source test below.
bool put_clipboard_elsewhere(const std::wstring& s)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --nev_file=test_edit --gtest_filter=EditClipboardSource.*";
    SetEnvironmentVariableW(L"NEV_CLIP_SOURCE", s.c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL made = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"NEV_CLIP_SOURCE", nullptr);
    if (!made) return false;
    WaitForSingleObject(pi.hProcess, 20000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

TEST(EditClipboardSource, Put)
{
    wchar_t text[8192];
    const DWORD n = GetEnvironmentVariableW(L"NEV_CLIP_SOURCE", text, 8192);
    if (!n) GTEST_SKIP() << "run by the paste test in a process of its own";
    ASSERT_TRUE(put_clipboard(nullptr, std::wstring(text, n)));
}

class Edits : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        // The framework texts (the refusal and the menu's).
        ASSERT_EQ(lang_init(L"en"), 0);
        events.clear();
        ASSERT_NE(make_window(400, 120), nullptr);
    }
    void TearDown() override
    {
        LayoutWindow::TearDown();
        lang_exit();
    }
    HWND edit(u32 options = 0, const wchar_t* text = L"", i32 x = 10, i32 width = 200)
    {
        return edit_create(window, log_edit, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0, options, x, 10, width, 24, 7,
                           text);
    }
};

TEST_F(Edits, NumericTextTypedOrPasted)
{
    struct Case {
        const wchar_t* typed;
        const wchar_t* result;
    };
    // Character by character: each refused one is dropped alone.
    const Case cases[] = {
        {L"-1.5", L"-1.5"}, {L"+0.25", L"+0.25"}, {L"1-", L"1"},     {L"1.2.3", L"1.23"}, {L".5", L"5"},
        {L"-.5", L"-5"},    {L"+-1", L"+1"},      {L"12.", L"12."}, {L"a1b", L"a1b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed, c.typed + wcslen(c.typed)));
        HWND e = edit(EDIT_NUMERIC);
        type(e, c.typed);
        EXPECT_EQ(text_of(e), c.result);
        DestroyWindow(e);
    }
    // A paste is checked whole.
    HWND e = edit(EDIT_NUMERIC);
    for (const wchar_t* refused : {L"1.2.3", L"1-", L".5", L"--1"}) {
        ASSERT_TRUE(put_clipboard(window, refused));
        SendMessageW(e, WM_CHAR, 22, 1);
        EXPECT_EQ(text_of(e), L"");
    }
    ASSERT_TRUE(put_clipboard(window, L"-1.5"));
    SendMessageW(e, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(e), L"-1.5");
    // Into the middle: the whole new text is checked.
    SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
    type(e, L"-");
    EXPECT_EQ(text_of(e), L"-1.5");
}

// The visible top-level window of this thread whose text is the given one
// (the tooltip shows its text as its title).
HWND window_with_text(const wchar_t* text)
{
    struct Find {
        const wchar_t* text;
        HWND found;
    } f{text, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM lp) -> BOOL {
        auto* f = (Find*)lp;
        wchar_t t[256];
        if (IsWindowVisible(w) && GetWindowTextW(w, t, 256) && wcscmp(t, f->text) == 0) {
            f->found = w;
            return FALSE;
        }
        return TRUE;
    }, (LPARAM)&f);
    return f.found;
}

int visible_windows_with_text(const wchar_t* text)
{
    struct Count {
        const wchar_t* text;
        int n;
    } c{text, 0};
    EnumThreadWindows(GetCurrentThreadId(), [](HWND w, LPARAM lp) -> BOOL {
        auto* c = (Count*)lp;
        wchar_t t[256];
        if (IsWindowVisible(w) && GetWindowTextW(w, t, 256) && wcscmp(t, c->text) == 0) c->n++;
        return TRUE;
    }, (LPARAM)&c);
    return c.n;
}

TEST_F(Edits, FilterRefusesWithATip)
{
    const wchar_t* refusal = L"The number of characters has reached the limit.";
    SetForegroundWindow(window);
    SetActiveWindow(window);
    HWND e = edit();
    edit_set_accepted_chars(e, L"0123456789", 0x30004);
    type(e, L"12");
    EXPECT_EQ(visible_windows_with_text(refusal), 0);
    events.clear();
    type(e, L"a");
    EXPECT_EQ(text_of(e), L"12");
    EXPECT_EQ(events, "");
    // The tip at the lower left corner, 3 pixels below it.
    HWND tip = window_with_text(refusal);
    ASSERT_NE(tip, nullptr);
    RECT r;
    GetWindowRect(tip, &r);
    POINT corner{0, 24 + 3};
    ClientToScreen(e, &corner);
    EXPECT_EQ(r.left, corner.x);
    EXPECT_EQ(r.top, corner.y);
    // Characters beyond ASCII pass; a refused one in a paste drops all.
    type(e, L"\u00e9");
    EXPECT_EQ(text_of(e), L"12\u00e9");
    ASSERT_TRUE(put_clipboard(window, L"34x5"));
    SendMessageW(e, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(e), L"12\u00e9");
    EXPECT_EQ(visible_windows_with_text(refusal), 2);
    // A control character in a paste does not end the check.
    ASSERT_TRUE(put_clipboard(window, L"34\t5x"));
    SendMessageW(e, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(e), L"12\u00e9");
    EXPECT_EQ(visible_windows_with_text(refusal), 3);
    // The refused-set mode, and no filter after a null list.
    edit_set_refused_chars(e, L"xyz", 0x30004);
    // The last tip shows between these two times.
    const DWORD before_tip = GetTickCount();
    type(e, L"ayb");
    const DWORD last_tip = GetTickCount();
    EXPECT_EQ(text_of(e), L"12\u00e9ab");
    EXPECT_EQ(visible_windows_with_text(refusal), 4);
    edit_set_accepted_chars(e, nullptr, 0);
    type(e, L"x");
    EXPECT_EQ(text_of(e), L"12\u00e9abx");
    EXPECT_EQ(visible_windows_with_text(refusal), 4);
    // Each tip closes 3 seconds after it showed: the last one is still up
    // 2.5 seconds after it (by the clock), none is 3.6 seconds after it.
    // The tips close on this thread's timer: no message is looked at once
    // 2.5 seconds from before the show have passed, so a late look cannot
    // close it first.
    for (;;) {
        if (GetTickCount() - before_tip >= 2500) break;
        MSG m;
        if (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        } else {
            Sleep(5);
        }
    }
    EXPECT_GE(visible_windows_with_text(refusal), 1);
    // The close is due 3 s after the show; a loaded machine may give this
    // thread its next look late: the longest gap between looks is measured
    // and allowed for, beyond the 0.6 s margin.
    DWORD last_look = GetTickCount(), longest_gap = 0, closed_after = 0;
    while (GetTickCount() - last_tip < 20000) {
        pump_messages();
        const DWORD now = GetTickCount();
        longest_gap = std::max(longest_gap, now - last_look);
        last_look = now;
        if (visible_windows_with_text(refusal) == 0) {
            closed_after = now - last_tip;
            break;
        }
        Sleep(5);
    }
    EXPECT_EQ(visible_windows_with_text(refusal), 0);
    EXPECT_GT(closed_after, 0u);
    EXPECT_LT(closed_after, 3600 + longest_gap);
}

TEST_F(Edits, LengthLimitsForTypingAndPasting)
{
    HWND e = edit();
    edit_set_max_length(e, 5);
    type(e, L"abcde");
    events.clear();
    type(e, L"f");
    EXPECT_EQ(text_of(e), L"abcde");
    EXPECT_EQ(events, "");
    // A longer paste from another process inserts only what fits, and a
    // surrogate pair is never split.
    struct Case {
        const wchar_t* before;
        std::wstring pasted;
        const wchar_t* after;
    };
    const Case cases[] = {
        {L"ab", L"123456", L"ab123"},
        {L"abcd", L"\U0001F600", L"abcd"},
        {L"abc", L"x\U0001F600", L"abcx"},
        {L"abc", L"\U0001F600z", L"abc\U0001F600"},
        {L"", std::wstring(5000, L'q'), L"qqqqq"},
    };
    for (const Case& c : cases) {
        edit_set_text(e, false, c.before);
        ASSERT_TRUE(put_clipboard_elsewhere(c.pasted));
        SendMessageW(e, WM_CHAR, 22, 1);
        EXPECT_EQ(text_of(e), c.after);
    }
    // Without a limit 4095 characters at most, for a paste as for typing.
    HWND f = edit();
    ASSERT_TRUE(put_clipboard(window, std::wstring(5000, L'r')));
    SendMessageW(f, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(f).size(), 4095u);
    type(f, L"s");
    EXPECT_EQ(text_of(f).size(), 4095u);
    // Setting the text is not an insertion: 8 characters into a full field of 8.
    edit_set_max_length(f, 8);
    edit_set_text(f, false, L"12345678");
    edit_set_text(f, true, L"abcdefgh");
    EXPECT_EQ(text_of(f), L"abcdefgh");
    i32 caret, anchor;
    edit_get_selection(f, &caret, &anchor);
    EXPECT_EQ(caret, 8);
    EXPECT_EQ(anchor, 0);
    edit_set_text(f, false, L"abcdefghij");
    EXPECT_EQ(text_of(f), L"abcdefgh");
    edit_set_text(f, false, L"abcdefg\U0001F600");
    EXPECT_EQ(text_of(f), L"abcdefg");
}

// Characters beyond the first 65536 arrive as two WM_CHAR messages, the
// high half first: the pair goes in whole or not at all, and a half
// without its partner never reaches the text.
TEST_F(Edits, APairTypedAsTwoCharactersGoesInWhole)
{
    HWND e = edit();
    type(e, L"a\U0001F600b");
    EXPECT_EQ(text_of(e), L"a\U0001F600b");
    EXPECT_EQ(events, "change changed change changed change changed ");
    struct Case {
        const wchar_t* before;
        i32 max_length;
        std::wstring typed;
        const wchar_t* after;
    };
    const Case cases[] = {
        {L"abc", 4, L"\U0001F600", L"abc"},      // one place left: the pair does not fit
        {L"abc", 5, L"\U0001F600", L"abc\U0001F600"},
        {L"abc", 10, L"\xDE00", L"abc"},          // a lone low half
        {L"abc", 10, L"\xD83Dx", L"abcx"},        // a high half the next character does not complete
        {L"abc", 10, L"\xD83D\xD83D\xDE00", L"abc\U0001F600"},
    };
    for (const Case& c : cases) {
        edit_set_max_length(e, EDIT_TEXT_MAX);
        edit_set_text(e, false, c.before);
        edit_set_max_length(e, c.max_length);
        type(e, c.typed);
        EXPECT_EQ(text_of(e), c.after) << (int)c.typed[0];
    }
    // A caret move between the halves drops the waiting half.
    edit_set_max_length(e, EDIT_TEXT_MAX);
    edit_set_text(e, false, L"xy");
    type(e, L"\xD83D");
    SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
    type(e, L"\xDE00z");
    EXPECT_EQ(text_of(e), L"zxy");
}

// An owner that closes the edit when an edit is reported: the key's own
// handling stops with the control.
std::string closing_log;
bool closing_armed;

i64 close_on_change(HWND w, i32, UINT code, WPARAM, LPARAM, UiContext*, void*)
{
    if (!closing_armed || code == CTLN_EDITKEYDOWN) return 0;
    closing_log += std::to_string(code) + " ";
    if (code == CTLN_EDITCHANGED) DestroyWindow(w);
    return 0;
}

TEST_F(Edits, AnOwnerClosingTheEditOnAChangeEndsTheKey)
{
    struct Case {
        UINT message;
        WPARAM key;
        bool selected; // "d" selected, else the caret after "abc"
    };
    const Case cases[] = {
        {WM_CHAR, 8, false}, {WM_KEYDOWN, VK_DELETE, false}, {WM_CHAR, 8, true},
        {WM_CHAR, L'x', false}, {WM_CHAR, 24, true}, {WM_CHAR, 26, false},
    };
    for (const Case& c : cases) {
        closing_armed = false;
        HWND e = edit_create(window, close_on_change, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, 200, 24, 7,
                             L"abcdef");
        ASSERT_NE(e, nullptr);
        SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
        for (int i = 0; i < 3; i++) SendMessageW(e, WM_KEYDOWN, VK_RIGHT, 0);
        if (c.selected) {
            BYTE keys[256] = {};
            keys[VK_SHIFT] = 0x80;
            SetKeyboardState(keys);
            SendMessageW(e, WM_KEYDOWN, VK_RIGHT, 0);
            keys[VK_SHIFT] = 0;
            SetKeyboardState(keys);
        }
        if (c.key == 26) type(e, L"q"); // something to undo
        closing_log.clear();
        closing_armed = true;
        SendMessageW(e, c.message, c.key, 1);
        closing_armed = false;
        EXPECT_FALSE(IsWindow(e)) << c.key;
        // The change, then the destruction's two notices: nothing after.
        EXPECT_EQ(closing_log, "1320 1321 1297 1298 ") << c.key;
    }
}

TEST_F(Edits, UndoTogglesPerEditingRun)
{
    HWND e = edit(0, L"x");
    type(e, L"abc");
    EXPECT_EQ(text_of(e), L"xabc");
    SendMessageW(e, WM_CHAR, 26, 1);
    EXPECT_EQ(text_of(e), L"x");
    SendMessageW(e, WM_CHAR, 26, 1);
    EXPECT_EQ(text_of(e), L"xabc");
    // A caret move starts a new run.
    SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
    type(e, L"1");
    SendMessageW(e, WM_KEYDOWN, VK_END, 0);
    type(e, L"2");
    EXPECT_EQ(text_of(e), L"1xabc2");
    SendMessageW(e, WM_CHAR, 26, 1);
    EXPECT_EQ(text_of(e), L"1xabc");
    i32 caret, anchor;
    edit_get_selection(e, &caret, &anchor);
    EXPECT_EQ(caret, 5);
    // Setting the text leaves nothing to undo; read-only refuses undo.
    edit_set_text(e, false, L"new");
    SendMessageW(e, WM_CHAR, 26, 1);
    EXPECT_EQ(text_of(e), L"new");
    HWND r = edit(EDIT_READ_ONLY, L"fixed", 220, 100);
    type(r, L"abc");
    SendMessageW(r, WM_CHAR, 8, 1);
    SendMessageW(r, WM_CHAR, 26, 1);
    EXPECT_EQ(text_of(r), L"fixed");
}

TEST_F(Edits, KeysMoveSelectAndDelete)
{
    HWND e = edit(0, L"ab\U0001F600cd");
    BYTE keys[256];
    GetKeyboardState(keys);
    struct Step {
        WPARAM key;
        bool shift;
        i32 caret, anchor;
    };
    // The pair at 2..3 is one character for the arrows.
    const Step steps[] = {
        {VK_HOME, false, 0, 0}, {VK_RIGHT, false, 1, 1}, {VK_RIGHT, false, 2, 2}, {VK_RIGHT, false, 4, 4},
        {VK_LEFT, true, 2, 4},  {VK_LEFT, true, 1, 4},   {VK_END, true, 6, 4},    {VK_HOME, false, 0, 0},
    };
    for (const Step& s : steps) {
        keys[VK_SHIFT] = s.shift ? 0x80 : 0;
        SetKeyboardState(keys);
        SendMessageW(e, WM_KEYDOWN, s.key, 0);
        i32 caret, anchor;
        edit_get_selection(e, &caret, &anchor);
        EXPECT_EQ(caret, s.caret) << s.key;
        EXPECT_EQ(anchor, s.anchor) << s.key;
    }
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    // Delete and Backspace take the pair whole.
    SendMessageW(e, WM_KEYDOWN, VK_RIGHT, 0);
    SendMessageW(e, WM_KEYDOWN, VK_RIGHT, 0);
    events.clear();
    SendMessageW(e, WM_KEYDOWN, VK_DELETE, 0);
    EXPECT_EQ(text_of(e), L"abcd");
    EXPECT_EQ(events, "change changed ");
    edit_set_text(e, false, L"ab\U0001F600");
    SendMessageW(e, WM_CHAR, 8, 1);
    EXPECT_EQ(text_of(e), L"ab");
    // Delete at the end and Backspace at the start change nothing.
    events.clear();
    SendMessageW(e, WM_KEYDOWN, VK_DELETE, 0);
    SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
    SendMessageW(e, WM_CHAR, 8, 1);
    EXPECT_EQ(text_of(e), L"ab");
    EXPECT_EQ(events, "");
    // Ctrl+A then a character replaces everything.
    SendMessageW(e, WM_CHAR, 1, 1);
    type(e, L"z");
    EXPECT_EQ(text_of(e), L"z");
    // The owner can take a key first.
    static bool take_keys;
    take_keys = true;
    HWND k = edit_create(window, [](HWND, i32, UINT code, WPARAM, LPARAM, UiContext*, void*) -> i64 {
        return code == CTLN_EDITKEYDOWN && take_keys;
    }, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 10, 50, 200, 24, 8, L"abc");
    SendMessageW(k, WM_KEYDOWN, VK_HOME, 0);
    i32 caret, anchor;
    edit_get_selection(k, &caret, &anchor);
    EXPECT_EQ(caret, 3);
    take_keys = false;
    SendMessageW(k, WM_KEYDOWN, VK_HOME, 0);
    edit_get_selection(k, &caret, &anchor);
    EXPECT_EQ(caret, 0);
}

TEST_F(Edits, ClipboardCopyCutPaste)
{
    HWND e = edit(0, L"hello world");
    SendMessageW(e, WM_KEYDOWN, VK_HOME, 0);
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0x80;
    SetKeyboardState(keys);
    for (int i = 0; i < 5; i++) SendMessageW(e, WM_KEYDOWN, VK_RIGHT, 0);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
    SendMessageW(e, WM_CHAR, 3, 1);
    EXPECT_EQ(get_clipboard(), L"hello");
    EXPECT_EQ(text_of(e), L"hello world");
    SendMessageW(e, WM_CHAR, 24, 1);
    EXPECT_EQ(text_of(e), L" world");
    SendMessageW(e, WM_KEYDOWN, VK_END, 0);
    SendMessageW(e, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(e), L" worldhello");
    // Read-only copies but neither cuts nor pastes.
    HWND r = edit(EDIT_READ_ONLY, L"keep", 220, 100);
    SendMessageW(r, WM_CHAR, 1, 1);
    SendMessageW(r, WM_CHAR, 24, 1);
    EXPECT_EQ(get_clipboard(), L"keep");
    EXPECT_EQ(text_of(r), L"keep");
    SendMessageW(r, WM_CHAR, 22, 1);
    EXPECT_EQ(text_of(r), L"keep");
    // A clipboard text without a terminator is bounded by its block.
    ASSERT_TRUE(OpenClipboard(window));
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 6 * sizeof(wchar_t));
    auto* p = (wchar_t*)GlobalLock(block);
    for (int i = 0; i < 6; i++) p[i] = L'k';
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    HWND f = edit(0, L"", 10, 100);
    SendMessageW(f, WM_CHAR, 22, 1);
    const std::wstring got = text_of(f);
    EXPECT_GE(got.size(), 5u);
    EXPECT_LE(got.size(), 6u);
    EXPECT_EQ(got.find_first_not_of(L'k'), std::wstring::npos);
}

// A single-line field takes a pasted text up to its first line break, as
// the system's own single-line edits do: names never carry line breaks
// into what they are saved in, and a filtered field still takes the digits
// of a copied line.
TEST_F(Edits, APasteStopsAtTheFirstLineBreak)
{
    struct Case {
        u32 options;
        const wchar_t* accepted; // null: no filter
        std::wstring pasted;
        const wchar_t* after;
    };
    const Case cases[] = {
        {0, nullptr, L"abc\r\ndef", L"abc"},
        {0, nullptr, L"abc\ndef", L"abc"},
        {0, nullptr, L"abc\rdef", L"abc"},
        {0, nullptr, L"\r\nabc", L""},
        {0, L"0123456789", L"12\r\n", L"12"},
        {EDIT_NUMERIC, nullptr, L"-1.5\n2", L"-1.5"},
        {0, nullptr, L"a\tb", L"a\tb"}, // other control characters are not line breaks
    };
    for (const Case& c : cases) {
        HWND e = edit(c.options);
        if (c.accepted) edit_set_accepted_chars(e, c.accepted, 0);
        ASSERT_TRUE(put_clipboard(window, c.pasted));
        SendMessageW(e, WM_CHAR, 22, 1);
        EXPECT_EQ(text_of(e), c.after);
        DestroyWindow(e);
    }
}

TEST_F(Edits, EscapeAndReturnGiveTheFocusBack)
{
    SetForegroundWindow(window);
    HWND before = button_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0, 0, 250, 60, 60, 24, 3, L"b", 0,
                                nullptr);
    // A list, as when a name field opens over a list's entry.
    HWND list = listctl_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE | 0x4, 0, 0, 250, 90, 100, 24, 5);
    ASSERT_NE(list, nullptr);
    HWND e = edit();
    for (HWND from : {before, list}) {
        for (WPARAM key : {VK_ESCAPE, VK_RETURN}) {
            SetFocus(from);
            ASSERT_EQ(GetFocus(), from);
            SetFocus(e);
            ASSERT_EQ(GetFocus(), e);
            SendMessageW(e, WM_KEYDOWN, key, 0);
            EXPECT_EQ(GetFocus(), from);
        }
    }
    // Nothing remembered: the root takes it.
    SetFocus(nullptr);
    SetFocus(e);
    SendMessageW(e, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(GetFocus(), window);
}

TEST_F(Edits, ContextMenuStatesAndCommands)
{
    // The menu built for each right-button release is read back: "-" a
    // separator, "x" a disabled item, "o" an enabled one, in order.
    static std::string states;
    static std::vector<u32> ids;
    static u32 answer;
    const EditMenuShow saved = edit_menu_show;
    edit_menu_show = [](HWND, HMENU menu, i32, i32) -> u32 {
        states.clear();
        ids.clear();
        for (int i = 0; i < GetMenuItemCount(menu); i++) {
            MENUITEMINFOW info{};
            info.cbSize = sizeof info;
            info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID;
            GetMenuItemInfoW(menu, (UINT)i, TRUE, &info);
            if (info.fType & MFT_SEPARATOR) {
                states += "-";
                continue;
            }
            states += (info.fState & MFS_DISABLED) ? "x" : "o";
            ids.push_back(info.wID);
        }
        return answer;
    };
    auto rclick = [](HWND w) {
        SendMessageW(w, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
        SendMessageW(w, WM_RBUTTONUP, 0, MAKELPARAM(5, 5));
    };
    HWND e = edit(0, L"abc");
    // Order: undo - cut copy paste - delete - select all.
    answer = 0;
    rclick(e);
    EXPECT_EQ(states, "x-xxo-x-o");
    const std::vector<u32> commands = {EDIT_CMD_UNDO,   EDIT_CMD_CUT,       EDIT_CMD_COPY,
                                       EDIT_CMD_PASTE,  EDIT_CMD_DELETE,    EDIT_CMD_SELECT_ALL};
    EXPECT_EQ(ids, commands);
    answer = EDIT_CMD_SELECT_ALL;
    rclick(e);
    answer = EDIT_CMD_DELETE;
    rclick(e);
    EXPECT_EQ(states, "x-ooo-o-o");
    EXPECT_EQ(text_of(e), L"");
    answer = EDIT_CMD_UNDO;
    rclick(e);
    EXPECT_EQ(states, "o-xxo-x-o");
    EXPECT_EQ(text_of(e), L"abc");
    HWND r = edit(EDIT_READ_ONLY, L"ro", 220, 100);
    SendMessageW(r, WM_CHAR, 1, 1);
    answer = EDIT_CMD_DELETE;
    rclick(r);
    EXPECT_EQ(states, "x-xox-x-o");
    EXPECT_EQ(text_of(r), L"ro");
    edit_menu_show = saved;
}

TEST(NumberText, FormatsWithThisRuntime)
{
    struct Case {
        double value;
        bool sign;
        i32 decimals;
        const wchar_t* text;
    };
    const Case cases[] = {
        {1.5, false, 3, L"1.5"},    {2.0, false, 2, L"2"},     {20.0, false, 0, L"20"}, {-0.25, true, 2, L"-0.25"},
        {0.25, true, 2, L"+0.25"},  {100.0, false, 2, L"100"}, {0.0, true, 0, L"+0"},   {-3.14159, false, 2, L"-3.14"},
        {10.10, false, 3, L"10.1"}, {1e6, false, 1, L"1000000"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[32];
        EXPECT_STREQ(number_text(buffer, c.value, c.sign, c.decimals), c.text) << c.value;
    }
    // Values whose fixed-point text does not fit the 32 characters are
    // still the value when read back, never a cut text with its integer
    // digits stripped as if they were trailing decimals.
    const Case wide[] = {
        {1e40, false, 2, nullptr}, {-1e40, true, 2, nullptr}, {1e300, false, 0, nullptr},
        {-1.7976931348623157e308, false, 3, nullptr}, {123456789012345678901234567890.0, true, 1, nullptr},
    };
    for (const Case& c : wide) {
        wchar_t buffer[32];
        const wchar_t* text = number_text(buffer, c.value, c.sign, c.decimals);
        EXPECT_LT(wcslen(text), 32u);
        EXPECT_EQ(wcstod(text, nullptr), c.value) << c.value;
        if (c.sign) {
            EXPECT_TRUE(text[0] == L'+' || text[0] == L'-');
        }
    }
}

TEST_F(Edits, NumbersFromTheText)
{
    HWND e = edit();
    struct Case {
        const wchar_t* text;
        i32 integer;
        double real;
    };
    const Case cases[] = {
        {L"42", 42, 42.0},          {L"-17abc", -17, -17.0}, {L" 8", 8, 8.0},        {L"1.5e3", 1, 1500.0},
        {L"", 0, 0.0},              {L"+0.25", 0, 0.25},     {L"12345678901234", 2147483647, 12345678901234.0},
        {L"-99999999999", -2147483647 - 1, -99999999999.0},
        // The program's runtime: no locale comma, overflow to infinity.
        {L"1,5", 1, 1.0},           {L"1e999", 1, HUGE_VAL},  {L"-1e999", -1, -HUGE_VAL},
    };
    for (const Case& c : cases) {
        edit_set_text(e, false, c.text);
        EXPECT_EQ(edit_get_int(e), c.integer) << c.text;
        EXPECT_EQ(edit_get_double(e), c.real) << c.text;
    }
    // "-0" is a negative zero to the runtime.
    edit_set_text(e, false, L"-0");
    EXPECT_EQ(edit_get_int(e), 0);
    EXPECT_TRUE(std::signbit(edit_get_double(e)));

    // The integer reads 11 characters only.
    edit_set_text(e, false, L"00000000001999");
    EXPECT_EQ(edit_get_int(e), 1);
    // WM_GETTEXT never ends on half a pair.
    edit_set_text(e, false, L"a\U0001F600b");
    wchar_t out[8] = {L'#', L'#', L'#', L'#'};
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 3, (LPARAM)out), 1);
    EXPECT_STREQ(out, L"a");
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 0, (LPARAM)out), 0);
    EXPECT_EQ(SendMessageW(e, WM_GETTEXT, 1, (LPARAM)out), 0);
    EXPECT_STREQ(out, L"");
    // A capacity beyond 32 bits (a caller's "no limit") is a large buffer,
    // not a small or negative one.
    for (WPARAM capacity : {(WPARAM)0x100000000ull, (WPARAM)0x100000002ull, (WPARAM)0x80000000ull, ~(WPARAM)0}) {
        wchar_t big[16];
        wmemset(big, L'#', 16);
        EXPECT_EQ(SendMessageW(e, WM_GETTEXT, capacity, (LPARAM)big), 4) << capacity;
        EXPECT_STREQ(big, L"a\U0001F600b");
    }
}

TEST_F(Edits, PaintsTheSelectionWhenFocused)
{
    SetForegroundWindow(window);
    HWND e = edit(0, L"", 10, 200);
    edit_set_text(e, true, L"iiiiiiii");
    UpdateWindow(e);
    // Unfocused: no selection colour; the text area shows the background.
    Shot shot = window_shot(e);
    bool selection = false;
    for (i32 x = 0; x < shot.width; x++) selection |= shot.at(x, 12) == 0x00AAFFu;
    EXPECT_FALSE(selection);
    EXPECT_EQ(shot.at(shot.width - 2, 2), 0x202020u);
    SetFocus(e);
    UpdateWindow(e);
    shot = window_shot(e);
    i32 first = -1, last = -1;
    for (i32 x = 0; x < shot.width; x++)
        if (shot.at(x, 12) == 0x00AAFFu || shot.at(x, 12) == 0x0000AAu) {
            if (first < 0) first = x;
            last = x;
        }
    // From the spacing unit (4) over the text's width.
    EXPECT_EQ(first, 4);
    EXPECT_GT(last, first + 8);
    EXPECT_EQ(shot.at(shot.width - 2, 12), 0x202020u);
}

} // namespace
