// Region reads of the three pixel formats. A read walks the tiles that the
// part of the rectangle inside the readable bounds touches and moves each
// tile part with one block call; the margins outside the bounds are zeroed or
// filled from the edge of what was read.
#include "pixel/region.h"

#include "raster/rectclip.h"
#include "pixel/maskpaint_lanes.h"
#include "raster/blk.h"

using namespace lanes;

namespace {

// The mode fixes both the element written per pixel and the step between elements: all channels of
// a pixel, the alpha alone as 16 bits, the alpha with 0x800 added where it is positive, or one bit
// per pixel. It is a template argument, so each kernel holds only its own branch.
enum ReadMode { RM_PIXELS, RM_ALPHA, RM_BIASED, RM_BITS };

// One tile as a read sees it: a block, or a solid slot word.
struct TileRef {
    // Decides how word is read: as the address of the tile's pixels when true, as the pixel value
    // itself, first channel in the low bits, when false.
    bool block;
    u64 word;
};

// Looks tiles up in the current planes of a grid, or in its kept planes when history is set. The
// indices are not range checked, so a read has to be cut to the bounds before it asks for a tile.
struct GridSource {
    const TileGrid* grid;
    bool history;
    TileRef at(i32 tx, i32 ty) const
    {
        // One flag byte serves both planes: a single bit tells whether the kept slot is a block,
        // while the current slot compares a whole state field.
        const u8 f = grid->flag_plane[ty][tx];
        if (history) return TileRef{(f & TILE_KEPT_BLOCK) != 0, grid->kept_plane[ty][tx]};
        return TileRef{(f & TILE_STATE_MASK) == TILE_BLOCK, grid->slot_plane[ty][tx]};
    }
};

// Looks tiles up in a plain table of row pointers. A null entry becomes a solid tile with word 0,
// so an absent tile reads as zeros in every mode without a case of its own.
struct RowsSource {
    const void* const* const* rows;
    TileRef at(i32 tx, i32 ty) const
    {
        const void* p = rows[ty][tx];
        return TileRef{p != nullptr, (u64)(uintptr_t)p};
    }
};

// Destination element size in bytes (the bit form counts bytes of 8 pixels).
template <int NCH, int MODE> constexpr int elem_size() { return MODE == RM_PIXELS ? 2 * NCH : MODE == RM_BITS ? 1 : 2; }

// Stride counts bytes in the bit form and elements in the others, and the return value is always a
// byte address. With four channels, stride 100, x 3 and y 2 the offset is (200 + 3) * 8 = 1624
// bytes. In the bit form x should be a multiple of 8, because the shift drops the remainder.
template <int NCH, int MODE> inline u8* dst_at(void* dst, i32 stride, i32 x, i32 y)
{
    if constexpr (MODE == RM_BITS) return (u8*)dst + (ptrdiff_t)y * stride + (x >> 3);
    return (u8*)dst + ((ptrdiff_t)y * stride + x) * elem_size<NCH, MODE>();
}

// Ignores zero and negative sizes, which lets the readers pass margins and empty rectangles
// without testing them first.
template <int E> inline void fill_elems(void* p, i32 stride, i32 w, i32 h, u64 v)
{
    if (w <= 0 || h <= 0) return;
    if constexpr (E == 1) blk_fill8(p, stride, w, h, v);
    else if constexpr (E == 2) blk_fill16(p, stride, w, h, v);
    else if constexpr (E == 4) blk_fill32(p, stride, w, h, v);
    else blk_fill64(p, stride, w, h, v);
}

// Fills a w x h pixel area of the destination with zeros.
template <int NCH, int MODE> inline void zero_area(void* dst, i32 stride, i32 x, i32 y, i32 w, i32 h)
{
    fill_elems<elem_size<NCH, MODE>()>(dst_at<NCH, MODE>(dst, stride, x, y), stride, MODE == RM_BITS ? w >> 3 : w,
                                        h, 0);
}

// Alpha is the last channel: bits 48 to 63 of a four-channel word, bits 16 to 31 of a two-channel
// one, and the value itself with one channel.
template <int NCH> inline u16 alpha_of_word(u64 w) { return (u16)(w >> (16 * (NCH - 1))); }
// The test is signed, so 0 and values from 0x8000 up give 0, while 0x4000 gives 0x4800. The vector
// loop in tile_part has to agree with this.
inline u16 biased(u16 a) { return (i16)a > 0 ? (u16)(a + 0x800) : 0; }

// One tile part: w x rows pixels starting at tile-local (tx, ty).
template <int NCH, int MODE>
void tile_part(u8* d, i32 stride, i32 w, i32 rows, const TileRef& t, i32 lx, i32 ly)
{
    // A solid tile has no memory to copy from, so its word is first turned into one destination
    // element and then filled over the part.
    if (!t.block) {
        u64 v;
        if constexpr (MODE == RM_PIXELS) v = NCH == 4 ? t.word : NCH == 2 ? (u32)t.word : (u16)t.word;
        else if constexpr (MODE == RM_ALPHA) v = alpha_of_word<NCH>(t.word);
        else if constexpr (MODE == RM_BIASED) v = biased(alpha_of_word<NCH>(t.word));
        else v = t.word != 0 ? 0xFF : 0;
        fill_elems<elem_size<NCH, MODE>()>(d, stride, MODE == RM_BITS ? w >> 3 : w, rows, v);
        return;
    }
    // A tile row is 32 pixels and src counts 16-bit values, so lx 5, ly 2 with four channels
    // starts at (64 + 5) * 4 = 276. The part must stay inside this one tile; nothing here steps to
    // a neighbour.
    const u16* src = (const u16*)(uintptr_t)t.word + (ly * 32 + lx) * NCH;
    if constexpr (MODE == RM_PIXELS) {
        if constexpr (NCH == 4) blk_copy64(d, stride, w, rows, src, 32);
        else if constexpr (NCH == 2) blk_copy32(d, stride, w, rows, src, 32);
        else blk_copy16(d, stride, w, rows, src, 32);
    } else if constexpr (MODE == RM_BITS) {
        // A bit where the alpha (one-channel value) is above 0, eight pixels a byte.
        for (i32 r = 0; r < rows; r++) {
            const u16* s = src + r * 32 * NCH;
            u8* o = d + (ptrdiff_t)r * stride;
            // Only whole bytes are written, so in the bit form the width of a part has to be a
            // multiple of 8.
            for (i32 b = 0; b < w >> 3; b++) {
                __m128i gt = _mm_cmpgt_epi16(alphas8<NCH>(s + b * 8 * NCH), _mm_setzero_si128());
                // The signed pack narrows each 16-bit mask to a byte of 0xFF or 0, and movemask
                // gathers one bit from each. The pack doubles the eight lanes, so the cast keeps
                // the low half, with lane 0 in bit 0.
                o[b] = (u8)_mm_movemask_epi8(_mm_packs_epi16(gt, gt));
            }
        }
    } else {
        // Alpha, or a + 0x800 where a > 0 for the biased form.
        const __m128i bias = _mm_set1_epi16(0x800), z = _mm_setzero_si128();
        for (i32 r = 0; r < rows; r++) {
            const u16* s = src + r * 32 * NCH;
            u16* o = (u16*)d + (ptrdiff_t)r * stride;
            i32 i = 0;
            for (; i + 8 <= w; i += 8) {
                __m128i a = alphas8<NCH>(s + i * NCH);
                // The comparison sees the alpha before the bias is added; testing the sum instead
                // would let 0 through as 0x800.
                if constexpr (MODE == RM_BIASED) a = _mm_and_si128(_mm_add_epi16(a, bias), _mm_cmpgt_epi16(a, z));
                _mm_storeu_si128((__m128i*)(o + i), a);
            }
            // Parts cut by the rectangle can have any width: 13 pixels take one vector step and
            // then five single ones.
            for (; i < w; i++) {
                const u16 a = s[i * NCH + NCH - 1];
                o[i] = MODE == RM_BIASED ? biased(a) : a;
            }
        }
    }
}

// Copies the tile parts of the inner rectangle (ix0, iy0)-(ix1, iy1) to the
// destination at (ox, oy); per row of tiles, margin_fn(first row, rows) runs
// after the parts.
template <int NCH, int MODE, class Src, class RowFn>
void read_inner(const Src& src, i32 ix0, i32 iy0, i32 ix1, i32 iy1, void* dst, i32 stride, i32 ox, i32 oy, RowFn row_fn)
{
    // Right and bottom are exclusive, hence the - 1 before the shift. Columns 20 to 70 touch tiles
    // 0, 1 and 2 and give parts 12, 32 and 6 wide, at ox, ox + 12 and ox + 44. The rectangle must
    // not be empty, since an empty one inside a tile would still look that tile up.
    for (i32 ty = iy0 >> 5; ty <= (iy1 - 1) >> 5; ty++) {
        const i32 ry0 = ty * 32 > iy0 ? ty * 32 : iy0, ry1 = ty * 32 + 32 < iy1 ? ty * 32 + 32 : iy1;
        const i32 drow = oy + (ry0 - iy0);
        for (i32 tx = ix0 >> 5; tx <= (ix1 - 1) >> 5; tx++) {
            const i32 rx0 = tx * 32 > ix0 ? tx * 32 : ix0, rx1 = tx * 32 + 32 < ix1 ? tx * 32 + 32 : ix1;
            tile_part<NCH, MODE>(dst_at<NCH, MODE>(dst, stride, ox + (rx0 - ix0), drow), stride, rx1 - rx0, ry1 - ry0,
                                 src.at(tx, ty), rx0 & 31, ry0 & 31);
        }
        // Runs once the whole band of tiles is in place, because read_extend takes its side
        // margins from pixels just written.
        row_fn(drow, ry1 - ry0);
    }
}

// Zero outside the bounds.
template <int NCH, int MODE, class Src>
int read_zero(const Src& src, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1, void* dst, i32 stride, i32 dx,
              i32 dy, bool clear)
{
    const i32 w = x1 - x0, h = y1 - y0;
    Margins m;
    Rect b = *bounds;
    if constexpr (MODE == RM_BIASED) {
        // The biased form widens the bounds to multiples of four columns, so 5 to 10 becomes 4 to
        // 12. The added columns are read from their tiles instead of being zeroed.
        b.left &= ~3;
        b.right = (b.right + 3) & ~3;
    }
    // An empty rectangle has nothing inside the bounds either.
    if (w <= 0 || h <= 0 || rect_clip_margins(&b, x0, y0, x1, y1, &m) == 0) {
        // With no overlap the destination stays untouched unless clear is set, and the 0 returned
        // tells the caller that no tile was read.
        if (clear) zero_area<NCH, MODE>(dst, stride, dx, dy, w, h);
        return 0;
    }
    // Once there is an overlap the margins are zeroed whatever clear says, so the whole
    // destination rectangle is defined.
    zero_area<NCH, MODE>(dst, stride, dx, dy, w, m.top);
    // Margins are measured inwards from the requested rectangle. A request for columns -10 to 50
    // on bounds starting at 0 has a left margin of 10, so tile column 0 lands at dx + 10.
    read_inner<NCH, MODE>(src, x0 + m.left, y0 + m.top, x1 - m.right, y1 - m.bottom, dst, stride, dx + m.left,
                          dy + m.top, [&](i32 drow, i32 rows) {
                              zero_area<NCH, MODE>(dst, stride, dx, drow, m.left, rows);
                              zero_area<NCH, MODE>(dst, stride, dx + w - m.right, drow, m.right, rows);
                          });
    zero_area<NCH, MODE>(dst, stride, dx, dy + h - m.bottom, w, m.bottom);
    return 1;
}

// Spreads a one-pixel column sideways over w pixels, row by row; source and target lie in the same
// buffer and share its stride. There is no one-byte case, so the bit form cannot use it.
template <int E> inline void column_fill(void* p, i32 stride, i32 w, i32 h, const void* src)
{
    if (w <= 0 || h <= 0) return;
    if constexpr (E == 2) blk_column_fill16(p, stride, w, h, src, stride);
    else if constexpr (E == 4) blk_column_fill32(p, stride, w, h, src, stride);
    else blk_column_fill64(p, stride, w, h, src, stride);
}

// Repeats one row of w pixels downwards over h rows, with the same element sizes as column_fill.
template <int E> inline void row_repeat(void* p, i32 stride, i32 w, i32 h, const void* src)
{
    if (w <= 0 || h <= 0) return;
    if constexpr (E == 2) blk_row_repeat16(p, stride, w, h, src);
    else if constexpr (E == 4) blk_row_repeat32(p, stride, w, h, src);
    else blk_row_repeat64(p, stride, w, h, src);
}

// Edge repeated outside the bounds: every destination pixel holds the pixel
// at the nearest position inside the bounds.
template <int NCH, int MODE, class Src>
void read_extend(const Src& src, const Rect* bounds, i32 x0, i32 y0, i32 x1, i32 y1, void* dst, i32 stride, i32 dx,
                 i32 dy)
{
    constexpr int E = elem_size<NCH, MODE>();
    // Returns with the destination untouched, as empty bounds have no edge pixel to repeat.
    if (x0 >= x1 || y0 >= y1 || rect_is_empty(bounds)) return;
    Rect r = {x0, y0, x1, y1};
    Margins m;
    // The call gets r by address, so all that follows takes positions and sizes from r and not
    // from the arguments.
    rect_pull_into_bounds(bounds, &r, &m);
    const i32 w = r.right - r.left, h = r.bottom - r.top;
    const i32 ix0 = r.left + m.left, ix1 = r.right - m.right;
    read_inner<NCH, MODE>(src, ix0, r.top + m.top, ix1, r.bottom - m.bottom, dst, stride, dx + m.left, dy + m.top,
                          [&](i32 drow, i32 rows) {
                              // The left margin copies the first inner column and the right one
                              // the last, at dx + w - m.right - 1. Both sources are in the
                              // destination, so no tile is looked up again.
                              column_fill<E>(dst_at<NCH, MODE>(dst, stride, dx, drow), stride, m.left, rows,
                                             dst_at<NCH, MODE>(dst, stride, dx + m.left, drow));
                              column_fill<E>(dst_at<NCH, MODE>(dst, stride, dx + w - m.right, drow), stride, m.right,
                                             rows, dst_at<NCH, MODE>(dst, stride, dx + w - m.right - 1, drow));
                          });
    // The source row already has its side margins, so copying its full width also fills the
    // corners with the nearest corner pixel. That is why the rows come after read_inner.
    row_repeat<E>(dst_at<NCH, MODE>(dst, stride, dx, dy), stride, w, m.top,
                  dst_at<NCH, MODE>(dst, stride, dx, dy + m.top));
    // With h 20 and a bottom margin of 4, rows 16 to 19 repeat row 15.
    row_repeat<E>(dst_at<NCH, MODE>(dst, stride, dx, dy + h - m.bottom), stride, w, m.bottom,
                  dst_at<NCH, MODE>(dst, stride, dx, dy + h - m.bottom - 1));
}

} // namespace

