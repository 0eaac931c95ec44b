// Smudge: batches and their pixel offsets, pick-up matrices, the smear of
// the tile pass (plain, coloured, alpha-locked, carried), and whole strokes
// with undo and any worker count.
#include "brush/smudge.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "foundation/job.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"

#include "brush/tests/support/smudgefix.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A smudge stroke over a colour layer driven with hand-made dabs.
struct SmudgeFix : PassFixture {
    explicit SmudgeFix(bool carry = false, i32 w = 96, i32 h = 96) : PassFixture(w, h)
    {
        BrushStroke* s = stroke();
        s->tool_kind = s->effective_kind = KIND_SMUDGE;
        s->smudge_texture = carry;
        s->multi_thread = 1;
        s->flush_threshold = 1000;
        hooks_install_smudge(s);
    }
    ~SmudgeFix() { smudge_free_pickup(stroke()); }
    // Dabs of radius r at the centres join the pending list (full opacity,
    // pick-up weight 0x4000 - density x 0x4000, colouring mixing x 0x1000).
    void add(const std::vector<Centre>& centres, double r, double density = 1.0, double mixing = 0.0)
    {
        for (const Centre& c : centres) {
            DabNode* d = round_dab(copy(), c[0], c[1], r * 0.5, r);
            d->density_amount = (float)density;
            d->mixing_amount = (float)mixing;
            dab_list_append(&copy()->pending, d);
        }
    }
    // Runs the rasterise loop until every pending dab is smeared.
    void run()
    {
        for (int guard = 0; guard < 100 && copy()->pending.count; guard++) brush_rasterise(stroke());
    }
    std::vector<u64> pixels() { return grid_pixels(grid(), {0, 0, width, height}); }
};

} // namespace

// Offsets: the first dab pulls from itself, steps of one pixel in either
// axis pull from the pixel behind, a jump of more pulls nothing; batches
// take at most 15 dabs; the stroke's last pixel carries over to the next
// batch.
TEST(SmudgeBatch, OffsetsAndBatchSizes)
{
    EngineScope e;
    SmudgeFix f;
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    const SmudgeState* st = smudge_state(c);
    f.add({{10.5, 10.5}, {11.5, 11.5}, {12.2, 10.9}, {15.5, 10.5}, {14.5, 9.5}, {14.5, 12.5}}, 3.0);
    ASSERT_TRUE(smudge_batch_prepare(s, c));
    ASSERT_EQ(st->batch_count, 6);
    EXPECT_EQ(c->batch_size, 6);
    const i32 expect[6][2] = {{0, 0}, {-1, -1}, {-1, 1}, {0, 0}, {1, 1}, {0, 0}};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(st->offset[i][0], expect[i][0]) << i;
        EXPECT_EQ(st->offset[i][1], expect[i][1]) << i;
    }
    // The next batch continues from (14, 12).
    f.add({{13.5, 13.5}}, 3.0);
    ASSERT_TRUE(smudge_batch_prepare(s, c));
    EXPECT_EQ(st->batch_count, 1);
    EXPECT_EQ(st->offset[0][0], 1);
    EXPECT_EQ(st->offset[0][1], -1);
    // 16 pending dabs: 15, then 1, then no batch.
    f.add(line(14.5, 14.5, 1, 0, 16), 3.0);
    ASSERT_TRUE(smudge_batch_prepare(s, c));
    EXPECT_EQ(st->batch_count, 15);
    EXPECT_EQ(c->pending.count, 1);
    ASSERT_TRUE(smudge_batch_prepare(s, c));
    EXPECT_EQ(st->batch_count, 1);
    EXPECT_FALSE(smudge_batch_prepare(s, c));
}

