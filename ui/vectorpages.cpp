/*
 * Builds, fills and writes back the option pages for gradation, path edit, stroke colour, pressure
 * edit, shape and path, and path bevel. A builder adds the controls and gives them the page's
 * callback; the refresh sets them from the current tool; the callback takes the tool from
 * tool_param_target, marks it modified and then writes the new value. The radio groups are shared
 * by builder and controls and start afresh with a new page. Controls are looked up by id through
 * the panel, which works only once its layout is in place. The shape page's drop-downs store the
 * position of the picked menu entry.
 */
#include "ui/vectorpages.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "brush/preview.h"
#include "brush/toolrec.h"
#include "filters/gradient.h"
#include "toolkit/button.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/listctl.h"
#include "toolkit/numbox.h"
#include "toolkit/radio.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/toolparam.h"
#include "ui/optpage.h"
#include "view/behaviour.h"
#include "view/selbeh.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

namespace {

constexpr u32 k_fill = LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH;

// Radio groups, one per choice of every page.
RadioGroup g_form, g_colm, g_operation, g_prstype, g_bevelsw;
LayoutElement* g_gradation_page;

HWND ctl(i32 id) { return tool_param_control(id); }

void number_set(i32 id, double v)
{
    if (HWND w = ctl(id)) numbox_set_value(w, v, false);
}

// Any stored value but 0 counts as on, and the result is exactly 0 or 1: a stored 5 turns into 0.
u8 toggled(u8 stored) { return stored ? 0 : 1; }

LayoutElement* page_list(LayoutElement* pages, i32 id) { return layout_add_vlist(pages, 0, k_fill, id); }

LayoutElement* row(LayoutElement* parent) { return layout_add_hlist(parent, 0, k_fill, 0); }

// A radio under its group's label, indented by one unit.
LayoutElement* radio(LayoutElement* parent, ControlCallback cb, i32 id, RadioGroup* group, i32 value)
{
    LayoutElement* r = row(parent);
    layout_add_hgap(r, 0, 1);
    return layout_add_radio(r, 0, 0, id, cb, 0, 0, group, value);
}

// The caption of a drop-down from its menu's text.
void caption(i32 id, i32 text)
{
    HWND w = ctl(id);
    if (!w) return;
    // Text 0 is what shapeprop_caption_text gives for a value outside its menu; the caption is
    // then blank rather than left at the previous tool's text.
    const wchar_t* t = text ? ui_text(win_ui_context(w), (StringId)text) : nullptr;
    control_set_text(w, t ? t : L"");
    InvalidateRect(w, nullptr, FALSE);
}

// Opens the menu of the values at the drop-down with the stored value
// checked; the picked value, or -1.
i32 menu_at(HWND drop, const i32* texts, u32 count, i32 value)
{
    MenuListItem entries[4] = {};
    ListItemList list{};
    // The value of an entry is its position in texts, so the picked position is the number the
    // caller stores. The list has room for four entries; the longest menu here has three.
    for (u32 i = 0; i < count && i < 4; i++) {
        entries[i].head.flags = LIST_ITEM_TEXTID;
        entries[i].value = (i32)i;
        entries[i].text_id = (StringId)texts[i];
        list_items_append(&list, &entries[i].head);
    }
    MenuListItem* picked = dropdown_popup(drop, &list, value, 0);
    return picked ? picked->value : -1;
}

// The view's tool state and the brush preview follow a changed gradation.
void gradation_changed(ToolRecord* t)
{
    // While a gradation is being edited and a view is active, the edit is refreshed with the new
    // settings; the preview and the view's tool state follow either way.
    if (gradient_editing() && view_active) gradient_edit_refresh(view_active, t);
    brush_preview_refresh();
    if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
}

// ---- menus of the shape page ----

const i32 k_fill_menu[] = {MENU_NONE, MENU_FILL_SINGLE};
const i32 k_line_menu[] = {MENU_NONE, MENU_LINE_SOLID};
const i32 k_clip_menu[] = {MENU_NONE, MENU_CLIP_INSIDE, MENU_CLIP_OUTSIDE};
const i32 k_curve_menu[] = {MENU_CURVE_NORMAL, MENU_CURVE_BEZIER, MENU_CURVE_VER1};

// A menu's entries stand in the order of the stored values: lineclip 2 shows MENU_CLIP_OUTSIDE.
// Moving an entry would give the values already stored in tools another meaning.
struct Menu {
    const i32* texts;
    u32 count;
};
// Indexed by the menu number that shape_drop_field and shape_captions use: 0 fill, 1 line, 2
// clipping, 3 path type. A count larger than its array would let shapeprop_caption_text read past
// the end.
const Menu k_menus[4] = {{k_fill_menu, 2}, {k_line_menu, 2}, {k_clip_menu, 3}, {k_curve_menu, 3}};

// ---- gradation ----

i64 gradation_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM, UiContext*, void*)
{
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_GRADATION);
    if (!t) return 0;
    GradationBlock& g = t->gradation;
    if (code == CTLN_RADIOSELECTED) {
        radio_select(w, false);
        tool_mark_modified(t);
        // wp is the value the radio was added with, so the stored numbers are tied to the values
        // in gradation_page_build: 1 is GRCTL_CIRCLE for form and GRCTL_FG2TR for colm.
        if (id == GRCTL_STRAIGHT || id == GRCTL_CIRCLE) g.form = (u32)wp;
        else if (id == GRCTL_FG2BG || id == GRCTL_FG2TR) g.colm = (u32)wp;
        else return 0;
        gradation_changed(t);
        return 0;
    }
    u8* flag = id == GRCTL_REVERSE ? &g.reversef : id == GRCTL_SCURVE ? &g.scurvef : nullptr;
    if (!flag) return 0;
    // One click flips the flag once, whether or not an edit re-renders.
    tool_mark_modified(t);
    *flag = toggled(*flag);
    checkbox_set(w, *flag, false);
    gradation_changed(t);
    return 0;
}

