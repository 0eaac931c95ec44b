// The brush option page's rules without a window: the size slider's range
// and its values for each size scale, the pixel tools' lower bound, the
// paint mode and size scale menus by tool type, and the sections and
// disabled controls the page shows for each type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/tooltypes.h"
#include "ui/brushrules.h"

namespace {

std::vector<i32> values_of(const BrushMenuItem* items, u32 n)
{
    std::vector<i32> out;
    for (u32 i = 0; i < n; i++) out.push_back(items[i].value);
    return out;
}

} // namespace

TEST(BrushRules, SizeScalesGiveTheSliderRangeAndItsStoredSizes)
{
    struct Case {
        u32 type, scale;
        i32 lo, hi;
        u32 stored;  // a stored size in tenths
        i32 shown;   // the slider value it shows
        i32 slider;  // a slider value
        u32 becomes; // the size it stores
    } cases[] = {
        {TOOL_PENCIL, 0, 1, 100, 5, 5, 37, 37},        // tenths: 0.1 .. 10.0
        {TOOL_DOTPEN, 0, 10, 100, 25, 25, 10, 10},     // a pixel tool starts at 1.0
        {TOOL_BINKLINE, 0, 10, 100, 25, 25, 10, 10},
        {TOOL_PENCIL, 1, 1, 100, 125, 12, 37, 370},    // whole pixels
        {TOOL_PENCIL, 5, 5, 500, 370, 37, 37, 370},    // x5: 37 stores 370
        {TOOL_BRUSH, 10, 10, 1000, 1000, 100, 250, 2500},
        {TOOL_BRUSH, 50, 50, 5000, 50000, 5000, 5000, 50000},
        {TOOL_BRUSH, 90, 50, 5000, 370, 37, 60, 600}, // a stored scale past 50 works as 50
        {TOOL_DOTPEN, 5, 5, 500, 370, 37, 7, 70},     // the pixel bound is 1.0 pixel only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " scale " << c.scale);
        i32 lo = -1, hi = -1;
        brush_size_slider_range(c.type, c.scale, &lo, &hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_EQ(brush_size_slider_value(c.scale, c.stored), c.shown);
        EXPECT_EQ(brush_size_from_slider(c.scale, c.slider), c.becomes);
    }
    // Back at x0.1 a stored 370 stays 370: the slider's value is past its
    // end (it sits at the maximum) while the size is still 37.0 pixels.
    EXPECT_EQ(brush_size_slider_value(0, 370), 370);
}

TEST(BrushRules, PixelToolsHaveNoSizeBelowOnePixel)
{
    const u32 pixel[] = {TOOL_DOTPEN, TOOL_BSELPEN, TOOL_BSELERS, TOOL_BINPEN, TOOL_BINERS,
                         TOOL_BINKPEN, TOOL_BINKERS, TOOL_BINKCHG, TOOL_BINKCURV, TOOL_BINKLINE};
    for (u32 t : pixel) {
        EXPECT_TRUE(brush_pixel_tool(t)) << t;
        EXPECT_EQ(brush_size_bounded(t, 5), 10u) << t;
        EXPECT_EQ(brush_size_bounded(t, 0), 10u) << t;
        EXPECT_EQ(brush_size_bounded(t, 11), 11u) << t;
    }
    const u32 round[] = {TOOL_SELPEN, TOOL_PENCIL, TOOL_BRUSH, TOOL_SCATTER, TOOL_LIQUIFY, TOOL_INKPEN, TOOL_INKLINE};
    for (u32 t : round) {
        EXPECT_FALSE(brush_pixel_tool(t)) << t;
        EXPECT_EQ(brush_size_bounded(t, 5), 5u) << t;
    }
}

TEST(BrushRules, MenusFollowTheToolType)
{
    BrushMenuItem items[40];
    struct Case {
        u32 type;
        std::vector<i32> modes;
        bool enabled;
    } cases[] = {
        {TOOL_PENCIL, {0, 3}, true},
        {TOOL_AIRBRUSH, {0, 3}, true},
        {TOOL_BRUSH, {0, 1, 2, 3}, true},
        {TOOL_WATER, {0, 1, 2, 3}, true},
        {TOOL_MARKER, {0, 1, 2, 3}, true},
        {TOOL_EFFPEN,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 19, 20, 23, 33, 11, 15, 14, 18, 34, 26, 27, 28, 29, 30, 31, 32},
         true},
        {TOOL_SCATTER,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 19, 20, 23, 33, 11, 15, 14, 18, 34, 26, 27, 28, 29, 30, 31, 32},
         true},
        {TOOL_ERASER, {}, false},
        {TOOL_SELPEN, {}, false},
        {TOOL_DOTPEN, {}, false},
        {TOOL_BLUR, {}, false},
        {TOOL_SMUDGE, {}, false},
        {TOOL_BINPEN, {}, false},
        {TOOL_INKPEN, {}, false},
        {TOOL_BINKLINE, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const u32 n = brush_paint_mode_menu(c.type, false, items, 40);
        EXPECT_EQ(values_of(items, n), c.modes);
        EXPECT_EQ(brush_paint_mode_enabled(c.type), c.enabled);
    }
    // The blend modes come in eight groups, a line before each but the first.
    const u32 n = brush_paint_mode_menu(TOOL_EFFPEN, false, items, 40);
    u32 lines = 0;
    for (u32 i = 0; i < n; i++) lines += items[i].separator_before;
    EXPECT_FALSE(items[0].separator_before);
    EXPECT_EQ(lines, 7u);
    // Texts: the paint mode texts for the mixing tools, the blend mode texts
    // (or their alternatives for 5 to 10) for the effect pen and scatter.
    EXPECT_EQ(brush_paint_mode_text(TOOL_BRUSH, 2, false), 0x2083Au);  // "Deep"
    EXPECT_EQ(brush_paint_mode_text(TOOL_PENCIL, 2, false), 0x20838u); // not in its menu: "Normal"
    EXPECT_EQ(brush_paint_mode_text(TOOL_EFFPEN, 5, false), 0x207E5u); // "Shade"
    EXPECT_EQ(brush_paint_mode_text(TOOL_EFFPEN, 5, true), 0x20807u);  // "Linear Burn"
    EXPECT_EQ(brush_paint_mode_text(TOOL_EFFPEN, 10, true), 0x2080Cu); // "Vivid Light"
    EXPECT_EQ(brush_paint_mode_text(TOOL_EFFPEN, 11, true), 0x207EBu); // "Darken" has no alternative
    EXPECT_EQ(brush_paint_mode_text(TOOL_ERASER, 0, false), 0u);

    // The smudge tool's size scales stop at x10.
    EXPECT_EQ(values_of(items, brush_size_scale_menu(TOOL_SMUDGE, items, 40)), (std::vector<i32>{0, 1, 5, 10}));
    EXPECT_EQ(values_of(items, brush_size_scale_menu(TOOL_PENCIL, items, 40)), (std::vector<i32>{0, 1, 5, 10, 50}));
}

