// The paged container file: the page cache, host file helpers, getting,
// completing and releasing pages, and read-ahead. The write log is in
// vdilog.cpp.
#include "foundation/vdi.h"

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/hash.h"
#include "foundation/mem.h"
#include "foundation/stream.h"
#include "foundation/msgtab.h"

#include <cstring>

// ---- reports and host files ------------------------------------------------

void vdi_code_text(ErrorCode code, wchar_t* buffer, u32 n)
{
    buffer[0] = 0;
    // Codes with these top twelve bits carry a text number in their low 18 bits. A number without
    // a text leaves the buffer empty.
    if ((code & 0xFFF00000u) == 0xE0000000u) {
        const wchar_t* t = msgtab_text(code & 0x3FFFFu);
        if (t) {
            // wcsncpy writes no terminator when the text fills the space, hence the explicit one
            // after it.
            wcsncpy(buffer, t, n - 1);
            buffer[n - 1] = 0;
        }
        return;
    }
    file_error_text(code, buffer, n);
}

// The first error sticks: later gets, dirty calls and read-ahead then fail with VDI_ERR_IN_ERROR,
// and a commit returns the recorded code without touching the files. Later errors are still
// reported but do not replace it.
ErrorCode vdi_error(Vdi* vdi, ErrorCode code)
{
    if (!code) code = GetLastError();
    // The last Windows error can be 0 too; this keeps a failure from being returned as success.
    if (!code) code = VDI_ERR_IN_ERROR;
    if (!vdi->error) vdi->error = code;
    wchar_t text[256];
    vdi_code_text(code, text, NEV_COUNTOF(text));
    errcore(ERRCAT_INCOHERENT, L"VdiError(%08X): %s [Path=%s]", code, text, vdi->path ? vdi->path : L"");
    return code;
}

// A sharing violation is retried every 100 ms: attempts 0 to 18 sleep and attempt 19 gives up, so
// about 1.9 seconds pass before the failure is returned. A disposition of 0 means OPEN_EXISTING.
ErrorCode vdi_host_open(HANDLE* out, u32 share, u32 disposition, u32 attributes, u32 flags, const wchar_t* path)
{
    *out = INVALID_HANDLE_VALUE;
    DWORD access = (flags & 1) ? (GENERIC_READ | GENERIC_WRITE | DELETE) : GENERIC_READ;
    DWORD fa = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    if (flags & 8) fa |= FILE_FLAG_NO_BUFFERING;
    for (int attempt = 0;; attempt++) {
        HANDLE h = fileos_create(path, access, share, disposition ? disposition : OPEN_EXISTING, fa);
        if (h != INVALID_HANDLE_VALUE) {
            *out = h;
            return 0;
        }
        ErrorCode e = GetLastError();
        if (e == ERROR_SHARING_VIOLATION && attempt < 19) {
            Sleep(100);
            continue;
        }
        // A missing file or folder is returned without going through file_error, unlike the other
        // failures.
        if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return e;
        return file_error(e, path);
    }
}

// Reads at an explicit offset. Reaching the end of the file is not a failure: the call returns 0
// and got tells how many bytes there were, possibly none.
ErrorCode vdi_host_read(HANDLE file, void* buffer, u64 offset, u32 count, u32* got)
{
    *got = 0;
    OVERLAPPED ov = {};
    // The offset is passed in two halves: 0x100002000 becomes Offset 0x2000 and OffsetHigh 1.
    ov.Offset = (DWORD)offset;
    ov.OffsetHigh = (DWORD)(offset >> 32);
    DWORD done = 0;
    if (!fileos_read(file, buffer, count, &done, &ov)) {
        ErrorCode e = GetLastError();
        if (e != ERROR_HANDLE_EOF) return e ? e : 5;
        done = 0;
    }
    *got = done;
    return 0;
}

ErrorCode vdi_host_write(HANDLE file, const void* data, u64 offset, u32 count)
{
    OVERLAPPED ov = {};
    ov.Offset = (DWORD)offset;
    ov.OffsetHigh = (DWORD)(offset >> 32);
    DWORD done = 0;
    if (!fileos_write(file, data, count, &done, &ov)) {
        ErrorCode e = GetLastError();
        return e ? e : 5;
    }
    // A write that stores fewer bytes than asked counts as a failure even though the system call
    // succeeded.
    return done < count ? 39 : 0;
}

