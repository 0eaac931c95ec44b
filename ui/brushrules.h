// The rules of the brush option page that need no window: what the size
// slider works in for a size scale, the paint modes each tool type offers,
// and which sections and controls the page shows and enables for a type.
// The page (ui/brushpage.cpp) applies them; tests check them headless.
#pragma once

#include "foundation/base.h"

// The pixel tools (dot pen, binary pens and erasers, binary ink tools): no
// size below one whole pixel.
bool brush_pixel_tool(u32 type);
// The stored size scale as the slider uses it: 0 (tenths of a pixel), else
// clamped to 1 .. 50.
u32 brush_size_scale(u32 curszscl);
// The size slider's range for a type and scale: 1 .. 100 tenths with scale
// 0 (10 .. 100 for the pixel tools), else scale .. 100 x scale pixels.
void brush_size_slider_range(u32 type, u32 curszscl, i32* minimum, i32* maximum);
// What the slider shows for a stored size (tenths of a pixel), and the size
// a slider value stands for.
i32 brush_size_slider_value(u32 curszscl, u32 cursize);
u32 brush_size_from_slider(u32 curszscl, i32 value);
// A size as the type may have it: the pixel tools raise anything below 10.
u32 brush_size_bounded(u32 type, u32 cursize);

// One item of a popup menu of the page: its value, the id of its text, and
// whether a separator line goes before it.
struct BrushMenuItem {
    i32 value;
    u32 text_id;
    bool separator_before;
};
// The size scale menu (the smudge tool has no x50); the number of items.
u32 brush_size_scale_menu(u32 type, BrushMenuItem* out, u32 capacity);
// The paint mode menu of a type (0 items: the drop-down is disabled);
// alt_names gives the alternative texts of blend modes 5 to 10.
u32 brush_paint_mode_menu(u32 type, bool alt_names, BrushMenuItem* out, u32 capacity);
// The caption of the stored paint mode (0 when the type has no menu).
u32 brush_paint_mode_text(u32 type, u32 mode, bool alt_names);
// Whether the paint mode drop-down is enabled for the type.
bool brush_paint_mode_enabled(u32 type);

// Sections and parts of the page that refresh shows or hides by tool type.
enum BrushPagePart : u32 {
    BRUSH_PART_HARDNESS = 1u << 0,      // the hardness list of the mode row
    BRUSH_PART_SCAT_HARDNESS = 1u << 1, // the scatter hardness slider instead
    BRUSH_PART_DENSITY = 1u << 2,
    BRUSH_PART_FORM = 1u << 3,
    BRUSH_PART_SCATTER = 1u << 4,
    BRUSH_PART_TEXTURE = 1u << 5,
    BRUSH_PART_LAYER_PAPER = 1u << 6,
    BRUSH_PART_WATER = 1u << 7,
    BRUSH_PART_WATER_EXTRA = 1u << 8, // dilution, keep opacity, blur pressure
    BRUSH_PART_BLUR = 1u << 9,
    BRUSH_PART_SMUDGE = 1u << 10,
    BRUSH_PART_DOT = 1u << 11, // the dot and binary section
    BRUSH_PART_DOT_OPACITY = 1u << 12,
    BRUSH_PART_DOT_ALGORITHM = 1u << 13,
    BRUSH_PART_DOT_DROPPER = 1u << 14,
    BRUSH_PART_INK_ERASER = 1u << 15,
    BRUSH_PART_VECTOR = 1u << 16,
    BRUSH_PART_VECTOR_CURVE = 1u << 17,
    BRUSH_PART_VECTOR_PRESSURE_CP = 1u << 18,
    BRUSH_PART_NOTE = 1u << 19,
    BRUSH_PART_MISC_FIRST = 1u << 20, // sharpness, density amplification, two checks
    BRUSH_PART_FLATTEN = 1u << 21,
    BRUSH_PART_SZ_SENS = 1u << 22, // the four pressure tracks of the miscellaneous body
    BRUSH_PART_DN_SENS = 1u << 23,
    BRUSH_PART_BL_SENS = 1u << 24,
    BRUSH_PART_BU_SENS = 1u << 25,
};
// Controls that refresh disables by tool type (before the pressure checks
// decide the two minimum sliders).
enum BrushPageDisabled : u32 {
    BRUSH_OFF_SIZE_PRESSURE = 1u << 0,    // size pressure check and minimum size
    BRUSH_OFF_DENSITY_PRESSURE = 1u << 1, // density pressure check and minimum density
    BRUSH_OFF_HARDNESS = 1u << 2,
    BRUSH_OFF_PAINT_MODE = 1u << 3,
};
struct BrushPageLook {
    u32 shown;    // BrushPagePart bits
    u32 disabled; // BrushPageDisabled bits
    bool no_hardness_item; // the hardness list selects no item
    u32 size_list_entries; // entries of the brush size list
};
BrushPageLook brush_page_look(u32 type);
// The tools whose size pressure check stays off whatever the user clicks
// (the ink change, curve and line tools, vector and binary).
bool brush_size_pressure_locked(u32 type);
