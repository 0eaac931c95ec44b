// The blot map's switches: invert, invert while the colour is transparent,
// and the sharp (unresampled) paint; for the blot-map tile paints and the
// Smudge's blot-map coverage. The blot amount, and dabs over a dark map that
// stay round.
#include <gtest/gtest.h>

#include "brush/blot.h"
#include "brush/engine.h"
#include "brush/params.h"
#include "brush/preview.h"
#include "brush/tests/support/strokerun.h"
#include "brush/tilepass.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "raster/imgbuf.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Columns 0 .. 31 of every 64 hold one byte, 32 .. 63 the other; the map
// repeats over the canvas from (0, 0).
u8 halves(i32 x, i32, u8 left, u8 right) { return (x & 63) < 32 ? left : right; }

// A grey pattern with detail at every scale, and its complement.
u8 grain(i32 x, i32 y) { return (u8)((x * 37 + y * 11 + ((x ^ y) & 8) * 16) & 255); }
u8 grain_inverse(i32 x, i32 y) { return (u8)(255 - grain(x, y)); }
// The grain in the grey range 32 .. 159, and that turned over within it.
u8 faint(i32 x, i32 y) { return (u8)(32 + (grain(x, y) >> 1)); }
u8 faint_inverse(i32 x, i32 y) { return (u8)(191 - faint(x, y)); }

// Hashed noise over the whole grey range, and the same noise in the dark
// greys 0 .. 63 only (a map that holds back paint nowhere); a blank map.
u8 noise(i32 x, i32 y)
{
    u32 h = (u32)x * 73856093u ^ (u32)y * 19349663u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (u8)h;
}
u8 dark_noise(i32 x, i32 y) { return (u8)(noise(x, y) >> 2); }
u8 blank(i32, i32) { return 128; }

// A tool runtime with a 64 x 64 blot map bound at 100 %, or (texture) the
// same image bound as its brush texture.
struct BoundBlot {
    BrushToolRuntime* rt = brush_tool_runtime_new();
    explicit BoundBlot(const std::function<u8(i32, i32)>& byte, bool texture = false)
    {
        EXPECT_NE(rt, nullptr);
        ImageBuffer* img = imgbuf_create(64, 64, 1);
        EXPECT_NE(img, nullptr);
        if (!rt || !img) return;
        u8 lo = 255, hi = 0;
        for (i32 y = 0; y < 64; y++)
            for (i32 x = 0; x < 64; x++) {
                const u8 b = byte(x, y);
                imgbuf_row(img, y)[x] = b;
                lo = std::min(lo, b), hi = std::max(hi, b);
            }
        EXPECT_EQ(scaled_texture_get(texture ? &rt->texture_image : &rt->form_image, img, 100), 0);
        imgbuf_release(&img);
        if (texture) {
            // The grey range the texture loader records.
            rt->texture_grey_min = lo;
            rt->texture_grey_max = hi;
            rt->texture_category = 2;
            rt->texture_id = 1;
            rt->texture_scale = 100;
        } else {
            rt->form_category = FORM_BLOT;
            rt->form_scale = 100;
        }
    }
    ~BoundBlot() { brush_tool_runtime_free(&rt); }
};

ToolRecord blot_tool(u32 kind, u32 size_tenths, BrushToolRuntime* rt, u8 invf, u8 ivtf, u8 sharp)
{
    ToolRecord t = stroke_tool(kind, size_tenths);
    t.brush.fomcat = FORM_BLOT;
    t.brush.form_id = 1;
    t.brush.wavno = 2;
    t.brush.blotscl = 100;
    t.brush.blotval = 50; // the default amount
    t.brush.blotinvf = invf;
    t.brush.blotivtf = ivtf;
    t.brush.blotsharpf = sharp;
    t.runtime = rt;
    return t;
}

// One horizontal stroke at full pressure, in steps of four samples; a blot
// tool is checked to paint as one, and its tile paint is kept.
void stroke_line(Canvas* c, const ToolRecord& tool, double y, double x0, double x1, TilePaintHook* paint = nullptr)
{
    StrokeDrive d(c, tool, pen_at(x0, y, 1.0));
    std::vector<PenSample> s;
    for (double x = x0 + 3; x <= x1; x += 3) s.push_back(pen_at(x, y, 1.0));
    for (size_t i = 0; i < s.size(); i += 4)
        d.step(std::vector<PenSample>(s.begin() + (long)i, s.begin() + (long)std::min(s.size(), i + 4)));
    EXPECT_EQ(d.stroke->form_category, tool.brush.fomcat);
    EXPECT_EQ(d.stroke->refused_kind, 0);
    if (paint) *paint = d.stroke->tile_paint;
    d.end();
    EXPECT_FALSE(d.failed());
}

