// The perspective grid's geometry, on the record's points array. The first
// face is the quadrilateral of points 12 to 15; its opposite edges meet at
// the green point, point 0 (edges 12-13 and 15-14), and the blue point,
// point 1 (edges 12-15 and 13-14), either of which may be a direction. With
// three vanishing points the grid is a box: a second face, points 16 to 19,
// whose corners lie on the red edges from the first face's corners toward
// the red point, point 2, at the height given by the
// height fraction (finite red point) or distance (red direction). Every
// function works in the record's local frame; all results are 0 or -1.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

struct Canvas;
struct RulerRecord;

// Faces of a box.
#define GRID_BOX_FACES 6u

// The knot spacing: 1 / green count, 1 / blue count.
void perspective_grid_knot_steps(RulerRecord* r);
// The vanishing points, the face centres (points 10 and 11), the quad map and the
// valid byte of the first face. -1 (not valid) when a face's diagonals do
// not meet or a finite vanishing point lies within the span of one of its
// own edges (the face folds over).
i32 perspective_grid_build(RulerRecord* r);
// The red axis (points 21 and 22), the diagonals' vanishing points (3 and
// 4), the height handle (11) and the second face, then the front edge. 0 at once for
// two vanishing points; -1 when the first face is not valid, an edge of the
// box does not meet, or the second face is not convex.
i32 perspective_grid_build_box(RulerRecord* r);
// Point 9: the mean of the corners of both faces (the first alone for a plane).
void perspective_grid_centre(RulerRecord* r);
// The edge of the first face (12 to 15, named by its first corner) whose
// midpoint lies farthest from the red point, or else from the blue and
// green points; 12 without a finite vanishing point.
void perspective_grid_front_edge(RulerRecord* r);
// Two points of the horizon, the line through the green and blue points;
// false when both are directions.
bool perspective_grid_horizon(const RulerRecord* r, Vec2* a, Vec2* b);
// The height fraction and distance read back from the second face's centre
// (point 11) when the box has height, or from the inset of a flat box's
// first second-face corner (point 16) when from_inset is set.
void perspective_grid_sync_height(RulerRecord* r, bool from_inset);
// perspective_grid_sync_height (from the inset), then whether the height
// fraction is within [-10, 0.95]: a box may not reach its red point.
bool perspective_grid_height_ok(RulerRecord* r);
// The grid's vanishing-point lock: 0 or 1, -1 toggles.
void perspective_grid_set_lock(RulerRecord* r, i32 value);
// Lays the grid on a plane of a perspective ruler of two or three points
// (its derived points current): 0 the green and red plane through the
// ruler's near and left corners, 1 the blue and red plane through the near
// and right corners, 2 the ground. The grid takes the ruler's frame and its
// lock is set. -1 with the grid unchanged when the result does not build.
i32 perspective_grid_fit_plane(RulerRecord* grid, const RulerRecord* pers, i32 plane);
