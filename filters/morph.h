// One-pixel growing and shrinking of the selection: each selection value
// becomes the largest (grow) or smallest (shrink) value of its 3 x 3
// neighbourhood inside the canvas. Pixels beyond the canvas neither grow
// into it nor eat into it.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Rect;

// History session types of the one-pixel steps.
#define MORPH_SESSION_GROW_1PX 72u   // "rgdilmin"
#define MORPH_SESSION_SHRINK_1PX 73u // "rgeromin"
// History session types of the filters.
#define MORPH_SESSION_DILATE 70u  // "rgdilate"
#define MORPH_SESSION_ERODE 71u   // "rgerode*"
#define MORPH_SESSION_OUTLINE 24u // "layoutli"

// Session thread: the step on the canvas's selection, recorded as one history
// step. False (nothing recorded) without a selection, or when its buffer
// cannot be had.
bool morph_selection_step(Canvas* canvas, bool grow);

// User-interface thread: the step as a synchronous command session; 0, or
// -1 when the session could not run.
int morph_selection_grow_run(Canvas* canvas);
int morph_selection_shrink_run(Canvas* canvas);

// The kernel on a plain buffer (values at src[(y - area.top) * stride + x -
// area.left]): out receives rect's values, row by row (rect.right -
// rect.left per row). rect lies inside area; neighbours outside `inside`
// are not looked at.
void morph_minmax_3x3(const u16* src, const Rect* area, i32 stride, const Rect* inside, const Rect* rect, bool grow,
                      u16* out);

// User-interface thread: the dialogs and previews of the width filters on
// the canvas (Dilate Selection, Erode Selection, Outline); 0, or -1 when the
// target is refused or the dialog cannot be made. One instance of each
// lives from its first opening until morph_filters_term.
int morph_filter_dilation(Canvas* canvas);
int morph_filter_erosion(Canvas* canvas);
int morph_filter_outline(Canvas* canvas);
// Writes the settings records of the filters opened in this run.
void morph_filters_save();
void morph_filters_term();
