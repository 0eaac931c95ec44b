// Layer property history: attributes of many layers, effect, paper, text,
// ruler layers, the canvas ruler, the current ruler and ruler visibility.
#include "history/layerprops.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <cwchar>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/render.h"
#include "document/ruler_guide.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/undo.h"

// Records and restores layer properties as pairs of before and after actions: attribute lists,
// effect, paper, text, ruler states and the choice and visibility of rulers. The record functions
// write small values into the action's fields and names, lists or chunks into its payload; the
// apply functions read them back, then refresh the rendering or the canvas ruler. Text, ruler and
// paper work goes through these three service tables, which may be null, so each use is guarded.
// Stream failures end in err_abort. layerop_props_init binds the before types to undo and the
// after types to redo.
const LayerOpTextServices* layerop_text_services;
const LayerOpRulerServices* layerop_ruler_services;
const LayerOpOtherServices* layerop_other_services;

namespace {

// Action types of the ruler layers' states: before, after and load forms,
// by layer type 9 to 12.
struct RulerActionTypes {
    u32 before, after, load;
};
// Indexed by layer type minus RULER_SLOT_FIRST_KIND, so the rows must stay in the order of the
// layer types.
constexpr RulerActionTypes kRulerActions[4] = {
    {45, 46, 47}, // paper grid: "layungrd", "layrngrd", "laylngrd"
    {36, 37, 38}, // perspective ruler: "layuvani", "layrvani", "laylvani"
    {39, 40, 41}, // perspective grid: "layugrid", "layrgrid", "laylgrid"
    {42, 43, 44}, // symmetric ruler: "layusymm", "layrsymm", "laylsymm"
};
// Each pair is a before type followed by its after type; a step that holds both can be applied in
// either direction.
enum : u32 {
    HAT_LAYUTEXT = 30,
    HAT_LAYRTEXT = 31,
    HAT_LAYUPAP = 34,
    HAT_LAYRPAP = 35,
    HAT_RMINUNDO = 48,
    HAT_RMINREDO = 49,
    HAT_RLAYSELU = 50,
    HAT_RLAYSELR = 51,
    HAT_RULSELU = 52,
    HAT_RULSELR = 53,
};

// A limit in bytes, not characters: 511 bytes hold at most 255 UTF-16 units, which with the
// terminator fill a buffer of 511 / 2 + 1 = 256.
constexpr u64 kNamePayloadMax = 511;

// Guards the indexing of current_rulers and kRulerActions, which both start at
// RULER_SLOT_FIRST_KIND.
bool is_ruler_kind(u32 kind) { return kind >= RULER_SLOT_FIRST_KIND && kind <= RULER_SLOT_LAST_KIND; }

// Null marks the end of the list for the loops below, and a missing array counts as an empty one.
Layer* layer_at(SparseArray* layers, u32 i)
{
    return layers && i < sarray_count(layers) ? (Layer*)sarray_get(layers, (i32)i) : nullptr;
}

// Empties the payload and goes back to its start, so that what is written next is the whole
// content. The appliers rely on this: they read from byte 0 and some take the payload's size as
// the length of the data.
void rewind_payload(HistoryAction* a)
{
    if (!a->payload || memstream_set_size(a->payload, 0) || memstream_seek(a->payload, 0, STREAM_ORIGIN_SET))
        err_abort();
}

void rebuild_canvas_ruler(Canvas* canvas)
{
    if (layerop_ruler_services && layerop_ruler_services->canvas_ruler_rebuild)
        layerop_ruler_services->canvas_ruler_rebuild(canvas);
}

// Sets one attribute and its bit in attr_changed. The two attributes tested here are shared with
// the layer mask, so the mask gets the same value and bit; set on the layer alone, they would
// drift apart. The index must already be checked against LAYER_ATTR_COUNT.
void set_attr_with_mask(Layer* l, i32 index, i32 value)
{
    l->attrs[index] = value;
    l->attr_changed |= 1u << index;
    if ((index == LAYER_ATTR_USLM || index == LAYER_ATTR_MVLM) && l->layer_mask) {
        l->layer_mask->attrs[index] = value;
        l->layer_mask->attr_changed |= 1u << index;
    }
}

// Writes one record per layer of the list into a single action that belongs to no layer. The
// values come from attr_old and attr_new, not from the attributes themselves, so the caller must
// fill those two fields in each layer first.
void record_attr_list(Canvas* canvas, u32 type, i32 index, SparseArray* layers, bool after)
{
    HistoryAction* a = history_add_action(canvas, nullptr, type);
    a->fields.attr.ano = index;
    a->fields.attr.attrkey = (u32)index;
    rewind_payload(a);
    const u64 step_id = history_open_step_id(canvas);
    u32 n = 0;
    for (Layer* l; (l = layer_at(layers, n)) != nullptr; n++) {
        LayerAttrRecord r = {};
        // The after record and the layer both get the open step's id, so a redo restores the same
        // stamp the step left.
        r.props_stamp = after ? step_id : l->props_stamp;
        r.content_stamp = l->content_stamp;
        r.layer_id = l->id;
        r.visible = l->visible;
        r.selected = l->selected;
        r.value = after ? l->attr_new : l->attr_old;
        if (memstream_write(a->payload, &r, sizeof(r))) err_abort();
        if (after) l->props_stamp = step_id;
    }
    // The count is known only after the loop; the applier checks the payload size against it.
    a->fields.attr.cnt = n;
    history_action_done(a);
}

} // namespace

