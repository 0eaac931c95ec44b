// The history store: folder names, the run mark, the name file, "_info.dat"
// written, read back, refused when damaged and kept whole through a crash at
// every write, folder deletion, and the recovery thumbnails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/quiet_log.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/thumbnail.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

// The store keeps its files open for writing while the history lives; a
// reader shares them.
std::vector<u8> read_shared(const std::wstring& path)
{
    // The share flags must allow writing and deleting, because the store's own handle to the file
    // has write access. Windows would refuse this open with a sharing violation if
    // FILE_SHARE_WRITE were missing.
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::vector<u8> out(GetFileSize(f, nullptr));
    DWORD got = 0;
    if (!out.empty()) ReadFile(f, out.data(), (DWORD)out.size(), &got, nullptr);
    CloseHandle(f);
    // got stays 0 when nothing was read, so a failed read gives an empty vector and a short one is
    // cut to the bytes that arrived. A test then fails on size or content and does not compare
    // filler zeros.
    out.resize(got);
    return out;
}

// A history set up as one that keeps its folder on disk, together with the store it lives in.
// Tests change the flags or disk_started before closing to choose whether the folder survives.
struct KeptHistory {
    HistTestStore store;
    CanvasHistory* h = history_create(false);
    KeptHistory()
    {
        // The bytes run from 0x30 to 0x3f, so none is zero. A test can clear the UUID and tell
        // from uuid[0] == 0x30 that it came back from the info file.
        for (int i = 0; i < 16; i++) h->uuid[i] = (u8)(0x30 + i);
        wcscpy(h->folder, store.folder.c_str());
        h->disk_history = h->keep_history = 1;
        h->info_written = 1;
    }
    ~KeptHistory()
    {
        // Several tests have already closed the info file by now, so this call has to accept a
        // history whose file is closed. It comes before the frees because it still works on h, and
        // the store member is destroyed after this body ends.
        history_close_info(h);
        // Sessions that a test left in the write queue belong to the fixture. Each is unlinked
        // before it is freed, so that the queue's first pointer never refers to freed memory.
        while (HistorySession* s = (HistorySession*)h->write_queue.first) {
            StepQueueList::remove(&h->write_queue, s);
            history_session_free(s, false);
        }
        // The thumbnail can be null here, as it is after history_queue_thumbnail_close has taken
        // it from the history.
        step_thumbnail_free(h->thumbnail);
        history_free(h);
    }
    std::wstring info_path() const { return store.path_of(L"_info.dat"); }
};

TEST(HistoryStore, FolderNamesParseBackAndOddNamesAreRefused)
{
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 1;
    t.wDay = 31;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 59;
    // A fixed start time makes the folder name predictable. It is state outside this test, so the
    // last line resets it with nullptr for the tests that follow.
    history_store_set_start_time(&t);
    wchar_t name[HISTORY_FOLDER_MAX];
    history_folder_name(name, 7);
    EXPECT_STREQ(L"20240131.235959.7", name);
    SYSTEMTIME back;
    u32 id = 0;
    ASSERT_TRUE(history_parse_folder_name(name, &back, &id));
    EXPECT_EQ(7u, id);
    EXPECT_EQ(2024, back.wYear);
    EXPECT_EQ(1, back.wMonth);
    EXPECT_EQ(31, back.wDay);
    EXPECT_EQ(23, back.wHour);
    EXPECT_EQ(59, back.wMinute);
    EXPECT_EQ(59, back.wSecond);
    EXPECT_EQ(0, back.wMilliseconds);
    // The largest id that fits 32 bits must survive the round trip. The list below holds the next
    // number, 4294967296, which has to be refused and not wrap to 0.
    history_folder_name(name, 4294967295u);
    EXPECT_TRUE(history_parse_folder_name(name, &back, &id));
    EXPECT_EQ(4294967295u, id);

    // Nearly every name breaks one rule: no id, a wrong separator at either place, a separator one
    // digit early, a letter after the id or inside the time, an id too large, no separators at
    // all, or an empty name.
    for (const wchar_t* bad : {L"20240131.235959.", L"20240131-235959.7", L"20240131.235959-7", L"2024013.1235959.7",
                               L"20240131.235959.7x", L"20240131.235959.4294967296", L"1234567890123456",
                               L"20240131.2359a9.7", L"20240131.235959.1234567890123456", L""}) {
        EXPECT_FALSE(history_parse_folder_name(bad, &back, &id)) << std::wstring(bad).size();
    }
    history_store_set_start_time(nullptr);
}

