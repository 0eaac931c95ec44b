// The background history thread and history memory: steps written in the
// background while no session waits, paused while one does, the thread
// stopped cleanly; steps sent out of memory under a small budget and read
// back tile for tile; parked steps taken back without their file; failed
// reloads; reference counting of saved points; freeing of tile data that
// gives way to sessions; lazy start of recording; and a crash at every write
// of a run of steps, after which every committed step is still whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "document/canvas.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/tests/quiet_log.h"
#include "foundation/tests/watchdog.h"
#include "history/snapshot.h"
#include "history/thumbnail.h"
#include "history/tests/support/storetest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

std::atomic<bool> session_waiting{false};
std::atomic<int> idle_posts{0};
std::atomic<int> wakes{0};
std::atomic<int> snaps_released{0};

// A step after which the writer is held at its next look for a waiting
// session until a stop has been asked for, and then goes on: the stop comes
// while the writer is busy with the steps after it, however fast it writes.
// The step's flag is read on the writer's own thread, which sets it.
std::atomic<HistorySession*> hold_after{nullptr};
std::atomic<bool> writer_held{false};

bool waits()
{
    if (session_waiting.load()) return true;
    HistorySession* s = hold_after.load();
    if (s && s->file_complete) {
        writer_held = true;
        for (int i = 0; i < 2000 && bgtask_running(); i++) Sleep(10);
    }
    return false;
}

const BgtaskHooks test_hooks = {
    [] { wakes++; },
    [] { idle_posts++; },
    nullptr,
    [](Canvas*, TileSnapshot*) { snaps_released++; },
};

struct Hooks {
    Hooks()
    {
        session_waiting = false;
        hold_after = nullptr;
        writer_held = false;
        idle_posts = wakes = snaps_released = 0;
        history_set_idle_check(waits);
        bgtask_set_hooks(&test_hooks);
    }
    ~Hooks()
    {
        history_set_idle_check(nullptr);
        bgtask_set_hooks(nullptr);
        hold_after = nullptr;
    }
};

struct Thread {
    Thread() { EXPECT_EQ(0, bgtask_start()); }
    ~Thread() { bgtask_stop(); }
};

// Polls a condition for up to 20 seconds.
template <class F> bool eventually(F f)
{
    for (int i = 0; i < 2000; i++) {
        if (f()) return true;
        Sleep(10);
    }
    return f();
}

bool complete(HistorySession* s)
{
    BgtaskLockGuard g;
    return s->file_complete != 0;
}

std::wstring dat_name(const HistorySession* s)
{
    wchar_t n[96];
    history_step_file_name(s, true, n, 96);
    return n;
}

// A reloaded step keeps its action records from memory, where the ruler
// record's unflagged group still holds what the file leaves out; the shared
// comparison expects the file's view of it.
void expect_reloaded_same(StoreTestHistory& t, size_t i)
{
    auto ref = t.reference(i);
    for (HistoryAction* a = (HistoryAction*)t.steps[i]->actions.first; a; a = a->next)
        if (a->type == HAT_LAYUPROP && !a->fields.rulerprops.gridf) a->fields.rulerprops.mrgn[0] = 0;
    histtest_expect_same(ref->step, t.steps[i]);
}

// Reads a step's file into a fresh record and compares it with its
// reference.
void expect_file_matches(StoreTestHistory& t, size_t i)
{
    HistorySession* r = histtest_step_for(t.h, t.steps[i]);
    ASSERT_EQ(0u, history_step_read_header(t.h, r));
    ASSERT_FALSE(r->invalid);
    ASSERT_EQ(0u, history_step_read_all(t.h, r, nullptr));
    auto ref = t.reference(i);
    ref->step->data_size = r->data_size;
    histtest_expect_same(ref->step, r);
    history_session_destroy(r);
}

TEST(BgtaskThread, WritesInTheBackgroundPausesWhileASessionWaitsAndStops)
{
    Hooks hooks;
    Thread thread;
    StoreTestHistory t;
    ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    for (u64 i = 0; i < 5; i++) t.add(10 + i);

    // A session waits: the writer gives way at its first slice.
    session_waiting = true;
    history_queue_unwritten_history(t.h);
    EXPECT_TRUE(bgtask_wake_if_pending());
    Sleep(300);
    for (HistorySession* s : t.steps) EXPECT_FALSE(complete(s));
    for (const std::wstring& f : t.store.files()) EXPECT_EQ(std::wstring::npos, f.find(L".h.dat")) << f.c_str();

    // The session is done: the write goes on by itself, as nothing else
    // wakes the thread while no canvas has updates.
    session_waiting = false;
    ASSERT_TRUE(eventually([&] { return complete(t.steps.back()); }));
    for (HistorySession* s : t.steps) EXPECT_TRUE(complete(s));
    ASSERT_TRUE(eventually([] { return idle_posts.load() == 1; }));
    Sleep(50);
    EXPECT_EQ(1, idle_posts.load()) << "one idle notice for the history's finished work";
    EXPECT_FALSE(bgtask_wake_if_pending());
    for (size_t i = 0; i < t.steps.size(); i++) expect_file_matches(t, i);
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(t.h->folder, &info));
    EXPECT_EQ(t.steps.back()->step_id, info.last_step);

    // Stopping with work in flight returns promptly: the writer stops
    // between steps and leaves the rest. What was written is whole, the rest
    // is written later without a thread. The stop comes while the writer is
    // held inside the step after the first of the twelve.
    for (u64 i = 0; i < 12; i++) t.add(30 + i, 6, 4);
    struct StopFirst {
        ~StopFirst() // the writer may not outlive the steps it looks at
        {
            bgtask_stop();
            hold_after = nullptr;
        }
    } stop_first;
    hold_after = t.steps[5];
    history_queue_unwritten_history(t.h);
    bgtask_wake_if_pending();
    ASSERT_TRUE(eventually([] { return writer_held.load(); }));
    DWORD t0 = GetTickCount();
    bgtask_stop();
    EXPECT_LT(GetTickCount() - t0, 5000u);
    EXPECT_FALSE(bgtask_running());
    size_t written = 0;
    for (size_t i = 5; i < t.steps.size(); i++)
        if (complete(t.steps[i])) {
            written++;
            expect_file_matches(t, i);
        }
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, 12u);
    hold_after = nullptr;
    t.write_all();
    for (size_t i = 5; i < t.steps.size(); i++) {
        EXPECT_TRUE(complete(t.steps[i]));
        expect_file_matches(t, i);
    }
}

