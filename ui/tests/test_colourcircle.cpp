// The colour panel's arithmetic: the circle's layout, hit test and drag
// mappings, and the slider rows' positions, numbers and colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster/colour_model.h"
#include "raster/tests/support/model_values.h"
#include "ui/colourcircle.h"
#include "ui/colourslider.h"

namespace {

u32 word(const u8 rgb[3]) { return (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2]; }

} // namespace

TEST(ColourCircleCalc, LayoutOfSquareAndTallAreas)
{
    struct Case {
        i32 w, h, t;
        i32 cx, cy, outer, inner, half;
    } cases[] = {
        // r = 100 - (14 + 14 x 100 / 100 + 1) / 2 = 86; s = floor(sqrt(86^2 / 2)) = 60
        {200, 200, 14, 100, 100, 100, 86, 60},
        // a tall area: R from the width; R / (w / 2) = 1 again
        {180, 220, 14, 90, 110, 90, 76, 53},
        // a wide area: R = 50, t x R / (w / 2) = 14 x 50 / 100 = 7: r = 50 - 11
        {200, 100, 14, 100, 50, 50, 39, 27},
        // odd sizes halve down
        {151, 151, 10, 75, 75, 75, 65, 45},
        // no room: nothing negative
        {0, 0, 14, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const ColourCircle g = colour_circle_layout(c.w, c.h, c.t);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(g.cx, c.cx);
        EXPECT_EQ(g.cy, c.cy);
        EXPECT_EQ(g.outer, c.outer);
        EXPECT_EQ(g.inner, c.inner);
        EXPECT_EQ(g.half, c.half);
        EXPECT_EQ(g.left, c.cx - c.half);
        EXPECT_EQ(g.top, c.cy - c.half);
        if (c.half) {
            EXPECT_DOUBLE_EQ(g.step, 1.0 / (2 * c.half - 0.5));
        }
    }
}

TEST(ColourCircleCalc, HitTestAtTheEdgesOfRingAndSquare)
{
    const ColourCircle g = colour_circle_layout(200, 200, 14); // R 100, r 86, square 40 .. 159
    struct Case {
        i32 x, y, part;
    } cases[] = {
        {100, 0, COLOUR_CIRCLE_RING},    // on R
        {100, -1, COLOUR_CIRCLE_NONE},   // outside R
        {100, 14, COLOUR_CIRCLE_RING},   // on r
        {100, 15, COLOUR_CIRCLE_NONE},   // inside r, above the square
        {0, 100, COLOUR_CIRCLE_RING},    // left on R
        {200, 100, COLOUR_CIRCLE_RING},  // right on R
        {0, 0, COLOUR_CIRCLE_NONE},      // a corner of the area
        {39, 100, COLOUR_CIRCLE_SQUARE}, // the square grown by one pixel
        {100, 160, COLOUR_CIRCLE_SQUARE},
        {39, 39, COLOUR_CIRCLE_RING},    // its corner reaches the ring, which is tested first
        {38, 100, COLOUR_CIRCLE_NONE},   // between square and ring
        {150, 150, COLOUR_CIRCLE_SQUARE},
        {161, 100, COLOUR_CIRCLE_NONE},
        {100, 100, COLOUR_CIRCLE_SQUARE},
    };
    for (const Case& c : cases) EXPECT_EQ(colour_circle_hit(g, c.x, c.y), c.part) << c.x << "," << c.y;
}

TEST(ColourCircleCalc, RingHueSquareValuesAndMarkers)
{
    const ColourCircle g = colour_circle_layout(200, 200, 14);
    // Yellow at the top, clockwise on the screen.
    struct Hue {
        i32 x, y;
        double hue;
    } hues[] = {{100, 5, 1.0}, {195, 100, 2.5}, {100, 195, 4.0}, {5, 100, 5.5}, {195, 5, 1.75}};
    for (const Hue& h : hues) EXPECT_NEAR(colour_circle_ring_hue(g, h.x, h.y), h.hue, 1e-9) << h.x << "," << h.y;
    // Just left of straight down wraps past 6 no more: 4 + a little.
    const double below_left = colour_circle_ring_hue(g, 5, 195);
    EXPECT_NEAR(below_left, 4.75, 1e-9);

    struct Square {
        i32 x, y;
        double s, v;
    } squares[] = {
        {40, 40, 0.0, 1.0},
        {159, 159, 119 / 119.5, 1 - 119 / 119.5},
        {160, 160, 1.0, 0.0},          // 120 x k is past 1: cut to 1
        {0, 250, 0.0, 0.0},            // clamped to the square
        {100, 70, 60 / 119.5, 1 - 30 / 119.5},
    };
    for (const Square& q : squares) {
        double s, v;
        colour_circle_square_values(g, q.x, q.y, &s, &v);
        EXPECT_NEAR(s, q.s, 1e-12) << q.x << "," << q.y;
        EXPECT_NEAR(v, q.v, 1e-12) << q.x << "," << q.y;
    }

    // Markers: the hue marker on the middle radius (86 + 100) / 2 = 93.
    struct Marker {
        double hue;
        i32 x, y;
    } markers[] = {{1.0, 100, 7}, {2.5, 193, 100}, {4.0, 100, 193}, {5.5, 7, 100}};
    for (const Marker& m : markers) {
        i32 x, y;
        colour_circle_hue_marker(g, m.hue, &x, &y);
        EXPECT_EQ(x, m.x) << m.hue;
        EXPECT_EQ(y, m.y) << m.hue;
    }
    i32 x, y;
    colour_circle_square_marker(g, 0.0, 1.0, &x, &y);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 40);
    colour_circle_square_marker(g, 1.0, 0.0, &x, &y); // 40 + rint(119.5) = 160
    EXPECT_EQ(x, 160);
    EXPECT_EQ(y, 160);
    // The marker of a point's values lands on the point.
    double s, v;
    colour_circle_square_values(g, 73, 121, &s, &v);
    colour_circle_square_marker(g, s, v, &x, &y);
    EXPECT_EQ(x, 73);
    EXPECT_EQ(y, 121);
}

