// Resampling of image buffers: the parameter set-up, area-average kernels
// and 16.16 bilinear kernels.
//
// Notation: o the origin offset (margin frame or 0), f the footprint, L the
// clamp limit, g the top-left corner of the output pixel in the source.
//
// Area average, per channel:
//   box = [g + o + (u + v)/2 - f/2, ... + f)
//   out = round_even(min(area_scale * sum over cells C of s(C) * |C & box|, c))
// with the sums in single precision, each weight |C & box| computed in double
// and rounded to single, and s(C) the pixel at the cell clamped to [0, L].
//
// Bilinear, with p = g + o + (u + v)/2 - (0.5, 0.5) clamped to [0, L] in
// 16.16 (x, y integer parts, fx, fy 15-bit fractions) and samples widened to
// 15 bits (8-bit: (b * 257) >> 1) or read as signed 16-bit:
//   a = top + ((bottom - top) * fy >> 16) * 2        (per column, 16-bit lanes)
//   v = max(a_left + ((a_right - a_left) * fx >> 16) * 2, 0)
// Colour channels are then limited to alpha. Sample indices are 32-bit, so
// every buffer imgbuf_create makes is addressable.
#include "raster/imgbuf.h"

#include <smmintrin.h>

#include <cmath>
#include <cstring>

namespace {

inline i32 fixed16(double v)
{
    const double f = v * 65536.0;
    if (!(f > -2147483648.0)) return f != f ? 0 : INT32_MIN;
    if (f >= 2147483647.0) return INT32_MAX;
    return (i32)f;
}

// clamp(v, 0, hi); a NaN becomes 0.
inline double clamp0(double v, double hi) { return v > 0 ? (v < hi ? v : hi) : 0; }

// Box edges kept where a step of 1 is exact and loops end: far outside the
// image every cell reads the clamped edge pixel anyway.
inline double sane(double v)
{
    const double lim = 2147483648.0;
    return v > -lim ? (v < lim ? v : lim) : (v != v ? 0 : -lim);
}

// ---- area kernels ----

// Sources and stores of the area kernels. One-channel formats accumulate a
// scalar float; four-channel ones a __m128, lane by lane the same arithmetic.
struct AreaGrey8 {
    static float load(const u8* row, i64 x) { return (float)row[x]; }
    static void store(void* dst, i64 i, i32 v) { static_cast<u8*>(dst)[i] = (u8)v; }
};
struct AreaMono16 {
    static float load(const u8* row, i64 x) { return (float)reinterpret_cast<const u16*>(row)[x]; }
    static void store(void* dst, i64 i, i32 v) { static_cast<u16*>(dst)[i] = (u16)v; }
};
struct AreaGrey8ToBgra8 {
    static float load(const u8* row, i64 x) { return (float)row[x]; }
    static void store(void* dst, i64 i, i32 v) { static_cast<u32*>(dst)[i] = (u32)(u8)v * 0x01010101u; }
};
struct AreaBgra8 {
    static __m128 load(const u8* row, i64 x)
    {
        u32 px;
        memcpy(&px, row + 4 * x, 4);
        return _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128((int)px)));
    }
    static void store(void* dst, i64 i, __m128i v)
    {
        const __m128i b = _mm_packus_epi16(_mm_packs_epi32(v, v), v);
        const u32 px = (u32)_mm_cvtsi128_si32(b);
        memcpy(static_cast<u8*>(dst) + 4 * i, &px, 4);
    }
};
struct AreaColor16x4 {
    static __m128 load(const u8* row, i64 x)
    {
        return _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_loadl_epi64((const __m128i*)(row + 8 * x))));
    }
    static void store(void* dst, i64 i, __m128i v)
    {
        _mm_storel_epi64((__m128i*)(static_cast<u8*>(dst) + 8 * i), _mm_packs_epi32(v, v));
    }
};

template <class F> struct AreaAcc1 {
    float acc = 0;
    void add(const u8* row, i64 x, float w) { acc = acc + F::load(row, x) * w; }
    void finish(void* dst, i64 i, const ResampleParams* p)
    {
        float s = acc * p->area_scale[0];
        s = s < p->out_limit[0] ? s : p->out_limit[0];
        F::store(dst, i, _mm_cvtss_si32(_mm_set_ss(s)));
    }
};
template <class F> struct AreaAcc4 {
    __m128 acc = _mm_setzero_ps();
    void add(const u8* row, i64 x, float w) { acc = _mm_add_ps(acc, _mm_mul_ps(F::load(row, x), _mm_set1_ps(w))); }
    void finish(void* dst, i64 i, const ResampleParams* p)
    {
        __m128 s = _mm_mul_ps(acc, _mm_loadu_ps(p->area_scale));
        s = _mm_min_ps(s, _mm_loadu_ps(p->out_limit));
        F::store(dst, i, _mm_cvtps_epi32(s));
    }
};

