/*
 * Exercises intrusive doubly linked lists and a balanced tree with GoogleTest, comparing results
 * with expected strings or standard containers. Nodes carry their own links, so the same object
 * can sit in two lists at once, and the tests own the storage while the lists hold addresses. List
 * tests change a list and then walk it both ways as a string of tags. Tree tests pair the tree
 * with an ordered list: an insertion reports the new key's successor, which is where the caller
 * links the node into that list, and a removal must be followed by an unlink from it.
 */
#include <gtest/gtest.h>

#include "foundation/avl.h"
#include "foundation/list.h"

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct Node {
    ListLinks links;  // first pair
    ListLinks links2; // second pair
    ListHead children;
    int key;
    char tag;
};

// Walks both directions and checks the head's ends; returns the tags in order.
std::string walk(const ListHead& h, size_t pair = 0)
{
    // Pair 0 follows links; a nonzero value follows links2. The heads store untyped pointers to
    // the start of a node, hence the casts.
    auto lk = [pair](void* n) { return pair ? &((Node*)n)->links2 : &((Node*)n)->links; };
    std::string fwd, back;
    void* prev = nullptr;
    for (void* n = h.first; n; n = lk(n)->next) {
        EXPECT_EQ(lk(n)->prev, prev);
        fwd += ((Node*)n)->tag;
        prev = n;
    }
    // Also covers the empty list: the loop never runs, prev stays null, and last must be null too.
    EXPECT_EQ(h.last, prev);
    for (void* n = h.last; n; n = lk(n)->prev) back += ((Node*)n)->tag;
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(fwd, back);
    return fwd;
}

// A counted head begins like a plain one; its ends are walked the same way.
std::string walk(const CountedListHead& c, size_t pair = 0) { return walk(ListHead{c.first, c.last}, pair); }

// Gives one node per character, with empty links and key 0. Link nodes only once the vector has
// its final size, since growth would move them and leave stale addresses in the lists.
std::vector<Node> make(const char* tags)
{
    std::vector<Node> v;
    for (const char* t = tags; *t; t++) v.push_back(Node{{}, {}, {}, 0, *t});
    return v;
}

} // namespace

TEST(List, AppendRemoveInsert)
{
    auto n = make("ABCD");
    ListHead h = {};
    for (auto& x : n) EXPECT_EQ(dlist_append(&h, &x), &x);
    EXPECT_EQ(walk(h), "ABCD");
    dlist_remove(&h, &n[0]);
    EXPECT_EQ(walk(h), "BCD");
    EXPECT_EQ(n[0].links.next, nullptr);
    EXPECT_EQ(n[0].links.prev, nullptr);
    dlist_remove(&h, &n[3]);
    EXPECT_EQ(walk(h), "BC");
    dlist_insert_before(&h, &n[1], &n[0]); // before the first
    dlist_insert_before(&h, nullptr, &n[3]); // null appends
    EXPECT_EQ(walk(h), "ABCD");
    // The inner call runs first and returns the node it unlinked, so this is a move: ABCD becomes
    // BCD, then A goes in before D, giving BCAD.
    dlist_insert_before(&h, &n[3], dlist_remove(&h, &n[0]));
    EXPECT_EQ(walk(h), "BCAD");
    ListHead one = {};
    dlist_append(&one, &n[0]);
    dlist_remove(&one, &n[0]);
    EXPECT_EQ(one.first, nullptr);
    EXPECT_EQ(one.last, nullptr);
}

TEST(List, SpliceAndRotate)
{
    auto n = make("ABCDXY");
    ListHead h = {}, o = {}, empty = {};
    for (int i = 0; i < 4; i++) dlist_append(&h, &n[i]);
    // Splicing an empty list must leave the target as it was.
    dlist_splice_before(&h, &n[1], &empty);
    EXPECT_EQ(walk(h), "ABCD");
    dlist_append(&o, &n[4]);
    dlist_append(&o, &n[5]);
    // X and Y go in before B in their own order, and the source head ends up empty rather than
    // still pointing at the moved nodes.
    dlist_splice_before(&h, &n[1], &o);
    EXPECT_EQ(walk(h), "AXYBCD");
    EXPECT_EQ(o.first, nullptr);
    EXPECT_EQ(o.last, nullptr);
    dlist_splice_before(&o, nullptr, &h); // into an empty list
    EXPECT_EQ(walk(o), "AXYBCD");
    EXPECT_EQ(h.first, nullptr);
    // Moves all six nodes back to h, so that taking out X and Y restores ABCD for the rotations.
    dlist_splice_before(&h, nullptr, &o);
    dlist_remove(&h, &n[4]);
    dlist_remove(&h, &n[5]);

    // Rotation keeps the cyclic order: with C first, A and B move behind D. Repeating it on a node
    // that is already first changes nothing.
    dlist_rotate_to_first(&h, &n[2]);
    EXPECT_EQ(walk(h), "CDAB");
    dlist_rotate_to_first(&h, &n[2]);
    EXPECT_EQ(walk(h), "CDAB");
    ListHead r = {};
    // h is CDAB here, but nodes are moved by array index, so r starts as ABCD. Making B last then
    // gives CDAB.
    for (int i = 0; i < 4; i++) dlist_append(&r, dlist_remove(&h, &n[i]));
    dlist_rotate_to_last(&r, &n[1]);
    EXPECT_EQ(walk(r), "CDAB");
    dlist_rotate_to_last(&r, &n[1]);
    EXPECT_EQ(walk(r), "CDAB");
}

