// Recovery points and restore: a point shares every part of the previous
// point whose layer did not change; a canvas rebuilt from its folder and
// redone to its last step is identical to the canvas that wrote it, also
// after a child process was killed after N steps or inside a step file's
// write; the whole chain stays undoable; damaged folders are refused without
// losing a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/tilework.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/tests/quiet_log.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/history_api.h"
#include "history/rcvindex.h"
#include "history/rcvlist.h"
#include "history/rcvpoint.h"
#include "history/stepfile.h"
#include "history/store.h"
#include "history/tiles.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/recovery_fixture.h"
#include "history/tests/support/layertree_state.h"
#include "foundation/tests/watchdog.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct Recovery : ::testing::Test {
    void SetUp() override { recovery_fixture_set_up(); }
    void TearDown() override { recovery_fixture_tear_down(); }
};

// A canvas of raster layers (the first made with the canvas).
Canvas* make_canvas(int layers)
{
    CanvasCreateParams p = {};
    p.format.width = 200;
    p.format.height = 150;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    for (int i = 1; c && i < layers; i++) {
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_NORM;
        Layer* l = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
        if (!l) return c;
        canvas_layer_insert(c, nullptr, l);
    }
    return c;
}

std::vector<Layer*> layers_of(Canvas* c)
{
    std::vector<Layer*> out;
    for (Layer* l = c->layers.first; l; l = l->next) out.push_back(l);
    return out;
}

void paint_step(Canvas* c, Layer* l, const std::vector<TileWrite>& writes) { histtest_paint_step(c, 2, l, writes); }

// One step around a layer operation.
int lo_step_plain(Canvas* c, const std::function<void()>& op, u32 session_type = 20)
{
    history_begin_session(c, session_type, 0);
    op();
    return history_end_session(c);
}

// What the idle pass and the background thread would do between steps.
void settle(Canvas* c) { recovery_settle(c); }

std::vector<TileWrite> writes_of(u64 seed, int k) { return histtest_random_writes(seed * 7919 + (u64)k, 0, 0, 7, 5, 3 + k % 9); }

// The canvas content that matters for a restore: every layer's id, type,
// visibility, name, attributes and tiles.
struct CanvasImage {
    std::vector<u32> ids;
    std::vector<std::wstring> names;
    std::vector<std::vector<i32>> attrs;
    std::vector<std::vector<u64>> tiles;
    bool operator==(const CanvasImage& o) const
    {
        return ids == o.ids && names == o.names && attrs == o.attrs && tiles == o.tiles;
    }
};

CanvasImage image_of(Canvas* c)
{
    canvas_flush_dirty_layers(c);
    CanvasImage m;
    for (Layer* l : layers_of(c)) {
        m.ids.push_back(l->id);
        m.names.push_back(l->name_base ? l->name_base : L"");
        m.attrs.push_back(std::vector<i32>(l->attrs, l->attrs + 9));
        m.attrs.back().push_back(l->visible);
        m.tiles.push_back(histtest_tiles(l));
    }
    if (c->selection_layer) m.tiles.push_back(histtest_tiles(c->selection_layer));
    return m;
}

void free_canvas(Canvas* c)
{
    if (!c) return;
    if (CanvasHistory* h = c->history) {
        history_flush_and_close(h, false);
        history_close_info(h);
        history_free(h);
        c->history = nullptr;
    }
    canvas_destroy(&c);
}

std::vector<std::wstring> files_in(const std::wstring& folder)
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

int count_kind(const std::vector<std::wstring>& files, const wchar_t* suffix)
{
    int n = 0;
    for (const auto& f : files)
        if (f.size() > 6 && f.compare(f.size() - 6, 6, suffix) == 0) n++;
    return n;
}

// The restore a user asks for after a crash: from the newest recovery point
// (or the oldest) to the newest step of the folder, with the automatic redo.
ErrorCode restore_newest(const wchar_t* folder, Canvas** out, bool redo = true, bool oldest_point = false)
{
    *out = nullptr;
    CanvasHistory* index = nullptr;
    ErrorCode e = history_folder_index_for_display(&index, folder);
    if (e) return e;
    RecoveryJob job = {};
    wcscpy(job.folder, folder);
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = ((HistorySession*)(oldest_point ? index->scan_recovery_points.first
                                                   : index->scan_recovery_points.last))->step_id;
    auto* newest = (HistorySession*)index->scan_steps.last;
    job.target_id = newest ? newest->step_id : 0;
    job.auto_redo = redo;
    job.path = L"";
    history_index_free(&index);
    e = recovery_load_job(&job);
    if (e) return e;
    *out = job.canvas;
    if (redo) return recovery_auto_redo_run(job.canvas, nullptr, nullptr);
    return 0;
}

std::wstring only_folder(const std::wstring& root)
{
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW((root + L"\\*").c_str(), &d);
    std::wstring name;
    if (f == INVALID_HANDLE_VALUE) return name;
    do
        if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && d.cFileName[0] != L'.') name = d.cFileName;
    while (FindNextFileW(f, &d));
    FindClose(f);
    return name;
}

// The file name of a step ("h") or of the thumbnail named by it ("t").
std::wstring file_of(const HistorySession* s, const wchar_t* kind)
{
    return std::to_wstring(s->step_id) + L"." + std::to_wstring(s->parent_id) + L"." + std::to_wstring(s->sequence) +
           L"." + kind + L".dat";
}

// A new recovery point as the step queueing begins one.
HistorySession* begin_point(Canvas* c)
{
    HistorySession* p = history_session_create(c->history, HST_RCVPOINT);
    if (!p || recovery_point_begin(c, &p)) return nullptr;
    StepList::append(&c->history->recovery_points, p);
    return p;
}

} // namespace

// With twenty layers and one of them changed, the next point makes exactly
// one new part (the changed layer's content); the other parts are the first
// point's, one more reference each, and exactly one new "c" file is written.
TEST_F(Recovery, UnchangedLayersShareThePreviousPointsParts)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(20);
    ASSERT_NE(nullptr, c);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    HistorySession* first = (HistorySession*)c->history->recovery_points.first;
    ASSERT_NE(nullptr, first);
    std::vector<Layer*> ls = layers_of(c);
    ASSERT_EQ(20u, ls.size());
    paint_step(c, ls[3], writes_of(1, 0));
    settle(c);
    EXPECT_EQ(nullptr, recovery_point_building(c));
    ASSERT_EQ(21u, recovery_point_part_count(first)); // the selection and 20 layers
    const std::wstring folder = dir.path() + L"\\" + c->history->folder;
    const auto at_first = files_in(folder);
    EXPECT_EQ(21, count_kind(at_first, L".p.dat"));
    EXPECT_EQ(21, count_kind(at_first, L".c.dat"));
    // The first point holds layer 3 as it was before its step.
    HistorySession* second = begin_point(c);
    ASSERT_NE(nullptr, second);
    settle(c);
    paint_step(c, ls[11], writes_of(1, 1));
    settle(c);
    HistorySession* third = begin_point(c);
    ASSERT_NE(nullptr, third);
    settle(c);
    ASSERT_EQ(21u, recovery_point_part_count(third));
    int made = 0;
    for (u32 i = 0; i < 21; i++) {
        RecoveryPointPart* p = recovery_point_part_at(third, i);
        RecoveryPointPart* q = recovery_point_part_at(second, i);
        ASSERT_EQ(q->layer_id, p->layer_id);
        made += p->new_props + p->new_content;
        EXPECT_EQ(q->props, p->props);
        if (p->layer_id == ls[11]->id) {
            EXPECT_EQ(1, p->new_content);
            EXPECT_NE(q->content, p->content);
        } else {
            EXPECT_EQ(q->content, p->content);
        }
    }
    EXPECT_EQ(1, made);
    const auto after = files_in(folder);
    EXPECT_EQ(21, count_kind(after, L".p.dat"));
    EXPECT_EQ(23, count_kind(after, L".c.dat")); // layer 3 for the second point, layer 11 for the third
    EXPECT_EQ(3, count_kind(after, L".a.dat"));
    history_close_for_document(c->history);
    canvas_destroy(&c);
}

