// A canvas saved with its history kept on disk, closed and opened again
// takes up that history through the recovery store: the file's history
// chunk names the saved point, the store's match finds it in the file, and
// the steps before the save can be undone again.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "document/tilework.h"
#include "fileio/canvasjob.h"
#include "fileio/filejob.h"
#include "fileio/nev2.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/tests/watchdog.h"
#include "foundation/workerscratch.h"
#include "history/bgtask.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/tiles.h"
#include "history/undo.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/recovery_fixture.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

std::vector<std::wstring> reported;
void record(const wchar_t* title, StringId message, ErrorCode code, const wchar_t*)
{
    reported.push_back(title ? std::wstring(title) + L" " + std::to_wstring(code) : L"message " + std::to_wstring(message));
}

struct ResumeFixture : ::testing::Test {
    ScratchDir dir;
    void SetUp() override
    {
        recovery_fixture_set_up();
        stroke_images_install();
        nev2_services.composite_prepare = nev2test_composite;
        job_set_worker_count_exact(1);
        ASSERT_EQ(worker_scratch_init(), 0);
        ASSERT_EQ(file_job_module_init(), 0);
        history_store_set_root((dir.path() + L"\\hisdata").c_str());
        canvas_file_module_init();
        canvas_job_hooks.report = record;
        canvas_job_hooks.save_end_wait = 0;
        reported.clear();
    }
    void TearDown() override
    {
        canvas_job_hooks = {nullptr, 200, 1};
        canvas_file_module_exit();
        file_job_module_exit();
        nev2_services = {};
        stroke_images_uninstall();
        recovery_fixture_tear_down();
    }
};

u32 step_count(const CanvasHistory* h)
{
    u32 n = 0;
    for (auto* s = (const HistorySession*)h->steps.first; s; s = s->next) n++;
    return n;
}

// The save job of the canvas to the path, as the save command runs it.
int save_to(Canvas* c, const std::wstring& path)
{
    FileJob job;
    file_job_init(&job);
    job.canvas = c;
    file_job_set_path(&job, path.c_str());
    Session s = {};
    s.data = &job;
    const int r = canvas_save_job(&s);
    job.canvas = nullptr;
    file_job_release(&job);
    return r;
}

// The load job of a saved file as the open command runs it (the session
// points at the job); the canvas is read.
void load_saved(const std::wstring& path, FileJob& job, Session& s)
{
    file_job_init(&job);
    file_job_set_path(&job, path.c_str());
    s = {};
    s.data = &job;
    ASSERT_EQ(canvas_load_job(&s), 0);
    ASSERT_NE(job.canvas, nullptr);
}

Canvas* new_canvas()
{
    CanvasCreateParams p = {};
    p.format.width = 200;
    p.format.height = 150;
    p.format.resolution = NEV2_RESOLUTION_DEFAULT;
    return canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER);
}

// A new canvas with its history open, as a new document has it.
void new_canvas_with_history(Canvas*& c)
{
    c = new_canvas();
    ASSERT_NE(c, nullptr);
    HistoryOpenParams hp = {c, L"", L"", 0};
    ASSERT_EQ(history_open_for_document(&hp, true, true), 0u);
}

// The job's canvas taken from it and closed with its history, and the job
// let go.
void release_loaded(FileJob& job)
{
    Canvas* loaded = job.canvas;
    job.canvas = nullptr;
    file_job_release(&job);
    if (loaded->history) history_close_for_document(loaded->history);
    canvas_destroy(&loaded);
}

