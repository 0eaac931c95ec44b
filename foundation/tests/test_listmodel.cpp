/*
 * Exercises a doubly linked list of entries that carry a number plus either text or a second
 * number. The tests cover link order, count and changed flag, then the kinds of entry, then where
 * an entry's text is stored. After a structural change, the expected order is compared with what
 * values_checked returns, which also checks the links themselves. Entries outside a list are freed
 * one by one, while linked ones are left to the list's clear or destroy.
 */
#include <gtest/gtest.h>

#include "foundation/listmodel.h"

#include <string>
#include <vector>

namespace {

// Walks both directions and checks the links agree with the count.
std::vector<i32> values_checked(const ListModel* list)
{
    std::vector<i32> forward, backward;
    const ListModelItem* prev = nullptr;
    for (const ListModelItem* e = list->first; e; e = e->next) {
        EXPECT_EQ(e->prev, prev);
        EXPECT_EQ(e->list, list);
        forward.push_back(e->value);
        prev = e;
    }
    // In an empty list the loop never runs and prev stays null, so last must be null too.
    EXPECT_EQ(list->last, prev);
    // Inserting at the front turns the tail-to-head walk back into list order, so both vectors
    // compare directly.
    for (const ListModelItem* e = list->last; e; e = e->prev) backward.insert(backward.begin(), e->value);
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), list->count);
    return forward;
}

} // namespace

TEST(ListModel, AddInsertUnlinkKeepOrderCountAndChangedFlag)
{
    ListModel* list = listmodel_create();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    ListModelItem* a = listmodel_add(list, 0, 1, L"one");
    ListModelItem* c = listmodel_add(list, 0, 3, L"three");
    ASSERT_TRUE(a && c);
    EXPECT_EQ(list->changed, 1);
    ListModelItem* b = listmodel_item_create(0, 2, L"two");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->list, nullptr);
    // The adds already left the flag at 1; clearing it proves that the insert sets it.
    list->changed = 0;
    EXPECT_EQ(listmodel_insert(list, c, b), b);
    EXPECT_EQ(list->changed, 1);
    // Insertion goes before the given entry, so using the first one makes z the new head: 0, 1, 2,
    // 3.
    ListModelItem* z = listmodel_insert(list, a, listmodel_item_create(0, 0, L"zero"));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(values_checked(list), (std::vector<i32>{0, 1, 2, 3}));

    list->changed = 0;
    EXPECT_EQ(listmodel_unlink(z), z);
    EXPECT_EQ(z->list, nullptr);
    EXPECT_EQ(z->next, nullptr);
    EXPECT_EQ(z->prev, nullptr);
    EXPECT_EQ(list->changed, 1);
    // z was the head and c is the tail, so the two unlinks cover both ends and leave 1, 2.
    EXPECT_EQ(listmodel_unlink(c), c);
    EXPECT_EQ(values_checked(list), (std::vector<i32>{1, 2}));
    // An entry still in a list moves instead of being linked twice.
    EXPECT_EQ(listmodel_insert(list, a, b), b);
    EXPECT_EQ(values_checked(list), (std::vector<i32>{2, 1}));

    ListModel* other = listmodel_create();
    // The refused insert leaves c unlinked and still owned by the test, which frees it below.
    EXPECT_EQ(listmodel_insert(other, a, c), nullptr);  // `a` is not in `other`
    EXPECT_EQ(other->count, 0u);
    listmodel_destroy(other);

    listmodel_item_free(z);
    listmodel_item_free(c);
    listmodel_clear(list);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->first, nullptr);
    EXPECT_EQ(list->last, nullptr);
    listmodel_destroy(list);
    listmodel_destroy(nullptr);
}

TEST(ListModel, EntryKindsAndSkins)
{
    ListModel* list = listmodel_create();
    ListModelItem* t = listmodel_add(list, 0x10, 5, L"name");
    // With this flag the last argument lands in second, and text stays null.
    ListModelItem* v = listmodel_add(list, LISTMODEL_SECOND_VALUE, 6, 0xABCDu);
    ListModelItem* s = listmodel_add_separator(list);
    ASSERT_TRUE(t && v && s);
    EXPECT_EQ(t->skin_id, 0x8003000Au);
    EXPECT_EQ(t->flags, 0x10);
    EXPECT_EQ(std::wstring(t->text), L"name");
    EXPECT_EQ(v->skin_id, 0x8003000Au);
    EXPECT_EQ(v->text, nullptr);
    EXPECT_EQ(v->second, 0xABCDu);
    EXPECT_EQ(v->value, 6);
    EXPECT_EQ(s->skin_id, 0x80030012u);
    EXPECT_EQ(s->flags, LISTMODEL_SEPARATOR);
    EXPECT_EQ(s->text, nullptr);
    EXPECT_EQ(list->error, 0);
    EXPECT_EQ(list->count, 3u);

    EXPECT_EQ(listmodel_item_set_text(s, L"x"), -1);
    EXPECT_EQ(listmodel_item_set_text(nullptr, L"x"), -1);
    // Setting text converts a second-value entry: the flag is dropped and second returns to 0.
    EXPECT_EQ(listmodel_item_set_text(v, L"now text"), 0);
    EXPECT_EQ(v->flags & LISTMODEL_SECOND_VALUE, 0);
    EXPECT_EQ(v->second, 0u);
    EXPECT_EQ(std::wstring(v->text), L"now text");
    ListModelItem* w = listmodel_item_create(LISTMODEL_SECOND_VALUE, -4, 77u);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->second, 77u);
    EXPECT_EQ(w->value, -4);
    EXPECT_EQ(w->text, nullptr);
    listmodel_item_free(w);
    listmodel_destroy(list);
}

TEST(ListModel, ShortTextsStayInlineLongOnesGetABlock)
{
    // 31 characters plus the terminator fill 32 places, the longest text expected inline; 32
    // characters need a separate block.
    const std::wstring t31(31, L'a'), t32(32, L'b'), t100(100, L'c');
    ListModelItem* e = listmodel_item_create(0, 0, t31.c_str());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text, e->inline_text);
    EXPECT_EQ(std::wstring(e->text), t31);

    ASSERT_EQ(listmodel_item_set_text(e, t32.c_str()), 0);
    EXPECT_NE(e->text, e->inline_text);
    EXPECT_EQ(std::wstring(e->text), t32);
    ASSERT_EQ(listmodel_item_set_text(e, t100.c_str()), 0);  // block to block
    EXPECT_EQ(std::wstring(e->text), t100);
    ASSERT_EQ(listmodel_item_set_text(e, L"short"), 0);       // back inline
    EXPECT_EQ(e->text, e->inline_text);
    EXPECT_EQ(std::wstring(e->text), L"short");

    // A text too large for the memory manager fails and keeps the old one.
    const std::wstring huge(3u << 20, L'h');
    // 3 << 20 characters of two bytes each take 6 MB, above the 2 MB largest block.
    EXPECT_EQ(listmodel_item_set_text(e, huge.c_str()), -1);
    EXPECT_EQ(std::wstring(e->text), L"short");
    EXPECT_EQ(listmodel_item_create(0, 0, huge.c_str()), nullptr);

    // This releases only the text; the entry stays readable and still needs its own free.
    listmodel_item_free_text(e);
    EXPECT_EQ(e->inline_text[0], 0);
    listmodel_item_free(e);
}