// ---------------------------------------------------------------------------
// Attributes of many layers.

void layerop_record_attrs_before(Canvas* canvas, i32 index, SparseArray* layers)
{
    record_attr_list(canvas, HAT_LAYUATTR, index, layers, false);
}

void layerop_record_attrs_after(Canvas* canvas, i32 index, SparseArray* layers)
{
    record_attr_list(canvas, HAT_LAYRATTR, index, layers, true);
}

// Both actions can be written back to back, without the change between them, because the values
// lie ready in attr_old and attr_new. The before list must come first, since the after list
// overwrites the property stamps.
void layerop_record_attrs(Canvas* canvas, i32 index, SparseArray* layers)
{
    layerop_record_attrs_before(canvas, index, layers);
    layerop_record_attrs_after(canvas, index, layers);
}

// Works in three rounds: note the old and new values, record both, then change the layers. For a
// layer going from 100 to 50 the undo record holds 100 and the redo record 50. An index outside
// the attribute table does nothing.
void layerop_set_attr_layers(Canvas* canvas, i32 index, i32 value, SparseArray* layers)
{
    if (index < 0 || index >= LAYER_ATTR_COUNT) return;
    for (u32 i = 0; Layer* l = layer_at(layers, i); i++) {
        l->attr_old = l->attrs[index];
        l->attr_new = value;
    }
    layerop_record_attrs(canvas, index, layers);
    for (u32 i = 0; Layer* l = layer_at(layers, i); i++) {
        set_attr_with_mask(l, index, l->attr_new);
        layer_setup_render(canvas, l);
    }
    // Done once after the whole list rather than per layer.
    canvas_rebuild_composition(canvas);
    canvas_invalidate_all(canvas);
}

void layerop_set_attr_all_targets(Canvas* canvas, i32 index, i32 value)
{
    layerop_set_attr_layers(canvas, index, value, canvas->arrays[0]);
}

// Restores one attribute, the stamps and the selection of the listed layers; undo and redo differ
// only in the records they pass. Layers that no longer exist are skipped, but a payload too short
// for the count aborts before any layer is changed.
void layerop_apply_attrs(Canvas* canvas, SectorMemoryStream* payload, u32 count, i32 index)
{
    if (!payload || index < 0 || index >= LAYER_ATTR_COUNT) return;
    if (canvas_hooks.complete_pending_layers) canvas_hooks.complete_pending_layers(canvas);
    u64 size = 0;
    memstream_get_size(payload, &size);
    if (size < (u64)count * sizeof(LayerAttrRecord)) {
        err_app(ERRCAT_INCOHERENT, L"Illegal number of layers.");
        err_abort();
    }
    // The records are read twice. The first pass flushes every listed layer while the old
    // attributes are still in force, and only the second changes them, so no layer is flushed with
    // part of the list already altered.
    for (int pass = 0; pass < 2; pass++) {
        if (memstream_seek(payload, 0, STREAM_ORIGIN_SET)) err_abort();
        for (u32 i = 0; i < count; i++) {
            LayerAttrRecord r;
            if (memstream_read(payload, &r, sizeof(r))) err_abort();
            Layer* l = canvas_find_layer(canvas, r.layer_id);
            if (!l) continue;
            if (pass == 0) {
                canvas_flush_layer(canvas, l);
                continue;
            }
            l->props_stamp = r.props_stamp;
            l->content_stamp = r.content_stamp;
            l->selected = r.selected;
            set_attr_with_mask(l, index, r.value);
            // Visibility is only ever turned on here.
            if (r.visible && l != canvas->selection_layer) l->visible = 1;
            layer_setup_render(canvas, l);
        }
    }
    canvas_rebuild_composition(canvas);
    canvas_invalidate_all(canvas);
}

