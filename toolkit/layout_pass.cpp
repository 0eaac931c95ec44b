// Measure and arrange: the leaf measure resolves every leaf's minimum size
// from its size requests, skin metrics and the control's own answer; the
// horizontal measure and arrange run first so that the vertical measure
// knows the arranged widths (wrapped texts, inline lines); then the vertical
// arrange. Every list distributes its run of children with the same rule
// (layout_distribute). u is the pass context's spacing unit, w its wide one.
#include "toolkit/ctlparts.h"
#include "toolkit/layout.h"

#include <cwchar>

#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "foundation/wmx.h"
#include "toolkit/layout_int.h"
#include "toolkit/menulabel.h"
#include "toolkit/skin.h"
#include "toolkit/uictx.h"

namespace {


// Built once by make_pass and handed down by const reference, so one pass works with the same
// flags, units and screen size in the whole tree.
struct Pass {
    u32 flags;
    UiContext* ui;
    i32 u, w;         // spacing units
    i32 screen_w, screen_h; // the virtual screen, read once a pass
    bool record() const { return flags & LAYOUT_PASS_RECORD; }
};

// A creation pass goes by the hidden flag and the other passes by the current visibility. Minimums
// found at creation therefore do not depend on what has been shown or hidden since.
bool visible_in(const LayoutElement* e, const Pass& p)
{
    return (p.flags & LAYOUT_PASS_CREATION) ? !(e->flags & LAYOUT_HIDDEN) : e->visible != 0;
}

bool is_list(const LayoutElement* e) { return e->kind == LAYOUT_VLIST || e->kind == LAYOUT_HLIST; }
bool is_inline(const LayoutElement* e) { return e->kind == LAYOUT_HLIST && (e->flags & LAYOUT_INLINE); }
// These gaps are the places where an inline list may start a new line; the other horizontal gaps
// stay inside their line.
bool is_break(const LayoutElement* e) { return e->kind == LAYOUT_HGAP_BREAK || e->kind == LAYOUT_HGAP_WIDE; }
bool is_splitter(const LayoutElement* e) { return e->kind == LAYOUT_SPLITTER_V || e->kind == LAYOUT_SPLITTER_H; }
// Depends on the horizontal gap kinds having consecutive values from LAYOUT_HGAP to
// LAYOUT_HGAP_WIDE_AT.
bool is_hgap(const LayoutElement* e) { return e->kind >= LAYOUT_HGAP && e->kind <= LAYOUT_HGAP_WIDE_AT; }
// Sizes are added up in 32 bits and saturated on storing, so a sum that is too large does not wrap
// to a negative size.
i16 clamp16(i32 v) { return (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
i32 max32(i32 a, i32 b) { return a > b ? a : b; }
i32 min32(i32 a, i32 b) { return a < b ? a : b; }

// ---- leaf measure ----

// The skin's splitter thickness; a skin that gives none would leave the
// splitter no pixel to press: 5 pixels at 100 % then, as the main window's.
i32 splitter_thickness(const UiContext* ui)
{
    const i32 skin = skin_part_value_by_id(ui, CTL_PART_SPLITTER, 0);
    // Adding 128 rounds to the nearest pixel: at scale 384 it is (1920 + 128) / 256 = 8.
    return skin > 0 ? skin : (5 * (ui ? ui->scale : 256) + 128) / 256;
}

void set_leaf(LayoutElement* e, i32 w, i32 h, const Pass& p, i32 aw = 0, i32 ah = 0)
{
    // The natural size equals the minimum here. Lists may later give the element a larger cell,
    // and target_rect still places an element without fill flags at its natural size.
    e->natural_w = e->min_w = clamp16(w);
    e->natural_h = e->min_h = clamp16(h);
    if (p.record()) {
        e->rec_min_w = e->min_w;
        e->rec_min_h = e->min_h;
        e->allowance_w = (i16)aw;
        e->allowance_h = (i16)ah;
    }
}

LRESULT send_measure(HWND window, const Pass& p, MeasureRequest* req)
{
    *req = MeasureRequest{p.ui, 0, 0, 0, 0};
    // The request goes out with zero sizes, so a control that does not answer leaves 0 and
    // leaf_axis falls back to the size request.
    return win_send_handler(window, UIM_MEASURE, p.flags & LAYOUT_PASS_RECORD, (LPARAM)req);
}

// One axis of a control-like leaf: the control's answer plus insets, or the
// size request (a metric adds no insets but an allowance), then the frame.
i32 leaf_axis(i32 answered, i32 answered_allowance, i32 spec, i32 inset, i32 frame, const Pass& p, i32* allowance)
{
    i32 v;
    // 0 counts as no answer. An answer of 60 with insets of 8 and a frame of 2 gives 70; the size
    // request is not looked at then.
    if (answered) {
        v = answered + inset;
        *allowance = answered_allowance ? 1 : 0;
    } else if (spec < 0) {
        v = skin_size(p.ui, (u32)spec);
        *allowance = 1;
    } else {
        v = skin_size(p.ui, (u32)spec) + inset;
        *allowance = 0;
    }
    // At least one pixel, so the element keeps a share when a list divides space in proportion to
    // minimum sizes.
    return max32(1, v + frame);
}

// A control with an entry in the text table is measured with the caption from the pass context,
// which may differ from the one on show. The window's own text is put back afterwards.
void measure_control(LayoutElement* e, const Pass& p)
{
    // Room for 1024 characters and the terminator; GetWindowTextW cuts a longer text, and the cut
    // text is what would be restored.
    wchar_t kept[1025];
    kept[0] = 0;
    bool replaced = false;
    if (e->window) {
        if (MessageEntry* entry = ui_text_entry(p.ui, (StringId)e->id)) {
            GetWindowTextW(e->window, kept, 1025);
            wchar_t caption[1025];
            WStrBuilder sb;
            wsb_init(&sb, caption, 1025);
            u32 mnemonic = 0;
            // A label without primary text is measured empty even if the entry has an extra part.
            // Other entries with that part go through menu_label, which also yields the mnemonic.
            if (e->kind == LAYOUT_LABEL && (!entry->primary || !*entry->primary)) wsb_append(&sb, L"");
            else if (entry->extra) mnemonic = menu_label(&sb, entry);
            else wsb_append(&sb, entry->primary ? entry->primary : L"");
            SetWindowTextW(e->window, caption);
            win_set_mnemonic(e->window, mnemonic);
            replaced = true;
        }
    }
    MeasureRequest req{};
    if (e->window) send_measure(e->window, p, &req);
    // Part values 0 and 2 widen the control, 1 and 3 add to its height. Without an inset part
    // nothing is added.
    SkinPart* inset = e->inset_part ? skin_part(p.ui, e->inset_part) : nullptr;
    i32 fw = 0, fh = 0;
    layout_frame_size(e->cur_style, e->cur_ex_style, p.ui, &fw, &fh);
    i32 aw = 0, ah = 0;
    i32 w = leaf_axis(req.width, req.width_allowance, e->width_spec,
                      inset ? skin_part_value(inset, 0) + skin_part_value(inset, 2) : 0, fw, p, &aw);
    i32 h = leaf_axis(req.height, req.height_allowance, e->height_spec,
                      inset ? skin_part_value(inset, 1) + skin_part_value(inset, 3) : 0, fh, p, &ah);
    // The limits apply to the size with its frame, after leaf_axis has added it.
    w = layout_raise_min(e, LAYOUT_LIM_MIN_W, w, p.ui);
    h = layout_raise_min(e, LAYOUT_LIM_MIN_H, h, p.ui);
    // A window that had no text keeps the caption just set, which is how a new control gets its
    // first one.
    if (replaced && kept[0]) SetWindowTextW(e->window, kept);
    set_leaf(e, w, h, p, aw, ah);
}

void measure_leaf(LayoutElement* e, const Pass& p)
{
    switch (e->kind) {
    case LAYOUT_HGAP:
    case LAYOUT_HGAP_BREAK:
    case LAYOUT_HGAP_AT: set_leaf(e, e->left_indent * p.u, 1, p); return;
    // A gap keeps its number of units in left_indent: 3 units at a spacing unit of 8 make 24
    // pixels. Across its direction a gap takes a single pixel.
    case LAYOUT_VGAP: set_leaf(e, 1, e->left_indent * p.u, p); return;
    case LAYOUT_HGAP_WIDE:
    case LAYOUT_HGAP_WIDE_AT: set_leaf(e, e->left_indent * p.w, 1, p); return;
    case LAYOUT_HGAP_SIZE: set_leaf(e, max32(1, skin_size(p.ui, (u32)e->width_spec)), 1, p); return;
    case LAYOUT_VGAP_SIZE: set_leaf(e, 1, max32(1, skin_size(p.ui, (u32)e->height_spec)), p); return;
    case LAYOUT_SEPARATOR_H: set_leaf(e, 1, skin_size(p.ui, CTL_METRIC_SEPARATOR), p); return;
    case LAYOUT_SEPARATOR_V: set_leaf(e, skin_size(p.ui, CTL_METRIC_SEPARATOR), 1, p); return;
    case LAYOUT_SPLITTER_V: set_leaf(e, 1, splitter_thickness(p.ui), p); return;
    case LAYOUT_SPLITTER_H: set_leaf(e, splitter_thickness(p.ui), 1, p); return;
    case LAYOUT_LABEL_WRAPPED:
        if (e->window) {
            const wchar_t* t = ui_text(p.ui, (StringId)e->id);
            SetWindowTextW(e->window, t ? t : L"");
        }
        // Only a placeholder: the height depends on the width the label is given, so
        // wrapped_label_measure replaces these values after the horizontal arrange.
        set_leaf(e, 1, 1, p);
        return;
    case LAYOUT_LABEL_TEXT: {
        MeasureRequest req{};
        if (e->window) {
            // A label limited in width is measured at its limit, so a wrapping
            // text breaks its lines there instead of at every word.
            const i32 limit = e->limit_modes[LAYOUT_LIM_MAX_W] ? layout_limit(e, LAYOUT_LIM_MAX_W, p.ui) : 0;
            req.context = p.ui;
            req.width = limit > 0 ? limit : 0;
            win_send_handler(e->window, UIM_MEASURE, p.flags & LAYOUT_PASS_RECORD, (LPARAM)&req);
        }
        i32 w = req.width;
        if (e->max_w_limit && w > e->max_w_limit) w = e->max_w_limit;
        // The minimum limit is applied after the cap and wins if the two contradict each other.
        set_leaf(e, layout_raise_min(e, LAYOUT_LIM_MIN_W, w, p.ui), layout_raise_min(e, LAYOUT_LIM_MIN_H, req.height, p.ui),
                 p, req.width_allowance ? 1 : 0, req.height_allowance ? 1 : 0);
        return;
    }
    default: measure_control(e, p); return;
    }
}

// Measures hidden children as well. An element that becomes visible later can then be arranged
// without a new leaf measure.
void measure_tree(LayoutElement* list, const Pass& p)
{
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        // The current styles start again from the given ones in each measure; measure_control
        // takes its frame from them.
        c->cur_style = c->style;
        c->cur_ex_style = c->ex_style;
        if (is_list(c)) {
            // Lists get their sizes only in measure_h and measure_v, which combine the children's
            // results; here they are just cleared.
            c->min_w = c->min_h = 0;
            measure_tree(c, p);
        } else if (c->kind == LAYOUT_WINDOW) {
            c->min_w = c->min_h = 0;
            if (c->window) win_send_handler(c->window, UIM_LAYOUT_MEASURE, p.flags, (LPARAM)p.ui);
        } else {
            measure_leaf(c, p);
        }
    }
}

// ---- limits of a measured size ----

i32 pref_by_limit(const LayoutElement* e, int pref, int max, i32 minimum, i32 computed, const Pass& p)
{
    // Without a preferred limit the maximum limit is not consulted at all, and the computed size
    // stands.
    if (!e->limit_modes[pref]) return max32(computed, minimum);
    i32 v = layout_limit(e, pref, p.ui);
    if (e->limit_modes[max]) v = min32(v, layout_limit(e, max, p.ui));
    // The minimum has the last word: a preferred size of 200 with a maximum of 150 and a minimum
    // of 180 gives 180.
    return max32(minimum, v);
}

// A leaf's preferred width or height: its limit, or its minimum.
void leaf_pref(LayoutElement* e, bool horizontal, const Pass& p)
{
    if (horizontal) e->pref_w = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_W, LAYOUT_LIM_MAX_W, e->min_w, e->min_w, p));
    else e->pref_h = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_H, LAYOUT_LIM_MAX_H, e->min_h, e->min_h, p));
}

