/*
 * Checks the conversions between RGB and three colour models: HSV, HLS and a curved one. HSV and
 * HLS are compared with independent textbook formulas over a grid of colours and then sent through
 * RGB and back. The curved model has no reference function here; worked values, its agreement with
 * HSV at value 1 and round trips on colours that lose no channel hold it in place. Both kinds of
 * colour use the same four float slots, so the helpers rgb and model decide what a slot means.
 */
#include <gtest/gtest.h>

#include "raster/colour_model.h"

#include <cmath>

namespace {

// Takes red first but stores blue, green, red, alpha. Blue therefore shares its slot with value or
// lightness, green with saturation and red with hue.
FloatColour rgb(double r, double g, double b, double a = 1) { return {{(float)b, (float)g, (float)r, (float)a}}; }
FloatColour model(double v, double s, double h, double a = 1) { return {{(float)v, (float)s, (float)h, (float)a}}; }

// std::to_string prints six decimals, so two colours that miss a tolerance of 3e-7 may still print
// alike.
std::string show(const FloatColour& c)
{
    return "{" + std::to_string(c.c[0]) + "," + std::to_string(c.c[1]) + "," + std::to_string(c.c[2]) + "," +
           std::to_string(c.c[3]) + "}";
}

// Textbook conversions, written the usual way (sector switch with p, q, t;
// the two-level hue function of HLS), in double and stored as floats.
FloatColour ref_hsv_to_rgb(double v, double s, double h)
{
    // The whole part of h picks the sector and f is the position in it. Value 1, saturation 0.4,
    // hue 1.5 gives i 1, f 0.5, p 0.6, q 0.8 and so (0.8, 1, 0.6). Hue 6 gives i 6, which the
    // remainder turns into sector 0, the same red as hue 0.
    int i = (int)std::floor(h);
    double f = h - i, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    double r, g, b;
    switch (i % 6) {
    case 0: r = v, g = t, b = p; break;
    case 1: r = q, g = v, b = p; break;
    case 2: r = p, g = v, b = t; break;
    case 3: r = p, g = q, b = v; break;
    case 4: r = t, g = p, b = v; break;
    default: r = v, g = p, b = q; break;
    }
    return rgb(r, g, b);
}

// One channel as a function of hue: it rises from m1 to m2 over 0..1, stays at m2 up to 3, falls
// back by 4 and rests at m1. The callers shift the hue by 2 either way, so it can be as low as -2
// or as high as 8; adding 6 before fmod brings both into range.
double hls_channel(double m1, double m2, double h)
{
    h = std::fmod(h + 6, 6);
    if (h < 1) return m1 + (m2 - m1) * h;
    if (h < 3) return m2;
    if (h < 4) return m1 + (m2 - m1) * (4 - h);
    return m1;
}

FloatColour ref_hls_to_rgb(double l, double s, double h)
{
    // m2 is the highest channel and m1 the lowest, with l midway between them. Lightness 0.5,
    // saturation 1, hue 4 gives m2 1 and m1 0; red looks up hue 0, green 4 and blue 2, which
    // yields pure blue.
    double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    return rgb(hls_channel(m1, m2, h + 2), hls_channel(m1, m2, h), hls_channel(m1, m2, h - 2));
}

// Returns value, saturation, hue (0..6) of HSV, or lightness, saturation, hue
// of HLS.
FloatColour ref_rgb_to_model(double r, double g, double b, bool hls)
{
    double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b)), c = mx - mn, h = 0, s = 0;
    double l = (mx + mn) / 2;
    // A grey keeps hue 0 and saturation 0. The test also guards the divisions below, since a
    // chroma above 0 means that mx is not 0 and that mx and mn are not both 1.
    if (c > 1e-6) {
        // The order of these tests settles ties: yellow has red and green equal, takes the red
        // branch and gets hue 1. Adding 6 keeps hues on the magenta side positive, so -1 becomes
        // 5.
        if (mx == r) h = std::fmod((g - b) / c + 6, 6);
        else if (mx == g) h = (b - r) / c + 2;
        else h = (r - g) / c + 4;
        s = hls ? (l < 0.5 ? c / (mx + mn) : c / (2 - mx - mn)) : c / mx;
    }
    return model(hls ? l : mx, s, h);
}

// The tolerance is absolute and applies to each slot. Hue gets no wrap-around, so 0 and 6 count as
// different although they are the same colour.
void expect_close(const FloatColour& got, const FloatColour& want, double tol, const std::string& what)
{
    for (int i = 0; i < 4; i++) EXPECT_NEAR(got.c[i], want.c[i], tol) << what << " slot " << i << " " << show(got);
}

} // namespace

