// Layer record: creation with the defaults of each type, pixel depth,
// freeing, and refitting the level grids to the canvas.
#include "document/layer.h"

#include "document/canvas.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "foundation/mem.h"

// Builds, resizes and frees layer records. layer_create fills a zeroed record in stages, from
// defaults through name, pixel operations and level grids to type data and worker scratch, and a
// failing stage hands the partly built record to layer_free or layer_destroy. Vector, text and
// ruler data come through three service tables, which must stay installed while a layer holds such
// data because freeing calls through them. Resizing builds a second grid set in new_levels and
// swaps it in only after its allocations have succeeded.
const LayerVectorServices* layer_vector_services;
const LayerRulerServices* layer_ruler_services;
const LayerTextServices* layer_text_services;

void* layer_tile_source_none(void*, Layer*, RenderContext*, u32) { return nullptr; }
void layer_move_hook_none(Layer*) {}

namespace {

u32 mask_state_none(Layer*, RenderContext*) { return 0; }
u32 mask_value_none(Layer*, RenderContext*, u64* value)
{
    *value = 0;
    return 0;
}

bool is_vector(const Layer* l) { return l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP; }
// Relies on the numeric order of the enum: types 9 to 12 pass, while LAYER_TYPE_RULR (13) does not
// and so gets neither a ruler record nor grids.
bool is_ruler(u32 type) { return type >= LAYER_TYPE_NGRD && type <= LAYER_TYPE_SYMM; }
bool has_grids(u32 type)
{
    return (type >= LAYER_TYPE_MASK && type <= LAYER_TYPE_TEXT) || type == LAYER_TYPE_INTERNAL;
}

// Attribute defaults of a new layer, in attribute order.
constexpr i32 kDefaultAttrs[LAYER_ATTR_COUNT] = {
    0, 1, 100, 100, 0,     // mgid blnd opac pant cgrp
    0, 0, 0, 0,            // four locks
    0, 0, 0,               // ivlm uslm mvlm
    0, 15, 100, 0,         // psel pval pscl itex
    0, 1, 100, 50,         // esel frwd frin cbth
    0, 60, 45,             // bhsh bhlp bhag
};

// Gives each hook slot set here a callable function, so callers need no null test. The own_ copies
// start equal to the active hooks, because the active ones can be replaced while a float is
// attached and are restored from the copies. The type's panel bit is added to the created bits: a
// symmetric ruler starts with 0x30 | 0x400 = 0x430.
void set_defaults(Layer* l, u32 id, u32 type, u8 depth)
{
    l->id = id;
    l->type = type;
    l->depth = depth;
    for (i32 i = 0; i < LAYER_ATTR_COUNT; i++) l->attrs[i] = kDefaultAttrs[i];
    l->visible = 1;
    l->texture_scale = 100;
    l->texture_scale_built = 100;
    l->tile_source = l->own_tile_source = layer_tile_source_none;
    l->mask_state_hook = l->own_mask_state_hook = mask_state_none;
    l->mask_value_hook = l->own_mask_value_hook = mask_value_none;
    l->move_begin = l->move_apply = layer_move_hook_none;
    l->flags = LAYER_FLAG_CREATED;
    switch (type) {
    case LAYER_TYPE_NGRD: l->flags |= LAYER_FLAG_NGRD; break;
    case LAYER_TYPE_PERS: l->flags |= LAYER_FLAG_PERS; break;
    case LAYER_TYPE_GRID: l->flags |= LAYER_FLAG_GRID; break;
    case LAYER_TYPE_SYMM: l->flags |= LAYER_FLAG_SYMM; break;
    }
}

// Copies the format's function pointers and pool tables into the layer. They must change together
// with pixel_format, since a mix of two formats would run tile operations on pixels of the wrong
// layout.
void take_format_ops(Layer* l, const PixelFormat* pf)
{
    l->pixel_format = pf;
    l->fill_tile = pf->fill_tile;
    l->copy_tile = pf->copy_tile;
    l->copy_rect = pf->copy_rect;
    l->mask_paint = pf->maskpaint_color;
    l->convert_from_color = pf->from_color16x4;
    l->convert_to_color = pf->widen_to_color16x4;
    l->composite_over = pf->composite_over;
    l->lerp_rect = pf->lerp_rect;
    l->apply_mask = pf->apply_mask;
    l->apply_inverse_mask = pf->apply_inverse_mask;
    l->pools_primary = tilepool_primary_for_format(pf->format_id);
    l->pools_zeroed = tilepool_zeroed_for_format(pf->format_id);
}

// Type data of vector, text and ruler layers; 0 or -1.
int create_type_data(Canvas* canvas, Layer* l, const LayerCreateParams* p)
{
    if (is_vector(l)) {
        const LayerVectorServices* vs = layer_vector_services;
        // A missing service table is not an error: the layer is created without type data, and 0
        // is returned here as for text and rulers below.
        if (!vs) return 0;
        TileGrid* g = l->levels[0];
        l->vector_tile_index = vs->fragment_grid_alloc(g->width, g->height);
        if (!l->vector_tile_index) return -1;
        for (void*& b : l->vector_buffers) {
            b = mem_alloc_moderated_zero(LAYER_VECTOR_BUFFER_SIZE);
            // Nothing is released on failure here; layer_create destroys the layer, which frees
            // whatever was already stored in it.
            if (!b) return -1;
        }
        if (vs->segment_index_create(l) < 0) return -1;
        l->vector_draw = l->type == LAYER_TYPE_LIWK ? vs->linework_draw : vs->shape_draw;
    } else if (l->type == LAYER_TYPE_TEXT) {
        const LayerTextServices* ts = layer_text_services;
        if (!ts) return 0;
        l->text = ts->text_create(p->option, p->option2, nullptr, canvas, l);
        if (!l->text) return -1;
        if (l->depth == LAYER_DEPTH_GREY) ts->text_set_grey(l->text, true);
    } else if (is_ruler(l->type)) {
        const LayerRulerServices* rs = layer_ruler_services;
        if (!rs) return 0;
        l->ruler = static_cast<RulerRecord*>(mem_alloc_moderated_zero(rs->record_size));
        if (!l->ruler) return -1;
        // For the two perspective types the option carries the number of vanishing points; the
        // other rulers ignore it.
        u32 variant = (u32)p->option;
        switch (l->type) {
        case LAYER_TYPE_NGRD: rs->paper_grid_init(canvas, l->ruler, l->id); break;
        case LAYER_TYPE_PERS: rs->perspective_ruler_init(canvas, l->ruler, l->id, variant); break;
        case LAYER_TYPE_GRID: rs->perspective_grid_init(canvas, l->ruler, l->id, variant); break;
        default: rs->symmetric_ruler_init(canvas, l->ruler, l->id); break;
        }
    }
    return 0;
}

void install_move_hooks(Layer* l)
{
    LayerMoveHook begin = nullptr, apply = nullptr;
    if (is_vector(l) && layer_vector_services) {
        begin = layer_vector_services->move_begin;
        apply = layer_vector_services->move_apply;
    } else if (l->type == LAYER_TYPE_TEXT && layer_text_services) {
        begin = layer_text_services->move_begin;
        // The range starts at the perspective ruler, so a paper grid keeps the do-nothing move
        // hooks.
        apply = layer_text_services->move_apply;
    } else if (l->type >= LAYER_TYPE_PERS && l->type <= LAYER_TYPE_SYMM && layer_ruler_services) {
        begin = layer_ruler_services->move_begin;
        apply = layer_ruler_services->move_apply;
    }
    // The hooks are installed as a pair or not at all, so a layer never begins a move with one
    // service's hook and applies it with the default.
    if (begin && apply) {
        l->move_begin = begin;
        l->move_apply = apply;
    }
}

int create_worker_scratch(Layer* l)
{
    u32 n = job_worker_count();
    if (n < 1) n = 1;
    l->worker_scratch = static_cast<LayerWorkerScratch**>(mem_alloc_moderated_zero(n * sizeof(void*)));
    if (!l->worker_scratch) return -1;
    // Set before the loop so that layer_free walks the whole array if an allocation below fails;
    // the entries not reached are null from the zeroed allocation.
    l->worker_count = n;
    for (u32 i = 0; i < n; i++) {
        l->worker_scratch[i] = static_cast<LayerWorkerScratch*>(mem_alloc_moderated_zero(sizeof(LayerWorkerScratch)));
        if (!l->worker_scratch[i]) return -1;
    }
    return 0;
}

// Passes the size of the current level-0 grid, which must be the one the index was allocated for.
// Callers therefore run this before they replace or destroy the layer's levels.
void free_vector_index(Layer* l)
{
    if (!l->vector_tile_index) return;
    TileGrid* g = l->levels[0];
    layer_vector_services->fragment_grid_free(l, g ? g->width : 0, g ? g->height : 0);
    l->vector_tile_index = nullptr;
}

} // namespace

