#include <gtest/gtest.h>

#include "brush/bristlepath.h"
#include "brush/matdata.h"
#include "brush/randstream.h"
#include "brush/stamp.h"
#include "brush/tests/support/passfix.h"
#include "foundation/err.h"
#include "foundation/tests/memtest_reports.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "document/scaledtexture.h"
#include "raster/imgbuf.h"

#include <algorithm>

#include <cstring>

namespace {

struct Slots {
    u8 out = 0;
    u64 cover = 0, deferred = 0, bin = 0;
};

u32 paint(TilePaintHook hook, PassFixture& f, const Rect& tile, Slots& s, u32 flags = 0)
{
    return hook(0, &tile, f.stroke(), f.copy(), brush_work_record(0), flags, &s.out, &s.cover, &s.deferred, &s.bin);
}

const u16* block_of(u64 slot) { return (const u16*)(uintptr_t)slot; }

void free_blocks(u32 flags, Slots& s)
{
    if ((flags & 3) == COVER_OWN) pf_mono16.tile_free(0, (void*)(uintptr_t)s.cover);
    if (((flags >> 2) & 3) == COVER_OWN) pf_mono16.tile_free(0, (void*)(uintptr_t)s.deferred);
}

} // namespace

TEST(RoundTilePaint, WholeTileInsideTheCoreStaysSolid)
{
    EngineScope e;
    PassFixture f(64, 64);
    const Rect tile = {0, 0, 32, 32};
    const u64 free_before = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    // Two half-amount dabs: c = c + a (1 - c) gives 0x2000, then 0x3000;
    // the second also defers a quarter.
    set_batch(f.copy(), {round_dab(f.copy(), 16, 16, 40, 42, 0x4000), round_dab(f.copy(), 17, 16, 40, 42, 0x4000, 0x2000)});
    Slots s;
    const u32 flags = paint(round_tile_paint, f, tile, s);
    EXPECT_EQ(flags, COVER_SOLID << 2 | COVER_SOLID);
    EXPECT_EQ(s.out, flags);
    EXPECT_EQ((u16)s.cover, 0x3000);
    EXPECT_EQ((u16)s.deferred, 0x1000);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), free_before); // no block taken
    // At the canvas edge the rectangle is smaller than a tile: the buffer is
    // filled and the coverage gets a block, full only inside the rectangle
    // and 0 in the rest of its 8-aligned columns. The rows below it hold
    // whatever the pool's block held: the pool is filled with junk first, so
    // that the values read come from the paint, not from a fresh block.
    {
        std::vector<u16*> junk;
        for (int i = 0; i < 8; i++) {
            u16* b = (u16*)pf_mono16.tile_alloc(0);
            for (int k = 0; k < 1024; k++) b[k] = (u16)(0x5A5A ^ k);
            junk.push_back(b);
        }
        for (u16* b : junk) pf_mono16.tile_free(0, b);
    }
    Slots edge;
    const Rect part = {32, 0, 50, 20};
    set_batch(f.copy(), {round_dab(f.copy(), 40, 10, 40, 42)});
    const u32 ef = paint(round_tile_paint, f, part, edge);
    ASSERT_EQ(ef, COVER_OWN);
    EXPECT_EQ(block_of(edge.cover)[0 * 32 + 0], 0x4000);
    EXPECT_EQ(block_of(edge.cover)[19 * 32 + 17], 0x4000);
    for (int x = 18; x < 24; x++) EXPECT_EQ(block_of(edge.cover)[19 * 32 + x], 0) << "column " << x;
    free_blocks(ef, edge);
}

