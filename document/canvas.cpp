// Canvas records: creation with the levels, the internal, selection and
// first layers, destruction, the background modes, resolution factors, a new
// format (resize), colour mode and effect colour mode, the preparation of a
// loaded canvas, and the light preview canvas.
#include "document/canvas.h"

#include <utility>
#include <vector>

#include <cwchar>
#include <initializer_list>

#include "document/canvascells.h"
#include "document/canvaslevels.h"
#include "document/canvasupdate.h"
#include "document/cms.h"
#include "document/layername.h"
#include "document/layertree.h"
#include "document/tileconvert.h"
#include "foundation/blob.h"
#include "foundation/job.h"
#include "foundation/sarray.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "raster/vraster.h"

// The links of both lists sit inside the canvas records, so listing a canvas allocates nothing and
// cannot fail, and a canvas can be in each list at most once.
CanvasListHead canvas_list;
CanvasListHead canvas_history_list;
u32 canvas_id_counter;

namespace {

void listed_append(CanvasListHead* list, Canvas* c)
{
    c->prev = list->last;
    c->next = nullptr;
    if (list->last) list->last->next = c; else list->first = c;
    list->last = c;
}

// A null neighbour means the canvas is at that end, so the list head is moved instead. For a
// canvas that is not in the list this would empty the head, which is why canvas_destroy tests the
// listed flag first.
void listed_unlink(CanvasListHead* list, Canvas* c)
{
    if (c->prev) c->prev->next = c->next; else list->first = c->next;
    if (c->next) c->next->prev = c->prev; else list->last = c->prev;
    c->next = c->prev = nullptr;
}

void history_push_front(Canvas* c)
{
    CanvasListHead* list = &canvas_history_list;
    c->history_prev = nullptr;
    c->history_next = list->first;
    if (list->first) list->first->history_prev = c; else list->last = c;
    list->first = c;
}

void history_unlink(Canvas* c)
{
    CanvasListHead* list = &canvas_history_list;
    if (c->history_prev) c->history_prev->history_next = c->history_next; else list->first = c->history_next;
    if (c->history_next) c->history_next->history_prev = c->history_prev; else list->last = c->history_prev;
    c->history_next = c->history_prev = nullptr;
}

// Folder (drive and directory) and file name of a path.
void split_path(Canvas* c, const wchar_t* path)
{
    // The length is capped at CANVAS_PATH_MAX - 1, so cut is at most 259 and the terminator
    // written at folder[cut] stays inside the array.
    size_t n = wcsnlen(path, CANVAS_PATH_MAX - 1);
    size_t cut = n;
    while (cut > 0 && path[cut - 1] != L'\\' && path[cut - 1] != L'/' && path[cut - 1] != L':') cut--;
    // The separator stays with the folder: "C:\art\a.png" gives cut 7, folder "C:\art\" and name
    // "a.png". A path without a separator gives cut 0 and an empty folder.
    wsb_copy(c->file_name, CANVAS_PATH_MAX, path + cut);
    c->folder[0] = 0;
    if (cut > 0) {
        wmemcpy(c->folder, path, cut);
        c->folder[cut] = 0;
    }
}

Layer* make_layer(Canvas* c, u32 type, u32 id, u64 option, u32 flags)
{
    LayerCreateParams p = {};
    p.type = type;
    p.id = id;
    p.option = option;
    return layer_create(c, &p, flags);
}

// A 16-bit channel from a background colour byte, truncated.
u64 widen(u32 byte) { return (u64)(byte & 0xff) * 0x4000 / 255; }

} // namespace

// Resolution is pixels per centimetre in 16.16 fixed point. 300 pixels per inch gives 0.24 points
// per pixel and about 4.17 pixels per point. A resolution of 0 gives 0 for all three factors
// instead of dividing by zero.
void canvas_update_resolution_factors(Canvas* canvas)
{
    double ppi = canvas->format.resolution / 65536.0 * 2.54;
    canvas->pixels_per_inch = ppi;
    canvas->points_per_pixel = ppi > 0 ? 72.0 / ppi : 0;
    canvas->pixels_per_point = ppi / 72.0;
}

