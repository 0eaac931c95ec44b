// Region reads against a per-pixel reference that clamps to the bounds or
// reads zeros outside them, over a grid with block, solid, empty and
// passing-state tiles in both planes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "pixel/pixel_format.h"
#include "pixel/region.h"
#include "pixel/tests/support/pixtest.h"

namespace {

// Compares the region readers of the three pixel formats with a slow reference that looks up one
// pixel at a time. GridFixture builds a random tile grid and exposes it both as the planes the
// readers take and through pixel(), which the reference uses. ReadsMatchReference draws bounds,
// rectangle and destination layout, builds the expected buffer, runs one reader and compares the
// whole buffer byte for byte. The remaining tests pin hand-worked values on a small grid and check
// which functions fill the table. Slots hold raw addresses into blocks owned by the fixture, so
// the fixture must outlive the reads.
int nch_of(int fid) { return fid == 0 ? 4 : fid == 1 ? 2 : 1; }

// A grid of tile columns [-2, 4) and rows [-2, 3): pixels [-64, 128) x [-64, 96).
struct GridFixture {
    // The bounds are half open and count tiles of 32 x 32 pixels. The negative origin makes the
    // readers handle negative tile and pixel coordinates.
    static constexpr int TX0 = -2, TX1 = 4, TY0 = -2, TY1 = 3, NX = TX1 - TX0, NY = TY1 - TY0;
    int fid, n;
    std::vector<u8> flags;
    // One entry per tile, whose meaning depends on the tile's flags: the address of a pixel block,
    // or a single pixel value that stands for the whole tile.
    std::vector<u64> slots, kept;
    std::vector<u8*> flag_rows;
    std::vector<u64*> slot_rows, kept_rows;
    // Owns the pixel memory that slots, kept and ptrs point into. The elements are unique_ptrs, so
    // growing the vector does not move a block that already has its address stored.
    std::vector<std::unique_ptr<PixBuf>> blocks;
    std::vector<const void*> ptrs;
    std::vector<const void* const*> ptr_rows;
    TileGrid grid{};
    const void* const* const* rows = nullptr;

    GridFixture(int format, PixRng& rng) : fid(format), n(nch_of(format))
    {
        // The arrays get their final size here, because the row pointers built further down point
        // into them and a later resize would leave those dangling.
        flags.resize(NX * NY);
        slots.resize(NX * NY);
        kept.resize(NX * NY);
        ptrs.resize(NX * NY);
        for (int t = 0; t < NX * NY; t++) {
            auto make_block = [&] {
                // 8192 bytes is 1024 pixels at the widest format's 8 bytes. The narrower formats
                // use only the front of the buffer.
                blocks.push_back(std::make_unique<PixBuf>(8192));
                pixtest_random_pixels(blocks.back()->p, 1024, rng, fid);
                // Some alpha-1 and zero pixels for the biased and bit forms.
                for (int i = 0; i < 1024; i += 13) {
                    // Odd i stores an all-zero pixel, even i a pixel with alpha 1 and its other
                    // channels zero. With four channels that is 1 << 48, as alpha sits in the top
                    // 16 bits.
                    u64 p = i % 2 ? 0 : (n == 1 ? 1 : (u64)1 << (16 * (n - 1)));
                    pixtest_store(blocks.back()->p, i, 2 * n, p);
                }
                return (u64)(uintptr_t)blocks.back()->p;
            };
            u32 kind = rng.below(4);
            u8 f = 0;
            if (kind == 0) f = TILE_BLOCK, slots[t] = make_block();
            else if (kind == 1) f = TILE_SOLID, slots[t] = pixtest_random_pixel(rng, fid);
            else if (kind == 2) f = 3, slots[t] = pixtest_random_pixel(rng, fid); // passing state: not a block
            else slots[t] = 0;
            // Drawn independently of kind and added to the same flag byte, so a tile can be a
            // block in one plane and a single value or empty in the other.
            u32 hk = rng.below(3);
            if (hk == 0) f |= TILE_KEPT_BLOCK, kept[t] = make_block();
            else if (hk == 1) f |= TILE_KEPT_VALUE, kept[t] = pixtest_random_pixel(rng, fid);
            else kept[t] = 0;
            flags[t] = f;
            // Null for a solid tile too, so the pointer-based readers see zeros where the grid
            // readers see the tile's value.
            ptrs[t] = (f & 3) == TILE_BLOCK ? (const void*)(uintptr_t)slots[t] : nullptr;
        }
        for (int r = 0; r < NY; r++) {
            // Subtracting TX0 moves the pointer two entries in, so a row is indexed directly by
            // tile column: column -2 lands on the row's first entry and column 3 on its last.
            flag_rows.push_back(flags.data() + r * NX - TX0);
            slot_rows.push_back(slots.data() + r * NX - TX0);
            kept_rows.push_back(kept.data() + r * NX - TX0);
            ptr_rows.push_back(ptrs.data() + r * NX - TX0);
        }
        // Taken only after the loop, since push_back may move the row vectors. The same shift is
        // applied to rows, so flag_plane[-2][-2] is flags[0].
        grid.flag_plane = flag_rows.data() - TY0;
        grid.slot_plane = slot_rows.data() - TY0;
        grid.kept_plane = kept_rows.data() - TY0;
        rows = ptr_rows.data() - TY0;
    }

