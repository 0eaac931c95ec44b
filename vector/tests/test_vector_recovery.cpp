// Linework and shape layers in recovery points: a canvas restored from a
// point gets each layer back with every one of its shapes (their object
// records as the canvas file stores them), not an empty layer.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "document/layertag.h"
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

namespace {

// A canvas with its raster layer and the given vector layers, each of the
// type and with the number of shapes asked for; one closed step makes the
// first recovery point, which is written. The layers' ids and records are
// kept, and the history folder's name.
struct Recorded {
    std::wstring folder;
    std::vector<u32> ids, types;
    std::vector<std::vector<std::vector<u8>>> records;
};

void record_point(const std::vector<std::pair<u32, u32>>& layers, Recorded* out)
{
    CanvasCreateParams cp = {};
    cp.format.width = 200;
    cp.format.height = 100;
    cp.format.resolution = 1857713;
    Canvas* c = canvas_create(&cp, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    Layer* raster = c->layers.first;
    u32 shape_id = 1;
    for (const auto& [type, shapes] : layers) {
        LayerCreateParams p = {};
        p.type = type;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->vector_state, nullptr);
        canvas_layer_insert(c, nullptr, l);
        for (u32 k = 0; k < shapes; k++) vector_layer_append_shape(l, test_shape(shape_id++, k + 1 + type));
        out->ids.push_back(l->id);
        out->types.push_back(type);
        out->records.push_back(records_of(c, l));
        ASSERT_EQ(out->records.back().size(), shapes);
    }
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, raster, HAT_PAINT);
    histtest_paint(c, raster, a, histtest_random_writes(4, 0, 0, 5, 3, 6));
    history_action_finish_pixels(a, c, raster);
    ASSERT_EQ(history_end_session(c), 1);
    recovery_settle(c);
    out->folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);
}

// The newest point's restore; the canvas or null.
ErrorCode restore_newest(const std::wstring& folder, Canvas** out)
{
    *out = nullptr;
    CanvasHistory* index = nullptr;
    ErrorCode e = history_folder_index_for_display(&index, folder.c_str());
    if (e) return e;
    RecoveryJob job = {};
    wcscpy(job.folder, folder.c_str());
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = index->scan_recovery_points.last ? ((HistorySession*)index->scan_recovery_points.last)->step_id : 0;
    job.target_id = index->scan_steps.last ? ((HistorySession*)index->scan_steps.last)->step_id : 0;
    job.path = L"";
    history_index_free(&index);
    e = recovery_load_job(&job);
    *out = job.canvas;
    return e;
}

void free_canvas(Canvas* r)
{
    if (!r) return;
    history_flush_and_close(r->history, false);
    history_close_info(r->history);
    history_free(r->history);
    r->history = nullptr;
    canvas_destroy(&r);
}

} // namespace

// A damaged content part (the file a crash or a bad disk left): the shape
// count and the records of the stored shapes altered in place. A restore
// fails as damaged data, frees what it built and does not crash; it never
// reports success with a layer that lacks shapes it stored.
TEST_F(VectorRecovery, ADamagedShapesPartFailsTheRestore)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Recorded rec;
    ASSERT_NO_FATAL_FAILURE(record_point({{LAYER_TYPE_LIWK, 3}}, &rec));
    const std::vector<std::vector<u8>>& shapes = rec.records[0];
    // The part file holding the layer's shapes: the count, then the first
    // shape's record.
    std::vector<u8> needle = {3, 0, 0, 0};
    needle.insert(needle.end(), shapes[0].begin(), shapes[0].end());
    std::vector<std::wstring> parts;
    files_ending(dir.path(), L".c.dat", &parts);
    std::wstring path;
    std::vector<u8> original;
    size_t at = 0;
    for (const std::wstring& p : parts) {
        std::vector<u8> b = read_whole_file(p);
        auto it = std::search(b.begin(), b.end(), needle.begin(), needle.end());
        if (it == b.end()) continue;
        path = p, original = b, at = (size_t)(it - b.begin());
    }
    ASSERT_FALSE(path.empty()) << "no part file holds the layer's shapes";
    const size_t first = at + 4, second = first + shapes[0].size(),
                 end = second + shapes[1].size() + shapes[2].size();
    ASSERT_LE(end, original.size());
    struct Case {
        const char* what;
        void (*damage)(std::vector<u8>& b, size_t at, size_t first, size_t second, size_t end);
    } const cases[] = {
        {"a count past the stored shapes",
         [](std::vector<u8>& b, size_t at, size_t, size_t, size_t) { b[at] = 4; }},
        {"the largest count", [](std::vector<u8>& b, size_t at, size_t, size_t, size_t) {
             memset(&b[at], 0xFF, 4);
         }},
        {"a count short of the stored shapes",
         [](std::vector<u8>& b, size_t at, size_t, size_t, size_t) { b[at] = 2; }},
        {"a count of none", [](std::vector<u8>& b, size_t at, size_t, size_t, size_t) { b[at] = 0; }},
        {"the payload cut inside the last record",
         [](std::vector<u8>& b, size_t at, size_t, size_t, size_t end) {
             // The action's payload length, which precedes the payload, made
             // to end halfway through the last record.
             const u64 len = end - at, cut = len - (end - at - 4) / 6;
             for (size_t i = at; i >= 8; i--)
                 if (memcmp(&b[i - 8], &len, 8) == 0) {
                     memcpy(&b[i - 8], &cut, 8);
                     return;
                 }
             b.clear();
         }},
        {"every byte of the second record",
         [](std::vector<u8>& b, size_t, size_t, size_t second, size_t end) {
             for (size_t i = second; i < end; i++) b[i] = 0xFF;
         }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = original;
        k.damage(b, at, first, second, end);
        ASSERT_FALSE(b.empty()) << "the damage found nothing to alter";
        ASSERT_TRUE(write_whole_file(path, b));
        Canvas* r = nullptr;
        const ErrorCode e = restore_newest(rec.folder, &r);
        if (e == 0) {
            Layer* l = r ? canvas_find_layer(r, rec.ids[0]) : nullptr;
            ADD_FAILURE() << "restored with " << (l ? records_of(r, l).size() : 0) << " shapes";
            free_canvas(r);
        } else {
            EXPECT_EQ(r, nullptr);
        }
    }
    // The undamaged file restores, so the damage above hit the shapes.
    ASSERT_TRUE(write_whole_file(path, original));
    Canvas* r = nullptr;
    ASSERT_EQ(restore_newest(rec.folder, &r), 0u);
    ASSERT_NE(r, nullptr);
    Layer* l = canvas_find_layer(r, rec.ids[0]);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(records_of(r, l), shapes);
    free_canvas(r);
}

