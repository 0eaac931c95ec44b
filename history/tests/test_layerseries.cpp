// A seeded random series of layer operations (new layers with pixels, new
// folders, duplicates of layers and folders, deletes, moves, opacity and
// effect changes), each one step, checked after every step against a plain
// model of the layer stack; then every step undone and redone, the canvas
// matching the model's state at each point. Several seeds; NEV_STRESS_STEPS
// makes the series longer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "document/layername.h"
#include "document/layertree.h"
#include "history/layerorder.h"
#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/tests/support/layertree_state.h"

namespace {

struct LayerSeries : LayerOpsFixture {};

constexpr i32 kWidth = 96, kHeight = 64;
// Effect settings of a new layer: no effect, fringe 1 pixel at 100 %,
// threshold 50 %, round dots, 60 lines per inch at 45 degrees.
const std::vector<i32> kNewEffect = {0, 1, 100, 50, 0, 60, 45};

// An unset variable, text without a leading number, zero and a negative number all give the
// default of 40 steps.
int series_steps()
{
    const char* v = std::getenv("NEV_STRESS_STEPS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 40;
}

// The SplitMix64 generator. It uses only wrapping 64-bit arithmetic, so a seed gives the same
// series on each platform and a failing seed and step can be run again.
struct Rng {
    u64 s;
    u64 next()
    {
        s += 0x9E3779B97F4A7C15ull;
        u64 x = s;
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
        return x ^ (x >> 31);
    }
    // The remainder gives 0 to n - 1. An n of 0 returns 0 without dividing and without advancing
    // the state.
    u32 below(u32 n) { return n ? (u32)(next() % n) : 0; }
};

// The plain model: the stack as a list of records, top first.
struct MLayer {
    u32 id, type, depth;
    std::wstring name;
    u32 number;
    i32 opacity;
    std::vector<i32> effect; // attributes 16 to 22
    std::vector<u64> pixels;
    // These eight fields are what the series checks. Other layer state, such as visibility or
    // selection, is not part of the model.
    bool operator==(const MLayer& o) const
    {
        return id == o.id && type == o.type && depth == o.depth && name == o.name && number == o.number &&
               opacity == o.opacity && effect == o.effect && pixels == o.pixels;
    }
};
typedef std::vector<MLayer> Model;

MLayer from_layer(const Canvas* c, const Layer* l)
{
    // A layer without a name base is read as an empty name. The + 1 makes the end of the attribute
    // range exclusive, so the last effect attribute is included and seven values are copied.
    return {l->id, l->type, l->folder_depth, l->name_base ? l->name_base : L"", l->name_number,
            l->attrs[LAYER_ATTR_OPAC], std::vector<i32>(l->attrs + LAYER_ATTR_ESEL, l->attrs + LAYER_ATTR_BHAG + 1),
            layer_state_pixels(c, l)};
}

Model read_canvas(const Canvas* c)
{
    Model m;
    for (const Layer* l = c->layers.first; l; l = l->next) m.push_back(from_layer(c, l));
    return m;
}

::testing::AssertionResult matches(const Canvas* c, const Model& want)
{
    // Sizes are compared first because the loop indexes both lists together. The message prints
    // id, depth and opacity and mentions pixels, so a mismatch showing none of these lies in the
    // type, name, number or effect.
    const Model got = read_canvas(c);
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " layers, model has " << want.size();
    for (size_t i = 0; i < got.size(); i++)
        if (!(got[i] == want[i]))
            return ::testing::AssertionFailure() << "layer " << i << ": id " << got[i].id << " depth " << got[i].depth
                                                 << " opacity " << got[i].opacity << ", model: id " << want[i].id
                                                 << " depth " << want[i].depth << " opacity " << want[i].opacity
                                                 << (got[i].pixels == want[i].pixels ? "" : ", pixels differ");
    return ::testing::AssertionSuccess();
}

// End of the subtree of entry i (exclusive).
size_t subtree_end(const Model& m, size_t i)
{
    // The contents are the run of deeper entries after i. For depths 0, 1, 1, 2, 0 and i = 0 the
    // result is 4; for a plain layer or an empty folder it is i + 1.
    size_t e = i + 1;
    while (e < m.size() && m[e].depth > m[i].depth) e++;
    return e;
}

// The pixels a list of writes gives a fresh layer, painted without history
// on a canvas of its own.
std::vector<u64> painted(Canvas* ref, const std::vector<TileWrite>& writes)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* l = layer_create(ref, &p, 0);
    histtest_paint(ref, l, nullptr, writes);
    // The pixels are copied out before the layer is destroyed, and destroying it leaves the
    // reference canvas ready for the next call.
    std::vector<u64> px = layer_state_pixels(ref, l);
    layer_destroy(ref, &l);
    return px;
}

// One more than the highest number among layers with this base name; numbers with the
// LAYER_NAME_PAREN bit are skipped. With 1 and 3 in use the result is 4, so gaps are not filled,
// but the highest number is used again once its layer is deleted.
u32 next_number(const Model& m, const wchar_t* base)
{
    u32 top = 0;
    for (const MLayer& e : m)
        if (e.name == base && !(e.number & LAYER_NAME_PAREN) && e.number > top) top = e.number;
    return top + 1;
}

// Gives null when i is past the end, which matches the null position used for the end of the list.
Layer* real_at(Canvas* c, size_t i)
{
    Layer* l = c->layers.first;
    while (l && i--) l = l->next;
    return l;
}

void run_series(u64 seed)
{
    HistCanvas hc(kWidth, kHeight), ref(kWidth, kHeight);
    Canvas* c = hc.c;
    Rng rng{seed};
    Model model = read_canvas(c);
    // The model predicts ids instead of reading them back, so this counter must advance exactly as
    // the canvas's own does.
    u32 next_id = c->next_layer_id;
    // states[k] is the model after k recorded steps, with states[0] the starting canvas. The undo
    // and redo loops at the end rely on this.
    std::vector<Model> states = {model};
    const int n = series_steps();
    int kinds[6] = {};
    for (int step = 0; step < n; step++) {
        SCOPED_TRACE(step);
        // The order of the draws defines the series: adding or removing one changes the operations
        // that follow for a given seed.
        const u32 kind = rng.below(6);
        const size_t count = model.size();
        Model want = model;
        int recorded = 0;
        bool expect_record = true;
        // A position: one of the layers, or the end of the list.
        const size_t pi = rng.below((u32)count + 1);
        Layer* position = pi < count ? real_at(c, pi) : nullptr;
        if (kind == 0 || kind == 1) {
            // New raster layer with pixels, or new folder.
            const bool folder = kind == 1;
            u32 depth = 0;
            size_t at = pi;
            bool allowed = true;
            if (pi < count) {
                const MLayer& p = model[pi];
                if (folder) {
                    depth = p.depth;
                    // A new folder may be at depth 9 at most, one less than a layer, so there is
                    // still a level for contents inside it.
                    allowed = depth <= 9;
                } else if (p.type == LAYER_TYPE_FOLD) {
                    // A raster layer positioned at a folder goes inside it as its first entry,
                    // whereas a new folder goes before the position at the same depth.
                    depth = p.depth + 1;
                    at = pi + 1;
                    allowed = depth <= 10;
                } else {
                    depth = p.depth;
                }
            }
            const u32 type = folder ? LAYER_TYPE_FOLD : LAYER_TYPE_NORM;
            // The writes have a seed of their own, made from the series seed and the step. The
            // count is drawn for folders too, although they are not painted, so both kinds use up
            // the same number of draws.
            const auto writes = histtest_random_writes(seed * 131 + (u64)step, 0, 0, 3, 2, 2 + rng.below(5));
            recorded = lo_step(c, [&] {
                LayerNewParams p = {};
                p.type = type;
                Layer* l = layerop_create_layer(c, position, &p);
                ASSERT_EQ(l != nullptr, allowed);
                // Leaves only the lambda, as does a failed assertion in it. A refused position
                // gives a null layer and must leave no step.
                if (!l || folder) return;
                // The paint action joins the step that creates the layer, so one undo removes
                // both. It is added before painting and finished after it.
                HistoryAction* a = history_add_action(c, l, HAT_PAINT);
                histtest_paint(c, l, a, writes);
                history_action_finish_pixels(a, c, l);
            });
            expect_record = allowed;
            if (allowed) {
                const wchar_t* base = layer_default_name(type);
                // The id is used up only when the creation is allowed; a refused one must leave
                // the canvas's counter alone.
                MLayer e = {next_id++, type, depth, base, next_number(want, base), 100, kNewEffect, {}};
                e.pixels = folder ? std::vector<u64>((size_t)kWidth * kHeight, 0) : painted(ref.c, writes);
                want.insert(want.begin() + (ptrdiff_t)at, e);
            }
        } else if (kind == 2) {
            // Duplicate a layer or a folder with its contents.
            const size_t si = rng.below((u32)count);
            const size_t se = subtree_end(model, si);
            const u32 base_depth = pi < count ? model[pi].depth : 0;
            u32 deepest = 0;
            // The depths are unsigned, so the source's depth is subtracted last. For a source at 2
            // with contents at 3 and a base of 0, this is 0 + 3 - 2 = 1.
            for (size_t k = si; k < se; k++) deepest = std::max(deepest, base_depth + model[k].depth - model[si].depth);
            // Skipped operations are not run at all, and they do not count in kinds or states.
            if (deepest > 10) continue;
            std::vector<MLayer> copies;
            for (size_t k = si; k < se; k++) {
                // A copy keeps the name, number, opacity, effect and pixels of its source. Only
                // the depth and the id differ, and ids are handed out top to bottom. Reading from
                // model, not want, keeps the source intact even when the position lies inside it.
                MLayer e = model[k];
                e.id = next_id++;
                e.depth = base_depth + model[k].depth - model[si].depth;
                copies.push_back(e);
            }
            recorded = lo_step(c, [&] { layerop_duplicate_subtree(c, position, real_at(c, si), false); });
            want.insert(want.begin() + (ptrdiff_t)pi, copies.begin(), copies.end());
        } else if (kind == 3) {
            // Delete a layer, or a folder without contents.
            if (count < 2) continue;
            const size_t di = rng.below((u32)count);
            if (subtree_end(model, di) != di + 1) continue;
            recorded = lo_step(c, [&] { layerop_delete_layer(c, real_at(c, di)); });
            want.erase(want.begin() + (ptrdiff_t)di);
        } else if (kind == 4) {
            // Move a layer (with its contents) relative to another.
            const size_t ti = rng.below((u32)count);
            const size_t te = subtree_end(model, ti);
            u32 mode = rng.below(4);
            if (pi < count && pi >= ti && pi < te) continue; // into itself
            if (pi == count) mode = REORDER_BEFORE;
            // Relies on both into modes having higher values than before and after.
            if (mode >= REORDER_INTO_FIRST && model[pi].type != LAYER_TYPE_FOLD) continue;
            const u32 new_depth = pi < count ? model[pi].depth + (mode >= REORDER_INTO_FIRST ? 1 : 0) : 0;
            u32 deepest = 0;
            for (size_t k = ti; k < te; k++) deepest = std::max(deepest, new_depth + model[k].depth - model[ti].depth);
            if (deepest > 10) continue;
            std::vector<MLayer> held(want.begin() + (ptrdiff_t)ti, want.begin() + (ptrdiff_t)te);
            for (MLayer& e : held) e.depth = new_depth + e.depth - model[ti].depth;
            // Remembered by id because erasing the moved entries shifts the indices. 0 stands for
            // the end of the list.
            const u32 dest_id = pi < count ? model[pi].id : 0;
            want.erase(want.begin() + (ptrdiff_t)ti, want.begin() + (ptrdiff_t)te);
            size_t at = want.size();
            if (dest_id) {
                size_t d = 0;
                while (want[d].id != dest_id) d++;
                // With the destination folder at index 2 and two entries in it, before gives 2,
                // into first 3, and both after and into last give 5. The last two differ only in
                // the depth set above.
                at = mode == REORDER_BEFORE ? d : mode == REORDER_INTO_FIRST ? d + 1 : subtree_end(want, d);
            }
            want.insert(want.begin() + (ptrdiff_t)at, held.begin(), held.end());
            lo_targets(c, {real_at(c, ti)});
            recorded = lo_step(c, [&] { layerop_reorder_layers(c, position, mode); });
            expect_record = !(want == model); // a move that changes nothing leaves no step
        } else {
            // Opacity of a few layers, or the effect settings of one.
            const size_t a = rng.below((u32)count), b = rng.below((u32)count);
            const i32 value = (i32)rng.below(101);
            if (rng.below(2)) {
                lo_targets(c, {real_at(c, a), real_at(c, b)});
                // A step is expected even when the value drawn equals the present opacity, unlike
                // a move that changes nothing.
                recorded = lo_step(c, [&] { layerop_set_attr_all_targets(c, LAYER_ATTR_OPAC, value); });
                want[a].opacity = want[b].opacity = value;
            } else {
                Layer* l = real_at(c, a);
                recorded = lo_step(c, [&] {
                    layerop_record_effect_change(c, l, false);
                    for (i32 i = LAYER_ATTR_ESEL; i <= LAYER_ATTR_BHAG; i++) l->attrs[i] = value + i;
                    layerop_record_effect_change(c, l, true);
                });
                for (i32 i = 0; i < 7; i++) want[a].effect[i] = value + LAYER_ATTR_ESEL + i;
            }
        }
        kinds[kind]++;
        ASSERT_TRUE(matches(c, want));
        ASSERT_EQ(recorded == 1, expect_record);
        model = want;
        // Saved only for recorded operations, so that the index into states stays in line with the
        // history.
        if (recorded) states.push_back(model);
    }
    // Each of the six kinds has to have run at least once, so the number of steps must be large
    // enough for that, at the very least 6.
    for (int k : kinds) EXPECT_GT(k, 0);
    const size_t recorded_steps = states.size() - 1;
    ASSERT_GT(recorded_steps, (size_t)n / 2);
    // A history kept only in memory holds the last 100 steps.
    const size_t undoable = std::min(recorded_steps, (size_t)100);
    // With 150 recorded steps, 100 can be undone and first is 50, so the undo ends at states[50]
    // and not at the starting canvas.
    const size_t first = recorded_steps - undoable;
    // The comparison comes before the decrement, so k runs from recorded_steps - 1 down to first
    // and the unsigned loop also ends properly when first is 0.
    for (size_t k = recorded_steps; k-- > first;) {
        ASSERT_NE(history_undo_target(c->history), nullptr);
        history_undo_step(c);
        ASSERT_TRUE(matches(c, states[k])) << "undo to " << k;
    }
    EXPECT_EQ(history_undo_target(c->history), nullptr);
    for (size_t k = first + 1; k <= recorded_steps; k++) {
        ASSERT_TRUE(history_redo_next(c));
        ASSERT_TRUE(matches(c, states[k])) << "redo to " << k;
    }
    EXPECT_FALSE(history_redo_next(c));
}

TEST_F(LayerSeries, RandomOperationsUndoneAndRedoneMatchThePlainModel)
{
    for (u64 seed : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(seed);
        run_series(seed);
        // A fatal assertion in run_series returns only from that function, so the remaining seeds
        // have to be stopped here.
        if (HasFatalFailure()) return;
    }
}

} // namespace
