// Work-buffer lerps, shifts, bilinear resampling and area sums against plain
// per-pixel references; in-place smudging against reading from a copy.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/offset.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// One format's kernels. The table below fills this by position, and several members share a type,
// so swapping two of them here would compile and silently test the wrong function.
struct Fns {
    PfSmudgeRect smudge, smudge_ka;
    PfTintRect tint, tint_ka;
    PfShiftRect shift;
    PfMixRect mix, mix_ka;
    PfResampleBilinear resample;
    PfAreaSum area;
};
// The index is the format number used throughout, also by the random pixel helpers. The
// one-channel format has no separate alpha, so its keep-alpha slots repeat the plain functions.
const Fns kFns[3] = {
    {pf_color16x4_smudge_rect, pf_color16x4_smudge_rect_keep_alpha, pf_color16x4_tint_rect,
     pf_color16x4_tint_rect_keep_alpha, pf_color16x4_shift_rect, pf_color16x4_mix_rect,
     pf_color16x4_mix_rect_keep_alpha, pf_color16x4_resample_bilinear, pf_color16x4_area_sum},
    {pf_dual16x2_smudge_rect, pf_dual16x2_smudge_rect_keep_alpha, pf_dual16x2_tint_rect,
     pf_dual16x2_tint_rect_keep_alpha, pf_dual16x2_shift_rect, pf_dual16x2_mix_rect, pf_dual16x2_mix_rect_keep_alpha,
     pf_dual16x2_resample_bilinear, pf_dual16x2_area_sum},
    {pf_mono16_smudge_rect, pf_mono16_smudge_rect, pf_mono16_tint_rect, pf_mono16_tint_rect, pf_mono16_shift_rect,
     pf_mono16_mix_rect, pf_mono16_mix_rect, pf_mono16_resample_bilinear, pf_mono16_area_sum},
};

// Words per pixel. Alpha is the last word, and with one channel that is the only word.
int nch_of(int fid) { return fid == 0 ? 4 : fid == 1 ? 2 : 1; }

// Product of fixed-point values where 0x4000 is 1.0. Doubling both and keeping the high word
// equals a shift by 14: 0x2000 times 0x2000 gives 0x1000.
u16 rmul(u32 a, u32 b) { return (u16)(((u32)(u16)(2 * a) * (u32)(u16)(2 * b)) >> 16); }
// Moves a toward b by t, where t = 0x4000 lands exactly on b. The shift rounds down, so a
// difference of -1 with t = 1 still moves by -1; a truncating division would not match.
u16 rlerp(u16 a, u16 b, u32 t) { return (u16)(a + (((i32)(i16)(u16)(b - a) * (i32)t) >> 14)); }

// Divides all channels by alpha, alpha included, so a visible pixel ends with alpha 0x4000. With
// alpha 0x2000 a colour of 0x1000 becomes 0x2000. Alpha of 255 or less counts as empty and gives
// zeros, which also avoids a division by zero.
void r_unpremul(const u16* p, u16* out, int n)
{
    u16 a = p[n - 1];
    for (int i = 0; i < n; i++) {
        if (a <= 255) {
            out[i] = 0;
            continue;
        }
        // The reciprocal is rounded to a float before it is multiplied. Writing p * 16384 / a
        // instead would round differently and break the exact comparison.
        float k = (1.0f / (float)a) * 16384.0f;
        float v = std::nearbyint((float)p[i] * k);
        // A colour above its alpha can exceed the range: 0x4000 over alpha 256 would be 1048576
        // and is held at 32767.
        out[i] = (u16)std::clamp((int)v, 0, 32767);
    }
}

// A work buffer with its bounds.
struct Work {
    Rect b;
    int n;
    std::vector<u16> px, cov;
    Work(Rect bounds, int nch) : b(bounds), n(nch)
    {
        size_t count = (size_t)(b.right - b.left) * (b.bottom - b.top);
        px.resize(count * nch + 8);
        cov.resize(count + 8);
    }
    size_t at(int x, int y) const { return (size_t)(y - b.top) * (b.right - b.left) + (x - b.left); }
    u16* p(int x, int y) { return px.data() + at(x, y) * n; }
};

