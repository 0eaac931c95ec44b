// Bristle brushes: the spine dabs that the bristles of the tip are traced
// between, and the batch preparation of the bristle form (one spine segment
// per batch).
#pragma once

#include "brush/stroke.h"

// Outputs of bristle_spine_size.
struct BristleSize {
    double a;         // drawn size
    double effective; // the size that sets the spacing
    double core;      // h
    double edge;      // (M - h) / 2
    double opacity;   // l: below 1 for spines smaller than their core
    double softness;  // f
};
// The spine's size model: the drawn size by the small- and mid-size tables,
// then the core and edge from the softness, density and pressure.
void bristle_spine_size(const BrushStroke* stroke, double a, double density, double factor, BristleSize* out);
// A full spine dab of diameter size from a pending dab (its position,
// pressure factors, angle, serial and run position).
void bristle_spine_dab(BrushStroke* stroke, DabShapeState* state, const DabNode* pending, DabNode* spine,
                       double size);

// The batch_prepare hook of the bristle form.
bool bristle_batch_prepare(BrushStroke* stroke, StrokeCopy* copy);
// Turns pending dabs into spine dabs until the spine holds two; false when
// no batch is formed.
bool bristle_batch_build(BrushStroke* stroke, StrokeCopy* copy);