// Alpha summed over the band y0 .. y1 of x 16 .. 176, split by the half of
// the map each column lies over.
struct HalfSums {
    u64 left = 0, right = 0;
};
HalfSums half_sums(const Layer* l, i32 y0, i32 y1)
{
    HalfSums h;
    for (i32 y = y0; y < y1; y++)
        for (i32 x = 16; x < 176; x++) ((x & 63) < 32 ? h.left : h.right) += tilegrid_read_pixel(l->levels[0], x, y) >> 48;
    return h;
}

// An opaque band under the strokes that erase.
void fill_band(Canvas* c)
{
    ToolRecord pencil = stroke_tool(KIND_PENCIL, 900);
    stroke_line(c, pencil, 48, -20, 212);
}

// The invert switches against a stroke over an opaque band: each case paints
// either as the plain image or as its complement with no switches set.
struct SwitchCase {
    const char* what;
    u32 kind;
    u8 transparent; // the current colour
    u8 invf, ivtf;
    bool complement;
};
using SwitchTool = ToolRecord (*)(u32 kind, BrushToolRuntime* rt, u8 invf, u8 ivtf);

void check_switch_cases(const std::vector<SwitchCase>& cases, SwitchTool tool, BrushToolRuntime* image,
                        BrushToolRuntime* complement)
{
    auto paint = [tool](u32 kind, u8 transparent, BrushToolRuntime* rt, u8 invf, u8 ivtf) {
        StrokeCanvas sc(192, 96);
        brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
        fill_band(sc.c);
        const u64 filled = layer_digest(sc.layer);
        brush_colours.main_transparent = transparent;
        stroke_line(sc.c, tool(kind, rt, invf, ivtf), 48, 10, 182);
        brush_colours = {{0, 0, 0}, {255, 255, 255}, 0};
        const u64 d = layer_digest(sc.layer);
        EXPECT_NE(d, filled); // the stroke changed the band
        return d;
    };
    for (const SwitchCase& k : cases) {
        SCOPED_TRACE(k.what);
        const u64 got = paint(k.kind, k.transparent, image, k.invf, k.ivtf);
        const u64 plain = paint(k.kind, k.transparent, image, 0, 0);
        const u64 complemented = paint(k.kind, k.transparent, complement, 0, 0);
        ASSERT_NE(plain, complemented);
        EXPECT_EQ(got, k.complement ? complemented : plain);
    }
}

// The recorded path, four samples a step, by the tool tool_for makes on the
// bound map, with 1, 2, 3 and 8 workers: the rasterise runs on every worker
// and the pixels are the same each time. on_stroke looks at the stroke
// before it ends.
template <class ToolFor, class OnStroke>
void expect_same_pixels_on_any_worker_count(u8 (*map)(i32, i32), ToolFor tool_for, OnStroke on_stroke)
{
    const i32 counts[4] = {1, 2, 3, 8};
    u64 digest[4] = {};
    for (int k = 0; k < 4; k++) {
        StrokeWorld w(counts[k]);
        BoundBlot b(map);
        StrokeCanvas sc(256, 192);
        // 40 pixels: the rasterise runs on every worker.
        ToolRecord tool = tool_for(b.rt);
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        for (size_t i = 1; i < recorded_path.size(); i += 4)
            d.step(std::vector<PenSample>(recorded_path.begin() + (long)i,
                                          recorded_path.begin() + (long)std::min(recorded_path.size(), i + 4)));
        on_stroke(d);
        EXPECT_EQ(d.stroke->multi_thread, 1);
        d.end();
        digest[k] = layer_digest(sc.layer);
        EXPECT_NE(tilegrid_read_pixel(sc.layer->levels[0], 132, 117), 0u);
    }
    for (int k = 1; k < 4; k++) EXPECT_EQ(digest[k], digest[0]) << counts[k];
}

} // namespace

