// Ruler layers through the canvas file: each of the four kinds comes back
// with the same record, and the current ruler layers with it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fileio/tests/nev2_fixture.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "history/layerprops.h"
#include "document/ruler_guide.h"
#include "rulers/perspective_grid.h"
#include "rulers/perspective_ruler.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

struct RulerFile : Nev2Fixture {
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        ruler_layer_services_install();
        ruler_history_services_install();
    }
    void TearDown() override
    {
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
        Nev2Fixture::TearDown();
    }
};

std::vector<u8> record_of(Layer* l)
{
    SectorMemoryStream* ms = memstream_create(256, false);
    EXPECT_EQ(layerop_ruler_services->chunk_write(ms, l->ruler, l->type), 0);
    std::vector<u8> b = memstream_bytes(ms);
    memstream_destroy(&ms);
    return b;
}

TEST_F(RulerFile, FourKindsAndTheCurrentOnes)
{
    HistCanvas hc(400, 300);
    const u32 kinds[4] = {LAYER_TYPE_NGRD, LAYER_TYPE_PERS, LAYER_TYPE_GRID, LAYER_TYPE_SYMM};
    std::vector<Layer*> made;
    for (u32 k : kinds) {
        LayerCreateParams p = {};
        p.type = k;
        p.option = k == LAYER_TYPE_PERS || k == LAYER_TYPE_GRID ? 2 : 0;
        Layer* l = layer_create(hc.c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->ruler, nullptr);
        l->ruler->origin_x = 17.5 + k;
        l->ruler->origin_y = -3.25 * k;
        canvas_layer_insert(hc.c, nullptr, l);
        made.push_back(l);
    }
    // The paper grid and the symmetric ruler are current; the perspective
    // ruler and grid are not.
    canvas_set_current_ruler_layer(hc.c, LAYER_TYPE_NGRD, made[0]);
    canvas_set_current_ruler_layer(hc.c, LAYER_TYPE_SYMM, made[3]);
    ASSERT_EQ(write(hc.c, nullptr, L"r.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"r.nev2"), &back), 0u);
    for (Layer* l : made) {
        Layer* b = canvas_find_layer(back, l->id);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->ruler, nullptr);
        EXPECT_EQ(b->type, l->type);
        EXPECT_EQ(record_of(b), record_of(l)) << "ruler of type " << l->type;
    }
    ASSERT_NE(back->current_rulers[0], nullptr);
    EXPECT_EQ(back->current_rulers[0]->id, made[0]->id);
    EXPECT_EQ(back->current_rulers[1], nullptr);
    EXPECT_EQ(back->current_rulers[2], nullptr);
    ASSERT_NE(back->current_rulers[3], nullptr);
    EXPECT_EQ(back->current_rulers[3]->id, made[3]->id);
    canvas_destroy(&back);
}

// A grid fitted as a box onto a turned three-point ruler is saved and read
// back with its frame, both faces, its vanishing points, red axis, height
// and lock as they were: the second face, stored only as its height, is
// built again from it.
TEST_F(RulerFile, FittedBoxComesBack)
{
    HistCanvas hc(400, 300);
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_GRID;
    p.option = 3;
    Layer* l = layer_create(hc.c, &p, LAYER_CREATE_DEFAULT_NAME);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->ruler, nullptr);
    RulerRecord pers;
    perspective_ruler_init(nullptr, &pers, 99, 3);
    pers.origin_x = 200.5;
    pers.origin_y = 150.5;
    pers.angle = -0.25;
    ASSERT_EQ(perspective_ruler_build(&pers), 0);
    ASSERT_EQ(perspective_grid_fit_plane(l->ruler, &pers, 0), 0);
    const RulerRecord& a = *l->ruler;
    ASSERT_EQ(a.point_flags[11], 1) << "a box with height";
    canvas_layer_insert(hc.c, nullptr, l);
    ASSERT_EQ(write(hc.c, nullptr, L"box.nev2"), 0u);
    Canvas* back = nullptr;
    ASSERT_EQ(nev2test_read(dir.file(L"box.nev2"), &back), 0u);
    Layer* bl = canvas_find_layer(back, l->id);
    ASSERT_NE(bl, nullptr);
    ASSERT_NE(bl->ruler, nullptr);
    const RulerRecord& b = *bl->ruler;
    EXPECT_EQ(b.origin_x, 200.5);
    EXPECT_EQ(b.origin_y, 150.5);
    EXPECT_EQ(b.angle, -0.25);
    for (int i : {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22}) {
        EXPECT_EQ(b.points[i].x, a.points[i].x) << "P" << i;
        EXPECT_EQ(b.points[i].y, a.points[i].y) << "P" << i;
    }
    for (int i : {0, 1, 2, 3, 4, 11, 21}) EXPECT_EQ(b.point_flags[i], a.point_flags[i]) << "flag of P" << i;
    EXPECT_EQ(b.height_fraction, a.height_fraction);
    EXPECT_EQ(b.height_distance, a.height_distance);
    EXPECT_EQ(b.front_edge, a.front_edge);
    EXPECT_EQ(b.valid, 1);
    EXPECT_EQ(b.locks[2], 1);
    canvas_destroy(&back);
}

} // namespace
