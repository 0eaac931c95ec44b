// A stroke with one copy, set up as a round Pencil of the given size, for the
// brush engine's tests and benchmarks.
#pragma once

#include "brush/copy.h"
#include "brush/dabshape.h"
#include "brush/segment.h"

#include <vector>

struct TestStroke {
    BrushStroke stroke{};
    StrokeCopy* copies[STROKE_COPY_MAX] = {};
    TestStroke(double size, u32 copy_count = 1);
    ~TestStroke();
    StrokeCopy* copy(u32 i = 0) { return copies[i]; }
};

// A sample at (x, y) with all pressure factors 1.
StrokeSample test_sample(double x, double y, double pressure = 1.0);

// The centres of a copy's pending dabs, in order.
std::vector<Vec2> pending_centres(const StrokeCopy* copy);
