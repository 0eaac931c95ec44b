// The command session frame on a real canvas with a history: which layers
// the collection helpers take from a fixed layer tree, and what a command
// leaves behind when its work succeeds, fails, aborts or leaves a cancel
// pending (history steps, the open step, the panel refresh).
#include "history/tests/support/layerops_fixture.h"

#include "history/layerprops.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "document/canvasupdate.h"
#include "document/layertag.h"
#include "document/targets.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/ui.h"
#include "toolkit/wininfo.h"
#include "ui/docwin.h"

#include <map>
#include <string>

namespace {

// Layer tree, top down: C, F (folder) holding A and B, D.
struct Tree {
    Layer *C, *F, *A, *B, *D;
    std::map<const Layer*, std::string> names;
    explicit Tree(HistCanvas& hc)
    {
        Canvas* c = hc.c;
        D = hc.layer;
        B = lo_layer(c, D, LAYER_TYPE_NORM, 1);
        A = lo_layer(c, B, LAYER_TYPE_NORM, 1);
        F = lo_layer(c, A, LAYER_TYPE_FOLD, 0);
        C = lo_layer(c, F, LAYER_TYPE_NORM, 0);
        names = {{C, "C"}, {F, "F"}, {A, "A"}, {B, "B"}, {D, "D"}};
    }
    std::string of(SparseArray* a) const
    {
        std::string s;
        for (u32 i = 0; i < sarray_count(a); i++) {
            const Layer* l = (const Layer*)sarray_get(a, (i32)i);
            auto it = names.find(l);
            if (it != names.end()) s += it->second;
            else if (l && l->owner && names.count(l->owner)) s += names.at(l->owner) + "m";
            else s += "?";
        }
        return s;
    }
    void select(Canvas* c, std::initializer_list<Layer*> layers, Layer* current)
    {
        for (Layer* l = c->layers.first; l; l = l->next) l->selected = 0;
        for (Layer* l : layers) l->selected = 1;
        canvas_set_current_layer_raw(c, current);
        canvas_recount_selection(c);
    }
};

class CommandFrame : public LayerOpsFixture {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(ui_init(), 0);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 0, 0, 400, 300, nullptr, 0, 0,
                           L"main");
        ASSERT_NE(main_, nullptr);
    }
    void SetUp() override
    {
        LayerOpsFixture::SetUp();
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        app_main_window = main_;
        notice_beep = [](UINT) -> BOOL { return TRUE; };
        cmd_frame_install();
        layer_panel_state = {};
        layer_panel_state.current_layer_id = 0xDEAD;
    }
    void TearDown() override
    {
        if (notice_state.window) DestroyWindow(notice_state.window);
        session_system_shutdown();
        notice_beep = MessageBeep;
        canvas_hooks.cancel_history_session = nullptr;
        canvas_hooks.update_undo_state = nullptr;
        app_main_window = nullptr;
        ui_string_table_term();
        LayerOpsFixture::TearDown();
    }
    static std::wstring notice_text()
    {
        session_drain_replies();
        wchar_t text[200] = L"";
        if (notice_state.window) GetWindowTextW(notice_state.window, text, 200);
        return text;
    }
    static HWND main_;
};
HWND CommandFrame::main_;

