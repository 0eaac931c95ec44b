// The layout engine: a tree of elements owned by one context per window,
// built by the adders right after the window is created (each adder makes
// one element and, for controls, the control window), then measured and
// arranged for the window's size and DPI, the windows moved into their cells
// in deferred batches. User-interface thread only.
//
// Sizes handed to the adders are size requests resolved again at each
// pass (skin_size): 0 none, bit 31 a skin metric identifier, bit 30 scaled
// pixels, otherwise plain pixels. The adders turn a positive value v into
// v | 0x40000000.
#pragma once

struct UiContext;

#include "foundation/base.h"
#include "toolkit/control.h"
#include "toolkit/wininfo.h"

#include <windows.h>
struct LayoutContext;
struct LayoutElement;
struct RadioGroup;

// Element kinds.
#define LAYOUT_VLIST 1
#define LAYOUT_HLIST 2
#define LAYOUT_WINDOW 3
#define LAYOUT_HGAP 4
#define LAYOUT_VGAP 5
#define LAYOUT_HGAP_SIZE 6
#define LAYOUT_VGAP_SIZE 7
#define LAYOUT_HGAP_BREAK 8
#define LAYOUT_HGAP_WIDE 9
#define LAYOUT_HGAP_AT 10
#define LAYOUT_HGAP_WIDE_AT 11
#define LAYOUT_SEPARATOR_H 12
#define LAYOUT_SEPARATOR_V 13
#define LAYOUT_SPLITTER_V 16
#define LAYOUT_SPLITTER_H 17
#define LAYOUT_SIZE_GRIP 18
#define LAYOUT_SPRING 19
#define LAYOUT_BOX 20
#define LAYOUT_ROW_SPAN 21
#define LAYOUT_LABEL 22
#define LAYOUT_LABEL_WRAPPED 23
#define LAYOUT_LABEL_TEXT 24
#define LAYOUT_BUTTON 26
#define LAYOUT_TOGGLE 27
#define LAYOUT_CHECK 28
#define LAYOUT_RADIO 29
#define LAYOUT_RADIO_IMAGE 30
#define LAYOUT_CHECK_ALT 31
#define LAYOUT_EDIT 32
#define LAYOUT_LIST 33
#define LAYOUT_DROP 34
#define LAYOUT_SLIDER 35
#define LAYOUT_TRACK 36
#define LAYOUT_VALUE_BAR 37
#define LAYOUT_NUMBER 38
#define LAYOUT_KEY_CAPTURE 39
#define LAYOUT_CUSTOM 41

// Element flags (an adder stores its flags argument as given).
#define LAYOUT_STRETCH_H 0x1u
#define LAYOUT_STRETCH_V 0x10u
#define LAYOUT_ALIGN_CENTER 0x100u
#define LAYOUT_ALIGN_RIGHT 0x200u
#define LAYOUT_ALIGN_TOP 0x1000u
#define LAYOUT_ALIGN_BOTTOM 0x2000u
#define LAYOUT_FILL_WIDTH 0x10000u
#define LAYOUT_FILL_HEIGHT 0x20000u
#define LAYOUT_INLINE 0x40000u
#define LAYOUT_HIDDEN 0x100000u
#define LAYOUT_TABSTOP 0x80000000u
#define LAYOUT_STRETCH_MASK_H 0xFu
#define LAYOUT_STRETCH_MASK_V 0xF0u
#define LAYOUT_ALIGN_MASK_H 0xF00u
#define LAYOUT_ALIGN_MASK_V 0xF000u

// Pass flags.
#define LAYOUT_PASS_CREATION 0x1u      // visibility from LAYOUT_HIDDEN, not the visible byte
#define LAYOUT_PASS_ROOT_REC_W 0x10u   // root width = recorded minimum x scale / 256
#define LAYOUT_PASS_ROOT_REC_H 0x20u
#define LAYOUT_PASS_ROOT_PREF_W 0x40u  // root width = max(minimum, preferred)
#define LAYOUT_PASS_ROOT_PREF_H 0x80u
#define LAYOUT_PASS_RERUN 0x40000000u
#define LAYOUT_PASS_RECORD 0x80000000u

