// Layer reordering: moves of layers and folders with their contents, undone
// and redone exactly; a move that changes nothing leaves no step; an
// illegal destination aborts and changes nothing; the depth limit and the
// drop checks; and an order snapshot that misses a layer.
#include <gtest/gtest.h>

#include <string>

#include "document/layertree.h"
#include "foundation/memstream.h"
#include "foundation/tests/errlog_fixture.h"
#include "history/layerorder.h"
#include "history/tests/support/layerops_fixture.h"
#include "history/tests/support/layertree_state.h"

namespace {

struct LayerOrder : LayerOpsFixture {};

// Walks the next links from layers.first, so the pairs come out top to bottom. Id and folder depth
// together show the nesting, since a folder's contents are the entries right after it with a
// greater depth.
std::vector<std::pair<u32, u32>> order_of(Canvas* c)
{
    std::vector<std::pair<u32, u32>> out;
    for (Layer* l = c->layers.first; l; l = l->next) out.push_back({l->id, l->folder_depth});
    return out;
}

// Top to bottom: A, F (folder: F1, G (folder: G1)), B, C.
struct Stack {
    HistCanvas hc{64, 64};
    Layer *a, *f, *f1, *g, *g1, *b, *c;
    // lo_layer puts the new layer directly above the one passed to it. F1, G and G1 all go above B
    // in turn, so each lands below the one made before it, and the depth argument puts it inside
    // its folder. A comes last, above F.
    Stack()
    {
        c = hc.layer;
        b = lo_layer(hc.c, c, LAYER_TYPE_NORM, 0, L"B");
        f = lo_layer(hc.c, b, LAYER_TYPE_FOLD, 0, L"F");
        f1 = lo_layer(hc.c, b, LAYER_TYPE_NORM, 1, L"F1");
        g = lo_layer(hc.c, b, LAYER_TYPE_FOLD, 1, L"G");
        g1 = lo_layer(hc.c, b, LAYER_TYPE_NORM, 2, L"G1");
        a = lo_layer(hc.c, f, LAYER_TYPE_NORM, 0, L"A");
    }
};

TEST_F(LayerOrder, MovesAreUndoneAndRedoneExactly)
{
    // expected and depths run in parallel by resulting position, not by layer. In the second case
    // position 5 holds index 4 (g1), so depths[5] is 2.
    struct Case {
        const char* what;
        int target;      // index into the stack's layers
        int destination; // -1: none
        u32 mode;
        std::vector<int> expected; // resulting order, as indices
        std::vector<u32> depths;
    };
    // Indices: 0 a, 1 f, 2 f1, 3 g, 4 g1, 5 b, 6 c.
    const Case cases[] = {
        {"layer before another", 6, 0, REORDER_BEFORE, {6, 0, 1, 2, 3, 4, 5}, {0, 0, 0, 1, 1, 2, 0}},
        {"folder after a layer", 1, 5, REORDER_AFTER, {0, 5, 1, 2, 3, 4, 6}, {0, 0, 0, 1, 1, 2, 0}},
        {"layer into a folder first", 5, 3, REORDER_INTO_FIRST, {0, 1, 2, 3, 5, 4, 6}, {0, 0, 1, 1, 2, 2, 0}},
        {"layer into a folder last", 0, 1, REORDER_INTO_LAST, {1, 2, 3, 4, 0, 5, 6}, {0, 1, 1, 2, 1, 0, 0}},
        {"inner folder out to the end", 3, -1, REORDER_BEFORE, {0, 1, 2, 5, 6, 3, 4}, {0, 0, 1, 0, 0, 0, 1}},
        {"inner folder out before a layer", 3, 5, REORDER_BEFORE, {0, 1, 2, 3, 4, 5, 6}, {0, 0, 1, 0, 1, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new stack for each case keeps the indices and the starting order independent of the
        // cases that ran before.
        Stack s;
        Layer* all[] = {s.a, s.f, s.f1, s.g, s.g1, s.b, s.c};
        const auto before = tree_state(s.hc.c);
        lo_targets(s.hc.c, {all[k.target]});
        ASSERT_EQ(lo_step(s.hc.c, [&] {
                      layerop_reorder_layers(s.hc.c, k.destination < 0 ? nullptr : all[k.destination], k.mode);
                  }),
                  1);
        // A moved folder shifts its contents by the same amount as itself: with g moved out to the
        // end, g goes from depth 1 to 0 and g1 from 2 to 1.
        std::vector<std::pair<u32, u32>> want;
        for (size_t i = 0; i < k.expected.size(); i++) want.push_back({all[k.expected[i]]->id, k.depths[i]});
        EXPECT_EQ(order_of(s.hc.c), want);
        // Taken before the undo, so that the redo is compared with the full state the move itself
        // produced, not just with ids and depths.
        const auto after = tree_state(s.hc.c);
        history_undo_step(s.hc.c);
        EXPECT_TRUE(same_tree(tree_state(s.hc.c), before));
        history_redo_step(s.hc.c);
        EXPECT_TRUE(same_tree(tree_state(s.hc.c), after));
    }
}

TEST_F(LayerOrder, MoveThatChangesNothingRecordsNoStep)
{
    Stack s;
    const auto before = order_of(s.hc.c);
    // In place: before its own next sibling, after its previous sibling.
    lo_targets(s.hc.c, {s.b});
    EXPECT_EQ(lo_step(s.hc.c, [&] { layerop_reorder_layers(s.hc.c, s.c, REORDER_BEFORE); }), 0);
    lo_targets(s.hc.c, {s.f});
    // F counts with its contents: the block F, F1, G, G1 already starts right below A.
    EXPECT_EQ(lo_step(s.hc.c, [&] { layerop_reorder_layers(s.hc.c, s.a, REORDER_AFTER); }), 0);
    EXPECT_EQ(order_of(s.hc.c), before);
    EXPECT_EQ(lo_step_count(s.hc.c), 0u);
}

TEST_F(LayerOrder, DestinationInsideTheMovedFolderIsRefused)
{
    Stack s;
    ErrLogScratch log;
    const auto before = tree_state(s.hc.c);
    lo_targets(s.hc.c, {s.f});
    // F is the moved folder itself and G1 lies two levels inside it, so a direct and a nested
    // destination are both tried.
    for (Layer* d : {s.f, s.g1}) {
        // The session is opened and cancelled by hand because the move throws out of it. The
        // cancel comes before the next destination opens its own session.
        history_begin_session(s.hc.c, 20, 0);
        EXPECT_THROW(layerop_reorder_layers(s.hc.c, d, REORDER_BEFORE), ErrAbort);
        history_cancel_session(s.hc.c);
        EXPECT_TRUE(same_tree(tree_state(s.hc.c), before));
    }
    EXPECT_EQ(lo_step_count(s.hc.c), 0u);
    err_exit();
    EXPECT_NE(log.bytes().find("Illegal reorder destination."), std::string::npos);
}

TEST_F(LayerOrder, DepthLimitAndDropChecks)
{
    // A folder with contents three levels deep into a folder at depth 8
    // would put its deepest layer at 11.
    HistCanvas hc(64, 64);
    NoticeLog notices;
    Layer* bottom = hc.layer;
    // Each layer goes directly above bottom and so below the one made before it, which chains
    // depths 0, 1, 2 and 3 under deep.
    Layer* deep = lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, 0);
    lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, 1);
    lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, 2);
    lo_layer(hc.c, bottom, LAYER_TYPE_NORM, 3);
    Layer* host = nullptr;
    // Leaves host at the last folder, at depth 8. This chain starts again at depth 0, so it is not
    // part of deep's contents.
    for (u32 d = 0; d <= 8; d++) host = lo_layer(hc.c, bottom, LAYER_TYPE_FOLD, d);
    deep->selected = 1;
    lo_targets(hc.c, {deep});
    // deep reaches three levels below itself, so 8 + 3 = 11 is refused here and 7 + 3 = 10 is
    // accepted further down. With false as the last argument the refusal posts no notice.
    EXPECT_FALSE(layerop_check_depth(hc.c, 8, false));
    EXPECT_TRUE(notices.keys.empty());
    EXPECT_FALSE(layerop_check_reorder(hc.c, deep, host, REORDER_BEFORE, true));
    ASSERT_EQ(notices.keys.size(), 1u);
    EXPECT_EQ(notices.keys[0], LAYEROP_NOTICE_FOLDER_DEPTH);
    EXPECT_TRUE(layerop_check_depth(hc.c, 7, true));
    EXPECT_FALSE(layerop_check_reorder(hc.c, deep, host, REORDER_INTO_FIRST, false)); // 9 + 3
    EXPECT_FALSE(layerop_check_reorder(hc.c, deep, host, REORDER_INTO_LAST, false));
    // Before bottom the folder stays at depth 0 and its deepest layer at 3, so the limit does not
    // apply.
    EXPECT_TRUE(layerop_check_reorder(hc.c, deep, bottom, REORDER_BEFORE, false));
}

