/*
 * Exercises the reference-counted blobs: creation, block sizes, counting under contention and
 * loading from files. Each reference lives in a variable of its own; a retain hands back the same
 * pointer for a second variable, and a release drops one reference and sets its variable to null.
 * Loading gives 0 and a blob with one reference, or an error code and a null pointer.
 */
#include <gtest/gtest.h>

#include "foundation/blob.h"

#include <windows.h>

#include <cstring>
#include <atomic>
#include <thread>
#include <vector>

TEST(Blob, CreateCopiesDataAndReleaseClearsTheVariable)
{
    const char text[] = "hello blob";
    Blob* b = blob_create(sizeof text, text);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, sizeof text);
    EXPECT_EQ(b->refs, 1);
    EXPECT_EQ(memcmp(b->data, text, sizeof text), 0);
    Blob* other = blob_retain(b);
    EXPECT_EQ(other, b);
    EXPECT_EQ(b->refs, 2);
    blob_release(&other);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(b->refs, 1);
    blob_release(&b);
    EXPECT_EQ(b, nullptr);
    blob_release(&b);  // a null variable does nothing
    EXPECT_EQ(blob_retain(nullptr), nullptr);

    Blob* empty = blob_create(0, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->size, 0u);
    blob_release(&empty);
}

TEST(Blob, BlocksAbove2MBComeFromTheAlignedHeap)
{
    // A block is the data plus 11 bytes. Up to 2097152 in total it keeps that exact size; beyond
    // that it goes to the heap and is rounded up to 64, so 2097152 - 10 bytes of data need 2097153
    // and get 2097216.
    struct Case {
        u32 n;
        u64 block;
        bool heap;
    } cases[] = {
        {0, 11, false},
        {100, 111, false},
        {2097152 - 11, 2097152, false},
        {2097152 - 10, 2097152 + 64, true},
        {2097152, 2097152 + 64, true},
        {4000000, 4000064, true},  // 4000011 rounded up to 64
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that leaves the flag alone
        // fails.
        bool heap = !c.heap;
        EXPECT_EQ(blob_block_size(c.n, &heap), c.block) << c.n;
        EXPECT_EQ(heap, c.heap) << c.n;
    }
    // Both sides of the limit really allocate and free through their own
    // allocator (a mismatched free would corrupt the heap).
    for (u32 n : {2097152u - 11, 2097152u - 10, 3000000u}) {
        Blob* b = blob_create(n, nullptr);
        ASSERT_NE(b, nullptr) << n;
        b->data[0] = 1;
        b->data[n - 1] = 2;
        if (n > 2097152u - 11) {
            EXPECT_EQ((uintptr_t)b % 64, 0u);
        }
        // The second reference must keep the block readable after b is released and cleared.
        Blob* keep = blob_retain(b);
        blob_release(&b);
        EXPECT_EQ(keep->data[n - 1], 2);
        blob_release(&keep);
    }
}

TEST(Blob, ReferenceCountsSurviveConcurrentRetainAndRelease)
{
    Blob* b = blob_create(16, nullptr);
    ASSERT_NE(b, nullptr);
    const int threads = 8, rounds = 500000;
    // All threads start together so their updates really collide.
    std::atomic<int> ready{0};
    auto run = [&](auto body) {
        // The lambda runs twice. Without this reset the second run would find the count already at
        // 8 and its threads would not wait for each other.
        ready = 0;
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&] {
                ready++;
                while (ready.load() < threads) {
                }
                body();
            });
        for (auto& t : pool) t.join();
    };
    run([b] {
        for (int i = 0; i < rounds; i++) blob_retain(b);
    });
    EXPECT_EQ(b->refs, 1 + threads * rounds);
    run([b] {
        for (int i = 0; i < rounds; i++) {
            // A release nulls the variable it is given, so each round passes a copy of the shared
            // pointer. The extra retain and release on even rounds cancel out, leaving 8 * 500000
            // drops from 4000001 to 1.
            Blob* v = b;
            blob_release(&v);
            if (i % 2 == 0) blob_release(&(v = blob_retain(b)));
        }
    });
    EXPECT_EQ(b->refs, 1);
    blob_release(&b);
}

TEST(Blob, ReadFileLoadsTheWholeFileOrReportsTheError)
{
    wchar_t dir[MAX_PATH], path[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"nbl", 0, path);
    std::vector<u8> content(70000);
    // i * 13 alone repeats every 256 bytes; adding i / 256 makes neighbouring runs differ.
    for (size_t i = 0; i < content.size(); i++) content[i] = (u8)(i * 13 + i / 256);
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(h, content.data(), (DWORD)content.size(), &written, nullptr);
    CloseHandle(h);

    // Another program may hold the file open for writing while we read it.
    HANDLE holder = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    Blob* b = nullptr;
    ASSERT_EQ(blob_read_file(&b, path), 0u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, content.size());
    EXPECT_EQ(memcmp(b->data, content.data(), content.size()), 0);
    EXPECT_EQ(b->refs, 1);
    blob_release(&b);
    CloseHandle(holder);

    // CREATE_ALWAYS cuts the file to nothing: an empty file must load as a blob of size 0, not as
    // an error.
    h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
    ASSERT_EQ(blob_read_file(&b, path), 0u);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->size, 0u);
    blob_release(&b);

    // A file of 0x7FFFFFFF bytes is refused before anything is allocated
    // (the host file is sparse, so this costs no disk).
    h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = 0x7FFFFFFF;
    ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h));
    CloseHandle(h);
    // A non-null marker proves that the failing call itself clears the variable.
    b = (Blob*)1;
    EXPECT_EQ(blob_read_file(&b, path), 0xE0030002u);
    EXPECT_EQ(b, nullptr);
    DeleteFileW(path);

    b = (Blob*)1;
    EXPECT_NE(blob_read_file(&b, path), 0u);
    EXPECT_EQ(b, nullptr);
}
