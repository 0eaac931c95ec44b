// Merge Layers and Transfer Painting through the command table: the pixels a
// merge leaves against the composite worked out in double precision, the
// refusals with their notices, clipping groups, folders, merging the
// selected layers, and every command undone and redone to identical tiles.
#include "app/tests/layercmd_fixture.h"

#include "app/settings.h"
#include "document/vecmodel.h"
#include "vector/tests/shape_maker.h"
#include "document/layername.h"
#include "history/tests/support/histcanvas.h"

#include <cmath>

namespace {

// Vector layers without a pixel grid have no tiles.
std::vector<u64> tiles(const Layer* l) { return l->levels[0] ? histtest_tiles(l) : std::vector<u64>{}; }

// Channel k (0 blue, 1 green, 2 red, 3 alpha) of a pixel as 0..1.
double ch(u64 px, int k) { return (double)(px >> (16 * k) & 0xFFFF) / 0x4000; }

struct Rgba {
    double b, g, r, a;
};
// Premultiplied source over destination, with the source's opacity.
Rgba over(Rgba d, Rgba s, double opacity)
{
    s = {s.b * opacity, s.g * opacity, s.r * opacity, s.a * opacity};
    return {s.b + d.b * (1 - s.a), s.g + d.g * (1 - s.a), s.r + d.r * (1 - s.a), s.a + d.a * (1 - s.a)};
}

::testing::AssertionResult near_pixel(u64 px, Rgba want)
{
    const double got[4] = {ch(px, 0), ch(px, 1), ch(px, 2), ch(px, 3)};
    const double exp[4] = {want.b, want.g, want.r, want.a};
    for (int k = 0; k < 4; k++)
        if (std::fabs(got[k] - exp[k]) > 1.0 / 255)
            return ::testing::AssertionFailure() << "channel " << k << ": " << got[k] << " against " << exp[k];
    return ::testing::AssertionSuccess();
}

const u64 k_red = lc_px(0, 0, 0x4000, 0x4000);
const u64 k_blue = lc_px(0x4000, 0, 0, 0x4000);
const u64 k_green = lc_px(0, 0x4000, 0, 0x4000);

struct OptionSwap {
    u8 saved = app_settings.mrgclipnxtf;
    explicit OptionSwap(u8 value) { app_settings.mrgclipnxtf = value; }
    ~OptionSwap() { app_settings.mrgclipnxtf = saved; }
};

} // namespace

// A 50 % layer into a 60 % layer: the lower one shows at 100 % with its 60 %
// in its pixels and the upper one's 50 % applied, as a double-precision
// flatten of the two gives it.
TEST_F(LayerCommands, MergeDownBakesTheLowerLayersOpacity)
{
    Layer* B = bottom(L"B");
    Layer* C = add(B, LAYER_TYPE_NORM, 0, L"C");
    B->attrs[LAYER_ATTR_OPAC] = 60;
    C->attrs[LAYER_ATTR_OPAC] = 50;
    layer_fill_rect(B, 0, 0, 64, 64, k_red);
    layer_fill_rect(C, 32, 32, 96, 96, lc_px(0x2000, 0, 0, 0x2000)); // half-covering blue
    select({}, C);
    settle();
    const std::vector<u64> b_before = tiles(B), c_before = tiles(C);
    const u32 c_id = C->id;

    run(0x2010F); // Layer_Merge
    EXPECT_EQ(tree(), L"B");
    EXPECT_EQ(c()->current_layer, B);
    EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 100);
    const Rgba none = {0, 0, 0, 0}, red = {0, 0, 1, 1}, half_blue = {0.5, 0, 0, 0.5};
    const TileGrid* g = B->levels[0];
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 10, 10), over(none, red, 0.6)));
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 40, 40), over(over(none, red, 0.6), half_blue, 0.5)));
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 80, 80), over(none, half_blue, 0.5)));
    EXPECT_EQ(tilegrid_read_pixel(g, 120, 10), 0u);
    const std::vector<u64> merged = tiles(B);

    undo();
    EXPECT_EQ(tree(), L"C B");
    EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 60);
    EXPECT_EQ(tiles(B), b_before);
    ASSERT_NE(canvas_find_layer(c(), c_id), nullptr);
    EXPECT_EQ(tiles(canvas_find_layer(c(), c_id)), c_before);
    redo();
    EXPECT_EQ(tree(), L"B");
    EXPECT_EQ(tiles(B), merged);
    EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 100);
}

