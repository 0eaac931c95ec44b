// JPEG kernels, scalar reference and SSE2 forms.
//
// The inverse DCT is the Loeffler-Ligtenberg-Moschytz integer algorithm with
// 13-bit constants. Column pass: each result (sum + 2^10) >> 11, saturated to
// 16 bits; row pass: (sum + 2^15) >> 16, saturated. The row pass keeps two
// fraction bits more than an 8-bit output would, so samples leave it as
// 4 x (sample - 128) and round once, in the colour conversion.
//
// Sums are taken modulo 2^32 in both forms: the vector form regroups the
// products (pairs of 16-bit inputs per multiply-add) and modular arithmetic
// makes every grouping give the same bits, even for absurd coefficients.
#include "fileio/jpeg_simd.h"
#include "fileio/jpeg_dct.h"
#include "fileio/jpeg_sse2.h"

#include <emmintrin.h>
#include <smmintrin.h>
#include <math.h>
#include <string.h>

// One 8-point inverse transform over in[0], in[s], ..., in[7s].
static void idct_1d(i16* out, i32 os, const i16* in, i32 s, u32 round, int shift)
{
    // Inputs are sign-extended to 32 bits before they become unsigned, so negative coefficients
    // still multiply correctly modulo 2^32. Overflow is well defined for unsigned values, whereas
    // signed overflow would be undefined behaviour.
    u32 z2 = (u32)(i32)in[2 * s], z3 = (u32)(i32)in[6 * s];
    u32 z1 = (z2 + z3) * C_0_541;
    // z1 is shared by e2 and e3, which gives the rotation of inputs 2 and 6 in three
    // multiplications instead of four.
    u32 e2 = z1 - z3 * C_1_847;
    u32 e3 = z1 + z2 * C_0_765;
    u32 a = (u32)(i32)in[0], b = (u32)(i32)in[4 * s];
    // The shift by 13 brings inputs 0 and 4 to the same scale as the products with the 13-bit
    // constants, so the two can be added.
    u32 e0 = (a + b) << 13;
    u32 e1 = (a - b) << 13;
    u32 t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;

    // Odd half, taken in the order 7, 5, 3, 1. q5 is the term common to q3 and q4, and each o
    // below ends up as its own product plus two of the shared q terms.
    u32 o0 = (u32)(i32)in[7 * s], o1 = (u32)(i32)in[5 * s], o2 = (u32)(i32)in[3 * s], o3 = (u32)(i32)in[s];
    u32 q1 = o0 + o3, q2 = o1 + o2, q3 = o0 + o2, q4 = o1 + o3;
    u32 q5 = (q3 + q4) * C_1_175;
    o0 *= C_0_298;
    o1 *= C_2_053;
    o2 *= C_3_072;
    o3 *= C_1_501;
    q1 *= (u32)-C_0_899;
    q2 *= (u32)-C_2_562;
    q3 = q3 * (u32)-C_1_961 + q5;
    q4 = q4 * (u32)-C_0_390 + q5;
    o0 += q1 + q3;
    o1 += q2 + q4;
    o2 += q2 + q3;
    o3 += q1 + q4;

    // Outputs k and 7 - k use the same even term and differ only in the sign of the odd one, so
    // the list reads t10, t11, t12, t13 forwards and then backwards.
    u32 r[8] = {t10 + o3, t11 + o2, t12 + o1, t13 + o0, t13 - o0, t12 - o1, t11 - o2, t10 - o3};
    // The sum goes back to signed before the shift so that the sign is carried down. An unsigned
    // shift would turn every negative result into a large positive one.
    for (int i = 0; i < 8; i++) out[i * os] = sat16((i32)(r[i] + round) >> shift);
}

// Columns go to scratch first and rows are then transformed into out. Since out is not written
// until all of coef has been read, the two may be the same block, but scratch must be separate
// from out and hold 64 values.
void jpeg_idct8x8_scalar(i16* out, i16* scratch, const i16* coef)
{
    for (int c = 0; c < 8; c++) idct_1d(scratch + c, 8, coef + c, 8, 1024u, 11);
    // The two shifts together remove 27 bits: 26 for the two sets of 13-bit constants and one of
    // the three in the transform's division by 8, which leaves the factor of 4. A lone DC of 16
    // gives (16 x 8192 + 1024) >> 11 = 64 after the columns and (64 x 8192 + 32768) >> 16 = 8
    // here, that is 4 x 2.
    for (int r = 0; r < 8; r++) idct_1d(out + r * 8, 1, scratch + r * 8, 1, 32768u, 16);
}

// ---- SSE2 inverse DCT ----

static inline __m128i pair(i16 a, i16 b) { return _mm_set1_epi32((i32)(u16)a | ((i32)b << 16)); }

