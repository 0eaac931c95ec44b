// The target layer's own texture plane as a brush texture (texture category
// 1): strokes and linework shapes on a layer with a paper texture read the
// layer's level-0 texture through the brush texture bytes, so the paint
// follows the paper the layer shows. The stroke holds its own byte view of
// the layer's texture for its whole length.
#pragma once

#include "brush/stroke.h"

struct Layer;

// Binds the layer's texture plane as the stroke's brush texture, read
// inverted unless `invert`: by default the paint settles where the paper
// darkens the layer and keeps off where it lightens it. Anything held
// before is released. False, with nothing bound, when the layer has no
// texture plane or memory runs out.
bool stroke_texture_plane_take(BrushStroke* stroke, const Layer* layer, bool invert);

// The stroke set-up's step for texture category 1: binds the target layer's
// plane with the tool's invert flag (toggled by the reverse flag while the
// main colour is transparent), or switches the texture off when the layer
// has none. Other categories are left alone.
void stroke_texture_plane_setup(BrushStroke* stroke);
