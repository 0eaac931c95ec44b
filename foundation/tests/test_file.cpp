// FileObject: opening, the direct-mode slots and their sticky errors, the
// buffered mode's edge cases, and failures injected below the file layer.
#include <gtest/gtest.h>

#include "foundation/afio.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filefind.h"
#include "foundation/fileos.h"
#include "foundation/memstream.h"

#include "file_fixture.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

::testing::Environment* const afio_env = ::testing::AddGlobalTestEnvironment(new AfioEnvironment);

// Collects the file layer's reports.
struct Reports {
    // The hook is a plain function with no context argument, so what it collects has to live in
    // static members. The lock is there because reports can come from the I/O thread while the
    // test thread is counting.
    static std::mutex lock;
    static std::vector<std::pair<int, std::wstring>> lines;
    static void hook(int category, const wchar_t* text) {
        std::lock_guard<std::mutex> g(lock);
        lines.emplace_back(category, text);
    }
    // Clears what an earlier test left before installing the hook, so each instance counts from
    // zero. Two instances alive at once would share the same list, and the first one destroyed
    // would remove the hook for both.
    Reports() {
        std::lock_guard<std::mutex> g(lock);
        lines.clear();
        fileos_set_report_hook(hook);
    }
    // Removes the hook but leaves the collected lines in place until the next instance clears
    // them. The tests declare this after the ScratchDir, so the hook is gone before the directory
    // object is destroyed.
    ~Reports() { fileos_set_report_hook(nullptr); }
    // rfind with start position 0 can only match at the very beginning, which makes this a prefix
    // test without a scan of the whole line. A negative category, the default, matches all
    // categories.
    size_t count_starting(const wchar_t* prefix, int category = -1) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (auto& l : lines)
            if (l.second.rfind(prefix, 0) == 0 && (category < 0 || l.first == category)) ++n;
        return n;
    }
    size_t total() {
        std::lock_guard<std::mutex> g(lock);
        return lines.size();
    }
};
std::mutex Reports::lock;
std::vector<std::pair<int, std::wstring>> Reports::lines;

// Fills the vector from a linear congruential generator, so the same seed gives the same bytes on
// each run. The u32 product wraps by design. The byte is taken from bits 16 to 23 because the low
// bits of such a generator repeat after short periods. With seed 1 the first state is 1103527590,
// and the first byte is 198.
std::vector<u8> pattern_bytes(size_t n, u32 seed) {
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        v[i] = (u8)(seed >> 16);
    }
    return v;
}

// Uses EXPECT_EQ since the ASSERT macros only compile in functions returning void. A failed open
// is therefore recorded as a test failure, but the caller still goes on with whatever file_open
// left in f.
FileObject* open_rw(const std::wstring& path, u32 disposition = CREATE_ALWAYS, u32 flags = 0) {
    FileObject* f = nullptr;
    EXPECT_EQ(0u, file_open(&f, 1, 0, disposition, flags, path.c_str()));
    return f;
}

// OPEN_EXISTING means the test must have written the file beforehand. The callers do that with
// write_whole_file.
FileObject* open_ro(const std::wstring& path) {
    FileObject* f = nullptr;
    EXPECT_EQ(0u, file_open(&f, 0, 3, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, path.c_str()));
    return f;
}

TEST(FileOpen, MissingFileIsASilentTwoAndBadPathsAre161) {
    ScratchDir dir;
    Reports reports;
    // Starts from a non-null value so that the nullptr check below proves the failed open cleared
    // the output itself.
    FileObject* f = (FileObject*)1;
    // 2 is ERROR_FILE_NOT_FOUND. The missing folder below gives 3, ERROR_PATH_NOT_FOUND. Both are
    // ordinary answers to a lookup, so neither may produce a report.
    EXPECT_EQ(2u, file_open(&f, 0, 3, 0, 0, dir.file(L"missing.bin").c_str()));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(3u, file_open(&f, 0, 3, 0, 0, dir.file(L"nofolder\\x.bin").c_str()));
    EXPECT_EQ(0u, reports.total());

    // Windows does not allow '|' in a file name. The expected 161 is ERROR_BAD_PATHNAME, the same
    // code the too-long paths below get.
    EXPECT_EQ(161u, file_open(&f, 1, 0, CREATE_ALWAYS, 0, dir.file(L"a|b.bin").c_str()));
    std::wstring long_path = L"C:\\" + std::wstring(252, L'a'); // 255 characters
    EXPECT_EQ(161u, file_open(&f, 1, 0, CREATE_ALWAYS, 0, long_path.c_str()));
    std::wstring overlong = L"C:\\" + std::wstring(400, L'b');
    EXPECT_EQ(161u, file_open(&f, 1, 0, CREATE_ALWAYS, 0, overlong.c_str()));
    EXPECT_EQ(nullptr, f);
    // Nothing was created by the refused opens.
    EXPECT_EQ(2u, file_dir_has_entries(dir.path().c_str()));

    // A formatted path that does not fit is refused, not cut into another name.
    EXPECT_EQ(161u, file_open_f(&f, 1, 0, CREATE_ALWAYS, 0, L"%s\\%s.bin", dir.path().c_str(),
                                std::wstring(300, L'c').c_str()));
    EXPECT_EQ(nullptr, f);
}

