// A segment of a lasso stroke drawn in a view: straight, or a cubic Bezier
// with two control points, in canvas pixels. The view owns the strokes; the
// selection and fill operations read them under the render lock.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

enum : u8 { LASSO_SEGMENT_LINE = 0, LASSO_SEGMENT_CUBIC = 1 };

struct LassoSegment {
    LassoSegment* next;
    u8 kind;
    Vec2 start;
    Vec2 control[2]; // cubic only
    Vec2 end;
};