// Transforms 8 columns: v[k] holds row k (one column per lane); the result
// rows go back into v, descaled by shift with the given rounding.
static inline void idct_pass_sse2(__m128i* v, __m128i round, int shift, int halves = 2)
{
    // The constants fold the shared products of idct_1d into one pair per result. There e3 = (z2 +
    // z3) x C_0_541 + z2 x C_0_765, so z2 gets the sum of both constants and z3 gets C_0_541
    // alone. Each folded value has to fit in 16 bits, because pair takes i16.
    const __m128i k_e3 = pair(C_0_541 + C_0_765, C_0_541);
    const __m128i k_e2 = pair(C_0_541, C_0_541 - C_1_847);
    const __m128i k_e0 = pair(8192, 8192);
    const __m128i k_e1 = pair(8192, -8192);
    // Inputs 7 and 3 enter through q3 and inputs 5 and 1 through q4, so both register pairs have
    // the same weights and one constant serves them.
    const __m128i k_z3 = pair(C_1_175 - C_1_961, C_1_175);             // (r7, r5) and (r3, r1)
    const __m128i k_z4 = pair(C_1_175, C_1_175 - C_0_390);
    // The q1 and q2 terms are folded in here: input 7 contributes to o0 both directly and through
    // q1, input 1 through q1 only.
    const __m128i k_t0 = pair(C_0_298 - C_0_899, -C_0_899);            // (r7, r1)
    const __m128i k_t3 = pair(-C_0_899, C_1_501 - C_0_899);
    const __m128i k_t1 = pair(C_2_053 - C_2_562, -C_2_562);            // (r5, r3)
    const __m128i k_t2 = pair(-C_2_562, C_3_072 - C_2_562);
    __m128i res[2][8];
    // A multiply-add yields 32-bit sums, four to a register, so eight columns take two rounds: the
    // low four lanes, then the high four.
    for (int half = 0; half < halves; half++) {
        __m128i p26, p04, p75, p31, p71, p53;
        if (half == 0) {
            // Interleaving puts the two inputs of each sum side by side, so that one multiply-add
            // computes both products and adds them.
            p26 = _mm_unpacklo_epi16(v[2], v[6]);
            p04 = _mm_unpacklo_epi16(v[0], v[4]);
            p75 = _mm_unpacklo_epi16(v[7], v[5]);
            p31 = _mm_unpacklo_epi16(v[3], v[1]);
            p71 = _mm_unpacklo_epi16(v[7], v[1]);
            p53 = _mm_unpacklo_epi16(v[5], v[3]);
        } else {
            p26 = _mm_unpackhi_epi16(v[2], v[6]);
            p04 = _mm_unpackhi_epi16(v[0], v[4]);
            p75 = _mm_unpackhi_epi16(v[7], v[5]);
            p31 = _mm_unpackhi_epi16(v[3], v[1]);
            p71 = _mm_unpackhi_epi16(v[7], v[1]);
            p53 = _mm_unpackhi_epi16(v[5], v[3]);
        }
        __m128i e3 = _mm_madd_epi16(p26, k_e3);
        __m128i e2 = _mm_madd_epi16(p26, k_e2);
        __m128i e0 = _mm_madd_epi16(p04, k_e0);
        __m128i e1 = _mm_madd_epi16(p04, k_e1);
        __m128i t10 = _mm_add_epi32(e0, e3), t13 = _mm_sub_epi32(e0, e3);
        __m128i t11 = _mm_add_epi32(e1, e2), t12 = _mm_sub_epi32(e1, e2);
        // z3 and z4 correspond to q3 and q4 of the scalar form after q5 has been added.
        __m128i z3 = _mm_add_epi32(_mm_madd_epi16(p75, k_z3), _mm_madd_epi16(p31, k_z3));
        __m128i z4 = _mm_add_epi32(_mm_madd_epi16(p75, k_z4), _mm_madd_epi16(p31, k_z4));
        __m128i o0 = _mm_add_epi32(_mm_madd_epi16(p71, k_t0), z3);
        __m128i o3 = _mm_add_epi32(_mm_madd_epi16(p71, k_t3), z4);
        __m128i o1 = _mm_add_epi32(_mm_madd_epi16(p53, k_t1), z4);
        __m128i o2 = _mm_add_epi32(_mm_madd_epi16(p53, k_t2), z3);
        __m128i* r = res[half];
        r[0] = _mm_add_epi32(t10, o3);
        r[7] = _mm_sub_epi32(t10, o3);
        r[1] = _mm_add_epi32(t11, o2);
        r[6] = _mm_sub_epi32(t11, o2);
        r[2] = _mm_add_epi32(t12, o1);
        r[5] = _mm_sub_epi32(t12, o1);
        r[3] = _mm_add_epi32(t13, o0);
        r[4] = _mm_sub_epi32(t13, o0);
        for (int i = 0; i < 8; i++) r[i] = _mm_sra_epi32(_mm_add_epi32(r[i], round), _mm_cvtsi32_si128(shift));
    }
    // With one half requested, lanes 4 to 7 are never computed. They are set to zero so that the
    // pack below has defined input, and the caller sees zeros in those lanes.
    if (halves == 1)
        for (int i = 0; i < 8; i++) res[1][i] = _mm_setzero_si128();
    // The signed pack clamps to -32768..32767, as sat16 does in the scalar form, and puts the
    // first half's columns back into lanes 0 to 3.
    for (int i = 0; i < 8; i++) v[i] = _mm_packs_epi32(res[0][i], res[1][i]);
}

