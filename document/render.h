// Render set-up and tile sources: how a layer's attributes become the effect
// parameters in force, what each of its six level grids is told to deliver
// (its pixels, a layer effect, the paper texture), the tile sources of
// raster, linework and floating layers and of layer masks, and the hook that
// turns the selection into the view's selection marker.
//
// The compositor asks a layer's tile source for the tile to blend at the
// context's position and level, with a request mask; a source uses only the
// source flags of the level grid that the mask also has.
#pragma once

#include "foundation/base.h"
#include "document/layer.h"

struct Canvas;
struct SparseArray;

// Source flags of a level grid (TileGrid::render_flags, low 8 bits).
#define RENDER_SRC_PIXELS 0x01u       // the level's own pixels
#define RENDER_SRC_EFFECT_CACHE 0x02u // an effect cache tile per tile with content
#define RENDER_SRC_CACHED_EFFECT 0x04u // the effect hook on the cached tile (pixels unused)
#define RENDER_SRC_EFFECT 0x08u       // the effect hook on the pixels
#define RENDER_SRC_TEXTURE 0x10u      // the texture hook, last

// Effect hook of a level grid (stored in TileGrid::effect_source): the tile
// with the effect applied, computed into `out` (which may be `tile`); the
// cached effect tile is passed for the cached form, else null.
typedef void* (*RenderEffectSource)(void* out, const void* tile, const void* cached, Layer* layer,
                                    RenderContext* rc);

// The layer effects themselves are built by the effect subsystem, which
// installs its hooks here at start. An effect kind whose hooks are missing
// renders as no effect.
struct RenderEffectServices {
    RenderEffectSource fringe;          // pixels with the cached fringe tile
    RenderEffectSource binary;          // on the fly from the pixels
    RenderEffectSource binary_cached;   // from the cached tile
    RenderEffectSource halftone;        // on the fly
    RenderEffectSource halftone_cached;
    LayerEffectBuilder fringe_builder;  // level-0 effect tile, then reduced
    LayerEffectBuilder binary_builder;
    LayerEffectBuilder halftone_builder;
};
extern const RenderEffectServices* render_effect_services;

// Parameters from the attributes, and the render fields of the six levels.
// A change of effect kind frees every effect cache first.
void layer_setup_render(Canvas* canvas, Layer* layer);
// Mode 0: layer_setup_render for every layer of the array (up to its count or
// the first null). Other modes put the layers into the live state of
// previews and transforms: fringe layers (unless mode is 3) lose their
// caches and every level renders pixels (plus texture); binary colour and
// halftone layers compute the effect on the fly at every level.
void layer_setup_render_all(Canvas* canvas, u32 mode, SparseArray* layers);
// The float of the layer takes its visibility, paper and effect attributes
// and render fields.
void layer_copy_render_to_float(Canvas* canvas, Layer* layer);
// True when the layer's level-0 pixels reach the picture through an effect
// or the paper texture: what it looks like is then not its pixels, and a
// reader of its look renders each tile.
bool layer_renders_through_effects(const Layer* layer);
// Renders level-0 tile (rc->column, rc->row) of the layer with its effects
// and texture into `block` (1024 pixels of the layer's format); false when
// the tile has no content. A float attached to the layer is not included.
bool layer_render_tile(void* block, Layer* layer, RenderContext* rc);
// Frees every effect cache tile of the six levels.
void layer_release_effect_caches(Layer* layer);

// Tile sources (LayerTileSource).
void* layer_tile_source_common(void* out, Layer* layer, RenderContext* rc, u32 mask);
void* layer_tile_source_linework(void* out, Layer* layer, RenderContext* rc, u32 mask);
void* layer_tile_source_float(void* out, Layer* layer, RenderContext* rc, u32 mask);
// The source a layer draws through when nothing has swapped it: its own, or
// with a float attached the one that composes the float over it.
LayerTileSource layer_resting_tile_source(const Layer* layer);
// Texture hook (LayerTextureHook): the paper texture applied to the tile.
void* layer_texture_source(void* out, const void* tile, Layer* layer, RenderContext* rc);

// Layer mask hooks: state 0 empty, 1 block, 2 solid; the value form also
// gives the block address or the solid value. A complemented block is
// written to rc->mask_out.
u32 layer_mask_state(Layer* mask, RenderContext* rc);
u32 layer_mask_value(Layer* mask, RenderContext* rc, u64* value);

// Selection outline (LayerOutlineHook): for the 32 x 32 view pixels of the
// context's tile, alpha byte 128 where the selection is non-zero and 0
// elsewhere, bit 0 added outside the canvas area of the level.
void layer_selection_outline(Layer* selection, RenderContext* rc, void* pixels);
