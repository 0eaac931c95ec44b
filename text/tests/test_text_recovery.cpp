// Text layers in recovery points: a canvas restored from a point that holds
// a text layer gets the layer back with its text, its whole layout block and
// its character style, and the steps after the point (typing among them)
// redo and undo over it.
#include <gtest/gtest.h>

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/tests/file_fixture.h"
#include "history/docstore.h"
#include "history/history_api.h"
#include "history/layerprops.h"
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/undo.h"
#include "history/tests/support/histcanvas.h"
#include "history/tests/support/histtest.h"
#include "history/tests/support/recovery_fixture.h"
#include "text/text_history.h"
#include "text/text_object.h"
#include "text/textedit.h"

namespace {

struct TextRecovery : ::testing::Test {
    HistoryFileEnvironment files;
    void SetUp() override
    {
        files.SetUp();
        recovery_fixture_set_up();
        text_layer_services_install();
        text_history_services_install();
    }
    void TearDown() override
    {
        textlayer_edit_end(text_edit.canvas);
        layerop_text_services = nullptr;
        layer_text_services = nullptr;
        recovery_fixture_tear_down();
        files.TearDown();
    }
};

// What a restore must give back of a text layer.
struct TextImage {
    std::vector<u8> layout, style;
    std::wstring content;
    bool operator==(const TextImage& o) const
    {
        return layout == o.layout && style == o.style && content == o.content;
    }
};

std::ostream& operator<<(std::ostream& o, const TextImage& t)
{
    o << "text \"";
    for (wchar_t ch : t.content) o << (ch < 128 ? (char)ch : '?');
    return o << "\", " << t.layout.size() << " layout bytes, " << t.style.size() << " style bytes";
}

// The text layer of the id, or an image with no bytes at all.
TextImage text_of(Canvas* c, u32 id)
{
    TextImage t;
    Layer* l = canvas_find_layer(c, id);
    if (!l || l->type != LAYER_TYPE_TEXT || !l->text) return t;
    t.layout.assign(l->text->layout, l->text->layout + TEXT_LAYOUT_SIZE);
    t.style.assign(l->text->style, l->text->style + TEXT_LAYOUT_SIZE);
    t.content.assign(l->text->content ? l->text->content : L"", l->text->content_length);
    return t;
}

// A canvas with its raster layer and, above it, a text layer holding
// "Dawn" with every byte of its layout and style blocks set.
Canvas* canvas_with_text(u32* text_id)
{
    CanvasCreateParams p = {};
    p.format.width = 200;
    p.format.height = 150;
    p.format.resolution = 1857713;
    Canvas* c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    if (!c) return nullptr;
    u8 layout[TEXT_LAYOUT_SIZE], style[TEXT_LAYOUT_SIZE];
    for (int i = 0; i < TEXT_LAYOUT_SIZE; i++) {
        layout[i] = (u8)(i * 7 + 3);
        style[i] = (u8)(250 - i);
    }
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_TEXT;
    lp.option = (u64)(uintptr_t)layout;
    lp.option2 = (u64)(uintptr_t)style;
    Layer* l = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
    if (!l || !l->text) return c;
    TextLayout& t = l->text->lay;
    // Numbers that are numbers: a record with others is refused.
    t.origin[0] = 30.5;
    t.origin[1] = 40;
    t.hvec[0] = 1, t.hvec[1] = 0;
    t.vvec[0] = 0, t.vvec[1] = 1;
    t.hlen = 120, t.vlen = 0;
    t.layout = 2;
    t.vertf = 0;
    if (text_set_content(l->text, L"Dawn", 4)) return c;
    canvas_layer_insert(c, c->layers.first, l);
    *text_id = l->id;
    return c;
}

// The restore a user asks for after a crash: from the chosen recovery point
// (the newest when the index is past the end) to the newest step.
ErrorCode restore(const wchar_t* folder, size_t point_index, Canvas** out)
{
    *out = nullptr;
    CanvasHistory* index = nullptr;
    ErrorCode e = history_folder_index_for_display(&index, folder);
    if (e) return e;
    RecoveryJob job = {};
    wcscpy(job.folder, folder);
    job.mode = RECOVERY_MODE_POINT;
    auto* point = (HistorySession*)index->scan_recovery_points.first;
    for (size_t i = 0; point && i < point_index && point->scan_next; i++) point = point->scan_next;
    job.point_id = point ? point->step_id : 0;
    auto* newest = (HistorySession*)index->scan_steps.last;
    job.target_id = newest ? newest->step_id : 0;
    job.auto_redo = false;
    job.path = L"";
    history_index_free(&index);
    e = recovery_load_job(&job);
    *out = job.canvas;
    return e;
}

void free_canvas(Canvas* c)
{
    if (!c) return;
    if (CanvasHistory* h = c->history) {
        history_flush_and_close(h, false);
        history_close_info(h);
        history_free(h);
        c->history = nullptr;
    }
    canvas_destroy(&c);
}

// A step that paints tiles of the raster layer: a typing step stays open for
// merging until the next step closes, which hands it to the disk.
void paint_step(Canvas* c, u64 seed)
{
    Layer* l = c->layers.last;
    history_begin_session(c, 2, 0);
    HistoryAction* a = history_add_action(c, l, HAT_PAINT);
    histtest_paint(c, l, a, histtest_random_writes(seed, 0, 0, 5, 4, 6));
    history_action_finish_pixels(a, c, l);
    EXPECT_EQ(history_end_session(c), 1);
}

// What a crash leaves behind: nothing more is written, only the open info
// file is let go so that this process can read the folder again; the canvas
// is freed without a close.
void crash_and_drop(Canvas** c)
{
    CanvasHistory* h = (*c)->history;
    history_info_release(h);
    history_flush_and_close(h, false);
    history_free(h);
    (*c)->history = nullptr;
    canvas_destroy(c);
}

// A new recovery point as the step queueing begins one.
HistorySession* begin_point(Canvas* c)
{
    HistorySession* p = history_session_create(c->history, HST_RCVPOINT);
    if (!p || recovery_point_begin(c, &p)) return nullptr;
    StepList::append(&c->history->recovery_points, p);
    return p;
}

} // namespace