// Aligned storage for the kernels' aligned loads.
struct AlignedWork {
    Rect b;
    int n;
    PixBuf px, cov;
    // Sizes are in bytes, 2 for each pixel word and 2 for each coverage word, with 64 bytes added
    // to both.
    AlignedWork(Rect bounds, int nch)
        : b(bounds), n(nch), px((size_t)(bounds.right - bounds.left) * (bounds.bottom - bounds.top) * nch * 2 + 64),
          cov((size_t)(bounds.right - bounds.left) * (bounds.bottom - bounds.top) * 2 + 64)
    {
    }
    size_t count() const { return (size_t)(b.right - b.left) * (b.bottom - b.top); }
    u16* pix() const { return px.as<u16>(); }
    u16* cv() const { return cov.as<u16>(); }
    // Index of a pixel given in canvas coordinates, which may be negative. It counts pixels, so
    // callers multiply by n to reach the words.
    size_t at(int x, int y) const { return (size_t)(y - b.top) * (b.right - b.left) + (x - b.left); }
};

void fill_random(const AlignedWork& w, PixRng& rng, int fid)
{
    pixtest_random_pixels(w.pix(), (i32)w.count(), rng, fid);
    // About one pixel in five gets zero coverage, so the kernels meet vectors that mix skipped and
    // painted pixels.
    for (size_t i = 0; i < w.count(); i++) w.cv()[i] = rng.below(5) == 0 ? 0 : (u16)rng.value();
}

// The left edge is negative on purpose, and it is a multiple of 8, so rounding a canvas x to a
// vector boundary also gives a vector boundary in the buffer.
const Rect kB = {-64, 16, 64, 56}; // 128 x 40

// Picks a non-empty region that stays 16 columns and 6 rows inside the buffer. Widening to whole
// vectors adds at most 7 columns and the offsets reach 8 columns and 4 rows, so the reads stay in
// bounds; larger offsets in the tests would need a larger margin.
Rect random_region(PixRng& rng)
{
    i32 x0 = kB.left + 16 + (i32)rng.below(80), x1 = x0 + 1 + (i32)rng.below((u32)(kB.right - 16 - x0));
    i32 y0 = kB.top + 6 + (i32)rng.below(20), y1 = y0 + 1 + (i32)rng.below((u32)(kB.bottom - 6 - y0));
    return Rect{x0, y0, x1, y1};
}

} // namespace

