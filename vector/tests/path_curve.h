// A path's control points and the curve it draws as lists of points, and how
// far a point lies from such a list, for the tests of this folder that hold
// a fitted path against the stroke it was fitted to.
#pragma once

#include <cmath>
#include <vector>

#include "document/vecmodel.h"
#include "raster/bezier.h"

// A point of the path on the canvas (its origin added) or in its own frame.
inline Vec2 path_point_at(const Path* p, Vec2 v, bool on_canvas)
{
    return on_canvas ? Vec2{v.x + p->header.origin_x, v.y + p->header.origin_y} : v;
}

inline std::vector<Vec2> control_points(const Path* p, bool on_canvas = false)
{
    std::vector<Vec2> v;
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next)
        v.push_back(path_point_at(p, cp->body.pos, on_canvas));
    return v;
}

// The curve the path draws: each segment's Bezier at steps steps, then the
// last control point.
inline std::vector<Vec2> curve_flattened(const Path* p, int steps, bool on_canvas = false)
{
    std::vector<Vec2> out;
    for (auto* cp = static_cast<const ControlPoint*>(p->ctlpts.first); cp; cp = cp->next) {
        const ControlPoint* n = cp->next;
        if (!n) {
            out.push_back(path_point_at(p, cp->body.pos, on_canvas));
            break;
        }
        const CubicBezier b = {{cp->body.pos, cp->body.handle_out, n->body.handle_in, n->body.pos}};
        for (int i = 0; i < steps; i++) {
            Vec2 v;
            bezier3_point(&v, &b, i / (double)steps);
            out.push_back(path_point_at(p, v, on_canvas));
        }
    }
    return out;
}

inline double polyline_distance(const std::vector<Vec2>& line, double x, double y)
{
    double best = 1e300;
    for (size_t i = 0; i + 1 < line.size(); i++) {
        const Vec2 a = line[i], b = line[i + 1];
        const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
        double t = l2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / l2 : 0.0;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        best = std::fmin(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    }
    return best;
}