void canvas_set_background(Canvas* canvas, u8 mode)
{
    u64 opaque = 0;
    bool is_opaque = false;
    // Modes 17 and 33 also have low bits set (both give 1 under the mask 7), so they must be
    // tested before the general opaque case, which would turn them into mode 1.
    if (mode == 17) {
        opaque = 0;
        is_opaque = true;
    } else if (mode == 33) {
        // The low byte is blue and goes to the low 16 bits, then green, then red. A byte of 255
        // widens to 0x4000, the full value, and 128 widens to 8224.
        u32 bgr = canvas->background_color;
        opaque = widen(bgr) | widen(bgr >> 8) << 16 | widen(bgr >> 16) << 32;
        is_opaque = true;
    } else if (mode & 7) {
        // Any other mode with one of its low three bits set becomes 1, full in all three channels:
        // 5 is stored as 1.
        mode = 1;
        opaque = 0x4000ull | 0x4000ull << 16 | 0x4000ull << 32;
        is_opaque = true;
    } else if (mode != 16 && mode != 32 && mode != 48 && mode != 64) {
        // Modes 16, 32, 48 and 64 are kept as they are but count as transparent; other values
        // without low bits, such as 8, fall back to 0.
        mode = 0;
    }
    // The normalised mode is stored first because the tile fill is handed nothing but the canvas.
    // At that point background_pixel still holds its previous value.
    canvas->format.background_mode = mode;
    canvas_fill_background_tiles(canvas);
    if (!is_opaque) {
        canvas->background_pixel = 0;
        return;
    }
    u64 color = opaque | 0x4000ull << 48; // B, G, R, A from the low bits
    // A grey pixel takes 32 bits, so it fills only the low half of background_pixel. The choice
    // follows format.color_mode, which must therefore be up to date before this function is
    // called.
    if (canvas->format.color_mode == 1) {
        u32 grey = 0;
        pf_dual16x2.from_color16x4(&grey, &color, 1);
        canvas->background_pixel = grey;
    } else {
        canvas->background_pixel = color;
    }
}