// ---------------------------------------------------------------------------
// Effect and paper.

void layerop_record_effect_change(Canvas* canvas, Layer* layer, bool after)
{
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_LAYREFF : HAT_LAYUEFF);
    auto& e = a->fields.effect;
    e.effkey = (u32)layer->attrs[LAYER_ATTR_ESEL];
    e.pefsiz = (u32)layer->attrs[LAYER_ATTR_FRWD];
    e.pefval = (u32)layer->attrs[LAYER_ATTR_FRIN];
    e.cefval = (u32)layer->attrs[LAYER_ATTR_CBTH];
    e.bhtshp = (u32)layer->attrs[LAYER_ATTR_BHSH];
    e.bhtlpi = (u32)layer->attrs[LAYER_ATTR_BHLP];
    e.bhtang = (u32)layer->attrs[LAYER_ATTR_BHAG];
    history_action_done(a);
}

void layerop_apply_effect(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    if (!layer) return;
    const auto& e = a->fields.effect;
    const u32 values[7] = {e.effkey, e.pefsiz, e.pefval, e.cefval, e.bhtshp, e.bhtlpi, e.bhtang};
    // The values are written to seven attributes in a row from LAYER_ATTR_ESEL, so the array above
    // must keep the order of the attribute indices.
    for (int k = 0; k < 7; k++) layer->attrs[LAYER_ATTR_ESEL + k] = (i32)values[k];
    // One changed bit per restored attribute, seven in all, bits 16 to 22.
    layer->attr_changed |= 0x7F0000;
    layer_setup_render(canvas, layer);
}

// Gives the layer its own copy of the name; null or an empty name clears it. Returns -1 when
// memory runs out, with the old name still in place.
int layer_set_paper_name(Layer* layer, const wchar_t* name)
{
    wchar_t* copy = nullptr;
    if (name && name[0]) {
        const size_t n = wcslen(name) + 1;
        copy = (wchar_t*)mem_alloc_moderated(n * sizeof(wchar_t));
        if (!copy) return -1;
        memcpy(copy, name, n * sizeof(wchar_t));
    }
    // Freed only after the copy is made, so a failed allocation loses nothing and a name that
    // points into the layer's own text is still readable while it is copied.
    mem_free_opt(layer->paper_name);
    layer->paper_name = copy;
    return 0;
}

// The paper is recorded by name and not by its id; the applier looks the id up again.
void layerop_record_paper_change(Canvas* canvas, Layer* layer, bool after)
{
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_LAYRPAP : HAT_LAYUPAP);
    a->fields.paper = {(u32)layer->attrs[LAYER_ATTR_PVAL], (u32)layer->attrs[LAYER_ATTR_PSCL],
                       (u32)layer->attrs[LAYER_ATTR_ITEX]};
    rewind_payload(a);
    // Stored without a terminator; a layer without a paper name leaves the payload empty, which
    // the applier reads as no paper.
    if (layer->paper_name && layer->paper_name[0] &&
        memstream_write(a->payload, layer->paper_name, (u32)(wcslen(layer->paper_name) * sizeof(wchar_t))))
        err_abort();
    history_action_done(a);
}

// Restores the name, the id found for it and the three numbers together. A payload over the limit
// leaves the layer entirely as it was, numbers included.
void layerop_apply_paper(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    if (!layer || !a->payload) return;
    u64 size = 0;
    if (memstream_get_size(a->payload, &size) || size > kNamePayloadMax) return;
    wchar_t name[kNamePayloadMax / 2 + 1];
    // An odd last byte is dropped: 10 or 11 bytes both give 5 characters, and the terminator goes
    // to name[5].
    const u32 chars = (u32)(size / 2);
    if (memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) || (chars && memstream_read(a->payload, name, chars * 2)))
        err_abort();
    name[chars] = 0;
    if (layer_set_paper_name(layer, name) < 0) err_abort();
    // The id stays 0 when the name is empty or no lookup service is installed; the name itself is
    // kept on the layer in either case.
    const u32 id = chars && layerop_other_services && layerop_other_services->paper_find
                       ? layerop_other_services->paper_find(name)
                       : 0;
    layer->attrs[LAYER_ATTR_PSEL] = (i32)id;
    layer->attrs[LAYER_ATTR_PVAL] = (i32)a->fields.paper.papval;
    layer->attrs[LAYER_ATTR_PSCL] = (i32)a->fields.paper.papscl;
    layer->attrs[LAYER_ATTR_ITEX] = (i32)a->fields.paper.inktex;
    // Four bits, 12 to 15, for the four paper attributes set above.
    layer->attr_changed |= 0xF000;
    layer_setup_render(canvas, layer);
}

