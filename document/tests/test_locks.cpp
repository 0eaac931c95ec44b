// Lock checks against the lock words the composition rebuild computes, with
// the notice each refusal posts; target collection of moves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/compose.h"
#include "document/locks.h"
#include "document/targets.h"
#include "foundation/sarray.h"
#include "foundation/msgtab.h"
#include "support/docfix.h"

namespace {

std::vector<std::wstring> g_notices;
void record_notice(Canvas*, const wchar_t* key) { g_notices.push_back(key); }

struct Locks : ::testing::Test {
    TestCanvas tc;
    BareLayers b;
    SparseArray* arr = nullptr;
    void SetUp() override
    {
        g_notices.clear();
        layer_notice_post = record_notice;
        allow_invisible_processing = 0;
        arr = sarray_create();
    }
    void TearDown() override
    {
        layer_notice_post = nullptr;
        allow_invisible_processing = 0;
        sarray_destroy(&arr);
        sarray_destroy(&tc.c.arrays[0]);
    }
    Layer* add(u32 id, u32 type = LAYER_TYPE_NORM, u8 depth = 0)
    {
        Layer* l = b.make(id, type, depth);
        canvas_layer_insert(&tc.c, nullptr, l);
        return l;
    }
    // The checker's answer and the notice it posted ("" for none).
    std::wstring run(u8 (*check)(Canvas*, Layer*), Layer* l)
    {
        g_notices.clear();
        const u8 r = check(&tc.c, l);
        EXPECT_EQ(r, g_notices.empty() ? 0 : 1);
        return g_notices.empty() ? L"" : g_notices.back();
    }
    std::wstring run_all(u8 (*check)(Canvas*, SparseArray*), std::vector<Layer*> ls, u8* result = nullptr)
    {
        sarray_reset(arr);
        for (size_t i = 0; i < ls.size(); i++) sarray_set(arr, (i32)i, ls[i]);
        g_notices.clear();
        const u8 r = check(&tc.c, arr);
        if (result) *result = r;
        return g_notices.empty() ? L"" : g_notices.back();
    }
};

} // namespace

// Each row: the locks of a folder and of a layer inside it, visibility and
// the option, and the notice of each single check ("" allowed).
TEST_F(Locks, SingleLayerTable)
{
    Layer* f = add(1, LAYER_TYPE_FOLD);
    Layer* l = add(2, LAYER_TYPE_NORM, 1);
    struct Row {
        u8 folder_locks, own_locks, visible, allow;
        const wchar_t *paint, *process, *move, *modify;
    } rows[] = {
        {0, 0, 1, 0, L"", L"", L"", L""},
        {0x2, 0, 1, 0, L"Notice_FloPixLock", L"Notice_FloProLock", L"", L""},
        // Inherited locks are tested before own ones.
        {0x2, 0x8, 1, 0, L"Notice_FloPixLock", L"Notice_FloProLock", L"Notice_AllLock", L"Notice_AllLock"},
        {0x8, 0x2, 1, 0, L"Notice_FloAllLock", L"Notice_FloAllLock", L"Notice_FloAllLock", L"Notice_FloAllLock"},
        {0x4, 0x2, 1, 0, L"Notice_PixLock", L"Notice_ProLock", L"Notice_FloMovLock", L""},
        {0, 0x4, 1, 0, L"", L"", L"Notice_MovLock", L""},
        {0, 0x1, 1, 0, L"", L"", L"", L""}, // preserve opacity refuses nothing
        {0, 0, 0, 0, L"Notice_Invisible", L"Notice_Invisible", L"Notice_Invisible", L""},
        {0, 0, 0, 1, L"Notice_Invisible", L"", L"", L""},
        {0, 0x8, 0, 1, L"Notice_Invisible", L"Notice_AllLock", L"Notice_AllLock", L"Notice_AllLock"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << int(r.folder_locks) << "/" << int(r.own_locks) << "/" << int(r.visible)
                                        << "/" << int(r.allow));
        for (i32 i = 0; i < 4; i++) {
            f->attrs[LAYER_ATTR_LOC0 + i] = (r.folder_locks >> i) & 1;
            l->attrs[LAYER_ATTR_LOC0 + i] = (r.own_locks >> i) & 1;
        }
        l->visible = r.visible;
        allow_invisible_processing = r.allow;
        canvas_rebuild_composition(&tc.c);
        EXPECT_EQ(run(layer_check_paintable, l), r.paint);
        EXPECT_EQ(run(layer_check_processable, l), r.process);
        EXPECT_EQ(run(layer_check_movable, l), r.move);
        EXPECT_EQ(run(layer_check_modifiable, l), r.modify);
    }
}

