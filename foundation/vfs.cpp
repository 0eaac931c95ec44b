// The container file system: format, opening, creating and committing, and
// the sector layer (allocation tables, checksums, transform, sector caches,
// allocation and freeing of chains). Folders and files are in fcb.cpp.
#include "foundation/vfs.h"

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filepath.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/stream.h"

#include <rpc.h>

#include <cstdlib>
#include <cstring>

// The sector transform. Every stored sector is its plain bytes XORed, word by
// word, with a key stream that depends on the generation's key, the sector
// number and the word's index in the sector:
//   x = key ^ (sector * 0x9E3779B1) ^ (word * 0x85EBCA77)
//   x ^= x >> 15; x *= 0x2C1B3C6D; x ^= x >> 12; x *= 0x297A2D39; x ^= x >> 15
// XOR makes the transform its own inverse; it costs a few operations per word
// and needs neither the sector size nor the group's table, so the first words
// of sectors 0 and 1 can be decoded before the sector size is known.
void vfs_transform(u32 key, u32 sector_no, u8* data, u32 bytes)
{
    u32 base = key ^ (sector_no * 0x9E3779B1u);
    for (u32 i = 0; i < bytes / 4; i++) {
        u32 x = base ^ (i * 0x85EBCA77u);
        x ^= x >> 15;
        x *= 0x2C1B3C6Du;
        x ^= x >> 12;
        x *= 0x297A2D39u;
        x ^= x >> 15;
        u32 w;
        memcpy(&w, data + 4 * i, 4);
        w ^= x;
        memcpy(data + 4 * i, &w, 4);
    }
}

// h = rotate_left(h, 1) ^ w over the words, then OR the generation's bit.
u32 vfs_checksum(const u8* data, u32 bytes, u32 bit)
{
    u32 h = 0;
    for (u32 i = 0; i < bytes / 4; i++) {
        u32 w;
        memcpy(&w, data + 4 * i, 4);
        h = (h << 1 | h >> 31) ^ w;
    }
    return h | bit;
}

void vfs_now(FILETIME* t) { GetSystemTimeAsFileTime(t); }

namespace {

// Keys of the three variants: generation 1 and generations 2-3 by the host
// file's extension, generation 4 alone.
const u32 k_keys[3][2] = {{0x6B1F0A53u, 0x2D94C7E1u}, {0xA3C65917u, 0x5E08B24Fu}, {0x71E3D48Bu, 0x71E3D48Bu}};

void vfs_select_transform(VfsContainer* c, u32 generation)
{
    u32 variant = generation <= 1 ? 0 : generation <= 3 ? 1 : 2;
    c->transform_key = k_keys[variant][c->vmq ? 0 : 1];
    c->checksum_bit = generation <= 1 ? 0 : 1;
}

// ---- the two sector caches ---------------------------------------------------

const u8 IN_SAT_CACHE = 1;
const u8 IN_DATA_CACHE = 2;

u32 sector_of(const VfsContainer* c, const VdiSector* s) { return s->page->page_no * c->sectors_per_page + s->index; }

// A sector that is read must be in the file: zeros in place of a sector the
// file does not hold are damage, never content.
u32 vdi_flags(u32 mode)
{
    return mode == VFS_SECTOR_READ        ? VDI_LOAD | VDI_HELD
           : mode == VFS_SECTOR_OVERWRITE ? VDI_WRITE
                                          : VDI_LOAD | VDI_WRITE | VDI_HELD;
}

// A free-chain link may also lead into the group after the last one, which
// the allocation makes when it gets there.
bool vfs_free_link_usable(const VfsContainer* c, u32 no)
{
    return (no & c->group_mask) && no != 1 && (no & ~c->group_mask) <= c->total;
}

ErrorCode vfs_table_release(VfsContainer* c, VdiSector* s)
{
    list_remove(&c->sat_cache, s);
    s->flag &= (u8)~IN_SAT_CACHE;
    return vdi_page_release(&c->vdi, s->page);
}

ErrorCode vfs_sector_release(VfsContainer* c, VdiSector* s)
{
    list_remove(&c->data_cache, s);
    s->flag &= (u8)~IN_DATA_CACHE;
    u32 sat_no = sector_of(c, s) & ~c->group_mask;
    VdiPage* sat_page = vdi_page_find(&c->vdi, sat_no >> c->spp_log);
    // The data page first: writing it brings its checksums into the table,
    // which its pin keeps in memory until then.
    ErrorCode r = vdi_page_release(&c->vdi, s->page);
    ErrorCode r2 = vdi_page_release(&c->vdi, sat_page);
    return r ? r : r2;
}

} // namespace