TEST(FileDirect, ShortReadsAreSilentAndDoNotStick) {
    ScratchDir dir;
    write_whole_file(dir.file(L"four.bin"), {1, 2, 3, 4});
    Reports reports;
    FileObject* f = open_ro(dir.file(L"four.bin"));
    u8 buf[10] = {};
    // file_read wants the full count: 10 bytes asked of a 4-byte file give 38, ERROR_HANDLE_EOF.
    // The code is returned but not kept on the object, so the next call works without clearing
    // anything.
    EXPECT_EQ(38u, file_read(f, buf, 10));
    EXPECT_EQ(0u, file_get_error(f));
    // Puts the position back to a known place, so the partial reads below do not depend on how far
    // the failed read got.
    EXPECT_EQ(0u, file_seek(f, 0, 0));
    u32 count = 99;
    // file_read_some treats a short result as success and delivers the 4 bytes there are. At the
    // end it still returns 0, so a count of 0 is what tells the caller that nothing is left.
    EXPECT_EQ(0u, file_read_some(f, buf, 10, &count));
    EXPECT_EQ(4u, count);
    EXPECT_EQ(3, buf[2]);
    EXPECT_EQ(0u, file_read_some(f, buf, 10, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(0u, reports.total());
    EXPECT_EQ(0u, file_close(&f));
}

TEST(FileDirect, SeekRefusalsStickUntilCleared) {
    ScratchDir dir;
    write_whole_file(dir.file(L"ten.bin"), std::vector<u8>(10, 7));
    Reports reports;
    FileObject* f = open_ro(dir.file(L"ten.bin"));
    // In a 10-byte read-only file position 11 is refused, while position 10, the end itself, is
    // accepted further down. Unlike a short read, this error is both reported and kept.
    EXPECT_EQ(132u, file_seek(f, 11, 0));
    EXPECT_EQ(1u, reports.count_starting(L"FileError(132)", ERRCAT_FILEIO));
    u8 b;
    EXPECT_EQ(132u, file_read(f, &b, 1));
    // The size query fails with the kept error too, and v, preset to 5, must come back as 0 so
    // that a caller ignoring the result does not use a stale size.
    u64 v = 5;
    EXPECT_EQ(132u, file_get_size(f, &v));
    EXPECT_EQ(0u, v);
    // file_set_error returns the value it stores, not the one it replaces: here 132 is pending and
    // the call returns 0.
    EXPECT_EQ(0u, file_set_error(f, 0));
    EXPECT_EQ(0u, file_seek(f, 10, 0));
    // Origin 2 counts from the end, so -3 in a 10-byte file lands on 7.
    EXPECT_EQ(0u, file_seek(f, -3, 2));
    EXPECT_EQ(0u, file_tell(f, &v));
    EXPECT_EQ(7u, v);

    struct Case {
        i64 offset;
        i32 origin;
        u32 result;
    } cases[] = {{0, 3, 87}, {-1, 0, 131}, {-8, 1, 131}, {-11, 2, 131}, {1, 2, 132}};
    // Each case starts from position 7. Moving -8 from there, or -11 from the end at 10, gives -1
    // and is refused with 131 as a negative position. Moving 1 past the end gives 11 and 132, and
    // origin 3 does not exist, hence 87. The error must be cleared at the end of each round or the
    // next seek to 7 would return it.
    for (const Case& c : cases) {
        EXPECT_EQ(0u, file_seek(f, 7, 0));
        EXPECT_EQ(c.result, file_seek(f, c.offset, c.origin)) << c.offset << "/" << c.origin;
        EXPECT_EQ(c.result, file_get_error(f));
        EXPECT_EQ(c.result, file_set_error(f, c.result));
        EXPECT_EQ(0u, file_set_error(f, 0));
    }
    EXPECT_EQ(0u, file_close(&f));

    // A writable file may seek beyond its end.
    FileObject* w = open_rw(dir.file(L"ten.bin"), OPEN_EXISTING);
    EXPECT_EQ(0u, file_seek(w, 100, 0));
    EXPECT_EQ(0u, file_write(w, "x", 1));
    EXPECT_EQ(0u, file_close(&w));
    std::vector<u8> bytes = read_whole_file(dir.file(L"ten.bin"));
    ASSERT_EQ(101u, bytes.size());
    EXPECT_EQ(0, bytes[50]);
    EXPECT_EQ('x', bytes[100]);
}

TEST(FileDirect, PaddingAndSkippingFollowThePowerOfTwoAlignment) {
    ScratchDir dir;
    // The count is the padding expected from that position: 6 aligned to 4 goes to 8, and 5
    // aligned to 1024 needs 1019. Alignment 6 is the telling case, since position 6 is already a
    // multiple of 6, yet 2 bytes are expected because the step is a power of two. Alignment 0
    // means no padding.
    struct Case {
        u32 position, alignment;
        i32 count;
    } cases[] = {{6, 4, 2}, {6, 6, 2}, {6, 0, 0}, {8, 4, 0}, {5, 1024, 1019}};
    for (const Case& c : cases) {
        FileObject* f = open_rw(dir.file(L"pad.bin"));
        std::vector<u8> head(c.position, 0xAB);
        ASSERT_EQ(0u, file_write(f, head.data(), c.position));
        i32 count = -1;
        EXPECT_EQ(0u, file_write_zeros(f, c.alignment, &count));
        EXPECT_EQ(c.count, count);
        // The marker goes directly behind the padding. Skipping from the same position with the
        // same alignment must then land exactly on it, which ties file_skip to file_write_zeros.
        EXPECT_EQ(0u, file_write(f, "E", 1));
        EXPECT_EQ(0u, file_seek(f, c.position, 0));
        EXPECT_EQ(0u, file_skip(f, c.alignment, &count));
        EXPECT_EQ(c.count, count);
        u8 e = 0;
        EXPECT_EQ(0u, file_read(f, &e, 1));
        EXPECT_EQ('E', e);
        EXPECT_EQ(0u, file_close(&f));
        std::vector<u8> bytes = read_whole_file(dir.file(L"pad.bin"));
        // Position, padding and the marker make up the whole file, for example 5 + 1019 + 1 = 1025
        // bytes. CREATE_ALWAYS empties pad.bin at the start of each round, so nothing carries over
        // from a longer case.
        ASSERT_EQ(c.position + c.count + 1u, bytes.size());
        for (i32 i = 0; i < c.count; ++i) EXPECT_EQ(0, bytes[c.position + i]);
    }
    // Skipping past the end is a silent 38.
    write_whole_file(dir.file(L"three.bin"), {1, 2, 3});
    FileObject* f = open_ro(dir.file(L"three.bin"));
    ASSERT_EQ(0u, file_seek(f, 1, 0));
    i32 count = 0;
    // From position 1 an alignment of 8 needs 7 bytes, but only 2 are left. The count still
    // reports the 7 that were wanted, not what was available.
    EXPECT_EQ(38u, file_skip(f, 8, &count));
    EXPECT_EQ(7, count);
    EXPECT_EQ(0u, file_get_error(f));
    EXPECT_EQ(0u, file_close(&f));
}

TEST(FileDirect, MapsNeedBufferedModeAndCloseReturnsTheKeptError) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"m.bin"));
    // Points at something non-null so that the check after the refused map shows the output was
    // cleared.
    void* p = &f;
    EXPECT_EQ(87u, file_map_write(f, 4, &p));
    EXPECT_EQ(nullptr, p);
    // Without this the next call would return the kept 87 instead of its own 5023,
    // ERROR_INVALID_STATE, for a commit with no map open.
    EXPECT_EQ(0u, file_set_error(f, 0));
    EXPECT_EQ(5023u, file_map_write_commit(f, 4));
    EXPECT_EQ(0u, file_set_error(f, 0));
    u64 count = 9;
    EXPECT_EQ(1u, file_remaining(f, &count));
    EXPECT_EQ(0u, count);
    // Plants an error by hand, with no failed operation behind it. The write after it must be
    // refused before reaching the disk, which the empty file at the end confirms.
    EXPECT_EQ(39u, file_set_error(f, 39));
    EXPECT_EQ(39u, file_write(f, "abc", 3));
    // Closing succeeds in releasing the object even though it returns 39: the pointer is set to
    // null, and a second close on that null pointer is harmless and returns 0.
    EXPECT_EQ(39u, file_close(&f));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(0u, file_close(&f));
    EXPECT_EQ(0u, read_whole_file(dir.file(L"m.bin")).size());
    // The table reaches the same functions.
    EXPECT_EQ(6u, stream_flush(file_stream(nullptr)));
}