// Move pass modes.
#define LAYOUT_MOVE_PLACE 0
#define LAYOUT_MOVE_SHOW 0x100
#define LAYOUT_MOVE_HIDE 0x200

// Size limit mode bits.
#define LAYOUT_LIMIT_FRAME 0x2 // add the frame thickness of the element's style
#define LAYOUT_LIMIT_EXACT 0x4 // exact pixels, not scaled by the DPI factor

#define LAYOUT_MAX_COLUMNS 8
#define LAYOUT_CALLBACK_COUNT 15

// The default callback slots.
enum LayoutCallbackSlot {
    LAYOUT_CB_BUTTON = 0,
    LAYOUT_CB_BUTTON_TOOL = 1,
    LAYOUT_CB_TOGGLE = 2,
    LAYOUT_CB_CHECK = 3,
    LAYOUT_CB_RADIO = 4,
    LAYOUT_CB_CHECK_ALT = 5,
    LAYOUT_CB_EDIT = 6,
    LAYOUT_CB_LIST = 7,
    LAYOUT_CB_DROP = 8,
    LAYOUT_CB_SLIDER = 9,
    LAYOUT_CB_TRACK = 10,
    LAYOUT_CB_VALUE_BAR = 11,
    LAYOUT_CB_NUMBER = 12,
    LAYOUT_CB_KEY_CAPTURE = 13,
};

struct LayoutCallbackTable {
    ControlCallback slots[LAYOUT_CALLBACK_COUNT];
};

// The lParam of UIM_MEASURE: a control that sizes itself writes its natural
// size and sets the allowance flags; 0 leaves the element's requested size.
struct MeasureRequest {
    UiContext* context;
    i32 width, height;
    i32 width_allowance, height_allowance;
};

struct LayoutColumn {
    i32 flags;       // stretch and alignment bits as in the element flags
    i32 frame_style; // window style whose frame is added to the requested width
    i32 width_spec;
    i32 resolved_width, min_width;
    i32 row_sum;
    i32 x, width;
    i16 allowance, row_allowance;
    u8 gap_after; // spacing units to the next column
    u8 span;      // columns covered; 0 for a covered column
    u8 first, last;
};

struct LayoutColumnSet {
    LayoutColumnSet* next;
    LayoutColumnSet* prev;
    LayoutColumnSet* first_derived;
    LayoutColumnSet* last_derived;
    LayoutColumnSet* base;
    i32 count;
    i32 allowance_total;
    i32 total_width;
    LayoutColumn columns[LAYOUT_MAX_COLUMNS];
};

struct LayoutContext {
    HWND window;
    LayoutElement* root;
    void* owner_data;
    UiContext* measuring_context; // 96 DPI, made by layout_create, freed by layout_run
    LayoutCallbackTable callbacks;
    i32 allowance_w, allowance_h;
    i32 recorded_min_w, recorded_min_h; // outer window size at 100 %
    i32 base_min_w, base_min_h;
    i32 min_w, min_h, pref_w, pref_h, width, height;
    i32 deferred;
    // Default size metrics: button (and toggle, placeholder type 1), drop-down,
    // edit and key capture, slider and number box, track, value bar.
    u32 default_metrics[6];
};

