// Pool-set helpers of the idle-time passes: wanted counts, balancing between
// workers, refills within a budget, trims, and the zeroing task. They move
// blocks between workers' pools, so they run only while no striped job does
// (on the session thread between sessions), except the zeroing task, which
// runs as a job with each worker on its own pools. Every long loop polls for a
// waiting session and gives way to it; the next idle pass carries on.
#include <windows.h>

#include <cstring>

#include "foundation/dapool.h"
#include "foundation/job.h"
#include "pixel/tilepool.h"

namespace {

constexpr int k_want = 1;
// Largest blocks first. Each sweep of the zeroing task tries one block of every size in this
// order, so the 8192-byte blocks are the first to draw on the time before a session arrives.
constexpr u32 k_zero_order[3] = {8192, 4096, 2048}; // index of the wanted count among the balancing counters

// Signed, so that the two differences below can go negative: 3 free blocks against a want of 10
// give a surplus of -7 and a shortfall of 7.
inline i64 free_of(const Dapool* p) { return (i64)p->count; }
inline i64 surplus_of(const Dapool* p) { return free_of(p) - p->balance[k_want]; }
inline i64 shortfall_of(const Dapool* p) { return p->balance[k_want] - free_of(p); }

// Moves up to count blocks; stops early when from runs dry. Returns how many.
u64 move_blocks(Dapool* to, Dapool* from, u64 count)
{
    u64 moved = 0;
    while (moved < count) {
        void* b = dapool_pop(from);
        if (!b) break;
        dapool_push(to, b);
        moved++;
    }
    return moved;
}

inline u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }

// Largest of key(pool) over the set's first n pools; the first wins a tie.
template <class Key> Dapool* largest(const TilePoolSet* set, u32 n, Key key, i64* best)
{
    Dapool* found = nullptr;
    *best = 0;
    for (u32 w = 0; w < n; w++) {
        i64 k = key(set->pools[w]);
        // The first pool is taken even when its key is negative, so null comes back only for n = 0
        // and *best may be 0 or less; callers must test its sign. Keys -5, -2, -2 give the second
        // pool.
        if (!found || k > *best) found = set->pools[w], *best = k;
    }
    return found;
}

const TilePoolSet* zeroed_set_of_size(u32 block_size)
{
    // Every size other than 8192 and 4096 lands in the 2048 set.
    return tilepool_set(block_size == 8192   ? TILEPOOL_ZEROED_8192
                        : block_size == 4096 ? TILEPOOL_ZEROED_4096
                                             : TILEPOOL_ZEROED_2048);
}
const TilePoolSet* primary_set_of_size(u32 block_size)
{
    return tilepool_set(block_size == 8192   ? TILEPOOL_PRIMARY_8192
                        : block_size == 4096 ? TILEPOOL_PRIMARY_4096
                                             : TILEPOOL_PRIMARY_2048);
}

} // namespace

i64 tilepool_wanted(const Dapool* pool) { return pool->balance[k_want]; }
void tilepool_set_wanted(Dapool* pool, i64 wanted) { pool->balance[k_want] = wanted; }

u64 tilepool_set_free(const TilePoolSet* set, u32 n)
{
    u64 sum = 0;
    for (u32 w = 0; w < n; w++) sum += set->pools[w]->count;
    return sum;
}

u64 tilepool_set_shortfall(const TilePoolSet* set, u32 n)
{
    u64 sum = 0;
    for (u32 w = 0; w < n; w++) {
        i64 s = shortfall_of(set->pools[w]);
        // A pool above its want adds nothing, rather than offsetting another worker's need:
        // shortfalls of 5 and -3 sum to 5.
        if (s > 0) sum += (u64)s;
    }
    return sum;
}

u64 tilepool_set_shortfall_bytes(const TilePoolSet* set, u32 n)
{
    return tilepool_set_shortfall(set, n) * set->block_size;
}

u64 tilepool_set_collect(const TilePoolSet* set, u32 n, Dapool* into, u64 count)
{
    u64 moved = 0;
    for (u32 w = 0; w < n && moved < count; w++) moved += move_blocks(into, set->pools[w], count - moved);
    return moved;
}

