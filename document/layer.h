// The layer record: every layer of a canvas, the canvas's selection and its
// internal scratch raster. Creation, destruction, the switch of pixel depth
// and the refitting of the level grids to the canvas.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "document/layertag.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"
#include "raster/rect.h"

struct Canvas;
struct Layer;
struct LayerList;
struct RenderContext;
struct TilePoolSet;
struct RulerRecord;
struct TextObject;
struct TileWorkRecord;

enum LayerType : u32 {
    LAYER_TYPE_MASK = 1,     // selection
    LAYER_TYPE_LMSK = 2,     // layer mask
    LAYER_TYPE_FOLD = 3,     // folder
    LAYER_TYPE_NORM = 4,     // raster layer
    LAYER_TYPE_PATT = 5,     // pattern
    LAYER_TYPE_LIWK = 6,     // linework
    LAYER_TYPE_SHAP = 7,     // shape
    LAYER_TYPE_TEXT = 8,     // text
    LAYER_TYPE_NGRD = 9,     // paper grid
    LAYER_TYPE_PERS = 10,    // perspective ruler
    LAYER_TYPE_GRID = 11,    // perspective grid
    LAYER_TYPE_SYMM = 12,    // symmetric ruler
    LAYER_TYPE_RULR = 13,
    LAYER_TYPE_INTERNAL = 14 // scratch raster of the canvas
};

// Pixel depth byte.
enum : u8 {
    LAYER_DEPTH_COLOR = 0, // four 16-bit channels
    LAYER_DEPTH_GREY = 1,  // grey and alpha
    LAYER_DEPTH_MONO = 2,  // one channel: coverage or mask value
    LAYER_DEPTH_NONE = 31  // no raster
};

// Ids at and above this value are never given to layers.
#define LAYER_ID_LIMIT 0xffff0000u
// The canvas's internal scratch layer.
#define LAYER_ID_INTERNAL 0xffff0100u
// Level grids per level set: level 0 and reduced levels 1 to 5.
#define LAYER_LEVELS 6

// Creation flags.
#define LAYER_CREATE_DEFAULT_NAME 0x1u
#define LAYER_CREATE_KEEP_ID 0x2u

// Panel refresh bits (the layer's flag word).
#define LAYER_FLAG_PANEL_OWNED 0x1u   // the panel block is owned and new
#define LAYER_FLAG_FLOAT 0x2u         // a float was attached or detached
#define LAYER_FLAG_MASK 0x12u         // a layer mask was attached or detached
#define LAYER_FLAG_CREATED 0x30u
#define LAYER_FLAG_PERS 0x100u
#define LAYER_FLAG_GRID 0x200u
#define LAYER_FLAG_SYMM 0x400u
#define LAYER_FLAG_NGRD 0x1000u

// Dirty kinds of the dirty-layer list.
#define LAYER_DIRTY_REFIT 0x1u

// Bytes of each of the two work buffers of a vector layer.
#define LAYER_VECTOR_BUFFER_SIZE 8192
// Bytes of the zeroed panel block of types 3 to 12 (its layout is the panel's).
#define LAYER_PANEL_BLOCK_SIZE 256