// All 64 coefficients are loaded before the first store, so out may be coef itself;
// jpeg_phase1_full relies on this when it transforms blocks in place.
void jpeg_idct8x8_sse2(i16* out, i16* scratch, const i16* coef)
{
    (void)scratch;
    __m128i v[8];
    for (int i = 0; i < 8; i++) v[i] = _mm_loadu_si128((const __m128i*)(coef + 8 * i));
    idct_pass_sse2(v, _mm_set1_epi32(1024), 11);
    // idct_pass_sse2 works down the registers, one column per lane. Transposing makes the rows
    // look like columns for the second pass, and the transpose after it restores row order.
    jpeg_transpose8(v);
    idct_pass_sse2(v, _mm_set1_epi32(32768), 16);
    jpeg_transpose8(v);
    for (int i = 0; i < 8; i++) _mm_storeu_si128((__m128i*)(out + 8 * i), v[i]);
}

// Both versions must give the same bits, since which one runs depends on the processor.
// jpeg_block_transform takes its own combined dequantise and transform when the wide form is
// usable, and comes here otherwise.
void jpeg_idct8x8(i16* out, i16* scratch, const i16* coef)
{
    if (jpeg_wide_usable())
        jpeg_idct8x8_avx2(out, scratch, coef);
    else
        jpeg_idct8x8_sse2(out, scratch, coef);
}

// ---- reduced inverse transforms ----
//
// Scalar forms first: the 8-point transform over the used coefficients (the
// rest taken as zero), keeping the outputs the reduced size samples.

static void col_points_scalar(i16* scratch, const i16* coef, i32 columns, int used, const int* pick, int points)
{
    // Coefficients from index used upwards stay zero in the local array, whatever coef holds
    // there. Results keep a row distance of 8 in scratch even when fewer than 8 points are kept,
    // as the row passes expect.
    for (i32 c = 0; c < columns; c++) {
        i16 in[8] = {}, out[8];
        for (int k = 0; k < used; k++) in[k] = coef[k * 8 + c];
        idct_1d(out, 1, in, 1, 1024u, 11);
        for (int p = 0; p < points; p++) scratch[p * 8 + c] = out[pick[p]];
    }
}

static void row_points_scalar(i16* out, const i16* scratch, i32 rows, int used, const int* pick, int points)
{
    // Only the first points values of each output row are written. reduced_block places several
    // pieces side by side in one 8 x 8 block, so the rest of the row can belong to a neighbour.
    for (i32 r = 0; r < rows; r++) {
        i16 in[8] = {}, res[8];
        for (int k = 0; k < used; k++) in[k] = scratch[r * 8 + k];
        idct_1d(res, 1, in, 1, 32768u, 16);
        for (int p = 0; p < points; p++) out[r * 8 + p] = res[pick[p]];
    }
}

static const int k_pick8[8] = {0, 1, 2, 3, 4, 5, 6, 7};
// Half size keeps the even outputs, 0, 2, 4 and 6, of the full 8-point transform.
static const int k_pick4[4] = {0, 2, 4, 6};

