// Eight threads hammer the allocation calls over every size class while a
// shadow map of live blocks checks that no two blocks ever overlap; after
// everything is freed the manager's figures return to where they started.
#include <gtest/gtest.h>

#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "memtest_reports.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

std::mutex g_shadow_lock;
std::map<uintptr_t, uintptr_t> g_shadow; // start -> end of live blocks
std::atomic<int> g_overlaps{0}, g_corrupt{0}, g_failures{0};

void shadow_add(void* p, size_t size)
{
    uintptr_t a = (uintptr_t)p, e = a + size;
    std::lock_guard<std::mutex> g(g_shadow_lock);
    auto it = g_shadow.lower_bound(a);
    if (it != g_shadow.end() && it->first < e) g_overlaps++;
    if (it != g_shadow.begin() && std::prev(it)->second > a) g_overlaps++;
    g_shadow[a] = e;
}

void shadow_remove(void* p)
{
    std::lock_guard<std::mutex> g(g_shadow_lock);
    g_shadow.erase((uintptr_t)p);
}

struct Live {
    u8* p = nullptr;
    size_t size = 0;
    u64 tag = 0;
};

// The first and last 8 bytes carry the owner's tag; a block handed out twice
// or overwritten by a neighbour shows up as a wrong tag.
void stamp(Live& b)
{
    memcpy(b.p, &b.tag, 8);
    memcpy(b.p + b.size - 8, &b.tag, 8);
}

bool check(const Live& b, size_t upto)
{
    u64 h, t;
    memcpy(&h, b.p, 8);
    memcpy(&t, b.p + upto - 8, 8);
    return h == b.tag && t == b.tag;
}

void release(Live& b)
{
    if (!check(b, b.size)) g_corrupt++;
    shadow_remove(b.p);
    mem_free(b.p);
    b = Live{};
}

size_t random_size(std::mt19937_64& rng)
{
    // Every class from 64 bytes to 2 MB; the large ones less often to keep the
    // working set near 1 GB.
    u32 shift = 6 + (u32)(rng() % 16);
    if (shift > 16 && rng() % 8) shift = 6 + (u32)(rng() % 11);
    size_t hi = size_t(1) << shift;
    size_t lo = shift == 6 ? 8 : hi / 2 + 1;
    return lo + rng() % (hi - lo + 1);
}

void worker(int id, int ops)
{
    std::mt19937_64 rng(1234 + id);
    std::vector<Live> slots(96);
    u64 seq = 0;
    for (int i = 0; i < ops; i++) {
        Live& b = slots[rng() % slots.size()];
        u32 op = (u32)(rng() % 10);
        if (b.p && op < 4) {
            release(b);
        } else if (b.p && op < 7) {
            // Resize, keeping the tagged head.
            size_t n = random_size(rng);
            if (!check(b, b.size)) g_corrupt++;
            void* v = b.p;
            size_t out = 0;
            // The old block may be freed inside the call and handed to another
            // thread at once, so it leaves the shadow map first.
            shadow_remove(b.p);
            int r = (op == 6) ? mem_grow(&v, &out, n) : mem_realloc(&v, &out, n, 8);
            if (r != 0) {
                g_failures++;
                shadow_add(b.p, b.size);
                continue;
            }
            b.p = (u8*)v;
            u64 h;
            memcpy(&h, b.p, 8);
            if (h != b.tag) g_corrupt++;
            shadow_add(b.p, out);
            b.size = out;
            stamp(b);
        } else if (!b.p) {
            size_t n = random_size(rng);
            bool moderated = rng() % 4 == 0;
            bool zero = rng() % 4 == 0;
            void* p = moderated ? (zero ? mem_alloc_moderated_zero(n) : mem_alloc_moderated(n))
                                : (zero ? mem_alloc_zero(n) : mem_alloc(n));
            if (!p) {
                g_failures++;
                continue;
            }
            b.p = (u8*)p;
            b.size = mem_block_size(p);
            if (b.size < n) g_corrupt++;
            if (zero && (b.p[0] | b.p[n - 1])) g_corrupt++;
            b.tag = ((u64)id << 56) | ++seq;
            shadow_add(b.p, b.size);
            stamp(b);
        }
    }
    for (Live& b : slots)
        if (b.p) release(b);
}

// Figures that must come back once everything is freed; the map pages and
// directory pages made on the way stay until exit, so they are taken out.
struct Figures {
    u64 mapped, committed, cached, chunks, records, large;
};

Figures figures_now()
{
    MemStatsDetail d;
    mem_stats_detail(&d);
    u64 map = d.map_pages * 0x10000;
    return {d.mapped - map - d.dir_mapped, d.committed - map - d.dir_committed, d.cached, d.chunks, d.records,
            d.large_blocks};
}

} // namespace

TEST(MemStress, EightThreadsNeverGetOverlappingBlocksAndFiguresReturn)
{
    ASSERT_EQ(mem_init(), 0);
    ReportWatch watch;
    // Make every pool-set DA exist, so the base includes their records.
    for (u32 s = 6; s <= 21; s++) {
        mem_free(mem_alloc(size_t(1) << s));
        mem_free(mem_alloc_moderated(size_t(1) << s));
    }
    // Everything held free goes back (in guard-page mode the quarantine of
    // freed blocks too, which otherwise keeps their address space).
    mem_reclaim();
    Figures base = figures_now();
    MemStats base_stats;
    mem_stats(&base_stats);

    const int threads = 8, ops = 400000;
    std::vector<std::thread> ts;
    for (int i = 0; i < threads; i++) ts.emplace_back(worker, i, ops);
    for (auto& t : ts) t.join();

    EXPECT_EQ(g_overlaps.load(), 0);
    EXPECT_EQ(g_corrupt.load(), 0);
    EXPECT_EQ(g_failures.load(), 0);
    EXPECT_TRUE(g_shadow.empty());
    EXPECT_TRUE(watch.take().empty());

    mem_reclaim();
    Figures end = figures_now();
    EXPECT_EQ(end.mapped, base.mapped);
    EXPECT_EQ(end.committed, base.committed);
    EXPECT_EQ(end.cached, 0u);
    EXPECT_EQ(end.chunks, base.chunks);
    EXPECT_EQ(end.records, base.records);
    EXPECT_EQ(end.large, base.large);
    MemStats s;
    mem_stats(&s);
    EXPECT_EQ(s.reserved, base_stats.reserved);
}
