// The current colours' two forms, bytes and model values, kept together
// through every setter: a grey keeps its hue, bytes set behind the module's
// back (the colour pick) are taken in, and the model values live where the
// shell binds them (the settings) and give the bytes of the next start.
#include <gtest/gtest.h>

#include "brush/params.h"
#include "raster/colour_model.h"
#include "raster/tests/support/model_values.h"
#include "ui/colour.h"
#include "ui/panels.h"

namespace {

u32 main_rgb() { return colour_main_word() & 0xFFFFFF; }

class ColourState : public ::testing::Test {
protected:
    float fg[4] = {0, 0, 0, 1}, bg[4] = {1, 0, 0, 1}; // value, saturation, hue, alpha
    void SetUp() override
    {
        colour_model_select(0);
        const ColourModelStore main = {&fg[0], &fg[1], &fg[2], &fg[3]}, sub = {&bg[0], &bg[1], &bg[2], &bg[3]};
        colour_model_store_bind(&main, &sub);
        colour_state_load();
    }
    void TearDown() override
    {
        colour_model_store_bind(nullptr, nullptr);
        colour_model_select(0);
    }
};

} // namespace

TEST_F(ColourState, ModelValuesAndBytesFollowEachOther)
{
    EXPECT_EQ(colour_main_word(), 0xFF000000u) << "black from the stored values";
    EXPECT_EQ(colour_sub_word(), 0xFFFFFFFFu);

    const FloatColour blue = model_values(1, 1, 4);
    colour_set_main_model(&blue);
    EXPECT_EQ(main_rgb(), 0x0000FFu);
    EXPECT_FLOAT_EQ(fg[2], 4.0f) << "the stored hue";

    // A grey keeps the hue and shows saturation 0.
    colour_set_main_rgb(0x808080);
    FloatColour now;
    colour_main_model(&now);
    EXPECT_FLOAT_EQ(now.c[fcol_hue], 4.0f);
    EXPECT_FLOAT_EQ(now.c[fcol_saturation], 0.0f);
    EXPECT_NEAR(now.c[fcol_value], 128 / 255.0, 1e-6);

    // Bytes set elsewhere, as the colour pick sets them: the model follows.
    brush_colours_set_main(0xFF0000);
    colour_main_model(&now);
    EXPECT_NEAR(now.c[fcol_hue], 0.0, 1e-6);
    EXPECT_FLOAT_EQ(now.c[fcol_saturation], 1.0f);
    EXPECT_FLOAT_EQ(fg[2], 0.0f);

    // Three 16-bit channels, blue lowest: each by its high byte.
    colour_set_main_rgb16(0x1234'5678'9ABCull);
    EXPECT_EQ(main_rgb(), 0x12569Au);

    const FloatColour green = model_values(1, 1, 2);
    colour_set_sub_model(&green);
    EXPECT_EQ(colour_sub_word(), 0xFF00FF00u);
    EXPECT_FLOAT_EQ(bg[2], 2.0f);
}

TEST_F(ColourState, ExchangeAndTransparencyCarryTheModelValues)
{
    const FloatColour yellow = model_values(1, 1, 1), cyan = model_values(1, 1, 3);
    colour_set_main_model(&yellow);
    colour_set_sub_model(&cyan);
    colour_switch_transparency();
    EXPECT_EQ(colour_main_word() >> 24, 0u);
    EXPECT_FLOAT_EQ(fg[3], 0.0f) << "the stored alpha is the transparency";
    colour_exchange();
    EXPECT_EQ(colour_main_word(), 0xFF00FFFFu) << "both paint after an exchange";
    EXPECT_EQ(colour_sub_word(), 0xFFFFFF00u);
    EXPECT_FLOAT_EQ(fg[2], 3.0f);
    EXPECT_FLOAT_EQ(bg[2], 1.0f);
    EXPECT_FLOAT_EQ(fg[3], 1.0f);
    colour_switch_transparency();
    colour_switch_transparency();
    EXPECT_EQ(colour_main_word(), 0xFF00FFFFu);
    EXPECT_FLOAT_EQ(fg[3], 1.0f);
}

// The next start: the stored values of any model give the bytes, an alpha
// of 0 the transparent colour.
TEST_F(ColourState, TheStartTakesTheStoredValues)
{
    struct Case {
        u32 model;
        float v, s, h, a;
        u32 word;
    } cases[] = {
        {0, 1, 1, 2, 1, 0xFF00FF00u},
        {2, 0.5f, 1, 4, 1, 0xFF000080u},
        {1, 0.5f, 1, 0, 1, 0xFFFF0000u},
        {1, 1, 1, 0, 1, 0xFFFFFFFFu},
        {0, 1, 1, 5, 0, 0x00FF00FFu},
    };
    for (const Case& c : cases) {
        colour_model_select(c.model);
        fg[0] = c.v, fg[1] = c.s, fg[2] = c.h, fg[3] = c.a;
        colour_state_load();
        EXPECT_EQ(colour_main_word(), c.word) << c.model << " " << c.h;
        FloatColour now;
        colour_main_model(&now);
        EXPECT_FLOAT_EQ(now.c[fcol_hue], c.h) << "the model values stay as stored";
    }
}
