// Resampling of a layer's pixels when the canvas changes its pixel size
// with its resolution: the content is scaled by the ratio of the new size to
// the old one about the canvas origin. Session thread; tiles on the workers.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct HistoryAction;
struct TileGrid;

// Resampling modes of the resolution dialog.
#define RESAMPLE_NEAREST 0u
#define RESAMPLE_BILINEAR 1u

// A new grid of the source's format whose pixel (x, y) samples the source
// at ((x + 0.5) / sx - 0.5, (y + 0.5) / sy - 0.5), over the scaled bounds of
// the source's content; null when the source is empty (*empty set) or memory
// ran out. Bilinear mixes the four neighbours per 16-bit channel (the
// pixels are premultiplied), rounding to nearest; nearest takes the pixel
// the centre falls in. With a picture rectangle (the canvas the source
// belongs to) a sample inside it takes its neighbours from inside it, so
// the picture's edge does not fade into what lies beyond it.
struct Rect;
TileGrid* tilegrid_scaled(const TileGrid* source, u32 type, u32 depth, double sx, double sy, u32 mode, bool* empty,
                          const Rect* picture = nullptr);
// The layer's level-0 content replaced by its scaled copy, recorded into
// the action; abort when memory runs out.
void layer_resample(Canvas* canvas, Layer* layer, HistoryAction* action, double sx, double sy, u32 mode,
                    const Rect* picture = nullptr);