// Smudge, tint and mix (plain and keep-alpha) against the per-pixel rules,
// the source a separate buffer.
TEST(Offset, LerpsMatchReference)
{
    PixRng rng(0x0FF5E7);
    for (int fid = 0; fid < 3; fid++) {
        // A is the word that holds alpha and P the number of pixels in a 16-byte vector: 2, 4 or
        // 8.
        const int n = nch_of(fid), A = n - 1, P = 8 / n;
        AlignedWork dst(kB, n), src(kB, n), paint(kB, n);
        std::vector<u16> want;
        for (int iter = 0; iter < 240; iter++) {
            fill_random(dst, rng, fid);
            fill_random(src, rng, fid);
            fill_random(paint, rng, fid);
            // Straight colour paint and thin alphas for the keep-alpha forms' thresholds.
            for (size_t i = 0; i < dst.count(); i += 7) src.pix()[i * n + A] = (u16)rng.below(300);
            const Rect r = random_region(rng);
            const i32 dx = (i32)rng.below(17) - 8, dy = (i32)rng.below(9) - 4;
            // Two of every six rounds go to smudge, tint and mix each. The keep-alpha switch flips
            // every six rounds, so each operation gets both forms.
            const int op = iter % 6;
            const bool ka = fid != 2 && (iter / 6) % 2;
            u64 colour = pixtest_random_pixel(rng, fid);
            const u16* col = (const u16*)&colour;
            // Opacity is full at 0x8000, unlike the other weights, which are full at 0x4000. In
            // about a third of the rounds u is 0, so the step that mixes in the colour is left
            // out.
            const u32 opacity = rng.below(0x8001), k = rng.below(0x4001), u = rng.below(3) ? rng.below(0x4001) : 0;
            want.assign(dst.pix(), dst.pix() + dst.count() * n);
            // Mix also writes to its paint buffer, so that needs an expected copy taken before the
            // call as well.
            std::vector<u16> want_paint(paint.pix(), paint.pix() + paint.count() * n);
            const Fns& f = kFns[fid];
            if (op <= 1) (ka ? f.smudge_ka : f.smudge)(&kB, &r, dx, dy, dst.cv(), dst.pix(), src.pix());
            else if (op <= 3) (ka ? f.tint_ka : f.tint)(&kB, &r, &colour, opacity, dst.cv(), dst.pix());
            else (ka ? f.mix_ka : f.mix)(&kB, &r, k, dst.cv(), paint.pix(), dst.pix(), u, &colour);
            // The lerp kernels work on whole vectors, so the columns are widened to multiples of
            // P. With P = 8 a region from -45 to 3 covers -48 to 8, and the extra pixels are
            // blended by their own coverage.
            const i32 xs = r.left & ~(P - 1), xe = (r.right + P - 1) & ~(P - 1);
            for (i32 y = r.top; y < r.bottom; y++)
                for (i32 x = xs; x < xe; x++) {
                    const size_t i = dst.at(x, y);
                    u16* d = want.data() + i * n;
                    const u32 m = dst.cv()[i];
                    if (op <= 1) {
                        // The offset points from the destination pixel to the source pixel it
                        // reads.
                        const u16* s = src.pix() + src.at(x + dx, y + dy) * n;
                        if (!ka) {
                            for (int c = 0; c < n; c++) d[c] = rlerp(d[c], s[c], m);
                        } else {
                            u16 su[4], t[4];
                            r_unpremul(s, su, n);
                            // The straight source colour is scaled to the destination's alpha. Its
                            // own alpha word is 0x4000 when the source is visible, so t[A] equals
                            // d[A] and the lerp leaves the alpha unchanged.
                            for (int c = 0; c < n; c++) t[c] = rmul(su[c], d[A]);
                            // The blend is dropped where coverage times alpha is 255 or less: full
                            // coverage over an alpha of 255 gives exactly 255 and does nothing.
                            u32 w = rmul(m, t[A]) > 255 ? m : 0;
                            for (int c = 0; c < n; c++) d[c] = rlerp(d[c], t[c], w);
                        }
                    } else if (op <= 3) {
                        // Opacity 0x8000 leaves the coverage as it is, and 0x4000 halves it.
                        u32 t = (2 * m * opacity) >> 16;
                        u16 da = d[A];
                        // In the keep-alpha form the colour is first scaled by the pixel's alpha,
                        // so an opaque colour has the same alpha word as the pixel and cannot
                        // change it.
                        for (int c = 0; c < n; c++) d[c] = rlerp(d[c], ka ? rmul(col[c], da) : col[c], t);
                    } else {
                        u16* pp = want_paint.data() + i * n;
                        u16 p1[4], s[4];
                        if (!ka) {
                            for (int c = 0; c < n; c++) {
                                // The paint picks up canvas colour by k, then the fixed colour by
                                // u, and only then goes onto the canvas by the coverage. The
                                // canvas value must be read here before it is overwritten below.
                                p1[c] = rlerp(pp[c], d[c], k);
                                if (u) p1[c] = rlerp(p1[c], col[c], u);
                                // The paint is updated whatever the coverage is, also where m is 0
                                // and the canvas keeps its value.
                                pp[c] = p1[c];
                                d[c] = rlerp(d[c], p1[c], m);
                            }
                        } else {
                            // Paint with an alpha of 255 or less has no usable colour, so the
                            // canvas pixel takes its place as the starting point.
                            const u16* p0 = pp[A] > 255 ? pp : d;
                            for (int c = 0; c < n; c++) p1[c] = rlerp(p0[c], d[c], k);
                            r_unpremul(p1, s, n);
                            if (u) {
                                u16 t[4];
                                // The colour is scaled by the alpha of the straight mix, which is
                                // 0x4000, or 0 when the mix was empty.
                                for (int c = 0; c < n; c++) t[c] = rmul(col[c], s[A]);
                                for (int c = 0; c < n; c++) s[c] = rlerp(s[c], t[c], u);
                            }
                            // The keep-alpha form stores the paint as straight colour; it is
                            // scaled to the canvas alpha only afterwards, for the canvas write.
                            std::memcpy(pp, s, 2 * n);
                            u16 t[4];
                            for (int c = 0; c < n; c++) t[c] = rmul(s[c], d[A]);
                            u32 w = rmul(m, t[A]) > 255 ? m : 0;
                            for (int c = 0; c < n; c++) d[c] = rlerp(d[c], t[c], w);
                        }
                    }
                }
            // The whole buffer is compared, so a write outside the widened region fails as well.
            ASSERT_TRUE(pixtest_compare(dst.pix(), want.data(), (i32)dst.count(), 2 * n))
                << "format " << fid << " op " << op << " keep alpha " << ka << " dx " << dx << " dy " << dy;
            if (op >= 4) {
                ASSERT_TRUE(pixtest_compare(paint.pix(), want_paint.data(), (i32)dst.count(), 2 * n))
                    << "paint buffer, format " << fid << " keep alpha " << ka;
            }
        }
    }
}