// ---- path edit ----

// The radios' order on the page: Select, Move/Add, Deform Path, Delete, then
// the operations 4 to 10.
constexpr u32 k_operation_order[11] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10};

i64 pathedit_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM, UiContext*, void*)
{
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_PATHEDIT);
    if (!t) return 0;
    PathEditBlock& p = t->pathedit;
    if (code == CTLN_RADIOSELECTED) {
        // A radio's id is PECTL_SELCP plus its operation, not its place on the page: the third
        // radio has operation 3 and id PECTL_SELCP + 3.
        if (id < PECTL_SELCP || id > PECTL_SELCP + 10) return 0;
        radio_select(w, false);
        tool_mark_modified(t);
        p.operation = (u32)wp;
        if (tool_current_hooks.view_tool_changed) tool_current_hooks.view_tool_changed();
        return 0;
    }
    if (id != PECTL_SHOW_QUICK_REF) return 0;
    tool_mark_modified(t);
    p.showf_qref = toggled(p.showf_qref);
    checkbox_set(w, p.showf_qref, false);
    optpage_show(VPAGE_SEC_QUICK_REF, p.showf_qref != 0);
    // Showing or hiding the section changes the height needed, so the scroll range and the content
    // window have to be worked out again.
    tool_param_panel_relayout();
    return 0;
}

// ---- pressure edit ----

i64 inkprs_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM, UiContext*, void*)
{
    if (code != CTLN_RADIOSELECTED || (id != IPCTL_SZPRS && id != IPCTL_DNPRS)) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_INKPRS);
    if (!t) return 0;
    radio_select(w, false);
    tool_mark_modified(t);
    t->inkprs.prstype = wp ? 1 : 0;
    return 0;
}

// ---- shape and path ----

struct OpenCheck {
    // The body this check opens has the id after it (id + 1); shapeprop_callback and
    // shapeprop_page_refresh find it by that sum alone.
    i32 id;
    u16 offset;
};
const OpenCheck k_open[] = {
    {VPAGE_ID_FILL_OPEN, (u16)offsetof(ShapePathBlock, showf_fill)},
    {VPAGE_ID_LINE_OPEN, (u16)offsetof(ShapePathBlock, showf_line)},
    {VPAGE_ID_PATH_OPEN, (u16)offsetof(ShapePathBlock, showf_path)},
};