// A window element measures itself (1285 / 1286); the layout adds the limits.
void window_measure(LayoutElement* e, bool horizontal, const Pass& p)
{
    if (!e->window) return;
    // The window's handler writes the element's sizes during this call, as embed_size does. They
    // are read and limited only afterwards; a preferred size without a limit stays as the handler
    // left it.
    win_send_handler(e->window, horizontal ? UIM_LAYOUT_MEASURE_H : UIM_LAYOUT_MEASURE_V, p.flags, (LPARAM)p.ui);
    if (horizontal) {
        e->min_w = clamp16(layout_raise_min(e, LAYOUT_LIM_MIN_W, e->min_w, p.ui));
        if (e->limit_modes[LAYOUT_LIM_PREF_W])
            e->pref_w = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_W, LAYOUT_LIM_MAX_W, e->min_w, e->min_w, p));
    } else {
        e->min_h = clamp16(layout_raise_min(e, LAYOUT_LIM_MIN_H, e->min_h, p.ui));
        if (e->limit_modes[LAYOUT_LIM_PREF_H])
            e->pref_h = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_H, LAYOUT_LIM_MAX_H, e->min_h, e->min_h, p));
    }
}

// Stores the recording, raises to the minimum limit, caps at the virtual
// screen and derives the preferred size of a measured list.
void finish_list(LayoutElement* e, bool horizontal, i32 minimum, i32 pref, i32 allowance, const Pass& p,
                 bool keep_pref = false)
{
    if (horizontal) {
        // Recorded before limits and screen cap are applied, so the recording holds what the
        // content itself needs.
        if (p.record()) e->rec_min_w = clamp16(minimum), e->allowance_w = (i16)allowance;
        // The cap comes after the raise, so even a minimum limit cannot push a list beyond the
        // virtual screen.
        minimum = min32(layout_raise_min(e, LAYOUT_LIM_MIN_W, minimum, p.ui), p.screen_w);
        e->min_w = clamp16(minimum);
        if (!keep_pref) e->pref_w = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_W, LAYOUT_LIM_MAX_W, minimum, pref, p));
    } else {
        if (p.record()) e->rec_min_h = clamp16(minimum), e->allowance_h = (i16)allowance;
        minimum = min32(layout_raise_min(e, LAYOUT_LIM_MIN_H, minimum, p.ui), p.screen_h);
        e->min_h = clamp16(minimum);
        e->pref_h = clamp16(pref_by_limit(e, LAYOUT_LIM_PREF_H, LAYOUT_LIM_MAX_H, minimum, pref, p));
    }
}

