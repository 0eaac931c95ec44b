// Layer lifecycle with history: descriptions, creation, duplication,
// deletion, layer masks, and clearing, filling and copying content.
#include "history/layerlife.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "document/locks.h"
#include "document/render.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/msgtab.h"
#include "foundation/sarray.h"
#include "history/fill.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerorder.h"
#include "history/layerprops.h"
#include "history/pixop.h"
#include "history/transfer.h"
#include "history/undo.h"

// Texts of the notices that layer_notice_post is given by id. The record of nulls closes the
// table, so new entries go above it.
const MessageRecord layerop_notice_texts[] = {
    {LAYEROP_NOTICE_FOLDER_DEPTH, L"The depth of layer folders exceed the limit 10 level.", 0, 0},
    {LAYEROP_NOTICE_NO_FLOAT_PIXELS, L"There is no image to cut in the selection.", 0, 0},
    {nullptr, nullptr, 0, 0},
};

namespace {

// Longest name payload that is given back to a layer.
constexpr u64 kNamePayloadMax = 511;

// Both actions store a canvas format. layerop_init gives the first an undo applier only and the
// second a redo applier only, so a resize needs the pair: the old format and the new one.
enum : u32 { HAT_CVUSIZE = 10, HAT_CVRSIZE = 11 };

// A range test, so it depends on the ruler types being numbered without other types between NGRD
// and SYMM.
bool is_ruler_type(u32 t) { return t >= LAYER_TYPE_NGRD && t <= LAYER_TYPE_SYMM; }
bool is_vector_type(u32 t) { return t == LAYER_TYPE_LIWK || t == LAYER_TYPE_SHAP; }
bool is_pixel_type(u32 t) { return t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM || t == LAYER_TYPE_MASK; }
// Types that join a clip group when they are created inside its run; layerop_create_layer places
// the other non-folder types above the run.
bool clippable(u32 t) { return t == LAYER_TYPE_NORM || is_vector_type(t) || t == LAYER_TYPE_TEXT; }
bool clipped(const Layer* l) { return l->attrs[LAYER_ATTR_CGRP] != 0; }

// A layer made by an operation but not yet given to the canvas: freed when
// the operation aborts before that.
struct LooseLayer {
    Canvas* canvas;
    Layer* layer;
    ~LooseLayer()
    {
        if (layer) layer_destroy(canvas, &layer);
    }
    // Hands the layer to the canvas and disarms the destructor. It is called in the argument of
    // the insert or attach call, so a copy of the pointer must be taken earlier if the layer is
    // needed afterwards.
    Layer* release()
    {
        Layer* l = layer;
        layer = nullptr;
        return l;
    }
};

void notify_depth(Canvas* canvas)
{
    if (layer_notice_post) layer_notice_post(canvas, LAYEROP_NOTICE_FOLDER_DEPTH);
}

// Pixel bounds of the base level, whose tiles are 32 pixels wide and high: tile columns 1 to 3
// give 32 to 96. A layer without a grid gives an empty rectangle, which layerop_rebuild_layer
// later treats as having no rectangle.
Rect grid_rect(const Layer* l)
{
    const TileGrid* g = l->levels[0];
    if (!g) return Rect{0, 0, 0, 0};
    return Rect{g->left * 32, g->top * 32, g->right * 32, g->bottom * 32};
}

// Drops the layer from the canvas's arrays of commands and the panel.
void drop_from_arrays(Canvas* canvas, const Layer* gone)
{
    // Entries are compared by address and the kept ones move down in place. From A, gone, B the B
    // moves to slot 1, slot 2 becomes null and the count becomes 2. The layer must still be alive,
    // since its mask and float are read here.
    for (SparseArray* a : canvas->arrays) {
        if (!a) continue;
        const u32 n = sarray_count(a);
        u32 kept = 0;
        for (u32 i = 0; i < n; i++) {
            void* e = sarray_get(a, (i32)i);
            if (!e) break;
            const Layer* l = (const Layer*)e;
            if (l == gone || l == gone->layer_mask || l == gone->float_layer ||
                (gone->layer_mask && l == gone->layer_mask->float_layer))
                continue;
            if (kept != i) sarray_set(a, (i32)kept, e);
            kept++;
        }
        if (kept != n) {
            for (u32 i = kept; i < n; i++) sarray_set(a, (i32)i, nullptr);
            sarray_set_count(a, kept);
        }
    }
}

// Must run before the layer is freed. If the current layer is the layer itself, its mask or its
// float, the neighbour becomes current; the neighbour may be null when the last layer goes.
void forget_pointers(Canvas* canvas, Layer* l, Layer* neighbour)
{
    drop_from_arrays(canvas, l);
    Layer* cur = canvas->current_layer;
    if (cur == l || canvas->current_pixel_layer == l || (cur && cur->owner == l) || (cur && cur->float_owner == l))
        canvas_set_current_layer_raw(canvas, neighbour);
    if (canvas->solo_layer_id == l->id) canvas->solo_layer_id = 0;
}

// Takes a floating layer and the parts it owns off the id table and frees it.
void destroy_unlisted(Canvas* canvas, Layer* l)
{
    Layer** table = canvas->layers.id_table;
    // The parts are reached through the layer, so their table entries have to go before
    // layer_destroy frees it.
    if (l->float_layer) layer_id_table_remove(table, l->float_layer);
    if (Layer* m = l->layer_mask) {
        if (m->float_layer) layer_id_table_remove(table, m->float_layer);
        layer_id_table_remove(table, m);
    }
    layer_destroy(canvas, &l);
}

// Common end of the operations that change the layer list or what hangs on a layer. It recomputes
// what the canvas derives from them, so it runs after the list is complete and freed layers have
// been forgotten.
void tree_changed(Canvas* canvas)
{
    canvas_relink_folders(canvas);
    canvas_rebuild_composition(canvas);
    canvas_update_float_state(canvas);
    canvas_recount_selection(canvas);
    canvas_invalidate_all(canvas);
}

// Removes a listed layer with its mask and float and frees them.
void remove_layer(Canvas* canvas, Layer* l)
{
    layerop_detach_ruler(canvas, l);
    // The neighbour is read while the layer is still linked. It is the following layer, else the
    // preceding one, and null for a sole layer. Forgetting comes after unlinking but before
    // freeing, because it still reads the layer.
    Layer* neighbour = l->next ? l->next : l->prev;
    canvas_layer_remove(l);
    forget_pointers(canvas, l, neighbour);
    destroy_unlisted(canvas, l);
    tree_changed(canvas);
}

// Writes the value and marks it in the attr_changed bit mask, one bit for each index: index 3 sets
// the value 8. Code that writes attrs directly has to set these bits itself.
void set_attr(Layer* l, i32 index, i32 value)
{
    l->attrs[index] = value;
    l->attr_changed |= 1u << index;
}

void set_name_or_abort(Layer* l, const wchar_t* base, u32 number)
{
    if (layer_set_name(l, base, number) < 0) err_abort();
}

// The create option of a layer of the type made after `source`; `layout`
// receives the text layout block when the option points to it.
u64 create_option(const Layer* source)
{
    switch (source->type) {
    case LAYER_TYPE_LMSK:
        return (u64)(source->attrs[LAYER_ATTR_IVLM] & 1);
    case LAYER_TYPE_TEXT:
        // The option is a pointer into the source's own text object, not a copy, so the source
        // must stay alive and unchanged until layer_create has returned.
        return source->text && layerop_text_services ? (u64)(uintptr_t)layerop_text_services->layout_block(source->text)
                                                     : 0;
    case LAYER_TYPE_PERS:
    case LAYER_TYPE_GRID:
        return source->ruler && layerop_ruler_services ? layerop_ruler_services->variant(source->ruler) : 0;
    default:
        return 0;
    }
}

Layer* create_or_abort(Canvas* canvas, const LayerCreateParams* p, u32 flags)
{
    Layer* l = layer_create(canvas, p, flags);
    if (!l) err_abort();
    return l;
}

// The base of the clip group a clipped layer belongs to: the first layer
// below it at its depth that is not clipped.
Layer* clip_base(Layer* l)
{
    while (l && clipped(l)) l = layer_next_sibling(l);
    // A layer that is not clipped is its own base. Null means that the run of clipped layers ended
    // without one.
    return l;
}

// Tells whether the command targets all belong to the clip group of the given layer. Having no
// targets counts as false, and one target that is unclipped, at another depth or over another base
// is enough to fail.
bool targets_clipped_with(Canvas* canvas, Layer* before)
{
    SparseArray* a = canvas->arrays[0];
    const u32 n = a ? sarray_count(a) : 0;
    if (!n) return false;
    Layer* base = clip_base(before);
    for (u32 i = 0; i < n; i++) {
        Layer* t = (Layer*)sarray_get(a, (i32)i);
        if (!t) break;
        if (!clipped(t) || t->folder_depth != before->folder_depth || clip_base(t) != base) return false;
    }
    return true;
}

// A linear search. The returned pointer points into the array, so it is valid only until map_add
// has to grow it.
MoveGroupPair* map_find(MoveGroupMap* map, u32 id)
{
    for (u32 i = 0; i < map->count; i++)
        if (map->pairs[i].old_id == id) return &map->pairs[i];
    return nullptr;
}

// Appends without looking for duplicates, so callers use map_find first. Capacity starts at 16 and
// doubles, 16 to 32 to 64; the old array is freed only after its pairs are copied.
void map_add(MoveGroupMap* map, u32 old_id, u32 new_id)
{
    if (map->count == map->capacity) {
        const u32 cap = map->capacity ? map->capacity * 2 : 16;
        auto* p = (MoveGroupPair*)mem_alloc_moderated(sizeof(MoveGroupPair) * cap);
        if (!p) err_abort();
        if (map->count) memcpy(p, map->pairs, sizeof(MoveGroupPair) * map->count);
        mem_free_opt(map->pairs);
        map->pairs = p;
        map->capacity = cap;
    }
    map->pairs[map->count++] = {old_id, new_id};
}

// Walks the canvas list telling for each layer whether it lies in one of
// the duplicated folders (the folder itself counts as inside).
template <typename F> void walk_folders(Canvas* canvas, bool use_selection, Layer* folder, F&& visit)
{
    i32 inside_depth = -1; // depth of the folder being walked, -1 outside
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        // The end of a folder is tested before the start of a new one, since one layer can be
        // both. For a folder at depth 1, a layer at depth 2 is inside and the next at depth 1 is
        // out, yet may itself open another walked folder.
        if (inside_depth >= 0 && l->folder_depth <= (u32)inside_depth) inside_depth = -1;
        // While a folder is being walked, nested folders do not replace it, even if selected; its
        // depth alone decides where the inside ends.
        if (inside_depth < 0 && l->type == LAYER_TYPE_FOLD && (use_selection ? l->selected != 0 : l == folder))
            inside_depth = l->folder_depth;
        visit(l, inside_depth >= 0);
    }
}

