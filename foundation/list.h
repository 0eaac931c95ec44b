// Intrusive doubly linked lists, a stable merge sort over them.
// A node carries {next, previous} at its start (first pair) or right after a
// first pair (second pair, "link2"); links hold node addresses.
#pragma once

#include "foundation/base.h"

struct ListLinks {
    void* next;
    void* prev;
};

struct ListHead {
    void* first;
    void* last;
};

struct CountedListHead {
    void* first;
    void* last;
    i32 count;
};

// > 0 means a belongs after b.
typedef i32 (*ListCompare)(const void* a, const void* b, void* user);

void* dlist_append(ListHead* list, void* node);
void* dlist_remove(ListHead* list, void* node);
void* dlist_insert_before(ListHead* list, void* before, void* node);
void dlist_splice_before(ListHead* list, void* before, ListHead* other);
void dlist_rotate_to_first(ListHead* list, void* node);
void dlist_rotate_to_last(ListHead* list, void* node);

// The owner carries its own first pair and then the head of its children.
void* dlist_append_embedded(void* owner, void* node);
void* dlist_remove_embedded(void* owner, void* node);
void dlist_splice_before_embedded(void* owner, void* before, void* other_owner);

void* dlist_append_link2(ListHead* list, void* node);
void* dlist_insert_before_link2(ListHead* list, void* before, void* node);
void* dlist_remove_link2(ListHead* list, void* node);

// Insert-before for an uncounted list whose link pair lies at any byte
// offset of its nodes (records that keep other fields before their links).
void* linked_insert_before(ListHead* list, void* before, void* node, size_t links_offset);
// Unlinks the node from such a list and clears both of its links.
void* linked_remove(ListHead* list, void* node, size_t links_offset);

void* list_append(CountedListHead* list, void* node);
void* list_insert_before(CountedListHead* list, void* before, void* node);
void* list_remove(CountedListHead* list, void* node);
void list_splice_before(CountedListHead* list, void* before, CountedListHead* other);

void list_merge_sort(ListHead* list, ListCompare compare, void* user);
void list_merge_sort_link2(ListHead* list, ListCompare compare, void* user);
// A counted head sorts the same way; its count stays as it is.
inline void list_merge_sort(CountedListHead* list, ListCompare compare, void* user)
{
    list_merge_sort(reinterpret_cast<ListHead*>(list), compare, user);
}