TEST(BrushRules, SectionsAndDisabledControlsByType)
{
    constexpr u32 HD = BRUSH_PART_HARDNESS, SH = BRUSH_PART_SCAT_HARDNESS, DE = BRUSH_PART_DENSITY,
                  FO = BRUSH_PART_FORM, SC = BRUSH_PART_SCATTER, TX = BRUSH_PART_TEXTURE, LP = BRUSH_PART_LAYER_PAPER,
                  WA = BRUSH_PART_WATER, WX = BRUSH_PART_WATER_EXTRA, BL = BRUSH_PART_BLUR, SM = BRUSH_PART_SMUDGE,
                  DT = BRUSH_PART_DOT, DO = BRUSH_PART_DOT_OPACITY, DA = BRUSH_PART_DOT_ALGORITHM,
                  DD = BRUSH_PART_DOT_DROPPER, IE = BRUSH_PART_INK_ERASER, VE = BRUSH_PART_VECTOR,
                  VC = BRUSH_PART_VECTOR_CURVE, VP = BRUSH_PART_VECTOR_PRESSURE_CP, NO = BRUSH_PART_NOTE,
                  MF = BRUSH_PART_MISC_FIRST, FL = BRUSH_PART_FLATTEN, SZ = BRUSH_PART_SZ_SENS,
                  DN = BRUSH_PART_DN_SENS, BS = BRUSH_PART_BL_SENS, BU = BRUSH_PART_BU_SENS;
    constexpr u32 OS = BRUSH_OFF_SIZE_PRESSURE, OD = BRUSH_OFF_DENSITY_PRESSURE, OH = BRUSH_OFF_HARDNESS,
                  OM = BRUSH_OFF_PAINT_MODE;
    constexpr u32 painting = HD | SZ | DE | DN | FO | TX | MF | FL;
    struct Case {
        u32 type;
        u32 shown, disabled;
        bool no_item;
        u32 entries;
    } cases[] = {
        {TOOL_SELPEN, painting, OM, false, 50},
        {TOOL_PENCIL, painting, 0, false, 50},
        {TOOL_ERASER, painting, OM, false, 50},
        {TOOL_BRUSH, painting | WA | WX | BS, 0, false, 50},
        {TOOL_WATER, painting | WA | WX | BS, 0, false, 50},
        {TOOL_MARKER, painting | WA | BS, 0, false, 50},
        {TOOL_DOTPEN, HD | SZ | DT | DO | DA | DD, OM | OH, true, 50},
        {TOOL_EFFPEN, painting, 0, false, 50},
        {TOOL_SCATTER, SH | SZ | DE | DN | SC | TX, 0, false, 50},
        {TOOL_BLUR, painting | BL | BU, OM, false, 50},
        {TOOL_SMUDGE, painting | SM, OM, false, 42},
        {TOOL_LIQUIFY, HD | SZ, OS | OM, false, 50},
        {TOOL_BINPEN, HD | SZ | DT | DA, OM | OH, true, 50},
        {TOOL_BINERS, HD | SZ | DT | DA, OM | OH, true, 50},
        {TOOL_INKPEN, HD | SZ | DE | DN | MF | LP | VE | VC | VP, OM, false, 50},
        {TOOL_INKERS, HD | SZ | IE | VE | VP, OD | OM | OH, true, 50},
        {TOOL_INKCHG, HD | DE | MF | LP | VE | VC | NO, OS | OM, false, 50},
        {TOOL_INKLINE, HD | DE | MF | LP | VE | VC, OS | OM, false, 50},
        {TOOL_BINKPEN, HD | SZ | VE | VC | VP, OM | OH, false, 50},
        {TOOL_BINKERS, HD | SZ | IE | VE | VP, OM | OH, true, 50},
        {TOOL_BINKCHG, HD | VE | VC | NO, OS | OM | OH, false, 50},
        {TOOL_BINKCURV, HD | VE | VC, OS | OM | OH, false, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const BrushPageLook look = brush_page_look(c.type);
        EXPECT_EQ(look.shown, c.shown) << std::hex << (look.shown ^ c.shown);
        EXPECT_EQ(look.disabled, c.disabled);
        EXPECT_EQ(look.no_hardness_item, c.no_item);
        EXPECT_EQ(look.size_list_entries, c.entries);
    }
    // The ink change, curve and line tools keep the size pressure check off.
    for (u32 t : {TOOL_INKCHG, TOOL_INKCURV, TOOL_INKLINE, TOOL_BINKCHG, TOOL_BINKCURV, TOOL_BINKLINE})
        EXPECT_TRUE(brush_size_pressure_locked(t)) << t;
    for (u32 t : {TOOL_INKPEN, TOOL_BINKPEN, TOOL_PENCIL, TOOL_LIQUIFY}) EXPECT_FALSE(brush_size_pressure_locked(t)) << t;
}
