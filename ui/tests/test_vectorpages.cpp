// The rules the gradation, vector and text option pages apply when they
// show a tool: the clamps of stored values past their choices, the captions
// and radios a value selects, the style toggles' exclusions and the number
// boxes' units.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "brush/toolrec.h"
#include "text/text_object.h"
#include "ui/textpage.h"
#include "ui/vectorpages.h"

namespace {

TEST(VectorPageRules, GradationClampResetsFormsAndColourModesPastTheRadios)
{
    struct Case {
        u32 form, colm, want_form, want_colm;
        bool changed;
    };
    const Case cases[] = {
        {0, 0, 0, 0, false}, {1, 1, 1, 1, false}, {2, 0, 0, 0, true},
        {7, 1, 0, 1, true},  {1, 2, 1, 0, true},  {0xFFFFFFFFu, 9, 0, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "form " << k.form << " colm " << k.colm);
        ToolRecord t = {};
        t.gradation.form = k.form;
        t.gradation.colm = k.colm;
        t.gradation.reversef = 1;
        EXPECT_EQ(gradation_clamp(&t), k.changed);
        EXPECT_EQ(t.gradation.form, k.want_form);
        EXPECT_EQ(t.gradation.colm, k.want_colm);
        EXPECT_EQ(t.gradation.reversef, 1) << "the checks are left as stored";
    }
}

// A shape tool stored with a clip of 3 shows "None" and stores 0; the fill
// and line categories likewise; the curve type is shown as stored, and a
// type past the menu shows no caption.
TEST(VectorPageRules, ShapeClampAndCaptions)
{
    ToolRecord t = {};
    t.shapepath.lineclip = 3;
    t.shapepath.fillcat = 2;
    t.shapepath.linecat = 5;
    t.shapepath.pathtype = 3;
    EXPECT_TRUE(shapeprop_clamp(&t));
    EXPECT_EQ(t.shapepath.lineclip, 0u);
    EXPECT_EQ(t.shapepath.fillcat, 0u);
    EXPECT_EQ(t.shapepath.linecat, 0u);
    EXPECT_EQ(t.shapepath.pathtype, 3u) << "the curve type is not reset";
    EXPECT_FALSE(shapeprop_clamp(&t));

    struct Caption {
        u32 menu, value;
        i32 text;
    };
    const Caption captions[] = {
        {0, 0, MENU_NONE},         {0, 1, MENU_FILL_SINGLE},  {0, 2, 0},
        {1, 0, MENU_NONE},         {1, 1, MENU_LINE_SOLID},   {2, 0, MENU_NONE},
        {2, 1, MENU_CLIP_INSIDE},  {2, 2, MENU_CLIP_OUTSIDE}, {2, 3, 0},
        {3, 0, MENU_CURVE_NORMAL}, {3, 1, MENU_CURVE_BEZIER}, {3, 2, MENU_CURVE_VER1},
        {3, 3, 0},                 {4, 0, 0},
    };
    for (const Caption& k : captions)
        EXPECT_EQ(shapeprop_caption_text(k.menu, k.value), k.text) << "menu " << k.menu << " value " << k.value;
}

// A path edit tool stored with operation 14 shows "Move Shape".
TEST(VectorPageRules, PathEditOperationsPastTheRadiosShowTheLast)
{
    for (u32 op = 0; op <= 10; op++) EXPECT_EQ(pathedit_shown_operation(op), op);
    EXPECT_EQ(pathedit_shown_operation(14), 10u);
    EXPECT_EQ(pathedit_shown_operation(0xFFFFFFFFu), 10u);
}

// Layouts 4 and 8 (boxes) and values outside 1..8 select no layout button;
// the oblique radio follows the orientation, boxes included.
TEST(TextPageRules, LayoutButtonsAndObliqueFollowTheLayout)
{
    struct Case {
        u8 layout;
        i32 radio;
        u32 oblique; // hobliq 1, vobliq 2 below
    };
    const Case cases[] = {
        {0, 0, 1},
        {1, TXCTL_LAYOUT_FIRST, 1},
        {2, TXCTL_LAYOUT_FIRST + 1, 1},
        {3, TXCTL_LAYOUT_FIRST + 2, 1},
        {4, 0, 1},
        {5, TXCTL_LAYOUT_VFIRST, 2},
        {6, TXCTL_LAYOUT_VFIRST + 1, 2},
        {7, TXCTL_LAYOUT_VFIRST + 2, 2},
        {8, 0, 2},
        {9, 0, 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE((int)k.layout);
        ToolRecord t = {};
        t.text.layout = k.layout;
        t.text.hobliq = 1 | 0x4; // only the low two bits count
        t.text.vobliq = 2;
        EXPECT_EQ(text_layout_radio(k.layout), k.radio);
        EXPECT_EQ(text_oblique_shown(&t), k.oblique);
    }
}

// Sup and Sub are never both on, whatever order they are clicked in; bold,
// italic and oblique flip on their own.
TEST(TextPageRules, StyleTogglesKeepSuperscriptAndSubscriptApart)
{
    struct Step {
        i32 toggle;
        u32 want;
    };
    const Step steps[] = {
        {TXCTL_SUPERSCRIPT, TEXT_STYLE_SUPERSCRIPT},
        {TXCTL_SUBSCRIPT, TEXT_STYLE_SUBSCRIPT},
        {TXCTL_BOLD, TEXT_STYLE_SUBSCRIPT | TEXT_STYLE_BOLD},
        {TXCTL_SUPERSCRIPT, TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_BOLD},
        {TXCTL_SUPERSCRIPT, TEXT_STYLE_BOLD},
        {TXCTL_ITALIC, TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC},
        {TXCTL_OBLIQUE, TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE},
        {TXCTL_SUBSCRIPT, TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE | TEXT_STYLE_SUBSCRIPT},
        {TXCTL_SUBSCRIPT, TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE},
        {TXCTL_BOLD, TEXT_STYLE_ITALIC | TEXT_STYLE_OBLIQUE},
    };
    u32 style = 0;
    for (const Step& s : steps) {
        style = text_style_toggled(style, s.toggle);
        EXPECT_EQ(style, s.want) << "after toggle " << std::hex << s.toggle;
        EXPECT_NE(style & (TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT),
                  TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT);
    }
    // A stored style with both shows and stores one after a click.
    EXPECT_EQ(text_style_toggled(TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT, TXCTL_SUPERSCRIPT), TEXT_STYLE_SUBSCRIPT);
}

// The size and line gap boxes show points and store hundredths of a point;
// the percent boxes store whole numbers; both within the boxes' ranges.
TEST(TextPageRules, NumberBoxesStoreAndShowInTheirUnits)
{
    struct Case {
        i32 id;
        double shown;
        i32 stored;
    };
    const Case to_store[] = {
        {TEXT_ID_FONT_SIZE, 12.5, 1250},   {TEXT_ID_FONT_SIZE, 2.0, 400},     {TEXT_ID_FONT_SIZE, 10000, 999900},
        {TEXT_ID_FONT_SIZE, 20.01, 2001}, {TEXT_ID_LINE_GAP, -3, 0},     {TEXT_ID_LINE_GAP, 1.25, 125},
        {TEXT_ID_SPACING, -150, -100},     {TEXT_ID_SPACING, 30, 30},         {TEXT_ID_LIFT, -999, -999},
        {TEXT_ID_XSCALE, 5, 10},           {TEXT_ID_YSCALE, 1000, 999},       {TEXT_ID_RUBY_SIZE, 5, 10},
        {TEXT_ID_RUBY_GAP, 101, 100},      {TEXT_ID_RUBY_SHRINK, 50, 50},
    };
    for (const Case& k : to_store)
        EXPECT_EQ(text_number_stored(k.id, k.shown), k.stored) << std::hex << k.id << std::dec << " " << k.shown;
    EXPECT_EQ(text_number_stored(TEXT_ID_FONT_SIZE, std::nan("")), 400);

    const Case to_show[] = {
        {TEXT_ID_FONT_SIZE, 20.0, 2000}, {TEXT_ID_FONT_SIZE, 4.0, 0},     {TEXT_ID_LINE_GAP, 0.5, 50},
        {TEXT_ID_SPACING, -100, -400},   {TEXT_ID_XSCALE, 150, 150},      {TEXT_ID_RUBY_SIZE, 50, 50},
    };
    for (const Case& k : to_show)
        EXPECT_DOUBLE_EQ(text_number_shown(k.id, k.stored), k.shown) << std::hex << k.id << std::dec << " " << k.stored;
}

} // namespace
