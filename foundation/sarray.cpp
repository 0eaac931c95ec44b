// Radix directory, sparse array and block array. None of them locks: each
// belongs to one owner. Segments are only added, never moved, so pointers
// into them stay valid until the array is cleared.
#include "foundation/sarray.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cstring>

static const u64 NO_LEAF = ~u64(0);
// Fifteen levels of 4 bits cover 60-bit keys; a sixteenth would make radix_slot shift a 64-bit
// value by 64, which is undefined.
static const u32 MAX_LEVELS = 15;

// With no levels, the directory covers the single key base_key, whose value sits in root itself;
// nodes appear once radix_slot meets another key.
void radix_init(RadixDirectory* dir, u64 base_key)
{
    dir->root = nullptr;
    dir->cached_leaf = nullptr;
    dir->low = base_key;
    dir->high = base_key + 1;
    dir->cached_key = NO_LEAF;
    dir->levels = 0;
    dir->top_shift = 0;
}

// Takes 4 key bits per level, highest first, and returns the address of the value's slot, which
// may still hold null. The key must already lie within low to high - 1. The last node is cached so
// that the 16 keys sharing it skip the walk.
static void** radix_walk(RadixDirectory* dir, u64 key, bool create)
{
    if (dir->levels == 0) return &dir->root;
    void** p = &dir->root;
    void** node = nullptr;
    for (int s = 4 * (dir->levels - 1); s >= 0; s -= 4) {
        if (!*p) {
            if (!create) return nullptr;
            *p = mem_alloc_zero(16 * sizeof(void*));
            if (!*p) return nullptr;
        }
        node = (void**)*p;
        p = &node[(key >> s) & 15];
    }
    dir->cached_leaf = node;
    dir->cached_key = key >> 4;
    return p;
}

void** radix_slot(RadixDirectory* dir, u64 key)
{
    if (dir->cached_leaf && (key >> 4) == dir->cached_key) return &dir->cached_leaf[key & 15];
    // Each round puts a new root above the old one, covering 16 times the range, until the key
    // fits; existing nodes do not move. With base 0, key 300 takes three rounds (16, 256, 4096
    // keys), and radix_walk then follows the digits 1, 2 and 12.
    while (key < dir->low || key >= dir->high) {
        if (dir->levels >= MAX_LEVELS) return nullptr;
        void** node = (void**)mem_alloc_zero(16 * sizeof(void*));
        if (!node) return nullptr;
        node[(dir->low >> dir->top_shift) & 15] = dir->root;
        dir->root = node;
        dir->levels++;
        dir->top_shift = (u8)(4 * dir->levels);
        dir->low &= ~((u64(1) << dir->top_shift) - 1);
        dir->high = dir->low + (u64(1) << dir->top_shift);
    }
    return radix_walk(dir, key, true);
}

void** radix_find(RadixDirectory* dir, u64 key)
{
    if (dir->cached_leaf && (key >> 4) == dir->cached_key) return &dir->cached_leaf[key & 15];
    if (key < dir->low || key >= dir->high) return nullptr;
    return radix_walk(dir, key, false);
}

void radix_free_subtree(RadixDirectory* dir, void* node, int depth)
{
    if (!node) return;
    // depth counts the node levels left; at 0 the pointer is a stored segment, which is freed too.
    // Whatever is put in a slot must therefore be a mem_alloc block that the directory owns.
    if (depth > 0)
        for (int i = 0; i < 16; i++) radix_free_subtree(dir, ((void**)node)[i], depth - 1);
    mem_free(node);
}

void radix_free(RadixDirectory* dir)
{
    radix_free_subtree(dir, dir->root, dir->levels);
    dir->root = nullptr;
    dir->cached_leaf = nullptr;
    dir->cached_key = NO_LEAF;
}

// ---- sparse array ----

SparseArray* sarray_create()
{
    SparseArray* a = (SparseArray*)mem_alloc_zero(sizeof(SparseArray));
    if (a) sarray_init(a);
    return a;
}

void sarray_init(SparseArray* a)
{
    radix_init(&a->dir, 0);
    a->count = 0;
    a->cached_no = -1;
    a->cached_seg = nullptr;
}

// The array can be filled again at once, since the zeroed key range is empty and radix_slot grows
// it. Zeroing leaves cached_no at 0, a real segment number, which is why sarray_get and sarray_set
// also test cached_seg.
void sarray_clear(SparseArray* a)
{
    radix_free(&a->dir);
    memset(a, 0, sizeof(*a));
}

void sarray_destroy(SparseArray** var)
{
    if (!var || !*var) return;
    sarray_clear(*var);
    mem_free_clear(var);
}

void sarray_reset(SparseArray* a) { a->count = 0; }
void sarray_set_count(SparseArray* a, u32 n) { a->count = n; }
u32 sarray_count(const SparseArray* a) { return a->count; }

void** sarray_segment(SparseArray* a, u32 segment)
{
    void** slot = radix_find(&a->dir, segment);
    if (!slot) {
        mem_report(ERRCAT_INCOHERENT, L"Array directory entry is not allocated.");
        return nullptr;
    }
    if (!*slot) {
        mem_report(ERRCAT_INCOHERENT, L"Array segment is not allocated.");
        return nullptr;
    }
    a->cached_no = (i32)segment;
    a->cached_seg = (void**)*slot;
    return a->cached_seg;
}