u8 layer_depth_for_type(u32 type, u32 color_mode, u64 option)
{
    switch (type) {
    case LAYER_TYPE_MASK:
    case LAYER_TYPE_LMSK:
        return LAYER_DEPTH_MONO;
    case LAYER_TYPE_INTERNAL: {
        // Only the low byte of the option counts: 1 gives grey, 2 mono, and anything else, 0
        // included, colour.
        u8 choice = (u8)option;
        return choice == 1 ? LAYER_DEPTH_GREY : choice == 2 ? LAYER_DEPTH_MONO : LAYER_DEPTH_COLOR;
    }
    default:
        if (type >= LAYER_TYPE_FOLD && type <= LAYER_TYPE_TEXT)
            return color_mode == 1 ? LAYER_DEPTH_GREY : LAYER_DEPTH_COLOR;
        return LAYER_DEPTH_NONE;
    }
}

// Switches the operations, not the stored tiles: existing pixels are not converted here. Masks and
// rulers are left untouched, and the blend kernel goes back to normal, so a caller that wants
// another blend mode has to select it again afterwards.
void layer_set_pixel_depth(Layer* layer, u8 depth)
{
    u32 t = layer->type;
    if (!((t >= LAYER_TYPE_FOLD && t <= LAYER_TYPE_TEXT) || t == LAYER_TYPE_INTERNAL)) return;
    const PixelFormat* pf = pixel_format_for(t, depth);
    layer->depth = depth;
    take_format_ops(layer, pf);
    layer->blend_bank_over = pf->blend_over;
    // One-channel layers have one bank for both uses.
    layer->blend_bank_atop = pf->format_id == PF_FORMAT_MONO16 ? pf->blend_over : pf->blend_atop;
    layer->blend_kernel = layer->blend_bank_over[BLEND_NORMAL];
    layer->pools_effect = nullptr;
}

