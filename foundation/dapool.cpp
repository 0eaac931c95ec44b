// Dapool: a free list of equal blocks refilled from a DA and trimmed back to
// it in batches of at most 256, so the DA's lock is taken once per batch.
#include "foundation/dapool.h"

#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/memmap.h"

#include <cstring>

static_assert(sizeof(DAPOOL_MARKER) == POOL_MARKER_SIZE, "22 letters and a zero");

static inline void*& link_of(void* block) { return *(void**)block; }
static inline u8* marker_of(void* block) { return (u8*)block + sizeof(void*); }

static inline void push_marked(Dapool* pool, void* block)
{
    link_of(block) = pool->head;
    memcpy(marker_of(block), DAPOOL_MARKER, POOL_MARKER_SIZE);
    pool->head = block;
    pool->count++;
}

// A free list that goes on past its count (a link overwritten after the
// block's return, or a cycle) is cut at the link: what lies beyond cannot be
// told from garbage, so it is reported and left alone rather than followed.
static void cut_list(void** link)
{
    mem_report(ERRCAT_INCOHERENT, L"dapool: Free list longer than its count. mb=%p", *link);
    *link = nullptr;
}

Dapool* dapool_create(DA* da, u32 block_size, u32 refill)
{
    Dapool* pool = (Dapool*)mem_alloc_zero(sizeof(Dapool));
    if (!pool) return nullptr;
    if (!da && block_size) da = mem_da_for_size(block_size);
    pool->da = da;
    pool->block_size = da ? mem_da_block_size(da) : 0;
    pool->refill = refill;
    return pool;
}

void* dapool_pop(Dapool* pool)
{
    void* b = pool->head;
    if (!b) return nullptr;
    pool->head = link_of(b);
    pool->count--;
    memset(marker_of(b), 0, POOL_MARKER_SIZE);
    return b;
}

void dapool_push(Dapool* pool, void* block)
{
    if (memcmp(marker_of(block), DAPOOL_MARKER, POOL_MARKER_SIZE) == 0) {
        mem_report(ERRCAT_INCOHERENT, L"dapool_push(): Memory block already freed. mb=%p", block);
        return;
    }
    push_marked(pool, block);
}

int dapool_refill(Dapool* pool, u64 n)
{
    if (n == 0 || !pool->da) return -1;
    void* batch[DAPOOL_BATCH];
    for (u64 added = 0; added < n;) {
        size_t round = n - added < DAPOOL_BATCH ? (size_t)(n - added) : DAPOOL_BATCH;
        memset(batch, 0, round * sizeof(void*));
        size_t got = mem_da_alloc_batch(pool->da, batch, round);
        for (size_t i = 0; i < got; i++) push_marked(pool, batch[i]);
        if (got < round) return -1;
        added += got;
    }
    return 0;
}

void* dapool_alloc(Dapool* pool)
{
    if (!pool) return nullptr;
    if (!pool->head) {
        if (!pool->refill || dapool_refill(pool, pool->refill) != 0) return nullptr;
    }
    return dapool_pop(pool);
}

void dapool_free(Dapool* pool, void* block)
{
    if (pool && block) dapool_push(pool, block);
}

u64 dapool_trim(Dapool* pool, u64 n)
{
    if (n == 0 || !pool->da) return 0;
    void* batch[DAPOOL_BATCH];
    u64 done = 0;
    // The count bounds the walk: a list made circular by a block written
    // after its return would otherwise be popped (and freed) forever.
    while (done < n && pool->head && pool->count) {
        size_t k = 0;
        while (k < DAPOOL_BATCH && done + k < n && pool->head && pool->count) batch[k++] = dapool_pop(pool);
        mem_da_free_batch(pool->da, batch, k);
        done += k;
    }
    if (pool->head && !pool->count) cut_list(&pool->head);
    return done;
}

void dapool_take_all(Dapool* dst, Dapool* src)
{
    if (!src->head) return;
    // At most count links are followed; the count is corrected to what the
    // walk found.
    void* tail = src->head;
    u64 len = 1;
    while (link_of(tail) && len < src->count) {
        tail = link_of(tail);
        len++;
    }
    if (link_of(tail)) cut_list(&link_of(tail));
    link_of(tail) = dst->head;
    dst->head = src->head;
    dst->count += len;
    src->head = nullptr;
    src->count = 0;
}

void dapool_destroy(Dapool** var)
{
    if (!var || !*var) return;
    Dapool* pool = *var;
    *var = nullptr;
    if (pool->da) dapool_trim(pool, ~u64(0));
    mem_free(pool);
}

// ---- row arrays and the bare stack ----

static void** rows_alloc_in(u32 width, u32 rows, u32 element_size, bool moderated)
{
    size_t bytes = (size_t)rows * sizeof(void*);
    void** arr = (void**)(moderated ? mem_alloc_moderated_zero(bytes) : mem_alloc_zero(bytes));
    if (!arr) return nullptr;
    size_t row = (size_t)width * element_size;
    int r = moderated ? mem_alloc_moderated_batch_zero(arr, rows, row) : mem_alloc_batch_zero(arr, rows, row);
    if (r != 0) {
        mem_free(arr);
        return nullptr;
    }
    return arr;
}

void** rows_alloc(u32 width, u32 rows, u32 element_size) { return rows_alloc_in(width, rows, element_size, false); }
void** rows_alloc_moderated(u32 width, u32 rows, u32 element_size) { return rows_alloc_in(width, rows, element_size, true); }

void rows_free(void** rows, u32 width, u32 row_count)
{
    if (!rows) return;
    mem_free_batch(rows, row_count);
    mem_free(rows);
}

void rows_free_clear(void*** var, u32 width, u32 row_count)
{
    if (!var) return;
    void** rows = *var;
    *var = nullptr;
    rows_free(rows, width, row_count);
}

void* slist_pop(void** head)
{
    void* n = *head;
    if (n) *head = link_of(n);
    return n;
}

void slist_push(void** head, void* node)
{
    link_of(node) = *head;
    *head = node;
}
