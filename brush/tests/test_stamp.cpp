#include <gtest/gtest.h>

#include "brush/batch.h"
#include "brush/copy.h"
#include "brush/params.h"
#include "brush/scatter.h"
#include "brush/stamp.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/tilegrid.h"
#include "brush/matdata.h"
#include "raster/angle.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <vector>

namespace {

// A stamp image of w x h: a soft disc, its halved levels made by averaging.
struct StampImage {
    ScatterImage image{};
    StampImage(i32 w, i32 h)
    {
        image.width = w;
        image.height = h;
        image.bits = 8;
        image.size = std::max(w, h);
        i32 lw = w, lh = h;
        for (i32 k = 0; k < SCATTER_IMAGE_LEVELS; k++) {
            ImageBuffer* b = imgbuf_create(lw, lh, 2);
            for (i32 y = 0; y < lh; y++)
                for (i32 x = 0; x < lw; x++) {
                    const double u = (x + 0.5) / lw * 2 - 1, v = (y + 0.5) / lh * 2 - 1;
                    const double r = std::sqrt(u * u + v * v);
                    imgbuf_row_as<u16>(b, y)[x] = (u16)(r < 1.0 ? (1.0 - r * r) * 16384.0 : 0.0);
                }
            imgbuf_fill_margins(b, IMGBUF_MARGIN_CLEAR);
            image.levels[k] = b;
            lw = std::max(lw / 2, 1);
            lh = std::max(lh / 2, 1);
        }
    }
    ~StampImage()
    {
        for (ImageBuffer*& b : image.levels) imgbuf_release(&b);
    }
};

// A brush-shape Pencil with two groups: group 0 of two stamps following the
// stroke direction with scatter, angle, size and aspect jitter; group 1 of
// one stamp.
struct ShapeTool {
    StampImage a{48, 40}, b{33, 33};
    MaterialData md{};
    BrushToolRuntime rt{};
    ToolRecord tool;
    explicit ShapeTool(u32 kind = KIND_PENCIL) : tool(stroke_tool(kind, 300))
    {
        md.shapes[0] = &a.image;
        md.shapes[1] = &b.image;
        md.shapes[2] = &a.image;
        rt.form_category = FORM_SHAPE;
        rt.form_data = &md;
        rt.stamp_total = 3;
        rt.stamp_counts[0] = 2;
        rt.stamp_counts[1] = 1;
        rt.stamp_map[0] = 0, rt.stamp_map[1] = 0, rt.stamp_map[2] = 1;
        rt.image_index[0] = 0, rt.image_index[1] = 1, rt.image_index[2] = 2;
        tool.runtime = &rt;
        BrushParamBlock& p = tool.brush;
        p.fomcat = FORM_SHAPE;
        p.scatden = 80;
        p.scatspc = 30;
        BrushShapeGroupKeys& g = p.scat[0];
        g.scatanc = 1;
        g.scatfrq = 2;
        g.scatang = 30;
        g.scatanj = 40;
        g.scatscl = 120;
        g.scatszj = 30;
        g.scatsct = 40;
        BrushShapeGroupKeys& h = p.scat[1];
        h.scatfrq = 1;
        h.scatscl = 100;
        h.scatanj = 10;
    }
};

// What a batch made: every copy's instances, in order.
struct Seen {
    u8 index, level, kind;
    double x, y, size, angle, aspect;
};
std::vector<std::vector<Seen>> g_seen;
// The stroke's symmetry frame and each copy's transform, kept while the
// stroke lives: its end frees the stroke record.
BrushStroke g_frame;
std::vector<CopyTransform> g_copy_xform;

void recording_bounds(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    stamp_batch_bounds(workers, worker, s, c, w);
    if (worker != 0) return;
    if (g_seen.size() < s->copy_count) g_seen.resize(s->copy_count);
    if (g_copy_xform.size() < s->copy_count) g_copy_xform.resize(s->copy_count);
    g_copy_xform[c->index] = c->shape.xform;
    g_frame.sym_cx = s->sym_cx;
    g_frame.sym_cy = s->sym_cy;
    g_frame.sym_c0 = s->sym_c0;
    g_frame.sym_s0 = s->sym_s0;
    for (const StampInstance* in = c->stamps_first; in; in = in->next)
        g_seen[c->index].push_back({in->stamp_index, in->primary_level, (u8)in->kind, in->x, in->y, in->size,
                                    in->angle, in->aspect});
}

// The recorded path as a stroke with a fixed start time; the first step can
// change the stroke after its set-up.
u64 shape_stroke(Canvas* c, const ToolRecord& tool, void (*after_setup)(BrushStroke*) = nullptr,
                 void (*before)(BrushStroke*) = nullptr)
{
    StrokeDrive d(c, tool, recorded_path[0]);
    d.stroke->start_time = 0xabcdef;
    if (before) before(d.stroke);
    d.step({recorded_path[1]});
    if (after_setup) after_setup(d.stroke);
    for (size_t i = 2; i < recorded_path.size(); i += 4) {
        std::vector<PenSample> s(recorded_path.begin() + (long)i,
                                 recorded_path.begin() + (long)std::min(i + 4, recorded_path.size()));
        d.step(s);
    }
    d.end();
    return layer_digest(c->current_layer);
}

void symmetric_4_line(BrushStroke* s)
{
    s->symmetric = 1;
    s->sym_cx = 128.0;
    s->sym_cy = 96.0;
    s->sym_angle = 0.3;
    s->sym_c0 = std::cos(-0.3);
    s->sym_s0 = std::sin(-0.3);
    s->sym_divisions = 4;
    s->sym_line = 1;
}

void record(BrushStroke* s)
{
    s->batch_bounds = recording_bounds;
}

} // namespace

