// View rendering kernels: the display lattice lookups and the display
// resampling, against per-pixel references over a flat copy of the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <windows.h>

#include "foundation/tests/guarded_bytes.h"
#include "pixel/disp.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// --- lattice --------------------------------------------------------------------

struct Lattice {
    // Holds 33 x 33 x 33 entries of three 16-bit values, six bytes each, followed by slack up to
    // DISPLAY_LUT3D_BYTES.
    PixBuf buf{DISPLAY_LUT3D_BYTES};
    u16* e() const { return buf.as<u16>(); }
    void identity()
    {
        for (int b = 0; b < 33; b++)
            for (int g = 0; g < 33; g++)
                for (int r = 0; r < 33; r++) {
                    // Red varies fastest, then green in steps of 33 entries, then blue in steps of
                    // 33 * 33 = 1089; the three values of an entry are stored blue, green, red.
                    u16* q = e() + (b * 1089 + g * 33 + r) * 3;
                    // Lattice points lie 512 apart, so point 32 is 0x4000, the value of 1.0. An
                    // entry that equals its own coordinates makes interpolation return the input.
                    q[0] = (u16)(b * 512), q[1] = (u16)(g * 512), q[2] = (u16)(r * 512);
                }
    }
    void random(PixRng& rng)
    {
        for (u32 i = 0; i < DISPLAY_LUT3D_ENTRIES * 3; i++) e()[i] = (u16)rng.below(0x4001);
        // the slack after the lattice is never weighted: poison it
        for (u32 i = DISPLAY_LUT3D_ENTRIES * 6; i < DISPLAY_LUT3D_BYTES; i++) buf.bytes()[i] = 0xA5;
    }
};

// Multiplies by a 15-bit fraction and rounds to nearest. On the identity lattice d is 512, and a
// channel one above a lattice point has f = 64: (32768 + 16384) >> 15 = 1, exactly the one that is
// needed.
int rq(int d, int f) { return (d * f + 0x4000) >> 15; }

// The lookup's order of operations, in plain integers.
void ref_lookup(const u16* lut, int b, int g, int r, int out[3])
{
    // The bits from 9 up choose the lattice point, and the low nine, scaled by 64, become a 15-bit
    // fraction. 0x2100 gives point 16 and fraction 0x4000, one half; 0x4000 gives point 32 and
    // fraction 0.
    int ib = b >> 9, ig = g >> 9, ir = r >> 9;
    int fb = (b & 0x1FF) << 6, fg = (g & 0x1FF) << 6, fr = (r & 0x1FF) << 6;
    auto at = [&](int pb, int pg, int pr, int c) -> int {
        // out-of-lattice neighbours carry weight 0; read as 0 here
        if (pb > 32 || pg > 32 || pr > 32) return 0;
        return lut[(pb * 1089 + pg * 33 + pr) * 3 + c];
    };
    for (int c = 0; c < 3; c++) {
        int v[2];
        for (int k = 0; k < 2; k++) { // the entry and the next along red
            // Interpolation runs along green, then blue, then red. The steps round, so another
            // order could differ in the last bit from the kernel this is compared with.
            int s = at(ib, ig, ir + k, c), s2 = at(ib, ig + 1, ir + k, c);
            int t = at(ib + 1, ig, ir + k, c), t2 = at(ib + 1, ig + 1, ir + k, c);
            // The casts keep intermediate values at 16 bits. For lattice values between 0 and
            // 0x4000 they change nothing.
            int sv = (i16)(s + rq((i16)(s2 - s), fg)), tv = (i16)(t + rq((i16)(t2 - t), fg));
            v[k] = (i16)(sv + rq((i16)(tv - sv), fb));
        }
        out[c] = (u16)(v[0] + rq((i16)(v[1] - v[0]), fr));
    }
}

TEST(DisplayLut, IdentityLatticeReturnsEveryColourUnchanged)
{
    Lattice lat;
    lat.identity();
    PixRng rng(1);
    std::vector<u64> px(4096), orig;
    for (auto& p : px) p = pixtest_random_pixel(rng, 0);
    px[0] = 0x4000400040004000ull;
    px[1] = 0x1234000000000000ull;
    orig = px;
    disp_lut3d_color16x4(px.data(), (i32)px.size(), lat.e());
    for (size_t i = 0; i < px.size(); i++) ASSERT_EQ(px[i], orig[i]) << i;

    u32 p8[2] = {0x4D0080FFu, 0xFFFFFFFFu}; // (255, 128, 0, 77)
    disp_lut3d_bgra8(p8, 2, lat.e());
    EXPECT_EQ(p8[0], 0x4D0080FFu);
    EXPECT_EQ(p8[1], 0xFFFFFFFFu);
    // every byte survives widening and narrowing
    std::vector<u32> all(256);
    // The four bytes take 256 different values each: v, 255 - v, and 7v modulo 256, which repeats
    // nothing because 7 is odd. The fourth byte must come through untouched.
    for (u32 v = 0; v < 256; v++) all[v] = v | (255 - v) << 8 | ((v * 7) & 255) << 16 | v << 24;
    std::vector<u32> want = all;
    disp_lut3d_bgra8(all.data(), 256, lat.e());
    EXPECT_EQ(all, want);
}

TEST(DisplayLut, MatchesTheIntegerFormulaOnARandomLattice)
{
    Lattice lat;
    PixRng rng(2);
    lat.random(rng);
    for (int iter = 0; iter < 20000; iter++) {
        u64 p = pixtest_random_pixel(rng, 0);
        // The first eight pixels are the corners of the colour cube: bits 0 to 2 of the round set
        // a channel to 0 or 0x4000. A channel at 0x4000 addresses the last lattice point, whose
        // next neighbour lies outside and has weight zero.
        if (iter < 8) p = (iter & 1 ? 0x4000ull : 0) | (iter & 2 ? 0x4000ull << 16 : 0) | (iter & 4 ? 0x4000ull << 32 : 0) | 0x4000ull << 48;
        u64 q = p;
        disp_lut3d_color16x4(&q, 1, lat.e());
        int want[3];
        ref_lookup(lat.e(), (int)(p & 0xFFFF), (int)(p >> 16 & 0xFFFF), (int)(p >> 32 & 0xFFFF), want);
        u64 w = (u64)want[0] | (u64)want[1] << 16 | (u64)want[2] << 32 | (p & 0xFFFF000000000000ull);
        ASSERT_EQ(q, w) << std::hex << "pixel " << p;
    }
    // (0x4000, 0, 0, alpha) selects lattice point (32, 0, 0) exactly
    u64 p = 0x1111000000004000ull;
    disp_lut3d_color16x4(&p, 1, lat.e());
    // Blue selects planes of 1089 entries, so point (32, 0, 0) starts at 32 * 1089 * 3. The alpha
    // 0x1111 is smaller than the blue value, and the expected result shows the lookup does not
    // limit colour by alpha.
    const u16* e = lat.e() + 32 * 1089 * 3;
    EXPECT_EQ(p, (u64)e[0] | (u64)e[1] << 16 | (u64)e[2] << 32 | 0x1111000000000000ull);
}

TEST(DisplayLut, GreyExpansionInPlaceAndGreyBytes)
{
    PixBuf lut(DISPLAY_LUT1D_BYTES);
    u16* l = lut.as<u16>();
    PixRng rng(3);
    for (int k = 0; k < 33; k++) l[k] = (u16)rng.below(0x4001);
    // An odd count leaves pixels over for a kernel that works in groups of 2, 4 or 8.
    const int n = 37;
    // Sized for the output, 8 bytes per pixel, while the 4-byte input fills the front half. Output
    // pixel i lands on input pixels 2i and 2i + 1, so the kernel must read those before it stores;
    // in keeps a copy for the check.
    PixBuf buf(8 * n);
    std::vector<u32> in(n);
    for (int i = 0; i < n; i++) {
        u32 a = rng.below(0x4001), v = rng.below(a + 1);
        // The first pixel is 1.0, which addresses entry 32 with fraction 0 and entry 33 without
        // weight.
        if (i == 0) v = a = 0x4000;
        in[i] = buf.as<u32>()[i] = v | a << 16;
    }
    disp_lut1d_dual16x2_to_color16x4(buf.p, n, l);
    for (int i = 0; i < n; i++) {
        int v = in[i] & 0xFFFF, ix = v >> 9, f = (v & 0x1FF) << 6;
        int e0 = l[ix], e1 = ix < 32 ? l[ix + 1] : 0;
        u64 g = (u16)(e0 + rq((i16)(e1 - e0), f));
        // The looked-up grey is repeated in the three colour channels and the alpha goes unchanged
        // into the top 16 bits.
        ASSERT_EQ(buf.as<u64>()[i], g | g << 16 | g << 32 | (u64)(in[i] >> 16) << 48) << "pixel " << i;
    }
    for (int k = 0; k < 33; k++) l[k] = (u16)(k * 512);
    // The grey is taken from the third byte. The first pixel has 0xFF in its second byte and still
    // comes out black; the third has 0x80 in its third byte and comes out as 0x808080. The fourth
    // byte is kept.
    u32 px[3] = {0x7F00FF00u, 0x00FF0000u, 0x12800000u};
    disp_lut1d_grey_bgra8(px, 3, l);
    EXPECT_EQ(px[0], 0x7F000000u);
    EXPECT_EQ(px[1], 0x00FFFFFFu);
    EXPECT_EQ(px[2], 0x12808080u);
}

