// Layer property history: changes that are not pixels, each recorded as a
// pair of actions, a "before" action holding the old state (applied by
// undo) and an "after" action holding the new state (applied by redo). The
// 23 attributes of several layers at once, the effect and paper settings,
// the text of text layers, the state of ruler layers and of the canvas
// ruler, which ruler layer is the canvas's current one of its kind, and
// ruler visibility. Recorders need an open step (abort otherwise); appliers
// run during undo, redo and roll-back. Session thread.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct SparseArray;
struct SectorMemoryStream;
struct TextObject;
struct RulerRecord;

// One layer of an attribute change (32 bytes in the payload).
struct LayerAttrRecord {
    u64 props_stamp;
    u64 content_stamp;
    u32 layer_id;
    u8 visible, selected;
    u16 zero;
    i32 value;
    u32 zero2;
};
static_assert(sizeof(LayerAttrRecord) == 32, "32-byte records");

// Bytes of a text object's layout block and character style block.
#define LAYEROP_TEXT_BLOCK_BYTES 144

// Ruler kinds of the current-ruler slots (the layer types of the four ruler
// layers); slot kind - 9 of Canvas::current_rulers.
#define RULER_SLOT_FIRST_KIND 9u
#define RULER_SLOT_LAST_KIND 12u

// Services of the text and ruler subsystems, which sit above the history;
// each installs its table at start. Without a table (or a slot) the actions
// of that kind are not recorded and nothing is laid out, rendered or
// rebuilt: no layer of the kind carries data then.
struct LayerOpTextServices {
    u8* (*layout_block)(TextObject* text); // LAYEROP_TEXT_BLOCK_BYTES bytes
    u8* (*style_block)(TextObject* text);
    // The layer's text object as a text record (the form canvas files
    // store); 0 or an error.
    int (*text_chunk_write)(SectorMemoryStream* out, Layer* layer);
    int (*text_chunk_read)(Canvas* canvas, SectorMemoryStream* in, Layer* layer);
    int (*text_chunk_copy)(Canvas* canvas, Layer* to, Layer* from);
    int (*text_relayout)(TextObject* text); // non-zero on failure
    int (*text_fonts_reload)(TextObject* text);
    void (*textlayer_rasterize)(Canvas* canvas, Layer* layer);
    // A text edit's action (HAT_LAYUTXED by undo, HAT_LAYRTXED by redo):
    // the units [lo, hi) of its fields replaced by the rich text of its
    // payload, laid out and drawn again where they changed; non-zero on
    // failure (the text then is as it was).
    int (*text_edit_apply)(Canvas* canvas, Layer* layer, HistoryAction* action);
};
struct LayerOpRulerServices {
    u32 (*variant)(const RulerRecord* ruler); // vanishing points of the perspective kinds
    void (*set_owner)(RulerRecord* ruler, u32 layer_id);
    // Type and visible bytes of a ruler.
    void (*get_visibility)(const RulerRecord* ruler, u8* type, u8* visible);
    void (*set_visibility)(RulerRecord* ruler, u8 type, u8 visible);
    // Records of the layer types 9 to 12 (load form for recovery), and of
    // the canvas ruler with its kind; 0 or an error.
    int (*chunk_write)(SectorMemoryStream* out, const RulerRecord* ruler, u32 layer_type);
    int (*chunk_read)(SectorMemoryStream* in, Canvas* canvas, Layer* layer, bool load_form);
    int (*canvas_ruler_chunk_write)(SectorMemoryStream* out, const RulerRecord* ruler, u32 kind);
    int (*canvas_ruler_chunk_read)(SectorMemoryStream* in, RulerRecord* ruler);
    void (*update)(Canvas* canvas, RulerRecord* ruler, u32 layer_type);
    void (*canvas_ruler_rebuild)(Canvas* canvas);
    // The layer property dialog's parameters from a "layuprop"/"layrprop"
    // action, one per kind.
    void (*paper_grid_set)(RulerRecord* ruler, const HistoryAction* action);
    void (*perspective_grid_set)(RulerRecord* ruler, const HistoryAction* action);
    void (*symmetric_ruler_set)(RulerRecord* ruler, const HistoryAction* action);
};
// Vector layers (empty a layer, paste the source's paths) and the paper
// texture registry (the id of a paper by name, 0 when not found).
struct LayerOpOtherServices {
    void (*vector_layer_clear)(Canvas* canvas, Layer* layer);
    void (*vector_paste_shapes)(Canvas* canvas, Layer* to, Layer* from);
    u32 (*paper_find)(const wchar_t* name);
    // A linework or shape layer's shapes as its shape actions carry them
    // (the load form of recovery points, "shapes**"); 0 or -1.
    int (*vector_shapes_write)(Canvas* canvas, Layer* layer, SectorMemoryStream* out);
};
extern const LayerOpTextServices* layerop_text_services;
extern const LayerOpRulerServices* layerop_ruler_services;
extern const LayerOpOtherServices* layerop_other_services;

