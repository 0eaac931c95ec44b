// Composing display tiles: the three plane modes against their formulas over
// every 8-bit (s, a, d) with s <= a, the fourth byte kept, the saved base
// brought back, and the outline's dash greys at the pattern's index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "pixel/disp.h"
#include "view/overlay.h"
#include "view/viewrender.h"

namespace {

// Drives display_tile_compose on a single 16 x 16 tile whose picture, saved base and plane all
// live in the fixture's vectors. Each test fills px and the tile's fields, composes in place, then
// checks px against values worked out separately. The tile only borrows pointers into base and
// plane, so those vectors must keep their storage. Later calls in a test depend on what earlier
// ones left in base and base_saved.
struct TileFix : ::testing::Test {
    std::unique_ptr<ViewRender> r{new ViewRender()};
    std::unique_ptr<DisplayTile> tile{new DisplayTile()};
    std::vector<u32> base = std::vector<u32>(256), plane = std::vector<u32>(256);
    std::vector<u32> px = std::vector<u32>(256);
    void SetUp() override
    {
        tile->base = base.data();
        tile->plane[3] = (u8*)plane.data();
        tile->planes = 1u << 3;
        // One bit per pixel: 32 bytes hold 256 bits, so the whole plane counts as covered.
        std::memset(tile->plane_mask[3], 0xFF, 32);
    }
};

double clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// The formulas, per channel in 0..1; m is the largest change over the three
// channels (mode 0).
void reference(int mode, const double s[3], double a, const double d[3], double out[3])
{
    // Mode 0 needs m over all three channels before any output is written, hence two passes. White
    // at a = 1 over white gives o = 1, m = 0 and a result of 0; over black, m = 1 and it stays
    // white.
    double o[3], m = 0;
    for (int c = 0; c < 3; c++) {
        o[c] = s[c] + d[c] * (1 - a);
        m = std::max(m, std::fabs(d[c] - o[c]));
    }
    for (int c = 0; c < 3; c++) {
        // Mode 2 ignores s and blends towards d with its top bit flipped: d = 200 gives 72 at a =
        // 1.
        if (mode == 1) out[c] = o[c];
        else if (mode == 0) out[c] = std::max(o[c] - std::max(a - m, 0.0), 0.0);
        else out[c] = (double)(((int)std::lround(d[c] * 255)) ^ 0x80) / 255 * a + d[c] * (1 - a);
        out[c] = clamp01(out[c]);
    }
}

} // namespace

TEST_F(TileFix, PlaneModesFollowTheirFormulasOverEveryInput)
{
    for (int mode : {1, 0, 2}) {
        r->plane_mode[3] = (u8)mode;
        i32 worst = 0, bad = 0;
        // Premultiplied colour cannot exceed its alpha, so s stops at a: 32896 pairs, each tried
        // against 256 values of d.
        for (u32 a = 0; a < 256; a++)
            for (u32 s = 0; s <= a; s++) {
                // Blue takes (s, d), green (s, 255 - d), red (s / 2, d / 2).
                const u32 sp = a << 24 | (s / 2) << 16 | s << 8 | s;
                std::fill(plane.begin(), plane.end(), sp);
                // 37 is odd, so the fourth bytes differ for all 256 pixels and a swapped or
                // overwritten one shows up.
                for (u32 d = 0; d < 256; d++) px[d] = ((d * 37) & 0xFF) << 24 | (d / 2) << 16 | (255 - d) << 8 | d;
                // The previous round left its own picture in base, which does not belong to the
                // pixels just written.
                tile->base_saved = 0;
                display_tile_compose(r.get(), tile.get(), 0, 0, (u8*)px.data(), 64, DTILE_PLANES | DTILE_SAMPLE);
                for (u32 d = 0; d < 256; d++) {
                    const double sv[3] = {s / 255.0, s / 255.0, (s / 2) / 255.0};
                    const double dv[3] = {d / 255.0, (255 - d) / 255.0, (d / 2) / 255.0};
                    double want[3];
                    reference(mode, sv, a / 255.0, dv, want);
                    const u32 got = px[d];
                    ASSERT_EQ(got >> 24, (d * 37) & 0xFF) << "fourth byte, mode " << mode;
                    for (int c = 0; c < 3; c++) {
                        const i32 g = (i32)((got >> (8 * c)) & 0xFF);
                        const i32 diff = std::abs(g - (i32)std::lround(want[c] * 255));
                        worst = std::max(worst, diff);
                        // The count rises only on a miss, so each mode reports at most five pixels
                        // while worst still covers them all.
                        if (diff > 1 && bad++ < 5)
                            ADD_FAILURE() << "mode " << mode << " s " << s << " a " << a << " d " << d << " channel "
                                          << c << ": " << g << " vs " << want[c] * 255;
                    }
                }
            }
        EXPECT_LE(worst, 1) << "mode " << mode;
    }
}

