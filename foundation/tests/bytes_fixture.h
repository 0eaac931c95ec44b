// Byte-level helpers of the stored-format tests: the bytes of a memory
// stream, a stream made of bytes, reviewed files compared with what a writer
// makes, and mutated inputs for the readers' fuzz tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base.h"
#include "foundation/memstream.h"
#include "foundation/tests/fuzz_rounds.h"
#include "foundation/tests/rng.h"

inline std::vector<u8> memstream_bytes(SectorMemoryStream* ms)
{
    u64 n = 0;
    memstream_get_size(ms, &n);
    std::vector<u8> v((size_t)n);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    if (n) {
        EXPECT_EQ(memstream_read(ms, v.data(), (u32)n), 0u);
    }
    return v;
}

// A new stream of the bytes, positioned at 0.
inline SectorMemoryStream* memstream_of(const std::vector<u8>& b, u32 sector = 256)
{
    SectorMemoryStream* ms = memstream_create(sector, false);
    if (!b.empty()) {
        EXPECT_EQ(memstream_write(ms, b.data(), (u32)b.size()), 0u);
    }
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    return ms;
}

// The bytes against the reviewed file dir/name; NEV_WRITE_GOLDEN=1 writes
// the file first (to be reviewed before it is committed).
inline void expect_reviewed_bytes(const std::vector<u8>& got, const char* dir, const char* name)
{
    const std::string path = std::string(dir) + "/" + name;
    if (getenv("NEV_WRITE_GOLDEN")) {
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        fwrite(got.data(), 1, got.size(), f);
        fclose(f);
    }
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::vector<u8> want(got.size() + 1);
    want.resize(fread(want.data(), 1, want.size(), f));
    fclose(f);
    EXPECT_EQ(got, want) << name;
}

// One to four mutations: a flipped bit, a changed byte, a cut, a repeated
// range, a 32-bit field made large or small, an inserted byte.
inline std::vector<u8> fuzz_mutate(const std::vector<u8>& in, TestRng& rng)
{
    std::vector<u8> v = in;
    for (u32 k = 1 + rng.below(4); k && !v.empty(); k--) {
        const size_t at = rng.below((u32)v.size());
        switch (rng.below(6)) {
        case 0: v[at] ^= (u8)(1u << rng.below(8)); break;
        case 1: v[at] = (u8)rng.next(); break;
        case 2: v.resize(at); break;
        case 3: {
            const size_t len = 1 + rng.below(16);
            if (at + len <= v.size()) {
                const std::vector<u8> piece(v.begin() + (long)at, v.begin() + (long)(at + len));
                v.insert(v.begin() + (long)at, piece.begin(), piece.end());
            }
            break;
        }
        case 4:
            if (at + 4 <= v.size()) {
                const u32 n = rng.below(2) ? 0xFFFFFFF0u + rng.below(16) : rng.below(1u << 12);
                memcpy(&v[at], &n, 4);
            }
            break;
        default: v.insert(v.begin() + (long)at, (u8)rng.next()); break;
        }
    }
    return v;
}