// The refusals: nothing below inside the folder, a hidden layer below, a
// layer type that cannot merge; Transfer ignores visibility.
TEST_F(LayerCommands, MergeRefusalsAndTransferIgnoresVisibility)
{
    OptionSwap option(0);
    Layer* D = bottom(L"D");
    Layer* A = add(D, LAYER_TYPE_NORM, 1, L"A");
    Layer* F = add(A, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    Layer* H = add(F, LAYER_TYPE_NORM, 0, L"H");
    Layer* C = add(H, LAYER_TYPE_NORM, 0, L"C");
    Layer* R = add(C, LAYER_TYPE_NGRD, 0, L"R");
    H->visible = 0;
    layer_fill_rect(C, 0, 0, 32, 32, k_green);
    settle();
    const std::wstring start = L"R C H F +A D";
    const u32 n = steps();
    const struct {
        Layer* current;
        const wchar_t* key;
    } cases[] = {
        {A, L"Notice_NoTarLay"}, // the folder's last layer
        {C, L"Notice_Invisible"},
        {R, L"Notice_NoTarLay"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(k.key)));
        select({}, k.current);
        run(0x2010F);
        EXPECT_EQ(notice(), text_of(k.key));
        EXPECT_EQ(steps(), n);
        EXPECT_EQ(tree(), start);
    }
    EXPECT_EQ(text_of(L"Notice_NoTarLay"), L"Any operatable layer is not selected.");
    EXPECT_EQ(text_of(L"Notice_Invisible"), L"This operation does not apply to invisible layer.");

    select({}, C);
    const std::vector<u64> c_before = tiles(C), h_before = tiles(H);
    run(0x20112); // Layer_Transfer
    EXPECT_EQ(steps(), n + 1);
    EXPECT_EQ(tree(), start) << "Transfer keeps both layers";
    EXPECT_EQ(tilegrid_read_pixel(H->levels[0], 5, 5), k_green);
    Rect b;
    EXPECT_FALSE(layer_bounds(C, &b)) << "the transferred layer is left empty";
    const std::vector<u64> h_after = tiles(H);
    undo();
    EXPECT_EQ(tiles(C), c_before);
    EXPECT_EQ(tiles(H), h_before);
    redo();
    EXPECT_EQ(tiles(H), h_after);
}