    // Pixel (x, y) of a plane, or of the tile-pointer rows.
    u64 pixel(i32 x, i32 y, int source) const
    {
        // The shift rounds down for negative coordinates, and & 31 then gives the position inside
        // the tile. Pixel (-1, 0) is tile column -1, row 0, so t = 2 * 6 + 1 = 13 and i = 31.
        const int t = ((y >> 5) - TY0) * NX + ((x >> 5) - TX0);
        const int i = (y & 31) * 32 + (x & 31);
        bool block;
        u64 w;
        // Just the exact TILE_BLOCK state is followed as an address. A tile in state 3 falls
        // through to its stored value, as a solid tile does, and an empty tile yields the 0 the
        // constructor stored.
        if (source == 0) block = (flags[t] & 3) == TILE_BLOCK, w = slots[t];
        else if (source == 1) block = (flags[t] & TILE_KEPT_BLOCK) != 0, w = kept[t];
        else block = ptrs[t] != nullptr, w = block ? slots[t] : 0;
        if (block) return pixtest_load((const void*)(uintptr_t)w, i, 2 * n);
        // A tile value is cut to the width of one pixel, to match what a load from a block
        // returns.
        return n == 4 ? w : n == 2 ? (u32)w : (u16)w;
    }
};

// The test loops from F_PIXELS to F_TILES by number, so a new form has to go between them to be
// covered.
enum Form { F_PIXELS, F_ALPHA, F_BIASED, F_BITS, F_TILES };

// Returns bounds that lie inside the fixture's pixel area, because the reference has no tile to
// look up beyond it. The alignment must be a power of two for the masking to work.
Rect random_bounds(PixRng& rng, int align)
{
    if (rng.below(12) == 0) return Rect{10, 10, 10, 40}; // empty
    i32 l = -64 + (i32)rng.below(190), r = l + 1 + (i32)rng.below((u32)(128 - l));
    i32 t = -64 + (i32)rng.below(150), b = t + 1 + (i32)rng.below((u32)(96 - t));
    // Rounds outwards: with align 8, [3, 9) becomes [0, 16). With align 1 both ends stay as they
    // are.
    l &= -align, r = (r + align - 1) & -align;
    if (r > 128) r = 128;
    if (l >= r) l = r - align;
    return Rect{l, t, r, b};
}

} // namespace

