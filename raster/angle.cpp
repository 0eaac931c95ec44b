/*
 * Reduces angle differences to the shortest signed turn, modulo a full turn for directions and
 * modulo half a turn for undirected lines.
 */
#include "raster/angle.h"

#include <cmath>

double angle_wrap(double theta)
{
    const double two_pi = 2.0 * M_PI;
    // fmod keeps the sign and leaves less than a full turn, so one correction below is enough.
    if (theta <= -two_pi || theta >= two_pi) theta = fmod(theta, two_pi);
    if (theta < -M_PI) theta += two_pi;
    else if (theta > M_PI) theta -= two_pi;
    return theta;
}

double angle_diff(double a, double b) { return angle_wrap(b - a); }

double angle_between_dirs(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1)
{
    return angle_wrap(atan2(q1->y - q0->y, q1->x - q0->x) - atan2(p1->y - p0->y, p1->x - p0->x));
}

double line_angle_between(const Vec2* p0, const Vec2* p1, const Vec2* q0, const Vec2* q1)
{
    Vec2 p = {p1->x - p0->x, p1->y - p0->y}, q = {q1->x - q0->x, q1->y - q0->y};
    double d = vec2_line_angle(&q) - vec2_line_angle(&p);
    // A line turned by pi is the same line, so a difference of 170 degrees becomes -10.
    if (d < -M_PI / 2) d += M_PI;
    else if (d > M_PI / 2) d -= M_PI;
    return d;
}
