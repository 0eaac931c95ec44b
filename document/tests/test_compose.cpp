// Composition lists and tile compositing: folder groups against pass-through
// folders, clip groups, masks, solo, rulers and the overlay wrapper, checked
// against the blend formulas worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "document/compose.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/render.h"
#include "foundation/job.h"
#include "support/composefix.h"

namespace {

// The kernels' arithmetic, per channel (alpha is channel 3).
u32 mul(u32 a, u32 b) { return a * b >> 14; }
// Source-over: S + mul(d, 1 - Sa), S = mul(s, op)
u64 ref_normal(u64 d, u64 s, u32 op)
{
    const u32 sa = mul(channel(s, 3), op);
    u64 out = 0;
    for (int i = 0; i < 4; i++) out |= (u64)(mul(channel(s, i), op) + mul(channel(d, i), 0x4000 - sa)) << (16 * i);
    return out;
}
// Multiply: mul(d, 1 - Sa) + mul(S, 1 - Da) + mul(d, S) on colour,
// mul(Da, Sa) in place of the last term on alpha.
u64 ref_multiply(u64 d, u64 s, u32 op)
{
    const u32 sa = mul(channel(s, 3), op), da = channel(d, 3);
    u64 out = 0;
    for (int i = 0; i < 4; i++) {
        const u32 S = mul(channel(s, i), op), D = channel(d, i);
        const u32 b = i == 3 ? mul(da, sa) : mul(D, S);
        out |= (u64)(mul(D, 0x4000 - sa) + mul(S, 0x4000 - da) + b) << (16 * i);
    }
    return out;
}
// a + ((b - a) t >> 14), t = mul(m, op), signed.
u64 ref_lerp(u64 a, u64 b, u32 t)
{
    u64 out = 0;
    for (int i = 0; i < 4; i++) {
        const i32 x = (i32)channel(a, i), y = (i32)channel(b, i);
        out |= (u64)(u16)(x + (((y - x) * (i32)t) >> 14)) << (16 * i);
    }
    return out;
}

const u64 kBottom = bgra(0x2000, 0x3000, 0x1000, 0x4000);
const u64 kChild = bgra(0x2000, 0x1000, 0x3000, 0x4000);

std::vector<Layer*> visible_list(Layer* first)
{
    std::vector<Layer*> v;
    for (Layer* l = first; l; l = l->next_visible) v.push_back(l);
    return v;
}

} // namespace

using Compose = ComposeFixture;

// Folder F (given mode and opacity) holding a multiply layer, over an opaque
// bottom layer. An isolated group composes its child over nothing and blends
// the result; a pass-through folder applies the child to what is below and
// mixes that with what is below by its opacity.
TEST_F(Compose, FolderGroupAgainstPassThrough)
{
    const u64 isolated_half = ref_normal(kBottom, ref_multiply(0, kChild, 0x4000), 0x2000);
    const u64 through = ref_multiply(kBottom, kChild, 0x4000);
    const u64 through_half = ref_lerp(kBottom, through, 0x2000);
    // The formulas worked by hand for these values.
    ASSERT_EQ(isolated_half, bgra(0x2000, 0x2000, 0x2000, 0x4000));
    ASSERT_EQ(through, bgra(0x1000, 0xC00, 0xC00, 0x4000));
    ASSERT_EQ(through_half, bgra(0x1800, 0x1E00, 0xE00, 0x4000));
    struct Case {
        i32 blend, opacity;
        u64 want;
        LayerCompositeHook hook;
    } cases[] = {
        {BLEND_NORMAL, 50, isolated_half, composite_folder},
        {BLEND_PASS, 50, through_half, composite_passthrough_faded},
        {BLEND_PASS, 100, through, composite_passthrough},
        {BLEND_NORMAL, 100, kChild, composite_folder},
    };
    Layer* f = add(LAYER_TYPE_FOLD);
    Layer* child = add(LAYER_TYPE_NORM, 1, BLEND_MULTIPLY);
    Layer* bottom = add(LAYER_TYPE_NORM);
    solid(child, 0, 0, kChild);
    solid(bottom, 0, 0, kBottom);
    solid(bottom, 1, 0, kBottom);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blend * 1000 + c.opacity);
        f->attrs[LAYER_ATTR_BLND] = c.blend;
        f->attrs[LAYER_ATTR_OPAC] = c.opacity;
        canvas_rebuild_composition(&tc.c);
        EXPECT_EQ(f->composite_hook, c.hook);
        EXPECT_EQ(compose(0, 0), c.want);
        // Where the child has nothing, only the bottom layer shows.
        EXPECT_EQ(compose(1, 0), kBottom);
    }
    // The lists run bottom-up; the folder holds its child.
    EXPECT_EQ(visible_list(tc.c.compose_lists[0]), (std::vector<Layer*>{bottom, f}));
    EXPECT_EQ(visible_list(f->visible_children), (std::vector<Layer*>{child}));
}

