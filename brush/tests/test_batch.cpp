/*
 * Cuts the pending dabs of a brush stroke into batches, finishes those batches, and checks the
 * sizes, amounts, rectangles and lists that result. The path under test runs from dab_batch_size,
 * which picks a count, through dab_batch_prepare, which moves that many dabs from the head of the
 * pending list to the spine and links them through batch_next, to batch_trim, which frees the
 * oldest spine dabs. Other tests take up later stages: batch bounds, deferred coverage, tile bins
 * and the finish step. Each test opens an EngineScope first, so it outlives the strokes and
 * fixtures declared after it. Sizing reads and updates the adaptive length and dab rate in the
 * copy, so the tests set these by hand before preparing a batch.
 */
#include <gtest/gtest.h>

#include "brush/tests/support/passfix.h"
#include "document/canvaslevels.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"

#include <cmath>

namespace {

// n pending dabs of a size on the copy.
void add_pending(StrokeCopy* copy, int n, double size, double opacity = 1.0)
{
    // The centres lie one pixel apart in x, and round_dab takes a radius, hence size / 2. Dabs go
    // on the end of the list, so their serials follow list order.
    for (int i = 0; i < n; i++) {
        DabNode* d = round_dab(copy, 10.0 + i, 10.0, 0.0, size / 2);
        d->opacity = (float)opacity;
        dab_list_append(&copy->pending, d);
    }
}

// The count a copy's batch takes with L already at its largest.
int batch_count(BrushStroke* s, StrokeCopy* c)
{
    i32 h = 0, k = 0, n = 0;
    // The length, the rate and the last added count are all set to 30 or more, above the largest
    // count the size table expects (20), so the adaptive length never decides the result. The
    // helper overwrites these three fields on each call, and it returns -1 when dab_batch_size
    // declines to start a batch.
    c->adaptive_length = 30;
    ravg_fill(&c->dab_rate, 20, 40.0);
    c->dabs_added = 40;
    return dab_batch_size(s, c, &h, &k, &n) ? n : -1;
}

} // namespace

// The base size is 12 in each case. Between the limits the count moves linearly with dab size: a
// Brush goes from 8 at 20 pixels to 12 at 40, so 30 gives 10, and a Pencil goes from 20 at one
// pixel to 12 at 9, so 5 gives 16.
TEST(BatchSize, FollowsKindSizeAndFixedFlag)
{
    EngineScope e;
    struct Case {
        u32 kind;
        u8 fixed;
        double size;
        u32 wavno;
        int want;
    } cases[] = {
        {KIND_BRUSH, 1, 5.0, 0, 12},   // fixed: the base size
        {KIND_BRUSH, 0, 40.0, 0, 12},  // 40 pixels and more: the base size
        {KIND_BRUSH, 0, 20.0, 0, 8},   // 20 pixels: rint((12 + 4) / 2)
        {KIND_BRUSH, 0, 30.0, 0, 10},  // halfway between
        {KIND_MARKER, 0, 5.0, 0, 4},   // small markers: b = 4
        {KIND_MARKER, 0, 5.0, 3, 6},   // deeper blot levels: b = 6
        {KIND_MARKER, 0, 20.0, 0, 12}, // 10 or more above h: the base size
        {KIND_MARKER, 1, 5.0, 0, 12},
        {KIND_PENCIL, 0, 1.0, 0, 20},  // one-pixel dabs: 20
        {KIND_PENCIL, 0, 9.0, 0, 12},  // 9 pixels and more: the base size
        {KIND_PENCIL, 0, 5.0, 0, 16},
        {KIND_PENCIL, 1, 1.0, 0, 12},
    };
    for (const Case& k : cases) {
        // A new stroke for each case keeps the adaptive state and the largest dab of one case out
        // of the next.
        TestStroke t(10.0);
        t.stroke.effective_kind = k.kind;
        t.stroke.fixed_batch = k.fixed;
        t.stroke.base_batch_size = 12;
        t.stroke.wavno = k.wavno;
        // Forty dabs are twice the largest expected count, so the pending list never limits the
        // batch.
        add_pending(t.copy(), 40, k.size);
        EXPECT_EQ(batch_count(&t.stroke, t.copy()), k.want) << k.kind << " " << k.size;
        if (k.kind == KIND_MARKER) {
            EXPECT_EQ(t.copy()->largest_dab, k.size);
        }
    }
}