ErrorCode vdi_host_truncate(HANDLE file, u64 size)
{
    LARGE_INTEGER d;
    d.QuadPart = (LONGLONG)size;
    // The end is set where the file pointer stands, so the pointer has to be moved first.
    if (!fileos_set_pointer(file, d, nullptr, FILE_BEGIN) || !fileos_set_end(file)) {
        ErrorCode e = GetLastError();
        return e ? e : 5;
    }
    return 0;
}

ErrorCode vdi_host_flush(HANDLE file)
{
    if (!fileos_flush(file)) {
        ErrorCode e = GetLastError();
        return e ? e : 5;
    }
    return 0;
}

ErrorCode vdi_host_size(HANDLE file, u64* size)
{
    *size = 0;
    LARGE_INTEGER n;
    if (!fileos_get_size(file, &n)) {
        ErrorCode e = GetLastError();
        return e ? e : 5;
    }
    *size = (u64)n.QuadPart;
    return 0;
}

ErrorCode vdi_size(Vdi* vdi, u64* size)
{
    ErrorCode r = vdi_host_size(vdi->host, size);
    if (r) return vdi_error(vdi, r);
    // With log_end 10 and a host file of 32768 bytes the size is 40960: pages that are only in the
    // log count as well.
    if (vdi->log_active && (u64)vdi->log_end * VDI_PAGE_SIZE > *size) *size = (u64)vdi->log_end * VDI_PAGE_SIZE;
    return 0;
}

// The handle is reset after closing, so a second call on the same variable does nothing.
void vdi_host_close(HANDLE* file)
{
    if (*file != INVALID_HANDLE_VALUE && *file) fileos_close(*file);
    *file = INVALID_HANDLE_VALUE;
}

// ---- page cache --------------------------------------------------------------