// Stamps out the entry points of one format. A nonzero plane selects the kept tiles. The tiles
// forms take a single offset in pixels, which is scaled by the channel count and added to the
// pointer, so they pass 0 for dx and dy.
#define REGION_DEFINE(fmt, nch)                                                                                      \
    int pf_##fmt##_grid_read(const TileGrid* g, u32 plane, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1, void* d,  \
                             i32 s, i32 dx, i32 dy, u32 clear)                                                       \
    {                                                                                                                \
        return read_zero<nch, RM_PIXELS>(GridSource{g, plane != 0}, b, x0, y0, x1, y1, d, s, dx, dy, clear != 0);    \
    }                                                                                                                \
    void pf_##fmt##_grid_read_extend(const TileGrid* g, u32 plane, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1,   \
                                     void* d, i32 s, i32 dx, i32 dy)                                                 \
    {                                                                                                                \
        read_extend<nch, RM_PIXELS>(GridSource{g, plane != 0}, b, x0, y0, x1, y1, d, s, dx, dy);                     \
    }                                                                                                                \
    int pf_##fmt##_tiles_read(const void* const* const* rows, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1, void* d, \
                              i32 s, i32 off, u32 clear)                                                             \
    {                                                                                                                \
        return read_zero<nch, RM_PIXELS>(RowsSource{rows}, b, x0, y0, x1, y1, (u16*)d + (ptrdiff_t)off * nch, s, 0, \
                                         0, clear != 0);                                                             \
    }                                                                                                                \
    void pf_##fmt##_tiles_read_extend(const void* const* const* rows, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1, \
                                      void* d, i32 s, i32 off)                                                       \
    {                                                                                                                \
        read_extend<nch, RM_PIXELS>(RowsSource{rows}, b, x0, y0, x1, y1, (u16*)d + (ptrdiff_t)off * nch, s, 0, 0);  \
    }                                                                                                                \
    int pf_##fmt##_grid_read_bits(const TileGrid* g, u32 plane, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1,      \
                                  void* d, i32 s, i32 dx, i32 dy, u32 clear)                                         \
    {                                                                                                                \
        return read_zero<nch, RM_BITS>(GridSource{g, plane != 0}, b, x0, y0, x1, y1, d, s, dx, dy, clear != 0);      \
    }

