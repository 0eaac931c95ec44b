/*
 * Checks how the segments between stroke samples are turned into evenly spaced dabs: along
 * straight lines, along the arc of an elliptical ruler, and along a curve fitted through the
 * samples. A step reads the new sample from ring[0] and the previous one from ring[1], and its
 * caller shifts the ring afterwards. Spacing state left in the copy's shape carries over from one
 * segment to the next. Some tests replace the emit or walk hook with a recorder that keeps its log
 * in static storage, cleared when the next such stroke is set up; the others collect real dabs
 * from the pool, which they initialise first.
 */
#include <gtest/gtest.h>

#include "brush/segment.h"
#include "brush/tests/support/strokefix.h"
#include "raster/angle.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Records each dab the walk asks for, with a fixed spacing step.
struct Recorder {
    // Static because the hook is a plain function pointer with no room for an object. Only one
    // recording stroke can therefore be in use at a time.
    static std::vector<StrokeSample> dabs;
    static double step;
    static void emit(BrushStroke*, StrokeCopy*, DabShapeState* st, DabList*, const StrokeSample* s)
    {
        dabs.push_back(*s);
        // The emitter tells the walk how far away the next dab is, so it has to set the step on
        // every dab. Here the answer is constant.
        st->spacing_step = step;
    }
};
std::vector<StrokeSample> Recorder::dabs;
double Recorder::step;

struct WalkStroke : TestStroke {
    explicit WalkStroke(double step) : TestStroke(10.0)
    {
        Recorder::dabs.clear();
        Recorder::step = step;
        stroke.dab_emit = Recorder::emit;
        // Starts the shape with the same step that emit later repeats, so the spacing is uniform
        // from the beginning.
        copy()->shape.spacing_step = step;
    }
    // One step of the stroke to (x, y) as the step loop runs it.
    void to(const StrokeSample& s)
    {
        // The shift after the hook runs from the oldest entry: copying ring[0] into ring[1] first
        // would lose the previous sample before ring[2] received it.
        StrokeCopy* c = copy();
        c->ring[0] = s;
        c->step_hook(&stroke, c);
        c->ring[2] = c->ring[1];
        c->ring[1] = c->ring[0];
    }
    // Fills the whole history with one sample and emits nothing. The first dab appears only when
    // to() walks a segment away from it.
    void start(const StrokeSample& s)
    {
        StrokeCopy* c = copy();
        c->ring[0] = c->ring[1] = c->ring[2] = c->last_emitted = s;
    }
};

} // namespace

TEST(SpacingWalk, ShortSegmentCarriesItsRemainder)
{
    WalkStroke w(1.0);
    w.start(test_sample(0, 0));
    w.to(test_sample(0.5, 0));
    // With nothing carried in, the first dab sits on the start of the segment. The next would be
    // due at 1.0, beyond the end at 0.5, so half a step is left to carry.
    ASSERT_EQ(Recorder::dabs.size(), 1u);
    EXPECT_EQ(Recorder::dabs[0].x, 0.0);
    EXPECT_DOUBLE_EQ(w.copy()->shape.spacing_remainder, 0.5);
    EXPECT_DOUBLE_EQ(w.copy()->shape.segment_length, 0.5);
    // The next dab falls 0.5 into the next segment.
    w.to(test_sample(1.5, 0));
    ASSERT_EQ(Recorder::dabs.size(), 2u);
    EXPECT_DOUBLE_EQ(Recorder::dabs[1].x, 1.0);
}

TEST(SpacingWalk, StepNeverBelowOneSixteenthAndPensStartClose)
{
    {
        WalkStroke w(0.001);
        w.start(test_sample(0, 0));
        w.to(test_sample(1, 0));
        // A step of 0.001 is raised to 1/16, which gives 16 gaps and 17 dabs. As 1/16 is exact in
        // binary, the last dab lands on the end point and isn't lost to rounding.
        EXPECT_EQ(Recorder::dabs.size(), 17u); // 0, 1/16, ... 1
    }
    {
        // The short first gap needs both a pen source and the first-segment flag. Dabs fall at 0,
        // 0.2, 2.2 and 4.2; only the first gap is shortened, and the walk then clears the flag.
        WalkStroke w(2.0);
        w.stroke.pen_source = 1;
        w.copy()->first_segment = 1;
        w.start(test_sample(0, 0));
        w.to(test_sample(5, 0));
        ASSERT_EQ(Recorder::dabs.size(), 4u);
        EXPECT_DOUBLE_EQ(Recorder::dabs[1].x, 0.2); // a tenth of the step
        EXPECT_DOUBLE_EQ(Recorder::dabs[2].x, 2.2);
        EXPECT_FALSE(w.copy()->first_segment);
    }
    {
        // The mouse keeps the whole step.
        WalkStroke w(2.0);
        w.copy()->first_segment = 1;
        w.start(test_sample(0, 0));
        w.to(test_sample(5, 0));
        // Dabs at 0, 2 and 4, one fewer than the pen's four.
        ASSERT_EQ(Recorder::dabs.size(), 3u);
        EXPECT_DOUBLE_EQ(Recorder::dabs[1].x, 2.0);
    }
}

