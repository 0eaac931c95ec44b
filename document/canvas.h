// The canvas record: one open document with its format, its layer list and
// layer id table, its selection and internal layers and the work lists of
// layers that need attention.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "document/canvascells.h"
#include "document/layer.h"
#include "pixel/pixel_format.h"
#include "raster/rect.h"

#define CANVAS_PATH_MAX 260

// Creation flags.
#define CANVAS_CREATE_SELECTION 0x1u       // a selection layer
#define CANVAS_CREATE_LAYER 0x2u           // a first raster layer, made current
#define CANVAS_CREATE_UNLISTED 0x10u       // not in canvas_list
#define CANVAS_CREATE_TEMPORARY 0x80000000u // no history

// Buckets of the layer id table; bucket = id & (LAYER_ID_BUCKETS - 1).
#define LAYER_ID_BUCKETS 1024

// Size, resolution, colour mode and background of a canvas, 16 bytes as
// stored in canvas files.
struct CanvasHistory;

struct CanvasFormat {
    u8 color_mode;       // 0 colour, 1 grey
    u8 background_mode;
    u8 size_unit;        // 0 pixels, 1 inches, 2 cm, 3 mm
    u8 resolution_unit;  // 0 pixels/inch, 1 pixels/cm
    i32 width;
    i32 height;
    u32 resolution;      // pixels per centimetre, 16.16 fixed point
};
static_assert(sizeof(CanvasFormat) == 16, "stored layout");

// The head of a file job has this layout, so loaders pass their job.
struct CanvasCreateParams {
    CanvasFormat format;
    u32 background_color; // blue, green, red bytes
    wchar_t path[CANVAS_PATH_MAX];
};

// The canvas's layers in panel order, with the id table that finds every
// registered layer (also floats, masks, the selection and internal layers).
struct LayerList {
    Layer* first;
    Layer* last;
    Layer** id_table; // LAYER_ID_BUCKETS chain heads
    i32 count;
};

// Edit target bits.
#define CANVAS_EDIT_MASKS 0x1u
#define CANVAS_EDIT_LAYERS 0x2u

struct Canvas {
    Canvas* next;
    Canvas* prev;
    Canvas* history_next;
    Canvas* history_prev;
    Rect rect;      // {0, 0, width, height}
    Rect work_area; // the extended working area every layer grid must lie in
    u64 background_pixel;

    double pixels_per_inch;
    double points_per_pixel;
    double pixels_per_point;
    u32 background_color; // blue, green, red bytes
    i32 width;
    i32 height;
    i32 tiles_x;
    i32 tiles_y;
    u8 effect_color_mode;

    // Layer list and id table, and the second table of the layer code.
    LayerList layers;
    Layer** layer_table2;

    Layer* current_pixel_layer;
    Layer* current_layer;
    Layer* current_rulers[5]; // the first is the paper grid

    u32 next_layer_id;
    u32 solo_layer_id;    // 0 when no layer is shown alone
    i32 selected_count;
    u8 edit_target;       // CANVAS_EDIT_*
    u8 float_state;       // 2 a layer has a float, 1 a layer mask has one, 0 none
    u8 has_selected;
    u8 selection_visible;
    u8 selection_has_content;
    u8 selection_outline_only;
    u8 filter_preview;

    const PixelFormat* pixel_format;
    Layer* internal_layer;
    Layer* selection_layer;

    u32 id;
    u32 create_flags;
    u8 listed;
    u8 temporary;

    // Work lists of layers (links inside each layer).
    ListHead history_layers;
    ListHead moving_layers;
    ListHead dirty_layers;
    ListHead thumbnail_queue;

    // The history (null for a temporary canvas) and the area changed since
    // the views were last refreshed, pixels, with its valid byte.
    CanvasHistory* history;
    Rect dirty_rect;
    u8 dirty_rect_valid;

    // Cell grids of the morphology workers, and the size the shared scratch
    // stream must have for this canvas.
    CanvasCells cells;
    u64 scratch_stream_size;

    CanvasFormat format;
    wchar_t file_name[CANVAS_PATH_MAX]; // name and extension of the path
    wchar_t folder[CANVAS_PATH_MAX];    // drive and directory, or empty
};

struct CanvasListHead {
    Canvas* first;
    Canvas* last;
};
// Listed canvases in creation order (next, prev), and those with a history,
// newest first (history_next, history_prev).
extern CanvasListHead canvas_list;
extern CanvasListHead canvas_history_list;
// The last canvas id given; ids are never reused during a run.
extern u32 canvas_id_counter;

// Null for a size not above 0 (no message) or when ids ran out.
Canvas* canvas_create(const CanvasCreateParams* params, u32 flags);
// Unlists and frees the canvas with its layers; clears the variable.
void canvas_destroy(Canvas** var);
void canvas_prepare_loaded(Canvas* canvas);
// Modes above 1 are refused; converting layers that hold pixels is refused too.
int canvas_set_color_mode(Canvas* canvas, u32 mode, bool convert_layers);
// Normalises the background byte and sets the background pixel.
void canvas_set_background(Canvas* canvas, u8 mode);
void canvas_set_effect_color_mode(Canvas* canvas, u32 mode);
void canvas_update_resolution_factors(Canvas* canvas);

// The changed area: canvas_add_dirty_rect unites a rectangle into it (one not
// yet valid is replaced); the layer form first grows it by the layer's fringe
// width when its water fringe effect is on. Dropping clears the valid byte.
void canvas_add_dirty_rect(Canvas* canvas, const Rect* rect);
void canvas_add_layer_dirty_rect(Canvas* canvas, const Rect* rect, const Layer* layer);
void canvas_drop_dirty_rect(Canvas* canvas);

// Layer list and id table.
void layer_list_insert_before(LayerList* list, Layer* before, Layer* layer);
void layer_list_remove(Layer* layer);
void layer_id_table_insert(Layer** table, Layer* layer);
void layer_id_table_remove(Layer** table, Layer* layer);
Layer* layer_id_table_find(Layer** table, u32 id);

void canvas_layer_insert(Canvas* canvas, Layer* before, Layer* layer);
void canvas_layer_remove(Layer* layer);
Layer* canvas_find_layer(Canvas* canvas, u32 id);
Layer* canvas_find_top_layer(Canvas* canvas, u32 id);
Layer* canvas_find_unselected_top_layer(Canvas* canvas, u32 id);
void canvas_destroy_layers(Canvas* canvas);

// With a layer: register and store it (null result). With null: unregister
// the stored one, clear the field and return it for the caller to destroy.
Layer* canvas_set_selection_layer(Canvas* canvas, Layer* layer);
Layer* canvas_set_internal_layer(Canvas* canvas, Layer* layer);
void canvas_attach_float(Canvas* canvas, Layer* layer, Layer* floating);
void canvas_attach_layer_mask(Canvas* canvas, Layer* layer, Layer* mask);
void canvas_update_float_state(Canvas* canvas);

void canvas_set_edit_target(Canvas* canvas, u32 bits);
u32 canvas_get_edit_target(Canvas* canvas);
void canvas_clear_layer_selection(Canvas* canvas);
void canvas_recount_selection(Canvas* canvas);
void canvas_set_current_layer_raw(Canvas* canvas, Layer* layer);
void canvas_set_current_layer(Canvas* canvas, Layer* layer);
bool canvas_open_ancestors(Canvas* canvas, Layer* layer);
void canvas_set_solo_from_current(Canvas* canvas, Layer* layer);
