// Linework shapes rendered through the brush engine: dabs reach the end of
// long paths, every worker count gives the same fragments, the run and ratio
// rules, symmetric copies, and the failures the queue recovers from.
#include <gtest/gtest.h>

#include "brush/engine.h"
#include "brush/lwrender.h"
#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/err.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/memtest_reports.h"
#include "history/history.h"
#include "pixel/tilepool.h"
#include "raster/bezier.h"
#include "raster/imgbuf.h"
#include "document/vecmodel.h"
#include "vector/vector_compose.h"
#include "vector/vector_layer.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Memory, tile pools, a pool of the given worker count (0: none), the brush
// engine and a canvas with one linework layer of its size.
struct World {
    StrokeWorld engine;
    Canvas* canvas = nullptr;
    Layer* layer = nullptr;
    World(i32 width, i32 height, i32 workers) : engine(workers)
    {
        vector_layer_services_install(vector_render_hook);
        CanvasCreateParams p = {};
        p.format.width = width;
        p.format.height = height;
        p.format.resolution = 1857713;
        canvas = canvas_create(&p, CANVAS_CREATE_UNLISTED);
        EXPECT_NE(canvas, nullptr);
        LayerCreateParams lp = {};
        lp.type = LAYER_TYPE_LIWK;
        layer = layer_create(canvas, &lp, 0);
        EXPECT_NE(layer, nullptr);
    }
    ~World()
    {
        layer_destroy(canvas, &layer);
        canvas_destroy(&canvas);
        layer_vector_services = nullptr;
    }
    TileFragment* fragment(i32 col, i32 row, u32 z) const
    {
        TileGrid* g = layer->levels[0];
        auto** trees = static_cast<TileFragment**>(layer->vector_tile_index);
        TileFragment* f = trees[(size_t)(row - g->top) * g->width + (col - g->left)];
        while (f && f->key != z) f = z < f->key ? f->left : f->right;
        return f;
    }
    // The largest coverage of the pixels around a point.
    u32 coverage_near(const Vec2& p, u32 z) const
    {
        const i32 x = (i32)floor(p.x), y = (i32)floor(p.y);
        u32 best = 0;
        for (i32 dy = -1; dy <= 1; dy++)
            for (i32 dx = -1; dx <= 1; dx++) best = std::max(best, coverage(x + dx, y + dy, z));
        return best;
    }
    // The shape's coverage at a pixel (0 .. 0x4000), 0 without a fragment.
    u32 coverage(i32 x, i32 y, u32 z) const
    {
        const TileFragment* f = fragment(x >> 5, y >> 5, z);
        if (!f) return 0;
        if (f->flags & FRAGMENT_OWN_BLOCK) return ((const u16*)(uintptr_t)f->data)[(y & 31) * 32 + (x & 31)];
        return (u16)f->data;
    }
};

// Owns the shapes a test makes; frees their fragments (through the layer's
// trees) and the shapes.
struct Shapes {
    World& w;
    std::vector<Shape*> list;
    explicit Shapes(World& world) : w(world) {}
    ~Shapes() { clear(); }
    void clear()
    {
        for (Shape* s : list) {
            drop_fragments(s);
            shape_free(s);
        }
        list.clear();
    }
    void drop_fragments(Shape* s)
    {
        TileGrid* g = w.layer->levels[0];
        auto** trees = static_cast<TileFragment**>(w.layer->vector_tile_index);
        while (s->fragments.first) {
            auto* f = static_cast<TileFragment*>(s->fragments.first);
            TileFragment** root = &trees[(size_t)(f->tile_y - g->top) * g->width + (f->tile_x - g->left)];
            fragment_remove(root, f->key, [](const TileFragment* n) { return n->key; });
            fragment_free((u32)(f->tile_y % (w.engine.pool ? (i32)job_worker_count() : 1)), f);
        }
    }
    // A shape of one cubic path through the points (handles on the points
    // unless curved: then each segment bows sideways by 7.5 % of its length).
    Shape* make(u32 z, double width, const std::vector<Vec2>& points, bool curved = false, bool closed = false)
    {
        ShapeProperties p = {};
        p.color = 0x4000000000004000ull; // opaque blue
        p.width = (float)width;
        p.curdens = 1.0f;
        p.mindens = 0.0f;
        p.hardness = 1.0f;
        Shape* s = shape_new(z, &p);
        s->z_order = z;
        Path* path = path_new_empty(PathType_CubicBezier);
        path->header.closed = closed ? 1 : 0;
        shape_add_path(s, path);
        for (const Vec2& v : points) path_add_ctlpt_at(path, nullptr, &v, 1.0, 1.0);
        if (curved)
            for (auto* c = static_cast<ControlPoint*>(path->ctlpts.first); c && c->next; c = c->next) {
                const Vec2 a = c->body.pos, b = c->next->body.pos;
                const Vec2 n = {-(b.y - a.y) / 10, (b.x - a.x) / 10};
                c->body.handle_out = {a.x + (b.x - a.x) / 3 + n.x, a.y + (b.y - a.y) / 3 + n.y};
                c->next->body.handle_in = {a.x + 2 * (b.x - a.x) / 3 + n.x, a.y + 2 * (b.y - a.y) / 3 + n.y};
            }
        path_curve_compute(path);
        path_symmetry_copies(path);
        list.push_back(s);
        return s;
    }
    static Path* path(Shape* s) { return static_cast<Path*>(s->paths.first); }
};

