// The canvas save and load jobs: a save over a file leaves one file with the
// old creation time; a writer failing at any write leaves the old file under
// its name, no partial file and no save point; a refused type brings the old
// file back; an export keeps the document's path; loads report refused
// types and files without layers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/session.h"
#include "fileio/canvasjob.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/fileos.h"
#include "history/history.h"

namespace {

struct Reported {
    std::wstring title;
    ErrorCode code;
    std::wstring path;
};
std::vector<Reported> reports;

void record_report(const wchar_t* title, StringId, ErrorCode code, const wchar_t* path)
{
    reports.push_back({title ? title : L"", code, path ? path : L""});
}

struct CanvasJobs : Nev2Fixture {
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        reports.clear();
        canvas_file_module_init();
        canvas_job_hooks.report = record_report;
        canvas_job_hooks.save_end_wait = 0;
    }
    void TearDown() override
    {
        canvas_job_hooks = {nullptr, 200, 1};
        canvas_file_module_exit();
        Nev2Fixture::TearDown();
    }
    // Runs the save job as the save session would: the job released after.
    int save(Canvas* c, const std::wstring& path, bool export_copy = false, FileJob* keep = nullptr)
    {
        FileJob job;
        file_job_init(&job);
        job.canvas = c;
        file_job_set_path(&job, path.c_str());
        job.export_copy = export_copy;
        job.file_options[2] = 7;
        Session s = {};
        s.data = &job;
        const int r = canvas_save_job(&s);
        if (keep) keep->history_session = job.history_session;
        pending_ops_count = job.pending_ops.count;
        job.canvas = nullptr;
        file_job_release(&job);
        return r;
    }
    int load(const std::wstring& path, Canvas** out)
    {
        FileJob job;
        file_job_init(&job);
        file_job_set_path(&job, path.c_str());
        Session s = {};
        s.data = &job;
        const int r = canvas_load_job(&s);
        *out = job.canvas;
        job.canvas = nullptr;
        file_job_release(&job);
        return r;
    }
    std::vector<std::wstring> files() const
    {
        std::vector<std::wstring> out;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir.path() + L"\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) return out;
        do
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
        while (FindNextFileW(h, &d));
        FindClose(h);
        std::sort(out.begin(), out.end());
        return out;
    }
    u32 pending_ops_count = 0;
};

FILETIME creation_of(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA a = {};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a);
    return a.ftCreationTime;
}

void set_creation(const std::wstring& path, u64 t)
{
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
    ASSERT_TRUE(SetFileTime(h, &ft, nullptr, nullptr));
    CloseHandle(h);
}

TEST_F(CanvasJobs, SavingOverAFileLeavesOneFileWithTheOldCreationTime)
{
    HistCanvas hc(300, 200);
    const std::wstring path = dir.file(L"pic.nev2");
    write_whole_file(path, std::vector<u8>(100, 7));
    const u64 old = 125911584000000000ull; // 2000-01-01
    set_creation(path, old);
    // Wine's file system does not keep a creation time that is set: there
    // the check of the time runs on Windows only.
    const FILETIME before = creation_of(path);
    const bool kept_times = ((u64)before.dwHighDateTime << 32 | before.dwLowDateTime) == old;
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (!wine) {
        EXPECT_TRUE(kept_times) << "Windows keeps creation times";
    }
    ASSERT_EQ(save(hc.c, path), 0);
    EXPECT_EQ(files(), std::vector<std::wstring>{L"pic.nev2"}) << "the backup is gone";
    const FILETIME after = creation_of(path);
    if (kept_times) {
        EXPECT_EQ((u64)after.dwHighDateTime << 32 | after.dwLowDateTime, old);
    }
    EXPECT_TRUE(reports.empty());
    // The canvas names the file and keeps the options of the save.
    EXPECT_STREQ(hc.c->file_name, L"pic.nev2");
    EXPECT_EQ(hc.c->saved_file_type, (u32)FILE_TYPE_NEV2);
    EXPECT_EQ(hc.c->saved_file_options[2], 7);
    Canvas* back = nullptr;
    ASSERT_EQ(load(path, &back), 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->saved_file_options[2], 0) << "the load job's options are the job's own";
    EXPECT_EQ(nev2test_describe(back), nev2test_describe(hc.c));
    canvas_destroy(&back);
}