TEST(FileText, BomAndUnitsOrAnEmptyFileForNull) {
    ScratchDir dir;
    EXPECT_EQ(0u, file_write_text(L"h\u00e9", dir.file(L"t.txt").c_str()));
    // FF FE is the byte order mark of little-endian UTF-16, followed by two bytes per unit: 'h' as
    // 68 00 and the accented letter as E9 00. No terminating zero is written.
    std::vector<u8> expected = {0xFF, 0xFE, 'h', 0, 0xE9, 0};
    EXPECT_EQ(expected, read_whole_file(dir.file(L"t.txt")));
    // Null text over an existing file must truncate it, not leave the old 6 bytes. The attribute
    // check below makes sure the file is still there and merely empty.
    EXPECT_EQ(0u, file_write_text(nullptr, dir.file(L"t.txt").c_str()));
    EXPECT_EQ(0u, read_whole_file(dir.file(L"t.txt")).size());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.file(L"t.txt").c_str()));
    std::vector<u8> data = pattern_bytes(300, 5);
    EXPECT_EQ(0u, file_write_all_f(data.data(), 300, 0, CREATE_ALWAYS, 0, L"%s\\all.bin", dir.path().c_str()));
    EXPECT_EQ(data, read_whole_file(dir.file(L"all.bin")));
}

TEST(FileIdentity, RenameOpenFileAndIndex) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"before.bin"));
    ASSERT_EQ(0u, file_write(f, "data", 4));
    u64 index = 0;
    EXPECT_EQ(0u, file_get_index(f, &index));
    // The empty name is refused as a bad argument, and since that is not kept the real rename
    // below can follow without clearing.
    EXPECT_EQ(87u, file_rename_open(f, 0, L""));
    EXPECT_EQ(0u, file_get_error(f)); // the empty name is not kept
    // Renames while the handle stays open. The object remains usable afterwards, and the 4 bytes
    // written under the old name are found under the new one.
    EXPECT_EQ(0u, file_rename_open(f, 0, dir.file(L"after.bin").c_str()));
    FILETIME w{};
    EXPECT_EQ(0u, file_get_times(f, nullptr, nullptr, &w));
    EXPECT_NE(0u, w.dwLowDateTime | w.dwHighDateTime);
    EXPECT_EQ(0u, file_close(&f));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.file(L"before.bin").c_str()));
    EXPECT_EQ(4u, read_whole_file(dir.file(L"after.bin")).size());

    // Without the replace flag an existing target is kept and the failure sticks.
    write_whole_file(dir.file(L"other.bin"), {9});
    f = open_rw(dir.file(L"after.bin"), OPEN_EXISTING);
    // The exact code is left open. What matters is that it is not 0 and that close returns the
    // same one.
    ErrorCode e = file_rename_open(f, 0, dir.file(L"other.bin").c_str());
    EXPECT_NE(0u, e);
    EXPECT_EQ(e, file_close(&f));
    EXPECT_EQ(1u, read_whole_file(dir.file(L"other.bin")).size());
}