TEST(SpacingWalk, InterpolatesFactorsAndTurnsAnglesTheShortWay)
{
    WalkStroke w(1.0);
    StrokeSample a = test_sample(0, 0, 0.2), b = test_sample(4, 0, 0.6);
    a.azimuth = 3.0;
    b.azimuth = -3.0; // 0.283 the short way round, through pi
    w.start(a);
    w.to(b);
    ASSERT_EQ(Recorder::dabs.size(), 5u);
    // Dab 2 lies at x = 2, halfway along. Its azimuth is 3 + 0.283 / 2, which is pi; a plain
    // average of 3 and -3 would give 0, the opposite direction.
    EXPECT_NEAR(Recorder::dabs[2].size, 0.4, 1e-12);
    EXPECT_NEAR(Recorder::dabs[2].azimuth, 3.0 + (2 * std::numbers::pi - 6.0) / 2, 1e-12);
    EXPECT_TRUE(w.copy()->last_emitted.x == 4.0);
}

TEST(SpacingWalk, DirectionFollowingBrushesSkipStillSegmentsAndCarryTheDirection)
{
    WalkStroke w(1.0);
    w.stroke.gate_enabled = 1;
    w.start(test_sample(2, 2));
    w.copy()->last_emitted.x = -1; // must stay: the walk did not run
    w.to(test_sample(2, 2));
    EXPECT_TRUE(Recorder::dabs.empty());
    EXPECT_EQ(w.copy()->last_emitted.x, -1);
    w.to(test_sample(2, 5));
    ASSERT_FALSE(Recorder::dabs.empty());
    // The walk stores the segment's direction in spare: straight along +y is pi/2.
    EXPECT_NEAR(Recorder::dabs[0].spare, std::numbers::pi / 2, 1e-12);
}

// On a straight line the dabs do not depend on how the pen samples split it.
TEST(SpacingWalk, SplittingAStraightSegmentPlacesTheSameDabs)
{
    dab_pool_init();
    // The fixed seed makes each run use the same segments, so a failing round can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        std::uniform_real_distribution<double> coord(-200, 200), press(0.1, 1.0), cut(0.0, 1.0);
        const StrokeSample a = test_sample(coord(rng), coord(rng), press(rng));
        const StrokeSample b = test_sample(coord(rng), coord(rng), press(rng));
        const double size = 2.0 + 30.0 * cut(rng);
        std::vector<double> cuts;
        for (int i = 0; i < 12; i++) cuts.push_back(cut(rng));
        // 0 takes part in the sort and ends up first. 1 is appended after it and stays last,
        // because the random cuts are below 1. That gives 13 pieces running exactly from a to b.
        cuts.push_back(0.0);
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(1.0);

        // These strokes keep their normal emitter instead of Recorder, so the dabs go to each
        // copy's pending list and are compared from there.
        TestStroke whole(size), split(size);
        for (TestStroke* t : {&whole, &split}) {
            StrokeCopy* c = t->copy();
            c->ring[1] = c->last_emitted = a;
            c->first_segment = 1;
        }
        whole.copy()->ring[0] = b;
        step_straight(&whole.stroke, whole.copy());
        StrokeCopy* c = split.copy();
        StrokeSample delta;
        segment_delta(&a, &b, &delta);
        // Starts at 1 because cuts[0] is the point a, which ring[1] already holds.
        for (size_t i = 1; i < cuts.size(); i++) {
            // Each point is interpolated from a over the full delta, not from the previous cut, so
            // rounding doesn't build up and the pieces stay on one line.
            sample_lerp(&a, &delta, cuts[i], &c->ring[0]);
            step_straight(&split.stroke, c);
            c->ring[1] = c->ring[0];
        }
        const std::vector<Vec2> p = pending_centres(whole.copy()), q = pending_centres(c);
        ASSERT_EQ(p.size(), q.size());
        ASSERT_GT(p.size(), 2u);
        for (size_t i = 0; i < p.size(); i++) {
            EXPECT_NEAR(p[i].x, q[i].x, 1e-3);
            EXPECT_NEAR(p[i].y, q[i].y, 1e-3);
        }
        // Equal remainders mean that a following segment would also get the same dabs, however
        // this one was split.
        EXPECT_NEAR(whole.copy()->shape.spacing_remainder, c->shape.spacing_remainder, 1e-6);
    }
}