Layer* layer_create(Canvas* canvas, const LayerCreateParams* params, u32 flags)
{
    u32 type = params->type;
    u8 depth = layer_depth_for_type(type, canvas ? canvas->format.color_mode : 0, params->option);

    u32 id = params->id;
    // With LAYER_CREATE_KEEP_ID the id is used as given, even above the limit, as the reserved id
    // of the internal layer is, and the canvas counter is not advanced at the end.
    if (!(flags & LAYER_CREATE_KEEP_ID)) {
        if (id == 0) id = canvas ? canvas->next_layer_id : 0;
        if (id >= LAYER_ID_LIMIT) {
            err_app(ERRCAT_INCOHERENT, L"Layer ID is exhausted.");
            return nullptr;
        }
    }

    // The zeroed memory matters: layer_free may be called after any later stage and tells by null
    // pointers which parts were never made.
    Layer* l = static_cast<Layer*>(mem_alloc_moderated_zero(sizeof(Layer)));
    if (!l) return nullptr;
    set_defaults(l, id, type, depth);

    if (type < LAYER_TYPE_MASK || type > LAYER_TYPE_INTERNAL) {
        layer_free(l);
        err_app(ERRCAT_INVALID_DATA, L"Unknown layer type.");
        return nullptr;
    }

    if (type >= LAYER_TYPE_FOLD && type <= LAYER_TYPE_SYMM) {
        l->panel_block = mem_alloc_moderated_zero(LAYER_PANEL_BLOCK_SIZE);
        if (!l->panel_block) return layer_free(l), nullptr;
        // The flag is set only once the block exists; layer_free releases the block only when it
        // finds this flag.
        l->flags |= LAYER_FLAG_PANEL_OWNED;
    }

    if (flags & LAYER_CREATE_DEFAULT_NAME) {
        const wchar_t* base = layer_default_name(type);
        if (layer_set_name(l, base, layer_next_name_number(canvas, base)) < 0) return layer_free(l), nullptr;
    }

    // The caller's rectangle wins over the canvas's. With neither, a type that needs grids fails
    // below, while a ruler can still be made.
    const Rect* rect = params->has_rect ? &params->rect : canvas ? &canvas->rect : nullptr;

    if (type == LAYER_TYPE_MASK || type == LAYER_TYPE_LMSK) {
        take_format_ops(l, pixel_format_for(type, LAYER_DEPTH_MONO));
        // The mask hooks and the selection outline come with the render set-up.
        if (type == LAYER_TYPE_LMSK) {
            // The low byte is stored whole as the attribute, but only bit 0 inverts. An inverted
            // mask stores complements, so tiles outside its grid must read as full value, 0x4000,
            // instead of 0.
            u8 options = (u8)params->option;
            l->attrs[LAYER_ATTR_IVLM] = options;
            l->attrs[LAYER_ATTR_USLM] = 0;
            l->attrs[LAYER_ATTR_MVLM] = 0;
            if (options & 1) {
                l->inverted = 1;
                l->outside_value = 0x4000;
            }
        }
    } else if (has_grids(type)) {
        layer_set_pixel_depth(l, depth);
    }
    if (has_grids(type) && (!rect || tilegrid_set_create(l->levels, depth, type, rect, nullptr, flags) < 0))
        return layer_free(l), nullptr;

    // A layer made without a canvas ends here, with no type data, service move hooks or worker
    // scratch.
    if (!canvas) return l;

    // From here the layer may be on a canvas work list, so later failures use layer_destroy, which
    // takes it off the lists, instead of layer_free.
    layer_queue_thumbnail_by_type(canvas, l);
    if (type == LAYER_TYPE_FOLD) l->open = 1;
    if (create_type_data(canvas, l, params) < 0) {
        layer_destroy(canvas, &l);
        return nullptr;
    }
    install_move_hooks(l);
    if (type >= LAYER_TYPE_MASK && type <= LAYER_TYPE_TEXT && create_worker_scratch(l) < 0) {
        layer_destroy(canvas, &l);
        return nullptr;
    }
    // The counter only moves forward. If it stands at 10, creating id 7 leaves it there and id 12
    // makes it 13. The limit check above keeps id + 1 from wrapping.
    if (!(flags & LAYER_CREATE_KEEP_ID) && canvas->next_layer_id < id + 1) canvas->next_layer_id = id + 1;
    return l;
}