// Inputs of 1.0 address the plane, line and entry beyond the lattice with a
// zero weight; the buffer sizes cover every such read.
TEST(DisplayLut, ReadsStayInsideTheBufferSizes)
{
    // The buffers have exactly the declared sizes, so a kernel that reads further than these sizes
    // promise reaches past the end of the allocation.
    GuardedBytes lat(DISPLAY_LUT3D_BYTES), grey(DISPLAY_LUT1D_BYTES);
    ASSERT_NE(lat.p, nullptr);
    ASSERT_NE(grey.p, nullptr);
    u16* e = (u16*)lat.p;
    for (int b = 0; b < 33; b++)
        for (int g = 0; g < 33; g++)
            for (int r = 0; r < 33; r++) {
                u16* q = e + (b * 1089 + g * 33 + r) * 3;
                q[0] = (u16)(b * 512), q[1] = (u16)(g * 512), q[2] = (u16)(r * 512);
            }
    std::vector<u64> px;
    // Bits 0 to 2 of k put a channel at 1.0 or at a lower value, so the eight pixels combine reads
    // past the lattice along one, two and three axes with reads inside it.
    for (int k = 0; k < 8; k++)
        px.push_back((k & 1 ? 0x4000ull : 0x3FFF) | (k & 2 ? 0x4000ull : 0x0200) << 16 |
                     (k & 4 ? 0x4000ull : 0) << 32 | 0x4000ull << 48);
    std::vector<u64> want = px;
    disp_lut3d_color16x4(px.data(), (i32)px.size(), e);
    EXPECT_EQ(px, want);
    u32 p8[2] = {0xFFFFFFFFu, 0x80FFFFFFu};
    disp_lut3d_bgra8(p8, 2, e);
    EXPECT_EQ(p8[0], 0xFFFFFFFFu);
    EXPECT_EQ(p8[1], 0x80FFFFFFu);

    u16* l = (u16*)grey.p;
    for (int k = 0; k < 33; k++) l[k] = (u16)(k * 512);
    u32 g[2] = {0x40004000u, 0x3FFF3FFFu};
    // Two input pixels take 8 bytes, their expanded form 16, and the expansion works in place.
    PixBuf wide(16);
    memcpy(wide.p, g, 8);
    disp_lut1d_dual16x2_to_color16x4(wide.p, 2, l);
    EXPECT_EQ(wide.as<u64>()[0], 0x4000400040004000ull);
    u32 gb[1] = {0x00FF0000u};
    disp_lut1d_grey_bgra8(gb, 1, l);
    EXPECT_EQ(gb[0], 0x00FFFFFFu);
}

// A 16-bit channel above 1.0 (up to 0xFFFF) reads inside the lattice and
// gives what 1.0 gives.
TEST(DisplayLut, ChannelsAboveOneAreTakenAsOne)
{
    GuardedBytes lat(DISPLAY_LUT3D_BYTES), grey(DISPLAY_LUT1D_BYTES);
    ASSERT_NE(lat.p, nullptr);
    ASSERT_NE(grey.p, nullptr);
    PixRng rng(41);
    u16* e = (u16*)lat.p;
    for (u32 i = 0; i < DISPLAY_LUT3D_ENTRIES * 3; i++) e[i] = (u16)rng.below(0x4001);
    // 0x4001 still selects point 32 but with a non-zero fraction; 0x4200 would select point 33 and
    // 0xFFFF point 127, both past the lattice; 0x8000 and above are negative when read as signed
    // 16-bit numbers.
    const u64 over[] = {0x4001, 0x4200, 0x8000, 0xFFFF};
    for (u64 big : over)
        for (int lane = 0; lane < 3; lane++) {
            u64 base = 0x1234ull | 0x2345ull << 16 | 0x0ABCull << 32 | 0x4000ull << 48;
            // One lane is replaced by the large value and the other two stay between lattice
            // points, so the comparison passes through real interpolation. The expected colour is
            // the kernel's own result for 0x4000 in that lane.
            u64 px = (base & ~(0xFFFFull << (16 * lane))) | big << (16 * lane);
            u64 want = (base & ~(0xFFFFull << (16 * lane))) | 0x4000ull << (16 * lane);
            disp_lut3d_color16x4(&px, 1, e);
            disp_lut3d_color16x4(&want, 1, e);
            EXPECT_EQ(px, want) << std::hex << big << " in lane " << lane;
        }
    u16* l = (u16*)grey.p;
    for (int k = 0; k < 33; k++) l[k] = (u16)rng.below(0x4001);
    for (u64 big : over) {
        PixBuf two(16);
        // Two pixels that differ in the grey value alone, one above 1.0 and one at 1.0; their
        // expanded forms must be equal.
        u32 in[2] = {0x7F000000u | (u32)big, 0x7F004000u};
        memcpy(two.p, in, 8);
        disp_lut1d_dual16x2_to_color16x4(two.p, 2, l);
        EXPECT_EQ(two.as<u64>()[0], two.as<u64>()[1]) << std::hex << big;
    }
}

// --- resampling -----------------------------------------------------------------

const u32 FILL = 0x00406080u;

// A display image of w x h pixels in 256 x 256 blocks, with its edge lines,
// and a flat copy for the references.
struct Display {
    // gw and gh are the image size in blocks, rounded up: 600 x 300 pixels take 3 x 2 blocks, and
    // the last column and row are partly filled.
    int w, h, gw, gh;
    // The nested vectors own the pixels, while block_ptrs, rows, edge_ptrs and edge_arrays point
    // into them. A copied Display would still point into the original, so views must take it by
    // reference.
    std::vector<std::vector<u32>> blocks;
    std::vector<const u32*> block_ptrs;
    std::vector<const u32* const*> rows;
    std::vector<std::vector<u32>> edge_store[4];
    std::vector<const u32*> edge_ptrs[4];
    // Order of the edge lines: 0 top, 1 right, 2 bottom, 3 left. Top and bottom have one line of
    // 256 pixels per block column, right and left one per block row.
    const u32* const* edge_arrays[4];
    std::vector<u32> flat;

    Display(int w_, int h_, PixRng& rng) : w(w_), h(h_), gw((w_ + 255) / 256), gh((h_ + 255) / 256)
    {
        flat.resize((size_t)w * h);
        // The top bit is cleared in about three pixels of four. Selection ORs the fourth bytes of
        // its taps, and with evenly random top bits nearly every mask bit would be 1 and test
        // little.
        for (auto& v : flat) v = (u32)rng.next() & (rng.below(4) ? 0x7FFFFFFFu : 0xFFFFFFFFu);
        // Blocks start in the fill colour, so the part of the last column and row beyond the image
        // holds it.
        blocks.assign((size_t)gw * gh, std::vector<u32>(65536, FILL));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) blocks[(y >> 8) * gw + (x >> 8)][(y & 255) * 256 + (x & 255)] = at(x, y);
        for (auto& b : blocks) block_ptrs.push_back(b.data());
        // Takes addresses inside block_ptrs, so that vector must be complete first; a later
        // push_back could move its storage.
        for (int by = 0; by < gh; by++) rows.push_back(&block_ptrs[by * gw]);
        for (int bx = 0; bx < gw; bx++) {
            std::vector<u32> top(256, FILL), bottom(256, FILL);
            // Pixels of an edge line beyond the end of the image keep the fill colour, as in the
            // blocks.
            for (int x = 0; x < 256 && bx * 256 + x < w; x++) top[x] = at(bx * 256 + x, 0), bottom[x] = at(bx * 256 + x, h - 1);
            edge_store[0].push_back(top);
            edge_store[2].push_back(bottom);
        }
        for (int by = 0; by < gh; by++) {
            std::vector<u32> right(256, FILL), left(256, FILL);
            for (int y = 0; y < 256 && by * 256 + y < h; y++) right[y] = at(w - 1, by * 256 + y), left[y] = at(0, by * 256 + y);
            edge_store[1].push_back(right);
            edge_store[3].push_back(left);
        }
        for (int k = 0; k < 4; k++) {
            for (auto& v : edge_store[k]) edge_ptrs[k].push_back(v.data());
            // Taken after the inner loop has finished, because push_back may move the pointer
            // array while it grows.
            edge_arrays[k] = edge_ptrs[k].data();
        }
    }
    u32 at(int x, int y) const { return flat[(size_t)y * w + x]; }
    // plain gather semantics
    u32 fill_at(int x, int y) const { return x < 0 || y < 0 || x >= w || y >= h ? FILL : at(x, y); }
    // selection gather semantics: clamp to the edges, corners the fill colour
    u32 clamp_at(int x, int y) const
    {
        bool ox = x < 0 || x >= w, oy = y < 0 || y >= h;
        if (ox && oy) return FILL;
        return at(x < 0 ? 0 : x >= w ? w - 1 : x, y < 0 ? 0 : y >= h ? h - 1 : y);
    }
};

// A view: window pixel (i, j) has its corner at origin + i * px + j * row in
// source pixels; the window image is count * 16 wide.
struct View {
    // px is the source step for one window pixel to the right, row the step for one window row
    // down. Two vectors are enough for zoom, mirroring and quarter turns.
    double ox, oy, px[2], row[2];
    int count;
    // Source pixels added around a sub-block's own area, so that taps beyond its border still
    // count as part of its footprint.
    double widen;
    ViewResampleParams p{};
    std::vector<u8> footprints;
    // Largest number of taps that a phase needed, recorded even when the table could not hold
    // them, so that callers can skip a kernel whose entries are too small.
    int max_taps = 0;