std::atomic<int> write_notices{0};

// A write that fails is not a pause: the thread tries it again at the next
// wake-up, not on the time-out that lets a paused write go on, so a full disk
// does not bring a notice every tenth of a second.
TEST(BgtaskThread, AFailedWriteWaitsForTheNextWakeUp)
{
    Hooks hooks;
    Thread thread;
    StoreTestHistory t;
    ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    for (u64 i = 0; i < 2; i++) t.add(60 + i);
    write_notices = 0;
    history_set_notice([](CanvasHistory*, StringId, ErrorCode) { write_notices++; });
    FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, L".tmp"};
    fileos_fault_arm(&fault);
    history_queue_unwritten_history(t.h);
    EXPECT_TRUE(bgtask_wake_if_pending());
    ASSERT_TRUE(eventually([] { return write_notices.load() > 0; }));
    Sleep(1000);
    EXPECT_EQ(1, write_notices.load()) << "tried again without a wake-up";
    fileos_fault_disarm();
    EXPECT_TRUE(bgtask_wake_if_pending());
    ASSERT_TRUE(eventually([&] { return complete(t.steps.back()); }));
    history_set_notice(nullptr);
}

// File calls made while the bgtask lock is held, counted by a file table
// that passes every call on.
std::atomic<int> calls_under_lock{0};
std::atomic<int> file_calls{0};

template <class R, class... A> R counted(R (*FileOsTable::*slot)(A...), A... args)
{
    file_calls++;
    if (bgtask_lock_held()) calls_under_lock++;
    return (fileos_system_table()->*slot)(args...);
}

const FileOsTable lock_watch = {
    [](const wchar_t* p, DWORD a, DWORD s, DWORD d, DWORD f) { return counted(&FileOsTable::create, p, a, s, d, f); },
    [](HANDLE h, void* b, DWORD n, DWORD* done, OVERLAPPED* o) { return counted(&FileOsTable::read, h, b, n, done, o); },
    [](HANDLE h, const void* b, DWORD n, DWORD* done, OVERLAPPED* o) {
        return counted(&FileOsTable::write, h, b, n, done, o);
    },
    [](HANDLE h, LARGE_INTEGER d, LARGE_INTEGER* p, DWORD m) { return counted(&FileOsTable::set_pointer, h, d, p, m); },
    [](HANDLE h) { return counted(&FileOsTable::set_end, h); },
    [](HANDLE h, LARGE_INTEGER* s) { return counted(&FileOsTable::get_size, h, s); },
    [](HANDLE h) { return counted(&FileOsTable::flush, h); },
    [](HANDLE h) { return counted(&FileOsTable::close, h); },
};

// Writing, thumbnails, unloading, reloading, deleting and closing on the
// thread: not one file call is made while the bgtask lock is held.
TEST(BgtaskThread, NoFileCallUnderTheLock)
{
    Hooks hooks;
    static const HistoryThumbnailSource source = {
        [](Canvas*, u32* w, u32* h) { *w = 30, *h = 20; },
        [](Canvas*, bool, SectorMemoryStream*) { return 0; },
    };
    history_set_thumbnail_source(&source);
    calls_under_lock = file_calls = 0;
    fileos_set_table(&lock_watch);
    {
        Thread thread;
        StoreTestHistory t;
        ASSERT_EQ(0u, history_info_create(t.h, 7, L"x"));
        for (u64 i = 0; i < 6; i++) history_queue_step_history(t.h, t.add(140 + i));
        t.h->memory_budget = 1;
        history_trim_history(t.h, t.steps[0], false);
        t.write_all();
        bgtask_wake_if_pending();
        ASSERT_TRUE(eventually([&] {
            BgtaskLockGuard g;
            return !t.h->queued;
        }));
        ASSERT_EQ(0, history_load_step(t.h, t.steps[3]));
        while (HistorySession* s = (HistorySession*)t.h->steps.first) {
            StepList::remove(&t.h->steps, s);
            history_release_step(t.h, s);
        }
        {
            BgtaskLockGuard g;
            history_hand_over_releases(t.h);
            bgtask_schedule(t.h);
        }
        bgtask_wake_if_pending();
        ASSERT_TRUE(eventually([&] {
            BgtaskLockGuard g;
            return !t.h->queued;
        }));
    }
    fileos_set_table(nullptr);
    history_set_thumbnail_source(nullptr);
    EXPECT_GT(file_calls.load(), 50);
    EXPECT_EQ(0, calls_under_lock.load());
}

