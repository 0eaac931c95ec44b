/*
 * Checks how one stroke is repeated as turned and mirrored copies about a symmetry centre, from
 * the number of copies to the dabs each copy receives. Most tests give the stroke a frame (centre
 * and ruler angle), fill a transform for one copy index, and map a point or angle through both
 * together. The frame and the transform must be given the same ruler angle, because the mapping
 * combines them. The replication test goes one step further: dabs are emitted into copy 0 and
 * cloned from there into copy 1.
 */
#include <gtest/gtest.h>

#include "brush/copy.h"
#include "brush/tests/support/strokefix.h"
#include "document/layer.h"
#include "raster/angle.h"
#include "document/ruler_guide.h"

#include <cmath>
#include <numbers>

namespace {

const double kPi = std::numbers::pi;

// Stores the cosine and sine of the negated angle, the turn that brings the ruler's axis onto the
// x axis. The copy's transform contains the ruler angle again, so the two cancel and copy 0 leaves
// a point where it was. A different angle in either place would turn every copy by the difference.
void set_frame(BrushStroke* s, double cx, double cy, double angle)
{
    s->symmetric = 1;
    s->sym_cx = cx;
    s->sym_cy = cy;
    s->sym_c0 = cos(-angle);
    s->sym_s0 = sin(-angle);
}

// Takes the point by value because copy_map_point writes its result in place; the caller's point
// stays as it was for the comparisons.
Vec2 mapped(const BrushStroke* s, const CopyTransform* t, Vec2 p)
{
    copy_map_point(s, t, &p);
    return p;
}

} // namespace

TEST(CopyCount, DivisionsDoubledByLineSymmetryAtMostForty)
{
    EXPECT_EQ(stroke_copy_count(6, false), 6u);
    EXPECT_EQ(stroke_copy_count(6, true), 12u);
    EXPECT_EQ(stroke_copy_count(12, true), 24u);
    EXPECT_EQ(stroke_copy_count(20, true), 40u);
    // Doubling comes before the limit: 25 divisions make 50 copies, cut to 40.
    EXPECT_EQ(stroke_copy_count(25, true), 40u);
    EXPECT_EQ(stroke_copy_count(1000, false), 40u);
    // Zero or negative divisions count as one, so -7 with line symmetry still gives a pair.
    EXPECT_EQ(stroke_copy_count(0, false), 1u);
    EXPECT_EQ(stroke_copy_count(-7, true), 2u);
}

TEST(CopyTransform, RotationsWithoutLineSymmetry)
{
    TestStroke t(10.0);
    const double ruler = 0.3;
    set_frame(&t.stroke, 100, 50, ruler);
    const Vec2 p = {130, 50};
    for (u32 i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        CopyTransform tr;
        copy_transform_set(&tr, 6, i, ruler, false);
        EXPECT_FALSE(tr.mirror);
        EXPECT_EQ(tr.scale, 1.0);
        // Copy i turns the point about the centre by i x 60 degrees.
        const Vec2 q = mapped(&t.stroke, &tr, p);
        const double a = i * kPi / 3;
        EXPECT_NEAR(q.x, 100 + 30 * cos(a), 1e-9);
        EXPECT_NEAR(q.y, 50 + 30 * sin(a), 1e-9);
        EXPECT_NEAR(hypot(q.x - 100, q.y - 50), 30, 1e-9);
    }
}

TEST(CopyTransform, LineSymmetryPairsRotationsWithMirrors)
{
    TestStroke t(10.0);
    const double ruler = 0.4;
    set_frame(&t.stroke, -20, 35, ruler);
    const u32 n = stroke_copy_count(6, true);
    // Must stop the test on failure: the loop below fills a fixed array of 12, and a larger count
    // would write past its end.
    ASSERT_EQ(n, 12u);
    CopyTransform tr[12];
    for (u32 i = 0; i < n; i++) copy_transform_set(&tr[i], n, i, ruler, true);
    const Vec2 p = {3.5, 71.25};
    // Copy 0 is the identity, copy 11 its mirror image (same rotation).
    const Vec2 q0 = mapped(&t.stroke, &tr[0], p);
    EXPECT_NEAR(q0.x, p.x, 1e-9);
    EXPECT_NEAR(q0.y, p.y, 1e-9);
    EXPECT_FALSE(tr[0].mirror);
    EXPECT_TRUE(tr[11].mirror);
    EXPECT_EQ(tr[11].cos, tr[0].cos);
    EXPECT_EQ(tr[11].sin, tr[0].sin);
    // The mirror reflects across the line through the centre perpendicular to
    // the ruler's axis: the distance to the centre is kept, the point differs,
    // and mirroring twice gives the point back.
    const Vec2 q11 = mapped(&t.stroke, &tr[11], p);
    EXPECT_NEAR(hypot(q11.x + 20, q11.y - 35), hypot(p.x + 20, p.y - 35), 1e-9);
    // An unmirrored point would also pass the distance and the mirror-twice checks, so this one
    // proves that the point really moves.
    EXPECT_GT(hypot(q11.x - p.x, q11.y - p.y), 1.0);
    const Vec2 back = mapped(&t.stroke, &tr[11], q11);
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
    // Pairs (1, 2), (3, 4), ... share a rotation, the odd one mirrored.
    for (u32 i = 1; i + 1 < n; i += 2) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(tr[i].mirror);
        EXPECT_FALSE(tr[i + 1].mirror);
        EXPECT_EQ(tr[i].cos, tr[i + 1].cos);
        EXPECT_EQ(tr[i].sin, tr[i + 1].sin);
        // The division is on integers and gives the sector: copies 9 and 10 both get 5, that is
        // 300 degrees plus the ruler angle. atan2 returns at most half a turn either way, so the
        // expected angle has to be wrapped before comparing.
        EXPECT_NEAR(atan2(tr[i + 1].sin, tr[i + 1].cos), angle_wrap((i + 1) / 2 * kPi / 3 + ruler), 1e-12);
    }
}