// Layer description of a mask or a float attached to the owner.
HistoryAction* describe_part(Canvas* canvas, u32 type, Layer* part, Layer* owner)
{
    HistoryAction* a = history_add_action(canvas, nullptr, type);
    a->layid = part->id;
    layerop_record_layer(a, part);
    // For a mask dstid is the owner, where for a listed layer it is the layer that follows.
    // mask_back relies on this.
    a->fields.desc.dstid = owner->id;
    return a;
}

} // namespace

// ---------------------------------------------------------------------------
// The layer description.

void layerop_record_layer(HistoryAction* a, Layer* l)
{
    // Stores what layerop_rebuild_layer reads back: bounds, attributes, flags and name. Pixels,
    // shapes and ruler data are not included, and the caller must fill in dstid. Call it once the
    // layer has its final attributes, or a rebuild gives back older ones.
    a->modrc = grid_rect(l);
    a->modrcf = 1;
    a->layid = l->id;
    HistoryLayerDescFields& d = a->fields.desc;
    d.laytkey = l->type;
    d.laynum = l->name_number;
    d.movgid = (u32)l->attrs[LAYER_ATTR_MGID];
    d.blendkey = (u32)l->attrs[LAYER_ATTR_BLND];
    d.opacity = (u32)l->attrs[LAYER_ATTR_OPAC];
    d.paint = (u32)l->attrs[LAYER_ATTR_PANT];
    d.clipgrp = (u32)l->attrs[LAYER_ATTR_CGRP];
    for (int k = 0; k < 4; k++) d.lock[k] = (u32)l->attrs[LAYER_ATTR_LOC0 + k];
    d.lv = l->folder_depth;
    d.visible = l->visible;
    // The offsets are stored as raw bytes, x in bytes 0 to 3 and y in bytes 4 to 7 of org; the
    // rebuild copies them back in the same way.
    memcpy(d.org, &l->offset_x, 4);
    memcpy(d.org + 4, &l->offset_y, 4);
    // The meaning of second depends on the layer type, so this switch and the type tests in
    // layerop_rebuild_layer must agree.
    switch (l->type) {
    case LAYER_TYPE_LMSK:
        d.second.lmsk = {(u32)l->attrs[LAYER_ATTR_IVLM], (u32)l->attrs[LAYER_ATTR_USLM], (u32)l->attrs[LAYER_ATTR_MVLM]};
        break;
    case LAYER_TYPE_FOLD:
        d.second.fold = {l->folder_marked, l->open};
        break;
    case LAYER_TYPE_TEXT:
        if (l->text && layerop_text_services)
            memcpy(&d.second.text, layerop_text_services->layout_block(l->text), sizeof(d.second.text));
        break;
    case LAYER_TYPE_PERS:
    case LAYER_TYPE_GRID:
        d.second.vpcnt = l->ruler && layerop_ruler_services ? layerop_ruler_services->variant(l->ruler) : 0;
        break;
    }
    if (!a->payload) return;
    // The stream is emptied first, so a shorter name leaves no tail of an earlier one behind.
    if (memstream_set_size(a->payload, 0) || memstream_seek(a->payload, 0, STREAM_ORIGIN_SET)) err_abort();
    // The name is written without its terminating null; the length is known from the stream size.
    // A layer without a base name leaves the stream empty.
    if (l->name_base && l->name_base[0] &&
        memstream_write(a->payload, l->name_base, (u32)(wcslen(l->name_base) * sizeof(wchar_t))))
        err_abort();
}