// Three selected layers and a folder current: the folder is taken once;
// its members come along only with the sign bit, and are visited as plain
// layers with 0x08000000.
TEST_F(CommandFrame, TargetsOfATreeByFilter)
{
    HistCanvas hc(64, 64);
    Tree t(hc);
    t.select(hc.c, {t.C, t.A, t.D}, t.F);
    SparseArray* a = canvas_target_array(hc.c);
    const struct {
        u32 filter;
        const char* expected;
    } cases[] = {
        {0x1F8, "CFD"},
        {0x1F8 | LAYER_FILTER_EXPAND, "CFABD"},
        {0x1F8 | LAYER_FILTER_FOLDERS_PLAIN, "CFAD"},
        {0x10, "CAD"},          // normal layers only: the folder is not taken, its selected member is
        {0x1F0, "CAD"},         // types 4 to 8
        {0x1F8 | LAYER_FILTER_NOT_PASS, "CAD"}, // the folder passes through: refused, its members visited
        {0, "CFD"},
        {LAYER_FILTER_HAS_MASK, "F"}, // nothing has a mask: the folder is refused, members visited
    };
    t.F->attrs[LAYER_ATTR_BLND] = 0; // pass-through
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        u32 n = layer_array_collect_targets(a, hc.c, c.filter);
        std::string got = t.of(a);
        if (c.filter == LAYER_FILTER_HAS_MASK) {
            EXPECT_EQ(got, "") << "no layer of the tree has a mask";
            EXPECT_EQ(n, 0u);
            continue;
        }
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(n, std::string(c.expected).size());
    }
    // Visibility: a hidden folder hides its members; a hidden plain layer is refused.
    t.select(hc.c, {t.C, t.A, t.D}, t.C);
    t.F->visible = 0;
    t.D->visible = 0;
    layer_array_collect_targets(a, hc.c, LAYER_FILTER_VISIBLE | LAYER_FILTER_FOLDERS_PLAIN);
    EXPECT_EQ(t.of(a), "C");
    t.F->visible = 1;
    layer_array_collect_targets(a, hc.c, LAYER_FILTER_VISIBLE | LAYER_FILTER_FOLDERS_PLAIN);
    EXPECT_EQ(t.of(a), "CA");

    // One layer with its members, and whether a reference came along.
    bool ref = false;
    EXPECT_EQ(layer_array_collect_one(a, t.F, LAYER_FILTER_EXPAND, t.B, &ref), 3u);
    EXPECT_TRUE(ref);
    EXPECT_EQ(layer_array_collect_one(a, t.F, 0, t.B, &ref), 1u);
    EXPECT_FALSE(ref);
    EXPECT_EQ(layer_array_collect_one(a, t.F, 0x10, t.F, &ref), 0u);
    EXPECT_FALSE(ref);

    // Appending with folders expanded, and the raster filter over it.
    SparseArray* src = sarray_create();
    sarray_set(src, 0, t.C);
    sarray_set(src, 1, t.F);
    sarray_reset(a);
    sarray_set(a, 0, t.D);
    EXPECT_EQ(layer_array_append_expanded(a, src), 5u);
    EXPECT_EQ(t.of(a), "DCFAB");
    EXPECT_EQ(layer_array_filter_raster(src, a), 4u);
    EXPECT_EQ(t.of(src), "DCAB");
    sarray_destroy(&src);
}

// Degenerate trees: an empty folder inside a folder, a current folder with
// nothing of the wanted type below it, and a current mask that has no owner.
TEST_F(CommandFrame, TargetsOfDegenerateTrees)
{
    HistCanvas hc(64, 64);
    Canvas* c = hc.c;
    Layer* D = hc.layer;
    Layer* F2 = lo_layer(c, D, LAYER_TYPE_FOLD, 1); // empty, the last member of F1
    Layer* F1 = lo_layer(c, F2, LAYER_TYPE_FOLD, 0);
    std::map<const Layer*, std::string> names = {{F1, "1"}, {F2, "2"}, {D, "D"}};
    SparseArray* a = canvas_target_array(c);
    auto of = [&] {
        std::string s;
        for (u32 i = 0; i < sarray_count(a); i++) {
            auto it = names.find((const Layer*)sarray_get(a, (i32)i));
            s += it == names.end() ? "?" : it->second;
        }
        return s;
    };
    auto pick = [&](std::initializer_list<Layer*> selected, Layer* current) {
        for (Layer* l = c->layers.first; l; l = l->next) l->selected = 0;
        for (Layer* l : selected) l->selected = 1;
        canvas_set_current_layer_raw(c, current);
        canvas_recount_selection(c);
    };
    const struct {
        Layer* current;
        std::initializer_list<Layer*> selected;
        u32 filter;
        const char* expected;
    } cases[] = {
        {F2, {}, 0x1F8 | LAYER_FILTER_EXPAND, "2"},
        {F1, {}, 0x1F8 | LAYER_FILTER_EXPAND, "12"},
        {F1, {}, 0x1F8, "1"},
        {F1, {F2}, LAYER_FILTER_FOLDERS_PLAIN, "12"},
        {F1, {F2, D}, 0x1F8, "1D"},
        {F1, {}, 0x10, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.expected);
        pick(k.selected, k.current);
        EXPECT_EQ(layer_array_collect_targets(a, c, k.filter), strlen(k.expected));
        EXPECT_EQ(of(), k.expected);
    }
    EXPECT_EQ(layer_array_collect_one(a, F2, LAYER_FILTER_EXPAND, D, nullptr), 1u);
    EXPECT_EQ(of(), "2");

    // Nothing of the wanted type below the current folder: the notice and 0.
    pick({}, F1);
    EXPECT_EQ(layer_array_collect_paint_targets(a, c, 1u << LAYER_TYPE_NORM), 0u);
    EXPECT_EQ(notice_text(), L"Any operatable layer is not selected.");

    // A current mask without an owner is not in the list: nothing is taken.
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* orphan = layer_create(c, &p, 0);
    ASSERT_NE(orphan, nullptr);
    canvas_set_current_layer_raw(c, orphan);
    EXPECT_EQ(layer_array_collect_targets(a, c, LAYER_FILTER_VISIBLE), 0u);
    EXPECT_FALSE(layer_array_take(a, LAYER_FILTER_HAS_MASK, orphan));
    canvas_set_current_layer_raw(c, D);
    layer_destroy(c, &orphan);
}