// ---- column sets ----

void column_set_reset(LayoutColumnSet* s, const Pass& p)
{
    // Runs at the start of the owning list's horizontal measure. A column with a size request
    // starts at that width plus its frame, the others at 0, and the rows then only enlarge them.
    s->total_width = s->allowance_total = 0;
    for (int i = 0; i < s->count; i++) {
        LayoutColumn& c = s->columns[i];
        if (c.width_spec) {
            i32 fw = 0, fh = 0;
            if (c.frame_style) layout_frame_size((u32)c.frame_style, 0, p.ui, &fw, &fh);
            c.resolved_width = c.min_width = max32(1, skin_size(p.ui, (u32)c.width_spec) + fw);
            c.allowance = c.width_spec < 0 ? 1 : 0;
        } else {
            c.resolved_width = c.min_width = 0;
            c.allowance = 0;
        }
    }
    // Derived sets start over together with their base, or widths from an earlier pass would flow
    // back into it.
    for (LayoutColumnSet* d = s->first_derived; d; d = d->next) column_set_reset(d, p);
}

void column_set_totals(LayoutColumnSet* s, const Pass& p)
{
    s->total_width = 0;
    // The gap after the last column counts too. Widths of 100 and 60 with gaps of 2 and 0 units at
    // a spacing unit of 4 total 168.
    for (int i = 0; i < s->count; i++) s->total_width += s->columns[i].min_width + s->columns[i].gap_after * p.u;
}

bool column_stretches(const LayoutColumn& c) { return (c.flags & LAYOUT_STRETCH_MASK_H) == LAYOUT_STRETCH_H; }

// A derived set's needs reach its base: single columns directly, a spanning
// cell by growing the stretch columns it covers in proportion to their
// minimum widths (non-stretch columns do not grow).
void column_set_update_base(LayoutColumnSet* d, const Pass& p)
{
    LayoutColumnSet* b = d->base;
    // The work is done on a copy, so widths raised by one derived column are seen by the next, and
    // the base changes only at the end.
    i32 width[LAYOUT_MAX_COLUMNS];
    for (int j = 0; j < b->count; j++) width[j] = b->columns[j].min_width;
    for (int i = 0; i < d->count; i++) {
        const LayoutColumn& dc = d->columns[i];
        // Derived and base columns share their index, so a single column simply takes the larger
        // minimum.
        if (dc.span == 1) {
            width[i] = max32(dc.min_width, width[i]);
        } else if (dc.span > 1) {
            // A span that reaches past the base's last column is cut off there.
            int end = min32(i + dc.span, b->count);
            i32 have = 0, stretch_sum = 0;
            for (int j = i; j < end; j++) {
                // A stretch column of width 0 counts as 1, or it could not get a proportional
                // share.
                if (column_stretches(b->columns[j])) width[j] = max32(width[j], 1), stretch_sum += width[j];
                have += width[j];
                // The gaps between the covered columns also offer width to the spanning cell; the
                // gap after the last one lies outside it.
                if (j + 1 < end) have += b->columns[j].gap_after * p.u;
            }
            i32 need = dc.resolved_width - have;
            if (need > 0 && stretch_sum > 0) {
                i32 given = 0;
                i32 share[LAYOUT_MAX_COLUMNS] = {};
                for (int j = i; j < end; j++)
                    if (column_stretches(b->columns[j])) {
                        // A need of 31 over stretch columns of 40 and 20 gives 31 * 40 / 60 = 20
                        // and 31 * 20 / 60 = 10. The missing pixel goes to the first, making 21
                        // and 10.
                        share[j] = (i32)((i64)need * width[j] / stretch_sum);
                        given += share[j];
                    }
                for (int j = i; j < end && given < need; j++)
                    if (column_stretches(b->columns[j])) share[j]++, given++;
                for (int j = i; j < end; j++) width[j] += share[j];
            }
        }
    }
    for (int j = 0; j < b->count; j++) b->columns[j].min_width = width[j];
    column_set_totals(b, p);
    // The rows of a derived set are as wide as the base, so the total is taken from there and
    // replaces the set's own sum.
    d->total_width = b->total_width;
}

