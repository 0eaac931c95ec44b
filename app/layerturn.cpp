// Nudging the selected layers with the arrow keys, reversing and rotating
// them by quarter turns about the centre of what they hold, and entering
// the transform tool. During a layer transform the same commands steer the
// transform; during any other modal operation they do nothing.
#include "app/layercmds.h"

#include "app/app.h"
#include "app/cmdframe.h"
#include "app/commands.h"
#include "app/keys.h"
#include "app/modal.h"
#include "app/notice.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/locks.h"
#include "document/ruler_guide.h"
#include "document/targets.h"
#include "document/vecmodel.h"
#include "foundation/sarray.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/movesession.h"
#include "history/turn.h"
#include "raster/rect.h"
#include "text/textedit.h"
#include "vector/vector_layer.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

#include <cmath>

LayerMotionHooks layer_motion_hooks;

namespace {

enum : u32 { SESSION_LAYRVRT = 59 };

struct NudgeStep {
    u32 id;
    i32 dx, dy;
    bool cut;
};

constexpr NudgeStep k_nudges[] = {
    {0x20126, 0, -1, false}, // Layer_NudgeUp
    {0x20127, 0, 1, false},  // Layer_NudgeDown
    {0x20128, -1, 0, false}, // Layer_NudgeLeft
    {0x20129, 1, 0, false},  // Layer_NudgeRight
    {0x2012A, 0, -1, true},  // Layer_CutNudgeUp
    {0x2012B, 0, 1, true},   // Layer_CutNudgeDown
    {0x2012C, -1, 0, true},  // Layer_CutNudgeLeft
    {0x2012D, 1, 0, true},   // Layer_CutNudgeRight
};

// Quarter-turn codes: 0 left-right, 1 top-bottom, 2 counter-clockwise, 3 clockwise.
constexpr u32 k_turn_first = 0x20119; // Layer_Hrev .. Layer_Rot90CW

bool mirrored_view(Canvas* c)
{
    if (layer_motion_hooks.view_mirrored) return layer_motion_hooks.view_mirrored(c);
    return view_active && view_active->canvas == c && view_active->transform.mirror_x;
}

bool has_view(Canvas* c)
{
    if (layer_motion_hooks.view_present) return layer_motion_hooks.view_present(c);
    return view_active && view_active->canvas == c;
}

void join(Rect* u, const Rect& r)
{
    if (rect_is_empty(&r)) return;
    if (rect_is_empty(u)) *u = r;
    else rect_union(u, u, &r);
}

// A point widened by half a pixel (or a whole one) each way, as a pixel rectangle.
Rect around(double x, double y, double half)
{
    return {(i32)std::floor(x - half), (i32)std::floor(y - half), (i32)std::ceil(x + half), (i32)std::ceil(y + half)};
}

// What one target adds to the union the turn is centred on.
Rect turn_bounds(Canvas* c, Layer* l)
{
    Rect r = {0, 0, 0, 0};
    switch (l->type) {
    case LAYER_TYPE_MASK:
    case LAYER_TYPE_LMSK:
    case LAYER_TYPE_NORM:
    case LAYER_TYPE_TEXT:
        tilegrid_bounds(l->levels[0], &r);
        break;
    case LAYER_TYPE_PATT:
        if (!l->layer_mask) r = c->rect;
        break;
    case LAYER_TYPE_NGRD:
        r = c->rect;
        break;
    case LAYER_TYPE_LIWK:
    case LAYER_TYPE_SHAP: {
        auto* v = (VectorLayerState*)l->vector_state;
        for (Shape* s = v ? (Shape*)v->shapes_first : nullptr; s; s = s->next) join(&r, s->bounds);
        break;
    }
    case LAYER_TYPE_PERS:
    case LAYER_TYPE_GRID:
        if (l->ruler) r = around(l->ruler->origin_x, l->ruler->origin_y, 0.5);
        break;
    case LAYER_TYPE_SYMM:
        if (l->ruler) r = around(l->ruler->origin_x, l->ruler->origin_y, l->ruler->pixel_boundary ? 1.0 : 0.5);
        break;
    default:
        break;
    }
    return r;
}

struct NudgeArgument {
    i32 dx, dy;
    bool cut;
};

// The move engine opens and closes (or cancels) its own step.
void nudge_session(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    const NudgeArgument a = *(const NudgeArgument*)s->data;
    if (nudge_layers(c, a.dx, a.dy, a.cut) != 0) cmd_session_fail(s, c);
}

} // namespace

