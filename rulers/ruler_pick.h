// The guide line a freehand stroke follows along a perspective ruler: the
// vanishing point whose direction best matches the stroke's first movement.
#pragma once

#include "raster/vec2.h"

struct RulerRecord;
struct VanishingGuide;
struct ViewRecord;

// Chooses among the ruler's vanishing points with their detection bit set
// (green, blue, red; ties keep the earlier); kind 0 with zero points when
// none is. start and current are canvas points.
void perspective_ruler_pick_record(const RulerRecord* ruler, const Vec2* start, const Vec2* current,
                                   VanishingGuide* out);
// The same with the view canvas's current perspective ruler; false when
// there is none or no point was chosen.
bool perspective_ruler_pick_vp(ViewRecord* view, const Vec2* start, const Vec2* current, VanishingGuide* out);
struct OverlaySet;
// The pointer guides of the view canvas's current perspective ruler into
// overlay list 13: for red, green and blue, the line from the vanishing
// point through the pointer (along the direction through it for a point at
// infinity), open beyond the pointer; the running stroke's chosen point is
// left out. The list bit, or 0 when nothing was added.
u32 perspective_ruler_draw_pointer_guide(ViewRecord* view, OverlaySet* set, const Vec2* pointer);
// The same for the view canvas's current perspective grid while it does not
// snap (a grid that snaps draws none).
u32 perspective_grid_draw_pointer_guide(ViewRecord* view, OverlaySet* set, const Vec2* pointer);
// The guide line a freehand stroke follows along a grid (the snapping grid
// of the view's canvas): the green or blue vanishing point whose guide
// through the start best matches the direction from start to current (ties
// keep green). With a snap mode the start first moves to the nearest knot;
// without one a box's red point is also tried. Kind 0 with zero points
// when no detection bit allows a choice; canvas points.
void ruler_pick_vanishing_guide_record(const RulerRecord* grid, const Vec2* start, const Vec2* current,
                                       VanishingGuide* out);
// The same with ruler_snap_grid of the view's canvas; false without one or
// without a choice.
bool ruler_pick_vanishing_guide(ViewRecord* view, const Vec2* start, const Vec2* current, VanishingGuide* out);
// Gives the stroke behaviours the perspective ruler's and the grids' choice
// of guide, the grids' point snapping and the pointer guides.
void ruler_stroke_install();
