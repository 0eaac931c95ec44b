// Crafted CFF and CFF2 tables: each charstring operator family against the
// points it must draw, the interpreter's limits (argument stack, call depth,
// contours and points, hint mask lengths, subroutine biases) and the table
// reader's refusals. Runs in the checked build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/mem.h"
#include "text/cff.h"
#include "text/tests/cff_fixture.h"

namespace {

using cfftest::Bytes;
using cfftest::Cs;
using cfftest::CffSpec;

// Checks a CFF and CFF2 glyph reader by feeding it small tables made in memory and comparing the
// points, bounds or error code that come back. A program built with Cs goes into a CffSpec,
// cff_table turns that into bytes, and the fixture's draw opens the table, draws one glyph and
// copies the result into a Drawn for expect_points to compare. The fixture's scratch buffer is
// shared by the draws of a test, so results are copied out before the next draw overwrites them.
// Tests of the table reader and of FDSelect patch or assemble the bytes themselves and call the
// cff functions directly. Operators above 0x0C00 are two-byte ones, the escape byte 12 followed by
// the low byte.
enum : u32 {
    HSTEM = 1, VSTEM = 3, VMOVETO = 4, RLINETO = 5, HLINETO = 6, VLINETO = 7, RRCURVETO = 8, CALLSUBR = 10,
    RETURN = 11, ENDCHAR = 14, VSINDEX = 15, BLEND = 16, HSTEMHM = 18, HINTMASK = 19, CNTRMASK = 20, RMOVETO = 21,
    HMOVETO = 22, VSTEMHM = 23, RCURVELINE = 24, RLINECURVE = 25, VVCURVETO = 26, HHCURVETO = 27, CALLGSUBR = 29,
    VHCURVETO = 30, HVCURVETO = 31,
    AND = 0x0C03, OR = 0x0C04, NOT = 0x0C05, ABS = 0x0C09, ADD = 0x0C0A, SUB = 0x0C0B, DIV = 0x0C0C, NEG = 0x0C0E,
    EQ = 0x0C0F, DROP = 0x0C12, PUT = 0x0C14, GET = 0x0C15, IFELSE = 0x0C16, RANDOM = 0x0C17, MUL = 0x0C18,
    SQRT = 0x0C1A, DUP = 0x0C1B, EXCH = 0x0C1C, INDEX = 0x0C1D, ROLL = 0x0C1E, HFLEX = 0x0C22, FLEX = 0x0C23,
    HFLEX1 = 0x0C24, FLEX1 = 0x0C25,
};

// Coordinates are absolute, though the charstrings give deltas. The kind is compared exactly, the
// coordinates with a tolerance.
struct Pt {
    u8 kind;
    float x, y;
};

// Owns copies of what was drawn, so it outlives the font and the scratch buffer. An rc of 0 means
// success; after a failed open the vectors are empty. An entry of ends is the index of a contour's
// last point, not one past it: two contours of two points give {1, 3}.
struct Drawn {
    ErrorCode rc = 0;
    std::vector<Pt> points;
    std::vector<u16> ends;
    CffBounds bounds = {};
};

class CffCrafted : public ::testing::Test {
protected:
    // A failed mem_init is fatal here, so googletest skips the test body instead of running it
    // without the allocator.
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        // The buffer needs the full CFF_OUTLINE_SCRATCH whatever the glyph: BoundsAndEmptyGlyphs
        // shows that one byte less is refused even for a glyph of one point.
        scratch_.resize(CFF_OUTLINE_SCRATCH);
    }
    // Opens the table and draws the glyph, copying out what it drew.
    Drawn draw(const CffSpec& spec, u32 glyph = 0)
    {
        Drawn d;
        const Bytes table = cfftest::cff_table(spec);
        CffFont* font = nullptr;
        d.rc = cff_open(table.data(), (u32)table.size(), spec.cff2, &font);
        // A refused table leaves no font to close, which TableReaderRefusesAndAccepts checks. The
        // open's error and the drawing's share rc, so a test sees only the code, not which of the
        // two steps gave it.
        if (d.rc) return d;
        GlyphOutline out = {};
        d.rc = cff_glyph_outline(font, glyph, &out, scratch_.data(), (u32)scratch_.size(), &d.bounds);
        // The outline hands its points over untyped; this cast is right only for the cubic layout,
        // which the check of out.cubic below confirms.
        const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(out.points);
        for (i32 i = 0; i < out.point_count; i++) d.points.push_back({p[i].flags, p[i].x, p[i].y});
        for (i32 i = 0; i < out.contour_count; i++) d.ends.push_back(out.contour_ends[i]);
        // The element list is read only when there is a contour, since an empty glyph need not
        // have one. A drawn glyph must form a single element that spans all its contours, from
        // contour 0 and point 0.
        if (out.contour_count) {
            EXPECT_EQ(out.element_count, 1);
            EXPECT_EQ(out.elements[0].first_contour, 0);
            EXPECT_EQ(out.elements[0].last_contour, out.contour_count - 1);
            EXPECT_EQ(out.elements[0].first_point, 0);
        }
        // This runs after a failed drawing too, so cff_glyph_outline has to set cubic even when it
        // refuses the charstring; out started as zeros.
        EXPECT_EQ(out.cubic, 1);
        cff_close(&font);
        return d;
    }
    // Makes the program glyph 0 of a table with one glyph and no subroutines, so a call operator
    // in it has nothing to reach.
    Drawn draw_one(const Cs& cs, bool cff2 = false)
    {
        CffSpec s;
        s.cff2 = cff2;
        s.charstrings = {cs.b};
        return draw(s);
    }
    // Receives the outline that cff_glyph_outline builds; out.points and out.contour_ends are read
    // before the next draw reuses it.
    std::vector<u8> scratch_;
};

// Prints all points in one line for failure messages, as a single wrong delta shifts each point
// after it and the first mismatch alone says little.
std::string show(const std::vector<Pt>& v)
{
    std::string s;
    char buf[64];
    for (const Pt& p : v) {
        snprintf(buf, sizeof buf, "(%d %g %g) ", p.kind, p.x, p.y);
        s += buf;
    }
    return s;
}

// The fatal checks leave only this function, so the calling test goes on with its next case. The
// size has to match before the loop may index d.points by want's length. Contour ends and bounds
// are not compared here. The tolerance of 1e-4 is wider than one 16.16 step, 1/65536 or about
// 0.000015.
void expect_points(const Drawn& d, const std::vector<Pt>& want, const char* name)
{
    ASSERT_EQ(d.rc, 0u) << name;
    ASSERT_EQ(d.points.size(), want.size()) << name << ": " << show(d.points);
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(d.points[i].kind, want[i].kind) << name << " point " << i << ": " << show(d.points);
        EXPECT_NEAR(d.points[i].x, want[i].x, 1e-4) << name << " point " << i << ": " << show(d.points);
        EXPECT_NEAR(d.points[i].y, want[i].y, 1e-4) << name << " point " << i << ": " << show(d.points);
    }
}

// Point flags as the outline stores them: M starts a contour, L is a point on the outline that
// ends a line or a curve, C is a control point. A cubic segment therefore appears as C, C, L.
const u8 M = 128, L = 0, C = 1;