bool vfs_sector_usable(const VfsContainer* c, u32 no) { return (no & c->group_mask) && no != 1 && no < c->total; }

u8* vfs_link_of(VfsContainer* c, u8* sat, u32 sector_no)
{
    u32 i = sector_no & c->group_mask;
    return c->plain_format ? sat + 4 * i : sat + 8 * i + 4;
}

void vfs_table_init(VfsContainer* c, u8* sat, u32 group_no)
{
    u32 g = c->group, z = c->checksum_bit;
    if (c->plain_format) {
        mem_wr32(sat, c->sector_size);
        for (u32 i = 1; i < g; i++) mem_wr32(sat + 4 * i, i + 1 < g ? group_no * g + i + 1 : (group_no + 1) * g + 1);
        return;
    }
    mem_wr32(sat, 0);
    mem_wr32(sat + 4, c->sector_size);
    for (u32 i = 1; i < g; i++) {
        mem_wr32(sat + 8 * i, z);
        mem_wr32(sat + 8 * i + 4, i + 1 < g ? group_no * g + i + 1 : (group_no + 1) * g + 1);
    }
}

namespace {

// The page callback: before a modified page is written, the checksums of its
// plain data sectors go into their tables, then those of its tables into
// word 0, then every plain sector is transformed.
ErrorCode vfs_page_callback(void* data, VdiPage* page)
{
    VfsContainer* c = (VfsContainer*)data;
    u32 s = c->sector_size, base = page->page_no * c->sectors_per_page;
    for (u32 i = 0; i < c->sectors_per_page; i++) {
        u32 no = base + i;
        // A sector the file did not hold keeps its old checksum: its zeros
        // must not become valid content.
        if (!(page->plain >> i & 1) || (page->absent >> i & 1) || !(no & c->group_mask)) continue;
        u32 sat_no = no & ~c->group_mask;
        VdiPage* sp = vdi_page_find(&c->vdi, sat_no >> c->spp_log);
        u32 si = sat_no & (c->sectors_per_page - 1);
        if (!sp || !(sp->plain >> si & 1)) {
            if (no < c->total) return vfs_fail(c, VDI_ERR_SAT);
            continue; // beyond the container: no table holds it yet
        }
        u8* entry = sp->data + si * s + 8 * (no & c->group_mask);
        u32 sum = vfs_checksum(page->data + i * s, s, c->checksum_bit);
        if (mem_rd32(entry) != sum) {
            mem_wr32(entry, sum);
            if (sp != page) {
                ErrorCode r = vdi_page_dirty(&c->vdi, sp);
                if (r) return r;
            }
        }
    }
    for (u32 i = 0; i < c->sectors_per_page; i++) {
        u32 no = base + i;
        if (!(page->plain >> i & 1) || (no & c->group_mask)) continue;
        u8* sat = page->data + i * s;
        mem_wr32(sat, vfs_checksum(sat + 4, s - 4, c->checksum_bit));
    }
    for (u32 i = 0; i < c->sectors_per_page; i++)
        if (page->plain >> i & 1) vfs_transform(c->transform_key, base + i, page->data + i * s, s);
    page->plain = 0;
    return 0;
}

} // namespace

ErrorCode vfs_release_caches(VfsContainer* c)
{
    ErrorCode r = 0;
    while (c->data_cache.first) {
        ErrorCode e = vfs_sector_release(c, c->data_cache.first);
        if (!r) r = e;
    }
    while (c->sat_cache.first) {
        ErrorCode e = vfs_table_release(c, c->sat_cache.first);
        if (!r) r = e;
    }
    return r;
}

