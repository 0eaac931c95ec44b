// The layout context and element tree: creation and freeing, the generic
// adders, column sets and the column check, search and the element
// accessors. The adders of controls are in layout_add.cpp; the passes in
// layout_pass.cpp and layout_move.cpp.
#include "toolkit/layout.h"

#include <cmath>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "toolkit/layout_int.h"
#include "toolkit/skin.h"
#include "toolkit/uictx.h"
#include "toolkit/winframe.h"

namespace {

// Used for each default metric the owner leaves at 0. The top bit makes these values negative as
// i32, so layout_spec would pass them through unmarked.
constexpr u32 builtin_metrics[6] = {0x8003000a, 0x80030008, 0x80030008, 0x80030007, 0x8003000c, 0x8003000c};

// The text goes in as an argument of "%s", so a percent sign in a message is printed and not read
// as a format.
void refuse(const wchar_t* text) { err_app(ERRCAT_INVALID_DATA, L"%s", text); }

// Siblings are walked in the loop and derived sets by recursion, so a derived set dies with its
// base. next is read first because the set holding it is about to be freed.
void column_set_list_free(LayoutColumnSet* set)
{
    while (set) {
        LayoutColumnSet* next = set->next;
        column_set_list_free(set->first_derived);
        mem_free(set);
        set = next;
    }
}

// Frees the whole subtree, children first. It does not touch the parent's links or context->root,
// so a caller that keeps the rest of the tree must unlink e beforehand. A row's columns pointer is
// not freed here, since the set belongs to a vertical list.
void element_free(LayoutElement* e)
{
    LayoutElement* c = e->first_child;
    while (c) {
        LayoutElement* next = c->next;
        element_free(c);
        c = next;
    }
    if (e->kind == LAYOUT_WINDOW) layout_window_element_detach(e);
    column_set_list_free(e->first_set);
    mem_free(e);
}

// Links e before the sibling, or last for none.
void link_at(LayoutElement* parent, LayoutElement* sibling, LayoutElement* e)
{
    e->parent = parent;
    e->next = sibling;
    // In an empty parent without a sibling prev is null, so first_child and last_child both become
    // e. The sibling must already be a child of this parent, or two lists would be mixed.
    e->prev = sibling ? sibling->prev : parent->last_child;
    if (e->prev) e->prev->next = e;
    else parent->first_child = e;
    if (sibling) sibling->prev = e;
    else parent->last_child = e;
}

LayoutElement* make_root(LayoutContext* context, u16 kind)
{
    // A second root is refused with null; the existing root is not returned.
    if (!context || context->root) return nullptr;
    return layout_element_new(context, nullptr, kind, 0, LAYOUT_ALIGN_TOP);
}

// A list made inside a vertical list copies its spacing.
void inherit_spacing(LayoutElement* list, const LayoutElement* parent)
{
    // The values are copied once, when the nested list is made. Spacing set on the parent later
    // does not reach lists already inside it, so set it before adding them.
    if (parent->kind != LAYOUT_VLIST) return;
    list->gap = parent->gap;
    list->left_margin = parent->left_margin;
    list->right_margin = parent->right_margin;
    list->left_indent = parent->left_indent;
    list->right_indent = parent->right_indent;
}

// The gap's size is kept in left_indent, capped at 64 to fit its byte: n = 100 is stored as 64.
// layout_check_list tests for column 0, so a row with columns is refused here and needs the adders
// that take a column.
LayoutElement* add_gap(LayoutElement* parent, u16 kind, i32 id, u32 n, bool horizontal)
{
    if (!layout_check_list(parent, horizontal ? LAYOUT_HLIST : LAYOUT_VLIST)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, kind, id, 0);
    if (e) e->left_indent = (u8)(n > 64 ? 64 : n);
    return e;
}

LayoutElement* add_list(LayoutElement* parent, u32 column, u32 flags, i32 id, u16 kind)
{
    LayoutElement* e = layout_add_leaf(parent, column, kind, id, flags);
    if (e) inherit_spacing(e, parent);
    return e;
}

i32 resolve_limit(i32 value, u8 mode, const UiContext* ui, i32 frame)
{
    // Exact values stay as they are, others are scaled by the DPI factor and rounded. The frame is
    // added after scaling, so it is not scaled again here: 50 at factor 1.5 with a frame of 4
    // gives 75 + 4 = 79.
    i32 v = (mode & LAYOUT_LIMIT_EXACT) ? value : (i32)lround((double)value * (ui ? ui->dpi_factor : 1.0f));
    if (mode & LAYOUT_LIMIT_FRAME) v += frame;
    return v;
}

// Scope of a column row's set: owned by the parent or by an ancestor reached
// before the first horizontal list on the way up (a derived set by its base).
bool column_set_in_scope(const LayoutElement* parent, const LayoutColumnSet* set)
{
    // Only one step to the base is followed, because an element's list holds base sets alone. A
    // set derived from a derived set is therefore never found and its row is refused.
    const LayoutColumnSet* owned = set->base ? set->base : set;
    for (const LayoutElement* e = parent; e; e = e->parent) {
        for (const LayoutColumnSet* s = e->first_set; s; s = s->next)
            if (s == owned) return true;
        // The test comes after the list's own sets were searched, and only vertical lists can own
        // sets. A row added directly to a horizontal list thus finds none.
        if (e->kind == LAYOUT_HLIST) break;
    }
    return false;
}

} // namespace

