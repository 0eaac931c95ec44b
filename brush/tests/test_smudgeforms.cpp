// Smudge forms: bristle batches (points per bristle, offsets, tile lists),
// bristle smears along a stroke, blot-map coverage, the brush texture, the
// level rebuild of appearing tiles, and whole bristle and blot-map strokes
// with undo and any worker count.
#include "brush/bristlepath.h"
#include "brush/smudge.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "raster/imgbuf.h"
#include "document/layer.h"
#include "document/levels.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "brush/matdata.h"
#include "foundation/job.h"
#include "history/undo.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"

#include "brush/tests/support/smudgefix.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// A tip of seven hairs: a centre hair, four around it and two near the rim.
double kHairs[][2] = {{0.0, 0.0}, {0.5, 0.0}, {-0.5, 0.0}, {0.0, 0.5}, {0.0, -0.5}, {1.2, 0.3}, {-0.7, -1.1}};
constexpr u32 kHairCount = sizeof kHairs / sizeof kHairs[0];

struct BristleMaterial {
    MaterialData md{};
    BrushToolRuntime rt{};
    BristleMaterial()
    {
        md.points = kHairs;
        md.point_count = kHairCount;
        rt.form_category = FORM_BRISTLE;
        rt.form_data = &md;
    }
};

// A smudge stroke over a colour layer driven with hand-made dabs or points.
struct SmudgeFix : PassFixture {
    BristleMaterial mat;
    SmudgeFix(u32 form, bool carry = false, i32 w = 96, i32 h = 96) : PassFixture(w, h)
    {
        BrushStroke* s = stroke();
        s->tool_kind = s->effective_kind = KIND_SMUDGE;
        s->form_category = form;
        s->smudge_texture = carry;
        s->multi_thread = 1;
        s->flush_threshold = 1000;
        s->size = 12.0;
        s->bristle_size = 0.5;
        s->tool_runtime = &mat.rt;
        hooks_install_smudge(s);
    }
    ~SmudgeFix()
    {
        bristle_stroke_release(stroke());
        smudge_free_pickup(stroke());
    }
    // Round or blot-map dabs of radius r at the centres join the pending list.
    void add(const std::vector<Centre>& centres, double r, u32 texture = 0)
    {
        for (const Centre& c : centres) {
            DabNode* d = round_dab(copy(), c[0], c[1], r * 0.5, r);
            d->density_amount = 1.0f;
            d->texture_gain = 1.0f; // the cone's peak for blot-map dabs
            d->mask_gain = texture;
            dab_list_append(&copy()->pending, d);
        }
    }
    void run()
    {
        for (int guard = 0; guard < 100 && copy()->pending.count; guard++) brush_rasterise(stroke());
    }
    std::vector<u64> pixels() { return grid_pixels(grid(), {0, 0, width, height}); }
};

// Appends bristle points of radius r to bristle i of the copy.
void add_points(SmudgeFix& f, u32 i, const std::vector<Centre>& at, double r)
{
    BristleState* b = bristle_at(f.copy(), i);
    for (const Centre& c : at) {
        PointChunk* k = point_chunk_next(&b->points);
        PointEntry& e = k->entries[k->count++];
        e = {};
        e.x = (float)c[0];
        e.y = (float)c[1];
        e.radius = (float)r;
        e.bristle.amount_now = e.bristle.amount_total = 0x8000;
        e.bristle.density = 0x6000; // the carry picks up a quarter of the canvas at each point
    }
    SmudgeBristle* sb = smudge_bristle(f.copy(), i);
    sb->cursor = b->points.first;
    sb->cursor_index = 0;
}

u32 listed(const StrokeWorkPlanes* p, i32 col, i32 row)
{
    u32 n = 0;
    for (const TileBinBlock* k = (const TileBinBlock*)(uintptr_t)p->bins[row][col]; k; k = k->next) n += (u32)k->count;
    return n;
}