void vfs_forget_caches(VfsContainer* c)
{
    while (c->data_cache.first) list_remove(&c->data_cache, c->data_cache.first);
    while (c->sat_cache.first) list_remove(&c->sat_cache, c->sat_cache.first);
}

ErrorCode vfs_sync_finish(VfsContainer* c, ErrorCode r, const VfsHeaderLayout* layout)
{
    if (!r && c->writable && !c->vdi.error && (c->header_changed || c->root.changed)) {
        u8* h = nullptr;
        r = vfs_sector_get(c, 1, VFS_SECTOR_MODIFY, nullptr, &h);
        if (!r) {
            mem_wr32(h + layout->free_head, c->free_head);
            mem_wr32(h + layout->free_head + 4, c->total);
            memcpy(h + VFS_HDR_ID, c->new_id, 16);
            mem_wr32(h + layout->root_first, c->root.first_sector);
            mem_wr32(h + layout->root_size, c->root.size);
            mem_wr32(h + layout->root_last, c->root.last_sector);
            c->header_changed = 0;
            c->root.changed = 0;
        }
    }
    ErrorCode e = vfs_release_caches(c);
    if (!r) r = e;
    if (!r && (c->vdi.logging || c->writable)) r = vdi_commit(&c->vdi);
    return r ? r : c->vdi.error;
}

// ---- reports -------------------------------------------------------------------

ErrorCode vfs_fail(VfsContainer* c, ErrorCode code)
{
    if (!code) code = GetLastError();
    if (!code) code = VDI_ERR_IN_ERROR;
    if (!c->vdi.error) c->vdi.error = code;
    wchar_t text[256];
    vdi_code_text(code, text, NEV_COUNTOF(text));
    err_app(ERRCAT_INCOHERENT, L"VdiError(%08X): %s [Path=%s]", code, text, c->path);
    return code;
}

ErrorCode vfs_report(VfsContainer* c, Fcb* node, ErrorCode code)
{
    wchar_t text[256];
    vdi_code_text(code, text, NEV_COUNTOF(text));
    if (node) {
        err_app(ERRCAT_INCOHERENT, L"FcbError(%08X): %s [Path=%S]", code, text, node->path ? node->path : "");
        if (!node->error) node->error = code;
    } else {
        err_app(ERRCAT_INCOHERENT, L"VdiError(%08X): %s [Path=%s]", code, text, c->path);
    }
    return code;
}

// ---- sectors ---------------------------------------------------------------------

ErrorCode vfs_table_get(VfsContainer* c, u32 sector_no, u32 mode, u8** sat, VdiSector** rec)
{
    u32 sat_no = sector_no & ~c->group_mask;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (sat_no >= c->total) return vfs_fail(c, VDI_ERR_SAT);
    VdiPage* page = nullptr;
    VdiSector* vs = nullptr;
    u8* data = nullptr;
    ErrorCode r = vdi_page_get(&c->vdi, sat_no, vdi_flags(mode), &page, &vs, &data);
    if (r == VDI_ERR_DATA) return vfs_fail(c, VDI_ERR_SAT);
    if (r) return r;
    if (!(vs->flag & IN_SAT_CACHE)) {
        page->pins++;
        vs->flag |= IN_SAT_CACHE;
        list_append(&c->sat_cache, vs);
        u32 bit = 1u << vs->index;
        if (!(page->plain & bit) && c->plain_format) {
            page->plain |= bit;
            // Entry 0 holds the sector size: the one check a table of the
            // unchecked format has (the open read it from the host file, a
            // log may bring another).
            if (mode != VFS_SECTOR_OVERWRITE && mem_rd32(data) != c->sector_size) return vfs_fail(c, VDI_ERR_SAT);
        } else if (!(page->plain & bit)) {
            vfs_transform(c->transform_key, sat_no, data, c->sector_size);
            page->plain |= bit;
            if ((mem_rd32(data) | c->checksum_bit) != vfs_checksum(data + 4, c->sector_size - 4, c->checksum_bit) ||
                mem_rd32(data + 4) != c->sector_size)
                return vfs_fail(c, VDI_ERR_SAT);
        }
    } else {
        list_move_to_last(&c->sat_cache, vs);
    }
    if (sat) *sat = data;
    if (rec) *rec = vs;
    return 0;
}