    void setup(const Display& d, int entry_size, double transition)
    {
        p.pixel_step[0] = px[0], p.pixel_step[1] = px[1];
        for (int a = 0; a < 2; a++) {
            // The window is made of 8 x 8 sub-blocks, two of them stacked in a band of 16 rows.
            // These steps lead to the next sub-block on the right and to the one eight rows below.
            p.subblock_step[a] = 8 * px[a];
            p.eight_row_step[a] = 8 * row[a];
            p.half_band_step[a] = 8 * row[a];
            p.band_start[a] = 0;
            // Half a step along both directions leads from a window pixel's corner to its centre.
            p.pixel_centre[a] = px[a] / 2 + row[a] / 2;
            // Added after the eighth pixel of a row: back over eight pixels and down one row. At
            // 100 % it is (-8, 1).
            p.next_row_step[a] = row[a] - 8 * px[a];
            // The cast drops what 16.16 cannot hold, so positions built from these steps can drift
            // from the exact ones; the reference in check_view uses the same integers for that
            // reason.
            p.pixel_step_fx[a] = (i32)(px[a] * 65536);
            p.next_row_step_fx[a] = (i32)(p.next_row_step[a] * 65536);
            // bounding box of the 8 x 8 sub-block's source area, widened
            double c[4] = {0, 8 * px[a], 8 * row[a], 8 * px[a] + 8 * row[a]};
            double lo = c[0], hi = c[0];
            for (double v : c) lo = std::min(lo, v), hi = std::max(hi, v);
            // lo and hi come from the four corners of the sub-block's area, which also handles
            // negative and turned steps. With a step of -4 the corners lie at 0 and -32, and a
            // widening of 1.0625 gives -33.0625 to 1.0625.
            p.footprint_min[a] = lo - widen;
            p.footprint_max[a] = hi + widen;
            // Weights rise from 0 to 16 across a band centred on one half. A transition of 0.125
            // gives 0.4375 to 0.5625 and a scale of 128, so a fraction of 0.5 gets weight 8; a
            // transition of 1 is ordinary bilinear weighting.
            double lo_l = std::max(0.5 - transition / 2, 0.0), hi_l = std::min(0.5 + transition / 2, 1.0);
            p.frac_lower[a] = lo_l, p.frac_upper[a] = hi_l, p.frac_scale[a] = 16 / (hi_l - lo_l);
        }
        p.source_size[0] = d.w, p.source_size[1] = d.h;
        // One pixel larger than the image. Selection views still sample the clamped edge within
        // this margin, as the out_ext test in check_view spells out.
        p.source_size_ext[0] = d.w + 1, p.source_size_ext[1] = d.h + 1;
        const i32 stride = count * 16 * 4;
        p.dst_band_offset = 0, p.dst_subblock_offset = 0;
        // After count pairs of 64 bytes the position is at the right end of the first sub-block
        // row; this leads back to the left edge and eight window rows down.
        p.dst_half_offset = 8 * stride - count * 64;
        // The distance from the end of the 32 bytes written for one row to the start of the next
        // row in the window.
        p.dst_row_advance = stride - 32;
        p.mask_band_offset = 0, p.mask_subblock_offset = 0;
        // The mask keeps 32 bytes per 16 x 16 pair, two per row. The lower half starts 16 bytes
        // into a pair, less the count * 32 bytes already passed.
        p.mask_half_offset = 16 - count * 32;
        p.mask_row_advance = 2;
        p.window_stride = stride;
        // The parameters hold pointers into the Display, which has to outlive the view.
        p.grid = d.rows.data();
        p.edge_lines = d.edge_arrays;
        p.grid_width = (u32)d.gw, p.grid_height = (u32)d.gh;
        p.fill_colour = FILL;
        // An entry size of 0 builds no table: the magnifying kernels get none, and some tests
        // install a table of their own after this call.
        if (entry_size) build_footprints(entry_size);
    }

    // Test-only footprint builder: each phase's window pixel footprint sampled
    // at 16 x 16 points, each point counted in the source pixel it falls in.
    void build_footprints(int entry_size)
    {
        footprints.assign(256 * (size_t)entry_size, 0);
        for (int ph = 0; ph < 256; ph++) {
            // A phase is the position within a source pixel in sixteenths, x in the low four bits
            // and y in the high four. Phase 0x48 means x = 0.5 and y = 0.25.
            double fx = (ph & 15) / 16.0, fy = (ph >> 4) / 16.0;
            std::vector<std::pair<int, int>> taps; // offset, weight
            for (int b = 0; b < 16; b++)
                for (int a = 0; a < 16; a++) {
                    double u = (a + 0.5) / 16 - 0.5, v = (b + 0.5) / 16 - 0.5;
                    int dx = (int)std::floor(fx + u * px[0] + v * row[0]);
                    int dy = (int)std::floor(fy + u * px[1] + v * row[1]);
                    // Tap offsets count pixels in a source with 256 pixels per row, so one row
                    // down is 256 and the pixel up and to the left is -257.
                    int off = dy * 256 + dx;
                    bool found = false;
                    // Samples that fall in the same source pixel are merged into one tap. The 256
                    // samples make the weights of a phase add up to 256, which is why dropping
                    // eight bits from the sums yields the average.
                    for (auto& t : taps)
                        if (t.first == off) t.second++, found = true;
                    if (!found) taps.push_back({off, 1});
                }
            max_taps = std::max(max_taps, (int)taps.size());
            // An entry is a 16-bit count followed by 4 bytes per tap, so 32, 64 and 128 bytes hold
            // 7, 15 and 31 taps.
            if ((int)taps.size() * 4 + 2 > entry_size) continue; // the caller skips this entry size
            u8* e = footprints.data() + ph * entry_size;
            *(u16*)e = (u16)taps.size();
            for (size_t t = 0; t < taps.size(); t++) {
                *(u16*)(e + 2 + 4 * t) = (u16)taps[t].second;
                *(i16*)(e + 4 + 4 * t) = (i16)taps[t].first;
            }
        }
        p.footprints = footprints.data();
    }
};