// ---------------------------------------------------------------------------
// Text.

namespace {

// The layout block starts with the eight numbers of the text layout fields
// (origin, the two vectors, the two lengths).
bool text_block_numbers_finite(const u8* block)
{
    static_assert(sizeof(HistoryTextLayoutFields) <= LAYEROP_TEXT_BLOCK_BYTES, "the fields lie inside the block");
    HistoryTextLayoutFields f;
    // Copied out because the block is plain bytes with no promise of alignment for doubles. The
    // caller's buffer must hold at least the size of the fields.
    memcpy(&f, block, sizeof(f));
    const double v[8] = {f.org[0], f.org[1], f.hvec[0], f.hvec[1], f.vvec[0], f.vvec[1], f.hlen, f.vlen};
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

} // namespace

// Writes the text record and then the raw layout block, in the order layerop_apply_text reads
// them. Returns -1 instead of aborting, so the caller decides what a failure means; a layer
// without text or a missing service also counts as a failure.
int layerop_write_text_payload(SectorMemoryStream* out, Layer* layer)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!out || !layer || !layer->text || !s) return -1;
    if (s->text_chunk_write(out, layer)) return -1;
    // The record holds the layout fields canvas files store, not the whole
    // layout block; the block follows the record's end marker, so that undo
    // of a cleared or deleted text layer gives back the object it had.
    return memstream_write(out, s->layout_block(layer->text), LAYEROP_TEXT_BLOCK_BYTES) ? -1 : 0;
}

// A layer without a text object records nothing; that is not an error here, unlike in
// layerop_write_text_payload.
void layerop_record_text(Canvas* canvas, Layer* layer, bool after)
{
    if (!layer->text || !layerop_text_services) return;
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_LAYRTEXT : HAT_LAYUTEXT);
    rewind_payload(a);
    if (layerop_write_text_payload(a->payload, layer)) err_abort();
    history_action_done(a);
}

// Reads the record, then the layout block if there is one, then lays the text out and draws it.
// The block has to come after the record, as it replaces the layout the record's reader has set
// up.
void layerop_apply_text(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!layer || !layer->text || !s || !a->payload) return;
    if (memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) || s->text_chunk_read(canvas, a->payload, layer)) err_abort();
    // The whole layout block after the record (records of recovery points
    // and older ones have none). Only a tail of exactly one block whose
    // numbers are numbers is taken: anything else was not written by
    // layerop_record_text, and the record's fields, which the reader
    // checked, stay.
    u8 block[LAYEROP_TEXT_BLOCK_BYTES];
    // Measured from where the record's reader stopped, so that reader must consume the record up
    // to its end and no further.
    u64 left = 0;
    if (!memstream_remaining(a->payload, &left) && left == sizeof(block) &&
        !memstream_read(a->payload, block, sizeof(block)) && text_block_numbers_finite(block))
        memcpy(s->layout_block(layer->text), block, sizeof(block));
    // The layout is renewed before the drawing, which would otherwise work from the state before
    // the restore.
    if (s->text_relayout && s->text_relayout(layer->text)) err_abort();
    if (s->textlayer_rasterize) s->textlayer_rasterize(canvas, layer);
}

namespace {

// The layout bytes the action's fields stand for, up to the last switch: the
// record's padding after it is not kept in a step file, and the block's bytes
// behind the fields (the family name first) are not the transform's to change.
constexpr size_t k_layout_field_bytes = offsetof(HistoryTextLayoutFields, vertf) + sizeof(u8);

} // namespace

