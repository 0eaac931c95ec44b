#include <gtest/gtest.h>

#include "brush/batchparams.h"
#include "brush/bristle.h"
#include "brush/tests/support/passfix.h"
#include "pixel/brushcov.h"

#include <cmath>
#include <numbers>

namespace {

void bristle_stroke(BrushStroke* s)
{
    s->form_category = FORM_BRISTLE;
    s->effective_kind = KIND_PENCIL;
    s->softness = 0.5;
    s->bristle_min = 0.2;
    s->bristle_size = 0.5; // e = 0.5 x 40 x 0.2 + 1 = 5
    s->bristle_random = 0.1;
}

// A pending dab as the bristle emit leaves it.
DabNode* pending_at(StrokeCopy* c, double x, double y, double size_factor = 1.0, u8 run = 0)
{
    DabNode* d = dab_node_new(c, true);
    d->centre_x = (float)x;
    d->centre_y = (float)y;
    d->size_factor = (float)size_factor;
    d->density_factor = 0.5f;
    d->blend_factor = 1.0f;
    d->angle = 0.7f;
    d->half_size = 2.5f;
    d->run_position = run;
    dab_list_append(&c->pending, d);
    return d;
}

} // namespace

TEST(BristleSpine, SizeModelTablesCoreAndEdge)
{
    TestStroke t(40.0);
    bristle_stroke(&t.stroke);
    t.stroke.edge_value = 0.0;
    struct Case {
        double a, drawn;
    } cases[] = {{0.5, 0.38}, {0.25, 0.16}, {11.0, 9.9}, {11.9, 10.45 + 0.55 * 0.8}, {30.0, 29.0}};
    for (const Case& k : cases) {
        BristleSize z;
        bristle_spine_size(&t.stroke, k.a, 1.0, 0.8, &z);
        EXPECT_NEAR(z.a, k.drawn, 1e-9) << k.a;
        const double b = (std::clamp(k.drawn - 1.0, 0.0, 1.0) * 0.4 + 0.6) * 0.5 * 0.8;
        if (k.drawn >= b + 1.0) {
            EXPECT_NEAR(z.core, b + 1.0, 1e-12) << k.a;
            EXPECT_EQ(z.opacity, 1.0);
            EXPECT_NEAR(z.edge, (k.drawn - z.core) / 2, 1e-12);
            EXPECT_NEAR(z.effective, k.drawn, 1e-12);
        } else {
            // Smaller than its core: a lighter spine with a shrunk core.
            EXPECT_NEAR(z.opacity, k.drawn / (b + 1.0), 1e-12) << k.a;
            EXPECT_NEAR(z.core, brush_soft_curve(z.opacity, 1.35) * b + 1.0, 1e-12);
            EXPECT_EQ(z.edge, 0.0);
            EXPECT_EQ(z.effective, z.core);
        }
        EXPECT_EQ(z.softness, 0.5);
    }
    // An edge weight widens the size that sets the spacing.
    t.stroke.edge_value = 0.5;
    t.stroke.shape_b = 1.5;
    BristleSize z;
    bristle_spine_size(&t.stroke, 30.0, 1.0, 1.0, &z);
    EXPECT_NEAR(z.effective, 0.5 * 29.0 * 1.5 + 0.5 * 29.0, 1e-12);
}