// Returns the field inside the tool's own block, so the pointer is good only as long as the tool
// is. For an id that is no drop-down of the page it returns null and leaves *menu as it was.
u32* shape_drop_field(ShapePathBlock& s, i32 id, u32* menu)
{
    switch (id) {
    case VPAGE_ID_FILL_DROP: *menu = 0; return &s.fillcat;
    case VPAGE_ID_LINE_DROP: *menu = 1; return &s.linecat;
    case VPAGE_ID_CLIP_DROP: *menu = 2; return &s.lineclip;
    case VPAGE_ID_PATH_TYPE_DROP: *menu = 3; return &s.pathtype;
    }
    return nullptr;
}

void shape_captions(const ShapePathBlock& s)
{
    caption(VPAGE_ID_FILL_DROP, shapeprop_caption_text(0, s.fillcat));
    caption(VPAGE_ID_LINE_DROP, shapeprop_caption_text(1, s.linecat));
    caption(VPAGE_ID_CLIP_DROP, shapeprop_caption_text(2, s.lineclip));
    caption(VPAGE_ID_PATH_TYPE_DROP, shapeprop_caption_text(3, s.pathtype));
}

// Holds a length to the same 0 to 500 the number boxes are built with: -3 becomes 0, 620 becomes
// 500.
float bounded_length(double v) { return (float)(v < 0 ? 0 : v > 500.0 ? 500.0 : v); }

// Takes a signed value because the refreshes cast the stored unsigned one: a stored number above
// the signed range comes out negative and shows as 0.
u32 bounded_roundness(i32 v) { return (u32)(v < 0 ? 0 : v > 100 ? 100 : v); }

i64 shapeprop_callback(HWND w, i32 id, UINT code, WPARAM, LPARAM lp, UiContext*, void*)
{
    const bool value = code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED;
    if (code != CTLN_CHECKED && code != CTLN_DROPDOWN && !value) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_SHAPEPATH);
    if (!t) return 0;
    ShapePathBlock& s = t->shapepath;
    if (code == CTLN_CHECKED) {
        u8* flag = id == PPCTL_CLOSE_PATH ? &s.closef : id == PPCTL_FILL_MERGE ? &s.fillmrgf : nullptr;
        i32 body = 0;
        // An open check differs from the two plain ones by a body: body stays 0 for those, which
        // skips the new arrangement below.
        for (const OpenCheck& o : k_open)
            if (o.id == id) flag = (u8*)&s + o.offset, body = id + 1;
        if (!flag) return 0;
        tool_mark_modified(t);
        *flag = toggled(*flag);
        checkbox_set(w, *flag, false);
        if (body) {
            optpage_show(body, *flag != 0);
            tool_param_panel_relayout();
        }
        return 0;
    }
    if (code == CTLN_DROPDOWN) {
        u32 menu = 0;
        u32* field = shape_drop_field(s, id, &menu);
        if (!field) return 0;
        const i32 v = menu_at(w, k_menus[menu].texts, k_menus[menu].count, (i32)*field);
        // The menu ran a message loop: the tool may have changed meanwhile.
        if (v < 0 || tool_param_target(TOOL_CLASS_SHAPEPATH) != t) return 0;
        tool_mark_modified(t);
        *field = (u32)v;
        caption(id, shapeprop_caption_text(menu, *field));
        return 0;
    }
    // The lengths are read back from the number box because they can have fractions; the roundness
    // is a whole number and comes with the message. Marking sits inside the cases, so a value from
    // another control leaves the tool unmodified.
    switch (id) {
    case VPAGE_ID_LINE_WIDTH: tool_mark_modified(t); s.linewd = bounded_length(numbox_get_value(w)); break;
    case VPAGE_ID_BEVEL_LENGTH: tool_mark_modified(t); s.bevellen = bounded_length(numbox_get_value(w)); break;
    case VPAGE_ID_BEVEL_ROUNDNESS: tool_mark_modified(t); s.bevelrnd = bounded_roundness(control_value_of(lp)); break;
    default: return 0;
    }
    return 0;
}