// Converts one shape in slot 0 without rendering; the caller frees the copy.
struct Conversion {
    VectorStroke* vs;
    StrokeCopy* copy;
    Conversion(World& w, Shape* s)
    {
        vs = vector_slot_stroke(0);
        copy = vector_slot_copy(0);
        vector_stroke_setup(vs, copy, s, w.canvas, w.layer, 0);
        vector_stroke_dabs(vs, copy, s);
    }
    ~Conversion() { vector_copy_free(copy); }
    VectorWorkBuffer* buffer(u32 j) const { return static_cast<VectorWorkBuffer*>(copy->work_buffers[j]); }
    std::vector<PointEntry> entries(u32 j = 0) const
    {
        std::vector<PointEntry> out;
        for (PointChunk* c = buffer(j)->chain.first; c; c = c->next)
            for (u32 i = 0; i < c->count; i++) out.push_back(*&c->entries[i]);
        return out;
    }
};

void render(World& w, const std::vector<Shape*>& shapes, Rect* rect = nullptr)
{
    for (Shape* s : shapes) vector_render_queue(w.canvas, w.layer, s, rect);
    vector_render_queue(w.canvas, w.layer, nullptr, rect);
}

// Whole-path coverage: a long straight and a long curved path, thin and
// wide, carry dabs from the first control point to the last one.
TEST(LineworkRender, LongPathsAreDrawnToTheirEnd)
{
    World w(2048, 256, 2);
    for (double size : {1.0, 40.0})
        for (bool curved : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size " << size << (curved ? " curved" : " straight"));
            Shapes shapes(w);
            const Vec2 a = {40, 128}, b = {1040, 128}, c = {2000, 128};
            Shape* s = shapes.make(1, size, {a, b, c}, curved);
            render(w, {s});
            EXPECT_EQ(vector_slot_stroke(0)->run.overruns, 0);
            // Sample the curve itself every 2 % of each segment.
            for (auto* cp = static_cast<ControlPoint*>(Shapes::path(s)->ctlpts.first); cp->next; cp = cp->next) {
                const CubicBezier bz = {{cp->body.pos, cp->body.handle_out, cp->next->body.handle_in,
                                         cp->next->body.pos}};
                for (int k = 0; k <= 50; k++) {
                    Vec2 p;
                    bezier3_point(&p, &bz, k / 50.0);
                    EXPECT_GT(w.coverage_near(p, 1), 0u)
                        << "no coverage at t " << k / 50.0 << " (" << p.x << ", " << p.y << ")";
                }
            }
            // The end point itself is painted, not only approached.
            EXPECT_GT(w.coverage_near(c, 1), w.coverage_near(b, 1) / 2);
        }
}

// FNV-1a over every fragment of the layer (tile, key, state, coverage) and
// the shapes' bounds.
u64 layer_fragments_digest(const World& w, const std::vector<Shape*>& shapes)
{
    u64 h = 1469598103934665603ull;
    auto mix = [&h](const void* p, size_t n) {
        for (size_t i = 0; i < n; i++) h = (h ^ ((const u8*)p)[i]) * 1099511628211ull;
    };
    TileGrid* g = w.layer->levels[0];
    for (i32 row = 0; row < w.canvas->tiles_y; row++)
        for (i32 col = 0; col < w.canvas->tiles_x; col++)
            for (Shape* s : shapes) {
                const TileFragment* f = w.fragment(col, row, s->z_order);
                if (!f) continue;
                mix(&col, 4);
                mix(&row, 4);
                mix(&f->key, 8);
                mix(&f->flags, 1);
                mix(&f->value, 8);
                if (f->flags & FRAGMENT_OWN_BLOCK)
                    mix((const void*)(uintptr_t)f->data, 2048);
                else
                    mix(&f->data, 2);
                EXPECT_TRUE(g->flag_plane[row][col] & TILE_ENTRY_PENDING);
            }
    for (Shape* s : shapes) mix(&s->bounds, sizeof(Rect));
    return h;
}