// ---- shared by the adders ----

bool layout_check_column(const LayoutElement* parent, u32 column)
{
    // Column 0 means no column and is valid exactly when the parent has no columns. Other ids
    // count from 1.
    if (column == 0) {
        if (parent->columns) {
            refuse(L"Parent element has columns but the callee does not specified column id.");
            return false;
        }
        return true;
    }
    if (parent->kind != LAYOUT_HLIST) return refuse(L"Parent element is not horizontal list."), false;
    if (!parent->columns) return refuse(L"Parent element does not have columns."), false;
    // The signed view catches ids with the top bit set, which would otherwise pass the signed
    // comparison with the count below.
    if ((i32)column < 0) return refuse(L"Column id is negative."), false;
    if ((i32)column > parent->columns->count) return refuse(L"Column id is larger than column count."), false;
    // Ids may repeat but not go back, which keeps the children sorted by column: after 1, 1, 3
    // another 3 is accepted and 2 is refused.
    if (parent->last_child && column < parent->last_child->column)
        return refuse(L"Column id is small than previous element."), false;
    return true;
}

// Only the two list kinds are tested against the parent; other kind values go straight to the
// column check. That check uses column 0, so a row with columns fails even when its kind matches.
bool layout_check_list(const LayoutElement* parent, u16 kind)
{
    if (!parent) return false;
    if (kind == LAYOUT_HLIST && parent->kind != LAYOUT_HLIST)
        return refuse(L"Parent element is not horizontal list."), false;
    if (kind == LAYOUT_VLIST && parent->kind != LAYOUT_VLIST)
        return refuse(L"Parent element is not vertical list."), false;
    return layout_check_column(parent, 0);
}

// The common path of the adders. The column is checked before the element exists, because a new
// element is linked at once and would itself be the last child that the check compares with.
LayoutElement* layout_add_leaf(LayoutElement* parent, u32 column, u16 kind, i32 id, u32 flags)
{
    if (!parent || !layout_check_column(parent, column)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, kind, id, flags);
    if (e) e->column = (u16)column;
    return e;
}

// Marks a positive size with bit 0x40000000: 100 (0x64) becomes 0x40000064. Zero and negative
// values pass unchanged, so specs that already have the top bit set survive.
i32 layout_spec(i32 value) { return value > 0 ? (i32)((u32)value | 0x40000000u) : value; }

// Turns one stored limit into a size for the given ui; without a ui the factor is 1. Mode 0 is not
// treated as "no limit" here, so callers test the mode first, as layout_raise_min does.
i32 layout_limit(const LayoutElement* e, int which, const UiContext* ui)
{
    i32 frame = 0;
    u8 mode = e->limit_modes[which];
    if (mode & LAYOUT_LIMIT_FRAME) {
        i32 fw, fh;
        layout_frame_size(e->cur_style, e->cur_ex_style, ui, &fw, &fh);
        // Relies on the numbering of the LAYOUT_LIM_ constants: even ones are widths, odd ones
        // heights.
        frame = (which & 1) ? fh : fw;
    }
    switch (which) {
    case LAYOUT_LIM_MIN_W: return resolve_limit(e->min_w_limit, mode, ui, frame);
    case LAYOUT_LIM_MIN_H: return resolve_limit(e->min_h_limit, mode, ui, frame);
    case LAYOUT_LIM_MAX_W: return resolve_limit(e->max_w_limit, mode, ui, frame);
    case LAYOUT_LIM_MAX_H: return resolve_limit(e->max_h_limit, mode, ui, frame);
    }
    float v = which == LAYOUT_LIM_PREF_W ? e->pref_w_limit : e->pref_h_limit;
    // Preferred limits are floats, so resolve_limit does not serve them. An exact one is cut, a
    // scaled one rounded: 99.9 gives 99 when exact and 100 at factor 1. frame is still 0 unless
    // the mode asks for it, so it can be added without a test.
    i32 r = (mode & LAYOUT_LIMIT_EXACT) ? (i32)v : (i32)lround((double)v * (ui ? ui->dpi_factor : 1.0f));
    return r + frame;
}