namespace {

// A size above the limit is reported; one not above 0 is refused silently.
bool size_allowed(i32 width, i32 height)
{
    if (width <= 0 || height <= 0) return false;
    if (width > CANVAS_SIZE_MAX || height > CANVAS_SIZE_MAX) {
        err_app(ERRCAT_INVALID_DATA, L"Canvas size is larger than limit.");
        return false;
    }
    return true;
}

// The result is between 1 and 64: a job system that reports no workers still gets one record, so
// worker_progress is never an empty array.
u32 worker_total()
{
    u32 n = job_worker_count();
    return n ? (n > 64 ? 64 : n) : 1;
}

int worker_progress_create(Canvas* c)
{
    c->worker_count = worker_total();
    c->worker_progress = static_cast<WorkerProgress*>(
        mem_alloc_moderated_zero(sizeof(WorkerProgress) * c->worker_count));
    if (!c->worker_progress) return -1;
    for (u32 w = 0; w < c->worker_count; w++) {
        WorkerProgress& p = c->worker_progress[w];
        // The rectangle starts inside out, left and top at the largest value and right and bottom
        // at the smallest, so that taking minima and maxima with a first area yields exactly that
        // area.
        p.touched = {0x7FFFFFFF, 0x7FFFFFFF, (i32)0x80000000, (i32)0x80000000};
        // Each worker starts on a row of its own: worker 0 on row 0, worker 3 on row 3.
        p.row = (i32)w;
    }
    return 0;
}

// Without ruler services there is nothing to make and the pointers stay null, which counts as
// success. After a failed allocation the records already made stay in the arrays, and
// canvas_destroy frees them through rulers_free.
int rulers_create(Canvas* c)
{
    const LayerRulerServices* rs = layer_ruler_services;
    if (!rs || !rs->record_size) return 0;
    for (RulerRecord*& r : c->canvas_rulers)
        if (!(r = static_cast<RulerRecord*>(mem_alloc_moderated_zero(rs->record_size)))) return -1;
    for (RulerRecord*& r : c->guide_rulers)
        if (!(r = static_cast<RulerRecord*>(mem_alloc_moderated_zero(rs->record_size)))) return -1;
    return 0;
}

void rulers_free(Canvas* c)
{
    auto drop = [](RulerRecord*& r) {
        if (!r) return;
        // The service gets the record before its memory is freed, as it can only release what the
        // record holds while the record still exists.
        if (layer_ruler_services && layer_ruler_services->ruler_free) layer_ruler_services->ruler_free(r);
        mem_free(r);
        r = nullptr;
    };
    for (RulerRecord*& r : c->canvas_rulers) drop(r);
    for (RulerRecord*& r : c->guide_rulers) drop(r);
}

// Levels, fill units and cell grids of a new size, built in a scratch record
// so that a failure leaves the canvas as it was.
Canvas* build_levels(Canvas* c, i32 width, i32 height)
{
    auto* s = static_cast<Canvas*>(mem_alloc_moderated_zero(sizeof(Canvas)));
    if (!s) return nullptr;
    // The builders below are handed only the scratch record, so the format with the new size and
    // the background colour have to be in it before they run.
    s->format = c->format;
    s->format.width = width;
    s->format.height = height;
    s->background_color = c->background_color;
    // The result is carried from step to step: once one fails, the later ones are skipped and the
    // branch below releases whatever was made. The record was allocated zeroed, so parts never
    // reached are still null or 0.
    int r = canvas_levels_create(s, width, height);
    if (r == 0 && canvas_hooks.fill_units_create) r = canvas_hooks.fill_units_create(s, canvas_memory_stream_get());
    if (r == 0) r = canvas_cells_create(s, canvas_memory_stream_get());
    if (r != 0) {
        if (canvas_hooks.fill_units_free) canvas_hooks.fill_units_free(s);
        canvas_cells_destroy(s);
        canvas_levels_free(s);
        mem_free(s);
        return nullptr;
    }
    return s;
}

// Exchanges everything that depends on the size between two records.
void swap_levels(Canvas* a, Canvas* b)
{
    using std::swap;
    // Every field that the level, fill unit and cell builders set has to be exchanged here. A
    // pointer left out would keep the canvas on its old memory, while the new memory went away
    // with the scratch record.
    swap(a->display_images, b->display_images);
    swap(a->levels, b->levels);
    swap(a->level0_flags, b->level0_flags);
    swap(a->level0_records, b->level0_records);
    swap(a->level0_blocks, b->level0_blocks);
    swap(a->tile_bytes, b->tile_bytes);
    swap(a->tile_words, b->tile_words);
    swap(a->rect, b->rect);
    swap(a->work_area, b->work_area);
    swap(a->width, b->width);
    swap(a->height, b->height);
    swap(a->tiles_x, b->tiles_x);
    swap(a->tiles_y, b->tiles_y);
    swap(a->display_height, b->display_height);
    swap(a->display_fill, b->display_fill);
    swap(a->thumb_scale_x, b->thumb_scale_x);
    swap(a->thumb_scale_y, b->thumb_scale_y);
    swap(a->thumb_level, b->thumb_level);
    swap(a->thumb_width, b->thumb_width);
    swap(a->thumb_height, b->thumb_height);
    swap(a->cells, b->cells);
    swap(a->fill_units, b->fill_units);
    // The need for shared scratch memory changes with the size, and the canvas is the record
    // registered for it, so the new figure must move into the canvas.
    swap(a->scratch_stream_size, b->scratch_stream_size);
}

// Called after the exchange, so the record holds the canvas's previous levels, cells and fill
// units, and this is where they are freed.
void free_built(Canvas* s)
{
    if (canvas_hooks.fill_units_free) canvas_hooks.fill_units_free(s);
    canvas_cells_destroy(s);
    canvas_levels_free(s);
    mem_free(s);
}

// The new levels into the canvas (under the render lock), the old ones out.
void take_levels(Canvas* c, Canvas* built, const CanvasFormat* format)
{
    // The lock is held from the exchange until the views have taken the new levels, so that a
    // renderer using the same lock never sees new levels with the old size or resolution.
    if (canvas_hooks.render_lock) canvas_hooks.render_lock();
    swap_levels(c, built);
    // A failed reset keeps the old clip with the grid made for it.
    if (c->rasteriser) vraster_reset(c->rasteriser, &c->rect);
    // Only the size, the resolution and the units are taken over. The colour mode and background
    // mode in the given format are ignored; the canvas keeps its own.
    c->format.width = format->width;
    c->format.height = format->height;
    c->format.resolution = format->resolution;
    c->format.size_unit = format->size_unit;
    c->format.resolution_unit = format->resolution_unit;
    canvas_update_resolution_factors(c);
    if (canvas_hooks.choose_history_thumbnail_level) canvas_hooks.choose_history_thumbnail_level(c);
    // The new levels need their background tiles filled. The stored mode is already normalised and
    // passes through unchanged, so this call only refills and recomputes.
    canvas_set_background(c, c->format.background_mode);
    // Thumbnail scale and size came with the new levels, so the thumbnails of each layer, its
    // float, its mask and the mask's float are queued again; missing parts are null and skipped.
    for (Layer* l = c->layers.first; l; l = l->next)
        for (Layer* part : {l, l->float_layer, l->layer_mask, l->layer_mask ? l->layer_mask->float_layer : nullptr})
            if (part) layer_queue_thumbnail(c, part);
    canvas_mark_dirty(c, CANVAS_UPDATE_THUMBNAILS);
    // These rectangles were computed for the old levels and mean nothing in the new ones.
    for (u32 level = 0; level < CANVAS_LEVELS; level++) c->level_rect_valid[level] = 0;
    canvas_restart_compositing(c);
    if (canvas_hooks.views_take_levels) canvas_hooks.views_take_levels(c);
    if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
    // Freed only after the lock is released; by then the canvas points at none of the old memory.
    free_built(built);
}

// Marks the whole canvas as changed for the history thumbnail and flags all of level 0 before the
// smaller levels are updated from it. It relies on rect already having the current size.
void mark_all_changed(Canvas* c)
{
    c->changed_rect = c->rect;
    c->changed_valid = 1;
    canvas_mark_level_tiles(c, &c->rect, 0, LEVEL_TILE_CHANGED);
    canvas_update_mip_levels(c, &c->rect);
}

} // namespace

