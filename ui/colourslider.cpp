/*
 * Converts between slider positions, colour model values and RGB bytes, and computes the gradients
 * behind the rows. The functions keep no state: the caller holds the current bytes and model
 * values and passes them in. A position becomes a model value and then bytes; bytes go back
 * through the model and out to positions. The fine flag must be the same in both directions, as it
 * sets the step counts.
 */
#include "ui/colourslider.h"

#include <cmath>
#include <cwchar>

namespace {

i32 hue_steps(bool fine) { return fine ? 1536 : 360; }
double unit_steps(bool fine) { return fine ? 255.0 : 100.0; }

// Clamped before the cast, so that a channel a little out of range cannot wrap: 1.01 gives 255,
// not 258 cut down to 2.
u8 byte_of(float channel) { return (u8)std::lrint(std::fmin(std::fmax(channel, 0.0f), 1.0f) * 255.0f); }

u32 word_of(const FloatColour& rgb)
{
    return (u32)byte_of(rgb.c[fcol_red]) << 16 | (u32)byte_of(rgb.c[fcol_green]) << 8 | byte_of(rgb.c[fcol_blue]);
}

} // namespace

i32 colour_slider_maximum(u32 row, bool fine)
{
    if (row <= COLOUR_ROW_BLUE) return 255;
    if (row == COLOUR_ROW_HUE) return hue_steps(fine) - 1;
    return (i32)unit_steps(fine);
}

i32 colour_slider_hue_position(double hue, bool fine)
{
    const i32 steps = hue_steps(fine);
    const i32 v = (i32)std::lrint(steps * hue / 6.0);
    // Hue 5.999 in coarse steps gives 359.94, rounded to 360, which is one past the last position
    // and the same colour as 0.
    return v >= steps || v < 0 ? 0 : v;
}

i32 colour_slider_unit_position(double value, bool fine) { return (i32)std::lrint(unit_steps(fine) * value); }

double colour_slider_model_value(u32 row, i32 position, bool fine)
{
    if (row == COLOUR_ROW_HUE) return (double)position / hue_steps(fine) * 6.0;
    if (row <= COLOUR_ROW_BLUE) return position / 255.0;
    return position / unit_steps(fine);
}

void colour_slider_text(u32 row, i32 position, bool fine, wchar_t* buffer, u32 size)
{
    if (row == COLOUR_ROW_HUE && fine) swprintf(buffer, size, L"%d:%03d", position / 256, position % 256);
    else swprintf(buffer, size, L"%03d", position);
}

void colour_model_to_bytes(u32 model, const FloatColour& values, u8 rgb[3])
{
    FloatColour c = values;
    c.c[fcol_alpha] = 1.0f;
    colour_model_pair((int)model)->to_rgb(&c, &c);
    rgb[0] = byte_of(c.c[fcol_red]);
    rgb[1] = byte_of(c.c[fcol_green]);
    rgb[2] = byte_of(c.c[fcol_blue]);
}

void colour_bytes_to_model(u32 model, const u8 rgb[3], const FloatColour& previous, FloatColour* out)
{
    FloatColour c{};
    c.c[fcol_red] = rgb[0] / 255.0f;
    c.c[fcol_green] = rgb[1] / 255.0f;
    c.c[fcol_blue] = rgb[2] / 255.0f;
    c.c[fcol_alpha] = previous.c[fcol_alpha];
    colour_model_pair((int)model)->from_rgb(&c, &c);
    if (rgb[0] == rgb[1] && rgb[1] == rgb[2]) c.c[fcol_hue] = previous.c[fcol_hue];
    *out = c;
}

void colour_slider_track(u32 row, u32 model, const u8 rgb[3], const FloatColour& values, i32 width, u32* out)
{
    const ColourModelPair* pair = colour_model_pair((int)model);
    const u32 base = (u32)rgb[0] << 16 | (u32)rgb[1] << 8 | rgb[2];
    for (i32 i = 0; i < width; i++) {
        if (row <= COLOUR_ROW_BLUE) {
            // Red is the highest byte of the word, blue the lowest.
            const u32 shift = 16 - 8 * row;
            // A single pixel has no last step to divide by, so it takes the start of the range.
            const u32 v = width > 1 ? (u32)std::lrint(i * 255.0 / (width - 1)) : 0;
            out[i] = (base & ~(0xFFu << shift)) | v << shift;
            continue;
        }
        FloatColour c = values;
        c.c[fcol_alpha] = 1.0f;
        const float t = width > 1 ? (float)i / (float)(width - 1) : 0.0f;
        if (row == COLOUR_ROW_HUE) {
            // Divided by the width and not by width - 1: the hue is a circle, and a last pixel at
            // 6 would repeat the first one's red.
            c.c[fcol_hue] = (float)(i * 6.0 / width);
            c.c[fcol_saturation] = 1.0f;
            c.c[fcol_value] = model == colour_model_hls ? 0.5f : 1.0f;
        } else if (row == COLOUR_ROW_SATURATION) {
            c.c[fcol_saturation] = t;
        } else {
            c.c[fcol_value] = t;
        }
        pair->to_rgb(&c, &c);
        out[i] = word_of(c);
    }
}