// A budget smaller than one step: after an undo to the first step, every
// later step leaves memory once its file is written; an undo or redo that
// needs one reads it back, tile for tile the same.
TEST(HistoryMemory, StepUnloadedToItsFileAndReloadedGivesIdenticalTiles)
{
    Hooks hooks;
    Thread thread;
    StoreTestHistory t;
    for (u64 i = 0; i < 3; i++) t.add(50 + i);
    t.h->memory_budget = 1;
    // Evacuated before their files exist: released only once written.
    t.h->redo_cursor = t.steps[1];
    history_trim_history(t.h, t.steps[0], false);
    for (size_t i : {1, 2}) EXPECT_EQ(0, t.steps[i]->loaded);
    EXPECT_EQ(1, t.steps[0]->loaded) << "the step undone to stays";
    t.write_all();
    bgtask_wake_if_pending();
    ASSERT_TRUE(eventually([&] {
        BgtaskLockGuard g;
        return !t.h->unload_list.first && !t.h->queued;
    }));
    for (size_t i : {1, 2}) {
        HistoryAction* brush = (HistoryAction*)t.steps[i]->actions.first;
        EXPECT_EQ(nullptr, brush->snap_before);
        EXPECT_EQ(nullptr, brush->snap_after);
        EXPECT_EQ(nullptr, brush->next->next->payload) << "payload released";
    }
    for (size_t i : {2, 1}) {
        ASSERT_EQ(0, history_load_step(t.h, t.steps[i]));
        EXPECT_EQ(1, t.steps[i]->loaded);
        expect_reloaded_same(t, i);
    }
    // A redo back to the last step sends the first one out in turn.
    history_trim_history(t.h, t.steps[2], true);
    EXPECT_EQ(0, t.steps[0]->loaded);
    EXPECT_EQ(1, t.steps[2]->loaded);
}

// Undo after the data was parked but not yet released takes it back without
// any file: nothing was written here at all.
TEST(HistoryMemory, ParkedStepComesBackWithoutItsFile)
{
    Hooks hooks;
    StoreTestHistory t;
    for (u64 i = 0; i < 2; i++) t.add(60 + i);
    t.h->memory_budget = 1;
    HistoryAction* attr = ((HistoryAction*)t.steps[1]->actions.first)->next->next;
    SectorMemoryStream* payload = attr->payload;
    ASSERT_NE(nullptr, payload);
    history_trim_history(t.h, t.steps[0], false);
    EXPECT_EQ(0, t.steps[1]->loaded);
    EXPECT_EQ(nullptr, attr->payload);
    EXPECT_EQ(payload, attr->parked_payload);
    ASSERT_EQ(0, history_load_step(t.h, t.steps[1]));
    EXPECT_EQ(1, t.steps[1]->loaded);
    EXPECT_EQ(payload, attr->payload);
    EXPECT_EQ(std::vector<std::wstring>{}, t.store.files());
}

// Released steps whose files were damaged or lost fail to reload (the undo
// reports it) and keep nothing half-read; a good file again reloads.
TEST(HistoryMemory, ReloadOfADamagedFileFailsCleanly)
{
    Hooks hooks;
    StoreTestHistory t;
    for (u64 i = 0; i < 2; i++) t.add(70 + i);
    t.write_all();
    t.h->memory_budget = 1;
    history_trim_history(t.h, t.steps[0], false);
    bgtask_serve_inline(t.h);
    HistorySession* s = t.steps[1];
    ASSERT_EQ(nullptr, ((HistoryAction*)s->actions.first)->snap_after);
    const std::wstring path = t.store.path_of(dat_name(s).c_str());
    const std::vector<u8> good = read_whole_file(path);
    PixRng rng(5);
    int failed = 0;
    for (int round = 0; round < 40; round++) {
        std::vector<u8> bad = good;
        if (round == 0) bad.clear();
        else if (round == 1) DeleteFileW(path.c_str());
        else if (round < 20) bad.resize(rng.below((u32)good.size()));
        else bad[rng.below((u32)bad.size())] ^= (u8)(1 + rng.below(255));
        if (round != 1) write_whole_file(path, bad);
        int r = history_load_step(t.h, s);
        if (r == 0) {
            // Damage inside pixel values is not detectable; take it back out.
            history_session_park(s);
            for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
                history_action_release_data(s, a);
            continue;
        }
        failed++;
        EXPECT_EQ(0, s->loaded);
        EXPECT_EQ(1, t.h->request_failed);
        for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next) {
            EXPECT_EQ(nullptr, a->payload);
            EXPECT_EQ(nullptr, a->snap_swap);
        }
    }
    EXPECT_GE(failed, 20);
    write_whole_file(path, good);
    ASSERT_EQ(0, history_load_step(t.h, s));
    expect_reloaded_same(t, 1);
}

// Saved points hold their steps: a step held by two saved points survives
// the release of one; a recovery point holds its layer parts.
TEST(HistoryMemory, ReleasesFollowReferences)
{
    Hooks hooks;
    CanvasHistory* h = history_create(false);
    auto make = [&](u32 type) {
        HistorySession* s = history_session_create(h, type);
        s->loaded = 1;
        return s;
    };
    HistorySession* step = make(HST_BRUSH);
    HistorySession* props = make(HST_LOADPROP);
    HistorySession* content = make(HST_LOADCONT);
    HistorySession* save_a = make(HST_MANSAVE);
    HistorySession* save_b = make(HST_SAVED_OPENED);
    HistorySession* point = make(HST_RCVPOINT);
    for (HistorySession* save : {save_a, save_b}) {
        save->refs = memstream_create(2048, true);
        memstream_write(save->refs, &step, sizeof(step));
        step->refcount++;
    }
    point->refs = memstream_create(8192, true);
    RecoveryPointPart part{nullptr, props, content, 4, 1, 1};
    memstream_write(point->refs, &part, sizeof(part));
    auto pending = [&](HistorySession* s) {
        for (HistorySession* x = (HistorySession*)h->delete_pending.first; x; x = x->del_next)
            if (x == s) return true;
        return false;
    };
    history_release_step(h, step);
    history_release_step(h, save_a);
    EXPECT_TRUE(pending(save_a));
    EXPECT_FALSE(pending(step));
    EXPECT_EQ(1, step->refcount);
    history_release_step_keep(h, save_b, true);
    EXPECT_TRUE(pending(step));
    EXPECT_EQ(1, step->keep_files) << "the keep of the release that freed it";
    history_release_step(h, point);
    EXPECT_TRUE(pending(props));
    EXPECT_TRUE(pending(content));
    {
        BgtaskLockGuard g;
        history_hand_over_releases(h);
    }
    EXPECT_EQ(nullptr, h->delete_pending.first);
    int n = 0;
    for (HistorySession* x = (HistorySession*)h->delete_list.first; x; x = x->del_next) n++;
    EXPECT_EQ(6, n);
    bgtask_process_deletes(h);
    EXPECT_EQ(nullptr, h->delete_list.first);
    history_free(h);
}

