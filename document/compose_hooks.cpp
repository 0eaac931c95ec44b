// Composite hooks: each composes one entry of a composition list into the
// accumulator it is given, on a worker thread, reading layer fields only.
//
// Notation: A the accumulator passed in, S the slot at the entry's
// composition_depth, k(d, s, o) the entry's blend kernel at opacity o,
// lerp(a, b, m) = a + (b - a) m per channel with the mask m (a coverage tile
// or a constant) scaled by an opacity.
#include "document/compose.h"

#include <cstring>

#include "pixel/pixel_format.h"

namespace {

inline CompositeSlot* slot_at(RenderContext* rc, u32 i) { return &rc->slots[i < COMPOSE_SLOTS ? i : COMPOSE_SLOTS - 1]; }

// A = k(A, tile, opacity)
inline void blend_into(CompositeSlot* acc, const void* tile, Layer* l, RenderContext* rc)
{
    composite_slot_materialise(acc, rc->format);
    l->blend_kernel(acc->buffer, tile, 32, 32, 0, l->effective_opacity);
}

// The coverage of the layer's mask for the tile: false when it hides the
// tile. kind/mask are the lerp kernel's mask arguments.
bool mask_coverage(Layer* l, RenderContext* rc, u32* kind, const void** mask)
{
    Layer* m = l->layer_mask;
    rc->mask_out = rc->mask_tiles[l->composition_depth < COMPOSE_SLOTS ? l->composition_depth : COMPOSE_SLOTS - 1];
    u64 v = 0;
    const u32 state = m->mask_value_hook(m, rc, &v);
    if (!state) return false;
    if (state == 1) {
        *kind = 1;
        *mask = (const void*)(uintptr_t)v;
    } else {
        *kind = 0;
        *mask = (const void*)(uintptr_t)(v & 0xFFFF);
    }
    return true;
}

// scratch = k(A, tile, opacity); A = lerp(A, scratch, mask)
void blend_masked(CompositeSlot* acc, const void* tile, Layer* l, RenderContext* rc, u32 kind, const void* mask)
{
    const PixelFormat* pf = rc->format;
    composite_slot_materialise(acc, pf);
    memcpy(rc->scratch, acc->buffer, pf->bytes_per_tile);
    l->blend_kernel(rc->scratch, tile, 32, 32, 0, l->effective_opacity);
    pf->lerp_rect(acc->buffer, acc->buffer, 32, 32, 0, rc->scratch, kind, mask, 0x4000);
}

inline void compose_list(CompositeSlot* acc, Layer* first, RenderContext* rc)
{
    for (Layer* c = first; c; c = c->next_visible) c->composite_hook(acc, c, rc);
}

// The base's tile into S, materialised, with its clipped layers composed in;
// false when the base has nothing here (its clipped layers vanish with it).
bool base_with_clipped(Layer* base, RenderContext* rc, CompositeSlot* s)
{
    void* t = base->tile_source(s->buffer, base, rc, rc->request_mask);
    if (!t) return false;
    if (t != s->buffer) rc->format->copy_tile(s->buffer, t);
    s->state = 0;
    s->materialised = 1;
    compose_list(s, base->clipped_visible, rc);
    return true;
}

// S starts as a lazy copy of A (its buffer once materialised).
void start_as_copy(CompositeSlot* s, const CompositeSlot* acc)
{
    if (acc->materialised) {
        s->value = (u64)(uintptr_t)acc->buffer;
        s->state = COMPOSITE_SLOT_BLOCK;
    } else {
        s->value = acc->value;
        s->state = acc->state;
    }
    s->materialised = 0;
}

inline void start_empty(CompositeSlot* s)
{
    s->value = 0;
    s->state = 0;
    s->materialised = 0;
}

// A folder's isolated group in S (contents, texture, clipped layers); false
// when nothing reached it.
bool folder_group(Layer* f, RenderContext* rc, CompositeSlot* s, bool clipped)
{
    start_empty(s);
    compose_list(s, f->visible_children, rc);
    if (!s->materialised) return false;
    if (f->texture_flag && (rc->effects_mask & RENDER_EFFECT_TEXTURE) && f->texture_hook)
        f->texture_hook(s->buffer, s->buffer, f, rc);
    if (clipped) compose_list(s, f->clipped_visible, rc);
    return true;
}

} // namespace

