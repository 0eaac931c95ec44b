// Guides through a ruler record's points: the line through Pk toward Pj
// (Pj itself when j > 5 or its flag marks a finite point, else Pk moved
// along the unit direction Pj), where two such guides meet, and the mapping
// between a quadrilateral ruler's local points and its unit square. Every
// point is local to the record's frame.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

struct RulerRecord;

// The second point of the guide through Pk toward Pj.
Vec2 ruler_guide_point(const RulerRecord* r, i32 k, i32 j);
// Where the guide through Pk1 toward Pj1 meets the guide through Pk2 toward
// Pj2: true with the point, or false with out = Pk2.
bool ruler_guide_meet(const RulerRecord* r, i32 j1, i32 k1, i32 j2, i32 k2, Vec2* out);
// ruler_guide_meet stored into P[target]. A target 0 to 5 is a vanishing
// point: the meeting point with flag 1, or, when the guides do not meet, the
// unit direction from Pj1 to Pk1 with flag 0. A higher target takes the
// meeting point or Pk2, and its flag is left alone.
bool ruler_guide_solve(RulerRecord* r, i32 j1, i32 k1, i32 j2, i32 k2, i32 target);
// The local point of unit-square coordinates (s, t) through the record's
// quad map; false with (0, 0) when the record is not valid or the
// perspective has no solution there.
bool ruler_grid_to_local(const RulerRecord* r, const Vec2* st, Vec2* out);
// The unit-square coordinates of a local point: its guides toward the
// vanishing points met with the quadrilateral's edges, read in perspective
// along them. False with (0, 0) when the record is not valid or a guide
// meets neither of its edges. P8 is scratch.
bool ruler_local_to_grid(RulerRecord* r, const Vec2* local, Vec2* out);
// Rebuilds a quadrilateral ruler's guides from its corners P12 to P15: P0
// where the lines P12P13 and P15P14 meet (else their direction), P1 where
// P12P15 and P13P14 meet, and the quad map. -1, leaving the record not
// valid, when a vanishing point lies beside one of its own edges (the
// quadrilateral folds over); else 0 with the record valid.
i32 ruler_guide_build(RulerRecord* r);
// P10 where the diagonals meet (the corners' average when they are
// parallel); P9 the same when the vanishing points are locked (a centre in
// perspective), else the average. The lock is the third lock byte.
void ruler_quad_centre(RulerRecord* r);
// Knot snapping of unit-square coordinates: with SnapMode_Knot (or always,
// for the _always form) each coordinate goes to the nearest multiple of its
// knot step (ties to even); then both are clamped to [0, 1]. The result is
// written back into the point and into out.
void ruler_knot_snap(Vec2* out, const RulerRecord* r, Vec2* unit);
void ruler_knot_snap_always(Vec2* out, const RulerRecord* r, Vec2* unit);
// A local point snapped through the unit square: mapped into it (a point
// with no grid coordinates is taken as (0, 0)), knot-snapped and mapped
// back; written back into the point and into out. P8 is scratch.
void ruler_grid_snap_local(Vec2* out, RulerRecord* r, Vec2* local);
void ruler_grid_knot_local(Vec2* out, RulerRecord* r, Vec2* local);
// The same for canvas points, through the record's frame.
void ruler_grid_snap_point(Vec2* out, RulerRecord* r, Vec2* point);
void ruler_grid_knot_point(Vec2* out, RulerRecord* r, Vec2* point);