static void idct_col8_scalar(i16* scratch, const i16* coef, i32 columns)
{
    col_points_scalar(scratch, coef, columns, 8, k_pick8, 8);
}
static void idct_col4_scalar(i16* scratch, const i16* coef, i32 columns)
{
    col_points_scalar(scratch, coef, columns, 4, k_pick4, 4);
}
// Rows 1 and 5 of the 8-point output from the first two coefficients.
static void idct_col2_scalar(i16* scratch, const i16* coef, i32 columns)
{
    for (i32 c = 0; c < columns; c++) {
        u32 c0 = (u32)(i32)coef[c], c1 = (u32)(i32)coef[8 + c];
        // With only inputs 0 and 1 present, idct_1d reduces to this: output 1 is t11 + o2, and o2
        // is then just q5 = c1 x C_1_175.
        scratch[c] = sat16((i32)(c0 * 8192u + c1 * (u32)C_1_175 + 1024u) >> 11);
        // Output 5 is t12 - o1, where o1 is c1 x (C_1_175 - C_0_390), or 9633 - 3196 = 6437.
        scratch[8 + c] = sat16((i32)(c0 * 8192u - c1 * 6437u + 1024u) >> 11);
    }
}
static void idct_col1_scalar(i16* scratch, const i16* coef, i32 columns)
{
    // A DC alone gives (c x 8192 + 1024) >> 11, which is exactly 4c because the rounding term
    // never carries. Saturation still matters: 10000 x 4 = 40000 becomes 32767.
    for (i32 c = 0; c < columns; c++) scratch[c] = sat16((i32)coef[c] * 4);
}
static void idct_row8_scalar(i16* out, const i16* scratch, i32, i32 rows)
{
    row_points_scalar(out, scratch, rows, 8, k_pick8, 8);
}
static void idct_row4_scalar(i16* out, const i16* scratch, i32, i32 rows)
{
    row_points_scalar(out, scratch, rows, 4, k_pick4, 4);
}
// Columns 2 and 6 of the 8-point output from the first two values.
static void idct_row2_scalar(i16* out, const i16* scratch, i32, i32 rows)
{
    for (i32 r = 0; r < rows; r++) {
        u32 s0 = (u32)(i32)scratch[r * 8], s1 = (u32)(i32)scratch[r * 8 + 1];
        // The row pass samples at positions 2 and 6, so the weights swap places compared with the
        // column form: output 2 is t12 + o1 with weight 6437, and output 6 is t11 - o2 with
        // C_1_175.
        out[r * 8] = sat16((i32)(s0 * 8192u + s1 * 6437u + 32768u) >> 16);
        out[r * 8 + 1] = sat16((i32)(s0 * 8192u - s1 * (u32)C_1_175 + 32768u) >> 16);
    }
}
static void idct_row1_scalar(i16* out, const i16* scratch, i32, i32 rows)
{
    for (i32 r = 0; r < rows; r++) out[r * 8] = (i16)(scratch[r * 8] >> 3);
}

// Vector forms. The column passes work on four columns at a time (one half
// of a register pair), eight when the row pass needs more than four.

void jpeg_idct_col8(i16* scratch, const i16* coef, i32 columns)
{
    __m128i v[8];
    for (int i = 0; i < 8; i++) v[i] = _mm_loadu_si128((const __m128i*)(coef + 8 * i));
    // Eight columns are loaded in either case, but when the row pass needs four or fewer, only the
    // low half is transformed and columns 4 to 7 of scratch receive zeros.
    if (columns <= 4)
        idct_pass_sse2(v, _mm_set1_epi32(1024), 11, 1);
    else
        idct_pass_sse2(v, _mm_set1_epi32(1024), 11);
    for (int i = 0; i < 8; i++) _mm_storeu_si128((__m128i*)(scratch + 8 * i), v[i]);
}

void jpeg_idct_col4(i16* scratch, const i16* coef, i32 columns)
{
    __m128i v[8];
    for (int i = 0; i < 4; i++) v[i] = _mm_loadu_si128((const __m128i*)(coef + 8 * i));
    // Rows 4 to 7 of the coefficients are treated as zero, matching used = 4 in the scalar form.
    for (int i = 4; i < 8; i++) v[i] = _mm_setzero_si128();
    if (columns <= 4)
        idct_pass_sse2(v, _mm_set1_epi32(1024), 11, 1);
    else
        idct_pass_sse2(v, _mm_set1_epi32(1024), 11);
    // Picks output rows 0, 2, 4 and 6 and stores them as consecutive rows of scratch.
    for (int i = 0; i < 4; i++) _mm_storeu_si128((__m128i*)(scratch + 8 * i), v[2 * i]);
}

void jpeg_idct_col2(i16* scratch, const i16* coef, i32 columns)
{
    // Each pair holds the weights of coefficients 0 and 1, so one multiply-add gives a complete
    // output: k1 for row 1 and k5 for row 5, as in idct_col2_scalar.
    const __m128i k1 = pair(8192, C_1_175), k5 = pair(8192, -6437), round = _mm_set1_epi32(1024);
    __m128i c0 = _mm_loadu_si128((const __m128i*)coef), c1 = _mm_loadu_si128((const __m128i*)(coef + 8));
    __m128i lo = _mm_unpacklo_epi16(c0, c1), hi = _mm_unpackhi_epi16(c0, c1);
    __m128i r1lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k1), round), 11);
    __m128i r5lo = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(lo, k5), round), 11);
    __m128i r1hi = _mm_setzero_si128(), r5hi = _mm_setzero_si128();
    // For four or fewer columns the high half stays zero, and the row pass that follows does not
    // use it.
    if (columns > 4) {
        r1hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k1), round), 11);
        r5hi = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(hi, k5), round), 11);
    }
    _mm_storeu_si128((__m128i*)scratch, _mm_packs_epi32(r1lo, r1hi));
    _mm_storeu_si128((__m128i*)(scratch + 8), _mm_packs_epi32(r5lo, r5hi));
}

void jpeg_idct_col1(i16* scratch, const i16* coef, i32)
{
    __m128i c = _mm_loadu_si128((const __m128i*)coef);
    c = _mm_adds_epi16(c, c);  // saturating doublings: 4 x c, saturated
    _mm_storeu_si128((__m128i*)scratch, _mm_adds_epi16(c, c));
}

