// The canvas ruler in the program running in this process: a clear canvas
// opened from the command line and its docked view, and what the screen and
// the layer show measured against the ruler's line.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "app/tests/png_image.h"
#include "app/uitext.h"
#include "foundation/wmx.h"
#include "toolkit/menu.h"
#include "toolkit/menubar.h"
#include "toolkit/menupopup.h"
#include "toolkit/tests/open_popup.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/wininfo.h"
#include "app/tests/program_run.h"
#include "app/tests/program_view.h"
#include "document/layer.h"
#include "document/ruler_guide.h"
#include "document/tests/support/sessionread.h"
#include "toolkit/tests/screen_shot.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

namespace {

constexpr i32 k_width = 600, k_height = 400;
constexpr u32 k_ruler_show = 0x2015D, k_ruler_straight = 0x2015E;

// A fully transparent file: a stroke's pixels are then all that the layer
// holds.
[[maybe_unused]] bool png_clear(const std::wstring& path)
{
    return png_write_file(path, Image{(u32)k_width, (u32)k_height, std::vector<u32>((size_t)k_width * k_height, 0)});
}

// Distance of a client pixel's centre from the ruler's line as the view
// shows it.
[[maybe_unused]] double line_distance(const ViewRecord* v, const RulerRecord* r, i32 x, i32 y)
{
    double a[2], b[2];
    client_of(v, r->origin_x, r->origin_y, a);
    client_of(v, r->origin_x + std::cos(r->angle), r->origin_y + std::sin(r->angle), b);
    const double dx = b[0] - a[0], dy = b[1] - a[1], len = std::hypot(dx, dy);
    return std::fabs((x + 0.5 - a[0]) * dy - (y + 0.5 - a[1]) * dx) / len;
}

// Pixels of the view that differ from the first picture, near the ruler's
// line (within 55 pixels) and away from it (beyond 80).
struct Changes {
    size_t near_line = 0, away = 0;
};
[[maybe_unused]] Changes changes(const ViewRecord* v, const RulerRecord* r, const ScreenShot& before,
                                 const ScreenShot& now)
{
    Changes out;
    for (i32 y = 0; y < now.height; y++)
        for (i32 x = 0; x < now.width; x++) {
            if ((now.at(x, y) & 0xFFFFFF) == (before.at(x, y) & 0xFFFFFF)) continue;
            const double d = line_distance(v, r, x, y);
            if (d <= 55) out.near_line++;
            else if (d > 80) out.away++;
        }
    return out;
}

// The painted pixels of the clear canvas's layer within a pixel of the
// straight ruler's line, and the others.
struct LinePaint {
    size_t on_line = 0, off_line = 0;
};
[[maybe_unused]] LinePaint painted_by_line(const Layer* layer, const RulerRecord* r)
{
    const std::vector<u64> px = pixels_of(layer, k_width, k_height);
    LinePaint out;
    const double cs = std::cos(r->angle), sn = std::sin(r->angle);
    for (i32 y = 0; y < k_height; y++)
        for (i32 x = 0; x < k_width; x++) {
            if (!px[(size_t)y * k_width + x]) continue;
            const double d = std::fabs((x + 0.5 - r->origin_x) * sn - (y + 0.5 - r->origin_y) * cs);
            (d <= 1.0 ? out.on_line : out.off_line)++;
        }
    return out;
}

// A wave of count + 1 canvas points across the straight ruler's line from
// 60 pixels right of the view's left edge to 60 left of its right edge, 30
// pixels up and down about the line's row (client row y) at 100 %.
[[maybe_unused]] std::vector<std::pair<double, double>> wave_across(const ViewRecord* v, const RulerRecord* r,
                                                                    const RECT& rc, double y, int count)
{
    double at[2];
    client_of(v, r->origin_x, r->origin_y, at);
    std::vector<std::pair<double, double>> path;
    for (int i = 0; i <= count; i++) {
        const double q[2] = {60.0 + (rc.right - 120) * i / (double)count, y + 30 * std::sin(i / 2.0)};
        // Client point to canvas point at 100 %.
        path.push_back({r->origin_x + q[0] - at[0], r->origin_y + q[1] - at[1]});
    }
    return path;
}

// The view at the zoom, the pointer resting on the main window away from
// it; where it rests.
[[maybe_unused]] void rest_away_at(ViewRecord* v, u32 zoom, POINT* rest)
{
    if (v->transform.zoom != zoom) view_set_zoom(v, zoom, nullptr);
    program_pump(100);
    *rest = rest_point(v);
    SetCursorPos(rest->x, rest->y);
    ASSERT_TRUE(pointer_to(*rest, 60));
}

// The main window's menu bar item whose popup is the submenu of the text
// key, its centre on the screen; {-1, -1} without one.
[[maybe_unused]] POINT bar_item_centre(const wchar_t* key)
{
    WININFO* info = win_info(app_main_window);
    auto* bar = info ? (MenuBarElement*)info->menu_bar : nullptr;
    if (!bar) return {-1, -1};
    const StringId id = ui_text_id(key);
    const Rect b = info->frame.hot[NC_PART_MENU_BAR - NC_PART_FIRST].rect;
    for (const MenuItemRecord* it = bar->items.first; it; it = it->next) {
        MENUINFO mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIM_MENUDATA;
        if (!it->submenu || !GetMenuInfo(it->submenu, &mi) || mi.dwMenuData != id) continue;
        RECT wr;
        GetWindowRect(app_main_window, &wr);
        return {wr.left + b.left + (it->rect.left + it->rect.right) / 2, wr.top + b.top + (it->rect.top + it->rect.bottom) / 2};
    }
    return {-1, -1};
}

// While the bar's menu loop runs, a timer clicks the item of the wanted
// command in the open popup with the real pointer, once the popup is up and
// the input settled.
struct ItemClick {
    u32 command = 0;
    bool clicked = false;
    int settled = 0;
    DWORD started = 0;
    bool broken = false; // the loop was broken: the item was not chosen
};
[[maybe_unused]] ItemClick g_click;

[[maybe_unused]] void CALLBACK click_tick(HWND, UINT, UINT_PTR, DWORD)
{
    HWND p = open_popup();
    if (!p) return;
    // A loop never ended by the click (no such item, or a greyed one that
    // takes the click and stays open) is broken, so the test goes on.
    if (GetTickCount() - g_click.started > 20000) {
        g_click.broken = true;
        PostMessageW(nullptr, WMX_NCLOOP_BREAK, 0, 0);
        return;
    }
    if (g_click.clicked) return;
    g_click.settled = input_settled() ? g_click.settled + 1 : 0;
    if (g_click.settled < 3) return;
    const MenuRecord* r = (const MenuRecord*)GetPropW(p, MENU_PROPERTY);
    for (const MenuItemRecord* it = r ? r->items.first : nullptr; it; it = it->next) {
        // Menu items carry the command's low 16 bits.
        if (it->id != (g_click.command & 0xFFFF)) continue;
        POINT at = {(it->rect.left + it->rect.right) / 2, (it->rect.top + it->rect.bottom) / 2};
        ClientToScreen(p, &at);
        g_click.clicked = true;
        EXPECT_TRUE(xdo_pointer(at, "click 1"));
        return;
    }
}

// The command chosen from its bar menu with the real pointer: a click on
// the bar item, then on the item in the popup; true once the popup closed.
[[maybe_unused]] bool choose_from_menu(const wchar_t* menu_key, u32 command)
{
    const POINT item = bar_item_centre(menu_key);
    if (item.x < 0) return false;
    g_click = ItemClick{command, false, 0, GetTickCount()};
    const UINT_PTR timer = SetTimer(nullptr, 0, 20, click_tick);
    const bool pressed = xdo_pointer(item, "click 1");
    const bool done = pressed && program_pump_until([] { return g_click.clicked && !open_popup(); }, 25000) &&
                      !g_click.broken;
    KillTimer(nullptr, timer);
    program_settle();
    return done;
}

// A floating view of the canvas opened beside its docked view, over none
// of it, both at 100 %; the pointer rests on the screen away from both.
// The floating view, or null (with a failure) when the views cannot be so.
[[maybe_unused]] ViewRecord* open_floating_beside(Canvas* c, ViewRecord* docked, POINT* rest)
{
    command_run(ui_text_id(L"View_NewFloating"));
    EXPECT_TRUE(program_settle());
    ViewRecord* floating = c->views.last;
    if (floating == docked || !floating->floating) {
        ADD_FAILURE() << "no floating view opened";
        return nullptr;
    }
    HWND frame = GetAncestor(floating->window, GA_ROOT);
    RECT dr, fr;
    GetWindowRect(docked->window, &dr);
    const i32 screen_w = GetSystemMetrics(SM_CXSCREEN);
    SetWindowPos(frame, nullptr, screen_w - 420, 40, 400, 500, SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(program_settle());
    GetWindowRect(frame, &fr);
    if (dr.right > fr.left) {
        RECT main;
        GetWindowRect(app_main_window, &main);
        SetWindowPos(app_main_window, nullptr, main.left, main.top, fr.left - 10 - main.left, main.bottom - main.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_TRUE(program_settle());
        GetWindowRect(docked->window, &dr);
    }
    if (dr.right > fr.left) {
        ADD_FAILURE() << "the views overlap";
        return nullptr;
    }
    for (ViewRecord* v : {docked, floating})
        if (v->transform.zoom != 0x10000u) view_set_zoom(v, 0x10000u, nullptr);
    *rest = {(dr.right + fr.left) / 2, 990};
    EXPECT_TRUE(pointer_to(*rest, 60));
    EXPECT_TRUE(program_settle());
    return floating;
}

class ProgramRulerRun : public ProgramRun {
protected:
    ScratchDir files;

    // The program started with a clear file, the steps run on its canvas
    // and docked view.
    void run_on_clear(const std::function<void(Canvas* c, ViewRecord* v)>& steps)
    {
        const std::wstring p = files.file(L"clear.png");
        ASSERT_TRUE(png_clear(p));
        run_on_file(p, steps);
    }
};

} // namespace