TEST(BristleSpine, SpineDabsKeepThePendingDabsIdentityAndThinOnesPaintLighter)
{
    EngineScope e;
    TestStroke t(40.0);
    bristle_stroke(&t.stroke);
    StrokeCopy* c = t.copy();
    DabNode* p = pending_at(c, 30.25, 40.5, 1.0, 7);
    for (int s = 1; s <= 4; s++) {
        DabNode d{};
        bristle_spine_dab(&t.stroke, &c->shape, p, &d, s * 4.0);
        EXPECT_EQ(d.serial, p->serial);
        EXPECT_EQ(d.run_position, 7);
        EXPECT_EQ(d.half_size, 2.5f);
        EXPECT_EQ(d.direction, 0.7f);
        EXPECT_EQ(d.angle, 0.7f);
        EXPECT_EQ(d.fade_start, 1.0f);
        EXPECT_EQ(d.size, (float)(s * 4.0));
        EXPECT_EQ(d.centre_x, 30.25f);
        // The bounds hold the outer radius.
        EXPECT_LE(d.bounds.left, 30.25 - d.set_d.outer);
        EXPECT_GE(d.bounds.right, 30.25 + d.set_d.outer);
        EXPECT_GT(d.opacity, 0.0f);
    }
    // Thin spines paint lighter: the round dab's opacity and density times
    // (0.75 + 0.125 clamp(S - 1, 0, 2)) (0.5 + 0.25 clamp(S - 2, 0, 2)).
    const double scale[][2] = {{1.0, 0.375}, {2.5, 0.9375 * 0.625}, {3.0, 0.75}, {6.0, 1.0}};
    for (const auto& k : scale) {
        DabNode d{}, ref{};
        bristle_spine_dab(&t.stroke, &c->shape, p, &d, k[0]);
        BristleSize z;
        const double f = 0.5; // density factor of the pending dab, no minimum density
        bristle_spine_size(&t.stroke, k[0], t.stroke.density, f, &z);
        double flow, fd;
        dab_flow(&t.stroke, k[0], z.a, t.stroke.density, f, z.softness, &flow, &fd);
        dab_shape_fill(&t.stroke, &ref, z.a, flow, fd, f, 1.0, dab_spacing_fraction(&t.stroke, z.a) * z.effective, 0.0,
                       z.core, z.edge, z.opacity, z.softness, KIND_PENCIL);
        EXPECT_FLOAT_EQ(d.opacity, (float)(ref.opacity * k[1])) << k[0];
        EXPECT_FLOAT_EQ(d.density_amount, (float)(ref.density_amount * k[1])) << k[0];
        EXPECT_EQ(d.set_d.outer, ref.set_d.outer);
    }
    // Smudge spines space by 1; Water Color fades below the threshold.
    t.stroke.effective_kind = KIND_SMUDGE;
    DabNode sm{};
    bristle_spine_dab(&t.stroke, &c->shape, p, &sm, 8.0);
    EXPECT_EQ(sm.spacing, 1.0f);
}

