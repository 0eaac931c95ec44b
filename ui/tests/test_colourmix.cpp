// The colour mixer's bars as arithmetic: the pixels of a bar's row (end
// squares, strips, the gradient's rounding), where the main colour's marker
// sits, what a pointer over it is, and what a pick on the gradient and a
// press on an end do to the main colour and to the ends' record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "brush/params.h"
#include "raster/colour_model.h"
#include "ui/colour.h"
#include "ui/colourmix.h"
#include "ui/panels.h"

namespace {

u32 main_rgb() { return colour_main_word() & 0xFFFFFF; }

// A bar 60 x 10: squares 0..9 and 50..59, strips 10..12 and 47..49, the
// gradient 13..46 (c = 34, so k / 33).
constexpr i32 W = 60, H = 10;

TEST(ColourMixerBar, RowPixels)
{
    std::vector<u32> row(W);
    colour_mixer_row(0xFF000000u, 0xFFFFFFFFu, W, H, row.data());
    for (i32 x = 0; x < H; x++) EXPECT_EQ(row[x], 0x000000u) << x;
    for (i32 x = W - H; x < W; x++) EXPECT_EQ(row[x], 0xFFFFFFu) << x;
    const struct {
        i32 x;
        u32 want;
    } strips[] = {{10, 0xF8F8F8}, {11, 0xA7A7A7}, {12, 0xF8F8F8}, {47, 0xF8F8F8}, {48, 0xA7A7A7}, {49, 0xF8F8F8}};
    for (auto s : strips) EXPECT_EQ(row[s.x], s.want) << s.x;
    ASSERT_EQ(colour_mixer_gradient_width(W, H), 34);
    // Pixel k of the gradient: 255 x k / 33, rounded (k 1: 7.73 -> 8;
    // k 16: 123.6 -> 124; k 17: 131.4 -> 131).
    const struct {
        i32 k;
        u32 grey;
    } grads[] = {{0, 0}, {1, 8}, {16, 124}, {17, 131}, {32, 247}, {33, 255}};
    for (auto g : grads) EXPECT_EQ(row[13 + g.k], g.grey * 0x010101u) << "k " << g.k;

    // Each channel on its own: red falls, green rises, blue stays.
    colour_mixer_row(0xFFC81064u, 0xFF00F064u, W, H, row.data());
    EXPECT_EQ(row[13], 0xC81064u);
    EXPECT_EQ(row[46], 0x00F064u);
    // k 10: red 200 - 200 x 10 / 33 = 139.39 -> 139; green 16 + 224 x 10 / 33 = 83.88 -> 84.
    EXPECT_EQ(row[23], 0x8B5464u);
}

TEST(ColourMixerBar, MarkerPosition)
{
    const struct {
        const char* what;
        u32 left, right, colour;
        i32 want;
    } cases[] = {
        {"black to white, mid grey", 0xFF000000u, 0xFFFFFFFFu, 0x808080, 13 + 17},   // t 0.502 -> rint(16.56) = 17
        {"black to white, black", 0xFF000000u, 0xFFFFFFFFu, 0x000000, 13},
        {"black to white, white", 0xFF000000u, 0xFFFFFFFFu, 0xFFFFFF, 46},
        {"black to white, a colour", 0xFF000000u, 0xFFFFFFFFu, 0x808000, -1},
        // Red and blue differ alike: red decides, t = 127 / 255 (16.4 -> 16).
        {"red to blue, their middle", 0xFFFF0000u, 0xFF0000FFu, 0x80007F, 13 + 16},
        {"red to blue, off by one in green", 0xFFFF0000u, 0xFF0000FFu, 0x80017F, -1},
        // A channel that differs more decides: blue (or green) over a red
        // of 2, whose t of 0.5 would put the other channel at 127.5.
        {"blue decides over a small red", 0xFF000000u, 0xFF0200FFu, 0x010064, 13 + 13},
        {"green decides over a small red", 0xFF000000u, 0xFF02FF00u, 0x016400, 13 + 13},
        // t exactly 0.5: rint(16.5) is 16.
        {"a half step rounds to even", 0xFF000000u, 0xFF6400C8u, 0x320064, 13 + 16},
        // Both ends empty (white): only white is on the bar, at t = 0.
        {"empty ends, white", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFF, 13},
        {"empty ends, grey", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFEFEFE, -1},
        // Outside the ends' range.
        {"beyond the right end", 0xFF000000u, 0xFF800000u, 0x900000, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colour_mixer_marker_x(c.left, c.right, c.colour, W, H), c.want) << c.what;
}

TEST(ColourMixerBar, PointerParts)
{
    const struct {
        i32 x, want;
    } cases[] = {{0, COLOUR_MIXER_LEFT},      {10, COLOUR_MIXER_LEFT},     {11, COLOUR_MIXER_GRADIENT},
                 {30, COLOUR_MIXER_GRADIENT}, {49, COLOUR_MIXER_GRADIENT}, {50, COLOUR_MIXER_RIGHT},
                 {59, COLOUR_MIXER_RIGHT}};
    for (auto c : cases) EXPECT_EQ(colour_mixer_hit(c.x, W, H), c.want) << c.x;
    const float empty[4] = {0.2f, 0.4f, 0.6f, 0.0f}, full[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    EXPECT_EQ(colour_mixer_end_word(empty), 0xFFFFFFFFu);
    EXPECT_EQ(colour_mixer_end_word(full), 0xFF996633u); // red 0.6 x 255 = 153
}

class ColourMixerRecord : public ::testing::Test {
protected:
    float fg[4] = {0, 0, 0, 1}, bg[4] = {1, 0, 0, 1};
    u8 record[COLOUR_MIXER_RECORD_SIZE] = {};
    void SetUp() override
    {
        colour_model_select(2); // HSV
        const ColourModelStore main = {&fg[0], &fg[1], &fg[2], &fg[3]}, sub = {&bg[0], &bg[1], &bg[2], &bg[3]};
        colour_model_store_bind(&main, &sub);
        colour_state_load();
        colour_mixer_bind(record);
    }
    void TearDown() override
    {
        colour_mixer_bind(nullptr);
        colour_model_store_bind(nullptr, nullptr);
        colour_model_select(0);
    }
    void end_floats(u32 bar, bool right, float out[4]) { memcpy(out, record + (bar * 2 + right) * 16, 16); }
};

// A press on an end stores the main colour there as blue, green, red,
// alpha floats; the other ends stay empty. A pick exactly in the middle of
// black to white gives 128 grey with hue 0 though the colour had another.
TEST_F(ColourMixerRecord, EndsStoreAndTheGradientPicks)
{
    EXPECT_EQ(colour_mixer_end(0, false), 0xFFFFFFFFu) << "an empty end is white";
    colour_set_main_rgb(0x000000);
    colour_mixer_store_main(2, false);
    colour_set_main_rgb(0x3366CC);
    colour_mixer_store_main(2, true);
    float f[4];
    end_floats(2, true, f);
    EXPECT_NEAR(f[0], 0xCC / 255.0, 1e-6);
    EXPECT_NEAR(f[1], 0x66 / 255.0, 1e-6);
    EXPECT_NEAR(f[2], 0x33 / 255.0, 1e-6);
    EXPECT_FLOAT_EQ(f[3], 1.0f);
    EXPECT_EQ(colour_mixer_end(2, false), 0xFF000000u);
    EXPECT_EQ(colour_mixer_end(2, true), 0xFF3366CCu);
    for (u32 bar : {0u, 1u, 3u})
        EXPECT_TRUE(colour_mixer_end(bar, false) == 0xFFFFFFFFu && colour_mixer_end(bar, true) == 0xFFFFFFFFu) << bar;

    // Bar 2 from black to 0x3366CC: its far end picks that colour, its
    // near end black, a point past the gradient is clamped to it.
    colour_mixer_pick(2, 13 + 33, W, H);
    EXPECT_EQ(main_rgb(), 0x3366CCu);
    colour_mixer_pick(2, 2, W, H);
    EXPECT_EQ(main_rgb(), 0x000000u);

    // Black to white; the colour first a blue, so its hue is 4.
    colour_set_main_rgb(0xFFFFFF);
    colour_mixer_store_main(1, true);
    colour_set_main_rgb(0x000000);
    colour_mixer_store_main(1, false);
    colour_set_main_rgb(0x0000FF);
    ASSERT_FLOAT_EQ(fg[2], 4.0f);
    // A bar of 2 x 10 + 6 + 101 pixels: x 13 + 50 is t = 0.5.
    colour_mixer_pick(1, 13 + 50, 127, 10);
    EXPECT_EQ(main_rgb(), 0x808080u) << "rint(0.5 x 255) is 128";
    EXPECT_FLOAT_EQ(fg[2], 0.0f) << "the grey's hue is not the old one";
    EXPECT_EQ(colour_mixer_marker_x(colour_mixer_end(1, false), colour_mixer_end(1, true), main_rgb(), 127, 10), 63);
}

} // namespace
