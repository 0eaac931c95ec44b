/*
 * Turns the form and texture ids in stroke parameters into loaded, scaled materials kept in a
 * tool's runtime, and gives strokes their own references to them. A bind first compares the
 * parameters with what the runtime holds, then finds the asset through brush_material_store, has a
 * loader fill it and records the result; when a step fails, that half of the runtime is cleared.
 * Form and texture are bound independently of each other. Runtime and stroke count their holds
 * separately, so a runtime can be bound anew while a stroke still paints with the old material.
 */
#include "brush/matbind.h"

#include "document/scaledtexture.h"
#include "brush/asset.h"
#include "brush/matdata.h"
#include "brush/params.h"
#include "brush/toolrec.h"
#include "document/session.h"
#include "foundation/mem.h"

#include <algorithm>
#include <cstring>

// All zero until it is filled in; find_item then returns null, so binding an asset ends in a
// cleared runtime.
BrushMaterialStore brush_material_store;

namespace {

// The one key every binding request is queued under.
int bind_key;

// What a binding request carries: the tool's runtime and its stroke
// parameters, of which the binding reads the form's and the texture's.
struct BindRequest {
    BrushToolRuntime* runtime;
    BrushStroke params;
};

using ReleaseFn = void (*)(void*);

// Holds md for a runtime slot, dropping what the slot held before (after the
// new hold, so binding the same data again never frees it). The item's
// release callback drops the hold: it is the one the asset list frees the
// item's data with. An item without one lends its data.
void data_hold(void** slot, ReleaseFn* release, MaterialData* md, ReleaseFn item_release)
{
    // Data held by its item alone has refs 0. Binding it makes 1, and binding it again passes
    // through 2 before the old hold is dropped.
    if (md && item_release) __atomic_add_fetch(&md->refs, 1, __ATOMIC_ACQ_REL);
    void* old = *slot;
    // Read before the slot is overwritten: the old data must go back through the callback it was
    // bound with, which may differ from the new item's.
    const ReleaseFn old_release = *release;
    *slot = md;
    *release = md ? item_release : nullptr;
    if (old && old_release) old_release(old);
}

// Scales of 0 read as 1 %: the smallest texture there is.
i32 percent_of(u32 scale) { return (i32)std::clamp<u32>(scale, 1, 500); }

// Category 0 matches none of the bindable categories, so a form that failed to bind is tried again
// at the next call, even with the same parameters.
void form_clear(BrushToolRuntime* rt)
{
    scaled_texture_put(&rt->form_image);
    rt->form_category = 0;
    rt->form_id = 0;
    data_hold(&rt->form_data, &rt->form_release, nullptr, nullptr);
    rt->form_scale = 100;
    rt->form_width = rt->form_height = 0;
    rt->shape_32bit = 0;
    rt->stamp_total = 0;
    memset(rt->stamp_counts, 0, sizeof rt->stamp_counts);
    memset(rt->stamp_map, 0, sizeof rt->stamp_map);
    memset(rt->image_index, 0, sizeof rt->image_index);
}

// The caller chooses what is recorded. Category 1 keeps its id, so the same request returns early
// next time; 0, 0 makes a failed category 2 texture be tried again.
void texture_clear(BrushToolRuntime* rt, u32 category, u32 id)
{
    scaled_texture_put(&rt->texture_image);
    rt->texture_category = category;
    rt->texture_id = id;
    data_hold(&rt->texture_data, &rt->texture_release, nullptr, nullptr);
    rt->texture_scale = 100;
    rt->texture_width = rt->texture_height = 0;
    rt->texture_grey_min = rt->texture_grey_max = 0;
}

// Checks the loaders as well, because callers use st.loaders unchecked once they have an item. An
// id that belongs to an item of another kind counts as not found.
AssetItem* find_item(const AssetList* list, u32 id, u32 kind)
{
    const BrushMaterialStore& st = brush_material_store;
    if (!list || !st.find || !st.loaders) return nullptr;
    AssetItem* item = st.find(list, id);
    return item && item->kind == kind ? item : nullptr;
}

// The stamps of a shape asset in the order its users read them: the item's
// image table, or, without one, every loaded image in slot order in the
// first group.
void stamp_tables_bind(BrushToolRuntime* rt, const AssetItem* item, const MaterialData* md)
{
    u32 n = 0;
    // Only the counts are incremented and need zeroing here; map entries from stamp_total on may
    // be left from an earlier form and must not be read.
    memset(rt->stamp_counts, 0, sizeof rt->stamp_counts);
    // n advances only for accepted entries, which keeps the maps dense. With images 3 and 7
    // loaded, the entries (0, 3), (5, 7), (1, 20) give groups 0, 2 and images 3, 7: group 5 is
    // capped to 2, and image 20 is out of range and skipped.
    if (item->image_count) {
        for (u32 i = 0; i < std::min<u32>(item->image_count, MATERIAL_SHAPES); i++) {
            const u32 group = std::min<u32>(item->image_table[i][0], 2);
            const u32 image = item->image_table[i][1];
            if (image >= MATERIAL_SHAPES || !md->shapes[image]) continue;
            rt->stamp_map[n] = (u8)group;
            rt->image_index[n] = (u8)image;
            rt->stamp_counts[group]++;
            n++;
        }
    }
    // Also reached when the item has a table but none of its entries names a loaded image.
    if (!n) {
        for (u32 v = 0; v < MATERIAL_SHAPES; v++) {
            if (!md->shapes[v]) continue;
            rt->stamp_map[n] = 0;
            rt->image_index[n] = (u8)v;
            rt->stamp_counts[0]++;
            n++;
        }
    }
    rt->stamp_total = n;
}

// Data that passes this gets at least one stamp, through the fallback in stamp_tables_bind if not
// through the table.
bool has_shape(const MaterialData* md)
{
    for (const ScatterImage* s : md->shapes)
        if (s) return true;
    return false;
}

void blot_bind(const BrushStroke* p, BrushToolRuntime* rt, u8 reload)
{
    // Bit 1 means another asset, bit 2 another scale. Going from 100 to 150 on the same blot sets
    // only bit 2, so data already loaded is kept and just the scaled image is made anew.
    const u32 changes = (p->form_id != rt->form_id || rt->form_category != FORM_BLOT ? 1u : 0u) |
                        ((i32)rt->form_scale != percent_of(p->blot_scale) ? 2u : 0u);
    if (!changes && !reload) return;
    // The runtime's reference to its old image is given up here, so each exit below either
    // completes the bind or goes through form_clear.
    scaled_texture_put(&rt->form_image);
    AssetItem* item = find_item(brush_material_store.forms, p->form_id, ASSET_KIND_BLOT);
    if (!item) return form_clear(rt);
    if ((changes & 1) || reload || !item->data) {
        if (brush_material_store.loaders->blot(item, reload)) return form_clear(rt);
    }
    auto* md = (MaterialData*)item->data;
    if (!md || !md->texture) return form_clear(rt);
    const i32 scale = percent_of(p->blot_scale);
    if (scaled_texture_get(&rt->form_image, md->texture, scale)) return form_clear(rt);
    rt->form_category = FORM_BLOT;
    rt->form_id = p->form_id;
    data_hold(&rt->form_data, &rt->form_release, md, item->release);
    rt->form_scale = (u32)scale;
    rt->form_width = rt->form_image->width;
    rt->form_height = rt->form_image->height;
    rt->shape_32bit = 0;
    rt->stamp_total = 0;
}

// Bristles, brush shapes and scatter shapes: data without scaling.
void data_bind(const BrushStroke* p, BrushToolRuntime* rt, u8 reload, u32 category)
{
    if (p->form_id == rt->form_id && rt->form_category == category && !reload) return;
    scaled_texture_put(&rt->form_image);
    const BrushMaterialStore& st = brush_material_store;
    const bool scatter = category == FORM_SCATTER;
    // The form category doubles as the asset kind, so the FORM_ and ASSET_KIND_ values of these
    // three must stay equal.
    AssetItem* item = find_item(scatter ? st.scatters : st.forms, p->form_id, category);
    if (!item) return form_clear(rt);
    const MaterialLoadFn load = category == FORM_BRISTLE ? st.loaders->bristle
                                : scatter                ? st.loaders->scatter
                                                         : st.loaders->shape;
    if (load(item, reload)) return form_clear(rt);
    auto* md = (MaterialData*)item->data;
    // A loader reporting success is not enough: a bristle needs points and a count above 0, the
    // others at least one image.
    const bool ok = md && (category == FORM_BRISTLE ? md->points && md->point_count : has_shape(md));
    if (!ok) return form_clear(rt);
    rt->form_category = category;
    rt->form_id = p->form_id;
    data_hold(&rt->form_data, &rt->form_release, md, item->release);
    rt->form_scale = 100;
    rt->form_width = rt->form_height = 0;
    rt->shape_32bit = scatter && item->shape_bits == 32;
    if (category == FORM_BRISTLE)
        rt->stamp_total = 0;
    else
        stamp_tables_bind(rt, item, md);
}

} // namespace