// Ten shapes over a 320 x 256 canvas in every mode: widths 1 to 64,
// straight and curved, one with mirrored symmetric copies, one binary, one
// with the small-dab boost.
std::vector<Shape*> mixed_shapes(Shapes& shapes)
{
    std::vector<Shape*> all;
    for (u32 i = 0; i < 10; i++) {
        const double y = 20 + 22.0 * i;
        all.push_back(shapes.make(i + 1, 1.0 + 7.0 * i, {{10, y}, {150, y + 30}, {300, y - 10}}, i % 2 == 1));
    }
    all[3]->props.symm_count = 3;
    all[3]->props.symm_mirror = 1;
    all[3]->props.symm_x = 160;
    all[3]->props.symm_y = 128;
    path_symmetry_copies(Shapes::path(all[3]));
    all[5]->props.pixel_snap = 1; // hard dabs
    all[7]->props.densamp = 1.0f; // small-dab boost
    all[7]->props.width = 1.2f;
    return all;
}

// While it lives, the odd workers wake a millisecond after every job has
// started.
struct LateWorkers {
    explicit LateWorkers(bool on = true)
    {
        if (on)
            job_set_wake_hook([](i32 worker) {
                if (worker % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            });
    }
    ~LateWorkers() { job_set_wake_hook(nullptr); }
};

// Several shapes queued at once (more than workers) in every mode: the
// fragments do not depend on how many workers convert and render them.
TEST(LineworkRender, FragmentsAreTheSameForEveryWorkerCount)
{
    u64 first = 0;
    for (i32 workers : {1, 2, 3, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        World w(320, 256, workers);
        Shapes shapes(w);
        std::vector<Shape*> all = mixed_shapes(shapes);
        render(w, all);
        for (Shape* s : all) EXPECT_NE(s->fragments.first, nullptr);
        const u64 d = layer_fragments_digest(w, all);
        if (workers == 1)
            first = d;
        else
            EXPECT_EQ(d, first);
    }
}

// Half the workers wake a millisecond after every job has started: the
// others and the calling thread convert and render what they find, the late
// ones join wherever the render is or find it over. The fragments are the
// same as inline, and every fragment in the layer's trees is on its shape's
// list (the runners' lists of new fragments all reach their shapes).
TEST(LineworkRender, FragmentsAreTheSameWhenWorkersWakeLate)
{
    u64 inline_digest = 0;
    {
        World w(320, 256, 1);
        Shapes shapes(w);
        const std::vector<Shape*> all = mixed_shapes(shapes);
        render(w, all);
        inline_digest = layer_fragments_digest(w, all);
    }
    World w(320, 256, 8);
    LateWorkers late;
    for (int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        Shapes shapes(w);
        const std::vector<Shape*> all = mixed_shapes(shapes);
        render(w, all);
        EXPECT_EQ(layer_fragments_digest(w, all), inline_digest);
        for (Shape* s : all) {
            i32 listed = 0, in_trees = 0;
            for (auto* f = static_cast<TileFragment*>(s->fragments.first); f; f = f->next) listed++;
            for (i32 row = 0; row < w.canvas->tiles_y; row++)
                for (i32 col = 0; col < w.canvas->tiles_x; col++) in_trees += w.fragment(col, row, s->z_order) != nullptr;
            EXPECT_GT(in_trees, 0) << s->z_order;
            EXPECT_EQ(listed, in_trees) << s->z_order;
        }
    }
}

// The layer's tiles composed from those fragments (claimed rows on the
// workers) are the same for every worker count, also when half the workers
// wake late.
TEST(LineworkRender, ComposedTilesAreTheSameForEveryWorkerCount)
{
    u64 first = 0;
    for (i32 workers : {1, 2, 3, 8, -8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers (negative: half of them late)");
        World w(320, 256, std::abs(workers));
        LateWorkers late(workers < 0);
        Shapes shapes(w);
        render(w, mixed_shapes(shapes));
        const Rect all = {0, 0, 320, 256};
        vector_tiles_compose(w.canvas, w.layer, &all);
        // The wide blue shape of row 8 (y 196 at x 10) covers its path.
        EXPECT_NE(tilegrid_read_pixel(w.layer->levels[0], 12, 196) >> 48, 0u);
        EXPECT_EQ(tilegrid_read_pixel(w.layer->levels[0], 316, 252), 0u);
        const u64 d = layer_digest(w.layer);
        if (workers == 1)
            first = d;
        else
            EXPECT_EQ(d, first);
    }
}

TEST(LineworkRender, OnePointPathRendersOneDab)
{
    World w(128, 128, 0);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 12.0, {{64, 64}});
    {
        Conversion c(w, s);
        const auto e = c.entries();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_FLOAT_EQ(e[0].x, 64.0f);
        EXPECT_FLOAT_EQ(e[0].y, 64.0f);
        EXPECT_EQ(e[0].vector.ctlpt, 0);
        EXPECT_GT(e[0].vector.opacity, 0u); // computed in full, not left to a run
    }
    render(w, {s});
    EXPECT_GT(w.coverage(64, 64, 1), 0u);
    EXPECT_EQ(w.coverage(64, 80, 1), 0u);
}

// Run limits by size; every dab of a run gets opacity from its two key dabs,
// on open and on closed paths alike.
TEST(LineworkRender, RunsSpreadOpacityOverEveryDab)
{
    World w(256, 256, 0);
    struct Case {
        double size;
        bool closed;
        i32 limit;
    } cases[] = {{1.0, false, 12}, {1.0, true, 12}, {16.0, false, 6}, {32.0, false, 4}, {80.0, true, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "size " << k.size << (k.closed ? " closed" : " open"));
        Shapes shapes(w);
        Shape* s = shapes.make(1, k.size, {{30, 30}, {220, 40}, {200, 220}}, true, k.closed);
        Conversion c(w, s);
        EXPECT_EQ(c.vs->run.run_limit, k.limit);
        const auto e = c.entries();
        ASSERT_GT(e.size(), 20u);
        for (size_t i = 0; i < e.size(); i++) ASSERT_GT(e[i].vector.opacity, 0u) << "entry " << i << " of " << e.size();
        // Indices run through the segments in order; an open path ends at its last point.
        for (size_t i = 1; i < e.size(); i++) ASSERT_GE(e[i].vector.ctlpt, e[i - 1].vector.ctlpt);
        if (!k.closed) {
            EXPECT_EQ(e.back().vector.ctlpt, 2);
            EXPECT_FLOAT_EQ(e.back().x, 200.0f);
            EXPECT_FLOAT_EQ(e.back().y, 220.0f);
        } else {
            EXPECT_EQ(e.back().vector.ctlpt, 2); // the closing segment, no end-point dab
        }
    }
}

// A pressure point in the middle of a segment widens the dabs there; the
// width follows the width cursor between the knots.
TEST(LineworkRender, PressurePointsShapeTheWidth)
{
    World w(256, 128, 0);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 6.0, {{20, 64}, {236, 64}});
    auto* first = static_cast<ControlPoint*>(Shapes::path(s)->ctlpts.first);
    ASSERT_NE(ctlpt_add_prspt_at(first, 0.5, 3.0, 1.0), nullptr);
    path_curve_compute(Shapes::path(s));
    Conversion c(w, s);
    float at_start = 0, at_middle = 0;
    for (const PointEntry& e : c.entries()) {
        if (std::fabs(e.x - 25.0f) < 2.0f) at_start = std::max(at_start, e.radius);
        if (std::fabs(e.x - 128.0f) < 2.0f) at_middle = std::max(at_middle, e.radius);
    }
    EXPECT_GT(at_middle, at_start * 2.0f);
    EXPECT_GT(at_start, 0.0f);
}

// Damaged shapes (positions and sizes that are not numbers or far too
// large, a symmetry count beyond the work buffers) end their walk and render
// what they can, without hanging.
TEST(LineworkRender, DamagedShapesEndTheirWalk)
{
    World w(128, 128, 2);
    Shapes shapes(w);
    const double inf = INFINITY, nan = NAN;
    std::vector<Shape*> all = {
        shapes.make(1, 4.0, {{10, 10}, {inf, 10}, {100, 100}}),
        shapes.make(2, 4.0, {{10, 20}, {nan, nan}}),
        shapes.make(3, nan, {{10, 30}, {100, 30}}),
        shapes.make(4, 1e30, {{10, 40}, {100, 40}}),
        shapes.make(5, 4.0, {{10, 50}, {100, 50}}),
    };
    all[4]->props.symm_count = 1000;
    all[4]->props.symm_x = 64;
    all[4]->props.symm_y = 64;
    render(w, all);
    EXPECT_EQ(w.canvas->linework_queue_count, 0);
    // The damaged segment draws nothing; the path still ends with its end-point dab.
    EXPECT_EQ(w.coverage(50, 10, 1), 0u);
    EXPECT_GT(w.coverage(100, 100, 1), 0u);
    EXPECT_GT(w.coverage(50, 50, 5), 0u);
}

TEST(LineworkRender, MirroredSymmetryOfThreeDrawsSixCopies)
{
    World w(256, 256, 0);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 4.0, {{140, 100}, {200, 110}});
    s->props.symm_count = 3;
    s->props.symm_mirror = 1;
    s->props.symm_x = 128;
    s->props.symm_y = 128;
    ASSERT_EQ(path_symmetry_copies(Shapes::path(s)), 0);
    Conversion c(w, s);
    ASSERT_EQ(c.vs->run.buffer_count, 6u);
    const auto own = c.entries(0);
    for (u32 j = 1; j < 6; j++) {
        const auto e = c.entries(j);
        ASSERT_EQ(e.size(), own.size()) << "buffer " << j;
        // Every copy keeps the distance to the centre.
        for (size_t i = 0; i < e.size(); i++)
            EXPECT_NEAR(std::hypot(e[i].x - 128.0, e[i].y - 128.0), std::hypot(own[i].x - 128.0, own[i].y - 128.0),
                        1e-3);
    }
    // The last buffer is the path's own mirror image (x negated about the
    // centre in the frame of the axis, here at angle 0).
    const auto m = c.entries(5);
    EXPECT_NEAR(m[0].x, 256.0 - own[0].x, 1e-3);
    EXPECT_NEAR(m[0].y, own[0].y, 1e-3);
    // The shape's bounds hold every copy's dabs.
    for (u32 j = 0; j < 6; j++)
        for (const PointEntry& e : c.entries(j)) {
            EXPECT_LE(s->bounds.left, e.x - e.radius);
            EXPECT_GE(s->bounds.right, e.x + e.radius);
            EXPECT_LE(s->bounds.top, e.y - e.radius);
            EXPECT_GE(s->bounds.bottom, e.y + e.radius);
        }
}

