#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "raster/gradient.h"

#include <cmath>

namespace {

struct GradientHolder {
    Gradient* g;
    GradientHolder(int kind, Vec2 a, Vec2 b) : g(gradient_create(kind, &a, &b)) {}
    ~GradientHolder() { gradient_free(&g); }
};

float param_at(const Gradient* g, int x, int y)
{
    float v;
    g->eval(&v, 1, 1, 1, g, x, y);
    return v;
}

} // namespace

TEST(Gradient, LinearAndRadialParameters)
{
    GradientHolder lin(gradient_linear, {0, 0}, {10, 0});
    ASSERT_TRUE(lin.g);
    EXPECT_EQ(lin.g->eval, gradient_eval_linear);
    EXPECT_EQ(param_at(lin.g, 0, 0), 0);
    EXPECT_EQ(param_at(lin.g, 5, 3), 0.5f);
    EXPECT_EQ(param_at(lin.g, 15, -7), 1.5f);
    EXPECT_EQ(param_at(lin.g, -5, 0), -0.5f);
    GradientHolder rad(gradient_radial, {0, 0}, {4, 3});
    EXPECT_EQ(rad.g->eval, gradient_eval_radial);
    EXPECT_FLOAT_EQ(param_at(rad.g, 5, 0), 1);
    EXPECT_FLOAT_EQ(param_at(rad.g, 1, 0), 0.2f);
    EXPECT_FLOAT_EQ(param_at(rad.g, 0, -10), 2);
    // Equal points: parameter 0 everywhere.
    for (int kind : {gradient_linear, gradient_radial}) {
        GradientHolder same(kind, {3, 4}, {3, 4});
        EXPECT_EQ(param_at(same.g, 100, -50), 0);
        EXPECT_EQ(param_at(same.g, 3, 4), 0);
    }
    // A block written with an offset and a stride matches single pixels and
    // leaves the padding alone.
    GradientHolder diag(gradient_linear, {1.5, -2}, {7, 9});
    float block[3 * 7];
    for (float& v : block) v = -99;
    diag.g->eval(block, 7, 4, 3, diag.g, 10, 20);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 7; j++) {
            if (j < 4) EXPECT_EQ(block[i * 7 + j], param_at(diag.g, 10 + j, 20 + i));
            else EXPECT_EQ(block[i * 7 + j], -99);
        }
}

TEST(Gradient, ConicalParameters)
{
    GradientHolder con(gradient_conical, {0, 0}, {1, 0});
    EXPECT_EQ(con.g->eval, gradient_eval_conical);
    struct Case {
        int x, y;
        double expect;
    } cases[] = {{9, 0, 0.0084}, {0, 9, 0.2416}, {-10, 0, 0.4916}, {0, -10, 0.7584}};
    for (const Case& c : cases) EXPECT_NEAR(param_at(con.g, c.x, c.y), c.expect, 5e-5) << c.x << "," << c.y;
    // Just above the reference direction (y < 0 is the far end of the turn).
    float v[64 * 64];
    con.g->eval(v, 64, 64, 64, con.g, -32, -32);
    for (float p : v) {
        EXPECT_GE(p, 0.0f);
        EXPECT_LT(p, 1.0f);
    }
    // A turned reference direction turns the parameters with it.
    GradientHolder down(gradient_conical, {0, 0}, {0, 1});
    EXPECT_NEAR(param_at(down.g, 0, 9), 1 - 0.0084, 5e-5);
    EXPECT_NEAR(param_at(down.g, -10, 0), 0.2416, 5e-5);
}

// The polynomial arc tangent against atan2 around the whole circle.
TEST(Gradient, TurnFractionAgainstAtan2)
{
    double worst = 0;
    const int n = 1 << 20;
    for (int i = 0; i < n; i++) {
        double a = 2 * M_PI * (i + 0.5) / n, dot = std::cos(a), crs = std::sin(a);
        double want = std::atan2(crs, dot) / (2 * M_PI);
        if (want < 0) want += 1;
        double got = gradient_turn_fraction(dot * 37.0, crs * 37.0), err = std::fabs(got - want);
        err = std::min(err, 1 - err);  // 0 and 1 are the same direction
        worst = std::max(worst, err);
    }
    EXPECT_LT(worst, 2e-5);  // the seventh-degree polynomial's own error, about 1.5e-5
    RecordProperty("worst_turn_error", std::to_string(worst));
    printf("worst error of the polynomial turn fraction: %.3g turns (%.3g degrees)\n", worst, worst * 360);
    EXPECT_EQ(gradient_turn_fraction(0, 0), 0);
}

TEST(Gradient, RampColours)
{
    u32* ramp = (u32*)mem_alloc(3 * sizeof(u32));
    ASSERT_TRUE(ramp);
    ramp[0] = 0xFF000000;  // black
    ramp[1] = 0xFFFFFFFF;  // white
    ramp[2] = ramp[1];
    float params[8] = {0.5f, -1, 2, 0, 1, NAN, 0.25f, 1.0f / 255};
    u32 out[8];
    gradient_ramp_colours(out, params, 8, ramp, 2);
    EXPECT_EQ(out[0], 0xFF808080u);  // 127.5 goes to the even 128
    EXPECT_EQ(out[1], 0xFF000000u);
    EXPECT_EQ(out[2], 0xFFFFFFFFu);
    EXPECT_EQ(out[3], 0xFF000000u);
    EXPECT_EQ(out[4], 0xFFFFFFFFu);
    EXPECT_EQ(out[5], 0xFF000000u);  // not a number reads as 0
    EXPECT_EQ(out[6], 0xFF404040u);  // 63.75 -> 64
    EXPECT_EQ(out[7], 0xFF010101u);
    // Three stops of different colours, per byte.
    u32 three[4] = {0x00000000, 0x80FF0010, 0xFF00FF20, 0xFF00FF20};
    float p3[4] = {0.25f, 0.5f, 0.75f, 0.9f};
    gradient_ramp_colours(out, p3, 4, three, 3);
    EXPECT_EQ(out[0], 0x40800008u);
    EXPECT_EQ(out[1], 0x80FF0010u);
    EXPECT_EQ(out[2], 0xC0808018u);  // 127.5 -> 128, 0xC0 = 191.5 -> 192
    // An empty ramp gives transparent black.
    gradient_ramp_colours(out, p3, 4, three, 0);
    EXPECT_EQ(out[0], 0u);
    // The gradient owns the ramp stored in it.
    GradientHolder lin(gradient_linear, {0, 0}, {10, 0});
    lin.g->ramp = ramp;
    lin.g->ramp_count = 2;
    float row[16];
    lin.g->eval(row, 16, 16, 1, lin.g, 0, 0);
    gradient_ramp_colours(out, row + 8, 8, lin.g->ramp, lin.g->ramp_count);
    EXPECT_EQ(out[0], 0xFFCCCCCCu);  // pixel 8: 0.8·255 = 204
    for (int i = 2; i < 8; i++) EXPECT_EQ(out[i], 0xFFFFFFFFu) << i;  // from pixel 10 the last stop
}

TEST(Gradient, CreateAndFree)
{
    Vec2 a = {0, 0}, b = {1, 0};
    EXPECT_EQ(gradient_create(3, &a, &b), nullptr);
    EXPECT_EQ(gradient_create(-1, &a, &b), nullptr);
    Gradient* g = gradient_create(gradient_conical, &a, &b);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->vector.x, 1);
    EXPECT_EQ(g->ramp, nullptr);
    gradient_free(&g);
    EXPECT_EQ(g, nullptr);
    gradient_free(&g);
    gradient_free(nullptr);
}