void layerop_apply_name(Layer* l, SectorMemoryStream* payload, u32 number)
{
    u64 size = 0;
    // A missing, unreadable or too long payload leaves the name as it was. At the limit, 511 bytes
    // give 255 characters, which with the terminator fill the 256 places of text.
    if (!payload || memstream_get_size(payload, &size) || size > kNamePayloadMax) return;
    wchar_t text[kNamePayloadMax / 2 + 1];
    const u32 chars = (u32)(size / 2);
    if (memstream_seek(payload, 0, STREAM_ORIGIN_SET) || (chars && memstream_read(payload, text, chars * 2)))
        err_abort();
    text[chars] = 0;
    // An empty payload stands for no base name, so null is passed and the number alone is given
    // back.
    set_name_or_abort(l, chars ? text : nullptr, number);
}

// Makes a detached layer from a description; the caller inserts it in the list or attaches it to
// its owner. Its content is not restored here but by the content actions recorded beside the
// description.
Layer* layerop_rebuild_layer(Canvas* canvas, HistoryAction* a)
{
    const HistoryLayerDescFields& d = a->fields.desc;
    LayerCreateParams p = {};
    p.id = a->layid;
    p.type = d.laytkey;
    // An empty rectangle is what grid_rect stores for a layer without a grid, so it counts as no
    // rectangle.
    const bool has_rect = a->modrcf && !rect_is_empty(&a->modrc);
    p.has_rect = has_rect;
    if (has_rect) p.rect = a->modrc;
    u8 layout[LAYEROP_TEXT_BLOCK_BYTES] = {};
    switch (d.laytkey) {
    case LAYER_TYPE_LMSK:
        p.option = d.second.lmsk.inv & 0xff;
        break;
    case LAYER_TYPE_TEXT:
        // The option points to this local block, which must therefore outlive the create call. It
        // starts zeroed, so bytes beyond the stored fields are defined.
        memcpy(layout, &d.second.text, sizeof(d.second.text));
        p.option = (u64)(uintptr_t)layout;
        break;
    case LAYER_TYPE_PERS:
    case LAYER_TYPE_GRID:
        p.option = d.second.vpcnt;
        break;
    }
    // The recorded id is kept because other actions refer to the layer by it, and so do
    // descriptions that name it in dstid.
    Layer* l = create_or_abort(canvas, &p, LAYER_CREATE_KEEP_ID);
    LooseLayer guard{canvas, l};
    l->name_number = d.laynum;
    l->folder_depth = d.lv;
    l->visible = d.visible;
    memcpy(&l->offset_x, d.org, 4);
    memcpy(&l->offset_y, d.org + 4, 4);
    l->attrs[LAYER_ATTR_MGID] = (i32)d.movgid;
    l->attrs[LAYER_ATTR_BLND] = (i32)d.blendkey;
    l->attrs[LAYER_ATTR_OPAC] = (i32)d.opacity;
    l->attrs[LAYER_ATTR_PANT] = (i32)d.paint;
    l->attrs[LAYER_ATTR_CGRP] = (i32)d.clipgrp;
    for (int k = 0; k < 4; k++) l->attrs[LAYER_ATTR_LOC0 + k] = (i32)d.lock[k];
    // The attributes above were written directly, so their changed bits are set together: 0x1FF is
    // bits 0 to 8, nine bits for nine values. The mask values below add 0xE00, bits 9 to 11.
    l->attr_changed |= 0x1FF;
    if (d.laytkey == LAYER_TYPE_LMSK) {
        // Creation received only the low byte of this value; the full recorded value is put back
        // here.
        l->attrs[LAYER_ATTR_IVLM] = (i32)d.second.lmsk.inv;
        l->attrs[LAYER_ATTR_USLM] = (i32)d.second.lmsk.use;
        l->attrs[LAYER_ATTR_MVLM] = (i32)d.second.lmsk.mov;
        l->attr_changed |= 0xE00;
    } else if (d.laytkey == LAYER_TYPE_FOLD) {
        l->folder_marked = d.second.fold.vmarked;
        l->open = d.second.fold.opened;
    }
    layerop_apply_name(l, a->payload, d.laynum);
    return guard.release();
}

// ---------------------------------------------------------------------------
// New layers.

