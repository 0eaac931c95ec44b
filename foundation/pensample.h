// One pen sample: the one record in which every pointing source (WinTab,
// RealTimeStylus, pointer pen messages and the mouse) hands a position to the
// window core, and which a view wraps in an input item for a brush stroke.
// 64 bytes.
#pragma once

#include "foundation/base.h"

// PenSample::source. The window core keeps the last delivered pen sample and
// sets its source to PEN_SOURCE_NONE when the pen leaves.
enum : u8 { PEN_SOURCE_NONE = 0, PEN_SOURCE_TABLET = 1, PEN_SOURCE_MOUSE = 2 };
// PenSample::cursor
enum : u8 { PEN_CURSOR_TIP = 0, PEN_CURSOR_ERASER = 1 };

struct PenSample {
    u8 source;  // PEN_SOURCE_*: TABLET is any pen device
    u8 cursor;  // PEN_CURSOR_*
    u8 buttons; // bit 0: tip down; higher bits: barrel buttons as the device numbers them
    u8 reserved[5];
    double x, y;     // screen pixels from a pen source; client pixels once dispatched to a window
    double pressure; // 0 .. 1, after the minimum-pressure mapping
    double azimuth;  // radians in (-pi, pi]: 0 towards +x, pi/2 towards +y (down); 0 without tilt
    double altitude; // radians in [-pi/2, pi/2]: pi/2 is perpendicular to the surface
    double spare;    // pen sources write 0; the view or brush may carry a value here (a ruler stroke's ellipse angle)
    double unused;   // 0 from every source
};
static_assert(sizeof(PenSample) == 64, "a pen sample is 64 bytes");