TEST_F(Locks, MasksSelectionAndArrays)
{
    Layer* a = add(1);
    Layer* hidden = add(2);
    hidden->visible = 0;
    Layer* sel = b.make(3, LAYER_TYPE_MASK);
    sel->visible = 0;
    sel->lock_bits = 0xFF;
    tc.c.selection_layer = sel;
    a->attrs[LAYER_ATTR_LOC1] = 1;
    Layer* mask = b.make(4, LAYER_TYPE_LMSK);
    mask->owner = a;
    mask->effective_visible = 1;
    canvas_rebuild_composition(&tc.c);
    EXPECT_EQ(sel->effective_visible, 0);

    // A mask takes its owner's locks.
    EXPECT_EQ(layer_lock_bits(mask), 0x02u);
    EXPECT_EQ(run(layer_check_paintable, mask), L"Notice_PixLock");
    // The selection moves whatever its locks and visibility.
    EXPECT_EQ(run(layer_check_movable, sel), L"");

    u8 r = 0;
    EXPECT_EQ(run_all(layer_check_processable_all, {}, &r), L"");
    EXPECT_EQ(r, 1); // empty: refused without a notice
    EXPECT_EQ(run_all(layer_check_movable_all, {hidden}, &r), L"Notice_Invisible");
    EXPECT_EQ(run_all(layer_check_movable_all, {sel, hidden}, &r), L"Notice_Invisibles");
    EXPECT_EQ(r, 1);
    EXPECT_EQ(run_all(layer_check_paintable_all, {hidden, a}, &r), L"Notice_Invisibles");
    EXPECT_EQ(run_all(layer_check_modifiable_all, {hidden, a}, &r), L"");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(run_all(layer_check_processable_all, {a, hidden}, &r), L"Notice_ProLocks");
    // The paint locks alone: a hidden layer passes, a locked one does not.
    EXPECT_EQ(run_all(layer_check_paint_locks_all, {hidden}, &r), L"");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(run_all(layer_check_paint_locks_all, {hidden, a}, &r), L"Notice_PixLocks");
    EXPECT_EQ(r, 1);
    // The first null ends the array.
    EXPECT_EQ(run_all(layer_check_movable_all, {sel, nullptr, hidden}, &r), L"");
    EXPECT_EQ(r, 0);

    sarray_reset(arr);
    sarray_set(arr, 0, hidden);
    sarray_set(arr, 1, a);
    EXPECT_FALSE(layer_any_all_locked(arr));
    a->attrs[LAYER_ATTR_LOC3] = 1;
    canvas_rebuild_composition(&tc.c);
    EXPECT_TRUE(layer_any_all_locked(arr));

    // Every notice key has its text in the table.
    int n = 0;
    for (const MessageRecord* m = layer_notice_texts; m->key; m++, n++) EXPECT_NE(m->text, nullptr);
    EXPECT_EQ(n, NOTICE_COUNT);
}

// Target collection for moves: panel selections with edit targets, linked
// masks with and without a selection, mask editing, and move groups.
TEST_F(Locks, CollectTargets)
{
    Layer* l1 = add(1);
    Layer* l2 = add(2);
    Layer* l3 = add(3);
    Layer* l4 = add(4);
    Layer* m2 = b.make(12, LAYER_TYPE_LMSK);
    m2->owner = l2;
    l2->layer_mask = m2;
    m2->attrs[LAYER_ATTR_MVLM] = 1;
    auto targets = [&]() {
        layer_collect_targets(&tc.c);
        std::vector<u32> ids;
        SparseArray* a = tc.c.arrays[0];
        for (u32 i = 0; i < sarray_count(a); i++) ids.push_back(((Layer*)sarray_get(a, (i32)i))->id);
        return ids;
    };
    tc.c.current_layer = tc.c.current_pixel_layer = l2;
    // No panel selection, empty selection: the layer with its linked mask.
    EXPECT_EQ(targets(), (std::vector<u32>{2, 12}));
    // With a selection only the layer.
    tc.c.selection_has_content = 1;
    EXPECT_EQ(targets(), (std::vector<u32>{2}));
    tc.c.selection_has_content = 0;
    // Editing an unlinked mask: the mask alone.
    m2->attrs[LAYER_ATTR_MVLM] = 0;
    tc.c.current_layer = m2;
    EXPECT_EQ(targets(), (std::vector<u32>{12}));
    m2->attrs[LAYER_ATTR_MVLM] = 1;
    tc.c.current_layer = l2;
    // A move group: every member, selected or not.
    for (Layer* l : {l1, l2, l4}) l->attrs[LAYER_ATTR_MGID] = 7;
    EXPECT_EQ(targets(), (std::vector<u32>{1, 2, 12, 4}));
    tc.c.current_layer = tc.c.current_pixel_layer = l3;
    EXPECT_EQ(targets(), (std::vector<u32>{3}));
    // Panel selection, edit target masks only: masks of the selected layers.
    l1->selected = l2->selected = 1;
    tc.c.has_selected = 1;
    tc.c.edit_target = CANVAS_EDIT_MASKS;
    EXPECT_EQ(targets(), (std::vector<u32>{12}));
    tc.c.edit_target = CANVAS_EDIT_MASKS | CANVAS_EDIT_LAYERS;
    EXPECT_EQ(targets(), (std::vector<u32>{1, 2, 12}));
    // Selected layers with edit target 0: those and the current pixel layer.
    tc.c.edit_target = 0;
    EXPECT_EQ(targets(), (std::vector<u32>{1, 2, 12, 3}));

    Layer* sel = b.make(30, LAYER_TYPE_MASK);
    tc.c.selection_layer = sel;
    canvas_targets_everything(&tc.c);
    EXPECT_EQ(sarray_count(tc.c.arrays[0]), 6u);
    EXPECT_EQ(sarray_get(tc.c.arrays[0], 0), sel);
    canvas_targets_selection(&tc.c);
    EXPECT_EQ(sarray_count(tc.c.arrays[0]), 1u);
}