// Hooks. Every hook slot of a layer holds a function; the defaults do nothing.
// Tile source: the tile to blend for a request, or null for nothing; `out` is
// the scratch tile a computed tile is written to.
typedef void* (*LayerTileSource)(void* out, Layer* layer, RenderContext* request, u32 mask);
struct CompositeSlot;
// Composes the layer's part of the current tile into the accumulator.
typedef void (*LayerCompositeHook)(CompositeSlot* acc, Layer* layer, RenderContext* request);
// The two hooks of the overlay hook layer, around the wrapped composition.
typedef void (*CompositeOverlayHook)(CompositeSlot* acc, Layer* layer, RenderContext* request, void* data);
// Layer mask hooks: state 0 empty, 1 block, 2 solid; the value form also
// gives the block or the solid value.
typedef u32 (*LayerMaskStateHook)(Layer* mask, RenderContext* request);
typedef u32 (*LayerMaskValueHook)(Layer* mask, RenderContext* request, u64* value);
typedef void (*LayerOutlineHook)(Layer* selection, RenderContext* request, void* pixels);
// Texture hook: the tile with the paper texture applied, written to `out`
// (which may be the tile itself).
typedef void* (*LayerTextureHook)(void* out, const void* tile, Layer* layer, RenderContext* request);
typedef PfEffect LayerTextureKernel;
typedef int (*LayerEffectBuilder)(Layer* layer, i32 column, i32 row, u32 worker);
typedef void (*LayerMoveHook)(Layer* layer);
// Draws a shape of a vector layer into its tiles (null shape: flush) and
// widens the rectangle by what it may have changed.
typedef void (*LayerVectorDrawHook)(Canvas* canvas, Layer* layer, void* shape, Rect* bounds);
// The tile function of a live preview or a filter apply (document/preview.h).
struct LayerPreviewTileInfo;
typedef bool (*LayerPreviewTile)(void* data, Layer* layer, i32 column, i32 row, void* out, void* request,
                                 LayerPreviewTileInfo* info);

// Per-worker record of a layer (tile reservations of a move integration).
struct LayerWorkerScratch {
    i64 reserved_tiles;
    i64 reserved_blocks;
    void* reserve;
};

struct LayerCreateParams {
    u32 id;         // 0: the canvas's next_layer_id
    u32 type;       // LayerType
    u8 has_rect;    // else the canvas rectangle
    Rect rect;
    u64 option;     // type 14: depth choice; 2: mask options; 10, 11: vanishing points; 8: layout
    u64 option2;    // type 8: character style
};

struct Layer {
    // Canvas layer list (topmost first; a folder's contents follow it).
    Layer* next;
    Layer* prev;
    LayerList* list;
    const PixelFormat* pixel_format;
    Layer* float_layer;  // the floating selection attached to this layer
    Layer* layer_mask;   // type 2
    Layer* eraser_mark;  // mark raster of the linework eraser

    // Composition state, written by the composition pass (document/compose.h).
    u16 effective_opacity; // 0..0x4000
    u16 outside_value;     // value of tiles outside the grid
    u8 composition_depth;  // index of the private accumulator slot
    u8 effect_flags;       // bit 0 texture, 1 fringe, 2 binary colour, 3 halftone
    u8 texture_flag;       // 0x10 with a paper texture
    u8 inverted;           // stored values are complements; 2 reports solid outside the grid
    // Composition lists run from the bottommost entry up.
    Layer* visible_children; // folders
    Layer* all_children;
    Layer* clipped_visible;  // clipping bases
    Layer* clipped_all;
    Layer* next_visible;
    Layer* next_all;
    Layer* clip_base;        // of a clipped layer that found one
    u32 clip_group_id;       // the base's id for clipped layers, else its own
    u8 on_solo_path;
    u8 is_solo;
    u8 has_base;
    u8 is_clip_base;
    u8 in_clip_or_pass;      // composes with the alternative (atop) bank
    u8 solo_mark;
    u8 solo_content_mark;

    // Compositing hooks.
    LayerTileSource tile_source;
    PfFillTile fill_tile;  // solid value to block
    PfTileOp copy_tile;
    BlendKernel blend_kernel;
    LayerCompositeHook composite_hook;
    CompositeOverlayHook overlay_before; // the overlay hook layer only
    CompositeOverlayHook overlay_after;
    void* overlay_data;

    // Effect parameters in force (document/render.h).
    i32 effect_kind;
    u16 effect_width;
    i32 effect_value;  // 0..0x4000, or the halftone angle in degrees
    u16 halftone_shape;
    u32 texture_id;
    u16 texture_intensity;
    u16 texture_scale;

    Layer* float_owner; // of a float: the layer or layer mask it belongs to
    Layer* owner;       // of a layer mask: its layer

