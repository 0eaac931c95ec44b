// Vector image programs: variables, rounding operations, predefined sizes,
// path preconditions, pending paints, palettes and gradients, read back from
// the pixels of rectangles whose widths carry the values under test.
#include "toolkit/tests/skin_fixture.h"

namespace {

enum : u8 {
    END = 0, CLEAR_COLOR = 2, COMPOSITE = 3, FILL = 9, STROKE = 10, LINEAR = 11, BEGIN = 16, CORNERS = 17,
    MOVE = 18, CLOSE = 19, LINE = 20, RECT = 24, END_SHAPE = 31, SET_M = 128, SET = 144, ADD = 145, MUL = 147,
    SET_R = 149, ROUND = 160, FLOOR = 161, CEIL = 162, EVEN = 163, ODD = 164, SQRT = 165, HYPOT = 168, MIN = 169,
    MAX = 170,
};
enum : u8 { X0 = 16, Y0 = 17, X1 = 18, Y1 = 19, SIDE1 = 34, SIDE2 = 35 };

const u32 blue = 0xFF0000FFu, green = 0xFF00FF00u;

struct ProgramRun {
    ProgramBlock p;
    ColourTable colours;
    u32 palette_at = 0;

    ProgramRun()
    {
        colours.w[5] = 0x0000FF;
        colours.w[6] = 0x00FF00;
    }
    // Row y from 0 to the value of variable v (plus `plus`) in palette colour 0.
    ProgramRun& bar(int y, u8 v, float plus = 0)
    {
        p.op(BEGIN).vf(SET, X0, 0).vf(SET, Y0, (float)y).vr(SET_R, X1, v).vf(ADD, X1, plus);
        p.vf(SET, Y1, (float)(y + 1)).op(RECT).op(FILL).b(0).op(END_SHAPE);
        return *this;
    }
    // Composites and ends the code; the palette follows it.
    void finish()
    {
        p.op(COMPOSITE).b(0).b(0).b(0).op(END);
        // Two palette entries: colour 5 and colour 6.
        palette_at = p.table({2, 5 | 5u << 16, 0, 6 | 6u << 16, 0});
    }
    // Runs the finished program on a cleared surface.
    int run(Owned& s, int w, int h, bool even = false, float fx = 1, float fy = 1, const float* params = nullptr,
            int n = 0)
    {
        surface_fill_xywh(s, 0, 0, s->width, s->height, 0);
        const u8* block = p.data();
        return vector_program_run(s, w, h, even, block, nullptr, colours.w, fx, fy, p.header(), block + palette_at,
                                  params, n);
    }
    int go(Owned& s, int w, int h, bool even = false, float fx = 1, float fy = 1, const float* params = nullptr,
           int n = 0)
    {
        finish();
        return run(s, w, h, even, fx, fy, params, n);
    }
};

TEST(SkinVector, RoundingOperations)
{
    struct Case {
        u8 op;
        float in;
        float want;
    } cases[] = {
        {ROUND, 2.5f, 2}, {ROUND, 3.5f, 4},  {ROUND, 2.4f, 2},  {EVEN, 7.9f, 6},   {EVEN, -3.2f, -4}, {ODD, 6.2f, 7},
        {ODD, -3.7f, -3}, {FLOOR, 2.7f, 2},  {CEIL, 2.1f, 3},   {SQRT, 49.0f, 7},  {EVEN, 6.0f, 6},   {ODD, 7.0f, 7},
    };
    Owned s(SURFACE_MEMORY, 32, 64, 32);
    ProgramRun r;
    int y = 0;
    for (const Case& c : cases) {
        r.p.vf(SET, 0, c.in).vr(c.op, 1, 0);
        r.bar(y++, 1, 10); // 10 more keeps negative results visible
    }
    ASSERT_EQ(r.go(s, 64, 32), 0);
    for (size_t i = 0; i < std::size(cases); i++) {
        const int want = (int)cases[i].want + 10;
        EXPECT_EQ(s.at(want - 1, (int)i), blue) << "case " << i;
        EXPECT_EQ(s.at(want, (int)i), 0u) << "case " << i;
    }
}

TEST(SkinVector, PredefinedSizesAndFactors)
{
    // Even sizes on 33 x 17: V53 = 32, V54 = 16, V55 = 16, V56 = 8; V48 and V49 stay.
    {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramRun r;
        const u8 vars[] = {48, 49, 53, 54, 55, 56};
        for (int i = 0; i < 6; i++) r.bar(i, vars[i]);
        ASSERT_EQ(r.go(s, 33, 17, true), 0);
        const int want[] = {33, 17, 32, 16, 16, 8};
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(s.at(want[i] - 1, i), blue) << "V" << (int)vars[i];
            EXPECT_EQ(s.at(want[i], i), 0u) << "V" << (int)vars[i];
        }
    }
    // V50 = min(fx, fy) - 1, at most 1; SET_M scales by min(fx, fy). Row 0
    // is 10 V50 wide, row 1 is 4 fm wide.
    struct Case {
        float fx, fy;
        int v50x10, fm4;
    } cases[] = {{1, 1, 0, 4}, {2.5f, 2.5f, 10, 10}, {1.5f, 3, 5, 6}, {3, 4, 10, 12}};
    for (const Case& c : cases) {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramRun r;
        r.p.vr(SET_R, 2, 50).vf(MUL, 2, 10);
        r.bar(0, 2);
        r.p.vf(SET_M, 3, 4);
        r.bar(1, 3);
        ASSERT_EQ(r.go(s, 64, 16, false, c.fx, c.fy), 0);
        EXPECT_EQ(row_count(s, 0, blue), c.v50x10) << c.fx << " " << c.fy;
        EXPECT_EQ(row_count(s, 1, blue), c.fm4) << c.fx << " " << c.fy;
    }
}

