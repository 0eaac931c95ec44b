// Pasting shapes into a linework or shape layer and clearing one, recorded:
// the layer's object records after the change, after undo and after redo.
#include <gtest/gtest.h>

#include <vector>

#include "document/vecmodel.h"
#include "foundation/memstream.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/undo.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"
#include "vector/vector_record.h"
#include "vector/tests/shape_maker.h"

namespace {

struct VectorHistory : LayerOpsFixture {
    void SetUp() override
    {
        LayerOpsFixture::SetUp();
        vector_layer_services_install(nullptr);
        vector_history_install();
    }
    void TearDown() override
    {
        layerop_other_services = nullptr;
        LayerOpsFixture::TearDown();
    }
};

Layer* shape_layer(Canvas* c, std::initializer_list<u32> seeds)
{
    LayerCreateParams p = {};
    p.type = LAYER_TYPE_SHAP;
    Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
    EXPECT_NE(l, nullptr);
    canvas_layer_insert(c, nullptr, l);
    u32 id = 1;
    for (u32 s : seeds) vector_layer_append_shape(l, test_shape(id++, s));
    return l;
}

// Each shape's object record without its ids (the paste gives new ones).
std::vector<std::vector<u8>> looks(Layer* l)
{
    std::vector<std::vector<u8>> out;
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) {
        SectorMemoryStream* ms = memstream_create(4096, false);
        EXPECT_EQ(vector_object_write(ms, nullptr, l, s), 0u);
        u64 size = 0;
        memstream_get_size(ms, &size);
        std::vector<u8> b((size_t)size);
        memstream_seek(ms, 0, STREAM_ORIGIN_SET);
        memstream_read(ms, b.data(), (u32)size);
        memstream_destroy(&ms);
        out.push_back(std::vector<u8>(b.begin() + 8, b.begin() + 8 + 88)); // the property block
    }
    return out;
}

} // namespace

TEST_F(VectorHistory, PasteAndClearUndoAndRedo)
{
    HistCanvas hc(200, 100);
    Layer* to = shape_layer(hc.c, {1, 2});
    Layer* from = shape_layer(hc.c, {5, 6, 7});
    const auto before = looks(to), source = looks(from);
    ASSERT_EQ(before.size(), 2u);

    ASSERT_EQ(lo_step(hc.c, [&] { vector_paste_shapes(hc.c, to, from); }), 1);
    auto after = looks(to);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(std::vector<std::vector<u8>>(after.begin(), after.begin() + 2), before);
    EXPECT_EQ(std::vector<std::vector<u8>>(after.begin() + 2, after.end()), source) << "pasted on top, in order";
    EXPECT_EQ(looks(from), source);
    // New ids of the target: none repeats.
    auto* st = static_cast<VectorLayerState*>(to->vector_state);
    std::vector<u32> ids;
    for (Shape* s = static_cast<Shape*>(st->shapes_first); s; s = s->next) ids.push_back(s->id);
    for (size_t i = 0; i < ids.size(); i++)
        for (size_t j = i + 1; j < ids.size(); j++) EXPECT_NE(ids[i], ids[j]);

    history_undo_step(hc.c);
    EXPECT_EQ(looks(to), before);
    history_redo_step(hc.c);
    EXPECT_EQ(looks(to), after);

    ASSERT_EQ(lo_step(hc.c, [&] { vector_layer_clear(hc.c, to); }), 1);
    EXPECT_TRUE(looks(to).empty());
    history_undo_step(hc.c);
    EXPECT_EQ(looks(to), after);
    history_redo_step(hc.c);
    EXPECT_TRUE(looks(to).empty());
    // Nothing to clear: nothing recorded.
    EXPECT_EQ(lo_step(hc.c, [&] { vector_layer_clear(hc.c, to); }), 0);
}