TEST_F(ResumeFixture, KeptHistoryIsTakenUpAfterReopening)
{
    Canvas* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
    Layer* l = c->layers.first;
    for (int k = 0; k < 2; k++) {
        history_begin_session(c, 2, 0);
        HistoryAction* a = history_add_action(c, l, HAT_PAINT);
        histtest_paint(c, l, a, histtest_random_writes(40 + (u64)k, 0, 0, 6, 4, 5));
        history_action_finish_pixels(a, c, l);
        ASSERT_EQ(history_end_session(c), 1);
        recovery_settle(c);
    }
    const std::vector<u64> painted = histtest_tiles(l);
    const std::wstring path = dir.file(L"kept.nev2");
    ASSERT_EQ(save_to(c, path), 0);
    ASSERT_TRUE(reported.empty());
    recovery_settle(c);
    const std::wstring folder = c->history->folder;
    u8 uuid[16];
    memcpy(uuid, c->history->uuid, 16);
    history_close_for_document(c->history);
    canvas_destroy(&c);

    FileJob job;
    Session s;
    load_saved(path, job, s);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(job.history_marker, 255u);
    EXPECT_EQ(std::wstring(job.history_folder), folder);
    EXPECT_TRUE(nev2_match_history(path.c_str(), folder.c_str(), uuid, job.history_step_id));
    EXPECT_EQ(histtest_tiles(job.canvas->layers.first), painted);
    ASSERT_EQ(history_resume_from_file(&s), 0) << (reported.empty() ? std::wstring() : reported[0]).c_str();
    ASSERT_NE(job.canvas->history, nullptr);
    EXPECT_EQ(job.canvas->history, job.history);
    EXPECT_EQ(step_count(job.canvas->history), 2u) << "both painting steps are there to undo";
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], L"message " + std::to_wstring(MSG_HISTORY_RESUMED));
    // Opened a second time while the first holds the folder: not taken up.
    {
        FileJob again;
        Session s2;
        load_saved(path, again, s2);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(history_resume_from_file(&s2), -1);
        canvas_destroy(&again.canvas);
        file_job_release(&again);
    }
    // The setting off: not taken up either.
    canvas_job_hooks.resume_history = 0;
    EXPECT_EQ(history_resume_from_file(&s), -1);
    release_loaded(job);
    // Taken up and closed normally: the folder carries its closed mark again,
    // so Recover Work does not list the document as crashed.
    HistoryInfoRecord info;
    ASSERT_EQ(history_info_read(folder.c_str(), &info), 0u);
    EXPECT_EQ(info.closed, 1);
}

// The saved history holds what the file's history needs, whatever kind of
// step came first: a selection step made before anything else on a new
// canvas (which alone does not start the disk history) is written once the
// next kind of step starts it, so the reopened file takes up every step.
struct OrderCase {
    const char* what;
    std::vector<u32> session_types; // the steps, oldest first
    bool resumed;                   // the history is taken up again
};

// One step of the type: a selection type changes the selection, any other
// the first layer.
void step_of_type(Canvas* c, u32 session_type, u64 seed)
{
    const bool selection = session_type >= HST_RGBRUSH && session_type <= HST_WAND;
    Layer* l = selection ? c->selection_layer : c->layers.first;
    history_begin_session(c, session_type, 0);
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    histtest_paint(c, l, a, histtest_random_writes(seed, 0, 0, 6, 4, 5));
    history_action_finish_pixels(a, c, l);
    ASSERT_EQ(history_end_session(c), 1);
    recovery_settle(c);
}

// Saves the canvas, closes it as the close command does (its history first)
// and opens the file again into the job.
void save_close_reload(Canvas*& c, const std::wstring& path, FileJob& job, Session& s)
{
    ASSERT_EQ(save_to(c, path), 0);
    ASSERT_TRUE(reported.empty());
    recovery_settle(c);
    history_close_for_document(c->history);
    canvas_destroy(&c);
    load_saved(path, job, s);
}

// m: a marquee, f: a fill, u: an undo, s: a save to the file; after_step
// sees each marquee and fill made, and whether a save came before it.
void run_ops(Canvas* c, const char* ops, const std::wstring& path, u64 seed,
             const std::function<void(bool saved)>& after_step = nullptr)
{
    const u32 marquee = 74, fill = 20;
    bool saved = false;
    for (const char* o = ops; *o; o++) {
        if (*o == 'u') {
            ASSERT_NE(history_undo_target(c->history), nullptr);
            history_undo_step(c);
            recovery_settle(c);
        } else if (*o == 's') {
            ASSERT_EQ(save_to(c, path), 0);
            recovery_settle(c);
            saved = true;
        } else {
            step_of_type(c, *o == 'm' ? marquee : fill, seed++);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            if (after_step) after_step(saved);
        }
    }
}

} // namespace

