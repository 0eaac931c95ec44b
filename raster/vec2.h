// Two-dimensional vectors of doubles. Results go through the first argument,
// which is also returned so calls nest; the output may alias an input.
// Angles are radians; 0 points along +x, positive turns towards +y (clockwise
// on screen, where y grows downwards).
#pragma once

#include "foundation/base.h"

struct Vec2 {
    double x, y;
};

Vec2* vec2_add(Vec2* out, const Vec2* a, const Vec2* b);
// b - a: the vector from a to b.
Vec2* vec2_sub(Vec2* out, const Vec2* a, const Vec2* b);
Vec2* vec2_lerp(Vec2* out, const Vec2* a, const Vec2* b, double t);
// a moved by d towards b; a when a and b coincide.
Vec2* vec2_advance(Vec2* out, const Vec2* a, const Vec2* b, double d);
double vec2_length(const Vec2* v);
double vec2_distance(const Vec2* a, const Vec2* b);
double vec2_angle(const Vec2* v);
// The direction from a to b.
double vec2_angle_between(const Vec2* a, const Vec2* b);
// The undirected direction in [0, pi]: atan2 plus pi when negative.
double vec2_line_angle(const Vec2* v);
// (0, 0) when the length is exactly 0.
Vec2* vec2_normalize(Vec2* out, const Vec2* v);
Vec2* vec2_normalize_xy(Vec2* out, double x, double y);
// The unit vector from a to b; (0, 0) when they coincide.
Vec2* vec2_direction(Vec2* out, const Vec2* a, const Vec2* b);
Vec2* vec2_from_angle(Vec2* out, double theta);
Vec2* vec2_rotate(Vec2* out, const Vec2* v, double theta);
// centre + rotate(p - centre, theta).
Vec2* vec2_rotate_about(Vec2* out, const Vec2* centre, const Vec2* p, double theta);
