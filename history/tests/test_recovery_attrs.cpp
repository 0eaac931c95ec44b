// Layer attributes through a crash: every attribute the layer panel and
// Layer Property change (opacity, blend mode, visibility, the four locks,
// clipping, a folder's open state, the name) comes back from the folder
// alone, whether the change came after the newest recovery point (the
// steps after it are redone) or before it (the point's own parts hold it),
// and also after several changes of which one was undone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/layername.h"
#include "document/layertag.h"
#include "document/targets.h"
#include "foundation/mem.h"
#include "foundation/fileos.h"
#include "foundation/sarray.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/quiet_log.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/layertree_state.h"
#include "history/tests/support/recovery_fixture.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct RecoveryAttrs : ::testing::Test {
    void SetUp() override { recovery_fixture_set_up(); }
    void TearDown() override { recovery_fixture_tear_down(); }
};

// The session types the program's attribute commands and Layer Property
// open their steps with.
constexpr u32 kAttrSessionBase = 30;
constexpr u32 kPropertySession = 29;

// Layers of the test canvas, bottom of the list last: a raster layer
// "Ink", a folder "Folder" holding a raster layer, and the canvas's first
// layer.
struct Doc {
    Canvas* c = nullptr;
    Layer* ink = nullptr;
    Layer* folder = nullptr;
    Layer* inner = nullptr;
};

Layer* new_layer(Canvas* c, Layer* before, u32 type, u32 depth, const wchar_t* name)
{
    LayerCreateParams p = {};
    p.type = type;
    Layer* l = layer_create(c, &p, 0);
    if (!l) return nullptr;
    layer_set_name(l, name, 0);
    l->folder_depth = (u8)depth;
    canvas_layer_insert(c, before, l);
    return l;
}

Doc make_doc()
{
    Doc d;
    CanvasCreateParams p = {};
    p.format.width = 160;
    p.format.height = 96;
    p.format.resolution = 1857713;
    d.c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    if (!d.c) return d;
    Layer* base = d.c->layers.first;
    d.folder = new_layer(d.c, base, LAYER_TYPE_FOLD, 0, L"Folder");
    d.inner = new_layer(d.c, base, LAYER_TYPE_NORM, 1, L"Inner");
    d.ink = new_layer(d.c, d.folder, LAYER_TYPE_NORM, 0, L"Ink");
    if (!d.folder || !d.inner || !d.ink) {
        d.inner = nullptr;
        return d;
    }
    d.folder->open = 1;
    canvas_relink_folders(d.c);
    histtest_paint(d.c, d.ink, nullptr, histtest_random_writes(5, 0, 0, 4, 2, 6));
    histtest_paint(d.c, d.inner, nullptr, histtest_random_writes(6, 0, 0, 4, 2, 4));
    return d;
}

// A test document with its history kept under a fresh store root.
struct Opened {
    ScratchDir dir;
    Doc d;
    std::wstring folder; // the document's history folder
};