double sum_abs_diff(const std::vector<u64>& a, const std::vector<u64>& b)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); i++)
        for (int k = 0; k < 4; k++) s += std::abs((int)ch(a[i], k) - (int)ch(b[i], k));
    return s;
}

} // namespace

// Every bristle gives at most four points to a batch, each offset against
// the bristle's own last pixel (a jump of more than a pixel pulls nothing);
// the copy's count is the largest, and each bristle is listed once in every
// tile its points reach. The cursor walks on across point chunks.
TEST(SmudgeBristleBatch, PointsOffsetsAndTileLists)
{
    EngineScope e;
    SmudgeFix f(FORM_BRISTLE);
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    ASSERT_EQ(c->bristle_count, kHairCount);
    ASSERT_EQ(s->tile_pass, smudge_bristle_tile_pass);
    add_points(f, 0, {{30.5, 10.5}, {31.5, 10.5}, {32.5, 11.5}, {34.5, 11.5}, {35.5, 12.5}, {35.6, 12.6}}, 1.0);
    add_points(f, 1, {{60.5, 60.5}, {60.5, 59.5}}, 1.0);
    smudge_bristle_batch(s, c);
    const SmudgeBristle* b0 = smudge_bristle(c, 0);
    const SmudgeBristle* b1 = smudge_bristle(c, 1);
    EXPECT_EQ(c->point_batch, 4);
    ASSERT_EQ(b0->batch_count, 4);
    ASSERT_EQ(b1->batch_count, 2);
    EXPECT_EQ(smudge_bristle(c, 2)->batch_count, 0);
    const i32 first[4][2] = {{0, 0}, {-1, 0}, {-1, -1}, {0, 0}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(b0->offset[i][0], first[i][0]) << i;
        EXPECT_EQ(b0->offset[i][1], first[i][1]) << i;
    }
    EXPECT_EQ(b1->offset[1][1], 1);
    // Bristle 0 reaches tiles (0, 0) and (1, 0), bristle 1 tile (1, 1).
    EXPECT_EQ(listed(f.planes, 0, 0), 1u);
    EXPECT_EQ(listed(f.planes, 1, 0), 1u);
    EXPECT_EQ(listed(f.planes, 1, 1), 1u);
    EXPECT_EQ(listed(f.planes, 2, 2), 0u);
    EXPECT_EQ(s->work_rect.left, 29);
    EXPECT_EQ(s->work_rect.bottom, 62);
    const Rect t10 = {32, 0, 64, 32}, t22 = {64, 64, 96, 96};
    EXPECT_EQ(smudge_bristle_tile_touch(0, &t10, s, c, nullptr, &f.planes->bins[0][1]), STROKE_TILE_REACHED);
    EXPECT_EQ(smudge_bristle_tile_touch(0, &t22, s, c, nullptr, &f.planes->bins[1][1]), 0u);
    f.release_coverage();
    // The next batch: the rest of bristle 0, against its last pixel (34, 11).
    smudge_bristle_batch(s, c);
    EXPECT_EQ(c->point_batch, 2);
    EXPECT_EQ(b1->batch_count, 0);
    EXPECT_EQ(b0->offset[0][0], -1);
    EXPECT_EQ(b0->offset[0][1], -1);
    EXPECT_EQ(b0->offset[1][0], 0);
    f.release_coverage();
    smudge_bristle_batch(s, c);
    EXPECT_EQ(c->point_batch, 0);
    // 300 points span two chunks: 75 batches of 4.
    point_chunks_free(&bristle_at(c, 0)->points);
    point_chunks_free(&bristle_at(c, 1)->points);
    add_points(f, 2, line(20.5, 40.5, 0.125, 0, 300), 1.0);
    int batches = 0;
    for (smudge_bristle_batch(s, c); c->point_batch; smudge_bristle_batch(s, c)) {
        EXPECT_EQ(c->point_batch, 4);
        batches++;
        f.release_coverage();
    }
    EXPECT_EQ(batches, 75);
}

