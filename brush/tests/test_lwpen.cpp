#include <gtest/gtest.h>

#include "brush/linework.h"
#include "brush/lwpen.h"
#include "brush/tests/support/strokefix.h"
#include "brush/tests/support/strokerun.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/render.h"
#include "document/tilegrid.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"

#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::wstring> g_notices;
void note(Canvas*, const wchar_t* key) { g_notices.push_back(key ? key : L""); }

struct EraseCall {
    double x, y, r;
};
std::vector<EraseCall> g_erased;
void erase_spy(Canvas*, double x, double y, double r) { g_erased.push_back({x, y, r}); }

// A canvas whose list is: F { A, B, F2 { C } }, D, then the canvas's own
// raster layer; A, B, C and D are linework layers unless said otherwise.
struct InkCanvas {
    StrokeCanvas sc{64, 64};
    std::vector<std::unique_ptr<Layer>> own;
    Layer *f, *a, *b, *f2, *c, *d;
    InkCanvas()
    {
        f = make(101, LAYER_TYPE_FOLD, 0);
        a = make(102, LAYER_TYPE_LIWK, 1);
        b = make(103, LAYER_TYPE_LIWK, 1);
        f2 = make(104, LAYER_TYPE_FOLD, 1);
        c = make(105, LAYER_TYPE_LIWK, 2);
        d = make(106, LAYER_TYPE_LIWK, 0);
        Layer* first = (Layer*)sc.c->layers.first;
        for (Layer* l : {f, a, b, f2, c, d}) canvas_layer_insert(sc.c, first, l);
        layer_notice_post = note;
        g_notices.clear();
    }
    ~InkCanvas()
    {
        layer_notice_post = nullptr;
        for (auto& l : own) canvas_layer_remove(l.get());
    }
    Layer* make(u32 id, u32 type, u8 depth)
    {
        own.push_back(std::make_unique<Layer>());
        Layer* l = own.back().get();
        *l = Layer{};
        l->id = id;
        l->type = type;
        l->folder_depth = depth;
        l->visible = l->effective_visible = 1;
        return l;
    }
    std::vector<Layer*> targets() const { return list(sc.c->erase_targets); }
    std::vector<Layer*> detected() const { return list(sc.c->detect_targets); }
    static std::vector<Layer*> list(SparseArray* a)
    {
        std::vector<Layer*> out;
        for (u32 i = 0; a && i < sarray_count(a); i++) out.push_back((Layer*)sarray_get(a, (i32)i));
        return out;
    }
};

int start(InkCanvas& ic, Layer* current, u32 target, u32 extend = INK_EXTEND_NO, u32 detect = 0)
{
    BrushStroke s{};
    s.canvas = ic.sc.c;
    s.current_layer_id = current ? current->id : 0;
    s.erase_target_kind = target;
    s.erase_extend = extend;
    s.erase_detect_kind = detect;
    return ink_erase_targets(&s);
}

} // namespace

TEST(InkEraseTargets, KindsCollectTheVisibleLineworkLayersAroundTheCurrentOne)
{
    StrokeWorld w(0);
    InkCanvas ic;
    struct Case {
        const char* what;
        Layer* InkCanvas::*current;
        u32 kind;
        std::vector<Layer* InkCanvas::*> expect;
    } cases[] = {
        {"current linework", &InkCanvas::b, INK_TARGET_CURRENT, {&InkCanvas::b}},
        {"siblings skip the nested folder's layers", &InkCanvas::b, INK_TARGET_SIBLINGS, {&InkCanvas::a, &InkCanvas::b}},
        {"siblings at the top level", &InkCanvas::d, INK_TARGET_SIBLINGS, {&InkCanvas::d}},
        {"all layers in list order", &InkCanvas::a, INK_TARGET_ALL,
         {&InkCanvas::a, &InkCanvas::b, &InkCanvas::c, &InkCanvas::d}},
    };
    for (const Case& k : cases) {
        ASSERT_EQ(start(ic, ic.*k.current, k.kind), 0) << k.what;
        std::vector<Layer*> want;
        for (auto m : k.expect) want.push_back(ic.*m);
        EXPECT_EQ(ic.targets(), want) << k.what;
        for (Layer* l : want) EXPECT_EQ(l->eraser_mark, ic.sc.c->internal_layer) << k.what;
        BrushStroke s{};
        s.canvas = ic.sc.c;
        ink_erase_targets_clear(&s);
        for (Layer* l = ic.sc.c->layers.first; l; l = l->next) EXPECT_EQ(l->eraser_mark, nullptr) << k.what;
    }
    EXPECT_TRUE(g_notices.empty());
}