TEST(RoundTilePaint, EdgeDabsRenderTheirProfile)
{
    EngineScope e;
    PassFixture f(64, 64);
    const Rect tile = {32, 0, 64, 32};
    const u64 free_before = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    // Linear ramp from radius 2 to 6 around (40.5, 16.5); nothing deferred.
    set_batch(f.copy(), {round_dab(f.copy(), 40.5, 16.5, 2, 6)});
    Slots s;
    const u32 flags = paint(round_tile_paint, f, tile, s);
    ASSERT_EQ(flags, COVER_OWN);
    EXPECT_EQ(s.deferred, 0u);
    const u16* b = block_of(s.cover);
    EXPECT_EQ(b[16 * 32 + 8], 0x4000);      // the centre pixel
    EXPECT_EQ(b[16 * 32 + 12], 0x2000);     // distance 4: half way down the ramp
    EXPECT_EQ(b[16 * 32 + 18], 0);          // beyond the outer radius
    EXPECT_EQ(b[0 * 32 + 8], 0);            // outside the dab's box
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), free_before - 1);
    // A dab that only reaches the corner's box, not its pixels, changes nothing.
    set_batch(f.copy(), {round_dab(f.copy(), 28.0, 36.0, 1, 5)});
    Slots corner;
    EXPECT_EQ(paint(round_tile_paint, f, tile, corner), 0u);
    EXPECT_EQ(corner.cover, 0u);
    free_blocks(flags, s);
}

// The edge mode hands a tile the batch covered to the edge pass, with the
// slots the paint used, and takes the first slot's state from it; an empty
// tile, or the mode off, never reaches it.
struct EdgeCalls {
    int calls = 0;
    u32 cover_flags = 0;
    u64* cover_slot = nullptr;
    u64* bin_slot = nullptr;
};
EdgeCalls edge_calls;

u32 edge_pass_spy(u32, const Rect*, BrushStroke*, StrokeCopy*, BrushWorkRecord*, u32 cover_flags, u32, u8*,
                  u64* cover_slot, u64* bin_slot)
{
    edge_calls.calls++;
    edge_calls.cover_flags = cover_flags;
    edge_calls.cover_slot = cover_slot;
    edge_calls.bin_slot = bin_slot;
    return COVER_OWN; // as if the pass had given the tile a block of its own
}

TEST(RoundTilePaint, EdgeModeRunsTheEdgePassOnCoveredTiles)
{
    EngineScope e;
    PassFixture f(64, 64);
    const Rect tile = {0, 0, 32, 32};
    f.stroke()->edge_pass = edge_pass_spy;
    struct Case {
        u8 edge_mode;
        double x;      // dab centre; 100 misses the tile
        int calls;
        u32 flags;     // the hook's result
    };
    const Case cases[] = {
        {1, 16, 1, COVER_OWN},  // covered: the pass's state replaces the solid one
        {1, 100, 0, 0},         // nothing covered: no pass
        {0, 16, 0, COVER_SOLID}, // mode off: the paint's own state
    };
    for (const Case& c : cases) {
        edge_calls = {};
        f.stroke()->edge_mode = c.edge_mode;
        set_batch(f.copy(), {round_dab(f.copy(), c.x, 16, 40, 42, 0x4000)});
        Slots s;
        const u32 flags = paint(round_tile_paint, f, tile, s);
        EXPECT_EQ(edge_calls.calls, c.calls) << c.x << " " << (int)c.edge_mode;
        EXPECT_EQ(flags, c.flags) << c.x << " " << (int)c.edge_mode;
        EXPECT_EQ(s.out & 3, c.flags & 3);
        if (c.calls) {
            EXPECT_EQ(edge_calls.cover_flags, (u32)COVER_SOLID); // what the dabs left
            EXPECT_EQ(edge_calls.cover_slot, &s.cover);
            EXPECT_EQ(edge_calls.bin_slot, &s.bin);
        }
    }
    f.stroke()->edge_mode = 0;
    f.stroke()->edge_pass = nullptr;
}

