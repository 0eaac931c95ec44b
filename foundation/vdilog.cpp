// The write log of the paged container file.
//
// Modified pages go to log blocks, found through a tree of 1024-entry nodes
// keyed by page number; nothing reaches the host file before a commit. A
// commit writes every block, then the header with both identities (from that
// moment the log is complete), then copies the pages into the host file and
// empties the log. A crash before the header leaves a log that the next open
// ignores; a crash after it leaves one that the next writable open replays,
// as often as needed, since copying a page twice gives the same result.
#include "foundation/vdi.h"

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/stream.h"

#include <cstring>

namespace {

const char k_signature[8] = {'V', 'D', 'W', 'R', 'L', 'O', 'G', '2'};
const u32 k_block_limit = 0xFFFF0000u;

enum HeaderField : u32 { H_BLOCK_SIZE = 8, H_LEVELS = 12, H_NEXT = 16, H_FIRST = 20, H_LAST = 24, H_ROOT = 28,
                         H_OLD_ID = 32, H_NEW_ID = 48 };

u32 hget(const Vdi* vdi, HeaderField at) { return mem_rd32(vdi->log_header + at); }
void hset(Vdi* vdi, HeaderField at, u32 v) { mem_wr32(vdi->log_header + at, v); }
u32 entry_of(const u8* node, u32 i) { return mem_rd32(node + 4 * i); }
void set_entry(u8* node, u32 i, u32 v) { mem_wr32(node + 4 * i, v); }

void fresh_header(Vdi* vdi)
{
    memset(vdi->log_header, 0, VDI_LOG_BLOCK);
    memcpy(vdi->log_header, k_signature, 8);
    hset(vdi, H_BLOCK_SIZE, VDI_LOG_BLOCK);
    hset(vdi, H_NEXT, 1);
}

ErrorCode read_block(Vdi* vdi, u32 no, u8* dst)
{
    u32 got = 0;
    ErrorCode r = vdi_host_read(vdi->log, dst, (u64)no * VDI_LOG_BLOCK, VDI_LOG_BLOCK, &got);
    if (r) return r;
    memset(dst + got, 0, VDI_LOG_BLOCK - got);
    return 0;
}

ErrorCode write_back(Vdi* vdi, VdiLogBlock* b)
{
    if (!b->modified) return 0;
    ErrorCode r = vdi_host_write(vdi->log, b->data, (u64)b->block_no * VDI_LOG_BLOCK, VDI_LOG_BLOCK);
    if (r) return vdi_error(vdi, r);
    b->modified = 0;
    return 0;
}

// The cached block, loaded on a miss; the least recently used one is written
// back and dropped when more than 16 are held.
ErrorCode vdi_log_block_get(Vdi* vdi, u32 no, VdiLogBlock** out)
{
    for (VdiLogBlock* b = vdi->log_blocks.first; b; b = b->next)
        if (b->block_no == no) {
            list_move_to_first(&vdi->log_blocks, b);
            *out = b;
            return 0;
        }
    VdiLogBlock* b = (VdiLogBlock*)mem_alloc(sizeof(VdiLogBlock));
    if (!b) return vdi_error(vdi, STREAM_ERR_NOMEM);
    b->block_no = no;
    b->modified = 0;
    ErrorCode r = read_block(vdi, no, b->data);
    if (r) {
        mem_free(b);
        return vdi_error(vdi, r);
    }
    list_push_front(&vdi->log_blocks, b);
    while (vdi->log_blocks.count > VDI_LOG_CACHE_MAX) {
        VdiLogBlock* old = vdi->log_blocks.last;
        list_remove(&vdi->log_blocks, old);
        r = write_back(vdi, old);
        mem_free(old);
        if (r) return r;
    }
    *out = b;
    return 0;
}

ErrorCode next_block(Vdi* vdi, u32* no)
{
    u32 n = hget(vdi, H_NEXT);
    if (n >= k_block_limit) return vdi_error(vdi, VDI_ERR_LOG_FULL);
    hset(vdi, H_NEXT, n + 1);
    *no = n;
    return 0;
}

u64 span_of(u32 levels) { return levels >= 4 ? (1ull << 32) : 1ull << (10 * levels); }

} // namespace

void vdi_log_drop_cache(Vdi* vdi)
{
    while (vdi->log_blocks.first) {
        VdiLogBlock* b = vdi->log_blocks.first;
        list_remove(&vdi->log_blocks, b);
        mem_free(b);
    }
}

