#include <gtest/gtest.h>

#include "brush/blot.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/tilegrid.h"

#include <cmath>

namespace {

// One blot dab of size S at (20.25, 30.5) emitted by the stroke's kind.
DabNode* emit(TestStroke& t, double S, double density = 1.0)
{
    StrokeCopy* c = t.copy();
    c->shape.size = S;
    c->shape.min_size = 1.0;
    const StrokeSample smp = test_sample(20.25, 30.5, density);
    blot_dab_emit(&t.stroke, c, &c->shape, &c->pending, &smp);
    return c->pending.last;
}

} // namespace

// Small dabs keep a cone of at least 1.1 pixels; large ones grow with the
// size; the bounds hold the cone and the spacing goes to the sample state.
TEST(BlotDab, RadiusNeverBelowOnePointOne)
{
    TestStroke t(10.0);
    const struct {
        double size, radius;
    } cases[] = {
        {0.05, 1.1}, {0.5, 1.1}, {0.9, 1.1 + 0.4 * (2.0 / 3.0) * 0.65}, {2.0, 1.1 + 1.5 * (2.0 / 3.0) * 0.65},
        {10.0, (10.0 - 0.8) * 0.75},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.size);
        DabNode* d = emit(t, k.size);
        EXPECT_GE(d->set_d.outer, 1.1f);
        EXPECT_NEAR(d->set_d.outer, k.radius, 1e-5);
        EXPECT_EQ(d->set_d.r0, 0.0f);
        EXPECT_LE(d->bounds.left, (i32)std::floor(20.25 - k.radius));
        EXPECT_GE(d->bounds.right, (i32)std::ceil(20.25 + k.radius));
        EXPECT_FLOAT_EQ(t.copy()->shape.spacing_step, d->spacing);
        EXPECT_GT(d->spacing, 0.0f);
        EXPECT_GT(d->opacity, 0.0f);
        EXPECT_LE(d->opacity, 1.0f);
    }
}

// The profile sum: nothing below 2^-15; more overlapping dabs (smaller step)
// need less opacity each; a target the cone alone reaches needs at most 1.
TEST(BlotDab, ProfileSumSolvesForTheTarget)
{
    TestStroke t(10.0);
    const double peak = blot_level(0).peak;
    EXPECT_EQ(blot_profile_sum(&t.stroke, 5.0, 1.0, 1.0 / 65536.0, peak), 0.0);
    const double wide = blot_profile_sum(&t.stroke, 5.0, 2.0, 0.8, peak);
    const double dense = blot_profile_sum(&t.stroke, 5.0, 0.25, 0.8, peak);
    EXPECT_GT(wide, dense);
    EXPECT_LE(wide, 1.0);
    // However small the step, the sum stays finite and no larger than the
    // one of a step that already takes fifty samples.
    const double tiny = blot_profile_sum(&t.stroke, 5.0, 1e-6, 0.8, peak);
    EXPECT_DOUBLE_EQ(tiny, blot_profile_sum(&t.stroke, 5.0, 1e-7, 0.8, peak));
    // A dab with a zero density target is still made, at opacity 0.
    t.stroke.min_density = 0.0;
    DabNode* d = emit(t, 4.0, 0.0);
    EXPECT_EQ(d->opacity, 0.0f);
}

// Marker and Effect Pen dabs of 8 pixels and more paint flat; both carry an
// edge ring of the cone radius and the spacing as its width.
TEST(BlotDab, MarkerAndEffectPenFlatFromEightPixels)
{
    TestStroke t(10.0);
    t.stroke.density = 0.75;
    t.stroke.effective_kind = t.stroke.tool_kind = KIND_EFFECT_PEN;
    DabNode* e = emit(t, 12.0);
    EXPECT_EQ(e->opacity, 1.0f);
    EXPECT_FLOAT_EQ(e->mixing_amount, 0.75f);
    EXPECT_FLOAT_EQ(e->set_c.r0, e->set_d.outer);
    EXPECT_NEAR(e->set_c.outer - e->set_c.r0, e->spacing, 1e-5);
    t.stroke.effective_kind = t.stroke.tool_kind = KIND_MARKER;
    t.stroke.min_density = 1.0;
    DabNode* m = emit(t, 12.0, 0.5);
    t.stroke.min_density = 0.0;
    DabNode* m2 = emit(t, 12.0, 0.5);
    EXPECT_FLOAT_EQ(m->opacity, 0.75f);        // density x r x t, t = 1 at min density 1
    EXPECT_FLOAT_EQ(m2->opacity, 0.75f * 0.5f); // t = 0.5
    // Below 8 pixels the profile solve takes part: the opacity differs.
    DabNode* small = emit(t, 3.0, 0.5);
    EXPECT_NE(small->opacity, 0.75f * 0.5f);
}

// A blot-map Pencil paints along the path with the same pixels on 1, 2, 3
// and 8 workers.
TEST(BlotStroke, SamePixelsOnAnyWorkerCount)
{
    ToolRecord tool = stroke_tool(KIND_PENCIL, 400);
    tool.brush.fomcat = FORM_BLOT;
    tool.brush.wavno = 1;
    u64 digest[4] = {};
    const i32 counts[4] = {1, 2, 3, 8};
    for (int k = 0; k < 4; k++) {
        StrokeWorld w(counts[k]);
        StrokeCanvas sc(256, 192);
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        for (size_t i = 1; i < recorded_path.size(); i += 4)
            d.step(std::vector<PenSample>(recorded_path.begin() + (long)i,
                                          recorded_path.begin() + (long)std::min(recorded_path.size(), i + 4)));
        EXPECT_EQ(d.stroke->form_category, FORM_BLOT);
        EXPECT_EQ(d.stroke->refused_kind, 0);
        d.end();
        digest[k] = layer_digest(sc.layer);
        EXPECT_NE(tilegrid_read_pixel(sc.layer->levels[0], 132, 117), 0u);
        EXPECT_EQ(tilegrid_read_pixel(sc.layer->levels[0], 5, 5), 0u);
    }
    for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
}
