/*
 * Chains caller-owned nodes into buckets by hash, allocating nothing but the bucket array. An
 * insert stores the full hash and bucket number in the node; a find compares that hash before the
 * costlier key, and a remove goes straight to the stored bucket. Inserting needs a successful init
 * first, while find and remove return null once the buckets are gone.
 */
#include "text/tthash.h"

#include "foundation/hash.h"
#include "foundation/mem.h"

#include <cwchar>

int hashlist_init(HashList* list, u32 expected, HashKeyKind kind, size_t key_offset)
{
    if (expected < 16) expected = 16;
    if (expected > 262144) expected = 262144;
    u32 bits = 31 - __builtin_clz(expected);
    // An exact power drops one more bit, keeping the bucket count strictly below the expected
    // count: 100 gives 64 buckets, 16 gives 8.
    if ((1u << bits) == expected) bits--;
    list->first = list->last = nullptr;
    list->bits = bits;
    list->key_kind = (u8)kind;
    list->key_offset = (u16)key_offset;
    list->buckets = (HashNode**)mem_alloc_moderated_zero(sizeof(HashNode*) << bits);
    return list->buckets ? 0 : -1;
}

void hashlist_free(HashList* list)
{
    mem_free_opt(list->buckets);
    list->buckets = nullptr;
}

namespace {

const void* node_key(const HashList* list, const HashNode* node)
{
    const u8* p = (const u8*)node + list->key_offset;
    if (list->key_kind == HASHKEY_HELD_STRING) return *(const wchar_t* const*)p;
    return p;
}

bool keys_equal(const HashList* list, const void* a, const void* b)
{
    if (list->key_kind == HASHKEY_U32) return *(const u32*)a == *(const u32*)b;
    return _wcsicmp((const wchar_t*)a, (const wchar_t*)b) == 0;
}

} // namespace

bool hashlist_insert(HashList* list, HashNode* node, const void* key, u32 key_bytes)
{
    const u32 h = hash_bytes(key, key_bytes, 0), b = hash_fold(h, list->bits);
    HashNode** at = &list->buckets[b];
    // The walk ends on the empty link after the last node, so the new node joins the tail.
    for (; *at; at = &(*at)->chain)
        if ((*at)->hash == h && keys_equal(list, node_key(list, *at), key)) return false;
    node->hash = h;
    node->bucket = b;
    node->chain = nullptr;
    *at = node;
    return true;
}

HashNode* hashlist_find(const HashList* list, const void* key, u32 key_bytes)
{
    if (!list->buckets) return nullptr;
    const u32 h = hash_bytes(key, key_bytes, 0);
    for (HashNode* n = list->buckets[hash_fold(h, list->bits)]; n; n = n->chain)
        if (n->hash == h && keys_equal(list, node_key(list, n), key)) return n;
    return nullptr;
}

HashNode* hashlist_remove(HashList* list, HashNode* node)
{
    // A bucket number outside the array means the node was never filed here.
    if (!list->buckets || node->bucket >> list->bits) return nullptr;
    for (HashNode** at = &list->buckets[node->bucket]; *at; at = &(*at)->chain)
        if (*at == node) {
            *at = node->chain;
            node->chain = nullptr;
            return node;
        }
    return nullptr;
}
