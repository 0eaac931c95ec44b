// The start-up check, the recovery list, the step tree's list model, the
// recovery thumbnail reader and the expiry of closed folders, on synthetic
// store folders whose files are made byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "foundation/tests/quiet_log.h"
#include "history/docstore.h"
#include "history/histlist.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

const i64 HOUR = 36000000000ll;

u64 now_ft()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ((u64)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

void put64(std::vector<u8>& b, size_t at, u64 v) { std::memcpy(&b[at], &v, 8); }

struct Info {
    bool closed = true;
    u64 time = 0;
    std::wstring path = L"C:\\art\\a.nev2";
    u64 save_step = 0, save_newest = 0, last_step = 0;
    size_t size = 1024;
};

const u8 UUID[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void write_info(const std::wstring& folder, const Info& i)
{
    std::vector<u8> b(1024, 0);
    std::memcpy(b.data(), "HISINFO5", 8);
    std::memcpy(&b[16], UUID, 16);
    put64(b, 128, i.time);
    put64(b, 136, i.save_step);
    put64(b, 144, i.save_newest);
    put64(b, 152, i.last_step);
    b[168] = i.closed;
    std::memcpy(&b[256], i.path.c_str(), i.path.size() * 2);
    b.resize(i.size, 0);
    write_whole_file(folder + L"\\_info.dat", b);
}

void set_age(const std::wstring& path, double hours)
{
    u64 t = now_ft() - (u64)(i64)(hours * (double)HOUR);
    FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
}

// A step file named by its ids; its content matters only where headers are
// read (saved points).
std::wstring touch(const std::wstring& folder, u64 id, u64 parent, i64 seq, wchar_t letter, double hours = 1)
{
    std::wstring p = folder + L"\\" + std::to_wstring(id) + L"." + std::to_wstring(parent) + L"." +
                     std::to_wstring(seq) + L"." + letter + L".dat";
    write_whole_file(p, {0});
    set_age(p, hours);
    return p;
}

// A saved point's file: a header of this history's UUID and the saved path.
void write_saved_point(const std::wstring& folder, u64 id, u64 parent, i64 seq, const char* tool,
                       const std::wstring& path)
{
    std::vector<u8> b(STEP_HDR_SIZE, 0);
    std::memcpy(b.data(), "HISDATA5", 8);
    const u32 name_len = (u32)path.size() + 1;
    const u64 payload = STEP_HDR_SIZE + 2ull * name_len;
    put64(b, STEP_HDR_PAYLOAD_OFFSET, payload);
    std::memcpy(&b[STEP_HDR_UUID], UUID, 16);
    put64(b, STEP_HDR_STEP_ID, id);
    put64(b, STEP_HDR_PARENT_ID, parent);
    put64(b, STEP_HDR_SEQUENCE, (u64)seq);
    std::memcpy(&b[STEP_HDR_SESSION_TYPE], "mansave*", 8);
    std::memcpy(&b[STEP_HDR_TOOL_ID], tool, 8);
    std::memcpy(&b[STEP_HDR_NAME_LENGTH], &name_len, 4);
    b.resize(payload, 0);
    std::memcpy(&b[STEP_HDR_SIZE], path.c_str(), path.size() * 2);
    write_whole_file(folder + L"\\" + std::to_wstring(id) + L"." + std::to_wstring(parent) + L"." +
                         std::to_wstring(seq) + L".m.dat",
                     b);
}

struct Store {
    ScratchDir dir;
    Store() { history_store_set_root(dir.path().c_str()); }
    std::wstring folder(const wchar_t* name)
    {
        std::wstring f = dir.path() + L"\\" + name;
        CreateDirectoryW(f.c_str(), nullptr);
        return f;
    }
    void run_mark(u64 time)
    {
        std::vector<u8> b(8);
        put64(b, 0, time);
        write_whole_file(dir.path() + L"\\run.dat", b);
    }
    bool exists(const std::wstring& p) const { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
};

std::vector<std::wstring> names_in(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW((folder + L"\\*").c_str(), &d);
    if (f == INVALID_HANDLE_VALUE) return out;
    do
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    while (FindNextFileW(f, &d));
    FindClose(f);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// "run.dat" against each folder's "_info.dat": only a folder not closed and
// not older than the run mark asks; a later run mark asks nothing; info
// files of 1023 or 1025 bytes are ignored; without "run.dat" nothing is
// asked; the question's answer is the user's.
TEST(RecoveryCheck, RunMarkAgainstInfoFiles)
{
    struct Case {
        const char* what;
        bool run_mark;
        i64 run_offset; // run.dat time relative to the info time
        bool closed;
        size_t size;
        bool found;
        const wchar_t* point = L"2.1.0.a.dat"; // the folder's recovery point, if any
        bool removed = false;                  // the folder is deleted by the check
    };
    const Case cases[] = {
        {"not closed, written after the run began", true, -HOUR, false, 1024, true},
        {"not closed, same time", true, 0, false, 1024, true},
        {"a later run mark asks nothing", true, HOUR, false, 1024, false},
        {"closed normally", true, -HOUR, true, 1024, false},
        {"info of 1023 bytes", true, -HOUR, false, 1023, false},
        {"info of 1025 bytes", true, -HOUR, false, 1025, false},
        {"no run mark", false, 0, false, 1024, false},
        // A canvas killed before its recording started (selection steps held
        // back in memory): nothing can be restored, so nothing is asked and
        // the folder goes.
        {"not closed, no recovery point", true, -HOUR, false, 1024, false, nullptr, true},
        {"not closed, only a plain step", true, -HOUR, false, 1024, false, L"3.2.1.h.dat", true},
        {"not closed, only a saved point", true, -HOUR, false, 1024, false, L"3.2.1.m.dat", true},
        // Not the check's to delete: a closed folder, and one of a run that
        // was already answered.
        {"closed, no recovery point", true, -HOUR, true, 1024, false, nullptr, false},
        {"later run mark, no recovery point", true, HOUR, false, 1024, false, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        const u64 t = now_ft();
        Info i;
        i.closed = c.closed;
        i.time = t;
        i.size = c.size;
        const std::wstring folder = s.folder(L"20250101.101010.3");
        write_info(folder, i);
        if (c.point) write_whole_file(folder + L"\\" + c.point, {0});
        // A folder of another name is never looked at.
        Info other;
        other.closed = false;
        other.time = t;
        write_info(s.folder(L"not-a-history"), other);
        if (c.run_mark) s.run_mark(t + (u64)c.run_offset);
        EXPECT_EQ(c.found, recovery_aborted_work_found());
        int asked = 0;
        static bool answer;
        recovery_set_ask([](StringId text, StringId caption, u32 style) {
            EXPECT_EQ(RECOVERY_TEXT_DETECT, text);
            EXPECT_EQ(RECOVERY_TITLE_DETECT, caption);
            EXPECT_EQ(0x44u, style);
            return answer;
        });
        answer = true;
        EXPECT_EQ(c.found, recovery_check_at_startup());
        answer = false;
        EXPECT_FALSE(recovery_check_at_startup());
        recovery_set_ask(nullptr);
        EXPECT_EQ(c.removed, !s.exists(folder));
        (void)asked;
    }
}

// A folder whose history is still open in a running program (another
// instance on the same store, or one writing its first steps at that
// moment) is not the work of a killed run, whatever its closed mark and its
// files: neither the start-up check nor the list may delete it. Once its
// owner lets go of it, a folder without a recovery point goes as before.
TEST(RecoveryCheck, FolderOfARunningHistoryStays)
{
    struct Case {
        const char* what;
        std::vector<std::wstring> files; // beside the info file
        bool by_list;                    // the Recover Work list, else the start-up check
    };
    const Case cases[] = {
        {"no steps yet, start-up check", {}, false},
        {"no steps yet, list", {}, true},
        // A saved file names this folder: its steps and its saved point are
        // on disk, its first recovery point is still being written.
        {"steps and a saved point, start-up check", {L"3.2.1.h.dat", L"4.3.1.m.dat"}, false},
        {"steps and a saved point, list", {L"3.2.1.h.dat", L"4.3.1.m.dat"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store s;
        const wchar_t* name = L"20250101.101010.4";
        const std::wstring folder = s.folder(name);
        s.run_mark(now_ft() - (u64)HOUR);
        // The live owner: the info file opened and mapped as a running
        // history keeps it.
        CanvasHistory* live = history_create(false);
        ASSERT_NE(nullptr, live);
        wcscpy(live->folder, name);
        ASSERT_EQ(0u, history_info_create(live, 4, L"C:\\art\\live.nev2"));
        for (const std::wstring& f : c.files) write_whole_file(folder + L"\\" + f, {0});
        const std::vector<std::wstring> before = names_in(folder);
        auto look = [&] {
            if (!c.by_list) return (void)recovery_aborted_work_found();
            RecoveryList* list = recovery_list_create();
            ASSERT_NE(nullptr, list);
            recovery_list_free(&list);
        };
        look();
        EXPECT_EQ(before, names_in(folder)) << "a folder still in use lost its files";
        HistoryInfoRecord info;
        EXPECT_EQ(0u, history_info_read(name, &info)) << "the running history's info file is doomed";
        history_info_release(live);
        history_free(live);
        look();
        EXPECT_FALSE(s.exists(folder)) << "a killed run's folder with nothing to restore stayed";
    }
}

// States and protection of the listed documents; a damaged info file makes
// no entry; sorting by path keeps equal paths in their order.
TEST(RecoveryList, StatesProtectionAndSorting)
{
    Store s;
    const u64 t = now_ft();
    struct Doc {
        const wchar_t* folder;
        Info info;
        u8 state, protection;
    };
    std::vector<Doc> docs(7);
    docs[0] = {L"20250101.000000.1", {}, RECOVERY_STATE_SAVED, 2}; // own format saved at its newest step
    docs[0].info.save_step = 9, docs[0].info.save_newest = 8, docs[0].info.last_step = 8;
    docs[1] = {L"20250101.000000.2", {}, RECOVERY_STATE_UNSAVED, 1}; // changed after the save
    docs[1].info.save_step = 9, docs[1].info.save_newest = 8, docs[1].info.last_step = 12;
    docs[2] = {L"20250101.000000.3", {}, RECOVERY_STATE_SAVED, 0}; // only exported
    docs[2].info.path = L"C:\\art\\a.png";
    docs[2].info.save_step = 9, docs[2].info.save_newest = 8, docs[2].info.last_step = 8;
    docs[3] = {L"20250101.000000.4", {}, RECOVERY_STATE_ABORTED, 2}; // the run ended abnormally
    docs[3].info.closed = false;
    docs[3].info.last_step = 5;
    docs[3].info.save_newest = 4;
    docs[4] = {L"20250101.000000.5", {}, RECOVERY_STATE_UNSAVED, 0}; // never saved, same path as 0
    docs[4].info.last_step = 3;
    docs[4].info.save_newest = 0;
    docs[5] = {L"20250101.000000.6", {}, 0, 0}; // damaged: no entry
    docs[5].info.size = 1025;
    // Killed before its recording started: a step held back in memory, only
    // the folder and its info file on disk; no entry, and the folder goes.
    docs[6] = {L"20250101.000000.7", {}, 0, 0};
    docs[6].info.closed = false;
    for (size_t k = 0; k < docs.size(); k++) {
        docs[k].info.time = t - (u64)k * (u64)HOUR;
        write_info(s.folder(docs[k].folder), docs[k].info);
    }
    // The aborted document that can come back has its recovery point.
    touch(s.dir.path() + L"\\" + docs[3].folder, 2, 1, 0, L'a');
    const std::wstring killed_early = s.dir.path() + L"\\" + docs[6].folder;
    recovery_sort_mode = 0;
    RecoveryList* list = recovery_list_create();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(5u, list->count);
    EXPECT_FALSE(s.exists(killed_early)) << "a folder with nothing to restore was kept";
    u32 position = 0;
    for (RecoveryEntry* e = list->first; e; e = e->next, position++) {
        EXPECT_EQ(position, e->position);
        const Doc* d = nullptr;
        for (const Doc& x : docs)
            if (wcscmp(x.folder, e->folder) == 0) d = &x;
        ASSERT_NE(nullptr, d);
        SCOPED_TRACE(std::string(d->folder, d->folder + wcslen(d->folder)));
        EXPECT_EQ(d->state, e->state);
        EXPECT_EQ(d->protection, e->protection);
        EXPECT_EQ(0, wcscmp(d->info.path.c_str(), e->path));
        EXPECT_EQ(0, std::memcmp(UUID, e->uuid, 16));
    }
    // By last-write time: the oldest first.
    recovery_sort_mode = 1;
    recovery_list_sort(list);
    recovery_list_number(list);
    EXPECT_STREQ(L"20250101.000000.5", list->first->folder);
    EXPECT_STREQ(L"20250101.000000.1", list->last->folder);
    // By path: the four equal paths keep their previous order (oldest
    // write first).
    recovery_sort_mode = 2;
    recovery_list_sort(list);
    std::vector<std::wstring> order;
    for (RecoveryEntry* e = list->first; e; e = e->next) order.push_back(e->folder);
    const std::vector<std::wstring> want = {L"20250101.000000.5", L"20250101.000000.4", L"20250101.000000.2",
                                            L"20250101.000000.1", L"20250101.000000.3"};
    EXPECT_EQ(want, order);
    // Deleting an entry removes its folder and everything in it.
    RecoveryEntry* doomed = list->first;
    const std::wstring doomed_path = s.dir.path() + L"\\" + doomed->folder;
    recovery_entry_delete(&doomed);
    EXPECT_EQ(nullptr, doomed);
    EXPECT_EQ(4u, list->count);
    EXPECT_FALSE(s.exists(doomed_path));
    recovery_sort_mode = 0;
    recovery_list_free(&list);
    EXPECT_EQ(nullptr, list);
}

namespace {

// Steps 3 to 7 in a line after the first recovery point 2, the recovery
// point 8 after step 7; a branch: step 9 made after undoing to step 5; an
// own-format saved point 10 at step 9 whose file no longer carries the
// history, and an image export 11 at step 7.
std::wstring tree_folder(Store& s)
{
    std::wstring f = s.folder(L"20250101.000000.9");
    Info i;
    write_info(f, i);
    touch(f, 2, 0, 0, L'a');
    for (u64 id = 3; id <= 7; id++) touch(f, id, id == 3 ? 0 : id - 1, (i64)id - 3, L'h');
    touch(f, 8, 7, 5, L'a');
    touch(f, 9, 5, 3, L'h');
    write_saved_point(f, 10, 9, 4, "nev2****", L"C:\\art\\gone.nev2");
    write_saved_point(f, 11, 7, 5, "png*****", L"C:\\art\\a.png");
    return f;
}

struct Model {
    CanvasHistory* index = nullptr;
    HistoryListModel* m = nullptr;
    explicit Model(const wchar_t* folder)
    {
        history_set_saved_file_match([](const wchar_t* path, const wchar_t*, const u8*, u64) {
            return wcsstr(path, L"gone") == nullptr;
        });
        EXPECT_EQ(0u, history_folder_index_for_display(&index, folder));
        if (index) {
            EXPECT_EQ(0u, history_list_build(index, &m));
        }
    }
    ~Model()
    {
        history_list_free(&m);
        history_index_free(&index);
        history_set_saved_file_match(nullptr);
    }
    // The (row, column) of the cell of a step id and kind; row -1 when none.
    std::pair<i32, i32> find(u64 id, u8 kind)
    {
        for (auto* r = (HistoryListRow*)m->rows.first; r; r = r->next)
            for (u32 c = 0; c < r->cell_count; c++)
                if (r->cells[c].kind == kind && r->cells[c].step_id == id) return {(i32)r->index, (i32)c};
        return {-1, -1};
    }
};

} // namespace

// Five steps in a row and a recovery point fold into one step cell with the
// count 5 right below the point; the branch forks from column 0 with a
// connector; an orphan saved point and a step cell cannot be selected; the
// default choice is the newest branch's path with its newest recovery point.
TEST(HistoryListModel, FoldsForksAndSelection)
{
    Store s;
    tree_folder(s);
    Model t(L"20250101.000000.9");
    ASSERT_NE(nullptr, t.m);
    EXPECT_EQ(2u, t.m->branch_count);
    // Branch of the newest step (9) is column 0 (with 5, 4 and 3); the older
    // line after the fork (6, 7) is column 1.
    auto step9 = t.find(9, 1);
    ASSERT_GE(step9.first, 0);
    EXPECT_EQ(0, step9.second);
    auto step7 = t.find(7, 1);
    ASSERT_GE(step7.first, 0);
    EXPECT_EQ(1, step7.second);
    auto step5 = t.find(5, 1);
    ASSERT_GE(step5.first, 0);
    EXPECT_EQ(3u, history_list_cell_at(t.m, (u32)step5.first, 0)->count) << "steps 3, 4 and 5 folded";
    EXPECT_EQ(-1, t.find(4, 1).first);
    auto point8 = t.find(8, 2);
    ASSERT_GE(point8.first, 0);
    EXPECT_EQ(step7.first + 1, point8.first) << "the point's cell right above step 7";
    // The fork: step 6 starts column 1 from column 0, with a connector to
    // the cell of column 0 in its row.
    auto step6 = t.find(6, 1);
    ASSERT_GE(step6.first, 0);
    HistoryListCell* fork = history_list_cell_at(t.m, (u32)step6.first, 1);
    EXPECT_EQ(CELL_FORK, fork->flags & CELL_FORK);
    EXPECT_EQ(0x80000000u, fork->fork);
    EXPECT_EQ(1, fork->connector);
    HistoryListCell* across = history_list_cell_at(t.m, (u32)step6.first, 0);
    ASSERT_NE(nullptr, across);
    EXPECT_TRUE(across->flags & CELL_LINE_RIGHT);
    // Saved points: the orphan carries bit 7, the export its file type.
    auto orphan = t.find(10, 3);
    ASSERT_GE(orphan.first, 0);
    EXPECT_TRUE(history_list_cell_at(t.m, (u32)orphan.first, orphan.second)->flags & CELL_ORPHAN);
    auto png = t.find(11, 4);
    ASSERT_GE(png.first, 0);
    EXPECT_EQ(7, history_list_cell_at(t.m, (u32)png.first, png.second)->file_type);
    // The default: column 0's path, restored from the first recovery point
    // (the only one on that path).
    EXPECT_EQ(2u, t.m->base_id);
    EXPECT_EQ(2u, t.m->selected_id);
    const u64 base = t.m->base_id, chosen = t.m->selected_id;
    // Neither the orphan nor a step cell changes anything.
    history_list_select(t.m, history_list_row_at(t.m, (u32)orphan.first), orphan.second);
    history_list_select(t.m, history_list_row_at(t.m, (u32)step9.first), 0);
    EXPECT_EQ(base, t.m->base_id);
    EXPECT_EQ(chosen, t.m->selected_id);
    // The recovery point of the other branch: its path, restored from it.
    history_list_select(t.m, history_list_row_at(t.m, (u32)point8.first), point8.second);
    EXPECT_EQ(8u, t.m->base_id);
    EXPECT_EQ(8u, t.m->selected_id);
    EXPECT_EQ(CELL_SELF, history_list_cell_at(t.m, (u32)point8.first, 1)->highlight & CELL_SELF);
    EXPECT_EQ(0, history_list_cell_at(t.m, (u32)step9.first, 0)->highlight & CELL_SELF);
    EXPECT_EQ(CELL_SELF, history_list_cell_at(t.m, (u32)step5.first, 0)->highlight & CELL_SELF)
        << "the path goes on below the fork in column 0";
}

// A straight line: one branch of column 0 whose oldest member is the
// placeholder for the parent of the oldest step; five steps and a point
// fold into one cell with the count 5 below the point's cell.
TEST(HistoryListModel, FiveStepsAndAPointFoldToOneCell)
{
    Store s;
    std::wstring f = s.folder(L"20250101.000000.8");
    write_info(f, Info{});
    touch(f, 2, 0, 0, L'a');
    for (u64 id = 3; id <= 7; id++) touch(f, id, id == 3 ? 0 : id - 1, (i64)id - 3, L'h');
    touch(f, 8, 7, 5, L'a');
    Model t(L"20250101.000000.8");
    ASSERT_NE(nullptr, t.m);
    EXPECT_EQ(1u, t.m->branch_count);
    auto* head = (HistorySession*)t.index->branch_nodes.first;
    EXPECT_EQ((u32)NODE_PLACEHOLDER, history_branch_oldest(head)->node_kind);
    auto cell = t.find(7, 1);
    ASSERT_GE(cell.first, 0);
    EXPECT_EQ(5u, history_list_cell_at(t.m, (u32)cell.first, 0)->count);
    for (u64 id = 3; id <= 6; id++) EXPECT_EQ(-1, t.find(id, 1).first) << "folded away";
    EXPECT_EQ(cell.first + 1, t.find(8, 2).first);
    EXPECT_EQ(cell.first - 1, t.find(2, 2).first);
}

// Undo and new work leave two branches; a branch that reaches no recovery
// point is dropped, and only such a branch.
TEST(HistoryStepTree, BranchesWithoutRecoveryPointsAreDropped)
{
    struct Case { bool old_point, new_point; u32 branches; };
    for (Case c : {Case{false, false, 0}, Case{true, false, 1}, Case{true, true, 2}}) {
        SCOPED_TRACE(testing::Message() << c.old_point << c.new_point);
        Store s;
        std::wstring f = s.folder(L"20250101.000000.7");
        write_info(f, Info{});
        for (u64 id = 3; id <= 6; id++) touch(f, id, id == 3 ? 0 : id - 1, (i64)id - 3, L'h');
        touch(f, 7, 4, 2, L'h'); // after undoing steps 5 and 6
        // A folder needs one recovery point to be indexed at all; one whose
        // parent is no step stays outside the tree.
        touch(f, 90, 1000, 0, L'a');
        if (c.old_point) touch(f, 20, 6, 4, L'a');
        if (c.new_point) touch(f, 21, 7, 3, L'a');
        CanvasHistory* x = nullptr;
        ASSERT_EQ(0u, history_folder_index_for_display(&x, L"20250101.000000.7"));
        EXPECT_EQ(2u, history_index_branch_count(x));
        history_branches_merge(x);
        EXPECT_EQ(c.branches, history_index_branch_count(x));
        history_index_free(&x);
    }
}

// A thumbnail file of exactly 112 + width x height x 4 bytes is read; one
// byte less, a file of 113 bytes and a newer version are refused.
TEST(HistoryThumbnail, ReaderChecksSizeAndVersion)
{
    Store s;
    const std::wstring p = s.dir.path() + L"\\t.dat";
    auto make = [&](u32 w, u32 h, const char* magic, i64 delta) {
        std::vector<u8> b(112 + (size_t)w * h * 4, 0);
        std::memcpy(b.data(), magic, 8);
        b[108] = (u8)w, b[109] = (u8)(w >> 8), b[110] = (u8)h, b[111] = (u8)(h >> 8);
        for (size_t i = 112; i < b.size(); i++) b[i] = (u8)(i * 7);
        b.resize((size_t)((i64)b.size() + delta));
        write_whole_file(p, b);
        return b;
    };
    HistoryImage* im = nullptr;
    auto b = make(191, 150, "HISDATA5", 0);
    ASSERT_EQ(0u, history_thumbnail_read(p.c_str(), &im));
    ASSERT_NE(nullptr, im);
    EXPECT_EQ(191u, im->width);
    EXPECT_EQ(150u, im->height);
    EXPECT_EQ(0, std::memcmp(im->pixels, &b[112], 191 * 150 * 4));
    history_image_release(&im);
    make(191, 150, "HISDATA5", -1);
    EXPECT_EQ(HISTORY_ERR_DATA, history_thumbnail_read(p.c_str(), &im));
    make(0, 0, "HISDATA5", 1); // 113 bytes
    EXPECT_EQ(HISTORY_ERR_DATA, history_thumbnail_read(p.c_str(), &im));
    make(4, 4, "HISDATA6", 0);
    EXPECT_EQ(HISTORY_ERR_NEWER_VERSION, history_thumbnail_read(p.c_str(), &im));
    make(4, 4, "HISDATA4", 0);
    EXPECT_EQ(0u, history_thumbnail_read(p.c_str(), &im));
    history_image_release(&im);
    EXPECT_EQ(nullptr, im);
}

// A closed folder whose last step is 80 hours old goes at exit under a keep
// period of 72 hours; one whose newest step is 10 hours old keeps its two
// newest recovery points and the steps after them, and loses the older
// steps, points and the parts only those points named; a folder of a run that
// ended abnormally and any folder under a zero or negative period stay.
TEST(HistoryExpiry, BranchesKeepTheirTwoNewestRecoveryPoints)
{
    const u64 now = now_ft();
    for (i32 keepper : {72, 0, -3}) {
        SCOPED_TRACE(keepper);
        Store s;
        // All old.
        std::wstring old = s.folder(L"20250101.000000.1");
        write_info(old, Info{});
        touch(old, 2, 0, 0, L'a', 90);
        touch(old, 3, 0, 0, L'h', 85);
        touch(old, 4, 3, 1, L'h', 80);
        // Young at its end: points 2 (old), 5 (old) and 8 (young).
        std::wstring young = s.folder(L"20250101.000000.2");
        write_info(young, Info{});
        touch(young, 2, 0, 0, L'a', 200);
        touch(young, 3, 0, 0, L'h', 190);
        touch(young, 4, 3, 1, L'h', 180);
        touch(young, 5, 4, 2, L'a', 170);
        touch(young, 6, 4, 2, L'h', 160);
        touch(young, 7, 6, 3, L'h', 150);
        touch(young, 8, 7, 4, L'a', 12);
        touch(young, 9, 7, 4, L'h', 10);
        // The same, but its run ended abnormally.
        std::wstring aborted = s.folder(L"20250101.000000.3");
        Info open;
        open.closed = false;
        write_info(aborted, open);
        touch(aborted, 2, 0, 0, L'a', 90);
        touch(aborted, 3, 0, 0, L'h', 85);
        HistorySettings settings = {1, 1, keepper};
        history_set_settings(&settings);
        history_expire_folders();
        history_set_settings(nullptr);
        const bool expires = keepper > 0;
        EXPECT_EQ(expires, !s.exists(old));
        EXPECT_TRUE(s.exists(aborted + L"\\3.0.0.h.dat"));
        const auto left = names_in(young);
        if (expires) {
            // Kept: point 8 and step 9 after it, point 5 and steps 6, 7
            // between; step 4, one node past point 5, and everything older
            // goes.
            const std::vector<std::wstring> want = {L"5.4.2.a.dat", L"6.4.2.h.dat", L"7.6.3.h.dat",
                                                    L"8.7.4.a.dat", L"9.7.4.h.dat", L"_info.dat"};
            EXPECT_EQ(want, left);
        } else {
            EXPECT_EQ(9u, left.size());
        }
    }
    (void)now;
}

// The dialog's control is laid out from the history list's skin part, and
// the entry's step tree becomes its item source (none for an open document).
TEST(HistoryListModel, ControlTakesTheSkinValuesAndTheEntrysTree)
{
    static i32 got[6];
    static void* source;
    static int redraws;
    static const RecoveryListUi ui = {
        [](void*, HistoryListModel* m) { source = m; },
        [](void*) { redraws++; },
        [](void*, i32 n) { got[0] = n; },
        [](void*, i32 h, i32 v) { got[1] = h, got[2] = v; },
        [](void*, i32 w, i32 h) { got[3] = w, got[4] = h; },
        [](void*, u32 part, u32 i) { return part == 0x20017u ? (i32)(10 + i) : -1; },
    };
    recovery_set_list_ui(&ui);
    Store s;
    tree_folder(s);
    RecoveryList* list = recovery_list_create();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, list->count);
    recovery_entry_show_steps(nullptr, list->first, nullptr);
    ASSERT_NE(nullptr, list->first->steps);
    EXPECT_EQ(list->first->steps, source);
    EXPECT_EQ(1, redraws);
    history_list_setup_control(nullptr, list->first->steps, nullptr);
    EXPECT_EQ(1, got[0]);
    EXPECT_EQ(11, got[1]);
    EXPECT_EQ(12, got[2]);
    EXPECT_EQ(10, got[3]);
    EXPECT_EQ(13, list->first->steps->layout[0]);
    EXPECT_EQ(15, list->first->steps->layout[2]);
    recovery_list_free(&list);
    recovery_set_list_ui(nullptr);
}