void jpeg_idct_row8(i16* out, const i16* scratch, i32, i32 rows)
{
    __m128i v[8];
    // The column pass fills only as many scratch rows as the reduced height, so rows past that
    // count are replaced by zeros instead of being read.
    for (int i = 0; i < 8; i++) v[i] = i < rows ? _mm_loadu_si128((const __m128i*)(scratch + 8 * i)) : _mm_setzero_si128();
    jpeg_transpose8(v);
    // After the transpose each lane is one row of the block, so with at most four rows the low
    // half is enough.
    idct_pass_sse2(v, _mm_set1_epi32(32768), 16, rows <= 4 ? 1 : 2);
    jpeg_transpose8(v);
    for (int i = 0; i < rows; i++) _mm_storeu_si128((__m128i*)(out + 8 * i), v[i]);
}

void jpeg_idct_row4(i16* out, const i16* scratch, i32, i32 rows)
{
    __m128i v[8];
    for (int i = 0; i < 8; i++) v[i] = i < rows ? _mm_loadu_si128((const __m128i*)(scratch + 8 * i)) : _mm_setzero_si128();
    jpeg_transpose8(v);
    // Registers now hold horizontal positions, so this drops the upper four horizontal
    // coefficients of every row.
    for (int i = 4; i < 8; i++) v[i] = _mm_setzero_si128();
    idct_pass_sse2(v, _mm_set1_epi32(32768), 16, rows <= 4 ? 1 : 2);
    // The even outputs are moved together before transposing back, so each row's four samples land
    // in the low half of its register.
    __m128i w[8] = {v[0], v[2], v[4], v[6], _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                    _mm_setzero_si128()};
    jpeg_transpose8(w);
    // Stores four samples, not eight. The other half of the row belongs to the next piece, and for
    // a right-hand piece a full store would run into the following row or past the block.
    for (int i = 0; i < rows; i++) _mm_storel_epi64((__m128i*)(out + 8 * i), w[i]);
}

void jpeg_idct_row2(i16* out, const i16* scratch, i32, i32 rows)
{
    // Each row's first two values as one 32-bit pair, four rows per register.
    const __m128i k2 = pair(8192, 6437), k6 = pair(8192, -C_1_175), round = _mm_set1_epi32(32768);
    for (i32 r = 0; r < rows; r += 4) {
        // Rows beyond the count leave zero pairs here, so neither scratch nor out is touched
        // outside the requested rows.
        i32 p[4] = {};
        for (int i = 0; i < 4 && r + i < rows; i++) memcpy(&p[i], scratch + (r + i) * 8, 4);
        __m128i v = _mm_loadu_si128((const __m128i*)p);
        __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, k2), round), 16);
        __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(v, k6), round), 16);
        // (a0 b0 a1 b1 ...) saturated to 16 bits: each row's two outputs.
        __m128i ab = _mm_packs_epi32(_mm_unpacklo_epi32(a, b), _mm_unpackhi_epi32(a, b));
        alignas(16) i32 res[4];
        _mm_store_si128((__m128i*)res, ab);
        // Four bytes are one row's two samples; the remaining six positions of the row are left
        // for neighbouring pieces.
        for (int i = 0; i < 4 && r + i < rows; i++) memcpy(out + (r + i) * 8, &res[i], 4);
    }
}

void jpeg_idct_row1(i16* out, const i16* scratch, i32 unused, i32 rows) { idct_row1_scalar(out, scratch, unused, rows); }

// The index is the component's reduction shift: entry i produces 8 >> i outputs. jpeg_band_setup
// picks the column pass by vs and the row pass by hs, so the two directions can shrink by
// different amounts.
const JpegColumnPassFn JPEG_COLUMN_PASSES[4] = {jpeg_idct_col8, jpeg_idct_col4, jpeg_idct_col2, jpeg_idct_col1};
const JpegRowPassFn JPEG_ROW_PASSES[4] = {jpeg_idct_row8, jpeg_idct_row4, jpeg_idct_row2, jpeg_idct_row1};
// Same order as the vector tables, so an index selects the matching reference routine.
const JpegColumnPassFn JPEG_COLUMN_PASSES_SCALAR[4] = {idct_col8_scalar, idct_col4_scalar, idct_col2_scalar,
                                                       idct_col1_scalar};
const JpegRowPassFn JPEG_ROW_PASSES_SCALAR[4] = {idct_row8_scalar, idct_row4_scalar, idct_row2_scalar,
                                                 idct_row1_scalar};

void jpeg_dequantise(const i16* table, const i16* coef, i16* out)
{
    for (int i = 0; i < 64; i += 8) {
        __m128i c = _mm_loadu_si128((const __m128i*)(coef + i));
        __m128i t = _mm_loadu_si128((const __m128i*)(table + i));
        // Only the low 16 bits of each product are kept, so 300 x 200 = 60000 wraps to -5536. The
        // flat-block shortcut in jpeg_block_transform casts its DC product to i16 to get the same
        // result.
        _mm_storeu_si128((__m128i*)(out + i), _mm_mullo_epi16(c, t));
    }
}