// ---- path bevel ----

i64 bevel_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    const bool value = code == CTLN_VALUECHANGING || code == CTLN_VALUEUPDATE || code == CTLN_VALUECHANGED;
    if (code != CTLN_RADIOSELECTED && !value) return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_BEVEL);
    if (!t) return 0;
    BevelBlock& b = t->bevel;
    if (code == CTLN_RADIOSELECTED) {
        if (id != PBCTL_BEVEL_ON && id != PBCTL_BEVEL_OFF) return 0;
        radio_select(w, false);
        tool_mark_modified(t);
        // The switch counts backwards: 0 is on and 1 is off, the values bevel_page_build gives its
        // two radios.
        b.bevelsw = wp ? 1 : 0;
        return 0;
    }
    if (id == VPAGE_ID_PB_LENGTH) {
        tool_mark_modified(t);
        b.bevellen = bounded_length(numbox_get_value(w));
    } else if (id == VPAGE_ID_PB_ROUNDNESS) {
        tool_mark_modified(t);
        b.bevelrnd = bounded_roundness(control_value_of(lp));
    }
    return 0;
}

// A label and, on the next row, a control that fills the width.
LayoutElement* labelled_row(LayoutElement* page, i32 label)
{
    layout_add_label(row(page), 0, 0, label);
    LayoutElement* r = row(page);
    layout_add_hgap(r, 0, 1);
    return r;
}

// An open check, the drop-down beside it and the body it shows (id + 1).
LayoutElement* head(LayoutElement* page, ControlCallback cb, i32 open_id, i32 text, i32 drop_id)
{
    LayoutElement* r = row(page);
    layout_add_check(r, 0, 0, open_id, cb, 0, 0);
    layout_add_label(r, 0, 0, text);
    if (drop_id) layout_add_drop(r, 0, k_fill, drop_id, cb, 0, 0, 0, 0);
    // The body is a list of its own under the page, not part of the head's row, so hiding it takes
    // its rows away and leaves the check in place to open it again.
    return layout_add_vlist(page, 0, k_fill, open_id + 1);
}

} // namespace

// ---- clamps ----

bool gradation_clamp(ToolRecord* t)
{
    if (!t) return false;
    bool changed = false;
    // Values past the two radios fall back to the first: a form of 5 becomes 0, straight. The
    // result tells the refresh to mark the tool modified, as its stored value changed.
    if (t->gradation.form >= 2) t->gradation.form = 0, changed = true;
    if (t->gradation.colm > 1) t->gradation.colm = 0, changed = true;
    return changed;
}

// Leaves pathtype alone: a stored 3 or more is kept and shown as a blank caption. The lengths and
// the roundness are not touched either; shapeprop_page_refresh bounds the roundness only for
// display.
bool shapeprop_clamp(ToolRecord* t)
{
    if (!t) return false;
    ShapePathBlock& s = t->shapepath;
    bool changed = false;
    if (s.fillcat >= 2) s.fillcat = 0, changed = true;
    if (s.linecat > 1) s.linecat = 0, changed = true;
    if (s.lineclip > 2) s.lineclip = 0, changed = true;
    return changed;
}

// For display only: a stored 12 selects the radio of operation 10, and the tool keeps 12 until a
// radio is clicked.
u32 pathedit_shown_operation(u32 operation) { return operation > 10 ? 10 : operation; }

i32 shapeprop_caption_text(u32 menu, u32 value)
{
    // The count check covers values shapeprop_clamp lets through, such as a pathtype of 3: the
    // result 0 stands for no text.
    if (menu > 3 || value >= k_menus[menu].count) return 0;
    return k_menus[menu].texts[value];
}

// ---- gradation ----

