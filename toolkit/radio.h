// The two small choice controls: the radio button ('rdio', a round box and a
// caption, or a face with a skin image) and the check box ('chck', a box with
// a mark or a button-like second style, off, on or mixed). Both report the
// user's action to their owner; a radio button never selects itself and a
// check box toggles itself only with CHECK_TOGGLE. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

#define CONTROL_KIND_RADIO control_tag('r', 'd', 'i', 'o')

// Skin parts: the check box (values 0 box size, 1 gap; pieces 0 box, 1
// mark), its second style (values 0 box size, 1 gap; pieces 0 on or mixed,
// 1 off, 2 caption), the radio box (values 0 box size, 1 gap; pieces 0 box,
// 1 dot) and the face of the image form.
constexpr u32 CTL_PART_CHECK = 0x30010;
constexpr u32 CTL_PART_CHECK_ALT = 0x30011;
constexpr u32 CTL_PART_RADIO = 0x30012;
constexpr u32 CTL_PART_RADIO_FACE = 0x3000f;

// Control flags.
#define RADIO_OWN_SIZE 0x80000000u // the image form answers UIM_MEASURE
#define CHECK_TOGGLE 0x1u          // a click or Space toggles the state first
#define CHECK_ALT_STYLE 0x2u       // the button-like second style

#define CHECK_OFF 0
#define CHECK_ON 1
#define CHECK_MIXED 2

#define CTLN_CHECKED 1315       // lParam: the new state
#define CTLN_RADIOSELECTED 1317 // wParam: the button's value; lParam: its RadioGroup

// Shared by the buttons of one choice; owned by the caller and outliving the
// buttons. Destroying the selected button leaves its handle here.
struct RadioGroup {
    HWND selected;
    i32 value;
};

HWND radio_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                  i32 y, i32 width, i32 height, i32 id, const wchar_t* caption, RadioGroup* group, i32 value);
HWND radio_image_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                        i32 y, i32 width, i32 height, i32 id, u32 image_part, u32 image_piece, RadioGroup* group,
                        i32 value);
HWND checkbox_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id, const wchar_t* caption);

// Makes the button the group's selection (redrawing the old and the new
// one); with notify CTLN_RADIOSELECTED follows, also for a button without a
// group.
void radio_select(HWND button, bool notify);
void radio_clear_group(HWND button);
// Buttons without a group only: the value they show as selected.
void radio_set_value(HWND button, i32 value, bool notify);
void radio_set_mixed(HWND button, bool on);
void radio_set_image(HWND button, u32 part, u32 piece);
// True when the button shows as selected.
bool radio_is_selected(HWND button);

// 0 for windows of another kind.
u32 checkbox_get(HWND box);
// 0, 1 and 2 are taken as they are; larger values toggle (off to on, on and
// mixed to off).
void checkbox_set(HWND box, u32 value, bool notify);
// An image part (0: the skin's mark) drawn in place of the mark.
void checkbox_set_images(HWND box, u32 part, u32 state);
