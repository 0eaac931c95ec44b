// Folders, copies, layer masks, the stack order, Erase and Fill through the
// command table: the tree each command leaves, the refusals with their
// notices, the movement groups of copied folders, and undo and redo.
#include "app/tests/layercmd_fixture.h"

#include "document/layername.h"
#include "history/layerorder.h"
#include "ui/colour.h"
#include "history/tests/support/histcanvas.h"

namespace {

std::vector<u64> tiles(const Layer* l) { return histtest_tiles(l); }
const u64 k_red = lc_px(0, 0, 0x4000, 0x4000);
const u64 k_blue = lc_px(0x4000, 0, 0, 0x4000);

// The layer selection, top down: each layer's name, "*" when it is selected,
// and the current layer's name after "|".
std::wstring selection_of(Canvas* c)
{
    std::wstring s;
    for (Layer* l = c->layers.first; l; l = l->next) {
        wchar_t n[LAYER_NAME_MAX];
        layer_format_name(l, n);
        s += n;
        s += l->selected ? L"* " : L" ";
    }
    wchar_t n[LAYER_NAME_MAX] = L"(none)";
    if (Layer* cur = layer_cmd_current(c)) layer_format_name(cur, n);
    return s + L"| " + n;
}

} // namespace

// Three selected layers go into a new folder at the first one's place, in
// their order; with none selected the folder appears above the current
// layer and becomes current.
TEST_F(LayerCommands, NewFolderEnclosesTheSelectionOrSitsAboveTheCurrentLayer)
{
    Layer* D = bottom(L"D");
    Layer* B = add(D, LAYER_TYPE_NORM, 0, L"B");
    Layer* A = add(B, LAYER_TYPE_NORM, 0, L"A");
    add(A, LAYER_TYPE_NORM, 0, L"C");
    select({A, B, D}, A);
    settle();
    run(0x2010B); // Layer_NewFol
    Layer* folder = A->prev;
    ASSERT_EQ(folder->type, (u32)LAYER_TYPE_FOLD);
    wchar_t fname[LAYER_NAME_MAX];
    layer_format_name(folder, fname);
    EXPECT_EQ(tree(), L"C " + std::wstring(fname) + L" +A +B +D");
    undo();
    EXPECT_EQ(tree(), L"C A B D");
    redo();
    EXPECT_EQ(tree(), L"C " + std::wstring(fname) + L" +A +B +D");
    undo();

    select({}, B);
    run(0x2010B);
    Layer* f2 = B->prev;
    ASSERT_EQ(f2->type, (u32)LAYER_TYPE_FOLD);
    EXPECT_EQ(f2->folder_depth, 0);
    EXPECT_EQ(f2->prev, A);
    EXPECT_EQ(c()->current_layer, f2);
}

