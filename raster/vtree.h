// Balanced trees whose nodes also form a doubly linked list in key order:
// the search side of the coverage sweeps' row records (bands of a pixel row,
// crossings of a band, path nodes of a band) and of other per-tile fragment
// trees. A node type N has the fields left, right (tree), next, prev (list)
// and i16 left_height, right_height: the height of each child's subtree, 0
// without a child. Keys are read through a functor K: key(node) -> integer.
// Operations take the address of the slot that holds a subtree's root.
#pragma once

#include "foundation/base.h"

template <class N> inline i16 fragment_height(const N* n)
{
    if (!n) return 0;
    return (i16)(1 + (n->left_height > n->right_height ? n->left_height : n->right_height));
}
template <class N> inline void fragment_height_left(N* n) { n->left_height = fragment_height(n->left); }
template <class N> inline void fragment_height_right(N* n) { n->right_height = fragment_height(n->right); }

template <class N> void fragment_rotate_left(N** slot)
{
    N* n = *slot;
    N* r = n->right;
    n->right = r->left;
    fragment_height_right(n);
    r->left = n;
    fragment_height_left(r);
    *slot = r;
}

template <class N> void fragment_rotate_right(N** slot)
{
    N* n = *slot;
    N* l = n->left;
    n->left = l->right;
    fragment_height_left(n);
    l->right = n;
    fragment_height_right(l);
    *slot = l;
}

// The usual AVL repair of a node whose child heights differ by 2 or more.
template <class N> void fragment_rebalance(N** slot)
{
    N* n = *slot;
    if (n->left_height - n->right_height >= 2) {
        if (n->left->right_height > n->left->left_height) {
            fragment_rotate_left(&n->left);
            fragment_height_left(n);
        }
        fragment_rotate_right(slot);
    } else if (n->right_height - n->left_height >= 2) {
        if (n->right->left_height > n->right->right_height) {
            fragment_rotate_right(&n->right);
            fragment_height_right(n);
        }
        fragment_rotate_left(slot);
    }
}

// Inserts a node whose key is set. With unique keys an equal key refuses the
// insertion and hands the existing node back in *successor (result false);
// otherwise the new node goes after the equal ones. On success *successor is
// the in-order successor (null: the new node is the last).
template <class N, class K> bool fragment_insert_at(N** slot, N* node, N** successor, K key, bool unique)
{
    N* cur = *slot;
    if (!cur) {
        node->left = node->right = nullptr;
        node->left_height = node->right_height = 0;
        *slot = node;
        return true;
    }
    const auto a = key(node), b = key(cur);
    if (a == b && unique) {
        *successor = cur;
        return false;
    }
    if (a < b) {
        *successor = cur;
        if (!fragment_insert_at(&cur->left, node, successor, key, unique)) return false;
        fragment_height_left(cur);
    } else {
        if (!fragment_insert_at(&cur->right, node, successor, key, unique)) return false;
        fragment_height_right(cur);
    }
    fragment_rebalance(slot);
    return true;
}

// Links a freshly inserted node into the key-ordered list before successor.
template <class N> void fragment_list_link(N** first, N** last, N* node, N* successor)
{
    node->next = successor;
    node->prev = successor ? successor->prev : *last;
    if (node->prev)
        node->prev->next = node;
    else
        *first = node;
    if (successor)
        successor->prev = node;
    else
        *last = node;
}

template <class N> void fragment_list_unlink(N** first, N** last, N* node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        *first = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        *last = node->prev;
    node->next = node->prev = nullptr;
}

template <class N> void fragment_remove_min(N** slot, N** out)
{
    N* n = *slot;
    if (!n->left) {
        *out = n;
        *slot = n->right;
        return;
    }
    fragment_remove_min(&n->left, out);
    fragment_height_left(n);
    fragment_rebalance(slot);
}

// Removes the node with the key from the tree (not from the list); returns
// it, or null when absent. Unique keys only.
template <class N, class K, class V> N* fragment_remove(N** slot, V k, K key)
{
    N* cur = *slot;
    if (!cur) return nullptr;
    N* found;
    const auto c = key(cur);
    if (k < c) {
        found = fragment_remove(&cur->left, k, key);
        fragment_height_left(cur);
    } else if (c < k) {
        found = fragment_remove(&cur->right, k, key);
        fragment_height_right(cur);
    } else {
        if (!cur->left) {
            *slot = cur->right;
            return cur;
        }
        if (!cur->right) {
            *slot = cur->left;
            return cur;
        }
        N* m;
        fragment_remove_min(&cur->right, &m);
        m->left = cur->left;
        m->right = cur->right;
        fragment_height_left(m);
        fragment_height_right(m);
        *slot = m;
        fragment_rebalance(slot);
        return cur;
    }
    if (found) fragment_rebalance(slot);
    return found;
}

template <class N, class K, class V> N* fragment_find(N* n, V k, K key)
{
    while (n) {
        const auto c = key(n);
        if (k < c)
            n = n->left;
        else if (c < k)
            n = n->right;
        else
            return n;
    }
    return nullptr;
}