// With the option off a base with two clipped layers takes both in and they
// go; with it on, the base merges down into the layer below instead.
TEST_F(LayerCommands, MergeClippingGroupIntoItsBase)
{
    Layer* D = bottom(L"D");
    Layer* Base = add(D, LAYER_TYPE_NORM, 0, L"Base");
    Layer* K1 = add(Base, LAYER_TYPE_NORM, 0, L"K1");
    Layer* K2 = add(K1, LAYER_TYPE_NORM, 0, L"K2");
    K1->attrs[LAYER_ATTR_CGRP] = 1;
    K2->attrs[LAYER_ATTR_CGRP] = 1;
    layer_fill_rect(Base, 0, 0, 32, 32, k_red);
    layer_fill_rect(K1, 0, 0, 64, 16, k_green); // clipped: shows only over the base
    layer_fill_rect(K2, 0, 24, 64, 32, k_blue);
    layer_fill_rect(D, 0, 0, 128, 96, lc_px(0x4000, 0x4000, 0x4000, 0x4000));
    select({}, Base);
    settle();
    {
        OptionSwap option(0);
        run(0x2010F);
        EXPECT_EQ(tree(), L"Base D");
        const TileGrid* g = Base->levels[0];
        EXPECT_EQ(tilegrid_read_pixel(g, 5, 5), k_green);
        EXPECT_EQ(tilegrid_read_pixel(g, 5, 20), k_red);
        EXPECT_EQ(tilegrid_read_pixel(g, 5, 28), k_blue);
        EXPECT_EQ(tilegrid_read_pixel(g, 40, 5), 0u) << "clipped paint outside the base stays out";
        const std::vector<u64> merged = tiles(Base);
        undo();
        EXPECT_EQ(tree(), L"K2 K1 Base D");
        redo();
        EXPECT_EQ(tiles(Base), merged);
        undo();
    }
    {
        OptionSwap option(1);
        select({}, Base);
        run(0x2010F);
        EXPECT_EQ(tree(), L"K2 K1 D");
    }
}

// A folder merges into one normal layer in its place with its attributes
// (a pass-through folder gets the normal blend mode).
TEST_F(LayerCommands, MergeFolder)
{
    Layer* D = bottom(L"D");
    Layer* B = add(D, LAYER_TYPE_NORM, 1, L"B");
    Layer* A = add(B, LAYER_TYPE_NORM, 1, L"A");
    Layer* F = add(A, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    F->attrs[LAYER_ATTR_BLND] = 0;
    F->attrs[LAYER_ATTR_OPAC] = 70;
    layer_fill_rect(A, 0, 0, 32, 32, k_red);
    layer_fill_rect(B, 16, 16, 64, 64, k_blue);
    select({}, F);
    settle();
    run(0x2010F);
    EXPECT_EQ(tree(), L"F D");
    Layer* N = c()->layers.first;
    EXPECT_EQ(N->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(N->attrs[LAYER_ATTR_BLND], 1);
    EXPECT_EQ(N->attrs[LAYER_ATTR_OPAC], 70);
    EXPECT_EQ(c()->current_layer, N);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 20, 20), k_red);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 40, 40), k_blue);
    undo();
    EXPECT_EQ(tree(), L"F +A +B D");
}

// The selected layers merge into one new normal layer at the current
// layer's place; a selected ruler layer is deleted with them; nothing
// visible to merge deletes nothing.
TEST_F(LayerCommands, MergeSelectedLayers)
{
    Layer* D = bottom(L"D");
    Layer* B = add(D, LAYER_TYPE_NORM, 0, L"B");
    Layer* R = add(B, LAYER_TYPE_NGRD, 0, L"R");
    Layer* A = add(R, LAYER_TYPE_NORM, 0, L"A");
    layer_fill_rect(A, 0, 0, 32, 32, k_red);
    layer_fill_rect(B, 16, 16, 64, 64, k_blue);
    select({A, R, B}, A);
    settle();
    run(0x2010F);
    ASSERT_NE(c()->layers.first, nullptr);
    Layer* N = c()->layers.first;
    EXPECT_EQ(N->next, D);
    EXPECT_EQ(N->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(c()->current_layer, N);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 20, 20), k_red);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 40, 40), k_blue);
    const std::vector<u64> merged = tiles(N);
    const u32 id = N->id;
    undo();
    EXPECT_EQ(tree(), L"A R B D");
    redo();
    ASSERT_NE(canvas_find_layer(c(), id), nullptr);
    EXPECT_EQ(tiles(canvas_find_layer(c(), id)), merged);
    undo();

    // All hidden: refused, nothing deleted; the bottom layer to merge is
    // not paintable while hidden. The undo brought the merged layers back
    // as new records.
    A = named(L"A");
    B = named(L"B");
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    A->visible = 0;
    B->visible = 0;
    select({A, B}, A);
    settle();
    const u32 n = steps();
    run(0x2010F);
    EXPECT_EQ(notice(), text_of(L"Notice_Invisible"));
    EXPECT_EQ(steps(), n);
    EXPECT_EQ(tree(), L"A R B D");
}