TEST(BristleBatch, BuildsOneSpineSegmentPerBatch)
{
    EngineScope e;
    TestStroke t(40.0);
    BrushStroke* s = &t.stroke;
    bristle_stroke(s);
    s->fade = 1;
    StrokeCopy* c = t.copy();
    // A straight run, then a right-angle turn.
    const double pts[][2] = {{10, 10}, {20, 10}, {30, 10}, {30, 20}};
    for (const auto& q : pts) pending_at(c, q[0], q[1], 0.5);
    c->pending.first->mixing_amount = 0.25f;
    ASSERT_TRUE(bristle_batch_prepare(s, c));
    ASSERT_EQ(c->spine.count, 2);
    EXPECT_EQ(c->pending.count, 2);
    EXPECT_EQ(c->batch_size, 1);
    // Size ((1 - 0.2) x 0.5 + 0.2) x 5 = 3 pixels; serials carried over.
    EXPECT_FLOAT_EQ(c->spine.first->size, 3.0f);
    EXPECT_EQ(c->spine.first->serial, 0);
    EXPECT_EQ(c->spine.last->serial, 1);
    // Spread from the randomness: 1 - (1 - min(5 x 0.1, 1))^2.
    EXPECT_FLOAT_EQ(c->spine.first->spread_value, 0.75f);
    // The fade ramp runs 1 -> 0 over the two spine dabs.
    EXPECT_EQ(c->spine.first->fade_start, 1.0f);
    EXPECT_EQ(c->spine.last->fade_start, 0.0f);
    EXPECT_EQ(c->spine.first->fade_step, -1.0f);
    EXPECT_EQ(c->largest_mix, 0.0); // the mixing amount of the spine dabs, not of the pending ones
    // The first chord has no turn before it: the spine dab drifts freely.
    EXPECT_EQ(c->spine.first->turn_value, 0.0f);
    EXPECT_GT(c->spine.last->turn_value, 1e6f);
    // After the reset (every spine dab but the last freed) the next batch
    // adds one spine dab: still straight.
    dab_node_free(dab_list_unlink(&c->spine, c->spine.first));
    ASSERT_TRUE(bristle_batch_prepare(s, c));
    EXPECT_GT(c->spine.last->turn_value, 1e6f);
    // A right-angle turn: half of the mean turn over the recent chords.
    dab_node_free(dab_list_unlink(&c->spine, c->spine.first));
    ASSERT_TRUE(bristle_batch_prepare(s, c));
    const double turn = std::numbers::pi / 2 / 2; // mean of 0 and pi / 2
    EXPECT_NEAR(c->spine.last->turn_value, 10.0 * 0.5 * std::cos(turn / 2) / 3.0, 1e-5);
    // In the final pass nothing fades.
    dab_node_free(dab_list_unlink(&c->spine, c->spine.first));
    pending_at(c, 40, 20, 0.5);
    s->final_pass = 1;
    ASSERT_TRUE(bristle_batch_prepare(s, c));
    EXPECT_EQ(c->spine.last->fade_start, 1.0f);
    EXPECT_EQ(c->spine.last->fade_step, 0.0f);
    // Nothing pending: the final pass answers whether deferred coverage is left.
    dab_node_free(dab_list_unlink(&c->spine, c->spine.first));
    c->prev_batch_pending = 1;
    EXPECT_TRUE(bristle_batch_prepare(s, c));
    s->final_pass = 0;
    EXPECT_FALSE(bristle_batch_prepare(s, c));
}

TEST(BristleBatch, DirectionGateWaitsForASecondSpineDab)
{
    EngineScope e;
    TestStroke t(40.0);
    bristle_stroke(&t.stroke);
    StrokeCopy* c = t.copy();
    c->gate_enabled = 1;
    pending_at(c, 10, 10);
    EXPECT_FALSE(bristle_batch_prepare(&t.stroke, c));
    EXPECT_EQ(c->spine.count, 1);
    pending_at(c, 12, 10);
    EXPECT_TRUE(bristle_batch_prepare(&t.stroke, c));
    // Without the gate a lone spine dab makes a batch.
    TestStroke u(40.0);
    bristle_stroke(&u.stroke);
    pending_at(u.copy(), 10, 10);
    EXPECT_TRUE(bristle_batch_prepare(&u.stroke, u.copy()));
}

TEST(BristleBatch, DisabledCopiesFollowCopyZero)
{
    EngineScope e;
    TestStroke t(40.0, 2);
    BrushStroke* s = &t.stroke;
    bristle_stroke(s);
    s->effective_kind = s->mixing_kind = KIND_BRUSH;
    s->blend_curve = 0.6;
    s->dilution_curve = 1.0;
    s->persist_curve = 1.0;
    StrokeCopy* c0 = t.copy(0);
    StrokeCopy* c1 = t.copy(1);
    c1->disabled = 1;
    pending_at(c0, 10, 10);
    pending_at(c0, 20, 10);
    c0->pending.first->mixing_amount = 0.5f;
    ASSERT_TRUE(bristle_batch_prepare(s, c0));
    c0->more = 1;
    c1->blend_amount = 0.0;
    EXPECT_TRUE(bristle_batch_prepare(s, c1));
    EXPECT_EQ(c1->largest_mix, c0->largest_mix);
    EXPECT_DOUBLE_EQ(c1->blend_amount, 0.6);
    EXPECT_EQ(c1->spine.count, 0); // it has no spine of its own
    c0->more = 0;
    EXPECT_FALSE(bristle_batch_prepare(s, c1));
}
