// Ruler layers in recovery points: a canvas restored from a point gets each
// of the four ruler kinds back with its record and the current ruler layers
// with them.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/memstream.h"
#include "foundation/tests/bytes_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "history/docstore.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/recovery_fixture.h"
#include "rulers/ruler_history.h"
#include "rulers/ruler_layer.h"

namespace {

// Each test builds a canvas with ruler layers, records painted steps into a history folder,
// destroys the canvas, and rebuilds it from that folder's newest recovery point. The fixture
// installs the ruler services first, because record_of writes a ruler's record through them;
// teardown clears those shared pointers before the rest goes down. Records are compared as bytes,
// taken from the live layer before closing and from the restored layer afterwards. restore_newest
// needs only the folder path, so what it returns cannot come from the destroyed canvas.
struct RulerRecovery : ::testing::Test {
    HistoryFileEnvironment files;
    void SetUp() override
    {
        files.SetUp();
        recovery_fixture_set_up();
        ruler_layer_services_install();
        ruler_history_services_install();
    }
    void TearDown() override
    {
        layerop_ruler_services = nullptr;
        layer_ruler_services = nullptr;
        recovery_fixture_tear_down();
        files.TearDown();
    }
};

// Serializes the ruler in the form its layer type calls for. Equal bytes therefore mean that
// whatever the writer stores is equal, without naming each field here.
std::vector<u8> record_of(Layer* l)
{
    SectorMemoryStream* ms = memstream_create(256, false);
    EXPECT_EQ(layerop_ruler_services->chunk_write(ms, l->ruler, l->type), 0);
    std::vector<u8> b = memstream_bytes(ms);
    memstream_destroy(&ms);
    return b;
}

// The newest point's restore, without the redo.
ErrorCode restore_newest(const wchar_t* folder, Canvas** out)
{
    *out = nullptr;
    // The index is built from the folder alone. The folder must already hold a recovery point,
    // since the last one is read without a check.
    CanvasHistory* index = nullptr;
    ErrorCode e = history_folder_index_for_display(&index, folder);
    if (e) return e;
    RecoveryJob job = {};
    wcscpy(job.folder, folder);
    job.mode = RECOVERY_MODE_POINT;
    job.point_id = ((HistorySession*)index->scan_recovery_points.last)->step_id;
    // A folder may have a point but no steps; the target is then 0.
    auto* newest = (HistorySession*)index->scan_steps.last;
    job.target_id = newest ? newest->step_id : 0;
    job.path = L"";
    // The ids are copied into the job by now, so the sessions they came from are no longer needed.
    history_index_free(&index);
    // The canvas is handed out whatever the result, which lets a caller check that a failed load
    // left none.
    e = recovery_load_job(&job);
    *out = job.canvas;
    return e;
}

} // namespace