TEST(CopyTransform, AnglesFollowPositions)
{
    TestStroke t(10.0);
    set_frame(&t.stroke, 0, 0, 0.7);
    CopyTransform tr;
    // Copy 3 is odd and so mirrored with line symmetry: its azimuth has to be reflected, not just
    // turned.
    copy_transform_set(&tr, 8, 3, 0.7, true);
    // The mapped direction of a short step equals the mapped azimuth.
    const double az = 1.1;
    Vec2 a = {10, 5}, b = {10 + 1e-3 * cos(az), 5 + 1e-3 * sin(az)};
    copy_map_point(&t.stroke, &tr, &a);
    copy_map_point(&t.stroke, &tr, &b);
    double mapped_az = az;
    copy_map_angle(&t.stroke, &tr, &mapped_az);
    EXPECT_NEAR(mapped_az, atan2(b.y - a.y, b.x - a.x), 1e-9);
    // The sample hook maps both.
    StrokeCopy* c = t.copy();
    c->shape.xform = tr;
    StrokeSample s = test_sample(10, 5);
    s.azimuth = az;
    sample_to_copy(&t.stroke, c, &s);
    EXPECT_NEAR(s.x, a.x, 1e-12);
    EXPECT_NEAR(s.y, a.y, 1e-12);
    EXPECT_NEAR(s.azimuth, mapped_az, 1e-12);
}

TEST(CopyTables, FortyCopiesEachWithItsOwnWorkBuffers)
{
    dab_pool_init();
    TestStroke t(10.0, STROKE_COPY_MAX);
    for (u32 i = 0; i < STROKE_COPY_MAX; i++) {
        ASSERT_NE(t.copy(i), nullptr);
        for (void* b : t.copy(i)->work_buffers) {
            ASSERT_NE(b, nullptr);
            // Reads the last byte, so the buffer must reach its full stated size.
            EXPECT_EQ(((const u8*)b)[STROKE_COPY_WORK_BUFFER_SIZE - 1], 0);
        }
    }
    EXPECT_NE(t.copy(0)->work_buffers[0], t.copy(1)->work_buffers[0]);
    StrokeCopy* none = nullptr;
    stroke_copy_free(&none); // a no-op
}

TEST(StepReplicate, ClonesCopyZerosNewDabsIntoEachSector)
{
    dab_pool_init();
    TestStroke t(6.0, 4);
    set_frame(&t.stroke, 50, 50, 0.0);
    for (u32 i = 0; i < 4; i++) copy_transform_set(&t.copy(i)->shape.xform, 4, i, 0.0, false);
    StrokeCopy* c0 = t.copy(0);
    StrokeSample s = test_sample(60, 50);
    s.azimuth = 0.25;
    plain_dab_emit(&t.stroke, c0, &c0->shape, &c0->pending, &s);
    c0->pending.last->stamp_index = 7; // a random choice the clone must carry
    step_replicate(&t.stroke, t.copy(1));
    ASSERT_EQ(t.copy(1)->pending.count, 1);
    s.x = 70;
    plain_dab_emit(&t.stroke, c0, &c0->shape, &c0->pending, &s);
    // Copy 0's list still holds the first dab, so cloning the whole list again would leave three
    // here instead of two.
    step_replicate(&t.stroke, t.copy(1)); // takes only the new one
    ASSERT_EQ(t.copy(1)->pending.count, 2);
    const DabNode* d = t.copy(1)->pending.first;
    // Copy 1 turns by 90 degrees: (60, 50) -> (50, 60).
    EXPECT_NEAR(d->centre_x, 50.0f, 1e-4);
    EXPECT_NEAR(d->centre_y, 60.0f, 1e-4);
    EXPECT_NEAR(d->azimuth, 0.25 + kPi / 2, 1e-6);
    EXPECT_EQ(d->stamp_index, 7);
    EXPECT_EQ(d->size, c0->pending.first->size);
    const double r = d->set_d.outer;
    // The bounds have to be worked out again around the turned centre; those of copy 0's dab would
    // lie in the wrong sector.
    EXPECT_EQ(d->bounds.left, (i32)floor(d->centre_x - r));
    EXPECT_EQ(d->bounds.bottom, (i32)ceil(d->centre_y + r));
    // The second dab, 20 to the right of the centre at (70, 50), turns to (50, 70) and follows the
    // first, so the order is kept.
    EXPECT_NEAR(d->pending_next->centre_y, 70.0f, 1e-4);
    EXPECT_EQ(d->batch_next, nullptr);
}