// In carry mode a dab may shift the carried image of the one before only
// when its odd diameter, ceil(2 (r + 0.5)) | 1, has not grown; a jump
// clears the flag too.
TEST(SmudgeBatch, CarryKeepFlags)
{
    EngineScope e;
    SmudgeFix f(true);
    const SmudgeState* st = smudge_state(f.copy());
    ASSERT_NE(st->current, nullptr);
    ASSERT_NE(st->previous, nullptr);
    const double radii[] = {2.0, 2.0, 2.1, 2.0, 2.0};
    const Centre at[] = {{20.5, 20.5}, {21.5, 20.5}, {22.5, 20.5}, {23.5, 20.5}, {26.5, 20.5}};
    for (int i = 0; i < 5; i++) f.add({at[i]}, radii[i]);
    ASSERT_TRUE(smudge_batch_prepare(f.stroke(), f.copy()));
    const u8 expect[] = {0, 1, 0, 1, 0};
    for (int i = 0; i < 5; i++) EXPECT_EQ(st->keep[i], expect[i]) << i;
    EXPECT_EQ(st->last_diameter, 5);
}

// A matrix stands for the tiles around its dab: negative positions go to
// negative tiles, the square is clipped to the canvas.
TEST(SmudgeBatch, PickupMatrixPlacement)
{
    EngineScope e;
    PickupMatrix* m = pickup_matrix_alloc(2, &pf_color16x4);
    ASSERT_NE(m, nullptr);
    const Rect canvas = {0, 0, 100, 80};
    pickup_matrix_place(m, -3.5, 40.2, 2.0, &canvas); // d 5, m 2: square x -6 .. -1
    EXPECT_EQ(m->origin_col, -1);
    EXPECT_EQ(m->origin_row, 1);
    EXPECT_EQ(m->end_col, 1);
    EXPECT_FALSE(m->non_empty);
    pickup_matrix_place(m, 1.5, 78.5, 2.1, &canvas); // d 7: x -2 .. 5, y 75 .. 82
    EXPECT_TRUE(m->non_empty);
    EXPECT_EQ(m->square.left, 0);
    EXPECT_EQ(m->square.right, 5);
    EXPECT_EQ(m->square.top, 75);
    EXPECT_EQ(m->square.bottom, 80);
    EXPECT_EQ(m->origin_col, -1);
    pickup_matrix_free(&m, &pf_color16x4);
    EXPECT_EQ(m, nullptr);
    pickup_matrix_place(nullptr, 0, 0, 1, &canvas); // ignored
}

// A single dab, or dabs that jump more than a pixel, smear nothing; steps of
// one pixel do.
TEST(SmudgePass, FirstDabAndJumpsSmearNothing)
{
    EngineScope e;
    struct Case {
        std::vector<Centre> dabs;
        bool changes;
    } cases[] = {
        {{{40.5, 40.5}}, false},
        {line(20.5, 20.5, 2, 0, 12), false},
        {line(20.5, 20.5, 0, -3, 8), false},
        {line(20.5, 20.5, 1, 1, 12), true},
        {line(60.5, 60.5, -1, 1, 12), true},
    };
    for (const Case& k : cases) {
        SmudgeFix f;
        fill_grid(f.grid(), pattern);
        const std::vector<u64> before = f.pixels();
        f.add(k.dabs, 6.0);
        f.run();
        EXPECT_EQ(f.pixels() != before, k.changes) << k.dabs.size();
    }
}

// Diagonal steps drag colour along the direction of travel: a red square
// under dabs moving down and right (or down and left) moves that way, its
// old place empties, and nothing appears behind it.
TEST(SmudgePass, DiagonalStepsDragColourAlong)
{
    EngineScope e;
    for (int sx : {1, -1}) {
        SCOPED_TRACE(sx);
        SmudgeFix f;
        const i32 ox = 48, oy = 40;
        auto red = [&](i32 x, i32 y) { return std::abs(x - ox) <= 1 && std::abs(y - oy) <= 1; };
        fill_grid(f.grid(), [&](i32 x, i32 y) { return red(x, y) ? px4(0, 0, 0x4000, 0x4000) : 0; });
        f.add(line(ox + 0.5 - 3 * sx, oy - 2.5, sx, 1, 9), 5.0);
        f.run();
        const TileGrid* g = f.grid();
        double mass = 0, cx = 0, cy = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 96; x++) {
                const u64 p = grid_pixel(g, x, y);
                ASSERT_LE(ch(p, 2), ch(p, 3)); // still premultiplied
                const double r = ch(p, 2);
                mass += r, cx += r * x, cy += r * y;
                // Nothing up and behind the square's start.
                if (y < oy - 1 || (x - ox) * sx < -1) {
                    ASSERT_EQ(p, 0u) << x << "," << y;
                }
            }
        ASSERT_GT(mass, 0.0);
        cx /= mass, cy /= mass;
        EXPECT_GT((cx - ox) * sx, 2.0);
        EXPECT_GT(cy - oy, 2.0);
        EXPECT_LT(ch(grid_pixel(g, ox - sx, oy - 1), 2), 0x400); // the old place emptied
    }
}

