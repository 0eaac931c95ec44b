// Settings-archive workload on the container file system: a generation-4
// container with 128-byte sectors and the write log, records of about 300
// bytes written (disposition 2) and read back (disposition 3), and the latency
// of a commit after a small change.
#include <benchmark/benchmark.h>

#include "foundation/vfs.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// The process id in the name keeps benchmark processes running at the same time off each other's
// containers.
static std::wstring bench_path(const wchar_t* name)
{
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    return std::wstring(tmp) + L"nev_bench_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

// The log lies beside the container under the same name plus .log, so both go. A file that does
// not exist just makes DeleteFileW fail, which is ignored.
static void remove_container(const std::wstring& path)
{
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".log").c_str());
}

// Zero-padded to four digits, so all 1000 names have the same length: 7 gives /rec0007.
static std::string name_of(int i)
{
    char n[32];
    snprintf(n, sizeof n, "/rec%04d", i);
    return n;
}

static const int kRecords = 1000;

static void write_records(VfsContainer* c, const std::vector<u8>& rec, int count)
{
    for (int i = 0; i < count; i++) {
        Fcb* f = nullptr;
        vfs_file_open(c, &f, 2, 1, name_of(i).c_str());
        vfs_file_write(f, rec.data(), (i32)rec.size());
        vfs_file_close(&f);
    }
}

// Records written per second, the commit included.
static void BM_records_write(benchmark::State& state)
{
    std::wstring path = bench_path(L"write.vmq");
    std::vector<u8> rec(300, 0x5A);
    for (auto _ : state) {
        // Deleting, creating and closing the container stay outside the timing. Every iteration
        // starts from an empty container, so records are always added and never replaced.
        state.PauseTiming();
        remove_container(path);
        VfsContainer* c = nullptr;
        vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE | VFS_LOG, 4, 128, path.c_str());
        state.ResumeTiming();
        write_records(c, rec, kRecords);
        vfs_commit(c);
        state.PauseTiming();
        vfs_close(&c);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    remove_container(path);
}
BENCHMARK(BM_records_write)->Unit(benchmark::kMillisecond);

// Records read per second from a freshly opened container.
static void BM_records_read(benchmark::State& state)
{
    std::wstring path = bench_path(L"read.vmq");
    remove_container(path);
    std::vector<u8> rec(300, 0x5A), got(300);
    VfsContainer* c = nullptr;
    vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE | VFS_LOG, 4, 128, path.c_str());
    write_records(c, rec, kRecords);
    // Closed before the loop because each pass opens the container again through the same
    // variable.
    vfs_close(&c);
    for (auto _ : state) {
        // Opening and closing are timed too, so their cost is spread over the 1000 records of a
        // pass.
        vfs_open(&c, 3, 0, VFS_READ_AHEAD, 0, 0, path.c_str());
        for (int i = 0; i < kRecords; i++) {
            Fcb* f = nullptr;
            vfs_file_open(c, &f, 3, 0, name_of(i).c_str());
            vfs_file_read(f, got.data(), (i32)got.size());
            vfs_file_close(&f);
        }
        vfs_close(&c);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    remove_container(path);
}
BENCHMARK(BM_records_read)->Unit(benchmark::kMillisecond);

// One record changed, then committed through the log (flushes included).
static void BM_commit_latency(benchmark::State& state)
{
    std::wstring path = bench_path(L"commit.vmq");
    remove_container(path);
    std::vector<u8> rec(300, 0x5A);
    VfsContainer* c = nullptr;
    vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE | VFS_LOG, 4, 128, path.c_str());
    write_records(c, rec, kRecords);
    // Commits the initial 1000 records before timing; otherwise the first measured commit would
    // carry them all.
    vfs_commit(c);
    int i = 0;
    for (auto _ : state) {
        // The counter is cut to a byte. When the names wrap after 1000 iterations a record still
        // gets a new first byte: record 0 receives 0, then 232 (1000 mod 256).
        rec[0] = (u8)i;
        Fcb* f = nullptr;
        vfs_file_open(c, &f, 2, 1, name_of(i++ % kRecords).c_str());
        vfs_file_write(f, rec.data(), (i32)rec.size());
        vfs_file_close(&f);
        vfs_commit(c);
    }
    vfs_close(&c);
    remove_container(path);
}
BENCHMARK(BM_commit_latency)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