// Smudging a buffer into itself equals smudging from a copy, for positive and
// negative offsets; with full coverage that is the shift of the region.
TEST(Offset, InPlaceSmudgeEqualsCopySmudgeAndShift)
{
    PixRng rng(12);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        AlignedWork a(kB, n), copy(kB, n), b(kB, n);
        // Both signs matter in each direction. Reading ahead or behind in the same buffer needs
        // opposite traversal orders, or pixels already written would be read as source.
        const i32 offsets[][2] = {{8, 0}, {-8, 0}, {3, 2}, {-5, -3}, {1, -4}, {-1, 4}, {0, 3}, {0, -2}, {7, 0}, {-3, 0}};
        // The one-channel format repeats its plain functions in the keep-alpha slots, so one pass
        // is enough.
        for (int ka = 0; ka < (fid == 2 ? 1 : 2); ka++)
            for (const auto& o : offsets)
                for (int full = 0; full < 2; full++) {
                    fill_random(a, rng, fid);
                    if (full) for (size_t i = 0; i < a.count(); i++) a.cv()[i] = 0x4000;
                    // Opaque pixels make the keep-alpha carry exact as well.
                    if (ka) for (size_t i = 0; i < a.count(); i++) a.pix()[i * n + n - 1] = 0x4000;
                    // Three equal buffers: a is smudged into itself, b receives the same smudge
                    // read from copy, and copy stays untouched until the shift below.
                    std::memcpy(copy.pix(), a.pix(), a.count() * n * 2);
                    std::memcpy(b.pix(), a.pix(), a.count() * n * 2);
                    // Vector-aligned region so that the widening adds nothing.
                    Rect r = {-40, 24, 40, 48};
                    PfSmudgeRect f = ka ? kFns[fid].smudge_ka : kFns[fid].smudge;
                    f(&kB, &r, o[0], o[1], a.cv(), a.pix(), a.pix());
                    // Both calls take the coverage from a, since only a's was filled.
                    f(&kB, &r, o[0], o[1], a.cv(), b.pix(), copy.pix());
                    ASSERT_TRUE(pixtest_compare(a.pix(), b.pix(), (i32)a.count(), 2 * n))
                        << "format " << fid << " keep alpha " << ka << " offset " << o[0] << "," << o[1];
                    // A shift knows no coverage, so it can equal a smudge only where the lerp
                    // lands exactly on the source. It runs in place on copy, which still holds the
                    // original pixels because the smudge only read it.
                    if (full && !ka) {
                        kFns[fid].shift(&kB, &r, o[0], o[1], copy.pix());
                        ASSERT_TRUE(pixtest_compare(a.pix(), copy.pix(), (i32)a.count(), 2 * n))
                            << "full-coverage smudge vs shift, format " << fid << " offset " << o[0] << "," << o[1];
                    }
                }
    }
}

