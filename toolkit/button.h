// The framework's skinned push button ('bttn') and toggle button ('tggl'):
// an image, a text, or an image with the text to its right. Both report to
// their owner's callback; the push button can also send a command to its
// root window.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

#define CONTROL_KIND_TOGGLE control_tag('t', 'g', 'g', 'l')

// Options of both.
#define BUTTON_COMMAND_ON_PRESS 0x1u // push: the command goes on the press, not the click
#define TOGGLE_FLIP_ON_PRESS 0x1u    // toggle: a press flips the on state itself
#define BUTTON_TOOL_LOOK 0x2u        // push: tool look, image asked before each paint
#define TOGGLE_ASK_IMAGE 0x2u        // toggle: image asked before each paint
#define BUTTON_ALT_LOOK 0x4u
#define BUTTON_OWN_SIZE 0x80000000u  // answers UIM_MEASURE with its own size

#define CTLN_GETIMAGE 1309
#define CTLN_PRESSED 1310
#define CTLN_CLICKED 1311
#define CTLN_TOGGLEIMAGE 1312
#define CTLN_TOGGLED 1313
#define CTLN_RCLICK 1314

#define BUTTON_TEXT_MAX 63

HWND button_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 command, const void* image);
HWND button_image_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options,
                         i32 x, i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 command,
                         u32 image_part, u32 part_variant);
void button_set_image(HWND window, const void* image);
// 0 none, 3 while a popup the button opened is shown, 1 while it closes;
// returns the previous state.
u32 button_set_popup_state(HWND window, u32 state);
// 0 with the command, or -1 for a window that is not a push button.
int button_get_command(HWND window, u32* command);

HWND toggle_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 image_part, u32 part_variant,
                   const void* image);
void toggle_set(HWND window, bool on, bool notify);
// The on state (0 for another window).
bool toggle_is_on(HWND window);