void layout_frame_size(u32 style, u32 ex_style, const UiContext* ui, i32* width, i32* height)
{
    // The skinned frame's own outer size: its edges, borders and scroll bars
    // are not the ones Windows would draw.
    RECT r = {0, 0, 0, 0};
    // Starting from an empty rectangle, whatever size comes back is the frame alone.
    win_frame_rect(&r, style, ex_style, false, ui);
    *width = r.right - r.left;
    *height = r.bottom - r.top;
}

// ---- context ----

LayoutContext* layout_context_new(HWND window, void* owner_data)
{
    LayoutContext* c = (LayoutContext*)mem_alloc_zero(sizeof(LayoutContext));
    if (!c) return nullptr;
    c->window = window;
    c->owner_data = owner_data;
    for (int i = 0; i < 6; i++) c->default_metrics[i] = builtin_metrics[i];
    // Registers the context with its window; layout_destroy takes the registration back.
    win_set_layout(window, c);
    return c;
}

// Unlike layout_create, this makes no measuring context, leaves deferred at 0 and does not refuse
// a null window.
LayoutContext* layout_create_plain(HWND window, void* owner_data) { return layout_context_new(window, owner_data); }

LayoutContext* layout_create(HWND window, void* owner_data)
{
    if (!window) return nullptr;
    LayoutContext* c = layout_context_new(window, owner_data);
    if (!c) return nullptr;
    c->measuring_context = ui_context_create_96(window);
    if (!c->measuring_context) {
        // layout_destroy copes with a half-built context: it skips the missing tree and measuring
        // context, removes the window's registration and frees the memory.
        layout_destroy(c);
        return nullptr;
    }
    c->deferred = 1;
    return c;
}

void layout_destroy(LayoutContext* context)
{
    if (!context) return;
    // The tree goes first, while the context its elements point to is still there.
    if (context->root) element_free(context->root);
    if (context->measuring_context) ui_context_free(&context->measuring_context);
    // The registration is cleared only if it is still this context's, so a layout set on the same
    // window later keeps its own.
    if (context->window && win_layout(context->window) == context) win_set_layout(context->window, nullptr);
    mem_free(context);
}

void layout_set_callbacks(LayoutContext* context, const LayoutCallbackTable* table)
{
    if (!context) return;
    // The table is copied, so the caller's need not outlive the call. Null clears all callbacks.
    if (table) context->callbacks = *table;
    else context->callbacks = LayoutCallbackTable{};
}

void layout_set_default_heights(LayoutContext* context, const u32* values)
{
    if (!context) return;
    // A 0 entry brings back the built-in value, not the one set before, and a null array resets
    // all six. Placeholders copy their metric when added, so set these first.
    for (int i = 0; i < 6; i++) context->default_metrics[i] = values && values[i] ? values[i] : builtin_metrics[i];
}

void layout_set_deferred(LayoutContext* context, i32 value)
{
    if (context) context->deferred = value;
}

static void put_size(i32 w, i32 h, i32* width, i32* height)
{
    // Either pointer may be null when the caller wants only one of the two sizes.
    if (width) *width = w;
    if (height) *height = h;
}

void layout_get_min_size(const LayoutContext* c, i32* w, i32* h) { put_size(c->min_w, c->min_h, w, h); }
void layout_get_pref_size(const LayoutContext* c, i32* w, i32* h) { put_size(c->pref_w, c->pref_h, w, h); }
void layout_get_size(const LayoutContext* c, i32* w, i32* h) { put_size(c->width, c->height, w, h); }
void layout_get_base_min_size(const LayoutContext* c, i32* w, i32* h) { put_size(c->base_min_w, c->base_min_h, w, h); }
void layout_get_min_outer_size(const LayoutContext* c, i32* w, i32* h)
{
    put_size(c->recorded_min_w, c->recorded_min_h, w, h);
}
void layout_get_allowance(const LayoutContext* c, i32* w, i32* h) { put_size(c->allowance_w, c->allowance_h, w, h); }