// Painting a layer whose entry is still pending fills that entry from the
// layer's old content first: the point holds the canvas as it was when the
// point began, not as it is when the idle pass reaches the layer.
TEST_F(Recovery, PendingEntryIsTakenBeforeTheLayerChanges)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(3);
    std::vector<Layer*> ls = layers_of(c);
    for (int k = 0; k < 3; k++) histtest_paint(c, ls[k], nullptr, writes_of(9, k));
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    const CanvasImage at_point = image_of(c);
    // The brush path: the rectangle is captured when the action finishes.
    history_begin_session(c, HST_BRUSH, 0);
    HistoryAction* a = history_add_action(c, ls[1], HAT_BRUSH);
    histtest_paint(c, ls[1], a, writes_of(10, 1));
    history_finish_brush_action(a, c, ls[1]);
    ASSERT_EQ(history_end_session(c), 1);
    // The pixel-operation path: the entry is filled before the action.
    paint_step(c, ls[2], writes_of(10, 2));
    const CanvasImage painted = image_of(c);
    settle(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(folder.c_str(), &r, false));
    EXPECT_TRUE(image_of(r) == at_point) << "the point holds the canvas as it began";
    ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_TRUE(image_of(r) == painted);
    free_canvas(r);
}

// A restored canvas redone to the newest step equals the canvas that wrote
// the folder; every step of the chain can then be undone, down to the state
// before the first step, and redone again.
TEST_F(Recovery, RestoreAndRedoGivesTheWrittenCanvasAndTheChainStaysUndoable)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(3);
    HistoryOpenParams op = {c, L"C:\\art\\a.nev2", L"a.nev2", 1};
    std::vector<Layer*> ls = layers_of(c);
    layer_set_name(ls[1], L"ink", 2);
    ls[2]->attrs[LAYER_ATTR_OPAC] = 55;
    ls[2]->visible = 0;
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    std::vector<CanvasImage> states = {image_of(c)};
    for (int k = 0; k < 6; k++) {
        paint_step(c, ls[k % 3], writes_of(2, k));
        settle(c);
        states.push_back(image_of(c));
    }
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(folder.c_str(), &r));
    ASSERT_NE(nullptr, r);
    EXPECT_TRUE(image_of(r) == states.back());
    EXPECT_EQ(0, r->history->restoring);
    for (int k = 5; k >= 0; k--) {
        history_undo_step(r);
        canvas_freetds(r);
        ASSERT_TRUE(image_of(r) == states[k]) << "undo to " << k;
    }
    while (history_redo_next(r)) canvas_freetds(r);
    EXPECT_TRUE(image_of(r) == states.back());
    // New work continues the restored history in the same folder.
    const u64 last = r->history->last_step_id;
    paint_step(r, layers_of(r)[0], writes_of(3, 0));
    EXPECT_GT(((HistorySession*)r->history->steps.last)->step_id, last);
    settle(r);
    EXPECT_STREQ(folder.c_str(), r->history->folder);
    free_canvas(r);
}

// Every file of a real folder cut short, emptied, grown or with one byte
// changed: the restore either succeeds with the written canvas or refuses
// the folder with an error; it never crashes and never deletes a file.
TEST_F(Recovery, MutatedFolderIsRefusedWithoutLosingAFile)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    for (int k = 0; k < 3; k++) {
        paint_step(c, layers_of(c)[k % 2], writes_of(4, k));
        settle(c);
    }
    const CanvasImage written = image_of(c);
    const std::wstring name = c->history->folder;
    const std::wstring folder = dir.path() + L"\\" + name;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    const auto files = files_in(folder);
    std::map<std::wstring, std::vector<u8>> original;
    for (const auto& f : files) original[f] = read_whole_file(folder + L"\\" + f);
    int refused = 0, restored = 0;
    for (const auto& f : files) {
        const std::vector<u8>& bytes = original[f];
        std::vector<std::vector<u8>> mutations = {{}, std::vector<u8>(bytes.begin(), bytes.begin() + bytes.size() / 2)};
        auto grown = bytes;
        grown.resize(bytes.size() + 3000, 0xAB);
        mutations.push_back(grown);
        for (size_t at : {size_t(0), size_t(9), size_t(20), size_t(60), size_t(90), bytes.size() / 2, bytes.size() - 1}) {
            if (at >= bytes.size()) continue;
            auto m = bytes;
            m[at] ^= 0x5A;
            mutations.push_back(m);
        }
        for (const auto& m : mutations) {
            write_whole_file(folder + L"\\" + f, m);
            Canvas* r = nullptr;
            ErrorCode e = restore_newest(name.c_str(), &r);
            if (e == 0) {
                // Step files carry no checksum: a byte changed inside a tile
                // code can give other pixels, but the canvas is whole.
                restored++;
                EXPECT_EQ(written.ids, image_of(r).ids);
            } else {
                // Refused, or restored and then stopped by a step that cannot
                // be read back: the canvas stays at the last whole step.
                refused++;
            }
            free_canvas(r);
            EXPECT_EQ(files, files_in(folder)) << "mutated " << std::string(f.begin(), f.end());
            write_whole_file(folder + L"\\" + f, original[f]);
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(restored, 0);
    // The untouched folder still restores to the written canvas.
    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(name.c_str(), &r));
    EXPECT_TRUE(image_of(r) == written);
    free_canvas(r);
}

namespace {

void write_marker(const std::wstring& path, const std::string& text)
{
    const std::wstring tmp = path + L".new";
    HANDLE f = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD done = 0;
    WriteFile(f, text.data(), (DWORD)text.size(), &done, nullptr);
    CloseHandle(f);
    // The parent polls the marker; while it holds the file open the replace
    // fails with a sharing violation, and a lost last marker left the parent
    // waiting for a progress that had long been made.
    for (int i = 0; i < 6000 && !MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING); i++) Sleep(5);
}

std::string read_marker(const std::wstring& path)
{
    std::vector<u8> b = read_whole_file(path);
    return std::string(b.begin(), b.end());
}

// The steps of the killed document: step k paints layer k % 3.
void paint_child_step(Canvas* c, int k) { paint_step(c, layers_of(c)[k % 3], writes_of(77, k)); }

Canvas* model_after(int steps)
{
    Canvas* m = make_canvas(3);
    for (int k = 0; k < steps; k++) histtest_paint(m, layers_of(m)[k % 3], nullptr, writes_of(77, k));
    return m;
}

} // namespace

