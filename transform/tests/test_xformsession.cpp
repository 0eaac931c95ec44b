// The transform's begin and apply on the calling thread: with a selection
// the selected content is floated and carried with the selection itself,
// applied as one step that undoes to the tree as it was and redoes to the
// result; with nothing to carry the begin refuses with its notice and
// leaves no step; two selected layers move together.
#include "history/tests/support/layerops_fixture.h"
#include "history/tests/support/layertree_state.h"

#include <algorithm>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/layertiles.h"
#include "document/levels.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/layerlife.h"
#include "history/selection.h"
#include "transform/xformsample.h"
#include "transform/xformsession.h"
#include "transform/tests/xform_steps.h"
#include "view/behaviour.h"
#include "view/viewrecord.h"

namespace {

struct XformSessionTest : LayerOpsFixture {
    void TearDown() override
    {
        xform_session = {};
        LayerOpsFixture::TearDown();
    }
};

// The end with the frame moved by (dx, dy) from the content's bounds.
void end_moved(Canvas* c, i32 dx, i32 dy, bool commit)
{
    const double m[6] = {1, 0, (double)dx, 0, 1, (double)dy};
    xform_end_with(c, m, commit);
}

u64 px(const Layer* l, i32 x, i32 y) { return tilegrid_read_pixel(l->levels[0], x, y); }

} // namespace

TEST_F(XformSessionTest, SelectionContentAndTheSelectionMoveAsOneStep)
{
    HistCanvas hc(128, 96);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(41, 0, 0, 4, 3, 12));
    layer_refresh_rect(hc.c, l, nullptr);
    layer_fill_rect(hc.c->selection_layer, 32, 32, 80, 64, 0x4000);
    selection_update_content(hc.c);
    canvas_set_current_layer(hc.c, l);
    const auto before = tree_state(hc.c);
    const std::vector<u64> selection_before = layer_state_pixels(hc.c, hc.c->selection_layer);
    const std::vector<u64> pixels = layer_state_pixels(hc.c, l);
    const u32 n = lo_step_count(hc.c);

    ASSERT_TRUE(xform_begin(hc.c));
    ASSERT_EQ(xform_session.target_count, 2) << "the float and the selection";
    Layer* f = l->float_layer;
    ASSERT_NE(f, nullptr);
    end_moved(hc.c, 16, 8, true);
    EXPECT_EQ(lo_step_count(hc.c), n + 1);
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    ASSERT_EQ(l->float_layer, f);
    // The float holds the selected pixels 16 to the right and 8 down; the
    // layer keeps what was not selected.
    u32 wrong = 0;
    for (i32 y = 0; y < 96; y++)
        for (i32 x = 0; x < 128; x++) {
            const bool was_selected = x >= 32 && x < 80 && y >= 32 && y < 64;
            const bool now_selected = x >= 48 && x < 96 && y >= 40 && y < 72;
            wrong += px(f, x, y) != (now_selected ? pixels[(size_t)(y - 8) * 128 + (x - 16)] : 0u);
            wrong += px(l, x, y) != (was_selected ? 0u : pixels[(size_t)y * 128 + x]);
            wrong += px(hc.c->selection_layer, x, y) != (now_selected ? 0x4000u : 0u);
        }
    EXPECT_EQ(wrong, 0u);
    const auto after = tree_state(hc.c);
    const std::vector<u64> selection_after = layer_state_pixels(hc.c, hc.c->selection_layer);

    history_undo_step(hc.c);
    EXPECT_EQ(l->float_layer, nullptr);
    EXPECT_TRUE(same_tree(tree_state(hc.c), before));
    EXPECT_TRUE(layer_state_pixels(hc.c, hc.c->selection_layer) == selection_before);
    history_redo_step(hc.c);
    EXPECT_TRUE(same_tree(tree_state(hc.c), after));
    EXPECT_TRUE(layer_state_pixels(hc.c, hc.c->selection_layer) == selection_after);
    ASSERT_NE(l->float_layer, nullptr);
    EXPECT_TRUE(layer_state_pixels(hc.c, l->float_layer) == layer_state_pixels(hc.c, f));
}