// The writer fails at a spread of its writes: the old file is back under
// its name, nothing else is left, the box names the path, no save point stays.
TEST_F(CanvasJobs, AFailedWriterLeavesTheOldFile)
{
    HistCanvas hc(600, 300);
    MixedLayers ml = {};
    build_mixed_canvas(hc.c, &ml);
    const std::wstring path = dir.file(L"pic.nev2");
    FileOsFault count{};
    count.kind = FILEOS_FAULT_FAIL;
    count.nth_write = 1000000;
    count.error = ERROR_DISK_FULL;
    count.path_filter = L"pic.nev2";
    fileos_fault_arm(&count);
    ASSERT_EQ(save(hc.c, path), 0);
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GT(writes, 0u);
    const std::vector<u8> old(333, 0x42);
    auto marks_of = [](const CanvasHistory* h) {
        u32 n = 0;
        for (auto* s = (const HistorySession*)h->saved_points.first; s; s = s->next) n++;
        return n;
    };
    const u32 marks = marks_of(hc.c->history);
    // Every write failing in turn, and the disk full at a spread of sizes.
    std::vector<FileOsFault> faults;
    for (u32 n = 1; n <= writes; n += 1 + writes / 7) {
        FileOsFault f = count;
        f.nth_write = n;
        faults.push_back(f);
    }
    const u64 size = read_whole_file(path).size();
    for (u64 budget : {(u64)0, size / 4, size / 2, size - 1}) {
        FileOsFault f = count;
        f.kind = FILEOS_FAULT_DISK_FULL;
        f.byte_budget = budget;
        faults.push_back(f);
    }
    for (const FileOsFault& f : faults) {
        SCOPED_TRACE(testing::Message() << "kind " << f.kind << " write " << f.nth_write << " budget " << f.byte_budget);
        write_whole_file(path, old);
        reports.clear();
        fileos_fault_arm(&f);
        FileJob kept;
        kept.history_session = nullptr;
        const int r = save(hc.c, path, false, &kept);
        fileos_fault_disarm();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(read_whole_file(path), old);
        EXPECT_EQ(files(), std::vector<std::wstring>{L"pic.nev2"});
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].title, CANVAS_SAVE_FAILED);
        EXPECT_NE(reports[0].code, 0u);
        EXPECT_EQ(reports[0].path, path);
        EXPECT_EQ(kept.history_session, nullptr) << "the save point was discarded";
        EXPECT_EQ(marks_of(hc.c->history), marks);
        EXPECT_EQ(pending_ops_count, 0u);
    }
}

TEST_F(CanvasJobs, RefusedTypesAndExports)
{
    HistCanvas hc(300, 200);
    canvas_set_document_path(hc.c, L"C:\\art\\orig.nev2");
    // ".nev" is read only: the file standing there comes back.
    const std::wstring old_path = dir.file(L"old.nev");
    const std::vector<u8> old(64, 0x11);
    write_whole_file(old_path, old);
    EXPECT_EQ(save(hc.c, old_path), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, Error_FioUnknownExtension);
    EXPECT_EQ(read_whole_file(old_path), old);
    EXPECT_EQ(files(), std::vector<std::wstring>{L"old.nev"});
    EXPECT_STREQ(hc.c->file_name, L"orig.nev2");
    // An export copy writes the file and leaves the document as it was.
    ASSERT_EQ(save(hc.c, dir.file(L"copy.nev2"), true), 0);
    EXPECT_STREQ(hc.c->file_name, L"orig.nev2");
    EXPECT_STREQ(hc.c->folder, L"C:\\art\\");
    EXPECT_EQ(hc.c->exported_file_options[2], 7);
    EXPECT_EQ(hc.c->saved_file_options[2], 0);
    // Loads: a refused type, a missing file, a file without layers.
    reports.clear();
    Canvas* c = nullptr;
    EXPECT_EQ(load(dir.file(L"x.gif"), &c), -1);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(load(dir.file(L"missing.nev2"), &c), -1);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].code, Error_FioUnknownExtension);
    EXPECT_EQ(reports[0].title, CANVAS_OPEN_FAILED);
    EXPECT_EQ(reports[1].code, (ErrorCode)ERROR_FILE_NOT_FOUND);
    while (Layer* l = hc.c->layers.first) {
        canvas_layer_remove(l);
        layer_destroy(hc.c, &l);
    }
    hc.c->current_layer = hc.c->current_pixel_layer = nullptr;
    ASSERT_EQ(write(hc.c, nullptr, L"empty.nev2"), 0u);
    reports.clear();
    EXPECT_EQ(load(dir.file(L"empty.nev2"), &c), -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(reports[0].code == Error_Internal || reports[0].code == Error_CanvasBuild) << std::hex << reports[0].code;
    canvas_destroy(&c);
}

// The save point cannot be made after the old file was moved aside: the
// old file is back under its name and no backup is left.
TEST_F(CanvasJobs, AFailedSavePointLeavesTheOldFile)
{
    HistCanvas hc(300, 200);
    ASSERT_NE(hc.c->history, nullptr);
    const std::wstring path = dir.file(L"pic.nev2");
    const std::vector<u8> old(333, 0x42);
    write_whole_file(path, old);
    // No step id is left to give the save point.
    const u64 kept_id = hc.c->history->last_step_id;
    hc.c->history->last_step_id = 0x7FFFFFFFFFFFFFFFull;
    const int r = save(hc.c, path);
    hc.c->history->last_step_id = kept_id;
    EXPECT_EQ(r, -1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].title, CANVAS_SAVE_FAILED);
    EXPECT_EQ(read_whole_file(path), old);
    EXPECT_EQ(files(), std::vector<std::wstring>{L"pic.nev2"});
}

} // namespace
