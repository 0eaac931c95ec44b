// The tool behaviour table and the behaviour frame: resolution of a kind,
// refusals, the prepare steps and the start and end of a behaviour drag.
// Each kind's own slots come with its behaviour; a kind without them has
// null slots and every caller tests them.
#include "view/behaviour.h"

#include <cmath>

#include "brush/toolrec.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "view/dropper.h"
#include "view/movebeh.h"
#include "view/rulerbeh.h"
#include "view/selbeh.h"
#include "view/viewnav.h"
#include "view/stroke.h"
#include "view/textbeh.h"
#include "view/vectorbeh.h"
#include "view/viewrecord.h"
#include "view/xformbeh.h"

// The hooks of the surrounding program. Each hook used here is tested before its call, so an unset
// one reads as no modal operation, no grace period and no latched modifiers.
BehaviourShell behaviour_shell;

namespace {

// Bit n of these masks stands for layer type n. Bit 0 is clear in each of them, and
// behaviour_refusal takes a missing current layer as type 0, so a kind with these masks is refused
// when there is no layer.
constexpr u32 k_all = 0x3FFE;         // layer types 1..13
constexpr u32 k_raster = 0x14;        // types 2 and 4
constexpr u32 k_linework = 0x40;      // type 6
constexpr u32 k_shape = 0x80;         // type 7
constexpr u32 k_vector = 0xC0;        // types 6 and 7
constexpr u32 k_curve_hit = 0x80000000u;

// The value initialisation leaves the slots null, and the helpers below fill in only those their
// rows need. They are all constexpr, so the table is built from constants and depends on no
// start-up order.
constexpr ToolBehaviour row(u32 kind, u32 types, u32 flags, u32 a, u32 b, u32 c)
{
    ToolBehaviour r{};
    r.kind = kind;
    r.layer_types = types;
    r.flags = flags;
    r.overlay_a = a;
    r.overlay_b = b;
    r.hit_c = c;
    return r;
}

// A row with the slots of the hover, cursor, overlay and drag.
constexpr ToolBehaviour nav(ToolBehaviour r, BehaviourResolveFn resolve, BehaviourHoverFn hover, BehaviourCursorFn cursor,
                            BehaviourOverlayFn overlay, BehaviourBeginFn begin, BehaviourViewFn step = nullptr,
                            BehaviourViewFn end = nullptr)
{
    // All seven slots are written, null arguments included, so wrapping a finished row in nav
    // drops what it held in them. The prepare, prepare_drag, press_check and activate slots stay
    // as they were.
    r.resolve = resolve;
    r.hover = hover;
    r.cursor = cursor;
    r.overlay = overlay;
    r.begin = begin;
    r.step = step;
    r.end = end;
    return r;
}

// A painting kind: the shared stroke slots (or the line mode's), with the
// kind's cursor.
constexpr ToolBehaviour paint_row(u32 kind, u32 types, u32 flags, u32 a, u32 b, BehaviourCursorFn cursor)
{
    ToolBehaviour r = row(kind, types, flags, a, b, 0);
    // The two range tests need the stroke kinds and the line kinds to be numbered as unbroken runs
    // from SELPEN to INKPEN. BK_STROKE_INKERS lies in neither run, so it gets the stroke drag but
    // no resolve slot.
    const bool line = kind >= BK_LINE_SELPEN && kind <= BK_LINE_INKPEN;
    r.resolve = kind >= BK_STROKE_SELPEN && kind <= BK_STROKE_INKPEN ? stroke_resolve : nullptr;
    r.cursor = cursor;
    r.overlay = stroke_overlay;
    r.begin = line ? line_begin : stroke_begin;
    r.step = line ? line_step : stroke_step;
    r.end = line ? line_end : stroke_end;
    return r;
}

// The one helper that sets the activate slot; the other rows leave it null.
constexpr ToolBehaviour size_row(u32 types)
{
    ToolBehaviour r = row(BK_BRUSH_SIZE, types, 0, 0, 0, 0);
    r.activate = brush_size_activate;
    r.overlay = brush_size_overlay;
    r.begin = brush_size_begin;
    r.step = brush_size_step;
    r.end = brush_size_end;
    return r;
}

// A move row: its resolution, layer pick and the shared drag.
constexpr ToolBehaviour move(ToolBehaviour r, BehaviourResolveFn resolve, BehaviourPressCheckFn press_check = nullptr)
{
    r.resolve = resolve;
    r.press_check = press_check;
    r.begin = move_begin;
    r.step = move_step;
    // The end slot is shared with the vector edit, plot, text edit, gradation and lasso region
    // rows, so a change to drag_session_end reaches all of those drags.
    r.end = drag_session_end;
    return r;
}

// A ruler handle row: the ruler's prepare, cursor and edit or menu drag.
constexpr ToolBehaviour ruler_row(u32 kind, BehaviourBeginFn begin, BehaviourViewFn step, BehaviourViewFn end)
{
    // Every ruler kind works on all layer types and asks for no overlay or hit bits of its own, so
    // those can only come from ruler_prepare and ruler_prepare_drag.
    ToolBehaviour r = row(kind, k_all, 0, 0, 0, 0);
    r.prepare = ruler_prepare;
    r.prepare_drag = ruler_prepare_drag;
    r.cursor = ruler_cursor;
    r.begin = begin;
    r.step = step;
    r.end = end;
    return r;
}

// A text row: the text hover's requests and the press over a frame.
constexpr ToolBehaviour text_row(ToolBehaviour r, BehaviourPressCheckFn press_check = nullptr)
{
    // nav and rect_row leave these three slots alone, which is why a text row can be wrapped in
    // either of them and keep its text requests.
    r.prepare = text_prepare;
    r.prepare_drag = text_prepare_drag;
    r.press_check = press_check;
    return r;
}

// A path row: the path cursor and overlay with the kind's drag (or its
// one-shot begin).
constexpr ToolBehaviour path_row(ToolBehaviour r, BehaviourBeginFn begin, BehaviourViewFn step = nullptr,
                                 BehaviourViewFn end = nullptr)
{
    r.cursor = path_cursor;
    r.overlay = path_overlay_slot;
    r.begin = begin;
    r.step = step;
    r.end = end;
    return r;
}

// The path edit kind also adds overlays while it drags.
constexpr ToolBehaviour path_edit_row(ToolBehaviour r)
{
    // The row has an overlay_b of 0, so while a path edit drags, the row itself adds nothing and
    // the overlays come from the bits this slot returns.
    r.prepare_drag = path_prepare_drag;
    return r;
}

constexpr ToolBehaviour edit_row(ToolBehaviour r)
{
    // The edit kinds run the same three functions. What tells them apart is the row passed to
    // begin, along with the layer types and flags in it.
    return path_row(r, vector_edit_begin, vector_edit_step, drag_session_end);
}

// A plotting row: the plot drag, with or without the marker.
constexpr ToolBehaviour plot_row(ToolBehaviour r, BehaviourOverlayFn overlay)
{
    r.overlay = overlay;
    r.begin = plot_begin;
    r.step = plot_step;
    r.end = drag_session_end;
    return r;
}

// A rectangle drag row (the shape tool and the frame text).
constexpr ToolBehaviour rect_row(ToolBehaviour r, BehaviourOverlayFn overlay, BehaviourViewFn end)
{
    r.overlay = overlay;
    r.begin = rect_drag_begin;
    // A null step would act the same, because tool_behaviour_select puts behaviour_nothing in its
    // place; the work of a rectangle drag is in its begin and end.
    r.step = behaviour_nothing;
    r.end = end;
    return r;
}

// A marquee row: the rectangle drag with its resolution.
constexpr ToolBehaviour marquee(ToolBehaviour r, BehaviourResolveFn resolve)
{
    r.resolve = resolve;
    r.overlay = marquee_overlay;
    r.begin = marquee_begin;
    r.step = marquee_step;
    r.end = marquee_end;
    return r;
}

// A wand or bucket row: the fill engine's drag.
constexpr ToolBehaviour fill(ToolBehaviour r, BehaviourResolveFn resolve)
{
    r.resolve = resolve;
    r.begin = fill_begin;
    r.step = fill_step;
    r.end = fill_end;
    return r;
}

} // namespace

