// Render set-up of layers and their tile sources.
#include "document/render.h"

#include <cstring>

#include "document/canvas.h"
#include "document/compose.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "foundation/sarray.h"
#include "pixel/pixel_format.h"

// Turns a layer's attributes into render fields and then answers tile requests from them.
// layer_setup_render clamps the attributes, picks texture and effect, writes the choice into the
// level grids and installs the sources and hooks. The common tile source follows the grid flags,
// fetching pixels or a cached effect, then running the effect and last the texture; the linework
// source wraps it, and the float source wraps the layer's own source. Masks go through
// layer_mask_value, which returns a state and a slot instead of a tile. Set-up has to run before
// tiles are requested and again after an attribute changes. Effects whose hooks are missing from
// this shared table render plain.
const RenderEffectServices* render_effect_services;

namespace {

inline i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }
// Maps 0 to 100 onto 0 to 0x4000 and truncates: 50 gives 0x2000, 33 gives 5406, and 200 is clamped
// to 0x4000.
inline u32 percent_to_16(i32 v) { return (u32)clampi(v, 0, 100) * 0x4000u / 100u; }
inline void* block_of(u64 slot) { return (void*)(uintptr_t)slot; }

bool takes_texture(const Layer* l)
{
    // A folder in pass mode takes no texture. The range test below relies on the order of the type
    // values, so a type inserted between its ends would take one too.
    if (l->type == LAYER_TYPE_FOLD) return l->attrs[LAYER_ATTR_BLND] != BLEND_PASS;
    return l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT;
}

i32 effect_kind_of(const Layer* l)
{
    const i32 e = l->attrs[LAYER_ATTR_ESEL];
    // A stored value the type does not support falls back to 0: a 7 on a raster layer, or a 1 on a
    // text layer.
    if (l->type == LAYER_TYPE_NORM) return e >= 0 && e <= 3 ? e : 0;
    if (l->type >= LAYER_TYPE_PATT && l->type <= LAYER_TYPE_TEXT) return e == 2 || e == 3 ? e : 0;
    return 0;
}

// The texture kernel of an effect colour mode (one-channel layers have none).
PfEffect texture_kernel_for(const PixelFormat* pf, u32 mode)
{
    if (!pf) return nullptr;
    // The order of the table is the numbering of the colour modes; a mode above 4 uses the first
    // entry.
    const PfEffect k[5] = {pf->effect_texture_normal, pf->effect_texture_vivid, pf->effect_texture_deep,
                           pf->effect_texture_multiply, pf->effect_texture_ver1};
    return k[mode <= 4 ? mode : 0];
}

// The format of the effect cache tiles of a kind.
const PixelFormat* effect_format_for(const Layer* l, i32 kind)
{
    switch (kind) {
    case LAYER_EFFECT_FRINGE: return &pf_mono16;
    case LAYER_EFFECT_BINARY: return l->pixel_format;
    case LAYER_EFFECT_HALFTONE: return &pf_dual16x2;
    default: return nullptr;
    }
}

// The kind the grids can render: one whose hooks are missing renders plain.
i32 renderable_kind(i32 kind)
{
    const RenderEffectServices* s = render_effect_services;
    if (!s) return LAYER_EFFECT_NONE;
    switch (kind) {
    case LAYER_EFFECT_FRINGE: return s->fringe ? kind : 0;
    // Binary and halftone need both of their hooks because setup_levels gives level 0 the plain
    // one and the reduced levels the cached one. Fringe uses a single hook on each level.
    case LAYER_EFFECT_BINARY: return s->binary && s->binary_cached ? kind : 0;
    case LAYER_EFFECT_HALFTONE: return s->halftone && s->halftone_cached ? kind : 0;
    default: return LAYER_EFFECT_NONE;
    }
}

void set_level(TileGrid* g, i32 flags, const PixelFormat* effect_format, RenderEffectSource hook,
               LayerEffectBuilder builder, bool level0)
{
    if (!g) return;
    g->render_flags = flags;
    g->effect_format = effect_format;
    // The grid stores hooks under another function type, and the tile source casts back to
    // RenderEffectSource before the call. Both casts have to stay in step.
    g->effect_source = (TileEffectOp)(void*)hook;
    g->effect_second = level0 ? (TileEffectOp)(void*)builder : nullptr;
    g->render_settings_changed = 1;
}