// Nothing to carry: the notice, no open step and no step; so also for a
// selection over transparent pixels, which cuts nothing.
TEST_F(XformSessionTest, NothingToCarryRefusesWithItsNotice)
{
    for (const bool with_selection : {false, true}) {
        SCOPED_TRACE(with_selection);
        HistCanvas hc(96, 64);
        NoticeLog notices;
        if (with_selection) {
            layer_fill_rect(hc.c->selection_layer, 0, 0, 32, 32, 0x4000);
            selection_update_content(hc.c);
        }
        canvas_set_current_layer(hc.c, hc.layer);
        const u32 n = lo_step_count(hc.c);
        EXPECT_FALSE(xform_begin(hc.c));
        EXPECT_EQ(history_open_session(hc.c), nullptr);
        end_moved(hc.c, 5, 5, true);
        EXPECT_EQ(lo_step_count(hc.c), n);
        EXPECT_EQ(hc.layer->float_layer, nullptr);
        ASSERT_EQ(notices.keys.size(), 1u);
        EXPECT_EQ(notices.keys[0], with_selection ? std::wstring(LAYEROP_NOTICE_NO_FLOAT_PIXELS) : L"Notice_NoTarPix");
    }
}

// Two selected layers move together; cancelling after the begin leaves
// both as they were and no step.
TEST_F(XformSessionTest, SelectedLayersMoveTogetherAndCancelLeavesThem)
{
    HistCanvas hc(96, 64);
    NoticeLog notices;
    Layer* a = hc.layer;
    Layer* b = lo_layer(hc.c, a);
    ASSERT_NE(b, nullptr);
    b->visible = b->effective_visible = 1;
    layer_fill_rect(a, 10, 10, 20, 20, 0x4000400040004000ull);
    layer_fill_rect(b, 40, 30, 50, 34, 0x4000000000004000ull);
    canvas_set_current_layer(hc.c, a);
    a->selected = b->selected = 1;
    canvas_recount_selection(hc.c);
    const auto before = tree_state(hc.c);
    const u32 n = lo_step_count(hc.c);
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit);
        ASSERT_TRUE(xform_begin(hc.c)) << notices.keys.size() << " notices";
        EXPECT_EQ(xform_session.target_count, 2);
        EXPECT_EQ(xform_session.source_rect.left, 10);
        EXPECT_EQ(xform_session.source_rect.bottom, 34);
        end_moved(hc.c, -5, 20, commit);
        EXPECT_EQ(lo_step_count(hc.c), n + (commit ? 1u : 0u));
        if (!commit) {
            EXPECT_TRUE(same_tree(tree_state(hc.c), before));
        }
    }
    EXPECT_EQ(px(a, 5, 30), 0x4000400040004000ull);
    EXPECT_EQ(px(a, 10, 10), 0u);
    EXPECT_EQ(px(b, 35, 50), 0x4000000000004000ull);
    EXPECT_EQ(px(b, 45, 31), 0u);
}

// A frame stretched beyond the canvas's work area (the largest grid a layer
// may have) keeps what lands inside it: one pixel stretched to the right
// fills its row up to the work area's edge, whether the frame's far edge
// lies just past the work area or past the reach of 32-bit coordinates.
TEST_F(XformSessionTest, FrameBeyondTheWorkAreaKeepsWhatLandsInside)
{
    const u64 value = 0x4000200010004000ull;
    for (const double stretch : {150000.0, 1e10}) {
        SCOPED_TRACE(stretch);
        HistCanvas hc(64, 64);
        Layer* l = hc.layer;
        ASSERT_EQ(layer_fill_rect(l, 10, 10, 11, 11, value), 0);
        canvas_set_current_layer(hc.c, l);
        const u32 n = lo_step_count(hc.c);
        ASSERT_TRUE(xform_begin(hc.c));
        xform_session.apply_interp = XFORM_SAMPLE_NEAREST;
        // x' = 10 + stretch (x - 10): the pixel's left edge stays.
        XformFrame& f = xform_session.rendered;
        xform_frame_reset(&f, &xform_session.source_rect);
        f.m[0] = stretch;
        f.m[2] = 10 - 10 * stretch;
        xform_session.has_rendered = 1;
        xform_session.commit = 1;
        Session s = xform_fake_session(hc.c);
        xform_session_apply(&s);
        EXPECT_EQ(lo_step_count(hc.c), n + 1);
        const i32 right = hc.c->work_area.right;
        u32 wrong = 0;
        for (const i32 x : {10, 11, 4000, 99999, right - 1}) wrong += px(l, x, 10) != value;
        for (const i32 x : {9, right}) wrong += px(l, x, 10) != 0u;
        wrong += px(l, 10, 9) != 0u;
        wrong += px(l, 10, 11) != 0u;
        EXPECT_EQ(wrong, 0u);
    }
}