struct LayoutElement {
    LayoutElement* next;
    LayoutElement* prev;
    LayoutElement* first_child;
    LayoutElement* last_child;
    LayoutElement* parent;
    LayoutContext* context;
    LayoutColumnSet* first_set; // owned by a vertical list
    LayoutColumnSet* last_set;
    LayoutColumnSet* columns;   // of a column row
    LayoutElement* run_next;
    LayoutElement* run_prev;
    HWND window;
    void* user_data;
    u16 kind;
    u16 column;
    i32 id;
    u32 flags;
    i32 width_spec, height_spec;
    u32 inset_part;
    u32 style, ex_style;
    u32 cur_style, cur_ex_style;
    i32 min_w_limit, min_h_limit, max_w_limit, max_h_limit;
    float pref_w_limit, pref_h_limit;
    i16 natural_w, natural_h;
    i16 min_w, min_h, pref_w, pref_h;
    i16 rec_min_w, rec_min_h, allowance_w, allowance_h;
    i16 x, y, width, height;
    i16 drag_start_size;
    u8 gap;
    u8 left_margin, right_margin;
    u8 left_indent, right_indent; // gap elements: the count in left_indent
    u8 limit_modes[6]; // min w, min h, max w, max h, pref w, pref h
    u8 visible;
    u8 direction; // splitters: 1 when the splitter lies before (above or left of) its target
    void* link; // row span: its target; splitter: the element it resizes; windows: the owner's callback
    union {
        // Window elements: the window variable, or a container's nested
        // layout; splitters: the float preferred size.
        void* slot;
        // Tab elements: minimum, recorded minimum, allowance and base minimum,
        // each width then height (LAYOUT_TAB_*).
        i16 tab_sizes[8];
    };
};

#define LAYOUT_TAB_MIN_W 0
#define LAYOUT_TAB_REC_W 2
#define LAYOUT_TAB_ALLOWANCE_W 4
#define LAYOUT_TAB_BASE_W 6

// ---- context ----

LayoutContext* layout_context_new(HWND window, void* owner_data);
LayoutContext* layout_create_plain(HWND window, void* owner_data);
// With the 96-DPI measuring context and deferred moves; null for a null window.
LayoutContext* layout_create(HWND window, void* owner_data);
void layout_destroy(LayoutContext* context);
void layout_set_callbacks(LayoutContext* context, const LayoutCallbackTable* table);
// Six values in the order of default_metrics; 0 keeps the built-in one.
void layout_set_default_heights(LayoutContext* context, const u32* values);
void layout_set_deferred(LayoutContext* context, i32 value);
void layout_fit_window(LayoutContext* context);
void layout_fit_window_axes(LayoutContext* context, bool width, bool height);
void layout_get_min_size(const LayoutContext* context, i32* width, i32* height);
void layout_get_pref_size(const LayoutContext* context, i32* width, i32* height);
void layout_get_size(const LayoutContext* context, i32* width, i32* height);
void layout_get_base_min_size(const LayoutContext* context, i32* width, i32* height);
void layout_get_min_outer_size(const LayoutContext* context, i32* width, i32* height);
void layout_get_allowance(const LayoutContext* context, i32* width, i32* height);

// ---- tree ----

LayoutElement* layout_root(LayoutContext* context);
LayoutElement* layout_root_hlist(LayoutContext* context);
LayoutElement* layout_element_new(LayoutContext* context, LayoutElement* parent, u16 kind, i32 id, u32 flags);
// 0 with a window, -1 (element unlinked and freed) without.
int layout_element_attach_window(LayoutElement* element, HWND window);
void layout_element_unlink(LayoutElement* element);
void layout_element_link_before(LayoutElement* parent, LayoutElement* sibling, LayoutElement* element);
LayoutElement* layout_find_by_id(LayoutElement* list, i32 id);
void layout_set_visible_by_id(LayoutContext* context, i32 id, bool visible);

void layout_list_set_margins(LayoutElement* list, u32 left, u32 right);
void layout_list_set_insets(LayoutElement* list, u32 left, u32 right);
void layout_list_set_gap(LayoutElement* list, u32 n);

// ---- adders that make no window ----