// ---- tree ----

LayoutElement* layout_root(LayoutContext* context) { return make_root(context, LAYOUT_VLIST); }
LayoutElement* layout_root_hlist(LayoutContext* context) { return make_root(context, LAYOUT_HLIST); }

// Without a parent the element becomes the root, which works only while there is none. With one it
// is appended as the last child, without any column check, so adders must have made that check
// already.
LayoutElement* layout_element_new(LayoutContext* context, LayoutElement* parent, u16 kind, i32 id, u32 flags)
{
    if (!context) return nullptr;
    if (!parent && context->root) return nullptr;
    LayoutElement* e = (LayoutElement*)mem_alloc_zero(sizeof(LayoutElement));
    if (!e) return nullptr;
    e->context = context;
    e->kind = kind;
    e->id = id;
    e->flags = flags;
    // Derived from the flag once. Changing LAYOUT_HIDDEN later through layout_element_set_flags
    // does not alter visible.
    e->visible = (flags & LAYOUT_HIDDEN) ? 0 : 1;
    if (parent) {
        // Copied at creation: data set on a list afterwards reaches only the children added after
        // that.
        e->user_data = parent->user_data;
        link_at(parent, nullptr, e);
    } else {
        e->user_data = context->owner_data;
        context->root = e;
    }
    return e;
}

// Finishes an adder that makes a window. A null window means the creation failed: the element is
// then unlinked and freed, -1 is returned, and the caller must not use it again.
int layout_element_attach_window(LayoutElement* element, HWND window)
{
    if (!window) {
        layout_element_unlink(element);
        // Unlinking does nothing for a root, so the context's pointer is cleared here; otherwise
        // layout_destroy would free the same element twice.
        if (element->context->root == element) element->context->root = nullptr;
        element_free(element);
        return -1;
    }
    element->window = window;
    element->style = element->cur_style = win_style(window);
    element->ex_style = element->cur_ex_style = win_ex_style(window);
    return 0;
}

void layout_element_unlink(LayoutElement* e)
{
    // A root has no parent and is left alone. Other elements come out with their subtree intact,
    // still allocated and now owned by the caller.
    if (!e || !e->parent) return;
    LayoutElement* p = e->parent;
    if (e->prev) e->prev->next = e->next;
    else p->first_child = e->next;
    if (e->next) e->next->prev = e->prev;
    else p->last_child = e->prev;
    // The cleared parent is what lets layout_element_link_before accept the element again.
    e->next = e->prev = e->parent = nullptr;
}

void layout_element_link_before(LayoutElement* parent, LayoutElement* sibling, LayoutElement* e)
{
    // An element that still has a parent is ignored, so it cannot end up in two lists. A sibling
    // from another parent counts as none and e goes last. Column order is not checked here and is
    // up to the caller.
    if (!parent || !e || e->parent) return;
    link_at(parent, sibling && sibling->parent == parent ? sibling : nullptr, e);
}

// Searches depth first, each child before its own children, and returns the first match when ids
// repeat. The starting list itself is not tested, so layout_set_visible_by_id cannot reach the
// root. Springs, row spans and gaps placed by column have id 0, so a search for 0 may stop at one
// of them.
LayoutElement* layout_find_by_id(LayoutElement* list, i32 id)
{
    if (!list) return nullptr;
    for (LayoutElement* c = list->first_child; c; c = c->next) {
        if (c->id == id) return c;
        if (LayoutElement* f = layout_find_by_id(c, id)) return f;
    }
    return nullptr;
}

void layout_set_visible_by_id(LayoutContext* context, i32 id, bool visible)
{
    if (!context) return;
    if (LayoutElement* e = layout_find_by_id(context->root, id)) e->visible = visible ? 1 : 0;
}

void layout_list_set_margins(LayoutElement* list, u32 left, u32 right)
{
    if (!list) return;
    // Capping before the cast matters: 300 becomes 64, where the cast alone would wrap it to 44.
    list->left_margin = (u8)(left > 64 ? 64 : left);
    list->right_margin = (u8)(right > 64 ? 64 : right);
}

void layout_list_set_insets(LayoutElement* list, u32 left, u32 right)
{
    if (!list) return;
    list->left_indent = (u8)(left > 16 ? 16 : left);
    list->right_indent = (u8)(right > 16 ? 16 : right);
}

void layout_list_set_gap(LayoutElement* list, u32 n)
{
    if (list) list->gap = (u8)(n > 16 ? 16 : n);
}