// Begin, preview and cancel leave nothing behind: after a first round has warmed
// the allocators' caches, further rounds map no more memory and keep no
// more large blocks or records.
TEST_F(XformSessionTest, CancelledRoundsTakeNoMoreMemory)
{
    HistCanvas hc(512, 512);
    Layer* l = hc.layer;
    histtest_paint(hc.c, l, nullptr, histtest_random_writes(77, 0, 0, 16, 16, 40));
    layer_refresh_rect(hc.c, l, nullptr);
    canvas_set_current_layer(hc.c, l);
    const auto stats = [] {
        MemStatsDetail d = {};
        mem_stats_detail(&d);
        return d;
    };
    const std::vector<u64> pixels = layer_state_pixels(hc.c, l);
    // Each round paints a preview turned a little before it cancels.
    const auto round = [&](int i) {
        ASSERT_TRUE(xform_begin(hc.c));
        XformFrame f;
        xform_frame_reset(&f, &xform_session.source_rect);
        ASSERT_EQ(xform_frame_drag(&f, &f, XFORM_HIT_ROTATE, XFORM_INDEX_BODY, {600, 256}, {600, 300.0 + i}, 0), 1);
        xform_preview_render(hc.c, &xform_session, &f, XFORM_SAMPLE_BILINEAR);
        end_moved(hc.c, 37, -21, false);
    };
    round(0);
    const MemStatsDetail base = stats();
    for (int i = 1; i <= 8; i++) round(i);
    const MemStatsDetail now = stats();
    EXPECT_EQ(now.mapped, base.mapped);
    EXPECT_EQ(now.large_blocks, base.large_blocks);
    EXPECT_EQ(now.records, base.records);
    EXPECT_TRUE(layer_state_pixels(hc.c, l) == pixels);
}

// The applied transform (turned and scaled, bilinear) gives the same layer
// with 1, 2, 3 and 8 workers.
TEST_F(XformSessionTest, AppliedPixelsSameWithAnyWorkerCount)
{
    ops_same_with_workers([] {
        HistCanvas hc(200, 150);
        Layer* l = hc.layer;
        histtest_paint(hc.c, l, nullptr, histtest_random_writes(19, 0, 0, 6, 4, 14));
        layer_refresh_rect(hc.c, l, nullptr);
        canvas_set_current_layer(hc.c, l);
        if (!xform_begin(hc.c)) return std::vector<u64>{};
        XformFrame turned, scaled;
        xform_frame_reset(&turned, &xform_session.source_rect);
        xform_frame_drag(&turned, &turned, XFORM_HIT_ROTATE, XFORM_INDEX_BODY, {260, 75}, {240, 140}, 0);
        xform_frame_drag(&scaled, &turned, XFORM_HIT_CORNER, XFORM_CORNER_FIRST + 2, {0, 0}, {17.3, 9.1}, 0);
        xform_session.rendered = scaled;
        xform_session.has_rendered = 1;
        xform_session.commit = 1;
        Session s = xform_fake_session(hc.c);
        xform_session_apply(&s);
        std::vector<u64> out;
        for (i32 y = -40; y < 190; y++)
            for (i32 x = -40; x < 240; x++) out.push_back(px(l, x, y));
        EXPECT_NE(std::count(out.begin(), out.end(), 0u), (std::ptrdiff_t)out.size()) << "nothing was carried";
        xform_session = {};
        return out;
    });
}

namespace {

// The mode chosen from the program: the begin runs on the session thread.
struct XformModeTest : XformSessionTest {
    ErrLogScratch log; // the refused allocations are reported here
    void SetUp() override
    {
        XformSessionTest::SetUp();
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr); // running, no window
        behaviour_shell = {};
        xform_shell = {};
    }
    void TearDown() override
    {
        session_system_shutdown();
        session_system_stop();
        xform_shell = {};
        XformSessionTest::TearDown();
    }
};

// Every new block of one size class refused: the memory limit at what is
// mapped now, and every free block of the class taken, until released.
struct ClassExhausted {
    std::vector<void*> held;
    MemStats st = {};
    size_t block_size;
    explicit ClassExhausted(size_t size) : block_size(size)
    {
        mem_pools_trim();
        mem_trim_chunks(0x7FFFFFFF);
        mem_stats(&st);
        mem_limits_set(st.mapped, st.moderated_limit);
        held.reserve(1 << 20);
        while (void* p = mem_alloc(size)) held.push_back(p);
    }
    // Whether a new block is refused now. The canvas's own threads may free
    // a block of the class after the constructor's last refusal (the
    // history thread behind on a busy machine): such a block is taken too.
    bool refuses()
    {
        for (int i = 0; i < 1000; i++) {
            void* p = mem_alloc_zero(block_size);
            if (!p) return true;
            held.push_back(p);
        }
        return false;
    }
    ~ClassExhausted()
    {
        for (void* p : held) mem_free(p);
        mem_limits_set(st.normal_limit, st.moderated_limit);
    }
};