void stroke_form_bind(const BrushStroke* p, BrushToolRuntime* rt, u8 reload)
{
    if (!rt) return;
    switch (p->form_category) {
    case FORM_BLOT: blot_bind(p, rt, reload); break;
    case FORM_BRISTLE:
    case FORM_SHAPE:
    case FORM_SCATTER: data_bind(p, rt, reload, p->form_category); break;
    default: form_clear(rt); break;
    }
}

void stroke_texture_bind(const BrushStroke* p, BrushToolRuntime* rt, u8 reload)
{
    if (!rt) return;
    if (p->texture_category == 1) {
        if (p->texture_id == rt->texture_id && rt->texture_category == 1 && !reload) return;
        return texture_clear(rt, 1, p->texture_id);
    }
    if (p->texture_category != 2) return texture_clear(rt, 0, 0);
    const i32 scale = percent_of(p->texture_scale);
    // Compares the clamped scale, which is also what gets stored. A setting of 900 is stored as
    // 500; compared raw, it would look changed at every call.
    const u32 changes = (p->texture_id != rt->texture_id || rt->texture_category != 2 ? 1u : 0u) |
                        ((i32)rt->texture_scale != scale ? 2u : 0u);
    if (!changes && !reload) return;
    scaled_texture_put(&rt->texture_image);
    AssetItem* item = find_item(brush_material_store.textures, p->texture_id, ASSET_KIND_BRUSH_TEXTURE);
    if (!item) return texture_clear(rt, 0, 0);
    if ((changes & 1) || reload || !item->data) {
        if (brush_material_store.loaders->texture(item, reload)) return texture_clear(rt, 0, 0);
    }
    auto* md = (MaterialData*)item->data;
    if (!md || !md->texture || scaled_texture_get(&rt->texture_image, md->texture, scale))
        return texture_clear(rt, 0, 0);
    rt->texture_category = 2;
    rt->texture_id = p->texture_id;
    rt->texture_scale = (u32)scale;
    data_hold(&rt->texture_data, &rt->texture_release, md, item->release);
    rt->texture_width = rt->texture_image->width;
    rt->texture_height = rt->texture_image->height;
    // The maximum is raised to the minimum before both are capped, so the range a stroke computes
    // from them cannot go below 0: 40 and 10 become 40 and 40.
    rt->texture_grey_min = (u8)std::min(md->texture_min, 255u);
    rt->texture_grey_max = (u8)std::min(std::max(md->texture_max, md->texture_min), 255u);
}