void open_history(Opened* o)
{
    history_store_set_root(o->dir.path().c_str());
    o->d = make_doc();
    ASSERT_NE(nullptr, o->d.inner);
    HistoryOpenParams op = {o->d.c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    o->folder = o->d.c->history->folder;
}

// One attribute set as the layer panel's commands set it: the targets'
// flush, the step of the attribute's session type, the before and after
// records, the close.
void set_attr(Canvas* c, Layer* l, i32 index, i32 value)
{
    canvas_commit_pending(c);
    canvas_flush_layer(c, l);
    history_begin_session(c, kAttrSessionBase + (u32)index, 0);
    SparseArray* one = sarray_create();
    ASSERT_NE(nullptr, one);
    targets_add(one, l);
    layerop_set_attr_layers(c, index, value, one);
    sarray_destroy(&one);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
}

// The opacity slider: the value follows the drag, the step records the
// value held at its start and the value left at its end.
void drag_opacity(Canvas* c, Layer* l, i32 value)
{
    canvas_commit_pending(c);
    canvas_flush_layer(c, l);
    history_begin_session(c, kAttrSessionBase + LAYER_ATTR_OPAC, 1);
    SparseArray* one = sarray_create();
    ASSERT_NE(nullptr, one);
    targets_add(one, l);
    l->attr_old = l->attrs[LAYER_ATTR_OPAC];
    for (i32 v : {l->attr_old - 5, (l->attr_old + value) / 2, value}) {
        l->attr_new = v;
        l->attrs[LAYER_ATTR_OPAC] = v;
    }
    layerop_record_attrs(c, LAYER_ATTR_OPAC, one);
    l->attr_changed |= 1u << LAYER_ATTR_OPAC;
    sarray_destroy(&one);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
}

// Layer Property's name change.
void rename(Canvas* c, Layer* l, const wchar_t* name)
{
    history_begin_session(c, kPropertySession, 0);
    layerop_record_property(c, l, LAYER_PROP_NAME, false);
    ASSERT_EQ(0, layer_set_name(l, name, 0));
    layerop_record_property(c, l, LAYER_PROP_NAME, true);
    history_end_session(c);
}

// What the idle pass and the background thread do between commands.
void settle(Canvas* c) { recovery_settle(c); }

void paint_step(Canvas* c, Layer* l, u64 seed) { histtest_paint_step(c, 2, l, histtest_random_writes(seed, 0, 0, 4, 2, 3)); }

// The crash: the process is gone with its memory; only the open info file
// is let go so that this process can read the folder again.
void crash(Canvas* c) { history_info_release(c->history); }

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

void free_restored(Canvas** c)
{
    if (!*c) return;
    if (CanvasHistory* h = (*c)->history) {
        history_flush_and_close(h, false);
        history_close_info(h);
        history_free(h);
        (*c)->history = nullptr;
    }
    canvas_destroy(c);
}

// The restore the Recover Work dialog asks for: the newest recovery point
// (an older one when it is past the step current at the crash), the chain up
// to the newest step undone from that step, redone to that step.
ErrorCode restore(const std::wstring& folder, Canvas** out)
{
    *out = nullptr;
    CanvasHistory* index = nullptr;
    ErrorCode e = history_folder_index_for_display(&index, folder.c_str());
    if (e) return e;
    RecoveryJob job = {};
    wcsncpy(job.folder, folder.c_str(), 31);
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = ((HistorySession*)index->scan_recovery_points.last)->step_id;
    job.redo_stops = 1;
    job.redo_stop_id = history_folder_current_step(index);
    job.target_id = history_folder_redo_tip(index, job.redo_stop_id);
    job.auto_redo = 1;
    job.path = L"";
    history_index_free(&index);
    if ((e = recovery_load_job(&job))) return e;
    *out = job.canvas;
    return recovery_auto_redo_run(job.canvas, nullptr, nullptr);
}

void restore_ok(const std::wstring& folder, Canvas** out)
{
    ASSERT_EQ(0u, restore(folder, out));
    ASSERT_NE(nullptr, *out);
}

// Undoes `count` steps; returns the canvas as it was before each undo,
// oldest first: what Redo must bring back, in its order.
std::vector<std::vector<LayerState>> undo_steps(Canvas* c, int count)
{
    std::vector<std::vector<LayerState>> undone;
    for (int k = 0; k < count; k++) {
        undone.insert(undone.begin(), tree_state(c));
        if (!history_undo_target(c->history)) {
            ADD_FAILURE() << "nothing left to undo after " << k << " undos";
            break;
        }
        history_undo_step(c);
    }
    return undone;
}

// After the restore, the steps undone before the crash wait for Redo: each
// comes back in its order and then nothing is left to redo; undone again
// they give the canvas at the crash, and a new step there drops them, as any
// new step after an undo does (its own Undo and Redo still work). Ends at
// the canvas at the crash.
void expect_undone_steps_redoable(Canvas* r, const std::vector<LayerState>& at_crash,
                                  const std::vector<std::vector<LayerState>>& undone, u32 paint_layer)
{
    for (size_t k = 0; k < undone.size(); k++) {
        SCOPED_TRACE(testing::Message() << "redo " << k + 1 << " of " << undone.size());
        ASSERT_NE(nullptr, history_redo_target(r->history)) << "Redo is not offered";
        history_redo_step(r);
        ASSERT_TRUE(same_tree(tree_state(r), undone[k]));
    }
    EXPECT_EQ(nullptr, history_redo_target(r->history)) << "Redo offers more than was undone";
    for (size_t k = 0; k < undone.size(); k++) {
        ASSERT_NE(nullptr, history_undo_target(r->history));
        history_undo_step(r);
    }
    ASSERT_TRUE(same_tree(tree_state(r), at_crash)) << "undoing the redone steps";
    Layer* l = canvas_find_layer(r, paint_layer);
    ASSERT_NE(nullptr, l);
    paint_step(r, l, 997);
    settle(r);
    const auto after_new = tree_state(r);
    ASSERT_FALSE(same_tree(after_new, at_crash)) << "the new step changed nothing";
    EXPECT_EQ(nullptr, history_redo_target(r->history)) << "the undone steps are still offered after a new step";
    ASSERT_NE(nullptr, history_undo_target(r->history));
    history_undo_step(r);
    EXPECT_TRUE(same_tree(tree_state(r), at_crash)) << "the undo of the new step";
    ASSERT_NE(nullptr, history_redo_target(r->history));
    history_redo_step(r);
    EXPECT_TRUE(same_tree(tree_state(r), after_new)) << "Redo brings back the new step, not an undone one";
    history_undo_step(r);
}

struct Change {
    const char* what;
    std::function<void(const Doc&)> apply;
    bool step = true; // recorded as a history step (visibility and a folder's open state are not)
};

std::vector<Change> changes()
{
    auto attr = [](i32 index, i32 value) {
        return [=](const Doc& d) { set_attr(d.c, d.ink, index, value); };
    };
    return {
        {"opacity by the slider", [](const Doc& d) { drag_opacity(d.c, d.ink, 37); }},
        {"opacity set", attr(LAYER_ATTR_OPAC, 64)},
        {"blend mode", attr(LAYER_ATTR_BLND, 3)},
        {"hidden", [](const Doc& d) { d.ink->visible = 0; }, false},
        {"folder hidden", [](const Doc& d) { d.folder->visible = 0; }, false},
        {"lock: opacity", attr(LAYER_ATTR_LOC0, 1)},
        {"lock: painting", attr(LAYER_ATTR_LOC1, 1)},
        {"lock: moving", attr(LAYER_ATTR_LOC2, 1)},
        {"lock: modifying", attr(LAYER_ATTR_LOC3, 1)},
        {"clipping", attr(LAYER_ATTR_CGRP, 1)},
        {"folder closed", [](const Doc& d) { d.folder->open = 0; }, false},
        {"name", [](const Doc& d) { rename(d.c, d.ink, L"Renamed ink"); }},
    };
}

// Where the change falls in the history: the newest recovery point is
// either before it (the steps after the point carry it) or after it (the
// point's parts must hold it).
enum class Where { AfterThePoint, BeforeANewPoint };

// Steps that take the sequence past the hundred after which a new recovery
// point begins, and a settle that finishes it.
void steps_to_a_new_point(const Doc& d, u64 seed)
{
    for (int k = 0; k < 101; k++) {
        paint_step(d.c, d.inner, seed + (u64)k);
        if (k % 25 == 24) settle(d.c);
    }
    settle(d.c);
}

} // namespace

