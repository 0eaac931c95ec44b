// Text layers in recovery points: a canvas restored from a point that holds
// a text layer gets the layer back with its text, its whole layout block and
// its character style, and the steps after the point (typing among them)
// redo and undo over it.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "document/canvas.h"
#include "document/layer.h"
#include "foundation/memstream.h"
#include "foundation/tests/file_fixture.h"
#include "history/docstore.h"
#include "history/history_api.h"
#include "history/layerlife.h"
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
#include "text/richtext.h"
#include "text/tests/richtext_support.h"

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

// The text canvas with its history recording into the scratch folder, as a
// document's.
void recorded_text_canvas(const ScratchDir& dir, Canvas** canvas, u32* id)
{
    history_store_set_root(dir.path().c_str());
    Canvas* c = canvas_with_text(id);
    ASSERT_NE(c, nullptr);
    *canvas = c;
    ASSERT_NE(*id, 0u);
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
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
    u32 id = 0;
    Canvas* c = nullptr;
    recorded_text_canvas(dir, &c, &id);
    ASSERT_FALSE(HasFatalFailure());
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

namespace {

// The text payload a point stores for the layer.
std::vector<u8> payload_of(Layer* l)
{
    SectorMemoryStream* ms = memstream_create(4096, false);
    std::vector<u8> b;
    u64 size = 0;
    if (ms && layerop_write_text_payload(ms, l) == 0 && memstream_get_size(ms, &size) == 0) {
        b.resize((size_t)size);
        if (memstream_seek(ms, 0, STREAM_ORIGIN_SET) || memstream_read(ms, b.data(), (u32)size)) b.clear();
    }
    memstream_destroy(&ms);
    return b;
}

// The first point made and written, the recording closed.
void record_first_point(Canvas* c, std::wstring* folder)
{
    HistoryOpenParams op = {c, L"", L"", 0};
    ASSERT_EQ(0u, history_open_for_document(&op, true, true));
    paint_step(c, 3);
    recovery_settle(c);
    *folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);
}

} // namespace