namespace {

// Stands in for the walk and logs each chord by its larger coordinate difference, the measure the
// limit of 2 applies to. A chord of (1.5, -1.9) is logged as 1.9 although it is about 2.42 long;
// the length passed in must still be the true one.
struct ChordLog {
    static std::vector<double> chords;
    static bool walk(BrushStroke*, StrokeCopy*, const StrokeSample* from, const StrokeSample* to,
                     const StrokeSample*, double length, double extra)
    {
        chords.push_back(fmax(fabs(to->x - from->x), fabs(to->y - from->y)));
        EXPECT_EQ(to->spare, extra);
        EXPECT_NEAR(length, hypot(to->x - from->x, to->y - from->y), 1e-9);
        return true;
    }
};
std::vector<double> ChordLog::chords;

// Sets up a stroke along an ellipse that is shifted and turned twice: by its own centre and axis
// inside the ruler's frame, then by the frame on the canvas. A mix-up of the two coordinate
// systems would therefore show in the end points.
void ellipse_stroke(TestStroke* t, double major, double minor, double a0, double a1)
{
    BrushStroke* s = &t->stroke;
    s->ruler_present = 1;
    RulerEllipse* e = &s->ruler_ellipse;
    e->frame = {300, 200, cos(0.3), sin(0.3)};
    e->cx = 12;
    e->cy = -4;
    e->ax = cos(0.8);
    e->ay = sin(0.8);
    e->major = major;
    e->minor = minor;
    e->valid = 1;
    StrokeCopy* c = t->copy();
    c->walk_hook = ChordLog::walk;
    c->step_hook = step_canvas_ruler;
    Vec2 local, p;
    ruler_ellipse_point(&local, e, a0);
    ruler_frame_from_local(&p, &e->frame, &local);
    c->ring[2] = c->ring[1] = c->last_emitted = test_sample(p.x, p.y, 0.3);
    // On an elliptical ruler spare holds the sample's parameter on the ellipse, and the arc runs
    // between the parameters of ring[1] and ring[0].
    c->ring[1].spare = c->ring[2].spare = a0;
    // The position (0, 0) is deliberately not on the ellipse. The step has to find the end from
    // the parameter a1, and the callers check that it arrives there.
    c->ring[0] = test_sample(0, 0, 0.9);
    c->ring[0].spare = a1;
    ChordLog::chords.clear();
}

} // namespace

TEST(CanvasRulerStep, EllipseArcsAreWalkedInShortChords)
{
    struct Case {
        double major, minor, a0, a1;
    } cases[] = {{500, 200, 0.1, 2.9}, {40, 39, -3.0, 3.0}, {5000, 3000, 0.0, 3.1}, {3, 2, 0.0, 0.001}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.major);
        TestStroke t(5.0);
        ellipse_stroke(&t, k.major, k.minor, k.a0, k.a1);
        step_canvas_ruler(&t.stroke, t.copy());
        ASSERT_GE(ChordLog::chords.size(), 2u); // the first call always splits
        for (double c : ChordLog::chords) EXPECT_LE(c, 2.0 + 1e-9);
        // The walk ends on the ellipse point of the end parameter, with the
        // end's pressure factors.
        Vec2 local, end;
        ruler_ellipse_point(&local, &t.stroke.ruler_ellipse, k.a1);
        ruler_frame_from_local(&end, &t.stroke.ruler_ellipse.frame, &local);
        EXPECT_NEAR(t.copy()->last_emitted.x, end.x, 1e-9);
        EXPECT_NEAR(t.copy()->last_emitted.y, end.y, 1e-9);
        EXPECT_NEAR(t.copy()->last_emitted.size, 0.9, 1e-12);
        // For an arc, segment_length is the parameter sweep in degrees, not a distance: 0.1 to 2.9
        // gives 2.8 x 180 / pi, about 160.4.
        EXPECT_NEAR(t.copy()->shape.segment_length, fabs(angle_diff(k.a0, k.a1)) * 180 / std::numbers::pi, 1e-9);
    }
}