TEST(Offset, ShiftMatchesCopyFromSnapshot)
{
    PixRng rng(77);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        AlignedWork a(kB, n);
        for (int iter = 0; iter < 60; iter++) {
            fill_random(a, rng, fid);
            std::vector<u16> snap(a.pix(), a.pix() + a.count() * n), want = snap;
            const Rect r = random_region(rng);
            // The first round uses a zero offset, which must leave the buffer as it was.
            const i32 dx = iter == 0 ? 0 : (i32)rng.below(17) - 8, dy = iter == 0 ? 0 : (i32)rng.below(9) - 4;
            // Unlike the lerps, a shift moves exactly the region's pixels, so the columns are not
            // widened here.
            for (i32 y = r.top; y < r.bottom; y++)
                for (i32 x = r.left; x < r.right; x++)
                    std::memcpy(&want[a.at(x, y) * n], &snap[a.at(x + dx, y + dy) * n], 2 * n);
            kFns[fid].shift(&kB, &r, dx, dy, a.pix());
            ASSERT_TRUE(pixtest_compare(a.pix(), want.data(), (i32)a.count(), 2 * n))
                << "format " << fid << " region " << r.left << "," << r.top << "-" << r.right << "," << r.bottom
                << " offset " << dx << "," << dy;
        }
    }
}