TEST_F(LayerOrder, DropChecks)
{
    Stack s;
    // Only F is selected. Cases that grab F exercise the selection, the others a layer grabbed
    // without being selected.
    s.f->selected = 1;
    lo_targets(s.hc.c, {s.f});
    struct Case {
        const char* what;
        Layer* grabbed;
        Layer* anchor;
        u32 mode;
        bool allowed;
    };
    // No anchor stands for the end of the list at top level. C is already there, so it is refused,
    // while G1 would leave its folder, so it is allowed. B after F is refused because B already
    // follows the last of F's contents.
    const Case cases[] = {
        {"nothing grabbed", nullptr, s.b, REORDER_BEFORE, false},
        {"selected, no anchor", s.f, nullptr, REORDER_BEFORE, true},
        {"onto a layer inside the selected folder", s.f, s.g1, REORDER_BEFORE, false},
        {"onto the selected folder itself", s.f, s.f, REORDER_BEFORE, false},
        {"selected before another layer", s.f, s.c, REORDER_BEFORE, true},
        {"unselected directly above itself", s.a, s.f, REORDER_BEFORE, false},
        {"unselected directly below itself", s.b, s.f, REORDER_AFTER, false},
        {"unselected onto itself", s.b, s.b, REORDER_BEFORE, false},
        {"unselected folder onto its own content", s.g, s.g1, REORDER_BEFORE, false},
        {"unselected elsewhere", s.a, s.c, REORDER_BEFORE, true},
        {"into a layer that is no folder", s.a, s.b, REORDER_INTO_FIRST, false},
        {"into a folder", s.a, s.g, REORDER_INTO_FIRST, true},
        {"unselected top-level, no anchor, more follow", s.a, nullptr, REORDER_BEFORE, true},
        {"unselected last top-level, no anchor", s.c, nullptr, REORDER_BEFORE, false},
        {"unselected inside a folder, no anchor", s.g1, nullptr, REORDER_BEFORE, true},
    };
    // The cases share one stack, so the expected answers also depend on the check leaving the tree
    // as it was.
    for (const Case& k : cases)
        EXPECT_EQ(layerop_check_reorder(s.hc.c, k.grabbed, k.anchor, k.mode, false), k.allowed) << k.what;
}

