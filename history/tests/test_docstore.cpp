// A canvas's history folder: opened with its name file, run mark and info
// record, rolled back when any of them fails, closed (deleted when nothing
// was recorded or the history is not kept), and closed folders expired by
// their age without ever touching folders a recovery may still need.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/refresh.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct DocFixture {
    ScratchDir dir;
    Canvas* canvas = (Canvas*)mem_alloc_moderated_zero(sizeof(Canvas));
    DocFixture()
    {
        history_store_set_root((dir.path() + L"\\hisdata").c_str());
        SYSTEMTIME t{};
        t.wYear = 2025, t.wMonth = 3, t.wDay = 4, t.wHour = 5, t.wMinute = 6, t.wSecond = 7;
        history_store_set_start_time(&t);
        canvas->id = 12;
    }
    ~DocFixture()
    {
        history_run_mark_delete();
        history_store_set_start_time(nullptr);
        mem_free(canvas);
    }
    std::wstring root() const { return dir.path() + L"\\hisdata"; }
    std::wstring folder() const { return root() + L"\\20250304.050607.12"; }
    bool exists(const std::wstring& p) const { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The history opened as a new document's, the disk history started and
    // n brush steps in memory as painting leaves them (oldest first in
    // steps).
    void open_with_steps(int n, std::vector<HistorySession*>& steps)
    {
        HistoryOpenParams p = {canvas, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&p, true, true));
        CanvasHistory* h = canvas->history;
        h->disk_started = 1;
        for (int i = 0; i < n; i++) {
            HistorySession* s = history_session_create(h, HST_BRUSH);
            s->sequence = h->sequence++;
            s->loaded = 1;
            s->unqueued = 1;
            StepList::append(&h->steps, s);
            steps.push_back(s);
        }
    }
};

TEST(HistoryDocument, OpenedAndClosedWithoutChangesLeavesNothing)
{
    struct Case { bool disk, keep; };
    for (Case c : {Case{true, true}, Case{true, false}, Case{false, false}}) {
        SCOPED_TRACE(testing::Message() << c.disk << c.keep);
        DocFixture f;
        HistoryOpenParams p = {f.canvas, L"C:\\art\\cat.nev", L"cat.nev", 1};
        ASSERT_EQ(0u, history_open_for_document(&p, c.disk, c.keep));
        CanvasHistory* h = f.canvas->history;
        ASSERT_NE(nullptr, h);
        EXPECT_EQ(f.canvas, h->canvas);
        EXPECT_STREQ(L"20250304.050607.12", h->folder);
        HistorySession* mark = (HistorySession*)h->saved_points.first;
        ASSERT_NE(nullptr, mark);
        EXPECT_EQ((u32)HST_SAVED_OPENED, mark->session_type);
        EXPECT_EQ(HISTORY_TOOL_NEV2, mark->tool_id);
        EXPECT_STREQ(L"C:\\art\\cat.nev", mark->name);
        EXPECT_EQ(1, mark->at_current);
        EXPECT_TRUE(f.exists(f.folder() + L"\\__cat.nev.txt"));
        bool kept = c.disk && c.keep;
        EXPECT_EQ(kept, f.exists(f.folder() + L"\\_info.dat"));
        EXPECT_EQ(kept, f.exists(f.root() + L"\\run.dat"));
        if (kept) {
            HistoryInfoRecord info;
            ASSERT_EQ(0u, history_info_read(h->folder, &info));
            EXPECT_EQ(12u, info.canvas_id);
            EXPECT_EQ(0, std::memcmp(info.uuid, h->uuid, 16));
            EXPECT_STREQ(L"C:\\art\\cat.nev", info.path);
        }
        history_close_for_document(h);
        EXPECT_EQ(nullptr, f.canvas->history);
        EXPECT_FALSE(f.exists(f.folder())) << "nothing was recorded";
    }
}

