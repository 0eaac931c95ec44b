// The dialogs of the canvas commands: New Canvas (size, resolution, colour
// mode, background and name), Change Canvas Resolution, Change Canvas Size
// (with the anchor offsets) and the colour dialog of the background colour.
// Each is modal over the owner and returns 1 for OK, 0 otherwise; on OK the
// values are written out. A table of replacements lets the tests answer
// without the dialogs (null members use the real dialogs).
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"

#include <windows.h>

// The New Canvas dialog edits these in place (path: the suggested name).
int new_canvas_dialog(HWND owner, CanvasCreateParams* settings);
// The new format; the resampling mode (the dialog's setting) is edited in
// place.
int canvas_resolution_dialog(HWND owner, StringId title, const CanvasFormat* format, u8* resample_mode,
                             CanvasFormat* out);
// The new width and height and where the old content lands (x, y).
int canvas_size_dialog(HWND owner, StringId title, const CanvasFormat* format, i32* width, i32* height,
                       i32* offset_x, i32* offset_y);
// colour: 0xAARRGGBB in and out.
int color_dialog_open_rgb(HWND owner, StringId title, u32 flags, u32* colour);

struct CanvasDialogs {
    int (*new_canvas)(HWND owner, CanvasCreateParams* settings);
    int (*resolution)(HWND owner, StringId title, const CanvasFormat* format, u8* resample_mode, CanvasFormat* out);
    int (*size)(HWND owner, StringId title, const CanvasFormat* format, i32* width, i32* height, i32* offset_x,
                i32* offset_y);
    int (*colour)(HWND owner, StringId title, u32 flags, u32* colour);
};
extern CanvasDialogs canvas_dialogs;