// Fills the fields of an action that the caller has added and will finish. The fields are zeroed
// first, so the bytes behind the last switch have a fixed value and do not carry leftovers.
void layerop_store_text_layout(HistoryAction* a, TextObject* text)
{
    if (!text || !layerop_text_services) return;
    static_assert(sizeof(a->fields.textlayout) <= LAYEROP_TEXT_BLOCK_BYTES, "the fields lie inside the block");
    memset(&a->fields.textlayout, 0, sizeof(a->fields.textlayout));
    memcpy(&a->fields.textlayout, layerop_text_services->layout_block(text), k_layout_field_bytes);
}

// Restores only the leading layout fields of the text, then lays it out and draws it again. The
// rest of the block, such as the family name, stays as it is now, unlike in layerop_apply_text,
// which can replace the whole block.
void layerop_apply_text_layout(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!layer || !layer->text || !s) return;
    const auto& f = a->fields.textlayout;
    // A step file's numbers are read as they were written; a layout that is
    // not finite would send the text off to nowhere, so it is not taken.
    if (!text_block_numbers_finite(reinterpret_cast<const u8*>(&f))) return;
    memcpy(s->layout_block(layer->text), &f, k_layout_field_bytes);
    if (s->text_relayout && s->text_relayout(layer->text)) err_abort();
    if (s->textlayer_rasterize) s->textlayer_rasterize(canvas, layer);
}

// Records the properties chosen by the flags in one action. A ruler part is written only when the
// layer has a ruler and its type fits the flag; otherwise the flag is ignored. The marks set here
// (namef, gridf, xdivf, symmf) tell layerop_apply_props which parts are present.
void layerop_record_property(Canvas* canvas, Layer* layer, u32 flags, bool after)
{
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_LAYRPROP : HAT_LAYUPROP);
    auto& p = a->fields.rulerprops;
    if (flags & LAYER_PROP_NAME) {
        // The base text without its terminator; an unnamed layer leaves it empty.
        p.namef = 1;
        p.laynum = layer->name_number;
        // Only the name uses the payload; the ruler values fit into the fields.
        rewind_payload(a);
        if (layer->name_base && memstream_write(a->payload, layer->name_base, (u32)(wcslen(layer->name_base) * 2)))
            err_abort();
    }
    const RulerRecord* r = layer->ruler;
    if (r && layer->type == LAYER_TYPE_NGRD && (flags & LAYER_PROP_PAPER_GRID)) {
        p.gridf = 1;
        static_assert(sizeof p.mrgn == sizeof r->margins && sizeof p.grid == sizeof r->cell_size, "stored whole");
        memcpy(p.mrgn, r->margins, sizeof p.mrgn);
        memcpy(p.grid, r->cell_size, sizeof p.grid);
        memcpy(p.bold, r->bold_every, sizeof p.bold);
        memcpy(p.ebld, r->extra_bold_every, sizeof p.ebld);
        p.mu = r->margin_unit;
        p.gu = r->grid_unit;
    }
    if (r && layer->type == LAYER_TYPE_GRID && (flags & LAYER_PROP_PERSPECTIVE_GRID)) {
        p.xdivf = 1;
        memcpy(p.nts, r->grid_divisions, sizeof p.nts);
    }
    if (r && layer->type == LAYER_TYPE_SYMM && (flags & LAYER_PROP_SYMMETRY)) {
        p.symmf = 1;
        p.divcnt = (u32)r->divisions;
        p.linsymf = r->line_symmetry;
        p.pxbndf = r->pixel_boundary;
    }
    history_action_done(a);
    // The property actions change only the layer's property stamp, but the
    // fields they set live in the ruler record, which recovery points keep
    // as the layer's content under its content stamp: without a ruler
    // action as well, a later point would reuse the earlier record and a
    // restore from it would bring the old grid or divisions back.
    if (p.gridf || p.xdivf || p.symmf) layerop_record_ruler(canvas, layer, after);
}

