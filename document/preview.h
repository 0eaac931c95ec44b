// Live previews: a filter, a colour adjustment or the gradient tool shows
// its result on the canvas before it is applied, without touching the
// layer's pixels. The target layer (a raster layer, the selection or a
// layer mask) is switched into a preview mode in which its tile source (for
// masks its two mask hooks) computes the previewed tile on demand through
// the caller's tile function. The filter apply runs the same function over
// the tiles for real (history/filterapply.h).
#pragma once

#include "foundation/base.h"
#include "document/layer.h"

struct Canvas;

// What the tile function receives and may change. It starts with the
// layer's tile in both halves; the function may replace the result by a
// block it made (state 1) or a value (state 2, 0 empty), or set the paint
// value, which is then painted over the layer's tile.
struct LayerPreviewTileInfo {
    u64 source;       // the layer's slot: a block address or the solid value
    u64 slot;         // the result
    u32 source_state; // 0 empty, 1 block, 2 solid
    u32 state;
    u64 paint_value;
    u8 paint_state;
};

// Modes: 0 off, 1 and 3 limited by the selection (3 also leaves empty tiles
// empty), 2 the whole layer.
enum : i32 { PREVIEW_OFF = 0, PREVIEW_SELECTION = 1, PREVIEW_WHOLE = 2, PREVIEW_SELECTION_KEEP_EMPTY = 3 };

// Stores the function, value and data, picks the masked paints and the
// composite by the preserve-opacity lock (own or inherited), and sets the
// mode (the hooks follow with layer_preview_set_mode).
void layer_preview_begin(Canvas* canvas, Layer* layer, i32 mode, LayerPreviewTile tile, u64 value, void* data);
// Clears the preview state and puts the layer's own hooks back.
void layer_preview_end(Canvas* canvas, Layer* layer);
// Installs the hooks of the mode: the selection-limited ones for modes 1 and
// 3 while the selection has content, the whole-layer ones for mode 2 (and 1
// and 3 without a selection), the layer's own for 0. Raster layers and the
// selection swap their tile source, layer masks their mask hooks; other
// types keep theirs.
void layer_preview_set_mode(Canvas* canvas, Layer* layer, i32 mode);

// True when the layer or a folder it lies in preserves pixel opacity.
bool layer_keeps_opacity(Layer* layer);

// The hooks (worker threads). The preview is computed at level 0; reduced
// levels show the layer's own tiles.
void* layer_tile_source_preview_selection(void* out, Layer* layer, RenderContext* rc, u32 mask);
void* layer_tile_source_preview_whole(void* out, Layer* layer, RenderContext* rc, u32 mask);
u32 layer_mask_state_preview(Layer* mask, RenderContext* rc);
u32 layer_mask_value_preview(Layer* mask, RenderContext* rc, u64* value);
