/*
 * Checks how a tool record's integer settings become the floating-point values and flags of a
 * stroke. brush_tool fills a record with one common set of settings for a given kind, a test may
 * change a few of them, and params_of runs brush_params_from_tool and returns the stroke to
 * compare. The settings are the same for every kind, so differences between two kinds' strokes
 * come from the kind alone. The last test keeps its cases in a table of edits and checks, one row
 * per setting or clamp.
 */
#include <gtest/gtest.h>

#include "brush/params.h"
#include "brush/pressure.h"
#include "brush/toolrec.h"

#include <cmath>

namespace {

// Fields not set here stay 0 through t{}, among them opacity, binmode, modnum, blurwd, flattenf
// and preset_id, so a test that needs one must set it. The values set are nonzero so that a kind
// which drops a setting gives a visibly different stroke.
ToolRecord brush_tool(u32 kind)
{
    ToolRecord t{};
    t.tool_class = TOOL_CLASS_BRUSH;
    t.tool_type = kind;
    BrushParamBlock& b = t.brush;
    b.cursize = 100;
    b.minsize = 20;
    b.curdens = 80;
    b.mindens = 10;
    b.hardness = 70;
    b.densamp = 50;
    b.wavno = 2;
    b.fomcat = 1;
    b.texcat = 2;
    b.texval = 40;
    b.texscr = 30;
    b.szsens = 150;
    b.dnsens = 50;
    b.blsens = 100;
    b.blend = 30;
    b.dilution = 20;
    b.persist = 10;
    b.blurthres = 60;
    b.szprsf = b.dnprsf = b.blprsf = b.dlprsf = 1;
    b.keepaf = b.texinvf = 1;
    return t;
}

// The size comes from the argument and not from the record's cursize. copies is static, so the
// array still exists after the return, but all calls share it: compare only the stroke's own
// values, not its copies.
BrushStroke params_of(const ToolRecord& t, u32 size = 100, u32 canvas_texture = 0)
{
    BrushStroke s{};
    static StrokeCopy* copies[STROKE_COPY_MAX];
    brush_params_from_tool(&s, copies, &t, size, canvas_texture, 0);
    return s;
}

// A -1 stored in an unsigned setting is 4294967295, so an upper clamp turns it into the largest
// allowed value and not into 0.
const u32 kMinusOne = 0xFFFFFFFFu;

} // namespace