template <class Acc>
void area_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start, i32 out_bytes)
{
    const double fw = p->footprint_w, fh = p->footprint_h;
    const double cx = p->origin.x - fw / 2 + (p->u.x + p->v.x) / 2;
    const double cy = p->origin.y - fh / 2 + (p->u.y + p->v.y) / 2;
    const double lx = p->clamp.x, ly = p->clamp.y;
    Vec2 row_start = start;
    for (i32 j = 0; j < rows; j++) {
        u8* out = static_cast<u8*>(dst) + (i64)j * dst_stride * out_bytes;
        double gx = row_start.x, gy = row_start.y;
        for (i32 i = 0; i < width; i++) {
            const double left = sane(gx + cx), top = sane(gy + cy);
            const double right = sane(left + fw), bottom = sane(top + fh);
            Acc acc;
            for (double Y = std::floor(top); Y < bottom; Y += 1) {
                const double wy = (Y + 1 < bottom ? Y + 1 : bottom) - (Y > top ? Y : top);
                const u8* row = p->rows[(i64)clamp0(Y, ly)];
                for (double X = std::floor(left); X < right; X += 1) {
                    const double wx = (X + 1 < right ? X + 1 : right) - (X > left ? X : left);
                    acc.add(row, (i64)clamp0(X > left ? X : left, lx), (float)(wx * wy));
                }
            }
            acc.finish(out, i, p);
            gx += p->u.x;
            gy += p->u.y;
        }
        row_start.x += p->v.x;
        row_start.y += p->v.y;
    }
}

// ---- bilinear kernels ----

inline i16 lerp15(i16 a, i16 b, i32 f)
{
    const i16 d = (i16)(b - a);
    const i16 step = (i16)((((i32)d * f) >> 16) * 2);
    return (i16)(a + step);
}

// One output pixel: row pointers of rows y and y + 1, column x, fractions.
struct BilinearGrey8 {
    static i32 widen(u8 b) { return ((i32)b * 257) >> 1; }
    static void sample(void* dst, i64 i, const u8* r0, const u8* r1, i64 x, i32 fx, i32 fy)
    {
        const i16 l = lerp15((i16)widen(r0[x]), (i16)widen(r1[x]), fy);
        const i16 r = lerp15((i16)widen(r0[x + 1]), (i16)widen(r1[x + 1]), fy);
        i16 v = lerp15(l, r, fx);
        if (v < 0) v = 0;
        static_cast<u8*>(dst)[i] = (u8)(v >> 7);
    }
    static const i32 out_bytes = 1;
};
struct BilinearMono16 {
    static void sample(void* dst, i64 i, const u8* r0, const u8* r1, i64 x, i32 fx, i32 fy)
    {
        const i16* t = reinterpret_cast<const i16*>(r0);
        const i16* b = reinterpret_cast<const i16*>(r1);
        i16 v = lerp15(lerp15(t[x], b[x], fy), lerp15(t[x + 1], b[x + 1], fy), fx);
        if (v < 0) v = 0;
        static_cast<u16*>(dst)[i] = (u16)v;
    }
    static const i32 out_bytes = 2;
};
struct BilinearColor16x4 {
    static void sample(void* dst, i64 i, const u8* r0, const u8* r1, i64 x, i32 fx, i32 fy)
    {
        // Pixels x and x + 1 in one load per row: lanes 0-3 left, 4-7 right.
        const __m128i t = _mm_loadu_si128((const __m128i*)(r0 + 8 * x));
        const __m128i b = _mm_loadu_si128((const __m128i*)(r1 + 8 * x));
        const __m128i a =
            _mm_add_epi16(t, _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(b, t), _mm_set1_epi16((i16)fy)), 1));
        const __m128i ar = _mm_unpackhi_epi64(a, a);
        __m128i v =
            _mm_add_epi16(a, _mm_slli_epi16(_mm_mulhi_epi16(_mm_sub_epi16(ar, a), _mm_set1_epi16((i16)fx)), 1));
        v = _mm_max_epi16(v, _mm_setzero_si128());
        // B, G, R at most A; A itself unchanged.
        v = _mm_min_epi16(v, _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)));
        _mm_storel_epi64((__m128i*)(static_cast<u8*>(dst) + 8 * i), v);
    }
    static const i32 out_bytes = 8;
};

template <class K>
void bilinear_kernel(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    const double lx = p->clamp.x, ly = p->clamp.y;
    double row_x = start.x + p->origin.x + (p->u.x + p->v.x) / 2 - 0.5;
    double row_y = start.y + p->origin.y + (p->u.y + p->v.y) / 2 - 0.5;
    for (i32 j = 0; j < rows; j++) {
        u8* out = static_cast<u8*>(dst) + (i64)j * dst_stride * K::out_bytes;
        double px = row_x, py = row_y;
        for (i32 i = 0; i < width; i++) {
            const i64 qx = (i64)(clamp0(px, lx) * 65536.0), qy = (i64)(clamp0(py, ly) * 65536.0);
            const i64 y = qy >> 16;
            K::sample(out, i, p->rows[y], p->rows[y + 1], qx >> 16, (i32)(qx & 0xFFFF) >> 1, (i32)(qy & 0xFFFF) >> 1);
            px += p->u.x;
            py += p->u.y;
        }
        row_x += p->v.x;
        row_y += p->v.y;
    }
}

} // namespace