// Two points: the first made when recording starts ("Dawn"), the second
// after typing (" and dusk"); then more typing. Restored from either point
// the layer is as it was at that point, the redo gives the written text and
// undo takes the typing back to the first point's text.
TEST_F(TextRecovery, ATextLayerComesBackFromEitherPointWithItsText)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    u32 id = 0;
    Canvas* c = canvas_with_text(&id);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(id, 0u);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    const TextImage at_first = text_of(c, id);
    ASSERT_EQ(at_first.content, L"Dawn");
    ASSERT_EQ(textlayer_edit_begin(c, canvas_find_layer(c, id), 10), 0);
    ASSERT_EQ(textlayer_insert_text(c, L" and dusk"), 0u);
    paint_step(c, 1);
    recovery_settle(c);
    ASSERT_NE(begin_point(c), nullptr);
    recovery_settle(c);
    const TextImage at_second = text_of(c, id);
    ASSERT_EQ(at_second.content, L"Dawn and dusk");
    ASSERT_EQ(textlayer_insert_text(c, L"!"), 0u);
    paint_step(c, 2);
    recovery_settle(c);
    const TextImage written = text_of(c, id);
    ASSERT_EQ(written.content, L"Dawn and dusk!");
    textlayer_edit_end(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    struct Case {
        const char* what;
        size_t point;
        const TextImage& at_point;
    } const cases[] = {{"the first point", 0, at_first}, {"the second point", 1, at_second}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Canvas* r = nullptr;
        ASSERT_EQ(0u, restore(folder.c_str(), k.point, &r));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(text_of(r, id), k.at_point);
        ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
        EXPECT_EQ(text_of(r, id), written);
        while (r->history->redo_cursor != (HistorySession*)r->history->steps.first &&
               history_undo_target(r->history))
            history_undo_step(r);
        EXPECT_EQ(text_of(r, id), at_first) << "undone to the start of the chain";
        free_canvas(r);
    }
}

// A canvas on which the user only types: every typed piece is a step that
// stays open for merging until the next one closes. Those steps still start
// the recording, so the first recovery point is finished and written while
// the user types, and after a crash the folder restores to the text up to the
// step before the last (the last one is still open for merging).
TEST_F(TextRecovery, TypingAloneIsRecoverableAfterACrash)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    u32 id = 0;
    Canvas* c = canvas_with_text(&id);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(id, 0u);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    ASSERT_EQ(textlayer_edit_begin(c, canvas_find_layer(c, id), 10), 0);
    for (const wchar_t* piece : {L" at", L" six", L" o'clock"}) {
        ASSERT_EQ(textlayer_insert_text(c, piece), 0u);
        recovery_settle(c);
    }
    EXPECT_EQ(1, c->history->disk_started) << "typing starts the recording";
    EXPECT_EQ(nullptr, recovery_point_building(c)) << "the first point is finished";
    ASSERT_EQ(text_of(c, id).content, L"Dawn at six o'clock");
    textlayer_edit_end(c);
    const std::wstring folder = c->history->folder;
    crash_and_drop(&c);
    history_run_mark_delete();

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore(folder.c_str(), 0, &r)) << "the folder holds a whole recovery point";
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_of(r, id).content, L"Dawn");
    ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_EQ(text_of(r, id).content, L"Dawn at six");
    free_canvas(r);
}