// Layers with no shapes come back empty and still of their type, and more
// layers than the build starts room for all come back with their shapes.
TEST_F(VectorRecovery, EmptyLayersAndManyLayersComeBack)
{
    struct Case {
        const char* what;
        std::vector<std::pair<u32, u32>> layers;
    };
    std::vector<std::pair<u32, u32>> many;
    for (u32 i = 0; i < 70; i++) many.push_back({i % 2 ? LAYER_TYPE_SHAP : LAYER_TYPE_LIWK, i % 3});
    const Case cases[] = {
        {"an empty linework and an empty shape layer", {{LAYER_TYPE_LIWK, 0}, {LAYER_TYPE_SHAP, 0}}},
        {"an empty layer between full ones", {{LAYER_TYPE_SHAP, 2}, {LAYER_TYPE_LIWK, 0}, {LAYER_TYPE_SHAP, 1}}},
        {"seventy layers", many},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        Recorded rec;
        ASSERT_NO_FATAL_FAILURE(record_point(k.layers, &rec));
        Canvas* r = nullptr;
        ASSERT_EQ(restore_newest(rec.folder, &r), 0u);
        ASSERT_NE(r, nullptr);
        for (size_t i = 0; i < rec.ids.size(); i++) {
            Layer* l = canvas_find_layer(r, rec.ids[i]);
            ASSERT_NE(l, nullptr) << "layer " << i;
            EXPECT_EQ(l->type, rec.types[i]);
            ASSERT_NE(l->vector_state, nullptr);
            EXPECT_EQ(records_of(r, l), rec.records[i]) << "layer " << i;
        }
        free_canvas(r);
    }
}

// A properties part damaged so that it makes the layer of another kind
// (its type tag in the stored description altered): the shapes part no
// longer fits the layer, and the restore fails instead of bringing back an
// empty layer of the wrong kind as success.
TEST_F(VectorRecovery, AShapesPartOnALayerOfAnotherKindFailsTheRestore)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    Recorded rec;
    ASSERT_NO_FATAL_FAILURE(record_point({{LAYER_TYPE_LIWK, 2}}, &rec));
    std::vector<std::wstring> parts;
    files_ending(dir.path(), L".p.dat", &parts);
    // The stored description names the type by its tag as a number (in
    // either byte order): a linework layer's made a raster layer's, which
    // has as many digits.
    auto text = [](u32 tag) { return "laytkey=I:" + std::to_string(tag); };
    const u32 liwk = tag_from_layer_type(LAYER_TYPE_LIWK), norm = tag_from_layer_type(LAYER_TYPE_NORM);
    const std::string from[2] = {text(liwk), text(__builtin_bswap32(liwk))},
                      to[2] = {text(norm), text(__builtin_bswap32(norm))};
    ASSERT_EQ(from[0].size(), to[0].size());
    ASSERT_EQ(from[1].size(), to[1].size());
    int altered = 0;
    for (const std::wstring& p : parts) {
        std::vector<u8> b = read_whole_file(p);
        for (int k = 0; k < 2; k++)
            for (auto it = std::search(b.begin(), b.end(), from[k].begin(), from[k].end()); it != b.end();
                 it = std::search(it + 4, b.end(), from[k].begin(), from[k].end())) {
                std::copy(to[k].begin(), to[k].end(), it);
                altered++;
            }
        if (altered) {
            ASSERT_TRUE(write_whole_file(p, b));
        }
    }
    ASSERT_GT(altered, 0) << "no stored type tag found";
    Canvas* r = nullptr;
    const ErrorCode e = restore_newest(rec.folder, &r);
    if (e == 0 && r) {
        Layer* l = canvas_find_layer(r, rec.ids[0]);
        ADD_FAILURE() << "restored as a layer of type " << (l ? (int)l->type : -1);
        free_canvas(r);
    } else {
        EXPECT_NE(e, 0u);
        EXPECT_EQ(r, nullptr);
    }
}