TEST(LineworkRender, RatioIsClampedAndOneWithoutLength)
{
    World w(256, 256, 0);
    Shapes shapes(w);
    {
        Conversion c(w, shapes.make(1, 40.0, {{100, 100}, {102, 100}}));
        EXPECT_DOUBLE_EQ(c.vs->run.ratio, 0.75);
    }
    {
        Conversion c(w, shapes.make(2, 10.0, {{100, 100}, {100, 100}}));
        EXPECT_DOUBLE_EQ(c.vs->run.ratio, 1.0);
        EXPECT_EQ(c.vs->run.overruns, 0);
    }
    {
        Conversion c(w, shapes.make(3, 2.0, {{10, 100}, {240, 100}}));
        EXPECT_NEAR(c.vs->run.ratio, 1.0, 0.01);
        EXPECT_EQ(c.vs->run.overruns, 0);
    }
}

// A drawing pass that needs more dabs than were measured stops at the first
// missing one, counts it and still ends the path.
TEST(LineworkRender, DrawingOverrunStopsAndCounts)
{
    World w(256, 256, 0);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 3.0, {{10, 100}, {240, 100}});
    VectorStroke* vs = vector_slot_stroke(0);
    StrokeCopy* copy = vector_slot_copy(0);
    vector_stroke_setup(vs, copy, s, w.canvas, w.layer, 0);
    const double length = vector_path_measure(vs, copy, Shapes::path(s));
    u32 measured = 0;
    for (PointChunk* c = vs->run.chain.first; c; c = c->next) measured += c->count;
    ASSERT_GT(measured, 40u);
    // Keep the first 20 entries only.
    PointChunk* head = vs->run.chain.first;
    head->count = 20;
    for (PointChunk* k = head->next; k;) {
        PointChunk* next = k->next;
        tilepool_free_color16x4(0, k);
        k = next;
    }
    head->next = nullptr;
    head->last = head;
    vector_path_draw(vs, copy, Shapes::path(s), length);
    EXPECT_EQ(vs->run.overruns, 1);
    EXPECT_EQ(head->count, 21u); // the 20 drawn dabs and the end-point dab
    const auto* last = &head->entries[20];
    EXPECT_FLOAT_EQ(last->x, 240.0f);
    vector_copy_free(copy);
}