// The snap gives parameters in [0, 2 pi): a stroke crossing parameter 0
// has samples on both sides of the wrap, and the walk between them takes
// the short arc through 0, not the long way round the ellipse.
TEST(CanvasRulerStep, ArcsAcrossTheParameterWrapTakeTheShortWay)
{
    const double two_pi = 2 * std::numbers::pi;
    struct Case {
        double a0, a1;
    } cases[] = {{6.2, 0.1}, {0.05, 6.25}, {two_pi - 1e-9, 1e-9}, {3.0, 3.3}, {0.0, 3.1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.a0 << " to " << k.a1);
        TestStroke t(5.0);
        ellipse_stroke(&t, 300, 120, k.a0, k.a1);
        const Vec2 start = {t.copy()->last_emitted.x, t.copy()->last_emitted.y};
        double walked = 0;
        Vec2 at = start;
        // A lambda that captures can't become a plain function pointer, so the hook reaches the
        // local list through this static. It is pointed at a new list for each case, before the
        // step runs.
        static std::vector<Vec2>* ends;
        std::vector<Vec2> list;
        ends = &list;
        t.copy()->walk_hook = [](BrushStroke*, StrokeCopy*, const StrokeSample*, const StrokeSample* to,
                                 const StrokeSample*, double, double) {
            ends->push_back({to->x, to->y});
            return true;
        };
        step_canvas_ruler(&t.stroke, t.copy());
        for (const Vec2& e : list) {
            walked += hypot(e.x - at.x, e.y - at.y);
            at = e;
        }
        // The short arc's length, summed in fine steps.
        const double sweep = angle_diff(k.a0, k.a1);
        double arc = 0;
        Vec2 prev = start;
        for (int i = 1; i <= 20000; i++) {
            Vec2 local, p;
            ruler_ellipse_point(&local, &t.stroke.ruler_ellipse, k.a0 + sweep * i / 20000);
            ruler_frame_from_local(&p, &t.stroke.ruler_ellipse.frame, &local);
            arc += hypot(p.x - prev.x, p.y - prev.y);
            prev = p;
        }
        // Chords cut slightly inside the curve, hence the relative tolerance. The constant part
        // covers the third case, whose arc is almost zero. A walk the long way round would miss by
        // far more than either.
        EXPECT_NEAR(walked, arc, 1e-3 * arc + 1e-6);
        EXPECT_LT(fabs(sweep), std::numbers::pi);
        EXPECT_NEAR(t.copy()->last_emitted.x, prev.x, 1e-9);
        EXPECT_NEAR(t.copy()->last_emitted.y, prev.y, 1e-9);
    }
}

TEST(CanvasRulerStep, SixteenLevelsAtMost)
{
    TestStroke t(5.0);
    ellipse_stroke(&t, 4e6, 4e6, 0.0, 3.0);
    step_canvas_ruler(&t.stroke, t.copy());
    // Sixteen halvings give 2^16 = 65536 chords. On an ellipse this large they are still longer
    // than 2, so the depth limit wins over the length limit and keeps the work bounded.
    EXPECT_EQ(ChordLog::chords.size(), 65536u);
    EXPECT_GT(ChordLog::chords[0], 2.0);
}

TEST(CanvasRulerStep, WithoutARulerItIsAStraightStep)
{
    WalkStroke w(1.0);
    w.copy()->step_hook = step_canvas_ruler;
    w.start(test_sample(0, 0));
    w.to(test_sample(3, 4));
    // The segment is 5 long (3-4-5), so a step of 1 gives dabs at distances 0 to 5.
    EXPECT_EQ(Recorder::dabs.size(), 6u);
    EXPECT_EQ(w.copy()->last_emitted.y, 4.0);
}

TEST(CanvasRulerStep, BristlesThatReverseRestartTheSpacing)
{
    WalkStroke w(1.0);
    w.stroke.form_category = FORM_BRISTLE;
    w.stroke.bristle_dir = 1;
    w.stroke.bristle_turn = 1;
    w.copy()->step_hook = step_canvas_ruler;
    w.start(test_sample(0, 0));
    w.to(test_sample(2.5, 0));
    EXPECT_FALSE(w.copy()->shape.turn);
    // The first segment put dabs at 0, 1 and 2 and left half a step over. Carried on, the next dab
    // would fall 0.5 into the way back; the reversal drops that remainder, so dab 3 starts at 2.5.
    w.to(test_sample(0.7, 0.1)); // back the way it came
    EXPECT_TRUE(w.copy()->shape.turn);
    // The first dab of the reversed segment sits on its start.
    EXPECT_DOUBLE_EQ(Recorder::dabs[3].x, 2.5);
}

