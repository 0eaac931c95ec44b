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
#include "document/compose.h"
#include "document/session.h"
#include "document/tilework.h"
#include "fileio/canvasjob.h"
#include "fileio/filejob.h"
#include "fileio/nev2.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/watchdog.h"
#include "foundation/workerscratch.h"
#include "history/bgtask.h"
#include "history/combine.h"
#include "history/docstore.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerorder.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/refresh.h"
#include "history/store.h"
#include "history/tiles.h"
#include "history/undo.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/layertree_state.h"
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
        ASSERT_NO_FATAL_FAILURE(histtest_paint_step(c, 2, l, histtest_random_writes(40 + (u64)k, 0, 0, 6, 4, 5)));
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
    ASSERT_NO_FATAL_FAILURE(histtest_paint_step(c, session_type, l, histtest_random_writes(seed, 0, 0, 6, 4, 5)));
    recovery_settle(c);
}

// Closes the canvas without saving as the close command does (its history
// first), nothing reported on the way.
void close_canvas(Canvas*& c)
{
    ASSERT_TRUE(reported.empty());
    recovery_settle(c);
    history_close_for_document(c->history);
    canvas_destroy(&c);
}

// Saves the canvas, closes it and opens the file again into the job.
void save_close_reload(Canvas*& c, const std::wstring& path, FileJob& job, Session& s)
{
    ASSERT_EQ(save_to(c, path), 0);
    ASSERT_NO_FATAL_FAILURE(close_canvas(c));
    load_saved(path, job, s);
}

