/*
 * Builds the option pages for the marquee, lasso and fill tool classes and keeps their controls in
 * step with the current tool record. A build function lays out the rows, a refresh function clamps
 * the record and pushes its values into the controls, and an enable function greys or hides what
 * the present state rules out. In the other direction the control callbacks fetch the record with
 * tool_param_target, mark it modified and store the new value. The lasso and wand pages share that
 * code through a table of control ids for each. What reaches beyond the record, such as a running
 * transform or outline, goes through the hooks in select_page_shell.
 */
#include "ui/selectpages.h"

#include "brush/toolrec.h"
#include "foundation/wsb.h"
#include "toolkit/control.h"
#include "toolkit/dropdown.h"
#include "toolkit/layout.h"
#include "toolkit/radio.h"
#include "toolkit/valuectl.h"
#include "toolkit/winproc.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "ui/canvasdialogs.h"
#include "ui/optpage.h"
#include "ui/selectrules.h"
#include "ui/toolparam.h"

#include <initializer_list>

// The hooks the program fills in. Code here tests a hook before calling it, so an unset action is
// skipped and an unset question reads as no.
SelectPageShell select_page_shell;

namespace {

constexpr u32 k_fill = LAYOUT_STRETCH_H | LAYOUT_FILL_WIDTH;

// Each build resets the columns and groups of its page, and the radios are handed the address of
// their group. They therefore live as long as the program, and two pages of the same kind would
// share one set.
OptPageColumns g_mq, g_ls, g_wn;
RadioGroup g_mq_selop, g_mq_mode, g_mq_render;
RadioGroup g_ls_selop, g_ls_lasso, g_ls_ext, g_ls_src;
RadioGroup g_wn_selop, g_wn_ext, g_wn_src;

// A question without a hook counts as false, so whatever depends on that state stays off.
bool ask(bool (*q)()) { return q && q(); }

LayoutElement* whole_row(const OptPageColumns& c, LayoutElement* parent)
{
    return layout_add_column_row(parent, c.whole, k_fill, 0);
}

// A new row split in two: the builders put a label in column 1 and its control in column 2, or
// leave column 1 empty to indent the control.
LayoutElement* pair_row(const OptPageColumns& c, LayoutElement* parent)
{
    return layout_add_column_row(parent, c.pair, k_fill, 0);
}

// A list with an id of its own, so that fill_apply_look can show or hide all the rows in it with
// one call.
LayoutElement* section(LayoutElement* parent, i32 id) { return layout_add_vlist(parent, 0, k_fill, id); }

i64 select_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);

// The radios of a group, one a row in the control column.
void radio_rows(const OptPageColumns& c, LayoutElement* parent, ControlCallback cb, RadioGroup* g, const i32* ids,
                const i32* values, u32 n)
{
    // The value given to a radio here is the one the callbacks take from wp and store in the
    // record.
    for (u32 i = 0; i < n; i++) layout_add_radio(pair_row(c, parent), 2, 0, ids[i], cb, 0, 0, g, values[i]);
}

void label_row(const OptPageColumns& c, LayoutElement* parent, i32 text_id)
{
    layout_add_label(whole_row(c, parent), 1, 0, text_id);
}

void slider_row(const OptPageColumns& c, LayoutElement* parent, ControlCallback cb, i32 id, const wchar_t* format,
                i32 maximum)
{
    layout_add_slider(pair_row(c, parent), 2, k_fill, id, cb, 0, 0, 0, 0, format, 0, maximum);
}

void check_row(const OptPageColumns& c, LayoutElement* parent, ControlCallback cb, i32 id)
{
    layout_add_check(whole_row(c, parent), 1, 0, id, cb, 0, 0);
}

// ---- selection and transform page ----

constexpr i32 k_mq_selop[] = {MQ_ID_SELOP_NORMAL, MQ_ID_SELOP_ADD, MQ_ID_SELOP_DELETE, MQ_ID_SELOP_AND};
// Indexed by rendermode on refresh and by radio value on build, so the order must follow the
// stored values.
constexpr i32 k_mq_render[] = {MQ_ID_RENDER_OVERWRITE, MQ_ID_RENDER_BLEND};
// The order drag, preview, mode is shared with the values array in resample_captions and with the
// consecutive label texts in select_page_build.
constexpr i32 k_smpl_ids[] = {MQ_ID_SMPL_DRAG, MQ_ID_SMPL_PRVW, MQ_ID_SMPL_MODE};

// Returns the address of the field, so the drop-down handler can read the old value and write the
// new one through one pointer. Null for any other id, which ends the handler.
u32* smpl_field(ToolRecord* t, i32 id)
{
    if (id == MQ_ID_SMPL_DRAG) return &t->selection.smpldrag;
    if (id == MQ_ID_SMPL_PRVW) return &t->selection.smplprvw;
    if (id == MQ_ID_SMPL_MODE) return &t->selection.smplmode;
    return nullptr;
}