void imgbuf_resample_setup(const ImageBuffer* buf, int mode, Vec2 u, Vec2 v, double r, double c, ResampleParams* out)
{
    memset(out, 0, sizeof(*out));
    out->u = u;
    out->v = v;
    out->u_fixed[0] = fixed16(u.x);
    out->u_fixed[1] = fixed16(u.y);
    out->v_fixed[0] = fixed16(v.x);
    out->v_fixed[1] = fixed16(v.y);
    for (int k = 0; k < 4; k++) {
        out->lane_offsets[k] = fixed16(k * u.x);
        out->lane_step[k] = out->u_fixed[0];
        out->lane_step4[k] = fixed16(4 * u.x);
    }
    i32 box = 1, box_log = 0;
    if (u.x >= 2) {
        const double whole = std::floor(u.x);
        while (box_log < 30 && (double)(box << 1) <= whole) {
            box <<= 1;
            box_log++;
        }
    }
    out->box_size[0] = out->box_size[1] = out->box_size[2] = box;
    out->box_log2_twice = 2 * box_log;

    // Edge midpoints of the parallelogram: u/2, u + v/2, v + u/2, v/2.
    const double mx[4] = {u.x / 2, u.x + v.x / 2, v.x + u.x / 2, v.x / 2};
    const double my[4] = {u.y / 2, u.y + v.y / 2, v.y + u.y / 2, v.y / 2};
    double x0 = mx[0], x1 = mx[0], y0 = my[0], y1 = my[0];
    for (int k = 1; k < 4; k++) {
        x0 = mx[k] < x0 ? mx[k] : x0;
        x1 = mx[k] > x1 ? mx[k] : x1;
        y0 = my[k] < y0 ? my[k] : y0;
        y1 = my[k] > y1 ? my[k] : y1;
    }
    out->footprint_w = x1 - x0;
    out->footprint_h = y1 - y0;

    const double range = c / r;
    double area = range / (out->footprint_w * out->footprint_h);
    // A footprint of no area (or an empty input range) averages nothing: 0.
    if (!std::isfinite(area)) area = 0;
    for (int k = 0; k < 4; k++) {
        out->out_limit[k] = (float)c;
        out->range_scale[k] = std::isfinite(range) ? (float)range : 0.0f;
        out->area_scale[k] = (float)area;
    }

    if (mode == IMGBUF_SAMPLE_WRAP) {
        out->origin = {0, 0};
        out->clamp = {(double)buf->width * buf->repeat, (double)buf->height};
        out->rows = buf->rows;
    } else {
        out->origin = {(double)buf->margin, 2};
        out->clamp = {(double)buf->width + buf->margin, (double)buf->height + 2};
        out->rows = buf->margin_rows;
    }
    double most = u.x;
    most = u.y > most ? u.y : most;
    most = v.x > most ? v.x : most;
    most = v.y > most ? v.y : most;
    out->oversize = most > buf->width || most > buf->height ? 1 : 0;
}

#define AREA_KERNEL(name, acc, out_bytes)                                                                    \
    void name(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)          \
    {                                                                                                        \
        area_kernel<acc>(dst, dst_stride, width, rows, p, start, out_bytes);                                 \
    }
AREA_KERNEL(imgbuf_scale_area_grey8, AreaAcc1<AreaGrey8>, 1)
AREA_KERNEL(imgbuf_scale_area_mono16, AreaAcc1<AreaMono16>, 2)
AREA_KERNEL(imgbuf_scale_area_grey8_to_bgra8, AreaAcc1<AreaGrey8ToBgra8>, 4)
AREA_KERNEL(imgbuf_scale_area_bgra8, AreaAcc4<AreaBgra8>, 4)
AREA_KERNEL(imgbuf_scale_area_color16x4, AreaAcc4<AreaColor16x4>, 8)

void imgbuf_scale_bilinear_grey8(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    bilinear_kernel<BilinearGrey8>(dst, dst_stride, width, rows, p, start);
}
void imgbuf_scale_bilinear_mono16(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p, Vec2 start)
{
    bilinear_kernel<BilinearMono16>(dst, dst_stride, width, rows, p, start);
}
void imgbuf_scale_bilinear_color16x4(void* dst, i32 dst_stride, i32 width, i32 rows, const ResampleParams* p,
                                     Vec2 start)
{
    bilinear_kernel<BilinearColor16x4>(dst, dst_stride, width, rows, p, start);
}