TEST(InkEraseTargets, RefusesWhenNothingMayBeErased)
{
    StrokeWorld w(0);
    {
        // The current layer is a raster layer, one layer selected.
        InkCanvas ic;
        EXPECT_EQ(start(ic, ic.sc.layer, INK_TARGET_CURRENT), -1);
        EXPECT_TRUE(ic.targets().empty());
    }
    {
        // Every linework layer of the folder is hidden.
        InkCanvas ic;
        ic.a->visible = ic.a->effective_visible = 0;
        ic.b->visible = ic.b->effective_visible = 0;
        EXPECT_EQ(start(ic, ic.a, INK_TARGET_SIBLINGS), -1);
        // The nested folder's visible layer does not count as a sibling.
        EXPECT_TRUE(ic.targets().empty());
    }
    {
        // A hidden current layer is refused with the notice that says why,
        // and its mark stays clear.
        InkCanvas ic;
        ic.b->effective_visible = 0;
        EXPECT_EQ(start(ic, ic.b, INK_TARGET_CURRENT), -1);
        EXPECT_EQ(g_notices.size(), 1u);
        EXPECT_EQ(ic.b->eraser_mark, nullptr);
    }
    {
        // Several layers selected: only the selected linework layers, and a
        // locked one among them refuses the whole stroke.
        InkCanvas ic;
        ic.a->selected = ic.d->selected = ic.sc.layer->selected = 1;
        ic.sc.c->selected_count = 3;
        EXPECT_EQ(start(ic, ic.sc.layer, INK_TARGET_CURRENT), 0);
        EXPECT_EQ(ic.targets(), (std::vector<Layer*>{ic.a, ic.d}));
        ic.d->lock_bits = 0x08;
        EXPECT_EQ(start(ic, ic.sc.layer, INK_TARGET_CURRENT), -1);
        EXPECT_EQ(g_notices.size(), 1u);
        ic.sc.c->selected_count = 0;
    }
}

TEST(InkEraseTargets, DetectionArrayIsFilledOnlyForIntersections)
{
    StrokeWorld w(0);
    InkCanvas ic;
    ASSERT_EQ(start(ic, ic.a, INK_TARGET_CURRENT, INK_EXTEND_INTERSECTIONS, INK_TARGET_ALL), 0);
    EXPECT_EQ(ic.detected(), (std::vector<Layer*>{ic.a, ic.b, ic.c, ic.d}));
    // Detection kind 3 follows the erase target kind.
    ASSERT_EQ(start(ic, ic.a, INK_TARGET_SIBLINGS, INK_EXTEND_INTERSECTIONS, INK_TARGET_AS_ERASE), 0);
    EXPECT_EQ(ic.detected(), (std::vector<Layer*>{ic.a, ic.b}));
    for (u32 mode : {INK_EXTEND_NO, INK_EXTEND_ENTIRE}) {
        ASSERT_EQ(start(ic, ic.a, INK_TARGET_CURRENT, mode, INK_TARGET_ALL), 0);
        EXPECT_TRUE(ic.detected().empty()) << mode;
    }
}

TEST(InkDabs, PenTapersSmallDabsAndErasersEraseAtLeastNearTheirCentre)
{
    StrokeWorld w(0);
    ink_erase_at = erase_spy;
    for (double size : {0.4, 1.0, 6.0}) {
        TestStroke t(size);
        StrokeCopy* c = t.copy();
        g_erased.clear();
        const StrokeSample at = test_sample(10.25, 20.75);
        ink_eraser_dab_emit(&t.stroke, c, &c->shape, &c->pending, &at);
        ASSERT_EQ(c->pending.count, 1) << size;
        ASSERT_EQ(g_erased.size(), 1u) << size;
        EXPECT_DOUBLE_EQ(g_erased[0].x, c->pending.last->centre_x);
        EXPECT_DOUBLE_EQ(g_erased[0].y, c->pending.last->centre_y);
        EXPECT_DOUBLE_EQ(g_erased[0].r, std::max(c->pending.last->size * 0.5, 0.75)) << size;
        EXPECT_GE(g_erased[0].r, 0.75);
        dab_list_clear(&c->pending);
    }
    {
        // The pen makes the same dab as the round brush without the taper,
        // and a smaller one with it for small sizes.
        TestStroke t(3.0), u(3.0);
        const StrokeSample at = test_sample(5.5, 5.5, 0.5);
        plain_dab_emit(&u.stroke, u.copy(), &u.copy()->shape, &u.copy()->pending, &at);
        ink_dab_emit(&t.stroke, t.copy(), &t.copy()->shape, &t.copy()->pending, &at);
        EXPECT_EQ(t.copy()->pending.last->size, u.copy()->pending.last->size);
        TestStroke v(3.0);
        v.stroke.size_taper = 1;
        ink_dab_emit(&v.stroke, v.copy(), &v.copy()->shape, &v.copy()->pending, &at);
        EXPECT_LT(v.copy()->pending.last->size, u.copy()->pending.last->size);
        for (TestStroke* x : {&t, &u, &v}) dab_list_clear(&x->copy()->pending);
    }
    ink_erase_at = nullptr;
}