TEST(FileTable, GenericStreamCodeReachesFilesIncludingMemoryStreamTransfers) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"table.bin"));
    Stream* s = file_stream(f);
    ASSERT_EQ((u32)STREAM_TAG_FILE, s->tag);
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> data = pattern_bytes(10000, 21);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_NE(nullptr, ms);
    ASSERT_EQ(0u, memstream_write(ms, data.data(), (u32)data.size()));
    // Rewinds so that the transfer into the file takes all 10000 bytes, since writing them left
    // the stream at its end.
    ASSERT_EQ(0u, memstream_seek(ms, 0, 0));
    // Four bytes in front shift the transferred data off the 4096-byte buffer boundaries. They
    // also explain the expected size of 10004 and the seek to 4 before reading back.
    ASSERT_EQ(0u, stream_write(s, "head", 4));
    ASSERT_EQ(0u, stream_write_from_memstream(s, ms));
    u64 size = 0;
    ASSERT_EQ(0u, stream_get_size(s, &size));
    EXPECT_EQ(10004u, size);
    ASSERT_EQ(0u, stream_seek(s, 4, 0));
    SectorMemoryStream* back = nullptr;
    // Hands back a new memory stream through the last argument. The test owns it and destroys it
    // together with the source stream.
    ASSERT_EQ(0u, stream_read_to_memstream(s, 10000, 4096, 0, &back));
    ASSERT_NE(nullptr, back);
    std::vector<u8> got(10000);
    ASSERT_EQ(0u, memstream_seek(back, 0, 0));
    ASSERT_EQ(0u, memstream_read(back, got.data(), 10000));
    EXPECT_TRUE(got == data);
    memstream_destroy(&back);
    memstream_destroy(&ms);
    EXPECT_EQ(0u, file_close(&f));
}

// ---- buffered mode ----

TEST(FileBuffered, SizesRoundUpAndTheLimitIsRefused) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"b.bin"));
    // 1000 is rounded up to 4096. Two buffers are set up, so one can be filled while the other is
    // with the I/O thread.
    EXPECT_EQ(0u, file_set_buffered(f, 1000));
    EXPECT_EQ(4096u, f->buffer_size);
    EXPECT_EQ(2, f->buffer_count);
    // Size 0 goes back to direct mode and drops the buffers, which is why first_buffer must be
    // null afterwards.
    EXPECT_EQ(0u, file_set_buffered(f, 0));
    EXPECT_EQ(0u, f->buffer_size);
    EXPECT_EQ(nullptr, f->first_buffer);
    // 1048576 is the largest size accepted. One byte more gives 87, and that sticks: the write is
    // refused and close returns it as well.
    EXPECT_EQ(0u, file_set_buffered(f, 1048576));
    EXPECT_EQ(87u, file_set_buffered(f, 1048577));
    EXPECT_EQ(87u, file_write(f, "x", 1));
    EXPECT_EQ(87u, file_close(&f));
}

TEST(FileBuffered, WriteSeekWriteLeavesZerosBetween) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"gap.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    ASSERT_EQ(0u, file_write(f, "0123456789", 10));
    // Position 5000 lies outside the first buffer, which covers 0 to 4095, so the write that
    // follows needs the buffer based at 4096.
    ASSERT_EQ(0u, file_seek(f, 5000, 0));
    ASSERT_EQ(0u, file_write(f, "abcdefghij", 10));
    // The first buffer went to the I/O thread; the second holds 5000..5010.
    AfioBuffer* current = f->first_buffer;
    EXPECT_EQ(4096, current->base);
    // The range marks the bytes written in this buffer as file positions, with the end exclusive:
    // ten bytes from 5000 end at 5010. Pending is 0 as this buffer has not been posted.
    EXPECT_EQ(5000, current->range_start);
    EXPECT_EQ(5010, current->range_end);
    EXPECT_EQ(0, current->pending);
    u64 size = 0;
    // The size has to count bytes that are still only in memory, otherwise it would not yet
    // include the ten just written.
    EXPECT_EQ(0u, file_get_size(f, &size));
    EXPECT_EQ(5010u, size);
    EXPECT_EQ(0u, file_close(&f));
    std::vector<u8> bytes = read_whole_file(dir.file(L"gap.bin"));
    ASSERT_EQ(5010u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), "0123456789", 10));
    for (size_t i = 10; i < 5000; ++i) ASSERT_EQ(0, bytes[i]) << i;
    EXPECT_EQ(0, memcmp(bytes.data() + 5000, "abcdefghij", 10));
}

TEST(FileBuffered, UncachedWriteKeepsTheRestOfThePage) {
    ScratchDir dir;
    std::vector<u8> original = pattern_bytes(8192, 11);
    write_whole_file(dir.file(L"u.bin"), original);
    // With FILE_FLAG_NO_BUFFERING Windows only takes transfers in whole sectors. The 100 bytes at
    // offset 100 must therefore travel with their surroundings, and the old content around them
    // has to be preserved.
    FileObject* f = open_rw(dir.file(L"u.bin"), OPEN_EXISTING, FILE_FLAG_NO_BUFFERING);
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    ASSERT_EQ(0u, file_seek(f, 100, 0));
    std::vector<u8> mid(100, 0xEE);
    ASSERT_EQ(0u, file_write(f, mid.data(), 100));
    EXPECT_EQ(0u, file_close(&f));
    std::vector<u8> expected = original;
    memset(expected.data() + 100, 0xEE, 100);
    EXPECT_EQ(expected, read_whole_file(dir.file(L"u.bin")));

    // A short uncached file is not left padded to the page.
    f = open_rw(dir.file(L"short.bin"), CREATE_ALWAYS, FILE_FLAG_NO_BUFFERING);
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    // 77 bytes are less than a sector, so on an uncached handle they can only go out with padding
    // behind them. The file must nevertheless end at 77 once closed.
    ASSERT_EQ(0u, file_write(f, mid.data(), 77));
    EXPECT_EQ(0u, file_close(&f));
    EXPECT_EQ(77u, read_whole_file(dir.file(L"short.bin")).size());
}