// A bristle's points drag colour along their path: points moving right over
// an edge from red to green carry red to the right of the edge, and nothing
// away from the points changes.
TEST(SmudgeBristlePass, PointsSmearAlongTheirPath)
{
    EngineScope e(2);
    for (bool carry : {false, true}) {
        SCOPED_TRACE(carry);
        SmudgeFix f(FORM_BRISTLE, carry);
        const u64 red = px4(0, 0, 0x4000, 0x4000), green = px4(0, 0x4000, 0, 0x4000);
        fill_grid(f.grid(), [&](i32 x, i32) { return x < 40 ? red : green; });
        const std::vector<u64> before = f.pixels();
        // Two hairs, 1/8 pixel apart along rows 30 and 50, as the paths job
        // lays them.
        add_points(f, 0, line(20.3, 30.5, 0.125, 0, 240), 2.0);
        add_points(f, 3, line(20.3, 50.5, 0.125, 0, 240), 2.0);
        brush_tile_pass_run(f.stroke(), f.copy());
        const std::vector<u64> after = f.pixels();
        i32 carried = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 96; x++) {
                const u64 p = after[(size_t)y * 96 + x];
                const bool near = (std::abs(y - 30) <= 3 || std::abs(y - 50) <= 3) && x >= 16 && x <= 53;
                if (!near) {
                    ASSERT_EQ(p, before[(size_t)y * 96 + x]) << x << "," << y;
                }
                if (x >= 41 && x < 48 && ch(p, 2) > 0x1000) carried++;
                if (x < 39) { // no green dragged backwards
                    ASSERT_EQ(ch(p, 1), 0) << x << "," << y;
                }
            }
        EXPECT_GT(carried, 10);
        // The smear stays on the rows the points pass.
        EXPECT_GT(ch(after[30 * 96 + 42], 2), 0x1000);
        EXPECT_EQ(after[40 * 96 + 42], green);
    }
}

// Bristle points obey the layer's alpha lock (colours move, alpha stays,
// with and without colouring and carry) and the selection (tiles it leaves
// empty are never touched).
TEST(SmudgeBristlePass, AlphaLockAndSelection)
{
    EngineScope e;
    const struct {
        bool carry, colouring, selection;
    } cases[] = {{false, false, false}, {false, true, false}, {true, true, false}, {false, true, true},
                 {true, false, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.carry * 100 + k.colouring * 10 + k.selection);
        SmudgeFix f(FORM_BRISTLE, k.carry);
        BrushStroke* s = f.stroke();
        s->alpha_locked = !k.selection;
        s->smudge_colouring = k.colouring ? 0.8 : 0.0;
        f.copy()->paint_pixel = px4(0x4000, 0, 0, 0x4000);
        if (k.selection) {
            TileGrid* sel = f.add_selection();
            for (i32 row = sel->top; row < sel->bottom; row++) {
                tilegrid_row_need(sel, row);
                sel->slot_plane[row][0] = 0x4000;
                tilegrid_row_need(sel, row);
                sel->flag_plane[row][0] = TILE_SOLID;
            }
        }
        fill_grid(f.grid(), pattern);
        const std::vector<u64> before = f.pixels();
        for (u32 h = 0; h < kHairCount; h++) {
            add_points(f, h, line(10.3 + h, 20.5 + 3 * h, 0.125, 0.09, 320), 1.5);
            PointChunk* c = bristle_at(f.copy(), h)->points.first;
            for (u32 j = 0; j < c->count; j++) c->entries[j].bristle.mixing = 0x3000;
        }
        brush_tile_pass_run(s, f.copy());
        const std::vector<u64> after = f.pixels();
        size_t changed = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 96; x++) {
                const size_t i = (size_t)y * 96 + x;
                changed += after[i] != before[i];
                if (!k.selection) {
                    ASSERT_EQ(ch(after[i], 3), ch(before[i], 3)) << x << "," << y;
                } else if (x >= 32) {
                    ASSERT_EQ(after[i], before[i]) << x << "," << y;
                }
            }
        EXPECT_GT(changed, 100u);
    }
}