TEST(BatchSize, WaitsForDabsUnlessFinalOrFirst)
{
    EngineScope e;
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    s->effective_kind = KIND_PENCIL;
    s->fixed_batch = 1;
    s->base_batch_size = 8;
    // Five dabs are fewer than the base size of 8, so an ordinary step has to wait for more.
    add_pending(t.copy(), 5, 10.0);
    i32 h, k, n;
    EXPECT_EQ(batch_count(s, t.copy()), -1);
    s->first_step = 1;
    // Sizing leaves the pending list alone: the same five dabs are counted again in the final pass
    // below.
    EXPECT_EQ(batch_count(s, t.copy()), 5);
    s->first_step = 0;
    s->final_pass = 1;
    EXPECT_EQ(batch_count(s, t.copy()), 5);
    // Two-coverage brushes hold 3 dabs back for the secondary list.
    s->final_pass = 0;
    s->flat = 1;
    s->first_step = 1;
    // Called directly because batch_count drops h and k. Of the 5 pending dabs 3 are held back,
    // which leaves n = 2.
    ASSERT_TRUE(dab_batch_size(s, t.copy(), &h, &k, &n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(k, 3);
    // The adaptive length moves one step per call toward the recent rate.
    TestStroke u(10.0);
    u.stroke.effective_kind = KIND_PENCIL;
    u.stroke.fixed_batch = 1;
    u.stroke.base_batch_size = 8;
    add_pending(u.copy(), 30, 10.0);
    // The latest step added 6 dabs, so the length climbs 1, 2, ... 6 and stays at 6 for calls 7
    // and 8. The last batch is therefore 6, below the base size of 8, although 30 dabs are
    // waiting.
    u.copy()->dabs_added = 6;
    for (int i = 1; i <= 8; i++) {
        ASSERT_TRUE(dab_batch_size(&u.stroke, u.copy(), &h, &k, &n));
        EXPECT_EQ(u.copy()->adaptive_length, std::min(i, 6));
    }
    EXPECT_EQ(n, 6);
}

TEST(BatchPrepare, FadingBatchDefersTheTailOfItsDabs)
{
    EngineScope e;
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    s->effective_kind = KIND_PENCIL;
    s->fixed_batch = 1;
    s->base_batch_size = 4;
    s->fade = 1;
    StrokeCopy* c = t.copy();
    add_pending(c, 6, 10.0, 0.5);
    c->adaptive_length = 4;
    ravg_fill(&c->dab_rate, 20, 4.0);
    c->dabs_added = 4;
    // Prepare takes 4 of the 6 pending dabs and appends them to the spine, leaving 2. An opacity
    // of 0.5 becomes 0x4000 on a scale where 0x8000 is full.
    ASSERT_TRUE(dab_batch_prepare(s, c));
    std::vector<const DabNode*> b;
    for (const DabNode* d = c->batch_first; d; d = d->batch_next) b.push_back(d);
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(c->pending.count, 2);
    EXPECT_EQ(c->spine.count, 4);
    for (const DabNode* d : b) EXPECT_EQ(d->amount_total, 0x4000);
    // w = 1, 3/4, 1/2, 1/4 of the opacity now, the rest deferred.
    const u16 now[] = {0x4000, 0x3000, 0x2000, 0x1000};
    // Now and deferred must add up to the total for every dab. Dab 1 has weight 3/4: 0x3000 now
    // and 0x1000 later.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(b[i]->amount_now, now[i]) << i;
        EXPECT_EQ(b[i]->amount_deferred, 0x4000 - now[i]) << i;
    }
    // In the final pass nothing is deferred; the spine keeps 3 after trimming.
    s->final_pass = 1;
    // Only 2 dabs are left for a base size of 4, and the final pass lets this short batch through.
    // The spine then holds 6, and the trim cuts it to 3.
    ASSERT_TRUE(dab_batch_prepare(s, c));
    for (const DabNode* d = c->batch_first; d; d = d->batch_next) {
        EXPECT_EQ(d->amount_now, 0x4000);
        EXPECT_EQ(d->amount_deferred, 0);
    }
    batch_trim(s, c);
    EXPECT_EQ(c->spine.count, 3);
    // Edge mode keeps a longer history. The 3 dabs left on the spine plus 20 new ones make 23, and
    // the trim leaves 16 instead of 3.
    s->edge_mode = 1;
    add_pending(c, 20, 10.0);
    s->final_pass = 1;
    while (c->pending.count) ASSERT_TRUE(dab_batch_prepare(s, c));
    EXPECT_EQ(c->spine.count, 23);
    batch_trim(s, c);
    EXPECT_EQ(c->spine.count, 16);
}

TEST(BatchPrepare, MarkerDefersBySquareRootAndMixingUsesItsTable)
{
    EngineScope e;
    {
        TestStroke t(10.0);
        t.stroke.effective_kind = t.stroke.mixing_kind = KIND_MARKER;
        t.stroke.fixed_batch = 1;
        t.stroke.base_batch_size = 4;
        t.stroke.fade = 1;
        StrokeCopy* c = t.copy();
        add_pending(c, 4, 10.0, 1.0);
        // Only the last dab gets this value. Scaled by 32768 it becomes the largest edge of the
        // batch, 16384, checked below.
        c->pending.last->mixing_amount = 0.5f;
        t.stroke.first_step = 1;
        c->adaptive_length = 4;
        ravg_fill(&c->dab_rate, 20, 4.0);
        ASSERT_TRUE(dab_batch_prepare(&t.stroke, c));
        const double w[] = {1.0, 0.75, 0.5, 0.25};
        int i = 0;
        for (const DabNode* d = c->batch_first; d; d = d->batch_next, i++) {
            // Unlike the fading Pencil, a Marker paints its full amount now, so now and deferred
            // do not add up to the total. With weight 1/4 the deferred share is 1 - sqrt(0.25) =
            // 0.5, or 16384.
            EXPECT_EQ(d->amount_now, 0x8000);
            EXPECT_EQ(d->amount_deferred, (u16)std::rint((1.0 - std::sqrt(w[i])) * 32768.0)) << i;
        }
        EXPECT_EQ(c->largest_edge, 0.5 * 32768.0);
        EXPECT_EQ(c->ring_first, c->batch_first); // no earlier spine dabs to reach back to
    }
    // The n = 3 row of a table: buckets 0 and 1 alike, bucket 5 different.
    std::vector<float> data(MIX_BUCKETS * 2 * (1 + 2 + 3), 0.0f);
    // The table only points at data, so the vector must outlive it. For each bucket a batch size n
    // has a row of 2n shares, first n for now and then n deferred, which gives the 2 * (1 + 2 + 3)
    // floats per bucket.
    MixAmountTable table = {3, data.data()};
    for (int b = 0; b < MIX_BUCKETS; b++) {
        float* row = const_cast<float*>(mix_amount_shares(&table, 3, b));
        const float lo[6] = {1.0f, 0.9f, 0.8f, 0.0f, 0.4f, 0.5f}, hi[6] = {1.0f, 0.86f, 0.8f, 0.0f, 0.42f, 0.42f};
        // Bucket 4 is the mean of the two rows, which makes interpolation visible: its share for
        // dab 1 now is (0.9 + 0.86) / 2 = 0.88.
        for (int j = 0; j < 6; j++) row[j] = b == 5 ? hi[j] : b == 4 ? (lo[j] + hi[j]) / 2 : lo[j];
    }
    struct Case {
        double opacity;
        double now1, deferred2; // shares of dab 1 now and dab 2 deferred
    } cases[] = {{0.1, 0.9, 0.5}, {0.7, (0.9 + 0.88) / 2, (0.5 + 0.46) / 2}, {1.0, 0.86, 0.42}};
    // Opacity picks a position on the bucket scale, opacity times 5. For 0.7 that is 3.5, halfway
    // between bucket 3 (0.9) and bucket 4 (0.88), so dab 1 paints 0.7 * 0.89 of full now. The
    // tolerance of 1 absorbs rounding to an integer amount.
    for (const Case& k : cases) {
        TestStroke t(10.0);
        t.stroke.effective_kind = t.stroke.mixing_kind = KIND_BRUSH;
        t.stroke.blend_curve = 1.0;
        t.stroke.fixed_batch = 1;
        t.stroke.base_batch_size = 3;
        t.stroke.fade = 1;
        t.stroke.mix_table = &table;
        StrokeCopy* c = t.copy();
        add_pending(c, 3, 50.0, k.opacity);
        t.stroke.first_step = 1;
        c->adaptive_length = 3;
        ravg_fill(&c->dab_rate, 20, 3.0);
        ASSERT_TRUE(dab_batch_prepare(&t.stroke, c));
        const DabNode* d1 = c->batch_first->batch_next;
        const DabNode* d2 = d1->batch_next;
        EXPECT_NEAR(d1->amount_now, k.opacity * k.now1 * 32768.0, 1.0) << k.opacity;
        EXPECT_NEAR(d2->amount_deferred, k.opacity * k.deferred2 * 32768.0, 1.0) << k.opacity;
        EXPECT_EQ(c->batch_first->amount_deferred, 0);
    }
}

TEST(BatchPrepare, LargeTwoCoverageDabsLinkTheSecondaryList)
{
    EngineScope e;
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    s->effective_kind = KIND_PENCIL;
    s->fixed_batch = 1;
    s->base_batch_size = 2;
    s->flat = 1;
    StrokeCopy* c = t.copy();
    // Twelve dabs leave 8 pending after two batches of 2, enough to supply the 3 that follow the
    // batch in the secondary list.
    add_pending(c, 12, 30.0);
    for (DabNode* d = c->pending.first; d; d = d->pending_next) d->large = 1;
    c->adaptive_length = 2;
    ravg_fill(&c->dab_rate, 20, 2.0);
    c->dabs_added = 2;
    ASSERT_TRUE(dab_batch_prepare(s, c)); // serials 0, 1
    ASSERT_TRUE(dab_batch_prepare(s, c)); // serials 2, 3
    ASSERT_TRUE(c->secondary_in_use);
    std::vector<i32> serials;
    for (const DabNode* d = c->secondary_first; d; d = d->secondary_next) serials.push_back(d->serial);
    // Held 3 back (only 2 exist), the batch, then 3 pending dabs.
    EXPECT_EQ(serials, (std::vector<i32>{0, 1, 2, 3, 4, 5, 6}));
}

TEST(BatchBounds, WorkRectangleAndEmptyBatches)
{
    EngineScope e;
    PassFixture f(100, 80);
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    s->deferred_coverage = 1;
    set_batch(c, {round_dab(c, 10.5, 10.5, 1, 3), round_dab(c, 20.25, 12.0, 1, 4)});
    // The rectangle joins both dabs and rounds outward: left is floor(10.5 - 3) = 7, right is
    // ceil(20.25 + 4) = 25 and bottom is 12 + 4 = 16.
    dab_batch_bounds(1, 0, s, c, nullptr);
    EXPECT_FALSE(c->empty_batch);
    EXPECT_EQ(c->batch_rect.left, 7);
    EXPECT_EQ(c->batch_rect.top, 7);
    EXPECT_EQ(c->batch_rect.right, 25);
    EXPECT_EQ(c->batch_rect.bottom, 16);
    EXPECT_EQ(s->work_rect.right, 25);
    EXPECT_TRUE(c->prev_batch_pending);
    // The next batch's work rectangle still covers this one (deferred coverage).
    c->batch_rect_valid = 0;
    set_batch(c, {round_dab(c, 60.0, 60.0, 1, 2)});
    // The dab spans 58 to 62, yet the work rectangle starts at 7 because the previous batch is
    // still pending. The changed rectangle ends at 62.
    dab_batch_bounds(1, 0, s, c, nullptr);
    EXPECT_EQ(s->work_rect.left, 7);
    EXPECT_EQ(s->work_rect.bottom, 62);
    EXPECT_EQ(c->changed_rect.right, 62);
    // Large dabs paint one batch per call, small ones up to the threshold.
    EXPECT_EQ(c->batch_quota, (i32)((1.0 - 4 * 0.005) * 64));
    // Wholly outside the canvas: empty, nothing painted.
    c->batch_rect_valid = 0;
    // A previous batch still marked pending would be joined to the work rectangle, so it is
    // cleared to test the outside dab by itself. That dab ends at x = -45.
    c->prev_batch_pending = 0;
    set_batch(c, {round_dab(c, -50.0, 20.0, 1, 5)});
    dab_batch_bounds(1, 0, s, c, nullptr);
    EXPECT_TRUE(c->empty_batch);
    // A corner outside the outer radius is not touched.
    const Rect tile = {32, 32, 64, 64};
    // The tile corner is at (32, 32). From (28, 28) it is about 5.66 away, beyond the radius of 5,
    // although the bounding boxes overlap. From (29, 29) it is about 4.24 away, so the tile is
    // touched from its left edge to 29 + 5 = 34.
    set_batch(c, {round_dab(c, 28.0, 28.0, 1, 5)});
    BrushWorkRecord w{};
    EXPECT_EQ(dab_tile_touch(0, &tile, s, c, &w, nullptr), 0u);
    set_batch(c, {round_dab(c, 29.0, 29.0, 1, 5)});
    EXPECT_EQ(dab_tile_touch(0, &tile, s, c, &w, nullptr), 3u);
    EXPECT_EQ(w.left, 32);
    EXPECT_EQ(w.right, 34);
}

TEST(DeferredCoverage, SavedPerCopyAndRestored)
{
    EngineScope e;
    PassFixture f(32 * 40, 32 * 20, 2);
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    s->deferred_coverage = 1;
    StrokeWorkPlanes* p = f.planes;
    // 520 tiles with deferred coverage: solid ones and one own block.
    for (i32 k = 0; k < 520; k++) {
        plane_flags(p, k) = (u8)(COVER_SOLID << 2);
        plane_deferred(p, k) = 0x100 + k;
    }
    // Tile 7 holds the address of a real pool block, while the solid tiles hold plain numbers. Its
    // flags tell the release which kind it has.
    void* block = pf_mono16.tile_alloc(0);
    plane_flags(p, 7) = (u8)(COVER_OWN << 2);
    plane_deferred(p, 7) = (u64)(uintptr_t)block;
    c->batch_rect = {0, 0, 32 * 40, 32 * 20};
    c->batch_rect_valid = 1;
    // Saving moves the entries out of the planes into a chain of chunks on the copy, in tiles
    // covered by the batch rectangle, and zeroes the planes. A full chunk comes first and the
    // remaining 10 entries follow in the next.
    copy_deferred_save(s, c);
    ASSERT_NE(c->deferred_chunks, nullptr);
    EXPECT_EQ(c->deferred_chunks->count, (u32)DEFERRED_CHUNK_ENTRIES);
    ASSERT_NE(c->deferred_chunks->next, nullptr);
    EXPECT_EQ(c->deferred_chunks->next->count, 10u);
    for (i32 k = 0; k < 520; k++) {
        ASSERT_EQ(plane_flags(p, k), 0);
        ASSERT_EQ(plane_deferred(p, k), 0u);
    }
    // Restoring writes flags and values back to the same tiles and drops the chain. The block
    // address must return unchanged, since the tile still owns that block.
    copy_deferred_restore(s, c);
    EXPECT_EQ(c->deferred_chunks, nullptr);
    for (i32 k = 0; k < 520; k++) ASSERT_EQ(plane_flags(p, k), k == 7 ? COVER_OWN << 2 : COVER_SOLID << 2);
    EXPECT_EQ(plane_deferred(p, 8), 0x108u);
    EXPECT_EQ(plane_deferred(p, 7), (u64)(uintptr_t)block);
    // Released at the end of a stroke: the own block goes back to its pool.
    copy_deferred_save(s, c);
    // Counted after the save, so the difference comes from the release alone. It must be exactly
    // one: the 519 solid values are not addresses and must not reach the pool.
    const u64 before = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    stroke_deferred_release(s);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), before + 1);
    EXPECT_EQ(c->deferred_chunks, nullptr);
}