// Render fields of the six levels for an effect kind; `live` computes every
// effect on the fly (previews and transforms).
void setup_levels(Layer* l, i32 kind, bool live)
{
    const u32 tex = l->texture_flag ? RENDER_SRC_TEXTURE : 0;
    // The table may be null only for the kind without an effect, since the other cases read it
    // unchecked. Callers pass the kind through renderable_kind first or ask for none.
    const RenderEffectServices* s = render_effect_services;
    const PixelFormat* ef = effect_format_for(l, kind);
    for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = l->levels[lv];
        // A live set-up treats each level like level 0 and so needs no cached effect tiles. The
        // builder still goes to level 0 alone.
        const bool top = lv == 0 || live;
        switch (kind) {
        case LAYER_EFFECT_FRINGE:
            set_level(g, (i32)(0x0b | tex), ef, s->fringe, s->fringe_builder, lv == 0);
            break;
        case LAYER_EFFECT_BINARY:
            if (top) set_level(g, (i32)(0x09 | tex), ef, s->binary, s->binary_builder, lv == 0);
            else set_level(g, (i32)(0x06 | tex), ef, s->binary_cached, nullptr, false);
            break;
        case LAYER_EFFECT_HALFTONE:
            if (top) set_level(g, (i32)(0x09 | tex), ef, s->halftone, s->halftone_builder, lv == 0);
            else set_level(g, (i32)(0x06 | tex), ef, s->halftone_cached, nullptr, false);
            break;
        default: set_level(g, (i32)(RENDER_SRC_PIXELS | tex), nullptr, nullptr, nullptr, false); break;
        }
    }
    switch (kind) {
    case LAYER_EFFECT_FRINGE: l->effect_builder = s->fringe_builder; break;
    case LAYER_EFFECT_BINARY: l->effect_builder = s->binary_builder; break;
    case LAYER_EFFECT_HALFTONE: l->effect_builder = s->halftone_builder; break;
    default: l->effect_builder = nullptr; break;
    }
}

bool is_default_source(LayerTileSource s)
{
    // The preview sources are deliberately absent from this list; that is how set-up recognises a
    // swapped source and leaves it in place.
    return s == layer_tile_source_none || s == layer_tile_source_common || s == layer_tile_source_linework ||
           s == layer_tile_source_float;
}

// The sources and mask hooks of the layer's type, unless a live preview has
// swapped them.
void install_sources(Layer* l)
{
    LayerTileSource own = layer_tile_source_none;
    if (l->type == LAYER_TYPE_LIWK) own = layer_tile_source_linework;
    else if (l->type == LAYER_TYPE_LMSK || (l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT) ||
             l->type == LAYER_TYPE_MASK)
        own = layer_tile_source_common;
    if (is_default_source(l->tile_source)) {
        // Has to be set before the next line, because the resting source is read from it when the
        // layer has no float.
        l->own_tile_source = own;
        l->tile_source = layer_resting_tile_source(l);
    }
    // Equal hooks mean that no preview is active. The state and value hooks are exchanged as a
    // pair, so testing one of them is enough.
    if (l->type == LAYER_TYPE_LMSK && l->mask_state_hook == l->own_mask_state_hook) {
        l->mask_state_hook = l->own_mask_state_hook = layer_mask_state;
        l->mask_value_hook = l->own_mask_value_hook = layer_mask_value;
    }
    if (l->type == LAYER_TYPE_MASK) l->outline_hook = layer_selection_outline;
}

inline bool tile_inside(const TileGrid* g, i32 c, i32 r)
{
    return g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom;
}

// State (0, 1 block, 2 solid) and slot of a grid tile; state 3 counts as a
// block.
inline u32 tile_state(const TileGrid* g, i32 c, i32 r, u64* slot)
{
    // An outside tile reads as empty with slot 0, so callers can use the slot without testing the
    // state.
    if (!tile_inside(g, c, r)) {
        *slot = 0;
        return 0;
    }
    const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
    *slot = s ? g->slot_plane[r][c] : 0;
    return s == 0 ? 0 : (s & TILE_BLOCK) ? 1 : 2;
}

} // namespace

