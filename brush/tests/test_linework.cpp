/*
 * Tests how an ink pen stroke is recorded as points while its dabs are laid. The real recorder
 * functions run against fake hooks installed in the global brush_linework_hooks, so each point and
 * preview call lands in a FakeRecorder the test can read. A stroke is prepared by hand through its
 * sample ring, linework_recorder_start stores the first point and sets the origin, and then a step
 * function walks to ring[0] and records points relative to that origin. The cases cover the start,
 * straight segments, a recorder that refuses, and an ellipse ruler.
 */
#include <gtest/gtest.h>

#include "brush/linework.h"
#include "brush/tests/support/passfix.h"
#include "foundation/err.h"

#include <cmath>

namespace {

struct Point {
    double x, y, width, density, zero, extra;
};

// A recorder that keeps its points, refusing once `refuse_at` points exist.
struct FakeRecorder {
    std::vector<Point> points;
    size_t refuse_at = 1000000;
    std::vector<double> lengths, turns;
};

// The return value is the recorder's answer: null means the point was refused, which the walk must
// turn into ErrAbort. The check comes before the push, so refuse_at is exactly the number of
// points that can be stored.
void* fake_add(void* r, double x, double y, double w, double d, double z, double e)
{
    FakeRecorder* f = (FakeRecorder*)r;
    if (f->points.size() >= f->refuse_at) return nullptr;
    f->points.push_back({x, y, w, d, z, e});
    return &f->points.back();
}

// Keeps only the first and last numbers of the preview call, the segment length and the turn; the
// two between them are dropped.
void fake_preview(void* r, double length, double, double, double turn)
{
    FakeRecorder* f = (FakeRecorder*)r;
    f->lengths.push_back(length);
    f->turns.push_back(turn);
}

// The hooks are global, so the destructor empties them even when a failed ASSERT leaves the test
// early, and later tests don't inherit the fakes.
struct HookScope {
    HookScope() { brush_linework_hooks = {fake_add, fake_preview}; }
    ~HookScope() { brush_linework_hooks = {}; }
};

// Puts the stroke in the state a pen has after two samples: ring[1] is the earlier one, ring[0]
// the newer. Pass a null recorder for a stroke that should only place dabs.
void pen_stroke(TestStroke& t, FakeRecorder* rec)
{
    BrushStroke* s = &t.stroke;
    s->tool_kind = s->effective_kind = KIND_INK_PEN;
    s->linework_recorder = rec;
    StrokeCopy* c = t.copy();
    c->shape.min_size = 0.25;
    c->walk_hook = walk_linework;
    c->ring[1] = test_sample(10.0, 5.0, 0.2);
    c->ring[1].spare = 0.3;
    c->ring[0] = test_sample(12.0, 7.0, 0.5);
    c->ring[0].density = 0.6;
    c->last_emitted = c->ring[1];
}

} // namespace

TEST(LineworkRecorder, StartsAtCopyZeroWithItsWidthAndSymmetry)
{
    EngineScope e;
    HookScope h;
    FakeRecorder rec;
    TestStroke t(8.0);
    pen_stroke(t, &rec);
    BrushStroke* s = &t.stroke;
    s->symmetric = 1;
    s->sym_cx = 100.0;
    s->sym_cy = 50.0;
    s->sym_angle = 0.25;
    s->sym_divisions = 6;
    s->sym_line = 1;
    linework_recorder_start(s, t.copy());
    EXPECT_EQ(s->linework_origin_x, 12.0);
    EXPECT_EQ(s->linework_origin_y, 7.0);
    ASSERT_EQ(rec.points.size(), 1u);
    const Point& p = rec.points[0];
    EXPECT_EQ(p.x, 0.0);
    EXPECT_EQ(p.y, 0.0);
    // With min_size 0.25 and a size factor of 0.5 this gives 0.625.
    EXPECT_DOUBLE_EQ(p.width, 0.25 + 0.75 * 0.5); // m + (1 - m) x size factor
    EXPECT_DOUBLE_EQ(p.density, 0.6);
    EXPECT_EQ(p.zero, 0.0);
    EXPECT_EQ(p.extra, 0.3); // ring[1]'s spare value
    EXPECT_EQ(s->linework_snapshot.cx, 100.0);
    EXPECT_EQ(s->linework_snapshot.cy, 50.0);
    EXPECT_EQ(s->linework_snapshot.angle, 0.25);
    EXPECT_EQ(s->linework_snapshot.divisions, 6);
    EXPECT_EQ(s->linework_snapshot.line, 1);
    EXPECT_EQ(s->linework_snapshot.symmetric, 1);
    // Without symmetry no snapshot is taken.
    TestStroke u(8.0);
    pen_stroke(u, &rec);
    linework_recorder_start(&u.stroke, u.copy());
    EXPECT_EQ(u.stroke.linework_snapshot.symmetric, 0);
}