u32 g_entered;
ClassExhausted* g_exhausted;

} // namespace

// Choosing the transform's mode when its frame cannot be allocated, whether
// memory runs out before the transform begins or as its modal operation is
// entered: it either runs whole (begun, its frame, the modal operation
// entered) or leaves nothing behind (no modal operation, no open step, no
// frame, the layer as it was). A refusal must never leave the program in a
// modal operation that has no frame and that nothing will leave.
TEST_F(XformModeTest, AFrameThatCannotBeAllocatedLeavesNothingBehind)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    layer_fill_rect(l, 10, 10, 40, 30, 0x4000400040004000ull);
    canvas_set_current_layer(hc.c, l);
    const std::vector<u64> pixels = layer_state_pixels(hc.c, l);
    const u32 n = lo_step_count(hc.c);
    ViewRecord v = {};
    v.canvas = hc.c;
    for (const bool at_entry : {false, true}) {
        SCOPED_TRACE(at_entry ? "memory runs out as the modal operation is entered" : "memory out before the begin");
        g_entered = 0;
        g_exhausted = nullptr;
        xform_shell.modal_enter = [] {
            g_entered++;
            if (!g_exhausted) g_exhausted = new ClassExhausted(sizeof(TransformMesh));
        };
        ClassExhausted* before = at_entry ? nullptr : new ClassExhausted(sizeof(TransformMesh));
        if (before) {
            ASSERT_TRUE(before->refuses()) << "the exhaustion did not take";
        }
        const int r = xform_set_mode(&v, XFORM_MODE_FREEFORM);
        delete g_exhausted;
        g_exhausted = nullptr;
        delete before;
        if (r == 0) {
            EXPECT_EQ(g_entered, 1u);
            EXPECT_NE(xform_session.mesh, nullptr);
            EXPECT_TRUE(xform_session.started);
            xform_session_end(&v, false);
        } else {
            EXPECT_EQ(g_entered, 0u) << "the modal operation was entered by a transform that did not start";
            EXPECT_EQ(xform_session.mesh, nullptr);
            EXPECT_FALSE(xform_session.started);
        }
        if (!at_entry) {
            EXPECT_EQ(r, -1) << "the transform ran without memory for its frame";
        }
        session_flush();
        EXPECT_EQ(history_open_session(hc.c), nullptr);
        EXPECT_EQ(lo_step_count(hc.c), n);
        EXPECT_TRUE(layer_state_pixels(hc.c, l) == pixels);
        xform_session = {};
    }
}

// A begin that fails for want of pixels (an empty layer, then a selection
// over transparent pixels): the mode is refused with the notice, no modal
// operation entered, no frame, no open step, no step; the next transform of
// a layer with pixels then starts whole.
TEST_F(XformModeTest, ABeginWithNothingToCarryLeavesNothingBehind)
{
    HistCanvas hc(96, 64);
    NoticeLog notices;
    Layer* l = hc.layer;
    canvas_set_current_layer(hc.c, l);
    const u32 n = lo_step_count(hc.c);
    ViewRecord v = {};
    v.canvas = hc.c;
    g_entered = 0;
    xform_shell.modal_enter = [] { g_entered++; };
    for (const bool with_selection : {false, true}) {
        SCOPED_TRACE(with_selection);
        if (with_selection) {
            layer_fill_rect(hc.c->selection_layer, 0, 0, 32, 32, 0x4000);
            selection_update_content(hc.c);
        }
        EXPECT_EQ(xform_set_mode(&v, XFORM_MODE_FREEFORM), -1);
        session_flush();
        EXPECT_EQ(g_entered, 0u);
        EXPECT_EQ(xform_session.mesh, nullptr);
        EXPECT_FALSE(xform_session.started);
        EXPECT_EQ(history_open_session(hc.c), nullptr);
        EXPECT_EQ(lo_step_count(hc.c), n);
    }
    EXPECT_EQ(notices.keys.size(), 2u);
    layer_fill_rect(l, 10, 10, 40, 30, 0x4000400040004000ull);
    ASSERT_EQ(xform_set_mode(&v, XFORM_MODE_FREEFORM), 0);
    EXPECT_EQ(g_entered, 1u);
    EXPECT_NE(xform_session.mesh, nullptr);
    EXPECT_TRUE(xform_session.started);
    xform_session_end(&v, false);
    session_flush();
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    EXPECT_EQ(lo_step_count(hc.c), n);
    xform_session = {};
}

