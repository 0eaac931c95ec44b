#include <gtest/gtest.h>

#include "brush/batchparams.h"
#include "brush/tests/support/passfix.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace {

DabNode* dab_of(StrokeCopy* c, double size, double blend)
{
    DabNode* d = round_dab(c, 10.0, 10.0, 0.0, size / 2);
    d->size = (float)size;
    d->blend_factor = (float)blend;
    return d;
}

void mixing_stroke(BrushStroke* s, u32 kind)
{
    s->effective_kind = s->mixing_kind = kind;
    s->blend_curve = 0.8;
    s->dilution_curve = 0.6;
    s->persist_curve = 0.25;
    s->threshold = 0.5;
    s->base_batch_size = 7;
}

} // namespace

TEST(MixTables, ShareRowsOfEveryProfile)
{
    // Profile 0, n = 3: the low buckets and full opacity.
    const MixAmountTable* t0 = mix_amount_table(0, false);
    ASSERT_EQ(t0->max_n, 3);
    const float lo[6] = {1.0f, 0.9f, 0.8f, 0.0f, 0.4f, 0.5f}, hi[6] = {1.0f, 0.86f, 0.8f, 0.0f, 0.42f, 0.42f};
    for (int b : {0, 1})
        for (int j = 0; j < 6; j++) EXPECT_FLOAT_EQ(mix_amount_shares(t0, 3, b)[j], lo[j]) << b << " " << j;
    for (int j = 0; j < 6; j++) EXPECT_FLOAT_EQ(mix_amount_shares(t0, 3, 5)[j], hi[j]) << j;
    // The largest batch of each table is the base batch size of its profile.
    const int sizes[] = {3, 7, 11, 16, 20};
    for (u32 p = 0; p < 5; p++) EXPECT_EQ(mix_amount_table(p, false)->max_n, sizes[p]);
    EXPECT_EQ(mix_amount_table(4, true)->max_n, 15);
    EXPECT_EQ(mix_amount_table(0, true), t0); // only profile 4 has a flat table
    // Every row: the first dab paints all of itself now; shares stay in 0 .. 1
    // and move monotonically between the buckets.
    for (u32 p = 0; p < 6; p++) {
        const MixAmountTable* t = mix_amount_table(p < 5 ? p : 4, p == 5);
        for (i32 n = 1; n <= t->max_n; n++)
            for (int b = 0; b < MIX_BUCKETS; b++) {
                const float* s = mix_amount_shares(t, n, b);
                EXPECT_EQ(s[0], 1.0f);
                EXPECT_EQ(s[n], 0.0f);
                for (i32 i = 0; i < 2 * n; i++) {
                    EXPECT_GE(s[i], 0.0f);
                    EXPECT_LE(s[i], 1.0f);
                }
                if (b > 0) {
                    for (i32 i = 0; i < n; i++) EXPECT_LE(s[i], mix_amount_shares(t, n, b - 1)[i]) << n << " " << b;
                }
            }
    }
}

TEST(BatchParams, MixingAmountsFollowPressureLockAndBatchSize)
{
    EngineScope e;
    struct Case {
        u8 blprsf, dlprsf, locked;
        u64 base;
        double blend; // the dab's blend pressure
        double want_blend, want_dilution;
    } cases[] = {
        // r = (0.75 - 0.5) / 0.5 = 0.5 with the threshold 0.5.
        {0, 0, 0, px4(1, 1, 1, 0x4000), 0.75, 0.8, 0.6},
        {1, 0, 0, px4(1, 1, 1, 0x4000), 0.75, 0.4, 0.6},       // opaque pick-up: dilution unchanged
        {1, 0, 0, 0, 0.75, 0.4, 0.3},                          // transparent pick-up: dilution by pressure
        {0, 1, 0, px4(1, 1, 1, 0x4000), 0.75, 0.8, 0.3},
        {1, 1, 1, 0, 0.75, 0.4, 1.0},                          // locked alpha: full dilution
        {1, 0, 0, px4(1, 1, 1, 0x4000), 0.4, 0.0, 0.6},        // below the threshold: no blend
    };
    for (const Case& k : cases) {
        TestStroke t(50.0);
        mixing_stroke(&t.stroke, KIND_BRUSH);
        t.stroke.blend_pressure = k.blprsf;
        t.stroke.dilution_pressure = k.dlprsf;
        t.stroke.alpha_locked = k.locked;
        StrokeCopy* c = t.copy();
        c->base_colour = k.base;
        DabNode* d = dab_of(c, 50.0, k.blend);
        batch_params_mixing(&t.stroke, c, d);
        EXPECT_DOUBLE_EQ(c->blend_amount, k.want_blend) << int(k.blprsf) << int(k.dlprsf) << int(k.locked);
        EXPECT_DOUBLE_EQ(c->dilution_amount, k.want_dilution) << int(k.blprsf) << int(k.dlprsf) << int(k.locked);
        dab_node_free(d);
    }
    // Persistence grows toward its fourth root with the batch size.
    TestStroke t(50.0);
    mixing_stroke(&t.stroke, KIND_BRUSH);
    StrokeCopy* c = t.copy();
    DabNode* d = dab_of(c, 50.0, 1.0);
    const double P = 0.25, root = std::sqrt(0.5);
    for (int n : {1, 2, 5, 21, 40}) {
        c->batch_size = n;
        batch_params_mixing(&t.stroke, c, d);
        const double q = std::sqrt(std::clamp(n - 1.0, 0.0, 20.0) * 0.05);
        EXPECT_DOUBLE_EQ(c->persist_amount, P + (root - P) * q) << n;
    }
    EXPECT_DOUBLE_EQ(c->persist_amount, root); // 20 or more dabs: the fourth root
    t.stroke.base_batch_size = 1;              // batches of one dab keep the curve value
    batch_params_mixing(&t.stroke, c, d);
    EXPECT_DOUBLE_EQ(c->persist_amount, P);
    dab_node_free(d);
}