TEST(HistoryStore, RunMarkIsWrittenReadBackAndDeleted)
{
    HistTestStore store;
    const std::wstring root = store.dir.path();
    FILETIME got;
    // Before any mark exists the reader reports "not found", which differs from the 13
    // (ERROR_INVALID_DATA) it gives further down for a file of the wrong length.
    EXPECT_EQ((ErrorCode)ERROR_FILE_NOT_FOUND, history_run_mark_read(root.c_str(), &got));
    FILETIME before;
    GetSystemTimeAsFileTime(&before);
    ASSERT_EQ(0u, history_run_mark_create());
    EXPECT_TRUE(history_run_mark_is_open());
    ASSERT_EQ(0u, history_run_mark_create()); // once per run
    ASSERT_EQ(0u, history_run_mark_read(root.c_str(), &got));
    EXPECT_GE(CompareFileTime(&got, &before), 0);
    history_run_mark_delete();
    EXPECT_FALSE(history_run_mark_is_open());
    EXPECT_EQ((ErrorCode)ERROR_FILE_NOT_FOUND, history_run_mark_read(root.c_str(), &got));

    // Marks of a crashed run that are not 8 bytes long are refused.
    for (size_t n : {0, 7, 9, 4096}) {
        // The lengths lie on both sides of the valid 8 bytes, with an empty and a much longer file
        // added. The content is the same filler throughout, so the length alone decides.
        write_whole_file(root + L"\\run.dat", std::vector<u8>(n, 0x11));
        EXPECT_EQ(13u, history_run_mark_read(root.c_str(), &got)) << n;
    }
    DeleteFileW((root + L"\\run.dat").c_str());

    // A crash at its one write leaves no mark that reads as a time.
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS}) {
        FileOsFault fault = {kind, 1, ERROR_WRITE_FAULT, 0, L"run.dat"};
        fileos_fault_arm(&fault);
        ErrorCode e = history_run_mark_create();
        fileos_fault_disarm();
        ErrorCode r = history_run_mark_read(root.c_str(), &got);
        // The result of the create call is checked for the plain failure alone. After a simulated
        // power loss what counts is the state on disk, and the read below checks that for both
        // kinds.
        if (kind == FILEOS_FAULT_FAIL) {
            EXPECT_NE(0u, e);
            EXPECT_FALSE(history_run_mark_is_open());
        }
        EXPECT_NE(0u, r) << "kind " << kind;
        // Both the open mark and any file left behind must go, or the next round would start with
        // the remains of this one.
        history_run_mark_delete();
        DeleteFileW((root + L"\\run.dat").c_str());
    }
}

TEST(HistoryStore, NameFileAndFolderDeletion)
{
    HistTestStore store;
    const wchar_t* folder = store.folder.c_str();
    ASSERT_EQ(0u, history_write_name_file(folder, L"", L"", false));
    std::vector<u8> want = {0xff, 0xfe, 0x0d, 0x54, 0x4d, 0x52, 0x6a, 0x30, 0x57, 0x30, '\n', 0};
    EXPECT_EQ(want, read_whole_file(store.path_of(L"__.txt")));

    ASSERT_EQ(0u, history_write_name_file(folder, L"cat.nev", L"C:\\art\\cat.nev", true));
    std::vector<std::wstring> files = store.files();
    ASSERT_EQ(1u, files.size()); // the old name file went
    EXPECT_EQ(L"__cat.nev.txt", files[0]);
    std::vector<u8> text = read_whole_file(store.path_of(L"__cat.nev.txt"));
    // The first two bytes are the byte order mark and are skipped. The rest is UTF-16, two bytes
    // per wchar_t on Windows, hence the division by 2.
    std::wstring line((const wchar_t*)(text.data() + 2), (text.size() - 2) / 2);
    EXPECT_EQ(L"C:\\art\\cat.nev\n", line);

    // The folder now holds the name file and a step file, so its deletion has to remove the
    // contents first: Windows does not remove a directory that still has files.
    write_whole_file(store.path_of(L"1.0.0.h.dat"), {1, 2, 3});
    EXPECT_EQ(0u, history_delete_folder(folder));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((store.dir.path() + L"\\" + store.folder).c_str()));
    // An empty name and a folder that no longer exists both count as success, so a caller can
    // repeat a deletion without treating it as an error.
    EXPECT_EQ(0u, history_delete_folder(L""));
    EXPECT_EQ(0u, history_delete_folder(folder)); // gone already
    // Names that would leave the store are never deleted.
    EXPECT_NE(0u, history_delete_folder(L".."));
    EXPECT_NE(0u, history_delete_folder(L"a\\b"));
}