TEST(List, CountedEmbeddedAndSecondPair)
{
    auto n = make("ABCDE");
    CountedListHead c = {}, d = {};
    EXPECT_EQ(list_append(&c, &n[0]), &n[0]);
    list_append(&c, &n[2]);
    list_insert_before(&c, &n[2], &n[1]);
    EXPECT_EQ(c.count, 3);
    list_append(&d, &n[3]);
    list_append(&d, &n[4]);
    // A counted splice moves the count along with the nodes: 3 + 2 gives 5 for the target and 0
    // for the source.
    list_splice_before(&c, nullptr, &d);
    EXPECT_EQ(c.count, 5);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(walk(c), "ABCDE");
    list_remove(&c, &n[2]);
    EXPECT_EQ(c.count, 4);
    EXPECT_EQ(walk(c), "ABDE");

    // The owner's children hang off the head right after its own pair.
    struct Owner {
        ListLinks links;
        ListHead children;
    } owner = {}, other = {};
    auto k = make("xyz");
    // The embedded calls take the owner itself and reach its child list from there, so the owner's
    // layout matters.
    dlist_append_embedded(&owner, &k[0]);
    dlist_append_embedded(&other, &k[1]);
    dlist_append_embedded(&other, &k[2]);
    dlist_splice_before_embedded(&owner, &k[0], &other);
    EXPECT_EQ(walk(owner.children), "yzx");
    EXPECT_EQ(other.children.first, nullptr);
    dlist_remove_embedded(&owner, &k[2]);
    EXPECT_EQ(walk(owner.children), "yx");

    // Second pair: the same nodes in another list at once.
    ListHead h2 = {};
    dlist_append_link2(&h2, &n[4]);
    dlist_insert_before_link2(&h2, &n[4], &n[0]);
    dlist_insert_before_link2(&h2, &n[4], &n[1]);
    EXPECT_EQ(walk(h2, 1), "ABE");
    // The walk over the first pair shows that linking A, B and E through the second pair left
    // their places in c alone.
    EXPECT_EQ(walk(c), "ABDE");
    dlist_remove_link2(&h2, &n[1]);
    EXPECT_EQ(walk(h2, 1), "AE");
}

TEST(List, InsertBeforeAtAnyOffset)
{
    struct Rec {
        int a, b, c;
        char tag;
        ListLinks links; // not at the start
    } r[4] = {};
    const char* tags = "ABCD";
    for (int i = 0; i < 4; i++) r[i].tag = tags[i];
    // The head still stores the start of each record; the byte offset tells the calls where its
    // links are.
    const size_t off = offsetof(Rec, links);
    ListHead h = {};
    linked_insert_before(&h, nullptr, &r[1], off);
    linked_insert_before(&h, nullptr, &r[3], off);
    linked_insert_before(&h, &r[1], &r[0], off);
    linked_insert_before(&h, &r[3], &r[2], off);
    std::string fwd, back;
    for (Rec* n = (Rec*)h.first; n; n = (Rec*)n->links.next) fwd += n->tag;
    for (Rec* n = (Rec*)h.last; n; n = (Rec*)n->links.prev) back += n->tag;
    EXPECT_EQ(fwd, "ABCD");
    EXPECT_EQ(back, "DCBA");

    // Removing the first, a middle and the last node relinks both ends.
    auto walk = [&] {
        std::string f, b;
        for (Rec* n = (Rec*)h.first; n; n = (Rec*)n->links.next) f += n->tag;
        for (Rec* n = (Rec*)h.last; n; n = (Rec*)n->links.prev) b.insert(b.begin(), n->tag);
        // On a mismatch both orders are returned, joined by a bar, so the comparison fails and its
        // message shows the two of them.
        return f == b ? f : f + "|" + b;
    };
    linked_remove(&h, &r[2], off);
    EXPECT_EQ(walk(), "ABD");
    EXPECT_EQ(r[2].links.next, nullptr);
    EXPECT_EQ(r[2].links.prev, nullptr);
    linked_remove(&h, &r[0], off);
    EXPECT_EQ(walk(), "BD");
    linked_remove(&h, &r[3], off);
    EXPECT_EQ(walk(), "B");
    linked_remove(&h, &r[1], off);
    EXPECT_EQ(h.first, nullptr);
    EXPECT_EQ(h.last, nullptr);
}

