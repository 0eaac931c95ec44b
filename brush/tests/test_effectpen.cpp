#include <gtest/gtest.h>

#include "brush/effectpen.h"
#include "brush/params.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr i32 W = 160, H = 96;
const u64 kBase = px4(0x3000, 0x2400, 0x1800, 0x4000); // opaque, every tile solid

// Every tile of the layer solid kBase (the levels follow the next refresh).
void fill_layer(Layer* layer)
{
    TileGrid* g = layer->levels[0];
    for (i32 row = g->top; row < g->bottom; row++)
        for (i32 col = g->left; col < g->right; col++) {
            tilegrid_row_need(g, row);
            g->slot_plane[row][col] = kBase;
            tilegrid_row_need(g, row);
            g->flag_plane[row][col] = TILE_SOLID | TILE_CHANGED | TILE_LEVELS_DIRTY;
        }
}

// The left half of the canvas selected, a soft band from x = 64 to 80.
void select_left(Canvas* c)
{
    TileGrid* s = c->selection_layer->levels[0];
    for (i32 row = s->top; row < s->bottom; row++)
        for (i32 col = s->left; col < s->right; col++) {
            if (col < 2) {
                tilegrid_row_need(s, row);
                s->slot_plane[row][col] = 0x4000;
                tilegrid_row_need(s, row);
                s->flag_plane[row][col] = TILE_SOLID;
            } else if (col == 2) {
                u16* b = (u16*)pf_mono16.tile_alloc(0);
                for (i32 i = 0; i < 1024; i++) b[i] = (u16)std::max(0, 0x4000 - (i % 32) * 0x400);
                tilegrid_row_need(s, row);
                s->slot_plane[row][col] = (u64)(uintptr_t)b;
                tilegrid_row_need(s, row);
                s->flag_plane[row][col] = TILE_BLOCK;
            }
        }
    c->selection_has_content = 1;
}

std::vector<PenSample> there_and_back(int crossings)
{
    std::vector<PenSample> out;
    for (int k = 0; k < crossings; k++)
        for (int i = 0; i <= 12; i++) {
            const double t = (k & 1) ? 1.0 - i / 12.0 : i / 12.0;
            out.push_back(pen_at(10 + 140 * t, 48 + 6 * t, 0.9));
        }
    return out;
}

struct EffectResult {
    std::vector<u64> pixels;
    u32 refs_left = 0;
};

// An Effect Pen stroke of the given blend mode along the path over the
// filled layer; every pixel of the canvas afterwards.
std::vector<u64> effect_stroke(const std::vector<PenSample>& path, u32 blend_mode, bool selection, i32 workers,
                               u32 size_tenths = 160)
{
    StrokeWorld w(workers);
    StrokeCanvas sc(W, H);
    fill_layer(sc.layer);
    if (selection) select_left(sc.c);
    brush_colours = {{200, 120, 40}, {255, 255, 255}, 0};
    ToolRecord tool = stroke_tool(KIND_EFFECT_PEN, size_tenths);
    StrokeDrive d(sc.c, tool, path[0]);
    d.stroke->blend_mode = blend_mode;
    for (size_t i = 1; i < path.size(); i += 3)
        d.step(std::vector<PenSample>(path.begin() + (long)i, path.begin() + (long)std::min(path.size(), i + 3)));
    EXPECT_EQ(d.stroke->edge_mode, 1);
    EXPECT_EQ(d.stroke->tile_composite, effect_tile_composite);
    d.end();
    EXPECT_FALSE(d.failed());
    // The effect tiles are given back at the end of the stroke.
    for (i32 row = 0; row < sc.c->tiles_y; row++)
        for (i32 col = 0; col < sc.c->tiles_x; col++) {
            EXPECT_EQ(sc.c->level0_blocks[0][row][col], 0u);
            EXPECT_EQ(sc.c->tile_words[2][row][col], 0u);
        }
    std::vector<u64> out;
    for (i32 y = 0; y < H; y++)
        for (i32 x = 0; x < W; x++) out.push_back(tilegrid_read_pixel(sc.layer->levels[0], x, y));
    return out;
}