// Copy Layer on a folder's member lands directly above it with the same
// tiles; a selected folder is copied with its members, whose movement
// groups are renumbered only where no layer outside the folder shares them.
TEST_F(LayerCommands, CopyLayersAndTheirMovementGroups)
{
    Layer* D = bottom(L"D");
    Layer* B = add(D, LAYER_TYPE_NORM, 1, L"B");
    Layer* A = add(B, LAYER_TYPE_NORM, 1, L"A");
    Layer* F = add(A, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    layer_fill_rect(B, 0, 0, 40, 40, k_red);
    A->attrs[LAYER_ATTR_MGID] = 7;
    B->attrs[LAYER_ATTR_MGID] = 9;
    D->attrs[LAYER_ATTR_MGID] = 9; // shared with a layer outside the folder
    select({}, B);
    settle();

    run(0x2010C); // Layer_Copy
    Layer* copy = B->prev;
    ASSERT_NE(copy, A);
    EXPECT_EQ(copy->folder_depth, 1);
    EXPECT_EQ(copy->prev, A);
    EXPECT_EQ(tiles(copy), tiles(B));
    EXPECT_EQ(c()->current_layer, copy);
    wchar_t copy_name[LAYER_NAME_MAX];
    layer_format_name(copy, copy_name);
    EXPECT_STRNE(copy_name, L"B") << "a copy in the same canvas gets a name of its own";
    undo();
    EXPECT_EQ(tree(), L"F +A +B D");

    select({F}, F);
    run(0x2010C);
    Layer* f2 = c()->layers.first;
    ASSERT_NE(f2, F);
    ASSERT_EQ(f2->type, (u32)LAYER_TYPE_FOLD);
    Layer* a2 = f2->next;
    Layer* b2 = a2->next;
    ASSERT_EQ(b2->next, F);
    EXPECT_EQ(a2->folder_depth, 1);
    EXPECT_EQ(b2->folder_depth, 1);
    wchar_t n[LAYER_NAME_MAX];
    layer_format_name(a2, n);
    EXPECT_STREQ(n, L"A") << "members copied with a folder keep their names";
    EXPECT_EQ(a2->attrs[LAYER_ATTR_MGID], (i32)a2->id) << "a group used only inside takes its first copy's id";
    EXPECT_EQ(b2->attrs[LAYER_ATTR_MGID], 9) << "a group shared with an outside layer keeps its number";
    EXPECT_EQ(tiles(b2), tiles(B));
    EXPECT_EQ(f2->selected, 1);
}

// Copies from another canvas: the dragged layer lands above the target's
// current layer with its pixels, and the source is left as it was.
TEST_F(LayerCommands, CopyFromAnotherCanvas)
{
    HistCanvas other(128, 96);
    Layer* S = other.layer;
    layer_set_name(S, L"S", 0);
    layer_fill_rect(S, 10, 10, 50, 30, k_blue);
    Layer* D = bottom(L"D");
    select({}, D);
    settle();
    ASSERT_EQ(layers_transfer_run(c(), other.c, S->id), 0);
    session_drain_replies();
    Layer* copy = D->prev;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(tiles(copy), tiles(S));
    EXPECT_EQ(tree(), L"S D");
    EXPECT_EQ(other.c->layers.first, S);
    EXPECT_EQ(S->next, nullptr);
    undo();
    EXPECT_EQ(tree(), L"D");
}

// Selected layers copied from another canvas: the copies are selected in the
// target (whose own selection is dropped), the first is current, and redo
// gives that selection again while the source canvas keeps its own; a
// command after the undo and redo acts on the canvas as the undo left it.
TEST_F(LayerCommands, CopyOfASelectionFromAnotherCanvasRedoesItsSelection)
{
    HistCanvas other(128, 96);
    Layer* S = other.layer;
    layer_set_name(S, L"S", 0);
    layer_fill_rect(S, 10, 10, 50, 30, k_blue);
    Layer* R = lo_layer(other.c, S, LAYER_TYPE_NORM, 0, L"R");
    ASSERT_NE(R, nullptr);
    layer_fill_rect(R, 0, 0, 20, 20, k_red);
    Layer* U = lo_layer(other.c, R, LAYER_TYPE_NORM, 0, L"U"); // not selected
    ASSERT_NE(U, nullptr);
    R->selected = S->selected = 1;
    canvas_set_current_layer_raw(other.c, R);
    canvas_recount_selection(other.c);
    const std::wstring source_selection = selection_of(other.c);

    Layer* D = bottom(L"D");
    Layer* E = add(D, LAYER_TYPE_NORM, 0, L"E");
    select({D, E}, D);
    settle();
    ASSERT_EQ(layers_transfer_run(c(), other.c, 0), 0);
    session_drain_replies();
    const std::wstring after = selection_of(c());
    EXPECT_EQ(after, L"E R* S* D | R");
    EXPECT_EQ(selection_of(other.c), source_selection);
    undo();
    EXPECT_EQ(tree(), L"E D");
    redo();
    EXPECT_EQ(selection_of(c()), after) << "redo";
    undo();
    redo();
    EXPECT_EQ(selection_of(c()), after) << "redo after undo and redo";
    EXPECT_EQ(selection_of(other.c), source_selection);
    // Then another command on the copies: a new folder takes the selected
    // copies in and nothing else.
    run(0x2010B);
    session_drain_replies();
    EXPECT_EQ(notice(), L"");
    for (const wchar_t* name : {L"E", L"R", L"S", L"D"}) ASSERT_NE(named(name), nullptr) << tree();
    EXPECT_EQ(named(L"R")->folder_depth, 1u) << tree();
    EXPECT_EQ(named(L"S")->folder_depth, 1u) << tree();
    EXPECT_EQ(named(L"E")->folder_depth, 0u) << tree();
    EXPECT_EQ(named(L"D")->folder_depth, 0u) << tree();
}

// Copies between a grey and a colour canvas take the target's pixel depth:
// white and half-transparent black go to the grey canvas and come back to
// the colour one as they were, the empty area stays empty, and undo removes
// the copy from the target only.
TEST_F(LayerCommands, CopyBetweenGreyAndColourCanvases)
{
    HistCanvas grey(128, 96, 1);
    Layer* G = grey.layer;
    layer_set_name(G, L"G", 0);
    Layer* D = bottom(L"D");
    Layer* S = add(D, LAYER_TYPE_NORM, 0, L"S");
    const u64 white = lc_px(0x4000, 0x4000, 0x4000, 0x4000), half_black = lc_px(0, 0, 0, 0x2000);
    layer_fill_rect(S, 10, 10, 50, 30, white);
    layer_fill_rect(S, 60, 10, 90, 30, half_black);
    select({}, S);
    settle();
    app_current_canvas = grey.c;
    canvas_set_current_layer_raw(grey.c, G);
    ASSERT_EQ(layers_transfer_run(grey.c, c(), S->id), 0);
    session_drain_replies();
    Layer* g_copy = grey.c->layers.first;
    ASSERT_NE(g_copy, G);
    EXPECT_EQ(g_copy->depth, G->depth);
    EXPECT_NE(tilegrid_read_pixel(g_copy->levels[0], 20, 20), 0u);
    EXPECT_NE(tilegrid_read_pixel(g_copy->levels[0], 70, 20), 0u);
    EXPECT_EQ(tilegrid_read_pixel(g_copy->levels[0], 100, 50), 0u);

    app_current_canvas = c();
    ASSERT_EQ(layers_transfer_run(c(), grey.c, g_copy->id), 0);
    session_drain_replies();
    Layer* back = S->prev;
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->depth, S->depth);
    EXPECT_EQ(tilegrid_read_pixel(back->levels[0], 20, 20), white);
    EXPECT_EQ(tilegrid_read_pixel(back->levels[0], 70, 20), half_black);
    EXPECT_EQ(tilegrid_read_pixel(back->levels[0], 100, 50), 0u);
    undo();
    EXPECT_EQ(S->prev, nullptr);
    EXPECT_EQ(grey.c->layers.first, g_copy);
}

