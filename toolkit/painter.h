// The UI surface painter: anti-aliased vector shapes on a 32-bit surface
// with pixels. A vector rasteriser of 16 x 16 pixel units hangs on the
// surface; path and paint calls go to it one to one, and painter_composite
// puts the coverage onto the pixels in solid colours or registered gradients.
//
// Paint values: a path filled or stroked with fill mode 0 carries a colour
// 0x00RRGGBB (alpha in the top byte when the composite keeps it); fill mode 1
// carries the index of a gradient of painter_add_gradient.
#pragma once

#include "raster/vec2.h"
#include "toolkit/surface.h"

// painter_composite flags.
#define PAINTER_KEEP_ALPHA 0x1 // else 0xFF000000 is OR-ed into every solid colour
#define PAINTER_EDGES 0x2      // resolve cells from edge pieces instead of the surface sweep

// Only whole units inside the surface are drawn: the clip (the whole surface
// without one) is cut to the surface's size rounded down to 16. Null when
// memory runs out, the re-targeting fails or the surface has no 32-bit pixels.
VectorRasteriser* painter_begin(Surface* s, const Rect* clip);
// Clears the paths and edges and destroys every registered gradient.
void painter_end(Surface* s);

void painter_path_begin(Surface* s);
void painter_path_discard(Surface* s);
void painter_move_to(Surface* s, const Vec2* p);
void painter_close(Surface* s, float bevel, float roundness);
void painter_line_to(Surface* s, float bevel, float roundness, const Vec2* p);
void painter_bezier_to(Surface* s, float bevel, float roundness, const Vec2* c1, const Vec2* c2, const Vec2* end);
void painter_arc_to(Surface* s, double rx, double ry, double rotation, int large_arc, int sweep, const Vec2* end);
void painter_stroke(Surface* s, float width1, float width2, i32 paint);
void painter_fill(Surface* s, u8 winding, u8 fill_mode, i32 paint);

// Kind 0 linear, 1 radial between the points; 2 conical around p1 with p2
// the unit vector of its start direction. stops: a word whose low byte is the
// count n, then n colours (their alpha is made opaque). The index 0..6, or -1
// when seven are registered or memory runs out.
int painter_add_gradient(Surface* s, int kind, const Vec2* p1, const Vec2* p2, const u32* stops);
// Draws everything filled and stroked since the last clear: opacity 0..256,
// curve strength 0..256 (more is 256) towards the built-in coverage curve.
void painter_composite(Surface* s, u32 opacity, int strength, u32 flags);
