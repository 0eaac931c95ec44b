// The guard-page mode of the memory manager and the checked configuration's
// traps. Planted faults run in a child process (this executable again, with
// one disabled test selected) and must end it with the right exception and
// a crash record naming the test.
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/dbg.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "child_run.h"
#include "memtest_reports.h"

#include <windows.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Switches guard pages on for one scope.
struct GuardOn {
    bool was = mem_guard_enabled();
    GuardOn() { mem_guard_set(true); }
    ~GuardOn() { mem_guard_set(was); }
};

} // namespace

TEST(GuardPages, AllocationCallsKeepTheirSizesAlignmentAndReports)
{
    ASSERT_EQ(mem_init(), 0);
    ReportWatch watch;
    GuardOn on;
    for (size_t n : {size_t(0), size_t(64), size_t(65), size_t(3000), size_t(4096), size_t(5000), size_t(70000),
                     size_t(2) << 20}) {
        size_t cls = n <= 64 ? 64 : size_t(1) << (64 - __builtin_clzll(n - 1));
        for (int moderated = 0; moderated < 2; moderated++) {
            u8* p = (u8*)(moderated ? mem_alloc_moderated_zero(n) : mem_alloc_zero(n));
            ASSERT_NE(p, nullptr) << n;
            EXPECT_EQ(mem_block_size(p), cls) << n;
            EXPECT_EQ((uintptr_t)p % (cls < 65536 ? cls : 65536), 0u) << n;
            for (size_t i = 0; i < ((n + 7) & ~size_t(7)); i++) ASSERT_EQ(p[i], 0) << n << " " << i;
            memset(p, 0x5A, cls); // the whole class is usable
            mem_free(p);
        }
    }
    // Realloc stays while it fits; grow keeps the contents.
    void* p = mem_alloc(100);
    void* orig = p;
    size_t size = 0;
    ASSERT_EQ(mem_realloc(&p, &size, 128, 128), 0);
    EXPECT_EQ(p, orig);
    for (int i = 0; i < 128; i++) ((u8*)p)[i] = (u8)i;
    ASSERT_EQ(mem_grow(&p, &size, 9000), 0);
    EXPECT_EQ(size, 16384u);
    for (int i = 0; i < 128; i++) ASSERT_EQ(((u8*)p)[i], (u8)i);
    // Batches, and the DA of a batch found through its first entry.
    void* arr[5] = {};
    ASSERT_EQ(mem_alloc_batch_zero(arr, 5, 300), 0);
    arr[0] = nullptr;
    void* first = nullptr;
    std::swap(first, arr[0]);
    mem_free_batch(arr, 5);
    for (void* e : arr) EXPECT_EQ(e, nullptr);
    EXPECT_TRUE(watch.take().empty());

    // Misuse is reported as without guard pages and changes nothing.
    mem_free(p);
    mem_free(p);
    mem_free((u8*)orig + 8); // freed by the grow, still in quarantine
    DA* a = mem_da_create(256, 0, 0);
    DA* b = mem_da_create(256, 0, 0);
    void* x[2] = {mem_da_alloc(a), mem_da_alloc(b)};
    void* foreign = x[1];
    mem_da_free_batch(a, x, 2);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, L"The memory block is already freed.");
    EXPECT_EQ(seen[1].text.rfind(L"Bad memory block pointer.", 0), 0u) << seen[1].text;
    EXPECT_EQ(seen[2].text, fmt(L"%p is not belongs in specified DA.", foreign));
    mem_free(foreign);
    mem_da_destroy(&a);
    mem_da_destroy(&b);
    // Blocks made with guard pages are freed the same way after the mode is off.
    void* late = mem_alloc(64);
    mem_guard_set(false);
    mem_free(late);
    EXPECT_TRUE(watch.take().empty());
}

// Freed blocks outlive the quarantine (1024 frees): their regions are used
// again. A block in such a region reads as zeros like a fresh one, a stale
// pointer into a region waiting for reuse is foreign to the manager, and a
// reclaim gives the waiting regions back to the system.
static void cycle_through_quarantine(size_t n, int frees)
{
    for (int i = 0; i < frees; i++) mem_free(mem_alloc(n));
}