// Builds the canvas in dependency order. Once the record is allocated, each failure goes through
// canvas_destroy, which copes with a half-built canvas because the record starts zeroed and is not
// yet listed.
Canvas* canvas_create(const CanvasCreateParams* params, u32 flags)
{
    if (canvas_id_counter >= LAYER_ID_LIMIT) {
        err_app(ERRCAT_INCOHERENT, L"Canvas ID is exhausted.");
        return nullptr;
    }
    const CanvasFormat& f = params->format;
    if (!size_allowed(f.width, f.height)) return nullptr;

    auto* c = static_cast<Canvas*>(mem_alloc_moderated_zero(sizeof(Canvas)));
    if (!c) return nullptr;
    // The counter itself moves on only at the end, so a failed creation uses up no id. The first
    // canvas gets id 1.
    c->id = canvas_id_counter + 1;
    c->format = f;
    c->background_color = params->background_color;
    c->create_flags = flags;
    c->temporary = (flags & CANVAS_CREATE_TEMPORARY) ? 1 : 0;
    c->pixel_format = f.color_mode == 1 ? &pf_dual16x2 : &pf_color16x4;
    canvas_update_resolution_factors(c);
    if (canvas_create_working_profile(c) != 0) return canvas_destroy(&c), nullptr;
    // Layer ids start at 1: id 0 is never found in the id table.
    c->next_layer_id = 1;

    bool ok = canvas_levels_create(c, f.width, f.height) == 0;
    if (ok && canvas_hooks.fill_units_create) ok = canvas_hooks.fill_units_create(c, canvas_memory_stream_get()) == 0;
    if (ok) ok = canvas_cells_create(c, canvas_memory_stream_get()) == 0;
    canvas_scratch_register(c);
    if (!ok) return canvas_destroy(&c), nullptr;
    split_path(c, params->path);
    // The id tables must exist before the first layer is registered. canvas_destroy also takes a
    // null id_table to mean that no layer was made yet.
    c->layers.id_table = static_cast<Layer**>(mem_alloc_moderated_zero(LAYER_ID_BUCKETS * sizeof(Layer*)));
    c->layer_table2 = static_cast<Layer**>(mem_alloc_moderated_zero(LAYER_ID_BUCKETS * sizeof(Layer*)));
    if (!c->layers.id_table || !c->layer_table2) return canvas_destroy(&c), nullptr;
    // Cells of one tile: the pixel operations walk shapes tile by tile.
    if (!(c->rasteriser = vraster_create(&c->rect, 5, true))) return canvas_destroy(&c), nullptr;
    for (SparseArray*& a : c->arrays)
        if (!(a = sarray_create())) return canvas_destroy(&c), nullptr;
    if (worker_progress_create(c) != 0 || rulers_create(c) != 0) return canvas_destroy(&c), nullptr;

    Layer* internal = make_layer(c, LAYER_TYPE_INTERNAL, LAYER_ID_INTERNAL, LAYER_DEPTH_MONO, LAYER_CREATE_KEEP_ID);
    if (!internal) return canvas_destroy(&c), nullptr;
    canvas_set_internal_layer(c, internal);

    if (flags & CANVAS_CREATE_SELECTION) {
        Layer* sel = make_layer(c, LAYER_TYPE_MASK, 1, 0, LAYER_CREATE_DEFAULT_NAME);
        if (!sel) return canvas_destroy(&c), nullptr;
        canvas_set_selection_layer(c, sel);
    }
    if (flags & CANVAS_CREATE_LAYER) {
        Layer* first = make_layer(c, LAYER_TYPE_NORM, 0, 0, LAYER_CREATE_DEFAULT_NAME);
        if (!first) return canvas_destroy(&c), nullptr;
        canvas_layer_insert(c, nullptr, first);
        if (canvas_hooks.rebuild_composition) canvas_hooks.rebuild_composition(c);
        canvas_set_current_layer(c, first);
    }
    mark_all_changed(c);

    // Listing waits until nothing can fail any more, so code walking the lists never meets a
    // half-built canvas. A temporary canvas enters canvas_list but not the history list.
    if (!(flags & CANVAS_CREATE_UNLISTED)) {
        listed_append(&canvas_list, c);
        if (!c->temporary) history_push_front(c);
        c->listed = 1;
    }
    canvas_id_counter = c->id;
    // The mode from the parameters was copied unchecked into the format; this call normalises it
    // and sets the matching background pixel.
    canvas_set_background(c, f.background_mode);
    return c;
}