TEST(InkStroke, AStrokeThatChangedNothingLeavesNoStep)
{
    StrokeWorld w(0);
    for (bool changed : {false, true}) {
        StrokeCanvas sc(64, 64);
        const u32 before = sc.steps();
        history_begin_session(sc.c, HST_BRUSH, 0);
        HistoryAction* a = history_add_action(sc.c, sc.layer, HAT_INKPEN);
        ASSERT_NE(a, nullptr);
        if (changed) {
            SectorMemoryStream* ms = memstream_create(4096, true);
            memstream_write(ms, "path", 4);
            history_action_set_payload(a, ms);
        }
        ink_stroke_drop_empty(sc.c);
        HistorySession* open = history_open_session(sc.c);
        ASSERT_NE(open, nullptr) << changed; // the step stays open either way
        EXPECT_EQ(history_find_action(open, HAT_INKPEN) != nullptr, changed);
        if (changed) history_action_done(a);
        history_end_session(sc.c);
        EXPECT_EQ(sc.steps(), before + (changed ? 1u : 0u)) << changed;
    }
    // No open step, or no linework action in it: nothing happens.
    StrokeCanvas sc(64, 64);
    ink_stroke_drop_empty(sc.c);
    EXPECT_EQ(history_open_session(sc.c), nullptr);
}

namespace {

// The vector layers as far as a pen stroke needs them: the recorder's points
// are counted, and the commit records a path in the open step's linework
// action only when asked to.
int g_points;
bool g_commit_records;
void* count_point(void*, double, double, double, double, double, double) { return &++g_points; }
void commit_spy(Canvas* canvas, Layer*, BrushStroke*)
{
    if (!g_commit_records) return;
    HistoryAction* a = history_find_action(history_open_session(canvas), HAT_INKPEN);
    ASSERT_NE(a, nullptr);
    SectorMemoryStream* ms = memstream_create(4096, true);
    memstream_write(ms, "path", 4);
    history_action_set_payload(a, ms);
}

} // namespace

// A Pen stroke on a linework layer through the whole drag session: its dabs
// only show the stroke while it runs and its points reach the recorder; at
// the end it leaves one undo step when the vector layer recorded a path, and
// none (and no pixels) when nothing changed.
TEST(InkStroke, APenStrokeLeavesAStepOnlyWhenItRecordedAPath)
{
    StrokeWorld w(0);
    brush_linework_hooks = {};
    brush_linework_hooks.point_add = count_point;
    brush_linework_hooks.stroke_commit = commit_spy;
    for (bool records : {false, true}) {
        StrokeCanvas sc(128, 96);
        Layer* ink = stroke_canvas_add_linework(sc.c);
        ASSERT_NE(ink, nullptr);
        const u64 before_pixels = layer_digest(ink);
        const u32 before = sc.steps();
        g_points = 0;
        g_commit_records = records;

        const ToolRecord pen = stroke_tool(KIND_INK_PEN, 60);
        StrokeDrive d(sc.c, pen, pen_at(20, 20, 0.8));
        d.step({pen_at(40, 30, 0.9), pen_at(60, 50, 1.0)});
        ASSERT_FALSE(d.failed());
        EXPECT_EQ(d.stroke->layer, ink);
        EXPECT_NE(layer_digest(ink), before_pixels) << "the dabs show the stroke while it runs";
        d.step({pen_at(80, 60, 0.7)});
        d.end();
        EXPECT_GT(g_points, 2);
        EXPECT_EQ(history_open_session(sc.c), nullptr);
        EXPECT_EQ(sc.steps(), before + (records ? 1u : 0u)) << records;
        EXPECT_EQ(layer_digest(ink), before_pixels) << records;
        if (records) {
            auto* step = (HistorySession*)sc.c->history->steps.last;
            ASSERT_NE(step, nullptr);
            EXPECT_NE(history_find_action(step, HAT_INKPEN), nullptr);
        }
    }
    // A raster layer is not a Pen's target: the stroke fails and leaves
    // nothing.
    StrokeCanvas sc(64, 64);
    StrokeDrive d(sc.c, stroke_tool(KIND_INK_PEN, 60), pen_at(10, 10, 1.0));
    d.step({pen_at(30, 30, 1.0)});
    EXPECT_TRUE(d.failed());
    EXPECT_EQ(sc.steps(), 0u);
    brush_linework_hooks = {};
}

