// The perspective ruler's construction: the default shape of one, two or
// three vanishing points, and every derived point recomputed from the
// handles (the left, right and near corners of the ground quadrilateral,
// points 9, 10 and 11, and the height handles, points 12 and 13).
#pragma once

#include "foundation/base.h"

struct RulerRecord;

// The green and blue points on the horizon (local y 0) where the lines from
// the near corner through the left and right corners meet it, the red point
// on the vertical through the origin, the far corner (point 14) and the
// scratch horizontal (points 6 and 7) at the left height handle's level. 0
// when the ground quadrilateral lies below the horizon (local y of its four
// corners at least 1), else
// -1; the points are written either way.
i32 perspective_ruler_build(RulerRecord* r);