void** sarray_segment_alloc(SparseArray* a, u32 segment)
{
    void** slot = radix_slot(&a->dir, segment);
    if (!slot) return nullptr;
    if (!*slot && !(*slot = mem_alloc(SARRAY_SEGMENT_COUNT * sizeof(void*)))) return nullptr;
    a->cached_no = (i32)segment;
    a->cached_seg = (void**)*slot;
    return a->cached_seg;
}

void* sarray_get(SparseArray* a, i32 index)
{
    // The unsigned compare also refuses negative indexes: -1 becomes 4294967295, which no count
    // exceeds.
    if ((u32)index >= a->count) return nullptr;
    i32 seg = index >> SARRAY_SEGMENT_SHIFT;
    void** s = seg == a->cached_no && a->cached_seg ? a->cached_seg : sarray_segment(a, (u32)seg);
    return s ? s[index & (SARRAY_SEGMENT_COUNT - 1)] : nullptr;
}

ErrorCode sarray_set(SparseArray* a, i32 index, void* element)
{
    if (index < 0) return 1413; // ERROR_INVALID_INDEX
    i32 seg = index >> SARRAY_SEGMENT_SHIFT;
    void** s = seg == a->cached_no && a->cached_seg ? a->cached_seg : sarray_segment_alloc(a, (u32)seg);
    if (!s) return ERR_NOMEM;
    s[index & (SARRAY_SEGMENT_COUNT - 1)] = element;
    if (a->count < (u32)index + 1) a->count = (u32)index + 1;
    return 0;
}

ErrorCode sarray_take(SparseArray* a, SparseArray* other)
{
    // Moving the whole directory keeps every segment at its number and
    // cannot fail.
    radix_free(&a->dir);
    a->dir = other->dir;
    a->count = other->count;
    a->cached_no = -1;
    a->cached_seg = nullptr;
    // Drops the pointers without freeing them, since the segments now belong to a; clearing other
    // instead would free them under a.
    sarray_init(other);
    return 0;
}

void sarray_reverse(SparseArray* a)
{
    u32 n = a->count;
    // The two ends can lie in different segments, so each keeps its own pointer; the array's
    // single cache would be replaced at each swap. Of five elements, 0 swaps with 4 and 1 with 3,
    // while 2 stays.
    void** front = nullptr;
    void** back = nullptr;
    i64 front_no = -1, back_no = -1;
    for (u32 d = 0; d < n / 2; d++) {
        u32 e = n - 1 - d;
        if ((i64)(d >> SARRAY_SEGMENT_SHIFT) != front_no) {
            front_no = d >> SARRAY_SEGMENT_SHIFT;
            if (!(front = sarray_segment(a, (u32)front_no))) return;
        }
        if ((i64)(e >> SARRAY_SEGMENT_SHIFT) != back_no) {
            back_no = e >> SARRAY_SEGMENT_SHIFT;
            if (!(back = sarray_segment(a, (u32)back_no))) return;
        }
        void** x = &front[d & (SARRAY_SEGMENT_COUNT - 1)];
        void** y = &back[e & (SARRAY_SEGMENT_COUNT - 1)];
        void* t = *x;
        *x = *y;
        *y = t;
    }
}

// ---- block array ----

static u32 log2_ceil(u32 v)
{
    u32 l = 0;
    while ((u64(1) << l) < v) l++;
    return l;
}

void barray_init(BlockArray* a, u32 per_segment, u32 element_size)
{
    radix_init(&a->dir, 0);
    // Both sizes are rounded up to powers of two so that positions come from shifts and masks: 100
    // elements of 24 bytes become 128 of 32, with index_mask 127. Elements therefore lie
    // element_size apart, not the size asked for.
    a->per_segment_log = log2_ceil(per_segment ? per_segment : 1);
    a->per_segment = 1u << a->per_segment_log;
    a->index_mask = a->per_segment - 1;
    a->element_log = log2_ceil(element_size ? element_size : 1);
    a->element_size = 1u << a->element_log;
    a->count = 0;
    a->cached_no = -1;
    a->cached_seg = nullptr;
}

BlockArray* barray_create(u32 per_segment, u32 element_size)
{
    BlockArray* a = (BlockArray*)mem_alloc_zero(sizeof(BlockArray));
    if (a) barray_init(a, per_segment, element_size);
    return a;
}

// The sizes are zeroed along with the directory, so barray_init must run before the array is
// filled again.
void barray_clear(BlockArray* a)
{
    radix_free(&a->dir);
    memset(a, 0, sizeof(*a));
}

void barray_destroy(BlockArray** var)
{
    if (!var || !*var) return;
    barray_clear(*var);
    mem_free_clear(var);
}

void barray_reset(BlockArray* a) { a->count = 0; }

// Makes the segment on first use and returns its start; count is not changed here. 128 elements of
// 32 bytes take 128 << 5 = 4096 bytes.
u8* barray_segment_alloc(BlockArray* a, u32 segment)
{
    void** slot = radix_slot(&a->dir, segment);
    if (!slot) return nullptr;
    if (!*slot && !(*slot = mem_alloc((size_t)a->per_segment << a->element_log))) return nullptr;
    a->cached_no = (i32)segment;
    a->cached_seg = (u8*)*slot;
    return a->cached_seg;
}

// A segment not yet allocated gives null without a message, whereas sarray_segment reports it as
// an error.
u8* barray_segment(BlockArray* a, u32 segment)
{
    void** slot = radix_find(&a->dir, segment);
    if (!slot || !*slot) return nullptr;
    a->cached_no = (i32)segment;
    a->cached_seg = (u8*)*slot;
    return a->cached_seg;
}
