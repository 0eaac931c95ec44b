// The number box ('numb'): a floating-point value with a fixed number of
// decimals, changed by dragging over it or typed on the on-screen keypad
// that pops up from the small button at its right end (so a pen user can
// enter exact numbers without a keyboard). The keypad is a popup with its
// own layout, a numeric edit and fourteen buttons, run in a modal popup
// loop. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

#define NUMBOX_CAPTION_FONT 0x40000000u // the value in font 4
#define NUMBOX_STATIC_EDGE 0x10u        // the layout adder's frame

// The keypad's edit and buttons (ids and texts of its own message table).
#define NUMPAD_EDIT 17
#define NUMPAD_DIGIT_0 18 // to 27 for "9"
#define NUMPAD_POINT 28
#define NUMPAD_BACKSPACE 29
#define NUMPAD_SIGN 30
#define NUMPAD_OK 31
#define NUMPAD_OK_COMMAND 196669u

// format null: "%s" (applied to the value's text). The value starts at 0.
HWND numbox_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* format, double minimum, double maximum,
                   i32 decimals);
// Ignored while dragging; clamped (NaN becomes the minimum).
void numbox_set_value(HWND window, double value, bool notify);
double numbox_get_value(HWND window);
// The value's text as shown (before the value format).
int numbox_get_text(HWND window, wchar_t* buffer, int capacity);
// 0 none, 1 closing, 3 open; returns the previous state.
u32 numbox_set_popup_state(HWND window, u32 state);
// Runs the keypad below the box: 1 with the typed value in *value when
// confirmed, 2 otherwise (the value untouched).
int numpad_popup(HWND box, bool negative, i32 decimals, double* value);
