// The residual code of history tile deltas: its fixed vectors, round trips of
// random residuals and of real tile deltas, and codes that do not unpack.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <vector>

#include "document/tilegrid.h"
#include "history/snapshot.h"
#include "history/tilecode.h"
#include "pixel/pixel_format.h"
#include "pixel/tests/support/pixtest.h"

namespace {

const PixelFormat* const formats[] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// Planar-to-interleaved helper: values[c][i] of a tile with n channels.
std::vector<u16> interleave(const std::vector<std::vector<i32>>& planes)
{
    u32 n = (u32)planes.size();
    std::vector<u16> out(1024 * n, 0);
    for (u32 c = 0; c < n; c++)
        for (u32 i = 0; i < planes[c].size(); i++) out[i * n + c] = (u16)planes[c][i];
    return out;
}

u32 pack(const std::vector<u16>& res, u32 channels, std::vector<u8>& code)
{
    code.assign(tile_code_max_bytes(channels) + 4, 0xcc);
    return tile_code_pack(res.data(), channels, code.data());
}

u32 bits_at(const std::vector<u8>& code, u32 first, u32 count)
{
    u64 v = 0;
    for (u32 i = 0; i < count; i++) v |= (u64)((code[(first + i) / 8] >> ((first + i) % 8)) & 1) << i;
    return (u32)v;
}

TEST(TileCode, FixedVectors)
{
    std::vector<u8> code;
    std::vector<u16> back(4096);

    // All zero, four channels: per channel seven runs of 130 and one of 114,
    // each 10 bits: 4 x 80 bits.
    std::vector<u16> zeros(4096, 0);
    EXPECT_EQ(40u, pack(zeros, 4, code));
    EXPECT_EQ(5u | (126u << 3), bits_at(code, 0, 10));  // run of 130
    EXPECT_EQ(5u | (110u << 3), bits_at(code, 70, 10)); // run of 114 closes channel 0
    back.assign(4096, 1);
    EXPECT_TRUE(tile_code_unpack(code.data(), 40, 4, back.data()));
    EXPECT_EQ(zeros, back);

    // -32768: m = 32769, k = 15: seven zeros, 1, 1, fifteen low bits of m
    // (1), sign 1: 25 bits. The channel's 1023 zeros then take 8 runs.
    std::vector<std::vector<i32>> planes(4, std::vector<i32>(1024, 0));
    planes[0][0] = -32768;
    std::vector<u16> res = interleave(planes);
    EXPECT_EQ((25u + 80u + 3 * 80u + 7) / 8, pack(res, 4, code));
    EXPECT_EQ(0x80u | 0x100u | 0x200u | 0x1000000u, bits_at(code, 0, 25));
    EXPECT_TRUE(tile_code_unpack(code.data(), 44, 4, back.data()));
    EXPECT_EQ(res, back);
    EXPECT_EQ(0x8000, back[0]);

    // One channel: 1 (4 bits: 1, 1, 0, 0), three zeros as three 3-bit codes,
    // 1, then 1019 zeros (seven runs of 130, one of 109).
    std::vector<std::vector<i32>> mono(1, std::vector<i32>(1024, 0));
    mono[0][0] = 1;
    mono[0][4] = 1;
    res = interleave(mono);
    EXPECT_EQ((4u + 9u + 4u + 80u + 7) / 8, pack(res, 1, code));
    EXPECT_EQ(0x3u | (0x49u << 4) | (0x3u << 13), bits_at(code, 0, 17));
    back.assign(1024, 9);
    EXPECT_TRUE(tile_code_unpack(code.data(), 13, 1, back.data()));
    EXPECT_EQ(res, std::vector<u16>(back.begin(), back.begin() + 1024));

    // A run never continues into the next channel: channel 0 ends with two
    // zeros (3-bit codes), channel 1 is all zeros (its own 8 runs).
    std::vector<std::vector<i32>> dual(2, std::vector<i32>(1024, 0));
    for (int i = 0; i < 1022; i++) dual[0][i] = 1;
    res = interleave(dual);
    EXPECT_EQ((1022u * 4 + 2 * 3 + 80 + 7) / 8, pack(res, 2, code));

    // Magnitude classes: k bits of m and the prefix grow every second k.
    struct V { i32 v; u32 bits; };
    for (V t : {V{1, 4}, V{-1, 4}, V{2, 4}, V{3, 6}, V{6, 6}, V{7, 7}, V{-14, 7}, V{15, 9}, V{32767, 25}}) {
        std::vector<std::vector<i32>> one(1, std::vector<i32>(1024, 0));
        one[0][1023] = t.v; // last value: 1023 zeros before it (7 runs of 130, one of 113)
        res = interleave(one);
        EXPECT_EQ((80u + t.bits + 7) / 8, pack(res, 1, code)) << t.v;
        EXPECT_TRUE(tile_code_unpack(code.data(), (80u + t.bits + 7) / 8, 1, back.data()));
        EXPECT_EQ((u16)t.v, back[1023]) << t.v;
    }
}

TEST(TileCode, RandomResidualsRoundTrip)
{
    PixRng rng(0x5eed);
    std::vector<u8> code;
    for (u32 ch : {1u, 2u, 4u}) {
        for (int round = 0; round < 200; round++) {
            std::vector<u16> res(1024 * ch);
            // Mixtures of zero runs, small values and extremes.
            u32 zero_bias = rng.below(4);
            for (u16& v : res) {
                u32 pick = rng.below(10);
                if (pick < zero_bias * 2 + 1) v = 0;
                else if (pick < 8) v = (u16)(i16)((i32)rng.below(33) - 16);
                else v = (u16)rng.next();
            }
            if (round % 7 == 0) res[rng.below(1024 * ch)] = 0x8000;
            u32 n = pack(res, ch, code);
            ASSERT_LE(n, tile_code_max_bytes(ch));
            std::vector<u16> back(1024 * ch, 0x1234);
            ASSERT_TRUE(tile_code_unpack(code.data(), n, ch, back.data())) << ch << " " << round;
            ASSERT_EQ(res, back) << ch << " " << round;
        }
    }
}

// A tile block with 16-byte alignment for the kernels.
struct Tile {
    PixBuf buf{8192};
    void* p() { return buf.p; }
};

// Delta of two sides, coded and decoded, applied to the before side gives the
// after side, whichever side is a block, and even when a block's first byte
// carries a reference count that its entry stands in for.
TEST(TileCode, RealTileDeltasRoundTrip)
{
    PixRng rng(42);
    for (const PixelFormat* pf : formats) {
        const u32 f = pf->format_id, bpp = pf->bytes_per_pixel;
        for (int round = 0; round < 60; round++) {
            Tile before, after, delta, rebuilt, scratch, base;
            pixtest_random_pixels(before.p(), 1024, rng, f);
            pixtest_random_pixels(after.p(), 1024, rng, f);
            if (round % 3 == 0) std::memcpy(after.p(), before.p(), 4096); // partly unchanged
            u64 bvalue = pixtest_random_pixel(rng, f), avalue = pixtest_random_pixel(rng, f);
            int shape = round % 3; // 0 both blocks, 1 before a value, 2 after a value
            SnapshotEntry eb{}, ea{};
            eb.kind = ea.kind = SNAP_TILE;
            if (shape == 1) {
                eb.state = bvalue ? TILE_SOLID : 0;
                eb.content.value = bvalue;
                for (int i = 0; i < 1024; i++) pixtest_store(base.p(), i, bpp, bvalue);
            } else {
                eb.state = TILE_BLOCK;
                eb.content.block = before.p();
                eb.first_byte = before.buf.bytes()[0];
                std::memcpy(base.p(), before.p(), pf->bytes_per_tile);
                before.buf.bytes()[0] = 3; // the reference count
            }
            if (shape == 2) {
                ea.state = avalue ? TILE_SOLID : 0;
                ea.content.value = avalue;
                for (int i = 0; i < 1024; i++) pixtest_store(after.p(), i, bpp, avalue);
            } else {
                ea.state = TILE_BLOCK;
                ea.content.block = after.p();
                ea.first_byte = after.buf.bytes()[0];
            }
            PixBuf want(8192);
            std::memcpy(want.p, after.p(), pf->bytes_per_tile);
            if (shape != 2) after.buf.bytes()[0] = 2;

            tile_delta_compute(pf, &eb, &ea, delta.p());
            std::vector<u8> code(tile_code_max_bytes(pf->channels) + 4);
            u32 n = tile_delta_encode(pf, delta.p(), scratch.buf.as<u16>(), code.data());
            ASSERT_TRUE(tile_delta_decode(pf, code.data(), n, scratch.buf.as<u16>(), rebuilt.p()));
            ASSERT_TRUE(pixtest_compare(rebuilt.p(), delta.p(), 1024, bpp));
            // Redo: after = before + delta; undo: before = after - delta.
            pf->delta_add_clamped(rebuilt.p(), base.p(), delta.p(), 0);
            ASSERT_TRUE(pixtest_compare(rebuilt.p(), want.p, 1024, bpp)) << "format " << f << " shape " << shape;
            pf->delta_sub_clamped(rebuilt.p(), want.p, delta.p(), 0);
            ASSERT_TRUE(pixtest_compare(rebuilt.p(), base.p(), 1024, bpp)) << "format " << f << " shape " << shape;
        }
    }
}

// A code that ends early, has a prefix with too many zeros or a run past the
// end of a channel does not unpack; the decoder never reads past the bytes it
// is given (the code ends at a page that cannot be read).
TEST(TileCode, DamagedCodesAreRefusedWithoutReadingPastThem)
{
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    const u32 page = si.dwPageSize;
    u8* mem = (u8*)VirtualAlloc(nullptr, page * 8, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(nullptr, mem);
    DWORD old;
    ASSERT_TRUE(VirtualProtect(mem + page * 7, page, PAGE_NOACCESS, &old));
    u8* end = mem + page * 7;

    PixRng rng(7);
    std::vector<u16> res(4096), back(4096);
    pixtest_random_pixels(res.data(), 1024, rng, 0);
    std::vector<u8> code;
    u32 n = pack(res, 4, code);
    // Every shorter code fails, placed flush against the guard page.
    for (u32 cut = 0; cut < n; cut += (cut < 64 ? 1 : 37)) {
        std::memcpy(end - cut, code.data(), cut);
        EXPECT_FALSE(tile_code_unpack(end - cut, cut, 4, back.data())) << cut;
    }
    std::memcpy(end - n, code.data(), n);
    ASSERT_TRUE(tile_code_unpack(end - n, n, 4, back.data()));
    EXPECT_EQ(res, back);

    // Eight zero bits before the first one: no value has such a prefix.
    u8 long_prefix[4] = {0x00, 0x01, 0xff, 0xff};
    back.assign(1024, 7);
    EXPECT_FALSE(tile_code_unpack(long_prefix, 4, 1, back.data()));
    EXPECT_EQ(std::vector<u16>(1024, 0), std::vector<u16>(back.begin(), back.begin() + 1024));
    // Seven runs of 130 and a last run: 114 ends the channel exactly, 115
    // would pass its end.
    for (u32 last : {114u, 115u}) {
        std::vector<u8> runs(12, 0);
        u32 bit = 0;
        auto put = [&](u32 v, u32 n) {
            for (u32 i = 0; i < n; i++, bit++) runs[bit / 8] |= (u8)(((v >> i) & 1) << (bit % 8));
        };
        for (int i = 0; i < 7; i++) put(5u | (126u << 3), 10);
        put(5u | ((last - 4) << 3), 10);
        EXPECT_EQ(last == 114, tile_code_unpack(runs.data(), 10, 1, back.data())) << last;
    }

    // Random bytes: the result is either a full tile or a refusal, never a
    // read beyond the given length.
    for (int i = 0; i < 300; i++) {
        u32 len = 1 + rng.below(200);
        for (u32 j = 0; j < len; j++) end[-(i32)len + (i32)j] = (u8)rng.next();
        tile_code_unpack(end - len, len, 1 + rng.below(4), back.data());
    }
    VirtualFree(mem, 0, MEM_RELEASE);
}

} // namespace
