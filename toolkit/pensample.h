// One pen sample as pen input delivers it to a view and, wrapped in an input
// item, to a brush stroke. 64 bytes.
#pragma once

#include "foundation/base.h"

// PenSample::source
enum : u8 { PEN_SOURCE_MOUSE = 0, PEN_SOURCE_TABLET = 1 };

struct PenSample {
    u8 source;  // PEN_SOURCE_*
    u8 cursor;  // cursor kind (pen tip, eraser end, ...)
    u8 buttons; // bit 0: tip down
    u8 reserved[5];
    double x, y;     // window pixels; canvas pixels once the view has mapped them
    double pressure; // 0 .. 1
    double azimuth;  // radians
    double altitude; // radians
    double spare;    // carried along unchanged (the ellipse angle of a ruler stroke)
    double unused;
};
static_assert(sizeof(PenSample) == 64, "a pen sample is 64 bytes");