// A sector whose checksum does not match: the node reading it is marked
// corrupted (its later calls fail; the container goes on), a read without a
// node fails the container.
static ErrorCode vfs_fcb_corrupt(VfsContainer* c, Fcb* node, u32 sector_no)
{
    if (!node) return vfs_fail(c, VDI_ERR_DATA);
    wchar_t text[256];
    vdi_code_text(VDI_ERR_DATA, text, NEV_COUNTOF(text));
    node->corrupted = 1;
    err_app(ERRCAT_INCOHERENT, L"FcbError(%08X): %s [secno=%d]", VDI_ERR_DATA, text, (int)sector_no);
    return VDI_ERR_DATA;
}

ErrorCode vfs_sector_get(VfsContainer* c, u32 sector_no, u32 mode, Fcb* node, u8** out)
{
    if (out) *out = nullptr;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (!(sector_no & c->group_mask) || sector_no >= c->total) return vfs_report(c, node, VDI_ERR_BAD_SECTOR_NO);
    VdiPage* page = nullptr;
    VdiSector* vs = nullptr;
    u8* data = nullptr;
    ErrorCode r = vdi_page_get(&c->vdi, sector_no, vdi_flags(mode), &page, &vs, &data);
    if (r == VDI_ERR_DATA) return vfs_fcb_corrupt(c, node, sector_no);
    if (r) return r;
    if (!(vs->flag & IN_DATA_CACHE)) {
        u8* sat = nullptr;
        VdiSector* sat_rec = nullptr;
        page->pins++; // held while the table is got, so that it cannot go
        r = vfs_table_get(c, sector_no, VFS_SECTOR_READ, &sat, &sat_rec);
        if (r) {
            vdi_page_release(&c->vdi, page);
            return r;
        }
        list_append(&c->data_cache, vs);
        vs->flag |= IN_DATA_CACHE;
        sat_rec->page->pins++;
        u32 bit = 1u << vs->index;
        if (!(page->plain & bit) && c->plain_format) {
            page->plain |= bit;
        } else if (!(page->plain & bit)) {
            vfs_transform(c->transform_key, sector_no, data, c->sector_size);
            page->plain |= bit;
            u32 want = mem_rd32(sat + 8 * (sector_no & c->group_mask));
            if (vfs_checksum(data, c->sector_size, c->checksum_bit) != want) {
                // The damaged sector does not stay in the cache as if it were
                // checked: it goes back to its stored form, so that every
                // later use (by any node) meets the error again.
                vfs_transform(c->transform_key, sector_no, data, c->sector_size);
                page->plain &= ~bit;
                vfs_sector_release(c, vs);
                return vfs_fcb_corrupt(c, node, sector_no);
            }
        }
    } else {
        list_move_to_last(&c->data_cache, vs);
    }
    while (c->data_cache.count >= c->data_limit && c->data_cache.first != vs)
        if ((r = vfs_sector_release(c, c->data_cache.first)) != 0) return r;
    while (c->sat_cache.count >= c->sat_limit)
        if ((r = vfs_table_release(c, c->sat_cache.first)) != 0) return r;
    if (out) *out = data;
    return 0;
}

ErrorCode vfs_chain_next(VfsContainer* c, u32 sector_no, u32* next)
{
    *next = 0;
    u8* sat = nullptr;
    ErrorCode r = vfs_table_get(c, sector_no, VFS_SECTOR_READ, &sat, nullptr);
    if (r) return r;
    u32 n = mem_rd32(vfs_link_of(c, sat, sector_no));
    if (n && !vfs_sector_usable(c, n)) return vfs_fail(c, VDI_ERR_SAT);
    *next = n;
    return 0;
}

ErrorCode vfs_chain_link(VfsContainer* c, u32 sector_no, u32 next)
{
    u8* sat = nullptr;
    VdiSector* rec = nullptr;
    ErrorCode r = vfs_table_get(c, sector_no, VFS_SECTOR_READ, &sat, &rec);
    if (r) return r;
    mem_wr32(vfs_link_of(c, sat, sector_no), next);
    return vdi_page_dirty(&c->vdi, rec->page);
}