TEST(StrokeParams, CommonSettingsClampedAndConverted)
{
    ToolRecord t = brush_tool(KIND_PENCIL);
    BrushStroke s = params_of(t);
    // Sizes are in tenths: 100 becomes 10.0. The other settings here are percentages, so 20
    // becomes 0.2.
    EXPECT_DOUBLE_EQ(s.size, 10.0);
    EXPECT_DOUBLE_EQ(s.min_size, 0.2);
    EXPECT_DOUBLE_EQ(s.density, 0.8);
    EXPECT_DOUBLE_EQ(s.min_density, 0.1);
    // Softness is the complement of hardness: 1 - 70/100 = 0.3.
    EXPECT_DOUBLE_EQ(s.softness, 0.3);
    EXPECT_DOUBLE_EQ(s.density_amp, 0.5);
    EXPECT_TRUE(s.density_amp_on);
    EXPECT_EQ(s.edge_profile, 2u);
    EXPECT_EQ(s.form_category, (u32)FORM_BLOT);
    EXPECT_TRUE(s.has_texture);
    EXPECT_DOUBLE_EQ(s.texture_strength, 0.4);
    EXPECT_DOUBLE_EQ(s.texture_contrast, 0.3);
    EXPECT_EQ(s.texture_invert, 1);
    EXPECT_EQ(s.curves.size_on, 1);
    EXPECT_DOUBLE_EQ(s.curves.size_s, 1.5);
    EXPECT_DOUBLE_EQ(s.curves.size_k, pressure_exponent(150));
    // A sensitivity of 50 gives exponent 2, so half pressure yields 0.25 before scaling. 100 gives
    // exponent 1, a straight line.
    EXPECT_DOUBLE_EQ(s.curves.density_k, 2.0);
    // A Pencil sets no blend curve: p^0 = 1 at every pressure.
    EXPECT_EQ(s.curves.blend_s, 0.0);
    EXPECT_EQ(s.curves.blend_k, 0.0);
    EXPECT_EQ(s.copy_count, 1u);
    EXPECT_EQ(s.tool_kind, (u32)KIND_PENCIL);
    EXPECT_EQ(s.history_session_type, 1u);

    // Out-of-range and negative settings.
    struct Case {
        // The size is clamped before the division by ten: 0 is raised to 1 and gives 0.1, while
        // 60000 is cut to 50000 and gives 5000.0. Smudge has a lower ceiling, 10000, hence 1000.0.
        u32 size, kind;
        double want;
    } sizes[] = {{0, KIND_PENCIL, 0.1},      {60000, KIND_PENCIL, 5000.0}, {60000, KIND_SMUDGE, 1000.0},
                 {kMinusOne, KIND_BRUSH, 5000.0}, {1, KIND_PENCIL, 0.1}};
    for (const Case& k : sizes) EXPECT_DOUBLE_EQ(params_of(brush_tool(k.kind), k.size).size, k.want) << k.size;
    // These edits stay in t for the texture check at the end of the test as well.
    t.brush.minsize = kMinusOne;
    t.brush.szsens = 250;
    t.brush.hardness = kMinusOne;
    t.brush.wavno = 9;
    t.brush.fomcat = 7;
    t.brush.densamp = kMinusOne;
    s = params_of(t);
    EXPECT_DOUBLE_EQ(s.min_size, 1.0);
    // Sensitivity stops at 200, so 250 gives scale 2.0 and the smallest exponent, 0.01.
    EXPECT_DOUBLE_EQ(s.curves.size_s, 2.0);
    EXPECT_NEAR(s.curves.size_k, 0.01, 1e-12);
    // Hardness -1 is clamped to 100, which leaves a softness of 1 - 1 = 0.
    EXPECT_DOUBLE_EQ(s.softness, 0.0);
    EXPECT_EQ(s.edge_profile, 4u);
    // Bristle and brush-shape forms never amplify density.
    EXPECT_EQ(s.form_category, (u32)FORM_SHAPE);
    EXPECT_FALSE(s.density_amp_on);
    EXPECT_EQ(s.density_amp, 0.0);
    // No texture without strength.
    t.brush.texval = 0;
    s = params_of(t);
    EXPECT_FALSE(s.has_texture);
    // texscr is still 30, so the 0 shows that contrast is dropped together with the strength.
    EXPECT_EQ(s.texture_contrast, 0.0);
}