void division_caption(const ToolRecord* t)
{
    i32 columns, rows;
    select_division_shown(t->selection.division, &columns, &rows);
    wchar_t text[32];
    wsb_format(text, 32, L"%d x %d", columns, rows);
    optpage_caption(MQ_ID_DIVISION, text);
}

// Rewrites all three captions and both warnings together, because the warnings are judged from the
// whole block and not from the one field that changed.
void resample_captions(const ToolRecord* t)
{
    const SelectionBlock& b = t->selection;
    const u32 values[3] = {b.smpldrag, b.smplprvw, b.smplmode};
    for (u32 i = 0; i < 3; i++) {
        // The drag setting has two modes and the others five; a value out of range is captioned as
        // mode 0 while the record keeps it. Text ids step by two for each mode, so mode 3 reads
        // MQ_TEXT_SMPL_NAME + 6.
        const u32 v = values[i] <= (i == 0 ? 1u : 4u) ? values[i] : 0;
        optpage_caption(k_smpl_ids[i], optpage_text(MQ_TEXT_SMPL_NAME + 2 * v));
    }
    optpage_warn(MQ_ID_SMPL_DRAG, select_drag_warns(b));
    optpage_warn(MQ_ID_SMPL_PRVW, select_preview_warns(b));
}

void preview_refresh(bool dragging)
{
    // With no transform running there is no preview to redraw, and the changed setting simply
    // waits in the record.
    if (select_page_shell.preview_refresh && ask(select_page_shell.transform_running))
        select_page_shell.preview_refresh(dragging);
}

// Opens the menu of a drop-down and stores the choice. The division is handled first because its
// values are packed counts and may come from a dialog; the three resampling drop-downs share the
// rest.
i64 on_select_drop(i32 id, ToolRecord* t)
{
    if (id == MQ_ID_DIVISION) {
        OptMenuItem items[5];
        u32 n = 0;
        // Equal counts are packed with one in the high byte and one in the low: k = 3 gives 3 << 8
        // | 3 = 0x303, with the text MQ_TEXT_DIVISION_2 + 1.
        for (u32 k = 2; k <= 5; k++) items[n++] = {(i32)(k << 8 | k), MQ_TEXT_DIVISION_2 + k - 2};
        // The counts are typed in a dialog, where the program has one.
        if (select_page_shell.division_dialog) items[n++] = {(i32)SELECT_DIVISION_MANUAL, MQ_TEXT_DIVISION_MANUAL};
        const i32 v = optpage_menu(id, items, n, (i32)t->selection.division);
        // A negative result means nothing was chosen. The target is looked up again because the
        // tool may have changed while the menu was open, and t would then no longer be the record
        // the page shows.
        if (v < 0 || tool_param_target(TOOL_CLASS_MARQUEE) != t) return 0;
        // A choice that is not taken leaves the caption and the canvas as they were.
        if (!select_division_choose(t, (u32)v, select_page_shell.division_dialog)) return 0;
        division_caption(t);
        // The stored division serves later use; this hands it to the active canvas at once.
        if (select_page_shell.apply_division && ask(select_page_shell.canvas_active))
            select_page_shell.apply_division(t->selection.division);
        return 0;
    }
    u32* field = smpl_field(t, id);
    if (!field) return 0;
    OptMenuItem items[5];
    u32 n = 0;
    if (id == MQ_ID_SMPL_DRAG) {
        items[n++] = {0, MQ_TEXT_SMPL_DRAG_NEAREST};
        items[n++] = {1, MQ_TEXT_SMPL_DRAG_BILINEAR};
    } else {
        for (u32 k = 0; k < 5; k++) items[n++] = {(i32)k, MQ_TEXT_SMPL_ITEM + 2 * k};
    }
    const i32 v = optpage_menu(id, items, n, (i32)*field);
    // Picking the current value again stops here, so it does not mark the tool modified or redraw
    // the preview.
    if (v < 0 || (u32)v == *field || tool_param_target(TOOL_CLASS_MARQUEE) != t) return 0;
    tool_mark_modified(t);
    *field = (u32)v;
    resample_captions(t);
    // The flag tells the hook whether the drag setting was the one changed, as opposed to the
    // preview or final mode.
    preview_refresh(id == MQ_ID_SMPL_DRAG);
    return 0;
}