// A copy whose folders would go deeper than ten levels is refused with the
// depth notice and leaves no step.
TEST_F(LayerCommands, CopyDeeperThanTenLevelsIsRefused)
{
    Layer* D = bottom(L"D");
    // G holding H holding L at the top level.
    Layer* L = add(D, LAYER_TYPE_NORM, 2, L"L");
    Layer* H = add(L, LAYER_TYPE_FOLD, 1, L"H");
    Layer* G = add(H, LAYER_TYPE_FOLD, 0, L"G");
    // P at depth 9, inside nine nested folders above them.
    Layer* P = add(G, LAYER_TYPE_NORM, 9, L"P");
    Layer* at = P;
    for (int d = 8; d >= 0; d--) at = add(at, LAYER_TYPE_FOLD, (u32)d, nullptr);
    select({}, D);
    settle();
    const u32 n = steps();
    LayerArgument a = {};
    a.layer_id = G->id;
    a.position_id = P->id;
    run(0x2010C, &a);
    EXPECT_EQ(notice(), L"The depth of layer folders exceed the limit 10 level.");
    EXPECT_EQ(steps(), n);
    // One level less fits exactly: H's copy at level 10 holding L's copy.
    a.layer_id = H->id;
    run(0x2010C, &a);
    EXPECT_EQ(notice(), L"");
    EXPECT_EQ(steps(), n + 1);
    ASSERT_NE(P->prev, nullptr);
    EXPECT_EQ(P->prev->folder_depth, 10);
    EXPECT_EQ(P->prev->prev->type, (u32)LAYER_TYPE_FOLD);
    EXPECT_EQ(P->prev->prev->folder_depth, 9);
}

