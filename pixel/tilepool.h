// Tile pools: every worker thread has its own free lists of tile blocks, one
// per block size, and takes and gives blocks without a lock. The first four
// slots of each pixel format's tile operation table are these calls; each
// takes the worker index first, and a thread passes only its own index (tile
// row r belongs to worker r mod n, whichever thread does the work).
//
// Blocks come from four block allocators (1024, 2048, 4096 and 8192 bytes,
// 4 MB pages, moderated). Per worker there is a primary pool per size,
// refilled from its allocator in batches, and for the three tile sizes a pool
// of pre-zeroed blocks that nothing refills on demand: the idle-time zeroing
// task fills it, so that new tiles can skip an 8 KB clear on the hot path.
// While idle, the reserve pass sets how many free blocks each pool should hold
// (its wanted count), moves blocks between workers, refills within a memory
// budget and gives surplus back (document/tilepool_reserve.h).
#pragma once

#include "foundation/base.h"

struct Dapool;

#define TILEPOOL_MAX_WORKERS 64
// Blocks a primary pool takes from its allocator when it runs dry. A refill
// writes its link into every block it takes, so a batch from a fresh page
// faults in one page per block, all inside the one call that ran dry: 512
// tiles of 8 KB (a whole 4 MB page) held a pen sample of a stroke for 10 to
// 40 ms under Wine; 64 keep it to a millisecond or two, for one allocator
// lock per 64 blocks.
#define TILEPOOL_REFILL_BATCH 64
// Most blocks moved by one balancing step, and by one refill or trim of a pool.
#define TILEPOOL_BALANCE_STEP 256
#define TILEPOOL_REFILL_STEP 128
// Sweeps of the zeroing task before it checks for a waiting session.
#define TILEPOOL_ZERO_SWEEPS 64

// One pool per worker for one block size. The balancing counters of each
// Dapool: [0] unused here, [1] the wanted count, [2] unused here.
struct TilePoolSet {
    Dapool* pools[TILEPOOL_MAX_WORKERS];
    u32 block_size;
    u32 zeroed; // pre-zeroed set: no allocator of its own, never refilled
};

// The seven sets, in the order the reserve pass lists them.
enum TilePoolSetId : u32 {
    TILEPOOL_PRIMARY_2048,
    TILEPOOL_PRIMARY_4096,
    TILEPOOL_PRIMARY_8192,
    TILEPOOL_PRIMARY_1024, // reserved and balanced, but no tile format draws from it
    TILEPOOL_ZEROED_2048,
    TILEPOOL_ZEROED_4096,
    TILEPOOL_ZEROED_8192,
    TILEPOOL_SET_COUNT
};

// Module start and stop. tilepool_init creates the allocators and, for every
// worker index, the seven pools; 0 or -1 (nothing left created). tilepool_term
// gives every pooled block back and destroys the allocators; blocks still in
// use must have been freed through tile_free before. Both run once per start.
int tilepool_init();
void tilepool_term();
bool tilepool_started();

TilePoolSet* tilepool_set(u32 id);
// The sets a pixel format (by format id) draws from.
TilePoolSet* tilepool_primary_for_format(u32 format_id);
TilePoolSet* tilepool_zeroed_for_format(u32 format_id);

// Slot tile_take: a block of the worker's pre-zeroed pool, entirely 0; null
// when that pool is empty (never refills, even when the primary pool has blocks).
void* tilepool_pop_zeroed_mono16(u32 worker);
void* tilepool_pop_zeroed_dual16x2(u32 worker);
void* tilepool_pop_zeroed_color16x4(u32 worker);
// Slot tile_alloc: a block of the worker's primary pool (content undefined),
// refilled by its batch when empty; null when the allocator cannot refill it.
void* tilepool_alloc_mono16(u32 worker);
void* tilepool_alloc_dual16x2(u32 worker);
void* tilepool_alloc_color16x4(u32 worker);
// Slot tile_alloc_zero: tile_alloc and the whole block cleared.
void* tilepool_alloc_zeroed_mono16(u32 worker);
void* tilepool_alloc_zeroed_dual16x2(u32 worker);
void* tilepool_alloc_zeroed_color16x4(u32 worker);
// Slot tile_free: back onto the worker's primary pool; null is ignored. A
// second free of a block is reported (incoherent state) and not linked twice.
void tilepool_free_mono16(u32 worker, void* block);
void tilepool_free_dual16x2(u32 worker, void* block);
void tilepool_free_color16x4(u32 worker, void* block);