TEST(TileBins, RightBoundsAndChunkSpill)
{
    EngineScope e;
    PassFixture f(200, 100);
    BrushStroke* s = f.stroke();
    PointChunkOwner owner = {nullptr, 0};
    PointChunk* chunk = point_chunk_next(&owner);
    // An entry box ending at 32 lies in column 0 only; at 33 in columns 0 and 1.
    chunk->entries[0] = {28.0f, 10.0f, 4.0f, {}};
    chunk->entries[1] = {28.5f, 10.0f, 4.5f, {}};
    chunk->count = 2;
    Rect out;
    ASSERT_TRUE(tile_bin_put(s, chunk, 0, true, &out));
    EXPECT_EQ(out.right, 32);
    StrokeWorkPlanes* p = f.planes;
    // Each bin slot stores the address of its first block as an integer, with 0 for an empty bin.
    // The first index is the tile row and the second the column.
    TileBinBlock* b0 = (TileBinBlock*)(uintptr_t)p->bins[0][0];
    ASSERT_NE(b0, nullptr);
    EXPECT_EQ(b0->count, 1u);
    EXPECT_EQ(p->bins[0][1], 0u);
    ASSERT_TRUE(tile_bin_put(s, chunk, 1, true, &out));
    EXPECT_EQ(out.right, 33);
    EXPECT_EQ(b0->count, 2u);
    ASSERT_NE(p->bins[0][1], 0u);
    // An entry packs the chunk address and the point index into one word. This works because
    // chunks start on 8192-byte boundaries, leaving the low 13 bits free for the index.
    EXPECT_EQ(((TileBinBlock*)(uintptr_t)p->bins[0][1])->entries[0], (u64)(uintptr_t)chunk | 1);
    // Clipped away: nothing binned.
    chunk->entries[2] = {-20.0f, 10.0f, 4.0f, {}};
    EXPECT_FALSE(tile_bin_put(s, chunk, 2, true, &out));
    // The 1022nd entry of a tile starts a second bin block.
    for (int i = 0; i < TILE_BIN_ENTRIES - 1; i++) tile_bin_put(s, chunk, 0, true, &out);
    EXPECT_EQ(b0->count, (u64)TILE_BIN_ENTRIES);
    ASSERT_NE(b0->next, nullptr);
    EXPECT_EQ(b0->last, b0->next);
    EXPECT_EQ(b0->next->count, 1u);
    tile_bin_free(0, &p->bins[0][0]);
    tile_bin_free(0, &p->bins[0][1]);
    EXPECT_EQ(p->bins[0][0], 0u);
    // Chunks are tile blocks on a 8192-byte boundary; the 256th point starts a second.
    EXPECT_EQ((uintptr_t)chunk & 8191, 0u);
    // point_chunk_next only returns a chunk with room, and the caller counts the point. The first
    // chunk already counts 2, so these additions spill into the next one.
    for (int i = 0; i < POINT_CHUNK_ENTRIES; i++) point_chunk_next(&owner)->count++;
    EXPECT_EQ(point_chunk_next(&owner), chunk->next);
    EXPECT_NE(chunk->next, nullptr);
    point_chunks_free(&owner);
    EXPECT_EQ(owner.first, nullptr);
}