TEST(Offset, EdgeCases)
{
    AlignedWork a(kB, 4), b(kB, 4);
    const Rect r = {-32, 20, 32, 50};
    PixRng rng(3);
    // Zero coverage leaves the destination.
    fill_random(a, rng, 0);
    std::memset(a.cv(), 0, a.count() * 2);
    std::memcpy(b.pix(), a.pix(), a.count() * 8);
    // Source and destination are the same buffer with an offset, so any pixel that was carried
    // over would show as a change.
    pf_color16x4_smudge_rect(&kB, &r, 5, -2, a.cv(), a.pix(), a.pix());
    EXPECT_EQ(std::memcmp(a.pix(), b.pix(), a.count() * 8), 0);

    // Tint: opacity 0x8000 with full coverage sets the colour; 0x4000 goes halfway.
    for (size_t i = 0; i < a.count(); i++) a.cv()[i] = 0x4000;
    std::memset(a.pix(), 0, a.count() * 8);
    u64 white = 0x4000400040004000ull;
    // The weight is 2 * 0x4000 * 0x4000 >> 16 = 0x2000, so zero goes halfway to 0x4000.
    pf_color16x4_tint_rect(&kB, &r, &white, 0x4000, a.cv(), a.pix());
    EXPECT_EQ(((u64*)a.pix())[a.at(0, 30)], 0x2000200020002000ull);
    // The second tint starts from the half value and must still land exactly on the colour.
    pf_color16x4_tint_rect(&kB, &r, &white, 0x8000, a.cv(), a.pix());
    EXPECT_EQ(((u64*)a.pix())[a.at(0, 30)], white);
    EXPECT_EQ(((u64*)a.pix())[a.at(0, 19)], 0u) << "outside the region";

    // Keep-alpha tint with an opaque colour over alpha 0x2000: colour toward half, alpha kept.
    for (size_t i = 0; i < a.count(); i++) ((u64*)a.pix())[i] = 0x2000000000000000ull;
    u64 colour = 0x4000400020001000ull;
    pf_color16x4_tint_rect_keep_alpha(&kB, &r, &colour, 0x8000, a.cv(), a.pix());
    // The colour is halved by the alpha of 0x2000: 0x1000, 0x2000 and 0x4000 become 0x800, 0x1000
    // and 0x2000, and the alpha word stays 0x2000. The coverage is still full from the tint above.
    EXPECT_EQ(((u64*)a.pix())[a.at(3, 33)], 0x2000200010000800ull);

    // Keep-alpha smudge from a source of alpha 255 carries nothing.
    fill_random(a, rng, 0);
    // 255 is the largest alpha that counts as empty, so the blue of 200 must be ignored even at
    // full coverage.
    for (size_t i = 0; i < a.count(); i++) b.pix()[i * 4 + 3] = 255, b.pix()[i * 4] = 200, a.cv()[i] = 0x4000;
    std::vector<u16> keep(a.pix(), a.pix() + a.count() * 4);
    pf_color16x4_smudge_rect_keep_alpha(&kB, &r, 1, 1, a.cv(), a.pix(), b.pix());
    EXPECT_EQ(std::memcmp(a.pix(), keep.data(), a.count() * 8), 0);

    // Mix with k = 0, u = 0 and full coverage copies the paint into the canvas, paint unchanged.
    fill_random(a, rng, 0);
    fill_random(b, rng, 0);
    for (size_t i = 0; i < a.count(); i++) a.cv()[i] = 0x4000;
    std::vector<u16> paint(b.pix(), b.pix() + b.count() * 4);
    pf_color16x4_mix_rect(&kB, &r, 0, a.cv(), b.pix(), a.pix(), 0, &colour);
    EXPECT_EQ(std::memcmp(b.pix(), paint.data(), b.count() * 8), 0);
    // Only the region is compared, because outside it the two buffers hold unrelated random
    // pixels.
    for (i32 y = r.top; y < r.bottom; y++)
        for (i32 x = r.left; x < r.right; x++) ASSERT_EQ(((u64*)a.pix())[a.at(x, y)], ((u64*)b.pix())[a.at(x, y)]);

    // Area sum of a whole solid tile.
    AreaSums s = {};
    u64 solid = 0x4000300020001000ull;
    // With 0 as the last argument the slot holds the colour of a solid tile. Positions are in
    // 1/256 of a pixel, so 8192 is the full 32 pixels.
    pf_color16x4_area_sum(&s, &solid, 0, 0, 8192, 8192, 0);
    // A whole pixel weighs 256, and 32 * 32 * 256 = 262144.
    EXPECT_EQ(s.weight, 262144.0);
    EXPECT_EQ(s.sum[0], (double)(0x1000 >> 6) * 262144);
    EXPECT_EQ(s.sum[3], (double)(0x4000 >> 6) * 262144);
    // ... and of the same as a block: the same sums.
    PixBuf tile(8192);
    for (int i = 0; i < 1024; i++) tile.as<u64>()[i] = solid;
    AreaSums s2 = {};
    // With 1 as the last argument the slot holds the address of the tile's pixels instead.
    u64 slot = (u64)(uintptr_t)tile.p;
    pf_color16x4_area_sum(&s2, &slot, 0, 0, 8192, 8192, 1);
    EXPECT_EQ(s2.weight, 262144.0);
    // The block is summed pixel by pixel, (0x3000 * 256) >> 6 = 49152 each. Times 1024 that is the
    // same as 192 * 262144 for the solid tile, because 0x3000 is a multiple of 64 and no bits are
    // lost.
    EXPECT_EQ(s2.sum[2], (double)((0x3000ull * 256) >> 6) * 1024);
}