// Seam of the passes that move blocks while idle: true when a session waits,
// so a pass must stop and leave the rest for a later idle pass. Null restores
// the default (nothing ever waits). The session manager installs its poll.
typedef bool (*TilePoolSessionPoll)(void);
void tilepool_set_session_poll(TilePoolSessionPoll poll);
bool tilepool_session_waiting();

// Pool-set helpers, each over the workers 0 to n - 1 in order.
i64 tilepool_wanted(const Dapool* pool);
void tilepool_set_wanted(Dapool* pool, i64 wanted);
u64 tilepool_set_free(const TilePoolSet* set, u32 n); // free blocks over the workers
// Sum of max(0, wanted - free), and that times the block size.
u64 tilepool_set_shortfall(const TilePoolSet* set, u32 n);
u64 tilepool_set_shortfall_bytes(const TilePoolSet* set, u32 n);
// Moves up to count blocks from the set's pools, worker by worker, into one
// pool; returns how many moved.
u64 tilepool_set_collect(const TilePoolSet* set, u32 n, Dapool* into, u64 count);
// Moves each pool's blocks above its wanted count into one pool; returns how many.
u64 tilepool_set_collect_surplus(const TilePoolSet* set, u32 n, Dapool* into);
// Moves up to each worker's shortfall from source, then deals what is left one
// block at a time to workers 0, 1, 2, ... until source is empty.
void tilepool_set_distribute(const TilePoolSet* set, u32 n, Dapool* source);
// Gives the blocks above count back to the allocator, pool by pool; false
// when a session arrived first.
bool tilepool_set_trim_to(const TilePoolSet* set, u32 n, u64 count);
// Clears all three balancing counters.
void tilepool_set_clear_wants(const TilePoolSet* set, u32 n);
// Raises each wanted count to at least count.
void tilepool_set_want_at_least(const TilePoolSet* set, u32 n, i64 count);
// Lowers each wanted count by what the same worker's pool of the other set
// holds (at most that pool's own want), not below 0.
void tilepool_set_reduce_wants(const TilePoolSet* set, const TilePoolSet* by, u32 n);

// Outcomes of a balance.
#define TILEPOOL_NO_SURPLUS 1   // no giver has blocks above its want
#define TILEPOOL_NO_SHORTFALL 2 // no receiver is below its want
// Moves blocks from the givers' largest surplus to the receivers' largest
// shortfall, at most 256 blocks a step, until one side is exhausted; receivers
// and givers may be one set. True with the outcome, or false when a session
// arrived first (outcome untouched).
bool tilepool_balance(const TilePoolSet* receivers, const TilePoolSet* givers, u32 n, u32* outcome);
// Refills short pools from the allocator in steps of at most 128 blocks while
// the budget (bytes, updated) covers them. False when a session arrived.
bool tilepool_set_refill(const TilePoolSet* set, u32 n, i64* budget);
// Moves each pool's blocks above its wanted count into the same worker's pool
// of another set (pre-zeroed surplus into the primary pools).
void tilepool_set_return_surplus(const TilePoolSet* set, const TilePoolSet* into, u32 n);
// Gives each pool's blocks above its wanted count back to the allocator, in
// sweeps of at most 128 blocks a pool, yielding between sweeps; false when a
// session arrived.
bool tilepool_set_trim_surplus(const TilePoolSet* set, u32 n);
// Moves one block of the worker's primary pool into its pre-zeroed pool,
// clearing it, when the pre-zeroed pool holds fewer than it wants and the
// primary pool has one free (no refill). True when a block moved.
bool tilepool_zero_one(u32 worker, u32 block_size);

// The zeroing task, as a job function (count, index, data, argument): fills
// the worker's pre-zeroed pools. data points to a TilePoolBalancerRun.
struct TilePoolBalancerRun {
    volatile i32 workers; // the job's worker count
    volatile i32 finished[TILEPOOL_MAX_WORKERS];
};
void tilepool_balancer_task(i32 count, i32 index, void* data, void* arg);
// Runs the zeroing task on every worker of the calling thread's pool and
// waits; true when every worker finished its work.
bool tilepool_balancer_run();

// Pool statistics: free blocks held by one worker's pool of a set.
u64 tilepool_free_count(u32 set_id, u32 worker);
