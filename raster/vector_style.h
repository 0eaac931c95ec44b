// The layer style record the vector-layer renderer builds for the
// rasteriser's layer resolution: which colour each part of a pixel gets
// where an object's fill (paint value 4 index) and stroke (4 index + 1)
// cover it. Only the record for now; the renderer fills it.
#pragma once

#include "foundation/base.h"

struct VectorLayerStyle {
    u16 fill_colour[4];   // canvas pixel format; zero when the layer has no fill
    u16 stroke_colour[4];
    i32 stroke_mode;      // 0 stroke everywhere, 1 only over the fill, 2 and above only outside it
    u8 fill_over_stroke;  // where fill and stroke of an object overlap, the fill wins
};
