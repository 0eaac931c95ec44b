// Composition: the canvas image is never stored whole. Each tile that is shown
// or exported is composed on demand, on a worker thread, by walking the
// canvas's visible composition list and calling each entry's composite hook
// with an accumulator. The lists are rebuilt from the layer list whenever
// order, visibility, blend modes, opacity, clipping, masks, folders or the
// solo layer change; between two rebuilds the hooks only read layer fields.
//
// Accumulators: slot 0 of a worker's RenderContext is the top accumulator
// (the canvas tile); a layer's own scratch accumulator is the slot at its
// composition_depth, one above the slot it composes into. Folders with their
// own blend mode and faded pass-through folders collect their contents in
// their own slot; a pass-through folder at full opacity without a mask hands
// its contents its parent's accumulator; a clipping base collects its
// clipped layers in its own slot.
#pragma once

#include "foundation/base.h"
#include "document/layer.h"
#include "raster/rect.h"

struct Canvas;
struct TileGrid;

// Accumulator slots of a worker, slot 0 the top one. Nesting is bounded by
// the folder depth limit (10): each folder level and each clip group inside
// it takes at most one slot.
#define COMPOSE_SLOTS 32
#define COMPOSE_TILE_BYTES 8192

// One accumulator: a lazy tile. Until it is materialised its content is a
// block to copy (state bit 0) or one solid pixel.
struct CompositeSlot {
    u64 value;
    void* buffer; // the worker's 32 x 32 tile of this slot
    u8 state;
    u8 materialised;
};
#define COMPOSITE_SLOT_BLOCK 1u

// Request mask: which source flags of a level grid a tile source may use
// (document/render.h). Display compositing asks for everything.
#define RENDER_REQUEST_ALL 0xFFu

// Effects mask bit that lets a folder apply its paper texture.
#define RENDER_EFFECT_TEXTURE 0x10u

// The per-worker record tile compositing works in.
struct RenderContext {
    i32 column, row; // tile position at the level
    u32 level;       // 0 to 5: the layers' level grids
    u32 tile_flags;
    void* selection_tile;
    u32 selection_state;
    u8 selection_overlay;
    u8 effects_mask;  // 255 when compositing for display
    u32 request_mask; // RENDER_REQUEST_ALL for display
    u32 worker;
    Canvas* canvas;
    const PixelFormat* format; // of the accumulators: the canvas's layers
    CompositeSlot slots[COMPOSE_SLOTS];
    void* scratch;                 // masked merges
    void* source_tile;             // output of sources called outside a hook
    void* float_tile;              // a float's tile while its owner's is combined
    u16* texture;                  // 1024 texture samples
    u16* mask_tiles[COMPOSE_SLOTS]; // complemented mask coverage, per slot
    u16* mask_out;                  // where the next mask hook may write
    void* vector_buffers[2];
    // Set by display_compose_tile: the tile it gave is one pixel throughout
    // (nothing was composed there: the background, with no backdrop,
    // converter or tint after it).
    u8 tile_uniform;
};

// Module start and stop: one RenderContext per worker index (a later call
// adds the missing ones), and the canvas hooks of the composition rebuild,
// the render set-up and the whole-layer level refresh. 0 or -1.
int compose_init(i32 workers);
void compose_term();
RenderContext* compose_context(u32 worker);
// A context of its own for work outside the compositing run (a file job
// rendering a layer's tiles); null when memory runs out. Free sets null.
RenderContext* compose_context_create(u32 worker);
void compose_context_free(RenderContext** rc);

// Rebuild of the composition lists (session thread, no compositing running).
void canvas_rebuild_composition(Canvas* canvas);
// The same for one folder's subtree, the folder taken as visible and its
// contents starting at slot 1; the lists end up in the folder.
void canvas_rebuild_composition_under(Canvas* canvas, Layer* folder);
// Kernel from the normal bank by the current blend mode; a pass-through
// folder repeats it for its visible children that are not clipped to a base.
void layer_update_blend_kernel(Layer* layer);
// After an attribute change: folders with their own blend mode get the folder
// hook, raster and pattern layers the plain one (masked variants with a
// mask in use).
void layer_refresh_hook(Layer* layer);
// Parent folders and the every-ancestor-open byte of the whole list.
void canvas_relink_folders(Canvas* canvas);
// True when the layer's mask is attached and in use ("uslm").
bool layer_mask_in_use(const Layer* layer);

// The overlay hook layer wraps the whole composition between a before and an
// after hook (transform previews). Install raises the abort when the layer
// cannot be made.
void canvas_overlay_install(Canvas* canvas, CompositeOverlayHook before, CompositeOverlayHook after, void* data);
void canvas_overlay_set_hooks(Canvas* canvas, CompositeOverlayHook before, CompositeOverlayHook after);
void canvas_overlay_remove(Canvas* canvas);

// The hooks (worker threads).
void composite_plain(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_clip_base(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_clip_base_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_passthrough(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_passthrough_faded(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_passthrough_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_folder(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_folder_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_folder_clip_base(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void composite_folder_clip_base_masked(CompositeSlot* acc, Layer* layer, RenderContext* rc);
void canvas_overlay_composite(CompositeSlot* acc, Layer* layer, RenderContext* rc);

// Copies the slot's block or fills its solid value into its buffer, once.
void composite_slot_materialise(CompositeSlot* slot, const PixelFormat* pf);

// Composes tile (column, row) of a level (0 to 5) over `background` (a pixel
// of the canvas format) into the context's top accumulator. Returns true
// when it was materialised (pixels in its buffer), false when the tile is
// the solid value slots[0].value.
bool canvas_compose_tile(Canvas* canvas, RenderContext* rc, i32 column, i32 row, u32 level, u64 background);

// Composes every tile of a tile rectangle of a level into `out` (a grid of
// the canvas format covering it) on the calling thread's worker pool, rows
// striped over the workers; uniform results are stored solid (0: empty).
// Waits for the job.
void canvas_compose_grid(Canvas* canvas, u32 level, const Rect* tiles, u64 background, TileGrid* out);