// Folds one measured row into its set. Widths only grow from row to row, so after the last row
// each column fits its widest cell.
void column_set_merge(LayoutColumnSet* s, const LayoutElement* row, const Pass& p)
{
    // The row's insets are charged to its outer columns: the left ones to the first, the right
    // ones to the column marked last. This must precede the comparison of the sums below.
    s->columns[0].row_sum += (row->left_margin + row->left_indent) * p.u;
    for (int i = 0; i < s->count; i++)
        if (s->columns[i].last) {
            s->columns[i].row_sum += (row->right_indent + row->right_margin) * p.u;
            break;
        }
    s->allowance_total = 0;
    for (int i = 0; i < s->count; i++) {
        LayoutColumn& c = s->columns[i];
        c.allowance = (i16)max32(c.allowance, c.row_allowance);
        c.resolved_width = max32(c.resolved_width, c.row_sum);
        // The minimum may already be larger than the resolved width, because derived sets raise it
        // in their base; it is not lowered here.
        c.min_width = max32(c.min_width, c.resolved_width);
        s->allowance_total += c.allowance;
    }
    column_set_totals(s, p);
    // Comes after the totals because it overwrites the set's total with that of the base.
    if (s->base) column_set_update_base(s, p);
}

// Non-stretch columns and all gaps are fixed; the rest of the width goes to
// the stretch columns in proportion to their minimum widths.
void column_set_arrange(LayoutColumnSet* s, i32 x, i32 width, const Pass& p)
{
    i32 fixed = 0, stretch = 0;
    for (int i = 0; i < s->count; i++) {
        const LayoutColumn& c = s->columns[i];
        fixed += c.gap_after * p.u;
        if (column_stretches(c)) stretch += c.min_width;
        else fixed += c.min_width;
    }
    // With a width of 300, a fixed column of 80 and stretch columns of 40 and 60, 120 are left
    // over. They add 48 and 72, giving 88 and 132. If the width is too small, the columns keep
    // their minimums and run past the edge.
    i32 extra = width - fixed - stretch;
    i32 given = 0;
    for (int i = 0; i < s->count; i++) {
        LayoutColumn& c = s->columns[i];
        c.width = c.min_width;
        if (extra > 0 && stretch > 0 && column_stretches(c)) {
            i32 share = (i32)((i64)extra * c.min_width / stretch);
            c.width += share;
            given += share;
        }
    }
    // The integer shares can fall short by a few pixels, fewer than there are stretch columns, so
    // one pass over them is enough.
    for (int i = 0; i < s->count && extra > 0 && stretch > 0 && given < extra; i++)
        if (column_stretches(s->columns[i])) s->columns[i].width++, given++;
    for (int i = 0; i < s->count; i++) {
        s->columns[i].x = x;
        x += s->columns[i].width + s->columns[i].gap_after * p.u;
    }
}

// ---- horizontal measure ----

void measure_h(LayoutElement* list, const Pass& p);

// Any visible child: its minimum and preferred width are current after this.
void measure_child_h(LayoutElement* c, const Pass& p)
{
    if (is_list(c)) measure_h(c, p);
    else if (c->kind == LAYOUT_WINDOW) window_measure(c, true, p);
    else if (c->kind == LAYOUT_LABEL_WRAPPED) c->min_w = c->natural_w = c->pref_w = 1;
    else leaf_pref(c, true, p);
}

// Must match arrange_h: lists and windows get the full width, horizontal separators and vertical
// splitters leave out the margins, other children also the indents. If the two differed, a child
// could get less than its minimum.
i32 vlist_child_inset(const LayoutElement* list, const LayoutElement* c, const Pass& p)
{
    if (is_list(c) || c->kind == LAYOUT_WINDOW) return 0;
    i32 m = (list->left_margin + list->right_margin) * p.u;
    if (c->kind == LAYOUT_SEPARATOR_H || c->kind == LAYOUT_SPLITTER_V) return m;
    return m + (list->left_indent + list->right_indent) * p.u;
}