// The four order commands on C, F (open: A, B), E and a bottom
// "Background" protected from moving.
TEST_F(LayerCommands, OrderCommandsFollowTheFolderRules)
{
    Layer* bg = hc->layer;
    layer_set_name(bg, app_text(L"LayNam_Background", L"Background"), 0);
    bg->attrs[LAYER_ATTR_LOC2] = 1;
    Layer* E = add(bg, LAYER_TYPE_NORM, 0, L"E");
    Layer* B = add(E, LAYER_TYPE_NORM, 1, L"B");
    Layer* A = add(B, LAYER_TYPE_NORM, 1, L"A");
    Layer* F = add(A, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    Layer* C = add(F, LAYER_TYPE_NORM, 0, L"C");
    settle();
    ASSERT_TRUE(bg->lock_bits & LAYER_LOCK_MOVE);
    const std::wstring start = L"C F +A +B E Background";
    ASSERT_EQ(tree(), start);
    const struct {
        Layer* current;
        u32 command;
        const wchar_t* tree; // null: nothing moves, no step
    } cases[] = {
        {E, 0x2013C, nullptr},                        // backward above the fixed background
        {C, 0x2013E, L"F +A +B E C Background"},      // to the bottom stops above it
        {A, 0x2013B, L"C A F +B E Background"},       // forward out of the folder
        {E, 0x2013B, L"C F +A +B +E Background"},     // forward into the open folder, at its bottom
        {B, 0x2013C, L"C F +A B E Background"},       // backward out of the folder, below it
        {C, 0x2013C, L"F +C +A +B E Background"},     // backward into the open folder, at its top
        {E, 0x2013D, L"E C F +A +B Background"},      // to the top
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        select({}, k.current);
        settle();
        const u32 n = steps();
        run(k.command);
        if (!k.tree) {
            EXPECT_EQ(steps(), n);
            EXPECT_EQ(tree(), start);
            continue;
        }
        EXPECT_EQ(steps(), n + 1);
        EXPECT_EQ(tree(), k.tree);
        undo();
        EXPECT_EQ(tree(), start);
        redo();
        EXPECT_EQ(tree(), k.tree);
        undo();
    }
}

// Delete with the layer mask as the edit target deletes the masks and keeps
// the layers; undo brings the mask back with its tiles.
TEST_F(LayerCommands, DeleteWithTheMaskAsEditTargetDeletesOnlyMasks)
{
    Layer* D = bottom(L"D");
    Layer* A = add(D, LAYER_TYPE_NORM, 0, L"A");
    ASSERT_EQ(lo_step(c(), [&] { layerop_new_layer_mask(c(), A, nullptr, 0); }), 1);
    ASSERT_NE(A->layer_mask, nullptr);
    layer_fill_rect(A->layer_mask, 0, 0, 32, 32, 0x2000);
    const std::vector<u64> mask_tiles = tiles(A->layer_mask);
    select({}, A);
    settle();
    layer_panel_state.editing_mask = 1;
    run(0x2010D); // Layer_Delete
    layer_panel_state.editing_mask = 0;
    EXPECT_EQ(tree(), L"A D");
    EXPECT_EQ(A->layer_mask, nullptr);
    undo();
    ASSERT_NE(A->layer_mask, nullptr);
    EXPECT_EQ(tiles(A->layer_mask), mask_tiles);

    // Not the edit target: the layer goes.
    run(0x2010D);
    EXPECT_EQ(tree(), L"D");
}

// Applying a mask multiplies it into the pixels and removes it.
TEST_F(LayerCommands, ApplyLayerMask)
{
    Layer* A = hc->layer;
    ASSERT_EQ(lo_step(c(), [&] { layerop_new_layer_mask(c(), A, nullptr, 0); }), 1);
    layer_fill_rect(A, 0, 0, 64, 32, k_red);
    layer_fill_rect(A->layer_mask, 0, 0, 64, 32, 0x4000);
    layer_fill_rect(A->layer_mask, 32, 0, 64, 32, 0);
    select({}, A);
    settle();
    const std::vector<u64> before = tiles(A);
    run(0x2014A); // LayMask_Apply
    EXPECT_EQ(A->layer_mask, nullptr);
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 5, 5), k_red);
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 40, 5), 0u);
    undo();
    EXPECT_EQ(tiles(A), before);
    EXPECT_NE(A->layer_mask, nullptr);
}