TEST(RoundTilePaint, TextureLowersCoverage)
{
    EngineScope e;
    PassFixture f(64, 64);
    f.stroke()->has_texture = 1; // no image: every texture byte is 128
    const Rect tile = {0, 0, 32, 32};
    DabNode* d = round_dab(f.copy(), 16, 16, 40, 42);
    d->mask_gain = 256;
    set_batch(f.copy(), {d});
    Slots s;
    const u32 flags = paint(round_tile_paint, f, tile, s);
    ASSERT_EQ(flags, COVER_OWN); // full coverage with texture needs the buffer
    // m = 8224 of 0x4000; coverage 0x4000 - (0x4000 - m) = m.
    EXPECT_EQ(block_of(s.cover)[0], 8224);
    EXPECT_EQ(block_of(s.cover)[1023], 8224);
    free_blocks(flags, s);
}

TEST(BlotResample, MovesBySubPixelOffsets)
{
    // A ramp of 4096 per pixel read a quarter pixel further on.
    u16 src[3 * 12];
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 12; x++) src[y * 12 + x] = (u16)(4096 * x);
    u16 dst[2 * 8];
    blot_resample(dst, 8, 8, 2, 0x4000, 0, 0x10000, 0x10000, src + 12 + 1, 12);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 8; x++) EXPECT_EQ(dst[y * 8 + x], 4096 * (x + 1) + 1024) << x;
    // A negative offset reads the previous column.
    blot_resample(dst, 8, 8, 1, -0x8000, 0, 0x10000, 0x10000, src + 12 + 1, 12);
    EXPECT_EQ(dst[0], 2048);
}

TEST(BlotTilePaint, SmoothMatchesSharpAtPixelCentres)
{
    EngineScope e;
    PassFixture f(96, 64);
    BrushStroke* s = f.stroke();
    s->blot_factors = {0.5f / 255.0f, 0.1f, 1.0f, 16384.0f};
    const Rect tile = {32, 0, 64, 32};
    auto run = [&](TilePaintHook hook, double x) {
        DabNode* d = round_dab(f.copy(), x, 16.5, 0, 9);
        d->texture_gain = 1.2f;
        set_batch(f.copy(), {d});
        Slots sl;
        const u32 flags = paint(hook, f, tile, sl);
        EXPECT_EQ(flags, COVER_OWN);
        std::vector<u16> v(block_of(sl.cover), block_of(sl.cover) + 1024);
        free_blocks(flags, sl);
        return v;
    };
    const std::vector<u16> sharp = run(blot_tile_paint_sharp, 40.5);
    EXPECT_EQ(run(blot_tile_paint, 40.5), sharp);
    EXPECT_GT(sharp[16 * 32 + 8], sharp[16 * 32 + 12]);
    // A quarter pixel to the left: each pixel reads the centred cone a quarter
    // pixel to the right, so the right flank is lower and the left higher.
    const std::vector<u16> moved = run(blot_tile_paint, 40.25);
    EXPECT_LT(moved[16 * 32 + 12], sharp[16 * 32 + 12]);
    EXPECT_GT(moved[16 * 32 + 4], sharp[16 * 32 + 4]);
}

TEST(RoundTilePaintTwo, SecondaryRingsBoundTheBatch)
{
    EngineScope e;
    PassFixture f(64, 64);
    StrokeCopy* c = f.copy();
    const Rect tile = {0, 0, 32, 32};
    // Without large dabs the second-ring radii (set B) are painted.
    DabNode* d = round_dab(c, 16.5, 16.5, 1, 3);
    d->set_b = {2.0f, 6.0f, 0.25f};
    d->bounds = {10, 10, 23, 23};
    set_batch(c, {d});
    Slots s;
    u32 flags = paint(round_tile_paint_two, f, tile, s);
    ASSERT_EQ(flags, COVER_OWN);
    EXPECT_GT(block_of(s.cover)[16 * 32 + 20], 0); // distance 4: inside set B, outside set D
    free_blocks(flags, s);
    // With the secondary list in use, a secondary dab covering the tile leaves
    // the batch to its own radii; without any secondary dab near, nothing.
    DabNode* big = round_dab(c, 16.5, 16.5, 1, 3);
    big->set_a = {40.0f, 44.0f, 0.25f};
    set_batch(c, {big});
    c->secondary_in_use = 1;
    c->secondary_first = big;
    big->secondary_next = nullptr;
    Slots t;
    flags = paint(round_tile_paint_two, f, tile, t);
    ASSERT_EQ(flags, COVER_OWN);
    EXPECT_EQ(block_of(t.cover)[16 * 32 + 16], 0x4000);
    EXPECT_EQ(block_of(t.cover)[16 * 32 + 20], 0);
    free_blocks(flags, t);
    big->set_a = {1.0f, 2.0f, 1.0f};
    big->centre_x = 200.0f;
    Slots u;
    EXPECT_EQ(paint(round_tile_paint_two, f, tile, u), 0u);
    c->secondary_first = nullptr;
}

