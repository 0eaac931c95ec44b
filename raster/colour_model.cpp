#include "raster/colour_model.h"

#include <cmath>

namespace {

// Below this chroma a colour is grey: no hue, no saturation.
constexpr double grey_chroma = 1e-6;

// Per hue sector k, the (a, b) of red, green and blue: channel =
// base + a·C + b·f·C with f the fraction of the hue within the sector. Row 6
// repeats row 0 for the hue 6 exactly.
constexpr signed char sector_table[7][3][2] = {
    {{0, 0}, {-1, 1}, {-1, 0}},
    {{0, -1}, {0, 0}, {-1, 0}},
    {{-1, 0}, {0, 0}, {-1, 1}},
    {{-1, 0}, {0, -1}, {0, 0}},
    {{-1, 1}, {-1, 0}, {0, 0}},
    {{0, 0}, {-1, 0}, {0, -1}},
    {{0, 0}, {-1, 1}, {-1, 0}},
};

// Into [0, hi]; not-a-number becomes 0.
double clamp_to(float x, double hi)
{
    double v = x;
    if (!(v > 0.0)) return 0.0;
    return v > hi ? hi : v;
}

struct Model {
    double value, saturation, hue, alpha;
};

struct Rgb {
    double red, green, blue, alpha;
};

Model read_model(const FloatColour* in)
{
    return {clamp_to(in->c[fcol_value], 1.0), clamp_to(in->c[fcol_saturation], 1.0), clamp_to(in->c[fcol_hue], 6.0),
            clamp_to(in->c[fcol_alpha], 1.0)};
}

Rgb read_rgb(const FloatColour* in)
{
    return {clamp_to(in->c[fcol_red], 1.0), clamp_to(in->c[fcol_green], 1.0), clamp_to(in->c[fcol_blue], 1.0),
            clamp_to(in->c[fcol_alpha], 1.0)};
}

// Channels of the hue from the largest channel and the chroma; with floor_zero
// the channels are cut at 0.
void write_sector(FloatColour* out, double base, double chroma, double hue, double alpha, bool floor_zero)
{
    int k = (int)hue;
    double f = hue - k;
    double ch[3];
    for (int i = 0; i < 3; i++) {
        const signed char* ab = sector_table[k][i];
        ch[i] = base + ab[0] * chroma + ab[1] * f * chroma;
        if (floor_zero && ch[i] < 0.0) ch[i] = 0.0;
    }
    out->c[fcol_red] = (float)ch[0];
    out->c[fcol_green] = (float)ch[1];
    out->c[fcol_blue] = (float)ch[2];
    out->c[fcol_alpha] = (float)alpha;
}

// The largest channel (red, then green only when greater, then blue only when
// greater than the one chosen), the smallest, and the hue.
struct HueParts {
    double largest, smallest, chroma, hue;
};

HueParts hue_parts(const Rgb& c)
{
    double largest = c.red;
    int which = 0;
    if (c.green > largest) largest = c.green, which = 1;
    if (c.blue > largest) largest = c.blue, which = 2;
    double smallest = fmin(c.red, fmin(c.green, c.blue));
    double chroma = largest - smallest;
    double hue = 0.0;
    if (chroma > grey_chroma) {
        if (which == 0) hue = (c.green - c.blue) / chroma;
        else if (which == 1) hue = (c.blue - c.red) / chroma + 2.0;
        else hue = (c.red - c.green) / chroma + 4.0;
        if (hue < 0.0) hue += 6.0;
    }
    return {largest, smallest, chroma, hue};
}

void write_model(FloatColour* out, double value, double saturation, double hue, double alpha)
{
    out->c[fcol_value] = (float)value;
    out->c[fcol_saturation] = (float)saturation;
    out->c[fcol_hue] = (float)hue;
    out->c[fcol_alpha] = (float)alpha;
}

constexpr ColourModelPair model_pairs[3] = {
    {colour_model_curved_to_rgb, colour_model_rgb_to_curved},
    {colour_model_hls_to_rgb, colour_model_rgb_to_hls},
    {colour_model_hsv_to_rgb, colour_model_rgb_to_hsv},
};

} // namespace

const ColourModelPair* colour_model_pair(int model)
{
    if (model == colour_model_hls || model == colour_model_hsv) return &model_pairs[model];
    return &model_pairs[colour_model_curved];
}

void colour_model_hsv_to_rgb(const FloatColour* in, FloatColour* out)
{
    Model m = read_model(in);
    write_sector(out, m.value, m.saturation * m.value, m.hue, m.alpha, false);
}

// Lightness L is the mean of the largest and smallest channel:
//   L < 0.5: smallest = (1 - S)·L, largest = 2L - smallest
//   else:    largest = (1 - S)·L + S, smallest = 2L - largest
void colour_model_hls_to_rgb(const FloatColour* in, FloatColour* out)
{
    Model m = read_model(in);
    double l = m.value, s = m.saturation, largest, smallest;
    if (l <= 0.0) {
        largest = smallest = 0.0;
    } else if (l >= 1.0) {
        largest = smallest = 1.0;
    } else if (l < 0.5) {
        smallest = (1.0 - s) * l;
        largest = 2.0 * l - smallest;
    } else {
        largest = (1.0 - s) * l + s;
        smallest = 2.0 * l - largest;
    }
    write_sector(out, largest, largest - smallest, m.hue, m.alpha, false);
}

// C = S + (V - 1)·S²/2
void colour_model_curved_to_rgb(const FloatColour* in, FloatColour* out)
{
    Model m = read_model(in);
    double s = m.saturation;
    write_sector(out, m.value, s + (m.value - 1.0) * s * s / 2.0, m.hue, m.alpha, true);
}

void colour_model_rgb_to_hsv(const FloatColour* in, FloatColour* out)
{
    Rgb c = read_rgb(in);
    HueParts h = hue_parts(c);
    double s = h.chroma > grey_chroma ? h.chroma / h.largest : 0.0;
    write_model(out, h.largest, s, h.hue, c.alpha);
}

void colour_model_rgb_to_hls(const FloatColour* in, FloatColour* out)
{
    Rgb c = read_rgb(in);
    HueParts h = hue_parts(c);
    double sum = h.largest + h.smallest, s = 0.0;
    if (h.chroma > grey_chroma) s = sum < 1.0 ? h.chroma / sum : h.chroma / (2.0 - sum);
    write_model(out, sum / 2.0, s, h.hue, c.alpha);
}

// S solves r·S² + S = C with r = (V - 1)/2: S = (√(0.25 + r·C) - 0.5)/r, or
// S = C when r = 0.
void colour_model_rgb_to_curved(const FloatColour* in, FloatColour* out)
{
    Rgb c = read_rgb(in);
    HueParts h = hue_parts(c);
    double v = h.largest, r = (v - 1.0) / 2.0, s = 0.0;
    if (h.chroma > grey_chroma) s = r == 0.0 ? h.chroma : (sqrt(0.25 + r * h.chroma) - 0.5) / r;
    write_model(out, v, s, h.hue, c.alpha);
}
