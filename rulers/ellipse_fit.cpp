// Singular value decomposition and the ellipse fit of the Ellipse rulers.
#include "rulers/ellipse_fit.h"

#include <cmath>

namespace {

// Sizes the stack arrays of svd_decompose and svd_back_substitute; the first refuses more columns,
// the second relies on its caller to keep within it.
constexpr i32 k_max_columns = 5;
// Sizes w and v in svd_solve, and must not exceed k_max_columns.
constexpr i32 k_max_unknowns = 3;
// The limit applies to each singular value separately, as the sweep count restarts with every k.
constexpr i32 k_max_sweeps = 30;

// The size of a with the sign of b; a zero b counts as positive, so the result is never zero for a
// nonzero a.
double with_sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// |x| is negligible beside the matrix norm: adding it changes nothing.
bool negligible(double x, double anorm) { return std::fabs(x) + anorm == anorm; }

} // namespace

// The length sqrt(a^2 + b^2), with the larger side taken out of the root so that squaring cannot
// overflow or lose tiny values. For 3 and 4, r is 0.75 and the result 4 * sqrt(1.5625) = 5.
double svd_pythag(double a, double b)
{
    const double aa = std::fabs(a), ab = std::fabs(b);
    if (aa > ab) {
        const double r = ab / aa;
        return aa * std::sqrt(1.0 + r * r);
    }
    // Reached with both sides zero; without it the ratio would be 0 / 0.
    if (ab == 0.0) return 0.0;
    const double r = aa / ab;
    return ab * std::sqrt(1.0 + r * r);
}