TEST(BatchFinish, CollectsChangedRectanglesAndCarriesTheMarksUp)
{
    EngineScope e;
    PassFixture f(200, 100, 2);
    BrushStroke* s = f.stroke();
    Canvas* canvas = blank_canvas(200, 100);
    ASSERT_NE(canvas, nullptr);
    s->canvas = canvas;
    // Level-0 marks in two tiles; only the changed one is carried up.
    const Rect t0 = {0, 0, 32, 32}, t5 = {160, 64, 192, 96};
    // Tile (5, 2) of level 0 lies under tile (2, 1) of level 1, since each level-1 tile covers two
    // by two. The changed rectangle from 10 to 20 reaches only the first mark.
    canvas_mark_level_tiles(canvas, &t0, 0, LEVEL_TILE_CHANGED);
    canvas_mark_level_tiles(canvas, &t5, 0, LEVEL_TILE_CHANGED);
    f.copy(0)->changed_rect = {10, 10, 20, 20};
    f.copy(0)->changed_valid = 1;
    f.copy(0)->batch_done = 3;
    f.copy(1)->batch_done = 5;
    f.copy(1)->more = 1;
    brush_batch_finish(1, 0, s);
    EXPECT_TRUE(s->batch_changed);
    EXPECT_EQ(s->batch_rect.left, 10);
    EXPECT_EQ(s->batch_rect.bottom, 20);
    // The copies are merged by maximum, not by sum: 3 and 5 give 5. One copy with more work is
    // enough to set more_pending, and the second copy adds no rectangle because its own is not
    // marked valid.
    EXPECT_EQ(s->pending_count, 5);
    EXPECT_TRUE(s->more_pending);
    EXPECT_TRUE(canvas_level_flag(canvas, 1, 0, 0) & LEVEL_TILE_DISPLAY);
    EXPECT_FALSE(canvas_level_flag(canvas, 1, 2, 1) & LEVEL_TILE_DISPLAY);
    canvas_destroy(&canvas);
    // Size weights: b up to 10 pixels, a from 200.
    EXPECT_EQ(size_weight_interp(2.0, 7.0, 0.5), 7.0);
    EXPECT_DOUBLE_EQ(size_weight_interp(2.0, 7.0, 10.0), 7.0);
    EXPECT_DOUBLE_EQ(size_weight_interp(2.0, 7.0, 200.0), 2.0);
    EXPECT_DOUBLE_EQ(size_weight_interp(2.0, 7.0, 400.0), 2.0);
    // The weight is linear in 1 / size, not in size: (1/20 - 1/200) / (1/10 - 1/200) = 0.045 /
    // 0.095.
    EXPECT_DOUBLE_EQ(size_weight_interp(2.0, 7.0, 20.0), 2.0 + 5.0 * 0.45 / 0.95);
}

