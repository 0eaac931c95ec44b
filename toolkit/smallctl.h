// The small controls the layout places for texts and structure: the label
// ('labl'), the separator line ('sepr'), the splitter handle ('splt') and
// the size grip ('szgr'). All paint through the shared UI strips.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

struct Surface;

#define CONTROL_KIND_LABEL control_tag('l', 'a', 'b', 'l')
#define CONTROL_KIND_SEPARATOR control_tag('s', 'e', 'p', 'r')
#define CONTROL_KIND_SPLITTER control_tag('s', 'p', 'l', 't')
#define CONTROL_KIND_SIZEGRIP control_tag('s', 'z', 'g', 'r')

// Splitter notifications.
#define CTLN_DRAGBEGIN 1306
#define CTLN_DRAGMOVE 1307
#define CTLN_DRAGEND 1308

HWND label_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* title, u32 format);
// Formats up to 4096 characters into the label's text and repaints it.
void label_printf(HWND window, const wchar_t* format, ...);
HWND separator_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options,
                      i32 x, i32 y, i32 width, i32 height, i32 id);
HWND splitter_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id);
HWND sizegrip_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id);
// Hidden while the parent is maximised; repainted when that changed.
void sizegrip_update(HWND window);

// Until the class procedure captures the mouse for windows with the
// auto-capture style, a control that follows a press captures here so the
// release outside still arrives (and ends the capture on the release).
void control_press_capture(HWND window);
void control_press_release(HWND window);

// Paints a control through the wide UI strip: draw fills the strip from its
// top left as the client area, then the client rectangle goes to the window.
void control_paint_strip(HWND window, const Rect* client, void (*draw)(Surface* strip, void* arg), void* arg);