// For every attribute, alone and in both places of the history: the
// restored canvas equals the canvas at the crash, and its Undo takes the
// change back where the change was a step.
TEST_F(RecoveryAttrs, EveryAttributeComesBackAfterACrash)
{
    for (Where where : {Where::AfterThePoint, Where::BeforeANewPoint}) {
        for (const Change& k : changes()) {
            SCOPED_TRACE(testing::Message() << k.what << (where == Where::AfterThePoint ? ", after the point"
                                                                                        : ", before a new point"));
            Opened o;
            ASSERT_NO_FATAL_FAILURE(open_history(&o));
            Doc& d = o.d;
            const std::wstring& folder = o.folder;
            // A stroke first, as a user paints before changing a layer.
            paint_step(d.c, d.ink, 11);
            settle(d.c);
            const auto before = tree_state(d.c);
            k.apply(d);
            settle(d.c);
            if (where == Where::BeforeANewPoint) steps_to_a_new_point(d, 100);
            settle(d.c);
            const auto at_crash = tree_state(d.c);
            ASSERT_FALSE(same_tree(at_crash, before)) << "the change changed nothing";
            crash(d.c);

            Canvas* r = nullptr;
            ASSERT_NO_FATAL_FAILURE(restore_ok(folder, &r));
            EXPECT_TRUE(same_tree(tree_state(r), at_crash));
            if (k.step && where == Where::AfterThePoint) {
                ASSERT_TRUE(history_undo_step(r));
                EXPECT_TRUE(same_tree(tree_state(r), before)) << "the undo of the restored change";
            }
            free_restored(&r);
            drop_crashed(&d.c);
        }
    }
}