TEST(GuardPages, RegionsPastTheQuarantineAreUsedAgainCleanly)
{
    ASSERT_EQ(mem_init(), 0);
    ReportWatch watch;
    GuardOn on;
    u8* stale = (u8*)mem_alloc(300);
    ASSERT_NE(stale, nullptr);
    memset(stale, 0x5A, 512);
    mem_free(stale);
    // Blocks of another size push it out of the quarantine; none takes its region.
    cycle_through_quarantine(5000, 1100);
    mem_free(stale);
    auto seen = watch.take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, fmt(L"%p pointed outside of DAS.", stale));
    // Every region of the class comes back zeroed, with its class size.
    std::vector<u8*> again;
    bool reused = false;
    for (int i = 0; i < 1100; i++) {
        u8* p = (u8*)mem_alloc(300);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(mem_block_size(p), 512u);
        for (int k = 0; k < 512; k++) ASSERT_EQ(p[k], 0) << i << " " << k;
        memset(p, 0x5A, 512);
        reused |= p == stale;
        again.push_back(p);
    }
    EXPECT_TRUE(reused) << "the region of the first block was used again";
    for (u8* p : again) mem_free(p);
    cycle_through_quarantine(300, 1100);
    EXPECT_TRUE(watch.take().empty());
    // A reclaim releases the regions waiting for reuse.
    mem_reclaim();
    for (u8* p : {stale, again.back()}) {
        MEMORY_BASIC_INFORMATION mbi;
        ASSERT_NE(VirtualQuery(p, &mbi, sizeof(mbi)), 0u);
        EXPECT_EQ(mbi.State, (DWORD)MEM_FREE) << (void*)p;
    }
}

// The planted faults: disabled, so only a child process asked for one runs it.
static volatile int g_sink;

TEST(Planted, DISABLED_OneByteOverrun)
{
    mem_guard_set(true);
    volatile u8* p = (u8*)mem_alloc(64);
    p[64] = 1;
}

TEST(Planted, DISABLED_OverrunOfTheClassSize)
{
    mem_guard_set(true);
    volatile u8* p = (u8*)mem_alloc(5000); // an 8 KB block
    g_sink = p[8192];
}

TEST(Planted, DISABLED_UseAfterFree)
{
    mem_guard_set(true);
    volatile u8* p = (u8*)mem_alloc(300);
    mem_free((void*)p);
    g_sink = p[0];
}

// The same faults in a region used again after the quarantine.
TEST(Planted, DISABLED_OverrunOfAReusedRegion)
{
    mem_guard_set(true);
    cycle_through_quarantine(300, 1100);
    volatile u8* p = (u8*)mem_alloc(300); // a 512-byte block
    p[511] = 1;
    p[512] = 1;
}

TEST(Planted, DISABLED_UseAfterFreeOfAReusedRegion)
{
    mem_guard_set(true);
    cycle_through_quarantine(300, 1100);
    volatile u8* p = (u8*)mem_alloc(300);
    p[0] = 1;
    mem_free((void*)p);
    g_sink = p[0];
}

TEST(Planted, DISABLED_SignedOverflow)
{
    volatile int a = INT_MAX;
    g_sink = a + 1;
}

TEST(Planted, DISABLED_IndexOutOfBounds)
{
    int arr[4] = {};
    volatile int i = 4;
    arr[i] = 1;
    g_sink = arr[0];
}


// A write past a local array through a pointer the bounds checks cannot
// follow: only the stack protector's guard, checked as the function
// returns, sees it.
__attribute__((noinline)) static void overrun_frame(size_t n)
{
    char buf[16];
    char* volatile p = buf;
    for (size_t i = 0; i < n; i++) p[i] = 0x41;
    g_sink = buf[0];
}

TEST(Planted, DISABLED_FrameOverrun)
{
    volatile size_t n = 64;
    overrun_frame(n);
}

