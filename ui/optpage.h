// Small helpers the tool option pages share: a control of the panel by id
// set without notifying, a section shown or hidden, a menu of text items
// opened at a drop-down, and the rows of a page of label and control
// columns. User-interface thread only; an id without a control does nothing.
#pragma once

#include "foundation/base.h"

struct LayoutColumnSet;
struct LayoutElement;

void optpage_show(i32 id, bool on);
void optpage_enable(i32 id, bool on);
void optpage_check(i32 id, u32 on);
void optpage_radio(i32 id);
// No radio of the id's group selected.
void optpage_radio_clear(i32 id);
void optpage_slider(i32 id, i32 value);
void optpage_caption(i32 id, const wchar_t* text);
// The drop-down in the warning colour or its own.
void optpage_warn(i32 id, bool on);
// The text of an id in the panel's language ("" when none).
const wchar_t* optpage_text(u32 text_id);

struct OptMenuItem {
    i32 value;
    u32 text_id;
};
// The picked item's value, or -1.
i32 optpage_menu(i32 drop_id, const OptMenuItem* items, u32 count, i32 value);

// A page's two columns (a label and its control) and a row over both.
struct OptPageColumns {
    LayoutColumnSet* pair;
    LayoutColumnSet* whole;
};
OptPageColumns optpage_columns(LayoutElement* page);