void canvas_destroy(Canvas** var)
{
    Canvas* c = *var;
    if (!c) return;
    *var = nullptr;
    // Tile data the history handed back, its list of such canvases and a
    // history still attached would all point at the freed record.
    if (canvas_hooks.history_let_go) canvas_hooks.history_let_go(c);
    if (c->copy_buffer && canvas_hooks.free_copy_buffer) canvas_hooks.free_copy_buffer(c);
    // Only a listed canvas is taken off the lists. One whose creation failed, or made with
    // CANVAS_CREATE_UNLISTED, was never linked there, and unlinking it would damage the list
    // heads.
    if (c->listed) {
        listed_unlink(&canvas_list, c);
        if (!c->temporary) history_unlink(c);
        if (c->update_flags) canvas_update_unlink(c);
        c->listed = 0;
    }
    canvas_scratch_unregister(c);
    blob_release(&c->profile);
    vraster_destroy(&c->rasteriser);
    if (canvas_hooks.fill_units_free) canvas_hooks.fill_units_free(c);
    canvas_cells_destroy(c);
    canvas_levels_free(c);
    mem_free_clear((void**)&c->worker_progress);
    mem_free_clear(&c->panel_state);
    mem_free_clear(&c->linework_queue);
    memstream_destroy(&c->move_records);
    mem_free_clear((void**)&c->move_state);
    rulers_free(c);
    if (c->overlay_layer) layer_destroy(c, &c->overlay_layer);
    // Layers are destroyed while the id table is still allocated, because they are registered in
    // it. The internal and selection layers are not in the layer list, so canvas_destroy_layers is
    // not relied on for them: they are detached and destroyed first.
    if (c->layers.id_table) {
        Layer* internal = canvas_set_internal_layer(c, nullptr);
        layer_destroy(c, &internal);
        Layer* sel = canvas_set_selection_layer(c, nullptr);
        layer_destroy(c, &sel);
        canvas_destroy_layers(c);
    }
    mem_free_opt(c->layers.id_table);
    mem_free_opt(c->layer_table2);
    for (SparseArray*& a : c->arrays) sarray_destroy(&a);
    sarray_destroy(&c->erase_targets);
    sarray_destroy(&c->detect_targets);
    canvas_free_color_lut(c);
    mem_free(c);
    idle_request_memory();
    idle_request_pool_maintenance();
}

namespace {

// These tests compare ranges, so they depend on the order of the LAYER_TYPE values: a new type
// placed between the limits is included at once. Of the two, takes_color_mode reaches further
// down, to types that change depth without having pixels converted.
bool converts_pixels(const Layer* l) { return l && l->type >= LAYER_TYPE_NORM && l->type <= LAYER_TYPE_TEXT; }
bool takes_color_mode(const Layer* l) { return l && l->type >= LAYER_TYPE_FOLD && l->type <= LAYER_TYPE_TEXT; }
bool is_vector_layer(const Layer* l) { return l->type == LAYER_TYPE_LIWK || l->type == LAYER_TYPE_SHAP; }

// Every layer of the list with its float.
template <class F> void each_layer_and_float(Canvas* canvas, F&& fn)
{
    // Layer masks and their floats are not visited, so the colour mode functions that use this
    // walk leave them alone.
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        fn(l);
        if (l->float_layer) fn(l->float_layer);
    }
}

} // namespace

