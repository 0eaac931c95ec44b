// Shared between the layout's files: the adders' checks and the size limits.
#pragma once

#include "toolkit/layout.h"

// Indexes of LayoutElement::limit_modes.
#define LAYOUT_LIM_MIN_W 0
#define LAYOUT_LIM_MIN_H 1
#define LAYOUT_LIM_MAX_W 2
#define LAYOUT_LIM_MAX_H 3
#define LAYOUT_LIM_PREF_W 4
#define LAYOUT_LIM_PREF_H 5

// The column check of an adder: refusals are reported and answer false.
bool layout_check_column(const LayoutElement* parent, u32 column);
// A parent of the given list kind (LAYOUT_HLIST or LAYOUT_VLIST; 0 any)
// without a column set.
bool layout_check_list(const LayoutElement* parent, u16 kind);
// Column check, then a new element in the column.
LayoutElement* layout_add_leaf(LayoutElement* parent, u32 column, u16 kind, i32 id, u32 flags);
// A caller's size as a size request: positive values scaled.
i32 layout_spec(i32 value);
// A resolved size limit (the mode byte must be set).
i32 layout_limit(const LayoutElement* e, int which, const UiContext* ui);
// max(value, minimum limit) when the limit is set.
i32 layout_raise_min(const LayoutElement* e, int which, i32 value, const UiContext* ui);
// Distributes one run chained by run_next / run_prev between start and end
// (spacing: the gap of vertical runs), aligned by the align flags.
void layout_distribute(LayoutElement* first, bool horizontal, i32 start, i32 end, i32 spacing, u32 align);
// Before a window element is freed: a window that outlives the layout no
// longer reaches the element, and a container's content goes with it.
void layout_window_element_detach(LayoutElement* e);
