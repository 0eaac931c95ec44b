// Bringing every layer of a canvas to a new pixel size: raster layers
// (selection, layer masks, normal layers) are resampled tile by tile with the
// interpolation the artist chose, linework and shape layers are scaled
// geometrically, and the size-dependent layer effects follow. Session
// thread, inside the canvas format operation's history step.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct CanvasFormat;
struct Layer;

// Every layer resampled from the old format's size to the canvas's (which
// the canvas already carries), recorded. mode: RESAMPLE_NEAREST ..
// RESAMPLE_LANCZOS3. Aborts (err_abort) when memory runs out; the format
// operation's end then calls resample_release.
void canvas_resample(Canvas* canvas, const CanvasFormat* old_format, u32 mode);
// After a size or resolution change: paper texture scales and water fringe
// widths times the larger scale factor of the change (within their ranges),
// halftone screens rebuilt, recorded.
void canvas_resample_effects(Canvas* canvas, const CanvasFormat* old_format);
// The layers the resample scales geometrically belong to the subsystems
// above this one (linework and shape layers, ruler layers): the shell
// installs their scalers; a null one leaves those layers as they are.
struct ResampleLayerScalers {
    void (*vector)(Canvas* canvas, Layer* layer, double sx, double sy);
    void (*ruler)(Canvas* canvas, Layer* layer, double sx, double sy);
};
extern ResampleLayerScalers resample_layer_scalers;