TEST(FileBuffered, ReadsAtAndNearTheEnd) {
    ScratchDir dir;
    std::vector<u8> data = pattern_bytes(130, 3);
    write_whole_file(dir.file(L"r.bin"), data);
    FileObject* f = open_ro(dir.file(L"r.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    u8 buf[100];
    u32 count = 7;
    // From 100 in a 130-byte file only 30 bytes remain, although the buffer holds the whole file
    // and has room for far more. The bytes past 130 must not be handed out as data.
    ASSERT_EQ(0u, file_seek(f, 100, 0));
    EXPECT_EQ(0u, file_read_some(f, buf, 100, &count));
    EXPECT_EQ(30u, count);
    EXPECT_EQ(0, memcmp(buf, data.data() + 100, 30));
    EXPECT_EQ(0u, file_read_some(f, buf, 100, &count));
    EXPECT_EQ(0u, count);
    u64 rem = 1;
    EXPECT_EQ(0u, file_remaining(f, &rem));
    EXPECT_EQ(0u, rem);
    const void* p = nullptr;
    // A read map past the end fails like a short read: 38 is returned and not kept, so close still
    // returns 0.
    EXPECT_EQ(38u, file_map_read(f, 4, &p));
    EXPECT_EQ(0u, file_get_error(f));
    EXPECT_EQ(0u, file_close(&f));
}

TEST(FileBuffered, WriteMapStraddlingBuffersUsesTheBounceBuffer) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"map.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> head = pattern_bytes(4046, 1);
    // Leaves just 50 bytes in the first 4096-byte buffer, so a 200-byte map cannot be one
    // contiguous piece of it.
    ASSERT_EQ(0u, file_write(f, head.data(), 4046));
    void* p = nullptr;
    ASSERT_EQ(0u, file_map_write(f, 200, &p));
    EXPECT_EQ(f->bounce_data, p);
    std::vector<u8> tail = pattern_bytes(200, 2);
    memcpy(p, tail.data(), 200);
    // Commits fewer bytes than were mapped. The position moves on by 120, from 4046 to 4166, and
    // the other 80 bytes in the bounce buffer are dropped.
    ASSERT_EQ(0u, file_map_write_commit(f, 120));
    u64 size = 0;
    EXPECT_EQ(0u, file_get_size(f, &size));
    EXPECT_EQ(4166u, size);
    // 50 bytes went to the first buffer, 70 start the next one.
    EXPECT_EQ(4096, f->first_buffer->base);
    EXPECT_EQ(4166, f->first_buffer->range_end);
    EXPECT_EQ(0u, file_close(&f));
    std::vector<u8> bytes = read_whole_file(dir.file(L"map.bin"));
    ASSERT_EQ(4166u, bytes.size());
    EXPECT_EQ(0, memcmp(bytes.data(), head.data(), 4046));
    EXPECT_EQ(0, memcmp(bytes.data() + 4046, tail.data(), 120));
}

TEST(FileBuffered, WriteMapOverWrittenBytesKeepsWhatIsNotCommitted) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"over.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> data = pattern_bytes(3000, 8);
    ASSERT_EQ(0u, file_write(f, data.data(), 3000));
    // Goes back into bytes that were written but are still in the buffer. Mapping them directly
    // would let the caller overwrite 300 bytes that it does not commit later.
    ASSERT_EQ(0u, file_seek(f, 1000, 0));
    void* p = nullptr;
    ASSERT_EQ(0u, file_map_write(f, 400, &p));
    memset(p, 0xCC, 400); // the caller may fill all it mapped
    // Only 1000 to 1099 change, and 1100 to 1399 must keep the first pattern. The next map starts
    // at 1100 and commits 10 bytes, so the file stays 3000 bytes long.
    ASSERT_EQ(0u, file_map_write_commit(f, 100));
    // A second map continues where the commit ended.
    ASSERT_EQ(0u, file_map_write(f, 50, &p));
    memset(p, 0xDD, 50);
    ASSERT_EQ(0u, file_map_write_commit(f, 10));
    EXPECT_EQ(0u, file_close(&f));
    std::vector<u8> expected = data;
    memset(expected.data() + 1000, 0xCC, 100);
    memset(expected.data() + 1100, 0xDD, 10);
    EXPECT_TRUE(read_whole_file(dir.file(L"over.bin")) == expected);
}

// A write map over written bytes goes through the bounce buffer; a plain
// write after a partial commit must not leave bounce room behind that points
// past the bounce allocation.
TEST(FileBuffered, PlainWriteAfterAPartialBounceCommitEndsTheBounceRoom) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"wrap.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> data = pattern_bytes(3000, 21);
    ASSERT_EQ(0u, file_write(f, data.data(), 3000));
    ASSERT_EQ(0u, file_seek(f, 1000, 0));
    void* p = nullptr;
    ASSERT_EQ(0u, file_map_write(f, 400, &p));
    ASSERT_EQ(f->bounce_data, p);
    memset(p, 0xCC, 400);
    // The bounce allocation is a quarter of the buffer, 1024 bytes. After this commit at most 924
    // of them are left, while the buffer itself still has 4096 - 1100 = 2996.
    ASSERT_EQ(0u, file_map_write_commit(f, 100));
    // Larger than what is left of the bounce room, smaller than the buffer room.
    std::vector<u8> plain(2000, 0xEE);
    ASSERT_EQ(0u, file_write(f, plain.data(), 2000));
    ASSERT_EQ(0u, file_map_write(f, 50, &p));
    const u8* at = (const u8*)p;
    const u8* bounce = f->bounce_data;
    const u8* window = f->first_buffer->data;
    // The 50 mapped bytes must lie completely inside either the bounce allocation or the current
    // buffer. This is asserted before the memset, so a wrong pointer ends the test instead of
    // corrupting memory.
    bool in_bounce = bounce && at >= bounce && at + 50 <= bounce + f->buffer_size / 4;
    bool in_buffer = at >= window && at + 50 <= window + f->first_buffer->size;
    ASSERT_TRUE(in_bounce || in_buffer) << "the map points outside the buffers";
    memset(p, 0xDD, 50);
    ASSERT_EQ(0u, file_map_write_commit(f, 50));
    EXPECT_EQ(0u, file_close(&f));
    std::vector<u8> expected = data;
    memset(expected.data() + 1000, 0xCC, 100);
    // The plain write covers 1100 to 3099 and the last map 3100 to 3149, which makes the file 150
    // bytes longer than the original 3000.
    expected.resize(3150);
    memset(expected.data() + 1100, 0xEE, 2000);
    memset(expected.data() + 3100, 0xDD, 50);
    EXPECT_TRUE(read_whole_file(dir.file(L"wrap.bin")) == expected);
}