// Several changes, the last ones undone, then the crash: the restored
// canvas is the one before the crash, Redo brings the undone changes back
// one by one, and Undo takes the changes back one by one to the canvas
// before them.
TEST_F(RecoveryAttrs, UndoneChangesStayUndoneRedoableAndTheRestStayUndoable)
{
    for (int undone : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << undone << " undone");
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open_history(&o));
        Doc& d = o.d;
        const std::wstring& folder = o.folder;
        paint_step(d.c, d.ink, 21);
        settle(d.c);
        std::vector<std::vector<LayerState>> states = {tree_state(d.c)};
        drag_opacity(d.c, d.ink, 42);
        settle(d.c);
        states.push_back(tree_state(d.c));
        set_attr(d.c, d.ink, LAYER_ATTR_BLND, 5);
        settle(d.c);
        states.push_back(tree_state(d.c));
        set_attr(d.c, d.inner, LAYER_ATTR_LOC1, 1);
        settle(d.c);
        states.push_back(tree_state(d.c));
        rename(d.c, d.ink, L"Shade");
        settle(d.c);
        states.push_back(tree_state(d.c));
        const auto redone = undo_steps(d.c, undone);
        settle(d.c);
        const size_t current = states.size() - 1 - (size_t)undone;
        ASSERT_TRUE(same_tree(tree_state(d.c), states[current]));
        crash(d.c);

        Canvas* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(restore_ok(folder, &r));
        EXPECT_TRUE(same_tree(tree_state(r), states[current]));
        expect_undone_steps_redoable(r, states[current], redone, d.ink->id);
        for (size_t n = current; n > 0; n--) {
            SCOPED_TRACE(testing::Message() << "undo to state " << n - 1);
            ASSERT_NE(nullptr, history_undo_target(r->history));
            history_undo_step(r);
            EXPECT_TRUE(same_tree(tree_state(r), states[n - 1]));
        }
        free_restored(&r);
        drop_crashed(&d.c);
    }
}

// The layer view states reach the disk whole or not at all: a write that
// fails leaves the file written before it (a restore then gives the states
// of that file), and the next idle pass tries again.
TEST_F(RecoveryAttrs, AFailedWriteOfTheViewStatesKeepsTheLastWholeOneAndIsTriedAgain)
{
    struct Case {
        const char* what;
        FileOsFaultKind fault;
        bool folder_hidden; // the second change reached the disk after all
    } const cases[] = {
        {"failing for good", FILEOS_FAULT_FAIL, false},
        {"failing once", FILEOS_FAULT_FAIL_ONCE, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open_history(&o));
        Doc& d = o.d;
        const std::wstring& folder = o.folder;
        paint_step(d.c, d.ink, 31);
        settle(d.c);
        d.ink->visible = 0;
        settle(d.c);
        const FileOsFault fault = {k.fault, 1, ERROR_DISK_FULL, 0, L"_layerview", FILEOS_FAULT_ON_WRITE};
        fileos_fault_arm(&fault);
        d.folder->visible = 0;
        settle(d.c);
        EXPECT_EQ(1, fileos_fault_triggered());
        settle(d.c); // the idle pass after it
        fileos_fault_disarm();
        crash(d.c);

        Canvas* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(restore_ok(folder, &r));
        Layer* ink = canvas_find_layer(r, d.ink->id);
        Layer* fold = canvas_find_layer(r, d.folder->id);
        ASSERT_NE(nullptr, ink);
        ASSERT_NE(nullptr, fold);
        EXPECT_EQ(0, ink->visible);
        EXPECT_EQ(k.folder_hidden ? 0 : 1, fold->visible);
        free_restored(&r);
        drop_crashed(&d.c);
    }
}