TEST(Offset, ResampleMatchesReference)
{
    PixRng rng(21);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        const i32 sw = 48, sh = 40;
        std::vector<u16> src((size_t)sw * sh * n), dst((size_t)64 * 40 * n), want;
        for (int iter = 0; iter < 80; iter++) {
            pixtest_random_pixels(src.data(), sw * sh, rng, fid);
            for (auto& v : dst) v = (u16)rng.next();
            want = dst;
            i32 w = 1 + (i32)rng.below(20), rows = 1 + (i32)rng.below(15);
            // Positions and steps are 16.16 numbers, so the steps run from a quarter of a pixel to
            // just under one and a half. Round 0 uses exact unit steps for the copy check at the
            // end.
            i32 xstep = iter == 0 ? 0x10000 : 0x4000 + (i32)rng.below(0x14000);
            i32 ystep = iter == 0 ? 0x10000 : 0x4000 + (i32)rng.below(0x14000);
            i32 xs0 = iter == 0 ? 0x10000 : (i32)rng.below(0x40000), ys0 = iter == 0 ? 0x20000 : (i32)rng.below(0x40000);
            // Keep samples inside the source: offset row 1, column 1; negative integer parts reach back one.
            if (iter % 5 == 1) xs0 = -0x8000, ys0 = -0x8000;
            // This offset puts position (0, 0) at row 1, column 1 of the source, so position (-1,
            // -1) is its first pixel.
            i32 off = sw + 1;
            i32 dxo = (i32)rng.below(20), dyo = (i32)rng.below(20);
            // Draws whose last sample comes too close to the right or bottom edge are skipped,
            // since each sample also reads the next column and row.
            if (xs0 + (w - 1) * xstep >= (sw - 3) << 16 || ys0 + (rows - 1) * ystep >= (sh - 3) << 16) continue;
            kFns[fid].resample(dst.data(), 64, w, rows, dxo, dyo, xs0, ys0, xstep, ystep, src.data(), sw, off);
            for (i32 r = 0; r < rows; r++)
                for (i32 j = 0; j < w; j++) {
                    i32 u = xs0 + j * xstep, v = ys0 + r * ystep;
                    // The arithmetic shift rounds negative positions down, which keeps the
                    // fraction positive. Fractions are cut to 15 bits.
                    i32 ix = u >> 16, iy = v >> 16, fx = (u & 0xFFFF) >> 1, fy = (v & 0xFFFF) >> 1;
                    auto S = [&](i32 x, i32 y, int c) { return (i32)(src[((size_t)(off + y * sw + x)) * n + c] & ~1); };
                    i32 o[4];
                    for (int c = 0; c < n; c++) {
                        i32 a = S(ix, iy, c), b = S(ix + 1, iy, c), cc = S(ix, iy + 1, c), e = S(ix + 1, iy + 1, c);
                        // The vertical blend comes first and the horizontal one second; truncation
                        // makes the order matter. A difference of 0x100 at half way gives 0x100 *
                        // 0x4000 >> 16 = 0x40, doubled to 0x80.
                        i32 left = a + 2 * (((cc - a) * fy) >> 16), right = b + 2 * (((e - b) * fy) >> 16);
                        o[c] = std::clamp(left + 2 * (((right - left) * fx) >> 16), 0, 0x4000);
                    }
                    // Colour is held to the alpha so that the pixel stays premultiplied. With one
                    // channel the loop does not run.
                    for (int c = 0; c < n - 1; c++) o[c] = std::min(o[c], o[n - 1]);
                    for (int c = 0; c < n; c++) want[((size_t)(dyo + r) * 64 + dxo + j) * n + c] = (u16)o[c];
                }
            ASSERT_EQ(dst, want) << "format " << fid << " iter " << iter;
            if (iter != 0) continue;
            for (i32 j = 0; j < w; j++)
                for (int c = 0; c < n; c++)
                    ASSERT_EQ(dst[((size_t)dyo * 64 + dxo + j) * n + c], src[(size_t)(off + 2 * sw + 1 + j) * n + c] & ~1)
                        << "unit steps copy the source less bit 0";
        }
    }
}