// Works in two phases. Everything that can fail, the pixel conversion and the working profile,
// comes first and is undone on failure; after that the new mode is applied to the canvas and its
// layers without a way back.
int canvas_set_color_mode(Canvas* canvas, u32 mode, bool convert_layers)
{
    if (mode > 1) {
        err_app(ERRCAT_INCOHERENT, L"Illegal color mode.");
        return -1;
    }
    // Pixels are converted into new grids before anything changes, so that
    // running out of memory leaves every layer as it was instead of layers
    // whose pixels and format disagree.
    struct Converted {
        Layer* layer;
        TileGrid* grids[TILEGRID_LEVELS];
    };
    std::vector<Converted> converted;
    auto drop_converted = [&] {
        for (Converted& k : converted) tilegrid_set_destroy(k.grids);
    };
    if (convert_layers) {
        bool failed = false;
        each_layer_and_float(canvas, [&](Layer* l) {
            // The walk cannot be stopped early, so after a failure the remaining layers are merely
            // passed over.
            if (failed || !converts_pixels(l)) return;
            Converted k = {l, {}};
            if (tilegrid_set_convert_into(k.grids, l->levels, l->type, layer_depth_for_type(l->type, mode, 0)) != 0)
                failed = true;
            else if (k.grids[0])
                converted.push_back(k);
        });
        if (failed) return drop_converted(), -1;
    }
    // The profile is made for the mode found in the canvas, so the new mode is set before the call
    // and put back if it fails.
    const u8 old_mode = canvas->format.color_mode;
    canvas->format.color_mode = (u8)mode;
    if (canvas_create_working_profile(canvas) != 0) {
        canvas->format.color_mode = old_mode;
        return drop_converted(), -1;
    }
    // Vector layers are prepared while they still have their old grids and pixel depth, which are
    // replaced further down.
    each_layer_and_float(canvas, [&](Layer* l) {
        if (is_vector_layer(l) && canvas_hooks.vector_prepare_mode_change)
            canvas_hooks.vector_prepare_mode_change(canvas, l);
    });
    // The old table reads the other mode's layout: never keep it.
    canvas_free_color_lut(canvas);
    canvas_load_monitor_profile(canvas, cms_monitor_profile_path);
    canvas->pixel_format = mode == 1 ? &pf_dual16x2 : &pf_color16x4;
    canvas_set_background(canvas, canvas->format.background_mode);
    // The converted grids pass to their layers here, before the pixel depth is changed below, so
    // that the layer setup that follows finds pixels and depth in agreement.
    for (Converted& k : converted) tilegrid_set_replace(k.layer->levels, k.grids);
    each_layer_and_float(canvas, [&](Layer* l) {
        if (!takes_color_mode(l)) return;
        layer_set_pixel_depth(l, layer_depth_for_type(l->type, mode, 0));
        // Text is laid out in grey on a grey canvas (undo and redo switch back too).
        if (l->type == LAYER_TYPE_TEXT && l->text && layer_text_services)
            layer_text_services->text_set_grey(l->text, mode == 1);
        if (canvas_hooks.layer_render_setup) canvas_hooks.layer_render_setup(canvas, l);
        // Without conversion a layer only gets its new depth, text mode and render setup. Its
        // pixels stay as they were, and bringing them into the new format is left to the caller.
        if (!convert_layers) return;
        if (is_vector_layer(l) && canvas_hooks.vector_rerender) canvas_hooks.vector_rerender(canvas, l);
        if (l->type == LAYER_TYPE_TEXT && canvas_hooks.text_rerasterise) canvas_hooks.text_rerasterise(canvas, l);
    });
    if (canvas->levels[0]) canvas_invalidate_all(canvas);
    return 0;
}

// Values 1 to 4 are kept and others, such as 5, become 0. The render setup depends on this mode,
// so it is run again for each layer and float.
void canvas_set_effect_color_mode(Canvas* canvas, u32 mode)
{
    canvas->effect_color_mode = (u8)(mode >= 1 && mode <= 4 ? mode : 0);
    if (canvas_hooks.layer_render_setup)
        each_layer_and_float(canvas, [&](Layer* l) { canvas_hooks.layer_render_setup(canvas, l); });
}

void canvas_set_document_path(Canvas* canvas, const wchar_t* path) { split_path(canvas, path); }