// Applies the parts whose marks are set. The name works on its own, while a ruler part also needs
// a ruler, the matching layer type and the matching service; if one is missing, that part is
// passed over and the canvas ruler is not rebuilt.
void layerop_apply_props(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    if (!layer) return;
    const auto& p = a->fields.rulerprops;
    if (p.namef) layerop_apply_name(layer, a->payload, p.laynum);
    const LayerOpRulerServices* s = layerop_ruler_services;
    bool ruler_changed = false;
    if (layer->ruler && s) {
        if (layer->type == LAYER_TYPE_NGRD && p.gridf && s->paper_grid_set) {
            // The setter receives the whole action and takes its values from the fields that
            // layerop_record_property filled.
            s->paper_grid_set(layer->ruler, a);
            layer->flags |= LAYER_FLAG_NGRD;
            ruler_changed = true;
        } else if (layer->type == LAYER_TYPE_GRID && p.xdivf && s->perspective_grid_set) {
            s->perspective_grid_set(layer->ruler, a);
            layer->flags |= LAYER_FLAG_GRID;
            ruler_changed = true;
        } else if (layer->type == LAYER_TYPE_SYMM && p.symmf && s->symmetric_ruler_set) {
            s->symmetric_ruler_set(layer->ruler, a);
            layer->flags |= LAYER_FLAG_SYMM;
            ruler_changed = true;
        }
        // The layer's ruler is updated before the canvas ruler is rebuilt below.
        if (ruler_changed && s->update) s->update(canvas, layer->ruler, layer->type);
    }
    if (ruler_changed) rebuild_canvas_ruler(canvas);
}

// ---------------------------------------------------------------------------
// Rulers.

Layer* canvas_current_ruler_layer(Canvas* canvas, u32 kind)
{
    return is_ruler_kind(kind) ? canvas->current_rulers[kind - RULER_SLOT_FIRST_KIND] : nullptr;
}

// A null layer empties the slot. The canvas ruler is rebuilt on each call with a valid kind, even
// when the slot does not change.
void canvas_set_current_ruler_layer(Canvas* canvas, u32 kind, Layer* layer)
{
    if (!is_ruler_kind(kind)) return;
    canvas->current_rulers[kind - RULER_SLOT_FIRST_KIND] = layer;
    rebuild_canvas_ruler(canvas);
}

// The slots hold plain pointers, so a layer must leave them before it goes away. Every slot is
// checked, and the canvas ruler is rebuilt once at the end, only if a slot was emptied.
void layerop_detach_ruler(Canvas* canvas, Layer* layer)
{
    bool any = false;
    for (Layer*& slot : canvas->current_rulers)
        if (slot == layer) {
            slot = nullptr;
            any = true;
        }
    if (any) rebuild_canvas_ruler(canvas);
}

// Records the whole ruler state of a layer: the chunk in the payload and, in curf, whether the
// layer is the current ruler of its kind. Layers of other types, or without a ruler, record
// nothing.
void layerop_record_ruler(Canvas* canvas, Layer* layer, bool after)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!layer->ruler || !s || !is_ruler_kind(layer->type)) return;
    // This index is within the table because is_ruler_kind was tested just above.
    const RulerActionTypes& t = kRulerActions[layer->type - RULER_SLOT_FIRST_KIND];
    HistoryAction* a = history_add_action(canvas, layer, after ? t.after : t.before);
    a->fields.rulerstate.curf = canvas_current_ruler_layer(canvas, layer->type) == layer;
    rewind_payload(a);
    if (s->chunk_write(a->payload, layer->ruler, layer->type)) err_abort();
    history_action_done(a);
}

// The four named forms share layerop_record_ruler, which takes the ruler from the layer and the
// action type from the layer's type, so the name of the form has no influence on what is recorded.
void layerop_record_ngrid(Canvas* canvas, RulerRecord*, Layer* layer, bool after)
{
    layerop_record_ruler(canvas, layer, after);
}
void layerop_record_vanishing(Canvas* canvas, RulerRecord*, Layer* layer, bool after)
{
    layerop_record_ruler(canvas, layer, after);
}
void layerop_record_grid(Canvas* canvas, RulerRecord*, Layer* layer, bool after)
{
    layerop_record_ruler(canvas, layer, after);
}
void layerop_record_symmetry(Canvas* canvas, RulerRecord*, Layer* layer, bool after)
{
    layerop_record_ruler(canvas, layer, after);
}

// Reads the chunk back into the layer's ruler, updates it and refreshes the canvas ruler.
// load_form is handed on to the chunk reader and is true only for the load types, which
// layerop_props_init binds to ruler_load_apply.
void layerop_apply_ruler(Canvas* canvas, Layer* layer, HistoryAction* a, bool load_form)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!layer || !layer->ruler || !s || !a->payload) return;
    if (memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) || s->chunk_read(a->payload, canvas, layer, load_form))
        err_abort();
    if (s->update) s->update(canvas, layer->ruler, layer->type);
    // A set curf makes the layer current again, but a cleared one does not empty the slot; that is
    // left to the current ruler actions.
    if (a->fields.rulerstate.curf) canvas_set_current_ruler_layer(canvas, layer->type, layer);
    // Needed also when curf is clear, since the ruler's data has changed and the call above was
    // then skipped.
    rebuild_canvas_ruler(canvas);
}