Layer* layerop_create_layer(Canvas* canvas, Layer* before, const LayerNewParams* params)
{
    if (params->has_rect) {
        Rect inside;
        // The rectangle must lie wholly within the work area, so the intersection has to equal it.
        // A width of 0 to 200 in an area of 0 to 100 intersects as 0 to 100, differs and is
        // refused.
        if (!rect_intersect(&inside, &params->rect, &canvas->work_area) ||
            memcmp(&inside, &params->rect, sizeof(Rect)) != 0) {
            err_app(ERRCAT_INVALID_DATA, L"Layer size is larger than limit.");
            return nullptr;
        }
    }
    // The next block settles three things: the layer to insert before, the depth and the clipping.
    // With no layer given, the new one goes to the end of the list at depth 0.
    Layer* position = before;
    u32 depth = 0;
    bool clip = false, unclip_targets = false;
    if (before) {
        const u32 d = before->folder_depth;
        Layer* prev = layer_prev_sibling(before);
        const bool prev_clipped = prev && clipped(prev);
        if (params->type == LAYER_TYPE_FOLD) {
            // A folder that was not asked to take over clipping joins the clip group it lands in.
            // Otherwise the targets lose their clipping, provided they all share the group of the
            // given layer.
            if (!params->clip) clip = prev_clipped;
            else unclip_targets = clipped(before) && targets_clipped_with(canvas, before);
            depth = d;
            // A folder is held one level short of the limit, so that its children still have a
            // permitted depth.
            if (depth > LAYER_FOLDER_DEPTH_MAX - 1) return notify_depth(canvas), nullptr;
        } else if (before->type == LAYER_TYPE_FOLD && before->open) {
            // An open folder takes the new layer inside as its first child: directly after the
            // folder in the list and one level deeper.
            position = before->next;
            depth = d + 1;
            if (depth > LAYER_FOLDER_DEPTH_MAX) return notify_depth(canvas), nullptr;
        } else {
            // A clipped sibling above means the new layer would land within a clip group. With A
            // and B clipped to C and C as the given layer, a text layer goes between B and C and
            // is clipped as well, while a ruler layer goes above A.
            if (prev_clipped) {
                if (clippable(params->type)) {
                    clip = true;
                } else {
                    // Kept out of the clipping group: above the whole run of
                    // clipped layers over the position.
                    for (Layer* q = prev; q && clipped(q); q = layer_prev_sibling(q)) position = q;
                }
            }
            depth = d;
            if (depth > LAYER_FOLDER_DEPTH_MAX) return notify_depth(canvas), nullptr;
        }
    }
    // Done after the size and depth checks, so a refused creation has changed no target.
    if (unclip_targets) layerop_set_attr_all_targets(canvas, LAYER_ATTR_CGRP, 0);
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_LAYNEW);
    history_fault_point();
    LayerCreateParams cp = {0, params->type, params->has_rect, params->rect, params->option, params->option2};
    LooseLayer guard{canvas, create_or_abort(canvas, &cp, LAYER_CREATE_DEFAULT_NAME)};
    Layer* l = guard.layer;
    l->folder_depth = (u8)depth;
    // Depth and clipping are set before the description is recorded, so that redo rebuilds the
    // layer with them.
    if (clip) set_attr(l, LAYER_ATTR_CGRP, 1);
    layer_setup_render(canvas, l);
    layerop_record_layer(a, l);
    // The id of the layer that will follow the new one; 0 stands for the end of the list.
    a->fields.desc.dstid = position ? position->id : 0;
    history_fault_point();
    canvas_layer_insert(canvas, position, guard.release());
    history_action_done(a);
    tree_changed(canvas);
    return l;
}

// Without a template the position argument is ignored and the layer goes first in the list. With
// one, offsets and name are copied; copy mode 1 adds the clipping, mode 2 the whole set of
// attributes, and other modes add none.
Layer* layerop_new_layer_from(Canvas* canvas, Layer* before, Layer* templ, const Rect* rect, u32 type, u32 copy_mode)
{
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_LAYNEW);
    history_fault_point();
    LayerCreateParams cp = {};
    cp.type = type;
    if (rect) {
        cp.has_rect = 1;
        cp.rect = *rect;
    }
    LooseLayer guard{canvas, create_or_abort(canvas, &cp, 0)};
    Layer* l = guard.layer;
    Layer* position = before;
    if (templ) {
        l->folder_depth = before ? before->folder_depth : 0;
        l->offset_x = templ->offset_x;
        l->offset_y = templ->offset_y;
        set_name_or_abort(l, templ->name_base, templ->name_number);
        if (copy_mode == 1) {
            set_attr(l, LAYER_ATTR_CGRP, templ->attrs[LAYER_ATTR_CGRP]);
        } else if (copy_mode == 2) {
            for (i32 i = 0; i < LAYER_ATTR_COUNT; i++) set_attr(l, i, templ->attrs[i]);
            // A blend value of 0 taken from a folder is turned into 1 when the new layer is not a
            // folder itself.
            if (templ->type == LAYER_TYPE_FOLD && type != LAYER_TYPE_FOLD && l->attrs[LAYER_ATTR_BLND] == 0)
                set_attr(l, LAYER_ATTR_BLND, 1);
        }
    } else {
        position = canvas->layers.first;
    }
    layer_setup_render(canvas, l);
    layerop_record_layer(a, l);
    a->fields.desc.dstid = position ? position->id : 0;
    history_fault_point();
    canvas_layer_insert(canvas, position, guard.release());
    history_action_done(a);
    tree_changed(canvas);
    return l;
}

// ---------------------------------------------------------------------------
// Move-group maps.

void movegroup_map_free(MoveGroupMap* map)
{
    // Frees the pairs and resets the map to empty, so it can be built again or freed a second
    // time.
    mem_free_opt(map->pairs);
    *map = MoveGroupMap{};
}

// Collects the move groups whose members lie entirely within the duplicated folders. With group 7
// only inside and group 9 both inside and outside, the map keeps 7, so its copies form a new
// group, while copies of members of 9 stay in 9.
void movegroup_map_build(MoveGroupMap* map, bool use_selection, Canvas* canvas, Layer* folder)
{
    map->count = 0;
    // During the walk new_id serves as a mark: 0 for a group seen only inside so far, its own id
    // once a member was found outside.
    walk_folders(canvas, use_selection, folder, [&](Layer* l, bool inside) {
        const u32 id = (u32)l->attrs[LAYER_ATTR_MGID];
        if (!id) return;
        MoveGroupPair* p = map_find(map, id);
        if (!p) map_add(map, id, inside ? 0 : id);
        else if (!inside && p->new_id == 0) p->new_id = id;
    });
    // Pairs marked as seen outside are squeezed out. Those left have new_id 0, which
    // movegroup_map_apply reads as not yet assigned.
    u32 kept = 0;
    for (u32 i = 0; i < map->count; i++)
        if (map->pairs[i].new_id == 0) map->pairs[kept++] = map->pairs[i];
    map->count = kept;
}