// Every read form of every format on random rectangles and bounds (empty
// ones included), against zeros outside or the clamped position, with the
// destination's surroundings untouched.
TEST(Region, ReadsMatchReference)
{
    // One generator feeds the grids and all the cases, so adding or removing a draw changes every
    // case after it.
    PixRng rng(0x2E610);
    for (int fid = 0; fid < 3; fid++) {
        const PixelFormat* pf = fid == 0 ? &pf_color16x4 : fid == 1 ? &pf_dual16x2 : &pf_mono16;
        GridFixture g(fid, rng);
        const int n = g.n;
        for (int form = F_PIXELS; form <= F_TILES; form++) {
            for (int ext = 0; ext < 2; ext++) {
                // The bit form has no extending variant to call.
                if (form == F_BITS && ext) continue;
                for (int iter = 0; iter < 150; iter++) {
                    const int align = form == F_BITS ? 8 : 1;
                    Rect b = random_bounds(rng, align);
                    // The ranges reach past the fixture's pixel area on all sides, so rectangles
                    // fall inside, across and wholly outside the bounds.
                    i32 x0 = -100 + (i32)rng.below(260), x1 = x0 + (i32)rng.below(90);
                    i32 y0 = -100 + (i32)rng.below(220), y1 = y0 + (i32)rng.below(70);
                    if (iter % 17 == 0) x1 = x0; // empty rectangle
                    // A destination byte holds eight pixels, so the bit form gets rectangles that
                    // start and end on multiples of 8. Rounding both ends down keeps x0 <= x1.
                    if (form == F_BITS) x0 &= -8, x1 &= -8;
                    const u32 plane = (form == F_BIASED || form == F_TILES) ? 0 : rng.below(2);
                    const u32 clear = rng.below(2);
                    // Bytes per destination element: a whole pixel, one 16-bit alpha value, or for
                    // the bit form one byte of eight pixels.
                    const i32 esize = form == F_PIXELS || form == F_TILES ? 2 * n : form == F_BITS ? 1 : 2;
                    const i32 w = std::max(x1 - x0, 0), h = std::max(y1 - y0, 0);
                    const i32 dx = form == F_BITS ? 8 * (i32)rng.below(3) : (i32)rng.below(5), dy = (i32)rng.below(4);
                    // The stride counts elements, so the bit form divides by 8. The random extra
                    // leaves padding columns in which a stray write shows up.
                    const i32 stride = (form == F_BITS ? (dx + w) / 8 : dx + w) + (i32)rng.below(4);
                    const i32 drows = dy + h + 2;
                    // The fill marks bytes that must not change, around the target and in the two
                    // rows below it. The extra 16 bytes guard the end and keep the buffer
                    // non-empty when the stride comes out as 0.
                    std::vector<u8> dst((size_t)stride * drows * esize + 16, 0xA5), want;
                    want = dst;
                    // Expected value of one destination element.
                    Rect eb = b;
                    // This form works on bounds widened to multiples of four: [5, 10) becomes [4,
                    // 12), so pixels 4, 10 and 11 are expected with their real values and not as
                    // zeros. Even the empty [10, 10) turns into [8, 12) and counts as readable,
                    // which is why the emptiness test uses eb.
                    if (form == F_BIASED && !ext) eb.left &= ~3, eb.right = (eb.right + 3) & ~3;
                    const bool bounds_empty = eb.left >= eb.right || eb.top >= eb.bottom;
                    const bool any = w > 0 && h > 0 && !bounds_empty && x0 < eb.right && x1 > eb.left &&
                                     y0 < eb.bottom && y1 > eb.top;
                    const int source = form == F_TILES ? 2 : (int)plane;
                    auto value = [&](i32 x, i32 y) -> u64 {
                        if (ext) {
                            // std::clamp needs a low end no greater than the high end. That holds
                            // because the extending forms reach this lambda only with non-empty
                            // bounds.
                            x = std::clamp(x, eb.left, eb.right - 1);
                            y = std::clamp(y, eb.top, eb.bottom - 1);
                        } else if (x < eb.left || x >= eb.right || y < eb.top || y >= eb.bottom) {
                            return 0;
                        }
                        u64 p = g.pixel(x, y, source);
                        // Alpha is the highest 16-bit channel: a shift of 48 for four channels, 16
                        // for two and 0 for one, where the value is its own alpha.
                        u16 a = (u16)(p >> (16 * (n - 1)));
                        if (form == F_ALPHA) return a;
                        // The value is read as signed, so zero and negative alphas give 0 with no
                        // bias added, while alpha 1 gives 0x801.
                        if (form == F_BIASED) return (i16)a > 0 ? (u16)(a + 0x800) : 0;
                        if (form == F_BITS) {
                            const int t = ((y >> 5) - GridFixture::TY0) * GridFixture::NX + ((x >> 5) - GridFixture::TX0);
                            bool block = plane ? (g.flags[t] & TILE_KEPT_BLOCK) != 0 : (g.flags[t] & 3) == TILE_BLOCK;
                            // For a tile without a block the whole stored value decides, not its
                            // alpha. A solid colour with alpha 0 but another channel set therefore
                            // gives 1, whereas the same pixel inside a block gives 0.
                            if (!block) return (plane ? g.kept[t] : g.slots[t]) != 0;
                            return (i16)a > 0;
                        }
                        return p;
                    };
                    // An extending read fills its rectangle whenever there are bounds to repeat
                    // from. The plain read writes when something overlaps, with zeros outside the
                    // bounds, or when the clear flag asks for zeros.
                    const bool writes = ext ? (w > 0 && h > 0 && !bounds_empty) : (any || clear);
                    if (writes)
                        for (i32 j = 0; j < h; j++)
                            for (i32 i = 0; i < w; i++) {
                                u64 v = value(x0 + i, y0 + j);
                                if (form == F_BITS) {
                                    u8& byte = want[(size_t)(dy + j) * stride + (dx + i) / 8];
                                    // Drops the 0xA5 fill before the first bit is added. Bits go
                                    // lowest first, so the pixel at i = 5 sets 1 << 5; dx is a
                                    // multiple of 8, so i alone gives the position in the byte.
                                    if ((i & 7) == 0) byte = 0;
                                    byte |= (u8)(v << (i & 7));
                                } else {
                                    std::memcpy(&want[((size_t)(dy + j) * stride + dx + i) * esize], &v, esize);
                                }
                            }
                    int got = -1;
                    // The tile-pointer readers take one element offset in place of the dx, dy
                    // pair.
                    const i32 off = dy * stride + dx;
                    switch (form) {
                    case F_PIXELS:
                        if (ext) pf->grid_read_extend(&g.grid, plane, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy);
                        else got = pf->grid_read(&g.grid, plane, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy, clear);
                        break;
                    case F_ALPHA:
                        if (ext) pf->grid_read_alpha_extend(&g.grid, plane, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy);
                        else got = pf->grid_read_alpha(&g.grid, plane, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy, clear);
                        break;
                    case F_BIASED:
                        // The one-channel format reads its values unbiased through these slots.
                        if (fid == 2) continue;
                        // The plain call passes 0 for the clear flag whatever was drawn, so the
                        // expectation built with the drawn flag is corrected after the switch.
                        if (ext) pf->grid_read_alpha_biased_extend(&g.grid, 0, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy);
                        else got = pf->grid_read_alpha_biased(&g.grid, 0, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy, 0);
                        break;
                    case F_BITS:
                        got = pf->grid_read_bits(&g.grid, plane, &b, x0, y0, x1, y1, dst.data(), stride, dx, dy, clear);
                        break;
                    case F_TILES:
                        if (ext) pf->tiles_read_extend(g.rows, &b, x0, y0, x1, y1, dst.data(), stride, off);
                        else got = pf->tiles_read(g.rows, &b, x0, y0, x1, y1, dst.data(), stride, off, clear);
                        break;
                    }
                    // With clear drawn as 1 and no overlap, the expected buffer was zeroed above
                    // although the call got 0. With an overlap the flag makes no difference, so
                    // that case needs no repair.
                    if (form == F_BIASED && !ext && !any) {
                        // No clear flag: the destination stays as it was.
                        std::fill(want.begin(), want.end(), 0xA5);
                    }
                    if (!ext) {
                        ASSERT_EQ(got, any ? 1 : 0) << "result, format " << fid << " form " << form;
                    }
                    // Compares the complete buffer, so writes into the padding, the rows around
                    // the target or the tail fail as well as wrong pixels.
                    for (size_t k = 0; k < dst.size(); k++)
                        ASSERT_EQ(dst[k], want[k])
                            << "format " << fid << " form " << form << " extend " << ext << " plane " << plane
                            << " byte " << k << " (row " << k / esize / stride << " column " << k / esize % stride
                            << ") rect " << x0 << "," << y0 << "-" << x1 << "," << y1 << " bounds " << b.left << ","
                            << b.top << "-" << b.right << "," << b.bottom << " clear " << clear;
                }
            }
        }
    }
}