namespace {

// The 7 goes with VDI_CACHE_BUCKETS (1 << 7 is 128); change them together.
u32 bucket_of(u32 page_no) { return hash_fold(page_no, 7); }

// Header, sector records and page data share one allocation, so a single mem_free releases them
// all. Only the head is cleared; the data stays undefined, which valid = 0 records. The page is
// not in the cache until page_hook.
VdiPage* page_alloc(Vdi* vdi, u32 page_no)
{
    size_t head = offsetof(VdiPage, sectors) + vdi->sectors_per_page * sizeof(VdiSector);
    // Rounds the head up to a multiple of 16, as 100 to 112, so that the data starts aligned
    // within the block.
    head = (head + 15) & ~(size_t)15;
    VdiPage* p = (VdiPage*)mem_alloc(head + VDI_PAGE_SIZE);
    if (!p) return nullptr;
    memset(p, 0, head);
    p->data = (u8*)p + head;
    p->page_no = page_no;
    p->src_file = p->dst_file = INVALID_HANDLE_VALUE;
    for (u32 i = 0; i < vdi->sectors_per_page; i++) {
        p->sectors[i].page = p;
        p->sectors[i].index = (u16)i;
    }
    return p;
}

void page_hook(Vdi* vdi, VdiPage* p)
{
    VdiPage** b = &vdi->buckets[bucket_of(p->page_no)];
    p->hash_next = *b;
    *b = p;
    list_append(&vdi->pages, p);
}

// Walks the links rather than the pages, so the first page of a bucket needs no special case.
// page_no must not change while the page is hooked, or its bucket is not found.
void page_unhook(Vdi* vdi, VdiPage* p)
{
    for (VdiPage** b = &vdi->buckets[bucket_of(p->page_no)]; *b; b = &(*b)->hash_next)
        if (*b == p) {
            *b = p->hash_next;
            break;
        }
    list_remove(&vdi->pages, p);
}

// Reads count pages from a file at a page or block number: the bytes the
// file holds, rounded down to whole sectors, and zeros beyond them.
ErrorCode read_pages(Vdi* vdi, HANDLE file, u32 no, u8* dst, u32 count, u32* got)
{
    u32 n = 0;
    ErrorCode r = vdi_host_read(file, dst, (u64)no * VDI_PAGE_SIZE, count * VDI_PAGE_SIZE, &n);
    if (r) return r;
    // sector_size is a power of two, so the mask drops a partial sector: 1300 bytes with 512-byte
    // sectors count as 1024.
    n &= ~(vdi->sector_size - 1);
    memset(dst + n, 0, count * VDI_PAGE_SIZE - n);
    *got = n;
    return 0;
}

// Brings in the sectors that are not in memory yet. If some are already valid, the file is read
// into copy_buf and only the missing ones are copied over, because the valid ones may hold changes
// that are not written yet. copy_buf is shared with vdi_read_ahead, so its content does not
// outlast the call.
ErrorCode vdi_page_complete(Vdi* vdi, VdiPage* p)
{
    if (p->valid == vdi->full_mask) return 0;
    u8* dst = p->valid ? vdi->copy_buf : p->data;
    u32 got = 0;
    ErrorCode r = read_pages(vdi, p->src_file, p->src_no, dst, 1, &got);
    if (r) return vdi_error(vdi, r);
    if (p->valid) {
        for (u32 i = 0; i < vdi->sectors_per_page; i++)
            if (!(p->valid >> i & 1))
                memcpy(p->data + i * vdi->sector_size, dst + i * vdi->sector_size, vdi->sector_size);
    }
    // With 512-byte sectors and 1024 bytes read, whole is 2 and past is 0xFF & ~3 = 0xFC. The
    // shift stays below 32 because whole is less than sectors_per_page here. Sectors that were
    // already valid are not marked absent.
    u32 whole = got >> vdi->sector_log;
    if (whole < vdi->sectors_per_page) {
        // Zeros stand in for sectors the file does not hold; they are marked
        // so that an owner can tell them from stored zeros.
        u32 past = vdi->full_mask & ~((1u << whole) - 1);
        p->plain |= past;
        p->absent |= past & ~p->valid;
    }
    p->valid = vdi->full_mask;
    return 0;
}

// Gives a page a log block to be written to.
ErrorCode page_target(Vdi* vdi, VdiPage* p)
{
    // A page without a target is expected to have no block in the log. If the map already knows
    // one, cache and log disagree, and the container goes into the error state.
    u32 block = 0;
    bool is_new = false;
    ErrorCode r = vdi_log_map(vdi, p->page_no, &block, &is_new);
    if (r) return r;
    if (!is_new) return vdi_error(vdi, VDI_ERR_LOG_BLOCK);
    p->dst_file = vdi->log;
    p->dst_no = block;
    return 0;
}

} // namespace

VdiPage* vdi_page_find(Vdi* vdi, u32 page_no)
{
    for (VdiPage* p = vdi->buckets[bucket_of(page_no)]; p; p = p->hash_next)
        if (p->page_no == page_no) return p;
    return nullptr;
}