TEST(BatchFinish, LayerEffectsRunOnEveryWorkerOverTheGrownRectangle)
{
    EngineScope e(3);
    const i32 n = (i32)job_worker_count();
    PassFixture f(200, 100);
    BrushStroke* s = f.stroke();
    Canvas* canvas = blank_canvas(200, 100);
    ASSERT_NE(canvas, nullptr);
    s->canvas = canvas;
    s->multi_thread = 1;
    s->effect_bits = 1;
    // The effect width grows the changed rectangle by 6 on every side, so 40 .. 50 becomes 34 ..
    // 56 and 50 .. 60 becomes 44 .. 66.
    f.layer.effect_width = 6;
    f.copy()->changed_rect = {40, 50, 50, 60};
    f.copy()->changed_valid = 1;
    // A mark just inside the grown rectangle (34 .. 56, 44 .. 66), in a tile
    // row the changed rectangle does not reach.
    const Rect grown_only = {40, 65, 41, 66};
    canvas_mark_level_tiles(canvas, &grown_only, 0, LEVEL_TILE_CHANGED);
    // These are static because the hook is a plain function pointer, so its lambda cannot capture
    // locals. The counter is raised atomically since several workers run the hook.
    static volatile i32 effect_calls;
    static Rect effect_seen;
    effect_calls = 0;
    brush_canvas_hooks.effect_cache_job = [](i32, i32, Layer*, const Rect* r) {
        effect_seen = *r;
        __atomic_add_fetch(&effect_calls, 1, __ATOMIC_ACQ_REL);
    };
    brush_batch_finish_run(s);
    EXPECT_EQ(effect_calls, n);
    EXPECT_EQ(effect_seen.left, 34);
    EXPECT_EQ(effect_seen.right, 56);
    EXPECT_EQ(effect_seen.bottom, 66);
    EXPECT_TRUE(canvas_level_flag(canvas, 1, 0, 1) & LEVEL_TILE_DISPLAY);
    // Nothing changed: no effect work.
    f.copy()->changed_valid = 0;
    brush_batch_finish_run(s);
    EXPECT_EQ(effect_calls, n);
    // The hooks are global and must be cleared, or later tests would still call this lambda.
    brush_canvas_hooks = {};
    canvas_destroy(&canvas);
}