TEST(TextureFill, TileAndRectangleLayouts)
{
    EngineScope e;
    PassFixture f(128, 64);
    BrushStroke* s = f.stroke();
    BrushWorkRecord* w = brush_work_record(0);
    ImageBuffer* img = imgbuf_create(16, 16, 1);
    for (i32 y = 0; y < 16; y++)
        for (i32 x = 0; x < 16; x++) imgbuf_row(img, y)[x] = (u8)(x * 13 + y * 7);
    ScaledTexture* tex = nullptr;
    ASSERT_EQ(scaled_texture_get(&tex, img, 100), 0);
    s->paper = {tex, 3, 5, 0, 0, 0};
    // A tile rectangle: columns from 35 & ~7 = 32 to 56, rows 3 to 20, at
    // their tile positions in the 32-wide buffer.
    const Rect tile = {35, 3, 50, 20};
    std::memset(const_cast<u8*>(w->texture), 0xEE, 32 * 32);
    dab_paper_fill_tile(s, w, &tile);
    auto expect = [](i32 x, i32 y) { return (u8)(((x + 3) % 16) * 13 + ((y + 5) % 16) * 7); };
    for (i32 y = 3; y < 20; y++)
        for (i32 x = 32; x < 56; x++) ASSERT_EQ(w->texture[(y & 31) * 32 + (x & 31)], expect(x, y)) << x << "," << y;
    EXPECT_EQ(w->texture[2 * 32 + 0], 0xEE);
    EXPECT_EQ(w->texture[3 * 32 + 24], 0xEE);
    // A rectangle as given, stride its width; the adjustment folds each byte.
    s->texture = {tex, 3, 5, 1, 40, 100};
    const Rect r = {-10, -4, 14, 6};
    dab_texture_fill_rect(s, w, &r);
    for (i32 y = 0; y < 10; y++)
        for (i32 x = 0; x < 24; x++) {
            const i32 v = expect(x - 10 + 32, y - 4 + 32);
            const i32 want = std::min(std::max(100 - std::max(v - 40, 0), 0) + 40, 255);
            ASSERT_EQ(w->mask[y * 24 + x], want) << x << "," << y;
        }
    // Without an image every byte is 128.
    s->paper.image = nullptr;
    dab_paper_fill_tile(s, w, &tile);
    EXPECT_EQ(w->texture[10 * 32 + 7], 128);
    scaled_texture_put(&tex);
    imgbuf_release(&img);
}

namespace {

// A cover_own whose second block runs out of memory (the default one's
// abort); the first block is kept for the test to give back.
struct OwnCalls {
    int calls = 0;
    u64 first = 0;
};
OwnCalls own_calls;

u32 own_then_out_of_memory(BrushStroke* stroke, StrokeCopy* copy, u32 worker, u32 flags, u64* slot)
{
    if (own_calls.calls++ > 0) err_abort();
    const u32 f = dab_cover_own_tile(stroke, copy, worker, flags, slot);
    own_calls.first = *slot;
    return f;
}

} // namespace