// The move that most programs need first, because a line or curve before a move is refused. With 0
// 0 it puts the start at the origin, so that expected points are plain sums of the deltas.
Cs mv(i32 x, i32 y) { return Cs().n(x).n(y).op(RMOVETO); }

// Every path operator against the points the format's definition gives.
TEST_F(CffCrafted, PathOperatorsDrawTheirPoints)
{
    struct Case {
        const char* name;
        Cs cs;
        std::vector<Pt> want;
    };
    // Expected points are running sums: rrcurveto 1 2 3 4 5 6 from the origin gives (1,2), (4,6),
    // (9,12). For flex1 the first five deltas sum to (50,1) in the x case, so the last operand 7
    // moves x to 57 and y returns to 0; in the y case they sum to (1,50) and 9 moves y to 59. The
    // number forms use values at the edges of the encodings' ranges. A width is skipped at a
    // second move as well: 600 5 vmoveto goes from y 7 to 12.
    const Case cases[] = {
        {"rmoveto with two operands", mv(10, 20).n(30).n(0).op(RLINETO), {{M, 10, 20}, {L, 40, 20}}},
        {"rmoveto skips a width", Cs().n(500).n(10).n(20).op(RMOVETO).n(30).n(0).op(RLINETO),
         {{M, 10, 20}, {L, 40, 20}}},
        {"hmoveto and vmoveto skip a width", Cs().n(500).n(10).op(HMOVETO).n(7).op(VLINETO).n(600).n(5).op(VMOVETO),
         {{M, 10, 0}, {L, 10, 7}, {M, 10, 12}}},
        {"rlineto pairs", mv(0, 0).n(1).n(2).n(3).n(4).op(RLINETO), {{M, 0, 0}, {L, 1, 2}, {L, 4, 6}}},
        {"hlineto alternates from horizontal", mv(0, 0).n(10).n(20).n(30).op(HLINETO),
         {{M, 0, 0}, {L, 10, 0}, {L, 10, 20}, {L, 40, 20}}},
        {"vlineto alternates from vertical", mv(0, 0).n(10).n(20).op(VLINETO), {{M, 0, 0}, {L, 0, 10}, {L, 20, 10}}},
        {"rrcurveto", mv(0, 0).n(1).n(2).n(3).n(4).n(5).n(6).n(1).n(1).n(1).n(1).n(1).n(1).op(RRCURVETO),
         {{M, 0, 0}, {C, 1, 2}, {C, 4, 6}, {L, 9, 12}, {C, 10, 13}, {C, 11, 14}, {L, 12, 15}}},
        {"hhcurveto with a leading dy", mv(0, 0).n(5).n(10).n(20).n(30).n(40).op(HHCURVETO),
         {{M, 0, 0}, {C, 10, 5}, {C, 30, 35}, {L, 70, 35}}},
        {"hhcurveto without", mv(0, 0).n(10).n(20).n(30).n(40).op(HHCURVETO),
         {{M, 0, 0}, {C, 10, 0}, {C, 30, 30}, {L, 70, 30}}},
        {"vvcurveto with a leading dx", mv(0, 0).n(5).n(10).n(20).n(30).n(40).op(VVCURVETO),
         {{M, 0, 0}, {C, 5, 10}, {C, 25, 40}, {L, 25, 80}}},
        {"hvcurveto of four", mv(0, 0).n(10).n(20).n(30).n(40).op(HVCURVETO),
         {{M, 0, 0}, {C, 10, 0}, {C, 30, 30}, {L, 30, 70}}},
        {"hvcurveto with a last dx", mv(0, 0).n(10).n(20).n(30).n(40).n(3).op(HVCURVETO),
         {{M, 0, 0}, {C, 10, 0}, {C, 30, 30}, {L, 33, 70}}},
        {"hvcurveto alternates", mv(0, 0).n(10).n(20).n(30).n(40).n(1).n(2).n(3).n(4).n(5).op(HVCURVETO),
         {{M, 0, 0}, {C, 10, 0}, {C, 30, 30}, {L, 30, 70}, {C, 30, 71}, {C, 32, 74}, {L, 36, 79}}},
        {"vhcurveto of four", mv(0, 0).n(10).n(20).n(30).n(40).op(VHCURVETO),
         {{M, 0, 0}, {C, 0, 10}, {C, 20, 40}, {L, 60, 40}}},
        {"vhcurveto with a last dy", mv(0, 0).n(10).n(20).n(30).n(40).n(3).op(VHCURVETO),
         {{M, 0, 0}, {C, 0, 10}, {C, 20, 40}, {L, 60, 43}}},
        {"rcurveline", mv(0, 0).n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).op(RCURVELINE),
         {{M, 0, 0}, {C, 1, 2}, {C, 4, 6}, {L, 9, 12}, {L, 16, 20}}},
        {"rlinecurve", mv(0, 0).n(7).n(8).n(1).n(2).n(3).n(4).n(5).n(6).op(RLINECURVE),
         {{M, 0, 0}, {L, 7, 8}, {C, 8, 10}, {C, 11, 14}, {L, 16, 20}}},
        {"flex ignores its depth",
         mv(0, 0).n(1).n(2).n(3).n(4).n(5).n(6).n(7).n(8).n(9).n(10).n(11).n(12).n(50).op(FLEX),
         {{M, 0, 0}, {C, 1, 2}, {C, 4, 6}, {L, 9, 12}, {C, 16, 20}, {C, 25, 30}, {L, 36, 42}}},
        {"hflex returns to the start's y", mv(0, 0).n(10).n(20).n(5).n(30).n(40).n(50).n(60).op(HFLEX),
         {{M, 0, 0}, {C, 10, 0}, {C, 30, 5}, {L, 60, 5}, {C, 100, 5}, {C, 150, 0}, {L, 210, 0}}},
        {"hflex1 returns to the start's y", mv(0, 0).n(10).n(1).n(20).n(2).n(30).n(40).n(50).n(3).n(60).op(HFLEX1),
         {{M, 0, 0}, {C, 10, 1}, {C, 30, 3}, {L, 60, 3}, {C, 100, 3}, {C, 150, 6}, {L, 210, 0}}},
        {"flex1 ending along x",
         mv(0, 0).n(10).n(1).n(10).n(1).n(10).n(1).n(10).n(-1).n(10).n(-1).n(7).op(FLEX1),
         {{M, 0, 0}, {C, 10, 1}, {C, 20, 2}, {L, 30, 3}, {C, 40, 2}, {C, 50, 1}, {L, 57, 0}}},
        {"flex1 ending along y",
         mv(0, 0).n(1).n(10).n(1).n(10).n(1).n(10).n(-1).n(10).n(-1).n(10).n(9).op(FLEX1),
         {{M, 0, 0}, {C, 1, 10}, {C, 2, 20}, {L, 3, 30}, {C, 2, 40}, {C, 1, 50}, {L, 0, 59}}},
        {"16.16 operands", Cs().fixed(1.5).fixed(-2.25).op(RMOVETO), {{M, 1.5, -2.25}}},
        {"every number form",
         Cs().n(-107).n(107).op(RMOVETO).n(108).n(-108).op(RLINETO).n(1131).n(-1131).op(RLINETO).n(1132).n(-32768)
             .op(RLINETO),
         {{M, -107, 107}, {L, 1, -1}, {L, 1132, -1132}, {L, 2264, -33900}}},
        {"endchar ends the glyph and takes a width", mv(1, 1).n(2).n(0).op(RLINETO).n(500).op(ENDCHAR).raw({0, 0, 0}),
         {{M, 1, 1}, {L, 3, 1}}},
        {"endchar with accent operands ends the glyph",
         mv(1, 1).n(2).n(0).op(RLINETO).n(0).n(0).n(65).n(66).op(ENDCHAR).n(5).n(5).op(RLINETO),
         {{M, 1, 1}, {L, 3, 1}}},
        {"two contours", mv(0, 0).n(5).op(HLINETO).n(10).n(10).op(RMOVETO).n(5).op(VLINETO),
         {{M, 0, 0}, {L, 5, 0}, {M, 15, 10}, {L, 15, 15}}},
    };
    for (const Case& c : cases) expect_points(draw_one(c.cs), c.want, c.name);
    // Picks the last entry of the table, so the two-contour case has to stay last; a case added
    // after it would be checked against these ends instead.
    const Drawn two = draw_one(cases[sizeof cases / sizeof cases[0] - 1].cs);
    EXPECT_EQ(two.ends, (std::vector<u16>{1, 3}));
}