void measure_h(LayoutElement* list, const Pass& p)
{
    i32 minimum = 0, pref = 0, allowance = 0;
    i32 side = (list->left_margin + list->left_indent + list->right_indent + list->right_margin) * p.u;
    if (list->kind == LAYOUT_VLIST) {
        // Has to happen before the rows are measured, since each row merges its sums into these
        // sets.
        for (LayoutColumnSet* s = list->first_set; s; s = s->next) column_set_reset(s, p);
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            measure_child_h(c, p);
            i32 inset = vlist_child_inset(list, c, p);
            // The allowance belongs to the child that sets the minimum, so it is replaced together
            // with it and not added up.
            if (c->min_w + inset > minimum) minimum = c->min_w + inset, allowance = c->allowance_w;
            pref = max32(pref, max32(c->min_w, c->pref_w) + inset);
        }
        // The widest cells may come from different rows, so a set can be wider than any single
        // row. Its total is final only after the loop above.
        for (LayoutColumnSet* s = list->first_set; s; s = s->next)
            if (s->total_width > minimum) minimum = s->total_width, allowance = s->allowance_total;
        finish_list(list, true, minimum, pref, allowance, p);
        return;
    }
    if (LayoutColumnSet* s = list->columns) {
        // The sums belong to this row alone; what earlier rows needed is already kept in the
        // column widths.
        for (int i = 0; i < s->count; i++) s->columns[i].row_sum = s->columns[i].row_allowance = 0;
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            measure_child_h(c, p);
            // A child without a valid column is measured but takes no part in the widths.
            if (c->column >= 1 && c->column <= s->count) {
                s->columns[c->column - 1].row_sum += c->min_w;
                s->columns[c->column - 1].row_allowance = (i16)(s->columns[c->column - 1].row_allowance + c->allowance_w);
            }
        }
        column_set_merge(s, list, p);
        // The row asks for the width of the whole set as known so far, and its preferred width is
        // left alone.
        finish_list(list, true, s->total_width, 0, s->allowance_total, p, true);
        return;
    }
    // Plain horizontal list; an inline list keeps the sums per segment.
    const bool flow = is_inline(list);
    i32 seg_min = 0, seg_pref = 0, seg_allow = 0;
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (!visible_in(c, p)) continue;
        measure_child_h(c, p);
        // A break gap ends a segment and its own width is dropped. The list needs only its widest
        // segment: segments of 120 and 80 give a minimum of 120, because the second can move to a
        // new line.
        if (flow && is_break(c)) {
            if (seg_min > minimum) minimum = seg_min, allowance = seg_allow;
            pref = max32(pref, seg_pref);
            seg_min = seg_pref = seg_allow = 0;
            continue;
        }
        seg_min += c->min_w;
        seg_pref += max32(c->min_w, c->pref_w);
        seg_allow += c->allowance_w;
    }
    if (flow) {
        if (seg_min > minimum) minimum = seg_min, allowance = seg_allow;
        pref = max32(pref, seg_pref);
    } else {
        minimum = seg_min, pref = seg_pref, allowance = seg_allow;
    }
    // The list's margins and indents are added once, whether or not the content wraps.
    finish_list(list, true, minimum + side, pref + side, allowance, p);
}

// ---- the gap rule of vertical runs ----

bool ends_in_splitter(const LayoutElement* e)
{
    if (e->kind == LAYOUT_VLIST) {
        const LayoutElement* c = e->last_child;
        while (c && c->kind == LAYOUT_VLIST) c = c->last_child;
        return c && c->kind == LAYOUT_SPLITTER_V;
    }
    if (e->kind == LAYOUT_HLIST) {
        const LayoutElement* c = e->last_child;
        while (c && c->kind == LAYOUT_HLIST) c = c->last_child;
        return c && c->kind == LAYOUT_SPLITTER_H;
    }
    return false;
}

// Shared by measure_v and layout_distribute, so the measured height and the placed positions
// contain the same gaps. There is no gap before the first child or beside a splitter.
bool gap_admitted(const LayoutElement* prev, const LayoutElement* e, i32 s)
{
    return s != 0 && prev && !is_splitter(prev) && !is_splitter(e) && !ends_in_splitter(prev);
}

// ---- vertical measure ----

void measure_v(LayoutElement* list, const Pass& p);

void wrapped_label_measure(LayoutElement* c, const Pass& p)
{
    // The arranged width goes in and the height for that width comes back, so arrange_h must have
    // run in this pass.
    MeasureRequest req{p.ui, c->width, 0, 0, 0};
    if (c->window) win_send_handler(c->window, UIM_MEASURE, p.flags & LAYOUT_PASS_RECORD, (LPARAM)&req);
    c->natural_w = c->min_w = clamp16(layout_raise_min(c, LAYOUT_LIM_MIN_W, req.width, p.ui));
    c->natural_h = c->min_h = clamp16(layout_raise_min(c, LAYOUT_LIM_MIN_H, req.height, p.ui));
    // Replaces the placeholder height of 1 that the leaf measure recorded.
    if (p.record()) c->rec_min_h = c->min_h;
}

void measure_child_v(LayoutElement* c, const Pass& p)
{
    if (is_list(c)) measure_v(c, p);
    else if (c->kind == LAYOUT_WINDOW) window_measure(c, false, p);
    else {
        if (c->kind == LAYOUT_LABEL_WRAPPED) wrapped_label_measure(c, p);
        leaf_pref(c, false, p);
    }
}

void measure_v(LayoutElement* list, const Pass& p)
{
    i32 minimum = 0, pref = 0, allowance = 0;
    if (list->kind == LAYOUT_VLIST) {
        const i32 s = list->gap * p.u;
        const LayoutElement* prev = nullptr;
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            measure_child_v(c, p);
            i32 g = gap_admitted(prev, c, s) ? s : 0;
            // Three plain children of 20, 30 and 10 with a gap of 6 need 20 + 36 + 16 = 72,
            // because the first has no gap before it.
            minimum += c->min_h + g;
            pref += max32(c->min_h, c->pref_h) + g;
            allowance += c->allowance_h;
            prev = c;
        }
    } else if (is_inline(list)) {
        // Lines end at the break gaps the horizontal arrange marked as wraps.
        i32 line_min = 0, line_allow = 0;
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            measure_child_v(c, p);
            // A set link marks a gap where arrange_inline wrapped; an unmarked one counts as part
            // of its line. Lines of 24 and 18 with a gap of 4 need 46.
            if (is_break(c) && c->link) {
                minimum += line_min + list->gap * p.u;
                allowance += line_allow;
                line_min = line_allow = 0;
                continue;
            }
            line_min = max32(line_min, c->min_h);
            line_allow = max32(line_allow, c->allowance_h);
        }
        // The last line has no break after it and is added here, without a gap.
        minimum += line_min;
        allowance += line_allow;
        pref = minimum;
    } else {
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            measure_child_v(c, p);
            // Children lie side by side, so the tallest decides; the list's gap does not apply to
            // them.
            minimum = max32(minimum, c->min_h);
            pref = max32(pref, c->pref_h);
            allowance = max32(allowance, c->allowance_h);
        }
        pref = max32(pref, minimum);
    }
    finish_list(list, false, minimum, pref, allowance, p);
}

// ---- arrange ----

void arrange_h(LayoutElement* list, const Pass& p);
void arrange_v(LayoutElement* list, const Pass& p);

void place(LayoutElement* e, bool horizontal, i32 pos, i32 size)
{
    if (horizontal) e->x = clamp16(pos), e->width = clamp16(size);
    else e->y = clamp16(pos), e->height = clamp16(size);
}