// Each row gives a conversion, its input and the expected output. The two rows around chroma 1e-6
// are told apart by hue: 5e-7 must give hue 0, while 2e-6 gives hue 2 and saturation 2e-6 / 0.5 =
// 4e-6. Out-of-range input is clamped and not wrapped, so hue 7 acts as 6 and gives red where
// wrapping to 1 would give yellow. A NaN in any slot tested reads as 0.
TEST(ColourModel, WorkedExamples)
{
    FloatColour out;
    struct Case {
        ColourConvertFn fn;
        FloatColour in, expect;
        const char* what;
    } cases[] = {
        {colour_model_hsv_to_rgb, model(1, 1, 0), rgb(1, 0, 0), "hsv red"},
        {colour_model_hsv_to_rgb, model(1, 1, 6), rgb(1, 0, 0), "hsv hue 6"},
        {colour_model_hsv_to_rgb, model(1, 1, 2), rgb(0, 1, 0), "hsv green"},
        {colour_model_rgb_to_hsv, rgb(0.5, 0.5, 0.5), model(0.5, 0, 0), "hsv grey"},
        {colour_model_rgb_to_hsv, rgb(0.5, 0.5 + 5e-7, 0.5), model(0.5 + 5e-7, 0, 0), "hsv chroma below 1e-6 is grey"},
        {colour_model_rgb_to_hsv, rgb(0.5, 0.5 + 2e-6, 0.5), model(0.5 + 2e-6, 4e-6, 2), "hsv chroma above 1e-6"},
        {colour_model_rgb_to_hsv, rgb(1, 1, 0), model(1, 1, 1), "hsv yellow tie"},
        {colour_model_rgb_to_hls, rgb(1, 1, 0), model(0.5, 1, 1), "hls yellow tie"},
        {colour_model_rgb_to_curved, rgb(1, 1, 0), model(1, 1, 1), "curved yellow tie"},
        {colour_model_hls_to_rgb, model(0.5, 1, 4), rgb(0, 0, 1), "hls blue"},
        {colour_model_hls_to_rgb, model(1, 0.3, 2.5), rgb(1, 1, 1), "hls white"},
        {colour_model_hls_to_rgb, model(0, 0.3, 2.5), rgb(0, 0, 0), "hls black"},
        {colour_model_curved_to_rgb, model(0.5, 1, 0), rgb(0.5, 0, 0), "curved dark red"},
        {colour_model_rgb_to_curved, rgb(0.5, 0, 0), model(0.5, (std::sqrt(0.125) - 0.5) / -0.25, 0), "curved back"},
        {colour_model_curved_to_rgb, model(0, 0.7, 3.3), rgb(0, 0, 0), "curved black"},
        {colour_model_curved_to_rgb, model(0, 0, 0), rgb(0, 0, 0), "curved black grey"},
        {colour_model_curved_to_rgb, model(1, 0.4, 1.5), rgb(0.8, 1, 0.6), "curved at value 1 is hsv"},
        {colour_model_hsv_to_rgb, model(0.8, -1, 7), rgb(0.8, 0.8, 0.8), "clamped s and hue"},
        {colour_model_hsv_to_rgb, model(1, 1, 7), rgb(1, 0, 0), "hue 7 acts as 6"},
        {colour_model_hsv_to_rgb, model(NAN, 1, 0), rgb(0, 0, 0), "nan value"},
        {colour_model_hsv_to_rgb, model(1, 1, NAN), rgb(1, 0, 0), "nan hue"},
        {colour_model_rgb_to_hsv, rgb(2, NAN, -1, 0.25), model(1, 1, 0, 0.25), "clamped rgb"},
        {colour_model_hsv_to_rgb, model(1, 0, 0, 7), rgb(1, 1, 1, 1), "alpha clamped"},
        {colour_model_hsv_to_rgb, model(1, 0, 0, NAN), rgb(1, 1, 1, 0), "nan alpha"},
    };
    for (const Case& c : cases) {
        c.fn(&c.in, &out);
        expect_close(out, c.expect, 1e-6, c.what);
    }
    // Curved model, value 0.5, saturation 1: chroma 0.75 cuts green and blue
    // at 0; back, the chroma is 0.5 and the saturation about 0.586, not 1.
    FloatColour dark = model(0.5, 1, 0), back;
    colour_model_curved_to_rgb(&dark, &out);
    colour_model_rgb_to_curved(&out, &back);
    // Both numbers fit chroma = s - s * s / 4 at value 0.5: saturation 1 gives 0.75, and 0.5858
    // gives the 0.5 that is left after the cut.
    EXPECT_NEAR(back.c[fcol_saturation], 0.5858, 1e-4);
    // Curved keeps more chroma than HSV below value 1.
    FloatColour hsv;
    // At hue 4.5 blue equals the value and green is the lowest channel, so a lower green beside an
    // equal blue means more chroma. HSV puts green at 0.5 * (1 - 0.6) = 0.2.
    FloatColour mid = model(0.5, 0.6, 4.5);
    colour_model_curved_to_rgb(&mid, &out);
    colour_model_hsv_to_rgb(&mid, &hsv);
    EXPECT_LT(out.c[fcol_green], hsv.c[fcol_green]);
    EXPECT_EQ(out.c[fcol_blue], hsv.c[fcol_blue]);
}

