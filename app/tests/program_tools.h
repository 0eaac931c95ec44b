// Tools chosen in the program's tool panel as a user chooses them: real
// clicks through the X server on the panel's cells, then the program's loop
// until the click has chosen the tool.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "app/mainwnd.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/listctl.h"
#include "toolkit/tests/screen_shot.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "ui/toolpanel.h"
#include "ui/toolparam.h"

namespace {

// The middle of a cell of one of the panel's lists, on the screen.
[[maybe_unused]] POINT cell_point(i32 list, i32 index)
{
    RECT r{};
    EXPECT_TRUE(tool_panel_cell_rect(list, index, &r)) << list << " cell " << index;
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(tool_panel_control(list), &p);
    return p;
}

// A real click at a point of the screen, then the program's loop for a while.
[[maybe_unused]] void click_at(POINT p, DWORD settle_ms = 120)
{
    ASSERT_TRUE(pointer_to(p, 80));
    ASSERT_TRUE(button("click 1"));
    program_pump(settle_ms);
}

// The first cell of the current group that holds a tool of the type, -1
// where none does.
[[maybe_unused]] i32 grid_index_of_type(u32 type)
{
    ToolGroup* g = toolbox_current() ? toolbox_current()->current_group : nullptr;
    for (i32 i = 0; g && i < g->cell_count; i++)
        if (g->cells[i] && g->cells[i]->tool && g->cells[i]->tool->tool_type == type) return i;
    return -1;
}

// The same in the common strip.
[[maybe_unused]] i32 common_index_of_type(u32 type)
{
    for (i32 i = 0; i < (i32)TOOL_COMMON_COUNT; i++)
        if (tool_common_slots[i].tool && tool_common_slots[i].tool->tool_type == type) return i;
    return -1;
}

// A real click on the cell of the list (TOOL_PANEL_GRID or
// TOOL_PANEL_COMMON) that holds the tool type; the program's loop until a
// tool of that type is current. The effect is waited for: on a loaded
// machine the click's handling can take longer than any fixed pause.
[[maybe_unused]] void click_tool_cell(i32 list, u32 type)
{
    const i32 index = list == TOOL_PANEL_GRID ? grid_index_of_type(type) : common_index_of_type(type);
    ASSERT_GE(index, 0) << "tool panel list " << list << " holds no tool of type " << type;
    // The grid shows a few rows of its group: scrolled to the cell first, as
    // a user scrolls it.
    listctl_ensure_visible(tool_panel_control(list), index, 0);
    program_pump(60);
    click_at(cell_point(list, index));
    ASSERT_TRUE(program_pump_until([type] { return tool_current() && tool_current()->tool_type == type; }, 3000))
        << "the click on the cell chose no tool of type " << type;
    program_pump(100);
}

// Chooses the tool by a click on its cell of the current group, or else of
// the common strip.
[[maybe_unused]] void choose_tool(u32 type)
{
    click_tool_cell(grid_index_of_type(type) >= 0 ? TOOL_PANEL_GRID : TOOL_PANEL_COMMON, type);
}

// The main window as tall as the screen, so the option pages have room
// under the colour and tool panels.
[[maybe_unused]] void tall_main_window()
{
    RECT r;
    GetWindowRect(app_main_window, &r);
    if (r.bottom - r.top >= GetSystemMetrics(SM_CYSCREEN) - 8) return;
    SetWindowPos(app_main_window, nullptr, r.left, 0, r.right - r.left, GetSystemMetrics(SM_CYSCREEN),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    program_pump(150);
}

// Chooses the tool by a click on its cell, in a main window as tall as the
// screen.
[[maybe_unused]] void choose(u32 type)
{
    tall_main_window();
    choose_tool(type);
}

// A real click on a control of the option page at a point of its client
// area; the control shown there and not covered.
[[maybe_unused]] void click_page_control_at(i32 id, POINT p)
{
    HWND w = tool_param_control(id);
    ASSERT_NE(w, nullptr) << std::hex << id;
    ASSERT_TRUE(IsWindowVisible(w)) << std::hex << id;
    ClientToScreen(w, &p);
    ASSERT_EQ(WindowFromPoint(p), w) << "something covers control " << std::hex << id;
    click_at(p);
}

// The same at fractions of its client size (the middle unless told).
[[maybe_unused]] void click_page_control(i32 id, double fx = 0.5, double fy = 0.5)
{
    RECT r{};
    if (HWND w = tool_param_control(id)) GetClientRect(w, &r);
    click_page_control_at(id, {(LONG)(r.right * fx), (LONG)(r.bottom * fy)});
}

// A real drag of the knob of the option page's slider to the value: the
// slider maps its client width linearly onto 0 .. maximum. The drag starts
// at 1/start_div of the width and passes the middle on its way.
[[maybe_unused]] void drag_slider_to(i32 id, i32 value, i32 maximum, i32 start_div = 2)
{
    HWND w = tool_param_control(id);
    ASSERT_NE(w, nullptr) << id;
    RECT r;
    GetClientRect(w, &r);
    const i32 x = (i32)std::lround((double)value * r.right / maximum);
    POINT a{r.right / start_div, r.bottom / 2}, b{x, r.bottom / 2};
    ClientToScreen(w, &a);
    ClientToScreen(w, &b);
    ASSERT_EQ(WindowFromPoint(a), w) << "something covers slider " << id;
    ASSERT_TRUE(pointer_to(a, 60));
    ASSERT_TRUE(button("mousedown 1"));
    ASSERT_TRUE(pointer_to({(a.x + b.x) / 2, a.y}, 40));
    ASSERT_TRUE(pointer_to(b, 60));
    ASSERT_TRUE(button("mouseup 1"));
    program_pump(100);
}

// A canvas file for the program to open: a PNG of one pixel value
// (0xAARRGGBB), 400 x 300 unless told otherwise.
[[maybe_unused]] std::wstring solid_png(const ScratchDir& dir, const wchar_t* name, u32 pixel, i32 w = 400,
                                        i32 h = 300)
{
    const std::wstring p = dir.file(name);
    EXPECT_TRUE(png_write_file(p, Image{(u32)w, (u32)h, std::vector<u32>((size_t)w * h, pixel)}));
    return p;
}

// The window's client area as the screen shows it.
[[maybe_unused]] ScreenShot shot_of_window(HWND w)
{
    RECT r;
    GetClientRect(w, &r);
    MapWindowPoints(w, nullptr, (POINT*)&r, 2);
    program_pump(80);
    return screen_shot(r);
}

// How many colours the screen shows inside the window: a drawn label or
// slider shows several, a bare background one.
[[maybe_unused]] size_t colours_in(HWND w)
{
    const ScreenShot s = shot_of_window(w);
    return std::set<u32>(s.pixels.begin(), s.pixels.end()).size();
}

// A control of the option page on the screen: visible, inside the tool
// parameter panel and drawn (text or a bar, not one flat colour).
[[maybe_unused]] bool on_screen(i32 id)
{
    HWND w = tool_param_control(id);
    if (!w || !IsWindowVisible(w)) return false;
    RECT r, pr;
    GetWindowRect(w, &r);
    GetWindowRect(tool_param_panel_window(), &pr);
    if (r.top < pr.top || r.bottom > pr.bottom || r.right <= r.left || r.bottom <= r.top) return false;
    return colours_in(w) > 1;
}

} // namespace