// A folder an earlier build kept has no view states file: the recovery
// point's entries alone give the states back, its mark byte being the
// folder's mark (and never the selection source of the layer it names).
TEST_F(RecoveryAttrs, WithoutTheViewStatesFileThePointsMarkByteIsTheFoldersMark)
{
    Opened o;
    ASSERT_NO_FATAL_FAILURE(open_history(&o));
    Doc& d = o.d;
    const std::wstring& folder = o.folder;
    paint_step(d.c, d.ink, 41);
    settle(d.c);
    d.folder->folder_marked = 1;
    steps_to_a_new_point(d, 200);
    crash(d.c);
    const std::wstring states = o.dir.path() + L"\\" + folder + L"\\_layerview.dat";
    ASSERT_TRUE(DeleteFileW(states.c_str())) << "the view states file was written";

    Canvas* r = nullptr;
    ASSERT_NO_FATAL_FAILURE(restore_ok(folder, &r));
    Layer* fold = canvas_find_layer(r, d.folder->id);
    ASSERT_NE(nullptr, fold);
    EXPECT_EQ(1, fold->folder_marked);
    EXPECT_EQ(0, fold->selection_source);
    free_restored(&r);
    drop_crashed(&d.c);
}

// Every step undone before the crash: the canvas at the crash is the one
// the history began with, and the restore must give that canvas, not the
// one of the recovery point made after the first step; every step waits for
// Redo.
TEST_F(RecoveryAttrs, EveryStepUndoneComesBackAsTheCanvasBeforeThem)
{
    for (int steps : {1, 2, 5}) {
        SCOPED_TRACE(testing::Message() << steps << " steps, all undone");
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open_history(&o));
        Doc& d = o.d;
        const std::wstring& folder = o.folder;
        const auto at_start = tree_state(d.c);
        for (int k = 0; k < steps; k++) {
            if (k == 1) set_attr(d.c, d.ink, LAYER_ATTR_OPAC, 90);
            else paint_step(d.c, k % 2 ? d.inner : d.ink, 71 + (u64)k);
            settle(d.c);
        }
        ASSERT_FALSE(same_tree(tree_state(d.c), at_start));
        const auto undone = undo_steps(d.c, steps);
        settle(d.c);
        ASSERT_TRUE(same_tree(tree_state(d.c), at_start));
        ASSERT_EQ(nullptr, history_undo_target(d.c->history));
        crash(d.c);

        Canvas* r = nullptr;
        EXPECT_EQ(0u, restore(folder, &r));
        if (r) {
            EXPECT_TRUE(same_tree(tree_state(r), at_start)) << "the undone steps came back";
            EXPECT_EQ(nullptr, history_undo_target(r->history)) << "a step is done";
            expect_undone_steps_redoable(r, at_start, undone, d.ink->id);
        }
        free_restored(&r);
        drop_crashed(&d.c);
    }
}