// A dab with a deferred amount takes a block for the first slot, then one
// for the deferred slot. When the second runs out of memory, the first is
// already in the slot: the flags the hook has written must say so, or the
// stroke's clean-up (which frees by the flags) loses the block.
TEST(TilePaintHooks, ABlockTakenIsInTheFlagsBeforeTheNextBlockIsAskedFor)
{
    struct Case {
        const char* name;
        TilePaintHook hook;
    };
    const Case cases[] = {
        {"round", round_tile_paint},
        {"two coverages", round_tile_paint_two},
        {"blot map", blot_tile_paint},
        {"blot map, sharp", blot_tile_paint_sharp},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EngineScope e;
        PassFixture f(64, 64);
        BrushStroke* st = f.stroke();
        st->blot_factors = {0.5f / 255.0f, 0.1f, 1.0f, 16384.0f};
        st->cover_own = own_then_out_of_memory;
        own_calls = {};
        const Rect tile = {32, 0, 64, 32};
        DabNode* d = round_dab(f.copy(), 40.5, 16.5, 2, 9, 0x4000, 0x2000);
        d->texture_gain = 1.2f;
        set_batch(f.copy(), {d});
        Slots s;
        bool aborted = false;
        try {
            paint(k.hook, f, tile, s);
        } catch (const ErrAbort&) {
            aborted = true;
        }
        ASSERT_TRUE(aborted);
        ASSERT_EQ(own_calls.calls, 2);
        ASSERT_NE(own_calls.first, 0u);
        EXPECT_EQ(s.cover, own_calls.first);
        EXPECT_EQ(s.out & 3, COVER_OWN);
        EXPECT_EQ((s.out >> 2) & 3, 0u);
        pf_mono16.tile_free(0, (void*)(uintptr_t)own_calls.first);
    }
}

namespace {

// What a binned form's set-up leaves beside the planes until the test ends.
struct BinnedForm {
    ScatterImage image{};
    PointChunkOwner points{};
    ~BinnedForm()
    {
        point_chunks_free(&points);
        for (ImageBuffer*& b : image.levels) imgbuf_release(&b);
    }
};

// The stamp pass's bin: one instance of a 16-pixel stamp of full coverage
// (level 0 alone is read at that size), made from a dab that defers part of
// its amount.
void bin_stamp(PassFixture& f, BinnedForm& k)
{
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    s->tool_kind = KIND_PENCIL;
    s->tile_paint = stamp_tile_paint;
    s->bin_free = stamp_bin_free;
    rng_seed(&c->rng[0], 42);
    k.image.width = k.image.height = k.image.size = 16;
    k.image.bits = 8;
    ImageBuffer* b = imgbuf_create(16, 16, 2);
    for (i32 y = 0; y < 16; y++)
        for (i32 x = 0; x < 16; x++) imgbuf_row_as<u16>(b, y)[x] = 0x4000;
    imgbuf_fill_margins(b, IMGBUF_MARGIN_CLEAR);
    k.image.levels[0] = b;
    DabNode* d = round_dab(c, 48.0, 16.0, 4, 16, 0x4000, 0x2000);
    set_batch(c, {d});
    StampGroup g = {};
    g.size_factor = 1.0;
    stamp_instance_make(s, c, &g, &k.image, d);
}

// A bristle point of the bristle pass, binned in every tile its box covers.
void bin_point(PassFixture& f, BinnedForm& k, double x, double y, u16 total, u16 now, u32 times = 1)
{
    PointChunk* c = point_chunk_next(&k.points);
    const u32 j = c->count++;
    PointEntry& e = c->entries[j];
    e.x = (float)x;
    e.y = (float)y;
    e.radius = 6.0f;
    e.bristle.inner = 2.0f;
    e.bristle.edge_bend = e.bristle.edge_blend = 0;
    e.bristle.amount_total = total;
    e.bristle.amount_now = now;
    e.bristle.density = e.bristle.mixing = e.bristle.texture = e.bristle.pad = 0;
    Rect r;
    for (u32 i = 0; i < times; i++) ASSERT_TRUE(tile_bin_put(f.stroke(), c, j, true, &r));
}

void bristle_hooks(PassFixture& f)
{
    f.stroke()->tile_paint = bristle_tile_paint;
    f.stroke()->bin_free = tile_bin_free;
}

} // namespace

