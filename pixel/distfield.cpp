// Fill distance field (see distfield.h).
#include "pixel/distfield.h"

#include <cstring>

static inline i16 sat16(int v) { return (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }
static inline u32 len2(int dx, int dy) { return (u32)(dx * dx) + (u32)(dy * dy); }

// a becomes candidate c when c is strictly shorter; equal lengths keep a, so
// the result does not depend on the order of equally near walls.
static inline void keep_shorter(DistVec& a, DistVec c)
{
    if (len2(c.dx, c.dy) < len2(a.dx, a.dy)) a = c;
}

static inline int wall_bit(const u8* wall_row, int x) { return (wall_row[x >> 3] >> (x & 7)) & 1; }

void distfield_build(i8* field, const u8* walls, int mx, int my, DistVec* work, int upward, int merge)
{
    const int n = 256 + 2 * mx;
    const i16 far_dy = upward ? -255 : 255;
    const i16 step_dy = upward ? -1 : 1;
    for (int i = 0; i < n; i++) work[i] = DistVec{255, far_dy};

    const int first = upward ? 255 + my : -my;
    const int rows = (my - 8) + 272;
    for (int k = 0; k < rows; k++) {
        const int y = upward ? first - k : first + k;
        const u8* wall_row = walls + y * 48;

        // Vertical step: each entry now holds the candidate from the previous row.
        for (int i = 0; i < n; i++) work[i].dy = sat16(work[i].dy + step_dy);

        // Left to right: candidate = left neighbour's final vector plus (1, 0).
        DistVec left = DistVec{255, far_dy};
        for (int i = 0; i < n; i++) {
            DistVec& e = work[i];
            if (wall_bit(wall_row, i - mx)) e = DistVec{0, 0};
            keep_shorter(e, i == 0 ? left : DistVec{sat16(work[i - 1].dx + 1), work[i - 1].dy});
        }
        // Right to left: candidate = right neighbour's final vector plus (-1, 0).
        DistVec right = DistVec{-255, far_dy};
        for (int i = n - 1; i >= 0; i--) {
            DistVec& e = work[i];
            if (wall_bit(wall_row, i - mx)) e = DistVec{0, 0};
            keep_shorter(e, i == n - 1 ? right : DistVec{sat16(work[i + 1].dx - 1), work[i + 1].dy});
        }

        if (y < -8 || y > 263) continue;
        i8* out = field + y * DISTFIELD_ROW;
        for (int x = -8; x <= 263; x++) {
            const DistVec& e = work[x + mx];
            // Compare the unsaturated vector: a far vector clamped to bytes can
            // look shorter than a real nearer wall and would replace it.
            if (merge && len2(e.dx, e.dy) > len2(out[2 * x], out[2 * x + 1])) continue;
            if (e.dx < -128 || e.dx > 127 || e.dy < -128 || e.dy > 127) {
                // Out of byte range: store the farthest pair of the same signs,
                // so a far vector never reads back shorter than a real wall.
                out[2 * x] = e.dx < 0 ? -128 : 127;
                out[2 * x + 1] = e.dy < 0 ? -128 : 127;
            } else {
                out[2 * x] = (i8)e.dx;
                out[2 * x + 1] = (i8)e.dy;
            }
        }
    }
}

void distfield_within_radius(u8* bits, const i8* field, int r)
{
    const int rr = (i16)(r * r);
    for (int y = -2; y <= 257; y++) {
        const i8* f = field + y * DISTFIELD_ROW;
        u8* out = bits + y * 48;
        for (int byte = -1; byte < 33; byte++) {
            u8 v = 0;
            for (int c = 0; c < 8; c++) {
                int x = byte * 8 + c;
                u32 l = len2(f[2 * x], f[2 * x + 1]);
                int s = l > 32767 ? 32767 : (int)l;
                if (s <= rr) v |= (u8)(1u << c);
            }
            out[byte] = v;
        }
    }
}