u16 ch(u64 p, int i) { return (u16)(p >> (16 * i)); }

} // namespace

// Multiply through the Effect Pen: going over the same area three times
// gives what going over it once gives where the effect tile is full, and no
// pixel gets darker than the base multiplied by the colour once.
TEST(EffectPen, CrossingTwiceNeverCompounds)
{
    // The full effect: the base multiplied once by the colour (the blend
    // kernel on a whole tile).
    const u64 colour = px4(40 * 16384 / 255, 120 * 16384 / 255, 200 * 16384 / 255, 0x4000);
    alignas(16) u64 full[1024], paint[1024];
    for (i32 i = 0; i < 1024; i++) full[i] = kBase, paint[i] = colour;
    pf_color16x4.blend_over[BLEND_MULTIPLY](full, paint, 32, 32, 0, 0x4000);

    std::vector<std::vector<u64>> runs;
    for (int k : {1, 3, 4}) runs.push_back(effect_stroke(there_and_back(k), BLEND_MULTIPLY, false, 0));
    size_t changed = 0;
    for (size_t i = 0; i < runs[0].size(); i++) {
        for (int c = 0; c < 3; c++) {
            // Between the base and the full effect, and at least as strong
            // after more crossings: the effect tile only grows.
            ASSERT_GE(ch(runs[1][i], c) + 1u, ch(full[0], c)) << i; // rounding of the blend
            ASSERT_LE(ch(runs[1][i], c), ch(runs[0][i], c) + 1u) << i; // rounding of the blend
            ASSERT_LE(ch(runs[0][i], c), ch(kBase, c)) << i;
        }
        changed += runs[1][i] != kBase;
    }
    EXPECT_GT(changed, 500u);
    // Along the middle of the path the effect tile is full: three and four
    // crossings give the same pixels, the full effect (to the last step of
    // the coverage's approach to 1).
    for (i32 x = 30; x < 130; x += 7) {
        const i32 y = 48 + (i32)(6.0 * (x - 10) / 140.0);
        EXPECT_EQ(runs[2][y * W + x], runs[1][y * W + x]) << x;
        for (int c = 0; c < 4; c++) EXPECT_NEAR(ch(runs[1][y * W + x], c), ch(full[0], c), 1.0) << x;
    }
}

// With a selection, pixels outside it keep their pre-stroke values exactly;
// inside they change, and the soft band lies between.
TEST(EffectPen, OutsideTheSelectionNothingChanges)
{
    const std::vector<u64> px = effect_stroke(there_and_back(2), BLEND_NORMAL, true, 0);
    size_t inside = 0;
    for (i32 y = 0; y < H; y++)
        for (i32 x = 0; x < W; x++) {
            const u64 p = px[y * W + x];
            if (x >= 64 + 17) {
                EXPECT_EQ(p, kBase) << x << "," << y; // selection 0 from x = 81 on
            }
            if (x < 64 && p != kBase) inside++;
        }
    EXPECT_GT(inside, 300u);
}

// The same pixels for 1, 2, 3 and 8 workers (a brush of 40 pixels runs on
// every worker), with and without a selection.
TEST(EffectPen, SamePixelsOnAnyWorkerCount)
{
    for (bool sel : {false, true}) {
        const std::vector<u64> one = effect_stroke(there_and_back(2), BLEND_SCREEN, sel, 1, 400);
        for (i32 n : {2, 3, 8}) EXPECT_EQ(effect_stroke(there_and_back(2), BLEND_SCREEN, sel, n, 400), one) << n;
    }
}

