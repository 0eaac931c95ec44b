// Mutated text records: the reader ends with 0 or an error, stays inside the
// stream, leaves the object untouched on an error and keeps the content
// within its own length. Runs in the checked build.
#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "document/layer.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "text/text_history.h"
#include "text/text_object.h"

namespace {

u32 rounds()
{
    const char* v = getenv("NEV_FUZZ_ROUNDS");
    return v ? (u32)atoi(v) : 500;
}

TEST(TextRecordFuzz, MutatedRecords)
{
    ASSERT_EQ(mem_init(), 0);
    Layer a = {};
    a.text = text_create(nullptr, nullptr, nullptr, nullptr, &a);
    ASSERT_NE(a.text, nullptr);
    a.text->lay.hvec[0] = a.text->lay.vvec[1] = 1;
    a.text->lay.layout = 2;
    ASSERT_EQ(text_set_content(a.text, L"morning light", 13), 0u);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(text_record_write(ms, &a), 0u);
    u64 size = 0;
    memstream_get_size(ms, &size);
    std::vector<u8> good((size_t)size);
    memstream_seek(ms, 0, STREAM_ORIGIN_SET);
    memstream_read(ms, good.data(), (u32)size);
    memstream_destroy(&ms);
    u64 s = 5;
    auto next = [&] {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (u32)(s >> 33);
    };
    Layer b = {};
    b.text = text_create(nullptr, nullptr, nullptr, nullptr, &b);
    for (u32 i = 0; i < rounds(); i++) {
        std::vector<u8> v = good;
        for (u32 k = 1 + next() % 4; k && !v.empty(); k--) {
            const size_t at = next() % v.size();
            switch (next() % 4) {
            case 0: v[at] ^= (u8)(1u << (next() % 8)); break;
            case 1: v[at] = (u8)next(); break;
            case 2: v.resize(at); break;
            default:
                if (at + 4 <= v.size()) {
                    const u32 big = next() % 2 ? 0xFFFFFFF0u : next() % 300;
                    memcpy(&v[at], &big, 4);
                }
                break;
            }
        }
        b.text->lay.origin[0] = 77;
        SectorMemoryStream* in = memstream_create(256, false);
        if (!v.empty()) memstream_write(in, v.data(), (u32)v.size());
        const u64 t0 = GetTickCount64();
        const ErrorCode e = text_record_read(nullptr, in, &b, next() % 2 != 0);
        EXPECT_LT(GetTickCount64() - t0, 1000u);
        memstream_destroy(&in);
        if (e) {
            EXPECT_EQ(b.text->lay.origin[0], 77.0);
            continue;
        }
        EXPECT_TRUE(std::isfinite(b.text->lay.origin[0]) && std::isfinite(b.text->lay.hlen));
        if (b.text->content_length) {
            EXPECT_NE(b.text->content, nullptr);
            EXPECT_LE(b.text->content_length, (u32)v.size());
        }
    }
    text_destroy(&a.text);
    text_destroy(&b.text);
}

} // namespace