// Blot-map dabs smear through the cone the blot map cuts: where the map is
// empty nothing moves, where it is full the dabs smear as round dabs do.
TEST(SmudgeBlot, CoverageFollowsTheBlotMap)
{
    EngineScope e;
    ImageBuffer* img = imgbuf_create(64, 64, 1);
    for (i32 y = 0; y < 64; y++)
        for (i32 x = 0; x < 64; x++) imgbuf_row(img, y)[x] = x < 32 ? 0 : 255;
    ScaledTexture* tex = nullptr;
    ASSERT_EQ(scaled_texture_get(&tex, img, 100), 0);
    for (u32 form : {FORM_BLOT, FORM_ROUND}) {
        SCOPED_TRACE(form);
        SmudgeFix f(form);
        ASSERT_EQ(f.stroke()->dab_emit, form == FORM_BLOT ? smudge_dab_emit_blot : smudge_dab_emit);
        f.stroke()->paper = {tex, 0, 0, 0, 0, 0};
        // coverage = clamp(min(cone - (byte - 128) 4 / 255, cone), 0, 1): a
        // light byte cuts all of a cone up to 1.99, a dark one leaves it.
        f.stroke()->blot_factors = {4.0f / 255.0f, 0.0f, 1.0f, 16384.0f};
        fill_grid(f.grid(), pattern);
        const std::vector<u64> before = f.pixels();
        f.add(line(12.5, 20.5, 1, 1, 30), 5.0);
        f.run();
        const std::vector<u64> after = f.pixels();
        size_t left = 0, right = 0;
        for (i32 y = 0; y < 64; y++)
            for (i32 x = 0; x < 64; x++) {
                const size_t i = (size_t)y * 96 + x;
                if (after[i] == before[i]) continue;
                (x < 32 ? left : right)++;
            }
        EXPECT_GT(left, 50u);
        if (form == FORM_BLOT) {
            EXPECT_EQ(right, 0u);
        } else {
            EXPECT_GT(right, 50u);
        }
    }
    scaled_texture_put(&tex);
    imgbuf_release(&img);
}

// The brush texture lowers the coverage by (1 - texture) x the texture
// amount: an amount of 0 smears as without texture, a mid amount smears
// less, a saturated one over a mid-grey texture not at all.
TEST(SmudgeTexture, LowersTheSmear)
{
    EngineScope e;
    for (u32 form : {FORM_ROUND, FORM_BLOT}) {
        SCOPED_TRACE(form);
        double plain = 0;
        const struct {
            bool textured;
            u32 amount;
        } cases[] = {{false, 0}, {true, 0}, {true, 256}, {true, 0xFFFF}};
        for (const auto& k : cases) {
            SmudgeFix f(form);
            f.stroke()->has_texture = k.textured; // no texture image: every byte is 128
            fill_grid(f.grid(), pattern);
            const std::vector<u64> before = f.pixels();
            f.add(line(12.5, 20.5, 1, 1, 30), 6.0, k.amount);
            f.run();
            const double d = sum_abs_diff(f.pixels(), before);
            if (!k.textured) {
                plain = d;
            } else if (k.amount == 0) {
                EXPECT_EQ(d, plain);
            } else if (k.amount == 256) {
                EXPECT_TRUE(d > 0 && d < plain * 0.8) << d << " " << plain;
            } else {
                EXPECT_EQ(d, 0.0);
            }
        }
        EXPECT_GT(plain, 0.0);
    }
}