u64 tilepool_set_collect_surplus(const TilePoolSet* set, u32 n, Dapool* into)
{
    u64 moved = 0;
    for (u32 w = 0; w < n; w++) {
        i64 s = surplus_of(set->pools[w]);
        if (s > 0) moved += move_blocks(into, set->pools[w], (u64)s);
    }
    return moved;
}

void tilepool_set_distribute(const TilePoolSet* set, u32 n, Dapool* source)
{
    // With no workers the dealing loop below would never wrap its index and would run past the
    // pool table.
    if (n == 0) return;
    for (u32 w = 0; w < n; w++) {
        i64 s = shortfall_of(set->pools[w]);
        if (s > 0) move_blocks(set->pools[w], source, (u64)s);
        if (!source->head) return;
    }
    // Seven blocks left over for three workers end up as 3, 2 and 2.
    for (u32 w = 0; source->head; w = w + 1 == n ? 0 : w + 1) move_blocks(set->pools[w], source, 1);
}

bool tilepool_set_trim_to(const TilePoolSet* set, u32 n, u64 count)
{
    for (u32 w = 0; w < n; w++) {
        Dapool* p = set->pools[w];
        // The comparison guards the unsigned subtraction, which would wrap for a pool holding
        // fewer than count.
        if (p->count > count) dapool_trim(p, p->count - count);
        if (tilepool_session_waiting()) return false;
    }
    return true;
}

void tilepool_set_clear_wants(const TilePoolSet* set, u32 n)
{
    for (u32 w = 0; w < n; w++) memset(set->pools[w]->balance, 0, sizeof set->pools[w]->balance);
}

void tilepool_set_want_at_least(const TilePoolSet* set, u32 n, i64 count)
{
    for (u32 w = 0; w < n; w++)
        if (set->pools[w]->balance[k_want] < count) set->pools[w]->balance[k_want] = count;
}

void tilepool_set_reduce_wants(const TilePoolSet* set, const TilePoolSet* by, u32 n)
{
    for (u32 w = 0; w < n; w++) {
        const Dapool* other = by->pools[w];
        i64 held = free_of(other);
        // Blocks above the other pool's own want don't count as held, since a surplus may be moved
        // away. With a want of 100 here and 30 held there against a want of 20, the result is 80.
        if (held > other->balance[k_want]) held = other->balance[k_want];
        i64& want = set->pools[w]->balance[k_want];
        want = want - held < 0 ? 0 : want - held;
    }
}

bool tilepool_balance(const TilePoolSet* receivers, const TilePoolSet* givers, u32 n, u32* outcome)
{
    for (;;) {
        i64 surplus, shortfall;
        Dapool* giver = largest(givers, n, surplus_of, &surplus);
        // Surplus is tested first, so when both sides are exhausted the outcome is
        // TILEPOOL_NO_SURPLUS.
        if (!giver || surplus <= 0) {
            *outcome = TILEPOOL_NO_SURPLUS;
            return true;
        }
        Dapool* receiver = largest(receivers, n, shortfall_of, &shortfall);
        if (!receiver || shortfall <= 0) {
            *outcome = TILEPOOL_NO_SHORTFALL;
            return true;
        }
        // A surplus of 600 and a shortfall of 300 move 256 blocks, then 44. Both pools are chosen
        // anew after each step. When receivers and givers are one set, the two still differ, as no
        // pool can be above and below its want at once.
        move_blocks(receiver, giver, min_u64(min_u64((u64)surplus, (u64)shortfall), TILEPOOL_BALANCE_STEP));
        if (tilepool_session_waiting()) return false;
    }
}