// A clipped layer shows only where its base has content, composed atop the
// base (keeping the base's alpha); over an empty base tile it vanishes.
TEST_F(Compose, ClippedLayerFollowsItsBase)
{
    const u64 clip = bgra(0x1000, 0x2000, 0x3000, 0x4000);
    const u64 base_px = bgra(0x400, 0x400, 0x400, 0x2000);
    const u64 under = bgra(0x3000, 0x3000, 0x3000, 0x4000);
    Layer* clipped = add(LAYER_TYPE_NORM);
    clipped->attrs[LAYER_ATTR_CGRP] = 1;
    Layer* base = add(LAYER_TYPE_NORM);
    Layer* bottom = add(LAYER_TYPE_NORM);
    for (i32 c = 0; c < 2; c++) {
        solid(clipped, c, 0, clip);
        solid(bottom, c, 0, under);
    }
    solid(base, 1, 0, base_px);
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(base->composite_hook, composite_clip_base);
    EXPECT_EQ(clipped->clip_base, base);
    EXPECT_EQ(clipped->clip_group_id, base->id);
    EXPECT_EQ(visible_list(base->clipped_visible), (std::vector<Layer*>{clipped}));
    EXPECT_EQ(visible_list(tc.c.compose_lists[0]), (std::vector<Layer*>{bottom, base}));

    EXPECT_EQ(compose(0, 0), under);
    // Atop: mul(S, Da) + mul(d, 1 - Sa) = the clipped colour at the base's
    // half alpha, then that group over the bottom layer.
    u64 group = 0;
    for (int i = 0; i < 4; i++) group |= (u64)mul(channel(clip, i), 0x2000) << (16 * i);
    group = (group & ~(0xFFFFull << 48)) | 0x2000ull << 48;
    EXPECT_EQ(compose(1, 0), ref_normal(under, group, 0x4000));

    // Above a pass-through folder there is no base: composed as ordinary.
    Layer* f = add(LAYER_TYPE_FOLD, 0, BLEND_PASS);
    canvas_layer_remove(f);
    canvas_layer_insert(&tc.c, base, f); // between the clipped layer and its base
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(clipped->has_base, 0);
    EXPECT_EQ(clipped->composite_hook, composite_plain);
    EXPECT_EQ(compose(0, 0), clip);
}

// A layer mask in use mixes the layer in by its coverage; an inverted empty
// mask shows the layer whole; an empty plain mask hides it.
TEST_F(Compose, LayerMaskCoverage)
{
    const u64 top = bgra(0x4000, 0, 0, 0x4000);
    const u64 under = bgra(0, 0, 0x4000, 0x4000);
    Layer* l = add(LAYER_TYPE_NORM);
    Layer* bottom = add(LAYER_TYPE_NORM);
    solid(l, 0, 0, top);
    solid(bottom, 0, 0, under);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(&tc.c, &p, 0);
    ASSERT_NE(mask, nullptr);
    canvas_attach_layer_mask(&tc.c, l, mask);
    mask->attrs[LAYER_ATTR_USLM] = 1;
    layer_fill_rect(mask, 0, 0, 32, 32, 0x1000);
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(l->composite_hook, composite_masked);
    EXPECT_EQ(compose(0, 0), ref_lerp(under, top, 0x1000));
    // Not in use: the plain hook.
    mask->attrs[LAYER_ATTR_USLM] = 0;
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(compose(0, 0), top);
    mask->attrs[LAYER_ATTR_USLM] = 1;
    layer_fill_rect(mask, 0, 0, 32, 32, 0);
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(compose(0, 0), under);
    mask->inverted = 2;
    mask->outside_value = 0x4000;
    EXPECT_EQ(compose(0, 0), top);
    // Outside the mask's grid an inverted mask shows everything too.
    RenderContext* rc = compose_context(0);
    rc->level = 0;
    rc->column = 1000;
    rc->row = 0;
    u64 v = 0;
    EXPECT_EQ(mask->mask_value_hook(mask, rc, &v), 2u);
    EXPECT_EQ(v, 0x4000u);
}