TEST_F(ResumeFixture, EveryStepOrderIsTakenUpAfterReopening)
{
    const u32 marquee = 74, fill = 20;
    const OrderCase cases[] = {
        {"a marquee, then a fill", {marquee, fill}, true},
        {"a marquee, a fill, a marquee, a stroke", {marquee, fill, marquee, HST_BRUSH}, true},
        {"two selection kinds, then a fill", {HST_RGBRUSH, HST_WAND, fill}, true},
        {"a fill, then a marquee", {fill, marquee}, true},
        // Nothing but selections: no disk history to take up, and nothing
        // to report either.
        {"a marquee alone", {marquee}, false},
    };
    int n = 0;
    for (const OrderCase& k : cases) {
        SCOPED_TRACE(k.what);
        reported.clear();
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
        const std::vector<u64> blank = histtest_tiles(c->layers.first), unselected = histtest_tiles(c->selection_layer);
        u64 seed = 70;
        for (u32 t : k.session_types) {
            step_of_type(c, t, seed++);
            ASSERT_FALSE(HasFatalFailure());
        }
        const std::vector<u64> painted = histtest_tiles(c->layers.first);
        const std::wstring path = dir.file((L"order" + std::to_wstring(n++) + L".nev2").c_str());
        FileJob job;
        Session s;
        save_close_reload(c, path, job, s);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(histtest_tiles(job.canvas->layers.first), painted);
        const bool resumed = history_resume_from_file(&s) == 0;
        EXPECT_EQ(resumed, k.resumed);
        if (resumed) {
            EXPECT_EQ(reported, std::vector<std::wstring>{L"message " + std::to_wstring(MSG_HISTORY_RESUMED)});
            EXPECT_EQ(step_count(job.canvas->history), (u32)k.session_types.size()) << "every step is there to undo";
            // Each undone from its file: the canvas as it was made.
            for (size_t i = 0; i < k.session_types.size() && history_undo_target(job.canvas->history); i++)
                history_undo_step(job.canvas);
            EXPECT_EQ(history_undo_target(job.canvas->history), nullptr);
            EXPECT_EQ(histtest_tiles(job.canvas->layers.first), blank);
            EXPECT_EQ(histtest_tiles(job.canvas->selection_layer), unselected);
        } else {
            // A failed take-up is reported ("Cannot recover the history.").
            EXPECT_TRUE(reported.empty()) << (reported.empty() ? std::wstring() : reported[0]).c_str();
        }
        release_loaded(job);
    }
}

// Selection steps held back before the disk history starts may be undone
// (their redo branch then dropped by the next step) or saved over before the
// step that starts it: the reopened file must take up exactly the steps
// still in the history, each undoable from its file.
TEST_F(ResumeFixture, HeldBackSelectionStepsUndoneOrSavedBeforeTheFirstOtherStep)
{
    // m: a marquee, f: a fill, u: an undo, s: a save to the case's file.
    struct Case {
        const char* what;
        const char* ops;
        u32 steps; // the steps left to undo after reopening
    };
    const Case cases[] = {
        {"three marquees, two undone, then a fill", "mmmuuf", 2},
        {"a marquee undone, then a fill", "muf", 1},
        {"two marquees, one undone, a marquee, then a fill", "mmumf", 3},
        {"a marquee, a save, then a fill", "msf", 2},
        // The undone marquee is named by the first save: dropped, it has no
        // file to wait for.
        {"two marquees, a save, one undone, then a fill", "mmsuf", 2},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Watchdog dog(60000, k.what);
        reported.clear();
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
        const std::vector<u64> blank = histtest_tiles(c->layers.first), unselected = histtest_tiles(c->selection_layer);
        const std::wstring path = dir.file((L"held" + std::to_wstring(n++) + L".nev2").c_str());
        ASSERT_NO_FATAL_FAILURE(run_ops(c, k.ops, path, 90));
        const std::vector<u64> painted = histtest_tiles(c->layers.first);
        FileJob job;
        Session s;
        save_close_reload(c, path, job, s);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(histtest_tiles(job.canvas->layers.first), painted);
        EXPECT_EQ(history_resume_from_file(&s), 0u);
        EXPECT_EQ(reported, std::vector<std::wstring>{L"message " + std::to_wstring(MSG_HISTORY_RESUMED)});
        if (job.canvas->history) {
            EXPECT_EQ(step_count(job.canvas->history), k.steps) << "only the steps still in the history";
            for (u32 i = 0; i < k.steps + 1 && history_undo_target(job.canvas->history); i++) history_undo_step(job.canvas);
            EXPECT_EQ(history_undo_target(job.canvas->history), nullptr);
            EXPECT_EQ(histtest_tiles(job.canvas->layers.first), blank);
            EXPECT_EQ(histtest_tiles(job.canvas->selection_layer), unselected);
        }
        release_loaded(job);
    }
}