LayoutElement* layout_add_vlist(LayoutElement* parent, u32 column, u32 flags, i32 id);
LayoutElement* layout_add_hlist(LayoutElement* parent, u32 column, u32 flags, i32 id);
LayoutElement* layout_add_column_row(LayoutElement* parent, LayoutColumnSet* set, u32 flags, i32 id);
LayoutElement* layout_add_hgap(LayoutElement* parent, i32 id, u32 n);
LayoutElement* layout_add_hgap_break(LayoutElement* parent, i32 id, u32 n);
LayoutElement* layout_add_hgap_wide(LayoutElement* parent, i32 id, u32 n);
LayoutElement* layout_add_vgap(LayoutElement* parent, i32 id, u32 n);
LayoutElement* layout_add_hgap_size(LayoutElement* parent, i32 id, i32 size);
LayoutElement* layout_add_vgap_size(LayoutElement* parent, i32 id, i32 size);
LayoutElement* layout_add_hgap_at(LayoutElement* parent, u32 column, u32 n);
LayoutElement* layout_add_hgap_wide_at(LayoutElement* parent, u32 column, u32 n);
LayoutElement* layout_add_spring(LayoutElement* parent, u32 column);
LayoutElement* layout_add_row_span(LayoutElement* parent, u32 column, LayoutElement* target);
// type: 1 button, 2 edit, 3 drop-down, 4 slider, 5 track, 6 value bar.
LayoutElement* layout_add_placeholder(LayoutElement* parent, u32 column, u32 flags, i32 id, u32 type);
LayoutElement* layout_add_box(LayoutElement* parent, u32 column, u32 flags, i32 id, i32 width, i32 height,
                              u32 style);

// ---- adders of windows ----

LayoutElement* layout_add_custom(LayoutElement* parent, u32 column, u32 flags, i32 id, WindowHandler handler,
                                 u32 style, i32 width, i32 height);
LayoutElement* layout_add_window(LayoutElement* parent, u32 flags, i32 id, ControlCallback callback,
                                 HWND* window_slot);
LayoutElement* layout_add_child_window(LayoutElement* parent, u32 flags, i32 id, WindowHandler handler, u32 style);
LayoutElement* layout_add_separator_h(LayoutElement* parent, i32 id);
LayoutElement* layout_add_separator_v(LayoutElement* parent, i32 id);
LayoutElement* layout_add_size_grip(LayoutElement* parent, i32 id);
LayoutElement* layout_add_label(LayoutElement* parent, u32 column, u32 flags, i32 id);
LayoutElement* layout_add_label_wrapped(LayoutElement* parent, u32 column, u32 flags, i32 id);
LayoutElement* layout_add_label_text(LayoutElement* parent, u32 column, u32 flags, i32 id, const wchar_t* text,
                                     u32 format);
LayoutElement* layout_add_button_ex(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, u32 command, const void* image);
LayoutElement* layout_add_button(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, u32 command, const void* image);
LayoutElement* layout_add_button_alt(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                     u32 style, u32 options, i32 width, i32 height, u32 command, const void* image);
LayoutElement* layout_add_button_alt2(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height, u32 command, const void* image);
LayoutElement* layout_add_image_button_full(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                            ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                            u32 command, u32 image_part, u32 part_variant);
LayoutElement* layout_add_image_button_ex(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                          ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                          u32 command, u32 image_part, u32 part_variant);
LayoutElement* layout_add_image_button(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                       ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                       u32 command);
LayoutElement* layout_add_image_button_alt(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                           ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                           u32 command, u32 image_part, u32 part_variant);
LayoutElement* layout_add_image_button_alt2(LayoutElement* parent, u32 column, u32 flags, i32 id,
                                            ControlCallback callback, u32 style, u32 options, i32 width, i32 height,
                                            u32 command, u32 image_part, u32 part_variant);
