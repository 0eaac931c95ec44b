// The perspective ruler's construction: the default shape of one, two or
// three vanishing points, and every derived point recomputed from the
// handles (the left, right and near corners P9, P10, P11 of the ground
// quadrilateral and the height handles P12, P13).
#pragma once

#include "foundation/base.h"

struct RulerRecord;

// The green and blue points on the horizon (local y 0) where the lines from
// the near corner through the left and right corners meet it, the red point
// on the vertical through the origin, the far corner P14 and the scratch
// horizontal P6-P7 at the height of P12. 0 when the ground quadrilateral
// lies below the horizon (local y of P9, P10, P11 and P14 at least 1), else
// -1; the points are written either way.
i32 perspective_ruler_build(RulerRecord* r);