// Every sector of a symmetric stroke paints the same stamps: the same
// choice, size, aspect and level, at the sector's image of copy 0's place,
// turned with the sector (mirrored sectors the other way).
TEST(StampStroke, SymmetricStrokeMakesIdenticalStampsInEverySector)
{
    StrokeWorld w(2);
    StrokeCanvas sc(256, 192);
    ShapeTool t;
    g_seen.clear();
    g_copy_xform.clear();
    shape_stroke(sc.c, t.tool, record, symmetric_4_line);
    ASSERT_EQ(g_seen.size(), 8u);
    const std::vector<Seen>& first = g_seen[0];
    ASSERT_GT(first.size(), 20u);
    std::map<int, int> picks;
    for (const Seen& s : first) picks[s.index]++;
    EXPECT_EQ(picks.size(), 3u); // all three stamps were used
    ASSERT_EQ(g_copy_xform.size(), 8u);
    for (u32 k = 1; k < 8; k++) {
        SCOPED_TRACE(k);
        const std::vector<Seen>& other = g_seen[k];
        ASSERT_EQ(other.size(), first.size());
        const CopyTransform& xf = g_copy_xform[k];
        for (size_t j = 0; j < first.size(); j++) {
            EXPECT_EQ(other[j].index, first[j].index);
            EXPECT_EQ(other[j].level, first[j].level);
            EXPECT_EQ(other[j].kind, first[j].kind);
            EXPECT_DOUBLE_EQ(other[j].size, first[j].size);
            EXPECT_DOUBLE_EQ(other[j].aspect, first[j].aspect);
            // The place: copy 0's place mapped into this sector (dab centres
            // are single precision).
            Vec2 p = {first[j].x, first[j].y};
            copy_map_point(&g_frame, &xf, &p);
            EXPECT_NEAR(other[j].x, p.x, 2e-3);
            EXPECT_NEAR(other[j].y, p.y, 2e-3);
            // The angle: stamps that follow the stroke (group 0) turn with
            // the sector, or mirror with it; the others keep their angle, or
            // its negative in a mirrored sector.
            double a = first[j].angle;
            if (first[j].index == 2) {
                if (xf.mirror) a = -a;
            } else if (xf.mirror) {
                Vec2 u = {std::cos(a), std::sin(a)};
                copy_map_point(&g_frame, &xf, &u);
                Vec2 o = {0.0, 0.0};
                copy_map_point(&g_frame, &xf, &o);
                a = std::atan2(u.y - o.y, u.x - o.x);
            } else {
                copy_map_angle(&g_frame, &xf, &a);
            }
            EXPECT_NEAR(angle_diff(a, other[j].angle), 0.0, 1e-4);
        }
    }
}

