/*
 * Passes small changes from the option pages on to the tool parameter panel. Most helpers look the
 * control up by id at the time of the call and skip the change when the lookup gives null, so no
 * window handle is kept between calls. Visibility goes through the id's layout element instead.
 */
#include "ui/optpage.h"

#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/radio.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "ui/toolparam.h"

namespace {

// The warning colour of the context's colour table.
constexpr u32 k_warning_variant = 8;

} // namespace

void optpage_show(i32 id, bool on) { layout_element_set_visible(tool_param_element(id), on); }

void optpage_enable(i32 id, bool on)
{
    if (HWND w = tool_param_control(id)) control_enable(w, on);
}

// Any nonzero value checks the box, so a masked flag such as 4 can be passed as it is.
void optpage_check(i32 id, u32 on)
{
    if (HWND w = tool_param_control(id)) checkbox_set(w, on ? CHECK_ON : CHECK_OFF, false);
}

void optpage_radio(i32 id)
{
    if (HWND w = tool_param_control(id)) radio_select(w, false);
}

void optpage_radio_clear(i32 id)
{
    if (HWND w = tool_param_control(id)) radio_clear_group(w);
}

void optpage_slider(i32 id, i32 value)
{
    if (HWND w = tool_param_control(id)) slider_set_value(w, value, false);
}

void optpage_caption(i32 id, const wchar_t* text)
{
    if (HWND w = tool_param_control(id)) {
        control_set_text(w, text);
        InvalidateRect(w, nullptr, FALSE);
    }
}

void optpage_warn(i32 id, bool on)
{
    if (HWND w = tool_param_control(id)) {
        control_set_variant(w, on ? k_warning_variant : 0);
        InvalidateRect(w, nullptr, FALSE);
    }
}

// Both a missing panel and an id without text end as an empty string, so callers need no null
// test.
const wchar_t* optpage_text(u32 text_id)
{
    HWND panel = tool_param_panel_window();
    const wchar_t* t = panel ? ui_text(win_ui_context(panel), (StringId)text_id) : nullptr;
    return t ? t : L"";
}

i32 optpage_menu(i32 drop_id, const OptMenuItem* items, u32 count, i32 value)
{
    HWND drop = tool_param_control(drop_id);
    if (!drop) return -1;
    MenuListItem entries[8] = {};
    ListItemList list{};
    // Items past the eighth are left out, as the array holds eight: with a count of 10, items 0 to
    // 7 are listed.
    for (u32 i = 0; i < count && i < NEV_COUNTOF(entries); i++) {
        entries[i].head.flags = LIST_ITEM_TEXTID;
        entries[i].value = items[i].value;
        entries[i].text_id = (StringId)items[i].text_id;
        list_items_append(&list, &entries[i].head);
    }
    MenuListItem* picked = dropdown_popup(drop, &list, value, 0);
    // The value is read out here because the entries live only until this function returns. An
    // item whose own value is -1 would look like no choice.
    return picked ? picked->value : -1;
}

OptPageColumns optpage_columns(LayoutElement* page)
{
    OptPageColumns c{};
    c.pair = layout_add_columns(page, 2, 1);
    layout_column_set_width(c.pair, 1, 64, 0);
    layout_column_set_flags(c.pair, 2, LAYOUT_STRETCH_H);
    // Columns count from 1. The span is set on the derived set, so rows of the pair keep label and
    // control apart.
    c.whole = layout_column_set_derive(c.pair);
    layout_column_set_span(c.whole, 1, 2);
    return c;
}