TEST(Offset, AreaSumMatchesReference)
{
    PixRng rng(44);
    PixBuf tile(8192);
    for (int fid = 0; fid < 3; fid++) {
        const int n = nch_of(fid);
        for (int iter = 0; iter < 100; iter++) {
            pixtest_random_pixels(tile.p, 1024, rng, fid);
            // The rectangle is in 1/256 of a pixel and may be empty, in which case nothing may be
            // added.
            i32 x0 = (i32)rng.below(8192), x1 = x0 + (i32)rng.below((u32)(8193 - x0));
            i32 y0 = (i32)rng.below(8192), y1 = y0 + (i32)rng.below((u32)(8193 - y0));
            // Starting from values other than zero shows that the kernel adds to the sums instead
            // of setting them.
            AreaSums s = {{1, 2, 3, 4}, 5};
            u64 slot = (u64)(uintptr_t)tile.p;
            kFns[fid].area(&s, &slot, x0, y0, x1, y1, 1);
            u64 acc[4] = {}, wsum = 0;
            for (i32 py = 0; py < 32; py++)
                for (i32 px = 0; px < 32; px++) {
                    // The overlap of the rectangle with one pixel along x and y, at most 256 each.
                    // Zero or less means the pixel lies outside.
                    i64 ox = std::min(px * 256 + 256, x1) - std::max(px * 256, x0);
                    i64 oy = std::min(py * 256 + 256, y1) - std::max(py * 256, y0);
                    if (ox <= 0 || oy <= 0) continue;
                    // A whole pixel weighs 65536 >> 8 = 256, and a quarter of one, 128 by 128,
                    // weighs 64.
                    u64 w = (u64)(ox * oy) >> 8;
                    const u16* p = tile.as<u16>() + (py * 32 + px) * n;
                    // The shift truncates for each pixel. Summing first and shifting once would
                    // keep the lost bits and give a larger total.
                    for (int c = 0; c < n; c++) acc[c] += ((u64)p[c] * w) >> 6;
                    wsum += w;
                }
            double want[4];
            // All formats report four sums. With two channels the value fills the first three and
            // alpha the fourth; with one channel the same sum goes to all four.
            for (int c = 0; c < 4; c++) want[c] = (double)(n == 4 ? acc[c] : n == 2 ? acc[c == 3 ? 1 : 0] : acc[0]);
            for (int c = 0; c < 4; c++) EXPECT_EQ(s.sum[c], want[c] + (c + 1)) << "format " << fid << " channel " << c;
            EXPECT_EQ(s.weight, (double)wsum + 5);
        }
    }
}

// The other tests call the functions directly. This ties the format tables to those same
// functions, so that code going through a table runs what was checked here.
TEST(Offset, TableMembers)
{
    const PixelFormat* pf[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};
    for (int fid = 0; fid < 3; fid++) {
        EXPECT_EQ(pf[fid]->smudge_rect, kFns[fid].smudge);
        EXPECT_EQ(pf[fid]->smudge_rect_keep_alpha, kFns[fid].smudge_ka);
        EXPECT_EQ(pf[fid]->tint_rect, kFns[fid].tint);
        EXPECT_EQ(pf[fid]->tint_rect_keep_alpha, kFns[fid].tint_ka);
        EXPECT_EQ(pf[fid]->shift_rect, kFns[fid].shift);
        EXPECT_EQ(pf[fid]->mix_rect, kFns[fid].mix);
        EXPECT_EQ(pf[fid]->mix_rect_keep_alpha, kFns[fid].mix_ka);
        EXPECT_EQ(pf[fid]->resample_bilinear, kFns[fid].resample);
        EXPECT_EQ(pf[fid]->area_sum, kFns[fid].area);
    }
}