// The child side of the crash test, run only by the test below: paints its
// steps, lets each reach its file, reports progress, and waits to be killed;
// with a torn write the next step's file write stops at that write.
TEST_F(Recovery, DISABLED_ChildPaintsUntilKilled)
{
    const char* v = std::getenv("NEV_RCV_CHILD");
    if (!v) GTEST_SKIP();
    std::string arg = v;
    const size_t a = arg.find('|'), b = arg.rfind('|');
    const std::string root8 = arg.substr(0, a);
    const int steps = std::atoi(arg.substr(a + 1, b - a - 1).c_str());
    const int torn = std::atoi(arg.substr(b + 1).c_str());
    const std::wstring root(root8.begin(), root8.end());
    history_store_set_root((root + L"\\hisdata").c_str());
    history_set_step_write_buffer(512); // many writes per step file
    Canvas* c = make_canvas(3);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    for (int k = 0; k < steps; k++) {
        paint_child_step(c, k);
        settle(c);
        write_marker(root + L"\\progress", std::to_string(k + 1));
    }
    if (torn) {
        FileOsFault fault = {FILEOS_FAULT_FAIL, (u32)torn, ERROR_DISK_FULL, 0, L".tmp"};
        fileos_fault_arm(&fault);
        // A step over the whole canvas: its file takes many writes.
        paint_step(c, layers_of(c)[steps % 3], histtest_random_writes(99, 0, 0, 7, 5, 60));
        settle(c);
        auto* last = (HistorySession*)c->history->steps.last;
        write_marker(root + L"\\progress",
                     std::to_string(steps) + (last->write_state == STEP_WRITE_DONE ? " whole" : " torn"));
    }
    Sleep(INFINITE);
}

// A child process killed with TerminateProcess after N whole steps (and,
// for some, inside the write of the next step's file): the restore from its
// recovery point with the automatic redo gives, byte for byte, the canvas of
// its last whole step, and the start-up check finds the aborted work.
TEST_F(Recovery, KilledProcessRestoresToItsLastWholeStep)
{
    struct Case { int steps, torn; };
    const char* more = std::getenv("NEV_STRESS_STEPS");
    std::vector<Case> cases = {{1, 0}, {9, 0}, {3, 1}, {5, 4}, {2, 3}};
    if (more && std::atoi(more) > 0) cases.push_back({std::atoi(more), 5});
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.steps << " steps, torn write " << k.torn);
        ScratchDir dir;
        const std::string root8(dir.path().begin(), dir.path().end());
        const std::string env_value = root8 + "|" + std::to_string(k.steps) + "|" + std::to_string(k.torn);
        SetEnvironmentVariableA("NEV_RCV_CHILD", env_value.c_str());
        std::wstring cmd = std::wstring(L"\"") + exe +
                           L"\" --gtest_filter=Recovery.DISABLED_ChildPaintsUntilKilled --gtest_also_run_disabled_tests";
        STARTUPINFOW si = {sizeof(si)};
        PROCESS_INFORMATION pi = {};
        ASSERT_TRUE(CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
        SetEnvironmentVariableA("NEV_RCV_CHILD", nullptr);
        const std::string want = std::to_string(k.steps) + (k.torn ? " torn" : "");
        const std::wstring marker = dir.path() + L"\\progress";
        std::string got;
        // Up to two minutes: on a loaded machine the child can take long
        // to paint its steps; the loop ends as soon as it reports.
        for (int i = 0; i < 12000 && got != want && got.find("whole") == std::string::npos; i++) {
            if (WaitForSingleObject(pi.hProcess, 10) == WAIT_OBJECT_0) break;
            got = read_marker(marker);
        }

        TerminateProcess(pi.hProcess, 9);
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // A torn write that did not report in time was killed during (or
        // before) the failing write: the folder must restore to N steps all
        // the same. A step that came out whole means the write point was
        // never reached.
        if (k.torn && got == std::to_string(k.steps)) got = want;
        ASSERT_EQ(want, got) << "the child did not reach its point";

        history_store_set_root((dir.path() + L"\\hisdata").c_str());
        const std::wstring folder = only_folder(dir.path() + L"\\hisdata");
        ASSERT_FALSE(folder.empty());
        FILETIME run;
        EXPECT_EQ(0u, history_run_mark_read(history_store_root(), &run)) << "the run did not end normally";
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(folder.c_str(), &info));
        EXPECT_EQ(0, info.closed);
        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore_newest(folder.c_str(), &r));
        Canvas* m = model_after(k.steps);
        EXPECT_TRUE(image_of(r) == image_of(m));
        canvas_destroy(&m);
        free_canvas(r);
    }
}

// Closing with wait returns only when every step, the recovery point with
// its parts and the closing thumbnail are on disk, written by the background
// thread.
TEST_F(Recovery, CloseWithWaitLeavesEveryStepAndTheThumbnailWritten)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    ASSERT_EQ(0, bgtask_start());
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    std::vector<std::wstring> want;
    for (int k = 0; k < 5; k++) {
        paint_step(c, layers_of(c)[k % 2], writes_of(6, k));
        canvas_flush_dirty_layers(c);
        want.push_back(file_of((HistorySession*)c->history->steps.last, L"h"));
    }
    HistorySession* last = (HistorySession*)c->history->steps.last;
    const std::wstring thumb = file_of(last, L"t");
    const u64 last_step = last->step_id; // the close frees the steps
    const std::wstring folder = dir.path() + L"\\" + c->history->folder;
    history_close_for_document(c->history);
    const auto files = files_in(folder);
    for (const auto& w : want) EXPECT_TRUE(std::count(files.begin(), files.end(), w)) << std::string(w.begin(), w.end());
    EXPECT_TRUE(std::count(files.begin(), files.end(), thumb));
    EXPECT_EQ(1, count_kind(files, L".a.dat"));
    EXPECT_EQ(3, count_kind(files, L".p.dat"));
    EXPECT_EQ(0, count_kind(files, L".tmp"));
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(c->history ? c->history->folder : folder.substr(dir.path().size() + 1).c_str(), &info));
    EXPECT_EQ(1, info.closed);
    EXPECT_EQ(last_step, info.last_step);
    bgtask_stop();
    canvas_destroy(&c);
}

namespace {

// What Recover Work lists for the only folder of the store.
u32 listed_state()
{
    RecoveryList* list = recovery_list_create();
    if (!list) return ~0u;
    const u32 state = list->count == 1 ? list->first->state : ~0u;
    recovery_list_free(&list);
    return state;
}

} // namespace

// A document whose history was taken up (from a folder closed normally, or
// from one left by a crash) and then closed normally is not listed as
// crashed once it holds a closed mark: a folder that was closed normally
// keeps its mark, and a written step sets it. Only a crashed folder taken up
// and closed without a new step stays as the crash left it.
TEST_F(Recovery, TakenUpHistoryClosedNormallyIsNotListedAsCrashed)
{
    struct Case {
        bool crashed;  // the first run ended without closing the history
        int new_steps; // painted after taking it up
        u32 listed;    // what Recover Work shows after the second close
    };
    const Case cases[] = {
        {false, 0, RECOVERY_STATE_UNSAVED},
        {false, 2, RECOVERY_STATE_UNSAVED},
        {true, 2, RECOVERY_STATE_UNSAVED},
        {true, 0, RECOVERY_STATE_ABORTED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << (k.crashed ? "crashed" : "closed") << ", new steps " << k.new_steps);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        Canvas* c = make_canvas(2);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        for (int k2 = 0; k2 < 3; k2++) {
            paint_step(c, layers_of(c)[k2 % 2], writes_of(4, k2));
            settle(c);
        }
        const std::wstring name = c->history->folder;
        if (k.crashed) {
            // Everything on disk, the info file left open as a crash leaves it.
            CanvasHistory* h = c->history;
            history_flush_and_close(h, false);
            history_info_release(h);
            history_free(h);
            c->history = nullptr;
        } else {
            history_close_for_document(c->history);
        }
        canvas_destroy(&c);
        ASSERT_EQ(k.crashed ? (u32)RECOVERY_STATE_ABORTED : (u32)RECOVERY_STATE_UNSAVED, listed_state());

        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore_newest(name.c_str(), &r));
        ASSERT_NE(nullptr, r);
        recovery_auto_redo_end(r);
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
        EXPECT_EQ(0, info.closed) << "taken up: open again";
        for (int k2 = 0; k2 < k.new_steps; k2++) {
            paint_step(r, layers_of(r)[0], writes_of(3, k2));
            settle(r);
        }
        history_close_for_document(r->history);
        canvas_destroy(&r);
        ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
        EXPECT_EQ(k.listed == RECOVERY_STATE_ABORTED ? 0 : 1, info.closed);
        EXPECT_EQ(k.listed, listed_state());
    }
}

