// The list control as the history list of the Recover Work dialog needs it
// so far: an item source and the layout values the control is laid out with.
// Drawing and input come with the control's own work.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct ListControl {
    HWND window;
    void* items; // the item source (a model the owner keeps)
    i32 columns; // 0: as many as fit
    i32 margin_h, margin_v;
    i32 cell_width, row_height;
    u32 layouts; // times laid out again
};

ListControl* listctl_create(HWND window);
void listctl_destroy(ListControl** var);
// Makes the item list the control's source; returns the previous one.
void* listctl_set_item_list(ListControl* control, void* items);
// Each lays the control out again.
void listctl_set_columns(ListControl* control, i32 n);
void listctl_set_margins(ListControl* control, i32 horizontal, i32 vertical);
// A row height of 0 means 16.
void listctl_set_cell_size(ListControl* control, i32 width, i32 row_height);

// The skin part of the history list (cell size, item margins, then the
// model's connector inset, line width and thumbnail gap).
#define SKIN_PART_HISTORY_LIST 0x20017u