// Operand counts a path operator cannot take, drawing before the first
// move and the operators the interpreter does not know.
TEST_F(CffCrafted, MalformedPathsFail)
{
    // Counts are chosen just off a valid form: hhcurveto and hvcurveto take groups of four with at
    // most one more, so six fails; flex needs 13 and gets 12. Programs that test an unknown
    // operator begin with a move, so the refusal cannot come from a missing one.
    const struct {
        const char* name;
        Cs cs;
    } cases[] = {
        {"rmoveto of one", Cs().n(1).op(RMOVETO)},
        {"hmoveto of none", Cs().op(HMOVETO)},
        {"rlineto of three", mv(0, 0).n(1).n(2).n(3).op(RLINETO)},
        {"rrcurveto of seven", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(RRCURVETO)},
        {"rcurveline of seven", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(RCURVELINE)},
        {"rlinecurve of nine", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(RLINECURVE)},
        {"hhcurveto of six", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).op(HHCURVETO)},
        {"hvcurveto of six", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).op(HVCURVETO)},
        {"flex of twelve", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(FLEX)},
        {"hflex of six", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).op(HFLEX)},
        {"hflex1 of eight", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(HFLEX1)},
        {"flex1 of ten", mv(0, 0).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).n(1).op(FLEX1)},
        {"lineto before a move", Cs().n(1).n(1).op(RLINETO)},
        {"curve before a move", Cs().n(1).n(1).n(1).n(1).n(1).n(1).op(RRCURVETO)},
        {"reserved 0", mv(0, 0).op(0)},
        {"reserved 2", mv(0, 0).op(2)},
        {"closepath", mv(0, 0).op(9)},
        {"hsbw", mv(0, 0).n(0).n(500).op(13)},
        {"reserved 17", mv(0, 0).op(17)},
        {"dotsection", mv(0, 0).op(0x0C00)},
        {"unknown escape", mv(0, 0).op(0x0C00 + 38)},
        {"number cut at the end", mv(0, 0).raw({28, 1})},
        {"escape cut at the end", mv(0, 0).raw({12})},
        {"return outside a subroutine", mv(0, 0).op(RETURN)},
        {"callsubr without subroutines", mv(0, 0).n(0).op(CALLSUBR)},
        {"callgsubr without an operand", mv(0, 0).op(CALLGSUBR)},
        {"hstem without a pair", Cs().n(5).op(HSTEM)},
        {"hstemhm without operands", Cs().op(HSTEMHM)},
    };
    // The code is compared exactly, since an interpreter that ignored the bad operator would
    // return 0 or CFF_ERR_NULL_GLYPH instead.
    for (const auto& c : cases) EXPECT_EQ(draw_one(c.cs).rc, CFF_ERR_CORRUPT) << c.name;
    // vstem takes none.
    expect_points(draw_one(Cs().op(VSTEM).op(VSTEMHM).then(mv(1, 2))), {{M, 1, 2}}, "vstem of none");
}

// A mask has one bit per stem, counting the stems hintmask declares itself;
// bytes of 0 after it would be the reserved operator 0 if too few were
// skipped, and skipping too many eats the move.
TEST_F(CffCrafted, HintMasksSkipOneBitPerStem)
{
    // Takes the program by value and returns the extended copy, so one call can be nested in
    // another. Each of the n stems is two operands, an edge and a width of 5.
    auto pairs = [](Cs cs, int n) {
        for (int i = 0; i < n; i++) cs.n(10 * i).n(5);
        return cs;
    };
    struct Case {
        const char* name;
        Cs cs;
    };
    // The mask takes the stem count divided by 8 and rounded up: 8 stems need 1 byte, 9 or 10 need
    // 2. Operands still on the stack at hintmask count as vertical stems, so 6 declared and 3
    // pending make 9. With 500 before four pairs the operand count is odd, which marks the first
    // as a width and not half of a stem.
    const Case cases[] = {
        {"8 hstems: 1 byte", pairs(Cs(), 8).op(HSTEM).op(HINTMASK).raw({0}).then(mv(3, 4))},
        {"10 hstems: 2 bytes", pairs(Cs(), 10).op(HSTEM).op(HINTMASK).raw({0, 0}).then(mv(3, 4))},
        {"width, 4 hstemhm, 4 pending vstems: 1 byte",
         pairs(Cs().n(500), 4).op(HSTEMHM).then(pairs(Cs(), 4)).op(HINTMASK).raw({0}).then(mv(3, 4))},
        {"6 hstems, 3 pending: 2 bytes",
         pairs(Cs(), 6).op(HSTEM).then(pairs(Cs(), 3)).op(HINTMASK).raw({0, 0}).then(mv(3, 4))},
        {"cntrmask alike", pairs(Cs(), 9).op(HSTEM).op(CNTRMASK).raw({0, 0}).then(mv(3, 4))},
        {"stems of vstem count",
         pairs(Cs(), 5).op(HSTEM).then(pairs(Cs(), 4)).op(VSTEM).op(HINTMASK).raw({0, 0}).then(mv(3, 4))},
        {"no stems: no bytes", Cs().op(HINTMASK).then(mv(3, 4))},
    };
    // A result of exactly (3,4) also shows that the stem operands were cleared and did not reach
    // the move.
    for (const Case& c : cases) expect_points(draw_one(c.cs), {{M, 3, 4}}, c.name);
    // Ten stems need two mask bytes and only one is left, so the interpreter must refuse before it
    // reads beyond the charstring.
    EXPECT_EQ(draw_one(pairs(Cs(), 10).op(HSTEM).op(HINTMASK).raw({0})).rc, CFF_ERR_CORRUPT) << "mask past the end";
}