namespace {

std::vector<StringId> notices_seen;
void keep_notice(CanvasHistory*, StringId message, ErrorCode) { notices_seen.push_back(message); }

// What a test with the thread, a file fault and a notice hook puts back.
struct ThreadFaultRestore {
    ~ThreadFaultRestore()
    {
        bgtask_stop();
        fileos_fault_disarm();
        history_set_notice(nullptr);
    }
};

} // namespace

// One kind of file that can never be written (every write to the layer
// descriptions of the recovery point fails, as a full disk or a broken
// conversion would): the close still writes every other step, part and the
// thumbnail behind it, keeps them, leaves no unfinished file, and says that
// the point's parts were given up. The steps settle while the thread runs
// (the thread alone writes), and the close ends within a time limit.
TEST_F(Recovery, APartThatCannotBeWrittenLosesNothingElseAtTheClose)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    notices_seen.clear();
    history_set_notice(keep_notice);
    ThreadFaultRestore restore;
    FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, L".p.tmp"};
    fileos_fault_arm(&fault);
    ASSERT_EQ(0, bgtask_start());
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    std::vector<std::wstring> want;
    for (int k = 0; k < 4; k++) {
        paint_step(c, layers_of(c)[k % 2], writes_of(9, k));
        settle(c);
        want.push_back(file_of((HistorySession*)c->history->steps.last, L"h"));
    }
    HistorySession* last = (HistorySession*)c->history->steps.last;
    want.push_back(file_of(last, L"t"));
    const u64 last_id = last->step_id;
    const std::wstring name = c->history->folder;
    const std::wstring folder = dir.path() + L"\\" + name;
    watchdog_run([&] { history_close_for_document(c->history); }, 60000, "close with parts that cannot be written");
    EXPECT_TRUE(fileos_fault_triggered());
    fileos_fault_disarm();

    const auto files = files_in(folder);
    for (const auto& w : want) EXPECT_TRUE(std::count(files.begin(), files.end(), w)) << std::string(w.begin(), w.end());
    EXPECT_EQ(1, count_kind(files, L".a.dat"));
    EXPECT_EQ(3, count_kind(files, L".c.dat"));
    EXPECT_EQ(0, count_kind(files, L".p.dat"));
    EXPECT_EQ(0, count_kind(files, L".tmp"));
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
    EXPECT_EQ(last_id, info.last_step);
    EXPECT_NE(notices_seen.end(), std::find(notices_seen.begin(), notices_seen.end(), (StringId)HISTORY_MSG_RCV_FATAL))
        << "the parts given up are reported";
    bgtask_stop();
    canvas_destroy(&c);
}

// Selection steps alone start nothing on disk before the 100th step: no
// step file, no recovery point; the 100th writes them all, so that the
// steps run unbroken from the first recovery point.
TEST_F(Recovery, SelectionOnlyCanvasWritesNothingBeforeItsHundredthStep)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(1);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    const std::wstring folder = dir.path() + L"\\" + c->history->folder;
    auto step_files = [&] {
        int n = 0;
        for (const wchar_t* kind : {L".h.dat", L".a.dat", L".p.dat", L".c.dat"}) n += count_kind(files_in(folder), kind);
        return n;
    };
    for (int k = 0; k < 100; k++) {
        history_begin_session(c, HST_RGBRUSH, 0);
        HistoryAction* a = history_add_action(c, c->selection_layer, HAT_PAINT);
        histtest_paint(c, c->selection_layer, a, {{k % 7, (k / 7) % 5, TileWrite::VALUE, (u64)(k % 200 + 1)}});
        history_action_finish_pixels(a, c, c->selection_layer);
        ASSERT_EQ(history_end_session(c), 1);
        settle(c);
        if (k < 99) {
            ASSERT_EQ(0, step_files()) << "after step " << k + 1;
        }
    }
    // The 100th step starts recording: the steps held back are written with
    // it, and a recovery point after it holds the selection so far.
    EXPECT_EQ(1, c->history->disk_started);
    EXPECT_EQ(100, count_kind(files_in(folder), L".h.dat"));
    EXPECT_EQ(2, count_kind(files_in(folder), L".a.dat"));
    const CanvasImage now = image_of(c);
    const std::wstring name = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);
    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(name.c_str(), &r));
    EXPECT_TRUE(image_of(r) == now);
    free_canvas(r);
    // From the first recovery point: the canvas as it was opened, and all
    // 100 steps redone from there give the same selection.
    ASSERT_EQ(0u, restore_newest(name.c_str(), &r, false, true));
    EXPECT_FALSE(image_of(r) == now) << "not the first recovery point";
    EXPECT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_TRUE(image_of(r) == now) << "the steps from the first recovery point are not all there";
    free_canvas(r);
}

// Held-back selection steps undone before the step that starts the disk
// history: the undone ones are dropped, never written; the ones kept are
// written with it, so the first recovery point and the steps on disk give the
// canvas as it is. The count of selection steps that starts the recording is
// that of the steps in the history, not of those ever made.
TEST_F(Recovery, UndoneHeldBackSelectionStepsAreNeitherWrittenNorCounted)
{
    struct Case {
        const char* what;
        int selections, undone;
        bool paint;   // a paint step after the undos (else one more selection step)
        int written;  // step files after it (-1: recording started earlier, its files not counted)
    };
    const Case cases[] = {
        {"five marquees, two undone, then a stroke", 5, 2, true, 4},
        {"99 marquees, one undone, one more marquee: still held back", 99, 1, false, 0},
        {"100 marquees, one undone, one more marquee: the 100th starts it", 100, 1, false, 100},
        {"101 marquees, one undone, then a stroke", 101, 1, true, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        Canvas* c = make_canvas(1);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        const std::wstring folder = dir.path() + L"\\" + c->history->folder;
        auto selection_step = [&](int n) {
            history_begin_session(c, HST_RGBRUSH, 0);
            HistoryAction* a = history_add_action(c, c->selection_layer, HAT_PAINT);
            histtest_paint(c, c->selection_layer, a, {{n % 7, (n / 7) % 5, TileWrite::VALUE, (u64)(n % 200 + 1)}});
            history_action_finish_pixels(a, c, c->selection_layer);
            ASSERT_EQ(history_end_session(c), 1);
            settle(c);
        };
        for (int n = 0; n < k.selections; n++) {
            selection_step(n);
            ASSERT_FALSE(HasFatalFailure());
        }
        for (int n = 0; n < k.undone; n++) {
            history_undo_step(c);
            settle(c);
        }
        if (k.paint) {
            paint_step(c, c->layers.first, writes_of(5, 1));
            ASSERT_FALSE(HasFatalFailure());
        } else {
            selection_step(500);
            ASSERT_FALSE(HasFatalFailure());
        }
        settle(c);
        if (k.written >= 0) {
            EXPECT_EQ(k.written, count_kind(files_in(folder), L".h.dat"));
        }
        EXPECT_EQ(k.written != 0, c->history->disk_started == 1);
        if (!k.written) {
            free_canvas(c);
            continue;
        }
        const CanvasImage now = image_of(c);
        const std::wstring name = c->history->folder;
        history_close_for_document(c->history);
        canvas_destroy(&c);
        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore_newest(name.c_str(), &r, false, true));
        EXPECT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
        EXPECT_TRUE(image_of(r) == now) << "the steps from the first recovery point";
        free_canvas(r);
    }
}

