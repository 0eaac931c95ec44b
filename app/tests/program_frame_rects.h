// Where the main window and its panels stand on the screen, and the first
// start's main window as a test of the frame finds it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/tests/program_run.h"
#include "brush/toolrec.h"
#include "tools/toolcurrent.h"
#include "tools/tooltypes.h"
#include "ui/statusbar.h"

namespace {

[[maybe_unused]] RECT screen_rect(HWND w)
{
    RECT r{};
    GetWindowRect(w, &r);
    return r;
}

[[maybe_unused]] RECT main_client_on_screen()
{
    RECT r;
    GetClientRect(app_main_window, &r);
    MapWindowPoints(app_main_window, nullptr, (POINT*)&r, 2);
    return r;
}

// The part of the main window's client the panel columns have: all of it
// but the status bar while that shows.
[[maybe_unused]] RECT columns_area_on_screen()
{
    RECT r = main_client_on_screen();
    HWND s = status_bar_window();
    if (s && IsWindowVisible(s)) r.bottom = screen_rect(s).top;
    return r;
}

[[maybe_unused]] std::string rect_text(const RECT& r)
{
    char s[96];
    snprintf(s, sizeof s, "(%ld,%ld)-(%ld,%ld)", r.left, r.top, r.right, r.bottom);
    return s;
}

// A first start (no settings yet): the main window at 1200 x 750 and a
// brush the current tool, given in *tool.
[[maybe_unused]] void first_start_brush(ToolRecord** tool)
{
    ASSERT_TRUE(program_settle());
    const RECT w = screen_rect(app_main_window);
    ASSERT_EQ(w.right - w.left, 1200) << "the first start's width";
    ASSERT_EQ(w.bottom - w.top, 750) << "the first start's height";
    ToolRecord* t = tool_current();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->tool_class, TOOL_CLASS_BRUSH) << "the start's tool is a brush";
    *tool = t;
}

} // namespace