// The bias of subroutine numbers follows the INDEX's size; the first and
// last subroutine are reached and one past either end is not.
TEST_F(CffCrafted, SubroutineBiasFollowsTheCount)
{
    // The counts stand on both sides of each change of bias: 1239 and 1240, 33899 and 33900. A
    // subroutine's operand is its index less the bias, so with 1240 subroutines the first is
    // called by -1131 and the last by 108.
    const struct {
        u32 count;
        i32 bias;
    } cases[] = {{1, 107}, {1239, 107}, {1240, 1131}, {33899, 1131}, {33900, 32768}};
    for (const auto& c : cases) {
        for (bool global : {false, true}) {
            // The subroutines between the first and last only return. With a wrong bias that still
            // lands inside the INDEX the glyph draws nothing: 108 with a bias of 107 would reach
            // number 215 of 1240 and fail the comparison.
            std::vector<Bytes> subrs(c.count, Cs().op(RETURN).b);
            subrs.front() = mv(11, 0).op(RETURN).b;
            // With a count of 1 this replaces the front entry just written, as both are the same
            // element.
            subrs.back() = mv(0, 22).op(RETURN).b;
            CffSpec s;
            (global ? s.gsubrs : s.lsubrs) = subrs;
            const u32 call = global ? CALLGSUBR : CALLSUBR;
            // Glyphs 0 to 3 call the first subroutine, the last, the one before the first and the
            // one after the last. Only the first two exist.
            s.charstrings = {Cs().n(-c.bias).op(call).b, Cs().n((i32)c.count - 1 - c.bias).op(call).b,
                             Cs().n(-c.bias - 1).op(call).b, Cs().n((i32)c.count - c.bias).op(call).b};
            const std::string name = std::to_string(c.count) + (global ? " global" : " local");
            // Index 0 is both first and last here and holds the last one's move, so (0,22) is
            // expected where larger counts give (11,0).
            if (c.count == 1) {
                expect_points(draw(s, 0), {{M, 0, 22}}, name.c_str());
            } else {
                expect_points(draw(s, 0), {{M, 11, 0}}, name.c_str());
                expect_points(draw(s, 1), {{M, 0, 22}}, name.c_str());
            }
            // Both ends must be checked after the bias is added: -1 and count are the resulting
            // indices.
            EXPECT_EQ(draw(s, 2).rc, CFF_ERR_CORRUPT) << name;
            EXPECT_EQ(draw(s, 3).rc, CFF_ERR_CORRUPT) << name;
        }
    }
}

// Ten nested calls work, the eleventh fails; a subroutine that ends without
// return goes back to its caller; a 16.16 subroutine number counts by its
// integer part.
TEST_F(CffCrafted, SubroutineCallsNestTenDeep)
{
    for (int depth : {1, 10, 11}) {
        CffSpec s;
        // Subroutine k calls k + 1; the 107 is the bias for these small counts. Together with the
        // call from the charstring, a list of depth subroutines gives exactly depth nested calls.
        for (int k = 0; k < depth - 1; k++) s.lsubrs.push_back(Cs().n(k + 1 - 107).op(CALLSUBR).op(RETURN).b);
        s.lsubrs.push_back(mv(depth, 0).op(RETURN).b);
        // The line after the call runs only if all levels return to the charstring. For a depth of
        // 10 the innermost subroutine moves to (10,0) and this line ends at (11,1).
        s.charstrings = {Cs().n(-107).op(CALLSUBR).n(1).n(1).op(RLINETO).b};
        const Drawn d = draw(s);
        if (depth <= 10)
            expect_points(d, {{M, (float)depth, 0}, {L, depth + 1.0f, 1}}, "nested calls");
        else
            EXPECT_EQ(d.rc, CFF_ERR_CORRUPT) << depth;
    }
    CffSpec s;
    s.cff2 = true;
    // CFF2 has no return operator, so the end of the bytes has to act as one. The local subroutine
    // moves to (3,4), the global one draws to (4,4), and the charstring itself goes on to (4,5).
    s.lsubrs = {Cs().n(3).n(4).op(RMOVETO).b};
    s.gsubrs = {Cs().n(1).n(0).op(RLINETO).b};
    s.charstrings = {Cs().n(-107).op(CALLSUBR).n(-107).op(CALLGSUBR).n(0).n(1).op(RLINETO).b};
    expect_points(draw(s), {{M, 3, 4}, {L, 4, 4}, {L, 4, 5}}, "subroutines without return");
    CffSpec f;
    f.lsubrs = {mv(0, 0).op(RETURN).b, mv(1, 1).op(RETURN).b};
    // The fraction is cut toward zero before the bias is added: -106.75 becomes -106, and with 107
    // that is subroutine 1, which draws (1,1). Rounding down, or adding first and then cutting,
    // would pick subroutine 0 and give (0,0).
    f.charstrings = {Cs().fixed(-106.75).op(CALLSUBR).b};
    expect_points(draw(f), {{M, 1, 1}}, "16.16 number");
    // Operands pushed before a call are the subroutine's to use, and what it
    // leaves is the caller's.
    CffSpec k;
    k.lsubrs = {Cs().n(7).op(RETURN).b};
    // The call pops only its number. The 5 stays on the stack, the subroutine adds 7, and rmoveto
    // takes both as (5,7).
    k.charstrings = {Cs().n(5).n(-107).op(CALLSUBR).op(RMOVETO).b};
    expect_points(draw(k), {{M, 5, 7}}, "operands across a call");
}

// 513 operands fit the argument stack, 514 do not; 4096 contours and 65536
// points fit an outline, one more does not.
TEST_F(CffCrafted, StackAndOutlineLimits)
{
    for (int n : {513, 514}) {
        Cs cs;
        // The first operand differs from the rest to show which one hmoveto uses. With 513
        // operands the first, 6, is expected, whereas with two the first is skipped as a width.
        for (int i = 0; i < n; i++) cs.n(i == 0 ? 6 : 1);
        cs.op(HMOVETO);
        const Drawn d = draw_one(cs);
        if (n == 513)
            expect_points(d, {{M, 6, 0}}, "513 operands");
        else
            EXPECT_EQ(d.rc, CFF_ERR_CORRUPT);
    }
    Cs full;
    for (int i = 0; i < 512; i++) full.n(1);
    // Fills the stack to 513 and lets an operator push one more, so the limit has to hold for
    // results as well as for numbers read from the charstring.
    EXPECT_EQ(draw_one(full.then(Cs().n(1).op(DUP).op(HMOVETO))).rc, CFF_ERR_CORRUPT) << "dup on a full stack";
    for (int n : {4096, 4097}) {
        Cs cs;
        // Each move opens a contour of its own even when no line follows, so n moves give n
        // contours of one point and the last end is 4095.
        for (int i = 0; i < n; i++) cs.n(1).op(HMOVETO);
        const Drawn d = draw_one(cs);
        if (n == 4096) {
            EXPECT_EQ(d.rc, 0u);
            EXPECT_EQ(d.ends.size(), 4096u);
            EXPECT_EQ(d.ends.back(), 4095);
        } else {
            EXPECT_EQ(d.rc, CFF_ERR_CORRUPT);
        }
    }
    for (int extra : {0, 1}) {
        // One move and 65535 lines: 255 calls of 256 lines and 255 more.
        CffSpec s;
        // Subroutines keep the lines within the stack limit, at 512 and 510 operands a call. One
        // draws along x and the other along y, so the end point counts them separately: 255 * 256
        // = 65280 in x and 255 in y.
        Cs lines256, lines255;
        for (int i = 0; i < 256; i++) lines256.n(1).n(0);
        for (int i = 0; i < 255; i++) lines255.n(0).n(1);
        s.lsubrs = {lines256.op(RLINETO).op(RETURN).b, lines255.op(RLINETO).op(RETURN).b};
        Cs cs = mv(0, 0);
        for (int i = 0; i < 255; i++) cs.n(-107).op(CALLSUBR);
        cs.n(-106).op(CALLSUBR);
        // Adds the point with index 65536, which the 16-bit contour ends could not name; 65535 is
        // the largest they hold.
        if (extra) cs.n(1).op(HLINETO);
        s.charstrings = {cs.b};
        const Drawn d = draw(s);
        if (extra == 0) {
            ASSERT_EQ(d.rc, 0u);
            // Fatal, because the checks below read the last point and would have none to read if
            // the outline came back empty.
            ASSERT_EQ(d.points.size(), 65536u);
            EXPECT_EQ(d.ends, (std::vector<u16>{65535}));
            EXPECT_EQ(d.points.back().x, 65280.0f);
            EXPECT_EQ(d.points.back().y, 255.0f);
        } else {
            EXPECT_EQ(d.rc, CFF_ERR_CORRUPT);
        }
    }
}