// The run links chain a list's visible children for one distribution and
// are cleared after it.
LayoutElement* chain_visible(LayoutElement* list, const Pass& p)
{
    LayoutElement* first = nullptr;
    LayoutElement* last = nullptr;
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (!visible_in(c, p)) continue;
        c->run_prev = last;
        if (last) last->run_next = c;
        else first = c;
        last = c;
    }
    if (last) last->run_next = nullptr;
    // Null when no child is visible. Callers then skip the distribution, and unchain accepts null.
    return first;
}

void unchain(LayoutElement* first)
{
    for (LayoutElement* e = first; e;) {
        // The next element is read before its link is cleared.
        LayoutElement* n = e->run_next;
        e->run_next = e->run_prev = nullptr;
        e = n;
    }
}

void arrange_column_row(LayoutElement* row, const Pass& p)
{
    LayoutColumnSet* s = row->columns;
    // A derived set has no positions of its own here: its cells are placed on the base's columns,
    // so they line up with the base's rows.
    const LayoutColumnSet* b = s->base ? s->base : s;
    LayoutElement* c = row->first_child;
    while (c) {
        if (!visible_in(c, p)) {
            c = c->next;
            continue;
        }
        // A run: the visible children of one column, chained by the run links.
        LayoutElement* first = c;
        LayoutElement* last = c;
        first->run_prev = nullptr;
        u16 col = c->column;
        // A hidden child does not end a run, but a visible one of another column does. Children of
        // one column that are separated by another column therefore form two runs in the same
        // cell.
        for (c = c->next; c && (c->column == col || !visible_in(c, p)); c = c->next) {
            if (!visible_in(c, p)) continue;
            last->run_next = c;
            c->run_prev = last;
            last = c;
        }
        last->run_next = nullptr;
        // Children with an invalid column are not placed and keep their earlier position and
        // width.
        if (col >= 1 && col <= s->count) {
            const LayoutColumn& sc = s->columns[col - 1];
            // Column 2 with a span of 3 starts at index 1 and ends at index 3, or at the last base
            // column if that comes first.
            int end_col = min32(col - 1 + max32(1, sc.span) - 1, b->count - 1);
            i32 start = b->columns[col - 1].x;
            i32 end = b->columns[end_col].x + b->columns[end_col].width;
            // The counterpart of column_set_merge, which added these insets to the widths of the
            // outer columns.
            if (sc.first) start += (row->left_margin + row->left_indent) * p.u;
            if (sc.last) end -= (row->right_indent + row->right_margin) * p.u;
            layout_distribute(first, true, start, end, 0, (u32)sc.flags);
        }
        unchain(first);
    }
}

void arrange_inline(LayoutElement* list, const Pass& p)
{
    const i32 left = list->x + (list->left_margin + list->left_indent) * p.u;
    const i32 right = list->x + list->width - (list->right_indent + list->right_margin) * p.u;
    i32 x = left;
    // Wrapping goes back to this gap, so elements placed after it have to be placed a second time.
    LayoutElement* pending = nullptr; // the last break gap passed on this line
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (!visible_in(c, p)) continue;
        if (is_break(c)) {
            // Clears the mark of an earlier pass; measure_v would otherwise still end a line here.
            c->link = nullptr;
            place(c, true, x, c->min_w);
            x += c->min_w;
            pending = c;
            continue;
        }
        // With 100 available, an element of 40, a gap of 10 and one of 60, the last would end at
        // 110 and moves to a new line at the left edge. If the line has no break gap, the element
        // simply runs over the edge.
        if (x + c->min_w > right && pending) {
            // Wrap at the pending gap: it takes no width and the elements
            // after it start again from the left edge.
            pending->link = pending;
            place(pending, true, left, 0);
            x = left;
            for (LayoutElement* e = pending->next; e != c; e = e->next) {
                if (!visible_in(e, p)) continue;
                place(e, true, x, e->min_w);
                x += e->min_w;
            }
            pending = nullptr;
        }
        place(c, true, x, c->min_w);
        x += c->min_w;
    }
}

void arrange_h(LayoutElement* list, const Pass& p)
{
    const i32 inner_l = list->x + (list->left_margin + list->left_indent) * p.u;
    const i32 inner_r = list->x + list->width - (list->right_indent + list->right_margin) * p.u;
    if (list->kind == LAYOUT_VLIST) {
        // Columns need their positions before the rows are arranged, since arrange_column_row
        // reads them.
        for (LayoutColumnSet* s = list->first_set; s; s = s->next) column_set_arrange(s, list->x, list->width, p);
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            if (is_list(c) || c->kind == LAYOUT_WINDOW) place(c, true, list->x, list->width);
            else if (c->kind == LAYOUT_SEPARATOR_H || c->kind == LAYOUT_SPLITTER_V)
                place(c, true, list->x + list->left_margin * p.u,
                      list->width - (list->left_margin + list->right_margin) * p.u);
            else place(c, true, inner_l, inner_r - inner_l);
        }
    } else if (list->columns) {
        arrange_column_row(list, p);
    } else if (is_inline(list)) {
        arrange_inline(list, p);
    } else {
        LayoutElement* first = chain_visible(list, p);
        if (first) layout_distribute(first, true, inner_l, inner_r, 0, list->flags);
        unchain(first);
    }
    // Goes down only after this list's children have been placed, because each nested list starts
    // from its own x and width.
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (!visible_in(c, p)) continue;
        if (is_list(c)) arrange_h(c, p);
        else if (c->kind == LAYOUT_WINDOW && c->window)
            win_send_handler(c->window, UIM_LAYOUT_FIT_WIDTH, p.flags, (LPARAM)p.ui);
    }
}