namespace {

// Tiles still holding coverage deferred to a later batch, in the work
// planes and in the copies' lists, after the latest pass of a stroke on one
// worker.
i64 g_deferred_left = -1;
void deferred_counting_pass(u32 workers, u32 worker, BrushStroke* s, StrokeCopy* c, BrushWorkRecord* w)
{
    brush_tile_pass(workers, worker, s, c, w);
    i64 left = 0;
    for (i32 y = 0; y < s->planes->tiles_y; y++)
        for (i32 x = 0; x < s->planes->tiles_x; x++) left += (s->planes->flags[y][x] & STROKE_DEFER_MASK) != 0;
    for (u32 i = 0; i < s->copy_count; i++)
        for (const DeferredChunk* k = s->copies[i]->deferred_chunks; k; k = k->next) left += k->count;
    g_deferred_left = left;
}

} // namespace

// A brush-shape Pencil or Air Brush with a blend mode fades its batches:
// whether alone or with four mirrored pairs of copies, and whether it ends
// on the canvas or off its right edge, it paints on the canvas what it
// paints on a wider one, the same on 1, 2, 3 and 8 workers, and leaves
// nothing deferred after its last pass.
TEST(StampStroke, AFadingShapeStrokePaintsEveryDeferredShare)
{
    std::vector<PenSample> path;
    for (int i = 0; i <= 24; i++) path.push_back(pen_at(40 + 290 * i / 24.0, 90 + (i % 4) * 3, 0.8));
    for (int i = 0; i < 4; i++) path.push_back(pen_at(330, 90, 0.8));
    for (const u32 kind : {KIND_PENCIL, KIND_AIRBRUSH})
        for (const bool symmetric : {false, true}) {
            std::vector<u64> first;
            for (const i32 workers : {0, 1, 2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << "kind " << kind << (symmetric ? ", symmetric" : "") << ", workers "
                                                << workers);
                ShapeTool t(kind);
                t.tool.brush.modnum = 3;
                std::vector<u64> seen[2];
                for (const i32 width : {256, 420}) {
                    StrokeWorld w(workers);
                    StrokeCanvas sc(width, 192);
                    {
                        StrokeDrive d(sc.c, t.tool, path[0]);
                        d.stroke->start_time = 0xabcdef;
                        if (symmetric) symmetric_4_line(d.stroke);
                        d.step({path[1]});
                        ASSERT_TRUE(d.stroke->fade);
                        ASSERT_EQ(d.stroke->copy_count, symmetric ? 8u : 1u);
                        if (workers == 0) d.stroke->tile_pass = deferred_counting_pass;
                        g_deferred_left = -1;
                        for (size_t i = 2; i < path.size(); i += 3)
                            d.step(std::vector<PenSample>(path.begin() + (long)i,
                                                          path.begin() + (long)std::min(i + 3, path.size())));
                        d.end();
                        EXPECT_FALSE(d.failed());
                    }
                    if (workers == 0) {
                        EXPECT_EQ(g_deferred_left, 0) << width;
                    }
                    for (i32 y = 0; y < 192; y++)
                        for (i32 x = 0; x < 256; x++)
                            seen[width != 256].push_back(tilegrid_read_pixel(sc.layer->levels[0], x, y));
                }
                EXPECT_NE(std::count(seen[0].begin(), seen[0].end(), 0u), (std::ptrdiff_t)seen[0].size());
                EXPECT_TRUE(seen[0] == seen[1]);
                if (first.empty()) first = seen[0];
                EXPECT_TRUE(seen[0] == first);
            }
        }
}