// Arithmetic, storage and stack operators, their results read back as the
// x of a move.
TEST_F(CffCrafted, ArithmeticAndStackOperators)
{
    // The program should leave exactly one value. A second value below it would be skipped by
    // rmoveto as a width, and the case would pass on its top value alone.
    struct Case {
        const char* name;
        Cs cs; // leaves the x on the stack
        float x;
    };
    // Combined cases give different sums for different mistakes: eq adds 1 for the equal pair and
    // 10 times 0 for the other, so swapped results would give 10. For index 0, 3 4 becomes 3 4 4,
    // add makes 3 8 and sub gives -5. A roll by 4 over three values equals a roll by 1, as 4 mod 3
    // is 1.
    const Case cases[] = {
        {"add", Cs().n(7).n(5).op(ADD), 12},
        {"sub", Cs().n(7).n(50).op(SUB), -43},
        {"mul", Cs().n(-7).n(6).op(MUL), -42},
        {"div truncates", Cs().n(-7).n(2).op(DIV), -3},
        {"div in 16.16", Cs().fixed(1.5).n(2).op(DIV), 0.75},
        {"mul in 16.16", Cs().fixed(1.5).fixed(-2.5).op(MUL), -3.75},
        {"add in 16.16", Cs().fixed(0.25).n(3).op(ADD), 3.25},
        {"neg", Cs().n(9).op(NEG), -9},
        {"abs", Cs().fixed(-2.5).op(ABS), 2.5},
        {"sqrt", Cs().n(9).op(SQRT), 3},
        {"and", Cs().n(2).n(0).op(AND).n(3).n(4).op(AND).op(ADD), 1},
        {"or", Cs().n(0).n(0).op(OR).n(0).n(4).op(OR).op(ADD), 1},
        {"not", Cs().n(0).op(NOT).n(5).op(NOT).op(ADD), 1},
        {"eq", Cs().n(4).n(4).op(EQ).n(4).n(5).op(EQ).n(10).op(MUL).op(ADD), 1},
        {"ifelse takes s1 when a <= b", Cs().n(11).n(22).n(3).n(3).op(IFELSE), 11},
        {"ifelse takes s2 when a > b", Cs().n(11).n(22).fixed(3.5).n(3).op(IFELSE), 22},
        {"put and get", Cs().n(42).n(31).op(PUT).n(31).op(GET), 42},
        {"get of an unset entry", Cs().n(5).op(GET), 0},
        {"drop", Cs().n(8).n(9).op(DROP), 8},
        {"exch", Cs().n(8).n(9).op(EXCH).op(DROP), 9},
        {"dup", Cs().n(8).op(DUP).op(ADD), 16},
        {"index 0 copies the top", Cs().n(3).n(4).n(0).op(INDEX).op(ADD).op(SUB), -5},
        {"index 1", Cs().n(3).n(4).n(1).op(INDEX).op(SUB).op(ADD), 4},
        {"index below the stack gives 0", Cs().n(3).n(5).op(INDEX).op(ADD), 3},
        {"negative index gives 0", Cs().n(3).n(-1).op(INDEX).op(ADD), 3},
        // 1 2 3 -> 3 1 2 with 3 1 roll; the x reads the lowest.
        {"roll up", Cs().n(1).n(2).n(3).n(3).n(1).op(ROLL).op(DROP).op(DROP), 3},
        {"roll down", Cs().n(1).n(2).n(3).n(3).n(-1).op(ROLL).op(DROP).op(DROP), 2},
        {"roll of J mod N", Cs().n(1).n(2).n(3).n(3).n(4).op(ROLL).op(DROP).op(DROP), 3},
        {"roll of none", Cs().n(1).n(0).n(5).op(ROLL), 1},
    };
    for (const Case& c : cases) {
        Cs cs = c.cs;
        // Supplies y as 0, so the value under test becomes the x of the only point.
        cs.n(0).op(RMOVETO);
        expect_points(draw_one(cs), {{M, c.x, 0}}, c.name);
    }
    const Drawn r = draw_one(Cs().op(RANDOM).n(0).op(RMOVETO));
    ASSERT_EQ(r.rc, 0u);
    // The result lies above 0 and up to 1 inclusive. The value itself is not fixed, so only the
    // range is checked.
    EXPECT_GT(r.points[0].x, 0.0f);
    EXPECT_LE(r.points[0].x, 1.0f);
    // The 16.16 cases use whole values such as 1.0 and are refused even so: get, index and roll
    // want an operand encoded as an integer, not merely one without a fraction.
    const struct {
        const char* name;
        Cs cs;
    } bad[] = {
        {"div by zero", Cs().n(1).n(0).op(DIV)},
        {"div by zero in 16.16", Cs().fixed(1.5).n(0).op(DIV)},
        {"sqrt of a negative", Cs().n(-4).op(SQRT)},
        {"put out of range", Cs().n(1).n(32).op(PUT)},
        {"get out of range", Cs().n(-1).op(GET)},
        {"get of a 16.16 index", Cs().fixed(1.0).op(GET)},
        {"add of one", Cs().n(1).op(ADD)},
        {"exch of one", Cs().n(1).op(EXCH)},
        {"ifelse of three", Cs().n(1).n(1).n(1).op(IFELSE)},
        {"index of 16.16", Cs().n(1).fixed(0.0).op(INDEX)},
        {"roll of 16.16", Cs().n(1).n(1).fixed(1.0).op(ROLL)},
        {"roll below the stack", Cs().n(1).n(2).n(1).op(ROLL)},
    };
    for (const auto& b : bad) {
        Cs cs = b.cs;
        // Two zeros give the move its own operands, so a refusal can come only from the operator
        // under test. If that operator were accepted, a point would be drawn and rc would be 0.
        cs.n(0).n(0).op(RMOVETO);
        EXPECT_EQ(draw_one(cs).rc, CFF_ERR_CORRUPT) << b.name;
    }
}

