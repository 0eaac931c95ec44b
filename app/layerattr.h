// Layer attribute sessions: toggling and setting one of the 23 attributes of
// the selected layers, slider drags that apply each new value at once,
// linking layers into move groups by dragging over them, the effect and
// texture choice, blend mode previews and the texture names kept in step
// with the texture materials. Each change is one history step of type
// 30 + the attribute index, so each attribute has its own undo entry name.
#pragma once

#include "foundation/base.h"
#include "foundation/sarray.h"

struct Canvas;
struct Layer;
struct Session;

// History session type of an attribute.
#define LAYER_ATTR_SESSION_BASE 30u
// Drag kinds of the slider drags; the kind picks the attribute. Any other
// kind drags the opacity.
enum : u16 {
    ATTR_DRAG_PAPER_VALUE = 43,
    ATTR_DRAG_PAPER_SCALE = 44,
    ATTR_DRAG_FRINGE_WIDTH = 47,
    ATTR_DRAG_FRINGE_VALUE = 48,
    ATTR_DRAG_BINARY_VALUE = 49,
    ATTR_DRAG_HALFTONE_SHAPE = 50,
    ATTR_DRAG_HALFTONE_LPI = 51,
    ATTR_DRAG_HALFTONE_ANGLE = 52,
};
// Background session kind of the blend mode previews.
#define SESSION_KIND_BLEND_PREVIEW 31
// Blend mode runner: preview while the list is browsed, choose, abandon.
enum : u32 { BLEND_PREVIEW = 0, BLEND_CHOOSE = 1, BLEND_ABANDON = 2 };

// The array's layer i, or null past its end.
inline Layer* layer_array_at(SparseArray* a, u32 i)
{
    return i < sarray_count(a) ? static_cast<Layer*>(sarray_get(a, (i32)i)) : nullptr;
}
// Keeps the layers for which keep(layer) holds, in order; the new count.
template <class Keep> u32 layer_array_keep(SparseArray* a, Keep keep)
{
    u32 n = 0;
    const u32 count = sarray_count(a);
    for (u32 i = 0; i < count; i++) {
        Layer* l = layer_array_at(a, i);
        if (l && keep(l)) sarray_set(a, (i32)n++, l);
    }
    sarray_set_count(a, n);
    return n;
}
// Attributes that mean something only with a mask (use and move the mask),
// a paper (its value, scale, linework texture) or the effect they belong to.
bool layer_attr_applies(i32 index, const Layer* layer);
// Closes the attribute's history session with the current layer.
void layer_attr_close(Canvas* canvas);

// Session thread. Completes pending layers, flushes every target and opens
// the attribute's history session.
void layer_attr_begin(Canvas* canvas, i32 index, u32 flag);
// Every target takes the value, recorded (layer masks too for "use mask"
// and "move mask").
void layer_attr_set_all(Canvas* canvas, i32 index, i32 value);
// 0 when every target has the attribute on, else 1; then set on all.
void layer_attr_toggle_all(Canvas* canvas, i32 index);

// Body of Layer_ClipGrp.
void clip_group_toggle_session(Session* session);

// Slider drags: the panel's button-down starts one whose first input is the
// slider's value; each mouse move pushes the new value, the button-up ends
// it (the values stay), a cancel puts every value back.
int layer_attribute_drag_begin(Session** slot, Canvas* canvas, u16 kind, i32 value);
int layer_attribute_drag_push(Session* drag, i32 value);
int layer_attribute_drag_cancel(Session** slot);
void attr_drag_session(Session* session);
// Attribute index of a drag kind.
i32 attr_drag_index(u16 kind);
// The new value of one target: the halftone angle moves by the slider's
// change and wraps into -180..180; other values keep their proportion to the
// largest (the reference), or take the value when the reference is 0.
i32 attr_drag_value(i32 index, i32 old, i32 reference, i32 value);

// The link column's drag: every layer passed over joins the current layer's
// move group, or leaves it when the first one was already in it.
int layer_link_drag_begin(Session** slot, Canvas* canvas, u32 layer_id);
int layer_link_drag_push(Session* drag, u32 layer_id);
void move_group_drag_session(Session* session);
// Clears the group id of the only member left of a group (with history) and
// refreshes its row; nothing for a group that still has two.
void move_group_dissolve_single(Canvas* canvas, i32 group);

// Runners (user-interface thread). The effect and texture runners do
// nothing during a modal operation.
int effect_select_run(Canvas* canvas, i32 kind);
struct TextureChoice {
    const wchar_t* name; // null: none
    u32 id;
};
int texture_select_run(Canvas* canvas, const TextureChoice* texture);
int blend_mode_set_run(Canvas* canvas, u32 mode, i32 value);
// After the texture materials changed: every layer naming a texture takes
// its id again, or none when it is gone. No history.
int textures_resync_run();
void effect_select_session(Session* session);
void texture_select_session(Session* session);
void blend_mode_set_session(Session* session);
void textures_resync_session(Session* session);

// Refreshes the panel's row of a layer from the session thread (a reply).
void layer_panel_refresh_post(Canvas* canvas, Layer* layer);