namespace {

u32 shape_count(Layer* l)
{
    u32 n = 0;
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    for (Shape* s = st ? static_cast<Shape*>(st->shapes_first) : nullptr; s; s = s->next) n++;
    return n;
}

} // namespace

// Selected layers of which too little is shown to make a layer from: one
// visible shape layer with a hidden one (a vector merge needs two), or a
// visible bottom layer that is clipped onto an unselected base (it comes in
// only through its base) under a hidden one. Each is refused as having no
// layer to work on, with no step and no layer deleted: the canvas must not
// lose the selected layers for an empty result.
TEST_F(LayerCommands, MergeSelectedWithNothingToCompositeDeletesNothing)
{
    const struct {
        const char* what;
        u32 lower_type, upper_type;
        bool lower_clipped;
    } cases[] = {
        {"one visible shape layer", LAYER_TYPE_SHAP, LAYER_TYPE_SHAP, false},
        {"a clipped normal layer under a hidden one", LAYER_TYPE_NORM, LAYER_TYPE_NORM, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Layer* D = bottom(L"D");
        Layer* Lo = add(D, k.lower_type, 0, L"L");
        Layer* Up = add(Lo, k.upper_type, 0, L"U");
        if (k.lower_type == LAYER_TYPE_SHAP) {
            vector_layer_append_shape(Lo, test_shape(1, 1));
            vector_layer_append_shape(Up, test_shape(2, 2));
        } else {
            layer_fill_rect(D, 0, 0, 64, 64, k_red);
            layer_fill_rect(Lo, 0, 0, 32, 32, k_green);
            layer_fill_rect(Up, 0, 0, 32, 32, k_blue);
        }
        Lo->attrs[LAYER_ATTR_CGRP] = k.lower_clipped;
        Up->visible = 0;
        select({Up, Lo}, Up);
        settle();
        const u32 n = steps();
        const std::vector<u64> l_before = tiles(Lo), u_before = tiles(Up);
        run(0x2010F);
        EXPECT_EQ(notice(), text_of(L"Notice_NoTarLay"));
        EXPECT_EQ(steps(), n);
        EXPECT_EQ(tree(), L"U L D");
        EXPECT_EQ(canvas_find_layer(c(), Lo->id), Lo);
        EXPECT_EQ(canvas_find_layer(c(), Up->id), Up);
        EXPECT_EQ(tiles(Lo), l_before);
        EXPECT_EQ(tiles(Up), u_before);
        if (k.lower_type == LAYER_TYPE_SHAP) {
            EXPECT_EQ(shape_count(Lo), 1u);
            EXPECT_EQ(shape_count(Up), 1u);
        }
        new_canvas();
    }
}

// Three selected shape layers become one new shape layer holding all their
// shapes; with a normal layer among them the result is a normal layer.
TEST_F(LayerCommands, MergeSelectedShapeLayers)
{
    Layer* D = bottom(L"D");
    Layer* s3 = add(D, LAYER_TYPE_SHAP, 0, L"S3");
    Layer* s2 = add(s3, LAYER_TYPE_SHAP, 0, L"S2");
    Layer* s1 = add(s2, LAYER_TYPE_SHAP, 0, L"S1");
    u32 id = 1;
    for (Layer* l : {s1, s2, s3})
        for (u32 k = 0; k < 2; k++, id++) vector_layer_append_shape(l, test_shape(id, id));
    select({s1, s2, s3}, s1);
    settle();
    run(0x2010F);
    Layer* n = c()->layers.first;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->next, D);
    EXPECT_EQ(n->type, (u32)LAYER_TYPE_SHAP);
    EXPECT_EQ(shape_count(n), 6u);
    const u32 merged_id = n->id;
    undo();
    EXPECT_EQ(tree(), L"S1 S2 S3 D");
    EXPECT_EQ(shape_count(named(L"S1")), 2u);
    redo();
    ASSERT_NE(canvas_find_layer(c(), merged_id), nullptr);
    EXPECT_EQ(shape_count(canvas_find_layer(c(), merged_id)), 6u);
    undo();

    // D (normal) joins: a raster merge into a normal layer.
    layer_fill_rect(D, 0, 0, 32, 32, k_red);
    select({named(L"S1"), named(L"S2"), named(L"S3"), D}, named(L"S1"));
    settle();
    run(0x2010F);
    n = c()->layers.first;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->next, nullptr);
    EXPECT_EQ(n->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(tilegrid_read_pixel(n->levels[0], 5, 5), k_red);
}