namespace {

// Three steps on a new document, each let through to its files, with the
// fault armed from the start; the history is then dropped as a crash would
// leave it (nothing more written) and its states are returned. The canvas
// stays as the crash left it, in *crashed, for drop_crashed once the folder
// has been read.
std::vector<CanvasImage> crash_scenario(const FileOsFault* fault, u32* writes, std::wstring* folder, Canvas** crashed)
{
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    if (fault) fileos_fault_arm(fault);
    std::vector<CanvasImage> states;
    if (history_open_for_document(&op, true, true) == 0) {
        *folder = c->history->folder;
        states.push_back(image_of(c));
        for (int k = 0; k < 3; k++) {
            paint_step(c, layers_of(c)[k % 2], writes_of(8, k));
            settle(c);
            states.push_back(image_of(c));
        }
        settle(c); // a failed write is tried again here
    }
    if (writes) *writes = fileos_fault_writes();
    fileos_fault_disarm();
    // The crash: the process is gone with its memory; only the open info
    // file is let go so that this process can read the folder again.
    if (c->history) history_info_release(c->history);
    *crashed = c;
    return states;
}

// Lets go of what a crashed scenario left in memory, after its folder was
// read: a run over every write would otherwise keep one document per write
// alive, which with every block on its own pages runs out of mappings.
void drop_crashed(Canvas** c)
{
    if (!*c) return;
    if (CanvasHistory* h = (*c)->history) {
        history_flush_and_close(h, false);
        history_free(h);
        (*c)->history = nullptr;
    }
    canvas_destroy(c);
}

} // namespace

// Steps that stay open for merging until the next one closes (typing is
// one kind; HST_LAYTEXT here, with a paint action so that the restore shows
// every step): alone, they start the recording at the first sealed step,
// finish the first recovery point and begin a new one every hundred steps,
// so that a crash after them restores up to the step before the last (the
// last is still open for merging). A mergeable selection step (a lasso
// deselect) follows the rule of selection steps: nothing is written before
// the hundredth step.
TEST_F(Recovery, MergeableStepsAloneKeepTheRecoveryPointsGoing)
{
    struct Case {
        const char* what;
        u32 session_type;
        int steps;
        bool recorded;
    } const cases[] = {
        {"typing", HST_LAYTEXT, 103, true},
        {"lasso deselect", HST_LSSDESEL, 30, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        Canvas* c = make_canvas(2);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        const std::wstring name = c->history->folder;
        const std::wstring folder = dir.path() + L"\\" + name;
        Layer* target = k.session_type == HST_LSSDESEL ? c->selection_layer : layers_of(c)[1];
        std::vector<CanvasImage> states;
        for (int n = 0; n < k.steps; n++) {
            history_begin_session(c, k.session_type, 0);
            HistoryAction* a = history_add_action(c, target, HAT_PAINT);
            histtest_paint(c, target, a,
                           target == c->selection_layer
                               ? std::vector<TileWrite>{{n % 7, (n / 7) % 5, TileWrite::VALUE, (u64)(n % 200 + 1)}}
                               : writes_of(4, n));
            history_action_finish_pixels(a, c, target);
            ASSERT_EQ(history_end_session(c), 1);
            settle(c);
            states.push_back(image_of(c));
            if (!k.recorded || n == 0) {
                EXPECT_EQ(0, c->history->disk_started) << "after step " << n + 1;
                EXPECT_EQ(0, count_kind(files_in(folder), L".h.dat")) << "after step " << n + 1;
            }
        }
        if (!k.recorded) {
            EXPECT_EQ(0, count_kind(files_in(folder), L".a.dat"));
            free_canvas(c);
            continue;
        }
        EXPECT_EQ(1, c->history->disk_started);
        EXPECT_EQ(nullptr, recovery_point_building(c)) << "every point begun is finished";
        EXPECT_EQ(k.steps - 1, count_kind(files_in(folder), L".h.dat")) << "all but the open step are written";
        EXPECT_EQ(2, count_kind(files_in(folder), L".a.dat")) << "the first point and one a hundred steps on";
        // The crash: nothing more is written.
        history_info_release(c->history);
        history_run_mark_delete();
        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore_newest(name.c_str(), &r));
        EXPECT_TRUE(image_of(r) == states[k.steps - 2]) << "restored to the step before the open one";
        free_canvas(r);
        drop_crashed(&c);
    }
}

// A write that fails once, at every write of a document's first steps and
// its recovery point, is tried again and the folder restores to the last
// step; a write that fails for good (the process dies there) leaves a folder
// that restores to one of the whole states the document went through, or,
// when its first recovery point never got all its parts, one that is
// refused. Never a mix.
TEST_F(Recovery, FaultAtEveryWriteRestoresAWholeState)
{
    ScratchDir base;
    std::wstring folder;
    u32 total = 0;
    {
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        FileOsFault count = {FILEOS_FAULT_FAIL_ONCE, 1u << 30, ERROR_DISK_FULL, 0, nullptr};
        Canvas* crashed = nullptr;
        crash_scenario(&count, &total, &folder, &crashed);
        history_run_mark_delete();
        drop_crashed(&crashed);
    }
    ASSERT_GT(total, 10u);
    int refused = 0, older = 0;
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL_ONCE, FILEOS_FAULT_FAIL}) {
        for (u32 k = 1; k <= total; k++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << k);
            ScratchDir dir;
            history_store_set_root(dir.path().c_str());
            FileOsFault fault = {kind, k, ERROR_DISK_FULL, 0, nullptr};
            Canvas* crashed = nullptr;
            const std::vector<CanvasImage> states = crash_scenario(&fault, nullptr, &folder, &crashed);
            history_run_mark_delete();
            struct Drop {
                Canvas** c;
                ~Drop() { drop_crashed(c); }
            } drop{&crashed};
            if (states.empty()) {
                // Opening itself failed and took its files away again (the
                // folder itself may outlive a handle still closing; the
                // expiry removes an empty folder).
                const std::wstring left = only_folder(dir.path());
                if (!left.empty()) {
                    EXPECT_TRUE(files_in(dir.path() + L"\\" + left).empty());
                }
                continue;
            }
            Canvas* r = nullptr;
            ErrorCode e = restore_newest(folder.c_str(), &r);
            if (kind == FILEOS_FAULT_FAIL_ONCE) {
                ASSERT_EQ(0u, e);
                EXPECT_TRUE(image_of(r) == states.back());
            } else if (e == 0) {
                const CanvasImage got = image_of(r);
                bool whole = false;
                for (const CanvasImage& s : states) whole = whole || got == s;
                EXPECT_TRUE(whole);
                older += !(got == states.back());
            } else {
                refused++;
                const auto files = files_in(dir.path() + L"\\" + folder);
                EXPECT_LT(count_kind(files, L".c.dat"), 3) << "a whole first point restores";
            }
            free_canvas(r);
            history_run_mark_delete();
        }
    }
    EXPECT_GT(refused + older, 0);
}