LayoutElement* gradation_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (!page) return nullptr;
    g_gradation_page = page;
    // The groups outlive the page, so a page built again has to start them empty or they would
    // carry over the state of the page before.
    g_form = g_colm = RadioGroup{};
    layout_add_label(row(page), 0, 0, GRTXT_FORM);
    radio(page, gradation_callback, GRCTL_STRAIGHT, &g_form, 0);
    radio(page, gradation_callback, GRCTL_CIRCLE, &g_form, 1);
    layout_add_label(row(page), 0, 0, GRTXT_COLOR_MODE);
    radio(page, gradation_callback, GRCTL_FG2BG, &g_colm, 0);
    radio(page, gradation_callback, GRCTL_FG2TR, &g_colm, 1);
    layout_add_check(row(page), 0, 0, GRCTL_REVERSE, gradation_callback, 0, 0);
    layout_add_check(row(page), 0, 0, GRCTL_SCURVE, gradation_callback, 0, 0);
    layout_add_separator_h(page, 0);
    // OK and Cancel send the main window the commands that finish or cancel
    // the running gradation, as Enter and Esc do.
    LayoutElement* r = row(page);
    layout_add_spring(r, 0);
    // The window is taken from the element, as tool_param_control finds nothing until the panel
    // has its finished layout. Both buttons start disabled; gradation_commit_enable turns them on.
    if (LayoutElement* ok = layout_add_button(r, 0, 0, GRCTL_OK, nullptr, 0, 0, 0, 0, IDOK, nullptr))
        control_enable(layout_element_window(ok), false);
    if (LayoutElement* cancel = layout_add_button(r, 0, 0, GRCTL_CANCEL, nullptr, 0, 0, 0, 0, IDCANCEL, nullptr))
        control_enable(layout_element_window(cancel), false);
    return page;
}

void gradation_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_GRADATION);
    if (!t) return;
    // The clamp comes before the values are shown; only a tool it changed is marked, so merely
    // showing the page does not count as a change.
    if (gradation_clamp(t)) tool_mark_modified(t);
    const GradationBlock& g = t->gradation;
    optpage_radio(g.form == 1 ? GRCTL_CIRCLE : GRCTL_STRAIGHT);
    optpage_radio(g.colm == 1 ? GRCTL_FG2TR : GRCTL_FG2BG);
    optpage_check(GRCTL_REVERSE, g.reversef);
    optpage_check(GRCTL_SCURVE, g.scurvef);
    gradation_commit_enable();
}

void gradation_commit_enable()
{
    // The buttons work only while the gradation mode runs and the active view has a canvas. The
    // current tool is not asked, and without a panel both lookups give null and nothing happens.
    const bool on = view_active && view_active->canvas && behaviour_modal_number() == MODAL_GRADATION;
    for (i32 id : {(i32)GRCTL_OK, (i32)GRCTL_CANCEL})
        if (HWND w = ctl(id)) control_enable(w, on);
}

// ---- path edit ----

LayoutElement* pathedit_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (!page) return nullptr;
    g_operation = RadioGroup{};
    for (u32 op : k_operation_order)
        layout_add_radio(row(page), 0, 0, PECTL_SELCP + (i32)op, pathedit_callback, 0, 0, &g_operation, (i32)op);
    layout_add_label(row(page), 0, 0, PETXT_REMARK1);
    layout_add_label_wrapped(row(page), 0, k_fill, PETXT_REMARK2);
    layout_add_separator_h(page, 0);
    layout_add_check(row(page), 0, 0, PECTL_SHOW_QUICK_REF, pathedit_callback, 0, 0);
    LayoutElement* ref = layout_add_vlist(page, 0, k_fill, VPAGE_SEC_QUICK_REF);
    // The text ids have to run on without gaps, two to a row. The selection part with count 4 uses
    // PETXT_CAP_SELECT + 1 to + 8, the handle part with count 5 uses PETXT_CAP_HANDLE + 1 to + 10.
    auto pairs = [&](i32 caption_id, i32 first, i32 count) {
        layout_add_label(row(ref), 0, 0, caption_id);
        for (i32 i = 0; i < count; i++) {
            LayoutElement* r = row(ref);
            layout_add_hgap(r, 0, 1);
            layout_add_label(r, 0, 0, first + 2 * i);
            layout_add_hgap(r, 0, 1);
            layout_add_label(r, 0, 0, first + 2 * i + 1);
        }
    };
    pairs(PETXT_CAP_SELECT, PETXT_CAP_SELECT + 1, 4);
    layout_add_label_wrapped(row(ref), 0, k_fill, PETXT_REF_REMARK1);
    pairs(PETXT_CAP_HANDLE, PETXT_CAP_HANDLE + 1, 5);
    layout_add_label_wrapped(row(ref), 0, k_fill, PETXT_REF_REMARK2);
    return page;
}

