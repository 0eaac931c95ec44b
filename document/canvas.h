// The canvas record: one open document with its format, its layer list and
// layer id table, its selection and internal layers and the work lists of
// layers that need attention.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "document/layer.h"
#include "pixel/pixel_format.h"
#include "raster/rect.h"

#define CANVAS_PATH_MAX 260

// Creation flags.
#define CANVAS_CREATE_SELECTION 0x1u       // a selection layer
#define CANVAS_CREATE_LAYER 0x2u           // a first raster layer, made current
#define CANVAS_CREATE_UNLISTED 0x10u       // not in canvas_list
#define CANVAS_CREATE_TEMPORARY 0x80000000u // no history
// Flags of the light preview canvas.
#define CANVAS_LIGHT_SELECTION 0x2u // a selection layer
#define CANVAS_LIGHT_LAYER 0x10u    // a raster layer, made current

// Largest width and height: a canvas must lie inside its own working area
// (layer grids are refused outside it), and its tables stay addressable.
#define CANVAS_SIZE_MAX 200000

// Buckets of the layer id table; bucket = id & (LAYER_ID_BUCKETS - 1).
#define LAYER_ID_BUCKETS 1024

// The pixel-size change being resampled: scale factors old to new and back,
// half-widths of the filter footprint in 1/4096 source pixel, and the source
// rectangle (right and bottom inclusive) whose edge pixels repeat outwards.
struct ResampleGeometry {
    double sx, sy;
    double isx, isy;
    i64 hx, hy; // 1/4096 pixel: a reduction to one pixel of the widest canvas passes 2^31
    i32 src_left, src_top, src_right_incl, src_bottom_incl;
    u8 non_empty;
    u8 use_tables; // one axis is reduced by at most 8
};

// Size, resolution, colour mode and background of a canvas, 16 bytes as
// stored in canvas files.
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

// Save-state flags (Canvas::save_state).
#define CANVAS_SAVE_CAN_UNDO 0x1u
#define CANVAS_SAVE_CAN_REDO 0x2u
#define CANVAS_SAVE_UNSAVED 0x4u     // no saved point belongs to the current step
#define CANVAS_SAVE_LOW_FIDELITY 0x8u // that saved point is only in a lesser file type
#define CANVAS_SAVE_SETTINGS 0x10u   // canvas settings or layer flags differ from it

// Edit target bits.
#define CANVAS_EDIT_MASKS 0x1u
#define CANVAS_EDIT_LAYERS 0x2u

// Levels of the display pyramid: level 0 at full size, each further one half
// the size of the one before (rounded up).
#define CANVAS_LEVELS 11

struct Blob;
struct Image32;          // display image of a level (the views own the type)
struct MipLevel;         // document/canvaslevels.h
struct SparseArray;
struct SectorMemoryStream;
struct ViewRecord;
struct ViewRender;
struct CanvasHistory;
struct RulerRecord;
struct VectorRasteriser;

// Per-worker cursor of the resumable level compositing and of the snapshot
// step. An empty touched rectangle is {0x7FFFFFFF, 0x7FFFFFFF, 0x80000000,
// 0x80000000}.
struct WorkerProgress {
    Rect touched;   // level pixels
    u32 pending;    // bit 1 level 0, bit L + 1 level L (0xFFE all)
    i32 column;
    i32 row;
    u64 snapshot[2];
};

// The four cell grids of the morphology filters: cell[row][column] points to
// 1024 bytes of the shared scratch stream; rows and columns take tile
// coordinates from -CANVAS_CELL_MARGIN directly.
#define CANVAS_CELL_GRIDS 4
#define CANVAS_CELL_MARGIN 9
#define CANVAS_CELL_BYTES 1024
struct CanvasCells {
    u8*** table[CANVAS_CELL_GRIDS];       // shifted: table[g][row][column]
    u8*** row_storage[CANVAS_CELL_GRIDS]; // unshifted row tables
    u8** cell_storage[CANVAS_CELL_GRIDS]; // columns x rows cell pointers
    i32 origin_x, origin_y;               // -9, -9
    i32 right, bottom;                    // last column and row (tiles)
    i32 columns, rows;
    i32 margin;
};

struct CanvasViewList {
    ViewRecord* first;
    ViewRecord* last;
};

// The canvas's two canvas-ruler records: its own (layer id 0), and the
// active one that the views draw and strokes follow, rebuilt from whichever
// ruler applies.
enum : u32 { CANVAS_RULER_SLOT_OWN = 0, CANVAS_RULER_SLOT_ACTIVE = 1 };