// Bounds: floor of the minimum, ceiling of the maximum, also wholly at
// negative x; an outline of no contour is a null glyph.
TEST_F(CffCrafted, BoundsAndEmptyGlyphs)
{
    // The points are (-50.5,-10.25), (-60.5,19.75), (-65.5,-20.25) and (-70.5,9.75). The y bounds
    // -21 and 20 come from the two control points, so bounds cover these and not just the curve. A
    // maximum x of -50 also shows that the search does not start from 0.
    const Drawn d =
        draw_one(Cs().fixed(-50.5).fixed(-10.25).op(RMOVETO).n(-10).n(30).n(-5).n(-40).n(-5).n(30).op(RRCURVETO));
    ASSERT_EQ(d.rc, 0u);
    EXPECT_EQ(d.bounds.x_min, -71);
    EXPECT_EQ(d.bounds.x_max, -50);
    EXPECT_EQ(d.bounds.y_min, -21);
    EXPECT_EQ(d.bounds.y_max, 20);
    // A width or arithmetic alone draws no contour and has its own code, so a caller can tell a
    // blank glyph from a damaged one.
    EXPECT_EQ(draw_one(Cs().n(500).op(ENDCHAR)).rc, CFF_ERR_NULL_GLYPH);
    EXPECT_EQ(draw_one(Cs().n(3).n(4).op(ADD).op(DROP)).rc, CFF_ERR_NULL_GLYPH);
    CffSpec s;
    s.charstrings = {Bytes(), mv(1, 1).b};
    EXPECT_EQ(draw(s, 0).rc, CFF_ERR_NULL_GLYPH) << "empty charstring";
    EXPECT_EQ(draw(s, 1).rc, 0u);
    EXPECT_EQ(draw(s, 2).rc, CFF_ERR_CORRUPT) << "glyph beyond the CharStrings";
    // One byte under the required size. Glyph 1 has a single point, so the refusal depends on the
    // fixed requirement and not on what the glyph would use.
    std::vector<u8> small(CFF_OUTLINE_SCRATCH - 1);
    const Bytes table = cfftest::cff_table(s);
    CffFont* font = nullptr;
    ASSERT_EQ(cff_open(table.data(), (u32)table.size(), false, &font), 0u);
    GlyphOutline out = {};
    EXPECT_EQ(cff_glyph_outline(font, 1, &out, small.data(), (u32)small.size(), nullptr), CFF_ERR_TOO_LARGE);
    cff_close(&font);
    // cff_close takes the pointer's address and clears it, so the caller keeps no pointer to the
    // closed font.
    EXPECT_EQ(font, nullptr);
}

// CFF2: blend leaves the default values whatever the region count, vsindex
// switches the count, and a blend without its deltas fails.
TEST_F(CffCrafted, Cff2BlendDrawsTheDefaultInstance)
{
    CffSpec s;
    s.cff2 = true;
    // Two data sets, the first with 2 regions and the second with 1. Blending n values takes n
    // defaults, then n deltas for each region, then n itself: with 2 regions 10 20 1 2 3 4 2
    // leaves 10 20, and with 1 region 10 20 1 2 2 does. Glyph 2 has three deltas where the first
    // set needs four.
    s.vstore_regions = {2, 1};
    s.charstrings = {
        Cs().n(10).n(20).n(1).n(2).n(3).n(4).n(2).op(BLEND).op(RMOVETO)
            .n(5).n(9).n(9).n(1).op(BLEND).n(0).op(RLINETO).b,
        Cs().n(1).op(VSINDEX).n(10).n(20).n(1).n(2).n(2).op(BLEND).op(RMOVETO).b,
        Cs().n(10).n(20).n(1).n(2).n(3).n(2).op(BLEND).op(RMOVETO).b,
        Cs().n(2).op(VSINDEX).n(0).n(0).op(RMOVETO).b,
        Cs().fixed(1.0).op(BLEND).b,
    };
    expect_points(draw(s, 0), {{M, 10, 20}, {L, 15, 20}}, "blend of two regions");
    expect_points(draw(s, 1), {{M, 10, 20}}, "blend after vsindex 1");
    EXPECT_EQ(draw(s, 2).rc, CFF_ERR_CORRUPT) << "too few deltas";
    EXPECT_EQ(draw(s, 3).rc, CFF_ERR_CORRUPT) << "vsindex beyond the store";
    EXPECT_EQ(draw(s, 4).rc, CFF_ERR_CORRUPT) << "16.16 blend count";
    // The private DICT's vsindex is the charstrings' default.
    s.private_extra = {139 + 1, 22};
    // These two deltas suffice only for the set with one region. If the Private DICT's index were
    // ignored, set 0 would ask for four and the glyph would fail.
    s.charstrings = {Cs().n(10).n(20).n(1).n(2).n(2).op(BLEND).op(RMOVETO).b};
    expect_points(draw(s, 0), {{M, 10, 20}}, "private vsindex");
    // Without a store blend has no deltas to drop.
    CffSpec plain;
    plain.cff2 = true;
    // With no store the region count is 0, so the count 2 is popped and both values stay for the
    // move.
    plain.charstrings = {Cs().n(10).n(20).n(2).op(BLEND).op(RMOVETO).b};
    expect_points(draw(plain), {{M, 10, 20}}, "no store");
}