TEST(LineworkRender, RenderRectangleContainsTheCanvas)
{
    World w(200, 150, 0);
    Shapes shapes(w);
    Rect r = {10, 10, 20, 20};
    vector_render_queue(w.canvas, w.layer, shapes.make(1, 5.0, {{20, 20}, {60, 30}}), &r);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 200);
    EXPECT_EQ(r.bottom, 150);
    Rect q = {-5, 3, 40, 500};
    vector_render_queue(w.canvas, w.layer, nullptr, &q); // nothing queued
    EXPECT_EQ(q.left, -5);
    EXPECT_EQ(q.top, 0);
    EXPECT_EQ(q.right, 200);
    EXPECT_EQ(q.bottom, 500);
}

u64 pool_blocks_free(u32 workers)
{
    u64 n = 0;
    for (u32 set : {(u32)TILEPOOL_PRIMARY_2048, (u32)TILEPOOL_PRIMARY_8192})
        for (u32 i = 0; i < workers; i++) n += tilepool_free_count(set, i);
    return n;
}

// Two shapes with one z-order on a tile: the second is refused, the layer
// keeps the first one's fragments, nothing is lost, and the queue works on.
TEST(LineworkRender, ShapeOrderConflictAbortsAndTheQueueRecovers)
{
    ErrLogScratch log;
    World w(256, 256, 2);
    Shapes shapes(w);
    auto scenario = [&] {
        Shape* a = shapes.make(7, 6.0, {{20, 40}, {230, 40}});
        Shape* b = shapes.make(7, 6.0, {{40, 20}, {40, 230}}); // crosses a
        render(w, {a, b});
    };
    // A first round fills the pools, so that a lost block shows as a shortfall.
    scenario();
    shapes.clear();
    const u64 before = pool_blocks_free(2);

    scenario();
    Shape* a = shapes.list[0];
    Shape* b = shapes.list[1];
    EXPECT_NE(a->fragments.first, nullptr);
    EXPECT_GT(w.coverage(100, 40, 7), 0u);
    EXPECT_EQ(w.canvas->linework_queue_count, 0);
    EXPECT_NE(log.bytes().find("Shape order conflicts."), std::string::npos);
    // b's fragments are b's: a tile's tree never holds a's and b's fragment at once.
    for (auto* f = static_cast<TileFragment*>(b->fragments.first); f; f = f->next) EXPECT_EQ(f->shape, b);

    Shape* c = shapes.make(9, 6.0, {{20, 200}, {230, 200}});
    render(w, {c});
    EXPECT_GT(w.coverage(100, 200, 9), 0u);
    shapes.clear();
    EXPECT_EQ(pool_blocks_free(2), before);
}

