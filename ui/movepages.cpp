/*
 * Builds the option pages of the move, zoom and dropper tools and ties their controls to settings
 * that the program owns. The build functions lay out the rows and give the check boxes, radios and
 * sliders one shared callback. That callback finds the setting by control id through the pointers
 * in tool_page_settings, writes it and reports the change. The refresh functions go the other way,
 * from the settings to the controls. The zoom and dropper controls act only while
 * tool_param_target accepts their tool class, and the zoom page also shows or hides sections by
 * its drag mode.
 */
#include "ui/movepages.h"

#include "toolkit/control.h"
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"
#include "toolkit/radio.h"
#include "toolkit/valuectl.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/optpage.h"
#include "ui/selectrules.h"
#include "ui/toolparam.h"

#include <initializer_list>

// All pointers are null until the program fills them in, and the code below checks for null before
// it reads or writes through one.
ToolPageSettings tool_page_settings;

namespace {

constexpr u32 k_fill = LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH;

OptPageColumns g_mv, g_zm, g_sr;
// The radios are given the address of their group, so the groups live at file scope and not in the
// build functions.
RadioGroup g_zmode, g_zdrag, g_syrmode;

void changed()
{
    if (tool_page_settings.changed) tool_page_settings.changed();
}

// The value a slider can show, 0 to 50: a setting of 70 shows as 50, -3 as 0 and a null field as
// 0. The setting itself is not touched.
i32 shown_distance(const i32* v) { return !v ? 0 : *v < 0 ? 0 : *v > 50 ? 50 : *v; }

LayoutElement* whole_row(const OptPageColumns& c, LayoutElement* parent)
{
    return layout_add_column_row(parent, c.whole, k_fill, 0);
}

LayoutElement* pair_row(const OptPageColumns& c, LayoutElement* parent)
{
    return layout_add_column_row(parent, c.pair, k_fill, 0);
}

// Null means either that the id is no check box of these pages or that the program left the field
// unset. Callers treat both alike and do nothing.
u8* flag_of(i32 id)
{
    const ToolPageSettings& s = tool_page_settings;
    switch (id) {
    case MV_ID_SEL_MOV: return s.selmovf;
    case MV_ID_IMM_CUT: return s.immcutf;
    case MV_ID_IMM_SEL: return s.immself;
    case ZM_ID_EN_RECT_IN: return s.enrectzif;
    case ZM_ID_EN_RECT_OUT: return s.enrectzof;
    case ZM_ID_SCRUB_AT_CUR: return s.scrubcurposf;
    case ZM_ID_SCRUB_VERT: return s.scrubvertf;
    case SR_ID_PICK_IN_DRAG: return s.syrdragf;
    }
    return nullptr;
}

// The same lookup for the sliders, with the same two meanings of null.
i32* distance_of(i32 id)
{
    const ToolPageSettings& s = tool_page_settings;
    switch (id) {
    case MV_ID_MOV_DIST: return s.marqdist;
    case MV_ID_SEL_DIST: return s.lseldist;
    case ZM_ID_DRAG_DIST: return s.zoomdist;
    }
    return nullptr;
}

// The class a control's page serves; the move page's controls act whatever
// tool is current (0).
u32 class_of(i32 id)
{
    if (id == MV_ID_SEL_MOV || id == MV_ID_IMM_CUT || id == MV_ID_IMM_SEL || id == MV_ID_MOV_DIST ||
        id == MV_ID_SEL_DIST)
        return 0;
    if (id == SR_ID_MODE_MERGED || id == SR_ID_MODE_LAYER || id == SR_ID_PICK_IN_DRAG) return TOOL_CLASS_SYRINGE;
    // Ids not listed above fall through to the zoom tool, so a control added for another tool
    // needs its own test before this line.
    return TOOL_CLASS_ZOOM;
}

// Takes a user's action on any control of the pages into its setting. Each early return comes
// before the write, so changed() below runs only when a setting was really written.
i64 page_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED && code != CTLN_VALUECHANGED) return 0;
    const u32 cls = class_of(id);
    // Class 0, the move page, skips this test. The others are ignored while their tool is not the
    // target.
    if (cls && !tool_param_target(cls)) return 0;
    if (code == CTLN_CHECKED) {
        // The new state comes from flipping the setting, not from the control; the box is then set
        // to match it.
        u8* f = flag_of(id);
        if (!f) return 0;
        *f = *f ? 0 : 1;
        checkbox_set(w, *f, false);
    } else if (code == CTLN_RADIOSELECTED) {
        const ToolPageSettings& s = tool_page_settings;
        // The id tells which of the three modes the radio belongs to; wp is then stored as the new
        // mode.
        u8* f = id == ZM_ID_ZOOM_NONE || id == ZM_ID_ZOOM_IN || id == ZM_ID_ZOOM_OUT      ? s.zmode
                : id == ZM_ID_DRAG_NONE || id == ZM_ID_DRAG_RECT || id == ZM_ID_DRAG_SCRUB ? s.zdrag
                : id == SR_ID_MODE_MERGED || id == SR_ID_MODE_LAYER                        ? s.syrmode
                                                                                           : nullptr;
        if (!f) return 0;
        radio_select(w, false);
        *f = (u8)wp;
        // Only the drag mode decides which sections are seen. They are switched first, so that the
        // relayout works with the new set. f is not null here, so an unset zdrag cannot match.
        if (f == s.zdrag) {
            zoom_page_groups();
            tool_param_panel_relayout();
        }
    } else {
        i32* d = distance_of(id);
        if (!d) return 0;
        // Held to the slider's own range in distance_row, 0 to 50, which is also what
        // shown_distance allows.
        const i32 v = control_value_of(lp);
        *d = v < 0 ? 0 : v > 50 ? 50 : v;
    }
    changed();
    return 0;
}