// Alpha locked: smearing (and tinting) moves colours but leaves every
// pixel's alpha as it was, with and without carry.
TEST(SmudgePass, AlphaLockedKeepsAlpha)
{
    EngineScope e;
    for (bool carry : {false, true})
        for (double mixing : {0.0, 0.8}) {
            SCOPED_TRACE(carry * 10 + (mixing > 0));
            SmudgeFix f(carry);
            f.stroke()->alpha_locked = 1;
            f.stroke()->smudge_colouring = mixing;
            fill_grid(f.grid(), pattern);
            const std::vector<u64> before = f.pixels();
            f.add(line(10.5, 30.5, 1, 1, 20), 7.0, 0.3, mixing);
            f.add(line(30.5, 50.5, 1, -1, 20), 7.0, 0.3, mixing);
            f.run();
            const std::vector<u64> after = f.pixels();
            size_t changed = 0;
            for (size_t i = 0; i < after.size(); i++) {
                ASSERT_EQ(ch(after[i], 3), ch(before[i], 3)) << i;
                changed += after[i] != before[i];
            }
            EXPECT_GT(changed, 100u);
        }
}

// Colouring tints toward the paint colour even where the source lies off
// the canvas; without colouring such a dab changes nothing.
TEST(SmudgePass, ColouringAtTheCanvasEdge)
{
    EngineScope e;
    for (double mixing : {0.0, 1.0}) {
        SmudgeFix f;
        f.stroke()->smudge_colouring = mixing;
        f.copy()->paint_pixel = px4(0x4000, 0, 0, 0x4000);
        fill_grid(f.grid(), [](i32, i32) { return px4(0, 0x4000, 0, 0x4000); });
        const std::vector<u64> before = f.pixels();
        // Dabs step in from beyond the left edge: every source is outside
        // the canvas or the same green.
        f.add(line(-3.5, 20.5, 1, 0, 5), 4.0, 1.0, mixing);
        f.run();
        const u64 p = grid_pixel(f.grid(), 0, 20);
        if (mixing == 0.0) {
            EXPECT_TRUE(f.pixels() == before);
        } else {
            EXPECT_GT(ch(p, 0), 0x100) << std::hex << p; // some blue
            EXPECT_EQ(ch(p, 3), 0x4000);
        }
    }
}

// Carry: a pick-up weight of 0x4000 replaces the carried image by the canvas
// at every dab, so nothing is smeared; a lower weight carries colour along.
TEST(SmudgePass, CarryFullPickupStopsTheSmear)
{
    EngineScope e;
    for (double density : {0.0, 0.5}) {
        SmudgeFix f(true);
        fill_grid(f.grid(), pattern);
        const std::vector<u64> before = f.pixels();
        // Long enough for several batches, so the matrices carry the image.
        f.add(line(8.5, 12.5, 1, 1, 40), 6.0, density);
        f.add(line(47.5, 51.5, 1, 0, 40), 6.0, density);
        f.run();
        EXPECT_EQ(f.pixels() == before, density == 0.0) << density;
    }
}