ErrorCode vdi_log_open(Vdi* vdi)
{
    DWORD disposition =
        (vdi->disposition == CREATE_NEW || vdi->disposition == CREATE_ALWAYS) ? CREATE_ALWAYS : OPEN_ALWAYS;
    // After a commit the log file stays open, empty, until it is needed again.
    for (int attempt = 0; vdi->log == INVALID_HANDLE_VALUE; attempt++) {
        // A read-only container only ever reads its log.
        DWORD access = vdi->writable ? GENERIC_READ | GENERIC_WRITE | DELETE : GENERIC_READ;
        vdi->log = fileos_create(vdi->log_path, access, FILE_SHARE_DELETE, vdi->writable ? disposition : OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL);
        if (vdi->log != INVALID_HANDLE_VALUE) break;
        ErrorCode e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION && attempt < 19) {
            Sleep(100);
            continue;
        }
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return e;
        return file_error(e, vdi->log_path);
    }
    u32 got = 0;
    ErrorCode r = vdi_host_read(vdi->log, vdi->log_header, 0, VDI_LOG_BLOCK, &got);
    if (!r) {
        bool ours = got >= VDI_LOG_BLOCK && memcmp(vdi->log_header, k_signature, 8) == 0 &&
                    (memcmp(vdi->log_header + H_OLD_ID, vdi->old_id, 16) == 0 ||
                     memcmp(vdi->log_header + H_NEW_ID, vdi->old_id, 16) == 0);
        ErrorCode damage = ours ? vdi_log_check(vdi) : 0;
        if (damage) {
            // A complete log that does not fit the container and its own
            // file is damage, not a commit: the container stays at its last
            // committed state and a writable open resets the log. Reported,
            // not recorded: the container itself is sound.
            wchar_t text[256];
            vdi_code_text(damage, text, NEV_COUNTOF(text));
            errcore(ERRCAT_INCOHERENT, L"VdiError(%08X): %s [Path=%s]", damage, text,
                    vdi->log_path ? vdi->log_path : L"");
            ours = false;
        }
        if (ours && !vdi->writable) {
            vdi->log_active = 1;
            return 0;
        }
        if (!vdi->writable) {
            // Not this container's: a read-only open leaves it for the next
            // writable one to reset, and reads the host file alone.
            vdi_host_close(&vdi->log);
            vdi->logging = 0;
            return 0;
        }
        if (ours) r = vdi_log_replay(vdi);
        if (!r) {
            fresh_header(vdi);
            r = vdi_host_truncate(vdi->log, 0);
            if (!r) r = vdi_host_write(vdi->log, vdi->log_header, 0, VDI_LOG_BLOCK);
            if (!r) r = vdi_host_flush(vdi->log);
        }
    }
    if (r) {
        vdi_host_close(&vdi->log);
        return vdi_error(vdi, r);
    }
    vdi->log_active = 1;
    return 0;
}

ErrorCode vdi_log_lookup(Vdi* vdi, u32 page_no, u32* block)
{
    *block = 0;
    if (!vdi->log_active) return 0;
    u32 levels = hget(vdi, H_LEVELS);
    // The same limit as the replay's: a damaged count must not make the walk
    // below run for billions of levels.
    if (levels > 4) return vdi_error(vdi, VDI_ERR_LOG_RANGE);
    if (levels == 0 || page_no < hget(vdi, H_FIRST) || page_no > hget(vdi, H_LAST)) return 0;
    u32 node = hget(vdi, H_ROOT);
    for (u32 d = 0; d < levels && node; d++) {
        VdiLogBlock* b = nullptr;
        ErrorCode r = vdi_log_block_get(vdi, node, &b);
        if (r) return r;
        u32 shift = 10 * (levels - 1 - d);
        node = entry_of(b->data, shift >= 32 ? 0 : (page_no >> shift) & 1023);
    }
    *block = node;
    return 0;
}

