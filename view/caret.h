// The text caret of a text layer being edited (overlay list 12, blinking on
// timer 9) and the pointer popup label: a small borderless window next to
// the pointer or a canvas point. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"
#include "raster/vec2.h"

struct ViewRecord;

#define VIEW_TIMER_CARET 9u
#define VIEW_CARET_INTERVAL 400u
#define VIEW_CARET_LIST 12

// The text editing of the canvas: whether it edits text with its caret
// visible, and the caret's line in canvas pixels (null: no text editing).
extern bool (*view_caret_line)(ViewRecord* view, Vec2 out[2]);

void view_caret_draw(ViewRecord* view);
void view_caret_start(ViewRecord* view);
void view_caret_resume(ViewRecord* view);
void view_caret_hide(ViewRecord* view);
void view_caret_stop(ViewRecord* view);
void CALLBACK view_caret_timer(HWND window, UINT message, UINT_PTR id, DWORD time);

// point: a canvas point, or null for the cursor position.
void view_popup_label(ViewRecord* view, const double* point, const wchar_t* text);
void view_popup_labelf(ViewRecord* view, const double* point, const wchar_t* format, ...);
void view_popup_label_close(ViewRecord* view);
