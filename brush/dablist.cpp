#include "brush/dab.h"

#include "brush/stroke.h"
#include "foundation/dapool.h"
#include "foundation/err.h"
#include "foundation/mem.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>

namespace {

// Dabs are made and freed by the thousand per stroke: a block pool over an
// allocator of 512-byte blocks in 4 MB pages keeps that off the general heap.
DA* g_dab_da;
Dapool* g_dab_pool;
constexpr u32 DAB_BLOCK = 512;
static_assert(sizeof(DabNode) <= DAB_BLOCK, "a dab fits its pool block");

// Serial numbers stop short of the 32-bit limit.
constexpr i32 DAB_SERIAL_LIMIT = 0x7ffffff0;

} // namespace

int dab_pool_init()
{
    if (g_dab_pool) return 0;
    g_dab_da = mem_da_create(DAB_BLOCK, 0, DA_FLAG_PAGES_4M | DA_FLAG_MODERATED);
    if (!g_dab_da) return -1;
    g_dab_pool = dapool_create(g_dab_da, DAB_BLOCK, DAPOOL_BATCH);
    if (!g_dab_pool) {
        mem_da_destroy(&g_dab_da);
        return -1;
    }
    return 0;
}

void dab_pool_term()
{
    dapool_destroy(&g_dab_pool);
    mem_da_destroy(&g_dab_da);
}

DabNode* dab_node_alloc()
{
    if (!g_dab_pool && dab_pool_init() != 0) err_abort();
    DabNode* dab = (DabNode*)dapool_alloc(g_dab_pool);
    if (!dab) err_abort();
    dab->amount_now = dab->amount_deferred = dab->amount_total = dab->edge_amount = 0;
    dab->pending_next = dab->pending_prev = dab->batch_next = dab->secondary_next = dab->ring_next = nullptr;
    return dab;
}

// (The loop stays a loop: the memset it would become is that string store.)
__attribute__((optimize("no-tree-loop-distribute-patterns"))) DabNode* dab_node_alloc_zero()
{
    DabNode* dab = dab_node_alloc();
    // Sixteen bytes a store: the compiler made the memset of this known size
    // a string store, whose start-up cost a small dab more than its bytes.
    constexpr size_t kVectors = sizeof(DabNode) / 16;
    u8* p = (u8*)dab;
    for (size_t i = 0; i < kVectors; i++) _mm_storeu_si128((__m128i*)(p + i * 16), _mm_setzero_si128());
    if constexpr (sizeof(DabNode) % 16 != 0) memset(p + kVectors * 16, 0, sizeof(DabNode) % 16);
    return dab;
}

void dab_node_free(DabNode* dab)
{
    if (dab) dapool_free(g_dab_pool, dab);
}

DabNode* dab_node_new(StrokeCopy* copy, bool zeroed)
{
    if (copy->dab_counter >= DAB_SERIAL_LIMIT) {
        err_app(ERRCAT_INCOHERENT, L"Plot number is reached to the limit.");
        err_abort();
    }
    DabNode* dab = zeroed ? dab_node_alloc_zero() : dab_node_alloc();
    dab->serial = copy->dab_counter++;
    return dab;
}

void dab_list_append(DabList* list, DabNode* dab)
{
    dab->pending_next = nullptr;
    dab->pending_prev = list->last;
    if (list->last)
        list->last->pending_next = dab;
    else
        list->first = dab;
    list->last = dab;
    list->count++;
}

DabNode* dab_list_unlink(DabList* list, DabNode* dab)
{
    if (dab->pending_prev)
        dab->pending_prev->pending_next = dab->pending_next;
    else
        list->first = dab->pending_next;
    if (dab->pending_next)
        dab->pending_next->pending_prev = dab->pending_prev;
    else
        list->last = dab->pending_prev;
    dab->pending_next = dab->pending_prev = nullptr;
    list->count--;
    return dab;
}

void dab_list_clear(DabList* list)
{
    for (DabNode* dab = list->first; dab;) {
        DabNode* next = dab->pending_next;
        dab_node_free(dab);
        dab = next;
    }
    *list = {};
}

// Bottom-up merge sort over the ring links: runs of 1, 2, 4, ... are merged
// pairwise until one run remains. Taking from the left run on ties keeps it
// stable.
void dab_list_sort(StrokeCopy* copy)
{
    DabNode* head = copy->ring_first;
    for (i32 run = 1; head; run *= 2) {
        DabNode* rest = head;
        DabNode* out = nullptr;
        DabNode** tail = &out;
        i32 merges = 0;
        while (rest) {
            merges++;
            DabNode* left = rest;
            i32 left_n = 0;
            while (rest && left_n < run) {
                rest = rest->ring_next;
                left_n++;
            }
            DabNode* right = rest;
            i32 right_n = 0;
            while (rest && right_n < run) {
                rest = rest->ring_next;
                right_n++;
            }
            while (left_n > 0 || right_n > 0) {
                DabNode* take;
                if (right_n == 0 || (left_n > 0 && left->density_amount <= right->density_amount)) {
                    take = left;
                    left = left->ring_next;
                    left_n--;
                } else {
                    take = right;
                    right = right->ring_next;
                    right_n--;
                }
                *tail = take;
                tail = &take->ring_next;
            }
        }
        *tail = nullptr;
        head = out;
        if (merges <= 1) break;
    }
    copy->ring_first = head;
}
