// Stroke copies: one per sector of a symmetric ruler (and its mirror image
// with line symmetry), each with a transform into its sector.
#pragma once

#include "brush/stroke.h"

// A zero-filled copy with its zero-filled work buffers; aborts the operation
// when memory runs out (after freeing what it had).
StrokeCopy* stroke_copy_new();
// Frees the copy's dabs, work buffers and the copy, and clears the pointer.
void stroke_copy_free(StrokeCopy** copy);
// Copies of a ruler with this many divisions (at least 1), doubled with line
// symmetry, at most STROKE_COPY_MAX.
u32 stroke_copy_count(i32 divisions, bool line_symmetry);

struct RulerRecord;
// The stroke's symmetry from the canvas's symmetric ruler (null: none): its
// centre, cosine and sine of minus its angle, the snapshot of its angle,
// divisions and line symmetry, and the copy count.
void stroke_symmetry_from_ruler(BrushStroke* stroke, const RulerRecord* ruler);

// Copy i of n: with line symmetry the odd copies are the mirror images of the
// even ones, and copies 2j - 1 and 2j share a rotation.
void copy_transform_set(CopyTransform* t, u32 n, u32 i, double ruler_angle, bool line_symmetry);
// Into the copy's sector: rotate into the ruler's frame about its centre,
// mirror, rotate by the copy angle and move back.
void copy_map_point(const BrushStroke* stroke, const CopyTransform* t, Vec2* p);
void copy_map_vector(const BrushStroke* stroke, const CopyTransform* t, Vec2* v);
void copy_map_angle(const BrushStroke* stroke, const CopyTransform* t, double* angle);
// The sample hook of a symmetric stroke's copies: position and azimuth.
void sample_to_copy(BrushStroke* stroke, StrokeCopy* copy, StrokeSample* sample);
// The step hook of copies 1 and up for forms whose dabs carry random choices:
// clones copy 0's new pending dabs into this copy's sector.
void step_replicate(BrushStroke* stroke, StrokeCopy* copy);
// The grid point of p on a grid of 1/a pixels, offset b, rounded the way the
// copy's sector needs so that mirrored copies hit mirrored pixels.
void copy_pixel_grid_point(Vec2* out, const BrushStroke* stroke, const CopyTransform* t, const Vec2* p, double a,
                           double b);
