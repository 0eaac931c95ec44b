// Threads refilling from one DA at the same time each make new pages outside
// the DA's lock: every block handed out is distinct and whole, the free
// count stays exact, and once everything is given back no page is left in
// use.
#include <gtest/gtest.h>

#include "foundation/da.h"
#include "foundation/mem.h"
#include "memtest_reports.h"

#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr u32 k_block = 8192;
constexpr int k_threads = 8, k_rounds = 3, k_per_round = 640; // 1.25 pages a round

struct Taken {
    std::vector<void*> blocks;
    int failures = 0;
};

// Each round takes its blocks in batches of 256 (the DA has none free, so
// most batches need a new page), stamps both ends of every block with its
// own tag, and frees the first half again before the next round.
void refill(DA* da, int id, Taken* out)
{
    for (int round = 0; round < k_rounds; round++) {
        std::vector<void*> got(k_per_round, nullptr);
        for (int k = 0; k < k_per_round; k += 256) {
            const size_t n = k + 256 <= k_per_round ? 256 : (size_t)(k_per_round - k);
            if (mem_da_alloc_batch(da, &got[k], n) != n) out->failures++;
        }
        for (int k = 0; k < k_per_round; k++) {
            if (!got[k]) continue;
            const u64 tag = (u64)id << 32 | (u64)(round * k_per_round + k);
            memcpy(got[k], &tag, 8);
            memcpy((u8*)got[k] + k_block - 8, &tag, 8);
        }
        mem_da_free_batch(da, got.data(), k_per_round / 2);
        out->blocks.insert(out->blocks.end(), got.begin() + k_per_round / 2, got.end());
    }
}

} // namespace

TEST(DaRefill, ThreadsMakingPagesAtOnceGetDistinctWholeBlocks)
{
    ASSERT_EQ(mem_init(), 0);
    ReportWatch watch;
    DA* da = mem_da_create(k_block, 0, DA_FLAG_PAGES_4M);
    ASSERT_NE(da, nullptr);
    Taken taken[k_threads];
    std::vector<std::thread> ts;
    for (int i = 0; i < k_threads; i++) ts.emplace_back(refill, da, i, &taken[i]);
    for (auto& t : ts) t.join();

    std::set<void*> seen;
    size_t live = 0;
    int bad = 0;
    for (int i = 0; i < k_threads; i++) {
        EXPECT_EQ(taken[i].failures, 0) << i;
        for (size_t k = 0; k < taken[i].blocks.size(); k++) {
            void* b = taken[i].blocks[k];
            const int round = (int)(k / (k_per_round / 2));
            const u64 tag = (u64)i << 32 | (u64)(round * k_per_round + k_per_round / 2 + k % (k_per_round / 2));
            u64 head, tail;
            memcpy(&head, b, 8);
            memcpy(&tail, (u8*)b + k_block - 8, 8);
            if (head != tag || tail != tag || ((uintptr_t)b & (k_block - 1))) bad++;
            if (!seen.insert(b).second) bad++;
            live++;
        }
    }
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(live, (size_t)k_threads * k_rounds * (k_per_round / 2));
    // Every block of a listed page is either live or counted free.
    u64 blocks_on_pages = 0;
    for (const ListHead* list : {&da->partial, &da->full})
        for (const DaPage* p = (const DaPage*)list->first; p; p = (const DaPage*)p->h.links.next)
            blocks_on_pages += da->per_page;
    if (da_layout_checked("the blocks of the DA's pages, live or counted free")) {
        EXPECT_EQ(blocks_on_pages, live + mem_da_free_count(da));
    }

    for (int i = 0; i < k_threads; i++) mem_da_free_batch(da, taken[i].blocks.data(), taken[i].blocks.size());
    EXPECT_EQ(mem_da_free_count(da), 0u);
    EXPECT_EQ(da->partial.first, nullptr);
    EXPECT_EQ(da->full.first, nullptr);
    mem_da_destroy(&da);
    EXPECT_TRUE(watch.take().empty());
}