TEST(BatchParams, SamplingLevelWaterAndBlurRadii)
{
    EngineScope e;
    TestStroke t(50.0);
    mixing_stroke(&t.stroke, KIND_WATER);
    StrokeCopy* c = t.copy();
    struct Case {
        double size;
        u8 bristle;
        i32 level, radius;
    } cases[] = {
        {1.0, 0, 0, 1},   {63.0, 0, 0, 16}, {64.0, 0, 1, 8},   {200.0, 0, 2, 12},
        {5000.0, 0, 3, 156}, {16.0, 1, 1, 2}, {15.9, 1, 0, 4},
    };
    for (const Case& k : cases) {
        t.stroke.form_category = k.bristle ? FORM_BRISTLE : FORM_ROUND;
        DabNode* d = dab_of(c, k.size, 0.75);
        // A cache head left by the last batch is cleared.
        brush_work_record(0)->mix[3].count = 7;
        batch_params_mixing(&t.stroke, c, d);
        EXPECT_EQ(c->sampling_level, k.level) << k.size;
        EXPECT_EQ(c->blur_radius[0], 0);
        EXPECT_EQ(c->blur_radius[1], k.radius) << k.size;
        EXPECT_EQ(c->level_paint_scaled, k.level != 0);
        EXPECT_DOUBLE_EQ(c->wet, 0.5);
        EXPECT_EQ(brush_work_record(0)->mix[3].count, 0u);
        dab_node_free(d);
    }
    // Blur: d = rint(size x min(width, 0.5) x pressure), at least 1, split in two.
    struct Blur {
        double size, width, pressure;
        u8 blprsf;
        i32 r0, r1;
    } blurs[] = {
        {20.0, 0.3, 0.5, 1, 1, 2}, {20.0, 0.3, 0.5, 0, 3, 3}, {20.0, 0.9, 1.0, 0, 5, 5}, {1.0, 0.1, 1.0, 0, 0, 1},
    };
    for (const Blur& b : blurs) {
        t.stroke.effective_kind = KIND_BLUR;
        t.stroke.blur_width = b.width;
        t.stroke.blend_pressure = b.blprsf;
        c->sampling_level = 2;
        DabNode* d = dab_of(c, b.size, b.pressure);
        batch_params_blur(&t.stroke, c, d);
        EXPECT_EQ(c->sampling_level, 0);
        EXPECT_EQ(c->blur_radius[0], b.r0) << b.size << " " << b.width;
        EXPECT_EQ(c->blur_radius[1], b.r1) << b.size << " " << b.width;
        dab_node_free(d);
    }
}

TEST(BatchParams, SmoothstepScalesFlatMixingDabs)
{
    StrokeCopy c{};
    const double cases[][2] = {{0.0, 1.0}, {0.5, 1.0}, {0.75, 0.75}, {1.0, 0.5}, {2.0, 0.5}};
    for (const auto& k : cases) {
        c.blend_amount = k[0];
        EXPECT_DOUBLE_EQ(mix_smoothstep(&c), k[1]) << k[0];
    }
    // A flat Brush with a blend of 0.75 paints three quarters of the
    // opacity through the profile-0 table.
    EngineScope e;
    for (u8 flat : {0, 1}) {
        TestStroke t(50.0);
        mixing_stroke(&t.stroke, KIND_BRUSH);
        t.stroke.blend_curve = 0.75;
        t.stroke.base_batch_size = 3;
        t.stroke.fixed_batch = 1;
        t.stroke.fade = 1;
        t.stroke.flat = flat;
        t.stroke.first_step = 1;
        t.stroke.mix_table = mix_amount_table(0, false);
        StrokeCopy* c = t.copy();
        for (int i = 0; i < 6; i++) { // flat brushes hold 3 back
            DabNode* d = dab_of(c, 50.0, 1.0);
            d->opacity = 1.0f;
            dab_list_append(&c->pending, d);
        }
        c->adaptive_length = 3;
        ravg_fill(&c->dab_rate, 20, 3.0);
        ASSERT_TRUE(dab_batch_prepare(&t.stroke, c));
        EXPECT_DOUBLE_EQ(c->blend_amount, 0.75);
        const DabNode* d1 = c->batch_first->batch_next;
        // Opacity 0.75: three quarters from bucket 3 to bucket 4, whose
        // shares lie halfway and three quarters from the low to the full row.
        const double a = flat ? 0.75 : 1.0, share = flat ? 0.9 - 0.04 * 0.6875 : 0.86;
        EXPECT_NEAR(d1->amount_now, a * share * 32768.0, 0.51) << int(flat);
        EXPECT_EQ(d1->amount_total, (u16)std::rint(a * 32768.0)) << int(flat);
    }
}