// Tile data of released steps is freed on the session thread, one snapshot
// at a time while sessions wait.
TEST(HistoryMemory, FreeingTileDataGivesWayAndResumes)
{
    Hooks hooks;
    Canvas* c = (Canvas*)mem_alloc_moderated_zero(sizeof(Canvas));
    CanvasHistory* h = history_create(false);
    h->canvas = c;
    HistorySession* s = history_session_create(h, HST_BRUSH);
    Rect tiles{0, 0, 2, 2};
    for (int i = 0; i < 2; i++) {
        HistoryAction* a = history_action_create(HAT_BRUSH);
        a->snap_before = tile_snapshot_make(1, 4, 0, &tiles, false);
        a->snap_after = tile_snapshot_make(1, 4, 0, &tiles, false);
        a->snap_swap = tile_snapshot_make(1, 4, 0, &tiles, false);
        history_session_add_action(s, a);
    }
    history_session_free(s, true);
    EXPECT_EQ(1, wakes.load()) << "the session thread is told once";
    EXPECT_EQ(0, snaps_released.load()) << "never freed off the session thread";
    ASSERT_EQ(c, history_free_canvases.first);
    session_waiting = true;
    EXPECT_FALSE(bgtask_freetds(c));
    EXPECT_EQ(1, snaps_released.load());
    EXPECT_EQ(c, history_free_canvases.first) << "still listed for the next idle pass";
    EXPECT_FALSE(bgtask_freetds(c));
    EXPECT_EQ(2, snaps_released.load());
    session_waiting = false;
    EXPECT_TRUE(bgtask_freetds(c));
    EXPECT_EQ(6, snaps_released.load());
    EXPECT_EQ(nullptr, history_free_canvases.first);
    EXPECT_EQ(0u, c->on_free_list);
    history_free(h);
    mem_free(c);
}

// Selection steps alone start recording only at the 100th step; any other
// step starts it at once.
TEST(HistoryQueue, RecordingStartsLazilyForSelections)
{
    Hooks hooks;
    for (u32 other_at : {0u, 40u}) {
        CanvasHistory* h = history_create(false);
        h->disk_history = 1; // not kept: no thumbnails
        for (u32 i = 0; i < 100; i++) {
            HistorySession* s = history_session_create(h, i == other_at && other_at ? HST_BRUSH : HST_RGBRUSH);
            s->sequence = h->sequence++;
            s->unqueued = 1;
            StepList::append(&h->steps, s);
            history_queue_step_history(h, s);
            bool started = other_at ? i >= other_at : i == 99;
            ASSERT_EQ(started, h->disk_started != 0) << "step " << i << " other at " << other_at;
            if (started) break;
        }
        history_flush_and_close(h, false);
        history_free(h);
    }
}

// Closing with wait writes every queued step and the closing thumbnail,
// frees the steps' memory and leaves their files.
TEST(BgtaskThread, CloseWithWaitWritesEverything)
{
    Hooks hooks;
    Thread thread;
    static const HistoryThumbnailSource source = {
        [](Canvas*, u32* w, u32* h) { *w = 40, *h = 30; },
        [](Canvas*, bool, SectorMemoryStream*) { return 0; },
    };
    history_set_thumbnail_source(&source);
    std::vector<std::wstring> names;
    HistTestStore* store;
    auto t = std::make_unique<StoreTestHistory>();
    store = &t->store;
    for (u64 i = 0; i < 4; i++) {
        HistorySession* s = t->add(80 + i);
        history_queue_step_history(t->h, s);
        names.push_back(dat_name(s));
    }
    history_queue_unwritten_history(t->h);
    history_flush_and_close(t->h, true);
    EXPECT_EQ(nullptr, t->h->steps.first);
    EXPECT_EQ(nullptr, t->h->write_queue.first);
    EXPECT_EQ(nullptr, t->h->delete_list.first);
    EXPECT_EQ(nullptr, t->h->unload_list.first);
    EXPECT_EQ(nullptr, t->h->thumbnail);
    std::vector<std::wstring> files = store->files();
    for (const std::wstring& n : names) EXPECT_NE(files.end(), std::find(files.begin(), files.end(), n));
    wchar_t thumb[96];
    StepThumbnail tn{};
    tn.step_id = t->h->last_step_id, tn.parent_id = t->h->last_step_id - 1, tn.sequence = 3;
    step_thumbnail_name(&tn, thumb, 96);
    EXPECT_EQ(40u * 30 * 4 + 112, read_whole_file(store->path_of(thumb)).size()) << thumb;
    history_set_thumbnail_source(nullptr);
}

std::vector<StringId> fatal_notices;