TEST(HistoryInfo, WrittenUpdatedReadBackAndClosed)
{
    KeptHistory k;
    CanvasHistory* h = k.h;
    ASSERT_EQ(0u, history_info_create(h, 7, L"C:\\art\\cat.nev"));
    std::vector<u8> bytes = read_shared(k.info_path());
    ASSERT_EQ(1024u, bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), "HISINFO5", 8));
    HistoryInfoRecord r;
    ASSERT_EQ(0u, history_info_read(h->folder, &r));
    EXPECT_EQ(7u, r.canvas_id);
    EXPECT_EQ(0, std::memcmp(r.uuid, h->uuid, 16));
    EXPECT_STREQ(L"C:\\art\\cat.nev", r.path);
    EXPECT_NE(0u, r.time);
    EXPECT_EQ(0, r.closed);

    // The ids make the fields distinguishable: the save is step 45, its parent is 43 and the
    // newest step is 44. A save_newest taken from parent_id would read 43 and fail the check
    // below.
    HistorySession step{}, save{}, point{};
    step.session_type = HST_BRUSH;
    step.step_id = 44;
    save.session_type = HST_MANSAVE;
    save.step_id = 45;
    // Saved with step 44 undone: the record keeps the newest step, not the
    // saved point's parent.
    save.parent_id = 43;
    save.save_extra = 44;
    point.session_type = HST_RCVPOINT;
    point.step_id = 46;
    ASSERT_EQ(0u, history_info_step_written(h, &step));
    ASSERT_EQ(0u, history_info_step_written(h, &save));
    ASSERT_EQ(0u, history_info_step_written(h, &point)); // not an ordinary step: no change
    // history_info_set_sequence takes no value of its own; it records what the history holds, so
    // the field must be set first.
    h->sequence = 99;
    ASSERT_EQ(0u, history_info_set_sequence(h));
    ASSERT_EQ(0u, history_info_set_path(h, L"D:\\dog.nev"));
    ASSERT_EQ(0u, history_info_read(h->folder, &r));
    EXPECT_EQ(44u, r.last_step);
    EXPECT_EQ(45u, r.save_step);
    EXPECT_EQ(44u, r.save_newest); // saved at the newest written step
    EXPECT_EQ(99, r.sequence);
    EXPECT_STREQ(L"D:\\dog.nev", r.path);

    // A restore opens it again and takes the UUID from it.
    h->disk_started = 1;
    history_close_info(h);
    ASSERT_EQ(0u, history_info_read(h->folder, &r));
    EXPECT_EQ(1, r.closed);
    // Clearing the UUID in memory proves that history_info_open fills it from the file.
    std::memset(h->uuid, 0, 16);
    ASSERT_EQ(0u, history_info_open(h));
    EXPECT_EQ(0x30, h->uuid[0]);
    ASSERT_EQ(0u, history_info_read(h->folder, &r));
    EXPECT_EQ(0, r.closed) << "an opened folder no longer claims a normal close";
}