namespace {

// The default cover_own when the pool has no block left: it aborts.
int out_of_memory_calls = 0;
u32 cover_out_of_memory(BrushStroke*, StrokeCopy*, u32, u32, u64*)
{
    out_of_memory_calls++;
    err_abort();
}

PointEntry linework_entry(float x, float y, float radius, float inner)
{
    PointEntry e = {};
    e.x = x;
    e.y = y;
    e.radius = radius;
    e.vector.inner = inner;
    e.vector.opacity = 0x4000;
    return e;
}

} // namespace

// A tile's bin chain goes back to the pool block by block as its entries
// become coverage. A first bin block whose entries need no coverage block
// (they leave the tile solid, or miss its pixels) is given back before the
// second block's entry asks for one; when that request runs out of memory,
// the bin slot must hold the bin block the render was in, so that the
// clean-up gives every bin block back once, and the flags must say what the
// coverage slot holds. The pools hold after it what they held before the
// bins were made, with no block given back twice (the pools report a second
// free and do not link it).
TEST(LineworkRender, OutOfMemoryInALaterBinBlockLeavesTheCleanUpTheRestOfTheChain)
{
    struct Case {
        const char* name;
        bool binary;
        PointEntry first; // binned TILE_BIN_ENTRIES times: the whole first bin block
        u32 state;        // the tile's coverage state when the request fails
    };
    const Case cases[] = {
        // Every tile pixel lies within the inner radius: one solid value.
        {"solid over the tile", false, linework_entry(48, 48, 40, 30), COVER_SOLID},
        // The box reaches the tile's corner, the disc does not.
        {"missing the tile's pixels", false, linework_entry(26, 26, 8.2f, 2), 0},
        {"missing the tile's pixels, binary", true, linework_entry(26, 26, 8.2f, 2), 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        World w(64, 64, 0);
        Shapes shapes(w);
        ASSERT_EQ(brush_work_records_ready(1), 0);
        Shape* s = shapes.make(1, 4.0, {{20, 20}, {40, 40}});
        s->props.pixel_snap = k.binary ? 1 : 0;
        VectorStroke* vs = vector_slot_stroke(0);
        StrokeCopy* copy = vector_slot_copy(0);
        if (k.binary)
            vector_stroke_setup_binary(vs, copy, s, w.canvas, w.layer, 0);
        else
            vector_stroke_setup(vs, copy, s, w.canvas, w.layer, 0);
        vs->workers = 1;
        StrokeWorkPlanes* p = vs->planes;
        ASSERT_NE(p, nullptr);
        // The pools first hold blocks, so that a lost one shows as a shortfall
        // (an empty pool fills itself with many at once).
        {
            std::vector<void*> warm;
            for (int i = 0; i < 8; i++) warm.push_back(tilepool_alloc_color16x4(0));
            for (void* b : warm) tilepool_free_color16x4(0, b);
            warm.clear();
            for (int i = 0; i < 8; i++) warm.push_back(tilepool_alloc_mono16(0));
            for (void* b : warm) tilepool_free_mono16(0, b);
        }
        const u64 cover_free0 = tilepool_free_count(TILEPOOL_PRIMARY_2048, 0);
        const u64 bin_free0 = tilepool_free_count(TILEPOOL_PRIMARY_8192, 0);
        {
            PointChunkOwner points = {nullptr, 0};
            PointChunk* c = point_chunk_next(&points);
            c->entries[0] = k.first;
            c->entries[1] = linework_entry(48, 48, 6, 2); // an edge tile of its own: it asks for a block
            c->count = 2;
            Rect r;
            for (u32 i = 0; i < TILE_BIN_ENTRIES; i++) ASSERT_TRUE(tile_bin_put(vs, c, 0, true, &r));
            ASSERT_TRUE(tile_bin_put(vs, c, 1, true, &r));
            u64& bin = p->bins[1][1];
            std::vector<u64> chain;
            for (const TileBinBlock* b = (const TileBinBlock*)(uintptr_t)bin; b; b = b->next)
                chain.push_back((u64)(uintptr_t)b);
            ASSERT_EQ(chain.size(), 2u);
            ASSERT_EQ(p->flags[1][1], 0u);

            vs->cover_own = cover_out_of_memory;
            out_of_memory_calls = 0;
            ListHead fresh = {};
            bool aborted = false;
            try {
                vector_fragment_render_tile(0, vs, brush_work_record(0), s, &fresh, 1, 1);
            } catch (const ErrAbort&) {
                aborted = true;
            }
            vs->cover_own = dab_cover_own_tile;
            ASSERT_TRUE(aborted);
            EXPECT_EQ(out_of_memory_calls, 1);
            EXPECT_EQ(fresh.first, nullptr);
            EXPECT_EQ(p->flags[1][1] & STROKE_COVER_MASK, k.state);
            // The first bin block went back to the pool; the slot holds the
            // one the render was in.
            EXPECT_EQ(bin, chain.back());

            ReportWatch watch;
            stroke_work_planes_clear(vs);
            const std::vector<SeenReport> seen = watch.take();
            EXPECT_EQ(seen.size(), 0u)
                << (seen.empty() ? "" : "first: " + std::string(seen[0].text.begin(), seen[0].text.end()));
            for (i32 row = 0; row < p->tiles_y; row++)
                for (i32 col = 0; col < p->tiles_x; col++) {
                    EXPECT_EQ(p->bins[row][col], 0u) << col << "," << row;
                    EXPECT_EQ(p->flags[row][col], 0u) << col << "," << row;
                }
            point_chunks_free(&points);
        }
        EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_2048, 0), cover_free0);
        EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_8192, 0), bin_free0);
    }
}