// One step whose file can never be written (every write to it fails, as on
// a disk that refuses that one file), among four queued steps; with and
// without the thread. A flush writes the three others, reports the one set
// aside, keeps it at the head of the queue and the info record naming the
// newest step; once the disk recovers the next flush writes it and the
// record still names the newest. A close writes the others as well, and
// both end within a time limit.
TEST(BgtaskThread, AStepThatCannotBeWrittenIsSetAsideAndTheRestIsWritten)
{
    struct Restore {
        ~Restore()
        {
            fileos_fault_disarm();
            history_set_notice(nullptr);
        }
    };
    for (bool thread_runs : {false, true}) {
        for (bool close : {false, true}) {
            SCOPED_TRACE(testing::Message() << (thread_runs ? "thread, " : "inline, ") << (close ? "close" : "flush"));
            Hooks hooks;
            std::unique_ptr<Thread> thread(thread_runs ? new Thread : nullptr);
            auto t = std::make_unique<StoreTestHistory>();
            ASSERT_EQ(0u, history_info_create(t->h, 7, L"C:\\cat.nev"));
            for (u64 i = 0; i < 4; i++) t->add(150 + i);
            HistorySession* bad = t->steps[1];
            bad->msg_fatal = HISTORY_MSG_FILE_FATAL;
            wchar_t tmp[96];
            history_step_file_name(bad, false, tmp, 96);
            Restore restore;
            fatal_notices.clear();
            history_set_notice([](CanvasHistory*, StringId m, ErrorCode) {
                if (m == HISTORY_MSG_FILE_FATAL) fatal_notices.push_back(m);
            });
            FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, tmp};
            fileos_fault_arm(&fault);
            history_queue_unwritten_history(t->h);
            std::vector<std::wstring> names;
            for (HistorySession* s : t->steps) names.push_back(dat_name(s));
            const u64 newest = t->steps.back()->step_id;
            if (close) {
                watchdog_run([&] { history_flush_and_close(t->h, true); }, 20000, "close with a failing step");
            } else {
                watchdog_run([&] { history_flush_history(t->h); }, 20000, "flush with a failing step");
                BgtaskLockGuard g;
                EXPECT_EQ(bad, t->h->write_queue.first) << "set aside at the head of the queue";
            }
            EXPECT_TRUE(fileos_fault_triggered());
            // Listed while the disk still refuses the step: once it recovers
            // the thread may write the step set aside at any moment.
            std::vector<std::wstring> files = t->store.files();
            fileos_fault_disarm();
            EXPECT_EQ(1u, fatal_notices.size()) << "the step given up is reported once";
            for (size_t i = 0; i < names.size(); i++)
                EXPECT_EQ(i != 1, std::count(files.begin(), files.end(), names[i]) == 1) << "step " << i;
            HistoryInfoRecord info;
            ASSERT_EQ(0u, history_info_read(t->h->folder, &info));
            EXPECT_EQ(newest, info.last_step);
            if (!close) {
                for (size_t i = 0; i < t->steps.size(); i++)
                    if (i != 1) expect_file_matches(*t, i);
                watchdog_run([&] { history_flush_history(t->h); }, 20000, "flush after the disk recovered");
                EXPECT_TRUE(complete(bad));
                expect_file_matches(*t, 1);
                ASSERT_EQ(0u, history_info_read(t->h->folder, &info));
                EXPECT_EQ(newest, info.last_step) << "the step written late does not take the newest's place";
            }
            t.reset();
        }
    }
}

// A history whose writes fail (its folder is gone) is scheduled after a
// flush of another was asked for, so the thread meets it first: its failed
// write waits for the next wake-up, and the flush is still served in the
// same cycle (before, the thread went to sleep and the flush waited for
// ever).
TEST(BgtaskThread, AFailingHistoryDoesNotHoldUpAFlushOfAnother)
{
    Hooks hooks;
    Thread thread;
    StoreTestHistory a;
    StoreTestHistory b; // the store root is b's; a's folder has the same name in it
    wcscpy(b.h->folder, L"20240131.235959.9");
    HistorySession* a_step = a.add(170);
    HistorySession* b_step = b.add(171);
    history_queue_unwritten_history(a.h);
    {
        BgtaskLockGuard g;
        a.h->flush_request = 1;
        a.h->request_failed = 1;
        bgtask_schedule(a.h);
    }
    history_queue_unwritten_history(b.h); // now ahead of a on the work list
    bgtask_wake();
    EXPECT_EQ((DWORD)WAIT_OBJECT_0, WaitForSingleObject(a.h->done_event, 10000)) << "the flush was not served";
    EXPECT_TRUE(complete(a_step));
    EXPECT_FALSE(complete(b_step));
}