bool tilepool_set_refill(const TilePoolSet* set, u32 n, i64* budget)
{
    bool refilled = true;
    while (refilled) {
        refilled = false;
        for (u32 w = 0; w < n; w++) {
            Dapool* p = set->pools[w];
            i64 s = shortfall_of(p);
            if (s <= 0) continue;
            if (s > TILEPOOL_REFILL_STEP) s = TILEPOOL_REFILL_STEP;
            // A step that doesn't fit is skipped whole, not shortened; a later pool with a smaller
            // shortfall may still fit. A full step of 128 blocks of 8192 bytes needs 1048576 bytes
            // of budget.
            if (*budget < (i64)set->block_size * s) continue;
            u64 before = p->count;
            int r = dapool_refill(p, (u64)s);
            // A short refill keeps the blocks it got; they count against the budget.
            u64 got = p->count - before;
            *budget -= (i64)(got * set->block_size);
            if (got) refilled = true;
            // Ends only the current sweep. If any pool got blocks in it, another sweep follows;
            // one that gains nothing ends the loop.
            if (r != 0) break;
            if (tilepool_session_waiting()) return false;
            SwitchToThread();
        }
    }
    // True means only that no session interrupted: wants may remain unmet when the budget or the
    // allocator ran short.
    return true;
}

void tilepool_set_return_surplus(const TilePoolSet* set, const TilePoolSet* into, u32 n)
{
    for (u32 w = 0; w < n; w++) {
        i64 s = surplus_of(set->pools[w]);
        // Blocks are only relinked, so both sets must have the same block size.
        if (s > 0) move_blocks(into->pools[w], set->pools[w], (u64)s);
    }
}

bool tilepool_set_trim_surplus(const TilePoolSet* set, u32 n)
{
    bool gave = true;
    while (gave) {
        gave = false;
        for (u32 w = 0; w < n; w++) {
            Dapool* p = set->pools[w];
            i64 s = surplus_of(p);
            if (s <= 0) continue;
            if (dapool_trim(p, min_u64((u64)s, TILEPOOL_REFILL_STEP))) gave = true;
        }
        // Leaving before the poll lets a completed trim return true even if a session has just
        // arrived.
        if (!gave) break;
        if (tilepool_session_waiting()) return false;
        SwitchToThread();
    }
    return true;
}

bool tilepool_zero_one(u32 worker, u32 block_size)
{
    const TilePoolSet* zs = zeroed_set_of_size(block_size);
    const TilePoolSet* ps = primary_set_of_size(block_size);
    if (!zs || worker >= TILEPOOL_MAX_WORKERS) return false;
    Dapool* z = zs->pools[worker];
    Dapool* p = ps->pools[worker];
    if (!z || !p || shortfall_of(z) <= 0) return false;
    void* b = dapool_pop(p);
    if (!b) return false;
    // Cleared before the push, because the push stores its link in the block; clearing afterwards
    // would break the free list.
    memset(b, 0, zs->block_size);
    dapool_push(z, b);
    return true;
}

void tilepool_balancer_task(i32 count, i32 index, void* data, void*)
{
    TilePoolBalancerRun* run = (TilePoolBalancerRun*)data;
    run->workers = count;
    for (;;) {
        for (int sweep = 0; sweep < TILEPOOL_ZERO_SWEEPS; sweep++) {
            bool moved = false;
            // The |= doesn't short-circuit, so all three sizes get their turn in every sweep.
            for (u32 size : k_zero_order) moved |= tilepool_zero_one((u32)index, size);
            // Nothing moved means each size has either met its want or run out of free primary
            // blocks; both count as finished.
            if (!moved) {
                run->finished[index] = 1;
                return;
            }
        }
        // Returning here leaves finished at 0, which makes tilepool_balancer_run report false.
        // Between polls a worker clears at most 64 x (8192 + 4096 + 2048) = 917504 bytes.
        if (tilepool_session_waiting()) return;
        SwitchToThread();
    }
}

bool tilepool_balancer_run()
{
    TilePoolBalancerRun run{};
    job_run(tilepool_balancer_task, &run, nullptr);
    // The workers write into run on this stack frame, so the wait must come before the flags are
    // read and before returning.
    job_wait();
    for (i32 w = 0; w < run.workers; w++)
        if (!run.finished[w]) return false;
    // The count stays 0 if no worker ran the task, and that isn't reported as success.
    return run.workers > 0;
}