void arrange_v(LayoutElement* list, const Pass& p)
{
    if (list->kind == LAYOUT_VLIST) {
        LayoutElement* first = chain_visible(list, p);
        // Vertical margins do not exist here: the run takes the full height, with the gaps handled
        // by layout_distribute.
        if (first) layout_distribute(first, false, list->y, list->y + list->height, list->gap * p.u, list->flags);
        unchain(first);
    } else if (is_inline(list)) {
        i32 top = list->y, line_h = 0;
        LayoutElement* line_first = nullptr;
        // Gives the elements of a finished line the line's height; horizontal gaps keep theirs. It
        // runs at the wrap or at the end, when the tallest element is known.
        auto finish_line = [&](LayoutElement* stop) {
            for (LayoutElement* e = line_first; e && e != stop; e = e->next)
                if (visible_in(e, p) && !is_hgap(e)) e->height = clamp16(line_h);
        };
        for (LayoutElement* c = list->first_child; c; c = c->next) {
            if (!visible_in(c, p)) continue;
            if (!line_first) line_first = c;
            c->y = clamp16(top);
            // The break gap that wraps belongs to neither line; the next visible child opens the
            // new one.
            if (is_break(c) && c->link) {
                finish_line(c);
                top += line_h + list->gap * p.u;
                line_h = 0;
                line_first = nullptr;
                continue;
            }
            line_h = max32(line_h, c->min_h);
        }
        finish_line(nullptr);
    } else {
        // Rows of column sets are handled here too: each visible child gets the full height of the
        // row.
        for (LayoutElement* c = list->first_child; c; c = c->next)
            if (visible_in(c, p)) c->y = list->y, c->height = list->height;
    }
    // Row spans stretch their target over their own rows.
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (c->kind != LAYOUT_ROW_SPAN || !visible_in(c, p) || !c->link) continue;
        LayoutElement* t = (LayoutElement*)c->link;
        // The target takes the union of both ranges: a target from 0 to 20 and a span from 26 to
        // 46 give a target from 0 to 46.
        i32 top = min32(t->y, c->y), bottom = max32(t->y + t->height, c->y + c->height);
        t->y = clamp16(top);
        t->height = clamp16(bottom - top);
    }
    // Runs after the row spans, so a list or window that was stretched arranges its content in the
    // new height.
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (!visible_in(c, p)) continue;
        if (is_list(c)) arrange_v(c, p);
        else if (c->kind == LAYOUT_WINDOW && c->window)
            win_send_handler(c->window, UIM_LAYOUT_FIT_HEIGHT, p.flags, (LPARAM)p.ui);
    }
}

Pass make_pass(u32 flags, UiContext* ui)
{
    Pass p{flags, ui, ui ? ui->spacing_unit : 0, ui ? ui->caption_gap : 0, GetSystemMetrics(SM_CXVIRTUALSCREEN),
           GetSystemMetrics(SM_CYVIRTUALSCREEN)};
    return p;
}

i32 root_size(i32 requested, i32 minimum, i32 pref, i32 recorded, u32 pass, u32 rec_bit, u32 pref_bit,
              const UiContext* ui)
{
    // The recorded bit wins over the preferred one. A recorded size is at 100 % and gets scaled,
    // 400 at scale 384 giving 600; the minimum is not applied to it.
    if (pass & rec_bit) return recorded * (ui ? ui->scale : 256) / 256;
    if (pass & pref_bit) return max32(minimum, pref);
    return max32(minimum, requested);
}

} // namespace

