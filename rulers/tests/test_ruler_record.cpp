// The stored guide records: each ruler kind's record reads back as written,
// readers clamp what they store, the paper grid keeps its fields in the
// record's colour and mode slots, kind block entries of another size are
// skipped, detection and snap come back only with `apply`, and the bytes of
// each record match the reviewed files in tests/data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "document/layer.h"
#include "document/layertag.h"
#include "document/subchunk.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"
#include "rulers/ruler_record.h"
#include "foundation/tests/test_dirs.h"

namespace {

struct RulerRecords : ::testing::Test {
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};

// A ruler layer of the type that owns the record (only what the readers use).
struct FakeLayer {
    Layer l = {};
    RulerRecord r = {};
    FakeLayer(u32 type, u32 id)
    {
        l.type = type;
        l.id = id;
        l.ruler = &r;
    }
};

std::vector<u8> written(ErrorCode (*write)(SectorMemoryStream*, const RulerRecord*), const RulerRecord& r)
{
    SectorMemoryStream* ms = memstream_create(256, false);
    EXPECT_EQ(write(ms, &r), 0u);
    std::vector<u8> v = memstream_bytes(ms);
    memstream_destroy(&ms);
    return v;
}

void expect_golden(const std::vector<u8>& got, const char* name) { expect_reviewed_bytes(got, test_source_path("rulers/tests/data").c_str(), name); }

RulerKindBlock block(double base, u8 used)
{
    RulerKindBlock b = {};
    b.x = base;
    b.y = base + 1;
    for (int i = 0; i < 4; i++) b.points[i] = {base + 2 + 2 * i, base + 3 + 2 * i};
    b.angle = base + 10;
    b.used = used;
    b.lock = 1;
    return b;
}

TEST_F(RulerRecords, PerspectiveRulerReadsBackAndKeepsDetectionOnlyWhenApplied)
{
    FakeLayer src(LAYER_TYPE_PERS, 7);
    perspective_ruler_init(nullptr, &src.r, 7, 3);
    src.r.angle = 0.25;
    src.r.origin_x = 120.5;
    src.r.origin_y = -8.0;
    for (int i = 9; i <= 13; i++) src.r.points[i] = {i * 10.0, i * -3.5};
    src.r.locks[1] = 1;
    src.r.detection = 5;
    src.r.saved_detection = 0x83;
    const std::vector<u8> b = written(persp_ruler_record_write, src.r);
    ASSERT_EQ(b.size(), 116u + 12u + 4u);
    expect_golden(b, "ruler_pers.bin");
    for (bool apply : {true, false}) {
        SCOPED_TRACE(apply);
        FakeLayer dst(LAYER_TYPE_PERS, 9);
        perspective_ruler_init(nullptr, &dst.r, 9, 1);
        dst.r.detection = 2;
        SectorMemoryStream* ms = memstream_of(b);
        ASSERT_EQ(persp_ruler_record_read(&dst.l, ms, nullptr, apply), 0u);
        memstream_destroy(&ms);
        EXPECT_EQ(dst.r.owner_layer_id, 9u);
        EXPECT_EQ(dst.r.vanishing_points, 3u);
        EXPECT_EQ(dst.r.angle, 0.25);
        EXPECT_EQ(dst.r.origin_x, 120.5);
        EXPECT_EQ(dst.r.origin_y, -8.0);
        EXPECT_EQ(memcmp(&dst.r.points[9], &src.r.points[9], 5 * sizeof(Vec2)), 0);
        EXPECT_EQ(dst.r.locks[1], 1);
        EXPECT_EQ(dst.r.detection, apply ? 5 : 2);
        EXPECT_EQ(dst.r.saved_detection, apply ? 0x83 : 0);
    }
}

TEST_F(RulerRecords, PerspectiveGridReadsBackClamped)
{
    FakeLayer src(LAYER_TYPE_GRID, 4);
    perspective_grid_init(nullptr, &src.r, 4, 3);
    perspective_grid_set(&src.r, 3, 7, 12);
    src.r.face_index = 2;
    src.r.height_distance = 150.0;
    src.r.height_fraction = 0.75;
    src.r.origin_x = 10;
    src.r.origin_y = 20;
    src.r.angle = -0.5;
    for (int i = 12; i <= 15; i++) src.r.points[i] = {i * 1.5, i * 2.5};
    src.r.points[20] = {60, 70};
    src.r.points[2] = {0.6, 0.8};
    src.r.point_flags[2] = 0;
    src.r.locks[2] = 1;
    src.r.snap_mode = SnapMode_Line;
    src.r.kind = CANVAS_RULER_ELLIPSE;
    src.r.blocks[RULER_BLOCK_LINES] = block(100, 1);
    src.r.blocks[RULER_BLOCK_QUAD] = block(200, 1);
    const std::vector<u8> b = written(persp_grid_record_write, src.r);
    expect_golden(b, "ruler_grid.bin");
    FakeLayer dst(LAYER_TYPE_GRID, 4);
    SectorMemoryStream* ms = memstream_of(b);
    ASSERT_EQ(persp_grid_record_read(&dst.l, ms, nullptr, true), 0u);
    memstream_destroy(&ms);
    EXPECT_EQ(dst.r.vanishing_points, 3u);
    EXPECT_EQ(dst.r.face_index, 2);
    EXPECT_EQ(dst.r.grid_divisions[2], 12);
    EXPECT_EQ(dst.r.height_fraction, 0.75);
    EXPECT_EQ(dst.r.angle, -0.5);
    EXPECT_EQ(memcmp(&dst.r.points[12], &src.r.points[12], 4 * sizeof(Vec2)), 0);
    // The second face starts as a copy of the first.
    EXPECT_EQ(memcmp(&dst.r.points[16], &src.r.points[12], 4 * sizeof(Vec2)), 0);
    EXPECT_EQ(dst.r.points[20].x, 60.0);
    EXPECT_EQ(dst.r.points[2].y, 0.8);
    EXPECT_EQ(dst.r.locks[2], 1);
    EXPECT_EQ(dst.r.snap_mode, SnapMode_Line);
    EXPECT_EQ(dst.r.kind, (u32)CANVAS_RULER_ELLIPSE);
    EXPECT_EQ(memcmp(&dst.r.blocks[RULER_BLOCK_QUAD], &src.r.blocks[RULER_BLOCK_QUAD], sizeof(RulerKindBlock)), 0);
    EXPECT_EQ(memcmp(&dst.r.blocks[RULER_BLOCK_LINES], &src.r.blocks[RULER_BLOCK_LINES], sizeof(RulerKindBlock)), 0);

    // Out of range: counts 0 and 500, flag bytes 7; and the face index,
    // which names one of the box's six faces: a value that names none, one
    // past the last face, negative or huge, reads as the face a new grid
    // has, 0; the last face stays.
    const struct {
        u32 stored;
        i32 read;
    } faces[] = {{5, 5}, {6, 0}, {9, 0}, {0xFFFFFFFFu, 0}, {0x80000000u, 0}, {0x7FFFFFFFu, 0}};
    for (const auto& f : faces) {
        SCOPED_TRACE(f.stored);
        std::vector<u8> bad = b;
        const i32 counts[3] = {0, 500, 4};
        memcpy(&bad[8], &f.stored, 4);
        memcpy(&bad[12], counts, 12);
        bad[152] = 7;
        bad[153] = 7;
        FakeLayer clamped(LAYER_TYPE_GRID, 4);
        clamped.r.face_index = 3;
        ms = memstream_of(bad);
        ASSERT_EQ(persp_grid_record_read(&clamped.l, ms, nullptr, f.stored & 1), 0u);
        memstream_destroy(&ms);
        EXPECT_EQ(clamped.r.face_index, f.read);
        EXPECT_EQ(clamped.r.grid_divisions[0], 1);
        EXPECT_EQ(clamped.r.grid_divisions[1], 100);
        EXPECT_EQ(clamped.r.point_flags[2], 1);
        EXPECT_EQ(clamped.r.locks[2], 1);
    }
}

TEST_F(RulerRecords, SymmetricRulerThroughItsSetter)
{
    FakeLayer src(LAYER_TYPE_SYMM, 3);
    symmetric_ruler_init(nullptr, &src.r, 3);
    src.r.origin_x = 50;
    src.r.origin_y = 60;
    src.r.angle = 1.0;
    symmetric_ruler_set(&src.r, 8, true, true);
    std::vector<u8> b = written(symm_ruler_record_write, src.r);
    ASSERT_EQ(b.size(), 40u);
    expect_golden(b, "ruler_symm.bin");
    const u32 many = 25;
    memcpy(&b[28], &many, 4);
    b[32] = 3;
    FakeLayer dst(LAYER_TYPE_SYMM, 3);
    SectorMemoryStream* ms = memstream_of(b);
    ASSERT_EQ(symm_ruler_record_read(&dst.l, ms, nullptr, true), 0u);
    memstream_destroy(&ms);
    EXPECT_EQ(dst.r.origin_x, 50.0);
    EXPECT_EQ(dst.r.angle, 1.0);
    EXPECT_EQ(dst.r.divisions, 20);
    EXPECT_EQ(dst.r.line_symmetry, 1);
    EXPECT_EQ(dst.r.pixel_boundary, 1);
}

// The paper grid's margins, cells, bold and extra-bold counts and units sit
// in the record's region, cell, colour and mode slots.
TEST_F(RulerRecords, PaperGridFieldsAndClamps)
{
    FakeLayer src(LAYER_TYPE_NGRD, 2);
    paper_grid_init(nullptr, &src.r, 2);
    const double margins[4] = {10, 20, 30, 40}, cells[2] = {12.5, 8};
    const i32 bold[2] = {3, 4}, extra[2] = {2, 5};
    paper_grid_set(&src.r, margins, 1, cells, 2, bold, extra);
    const std::vector<u8> b = written(paper_grid_record_write, src.r);
    expect_golden(b, "ruler_ngrd.bin");
    i32 counts[4];
    memcpy(counts, &b[52], 16);
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 4);
    EXPECT_EQ(counts[2], 2);
    EXPECT_EQ(counts[3], 5);
    EXPECT_EQ(b[68], 1);
    EXPECT_EQ(b[69], 2);
    FakeLayer dst(LAYER_TYPE_NGRD, 2);
    SectorMemoryStream* ms = memstream_of(b);
    ASSERT_EQ(paper_grid_record_read(&dst.l, ms, nullptr, true), 0u);
    memstream_destroy(&ms);
    EXPECT_EQ(memcmp(dst.r.margins, margins, sizeof(margins)), 0);
    EXPECT_EQ(memcmp(dst.r.cell_size, cells, sizeof(cells)), 0);
    EXPECT_EQ(dst.r.bold_every[1], 4);
    EXPECT_EQ(dst.r.extra_bold_every[1], 5);
    EXPECT_EQ(dst.r.snap_mode, SnapMode_Knot);
    EXPECT_EQ(dst.r.kind, (u32)CANVAS_RULER_STRAIGHT);

