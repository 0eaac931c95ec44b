// Mutated guide records of every kind and of the canvas ruler: the readers
// end with 0 or an error, stay inside the stream, keep what they store in
// range and take little time for each input. Runs in the checked build.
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
#include "rulers/perspective_grid.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_record.h"

namespace {

TEST(RulerRecordFuzz, MutatedRecordsOfEveryKind)
{
    ASSERT_EQ(mem_init(), 0);
    TestRng rng(99);
    const u32 types[4] = {LAYER_TYPE_NGRD, LAYER_TYPE_PERS, LAYER_TYPE_GRID, LAYER_TYPE_SYMM};
    for (u32 type : types) {
        RulerRecord src = {};
        switch (type) {
        case LAYER_TYPE_NGRD: paper_grid_init(nullptr, &src, 4); break;
        case LAYER_TYPE_PERS: perspective_ruler_init(nullptr, &src, 4, 2); break;
        case LAYER_TYPE_GRID: perspective_grid_init(nullptr, &src, 4, 3); break;
        default: symmetric_ruler_init(nullptr, &src, 4); break;
        }
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(ruler_layer_record_write(ms, &src, type), 0u);
        const std::vector<u8> good = memstream_bytes(ms);
        memstream_destroy(&ms);
        for (u32 i = 0; i < fuzz_rounds(400); i++) {
            const std::vector<u8> bad = fuzz_mutate(good, rng);
            Layer l = {};
            RulerRecord r = src;
            l.type = type;
            l.id = 4;
            l.ruler = &r;
            SectorMemoryStream* in = memstream_of(bad);
            // A second of CPU time on this thread (the read runs here alone).
            const u64 t0 = cpu_thread_ms();
            const ErrorCode e = ruler_layer_record_read(&l, in, nullptr, rng.below(2) != 0);
            EXPECT_LT(cpu_thread_ms() - t0, 1000u);
            memstream_destroy(&in);
            if (e) continue;
            EXPECT_LE(r.kind, (u32)CANVAS_RULER_VANISHING);
            EXPECT_LE(r.visible, 1);
            EXPECT_TRUE(r.face_index >= 0 && r.face_index < (i32)GRID_BOX_FACES) << r.face_index;
            for (i32 d : r.grid_divisions) EXPECT_TRUE(d >= 0 && d <= 100);
            EXPECT_TRUE(r.divisions >= 0 && r.divisions <= 20);
            for (double m : r.margins) EXPECT_TRUE(m >= 0 && m <= 100000);
            EXPECT_LE(r.snap_mode, SnapMode_Knot);
            for (const RulerKindBlock& b : r.blocks) EXPECT_LE(b.used, 1);
        }
    }
    // The canvas ruler record.
    RulerRecord src = {};
    src.kind = CANVAS_RULER_ELLIPSE;
    src.ellipse.major = src.ellipse.minor = 5;
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(canvas_ruler_record_write(ms, &src, 0), 0u);
    ASSERT_EQ(canvas_ruler_record_write(ms, &src, CANVAS_RULER_ELLIPSE), 0u);
    const std::vector<u8> good = memstream_bytes(ms);
    memstream_destroy(&ms);
    for (u32 i = 0; i < fuzz_rounds(400); i++) {
        const std::vector<u8> bad = fuzz_mutate(good, rng);
        RulerRecord r = {};
        ruler_ellipse_unfitted(&r.ellipse); // what a record without a stored ellipse keeps
        SectorMemoryStream* in = memstream_of(bad);
        const ErrorCode e = canvas_ruler_record_read(&r, in, nullptr);
        memstream_destroy(&in);
        if (e) continue;
        EXPECT_LE(r.kind, (u32)CANVAS_RULER_VANISHING);
        EXPECT_TRUE(std::isfinite(r.ellipse.major) && r.ellipse.major > 0);
        EXPECT_LE(r.snap, 1);
    }
}

} // namespace
