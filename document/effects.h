// Layer effects (water fringe, binary colour, halftone) and the paper
// texture: the effect cache tiles of the level grids, rebuilt where pixels
// changed (plus the fringe width, which reaches into neighbouring tiles) and
// reduced down the levels like the pixels; the halftone screens per level;
// the texture images per level.
#pragma once

#include "foundation/base.h"
#include "raster/rect.h"

struct Canvas;
struct HalftoneScreen;
struct ImageBuffer;
struct Layer;

// Halftone screens belong to the filter subsystem, which sets these at start.
// Without them a halftone layer renders as if its screen were blank.
struct HalftoneServices {
    // Builds the screen into *slot, or keeps the current one when the dot
    // shape and rounded cell vector are unchanged. 0, or 14 (out of memory:
    // the slot keeps its screen).
    int (*build)(HalftoneScreen** slot, double resolution, i32 lines_per_inch, i32 angle, u32 shape, i32 level);
    HalftoneScreen* (*ref)(HalftoneScreen* screen);
    void (*release)(HalftoneScreen** var);
    // Thresholds of the width x height block at level pixel (x, y), written at
    // (x_offset, y_offset) of a 32 x 32 one-channel tile.
    void (*tile_render)(i16* out, i32 x_offset, i32 y_offset, i32 width, i32 height, const HalftoneScreen* screen,
                        i32 x, i32 y);
};
extern const HalftoneServices* halftone_services;

// The image of the paper with an id, one reference for the caller (the asset
// store sets it); null when the id names no loadable image paper.
extern ImageBuffer* (*effect_paper_image)(u32 paper_id);

// A rebuild of a layer's effects over a rectangle (level-0 pixels).
struct EffectJob {
    Canvas* canvas;
    Layer* layer;
    Rect rect;
    volatile i32 barrier;
};

// Installs the effect hooks of the render set-up (render_effect_services).
void effects_init();

// Level builders (LayerEffectBuilder): the level-0 effect of tile (column,
// row), reduced into levels 1 to 5. 0, or -1 when no effect tile could be had.
int effect_build_fringe(Layer* layer, i32 column, i32 row, u32 worker);
int effect_build_binary(Layer* layer, i32 column, i32 row, u32 worker);
int effect_build_halftone(Layer* layer, i32 column, i32 row, u32 worker);

// Levels 1 to 5: each existing effect tile takes the halved region of the
// level below (even start and width), or 0 where the level below has none.
void layer_effect_reduce(Layer* layer, const Rect* rect, const void* source);

void layer_mark_effect_margin(EffectJob* job);
void layer_mark_effect_all(EffectJob* job);
void layer_mark_levels_all(Layer* layer, const Rect* rect);
void layer_rebuild_effect_area(EffectJob* job, bool update_mip_levels);
void layer_rebuild_effects(Canvas* canvas, Layer* layer, bool visible_only, bool full);
void layer_update_effects(Canvas* canvas, Layer* layer, bool visible_only, bool full);
void layer_update_texture(Canvas* canvas, Layer* layer);
