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
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/cpu_time.h"
#include "text/text_history.h"
#include "text/text_object.h"

namespace {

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
    const std::vector<u8> good = memstream_bytes(ms);
    memstream_destroy(&ms);
    TestRng rng(5);
    Layer b = {};
    b.text = text_create(nullptr, nullptr, nullptr, nullptr, &b);
    for (u32 i = 0; i < fuzz_rounds(500); i++) {
        const std::vector<u8> v = fuzz_mutate(good, rng);
        b.text->lay.origin[0] = 77;
        SectorMemoryStream* in = memstream_of(v);
        // A second of CPU time on this thread (the read runs here alone).
        const u64 t0 = cpu_thread_ms();
        const ErrorCode e = text_record_read(nullptr, in, &b, rng.below(2) != 0);
        EXPECT_LT(cpu_thread_ms() - t0, 1000u);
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