TEST(HistoryDocument, KeptFolderStaysClosedOnceRecordingStarted)
{
    DocFixture f;
    HistoryOpenParams p = {f.canvas, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&p, true, true));
    CanvasHistory* h = f.canvas->history;
    EXPECT_EQ((u32)HST_SAVED_NEW, ((HistorySession*)h->saved_points.first)->session_type);
    std::vector<u8> want = {0xff, 0xfe, 0x0d, 0x54, 0x4d, 0x52, 0x6a, 0x30, 0x57, 0x30, '\n', 0};
    EXPECT_EQ(want, read_whole_file(f.folder() + L"\\__.txt"));
    h->disk_started = 1;
    history_close_for_document(h);
    ASSERT_TRUE(f.exists(f.folder()));
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(L"20250304.050607.12", &info));
    EXPECT_EQ(1, info.closed);
}

// A failure of the folder, the name file, the run mark or the info file
// leaves no history attached and no folder behind.
TEST(HistoryDocument, FailedOpeningRollsBack)
{
    {
        DocFixture f;
        CreateDirectoryW(f.root().c_str(), nullptr);
        write_whole_file(f.folder(), {1}); // a file where the folder goes
        HistoryOpenParams p = {f.canvas, L"C:\\a.nev", L"a.nev", 1};
        EXPECT_NE(0u, history_open_for_document(&p, true, true));
        EXPECT_EQ(nullptr, f.canvas->history);
        EXPECT_FALSE(f.exists(f.root() + L"\\run.dat"));
    }
    for (const wchar_t* file : {L"run.dat", L"_info.dat", L"__a.nev.txt"}) {
        SCOPED_TRACE(testing::Message() << std::string(file, file + wcslen(file)));
        DocFixture f;
        FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, file};
        fileos_fault_arm(&fault);
        HistoryOpenParams p = {f.canvas, L"C:\\a.nev", L"a.nev", 1};
        ErrorCode e = history_open_for_document(&p, true, true);
        fileos_fault_disarm();
        EXPECT_EQ((ErrorCode)ERROR_DISK_FULL, e);
        EXPECT_EQ(nullptr, f.canvas->history);
        EXPECT_FALSE(f.exists(f.folder()));
    }
}

// Saving the own format makes a saved point that holds every step, replaces
// the name file, is written as an "m" step whose save action lists the held
// steps, and is named by the info record.
TEST(HistoryDocument, SavedPointHoldsTheStepsAndIsWritten)
{
    DocFixture f;
    std::vector<HistorySession*> steps;
    ASSERT_NO_FATAL_FAILURE(f.open_with_steps(3, steps));
    CanvasHistory* h = f.canvas->history;
    HistorySaveJob job = {f.canvas, L"C:\\art\\dog.nev", L"dog.nev", 1};
    ASSERT_EQ(0u, history_save_mark_begin(&job));
    ASSERT_NE(nullptr, job.mark);
    EXPECT_STREQ(h->folder, job.folder);
    EXPECT_EQ(0, std::memcmp(job.uuid, h->uuid, 16));
    EXPECT_EQ(job.mark->step_id, job.mark_id);
    EXPECT_EQ(steps.back()->step_id, job.mark->parent_id);
    HistorySession* mark = job.mark;
    ASSERT_EQ(0u, history_save_mark_commit(&job));
    EXPECT_EQ(mark, h->saved_points.first) << "the initial mark made way";
    EXPECT_EQ(mark, h->saved_points.last);
    EXPECT_EQ(1, mark->at_current);
    for (HistorySession* s : steps) EXPECT_EQ(2, s->refcount);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW d;
    HANDLE fh = FindFirstFileW((f.folder() + L"\\__*.txt").c_str(), &d);
    ASSERT_NE(INVALID_HANDLE_VALUE, fh);
    do names.push_back(d.cFileName);
    while (FindNextFileW(fh, &d));
    FindClose(fh);
    EXPECT_EQ(std::vector<std::wstring>{L"__dog.nev.txt"}, names);

    history_queue_unwritten_history(h);
    bgtask_serve_inline(h);
    EXPECT_EQ(1, mark->file_complete);
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(h->folder, &info));
    EXPECT_STREQ(L"C:\\art\\dog.nev", info.path);
    EXPECT_EQ(mark->step_id, info.save_step);
    EXPECT_EQ(steps.back()->step_id, info.save_newest);
    EXPECT_EQ(steps.back()->step_id, info.last_step) << "saved at the newest written step";

    HistorySession* r = histtest_step_for(h, mark);
    ASSERT_EQ(0u, history_step_read_header(h, r));
    ASSERT_EQ(0u, history_step_read_all(h, r, nullptr));
    HistoryAction* save = history_find_action(r, HAT_CVSAVE);
    ASSERT_NE(nullptr, save);
    ASSERT_EQ(24u, save->payload_len);
    std::vector<u64> ids(3);
    memstream_seek(save->payload, 0, STREAM_ORIGIN_SET);
    memstream_read(save->payload, ids.data(), 24);
    for (int i = 0; i < 3; i++) EXPECT_EQ(steps[i]->step_id, ids[i]);
    history_session_destroy(r);

    // The steps leave the history; the saved point still holds them.
    while (HistorySession* s = (HistorySession*)h->steps.first) {
        StepList::remove(&h->steps, s);
        history_release_step(h, s);
    }
    EXPECT_EQ(nullptr, h->delete_pending.first);
    for (HistorySession* s : steps) EXPECT_EQ(1, s->refcount);
    history_close_for_document(h);
    EXPECT_TRUE(f.exists(f.folder()));
}