// Brush-shape strokes paint the same pixels with 1, 2, 3 and 8 workers.
TEST(StampStroke, SamePixelsOnAnyWorkerCount)
{
    ShapeTool t;
    t.tool.brush.cursize = 400; // 40 pixels: the tile passes run on every worker
    u64 digest[4] = {};
    const i32 counts[4] = {1, 2, 3, 8};
    for (int k = 0; k < 4; k++) {
        StrokeWorld w(counts[k]);
        StrokeCanvas sc(256, 192);
        digest[k] = shape_stroke(sc.c, t.tool);
        EXPECT_EQ(tilegrid_read_pixel(sc.layer->levels[0], 5, 185), 0u);
    }
    for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
    // Some pixels were painted.
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    shape_stroke(sc.c, t.tool);
    bool painted = false;
    for (i32 x = 100; x < 180 && !painted; x++)
        for (i32 y = 60; y < 150 && !painted; y++) painted = tilegrid_read_pixel(sc.layer->levels[0], x, y) != 0;
    EXPECT_TRUE(painted);
}

namespace {

struct InstanceFixture {
    EngineScope e;
    PassFixture f{256, 256};
    DabNode* dab = nullptr;
    InstanceFixture()
    {
        BrushStroke* s = f.stroke();
        s->tool_kind = KIND_PENCIL;
        s->stamp.has_shape = 1;
        s->stamp.groups[0].size_factor = 1.0;
        s->stamp.group_count[0] = 1;
        rng_seed(&f.copy()->rng[0], 42);
        dab = dab_node_new(f.copy(), true);
        dab->centre_x = 100.3f;
        dab->centre_y = 90.7f;
        dab->size = 20.0f;
        dab->opacity = 1.0f;
        dab_list_append(&f.copy()->spine, dab);
    }
    ~InstanceFixture()
    {
        stamp_list_free(f.stroke(), f.copy());
        for (i32 row = 0; row < f.planes->tiles_y; row++)
            for (i32 col = 0; col < f.planes->tiles_x; col++) stamp_bin_free(0, &f.planes->bins[row][col]);
    }
    StampInstance* make(const StampGroup& g, const ScatterImage* image, double outer)
    {
        dab->set_d.outer = (float)outer;
        return stamp_instance_make(f.stroke(), f.copy(), &g, image, dab);
    }
};

} // namespace

// The level of an image stamp: the two levels around the ratio blended, one
// halved level by area average, never a level beyond 13.
TEST(StampInstance, LevelChoiceStaysWithinThirteen)
{
    InstanceFixture x;
    StampImage img(64, 64);
    ScatterImage huge = img.image;
    huge.size = huge.width = huge.height = 1 << 20; // levels beyond 13 would be needed
    StampGroup g = {};
    g.size_factor = 1.0;
    const struct Case {
        const ScatterImage* image;
        double h;
        u8 area;
        u32 kind, primary, secondary;
        double weight;
    } cases[] = {
        {&img.image, 64.0, 0, STAMP_BILINEAR, 0, 0, 0.0},
        {&img.image, 100.0, 0, STAMP_BILINEAR, 0, 0, 0.0},
        {&img.image, 32.0, 0, STAMP_TWO_LEVELS, 2, 1, 1.0},
        {&img.image, 20.0, 0, STAMP_TWO_LEVELS, 2, 1, 1.0 - (std::log2(3.2) - 1.0)},
        {&img.image, 20.0, 1, STAMP_AREA, 0, 0, 0.0},
        {&img.image, 3.0, 1, STAMP_AREA, 3, 0, 0.0},
        {&huge, 1.0, 0, STAMP_BILINEAR, 13, 0, 0.0},
        {&huge, 1.0, 1, STAMP_AREA, 13, 0, 0.0},
        {&huge, 3000.0, 0, STAMP_TWO_LEVELS, 9, 8, 1.0 - (std::log2((1 << 20) / 3000.0) - 8.0)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.h);
        x.f.stroke()->stamp.area_sampling = k.area;
        const StampInstance* in = x.make(g, k.image, k.h);
        EXPECT_EQ(in->kind, k.kind);
        EXPECT_EQ(in->primary_level, k.primary);
        if (k.kind == STAMP_TWO_LEVELS) {
            EXPECT_EQ(in->secondary_level, k.secondary);
            EXPECT_NEAR(in->blend_weight, k.weight, 1e-12);
        }
        EXPECT_LE(in->primary_level, 13);
        EXPECT_LE(in->secondary_level, 13);
    }
    // Stamps of every size up to far beyond the image: levels stay in range.
    for (double h = 0.5; h < 5000.0; h *= 1.7) {
        x.f.stroke()->stamp.area_sampling = 0;
        const StampInstance* in = x.make(g, &huge, h);
        EXPECT_LE(in->primary_level, 13);
        x.f.stroke()->stamp.area_sampling = 1;
        EXPECT_LE(x.make(g, &huge, h)->primary_level, 13);
    }
}