// A run of steps written with the info file updated after each, and a crash
// (failed write or power loss) at every write: afterwards the info record
// reads whole and names a step whose file is whole, and every step that was
// complete before the crash reads back whole.
TEST(BgtaskThread, CrashAtEveryWriteKeepsEveryCommittedStep)
{
    Hooks hooks;
    history_set_step_write_buffer(16384);
    StoreTestHistory t;
    for (u64 i = 0; i < 3; i++) t.add(90 + i, 2, 2);
    auto fresh = [&] {
        for (const std::wstring& f : t.store.files()) DeleteFileW(t.store.path_of(f.c_str()).c_str());
        for (HistorySession* s : t.steps) {
            file_close(&s->file);
            storetest_reset_writer(s);
            s->unqueued = 1;
            s->on_write_queue = 0;
        }
        t.h->write_queue = ListHead{};
        ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    };
    // The reference run: the writes each step's file is complete after.
    fresh();
    FileOsFault count = {FILEOS_FAULT_FAIL, 0x7fffffff, 5, 0, t.h->folder};
    fileos_fault_arm(&count);
    // The seam watches files opened while it is armed: the info file too.
    ASSERT_EQ(0u, history_info_open(t.h));
    std::vector<u32> done_after;
    history_queue_unwritten_history(t.h);
    for (size_t i = 0; i < t.steps.size(); i++) {
        ASSERT_TRUE(history_write_next(t.h, false));
        done_after.push_back(fileos_fault_writes());
    }
    const u32 total = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GT(total, 12u);
    std::vector<std::unique_ptr<HistTestStep>> refs;
    for (size_t i = 0; i < t.steps.size(); i++) refs.push_back(t.reference(i));

    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS}) {
        for (u32 n = 1; n <= total; n++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << n);
            fresh();
            history_queue_unwritten_history(t.h);
            FileOsFault fault = {kind, n, ERROR_WRITE_FAULT, 0, t.h->folder};
            fileos_fault_arm(&fault);
            ASSERT_EQ(0u, history_info_open(t.h));
            for (int calls = 0; calls < 12 && t.h->write_queue.first; calls++) history_write_next(t.h, false);
            fileos_fault_disarm();
            // The process ends: open files are closed, nothing more written.
            for (HistorySession* s : t.steps) file_close(&s->file);
            file_close(&t.h->info_file);

            HistoryInfoRecord info;
            ASSERT_EQ(0u, history_info_read(t.h->folder, &info));
            for (size_t i = 0; i < t.steps.size(); i++) {
                bool committed = done_after[i] < n;
                bool named = info.last_step == t.steps[i]->step_id;
                HistorySession* r = histtest_step_for(t.h, t.steps[i]);
                ErrorCode e = history_step_read_header(t.h, r);
                bool whole = !e && !r->invalid && !history_step_read_all(t.h, r, nullptr);
                if (committed || named) {
                    EXPECT_TRUE(whole) << "step " << i << (named ? " named by the info record" : " committed")
                                       << " error " << e << " invalid " << int(r->invalid) << " last " << info.last_step;
                }
                if (whole) {
                    refs[i]->step->data_size = r->data_size;
                    histtest_expect_same(refs[i]->step, r);
                }
                history_session_destroy(r);
            }
            mem_free(t.h->info);
            t.h->info = nullptr;
        }
    }
    history_set_step_write_buffer(0);
    fresh();
    history_close_info(t.h);
}

} // namespace

namespace {

// A real folder (the info record, three written steps of which two left
// memory, the steps' thumbnails) and the store's run mark; each file in turn
// emptied, cut, grown or damaged: every reader refuses it or reads it, none
// crashes, and no file is deleted.
TEST(HistoryFolder, MutatedFilesAreRefusedAndNothingIsDeleted)
{
    Hooks hooks;
    static const HistoryThumbnailSource source = {
        [](Canvas*, u32* w, u32* h) { *w = 24, *h = 16; },
        [](Canvas*, bool whole, SectorMemoryStream* out) {
            if (!whole) return 0;
            i32 r[4] = {0, 0, 24, 16};
            memstream_write(out, r, 16);
            std::vector<u32> px(24 * 16, 0x80402010u);
            memstream_write(out, px.data(), (u32)px.size() * 4);
            return 0;
        },
    };
    history_set_thumbnail_source(&source);
    StoreTestHistory t;
    const std::wstring root = t.store.dir.path();
    ASSERT_EQ(0u, history_run_mark_create());
    ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    for (u64 i = 0; i < 3; i++) history_queue_step_history(t.h, t.add(120 + i));
    t.write_all();
    t.h->memory_budget = 1;
    history_trim_history(t.h, t.steps[0], false);
    bgtask_serve_inline(t.h);
    ASSERT_EQ(0, t.steps[2]->loaded);
    // Everything the history keeps open is closed: the files are the folder
    // as a crash or a normal end leaves it.
    ASSERT_EQ(0, history_queue_thumbnail_close(t.h, true));
    bgtask_serve_inline(t.h);
    history_close_info(t.h);
    FILETIME started;
    ASSERT_EQ(0u, history_run_mark_read(root.c_str(), &started));
    history_run_mark_delete();
    write_whole_file(root + L"\\run.dat", std::vector<u8>((u8*)&started, (u8*)&started + 8));

    std::vector<std::wstring> names = t.store.files();
    std::sort(names.begin(), names.end());
    std::vector<std::wstring> paths = {root + L"\\run.dat"};
    for (const std::wstring& n : names) paths.push_back(t.store.path_of(n.c_str()));
    ASSERT_EQ(5u, names.size()); // info, 3 steps, the running thumbnail

    auto run_readers = [&] {
        HistoryInfoRecord info;
        FILETIME ft;
        int accepted = 0;
        accepted += history_info_read(t.h->folder, &info) == 0;
        accepted += history_run_mark_read(root.c_str(), &ft) == 0;
        for (size_t i = 0; i < t.steps.size(); i++) {
            HistorySession* r = histtest_step_for(t.h, t.steps[i]);
            if (!history_step_read_header(t.h, r) && !r->invalid && !history_step_read_all(t.h, r, nullptr))
                accepted++;
            history_session_destroy(r);
        }
        HistorySession* s = t.steps[2];
        if (history_load_step(t.h, s) == 0) {
            accepted++;
            history_session_park(s);
            for (HistoryAction* a = (HistoryAction*)s->actions.first; a; a = a->next)
                history_action_release_data(s, a);
        }
        return accepted;
    };
    ASSERT_EQ(6, run_readers()) << "the untouched folder reads whole";

    PixRng rng(11);
    for (const std::wstring& path : paths) {
        const std::vector<u8> good = read_whole_file(path);
        ASSERT_FALSE(good.empty());
        for (int m = 0; m < 14; m++) {
            std::vector<u8> bad = good;
            switch (m) {
            case 0: bad.clear(); break;
            case 1: bad.resize(1); break;
            case 2: bad.resize(good.size() / 2); break;
            case 3: bad.resize(good.size() - 1); break;
            case 4: bad.push_back(0); break;
            case 5: bad.resize(1u << 20, 0xa5); break;
            default: {
                u32 span = m < 10 ? std::min<u32>(256, (u32)bad.size()) : (u32)bad.size();
                for (int k = 0; k < 3; k++) bad[rng.below(span)] ^= (u8)(1 + rng.below(255));
            }
            }
            write_whole_file(path, bad);
            run_readers();
            std::vector<std::wstring> now = t.store.files();
            std::sort(now.begin(), now.end());
            ASSERT_EQ(names, now) << "mutation " << m;
            ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((root + L"\\run.dat").c_str()));
        }
        write_whole_file(path, good);
    }
    EXPECT_EQ(6, run_readers());
    DeleteFileW((root + L"\\run.dat").c_str());
    history_set_thumbnail_source(nullptr);
}

} // namespace