// All four kinds sit on one canvas, and two of them are made current, so the restore must keep the
// records, the layer ids and the current slots apart.
TEST_F(RulerRecovery, FourKindsAndTheCurrentOnesComeBackFromAPoint)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    CanvasCreateParams cp = {};
    cp.format.width = 400;
    cp.format.height = 300;
    cp.format.resolution = 1857713;
    Canvas* c = canvas_create(&cp, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    ASSERT_NE(c, nullptr);
    Layer* raster = c->layers.first;
    const u32 kinds[4] = {LAYER_TYPE_NGRD, LAYER_TYPE_PERS, LAYER_TYPE_GRID, LAYER_TYPE_SYMM};
    std::vector<u32> ids;
    std::vector<std::vector<u8>> records;
    for (u32 k : kinds) {
        LayerCreateParams p = {};
        p.type = k;
        // The two perspective kinds take 2 as their option, the other two take 0.
        p.option = k == LAYER_TYPE_PERS || k == LAYER_TYPE_GRID ? 2 : 0;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->ruler, nullptr);
        // The origin is derived from the type value, which differs for each kind, so a record
        // restored to the wrong layer would not match.
        l->ruler->origin_x = 17.5 + k;
        l->ruler->origin_y = -3.25 * k;
        canvas_layer_insert(c, nullptr, l);
        ids.push_back(l->id);
        records.push_back(record_of(l));
    }
    // Only the first and last kinds are made current. Slots 1 and 2 must then come back empty,
    // which shows that the restore does not simply pick any ruler layer of the kind.
    canvas_set_current_ruler_layer(c, LAYER_TYPE_NGRD, canvas_find_layer(c, ids[0]));
    canvas_set_current_ruler_layer(c, LAYER_TYPE_SYMM, canvas_find_layer(c, ids[3]));
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    // One closed step starts the recording, which completes the point.
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, raster, HAT_PAINT);
    histtest_paint(c, raster, a, histtest_random_writes(4, 0, 0, 5, 4, 6));
    history_action_finish_pixels(a, c, raster);
    ASSERT_EQ(history_end_session(c), 1);
    recovery_settle(c);
    // The path is copied out while the history is still open; after the next two lines it is all
    // that is left to restore from.
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore_newest(folder.c_str(), &r));
    ASSERT_NE(r, nullptr);
    for (size_t i = 0; i < ids.size(); i++) {
        Layer* b = canvas_find_layer(r, ids[i]);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->ruler, nullptr);
        EXPECT_EQ(b->type, kinds[i]);
        EXPECT_EQ(record_of(b), records[i]) << "ruler of type " << kinds[i];
    }
    // The slots follow the order of the kinds array: slot 0 is the paper grid, slot 3 the
    // symmetric ruler.
    ASSERT_NE(r->current_rulers[0], nullptr);
    EXPECT_EQ(r->current_rulers[0]->id, ids[0]);
    EXPECT_EQ(r->current_rulers[1], nullptr);
    EXPECT_EQ(r->current_rulers[2], nullptr);
    ASSERT_NE(r->current_rulers[3], nullptr);
    EXPECT_EQ(r->current_rulers[3]->id, ids[3]);
    history_flush_and_close(r->history, false);
    history_close_info(r->history);
    history_free(r->history);
    // The history was freed just above, so the pointer is cleared before the canvas is destroyed
    // and no stale one remains in it.
    r->history = nullptr;
    canvas_destroy(&r);
}

namespace {

// The ruler step of the layer property dialog: the recorded properties
// around the change, as the dialog records them.
void property_step(Canvas* c, Layer* l, u32 flags, void (*change)(RulerRecord*))
{
    // The same flags go to both recordings; the last argument is false for the state before the
    // change and true for the state after it, so the change must run between them.
    history_begin_session(c, 29, 0);
    layerop_record_property(c, l, flags, false);
    change(l->ruler);
    layerop_record_property(c, l, flags, true);
    EXPECT_EQ(history_end_session(c), 1);
}

// One closed paint session on the first layer. The seed picks the random writes, so two calls with
// different seeds give different steps.
void paint_step(Canvas* c, u64 seed)
{
    Layer* raster = c->layers.first;
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, raster, HAT_PAINT);
    histtest_paint(c, raster, a, histtest_random_writes(seed, 0, 0, 5, 4, 6));
    history_action_finish_pixels(a, c, raster);
    EXPECT_EQ(history_end_session(c), 1);
}

} // namespace

