// The list control with 10000 items (the largest list the asset panel
// keeps): the layout pass, a full paint of a 400 x 600 list with every cell
// drawn by the owner, and hit tests of a variable-height list (a binary
// search per point). Items = items laid out, cells painted, points tested.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/listctl.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

namespace {

constexpr i32 item_count = 10000;

i64 draw_cell(HWND, i32, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (code != CTLN_DRAWITEM) return 0;
    auto* d = (const ListDrawItem*)lp;
    surface_fill_ltrb((Surface*)wp, 0, 0, d->width, d->height, d->index & 1 ? 0x303030 : 0x505050);
    return 1;
}

struct Bench {
    HWND root = nullptr, list = nullptr;
    std::vector<ListItem> items;
    ListItemList head{};

    bool start(u32 options, i32 item_width)
    {
        mem_init();
        gdi_init();
        if (ui_init() != 0) return false;
        root = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 420, 620, nullptr, 0, 0,
                          L"bench");
        list = listctl_create(root, draw_cell, this, WS_CHILD | WS_VISIBLE | WS_VSCROLL, 0, options, 0, 0, 400, 600, 1);
        if (!list) return false;
        items.assign(item_count, ListItem{});
        for (i32 i = 0; i < item_count; i++) {
            items[(size_t)i].height_spec = (options & LIST_FLAG_VARHEIGHT) ? 12 + i % 9 : -1;
            list_items_append(&head, &items[(size_t)i]);
        }
        listctl_set_cell_size(list, item_width, 20);
        listctl_set_item_list(list, &head);
        return true;
    }
    void stop()
    {
        if (root) DestroyWindow(root);
        ui_exit();
    }
};

// Argument: 1 variable height, 0 a grid of 48-pixel cells.
void bm_list_layout(benchmark::State& state)
{
    Bench b;
    const bool varheight = state.range(0) != 0;
    if (!b.start(varheight ? LIST_FLAG_VARHEIGHT : 0, varheight ? 0 : 48)) {
        state.SkipWithError("no window system");
        return;
    }
    for (auto _ : state) listctl_relayout(b.list);
    state.SetItemsProcessed(state.iterations() * item_count);
    b.stop();
}

void bm_list_paint(benchmark::State& state)
{
    Bench b;
    if (!b.start(0, 48)) {
        state.SkipWithError("no window system");
        return;
    }
    listctl_set_scroll_pos(b.list, 1, 5000);
    // 8 columns of 48 pixels, 30 rows of 20 (31 with the partial one).
    const i64 cells = 8 * 31;
    for (auto _ : state) RedrawWindow(b.list, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    state.SetItemsProcessed(state.iterations() * cells);
    b.stop();
}

void bm_list_hit_varheight(benchmark::State& state)
{
    Bench b;
    if (!b.start(LIST_FLAG_VARHEIGHT, 0)) {
        state.SkipWithError("no window system");
        return;
    }
    listctl_set_scroll_pos(b.list, 1, 60000);
    i32 y = 0;
    i64 sum = 0;
    for (auto _ : state) {
        sum += listctl_hit_test(b.list, 10, y, nullptr);
        y = (y + 37) % 600;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
    b.stop();
}

} // namespace

BENCHMARK(bm_list_layout)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_list_paint)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_list_hit_varheight)->Unit(benchmark::kNanosecond);
BENCHMARK_MAIN();