// A free-chain head at or beyond the total lies in a group not yet made:
// the group's table is made, and the total grows by one group.
static ErrorCode vfs_group_ensure(VfsContainer* c, u32 sector_no)
{
    if ((sector_no & ~c->group_mask) < c->total) return 0;
    if (c->total >= 0xFFFF0000u - c->group) return vfs_fail(c, VDI_ERR_FULL);
    u8* sat = nullptr;
    u32 at = c->total;
    c->total += c->group; // the new table lies inside the container from here on
    ErrorCode r = vfs_table_get(c, at, VFS_SECTOR_OVERWRITE, &sat, nullptr);
    if (r) {
        c->total = at;
        return r;
    }
    vfs_table_init(c, sat, at >> c->group_log);
    c->header_changed = 1;
    return 0;
}

ErrorCode vfs_sector_alloc(VfsContainer* c, Fcb* node, u32* out)
{
    *out = 0;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (!c->writable) return vfs_fail(c, VDI_ERR_READ_ONLY);
    u32 a = c->free_head;
    ErrorCode r;
    // A head of 0 (an exhausted chain), on a table or the header, or past the
    // next group would make the allocation overwrite a table or grow the host
    // file without end: the chain is damaged.
    if (!vfs_free_link_usable(c, a)) return vfs_fail(c, VDI_ERR_SAT);
    if ((r = vfs_group_ensure(c, a)) != 0) return r;
    u8* sat = nullptr;
    if ((r = vfs_table_get(c, a, VFS_SECTOR_MODIFY, &sat, nullptr)) != 0) return r;
    u8* link = vfs_link_of(c, sat, a);
    // A free sector always leads on (the chain runs into the next group), so
    // a link of 0 is an exhausted or looping chain: the sector may be in use.
    u32 next = mem_rd32(link);
    if (!vfs_free_link_usable(c, next)) return vfs_fail(c, VDI_ERR_SAT);
    c->free_head = next;
    mem_wr32(link, 0);
    c->header_changed = 1;
    if ((r = vfs_sector_get(c, a, VFS_SECTOR_OVERWRITE, node, nullptr)) != 0) return r;
    *out = a;
    return 0;
}

ErrorCode vfs_chain_free(VfsContainer* c, u32 first, u32 last)
{
    if (!first) return 0;
    if (!vfs_sector_usable(c, first) || (last && !vfs_sector_usable(c, last))) return vfs_fail(c, VDI_ERR_SAT);
    u32 end = last ? last : first;
    ErrorCode r;
    // The walk is bounded: a damaged table must not loop forever.
    for (u32 steps = 0;; steps++) {
        u32 next = 0;
        if ((r = vfs_chain_next(c, end, &next)) != 0) return r;
        if (!next) break;
        if (steps > c->total) return vfs_fail(c, VDI_ERR_SAT);
        end = next;
    }
    if ((r = vfs_chain_link(c, end, c->free_head)) != 0) return r;
    c->free_head = first;
    c->header_changed = 1;
    return 0;
}

// ---- format ------------------------------------------------------------------------

namespace {

bool vfs_sector_size_check(u32 s, u32 flags)
{
    if (s < 128 || s > 4096 || (s & (s - 1))) return false;
    return !(flags & VFS_UNBUFFERED) || s == 4096;
}

} // namespace

void vfs_set_geometry(VfsContainer* c, u32 s)
{
    c->sector_size = s;
    c->group = c->plain_format ? s / 4 : s / 8;
    c->group_log = (u32)__builtin_ctz(c->group);
    c->group_mask = c->group - 1;
    c->sectors_per_page = VDI_PAGE_SIZE / s;
    c->spp_log = (u32)__builtin_ctz(c->sectors_per_page);
    c->sat_limit = c->sectors_per_page == 1 ? 4 : 4 * c->sectors_per_page;
    c->data_limit = 128 + ((12 - (u32)__builtin_ctz(s)) * 128) / 5;
}