// ---- adders that make no window ----

LayoutElement* layout_add_vlist(LayoutElement* parent, u32 column, u32 flags, i32 id)
{
    return add_list(parent, column, flags, id, LAYOUT_VLIST);
}

LayoutElement* layout_add_hlist(LayoutElement* parent, u32 column, u32 flags, i32 id)
{
    return add_list(parent, column, flags, id, LAYOUT_HLIST);
}

LayoutElement* layout_add_column_row(LayoutElement* parent, LayoutColumnSet* set, u32 flags, i32 id)
{
    if (!parent || !set) return nullptr;
    // Checked before anything is created, so a refused row leaves no element behind.
    if (!column_set_in_scope(parent, set)) return refuse(L"Columns owner is not found in scope."), nullptr;
    LayoutElement* e = add_list(parent, 0, flags, id, LAYOUT_HLIST);
    // From here on the row's children must name a column between 1 and the set's count. The set is
    // borrowed; its vertical list frees it.
    if (e) e->columns = set;
    return e;
}

LayoutElement* layout_add_hgap(LayoutElement* p, i32 id, u32 n) { return add_gap(p, LAYOUT_HGAP, id, n, true); }
LayoutElement* layout_add_hgap_break(LayoutElement* p, i32 id, u32 n)
{
    return add_gap(p, LAYOUT_HGAP_BREAK, id, n, true);
}
LayoutElement* layout_add_hgap_wide(LayoutElement* p, i32 id, u32 n) { return add_gap(p, LAYOUT_HGAP_WIDE, id, n, true); }
LayoutElement* layout_add_vgap(LayoutElement* p, i32 id, u32 n) { return add_gap(p, LAYOUT_VGAP, id, n, false); }

LayoutElement* layout_add_hgap_size(LayoutElement* parent, i32 id, i32 size)
{
    // The size goes into width_spec, so the gap passed to add_gap, which lands in left_indent,
    // stays 0.
    LayoutElement* e = add_gap(parent, LAYOUT_HGAP_SIZE, id, 0, true);
    if (e) e->width_spec = layout_spec(size);
    return e;
}

LayoutElement* layout_add_vgap_size(LayoutElement* parent, i32 id, i32 size)
{
    LayoutElement* e = add_gap(parent, LAYOUT_VGAP_SIZE, id, 0, false);
    if (e) e->height_spec = layout_spec(size);
    return e;
}

// The counterpart of add_gap for rows with columns: it takes a column id and gives the element id
// 0. Column 0 still works in a horizontal list without columns.
static LayoutElement* add_gap_at(LayoutElement* parent, u32 column, u16 kind, u32 n)
{
    if (!parent) return nullptr;
    if (parent->kind != LAYOUT_HLIST) return refuse(L"Parent element is not horizontal list."), nullptr;
    LayoutElement* e = layout_add_leaf(parent, column, kind, 0, 0);
    if (e) e->left_indent = (u8)(n > 64 ? 64 : n);
    return e;
}

LayoutElement* layout_add_hgap_at(LayoutElement* p, u32 column, u32 n) { return add_gap_at(p, column, LAYOUT_HGAP_AT, n); }
LayoutElement* layout_add_hgap_wide_at(LayoutElement* p, u32 column, u32 n)
{
    return add_gap_at(p, column, LAYOUT_HGAP_WIDE_AT, n);
}

LayoutElement* layout_add_spring(LayoutElement* parent, u32 column)
{
    if (!parent) return nullptr;
    if (parent->kind != LAYOUT_HLIST) return refuse(L"Parent element is not horizontal list."), nullptr;
    if (parent->flags & LAYOUT_INLINE) return refuse(L"Parent element must not be inline list."), nullptr;
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_SPRING, 0, LAYOUT_STRETCH_H);
    // The 1 is stored directly, without layout_spec, so it does not carry the 0x40000000 mark of
    // an ordinary size.
    if (e) e->width_spec = e->height_spec = 1;
    return e;
}

LayoutElement* layout_add_row_span(LayoutElement* parent, u32 column, LayoutElement* target)
{
    if (!parent) return nullptr;
    if (parent->kind != LAYOUT_HLIST || (parent->flags & LAYOUT_INLINE))
        return refuse(L"Parent element is not single line."), nullptr;
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_ROW_SPAN, 0, 0);
    if (e) {
        e->width_spec = e->height_spec = 1;
        // A plain pointer that is not owned: element_free leaves the target alone, so the target
        // must stay alive as long as this element uses it.
        e->link = target;
    }
    return e;
}

