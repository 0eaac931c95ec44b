// A small shape of one path with three control points, its look varied by
// the seed, for the tests that fill linework and shape layers.
#pragma once

#include "document/vecmodel.h"
#include "raster/vec2.h"

inline Shape* test_shape(u32 id, u32 seed)
{
    ShapeProperties props = {};
    props.color = 0x4000100020003000ull + seed;
    props.line_color = 0x4000000000001000ull;
    props.width = 2.5f + (float)seed;
    props.curdens = 1.0f;
    Shape* s = shape_new(id, &props);
    Path* p = path_new_empty(PathType_Normal);
    p->id = id * 10;
    shape_add_path(s, p);
    for (u32 i = 0; i < 3; i++) {
        const Vec2 at = {(double)(i * 15 + seed * 3), (double)(i * 5 + seed)};
        path_add_ctlpt_at(p, nullptr, &at, 0.5, 1.0);
    }
    return s;
}
