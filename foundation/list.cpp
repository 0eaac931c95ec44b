// Intrusive list operations. They only relink nodes the caller owns: nothing
// is allocated or checked.
#include "foundation/list.h"

#include <cstddef>

static_assert(offsetof(CountedListHead, last) == offsetof(ListHead, last), "heads share their first fields");

namespace {

// Link pair at byte offset O of every node.
template <size_t O> struct Links {
    static ListLinks* of(void* node) { return reinterpret_cast<ListLinks*>(static_cast<u8*>(node) + O); }

    static void* append(ListHead* list, void* node)
    {
        ListLinks* l = of(node);
        l->next = nullptr;
        l->prev = list->last;
        if (list->last)
            of(list->last)->next = node;
        else
            list->first = node;
        list->last = node;
        return node;
    }

    static void* remove(ListHead* list, void* node)
    {
        ListLinks* l = of(node);
        if (l->prev)
            of(l->prev)->next = l->next;
        else
            list->first = l->next;
        if (l->next)
            of(l->next)->prev = l->prev;
        else
            list->last = l->prev;
        l->next = l->prev = nullptr;
        return node;
    }

    static void* insert_before(ListHead* list, void* before, void* node)
    {
        if (!before) return append(list, node);
        ListLinks* l = of(node);
        ListLinks* b = of(before);
        l->next = before;
        l->prev = b->prev;
        if (b->prev)
            of(b->prev)->next = node;
        else
            list->first = node;
        b->prev = node;
        return node;
    }

    static void splice_before(ListHead* list, void* before, ListHead* other)
    {
        if (!other->first) return;
        void* f = other->first;
        void* e = other->last;
        other->first = other->last = nullptr;
        if (!before) {
            of(f)->prev = list->last;
            if (list->last)
                of(list->last)->next = f;
            else
                list->first = f;
            list->last = e;
            return;
        }
        ListLinks* b = of(before);
        of(f)->prev = b->prev;
        if (b->prev)
            of(b->prev)->next = f;
        else
            list->first = f;
        of(e)->next = before;
        b->prev = e;
    }

    // Merges two null-terminated chains; takes from b only when a > b, so
    // equal nodes keep their order.
    static void* merge(void* a, void* b, ListCompare cmp, void* user)
    {
        void* head = nullptr;
        void** tail = &head;
        while (a && b) {
            if (cmp(a, b, user) > 0) {
                *tail = b;
                tail = &of(b)->next;
                b = of(b)->next;
            } else {
                *tail = a;
                tail = &of(a)->next;
                a = of(a)->next;
            }
        }
        *tail = a ? a : b;
        return head;
    }

    // Bottom-up sort without memory: runs are chains through next; the run
    // list is chained through the prev link of each run's head.
    static void sort(ListHead* list, ListCompare cmp, void* user)
    {
        void* n = list->first;
        if (!n || !of(n)->next) return;
        void* runs = nullptr;
        void** run_tail = &runs;
        while (n) {
            void* a = n;
            void* b = of(a)->next;
            void* rest = b ? of(b)->next : nullptr;
            void* head;
            if (!b) {
                of(a)->next = nullptr;
                head = a;
            } else if (cmp(a, b, user) > 0) {
                of(b)->next = a;
                of(a)->next = nullptr;
                head = b;
            } else {
                of(b)->next = nullptr;
                head = a;
            }
            of(head)->prev = nullptr;
            *run_tail = head;
            run_tail = &of(head)->prev;
            n = rest;
        }
        while (of(runs)->prev) {
            void* merged = nullptr;
            void** mtail = &merged;
            void* r = runs;
            while (r) {
                void* r2 = of(r)->prev;
                if (!r2) {
                    *mtail = r;
                    break;
                }
                void* next_pair = of(r2)->prev;
                void* m = merge(r, r2, cmp, user);
                of(m)->prev = nullptr;
                *mtail = m;
                mtail = &of(m)->prev;
                r = next_pair;
            }
            runs = merged;
        }
        void* prev = nullptr;
        for (void* x = runs; x; x = of(x)->next) {
            of(x)->prev = prev;
            prev = x;
        }
        list->first = runs;
        list->last = prev;
    }
};

typedef Links<0> L1;
typedef Links<sizeof(ListLinks)> L2;

ListHead* inner_head(void* owner) { return reinterpret_cast<ListHead*>(static_cast<u8*>(owner) + sizeof(ListLinks)); }
ListHead* as_plain(CountedListHead* list) { return reinterpret_cast<ListHead*>(list); }

} // namespace

void* dlist_append(ListHead* list, void* node) { return L1::append(list, node); }
void* dlist_remove(ListHead* list, void* node) { return L1::remove(list, node); }
void* dlist_insert_before(ListHead* list, void* before, void* node) { return L1::insert_before(list, before, node); }
void dlist_splice_before(ListHead* list, void* before, ListHead* other) { L1::splice_before(list, before, other); }

void dlist_rotate_to_first(ListHead* list, void* node)
{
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
    if (l->prev)
        at(l->prev)->next = l->next;
    else
        list->first = l->next;
    if (l->next)
        at(l->next)->prev = l->prev;
    else
        list->last = l->prev;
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
    list->count += other->count;
    other->count = 0;
    L1::splice_before(as_plain(list), before, as_plain(other));
}

void list_merge_sort(ListHead* list, ListCompare compare, void* user) { L1::sort(list, compare, user); }
void list_merge_sort_link2(ListHead* list, ListCompare compare, void* user) { L2::sort(list, compare, user); }