// Unlike movegroup_map_build, this keeps each group found inside even if it has members outside,
// so copies leave such groups too.
void movegroup_map_build_inside(MoveGroupMap* map, bool use_selection, Canvas* canvas, Layer* folder)
{
    map->count = 0;
    walk_folders(canvas, use_selection, folder, [&](Layer* l, bool inside) {
        const u32 id = (u32)l->attrs[LAYER_ATTR_MGID];
        if (inside && id && !map_find(map, id)) map_add(map, id, 0);
    });
}

// The first copy in a group lends its layer id as the new group id. For old group 7, a first copy
// with id 31 sets 31, and a later copy with id 32 also receives 31. Without a map, or for a group
// not in it, the old id is returned.
u32 movegroup_map_apply(MoveGroupMap* map, u32 old_id, u32 copy_layer_id)
{
    if (!old_id || !map) return old_id;
    MoveGroupPair* p = map_find(map, old_id);
    if (!p) return old_id;
    if (!p->new_id) p->new_id = copy_layer_id;
    return p->new_id;
}

// ---------------------------------------------------------------------------
// Duplicate and delete.

namespace {

void copy_current_ruler(Canvas* canvas, Layer* source, Layer* copy)
{
    // Only a source that is the current ruler of its type passes that role to its copy. The two
    // records around the change hold the state before and after it.
    if (!is_ruler_type(source->type) || canvas_current_ruler_layer(canvas, source->type) != source) return;
    layerop_record_current_ruler(canvas, source->type, false);
    canvas_set_current_ruler_layer(canvas, source->type, copy);
    layerop_record_current_ruler(canvas, source->type, true);
}

void duplicate_mask(Canvas* canvas, Layer* copy, Layer* source_mask)
{
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_LMNEW);
    history_fault_point();
    LayerCreateParams cp = {};
    cp.type = LAYER_TYPE_LMSK;
    cp.has_rect = 1;
    cp.rect = canvas->rect;
    layer_content_bounds(source_mask, &cp.rect);
    cp.option = (u64)(source_mask->attrs[LAYER_ATTR_IVLM] & 1);
    LooseLayer guard{canvas, create_or_abort(canvas, &cp, 0)};
    Layer* m = guard.layer;
    // The mask switches are copied as stored, replacing what creation made of the single option
    // bit, and before the description is recorded.
    for (i32 i = LAYER_ATTR_IVLM; i <= LAYER_ATTR_MVLM; i++) set_attr(m, i, source_mask->attrs[i]);
    m->visible = source_mask->visible;
    set_name_or_abort(m, source_mask->name_base, source_mask->name_number);
    layerop_record_layer(a, m);
    a->fields.desc.dstid = copy->id;
    history_fault_point();
    canvas_attach_layer_mask(canvas, copy, guard.release());
    history_action_done(a);
    history_fault_point();
    // Copied only after the mask is attached and its creation action is done. The content gets its
    // own action, and redo needs the mask to exist before that one runs.
    layerop_copy_content(canvas, m, source_mask);
}

} // namespace

// Creates and lists an empty copy first, then adds effect, paper, content, mask and ruler state as
// separate actions. This order matters for redo, where the layer must exist before later actions
// can find it by id. The map may be null when groups need no change.
Layer* layerop_duplicate_layer(Canvas* canvas, Layer* before, u32 base_depth, Layer* source, bool rename,
                               MoveGroupMap* map)
{
    Rect rect = canvas->rect;
    layer_content_bounds(source, &rect);
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_LAYNEW);
    history_fault_point();
    LayerCreateParams cp = {};
    cp.type = source->type;
    cp.has_rect = 1;
    cp.rect = rect;
    cp.option = create_option(source);
    if (source->type == LAYER_TYPE_TEXT && source->text && layerop_text_services)
        cp.option2 = (u64)(uintptr_t)layerop_text_services->style_block(source->text);
    LooseLayer guard{canvas, create_or_abort(canvas, &cp, 0)};
    Layer* l = guard.layer;

    // Keeps the depth relative to the duplicated root. With the root at depth 2, a child at 3 and
    // the target position at 1, the root copy gets 1+2-2=1 and the child copy 1+3-2=2. Negative
    // results become 0.
    const i32 depth = (before ? before->folder_depth : 0) + (i32)source->folder_depth - (i32)base_depth;
    l->folder_depth = (u8)(depth < 0 ? 0 : depth);
    l->visible = source->visible;
    l->open = source->open;
    l->folder_marked = source->folder_marked;
    l->offset_x = source->offset_x;
    l->offset_y = source->offset_y;
    for (i32 i = 0; i < LAYER_ATTR_COUNT; i++) set_attr(l, i, source->attrs[i]);
    if (layer_set_paper_name(l, source->paper_name) < 0) err_abort();
    // The group copied with the attributes is replaced before the description is recorded, so redo
    // rebuilds the copy in its new group.
    if (l->attrs[LAYER_ATTR_MGID])
        l->attrs[LAYER_ATTR_MGID] = (i32)movegroup_map_apply(map, (u32)l->attrs[LAYER_ATTR_MGID], l->id);

    // A copy name is made up only if the source's name is found on the canvas; otherwise the name
    // is taken over unchanged.
    if (rename && layer_find_by_name(canvas, source->name_base, source->name_number)) {
        wchar_t base[LAYER_NAME_MAX];
        if (source->name_number & LAYER_NAME_PAREN) wcsncpy(base, source->name_base ? source->name_base : L"", 255);
        else layer_format_name(source, base);
        // wcsncpy writes no terminator when the name has 255 or more characters, so one is put in
        // the last place used.
        base[255] = 0;
        if (layer_name_as_copy(l, canvas, base) < 0) err_abort();
    } else {
        set_name_or_abort(l, source->name_base, source->name_number);
    }
    layer_setup_render(canvas, l);
    layerop_record_layer(a, l);
    a->fields.desc.dstid = before ? before->id : 0;
    history_fault_point();
    canvas_layer_insert(canvas, before, guard.release());
    history_action_done(a);
    history_fault_point();
    layerop_record_effect_change(canvas, l, true);
    layerop_record_paper_change(canvas, l, true);
    history_fault_point();
    layerop_copy_content(canvas, l, source);
    layer_setup_render(canvas, l);
    history_fault_point();
    // The mask comes after the copy is listed, because its creation action names the copy as
    // owner.
    if (source->layer_mask) duplicate_mask(canvas, l, source->layer_mask);
    copy_current_ruler(canvas, source, l);
    tree_changed(canvas);
    return l;
}