void layout_distribute(LayoutElement* first, bool horizontal, i32 start, i32 end, i32 spacing, u32 align)
{
    auto mn = [&](const LayoutElement* e) { return (i32)(horizontal ? e->min_w : e->min_h); };
    auto pf = [&](const LayoutElement* e) { return max32(mn(e), horizontal ? e->pref_w : e->pref_h); };
    auto stretches = [&](const LayoutElement* e) {
        return horizontal ? (e->flags & LAYOUT_STRETCH_MASK_H) == LAYOUT_STRETCH_H
                          : (e->flags & LAYOUT_STRETCH_MASK_V) == LAYOUT_STRETCH_V;
    };
    auto gap_before = [&](const LayoutElement* e) {
        return !horizontal && gap_admitted(e->run_prev, e, spacing) ? spacing : 0;
    };
    // S adds up the minimums of the stretching children, F those of the others plus the gaps, and
    // G what the others still need to reach their preferred sizes.
    i64 S = 0, F = 0, G = 0;
    for (const LayoutElement* e = first; e; e = e->run_next) {
        F += gap_before(e);
        if (stretches(e)) S += mn(e);
        else F += mn(e), G += pf(e) - mn(e);
    }
    // What remains once the others have their preferred sizes. If it is positive the stretching
    // children grow; if not, they stay at their minimum and the others share what there is.
    const i64 B = (i64)(end - start) - G - S - F;
    // Sizes go into the run's direction first; the leftover pixels of the
    // integer shares are handed out one each in order.
    i64 used = 0, left = 0;
    if (B > 0) {
        for (LayoutElement* e = first; e; e = e->run_next) {
            // In a space of 300, stretching children of 50 and 100 beside a fixed one of 60 leave
            // B = 90. They grow by 30 and 60 to 80 and 160. Without any stretching minimum nothing
            // grows and the run stays short.
            i64 size = stretches(e) ? mn(e) + (S ? B * mn(e) / S : 0) : pf(e);
            if (stretches(e) && S) left += B * mn(e) / S;
            place(e, horizontal, 0, (i32)size);
        }
        left = S ? B - left : 0;
        for (LayoutElement* e = first; e && left > 0; e = e->run_next)
            if (stretches(e)) place(e, horizontal, 0, (horizontal ? e->width : e->height) + 1), left--;
    } else {
        // The room above all minimums. Children of 40 wanting 100 and 70 in a space of 125 have R
        // = 45 for G = 90, so they get 70 and 55. When even the minimums do not fit, R is 0 and
        // the run goes past the end.
        const i64 R = B + G > 0 ? B + G : 0;
        for (LayoutElement* e = first; e; e = e->run_next) {
            i64 size = mn(e);
            if (!stretches(e) && pf(e) > mn(e) && G) {
                i64 share = (pf(e) - mn(e)) * R / G;
                size += share;
                left += share;
            }
            place(e, horizontal, 0, (i32)size);
        }
        // The pixels lost to rounding go to children that wanted more than their minimum; the rest
        // keep their exact size.
        left = R - left;
        for (LayoutElement* e = first; e && left > 0; e = e->run_next)
            if (!stretches(e) && pf(e) > mn(e)) place(e, horizontal, 0, (horizontal ? e->width : e->height) + 1), left--;
    }
    // Sums the sizes as they were stored, gaps included, for use in the alignment below.
    for (LayoutElement* e = first; e; e = e->run_next) used += gap_before(e) + (horizontal ? e->width : e->height);
    // Alignment matters only for a run shorter than its space, for example when no child
    // stretches. A vertical run without top or bottom alignment is centred.
    if (used < end - start) {
        if (horizontal) {
            if ((align & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_CENTER) start = (i32)((start + end - used) >> 1);
            else if ((align & LAYOUT_ALIGN_MASK_H) == LAYOUT_ALIGN_RIGHT) start = (i32)(end - used);
        } else {
            if ((align & LAYOUT_ALIGN_MASK_V) == LAYOUT_ALIGN_BOTTOM) start = (i32)(end - used);
            else if ((align & LAYOUT_ALIGN_MASK_V) != LAYOUT_ALIGN_TOP) start = (i32)((start + end - used) >> 1);
        }
    }
    // The sizes are final now, so a second walk assigns the positions, with the same gaps that
    // were counted above.
    i32 pos = start;
    for (LayoutElement* e = first; e; e = e->run_next) {
        pos += gap_before(e);
        i32 size = horizontal ? e->width : e->height;
        place(e, horizontal, pos, size);
        pos += size;
    }
}

// Covers the leaves only. The lists' sizes come from layout_arrange, so a measure has to be
// followed by an arrange. Without a context for the pass nothing happens.
void layout_measure(LayoutContext* context, LayoutElement* element, u32 pass, UiContext* ui)
{
    if (!context || !element || !ui) return;
    measure_tree(element, make_pass(pass, ui));
}

void layout_arrange(LayoutContext* context, i32 width, i32 height, u32 pass, UiContext* ui)
{
    if (!context || !context->root || !ui) return;
    LayoutElement* root = context->root;
    // Each axis is taken from the client area on its own when negative; without a window it
    // becomes 0, which root_size raises to the minimum.
    if (width < 0 || height < 0) {
        RECT rc = {0, 0, 0, 0};
        if (context->window) GetClientRect(context->window, &rc);
        if (width < 0) width = rc.right;
        if (height < 0) height = rc.bottom;
    }
    const Pass p = make_pass(pass, ui);
    // The order of the four steps matters: widths have to be arranged before heights are measured,
    // because wrapped labels and inline lines get their heights from them.
    measure_h(root, p);
    root->x = 0;
    root->width = clamp16(root_size(width, root->min_w, root->pref_w, root->rec_min_w, pass, LAYOUT_PASS_ROOT_REC_W,
                                    LAYOUT_PASS_ROOT_PREF_W, ui));
    arrange_h(root, p);
    measure_v(root, p);
    root->y = 0;
    root->height = clamp16(root_size(height, root->min_h, root->pref_h, root->rec_min_h, pass, LAYOUT_PASS_ROOT_REC_H,
                                     LAYOUT_PASS_ROOT_PREF_H, ui));
    arrange_v(root, p);
    // The context keeps a copy of the root's results for its users, such as the window fitting and
    // the embedding in an outer layout.
    context->min_w = root->min_w, context->min_h = root->min_h;
    context->pref_w = root->pref_w, context->pref_h = root->pref_h;
    context->width = root->width, context->height = root->height;
    // Only creation passes set the base minimum; layout_embed_size_h later uses it as the floor
    // for a page's width.
    if (pass & LAYOUT_PASS_CREATION) context->base_min_w = root->min_w, context->base_min_h = root->min_h;
}

// ---- one axis of a nested layout, driven by the outer passes ----

// One axis of the nested root, kept in the context.
static void nested_measure(LayoutContext* c, u32 pass, UiContext* ui, bool horizontal)
{
    if (!c || !c->root || !ui) return;
    LayoutElement* root = c->root;
    // Does half of what layout_arrange does. The outer layout runs its own horizontal and vertical
    // steps and sends a message for each, so a nested vertical measure relies on an earlier width
    // fit.
    const Pass p = make_pass(pass, ui);
    if (horizontal) measure_h(root, p);
    else measure_v(root, p);
    const i32 minimum = horizontal ? root->min_w : root->min_h;
    // The preferred size handed outward is at least the minimum, even if the root has a smaller
    // one.
    const i32 pref = max32(minimum, horizontal ? root->pref_w : root->pref_h);
    (horizontal ? c->min_w : c->min_h) = minimum;
    (horizontal ? c->pref_w : c->pref_h) = pref;
    // The recorded values are copied from the root only in recording passes, so the context keeps
    // them through the others.
    if (pass & LAYOUT_PASS_RECORD) {
        (horizontal ? c->recorded_min_w : c->recorded_min_h) = horizontal ? root->rec_min_w : root->rec_min_h;
        (horizontal ? c->allowance_w : c->allowance_h) = horizontal ? root->allowance_w : root->allowance_h;
    }
    if (pass & LAYOUT_PASS_CREATION) (horizontal ? c->base_min_w : c->base_min_h) = minimum;
}

void layout_nested_measure_h(LayoutContext* c, u32 pass, UiContext* ui) { nested_measure(c, pass, ui, true); }
void layout_nested_measure_v(LayoutContext* c, u32 pass, UiContext* ui) { nested_measure(c, pass, ui, false); }

// The nested root at 0 with the given size on one axis, arranged on it.
static void fit(LayoutContext* c, i32 size, u32 pass, UiContext* ui, bool horizontal)
{
    if (!c || !c->root || !ui) return;
    LayoutElement* root = c->root;
    // A cell smaller than the element's frame gives a negative inner size, which counts as 0.
    const i16 v = clamp16(max32(size, 0));
    const Pass p = make_pass(pass, ui);
    if (horizontal) {
        // The size is taken as given and not raised to the root's minimum, since the outer layout
        // has already decided it.
        root->x = 0, root->width = v, c->width = v;
        arrange_h(root, p);
    } else {
        root->y = 0, root->height = v, c->height = v;
        arrange_v(root, p);
    }
}

void layout_fit_width(LayoutContext* c, i32 width, u32 pass, UiContext* ui) { fit(c, width, pass, ui, true); }
void layout_fit_height(LayoutContext* c, i32 height, u32 pass, UiContext* ui) { fit(c, height, pass, ui, false); }