// Painting targets: masks while a mask is edited, a folder's members of the
// wanted types, the edit target of a multiple selection; nothing left posts
// the notice and gives 0.
TEST_F(CommandFrame, PaintTargets)
{
    HistCanvas hc(64, 64);
    Tree t(hc);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_new_layer_mask(hc.c, t.A, nullptr, 0); }), 1);
    ASSERT_EQ(lo_step(hc.c, [&] { layerop_new_layer_mask(hc.c, t.D, nullptr, 0); }), 1);
    ASSERT_NE(t.A->layer_mask, nullptr);
    SparseArray* a = canvas_target_array(hc.c);
    const u32 raster = 1u << LAYER_TYPE_NORM;

    t.select(hc.c, {}, t.A->layer_mask); // the mask of A is edited
    EXPECT_EQ(layer_array_collect_paint_targets(a, hc.c, raster), 1u);
    EXPECT_EQ(t.of(a), "Am");

    t.select(hc.c, {}, t.F);
    EXPECT_EQ(layer_array_collect_paint_targets(a, hc.c, raster), 2u);
    EXPECT_EQ(t.of(a), "AB");

    t.select(hc.c, {t.C, t.A, t.D}, t.C);
    canvas_set_edit_target(hc.c, CANVAS_EDIT_LAYERS | CANVAS_EDIT_MASKS);
    EXPECT_EQ(layer_array_collect_paint_targets(a, hc.c, raster), 5u);
    EXPECT_EQ(t.of(a), "CAAmDDm");
    canvas_set_edit_target(hc.c, CANVAS_EDIT_MASKS);
    layer_array_collect_paint_targets(a, hc.c, raster);
    EXPECT_EQ(t.of(a), "AmDm");
    EXPECT_EQ(notice_text(), L"");

    // No layer of the wanted type among the targets.
    t.select(hc.c, {}, t.C);
    EXPECT_EQ(layer_array_collect_paint_targets(a, hc.c, 1u << LAYER_TYPE_LIWK), 0u);
    EXPECT_EQ(sarray_count(a), 0u);
    EXPECT_EQ(notice_text(), L"Any operatable layer is not selected.");

    // Masks only, floats, and the mask collection of one layer.
    EXPECT_EQ(layer_array_collect_mask(a, t.A), 1u);
    EXPECT_EQ(layer_array_collect_mask(a, t.C), 0u);
    EXPECT_EQ(layer_array_collect_types(a, hc.c, (1u << LAYER_TYPE_LMSK) | (1u << LAYER_TYPE_FOLD)), 3u);
    EXPECT_EQ(t.of(a), "FAmDm");
    EXPECT_EQ(layer_array_collect_floating(a, hc.c), 0u);
}

