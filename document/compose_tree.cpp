// Rebuild of the composition lists from the canvas's layer list: a reset pass
// that recomputes every layer's visibility, opacity, locks and render set-up,
// then a build pass that links each level's entries bottom-up, chooses the
// hooks and kernels and hands out the accumulator slots.
#include "document/compose.h"

#include "document/canvas.h"
#include "document/layertree.h"
#include "document/render.h"
#include "foundation/err.h"

namespace {

inline bool is_folder(const Layer* l) { return l->type == LAYER_TYPE_FOLD; }
inline bool is_ruler(const Layer* l) { return l->type >= LAYER_TYPE_NGRD && l->type <= LAYER_TYPE_RULR; }
inline bool is_passthrough(const Layer* l) { return is_folder(l) && l->attrs[LAYER_ATTR_BLND] == BLEND_PASS; }
inline bool is_clipped(const Layer* l) { return l->attrs[LAYER_ATTR_CGRP] != 0; }

inline u8 slot_index(u32 i) { return (u8)(i < COMPOSE_SLOTS ? i : COMPOSE_SLOTS - 1); }

u32 own_lock_bits(const Layer* l)
{
    u32 bits = 0;
    for (i32 i = 0; i < 4; i++)
        if (l->attrs[LAYER_ATTR_LOC0 + i]) bits |= 1u << i;
    return bits;
}

u16 opacity_of(const Layer* l)
{
    i32 o = l->attrs[LAYER_ATTR_OPAC];
    o = o < 0 ? 0 : o > 100 ? 100 : o;
    return (u16)((u32)o * 0x4000u / 100u);
}

BlendKernel kernel_of(const Layer* l, bool alt)
{
    const BlendKernel* bank = alt ? l->blend_bank_atop : l->blend_bank_over;
    if (!bank) return nullptr;
    const i32 mode = l->attrs[LAYER_ATTR_BLND];
    return bank[mode >= 0 && mode < BLEND_MODE_COUNT ? mode : BLEND_NORMAL];
}

LayerCompositeHook choose_hook(const Layer* l)
{
    const bool masked = layer_mask_in_use(l);
    if (is_folder(l)) {
        if (is_passthrough(l))
            return masked ? composite_passthrough_masked
                          : l->effective_opacity == 0x4000 ? composite_passthrough : composite_passthrough_faded;
        if (l->is_clip_base) return masked ? composite_folder_clip_base_masked : composite_folder_clip_base;
        return masked ? composite_folder_masked : composite_folder;
    }
    if (l->is_clip_base) return masked ? composite_clip_base_masked : composite_clip_base;
    return masked ? composite_masked : composite_plain;
}

struct Rebuild {
    Canvas* canvas;
    Layer* solo;
    Layer* solo_path[16]; // the solo layer and its ancestors
    i32 solo_path_count;
};

bool on_solo_path(const Rebuild& rb, const Layer* l)
{
    for (i32 i = 0; i < rb.solo_path_count; i++)
        if (rb.solo_path[i] == l) return true;
    return false;
}

void clear_composition(Layer* l)
{
    l->visible_children = l->all_children = nullptr;
    l->clipped_visible = l->clipped_all = nullptr;
    l->next_visible = l->next_all = nullptr;
    l->clip_base = nullptr;
    l->composite_hook = nullptr;
    l->composition_depth = 0;
    l->on_solo_path = l->is_solo = l->has_base = l->is_clip_base = l->in_clip_or_pass = 0;
    l->solo_mark = l->solo_content_mark = 0;
}

// Resets one level's range (it ends at the first layer shallower than depth)
// and returns the layer after it; *height gets the deepest folder's subtree
// height.
Layer* reset_range(Rebuild& rb, Layer* first, u8 depth, Layer* parent, u8 parent_vis, u8* height)
{
    u8 deepest = 0;
    Layer* l = first;
    while (l && l->folder_depth >= depth) {
        clear_composition(l);
        l->parent_folder = parent;
        l->effective_opacity = opacity_of(l);
        l->clip_group_id = l->id;
        u8 vis = parent_vis && l->visible ? 1 : 0;
        u8 pass_down = vis;
        if (rb.solo && on_solo_path(rb, l)) {
            l->on_solo_path = 1;
            l->is_solo = l == rb.solo;
            vis = 1;
            // An ancestor of the solo layer shows only the path through it.
            pass_down = l->is_solo ? 1 : 0;
        }
        l->effective_visible = vis;
        const u32 inherited = parent ? ((parent->lock_bits & 0xF) | (parent->lock_bits >> 4)) & 0xF : 0;
        l->lock_bits = inherited << 4 | own_lock_bits(l);
        l->shown_in_panel = parent ? (parent->shown_in_panel && parent->open) : 1;
        layer_setup_render(rb.canvas, l);
        layer_copy_render_to_float(rb.canvas, l);
        if (Layer* m = l->layer_mask) {
            layer_setup_render(rb.canvas, m);
            m->effective_visible = 1;
            if (m->float_layer) m->float_layer->effective_visible = 1;
        }
        if (is_folder(l)) {
            u8 h = 0;
            Layer* next = reset_range(rb, l->next, (u8)(l->folder_depth + 1), l, pass_down, &h);
            l->subtree_height = (u8)(h + 1);
            if (l->subtree_height > deepest) deepest = l->subtree_height;
            l = next;
        } else {
            l = l->next;
        }
    }
    *height = deepest;
    return l;
}

// Every layer from the first one inside the solo layer's folder to the end
// of the list; the contents of each folder met besides.
void mark_solo(Canvas* canvas, Layer* solo)
{
    Layer* parent = solo->parent_folder;
    for (Layer* l = parent ? parent->next : canvas->layers.first; l; l = l->next) {
        l->solo_mark = 1;
        if (l->parent_folder && l->parent_folder->solo_mark) l->solo_content_mark = 1;
    }
}

struct Level {
    u8 acc;      // slot the level's entries compose into
    u8 visible;  // the folder's visibility
    u8 alt;      // in-clip-or-pass of the entries
    Layer** vis; // list heads
    Layer** all;
};

inline void prepend_all(Layer** head, Layer* l)
{
    l->next_all = *head;
    *head = l;
}
inline void prepend_visible(Layer** head, Layer* l)
{
    l->next_visible = *head;
    *head = l;
}

Layer* build_level(Rebuild& rb, Layer* first, u8 depth, const Level& lv);

// A folder's contents, then the folder itself into the level's lists.
Layer* build_folder(Rebuild& rb, Layer* f, const Level& lv)
{
    const bool full_pass = is_passthrough(f) && f->effective_opacity == 0x4000 && !layer_mask_in_use(f);
    Level inner;
    inner.acc = full_pass ? lv.acc : f->composition_depth;
    inner.visible = f->effective_visible;
    inner.alt = is_passthrough(f) ? f->in_clip_or_pass : 0;
    Layer *vis = nullptr, *all = nullptr;
    inner.vis = &vis;
    inner.all = &all;
    Layer* next = build_level(rb, f->next, (u8)(f->folder_depth + 1), inner);
    f->visible_children = vis;
    f->all_children = all;
    prepend_all(lv.all, f);
    if (f->effective_visible) prepend_visible(lv.vis, f);
    f->composite_hook = choose_hook(f);
    return next;
}

// One entry of a level (a clipped layer of a run included); returns the
// layer after its subtree.
Layer* build_entry(Rebuild& rb, Layer* l, const Level& lv)
{
    l->effective_visible &= lv.visible;
    l->in_clip_or_pass = lv.alt;
    l->composition_depth = slot_index(lv.acc + 1u);
    l->blend_kernel = kernel_of(l, lv.alt != 0);
    if (is_folder(l)) return build_folder(rb, l, lv);
    prepend_all(lv.all, l);
    if (l->effective_visible) prepend_visible(lv.vis, l);
    l->composite_hook = choose_hook(l);
    return l->next;
}

// The layers that may carry a clip group.
bool can_be_base(const Layer* l)
{
    return (l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT) || (is_folder(l) && !is_passthrough(l));
}

// A run of clipped layers starting at c; returns where the level's walk goes
// on: the base, or the layer after the run.
Layer* build_clip_group(Rebuild& rb, Layer* c, u8 depth, const Level& lv)
{
    Layer* b = c;
    while (b && b->folder_depth >= depth && (b->folder_depth > depth || is_clipped(b))) b = b->next;
    Layer* base = b && b->folder_depth == depth && can_be_base(b) ? b : nullptr;
    if (!base) {
        for (Layer* l = c; l != b;) l = build_entry(rb, l, lv);
        return b;
    }
    base->effective_visible &= lv.visible;
    Level clip;
    clip.acc = slot_index(lv.acc + 1u);
    clip.visible = base->effective_visible;
    clip.alt = 1;
    clip.vis = &base->clipped_visible;
    clip.all = &base->clipped_all;
    for (Layer* l = c; l != b;) {
        l->clip_base = base;
        l->has_base = 1;
        l->clip_group_id = base->id;
        l = build_entry(rb, l, clip);
    }
    base->is_clip_base = 1;
    return base;
}

Layer* build_level(Rebuild& rb, Layer* first, u8 depth, const Level& lv)
{
    Layer* l = first;
    while (l && l->folder_depth >= depth) {
        if (is_ruler(l)) {
            l = l->next;
            continue;
        }
        // With a solo layer, the solo layer itself and hidden layers do not
        // clip: the solo layer shows alone.
        if (is_clipped(l) && !(rb.solo && (l->is_solo || !l->effective_visible))) {
            l = build_clip_group(rb, l, depth, lv);
            // The walk goes on at the base, an ordinary entry with its group.
            continue;
        }
        l = build_entry(rb, l, lv);
    }
    return l;
}

void install_lists(Canvas* canvas, Layer* vis, Layer* all)
{
    if (Layer* o = canvas->overlay_layer) {
        o->visible_children = vis;
        o->all_children = all;
        o->next_visible = o->next_all = nullptr;
        canvas->compose_lists[0] = canvas->compose_lists[1] = o;
    } else {
        canvas->compose_lists[0] = vis;
        canvas->compose_lists[1] = all;
    }
}

void begin_rebuild(Rebuild& rb, Canvas* canvas)
{
    rb.canvas = canvas;
    rb.solo = canvas->solo_layer_id ? canvas_find_top_layer(canvas, canvas->solo_layer_id) : nullptr;
    rb.solo_path_count = 0;
    for (Layer* l = rb.solo; l && rb.solo_path_count < 16; l = layer_parent_folder(l))
        rb.solo_path[rb.solo_path_count++] = l;
}

} // namespace