namespace {

// Every effect tile of every level of the layer, as bytes (a missing tile
// as a tile of zeros).
std::vector<u8> all_effects(const Layer* l)
{
    std::vector<u8> v;
    for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
        const TileGrid* g = l->levels[lv];
        if (!g || !g->effect_plane || !g->effect_format) continue;
        const u32 bytes = g->effect_format->bytes_per_tile;
        for (i32 r = g->top; r < g->bottom; r++)
            for (i32 k = g->left; k < g->right; k++) {
                const u64 e = g->effect_plane[r] ? g->effect_plane[r][k] : 0;
                if (e)
                    v.insert(v.end(), (const u8*)(uintptr_t)e, (const u8*)(uintptr_t)e + bytes);
                else
                    v.insert(v.end(), bytes, 0);
            }
    }
    return v;
}

} // namespace

// The Pen's dabs show the stroke on a linework layer with a binary colour
// effect while it runs, effect and all; when the stroke ends and its dabs
// go, their effect goes with them: the layer's effect is that of a whole
// rebuild.
TEST(InkStroke, ThePensDabsLeaveNoEffectBehind)
{
    StrokeWorld w(0);
    effects_init();
    brush_linework_hooks = {};
    brush_linework_hooks.point_add = count_point;
    brush_linework_hooks.stroke_commit = commit_spy;
    StrokeCanvas sc(128, 96);
    Layer* ink = stroke_canvas_add_linework(sc.c);
    ASSERT_NE(ink, nullptr);
    ink->attrs[LAYER_ATTR_ESEL] = LAYER_EFFECT_BINARY;
    ink->attrs[LAYER_ATTR_CBTH] = 40;
    layer_setup_render(sc.c, ink);
    ASSERT_NE(ink->effect_builder, nullptr);
    layer_rebuild_effects(sc.c, ink, false, true);
    const std::vector<u8> before = all_effects(ink);
    g_commit_records = false;
    {
        StrokeDrive d(sc.c, stroke_tool(KIND_INK_PEN, 60), pen_at(20, 20, 0.8));
        d.step({pen_at(40, 30, 0.9), pen_at(60, 50, 1.0)});
        ASSERT_FALSE(d.failed());
        EXPECT_NE(all_effects(ink), before) << "the dabs' effect shows while the stroke runs";
        d.step({pen_at(80, 60, 0.7)});
        d.end();
    }
    const std::vector<u8> after = all_effects(ink);
    layer_rebuild_effects(sc.c, ink, false, true);
    EXPECT_EQ(after, all_effects(ink));
    EXPECT_EQ(after, before);
    brush_linework_hooks = {};
}

namespace {

int g_erase_calls;
void count_erase(Canvas*, double, double, double) { g_erase_calls++; }
void erase_finish_spy(Canvas* canvas, BrushStroke* stroke) { commit_spy(canvas, nullptr, stroke); }

} // namespace

// The linework Eraser through the whole drag session: it shows its trail on
// the canvas's scratch layer, erases at every dab, marks its targets while it
// runs and clears the marks at the end; a stroke that erased nothing leaves
// no step.
TEST(InkStroke, AnEraserStrokeErasesMarksAndLeavesAStepOnlyWhenSomethingWentAway)
{
    StrokeWorld w(0);
    brush_linework_hooks = {};
    brush_linework_hooks.erase_finish = erase_finish_spy;
    ink_erase_at = count_erase;
    for (bool records : {false, true}) {
        StrokeCanvas sc(128, 96);
        Layer* ink = stroke_canvas_add_linework(sc.c);
        ASSERT_NE(ink, nullptr);
        LayerCreateParams sp = {};
        sp.type = LAYER_TYPE_INTERNAL;
        Layer* scratch = layer_create(sc.c, &sp, 0);
        ASSERT_NE(scratch, nullptr);
        canvas_set_internal_layer(sc.c, scratch);
        canvas_rebuild_composition(sc.c);
        const u64 scratch_before = layer_digest(scratch);
        const u32 before = sc.steps();
        g_erase_calls = 0;
        g_commit_records = records;

        StrokeDrive d(sc.c, stroke_tool(KIND_INK_ERASER, 80), pen_at(20, 20, 1.0));
        d.step({pen_at(50, 40, 1.0), pen_at(70, 40, 1.0)});
        ASSERT_FALSE(d.failed());
        EXPECT_EQ(d.stroke->layer, scratch);
        EXPECT_EQ(ink->eraser_mark, scratch);
        EXPECT_GT(g_erase_calls, 0);
        d.end();
        EXPECT_EQ(ink->eraser_mark, nullptr);
        EXPECT_EQ(sc.steps(), before + (records ? 1u : 0u)) << records;
        EXPECT_EQ(layer_digest(scratch), scratch_before) << records;
        Layer* gone = canvas_set_internal_layer(sc.c, nullptr);
        layer_destroy(sc.c, &gone);
    }
    ink_erase_at = nullptr;
    brush_linework_hooks = {};
}