LayoutElement* layout_add_placeholder(LayoutElement* parent, u32 column, u32 flags, i32 id, u32 type)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_BOX, id, flags);
    if (!e) return nullptr;
    // Types 1 to 6 map onto the default metrics in their stored order.
    static constexpr i8 metric_of_type[7] = {-1, 0, 2, 1, 3, 4, 5};
    // The range test comes before the lookup, so other types never index the table and take the
    // fixed height below. Types 2 and 3 are crossed: type 2 reads metric 2 and type 3 reads metric
    // 1.
    i8 m = type >= 1 && type <= 6 ? metric_of_type[type] : -1;
    e->height_spec = (i32)(m >= 0 ? e->context->default_metrics[m] : 0x80030007u);
    if (type >= 2 && type <= 4) {
        // There is no window to read styles from, so they are set by hand; layout_frame_size then
        // counts a frame for these types.
        e->style = e->cur_style = WINSTYLE_CLIENT_EDGE;
        e->ex_style = e->cur_ex_style = WINSTYLE_STATIC_EDGE;
    }
    return e;
}

LayoutElement* layout_add_box(LayoutElement* parent, u32 column, u32 flags, i32 id, i32 width, i32 height, u32 style)
{
    LayoutElement* e = layout_add_leaf(parent, column, LAYOUT_BOX, id, flags);
    if (!e) return nullptr;
    e->width_spec = layout_spec(width);
    e->height_spec = layout_spec(height);
    // Set without a window, so that the box is measured with the frame this style would have.
    e->style = e->cur_style = style;
    return e;
}

// ---- columns ----

static void mark_ends(LayoutColumnSet* s)
{
    // Recomputes both ends from the spans, so it must run after each change of a span. The first
    // is always column 1, the last is the highest column not covered by a span: spans 1, 1, 2, 0
    // make the third column last.
    for (int i = 0; i < s->count; i++) s->columns[i].first = s->columns[i].last = 0;
    s->columns[0].first = 1;
    for (int i = s->count - 1; i >= 0; i--)
        if (s->columns[i].span) {
            s->columns[i].last = 1;
            break;
        }
}

// Makes a set owned by the vertical list and freed with it. Each column starts with span 1, and
// the last gets no gap after it, so with three columns the gap occurs twice.
LayoutColumnSet* layout_add_columns(LayoutElement* vlist, i32 count, u32 gap)
{
    if (!vlist) return nullptr;
    if (vlist->kind != LAYOUT_VLIST) return refuse(L"Columns owner is not vertical list."), nullptr;
    if (count < 1 || count > LAYOUT_MAX_COLUMNS) return refuse(L"Number of columns must be 1 to 8."), nullptr;
    LayoutColumnSet* s = (LayoutColumnSet*)mem_alloc_zero(sizeof(LayoutColumnSet));
    if (!s) return nullptr;
    s->count = count;
    for (int i = 0; i < count; i++) {
        s->columns[i].span = 1;
        s->columns[i].gap_after = (u8)(i + 1 < count ? gap : 0);
    }
    mark_ends(s);
    s->prev = vlist->last_set;
    if (vlist->last_set) vlist->last_set->next = s;
    else vlist->first_set = s;
    vlist->last_set = s;
    return s;
}

void layout_column_set_flags(LayoutColumnSet* set, i32 n, i32 flags)
{
    // Columns count from 1 here and in the two functions like it; a number out of range is ignored
    // silently.
    if (set && n >= 1 && n <= set->count) set->columns[n - 1].flags = flags;
}

void layout_column_set_width(LayoutColumnSet* set, i32 n, i32 width, i32 frame_style)
{
    if (!set || n < 1 || n > set->count) return;
    set->columns[n - 1].width_spec = layout_spec(width);
    set->columns[n - 1].frame_style = frame_style;
}

// Makes a variant of a set for rows that need other spans. Flags and gaps are copied as they are
// now, so later changes to the base do not follow. Spans restart at 1, and width and frame style
// stay 0, with base pointing to the set that has them.
LayoutColumnSet* layout_column_set_derive(LayoutColumnSet* set)
{
    if (!set) return nullptr;
    LayoutColumnSet* d = (LayoutColumnSet*)mem_alloc_zero(sizeof(LayoutColumnSet));
    if (!d) return nullptr;
    d->base = set;
    d->count = set->count;
    for (int i = 0; i < set->count; i++) {
        d->columns[i].flags = set->columns[i].flags;
        d->columns[i].gap_after = set->columns[i].gap_after;
        d->columns[i].span = 1;
    }
    mark_ends(d);
    // Linked into the base's list of derived sets, through which column_set_list_free reaches it.
    d->prev = set->last_derived;
    if (set->last_derived) set->last_derived->next = d;
    else set->first_derived = d;
    set->last_derived = d;
    return d;
}

