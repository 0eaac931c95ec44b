// Aliased dabs of the Pixel Art Pen and the binary pens: a pixel is painted
// fully when its centre lies in the dab's disc, else not at all. Dabs are
// placed one per pixel-grid step, never at a continuous spacing, so a line
// neither skips nor doubles a pixel. Also the snap of a dab to the pixel
// grid and the small region helpers the pixel-based brushes share.
#pragma once

#include "brush/stroke.h"

struct TileGrid;

// dab_emit of the pixel pens: at most one dab per call, when the pixel
// stepping accepts the sample; the distance to the next call is always 1/3
// pixel, so that no pixel of the path is stepped over.
void pixel_dab_emit(BrushStroke* stroke, StrokeCopy* copy, DabShapeState* state, DabList* pending,
                    const StrokeSample* sample);
// tile_paint of the pixel pens: aliased discs accumulated into the coverage
// slot with each dab's amount now; returns the flags with the new coverage
// state in bits 0-1 (there is no deferred coverage).
u32 pixel_tile_paint(u32 worker, const Rect* tile, BrushStroke* stroke, StrokeCopy* copy, BrushWorkRecord* work,
                     u32 flags, u8* out_flags, u64* cover_slot, u64* deferred_slot, u64* bin_slot);
// The hook set of the pixel pens.
void hooks_install_pixel(BrushStroke* stroke);

// A dab of radius r at (x, y) snapped to the pixel grid: with the stroke's
// pixel-centre flag the centre moves to its pixel's centre and the diameter
// becomes ceil(2r + 1) made odd, else the centre stays and the diameter is
// ceil(2r) made odd; the new radius is half of it. Bounds: floor and ceiling
// of the centre -+ the radius.
void dab_snap_pixel(const BrushStroke* stroke, double x, double y, double r, float position[2], float* radius,
                    Rect* bounds);

// Region helpers over the work record's rectangle (its first four values).
// Uniform: every tile of the rectangle holds the same solid value or is
// empty, and the first is not a block; the value (0 for empty) goes to *value.
bool tile_region_uniform(const BrushWorkRecord* work, const TileGrid* grid, u64* value);
// 2 when the region is uniform (its value in *value); otherwise the
// one-channel grid's rectangle, clipped to the canvas and 0 outside it, is
// copied into buffer with the rectangle's width as stride, and 1.
int tile_region_read(const BrushStroke* stroke, const BrushWorkRecord* work, const TileGrid* grid, u16* buffer,
                     u64* value);
// The work buffer (32 wide, at the rectangle's tile position) times the
// region buffer (rectangle-wide, mode bit 0 set) or times the uniform value
// (bit 0 clear): v = (2v x 2m) >> 16.
void work_mul_region(BrushWorkRecord* work, const Rect* rect, u32 mode, const u16* region, u64 value);