void layer_free(Layer* layer)
{
    if (!layer) return;
    if (layer->worker_scratch) {
        for (u32 i = 0; i < layer->worker_count; i++) mem_free_opt(layer->worker_scratch[i]);
        mem_free(layer->worker_scratch);
    }
    // Runs while levels[0] still exists, because freeing the tile index needs the grid's size.
    if (is_vector(layer) && layer_vector_services) {
        free_vector_index(layer);
        layer_vector_services->vector_layer_free(layer);
    }
    for (void* b : layer->vector_buffers) mem_free_opt(b);
    if (layer->text) layer_text_services->text_destroy(&layer->text);
    if (layer->ruler) {
        // The service frees what the record owns; the record itself was allocated in this file and
        // is freed separately.
        layer_ruler_services->ruler_free(layer->ruler);
        mem_free(layer->ruler);
    }
    tilegrid_set_destroy(layer->levels);
    tilegrid_set_destroy(layer->new_levels);
    tilegrid_set_destroy(layer->saved_levels);
    // A layer freed between a move and its integration still holds these.
    tilegrid_set_destroy(layer->premove_levels);
    mem_free_opt(layer->move_record);
    mem_free_opt(layer->name_base);
    mem_free_opt(layer->paper_name);
    mem_free_opt(layer->thumbnail);
    if (layer->flags & LAYER_FLAG_PANEL_OWNED) {
        mem_free_opt(layer->panel_block);
        layer->flags &= ~LAYER_FLAG_PANEL_OWNED;
    }
    mem_free(layer);
}