namespace {

const char* vfs_signature_of(VfsContainer* c, u32 generation)
{
    static const char* const sigs[] = {"", "", "VFS-0000", "VFS-0001", "VFS-0002"};
    if (generation == 1) return c->vmq ? "FSIF" : "SCDF";
    return sigs[generation];
}

u32 vfs_random32()
{
    u32 r1 = (u32)rand(), r2 = (u32)rand(), r3 = (u32)rand();
    return r1 * (1u << 17) + r2 * (1u << 9) + r3;
}

ErrorCode vfs_header_check(VfsContainer* c, HANDLE host, u32 generation, const u8* first)
{
    vfs_select_transform(c, generation);
    u8 head[16];
    memcpy(head, first, 16);
    vfs_transform(c->transform_key, 0, head, 16);
    u32 s = mem_rd32(head + 4); // entry 0 of the first table: its checksum, then the sector size
    if (!vfs_sector_size_check(s, c->flags)) return VDI_ERR_BAD_SECTOR_SIZE;
    u8 header[4096];
    u32 got = 0;
    ErrorCode r = vdi_host_read(host, header, s, s, &got);
    if (r) return r;
    if (got < s) return VDI_ERR_BAD_SECTOR_SIZE;
    vfs_transform(c->transform_key, 1, header, 128);
    const char* sig = vfs_signature_of(c, generation);
    if (memcmp(header + (generation == 1 ? VFS_HDR_SIGNATURE_G1 : VFS_HDR_SIGNATURE), sig, strlen(sig)) != 0)
        return VDI_ERR_FORMAT;
    c->generation = generation;
    vfs_set_geometry(c, s);
    memcpy(c->id, header + VFS_HDR_ID, 16);
    return 0;
}

ErrorCode vfs_header_create(VfsContainer* c, HANDLE host, u32 generation, u32 s)
{
    if (!vfs_sector_size_check(s, c->flags)) return vfs_fail(c, VDI_ERR_BAD_SECTOR_SIZE);
    vfs_select_transform(c, generation);
    vfs_set_geometry(c, s);
    c->generation = generation;
    u8 sat[4096] = {}, header[4096] = {};
    vfs_table_init(c, sat, 0);
    mem_wr32(sat + 8 + 4, 0); // sector 1 is a chain of itself; 2 heads the free chain
    UUID id;
    UuidCreate(&id);
    memcpy(c->id, &id, 16);
    mem_wr32(header, vfs_random32());
    if (generation == 1) {
        memcpy(header + VFS_HDR_SIGNATURE_G1, vfs_signature_of(c, generation), 4);
    } else {
        memcpy(header + VFS_HDR_SIGNATURE, vfs_signature_of(c, generation), 8);
        mem_wr32(header + VFS_HDR_SALT, vfs_random32());
    }
    u32 free_at = generation == 1 ? VFS_HDR_FREE_HEAD_G1 : VFS_HDR_FREE_HEAD;
    mem_wr32(header + free_at, 2);
    mem_wr32(header + free_at + 4, c->group);
    memcpy(header + VFS_HDR_ID, c->id, 16);
    u8* root = header + VFS_HDR_ROOT;
    mem_wr16(root + VFS_ENT_KIND, VFS_KIND_FOLDER);
    FILETIME now;
    vfs_now(&now);
    memcpy(root + VFS_ENT_TIME, &now, 8);
    // The header's checksum goes into its table entry like any data sector's.
    mem_wr32(sat + 8, vfs_checksum(header, s, c->checksum_bit));
    mem_wr32(sat, vfs_checksum(sat + 4, s - 4, c->checksum_bit));
    vfs_transform(c->transform_key, 1, header, s);
    vfs_transform(c->transform_key, 0, sat, s);
    ErrorCode r = vdi_host_write(host, header, s, s);
    if (!r) r = vdi_host_write(host, sat, 0, s);
    if (!r) r = vdi_host_flush(host);
    c->free_head = 2;
    c->total = c->group;
    return r ? vfs_fail(c, r) : 0;
}

ErrorCode vfs_probe(VfsContainer* c, HANDLE host, u32 generation, u32 sector_size)
{
    u8 first[4096];
    u32 got = 0;
    ErrorCode r = vdi_host_read(host, first, 0, sizeof first, &got);
    if (r) return vfs_fail(c, r);
    if (got == 0) {
        if (!(c->flags & VFS_WRITABLE)) return vfs_fail(c, STREAM_ERR_UNSUPPORTED);
        if (generation < 1 || generation > 4) return vfs_fail(c, STREAM_ERR_BADARG);
        if ((r = vfs_header_create(c, host, generation, sector_size)) != 0) return r;
        if ((r = vfs_stale_log_remove(c)) != 0) return r;
    } else if (got < 16) {
        return generation ? vfs_fail(c, VDI_ERR_FORMAT) : VDI_ERR_FORMAT;
    } else if (generation >= 1 && generation <= 4) {
        if (vfs_header_check(c, host, generation, first) != 0) return vfs_fail(c, VDI_ERR_FORMAT);
    } else {
        r = VDI_ERR_FORMAT;
        for (u32 g = 4; g >= 1 && r; g--) r = vfs_header_check(c, host, g, first);
        if (r) return VDI_ERR_FORMAT;
    }
    UUID id;
    UuidCreate(&id);
    memcpy(c->new_id, &id, 16);
    return 0;
}

const VfsHeaderLayout* vfs_layout(const VfsContainer* c)
{
    static const VfsHeaderLayout layouts[2] = {
        {VFS_HDR_FREE_HEAD_G1, VFS_HDR_ROOT + VFS_ENT_FIRST, VFS_HDR_ROOT + VFS_ENT_SIZE, VFS_HDR_ROOT + VFS_ENT_LAST},
        {VFS_HDR_FREE_HEAD, VFS_HDR_ROOT + VFS_ENT_FIRST, VFS_HDR_ROOT + VFS_ENT_SIZE, VFS_HDR_ROOT + VFS_ENT_LAST},
    };
    return &layouts[c->generation == 1 ? 0 : 1];
}

ErrorCode vfs_mount(VfsContainer* c, HANDLE host, u32 generation, u32 sector_size)
{
    const wchar_t* dot = wcsrchr(c->path, L'.');
    const wchar_t* slash = wcsrchr(c->path, L'\\');
    c->vmq = dot && (!slash || dot > slash) && _wcsicmp(dot, L".vmq") == 0;
    ErrorCode r = vfs_probe(c, host, generation, sector_size);
    if (r) {
        vdi_host_close(&host);
        return r;
    }
    return vfs_container_attach(c, host, vfs_page_callback, vfs_layout(c));
}

ErrorCode vfs_sync(VfsContainer* c)
{
    ErrorCode r = vfs_nodes_close_all(c);
    return vfs_sync_finish(c, r, vfs_layout(c));
}

} // namespace

