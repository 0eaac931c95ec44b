// PackBits with strides: the packets of the small examples, decoding of the
// no-operation header and of broken packets, encode-decode identity over
// random strided rows, and a case file that an independent decoder
// (python3-psd-tools, run by the next CTest entry) must expand to the same bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include <windows.h>

#include "fileio/filejob.h"
#include "fileio/packbits.h"
#include "foundation/tests/guarded_bytes.h"
#include "foundation/tests/test_dirs.h"

namespace {

std::vector<u8> encode(const std::vector<u8>& raw)
{
    std::vector<u8> out(packbits_bound((u32)raw.size()) + 1, 0xEE);
    u32 n = 0;
    packbits_encode(raw.data(), out.data(), (u32)raw.size(), 1, 0, &n);
    EXPECT_LE(n, packbits_bound((u32)raw.size()));
    EXPECT_EQ(out[packbits_bound((u32)raw.size())], 0xEE) << "nothing past the bound";
    out.resize(n);
    return out;
}

std::vector<u8> bytes(std::initializer_list<int> v)
{
    std::vector<u8> out;
    for (int b : v) out.push_back((u8)b);
    return out;
}

TEST(PackBits, EncodeExamples)
{
    const int A = 'A', B = 'B';
    EXPECT_EQ(encode(bytes({A, A, A, A, B})), bytes({-3, A, 0, B}));
    EXPECT_EQ(encode(bytes({A, A, B})), bytes({2, A, A, B}));
    EXPECT_EQ(encode(bytes({A, B, B})), bytes({2, A, B, B})) << "a pair at the end stays literal";
    EXPECT_EQ(encode(bytes({A, A})), bytes({1, A, A}));
    EXPECT_EQ(encode(bytes({A})), bytes({0, A}));
    EXPECT_EQ(encode(bytes({A, B, B, B})), bytes({0, A, -2, B})) << "the literal ends before a run";
    EXPECT_EQ(encode(bytes({})), bytes({}));
    EXPECT_EQ(encode(std::vector<u8>(300, 7)), bytes({-127, 7, -127, 7, -43, 7})) << "128, 128, 44";
    EXPECT_EQ(encode(std::vector<u8>(130, 7)), bytes({-127, 7, 1, 7, 7}));
    // 130 distinct bytes: a full literal of 128, then 2.
    std::vector<u8> ramp(130);
    for (u32 i = 0; i < 130; i++) ramp[i] = (u8)i;
    std::vector<u8> packed = encode(ramp);
    ASSERT_EQ(packed.size(), 132u);
    EXPECT_EQ(packed[0], 127);
    EXPECT_EQ(packed[129], 1);
    // Worst case: pairs alternate, never a run of three.
    std::vector<u8> pairs;
    for (u32 i = 0; i < 1000; i++) pairs.push_back((u8)(i / 2));
    EXPECT_EQ(encode(pairs).size(), (size_t)packbits_bound(1000));
}

TEST(PackBits, EncodeNeverWritesTheNoOperationHeader)
{
    std::mt19937 rng(3);
    for (int round = 0; round < 200; round++) {
        std::vector<u8> raw(rng() % 600);
        for (u8& b : raw) b = (u8)(rng() % 3 == 0 ? 9 : rng() % 4);
        std::vector<u8> p = encode(raw);
        for (size_t i = 0; i < p.size();) {
            const i32 h = (i8)p[i];
            ASSERT_NE(h, -128);
            if (h < 0) {
                ASSERT_LE(1 - h, 128);
                ASSERT_GE(1 - h, 3);
            }
            i += h >= 0 ? (size_t)h + 2 : 2;
        }
    }
}

TEST(PackBits, DecodeSkipsNoOperationAndRefusesBrokenPackets)
{
    u8 out[8] = {};
    const u8 skip[] = {0x80, 0xFE, 'x', 0x80, 0x00, 'y'};
    ASSERT_EQ(packbits_decode(out, skip, 4, 1, 0, sizeof skip), 0u);
    EXPECT_EQ(std::string((char*)out, 4), "xxxy");

    struct Case {
        const char* what;
        std::vector<u8> packets;
        u32 count;
    } broken[] = {
        {"a literal past the count", bytes({3, 1, 2, 3, 4}), 3},
        {"a repeat past the count", bytes({-4, 9}), 4},
        {"a literal past the source", bytes({5, 1, 2}), 6},
        {"a repeat without its byte", bytes({-2}), 3},
        {"the source ends early", bytes({0, 1}), 2},
        {"only no-operation headers", bytes({-128, -128}), 1},
        {"nothing at all", bytes({}), 1},
    };
    for (const Case& c : broken) {
        std::vector<u8> dst(c.count + 4, 0xAB);
        EXPECT_EQ(packbits_decode(dst.data(), c.packets.data(), c.count, 1, 0, (u32)c.packets.size()),
                  FILE_ERR_BROKEN)
            << c.what;
        for (u32 i = c.count; i < dst.size(); i++) EXPECT_EQ(dst[i], 0xAB) << c.what;
    }
    // Zero bytes wanted: nothing read, nothing written.
    EXPECT_EQ(packbits_decode(out, nullptr, 0, 1, 0, 0), 0u);
}

// Rows of one channel of interleaved pixels (4 bytes apart) survive encode
// and decode; neighbouring channels stay untouched.
TEST(PackBits, StridedIdentity)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 300; round++) {
        const u32 step = 1 + rng() % 5, offset = rng() % step, count = rng() % 700;
        std::vector<u8> src((size_t)count * step + step), dst(src.size());
        for (u32 i = 0; i < count; i++) {
            // Runs of random lengths of a few values, so every packet kind occurs.
            src[offset + (size_t)i * step] = (u8)(rng() % 8 < 5 && i ? src[offset + (size_t)(i - 1) * step] : rng());
        }
        for (size_t i = 0; i < dst.size(); i++) dst[i] = (u8)(i * 31);
        const std::vector<u8> before = dst;
        std::vector<u8> packed(packbits_bound(count));
        u32 n = 0;
        packbits_encode(src.data(), packed.data(), count, step, offset, &n);
        ASSERT_EQ(packbits_decode(dst.data(), packed.data(), count, step, offset, n), 0u);
        for (size_t i = 0; i < dst.size(); i++) {
            const bool ours = i >= offset && (i - offset) % step == 0 && (i - offset) / step < count;
            ASSERT_EQ(dst[i], ours ? src[i] : before[i]) << "round " << round << " byte " << i;
        }
    }
}

