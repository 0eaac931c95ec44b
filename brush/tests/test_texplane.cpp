// Strokes with texture category 1 paint through the target layer's own paper
// texture: where the paper is dark or light decides where the paint lands,
// the invert flags flip it, a layer without a texture paints as without
// texture, any worker count paints the same pixels, and undo and redo bring
// back the layer before and after the stroke.
#include <gtest/gtest.h>

#include "brush/params.h"
#include "brush/tests/support/passfix.h"
#include "brush/tests/support/strokerun.h"
#include "document/canvas.h"
#include "document/compose.h"
#include "document/effects.h"
#include "document/layertag.h"
#include "document/levels.h"
// after the levels, whose refresh it calls
#include "brush/tests/support/smudgefix.h"
#include "document/render.h"
#include "document/scaledtexture.h"
#include "document/tilegrid.h"
#include "history/undo.h"
#include "raster/imgbuf.h"

#include <cstdlib>
#include <vector>

namespace {

constexpr u32 kStripes = kStripesPaper;
constexpr u32 kNoPaper = 9; // an id no paper answers to
constexpr i32 kW = 256, kH = 192;

bool dark_column(i32 x) { return stripes_dark_column(x); }
void give_paper(Canvas* c, Layer* l, u32 id) { layer_give_paper(c, l, id); }

struct PaperScope {
    ~PaperScope()
    {
        effect_paper_image = nullptr;
        brush_colours = {};
    }
};

// A hard 30-pixel Pencil in black with the layer's texture at a strength.
ToolRecord textured_pencil(u32 strength, u32 size_tenths = 300)
{
    ToolRecord t = stroke_tool(KIND_PENCIL, size_tenths);
    t.brush.minsize = 100;
    t.brush.texcat = 1;
    t.brush.texture_id = 1;
    t.brush.texval = strength;
    t.brush.texscl = 100;
    return t;
}

// A horizontal stroke across the canvas's middle.
void horizontal_stroke(Canvas* c, const ToolRecord& tool)
{
    std::vector<PenSample> path;
    for (int i = 1; i <= 40; i++) path.push_back(pen_at(20 + i * 5, 96, 1.0));
    StrokeDrive d(c, tool, pen_at(20, 96, 1.0));
    d.step(path);
    EXPECT_EQ(d.stroke->refused_kind, 0);
    d.end();
}

const u64 kGrey = px4(0x2000, 0x2000, 0x2000, 0x4000);

// How far the pixels moved from the opaque grey the layer was filled with
// (summed over the channels), on the dark and on the light stripes.
struct Change {
    u64 dark = 0, light = 0;
};
Change change_from_grey(const Layer* l)
{
    Change n;
    for (i32 y = 0; y < kH; y++)
        for (i32 x = 0; x < kW; x++) {
            const u64 p = grid_pixel(l->levels[0], x, y);
            u64 d = 0;
            for (int i = 0; i < 4; i++) d += (u64)std::abs((i32)ch(p, i) - (i32)ch(kGrey, i));
            (dark_column(x) ? n.dark : n.light) += d;
        }
    return n;
}

} // namespace

