// Scaled textures: a repeating image (a layer's paper texture or a brush's
// texture) prepared for sampling at a scale in percent and, for a layer, at
// each of the six levels of its grids. When the texture at that scale is
// smaller than the image, a reduced copy is rendered once and sampled 1:1;
// otherwise the image itself is sampled with scaling. Samples wrap around the
// image in both directions, so the texture tiles the canvas.
#pragma once

#include "foundation/base.h"
#include "raster/imgbuf.h"

struct TileGrid;

struct ScaledTexture {
    ImageBuffer* image;  // what is sampled: the source, or the rendered reduction (one reference)
    ImageBuffer* source; // one reference
    i32 refs;            // brush textures: scaled_texture_get / scaled_texture_put
    i32 width, height;   // size of the texture at this scale and level
    i32 percent;         // scale of level 0
    i32 level;           // 0 to 5
    ResampleParams sample; // texture pixels to image pixels, and the output range
    double origin_x, origin_y; // canvas pixels of this level
    ResampleKernel sample_op;
    ResampleKernel sample_op_alt;
    ResampleParams render; // from the render source to the reduced image
    double render_x, render_y;
    ResampleKernel row_renderer; // null when nothing has to be rendered
};

// Level 0 at percent of the image's size, origin in canvas pixels; samples
// are 0..32767 with out16, else 0..255. Null when memory runs out. A
// reduction still has to be rendered (texture_levels_render, or rows through
// scaled_texture_render_rows).
ScaledTexture* scaled_texture_create(ImageBuffer* image, i32 percent, double origin_x, double origin_y, bool out16);
// Level i of size width x height, from level 0 and the previous level.
ScaledTexture* scaled_texture_create_level(i32 level, i32 width, i32 height, const ScaledTexture* level0,
                                           const ScaledTexture* prev);
// Drops both image references and frees the texture; clears the variable.
void scaled_texture_free(ScaledTexture** var);

// Renders rows [first, end) of the reduced image (nothing without a renderer).
void scaled_texture_render_rows(ScaledTexture* tex, i32 first, i32 end);

// Levels 1 to 5 of a level set from the texture of level 0: each side halves
// when even and is kept when odd. A failure stops the chain (later levels
// keep none). -1 when level 0 has no texture.
int tilegrid_set_build_texture_levels(TileGrid** set);
// Renders every level that needs it, as one job on the calling thread's
// worker pool (workers take the rows they own; worker 0 wraps the margins).
void texture_levels_render(TileGrid** set);
void tilegrid_set_release_textures(TileGrid** set);

// Brush textures: level 0 with origin (0, 0) and 8-bit samples, rendered at
// once; reference counted from 1. 0, or 14 when memory runs out.
int scaled_texture_get(ScaledTexture** out, ImageBuffer* image, i32 percent);
void scaled_texture_put(ScaledTexture** var);

// A brush's view of a layer texture: a new texture that shares t's images
// and place on the canvas but samples them as bytes (0..255, the 15-bit
// samples shifted right by 7), reference counted from 1 like a brush texture
// and released with scaled_texture_put. The holder keeps the images when the
// layer's textures are rebuilt under it. Null when t samples a 16-bit image
// (reduced levels) or memory runs out.
ScaledTexture* scaled_texture_share8(const ScaledTexture* t);

// width x rows samples for canvas position (x, y) of the texture's level,
// written row by row (stride in samples), with the first or second operation.
void scaled_texture_sample(const ScaledTexture* tex, i32 x, i32 y, i32 width, i32 rows, void* dst, i32 stride);
void scaled_texture_sample_alt(const ScaledTexture* tex, i32 x, i32 y, i32 width, i32 rows, void* dst, i32 stride);

// The target grid gets a new texture sharing the source grid's images and
// parameters, its origin moved by (dx, dy) (a layer's pending move). -1 when
// the source has none or memory runs out.
int tilegrid_copy_texture_shifted(TileGrid* target, const TileGrid* source, double dx, double dy);