TEST(HistoryInfo, ClosingWithoutRecordingOrWithoutKeepingDeletesTheFolder)
{
    struct Case { u8 disk, keep, started; bool stays; };
    // The folder stays when all three flags are set; each further case clears exactly one of them
    // and expects the folder to be gone.
    for (Case c : {Case{1, 1, 1, true}, Case{1, 1, 0, false}, Case{1, 0, 1, false}, Case{0, 1, 1, false}}) {
        KeptHistory k;
        k.h->disk_history = c.disk;
        k.h->keep_history = c.keep;
        k.h->disk_started = c.started;
        ASSERT_EQ(0u, history_info_create(k.h, 3, L"x"));
        history_close_info(k.h);
        DWORD a = GetFileAttributesW((k.store.dir.path() + L"\\" + k.store.folder).c_str());
        EXPECT_EQ(c.stays, a != INVALID_FILE_ATTRIBUTES) << int(c.disk) << int(c.keep) << int(c.started);
    }
}

TEST(HistoryInfo, CraftedAndDamagedFilesAreRefused)
{
    KeptHistory k;
    ASSERT_EQ(0u, history_info_create(k.h, 7, L"C:\\a.nev"));
    // This copy is taken while the file is still open, through the sharing reader, and serves as
    // the valid base that the damaged cases are derived from.
    const std::vector<u8> good = read_shared(k.info_path());
    k.h->disk_started = 1;
    history_close_info(k.h);
    struct Case { const char* what; std::vector<u8> bytes; ErrorCode want; };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, 13});
    cases.push_back({"1023 bytes", std::vector<u8>(good.begin(), good.end() - 1), 13});
    std::vector<u8> longer = good;
    longer.push_back(0);
    cases.push_back({"1025 bytes", longer, 13});
    cases.push_back({"4 MB", std::vector<u8>(4u << 20, 0x41), 13});
    // Overwrites the characters of s without a terminator, so the file keeps its 1024 bytes and
    // differs from the good one in that spot alone.
    auto patched = [&](u32 at, const char* s) {
        std::vector<u8> b = good;
        std::memcpy(b.data() + at, s, strlen(s));
        return b;
    };
    // Older versions open normally, whether the version is one digit or two with a leading zero.
    // Newer ones get an error of their own, so that they can be told from damaged files.
    cases.push_back({"older version", patched(0, "HISINFO3"), 0});
    cases.push_back({"two-digit version", patched(0, "HISINF04"), 0});
    cases.push_back({"newer version", patched(0, "HISINFO6"), HISTORY_ERR_NEWER_VERSION});
    cases.push_back({"newer two-digit version", patched(0, "HISINF12"), HISTORY_ERR_NEWER_VERSION});
    cases.push_back({"no magic", patched(0, "HISDATA5"), 13});
    std::vector<u8> unended = good;
    // The path field is 520 bytes, or 260 UTF-16 units. Setting the low byte of each unit to 'x'
    // is enough to leave no zero unit, whatever the high bytes hold.
    for (u32 i = INFO_PATH; i < INFO_PATH + 520; i += 2) unended[i] = 'x';
    cases.push_back({"path without its 0", unended, 13});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file(k.info_path(), c.bytes);
        HistoryInfoRecord r;
        EXPECT_EQ(c.want, history_info_read(k.h->folder, &r));
        // Opening must give the same verdict as reading, and a refused file must not leave a
        // handle in info_file.
        ErrorCode opened = history_info_open(k.h);
        EXPECT_EQ(c.want, opened);
        EXPECT_EQ(opened == 0, k.h->info_file != nullptr);
        // Without disk_started the close would delete the folder, as the test above shows, and the
        // next case could not write its file there.
        k.h->disk_started = 1;
        history_close_info(k.h); // refused or not, the folder stays
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(k.info_path().c_str()));
    }
}