// A property change of the dialog (grid margins, divisions, symmetry) made
// before a later point: restored from that point, the ruler has the changed
// properties, not those of the earlier point's record.
TEST_F(RulerRecovery, PropertyChangesBeforeALaterPointComeBackWithIt)
{
    // The flags name the property group that the change touches. The lambdas capture nothing,
    // which lets them be stored as plain function pointers.
    struct Case {
        const char* what;
        u32 kind, option, flags;
        void (*change)(RulerRecord*);
    } const cases[] = {
        {"paper grid margins and cells", LAYER_TYPE_NGRD, 0, LAYER_PROP_PAPER_GRID,
         [](RulerRecord* r) {
             // The values differ within each array, so swapped margins or cells would show in the
             // record.
             const double m[4] = {11, 22, 33, 44}, cells[2] = {7.5, 9.25};
             const i32 bold[2] = {3, 4}, extra[2] = {6, 8};
             paper_grid_set(r, m, 1, cells, 2, bold, extra);
         }},
        {"symmetric ruler divisions", LAYER_TYPE_SYMM, 0, LAYER_PROP_SYMMETRY,
         [](RulerRecord* r) { symmetric_ruler_set(r, 7, true, true); }},
        {"perspective grid divisions", LAYER_TYPE_GRID, 2, LAYER_PROP_PERSPECTIVE_GRID,
         [](RulerRecord* r) { perspective_grid_set(r, 5, 6, 7); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        CanvasCreateParams cp = {};
        cp.format.width = 400;
        cp.format.height = 300;
        cp.format.resolution = 1857713;
        Canvas* c = canvas_create(&cp, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        LayerCreateParams p = {};
        p.type = k.kind;
        p.option = k.option;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->ruler, nullptr);
        canvas_layer_insert(c, nullptr, l);
        const u32 id = l->id;
        const std::vector<u8> before = record_of(l);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        // This step and the settling after it complete the first point while the ruler still has
        // its old properties.
        paint_step(c, 1);
        recovery_settle(c);
        property_step(c, l, k.flags, k.change);
        const std::vector<u8> changed = record_of(l);
        // Were the two records equal, restoring the earlier point's record would pass the final
        // comparison unnoticed.
        ASSERT_NE(changed, before) << "the change must show in the record";
        paint_step(c, 2);
        recovery_settle(c);
        // The later point is made by hand: created, begun on the canvas as it is now, appended to
        // the history's list, then settled before anything is closed.
        HistorySession* second = history_session_create(c->history, HST_RCVPOINT);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(recovery_point_begin(c, &second), 0);
        StepList::append(&c->history->recovery_points, second);
        recovery_settle(c);
        u32 points = 0;
        for (auto* q = (HistorySession*)c->history->recovery_points.first; q; q = q->next) points++;
        // With a single point, restore_newest would load the one made before the change and the
        // test would not reach the case it is for.
        ASSERT_EQ(points, 2u);
        const std::wstring folder = c->history->folder;
        history_close_for_document(c->history);
        canvas_destroy(&c);

        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore_newest(folder.c_str(), &r));
        ASSERT_NE(r, nullptr);
        Layer* b = canvas_find_layer(r, id);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->ruler, nullptr);
        EXPECT_EQ(record_of(b), changed);
        history_flush_and_close(r->history, false);
        history_close_info(r->history);
        history_free(r->history);
        r->history = nullptr;
        canvas_destroy(&r);
    }
}

