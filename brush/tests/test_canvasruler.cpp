// Strokes along the canvas ruler: a stroke asked to follow the canvas ruler
// takes a snapshot of an Ellipse or Concentric Ellipse ruler when it is
// created and lays its dabs along that ellipse; without such a ruler it
// paints straight segments.
#include <gtest/gtest.h>

#include "brush/segment.h"
#include "brush/tests/support/strokerun.h"
#include "document/tilegrid.h"
#include "document/ruler_guide.h"

#include <cmath>
#include <vector>

namespace {

constexpr double kCx = 128.0, kCy = 128.0, kMajor = 90.0, kMinor = 50.0;

// An axis-aligned ellipse ruler about (kCx, kCy).
RulerRecord ellipse_ruler(u32 kind, u8 valid = 1)
{
    RulerRecord r = {};
    r.kind = kind;
    r.visible = 1;
    r.origin_x = kCx;
    r.origin_y = kCy;
    r.ellipse.frame = {kCx, kCy, 1.0, 0.0};
    r.ellipse.ax = 1.0;
    r.ellipse.major = kMajor;
    r.ellipse.minor = kMinor;
    r.ellipse.valid = valid;
    r.snap = 1;
    return r;
}

// The pen samples a view gives along the ruler: snapped onto the ellipse,
// the parameter angle in the spare value. Far apart, so that a straight
// chord between two of them runs well inside the ellipse.
std::vector<PenSample> arc_samples()
{
    std::vector<PenSample> out;
    for (double t = 0.0; t <= 2.41; t += 1.2) {
        PenSample s = pen_at(kCx + kMajor * cos(t), kCy + kMinor * sin(t), 1.0);
        s.spare = t;
        out.push_back(s);
    }
    return out;
}

// The largest |sqrt(q) - 1| over painted pixels, q the ellipse's implicit
// form: 0 on the ellipse, about d / radius at d pixels off it.
double farthest_off_ellipse(const Layer* l)
{
    double worst = 0.0;
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 256; x++) {
            if (!(tilegrid_read_pixel(l->levels[0], x, y) >> 48)) continue;
            const double u = (x + 0.5 - kCx) / kMajor, v = (y + 0.5 - kCy) / kMinor;
            worst = std::max(worst, fabs(sqrt(u * u + v * v) - 1.0));
        }
    return worst;
}

struct Painted {
    u64 digest;
    double off;     // farthest_off_ellipse
    u32 arc_mid;    // alpha on the ellipse half-way between the first two samples
    u32 chord_mid;  // alpha half-way along the chord between them
    u8 present;
};

u32 alpha_at(const Layer* l, double x, double y) { return (u32)(tilegrid_read_pixel(l->levels[0], (i32)x, (i32)y) >> 48); }

// One stroke over the arc; the canvas's active ruler is `ruler` while the
// stroke is created, then `later` (the ruler changing under a running
// stroke).
Painted paint(RulerRecord* ruler, bool follow, RulerRecord* later = nullptr)
{
    StrokeCanvas sc(256, 256);
    RulerRecord*& slot = sc.c->canvas_rulers[CANVAS_RULER_SLOT_ACTIVE];
    RulerRecord* const kept = slot;
    slot = ruler;
    const std::vector<PenSample> s = arc_samples();
    Painted p = {};
    {
        StrokeDrive d(sc.c, stroke_tool(KIND_PENCIL, 40), s[0], false, false, follow);
        if (later) slot = later;
        p.present = d.stroke->ruler_present;
        d.step({s[1]});
        d.step({s[2]});
        d.end();
        EXPECT_FALSE(d.failed());
    }
    slot = kept;
    p.digest = layer_digest(sc.layer);
    p.off = farthest_off_ellipse(sc.layer);
    p.arc_mid = alpha_at(sc.layer, kCx + kMajor * cos(0.6), kCy + kMinor * sin(0.6));
    p.chord_mid = alpha_at(sc.layer, kCx + kMajor * (1.0 + cos(1.2)) / 2, kCy + kMinor * sin(1.2) / 2);
    // Both ends of the stroke are painted whichever way it went.
    EXPECT_GT(tilegrid_read_pixel(sc.layer->levels[0], (i32)(kCx + kMajor), (i32)kCy) >> 48, 0u);
    return p;
}

} // namespace

TEST(CanvasRulerStroke, FollowsAnEllipseRulerTakenAtCreation)
{
    StrokeWorld w(0);
    RulerRecord ellipse = ellipse_ruler(CANVAS_RULER_ELLIPSE);
    RulerRecord concentric = ellipse_ruler(CANVAS_RULER_CONCENTRIC);
    RulerRecord straight = ellipse_ruler(CANVAS_RULER_STRAIGHT);
    RulerRecord unfitted = ellipse_ruler(CANVAS_RULER_ELLIPSE, 0);

    // Straight chords between the samples: their middles lie well inside.
    const Painted chords = paint(nullptr, false);
    EXPECT_GT(chords.off, 0.15);

    const Painted along = paint(&ellipse, true);
    EXPECT_EQ(along.present, 1);
    // Within the dab's reach (2 pixels and a pixel of edge) of the ellipse.
    EXPECT_LT(along.off, 3.5 / kMinor);
    // The middle of the first arc is painted, the middle of its chord not;
    // and the other way round for the straight stroke.
    EXPECT_GT(along.arc_mid, 0x2000u);
    EXPECT_EQ(along.chord_mid, 0u);
    EXPECT_EQ(chords.arc_mid, 0u);
    EXPECT_GT(chords.chord_mid, 0x2000u);

    struct Case {
        const char* what;
        RulerRecord* ruler;
        bool follow;
        bool on_ellipse;
    };
    const Case cases[] = {
        {"concentric ellipse", &concentric, true, true},
        {"ellipse, not asked to follow", &ellipse, false, false},
        {"straight ruler", &straight, true, false},
        {"ellipse without a fit", &unfitted, true, false},
        {"no canvas ruler", nullptr, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const Painted p = paint(k.ruler, k.follow);
        EXPECT_EQ(p.present, k.on_ellipse ? 1 : 0);
        EXPECT_EQ(p.digest, k.on_ellipse ? along.digest : chords.digest);
    }

    // A ruler that changes after the stroke began does not bend it.
    RulerRecord wider = ellipse_ruler(CANVAS_RULER_ELLIPSE);
    wider.ellipse.major = 120.0;
    EXPECT_EQ(paint(&ellipse, true, &wider).digest, along.digest);
    EXPECT_EQ(paint(&ellipse, true, &straight).digest, along.digest);
}