TEST_F(TileFix, SavedBaseComesBackAndPlainTilesStayAlone)
{
    for (u32 k = 0; k < 256; k++) px[k] = 0x01000000u | k * 0x010101u;
    // Copied first because composing overwrites px.
    const std::vector<u32> original = px;
    std::fill(plane.begin(), plane.end(), 0xFF0000FFu); // opaque blue
    r->plane_mode[3] = 1;
    display_tile_compose(r.get(), tile.get(), 0, 0, (u8*)px.data(), 64, DTILE_PLANES | DTILE_SAMPLE);
    EXPECT_EQ(tile->base_saved, 1);
    EXPECT_EQ(base, original);
    EXPECT_EQ(px[17], 0x010000FFu);
    // Recomposing without planes or outline restores the base and stops.
    display_tile_compose(r.get(), tile.get(), 0, 0, (u8*)px.data(), 64, DTILE_RECOMPOSE);
    EXPECT_EQ(px, original);
    // A freshly sampled tile keeps its new pixels.
    px.assign(256, 0x00123456u);
    display_tile_compose(r.get(), tile.get(), 0, 0, (u8*)px.data(), 64, DTILE_SAMPLE);
    // Putting the old base back would give 0x01646464 here.
    EXPECT_EQ(px[100], 0x00123456u);
}

TEST_F(TileFix, OutlineTakesTheDashGreysAtThePatternIndex)
{
    static const u32 greys[16] = {160, 208, 255, 255, 255, 255, 208, 160, 96, 48, 0, 0, 0, 0, 48, 96};
    const u32* table = overlay_dash_table();
    for (int k = 0; k < 16; k++) EXPECT_EQ(table[k], greys[k] * 0x010101u) << k;
    ViewResampleParams params = {};
    r->sampler = &params;
    // 100 %, no rotation: one canvas pixel per render pixel, 16.16.
    r->unit_fx[0] = 65536, r->unit_fx[3] = 65536;
    r->unit_fx16[0] = 16 * 65536, r->unit_fx16[3] = 16 * 65536;
    r->dpi_scale = 256, r->dpi_inverse = 256;
    r->pattern_phase[0] = r->pattern_phase[1] = 0;
    // Replaces the plane bit from SetUp, leaving the outline alone to be drawn.
    tile->planes = 0x8000;
    std::memset(tile->outline_mask, 0, 32);
    u16 rows[16];
    for (int y = 0; y < 16; y++) rows[y] = (u16)(y == 0 || y == 15 ? 0xFFFF : 0x8001); // a square ring
    std::memcpy(tile->outline_mask, rows, 32);
    // Phase 0 reaches only even table entries; the odd phases reach the others.
    for (i32 phase : {0, 1, 5}) {
        r->outline_phase = phase;
        // Pixel 5 lies on the ring but has a different fourth byte, and must keep its colour.
        for (u32 k = 0; k < 256; k++) px[k] = (k == 5 ? 0x01000000u : 0x02000000u) | 0x00336699u;
        tile->base_saved = 0;
        display_tile_compose(r.get(), tile.get(), 2, 3, (u8*)px.data(), 64, DTILE_OUTLINE | DTILE_SAMPLE);
        for (i32 y = 0; y < 16; y++)
            for (i32 x = 0; x < 16; x++) {
                const u32 p = px[y * 16 + x];
                const bool on = (rows[y] >> x) & 1;
                if (!on || (y == 0 && x == 5)) {
                    EXPECT_EQ(p & 0x00FFFFFFu, 0x00336699u) << x << "," << y;
                    continue;
                }
                // Half-pixels of x + y from the canvas origin, less the phase.
                const i32 cx = 2 * 16 + x, cy = 3 * 16 + y;
                // The tile's first pixel has cx = 32 and cy = 48, so phase 1 gives 159 & 15 = 15,
                // grey 96.
                const u32 index = (u32)(2 * cx + 2 * cy - phase) & 15;
                EXPECT_EQ(p, greys[index] * 0x010101u) << x << "," << y << " phase " << phase;
            }
    }
    // params is a local and the fixture outlives it, so the pointer is dropped here.
    r->sampler = nullptr;
}