// Finds the page or makes it, and hands out pointers into it. With VDI_LOAD the whole page is
// completed from its source; without it the sector starts as zeros and the file is not read. The
// call does not touch pins: the owner counts them and gives the page back through
// vdi_page_release.
ErrorCode vdi_page_get(Vdi* vdi, u32 sector_no, u32 flags, VdiPage** page, VdiSector** sector, u8** data)
{
    if (page) *page = nullptr;
    if (vdi->error) return VDI_ERR_IN_ERROR;
    if ((flags & VDI_WRITE) && !vdi->writable) return vdi_error(vdi, VDI_ERR_READ_ONLY);
    // With 512-byte sectors, eight to a page, sector 21 is page 2, index 5.
    u32 page_no = sector_no >> vdi->spp_log;
    u32 index = sector_no & vdi->spp_mask;
    VdiPage* p = vdi_page_find(vdi, page_no);
    bool made = false;
    ErrorCode r = 0;
    if (!p) {
        p = page_alloc(vdi, page_no);
        if (!p) return vdi_error(vdi, STREAM_ERR_NOMEM);
        made = true;
        u32 block = 0;
        // Without a log a page is read from and written to the same place in the host file.
        if (!vdi->logging) {
            p->src_file = p->dst_file = vdi->host;
            p->src_no = p->dst_no = page_no;
        } else if ((r = vdi_log_lookup(vdi, page_no, &block)) == 0 && block) {
            // A page that is already logged is written again to its own block, so it takes no
            // second one.
            p->src_file = p->dst_file = vdi->log;
            p->src_no = p->dst_no = block;
        } else {
            // dst_file stays invalid until the first write access, so pages that are only read use
            // no log space.
            p->src_file = vdi->host;
            p->src_no = page_no;
        }
    }
    // The page is loaded and checked before a write gives it a log block, so
    // that a refused get leaves no block mapped that is never written.
    if (!r && (flags & VDI_LOAD)) r = vdi_page_complete(vdi, p);
    if (!r && (flags & (VDI_LOAD | VDI_HELD)) == (VDI_LOAD | VDI_HELD) && (p->absent >> index & 1)) r = VDI_ERR_DATA;
    if (!r && vdi->logging && (flags & VDI_WRITE) && p->dst_file == INVALID_HANDLE_VALUE) r = page_target(vdi, p);
    if (r) {
        // A page made by this call is not hooked yet, so freeing it is enough. A page that was
        // cached before stays.
        if (made) mem_free(p);
        return r;
    }
    if (made) page_hook(vdi, p);
    if (flags & VDI_WRITE) p->modified = 1;
    if (!(flags & VDI_LOAD)) {
        // Marking the sector valid keeps a later vdi_page_complete from reading the old file
        // content over it.
        memset(p->data + index * vdi->sector_size, 0, vdi->sector_size);
        p->valid |= 1u << index;
        p->plain |= 1u << index;
        p->absent &= ~(1u << index);
    }
    if (page) *page = p;
    if (sector) *sector = &p->sectors[index];
    if (data) *data = p->data + index * vdi->sector_size;
    return 0;
}

// For a page that was got for reading and is now to be changed. The log block comes first, so a
// failure here does not mark the page modified.
ErrorCode vdi_page_dirty(Vdi* vdi, VdiPage* p)
{
    if (vdi->error) return VDI_ERR_IN_ERROR;
    if (!vdi->writable) return vdi_error(vdi, VDI_ERR_READ_ONLY);
    if (vdi->logging && p->dst_file == INVALID_HANDLE_VALUE) {
        ErrorCode r = page_target(vdi, p);
        if (r) return r;
    }
    p->modified = 1;
    return 0;
}

// Giving back the last pin writes a modified page and frees it. A failed completion, missing
// target or callback error returns early and leaves the page cached. After a failed write the page
// is still freed, and the error stays recorded. Once the container is in error, modified pages are
// dropped unwritten.
ErrorCode vdi_page_release(Vdi* vdi, VdiPage* p)
{
    if (!p || p->pins == 0) return 0;
    if (--p->pins) return 0;
    if (!vdi->error && p->modified) {
        // The write below covers all 4096 bytes, so a page with only some sectors in memory must
        // be filled up first.
        ErrorCode r = vdi_page_complete(vdi, p);
        // A page that was held over a logged commit has lost its target and gets a new block here.
        if (!r && p->dst_file == INVALID_HANDLE_VALUE) r = vdi->logging ? page_target(vdi, p) : vdi_error(vdi, 6);
        if (r) return r;
        if (vdi->callback) {
            r = vdi->callback(vdi->callback_data, p);
            if (r) return r;
        }
        r = vdi_host_write(p->dst_file, p->data, (u64)p->dst_no * VDI_PAGE_SIZE, VDI_PAGE_SIZE);
        if (r) vdi_error(vdi, r);
    }
    page_unhook(vdi, p);
    mem_free(p);
    return vdi->error ? vdi->error : 0;
}