i64 select_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    // Other notifications are dropped before the tool is looked up. The three value codes are let
    // through because the perspective slider acts during the drag as well as at its end.
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED && code != CTLN_DROPDOWN && code != CTLN_VALUECHANGING &&
        code != CTLN_VALUEUPDATE && code != CTLN_VALUECHANGED)
        return 0;
    ToolRecord* t = tool_param_target(TOOL_CLASS_MARQUEE);
    if (!t) return 0;
    switch (code) {
    case CTLN_CHECKED:
        if (id == MQ_ID_KEEP_INK_WIDTH && select_page_shell.keepinkwidf) {
            // This setting lives behind a pointer in the shell and not in the tool record, so the
            // tool is not marked modified. The new state is set on the box by hand, here and in
            // the other check handlers.
            u8& f = *select_page_shell.keepinkwidf;
            f = f ? 0 : 1;
            checkbox_set(w, f, false);
            preview_refresh(false);
        }
        return 0;
    case CTLN_RADIOSELECTED: {
        const i32 value = (i32)wp;
        // The six transform modes have consecutive ids and carry the values 1 to 6, as
        // select_page_build assigns them.
        if (id >= MQ_ID_TFOP_FREE && id <= MQ_ID_TFOP_FREE + 5) {
            // The mode belongs to the running transform, not to the tool.
            if (!ask(select_page_shell.canvas_active) || !select_page_shell.set_mode) return 0;
            // The radio moves only when the mode was accepted, so after a refusal the group still
            // shows the mode in force. The enabled states are worked out again either way.
            if (select_page_shell.set_mode((u32)value)) radio_select(w, false);
            select_page_enable();
            return 0;
        }
        radio_select(w, false);
        tool_mark_modified(t);
        // Relies on the four operation ids being consecutive, from normal to and.
        if (id >= MQ_ID_SELOP_NORMAL && id <= MQ_ID_SELOP_AND) t->selection.selop = (u32)value;
        else if (id == MQ_ID_RENDER_OVERWRITE || id == MQ_ID_RENDER_BLEND) {
            t->rendermode = (u32)value;
            preview_refresh(false);
        }
        return 0;
    }
    case CTLN_DROPDOWN: return on_select_drop(id, t);
    default:
        if (id != MQ_ID_PERS) return 0;
        // Turns the three slider notifications into the begin, move and end of one drag. The
        // running state is asked anew each time, since a transform can start or end between two
        // notifications.
        select_pers_change(t,
                           code == CTLN_VALUECHANGING  ? SELECT_PERS_BEGIN
                           : code == CTLN_VALUEUPDATE ? SELECT_PERS_MOVE
                                                      : SELECT_PERS_END,
                           control_value_of(lp), ask(select_page_shell.transform_running),
                           select_page_shell.pers_drag);
        return 0;
    }
}

// ---- lasso and wand pages ----

struct FillIds {
    // The tables below fill these fields by position, so a field added or moved here must be added
    // or moved in both of them.
    u32 tool_class;
    i32 sec_operation, sec_tthres, sec_cthres;
    i32 ext_label, src_label, dil_label, tthres_label, cthres_label, gap_label;
    i32 tthres, cthres, gap, dilation;
    i32 anti_alias, inflow, ignore_exi_rgn, ignore_exi_col, ignore_region;
    i32 ext[5]; // by extraction mode, 0 none
    // Indexed by the stored source, 0 to 2.
    i32 src[3];
    // Zero on the wand page, which has neither control.
    i32 enclosed, refcol;
};

// The lasso page offers no extraction mode 3, so that slot of ext is 0 and the later modes keep
// their index.
constexpr FillIds k_lasso = {
    TOOL_CLASS_LASSO,     LS_SEC_OPERATION,     LS_SEC_TTHRES,        LS_SEC_CTHRES,
    LS_ID_EXT_LABEL,      LS_ID_SRC_LABEL,      LS_ID_DIL_LABEL,      LS_ID_TTHRES_LABEL,
    LS_ID_CTHRES_LABEL,   LS_ID_GAP_LABEL,      LS_ID_TTHRES,         LS_ID_CTHRES,
    LS_ID_GAP,            LS_ID_DILATION,       LS_ID_ANTI_ALIAS,     LS_ID_INFLOW,
    LS_ID_IGNORE_EXI_RGN, LS_ID_IGNORE_EXI_COL, LS_ID_IGNORE_REGION,
    {LS_ID_TRANSP, LS_ID_TRANSP_FUZZY, LS_ID_SIMILAR, 0, LS_ID_UNTRANSP},
    {LS_ID_CUR_LAY, LS_ID_SEL_SRC, LS_ID_MRG_IMG},
    LS_ID_ENCLOSED,       LS_ID_REFCOL,
};

constexpr FillIds k_wand = {
    TOOL_CLASS_FILL,      WN_SEC_OPERATION,     WN_SEC_TTHRES,        WN_SEC_CTHRES,
    WN_ID_EXT_LABEL,      WN_ID_SRC_LABEL,      WN_ID_DIL_LABEL,      WN_ID_TTHRES_LABEL,
    WN_ID_CTHRES_LABEL,   WN_ID_GAP_LABEL,      WN_ID_TTHRES,         WN_ID_CTHRES,
    WN_ID_GAP,            WN_ID_DILATION,       WN_ID_ANTI_ALIAS,     WN_ID_INFLOW,
    WN_ID_IGNORE_EXI_RGN, WN_ID_IGNORE_EXI_COL, WN_ID_IGNORE_REGION,
    {WN_ID_TRANSP, WN_ID_TRANSP_FUZZY, WN_ID_SIMILAR, WN_ID_ALL_SIMILAR, WN_ID_UNTRANSP},
    {WN_ID_CUR_LAY, WN_ID_SEL_SRC, WN_ID_MRG_IMG},
    0,                    0,
};