// As with recording, the four forms lead to one function, and the layer's type decides how the
// chunk is read.
void layerop_apply_ngrid(Canvas* canvas, Layer* layer, HistoryAction* a, bool load_form)
{
    layerop_apply_ruler(canvas, layer, a, load_form);
}
void layerop_apply_vanishing(Canvas* canvas, Layer* layer, HistoryAction* a, bool load_form)
{
    layerop_apply_ruler(canvas, layer, a, load_form);
}
void layerop_apply_grid(Canvas* canvas, Layer* layer, HistoryAction* a, bool load_form)
{
    layerop_apply_ruler(canvas, layer, a, load_form);
}
void layerop_apply_symmetry(Canvas* canvas, Layer* layer, HistoryAction* a, bool load_form)
{
    layerop_apply_ruler(canvas, layer, a, load_form);
}

// The ruler may belong to a layer or, with a null layer, to the canvas; the applier makes the same
// choice from the action's layer. Without a ruler or a chunk writer nothing is recorded.
void layerop_record_canvas_ruler(Canvas* canvas, RulerRecord* ruler, Layer* layer, u32 kind, bool after)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!ruler || !s || !s->canvas_ruler_chunk_write) return;
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_RMINREDO : HAT_RMINUNDO);
    rewind_payload(a);
    if (s->canvas_ruler_chunk_write(a->payload, ruler, kind)) err_abort();
    history_action_done(a);
}

void layerop_apply_canvas_ruler(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!s || !s->canvas_ruler_chunk_read || !a->payload) return;
    // No layer means the canvas's own first ruler.
    RulerRecord* target = layer ? layer->ruler : canvas->canvas_rulers[0];
    if (!target) return;
    if (memstream_seek(a->payload, 0, STREAM_ORIGIN_SET) || s->canvas_ruler_chunk_read(a->payload, target)) err_abort();
    // Set after the read, so that the ruler names this layer as its owner whatever the chunk
    // brought in.
    if (layer && s->set_owner) s->set_owner(target, layer->id);
    rebuild_canvas_ruler(canvas);
}

// Records which layer is current for a kind. The action is added without a layer and the id filled
// in by hand; when the slot is empty no id is set here, and the applier takes id 0 as no current
// ruler.
void layerop_record_current_ruler(Canvas* canvas, u32 kind, bool after)
{
    HistoryAction* a = history_add_action(canvas, nullptr, after ? HAT_RLAYSELR : HAT_RLAYSELU);
    a->fields.rulerlayer.laytype = kind;
    if (Layer* l = canvas_current_ruler_layer(canvas, kind)) {
        a->layid = l->id;
        // The step's stamps leave the layer's own stamps as they are.
        a->props_before = a->props_after = l->props_stamp;
        a->content_before = a->content_after = l->content_stamp;
    }
    history_action_done(a);
}

// Sets the slot of the recorded kind; an id of 0 empties it. A kind outside the slots is ignored,
// but an id that finds no layer aborts, because the slot would otherwise silently end up empty.
void layerop_apply_current_ruler(Canvas* canvas, HistoryAction* a)
{
    const u32 kind = a->fields.rulerlayer.laytype;
    if (!is_ruler_kind(kind)) return;
    Layer* l = nullptr;
    if (a->layid) {
        l = canvas_find_top_layer(canvas, a->layid);
        if (!l) {
            err_app(ERRCAT_INCOHERENT, L"Layer not found.");
            err_abort();
        }
    }
    canvas_set_current_ruler_layer(canvas, kind, l);
}

// Stores the ruler type and its visibility flags in the action's fields alone, with no payload.
// Nothing is recorded when the service cannot report them.
void layerop_record_ruler_visibility(Canvas* canvas, RulerRecord* ruler, Layer* layer, bool after)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    if (!ruler || !s || !s->get_visibility) return;
    HistoryAction* a = history_add_action(canvas, layer, after ? HAT_RULSELR : HAT_RULSELU);
    s->get_visibility(ruler, &a->fields.rulersel.rultype, &a->fields.rulersel.rulvisf);
    history_action_done(a);
}