TEST(ColourCircleCalc, TheDragChangesThePartPressedOnly)
{
    const ColourCircle g = colour_circle_layout(200, 200, 14);
    FloatColour c = model_values(0.75f, 0.5f, 3.0f);
    // Pressed on the ring at the top, then dragged into the square and on.
    colour_circle_apply(g, COLOUR_CIRCLE_RING, 100, 5, &c);
    EXPECT_FLOAT_EQ(c.c[fcol_hue], 1.0f);
    colour_circle_apply(g, COLOUR_CIRCLE_RING, 140, 100, &c); // inside the square now: still the hue
    EXPECT_FLOAT_EQ(c.c[fcol_hue], 2.5f);
    EXPECT_FLOAT_EQ(c.c[fcol_saturation], 0.5f);
    EXPECT_FLOAT_EQ(c.c[fcol_value], 0.75f);
    // Pressed in the square, dragged out onto the ring: saturation and
    // value, clamped, and the hue stays.
    colour_circle_apply(g, COLOUR_CIRCLE_SQUARE, 195, 100, &c);
    EXPECT_FLOAT_EQ(c.c[fcol_hue], 2.5f);
    EXPECT_FLOAT_EQ(c.c[fcol_saturation], 1.0f);
    EXPECT_FLOAT_EQ(c.c[fcol_value], (float)(1 - 60 / 119.5));
}

TEST(ColourSliderCalc, PositionsNumbersAndRanges)
{
    struct Hue {
        double hue;
        bool fine;
        i32 position;
    } hues[] = {
        {0.0, false, 0},   {1.0, false, 60},  {2.5, false, 150},  {5.999, false, 0}, // rint gives 360: 0
        {5.99, false, 359}, {3.0, true, 768}, {5.9999, true, 0}, {5.998, true, 1536 - 1}, {6.0, false, 0},
    };
    for (const Hue& h : hues) EXPECT_EQ(colour_slider_hue_position(h.hue, h.fine), h.position) << h.hue << " " << h.fine;
    EXPECT_EQ(colour_slider_unit_position(0.5, false), 50);
    EXPECT_EQ(colour_slider_unit_position(0.5, true), 128); // rint(127.5): to even
    EXPECT_EQ(colour_slider_unit_position(1.0, true), 255);
    EXPECT_EQ(colour_slider_unit_position(0.004, false), 0);

    struct Text {
        u32 row;
        i32 position;
        bool fine;
        const wchar_t* text;
    } texts[] = {
        {COLOUR_ROW_HUE, 1000, true, L"3:232"}, {COLOUR_ROW_HUE, 0, true, L"0:000"}, {COLOUR_ROW_HUE, 1535, true, L"5:255"},
        {COLOUR_ROW_HUE, 7, false, L"007"},     {COLOUR_ROW_RED, 255, false, L"255"}, {COLOUR_ROW_SATURATION, 5, true, L"005"},
        {COLOUR_ROW_VALUE, 100, false, L"100"},
    };
    for (const Text& t : texts) {
        wchar_t b[16];
        colour_slider_text(t.row, t.position, t.fine, b, 16);
        EXPECT_STREQ(b, t.text) << t.position;
    }

    const i32 coarse[] = {255, 255, 255, 359, 100, 100}, fine[] = {255, 255, 255, 1535, 255, 255};
    for (u32 r = 0; r < COLOUR_ROW_COUNT; r++) {
        EXPECT_EQ(colour_slider_maximum(r, false), coarse[r]) << r;
        EXPECT_EQ(colour_slider_maximum(r, true), fine[r]) << r;
    }
    EXPECT_DOUBLE_EQ(colour_slider_model_value(COLOUR_ROW_HUE, 90, false), 1.5);
    EXPECT_DOUBLE_EQ(colour_slider_model_value(COLOUR_ROW_HUE, 768, true), 3.0);
    EXPECT_DOUBLE_EQ(colour_slider_model_value(COLOUR_ROW_SATURATION, 40, false), 0.4);
    EXPECT_DOUBLE_EQ(colour_slider_model_value(COLOUR_ROW_VALUE, 51, true), 0.2);
    // Every position of the hue comes back as itself.
    for (bool f : {false, true})
        for (i32 p = 0; p <= colour_slider_maximum(COLOUR_ROW_HUE, f); p++)
            ASSERT_EQ(colour_slider_hue_position(colour_slider_model_value(COLOUR_ROW_HUE, p, f), f), p) << f;
}