void layer_destroy(Canvas* canvas, Layer** var)
{
    Layer* l = *var;
    if (!l) return;
    *var = nullptr;
    // The pointers are gathered before anything is freed, since the mask's float can be reached
    // only through the mask. Floats come before the layers they belong to.
    Layer* parts[4] = {l->float_layer, l->layer_mask ? l->layer_mask->float_layer : nullptr, l->layer_mask, l};
    for (Layer* p : parts) {
        if (!p) continue;
        // The list links are embedded in the record, so freeing it while still listed would leave
        // its neighbours pointing at released memory.
        layer_worklists_leave(canvas, p);
        layer_free(p);
    }
}

int layer_fit_grid(Canvas* canvas, Layer* layer, const Rect* rect)
{
    Rect want;
    rect_union(&want, &canvas->rect, rect);
    u32 t = layer->type;
    if (t == LAYER_TYPE_MASK || t == LAYER_TYPE_LMSK || t == LAYER_TYPE_NORM || t == LAYER_TYPE_TEXT ||
        t == LAYER_TYPE_INTERNAL) {
        Rect content;
        // Content outside the canvas is kept within the grid for these types. The others are
        // fitted to the canvas and the given rectangle alone.
        if (tilegrid_bounds(layer->levels[0], &content)) rect_union(&want, &want, &content);
    }
    return layer_resize_grid(canvas, layer, &want);
}

int layer_resize_grid(Canvas* canvas, Layer* layer, const Rect* rect)
{
    if (!has_grids(layer->type) || !layer->levels[0]) return 0;
    // Outward to whole tiles; arithmetic shifts round toward minus infinity.
    Rect tiles = {rect->left >> 5, rect->top >> 5, (i32)(((i64)rect->right + 31) >> 5),
                  (i32)(((i64)rect->bottom + 31) >> 5)};
    TileGrid* g = layer->levels[0];
    if (tiles.left == g->left && tiles.top == g->top && tiles.right == g->right && tiles.bottom == g->bottom)
        return 0;
    // Back to pixels: a rectangle from -5 to 100 spans tile columns -1 to 4, so it becomes -32 to
    // 128. The limit is tested on this rounded size, so a rectangle that fits the work area can
    // still be refused.
    Rect aligned = {tiles.left * 32, tiles.top * 32, tiles.right * 32, tiles.bottom * 32};
    const Rect& w = canvas->work_area;
    if (aligned.left < w.left || aligned.top < w.top || aligned.right > w.right || aligned.bottom > w.bottom) {
        err_app(ERRCAT_INVALID_DATA, L"Layer size is larger than limit.");
        return -1;
    }
    // Vector layers render their tiles again from the shapes: only the
    // scaled images move over.
    u32 move = is_vector(layer) ? TILEGRID_MOVE_SCALED : TILEGRID_MOVE_TILES | TILEGRID_MOVE_SCALED;
    // Built beside the current levels, which stay in use if this fails.
    if (tilegrid_set_create(layer->new_levels, layer->depth, layer->type, &aligned, layer->levels, move) < 0)
        return -1;
    if (is_vector(layer) && layer->vector_tile_index) {
        TileGrid* ng = layer->new_levels[0];
        void* index = layer_vector_services->fragment_grid_alloc(ng->width, ng->height);
        if (!index) {
            tilegrid_set_destroy(layer->new_levels);
            return -1;
        }
        // The new index already exists, so a failed allocation leaves the old one in place. The
        // old one is freed before the swap below, while levels[0] still has its size.
        free_vector_index(layer);
        layer->vector_tile_index = index;
    }
    tilegrid_set_replace(layer->levels, layer->new_levels);
    return 0;
}

int layer_queue_thumbnail_by_type(Canvas* canvas, Layer* layer)
{
    u32 t = layer->type;
    // Layer masks and types 4 to 8 get thumbnails; selections, folders, rulers and the internal
    // raster are skipped.
    if (t == LAYER_TYPE_LMSK || (t >= LAYER_TYPE_NORM && t <= LAYER_TYPE_TEXT)) layer_queue_thumbnail(canvas, layer);
    return 0;
}