ErrorCode vdi_log_map(Vdi* vdi, u32 page_no, u32* block, bool* is_new)
{
    *block = 0;
    *is_new = false;
    ErrorCode r;
    if (!vdi->log_active && (r = vdi_log_open(vdi)) != 0) return r;
    u32 levels = hget(vdi, H_LEVELS);
    if (levels == 0) {
        u32 root = 0;
        if ((r = next_block(vdi, &root)) != 0) return r;
        levels = 1;
        hset(vdi, H_LEVELS, 1);
        hset(vdi, H_ROOT, root);
        hset(vdi, H_FIRST, page_no & ~1023u);
        hset(vdi, H_LAST, (page_no & ~1023u) + 1023);
    }
    while (page_no < hget(vdi, H_FIRST) || page_no > hget(vdi, H_LAST)) {
        if (levels >= 4) return vdi_error(vdi, VDI_ERR_LOG_RANGE);
        u32 root = 0;
        if ((r = next_block(vdi, &root)) != 0) return r;
        VdiLogBlock* b = nullptr;
        if ((r = vdi_log_block_get(vdi, root, &b)) != 0) return r;
        u64 first = hget(vdi, H_FIRST);
        set_entry(b->data, (u32)(first >> (10 * levels)) & 1023, hget(vdi, H_ROOT));
        b->modified = 1;
        levels++;
        u64 span = span_of(levels);
        first &= ~(span - 1);
        hset(vdi, H_LEVELS, levels);
        hset(vdi, H_ROOT, root);
        hset(vdi, H_FIRST, (u32)first);
        hset(vdi, H_LAST, (u32)(first + span - 1));
    }
    u32 node = hget(vdi, H_ROOT);
    for (u32 d = 0; d < levels; d++) {
        VdiLogBlock* b = nullptr;
        if ((r = vdi_log_block_get(vdi, node, &b)) != 0) return r;
        u32 shift = 10 * (levels - 1 - d);
        u32 i = shift >= 32 ? 0 : (page_no >> shift) & 1023;
        u32 e = entry_of(b->data, i);
        if (d + 1 == levels && e) {
            *block = e;
            return 0;
        }
        if (!e) {
            // next_block may not evict b: it only touches the header.
            if ((r = next_block(vdi, &e)) != 0) return r;
            set_entry(b->data, i, e);
            b->modified = 1;
            if (d + 1 == levels) *is_new = true;
        }
        node = e;
    }
    *block = node;
    return 0;
}

ErrorCode vdi_log_flush(Vdi* vdi)
{
    ErrorCode r = 0;
    while (vdi->log_blocks.first) {
        VdiLogBlock* b = vdi->log_blocks.first;
        list_remove(&vdi->log_blocks, b);
        if (!r) r = write_back(vdi, b);
        mem_free(b);
    }
    if (r) return r;
    if ((r = vdi_host_flush(vdi->log)) != 0) return vdi_error(vdi, r);
    if (vdi->writable) {
        memcpy(vdi->log_header + H_OLD_ID, vdi->old_id, 16);
        memcpy(vdi->log_header + H_NEW_ID, vdi->new_id, 16);
    }
    if ((r = vdi_host_write(vdi->log, vdi->log_header, 0, VDI_LOG_BLOCK)) != 0) return vdi_error(vdi, r);
    if ((r = vdi_host_flush(vdi->log)) != 0) return vdi_error(vdi, r);
    return 0;
}

