// Periodic pattern kernels. P is the period (the params' clamp limit).
//
// Wrapping: a start is reduced into [0, P) as p - trunc(p / P) * P (+ P when
// negative); after each step a coordinate at P or beyond loses P once. Steps
// longer than the period, or negative ones, fall back to the full reduction,
// so no read ever leaves the period and its margins.
//
// Reads past P stay inside the wrap-filled margins: the 8-pixel loads of the
// copy and half-size kernels reach P + 6, the bilinear and half-size kernels
// read column x + 1 and row y + 1 (row P.y is the margin row holding row 0).
#include "raster/pattern.h"

#include <cmath>
#include <cstring>

namespace {

// p reduced into [0, P); NaN and infinities become 0.
inline double wrap_full(double p, double P)
{
    if (!std::isfinite(p)) return 0;
    double r = p - std::trunc(p / P) * P;
    if (r < 0) r += P;
    // A tiny negative r plus P can round to exactly P, which is not a valid position, so it
    // becomes 0.
    return r < P && r >= 0 ? r : 0;
}

// After a step: one subtraction in the usual case, the full reduction otherwise.
inline double wrap_step(double p, double P)
{
    if (p >= P) p -= P;
    return p >= 0 && p < P ? p : wrap_full(p, P);
}

inline i64 wrap_step_i(i64 v, i64 P)
{
    if (v >= P) v -= P;
    if (v >= 0 && v < P) return v;
    // Reached by negative values and by those of two periods or more: v = 19 with P = 8 drops to
    // 11, then to 3. P must not be 0 here.
    v %= P;
    return v < 0 ? v + P : v;
}

inline i32 widen15(u32 b) { return (i32)((b * 257) >> 1); }

inline i32 lerp15(i32 a, i32 b, i32 f)
{
    // With a and b in 0..0x7FFF the difference fits 16 bits; f is in units of 1/32768. The shift
    // floors and the doubling keeps the change even: from 0 to 32767 at f = 16384 gives 16382. A
    // falling step can overshoot, from 1 to 0 at f = 1 giving -1, so the final result must be
    // limited at 0.
    const i32 d = (i16)(b - a);
    return (i16)(a + (i16)(((d * f) >> 16) * 2));
}

inline u16 avg_up15(u32 a, u32 b)
{
    const u32 v = (a + b + 1) >> 1;
    return (u16)(v < 0x7FFF ? v : 0x7FFF);
}

// ---- area ----

template <class Out>
void area_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    const double Px = p->clamp.x, Py = p->clamp.y;
    const double fw = p->footprint_w, fh = p->footprint_h;
    // The oversize flag marks steps longer than the period: always reduce fully.
    auto step = [&](double v, double P) { return p->oversize ? wrap_full(v, P) : wrap_step(v, P); };
    // Each output pixel averages an fw by fh box centred half a step into its cell. With u = (4,
    // 0), v = (0, 4) and a 4 by 4 box the offsets cancel and the first box begins at start.
    double row_x = wrap_full(start.x + (p->u.x + p->v.x) / 2 - fw / 2, Px);
    double row_y = wrap_full(start.y + (p->u.y + p->v.y) / 2 - fh / 2, Py);
    for (i32 j = 0; j < rows; j++) {
        // dst_stride counts Out elements, not bytes.
        Out* out = static_cast<Out*>(dst) + (i64)j * dst_stride;
        double bx = row_x, by = row_y;
        for (i32 i = 0; i < width; i++) {
            float acc = 0;
            double top = by, bottom = by + fh;
            for (double Y = std::floor(top); Y < bottom; Y += 1) {
                if (Y >= Py) { // continue at the top of the tile
                    // Y, top and bottom move together so the overlaps stay right: with Py = 8, top
                    // = 7.5 and fh = 2, row 7 weighs 0.5, then the edges become -0.5 and 1.5, and
                    // rows 0 and 1 weigh 1 and 0.5. A box taller than the tile wraps repeatedly.
                    Y -= Py;
                    top -= Py;
                    bottom -= Py;
                }
                const double wy = (Y + 1 < bottom ? Y + 1 : bottom) - (Y > top ? Y : top);
                const u8* row = p->rows[(i64)Y];
                // Set afresh for every source row, since wrapping in X shifts both edges.
                double left = bx, right = bx + fw;
                for (double X = std::floor(left); X < right; X += 1) {
                    if (X >= Px) {
                        X -= Px;
                        left -= Px;
                        right -= Px;
                    }
                    const double wx = (X + 1 < right ? X + 1 : right) - (X > left ? X : left);
                    acc = acc + (float)row[(i64)X] * (float)(wx * wy);
                }
            }
            // acc sums value times covered area, so area_scale must include the division by the
            // box area. Bytes and overlaps are never negative, so only an upper limit is applied;
            // it must fit Out.
            float s = acc * p->area_scale[0];
            s = s < p->out_limit[0] ? s : p->out_limit[0];
            out[i] = (Out)std::lrint(s);
            bx = step(bx + p->u.x, Px);
            by = step(by + p->u.y, Py);
        }
        row_x = step(row_x + p->v.x, Px);
        row_y = step(row_y + p->v.y, Py);
    }
}