// Aspect jitter pulls a narrowing toward -0.99 and a widening toward 0.99;
// an aspect of 0 spreads both ways; -0.99 squashes to 0.01 across.
TEST(StampInstance, AspectJitterAndPixelSnap)
{
    InstanceFixture x;
    StampGroup g = {};
    g.size_factor = 1.0;
    g.aspect_jitter = 1.0;
    bool below = false, above = false;
    for (int i = 0; i < 50; i++) {
        g.aspect = -0.5;
        const double n = x.make(g, nullptr, 10)->aspect;
        EXPECT_LE(n, -0.5);
        EXPECT_GE(n, -0.99);
        g.aspect = 0.5;
        const double p = x.make(g, nullptr, 10)->aspect;
        EXPECT_GE(p, 0.5);
        EXPECT_LE(p, 0.99);
        g.aspect = 0.0;
        const double z = x.make(g, nullptr, 10)->aspect;
        below |= z < 0.0;
        above |= z > 0.0;
    }
    EXPECT_TRUE(below && above);
    // -0.99 without jitter: the image map stretches across by 1 / 0.01.
    g.aspect = -0.99;
    g.aspect_jitter = 0.0;
    StampImage img(32, 32);
    const StampInstance* in = x.make(g, &img.image, 32);
    EXPECT_NEAR(in->aspect, -0.99, 1e-15);
    // Rows of the inverse map: along and across the stamp.
    const double along = std::hypot(in->primary.inv1.x, in->primary.inv2.x);
    const double across = std::hypot(in->primary.inv1.y, in->primary.inv2.y);
    EXPECT_NEAR(across / along, 100.0, 1e-6);
    // Pixel snap: an odd-sized stamp lands on a pixel centre, an even one on
    // a corner.
    x.f.stroke()->stamp.pixel_snap = 1;
    StampImage odd(33, 31);
    const StampInstance* o = x.make(g, &odd.image, 33);
    EXPECT_EQ(o->x, 100.5);
    EXPECT_EQ(o->y, 90.5);
    const StampInstance* e = x.make(g, &img.image, 32);
    EXPECT_EQ(e->x, 100.0);
    EXPECT_EQ(e->y, 91.0);
}

// A tile crossed by more than 20 stamps of one batch keeps only the first 20.
TEST(StampInstance, TileBinHoldsTwentyStamps)
{
    InstanceFixture x;
    StampGroup g = {};
    g.size_factor = 1.0;
    StampImage img(8, 8);
    std::vector<StampInstance*> made;
    for (int i = 0; i < 25; i++) made.push_back(x.make(g, &img.image, 6));
    const auto* bin = (const StampBin*)(uintptr_t)x.f.planes->bins[90 >> 5][100 >> 5];
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->count, 20u);
    for (u32 i = 0; i < 20; i++) EXPECT_EQ(bin->items[i], made[i]);
    // The batch rectangle holds every stamp.
    const Rect& r = x.f.copy()->batch_rect;
    for (const StampInstance* in : made) EXPECT_TRUE(in->bounds.left >= r.left && in->bounds.bottom <= r.bottom);
}

