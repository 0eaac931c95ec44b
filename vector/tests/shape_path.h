// Paths through given points for the shape layer's tests and its
// benchmark (no test framework here, so the benchmark includes it too).
#pragma once

#include <vector>

#include "document/vecmodel.h"
#include "raster/vec2.h"
#include "vector/vector_layer.h"

// A path's line: category, width, bevel length and roundness.
struct Outline {
    u8 linecat;
    float linewd;
    float bevellen;
    u8 bevelrnd;
};

// A path through the canvas points (corners, or smooth with the given
// handles, in and out for each point) added to the shape, its curve
// computed.
inline void shape_path_add(Layer* l, Shape* s, const std::vector<Vec2>& points, const Outline& line,
                           const std::vector<Vec2>* handles = nullptr, bool closed = true)
{
    Path* path = path_new_empty(PathType_CubicBezier);
    path->id = vector_layer_new_path_id(l);
    path->header.closed = closed ? 1 : 0;
    shape_add_path(s, path);
    for (size_t i = 0; i < points.size(); i++) {
        ControlPoint* c = path_add_ctlpt_at(path, nullptr, &points[i], 1.0, 1.0);
        if (handles) {
            c->body.handle_in = (*handles)[2 * i];
            c->body.handle_out = (*handles)[2 * i + 1];
        } else {
            c->body.corner = 1;
        }
    }
    LineProperties* lp = path_line_props(path);
    lp->linecat = line.linecat;
    lp->linewd = line.linewd;
    lp->bevellen = line.bevellen;
    lp->bevelrnd = line.bevelrnd;
    path_curve_compute(path);
}