bool layer_mask_in_use(const Layer* layer)
{
    const Layer* m = layer->layer_mask;
    return m && m->attrs[LAYER_ATTR_USLM] != 0;
}

void canvas_rebuild_composition(Canvas* canvas)
{
    Rebuild rb;
    begin_rebuild(rb, canvas);
    if (Layer* s = canvas->selection_layer) {
        s->effective_visible = s->visible;
        layer_setup_render(canvas, s);
    }
    u8 height = 0;
    reset_range(rb, canvas->layers.first, 0, nullptr, rb.solo ? 0 : 1, &height);
    if (rb.solo) mark_solo(canvas, rb.solo);
    Layer *vis = nullptr, *all = nullptr;
    Level top = {0, 1, 0, &vis, &all};
    build_level(rb, canvas->layers.first, 0, top);
    install_lists(canvas, vis, all);
}

void canvas_rebuild_composition_under(Canvas* canvas, Layer* folder)
{
    if (!is_folder(folder)) return;
    Rebuild rb;
    begin_rebuild(rb, canvas);
    rb.solo = nullptr;
    rb.solo_path_count = 0;
    u8 height = 0;
    reset_range(rb, folder->next, (u8)(folder->folder_depth + 1), folder, 1, &height);
    folder->subtree_height = (u8)(height + 1);
    // The folder composes into slot 0 with its contents from slot 1.
    folder->effective_visible = 1;
    folder->in_clip_or_pass = 0;
    folder->composition_depth = 1;
    folder->blend_kernel = kernel_of(folder, false);
    Layer *vis = nullptr, *all = nullptr;
    Level top = {0, 1, 0, &vis, &all};
    build_folder(rb, folder, top);
    folder->next_visible = folder->next_all = nullptr;
}