// The stamp choice: in order by frequency over the cycle, at random by the
// frequencies of the groups that have stamps; without a shape always 0.
TEST(StampPick, OrderRandomAndNoShape)
{
    TestStroke t(20.0);
    BrushStroke* s = &t.stroke;
    StrokeCopy* c = t.copy();
    s->stamp.group_count[0] = 2;
    s->stamp.group_count[1] = 1;
    s->stamp.group_count[2] = 0;
    s->stamp.groups[0].frequency = 2;
    s->stamp.groups[1].frequency = 3;
    s->stamp.groups[2].frequency = 50; // no stamps: never counts
    const u32 cycle[] = {0, 0, 1, 1, 2, 2, 2};
    for (int i = 0; i < 21; i++) EXPECT_EQ(stamp_pick(s, c, &c->shape), cycle[i % 7]) << i;
    s->stamp.random_order = 1;
    rng_seed(&c->rng[2], 5);
    int n[3] = {};
    for (int i = 0; i < 50000; i++) n[stamp_pick(s, c, &c->shape)]++;
    // Group 0 (weight 2 of 5) splits over its two stamps; group 1 has 3 of 5.
    EXPECT_NEAR(n[0] / 50000.0, 0.2, 0.01);
    EXPECT_NEAR(n[1] / 50000.0, 0.2, 0.01);
    EXPECT_NEAR(n[2] / 50000.0, 0.6, 0.01);
    // Without a shape asset the dab's stamp is 0.
    s->stamp.has_shape = 0;
    s->stamp.spacing_factor = 0.3;
    s->stamp.groups[0].size_factor = 1.0;
    DabList pending = {};
    for (int i = 0; i < 10; i++) {
        const StrokeSample sm = test_sample(10 + i, 10);
        stamp_dab_make(s, c, &c->shape, &pending, &sm, 0.0);
        EXPECT_EQ(pending.last->stamp_index, 0);
    }
    dab_list_clear(&pending);
}

// The procedural stamp of Scatter: full at its centre, nothing beyond its
// radius.
TEST(StampInstance, ProceduralEllipse)
{
    InstanceFixture x;
    BrushStroke* s = x.f.stroke();
    s->tool_kind = KIND_SCATTER;
    s->stamp.hardness = 0.5;
    StampGroup g = {};
    g.size_factor = 1.0;
    StampInstance* in = x.make(g, nullptr, 0);
    BrushWorkRecord* w = brush_work_record(0);
    const Rect r = {96, 64, 128, 96};
    w->left = r.left, w->top = r.top, w->right = r.right, w->bottom = r.bottom;
    ASSERT_TRUE(stamp_render_ellipse(w, in));
    const auto at = [&](i32 px, i32 py) { return w->coverage[(py & 31) * 32 + (px & 31)]; };
    EXPECT_GT(at(100, 90), 0x3000);
    const double radius = in->primary.half.x;
    EXPECT_NEAR(radius, 1.0 / in->inv_width + in->inner, 1e-9);
    EXPECT_EQ(at(100 + (i32)std::ceil(radius) + 2, 90), 0);
    // A rectangle the stamp does not reach renders nothing.
    w->left = 0, w->top = 0, w->right = 32, w->bottom = 32;
    EXPECT_FALSE(stamp_render_ellipse(w, in));
}

// Scatter counts: count 1 always one shape; count 20 with jitter 1 spans
// 1 .. 20; count 0 gives no shape or one.
TEST(ScatterCount, SpansOneToTheCount)
{
    TestStroke t(20.0);
    BrushStroke* s = &t.stroke;
    StrokeCopy* c = t.copy();
    rng_seed(&c->rng[0], 0x1357);
    s->stamp.count = 1;
    for (double j : {0.0, 0.5, 1.0}) {
        s->stamp.count_jitter = j;
        for (int i = 0; i < 1000; i++) ASSERT_EQ(scatter_shape_count(s, c), 1);
    }
    s->stamp.count = 20;
    s->stamp.count_jitter = 1.0;
    int lo = 99, hi = -1;
    for (int i = 0; i < 20000; i++) {
        const int n = scatter_shape_count(s, c);
        lo = std::min(lo, n);
        hi = std::max(hi, n);
    }
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 20);
    s->stamp.count = 0;
    for (int i = 0; i < 1000; i++) {
        const int n = scatter_shape_count(s, c);
        ASSERT_TRUE(n == 0 || n == 1) << n;
    }
}

namespace {

// A Scatter tool: count 8 with jitter, spread, angle, size and aspect
// jitter, colour jitter per shape in group 0.
ToolRecord scatter_tool(u32 size_tenths = 300)
{
    ToolRecord t = stroke_tool(KIND_SCATTER, size_tenths);
    BrushParamBlock& p = t.brush;
    p.scatden = 90;
    p.scatspc = 60;
    p.scatcnt = 8;
    p.scatcnj = 50;
    p.scatgauf = 1;
    p.scathard = 40;
    p.modnum = 0;
    BrushShapeGroupKeys& g = p.scat[0];
    g.scatfrq = 1;
    g.scatscl = 60;
    g.scatszj = 40;
    g.scatsct = 150;
    g.scatanj = 50;
    g.scatwth = -40;
    g.scatwhj = 50;
    g.scathuej = 30;
    g.scatbrij = 20;
    g.scataesf = 1;
    return t;
}

} // namespace