TEST(StrokeParams, KindsForceTheirValues)
{
    // Pixel pens ignore texture, form, hardness and density settings.
    for (u32 kind : {(u32)KIND_PIXEL_PEN, (u32)KIND_BINARY_PEN, (u32)KIND_BINARY_SELECTION_ERASER}) {
        // The same settings give a Pencil softness 0.3, density 0.8, minimum density 0.1 and edge
        // profile 2, so each value below must come from the kind.
        BrushStroke s = params_of(brush_tool(kind));
        EXPECT_EQ(s.form_category, 0u) << kind;
        EXPECT_FALSE(s.has_texture) << kind;
        EXPECT_DOUBLE_EQ(s.softness, 1.0) << kind;
        EXPECT_DOUBLE_EQ(s.density, 1.0) << kind;
        EXPECT_EQ(s.min_density, 0.0) << kind;
        EXPECT_EQ(s.edge_profile, 0u) << kind;
        EXPECT_EQ(s.curves.density_on, 0) << kind;
    }
    // brush_tool leaves opacity at 0, yet the value is full: this kind does not read the opacity
    // setting.
    EXPECT_EQ(params_of(brush_tool(KIND_BINARY_PEN)).pixel_value, 1.0);
    EXPECT_EQ(params_of(brush_tool(KIND_BINARY_SELECTION_ERASER)).history_session_type, 64u);
    EXPECT_EQ(params_of(brush_tool(KIND_SELECTION_PEN)).history_session_type, 64u);
    // The linework erasers paint with edge profile 4.
    EXPECT_EQ(params_of(brush_tool(KIND_INK_ERASER)).edge_profile, 4u);
    BrushStroke ib = params_of(brush_tool(KIND_INK_BINARY_PEN));
    EXPECT_EQ(ib.edge_profile, 4u);
    EXPECT_DOUBLE_EQ(ib.density, 1.0);
    EXPECT_FALSE(ib.has_texture);
    // The Pen takes the canvas's paper texture when the canvas asks for it.
    EXPECT_FALSE(params_of(brush_tool(KIND_INK_PEN), 100, 0).has_texture);
    // Only canvas_texture differs from the check above. The tool's own texcat 2 and texval 40 do
    // not give this kind a texture.
    EXPECT_TRUE(params_of(brush_tool(KIND_INK_PEN), 100, 1).has_texture);
    EXPECT_EQ(params_of(brush_tool(KIND_INK_PEN)).form_category, 0u);
    // Scatter always has its scatter shape; Smudge drops shape forms.
    EXPECT_EQ(params_of(brush_tool(KIND_SCATTER)).form_category, (u32)FORM_SCATTER);
    ToolRecord sm = brush_tool(KIND_SMUDGE);
    sm.brush.fomcat = FORM_SHAPE;
    EXPECT_EQ(params_of(sm).form_category, 0u);
    EXPECT_TRUE(params_of(sm).blend_pressure);
    // Flat brushes: round form, profile 4, flatten on.
    ToolRecord fl = brush_tool(KIND_BRUSH);
    // Form, profile and flattenf are all set for the first check; then only the profile drops to
    // 3, which is enough to lose the flat state.
    fl.brush.fomcat = 0;
    fl.brush.wavno = 4;
    fl.brush.flattenf = 1;
    EXPECT_TRUE(params_of(fl).flat);
    fl.brush.wavno = 3;
    EXPECT_FALSE(params_of(fl).flat);
    // First-generation presets.
    ToolRecord p = brush_tool(KIND_PENCIL);
    // The range includes both ends: the two middle ids are its first and last, the outer two lie
    // just outside it.
    for (u32 id : {0x20585u, 0x20586u, 0x20596u, 0x20597u}) {
        p.preset_id = id;
        EXPECT_EQ(params_of(p).first_gen_preset, id >= 0x20586 && id <= 0x20596) << id;
    }
}

