// Intrusive list operations. They only relink nodes the caller owns: nothing
// is allocated or checked.
#include "foundation/list.h"
#include "foundation/list_links.h"

#include <cstddef>

// Links, unlinks, moves and sorts nodes through pointers stored in the nodes themselves, so one
// link pair can serve only one list at a time. Most calls forward to a ListOps instance for a
// fixed link offset, whose single-node steps come back to linked_insert_before and linked_remove
// below. Counted lists go through the same code with their head viewed as a plain one, and their
// count is adjusted separately. An empty list has both head pointers null.
static_assert(offsetof(CountedListHead, last) == offsetof(ListHead, last), "heads share their first fields");

namespace {

typedef ListOps<0> L1;
typedef ListOps<sizeof(ListLinks)> L2;

// This head occupies the same bytes as the second link pair that L2 uses, so one record cannot use
// both.
ListHead* inner_head(void* owner) { return reinterpret_cast<ListHead*>(static_cast<u8*>(owner) + sizeof(ListLinks)); }
ListHead* as_plain(CountedListHead* list) { return reinterpret_cast<ListHead*>(list); }

} // namespace

void* dlist_append(ListHead* list, void* node) { return L1::append(list, node); }
void* dlist_remove(ListHead* list, void* node) { return L1::remove(list, node); }
void* dlist_insert_before(ListHead* list, void* before, void* node) { return L1::insert_before(list, before, node); }
void dlist_splice_before(ListHead* list, void* before, ListHead* other) { L1::splice_before(list, before, other); }

void dlist_rotate_to_first(ListHead* list, void* node)
{
    // The first node has no predecessor, so the cut below would go through a null pointer.
    // Otherwise, rotating A B C D to C cuts after B and gives C D A B.
    if (list->first == node) return;
    // Cut before the node and put the front part behind the old last.
    void* old_first = list->first;
    void* old_last = list->last;
    void* cut = L1::of(node)->prev;
    L1::of(cut)->next = nullptr;
    L1::of(node)->prev = nullptr;
    L1::of(old_last)->next = old_first;
    L1::of(old_first)->prev = old_last;
    list->first = node;
    list->last = cut;
}

void dlist_rotate_to_last(ListHead* list, void* node)
{
    // The last node has no successor to pass on as the new first. For A B C D and node B, the
    // successor C becomes first, giving C D A B.
    if (list->last == node) return;
    void* after = L1::of(node)->next;
    dlist_rotate_to_first(list, after);
}

void* dlist_append_embedded(void* owner, void* node) { return L1::append(inner_head(owner), node); }
void* dlist_remove_embedded(void* owner, void* node) { return L1::remove(inner_head(owner), node); }
void dlist_splice_before_embedded(void* owner, void* before, void* other_owner)
{
    L1::splice_before(inner_head(owner), before, inner_head(other_owner));
}

void* dlist_append_link2(ListHead* list, void* node) { return L2::append(list, node); }
void* dlist_insert_before_link2(ListHead* list, void* before, void* node) { return L2::insert_before(list, before, node); }
void* dlist_remove_link2(ListHead* list, void* node) { return L2::remove(list, node); }

void* linked_insert_before(ListHead* list, void* before, void* node, size_t links_offset)
{
    auto at = [links_offset](void* n) { return reinterpret_cast<ListLinks*>(static_cast<u8*>(n) + links_offset); };
    ListLinks* l = at(node);
    // A null before means append. The predecessor must be fetched before the neighbours are
    // relinked, because before's prev is overwritten below; when it is null, the node becomes the
    // new first.
    void* prev = before ? at(before)->prev : list->last;
    l->next = before;
    l->prev = prev;
    if (prev)
        at(prev)->next = node;
    else
        list->first = node;
    if (before)
        at(before)->prev = node;
    else
        list->last = node;
    return node;
}

void* linked_remove(ListHead* list, void* node, size_t links_offset)
{
    auto at = [links_offset](void* n) { return reinterpret_cast<ListLinks*>(static_cast<u8*>(n) + links_offset); };
    ListLinks* l = at(node);
    // A missing neighbour means the node is at that end, so the head moves instead. A node with
    // both links null is taken as the sole member, and removing one that is not in the list would
    // empty the head.
    if (l->prev)
        at(l->prev)->next = l->next;
    else
        list->first = l->next;
    if (l->next)
        at(l->next)->prev = l->prev;
    else
        list->last = l->prev;
    // Code that removes nodes while walking the list must fetch next beforehand.
    l->next = l->prev = nullptr;
    return node;
}

void* list_append(CountedListHead* list, void* node)
{
    list->count++;
    return L1::append(as_plain(list), node);
}

void* list_insert_before(CountedListHead* list, void* before, void* node)
{
    list->count++;
    return L1::insert_before(as_plain(list), before, node);
}

void* list_remove(CountedListHead* list, void* node)
{
    list->count--;
    return L1::remove(as_plain(list), node);
}

void list_splice_before(CountedListHead* list, void* before, CountedListHead* other)
{
    if (!other->first) return;
    // The plain splice empties other's pointers but knows nothing of counts, so they are moved
    // here: 3 and 2 become 5 and 0.
    list->count += other->count;
    other->count = 0;
    L1::splice_before(as_plain(list), before, as_plain(other));
}

// Sorted runs of up to two nodes are merged in pairs until one remains: five nodes go from 2, 2, 1
// to 4, 1 to 5. Meanwhile prev chains the runs and is rebuilt only at the end, so compare must not
// follow the links.
void list_merge_sort(ListHead* list, ListCompare compare, void* user) { L1::sort(list, compare, user); }
void list_merge_sort_link2(ListHead* list, ListCompare compare, void* user) { L2::sort(list, compare, user); }