// The same for the forms that paint from tile bins (stamps, bristle points),
// set up as their passes leave the bins, run on the planes' own entries as
// the tile pass runs them: when the deferred slot's block runs out, the
// stroke's clean-up finds the first slot's block by the flags and the bin
// chain the hook has not yet given back by the bin slot. The pools hold
// after it what they held before the bins were made, and no block was given
// back twice (the pools report a second free and do not link it).
TEST(TilePaintHooks, BinnedFormsLeaveTheCleanUpEveryBlockWhenTheNextBlockRunsOut)
{
    struct Case {
        const char* name;
        void (*bin)(PassFixture&, BinnedForm&);
        u32 bin_blocks; // bin blocks of the painted tile's chain
    };
    const Case cases[] = {
        {"stamp", bin_stamp, 0},
        {"bristle point",
         [](PassFixture& f, BinnedForm& k) {
             bristle_hooks(f);
             bin_point(f, k, 48.0, 16.0, 0x6000, 0x4000);
         },
         1},
        // A first bin block full of a point that defers nothing takes the
        // first slot's block; the deferring point sits in the second, which
        // the hook reaches after giving the first back.
        {"bristle point in the second bin block",
         [](PassFixture& f, BinnedForm& k) {
             bristle_hooks(f);
             bin_point(f, k, 46.0, 14.0, 0x4000, 0x4000, TILE_BIN_ENTRIES);
             bin_point(f, k, 48.0, 16.0, 0x6000, 0x4000);
         },
         2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EngineScope e;
        PassFixture f(64, 64);
        BrushStroke* st = f.stroke();
        StrokeWorkPlanes* p = f.planes;
        const u64 cover_free0 = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
        const u64 bin_free0 = tilepool_free_count(TILEPOOL_PRIMARY_8192, 0);
        {
            BinnedForm form;
            k.bin(f, form);
            ASSERT_FALSE(HasFatalFailure());
            // The painted tile alone holds a bin.
            for (i32 t = 0; t < p->tiles_x * p->tiles_y; t++) {
                ASSERT_EQ(p->bins[t / p->tiles_x][t % p->tiles_x] != 0, t == 1) << "tile " << t;
            }
            u64& bin = p->bins[0][1];
            std::vector<u64> chain;
            if (k.bin_blocks) {
                for (const TileBinBlock* b = (const TileBinBlock*)(uintptr_t)bin; b; b = b->next)
                    chain.push_back((u64)(uintptr_t)b);
                ASSERT_EQ(chain.size(), k.bin_blocks);
            }
            st->cover_own = own_then_out_of_memory;
            own_calls = {};
            const Rect tile = {32, 0, 64, 32};
            bool aborted = false;
            try {
                st->tile_paint(0, &tile, st, f.copy(), brush_work_record(0), 0, &p->flags[0][1], &p->cover[0][1],
                               &p->deferred[0][1], &bin);
            } catch (const ErrAbort&) {
                aborted = true;
            }
            ASSERT_TRUE(aborted);
            ASSERT_EQ(own_calls.calls, 2);
            ASSERT_NE(own_calls.first, 0u);
            EXPECT_EQ(p->cover[0][1], own_calls.first);
            EXPECT_EQ(p->flags[0][1] & 3, COVER_OWN);
            EXPECT_EQ((p->flags[0][1] >> 2) & 3, 0u);
            // The bin slot holds the block the hook was in: the ones before it
            // went back to the pool.
            if (k.bin_blocks) {
                EXPECT_EQ(bin, chain.back());
            }
            ReportWatch watch;
            f.release_coverage();
            const std::vector<SeenReport> seen = watch.take();
            EXPECT_EQ(seen.size(), 0u) << (seen.empty() ? "" : "first: " + std::string(seen[0].text.begin(), seen[0].text.end()));
            if (st->bin_free == stamp_bin_free) stamp_list_free(st, f.copy());
        }
        EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), cover_free0);
        EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_8192, 0), bin_free0);
        st->cover_own = dab_cover_own_tile;
    }
}