// Inverting the map moves the paint to where the map held back: over a map
// whose left halves are dark (paint) and right halves light, the plain
// stroke puts more paint on the left, the inverted one on the right; and the
// inverted map paints exactly what the complemented map paints.
TEST(BlotMapSwitches, InvertReadsTheComplementOfTheMap)
{
    StrokeWorld w(0);
    BoundBlot dark_left([](i32 x, i32 y) { return halves(x, y, 0, 255); });
    BoundBlot dark_right([](i32 x, i32 y) { return halves(x, y, 255, 0); });
    BoundBlot g(grain), gi(grain_inverse);
    struct Case {
        const char* what;
        BrushToolRuntime* rt;
        u8 invert;
        u8 sharp;
    };
    auto paint = [](const Case& k, HalfSums* sums) {
        StrokeCanvas sc(192, 96);
        stroke_line(sc.c, blot_tool(KIND_PENCIL, 200, k.rt, k.invert, 0, k.sharp), 48, 10, 182);
        if (sums) *sums = half_sums(sc.layer, 30, 66);
        return layer_digest(sc.layer);
    };
    for (u8 sharp = 0; sharp < 2; sharp++) {
        SCOPED_TRACE(sharp ? "sharp" : "smooth");
        HalfSums plain, inverted;
        const u64 a = paint({"dark left", dark_left.rt, 0, sharp}, &plain);
        const u64 b = paint({"dark left inverted", dark_left.rt, 1, sharp}, &inverted);
        EXPECT_NE(a, b);
        EXPECT_GT(plain.left, plain.right * 2);
        EXPECT_GT(inverted.right, inverted.left * 2);
        EXPECT_EQ(b, paint({"dark right", dark_right.rt, 0, sharp}, nullptr));
        EXPECT_EQ(paint({"grain inverted", g.rt, 1, sharp}, nullptr), paint({"complement", gi.rt, 0, sharp}, nullptr));
    }
}

// blotivtf inverts the map once more while the stroke erases: a transparent
// current colour, and the Eraser, which always erases. With an opaque colour
// it does nothing; with blotinvf as well the two inversions cancel.
TEST(BlotMapSwitches, InvertForTransparencyTogglesWhileErasing)
{
    StrokeWorld w(0);
    BoundBlot g(grain), gi(grain_inverse);
    check_switch_cases({{"pencil opaque, ivtf", KIND_PENCIL, 0, 0, 1, false},
                        {"pencil transparent, ivtf", KIND_PENCIL, 1, 0, 1, true},
                        {"pencil transparent, invf", KIND_PENCIL, 1, 1, 0, true},
                        {"pencil transparent, invf and ivtf", KIND_PENCIL, 1, 1, 1, false},
                        {"eraser, ivtf", KIND_ERASER, 0, 0, 1, true},
                        {"eraser, invf and ivtf", KIND_ERASER, 0, 1, 1, false}},
                       [](u32 kind, BrushToolRuntime* rt, u8 invf, u8 ivtf) { return blot_tool(kind, 300, rt, invf, ivtf, 0); },
                       g.rt, gi.rt);
}

// blotsharpf picks the sharp tile paint, which paints the map's cut without
// resampling: a stroke off the pixel centres differs from the smooth one.
// Other forms ignore the blot switches.
TEST(BlotMapSwitches, SharpPicksTheUnresampledPaint)
{
    StrokeWorld w(0);
    BoundBlot g(grain);
    u64 digest[2] = {};
    for (u8 sharp = 0; sharp < 2; sharp++) {
        StrokeCanvas sc(192, 96);
        TilePaintHook seen = nullptr;
        stroke_line(sc.c, blot_tool(KIND_PENCIL, 200, g.rt, 0, 0, sharp), 48.3, 10.2, 182.2, &seen);
        EXPECT_EQ(seen, sharp ? blot_tile_paint_sharp : blot_tile_paint);
        EXPECT_GT(tilegrid_read_pixel(sc.layer->levels[0], 100, 48) >> 48, 0u);
        digest[sharp] = layer_digest(sc.layer);
    }
    EXPECT_NE(digest[0], digest[1]);

    // A round brush with the switches set reads its bytes as they are.
    ToolRecord round = blot_tool(KIND_PENCIL, 200, g.rt, 1, 1, 1);
    round.brush.fomcat = FORM_ROUND;
    BrushStroke p{};
    brush_params_from_tool(&p, brush_preview_copies, &round, round.brush.cursize, 0, 1);
    EXPECT_EQ(p.blot_invert | p.blot_reverse | p.blot_sharp, 0);
}