// Merging a base with one of its two clipped layers selected: the selected
// one goes in through the base, the other stays out of the pixels and stays
// clipped.
TEST_F(LayerCommands, MergeSelectedKeepsOnlyTheSelectedClippedLayers)
{
    Layer* D = bottom(L"D");
    Layer* Base = add(D, LAYER_TYPE_NORM, 0, L"Base");
    Layer* K1 = add(Base, LAYER_TYPE_NORM, 0, L"K1");
    Layer* K2 = add(K1, LAYER_TYPE_NORM, 0, L"K2");
    K1->attrs[LAYER_ATTR_CGRP] = 1;
    K2->attrs[LAYER_ATTR_CGRP] = 1;
    layer_fill_rect(Base, 0, 0, 32, 32, k_red);
    layer_fill_rect(K1, 0, 0, 64, 16, k_green);
    layer_fill_rect(K2, 0, 16, 64, 32, k_blue);
    select({Base, K2}, K2);
    settle();
    run(0x2010F);
    Layer* N = c()->layers.first;
    ASSERT_NE(N, nullptr);
    EXPECT_EQ(N->next, K1);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 5, 20), k_blue);
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 5, 5), k_red) << "the unselected clipped layer was merged";
    EXPECT_EQ(tilegrid_read_pixel(N->levels[0], 40, 20), 0u);
    EXPECT_EQ(K1->attrs[LAYER_ATTR_CGRP], 1);
}

// Two layers clipped onto the same base: merging the upper into the lower
// keeps the upper one's paint wherever it showed over the base, also where
// the lower one is empty, and the lower one's own opacity goes into its
// pixels without losing them (both compose as plain layers into the lower
// one, not clipped onto it).
TEST_F(LayerCommands, MergeDownBetweenLayersClippedOntoOneBase)
{
    OptionSwap option(0);
    for (const i32 opacity : {100, 60}) {
        SCOPED_TRACE(opacity);
        Layer* A = bottom(L"A");
        Layer* B = add(A, LAYER_TYPE_NORM, 0, L"B");
        Layer* C = add(B, LAYER_TYPE_NORM, 0, L"C");
        B->attrs[LAYER_ATTR_CGRP] = 1;
        C->attrs[LAYER_ATTR_CGRP] = 1;
        B->attrs[LAYER_ATTR_OPAC] = opacity;
        layer_fill_rect(A, 0, 0, 128, 96, k_red);
        layer_fill_rect(B, 0, 0, 32, 32, k_blue);
        layer_fill_rect(C, 64, 64, 96, 96, k_green);
        select({}, C);
        settle();
        const std::vector<u64> b_before = tiles(B);
        run(0x2010F);
        ASSERT_EQ(tree(), L"B A");
        EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 100);
        EXPECT_EQ(B->attrs[LAYER_ATTR_CGRP], 1);
        const TileGrid* g = B->levels[0];
        EXPECT_EQ(tilegrid_read_pixel(g, 80, 80), k_green) << "the upper clipped layer's paint was lost";
        EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 10, 10), over({0, 0, 0, 0}, {1, 0, 0, 1}, opacity / 100.0)))
            << "the lower clipped layer's own paint";
        undo();
        EXPECT_EQ(tree(), L"C B A");
        EXPECT_EQ(tiles(B), b_before);
        EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], opacity);
        new_canvas(); // the next round's
    }
}

