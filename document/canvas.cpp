// Canvas records: creation with the internal, selection and first layers,
// destruction, the background modes, resolution factors, colour mode and
// effect colour mode, and the preparation of a loaded canvas.
#include "document/canvas.h"

#include <cwchar>
#include <initializer_list>

#include "document/layername.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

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

// Working area: half the size -/+ 100000, rounded down to multiples of 32.
i32 floor32(i32 v) { return v & ~31; }

void set_size(Canvas* c, i32 width, i32 height)
{
    c->width = c->format.width = width;
    c->height = c->format.height = height;
    c->rect = {0, 0, width, height};
    c->work_area = {floor32((width >> 1) - 100000), floor32((height >> 1) - 100000),
                    floor32((width >> 1) + 100000), floor32((height >> 1) + 100000)};
    c->tiles_x = (width + 31) >> 5;
    c->tiles_y = (height + 31) >> 5;
}

// Folder (drive and directory) and file name of a path.
void split_path(Canvas* c, const wchar_t* path)
{
    size_t n = wcsnlen(path, CANVAS_PATH_MAX - 1);
    size_t cut = n;
    while (cut > 0 && path[cut - 1] != L'\\' && path[cut - 1] != L'/' && path[cut - 1] != L':') cut--;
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
    if (mode == 17) {
        opaque = 0;
        is_opaque = true;
    } else if (mode == 33) {
        u32 bgr = canvas->background_color;
        opaque = widen(bgr) | widen(bgr >> 8) << 16 | widen(bgr >> 16) << 32;
        is_opaque = true;
    } else if (mode & 7) {
        mode = 1;
        opaque = 0x4000ull | 0x4000ull << 16 | 0x4000ull << 32;
        is_opaque = true;
    } else if (mode != 16 && mode != 32 && mode != 48 && mode != 64) {
        mode = 0;
    }
    canvas->format.background_mode = mode;
    if (!is_opaque) {
        canvas->background_pixel = 0;
        return;
    }
    u64 color = opaque | 0x4000ull << 48; // B, G, R, A from the low bits
    if (canvas->format.color_mode == 1) {
        u32 grey = 0;
        pf_dual16x2.from_color16x4(&grey, &color, 1);
        canvas->background_pixel = grey;
    } else {
        canvas->background_pixel = color;
    }
}

Canvas* canvas_create(const CanvasCreateParams* params, u32 flags)
{
    if (canvas_id_counter >= LAYER_ID_LIMIT) {
        err_app(ERRCAT_INCOHERENT, L"Canvas ID is exhausted.");
        return nullptr;
    }
    const CanvasFormat& f = params->format;
    if (f.width <= 0 || f.height <= 0) return nullptr;

    auto* c = static_cast<Canvas*>(mem_alloc_moderated_zero(sizeof(Canvas)));
    if (!c) return nullptr;
    c->id = canvas_id_counter + 1;
    c->format = f;
    c->background_color = params->background_color;
    c->create_flags = flags;
    c->temporary = (flags & CANVAS_CREATE_TEMPORARY) ? 1 : 0;
    c->pixel_format = f.color_mode == 1 ? &pf_dual16x2 : &pf_color16x4;
    set_size(c, f.width, f.height);
    canvas_update_resolution_factors(c);
    // Layer ids start at 1: id 0 is never found in the id table.
    c->next_layer_id = 1;
    split_path(c, params->path);

    c->layers.id_table = static_cast<Layer**>(mem_alloc_moderated_zero(LAYER_ID_BUCKETS * sizeof(Layer*)));
    c->layer_table2 = static_cast<Layer**>(mem_alloc_moderated_zero(LAYER_ID_BUCKETS * sizeof(Layer*)));
    if (!c->layers.id_table || !c->layer_table2) return canvas_destroy(&c), nullptr;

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
        canvas_set_current_layer(c, first);
    }

    if (!(flags & CANVAS_CREATE_UNLISTED)) {
        listed_append(&canvas_list, c);
        if (!c->temporary) history_push_front(c);
        c->listed = 1;
    }
    canvas_id_counter = c->id;
    canvas_set_background(c, f.background_mode);
    return c;
}