// Visibility, solo, opacity clamps, rulers and locks as the rebuild leaves them.
TEST_F(Compose, RebuildFields)
{
    Layer* f = add(LAYER_TYPE_FOLD);
    Layer* inner = add(LAYER_TYPE_NORM, 1, BLEND_NORMAL, 120);
    Layer* sibling = add(LAYER_TYPE_NORM, 1, BLEND_NORMAL, -5);
    Layer* ruler = add(LAYER_TYPE_SYMM);
    Layer* outside = add(LAYER_TYPE_NORM);
    f->attrs[LAYER_ATTR_LOC1] = 1;
    inner->attrs[LAYER_ATTR_LOC3] = 1;
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(inner->effective_opacity, 0x4000);
    EXPECT_EQ(sibling->effective_opacity, 0);
    EXPECT_EQ(inner->parent_folder, f);
    EXPECT_EQ(inner->lock_bits, 0x28u); // own all-lock, paint lock from the folder
    EXPECT_EQ(f->lock_bits, 0x02u);
    EXPECT_EQ(f->subtree_height, 1);
    for (Layer* l = tc.c.compose_lists[1]; l; l = l->next_all) EXPECT_NE(l, ruler);
    EXPECT_EQ(visible_list(tc.c.compose_lists[0]), (std::vector<Layer*>{outside, f}));

    // Solo inside the folder: the folder shows only the path to it.
    tc.c.solo_layer_id = inner->id;
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(inner->effective_visible, 1);
    EXPECT_EQ(inner->is_solo, 1);
    EXPECT_EQ(f->effective_visible, 1);
    EXPECT_EQ(f->on_solo_path, 1);
    EXPECT_EQ(sibling->effective_visible, 0);
    EXPECT_EQ(outside->effective_visible, 0);
    EXPECT_EQ(visible_list(tc.c.compose_lists[0]), (std::vector<Layer*>{f}));
    EXPECT_EQ(visible_list(f->visible_children), (std::vector<Layer*>{inner}));
    EXPECT_EQ(inner->solo_mark, 1);
    EXPECT_EQ(f->solo_mark, 0);
    tc.c.solo_layer_id = 0;

    // A hidden folder hides its contents.
    f->visible = 0;
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(inner->effective_visible, 0);
    EXPECT_EQ(visible_list(tc.c.compose_lists[0]), (std::vector<Layer*>{outside}));
}

namespace {
int g_before, g_after;
void count_before(CompositeSlot*, Layer*, RenderContext*, void* data) { g_before += *(int*)data; }
void count_after(CompositeSlot*, Layer*, RenderContext*, void* data) { g_after += *(int*)data; }
} // namespace

// The overlay hook layer wraps the whole composition and survives rebuilds.
TEST_F(Compose, OverlayWrapsTheComposition)
{
    Layer* l = add(LAYER_TYPE_NORM);
    solid(l, 0, 0, kChild);
    canvas_rebuild_composition(&tc.c);
    int step = 1;
    g_before = g_after = 0;
    canvas_overlay_install(&tc.c, count_before, count_after, &step);
    canvas_rebuild_composition(&tc.c);
    ASSERT_NE(tc.c.overlay_layer, nullptr);
    EXPECT_EQ(tc.c.compose_lists[0], tc.c.overlay_layer);
    EXPECT_EQ(compose(0, 0), kChild);
    EXPECT_EQ(g_before, 1);
    EXPECT_EQ(g_after, 1);
    canvas_overlay_remove(&tc.c);
    EXPECT_EQ(tc.c.compose_lists[0], l);
    EXPECT_EQ(compose(0, 0), kChild);
    EXPECT_EQ(g_before, 1);
}

