// The time of one WM_NCPAINT of a skinned, captioned 1920 x 1080 window with
// a menu bar and both scroll bars (the frame drawn in strip tiles and copied
// into the window).
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "toolkit/gdi.h"
#include "toolkit/menu.h"
#include "toolkit/ui.h"
#include "toolkit/winframe.h"
#include "toolkit/wininfo.h"

namespace {

const MenuItemEntry items[] = {
    {0, 0x30001, 0}, {0, 0x30002, 0}, {0, 0x30003, 0}, {0, 0x30004, 0}, {MENU_ENTRY_END, 0, 0},
};

void bm_frame_ncpaint(benchmark::State& state)
{
    mem_init();
    gdi_init();
    if (ui_init() != 0) {
        state.SkipWithError("no window system");
        return;
    }
    win_titlebar_setting = 1;
    HMENU menu = menu_create(nullptr, items, nullptr, false);
    HWND w = win_create(nullptr, nullptr, nullptr, menu,
                        WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_HSCROLL |
                            WS_VSCROLL | WS_VISIBLE,
                        0, 0, 0, 1920, 1080, nullptr, 0, 0, L"Benchmark window");
    WININFO* info = win_info(w);
    if (!info) {
        state.SkipWithError("no window");
        return;
    }
    for (auto _ : state) win_frame_paint(info, w, nullptr);
    DestroyWindow(w);
    ui_exit();
}

} // namespace

BENCHMARK(bm_frame_ncpaint)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