void check_row(const OptPageColumns& c, LayoutElement* parent, i32 id)
{
    layout_add_check(whole_row(c, parent), 1, 0, id, page_callback, 0, 0);
}

void radio_row(const OptPageColumns& c, LayoutElement* parent, i32 id, RadioGroup* g, i32 value)
{
    layout_add_radio(pair_row(c, parent), 2, 0, id, page_callback, 0, 0, g, value);
}

// A label_id of 0 leaves the label out; the zoom page does this because the section's heading
// already names the slider. The format puts a plus-minus sign before the number, so 5 reads as ±5
// px.
void distance_row(const OptPageColumns& c, LayoutElement* parent, i32 label_id, i32 id)
{
    LayoutElement* r = pair_row(c, parent);
    if (label_id) layout_add_label(r, 1, 0, label_id);
    layout_add_slider(r, 2, k_fill, id, page_callback, 0, 0, 0, 0, L"\x00B1%d px", 0, 50);
}

} // namespace

// Returns null when the list cannot be made; nothing else has been touched then.
LayoutElement* move_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_mv = optpage_columns(page);
    check_row(g_mv, page, MV_ID_SEL_MOV);
    check_row(g_mv, page, MV_ID_IMM_CUT);
    check_row(g_mv, page, MV_ID_IMM_SEL);
    layout_add_separator_h(page, 0);
    layout_add_label(whole_row(g_mv, page), 1, 0, 0x202BC);
    distance_row(g_mv, page, 0x202BD, MV_ID_MOV_DIST);
    distance_row(g_mv, page, 0x202BE, MV_ID_SEL_DIST);
    return page;
}

// Has no test of the current tool, in step with class_of giving 0 for these controls. An unset
// flag leaves its box as it is, while an unset distance shows 0.
void move_page_refresh()
{
    const ToolPageSettings& s = tool_page_settings;
    for (i32 id : {MV_ID_SEL_MOV, MV_ID_IMM_CUT, MV_ID_IMM_SEL})
        if (const u8* f = flag_of(id)) optpage_check(id, *f);
    optpage_slider(MV_ID_MOV_DIST, shown_distance(s.marqdist));
    optpage_slider(MV_ID_SEL_DIST, shown_distance(s.lseldist));
}

LayoutElement* zoom_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_zm = optpage_columns(page);
    // Both groups are emptied before the radios join them, so a page built a second time does not
    // carry entries over from the first.
    g_zmode = g_zdrag = RadioGroup{};
    const OptPageColumns& c = g_zm;
    layout_add_label(whole_row(c, page), 1, 0, 0x202BF);
    radio_row(c, page, ZM_ID_ZOOM_NONE, &g_zmode, 0);
    radio_row(c, page, ZM_ID_ZOOM_IN, &g_zmode, 1);
    radio_row(c, page, ZM_ID_ZOOM_OUT, &g_zmode, 2);
    layout_add_separator_h(page, 0);
    layout_add_label(whole_row(c, page), 1, 0, 0x202C0);
    radio_row(c, page, ZM_ID_DRAG_NONE, &g_zdrag, 0);
    radio_row(c, page, ZM_ID_DRAG_RECT, &g_zdrag, 1);
    radio_row(c, page, ZM_ID_DRAG_SCRUB, &g_zdrag, 2);
    // From here on the rows go into three nested lists with ids of their own, which lets
    // zoom_page_groups show or hide each as a whole.
    LayoutElement* sec = layout_add_vlist(page, 0, k_fill, ZM_SEC_DIST);
    layout_add_separator_h(sec, 0);
    layout_add_label(whole_row(c, sec), 1, 0, 0x2062E);
    distance_row(c, sec, 0, ZM_ID_DRAG_DIST);
    sec = layout_add_vlist(page, 0, k_fill, ZM_SEC_RECT);
    layout_add_separator_h(sec, 0);
    layout_add_label(whole_row(c, sec), 1, 0, 0x202C1);
    check_row(c, sec, ZM_ID_EN_RECT_IN);
    check_row(c, sec, ZM_ID_EN_RECT_OUT);
    sec = layout_add_vlist(page, 0, k_fill, ZM_SEC_SCRUB);
    layout_add_separator_h(sec, 0);
    layout_add_label(whole_row(c, sec), 1, 0, 0x202C2);
    check_row(c, sec, ZM_ID_SCRUB_AT_CUR);
    check_row(c, sec, ZM_ID_SCRUB_VERT);
    return page;
}

