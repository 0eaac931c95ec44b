// Pen packets at a tablet's rate through the tablet thread: the test build's
// wintab32.dll posts 1000 packets a second, the thread converts each, fills
// the ring, posts to the window and moves the cursor with SendInput; the
// window reads every sample back. Counters: samples lost, and the latency
// from the packet's post to the window's read of its sample (the point where
// the pen dispatch hands it on as WMX_TABLET_PENPOS), median, 99th percentile
// and maximum, in microseconds.
// Argument 1: the system's SendInput moves the cursor for every packet (as in
// the program); 0: the calls are counted but not made, which leaves the cost
// of the tablet thread itself.
// Needs the fake library: run with WINEDLLOVERRIDES=wintab32=n beside it
// (the build copies it into the bench folder). NEV_TABLET_BENCH_SECONDS sets
// the length (default 10).
#include <benchmark/benchmark.h>

#include "foundation/mem.h"
#include "toolkit/tablet.h"
#include "toolkit/tests/faketab/faketab.h"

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

void BM_TabletThreadAt1000Hz(benchmark::State& state)
{
    u32 seconds = 10;
    if (const char* e = getenv("NEV_TABLET_BENCH_SECONDS")) seconds = (u32)atoi(e);
    u32 n = 1000 * seconds;
    HMODULE library = LoadLibraryW(L"wintab32.dll");
    FakeTab fake;
    if (mem_init() != 0 || tablet_ring_init() != 0 || !library || !faketab_bind(library, &fake)) {
        state.SkipWithError("the test build's wintab32.dll is not loaded (WINEDLLOVERRIDES=wintab32=n)");
        return;
    }
    tablet_input.send_input = state.range(0) ? SendInput : count_input;
    FakeTabConfig config = faketab_test_config();
    fake.configure(&config);
    tablet_init(true);
    WNDCLASSEXW wc = {sizeof wc};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TabletBenchTarget";
    RegisterClassExW(&wc);
    HWND target = CreateWindowExW(0, L"TabletBenchTarget", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    TabletState* tablet = tablet_start(target);
    if (!tablet) {
        state.SkipWithError("no tablet context");
        return;
    }
    std::vector<WinTabPacket> packets(n);
    for (u32 i = 0; i < n; i++) packets[i] = {0, 0, 0, (i32)(i % 10000), (i32)(i % 8000), i % 1024, 900, 450, 0};
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    std::vector<double> latency_us;
    u32 lost = 0;
    for (auto _ : state) {
        latency_us.clear();
        u32 base = tablet_ring_sequence();
        fake.play(packets.data(), n, 1000, 0);
        u32 received = 0;
        DWORD end = GetTickCount() + 2000 * seconds + 5000;
        while (received < n && (i32)(end - GetTickCount()) > 0) {
            MSG m;
            if (!PeekMessageW(&m, target, 0, 0, PM_REMOVE)) {
                MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
                continue;
            }
            PenSample s;
            if (tablet_handle_message(tablet, m.message, m.wParam, m.lParam, &s) != TABLET_MSG_SAMPLE) continue;
            LARGE_INTEGER now;
            QueryPerformanceCounter(&now);
            u32 k = (u32)m.wParam - base;
            latency_us.push_back((double)(now.QuadPart - fake.post_time(k)) * 1e6 / (double)frequency.QuadPart);
            received++;
        }
        fake.wait();
        lost = n - received;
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
    DestroyWindow(target);
    tablet_input.send_input = SendInput;
}
BENCHMARK(BM_TabletThreadAt1000Hz)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
