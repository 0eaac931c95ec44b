// Basic tile kernels: single pixels, uniformity and content tests, whole-tile
// fills and copies, rectangle fills and copies, quarter turns.
#include "pixel/tile.h"

#include "pixel/tile_simd.h"
#include "raster/blk.h"

namespace {

// Works on square tiles of 32 x 32 pixels stored row by row, so pixel (x, y) has index y * 32 + x.
// Each kernel is a template on a format number F: 0 is a 64-bit pixel of four 16-bit channels, 1 a
// 32-bit pair of value and alpha, 2 a single 16-bit channel. PF_BASIC_DEFINE wraps the templates
// in plain functions named after the format. Kernels keep no state between calls, and rectangle
// work goes to the blk_ functions with a stride of 32. The aligned vector loads and stores need
// tiles on 16-byte boundaries.
constexpr i32 k_tile_pixels = 1024;

template <int F> using Px = typename PfTraits<F>::Pixel;

template <int F> void set_pixel(void* tile, i32 index, u64 pixel)
{
    // The cast keeps just the low bits that fit the format: in format 2, 0x123456 is stored as
    // 0x3456. The index is not range-checked.
    static_cast<Px<F>*>(tile)[index] = (Px<F>)pixel;
}

template <int F> u64 get_pixel(const void* tile, i32 index) { return static_cast<const Px<F>*>(tile)[index]; }

template <int F> u64 get_alpha(const void* tile, i32 index)
{
    // Alpha is the top channel, bits 48..63 in format 0 and 16..31 in format 1. The pixel arrives
    // zero-extended to 64 bits, so the shift alone isolates it and no mask is needed.
    u64 p = get_pixel<F>(tile, index);
    return F == 0 ? p >> 48 : p >> 16;
}

// Whole-pixel comparison of pixels 1..n-1 with pixel 0.
template <int F> int is_uniform(const void* pixels, i32 n)
{
    const Px<F>* p = static_cast<const Px<F>*>(pixels);
    constexpr i32 ppv = PfTraits<F>::ppv;
    // Read before n is looked at, so n must be at least 1; with n = 1 the answer is 1.
    const Px<F> first = p[0];
    i32 i = 0;
    if (n >= ppv) {
        const __m128i ref = pfv_splat_pixel<F>(first);
        __m128i diff = _mm_setzero_si128();
        // Differences are gathered with OR and tested once after the loop, so a mismatch in the
        // first vector does not end the scan early. A bit left set in diff means that some pixel
        // differs from the first.
        for (; i + ppv <= n; i += ppv) diff = _mm_or_si128(diff, _mm_xor_si128(pfv_load(p + i), ref));
        if (!_mm_testz_si128(diff, diff)) return 0;
    }
    // Handles the n % ppv pixels left over, or all of them when n is smaller than one vector.
    for (; i < n; i++)
        if (p[i] != first) return 0;
    return 1;
}

template <int F> void fill_tile(void* tile, u64 pixel)
{
    const __m128i v = pfv_splat_pixel<F>(pixel);
    __m128i* d = static_cast<__m128i*>(tile);
    // The count is in 16-byte vectors: 1024 pixels of 8 bytes make 512 stores.
    for (i32 i = 0; i < k_tile_pixels * PfTraits<F>::bpp / 16; i++) _mm_store_si128(d + i, v);
}

template <int F> void copy_tile(void* dst, const void* src)
{
    // memcpy requires that dst and src do not overlap.
    memcpy(dst, src, (size_t)k_tile_pixels * PfTraits<F>::bpp);
}

template <int F> void stream_copy_tile(void* dst, const void* src)
{
    __m128i* d = static_cast<__m128i*>(dst);
    const __m128i* s = static_cast<const __m128i*>(src);
    // Four vectors, 64 bytes, move per step. The smallest tile, 1024 * 2 / 16 = 128 vectors, still
    // divides by four, so no tail loop is needed. Both pointers must be 16-byte aligned.
    for (i32 i = 0; i < k_tile_pixels * PfTraits<F>::bpp / 16; i += 4) {
        __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1);
        __m128i c = _mm_load_si128(s + i + 2), e = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
    // Streaming stores are weakly ordered; the fence puts them ahead of later stores, such as a
    // flag telling another thread that the tile is ready.
    _mm_sfence();
}

template <int F> void fill_rect(void* tile, i32 x, i32 y, i32 w, i32 h, u64 pixel)
{
    if constexpr (F == 0) blk_fill64_at(tile, 32, x, y, w, h, pixel);
    else if constexpr (F == 1) blk_fill32_at(tile, 32, x, y, w, h, pixel);
    else blk_fill16_at(tile, 32, x, y, w, h, pixel);
}

template <int F> void copy_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)
{
    if constexpr (F == 0) blk_copy64_at(dst, 32, x, y, w, h, src, 32, sx, sy);
    else if constexpr (F == 1) blk_copy32_at(dst, 32, x, y, w, h, src, 32, sx, sy);
    else blk_copy16_at(dst, 32, x, y, w, h, src, 32, sx, sy);
}