    // Region -5, a cell of 0.1, units 7: clamped by the setter.
    std::vector<u8> bad = b;
    const double minus5 = -5, tiny = 0.1;
    memcpy(&bad[4], &minus5, 8);
    memcpy(&bad[36], &tiny, 8);
    bad[68] = 7;
    ms = memstream_of(bad);
    ASSERT_EQ(paper_grid_record_read(&dst.l, ms, nullptr, true), 0u);
    memstream_destroy(&ms);
    EXPECT_EQ(dst.r.margins[0], 0.0);
    EXPECT_EQ(dst.r.cell_size[0], 0.5);
    EXPECT_EQ(dst.r.margin_unit, 0);
}

// Kind blocks: only entries of exactly 92 bytes are read; a 96-byte entry
// (the block as it lies in memory) is skipped and the reader goes on.
TEST_F(RulerRecords, KindBlockEntriesOfAnotherSizeAreSkipped)
{
    RulerRecord r = {};
    r.kind = CANVAS_RULER_STRAIGHT;
    r.visible = 1;
    r.blocks[RULER_BLOCK_LINES] = block(1, 1);
    SectorMemoryStream* ms = memstream_create(256, false);
    ASSERT_EQ(canvas_ruler_record_write(ms, &r, CANVAS_RULER_STRAIGHT), 0u);
    std::vector<u8> b = memstream_bytes(ms);
    memstream_destroy(&ms);
    expect_golden(b, "ruler_rmin.bin");
    ASSERT_EQ(b.size(), 8u + 8 + 92 + 4);
    // Before the end: a 96-byte "ermp" with the block in memory form.
    const RulerKindBlock q = block(50, 1);
    std::vector<u8> entry(8 + 96);
    tag_to_bytes(make_tag("ermp"), entry.data());
    const u32 size96 = 96;
    memcpy(&entry[4], &size96, 4);
    memcpy(&entry[8], &q, 96);
    b.insert(b.end() - 4, entry.begin(), entry.end());
    RulerRecord out = {};
    ms = memstream_of(b);
    ASSERT_EQ(canvas_ruler_record_read(&out, ms, nullptr), 0u);
    memstream_destroy(&ms);
    EXPECT_EQ(out.blocks[RULER_BLOCK_QUAD].used, 0);
    EXPECT_EQ(out.blocks[RULER_BLOCK_QUAD].x, 0.0);
    EXPECT_EQ(memcmp(&out.blocks[RULER_BLOCK_LINES], &r.blocks[RULER_BLOCK_LINES], sizeof(RulerKindBlock)), 0);
    EXPECT_EQ(out.kind, (u32)CANVAS_RULER_STRAIGHT);
    EXPECT_EQ(out.visible, 1);
}