TEST(LineworkWalk, RecordsEachSegmentEndAndPlacesTheDabsOfTheSpacingWalk)
{
    EngineScope e;
    HookScope h;
    FakeRecorder rec;
    TestStroke t(8.0), plain(8.0);
    pen_stroke(t, &rec);
    pen_stroke(plain, nullptr);
    // Swapping only the walk leaves both strokes with the same samples and shape, so a difference
    // in dabs can only come from the recording.
    plain.copy()->walk_hook = walk_spacing;
    linework_recorder_start(&t.stroke, t.copy());
    const StrokeSample path[] = {test_sample(20.0, 9.0, 0.8), test_sample(20.0, 30.0, 1.0), test_sample(5.0, 30.0, 0.4)};
    for (TestStroke* x : {&t, &plain}) {
        StrokeCopy* c = x->copy();
        // The path starts at ring[0], (12, 7), which is also the recording origin.
        c->ring[1] = c->ring[0];
        for (const StrokeSample& p : path) {
            c->ring[0] = p;
            step_straight(&x->stroke, c);
            c->ring[1] = c->ring[0];
        }
    }
    // The first point, then every segment's end relative to the origin (12, 7).
    ASSERT_EQ(rec.points.size(), 4u);
    for (int i = 0; i < 3; i++) {
        const Point& p = rec.points[i + 1];
        EXPECT_EQ(p.x, path[i].x - 12.0) << i;
        EXPECT_EQ(p.y, path[i].y - 7.0) << i;
        EXPECT_DOUBLE_EQ(p.width, 0.25 + 0.75 * path[i].size) << i;
        EXPECT_DOUBLE_EQ(p.density, path[i].density) << i;
        EXPECT_EQ(p.extra, 0.0) << i; // straight segments carry no angle
    }
    // The live preview point follows with the segment lengths.
    ASSERT_EQ(rec.lengths.size(), 3u);
    // From (12, 7) to (20, 9) is 8 across and 2 down; the next two segments run straight along one
    // axis.
    EXPECT_DOUBLE_EQ(rec.lengths[0], std::hypot(8.0, 2.0));
    EXPECT_DOUBLE_EQ(rec.lengths[1], 21.0);
    EXPECT_DOUBLE_EQ(rec.lengths[2], 15.0);
    EXPECT_DOUBLE_EQ(rec.turns[0], -0.3); // from ring[1]'s angle to 0
    EXPECT_EQ(rec.turns[1], 0.0);
    // The dabs are those of the plain spacing walk.
    const std::vector<Vec2> a = pending_centres(t.copy()), b = pending_centres(plain.copy());
    // Guards against the comparison below passing on two empty or nearly empty lists.
    ASSERT_GT(a.size(), 10u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].x, b[i].x) << i;
        EXPECT_EQ(a[i].y, b[i].y) << i;
    }
}

TEST(LineworkWalk, ARefusingRecorderAbortsTheStroke)
{
    EngineScope e;
    HookScope h;
    FakeRecorder rec;
    rec.refuse_at = 0;
    TestStroke t(8.0);
    pen_stroke(t, &rec);
    EXPECT_THROW(linework_recorder_start(&t.stroke, t.copy()), ErrAbort);
    // The refused start stored nothing, so a limit of 1 lets this start succeed and makes the
    // first point of the walk the one refused.
    rec.refuse_at = 1;
    linework_recorder_start(&t.stroke, t.copy());
    EXPECT_THROW(step_straight(&t.stroke, t.copy()), ErrAbort);
    EXPECT_EQ(t.copy()->pending.count, 0); // nothing painted past the refusal
}

TEST(LineworkWalk, AlongAnEllipseRulerEveryChordEndIsRecordedWithItsParameter)
{
    EngineScope e;
    HookScope h;
    FakeRecorder rec;
    TestStroke t(4.0);
    pen_stroke(t, &rec);
    BrushStroke* s = &t.stroke;
    s->ruler_present = 1;
    RulerEllipse* el = &s->ruler_ellipse;
    el->frame = {300, 200, 1.0, 0.0};
    el->ax = 1.0;
    el->major = 60.0;
    el->minor = 40.0;
    el->valid = 1;
    StrokeCopy* c = t.copy();
    const double a0 = 0.2, a1 = 1.4;
    Vec2 local, p, q;
    ruler_ellipse_point(&local, el, a0);
    ruler_frame_from_local(&p, &el->frame, &local);
    // The stroke begins on the ellipse at parameter a0, and spare carries that parameter alongside
    // the position.
    c->ring[2] = c->ring[1] = c->last_emitted = test_sample(p.x, p.y, 0.5);
    c->ring[1].spare = c->ring[2].spare = a0;
    c->ring[0] = test_sample(0, 0, 0.5);
    c->ring[0].spare = a1;
    c->ring[0].x = p.x; // the origin is where the pen went down
    c->ring[0].y = p.y;
    linework_recorder_start(s, c);
    // With its position wiped, the target sample is described by its parameter alone; the end
    // point checked below must therefore be computed from a1 and the ellipse.
    c->ring[0].x = c->ring[0].y = 0.0;
    step_canvas_ruler(s, c);
    ASSERT_GT(rec.points.size(), 10u);
    // Parameters rise chord by chord to the end parameter; chords stay short.
    for (size_t i = 2; i < rec.points.size(); i++) {
        EXPECT_GT(rec.points[i].extra, rec.points[i - 1].extra) << i;
        EXPECT_LE(std::hypot(rec.points[i].x - rec.points[i - 1].x, rec.points[i].y - rec.points[i - 1].y), 2.0 * 1.4143);
    }
    EXPECT_DOUBLE_EQ(rec.points.back().extra, a1);
    ruler_ellipse_point(&local, el, a1);
    ruler_frame_from_local(&q, &el->frame, &local);
    EXPECT_NEAR(rec.points.back().x, q.x - p.x, 1e-9);
    EXPECT_NEAR(rec.points.back().y, q.y - p.y, 1e-9);
}