void canvas_prepare_loaded(Canvas* canvas)
{
    if (!canvas->current_pixel_layer && canvas->layers.first) canvas_set_current_layer_raw(canvas, nullptr);
    // Units come from the loaded data, so values outside the known ranges fall back to 0, pixels
    // and pixels per inch.
    if (canvas->format.size_unit > 3) canvas->format.size_unit = 0;
    if (canvas->format.resolution_unit > 1) canvas->format.resolution_unit = 0;
    // The canvas keeps copies of the selection's state. One tile in block or solid state is enough
    // to count as content; the rectangle itself is not wanted, hence the null.
    if (Layer* sel = canvas->selection_layer) {
        canvas->selection_visible = sel->visible;
        canvas->selection_has_content =
            tilegrid_content_rect(sel->levels[0], TILE_BLOCK | TILE_SOLID, nullptr) ? 1 : 0;
    }
    if (canvas_hooks.rebuild_composition) canvas_hooks.rebuild_composition(canvas);
    canvas_update_float_state(canvas);
    canvas_recount_selection(canvas);
    canvas_mark_loaded(canvas);
    // Accepts null, so floats, masks and an absent selection layer can be passed without a test at
    // each call.
    auto refresh = [&](Layer* l) {
        if (l && canvas_hooks.layer_refresh_levels) canvas_hooks.layer_refresh_levels(canvas, l);
    };
    refresh(canvas->selection_layer);
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        refresh(l);
        refresh(l->float_layer);
        refresh(l->layer_mask);
        if (l->layer_mask) refresh(l->layer_mask->float_layer);
        if (canvas_hooks.layer_update_texture) canvas_hooks.layer_update_texture(canvas, l);
        if (canvas_hooks.layer_update_effects) canvas_hooks.layer_update_effects(canvas, l);
    }
    // The smaller levels come last, after the layers' own levels have been refreshed.
    if (canvas->levels[0]) canvas_update_mip_levels(canvas, &canvas->rect);
}

int canvas_apply_format(Canvas* canvas, const CanvasFormat* format, bool rerender_vector_layers)
{
    if (!size_allowed(format->width, format->height)) return -1;
    // With an unchanged size no grid or level is touched, so this path cannot fail.
    if (format->width == canvas->width && format->height == canvas->height) {
        canvas->format.resolution = format->resolution;
        canvas->format.size_unit = format->size_unit;
        canvas->format.resolution_unit = format->resolution_unit;
        canvas_update_resolution_factors(canvas);
        for (Layer* l = canvas->layers.first; l; l = l->next) {
            const u32 t = l->type;
            const bool halftone_type = t == LAYER_TYPE_FOLD || t == LAYER_TYPE_NORM || t == LAYER_TYPE_LIWK ||
                                       t == LAYER_TYPE_SHAP || t == LAYER_TYPE_TEXT;
            // Layers with this effect bit are marked as changed because the resolution may differ
            // now; the marks must be set before the refresh hook below runs.
            if (halftone_type && (l->effect_flags & 8)) l->attr_changed |= 0x200000u;
        }
        if (canvas_hooks.refresh_layer_effects) canvas_hooks.refresh_layer_effects(canvas);
        return 0;
    }
    // Grids are fitted before the levels are built. Every step that can fail thus comes before
    // take_levels, and a failure leaves the canvas with its old size and levels.
    const Rect target = {0, 0, format->width, format->height};
    if (canvas->internal_layer && layer_fit_grid(canvas, canvas->internal_layer, &target) != 0) return -1;
    if (canvas->selection_layer && layer_fit_grid(canvas, canvas->selection_layer, &target) != 0) return -1;
    for (Layer* l = canvas->layers.first; l; l = l->next) {
        int r = 0;
        // The layer type decides how the grid follows the new size, and types outside both cases
        // keep theirs. A mask is fitted whatever the type of its layer.
        if (l->type == LAYER_TYPE_NORM || l->type == LAYER_TYPE_TEXT) r = layer_fit_grid(canvas, l, &target);
        else if (l->type >= LAYER_TYPE_PATT && l->type <= LAYER_TYPE_SHAP) r = layer_resize_grid(canvas, l, &target);
        if (r == 0 && l->layer_mask) r = layer_fit_grid(canvas, l->layer_mask, &target);
        if (r != 0) return -1;
    }
    Canvas* built = build_levels(canvas, format->width, format->height);
    if (!built) return -1;
    take_levels(canvas, built, format);
    mark_all_changed(canvas);
    canvas_invalidate_all(canvas);
    if (rerender_vector_layers && canvas_hooks.vector_rerender)
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (is_vector_layer(l)) canvas_hooks.vector_rerender(canvas, l);
    if (canvas_hooks.paper_grid_fit)
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (l->type == LAYER_TYPE_NGRD && canvas_hooks.paper_grid_fit(canvas, l)) canvas_note_change(canvas, 1u << 16);
    return 0;
}

