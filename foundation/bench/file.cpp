// Throughput of buffered FileObject writes and reads (two 256 KB buffers and
// the I/O thread) against plain WriteFile/ReadFile calls of the same pieces,
// for 16-byte, 4 KB and 1 MB pieces. Each iteration moves 8 MB.
#include <benchmark/benchmark.h>

#include "foundation/afio.h"
#include "foundation/file.h"

#include <windows.h>

#include <string>
#include <vector>

// Times four ways of moving the same amount of data through a temporary file: buffered and plain,
// writing and reading. Each benchmark takes its piece size from the registered argument, prepares
// its data before the timed loop, and opens, transfers and closes the file once per iteration. The
// files are deleted afterwards and the bytes moved are reported so that the library can show
// throughput. The I/O thread has to be running before the buffered variants start, which main
// takes care of.
static const u32 kTotal = 8u << 20;
static const u32 kBuffer = 262144;

static std::wstring bench_path(const wchar_t* name) {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // GetTempPathW ends its result with a backslash, so the name follows directly. The process id
    // keeps simultaneous runs apart.
    return std::wstring(tmp) + L"nev_bench_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

static std::vector<u8> bench_data(u32 piece) {
    std::vector<u8> v(piece);
    // Yields a repeatable pattern wrapping at 256: 7, 38, 69 and so on, with index 9 giving 286 -
    // 256 = 30.
    for (u32 i = 0; i < piece; ++i) v[i] = (u8)(i * 31 + 7);
    return v;
}

static void BM_write_buffered(benchmark::State& state) {
    u32 piece = (u32)state.range(0);
    std::vector<u8> data = bench_data(piece);
    std::wstring path = bench_path(L"wb.bin");
    for (auto _ : state) {
        FileObject* f = nullptr;
        // Buffering is requested only if the open succeeded, as || stops at the first nonzero
        // error code.
        if (file_open(&f, 1, 0, CREATE_ALWAYS, 0, path.c_str()) || file_set_buffered(f, kBuffer)) {
            state.SkipWithError("open");
            break;
        }
        for (u32 done = 0; done < kTotal; done += piece) file_write(f, data.data(), piece);
        // Closing belongs to the timed work: pending buffers are written out and waited for here,
        // so their cost counts towards the buffered result.
        if (file_close(&f)) state.SkipWithError("write");
    }
    DeleteFileW(path.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * kTotal);
}

// The baseline makes one system call per piece: 524288 calls for 16 bytes, 2048 for 4 KB and 8 for
// 1 MB.
static void BM_write_plain(benchmark::State& state) {
    u32 piece = (u32)state.range(0);
    std::vector<u8> data = bench_data(piece);
    std::wstring path = bench_path(L"wp.bin");
    for (auto _ : state) {
        // CREATE_ALWAYS empties the file left by the previous iteration, so each one writes from
        // offset 0.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            state.SkipWithError("open");
            break;
        }
        DWORD w = 0;
        for (u32 done = 0; done < kTotal; done += piece) WriteFile(h, data.data(), piece, &w, nullptr);
        CloseHandle(h);
    }
    DeleteFileW(path.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * kTotal);
}

static std::wstring bench_source() {
    std::wstring path = bench_path(L"src.bin");
    std::vector<u8> data = bench_data(1u << 20);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD w = 0;
    // Eight writes of 1 MB give exactly kTotal bytes, enough for the read loops to get full pieces
    // up to the end.
    for (u32 i = 0; i < kTotal / data.size(); ++i) WriteFile(h, data.data(), (DWORD)data.size(), &w, nullptr);
    CloseHandle(h);
    return path;
}

static void BM_read_buffered(benchmark::State& state) {
    u32 piece = (u32)state.range(0);
    std::vector<u8> buf(piece);
    // The source is built outside the timed loop, so creating it does not count as reading.
    std::wstring path = bench_source();
    for (auto _ : state) {
        FileObject* f = nullptr;
        if (file_open(&f, 0, 3, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path.c_str()) ||
            file_set_buffered(f, kBuffer)) {
            state.SkipWithError("open");
            break;
        }
        for (u32 done = 0; done < kTotal; done += piece) file_read(f, buf.data(), piece);
        // Marks the buffer as used, so the compiler cannot treat the data read as unneeded.
        benchmark::DoNotOptimize(buf.data());
        if (file_close(&f)) state.SkipWithError("read");
    }
    DeleteFileW(path.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * kTotal);
}

static void BM_read_plain(benchmark::State& state) {
    u32 piece = (u32)state.range(0);
    std::vector<u8> buf(piece);
    std::wstring path = bench_source();
    for (auto _ : state) {
        // Passes the same sequential-scan hint as the buffered variant, so both give the system
        // cache the same advice.
        HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            state.SkipWithError("open");
            break;
        }
        DWORD got = 0;
        for (u32 done = 0; done < kTotal; done += piece) ReadFile(h, buf.data(), piece, &got, nullptr);
        benchmark::DoNotOptimize(buf.data());
        CloseHandle(h);
    }
    DeleteFileW(path.c_str());
    state.SetBytesProcessed((int64_t)state.iterations() * kTotal);
}

// Wall-clock time is needed because the I/O thread works outside the benchmark thread, whose CPU
// time would miss both that work and the waiting for it.
BENCHMARK(BM_write_buffered)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_write_plain)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_buffered)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_plain)->Arg(16)->Arg(4096)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Starts the I/O thread before any benchmark can run; the registrations above only list them.
    // It is stopped after the last one has closed its file.
    if (afio_init()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    afio_exit();
    return 0;
}