    // More pixel-format operations, texture and effect hooks, mask hooks.
    PfRectOp copy_rect;
    MaskPaintFn mask_paint;
    PfRowConvert convert_from_color;
    PfRowConvert convert_to_color;
    PfComposite composite_over;
    PfLerpRect lerp_rect;
    PfApplyMask apply_mask;
    PfApplyMask apply_inverse_mask;
    LayerTextureHook texture_hook;
    LayerTextureKernel texture_kernel;
    LayerEffectBuilder effect_builder;
    LayerMaskStateHook mask_state_hook;
    LayerMaskValueHook mask_value_hook;

    // Level sets: current, new (refit or move), saved (during a move),
    // pre-move (until a moved layer is integrated).
    TileGrid* levels[LAYER_LEVELS];
    TileGrid* new_levels[LAYER_LEVELS];
    TileGrid* saved_levels[LAYER_LEVELS];
    TileGrid* premove_levels[LAYER_LEVELS];

    LayerWorkerScratch** worker_scratch; // one per worker, types 1 to 8
    u32 worker_count;

    LayerOutlineHook outline_hook;     // selection layer only
    LayerTileSource own_tile_source;   // restored when a float is detached
    LayerTextureHook own_texture_hook;
    LayerMaskStateHook own_mask_state_hook;
    LayerMaskValueHook own_mask_value_hook;

    // Blend kernel banks of the pixel format, indexed by blend mode.
    const BlendKernel* blend_bank_over;
    const BlendKernel* blend_bank_atop;

    LayerMoveHook move_begin;
    LayerMoveHook move_apply;

    u32 texture_id_built;
    u32 texture_scale_built;

    u32 id;
    u32 type;

    u8 depth;
    u8 folder_depth;     // 0 at top level, at most 10
    u8 selected;         // in the layer panel
    u8 visible;          // own visibility
    u8 selection_source; // reference of area fill and area selection
    u8 open;             // folder contents shown in the panel
    u8 subtree_height;
    u8 folder_select_state; // effective-selected: 1 selected, 2 inside a selected folder
    u8 effective_visible;

    i32 attrs[LAYER_ATTR_COUNT];
    u32 attr_changed; // bit n: attribute n changed

    i32 offset_x;
    i32 offset_y;

    wchar_t* name_base;
    u32 name_number; // 0 none; bit 31 the parenthesised form
    wchar_t* paper_name;

    u32 float_id; // 0 without a float
    u32 id_copy;
    u32 lock_bits;     // LayerLockBits: own bits 0-3, inherited 4-7 (document/locks.h)
    u8 shown_in_panel; // every enclosing folder open
    Layer* parent_folder;

    void* panel_block; // types 3 to 12

    // Canvas work lists.
    ListLinks history_links;
    u8 on_history_list;
    ListLinks moving_links;
    u8 on_moving_list;
    void* move_record;
    ListLinks dirty_links;
    u8 on_dirty_list;
    u8 dirty_pass;   // cleared on every mark
    u8 dirty_kinds;
    Rect dirty_rect;
    ListLinks thumb_links;
    u8 thumb_queued;
    u32* thumbnail;
    i32 thumbnail_width;
    i32 thumbnail_height;
    u32 thumb_progress; // thumbnail pixels computed so far

    // Live preview state.
    void* preview_data;
    u64 preview_value;
    LayerPreviewTile preview_tile;
    MaskPaintFn preview_paint; // chosen by the preserve-opacity lock
    MaskPaintFn preview_paint_second;
    PfComposite preview_composite;

    // Tile pool tables of the layer's depth.
    TilePoolSet* pools_primary;
    TilePoolSet* pools_zeroed;
    TilePoolSet* pools_effect;

    Rect stored_bounds;
    u32 flags;        // panel refresh bits
    i32 preview_mode;

    // Vector data (types 6 and 7).
    LayerVectorDrawHook vector_draw;
    void* vector_tile_index;
    void* vector_state;
    void* vector_buffers[2];
    // Text data (type 8).
    TextObject* text;
    double text_offset[2];
    // Ruler data (types 9 to 12).
    RulerRecord* ruler;

    Layer* layer_hash_next; // chain of the canvas's layer id table