// ---- colour conversion ----

void jpeg_ycc_to_rgb_scalar(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count)
{
    for (i32 i = 0; i < count; i++) {
        // Inputs are 4 x (sample - 128), so luma is scaled by a quarter and shifted back up by
        // 128. The chroma factors are the usual JPEG ones divided by four: 0.443 = 1.772 / 4 and
        // 0.3505 = 1.402 / 4.
        float yy = (float)y[i] * 0.25f + 128.0f;
        float b = (float)cb[i] * 0.443f + yy;
        float r = (float)cr[i] * 0.3505f + yy;
        float g = ((float)cb[i] * -0.086034f + (float)cr[i] * -0.178534f) + yy;
        auto to8 = [](float f) -> u32 {
            // lrintf follows the current rounding mode, by default nearest with ties to even,
            // which is also the default of the vector conversion. Adding 0.5 and truncating would
            // make the two forms differ on ties.
            long v = lrintf(f);
            return (u32)(v < 0 ? 0 : v > 255 ? 255 : v);
        };
        // Blue is in the low byte, then green, then red; the top byte stays zero.
        pixels[i] = to8(b) | to8(g) << 8 | to8(r) << 16;
    }
}

void jpeg_ycc_to_rgb_sse2(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count)
{
    const __m128 quarter = _mm_set1_ps(0.25f), c128 = _mm_set1_ps(128.0f);
    const __m128 kb = _mm_set1_ps(0.443f), kr = _mm_set1_ps(0.3505f);
    const __m128 kgb = _mm_set1_ps(-0.086034f), kgr = _mm_set1_ps(-0.178534f);
    const __m128i zero = _mm_setzero_si128();
    i32 i = 0;
    for (; i + 8 <= count; i += 8) {
        __m128i y16 = _mm_loadu_si128((const __m128i*)(y + i));
        __m128i b16 = _mm_loadu_si128((const __m128i*)(cb + i));
        __m128i r16 = _mm_loadu_si128((const __m128i*)(cr + i));
        __m128i outb[2], outg[2], outr[2];
        for (int h = 0; h < 2; h++) {
            // The widening reads only the low four values, so the second round first moves the
            // upper four down.
            __m128i y32 = _mm_cvtepi16_epi32(h ? _mm_unpackhi_epi64(y16, y16) : y16);
            __m128i b32 = _mm_cvtepi16_epi32(h ? _mm_unpackhi_epi64(b16, b16) : b16);
            __m128i r32 = _mm_cvtepi16_epi32(h ? _mm_unpackhi_epi64(r16, r16) : r16);
            __m128 yf = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(y32), quarter), c128);
            __m128 bf = _mm_cvtepi32_ps(b32), rf = _mm_cvtepi32_ps(r32);
            outb[h] = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(bf, kb), yf));
            outr[h] = _mm_cvtps_epi32(_mm_add_ps(_mm_mul_ps(rf, kr), yf));
            // The two chroma products are added before luma, as in the scalar form. Floating-point
            // addition depends on the order, so regrouping could change the last bit.
            outg[h] = _mm_cvtps_epi32(_mm_add_ps(_mm_add_ps(_mm_mul_ps(bf, kgb), _mm_mul_ps(rf, kgr)), yf));
        }
        // Saturate to 16 bits, then to 0..255.
        __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(outb[0], outb[1]), zero);
        __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(outg[0], outg[1]), zero);
        __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(outr[0], outr[1]), zero);
        // Interleaving bytes gives blue-green and red-zero pairs; interleaving those as 16-bit
        // units then forms whole pixels in the scalar layout.
        __m128i bg = _mm_unpacklo_epi8(b8, g8);
        __m128i r0 = _mm_unpacklo_epi8(r8, zero);
        _mm_storeu_si128((__m128i*)(pixels + i), _mm_unpacklo_epi16(bg, r0));
        _mm_storeu_si128((__m128i*)(pixels + i + 4), _mm_unpackhi_epi16(bg, r0));
    }
    // The last count mod 8 pixels go through the scalar form, so nothing is read or written past
    // count.
    if (i < count) jpeg_ycc_to_rgb_scalar(y + i, cb + i, cr + i, pixels + i, count - i);
}

void jpeg_ycc_to_rgb(const i16* y, const i16* cb, const i16* cr, u32* pixels, i32 count)
{
    // For a single component the callers pass jpeg_zero_plane as both chroma inputs, which makes
    // all three channels equal. That plane must therefore hold at least count zeros.
    if (jpeg_wide_usable())
        jpeg_ycc_to_rgb_avx2(y, cb, cr, pixels, count);
    else
        jpeg_ycc_to_rgb_sse2(y, cb, cr, pixels, count);
}

