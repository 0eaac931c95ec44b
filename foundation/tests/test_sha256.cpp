/*
 * Checks SHA-256 against published digests, against the same data fed in pieces, and against
 * digests read from a list file. Results are turned into lowercase hex, so that digests compare as
 * strings. The choice between portable rounds and SHA extensions outlasts the call that makes it,
 * so the tests that switch it leave acceleration requested at the end.
 */
#include <gtest/gtest.h>

#include "foundation/sha256.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The high four bits go first, so byte 0xba gives "ba"; 32 bytes give 64 characters.
std::string hex(const u8 d[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; i++) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string digest_whole(const void* data, size_t n)
{
    u8 d[32];
    sha256_digest(data, n, d);
    return hex(d);
}

// The same data fed in uneven pieces, so the block buffering is exercised.
std::string digest_pieces(const u8* data, size_t n, size_t piece)
{
    Sha256 ctx;
    sha256_init(&ctx);
    // The piece length changes after each update: from 1 it goes to 8, 57, 12, 85. The added 1
    // keeps it from settling at zero, and an n of 0 makes no update at all.
    for (size_t at = 0; at < n;) {
        size_t k = piece < n - at ? piece : n - at;
        sha256_update(&ctx, data + at, k);
        at += k;
        piece = piece * 7 % 97 + 1;
    }
    u8 d[32];
    sha256_final(&ctx, d);
    return hex(d);
}

// Runs the body with the portable rounds and, where the processor has them,
// with the SHA extensions.
template <class F> void each_path(F body)
{
    for (bool accel : {false, true}) {
        if (accel && !sha256_accel_available()) continue;
        sha256_use_accel(accel);
        SCOPED_TRACE(accel ? "SHA extensions" : "portable");
        body();
    }
    // Without the extensions the loop ends on the portable setting, so acceleration is requested
    // again here for later tests.
    sha256_use_accel(true);
}

} // namespace

TEST(Sha256, PublishedDigests)
{
    each_path([] {
    EXPECT_EQ(digest_whole("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digest_whole("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // 56 bytes plus the 0x80 marker and the 8-byte length make 65, one too many for a 64-byte
    // block, so the padding spills into a second one.
    const char* m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(digest_whole(m448, 56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    const char* m896 = "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
                       "mnopqrstnopqrstu";
    EXPECT_EQ(digest_whole(m896, 112), "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1");
    std::vector<u8> million(1000000, 'a');
    EXPECT_EQ(digest_whole(million.data(), million.size()),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    EXPECT_EQ(digest_pieces(million.data(), million.size(), 1),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    });
}

TEST(Sha256, PiecewiseEqualsWholeAroundThePaddingEdges)
{
    std::mt19937 rng(12345);
    std::vector<u8> data(300);
    for (auto& b : data) b = (u8)rng();
    each_path([&] {
        // 55 is the longest message whose padding fits in its own block (55 + 1 + 8 = 64); 119 and
        // 120 repeat that edge one block later.
        for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 300})
            for (size_t piece : {1, 3, 63, 64, 65})
                EXPECT_EQ(digest_pieces(data.data(), n, piece), digest_whole(data.data(), n)) << n << "/" << piece;
    });
}

TEST(Sha256, BothPathsAgreeOnRandomData)
{
    if (!sha256_accel_available()) GTEST_SKIP() << "no SHA extensions on this processor";
    std::mt19937 rng(777);
    std::vector<u8> data(20000);
    for (auto& b : data) b = (u8)rng();
    for (int i = 0; i < 200; i++) {
        size_t n = rng() % data.size();
        sha256_use_accel(false);
        std::string portable = digest_whole(data.data(), n);
        sha256_use_accel(true);
        ASSERT_EQ(digest_whole(data.data(), n), portable) << n;
    }
}

// Run by tests/sha256sum.sh with the list that the host's sha256sum wrote for
// files of random content and many sizes; skipped when run on its own.
TEST(Sha256Files, MatchTheHostDigests)
{
    const char* list = getenv("NEV_SHA256_LIST");
    if (!list) GTEST_SKIP() << "NEV_SHA256_LIST not set";
    std::string dir(list);
    // Without a separator npos + 1 wraps to 0, so dir is empty and names resolve against the
    // current directory.
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    std::ifstream in(list);
    ASSERT_TRUE(in.good()) << list;
    std::string line;
    int files = 0;
    while (std::getline(in, line)) {
        // A line holds 64 digits, two separator characters and a name of at least one character.
        if (line.size() < 67) continue;
        std::string expect = line.substr(0, 64);
        std::string name = line.substr(66);
        std::ifstream f(dir + name, std::ios::binary);
        ASSERT_TRUE(f.good()) << name;
        std::vector<u8> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        each_path([&] {
            EXPECT_EQ(digest_whole(data.data(), data.size()), expect) << name << " (" << data.size() << " bytes)";
            EXPECT_EQ(digest_pieces(data.data(), data.size(), 61), expect) << name;
        });
        files++;
    }
    // Keeps an empty or cut list from passing unnoticed.
    EXPECT_GE(files, 20);
}