TEST(LineworkRender, ControlPointIndexPastTheLastIsReported)
{
    ErrLogScratch log;
    World w(256, 256, 0);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 4.0, {{20, 20}, {100, 20}});
    PointChunkOwner chain = {nullptr, 0};
    PointChunk* c = point_chunk_next(&chain);
    PointEntry* e = c->entries;
    e[0] = {};
    e[0].x = 20;
    e[0].y = 20;
    e[0].radius = 2;
    e[1] = e[0];
    e[1].vector.ctlpt = 1;
    e[1].x = 100;
    e[2] = e[0];
    e[2].vector.ctlpt = 5; // there are two points
    e[2].x = 200;
    c->count = 3;
    const Rect r = vector_ctlpt_bounds(Shapes::path(s), &chain);
    EXPECT_NE(log.bytes().find("Ctlpt seek overrun."), std::string::npos);
    EXPECT_EQ(r.left, 18);
    EXPECT_EQ(r.right, 102); // the entry past the end is not counted
    auto* first = static_cast<ControlPoint*>(Shapes::path(s)->ctlpts.first);
    EXPECT_EQ(first->segment_bounds.right, 22);
    EXPECT_EQ(first->next->segment_bounds.left, 98);
    point_chunks_free(&chain);
}

// Bounds only: the walk runs, no tile gets a fragment.
TEST(LineworkRender, BoundsModeMakesNoFragments)
{
    World w(256, 256, 2);
    Shapes shapes(w);
    Shape* s = shapes.make(1, 10.0, {{20, 20}, {200, 120}});
    s->bounds = {};
    vector_render_bounds(w.canvas, w.layer, s);
    vector_render_bounds(w.canvas, w.layer, nullptr);
    EXPECT_EQ(s->fragments.first, nullptr);
    EXPECT_LE(s->bounds.left, 15);
    EXPECT_GE(s->bounds.right, 205);
    EXPECT_LE(s->bounds.top, 15);
    EXPECT_GE(s->bounds.bottom, 125);
}

} // namespace

// ---------------------------------------------------------------------------
// The layer's own paper texture