namespace {

std::atomic<int> fatal_count{0};

struct FaultRestore {
    ~FaultRestore()
    {
        fileos_fault_disarm();
        history_set_notice(nullptr);
    }
};

size_t tmp_files(const StoreTestHistory& t)
{
    size_t n = 0;
    for (const std::wstring& f : t.store.files())
        if (f.find(L".tmp") != std::wstring::npos) n++;
    return n;
}

// The writes a flush of three fresh steps makes, counted on a clean run.
u32 writes_of_a_flush()
{
    StoreTestHistory t;
    EXPECT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    for (u64 i = 0; i < 3; i++) t.add(300 + i);
    FileOsFault count = {FILEOS_FAULT_FAIL, 0xFFFFFFFFu, ERROR_DISK_FULL, 0, L""};
    fileos_fault_arm(&count);
    t.write_all();
    const u32 n = fileos_fault_writes();
    fileos_fault_disarm();
    return n;
}

// Runs body for a fault failing at each write (1..total) in turn, once and
// for good, with and without the thread, on a history of three fresh steps
// (seeded from seed) with its info file; stops at the first failure.
template <class F> void each_write_fault(u32 total, u64 seed, F body)
{
    for (bool thread_runs : {false, true}) {
        for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL_ONCE, FILEOS_FAULT_FAIL}) {
            for (u32 n = 1; n <= total; n++) {
                SCOPED_TRACE(testing::Message() << (thread_runs ? "thread" : "inline") << ", "
                                                << (kind == FILEOS_FAULT_FAIL ? "lasting" : "once") << ", write " << n);
                Hooks hooks;
                std::unique_ptr<Thread> thread(thread_runs ? new Thread : nullptr);
                StoreTestHistory t;
                ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
                for (u64 i = 0; i < 3; i++) t.add(seed + i);
                body(t, kind, n);
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
}

} // namespace

// A write fails at every place of a flush in turn, once (the fault lifts
// before the next try) and for good (the disk recovers only afterwards); with
// and without the thread. A fault that lifts loses nothing and reports
// nothing given up; a lasting one ends the flush in bounded time, and the
// next flush once the disk is back leaves every step whole, no unfinished
// file behind, and the info record naming the newest step.
TEST(BgtaskThread, AFailureAtEveryWriteOfAFlushLosesNothingOnceTheDiskRecovers)
{
    const u32 total = writes_of_a_flush();
    ASSERT_GT(total, 6u);
    FaultRestore restore;
    history_set_notice([](CanvasHistory*, StringId m, ErrorCode) {
        if (m == HISTORY_MSG_FILE_FATAL || m == HISTORY_MSG_RCV_FATAL) fatal_count++;
    });
    each_write_fault(total, 300, [&](StoreTestHistory& t, FileOsFaultKind kind, u32 n) {
        fatal_count = 0;
        FileOsFault fault = {kind, n, ERROR_DISK_FULL, 0, L""};
        fileos_fault_arm(&fault);
        watchdog_run([&] { t.write_all(); }, 30000, "flush with a failing write");
        EXPECT_TRUE(fileos_fault_triggered());
        fileos_fault_disarm();
        if (kind == FILEOS_FAULT_FAIL_ONCE) {
            EXPECT_EQ(0, fatal_count.load()) << "a fault that lifted gave something up";
            EXPECT_EQ(0, t.h->request_failed);
        } else {
            watchdog_run([&] { t.write_all(); }, 30000, "flush after the disk recovered");
        }
        for (size_t i = 0; i < t.steps.size(); i++) {
            EXPECT_TRUE(complete(t.steps[i])) << "step " << i;
            expect_file_matches(t, i);
        }
        EXPECT_EQ(0u, tmp_files(t));
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(t.h->folder, &info));
        EXPECT_EQ(t.steps.back()->step_id, info.last_step);
    });
}

// A close whose step can never be written ends in bounded time, keeps the
// other steps and leaves no unfinished file of the one given up in the
// folder (a later look at the folder must not find half a step).
TEST(BgtaskThread, ACloseThatGivesUpAStepLeavesNoUnfinishedFile)
{
    FaultRestore restore;
    for (bool thread_runs : {false, true}) {
        SCOPED_TRACE(thread_runs ? "thread" : "inline");
        Hooks hooks;
        std::unique_ptr<Thread> thread(thread_runs ? new Thread : nullptr);
        StoreTestHistory t;
        ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
        for (u64 i = 0; i < 3; i++) t.add(320 + i);
        wchar_t tmp[96];
        history_step_file_name(t.steps[1], false, tmp, 96);
        // The close frees the steps: their names are taken now.
        const std::wstring kept[2] = {dat_name(t.steps[0]), dat_name(t.steps[2])};
        FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, tmp};
        fileos_fault_arm(&fault);
        history_queue_unwritten_history(t.h);
        watchdog_run([&] { history_flush_and_close(t.h, true); }, 30000, "close with a step that cannot be written");
        EXPECT_TRUE(fileos_fault_triggered());
        fileos_fault_disarm();
        const std::vector<std::wstring> files = t.store.files();
        for (const std::wstring& name : kept) EXPECT_EQ(1, std::count(files.begin(), files.end(), name));
        EXPECT_EQ(0u, tmp_files(t));
        EXPECT_EQ(nullptr, t.h->write_queue.first) << "the closed history still holds a queued step";
    }
}