// A mode chosen while the transform runs changes only what the handles do:
// the frame stays, the modal operation is not entered again, and Lattice,
// Mesh (not built) and numbers outside the modes are refused without
// touching the running transform.
TEST_F(XformModeTest, SwitchingModesKeepsTheFrame)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    canvas_set_current_layer(hc.c, l);
    layer_fill_rect(l, 10, 10, 40, 30, 0x4000400040004000ull);
    ViewRecord v = {};
    v.canvas = hc.c;
    // The shell's modal operation: the transform's (3) once entered.
    g_entered = 0;
    xform_shell.modal_enter = [] { g_entered++; };
    behaviour_shell.modal_number = [] { return g_entered ? 3u : 0u; };
    ASSERT_EQ(xform_set_mode(&v, XFORM_MODE_RESIZE), 0);
    ASSERT_NE(xform_session.mesh, nullptr);
    EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_RESIZE);
    xform_frame_nudge(&xform_session.mesh->frame, 7, -3);
    const XformFrame kept = xform_session.mesh->frame;
    struct Step {
        u32 mode;
        int rc;
        u32 after;
    } steps[] = {
        {XFORM_MODE_ROTATE, 0, XFORM_MODE_ROTATE},   {XFORM_MODE_DEFORM, 0, XFORM_MODE_DEFORM},
        {XFORM_MODE_LATTICE, -1, XFORM_MODE_DEFORM}, {XFORM_MODE_MESH, -1, XFORM_MODE_DEFORM},
        {XFORM_MODE_FREEFORM, 0, XFORM_MODE_FREEFORM}, {XFORM_MODE_RESIZE, 0, XFORM_MODE_RESIZE},
        {0, -1, XFORM_MODE_RESIZE},                  {7, -1, XFORM_MODE_RESIZE},
    };
    for (const Step& k : steps) {
        SCOPED_TRACE(k.mode);
        EXPECT_EQ(xform_set_mode(&v, k.mode), k.rc);
        ASSERT_NE(xform_session.mesh, nullptr);
        EXPECT_EQ(xform_session.mesh->mode, k.after);
        EXPECT_TRUE(xform_frame_equal(&xform_session.mesh->frame, &kept));
    }
    session_flush();
    EXPECT_EQ(g_entered, 1u);
    xform_session_end(&v, false);
    session_flush();
    EXPECT_EQ(history_open_session(hc.c), nullptr);
    behaviour_shell = {};
    xform_session = {};
}

// A mode chosen is one of the transform's own undo states: undo goes back
// to the mode before (and tells the shell, which shows it), redo forward;
// choosing the mode it already runs in adds no state.
TEST_F(XformModeTest, OwnUndoStepsThroughModes)
{
    HistCanvas hc(96, 64);
    Layer* l = hc.layer;
    canvas_set_current_layer(hc.c, l);
    layer_fill_rect(l, 10, 10, 40, 30, 0x4000400040004000ull);
    ViewRecord v = {};
    v.canvas = hc.c;
    g_entered = 0;
    static std::vector<u32> shown;
    shown.clear();
    xform_shell.modal_enter = [] { g_entered++; };
    xform_shell.mode_shown = [](u32 m) { shown.push_back(m); };
    behaviour_shell.modal_number = [] { return g_entered ? 3u : 0u; };
    ASSERT_EQ(xform_set_mode(&v, XFORM_MODE_RESIZE), 0);
    ASSERT_EQ(xform_set_mode(&v, XFORM_MODE_ROTATE), 0);
    ASSERT_EQ(xform_set_mode(&v, XFORM_MODE_ROTATE), 0);
    EXPECT_EQ(xform_session.undo_count, 2);
    bool undo = false, redo = false;
    xform_undo_state(&undo, &redo);
    EXPECT_TRUE(undo);
    EXPECT_FALSE(redo);
    xform_mesh_undo();
    session_flush();
    EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_RESIZE);
    xform_mesh_redo();
    session_flush();
    EXPECT_EQ(xform_session.mesh->mode, XFORM_MODE_ROTATE);
    EXPECT_EQ(shown, (std::vector<u32>{XFORM_MODE_RESIZE, XFORM_MODE_ROTATE}));
    xform_session_end(&v, false);
    session_flush();
    behaviour_shell = {};
    xform_session = {};
}