// A lower layer at 60 % with a layer mask: merging down and transferring
// bake its opacity into the pixels, but the mask stays on the layer, so the
// mask must not go into the pixels as well (it would then apply twice).
TEST_F(LayerCommands, MergeAndTransferKeepTheLowerLayersMaskOutOfItsPixels)
{
    for (const u32 command : {0x2010Fu, 0x20112u}) {
        SCOPED_TRACE(command);
        Layer* B = bottom(L"B");
        Layer* C = add(B, LAYER_TYPE_NORM, 0, L"C");
        B->attrs[LAYER_ATTR_OPAC] = 60;
        layer_fill_rect(B, 0, 0, 64, 64, k_red);
        layer_fill_rect(C, 96, 0, 128, 32, k_green);
        ASSERT_EQ(lo_step(c(), [&] { layerop_new_layer_mask(c(), B, nullptr, 0); }), 1);
        ASSERT_NE(B->layer_mask, nullptr);
        layer_fill_rect(B->layer_mask, 0, 0, 128, 96, 0x2000); // half everywhere
        select({}, C);
        settle();
        run(command);
        ASSERT_NE(B->layer_mask, nullptr);
        EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 100);
        // As shown before: red at 60 % under a half mask, 30 % in all.
        const u64 px = tilegrid_read_pixel(B->levels[0], 10, 10);
        const double mask = (double)tilegrid_read_pixel(B->layer_mask->levels[0], 10, 10) / 0x4000;
        EXPECT_NEAR(ch(px, 3) * mask, 0.3, 1.0 / 255) << "pixel alpha " << ch(px, 3) << ", mask " << mask;
        new_canvas();
    }
}

// Transfer into a clipping base at 60 %: only the base's own opacity goes
// into its pixels; a second clipped layer above stays a layer of its own and
// out of the base's pixels.
TEST_F(LayerCommands, TransferIntoAClippingBaseBakesOnlyItsOwnOpacity)
{
    OptionSwap option(0);
    Layer* B = bottom(L"B");
    Layer* C = add(B, LAYER_TYPE_NORM, 0, L"C");
    Layer* K = add(C, LAYER_TYPE_NORM, 0, L"K");
    C->attrs[LAYER_ATTR_CGRP] = 1;
    K->attrs[LAYER_ATTR_CGRP] = 1;
    B->attrs[LAYER_ATTR_OPAC] = 60;
    layer_fill_rect(B, 0, 0, 64, 64, k_red);
    layer_fill_rect(C, 0, 0, 32, 32, k_green);
    layer_fill_rect(K, 32, 0, 64, 32, k_blue);
    select({}, C);
    settle();
    const std::vector<u64> k_before = tiles(K);
    run(0x20112); // Layer_Transfer
    ASSERT_EQ(tree(), L"K C B");
    EXPECT_EQ(B->attrs[LAYER_ATTR_OPAC], 100);
    const TileGrid* g = B->levels[0];
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 10, 10), {0, 0.6, 0, 0.6}));
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 40, 10), {0, 0, 0.6, 0.6})) << "the other clipped layer went in";
    EXPECT_TRUE(near_pixel(tilegrid_read_pixel(g, 40, 40), {0, 0, 0.6, 0.6}));
    EXPECT_EQ(tiles(K), k_before);
    EXPECT_EQ(tilegrid_read_pixel(C->levels[0], 10, 10), 0u);
}