// Tiles that appear under a batch (an empty region of the layer) get their
// reduced levels built before the smeared tiles are carried into them; a
// layer whose tiles all exist asks for no rebuild.
TEST(SmudgePass, RebuildsLevelsOfAppearingTiles)
{
    static int rebuilds;
    brush_canvas_hooks.levels_rebuild = [](Layer*, const Rect*) {
        rebuilds++;
        return false;
    };
    EngineScope e(3);
    for (u32 form : {FORM_ROUND, FORM_BRISTLE})
        for (bool painted : {false, true}) {
            SCOPED_TRACE(form * 10 + painted);
            rebuilds = 0;
            SmudgeFix f(form);
            if (painted) fill_grid(f.grid(), pattern);
            if (form == FORM_ROUND) {
                f.add(line(12.5, 20.5, 1, 1, 30), 5.0);
                f.run();
            } else {
                add_points(f, 0, line(20.3, 30.5, 0.125, 0.125, 200), 2.0);
                brush_tile_pass_run(f.stroke(), f.copy());
            }
            if (painted) EXPECT_EQ(rebuilds, 0);
            else EXPECT_GT(rebuilds, 0);
        }
    brush_canvas_hooks.levels_rebuild = nullptr;
}

namespace {

struct FormStroke {
    u32 form = FORM_BRISTLE;
    bool carry = false;
    bool colouring = false;
    i32 workers = 1;
    // With a pool: how each job is placed (0: every one on the workers).
    u32 hand_off = 0;
};

// A blot map of soft diagonal stripes.
struct BlotMap {
    ImageBuffer* img = nullptr;
    ScaledTexture* tex = nullptr;
    BlotMap()
    {
        img = imgbuf_create(32, 32, 1);
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) imgbuf_row(img, y)[x] = (u8)(((x + y) % 16) * 16);
        scaled_texture_get(&tex, img, 100);
    }
    ~BlotMap()
    {
        scaled_texture_put(&tex);
        imgbuf_release(&img);
    }
};

// Draws the recorded path with a 24-pixel Smudge of the form; undoes and
// redoes it when asked. Returns the layer's digest after the stroke.
u64 form_stroke(const FormStroke& o, bool undo = false)
{
    StrokeWorld w(o.workers);
    if (o.workers > 1 && o.hand_off) brush_pass_hand_off_mode_set(o.hand_off);
    StrokeCanvas sc(256, 192);
    paint_bands(sc.c, sc.layer);
    const u64 before = layer_digest(sc.layer);
    const Rect all = {0, 0, 256, 192};
    const std::vector<u64> pixels_before = grid_pixels(sc.layer->levels[0], all);
    BristleMaterial mat;
    BlotMap map;
    ToolRecord tool = stroke_tool(KIND_SMUDGE, 240);
    tool.runtime = &mat.rt;
    tool.brush.fomcat = o.form;
    tool.brush.brslmin = 30;
    tool.brush.brslsiz = 60;
    tool.brush.brslrnd = 10;
    tool.brush.hardness = 50;
    tool.brush.wavno = 1;
    tool.brush.encolf = o.colouring;
    tool.brush.coloring = 40;
    // A texture category turns on carry mode; with strength, the texture.
    tool.brush.texcat = o.carry ? 1 : 0;
    tool.brush.texval = o.carry ? 60 : 0;
    {
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        d.stroke->start_time = 0x5eed;
        // The stroke's end puts its paper: it holds a reference of its own.
        __atomic_add_fetch(&map.tex->refs, 1, __ATOMIC_ACQ_REL);
        d.stroke->paper = {map.tex, 0, 0, 0, 0, 0};
        for (size_t i = 1; i < recorded_path.size(); i += 4)
            d.step(std::vector<PenSample>(recorded_path.begin() + (long)i,
                                          recorded_path.begin() + (long)std::min(recorded_path.size(), i + 4)));
        EXPECT_EQ(d.stroke->refused_kind, 0);
        EXPECT_EQ(d.stroke->form_category, o.form);
        EXPECT_EQ(d.stroke->smudge_texture, o.carry);
        d.end();
        EXPECT_FALSE(d.failed());
    }
    const u64 after = layer_digest(sc.layer);
    EXPECT_NE(after, before);
    // Only pixels within the tip's reach of the path change: the bristles
    // spread at most 1.4 half sizes from the spine, plus a hair's radius.
    const std::vector<u64> pixels_after = grid_pixels(sc.layer->levels[0], all);
    size_t changed = 0;
    for (i32 y = 0; y < 192; y++)
        for (i32 x = 0; x < 256; x++) {
            const size_t i = (size_t)y * 256 + x;
            if (pixels_after[i] == pixels_before[i]) continue;
            changed++;
            double nearest = 1e9;
            for (const PenSample& p : recorded_path) nearest = std::min(nearest, std::hypot(p.x - x, p.y - y));
            EXPECT_LT(nearest, 0.75 * 24 + 6) << x << "," << y;
            if (nearest >= 0.75 * 24 + 6) return after;
        }
    EXPECT_GT(changed, 500u);
    if (undo) expect_undo_redo(sc, before, after);
    return after;
}

} // namespace