// Loads a run of neighbouring pages with one read. covered is the number of leading entries dealt
// with and is at least 1, even on failure, so a caller's loop moves on.
ErrorCode vdi_read_ahead(Vdi* vdi, const u32* pages, u32 count, u32* covered)
{
    *covered = 1;
    if (vdi->error) return VDI_ERR_IN_ERROR;
    if (count == 0 || vdi_page_find(vdi, pages[0])) return 0;
    if (count > VDI_RUN_MAX) count = VDI_RUN_MAX;
    u32 first_block = 0;
    ErrorCode r = vdi->logging ? vdi_log_lookup(vdi, pages[0], &first_block) : 0;
    if (r) return r;
    // Pages 7, 8, 9, 12 give a run of 3 if none is cached and they are either all unlogged or in
    // blocks such as 20, 21, 22.
    u32 run = 1;
    for (; run < count; run++) {
        if (pages[run] != pages[0] + run || vdi_page_find(vdi, pages[run])) break;
        u32 block = 0;
        if (vdi->logging && (r = vdi_log_lookup(vdi, pages[run], &block)) != 0) return r;
        // A run comes from one file: logged pages from consecutive log
        // blocks, the others from the host file.
        if (first_block ? block != first_block + run : block != 0) break;
    }
    // A single page gains nothing from this path and is left to vdi_page_get.
    if (run == 1) return 0;
    HANDLE file = first_block ? vdi->log : vdi->host;
    u32 got = 0;
    r = read_pages(vdi, file, first_block ? first_block : pages[0], vdi->copy_buf, run, &got);
    if (r) return vdi_error(vdi, r);
    u32 made = 0;
    // Only pages the file holds completely are made: with 10240 bytes read, two. A page cut by the
    // file's end goes through vdi_page_complete later, which marks its absent sectors.
    for (u32 i = 0; i < run && (i + 1) * VDI_PAGE_SIZE <= got; i++) {
        VdiPage* p = page_alloc(vdi, pages[i]);
        // Running out of memory is no error here; the remaining pages are loaded when they are
        // asked for.
        if (!p) break;
        memcpy(p->data, vdi->copy_buf + i * VDI_PAGE_SIZE, VDI_PAGE_SIZE);
        p->valid = vdi->full_mask;
        if (first_block) {
            p->src_file = p->dst_file = vdi->log;
            p->src_no = p->dst_no = first_block + i;
        } else {
            p->src_file = vdi->host;
            p->src_no = pages[i];
            if (!vdi->logging) {
                p->dst_file = vdi->host;
                p->dst_no = pages[i];
            }
        }
        page_hook(vdi, p);
        made++;
    }
    *covered = made ? made : 1;
    return 0;
}

// ---- open, commit, close -------------------------------------------------------

