// The container file system: format, opening, creating and committing, and
// the sector layer (allocation tables, checksums, transform, sector caches,
// allocation and freeing of chains). Folders and files are in fcb.cpp.
#include "foundation/vfs.h"

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/filepath.h"
#include "foundation/mem.h"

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

void select_transform(VfsContainer* c, u32 generation)
{
    u32 variant = generation <= 1 ? 0 : generation <= 3 ? 1 : 2;
    c->transform_key = k_keys[variant][c->vmq ? 0 : 1];
    c->checksum_bit = generation <= 1 ? 0 : 1;
}

u32 rd32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}

void wr32(u8* p, u32 v) { memcpy(p, &v, 4); }

// ---- the two sector caches ---------------------------------------------------

const u8 IN_SAT_CACHE = 1;
const u8 IN_DATA_CACHE = 2;

u32 sector_of(const VfsContainer* c, const VdiSector* s) { return s->page->page_no * c->sectors_per_page + s->index; }

u32 vdi_flags(u32 mode) { return mode == 1 ? VDI_LOAD : mode == 2 ? VDI_WRITE : VDI_LOAD | VDI_WRITE; }

ErrorCode table_release(VfsContainer* c, VdiSector* s)
{
    list_remove(&c->sat_cache, s);
    s->flag &= (u8)~IN_SAT_CACHE;
    return vdi_page_release(&c->vdi, s->page);
}

ErrorCode sector_release(VfsContainer* c, VdiSector* s)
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

u8* vfs_link_of(VfsContainer* c, u8* sat, u32 sector_no)
{
    u32 i = sector_no & c->group_mask;
    return c->plain_format ? sat + 4 * i : sat + 8 * i + 4;
}

void vfs_table_init(VfsContainer* c, u8* sat, u32 group_no)
{
    u32 g = c->group, z = c->checksum_bit;
    if (c->plain_format) {
        wr32(sat, c->sector_size);
        for (u32 i = 1; i < g; i++) wr32(sat + 4 * i, i + 1 < g ? group_no * g + i + 1 : (group_no + 1) * g + 1);
        return;
    }
    wr32(sat, 0);
    wr32(sat + 4, c->sector_size);
    for (u32 i = 1; i < g; i++) {
        wr32(sat + 8 * i, z);
        wr32(sat + 8 * i + 4, i + 1 < g ? group_no * g + i + 1 : (group_no + 1) * g + 1);
    }
}