TEST(RingSort, StableByDensityAmount)
{
    EngineScope e;
    std::mt19937 rng(7);
    for (int n : {0, 1, 2, 3, 7, 16, 33}) {
        TestStroke t(10.0);
        StrokeCopy* c = t.copy();
        std::vector<DabNode*> dabs;
        for (int i = 0; i < n; i++) {
            DabNode* d = dab_node_new(c, true);
            d->density_amount = (float)(rng() % 5) * 0.25f; // many ties
            dab_list_append(&c->spine, d);
            dabs.push_back(d);
        }
        for (int i = 0; i + 1 < n; i++) dabs[i]->ring_next = dabs[i + 1];
        c->ring_first = n ? dabs[0] : nullptr;
        dab_list_sort(c);
        std::vector<DabNode*> want = dabs;
        std::stable_sort(want.begin(), want.end(),
                         [](const DabNode* a, const DabNode* b) { return a->density_amount < b->density_amount; });
        std::vector<DabNode*> got;
        for (DabNode* d = c->ring_first; d && got.size() <= (size_t)n; d = d->ring_next) got.push_back(d);
        EXPECT_EQ(got, want) << n;
    }
}

TEST(RingSort, MarkerBatchRingIsSortedAndReachesBack)
{
    EngineScope e;
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    s->effective_kind = s->mixing_kind = KIND_MARKER;
    s->fixed_batch = 1;
    s->base_batch_size = 3;
    s->edge_profile = 2; // f = 12: k = rint(12 x min(L, 5) x 0.2)
    StrokeCopy* c = t.copy();
    const float density[] = {0.9f, 0.1f, 0.5f, 0.3f, 0.2f, 0.8f, 0.7f, 0.4f, 0.6f};
    for (float v : density) {
        DabNode* d = dab_of(c, 10.0, 1.0);
        d->density_amount = v;
        dab_list_append(&c->pending, d);
    }
    c->adaptive_length = 1; // k = rint(12 x 0.2) = 2
    s->first_step = 1;
    ASSERT_TRUE(dab_batch_prepare(s, c)); // one dab (L = 1): serial 0
    c->adaptive_length = 3;
    ravg_fill(&c->dab_rate, 20, 3.0);
    ASSERT_TRUE(dab_batch_prepare(s, c)); // serials 1 .. 3
    ASSERT_TRUE(dab_batch_prepare(s, c)); // serials 4 .. 6
    // k = rint(12 x 3 x 0.2) = 7 reaches back over every spine dab before the
    // batch; the list is sorted by density.
    std::vector<i32> serials;
    for (const DabNode* d = c->ring_first; d; d = d->ring_next) serials.push_back(d->serial);
    EXPECT_EQ(serials, (std::vector<i32>{1, 4, 3, 2, 6, 5, 0}));
}

TEST(BatchParams, PreparedBatchesCarryTheirKindsValues)
{
    EngineScope e;
    // Water Color from the batch's first dab; Blur from the first spine dab.
    for (u32 kind : {(u32)KIND_WATER, (u32)KIND_BLUR, (u32)KIND_PENCIL}) {
        TestStroke t(80.0);
        mixing_stroke(&t.stroke, kind);
        t.stroke.blur_width = 0.25;
        t.stroke.fixed_batch = 1;
        t.stroke.base_batch_size = 2;
        t.stroke.first_step = 1;
        StrokeCopy* c = t.copy();
        const double sizes[] = {80.0, 40.0, 20.0, 10.0};
        for (double sz : sizes) dab_list_append(&c->pending, dab_of(c, sz, 1.0));
        c->adaptive_length = 2;
        ravg_fill(&c->dab_rate, 20, 2.0);
        c->blur_radius[0] = c->blur_radius[1] = -1;
        ASSERT_TRUE(dab_batch_prepare(&t.stroke, c)); // dabs of 80 and 40
        ASSERT_TRUE(dab_batch_prepare(&t.stroke, c)); // dabs of 20 and 10
        if (kind == KIND_WATER) {
            // Sized by the batch's first dab (20): level 0, radius (20 + 1) >> 2.
            EXPECT_EQ(c->sampling_level, 0);
            EXPECT_EQ(c->blur_radius[1], 5);
            EXPECT_DOUBLE_EQ(c->wet, 1.0);
        } else if (kind == KIND_BLUR) {
            // Sized by the spine's first dab (80): d = rint(80 x 0.25) = 20.
            EXPECT_EQ(c->blur_radius[0], 10);
            EXPECT_EQ(c->blur_radius[1], 10);
        } else {
            EXPECT_EQ(c->blur_radius[0], -1); // a Pencil has no mixing values
        }
    }
}