// At full strength the paint lands on one kind of stripe: the layer's
// plane is read inverted (the paper's dark places take the paint) unless the
// invert flag is set; while the main colour is transparent (the stroke
// erases) the reverse flag toggles the invert flag.
TEST(LayerTexture, PaintFollowsThePaperAndTheInvertFlagsFlipIt)
{
    StrokeWorld w(0);
    PaperScope ps;
    struct Case {
        u8 transparent, invert, reverse;
        bool on_dark;
    } cases[] = {
        {0, 0, 0, true}, {0, 1, 0, false}, {0, 0, 1, true}, // the reverse flag waits for a transparent colour
        {1, 0, 0, true}, {1, 1, 0, false}, {1, 0, 1, false}, {1, 1, 1, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "transparent " << (int)k.transparent << " invert " << (int)k.invert
                                        << " reverse " << (int)k.reverse);
        StrokeCanvas sc(kW, kH);
        fill_grid(sc.layer->levels[0], [](i32, i32) { return kGrey; });
        const Rect all = {0, 0, kW, kH};
        layer_refresh_rect(sc.c, sc.layer, &all);
        give_paper(sc.c, sc.layer, kStripes);
        ASSERT_NE(sc.layer->levels[0]->texture, nullptr);
        brush_colours = {};
        brush_colours.main_transparent = k.transparent;
        ToolRecord tool = textured_pencil(100);
        tool.brush.texinvf = k.invert;
        tool.brush.texivtf = k.reverse;
        horizontal_stroke(sc.c, tool);
        // Painted: a band some 30 pixels high over half of 200 columns, each
        // pixel fully; the other stripes keep all but a trace (dabs whose
        // centre lies off its pixel centre take a little less texture).
        const Change n = change_from_grey(sc.layer);
        const u64 on = k.on_dark ? n.dark : n.light, off = k.on_dark ? n.light : n.dark;
        EXPECT_GT(on, 2500u * 0x2000u);
        EXPECT_LT(off * 200, on);
    }
}

// At half strength the other stripes take paint too, but less of it.
TEST(LayerTexture, HalfStrengthPaintsTheOtherStripesLess)
{
    StrokeWorld w(0);
    PaperScope ps;
    StrokeCanvas sc(kW, kH);
    give_paper(sc.c, sc.layer, kStripes);
    horizontal_stroke(sc.c, textured_pencil(50));
    u64 alpha[2] = {};
    for (i32 y = 0; y < kH; y++)
        for (i32 x = 40; x < 200; x++) alpha[dark_column(x) ? 0 : 1] += ch(grid_pixel(sc.layer->levels[0], x, y), 3);
    EXPECT_GT(alpha[1], 0u);
    EXPECT_GT(alpha[0], alpha[1] * 3 / 2);
}

// Without a texture plane (no paper effect, or an id that names no paper) a
// category-1 stroke paints exactly as one without texture; so does a stroke
// of strength 0 on a textured layer.
TEST(LayerTexture, NoPlaneOrNoStrengthPaintsAsWithoutTexture)
{
    StrokeWorld w(0);
    PaperScope ps;
    ToolRecord plain = textured_pencil(0);
    plain.brush.texcat = 0;
    u64 reference;
    {
        StrokeCanvas sc(kW, kH);
        horizontal_stroke(sc.c, plain);
        reference = layer_digest(sc.layer);
    }
    struct Case {
        u32 paper, strength;
    } cases[] = {{0, 100}, {kNoPaper, 100}, {kStripes, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "paper " << k.paper << " strength " << k.strength);
        StrokeCanvas sc(kW, kH);
        if (k.paper) give_paper(sc.c, sc.layer, k.paper);
        EXPECT_EQ(sc.layer->levels[0]->texture != nullptr, k.paper == kStripes);
        horizontal_stroke(sc.c, textured_pencil(k.strength));
        EXPECT_EQ(layer_digest(sc.layer), reference);
    }
    // And the texture does change the stroke when it is there.
    StrokeCanvas sc(kW, kH);
    give_paper(sc.c, sc.layer, kStripes);
    horizontal_stroke(sc.c, textured_pencil(100));
    EXPECT_NE(layer_digest(sc.layer), reference);
}

// A stroke wide enough to run on every worker paints the same pixels with
// 1, 2, 3 and 8 workers.
TEST(LayerTexture, AnyWorkerCountPaintsTheSamePixels)
{
    PaperScope ps;
    std::vector<u64> digests;
    for (i32 workers : {1, 2, 3, 8}) {
        StrokeWorld w(workers);
        StrokeCanvas sc(kW, kH);
        give_paper(sc.c, sc.layer, kStripes);
        ToolRecord tool = textured_pencil(70, 500);
        tool.brush.hardness = 60;
        StrokeDrive d(sc.c, tool, recorded_path[0]);
        d.step(std::vector<PenSample>(recorded_path.begin() + 1, recorded_path.end()));
        EXPECT_TRUE(d.stroke->multi_thread);
        d.end();
        digests.push_back(layer_digest(sc.layer));
    }
    for (size_t i = 1; i < digests.size(); i++) EXPECT_EQ(digests[i], digests[0]) << i;
}

