// The brush option page: the page of every painting tool (tool class 1).
// Which sections it shows and enables follows the current tool's type
// (ui/brushrules.h); every control edits one field of the tool's brush
// block through the panel's write-back protocol (ui/toolparam.h) and asks
// the brush engine for a new preview. User-interface thread only.
#pragma once

#include "foundation/base.h"

struct LayoutElement;
struct ToolRecord;

// Ids of the page's controls that carry no text of their own (those with a
// text use the text's id: BrCtl_ShowPath, BrCtl_ShowOpt, the radios, ...).
enum BrushPageId : i32 {
    BRUSH_ID_PREVIEW = 0x21001,
    BRUSH_ID_PAINT_MODE,
    BRUSH_ID_HARDNESS,
    BRUSH_ID_SCAT_HARDNESS,
    BRUSH_ID_SIZE_SCALE, // the size scale menu button
    BRUSH_ID_CUR_SIZE,
    BRUSH_ID_ALLOW_SZ_PRS,
    BRUSH_ID_MIN_SIZE,
    BRUSH_ID_CUR_DENS,
    BRUSH_ID_ALLOW_DN_PRS,
    BRUSH_ID_MIN_DENS,
    BRUSH_ID_SHOW_FOM,
    BRUSH_ID_FOM_SEL,
    BRUSH_ID_FOM_VAL,
    BRUSH_ID_BLOT_SCL,
    BRUSH_ID_BRSL_MIN,
    BRUSH_ID_BRSL_RND,
    BRUSH_ID_SHOW_SCAT,
    BRUSH_ID_SCAT_SEL,
    BRUSH_ID_SCAT_SPACING,
    BRUSH_ID_SCAT_COUNT,
    BRUSH_ID_SCAT_COUNT_JITTER,
    BRUSH_ID_SHOW_TEX,
    BRUSH_ID_TEX_SEL,
    BRUSH_ID_TEX_SCR,
    BRUSH_ID_ITX_VAL,
    BRUSH_ID_ITX_SCR,
    BRUSH_ID_ALLOW_BL_PRS,
    BRUSH_ID_BLEND,
    BRUSH_ID_ALLOW_DL_PRS,
    BRUSH_ID_DILUTION,
    BRUSH_ID_PERSIST,
    BRUSH_ID_BLUR_THRES,
    BRUSH_ID_BLUR_WIDTH,
    BRUSH_ID_SMG_ENCOL,
    BRUSH_ID_SMG_COLORING,
    BRUSH_ID_SMG_UNCOL,
    BRUSH_ID_OPACITY,
    BRUSH_ID_PATH_TYPE,
    BRUSH_ID_FITTING,
    BRUSH_ID_ANTIHOOK,
    BRUSH_ID_SHARPNESS,
    BRUSH_ID_DENS_AMP,
    BRUSH_ID_SZ_SENS,
    BRUSH_ID_DN_SENS,
    BRUSH_ID_BL_SENS,
    BRUSH_ID_BU_SENS,
};
// Texts that are also control ids.
#define BRUSH_TEXT_SCAT_DENSITY 0x2024D // BrCtl_ScatDensity "Flow"
#define BRUSH_TEXT_TEX_VAL 0x2025F      // BrCtl_TexVal "Intens."
#define BRUSH_TEXT_TEX_SCL 0x20260      // BrCtl_TexScl "Scale"
#define BRUSH_TEXT_SHOW_SCAT_COLOR 0x2025D
#define BRUSH_TEXT_SHOW_INK_TEX 0x20264
#define BRUSH_TEXT_SHOW_PATH 0x20285 // "Vectorizeation"
#define BRUSH_TEXT_SHOW_OPT 0x2028D  // "Miscellaneous "

// The page's sections (vertical lists that refresh shows or hides).
enum BrushPageSection : i32 {
    BRUSH_SEC_PREVIEW = 0x21101,
    BRUSH_SEC_MODE,
    BRUSH_SEC_SIZE,
    BRUSH_SEC_DENSITY,
    BRUSH_SEC_FORM,
    BRUSH_SEC_FORM_BODY,
    BRUSH_SEC_FORM_BLOT,
    BRUSH_SEC_FORM_BRISTLE,
    BRUSH_SEC_SCATTER,
    BRUSH_SEC_SCATTER_BODY,
    BRUSH_SEC_TEXTURE,
    BRUSH_SEC_TEXTURE_BODY,
    BRUSH_SEC_LAYER_PAPER,
    BRUSH_SEC_LAYER_PAPER_BODY,
    BRUSH_SEC_WATER,
    BRUSH_SEC_WATER_DILUTION,
    BRUSH_SEC_WATER_KEEP,
    BRUSH_SEC_WATER_BLUR,
    BRUSH_SEC_BLUR,
    BRUSH_SEC_SMUDGE,
    BRUSH_SEC_DOT,
    BRUSH_SEC_DOT_OPACITY,
    BRUSH_SEC_DOT_ALGORITHM,
    BRUSH_SEC_DOT_DROPPER,
    BRUSH_SEC_INK_ERASER,
    BRUSH_SEC_VECTOR,
    BRUSH_SEC_VECTOR_BODY,
    BRUSH_SEC_VECTOR_CURVE,
    BRUSH_SEC_VECTOR_PRESSURE_CP,
    BRUSH_SEC_VECTOR_ANTIHOOK,
    BRUSH_SEC_NOTE,
    BRUSH_SEC_MISC,
    BRUSH_SEC_MISC_BODY,
    BRUSH_SEC_MISC_FIRST,
    BRUSH_SEC_FLATTEN,
    BRUSH_SEC_SZ_SENS,
    BRUSH_SEC_DN_SENS,
    BRUSH_SEC_BL_SENS,
    BRUSH_SEC_BU_SENS,
};

// The page's builder and refresh function (the panel's class-1 slot).
LayoutElement* brush_page_build(LayoutElement* pages, i32 element_id);
void brush_page_refresh();
// The panel is going: the preview's surface and canvas are freed.
void brush_page_release();

// The size slider's range from the tool's size scale and type.
void brush_size_set_range(ToolRecord* tool);
// Stores a size (tenths of a pixel; the pixel tools' lower bound applied)
// when it differs, marking the tool modified, and sets the size slider. The
// size steps, the size slider and the size list go through here.
void brush_size_set(ToolRecord* tool, u32 size);
// A size slider value to a size (x 10 unless the scale is 0), then as above.
void brush_size_set_slider(ToolRecord* tool, i32 value);
// Density and dot pen opacity, stored when they differ (marking the tool
// modified), with the page's slider set.
void brush_density_set(ToolRecord* tool, u32 value);
void brush_opacity_set(ToolRecord* tool, u32 value);
// The size pressure sensitivity (0 .. 200), stored when it differs (marking
// the tool modified), with the page's track and the curve window's control
// showing it.
void brush_size_sensitivity_set(ToolRecord* tool, u32 value);

// Whether the effect pen's and the scatter tool's menus use the alternative
// names of blend modes 5 to 10 (a main setting; set by the shell, null: no).
extern bool (*brush_page_alt_blend_names)();
// The preview row shows (a main setting; set by the shell, null: yes).
extern bool (*brush_page_preview_shown)();