// Bristle and blot-map smudge strokes, undone, give back every tile; redo
// smears them again.
TEST(SmudgeFormStroke, UndoRestoresEveryTile)
{
    for (u32 form : {FORM_BRISTLE, FORM_BLOT})
        for (bool carry : {false, true}) {
            SCOPED_TRACE(form * 10 + carry);
            FormStroke o;
            o.form = form;
            o.carry = carry;
            o.workers = 2;
            form_stroke(o, true);
        }
}

namespace {

// A form, plain, coloured or carried.
struct FormCase {
    u32 form;
    bool carry, colouring;
};
// The forms whose passes hand their jobs off themselves: bristle plain,
// coloured and carried, and blot-map carried.
const FormCase kClaimedForms[] = {{FORM_BRISTLE, false, false},
                                  {FORM_BRISTLE, false, true},
                                  {FORM_BRISTLE, true, true},
                                  {FORM_BLOT, true, false}};

// The options of a stroke of the form.
FormStroke stroke_of(const FormCase& k)
{
    FormStroke o;
    o.form = k.form;
    o.carry = k.carry;
    o.colouring = k.colouring;
    return o;
}

} // namespace

// The same pixels on 1, 2, 3 and 8 workers for the bristle and blot-map
// forms, plain, coloured and carried (with a brush texture).
TEST(SmudgeFormStroke, SamePixelsOnAnyWorkerCount)
{
    const FormCase cases[] = {{FORM_BRISTLE, false, false},
                              {FORM_BRISTLE, false, true},
                              {FORM_BRISTLE, true, true},
                              {FORM_BLOT, false, true},
                              {FORM_BLOT, true, false}};
    for (const FormCase& k : cases) {
        SCOPED_TRACE(k.form * 100 + k.carry * 10 + k.colouring);
        FormStroke o = stroke_of(k);
        const u64 one = form_stroke(o);
        for (i32 n : {2, 3, 8}) {
            o.workers = n;
            EXPECT_EQ(form_stroke(o), one) << n;
        }
    }
}


// Within one stroke the tracing and each batch's composite go to the workers
// or stay here in turn (or as the measured costs say): a tile smeared
// inline after one smeared on the workers, and the other way round, gives
// the pixels of one worker, for the bristle form plain, coloured and carried
// and for the blot-map form.
TEST(SmudgeFormStroke, SamePixelsWhetherEachJobIsHandedOffOrKept)
{
    for (const FormCase& k : kClaimedForms) {
        SCOPED_TRACE(k.form * 100 + k.carry * 10 + k.colouring);
        FormStroke o = stroke_of(k);
        const u64 one = form_stroke(o);
        for (u32 mode : {BRUSH_HAND_OFF_ALTERNATE, BRUSH_HAND_OFF_MEASURED, BRUSH_HAND_OFF_NEVER})
            for (i32 n : {2, 3, 8}) {
                o.workers = n;
                o.hand_off = mode;
                EXPECT_EQ(form_stroke(o), one) << n << " workers, mode " << mode;
            }
    }
}

// Workers that wake late (odd ones a millisecond after the hand-off) find
// the tracing's and the composites' items taken or their job closed: the
// pixels stay those of one worker, for the bristle form plain, coloured and
// carried, and for the blot-map form.
TEST(SmudgeFormStroke, SamePixelsWhenWorkersWakeLate)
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
    for (const FormCase& k : kClaimedForms) {
        SCOPED_TRACE(k.form * 100 + k.carry * 10 + k.colouring);
        FormStroke o = stroke_of(k);
        const u64 one = form_stroke(o);
        for (i32 n : {3, 8}) {
            o.workers = n;
            LateWorkers late;
            EXPECT_EQ(form_stroke(o), one) << n;
        }
    }
}