bool canvas_resize_to_view(Canvas* canvas, i32 width, i32 height)
{
    if (width == canvas->width && height == canvas->height) return false;
    if (!size_allowed(width, height)) return false;
    // Pending work is committed first, while the grids and levels still have the size it was made
    // for.
    canvas_commit_pending(canvas);
    const Rect target = {0, 0, width, height};
    if (canvas->selection_layer) layer_fit_grid(canvas, canvas->selection_layer, &target);
    if (canvas->current_pixel_layer) layer_fit_grid(canvas, canvas->current_pixel_layer, &target);
    Canvas* built = build_levels(canvas, width, height);
    if (!built) return false;
    // take_levels copies resolution and units from the format it is given, so it gets the canvas's
    // own format with only the size replaced.
    CanvasFormat format = canvas->format;
    format.width = width;
    format.height = height;
    take_levels(canvas, built, &format);
    mark_all_changed(canvas);
    canvas_invalidate_all(canvas);
    if (canvas->active_view && canvas_hooks.active_view_take_levels) {
        // take_levels has already released the render lock, so it is taken again for the active
        // view's hook.
        if (canvas_hooks.render_lock) canvas_hooks.render_lock();
        canvas_hooks.active_view_take_levels(canvas);
        if (canvas_hooks.render_unlock) canvas_hooks.render_unlock();
    }
    return true;
}

// Builds only what a preview needs, with a smaller set of steps than canvas_create. The result
// must be freed with canvas_destroy_light, as is done here on failure.
Canvas* canvas_create_light(const CanvasCreateParams* params, u32 flags)
{
    const CanvasFormat& f = params->format;
    if (!size_allowed(f.width, f.height)) return nullptr;
    auto* c = static_cast<Canvas*>(mem_alloc_moderated_zero(sizeof(Canvas)));
    if (!c) return nullptr;
    c->format = f;
    c->format.resolution = 1857713; // 72 dpi
    c->format.size_unit = c->format.resolution_unit = 0;
    c->background_color = params->background_color;
    c->create_flags = flags;
    c->pixel_format = f.color_mode == 1 ? &pf_dual16x2 : &pf_color16x4;
    c->next_layer_id = 1;
    canvas_update_resolution_factors(c);
    bool ok = canvas_create_working_profile(c) == 0 && canvas_levels_create(c, f.width, f.height) == 0 &&
              worker_progress_create(c) == 0;
    if (ok) {
        c->layers.id_table = static_cast<Layer**>(mem_alloc_moderated_zero(LAYER_ID_BUCKETS * sizeof(Layer*)));
        ok = c->layers.id_table != nullptr;
    }
    // The light flags have their own values: 0x2 means a selection here but a first layer in
    // canvas_create, and 0x10 means a layer here but unlisted there. The two sets must not be
    // mixed.
    if (ok && (flags & CANVAS_LIGHT_SELECTION)) {
        Layer* sel = make_layer(c, LAYER_TYPE_MASK, 1, 0, 0);
        ok = sel != nullptr;
        if (ok) canvas_set_selection_layer(c, sel);
    }
    if (ok && (flags & CANVAS_LIGHT_LAYER)) {
        Layer* l = make_layer(c, LAYER_TYPE_NORM, 0, 0, 0);
        ok = l != nullptr;
        if (ok) {
            canvas_layer_insert(c, nullptr, l);
            if (canvas_hooks.rebuild_composition) canvas_hooks.rebuild_composition(c);
            canvas_set_current_layer_raw(c, l);
        }
    }
    if (!ok) return canvas_destroy_light(&c), nullptr;
    canvas_mark_level_tiles(c, &c->rect, 0, LEVEL_TILE_CHANGED);
    canvas_set_background(c, f.background_mode);
    return c;
}

// Mirrors canvas_create_light, so it unlinks nothing from the canvas lists. As in canvas_destroy,
// the layers go before the id table they are registered in.
void canvas_destroy_light(Canvas** var)
{
    Canvas* c = *var;
    if (!c) return;
    *var = nullptr;
    if (c->layers.id_table) {
        Layer* sel = canvas_set_selection_layer(c, nullptr);
        layer_destroy(c, &sel);
        canvas_destroy_layers(c);
    }
    canvas_levels_free(c);
    mem_free_clear((void**)&c->worker_progress);
    mem_free_clear(&c->linework_queue);
    mem_free_opt(c->layers.id_table);
    blob_release(&c->profile);
    canvas_free_color_lut(c);
    mem_free(c);
}