// Runs the band kernel over the window and compares every pixel and mask bit
// with a per-pixel reference. offset >= 0: the window starts that many bytes
// past a 64-byte boundary.
void check_view(const Display& d, View& v, DispResampleFn fn, int entry_size, bool sel, bool magnify, const char* what, int offset = -1)
{
    const int W = v.count * 16, bands = 4;
    // The 32 spare pixels are 128 bytes, enough for rounding up to a 64-byte boundary (at most 63
    // bytes) plus the offset of 16 that callers use. The start pattern exposes window pixels that
    // were not written.
    std::vector<u32> store((size_t)W * 16 * bands + 32, 0xDEADBEEF);
    u32* const window = offset < 0 ? store.data() : (u32*)((((uintptr_t)store.data() + 63) & ~(uintptr_t)63) + offset);
    std::vector<u8> mask((size_t)v.count * 32 * bands, 0xCC);
    PixBuf scratch(256 * 256 * 4);
    for (int band = 0; band < bands; band++) {
        // Bands are 16 window rows high, and their origins are computed directly from the view's
        // origin, so no rounding builds up from band to band.
        double x = v.ox + 16 * band * v.row[0], y = v.oy + 16 * band * v.row[1];
        fn(&v.p, v.count, x, y, scratch.as<u32>(), (u8*)(window + (size_t)band * 16 * W), mask.data() + band * v.count * 32);
    }
    for (int j = 0; j < 16 * bands; j++)
        for (int i = 0; i < W; i++) {
            // sub-block position and the pixel's place in it
            int band = j / 16, half = (j % 16) / 8, jj = j % 8, k = i / 8, ii = i % 8;
            // Rebuilds the corner of the sub-block that holds this pixel. Whether to fill, clamp
            // or sample is decided per 8 x 8 sub-block and not per pixel, so the reference needs
            // it.
            double qx = v.ox + 16 * band * v.row[0] + half * 8 * v.row[0] + k * 8 * v.px[0];
            double qy = v.oy + 16 * band * v.row[1] + half * 8 * v.row[1] + k * 8 * v.px[1];
            double lo_x = qx + v.p.footprint_min[0], hi_x = qx + v.p.footprint_max[0];
            double lo_y = qy + v.p.footprint_min[1], hi_y = qy + v.p.footprint_max[1];
            // A footprint that merely touches the image's border counts as outside, hence <= and
            // >=. out_ext asks the same for the image widened by one pixel on each side.
            bool out = hi_x <= 0 || hi_y <= 0 || lo_x >= d.w || lo_y >= d.h;
            bool out_ext = hi_x <= -1 || hi_y <= -1 || lo_x >= d.w + 1 || lo_y >= d.h + 1;
            // A footprint inside one display block is sampled from the block as
            // it stands (beyond the image: what the display holds there, the
            // fill colour here); any other is gathered, clamped or filled.
            i32 lx = (i32)std::floor(lo_x), ly = (i32)std::floor(lo_y), ux = (i32)std::ceil(hi_x), uy = (i32)std::ceil(hi_y);
            // The casts turn negative coordinates into very large block numbers, so a footprint
            // that begins left of or above the image cannot share a block with its part inside.
            bool one_block = !out && ((u32)lx >> 8) == ((u32)ux >> 8) && ((u32)ly >> 8) == ((u32)uy >> 8);
            auto src = [&](int x, int y) { return sel && !one_block ? d.clamp_at(x, y) : d.fill_at(x, y); };
            u32 want;
            u32 fourth = 0;
            // Plain views fill as soon as the footprint is outside the image. Selection views fill
            // only when it is outside the widened image too, and in between they sample the
            // clamped edge.
            if (out && (!sel || out_ext)) {
                want = FILL;
            } else if (!magnify) {
                // floor, as the kernel's non-negative origin-relative position truncates
                i32 sx = (i32)((qx + v.p.pixel_centre[0] + 1024) * 65536) - (1024 << 16) + ii * v.p.pixel_step_fx[0] + jj * (8 * v.p.pixel_step_fx[0] + v.p.next_row_step_fx[0]);
                // Adding 1024 makes the position positive before the cast, so truncation rounds
                // down; the same amount is removed again in fixed point. Rows advance by eight
                // pixel steps plus the next-row step, which repeats the rounding of the integer
                // steps.
                i32 sy = (i32)((qy + v.p.pixel_centre[1] + 1024) * 65536) - (1024 << 16) + ii * v.p.pixel_step_fx[1] + jj * (8 * v.p.pixel_step_fx[1] + v.p.next_row_step_fx[1]);
                // Bits 12 to 15 are the position within the source pixel in sixteenths. At 5.75
                // the x phase is 12 and the whole pixel, from bit 16 up, is 5.
                const u8* e = v.footprints.data() + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * entry_size;
                u32 sum[3] = {0, 0, 0};
                for (int t = 0; t < e[0]; t++) {
                    int w = *(const u16*)(e + 2 + 4 * t), off = *(const i16*)(e + 4 + 4 * t);
                    // Splits an offset into rows and columns by the nearest row, so columns may be
                    // negative: -257 is row -1, column -1, and 255 is row 1, column -1.
                    int dy = (int)std::lround(off / 256.0), dx = off - dy * 256;
                    u32 s = src((sx >> 16) + dx, (sy >> 16) + dy);
                    for (int c = 0; c < 3; c++) sum[c] += w * ((s >> (8 * c)) & 255);
                    // The fourth byte is no weighted average but the OR over the taps, whatever
                    // their weights.
                    fourth |= s >> 24;
                }
                want = (sum[0] >> 8) | (sum[1] >> 8) << 8 | (sum[2] >> 8) << 16 | (sel ? fourth << 24 : 0);
            } else {
                // Colour values sit at pixel centres, so half a pixel is subtracted before the
                // floor that selects the upper left of the four neighbours.
                double sx = qx + v.p.pixel_centre[0] - 0.5 + ii * v.px[0] + jj * v.row[0];
                double sy = qy + v.p.pixel_centre[1] - 0.5 + ii * v.px[1] + jj * v.row[1];
                int ix = (int)std::floor(sx), iy = (int)std::floor(sy);
                auto wgt = [&](double f, int a) {
                    double c = std::min(std::max(f, v.p.frac_lower[a]), v.p.frac_upper[a]);
                    // Rounds to the nearest weight, and a tie goes to the even one in the default
                    // rounding mode: with a scale of 32 a distance of 1/64 is half a weight and
                    // becomes 0.
                    return (int)std::nearbyint((c - v.p.frac_lower[a]) * v.p.frac_scale[a]);
                };
                int wx = wgt(sx - ix, 0), wy = wgt(sy - iy, 1);
                u32 p00 = src(ix, iy), p01 = src(ix + 1, iy), p10 = src(ix, iy + 1), p11 = src(ix + 1, iy + 1);
                want = 0;
                for (int c = 0; c < 3; c++) {
                    int a = (p00 >> (8 * c)) & 255, b = (p01 >> (8 * c)) & 255, cc = (p10 >> (8 * c)) & 255, dd = (p11 >> (8 * c)) & 255;
                    int top = a * 16 + (b - a) * wx, bottom = cc * 16 + (dd - cc) * wx;
                    // Weights of 16 by 16 add up to 256, and 127 is added before the division.
                    // Halfway between 0 and 255 the sum is 32640 + 127 = 32767, which gives 127.
                    want |= (u32)(((top * 16 + (bottom - top) * wy + 127) >> 8) & 255) << (8 * c);
                }
                if (sel) {
                    // A neighbour adds its fourth byte only when it carries weight: at wx = 0 the
                    // right-hand pixels drop out, at wx = 16 the left-hand ones, and wy does the
                    // same for the rows.
                    if (wy != 16) fourth |= (wx != 16 ? p00 : 0) | (wx != 0 ? p01 : 0);
                    if (wy != 0) fourth |= (wx != 16 ? p10 : 0) | (wx != 0 ? p11 : 0);
                    fourth >>= 24;
                    want |= fourth << 24;
                }
            }
            ASSERT_EQ(window[(size_t)j * W + i], want) << what << std::hex << " window pixel " << std::dec << i << "," << j;
            if (sel) {
                // A pair has 32 mask bytes, two per row, the lowest bit leftmost. Pixel (29, 18)
                // belongs to band 1 and pair 1 and is found in row 2, byte 1, bit 5.
                int bit = (mask[band * v.count * 32 + (i / 16) * 32 + (j % 16) * 2 + (i % 16) / 8] >> (i % 8)) & 1;
                // A mask bit is the top bit of the combined fourth byte, and a sub-block filled
                // outside the widened image gives 0.
                int want_bit = (out && out_ext) ? 0 : (int)((fourth >> 7) & 1);
                ASSERT_EQ(bit, want_bit) << what << " mask bit " << i << "," << j;
            }
        }
}

// Origin and the two step vectors in source pixels. A turned case such as steps (0, 0.25) and
// (-0.25, 0) walks down the source while the window goes right.
struct ViewCase {
    const char* what;
    double ox, oy, px0, px1, row0, row1;
};

TEST(DisplayResample, AreaKernelsMatchTheReferenceOverBlockEdgesAndGathers)
{
    PixRng rng(5);
    // Neither side is a multiple of 256, so the last block column is used for 88 pixels and the
    // last block row for 44.
    Display d(600, 300, rng);
    const ViewCase cases[] = {
        {"100%", 200.5, 230.25, 1, 0, 0, 1},         {"50%", 100.25, 120, 2, 0, 0, 2},
        {"25% mirrored", 500, -20, -4, 0, 0, 4},     {"200%", 250.125, 240.5, 0.5, 0, 0, 0.5},
        {"400% rotated", 255.5, 250.25, 0, 0.25, -0.25, 0},
        {"edge x=0", -9.0, 10, 1, 0, 0, 1},
    };
    struct Kernel {
        DispResampleFn fn;
        int entry;
        bool sel;
    } kernels[] = {{disp_area_resample_16, 32, false},   {disp_area_resample_32, 64, false},
                   {disp_area_resample_64, 128, false},  {disp_area_resample_sel_16, 32, true},
                   {disp_area_resample_sel_32, 64, true}, {disp_area_resample_sel_64, 128, true}};
    int checked = 0;
    for (const ViewCase& c : cases) {
        for (const Kernel& k : kernels) {
            View v{c.ox, c.oy, {c.px0, c.px1}, {c.row0, c.row1}, 5, 1.0 / 16 + 1};
            v.setup(d, k.entry, 1);
            int limit = k.entry == 32 ? 7 : k.entry == 64 ? 15 : 31;
            // At 50 % some phases touch 3 x 3 = 9 source pixels, more than the 7 taps of a 32-byte
            // entry, and at 25 % up to 5 x 5 = 25, which only the 128-byte entries hold. Of 36
            // combinations, 2 and 4 drop out.
            if (v.max_taps > limit) continue; // the renderer picks a bigger entry
            check_view(d, v, k.fn, k.entry, k.sel, false, c.what);
            checked++;
        }
    }
    EXPECT_EQ(checked, 30); // 25 % needs the 64- or 128-byte entries: 6 cases x 6 kernels less 2
}

TEST(DisplayResample, MagnifyingKernelsMatchTheReference)
{
    PixRng rng(6);
    Display d(300, 280, rng);
    const ViewCase cases[] = {
        {"800%", 250.0625, 100.5, 0.125, 0, 0, 0.125}, {"1600% mirrored", 270, 250, -0.0625, 0, 0, 0.0625},
        {"500% rotated", 5, 255.75, 0, 0.25, -0.25, 0}, {"edges", -0.75, 278.5, 0.125, 0, 0, 0.125},
    };
    // From a band one eighth of a source pixel wide, where most pixels are plain copies, to 1.0,
    // where the weights change across the whole distance between two pixel centres.
    for (double tw : {0.125, 0.5, 1.0})
        for (const ViewCase& c : cases)
            for (bool sel : {false, true}) {
                View v{c.ox, c.oy, {c.px0, c.px1}, {c.row0, c.row1}, 3, 1.0 / 16 + 1};
                v.setup(d, 0, tw);
                check_view(d, v, sel ? disp_magnify_resample_sel : disp_magnify_resample, 0, sel, true, c.what);
            }
}