TEST(ColourSliderCalc, GreyKeepsTheHueInEveryModel)
{
    for (u32 model = 0; model < 3; model++) {
        SCOPED_TRACE(model);
        const FloatColour before = model_values(0.8f, 0.6f, 2.0f);
        const u8 grey[3] = {128, 128, 128};
        FloatColour after;
        colour_bytes_to_model(model, grey, before, &after);
        EXPECT_FLOAT_EQ(after.c[fcol_hue], 2.0f);
        EXPECT_FLOAT_EQ(after.c[fcol_saturation], 0.0f);
        EXPECT_EQ(colour_slider_unit_position(after.c[fcol_saturation], false), 0);
        EXPECT_NEAR(after.c[fcol_value], 128 / 255.0, 1e-6);
        // A colour with a hue takes its own.
        const u8 blue[3] = {0, 0, 255};
        colour_bytes_to_model(model, blue, before, &after);
        EXPECT_NEAR(after.c[fcol_hue], 4.0, 1e-6);
        u8 back[3];
        colour_model_to_bytes(model, after, back);
        EXPECT_EQ(word(back), 0x0000FFu);
    }
}

// The square's top row, left to right and top to bottom, in the V-HSV and
// the HSL model: HSL's top is white at every saturation, its middle row
// the pure hue, while V-HSV's top row runs from white to the hue.
TEST(ColourSliderCalc, SquareCornersByModel)
{
    struct Case {
        u32 model;
        float value, saturation;
        u32 rgb;
    } cases[] = {
        {0, 1, 0, 0xFFFFFF}, {0, 1, 1, 0xFF0000}, {0, 0, 0, 0x000000}, {0, 0, 1, 0x000000},
        {1, 1, 0, 0xFFFFFF}, {1, 1, 1, 0xFFFFFF}, {1, 0.5f, 1, 0xFF0000}, {1, 0, 1, 0x000000},
        {2, 1, 1, 0xFF0000}, {2, 0.5f, 1, 0x800000},
    };
    for (const Case& c : cases) {
        u8 rgb[3];
        colour_model_to_bytes(c.model, model_values(c.value, c.saturation, 0.0f), rgb);
        EXPECT_EQ(word(rgb), c.rgb) << c.model << " " << c.value << " " << c.saturation;
    }
}

TEST(ColourSliderCalc, TrackGradients)
{
    const u8 rgb[3] = {0x20, 0x40, 0x60};
    const FloatColour v = model_values(1.0f, 1.0f, 0.0f);
    std::vector<u32> row(256);
    colour_slider_track(COLOUR_ROW_GREEN, 0, rgb, v, 256, row.data());
    for (u32 i = 0; i < 256; i++) ASSERT_EQ(row[i], 0x200060u | i << 8) << i;
    colour_slider_track(COLOUR_ROW_RED, 0, rgb, v, 2, row.data());
    EXPECT_EQ(row[0], 0x004060u);
    EXPECT_EQ(row[1], 0xFF4060u);
    // Hue in steps of 6 / w at full saturation and value: w = 6 gives the
    // six primaries and secondaries.
    colour_slider_track(COLOUR_ROW_HUE, 2, rgb, v, 6, row.data());
    const u32 hues[] = {0xFF0000, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(row[i], hues[i]) << i;
    // HSL draws the hue at lightness 0.5: the same pure colours.
    colour_slider_track(COLOUR_ROW_HUE, 1, rgb, v, 6, row.data());
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(row[i], hues[i]) << i;
    // Value from 0 to 1 at the current hue and saturation.
    colour_slider_track(COLOUR_ROW_VALUE, 2, rgb, model_values(0.3f, 1.0f, 4.0f), 3, row.data());
    EXPECT_EQ(row[0], 0x000000u);
    EXPECT_EQ(row[1], 0x000080u);
    EXPECT_EQ(row[2], 0x0000FFu);
    colour_slider_track(COLOUR_ROW_SATURATION, 2, rgb, model_values(1.0f, 0.3f, 4.0f), 2, row.data());
    EXPECT_EQ(row[0], 0xFFFFFFu);
    EXPECT_EQ(row[1], 0x0000FFu);
}