// A pass that stops between the composite and the install (an abort) leaves
// staged blocks in the planes: clearing the planes gives every one back.
TEST(SmudgePass, StagedBlocksGoBackWithThePlanes)
{
    EngineScope e;
    SmudgeFix f(FORM_ROUND);
    BrushStroke* s = f.stroke();
    StrokeCopy* c = f.copy();
    fill_grid(f.grid(), pattern);
    f.add(line(20.5, 20.5, 1, 1, 15), 8.0);
    ASSERT_TRUE(smudge_batch_prepare(s, c));
    BrushWorkRecord* w = brush_work_record(0);
    s->workers = 1;
    smudge_batch_bounds(1, 0, s, c, w);
    brush_tile_mark_pass(1, 0, s, c, w);
    s->tile_composite(1, 0, s, c, w);
    u32 staged = 0;
    for (i32 row = 0; row < f.planes->tiles_y; row++)
        for (i32 col = 0; col < f.planes->tiles_x; col++) staged += f.planes->cover[row][col] != 0;
    ASSERT_GT(staged, 1u);
    const u64 free_before = tilepool_free_count(TILEPOOL_PRIMARY_8192, 0);
    f.release_coverage();
    EXPECT_EQ(tilepool_free_count(TILEPOOL_PRIMARY_8192, 0), free_before + staged);
}

namespace {

// A bristle stroke of some shape: the canvas, the tip, where the path runs.
struct BristleRun {
    const char* name;
    i32 width = 256, height = 192;
    u32 size_tenths = 240;
    u32 hair_size = 60; // per cent of the tip
    // The recorded path scaled about the canvas centre and moved.
    double scale = 1.0, dx = 0, dy = 0;
    // Hairs: 0 for the seven-hair tip, else this many (64 at most are
    // used): all at the centre when `same`, at the tip's four corners when
    // `corners`, else on a spiral.
    u32 hairs = 0;
    bool same = false, corners = false;
    bool selection = false; // partly selected tiles, one tile unselected
};

// The layer's digest after the bristle stroke of the form.
u64 bristle_run(const BristleRun& r, const FormCase& k, i32 workers, u32 hand_off)
{
    StrokeWorld w(workers);
    if (workers > 1) brush_pass_hand_off_mode_set(hand_off);
    StrokeCanvas sc(r.width, r.height);
    paint_bands(sc.c, sc.layer);
    if (r.selection) select_all_but(sc.c, r.width, r.height, 3, 2);
    const u64 before = layer_digest(sc.layer);
    BristleMaterial mat;
    std::vector<std::array<double, 2>> hairs;
    for (u32 i = 0; i < r.hairs; i++) {
        const double a = i * 2.39996, d = r.same ? 0.0 : 1.4 * std::sqrt((i + 0.5) / r.hairs);
        if (r.corners) hairs.push_back({i & 1 ? 1.4 : -1.4, i & 2 ? 1.4 : -1.4});
        else hairs.push_back({d * std::cos(a), d * std::sin(a)});
    }
    if (r.hairs) {
        mat.md.points = (double(*)[2])hairs.data();
        mat.md.point_count = r.hairs;
    }
    ToolRecord tool = stroke_tool(KIND_SMUDGE, r.size_tenths);
    tool.runtime = &mat.rt;
    tool.brush.fomcat = FORM_BRISTLE;
    tool.brush.brslmin = 30;
    tool.brush.brslsiz = r.hair_size;
    tool.brush.brslrnd = 10;
    tool.brush.hardness = 50;
    tool.brush.wavno = 1;
    tool.brush.encolf = k.colouring;
    tool.brush.coloring = 40;
    tool.brush.texcat = k.carry ? 1 : 0;
    tool.brush.texval = k.carry ? 60 : 0;
    std::vector<PenSample> path = recorded_path;
    for (PenSample& p : path) {
        p.x = (p.x - 128) * r.scale + r.width / 2.0 + r.dx;
        p.y = (p.y - 96) * r.scale + r.height / 2.0 + r.dy;
    }
    BlotMap map;
    {
        StrokeDrive d(sc.c, tool, path[0]);
        d.stroke->start_time = 0x5eed;
        __atomic_add_fetch(&map.tex->refs, 1, __ATOMIC_ACQ_REL);
        d.stroke->paper = {map.tex, 0, 0, 0, 0, 0};
        for (size_t i = 1; i < path.size(); i += 4)
            d.step(std::vector<PenSample>(path.begin() + (long)i, path.begin() + (long)std::min(path.size(), i + 4)));
        EXPECT_EQ(d.stroke->refused_kind, 0);
        d.end();
        EXPECT_FALSE(d.failed());
    }
    const u64 after = layer_digest(sc.layer);
    EXPECT_NE(after, before);
    return after;
}

} // namespace