LayoutElement* layout_add_toggle(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const void* image);
LayoutElement* layout_add_toggle_ex(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, u32 image_part, u32 part_variant);
// Check boxes (the second style adds CHECK_ALT_STYLE) and radio buttons; the
// group is the caller's and outlives the buttons.
LayoutElement* layout_add_check(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options);
LayoutElement* layout_add_check_alt(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options);
LayoutElement* layout_add_radio(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options, RadioGroup* group, i32 value);
LayoutElement* layout_add_radio_image(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height, u32 image_part, u32 image_piece,
                                      RadioGroup* group, i32 value);
// The list, the drop-down and the key capture; a height of 0 gives the
// drop-down and the key capture the context's drop-down and edit metrics.
LayoutElement* layout_add_list(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height);
LayoutElement* layout_add_drop(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height);
LayoutElement* layout_add_key_capture(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                      u32 style, u32 options, i32 width, i32 height);

// The edit and the value controls (the height defaults to the kind's
// metric; a slider's scale value is its maximum; a value bar runs from 0 to
// the maximum and starts at the value).
LayoutElement* layout_add_edit(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                               u32 style, u32 options, i32 width, i32 height);
LayoutElement* layout_add_slider(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const wchar_t* format, i32 minimum,
                                 i32 maximum);
LayoutElement* layout_add_track(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                u32 style, u32 options, i32 width, i32 height, const wchar_t* format, i32 minimum,
                                i32 default_value, i32 maximum);
LayoutElement* layout_add_value_bar(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                    u32 style, u32 options, i32 width, i32 height, i32 maximum, i32 value);
LayoutElement* layout_add_number(LayoutElement* parent, u32 column, u32 flags, i32 id, ControlCallback callback,
                                 u32 style, u32 options, i32 width, i32 height, const wchar_t* format, double minimum,
                                 double maximum, i32 decimals);

// ---- nested layouts, containers, tab pages and splitters ----

// The standard answer of a window that holds a nested layout to the outer
// passes' messages 1284 to 1290 (a null nested layout: the element's slot).
LRESULT layout_embedded_message(LayoutElement* element, LayoutContext* nested, HWND window, UINT message, WPARAM wp,
                                LPARAM lp);
void layout_nested_measure(LayoutElement* element, LayoutContext* nested, u32 pass, UiContext* ui);
// One axis of the nested root, kept in the context (recorded minimum and
// allowance with recording, base minimum with creation visibility).
void layout_nested_measure_h(LayoutContext* nested, u32 pass, UiContext* ui);
void layout_nested_measure_v(LayoutContext* nested, u32 pass, UiContext* ui);
// The element's sizes from a nested measure, plus the frame of its style.
void layout_embed_size_h(LayoutElement* element, i32 recorded, i32 allowance, i32 minimum, i32 preferred,
                         i32 base_minimum, u32 pass, UiContext* ui);
void layout_embed_size_v(LayoutElement* element, i32 recorded, i32 allowance, i32 minimum, i32 preferred, u32 pass,
                         UiContext* ui);
// The nested root at 0 with that width (height), arranged on that axis.
void layout_fit_width(LayoutContext* nested, i32 width, u32 pass, UiContext* ui);
void layout_fit_height(LayoutContext* nested, i32 height, u32 pass, UiContext* ui);