namespace {

// The page callback: before a modified page is written, the checksums of its
// plain data sectors go into their tables, then those of its tables into
// word 0, then every plain sector is transformed.
ErrorCode page_callback(void* data, VdiPage* page)
{
    VfsContainer* c = (VfsContainer*)data;
    u32 s = c->sector_size, base = page->page_no * c->sectors_per_page;
    for (u32 i = 0; i < c->sectors_per_page; i++) {
        u32 no = base + i;
        if (!(page->plain >> i & 1) || !(no & c->group_mask)) continue;
        u32 sat_no = no & ~c->group_mask;
        VdiPage* sp = vdi_page_find(&c->vdi, sat_no >> c->spp_log);
        u32 si = sat_no & (c->sectors_per_page - 1);
        if (!sp || !(sp->plain >> si & 1)) {
            if (no < c->total) return vfs_fail(c, VDI_ERR_SAT);
            continue; // beyond the container: no table holds it yet
        }
        u8* entry = sp->data + si * s + 8 * (no & c->group_mask);
        u32 sum = vfs_checksum(page->data + i * s, s, c->checksum_bit);
        if (rd32(entry) != sum) {
            wr32(entry, sum);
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
        wr32(sat, vfs_checksum(sat + 4, s - 4, c->checksum_bit));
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
        ErrorCode e = sector_release(c, c->data_cache.first);
        if (!r) r = e;
    }
    while (c->sat_cache.first) {
        ErrorCode e = table_release(c, c->sat_cache.first);
        if (!r) r = e;
    }
    return r;
}

void vfs_forget_caches(VfsContainer* c)
{
    while (c->data_cache.first) list_remove(&c->data_cache, c->data_cache.first);
    while (c->sat_cache.first) list_remove(&c->sat_cache, c->sat_cache.first);
}

ErrorCode vfs_sync_finish(VfsContainer* c, ErrorCode r, u32 free_at, u32 first_at, u32 size_at, u32 last_at)
{
    if (!r && c->writable && !c->vdi.error && (c->header_changed || c->root.changed)) {
        u8* h = nullptr;
        r = vfs_sector_get(c, 1, 3, nullptr, &h);
        if (!r) {
            wr32(h + free_at, c->free_head);
            wr32(h + free_at + 4, c->total);
            memcpy(h + 32, c->new_id, 16);
            wr32(h + first_at, c->root.first_sector);
            wr32(h + size_at, c->root.size);
            wr32(h + last_at, c->root.last_sector);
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
    VdiPage* page = nullptr;
    VdiSector* vs = nullptr;
    u8* data = nullptr;
    ErrorCode r = vdi_page_get(&c->vdi, sat_no, vdi_flags(mode), &page, &vs, &data);
    if (r) return r;
    if (!(vs->flag & IN_SAT_CACHE)) {
        page->pins++;
        vs->flag |= IN_SAT_CACHE;
        list_append(&c->sat_cache, vs);
        u32 bit = 1u << vs->index;
        if (!(page->plain & bit) && c->plain_format) {
            page->plain |= bit;
        } else if (!(page->plain & bit)) {
            vfs_transform(c->transform_key, sat_no, data, c->sector_size);
            page->plain |= bit;
            if ((rd32(data) | c->checksum_bit) != vfs_checksum(data + 4, c->sector_size - 4, c->checksum_bit))
                return vfs_fail(c, VDI_ERR_SAT);
        }
    } else {
        list_move_to_last(&c->sat_cache, vs);
    }
    if (sat) *sat = data;
    if (rec) *rec = vs;
    return 0;
}

ErrorCode vfs_sector_get(VfsContainer* c, u32 sector_no, u32 mode, Fcb* node, u8** out)
{
    if (out) *out = nullptr;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (!(sector_no & c->group_mask)) return vfs_report(c, node, VDI_ERR_BAD_SECTOR_NO);
    VdiPage* page = nullptr;
    VdiSector* vs = nullptr;
    u8* data = nullptr;
    ErrorCode r = vdi_page_get(&c->vdi, sector_no, vdi_flags(mode), &page, &vs, &data);
    if (r) return r;
    if (!(vs->flag & IN_DATA_CACHE)) {
        u8* sat = nullptr;
        VdiSector* sat_rec = nullptr;
        page->pins++; // held while the table is got, so that it cannot go
        r = vfs_table_get(c, sector_no, 1, &sat, &sat_rec);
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
            u32 want = rd32(sat + 8 * (sector_no & c->group_mask));
            if (vfs_checksum(data, c->sector_size, c->checksum_bit) != want) {
                // The damaged sector does not stay in the cache as if it were
                // checked: it goes back to its stored form, so that every
                // later use (by any node) meets the error again.
                vfs_transform(c->transform_key, sector_no, data, c->sector_size);
                page->plain &= ~bit;
                sector_release(c, vs);
                wchar_t text[256];
                vdi_code_text(VDI_ERR_DATA, text, NEV_COUNTOF(text));
                if (node) {
                    node->corrupted = 1;
                    err_app(ERRCAT_INCOHERENT, L"FcbError(%08X): %s [secno=%d]", VDI_ERR_DATA, text, (int)sector_no);
                } else {
                    vfs_fail(c, VDI_ERR_DATA);
                }
                return VDI_ERR_DATA;
            }
        }
    } else {
        list_move_to_last(&c->data_cache, vs);
    }
    while (c->data_cache.count >= c->data_limit && c->data_cache.first != vs)
        if ((r = sector_release(c, c->data_cache.first)) != 0) return r;
    while (c->sat_cache.count >= c->sat_limit)
        if ((r = table_release(c, c->sat_cache.first)) != 0) return r;
    if (out) *out = data;
    return 0;
}

ErrorCode vfs_chain_next(VfsContainer* c, u32 sector_no, u32* next)
{
    *next = 0;
    u8* sat = nullptr;
    ErrorCode r = vfs_table_get(c, sector_no, 1, &sat, nullptr);
    if (r) return r;
    *next = rd32(vfs_link_of(c, sat, sector_no));
    return 0;
}

ErrorCode vfs_chain_link(VfsContainer* c, u32 sector_no, u32 next)
{
    u8* sat = nullptr;
    VdiSector* rec = nullptr;
    ErrorCode r = vfs_table_get(c, sector_no, 1, &sat, &rec);
    if (r) return r;
    wr32(vfs_link_of(c, sat, sector_no), next);
    return vdi_page_dirty(&c->vdi, rec->page);
}

ErrorCode vfs_sector_alloc(VfsContainer* c, Fcb* node, u32* out)
{
    *out = 0;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (!c->writable) return vfs_fail(c, VDI_ERR_READ_ONLY);
    u32 a = c->free_head;
    ErrorCode r;
    if ((a & ~c->group_mask) >= c->total) {
        if (c->total >= 0xFFFF0000u - c->group) return vfs_fail(c, VDI_ERR_FULL);
        u8* sat = nullptr;
        if ((r = vfs_table_get(c, c->total, 2, &sat, nullptr)) != 0) return r;
        vfs_table_init(c, sat, c->total >> c->group_log);
        c->header_changed = 1;
        c->total += c->group;
    }
    u8* sat = nullptr;
    if ((r = vfs_table_get(c, a, 3, &sat, nullptr)) != 0) return r;
    u8* link = vfs_link_of(c, sat, a);
    c->free_head = rd32(link);
    wr32(link, 0);
    c->header_changed = 1;
    if ((r = vfs_sector_get(c, a, 2, node, nullptr)) != 0) return r;
    *out = a;
    return 0;
}

ErrorCode vfs_chain_free(VfsContainer* c, u32 first, u32 last)
{
    if (!first) return 0;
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

bool sector_size_ok(u32 s, u32 flags)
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

const char* signature_of(VfsContainer* c, u32 generation)
{
    static const char* const sigs[] = {"", "", "VFS-0000", "VFS-0001", "VFS-0002"};
    if (generation == 1) return c->vmq ? "FSIF" : "SCDF";
    return sigs[generation];
}

u32 random32()
{
    u32 r1 = (u32)rand(), r2 = (u32)rand(), r3 = (u32)rand();
    return r1 * (1u << 17) + r2 * (1u << 9) + r3;
}

ErrorCode header_check(VfsContainer* c, HANDLE host, u32 generation, const u8* first)
{
    select_transform(c, generation);
    u8 head[16];
    memcpy(head, first, 16);
    vfs_transform(c->transform_key, 0, head, 16);
    u32 s = rd32(head + 4);
    if (!sector_size_ok(s, c->flags)) return VDI_ERR_BAD_SECTOR_SIZE;
    u8 header[4096];
    u32 got = 0;
    ErrorCode r = vdi_host_read(host, header, s, s, &got);
    if (r) return r;
    if (got < s) return VDI_ERR_BAD_SECTOR_SIZE;
    vfs_transform(c->transform_key, 1, header, 128);
    const char* sig = signature_of(c, generation);
    if (memcmp(header + (generation == 1 ? 4 : 8), sig, strlen(sig)) != 0) return VDI_ERR_FORMAT;
    c->generation = generation;
    vfs_set_geometry(c, s);
    memcpy(c->id, header + 32, 16);
    return 0;
}

ErrorCode header_create(VfsContainer* c, HANDLE host, u32 generation, u32 s)
{
    if (!sector_size_ok(s, c->flags)) return vfs_fail(c, VDI_ERR_BAD_SECTOR_SIZE);
    select_transform(c, generation);
    vfs_set_geometry(c, s);
    c->generation = generation;
    u8 sat[4096] = {}, header[4096] = {};
    vfs_table_init(c, sat, 0);
    wr32(sat + 8 + 4, 0); // sector 1 is a chain of itself; 2 heads the free chain
    UUID id;
    UuidCreate(&id);
    memcpy(c->id, &id, 16);
    wr32(header, random32());
    memcpy(header + (generation == 1 ? 4 : 8), signature_of(c, generation), generation == 1 ? 4 : 8);
    if (generation != 1) wr32(header + 4, random32());
    wr32(header + (generation == 1 ? 8 : 16), 2);
    wr32(header + (generation == 1 ? 12 : 20), c->group);
    memcpy(header + 32, c->id, 16);
    u8* root = header + 64;
    root[38] = VFS_KIND_FOLDER;
    FILETIME now;
    vfs_now(&now);
    memcpy(root + 48, &now, 8);
    // The header's checksum goes into its table entry like any data sector's.
    wr32(sat + 8, vfs_checksum(header, s, c->checksum_bit));
    wr32(sat, vfs_checksum(sat + 4, s - 4, c->checksum_bit));
    vfs_transform(c->transform_key, 1, header, s);
    vfs_transform(c->transform_key, 0, sat, s);
    ErrorCode r = vdi_host_write(host, header, s, s);
    if (!r) r = vdi_host_write(host, sat, 0, s);
    if (!r) r = vdi_host_flush(host);
    c->free_head = 2;
    c->total = c->group;
    return r ? vfs_fail(c, r) : 0;
}

ErrorCode probe(VfsContainer* c, HANDLE host, u32 generation, u32 sector_size)
{
    u8 first[4096];
    u32 got = 0;
    ErrorCode r = vdi_host_read(host, first, 0, sizeof first, &got);
    if (r) return vfs_fail(c, r);
    if (got == 0) {
        if (!(c->flags & VFS_WRITABLE)) return vfs_fail(c, 50);
        if (generation < 1 || generation > 4) return vfs_fail(c, 87);
        if ((r = header_create(c, host, generation, sector_size)) != 0) return r;
        DWORD a = GetFileAttributesW(c->log_path);
        if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) && !DeleteFileW(c->log_path))
            return vfs_fail(c, 0);
    } else if (got < 16) {
        return generation ? vfs_fail(c, VDI_ERR_FORMAT) : VDI_ERR_FORMAT;
    } else if (generation >= 1 && generation <= 4) {
        if (header_check(c, host, generation, first) != 0) return vfs_fail(c, VDI_ERR_FORMAT);
    } else {
        r = VDI_ERR_FORMAT;
        for (u32 g = 4; g >= 1 && r; g--) r = header_check(c, host, g, first);
        if (r) return VDI_ERR_FORMAT;
    }
    UUID id;
    UuidCreate(&id);
    memcpy(c->new_id, &id, 16);
    return 0;
}

ErrorCode mount(VfsContainer* c, HANDLE host, u32 generation, u32 sector_size)
{
    const wchar_t* dot = wcsrchr(c->path, L'.');
    const wchar_t* slash = wcsrchr(c->path, L'\\');
    c->vmq = dot && (!slash || dot > slash) && _wcsicmp(dot, L".vmq") == 0;
    ErrorCode r = probe(c, host, generation, sector_size);
    if (r) {
        vdi_host_close(&host);
        return r;
    }
    VdiOpenParams p = {};
    memcpy(p.old_id, c->id, 16);
    memcpy(p.new_id, c->new_id, 16);
    p.path = c->path;
    p.log_path = c->log_path;
    p.host = host;
    p.callback = page_callback;
    p.callback_data = c;
    p.sector_size = c->sector_size;
    p.disposition = c->disposition;
    p.writable = c->writable;
    p.logging = c->writable && (c->flags & VFS_LOG);
    if ((r = vdi_open(&c->vdi, &p)) != 0) return r;
    u8* header = nullptr;
    if ((r = vfs_sector_get(c, 1, 1, nullptr, &header)) != 0) return r;
    u32 at = c->generation == 1 ? 8 : 16;
    c->free_head = rd32(header + at);
    c->total = rd32(header + at + 4);
    Fcb* root = &c->root;
    memset(root, 0, sizeof *root);
    root->container = c;
    root->path = (char*)"/";
    root->path_len = 1;
    strcpy(root->name, "/");
    root->entry_sector = 1;
    root->entry_offset = 64;
    root->first_sector = rd32(header + 64 + 40);
    root->size = rd32(header + 64 + 44);
    root->last_sector = rd32(header + 64 + 56);
    root->kind = VFS_KIND_FOLDER;
    root->is_root = 1;
    root->writable = c->writable;
    return 0;
}

ErrorCode sync(VfsContainer* c)
{
    ErrorCode r = vfs_nodes_close_all(c);
    return vfs_sync_finish(c, r, c->generation == 1 ? 8 : 16, 64 + 40, 64 + 44, 64 + 56);
}

} // namespace

ErrorCode vfs_open(VfsContainer** out, u32 disposition, u32 attributes, u32 flags, u32 generation,
                   u32 sector_size, const wchar_t* path)
{
    *out = nullptr;
    wchar_t canon[VFS_PATH_MAX];
    if (!path || filepath_canonicalize(canon, path) || filepath_check(canon)) return 161;
    HANDLE host = INVALID_HANDLE_VALUE;
    ErrorCode r = vdi_host_open(&host, 0, disposition, attributes, (flags & VFS_WRITABLE) | (flags & VFS_UNBUFFERED),
                                canon);
    if (r) return r;
    VfsContainer* c = (VfsContainer*)mem_alloc_zero(sizeof(VfsContainer));
    if (!c) {
        vdi_host_close(&host);
        return 14;
    }
    wcscpy(c->path, canon);
    wcscpy(c->log_path, canon);
    wcscat(c->log_path, L".log");
    c->disposition = disposition;
    c->flags = flags;
    c->writable = (flags & VFS_WRITABLE) != 0;
    c->vdi.host = c->vdi.log = INVALID_HANDLE_VALUE;
    r = mount(c, host, generation, sector_size);
    if (r) {
        c->vdi.logging = 0; // nothing of a failed open is committed
        vfs_forget_caches(c);
        if (c->vdi.copy_buf) vdi_close(&c->vdi);
        mem_free(c);
        return r;
    }
    *out = c;
    return 0;
}

ErrorCode vfs_commit(VfsContainer* c)
{
    if (!c) return 87;
    return sync(c);
}

ErrorCode vfs_close(VfsContainer** var)
{
    if (!var || !*var) return 0;
    VfsContainer* c = *var;
    *var = nullptr;
    sync(c);
    vdi_close(&c->vdi);
    mem_free(c);
    return 0;
}

ErrorCode vfs_info(VfsContainer* c, u32* generation, u32* sector_size)
{
    if (!c) return 87;
    if (generation) *generation = c->generation;
    if (sector_size) *sector_size = c->sector_size;
    return 0;
}