namespace {

// Feeds samples through a copy as the stroke's step and end do, with the
// given step hook; returns the dab centres.
std::vector<Vec2> run_stroke(StepHook hook, const std::vector<StrokeSample>& samples, std::vector<double>* lagging)
{
    TestStroke t(4.0);
    StrokeCopy* c = t.copy();
    c->step_hook = hook;
    c->ring[2] = c->ring[1] = c->last_emitted = samples[0];
    c->ring[0] = samples[0];
    // The curve state is reset once the ring holds the first sample and before any step runs, so
    // nothing from earlier use enters the fit.
    curve_state_reset(c);
    for (size_t i = 1; i < samples.size(); i++) {
        c->ring[0] = samples[i];
        c->step_hook(&t.stroke, c);
        if (lagging) lagging->push_back(c->last_emitted.x);
        c->ring[2] = c->ring[1];
        c->ring[1] = c->ring[0];
    }
    // The last shift made ring[0] and ring[1] equal, so this step adds no movement. It gives a
    // hook that lags behind the chance to draw what it still holds, and makes the log as long as
    // the sample list.
    c->step_hook(&t.stroke, c); // the end step draws the last segment
    if (lagging) lagging->push_back(c->last_emitted.x);
    return pending_centres(c);
}

} // namespace

TEST(CurveFitStep, LagsOneSampleAndMatchesAStraightLine)
{
    dab_pool_init();
    std::vector<StrokeSample> line;
    for (double x : {0.0, 3.0, 7.0, 12.0, 20.0, 21.0}) line.push_back(test_sample(x, 5.0, 0.5 + x / 50));
    std::vector<double> lag;
    const std::vector<Vec2> curve = run_stroke(step_curve_fit, line, &lag);
    const std::vector<Vec2> straight = run_stroke(step_straight, line, nullptr);
    // Each step draws up to the previous sample; the end step the rest.
    ASSERT_EQ(lag.size(), line.size());
    // lag[i] is recorded after the step to sample i + 1, yet the drawing has only reached sample
    // i: still 0 after the step to 3, then 3 after the step to 7.
    for (size_t i = 0; i + 1 < lag.size(); i++) EXPECT_NEAR(lag[i], line[i].x, 1e-9) << i;
    EXPECT_NEAR(lag.back(), 21.0, 1e-9);
    // Collinear samples make the curve the line itself: the same dabs.
    ASSERT_EQ(curve.size(), straight.size());
    for (size_t i = 0; i < curve.size(); i++) {
        EXPECT_NEAR(curve[i].x, straight[i].x, 1e-3);
        EXPECT_NEAR(curve[i].y, 5.0, 1e-4);
    }
}

TEST(CurveFitStep, FollowsASmoothCurveThroughTheSamples)
{
    dab_pool_init();
    std::vector<StrokeSample> arc;
    // Samples every 0.25 radians on a radius of 60 are about 15 apart. A straight chord between
    // two of them runs up to 60 x (1 - cos 0.125), about 0.47, inside the circle, so the tolerance
    // of 0.3 below can't be met by joining samples with lines.
    for (int i = 0; i <= 12; i++) {
        const double a = i * 0.25;
        arc.push_back(test_sample(100 + 60 * cos(a), 100 + 60 * sin(a)));
    }
    const std::vector<Vec2> dabs = run_stroke(step_curve_fit, arc, nullptr);
    ASSERT_GT(dabs.size(), 50u);
    // Every dab lies close to the circle the samples were taken from, and
    // consecutive dabs are evenly spaced along it.
    for (const Vec2& d : dabs) EXPECT_NEAR(hypot(d.x - 100, d.y - 100), 60.0, 0.3);
    // Compares each gap with the next, starting at the second gap. All samples have the same
    // pressure, so the spacing has no reason to vary, even where one fitted segment meets the
    // next.
    for (size_t i = 2; i + 1 < dabs.size(); i++) {
        const double a = hypot(dabs[i].x - dabs[i - 1].x, dabs[i].y - dabs[i - 1].y);
        const double b = hypot(dabs[i + 1].x - dabs[i].x, dabs[i + 1].y - dabs[i].y);
        EXPECT_NEAR(a, b, 0.1);
    }
}