// ---- bilinear upsampling ----
//
// Row j samples Y = y_start + j y_step (16.16), rows r0 = Y >> 16 and r1 below,
// weight fy = (Y & 0xFFFF) >> 1; column i likewise with X and fx. With
// mulhi(a, b) = (a b) >> 16 and every step kept to 16 bits:
//   v(k) = r0[k] + 2 mulhi(r1[k] - r0[k], fy)
//   out  = v(k) + 2 mulhi(v(k + 1) - v(k), fx)

static inline i16 mulhi16(i16 a, i32 b) { return (i16)(((i32)a * b) >> 16); }
// f is a 15-bit fraction, and doubling the high half makes up for the missing bit. The product is
// floored before doubling: from 10 to 15 at 0x4000, 5 x 16384 >> 16 = 1, giving 12. The difference
// is cut to 16 bits to match the vector subtraction.
static inline i16 lerp16(i16 a, i16 b, i32 f) { return (i16)(a + (i16)(2 * mulhi16((i16)(b - a), f))); }

void jpeg_upsample_bilinear_scalar(i16* dst, i32 dst_stride, i32 x, i32 y, i32 width, i32 height, const i16* src,
                                   i32 src_stride, u32 x_start, u32 y_start, u32 x_step, u32 y_step)
{
    for (i32 j = 0; j < height; j++) {
        // With a start of 0x10000 and a step of 0x8000, output row 3 lies at 0x28000: source row 2
        // with fy = 0x4000, halfway to row 3. fetch_upsample starts at 0x10000 to step over its
        // one-sample margin.
        u32 yy = y_start + (u32)j * y_step;
        const i16* r0 = src + (yy >> 16) * src_stride;
        const i16* r1 = r0 + src_stride;
        // Halving the fraction keeps it within 0..0x7FFF, so it remains positive as a signed
        // 16-bit factor.
        i32 fy = (i32)(yy & 0xFFFF) >> 1;
        i16* out = dst + (y + j) * dst_stride + x;
        for (i32 i = 0; i < width; i++) {
            u32 xx = x_start + (u32)i * x_step;
            u32 k = xx >> 16;
            i32 fx = (i32)(xx & 0xFFFF) >> 1;
            i16 left = lerp16(r0[k], r1[k], fy);
            i16 right = lerp16(r0[k + 1], r1[k + 1], fy);
            out[i] = lerp16(left, right, fx);
        }
    }
}

void jpeg_upsample_bilinear(i16* dst, i32 dst_stride, i32 x, i32 y, i32 width, i32 height, const i16* src,
                            i32 src_stride, u32 x_start, u32 y_start, u32 x_step, u32 y_step)
{
    // An empty rectangle must leave here, because width - 1 is converted to unsigned below and
    // would wrap.
    if (width <= 0 || height <= 0) return;
    // The source columns the row touches: k from k0 to k1 + 1.
    u32 k0 = x_start >> 16;
    u32 k1 = (x_start + (u32)(width - 1) * x_step) >> 16;
    // Counts the left source columns plus one right neighbour. For a start of 0x10000, a step of
    // 0x8000 and 16 outputs, k0 = 1 and k1 = 8, so n = 9.
    i32 n = (i32)(k1 + 2 - k0);
    alignas(16) i16 v[80];
    // v has room for 80 values; wider spans take the scalar form, which needs no row buffer.
    if (n > 72) {
        jpeg_upsample_bilinear_scalar(dst, dst_stride, x, y, width, height, src, src_stride, x_start, y_start, x_step,
                                      y_step);
        return;
    }
    for (i32 j = 0; j < height; j++) {
        u32 yy = y_start + (u32)j * y_step;
        const i16* r0 = src + (yy >> 16) * src_stride + k0;
        const i16* r1 = r0 + src_stride;
        i32 fy = (i32)(yy & 0xFFFF) >> 1;
        // Vertical step over the whole source span.
        i32 k = 0;
        // At weight zero the interpolation returns r0 unchanged, so a copy gives the same bits and
        // the row below is not read.
        if (fy == 0) {
            for (; k < n; k++) v[k] = r0[k];
        } else {
            __m128i f = _mm_set1_epi16((i16)fy);
            for (; k + 8 <= n; k += 8) {
                __m128i a = _mm_loadu_si128((const __m128i*)(r0 + k));
                __m128i b = _mm_loadu_si128((const __m128i*)(r1 + k));
                __m128i m = _mm_mulhi_epi16(_mm_sub_epi16(b, a), f);
                // The aligned store is valid because v is 16-byte aligned and k advances in steps
                // of 8.
                _mm_store_si128((__m128i*)(v + k), _mm_add_epi16(a, _mm_add_epi16(m, m)));
            }
            for (; k < n; k++) v[k] = lerp16(r0[k], r1[k], fy);
        }
        i16* out = dst + (y + j) * dst_stride + x;
        // v[0] holds source column k0, so the start position is rebased to that column while its
        // fraction is kept.
        u32 xs = x_start - (k0 << 16);
        if (x_step == 0x10000 && (xs & 0xFFFF) == 0) {
            const i16* s = v + (xs >> 16);
            for (i32 i = 0; i < width; i++) out[i] = s[i];
        } else if (x_step == 0x8000 && (xs & 0xFFFF) == 0) {
            // Even outputs are source values, odd ones halfway.
            const i16* s = v + (xs >> 16);
            const __m128i half = _mm_set1_epi16(0x4000);
            i32 i = 0;
            // Sixteen outputs come from eight source values and their right neighbours. The last
            // neighbour read is still inside the n values prepared in v.
            for (; i + 16 <= width; i += 16) {
                __m128i a = _mm_loadu_si128((const __m128i*)(s + i / 2));
                __m128i b = _mm_loadu_si128((const __m128i*)(s + i / 2 + 1));
                __m128i m = _mm_mulhi_epi16(_mm_sub_epi16(b, a), half);
                __m128i odd = _mm_add_epi16(a, _mm_add_epi16(m, m));
                _mm_storeu_si128((__m128i*)(out + i), _mm_unpacklo_epi16(a, odd));
                _mm_storeu_si128((__m128i*)(out + i + 8), _mm_unpackhi_epi16(a, odd));
            }
            for (; i < width; i++) {
                i32 kk = i >> 1;
                out[i] = (i & 1) ? lerp16(s[kk], s[kk + 1], 0x4000) : s[kk];
            }
        } else {
            // Other steps, such as 0x4000 for fourfold upsampling, or a fractional start, are
            // handled one output at a time.
            for (i32 i = 0; i < width; i++) {
                u32 xx = xs + (u32)i * x_step;
                u32 kk = xx >> 16;
                out[i] = lerp16(v[kk], v[kk + 1], (i32)(xx & 0xFFFF) >> 1);
            }
        }
    }
}

