// The text a second start forwards comes from another process: its byte
// count and terminator are checked before anything reads it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <random>
#include <vector>

#include "app/app.h"

// Byte counts 4..521 with a closing 0 at the last unit pass; nothing else.
TEST(ShellCopyData, CountAndTerminatorAreCheckedFirst)
{
    wchar_t text[300];
    const struct {
        DWORD bytes;
        bool terminated;
        bool accepted;
    } cases[] = {
        {0, false, false},   {2, true, false},    {3, true, false},   {4, true, true},
        {5, true, true},     {8, false, false},   {520, true, true},  {521, true, true},
        {522, true, false},  {0x80000000u, true, false},
    };
    for (const auto& c : cases) {
        for (wchar_t& ch : text) ch = L'x';
        if (c.terminated && c.bytes >= 2 && c.bytes <= sizeof text) text[c.bytes / 2 - 1] = 0;
        COPYDATASTRUCT data = {1, c.bytes, text};
        EXPECT_EQ(app_copydata_path(&data) != nullptr, c.accepted) << c.bytes;
    }
    COPYDATASTRUCT none = {1, 8, nullptr};
    EXPECT_EQ(app_copydata_path(&none), nullptr);
    EXPECT_EQ(app_copydata_path(nullptr), nullptr);
}

// Random counts and contents: a path is accepted exactly when the count is
// 4..521 and the unit before the count's end is 0, and the accepted text
// ends within the data.
TEST(ShellCopyData, MutatedCountsAndContents)
{
    std::mt19937 rng(77);
    std::vector<wchar_t> text(300);
    for (int round = 0; round < 20000; round++) {
        for (wchar_t& ch : text) ch = (rng() % 8 == 0) ? 0 : (wchar_t)(rng() & 0xFFFF);
        DWORD bytes = rng() % 4 == 0 ? (DWORD)rng() : (DWORD)(rng() % 600);
        std::vector<wchar_t> data(text.begin(), text.begin() + std::min<size_t>(300, (bytes + 1) / 2));
        COPYDATASTRUCT c = {1, bytes, data.empty() ? nullptr : data.data()};
        const bool expect = bytes >= 4 && bytes <= 521 && data[bytes / 2 - 1] == 0;
        const wchar_t* path = app_copydata_path(&c);
        ASSERT_EQ(path != nullptr, expect) << bytes;
        if (path) EXPECT_LT(wcslen(path), (size_t)bytes / 2);
    }
}