TEST(SkinVector, VariablesParametersAndReferences)
{
    Owned s(SURFACE_MEMORY, 32, 64, 32);
    ProgramRun r;
    r.p.vf(ADD, 5, 3); // never set: reads 0
    r.bar(0, 5);
    r.bar(1, 41); // the second parameter
    r.bar(2, 46); // beyond the parameters given: undefined
    r.p.vf(SET, 6, 3).vf(SET, 7, 4).op(HYPOT).b(8).u(6).u(7);
    r.bar(3, 8);
    r.p.op(MIN).b(9).u(6).u(7).op(MAX).b(10).u(6).u(7);
    r.bar(4, 9);
    r.bar(5, 10);
    r.p.vr(SET_R, 11, 0x03000006); // neither variable nor main table: 0
    r.bar(6, 11, 2);
    const float params[9] = {1, 9, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(r.go(s, 64, 16, false, 1, 1, params, 2), 0);
    const int want[] = {3, 9, 0, 5, 3, 4, 2};
    for (int i = 0; i < 7; i++) EXPECT_EQ(row_count(s, i, blue), want[i]) << "row " << i;
}

TEST(SkinVector, PathPreconditionsAndPendingPaints)
{
    // A line without its end point adds nothing: the path stays the 10 x 2
    // rectangle (a line to (0, 5) would have widened rows 2 to 4).
    {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramRun r;
        r.p.op(BEGIN).vf(SET, X0, 0).vf(SET, Y0, 0).op(MOVE).vf(SET, Y1, 5).op(LINE);
        r.p.vf(SET, 19, 0).vf(SET, X1, 10).op(LINE).vf(SET, X1, 10).vf(SET, Y1, 2).op(LINE);
        r.p.vf(SET, X1, 0).vf(SET, Y1, 2).op(LINE).op(CLOSE).op(FILL).b(0).op(END_SHAPE);
        ASSERT_EQ(r.go(s, 64, 16), 0);
        EXPECT_EQ(row_count(s, 0, blue), 10);
        EXPECT_EQ(row_count(s, 1, blue), 10);
        for (int y = 2; y < 16; y++) EXPECT_EQ(row_count(s, y, 0), 64) << y;
    }
    // A second fill is ignored; a move after a fill adds nothing; a stroke
    // after the fill paints the same path.
    {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramRun r;
        r.p.op(BEGIN).vf(SET_M, 32, 0).op(CORNERS);
        r.p.rect(4, 4, 12, 12).op(FILL).b(0).op(FILL).b(1);
        r.p.vf(SET, X0, 20).vf(SET, Y0, 0).op(MOVE).vf(SET, X1, 30).vf(SET, Y1, 0).op(LINE);
        r.p.vf(SET, SIDE1, 1).vf(SET, SIDE2, 1).op(STROKE).b(1).op(STROKE).b(0).op(END_SHAPE);
        ASSERT_EQ(r.go(s, 64, 16), 0);
        EXPECT_EQ(s.at(8, 8), blue);                          // inside: the first fill, not the second
        EXPECT_EQ(s.at(8, 1), 0u);                            // well outside the stroke
        EXPECT_EQ(s.at(25, 0), 0u);                           // the moved-to line was never added
        const u32 edge = s.at(8, 3);                          // just outside the filled square
        EXPECT_NE(edge >> 24, 0u);                            // stroked
        EXPECT_EQ(edge & 0xFF, 0u) << std::hex << edge;       // in colour 1 (green), not the second stroke's
    }
    // A palette index equal to the palette's count draws nothing.
    {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramRun r;
        r.p.op(CLEAR_COLOR).b(2);
        r.p.op(BEGIN).rect(0, 0, 8, 8).op(FILL).b(2).op(END_SHAPE);
        ASSERT_EQ(r.go(s, 64, 16), 0);
        for (int y = 0; y < 16; y++) EXPECT_EQ(row_count(s, y, 0), 64) << y;
    }
}

TEST(SkinVector, EighthGradientLeavesItsPathUnfilled)
{
    Owned s(SURFACE_MEMORY, 32, 64, 32);
    ProgramRun r;
    // The stops follow the code: their offset is patched in afterwards.
    std::vector<size_t> patch;
    for (int i = 0; i < 8; i++) {
        r.p.op(BEGIN).rect(0, (float)i, 12, (float)(i + 1));
        r.p.vf(SET, X0, 0).vf(SET, Y0, 0).vf(SET, X1, 12).vf(SET, Y1, 0).op(LINEAR);
        patch.push_back(r.p.bytes.size());
        r.p.u(0).op(END_SHAPE);
    }
    r.finish();
    const u32 stops = r.p.table({1, 0x00FF00});
    for (size_t at : patch) memcpy(&r.p.bytes[at], &stops, 4);
    ASSERT_EQ(r.run(s, 64, 16), 0);
    for (int y = 0; y < 7; y++) EXPECT_EQ(row_count(s, y, green), 12) << y;
    EXPECT_EQ(row_count(s, 7, 0), 64);
}

TEST(SkinVector, CodeRunsOnlyInsideTheBlock)
{
    // The palette sits before the program, whose last operand is cut off by
    // the end of the block: the run stops there and the fill before it stands.
    ColourTable c;
    c.w[5] = 0x0000FF;
    for (bool cut : {false, true}) {
        Owned s(SURFACE_MEMORY, 32, 64, 32);
        ProgramBlock p(1, 0, 0, {1, 5 | 5u << 16, 0, 0});
        p.op(BEGIN).rect(0, 0, 5, 1).op(FILL).b(0).op(COMPOSITE).b(0).b(0).b(0).op(END_SHAPE);
        p.op(BEGIN).rect(0, 1, 7, 2).op(FILL).b(0).op(COMPOSITE).b(0).b(0);
        if (!cut) p.b(0).op(END);
        const u8* block = p.data();
        ASSERT_EQ(vector_program_run(s, 64, 16, false, block, nullptr, c.w, 1, 1, p.header(), block + 32, nullptr, 0),
                  0);
        EXPECT_EQ(row_count(s, 0, blue), 5) << cut;
        EXPECT_EQ(row_count(s, 1, blue), cut ? 0 : 7) << cut;
        // A palette outside the block gives no colours.
        const u32 outside[3] = {1, 5 | 5u << 16, 0};
        s.number();
        ASSERT_EQ(vector_program_run(s, 64, 16, false, block, nullptr, c.w, 1, 1, p.header(), outside, nullptr, 0), 0);
        EXPECT_EQ(s.at(0, 0), 1u);
    }
}

} // namespace