ErrorCode vfs_container_create(VfsContainer** out, HANDLE* host, size_t size, u32 disposition, u32 attributes,
                               u32 flags, const wchar_t* path)
{
    *out = nullptr;
    *host = INVALID_HANDLE_VALUE;
    wchar_t canon[VFS_PATH_MAX];
    if (!path || filepath_canonicalize(canon, path) || filepath_check(canon)) return STREAM_ERR_BADPATH;
    ErrorCode r = vdi_host_open(host, 0, disposition, attributes, flags & (VFS_WRITABLE | VFS_UNBUFFERED), canon);
    if (r) return r;
    VfsContainer* c = (VfsContainer*)mem_alloc_zero(size);
    if (!c) {
        vdi_host_close(host);
        return STREAM_ERR_NOMEM;
    }
    wcscpy(c->path, canon);
    wcscpy(c->log_path, canon);
    wcscat(c->log_path, L".log");
    c->disposition = disposition;
    c->flags = flags;
    c->writable = (flags & VFS_WRITABLE) != 0;
    c->vdi.host = c->vdi.log = INVALID_HANDLE_VALUE;
    *out = c;
    return 0;
}

// The header's sector total against the table layout and the file: whole
// groups, the last group's table inside the file, and no page of the file
// past the last group (a table made there would overwrite live sectors).
// Every walk and every sector number is bounded by it from here on.
static ErrorCode vfs_total_check(VfsContainer* c, u32 total)
{
    u64 bytes = 0;
    ErrorCode r = vdi_size(&c->vdi, &bytes);
    if (r) return r;
    u64 s = c->sector_size;
    bool ok = total >= c->group && !(total & c->group_mask) && total < 0xFFFF0000u &&
              (u64)(total - c->group) * s + s <= bytes &&
              bytes <= ((u64)total * s + VDI_PAGE_SIZE - 1) / VDI_PAGE_SIZE * VDI_PAGE_SIZE;
    return ok ? 0 : vfs_fail(c, VDI_ERR_FORMAT);
}