// A damaged ruler part of each kind: cut short or its bytes spoilt, the
// restore fails as damaged data and leaves no canvas; the undamaged file
// restores the record.
TEST_F(RulerRecovery, ADamagedRulerPartFailsTheRestore)
{
    // The damage is done in the part file on disk, between closing the history and restoring from
    // it, and each kind gets its own folder.
    for (u32 kind : {LAYER_TYPE_NGRD, LAYER_TYPE_PERS, LAYER_TYPE_GRID, LAYER_TYPE_SYMM}) {
        SCOPED_TRACE(kind);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        CanvasCreateParams cp = {};
        cp.format.width = 400;
        cp.format.height = 300;
        cp.format.resolution = 1857713;
        Canvas* c = canvas_create(&cp, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
        ASSERT_NE(c, nullptr);
        LayerCreateParams p = {};
        p.type = kind;
        p.option = kind == LAYER_TYPE_PERS || kind == LAYER_TYPE_GRID ? 2 : 0;
        Layer* l = layer_create(c, &p, LAYER_CREATE_DEFAULT_NAME);
        ASSERT_NE(l, nullptr);
        ASSERT_NE(l->ruler, nullptr);
        l->ruler->origin_x = 21.5;
        l->ruler->origin_y = 8.25;
        canvas_layer_insert(c, nullptr, l);
        const u32 id = l->id;
        const std::vector<u8> stored = record_of(l);
        // More than eight bytes leaves something behind the four-byte tag to spoil and keeps the
        // half cut from being shorter than the tag: nine bytes would give cuts to 0, 4, 4 and 8.
        ASSERT_GT(stored.size(), 8u);
        HistoryOpenParams op = {c, L"", L"", 0};
        ASSERT_EQ(0u, history_open_for_document(&op, true, true));
        paint_step(c, 5);
        recovery_settle(c);
        const std::wstring folder = c->history->folder;
        history_close_for_document(c->history);
        canvas_destroy(&c);

        std::vector<std::wstring> parts;
        // The part file is found by its content: the record's bytes are searched for in each
        // candidate, and the path, the whole content and the record's offset are kept together.
        files_ending(dir.path(), L".c.dat", &parts);
        std::wstring path;
        std::vector<u8> original;
        size_t at = 0;
        for (const std::wstring& f : parts) {
            std::vector<u8> b = read_whole_file(f);
            auto it = std::search(b.begin(), b.end(), stored.begin(), stored.end());
            if (it != b.end()) path = f, original = b, at = (size_t)(it - b.begin());
        }
        ASSERT_FALSE(path.empty()) << "no part file holds the ruler record";
        const u64 len = stored.size();
        struct Case {
            const char* what;
            u64 keep; // the payload length left
            bool spoil;
        } const cases[] = {
            {"the payload cut to nothing", 0, false},
            {"the payload cut to its tag", 4, false},
            {"the payload cut in half", len / 2, false},
            {"the payload short of its last byte", len - 1, false},
            {"every byte after the tag spoilt", len, true},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            // Each case starts from the undamaged bytes, so damage does not add up from one case
            // to the next.
            std::vector<u8> b = original;
            if (k.spoil) {
                // The tag stays intact, so the part is still marked as before and the failure has
                // to come from the content behind it.
                for (u64 i = 4; i < len; i++) b[at + i] = 0xFF;
            } else {
                bool found = false;
                // Walks back from the record to the nearest eight bytes equal to its length and
                // overwrites them with the shorter one. With the record at 40 it tries bytes 32 to
                // 39, then 31 to 38. Stopping at 8 keeps i - 8 from wrapping below zero. The
                // payload bytes themselves stay in the file.
                for (size_t i = at; !found && i >= 8; i--)
                    if (memcmp(&b[i - 8], &len, 8) == 0) {
                        memcpy(&b[i - 8], &k.keep, 8);
                        found = true;
                    }
                ASSERT_TRUE(found) << "no stored payload length";
            }
            ASSERT_TRUE(write_whole_file(path, b));
            Canvas* r = nullptr;
            const ErrorCode e = restore_newest(folder.c_str(), &r);
            EXPECT_NE(e, 0u);
            // The failure is already reported above; the other branch adds whether the ruler came
            // back and releases the unexpected canvas so the remaining cases can run.
            if (e) {
                EXPECT_EQ(r, nullptr);
            } else if (r) {
                Layer* back = canvas_find_layer(r, id);
                ADD_FAILURE() << "restored, the ruler " << (back && back->ruler ? "with a record" : "missing");
                history_flush_and_close(r->history, false);
                history_close_info(r->history);
                history_free(r->history);
                r->history = nullptr;
                canvas_destroy(&r);
            }
        }
        // With the original bytes back, the same folder must restore. This ties the failures above
        // to the damage and shows that the failed attempts did not spoil the folder.
        ASSERT_TRUE(write_whole_file(path, original));
        Canvas* r = nullptr;
        ASSERT_EQ(restore_newest(folder.c_str(), &r), 0u);
        ASSERT_NE(r, nullptr);
        Layer* back = canvas_find_layer(r, id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(record_of(back), stored);
        history_flush_and_close(r->history, false);
        history_close_info(r->history);
        history_free(r->history);
        r->history = nullptr;
        canvas_destroy(&r);
    }
}