// With undone steps waiting for Redo the file holds the canvas at the step
// before the redo cursor: the saved point belongs to that step (the base
// when every step is undone), so the canvas counts as saved there, while the
// info record still names the newest step at the save.
TEST(HistoryDocument, SavedPointWithRedoPendingBelongsToTheCurrentStep)
{
    struct Case {
        const char* what;
        int redo_cursor; // index of the step, -1: none
        int current;     // index of the step saved at, -1: the base
    };
    const Case cases[] = {
        {"no redo pending", -1, 2},
        {"one step undone", 2, 1},
        {"two steps undone", 1, 0},
        {"every step undone", 0, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        DocFixture f;
        std::vector<HistorySession*> steps;
        ASSERT_NO_FATAL_FAILURE(f.open_with_steps(3, steps));
        CanvasHistory* h = f.canvas->history;
        h->redo_cursor = k.redo_cursor < 0 ? nullptr : steps[k.redo_cursor];
        const u64 current = k.current < 0 ? h->base_step_id : steps[k.current]->step_id;
        HistorySaveJob job = {f.canvas, L"C:\\art\\dog.nev2", L"dog.nev2", 1};
        ASSERT_EQ(0u, history_save_mark_begin(&job));
        HistorySession* mark = job.mark;
        ASSERT_NE(nullptr, mark);
        EXPECT_EQ(current, mark->parent_id);
        ASSERT_EQ(0u, history_save_mark_commit(&job));
        history_update_modified_state(f.canvas);
        EXPECT_EQ(0u, f.canvas->save_state & CANVAS_SAVE_UNSAVED) << "just saved";
        EXPECT_EQ(current, f.canvas->current_step_id);
        // Every step, the undone ones too, stays with the saved point.
        for (HistorySession* s : steps) EXPECT_EQ(2, s->refcount);
        history_queue_unwritten_history(h);
        bgtask_serve_inline(h);
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(h->folder, &info));
        EXPECT_EQ(mark->step_id, info.save_step);
        EXPECT_EQ(steps.back()->step_id, info.save_newest) << "the newest step at the save";
        h->redo_cursor = nullptr;
        history_close_for_document(h);
    }
}

