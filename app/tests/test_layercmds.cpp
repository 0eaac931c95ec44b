// New layers, deletion, Merge Visible, luminance to opacity and rasterising,
// run through the command table on a canvas with a history: where the new
// layer lands and what becomes current, the refusals with their notices and
// the question about protected layers, and every step undone and redone to
// the same tree and tiles.
#include "app/tests/layercmd_fixture.h"
#include "app/tests/text_object_bytes.h"

#include "document/layername.h"
#include "history/tests/support/histcanvas.h"

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Top down: C, F (open folder) holding A and B, D (the canvas's first layer).
struct FourLayers {
    Layer *C, *F, *A, *B, *D;
    FourLayers(LayerCommands* t, Canvas* c, Layer* first)
    {
        D = first;
        layer_set_name(D, L"D", 0);
        B = lo_layer(c, D, LAYER_TYPE_NORM, 1, L"B");
        A = lo_layer(c, B, LAYER_TYPE_NORM, 1, L"A");
        F = lo_layer(c, A, LAYER_TYPE_FOLD, 0, L"F");
        F->open = 1;
        C = lo_layer(c, F, LAYER_TYPE_NORM, 0, L"C");
        (void)t;
    }
};

std::vector<u64> tiles(const Layer* l) { return histtest_tiles(l); }

} // namespace