// Merges and Transfer leave the same tiles with 1, 2, 3 and 8 workers (the
// layers span several tile rows and columns, in a folder and at opacities).
TEST_F(LayerCommands, MergesAreTheSameWithAnyWorkerCount)
{
    std::vector<std::vector<u64>> results;
    histtest_with_workers([&](i32) {
        // The session thread takes its workers when it starts.
        session_system_shutdown();
        session_system_stop();
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        new_canvas();
        ASSERT_EQ(compose_init((i32)job_worker_count()), 0);
        Layer* B = bottom(L"B");
        Layer* C = add(B, LAYER_TYPE_NORM, 0, L"C");
        Layer* E = add(C, LAYER_TYPE_NORM, 0, L"E");
        Layer* X = add(E, LAYER_TYPE_NORM, 1, L"X");
        Layer* F = add(X, LAYER_TYPE_FOLD, 0, L"F");
        B->attrs[LAYER_ATTR_OPAC] = 60;
        C->attrs[LAYER_ATTR_OPAC] = 50;
        E->attrs[LAYER_ATTR_OPAC] = 80;
        X->attrs[LAYER_ATTR_BLND] = 2;
        for (i32 y = 0; y < 96; y += 8)
            for (i32 x = 0; x < 128; x += 8) {
                const u64 v = (u64)((x * 37 + y * 11) & 0x3FFF);
                layer_fill_rect(B, x, y, x + 8, y + 8, lc_px(v / 3, v / 2, v, v));
                layer_fill_rect(C, x + 4, y, x + 8, y + 4, lc_px(v / 2, v / 4, v / 5, v));
                layer_fill_rect(E, x, y + 4, x + 4, y + 8, lc_px(v, v, v / 2, v));
                layer_fill_rect(X, x + 2, y + 2, x + 6, y + 6, lc_px(v / 4, v, v / 3, v));
            }
        select({}, C);
        settle();
        run(0x2010F); // C into B
        select({}, F);
        settle();
        run(0x2010F); // the folder
        select({}, E);
        settle();
        run(0x20112); // E's paint into B
        EXPECT_EQ(notice(), L"");
        EXPECT_EQ(tree(), L"F E B");
        std::vector<u64> all;
        for (Layer* l = c()->layers.first; l; l = l->next) {
            const std::vector<u64> t = tiles(l);
            all.insert(all.end(), t.begin(), t.end());
        }
        results.push_back(all);
    });
    ASSERT_EQ(results.size(), 4u);
    for (size_t i = 1; i < results.size(); i++) EXPECT_EQ(results[i], results[0]) << "run " << i;
}

namespace {

// What a refused or aborted command must leave as it was.
struct TreeState {
    std::wstring tree;
    u32 current = 0, steps = 0;
    std::vector<std::vector<u64>> layers; // id, visibility, selection, attributes, tiles
    bool operator==(const TreeState& o) const
    {
        return tree == o.tree && current == o.current && steps == o.steps && layers == o.layers;
    }
};

// Where two states part, for the failure message.
std::string differences(const TreeState& want, const TreeState& got)
{
    std::string diff;
    if (got.tree != want.tree) diff += " tree " + testing::PrintToString(got.tree);
    if (got.current != want.current) diff += " current " + std::to_string(got.current) + " not " + std::to_string(want.current);
    if (got.steps != want.steps) diff += " steps";
    for (size_t i = 0; i < want.layers.size() && i < got.layers.size(); i++)
        for (size_t j = 0; j < want.layers[i].size() && j < got.layers[i].size(); j++)
            if (want.layers[i][j] != got.layers[i][j]) {
                diff += " layer " + std::to_string(i) + " field " + std::to_string(j);
                break;
            }
    return diff;
}

} // namespace

