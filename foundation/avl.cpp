// The float-keyed balanced tree. Heights are stored per side; a rotation
// recomputes the lowered node's side first, then the lifted node's.
#include "foundation/avl.h"

// Keeps a search tree balanced by storing in each node the heights of its two subtrees. Insertion
// and removal recurse down to the place of change; on the way back each level refreshes the height
// of the side it descended into, then rotates if the sides differ by two. Because functions take
// the slot that points to a subtree, a rotation can replace its root without knowing the parent.
// The key list is read for the successor but not changed here, so linking and unlinking there is
// left to the caller.
static inline i8 height_of(const AvlNode* n)
{
    return n ? (i8)(1 + (n->left_height > n->right_height ? n->left_height : n->right_height)) : 0;
}

void avl_update_left_height(AvlNode* node) { node->left_height = height_of(node->left); }
void avl_update_right_height(AvlNode* node) { node->right_height = height_of(node->right); }

// Needs a right child. Keys 1, 2, 3 chained to the right become 2 with children 1 and 3; a left
// subtree of 2 would move under 1.
void avl_rotate_left(AvlNode** slot)
{
    AvlNode* root = *slot;
    AvlNode* child = root->right;
    root->right = child->left;
    child->left = root;
    *slot = child;
    avl_update_right_height(root);
    avl_update_left_height(child);
}

void avl_rotate_right(AvlNode** slot)
{
    AvlNode* root = *slot;
    AvlNode* child = root->left;
    root->left = child->right;
    child->right = root;
    *slot = child;
    avl_update_left_height(root);
    avl_update_right_height(child);
}

void avl_rebalance(AvlNode** slot)
{
    AvlNode* n = *slot;
    if (n->left_height >= n->right_height + 2) {
        // When the inner grandchild is the taller one, a single rotation would only mirror the
        // imbalance. With 3 over 1 over 2, rotating 1 left first gives 3 over 2 over 1, which the
        // right rotation turns into 2 over 1 and 3.
        if (n->left->left_height < n->left->right_height) avl_rotate_left(&n->left);
        avl_rotate_right(slot);
    } else if (n->right_height >= n->left_height + 2) {
        if (n->right->right_height < n->right->left_height) avl_rotate_right(&n->right);
        avl_rotate_left(slot);
    }
}

bool avl_insert(AvlNode** slot, AvlNode* node, AvlNode** successor)
{
    AvlNode* n = *slot;
    if (!n) {
        *slot = node;
        if (successor) *successor = nullptr;
        return true;
    }
    bool inserted;
    if (node->key < n->key) {
        if (!n->left) {
            n->left = node;
            if (successor) *successor = n;
            inserted = true;
        } else {
            inserted = avl_insert(&n->left, node, successor);
        }
        if (inserted) avl_update_left_height(n);
    } else if (node->key > n->key) {
        if (!n->right) {
            n->right = node;
            // With no right subtree, n directly precedes the new key, so n's list successor
            // becomes the new node's; the list must therefore be up to date before each insertion.
            if (successor) *successor = n->next;
            inserted = true;
        } else {
            inserted = avl_insert(&n->right, node, successor);
        }
        if (inserted) avl_update_right_height(n);
    } else {
        // Equal, or a NaN key that compares neither way.
        if (successor) *successor = n;
        return false;
    }
    if (inserted) avl_rebalance(slot);
    return inserted;
}

// Detaches the leftmost node, letting its right child take its place. The subtree must not be
// empty.
AvlNode* avl_remove_min(AvlNode** slot, AvlNode** out)
{
    AvlNode* n = *slot;
    if (n->left) {
        AvlNode* m = avl_remove_min(&n->left, out);
        avl_update_left_height(n);
        avl_rebalance(slot);
        return m;
    }
    *slot = n->right;
    n->right = nullptr;
    n->right_height = 0;
    if (out) *out = n;
    return n;
}

// Stored floats are widened, not the argument narrowed, so a node with key 0.1f is not matched by
// the double 0.1.
AvlNode* avl_remove(AvlNode** slot, double key)
{
    AvlNode* n = *slot;
    if (!n) return nullptr;
    AvlNode* removed;
    if (key < (double)n->key) {
        removed = avl_remove(&n->left, key);
        if (removed) {
            avl_update_left_height(n);
            avl_rebalance(slot);
        }
        return removed;
    }
    if (key > (double)n->key) {
        removed = avl_remove(&n->right, key);
        if (removed) {
            avl_update_right_height(n);
            avl_rebalance(slot);
        }
        return removed;
    }
    if (key != (double)n->key) return nullptr; // NaN
    if (n->left && n->right) {
        AvlNode* m = nullptr;
        avl_remove_min(&n->right, &m);
        m->left = n->left;
        // The smallest node of the right subtree keeps the order when it replaces n. Its right
        // link is taken only now, since detaching it may have changed or rotated that subtree.
        m->right = n->right;
        *slot = m;
        avl_update_left_height(m);
        avl_update_right_height(m);
        avl_rebalance(slot);
    } else {
        *slot = n->left ? n->left : n->right;
    }
    // Cleared so that the node can be inserted again; its key, data and list links stay.
    n->left = n->right = nullptr;
    n->left_height = n->right_height = 0;
    return n;
}

AvlNode* avl_find(AvlNode** slot, double key)
{
    AvlNode* n = *slot;
    while (n) {
        if (key < (double)n->key)
            n = n->left;
        else if (key > (double)n->key)
            n = n->right;
        else
            break;
    }
    return n;
}