struct Canvas {
    Canvas* next;
    Canvas* prev;
    Canvas* history_next;
    Canvas* history_prev;
    Rect rect;      // {0, 0, width, height}
    Rect work_area; // the extended working area every layer grid must lie in
    u64 background_pixel; // opaque background in the canvas format, 0 when transparent

    // Display pyramid (document/canvaslevels.h).
    Image32* display_images[CANVAS_LEVELS];
    MipLevel* levels[CANVAS_LEVELS];
    // Level 0's planes: tile flags, 128-byte records, two block planes.
    u8** level0_flags;
    u8** level0_records;
    u64** level0_blocks[2];
    // Per-tile planes of level 0's tile grid for the fill engine, selection
    // operations and a running brush stroke.
    u8** tile_bytes;
    u64** tile_words[3];

    Blob* profile;   // working-space ICC profile, never null on a created canvas
    u16* color_lut;  // working space to monitor table (document/cms.h), or null

    double pixels_per_inch;
    double points_per_pixel;
    double pixels_per_point;
    u32 background_color; // blue, green, red bytes
    i32 width;
    i32 height;
    i32 tiles_x;
    i32 tiles_y;
    i32 display_height; // level 0's display image height
    u32 display_fill;   // and its fill value
    u8 effect_color_mode;

    CanvasViewList views;
    ViewRecord* active_view;
    ViewRender* active_render;

    // Layer list and id table, and the second table of the layer code.
    LayerList layers;
    Layer** layer_table2;

    u64 scratch_stream_size; // what this canvas needs of canvas_memory_stream

    // Brush engine.
    double stroke_end[2];
    u8 stroke_end_flags;
    u8 scratch_pad;
    // A scratch pad loaded from its safety copy (or replaced after both files
    // failed): its next save leaves the safety copy alone. The step that was
    // last saved tells whether the pad changed since.
    u8 spad_restored;
    u64 spad_saved_step;
    void* linework_queue; // 64 shape entries
    i32 linework_queue_count;

    Layer* current_pixel_layer;
    Layer* current_layer;
    Layer* current_rulers[5]; // the first is the paper grid

    Layer* overlay_layer;     // overlay hook layer of the composition
    Layer* compose_lists[2];  // composition list heads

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

    // Arrays of commands and the layer panel; the first is the target array.
    SparseArray* arrays[3];
    // The linework eraser's erase targets and the layers it detects
    // intersections on: kept from one eraser stroke to the next.
    SparseArray* erase_targets;
    SparseArray* detect_targets;

    const PixelFormat* pixel_format;
    Layer* internal_layer;
    Layer* selection_layer;

    RulerRecord* canvas_rulers[2]; // indexed by CANVAS_RULER_SLOT_*
    VectorRasteriser* rasteriser; // bound to rect

    u32 id;
    u32 create_flags;
    u8 listed;
    u8 temporary;

    // Written by the views.
    i32 display_level;
    Rect view_rect;           // level-0 pixels the views show
    i32 move_clip[4];
    double move_transform[6]; // display-level pixels to view space
    // The active view's mapping for the direct render (document/display.h):
    // origin and per-tile steps of display-level tiles in view space, the
    // visible view box grown by half a mapped tile, the visible canvas part,
    // and the margins a moving content reports (left, top, right, bottom).
    double view_mapping[6];
    i32 view_test_box[4];
    Rect view_visible_rect;
    i32 view_margins[4];
    u8 view_margins_valid;

    // Text editing (kept by the text layer editing): a text layer is being
    // edited, its caret flags (bit 0 shown) and the caret's point in canvas
    // pixels; the scale of the canvas's text (0 reads as 1) and whether it
    // also takes the text tool's character scale.
    u8 text_editing;
    u8 text_caret_flags;
    double text_caret_point[2];
    double text_scale;
    u8 text_char_scale;

    // Changes for the views (document/canvasupdate.h).
    Rect dirty_rect;
    u8 dirty_valid;
    u32 change_bits;
    u16 view_update_bits;

    CanvasCells cells;
    void* fill_units; // the area fill's work units
    // Every canvas that holds scratch memory, listed or not (the memory step
    // keeps the shared stream as large as the largest of them needs).
    Canvas* scratch_next;
    Canvas* scratch_prev;
    u8 scratch_registered;

    u32 pending_refresh; // 2 selection outline, 3 whole canvas
    u32 pending_cancel;  // cancel the open history session