// Splits the row-major m x n matrix a into U * diag(w) * V^T. U replaces a, w takes the n singular
// values, not sorted, and v takes V itself, not its transpose. Returns 1, or 0 for sizes it cannot
// handle or when the sweeps run out; in the latter case a, w and v hold partial results.
i32 svd_decompose(double* a, i32 m, i32 n, double* w, double* v)
{
    if (m < n || n < 1 || n > k_max_columns) return 0;
    auto A = [&](i32 i, i32 j) -> double& { return a[i * n + j]; };
    auto V = [&](i32 i, i32 j) -> double& { return v[i * n + j]; };
    double e[k_max_columns] = {}; // the superdiagonal
    double g = 0.0, scale = 0.0, anorm = 0.0;
    i32 l = 0;
    // 1. Householder reduction to bidiagonal form.
    for (i32 i = 0; i < n; i++) {
        l = i + 1;
        // Stores the result of the previous pass's row step. On the first pass both factors are 0,
        // which makes e[0] zero, and the search in step 3 depends on that.
        e[i] = scale * g;
        g = scale = 0.0;
        double s = 0.0;
        for (i32 k = i; k < m; k++) scale += std::fabs(A(k, i));
        // A column of zeros needs no reflection and could not be divided by its scale; w[i] then
        // becomes 0.
        if (scale != 0.0) {
            for (i32 k = i; k < m; k++) {
                A(k, i) /= scale;
                s += A(k, i) * A(k, i);
            }
            const double f = A(i, i);
            // The sign opposite to f makes f - g add two magnitudes, so no digits cancel. For a
            // column (3, 4) the scale is 7, g is -5/7 and w[i] becomes -5; step 3 turns negative
            // values positive.
            g = -with_sign(std::sqrt(s), f);
            // h is minus half the squared length of the reflection vector, so adding t / h times
            // the vector reflects a column.
            const double h = f * g - s;
            A(i, i) = f - g;
            for (i32 j = l; j < n; j++) {
                double t = 0.0;
                for (i32 k = i; k < m; k++) t += A(k, i) * A(k, j);
                const double q = t / h;
                for (i32 k = i; k < m; k++) A(k, j) += q * A(k, i);
            }
            // The vector stays in the column, scaled back, because step 2 builds U from it.
            for (i32 k = i; k < m; k++) A(k, i) *= scale;
        }
        w[i] = scale * g;
        g = scale = s = 0.0;
        // The same reduction for the row to the right of the superdiagonal; the last column has
        // nothing to its right.
        if (i != n - 1) {
            for (i32 k = l; k < n; k++) scale += std::fabs(A(i, k));
            if (scale != 0.0) {
                for (i32 k = l; k < n; k++) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                const double f = A(i, l);
                g = -with_sign(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, l) = f - g;
                // Borrows the part of e that is not filled yet; later passes overwrite it with the
                // real superdiagonal.
                for (i32 k = l; k < n; k++) e[k] = A(i, k) / h;
                for (i32 j = l; j < m; j++) {
                    double t = 0.0;
                    for (i32 k = l; k < n; k++) t += A(j, k) * A(i, k);
                    for (i32 k = l; k < n; k++) A(j, k) += t * e[k];
                }
                for (i32 k = l; k < n; k++) A(i, k) *= scale;
            }
        }
        // anorm becomes the largest |w| + |e| and is the yardstick by which step 3 calls an entry
        // negligible.
        const double here = std::fabs(w[i]) + std::fabs(e[i]);
        if (here > anorm) anorm = here;
    }
    // 2. The right-hand transformations into V, the left-hand ones into U.
    for (i32 i = n - 1; i >= 0; i--) {
        // Works from the last column back, so that each reflection meets the part of V already
        // built. On entry g is e[i + 1] and l is i + 1, both left by the previous pass.
        if (i < n - 1) {
            if (g != 0.0) {
                // Divided twice so that a tiny A(i, l) cannot underflow.
                for (i32 j = l; j < n; j++) V(j, i) = (A(i, j) / A(i, l)) / g;
                for (i32 j = l; j < n; j++) {
                    double s = 0.0;
                    for (i32 k = l; k < n; k++) s += A(i, k) * V(k, j);
                    for (i32 k = l; k < n; k++) V(k, j) += s * V(k, i);
                }
            }
            for (i32 j = l; j < n; j++) V(i, j) = V(j, i) = 0.0;
        }
        V(i, i) = 1.0;
        g = e[i];
        l = i;
    }
    for (i32 i = n - 1; i >= 0; i--) {
        l = i + 1;
        g = w[i];
        // Clears the row right of the diagonal, which still holds the row reflection that V has
        // already used.
        for (i32 j = l; j < n; j++) A(i, j) = 0.0;
        if (g != 0.0) {
            g = 1.0 / g;
            for (i32 j = l; j < n; j++) {
                double s = 0.0;
                // The sum can start at l because A(i, j) has just been cleared.
                for (i32 k = l; k < m; k++) s += A(k, i) * A(k, j);
                const double f = (s / A(i, i)) * g;
                for (i32 k = i; k < m; k++) A(k, j) += f * A(k, i);
            }
            for (i32 j = i; j < m; j++) A(j, i) *= g;
        } else {
            // A zero w[i] means no reflection took place; with the 1 added below, the column
            // becomes a unit column.
            for (i32 j = i; j < m; j++) A(j, i) = 0.0;
        }
        A(i, i) += 1.0;
    }
    // 3. Diagonalisation of the bidiagonal form by implicit-shift QR sweeps.
    for (i32 k = n - 1; k >= 0; k--) {
        for (i32 sweep = 1;; sweep++) {
            bool cancel = true;
            i32 nm = 0;
            // Looks upward from k for the start of a block that can be treated alone. A negligible
            // e[l] splits the matrix there; a negligible w above it means that e[l] must first be
            // rotated away.
            for (l = k; l >= 0; l--) {
                nm = l - 1;
                // e[0] is always 0, so the loop ends by l = 0.
                if (negligible(e[l], anorm)) {
                    cancel = false;
                    break;
                }
                if (negligible(w[nm], anorm)) break;
            }
            if (cancel) {
                // Starting with c = 0 and s = 1 takes e[l] out whole; the rotations then push it
                // along the row until it is negligible. They mix columns of U and leave V alone.
                double c = 0.0, s = 1.0;
                for (i32 i = l; i <= k; i++) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (negligible(f, anorm)) break;
                    g = w[i];
                    double h = svd_pythag(f, g);
                    w[i] = h;
                    h = 1.0 / h;
                    c = g * h;
                    s = -f * h;
                    for (i32 j = 0; j < m; j++) {
                        const double y = A(j, nm), z = A(j, i);
                        A(j, nm) = y * c + z * s;
                        A(j, i) = z * c - y * s;
                    }
                }
            }
            double z = w[k];
            // The block has shrunk to one entry, so w[k] is final. Flipping the sign of w[k]
            // together with its column of V leaves the product unchanged.
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    for (i32 j = 0; j < n; j++) V(j, k) = -V(j, k);
                }
                break;
            }
            if (sweep >= k_max_sweeps) return 0;
            // The shift from the bottom 2 x 2 minor.
            double x = w[l];
            nm = k - 1;
            double y = w[nm];
            g = e[nm];
            double h = e[k];
            double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
            g = svd_pythag(f, 1.0);
            f = ((x - z) * (x + z) + h * ((y / (f + with_sign(g, f))) - h)) / x;
            // The chase of Givens rotations.
            double c = 1.0, s = 1.0;
            // Each step makes two rotations: the first mixes columns of V, the second columns of
            // U. Together they move the unwanted entry one place down until it leaves the block.
            for (i32 j = l; j <= nm; j++) {
                const i32 i = j + 1;
                g = e[i];
                y = w[i];
                h = s * g;
                g = c * g;
                z = svd_pythag(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + g * s;
                g = g * c - x * s;
                h = y * s;
                y *= c;
                for (i32 jj = 0; jj < n; jj++) {
                    const double vx = V(jj, j), vz = V(jj, i);
                    V(jj, j) = vx * c + vz * s;
                    V(jj, i) = vz * c - vx * s;
                }
                z = svd_pythag(f, h);
                w[j] = z;
                // A rotation of no length keeps the first rotation's c and s.
                if (z != 0.0) {
                    z = 1.0 / z;
                    c = f * z;
                    s = h * z;
                }
                f = c * g + s * y;
                x = c * y - s * g;
                for (i32 jj = 0; jj < m; jj++) {
                    const double ay = A(jj, j), az = A(jj, i);
                    A(jj, j) = ay * c + az * s;
                    A(jj, i) = az * c - ay * s;
                }
            }
            // Stores the ends of the block, whose inner entries the chase has already written; the
            // next sweep tests them again.
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
    }
    return 1;
}