void layer_release_effect_caches(Layer* layer)
{
    // Outside a worker pool the count can be 0; one stripe owner is then assumed.
    const i32 n = job_worker_count() ? (i32)job_worker_count() : 1;
    for (TileGrid* g : layer->levels) {
        if (!g || !g->effect_plane || !g->flag_plane) continue;
        for (i32 r = g->top; r < g->bottom; r++) {
            // Each cached tile goes back to the pool of the worker that owns its row, the owner
            // being derived from the row alone.
            const u32 owner = (u32)job_stripe_owner(n, r);
            for (i32 c = g->left; c < g->right; c++) {
                u64& e = g->effect_plane[r][c];
                if (!e) continue;
                if (g->effect_format) g->effect_format->tile_free(owner, block_of(e));
                // Cleared after the release, so a second call finds nothing to free.
                e = 0;
            }
        }
    }
}

void layer_setup_render(Canvas* canvas, Layer* layer)
{
    Layer* l = layer;
    // An id of 0 stands for no texture and switches off the flag, the hook and the kernel further
    // down.
    const u32 tex_id = takes_texture(l) ? (u32)l->attrs[LAYER_ATTR_PSEL] : 0;
    const i32 kind = effect_kind_of(l);
    u16 width = 0;
    i32 value = 0;
    u16 shape = 0;
    switch (kind) {
    case LAYER_EFFECT_FRINGE:
        width = (u16)clampi(l->attrs[LAYER_ATTR_FRWD], 1, 15);
        value = (i32)percent_to_16(l->attrs[LAYER_ATTR_FRIN]);
        break;
    case LAYER_EFFECT_BINARY: value = (i32)percent_to_16(l->attrs[LAYER_ATTR_CBTH]); break;
    case LAYER_EFFECT_HALFTONE:
        width = (u16)clampi(l->attrs[LAYER_ATTR_BHLP], 1, 999);
        value = clampi(l->attrs[LAYER_ATTR_BHAG], -180, 180);
        shape = (u16)clampi(l->attrs[LAYER_ATTR_BHSH], 0, 7);
        break;
    default: break;
    }
    // Must come before setup_levels, which replaces the effect format in the grids: the old tiles
    // have to be freed with the format they were made in. An unchanged kind keeps its caches.
    if (kind != l->effect_kind) layer_release_effect_caches(l);
    l->texture_id = tex_id;
    l->texture_intensity = (u16)percent_to_16(l->attrs[LAYER_ATTR_PVAL]);
    l->texture_scale = (u16)clampi(l->attrs[LAYER_ATTR_PSCL], 10, 500);
    l->effect_kind = kind;
    l->effect_width = width;
    l->effect_value = value;
    l->halftone_shape = shape;
    // A textured halftone layer, for example, gets 1 + 8 = 9.
    l->effect_flags = (u8)((tex_id ? 1 : 0) | (kind == LAYER_EFFECT_FRINGE ? 2 : 0) |
                           (kind == LAYER_EFFECT_BINARY ? 4 : 0) | (kind == LAYER_EFFECT_HALFTONE ? 8 : 0));
    l->texture_flag = tex_id ? 0x10 : 0;
    if (tex_id) {
        // A hook that differs from the layer's own one has been swapped in elsewhere and is kept.
        if (l->texture_hook == l->own_texture_hook) l->texture_hook = l->own_texture_hook = layer_texture_source;
        l->texture_kernel = texture_kernel_for(l->pixel_format, canvas ? canvas->effect_color_mode : 0);
    } else {
        if (l->texture_hook == l->own_texture_hook) l->texture_hook = l->own_texture_hook = nullptr;
        l->texture_kernel = nullptr;
    }
    // effect_kind holds the kind the attributes ask for, while the grids get only what can be
    // rendered; the two differ when hooks are missing.
    setup_levels(l, renderable_kind(kind), false);
    install_sources(l);
}