// Layers made, deleted and given masks after the recovery point: the point
// rebuilds every layer with its attributes, paper, effect, offset, name and
// mask, and the redo replays the layer operations, so that the restored
// canvas equals the written one layer for layer and pixel for pixel.
TEST_F(Recovery, LayerOperationsAfterThePointAreRedone)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(2);
    std::vector<Layer*> ls = layers_of(c);
    Layer* ink = ls[1];
    layer_set_name(ink, L"Ink", 4);
    ink->attrs[LAYER_ATTR_BLND] = 3;
    ink->attrs[LAYER_ATTR_OPAC] = 61;
    ink->attrs[LAYER_ATTR_LOC2] = 1;
    ink->attrs[LAYER_ATTR_PVAL] = 40;
    ink->attrs[LAYER_ATTR_ESEL] = 2;
    ink->attrs[LAYER_ATTR_BHLP] = 85;
    ink->offset_x = 7;
    ASSERT_EQ(0, layer_set_paper_name(ink, L"Canvas grain"));
    histtest_paint(c, ink, nullptr, writes_of(12, 0));
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    const auto at_point = tree_state(c);
    ASSERT_EQ(1, lo_step_plain(c, [&] { layerop_new_layer_mask(c, ink, nullptr, 0); }));
    settle(c);
    paint_step(c, ink->layer_mask, {{1, 1, TileWrite::VALUE, 0x2000}});
    settle(c);
    Layer* made = nullptr;
    LayerNewParams np = {};
    np.type = LAYER_TYPE_NORM;
    ASSERT_EQ(1, lo_step_plain(c, [&] { made = layerop_create_layer(c, nullptr, &np); }, 12));
    ASSERT_NE(nullptr, made);
    settle(c);
    paint_step(c, made, writes_of(12, 1));
    settle(c);
    ASSERT_EQ(1, lo_step_plain(c, [&] { layerop_delete_layer(c, ls[0]); }, 14));
    settle(c);
    const auto written = tree_state(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(folder.c_str(), &r, false));
    EXPECT_TRUE(same_tree(tree_state(r), at_point));
    ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_TRUE(same_tree(tree_state(r), written));
    while (r->history->redo_cursor != (HistorySession*)r->history->steps.first) history_undo_step(r);
    EXPECT_TRUE(same_tree(tree_state(r), at_point));
    free_canvas(r);
}

namespace {

// A closed folder of three steps over two layers; its name, its path and
// one of its step files' bytes.
struct WrittenFolder {
    CanvasImage written;
    std::wstring name, path;
    std::vector<u8> step_bytes;
};

// A canvas of two layers whose history is kept under the scratch root.
Canvas* opened_canvas(const ScratchDir& dir)
{
    history_store_set_root(dir.path().c_str());
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    EXPECT_EQ(0u, history_open_for_document(&op, true, true));
    return c;
}

void write_folder(const ScratchDir& dir, WrittenFolder& w)
{
    Canvas* c = opened_canvas(dir);
    for (int k = 0; k < 3; k++) {
        paint_step(c, layers_of(c)[k % 2], writes_of(5, k));
        settle(c);
    }
    w.written = image_of(c);
    w.name = c->history->folder;
    w.path = dir.path() + L"\\" + w.name;
    history_close_for_document(c->history);
    canvas_destroy(&c);
    for (const auto& f : files_in(w.path))
        if (count_kind({f}, L".h.dat")) w.step_bytes = read_whole_file(w.path + L"\\" + f);
    ASSERT_FALSE(w.step_bytes.empty());
}

} // namespace

// Names in the folder that the writer never makes: a leading zero or an id
// past the signed range. Each would be opened and deleted under another
// name; they are not part of the history, and the folder restores as
// written without a file lost.
TEST_F(Recovery, StrayStepNamesAreNotPartOfTheHistory)
{
    ScratchDir dir;
    WrittenFolder w;
    write_folder(dir, w);
    for (const wchar_t* stray : {L"0900.1.2.h.dat", L"18446744073709551615.1.2.h.dat", L"900.01.2.h.dat"}) {
        SCOPED_TRACE(std::string(stray, stray + wcslen(stray)));
        write_whole_file(w.path + L"\\" + stray, w.step_bytes);
        const auto files = files_in(w.path);
        Canvas* r = nullptr;
        EXPECT_EQ(0u, restore_newest(w.name.c_str(), &r));
        if (r) {
            EXPECT_TRUE(image_of(r) == w.written);
        }
        free_canvas(r);
        EXPECT_EQ(files, files_in(w.path));
        DeleteFileW((w.path + L"\\" + stray).c_str());
        history_run_mark_delete();
    }
}

// Two step names that give each other as parent make a cycle: the index and
// the expiry (which runs at shut-down) end their walks there instead of
// looping for ever, also from a branch that forks from the cycle.
TEST_F(Recovery, NameCyclesEndTheTreeWalks)
{
    ScratchDir dir;
    WrittenFolder w;
    write_folder(dir, w);
    write_whole_file(w.path + L"\\900001.900002.1.h.dat", w.step_bytes);
    write_whole_file(w.path + L"\\900002.900001.2.h.dat", w.step_bytes);
    // A step forked from the cycle, in a branch of its own: the expiry walks
    // from its fork point.
    write_whole_file(w.path + L"\\899999.900001.0.h.dat", w.step_bytes);
    CanvasHistory* index = nullptr;
    ErrorCode e = 1;
    watchdog_run([&] { e = history_folder_index_for_display(&index, w.name.c_str()); }, 20000,
                 "index of a name cycle");
    EXPECT_EQ(0u, e);
    history_index_free(&index);
    // A closed folder long past its keep period goes whole.
    bool expired = false;
    watchdog_run([&] { expired = history_expire_folder(w.name.c_str(), ~0ull >> 1, 1); }, 20000,
                 "expiry of a name cycle");
    EXPECT_TRUE(expired);
}