// Picks the target as layerop_apply_canvas_ruler does: the layer's ruler, or the canvas's first
// one without a layer. A layer that has no ruler does not fall back to the canvas.
void layerop_apply_ruler_visibility(Canvas* canvas, Layer* layer, HistoryAction* a)
{
    const LayerOpRulerServices* s = layerop_ruler_services;
    RulerRecord* target = layer ? layer->ruler : canvas->canvas_rulers[0];
    if (!target || !s || !s->set_visibility) return;
    s->set_visibility(target, a->fields.rulersel.rultype, a->fields.rulersel.rulvisf);
    rebuild_canvas_ruler(canvas);
}

// ---------------------------------------------------------------------------
// Appliers.

namespace {

// The layer argument is left aside because the payload names its layers by id.
void attrs_apply(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    layerop_apply_attrs(c, a->payload, a->fields.attr.cnt, a->fields.attr.ano);
}
void effect_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_effect(c, l, a); }
void paper_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_paper(c, l, a); }
void text_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_text(c, l, a); }
void text_layout_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_text_layout(c, l, a); }
// Serves undo and redo alike; the service learns the direction only from the action it is given. A
// failure aborts, while a layer without text or a missing service is passed over.
void text_edit_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!l || !l->text || !s || !s->text_edit_apply) return;
    if (s->text_edit_apply(c, l, a)) err_abort();
}
void props_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_props(c, l, a); }
void ruler_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_ruler(c, l, a, false); }
void ruler_load_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_ruler(c, l, a, true); }
void canvas_ruler_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a) { layerop_apply_canvas_ruler(c, l, a); }
void current_ruler_apply(Canvas* c, Layer*, HistorySession*, HistoryAction* a) { layerop_apply_current_ruler(c, a); }
void visibility_apply(Canvas* c, Layer* l, HistorySession*, HistoryAction* a)
{
    layerop_apply_ruler_visibility(c, l, a);
}

} // namespace

// Binds each type in one direction only: the second argument applies it backwards, the third
// forwards. Since a record holds a complete state rather than a difference, one applier can serve
// both types of a pair. A new pair needs both lines, or one direction would leave the property
// unchanged.
void layerop_props_init()
{
    history_set_action_appliers(HAT_LAYUATTR, attrs_apply, nullptr);
    history_set_action_appliers(HAT_LAYRATTR, nullptr, attrs_apply);
    history_set_action_appliers(HAT_LAYUEFF, effect_apply, nullptr);
    history_set_action_appliers(HAT_LAYREFF, nullptr, effect_apply);
    history_set_action_appliers(HAT_LAYUPAP, paper_apply, nullptr);
    history_set_action_appliers(HAT_LAYRPAP, nullptr, paper_apply);
    history_set_action_appliers(HAT_LAYUTEXT, text_apply, nullptr);
    history_set_action_appliers(HAT_LAYRTEXT, nullptr, text_apply);
    history_set_action_appliers(HAT_LAYUTXPR, text_layout_apply, nullptr);
    history_set_action_appliers(HAT_LAYRTXPR, nullptr, text_layout_apply);
    history_set_action_appliers(HAT_LAYUTXED, text_edit_apply, nullptr);
    history_set_action_appliers(HAT_LAYRTXED, nullptr, text_edit_apply);
    history_set_action_appliers(HAT_LAYUPROP, props_apply, nullptr);
    history_set_action_appliers(HAT_LAYRPROP, nullptr, props_apply);
    // Covers the four ruler kinds from the table, so a new row there is bound here without further
    // change.
    for (const RulerActionTypes& t : kRulerActions) {
        history_set_action_appliers(t.before, ruler_apply, nullptr);
        history_set_action_appliers(t.after, nullptr, ruler_apply);
        // The load form rebuilds a recovery point in the forward direction.
        history_set_action_appliers(t.load, nullptr, ruler_load_apply);
    }
    history_set_action_appliers(HAT_RMINUNDO, canvas_ruler_apply, nullptr);
    history_set_action_appliers(HAT_RMINREDO, nullptr, canvas_ruler_apply);
    history_set_action_appliers(HAT_RLAYSELU, current_ruler_apply, nullptr);
    history_set_action_appliers(HAT_RLAYSELR, nullptr, current_ruler_apply);
    history_set_action_appliers(HAT_RULSELU, visibility_apply, nullptr);
    history_set_action_appliers(HAT_RULSELR, nullptr, visibility_apply);
}