TEST_F(LayerOrder, SnapshotMissingALayerPutsTheRestAtTheTop)
{
    Stack s;
    ErrLogScratch log;
    history_begin_session(s.hc.c, 20, 0);
    HistoryAction* a = layerop_record_order_before(s.hc.c, nullptr);
    // Keep only the records of g and g1 (indices 3 and 4), in that order.
    std::vector<LayerOrderRecord> recs(a->fields.order.cnt);
    memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
    ASSERT_EQ(memstream_read(a->payload, recs.data(), (u32)(recs.size() * sizeof(LayerOrderRecord))), 0u);
    // Emptied and rewound, so that the two kept records replace the old payload instead of
    // following it.
    memstream_set_size(a->payload, 0);
    memstream_seek(a->payload, 0, STREAM_ORIGIN_SET);
    for (int i : {3, 4}) memstream_write(a->payload, &recs[i], sizeof(LayerOrderRecord));
    // The count has to agree with the number of records now in the payload.
    a->fields.order.cnt = 2;
    s.f->visible = 0;
    layerop_apply_order(s.hc.c, a);
    history_cancel_session(s.hc.c);
    // The two listed layers come first with their recorded depths 1 and 2, although no folder
    // precedes them. The unlisted ones follow in their old relative order, all at depth 0, which
    // takes F1 out of F: the top in the test's name is the top level, not the front of the list.
    const std::vector<std::pair<u32, u32>> want = {{s.g->id, 1}, {s.g1->id, 2}, {s.a->id, 0}, {s.f->id, 0},
                                                   {s.f1->id, 0}, {s.b->id, 0}, {s.c->id, 0}};
    EXPECT_EQ(order_of(s.hc.c), want);
    EXPECT_EQ(s.f->visible, 0); // only listed layers are made visible
    err_exit();
    EXPECT_NE(log.bytes().find("Layer reordering failed."), std::string::npos);
}

} // namespace