ErrorCode vfs_container_attach(VfsContainer* c, HANDLE host, VdiPageCallback callback, const VfsHeaderLayout* layout)
{
    VdiOpenParams p = {};
    memcpy(p.old_id, c->id, 16);
    memcpy(p.new_id, c->new_id, 16);
    p.path = c->path;
    p.log_path = c->log_path;
    p.host = host;
    p.callback = callback;
    p.callback_data = callback ? c : nullptr;
    p.sector_size = c->sector_size;
    p.disposition = c->disposition;
    p.writable = c->writable;
    p.logging = c->writable && (c->flags & VFS_LOG);
    p.dense = 1;
    ErrorCode r = vdi_open(&c->vdi, &p);
    if (r) return r;
    u8* header = nullptr;
    c->total = c->group; // the first group is there in every container
    if ((r = vfs_sector_get(c, 1, VFS_SECTOR_READ, nullptr, &header)) != 0) return r;
    u32 total = mem_rd32(header + layout->free_head + 4);
    if ((r = vfs_total_check(c, total)) != 0) return r;
    c->free_head = mem_rd32(header + layout->free_head);
    c->total = total;
    Fcb* root = &c->root;
    memset(root, 0, sizeof *root);
    root->container = c;
    root->path = (char*)"/";
    root->path_len = 1;
    strcpy(root->name, "/");
    root->entry_sector = 1;
    root->entry_offset = VFS_HDR_ROOT;
    root->first_sector = mem_rd32(header + layout->root_first);
    root->size = mem_rd32(header + layout->root_size);
    root->last_sector = mem_rd32(header + layout->root_last);
    root->kind = VFS_KIND_FOLDER;
    root->is_root = 1;
    root->writable = c->writable;
    return 0;
}

void vfs_container_discard(VfsContainer* c)
{
    c->vdi.logging = 0; // nothing of a failed open is committed
    vfs_forget_caches(c);
    if (c->vdi.copy_buf) vdi_close(&c->vdi);
    mem_free(c);
}

ErrorCode vfs_stale_log_remove(VfsContainer* c)
{
    DWORD a = GetFileAttributesW(c->log_path);
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && !DeleteFileW(c->log_path))
        return vfs_fail(c, 0);
    return 0;
}

ErrorCode vfs_open(VfsContainer** out, u32 disposition, u32 attributes, u32 flags, u32 generation,
                   u32 sector_size, const wchar_t* path)
{
    *out = nullptr;
    VfsContainer* c = nullptr;
    HANDLE host;
    ErrorCode r = vfs_container_create(&c, &host, sizeof(VfsContainer), disposition, attributes, flags, path);
    if (r) return r;
    if ((r = vfs_mount(c, host, generation, sector_size)) != 0) {
        vfs_container_discard(c);
        return r;
    }
    *out = c;
    return 0;
}

ErrorCode vfs_commit(VfsContainer* c)
{
    if (!c) return STREAM_ERR_BADARG;
    return vfs_sync(c);
}

ErrorCode vfs_close(VfsContainer** var)
{
    if (!var || !*var) return 0;
    VfsContainer* c = *var;
    *var = nullptr;
    vfs_sync(c);
    vdi_close(&c->vdi);
    mem_free(c);
    return 0;
}

ErrorCode vfs_info(VfsContainer* c, u32* generation, u32* sector_size)
{
    if (!c) return STREAM_ERR_BADARG;
    if (generation) *generation = c->generation;
    if (sector_size) *sector_size = c->sector_size;
    return 0;
}