template <int F> void rect_from_slot(void* dst, u32 state, i32 w, i32 h, i32 index, const u64* slot)
{
    // Splits a pixel index into column and row: index 70 gives x = 6, y = 2.
    i32 x = index & 31, y = index >> 5;
    // Bit 0 of state decides how *slot is read: set, it is the address of a source tile, copied
    // from the same position; clear, it is the pixel value itself. A wrong state would turn a
    // pixel into a pointer.
    if (state & 1) copy_rect<F>(dst, x, y, w, h, reinterpret_cast<const void*>((uintptr_t)*slot), x, y);
    else fill_rect<F>(dst, x, y, w, h, *slot);
}

template <int F> void copy_rect_same(void* dst, i32, i32 w, i32 h, i32 x, i32 y, const void* src)
{
    // One position serves both tiles. Note that w and h come before x and y in the parameter list,
    // unlike in copy_rect, and that the unnamed integer is ignored.
    copy_rect<F>(dst, x, y, w, h, src, x, y);
}

template <int F> int row_has_content(const void* tile, i32 row)
{
    // The offset counts vectors, not pixels: in format 1, row 3 starts at vector 3 * 32 * 4 / 16 =
    // 24.
    const __m128i* p = static_cast<const __m128i*>(tile) + row * 32 * PfTraits<F>::bpp / 16;
    __m128i any = _mm_setzero_si128();
    for (i32 i = 0; i < 32 * PfTraits<F>::bpp / 16; i++) any = _mm_or_si128(any, _mm_load_si128(p + i));
    // Any set bit in any channel counts as content, so a pixel with colour but zero alpha does
    // too.
    return !_mm_testz_si128(any, any);
}

template <int F> int column_has_content(const void* tile, i32 column)
{
    const Px<F>* p = static_cast<const Px<F>*>(tile) + column;
    Px<F> any = 0;
    // The pixels of a column lie 32 apart, so they are combined one by one instead of by vector.
    for (i32 y = 0; y < 32; y++) any |= p[y * 32];
    return any != 0;
}

// dst (x, y) = src (31 - x, y)
template <int F> void mirror_tile(void* dst, const void* src)
{
    Px<F>* d = static_cast<Px<F>*>(dst);
    const Px<F>* s = static_cast<const Px<F>*>(src);
    // dst must be another tile: in place, columns from 16 on would read pixels already
    // overwritten.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) d[y * 32 + x] = s[y * 32 + 31 - x];
}

// dst (x, y) = src (x, 31 - y)
template <int F> void flip_tile(void* dst, const void* src)
{
    // Row size in bytes. Rows keep their inner order, so each moves as one block; in place, the
    // lower half would copy rows already replaced.
    constexpr size_t row = 32 * PfTraits<F>::bpp;
    for (i32 y = 0; y < 32; y++)
        memcpy(static_cast<u8*>(dst) + y * row, static_cast<const u8*>(src) + (31 - y) * row, row);
}

// dst (x, y) = src (31 - y, x): the top right corner moves to the top left.
template <int F> void rotate_tile_ccw(void* dst, const void* src)
{
    Px<F>* d = static_cast<Px<F>*>(dst);
    const Px<F>* s = static_cast<const Px<F>*>(src);
    // For example, d[0] takes s[31], and s[0] ends up at d[31 * 32], the bottom left. Needs
    // separate tiles.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) d[y * 32 + x] = s[x * 32 + 31 - y];
}