TEST(StrokeParams, MixingValuesOfTheBlendingKinds)
{
    // Each curve is (1 - setting/100) raised to a fixed power: blend 30 gives 0.7^1.6, about
    // 0.565, and persist 10 gives 0.9^2.4, about 0.777. The plain fraction 0.3 is kept beside the
    // curve.
    BrushStroke s = params_of(brush_tool(KIND_BRUSH));
    EXPECT_DOUBLE_EQ(s.blend_fraction, 0.3);
    EXPECT_DOUBLE_EQ(s.blend_curve, std::pow(0.7, 1.6));
    EXPECT_DOUBLE_EQ(s.dilution_curve, std::pow(0.8, 1.6));
    EXPECT_DOUBLE_EQ(s.persist_curve, std::pow(0.9, 2.4));
    EXPECT_DOUBLE_EQ(s.threshold, 0.6);
    EXPECT_TRUE(s.keep_alpha);
    EXPECT_TRUE(s.blend_pressure);
    EXPECT_TRUE(s.dilution_pressure);
    EXPECT_DOUBLE_EQ(s.curves.blend_s, 1.0);
    EXPECT_DOUBLE_EQ(s.curves.blend_k, 1.0);
    // Marker: no dilution, threshold or kept alpha.
    BrushStroke m = params_of(brush_tool(KIND_MARKER));
    // The record asks for dilution 20, but the curve stays at 1, which means no dilution.
    EXPECT_EQ(m.dilution_curve, 1.0);
    EXPECT_FALSE(m.dilution_pressure);
    EXPECT_EQ(m.threshold, 0.0);
    EXPECT_FALSE(m.keep_alpha);
    EXPECT_TRUE(m.blend_pressure);
    // ... and no blend pressure when neither blend nor persistence is set.
    ToolRecord t = brush_tool(KIND_MARKER);
    t.brush.blend = t.brush.persist = 0;
    EXPECT_FALSE(params_of(t).blend_pressure);
    // Settings of 0: the curves are 1 (pure brush colour, no dilution, no persistence).
    t = brush_tool(KIND_WATER);
    t.brush.blend = t.brush.dilution = t.brush.persist = 0;
    s = params_of(t);
    EXPECT_EQ(s.blend_curve, 1.0);
    EXPECT_EQ(s.dilution_curve, 1.0);
    EXPECT_EQ(s.persist_curve, 1.0);
    // Settings of 100 or more: 0.
    t.brush.blend = t.brush.dilution = t.brush.persist = kMinusOne;
    // -1 is held at 100 before the subtraction, so the base of the power is 0 and cannot go
    // negative.
    s = params_of(t);
    EXPECT_EQ(s.blend_curve, 0.0);
    EXPECT_EQ(s.dilution_curve, 0.0);
    EXPECT_EQ(s.persist_curve, 0.0);
    // A Pencil keeps no mixing values.
    s = params_of(brush_tool(KIND_PENCIL));
    // A mixing kind with blend at 100 also has a curve of 0, so this value alone does not tell
    // whether a kind mixes.
    EXPECT_EQ(s.blend_curve, 0.0);
    EXPECT_FALSE(s.blend_pressure);
}

