// The ellipse of the Ellipse rulers fitted to points sampled from their
// guide: a least-squares centred conic solved through a singular value
// decomposition (Golub-Kahan-Reinsch). Matrices are dense and row-major: an
// m x n matrix holds element (i, j) at i * n + j.
#pragma once

#include "foundation/base.h"
#include "raster/vec2.h"

// sqrt(a^2 + b^2) without overflow or underflow on the way.
double svd_pythag(double a, double b);
// A (m x n, m >= n, n at most 5) becomes U with orthonormal columns, w the n
// singular values (not sorted, none negative), V (n x n) the right singular
// vectors: A = U diag(w) V^T. 0 when m < n (nothing touched), n > 5, or a
// value does not converge in 30 sweeps; else 1.
i32 svd_decompose(double* a, i32 m, i32 n, double* w, double* v);
// x = V diag(1/w) U^T b; a component whose w is 0 contributes nothing.
void svd_back_substitute(const double* u, const double* w, const double* v, i32 m, i32 n, const double* b, double* x);
// Least-squares x of A x = b (n at most 3; A is overwritten). False when the
// decomposition fails or the system is (nearly) rank-deficient: a singular
// value below 1e-10 of the largest is refused, not regularised; so is a
// solution that is not finite.
bool svd_solve(double* a, i32 m, i32 n, const double* b, double* x);
// The centred ellipse A x^2 + B x y + C y^2 = 1 through 16 points relative to
// its centre: radius 1 along the direction angle, radius 2 across it, the
// angle in (-pi/4, pi/4]. False when the points fix no conic.
bool ellipse_fit(const Vec2 points[16], double* radius1, double* radius2, double* angle);
