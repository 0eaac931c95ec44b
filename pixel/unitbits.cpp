// Bit-mask kernels of the area fill (see unitbits.h for the layouts).
#include "pixel/unitbits.h"

#include <smmintrin.h>
#include <cstring>

// --- helpers -----------------------------------------------------------------

// Bits width..31 set: the part of a tile row that lies outside the canvas.
static inline u32 width_bits(int width)
{
    // A shift by 32 is undefined in C++, so full width gets its own case. Width 5 gives ~31 =
    // 0xFFFFFFE0, and a width of zero or less marks the whole row as outside.
    return width >= 32 ? 0u : width <= 0 ? 0xFFFFFFFFu : ~((1u << width) - 1u);
}

// 32 bits of (byte > level) for 32 bytes.
static inline u32 bytes_above(const u8* p, u8 level)
{
    // SSE has no unsigned byte "greater than", so the test goes through a saturating subtraction.
    // With level 100, byte 101 leaves 1 and its bit is set, while byte 100 leaves 0 and its bit is
    // clear.
    const __m128i lv = _mm_set1_epi8((char)level);
    const __m128i zero = _mm_setzero_si128();
    __m128i a = _mm_loadu_si128((const __m128i*)p);
    __m128i b = _mm_loadu_si128((const __m128i*)(p + 16));
    // x > level <=> saturating x - level is non-zero
    u32 za = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(a, lv), zero));
    u32 zb = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(b, lv), zero));
    // Both masks hold 16 bits with zeros above, so together they fill the word. They mark bytes at
    // or below the level, hence the inversion.
    return ~(za | (zb << 16));
}

// --- classification into bits --------------------------------------------------

void bits_from_class8(u32* bits, const u8* plane, int width, int rows, u8 level)
{
    const u32 outside = width_bits(width);
    for (int y = 0; y < 32; y++) {
        if (y >= rows) {
            // Index y * 8 counts 32-bit words, the 32-byte row distance of a tile column. The
            // other seven words of the row belong to neighbouring tiles and must not be written.
            bits[y * 8] = 0xFFFFFFFFu;
            continue;
        }
        u32 w = 0;
        if (width >= 32) {
            w = bytes_above(plane + y * 256, level);
        } else {
            // A tile cut by the canvas edge is read byte by byte, so plane bytes beyond width are
            // neither read nor able to affect the result.
            for (int x = 0; x < width; x++)
                if (plane[y * 256 + x] > level) w |= 1u << x;
        }
        bits[y * 8] = w | outside;
    }
}

// Shared body of bits_mask_full and class8_merge_selection: marks the pixels
// where the effective mask e (m, or 0x4000 - m when inverted) is full, and
// when a plane is given raises it by e.
static void mask_bits(u8* plane, u32* bits, int width, int rows, int mask_state, const u64* mask_slot, int invert)
{
    const u32 outside = width_bits(width);
    const int w = width < 32 ? width : 32;
    // Bit 0 of the state chooses how the slot is read. When it is clear, one value serves the
    // whole tile and e can be computed once, before the loops.
    if (!(mask_state & 1)) {
        int m = (u16)*mask_slot;
        int e = invert ? 0x4000 - m : m;
        for (int y = 0; y < 32; y++) {
            if (y >= rows) {
                bits[y * 8] = 0xFFFFFFFFu;
                continue;
            }
            bits[y * 8] = e == 0x4000 ? 0xFFFFFFFFu : outside;
            // With e = 0 the formula returns b unchanged, so the plane pass is skipped. Plane
            // bytes outside width and rows are left alone in both branches.
            if (plane && e != 0) {
                for (int x = 0; x < w; x++) {
                    int b = plane[y * 256 + x];
                    // For b = 55, e = 0x4000 adds (200 * 4 * 16384) >> 16 = 200 and gives 255,
                    // while e = 0x2000 adds 100 and gives 155.
                    int r = b + (((255 - b) * 4 * e) >> 16);
                    plane[y * 256 + x] = (u8)(r > 255 ? 255 : r);
                }
            }
        }
        return;
    }
    // Here the slot is an address stored as an integer. The block has 32 values per row, while the
    // plane steps 256 bytes per row.
    const u16* mask = (const u16*)(uintptr_t)*mask_slot;
    for (int y = 0; y < 32; y++) {
        if (y >= rows) {
            bits[y * 8] = 0xFFFFFFFFu;
            continue;
        }
        // Starting from the outside bits keeps columns w..31 set, because the pixel loop ends at
        // w.
        u32 row = outside;
        for (int x = 0; x < w; x++) {
            int m = mask[y * 32 + x];
            int e = invert ? 0x4000 - m : m;
            if (e == 0x4000) row |= 1u << x;
            if (plane) {
                int b = plane[y * 256 + x];
                // signed 16 x 16 high product: e stays within 16 bits for valid masks
                int r = b + (int)(((i32)(i16)((255 - b) * 4) * (i32)(i16)e) >> 16);
                // The lower clamp matters for an inverted mask value above 0x4000, which makes e
                // negative: m = 0x5000 and b = 0 give r = -64, stored as 0.
                plane[y * 256 + x] = (u8)(r < 0 ? 0 : r > 255 ? 255 : r);
            }
        }
        bits[y * 8] = row;
    }
}