// Any class other than the lasso gets the wand table.
const FillIds& ids_of(u32 tool_class) { return tool_class == TOOL_CLASS_LASSO ? k_lasso : k_wand; }

// Carries out a look that selectrules worked out, without judging the record itself. Showing and
// enabling are separate: a row can be visible and still greyed. The loops pass the zero ids of the
// tables along too, ext[3] for the lasso and refcol for the wand.
void fill_apply_look(const FillIds& ids, const FillPageLook& l)
{
    optpage_show(ids.sec_operation, l.operation);
    optpage_show(ids.sec_tthres, l.transparency);
    optpage_show(ids.sec_cthres, l.colour);
    optpage_show(ids.ignore_exi_rgn, l.ignore_existing);
    optpage_show(ids.ignore_exi_col, l.ignore_fill);
    optpage_show(ids.ignore_region, l.ignore_fill);
    optpage_enable(ids.anti_alias, l.anti_alias_on);
    for (i32 id : {ids.ext_label, ids.src_label, ids.dil_label, ids.dilation}) optpage_enable(id, l.extraction_on);
    for (i32 id : ids.ext) optpage_enable(id, l.extraction_on);
    for (i32 id : ids.src) optpage_enable(id, l.extraction_on);
    for (i32 id : {ids.tthres_label, ids.tthres, ids.cthres_label, ids.cthres, ids.refcol}) optpage_enable(id, l.ranges_on);
    optpage_enable(ids.inflow, l.inflow_on);
    // The ignore checks follow the gap slider when greyed, though their visibility is decided by
    // two other members of the look above.
    for (i32 id : {ids.gap_label, ids.gap, ids.ignore_exi_rgn, ids.ignore_exi_col, ids.ignore_region})
        optpage_enable(id, l.gap_on);
}

// Reads the record and never writes it, so it can be called after any change. The look depends on
// the tool type as well as on the fill block.
void fill_enable(u32 tool_class)
{
    const ToolRecord* t = tool_param_target(tool_class);
    if (!t) return;
    const FillPageLook l = tool_class == TOOL_CLASS_LASSO ? lasso_page_look(t->tool_type, t->fill)
                                                          : wand_page_look(t->tool_type, t->fill);
    fill_apply_look(ids_of(tool_class), l);
    if (tool_class == TOOL_CLASS_LASSO) {
        // OK and Cancel end a polygonal outline being drawn.
        const bool running = ask(select_page_shell.modal_running);
        optpage_enable(LS_ID_OK, running);
        optpage_enable(LS_ID_CANCEL, running);
    }
}

// Pushes the whole fill block into the controls of its page. The clamp writes to the record itself
// and runs first, because extraction, source and the lasso's selop are then used as an index or an
// id offset.
void fill_refresh(u32 tool_class)
{
    ToolRecord* t = tool_param_target(tool_class);
    if (!t) return;
    const FillIds& ids = ids_of(tool_class);
    FillBlock& b = t->fill;
    if (tool_class == TOOL_CLASS_LASSO) {
        lasso_page_clamp(&b);
        optpage_radio(LS_ID_SELOP_NORMAL + (i32)b.selop);
        // Any mode other than 1 or 2 shows as freeform.
        optpage_radio(b.lasso_mode == 1 ? LS_ID_POLYGONAL : b.lasso_mode == 2 ? LS_ID_POLY_AND_FREE : LS_ID_FREEFORM);
        optpage_check(LS_ID_ENCLOSED, b.enclosedf);
        // The swatch holds no value of its own and paints from the record, so a repaint is all it
        // needs.
        if (HWND w = tool_param_control(LS_ID_REFCOL)) InvalidateRect(w, nullptr, FALSE);
    } else {
        wand_page_clamp(&b);
        // The wand page has two operations only: 2 is delete, and any other value shows as add.
        optpage_radio(b.selop == 2 ? WN_ID_SELOP_DELETE : WN_ID_SELOP_ADD);
    }
    optpage_radio(ids.ext[b.extraction]);
    optpage_radio(ids.src[b.source]);
    // The limit applies to the slider position and leaves the record alone. It is tested while the
    // value is still unsigned: 4294967295 shows as 255, where a cast made first would give -1.
    optpage_slider(ids.tthres, (i32)(b.tthres > 255 ? 255 : b.tthres));
    optpage_slider(ids.cthres, (i32)(b.cthres > 255 ? 255 : b.cthres));
    optpage_slider(ids.gap, (i32)(b.sandbag > 100 ? 100 : b.sandbag));
    optpage_slider(ids.dilation, (i32)(b.dilrad > 50 ? 50 : b.dilrad));
    optpage_check(ids.anti_alias, b.aaf);
    optpage_check(ids.inflow, b.inflowf);
    optpage_check(ids.ignore_exi_rgn, b.ignexif);
    optpage_check(ids.ignore_exi_col, b.ignexif);
    optpage_check(ids.ignore_region, b.ignrgnf);
    // Comes last, so that the look is worked out from the clamped values.
    fill_enable(tool_class);
}