void layer_setup_render_all(Canvas* canvas, u32 mode, SparseArray* layers)
{
    const u32 n = sarray_count(layers);
    for (u32 i = 0; i < n; i++) {
        Layer* l = (Layer*)sarray_get(layers, (i32)i);
        // The first null entry ends the walk, so layers after a gap are not reached.
        if (!l) break;
        if (mode == 0) {
            layer_setup_render(canvas, l);
            continue;
        }
        const i32 kind = renderable_kind(l->effect_kind);
        if (kind == LAYER_EFFECT_FRINGE) {
            // Fringe is not computed live: unless the mode is 3, its caches are dropped and the
            // layer shows plain pixels. The attributes stay untouched, so a later call with mode 0
            // brings the effect back.
            if (mode != 3) {
                layer_release_effect_caches(l);
                setup_levels(l, LAYER_EFFECT_NONE, true);
            }
        } else if (kind == LAYER_EFFECT_BINARY || kind == LAYER_EFFECT_HALFTONE) {
            setup_levels(l, kind, true);
        }
    }
}

void layer_copy_render_to_float(Canvas*, Layer* layer)
{
    Layer* f = layer->float_layer;
    if (!f) return;
    f->effective_visible = layer->effective_visible;
    static constexpr i32 k_copied[] = {LAYER_ATTR_PSEL, LAYER_ATTR_PVAL, LAYER_ATTR_PSCL, LAYER_ATTR_ESEL,
                                       LAYER_ATTR_FRWD, LAYER_ATTR_FRIN, LAYER_ATTR_CBTH, LAYER_ATTR_BHSH,
                                       LAYER_ATTR_BHLP, LAYER_ATTR_BHAG};
    // The attributes go along with the fields derived from them, so the float's settings match
    // what it renders with.
    for (i32 a : k_copied) f->attrs[a] = layer->attrs[a];
    f->effect_flags = layer->effect_flags;
    f->effect_kind = layer->effect_kind;
    f->effect_width = layer->effect_width;
    f->effect_value = layer->effect_value;
    f->halftone_shape = layer->halftone_shape;
    f->texture_id = layer->texture_id;
    f->texture_intensity = layer->texture_intensity;
    f->texture_scale = layer->texture_scale;
    f->texture_flag = layer->texture_flag;
    // Both hooks get the same value, so a later set-up of the float still sees its hook as not
    // swapped.
    f->texture_hook = f->own_texture_hook = layer->texture_hook;
    f->texture_kernel = layer->texture_kernel;
    f->effect_builder = layer->effect_builder;
    for (u32 lv = 0; lv < LAYER_LEVELS; lv++) {
        TileGrid* g = f->levels[lv];
        const TileGrid* o = layer->levels[lv];
        if (!g || !o) continue;
        g->render_flags = o->render_flags;
        g->effect_format = o->effect_format;
        g->effect_source = o->effect_source;
        g->effect_param = o->effect_param;
        g->effect_second = o->effect_second;
        g->render_settings_changed = 1;
    }
    // The float gets a direct source and not the float-merging one, as layer_tile_source_float
    // does the merging from the owner's side.
    if (is_default_source(f->tile_source))
        f->tile_source = f->own_tile_source =
            f->type == LAYER_TYPE_LIWK ? layer_tile_source_linework : layer_tile_source_common;
}

bool layer_renders_through_effects(const Layer* layer)
{
    const TileGrid* g = layer->levels[0];
    // Any flag in the low byte besides plain pixels counts, so a plain layer gives false and one
    // with an effect gives true.
    return g && ((u32)g->render_flags & 0xFFu & ~RENDER_SRC_PIXELS) != 0;
}

bool layer_render_tile(void* block, Layer* layer, RenderContext* rc)
{
    // The caller's context stays at level 0 afterwards.
    rc->level = 0;
    // The layer's own source comes first, which keeps an active preview and an attached float out
    // of the rendered tile.
    LayerTileSource source = layer->own_tile_source ? layer->own_tile_source : layer->tile_source;
    if (!source) return false;
    const void* tile = source(block, layer, rc, RENDER_REQUEST_ALL);
    if (!tile) return false;
    // A source may return the layer's stored block instead of filling the buffer, and the caller
    // expects the pixels in its own memory.
    if (tile != block) memcpy(block, tile, (size_t)layer->levels[0]->format->bytes_per_pixel * 1024);
    return true;
}