// Drag mode 0 shows none of the sections, 1 the distance and the rectangle options, 2 the distance
// and the scrub options. An unset field counts as 0. The layout is not redone here; page_callback
// asks for that itself.
void zoom_page_groups()
{
    const u8 d = tool_page_settings.zdrag ? *tool_page_settings.zdrag : 0;
    optpage_show(ZM_SEC_DIST, d != 0);
    optpage_show(ZM_SEC_RECT, d == 1);
    optpage_show(ZM_SEC_SCRUB, d == 2);
}

void zoom_page_refresh()
{
    if (!tool_param_target(TOOL_CLASS_ZOOM)) return;
    const ToolPageSettings& s = tool_page_settings;
    // The clamp takes both modes together, so both fields must be set.
    if (s.zmode && s.zdrag) {
        // Kept from before the clamp, so that a stored value it corrects is reported like a user's
        // change.
        const u8 mode = *s.zmode, drag = *s.zdrag;
        zoom_page_clamp(s.zmode, s.zdrag);
        if (mode != *s.zmode || drag != *s.zdrag) changed();
        // The ids of each group run on from its first: mode 2 gives 0x20628 + 2 = 0x2062A,
        // ZM_ID_ZOOM_OUT. This needs modes from 0 to 2, so it comes after the clamp.
        optpage_radio(ZM_ID_ZOOM_NONE + *s.zmode);
        optpage_radio(ZM_ID_DRAG_NONE + *s.zdrag);
    }
    for (i32 id : {ZM_ID_EN_RECT_IN, ZM_ID_EN_RECT_OUT, ZM_ID_SCRUB_AT_CUR, ZM_ID_SCRUB_VERT})
        if (const u8* f = flag_of(id)) optpage_check(id, *f);
    optpage_slider(ZM_ID_DRAG_DIST, shown_distance(s.zoomdist));
    // Comes after the clamp, since it reads the drag mode again from the setting.
    zoom_page_groups();
}

LayoutElement* dropper_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_sr = optpage_columns(page);
    g_syrmode = RadioGroup{};
    layout_add_label(whole_row(g_sr, page), 1, 0, 0x202C5);
    radio_row(g_sr, page, SR_ID_MODE_MERGED, &g_syrmode, 0);
    radio_row(g_sr, page, SR_ID_MODE_LAYER, &g_syrmode, 1);
    check_row(g_sr, page, SR_ID_PICK_IN_DRAG);
    return page;
}

// Follows zoom_page_refresh: leave if the tool is not the target, clamp the mode, report a
// correction, then set the controls.
void dropper_page_refresh()
{
    if (!tool_param_target(TOOL_CLASS_SYRINGE)) return;
    const ToolPageSettings& s = tool_page_settings;
    if (s.syrmode) {
        const u8 before = *s.syrmode;
        dropper_page_clamp(s.syrmode);
        if (before != *s.syrmode) changed();
        optpage_radio(*s.syrmode == 1 ? SR_ID_MODE_LAYER : SR_ID_MODE_MERGED);
    }
    if (s.syrdragf) optpage_check(SR_ID_PICK_IN_DRAG, *s.syrdragf);
}

// The program has no table of vector shapes to offer icons of yet: the page
// stays an empty list.
LayoutElement* shape_icon_page_build(LayoutElement* pages, i32 element_id)
{
    return layout_add_vlist(pages, 0, k_fill, element_id);
}

LayoutElement* empty_row_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    // The gap gives the page the height of one control although it holds none.
    if (page) layout_add_vgap_size(page, 0, (i32)CTL_METRIC_CONTROL_HEIGHT);
    return page;
}