// Finds the flag behind a check. Both ignore-existing ids lead to the same address, which
// on_fill_check uses to notice that a second box must follow.
u8* fill_flag(FillBlock& b, const FillIds& ids, i32 id)
{
    if (id == ids.anti_alias) return &b.aaf;
    if (id == ids.inflow) return &b.inflowf;
    if (id == ids.ignore_exi_rgn || id == ids.ignore_exi_col) return &b.ignexif;
    if (id == ids.ignore_region) return &b.ignrgnf;
    return nullptr;
}

u32* fill_value(FillBlock& b, const FillIds& ids, i32 id)
{
    if (id == ids.tthres) return &b.tthres;
    if (id == ids.cthres) return &b.cthres;
    if (id == ids.gap) return &b.sandbag;
    if (id == ids.dilation) return &b.dilrad;
    return nullptr;
}

i64 on_fill_check(HWND w, i32 id, ToolRecord* t, const FillIds& ids)
{
    FillBlock& b = t->fill;
    // The id is tested for zero first, because the wand table holds 0 here and a control with id 0
    // must not match it.
    if (ids.enclosed && id == ids.enclosed) {
        tool_mark_modified(t);
        // The outline being drawn was made for the other setting.
        if (ask(select_page_shell.modal_running)) {
            // Puts the box back to the stored setting, which stays unchanged until the outline is
            // finished.
            checkbox_set(w, b.enclosedf, false);
            return 0;
        }
        b.enclosedf = b.enclosedf ? 0 : 1;
        // The enclosed setting is part of what the lasso look is worked out from, so the rows are
        // greyed or shown anew.
        fill_enable(ids.tool_class);
        if (select_page_shell.selection_display) select_page_shell.selection_display();
        checkbox_set(w, b.enclosedf, false);
        return 0;
    }
    u8* f = fill_flag(b, ids, id);
    if (!f) return 0;
    tool_mark_modified(t);
    *f = *f ? 0 : 1;
    checkbox_set(w, *f, false);
    // The two ignore checks edit one flag.
    if (f == &b.ignexif) {
        optpage_check(ids.ignore_exi_rgn, *f);
        optpage_check(ids.ignore_exi_col, *f);
    }
    return 0;
}

// Sorts the radios by id: lasso mode first, then extraction mode, then image source. Whatever
// remains is a selection operation, so a new radio group needs its own branch before the end.
i64 on_fill_radio(HWND w, i32 id, i32 value, ToolRecord* t, const FillIds& ids)
{
    FillBlock& b = t->fill;
    if (id == LS_ID_FREEFORM || id == LS_ID_POLYGONAL || id == LS_ID_POLY_AND_FREE) {
        // Commits the outline being drawn before the lasso mode changes, so that it is finished
        // under the mode it was started with.
        if (ask(select_page_shell.canvas_active) && select_page_shell.modal_commit) select_page_shell.modal_commit();
        // The commit may have changed the current tool; the record and the radio are then left
        // alone.
        if (tool_param_target(ids.tool_class) != t) return 0;
        radio_select(w, false);
        tool_mark_modified(t);
        b.lasso_mode = (u32)value;
        if (select_page_shell.stabilizer_update) select_page_shell.stabilizer_update();
        return 0;
    }
    // The zero slot of the lasso table is skipped, as no radio stands behind it.
    for (i32 e : ids.ext)
        if (e && id == e) {
            radio_select(w, false);
            tool_mark_modified(t);
            b.extraction = (u32)value;
            fill_enable(ids.tool_class);
            // The extraction mode can show or hide whole sections, so the panel has to be laid out
            // again after fill_enable.
            tool_param_panel_relayout();
            return 0;
        }
    radio_select(w, false);
    tool_mark_modified(t);
    for (i32 s : ids.src)
        if (id == s) {
            b.source = (u32)value;
            return 0;
        }
    // Reached only by the radios of the selection operation.
    b.selop = (u32)value;
    return 0;
}

// The common callback body of both pages. Unlike select_callback it ignores the value codes sent
// during a drag and takes only the final one.
i64 fill_handle(const FillIds& ids, HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp)
{
    if (code != CTLN_CHECKED && code != CTLN_RADIOSELECTED && code != CTLN_VALUECHANGED) return 0;
    ToolRecord* t = tool_param_target(ids.tool_class);
    if (!t) return 0;
    switch (code) {
    case CTLN_CHECKED: return on_fill_check(w, id, t, ids);
    case CTLN_RADIOSELECTED: return on_fill_radio(w, id, (i32)wp, t, ids);
    default: {
        // Sliders store their value when the change ends.
        u32* f = fill_value(t->fill, ids, id);
        if (!f) return 0;
        tool_mark_modified(t);
        // The fields are unsigned: -1 stored as it is would turn into 4294967295, so negative
        // values become 0.
        const i32 v = control_value_of(lp);
        *f = (u32)(v < 0 ? 0 : v);
        return 0;
    }
    }
}