// From the menu with A and D selected: the new layer takes the topmost
// selected layer's place (inside the folder) and the selection is cleared;
// undo gives the selection back, redo the same layer.
TEST_F(LayerCommands, NewLayerAtTheTopmostSelectedLayer)
{
    FourLayers t(this, c(), hc->layer);
    select({t.A, t.D}, t.A);
    settle();
    const u32 before = steps();
    run(0x20107); // Layer_NewNrm
    EXPECT_EQ(steps(), before + 1);
    Layer* n = t.A->prev;
    ASSERT_NE(n, t.F);
    EXPECT_EQ(n->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(n->folder_depth, 1);
    EXPECT_EQ(c()->current_layer, n);
    EXPECT_EQ(c()->has_selected, 0);
    EXPECT_EQ(t.A->selected + t.D->selected, 0);
    const u32 id = n->id;

    undo();
    EXPECT_EQ(tree(), L"C F +A +B D");
    EXPECT_EQ(t.A->selected, 1);
    EXPECT_EQ(t.D->selected, 1);
    redo();
    ASSERT_NE(canvas_find_layer(c(), id), nullptr);
    EXPECT_EQ(canvas_find_layer(c(), id)->next, t.A);
}

// Each kind of the menu makes a layer of its type; a ruler layer becomes its
// kind's current ruler and leaves the current layer alone, and comes back
// with the same ruler record on redo.
TEST_F(LayerCommands, NewLayerKindsAndTheRulerSlot)
{
    bottom(L"D");
    canvas_set_current_layer_raw(c(), hc->layer);
    const struct {
        u32 command;
        u32 type;
        bool ruler;
    } cases[] = {
        {0x20107, LAYER_TYPE_NORM, false}, {0x20108, LAYER_TYPE_LIWK, false}, {0x20109, LAYER_TYPE_SHAP, false},
        {0x2010A, LAYER_TYPE_PATT, false}, {0x2011F, LAYER_TYPE_NGRD, true},  {0x20121, LAYER_TYPE_PERS, true},
        {0x20124, LAYER_TYPE_GRID, true},  {0x20125, LAYER_TYPE_SYMM, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        Layer* cur = c()->current_layer;
        const u32 before = steps();
        run(k.command);
        ASSERT_EQ(steps(), before + 1);
        Layer* n = cur->prev;
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->type, k.type);
        if (!k.ruler) {
            EXPECT_EQ(c()->current_layer, n);
            continue;
        }
        EXPECT_EQ(c()->current_layer, cur);
        EXPECT_EQ(canvas_current_ruler_layer(c(), k.type), n);
        ASSERT_NE(n->ruler, nullptr);
        const u32 id = n->id;
        std::vector<u8> record((u8*)n->ruler, (u8*)n->ruler + layer_ruler_services->record_size);
        undo();
        EXPECT_EQ(canvas_find_layer(c(), id), nullptr);
        EXPECT_EQ(canvas_current_ruler_layer(c(), k.type), nullptr);
        redo();
        Layer* back = canvas_find_layer(c(), id);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(canvas_current_ruler_layer(c(), k.type), back);
        ASSERT_NE(back->ruler, nullptr);
        EXPECT_EQ(std::memcmp(back->ruler, record.data(), record.size()), 0);
    }
    // Two vanishing points asked for, two made.
    run(0x20121);
    Layer* p = canvas_current_ruler_layer(c(), LAYER_TYPE_PERS);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(layerop_ruler_services->variant(p->ruler), 2u);
}

// Deleting the current layer of a folder: the next unselected layer at its
// depth becomes current; the folder's last layer hands over to the one above.
TEST_F(LayerCommands, DeleteChoosesTheNextCurrentLayer)
{
    bottom(L"D");
    Layer* E = lo_layer(c(), hc->layer, LAYER_TYPE_NORM, 1, L"E");
    Layer* B = lo_layer(c(), E, LAYER_TYPE_NORM, 1, L"B");
    Layer* A = lo_layer(c(), B, LAYER_TYPE_NORM, 1, L"A");
    Layer* F = lo_layer(c(), A, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    settle();
    const struct {
        Layer* current;
        const wchar_t* tree;
        const wchar_t* next;
    } cases[] = {
        {A, L"F +B +E D", L"B"},
        {B, L"F +A +E D", L"E"},
        {E, L"F +A +B D", L"B"},
        {F, L"D", L"D"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(k.tree)));
        select({}, k.current);
        const u32 before = steps();
        LayerDeleteArgument arg = {};
        ASSERT_EQ(cmd_run_session(layer_delete_session, c(), &arg), 0);
        session_drain_replies();
        EXPECT_EQ(steps(), before + 1);
        EXPECT_EQ(tree(), k.tree);
        EXPECT_EQ(current_name(), k.next);
        undo();
        EXPECT_EQ(tree(), L"F +A +B +E D");
    }
}

namespace {
int questions;
std::wstring question_text, question_title;
int answer;
int WINAPI fake_question(HWND, const wchar_t* text, const wchar_t* title, UINT style)
{
    questions++;
    question_text = text;
    question_title = title;
    EXPECT_EQ(style & MB_TYPEMASK, (UINT)MB_YESNO);
    return answer;
}
struct QuestionSwap {
    QuestionSwap()
    {
        questions = 0;
        layer_delete_question = fake_question;
    }
    ~QuestionSwap() { layer_delete_question = MessageBoxW; }
};
} // namespace

// Deleting every layer is refused before the question about protected
// layers; a protected target asks, No keeps it, Yes deletes it.
TEST_F(LayerCommands, DeleteRefusalsAndTheProtectedQuestion)
{
    QuestionSwap swap;
    FourLayers t(this, c(), hc->layer);
    t.D->attrs[LAYER_ATTR_LOC3] = 1;
    settle();
    ASSERT_TRUE(t.D->lock_bits & LAYER_LOCK_ALL);

    select({t.C, t.F, t.D}, t.D);
    const u32 before = steps();
    LayerDeleteArgument arg = {};
    cmd_run_session(layer_delete_session, c(), &arg);
    EXPECT_EQ(notice(), text_of(L"Notice_CantDel"));
    EXPECT_EQ(text_of(L"Notice_CantDel"), L"This operation is stopped because it tried to delete the last one layer.");
    EXPECT_EQ(questions, 0);
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(tree(), L"C F +A +B D");

    select({}, t.D);
    answer = IDNO;
    cmd_run_session(layer_delete_session, c(), &arg);
    session_drain_replies();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(question_text, L"The deletion targets include protected layers.\nDo you want to force delete them?");
    EXPECT_EQ(question_title, L"Delete Protected Layers");
    EXPECT_EQ(steps(), before);
    EXPECT_EQ(tree(), L"C F +A +B D");

    answer = IDYES;
    cmd_run_session(layer_delete_session, c(), &arg);
    session_drain_replies();
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(steps(), before + 1);
    EXPECT_EQ(tree(), L"C F +A +B");
    // Nothing below: the nearest layer above at its depth, not a member of the folder.
    EXPECT_EQ(current_name(), L"F");
}

// Merge Visible: the visible layers become one layer at the top holding
// their composite; a hidden folder keeps its member and goes below it. Undo
// gives back every layer with its tiles, redo the same merged tiles.
TEST_F(LayerCommands, MergeVisibleKeepsAHiddenFolderBelow)
{
    Layer* D = bottom(L"D");
    Layer* M = lo_layer(c(), D, LAYER_TYPE_NORM, 1, L"M");
    Layer* H = lo_layer(c(), M, LAYER_TYPE_FOLD, 0, L"H");
    Layer* T = lo_layer(c(), H, LAYER_TYPE_NORM, 0, L"T");
    H->visible = 0;
    const u64 red = lc_px(0, 0, 0x4000, 0x4000), blue = lc_px(0x4000, 0, 0, 0x4000);
    const u64 green = lc_px(0, 0x4000, 0, 0x4000);
    layer_fill_rect(T, 0, 0, 32, 32, red);
    layer_fill_rect(D, 16, 16, 64, 64, blue);
    layer_fill_rect(M, 64, 0, 96, 32, green);
    select({}, T);
    settle();
    const std::vector<u64> t_tiles = tiles(T), d_tiles = tiles(D), m_tiles = tiles(M);

    run(0x20110); // Layer_MergeVisible
    ASSERT_EQ(c()->layers.first->next, H);
    Layer* N = c()->layers.first;
    EXPECT_EQ(tree().substr(tree().find(L' ')), L" H +M");
    EXPECT_EQ(c()->current_layer, N);
    const TileGrid* g = N->levels[0];
    EXPECT_EQ(tilegrid_read_pixel(g, 5, 5), red);
    EXPECT_EQ(tilegrid_read_pixel(g, 20, 20), red);
    EXPECT_EQ(tilegrid_read_pixel(g, 40, 40), blue);
    EXPECT_EQ(tilegrid_read_pixel(g, 70, 10), 0u) << "the hidden member is not merged";
    EXPECT_EQ(tilegrid_read_pixel(g, 100, 80), 0u);
    const std::vector<u64> merged = tiles(N);
    const u32 id = N->id;

    undo();
    EXPECT_EQ(tree(), L"T H +M D");
    EXPECT_EQ(tiles(named(L"T")), t_tiles);
    EXPECT_EQ(tiles(named(L"D")), d_tiles);
    EXPECT_EQ(tiles(named(L"M")), m_tiles);
    redo();
    ASSERT_NE(canvas_find_layer(c(), id), nullptr);
    EXPECT_EQ(tiles(canvas_find_layer(c(), id)), merged);
    EXPECT_EQ(tree().substr(tree().find(L' ')), L" H +M");
}

// Flatten takes the hidden layers too: one layer is left.
TEST_F(LayerCommands, FlattenLeavesOneLayer)
{
    Layer* D = hc->layer;
    Layer* T = lo_layer(c(), D, LAYER_TYPE_NORM, 0, L"T");
    T->visible = 0;
    layer_fill_rect(D, 0, 0, 32, 32, lc_px(0, 0, 0x4000, 0x4000));
    layer_fill_rect(T, 0, 0, 64, 64, lc_px(0x4000, 0, 0, 0x4000));
    select({}, D);
    settle();
    run(0x20111); // Layer_MergeAll
    ASSERT_NE(c()->layers.first, nullptr);
    EXPECT_EQ(c()->layers.first->next, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(c()->layers.first->levels[0], 5, 5), lc_px(0, 0, 0x4000, 0x4000));
    EXPECT_EQ(tilegrid_read_pixel(c()->layers.first->levels[0], 40, 40), 0u);
}

// Luminance to opacity turns white transparent and keeps black; a hidden
// target is refused with its notice and no step.
TEST_F(LayerCommands, LuminanceToOpacityAndItsRefusal)
{
    Layer* D = hc->layer;
    layer_fill_rect(D, 0, 0, 32, 32, lc_px(0x4000, 0x4000, 0x4000, 0x4000));
    layer_fill_rect(D, 32, 0, 64, 32, lc_px(0, 0, 0, 0x4000));
    select({}, D);
    settle();
    const std::vector<u64> before = tiles(D);
    run(0x20115); // Layer_Lum2Opa
    EXPECT_EQ(tilegrid_read_pixel(D->levels[0], 5, 5) >> 48, 0u);
    EXPECT_EQ(tilegrid_read_pixel(D->levels[0], 40, 5) >> 48, 0x4000u);
    undo();
    EXPECT_EQ(tiles(D), before);

    D->visible = 0;
    settle();
    const u32 n = steps();
    run(0x20115);
    EXPECT_EQ(notice(), text_of(L"Notice_Invisible"));
    EXPECT_EQ(steps(), n);
}

// Rasterising a text layer: a normal layer in its place with its name,
// opacity, blend mode, mask and pixels; undo brings the text layer back with
// its text object, redo the same pixels.
TEST_F(LayerCommands, RasterizeTextKeepsItsLook)
{
    Layer* D = hc->layer;
    LayerNewParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* X = nullptr;
    ASSERT_EQ(lo_step(c(), [&] {
                  X = layerop_create_layer(c(), D, &p);
                  layerop_new_layer_mask(c(), X, nullptr, 0);
              }),
              1);
    ASSERT_NE(X, nullptr);
    ASSERT_NE(X->text, nullptr);
    ASSERT_NE(X->layer_mask, nullptr);
    layer_set_name(X, L"Words", 0);
    X->attrs[LAYER_ATTR_OPAC] = 40;
    X->attrs[LAYER_ATTR_BLND] = 3;
    ASSERT_NE(X->levels[0], nullptr);
    layer_fill_rect(X, 8, 8, 40, 20, lc_px(0, 0, 0x2000, 0x2000));
    const u32 mask_id = X->layer_mask->id, text_id = X->id;
    select({}, X);
    settle();
    const u32 n = steps();

    run(0x20116); // Layer_Rasterize
    ASSERT_EQ(steps(), n + 1);
    Layer* R = D->prev;
    ASSERT_NE(R, nullptr);
    EXPECT_EQ(R->type, (u32)LAYER_TYPE_NORM);
    EXPECT_EQ(canvas_find_layer(c(), text_id), nullptr);
    EXPECT_EQ(tree(), L"Words " + [&] {
        wchar_t d[LAYER_NAME_MAX];
        layer_format_name(D, d);
        return std::wstring(d);
    }());
    EXPECT_EQ(R->attrs[LAYER_ATTR_OPAC], 40);
    EXPECT_EQ(R->attrs[LAYER_ATTR_BLND], 3);
    ASSERT_NE(R->layer_mask, nullptr);
    EXPECT_EQ(R->layer_mask->id, mask_id);
    EXPECT_EQ(c()->current_layer, R);
    EXPECT_EQ(tilegrid_read_pixel(R->levels[0], 10, 10), lc_px(0, 0, 0x2000, 0x2000));
    const std::vector<u64> raster = tiles(R);
    const u32 raster_id = R->id;

    undo();
    Layer* back = canvas_find_layer(c(), text_id);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->type, (u32)LAYER_TYPE_TEXT);
    EXPECT_NE(back->text, nullptr);
    ASSERT_NE(back->layer_mask, nullptr);
    EXPECT_EQ(canvas_find_layer(c(), raster_id), nullptr);
    redo();
    ASSERT_NE(canvas_find_layer(c(), raster_id), nullptr);
    EXPECT_EQ(tiles(canvas_find_layer(c(), raster_id)), raster);
    EXPECT_NE(canvas_find_layer(c(), raster_id)->layer_mask, nullptr);
}