    // The last steps that changed the layer's properties and its content.
    u64 props_stamp;
    u64 content_stamp;
    // While the layer moves in the background: the count of the canvas's
    // layer-move records when its move began (a cancel unwinds down to it).
    u32 move_record_first;
    // Quarter turns and flips: 0 idle, 1 being turned, 2 turned levels built
    // in new_levels (not yet swapped in), 3 done.
    u32 turn_state;
    // Staged old and new value of an attribute change of many layers, and
    // the folder's mark byte of the layer panel.
    i32 attr_old;
    i32 attr_new;
    // Canvas resampling: the weight builder and the kernel picked for the
    // layer (indexes of the resampling tables, 0 none) and the tile
    // rectangle of its content before the run (all zero when empty).
    u8 resample_builder;
    u8 resample_kernel;
    Rect resample_tiles;
    u8 folder_marked;
};

// Services of the subsystems that own the type data of vector, ruler and text
// layers. They sit above the document engine, so they install their tables
// at start; a layer made while a table is missing has no type data.
struct LayerVectorServices {
    void* (*fragment_grid_alloc)(i32 columns, i32 rows);
    void (*fragment_grid_free)(Layer* layer, i32 columns, i32 rows);
    int (*segment_index_create)(Layer* layer);       // 0 or -1
    void (*vector_layer_free)(Layer* layer);          // paths, shapes, segment index
    LayerMoveHook move_begin;
    LayerMoveHook move_apply;
    LayerVectorDrawHook linework_draw;
    LayerVectorDrawHook shape_draw;
    // Ends a path being plotted on the canvas (recording its end in the open
    // step); nothing when none is. Called when a history step begins.
    void (*plot_finish)(Canvas* canvas);
    // Renders the shapes into the level-0 tile of a pixel rectangle: 0
    // empty, 1 a block (*out its address, the renderer's), 2 a solid value.
    u32 (*tile_render)(Layer* layer, const Rect* rect, TileWorkRecord* work, u64* out);
};

struct LayerRulerServices {
    size_t record_size;
    void (*paper_grid_init)(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
    void (*perspective_ruler_init)(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
    void (*perspective_grid_init)(Canvas* canvas, RulerRecord* ruler, u32 layer_id, u32 vanishing_points);
    void (*symmetric_ruler_init)(Canvas* canvas, RulerRecord* ruler, u32 layer_id);
    void (*ruler_free)(RulerRecord* ruler); // what the record owns, not the record
    LayerMoveHook move_begin;
    LayerMoveHook move_apply;
};

struct LayerTextServices {
    TextObject* (*text_create)(u64 layout, u64 style, void* hook, Canvas* canvas, Layer* layer);
    void (*text_destroy)(TextObject** text);
    void (*text_set_grey)(TextObject* text, bool on);
    LayerMoveHook move_begin;
    LayerMoveHook move_apply;
};

extern const LayerVectorServices* layer_vector_services;
extern const LayerRulerServices* layer_ruler_services;
extern const LayerTextServices* layer_text_services;

// Pixel depth a type gets on a canvas of the colour mode (0 colour, 1 grey);
// `option` is the creation option of type 14.
u8 layer_depth_for_type(u32 type, u32 color_mode, u64 option);

Layer* layer_create(Canvas* canvas, const LayerCreateParams* params, u32 flags);
// Types 3 to 8 and 14: pixel format, blend banks, kernels and pools of the depth.
void layer_set_pixel_depth(Layer* layer, u8 depth);
// Frees the record and everything it owns; touches no list.
void layer_free(Layer* layer);
// Clears the variable, then frees the float, the mask's float, the mask and
// the layer, each taken off the canvas's work lists first.
void layer_destroy(Canvas* canvas, Layer** var);
// Grids cover the canvas, the rectangle and (types 1, 2, 4, 8, 14) the content.
int layer_fit_grid(Canvas* canvas, Layer* layer, const Rect* rect);
int layer_resize_grid(Canvas* canvas, Layer* layer, const Rect* rect);
int layer_queue_thumbnail_by_type(Canvas* canvas, Layer* layer);

// Do-nothing defaults of the hook slots.
void* layer_tile_source_none(void* out, Layer* layer, RenderContext* request, u32 mask);
void layer_move_hook_none(Layer* layer);