// A framework child window whose content the callback builds on
// UIM_LAYOUT_CREATE (a null answer fails the container) and is told of on
// UIM_LAYOUT_DESTROY; null when refused or not created.
LayoutElement* layout_add_container(LayoutElement* parent, u32 flags, i32 id, WindowHandler callback, u32 style);
LRESULT layout_container_handler(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// A scrolled view's handler forwards WM_SIZE, WM_VSCROLL and 1284 to 1289
// here; the nested layout's window is the content, a child of the view.
LRESULT layout_container_proc(LayoutElement* element, LayoutContext* nested, HWND view, UINT message, WPARAM wp,
                              LPARAM lp);
// A tab control whose pages carry their LayoutContext as page value; the
// callback gets the control's other notifications.
LayoutElement* layout_add_tabs(LayoutElement* parent, u32 flags, i32 id, WindowHandler callback, u32 style,
                               u32 options);
i64 tab_container_proc(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// Splitters that drag the target's preferred height (width); the float gets
// the new preferred size in 96-DPI pixels.
LayoutElement* layout_add_splitter_v(LayoutElement* list, i32 id, LayoutElement* target, float* size_slot);
LayoutElement* layout_add_splitter_h(LayoutElement* list, i32 id, LayoutElement* target, float* size_slot);
i64 layout_splitter_v_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
i64 layout_splitter_h_callback(HWND control, i32 id, UINT code, WPARAM wp, LPARAM lp, UiContext* ui, void* data);

// ---- columns ----

LayoutColumnSet* layout_add_columns(LayoutElement* vlist, i32 count, u32 gap);
void layout_column_set_flags(LayoutColumnSet* set, i32 n, i32 flags);
void layout_column_set_width(LayoutColumnSet* set, i32 n, i32 width, i32 frame_style);
LayoutColumnSet* layout_column_set_derive(LayoutColumnSet* set);
void layout_column_set_span(LayoutColumnSet* set, i32 n, i32 m);

// ---- element accessors (null elements answer 0 or null) ----

LayoutContext* layout_element_context(const LayoutElement* element);
UiContext* layout_element_ui_context(const LayoutElement* element);
HWND layout_element_window(const LayoutElement* element);
i32 layout_element_id(const LayoutElement* element);
void* layout_element_data(const LayoutElement* element);
void layout_element_set_data(LayoutElement* element, void* data);
void layout_element_set_visible(LayoutElement* element, bool visible);
void layout_element_set_flags(LayoutElement* element, u32 set, u32 clear);
u32 layout_element_set_style(LayoutElement* element, u32 set, u32 clear);
u32 layout_element_set_ex_style(LayoutElement* element, u32 set, u32 clear);
i32 layout_element_frame_width(const LayoutElement* element, const UiContext* ui);
i32 layout_element_frame_height(const LayoutElement* element, const UiContext* ui);
void layout_element_size(const LayoutElement* element, u32 width_mode, i32* width, u32 height_mode, i32* height);
void layout_element_set_min_size(LayoutElement* element, u32 width_mode, i32 width, u32 height_mode, i32 height);
void layout_element_set_max_size(LayoutElement* element, u32 width_mode, i32 width, u32 height_mode, i32 height);
void layout_element_set_pref_size(LayoutElement* element, u32 width_mode, float width, u32 height_mode,
                                  float height);
void layout_element_set_pref(LayoutElement* element, i32 width, i32 height);
void layout_element_set_allowance(LayoutElement* element, i32 width, i32 height);
void layout_element_set_min(LayoutElement* element, const UiContext* ui, i32 width, i32 height);
HWND* layout_element_replace_window(LayoutElement* element, HWND* window_slot);

// ---- passes ----

void layout_run(LayoutContext* context);
void layout_rerun(LayoutContext* context);
void layout_resize(LayoutContext* context, i32 width, i32 height);
void layout_arrange_size(LayoutContext* context, i32 width, i32 height, u32 mode);
void layout_arrange(LayoutContext* context, i32 width, i32 height, u32 pass, UiContext* ui);
void layout_measure(LayoutContext* context, LayoutElement* element, u32 pass, UiContext* ui);
void layout_move_windows(LayoutContext* context, u32 mode);
struct LayoutSums {
    i32 rec_min_h, allowance_h;
};
void layout_sum_fixed(const LayoutElement* element, LayoutSums* sums);
void layout_context_sum_fixed(const LayoutContext* context, LayoutSums* sums);

// Outer minus client size of a window of the style pair (framework bits).
void layout_frame_size(u32 style, u32 ex_style, const UiContext* ui, i32* width, i32* height);