// Undo gives back the layer before the stroke, redo the stroke; a stroke
// keeps the paper it started with when the layer's texture goes mid-stroke.
TEST(LayerTexture, UndoRedoAndTheTextureGoingMidStroke)
{
    StrokeWorld w(2);
    PaperScope ps;
    StrokeCanvas sc(kW, kH);
    fill_grid(sc.layer->levels[0], [](i32 x, i32 y) { return pattern(x, y); });
    const Rect all = {0, 0, kW, kH};
    layer_refresh_rect(sc.c, sc.layer, &all);
    give_paper(sc.c, sc.layer, kStripes);
    const u64 before = layer_digest(sc.layer);
    const ToolRecord tool = textured_pencil(80);
    // The stroke in two steps; the layer's textures may go between them.
    auto two_steps = [&](bool drop) {
        std::vector<PenSample> path;
        for (int i = 1; i <= 40; i++) path.push_back(pen_at(20 + i * 5, 96, 1.0));
        StrokeDrive d(sc.c, tool, pen_at(20, 96, 1.0));
        d.step(std::vector<PenSample>(path.begin(), path.begin() + 20));
        if (drop) tilegrid_set_release_textures(sc.layer->levels);
        d.step(std::vector<PenSample>(path.begin() + 20, path.end()));
        d.end();
        return layer_digest(sc.layer);
    };
    const u64 after = two_steps(false);
    EXPECT_NE(after, before);
    expect_undo_redo(sc, before, after);
    history_undo_step(sc.c);
    EXPECT_EQ(layer_digest(sc.layer), before);
    EXPECT_EQ(two_steps(true), after);
    EXPECT_EQ(sc.layer->levels[0]->texture, nullptr);
}

// The Pen on a linework layer paints its live dabs through the layer's paper
// when the layer applies the paper to linework (and the tool has some
// texture strength), as the finished shapes are drawn; otherwise plainly.
TEST(LayerTexture, PenTakesThePaperOfALayerThatAppliesItToLinework)
{
    StrokeWorld w(0);
    PaperScope ps;
    struct Case {
        u8 to_linework;
        u32 strength;
        bool textured;
    } cases[] = {{0, 100, false}, {1, 0, false}, {1, 100, true}};
    u64 live[3] = {};
    for (int i = 0; i < 3; i++) {
        const Case& k = cases[i];
        SCOPED_TRACE(i);
        StrokeCanvas sc(kW, kH);
        Layer* ink = stroke_canvas_add_linework(sc.c);
        ASSERT_NE(ink, nullptr);
        ink->attrs[LAYER_ATTR_ITEX] = k.to_linework;
        give_paper(sc.c, ink, kStripes);
        ToolRecord pen = stroke_tool(KIND_INK_PEN, 300);
        pen.brush.minsize = 100;
        pen.brush.texval = k.strength;
        StrokeDrive d(sc.c, pen, pen_at(20, 96, 1.0));
        std::vector<PenSample> path;
        for (int j = 1; j <= 40; j++) path.push_back(pen_at(20 + j * 5, 96, 1.0));
        d.step(path);
        ASSERT_FALSE(d.failed());
        EXPECT_EQ(d.stroke->has_texture != 0, k.textured);
        EXPECT_EQ(d.stroke->texture.image != nullptr, k.textured);
        live[i] = layer_digest(ink);
        d.end();
    }
    EXPECT_EQ(live[1], live[0]);
    EXPECT_NE(live[2], live[0]);
}