void pathedit_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_PATHEDIT);
    if (!t) return;
    optpage_radio(PECTL_SELCP + (i32)pathedit_shown_operation(t->pathedit.operation));
    optpage_check(PECTL_SHOW_QUICK_REF, t->pathedit.showf_qref);
    optpage_show(VPAGE_SEC_QUICK_REF, t->pathedit.showf_qref != 0);
}

// ---- stroke colour ----

LayoutElement* shapecol_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (page) layout_add_label_wrapped(row(page), 0, k_fill, SCTXT_REMARK);
    return page;
}

// ---- pressure edit ----

LayoutElement* inkprs_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (!page) return nullptr;
    g_prstype = RadioGroup{};
    layout_add_radio(row(page), 0, 0, IPCTL_SZPRS, inkprs_callback, 0, 0, &g_prstype, 0);
    layout_add_radio(row(page), 0, 0, IPCTL_DNPRS, inkprs_callback, 0, 0, &g_prstype, 1);
    return page;
}

void inkprs_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_INKPRS);
    if (!t) return;
    // Any value other than 0 shows as IPCTL_DNPRS, as inkprs_callback stores 1 for any wp but 0.
    optpage_radio(t->inkprs.prstype == 0 ? IPCTL_SZPRS : IPCTL_DNPRS);
}

// ---- shape and path ----

LayoutElement* shapeprop_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (!page) return nullptr;
    const ControlCallback cb = shapeprop_callback;
    LayoutElement* body = head(page, cb, VPAGE_ID_FILL_OPEN, PPTXT_FILL_SEL, VPAGE_ID_FILL_DROP);
    layout_add_label_wrapped(row(body), 0, k_fill, PPREM_FILL_COLOR);
    layout_add_separator_h(page, 0);
    body = head(page, cb, VPAGE_ID_LINE_OPEN, PPTXT_LINE_SEL, VPAGE_ID_LINE_DROP);
    layout_add_label(row(body), 0, 0, PPTXT_LINE_WIDTH);
    layout_add_number(row(body), 0, k_fill, VPAGE_ID_LINE_WIDTH, cb, 0, 0, 0, 0, nullptr, 0, 500.0, 3);
    layout_add_label(row(page), 0, 0, PPTXT_BEVEL_LENGTH);
    layout_add_number(row(page), 0, k_fill, VPAGE_ID_BEVEL_LENGTH, cb, 0, 0, 0, 0, nullptr, 0, 500.0, 3);
    layout_add_label(row(page), 0, 0, PPTXT_BEVEL_ROUNDNESS);
    layout_add_slider(row(page), 0, k_fill, VPAGE_ID_BEVEL_ROUNDNESS, cb, 0, 0, 0, 0, L"%d%%", 0, 100);
    LayoutElement* r = labelled_row(page, PPTXT_LINE_CLIP);
    layout_add_drop(r, 0, k_fill, VPAGE_ID_CLIP_DROP, cb, 0, 0, 0, 0);
    layout_add_check(row(page), 0, 0, PPCTL_CLOSE_PATH, cb, 0, 0);
    layout_add_check(row(page), 0, 0, PPCTL_FILL_MERGE, cb, 0, 0);
    layout_add_separator_h(page, 0);
    // The vectorisation head's check carries the section's name.
    r = row(page);
    layout_add_check(r, 0, 0, VPAGE_ID_PATH_OPEN, cb, 0, 0);
    layout_add_label(r, 0, 0, PPCTL_SHOW_PATH);
    // This body is made by hand, as its drop-down sits inside it and not in the head's row.
    // VPAGE_SEC_PATH_BODY has to equal VPAGE_ID_PATH_OPEN + 1, the sum the callback and the
    // refresh use.
    body = layout_add_vlist(page, 0, k_fill, VPAGE_SEC_PATH_BODY);
    r = labelled_row(body, PPTXT_PATH_TYPE);
    layout_add_drop(r, 0, k_fill, VPAGE_ID_PATH_TYPE_DROP, cb, 0, 0, 0, 0);
    layout_add_separator_h(page, 0);
    layout_add_label_wrapped(row(page), 0, k_fill, PPREM_SHAPECHG);
    return page;
}

