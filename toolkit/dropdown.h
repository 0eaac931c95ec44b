// The drop-down ('drop'), which shows the current choice and asks its owner
// to open the popup menu list under it, and the key capture ('keyc'), which
// records a key with the modifiers held. Both have a face and a button box
// at the right end. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"
#include "toolkit/listctl.h"

#define CONTROL_KIND_KEYCAP control_tag('k', 'e', 'y', 'c')

// Control flags.
#define DROPDOWN_FLAG_SECOND_FONT 0x40000000u
#define KEYCAP_FLAG_MODIFIERS 0x1u
#define KEYCAP_FLAG_SECOND_FONT 0x40000000u

#define CTLN_DROPDOWNDRAW 1343
#define CTLN_DROPDOWN 1344

HWND dropdown_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                     i32 y, i32 width, i32 height, i32 id, const wchar_t* text);
MenuListItem* dropdown_popup(HWND window, ListItemList* items, i32 value, u32 flags);
// Through control_set_popup_state: 0 closed, 1 closing, 3 open; returns the
// previous state.
u32 dropdown_set_open(HWND window, u32 state);

HWND keycap_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x,
                   i32 y, i32 width, i32 height, i32 id);
// (modifiers << 8) | virtual key; modifiers bit 0 Shift, 1 Ctrl, 2 Alt.
u32 keycap_get(HWND window);
void keycap_set(HWND window, u32 value);
bool keycap_key_allowed(u32 virtual_key);
// The long form of a combination: "Ctrl + Alt + " style prefixes, then the
// key's name; empty for key 0.
void key_combo_text(u32 value, wchar_t* out, size_t capacity);