TEST(DabPool, ReusedRecordsStartWithoutAmounts)
{
    EngineScope e;
    DabNode* d = dab_node_alloc();
    d->amount_now = d->amount_deferred = d->amount_total = d->edge_amount = 0x1234;
    // The link to itself is a deliberate trap: if it survived reuse, walking the batch chain would
    // never end.
    d->batch_next = d;
    dab_node_free(d);
    DabNode* again = dab_node_alloc();
    ASSERT_EQ(again, d); // the pool hands the same block back first
    EXPECT_EQ(again->amount_now, 0);
    EXPECT_EQ(again->amount_deferred, 0);
    EXPECT_EQ(again->amount_total, 0);
    EXPECT_EQ(again->edge_amount, 0);
    EXPECT_EQ(again->batch_next, nullptr);
    dab_node_free(again);
}

TEST(BatchTrim, EdgeModeReleasesTheCachedRingsOfFreedDabs)
{
    EngineScope e;
    static std::vector<i32> released;
    static Rect released_rect;
    static int calls;
    // The static results outlive each pass of the loop, so they are cleared before every form.
    for (u32 form : {(u32)FORM_ROUND, (u32)FORM_BLOT, (u32)FORM_SHAPE}) {
        released.clear();
        calls = 0;
        TestStroke t(10.0);
        BrushStroke* s = &t.stroke;
        s->edge_mode = 1;
        s->form_category = form;
        s->edge_release = [](BrushStroke*, StrokeCopy*, const Rect* r, const i32* serials, i32 count) {
            released.insert(released.end(), serials, serials + count);
            released_rect = *r;
            calls++;
        };
        StrokeCopy* c = t.copy();
        for (int i = 0; i < 20; i++) {
            DabNode* d = dab_node_new(c, true);
            // Each box differs in position and height so that the union can be checked. Dabs 0 to
            // 3 are freed: right is 10 * 3 + 8 = 38 and bottom is 13 + 3 = 16.
            d->edge_bounds = {10 * i, 5, 10 * i + 8, 13 + i};
            dab_list_append(&c->spine, d);
        }
        batch_trim(s, c);
        EXPECT_EQ(c->spine.count, 16);
        EXPECT_EQ(c->spine.first->serial, 4);
        if (form == FORM_SHAPE) {
            EXPECT_EQ(calls, 0); // only the round and blot forms cache edge rings
            continue;
        }
        // The four freed dabs are reported in one call, with all their serials and the union of
        // their edge bounds.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(released, (std::vector<i32>{0, 1, 2, 3}));
        EXPECT_EQ(released_rect.left, 0);
        EXPECT_EQ(released_rect.top, 5);
        EXPECT_EQ(released_rect.right, 38);
        EXPECT_EQ(released_rect.bottom, 16);
        // Nothing more to free: no release.
        batch_trim(s, c);
        EXPECT_EQ(calls, 1);
    }
}