void layer_update_blend_kernel(Layer* layer)
{
    layer->blend_kernel = kernel_of(layer, false);
    if (!is_passthrough(layer)) return;
    for (Layer* c = layer->visible_children; c; c = c->next_visible)
        if (!(is_clipped(c) && c->has_base)) c->blend_kernel = kernel_of(c, false);
}

void layer_refresh_hook(Layer* layer)
{
    // A clipping base keeps its base hook: its clipped layers compose in it.
    if ((is_folder(layer) && !is_passthrough(layer)) || layer->type == LAYER_TYPE_NORM ||
        layer->type == LAYER_TYPE_PATT)
        layer->composite_hook = choose_hook(layer);
}

void canvas_relink_folders(Canvas* canvas)
{
    Layer* parents[16] = {};
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        const u32 d = l->folder_depth < 15 ? l->folder_depth : 15;
        Layer* p = d ? parents[d - 1] : nullptr;
        l->parent_folder = p;
        l->shown_in_panel = p ? (p->shown_in_panel && p->open) : 1;
        if (is_folder(l)) {
            parents[d] = l;
            for (u32 k = d + 1; k < 16; k++) parents[k] = nullptr;
        }
    }
}

void canvas_overlay_install(Canvas* canvas, CompositeOverlayHook before, CompositeOverlayHook after, void* data)
{
    if (!canvas->overlay_layer) {
        LayerCreateParams p = {};
        p.type = LAYER_TYPE_INTERNAL;
        p.option = 2; // one channel
        p.id = LAYER_ID_LIMIT;
        p.has_rect = 1;
        p.rect = {0, 0, 32, 32}; // never drawn: it only wraps the lists
        Layer* o = layer_create(nullptr, &p, LAYER_CREATE_KEEP_ID);
        if (!o) err_abort();
        o->composite_hook = canvas_overlay_composite;
        o->effective_visible = 1;
        // Wrap the lists as they stand.
        o->visible_children = canvas->compose_lists[0];
        o->all_children = canvas->compose_lists[1];
        canvas->overlay_layer = o;
        canvas->compose_lists[0] = canvas->compose_lists[1] = o;
    }
    Layer* o = canvas->overlay_layer;
    o->overlay_before = before;
    o->overlay_after = after;
    o->overlay_data = data;
}

void canvas_overlay_set_hooks(Canvas* canvas, CompositeOverlayHook before, CompositeOverlayHook after)
{
    if (Layer* o = canvas->overlay_layer) {
        o->overlay_before = before;
        o->overlay_after = after;
    }
}

void canvas_overlay_remove(Canvas* canvas)
{
    Layer* o = canvas->overlay_layer;
    if (!o) return;
    canvas->compose_lists[0] = o->visible_children;
    canvas->compose_lists[1] = o->all_children;
    canvas->overlay_layer = nullptr;
    layer_free(o);
}