Layer* layerop_duplicate_subtree(Canvas* canvas, Layer* before, Layer* source, bool rename)
{
    // The subtree is gathered before anything is inserted, since the copies enter the same list
    // and could otherwise be met by the walk.
    std::vector<Layer*> parts;
    Layer* end = layer_after_subtree(source);
    for (Layer* s = source; s && s != end; s = s->next) parts.push_back(s);
    MoveGroupMap map = {};
    // Frees the map's pairs on an early exit as well, as each duplication can abort.
    struct MapGuard {
        MoveGroupMap* m;
        ~MapGuard() { movegroup_map_free(m); }
    } map_guard{&map};
    if (source->type == LAYER_TYPE_FOLD) movegroup_map_build(&map, false, canvas, source);
    Layer* top = nullptr;
    for (Layer* s : parts) {
        // Each copy goes before the same layer, so source order is kept: A and then B before X
        // gives A, B, X. Only the root is renamed, and one map is shared so that group members
        // find each other.
        Layer* c = layerop_duplicate_layer(canvas, before, source->folder_depth, s, rename && s == source,
                                           source->type == LAYER_TYPE_FOLD ? &map : nullptr);
        if (!top) top = c;
    }
    return top;
}

// Takes the layer apart in steps: float, mask, content, effect and paper, and last the
// description. Undo walks back through them, so the layer exists again before its parts and
// content return.
void layerop_delete_layer(Canvas* canvas, Layer* layer)
{
    if (layer->float_layer) layerop_delete_float(canvas, layer);
    if (layer->layer_mask) layerop_delete_layer_mask(canvas, layer);
    history_fault_point();
    layerop_clear_layer(canvas, layer);
    history_fault_point();
    layerop_record_effect_change(canvas, layer, false);
    layerop_record_paper_change(canvas, layer, false);
    history_fault_point();
    // The current ruler of its kind comes back as current with the layer.
    const bool current_ruler = is_ruler_type(layer->type) && canvas_current_ruler_layer(canvas, layer->type) == layer;
    if (current_ruler) layerop_record_current_ruler(canvas, layer->type, false);
    HistoryAction* a = history_add_action(canvas, layer, HAT_LAYDEL);
    layerop_record_layer(a, layer);
    // The description needs the layer still in the list, because the following layer tells
    // bring_back where to put it.
    Layer* next = layer->next;
    a->fields.desc.dstid = next ? next->id : 0;
    history_fault_point();
    history_action_done(a);
    // The type is saved because remove_layer frees the layer, and the closing ruler record still
    // needs it.
    const u32 type = layer->type;
    remove_layer(canvas, layer);
    if (current_ruler) layerop_record_current_ruler(canvas, type, true);
}

void layerop_delete_subtree(Canvas* canvas, Layer* layer)
{
    std::vector<Layer*> parts;
    Layer* end = layer_after_subtree(layer);
    for (Layer* l = layer; l && l != end; l = l->next) parts.push_back(l);
    // Goes from the last part back to the root. With folder F, children A and B and then X, each
    // is recorded as lying before X. Undo brings back F, A and B in turn before X, which restores
    // the order.
    for (size_t i = parts.size(); i-- > 0;) layerop_delete_layer(canvas, parts[i]);
}

// ---------------------------------------------------------------------------
// Layer masks.

Layer* layerop_new_layer_mask(Canvas* canvas, Layer* owner, const Rect* rect, u32 option)
{
    HistoryAction* a = history_add_action(canvas, nullptr, HAT_LMNEW);
    history_fault_point();
    LayerCreateParams cp = {};
    cp.type = LAYER_TYPE_LMSK;
    cp.has_rect = 1;
    cp.rect = canvas->rect;
    // The mask covers the canvas even when the given rectangle is smaller, and grows beyond it
    // where the rectangle does.
    if (rect) rect_union(&cp.rect, &cp.rect, rect);
    cp.option = option & 0xff;
    LooseLayer guard{canvas, create_or_abort(canvas, &cp, LAYER_CREATE_DEFAULT_NAME)};
    Layer* m = guard.layer;
    set_attr(m, LAYER_ATTR_USLM, 1);
    set_attr(m, LAYER_ATTR_MVLM, 1);
    layerop_record_layer(a, m);
    a->fields.desc.dstid = owner->id;
    history_fault_point();
    canvas_attach_layer_mask(canvas, owner, guard.release());
    // The attached form of the options is what a rebuild must give back.
    a->fields.desc.second.lmsk.inv = (u32)m->attrs[LAYER_ATTR_IVLM];
    history_action_done(a);
    tree_changed(canvas);
    return m;
}

void layerop_delete_layer_mask(Canvas* canvas, Layer* owner)
{
    Layer* m = owner->layer_mask;
    if (!m) return;
    // A float on the mask goes first, under its own action, because its description names the mask
    // as owner and needs it back before the float.
    if (m->float_layer) layerop_delete_float(canvas, m);
    layerop_clear_layer(canvas, m);
    history_fault_point();
    HistoryAction* a = describe_part(canvas, HAT_LMDEL, m, owner);
    history_fault_point();
    history_action_done(a);
    canvas_attach_layer_mask(canvas, owner, nullptr);
    // Done while the mask still exists. If the mask was current, its owner becomes the current
    // layer.
    forget_pointers(canvas, m, owner);
    layer_destroy(canvas, &m);
    tree_changed(canvas);
}

// Moves the mask itself, so its id and content stay the same and history needs just the two owner
// ids. Refuses when there is no mask to move or the new owner already has one.
bool layerop_move_layer_mask(Canvas* canvas, Layer* from, Layer* to)
{
    if (!from || !to || !from->layer_mask || to->layer_mask) return false;
    HistoryAction* a = history_add_action(canvas, from->layer_mask, HAT_LMCHGPAR);
    a->fields.maskparent = {from->id, to->id};
    Layer* m = from->layer_mask;
    // Detached before it is attached again, so the mask does not belong to two layers at once.
    canvas_attach_layer_mask(canvas, from, nullptr);
    canvas_attach_layer_mask(canvas, to, m);
    history_action_done(a);
    layer_queue_thumbnail(canvas, m);
    tree_changed(canvas);
    return true;
}

// ---------------------------------------------------------------------------
// Content.