TEST(FileBuffered, OversizedMapsStickAndCommitsWithoutMapsFail) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"big.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    void* p = nullptr;
    // 513 bytes are too many to map with a 4096-byte buffer, whereas the 400-byte maps in the
    // tests above are granted. The refusal is kept, so the plain write after it fails too.
    EXPECT_EQ(87u, file_map_write(f, 513, &p));
    EXPECT_EQ(87u, file_write(f, "x", 1));
    EXPECT_EQ(0u, file_set_error(f, 0));
    EXPECT_EQ(5023u, file_map_write_commit(f, 10));
    EXPECT_EQ(0u, file_set_error(f, 0));
    EXPECT_EQ(0u, file_write(f, "abc", 3));
    EXPECT_EQ(0u, file_seek(f, 0, 0));
    const void* q = nullptr;
    ASSERT_EQ(0u, file_map_read(f, 3, &q));
    EXPECT_EQ(0, memcmp(q, "abc", 3));
    // Commits more than was mapped and more than the 3-byte file holds. Here 38 is kept, unlike
    // the silent 38 of a short read or a map at the end, and close returns it.
    EXPECT_EQ(38u, file_map_read_commit(f, 400));
    EXPECT_EQ(38u, file_get_error(f));
    EXPECT_EQ(38u, file_close(&f));
}