TEST(Region, EdgeCases)
{
    // A 2 x 2 tile grid: (0,0) solid colour with alpha 0x3000, (1,0) empty,
    // (0,1) block with a pixel of alpha 1, (1,1) block whose kept copy is solid.
    PixBuf b0(8192), b1(8192);
    std::memset(b0.p, 0, 8192);
    for (int i = 0; i < 1024; i++) b1.as<u64>()[i] = 0x4000100020003000ull;
    b0.as<u64>()[5] = 0x0001000000000000ull;
    // Indexed as [row][column]. The grid starts at tile (0, 0), so the row pointers need no shift
    // here.
    u8 f[2][2] = {{TILE_SOLID, 0}, {TILE_BLOCK, TILE_BLOCK | TILE_KEPT_VALUE}};
    u64 s[2][2] = {{0x3000100010001000ull, 0}, {(u64)(uintptr_t)b0.p, (u64)(uintptr_t)b1.p}};
    u64 k[2][2] = {{0, 0}, {0, 0x2000200020002000ull}};
    u8* fr[2] = {f[0], f[1]};
    u64* sr[2] = {s[0], s[1]};
    u64* kr[2] = {k[0], k[1]};
    TileGrid g{};
    g.flag_plane = fr;
    g.slot_plane = sr;
    g.kept_plane = kr;
    const Rect b = {0, 0, 64, 64};
    u16 a[4];
    EXPECT_EQ(pf_color16x4_grid_read_alpha(&g, 0, &b, 3, 3, 4, 4, a, 1, 0, 0, 0), 1);
    EXPECT_EQ(a[0], 0x3000);
    pf_color16x4_grid_read_alpha_extend(&g, 0, &b, 3, 3, 4, 4, a, 1, 0, 0);
    EXPECT_EQ(a[0], 0x3000);
    pf_color16x4_grid_read_alpha_biased(&g, 0, &b, 3, 3, 4, 4, a, 1, 0, 0, 0);
    EXPECT_EQ(a[0], 0x3800);
    pf_color16x4_grid_read_alpha_biased(&g, 0, &b, 40, 3, 41, 4, a, 1, 0, 0, 0);
    EXPECT_EQ(a[0], 0) << "empty tile";
    // Pixel (5, 32) is in tile row 1 at block index 5, the one non-zero pixel of b0 at this point.
    pf_color16x4_grid_read_alpha_biased(&g, 0, &b, 5, 32, 6, 33, a, 1, 0, 0, 0);
    EXPECT_EQ(a[0], 0x801) << "alpha 1, biased";
    u8 bits = 0;
    pf_color16x4_grid_read_bits(&g, 0, &b, 0, 32, 8, 33, &bits, 1, 0, 0, 0);
    EXPECT_EQ(bits, 1u << 5);
    u64 px = 0;
    // Pixel (40, 40) lies in tile (1, 1), which differs between the planes: plane 1 gives the kept
    // value, plane 0 below reads the block b1.
    pf_color16x4_grid_read(&g, 1, &b, 40, 40, 41, 41, &px, 1, 0, 0, 0);
    EXPECT_EQ(px, 0x2000200020002000ull) << "history plane: the kept solid value";
    pf_color16x4_grid_read(&g, 0, &b, 40, 40, 41, 41, &px, 1, 0, 0, 0);
    EXPECT_EQ(px, 0x4000100020003000ull);

    // Wholly outside: zeros and 0 with the clear flag, untouched without.
    u64 out[6];
    std::fill(out, out + 6, 0x77);
    // The bounds end at x = 64 and the rectangle starts at 70, so nothing overlaps. The 3 x 2
    // pixels cover the six entries of out exactly.
    EXPECT_EQ(pf_color16x4_grid_read(&g, 0, &b, 70, 0, 73, 2, out, 3, 0, 0, 1), 0);
    for (u64 v : out) EXPECT_EQ(v, 0u);
    std::fill(out, out + 6, 0x77);
    EXPECT_EQ(pf_color16x4_grid_read(&g, 0, &b, 70, 0, 73, 2, out, 3, 0, 0, 0), 0);
    for (u64 v : out) EXPECT_EQ(v, 0x77u);

    // One column inside on the right: zeros beside it, or that column repeated.
    u64 row[4];
    pf_color16x4_grid_read(&g, 0, &b, 63, 40, 67, 41, row, 4, 0, 0, 1);
    EXPECT_EQ(row[0], 0x4000100020003000ull);
    EXPECT_EQ(row[1] | row[2] | row[3], 0u);
    pf_color16x4_grid_read_extend(&g, 0, &b, 63, 40, 67, 41, row, 4, 0, 0);
    for (u64 v : row) EXPECT_EQ(v, 0x4000100020003000ull);

    // 3 x 3 centred on the top-left corner pixel: that pixel above, left and diagonally.
    b0.as<u64>()[0] = 0x1111;
    b0.as<u64>()[1] = 0x2222;
    b0.as<u64>()[32] = 0x3333;
    b0.as<u64>()[33] = 0x4444;
    // The bounds start at y = 32, so row 31 has to repeat row 32, although the grid has a solid
    // tile above that could be read by mistake.
    const Rect b2 = {0, 32, 32, 64};
    u64 nine[9];
    pf_color16x4_grid_read_extend(&g, 0, &b2, -1, 31, 2, 34, nine, 3, 0, 0);
    // Columns -1 and 0 both read column 0, and rows 31 and 32 both read row 32, so 0x1111 appears
    // four times. Row 33 gives 0x3333 twice and then 0x4444.
    const u64 want[9] = {0x1111, 0x1111, 0x2222, 0x1111, 0x1111, 0x2222, 0x3333, 0x3333, 0x4444};
    for (int i = 0; i < 9; i++) EXPECT_EQ(nine[i], want[i]) << i;

    // A null tile pointer reads as zeros in every format.
    const void* r0[2] = {nullptr, b1.p};
    const void* const* rows[1] = {r0};
    u64 z[2] = {5, 5};
    // The result is 1 because the rectangle overlaps the bounds, even though its first pixel falls
    // in a null tile. The starting value 5 shows that the zero was really written.
    EXPECT_EQ(pf_color16x4_tiles_read(rows, &b, 31, 0, 33, 1, z, 2, 0, 0), 1);
    EXPECT_EQ(z[0], 0u);
    EXPECT_EQ(z[1], 0x4000100020003000ull);
    u32 z2[2] = {5, 5};
    pf_dual16x2_tiles_read(rows, &b, 30, 0, 32, 1, z2, 2, 0, 0);
    EXPECT_EQ(z2[0] | z2[1], 0u);
    u16 z1[2] = {5, 5};
    pf_mono16_tiles_read(rows, &b, 30, 0, 32, 1, z1, 2, 0, 0);
    EXPECT_EQ(z1[0] | z1[1], 0u);
}

TEST(Region, TableMembers)
{
    // Spot checks that the table entries are the named functions. SlotTable can tell that slots
    // differ from one another, but not that two of them were swapped.
    EXPECT_EQ(pf_color16x4.grid_read, pf_color16x4_grid_read);
    EXPECT_EQ(pf_color16x4.grid_read_alpha_biased_extend, pf_color16x4_grid_read_alpha_biased_extend);
    EXPECT_EQ(pf_dual16x2.grid_read_alpha, pf_dual16x2_grid_read_alpha);
    EXPECT_EQ(pf_dual16x2.tiles_read_extend, pf_dual16x2_tiles_read_extend);
    // The one-channel value is its own alpha, read without bias.
    EXPECT_EQ(pf_mono16.grid_read_alpha, pf_mono16_grid_read);
    EXPECT_EQ(pf_mono16.grid_read_alpha_biased, pf_mono16_grid_read);
    EXPECT_EQ(pf_mono16.grid_read_alpha_extend, pf_mono16_grid_read_extend);
    EXPECT_EQ(pf_mono16.grid_read_alpha_biased_extend, pf_mono16_grid_read_extend);
    EXPECT_EQ(pf_mono16.grid_read_bits, pf_mono16_grid_read_bits);
}