TEST(PixelGridPoint, PlainAndSymmetricRounding)
{
    TestStroke t(1.0);
    CopyTransform tr;
    copy_transform_set(&tr, 1, 0, 0.0, false);
    Vec2 o, p = {3.7, -2.2};
    copy_pixel_grid_point(&o, &t.stroke, &tr, &p, 1.0, 0.5);
    EXPECT_EQ(o.x, 3.5);
    // Rounding goes towards minus infinity, not zero: -2.2 falls in the cell from -3 to -2, whose
    // middle is -2.5.
    EXPECT_EQ(o.y, -2.5);
    copy_pixel_grid_point(&o, &t.stroke, &tr, &p, 256.0, 0.5);
    EXPECT_NEAR(o.x, (floor(3.7 * 256) + 0.5) / 256, 1e-15);
    // With symmetry the grid is centred on the ruler centre and a copy
    // rounding up lands on the mirror image of one rounding down.
    set_frame(&t.stroke, 10.0, 0.0, 0.0);
    CopyTransform down = tr, up = tr;
    down.round_x = 0;
    up.round_x = 1;
    // The points lie 3.3 to either side of the centre at 10 and must land 3.5 to either side.
    Vec2 a = {13.3, 0}, b = {6.7, 0}, oa, ob;
    copy_pixel_grid_point(&oa, &t.stroke, &down, &a, 1.0, 0.5);
    copy_pixel_grid_point(&ob, &t.stroke, &up, &b, 1.0, 0.5);
    EXPECT_EQ(oa.x, 13.5);
    EXPECT_EQ(ob.x, 6.5);
}

TEST(CopyTransform, StrokeSymmetryComesFromTheRuler)
{
    TestStroke t(10.0);
    RulerRecord r{};
    r.layer_type = LAYER_TYPE_SYMM;
    r.origin_x = -20.0;
    r.origin_y = 35.0;
    r.angle = 0.4;
    r.divisions = 6;
    r.line_symmetry = 1;
    stroke_symmetry_from_ruler(&t.stroke, &r);
    EXPECT_EQ(t.stroke.symmetric, 1);
    EXPECT_EQ(t.stroke.copy_count, 12u);
    EXPECT_EQ(t.stroke.sym_divisions, 6);
    EXPECT_EQ(t.stroke.sym_line, 1);
    EXPECT_EQ(t.stroke.sym_angle, 0.4);
    // Copy 2 lies one sector (60 degrees) on from copy 0 about the centre.
    CopyTransform tr;
    copy_transform_set(&tr, 12, 2, r.angle, true);
    // Mapping through the stroke also checks the centre, cosine and sine taken from the ruler,
    // which are not compared directly above.
    const Vec2 p = {-20.0 + 10.0, 35.0}, q = mapped(&t.stroke, &tr, p);
    EXPECT_NEAR(q.x, -20.0 + 10.0 * cos(kPi / 3), 1e-9);
    EXPECT_NEAR(q.y, 35.0 + 10.0 * sin(kPi / 3), 1e-9);
    // The most copies: 20 divisions with line symmetry.
    r.divisions = 20;
    stroke_symmetry_from_ruler(&t.stroke, &r);
    EXPECT_EQ(t.stroke.copy_count, 40u);
    // No symmetric ruler: one copy.
    stroke_symmetry_from_ruler(&t.stroke, nullptr);
    EXPECT_EQ(t.stroke.symmetric, 0);
    EXPECT_EQ(t.stroke.copy_count, 1u);
    // The record still asks for 20 divisions with line symmetry, so the layer type alone must turn
    // the symmetry off.
    r.layer_type = LAYER_TYPE_NGRD;
    stroke_symmetry_from_ruler(&t.stroke, &r);
    EXPECT_EQ(t.stroke.copy_count, 1u);
}