// With a selection the smear stays inside it: tiles the selection leaves
// empty are never touched.
TEST(SmudgePass, SelectionClips)
{
    EngineScope e;
    SmudgeFix f;
    TileGrid* sel = f.add_selection();
    fill_grid(f.grid(), pattern);
    // The selection: the left half (tile columns 0 and 1 hold 0x4000).
    for (i32 row = sel->top; row < sel->bottom; row++)
        for (i32 col = 0; col < 2; col++) {
            tilegrid_row_need(sel, row);
            sel->slot_plane[row][col] = 0x4000;
            tilegrid_row_need(sel, row);
            sel->flag_plane[row][col] = TILE_SOLID;
        }
    const std::vector<u64> before = f.pixels();
    f.add(line(50.5, 10.5, 1, 1, 30), 8.0);
    f.run();
    const std::vector<u64> after = f.pixels();
    size_t inside = 0;
    for (i32 y = 0; y < 96; y++)
        for (i32 x = 0; x < 96; x++) {
            const size_t i = (size_t)y * 96 + x;
            if (x >= 64) ASSERT_EQ(after[i], before[i]) << x << "," << y;
            else inside += after[i] != before[i];
        }
    EXPECT_GT(inside, 50u);
}

namespace {

struct SmudgeStroke {
    i32 workers = 0;
    bool carry = false;
    u32 size = 400;
};

ToolRecord smudge_tool(const SmudgeStroke& o)
{
    ToolRecord tool = stroke_tool(KIND_SMUDGE, o.size);
    tool.brush.texcat = o.carry ? 1 : 0;
    tool.brush.encolf = 1;
    tool.brush.coloring = 20;
    return tool;
}

u64 smudge_stroke(const SmudgeStroke& o, bool undo = false)
{
    StrokeWorld w(o.workers);
    StrokeCanvas sc(256, 192);
    paint_bands(sc.c, sc.layer);
    const u64 before = layer_digest(sc.layer);
    {
        StrokeDrive d(sc.c, smudge_tool(o), recorded_path[0]);
        for (size_t i = 1; i < recorded_path.size(); i += 4)
            d.step(std::vector<PenSample>(recorded_path.begin() + (long)i,
                                          recorded_path.begin() + (long)std::min(recorded_path.size(), i + 4)));
        EXPECT_EQ(d.stroke->refused_kind, 0);
        d.end();
        EXPECT_FALSE(d.failed());
    }
    const u64 after = layer_digest(sc.layer);
    EXPECT_NE(after, before);
    if (undo) expect_undo_redo(sc, before, after);
    return after;
}

} // namespace

// A smudge stroke, undone, gives back every tile; redo smears it again.
TEST(SmudgeStroke, UndoRestoresEveryTile)
{
    for (bool carry : {false, true}) {
        SCOPED_TRACE(carry);
        SmudgeStroke o;
        o.carry = carry;
        o.workers = 2;
        smudge_stroke(o, true);
    }
}

// The same pixels on 1, 2, 3 and 8 workers, plain and carried.
TEST(SmudgeStroke, SamePixelsOnAnyWorkerCount)
{
    u64 results[2];
    for (bool carry : {false, true}) {
        SCOPED_TRACE(carry);
        SmudgeStroke o;
        o.carry = carry;
        o.workers = 1;
        const u64 one = results[carry] = smudge_stroke(o);
        for (i32 n : {2, 3, 8}) {
            o.workers = n;
            EXPECT_EQ(smudge_stroke(o), one) << n;
        }
    }
    // Carrying the picked-up image smears differently.
    EXPECT_NE(results[0], results[1]);
}

// Half the workers wake a millisecond after every job has started: the
// calling thread and the others smear the tiles they find, the late ones
// join wherever the batch is or find it over. The pixels are one worker's.
TEST(SmudgeStroke, SamePixelsWhenWorkersWakeLate)
{
    struct LateWorkers {
        LateWorkers()
        {
            job_set_wake_hook([](i32 worker) {
                if (worker % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
        }
        ~LateWorkers() { job_set_wake_hook(nullptr); }
    };
    for (bool carry : {false, true}) {
        SCOPED_TRACE(carry);
        SmudgeStroke o;
        o.carry = carry;
        o.workers = 1;
        const u64 one = smudge_stroke(o);
        o.workers = 8;
        LateWorkers late;
        EXPECT_EQ(smudge_stroke(o), one);
    }
}