namespace {

void clear_pixels(Canvas* canvas, Layer* layer)
{
    HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
    pixop_clear_layer(canvas, layer, a);
    history_action_finish_pixels(a, canvas, layer);
}

// The ruler of the layer back to its kind's initial state.
void reset_ruler(Canvas* canvas, Layer* layer)
{
    const LayerRulerServices* rs = layer_ruler_services;
    // Both service tables are needed, one for the record size and initialisers, the other for the
    // variant. Without them the ruler stays as it is and nothing is recorded.
    if (!layer->ruler || !rs || !layerop_ruler_services) return;
    layerop_record_ruler(canvas, layer, false);
    // Read before the record is wiped, because the perspective types are initialised again with
    // the same variant.
    const u32 variant = layerop_ruler_services->variant(layer->ruler);
    memset(layer->ruler, 0, rs->record_size);
    switch (layer->type) {
    case LAYER_TYPE_NGRD: rs->paper_grid_init(canvas, layer->ruler, layer->id); break;
    case LAYER_TYPE_PERS: rs->perspective_ruler_init(canvas, layer->ruler, layer->id, variant); break;
    case LAYER_TYPE_GRID: rs->perspective_grid_init(canvas, layer->ruler, layer->id, variant); break;
    default: rs->symmetric_ruler_init(canvas, layer->ruler, layer->id); break;
    }
    layerop_record_ruler(canvas, layer, true);
}

// The text layout of a cleared text layer: origin (0, 0), unit vectors, no
// lengths, and the default layout switches.
void reset_text(Canvas* canvas, Layer* layer)
{
    const LayerOpTextServices* s = layerop_text_services;
    if (!layer->text || !s) return;
    layerop_record_text(canvas, layer, false);
    HistoryTextLayoutFields f = {};
    f.hvec[0] = 1;
    f.vvec[1] = 1;
    f.layout = 1;
    f.rubyszsc = 50;
    f.rubysrnk = 100;
    f.vobliq = 2;
    f.aaf = 1;
    u8* block = s->layout_block(layer->text);
    // The whole block is zeroed before the fields are laid over its start, so no old layout data
    // remains behind them.
    memset(block, 0, LAYEROP_TEXT_BLOCK_BYTES);
    memcpy(block, &f, sizeof(f));
    if (s->text_fonts_reload && s->text_fonts_reload(layer->text)) err_abort();
    if (s->textlayer_rasterize) s->textlayer_rasterize(canvas, layer);
    layerop_record_text(canvas, layer, true);
}

} // namespace

// Clears by layer type and lets the chosen helper record the change. Folders and other types not
// named here are left alone, as are vector layers when no clearing service is installed.
void layerop_clear_layer(Canvas* canvas, Layer* layer)
{
    const u32 t = layer->type;
    if (t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM) {
        clear_pixels(canvas, layer);
    } else if (is_vector_type(t)) {
        if (layerop_other_services && layerop_other_services->vector_layer_clear)
            layerop_other_services->vector_layer_clear(canvas, layer);
    } else if (t == LAYER_TYPE_TEXT) {
        reset_text(canvas, layer);
    } else if (is_ruler_type(t)) {
        reset_ruler(canvas, layer);
    }
}

void layerop_fill_layer(Canvas* canvas, Layer* layer, const PixelFillColor* colour)
{
    if (layer->type == LAYER_TYPE_LMSK || layer->type == LAYER_TYPE_NORM) {
        u64 value = 0;
        pixop_fill_value_for_layer(canvas, layer, colour, &value);
        HistoryAction* a = history_add_action(canvas, layer, HAT_PAINT);
        // A zero value without a selection amounts to emptying the layer, so it is cleared. With a
        // selection, zero still goes through the fill, since the rest of the layer must keep its
        // pixels.
        if (value == 0 && !canvas->selection_has_content) pixop_clear_layer(canvas, layer, a);
        else pixop_fill_rect(canvas, layer, a, value);
        history_action_finish_pixels(a, canvas, layer);
    } else if (is_vector_type(layer->type)) {
        if (layerop_other_services && layerop_other_services->vector_layer_clear)
            layerop_other_services->vector_layer_clear(canvas, layer);
        canvas->change_bits |= 0xC;
    }
}

// The source's type decides how the content is copied, so the target should be of the same type.
// The target must already be on the canvas with its creation recorded, because the actions added
// here refer to it.
void layerop_copy_content(Canvas* canvas, Layer* to, Layer* from)
{
    const u32 t = from->type;
    if (is_pixel_type(t)) {
        const TileGrid* src = from->levels[0];
        if (!src || !to->levels[0]) return;
        HistoryAction* a = history_add_action(canvas, to, HAT_PAINT);
        // Equal pixel depths let the grid be copied as it is. Otherwise it is pasted at its own
        // position, over the rectangle its tiles span.
        if (to->depth == from->depth) {
            pixop_copy_grid_into_layer(canvas, to, a, src);
        } else {
            const Rect r = grid_rect(from);
            pixop_paste_grid(canvas, to, a, r.left, r.top, r.right - r.left, r.bottom - r.top, src, r.left, r.top);
        }
        history_action_finish_pixels(a, canvas, to);
    } else if (is_vector_type(t)) {
        if (layerop_other_services && layerop_other_services->vector_paste_shapes)
            layerop_other_services->vector_paste_shapes(canvas, to, from);
    } else if (t == LAYER_TYPE_TEXT) {
        const LayerOpTextServices* s = layerop_text_services;
        if (!to->text || !from->text || !s) return;
        layerop_record_text(canvas, to, false);
        if (s->text_chunk_copy(canvas, to, from)) err_abort();
        layerop_record_text(canvas, to, true);
        if (s->text_relayout && s->text_relayout(to->text)) err_abort();
        if (s->textlayer_rasterize) s->textlayer_rasterize(canvas, to);
    } else if (is_ruler_type(t)) {
        const LayerOpRulerServices* s = layerop_ruler_services;
        if (!to->ruler || !from->ruler || !s || !layer_ruler_services) return;
        layerop_record_ruler(canvas, to, false);
        memcpy(to->ruler, from->ruler, layer_ruler_services->record_size);
        // The raw copy also brought over the source's owner, so it is set to the target's id
        // before the ruler is updated and recorded.
        s->set_owner(to->ruler, to->id);
        if (s->update) s->update(canvas, to->ruler, to->type);
        layerop_record_ruler(canvas, to, true);
    }
}

void layerop_clear_selection(Canvas* canvas)
{
    if (Layer* s = canvas->selection_layer) clear_pixels(canvas, s);
}

// ---------------------------------------------------------------------------
// Appliers of the descriptions.