// Creation and every update of the info file, with a failure or a power loss
// at each of its writes: afterwards the file reads as the record before or
// after, never as a mix.
TEST(HistoryInfo, CrashAtEveryWriteLeavesTheOldOrTheNewRecord)
{
    KeptHistory k;
    CanvasHistory* h = k.h;
    HistorySession steps[4]{};
    for (u32 i = 0; i < 4; i++) {
        steps[i].session_type = i == 2 ? HST_MANSAVE : HST_BRUSH;
        steps[i].step_id = 50 + i;
        steps[i].parent_id = 49 + i;
    }
    // The operations in order; the record read after each one is a state.
    auto run = [&](u32 upto) {
        // Creation comes first in the condition, so it runs even for upto == 0. If it fails, none
        // of the updates are tried. Updates 1 to 4 are the steps, 5 is the sequence and 6 the
        // path.
        if (history_info_create(h, 9, L"C:\\a.nev") || upto == 0) return;
        for (u32 i = 0; i < 4 && i + 1 <= upto; i++) history_info_step_written(h, &steps[i]);
        if (upto >= 5) {
            h->sequence = 1234;
            history_info_set_sequence(h);
        }
        if (upto >= 6) history_info_set_path(h, L"E:\\b.nev");
    };
    // states[i] is the record after creation and i updates, collected from runs without a fault.
    // The crash runs below are measured against these.
    std::vector<HistoryInfoRecord> states;
    for (u32 upto = 0; upto <= 6; upto++) {
        run(upto);
        HistoryInfoRecord r;
        ASSERT_EQ(0u, history_info_read(h->folder, &r));
        r.time = 0; // differs from run to run
        states.push_back(r);
        h->disk_started = 1;
        history_close_info(h);
        DeleteFileW(k.info_path().c_str());
    }
    auto same = [](const HistoryInfoRecord& a, const HistoryInfoRecord& b) {
        return a.last_step == b.last_step && a.save_step == b.save_step && a.save_newest == b.save_newest &&
               a.sequence == b.sequence && !wcscmp(a.path, b.path) && a.canvas_id == b.canvas_id &&
               !std::memcmp(a.uuid, b.uuid, 16);
    };
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS}) {
        // Creation and the six updates make one write each, seven in all, so n reaches every one
        // of them.
        for (u32 n = 1; n <= 7; n++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << n);
                FileOsFault fault = {kind, n, ERROR_WRITE_FAULT, 0, L"_info.dat"};
            fileos_fault_arm(&fault);
            run(6);
            fileos_fault_disarm();
            // The bare file close stands for the end of the process: history_close_info would go
            // on to mark the record as closed, which a crash never does.
            file_close(&h->info_file); // the process ends here
            HistoryInfoRecord r;
            ErrorCode e = history_info_read(h->folder, &r);
            if (n == 1) {
                // The crash hit the creation: no record at all, refused.
                EXPECT_EQ(13u, e);
            } else {
                // With n = 4, creation and two steps reached the disk, so states[2] is expected.
                // Updates after the failed write are still attempted by run, and they must not
                // change the record either.
                ASSERT_EQ(0u, e);
                // Write n - 1 was the last one that reached the disk.
                EXPECT_TRUE(same(states[n - 2], r)) << "last step " << r.last_step;
            }
            // Skipping history_close_info leaves the record's memory to be freed by hand. The
            // pointer is cleared so that the next creation and the fixture's destructor do not
            // meet freed memory.
            mem_free(h->info);
            h->info = nullptr;
            DeleteFileW(k.info_path().c_str());
        }
    }
}

// ---------------------------------------------------------------------------
// Thumbnails.

struct TestImage {
    u32 w = 191, h = 150;
    std::vector<u32> px;
    // Rectangles painted since the last pixel request, as left, top, right, bottom, with right and
    // bottom exclusive.
    std::vector<std::array<i32, 4>> changed;
} image;

void image_size(Canvas*, u32* w, u32* h)
{
    *w = image.w;
    *h = image.h;
}

// Writes each rectangle as its four coordinates (16 bytes) followed by its rows without padding. A
// request for the whole image replaces the change list by one full rectangle; either way the list
// is emptied, so a change is handed out once.
int image_pixels(Canvas*, bool whole, SectorMemoryStream* out)
{
    std::vector<std::array<i32, 4>> rects = image.changed;
    if (whole) rects = {{0, 0, (i32)image.w, (i32)image.h}};
    for (auto& r : rects) {
        memstream_write(out, r.data(), 16);
        for (i32 y = r[1]; y < r[3]; y++) memstream_write(out, &image.px[y * image.w + r[0]], (u32)(r[2] - r[0]) * 4);
    }
    image.changed.clear();
    return 0;
}