// A kill while a new recovery point is flushed: its file is complete, a
// content part it names is not. The display index does not offer that point
// (the expiry's index keeps it), and a restore asked for it falls back to the
// newest point that restores.
TEST_F(Recovery, UnfinishedRecoveryPointIsNotOffered)
{
    ScratchDir dir;
    Canvas* c = opened_canvas(dir);
    ASSERT_NE(nullptr, c->history);
    const u64 first_id = ((HistorySession*)c->history->recovery_points.first)->step_id;
    paint_step(c, layers_of(c)[0], writes_of(6, 0));
    settle(c);
    const std::wstring name = c->history->folder;
    const std::wstring folder = dir.path() + L"\\" + name;
    const auto before = files_in(folder);
    HistorySession* second = begin_point(c);
    ASSERT_NE(nullptr, second);
    const u64 second_id = second->step_id;
    settle(c);
    paint_step(c, layers_of(c)[1], writes_of(6, 1));
    settle(c);
    const CanvasImage written = image_of(c);
    history_close_for_document(c->history);
    canvas_destroy(&c);

    std::wstring part;
    for (const auto& f : files_in(folder))
        if (count_kind({f}, L".c.dat") && std::find(before.begin(), before.end(), f) == before.end()) part = f;
    ASSERT_FALSE(part.empty()) << "the second point made a content part";
    const std::wstring unfinished = part.substr(0, part.size() - 4) + L".tmp";
    ASSERT_TRUE(MoveFileW((folder + L"\\" + part).c_str(), (folder + L"\\" + unfinished).c_str()));

    CanvasHistory* index = nullptr;
    ASSERT_EQ(0u, history_folder_index_for_display(&index, name.c_str()));
    std::vector<u64> offered;
    for (auto* rp = (HistorySession*)index->scan_recovery_points.first; rp; rp = rp->scan_next)
        offered.push_back(rp->step_id);
    EXPECT_EQ(std::vector<u64>{first_id}, offered);
    // The expiry still sees the unfinished point's files.
    CanvasHistory* all = nullptr;
    ASSERT_EQ(0u, history_folder_index_for_expiry(&all, name.c_str()));
    std::vector<u64> listed;
    for (auto* rp = (HistorySession*)all->scan_recovery_points.first; rp; rp = rp->scan_next)
        listed.push_back(rp->step_id);
    history_index_free(&all);
    EXPECT_EQ((std::vector<u64>{first_id, second_id}), listed);
    auto* newest = (HistorySession*)index->scan_steps.last;
    ASSERT_NE(nullptr, newest);
    RecoveryJob job = {};
    wcscpy(job.folder, name.c_str());
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = second_id; // as a list made before the check would ask
    job.target_id = newest->step_id;
    job.auto_redo = true;
    job.path = L"";
    history_index_free(&index);
    ASSERT_EQ(0u, recovery_load_job(&job));
    ASSERT_EQ(0u, recovery_auto_redo_run(job.canvas, nullptr, nullptr));
    EXPECT_TRUE(image_of(job.canvas) == written);
    free_canvas(job.canvas);
    history_run_mark_delete();

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(name.c_str(), &r));
    EXPECT_TRUE(image_of(r) == written);
    free_canvas(r);
}

// Longer cycles, a step that names itself as parent, ids at the top of the
// signed range and spellings of another case: the index and the expiry each
// end.
TEST_F(Recovery, LongerNameCyclesSelfParentsAndHugeIdsEndTheWalks)
{
    const std::vector<std::vector<const wchar_t*>> cases = {
        {L"900001.900003.1.h.dat", L"900002.900001.2.h.dat", L"900003.900002.3.h.dat"},
        {L"900001.900004.1.h.dat", L"900002.900001.2.h.dat", L"900003.900002.3.h.dat", L"900004.900003.4.h.dat",
         L"899999.900002.0.h.dat"},
        {L"900005.900005.1.h.dat"},
        {L"9223372036854775807.9223372036854775807.9223372036854775807.h.dat"},
        {L"9223372036854775807.9223372036854775806.9223372036854775807.h.dat",
         L"9223372036854775806.9223372036854775807.9223372036854775806.h.dat"},
        {L"900001.900002.1.H.dat", L"900002.900001.2.h.DAT"},
    };
    for (const auto& names : cases) {
        SCOPED_TRACE(std::string(names[0], names[0] + wcslen(names[0])));
        ScratchDir dir;
        WrittenFolder w;
        write_folder(dir, w);
        for (const wchar_t* n : names) write_whole_file(w.path + L"\\" + n, w.step_bytes);
        CanvasHistory* index = nullptr;
        ErrorCode e = 1;
        watchdog_run([&] { e = history_folder_index_for_display(&index, w.name.c_str()); }, 20000,
                     "index of odd step names");
        EXPECT_EQ(0u, e);
        history_index_free(&index);
        bool expired = false;
        watchdog_run([&] { expired = history_expire_folder(w.name.c_str(), ~0ull >> 1, 1); }, 20000,
                     "expiry of odd step names");
        EXPECT_TRUE(expired);
    }
}


namespace {

// A document of three steps painted and closed normally in the current
// store; its folder's name (empty when it could not be made).
std::wstring closed_folder(u64 seed)
{
    Canvas* c = make_canvas(2);
    HistoryOpenParams op = {c, L"", L"", 0};
    if (!c || history_open_for_document(&op, true, true)) return L"";
    for (int k = 0; k < 3; k++) {
        paint_step(c, layers_of(c)[k % 2], writes_of(seed, k));
        settle(c);
    }
    const std::wstring name = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);
    return name;
}

} // namespace

// A document closed normally whose restore fails after its info file was
// taken up (here the run mark cannot be written; a damaged step file ends
// the same way) is left as it was found: closed, listed as before, and not
// taken for work lost in a crash at the next start.
TEST_F(Recovery, AFailedRestoreOfAClosedFolderKeepsItsClosedMark)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    const std::wstring name = closed_folder(5);
    ASSERT_FALSE(name.empty());
    ASSERT_EQ((u32)RECOVERY_STATE_UNSAVED, listed_state());

    struct Restore {
        ~Restore() { fileos_fault_disarm(); }
    } restore;
    history_run_mark_delete(); // made again by the restore
    FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, L"\\run.dat"};
    fileos_fault_arm(&fault);
    Canvas* r = nullptr;
    EXPECT_NE(0u, restore_newest(name.c_str(), &r));
    EXPECT_TRUE(fileos_fault_triggered());
    fileos_fault_disarm();
    if (r) canvas_destroy(&r);
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
    EXPECT_EQ(1, info.closed) << "the failed restore left the folder marked open";
    EXPECT_EQ((u32)RECOVERY_STATE_UNSAVED, listed_state());
}

// A close while one kind of file can never be written (the steps, the
// thumbnails, or a part of the recovery point): it ends in bounded time,
// every file of the other kinds is there, no unfinished file is left, and
// the info record names the newest step whenever the steps were written.
TEST_F(Recovery, ACloseWithOneKindOfFileFailingLeavesNoUnfinishedFile)
{
    ThreadFaultRestore restore;
    history_set_notice(keep_notice);
    for (const wchar_t* kind : {L".h.tmp", L".t.dat", L".a.tmp", L".c.tmp"}) {
        SCOPED_TRACE(std::string(kind, kind + wcslen(kind)));
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, kind};
        fileos_fault_arm(&fault);
        ASSERT_EQ(0, bgtask_start());
        Canvas* c = make_canvas(2);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        for (int k = 0; k < 4; k++) {
            paint_step(c, layers_of(c)[k % 2], writes_of(11, k));
            settle(c);
        }
        const u64 last_id = ((HistorySession*)c->history->steps.last)->step_id;
        const std::wstring name = c->history->folder;
        watchdog_run([&] { history_close_for_document(c->history); }, 60000, "close with one kind failing");
        EXPECT_TRUE(fileos_fault_triggered());
        fileos_fault_disarm();
        bgtask_stop();
        canvas_destroy(&c);
        const auto files = files_in(dir.path() + L"\\" + name);
        const bool steps_fail = !wcscmp(kind, L".h.tmp");
        EXPECT_EQ(steps_fail ? 0 : 4, count_kind(files, L".h.dat"));
        EXPECT_EQ(0, count_kind(files, L".tmp"));
        for (const wchar_t* other : {L".a.dat", L".c.dat"})
            if (wcsncmp(kind, other, 2)) {
                EXPECT_GT(count_kind(files, other), 0) << "lost with the failing kind";
            }
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
        if (!steps_fail) {
            EXPECT_EQ(last_id, info.last_step);
        }
    }
}