namespace {

// Id 0 stands for no layer in the descriptions, so it is not looked up.
Layer* find(Canvas* canvas, u32 id) { return id ? canvas_find_layer(canvas, id) : nullptr; }

// Makes the described layer again and puts it before the recorded layer
// (at the end when that is gone); nothing when the layer exists.
void bring_back(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    // Serves both undoing a deletion and redoing a creation.
    if (find(canvas, a->layid)) return;
    Layer* before = find(canvas, a->fields.desc.dstid);
    // Floats and masks are not members of the layer list, so one of them cannot serve as the place
    // to insert before.
    if (before && (before->float_owner || before->type == LAYER_TYPE_LMSK)) before = nullptr;
    Layer* l = layerop_rebuild_layer(canvas, a);
    layer_setup_render(canvas, l);
    canvas_layer_insert(canvas, before, l);
    tree_changed(canvas);
}

void take_away(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    Layer* l = canvas_find_top_layer(canvas, a->layid);
    // Only a layer that is in the list may be removed this way; masks and floats have their own
    // appliers.
    if (l && l->list) remove_layer(canvas, l);
}

// A mask or float cannot be placed without its owner, so a missing one aborts as incoherent
// history. bring_back is more lenient, since a missing neighbour changes only the position.
Layer* owner_or_abort(Canvas* canvas, u32 id)
{
    Layer* owner = find(canvas, id);
    if (!owner) {
        err_app(ERRCAT_INCOHERENT, L"Layer not found.");
        err_abort();
    }
    return owner;
}

void mask_back(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    if (find(canvas, a->layid)) return;
    Layer* owner = owner_or_abort(canvas, a->fields.desc.dstid);
    // An owner holds one mask, so an existing one is left in place and nothing is rebuilt.
    if (owner->layer_mask) return;
    Layer* m = layerop_rebuild_layer(canvas, a);
    canvas_attach_layer_mask(canvas, owner, m);
    layer_setup_render(canvas, m);
    tree_changed(canvas);
}

void mask_away(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    Layer* m = find(canvas, a->layid);
    if (!m || m->type != LAYER_TYPE_LMSK || !m->owner) return;
    // The owner is read before detaching, because it is needed afterwards as the new current layer
    // and the link from the mask may be gone.
    Layer* owner = m->owner;
    canvas_attach_layer_mask(canvas, owner, nullptr);
    forget_pointers(canvas, m, owner);
    if (m->float_layer) layer_id_table_remove(canvas->layers.id_table, m->float_layer);
    layer_destroy(canvas, &m);
    tree_changed(canvas);
}

void float_back(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    if (find(canvas, a->layid)) return;
    Layer* owner = owner_or_abort(canvas, a->fields.desc.dstid);
    if (owner->float_layer) return;
    Layer* f = layerop_rebuild_layer(canvas, a);
    canvas_attach_float(canvas, owner, f);
    // The owner's render is set up, not the float's, in both directions: here and in float_away.
    layer_setup_render(canvas, owner);
    tree_changed(canvas);
}

void float_away(Canvas* canvas, Layer*, HistorySession*, HistoryAction* a)
{
    Layer* f = find(canvas, a->layid);
    if (!f || !f->float_owner) return;
    Layer* owner = f->float_owner;
    canvas_attach_float(canvas, owner, nullptr);
    forget_pointers(canvas, f, owner);
    layer_destroy(canvas, &f);
    layer_setup_render(canvas, owner);
    tree_changed(canvas);
}

// Does the move without recording it, since it runs while history is being applied. If the tree no
// longer fits, it does nothing.
void move_mask(Canvas* canvas, u32 from_id, u32 to_id)
{
    Layer* from = find(canvas, from_id);
    Layer* to = find(canvas, to_id);
    if (!from || !to || !from->layer_mask || to->layer_mask) return;
    Layer* m = from->layer_mask;
    canvas_attach_layer_mask(canvas, from, nullptr);
    canvas_attach_layer_mask(canvas, to, m);
    tree_changed(canvas);
}
void mask_parent_undo(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    // The ids are swapped for undo: a mask moved from layer 5 to layer 8 is looked for on 8 and
    // given back to 5.
    move_mask(c, a->fields.maskparent.dstid, a->fields.maskparent.srcid);
}
void mask_parent_redo(Canvas* c, Layer*, HistorySession*, HistoryAction* a)
{
    move_mask(c, a->fields.maskparent.srcid, a->fields.maskparent.dstid);
}

void size_apply(Canvas* c, Layer*, HistorySession* s, HistoryAction* a)
{
    // Without a session the type passed on is 0.
    layerop_apply_canvas_size(c, a, s ? s->session_type : 0);
}

} // namespace

void layerop_apply_canvas_size(Canvas* canvas, HistoryAction* a, u32 session_type)
{
    // Pending work is committed before the format changes under it. The views are shifted last,
    // once the canvas has its new format.
    canvas_commit_pending(canvas);
    CanvasFormat f;
    static_assert(sizeof(f) == sizeof(a->fields.size.cm), "the stored canvas format");
    // The action stores the format as plain bytes, so it is copied into a typed record; the
    // assertion above stops the build if the sizes drift apart.
    memcpy(&f, a->fields.size.cm, sizeof(f));
    if (canvas_apply_format(canvas, &f, a->fields.size.rdwshpf != 0)) err_abort();
    canvas_invalidate_all(canvas);
    canvas_shift_views(canvas, a->fields.size.ox, a->fields.size.oy, session_type);
}

void layerop_init()
{
    // The first applier is for undo, the second for redo. Creation and deletion of the same kind
    // use one pair in opposite order, so a change to an applier affects both. These must be
    // registered before such actions are undone or redone.
    history_set_action_appliers(HAT_CVUSIZE, size_apply, nullptr);
    history_set_action_appliers(HAT_CVRSIZE, nullptr, size_apply);
    history_set_action_appliers(HAT_LAYNEW, take_away, bring_back);
    history_set_action_appliers(HAT_LAYDEL, bring_back, take_away);
    history_set_action_appliers(HAT_LMNEW, mask_away, mask_back);
    history_set_action_appliers(HAT_LMDEL, mask_back, mask_away);
    history_set_action_appliers(HAT_FLONEW, float_away, float_back);
    history_set_action_appliers(HAT_FLODEL, float_back, float_away);
    history_set_action_appliers(HAT_LMCHGPAR, mask_parent_undo, mask_parent_redo);
    layerop_props_init();
    layerop_order_init();
}