// The fault seam fires at every point a merge or Transfer passes in turn:
// each abort leaves the tree, the layers' pixels, attributes, visibility and
// selection and the step count as they were; the run without a fault then
// completes.
TEST_F(LayerCommands, MergesAbortedAtAnyPointLeaveNothingHalfDone)
{
    const auto state = [&] {
        TreeState s;
        s.tree = tree();
        s.current = c()->current_layer ? c()->current_layer->id : 0;
        s.steps = steps();
        for (Layer* l = c()->layers.first; l; l = l->next) {
            std::vector<u64> v = {l->id, l->visible, l->selected};
            for (i32 i = 0; i < LAYER_ATTR_COUNT; i++) v.push_back((u64)(u32)l->attrs[i]);
            if (l->levels[0]) {
                const std::vector<u64> t = tiles(l);
                v.insert(v.end(), t.begin(), t.end());
            }
            s.layers.push_back(v);
        }
        return s;
    };
    Layer* D = bottom(L"D");
    Layer* Base = add(D, LAYER_TYPE_NORM, 0, L"Base");
    Layer* K1 = add(Base, LAYER_TYPE_NORM, 0, L"K1");
    Layer* K2 = add(K1, LAYER_TYPE_NORM, 0, L"K2");
    Layer* X = add(K2, LAYER_TYPE_NORM, 1, L"X");
    Layer* F = add(X, LAYER_TYPE_FOLD, 0, L"F");
    Layer* T = add(F, LAYER_TYPE_NORM, 0, L"T");
    Layer* U = add(T, LAYER_TYPE_NORM, 0, L"U");
    T->attrs[LAYER_ATTR_OPAC] = 60;
    layer_fill_rect(U, 20, 50, 120, 80, lc_px(0, 0x1000, 0x2000, 0x2000));
    K1->attrs[LAYER_ATTR_CGRP] = 1;
    K2->attrs[LAYER_ATTR_CGRP] = 1;
    D->attrs[LAYER_ATTR_OPAC] = 60;
    layer_fill_rect(D, 0, 0, 128, 96, k_red);
    layer_fill_rect(Base, 0, 0, 64, 64, k_blue);
    layer_fill_rect(K1, 0, 0, 64, 16, k_green);
    layer_fill_rect(K2, 0, 16, 64, 32, k_red);
    layer_fill_rect(X, 40, 40, 100, 90, k_green);
    layer_fill_rect(T, 70, 0, 128, 40, lc_px(0x2000, 0, 0, 0x2000));
    settle();
    // By name: an undone merge brings its layers back as new records.
    const struct {
        const char* what;
        u32 command;
        std::vector<const wchar_t*> selected;
        const wchar_t* current;
    } cases[] = {
        {"selected with a left-out clipped layer", 0x2010F, {L"Base", L"K2", L"T"}, L"T"},
        {"folder", 0x2010F, {}, L"F"},
        {"down into a 60 % layer", 0x2010F, {}, L"U"},
        {"transfer", 0x20112, {}, L"U"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bool completed = false;
        for (i32 countdown = 1; countdown < 200 && !completed; countdown++) {
            select({}, named(k.current));
            for (const wchar_t* name : k.selected) named(name)->selected = 1;
            canvas_recount_selection(c());
            settle();
            const TreeState before = state();
            history_fault_countdown = countdown;
            run(k.command);
            completed = history_fault_countdown > 0;
            history_fault_countdown = 0;
            if (completed) {
                EXPECT_EQ(notice(), L"") << "refused";
                EXPECT_FALSE(state() == before) << "nothing done";
                // Undone, the tree is the one before, the selection too.
                TreeState want = before;
                undo();
                want.steps = steps();
                EXPECT_TRUE(state() == want) << "undo:" << differences(want, state());
                redo();
                undo();
                want.steps = steps();
                EXPECT_TRUE(state() == want) << "undo after redo:" << differences(want, state());
                redo();
                break;
            }
            const TreeState after = state();
            EXPECT_TRUE(after == before) << "aborted at fault point " << countdown << ":" << differences(before, after);
            notice();
        }
        EXPECT_TRUE(completed);
        undo();
    }
}