namespace {

u64 mixh(u64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

u64 random_colour(u64 h)
{
    const u64 a = h % 0x4001;
    return bgra((h >> 16) % (a + 1), (h >> 32) % (a + 1), (h >> 48) % (a + 1), a);
}

// Random content over tiles [0, 6) x [0, 4): blocks, solids and empty tiles.
void random_content(Layer* l, u64 seed)
{
    std::vector<u64> px(1024);
    for (i32 r = 0; r < 4; r++)
        for (i32 c = 0; c < 6; c++) {
            const u64 h = mixh(seed * 977 + (u64)(r * 16 + c));
            if (h % 3 == 0) {
                for (int i = 0; i < 1024; i++) px[i] = random_colour(mixh(h + (u64)i));
                layer_write_rect(l, c * 32, r * 32, c * 32 + 32, r * 32 + 32, px.data(), 32);
            } else if (h % 3 == 1) {
                layer_fill_rect(l, c * 32, r * 32, c * 32 + 32, r * 32 + 32, random_colour(h));
            }
        }
}

std::vector<u64> grid_pixels(const TileGrid* g)
{
    std::vector<u64> out;
    for (i32 r = g->top; r < g->bottom; r++)
        for (i32 c = g->left; c < g->right; c++) {
            const u32 s = g->flag_plane[r][c] & TILE_STATE_MASK;
            for (int i = 0; i < 1024; i++)
                out.push_back(s == TILE_BLOCK ? g->format->get_pixel((void*)(uintptr_t)g->slot_plane[r][c], i)
                                              : s == TILE_SOLID ? g->slot_plane[r][c] : 0);
        }
    return out;
}

} // namespace

// A stack of mixed modes with an isolated folder, a faded pass-through
// folder, a clip group and a masked layer composes to the same pixels with
// 1, 2, 3 and 8 workers, at level 0 and at level 1, and the same as tile by
// tile on the calling thread.
TEST_F(Compose, SamePixelsForAnyWorkerCount)
{
    Layer* f = add(LAYER_TYPE_FOLD, 0, BLEND_SCREEN, 70);
    Layer* a = add(LAYER_TYPE_NORM, 1, BLEND_OVERLAY);
    Layer* bl = add(LAYER_TYPE_NORM, 1, BLEND_MULTIPLY, 80);
    Layer* p = add(LAYER_TYPE_FOLD, 0, BLEND_PASS, 60);
    Layer* clipped = add(LAYER_TYPE_NORM, 1, BLEND_HARD_LIGHT);
    clipped->attrs[LAYER_ATTR_CGRP] = 1;
    Layer* base = add(LAYER_TYPE_NORM, 1, BLEND_DARKEN, 90);
    Layer* masked = add(LAYER_TYPE_NORM, 0, BLEND_SOFT_LIGHT);
    Layer* bottom = add(LAYER_TYPE_NORM);
    u64 seed = 1;
    for (Layer* l : {a, bl, clipped, base, masked, bottom}) random_content(l, seed++);
    LayerCreateParams mp = {};
    mp.type = LAYER_TYPE_LMSK;
    Layer* mask = layer_create(&tc.c, &mp, 0);
    ASSERT_NE(mask, nullptr);
    canvas_attach_layer_mask(&tc.c, masked, mask);
    mask->attrs[LAYER_ATTR_USLM] = 1;
    layer_fill_rect(mask, 0, 0, 100, 70, 0x2800);
    for (Layer* l : {a, bl, clipped, base, masked, bottom, mask}) layer_refresh_rect(&tc.c, l, nullptr);
    canvas_rebuild_composition(&tc.c);
    ASSERT_EQ(f->composite_hook, composite_folder);
    ASSERT_EQ(p->composite_hook, composite_passthrough_faded);
    ASSERT_EQ(base->composite_hook, composite_clip_base);
    ASSERT_EQ(masked->composite_hook, composite_masked);

    const u64 bg = bgra(0x4000, 0x4000, 0x4000, 0x4000);
    for (u32 level : {0u, 1u}) {
        SCOPED_TRACE(level);
        const Rect tiles = {0, 0, 6 >> level, 4 >> level};
        const Rect px = {0, 0, tiles.right * 32, tiles.bottom * 32};
        // Tile by tile on this thread.
        std::vector<u64> want;
        for (i32 r = 0; r < tiles.bottom; r++)
            for (i32 c = 0; c < tiles.right; c++)
            {
                RenderContext* rc = compose_context(0);
                const bool m = canvas_compose_tile(&tc.c, rc, c, r, level, bg);
                for (int i = 0; i < 1024; i++)
                    want.push_back(m ? pf_color16x4.get_pixel(rc->slots[0].buffer, i) : rc->slots[0].value);
            }
        for (i32 workers : {1, 2, 3, 8}) {
            SCOPED_TRACE(workers);
            job_set_worker_count_exact(workers);
            ASSERT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
            TileGrid* out = tilegrid_create(LAYER_TYPE_INTERNAL, 0, &px, 0, 0);
            ASSERT_NE(out, nullptr);
            canvas_compose_grid(&tc.c, level, &tiles, bg, out);
            EXPECT_TRUE(grid_pixels(out) == want);
            tilegrid_destroy(out);
            job_pool_stop();
        }
    }
    job_set_worker_count_exact(1);
}

// A floating selection is composited over its layer's tile (or alone where
// the layer has nothing) until it is detached.
TEST_F(Compose, FloatOverItsLayer)
{
    const u64 under = bgra(0x1000, 0x2000, 0x3000, 0x4000);
    const u64 floating = bgra(0x800, 0, 0, 0x2000);
    Layer* l = add(LAYER_TYPE_NORM);
    solid(l, 0, 0, under);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_NORM;
    Layer* fl = layer_create(&tc.c, &p, 0);
    ASSERT_NE(fl, nullptr);
    solid(fl, 0, 0, floating);
    solid(fl, 1, 0, floating);
    canvas_attach_float(&tc.c, l, fl);
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(l->tile_source, layer_tile_source_float);
    EXPECT_EQ(fl->effective_visible, l->effective_visible);
    EXPECT_EQ(compose(0, 0), ref_normal(under, floating, 0x4000));
    EXPECT_EQ(compose(1, 0), floating);
    canvas_attach_float(&tc.c, l, nullptr);
    EXPECT_EQ(compose(0, 0), under);
    EXPECT_EQ(compose(1, 0), 0u);
    layer_destroy(&tc.c, &fl);
}