void layout_column_set_span(LayoutColumnSet* set, i32 n, i32 m)
{
    // The span must end within the set: with 4 columns, n = 3 and m = 2 end at 4 and pass, while m
    // = 3 would end at 5 and is ignored.
    if (!set || n < 1 || n > set->count || m <= 0 || n + m - 1 > set->count) return;
    set->columns[n - 1].span = (u8)m;
    // Covered columns get span 0. For n = 3, m = 2 the loop touches only index 3, the fourth
    // column.
    for (int i = n; i < n + m - 1; i++) set->columns[i].span = 0;
    mark_ends(set);
}

// ---- element accessors ----

LayoutContext* layout_element_context(const LayoutElement* e) { return e ? e->context : nullptr; }
UiContext* layout_element_ui_context(const LayoutElement* e)
{
    // Taken from the layout's window, not the element's, so it also works for elements that have
    // no window.
    return e ? win_ui_context(e->context->window) : nullptr;
}
HWND layout_element_window(const LayoutElement* e) { return e ? e->window : nullptr; }
i32 layout_element_id(const LayoutElement* e) { return e ? e->id : 0; }
void* layout_element_data(const LayoutElement* e) { return e ? e->user_data : nullptr; }
void layout_element_set_data(LayoutElement* e, void* data)
{
    if (e) e->user_data = data;
}
void layout_element_set_visible(LayoutElement* e, bool visible)
{
    if (e) e->visible = visible ? 1 : 0;
}
void layout_element_set_flags(LayoutElement* e, u32 set, u32 clear)
{
    // A bit named in both set and clear ends up set, because clearing comes first.
    if (e) e->flags = set | (e->flags & ~clear);
}

u32 layout_element_set_style(LayoutElement* e, u32 set, u32 clear)
{
    if (!e || !e->window) return 0;
    // The record takes what win_modify_style returns, for the base and the current style alike. An
    // element without a window is left unchanged and gives 0.
    e->style = e->cur_style = win_modify_style(e->window, set, clear);
    return e->style;
}

u32 layout_element_set_ex_style(LayoutElement* e, u32 set, u32 clear)
{
    if (!e || !e->window) return 0;
    e->ex_style = e->cur_ex_style = win_modify_ex_style(e->window, set, clear);
    return e->ex_style;
}

i32 layout_element_frame_width(const LayoutElement* e, const UiContext* ui)
{
    if (!e) return 0;
    i32 w, h;
    layout_frame_size(e->cur_style, e->cur_ex_style, ui, &w, &h);
    return w;
}

i32 layout_element_frame_height(const LayoutElement* e, const UiContext* ui)
{
    if (!e) return 0;
    i32 w, h;
    layout_frame_size(e->cur_style, e->cur_ex_style, ui, &w, &h);
    return h;
}

// A mode of 0 or a null pointer skips that measure and leaves the caller's variable untouched.
// With LAYOUT_LIMIT_FRAME the frame is taken off: a width of 100 with a frame of 4 gives 96. The
// result is not held at 0.
void layout_element_size(const LayoutElement* e, u32 width_mode, i32* width, u32 height_mode, i32* height)
{
    if (!e) return;
    UiContext* ui = layout_element_ui_context(e);
    if (width_mode && width)
        *width = e->width - ((width_mode & LAYOUT_LIMIT_FRAME) ? layout_element_frame_width(e, ui) : 0);
    if (height_mode && height)
        *height = e->height - ((height_mode & LAYOUT_LIMIT_FRAME) ? layout_element_frame_height(e, ui) : 0);
}

// Mode 0 leaves the stored limit as it was, so it cannot remove one. The value is kept unscaled
// with the low four bits of its mode; layout_limit converts it on use, so the same limit serves
// another DPI factor.
void layout_element_set_min_size(LayoutElement* e, u32 width_mode, i32 width, u32 height_mode, i32 height)
{
    if (!e) return;
    if (width_mode) e->min_w_limit = width, e->limit_modes[LAYOUT_LIM_MIN_W] = (u8)(width_mode & 0xf);
    if (height_mode) e->min_h_limit = height, e->limit_modes[LAYOUT_LIM_MIN_H] = (u8)(height_mode & 0xf);
}