// The view states file as a crash or a damaged disk may leave it: the
// restore still succeeds and keeps every change its steps hold; a whole
// file whose records come in another order, or name a layer deleted since,
// still gives the states of the layers it names.
TEST_F(RecoveryAttrs, ADamagedOrReorderedViewStatesFileLosesNothingElse)
{
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
        bool states_kept; // the hidden ink layer and the closed folder come back so
    } const cases[] = {
        {"empty", [](std::string& b) { b.clear(); }, false},
        {"header only", [](std::string& b) { b.resize(16); }, false},
        {"cut inside a record", [](std::string& b) { b.resize(b.size() - 3); }, false},
        {"one record short", [](std::string& b) { b.resize(b.size() - 8); }, false},
        {"bytes after the records", [](std::string& b) { b += std::string(8, '\xff'); }, false},
        {"wrong magic", [](std::string& b) { b[7] = '9'; }, false},
        {"count past the limit", [](std::string& b) { b[16 - 6] = 0x7f; }, false},
        {"records reversed",
         [](std::string& b) {
             std::string body = b.substr(16);
             std::string rev;
             for (size_t at = body.size(); at >= 8; at -= 8) rev += body.substr(at - 8, 8);
             b = b.substr(0, 16) + rev;
         },
         true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Opened o;
        ASSERT_NO_FATAL_FAILURE(open_history(&o));
        Doc& d = o.d;
        const std::wstring& folder = o.folder;
        paint_step(d.c, d.ink, 91);
        settle(d.c);
        set_attr(d.c, d.ink, LAYER_ATTR_OPAC, 77);
        settle(d.c);
        d.ink->visible = 0;
        d.folder->open = 0;
        history_update_modified_state(d.c);
        settle(d.c);
        set_attr(d.c, d.inner, LAYER_ATTR_BLND, 4);
        settle(d.c);
        crash(d.c);
        const std::wstring path = o.dir.path() + L"\\" + folder + L"\\_layerview.dat";
        std::string bytes;
        {
            HANDLE fh = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, fh) << "the view states file was written";
            char buf[4096];
            DWORD got = 0;
            ASSERT_TRUE(ReadFile(fh, buf, sizeof buf, &got, nullptr));
            CloseHandle(fh);
            bytes.assign(buf, got);
        }
        ASSERT_GE(bytes.size(), 16u + 8u * 4u);
        k.damage(bytes);
        {
            HANDLE fh = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, fh);
            DWORD put = 0;
            ASSERT_TRUE(WriteFile(fh, bytes.data(), (DWORD)bytes.size(), &put, nullptr));
            CloseHandle(fh);
        }

        Canvas* r = nullptr;
        ASSERT_NO_FATAL_FAILURE(restore_ok(folder, &r));
        Layer* ink = canvas_find_layer(r, d.ink->id);
        Layer* inner = canvas_find_layer(r, d.inner->id);
        Layer* fold = canvas_find_layer(r, d.folder->id);
        ASSERT_NE(nullptr, ink);
        ASSERT_NE(nullptr, inner);
        ASSERT_NE(nullptr, fold);
        EXPECT_EQ(77, ink->attrs[LAYER_ATTR_OPAC]);
        EXPECT_EQ(4, inner->attrs[LAYER_ATTR_BLND]);
        if (k.states_kept) {
            EXPECT_EQ(0, ink->visible);
            EXPECT_EQ(0, fold->open);
        }
        free_restored(&r);
        drop_crashed(&d.c);
    }
}

// Steps undone back past the newest recovery point, then the crash: the
// step current at the crash comes before that point, and the restore gives
// the canvas as it was (from an older point), neither failing nor redoing
// the undone steps, which Redo then brings back.
TEST_F(RecoveryAttrs, StepsUndonePastTheNewestPointStayUndone)
{
    for (int points : {1, 2, 3})
        for (int undone : {1, 3, 10}) {
            SCOPED_TRACE(testing::Message() << points << " new points, " << undone << " undone");
            Opened o;
            ASSERT_NO_FATAL_FAILURE(open_history(&o));
            Doc& d = o.d;
            const std::wstring& folder = o.folder;
            paint_step(d.c, d.ink, 51);
            settle(d.c);
            for (int p = 0; p < points; p++) steps_to_a_new_point(d, 300 + 1000 * (u64)p);
            const auto redone = undo_steps(d.c, undone);
            settle(d.c);
            const auto at_crash = tree_state(d.c);
            crash(d.c);

            Canvas* r = nullptr;
            EXPECT_EQ(0u, restore(folder, &r));
            if (r) {
                EXPECT_TRUE(same_tree(tree_state(r), at_crash));
                expect_undone_steps_redoable(r, at_crash, redone, d.inner->id);
            }
            free_restored(&r);
            drop_crashed(&d.c);
        }
}