TEST(DisplayResample, OneTapFootprintCopiesPixels)
{
    PixRng rng(7);
    Display d(512, 256, rng);
    View v{100, 50, {1, 0}, {0, 1}, 4, 1.0 / 16};
    // With whole-pixel origins the window pixel centres fall at phase 8 on both axes, where the
    // 256 samples lie inside one source pixel. The entry is thus a single tap of weight 256, and
    // (256 * v) >> 8 returns v.
    v.setup(d, 32, 1);
    std::vector<u32> window(64 * 16);
    std::vector<u8> mask(4 * 32);
    PixBuf scratch(256 * 256 * 4);
    disp_area_resample_16(&v.p, 4, 100, 50, scratch.as<u32>(), (u8*)window.data(), mask.data());
    // The plain kernel clears the fourth byte, so it is masked out of the expected pixel.
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 64; i++) ASSERT_EQ(window[j * 64 + i], d.at(100 + i, 50 + j) & 0x00FFFFFFu) << i << "," << j;
}

TEST(DisplayResample, TouchingTheSourceOnlyAtZeroFillsPlainAndSamplesSelection)
{
    PixRng rng(8);
    Display d(256, 256, rng);
    // the sub-block's footprint ends exactly at x = 0
    View v{-8, 0, {1, 0}, {0, 1}, 1, 0};
    v.setup(d, 32, 1);
    std::vector<u32> window(16 * 16);
    std::vector<u8> mask(32, 0xCC);
    PixBuf scratch(256 * 256 * 4);
    disp_area_resample_16(&v.p, 1, -8, 0, scratch.as<u32>(), (u8*)window.data(), mask.data());
    // Only the first eight columns are checked, because the second sub-block begins at x = 0 and
    // lies inside the image.
    for (int j = 0; j < 16; j++)
        for (int i = 0; i < 8; i++) ASSERT_EQ(window[j * 16 + i], FILL);
    // The right end of the footprint, 0, is still greater than -1, so the selection kernel does
    // not treat the sub-block as outside. Column 3 is centred at x = -4.5 and clamps to source
    // column 0, fourth byte included.
    disp_area_resample_sel_16(&v.p, 1, -8, 0, scratch.as<u32>(), (u8*)window.data(), mask.data());
    for (int j = 0; j < 16; j++) // sampled from the clamped left edge
        ASSERT_EQ(window[j * 16 + 3], d.at(0, j)) << j;
}

TEST(DisplayResample, NarrowTransitionBlendsAtMostTwoPixelsPerEdge)
{
    PixRng rng(9);
    Display d(64, 64, rng);
    View v{10.03125, 20, {0.125, 0}, {0, 0.125}, 8, 1.0 / 16 + 1};
    // The blend band is 0.125 source pixels wide, as wide as one window pixel at this zoom. The
    // horizontal fractions run 0.59375, 0.71875 and so on to 0.46875, and only that last one falls
    // inside the band from 0.4375 to 0.5625.
    v.setup(d, 0, 0.125);
    std::vector<u32> window(128 * 16);
    std::vector<u8> mask(8 * 32);
    PixBuf scratch(256 * 256 * 4);
    disp_magnify_resample(&v.p, 8, v.ox, v.oy, scratch.as<u32>(), (u8*)window.data(), mask.data());
    for (int j = 0; j < 16; j++) {
        // run counts neighbouring blended pixels and starts again at a flat one; flat counts the
        // unblended pixels of the row.
        int run = 0, flat = 0;
        for (int i = 0; i < 128; i++) {
            u32 px = window[j * 128 + i] & 0xFFFFFF;
            // a window pixel is flat when it equals one of the two nearest source pixels' colours in its row
            int x0 = (int)std::floor(v.ox + (i + 0.5) * 0.125);
            int y0 = (int)std::floor(v.oy + (j + 0.5) * 0.125);
            bool is_flat = px == (d.at(x0, y0) & 0xFFFFFF);
            if (is_flat) {
                flat++;
                run = 0;
            } else {
                run++;
                ASSERT_LE(run, 2) << "row " << j << " pixel " << i;
            }
        }
        // The row covers 128 / 8 = 16 source pixels, and as it starts within one it touches 17.
        // Two blended pixels for each leave at least 94 flat ones.
        EXPECT_GE(flat, 128 - 2 * 17) << "row " << j;
    }
}

// --- unrotated views in both forms -------------------------------------------------

// Footprint tables of the kinds a view renderer builds: box footprints of
// ceil(step) x ceil(step) taps of equal weight (one copy tap at step 1 and
// below, 2 x 2 taps of 64 at 50 %), every entry one copy at one offset, and
// entries of random neighbour pairs whose weights stay within the byte-pair
// limit (or, with over, go past it).
enum TableKind { TABLE_BOX, TABLE_COPY_AT, TABLE_PAIRS, TABLE_PAIRS_OVER };

// The smallest entry that holds the count word and this many taps of 4 bytes; callers here stay at
// 31 taps or fewer.
int table_entry_size(int taps) { return taps <= 7 ? 32 : taps <= 15 ? 64 : 128; }

// step matters only for TABLE_BOX and copy_off only for TABLE_COPY_AT. The entry size is returned
// with the table because the kernel has to be chosen to match it; the caller must keep the table
// alive while a view points to it.
std::vector<u8> make_table(TableKind kind, double step, int copy_off, PixRng& rng, int* entry_size)
{
    // A step of 3.03125 gives a side of 4 and 16 taps, which need 128-byte entries; steps of one
    // pixel or less give a single tap.
    const int side = (int)std::ceil(std::fabs(step));
    const int box_taps = side * side;
    const int entry = kind == TABLE_BOX ? table_entry_size(box_taps) : kind == TABLE_COPY_AT ? 32 : 64;
    std::vector<u8> t(256 * (size_t)entry, 0);
    for (int ph = 0; ph < 256; ph++) {
        u8* e = t.data() + ph * entry;
        int n = 0;
        auto tap = [&](int w, int off) {
            *(u16*)(e + 2 + 4 * n) = (u16)w;
            *(i16*)(e + 4 + 4 * n) = (i16)off;
            n++;
        };
        if (kind == TABLE_BOX) {
            int left = 256;
            for (int k = 0; k < box_taps && k < 31; k++) {
                // The last tap takes what integer division leaves over, so the weights add up to
                // exactly 256: nine taps get 256 / 9 = 28 eight times and then 32.
                const int w = k == box_taps - 1 ? left : 256 / box_taps;
                tap(w, (k / side) * 256 + k % side);
                left -= w;
            }
        } else if (kind == TABLE_COPY_AT) {
            tap(256, copy_off);
        } else {
            // up to 7 pairs of neighbours anywhere within one pixel of the
            // position; within the limit, the weights add up to at most 256
            // (as the reference's sums need)
            const int pairs = 1 + (int)rng.below(7);
            int left = 256;
            for (int k = 0; k < pairs; k++) {
                // Within the limit a weight is at most 64 and at most what remains of 256. Over
                // the limit it goes up to 128 with no bound on the total, so colour sums can wrap;
                // such tables serve to compare kernels with each other, not with check_view.
                const int w0 = (int)rng.below(kind == TABLE_PAIRS ? std::min(left, 64) + 1 : 129);
                left -= kind == TABLE_PAIRS ? w0 : 0;
                const int w1 = (int)rng.below(kind == TABLE_PAIRS ? std::min(left, 64) + 1 : 129);
                left -= kind == TABLE_PAIRS ? w1 : 0;
                // The left tap lies in column -1 or 0 and the right one directly after it, so a
                // pair stays within one pixel of the position in both directions.
                const int off = ((int)rng.below(3) - 1) * 256 + (int)rng.below(2) - 1;
                tap(w0, off);
                tap(w1, off + 1);
            }
        }
        *(u16*)e = (u16)n;
    }
    *entry_size = entry;
    return t;
}

// Position of an area kernel in disp_resample_narrow and disp_resample_wide. Index 3 of both
// arrays is the magnifier, which has no entry size.
int form_index(int entry_size) { return entry_size == 32 ? 0 : entry_size == 64 ? 1 : 2; }