// The settings particular to a kind reach the stroke: the Blur's width, the
// mixing kinds' paint mode (their blend mode), the pixel pens' opacity and
// binary mode, the linework erasers' targets and extent, and the preview's
// fixed bristles. Each was once kept in the tool and never read.
TEST(StrokeParams, SettingsOfOneKindReachTheStroke)
{
    // The baseline: with blurwd left at 0 the width is 0, so the widths in the table come from
    // each row's edit.
    const BrushStroke blur_default = params_of(brush_tool(KIND_BLUR));
    EXPECT_EQ(blur_default.blur_width, 0.0);
    // set changes the settings before the conversion and check looks at the result. Both are plain
    // function pointers, so the lambdas in the table must not capture anything.
    struct Case {
        u32 kind;
        void (*set)(BrushParamBlock&);
        void (*check)(const BrushStroke&);
    } cases[] = {
        {KIND_BLUR, [](BrushParamBlock& b) { b.blurwd = 30; },
         [](const BrushStroke& s) { EXPECT_DOUBLE_EQ(s.blur_width, 0.3); }},
        {KIND_BLUR, [](BrushParamBlock& b) { b.blurwd = 80; },
         [](const BrushStroke& s) { EXPECT_DOUBLE_EQ(s.blur_width, 0.5); }},
        // A negative value from a settings file reads as the largest.
        {KIND_BLUR, [](BrushParamBlock& b) { b.blurwd = (u32)-1; },
         [](const BrushStroke& s) { EXPECT_DOUBLE_EQ(s.blur_width, 0.5); }},
        {KIND_PIXEL_PEN, [](BrushParamBlock& b) { b.opacity = (u32)-40; },
         [](const BrushStroke& s) { EXPECT_DOUBLE_EQ(s.pixel_value, 1.0); }},
        {KIND_INK_ERASER,
         [](BrushParamBlock& b) {
             // As unsigned numbers all three are huge, so each ends at its own upper limit: 2 for
             // the extent, 2 for the target and 3 for the detection.
             b.inkersopt = (u32)-1;
             b.inkerstar = (u32)-2;
             b.inkersdet = 0x80000000u;
         },
         [](const BrushStroke& s) {
             EXPECT_EQ(s.erase_extend, 2u);
             EXPECT_EQ(s.erase_target_kind, 2u);
             EXPECT_EQ(s.erase_detect_kind, 3u);
         }},
        {KIND_BRUSH, [](BrushParamBlock& b) { b.modnum = 1; }, [](const BrushStroke& s) { EXPECT_EQ(s.paint_mode, 1); }},
        {KIND_WATER, [](BrushParamBlock& b) { b.modnum = 2; }, [](const BrushStroke& s) { EXPECT_EQ(s.paint_mode, 2); }},
        {KIND_MARKER, [](BrushParamBlock& b) { b.modnum = 3; },
         [](const BrushStroke& s) { EXPECT_EQ(s.paint_mode, 3); }},
        {KIND_PENCIL, [](BrushParamBlock& b) { b.modnum = 2; }, [](const BrushStroke& s) { EXPECT_EQ(s.paint_mode, 0); }},
        {KIND_PIXEL_PEN,
         [](BrushParamBlock& b) {
             // Opacity counts to 255, not 100: 128 gives about 0.502.
             b.opacity = 128;
             b.binmode = 1;
         },
         [](const BrushStroke& s) {
             EXPECT_DOUBLE_EQ(s.pixel_value, 128.0 / 255.0);
             EXPECT_EQ(s.snap_pixel_centre, 1);
         }},
        {KIND_PIXEL_PEN,
         [](BrushParamBlock& b) {
             // Anything above 255 is held there, so 300 is fully opaque.
             b.opacity = 300;
             b.binmode = 0;
         },
         [](const BrushStroke& s) {
             EXPECT_DOUBLE_EQ(s.pixel_value, 1.0);
             EXPECT_EQ(s.snap_pixel_centre, 0);
         }},
        {KIND_BINARY_PEN,
         [](BrushParamBlock& b) {
             // Opacity 10 must have no effect on this kind, while binmode is still read.
             b.opacity = 10;
             b.binmode = 1;
         },
         [](const BrushStroke& s) {
             EXPECT_DOUBLE_EQ(s.pixel_value, 1.0);
             EXPECT_EQ(s.snap_pixel_centre, 1);
         }},
        {KIND_INK_ERASER,
         [](BrushParamBlock& b) {
             // In-range values pass through unchanged.
             b.inkersopt = 1;
             b.inkerstar = 2;
             b.inkersdet = 3;
         },
         [](const BrushStroke& s) {
             EXPECT_EQ(s.erase_extend, 1u);
             EXPECT_EQ(s.erase_target_kind, 2u);
             EXPECT_EQ(s.erase_detect_kind, 3u);
         }},
        {KIND_INK_BINARY_ERASER,
         [](BrushParamBlock& b) {
             // 7 is cut to 2 and 9 to 3, while the target 1 is within range and kept.
             b.inkersopt = 7;
             b.inkerstar = 1;
             b.inkersdet = 9;
         },
         [](const BrushStroke& s) {
             EXPECT_EQ(s.erase_extend, 2u);
             EXPECT_EQ(s.erase_target_kind, 1u);
             EXPECT_EQ(s.erase_detect_kind, 3u);
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.kind);
        // Each row starts from a new record, so one row's edit cannot reach the next.
        ToolRecord t = brush_tool(k.kind);
        k.set(t.brush);
        k.check(params_of(t));
    }
    // The preview asks for the same bristles every time; a stroke does not.
    const ToolRecord t = brush_tool(KIND_BRUSH);
    BrushStroke s{};
    static StrokeCopy* copies[STROKE_COPY_MAX];
    // Calls the converter directly because params_of passes 0 for the last argument, the one that
    // asks for fixed bristles.
    brush_params_from_tool(&s, copies, &t, 100, 0, 1);
    EXPECT_EQ(s.fixed_seed, 1);
    EXPECT_EQ(params_of(t).fixed_seed, 0);
}