i64 lasso_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    return fill_handle(k_lasso, w, id, code, wp, lp);
}

i64 wand_callback(HWND w, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    return fill_handle(k_wand, w, id, code, wp, lp);
}

// The reference colour swatch: a checkerboard under the colour at its
// opacity (255 minus the top byte).
LRESULT refcol_proc(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    switch (m) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        RECT r;
        GetClientRect(w, &r);
        const ToolRecord* t = tool_param_target(TOOL_CLASS_LASSO);
        // Without a lasso tool the colour is 0, which paints as opaque black because a top byte of
        // 0 means no transparency.
        const u32 c = t ? t->fill.refcol : 0;
        const u32 a = 255 - (c >> 24);
        for (i32 y = 0; y < r.bottom; y += 7)
            for (i32 x = 0; x < r.right; x += 7) {
                // Column and row numbers are added and the lowest bit picks the shade: cell (0, 0)
                // is white, and its neighbours to the right and below are grey.
                const u32 base = ((x / 7 + y / 7) & 1) ? 0xC0 : 0xFF;
                // Blends one channel over the checkerboard; adding 127 rounds to the nearest
                // value. With a top byte of 0x7F, a is 128, and black over grey gives (0 * 128 +
                // 192 * 127 + 127) / 255 = 96, where plain division would give 95.
                auto mix = [&](u32 ch) { return (ch * a + base * (255 - a) + 127) / 255; };
                // The record keeps red in bits 16 to 23, while a COLORREF has it in the lowest
                // byte, so the channels are taken apart and put together by RGB.
                const COLORREF col = RGB(mix(c >> 16 & 0xFF), mix(c >> 8 & 0xFF), mix(c & 0xFF));
                HBRUSH br = CreateSolidBrush(col);
                // The last column and row are cut off at the edge of the client area.
                RECT cell{x, y, x + 7 < r.right ? x + 7 : r.right, y + 7 < r.bottom ? y + 7 : r.bottom};
                FillRect(dc, &cell, br);
                // A brush is made for every cell on every paint, so each must be deleted here or
                // the process would run out of GDI handles.
                DeleteObject(br);
            }
        EndPaint(w, &ps);
        return 0;
    }
    case WM_LBUTTONDOWN: {
        ToolRecord* t = tool_param_target(TOOL_CLASS_LASSO);
        if (!t) return 0;
        // The dialog edits an opacity; the block keeps a transparency.
        const u32 stored = t->fill.refcol;
        // Only the top byte is inverted: a stored 0x40112233 becomes 0xBF112233, since 255 - 64 =
        // 191. The same step after the dialog turns it back.
        u32 c = (255 - (stored >> 24)) << 24 | (stored & 0xFFFFFF);
        // The colour is written only after the dialog returns 1 and only if the same tool is still
        // current, as it may have changed while the dialog was open.
        if (color_dialog_open_rgb(GetAncestor(w, GA_ROOT), (StringId)0x202B8, COLOR_DIALOG_OPACITY, &c) == 1 &&
            tool_param_target(TOOL_CLASS_LASSO) == t) {
            tool_mark_modified(t);
            t->fill.refcol = (255 - (c >> 24)) << 24 | (c & 0xFFFFFF);
        }
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    }
    }
    return win_default_proc(w, m, wp, lp);
}

// The rows both pages share from the extraction mode down.
void fill_rows(const OptPageColumns& c, LayoutElement* page, const FillIds& ids, bool lasso)
{
    const ControlCallback cb = lasso ? lasso_callback : wand_callback;
    label_row(c, page, ids.ext_label);
    // The radio value is the index v itself, so the lasso page gets radios with the values 0, 1, 2
    // and 4.
    for (i32 v = 0; v <= 4; v++)
        if (ids.ext[v]) layout_add_radio(pair_row(c, page), 2, 0, ids.ext[v], cb, 0, 0, lasso ? &g_ls_ext : &g_wn_ext, v);
    LayoutElement* sec = section(page, ids.sec_tthres);
    label_row(c, sec, ids.tthres_label);
    slider_row(c, sec, cb, ids.tthres, L"%d", 255);
    sec = section(page, ids.sec_cthres);
    label_row(c, sec, ids.cthres_label);
    LayoutElement* r = pair_row(c, sec);
    if (lasso) {
        // The swatch takes the label column, which keeps the slider in line with those of the
        // other rows.
        layout_add_custom(r, 1, 0, ids.refcol, refcol_proc, 0, 28, 0);
        // The hex escape for the plus-minus sign ends at the percent sign; a hex digit placed
        // right after it would be read as part of the escape.
        layout_add_slider(r, 2, k_fill, ids.cthres, cb, 0, 0, 0, 0, L"\x00B1%d", 0, 255);
    } else {
        layout_add_slider(r, 2, k_fill, ids.cthres, cb, 0, 0, 0, 0, L"\x00B1%d", 0, 255);
    }
    check_row(c, page, cb, ids.inflow);
    label_row(c, page, ids.gap_label);
    slider_row(c, page, cb, ids.gap, L"%d px", 100);
    label_row(c, page, ids.src_label);
    const i32 src_values[3] = {0, 1, 2};
    radio_rows(c, page, cb, lasso ? &g_ls_src : &g_wn_src, ids.src, src_values, 3);
    label_row(c, page, ids.dil_label);
    slider_row(c, page, cb, ids.dilation, L"%d px", 50);
}

