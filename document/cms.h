// Colour management through Little CMS 2: the working profiles of canvases
// (sRGB, and a grey space with the sRGB tone curve) and the display lookup
// tables from a working space to the monitor's profile.
#pragma once

#include "foundation/base.h"
#include "pixel/disp.h"

struct Blob;
struct Canvas;

// The working profile of a colour mode (0 colour, 1 grey) as an ICC profile
// in a Blob, described as "sRGB" or "sGray"; null on failure (reported).
Blob* cms_working_profile_create(u32 color_mode);

// The display table from the source profile to the destination (sRGB when
// null), in the layout the display kernels read: colour mode 0 a lattice of
// DISPLAY_LUT3D_BYTES, mode 1 a line of DISPLAY_LUT1D_BYTES; values in
// [0, 0x4000]. Null without a source, or on failure (reported). mem_free it.
u16* cms_build_lut(u32 color_mode, const Blob* source, const Blob* destination);

// The float transform behind a display table (BGR floats, or grey floats to
// BGR floats); null on failure (reported). The caller deletes it with
// cmsDeleteTransform.
void* colour_transform_to_display(u32 color_mode, const Blob* source, const Blob* destination);

// The profile's ASCII description ("en"/"US", else any language, else its
// colour space signature); 0, or 0xE0030002 when the profile cannot be opened.
ErrorCode cms_profile_description(const Blob* profile, wchar_t* buffer, u32 size);

// Monitor profile used for canvases until views tell their own: empty means
// sRGB. The shell fills it from the main window's monitor at start.
extern wchar_t cms_monitor_profile_path[260];

// Replaces the canvas's working profile by a new one for its colour mode.
int canvas_create_working_profile(Canvas* canvas);
// Rebuilds the canvas's display table for the monitor profile at path (empty:
// sRGB). A missing or broken profile is reported and sRGB is used; when no
// table can be built the old one stays.
void canvas_load_monitor_profile(Canvas* canvas, const wchar_t* path);
void canvas_free_color_lut(Canvas* canvas);