// The table reader: counts it refuses, offsets outside the table, DICT
// operand limits and types, real numbers, fonts without font DICTs and the
// font DICT a glyph takes from FDSelect.
TEST_F(CffCrafted, TableReaderRefusesAndAccepts)
{
    CffSpec base;
    base.charstrings = {mv(1, 2).b, mv(3, 4).b, mv(5, 6).b};
    const Bytes good = cfftest::cff_table(base);
    // Checks on each call that a font is handed out exactly when the code is 0. After a refusal
    // cff_close gets a null font, so it has to accept one.
    auto open = [](const Bytes& t, bool cff2 = false) {
        CffFont* f = nullptr;
        const ErrorCode rc = cff_open(t.data(), (u32)t.size(), cff2, &f);
        EXPECT_EQ(rc == 0, f != nullptr);
        cff_close(&f);
        return rc;
    };
    EXPECT_EQ(open(good), 0u);
    // A Name INDEX of two names (in place of the one of 12 bytes at 4);
    // an offSize of 5.
    Bytes two_names = good;
    const Bytes names = cfftest::index_of({Bytes{'A'}, Bytes{'B'}}, false);
    two_names.erase(two_names.begin() + 4, two_names.begin() + 16);
    // The new INDEX is 17 bytes where the old was 12, so the data after it moves and the offsets
    // in the Top DICT no longer fit. The expected code is the one for the name count, which must
    // therefore be refused before those offsets are used.
    two_names.insert(two_names.begin() + 4, names.begin(), names.end());
    EXPECT_EQ(open(two_names), CFF_ERR_UNSUPPORTED);
    Bytes bad_off = good;
    // Byte 6 is the Name INDEX's offSize, after the 4-byte header and the 2-byte count. An INDEX
    // offset has 1 to 4 bytes.
    bad_off[6] = 5;
    EXPECT_EQ(open(bad_off), CFF_ERR_UNSUPPORTED);
    // The cuts fall inside the header, inside the Name INDEX and one byte before the end. Only
    // some error is required, as the code depends on which part is short.
    for (size_t cut : {(size_t)3, (size_t)12, good.size() - 1}) {
        const Bytes t(good.begin(), good.begin() + (long)cut);
        EXPECT_NE(open(t), 0u) << cut;
    }
    // Eight bytes end within the Name INDEX's offset array, and here the exact code for a read
    // outside the table is fixed.
    EXPECT_EQ(open(Bytes(good.begin(), good.begin() + 8)), CFF_ERR_RANGE);
    // 513 DICT operands before an operator are taken, 514 are not.
    for (int n : {513, 514}) {
        CffSpec s = base;
        // In a DICT the byte 139 is the operand 0, so each push adds exactly one operand of one
        // byte.
        for (int i = 0; i < n; i++) s.top_extra.push_back(139);
        s.top_extra.push_back(5); // FontBBox, read and ignored
        EXPECT_EQ(open(cfftest::cff_table(s)), n == 513 ? 0u : CFF_ERR_PARAMETER) << n;
    }
    // A 16.16 number where an offset is expected.
    CffSpec fx = base;
    // The number is exactly 1.0, yet it is refused: an offset in 16.16 form is the wrong kind of
    // operand whatever its value.
    fx.private_extra = {255, 0, 1, 0, 0, 19};
    EXPECT_EQ(open(cfftest::cff_table(fx)), CFF_ERR_OPERAND);
    // Real Subrs offsets of 5 (the Private DICT's own size): "0.5E1" from
    // 0 a 5 b 1 f and "50E-1" from 5 0 c 1 f.
    for (const Bytes& priv : {Bytes{30, 0x0A, 0x5B, 0x1F, 19}, Bytes{30, 0x50, 0xC1, 0xFF, 19}}) {
        CffSpec real = base;
        real.private_extra = priv;
        // The Subrs operator, 19, is already in private_extra, so the fixture's own entry is
        // turned off. Subrs counts from the start of the Private DICT, and both forms take 5
        // bytes, so an offset of 5 leads to the INDEX right behind it.
        real.subrs_entry = false;
        real.lsubrs = {mv(9, 9).op(RETURN).b};
        real.charstrings = {Cs().n(-107).op(CALLSUBR).b};
        expect_points(draw(real), {{M, 9, 9}}, "real Subrs offset");
    }
    // Neither FDArray nor Private: no font DICT, and glyphs are refused.
    CffSpec none = base;
    // Such a font still opens and reports its glyph count; the refusal comes only when a glyph is
    // drawn and no font DICT can be found for it.
    none.with_private = false;
    const Bytes bare = cfftest::cff_table(none);
    CffFont* f = nullptr;
    ASSERT_EQ(cff_open(bare.data(), (u32)bare.size(), false, &f), 0u);
    EXPECT_EQ(cff_font_dict_count(f), 0u);
    EXPECT_EQ(cff_glyph_count(f), 3u);
    GlyphOutline out = {};
    EXPECT_EQ(cff_glyph_outline(f, 0, &out, scratch_.data(), (u32)scratch_.size(), nullptr), CFF_ERR_CORRUPT);
    cff_close(&f);
}

// The private DICT's CFF2 operators: vsindex needs an integer naming an
// ItemVariationData of the store, blend an integer count with its deltas;
// a store without data is refused. A Top DICT INDEX of two DICTs is too.
TEST_F(CffCrafted, DictVariationOperatorsAndCounts)
{
    auto open = [](const CffSpec& s) {
        const Bytes t = cfftest::cff_table(s);
        CffFont* f = nullptr;
        const ErrorCode rc = cff_open(t.data(), (u32)t.size(), s.cff2, &f);
        cff_close(&f);
        return rc;
    };
    CffSpec s;
    s.cff2 = true;
    // Two data sets make 0 and 1 the valid values of vsindex, so 2 is the first beyond the store.
    s.vstore_regions = {2, 1};
    s.charstrings = {mv(1, 1).b};
    // Operands are single bytes of value plus 139: 140 is 1, 141 is 2 and 138 is -1. The codes
    // separate the kinds of mistake: CFF_ERR_TYPE for an operand that is missing or not an
    // integer, CFF_ERR_INTERNAL for an integer that is out of range or asks for more values than
    // are there.
    const struct {
        const char* name;
        Bytes priv;
        ErrorCode rc;
    } cases[] = {
        {"vsindex 1", {140, 22}, 0},
        {"vsindex 2 beyond the store", {141, 22}, CFF_ERR_INTERNAL},
        {"vsindex -1", {138, 22}, CFF_ERR_INTERNAL},
        {"vsindex of 16.16", {255, 0, 1, 0, 0, 22}, CFF_ERR_TYPE},
        {"vsindex of none", {22}, CFF_ERR_TYPE},
        // 1 default, 2 deltas, n = 1, then BlueScale (12 9) takes the default.
        {"blend of one value", {139 + 5, 139, 139, 140, 23, 12, 9}, 0},
        {"blend of deltas without a default", {139 + 5, 139, 140, 23, 12, 9}, 0},
        {"blend short of its count", {139, 140, 23}, CFF_ERR_INTERNAL},
        {"blend of a 16.16 count", {139, 139, 139, 255, 0, 1, 0, 0, 23}, CFF_ERR_TYPE},
        {"blend of a negative count", {139, 138, 23}, CFF_ERR_INTERNAL},
    };
    for (const auto& c : cases) {
        // Replaces the bytes of the case before, so no case sees another's operators; the store
        // and the charstring stay the same.
        s.private_extra = c.priv;
        EXPECT_EQ(open(s), c.rc) << c.name;
    }
    s.private_extra.clear();
    s.vstore_regions = {};
    // Copied after both fields are cleared, so it begins with neither variation operators nor
    // regions in its spec.
    CffSpec empty_store = s;
    EXPECT_EQ(open(empty_store), 0u);
    // A store of no ItemVariationData: built with one, its count then cut.
    empty_store.vstore_regions = {1};
    Bytes t = cfftest::cff_table(empty_store);
    CffFont* f = nullptr;
    // Shows that the table opens before the patch, so the later refusal is due to the changed
    // count alone.
    ASSERT_EQ(cff_open(t.data(), (u32)t.size(), true, &f), 0u);
    cff_close(&f);
    const u8 store_head[] = {0, 1, 0, 0, 0, 0, 0, 1};
    // Finds the store by its first bytes, since its place depends on how the fixture lays out the
    // table. A miss has to stop the test, because the next step writes through the iterator.
    const auto at = std::search(t.begin(), t.end(), store_head, store_head + 8);
    ASSERT_NE(at, t.end());
    // Clears the low byte of the count, from 1 to 0. No byte is added or removed, so the offsets
    // elsewhere in the table still hold.
    at[7] = 0;
    EXPECT_EQ(cff_open(t.data(), (u32)t.size(), true, &f), CFF_ERR_INTERNAL);
    // A Top DICT INDEX of two DICTs.
    CffSpec two;
    two.charstrings = {mv(1, 1).b};
    Bytes g = cfftest::cff_table(two);
    // The Top DICT INDEX starts after the header (4) and the Name INDEX (12).
    ASSERT_EQ(g[16], 0);
    // The code below relies on a count of exactly 1, stored high byte first, because it replaces
    // the INDEX by fixed distances.
    ASSERT_EQ(g[17], 1);
    // The INDEX is a 2-byte count, a 1-byte offSize and two 4-byte offsets, so the second offset
    // is at 16 + 3 + 4. Offsets in an INDEX start from 1, hence the length is that offset less 1,
    // and the data begins at 16 + 3 + 8.
    const u32 len = cfftest::rd32(g, 16 + 3 + 4) - 1;
    Bytes top(g.begin() + 16 + 3 + 8, g.begin() + 16 + 3 + 8 + len);
    const Bytes tops = cfftest::index_of({top, top}, false);
    // Removes the old INDEX whole, 11 bytes of head and len of data, before the new one goes in at
    // the same place.
    g.erase(g.begin() + 16, g.begin() + 16 + 3 + 8 + len);
    g.insert(g.begin() + 16, tops.begin(), tops.end());
    EXPECT_EQ(cff_open(g.data(), (u32)g.size(), false, &f), CFF_ERR_UNSUPPORTED);
}