// Passing no plane turns the shared body into a pure test, so only bits is written. The first
// parameter is ignored.
void bits_mask_full(void*, u32* bits, int width, int rows, int mask_state, const u64* mask_slot, int invert)
{
    mask_bits(nullptr, bits, width, rows, mask_state, mask_slot, invert);
}

void class8_merge_selection(u8* plane, u32* bits, int width, int rows, int mask_state, const u64* mask_slot, int invert)
{
    mask_bits(plane, bits, width, rows, mask_state, mask_slot, invert);
}

// --- 5 x 5 smoothing ----------------------------------------------------------

static inline const u8* band_row(const u8* bands, int row)
{
    // The offset of 32 keeps the division and remainder non-negative for rows down to -32. Row -2
    // becomes b = 30, the 31st row of the first band, and row 0 opens the second band. The final +
    // 32 steps over the left margin to unit column 0.
    int b = row + 32;
    return bands + (b / 32) * 32 * SMOOTH_BAND_ROW + (b % 32) * SMOOTH_BAND_ROW + 32;
}

// Columns -8 .. width + 8 in whole groups of 8.
static inline int colsum_end(int width) { return ((width + 8 + 7) & ~7); }

// sums[x] = row[x] (set), sums[x] + row[x] (add) or sums[x] - row[x] (sub).
template <int SIGN>
static void colsum_update(u16* sums, const u8* bands, int width, int row)
{
    // Columns -8 up to colsum_end are updated, so width 250 and width 256 both end before column
    // 264. The extra columns supply the neighbours that colsum_box5 reads on either side of a
    // pixel.
    const u8* r = band_row(bands, row);
    for (int x = -8; x < colsum_end(width); x++)
        sums[x + 32] = (u16)(SIGN == 0 ? r[x] : sums[x + 32] + SIGN * r[x]);
}

// These three let a caller slide a window down the plane: set the first row, add the others, then
// for each step add the row that enters and subtract the one that leaves. The u16 arithmetic is
// exact, so subtracting a row undoes its addition completely.
void colsum_set(u16* sums, const u8* bands, int width, int row) { colsum_update<0>(sums, bands, width, row); }
void colsum_add(u16* sums, const u8* bands, int width, int row) { colsum_update<1>(sums, bands, width, row); }
void colsum_sub(u16* sums, const u8* bands, int width, int row) { colsum_update<-1>(sums, bands, width, row); }