// Two histories, one of which can never write (every write into its folder
// fails): while the thread keeps failing on it, the other is flushed and
// closed with everything written, and the failing one's close ends in
// bounded time.
TEST(BgtaskThread, AHistoryThatNeverWritesDoesNotHoldUpAnotherOrItsOwnClose)
{
    FaultRestore restore;
    Hooks hooks;
    Thread thread;
    auto a = std::make_unique<StoreTestHistory>();
    auto b = std::make_unique<StoreTestHistory>();
    wcscpy(a->h->folder, L"20240131.235959.8");
    a->store.folder = a->h->folder;
    CreateDirectoryW((b->store.dir.path() + L"\\" + a->store.folder).c_str(), nullptr);
    ASSERT_EQ(0u, history_info_create(a->h, 8, L"C:\\a.nev"));
    ASSERT_EQ(0u, history_info_create(b->h, 9, L"C:\\b.nev"));
    for (u64 i = 0; i < 4; i++) {
        a->add(340 + i);
        b->add(350 + i);
    }
    FileOsFault fault = {FILEOS_FAULT_FAIL, 1, ERROR_DISK_FULL, 0, L"20240131.235959.8\\"};
    fileos_fault_arm(&fault);
    history_queue_unwritten_history(a->h);
    bgtask_wake_if_pending();
    history_queue_unwritten_history(b->h);
    watchdog_run([&] { history_flush_history(b->h); }, 30000, "flush of the healthy history");
    for (HistorySession* s : b->steps) EXPECT_TRUE(complete(s));
    b->add(360);
    // A close frees the steps: their file names are taken now.
    std::vector<std::wstring> a_names, b_names;
    for (HistorySession* s : a->steps) a_names.push_back(dat_name(s));
    for (HistorySession* s : b->steps) b_names.push_back(dat_name(s));
    history_queue_unwritten_history(b->h);
    bgtask_wake_if_pending();
    watchdog_run([&] { history_flush_and_close(b->h, true); }, 30000, "close of the healthy history");
    const std::vector<std::wstring> b_files = b->store.files();
    for (const std::wstring& n : b_names) EXPECT_EQ(1, std::count(b_files.begin(), b_files.end(), n));
    watchdog_run([&] { history_flush_and_close(a->h, true); }, 30000, "close of the failing history");
    EXPECT_TRUE(fileos_fault_triggered());
    fileos_fault_disarm();
    const std::vector<std::wstring> a_files = a->store.files();
    for (const std::wstring& n : a_names) EXPECT_EQ(0, std::count(a_files.begin(), a_files.end(), n));
}

// A close asked for while the thread is in the middle of writing a long run
// of steps waits for it and leaves every step whole.
TEST(BgtaskThread, CloseWhileTheThreadWritesLeavesEveryStepWhole)
{
    Hooks hooks;
    Thread thread;
    StoreTestHistory t;
    ASSERT_EQ(0u, history_info_create(t.h, 7, L"C:\\cat.nev"));
    for (u64 i = 0; i < 16; i++) t.add(370 + i, 8, 6);
    std::vector<std::wstring> names;
    for (HistorySession* s : t.steps) names.push_back(dat_name(s));
    const u64 last_step = t.steps.back()->step_id; // the close frees the steps
    history_queue_unwritten_history(t.h);
    bgtask_wake_if_pending();
    ASSERT_TRUE(eventually([&] { return complete(t.steps[0]); }));
    watchdog_run([&] { history_flush_and_close(t.h, true); }, 30000, "close while writing");
    const std::vector<std::wstring> files = t.store.files();
    for (const std::wstring& n : names) EXPECT_EQ(1, std::count(files.begin(), files.end(), n));
    EXPECT_EQ(0u, tmp_files(t));
    HistoryInfoRecord info;
    ASSERT_EQ(0u, history_info_read(t.h->folder, &info));
    EXPECT_EQ(last_step, info.last_step);
}

// A write fails at every place of a close in turn, once and for good; with
// and without the thread. The close ends in bounded time and leaves no
// unfinished file; a fault that lifts loses no step, and with a lasting one
// the info record still names a step whose file is there.
TEST(BgtaskThread, AFailureAtEveryWriteOfACloseLeavesAConsistentFolder)
{
    const u32 total = writes_of_a_flush();
    FaultRestore restore;
    each_write_fault(total, 390, [&](StoreTestHistory& t, FileOsFaultKind kind, u32 n) {
        std::vector<std::wstring> names;
        std::vector<u64> ids;
        for (HistorySession* s : t.steps) {
            names.push_back(dat_name(s));
            ids.push_back(s->step_id);
        }
        history_queue_unwritten_history(t.h);
        FileOsFault fault = {kind, n, ERROR_DISK_FULL, 0, L""};
        fileos_fault_arm(&fault);
        watchdog_run([&] { history_flush_and_close(t.h, true); }, 30000, "close with a failing write");
        fileos_fault_disarm();
        const std::vector<std::wstring> files = t.store.files();
        auto has = [&](const std::wstring& f) { return std::count(files.begin(), files.end(), f) == 1; };
        EXPECT_EQ(0u, tmp_files(t));
        HistoryInfoRecord info;
        ASSERT_EQ(0u, history_info_read(t.h->folder, &info));
        if (kind == FILEOS_FAULT_FAIL_ONCE) {
            for (const std::wstring& f : names) EXPECT_TRUE(has(f)) << std::string(f.begin(), f.end());
            EXPECT_EQ(ids.back(), info.last_step);
        } else if (info.last_step) {
            const auto at = std::find(ids.begin(), ids.end(), info.last_step);
            ASSERT_NE(ids.end(), at) << info.last_step;
            EXPECT_TRUE(has(names[at - ids.begin()])) << "the record names a step that is not there";
        }
    });
}