void shapeprop_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_SHAPEPATH);
    if (!t) return;
    if (shapeprop_clamp(t)) tool_mark_modified(t);
    const ShapePathBlock& s = t->shapepath;
    shape_captions(s);
    number_set(VPAGE_ID_LINE_WIDTH, s.linewd);
    number_set(VPAGE_ID_BEVEL_LENGTH, s.bevellen);
    // Bounded for display only: a stored 150 shows as 100 and stays 150 in the tool until the
    // slider sends a value.
    optpage_slider(VPAGE_ID_BEVEL_ROUNDNESS, (i32)bounded_roundness((i32)s.bevelrnd));
    optpage_check(PPCTL_CLOSE_PATH, s.closef);
    optpage_check(PPCTL_FILL_MERGE, s.fillmrgf);
    for (const OpenCheck& o : k_open) {
        const u8 flag = *((const u8*)&s + o.offset);
        optpage_check(o.id, flag);
        optpage_show(o.id + 1, flag != 0);
    }
}

// ---- path bevel ----

LayoutElement* bevel_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = page_list(pages, element_id);
    if (!page) return nullptr;
    g_bevelsw = RadioGroup{};
    layout_add_label_wrapped(row(page), 0, k_fill, PBREM_PATH_BEVEL);
    layout_add_label(row(page), 0, 0, PBTXT_BEVEL_ONOFF);
    radio(page, bevel_callback, PBCTL_BEVEL_ON, &g_bevelsw, 0);
    radio(page, bevel_callback, PBCTL_BEVEL_OFF, &g_bevelsw, 1);
    layout_add_label(row(page), 0, 0, PBTXT_BEVEL_LENGTH);
    layout_add_number(row(page), 0, k_fill, VPAGE_ID_PB_LENGTH, bevel_callback, 0, 0, 0, 0, nullptr, 0, 500.0, 3);
    layout_add_label(row(page), 0, 0, PBTXT_BEVEL_ROUNDNESS);
    layout_add_slider(row(page), 0, k_fill, VPAGE_ID_PB_ROUNDNESS, bevel_callback, 0, 0, 0, 0, L"%d", 0, 100);
    layout_add_separator_h(page, 0);
    layout_add_label_wrapped(row(page), 0, k_fill, PBREM_PATH_BEVEL2);
    return page;
}

// Unlike the gradation and shape pages, nothing is clamped in the tool: a switch of 2 or a
// roundness of 150 stays stored and only the display gives way.
void bevel_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_BEVEL);
    if (!t) return;
    const BevelBlock& b = t->bevel;
    // A stored switch past the two radios selects neither.
    if (b.bevelsw <= 1) optpage_radio(b.bevelsw == 0 ? PBCTL_BEVEL_ON : PBCTL_BEVEL_OFF);
    else if (HWND w = ctl(PBCTL_BEVEL_ON)) radio_clear_group(w);
    number_set(VPAGE_ID_PB_LENGTH, b.bevellen);
    optpage_slider(VPAGE_ID_PB_ROUNDNESS, (i32)bounded_roundness((i32)b.bevelrnd));
}