void colsum_box5(u8* out, const u16* sums, int width, int margin, int threshold)
{
    int x0 = -margin, x1 = ((width + margin + 7) & ~7);
    // The start is rounded down and the end up to multiples of 8, so out needs room beyond the
    // requested margin. Width 256 with margin 2 writes columns -8 to 263.
    x0 = -(((-x0) + 7) & ~7);
    for (int x = x0; x < x1; x++) {
        const u16* s = sums + x + 32;
        // With five rows in the sums the largest total is 25 * 255 = 6375, which fits the signed
        // 16-bit factor below. It scales to 255, and a flat area keeps its value: 25 ones give 25
        // * 2622 >> 16 = 1.
        int sum = s[-2] + s[-1] + s[0] + s[1] + s[2];
        int r = (int)(((i32)(i16)sum * 2622) >> 16);
        int v = r > threshold ? r : 0;
        out[x] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// --- span growth ----------------------------------------------------------------

static inline u32 blocked16(const u32* blocked, int k) { return (blocked[k >> 5] >> (k & 31)) & 0xFFFFu; }

// Stop bits of 16 pixels: pixel stops when the neighbour value (next to the
// right, or to the left) is below it, or equal and above the level.
static inline u32 stop_bits(__m128i cur, __m128i nb, int level)
{
    // The maximum equals cur when nb <= cur, and removing the equal bytes leaves nb < cur. With
    // level 50, 80 next to 79 stops, 80 next to 80 stops, 40 next to 40 goes on, and 80 next to 81
    // goes on.
    __m128i eq = _mm_cmpeq_epi8(nb, cur);
    __m128i nb_below = _mm_andnot_si128(eq, _mm_cmpeq_epi8(_mm_max_epu8(nb, cur), cur));
    __m128i lv = _mm_set1_epi8((char)(level < 0 ? 0 : level > 255 ? 255 : level));
    __m128i above = _mm_cmpeq_epi8(_mm_subs_epu8(cur, lv), _mm_setzero_si128()); // cur <= level
    __m128i flat_high = _mm_andnot_si128(above, eq);
    // The level was clamped to 0 for the byte compare, which would still let flat stretches of 0
    // pass. A negative level must stop at every flat step.
    if (level < 0) flat_high = eq;
    return (u32)_mm_movemask_epi8(_mm_or_si128(nb_below, flat_high));
}

// Returns the exclusive end of the run, one past the first stopping pixel at or after start, or
// 256 when nothing stops it. Paired with span_scan_left, which returns an inclusive start, it
// yields the half-open range span_seed_row takes.
int span_scan_right(const u8* row, int start, int level, const u32* blocked)
{
    if (start < 0) start = 0;
    for (int k = start & ~15; k < 256; k += 16) {
        __m128i cur = _mm_loadu_si128((const __m128i*)(row + k));
        __m128i nxt;
        u32 valid = 0xFFFF;
        // Loading from k + 1 in the last block would read past the row, so the bytes are shifted
        // instead. The zero shifted in would look like a falling value, and valid removes that
        // false stop. A blocked bit there still counts.
        if (k == 240) {
            nxt = _mm_srli_si128(cur, 1);
            valid = 0x7FFF; // pixel 255 has no right neighbour
        } else {
            nxt = _mm_loadu_si128((const __m128i*)(row + k + 1));
        }
        u32 stop = (stop_bits(cur, nxt, level) & valid) | blocked16(blocked, k);
        // The scan begins on a 16-pixel boundary, so stops before start are dropped. With start
        // 20, k is 16 and bits 0..3 are cleared; a stop at bit 6 is pixel 22 and returns 23.
        if (k < start) stop &= ~((1u << (start - k)) - 1u);
        if (stop) return k + __builtin_ctz(stop) + 1;
    }
    return 256;
}

int span_scan_left(const u8* row, int start, int level, const u32* blocked)
{
    if (start > 255) start = 255;
    for (int k = start & ~15; k >= 0; k -= 16) {
        __m128i cur = _mm_loadu_si128((const __m128i*)(row + k));
        __m128i prv;
        u32 valid = 0xFFFF;
        if (k == 0) {
            // Mirror of the right scan's last block: loading from k - 1 would read before the row,
            // and the zero shifted into pixel 0 is masked out.
            prv = _mm_slli_si128(cur, 1);
            valid = 0xFFFE; // pixel 0 has no left neighbour
        } else {
            prv = _mm_loadu_si128((const __m128i*)(row + k - 1));
        }
        u32 stop = (stop_bits(cur, prv, level) & valid) | blocked16(blocked, k);
        // Keeps the bits up to and including start, which is why the shift begins from 2. With
        // start 20 and k = 16 the mask is (2 << 4) - 1 = 31, bits 0..4.
        if (start - k < 15) stop &= (2u << (start - k)) - 1u;
        // Going left, the nearest stop is the highest set bit, so the leading zeros are counted.
        // The stopping pixel itself is returned.
        if (stop) return k + 31 - __builtin_clz(stop);
    }
    return 0;
}

// Marks the pixels of the neighbour row that a run on cur_row over [start, end) can enter. The
// value test is the exact complement of stop_bits: a higher neighbour is entered, and an equal one
// only at or below the level.
void span_seed_row(const u8* cur_row, const u8* nb_row, int start, int end, int level, const u32* nb_blocked, u32* out)
{
    // Cleared before the range check, so an empty span yields an empty seed row rather than old
    // contents.
    memset(out, 0, 32);
    if (start < 0) start = 0;
    if (end > 256) end = 256;
    if (start >= end) return;
    __m128i lv = _mm_set1_epi8((char)(level < 0 ? 0 : level > 255 ? 255 : level));
    for (int k = start & ~15; k < end; k += 16) {
        __m128i cur = _mm_loadu_si128((const __m128i*)(cur_row + k));
        __m128i nb = _mm_loadu_si128((const __m128i*)(nb_row + k));
        __m128i eq = _mm_cmpeq_epi8(nb, cur);
        __m128i nb_above = _mm_andnot_si128(eq, _mm_cmpeq_epi8(_mm_max_epu8(nb, cur), nb));
        __m128i low = _mm_cmpeq_epi8(_mm_subs_epu8(nb, lv), _mm_setzero_si128()); // nb <= level
        if (level < 0) low = _mm_setzero_si128();
        u32 m = (u32)_mm_movemask_epi8(_mm_or_si128(nb_above, _mm_and_si128(eq, low)));
        // A blocked pixel is never a seed, whereas the scans include the blocked pixel they stop
        // on.
        m &= ~blocked16(nb_blocked, k);
        if (k < start) m &= ~((1u << (start - k)) - 1u);
        // For the range 20..40 the block at 16 loses bits 0..3 above, and the block at 32 keeps
        // the low 40 - 32 = 8 bits here, pixels 32..39.
        if (end - k < 16) m &= (1u << (end - k)) - 1u;
        out[k >> 5] |= m << (k & 31);
    }
}

// --- whole rows -----------------------------------------------------------------

void row256_or(u32* a, const u32* b)
{
    for (int i = 0; i < 8; i++) a[i] |= b[i];
}

void row256_and(u32* a, const u32* b)
{
    for (int i = 0; i < 8; i++) a[i] &= b[i];
}

void row256_not(u32* a, const u32* b)
{
    for (int i = 0; i < 8; i++) a[i] = ~b[i];
}

void row256_andnot(u32* a, const u32* b)
{
    for (int i = 0; i < 8; i++) a[i] &= ~b[i];
}

// The result is zero exactly when out is empty, so it doubles as an emptiness test. A caller must
// look at both bytes behind a set bit: pixel 130 lies in byte 16 and reports as bit 0, the same as
// pixels 0..7.
u32 row256_andnot_map(u32* out, const u32* c, const u32* b)
{
    for (int i = 0; i < 8; i++) out[i] = c[i] & ~b[i];
    __m128i lo = _mm_loadu_si128((const __m128i*)out);
    __m128i hi = _mm_loadu_si128((const __m128i*)(out + 4));
    __m128i z = _mm_cmpeq_epi8(_mm_or_si128(lo, hi), _mm_setzero_si128());
    return (~(u32)_mm_movemask_epi8(z)) & 0xFFFFu;
}

// --- whole units ----------------------------------------------------------------

static inline u64* mrow64(u8* m, int r) { return (u64*)(m + r * UNIT_MROW - UNIT_MARGIN); }
// The pointer starts at the left margin, so word 0 is that margin, words 1..4 are the unit and
// word 5 is the right margin. Row r may be negative for margin rows.
static inline const u64* mrow64(const u8* m, int r) { return (const u64*)(m + r * UNIT_MROW - UNIT_MARGIN); }

// As in the two kernels below, n is the number of margin rows included above and below the unit,
// and the side margins are always covered. The buffer must really have those n rows.
void unitbits_clear(u8* m, int n)
{
    for (int r = -n; r < 256 + n; r++) memset(m + r * UNIT_MROW - UNIT_MARGIN, 0, UNIT_MROW);
}

void unitbits_and(u8* a, const u8* b, int n)
{
    for (int r = -n; r < 256 + n; r++) {
        u64* pa = mrow64(a, r);
        const u64* pb = mrow64(b, r);
        for (int i = 0; i < 6; i++) pa[i] &= pb[i];
    }
}

void unitbits_or(u8* a, const u8* b, int n)
{
    for (int r = -n; r < 256 + n; r++) {
        u64* pa = mrow64(a, r);
        const u64* pb = mrow64(b, r);
        for (int i = 0; i < 6; i++) pa[i] |= pb[i];
    }
}

// The two masks have different row lengths, so only the four unit words are combined and the
// margins of a keep their contents.
void unitbits_andnot_plain(u8* a, const u8* plain_b)
{
    for (int r = 0; r < 256; r++) {
        u64* pa = (u64*)(a + r * UNIT_MROW);
        const u64* pb = (const u64*)(plain_b + r * UNIT_ROW);
        for (int i = 0; i < 4; i++) pa[i] &= ~pb[i];
    }
}

// Needs one valid margin pixel on each side of in, since edge pixels take neighbours from rows -1
// and 256 and columns -1 and 256. The buffers must not overlap, because row r - 1 is read again
// after its output is written.
void unitbits_dilate_cross(u8* plain_out, const u8* in)
{
    for (int r = 0; r < 256; r++) {
        const u64* c = mrow64(in, r);
        const u64* up = mrow64(in, r - 1);
        const u64* dn = mrow64(in, r + 1);
        u64* o = (u64*)(plain_out + r * UNIT_ROW);
        for (int i = 1; i <= 4; i++) {
            // The lowest bit is the leftmost pixel, so shifting up brings in the left neighbour.
            // Pixel 64, bit 0 of word 2, gets pixel 63 from the top bit of word 1.
            u64 left = (c[i] << 1) | (c[i - 1] >> 63);  // pixel x - 1
            u64 right = (c[i] >> 1) | (c[i + 1] << 63); // pixel x + 1
            o[i - 1] = c[i] | left | right | up[i] | dn[i];
        }
    }
}

// Rows -1 .. 256, all six words; the row's words are contiguous in memory
// with the rows around it, which gives the outermost margin columns their
// neighbours (the previous row's last word on the left when asked).
template <bool LeftFromPreviousRow, class F>
static inline void unit_cross_and(const u8* in, F store)
{
    // Producing rows -1 and 256 reads rows -2 and 257, so in must carry two margin rows each way.
    // The output must be a separate buffer, since later rows still need the unchanged input.
    for (int r = -1; r <= 256; r++) {
        const u64* c = mrow64(in, r);
        const u64* up = mrow64(in, r - 1);
        const u64* dn = mrow64(in, r + 1);
        for (int i = 0; i < 6; i++) {
            u64 prev = i > 0 ? c[i - 1] : (LeftFromPreviousRow ? c[-1] : 0);
            u64 left = (c[i] << 1) | (prev >> 63);
            u64 right = (c[i] >> 1) | (c[i + 1] << 63); // c[6] is the next row's first word
            // The last argument has a bit set only where all four orthogonal neighbours are set.
            // The pixel's own value is passed apart, so each caller decides how to combine the
            // two.
            store(r, i, c[i], up[i] & left & right & dn[i]);
        }
    }
}

void unitbits_fill_pinholes(u8* out, const u8* in)
{
    // A clear pixel becomes set when its four orthogonal neighbours are set; diagonals play no
    // part. Rows -2 and 257 of out are not written, yet unitbits_split_boundary reads those rows
    // of its own input.
    unit_cross_and<true>(in, [&](int r, int i, u64 v, u64 d) { mrow64(out, r)[i] = v | d; });
}

void unitbits_split_boundary(u8* interior, u8* boundary, const u8* in)
{
    unit_cross_and<false>(in, [&](int r, int i, u64 v, u64 d) {
        // The two outputs are disjoint and together give back the input. With no wrap from the
        // previous row, the leftmost margin column counts as having a clear left neighbour and can
        // never be interior.
        mrow64(interior, r)[i] = v & d;
        mrow64(boundary, r)[i] = v & ~d;
    });
}

void unitbits_tile_states(u8* out4, const u8* interior, const u8* boundary)
{
    // Classifies four tiles side by side, 128 columns, so a row of eight tiles takes two calls
    // with pointers 16 bytes apart.
    for (int t = 0; t < 4; t++) {
        u32 all = 0xFFFFFFFFu, any = 0;
        for (int y = 0; y < 32; y++) {
            u32 i = *(const u32*)(interior + y * UNIT_MROW + t * 4);
            u32 b = *(const u32*)(boundary + y * UNIT_MROW + t * 4);
            all &= i;
            any |= i | b;
        }
        // Only interior pixels can make a tile full: one completely covered but holding a single
        // boundary pixel is partial.
        out4[t] = all == 0xFFFFFFFFu ? UNIT_TILE_FULL : any ? UNIT_TILE_PARTIAL : UNIT_TILE_EMPTY;
    }
}

void bits_to_mono16_tile(u16* tile, const u8* a, const u8* b)
{
    for (int y = 0; y < 32; y++) {
        u32 w = *(const u32*)(a + y * UNIT_MROW) | *(const u32*)(b + y * UNIT_MROW);
        // 0x4000 is the full mask value that mask_bits tests for, so the tile is either fully
        // selected or empty at each pixel.
        for (int x = 0; x < 32; x++) tile[y * 32 + x] = (w >> x) & 1 ? 0x4000 : 0;
    }
}

// Directions in the code's bit order (from bit 0): E, SE, S, SW, W, NW, N, NE.
enum { EC_E = 1, EC_SE = 2, EC_S = 4, EC_SW = 8, EC_W = 16, EC_NW = 32, EC_N = 64, EC_NE = 128 };

static constexpr u8 rotr8(u8 v, int n) { return (u8)((v >> n) | (v << (8 - n))); }

// A region pattern (NW, W, SW, S, SE, E, NE, N from the most significant bit)
// keeps a diagonal neighbour when exactly one of its two orthogonal neighbours
// is in the region, and an orthogonal one unless both diagonals beside it are.
static constexpr u8 edge_table_entry(u8 packed)
{
    // Rotating by 2 moves E from bit 2 to bit 0, and N and NE from bits 0 and 1 round to 6 and 7.
    // Pattern 7 (E, NE, N) becomes 0xC1; NE is dropped because both N and E are present, and the
    // entry is 0x41. Pattern 255 yields 0.
    u8 d = rotr8(packed, 2); // to the E..NE order
    auto in = [d](int bit) { return (d & bit) != 0; };
    u8 keep = 0;
    auto diag = [&](int dbit, int o1, int o2) {
        if (in(dbit) && (in(o1) != in(o2))) keep |= (u8)dbit;
    };
    auto orth = [&](int obit, int d1, int d2) {
        if (in(obit) && !(in(d1) && in(d2))) keep |= (u8)obit;
    };
    diag(EC_NE, EC_N, EC_E);
    diag(EC_SE, EC_S, EC_E);
    diag(EC_SW, EC_S, EC_W);
    diag(EC_NW, EC_N, EC_W);
    orth(EC_N, EC_NW, EC_NE);
    orth(EC_S, EC_SW, EC_SE);
    orth(EC_E, EC_NE, EC_SE);
    orth(EC_W, EC_NW, EC_SW);
    return keep;
}

// Evaluates the rule for all 256 patterns at compile time, so the table cannot drift from
// edge_table_entry.
struct EdgeTable {
    u8 v[256];
    constexpr EdgeTable() : v()
    {
        for (int i = 0; i < 256; i++) v[i] = edge_table_entry((u8)i);
    }
};
static constexpr EdgeTable edge_table_built;
// An array cannot be initialised from another array, so the macros spell out all 256 elements.
// They are constants, so the table is ready before any dynamic initialisation runs.
const u8 unitbits_edge_table[256] = {
#define E8(i) edge_table_built.v[i], edge_table_built.v[i + 1], edge_table_built.v[i + 2], edge_table_built.v[i + 3], \
              edge_table_built.v[i + 4], edge_table_built.v[i + 5], edge_table_built.v[i + 6], edge_table_built.v[i + 7]
#define E64(i) E8(i), E8(i + 8), E8(i + 16), E8(i + 24), E8(i + 32), E8(i + 40), E8(i + 48), E8(i + 56)
    E64(0), E64(64), E64(128), E64(192)
#undef E64
#undef E8
};

// Column -1 works too: it selects byte -1, bit 7, the margin pixel just left of the unit.
static inline int mbit(const u8* m, int x, int y) { return (m[y * UNIT_MROW + (x >> 3)] >> (x & 7)) & 1; }

// Neighbours packed from the most significant bit down: NW, W, SW, S, SE, E, NE, N.
static inline u8 pack_neighbours(const u8* m, int x, int y)
{
    return (u8)(mbit(m, x - 1, y - 1) << 7 | mbit(m, x - 1, y) << 6 | mbit(m, x - 1, y + 1) << 5 | mbit(m, x, y + 1) << 4 |
                mbit(m, x + 1, y + 1) << 3 | mbit(m, x + 1, y) << 2 | mbit(m, x + 1, y - 1) << 1 | mbit(m, x, y - 1));
}

void unitbits_edge_codes(u8* out, const u8* boundary, const u8* region)
{
    // Pixels off the boundary keep code 0. Both masks need one valid margin pixel all round,
    // because neighbours are read at coordinates -1 and 256.
    memset(out, 0, 256 * 256);
    for (int y = 0; y < 256; y++) {
        for (int wi = 0; wi < 8; wi++) {
            u32 w = *(const u32*)(boundary + y * UNIT_MROW + wi * 4);
            while (w) {
                int x = wi * 32 + __builtin_ctz(w);
                // Clears the lowest set bit, so the loop visits just the boundary pixels of the
                // word, from left to right.
                w &= w - 1;
                u8 r = pack_neighbours(region, x, y);
                u8 b = rotr8(pack_neighbours(boundary, x, y), 2);
                // The region pattern decides which directions are kept, and the AND limits them to
                // neighbours that are themselves boundary pixels. The boundary pattern was rotated
                // to match the bit order of the table's values.
                out[y * 256 + x] = unitbits_edge_table[r] & b;
            }
        }
    }
}

void bits_from_coverage16(u32* bits, const i16* coverage)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 32; y++) {
        const __m128i* c = (const __m128i*)(coverage + y * 32);
        u32 w = 0;
        for (int q = 0; q < 2; q++) {
            // The compare is signed, so zero and negative coverage both give a clear bit.
            __m128i a = _mm_cmpgt_epi16(_mm_loadu_si128(c + 2 * q), zero);
            __m128i b = _mm_cmpgt_epi16(_mm_loadu_si128(c + 2 * q + 1), zero);
            // Saturating packing turns the 0 and -1 words into 0 and -1 bytes in the same order,
            // giving one mask bit per pixel. Each pass fills 16 of the row's 32 bits.
            w |= (u32)_mm_movemask_epi8(_mm_packs_epi16(a, b)) << (16 * q);
        }
        bits[y * 8] = w;
    }
}

void bits_bytes_less(const u8* a, const u8* b, int count, u16* out)
{
    // Works in whole groups of 16, so a count of 20 reads 32 bytes from each input and writes two
    // masks. Callers need buffers rounded up accordingly.
    for (int i = 0; i < count; i += 16) {
        __m128i va = _mm_loadu_si128((const __m128i*)(a + i));
        __m128i vb = _mm_loadu_si128((const __m128i*)(b + i));
        __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(va, vb), va); // a >= b
        out[i / 16] = (u16)~_mm_movemask_epi8(ge);
    }
}