namespace {

constexpr u32 kStripes = kStripesPaper;

bool dark_column(i32 x) { return stripes_dark_column(x); }

// The layer shows the striped paper at 100 %, as its properties set it,
// applied to its linework or not.
void give_paper(World& w, bool to_linework)
{
    w.layer->attrs[LAYER_ATTR_ITEX] = to_linework ? 1 : 0;
    layer_give_paper(w.canvas, w.layer, kStripes);
    EXPECT_NE(w.layer->levels[0]->texture, nullptr);
}

struct PaperScope {
    ~PaperScope() { effect_paper_image = nullptr; }
};

// Every pixel's coverage and every tile's fragment state of shape 1.
struct Rendered {
    std::vector<u32> cover;
    std::vector<u8> state; // per tile: 0 none, else the fragment's flags
    i32 width = 0, tiles_x = 0;
    u32 at(i32 x, i32 y) const { return cover[(size_t)y * width + x]; }
    u8 tile(i32 col, i32 row) const { return state[(size_t)row * tiles_x + col]; }
};

enum Paper { NO_PAPER, PAPER_NOT_ON_LINEWORK, PAPER };

// A shape of the texture strength on a 320 x 256 canvas, on a layer with or
// without the paper: a wide curved stroke across it, or one hard dab of
// 200 pixels whose middle tiles lie wholly inside it.
Rendered wide_stroke(Paper paper, float strength, i32 workers, u64* digest = nullptr, bool dot = false)
{
    PaperScope ps;
    World w(320, 256, workers);
    if (paper != NO_PAPER) give_paper(w, paper == PAPER);
    Shapes shapes(w);
    Shape* s = dot ? shapes.make(1, 200.0, {{160, 128}})
                   : shapes.make(1, 100.0, {{20, 128}, {160, 120}, {300, 128}}, true);
    s->props.texval = strength;
    if (dot) s->props.wavno = 4; // the hard edge: full coverage inside
    render(w, {s});
    Rendered r;
    r.width = 320;
    r.tiles_x = w.canvas->tiles_x;
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 320; x++) r.cover.push_back(w.coverage(x, y, 1));
    for (i32 row = 0; row < w.canvas->tiles_y; row++)
        for (i32 col = 0; col < w.canvas->tiles_x; col++) {
            const TileFragment* f = w.fragment(col, row, 1);
            r.state.push_back(f ? f->flags : 0);
        }
    if (digest) *digest = layer_fragments_digest(w, {s});
    return r;
}

} // namespace

// On a layer that applies its paper to linework the shape's coverage follows the paper,
// read inverted as a stroke reads it: on the dark stripes the coverage is
// that of the plain shape, on the light ones (nearly) nothing, both in edge
// tiles (profile times texture) and in inside tiles, which become blocks of
// their own instead of one solid value.
TEST(LineworkRender, LayerTextureShapesEdgeAndInsideTiles)
{
    const Rendered plain = wide_stroke(NO_PAPER, 1.0f, 0, nullptr, true);
    const Rendered tex = wide_stroke(PAPER, 1.0f, 0, nullptr, true);
    u64 dark_sum = 0, light_sum = 0;
    for (i32 y = 0; y < 256; y++)
        for (i32 x = 0; x < 320; x++) {
            if (dark_column(x))
                ASSERT_EQ(tex.at(x, y), plain.at(x, y)) << x << "," << y;
            else
                ASSERT_LE(tex.at(x, y) * 16, plain.at(x, y) + 15) << x << "," << y;
            (dark_column(x) ? dark_sum : light_sum) += tex.at(x, y);
        }
    EXPECT_GT(dark_sum, 100u * light_sum);
    int inside = 0, edge = 0;
    for (i32 row = 0; row < 8; row++)
        for (i32 col = 0; col < 10; col++) {
            const u8 p = plain.tile(col, row), t = tex.tile(col, row);
            EXPECT_EQ(p != 0, t != 0) << col << "," << row;
            if (!p) continue;
            EXPECT_TRUE(t & FRAGMENT_OWN_BLOCK) << col << "," << row;
            if (p & FRAGMENT_OWN_BLOCK) {
                edge++;
            } else {
                // Wholly inside: full on the dark stripes, nothing on the light.
                inside++;
                for (i32 x = col * 32; x < col * 32 + 32; x++) {
                    EXPECT_EQ(tex.at(x, row * 32 + 7), dark_column(x) ? plain.at(x, row * 32 + 7) : 0u) << x;
                }
            }
        }
    EXPECT_GT(inside, 3);
    EXPECT_GT(edge, 3);
}

// The texture is off without the paper, when the layer does not apply it
// to linework, or without strength: the fragments are those of the plain
// shape. And any worker count renders the textured shape alike.
TEST(LineworkRender, LayerTextureOffWithoutPaperOrStrengthAndAlikeOnAnyWorkers)
{
    u64 plain = 0, d = 0;
    wide_stroke(NO_PAPER, 0.0f, 0, &plain);
    const struct {
        Paper paper;
        float strength;
    } off[] = {{NO_PAPER, 1.0f}, {PAPER_NOT_ON_LINEWORK, 1.0f}, {PAPER, 0.0f}};
    for (const auto& k : off) {
        wide_stroke(k.paper, k.strength, 0, &d);
        EXPECT_EQ(d, plain) << k.paper << " " << k.strength;
    }
    u64 first = 0;
    for (i32 workers : {1, 2, 3, 8}) {
        wide_stroke(PAPER, 0.6f, workers, &d);
        if (workers == 1)
            first = d;
        else
            EXPECT_EQ(d, first) << workers << " workers";
    }
    EXPECT_NE(first, plain);
}
