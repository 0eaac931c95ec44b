// Clipboard texts are another program's data: crafted blocks (no
// terminator, odd sizes, lone surrogates, embedded terminators, control
// characters, far too long) and seeded random ones pasted into edits with
// limits, a filter and the numeric check. The edit keeps its limits and
// never ends its text on half a surrogate pair.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "toolkit/edit.h"
#include "toolkit/tests/clipboard_text.h"
#include "toolkit/tests/layout_fixture.h"

namespace {

// A clipboard block of exactly these bytes.
bool put_block(HWND owner, const void* bytes, size_t size)
{
    if (!open_clipboard_waiting(owner)) return false;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!block) {
        CloseClipboard();
        return false;
    }
    if (size) {
        void* p = GlobalLock(block);
        memcpy(p, bytes, size);
        GlobalUnlock(block);
    }
    const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    CloseClipboard();
    return ok;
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

bool is_high(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

class EditCrafted : public LayoutWindow {
protected:
    void SetUp() override
    {
        LayoutWindow::SetUp();
        ASSERT_NE(make_window(300, 80), nullptr);
    }
    HWND edit(u32 options)
    {
        return edit_create(window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, options, 10, 10, 200, 24, 1, nullptr);
    }
    void paste(HWND e) { SendMessageW(e, WM_CHAR, 22, 1); }
};

TEST_F(EditCrafted, CraftedClipboardBlocks)
{
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        i32 max_length;
        std::wstring expected;
    };
    auto w = [](std::wstring s, bool terminate) {
        std::vector<u8> b((const u8*)s.data(), (const u8*)(s.data() + s.size()));
        if (terminate) b.push_back(0), b.push_back(0);
        return b;
    };
    std::vector<u8> odd = w(L"xyz", false);
    odd.push_back('!'); // half a character more
    const Case cases[] = {
        {"no terminator", w(L"abcdef", false), 100, L"abcdef"},
        {"odd byte count", odd, 100, L"xyz"},
        {"embedded terminator", w(std::wstring(L"abc\0def", 7), true), 100, L"abc"},
        {"empty block", {}, 100, L""},
        {"lone low surrogate first", w(L"\xDC00z", true), 100, L"\xDC00z"},
        {"pair cut by the limit", w(L"ab\U0001F600", true), 3, L"ab"},
        {"pair within the limit", w(L"ab\U0001F600", true), 4, L"ab\U0001F600"},
        {"only a high surrogate", w(L"\xD800", true), 100, L""},
        {"far too long", w(std::wstring(100000, L'L'), false), 5000, std::wstring(4095, L'L')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND e = edit(0);
        ASSERT_NE(e, nullptr);
        edit_set_max_length(e, c.max_length);
        ASSERT_TRUE(put_block(window, c.bytes.data(), c.bytes.size()));
        paste(e);
        const std::wstring got = text_of(e);
        // The system may end a block without a terminator by overwriting
        // its last character: what counts is that nothing past the data
        // shows.
        if (c.bytes.size() % 2 || (c.bytes.size() >= 2 && (c.bytes.end()[-1] | c.bytes.end()[-2]))) {
            EXPECT_EQ(c.expected.substr(0, got.size()), got);
            EXPECT_GE(got.size() + 1, c.expected.size());
        } else {
            EXPECT_EQ(got, c.expected);
        }
        DestroyWindow(e);
    }
}

// Seeded random clipboard texts (ASCII, digits and signs, control
// characters, surrogates of both halves, other characters) pasted at random
// caret places into edits with a limit, the accepted-digits filter and the
// numeric check.
TEST_F(EditCrafted, MutatedPastesKeepTheLimits)
{
    std::mt19937 rng(20261215);
    const wchar_t pool[] = L"0123456789+-.aZ \t\r\n\x7F\xE9\x3042\xD83D\xDE00\xDBFF\xDC00";
    const size_t pool_size = sizeof pool / sizeof pool[0] - 1;
    struct Kind {
        u32 options;
        bool digits_only;
    };
    for (Kind k : {Kind{0, false}, Kind{EDIT_NUMERIC, false}, Kind{0, true}, Kind{EDIT_NUMERIC, true}}) {
        HWND e = edit(k.options);
        ASSERT_NE(e, nullptr);
        const i32 limit = 12;
        edit_set_max_length(e, limit);
        if (k.digits_only) edit_set_accepted_chars(e, L"0123456789-.", 0);
        for (int round = 0; round < 150; round++) {
            std::wstring s;
            const size_t n = rng() % 20;
            for (size_t i = 0; i < n; i++) s += pool[rng() % pool_size];
            ASSERT_TRUE(put_block(window, s.c_str(), (s.size() + 1) * sizeof(wchar_t)));
            const std::wstring before = text_of(e);
            SendMessageW(e, WM_KEYDOWN, (rng() % 2) ? VK_HOME : VK_END, 0);
            if (rng() % 3 == 0) SendMessageW(e, WM_CHAR, 1, 1); // select all: the paste replaces
            paste(e);
            const std::wstring t = text_of(e);
            ASSERT_LE(t.size(), (size_t)limit) << round;
            ASSERT_TRUE(t.empty() || !is_high(t.back())) << round;
            if (k.digits_only) {
                for (wchar_t c : t) ASSERT_TRUE(c >= 128 || wcschr(L"0123456789-.", c)) << round;
            }
            if (k.options & EDIT_NUMERIC) {
                int signs = 0, points = 0;
                for (size_t i = 0; i < t.size(); i++) {
                    if (t[i] == L'+' || t[i] == L'-') {
                        ASSERT_EQ(i, 0u) << round;
                        signs++;
                    }
                    if (t[i] == L'.') {
                        points++;
                        ASSERT_GT(i, 0u) << round;
                        ASSERT_TRUE(t[i - 1] >= L'0' && t[i - 1] <= L'9') << round;
                    }
                }
                ASSERT_LE(signs, 1) << round;
                ASSERT_LE(points, 1) << round;
            }
            // Nothing pasted, nothing changed.
            if (s.empty()) {
                ASSERT_EQ(t, before) << round;
            }
            if (rng() % 5 == 0) edit_set_text(e, false, L"");
        }
        DestroyWindow(e);
    }
}

} // namespace