// The edge pass renders a dab's ring into a tile once and reuses it, keeps
// a solid coverage solid under a covering ring, and frees what it cached.
TEST(EdgePass, RingsCachedOncePerTileAndDab)
{
    EngineScope e;
    PassFixture f(64, 64);
    BrushStroke* s = f.stroke();
    edge_mode_setup(s);
    StrokeCopy* c = f.copy();
    DabNode* d = round_dab(c, 20, 20, 0, 6);
    d->set_c = {6.0f, 10.0f, 0.25f};
    d->edge_bounds = {10, 10, 31, 31};
    d->edge_amount = 0x8000;
    c->ring_first = d;
    d->ring_next = nullptr;
    const Rect tile = {0, 0, 32, 32};
    u64 cover = 0x2000, bin = 0;
    u8 out = 0;
    BrushWorkRecord* w = brush_work_record(0);
    const u64 free_before = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    u32 now = dab_edge_pass(0, &tile, s, c, w, COVER_SOLID, 0, &out, &cover, &bin);
    ASSERT_EQ(now, COVER_OWN);
    const u16* block = (const u16*)(uintptr_t)cover;
    EXPECT_EQ(block[20 * 32 + 20], 0x2000);        // coverage plane unchanged
    EXPECT_EQ(block[1024 + 20 * 32 + 20], 0x4000); // edge plane full inside the ring radius
    // Out of the ring radius the ring value falls: 1 - (|(8.5, 0.5)| - 6) / 4.
    const double t = 1.0 - (std::hypot(8.5, 0.5) - 6.0) * 0.25;
    EXPECT_NEAR(block[1024 + 20 * 32 + 28], 0x4000 * t, 2.0);
    EXPECT_EQ(block[1024 + 0], 0);
    // Array, entry and ring tile: three one-channel blocks, taken once.
    const u64 after_first = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
    EXPECT_EQ(free_before - after_first, 3u);
    dab_edge_pass(0, &tile, s, c, w, COVER_OWN, 0, &out, &cover, &bin);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), after_first);
    dab_cover_free_tile_dual(0, (void*)(uintptr_t)cover);

    // A ring that covers the whole tile leaves a solid coverage solid and
    // raises only its edge half.
    DabNode* big = round_dab(c, 16, 16, 0, 60);
    big->set_c = {60.0f, 64.0f, 0.25f};
    big->edge_bounds = {-48, -48, 80, 80};
    big->edge_amount = 0x4000;
    big->serial = 5;
    c->ring_first = big;
    big->ring_next = nullptr;
    cover = 0x1000;
    now = dab_edge_pass(0, &tile, s, c, w, COVER_SOLID, 0, &out, &cover, &bin);
    EXPECT_EQ(now, COVER_SOLID);
    EXPECT_EQ(cover, 0x1000ull | 0x2000ull << 32);

    const i32 serials[2] = {d->serial, big->serial};
    const Rect all = {0, 0, 64, 64};
    f.planes->bins[0][0] = bin;
    edge_cache_release(s, c, &all, serials, 2);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), free_before - 1); // the array stays
    edge_cache_free(s, &all);
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), free_before);
    EXPECT_EQ(f.planes->bins[0][0], 0u);
    c->ring_first = nullptr;
}

// A layer mask is blended as grey with full alpha: the kept value under an
// opaque effect pixel becomes the effect's grey, elsewhere it stays; an
// inverted mask is blended in what it shows and stored inverted back.
TEST(EffectPen, MaskTargetBlendsTheShownValue)
{
    EngineScope e;
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    s->blend_kernel = pf_dual16x2.blend_over[BLEND_NORMAL];
    alignas(16) u32 effect[1024] = {};
    for (i32 x = 0; x < 16; x++) effect[5 * 32 + x] = 0x3000 | 0x4000u << 16;
    const Rect r = {0, 0, 32, 32};
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        s->layer_inverted = inverted;
        alignas(16) u16 layer[1024];
        std::fill(layer, layer + 1024, (u16)0x7777);
        const u64 kept = 0x1000;
        effect_tile_paint_mono(s, brush_work_record(0), &r, layer, effect, TILE_BLOCK | TILE_KEPT_VALUE, &kept, 0, 0);
        const u16 shown_kept = inverted ? 0x3000 : 0x1000;
        for (i32 x = 0; x < 32; x++) {
            const u16 shown = x < 16 ? 0x3000 : shown_kept;
            EXPECT_EQ(layer[5 * 32 + x], inverted ? 0x4000 - shown : shown) << x;
            EXPECT_EQ(layer[6 * 32 + x], 0x1000) << x; // no effect: the kept value
        }
    }
}