namespace {

struct Replay {
    Vdi* vdi;
    u8* nodes; // one block per level
    u32 run_page, run_block, run_count;
    bool check;  // a checking pass: nothing is written
    u32 blocks;  // blocks the log file holds and has handed out
    u64 pages;   // page numbers a copy may have
    u8* seen;    // one bit per block: met as a node or a copy
    u32 end;     // one past the highest page met
};

ErrorCode flush_run(Replay* rp)
{
    if (!rp->run_count) return 0;
    Vdi* vdi = rp->vdi;
    u32 got = 0;
    u32 bytes = rp->run_count * VDI_PAGE_SIZE;
    ErrorCode r = vdi_host_read(vdi->log, vdi->copy_buf, (u64)rp->run_block * VDI_LOG_BLOCK, bytes, &got);
    // Checked logs hold every block of a run in full.
    if (!r && got < bytes) r = VDI_ERR_LOG_BLOCK;
    if (!r) r = vdi_host_write(vdi->host, vdi->copy_buf, (u64)rp->run_page * VDI_PAGE_SIZE, bytes);
    rp->run_count = 0;
    return r;
}

// Every block a tree names lies in the log after the header, below the next
// free number, and serves once: as one node or one page's copy. A tree that
// names a block twice (a loop, a node read as a copy) is damaged.
bool block_take(Replay* rp, u32 block)
{
    if (block < 1 || block >= rp->blocks || (rp->seen[block >> 3] >> (block & 7) & 1)) return false;
    rp->seen[block >> 3] |= (u8)(1u << (block & 7));
    return true;
}

ErrorCode walk(Replay* rp, u32 node_no, u32 depth, u32 levels, u64 base)
{
    if (!block_take(rp, node_no)) return VDI_ERR_LOG_BLOCK;
    u8* node = rp->nodes + depth * VDI_LOG_BLOCK;
    ErrorCode r = read_block(rp->vdi, node_no, node);
    if (r) return r;
    u64 span = depth + 1 == levels ? 1 : 1ull << (10 * (levels - 1 - depth));
    for (u32 i = 0; i < 1024; i++) {
        u32 e = entry_of(node, i);
        if (!e) continue;
        u64 page = base + i * span;
        if (page >= rp->pages) return VDI_ERR_LOG_RANGE;
        if (depth + 1 < levels) {
            if ((r = walk(rp, e, depth + 1, levels, page)) != 0) return r;
            // The deeper walk reused the buffers below this level only.
            continue;
        }
        if (!block_take(rp, e)) return VDI_ERR_LOG_BLOCK;
        if (page + 1 > rp->end) rp->end = (u32)(page + 1);
        if (rp->check) continue;
        if (rp->run_count && page == rp->run_page + rp->run_count && e == rp->run_block + rp->run_count &&
            rp->run_count < VDI_RUN_MAX) {
            rp->run_count++;
            continue;
        }
        if ((r = flush_run(rp)) != 0) return r;
        rp->run_page = (u32)page;
        rp->run_block = e;
        rp->run_count = 1;
    }
    return 0;
}

ErrorCode replay_walk(Vdi* vdi, bool check)
{
    u32 levels = hget(vdi, H_LEVELS);
    vdi->log_end = 0;
    if (levels == 0) return 0;
    if (levels > 4) return VDI_ERR_LOG_RANGE;
    // The range is the root's whole span, as the tree is grown: a lookup
    // that trusts it and a replay that walks the tree see the same pages.
    u64 span = span_of(levels), first_page = hget(vdi, H_FIRST);
    if ((first_page & (span - 1)) || hget(vdi, H_LAST) != (u32)(first_page + span - 1)) return VDI_ERR_LOG_RANGE;
    u64 log_bytes = 0, host_bytes = 0;
    ErrorCode r = vdi_host_size(vdi->log, &log_bytes);
    if (!r) r = vdi_host_size(vdi->host, &host_bytes);
    if (r) return r;
    Replay rp = {};
    rp.vdi = vdi;
    rp.check = check;
    u64 blocks = log_bytes / VDI_LOG_BLOCK;
    if (blocks > hget(vdi, H_NEXT)) blocks = hget(vdi, H_NEXT);
    rp.blocks = (u32)blocks;
    // Each page past the host file's end of a container that grows page by
    // page needs a block of its own.
    rp.pages = vdi->dense ? (host_bytes + VDI_PAGE_SIZE - 1) / VDI_PAGE_SIZE + blocks : 1ull << 32;
    rp.nodes = (u8*)mem_alloc(4 * VDI_LOG_BLOCK);
    rp.seen = (u8*)mem_alloc_zero(rp.blocks / 8 + 1);
    if (!rp.nodes || !rp.seen) {
        mem_free(rp.nodes);
        mem_free(rp.seen);
        return STREAM_ERR_NOMEM;
    }
    r = walk(&rp, hget(vdi, H_ROOT), 0, levels, first_page);
    if (!r) r = flush_run(&rp);
    mem_free(rp.nodes);
    mem_free(rp.seen);
    if (!r) vdi->log_end = rp.end;
    return r;
}

} // namespace

ErrorCode vdi_log_check(Vdi* vdi) { return replay_walk(vdi, true); }

ErrorCode vdi_log_replay(Vdi* vdi)
{
    // The whole tree is checked before the first page is copied: a damaged
    // log is refused whole, never copied in part.
    ErrorCode r = replay_walk(vdi, true);
    if (!r) r = replay_walk(vdi, false);
    if (!r && hget(vdi, H_LEVELS)) r = vdi_host_flush(vdi->host);
    return r ? vdi_error(vdi, r) : 0;
}