TEST(Planted, FaultsEndTheProcessWithACrashRecord)
{
    // The last three are caught by the undefined-behaviour traps and the
    // stack protector, which test code carries in both configurations
    // (cmake/nev.cmake).
    struct Case {
        const char* test;
        DWORD code;
        const char* said; // on the error output first, if anything
    } cases[] = {
        {"DISABLED_OneByteOverrun", EXCEPTION_ACCESS_VIOLATION, nullptr},
        {"DISABLED_OverrunOfTheClassSize", EXCEPTION_ACCESS_VIOLATION, nullptr},
        {"DISABLED_UseAfterFree", EXCEPTION_ACCESS_VIOLATION, nullptr},
        {"DISABLED_OverrunOfAReusedRegion", EXCEPTION_ACCESS_VIOLATION, nullptr},
        {"DISABLED_UseAfterFreeOfAReusedRegion", EXCEPTION_ACCESS_VIOLATION, nullptr},
        {"DISABLED_SignedOverflow", EXCEPTION_ILLEGAL_INSTRUCTION, nullptr},
        {"DISABLED_IndexOutOfBounds", EXCEPTION_ILLEGAL_INSTRUCTION, nullptr},
        {"DISABLED_FrameOverrun", EXCEPTION_ILLEGAL_INSTRUCTION, "*** stack smashing detected ***"},
    };
    for (const Case& c : cases) {
        ChildRun r = run_child("Planted", c.test);
        EXPECT_EQ(r.exit_code, c.code) << c.test << "\n" << r.err;
        if (c.said) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.test << "\n" << r.err;
        }
        char code[16];
        snprintf(code, sizeof(code), "0x%08lX", (unsigned long)c.code);
        EXPECT_NE(r.err.find(std::string("nev-crash: exception ") + code), std::string::npos) << c.test << "\n" << r.err;
        EXPECT_NE(r.err.find(std::string("nev-crash: in test Planted.") + c.test), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nev-crash: frame 0 rva="), std::string::npos) << r.err;
    }
}

// The checked run links test objects shared with the normal build to the
// checked configuration's libraries: a run must get the libraries of its own
// build folder (CTest says which configuration that is).
TEST(CheckedBuild, TheLibrariesAreThoseOfTheBuildFolder)
{
    const char* want = getenv("NEV_CONFIG_CHECKED");
    ASSERT_NE(want, nullptr) << "NEV_CONFIG_CHECKED is set by CTest";
    EXPECT_EQ(dbg_checked_build(), strcmp(want, "1") == 0) << "NEV_CONFIG_CHECKED=" << want;
}

// A full stop of the manager releases the address ranges of guard blocks
// still in use as well as of those in quarantine, as it releases the pages
// of the DAs; the manager then starts again. The stop frees what every other
// test of the process holds (thread caches, pools of global environments),
// so it runs alone, in a process of its own.
TEST(Planted, DISABLED_ManagerStopReleasesGuardBlocks)
{
    ASSERT_EQ(mem_init(), 0);
    void* live_small = nullptr;
    void* live_large = nullptr;
    void* freed = nullptr;
    void* pooled = nullptr;
    {
        GuardOn on;
        // A region past the quarantine, waiting for reuse.
        pooled = mem_alloc(5000);
        ASSERT_NE(pooled, nullptr);
        mem_free(pooled);
        cycle_through_quarantine(5000, 1100);
        live_small = mem_alloc(1000);
        live_large = mem_alloc(70000);
        freed = mem_alloc(64);
        ASSERT_NE(live_small, nullptr);
        ASSERT_NE(live_large, nullptr);
        ASSERT_NE(freed, nullptr);
        mem_free(freed);
        mem_exit();
    }
    for (void* p : {live_small, live_large, freed, pooled}) {
        MEMORY_BASIC_INFORMATION mbi;
        ASSERT_NE(VirtualQuery(p, &mbi, sizeof(mbi)), 0u);
        EXPECT_EQ(mbi.State, (DWORD)MEM_FREE) << p;
    }
    ASSERT_EQ(mem_init(), 0);
    GuardOn on;
    void* again = mem_alloc(1000);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(mem_block_size(again), 1024u);
    mem_free(again);
}

TEST(GuardPagesStop, ExitReleasesLiveAndQuarantinedBlocks)
{
    ChildRun r = run_child("Planted", "DISABLED_ManagerStopReleasesGuardBlocks");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_NE(r.err.find("[  PASSED  ] 1 test."), std::string::npos) << r.err;
}
