// The list operations for a link pair at any fixed byte offset of its nodes,
// for records that carry several link pairs (one per list they can be in).
// ListOps<offsetof(Record, some_next)> works on the pair {some_next, some_prev}.
#pragma once

#include <cstddef>

#include "foundation/list.h"

// Link pair at byte offset O of every node.
template <size_t O> struct ListOps {
    static ListLinks* of(void* node) { return reinterpret_cast<ListLinks*>(static_cast<u8*>(node) + O); }

    // The single-node steps are the list module's runtime-offset ones.
    static void* append(ListHead* list, void* node) { return linked_insert_before(list, nullptr, node, O); }
    static void* remove(ListHead* list, void* node) { return linked_remove(list, node, O); }
    static void* insert_before(ListHead* list, void* before, void* node)
    {
        return linked_insert_before(list, before, node, O);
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