// Negative puts a first and zero means equal, which a stable sort must leave in place. Plain
// subtraction cannot overflow with the small keys used here.
static i32 by_key(const void* a, const void* b, void*) { return ((const Node*)a)->key - ((const Node*)b)->key; }
// Reads the node exactly as by_key does: the comparator gets the node's start even when the sort
// follows the second pair.
static i32 by_key2(const void* a, const void* b, void*)
{
    return ((const Node*)((const u8*)a))->key - ((const Node*)((const u8*)b))->key;
}

TEST(List, MergeSortIsStableAndRelinksEverything)
{
    // 3a 1 3b 2 gives 1 2 3a 3b.
    auto n = make("a1b2");
    int keys[] = {3, 1, 3, 2};
    ListHead h = {};
    for (int i = 0; i < 4; i++) {
        n[i].key = keys[i];
        dlist_append(&h, &n[i]);
    }
    list_merge_sort(&h, by_key, nullptr);
    EXPECT_EQ(walk(h), "12ab");

    ListHead e = {};
    list_merge_sort(&e, by_key, nullptr);
    EXPECT_EQ(e.first, nullptr);
    ListHead one = {};
    Node single{{}, {}, {}, 5, 's'};
    dlist_append(&one, &single);
    list_merge_sort(&one, by_key, nullptr);
    EXPECT_EQ(walk(one), "s");

    // Random lists of every length up to 70 against a stable sort, on both pairs.
    std::mt19937 rng(7);
    for (int len = 0; len <= 70; len++) {
        // Sized up front, so the addresses stored in both lists and in ref stay valid.
        std::vector<Node> v(len);
        ListHead a = {}, b = {};
        CountedListHead c = {};
        for (int i = 0; i < len; i++) {
            // Only six distinct keys, so longer lists are full of ties and a sort that is not
            // stable would show.
            v[i].key = (int)(rng() % 6);
            // Tags run from 33 to at most 102, distinct printable characters, so equal keys can
            // still be told apart.
            v[i].tag = (char)(33 + i);
            dlist_append(&a, &v[i]);
            dlist_insert_before_link2(&b, nullptr, &v[i]);
        }
        std::vector<Node*> ref;
        for (auto& x : v) ref.push_back(&x);
        std::stable_sort(ref.begin(), ref.end(), [](Node* x, Node* y) { return x->key < y->key; });
        std::string want;
        for (Node* x : ref) want += x->tag;
        list_merge_sort(&a, by_key, nullptr);
        EXPECT_EQ(walk(a), want) << len;
        list_merge_sort_link2(&b, by_key2, nullptr);
        EXPECT_EQ(walk(b, 1), want) << len;
        (void)c;
    }
    CountedListHead counted = {};
    // h was sorted to 12ab; moving nodes by array index restores the unsorted order a1b2 before
    // the counted sort.
    for (int i = 0; i < 4; i++) list_append(&counted, dlist_remove(&h, &n[i]));
    list_merge_sort(&counted, by_key, nullptr);
    EXPECT_EQ(counted.count, 4);
    EXPECT_EQ(walk(counted), "12ab");
}

// ---- the float-keyed tree ----

namespace {

// Returns the measured height, 0 for an empty subtree and 1 for a leaf, and compares it with the
// heights stored in the parent. The bounds are exclusive and narrow on the way down, so a
// misplaced or duplicate key fails even deep below the ancestor it conflicts with.
int check_tree(AvlNode* n, float lo, float hi)
{
    if (!n) return 0;
    EXPECT_GT(n->key, lo);
    EXPECT_LT(n->key, hi);
    int l = check_tree(n->left, lo, n->key);
    int r = check_tree(n->right, n->key, hi);
    EXPECT_EQ(n->left_height, l);
    EXPECT_EQ(n->right_height, r);
    EXPECT_LE(std::abs(l - r), 1) << "unbalanced at " << n->key;
    return 1 + std::max(l, r);
}

// Checks that the tree is well formed and that the linked list holds exactly the keys of ref in
// ascending order, the order in which a set iterates.
void check_all(AvlNode* root, const ListHead& order, const std::set<float>& ref)
{
    check_tree(root, -1e30f, 1e30f);
    std::vector<float> keys;
    AvlNode* prev = nullptr;
    for (AvlNode* n = (AvlNode*)order.first; n; n = n->next) {
        EXPECT_EQ(n->prev, prev);
        keys.push_back(n->key);
        prev = n;
    }
    EXPECT_EQ(order.last, prev);
    EXPECT_EQ(keys, std::vector<float>(ref.begin(), ref.end()));
}

} // namespace