// A kind block holding a number that is not finite (a damaged file) is
// read as an empty block, which the ruler's first place fills when it is
// shown: its NaN origin or angle left the shown ruler undrawn and every
// stroke along it without a point. The other blocks read as written.
TEST_F(RulerRecords, KindBlocksWithNumbersThatAreNotFiniteReadAsEmpty)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*damage)(RulerKindBlock*, double nan, double inf);
    } const cases[] = {
        {"x NaN", [](RulerKindBlock* b, double n, double) { b->x = n; }},
        {"y infinite", [](RulerKindBlock* b, double, double i) { b->y = -i; }},
        {"angle NaN", [](RulerKindBlock* b, double n, double) { b->angle = n; }},
        {"a point infinite", [](RulerKindBlock* b, double, double i) { b->points[3].y = i; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RulerRecord r = {};
        r.kind = CANVAS_RULER_ELLIPSE;
        r.visible = 1;
        r.blocks[RULER_BLOCK_LINES] = block(1, 1);
        r.blocks[RULER_BLOCK_QUAD] = block(20, 1);
        c.damage(&r.blocks[RULER_BLOCK_QUAD], nan, inf);
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(canvas_ruler_record_write(ms, &r, CANVAS_RULER_NONE), 0u);
        std::vector<u8> b = memstream_bytes(ms);
        memstream_destroy(&ms);
        RulerRecord out = {};
        ms = memstream_of(b);
        ASSERT_EQ(canvas_ruler_record_read(&out, ms, nullptr), 0u);
        memstream_destroy(&ms);
        EXPECT_EQ(out.blocks[RULER_BLOCK_QUAD].used, 0);
        const RulerKindBlock empty = {};
        EXPECT_EQ(memcmp(&out.blocks[RULER_BLOCK_QUAD], &empty, sizeof empty), 0);
        EXPECT_EQ(memcmp(&out.blocks[RULER_BLOCK_LINES], &r.blocks[RULER_BLOCK_LINES], sizeof(RulerKindBlock)), 0);
        // The record's geometry is left as it was: no number of the block
        // reaches it.
        out.origin_x = 7;
        canvas_ruler_block_apply(&out);
        EXPECT_EQ(out.origin_x, 7.0);
        EXPECT_TRUE(std::isfinite(out.angle));
    }
}

TEST_F(RulerRecords, CanvasRulerBlocksByKind)
{
    struct Case {
        u32 kind;
        const char* tags;
    } cases[] = {
        {CANVAS_RULER_STRAIGHT, "srmp"}, {CANVAS_RULER_PARALLEL, "srmp"}, {CANVAS_RULER_ELLIPSE, "ermp,elps"},
        {CANVAS_RULER_CONCENTRIC, "ermp,elps"}, {CANVAS_RULER_VANISHING, "ermp"}, {CANVAS_RULER_TRANSFORM, "trmp"},
        {CANVAS_RULER_NONE, "srmp,ermp,trmp"}, {9, "srmp,ermp,trmp"},
    };
    for (const Case& c : cases) {
        RulerRecord r = {};
        SectorMemoryStream* ms = memstream_create(256, false);
        ASSERT_EQ(canvas_ruler_record_write(ms, &r, c.kind), 0u);
        memstream_seek(ms, 8, STREAM_ORIGIN_SET);
        std::string tags;
        for (;;) {
            u32 tag, size;
            ASSERT_EQ(subchunk_next(ms, &tag, &size), 0u);
            if (!tag) break;
            const char t[5] = {(char)(tag >> 24), (char)(tag >> 16), (char)(tag >> 8), (char)tag, 0};
            tags += (tags.empty() ? "" : ",") + std::string(t);
            ASSERT_EQ(subchunk_skip(ms, size), 0u);
        }
        EXPECT_EQ(tags, c.tags) << c.kind;
        memstream_destroy(&ms);
    }
}

} // namespace