// ---- bilinear ----

template <class Out, int Shift>
void bilinear_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    const double Px = p->clamp.x, Py = p->clamp.y;
    // Columns wrap in 16.16 fixed point, so the period is scaled likewise. Reducing the steps
    // first makes a negative one positive: -1 pixel in a period of 8 becomes 7, and a single
    // subtraction then suffices after each step.
    const i64 PP = (i64)Px << 16;
    const i64 step1 = wrap_step_i(p->lane_step[0], PP), step4 = wrap_step_i(p->lane_step4[0], PP);
    // Half a pixel is taken off because samples sit at pixel centres; at 1:1 it cancels the half
    // step, so whole-number starts hit pixels exactly.
    double sx = wrap_full(start.x + (p->u.x + p->v.x) / 2 - 0.5, Px);
    double sy = wrap_full(start.y + (p->u.y + p->v.y) / 2 - 0.5, Py);
    for (i32 j = 0; j < rows; j++) {
        Out* out = static_cast<Out*>(dst) + (i64)j * dst_stride;
        const i64 yq = (i64)(sy * 65536.0);
        const u8* r0 = p->rows[yq >> 16];
        const u8* r1 = p->rows[(yq >> 16) + 1];
        const i32 fy = (i32)(yq & 0xFFFF) >> 1;
        auto sample = [&](i64 xq) {
            const i64 x = xq >> 16;
            const i32 fx = (i32)(xq & 0xFFFF) >> 1;
            const i32 l = lerp15(widen15(r0[x]), widen15(r1[x]), fy);
            const i32 r = lerp15(widen15(r0[x + 1]), widen15(r1[x + 1]), fy);
            const i32 v = lerp15(l, r, fx);
            // Shift 7 brings 32767 down to 255; shift 0 keeps all 15 bits.
            return (Out)((v < 0 ? 0 : v) >> Shift);
        };
        const i64 x0 = (i64)(sx * 65536.0);
        i64 lanes[4];
        // Lane k holds the position of column i + k, and each lane jumps four columns at once.
        for (int k = 0; k < 4; k++) lanes[k] = wrap_step_i(x0 + p->lane_offsets[k], PP);
        i32 i = 0;
        for (; i + 4 <= width; i += 4)
            for (int k = 0; k < 4; k++) {
                out[i + k] = sample(lanes[k]);
                lanes[k] = wrap_step_i(lanes[k] + step4, PP);
            }
        // After the last full group lane 0 stands at column i, so the remaining columns, at most
        // three, go on from it one step at a time.
        for (i64 xq = lanes[0]; i < width; i++) {
            out[i] = sample(xq);
            xq = wrap_step_i(xq + step1, PP);
        }
        // Rows advance in double, so the truncation to 16.16 does not build up down the image.
        sx = wrap_step(sx + p->v.x, Px);
        sy = wrap_step(sy + p->v.y, Py);
    }
}

// ---- copies and half-size reductions ----

// The wrapped integer start and period.
struct IntWalk {
    i64 x0, y, Px, Py;
    IntWalk(const ResampleParams* p, Vec2 start)
    {
        Px = (i64)p->clamp.x;
        Py = (i64)p->clamp.y;
        // Wrapping before truncating rounds a negative start down: -0.25 with a period of 8
        // becomes 7.75, then 7; truncating first would give 0.
        x0 = (i64)wrap_full(start.x, (double)Px);
        y = (i64)wrap_full(start.y, (double)Py);
    }
};