// Scatter strokes paint the same pixels with 1, 2, 3 and 8 workers, with
// procedural stamps and with the grey images of a scatter asset.
TEST(ScatterStroke, SamePixelsOnAnyWorkerCount)
{
    ShapeTool shapes(KIND_SCATTER);
    for (int with_images = 0; with_images < 2; with_images++) {
        SCOPED_TRACE(with_images);
        ToolRecord tool = scatter_tool(500);
        if (with_images) {
            tool.runtime = &shapes.rt;
            shapes.rt.form_category = FORM_SCATTER;
        }
        u64 digest[4] = {};
        const i32 counts[4] = {1, 2, 3, 8};
        for (int k = 0; k < 4; k++) {
            StrokeWorld w(counts[k]);
            StrokeCanvas sc(256, 192);
            digest[k] = shape_stroke(sc.c, tool);
            EXPECT_EQ(sc.steps(), 1u);
            bool painted = false;
            for (i32 x = 100; x < 180 && !painted; x += 2)
                for (i32 y = 60; y < 150 && !painted; y += 2)
                    painted = tilegrid_read_pixel(sc.layer->levels[0], x, y) != 0;
            EXPECT_TRUE(painted);
        }
        for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
    }
}

namespace {
u64 g_paint[STROKE_COPY_MAX];
u32 g_copies = 0;
void note_paint(BrushStroke* s)
{
    g_copies = s->copy_count;
    for (u32 i = 0; i < s->copy_count; i++) g_paint[i] = s->copies[i]->paint_pixel;
}
void symmetric_preview(BrushStroke* s)
{
    symmetric_4_line(s);
    s->preview = 1;
}
} // namespace

// Colour jitter without "each shape": one variation drawn at set-up for the
// whole stroke, the same in every symmetric copy; none in the brush preview.
TEST(ScatterStroke, StrokeColourVariationIsSharedByTheCopies)
{
    StrokeWorld w(0);
    StrokeCanvas sc(256, 192);
    ToolRecord tool = scatter_tool();
    tool.brush.scat[0].scataesf = 0;
    tool.brush.scat[0].scathuej = 80;
    brush_colours = {{200, 40, 30}, {255, 255, 255}, 0};
    shape_stroke(sc.c, tool, note_paint, symmetric_4_line);
    ASSERT_EQ(g_copies, 8u);
    const u64 plain = (u64)(30u * 16384u / 255u) | (u64)(40u * 16384u / 255u) << 16 |
                      (u64)(200u * 16384u / 255u) << 32 | (u64)0x4000 << 48;
    EXPECT_NE(g_paint[0], plain);
    for (u32 i = 1; i < 8; i++) EXPECT_EQ(g_paint[i], g_paint[0]) << i;
    StrokeCanvas sc2(256, 192);
    shape_stroke(sc2.c, tool, note_paint, symmetric_preview);
    for (u32 i = 0; i < 8; i++) EXPECT_EQ(g_paint[i], plain) << i;
    brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
}