    // Canvas update list and resumable idle work.
    Canvas* update_next;
    Canvas* update_prev;
    u32 update_flags;
    WorkerProgress* worker_progress;
    u32 worker_count;

    // Work lists of layers (links inside each layer).
    ListHead history_layers;
    ListHead moving_layers;
    ListHead dirty_layers;

    Rect level_rects[CANVAS_LEVELS];
    u8 level_rect_valid[CANVAS_LEVELS];
    u8 selection_outline_display;

    ListHead thumbnail_queue;
    // Layer thumbnails: level pixels per thumbnail pixel, level and size.
    double thumb_scale_x;
    double thumb_scale_y;
    i32 thumb_level;
    i32 thumb_width;
    i32 thumb_height;

    Rect changed_rect; // since the history thumbnail was taken
    u8 changed_valid;
    i32 history_thumb_level;        // tracking level
    i32 history_thumb_source_level;
    i32 history_thumb_size[2];

    // History: link in its work list, the history.
    ListLinks history_work_links;
    CanvasHistory* history;
    // Saved state, kept by the history after every change of its steps: the
    // current step's id, the export loss class and CANVAS_SAVE_* flags; the
    // file type the canvas was last opened or saved as (0 none).
    u64 current_step_id;
    u32 export_loss_class;
    u32 save_state;
    u32 saved_file_type;
    u8 history_generation; // + 1 for every step recorded (wraps)
    // Records of the steps that background layer moves touched (32 bytes
    // each), so that a cancelled move can be unwound; the failure flag of
    // the move integration.
    SectorMemoryStream* move_records;
    u32 move_record_count;
    u8 move_failed;
    // The layer move engine's state (document/move.h), made with the first move.
    struct LayerMoveState* move_state;
    // Canvas resampling (transform/resample.h): the run's geometry, the
    // filter table of its interpolation and the workers' state of the run.
    ResampleGeometry resample_geometry;
    float resample_filter[256];
    struct ResampleWorkers* resample_workers;

    CanvasFormat format;
    wchar_t file_name[CANVAS_PATH_MAX]; // name and extension of the path
    wchar_t folder[CANVAS_PATH_MAX];    // drive and directory, or empty

    void* panel_state;
    RulerRecord* guide_rulers[5]; // current guides of the ruler layers

    // History tile snapshots waiting to be freed on the session thread
    // (linked through their snap_next/snap_prev), and the links of the global
    // list of canvases that have such snapshots (flag set while listed).
    ListHead free_snaps;
    Canvas* free_next;
    Canvas* free_prev;
    u32 on_free_list;

    // The recovery point under construction (history/rcvpoint.h), or null,
    // and the number of recovery points begun.
    void* recovery_build;
    u8 recovery_points_begun;

    // What the last cut or copy took (fileio/copybuf.h) until the command
    // hands it on; freed with the canvas.
    struct CopyBuffer* copy_buffer;

    // File options (a byte pair per file type) of the last save and of the
    // last export.
    u8 saved_file_options[20];
    u8 exported_file_options[20];

    // The layer whose path is being plotted (session thread), and the user
    // interface's copy of it, taken by the replies of the vector edits.
    u32 plot_layer_id;
    u32 plot_layer_id_ui;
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
// After a loader or a recovery built the layers.
void canvas_prepare_loaded(Canvas* canvas);
// The document's path: its folder (drive and directory) and its file name.
void canvas_set_document_path(Canvas* canvas, const wchar_t* path);
// A new format: with the same size only resolution and units change; else
// every grid is fitted and new levels are built and swapped in under the
// render lock. 0, or -1 with the old size in force (grids already fitted
// stay fitted).
int canvas_apply_format(Canvas* canvas, const CanvasFormat* format, bool rerender_vector_layers);
// For canvases whose size follows a window; true when the size changed.
bool canvas_resize_to_view(Canvas* canvas, i32 width, i32 height);
// Modes above 1 are refused (-1). With conversion the pixels of every layer
// are converted to the new format first; running out of memory then leaves
// the canvas unchanged (-1).
int canvas_set_color_mode(Canvas* canvas, u32 mode, bool convert_layers);
// Normalises the background byte and sets the background pixel.
void canvas_set_background(Canvas* canvas, u8 mode);
void canvas_set_effect_color_mode(Canvas* canvas, u32 mode);
void canvas_update_resolution_factors(Canvas* canvas);
// A lightweight canvas for previews: no id, not listed, no history, fill
// units or cell grids; 72 dpi.
Canvas* canvas_create_light(const CanvasCreateParams* params, u32 flags);
void canvas_destroy_light(Canvas** var);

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