const HistoryThumbnailSource test_source = {image_size, image_pixels};

// The image is narrower than 977, so y * 977 + x differs for every pixel of one call. A row or
// column copied to the wrong place therefore shows up in the comparison.
void paint(u32 seed, std::array<i32, 4> r)
{
    for (i32 y = r[1]; y < r[3]; y++)
        for (i32 x = r[0]; x < r[2]; x++) image.px[y * image.w + x] = seed * 2654435761u + (u32)(y * 977 + x);
    image.changed.push_back(r);
}

// Builds the complete file byte by byte, with zeros wherever nothing is set, so a comparison also
// covers the unused header bytes. image.px must hold exactly w * h pixels, since all of it is
// copied behind the 112-byte header.
std::vector<u8> expected_file(const CanvasHistory* h, u64 id, u64 parent, i64 seq)
{
    std::vector<u8> f(THUMB_HEAD_SIZE + image.w * image.h * 4);
    std::memcpy(f.data(), "HISDATA5", 8);
    f[8] = 104;
    std::memcpy(f.data() + 16, h->uuid, 16);
    std::memcpy(f.data() + 32, &id, 8);
    std::memcpy(f.data() + 40, &parent, 8);
    std::memcpy(f.data() + 48, &seq, 8);
    std::memcpy(f.data() + 56, "rcvthumb", 8);
    std::memcpy(f.data() + 64, "********", 8);
    const u8 tag[4] = {'P', 'D', 32, 0};
    std::memcpy(f.data() + 104, tag, 4);
    u16 w = (u16)image.w, ht = (u16)image.h;
    std::memcpy(f.data() + 108, &w, 2);
    std::memcpy(f.data() + 110, &ht, 2);
    std::memcpy(f.data() + 112, image.px.data(), image.px.size() * 4);
    return f;
}

TEST(HistoryThumbnail, LevelPick)
{
    struct Case { i32 w, h; u32 level, capped; i32 tw, th; };
    // In these cases the longer side is halved as long as 96 or more remains: 192 gives 96 at
    // level 1, while 190 would give 95 and stays at 0. Sizes round up, 3000 / 32 to 94. The source
    // level stops at 5, but the size still follows the full level: 100000 / 1024 gives 98.
    for (Case c : {Case{4000, 3000, 5, 5, 125, 94}, Case{100000, 50, 10, 5, 98, 1}, Case{96, 10, 0, 0, 96, 10},
                   Case{192, 100, 1, 1, 96, 50}, Case{190, 100, 0, 0, 190, 100}, Case{50, 50, 0, 0, 50, 50}}) {
        Canvas cv{};
        cv.width = c.w;
        cv.height = c.h;
        EXPECT_EQ(c.level, history_thumbnail_level_pick(&cv)) << c.w << "x" << c.h;
        EXPECT_EQ((i32)c.capped, cv.history_thumb_source_level);
        EXPECT_EQ(c.tw, cv.history_thumb_size[0]);
        EXPECT_EQ(c.th, cv.history_thumb_size[1]);
    }
}