// Window pixels a zoom of 25 % to 800 % apart (steps that 16.16 holds
// exactly, so the reference's positions are the kernels'), from origins
// inside a block, astride block corners, and over the image's edges, in the
// 128-bit form and (where the processor has it) the 256-bit one. Copies at
// 100 % and above go through the shuffled-row path, 2 x 2 boxes at 50 %
// through the byte-pair rows of the wide form.
TEST(DisplayResample, UnrotatedViewsMatchTheReferenceAtEveryZoomInBothForms)
{
    PixRng rng(21);
    Display d(700, 530, rng);
    const struct {
        const char* what;
        double step;
    } zooms[] = {{"25%", 4}, {"33%", 3.03125}, {"50%", 2}, {"66%", 1.515625}, {"100%", 1},
                 {"150%", 0.666015625}, {"200%", 0.5}, {"400%", 0.25}, {"800%", 0.125}, {"50% mirrored", -2}, {"400% mirrored", -0.25}};
    const double origins[][2] = {{100.375, 120.5}, {250.90625, 251.3125}, {-3.3125, 5.75}, {683.8125, 519.4375}, {511.5, 255.96875}};
    // The position's own pixel, the one up and to the left, the one to the right and the one
    // below; successive runs take them in turn.
    const int copy_offsets[] = {0, -257, 1, 256};
    const bool wide = disp_resample_wide_usable();
    int runs = 0;
    for (const auto& z : zooms)
        for (const auto& o : origins)
            for (TableKind kind : {TABLE_BOX, TABLE_COPY_AT, TABLE_PAIRS}) {
                if (kind == TABLE_COPY_AT && std::fabs(z.step) > 1) continue;
                int entry = 0;
                const int copy_off = copy_offsets[runs % 4];
                std::vector<u8> table = make_table(kind, z.step, copy_off, rng, &entry);
                const double side = std::ceil(std::fabs(z.step));
                // A mirrored view starts 80 window pixels further right, its full width, and walks
                // back over the same source columns: at -2 from 100.375 it starts at 260.375.
                View v{z.step < 0 ? o[0] + 80 * std::fabs(z.step) : o[0], o[1], {z.step, 0}, {0, std::fabs(z.step)}, 5, side + 1.0 / 16};
                v.setup(d, 0, 1);
                v.footprints = table;
                // Set after the assignment above, because the copy has storage of its own and
                // setup left no usable table pointer.
                v.p.footprints = v.footprints.data();
                for (int form = 0; form < (wide ? 2 : 1); form++) {
                    SCOPED_TRACE(::testing::Message() << z.what << " at " << o[0] << "," << o[1] << " table " << kind << " copy offset " << copy_off
                                                      << (form ? " wide" : " narrow"));
                    check_view(d, v, (form ? disp_resample_wide : disp_resample_narrow)[form_index(entry)], entry, false, false, z.what);
                    // A failed ASSERT inside check_view leaves only that function, so the test has
                    // to stop itself before it floods the output.
                    if (::testing::Test::HasFatalFailure()) return;
                }
                runs++;
            }
    // 165 combinations less 25: five of the eleven zooms step by more than one source pixel, and
    // copies are skipped for them at the five origins.
    EXPECT_EQ(runs, 11 * 5 * 3 - 5 * 5); // copies only where a window pixel is at most one source pixel
    // the magnifier at 400 % and 800 % in both forms
    for (double step : {0.25, 0.125})
        for (const auto& o : origins)
            for (int form = 0; form < (wide ? 2 : 1); form++) {
                View v{o[0], o[1], {step, 0}, {0, step}, 5, 1.0 / 16 + 1};
                v.setup(d, 0, 0.5);
                SCOPED_TRACE(::testing::Message() << "magnify step " << step << " at " << o[0] << "," << o[1] << (form ? " wide" : " narrow"));
                check_view(d, v, (form ? disp_resample_wide : disp_resample_narrow)[3], 0, false, true, "magnify");
                if (::testing::Test::HasFatalFailure()) return;
            }
}

// Random unrotated, mirrored and turned views with random tables: the two
// forms give the same bytes, and the exported kernels the same as the 128-bit
// form.
TEST(DisplayResample, WideFormGivesTheNarrowFormsBytes)
{
    PixRng rng(22);
    Display d(600, 600, rng);
    const double steps[] = {4, 3, 2, 2, 2, 1.5, 1, 1, 0.5, 0.25, 0.25, 0.125, 3.03125, 0.666015625};
    for (int iter = 0; iter < 160; iter++) {
        // Steps that occur more than once in the list are drawn more often, and about one view in
        // five is mirrored.
        const double step = steps[rng.below(NEV_COUNTOF(steps))] * (rng.below(5) == 0 ? -1 : 1);
        const TableKind kind = (TableKind)rng.below(4);
        int entry = 0;
        std::vector<u8> table = make_table(kind, step, ((int)rng.below(3) - 1) * 256 + (int)rng.below(3) - 1, rng, &entry);
        const bool turned = rng.below(6) == 0;
        const double ox = 20 + rng.below(500 << 6) / 64.0, oy = 20 + rng.below(500 << 6) / 64.0;
        // A quarter turn moves the step from x to y and gives the rows the negative one, so a
        // window row runs down a source column.
        View v{ox, oy, {turned ? 0 : step, turned ? step : 0}, {turned ? -step : 0, turned ? 0 : step}, 4, std::ceil(std::fabs(step)) + 1.0 / 16};
        v.setup(d, 0, 1);
        v.p.footprints = table.data();
        const int W = v.count * 16;
        // The three windows start with different values, so a pixel that one kernel leaves
        // unwritten cannot compare equal by accident.
        std::vector<u32> narrow((size_t)W * 16, 1), wide((size_t)W * 16, 2), exported((size_t)W * 16, 3);
        std::vector<u8> mask(v.count * 32);
        PixBuf scratch(256 * 256 * 4);
        const int k = form_index(entry);
        const DispResampleFn exported_fn[3] = {disp_area_resample_16, disp_area_resample_32, disp_area_resample_64};
        disp_resample_narrow[k](&v.p, v.count, ox, oy, scratch.as<u32>(), (u8*)narrow.data(), mask.data());
        exported_fn[k](&v.p, v.count, ox, oy, scratch.as<u32>(), (u8*)exported.data(), mask.data());
        ASSERT_EQ(exported, narrow) << "iteration " << iter;
        // The exported kernel has been compared by now, so without the wide form only the last
        // comparison is dropped.
        if (!disp_resample_wide_usable()) continue;
        disp_resample_wide[k](&v.p, v.count, ox, oy, scratch.as<u32>(), (u8*)wide.data(), mask.data());
        ASSERT_EQ(wide, narrow) << "iteration " << iter << " step " << step << " table " << kind << (turned ? " turned" : "");
    }
}

// Windows wide enough that magnified copies are streamed to whole cache lines
// (80 pairs of sub-blocks, more than a band of 64 pairs): from origins over
// the image's edges and across block rows and columns, mirrored too, with
// copies of every offset, in a window on a cache line and one 16 bytes off
// (plain stores), in both forms.
TEST(DisplayResample, WideWindowsOfCopiesMatchTheReferenceOnAndOffCacheLines)
{
    PixRng rng(23);
    Display d(1500, 600, rng);
    const double steps[] = {1, 0.5, 0.25, 0.125, 0.666015625, -0.25};
    const double origins[][2] = {{-3.3125, 5.75}, {100.375, 240.5}, {1200.8125, 574.4375}};
    const int copy_offsets[] = {0, -257, 1, 256};
    const bool wide = disp_resample_wide_usable();
    int runs = 0;
    for (double step : steps)
        for (const auto& o : origins) {
            int entry = 0;
            const int copy_off = copy_offsets[runs++ % 4];
            std::vector<u8> table = make_table(TABLE_COPY_AT, step, copy_off, rng, &entry);
            // 80 pairs are 1280 window pixels, so a mirrored view starts 1280 steps to the right
            // and ends at the listed origin.
            View v{step < 0 ? o[0] + 1280 * -step : o[0], o[1], {step, 0}, {0, std::fabs(step)}, 80, 1 + 1.0 / 16};
            v.setup(d, 0, 1);
            v.footprints = table;
            v.p.footprints = v.footprints.data();
            // Bytes past a 64-byte boundary: 0 lets whole cache lines be written, while 16 leaves
            // the rows off the boundary.
            for (int offset : {0, 16})
                for (int form = 0; form < (wide ? 2 : 1); form++) {
                    SCOPED_TRACE(::testing::Message() << "step " << step << " at " << o[0] << "," << o[1] << " copy offset " << copy_off << " window offset "
                                                      << offset << (form ? " wide" : " narrow"));
                    check_view(d, v, (form ? disp_resample_wide : disp_resample_narrow)[form_index(entry)], entry, false, false, "copies", offset);
                    if (::testing::Test::HasFatalFailure()) return;
                }
        }
}

// The magnifier in windows as wide, at zooms whose rows repeat (200 % to
// 800 %, mirrored too), with a narrow transition (weights 0 and 16 only at
// these zooms) and a wide one (weights between), on and off cache lines.
TEST(DisplayResample, WideMagnifiedWindowsMatchTheReferenceOnAndOffCacheLines)
{
    PixRng rng(24);
    Display d(1500, 600, rng);
    const double steps[] = {0.5, 0.25, 0.125, -0.25};
    const double origins[][2] = {{-3.3125, 5.75}, {100.375, 250.5}, {1400.8125, 584.4375}};
    const bool wide = disp_resample_wide_usable();
    for (double step : steps)
        for (const auto& o : origins)
            for (double transition : {0.125, 0.5}) {
                View v{step < 0 ? o[0] + 1280 * -step : o[0], o[1], {step, 0}, {0, std::fabs(step)}, 80, 1.0 / 16 + 1};
                v.setup(d, 0, transition);
                for (int offset : {0, 16})
                    for (int form = 0; form < (wide ? 2 : 1); form++) {
                        SCOPED_TRACE(::testing::Message() << "step " << step << " at " << o[0] << "," << o[1] << " transition " << transition
                                                          << " window offset " << offset << (form ? " wide" : " narrow"));
                        check_view(d, v, (form ? disp_resample_wide : disp_resample_narrow)[3], 0, false, true, "magnify", offset);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
            }
}

} // namespace