void commit_row(const OptPageColumns& c, LayoutElement* page, ControlCallback cb, i32 ok, i32 cancel)
{
    LayoutElement* r = whole_row(c, page);
    LayoutElement* h = layout_add_hlist(r, 1, 0, 0);
    // Command values 1 and 2: the main window's commit and cancel of the
    // running modal operation.
    for (i32 id : {ok, cancel})
        if (LayoutElement* b = layout_add_button(h, 0, 0, id, cb, 0, 0, 50, 0, id == ok ? 1u : 2u, nullptr))
            control_enable(layout_element_window(b), false);
}

} // namespace

LayoutElement* select_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_mq = optpage_columns(page);
    // Cleared before the radios are added, so that nothing from an earlier build stays in the
    // groups.
    g_mq_selop = g_mq_mode = g_mq_render = RadioGroup{};
    const OptPageColumns& c = g_mq;
    LayoutElement* r = pair_row(c, page);
    layout_add_label(r, 1, 0, 0x20293);
    LayoutElement* h = layout_add_hlist(r, 2, 0, 0);
    for (i32 i = 0; i < 4; i++) layout_add_radio(h, 0, 0, k_mq_selop[i], select_callback, 0, 0, &g_mq_selop, i);
    layout_add_separator_h(page, 0);
    for (i32 i = 0; i < 3; i++) {
        r = whole_row(c, page);
        h = layout_add_hlist(r, 1, k_fill, 0);
        layout_add_radio(h, 0, 0, MQ_ID_TFOP_FREE + i, select_callback, 0, 0, &g_mq_mode, i + 1);
        // Each of the three rows holds two modes, an id offset from 0 to 2 and the one three above
        // it. The value is the offset plus one, so the rows carry the values 1 and 4, 2 and 5, 3
        // and 6.
        const i32 second = i == 0 ? 3 : i == 1 ? 4 : 5;
        layout_add_radio(h, 0, 0, MQ_ID_TFOP_FREE + second, select_callback, 0, 0, &g_mq_mode, second + 1);
    }
    commit_row(c, page, select_callback, MQ_ID_OK, MQ_ID_CANCEL);
    r = pair_row(c, page);
    layout_add_label(r, 1, 0, 0x2029C);
    layout_add_slider(r, 2, k_fill, MQ_ID_PERS, select_callback, 0, 0, 0, 0, L"%d", 0, 100);
    check_row(c, page, select_callback, MQ_ID_KEEP_INK_WIDTH);
    r = pair_row(c, page);
    layout_add_label(r, 1, 0, 0x2029E);
    layout_add_drop(r, 2, k_fill, MQ_ID_DIVISION, select_callback, 0, 0, 0, 0);
    r = pair_row(c, page);
    layout_add_label(r, 1, 0, 0x2029F);
    h = layout_add_hlist(r, 2, 0, 0);
    for (i32 i = 0; i < 2; i++) layout_add_radio(h, 0, 0, k_mq_render[i], select_callback, 0, 0, &g_mq_render, i);
    layout_add_separator_h(page, 0);
    // The layer commands go to the command table as the menu's would.
    constexpr u32 k_layer_commands[4] = {0x0119, 0x011A, 0x011B, 0x011C};
    for (i32 i = 0; i < 4; i += 2) {
        h = layout_add_hlist(whole_row(c, page), 1, 0, 0);
        // Two rows of two buttons; k picks both the button id and its command, so the two orders
        // must agree.
        for (i32 k = i; k < i + 2; k++)
            layout_add_button(h, 0, 0, MQ_ID_HREV + k, select_callback, 0, 0, 80, 0, k_layer_commands[k], nullptr);
    }
    layout_add_separator_h(page, 0);
    label_row(c, page, 0x202A6);
    for (i32 i = 0; i < 3; i++) {
        r = pair_row(c, page);
        layout_add_label(r, 1, 0, 0x202A7 + i);
        layout_add_drop(r, 2, 0, k_smpl_ids[i], select_callback, 0, 0, 130, 0);
    }
    return page;
}

