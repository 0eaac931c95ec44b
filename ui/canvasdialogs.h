// The dialogs of the canvas commands: New Canvas (size, resolution, colour
// mode, background and name; returns 1 for OK, 0 otherwise), Change Canvas
// Resolution and Change Canvas Size (ui/cvresize.cpp) and the colour dialog
// (ui/colordlg.cpp). Each is modal over the owner; on OK the values are
// written out. A table of replacements lets the tests answer
// without the dialogs (null members use the real dialogs).
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"

#include <windows.h>

#include <string>

// The New Canvas dialog edits these in place (path: the suggested name).
// OK with a value no canvas can have (no name, a size below 1 or above the
// limit, a resolution out of range) lists the reasons in one error box and
// keeps the dialog open.
int new_canvas_dialog(HWND owner, CanvasCreateParams* settings);
// The presets the New Canvas dialog offers, set by its caller: the colour
// mode and the background keep their "specified" marks (0x80, 0x08; 0 in
// either leaves that value alone); the colour counts for the colour kinds.
struct NewCanvasPreset {
    CanvasFormat format;
    u32 background_color;
    const wchar_t* label;
};
struct NewCanvasPresets {
    const NewCanvasPreset* entries;
    u32 count;
};
extern NewCanvasPresets new_canvas_presets;
// "%.0fpx x %.0fpx" into the first label and the print size with the
// resolution into the second: inches or cm when the format shows those, else
// mm; `length_unit` (inches, cm or mm) in place of the format's when given.
void canvas_size_lines(HWND dialog, WORD pixels_id, WORD print_id, const CanvasFormat* f, double w, double h,
                       u32 length_unit = 0);
// The size and resolution checks of the canvas dialogs: a line for each
// failed rule, after the prefix, appended to errors in the rules' order.
// resolution: 16.16 pixels per centimetre; shown: the value in the unit.
void canvas_size_errors(double width, double height, const wchar_t* prefix, std::wstring* errors);
void canvas_resolution_errors(u32 resolution, u32 unit, double shown, const wchar_t* prefix, std::wstring* errors);
// The new format: pixel size, resolution and the display units. settings:
// five bytes kept by the caller and written on OK: resampling method (0
// nearest to 4 Lanczos 3), size unit (0-3, 4 percent), resolution unit, fix
// width and height ratio, fix horizontal and vertical pixels. 1 OK, 2 Cancel.
int canvas_resolution_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, CanvasFormat* out);
// result: x and y offset of the old picture in the new canvas, new width
// and height. settings: page, size unit, second unit, anchor column and
// row (0-2). 1 OK, 2 Cancel.
int canvas_size_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* settings, i32 result[4]);
// colour: 0xAARRGGBB in and out; without COLOR_DIALOG_OPACITY the opacity
// is 255. 1 OK, 2 Cancel.
#define COLOR_DIALOG_OPACITY 1u
int color_dialog_open_rgb(HWND owner, StringId title, u32 flags, u32* colour);

struct CanvasDialogs {
    int (*new_canvas)(HWND owner, CanvasCreateParams* settings);
    int (*resolution)(HWND owner, StringId title, const CanvasFormat* format, u8* settings, CanvasFormat* out);
    int (*size)(HWND owner, StringId title, const CanvasFormat* format, u8* settings, i32 result[4]);
    int (*colour)(HWND owner, StringId title, u32 flags, u32* colour);
};
extern CanvasDialogs canvas_dialogs;
