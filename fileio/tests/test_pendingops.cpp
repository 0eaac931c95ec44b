// Delayed deletes and renames: a delete that fails while another handle holds
// the file (Wine enforces share modes) is retried on timer 5 of a real window
// and the file is gone about a second after it is freed; a failing entry
// holds back the ones behind it and is dropped after 30 attempts.
#include <gtest/gtest.h>

#include <string>

#include "fileio/filejob.h"
#include "fileio/pendingops.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"

namespace {

struct PendingOps : ::testing::Test {
    ScratchDir dir;
    HWND window = nullptr;
    HANDLE held = INVALID_HANDLE_VALUE;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        pending_ops_set_window(window);
    }
    void TearDown() override
    {
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        pending_ops_free(&file_retry_list);
        pending_ops_set_window(nullptr);
        DestroyWindow(window);
    }
    std::wstring make(const wchar_t* name)
    {
        std::wstring p = dir.file(name);
        EXPECT_EQ(file_write_all("x", 1, 0, CREATE_ALWAYS, 0, p.c_str()), 0u);
        return p;
    }
    void hold(const std::wstring& path)
    {
        held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    static bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // Runs the window's messages for up to ms milliseconds, timer 5 routed to
    // the retry handler as the main window does; stops early when done().
    // Returns the number of timer-5 messages seen.
    template <class F> int pump(u32 ms, F done)
    {
        int ticks = 0;
        const ULONGLONG end = GetTickCount64() + ms;
        while (GetTickCount64() < end && !done()) {
            MSG m;
            while (PeekMessageW(&m, window, 0, 0, PM_REMOVE)) {
                if (m.message == WM_TIMER && m.wParam == PENDING_OPS_TIMER) {
                    ticks++;
                    pending_ops_tick();
                } else {
                    DispatchMessageW(&m);
                }
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return ticks;
    }
};

TEST_F(PendingOps, HeldFileIsDeletedSoonAfterItIsFreed)
{
    const std::wstring backup = make(L"picture~bak.20240305.140709.0.nev2");
    hold(backup);
    ASSERT_NE(DeleteFileW(backup.c_str()), TRUE) << "the held file cannot be deleted";

    FileJob job;
    file_job_init(&job);
    ASSERT_EQ(pending_delete(&job.pending_ops, backup.c_str()), 0);
    pending_ops_submit(&job);
    EXPECT_EQ(job.pending_ops.first, nullptr);
    EXPECT_EQ(file_retry_list.count, 1);

    const int ticks = pump(2300, [] { return false; });
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(exists(backup));
    ASSERT_NE(file_retry_list.first, nullptr);
    EXPECT_EQ(((PendingFileOp*)file_retry_list.first)->attempts, (u32)ticks);

    CloseHandle(held);
    held = INVALID_HANDLE_VALUE;
    const ULONGLONG freed = GetTickCount64();
    pump(3000, [&] { return !exists(backup); });
    const ULONGLONG took = GetTickCount64() - freed;
    EXPECT_FALSE(exists(backup));
    EXPECT_LE(took, 1500u) << "one timer period and a little";
    EXPECT_EQ(file_retry_list.first, nullptr);
    // The empty list killed the timer.
    EXPECT_EQ(pump(1600, [] { return false; }), 0);
    file_job_release(&job);
}

TEST_F(PendingOps, FailingEntryHoldsBackTheRestAndIsDroppedAfterThirty)
{
    const std::wstring stuck = make(L"stuck.nev2");
    const std::wstring behind = make(L"behind.nev2");
    hold(stuck);
    FileJob job;
    file_job_init(&job);
    ASSERT_EQ(pending_delete(&job.pending_ops, stuck.c_str()), 0);
    ASSERT_EQ(pending_delete(&job.pending_ops, behind.c_str()), 0);
    pending_ops_submit(&job);
    for (int i = 1; i < (int)PENDING_OPS_ATTEMPTS; i++) {
        pending_ops_tick();
        ASSERT_TRUE(exists(behind)) << "attempt " << i;
    }
    EXPECT_EQ(file_retry_list.count, 2);
    pending_ops_tick(); // the thirtieth failure drops it, the next runs at once
    EXPECT_EQ(file_retry_list.count, 0);
    EXPECT_FALSE(exists(behind));
    EXPECT_TRUE(exists(stuck)) << "given up, the file stays";
}

TEST_F(PendingOps, RenamesNeverOverwriteAndGoneSourcesAreDropped)
{
    const std::wstring partial = make(L"partial.tmp");
    const std::wstring taken = make(L"taken.nev2");
    const std::wstring free_name = dir.file(L"free.nev2");
    FileJob job;
    file_job_init(&job);
    ASSERT_EQ(pending_rename(&job.pending_ops, partial.c_str(), taken.c_str()), 0);
    pending_ops_submit(&job);
    pending_ops_tick();
    EXPECT_TRUE(exists(partial));
    ASSERT_EQ(file_retry_list.count, 1);
    EXPECT_EQ(((PendingFileOp*)file_retry_list.first)->attempts, 1u);
    pending_ops_free(&file_retry_list);

    ASSERT_EQ(pending_rename(&job.pending_ops, partial.c_str(), free_name.c_str()), 0);
    ASSERT_EQ(pending_delete(&job.pending_ops, dir.file(L"never-made.nev2").c_str()), 0);
    ASSERT_EQ(pending_delete(&job.pending_ops, dir.path().c_str()), 0); // a folder is no file
    pending_ops_submit(&job);
    pending_ops_tick();
    EXPECT_FALSE(exists(partial));
    EXPECT_TRUE(exists(free_name));
    EXPECT_EQ(file_retry_list.count, 0);
}

TEST_F(PendingOps, UnsubmittedEntriesAreFreedWithTheJob)
{
    FileJob job;
    file_job_init(&job);
    ASSERT_EQ(pending_delete(&job.pending_ops, L"C:\\x.nev2"), 0);
    ASSERT_EQ(pending_rename(&job.pending_ops, L"C:\\a", L"C:\\b"), 0);
    EXPECT_EQ(job.pending_ops.count, 2);
    file_job_release(&job);
    EXPECT_EQ(job.pending_ops.first, nullptr);
    EXPECT_EQ(job.pending_ops.count, 0);
}

} // namespace