// Two steps update the running thumbnail (the file follows the newest step's
// name, replacing an older file of that name); a recovery point copies it
// into a file of its own; closing cuts the file to its real size.
TEST(HistoryThumbnail, JobsWriteRenameCopyAndClose)
{
    KeptHistory k;
    CanvasHistory* h = k.h;
    history_set_thumbnail_source(&test_source);
    image.px.assign(image.w * image.h, 0);
    paint(1, {0, 0, 191, 150});
    // With the change list empty, the first job gets its pixels only if it asks for the whole
    // image.
    image.changed.clear();

    HistorySession a{}, b{}, point{};
    a.step_id = 5, a.parent_id = 4, a.sequence = 1;
    b.step_id = 6, b.parent_id = 5, b.sequence = 2;
    point.step_id = 7, point.parent_id = 6, point.sequence = 2, point.session_type = HST_RCVPOINT;
    for (HistorySession* s : {&a, &b, &point}) s->msg_failed = HISTORY_MSG_FILE_FAILED;

    ASSERT_EQ(0, history_add_thumbnail(h, &a, &a));
    ASSERT_TRUE(history_run_thumb_jobs(h, &a));
    EXPECT_EQ(expected_file(h, 5, 4, 1), read_shared(k.store.path_of(L"5.4.1.t.dat")));

    write_whole_file(k.store.path_of(L"6.5.2.t.dat"), std::vector<u8>(9, 1)); // an older file of the name
    // Only these two areas are handed out for step 6; the other pixels in its file must come from
    // the running thumbnail. The second area touches the right and bottom edges.
    paint(2, {10, 20, 60, 41});
    paint(3, {100, 140, 191, 150});
    ASSERT_EQ(0, history_add_thumbnail(h, &b, &b));
    // Both jobs hang on session b, in this order, so one run brings the thumbnail up to step 6 and
    // then copies it for the recovery point.
    ASSERT_EQ(0, history_add_thumbnail_new(h, &b, &point));
    ASSERT_TRUE(history_run_thumb_jobs(h, &b));
    EXPECT_EQ(nullptr, b.thumb_jobs.first);
    std::vector<std::wstring> files = k.store.files();
    std::sort(files.begin(), files.end());
    EXPECT_EQ((std::vector<std::wstring>{L"6.5.2.t.dat", L"7.6.2.t.dat"}), files);
    EXPECT_EQ(expected_file(h, 6, 5, 2), read_shared(k.store.path_of(L"6.5.2.t.dat")));
    EXPECT_EQ(expected_file(h, 7, 6, 2), read_shared(k.store.path_of(L"7.6.2.t.dat")));

    // Closing through a thumbnail-only request, kept.
    ASSERT_EQ(0, history_queue_thumbnail_close(h, true));
    EXPECT_EQ(nullptr, h->thumbnail);
    ASSERT_TRUE(history_write_next(h, false));
    EXPECT_EQ(nullptr, h->write_queue.first);
    EXPECT_EQ(191u * 150 * 4 + 112, read_shared(k.store.path_of(L"6.5.2.t.dat")).size());
    {
        // The finished request waits in the delete list, which is read under the lock. The inner
        // scope releases the lock before the calls that unload the request.
        BgtaskLockGuard g;
        ASSERT_NE(nullptr, h->delete_list.first);
    }
    bgtask_mark_deletes(h);
    EXPECT_TRUE(bgtask_process_unload(h)); // the request itself goes
    // The recovery point is a local session outside the queue, so the fixture does not free its
    // thumbnail.
    step_thumbnail_free(point.thumb);
    history_set_thumbnail_source(nullptr);
}

// A thumbnail job whose writes fail posts the notice and stays; run again it
// completes the same file.
TEST(HistoryThumbnail, FailedJobStaysAndIsRetried)
{
    KeptHistory k;
    CanvasHistory* h = k.h;
    history_set_thumbnail_source(&test_source);
    image.px.assign(image.w * image.h, 0);
    paint(4, {0, 0, 191, 150});
    HistorySession a{};
    a.step_id = 9, a.parent_id = 8, a.sequence = 3;
    ASSERT_EQ(0, history_add_thumbnail(h, &a, &a));
    // The fault hits the first write, then the second. Should a try succeed because it makes fewer
    // writes than n, the job is done and the loop ends; otherwise the job must still be listed for
    // another try.
    for (u32 n = 1; n <= 2; n++) {
        FileOsFault fault = {FILEOS_FAULT_FAIL_ONCE, n, ERROR_WRITE_FAULT, 0, L".t.dat"};
        fileos_fault_arm(&fault);
        bool ok = history_run_thumb_jobs(h, &a);
        fileos_fault_disarm();
        if (ok) break;
        EXPECT_NE(nullptr, a.thumb_jobs.first);
    }
    // If both tries failed, this run without a fault has to finish the job. The file must then
    // equal one written without any interruption.
    if (a.thumb_jobs.first) {
        ASSERT_TRUE(history_run_thumb_jobs(h, &a));
    }
    EXPECT_EQ(expected_file(h, 9, 8, 3), read_shared(k.store.path_of(L"9.8.3.t.dat")));
    history_set_thumbnail_source(nullptr);
}

} // namespace