static inline __m128i lerp_half(__m128i a, __m128i b, __m128i half)
{
    // Equals lerp16 with f = 0x4000 in each lane, so the fast path and the general one agree bit
    // for bit.
    __m128i m = _mm_mulhi_epi16(_mm_sub_epi16(b, a), half);
    return _mm_add_epi16(a, _mm_add_epi16(m, m));
}

// Doubles a row across: even outputs are the samples, odd ones halfway.
static inline void widen_store(i16* out, __m128i a, __m128i a1, __m128i half)
{
    __m128i mid = lerp_half(a, a1, half);
    _mm_storeu_si128((__m128i*)out, _mm_unpacklo_epi16(a, mid));
    _mm_storeu_si128((__m128i*)(out + 8), _mm_unpackhi_epi16(a, mid));
}

// u and v must each be 1 or 2, and width / u a multiple of 8, since whole groups of eight source
// samples are processed. Doubling across reads one source column beyond width / u, and doubling
// down reads one extra row; fetch_upsample supplies both in its scratch area.
void jpeg_upsample_2x(i16* dst, i32 dst_stride, const i16* src, i32 src_stride, i32 u, i32 v, i32 width,
                      i32 height)
{
    const __m128i half = _mm_set1_epi16(0x4000);
    i32 sw = width / u;
    // Works in vertical strips eight source samples wide, running each strip to the bottom before
    // starting the next.
    for (i32 k = 0; k < sw; k += 8) {
        // Source row by source row: each row is loaded once and serves the
        // output row on it and (v = 2) the one between it and the next.
        const i16* s = src + k;
        i16* out = dst + k * u;
        __m128i a = _mm_loadu_si128((const __m128i*)s);
        __m128i a1 = u == 2 ? _mm_loadu_si128((const __m128i*)(s + 1)) : a;
        for (i32 j = 0; j < height; j += v) {
            if (u == 2)
                widen_store(out, a, a1, half);
            else
                _mm_storeu_si128((__m128i*)out, a);
            out += dst_stride;
            s += src_stride;
            if (v == 1) {
                // Without vertical doubling no row below is needed, so the load is skipped after
                // the last output row.
                if (j + 1 < height) {
                    a = _mm_loadu_si128((const __m128i*)s);
                    if (u == 2) a1 = _mm_loadu_si128((const __m128i*)(s + 1));
                }
                continue;
            }
            __m128i b = _mm_loadu_si128((const __m128i*)s);
            __m128i b1 = u == 2 ? _mm_loadu_si128((const __m128i*)(s + 1)) : b;
            // With an odd height the final in-between row does not exist and must not be stored.
            if (j + 1 < height) {
                // Interpolates down first and across second, the order jpeg_upsample_bilinear
                // uses. Each step floors its result, so swapping them could change low bits.
                if (u == 2)
                    widen_store(out, lerp_half(a, b, half), lerp_half(a1, b1, half), half);
                else
                    _mm_storeu_si128((__m128i*)out, lerp_half(a, b, half));
                out += dst_stride;
            }
            // The lower source row becomes the upper one of the next step, which is why each row
            // is loaded only once per strip.
            a = b;
            a1 = b1;
        }
    }
}