// The reopened file shows the layer as it was saved and takes up its
// history with the one notice that says so.
void expect_resumed(FileJob& job, Session& s, const std::vector<u64>& layer)
{
    EXPECT_EQ(histtest_tiles(job.canvas->layers.first), layer);
    EXPECT_EQ(history_resume_from_file(&s), 0);
    EXPECT_EQ(reported, std::vector<std::wstring>{L"message " + std::to_wstring(MSG_HISTORY_RESUMED)});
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
        expect_resumed(job, s, painted);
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
        ASSERT_NO_FATAL_FAILURE(close_canvas(c));

        FileJob job;
        Session s;
        ASSERT_NO_FATAL_FAILURE(load_saved(path, job, s));
        expect_resumed(job, s, layer.back());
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

namespace {

bool unsaved(const Canvas* c) { return (c->save_state & CANVAS_SAVE_UNSAVED) != 0; }

// The canvas's layers in a plain model of its history: the state after each
// step of the chain (the first the state before any), and how far along it
// the canvas is.
template <typename State> struct ChainModel {
    std::vector<State> chain;
    size_t at = 0;
    void did(const State& s)
    {
        chain.resize(at + 1);
        chain.push_back(s);
        at++;
    }
};

// After the reopened file took up its history: the canvas is the saved
// state and counts as saved; Undo steps back through the states before it,
// one by one, and no further; Redo then brings back every later step of the
// chain the save named, one by one, and no further.
template <typename State, typename Of, typename Same>
void expect_resumed_chain(Canvas* c, const ChainModel<State>& saved, Of of, Same same)
{
    history_update_modified_state(c);
    EXPECT_FALSE(unsaved(c)) << "the reopened file does not count as saved";
    EXPECT_EQ((c->save_state & CANVAS_SAVE_CAN_UNDO) != 0, saved.at > 0);
    EXPECT_EQ((c->save_state & CANVAS_SAVE_CAN_REDO) != 0, saved.at + 1 < saved.chain.size());
    EXPECT_TRUE(same(of(c), saved.chain[saved.at])) << "the reopened file is not the saved state";
    for (size_t i = saved.at; i > 0; i--) {
        ASSERT_NE(history_undo_target(c->history), nullptr) << "no step to undo to state " << i - 1;
        history_undo_step(c);
        EXPECT_TRUE(same(of(c), saved.chain[i - 1])) << "undone to state " << i - 1;
    }
    EXPECT_EQ(history_undo_target(c->history), nullptr) << "undo goes past the saved chain";
    for (size_t i = 1; i < saved.chain.size(); i++) {
        ASSERT_NE(history_redo_target(c->history), nullptr) << "no step to redo to state " << i;
        history_redo_step(c);
        EXPECT_TRUE(same(of(c), saved.chain[i])) << "redone to state " << i;
    }
    EXPECT_EQ(history_redo_target(c->history), nullptr) << "redo goes past the saved chain";
}

using TileChain = ChainModel<std::vector<u64>>;

// f: a fill, m: a marquee, u: an undo, r: a redo, s: a save to the path, as
// the save command does it. The model follows the first layer along; saved
// is the model at the last save. marks says after each op whether the
// canvas counts as saved (S) or not (U); '.' is not looked at. Returns
// through work_after_save whether a step came after the last save.
void play_ops(Canvas* c, const char* ops, const char* marks, const std::wstring& path, u64 seed, TileChain& model,
              TileChain& saved, bool& work_after_save)
{
    ASSERT_EQ(strlen(ops), strlen(marks));
    model.chain = {histtest_tiles(c->layers.first)};
    work_after_save = false;
    for (size_t i = 0; ops[i]; i++) {
        SCOPED_TRACE(std::string("after op ") + std::to_string(i) + " '" + ops[i] + "'");
        const char o = ops[i];
        if (o == 'f' || o == 'm') {
            ASSERT_NO_FATAL_FAILURE(step_of_type(c, o == 'm' ? 74 : 20, seed++));
            model.did(histtest_tiles(c->layers.first));
            work_after_save = true;
        } else if (o == 'u') {
            ASSERT_NE(history_undo_target(c->history), nullptr);
            history_undo_step(c);
            model.at--;
        } else if (o == 'r') {
            ASSERT_NE(history_redo_target(c->history), nullptr);
            history_redo_step(c);
            model.at++;
        } else {
            ASSERT_EQ(save_to(c, path), 0);
            // As the save command does once the file is written.
            history_update_modified_state(c);
            saved = model;
            work_after_save = false;
        }
        recovery_settle(c);
        ASSERT_EQ(histtest_tiles(c->layers.first), model.chain[model.at]);
        if (marks[i] != '.') {
            EXPECT_EQ(unsaved(c), marks[i] == 'U');
        }
    }
}

// The file at the path, opened again, is the saved state, takes up its
// history and steps along the saved chain (see expect_resumed_chain).
void expect_file_resumes_chain(const std::wstring& path, const TileChain& saved)
{
    FileJob job;
    Session s;
    ASSERT_NO_FATAL_FAILURE(load_saved(path, job, s));
    expect_resumed(job, s, saved.chain[saved.at]);
    if (job.canvas->history)
        expect_resumed_chain(
            job.canvas, saved, [](Canvas* cv) { return histtest_tiles(cv->layers.first); },
            [](const std::vector<u64>& a, const std::vector<u64>& b) { return a == b; });
    release_loaded(job);
}

// A case of ops (see play_ops) and the marks it must leave.
struct OpsCase {
    const char* what;
    const char* ops;
    const char* marks;
};

// Each case played on a new canvas saved to a file of its own (the prefix
// and its number) in dir, the canvas closed without saving after the last
// op, and the file opened again: it must be the saved state and step along
// the saved chain. recover_list: Recover Work must list the closed document
// as saved unless a step was made after the save (undo and redo alone make
// none).
void expect_ops_cases_resume(const ScratchDir& dir, const std::vector<OpsCase>& cases, const wchar_t* prefix, u64 seed,
                             bool recover_list)
{
    int n = 0;
    for (const OpsCase& k : cases) {
        SCOPED_TRACE(k.what);
        Watchdog dog(60000, k.what);
        reported.clear();
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
        const std::wstring path = dir.file((prefix + std::to_wstring(n++) + L".nev2").c_str());
        TileChain model, saved;
        bool work_after_save = false;
        ASSERT_NO_FATAL_FAILURE(play_ops(c, k.ops, k.marks, path, seed, model, saved, work_after_save));
        const std::wstring folder = c->history->folder;
        ASSERT_NO_FATAL_FAILURE(close_canvas(c));
        if (recover_list) {
            HistoryInfoRecord info;
            ASSERT_EQ(history_info_read(folder.c_str(), &info), 0u);
            EXPECT_EQ(info.save_newest == info.last_step, !work_after_save);
        }
        ASSERT_NO_FATAL_FAILURE(expect_file_resumes_chain(path, saved));
    }
}

} // namespace

// A save while undone steps wait for Redo is a save of the canvas as it is:
// the saved point belongs to the current step, not to the newest step of the
// redo chain. The close asked about a canvas just saved (and again after a
// further save), and the reopened file undid steps of the undone branch
// over the saved picture.
TEST_F(ResumeFixture, SaveWithRedoPendingIsTheSavedState)
{
    // f: a fill, u: an undo, r: a redo, s: a save; the canvas is closed
    // without saving after the last one. `marks` says after each op whether
    // the canvas counts as saved (S) or not (U); '.' is not looked at.
    const std::vector<OpsCase> cases = {
        {"no redo pending", "ffsur", "..SUS"},
        {"two of three undone", "fffuus", ".....S"},
        {"undo and redo round trips", "fffuusruurr", ".....SUSUSU"},
        {"saved again", "ffussur", "...SSUS"},
        {"every step undone", "ffuusru", "....SUS"},
        {"new work drops the redo chain", "fffuusfu", ".....SUS"},
        {"saved after a redo", "fffuuusrs", "......SUS"},
    };
    ASSERT_NO_FATAL_FAILURE(expect_ops_cases_resume(dir, cases, L"redo", 130, true));
}

// Selection steps are held back in memory until other work starts the disk
// history; a save with some of them undone and waiting for Redo must still
// be the saved state, and the reopened file must step back from it and
// bring back every step the save named.
TEST_F(ResumeFixture, SaveWithHeldBackSelectionStepsUndone)
{
    // f: a fill, m: a marquee, u: an undo, r: a redo, s: a save; marks as
    // in the test above.
    const std::vector<OpsCase> cases = {
        {"a fill, a marquee undone, saved, redone", "fmmusr", "....SU"},
        {"marquees undone before any fill, then a fill", "mmmuusf", ".....SU"},
        {"a marquee undone, saved, redone, then a fill", "mmusrf", "...SUU"},
        {"a fill, every marquee undone, saved, redone and undone again", "fmmuusrruu", ".....SUUUS"},
        {"a fill and a marquee undone, saved, a fill", "fmuusf", "....SU"},
        {"marquees undone, saved, closed", "fmmmuus", "......S"},
    };
    // The layer alone: a marquee leaves it as it was, so the chain's
    // positions tell the steps apart by their place between the fills.
    ASSERT_NO_FATAL_FAILURE(expect_ops_cases_resume(dir, cases, L"heldredo", 170, false));
}

// Files saved with undone steps waiting for Redo by earlier builds name the
// newest step of the redo chain as their saved step, though they hold the
// canvas as it was at the redo cursor. Reopened, such a file took the
// undone steps for done: the canvas counted as saved at the newest step,
// the first Ctrl+Z undid a step the picture never had, and Redo offered
// nothing. Its saved point's sequence number (the redo cursor's) tells the
// step it was made at.
TEST_F(ResumeFixture, FileOfEarlierBuildSavedWithRedoPendingResumesAtItsPicture)
{
    struct Case {
        const char* what;
        int steps, undone;
    };
    const Case cases[] = {
        {"one of three undone", 3, 1},
        {"two of three undone", 3, 2},
        {"every step undone", 2, 2},
        {"nothing undone", 2, 0},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Watchdog dog(60000, k.what);
        reported.clear();
        Canvas* c = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
        const std::wstring path = dir.file((L"earlier" + std::to_wstring(n++) + L".nev2").c_str());
        TileChain model;
        model.chain = {histtest_tiles(c->layers.first)};
        for (int i = 0; i < k.steps; i++) {
            ASSERT_NO_FATAL_FAILURE(step_of_type(c, 20, 230 + i));
            model.did(histtest_tiles(c->layers.first));
        }
        for (int i = 0; i < k.undone; i++) {
            history_undo_step(c);
            recovery_settle(c);
            model.at--;
        }
        ASSERT_EQ(histtest_tiles(c->layers.first), model.chain[model.at]);
        // The earlier builds' mark: its parent the newest step, its sequence
        // number the history's (the redo cursor's), the file the canvas as
        // it is.
        CanvasHistory* h = c->history;
        HistorySession* pending = h->redo_cursor;
        h->redo_cursor = nullptr;
        const int saved = save_to(c, path);
        h->redo_cursor = pending;
        ASSERT_EQ(saved, 0);
        ASSERT_EQ(((HistorySession*)h->saved_points.last)->parent_id, ((HistorySession*)h->steps.last)->step_id);
        ASSERT_NO_FATAL_FAILURE(close_canvas(c));
        ASSERT_NO_FATAL_FAILURE(expect_file_resumes_chain(path, model));
    }
}

namespace {

void paint_layer(Canvas* c, Layer* l, const std::vector<TileWrite>& writes)
{
    ASSERT_NO_FATAL_FAILURE(histtest_paint_step(c, 2, l, writes));
    recovery_settle(c);
}

// Runs op as one step of the session type, which must record.
void layer_step(Canvas* c, u32 session_type, const std::function<void()>& op)
{
    history_begin_session(c, session_type, 0);
    op();
    ASSERT_EQ(history_end_session(c), 1);
    recovery_settle(c);
}

void target(Canvas* c, Layer* l)
{
    if (!c->arrays[0]) c->arrays[0] = sarray_create();
    sarray_reset(c->arrays[0]);
    sarray_set(c->arrays[0], 0, l);
}

// Every layer's visible composition merged into a new top layer, which
// replaces them, as Merge Visible and Flatten do: the new layer made at the
// bottom and moved to the top, the composition painted into it, the others
// deleted from the lowest up (masks first).
void merge_all(Canvas* c)
{
    layer_step(c, 26, [&] {
        LayerNewParams p = {};
        p.type = LAYER_TYPE_NORM;
        Layer* n = layerop_create_layer(c, nullptr, &p);
        ASSERT_NE(n, nullptr);
        target(c, n);
        layerop_reorder_layers(c, c->layers.first, REORDER_BEFORE);
        canvas_rebuild_composition(c);
        HistoryAction* a = history_add_action(c, n, HAT_PAINT);
        pixop_merge_visible(c, n, a, &c->rect);
        history_action_finish_pixels(a, c, n);
        std::vector<Layer*> old;
        for (Layer* l = c->layers.first; l; l = l->next)
            if (l != n) old.push_back(l);
        for (size_t i = old.size(); i-- > 0;) {
            if (old[i]->layer_mask) layerop_delete_layer_mask(c, old[i]);
            layerop_delete_layer(c, old[i]);
        }
        canvas_set_current_layer(c, n);
    });
}

} // namespace

// A masked layer moved under another, then Merge Visible and Flatten, both
// undone, and the file saved. Reopened, the file took the newest step for
// the saved one: its first undo undid Flatten over the unmerged layers (a
// layer reorder of the undone branch, pictures that never existed). Undo
// must step back from the saved layers, and Redo bring the two merges back
// as they were.
TEST_F(ResumeFixture, SaveWithMergesUndoneResumesAtTheSavedLayers)
{
    Watchdog dog(60000, "merges undone");
    Canvas* c = nullptr;
    ASSERT_NO_FATAL_FAILURE(new_canvas_with_history(c));
    ChainModel<std::vector<LayerState>> model, saved;
    model.chain = {tree_state(c)};
    Layer* under = c->layers.first;
    ASSERT_NO_FATAL_FAILURE(paint_layer(c, under, histtest_random_writes(150, 0, 0, 6, 4, 5)));
    model.did(tree_state(c));
    Layer* top = nullptr;
    ASSERT_NO_FATAL_FAILURE(layer_step(c, 12, [&] {
        LayerNewParams p = {};
        p.type = LAYER_TYPE_NORM;
        top = layerop_create_layer(c, c->layers.first, &p);
    }));
    ASSERT_NE(top, nullptr);
    model.did(tree_state(c));
    ASSERT_NO_FATAL_FAILURE(paint_layer(c, top, histtest_random_writes(151, 0, 0, 6, 4, 5)));
    model.did(tree_state(c));
    ASSERT_NO_FATAL_FAILURE(layer_step(c, 20, [&] { layerop_new_layer_mask(c, top, nullptr, 0); }));
    model.did(tree_state(c));
    ASSERT_NE(top->layer_mask, nullptr);
    ASSERT_NO_FATAL_FAILURE(paint_layer(c, top->layer_mask,
                                                {{1, 1, TileWrite::VALUE, 0x2000}, {2, 0, TileWrite::VALUE, 0x0800}}));
    model.did(tree_state(c));
    // The masked layer moved to the bottom.
    ASSERT_NO_FATAL_FAILURE(layer_step(c, 20, [&] {
        target(c, top);
        layerop_reorder_layers(c, nullptr, REORDER_BEFORE);
    }));
    ASSERT_EQ(c->layers.last, top) << "the reorder did not move the layer";
    model.did(tree_state(c));
    ASSERT_NO_FATAL_FAILURE(merge_all(c));
    model.did(tree_state(c));
    ASSERT_NO_FATAL_FAILURE(merge_all(c));
    model.did(tree_state(c));
    for (int i = 0; i < 2; i++) {
        history_undo_step(c);
        recovery_settle(c);
        model.at--;
    }
    ASSERT_TRUE(same_tree(tree_state(c), model.chain[model.at]));
    const std::wstring path = dir.file(L"merges.nev2");
    ASSERT_EQ(save_to(c, path), 0);
    history_update_modified_state(c);
    EXPECT_FALSE(unsaved(c)) << "the canvas just saved counts as unsaved";
    saved = model;
    ASSERT_NO_FATAL_FAILURE(close_canvas(c));

    FileJob job;
    Session s;
    ASSERT_NO_FATAL_FAILURE(load_saved(path, job, s));
    EXPECT_TRUE(same_tree(tree_state(job.canvas), saved.chain[saved.at]));
    ErrLogScratch log;
    EXPECT_EQ(history_resume_from_file(&s), 0);
    EXPECT_EQ(reported, std::vector<std::wstring>{L"message " + std::to_wstring(MSG_HISTORY_RESUMED)});
    if (job.canvas->history) {
        auto same = [](const std::vector<LayerState>& a, const std::vector<LayerState>& b) { return same_tree(a, b); };
        bool aborted = false;
        try {
            expect_resumed_chain(job.canvas, saved, [](Canvas* cv) { return tree_state(cv); }, same);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        EXPECT_FALSE(aborted) << "an undo or redo aborted";
    }
    for (const std::string& line : log.lines()) EXPECT_NE(line.compare(0, 1, "!"), 0) << line;
    release_loaded(job);
}