TEST(ColourModel, AgreesWithTextbookFormulasOnAGrid)
{
    for (int i = 0; i <= 16; i++)
        for (int j = 0; j <= 16; j++)
            for (int k = 0; k <= 16; k++) {
                // Sixteenths are exact in float, so the inputs carry no rounding. The 17 steps per
                // axis include greys, ties between channels, black and white.
                double a = i / 16.0, b = j / 16.0, c = k / 16.0;
                std::string at = std::to_string(i) + "," + std::to_string(j) + "," + std::to_string(k);
                FloatColour in = rgb(a, b, c, 0.5), got;
                colour_model_rgb_to_hsv(&in, &got);
                FloatColour want = ref_rgb_to_model(a, b, c, false);
                // The reference returns alpha 1, while the conversion must pass the input's 0.5
                // through.
                want.c[fcol_alpha] = 0.5;
                expect_close(got, want, 1e-6, "rgb->hsv " + at);
                colour_model_rgb_to_hls(&in, &got);
                want = ref_rgb_to_model(a, b, c, true);
                want.c[fcol_alpha] = 0.5;
                expect_close(got, want, 1e-6, "rgb->hls " + at);
                // The grid read as model components: value or lightness,
                // saturation and hue 0..6.
                FloatColour m = model(a, b, c * 6);
                // The last step, k 16, gives hue 6, so the closed upper end of the hue range is
                // covered too.
                colour_model_hsv_to_rgb(&m, &got);
                expect_close(got, ref_hsv_to_rgb(a, b, c * 6), 1e-6, "hsv->rgb " + at);
                colour_model_hls_to_rgb(&m, &got);
                expect_close(got, ref_hls_to_rgb(a, b, c * 6), 1e-6, "hls->rgb " + at);
            }
}

// Compared in RGB: a grey has no hue and a black no saturation to recover.
TEST(ColourModel, HsvAndHlsRoundTripThroughRgb)
{
    for (int model_no : {colour_model_hsv, colour_model_hls})
        for (int i = 0; i <= 16; i++)
            for (int j = 0; j <= 16; j++)
                for (int k = 0; k <= 16; k++) {
                    const ColourModelPair* pair = colour_model_pair(model_no);
                    // Alpha reuses the blue step, so it varies along with the colour and must come
                    // back as well.
                    FloatColour in = rgb(i / 16.0, j / 16.0, k / 16.0, k / 16.0), m, back;
                    pair->from_rgb(&in, &m);
                    pair->to_rgb(&m, &back);
                    for (int c = 0; c < 4; c++)
                        ASSERT_NEAR(back.c[c], in.c[c], 3e-7) << model_no << " " << show(in) << " " << show(back);
                }
}

TEST(ColourModel, CurvedRoundTripsWhereNothingIsCut)
{
    // Chroma not above the value: no channel falls below 0.
    for (double v : {1.0, 0.9, 0.75, 0.6})
        for (double s : {0.0, 0.1, 0.3, 0.5})
            for (double h : {0.0, 0.7, 2.2, 3.9, 5.5}) {
                // Saturation goes no higher than 0.5 and value no lower than 0.6, which keeps the
                // lowest channel above 0. A cut channel would lose chroma, and the saturation
                // could not be recovered.
                FloatColour m = model(v, s, h), c, back;
                colour_model_curved_to_rgb(&m, &c);
                colour_model_rgb_to_curved(&c, &back);
                EXPECT_NEAR(back.c[fcol_value], v, 1e-6);
                EXPECT_NEAR(back.c[fcol_saturation], s, 2e-6) << v << " " << s << " " << h;
                // At saturation 0 the colour is grey and its hue is lost, so there is nothing to
                // compare. Otherwise the hue gets a wider tolerance, since recovering it divides
                // by the chroma, which is small at saturation 0.1.
                if (s > 0) {
                    EXPECT_NEAR(back.c[fcol_hue], h, 1e-5) << v << " " << s << " " << h;
                }
            }
}

TEST(ColourModel, PairsAndInPlaceUse)
{
    EXPECT_EQ(colour_model_pair(1)->to_rgb, colour_model_hls_to_rgb);
    EXPECT_EQ(colour_model_pair(2)->from_rgb, colour_model_rgb_to_hsv);
    // Every number tried other than 1 and 2, negative ones included, must select the curved pair
    // and not a null pointer.
    for (int other : {0, 3, -1, 255}) {
        EXPECT_EQ(colour_model_pair(other)->to_rgb, colour_model_curved_to_rgb);
        EXPECT_EQ(colour_model_pair(other)->from_rgb, colour_model_rgb_to_curved);
    }
    FloatColour c = rgb(0.2, 0.9, 0.4, 0.7), copy;
    colour_model_rgb_to_hls(&c, &copy);
    // Input and output are the same object here. A conversion that stored its first result before
    // reading all of its input would overwrite blue with the lightness; the exact comparison with
    // the separate output would show it.
    colour_model_rgb_to_hls(&c, &c);
    for (int i = 0; i < 4; i++) EXPECT_EQ(c.c[i], copy.c[i]);
    colour_model_hls_to_rgb(&c, &c);
    expect_close(c, rgb(0.2, 0.9, 0.4, 0.7), 3e-7, "in place");
}