TEST(FileBuffered, SetSizeIsSeenAtOnceAndOnDisk) {
    ScratchDir dir;
    FileObject* f = open_rw(dir.file(L"s.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> data = pattern_bytes(10000, 9);
    ASSERT_EQ(0u, file_write(f, data.data(), 10000));
    ASSERT_EQ(0u, file_set_size(f, 6000));
    u64 v = 0;
    EXPECT_EQ(0u, file_get_size(f, &v));
    EXPECT_EQ(6000u, v);
    // The position stood at 10000 after the write. Cutting the file to 6000 brings it back to the
    // new end.
    EXPECT_EQ(0u, file_tell(f, &v));
    EXPECT_EQ(6000u, v);
    // Growing again must expose zeros from 6000 on, not the old pattern bytes that were there
    // before the cut. The read from 5990 straddles that point: ten old bytes, then ten zeros.
    ASSERT_EQ(0u, file_set_size(f, 7000));
    ASSERT_EQ(0u, file_seek(f, 5990, 0));
    u8 buf[20];
    u32 count = 0;
    ASSERT_EQ(0u, file_read_some(f, buf, 20, &count));
    EXPECT_EQ(20u, count);
    EXPECT_EQ(0, memcmp(buf, data.data() + 5990, 10));
    for (int i = 10; i < 20; ++i) EXPECT_EQ(0, buf[i]);
    EXPECT_EQ(0u, file_close(&f));
    EXPECT_EQ(7000u, read_whole_file(dir.file(L"s.bin")).size());
}

TEST(FileBuffered, ThreadsSharingTheIoThreadKeepTheirOwnBytes) {
    ScratchDir dir;
    const int kThreads = 4;
    std::vector<std::vector<u8>> expected(kThreads), seen(kThreads);
    // Starts as a failure value, so a thread that did not store its result cannot pass for a
    // success. Each thread writes only its own elements of these presized vectors, so no lock is
    // needed, and the test thread checks them after the join.
    std::vector<ErrorCode> results(kThreads, 0xFFFFFFFFu);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        expected[t] = pattern_bytes(300000 + 4093 * t, 100 + t);
        threads.emplace_back([&, t] {
            std::wstring path = dir.file((L"t" + std::to_wstring(t) + L".bin").c_str());
            FileObject* f = nullptr;
            ErrorCode e = file_open(&f, 1, 0, CREATE_ALWAYS, 0, path.c_str());
            // The four threads use buffers of 4096, 8192, 12288 and 16384 bytes, so their requests
            // to the I/O thread differ in size as well as in timing.
            if (!e) e = file_set_buffered(f, 4096 * (t + 1));
            const std::vector<u8>& data = expected[t];
            // Pieces of varying sizes so the buffers turn over at different moments.
            for (size_t at = 0, k = 1; !e && at < data.size(); at += k, k = (k * 7 + t) % 9000 + 1)
                e = file_write(f, data.data() + at, (u32)std::min(k, data.size() - at));
            if (!e) e = file_seek(f, 0, 0);
            seen[t].resize(data.size());
            // The position advances by the old k before k changes, and k stays between 1 and 7000
            // after the first step. For thread 0 the pieces are 3, 16 and 81 bytes. The min cuts
            // the last piece at the end of the data, and an error ends the loop.
            for (size_t at = 0, k = 3; !e && at < data.size(); at += k, k = (k * 5 + t) % 7000 + 1)
                e = file_read(f, seen[t].data() + at, (u32)std::min(k, data.size() - at));
            // Runs even after an error so that the file is closed, and its own result counts only
            // if nothing failed earlier.
            ErrorCode c = file_close(&f);
            results[t] = e ? e : c;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0u, results[t]) << t;
        EXPECT_TRUE(seen[t] == expected[t]) << t;
        EXPECT_TRUE(read_whole_file(dir.file((L"t" + std::to_wstring(t) + L".bin").c_str())) == expected[t]) << t;
    }
}

// ---- injected failures ----

TEST(FileFaults, FailedBufferedWriteIsLoggedByTheThreadAndReturnedByClose) {
    ScratchDir dir;
    Reports reports;
    // Fails the second write, and those after it, on files whose path contains fault.bin. The
    // bystander does not match, although it uses the same I/O thread.
    FileOsFault fault{FILEOS_FAULT_FAIL, 2, ERROR_DISK_FULL, 0, L"fault.bin"};
    fileos_fault_arm(&fault);
    FileObject* other = open_rw(dir.file(L"bystander.bin"));
    FileObject* f = open_rw(dir.file(L"fault.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    ASSERT_EQ(0u, file_set_buffered(other, 4096));
    std::vector<u8> data = pattern_bytes(3 * 4096, 4);
    // The first two buffers are posted; the second write fails in the I/O thread.
    EXPECT_EQ(0u, file_write(other, data.data(), (u32)data.size()));
    ErrorCode e = file_write(f, data.data(), 2 * 4096);
    EXPECT_EQ(0u, e); // nothing waited for the failed buffer yet
    // Whether this write already sees the failure depends on how far the I/O thread has got, so
    // both 0 and ERROR_DISK_FULL are accepted. Close waits for the outstanding buffers and must
    // return the error in either case.
    e = file_write(f, data.data(), 4096);
    ErrorCode closed = file_close(&f);
    fileos_fault_disarm();
    EXPECT_TRUE(e == 0 || e == ERROR_DISK_FULL);
    EXPECT_EQ((ErrorCode)ERROR_DISK_FULL, closed);
    // The second 4096-byte buffer covers 0x1000 to 0x1FFF, the range named in the log line. The
    // I/O thread logs it once, while the file layer may report the error more than once.
    EXPECT_EQ(1u, reports.count_starting(L"AfioError(112): WriteFile 0000000000001000-0000000000001FFF", ERRCAT_LOG));
    EXPECT_GE(reports.count_starting(L"FileError(112)", ERRCAT_FILEIO), 1u);
    // Other files are not touched by the fault.
    EXPECT_EQ(0u, file_close(&other));
    EXPECT_EQ(data, read_whole_file(dir.file(L"bystander.bin")));
}

TEST(FileFaults, ShortWriteIsDiskFullInBothModes) {
    ScratchDir dir;
    Reports reports;
    // A budget of 1000 bytes with a null path, so the fault applies whichever file is written.
    FileOsFault fault{FILEOS_FAULT_DISK_FULL, 0, 0, 1000, nullptr};
    fileos_fault_arm(&fault);
    std::vector<u8> data = pattern_bytes(4096, 6);
    FileObject* f = open_rw(dir.file(L"direct.bin"));
    EXPECT_EQ(0u, file_write(f, data.data(), 600));
    // The first write used 600 of the 1000 bytes, so only 400 of these 600 fit. A write that comes
    // up short is turned into 39, ERROR_HANDLE_DISK_FULL, and kept.
    EXPECT_EQ(39u, file_write(f, data.data(), 600));
    EXPECT_EQ(39u, file_write(f, data.data(), 1));
    EXPECT_EQ(39u, file_close(&f));
    // Arming again restores the full budget, which the direct file had used up.
    fileos_fault_arm(&fault);
    f = open_rw(dir.file(L"buffered.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    // Returns 0 because the bytes have only been taken into the buffer. The flush is the first
    // call that waits for the disk and so the first to return the 39.
    EXPECT_EQ(0u, file_write(f, data.data(), 4096));
    EXPECT_EQ(39u, file_flush(f));
    EXPECT_EQ(39u, file_close(&f));
    fileos_fault_disarm();
    // Exactly one line: the direct write failed on the calling thread and does not go through this
    // log.
    EXPECT_EQ(1u, reports.count_starting(L"AfioError(39): WriteFile", ERRCAT_LOG));
    EXPECT_EQ(1000u, read_whole_file(dir.file(L"buffered.bin")).size());
}

TEST(FileFaults, EachFaultKindActsOnTheChosenWriteOnly) {
    ScratchDir dir;
    struct Case {
        FileOsFaultKind kind;
        u32 nth;
        u32 error;
        u64 budget;
        // Result of each of five one-byte direct writes (the error is cleared after each failure).
        ErrorCode results[5];
        size_t bytes_on_disk;
    } cases[] = {
        {FILEOS_FAULT_FAIL, 3, ERROR_WRITE_FAULT, 0, {0, 0, 29, 29, 29}, 2},
        {FILEOS_FAULT_FAIL_ONCE, 2, ERROR_WRITE_FAULT, 0, {0, 29, 0, 0, 0}, 4},
        {FILEOS_FAULT_DISK_FULL, 0, 0, 3, {0, 0, 0, 39, 112}, 3},
        {FILEOS_FAULT_POWER_LOSS, 4, 0, 0, {0, 0, 0, 0, 0}, 3},
    };
    // FAIL hits the third write and all later ones, leaving 2 bytes, while FAIL_ONCE hits only the
    // second and leaves 4. DISK_FULL with a budget of 3 makes the fourth write come up short, 39,
    // and the fifth fail outright, 112. POWER_LOSS reports success throughout but drops writes 4
    // and 5.
    for (const Case& c : cases) {
        SCOPED_TRACE((int)c.kind);
        FileOsFault fault{c.kind, c.nth, c.error, c.budget, L"kinds.bin"};
        fileos_fault_arm(&fault);
        FileObject* f = open_rw(dir.file(L"kinds.bin"));
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(c.results[i], file_write(f, "k", 1)) << i;
            // Without clearing, the next write would return the kept error and not reach the fault
            // at all, so the later results in the table would not show what the fault does.
            file_set_error(f, 0);
        }
        EXPECT_EQ(0u, file_close(&f));
        fileos_fault_disarm();
        EXPECT_EQ(c.bytes_on_disk, read_whole_file(dir.file(L"kinds.bin")).size());
    }
}

// A read-ahead that fails in the I/O thread is logged there; the bytes already
// read stay good, and the read that needs the failed buffer returns the error
// instead of zeros.
TEST(FileFaults, FailedReadAheadIsReturnedByTheReadThatNeedsIt) {
    ScratchDir dir;
    std::vector<u8> data = pattern_bytes(3 * 4096, 13);
    write_whole_file(dir.file(L"ahead.bin"), data);
    Reports reports;
    // The first read fills the current buffer, the second is the read-ahead.
    FileOsFault fault{FILEOS_FAULT_FAIL_ONCE, 2, ERROR_READ_FAULT, 0, L"ahead.bin", FILEOS_FAULT_ON_READ};
    fileos_fault_arm(&fault);
    FileObject* f = open_ro(dir.file(L"ahead.bin"));
    ASSERT_EQ(0u, file_set_buffered(f, 4096));
    std::vector<u8> got(4096);
    // These 4000 bytes come entirely from the first buffer, so the read succeeds whether or not
    // the read-ahead has failed by then.
    ASSERT_EQ(0u, file_read(f, got.data(), 4000));
    EXPECT_EQ(0, memcmp(got.data(), data.data(), 4000));
    u8 b[200];
    // From 4000 the first buffer still has 96 bytes, and the other 104 must come from the buffer
    // whose read failed. The whole call returns the error, and it is kept through to close.
    EXPECT_EQ((ErrorCode)ERROR_READ_FAULT, file_read(f, b, 200));
    EXPECT_EQ((ErrorCode)ERROR_READ_FAULT, file_get_error(f));
    EXPECT_EQ((ErrorCode)ERROR_READ_FAULT, file_close(&f));
    EXPECT_EQ(1, fileos_fault_triggered());
    fileos_fault_disarm();
    EXPECT_EQ(1u, reports.count_starting(L"AfioError(30): ReadFile 0000000000001000-0000000000001FFF", ERRCAT_LOG));
    EXPECT_GE(reports.count_starting(L"FileError(30)", ERRCAT_FILEIO), 1u);
}

// A failed size change is returned (directly, or by the next wait in
// buffered mode), sticks, and leaves the file on disk as it was.
TEST(FileFaults, FailedSetSizeIsReturnedAndKept) {
    ScratchDir dir;
    for (int buffered : {0, 1}) {
        SCOPED_TRACE(buffered);
        // Created inside the loop so that the counts of the direct pass are not added to those of
        // the buffered pass.
        Reports reports;
        std::vector<u8> data = pattern_bytes(10000, 17);
        write_whole_file(dir.file(L"size.bin"), data);
        // Counts calls that set the end of the file instead of writes, and fails the first of
        // them.
        FileOsFault fault{FILEOS_FAULT_FAIL_ONCE, 1, ERROR_ACCESS_DENIED, 0, L"size.bin", FILEOS_FAULT_ON_SET_END};
        fileos_fault_arm(&fault);
        FileObject* f = open_rw(dir.file(L"size.bin"), OPEN_EXISTING);
        if (buffered) {
            ASSERT_EQ(0u, file_set_buffered(f, 4096));
        }
        ErrorCode e = file_set_size(f, 6000);
        if (buffered) {
            EXPECT_EQ(0u, e); // posted; the I/O thread meets the failure
            // The flush waits for the posted size change and so is where its failure surfaces. The
            // 0x1770 in the log line is the requested size, 6000.
            EXPECT_EQ((ErrorCode)ERROR_ACCESS_DENIED, file_flush(f));
            EXPECT_EQ(1u, reports.count_starting(L"AfioError(5): SetEndOfFile 0000000000001770", ERRCAT_LOG));
        } else {
            EXPECT_EQ((ErrorCode)ERROR_ACCESS_DENIED, e);
        }
        // The fault fires only once, so it is the kept error that refuses this write. That also
        // keeps the file on disk identical to the original data.
        EXPECT_EQ((ErrorCode)ERROR_ACCESS_DENIED, file_write(f, "x", 1));
        EXPECT_EQ((ErrorCode)ERROR_ACCESS_DENIED, file_close(&f));
        EXPECT_EQ(1, fileos_fault_triggered());
        fileos_fault_disarm();
        EXPECT_GE(reports.count_starting(L"FileError(5)", ERRCAT_FILEIO), 1u);
        EXPECT_TRUE(read_whole_file(dir.file(L"size.bin")) == data);
    }
}

TEST(FileFaults, PowerLossDropsEverythingAfterTheChosenWrite) {
    ScratchDir dir;
    // The path matches on a part of the name, here "power" in power.bin. From the third write on,
    // changes are dropped while the calls still report success.
    FileOsFault fault{FILEOS_FAULT_POWER_LOSS, 3, 0, 0, L"power"};
    fileos_fault_arm(&fault);
    FileObject* f = open_rw(dir.file(L"power.bin"));
    for (int i = 0; i < 5; ++i) {
        u8 b = (u8)('a' + i);
        EXPECT_EQ(0u, file_write(f, &b, 1)); // every write "succeeds"
    }
    // The size change is dropped like the writes. If it went through, the file would be 100 bytes
    // long instead of 2.
    EXPECT_EQ(0u, file_set_size(f, 100));
    EXPECT_EQ(0u, file_close(&f));
    EXPECT_EQ(1, fileos_fault_triggered());
    // Dropped writes are counted too: five were issued, though only the first two reached the
    // disk.
    EXPECT_EQ(5u, fileos_fault_writes());
    fileos_fault_disarm();
    std::vector<u8> expected = {'a', 'b'};
    EXPECT_EQ(expected, read_whole_file(dir.file(L"power.bin")));
}

} // namespace