template <class In, class Out, class Conv>
void copy_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start, Conv conv)
{
    IntWalk w(p, start);
    for (i32 j = 0; j < rows; j++) {
        Out* out = static_cast<Out*>(dst) + (i64)j * dst_stride;
        const In* row = reinterpret_cast<const In*>(p->rows[w.y]);
        i64 x = w.x0;
        i32 i = 0;
        for (; i + 8 <= width; i += 8) {
            for (int k = 0; k < 8; k++) out[i + k] = conv(row[x + k]);
            // The wrap comes only between groups: with Px = 10 and x = 6, columns 6 to 13 are
            // read, 10 to 13 from the margin, and the next group starts at 4.
            x = wrap_step_i(x + 8, w.Px);
        }
        for (int k = 0; i < width; i++, k++) out[i] = conv(row[x + k]);
        w.y = wrap_step_i(w.y + 1, w.Py);
    }
}

template <class In, class Out, class Half>
void half_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start, Half half)
{
    IntWalk w(p, start);
    for (i32 j = 0; j < rows; j++) {
        Out* out = static_cast<Out*>(dst) + (i64)j * dst_stride;
        const In* r0 = reinterpret_cast<const In*>(p->rows[w.y]);
        const In* r1 = reinterpret_cast<const In*>(p->rows[w.y + 1]);
        i64 x = w.x0;
        i32 i = 0;
        for (; i + 4 <= width; i += 4) {
            for (int k = 0; k < 4; k++) out[i + k] = half(r0[x + 2 * k], r0[x + 2 * k + 1], r1[x + 2 * k], r1[x + 2 * k + 1]);
            x = wrap_step_i(x + 8, w.Px);
        }
        for (; i < width; i++) {
            out[i] = half(r0[x], r0[x + 1], r1[x], r1[x + 1]);
            x = wrap_step_i(x + 2, w.Px);
        }
        // With an odd period the pairs shift on the next pass: Py = 5 gives rows 0, 2, 4, 1, 3,
        // where row 4 pairs with the margin copy of row 0.
        w.y = wrap_step_i(w.y + 2, w.Py);
    }
}

inline u8 same8(u8 b) { return b; }
inline u16 same16(u16 v) { return v; }
inline u16 widen8(u8 b) { return (u16)widen15(b); }

// a, b the top pair, c, d the bottom pair.
inline u8 half8(u32 a, u32 b, u32 c, u32 d) { return (u8)((a + b + c + d) >> 2); }
inline u16 half16(u32 a, u32 b, u32 c, u32 d) { return avg_up15(avg_up15(a, c), avg_up15(b, d)); }
inline u16 half8_to15(u32 a, u32 b, u32 c, u32 d)
{
    // Widening first keeps the fraction that half8 drops: 1, 0, 0, 0 becomes 128, then 64, then
    // 32.
    return half16((u32)widen15(a), (u32)widen15(b), (u32)widen15(c), (u32)widen15(d));
}

} // namespace

void pattern_area_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    area_kernel<u8>(dst, dst_stride, width, rows, p, start);
}
void pattern_area_grey8_to16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    // The loop is that of the 8-bit form, so area_scale and out_limit must be set up for 16-bit
    // output.
    area_kernel<u16>(dst, dst_stride, width, rows, p, start);
}
void pattern_bilinear_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    bilinear_kernel<u8, 7>(dst, dst_stride, width, rows, p, start);
}
void pattern_bilinear_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                 Vec2 start)
{
    bilinear_kernel<u16, 0>(dst, dst_stride, width, rows, p, start);
}
void pattern_copy8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    copy_kernel<u8, u8>(dst, dst_stride, width, rows, p, start, same8);
}
void pattern_copy16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    copy_kernel<u16, u16>(dst, dst_stride, width, rows, p, start, same16);
}
void pattern_copy_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    copy_kernel<u8, u16>(dst, dst_stride, width, rows, p, start, widen8);
}
void pattern_half_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    half_kernel<u8, u8>(dst, dst_stride, width, rows, p, start, half8);
}
void pattern_half16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    half_kernel<u16, u16>(dst, dst_stride, width, rows, p, start, half16);
}
void pattern_half_grey8_to15(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    half_kernel<u8, u16>(dst, dst_stride, width, rows, p, start, half8_to15);
}
