// The integer value controls: the slider ('sldr', linear with a knee), the
// track ('trak', two linear halves meeting at a default value) and the value
// bar ('cbar', a thumb over a value area the owner may draw). Each reports
// a change as begin, updates and end with its value record as lParam, so an
// owner can preview while the user drags. User-interface thread only.
#pragma once

#include <cstring>

#include "foundation/base.h"
#include "toolkit/control.h"

#define CONTROL_KIND_SLIDER control_tag('s', 'l', 'd', 'r')
#define CONTROL_KIND_TRACK control_tag('t', 'r', 'a', 'k')
#define CONTROL_KIND_VALUEBAR control_tag('c', 'b', 'a', 'r')

// Value notifications (lParam: the value record).
#define CTLN_DRAWVALUE 1347 // wParam: the Surface being painted
#define CTLN_VALUECHANGING 1348
#define CTLN_VALUEUPDATE 1349
#define CTLN_VALUECHANGED 1350

// Slider options.
#define SLIDER_NO_FILL 0x1u
#define SLIDER_NO_CAPTION 0x2u
#define SLIDER_NO_VALUE 0x4u
#define SLIDER_READ_ONLY 0x10u
// Track options.
#define TRACK_NO_CAPTION 0x2u
#define TRACK_NO_VALUE 0x4u
#define TRACK_DEFAULT_MIDDLE 0x8u
// Value bar options.
#define VALUEBAR_OWNER_DRAWN 0x1u

// Change modes of the three.
#define VALUE_MODE_IDLE 0
#define VALUE_MODE_ABSOLUTE 1
#define VALUE_MODE_FINE 2
#define VALUE_MODE_RELATIVE 3
#define VALUE_MODE_KEYS 4

#define VALUE_TEXT_MAX 31

// The start of every value record (the number box's too): the text
// rectangle, the caption and the value format. The text colour and the
// 32-bit value sit at fixed offsets further on.
struct ControlValueText {
    Rect text_rect;
    wchar_t caption[VALUE_TEXT_MAX + 1];
    wchar_t format[VALUE_TEXT_MAX + 1];
};
#define CONTROL_VALUE_COLOUR_OFFSET 180
#define CONTROL_VALUE_OFFSET 200

inline i32 control_value_of(LPARAM record)
{
    i32 v;
    memcpy(&v, (const u8*)record + CONTROL_VALUE_OFFSET, sizeof v);
    return v;
}
inline u32 control_value_colour(LPARAM record)
{
    u32 c;
    memcpy(&c, (const u8*)record + CONTROL_VALUE_COLOUR_OFFSET, sizeof c);
    return c;
}

// ---- slider ----

// format null: "%d". The slider starts at the minimum with the knee at the
// maximum and step 1.
HWND slider_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id, const wchar_t* format, i32 minimum, i32 maximum, i32 scale);
// Keeps the knee value; returns the new knee pixel.
i32 slider_set_range(HWND window, i32 minimum, i32 maximum, i32 scale);
void slider_set_value(HWND window, i32 value, bool notify);
i32 slider_get_value(HWND window);
void slider_set_text(HWND window, const wchar_t* text);
void slider_set_format(HWND window, const wchar_t* format);
// Absolute drags round down to a multiple of the step (at least 1).
void slider_set_step(HWND window, i32 step);

// ---- track ----

// format null: "%+d" when the default lies above the minimum, else "%d".
HWND track_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* format, i32 minimum, i32 default_value,
                  i32 maximum);
// The knee pixel when the default lies above the minimum, else the default.
i32 track_set_range(HWND window, i32 minimum, i32 default_value, i32 maximum, i32 full_scale);
void track_set_value(HWND window, i32 value, bool notify);
i32 track_get_value(HWND window);
void track_set_text(HWND window, const wchar_t* text);
void track_set_step(HWND window, i32 step);

// ---- value bar ----

HWND valuebar_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id);
// maximum = max(1, maximum), minimum = min(minimum, maximum).
void valuebar_set_range(HWND window, i32 minimum, i32 maximum);
// Clamped to 1..100; absolute drags round toward zero to a multiple of it.
void valuebar_set_step(HWND window, i32 step);
void valuebar_set_value(HWND window, i32 value, bool notify);
i32 valuebar_get_value(HWND window);
// The thumb's pixel for the current value (left of the pixel range).
i32 valuebar_thumb_x(HWND window);