// Fill with the foreground colour, Erase to transparency; a layer protected
// from painting is refused with its notice.
TEST_F(LayerCommands, FillAndErase)
{
    Layer* A = hc->layer;
    select({}, A);
    settle();
    colour_set_main_rgb(0xFF0000);
    run(0x20113); // Layer_Fill
    const u64 filled = tilegrid_read_pixel(A->levels[0], 100, 90);
    EXPECT_EQ(filled >> 48, 0x4000u);
    EXPECT_EQ(filled >> 32 & 0xFFFF, 0x4000u);
    EXPECT_EQ(filled & 0xFFFF, 0u);
    run(0x2010E); // Layer_Erase
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 100, 90), 0u);
    undo();
    EXPECT_EQ(tilegrid_read_pixel(A->levels[0], 100, 90), filled);

    A->attrs[LAYER_ATTR_LOC1] = 1;
    settle();
    const u32 n = steps();
    run(0x2010E);
    EXPECT_EQ(notice(), text_of(L"Notice_PixLock"));
    EXPECT_EQ(steps(), n);
    colour_set_main_rgb(0);
}

// What the layer panel passes: a move to a destination with a relation, a
// Delete of one layer's mask by its flag, and the scratch pad's erase on
// the scratch pad's own canvas.
TEST_F(LayerCommands, PanelArgumentsAndTheScratchPadErase)
{
    Layer* D = bottom(L"D");
    Layer* B = add(D, LAYER_TYPE_NORM, 1, L"B");
    Layer* F = add(B, LAYER_TYPE_FOLD, 0, L"F");
    F->open = 1;
    Layer* C = add(F, LAYER_TYPE_NORM, 0, L"C");
    ASSERT_EQ(lo_step(c(), [&] { layerop_new_layer_mask(c(), C, nullptr, 0); }), 1);
    select({}, D);
    settle();

    LayerArgument move = {};
    move.layer_id = C->id;
    move.position_id = F->id;
    move.relation = REORDER_INTO_LAST;
    run(0x20147, &move);
    EXPECT_EQ(tree(), L"F +B +C D");
    move.position_id = C->id; // into itself: refused
    move.relation = REORDER_BEFORE;
    const u32 n = steps();
    run(0x20147, &move);
    EXPECT_EQ(steps(), n);

    LayerArgument del = {};
    del.layer_id = C->id;
    del.mask = 1;
    run(0x2010D, &del);
    EXPECT_EQ(tree(), L"F +B +C D");
    EXPECT_EQ(C->layer_mask, nullptr);
    del.mask = 0;
    run(0x2010D, &del);
    EXPECT_EQ(tree(), L"F +B D");
    EXPECT_EQ(current_name(), L"D") << "another layer went: the current one stays";

    HistCanvas pad(64, 64);
    layer_fill_rect(pad.layer, 0, 0, 64, 64, k_blue);
    canvas_set_current_layer_raw(pad.c, pad.layer);
    static Canvas* pad_canvas;
    pad_canvas = pad.c;
    layer_cmd_spad_canvas = [] { return pad_canvas; };
    run(0x200E3);
    layer_cmd_spad_canvas = nullptr;
    Rect b;
    EXPECT_FALSE(layer_bounds(pad.layer, &b)) << "the scratch pad was not erased";
    EXPECT_EQ(tilegrid_read_pixel(D->levels[0], 0, 0), 0u);
}