// A save names every step of the history, held-back selection steps among
// them. One of those undone and dropped by the step that starts the disk
// history was let go without a file, so the file saved before, opened again
// after the canvas was closed without saving, could not take up its history
// ("Cannot recover the history."), where the same order with a fill in place
// of the marquee could. Each step the file names must undo from its file.
TEST_F(ResumeFixture, FileSavedOverHeldBackStepsLaterDroppedTakesUpItsHistory)
{
    // m: a marquee, f: a fill, u: an undo, s: the save; the canvas is then
    // closed without saving again.
    struct Case {
        const char* what;
        const char* ops;
        u32 steps; // named by the save
    };
    const Case cases[] = {
        {"a marquee, the save, a fill", "msf", 1},
        {"a fill, the save, an undo, a fill", "fsuf", 1},
        {"a marquee, the save, an undo, a fill", "msuf", 1},
        {"two marquees, the save, one undone, a fill", "mmsuf", 2},
        {"two marquees, the save, both undone, a marquee, a fill", "mmsuumf", 2},
        {"a fill, a marquee, the save, an undo, a fill", "fmsuf", 2},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Watchdog dog(60000, k.what);
        reported.clear();
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
        // The layer after each step up to the save, the blank one first.
        std::vector<std::vector<u64>> layer = {histtest_tiles(c->layers.first)};
        const std::vector<u64> unselected = histtest_tiles(c->selection_layer);
        const std::wstring path = dir.file((L"dropped" + std::to_wstring(n++) + L".nev2").c_str());
        ASSERT_NO_FATAL_FAILURE(run_ops(c, k.ops, path, 110, [&](bool saved) {
            if (!saved) layer.push_back(histtest_tiles(c->layers.first));
        }));
        ASSERT_EQ(layer.size(), k.steps + 1u);
        ASSERT_TRUE(reported.empty());
        recovery_settle(c);
        history_close_for_document(c->history);
        canvas_destroy(&c);

        FileJob job;
        Session s;
        load_saved(path, job, s);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(histtest_tiles(job.canvas->layers.first), layer.back());
        EXPECT_EQ(history_resume_from_file(&s), 0u);
        EXPECT_EQ(reported, std::vector<std::wstring>{L"message " + std::to_wstring(MSG_HISTORY_RESUMED)});
        if (job.canvas->history) {
            for (u32 i = k.steps; i > 0; i--) {
                ASSERT_NE(history_undo_target(job.canvas->history), nullptr) << "no step to undo to state " << i - 1;
                history_undo_step(job.canvas);
                EXPECT_EQ(histtest_tiles(job.canvas->layers.first), layer[i - 1]) << "undone to state " << i - 1;
            }
            EXPECT_EQ(history_undo_target(job.canvas->history), nullptr);
            EXPECT_EQ(histtest_tiles(job.canvas->selection_layer), unselected);
        }
        release_loaded(job);
    }
}