TEST(Avl, AscendingInsertionsGiveHeightThreeWithFourAtTheRoot)
{
    std::vector<AvlNode> n(7);
    AvlNode* root = nullptr;
    ListHead order = {};
    std::set<float> ref;
    for (int i = 0; i < 7; i++) {
        n[i] = AvlNode{};
        n[i].key = (float)(i + 1);
        // A non-null marker, so the null check below proves that the insertion wrote the result: a
        // new largest key has no successor.
        AvlNode* succ = (AvlNode*)1;
        ASSERT_TRUE(avl_insert(&root, &n[i], &succ));
        EXPECT_EQ(succ, nullptr);
        dlist_insert_before_link2(&order, succ, &n[i]);
        ref.insert(n[i].key);
        check_all(root, order, ref);
    }
    // Seven ascending keys would form a chain of height 7 without rebalancing; here they must end
    // as a full tree of height 3.
    EXPECT_EQ(root->key, 4.0f);
    EXPECT_EQ(1 + std::max(root->left_height, root->right_height), 3);

    AvlNode dup = {};
    dup.key = 5.0f;
    AvlNode* existing = nullptr;
    // A duplicate is refused, and the out parameter then names the node already holding the key
    // instead of a successor.
    EXPECT_FALSE(avl_insert(&root, &dup, &existing));
    EXPECT_EQ(existing, &n[4]);
    check_all(root, order, ref);

    EXPECT_EQ(avl_find(&root, 6.0), &n[5]);
    EXPECT_EQ(avl_find(&root, 6.5), nullptr);
    EXPECT_EQ(avl_remove(&root, 9.0), nullptr);
    check_all(root, order, ref);

    // The root has two children: its in-order successor takes its place.
    AvlNode* r = avl_remove(&root, 4.0);
    ASSERT_EQ(r, &n[3]);
    EXPECT_EQ(r->left, nullptr);
    EXPECT_EQ(r->right, nullptr);
    EXPECT_EQ(root->key, 5.0f);
    // The tree removal is followed by a separate unlink; without it check_all would still find 4
    // in the list.
    dlist_remove_link2(&order, r);
    ref.erase(4.0f);
    check_all(root, order, ref);
}

TEST(Avl, RandomInsertionsAndRemovalsKeepBalanceAndOrder)
{
    std::mt19937 rng(99);
    std::vector<AvlNode> pool(400);
    AvlNode* root = nullptr;
    ListHead order = {};
    std::set<float> ref;
    std::vector<AvlNode*> free_nodes;
    for (auto& n : pool) free_nodes.push_back(&n);
    for (int step = 0; step < 3000; step++) {
        // Gives 500 possible keys from -40 to 84.75 in steps of 0.25. These are exact in a float,
        // so comparing for equality is sound.
        float key = (float)(rng() % 500) * 0.25f - 40.0f;
        // About two steps in three insert while nodes are free; the rest remove, as does any step
        // once the pool has run out.
        if (rng() % 3 && !free_nodes.empty()) {
            AvlNode* n = free_nodes.back();
            *n = AvlNode{};
            n->key = key;
            AvlNode* succ = nullptr;
            bool ok = avl_insert(&root, n, &succ);
            ASSERT_EQ(ok, !ref.count(key));
            if (ok) {
                // Taken from the free list only on success, so a node refused as a duplicate is
                // reset and used again by a later insertion.
                free_nodes.pop_back();
                // The key is not in ref yet, so the first greater key is the successor the tree
                // should report; 1e30 stands for none on both sides.
                auto it = ref.upper_bound(key);
                EXPECT_EQ(succ ? succ->key : 1e30f, it == ref.end() ? 1e30f : *it);
                dlist_insert_before_link2(&order, succ, n);
                ref.insert(key);
            } else {
                EXPECT_EQ(succ->key, key);
            }
        } else {
            AvlNode* r = avl_remove(&root, key);
            ASSERT_EQ(r != nullptr, ref.count(key) == 1);
            if (r) {
                EXPECT_EQ(r->key, key);
                dlist_remove_link2(&order, r);
                ref.erase(key);
                free_nodes.push_back(r);
            }
        }
        check_all(root, order, ref);
        // One broken link would fail in all later steps too, so the loop ends at the first failing
        // one.
        if (HasFailure()) break;
    }
    // Draining by the minimum gives the keys in order.
    std::vector<float> drained;
    while (root) {
        AvlNode* m = nullptr;
        avl_remove_min(&root, &m);
        drained.push_back(m->key);
        // Only the tree is checked while draining, because the ordered list is no longer kept in
        // step.
        check_tree(root, -1e30f, 1e30f);
    }
    EXPECT_EQ(drained, std::vector<float>(ref.begin(), ref.end()));
}
