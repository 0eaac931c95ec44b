// Intrusive doubly linked lists, a stable merge sort over them.
// A node carries {next, previous} at its start (first pair) or right after a
// first pair (second pair, "link2"); links hold node addresses.
#pragma once

#include "foundation/base.h"

#include <cstddef>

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

// Typed heads for records whose {next, prev} pointers come first: the
// layouts of ListHead and CountedListHead, so the calls above serve them
// and callers keep their record types.
template <class T> struct TypedListHead {
    T* first;
    T* last;
};
template <class T> struct TypedCountedListHead {
    T* first;
    T* last;
    u32 count; // the i32 of CountedListHead, never negative
};

template <class T> inline void list_links_first_check()
{
    static_assert(offsetof(T, next) == 0 && offsetof(T, prev) == sizeof(void*),
                  "the record's next and prev pointers must come first");
}
template <class T> inline ListHead* list_head_of(TypedListHead<T>* l)
{
    list_links_first_check<T>();
    return reinterpret_cast<ListHead*>(l);
}
template <class T> inline CountedListHead* list_head_of(TypedCountedListHead<T>* l)
{
    list_links_first_check<T>();
    return reinterpret_cast<CountedListHead*>(l);
}

template <class T> inline T* dlist_append(TypedListHead<T>* l, T* n) { return (T*)dlist_append(list_head_of(l), n); }
template <class T> inline T* dlist_remove(TypedListHead<T>* l, T* n) { return (T*)dlist_remove(list_head_of(l), n); }

template <class T> inline T* list_append(TypedCountedListHead<T>* l, T* n)
{
    return (T*)list_append(list_head_of(l), n);
}
template <class T> inline T* list_remove(TypedCountedListHead<T>* l, T* n)
{
    return (T*)list_remove(list_head_of(l), n);
}
template <class T> inline T* list_push_front(TypedCountedListHead<T>* l, T* n)
{
    return (T*)list_insert_before(list_head_of(l), l->first, n);
}
// Moves a member to the end (the most recently used end of a cache list).
template <class T> inline void list_move_to_last(TypedCountedListHead<T>* l, T* n)
{
    if (l->last == n) return;
    list_remove(l, n);
    list_append(l, n);
}
template <class T> inline void list_move_to_first(TypedCountedListHead<T>* l, T* n)
{
    if (l->first == n) return;
    list_remove(l, n);
    list_push_front(l, n);
}