// The bristle composite claims a batch's tiles by the bristles they list
// (ties, tiles listing none, every tile listing all 64) and a batch of more
// than 1024 tiles by rows; every tile is smeared once whoever claims it: the
// pixels of one worker for batches of a single tile, a path that leaves the
// canvas, a selection, 64 hairs in one place or spread, and a 1000-pixel tip
// whose hairs sit at its corners, plain, coloured and carried.
TEST(SmudgeFormStroke, SamePixelsForEveryShapeOfBatch)
{
    std::vector<BristleRun> runs(7);
    runs[0].name = "path leaving the canvas";
    runs[0].scale = 2.2;
    runs[1].name = "one tile";
    runs[1].scale = 0.05;
    runs[1].dx = -80;
    runs[1].dy = -48;
    runs[1].size_tenths = 40;
    runs[2].name = "64 hairs at the centre";
    runs[2].hairs = 64;
    runs[2].same = true;
    runs[2].size_tenths = 600;
    runs[3].name = "200 hairs asked, 64 spread";
    runs[3].hairs = 200;
    runs[3].size_tenths = 960;
    runs[4].name = "selection";
    runs[4].selection = true;
    runs[4].size_tenths = 480;
    runs[5].name = "selection, path leaving the canvas";
    runs[5].selection = true;
    runs[5].scale = 2.0;
    runs[5].dx = 60;
    runs[6].name = "batches over 1024 tiles";
    runs[6].width = 1600;
    runs[6].height = 1500;
    runs[6].size_tenths = 10000;
    runs[6].hair_size = 1;
    runs[6].hairs = 4;
    runs[6].corners = true;
    runs[6].scale = 0.2;
    const FormCase forms[] = {{FORM_BRISTLE, false, false}, {FORM_BRISTLE, false, true}, {FORM_BRISTLE, true, true}};
    struct Placing {
        i32 workers;
        u32 mode;
    };
    const Placing placings[] = {{2, BRUSH_HAND_OFF_ALWAYS},    {3, BRUSH_HAND_OFF_ALWAYS},   {8, BRUSH_HAND_OFF_ALWAYS},
                                {2, BRUSH_HAND_OFF_ALTERNATE}, {3, BRUSH_HAND_OFF_ALTERNATE}, {8, BRUSH_HAND_OFF_ALTERNATE},
                                {3, BRUSH_HAND_OFF_NEVER},     {3, BRUSH_HAND_OFF_MEASURED}};
    for (const BristleRun& r : runs)
        for (const FormCase& k : forms) {
            SCOPED_TRACE(std::string(r.name) + (k.carry ? ", carried" : k.colouring ? ", coloured" : ", plain"));
            const u64 one = bristle_run(r, k, 1, 0);
            for (const Placing& p : placings)
                EXPECT_EQ(bristle_run(r, k, p.workers, p.mode), one) << p.workers << " workers, mode " << p.mode;
        }
}