// FDSelect formats 0, 3 and 4 give each glyph its font DICT, and with it its
// local subroutines.
TEST_F(CffCrafted, FdSelectChoosesTheFontDict)
{
    // A CFF2 table of three glyphs and two font DICTs built by hand: glyph
    // g calls local subroutine 0 of its font DICT, which moves to (fd + 1, 0).
    for (int format : {0, 3, 4, 5}) {
        using cfftest::dict_int5;
        using cfftest::dict_op;
        using cfftest::index_of;
        // All three glyphs share these bytes, so any difference in what they draw comes from the
        // font DICT chosen for them.
        const Bytes call = Cs().n(-107).op(CALLSUBR).b;
        const Bytes chars = index_of({call, call, call}, true);
        const Bytes gsub = index_of({}, true);
        Bytes fdsel;
        // fd of glyphs 0, 1, 2: 1, 0, 1
        if (format == 0) fdsel = {0, 1, 0, 1};
        if (format == 5) fdsel = {0, 1, 0, 2}; // format 0 again, glyph 2 naming a third font DICT
        if (format == 3) fdsel = {3, 0, 3, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0, 3};
        if (format == 4)
            fdsel = {4, 0, 0, 0, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 3};
        // The two subroutines move to x 1 and x 2, so the drawn x is the font DICT's number plus
        // 1.
        const Bytes subr0 = index_of({mv(1, 0).b}, true), subr1 = index_of({mv(2, 0).b}, true);
        // The length is known before the DICT is written because dict_int5 always takes 5 bytes: 6
        // with a one-byte operator, 7 with a two-byte one. Offsets can therefore be worked out
        // first and filled in afterwards.
        const u32 top_len = 6 + 7 + 7;
        // The charstrings follow the 5-byte header, the Top DICT and the global subroutines. Each
        // offset below adds the size of the part before it, so these sums and the order of joining
        // must change together.
        const u32 chars_at = 5 + top_len + (u32)gsub.size();
        const u32 fdsel_at = chars_at + (u32)chars.size();
        const u32 fdarray_at = fdsel_at + (u32)fdsel.size();
        // Each Private DICT: Subrs at 6 (its own size).
        Bytes priv;
        // Subrs counts from its own Private DICT, so the same 6 bytes serve for both font DICTs,
        // each with its subroutines right after it.
        dict_int5(priv, 6);
        dict_op(priv, 19);
        Bytes fd0, fd1;
        // The font DICTs hold offsets that depend on this size, so it is measured with blank ones
        // of the same length: two 5-byte numbers and one operator byte make 11.
        const u32 fdarray_size = (u32)index_of({Bytes(11), Bytes(11)}, true).size();
        const u32 priv0 = fdarray_at + fdarray_size, priv1 = priv0 + 6 + (u32)subr0.size();
        // The Private operator, 18, takes the size first and then the offset from the start of the
        // table.
        dict_int5(fd0, 6), dict_int5(fd0, (i32)priv0), dict_op(fd0, 18);
        dict_int5(fd1, 6), dict_int5(fd1, (i32)priv1), dict_op(fd1, 18);
        Bytes top;
        dict_int5(top, (i32)chars_at), dict_op(top, 17);
        dict_int5(top, (i32)fdarray_at), dict_op(top, 0x0C00 + 36);
        dict_int5(top, (i32)fdsel_at), dict_op(top, 0x0C00 + 37);
        // The header's last two bytes are the length of the Top DICT, high byte first; at 20 bytes
        // it fits the low one.
        Bytes t = {2, 0, 5, 0, (u8)top.size()};
        const Bytes fdarray = index_of({fd0, fd1}, true);
        // Must follow the order assumed by the offsets above. The Private DICT appears twice,
        // before each INDEX of local subroutines.
        for (const Bytes* part :
             std::initializer_list<const Bytes*>{&top, &gsub, &chars, &fdsel, &fdarray, &priv, &subr0, &priv, &subr1})
            t.insert(t.end(), part->begin(), part->end());
        CffFont* f = nullptr;
        ASSERT_EQ(cff_open(t.data(), (u32)t.size(), true, &f), 0u) << format;
        EXPECT_EQ(cff_font_dict_count(f), 2u);
        const u16 want[3] = {1, 0, 1};
        for (u32 g = 0; g < 3; g++) {
            u32 off, len;
            // Starts at a number that no case expects, so a call that left fd unwritten would not
            // pass by chance.
            u16 fd = 99;
            // Finding a glyph works even when its font DICT does not exist: for glyph 2 of case 5
            // it reports fd 2, and only drawing is refused.
            ASSERT_EQ(cff_glyph_location(f, g, &off, &len, &fd), 0u);
            if (format != 5 || g != 2) {
                EXPECT_EQ(fd, want[g]) << "format " << format << " glyph " << g;
            }
            EXPECT_EQ(len, (u32)call.size());
            // The offset counts from the start of the table, and the bytes found there have to be
            // the charstring itself, without any INDEX data.
            EXPECT_EQ(memcmp(t.data() + off, call.data(), len), 0);
            GlyphOutline out = {};
            if (format == 5 && g == 2) {
                EXPECT_EQ(fd, 2);
                EXPECT_EQ(cff_glyph_outline(f, g, &out, scratch_.data(), (u32)scratch_.size(), nullptr),
                          CFF_ERR_CORRUPT);
                continue;
            }
            // The bounds are optional, and null is passed here for a glyph that does draw.
            ASSERT_EQ(cff_glyph_outline(f, g, &out, scratch_.data(), (u32)scratch_.size(), nullptr), 0u);
            ASSERT_EQ(out.point_count, 1);
            const GlyphPointCubic* p = static_cast<const GlyphPointCubic*>(out.points);
            const float x = p[0].x; // a packed field binds no reference
            EXPECT_EQ(x, want[g] + 1.0f) << format;
        }
        cff_close(&f);
    }
}

} // namespace
