// The font engine's intrusive hash lists: the catalogue finds font files by
// path and families by name through them. A node begins with its ordered-list
// links (kept by the owner, foundation/list.h) and then its bucket link, hash
// and bucket; the key lies in the record at the list's key offset.
#pragma once

#include "foundation/base.h"

#include <cstddef>

struct HashNode {
    void* next;
    void* prev;
    HashNode* chain;
    u32 hash;
    u32 bucket;
};

enum HashKeyKind : u8 {
    HASHKEY_HELD_STRING = 0,   // a wide string pointer in the record
    HASHKEY_STORED_STRING = 1, // a wide string array in the record
    HASHKEY_U32 = 2,
};

struct HashList {
    void* first; // the owner's ordered list of nodes
    void* last;
    HashNode** buckets;
    u32 bits;
    u8 key_kind;
    u16 key_offset;
};

// Clamps the expected count to 16..262144; the bucket count is the largest
// power of two below it. 0 or -1.
int hashlist_init(HashList* list, u32 expected, HashKeyKind kind, size_t key_offset);
void hashlist_free(HashList* list);
// Strings compare without case and hash over their characters without the
// terminator (callers lower-case keys that must meet whatever their case).
// false: a node of an equal key is there already, the new one is left out.
bool hashlist_insert(HashList* list, HashNode* node, const void* key, u32 key_bytes);
HashNode* hashlist_find(const HashList* list, const void* key, u32 key_bytes);
HashNode* hashlist_remove(HashList* list, HashNode* node);