void* layer_tile_source_common(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    const TileGrid* g = layer->levels[rc->level];
    const i32 c = rc->column, r = rc->row;
    if (!tile_inside(g, c, r)) return nullptr;
    const u32 state = g->flag_plane[r][c] & TILE_STATE_MASK;
    if (!state) return nullptr;
    // A step runs only when the level is set up for it and the request asks for it.
    const u32 use = (u32)g->render_flags & mask;
    const PixelFormat* pf = g->format;
    void* tile;
    if (use & RENDER_SRC_PIXELS) {
        const u64 slot = g->slot_plane[r][c];
        if (state & TILE_BLOCK) {
            // The stored block is handed out without a copy, so whoever receives the tile must not
            // write to it unless it is out.
            tile = block_of(slot);
        } else {
            pf->fill_tile(out, slot);
            tile = out;
        }
        if ((use & RENDER_SRC_EFFECT) && g->effect_source)
            tile = ((RenderEffectSource)(void*)g->effect_source)(out, tile, nullptr, layer, rc);
    } else if (use & RENDER_SRC_CACHED_EFFECT) {
        const u64 cached = g->effect_plane ? g->effect_plane[r][c] : 0;
        // A reduced level without a built cache tile shows nothing; it does not fall back to the
        // pixels.
        if (!cached || !g->effect_source) return nullptr;
        tile = ((RenderEffectSource)(void*)g->effect_source)(out, nullptr, block_of(cached), layer, rc);
    } else {
        return nullptr;
    }
    // The texture comes last and therefore also covers the result of an effect.
    if (tile && (use & RENDER_SRC_TEXTURE) && layer->texture_hook) tile = layer->texture_hook(out, tile, layer, rc);
    return tile;
}

void* layer_tile_source_linework(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    void* tile = layer_tile_source_common(out, layer, rc, mask);
    Layer* mark = layer->eraser_mark;
    if (!tile || !mark) return tile;
    u64 slot;
    const u32 state = tile_state(mark->levels[rc->level], rc->column, rc->row, &slot);
    if (!state) return tile;
    // The mark's block address or its value, as the mask operation reads it.
    const void* m = state == 1 ? block_of(slot) : (const void*)(uintptr_t)(slot & 0xFFFF);
    // Kind 2 goes with a block address and kind 0 with a bare value carried in the pointer.
    return layer->pixel_format->apply_inverse_mask(out, tile, state == 1 ? 2u : 0u, m, 0);
}

LayerTileSource layer_resting_tile_source(const Layer* layer)
{
    // The answer depends on whether a float is attached at this moment, so tile_source has to be
    // set again after one is added or removed.
    return layer->float_layer ? layer_tile_source_float : layer->own_tile_source;
}

void* layer_tile_source_float(void* out, Layer* layer, RenderContext* rc, u32 mask)
{
    void* tile = layer->own_tile_source(out, layer, rc, mask);
    Layer* f = layer->float_layer;
    if (!f) return tile;
    // The float renders into a buffer of its own because out may already hold the layer's tile.
    void* ft = f->tile_source(rc->float_tile, f, rc, mask);
    if (!ft) return tile;
    // With only one of the two tiles present it is passed on as it is, and no compositing is
    // needed.
    if (!tile) return ft;
    // Source-over: the float above the layer's tile.
    layer->pixel_format->composite_over(out, tile, ft, 0);
    return out;
}

void* layer_texture_source(void* out, const void* tile, Layer* layer, RenderContext* rc)
{
    // A float reads the texture from its owner's grids, so the pattern continues without a seam
    // between the two.
    const Layer* grids = layer->float_owner ? layer->float_owner : layer;
    const TileGrid* g = grids->levels[rc->level];
    u16* t = rc->texture;
    if (g && g->texture) {
        // The position is in pixels of the current level: column 3 starts at x = 96. Neighbouring
        // tiles thus sample adjoining parts of the texture.
        scaled_texture_sample(g->texture, rc->column * 32, rc->row * 32, 32, 32, t, 32);
    } else {
        // Without a texture object the kernel gets a uniform 0x4000 in each pixel.
        for (int i = 0; i < 1024; i++) t[i] = 0x4000;
    }
    if (!layer->texture_kernel) return (void*)tile;
    // The kernel reads a distinct source tile.
    const void* src = tile;
    if (tile == out) {
        memcpy(rc->scratch, tile, layer->pixel_format->bytes_per_tile);
        src = rc->scratch;
    }
    layer->texture_kernel(out, src, 32, 32, 0, 0, t, layer->texture_intensity);
    return out;
}