namespace {

// --- the vector kernels against their former scalar form -------------------------

// The scalar kernels as they stood before the vector forms: one tap, one
// pixel at a time. The vector kernels must give the same bytes for any table
// and step, tap weights that wrap the 16-bit sums included.
template <int ENTRY, bool SEL>
void scalar_area_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask)
{
    const u8* table = p->footprints;
    // s is the centre of the first window pixel in source pixels. The cast truncates toward zero,
    // so the position must not be negative if it is to round down.
    i32 sx = (i32)(s[0] * 65536.0), sy = (i32)(s[1] * 65536.0);
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        u32 row[8];
        u8 bits = 0;
        for (int c = 0; c < 8; c++) {
            // The top four fraction bits of y and x choose one of 256 entries, while the whole
            // parts choose the source pixel that the tap offsets count from.
            const u8* entry = table + (((sy >> 12) & 15) * 16 + ((sx >> 12) & 15)) * ENTRY;
            int taps = entry[0];
            const u32* base = src + (sy >> 16) * 256 + (sx >> 16);
            // The colour sums are deliberately 16 bits wide and wrap. Weights adding up to 256
            // reach 256 * 255 = 65280 at most and fit; larger ones must wrap just as they do in
            // the vector kernels.
            u16 b = 0, g = 0, rr = 0;
            u32 fourth = 0;
            for (int t = 0; t < taps; t++) {
                u16 w = *(const u16*)(entry + 2 + 4 * t);
                i16 off = *(const i16*)(entry + 4 + 4 * t);
                u32 px = base[off];
                b = (u16)(b + w * (px & 0xFF));
                g = (u16)(g + w * ((px >> 8) & 0xFF));
                rr = (u16)(rr + w * ((px >> 16) & 0xFF));
                if (SEL) fourth |= px >> 24;
            }
            row[c] = (u32)(b >> 8) | (u32)(g >> 8) << 8 | (u32)(rr >> 8) << 16 | (SEL ? fourth << 24 : 0);
            if (SEL && (fourth & 0x80)) bits |= (u8)(1 << c);
            // The step is also added after the eighth pixel, which is why next_row_step_fx
            // contains minus eight pixel steps.
            sx += p->pixel_step_fx[0];
            sy += p->pixel_step_fx[1];
        }
        memcpy(d, row, 32);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            // The advance may be negative, in which case the mask rows are stored from the end of
            // the buffer to its front.
            m += p->mask_row_advance;
        }
        sx += p->next_row_step_fx[0];
        sy += p->next_row_step_fx[1];
    }
}

template <bool SEL>
void scalar_magnify_block(const ViewResampleParams* p, const u32* src, const double s[2], u8* dst, u8* mask)
{
    auto frac_weight = [p](double f, int axis) {
        double c = f < p->frac_lower[axis] ? p->frac_lower[axis] : f > p->frac_upper[axis] ? p->frac_upper[axis] : f;
        return (int)std::nearbyint((c - p->frac_lower[axis]) * p->frac_scale[axis]);
    };
    // Moves from window pixel centres to the grid of source pixel centres, so that floor finds the
    // upper left neighbour and the rest is the blend fraction.
    double x = s[0] - 0.5, y = s[1] - 0.5;
    u8* d = dst + p->dst_subblock_offset;
    u8* m = mask + p->mask_subblock_offset;
    for (int r = 0; r < 8; r++) {
        u32 row[8];
        u8 bits = 0;
        for (int c = 0; c < 8; c++) {
            double fx = std::floor(x), fy = std::floor(y);
            int ix = (int)fx, iy = (int)fy;
            int wx = frac_weight(x - fx, 0), wy = frac_weight(y - fy, 1);
            const u32* q = src + iy * 256 + ix;
            u32 p00 = q[0], p01 = q[1], p10 = q[256], p11 = q[257];
            u32 out = 0;
            for (int sh = 0; sh < 24; sh += 8) {
                int a = (p00 >> sh) & 0xFF, b = (p01 >> sh) & 0xFF, cc = (p10 >> sh) & 0xFF, dd = (p11 >> sh) & 0xFF;
                int top = a * 16 + (b - a) * wx, bottom = cc * 16 + (dd - cc) * wx;
                // Both passes keep full precision and a single division follows at the end, so
                // rounding happens once per colour.
                int v = (top * 16 + (bottom - top) * wy + 127) >> 8;
                out |= (u32)(v & 0xFF) << sh;
            }
            if (SEL) {
                u32 f = 0;
                // The weights decide which of the four pixels count, just as in the check_view
                // reference. The test for 16 is needed because that weight gives the nearer pixel
                // nothing.
                if (wy != 16) f |= (wx != 16 ? p00 : 0) | (wx != 0 ? p01 : 0);
                if (wy != 0) f |= (wx != 16 ? p10 : 0) | (wx != 0 ? p11 : 0);
                f >>= 24;
                out |= f << 24;
                if (f & 0x80) bits |= (u8)(1 << c);
            }
            row[c] = out;
            x += p->pixel_step[0];
            y += p->pixel_step[1];
        }
        memcpy(d, row, 32);
        d += 32 + p->dst_row_advance;
        if (SEL) {
            *m = bits;
            m += p->mask_row_advance;
        }
        x += p->next_row_step[0];
        y += p->next_row_step[1];
    }
}

// A random 16.16 or double step: whole pixels (one shared entry per row),
// quarter pixels, or any fraction, either sign.
double random_step(PixRng& rng, double max)
{
    // max has to be a whole number, since the first two cases cut it to an integer. With max = 3
    // they give -3 to 3 in steps of one and of a quarter; the last case gives fractions of 2^-20
    // in the range from -max up to but not including max.
    switch (rng.below(4)) {
    case 0: return (double)((int)rng.below(2 * (u32)max + 1) - (int)max);
    case 1: return ((int)rng.below(8 * (u32)max + 1) - 4 * (int)max) / 4.0;
    case 2: return 0;
    default: return ((double)rng.below(1 << 20) / (1 << 20) * 2 - 1) * max;
    }
}

TEST(DisplayResample, VectorAreaBlocksMatchTheScalarFormOnRandomTables)
{
    PixRng rng(11);
    // a source of 300 rows of 256, origin at row 20: every read below lands inside
    std::vector<u32> image(300 * 256);
    for (auto& v : image) v = (u32)rng.next();
    const u32* src = image.data() + 20 * 256;
    struct Kernel {
        DispBlockFn fn, ref;
        int entry;
        bool sel;
    } kernels[] = {{disp_area_block_16, scalar_area_block<32, false>, 32, false},
                   {disp_area_block_32, scalar_area_block<64, false>, 64, false},
                   {disp_area_block_64, scalar_area_block<128, false>, 128, false},
                   {disp_area_block_sel_16, scalar_area_block<32, true>, 32, true},
                   {disp_area_block_sel_32, scalar_area_block<64, true>, 64, true},
                   {disp_area_block_sel_64, scalar_area_block<128, true>, 128, true}};
    for (int iter = 0; iter < 600; iter++) {
        const Kernel& k = kernels[iter % 6];
        ViewResampleParams p{};
        // Bytes after an entry's taps keep a non-zero pattern, so a kernel that used more taps
        // than the count says would change its result.
        std::vector<u8> table(256 * (size_t)k.entry, 0xEE);
        const int max_taps = (k.entry - 2) / 4;
        const bool sums_to_256 = iter % 3 != 0; // else any weights, wrapping sums
        for (int ph = 0; ph < 256; ph++) {
            u8* e = table.data() + ph * k.entry;
            // A count of 0 is allowed and gives a black pixel. Every fifth round keeps to one or
            // two taps per entry.
            int n = iter % 5 == 0 ? 1 + (int)rng.below(2) : (int)rng.below(max_taps + 1);
            *(u16*)e = (u16)n;
            int left = 256;
            for (int t = 0; t < n; t++) {
                // When the sum is fixed, the last tap takes what is left of 256; otherwise weights
                // use the full 16-bit range.
                int w = sums_to_256 ? (t == n - 1 ? left : (int)rng.below(left + 1)) : (int)rng.below(65536);
                left -= sums_to_256 ? w : 0;
                *(u16*)(e + 2 + 4 * t) = (u16)w;
                *(i16*)(e + 4 + 4 * t) = (i16)(((int)rng.below(7) - 3) * 256 + (int)rng.below(7) - 3);
            }
        }
        p.footprints = table.data();
        double px[2] = {random_step(rng, 3), random_step(rng, 3)}, row[2] = {random_step(rng, 3), random_step(rng, 3)};
        for (int a = 0; a < 2; a++) {
            p.pixel_step_fx[a] = (i32)(px[a] * 65536);
            p.next_row_step_fx[a] = (i32)((row[a] - 8 * px[a]) * 65536);
        }
        // Leaves gaps of 32, 40 or 48 bytes between the rows. The whole buffers are compared, so a
        // write into a gap is caught.
        p.dst_row_advance = 64 - 32 + 8 * (int)rng.below(3);
        p.dst_subblock_offset = 4 * (int)rng.below(3);
        // Odd rounds store the mask rows forwards from byte 0, even ones backwards from byte 14:
        // 14, 12 and so on to 0.
        p.mask_row_advance = iter & 1 ? 2 : -2;
        p.mask_subblock_offset = iter & 1 ? 0 : 14;
        // Steps of up to 3 in both directions move a position by at most 7 * 3 + 7 * 3 = 42, and
        // taps reach 3 further. Starting from 96 to 160, reads stay between 51 and 205, inside the
        // 256 columns and the 300 rows.
        double s[2] = {96 + rng.below(64 << 8) / 256.0, 96 + rng.below(64 << 8) / 256.0};
        const size_t bytes = 8 * 4 + 8 * (size_t)(32 + p.dst_row_advance) + 16;
        // Both outputs start with the same pattern, so bytes that the scalar form leaves alone
        // must be left alone by the kernel too.
        std::vector<u8> got(bytes, 0xA5), want(bytes, 0xA5), mgot(16, 0x5A), mwant(16, 0x5A);
        k.fn(&p, src, s, got.data(), mgot.data());
        k.ref(&p, src, s, want.data(), mwant.data());
        ASSERT_EQ(got, want) << "iteration " << iter << " entry " << k.entry << " steps " << px[0] << "," << px[1];
        ASSERT_EQ(mgot, mwant) << "iteration " << iter;
    }
}