void composite_slot_materialise(CompositeSlot* slot, const PixelFormat* pf)
{
    if (slot->materialised) return;
    if (slot->state & COMPOSITE_SLOT_BLOCK) pf->copy_tile(slot->buffer, (const void*)(uintptr_t)slot->value);
    else pf->fill_tile(slot->buffer, slot->value);
    slot->materialised = 1;
}

// A = k(A, tile, opacity)
void composite_plain(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    void* t = layer->tile_source(s->buffer, layer, rc, rc->request_mask);
    if (t) blend_into(acc, t, layer, rc);
}

// A = lerp(A, k(A, tile, opacity), mask)
void composite_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    u32 kind;
    const void* mask;
    if (!mask_coverage(layer, rc, &kind, &mask)) return;
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    void* t = layer->tile_source(s->buffer, layer, rc, rc->request_mask);
    if (t) blend_masked(acc, t, layer, rc, kind, mask);
}

// S = the base's tile with its clipped layers composed atop; A = k(A, S, opacity)
void composite_clip_base(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (base_with_clipped(layer, rc, s)) blend_into(acc, s->buffer, layer, rc);
}

void composite_clip_base_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    u32 kind;
    const void* mask;
    if (!mask_coverage(layer, rc, &kind, &mask)) return;
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (base_with_clipped(layer, rc, s)) blend_masked(acc, s->buffer, layer, rc, kind, mask);
}

// The contents act on A directly.
void composite_passthrough(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    compose_list(acc, layer->visible_children, rc);
}

// S = the contents applied to a copy of A; A = lerp(A, S, opacity)
void composite_passthrough_faded(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    start_as_copy(s, acc);
    compose_list(s, layer->visible_children, rc);
    if (!s->materialised) return;
    composite_slot_materialise(acc, rc->format);
    rc->format->lerp_rect(acc->buffer, acc->buffer, 32, 32, 0, s->buffer, 0, (const void*)(uintptr_t)0x4000,
                          layer->effective_opacity);
}

// As the faded form, A = lerp(A, S, mask x opacity)
void composite_passthrough_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    u32 kind;
    const void* mask;
    if (!mask_coverage(layer, rc, &kind, &mask)) return;
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    start_as_copy(s, acc);
    compose_list(s, layer->visible_children, rc);
    if (!s->materialised) return;
    composite_slot_materialise(acc, rc->format);
    rc->format->lerp_rect(acc->buffer, acc->buffer, 32, 32, 0, s->buffer, kind, mask, layer->effective_opacity);
}

// S = the contents over nothing (isolated); A = k(A, S, opacity)
void composite_folder(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (folder_group(layer, rc, s, false)) blend_into(acc, s->buffer, layer, rc);
}

void composite_folder_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    u32 kind;
    const void* mask;
    if (!mask_coverage(layer, rc, &kind, &mask)) return;
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (folder_group(layer, rc, s, false)) blend_masked(acc, s->buffer, layer, rc, kind, mask);
}

void composite_folder_clip_base(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (folder_group(layer, rc, s, true)) blend_into(acc, s->buffer, layer, rc);
}

void composite_folder_clip_base_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    u32 kind;
    const void* mask;
    if (!mask_coverage(layer, rc, &kind, &mask)) return;
    CompositeSlot* s = slot_at(rc, layer->composition_depth);
    if (folder_group(layer, rc, s, true)) blend_masked(acc, s->buffer, layer, rc, kind, mask);
}

void canvas_overlay_composite(CompositeSlot* acc, Layer* layer, RenderContext* rc)
{
    if (layer->overlay_before) layer->overlay_before(acc, layer, rc, layer->overlay_data);
    compose_list(acc, layer->visible_children, rc);
    if (layer->overlay_after) layer->overlay_after(acc, layer, rc, layer->overlay_data);
}