// Colour variation of Scatter shapes: the mix toward the second colour, the
// jitters, the transparent brush, and the two-channel pixel of a layer mask.
TEST(StampColour, VariationByMixJitterAndTarget)
{
    TestStroke t(10.0);
    BrushStroke* s = &t.stroke;
    StrokeCopy* c = t.copy();
    s->main_opaque = 1;
    s->layer_depth = LAYER_DEPTH_COLOR;
    s->paint_colour = px4(0x1000, 0x2000, 0x3000, 0x4000);
    s->paint_colour2 = px4(0x4000, 0x4000, 0x4000, 0x4000);
    rng_seed(&c->rng[2], 77);
    StampGroup g = {};
    EXPECT_EQ(stamp_colour_vary(s, c, &g), s->paint_colour);
    g.colour_mix = 1.0;
    bool mixed = false;
    for (int i = 0; i < 50; i++) {
        const u64 v = stamp_colour_vary(s, c, &g);
        for (int k = 0; k < 3; k++) {
            EXPECT_GE((u16)(v >> (16 * k)), (u16)(s->paint_colour >> (16 * k)));
            EXPECT_LE((u16)(v >> (16 * k)), 0x4000);
        }
        EXPECT_EQ(v >> 48, 0x4000u);
        mixed |= v != s->paint_colour;
    }
    EXPECT_TRUE(mixed);
    g.colour_mix = 0.0;
    g.value_jitter = 1.0;
    std::map<u64, int> seen;
    for (int i = 0; i < 50; i++) seen[stamp_colour_vary(s, c, &g)]++;
    EXPECT_GT(seen.size(), 10u); // values above 1 all clamp to the same colour
    // A transparent brush keeps the stroke colour, and still takes its four
    // draws so that the copies stay in step.
    s->main_opaque = 0;
    RandomStream before = c->rng[2];
    EXPECT_EQ(stamp_colour_vary(s, c, &g), s->paint_colour);
    for (int i = 0; i < 4; i++) rng_next(&before);
    EXPECT_EQ(c->rng[2], before);
    // A layer mask: grey and alpha.
    s->main_opaque = 1;
    s->target_is_mask = 1;
    s->layer_depth = LAYER_DEPTH_MONO;
    g.value_jitter = 0.0;
    const u64 luma = (u64)std::rint(0.299 * 0x3000 + 0.587 * 0x2000 + 0.114 * 0x1000);
    EXPECT_EQ(stamp_colour_vary(s, c, &g), luma | (u64)0x4000 << 16);
}

// A colour stamp with hue jitter: transparent pixels stay 0, the others keep
// their alpha and stay premultiplied.
TEST(ScatterColour, JitterKeepsTransparentPixelsEmpty)
{
    InstanceFixture x;
    x.f.stroke()->tool_kind = KIND_SCATTER;
    ScatterImage img{};
    img.width = img.height = img.size = 16;
    img.bits = 32;
    i32 w = 16;
    for (auto& level : img.levels) {
        level = imgbuf_create(w, w, 8);
        for (i32 y = 0; y < w; y++)
            for (i32 px = 0; px < w; px++)
                // Left half: opaque red; right half: transparent.
                imgbuf_row_as<u64>(level, y)[px] = px < w / 2 ? px4(0, 0, 0x4000, 0x4000) : 0;
        imgbuf_fill_margins(level, IMGBUF_MARGIN_CLEAR);
        w = std::max(w / 2, 1);
    }
    StampGroup g = {};
    g.size_factor = 0.8; // 16 pixels: level 0
    StampInstance* in = x.make(g, &img, 0);
    ASSERT_EQ(in->kind, STAMP_BILINEAR);
    in->colour_jitter = 1;
    in->hue = 0.5f; // a turn of 1.5 sextants: red toward green
    BrushWorkRecord* wr = brush_work_record(0);
    wr->left = 96, wr->top = 64, wr->right = 128, wr->bottom = 96;
    ASSERT_TRUE(scatter_colour_image(wr, in));
    const u64* buf = scatter_colour_buffer(wr, 0);
    int opaque = 0, empty = 0;
    for (i32 y = 84; y < 98 && y < 96; y++)
        for (i32 px = 93; px < 108; px++) {
            if (px < 96) continue;
            const u64 v = buf[(y & 31) * 32 + (px & 31)];
            const u16 a = (u16)(v >> 48);
            if (a == 0) {
                EXPECT_EQ(v, 0u) << px << "," << y;
                empty++;
                continue;
            }
            for (int k = 0; k < 3; k++) EXPECT_LE((u16)(v >> (16 * k)), a);
            if (a == 0x4000) {
                opaque++;
                EXPECT_GT((u16)(v >> 16), 0x1000u); // green appeared
            }
        }
    EXPECT_GT(opaque, 0);
    EXPECT_GT(empty, 0);
    for (auto& level : img.levels) imgbuf_release(&level);
}
