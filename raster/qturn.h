// Maps between two frames that differ by a mirror or a quarter turn, for
// flipping and rotating canvas contents: pixel positions, vector objects,
// rulers and angles. A value: built by qturn_init, never changed afterwards.
#pragma once

#include "raster/vec2.h"

// Kinds, with y growing downwards on screen.
enum QuarterTurnKind : u32 {
    qturn_mirror_x = 0,  // mirror left-right: (x, y) -> (-x, y)
    qturn_mirror_y = 1,  // mirror top-bottom: (x, y) -> (x, -y)
    qturn_ccw = 2,       // quarter turn counter-clockwise on screen: +x becomes -y
    qturn_cw = 3,        // quarter turn clockwise on screen: +x becomes +y
};

struct QuarterTurnTransform {
    Vec2 source_origin;
    Vec2 target_origin;
    double m00, m01, m10, m11;  // forward
    double i00, i01, i10, i11;  // inverse
    u32 kind;
};

// Any other kind gets zero matrices: every point maps to the target origin.
void qturn_init(QuarterTurnTransform* t, u32 kind, const Vec2* source_origin, const Vec2* target_origin);
// p becomes M·(p - source origin) + target origin, in place, and is copied to out.
Vec2* qturn_apply(Vec2* out, const QuarterTurnTransform* t, Vec2* p);
// v becomes M·v (no origins), in place, and is copied to out.
Vec2* qturn_apply_vector(Vec2* out, const QuarterTurnTransform* t, Vec2* v);
// The direction angle theta mapped through the forward matrix.
double qturn_map_angle(const QuarterTurnTransform* t, double theta);

// Integer points travel as one 64-bit value: x in the low 32 bits, y in the
// high 32 bits, both signed.
inline u64 qturn_point_pack(i32 x, i32 y) { return (u64)(u32)x | (u64)(u32)y << 32; }
inline i32 qturn_point_x(u64 p) { return (i32)(u32)p; }
inline i32 qturn_point_y(u64 p) { return (i32)(u32)(p >> 32); }
// The forward mapping, each coordinate rounded to the nearest integer, ties
// to even.
u64 qturn_apply_int(const QuarterTurnTransform* t, u64 p);
// The inverse: I·(p - target origin) + source origin, rounded likewise.
u64 qturn_apply_int_inverse(const QuarterTurnTransform* t, u64 p);