// The Smudge's blot-map coverage reads the inverted map too.
TEST(BlotMapSwitches, SmudgeCoverageFollowsTheInvert)
{
    StrokeWorld w(0);
    BoundBlot g(grain), gi(grain_inverse);
    auto smudge = [](BrushToolRuntime* rt, u8 invf) {
        StrokeCanvas sc(192, 96);
        fill_band(sc.c);
        const u64 filled = layer_digest(sc.layer);
        // Across the band's edge, so that the smear moves paint.
        StrokeDrive d(sc.c, blot_tool(KIND_SMUDGE, 200, rt, invf, 0, 0), pen_at(96, 70, 1.0));
        std::vector<PenSample> s;
        for (double y = 69; y >= 30; y -= 1) s.push_back(pen_at(96 + (70 - y) * 0.5, y, 1.0));
        d.step(s);
        EXPECT_EQ(d.stroke->form_category, (u32)FORM_BLOT);
        d.end();
        const u64 out = layer_digest(sc.layer);
        EXPECT_NE(out, filled);
        return out;
    };
    const u64 inverted = smudge(g.rt, 1);
    EXPECT_NE(inverted, smudge(g.rt, 0));
    EXPECT_EQ(inverted, smudge(gi.rt, 0));
}

// An inverted blot stroke gives the same pixels on 1, 2, 3 and 8 workers, in
// both tile paints.
TEST(BlotMapSwitches, InvertedStrokeSamePixelsOnAnyWorkerCount)
{
    for (u8 sharp = 0; sharp < 2; sharp++) {
        SCOPED_TRACE(sharp ? "sharp" : "smooth");
        expect_same_pixels_on_any_worker_count(
            grain, [sharp](BrushToolRuntime* rt) { return blot_tool(KIND_PENCIL, 400, rt, 1, 0, sharp); },
            [](const StrokeDrive& d) { EXPECT_EQ(d.stroke->paper.adjust, 1); }); // the map read inverted
    }
}

// The brush texture (texture category 2) follows the same two switches:
// `texinvf` reads it inverted, `texivtf` toggles that while the stroke
// erases. Inverted, a texture paints exactly as its complement within its
// own grey range does.
TEST(BrushTextureSwitches, InvertAndInvertWhileErasing)
{
    StrokeWorld w(0);
    BoundBlot g(grain, true), gi(grain_inverse, true);
    BoundBlot f(faint, true), fi(faint_inverse, true);
    ASSERT_EQ(f.rt->texture_grey_min, 32);
    ASSERT_EQ(f.rt->texture_grey_max, 159);
    const SwitchTool textured = [](u32 kind, BrushToolRuntime* rt, u8 invf, u8 ivtf) {
        ToolRecord t = stroke_tool(kind, 300);
        t.brush.texcat = 2;
        t.brush.texture_id = 1;
        t.brush.texval = 100;
        t.brush.texscl = 100;
        t.brush.texinvf = invf;
        t.brush.texivtf = ivtf;
        t.runtime = rt;
        return t;
    };
    check_switch_cases({{"pencil opaque, invf", KIND_PENCIL, 0, 1, 0, true},
                        {"pencil opaque, ivtf", KIND_PENCIL, 0, 0, 1, false},
                        {"pencil transparent, ivtf", KIND_PENCIL, 1, 0, 1, true},
                        {"pencil transparent, invf and ivtf", KIND_PENCIL, 1, 1, 1, false},
                        {"eraser, ivtf", KIND_ERASER, 0, 0, 1, true},
                        {"eraser, invf", KIND_ERASER, 0, 1, 0, true}},
                       textured, g.rt, gi.rt);
    check_switch_cases({{"faint, pencil opaque, invf", KIND_PENCIL, 0, 1, 0, true},
                        {"faint, eraser, ivtf", KIND_ERASER, 0, 0, 1, true}},
                       textured, f.rt, fi.rt);
}

namespace {

// A diagonal stroke from (40, 30) to (150, 120) at full pressure; the
// layer's alpha.
std::vector<u32> diagonal_alpha(const ToolRecord& tool, i32 w, i32 h)
{
    StrokeCanvas sc(w, h);
    StrokeDrive d(sc.c, tool, pen_at(40, 30, 1.0));
    std::vector<PenSample> s;
    for (int i = 1; i <= 30; i++) s.push_back(pen_at(40 + 110.0 * i / 30, 30 + 90.0 * i / 30, 1.0));
    for (size_t i = 0; i < s.size(); i += 4)
        d.step(std::vector<PenSample>(s.begin() + (long)i, s.begin() + (long)std::min(s.size(), i + 4)));
    d.end();
    EXPECT_FALSE(d.failed());
    std::vector<u32> a((size_t)w * h);
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) a[(size_t)y * w + x] = (u32)(tilegrid_read_pixel(sc.layer->levels[0], x, y) >> 48);
    return a;
}