// Every command of the folder, copy, mask, order, erase, fill and merge
// groups, run through the command table on one painted tree: it leaves one
// step; undo gives the whole canvas back (every layer's and mask's tiles,
// attributes and place), redo gives what the command made, and undo after
// the redo the start again.
TEST_F(LayerCommands, EveryCommandUndoesAndRedoesToIdenticalTiles)
{
    const struct {
        const char* what;
        u32 command;
        std::vector<const wchar_t*> selected;
        const wchar_t* current;
        bool mask_target;
        // Undo gives the layer selection back; not for a copy of selected
        // layers, whose selection is cleared before its step opens (redo
        // then selects just the copies, as the command does).
        bool undo_selects = true;
    } cases[] = {
        {"new folder around two layers", 0x2010B, {L"T", L"M"}, L"T", false},
        {"new folder above the current layer", 0x2010B, {}, L"A", false},
        {"copy a member", 0x2010C, {}, L"A", false},
        {"copy a folder", 0x2010C, {L"F"}, L"F", false, false},
        {"copy a member and a layer outside its folder", 0x2010C, {L"T", L"A"}, L"A", false, false},
        {"copy a folder and a layer below it", 0x2010C, {L"F", L"D"}, L"D", false, false},
        {"fill", 0x20113, {}, L"M", false},
        {"erase", 0x2010E, {}, L"A", false},
        {"apply the mask", 0x2014A, {}, L"M", false},
        {"delete the mask", 0x2010D, {}, L"M", true},
        {"delete a member", 0x2010D, {}, L"B", false},
        {"forward out of the folder", 0x2013B, {}, L"A", false},
        {"backward into the folder", 0x2013C, {}, L"M", false},
        {"to the top", 0x2013D, {}, L"D", false},
        {"to the bottom", 0x2013E, {}, L"T", false},
        {"merge the folder", 0x2010F, {}, L"F", false},
        {"merge down onto the masked layer", 0x2010F, {}, L"T", false},
    };
    colour_set_main_rgb(0x2080F0);
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        new_canvas();
        // T, M (masked, 70 %), F (open: A, B at 40 %), D.
        Layer* D = bottom(L"D");
        Layer* B = add(D, LAYER_TYPE_NORM, 1, L"B");
        Layer* A = add(B, LAYER_TYPE_NORM, 1, L"A");
        Layer* F = add(A, LAYER_TYPE_FOLD, 0, L"F");
        F->open = 1;
        Layer* M = add(F, LAYER_TYPE_NORM, 0, L"M");
        Layer* T = add(M, LAYER_TYPE_NORM, 0, L"T");
        B->attrs[LAYER_ATTR_OPAC] = 40;
        M->attrs[LAYER_ATTR_OPAC] = 70;
        layer_fill_rect(D, 0, 0, 128, 96, lc_px(0x1000, 0x2000, 0x3000, 0x4000));
        layer_fill_rect(B, 10, 20, 70, 90, k_red);
        layer_fill_rect(A, 40, 0, 100, 50, k_blue);
        layer_fill_rect(T, 90, 60, 128, 96, lc_px(0x0800, 0, 0x1000, 0x2000));
        ASSERT_EQ(lo_step(c(), [&] { layerop_new_layer_mask(c(), M, nullptr, 0); }), 1);
        layer_fill_rect(M, 0, 30, 120, 70, k_blue);
        layer_fill_rect(M->layer_mask, 0, 0, 50, 96, 0x2000);
        select({}, named(k.current));
        for (const wchar_t* name : k.selected) named(name)->selected = 1;
        canvas_recount_selection(c());
        settle();
        const std::wstring tree_before = tree();
        std::wstring selection_before = selection_of(c());
        if (!k.undo_selects) {
            for (Layer* l = c()->layers.first; l; l = l->next) l->selected = 0;
            selection_before = selection_of(c());
            for (const wchar_t* name : k.selected) named(name)->selected = 1;
        }
        const std::vector<u64> before = canvas_tiles();
        const u32 n = steps();
        layer_panel_state.editing_mask = k.mask_target;
        run(k.command);
        layer_panel_state.editing_mask = 0;
        EXPECT_EQ(notice(), L"");
        ASSERT_EQ(steps(), n + 1);
        const std::wstring tree_after = tree();
        const std::wstring selection_after = selection_of(c());
        const std::vector<u64> after = canvas_tiles();
        EXPECT_FALSE(after == before && tree_after == tree_before) << "the command changed nothing";
        undo();
        EXPECT_EQ(tree(), tree_before);
        EXPECT_TRUE(canvas_tiles() == before) << "undo";
        EXPECT_EQ(selection_of(c()), selection_before) << "undo";
        redo();
        EXPECT_EQ(tree(), tree_after);
        EXPECT_EQ(selection_of(c()), selection_after) << "redo";
        {
            const std::vector<u64> got = canvas_tiles();
            size_t at = 0;
            while (at < got.size() && at < after.size() && got[at] == after[at]) at++;
            EXPECT_TRUE(got == after) << "redo: first difference at " << at << " of " << after.size() << ": "
                                      << (at < got.size() ? got[at] : 0) << " against " << (at < after.size() ? after[at] : 0);
        }
        undo();
        EXPECT_EQ(tree(), tree_before);
        EXPECT_TRUE(canvas_tiles() == before) << "undo after redo";
        EXPECT_EQ(selection_of(c()), selection_before) << "undo after redo";
    }
    colour_set_main_rgb(0);
}