// dst (x, y) = src (y, 31 - x): the top left corner moves to the top right.
template <int F> void rotate_tile_cw(void* dst, const void* src)
{
    Px<F>* d = static_cast<Px<F>*>(dst);
    const Px<F>* s = static_cast<const Px<F>*>(src);
    // For example, d[0] takes s[31 * 32], the bottom left corner, and s[0] ends up at d[31]. Needs
    // separate tiles.
    for (i32 y = 0; y < 32; y++)
        for (i32 x = 0; x < 32; x++) d[y * 32 + x] = s[(31 - x) * 32 + y];
}

} // namespace

// Defines one set of functions per format, with fmt pasted into the names and F choosing the
// template. The alpha readers and copy_rect_same are written out below because they exist just for
// formats 0 and 1.
#define PF_BASIC_DEFINE(fmt, F)                                                                                   \
    void pf_##fmt##_set_pixel(void* tile, i32 index, u64 pixel) { set_pixel<F>(tile, index, pixel); }             \
    u64 pf_##fmt##_get_pixel(const void* tile, i32 index) { return get_pixel<F>(tile, index); }                   \
    int pf_##fmt##_is_uniform(const void* pixels, i32 n) { return is_uniform<F>(pixels, n); }                     \
    void pf_##fmt##_fill_tile(void* tile, u64 pixel) { fill_tile<F>(tile, pixel); }                               \
    void pf_##fmt##_copy_tile(void* dst, const void* src) { copy_tile<F>(dst, src); }                             \
    void pf_##fmt##_stream_copy_tile(void* dst, const void* src) { stream_copy_tile<F>(dst, src); }               \
    void pf_##fmt##_rect_from_slot(void* dst, u32 state, i32 w, i32 h, i32 index, const u64* slot)                \
    {                                                                                                             \
        rect_from_slot<F>(dst, state, w, h, index, slot);                                                         \
    }                                                                                                             \
    void pf_##fmt##_fill_rect(void* tile, i32 x, i32 y, i32 w, i32 h, u64 pixel)                                  \
    {                                                                                                             \
        fill_rect<F>(tile, x, y, w, h, pixel);                                                                    \
    }                                                                                                             \
    void pf_##fmt##_copy_rect(void* dst, i32 x, i32 y, i32 w, i32 h, const void* src, i32 sx, i32 sy)             \
    {                                                                                                             \
        copy_rect<F>(dst, x, y, w, h, src, sx, sy);                                                               \
    }                                                                                                             \
    int pf_##fmt##_row_has_content(const void* tile, i32 row) { return row_has_content<F>(tile, row); }           \
    int pf_##fmt##_column_has_content(const void* tile, i32 column) { return column_has_content<F>(tile, column); } \
    void pf_##fmt##_mirror_tile(void* dst, const void* src) { mirror_tile<F>(dst, src); }                         \
    void pf_##fmt##_flip_tile(void* dst, const void* src) { flip_tile<F>(dst, src); }                             \
    void pf_##fmt##_rotate_tile_ccw(void* dst, const void* src) { rotate_tile_ccw<F>(dst, src); }                 \
    void pf_##fmt##_rotate_tile_cw(void* dst, const void* src) { rotate_tile_cw<F>(dst, src); }

PF_BASIC_DEFINE(color16x4, 0)
PF_BASIC_DEFINE(dual16x2, 1)
PF_BASIC_DEFINE(mono16, 2)

u64 pf_color16x4_get_alpha(const void* tile, i32 index) { return get_alpha<0>(tile, index); }
u64 pf_dual16x2_get_alpha(const void* tile, i32 index) { return get_alpha<1>(tile, index); }

void pf_color16x4_copy_rect_same(void* dst, i32 ignored, i32 w, i32 h, i32 x, i32 y, const void* src)
{
    copy_rect_same<0>(dst, ignored, w, h, x, y, src);
}
void pf_dual16x2_copy_rect_same(void* dst, i32 ignored, i32 w, i32 h, i32 x, i32 y, const void* src)
{
    copy_rect_same<1>(dst, ignored, w, h, x, y, src);
}

void pf_mono16_subrect_put(void* tile, i32 x, i32 y, i32 w, i32 h, u32 from_block, u64 src, i32 sx, i32 sy)
{
    // Here src itself is the address or the pixel, not a pointer to a slot, and any nonzero
    // from_block selects the copy. The source position is independent of the target; a fill
    // ignores it.
    if (from_block) copy_rect<2>(tile, x, y, w, h, reinterpret_cast<const void*>((uintptr_t)src), sx, sy);
    else fill_rect<2>(tile, x, y, w, h, src);
}