// The packets the encoder is defined by, from a walk over one byte at a
// time: a run of three or more equal bytes (at most 128) is a repeat packet,
// anything else a literal up to the next such run, 128 bytes or the end.
std::vector<u8> walk_encode(const u8* s, u32 count, u32 step)
{
    auto at = [&](u32 i) { return s[(size_t)i * step]; };
    std::vector<u8> out;
    u32 i = 0;
    while (i < count) {
        u32 run = 1;
        while (i + run < count && run < 128 && at(i + run) == at(i)) run++;
        if (run >= 3) {
            out.push_back((u8)(1 - (i32)run));
            out.push_back(at(i));
            i += run;
            continue;
        }
        const size_t header = out.size();
        out.push_back(0);
        const u32 start = i;
        while (i < count && i - start < 128 && !(i + 2 < count && at(i) == at(i + 1) && at(i + 1) == at(i + 2)))
            out.push_back(at(i++));
        out[header] = (u8)(i - start - 1);
    }
    return out;
}

// The encoder (which looks for run and literal ends many bytes at a time,
// and gathers strided bytes into windows of its own) gives the walk's
// packets for every stride and position, at every length up to 300 and
// across window ends, over content whose runs and triples fall on every
// alignment; it reads nothing past the row's last byte.
TEST(PackBits, EncoderGivesThePacketsOfTheByteWalk)
{
    std::mt19937 rng(41);
    auto content = [&](int kind, u32 count) {
        std::vector<u8> c(count);
        for (u32 k = 0; k < count; k++) {
            switch (kind) {
            case 0: c[k] = (u8)(rng() % 8 < 5 && k ? c[k - 1] : rng() % 5); break; // short runs of few values
            case 1: c[k] = (u8)(k / (100 + k % 3) % 2 ? 255 : 0); break;           // long runs of two values
            case 2: c[k] = (u8)(rng() % 7 == 0 && k >= 2 ? c[k - 2] : rng()); break; // pairs and triples now and then
            default: c[k] = 9; break;                                                // one run
            }
        }
        return c;
    };
    std::vector<u32> counts;
    for (u32 n = 0; n <= 300; n++) counts.push_back(n);
    for (u32 n : {4095u, 4096u, 4097u, 4111u, 4225u, 4226u, 4227u, 8321u, 20000u}) counts.push_back(n);
    for (u32 step = 1; step <= 5; step++)
        for (int kind = 0; kind < 4; kind++)
            for (u32 count : counts) {
                const u32 offset = (u32)(rng() % step);
                const std::vector<u8> c = content(kind, count);
                const size_t bytes = count ? (size_t)(count - 1) * step + offset + 1 : 0;
                GuardedBytes src(bytes);
                ASSERT_NE(src.p, nullptr);
                // The other positions hold noise, which a wrong gather would pick up.
                for (size_t b = 0; b < bytes; b++) src.p[b] = (u8)rng();
                for (u32 k = 0; k < count; k++) src.p[offset + (size_t)k * step] = c[k];
                std::vector<u8> got(packbits_bound(count) + 1, 0xEE);
                u32 n = 0;
                packbits_encode(src.p, got.data(), count, step, offset, &n);
                ASSERT_LE(n, packbits_bound(count));
                ASSERT_EQ(got[packbits_bound(count)], 0xEE);
                got.resize(n);
                ASSERT_EQ(got, walk_encode(src.p + offset, count, step))
                    << "step " << step << ", offset " << offset << ", content " << kind << ", " << count << " bytes";
            }
}