void stroke_materials_unbind(BrushToolRuntime* rt)
{
    if (!rt) return;
    form_clear(rt);
    texture_clear(rt, 0, 0);
}

void stroke_materials_take(BrushStroke* s)
{
    // The fields are overwritten below, so holds from an earlier take go back first. The stroke's
    // pointers must therefore be valid or null on entry.
    stroke_materials_release(s);
    const auto* rt = (const BrushToolRuntime*)s->tool_runtime;
    if (!rt) return;
    // The stamp images and hair points are read through the form's data for
    // the whole stroke: hold it, as the runtime may be bound anew meanwhile.
    if (rt->form_data && rt->form_release) {
        auto* md = (MaterialData*)rt->form_data;
        __atomic_add_fetch(&md->refs, 1, __ATOMIC_ACQ_REL);
        s->form_material = md;
        s->form_material_release = rt->form_release;
    }
    // The runtime may by now be bound to another category than the stroke was set up with; the
    // image is taken only when both agree.
    if (s->form_category == FORM_BLOT && rt->form_category == FORM_BLOT && rt->form_image) {
        __atomic_add_fetch(&rt->form_image->refs, 1, __ATOMIC_ACQ_REL);
        s->paper.image = rt->form_image;
    }
    if (s->has_texture && s->texture_category == 2 && rt->texture_category == 2 && rt->texture_image) {
        __atomic_add_fetch(&rt->texture_image->refs, 1, __ATOMIC_ACQ_REL);
        s->texture.image = rt->texture_image;
        // Inverted, the texture is turned over within its own grey range
        // (each byte v becomes max - (v - min)), so a faint texture stays
        // faint rather than turning into a heavy one.
        if (stroke_material_inverted(s, s->texture_invert, s->texture_reverse)) {
            s->texture.adjust = 1;
            s->texture.low = rt->texture_grey_min;
            // For greys 40 to 200, low is 40 and range 160: byte 40 turns into 200 and byte 200
            // into 40.
            s->texture.range = (u8)(rt->texture_grey_max - rt->texture_grey_min);
        }
    }
}

void stroke_materials_release(BrushStroke* s)
{
    auto* paper = const_cast<ScaledTexture*>(s->paper.image);
    auto* texture = const_cast<ScaledTexture*>(s->texture.image);
    scaled_texture_put(&paper);
    scaled_texture_put(&texture);
    s->paper.image = s->texture.image = nullptr;
    // Moved to locals and cleared first, so the stroke no longer points at the data when the
    // callback may free it.
    void* md = s->form_material;
    const ReleaseFn release = s->form_material_release;
    s->form_material = nullptr;
    s->form_material_release = nullptr;
    if (md && release) release(md);
}

int stroke_materials_bind_tool(const ToolRecord* tool)
{
    if (!tool || tool->tool_class != TOOL_CLASS_BRUSH || !tool->runtime) return 0;
    auto* r = (BindRequest*)mem_alloc_zero(sizeof(BindRequest));
    if (!r) return -1;
    // The request carries the bare runtime pointer without a hold, so the runtime must outlive the
    // queued session.
    r->runtime = (BrushToolRuntime*)tool->runtime;
    brush_params_from_tool(&r->params, nullptr, tool, tool->brush.cursize, 0, 0);
    const int rc = session_queue_async(
        [](Session* s) {
            auto* q = (BindRequest*)s->data;
            stroke_form_bind(&q->params, q->runtime, 0);
            stroke_texture_bind(&q->params, q->runtime, 0);
        },
        nullptr, nullptr, SESSION_KIND_BRUSH_MATERIALS, &bind_key, r, sizeof *r);
    // Freed whether or not queueing succeeded, which relies on the queue having copied the sizeof
    // *r bytes.
    mem_free(r);
    return rc;
}