void layout_element_set_max_size(LayoutElement* e, u32 width_mode, i32 width, u32 height_mode, i32 height)
{
    if (!e) return;
    if (width_mode) e->max_w_limit = width, e->limit_modes[LAYOUT_LIM_MAX_W] = (u8)(width_mode & 0xf);
    if (height_mode) e->max_h_limit = height, e->limit_modes[LAYOUT_LIM_MAX_H] = (u8)(height_mode & 0xf);
}

void layout_element_set_pref_size(LayoutElement* e, u32 width_mode, float width, u32 height_mode, float height)
{
    if (!e) return;
    if (width_mode) e->pref_w_limit = width, e->limit_modes[LAYOUT_LIM_PREF_W] = (u8)(width_mode & 0xf);
    if (height_mode) e->pref_h_limit = height, e->limit_modes[LAYOUT_LIM_PREF_H] = (u8)(height_mode & 0xf);
}

void layout_element_set_pref(LayoutElement* e, i32 width, i32 height)
{
    if (!e) return;
    // A negative value means "leave as is", while 0 is stored. The fields hold 16 bits, so sizes
    // must stay within 32767.
    if (width >= 0) e->pref_w = (i16)width;
    if (height >= 0) e->pref_h = (i16)height;
}

void layout_element_set_allowance(LayoutElement* e, i32 width, i32 height)
{
    if (!e) return;
    if (width >= 0) e->allowance_w = (i16)width;
    if (height >= 0) e->allowance_h = (i16)height;
}

void layout_element_set_min(LayoutElement* e, const UiContext* ui, i32 width, i32 height)
{
    if (!e) return;
    // The stored minimum never starts below the element's own limit, which is resolved for this ui
    // first.
    if (width >= 0) e->min_w = (i16)layout_raise_min(e, LAYOUT_LIM_MIN_W, width, ui);
    if (height >= 0) e->min_h = (i16)layout_raise_min(e, LAYOUT_LIM_MIN_H, height, ui);
}

// Mode 0 means no limit was set and the value passes. Otherwise the larger one wins: 60 against a
// limit of 50 scaled by 1.5 gives 75.
i32 layout_raise_min(const LayoutElement* e, int which, i32 value, const UiContext* ui)
{
    if (!e->limit_modes[which]) return value;
    i32 lim = layout_limit(e, which, ui);
    return value > lim ? value : lim;
}

// The window in the slot becomes an element window: its record's user data
// points at the element, it is emptied in place and taken into the layout's
// window.
static void prepare_slot_window(LayoutElement* e, HWND window)
{
    win_set_user_data(window, e);
    // SWP_NOSIZE is absent on purpose of the call's effect: the zero width and height apply, while
    // the zero position is ignored.
    SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    win_set_parent(window, e->context->window);
}

// Puts another window slot behind the element and returns the previous slot, whose window is
// neither destroyed nor hidden here and is the caller's to deal with. Null also comes back for an
// element of another kind or one that had no slot.
HWND* layout_element_replace_window(LayoutElement* e, HWND* window_slot)
{
    if (!e || e->kind != LAYOUT_WINDOW) return nullptr;
    HWND* old = (HWND*)e->slot;
    e->slot = window_slot;
    if (!window_slot) {
        e->window = nullptr;
        return old;
    }
    if (*window_slot) {
        prepare_slot_window(e, *window_slot);
        e->window = *window_slot;
        e->style = e->cur_style = win_style(e->window);
        e->ex_style = e->cur_ex_style = win_ex_style(e->window);
    }
    return old;
}

// Takes an existing window into the layout. The slot's address is kept, not just its window, so
// the variable must outlive the element or be replaced first. Column 0 is checked, so a row with
// columns refuses it.
LayoutElement* layout_add_window(LayoutElement* parent, u32 flags, i32 id, ControlCallback callback,
                                 HWND* window_slot)
{
    if (!parent || !window_slot || !layout_check_column(parent, 0)) return nullptr;
    LayoutElement* e = layout_element_new(parent->context, parent, LAYOUT_WINDOW, id, flags);
    if (!e) return nullptr;
    e->link = reinterpret_cast<void*>(callback);
    e->slot = window_slot;
    if (*window_slot) prepare_slot_window(e, *window_slot);
    // An empty slot gives a null window, for which the attach step unlinks and frees the new
    // element, so the caller gets null.
    return layout_element_attach_window(e, *window_slot) ? nullptr : e;
}