u32 layer_mask_value(Layer* mask, RenderContext* rc, u64* value)
{
    const TileGrid* g = mask->levels[rc->level];
    // Outside the grid the mask has one constant value. It is reported as solid when the mask is
    // inverted and as empty otherwise.
    if (!tile_inside(g, rc->column, rc->row)) {
        *value = mask->outside_value;
        return mask->inverted ? 2 : 0;
    }
    u64 slot;
    u32 state = tile_state(g, rc->column, rc->row, &slot);
    if (Layer* f = mask->float_layer) {
        u64 fslot;
        const u32 fs = tile_state(f->levels[rc->level], rc->column, rc->row, &fslot);
        // Where the mask itself is empty, the float's tile stands in directly and no merge is
        // needed.
        if (fs && !state) {
            state = fs;
            slot = fslot;
        } else if (fs) {
            // Source-over of the float's coverage on the mask's, in the scratch.
            u16* below = (u16*)rc->scratch;
            // The scratch has to hold two one-channel tiles of 1024 values, 4096 bytes in all.
            u16* above = below + 1024;
            pf_mono16.fill_tile(below, 0);
            if (state == 1) pf_mono16.copy_tile(below, block_of(slot));
            else pf_mono16.fill_tile(below, slot);
            if (fs == 1) pf_mono16.copy_tile(above, block_of(fslot));
            else pf_mono16.fill_tile(above, fslot);
            pf_mono16.composite_over(rc->mask_out, below, above, 0);
            state = 1;
            slot = (u64)(uintptr_t)rc->mask_out;
        }
    }
    // The slot can be the address of the mask's stored block here, so callers may read it but not
    // write to it.
    if (!mask->inverted) {
        *value = slot;
        return state;
    }
    if (state == 1) {
        // After a float merge the source already lies in mask_out, and the inversion then runs in
        // place.
        pf_mono16_invert_tile(rc->mask_out, block_of(slot));
        *value = (u64)(uintptr_t)rc->mask_out;
        return 1;
    }
    // 0x1000 becomes 0x3000, an empty tile becomes solid 0x4000, and a solid 0x4000 becomes 0 and
    // is reported as empty.
    const u64 v = 0x4000 - (slot & 0xFFFF);
    *value = v;
    return v ? 2 : 0;
}

u32 layer_mask_state(Layer* mask, RenderContext* rc)
{
    u64 v;
    // Runs the whole evaluation, float merge and inversion included, so asking for the state can
    // overwrite mask_out and the scratch.
    return layer_mask_value(mask, rc, &v);
}

void layer_selection_outline(Layer* selection, RenderContext* rc, void* pixels)
{
    u32* px = (u32*)pixels;
    u64 slot;
    const u32 state = tile_state(selection->levels[rc->level], rc->column, rc->row, &slot);
    const u16* block = state == 1 ? (const u16*)block_of(slot) : nullptr;
    const u16 solid = (u16)slot;
    // Without a canvas the limits stay at the largest value, so only negative positions count as
    // outside.
    i32 w = 0x7fffffff, h = 0x7fffffff;
    if (rc->canvas) {
        const i32 L = (i32)rc->level;
        // The size is rounded up so that a partly covered last pixel still counts as inside: a
        // width of 1001 at level 2 gives 251.
        w = (rc->canvas->width + (1 << L) - 1) >> L;
        h = (rc->canvas->height + (1 << L) - 1) >> L;
    }
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) {
            const i32 i = y * 32 + x;
            const u16 v = block ? block[i] : solid;
            // Any coverage above 0 counts as selected, however faint; the strength is not kept.
            u32 a = v ? 128u : 0u;
            const i32 cx = rc->column * 32 + x, cy = rc->row * 32 + y;
            // Selected pixels beyond the canvas edge get 129 instead of 128, which keeps them
            // distinguishable in the same byte.
            if (a && (cx < 0 || cy < 0 || cx >= w || cy >= h)) a |= 1;
            // Only the top byte is replaced; the lower 24 bits keep what the caller had drawn.
            px[i] = (px[i] & 0x00FFFFFFu) | a << 24;
        }
}