// Attributes of many layers. The staged values live in the layers
// (attr_old, attr_new).
void layerop_record_attrs_before(Canvas* canvas, i32 index, SparseArray* layers);
void layerop_record_attrs_after(Canvas* canvas, i32 index, SparseArray* layers);
void layerop_record_attrs(Canvas* canvas, i32 index, SparseArray* layers);
// Every target layer (the canvas's target array) takes the value, recorded.
void layerop_set_attr_all_targets(Canvas* canvas, i32 index, i32 value);
// The same over an explicit array of layers.
void layerop_set_attr_layers(Canvas* canvas, i32 index, i32 value, SparseArray* layers);
void layerop_apply_attrs(Canvas* canvas, SectorMemoryStream* payload, u32 count, i32 index);

void layerop_record_effect_change(Canvas* canvas, Layer* layer, bool after);
void layerop_apply_effect(Canvas* canvas, Layer* layer, HistoryAction* action);
void layerop_record_paper_change(Canvas* canvas, Layer* layer, bool after);
void layerop_apply_paper(Canvas* canvas, Layer* layer, HistoryAction* action);
// Sets the layer's paper name (null or empty: none); -1 when out of memory.
int layer_set_paper_name(Layer* layer, const wchar_t* name);

void layerop_record_text(Canvas* canvas, Layer* layer, bool after);
// The payload of a text action: the layer's text record, then the object's
// whole layout block. Recovery points store a text layer's content in this
// form too ("layrtext", applied forwards). 0, or -1 when the layer has no
// text object, no text services are installed or the stream fails.
int layerop_write_text_payload(SectorMemoryStream* out, Layer* layer);
void layerop_apply_text(Canvas* canvas, Layer* layer, HistoryAction* action);
// The layout block of a text object into a "layutxpr" or "layrtxpr" action
// (the text tools record their property changes so; the text subsystem
// applies them).
void layerop_store_text_layout(HistoryAction* action, TextObject* text);
// Gives the layer's text object the layout such an action holds, then lays
// the text out and renders it again.
void layerop_apply_text_layout(Canvas* canvas, Layer* layer, HistoryAction* action);
// The layer property dialog's action ("layuprop" or "layrprop").
void layerop_apply_props(Canvas* canvas, Layer* layer, HistoryAction* action);
// Records the layer's state of the changed parts as that action: flags bit
// 0 the name, 1 the paper grid, 2 the perspective grid's divisions, 3 the
// symmetric ruler's divisions and line symmetry.
#define LAYER_PROP_NAME 1u
#define LAYER_PROP_PAPER_GRID 2u
#define LAYER_PROP_PERSPECTIVE_GRID 4u
#define LAYER_PROP_SYMMETRY 8u
void layerop_record_property(Canvas* canvas, Layer* layer, u32 flags, bool after);

// Ruler layers: the record of the layer's ruler, and whether it was current.
void layerop_record_ruler(Canvas* canvas, Layer* layer, bool after);
void layerop_apply_ruler(Canvas* canvas, Layer* layer, HistoryAction* action, bool load_form);
// The same by kind: paper grid, perspective ruler, perspective grid,
// symmetric ruler (the ruler is the layer's own).
void layerop_record_ngrid(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after);
void layerop_record_vanishing(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after);
void layerop_record_grid(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after);
void layerop_record_symmetry(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after);
void layerop_apply_ngrid(Canvas* canvas, Layer* layer, HistoryAction* action, bool load_form);
void layerop_apply_vanishing(Canvas* canvas, Layer* layer, HistoryAction* action, bool load_form);
void layerop_apply_grid(Canvas* canvas, Layer* layer, HistoryAction* action, bool load_form);
void layerop_apply_symmetry(Canvas* canvas, Layer* layer, HistoryAction* action, bool load_form);
// The canvas ruler's record (layer null) or that of the ruler layer.
void layerop_record_canvas_ruler(Canvas* canvas, RulerRecord* ruler, Layer* layer, u32 kind, bool after);
void layerop_apply_canvas_ruler(Canvas* canvas, Layer* layer, HistoryAction* action);
// Which layer's ruler is current for the kind (9 to 12).
void layerop_record_current_ruler(Canvas* canvas, u32 kind, bool after);
void layerop_apply_current_ruler(Canvas* canvas, HistoryAction* action);
void layerop_record_ruler_visibility(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after);
void layerop_apply_ruler_visibility(Canvas* canvas, Layer* layer, HistoryAction* action);

// Current-ruler slots: the layer whose ruler is current for the kind, or
// null; setting rebuilds the canvas ruler.
Layer* canvas_current_ruler_layer(Canvas* canvas, u32 kind);
void canvas_set_current_ruler_layer(Canvas* canvas, u32 kind, Layer* layer);
// Clears every slot that holds the layer (through the ruler service when
// there is one) and rebuilds the canvas ruler when one was cleared.
void layerop_detach_ruler(Canvas* canvas, Layer* layer);

// Installs the property appliers (layerop_init runs it).
void layerop_props_init();