int cmd_layer_nudge(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c) return 0;
    const NudgeStep* step = nullptr;
    for (const NudgeStep& n : k_nudges)
        if (n.id == id) step = &n;
    if (!step) return 0;
    i32 dx = step->dx, dy = step->dy;
    // The transform applies the mirror and Shift to its frame itself.
    if (modal_state.number == MODAL_OP_TRANSFORM) {
        if (layer_motion_hooks.transform_nudge) layer_motion_hooks.transform_nudge(dx, dy);
        return 0;
    }
    // Left moves left on the screen, whichever way the view shows the canvas.
    if (mirrored_view(c)) dx = -dx;
    if (keys_state.capture_modifiers & KEYS_SHIFT) {
        dx *= 10;
        dy *= 10;
    }
    switch (modal_state.number) {
    case 0:
        if (layer_motion_hooks.vector_selected && layer_motion_hooks.vector_selected(c)) {
            if (layer_motion_hooks.vector_nudge) layer_motion_hooks.vector_nudge(c, dx, dy);
        } else {
            NudgeArgument a = {dx, dy, step->cut};
            cmd_run_session(nudge_session, c, &a);
        }
        break;
    default:
        break;
    }
    return 0;
}

void layer_turn_session(Session* s)
{
    Canvas* c = (Canvas*)s->object;
    const u32 code = *(const u32*)s->data;
    history_begin_session(c, SESSION_LAYRVRT, 0);
    history_set_tool(c, turn_tool_id(code));
    if (c->selection_has_content) {
        // The selection's content turns: floated first unless it floats already.
        if (!c->float_state && !layerop_float_selection(c, false)) {
            cmd_session_fail(s, c);
            return;
        }
        canvas_targets_floats(c);
    } else {
        layer_collect_targets(c);
    }
    SparseArray* t = c->arrays[0];
    if (!t || layer_check_processable_all(c, t)) {
        cmd_session_fail(s, c);
        return;
    }
    Rect u = {0, 0, 0, 0};
    for (u32 i = 0, n = sarray_count(t); i < n; i++)
        if (Layer* l = (Layer*)sarray_get(t, (i32)i)) join(&u, turn_bounds(c, l));
    if (rect_is_empty(&u)) {
        notice_post(c, ui_text_id(L"Notice_NoTarPix"));
        cmd_session_fail(s, c);
        return;
    }
    const Vec2 centre = {(u.left + u.right) / 2.0, (u.top + u.bottom) / 2.0};
    doc_layers_rotate_flip(c, code, &centre, &centre);
    history_close_session(c, c->current_layer ? c->current_layer->id : 0);
}

int cmd_layer_turn(u32 id, const CommandState*, void*)
{
    Canvas* c = app_current_canvas;
    if (!c || id < k_turn_first || id > k_turn_first + 3 || !has_view(c)) return 0;
    u32 code = id - k_turn_first;
    switch (modal_state.number) {
    case 0:
        return cmd_run_session(layer_turn_session, c, &code);
    case MODAL_OP_TRANSFORM:
        if (layer_motion_hooks.transform_turn) layer_motion_hooks.transform_turn(code);
        return 0;
    default:
        return 0;
    }
}

int cmd_layer_transform(u32, const CommandState*, void*)
{
    if (!app_current_canvas || !layer_motion_hooks.transform_set_mode) return 0;
    // The typing ends first: the transform lays the text out anew, and an
    // editing that went on after it would keep its caret where the text was.
    if (app_current_canvas->text_editing) textlayer_edit_end(app_current_canvas);
    // Mode 1: Freeform.
    if (layer_motion_hooks.transform_set_mode(1) && layer_motion_hooks.transform_option_select)
        layer_motion_hooks.transform_option_select(L"MqCtl_TfopFree");
    return 0;
}
