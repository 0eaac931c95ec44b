// A balanced binary tree keyed by a 32-bit float whose nodes also form a
// list in ascending key order (their second link pair). Operations take the
// address of the slot that holds a subtree's root.
#pragma once

#include "foundation/base.h"

struct AvlNode {
    AvlNode* left; // first: a node's address is also the slot of its left subtree
    AvlNode* right;
    AvlNode* next; // key order (second link pair)
    AvlNode* prev;
    void* data;
    float key;
    i8 left_height; // 1 + the larger height of the left child, 0 without one
    i8 right_height;
};

// Inserts a node whose key is set and whose links are null. True when
// inserted: *successor is the node before which it belongs in the key list
// (null: at the end). False for an equal key: *successor is that node.
bool avl_insert(AvlNode** slot, AvlNode* node, AvlNode** successor);
AvlNode* avl_remove(AvlNode** slot, double key);
AvlNode* avl_find(AvlNode** slot, double key);
AvlNode* avl_remove_min(AvlNode** slot, AvlNode** out);
void avl_rebalance(AvlNode** slot);
void avl_rotate_left(AvlNode** slot);
void avl_rotate_right(AvlNode** slot);
void avl_update_left_height(AvlNode* node);
void avl_update_right_height(AvlNode* node);
