// The tool behaviour table: a press, a hover or a drag in a view is turned
// into a behaviour kind 0..77 from the current tool's kind maps, the button
// and the modifier keys; the kind indexes 78 constant ToolBehaviour records
// whose slots prepare the pointer state, choose the cursor and overlay, and
// run the drag. Also the pointer state handed to the slots, the refusal rules
// and the start and end of a behaviour drag. User-interface thread.
#pragma once

#include <windows.h>

#include "foundation/base.h"

struct Canvas;
struct ToolRecord;
struct ViewRecord;
struct ToolBehaviour;

#define BEHAVIOUR_COUNT 78u

enum : u32 {
    BK_NONE = 0, BK_ZOOM_MAIN, BK_ZOOM_ALT, BK_ZOOM_IN, BK_ZOOM_OUT, BK_ROTATE, BK_HAND, BK_VIEW_HOME,
    BK_ROTATE_RESET, BK_DROPPER_SEL, BK_DROPPER, BK_DROPPER_DOT, BK_MARQUEE, BK_MARQUEE_OP1, BK_MARQUEE_OP2,
    BK_MARQUEE_OP3, BK_LASSO, BK_LASSO_OP1, BK_LASSO_OP2, BK_LASSO_OP3, BK_LASSO_RIGHT, BK_LASSO_REGION,
    BK_WAND, BK_WAND_OP, BK_WAND_OP2, BK_MOVE_LAYER, BK_MOVE_LAYER_CTRL, BK_MOVE_SELECTION, BK_MOVE_FLOAT,
    BK_CUT_MOVE, BK_PICK_MOVE, BK_PICK_CUT_MOVE, BK_TRANSFORM, BK_TRANSFORM_RIGHT, BK_CANVAS_RULER_EDIT,
    BK_CANVAS_RULER_MENU, BK_PERS_RULER_EDIT, BK_PERS_RULER_MENU, BK_PERS_GRID_EDIT, BK_PERS_GRID_MENU,
    BK_SYMM_RULER_EDIT, BK_SYMM_RULER_MENU, BK_NEW_SHAPE, BK_TEXT_EDIT, BK_TEXT_NEW, BK_TEXT_NEW_FRAME,
    BK_RESERVED_46, BK_BRUSH_SIZE, BK_STROKE_SELPEN, BK_STROKE_SELERS, BK_STROKE_BRUSH, BK_STROKE_ERASER,
    BK_STROKE_DOTPEN, BK_STROKE_INKPEN, BK_LINE_SELPEN, BK_LINE_SELERS, BK_LINE_BRUSH, BK_LINE_ERASER,
    BK_LINE_DOTPEN, BK_LINE_INKPEN, BK_LASSO_FILL, BK_BUCKET, BK_GRADATION, BK_PATH_EDIT, BK_SHAPE_COLOUR,
    BK_STROKE_INKERS, BK_INK_PRESSURE, BK_INK_WEIGHT, BK_INK_CURVE, BK_RESERVED_69, BK_SHAPE_CHANGE,
    BK_PATH_CURVE, BK_PATH_BEVEL, BK_PICK_WEIGHT, BK_PICK_SHAPE, BK_PICK_BEVEL, BK_PATH_SECONDARY,
    BK_CURVE_UNDO
};

// ToolBehaviour::flags
#define BF_SCRATCH_PAD 0x1u     // allowed on the scratch pad
#define BF_SHOW_SELECTION 0x2u  // a press first shows a hidden selection
#define BF_GRACE 0x10u          // modifiers ignored under the grace flag after such a drag
#define BF_KEEP_CARET 0x20u     // a press keeps the text caret blinking
#define BF_NOT_INVISIBLE 0x100u // refused on an invisible current layer
#define BF_NOT_MULTIPLE 0x200u  // refused with two or more selected layers

// Button codes of the resolution.
#define BUTTON_LEFT 1u
#define BUTTON_RIGHT 2u
#define BUTTON_MIDDLE 16u