// Reductions by whole pixels (50 %, 25 %, mirrored) and whole-pixel steps
// of four pixels (200 %, 400 %): footprints of small weights (summed in byte
// pairs), of copies (one tap of 256), and of weights at the pair limit
// (two taps of 64 and 64, or 127 and 1) or just over it, in rows of
// neighbouring taps and of lone ones.
TEST(DisplayResample, WholePixelStepsMatchTheScalarFormForSmallWeightsAndCopies)
{
    PixRng rng(13);
    std::vector<u32> image(300 * 256);
    for (auto& v : image) v = (u32)rng.next();
    const u32* src = image.data() + 20 * 256;
    const double steps[] = {2, 4, -2, 1, 3, 0.5, 0.25, -0.25};
    for (int iter = 0; iter < 480; iter++) {
        const int entry = iter % 3 == 0 ? 32 : iter % 3 == 1 ? 64 : 128;
        // The entry size changes with each round and the kind every three rounds, so twelve rounds
        // go through the combinations of both.
        const int kind = (iter / 3) % 4; // small weights, copies, at the limit, over it
        std::vector<u8> table(256 * (size_t)entry, 0);
        for (int ph = 0; ph < 256; ph++) {
            u8* e = table.data() + ph * entry;
            const int max_taps = (entry - 2) / 4;
            int n = kind == 1 ? 1 : 1 + (int)rng.below(max_taps);
            *(u16*)e = (u16)n;
            for (int t = 0; t < n; t++) {
                // Kind 2 sits on the pair limit, 64 + 64 = 128, or 127 + 1 in odd rounds; kind 3
                // uses 65 to 67, just over it. Totals are not tied to 256, so sums may wrap and
                // have to do so alike in both forms.
                int w = kind == 0 ? (int)rng.below(65) : kind == 1 ? 256 : kind == 2 ? (t & 1 ? 128 - 64 : 64) : 65 + (int)rng.below(3);
                if (kind == 2 && iter % 2) w = t & 1 ? 1 : 127;
                *(u16*)(e + 2 + 4 * t) = (u16)w;
                // runs of neighbours (pairs) or scattered taps
                int dx = iter % 4 < 2 ? t % 3 : (int)rng.below(5) - 2, dy = iter % 4 < 2 ? t / 3 % 3 : (int)rng.below(5) - 2;
                *(i16*)(e + 4 + 4 * t) = (i16)(dy * 256 + dx);
            }
        }
        ViewResampleParams p{};
        p.footprints = table.data();
        const double step = steps[iter % 8];
        const bool rows_turned = iter % 7 == 0;
        // Every seventh round turns the view by a quarter, so that a window row reads down a
        // source column instead of along a row.
        double px[2] = {rows_turned ? 0 : step, rows_turned ? step : 0}, row[2] = {rows_turned ? -step : 0, rows_turned ? 0 : step};
        for (int a = 0; a < 2; a++) {
            p.pixel_step_fx[a] = (i32)(px[a] * 65536);
            p.next_row_step_fx[a] = (i32)((row[a] - 8 * px[a]) * 65536);
        }
        p.dst_row_advance = 32;
        p.mask_row_advance = 2;
        double s[2] = {120 + rng.below(16 << 8) / 256.0, 120 + rng.below(16 << 8) / 256.0};
        std::vector<u8> got(8 * 64 + 16, 0xA5), want(8 * 64 + 16, 0xA5), mgot(16, 0x5A), mwant(16, 0x5A);
        DispBlockFn fn = entry == 32 ? disp_area_block_16 : entry == 64 ? disp_area_block_32 : disp_area_block_64;
        DispBlockFn ref = entry == 32 ? scalar_area_block<32, false> : entry == 64 ? scalar_area_block<64, false> : scalar_area_block<128, false>;
        fn(&p, src, s, got.data(), mgot.data());
        ref(&p, src, s, want.data(), mwant.data());
        ASSERT_EQ(got, want) << "iteration " << iter << " kind " << kind << " step " << step;
    }
}

TEST(DisplayResample, VectorMagnifyBlocksMatchTheScalarForm)
{
    PixRng rng(12);
    std::vector<u32> image(300 * 256);
    for (auto& v : image) v = (u32)rng.next();
    const u32* src = image.data() + 20 * 256;
    for (int iter = 0; iter < 800; iter++) {
        const bool sel = iter & 1;
        ViewResampleParams p{};
        // A quarter of random_step(rng, 1) keeps the steps within a quarter of a source pixel, a
        // magnification of four or more along each axis.
        double px[2] = {random_step(rng, 1) / 4, random_step(rng, 1) / 4}, row[2] = {random_step(rng, 1) / 4, random_step(rng, 1) / 4};
        double transition = iter % 4 == 0 ? 1.0 : (1 + rng.below(16)) / 16.0;
        for (int a = 0; a < 2; a++) {
            p.pixel_step[a] = px[a];
            p.next_row_step[a] = row[a] - 8 * px[a];
            double lo = std::max(0.5 - transition / 2, 0.0), hi = std::min(0.5 + transition / 2, 1.0);
            // The band's width always maps to 16 weights: a transition of 1/16 gives a scale of
            // 256, a transition of 1 a scale of 16.
            p.frac_lower[a] = lo, p.frac_upper[a] = hi, p.frac_scale[a] = 16 / (hi - lo);
        }
        p.dst_row_advance = 64 - 32;
        p.mask_row_advance = 2;
        // whole, half and sixteenth positions hit the rounding edges of the weights
        double s[2];
        for (double& v : s) {
            u32 kind = rng.below(3);
            // The three kinds are whole pixels, halves and multiples of 1/1024, added to 100 so
            // that the small steps cannot lead out of the image.
            v = 100 + (kind == 0 ? rng.below(64) : kind == 1 ? rng.below(128) / 2.0 : rng.below(1 << 16) / 1024.0);
        }
        std::vector<u8> got(8 * 64, 0xA5), want(8 * 64, 0xA5), mgot(16, 0x5A), mwant(16, 0x5A);
        (sel ? disp_magnify_block_sel : disp_magnify_block)(&p, src, s, got.data(), mgot.data());
        (sel ? scalar_magnify_block<true> : scalar_magnify_block<false>)(&p, src, s, want.data(), mwant.data());
        ASSERT_EQ(got, want) << "iteration " << iter << " at " << s[0] << "," << s[1] << " steps " << px[0] << "," << px[1];
        ASSERT_EQ(mgot, mwant) << "iteration " << iter;
    }
}

// A magnified block whose last source row and column are reached only at
// weight 0 reads nothing past them: the source here ends at its last used
// pixel, on an inaccessible page.
TEST(DisplayResample, MagnifyReadsNoNeighbourOfWeightZero)
{
    // 8 x 8 window pixels at 1/16 pixel steps from (0, 0): positions
    // 0 .. 0.4375 of source pixel (0, 0), all before the transition band,
    // so only pixel (0, 0) carries weight; the source is that one pixel.
    GuardedBytes one(4);
    // Without the allocation the store below would go through a null pointer, so the test stops
    // here.
    ASSERT_NE(one.p, nullptr);
    *(u32*)one.p = 0x80123456u;
    ViewResampleParams p{};
    for (int a = 0; a < 2; a++) {
        p.pixel_step[a] = a == 0 ? 1.0 / 16 : 0;
        // x goes back by the 8/16 that a row has advanced and y moves down 1/32. Over eight rows y
        // reaches 7/32, below the band's start at 0.46875, so the vertical weight stays 0 as well.
        p.next_row_step[a] = (a == 1 ? 1.0 / 32 : 0) - 8 * p.pixel_step[a];
        p.frac_lower[a] = 0.46875, p.frac_upper[a] = 0.53125, p.frac_scale[a] = 256;
    }
    p.dst_row_advance = 0;
    p.mask_row_advance = 1;
    const double s[2] = {0.5, 0.5}; // the kernel subtracts the half pixel
    std::vector<u32> out(64, 0);
    u8 bits[8] = {};
    disp_magnify_block(&p, (const u32*)one.p, s, (u8*)out.data(), bits);
    // The plain kernel clears the fourth byte. The selection kernel below keeps the 0x80 of the
    // one source pixel, and as its top bit is set the eight mask bytes are 0xFF.
    for (u32 v : out) ASSERT_EQ(v, 0x00123456u);
    disp_magnify_block_sel(&p, (const u32*)one.p, s, (u8*)out.data(), bits);
    for (u32 v : out) ASSERT_EQ(v, 0x80123456u);
    for (u8 b : bits) ASSERT_EQ(b, 0xFF);
}

} // namespace