TEST(PackBits, StrideCopyAndFill)
{
    u8 pixels[12] = {};
    const u8 row[3] = {1, 2, 3};
    stride_copy(pixels, row, 3, 4, 2);
    stride_fill(pixels, 0xFF, 3, 4, 3);
    const u8 want[12] = {0, 0, 1, 0xFF, 0, 0, 2, 0xFF, 0, 0, 3, 0xFF};
    EXPECT_EQ(memcmp(pixels, want, 12), 0);
    stride_copy(pixels, row, 3, 1, 0);
    EXPECT_EQ(pixels[2], 3);
}

// Case file for the independent check: for each case u32 raw length, u32
// packed length, the raw bytes, the packets.
TEST(PackBits, CasesForAnIndependentDecoder)
{
    FILE* f = _wfopen(test_build_wpath(L"fileio/packbits_cases.bin").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    std::mt19937 rng(29);
    std::vector<std::vector<u8>> cases = {bytes({'A', 'A', 'A', 'A', 'B'}), bytes({'A', 'A', 'B'}),
                                          std::vector<u8>(300, 0), std::vector<u8>(1, 5), {}};
    for (int i = 0; i < 200; i++) {
        std::vector<u8> raw(rng() % 2000);
        for (size_t k = 0; k < raw.size(); k++) raw[k] = (u8)(rng() % 3 && k ? raw[k - 1] : rng() % 6);
        cases.push_back(raw);
    }
    for (const auto& raw : cases) {
        const std::vector<u8> p = encode(raw);
        const u32 head[2] = {(u32)raw.size(), (u32)p.size()};
        fwrite(head, 4, 2, f);
        if (!raw.empty()) fwrite(raw.data(), 1, raw.size(), f);
        if (!p.empty()) fwrite(p.data(), 1, p.size(), f);
    }
    EXPECT_EQ(fclose(f), 0);
}

} // namespace