// Computes x = V * diag(1 / w) * U^T * b from the output of svd_decompose, which is the
// least-squares solution when m exceeds n.
void svd_back_substitute(const double* u, const double* w, const double* v, i32 m, i32 n, const double* b, double* x)
{
    double t[k_max_columns] = {};
    for (i32 j = 0; j < n; j++) {
        // A zero singular value leaves its t at 0 instead of dividing by it, so that direction
        // adds nothing to x.
        if (w[j] == 0.0) continue;
        double s = 0.0;
        for (i32 i = 0; i < m; i++) s += u[i * n + j] * b[i];
        t[j] = s / w[j];
    }
    for (i32 j = 0; j < n; j++) {
        double s = 0.0;
        for (i32 k = 0; k < n; k++) s += v[j * n + k] * t[k];
        x[j] = s;
    }
}

// Least-squares solution of a * x = b for up to three unknowns. The matrix a is overwritten with
// U, so the caller must not reuse it; x is meaningful only when the result is true.
bool svd_solve(double* a, i32 m, i32 n, const double* b, double* x)
{
    if (n < 1 || n > k_max_unknowns) return false;
    double w[k_max_unknowns], v[k_max_unknowns * k_max_unknowns];
    if (!svd_decompose(a, m, n, w, v)) return false;
    double largest = 0.0;
    for (i32 j = 0; j < n; j++)
        if (w[j] > largest) largest = w[j];
    // Written as a negated test so that it refuses both an all-zero matrix and one whose singular
    // values are all NaN.
    if (!(largest > 0.0)) return false;
    // Columns that nearly depend on each other leave the solution undetermined. With 2 as the
    // largest value, another of 1e-10 has the ratio 5e-11 and is refused.
    for (i32 j = 0; j < n; j++)
        if (std::fabs(w[j] / largest) < 1e-10) return false;
    svd_back_substitute(a, w, v, m, n, b, x);
    // Subnormal singular values pass the ratio test yet 1 / w overflows.
    for (i32 j = 0; j < n; j++)
        if (!std::isfinite(x[j])) return false;
    return true;
}

// The points must be relative to the ellipse's centre, as the conic has no linear terms. radius1
// lies along angle and radius2 across it; either may be the longer. The radii can come out as NaN
// although the result is true, so the caller has to test them.
bool ellipse_fit(const Vec2 points[16], double* radius1, double* radius2, double* angle)
{
    // Rows (x^2, x y, y^2) against 1: the conic A x^2 + B x y + C y^2 = 1.
    double design[16 * 3], ones[16], conic[3];
    // Sixteen equations for three unknowns: errors in single points are evened out by least
    // squares.
    for (i32 i = 0; i < 16; i++) {
        const double x = points[i].x, y = points[i].y;
        design[i * 3 + 0] = x * x;
        design[i * 3 + 1] = x * y;
        design[i * 3 + 2] = y * y;
        ones[i] = 1.0;
    }
    // Fails when the points do not settle a conic, for example when all lie on one line through
    // the centre.
    if (!svd_solve(design, 16, 3, ones, conic)) return false;
    const double A = conic[0], B = conic[1], C = conic[2];
    // tan 2t = B / (A - C) turns the conic onto its axes.
    double t;
    // The tests are relative to A, so the size of the ellipse does not matter. Without a mixed
    // term the axes are already upright; with A and C equal the quotient would divide by about 0,
    // and the axes lie at 45 degrees.
    if (std::fabs(B / A) <= 1e-5) t = 0.0;
    else if (std::fabs((A - C) / A) <= 1e-5) t = 0.7853981633974483;
    else t = std::atan(B / (A - C)) / 2.0;
    // Near t = 0 the other branch would divide by sin t. For x^2 / 4 + y^2 = 1, A is 0.25 and C is
    // 1, giving radii 2 and 1. In the turned case A = C = 0.625 and B = -0.75 give S = 1.25 and D
    // = -0.75, and again radii 2 and 1.
    if (std::fabs(t) <= 1e-5) {
        *radius1 = std::sqrt(1.0 / A);
        *radius2 = std::sqrt(1.0 / C);
    } else {
        // On the axes the coefficients are (S + D) / 2 and (S - D) / 2.
        const double S = A + C, D = B / (2.0 * std::sin(t) * std::cos(t));
        *radius1 = std::sqrt(2.0 / (S + D));
        *radius2 = std::sqrt(2.0 / (S - D));
    }
    *angle = t;
    return true;
}