// Taking up a folder whose info record is damaged (cut short, or another
// magic) is refused, and the folder is left exactly as it was: no file
// deleted or rewritten, so the record can still be looked at or repaired.
TEST_F(Recovery, ARestoreOfAFolderWithADamagedInfoRecordLeavesItAsItWas)
{
    struct Damage {
        const char* what;
        size_t keep;     // bytes kept of the record
        int flip_magic;  // the first byte changed
    };
    const Damage damages[] = {{"cut short", 600, 0}, {"another magic", HISTORY_INFO_SIZE, 1}, {"empty", 0, 0}};
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        const std::wstring name = closed_folder(13);
        ASSERT_FALSE(name.empty());

        CanvasHistory* index = nullptr;
        ASSERT_EQ(0u, history_folder_index_for_display(&index, name.c_str()));
        RecoveryJob job = {};
        wcscpy(job.folder, name.c_str());
        job.mode = RECOVERY_MODE_POINT;
        job.point_id = ((HistorySession*)index->scan_recovery_points.last)->step_id;
        job.target_id = ((HistorySession*)index->scan_steps.last)->step_id;
        job.auto_redo = true;
        job.path = L"";
        history_index_free(&index);

        const std::wstring folder = dir.path() + L"\\" + name;
        const std::wstring info_path = folder + L"\\_info.dat";
        std::vector<u8> info = read_whole_file(info_path);
        ASSERT_EQ((size_t)HISTORY_INFO_SIZE, info.size());
        info.resize(d.keep);
        if (d.flip_magic) info[0] ^= 0x5A;
        write_whole_file(info_path, info);
        std::vector<std::pair<std::wstring, std::vector<u8>>> before;
        for (const std::wstring& f : files_in(folder)) before.push_back({f, read_whole_file(folder + L"\\" + f)});

        EXPECT_NE(0u, recovery_load_job(&job));
        EXPECT_EQ(nullptr, job.history);
        if (job.canvas) canvas_destroy(&job.canvas);
        std::vector<std::pair<std::wstring, std::vector<u8>>> after;
        for (const std::wstring& f : files_in(folder)) after.push_back({f, read_whole_file(folder + L"\\" + f)});
        EXPECT_TRUE(before == after) << "the folder was changed";
    }
}

// A write fails once at every place of taking up a folder closed normally
// and closing it again, in turn (clearing its closed mark, the run mark, the
// restore's writes, the close): whether the restore then succeeds or not, the
// folder ends marked closed and listed as before, never as lost in a crash.
TEST_F(Recovery, AFailureAtEveryWriteOfARestoreLeavesTheFolderClosed)
{
    struct Restore {
        ~Restore() { fileos_fault_disarm(); }
    } restore;
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    const std::wstring name = closed_folder(17);
    ASSERT_FALSE(name.empty());

    auto restore_and_close = [&]() -> ErrorCode {
        Canvas* r = nullptr;
        ErrorCode e = restore_newest(name.c_str(), &r);
        if (r) {
            recovery_auto_redo_end(r);
            if (r->history) history_close_for_document(r->history);
            canvas_destroy(&r);
        }
        return e;
    };
    history_run_mark_delete();
    FileOsFault count = {FILEOS_FAULT_FAIL, 0xFFFFFFFFu, ERROR_DISK_FULL, 0, L""};
    fileos_fault_arm(&count);
    ASSERT_EQ(0u, restore_and_close());
    const u32 total = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GT(total, 1u);
    for (u32 n = 1; n <= total; n++) {
        SCOPED_TRACE(testing::Message() << "write " << n << " of " << total);
        history_run_mark_delete();
        FileOsFault fault = {FILEOS_FAULT_FAIL_ONCE, n, ERROR_DISK_FULL, 0, L""};
        fileos_fault_arm(&fault);
        watchdog_run([&] { restore_and_close(); }, 30000, "restore with a failing write");
        fileos_fault_disarm();
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(name.c_str(), &info));
        EXPECT_EQ(1, info.closed);
        EXPECT_EQ((u32)RECOVERY_STATE_UNSAVED, listed_state());
        if (HasFailure()) return;
    }
}

namespace {

// A file table whose first write after arming holds the writing thread until
// released: an info update then sits inside its write with the info lock taken.
struct HeldWrite {
    static HANDLE entered, release;
    static volatile LONG armed;
    static FileOsTable table;
    static BOOL write(HANDLE h, const void* data, DWORD n, DWORD* done, OVERLAPPED* ov)
    {
        if (InterlockedExchange(&armed, 0)) {
            SetEvent(entered);
            WaitForSingleObject(release, 20000);
        }
        return fileos_system_table()->write(h, data, n, done, ov);
    }
};
HANDLE HeldWrite::entered, HeldWrite::release;
volatile LONG HeldWrite::armed;
FileOsTable HeldWrite::table;

} // namespace

// Recover Work lists an open document from the record its history keeps in
// memory, which the session and background threads rewrite. The entry is
// made from a copy taken under the record's lock: while another thread is
// halfway through renaming the document, listing it waits for the rename and
// then shows the whole new path (never an emptied or half-copied one).
TEST_F(Recovery, AnOpenDocumentIsListedFromAWholeInfoRecord)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    // Listed, as an open document is.
    CanvasCreateParams p = {};
    p.format.width = 200;
    p.format.height = 150;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
    ASSERT_NE(nullptr, c);
    HistoryOpenParams op = {c, L"C:\\art\\first.nev2", L"first.nev2", 1};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    paint_step(c, layers_of(c)[0], writes_of(5, 0));
    settle(c);
    RecoveryList* list = recovery_list_create();
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, list->count);
    ASSERT_EQ(1, list->first->open) << "the scan finds the open document";
    EXPECT_STREQ(L"C:\\art\\first.nev2", list->first->path);
    const std::wstring folder = c->history->folder;
    const wchar_t* renamed = L"D:\\a folder with a much longer name\\and a longer document name.nev2";

    HeldWrite::entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldWrite::release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HeldWrite::table = *fileos_system_table();
    HeldWrite::table.write = HeldWrite::write;
    HeldWrite::armed = 1;
    fileos_set_table(&HeldWrite::table);
    std::thread renamer([&] { history_info_set_path(c->history, renamed); });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(HeldWrite::entered, 10000)) << "the rename reached its write";
    std::atomic<bool> listed{false};
    bool added = false;
    std::thread lister([&] {
        added = recovery_entry_add(list, folder.c_str());
        listed = true;
    });
    Sleep(300);
    EXPECT_FALSE(listed.load()) << "listing waits for the update in progress";
    SetEvent(HeldWrite::release);
    renamer.join();
    lister.join();
    fileos_set_table(nullptr);
    CloseHandle(HeldWrite::entered);
    CloseHandle(HeldWrite::release);
    ASSERT_TRUE(added);
    ASSERT_EQ(2u, list->count);
    EXPECT_STREQ(renamed, list->last->path);
    EXPECT_EQ(1, list->last->open);
    recovery_list_free(&list);
    history_close_for_document(c->history);
    canvas_destroy(&c);
}
