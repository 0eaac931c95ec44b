// Pen packets at a tablet's rate through the tablet thread: the test build's
// wintab32.dll posts 1000 packets a second, the thread converts each, fills
// the ring, posts to the window and moves the cursor with SendInput; the
// window procedure of a framework window reads every sample back and the pen
// dispatch hands it to the pen window under the pen as WMX_TABLET_PENPOS.
// Counters: samples lost, and the latency from the packet's post to the pen
// window's handler, median, 99th percentile and maximum, in microseconds.
// Argument 1: the system's SendInput moves the cursor for every packet (as in
// the program); 0: the calls are counted but not made, which leaves the cost
// of the tablet thread itself.
// Needs the fake library: run with WINEDLLOVERRIDES=wintab32=n beside it
// (the build copies it into the bench folder). NEV_TABLET_BENCH_SECONDS sets
// the length (default 10).
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "toolkit/gdi.h"
#include "toolkit/tablet.h"
#include "toolkit/tests/faketab/faketab.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "toolkit/winproc.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

u32 bench_inputs;
UINT WINAPI count_input(UINT n, INPUT*, int)
{
    __atomic_fetch_add(&bench_inputs, n, __ATOMIC_RELAXED);
    return n;
}

// The sequence of the packet message being dispatched, and what the pen
// window's handler measured.
u32 bench_sequence, bench_base;
u32 bench_delivered;
FakeTab bench_fake;
double bench_frequency;
std::vector<double> latency_us;

LRESULT pen_window(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (m == WMX_TABLET_PENPOS) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        latency_us.push_back((double)(now.QuadPart - bench_fake.post_time(bench_sequence - bench_base)) * 1e6 /
                             bench_frequency);
        bench_delivered++;
        return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

void BM_TabletThreadAt1000Hz(benchmark::State& state)
{
    u32 seconds = 10;
    if (const char* e = getenv("NEV_TABLET_BENCH_SECONDS")) seconds = (u32)atoi(e);
    u32 n = 1000 * seconds;
    HMODULE library = LoadLibraryW(L"wintab32.dll");
    FakeTab& fake = bench_fake;
    if (mem_init() != 0 || gdi_init() != 0 || ui_init() != 0 || tablet_ring_init() != 0 || !library ||
        !faketab_bind(library, &fake)) {
        state.SkipWithError("the test build's wintab32.dll is not loaded (WINEDLLOVERRIDES=wintab32=n)");
        return;
    }
    tablet_input.send_input = state.range(0) ? SendInput : count_input;
    FakeTabConfig config = faketab_test_config();
    fake.configure(&config);
    tablet_init(true);
    HWND target = win_create(nullptr, pen_window, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 1000, 800,
                             nullptr, 0, 0, L"tablet bench");
    HWND view = win_create(target, pen_window, nullptr, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 0, 1000, 800, nullptr,
                           0, 1, L"");
    TabletState* tablet = target && view ? tablet_start(target) : nullptr;
    if (!tablet) {
        state.SkipWithError("no tablet context");
        return;
    }
    win_set_accepts_pen(view, true);
    win_hover_window(view);
    std::vector<WinTabPacket> packets(n);
    for (u32 i = 0; i < n; i++) packets[i] = {0, 0, 0, (i32)(i % 10000), (i32)(i % 8000), i % 1024, 900, 450, 0};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    bench_frequency = (double)frequency.QuadPart;
    u32 lost = 0;
    for (auto _ : state) {
        latency_us.clear();
        bench_delivered = 0;
        bench_base = tablet_ring_sequence();
        fake.play(packets.data(), n, 1000, 0);
        DWORD end = GetTickCount() + 2000 * seconds + 5000;
        while (bench_delivered < n && (i32)(end - GetTickCount()) > 0) {
            MSG m;
            if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                continue;
            }
            if (m.message == WMX_V1WTCTRL_PACKET) bench_sequence = (u32)m.wParam;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        fake.wait();
        lost = n - bench_delivered;
    }
    std::sort(latency_us.begin(), latency_us.end());
    auto at = [&](double q) { return latency_us.empty() ? 0.0 : latency_us[(size_t)(q * (latency_us.size() - 1))]; };
    state.counters["packets"] = n;
    state.counters["lost"] = lost;
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = at(1.0);
    tablet_stop(target);
    tablet_term();
    win_track_hover(nullptr, nullptr, nullptr, 0, 0);
    DestroyWindow(target);
    tablet_input.send_input = SendInput;
}
BENCHMARK(BM_TabletThreadAt1000Hz)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