// A damaged text part: the restore fails as damaged data and leaves no
// canvas behind, or, when only the layout block that follows the record is
// gone, gives the text back from the record. The undamaged file restores.
TEST_F(TextRecovery, ADamagedTextPartFailsTheRestore)
{
    ScratchDir dir;
    history_store_set_root(dir.path().c_str());
    u32 id = 0;
    Canvas* c = canvas_with_text(&id);
    ASSERT_NE(c, nullptr);
    ASSERT_NE(id, 0u);
    const TextImage before = text_of(c, id);
    const std::vector<u8> payload = payload_of(canvas_find_layer(c, id));
    ASSERT_GT(payload.size(), (size_t)LAYEROP_TEXT_BLOCK_BYTES);
    std::wstring folder;
    ASSERT_NO_FATAL_FAILURE(record_first_point(c, &folder));
    std::vector<std::wstring> parts;
    files_ending(dir.path(), L".c.dat", &parts);
    std::wstring path;
    std::vector<u8> original;
    size_t at = 0;
    for (const std::wstring& p : parts) {
        std::vector<u8> b = read_whole_file(p);
        auto it = std::search(b.begin(), b.end(), payload.begin(), payload.end());
        if (it != b.end()) path = p, original = b, at = (size_t)(it - b.begin());
    }
    ASSERT_FALSE(path.empty()) << "no part file holds the text payload";
    const u64 len = payload.size(), record = len - LAYEROP_TEXT_BLOCK_BYTES;
    // The stored payload length (it precedes the payload) set to `to`.
    auto cut = [&](std::vector<u8>& b, u64 to) {
        for (size_t i = at; i >= 8; i--)
            if (memcmp(&b[i - 8], &len, 8) == 0) {
                memcpy(&b[i - 8], &to, 8);
                return;
            }
        b.clear();
    };
    struct Case {
        const char* what;
        u64 keep; // the payload length left; the whole when the bytes are spoilt instead
        bool spoil, restores;
    } const cases[] = {
        {"the payload cut to nothing", 0, false, false},
        {"the payload cut inside the record", record / 2, false, false},
        {"the payload cut to the record's first bytes", 4, false, false},
        {"the record's bytes spoilt", len, true, false},
        {"the layout block after the record cut off", record, false, true},
        {"the layout block cut inside", record + LAYEROP_TEXT_BLOCK_BYTES / 2, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<u8> b = original;
        if (k.spoil) {
            for (u64 i = 0; i < record; i++) b[at + i] = 0xFF;
        } else {
            cut(b, k.keep);
        }
        ASSERT_FALSE(b.empty()) << "the damage found nothing to alter";
        ASSERT_TRUE(write_whole_file(path, b));
        Canvas* r = nullptr;
        const ErrorCode e = restore(folder.c_str(), 0, &r);
        if (k.restores) {
            ASSERT_EQ(e, 0u);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(text_of(r, id).content, before.content);
        } else {
            EXPECT_NE(e, 0u) << "restored with " << text_of(r, id);
            if (e) {
                EXPECT_EQ(r, nullptr);
            }
        }
        free_canvas(r);
    }
    ASSERT_TRUE(write_whole_file(path, original));
    Canvas* r = nullptr;
    ASSERT_EQ(restore(folder.c_str(), 0, &r), 0u);
    EXPECT_EQ(text_of(r, id), before);
    free_canvas(r);
}

// A text layer with no text comes back with none, and many text layers
// (more than the build starts room for) each with its own.
TEST_F(TextRecovery, EmptyAndManyTextLayersComeBack)
{
    for (u32 count : {1u, 70u}) {
        SCOPED_TRACE(count);
        ScratchDir dir;
        history_store_set_root(dir.path().c_str());
        u32 first = 0;
        Canvas* c = canvas_with_text(&first);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(first, 0u);
        std::vector<u32> ids;
        std::vector<TextImage> images;
        for (u32 i = 0; i < count; i++) {
            LayerCreateParams lp = {};
            lp.type = LAYER_TYPE_TEXT;
            Layer* l = layer_create(c, &lp, LAYER_CREATE_DEFAULT_NAME);
            ASSERT_NE(l, nullptr);
            ASSERT_NE(l->text, nullptr);
            l->text->lay = canvas_find_layer(c, first)->text->lay;
            // The first new layer keeps no text at all.
            const std::wstring s = i ? L"line " + std::to_wstring(i) : L"";
            ASSERT_EQ(text_set_content(l->text, s.c_str(), (u32)s.size()), 0);
            // Above the raster layer, which the painting step keeps last.
            canvas_layer_insert(c, c->layers.first, l);
            ids.push_back(l->id);
            images.push_back(text_of(c, l->id));
        }
        ASSERT_TRUE(images[0].content.empty());
        std::wstring folder;
        ASSERT_NO_FATAL_FAILURE(record_first_point(c, &folder));
        Canvas* r = nullptr;
        ASSERT_EQ(restore(folder.c_str(), 0, &r), 0u);
        ASSERT_NE(r, nullptr);
        for (size_t i = 0; i < ids.size(); i++) {
            Layer* l = canvas_find_layer(r, ids[i]);
            ASSERT_NE(l, nullptr) << "layer " << i;
            EXPECT_EQ(l->type, (u32)LAYER_TYPE_TEXT);
            EXPECT_EQ(text_of(r, ids[i]), images[i]) << "layer " << i;
        }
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
    u32 id = 0;
    Canvas* c = nullptr;
    recorded_text_canvas(dir, &c, &id);
    ASSERT_FALSE(HasFatalFailure());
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
    // The typed steps read back from the folder (each the range it
    // replaced) undo and redo as they did when typed.
    ASSERT_NE(history_undo_target(r->history), nullptr);
    history_undo_step(r);
    EXPECT_EQ(text_of(r, id).content, L"Dawn at");
    history_undo_step(r);
    EXPECT_EQ(text_of(r, id).content, L"Dawn");
    history_redo_step(r);
    history_redo_step(r);
    EXPECT_EQ(text_of(r, id).content, L"Dawn at six");
    free_canvas(r);
}

// Edits at a ruby's edges read back from the history folder after a crash
// undo and redo as they did when made: the ruby a tab splits, the letter
// after the tab deleted and a key typed beside it come back with one
// reading, not a copy of it with the letter.
TEST_F(TextRecovery, EditsAtARubyReadBackUndoAsMade)
{
    ScratchDir dir;
    u32 id = 0;
    Canvas* c = nullptr;
    recorded_text_canvas(dir, &c, &id);
    ASSERT_FALSE(HasFatalFailure());
    Layer* l = canvas_find_layer(c, id);
    ASSERT_NE(l, nullptr);
    // A ruby over "Da" of "Dawn" (in a style the text's stream keeps).
    TextRich r = rt_make({{L"Dawn", rt_style(2400, 0x102030)}});
    r.ruby = {1, 1, 0, 0};
    TextRubyText rt;
    rt.text = {L'r', L's'};
    rt.slots = {0, 0};
    r.rubies.push_back(rt);
    ASSERT_EQ(text_rich_assign(l->text, r), 0u);
    ASSERT_EQ(textlayer_edit_begin(c, l, 10), 0);
    std::vector<std::string> models = {rt_model(l->text)};
    struct Op {
        u32 at;
        const wchar_t* text; // null: Delete
    } const ops[] = {{1, L"\t"}, {2, nullptr}, {2, L"q"}, {4, L" at"}, {7, L" six"}};
    for (const Op& op : ops) {
        ASSERT_TRUE(textlayer_caret_set(c, op.at, op.at));
        if (op.text) ASSERT_EQ(textlayer_insert_text(c, op.text), 0u);
        else ASSERT_EQ(textlayer_delete(c, true), 0u);
        recovery_settle(c);
        l = canvas_find_layer(c, id);
        models.push_back(rt_model(l->text));
        ASSERT_NE(models.back(), models[models.size() - 2]);
    }
    textlayer_edit_end(c);
    const std::wstring folder = c->history->folder;
    crash_and_drop(&c);
    history_run_mark_delete();

    Canvas* back = nullptr;
    ASSERT_EQ(0u, restore(folder.c_str(), 0, &back));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(0u, recovery_auto_redo_run(back, nullptr, nullptr));
    // Up to the step before the last (the last was still open for merging).
    size_t at = models.size() - 2;
    ASSERT_EQ(rt_model(canvas_find_layer(back, id)->text), models[at]);
    while (at > 0) {
        ASSERT_NE(history_undo_target(back->history), nullptr) << "step " << at;
        history_undo_step(back);
        at--;
        EXPECT_EQ(rt_model(canvas_find_layer(back, id)->text), models[at]) << "undone to step " << at;
    }
    while (at < models.size() - 2) {
        history_redo_step(back);
        at++;
        EXPECT_EQ(rt_model(canvas_find_layer(back, id)->text), models[at]) << "redone to step " << at;
    }
    free_canvas(back);
}

// A layer transform's step over a text keeps the layout before and after
// (the text's own two layout actions). Restored from the point before it,
// the redo lays the text out as the transform left it and undo gives back
// the layout of the point, every byte of the block (the family name behind
// the action's fields among them) as it was.
TEST_F(TextRecovery, ATransformedTextRedoesAndUndoesItsLayout)
{
    ScratchDir dir;
    u32 id = 0;
    Canvas* c = nullptr;
    recorded_text_canvas(dir, &c, &id);
    ASSERT_FALSE(HasFatalFailure());
    const TextImage at_point = text_of(c, id);
    Layer* l = canvas_find_layer(c, id);
    ASSERT_NE(l, nullptr);
    constexpr u32 k_transform_step = 60; // the layer transform's step type
    history_begin_session(c, k_transform_step, 0);
    HistoryAction* a = history_add_action(c, l, HAT_LAYUTXPR);
    layerop_store_text_layout(a, l->text);
    history_action_done(a);
    TextLayout& t = l->text->lay;
    t.origin[0] += 25.25, t.origin[1] -= 10;
    t.hvec[0] = 0, t.hvec[1] = 1.5; // a quarter turn, half as large again
    t.vvec[0] = -1.5, t.vvec[1] = 0;
    a = history_add_action(c, l, HAT_LAYRTXPR);
    layerop_store_text_layout(a, l->text);
    history_action_done(a);
    ASSERT_EQ(history_end_session(c), 1);
    const TextImage turned = text_of(c, id);
    ASSERT_FALSE(turned == at_point);
    paint_step(c, 3);
    recovery_settle(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore(folder.c_str(), 0, &r));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text_of(r, id), at_point);
    ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_EQ(text_of(r, id), turned);
    while (r->history->redo_cursor != (HistorySession*)r->history->steps.first && history_undo_target(r->history))
        history_undo_step(r);
    EXPECT_EQ(text_of(r, id), at_point);
    free_canvas(r);
}

// A text layer deleted after the point: restored and redone the layer is
// gone; undone, it comes back from the deletion's record with every byte of
// its layout and style blocks and its text.
TEST_F(TextRecovery, ADeletedTextLayerComesBackWholeOnUndo)
{
    ScratchDir dir;
    u32 id = 0;
    Canvas* c = nullptr;
    recorded_text_canvas(dir, &c, &id);
    ASSERT_FALSE(HasFatalFailure());
    const TextImage at_point = text_of(c, id);
    history_begin_session(c, 14, 0);
    layerop_delete_layer(c, canvas_find_layer(c, id));
    ASSERT_EQ(history_end_session(c), 1);
    ASSERT_EQ(canvas_find_layer(c, id), nullptr);
    paint_step(c, 4);
    recovery_settle(c);
    const std::wstring folder = c->history->folder;
    history_close_for_document(c->history);
    canvas_destroy(&c);

    Canvas* r = nullptr;
    ASSERT_EQ(0u, restore(folder.c_str(), 0, &r));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(0u, recovery_auto_redo_run(r, nullptr, nullptr));
    EXPECT_EQ(canvas_find_layer(r, id), nullptr);
    while (r->history->redo_cursor != (HistorySession*)r->history->steps.first && history_undo_target(r->history))
        history_undo_step(r);
    EXPECT_EQ(text_of(r, id), at_point);
    free_canvas(r);
}
