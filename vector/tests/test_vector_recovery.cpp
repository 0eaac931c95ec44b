// Linework and shape layers in recovery points: a canvas restored from a
// point gets each layer back with every one of its shapes (their object
// records as the canvas file stores them), not an empty layer.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/vecmodel.h"
#include "foundation/tests/file_fixture.h"
#include "history/docstore.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/rcvindex.h"
#include "history/store.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/recovery_fixture.h"
#include "vector/tests/shape_maker.h"
#include "vector/vector_history.h"
#include "vector/vector_layer.h"

namespace {

struct VectorRecovery : ::testing::Test {
    HistoryFileEnvironment files;
    void SetUp() override
    {
        files.SetUp();
        recovery_fixture_set_up();
        vector_layer_services_install(nullptr);
        vector_history_install();
    }
    void TearDown() override
    {
        layerop_other_services = nullptr;
        recovery_fixture_tear_down();
        files.TearDown();
    }
};

// Every shape's object record, in order.
std::vector<std::vector<u8>> records_of(Canvas* c, Layer* l)
{
    std::vector<std::vector<u8>> out;
    auto* st = static_cast<VectorLayerState*>(l->vector_state);
    for (Shape* s = st ? static_cast<Shape*>(st->shapes_first) : nullptr; s; s = s->next)
        out.push_back(shape_record(c, l, s));
    return out;
}

} // namespace

TEST_F(VectorRecovery, LineworkAndShapeLayersComeBackWithTheirShapes)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    CanvasCreateParams cp = {};
    cp.format.width = 200;
    cp.format.height = 100;
    cp.format.resolution = 1857713;
    Canvas* c = canvas_create(&cp, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    Layer* raster = c->layers.first;
    struct Made {
        u32 type, id;
        std::vector<std::vector<u8>> records;
    };
    std::vector<Made> made;
    u32 shape_id = 1;
    for (u32 type : {LAYER_TYPE_LIWK, LAYER_TYPE_SHAP}) {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->vector_state, nullptr);
        canvas_layer_insert(c, nullptr, l);
        for (u32 seed = 1; seed <= 3; seed++) vector_layer_append_shape(l, test_shape(shape_id++, seed + type));
        made.push_back({type, l->id, records_of(c, l)});
        ASSERT_EQ(made.back().records.size(), 3u);
        for (const auto& r : made.back().records) ASSERT_FALSE(r.empty());
    }
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    // One closed step starts the recording, which completes the point.
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, raster, HAT_PAINT);
    histtest_paint(c, raster, a, histtest_random_writes(4, 0, 0, 5, 3, 6));
    history_action_finish_pixels(a, c, raster);
    ASSERT_EQ(history_end_session(c), 1);
    recovery_settle(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    CanvasHistory* index = nullptr;
    ASSERT_EQ(history_folder_index_for_display(&index, folder.c_str()), 0u);
    RecoveryJob job = {};
    wcscpy(job.folder, folder.c_str());
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = ((HistorySession*)index->scan_recovery_points.last)->step_id;
    job.target_id = ((HistorySession*)index->scan_steps.last)->step_id;
    job.path = L"";
    history_index_free(&index);
    ASSERT_EQ(recovery_load_job(&job), 0u);
    Canvas* r = job.canvas;
    ASSERT_NE(r, nullptr);
    for (const Made& m : made) {
        Layer* b = canvas_find_layer(r, m.id);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->type, m.type);
        EXPECT_EQ(records_of(r, b), m.records) << "layer of type " << m.type;
    }
    history_flush_and_close(r->history, false);
    history_close_info(r->history);
    history_free(r->history);
    r->history = nullptr;
    canvas_destroy(&r);
}