namespace {

// Frees pages whatever their pins and without writing them, so pointers to them end here.
void drop_all_pages(Vdi* vdi)
{
    while (vdi->pages.first) {
        VdiPage* p = vdi->pages.first;
        page_unhook(vdi, p);
        mem_free(p);
    }
}

// After a commit the log is reset: cached pages that nobody holds are
// dropped, and the others read from the host file and get a new log block
// when they are written next.
void detach_pages_from_log(Vdi* vdi)
{
    for (VdiPage* p = vdi->pages.first; p;) {
        // Taken first, since the page may be freed below.
        VdiPage* next = p->next;
        if (p->pins == 0 && !p->modified) {
            page_unhook(vdi, p);
            mem_free(p);
        } else {
            p->src_file = vdi->host;
            p->src_no = p->page_no;
            if (vdi->logging) p->dst_file = INVALID_HANDLE_VALUE;
        }
        p = next;
    }
}

// A directory with the log's name does not count as a log.
bool log_file_exists(const wchar_t* path)
{
    DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

// Takes over the host handle: a failure closes it through vdi_close. Only the path pointers are
// stored, so both strings must live as long as the Vdi.
ErrorCode vdi_open(Vdi* vdi, const VdiOpenParams* params)
{
    memset(vdi, 0, sizeof *vdi);
    memcpy(vdi->old_id, params->old_id, 16);
    memcpy(vdi->new_id, params->new_id, 16);
    vdi->path = params->path;
    vdi->log_path = params->log_path;
    vdi->host = params->host;
    vdi->log = INVALID_HANDLE_VALUE;
    vdi->callback = params->callback;
    vdi->callback_data = params->callback_data;
    vdi->disposition = params->disposition;
    vdi->writable = params->writable;
    vdi->logging = params->logging && params->writable;
    vdi->dense = params->dense;
    u32 s = params->sector_size;
    if (s < 128 || s > VDI_PAGE_SIZE || (s & (s - 1))) {
        ErrorCode e = vdi_error(vdi, VDI_ERR_BAD_SECTOR_SIZE);
        vdi_close(vdi);
        return e;
    }
    vdi->sector_size = s;
    vdi->sector_log = (u32)__builtin_ctz(s);
    vdi->sectors_per_page = VDI_PAGE_SIZE / s;
    // For 512-byte sectors: sector_log 9, 8 sectors per page, spp_log 3, spp_mask 7, full_mask
    // 0xFF.
    vdi->spp_log = (u32)__builtin_ctz(vdi->sectors_per_page);
    vdi->spp_mask = vdi->sectors_per_page - 1;
    // 128-byte sectors give 32 per page, and shifting a 32-bit value by 32 is undefined.
    vdi->full_mask = vdi->sectors_per_page == 32 ? 0xFFFFFFFFu : (1u << vdi->sectors_per_page) - 1;
    vdi->copy_buf = (u8*)mem_alloc(VDI_RUN_MAX * VDI_PAGE_SIZE);
    vdi->log_header = (u8*)mem_alloc_zero(VDI_LOG_BLOCK);
    if (!vdi->copy_buf || !vdi->log_header) {
        ErrorCode e = vdi_error(vdi, STREAM_ERR_NOMEM);
        vdi_close(vdi);
        return e;
    }
    if (vdi->log_path && log_file_exists(vdi->log_path)) {
        ErrorCode r = 0;
        // A container that is created anew must not have an older log laid over it.
        if (vdi->disposition == CREATE_NEW || vdi->disposition == CREATE_ALWAYS) {
            if (!DeleteFileW(vdi->log_path)) r = file_error(0, vdi->log_path);
        } else if (vdi->disposition == OPEN_EXISTING || vdi->disposition == OPEN_ALWAYS) {
            // An existing log is used even if the caller did not ask for logging or opens
            // read-only, because it may hold pages newer than the host file's.
            vdi->logging = 1;
            r = vdi_log_open(vdi);
        }
        if (r) {
            // With the error recorded, the commit inside vdi_close returns at once and the log
            // file is kept.
            if (!vdi->error) vdi->error = r;
            vdi_close(vdi);
            return r;
        }
    }
    return 0;
}

// Makes the pages written so far permanent. Pages still held with changes are not written here;
// they go out when they are released.
ErrorCode vdi_commit(Vdi* vdi)
{
    if (vdi->error) return vdi->error;
    if (!vdi->logging) {
        if (vdi->writable && vdi->host != INVALID_HANDLE_VALUE) {
            ErrorCode r = vdi_host_flush(vdi->host);
            if (r) return vdi_error(vdi, r);
        }
        return 0;
    }
    if (!vdi->log_active) return 0;
    // A read-only container keeps reading its logged pages through the log.
    if (!vdi->writable) return 0;
    ErrorCode r = vdi_log_flush(vdi);
    if (r) return r;
    r = vdi_log_replay(vdi);
    if (r) return r;
    // The log is emptied only after the replay has succeeded, since until then it is what a broken
    // commit can be repeated from.
    r = vdi_host_truncate(vdi->log, 0);
    if (r) return vdi_error(vdi, r);
    vdi->log_active = 0;
    detach_pages_from_log(vdi);
    return 0;
}

// Returns 0 whatever happens, so a caller that needs the outcome must call vdi_commit first. If
// that commit fails, the log file stays on disk and a later opening of the existing container
// picks it up.
ErrorCode vdi_close(Vdi* vdi)
{
    if (vdi->logging && vdi->log_path) {
        ErrorCode r = vdi_commit(vdi);
        if (!r && vdi->writable && vdi->log != INVALID_HANDLE_VALUE && !vdi->error) {
            // Closed before the deletion, because an open handle can block or delay it on Windows.
            vdi_host_close(&vdi->log);
            if (!DeleteFileW(vdi->log_path)) file_error(0, vdi->log_path);
        }
    }
    vdi_log_drop_cache(vdi);
    vdi_host_close(&vdi->log);
    vdi_host_close(&vdi->host);
    drop_all_pages(vdi);
    mem_free(vdi->copy_buf);
    mem_free(vdi->log_header);
    memset(vdi, 0, sizeof *vdi);
    vdi->host = vdi->log = INVALID_HANDLE_VALUE;
    return 0;
}