// Undo of Rasterize gives the text layer back with the very text object it
// had: its layout, style and characters; so does undo after a redo.
TEST_F(LayerCommands, RasterizeTextUndoGivesTheWholeTextObjectBack)
{
    Layer* D = hc->layer;
    LayerNewParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* X = nullptr;
    ASSERT_EQ(lo_step(c(), [&] { X = layerop_create_layer(c(), D, &p); }), 1);
    ASSERT_NE(X, nullptr);
    ASSERT_NE(X->text, nullptr);
    ASSERT_TRUE(text_object_fill(X->text, 80, 40));
    const u32 text_id = X->id;
    const std::vector<u8> before = text_object_bytes(X);
    select({}, X);
    settle();

    run(0x20116); // Layer_Rasterize
    ASSERT_EQ(canvas_find_layer(c(), text_id), nullptr);
    undo();
    EXPECT_EQ(first_difference(text_object_bytes(canvas_find_layer(c(), text_id)), before), "equal") << "undo";
    redo();
    ASSERT_EQ(canvas_find_layer(c(), text_id), nullptr);
    undo();
    EXPECT_EQ(first_difference(text_object_bytes(canvas_find_layer(c(), text_id)), before), "equal")
        << "undo after redo";
}

namespace {

struct BoxSeen {
    std::wstring title, text;
    bool clicked = false;
};

// Waits for the question box on another thread, reads it and presses its
// button as a user would.
DWORD WINAPI answer_box(void* data)
{
    auto* seen = (BoxSeen*)data;
    for (int i = 0; i < 400 && !seen->clicked; i++) {
        HWND box = FindWindowW(L"#32770", L"Delete Protected Layers");
        if (box && IsWindowVisible(box)) {
            wchar_t t[512] = L"";
            GetWindowTextW(box, t, 512);
            seen->title = t;
            GetDlgItemTextW(box, 0xFFFF, t, 512);
            seen->text = t;
            HWND yes = GetDlgItem(box, IDYES);
            if (yes) {
                SendMessageW(yes, BM_CLICK, 0, 0);
                seen->clicked = true;
            }
        }
        Sleep(25);
    }
    return 0;
}

} // namespace

// The question is a real Yes/No box over the program: its title and both
// lines shown, and Yes pressed on it deletes the protected layer.
TEST_F(LayerCommands, TheProtectedQuestionIsARealBox)
{
    FourLayers t(this, c(), hc->layer);
    t.C->attrs[LAYER_ATTR_LOC3] = 1;
    select({}, t.C);
    settle();
    BoxSeen seen;
    HANDLE th = CreateThread(nullptr, 0, answer_box, &seen, 0, nullptr);
    ASSERT_NE(th, nullptr);
    LayerDeleteArgument arg = {};
    cmd_run_session(layer_delete_session, c(), &arg);
    session_drain_replies();
    WaitForSingleObject(th, 15000);
    CloseHandle(th);
    EXPECT_TRUE(seen.clicked) << "no question box was found";
    EXPECT_EQ(seen.title, L"Delete Protected Layers");
    EXPECT_NE(seen.text.find(L"The deletion targets include protected layers."), std::wstring::npos) << seen.text;
    EXPECT_NE(seen.text.find(L"Do you want to force delete them?"), std::wstring::npos) << seen.text;
    EXPECT_EQ(tree(), L"F +A +B D");
}