// Distance of the pixel centre (x, y) from the segment (40, 30) - (150, 120).
double from_diagonal(i32 x, i32 y)
{
    const double ax = 40, ay = 30, bx = 150, by = 120, px = x + 0.5, py = y + 0.5;
    const double dx = bx - ax, dy = by - ay;
    const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// Alpha differences between horizontal neighbours inside the band a
// horizontal stroke at y 48 covers: how much grain it shows.
u64 roughness(const Layer* l)
{
    u64 sum = 0;
    for (i32 y = 42; y < 55; y++)
        for (i32 x = 30; x < 160; x++) {
            const i64 a = (i64)(tilegrid_read_pixel(l->levels[0], x, y) >> 48);
            const i64 b = (i64)(tilegrid_read_pixel(l->levels[0], x + 1, y) >> 48);
            sum += (u64)std::llabs(a - b);
        }
    return sum;
}

} // namespace

// Over a dark map every dab still ends at its cone's rim (three quarters of
// its size from its centre): the paper adds paint where the cone reaches,
// never in the corners of the dab's box.
TEST(BlotMapDarkGrain, DabsStayRoundOverADarkMap)
{
    StrokeWorld w(0);
    BoundBlot dark(dark_noise);
    for (u8 sharp = 0; sharp < 2; sharp++) {
        SCOPED_TRACE(sharp ? "sharp" : "smooth");
        const i32 W = 192, H = 160;
        const std::vector<u32> a = diagonal_alpha(blot_tool(KIND_PENCIL, 200, dark.rt, 0, 0, sharp), W, H);
        double farthest = 0;
        u32 painted = 0;
        for (i32 y = 0; y < H; y++)
            for (i32 x = 0; x < W; x++)
                if (a[(size_t)y * W + x]) {
                    painted++;
                    farthest = std::max(farthest, from_diagonal(x, y));
                }
        EXPECT_GT(painted, 2000u);
        // A 20-pixel dab's cone reaches 14.4 pixels; the smooth paint's
        // resampling reads a pixel further. A dab's box reaches 20.4 pixels
        // from the line across its corners.
        EXPECT_LE(farthest, 16.0) << "paint outside the dabs' cones";
        EXPECT_GT(farthest, 13.0) << "the dabs are smaller than their cones";
    }
}

// The blot amount sets how much of the map's grain the stroke shows: none at
// 0 (a blank map's stroke, pixel for pixel), more at 50, more again at 100.
TEST(BlotMapDarkGrain, TheAmountSetsHowMuchGrainShows)
{
    StrokeWorld w(0);
    BoundBlot n(noise), b(blank);
    for (u8 sharp = 0; sharp < 2; sharp++) {
        SCOPED_TRACE(sharp ? "sharp" : "smooth");
        auto paint = [&](BrushToolRuntime* rt, u32 amount, u64* rough) {
            StrokeCanvas sc(192, 96);
            ToolRecord t = blot_tool(KIND_PENCIL, 200, rt, 0, 0, sharp);
            t.brush.blotval = amount;
            stroke_line(sc.c, t, 48, 10, 182);
            if (rough) *rough = roughness(sc.layer);
            return layer_digest(sc.layer);
        };
        u64 r0 = 0, r50 = 0, r100 = 0, flat = 0;
        const u64 none = paint(n.rt, 0, &r0);
        EXPECT_EQ(none, paint(b.rt, 100, &flat)) << "amount 0 paints as a blank map";
        EXPECT_EQ(r0, flat);
        EXPECT_NE(paint(n.rt, 50, &r50), none);
        paint(n.rt, 100, &r100);
        EXPECT_GT(r50, r0 * 2 + 1000) << r0 << " " << r50;
        EXPECT_GT(r100, r50 + r50 / 4) << r50 << " " << r100;
    }
}

// A stroke over the noise at half the amount gives the same pixels on 1, 2, 3
// and 8 workers, in both tile paints.
TEST(BlotMapDarkGrain, HalfAmountSamePixelsOnAnyWorkerCount)
{
    for (u8 sharp = 0; sharp < 2; sharp++) {
        SCOPED_TRACE(sharp ? "sharp" : "smooth");
        expect_same_pixels_on_any_worker_count(
            noise,
            [sharp](BrushToolRuntime* rt) {
                ToolRecord tool = blot_tool(KIND_PENCIL, 400, rt, 0, 0, sharp);
                tool.brush.blotval = 50;
                return tool;
            },
            [](const StrokeDrive&) {});
    }
}