// The one-channel format gets these forms but not the alpha ones below: its only value is its
// alpha, so a plain pixel read already delivers it, without the bias.
REGION_DEFINE(color16x4, 4)
REGION_DEFINE(dual16x2, 2)
REGION_DEFINE(mono16, 1)

#define REGION_ALPHA_DEFINE(fmt, nch)                                                                                \
    int pf_##fmt##_grid_read_alpha(const TileGrid* g, u32 plane, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1,     \
                                   void* d, i32 s, i32 dx, i32 dy, u32 clear)                                        \
    {                                                                                                                \
        return read_zero<nch, RM_ALPHA>(GridSource{g, plane != 0}, b, x0, y0, x1, y1, d, s, dx, dy, clear != 0);     \
    }                                                                                                                \
    void pf_##fmt##_grid_read_alpha_extend(const TileGrid* g, u32 plane, const Rect* b, i32 x0, i32 y0, i32 x1,     \
                                           i32 y1, void* d, i32 s, i32 dx, i32 dy)                                   \
    {                                                                                                                \
        read_extend<nch, RM_ALPHA>(GridSource{g, plane != 0}, b, x0, y0, x1, y1, d, s, dx, dy);                      \
    }                                                                                                                \
    int pf_##fmt##_grid_read_alpha_biased(const TileGrid* g, u32, const Rect* b, i32 x0, i32 y0, i32 x1, i32 y1,    \
                                          void* d, i32 s, i32 dx, i32 dy, u32)                                       \
    {                                                                                                                \
        return read_zero<nch, RM_BIASED>(GridSource{g, false}, b, x0, y0, x1, y1, d, s, dx, dy, false);              \
    }                                                                                                                \
    void pf_##fmt##_grid_read_alpha_biased_extend(const TileGrid* g, u32, const Rect* b, i32 x0, i32 y0, i32 x1,    \
                                                  i32 y1, void* d, i32 s, i32 dx, i32 dy)                            \
    {                                                                                                                \
        read_extend<nch, RM_BIASED>(GridSource{g, false}, b, x0, y0, x1, y1, d, s, dx, dy);                          \
    }

REGION_ALPHA_DEFINE(color16x4, 4)
REGION_ALPHA_DEFINE(dual16x2, 2)
