// Where the X server stacks a program's top-level windows, read with
// xwininfo through the display of the test: what a user sees on top and
// where a click goes, which the program's own window order need not tell.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/base.h"
#include "foundation/tests/unix_shell.h"

namespace {

// Where the X server stacks the top-level window with the caption among
// the root's children: 0 for the topmost (xwininfo lists them from the
// top), -1 when it is not listed. The names are the windows' captions.
[[maybe_unused]] i32 x_stacking_place(const std::wstring& listing_file, HWND w)
{
    wchar_t caption[128] = L"";
    GetWindowTextW(w, caption, 128);
    const std::string name = "\"" + std::string(caption, caption + wcslen(caption)) + "\":";
    EXPECT_EQ(unix_shell_run("xwininfo -root -children > '" + unix_path_of(listing_file) + "'", 10000, nullptr), 0);
    FILE* f = _wfopen(listing_file.c_str(), L"rb");
    if (!f) return -1;
    char line[512];
    i32 place = 0, found = -1;
    bool children = false;
    while (fgets(line, sizeof line, f)) {
        if (strstr(line, " children:") || strstr(line, " child:")) {
            children = true;
            continue;
        }
        if (!children) continue;
        if (found < 0 && strstr(line, name.c_str())) found = place;
        place++;
    }
    fclose(f);
    return found;
}

} // namespace