// Modifier position bits (and the Space bit of the modifier word).
#define MODPOS_SHIFT 1u
#define MODPOS_CTRL 2u
#define MODPOS_ALT 4u
#define MODPOS_SPACE 8u

// ToolPointerState::hit_source
enum : u32 {
    HIT_NONE = 0, HIT_TEXT_FRAME = 2, HIT_PATH = 3, HIT_CANVAS_RULER = 4, HIT_PERS_RULER = 5, HIT_PERS_GRID = 6,
    HIT_SYMM_RULER = 7, HIT_GRADIENT = 8, HIT_FRAME = 9, HIT_MESH = 10
};

#define HIT_DISTANCE_NONE 2147483647.0

// The pointer state the slots work on; the view keeps one and the hover
// session's copy.
struct ToolPointerState {
    u32 tool_type;
    u32 kind;
    u32 modifier_position; // Shift bit 0, Ctrl bit 1, Alt bit 2
    u32 overlay_flags;
    u32 hit_flags; // hit request flags
    double pointer_pos[2]; // view space
    double cursor_pos[2];  // smoothed canvas space
    double ui_scale;
    double view_factor; // canvas pixels per view pixel
    double hit_tolerance;
    double hit_distance;
    u32 refresh;
    u8 pointer_inside;
    u8 dragging;
    // The hit result (72 bytes), cleared by ptrstate_reset_hit.
    double hit_point[2];
    u64 hit_direction[2];
    u64 hit_t;
    u32 hit_source; // HIT_*
    u32 hit_path_id, hit_ctlpt_id, hit_part, hit_sub_id, hit_curve_type;
    u32 hit_operation; // the control kind
    u32 hit_layer_id;
    u32 feedback_kind;
};