// Kinds 46 and 69 keep their number with no layer type, so a press with them
// is always refused; no map produces them.
const ToolBehaviour behaviour_records[BEHAVIOUR_COUNT] = {
    row(BK_NONE, 0, 0, 0, 0, 0),
    // The zoom kinds' step and end are chosen by zoom_begin.
    nav(row(BK_ZOOM_MAIN, k_all, 0, 0, 0, 0), zoom_resolve, nav_hover, zoom_cursor, zoom_overlay, zoom_begin),
    nav(row(BK_ZOOM_ALT, k_all, 0, 0, 0, 0), zoom_resolve, nav_hover, zoom_cursor, zoom_overlay, zoom_begin),
    nav(row(BK_ZOOM_IN, k_all, 0, 0, 0, 0), nullptr, nav_hover, zoom_cursor, zoom_overlay, zoom_begin),
    nav(row(BK_ZOOM_OUT, k_all, 0, 0, 0, 0), nullptr, nav_hover, zoom_cursor, zoom_overlay, zoom_begin),
    nav(row(BK_ROTATE, k_all, 0, 0, 0, 0), nullptr, nav_hover, rotate_cursor, nullptr, rotate_begin, rotate_step,
        rotate_end),
    nav(row(BK_HAND, k_all, 0, 0, 0, 0), nullptr, nav_hover, nullptr, nullptr, hand_begin, hand_step),
    nav(row(BK_VIEW_HOME, k_all, 0, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, view_home_begin),
    nav(row(BK_ROTATE_RESET, k_all, 0, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, rotate_reset_begin),
    nav(row(BK_DROPPER_SEL, k_all, 0, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, dropper_begin, dropper_step,
        dropper_end),
    nav(row(BK_DROPPER, k_all, 0x1, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, dropper_begin, dropper_step,
        dropper_end),
    nav(row(BK_DROPPER_DOT, k_all, 0x1, 0, 0, 0), nullptr, nullptr, nullptr, nullptr, dropper_begin, dropper_step,
        dropper_end),
    marquee(row(BK_MARQUEE, k_all, 0x2, 0x4, 0x4, 0), marquee_resolve),
    marquee(row(BK_MARQUEE_OP1, k_all, 0x2, 0x4, 0x4, 0), nullptr),
    marquee(row(BK_MARQUEE_OP2, k_all, 0x2, 0x4, 0x4, 0), nullptr),
    marquee(row(BK_MARQUEE_OP3, k_all, 0x2, 0x4, 0x4, 0), nullptr),
    nav(row(BK_LASSO, k_all, 0x2, 0x4, 0x4, 0), lasso_resolve, nullptr, nullptr, lasso_overlay_slot, lasso_begin),
    nav(row(BK_LASSO_OP1, k_all, 0x2, 0x4, 0x4, 0), lasso_resolve, nullptr, nullptr, lasso_overlay_slot, lasso_begin),
    nav(row(BK_LASSO_OP2, k_all, 0x2, 0x4, 0x4, 0), lasso_resolve, nullptr, nullptr, lasso_overlay_slot, lasso_begin),
    nav(row(BK_LASSO_OP3, k_all, 0x2, 0x4, 0x4, 0), lasso_resolve, nullptr, nullptr, lasso_overlay_slot, lasso_begin),
    nav(row(BK_LASSO_RIGHT, k_all, 0x2, 0x4, 0x4, 0), nullptr, nullptr, nullptr, nullptr, lasso_right_begin),
    nav(row(BK_LASSO_REGION, k_all, 0x2, 0x4, 0x4, 0), lasso_region_resolve, nullptr, nullptr, nullptr,
        lasso_region_begin, lasso_region_step, drag_session_end),
    fill(row(BK_WAND, k_all, 0x2, 0, 0, 0), wand_resolve),
    fill(row(BK_WAND_OP, k_all, 0x2, 0, 0, 0), nullptr),
    fill(row(BK_WAND_OP2, k_all, 0x2, 0, 0, 0), nullptr),
    move(row(BK_MOVE_LAYER, k_all, 0, 0, 0, 0), move_resolve_tool),
    move(row(BK_MOVE_LAYER_CTRL, k_all, 0, 0, 0, 0), move_resolve_ctrl),
    move(row(BK_MOVE_SELECTION, k_all, 0x2, 0, 0, 0), move_resolve_selection),
    move(row(BK_MOVE_FLOAT, k_all, 0, 0, 0, 0), nullptr),
    move(row(BK_CUT_MOVE, k_all, 0, 0, 0, 0), nullptr),
    move(row(BK_PICK_MOVE, k_all, 0, 0, 0, 0x1), move_resolve_pick, pick_layer_press),
    move(row(BK_PICK_CUT_MOVE, k_all, 0, 0, 0, 0x1), nullptr, pick_layer_press),
    nav(row(BK_TRANSFORM, k_all, 0, 0x4, 0, 0), nullptr, xform_hover_slot, xform_cursor_slot, nullptr, xform_begin,
        xform_step, xform_end),
    nav(row(BK_TRANSFORM_RIGHT, k_all, 0, 0, 0, 0), nullptr, xform_hover_slot, xform_cursor_slot, nullptr,
        xform_right_begin, nullptr, xform_right_end),
    ruler_row(BK_CANVAS_RULER_EDIT, ruler_edit_begin, ruler_edit_step, ruler_edit_end),
    ruler_row(BK_CANVAS_RULER_MENU, ruler_menu_begin, nullptr, ruler_menu_end),
    ruler_row(BK_PERS_RULER_EDIT, ruler_edit_begin, ruler_edit_step, ruler_edit_end),
    ruler_row(BK_PERS_RULER_MENU, ruler_menu_begin, nullptr, ruler_menu_end),
    ruler_row(BK_PERS_GRID_EDIT, ruler_edit_begin, ruler_edit_step, ruler_edit_end),
    ruler_row(BK_PERS_GRID_MENU, ruler_menu_begin, nullptr, ruler_menu_end),
    ruler_row(BK_SYMM_RULER_EDIT, ruler_edit_begin, ruler_edit_step, ruler_edit_end),
    ruler_row(BK_SYMM_RULER_MENU, ruler_menu_begin, nullptr, ruler_menu_end),
    rect_row(row(BK_NEW_SHAPE, k_all, 0, 0, 0, 0), shape_rect_overlay, shape_rect_end),
    nav(text_row(row(BK_TEXT_EDIT, k_all, 0x20, 0, 0, 0), text_press), nullptr, nullptr, nullptr, nullptr,
        text_edit_begin, text_edit_step, drag_session_end),
    nav(text_row(row(BK_TEXT_NEW, k_all, 0x20, 0, 0, 0)), nullptr, nullptr, nullptr, nullptr, text_point_begin),
    rect_row(text_row(row(BK_TEXT_NEW_FRAME, k_all, 0, 0, 0, 0)), nullptr, text_frame_end),
    row(BK_RESERVED_46, 0, 0, 0, 0, 0),
    size_row(k_all),
    paint_row(BK_STROKE_SELPEN, k_all, 0x12, 0x4, 0x4, stroke_cursor_selpen),
    paint_row(BK_STROKE_SELERS, k_all, 0x12, 0x4, 0x4, stroke_cursor_selers),
    paint_row(BK_STROKE_BRUSH, k_raster, 0x311, 0, 0, stroke_cursor_pen),
    paint_row(BK_STROKE_ERASER, k_raster, 0x311, 0, 0, stroke_cursor_eraser),
    paint_row(BK_STROKE_DOTPEN, k_raster, 0x311, 0, 0, stroke_cursor_pen),
    paint_row(BK_STROKE_INKPEN, k_linework, 0x310, 0, 0, stroke_cursor_pen),
    paint_row(BK_LINE_SELPEN, k_all, 0x12, 0x4, 0x4, stroke_cursor_selpen),
    paint_row(BK_LINE_SELERS, k_all, 0x12, 0x4, 0x4, stroke_cursor_selers),
    paint_row(BK_LINE_BRUSH, k_raster, 0x311, 0, 0, stroke_cursor_pen),
    paint_row(BK_LINE_ERASER, k_raster, 0x311, 0, 0, stroke_cursor_eraser),
    paint_row(BK_LINE_DOTPEN, k_raster, 0x311, 0, 0, stroke_cursor_pen),
    paint_row(BK_LINE_INKPEN, k_linework, 0x310, 0, 0, stroke_cursor_pen),
    nav(row(BK_LASSO_FILL, k_raster, 0x300, 0, 0, 0), nullptr, nullptr, nullptr, lasso_overlay_slot, lasso_fill_begin),
    fill(row(BK_BUCKET, k_raster, 0x300, 0, 0, 0), nullptr),
    nav(row(BK_GRADATION, k_raster, 0x300, 0, 0, 0), nullptr, gradation_hover, nullptr, nullptr, gradation_begin,
        gradation_step, drag_session_end),
    path_edit_row(edit_row(row(BK_PATH_EDIT, k_vector, 0x100, 0x4, 0, 0x20))),
    edit_row(row(BK_SHAPE_COLOUR, k_vector, 0x110, 0x4, 0, 0x20)),
    paint_row(BK_STROKE_INKERS, k_linework, 0x110, 0, 0, stroke_cursor_eraser),
    edit_row(row(BK_INK_PRESSURE, k_linework, 0x110, 0x4, 0, 0x20)),
    edit_row(row(BK_INK_WEIGHT, k_linework, 0x110, 0x4, 0, 0x20)),
    plot_row(row(BK_INK_CURVE, k_linework, 0x100, 0x8, 0x8, k_curve_hit), plot_overlay),
    row(BK_RESERVED_69, 0, 0, 0, 0, 0),
    edit_row(row(BK_SHAPE_CHANGE, k_shape, 0x100, 0x4, 0, 0x20)),
    plot_row(row(BK_PATH_CURVE, k_shape, 0x100, 0x8, 0x8, k_curve_hit), nullptr),
    edit_row(row(BK_PATH_BEVEL, k_shape, 0x100, 0x4, 0, 0x20)),
    path_row(row(BK_PICK_WEIGHT, k_linework, 0x100, 0x4, 0x4, 0x20), pick_weight_begin),
    path_row(row(BK_PICK_SHAPE, k_shape, 0x100, 0x4, 0x4, 0x20), pick_shape_begin),
    path_row(row(BK_PICK_BEVEL, k_shape, 0x100, 0x4, 0x4, 0x20), pick_bevel_begin),
    path_row(row(BK_PATH_SECONDARY, k_vector, 0x100, 0x4, 0x4, 0x20), path_secondary_begin),
    path_row(row(BK_CURVE_UNDO, k_vector, 0x100, 0x8, 0x8, 0x20), curve_undo_begin),
};

// behaviour_record reads through this pointer, so whatever it is set to must hold BEHAVIOUR_COUNT
// rows in the order of their kinds.
const ToolBehaviour* behaviour_table = behaviour_records;

// Space alone: hand; with Ctrl: zoom; with Alt: rotate; with Ctrl+Alt: zoom
// out; right button: view home, with Alt rotation reset; Shift: nothing.
const u8 behaviour_space_left[8] = {BK_HAND, 0, BK_ZOOM_MAIN, 0, BK_ROTATE, 0, BK_ZOOM_ALT, 0};
// Both space maps are indexed by the low three modifier bits: 1 for Shift, 2 for Ctrl, 4 for Alt.
// Ctrl+Alt is therefore 6, which on this button gives view home again and not the rotation reset
// of index 4. The odd entries are 0, so Shift cancels the others.
const u8 behaviour_space_right[8] = {BK_VIEW_HOME, 0, BK_VIEW_HOME, 0, BK_ROTATE_RESET, 0, BK_VIEW_HOME, 0};

// The text filter (type 5) and the vector filter (types 32..49).
const BehaviourKindFilter behaviour_kind_filters[50] = {
    {0, nullptr},  {1, nullptr},  {2, nullptr},  {3, nullptr},  {4, nullptr},  {5, text_kind_filter},  {6, nullptr},
    {7, nullptr},  {8, nullptr},  {9, nullptr},  {10, nullptr}, {11, nullptr}, {12, nullptr}, {13, nullptr},
    {14, nullptr}, {15, nullptr}, {16, nullptr}, {17, nullptr}, {18, nullptr}, {19, nullptr}, {20, nullptr},
    {21, nullptr}, {22, nullptr}, {23, nullptr}, {24, nullptr}, {25, nullptr}, {26, nullptr}, {27, nullptr},
    {28, nullptr}, {29, nullptr}, {30, nullptr}, {31, nullptr}, {32, vector_kind_filter}, {33, vector_kind_filter},
    {34, vector_kind_filter}, {35, vector_kind_filter}, {36, vector_kind_filter}, {37, vector_kind_filter},
    {38, vector_kind_filter}, {39, vector_kind_filter}, {40, vector_kind_filter}, {41, vector_kind_filter},
    {42, vector_kind_filter}, {43, vector_kind_filter}, {44, vector_kind_filter}, {45, vector_kind_filter},
    {46, vector_kind_filter}, {47, vector_kind_filter}, {48, vector_kind_filter}, {49, vector_kind_filter},
};

// The kind is the index and the row's own kind field is not compared, so a row put in the wrong
// place would give its slots to another kind. A kind out of range gets row 0, which has no layer
// types, flags or slots; the result is never null.
const ToolBehaviour* behaviour_record(u32 kind) { return &behaviour_table[kind < BEHAVIOUR_COUNT ? kind : 0]; }

// Gives the tool's own type the last word on a kind already resolved. With no tool, a tool type
// outside the filter table or a running modal operation, the kind comes back unchanged.
u32 behaviour_kind_filter(ViewRecord* view, ToolRecord* tool, u32 position, u32 button, u32 kind)
{
    // A modal operation (a transform) owns the buttons whatever tool is
    // current: no tool turns its press into one of its own.
    if (!tool || tool->tool_type >= 50 || behaviour_modal_running()) return kind;
    // The entry is found by position alone, so the filters must stay in tool type order, and the
    // bound of 50 tested above has to follow the length of the array.
    const BehaviourKindFilterFn f = behaviour_kind_filters[tool->tool_type].filter;
    return f ? f(view, tool, position, button, kind) : kind;
}

bool behaviour_modal_running()
{
    // The hook wants somewhere to write its left and right kinds; this test uses only its return
    // value.
    u32 l, r;
    return behaviour_shell.modal_kinds && behaviour_shell.modal_kinds(&l, &r);
}

u32 behaviour_modal_number() { return behaviour_shell.modal_number ? behaviour_shell.modal_number() : 0; }

u32 behaviour_modifiers_latched() { return behaviour_shell.modifiers_latched ? behaviour_shell.modifiers_latched() : 0; }

namespace {

// The mask keeps the index within the eight entries a map must have. A missing map gives kind 0,
// which is no behaviour.
u32 map_entry(const u8* map, u32 position) { return map ? map[position & 7] : 0; }

// Runs one slot, once: the kind it returns is not resolved again, even if that kind has a resolve
// slot too. Without a slot the kind passes through unchanged.
u32 run_resolve_slot(ToolRecord* tool, u32 kind, ViewRecord* view)
{
    const ToolBehaviour* r = behaviour_record(kind);
    return r->resolve ? r->resolve(tool, kind, view) : kind;
}

} // namespace

// Turns a button and modifier position into a kind. A modal operation comes first and supplies its
// own pair of kinds, so the position and the tool's maps then play no part in the choice. The
// middle button gives 0 either way.
u32 behaviour_resolve(ToolRecord* tool, u32 position, u32 button, ViewRecord* view)
{
    u32 kind;
    u32 left, right;
    if (behaviour_shell.modal_kinds && behaviour_shell.modal_kinds(&left, &right)) {
        if (button == BUTTON_MIDDLE) return 0;
        kind = button == BUTTON_RIGHT ? right : left;
    } else {
        if (button == BUTTON_MIDDLE || !tool) return 0;
        kind = map_entry(button == BUTTON_RIGHT ? tool->right_map : tool->left_map, position);
    }
    // The tool can be null here when a modal operation supplied the kind, and it is handed to the
    // resolve slot as it is.
    return run_resolve_slot(tool, kind, view);
}

// Looks at neither the tool's maps nor a modal operation, so holding space gives the navigation
// kinds whatever tool is current. The tool goes only to the resolve slot and may be null.
u32 behaviour_resolve_space(ToolRecord* tool, u32 position, u32 button, ViewRecord* view)
{
    if (button == BUTTON_MIDDLE) return 0;
    const u32 kind = (button == BUTTON_RIGHT ? behaviour_space_right : behaviour_space_left)[position & 7];
    return run_resolve_slot(tool, kind, view);
}

// On the scratch pad the left button keeps the tool's kind only if its row has BF_SCRATCH_PAD.
// Otherwise a press without modifiers becomes the dropper and one with modifiers gives 0. The
// right button is the dropper or nothing. No resolve slot runs, so the kind is exactly what the
// map holds.
u32 behaviour_resolve_pad(ToolRecord* tool, u32 position, u32 button)
{
    if (button == BUTTON_MIDDLE) return 0;
    position &= 7;
    if (button == BUTTON_RIGHT) return position == 0 ? (u32)BK_DROPPER : 0u;
    const u32 kind = tool ? map_entry(tool->left_map, position) : 0;
    if (kind < BEHAVIOUR_COUNT && (behaviour_record(kind)->flags & BF_SCRATCH_PAD)) return kind;
    return position == 0 ? (u32)BK_DROPPER : 0u;
}

// Drops the modifiers only when the hook reports a grace period and the row of the last kind has
// BF_GRACE. If Ctrl is still down after such a stroke, position 2 becomes 0 and the next press
// paints again. A null view counts as kind 0, which has no flags, so the position is kept.
u32 behaviour_grace_position(const ViewRecord* view, u32 position)
{
    // A modifier still held from a shortcut (Ctrl after Ctrl+Z) must not turn
    // the next stroke into a layer move.
    if (position && behaviour_shell.grace && behaviour_shell.grace() &&
        (behaviour_record(view ? view->last_kind : 0)->flags & BF_GRACE))
        return 0;
    return position;
}

// The full path from a press to its kind. The order matters: space returns before everything else,
// then the grace rule adjusts the position, and the scratch pad returns before the modal kinds,
// the ruler override or the tool filter are reached.
u32 behaviour_resolve_press(ViewRecord* view, ToolRecord* tool, u32 modifiers, u32 button)
{
    u32 position = modifiers & 7;
    if (modifiers & MODPOS_SPACE) return behaviour_resolve_space(tool, position, button, view);
    position = behaviour_grace_position(view, position);
    if (view && view->canvas && view->canvas->scratch_pad) return behaviour_resolve_pad(tool, position, button);
    u32 kind = behaviour_resolve(tool, position, button, view);
    // The override sees the resolved kind and the filter sees the override's result, so swapping
    // the two would let a ruler replace what the filter had decided.
    kind = behaviour_ruler_override(view, button, kind);
    return behaviour_kind_filter(view, tool, position, button, kind);
}

// Returns 0 when the kind may run, otherwise the id of the first rule that fails, so the order of
// the tests decides which notice the user sees. The flags come from the caller, while the layer
// types are read from the kind's row.
u32 behaviour_refusal(const Canvas* canvas, u32 kind, u32 flags)
{
    // Without a canvas there is nothing to check against, and the answer is "not refused"; a
    // caller that needs a canvas must test for it.
    if (!canvas) return 0;
    const bool pad = canvas->scratch_pad != 0;
    if (pad && !(flags & BF_SCRATCH_PAD)) return NOTICE_FORBID_SPAD;
    if ((flags & BF_NOT_MULTIPLE) && canvas->selected_count >= 2) return NOTICE_FORBID_MULSEL;
    const Layer* layer = canvas->current_layer;
    if ((flags & BF_NOT_INVISIBLE) && layer && !layer->visible) return NOTICE_FORBID_INVISIBLE;
    const u32 mask = behaviour_record(kind)->layer_types;
    const u32 type = layer ? layer->type : 0;
    // The range test has to come first, since shifting a 32-bit value by 32 or more is undefined.
    // For example, layer type 6 gives bit 0x40: BK_STROKE_BRUSH with mask 0x14 is refused,
    // BK_STROKE_INKPEN with mask 0x40 is let through.
    if (type >= 32 || !(mask & (1u << type))) return pad ? NOTICE_FORBID_SPAD : NOTICE_FORBID_PAINT;
    return 0;
}

// Null for 0 and for ids not listed, so the result must be tested. behaviour_refusal_text switches
// on the same four ids; a new notice needs a case in both.
const wchar_t* behaviour_refusal_key(u32 id)
{
    switch (id) {
    case NOTICE_FORBID_SPAD: return L"Notice_FobidSpad";
    case NOTICE_FORBID_MULSEL: return L"Notice_FobidMulSel";
    case NOTICE_FORBID_INVISIBLE: return L"Notice_Invisible";
    case NOTICE_FORBID_PAINT: return L"Notice_FobidPaint";
    }
    return nullptr;
}

const wchar_t* behaviour_refusal_text(u32 id)
{
    switch (id) {
    case NOTICE_FORBID_SPAD: return L"This operation does not apply to the scratch pad.";
    case NOTICE_FORBID_MULSEL: return L"This operation does not apply to multiple layers.";
    case NOTICE_FORBID_INVISIBLE: return L"This operation does not apply to invisible layer.";
    case NOTICE_FORBID_PAINT: return L"This operation does not apply to this layer.";
    }
    return nullptr;
}

// Collects what the pointer should show and hit while hovering. Bits are only added, never
// cleared, so whatever the state held before the call stays in it. The kind's row contributes
// first, then its prepare slot.
void ptrstate_prepare(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, u32 position)
{
    const ToolBehaviour* r = behaviour_record(kind);
    state->overlay_flags |= r->overlay_a;
    state->hit_flags |= r->hit_c;
    if (r->prepare) r->prepare(view, tool, state, kind);
    const u32 companion = tool ? tool->companion_kind : 0;
    // The tool's companion kind joins in only while a modifier is held. A modal operation shuts it
    // out, because the tool does not own the buttons then.
    if (behaviour_modal_running() || position == 0 || companion == 0) return;
    const ToolBehaviour* c = behaviour_record(companion);
    state->overlay_flags |= c->overlay_a;
    state->hit_flags |= c->hit_c;
    if (c->prepare) c->prepare(view, tool, state, companion);
}

// The drag counterpart of ptrstate_prepare: it adds overlay_b instead of overlay_a and requests no
// hit bits from the rows. A prepare_drag slot returns its overlay bits, and they are merged here.
void ptrstate_prepare_drag(ViewRecord* view, ToolRecord* tool, ToolPointerState* state, u32 kind, u32 position,
                           u32 previous)
{
    const ToolBehaviour* r = behaviour_record(kind);
    state->overlay_flags |= r->overlay_b;
    if (r->prepare_drag) state->overlay_flags |= r->prepare_drag(view, tool, state, previous);
    const u32 companion = tool ? tool->companion_kind : 0;
    // The last test keeps a kind that is its own companion from running its prepare_drag slot
    // twice.
    if (behaviour_modal_running() || position == 0 || companion == 0 || companion == kind) return;
    const ToolBehaviour* c = behaviour_record(companion);
    state->overlay_flags |= c->overlay_b;
    if (c->prepare_drag) state->overlay_flags |= c->prepare_drag(view, tool, state, previous);
}

// Clears the result of a hit test but not its request: hit_flags and hit_tolerance keep their
// values, so the same state can be tested again.
void ptrstate_reset_hit(ToolPointerState* state)
{
    state->hit_distance = HIT_DISTANCE_NONE;
    state->hit_point[0] = state->hit_point[1] = 0;
    state->hit_direction[0] = state->hit_direction[1] = 0;
    state->hit_t = 0;
    state->hit_source = 0;
    state->hit_path_id = state->hit_ctlpt_id = state->hit_part = state->hit_sub_id = state->hit_curve_type = 0;
    state->hit_operation = 0;
    state->hit_layer_id = 0;
}

void ptrstate_init_hit(ToolPointerState* out, const ToolPointerState* in, double pixels)
{
    *out = *in;
    // The tolerance is given in screen pixels and scaled by both factors: 6 pixels at a ui_scale
    // of 1.5 and a view_factor of 2 give 18.
    out->hit_tolerance = pixels * in->ui_scale * in->view_factor;
    // This has to follow the copy, which would otherwise carry the hit of the input state into the
    // new test.
    ptrstate_reset_hit(out);
}

// Rounds to the nearest whole pixel with halves going away from zero: a length of 3 at a scale of
// 1.5 is 4.5 and gives 5, where ptrstate_scale keeps 4.5.
i32 ptrstate_scale_px(const ToolPointerState* state, double length) { return (i32)std::lround(length * state->ui_scale); }

double ptrstate_scale(const ToolPointerState* state, double length) { return length * state->ui_scale; }

// Fills drag_step and drag_end when a kind has no such slot, so that a call through them does no
// work.
void behaviour_nothing(ViewRecord*) {}

// Forgets the drag without running its end function. The drag state, flags and detector are left
// for the caller.
void tool_behaviour_clear(ViewRecord* view)
{
    view->drag_data = nullptr;
    view->drag_step = behaviour_nothing;
    view->drag_end = behaviour_nothing;
}

// Installs a kind on the view and starts it. A drag already under way is not ended here and its
// drag_data pointer is simply overwritten, so tool_behaviour_end has to come first. A null view or
// a kind out of range changes nothing.
void tool_behaviour_select(ViewRecord* view, u32 kind)
{
    if (!view || kind >= BEHAVIOUR_COUNT) return;
    const ToolBehaviour* r = behaviour_record(kind);
    view->drag_state = 1;
    view->behaviour_flags = r->flags;
    view->drag_step = r->step ? r->step : behaviour_nothing;
    view->drag_end = r->end ? r->end : behaviour_nothing;
    view->drag_data = nullptr;
    // begin runs last so that it can replace what was just installed, as zoom_begin does with step
    // and end, or set drag_data. It receives its row, which lets kinds sharing one begin tell
    // themselves apart.
    if (r->begin) r->begin(view, r);
}

// Ends the drag in progress, if there is one. A drag_state of 1, the value tool_behaviour_select
// leaves before begin runs, does not count as one, so the state must have been raised above it for
// the end function to run.
void tool_behaviour_end(ViewRecord* view)
{
    if (!view || !view->behaviour_kind || view->drag_state <= 1) return;
    // The end function needs drag_data and behaviour_flags as the drag left them, so both are
    // cleared only after it returns.
    if (view->drag_end) view->drag_end(view);
    view->drag_step = behaviour_nothing;
    view->drag_end = behaviour_nothing;
    // Back at 1, a second call returns at the test above and cannot run the same end twice.
    view->drag_state = 1;
    view->behaviour_flags = 0;
    view->drag_data = nullptr;
    drag_detect_reset(&view->drag_detector);
    // Called last, when the view holds no drag any more, so a modal operation entered from this
    // hook starts from a view at rest.
    if (behaviour_shell.modal_enter_requested) behaviour_shell.modal_enter_requested();
}
