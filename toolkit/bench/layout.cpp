// layout_resize of a dialog of about 300 elements (the upper end of what a
// dialog or panel holds): two measures, two arranges and the three deferred
// window batches, the window alternating between two sizes so every pass
// moves the controls. Items = elements.
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "toolkit/button.h"
#include "toolkit/gdi.h"
#include "toolkit/layout.h"
#include "toolkit/smallctl.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/wininfo.h"

namespace {

i32 count_elements(const LayoutElement* e)
{
    i32 n = 1;
    for (const LayoutElement* c = e->first_child; c; c = c->next) n += count_elements(c);
    return n;
}

// Rows of a label, a stretching box, a button and a toggle in a four-column
// set, every tenth row a separator, then a wrapped flow of buttons.
void build(LayoutContext* layout, int rows)
{
    LayoutElement* root = layout_root(layout);
    layout_list_set_gap(root, 1);
    layout_list_set_margins(root, 2, 2);
    LayoutColumnSet* set = layout_add_columns(root, 4, 1);
    layout_column_set_flags(set, 2, LAYOUT_STRETCH_H);
    for (int r = 0; r < rows; r++) {
        LayoutElement* row = layout_add_column_row(root, set, 0, 0);
        layout_add_label_text(row, 1, 0, 0, L"Setting name", DT_VCENTER);
        layout_add_box(row, 2, LAYOUT_STRETCH_H, 0, 40, 20, 0);
        layout_add_button(row, 3, 0, 0, nullptr, 0, 0, 60, 0, 0, nullptr);
        layout_add_toggle(row, 4, 0, 0, nullptr, 0, 0, 0, 0, nullptr);
        if (r % 10 == 9) layout_add_separator_h(root, 0);
    }
    LayoutElement* flow = layout_add_hlist(root, 0, LAYOUT_INLINE, 0);
    for (int i = 0; i < 12; i++) {
        layout_add_button(flow, 0, 0, 0, nullptr, 0, 0, 50, 0, 0, nullptr);
        layout_add_hgap_break(flow, 0, 1);
    }
    layout_add_size_grip(root, 0);
}

// Argument 1: the whole resize; 0: the two measures and arranges alone,
// without the window batches (the part that is the layout's own work).
void bm_layout_resize(benchmark::State& state)
{
    mem_init();
    gdi_init();
    if (ui_init() != 0) {
        state.SkipWithError("no window system");
        return;
    }
    HWND window = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_THICKFRAME | WS_VISIBLE, 0, 0, 0, 600,
                             900, nullptr, 0, 0, L"bench");
    LayoutContext* layout = layout_create(window, nullptr);
    build(layout, (int)state.range(0));
    layout_run(layout);
    layout_resize(layout, -1, -1);
    const i32 elements = count_elements(layout->root);
    int k = 0;
    const bool move = state.range(1) != 0;
    UiContext* ui = win_ui_context(window);
    for (auto _ : state) {
        const i32 w = (k & 1) ? 640 : 560, h = (k & 1) ? 1000 : 900;
        if (move) layout_resize(layout, w, h);
        else layout_arrange(layout, w, h, 0, ui);
        k++;
    }
    state.SetItemsProcessed(state.iterations() * elements);
    state.counters["elements"] = elements;
    layout_destroy(layout);
    DestroyWindow(window);
    ui_exit();
}

} // namespace

BENCHMARK(bm_layout_resize)->Args({30, 0})->Args({55, 0})->Args({30, 1})->Args({55, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