typedef void (*BehaviourActivateFn)(ToolRecord* tool, u32 kind, ViewRecord* view);
typedef u32 (*BehaviourResolveFn)(ToolRecord* tool, u32 kind, ViewRecord* view);
typedef void (*BehaviourPrepareFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
typedef u32 (*BehaviourPrepareDragFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 previous);
typedef void (*BehaviourHoverFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
typedef HCURSOR (*BehaviourCursorFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
typedef RECT* (*BehaviourOverlayFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, RECT* out);
typedef u32 (*BehaviourPressCheckFn)(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
typedef void (*BehaviourBeginFn)(ViewRecord* view, const ToolBehaviour* record);
typedef void (*BehaviourViewFn)(ViewRecord* view);

struct ToolBehaviour {
    u32 kind;
    u32 layer_types; // bit n: LayerType n
    u32 flags;       // BF_*
    u32 overlay_a;   // ORed in by the prepare step
    u32 overlay_b;   // ORed in by the prepare-during-drag step
    u32 hit_c;       // hit requests ORed in by the prepare step
    BehaviourActivateFn activate;
    BehaviourResolveFn resolve;
    BehaviourPrepareFn prepare;
    BehaviourPrepareDragFn prepare_drag;
    BehaviourHoverFn hover;
    BehaviourCursorFn cursor;
    BehaviourOverlayFn overlay;
    BehaviourPressCheckFn press_check;
    BehaviourBeginFn begin;
    BehaviourViewFn step;
    BehaviourViewFn end;
};

// The 78 records. behaviour_table points at them; tests point it at a copy
// with slots of their own.
extern const ToolBehaviour behaviour_records[BEHAVIOUR_COUNT];
extern const ToolBehaviour* behaviour_table;
// The record of a kind; kinds above 77 give the empty record 0.
const ToolBehaviour* behaviour_record(u32 kind);

// The fixed maps used while Space is held, by modifier position.
extern const u8 behaviour_space_left[8];
extern const u8 behaviour_space_right[8];

// Kind filters by tool type: {type, filter or null}; a filter returns the kind
// to use for (view, tool, modifier position, button code, kind).
typedef u32 (*BehaviourKindFilterFn)(ViewRecord* view, ToolRecord* tool, u32 position, u32 button, u32 kind);
struct BehaviourKindFilter {
    u32 tool_type;
    BehaviourKindFilterFn filter;
};
extern const BehaviourKindFilter behaviour_kind_filters[50];
u32 behaviour_kind_filter(ViewRecord* view, ToolRecord* tool, u32 position, u32 button, u32 kind);

// What the behaviour frame reaches of the shell (modal operations, the key
// state, the current tool); null slots answer "none".
struct BehaviourShell {
    // True while a modal operation runs; its left and right kinds then.
    bool (*modal_kinds)(u32* left, u32* right);
    // A modal operation was requested during the drag: enter it now.
    void (*modal_enter_requested)();
    // The latched modifier word (MOD_* and MODPOS_SPACE) and the current one.
    u32 (*modifiers_latched)();
    u32 (*modifiers_now)();
    // The modifier grace flag of the shortcut engine.
    bool (*grace)();
    ToolRecord* (*current_tool)();
    // The running modal operation's number (0 none); a tool mode's request
    // by number, entered when the drag ends; leaving the running one (1
    // finish, 2 cancel).
    u32 (*modal_number)();
    void (*modal_request)(u32 number);
    void (*modal_leave)(u32 code);
    // The document window and panels after a tool session changed the canvas.
    void (*canvas_refresh)(Canvas* canvas);
};
extern BehaviourShell behaviour_shell;
// The tool the views act with (null before the tool system is up).
inline ToolRecord* behaviour_current_tool() { return behaviour_shell.current_tool ? behaviour_shell.current_tool() : nullptr; }

bool behaviour_modal_running();
u32 behaviour_modal_number();
u32 behaviour_modifiers_latched();

u32 behaviour_resolve(ToolRecord* tool, u32 position, u32 button, ViewRecord* view);
u32 behaviour_resolve_space(ToolRecord* tool, u32 position, u32 button, ViewRecord* view);
u32 behaviour_resolve_pad(ToolRecord* tool, u32 position, u32 button);
// The ruler handle rules (hit owners 4 to 7) replace the kind; without a
// ruler hit the kind is kept.
u32 behaviour_ruler_override(ViewRecord* view, u32 button, u32 kind);
// The modifier position under the grace rule: none while the modifier grace
// flag is set after a drag whose kind ignores held modifiers.
u32 behaviour_grace_position(const ViewRecord* view, u32 position);
// A press's kind: the Space map, the grace rule, the scratch pad map or the
// tool's map with the ruler override and the type's kind filter.
u32 behaviour_resolve_press(ViewRecord* view, ToolRecord* tool, u32 modifiers, u32 button);

// Notices of a refused press (StringId values of the notices).
#define NOTICE_FORBID_SPAD 0x20073u
#define NOTICE_FORBID_MULSEL 0x20071u
#define NOTICE_FORBID_INVISIBLE 0x2006Eu
#define NOTICE_FORBID_PAINT 0x20072u
// 0 or the notice's id, first match wins.
u32 behaviour_refusal(const Canvas* canvas, u32 kind, u32 flags);
// The notice's key and English text.
const wchar_t* behaviour_refusal_key(u32 id);
const wchar_t* behaviour_refusal_text(u32 id);

void ptrstate_prepare(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, u32 position);
void ptrstate_prepare_drag(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, u32 position,
                           u32 previous);
// The ruler prepare of hover resolution (handles the held modifiers would move).
void ptrstate_prepare_rulers(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind);
void ptrstate_reset_hit(ToolPointerState* state);
void ptrstate_init_hit(ToolPointerState* out, const ToolPointerState* in, double pixels);
i32 ptrstate_scale_px(const ToolPointerState* state, double length);
double ptrstate_scale(const ToolPointerState* state, double length);

void tool_behaviour_select(ViewRecord* view, u32 kind);
void tool_behaviour_end(ViewRecord* view);
void tool_behaviour_clear(ViewRecord* view);
// The shared do-nothing step and end.
void behaviour_nothing(ViewRecord* view);