void canvas_destroy(Canvas** var)
{
    Canvas* c = *var;
    if (!c) return;
    *var = nullptr;
    if (c->listed) {
        listed_unlink(&canvas_list, c);
        if (!c->temporary) history_unlink(c);
        c->listed = 0;
    }
    if (c->layers.id_table) {
        Layer* internal = canvas_set_internal_layer(c, nullptr);
        layer_destroy(c, &internal);
        Layer* sel = canvas_set_selection_layer(c, nullptr);
        layer_destroy(c, &sel);
        canvas_destroy_layers(c);
    }
    mem_free_opt(c->layers.id_table);
    mem_free_opt(c->layer_table2);
    mem_free(c);
}

namespace {

bool has_pixels(const Layer* l)
{
    return l && l->levels[0] && tilegrid_content_rect(l->levels[0], TILE_BLOCK | TILE_SOLID, nullptr);
}

bool takes_color_mode(const Layer* l) { return l && l->type >= LAYER_TYPE_FOLD && l->type <= LAYER_TYPE_TEXT; }

} // namespace

int canvas_set_color_mode(Canvas* canvas, u32 mode, bool convert_layers)
{
    if (mode > 1) {
        err_app(ERRCAT_INCOHERENT, L"Illegal color mode.");
        return -1;
    }
    // Stored pixels cannot be converted between formats yet: refuse before
    // anything changes rather than reading one format as another.
    if (convert_layers && mode != canvas->format.color_mode)
        for (Layer* l = canvas->layers.first; l; l = l->next)
            for (const Layer* part : {(const Layer*)l, (const Layer*)l->float_layer})
                if (takes_color_mode(part) && has_pixels(part)) {
                    err_app(ERRCAT_INCOHERENT, L"Layer pixels cannot be converted to the color mode.");
                    return -1;
                }
    canvas->format.color_mode = (u8)mode;
    canvas->pixel_format = mode == 1 ? &pf_dual16x2 : &pf_color16x4;
    canvas_set_background(canvas, canvas->format.background_mode);
    for (Layer* l = canvas->layers.first; l; l = l->next)
        for (Layer* part : {l, l->float_layer})
            if (takes_color_mode(part)) layer_set_pixel_depth(part, layer_depth_for_type(part->type, mode, 0));
    return 0;
}

void canvas_set_effect_color_mode(Canvas* canvas, u32 mode)
{
    canvas->effect_color_mode = (u8)(mode >= 1 && mode <= 4 ? mode : 0);
}

void canvas_prepare_loaded(Canvas* canvas)
{
    if (!canvas->current_pixel_layer && canvas->layers.first) canvas_set_current_layer_raw(canvas, nullptr);
    if (canvas->format.size_unit > 3) canvas->format.size_unit = 0;
    if (canvas->format.resolution_unit > 1) canvas->format.resolution_unit = 0;
    if (Layer* sel = canvas->selection_layer) {
        canvas->selection_visible = sel->visible;
        canvas->selection_has_content =
            tilegrid_content_rect(sel->levels[0], TILE_BLOCK | TILE_SOLID, nullptr) ? 1 : 0;
    }
    canvas_update_float_state(canvas);
    canvas_recount_selection(canvas);
}

void canvas_add_dirty_rect(Canvas* canvas, const Rect* rect)
{
    if (rect_is_empty(rect)) return;
    if (canvas->dirty_rect_valid) rect_union(&canvas->dirty_rect, &canvas->dirty_rect, rect);
    else canvas->dirty_rect = *rect;
    canvas->dirty_rect_valid = 1;
}

void canvas_add_layer_dirty_rect(Canvas* canvas, const Rect* rect, const Layer* layer)
{
    Rect r = *rect;
    if (layer && (layer->effect_flags & 2)) {
        const i32 m = layer->effect_width;
        r = {r.left - m, r.top - m, r.right + m, r.bottom + m};
    }
    canvas_add_dirty_rect(canvas, &r);
}

void canvas_drop_dirty_rect(Canvas* canvas) { canvas->dirty_rect_valid = 0; }