TEST(HistoryDocument, FailedSaveDiscardsItsMark)
{
    DocFixture f;
    HistoryOpenParams p = {f.canvas, L"C:\\a.nev", L"a.nev", 1};
    ASSERT_EQ(0u, history_open_for_document(&p, true, true));
    CanvasHistory* h = f.canvas->history;
    HistorySession* first = (HistorySession*)h->saved_points.first;
    HistorySaveJob job = {f.canvas, L"C:\\b.nev", L"b.nev", 1};
    ASSERT_EQ(0u, history_save_mark_begin(&job));
    history_save_mark_discard(&job);
    EXPECT_EQ(nullptr, job.mark);
    EXPECT_EQ(first, h->saved_points.first);
    EXPECT_EQ(first, h->saved_points.last);
    EXPECT_TRUE(f.exists(f.folder() + L"\\__a.nev.txt"));
    history_close_for_document(h);
    HistorySaveJob none = {f.canvas, L"C:\\b.nev", L"b.nev", 1};
    EXPECT_EQ(0u, history_save_mark_begin(&none)) << "nothing without a history";
    EXPECT_EQ(nullptr, none.mark);
}

// Synthetic folders of a store and what expiry does with each.
struct FakeFolder {
    const wchar_t* name;
    const char* info; // "closed", "open", "none", "bad"
    const wchar_t* letters; // one step file per letter
    double hours_old;
};

void make_folder(const std::wstring& root, const FakeFolder& ff, u64 now)
{
    std::wstring dir = root + L"\\" + ff.name;
    CreateDirectoryW(dir.c_str(), nullptr);
    std::string info = ff.info;
    if (info == "closed" || info == "open") {
        std::vector<u8> b(1024, 0);
        std::memcpy(b.data(), "HISINFO5", 8);
        b[168] = info == "closed";
        write_whole_file(dir + L"\\_info.dat", b);
    } else if (info == "bad") {
        write_whole_file(dir + L"\\_info.dat", std::vector<u8>(1023, 0));
    }
    u64 t = now - (u64)(ff.hours_old * 36000000000.0);
    FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
    int i = 1;
    for (const wchar_t* l = ff.letters; *l; l++, i++) {
        std::wstring path = dir + L"\\" + std::to_wstring(i) + L"." + std::to_wstring(i - 1) + L".0." + *l + L".dat";
        write_whole_file(path, {1, 2, 3});
        HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        SetFileTime(h, nullptr, nullptr, &ft);
        CloseHandle(h);
    }
}

TEST(HistoryExpiry, ClosedFoldersExpireByAgeAndRecoveryDataIsKept)
{
    const FakeFolder folders[] = {
        {L"20250101.000000.1", "closed", L"hah", 80},   // old and closed: deleted
        {L"20250101.000000.2", "closed", L"hah", 10},   // young: kept
        {L"20250101.000000.3", "open", L"hah", 80},     // abnormal end: kept for recovery
        {L"20250101.000000.4", "none", L"hah", 80},     // no info: kept
        {L"20250101.000000.5", "bad", L"hah", 80},      // damaged info: kept
        {L"20250101.000000.6", "closed", L"hhm", 1},    // no recovery point: nothing to restore
        {L"20250101.000000.7", "closed", L"", 1},       // no steps at all
        {L"20250101.000000.8", "closed", L"ha", -30},   // from the future (clock set back): kept
        {L"not-a-history", "closed", L"ha", 800},       // not a history folder: never touched
    };
    struct Run { i32 keepper; std::vector<bool> deleted; };
    const Run runs[] = {
        {72, {true, false, false, false, false, true, true, false, false}},
        {0, std::vector<bool>(9, false)},       // 0 keeps every folder
        {-5, std::vector<bool>(9, false)},      // a negative period deletes nothing
        {INT_MAX, std::vector<bool>(9, false)}, // nor does one too long to count
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(testing::Message() << "keepper " << run.keepper);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        u64 now = ((u64)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
        for (const FakeFolder& ff : folders) make_folder(dir.path(), ff, now);
        HistorySettings s = {1, 1, run.keepper};
        history_set_settings(&s);
        history_expire_folders();
        for (size_t i = 0; i < NEV_COUNTOF(folders); i++) {
            bool gone = GetFileAttributesW((dir.path() + L"\\" + folders[i].name).c_str()) == INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(run.deleted[i], gone) << "folder " << i;
        }
        history_set_settings(nullptr);
    }
    EXPECT_EQ(0u, history_keep_period(0));
    EXPECT_EQ(72ull * 36000000000ull, history_keep_period(72));
}

} // namespace