// What the frame leaves behind, body by body.
int body_runs;
// The common start of the bodies: the targets' opacity changed in a new step.
Canvas* change_targets(Session* s)
{
    body_runs++;
    Canvas* c = (Canvas*)s->object;
    layer_array_collect_targets(canvas_target_array(c), c, 0x1F8);
    history_begin_session(c, 20, 0);
    layerop_set_attr_all_targets(c, LAYER_ATTR_OPAC, 40);
    return c;
}
void body_ok(Session* s) { history_end_session(change_targets(s)); }
void body_refused(Session* s) { cmd_session_fail(s, change_targets(s)); }
void body_aborts(Session* s)
{
    change_targets(s);
    err_abort();
}
// A document-engine command that asks for its step to be dropped.
void body_pending_cancel(Session* s)
{
    Canvas* c = change_targets(s);
    c->pending_cancel = 1;
    canvas_finish_command_refresh(c);
}
// The same, leaving the step open and the cancel pending to the end.
void body_leaves_cancel(Session* s)
{
    body_runs++;
    Canvas* c = (Canvas*)s->object;
    history_begin_session(c, 20, 0);
    c->pending_cancel = 1;
    c->pending_refresh = 3;
}

int cancel_hook_runs;
void (*installed_cancel)(Canvas*);

TEST_F(CommandFrame, WhatACommandLeavesBehind)
{
    installed_cancel = canvas_hooks.cancel_history_session;
    ASSERT_NE(installed_cancel, nullptr);
    canvas_hooks.cancel_history_session = [](Canvas* c) {
        cancel_hook_runs++;
        installed_cancel(c);
    };
    const struct {
        const char* name;
        SessionFn body;
        u32 steps_added;
        bool refreshed;
        u32 cancel_hook_runs;
    } cases[] = {
        {"ok", body_ok, 1, true, 0},
        {"refused", body_refused, 0, false, 0},
        {"aborts", body_aborts, 0, true, 0},
        {"pending cancel", body_pending_cancel, 0, true, 1},
        {"left open", body_leaves_cancel, 0, true, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        HistCanvas hc(64, 64);
        Tree t(hc);
        t.select(hc.c, {t.C, t.D}, t.C);
        const u32 steps = lo_step_count(hc.c);
        layer_panel_state.current_layer_id = 0xDEAD;
        body_runs = 0;
        cancel_hook_runs = 0;
        EXPECT_EQ(cmd_run_session(k.body, hc.c, nullptr), 0);
        EXPECT_EQ(body_runs, 1);
        EXPECT_EQ(lo_step_count(hc.c), steps + k.steps_added);
        EXPECT_EQ(hc.c->history->open_session, nullptr);
        EXPECT_EQ(hc.c->pending_cancel, 0u);
        EXPECT_EQ(hc.c->pending_refresh, 0u);
        EXPECT_EQ(cancel_hook_runs, (int)k.cancel_hook_runs);
        EXPECT_EQ(layer_panel_state.current_layer_id != 0xDEAD, k.refreshed);
        // Rolled back unless the step was kept.
        EXPECT_EQ(t.C->attrs[LAYER_ATTR_OPAC], k.steps_added ? 40 : 100);
        lo_settle(hc.c);
    }
}

// The selection runner refreshes the layer panel and scrolls to the layer
// named by its argument; the undo reply scrolls to the current layer when
// the result asks for it.
void body_select(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    canvas_set_current_layer_raw(c, c->layers.first);
}
void body_undo_result(Session* s) { *(u32*)s->data = CMD_UNDO_SHOW_CURRENT; }

TEST_F(CommandFrame, SelectionAndUndoReplies)
{
    HistCanvas hc(64, 64);
    Tree t(hc);
    t.select(hc.c, {}, t.D);
    u32 id = t.B->id;
    EXPECT_EQ(cmd_run_select_session(body_select, hc.c, &id), 0);
    EXPECT_EQ(layer_panel_state.current_layer_id, t.C->id);
    EXPECT_EQ(layer_panel_state.shown_layer_id, t.B->id);

    layer_panel_state.shown_layer_id = 0;
    u32 result = 0;
    ASSERT_EQ(session_run_sync_modal_default(body_undo_result, cmd_end_history, cmd_reply_undo, hc.c, &result), 0);
    EXPECT_EQ(result, CMD_UNDO_SHOW_CURRENT);
    EXPECT_EQ(layer_panel_state.shown_layer_id, t.C->id);
}

} // namespace