void select_page_refresh()
{
    ToolRecord* t = tool_param_target(TOOL_CLASS_MARQUEE);
    if (!t) return;
    // Must come before the lookups below, where selop and rendermode index the id tables.
    select_page_clamp(t);
    optpage_slider(MQ_ID_PERS, (i32)(t->selection.pers > 100 ? 100 : t->selection.pers));
    // Without the setting's pointer the box shows as unchecked.
    optpage_check(MQ_ID_KEEP_INK_WIDTH, select_page_shell.keepinkwidf ? *select_page_shell.keepinkwidf : 0);
    division_caption(t);
    optpage_radio(k_mq_selop[t->selection.selop]);
    optpage_radio(k_mq_render[t->rendermode]);
    resample_captions(t);
    select_page_enable();
}

// Called after a refresh and after a mode change, and it has to run again when a canvas or
// transform comes or goes. The first four modes need only an active canvas, while the last two
// also depend on mesh_excluded.
void select_page_enable()
{
    const bool canvas = ask(select_page_shell.canvas_active);
    for (i32 i = 0; i < 4; i++) optpage_enable(MQ_ID_TFOP_FREE + i, canvas);
    for (i32 i = 0; i < 4; i++) optpage_enable(MQ_ID_HREV + i, canvas);
    // OK and Cancel end the transform while it runs.
    const bool running = ask(select_page_shell.transform_running);
    optpage_enable(MQ_ID_OK, running);
    optpage_enable(MQ_ID_CANCEL, running);
    const bool mesh = canvas && !ask(select_page_shell.mesh_excluded);
    optpage_enable(MQ_ID_TFOP_FREE + 4, mesh);
    optpage_enable(MQ_ID_TFOP_FREE + 5, mesh);
}

LayoutElement* lasso_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_ls = optpage_columns(page);
    g_ls_selop = g_ls_lasso = g_ls_ext = g_ls_src = RadioGroup{};
    const OptPageColumns& c = g_ls;
    LayoutElement* sec = section(page, LS_SEC_OPERATION);
    LayoutElement* r = pair_row(c, sec);
    layout_add_label(r, 1, 0, 0x20604);
    LayoutElement* h = layout_add_hlist(r, 2, 0, 0);
    // The stored operation equals the id's offset from LS_ID_SELOP_NORMAL, which fill_refresh
    // relies on to find the radio again.
    for (i32 i = 0; i < 4; i++) layout_add_radio(h, 0, 0, LS_ID_SELOP_NORMAL + i, lasso_callback, 0, 0, &g_ls_selop, i);
    label_row(c, page, 0x202AA);
    const i32 lasso_ids[3] = {LS_ID_FREEFORM, LS_ID_POLYGONAL, LS_ID_POLY_AND_FREE}, lasso_values[3] = {0, 1, 2};
    radio_rows(c, page, lasso_callback, &g_ls_lasso, lasso_ids, lasso_values, 3);
    commit_row(c, page, lasso_callback, LS_ID_OK, LS_ID_CANCEL);
    check_row(c, page, lasso_callback, LS_ID_ANTI_ALIAS);
    check_row(c, page, lasso_callback, LS_ID_ENCLOSED);
    fill_rows(c, page, k_lasso, true);
    check_row(c, page, lasso_callback, LS_ID_IGNORE_EXI_RGN);
    check_row(c, page, lasso_callback, LS_ID_IGNORE_EXI_COL);
    check_row(c, page, lasso_callback, LS_ID_IGNORE_REGION);
    return page;
}

void lasso_page_refresh() { fill_refresh(TOOL_CLASS_LASSO); }

void lasso_page_enable() { fill_enable(TOOL_CLASS_LASSO); }

LayoutElement* wand_page_build(LayoutElement* pages, i32 element_id)
{
    LayoutElement* page = layout_add_vlist(pages, 0, k_fill, element_id);
    if (!page) return nullptr;
    g_wn = optpage_columns(page);
    g_wn_selop = g_wn_ext = g_wn_src = RadioGroup{};
    const OptPageColumns& c = g_wn;
    LayoutElement* sec = section(page, WN_SEC_OPERATION);
    LayoutElement* r = pair_row(c, sec);
    layout_add_label(r, 1, 0, 0x20614);
    LayoutElement* h = layout_add_hlist(r, 2, 0, 0);
    // The stored values are 1 and 2 and do not start from 0; fill_refresh tests for the 2.
    layout_add_radio(h, 0, 0, WN_ID_SELOP_ADD, wand_callback, 0, 0, &g_wn_selop, 1);
    layout_add_radio(h, 0, 0, WN_ID_SELOP_DELETE, wand_callback, 0, 0, &g_wn_selop, 2);
    fill_rows(c, page, k_wand, false);
    check_row(c, page, wand_callback, WN_ID_ANTI_ALIAS);
    check_row(c, page, wand_callback, WN_ID_IGNORE_EXI_RGN);
    check_row(c, page, wand_callback, WN_ID_IGNORE_EXI_COL);
    check_row(c, page, wand_callback, WN_ID_IGNORE_REGION);
    return page;
}

void wand_page_refresh() { fill_refresh(TOOL_CLASS_FILL); }

void wand_page_enable() { fill_enable(TOOL_CLASS_FILL); }
