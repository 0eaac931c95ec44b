// The second container file system ("VDI-0002"): format, opening and
// committing, folders of 128-byte entries with continuation entries, and
// files. Sectors, chains and caches are those of the container file system
// (vfs.cpp, fcb.cpp) in their unchecked form.
#include "foundation/vdifs.h"

#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/hash.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/stream.h"

#include <rpc.h>

#include <cstring>
#include <cwchar>

namespace {

const u32 k_entry = VDIFS_ENTRY_SIZE;
// Must match the 8 bits that bucket_of keeps: 1 << 8 is 256.
const u32 k_buckets = 256;
// The top two bits of a link word tell the kind of slot: 11 a first entry, 10 a continuation, a
// clear top bit a free slot. The low 30 bits are the next slot, and all ones end the chain, so
// 0xFFFFFFFF is a first entry without continuation and 0xBFFFFFFF the last continuation.
const u32 k_no_slot = 0x3FFFFFFFu;
const char k_signature[8] = {'V', 'D', 'I', '-', '0', '0', '0', '2'};
// Tells the shared container code where this format keeps its free chain and the root folder's
// chain and size. The root's entry lies inside the header, since no folder above it could hold
// one.
const VfsHeaderLayout vdifs_layout = {VDIFS_HDR_FREE_HEAD, VDIFS_HDR_ROOT + VDIFS_ENT_FIRST, VDIFS_HDR_ROOT + VDIFS_ENT_SIZE,
                                      VDIFS_HDR_ROOT + VDIFS_ENT_LAST};


// Folds A to Z only; accented and other letters must match exactly.
u32 fold_unit(u32 u) { return u >= 'A' && u <= 'Z' ? u + 32 : u; }

bool name_equal(const wchar_t* a, u32 na, const wchar_t* b, u32 nb)
{
    if (na != nb) return false;
    for (u32 i = 0; i < na; i++)
        if (fold_unit((u16)a[i]) != fold_unit((u16)b[i])) return false;
    return true;
}

// Names are compared without ASCII case, so they are hashed the same way.
u16 bucket_of(const wchar_t* name, u32 n)
{
    u16 folded[VDIFS_NAME_MAX + 1];
    // A longer name is hashed by its first units only. That does no harm, as the lookup compares
    // full lengths afterwards.
    if (n > VDIFS_NAME_MAX + 1) n = VDIFS_NAME_MAX + 1;
    for (u32 i = 0; i < n; i++) folded[i] = (u16)fold_unit((u16)name[i]);
    return (u16)hash_fold(hash_bytes(folded, 2 * n, 0), 8);
}

struct Parts {
    const wchar_t* start[VFS_MAX_COMPONENTS];
    u32 len[VFS_MAX_COMPONENTS];
    u32 count;
};

// "/" and 1 to 16 components of 1 to 256 units free of " * / : ? \ |, the
// whole path below 260 units.
bool vdifs_path_split(const wchar_t* path, Parts* p)
{
    // The parts point into the caller's path and are not terminated, so the path must outlive
    // them. "/" alone is valid and gives count 0; "/a/b.txt" gives lengths 1 and 5.
    p->count = 0;
    if (!path || path[0] != L'/' || wcslen(path) >= VFS_PATH_MAX) return false;
    const wchar_t* s = path + 1;
    while (*s) {
        const wchar_t* e = s;
        while (*e && *e != L'/') {
            if (wcschr(L"\"*:?\\|", *e)) return false;
            e++;
        }
        u32 n = (u32)(e - s);
        // An empty component, as in "/a//b", is refused here.
        if (n == 0 || n > 256 || p->count == VFS_MAX_COMPONENTS) return false;
        p->start[p->count] = s;
        p->len[p->count] = n;
        p->count++;
        s = *e ? e + 1 : e;
        // Refuses a slash at the end, as in "/a/", which would otherwise pass as "/a".
        if (*e && !*s) return false;
    }
    return true;
}

bool name_same(const wchar_t* a, u32 na, const wchar_t* b, u32 nb)
{
    return na == nb && wmemcmp(a, b, na) == 0;
}

// The entry of the name: one spelled exactly so when there is one (a folder
// written before names were folded may hold two that differ in case), else
// one that differs in ASCII case only.
VdifsEntry* vdifs_name_lookup(VdifsFolder* f, const wchar_t* name, u32 n)
{
    // Spellings that differ in ASCII case fall into the same bucket, so one walk finds both kinds
    // of match. With "README" and "Readme" stored, "Readme" gets its own entry and "readme"
    // whichever comes first in the chain.
    VdifsEntry* folded = nullptr;
    for (VdifsEntry* e = f->table[bucket_of(name, n)]; e; e = e->hash_next) {
        if (name_same(e->name, e->name_len, name, n)) return e;
        if (!folded && name_equal(e->name, e->name_len, name, n)) folded = e;
    }
    return folded;
}

void vdifs_entry_free(VdifsEntry* e)
{
    mem_free(e->conts);
    mem_free(e->name);
    mem_free(e);
}

// The root's node is a member of the container and must not be freed; other folders own theirs.
// Files that are still open point to their folder, so they have to be freed before it.
void vdifs_folder_free(VdifsFolder* f, VfsContainer* c)
{
    for (VdifsEntry* e = f->first; e;) {
        VdifsEntry* next = e->next;
        vdifs_entry_free(e);
        e = next;
    }
    mem_free(f->table);
    mem_free(f->free_map);
    if (f->node && f->node != &c->root) {
        mem_free(f->node->path);
        mem_free(f->node);
    }
    mem_free(f);
}

// Puts the entry at the front of its bucket and at the end of the folder's list. When it returns
// false the entry is in neither, and the caller still has to free it.
bool vdifs_entry_add(VdifsFolder* f, VdifsEntry* e)
{
    e->bucket = bucket_of(e->name, e->name_len);
    // Only a name stored twice byte for byte is refused.
    for (VdifsEntry* x = f->table[e->bucket]; x; x = x->hash_next)
        if (name_same(x->name, x->name_len, e->name, e->name_len)) return false;
    e->hash_next = f->table[e->bucket];
    f->table[e->bucket] = e;
    e->next = nullptr;
    if (f->last) f->last->next = e;
    else f->first = e;
    f->last = e;
    return true;
}

// Reads the whole content and builds the entry records: each first entry's
// name is joined from its continuation entries by following the slot links.
ErrorCode vdifs_folder_load(VdifsContainer* vc, VdifsFolder* f)
{
    VfsContainer* c = &vc->base;
    Fcb* node = f->node;
    f->table = (VdifsEntry**)mem_alloc_zero(k_buckets * sizeof(VdifsEntry*));
    u32 size = node->size;
    if (size % k_entry) return vfs_report(c, node, VDI_ERR_EOF);
    // A folder larger than the container is damage; nothing is read for it.
    if ((u64)size > (u64)c->total * c->sector_size) return vfs_report(c, node, VDI_ERR_NODE_TREE);
    f->slots = size / k_entry;
    // An empty folder still asks for a byte, so that a null result can only mean a lack of memory.
    u8* raw = (u8*)mem_alloc(size ? size : 1);
    f->free_map = (u8*)mem_alloc_zero(f->slots + 1);
    u8* used = (u8*)mem_alloc_zero(f->slots + 1);
    ErrorCode r = (!f->table || !raw || !f->free_map || !used) ? vfs_report(c, node, STREAM_ERR_NOMEM) : 0;
    u32 got = 0;
    if (!r) {
        vfs_cursor_home(node);
        r = vfs_node_read(node, raw, size, &got);
        if (!r && got != size) r = vfs_report(c, node, VDI_ERR_EOF);
    }
    for (u32 slot = 0; !r && slot < f->slots; slot++) {
        const u8* ent = raw + slot * k_entry;
        u32 w = mem_rd32(ent + VDIFS_ENT_LINK);
        if (!(w & 0x80000000u)) {
            // Remembered so that vdifs_entry_create can use the slot again.
            f->free_map[slot] = 1;
            continue;
        }
        // Continuations are not visited on their own; the first entry's links lead to them.
        if ((w & 0xC0000000u) != 0xC0000000u) continue; // a continuation
        VdifsEntry* e = (VdifsEntry*)mem_alloc_zero(sizeof(VdifsEntry));
        wchar_t* name = (wchar_t*)mem_alloc(2 * (VDIFS_NAME_MAX + 1));
        u32* conts = (u32*)mem_alloc(4 * (VDIFS_NAME_MAX / VDIFS_CONT_UNITS + 2));
        if (!e || !name || !conts) {
            mem_free(e);
            mem_free(name);
            mem_free(conts);
            r = vfs_report(c, node, STREAM_ERR_NOMEM);
            break;
        }
        e->name = name;
        e->conts = conts;
        e->slot = slot;
        e->kind = mem_rd16(ent + VDIFS_ENT_KIND);
        memcpy(&e->time, ent + VDIFS_ENT_TIME, 8);
        const u8* units = ent + VDIFS_ENT_NAME;
        u32 n = 0;
        // A zero unit ends a name that does not fill the entry; a full entry has no terminator.
        for (; n < VDIFS_FIRST_UNITS && mem_rd16(units + 2 * n); n++) name[n] = (wchar_t)mem_rd16(units + 2 * n);
        u32 next = w == 0xFFFFFFFFu ? k_no_slot : w & 0x3FFFFFFFu;
        while (!r && next != k_no_slot) {
            const u8* ce = raw + next * k_entry;
            // The range test must come first, as used and the slot's bytes are read only after it.
            // A slot already taken is refused, which catches two names sharing a continuation as
            // well as a loop: with 5 leading to 6 and 6 back to 5, the second visit to 5 fails.
            if (next >= f->slots || used[next] || (mem_rd32(ce + VDIFS_ENT_LINK) & 0xC0000000u) != 0x80000000u) {
                r = vfs_report(c, node, VDI_ERR_NODE_TREE);
                break;
            }
            used[next] = 1;
            e->conts[e->cont_count++] = next;
            const u8* more = ce + VDIFS_ENT_NAME;
            for (u32 k = 0; k < VDIFS_CONT_UNITS && mem_rd16(more + 2 * k); k++) {
                // Stops at VDIFS_NAME_MAX units, which keeps the last place in name for the
                // terminator.
                if (n >= VDIFS_NAME_MAX + 1 - 1) {
                    r = vfs_report(c, node, VDI_ERR_NODE_TREE);
                    break;
                }
                name[n++] = (wchar_t)mem_rd16(more + 2 * k);
            }
            u32 cw = mem_rd32(ce + VDIFS_ENT_LINK);
            next = cw == 0xBFFFFFFFu ? k_no_slot : cw & 0x3FFFFFFFu;
            // Ends the chain when conts is full: it has VDIFS_NAME_MAX / VDIFS_CONT_UNITS + 2
            // places, and a further link would write past them.
            if (e->cont_count > VDIFS_NAME_MAX / VDIFS_CONT_UNITS + 1 && next != k_no_slot)
                r = vfs_report(c, node, VDI_ERR_NODE_TREE);
        }
        e->name_len = n;
        name[n] = 0;
        if (!r && !vdifs_entry_add(f, e)) r = vfs_report(c, node, VDI_ERR_NODE_TABLE);
        // This entry did not get into the folder, so it is freed here. Those added before stay in
        // the folder and go with vdifs_folder_free.
        if (r) vdifs_entry_free(e);
    }
    mem_free(raw);
    mem_free(used);
    return r;
}

// Writes one 128-byte entry at a slot of the folder's content.
ErrorCode vdifs_slot_write(VdifsFolder* f, u32 slot, const u8* ent)
{
    f->node->position = (i64)slot * k_entry;
    return vfs_node_write(f->node, ent, k_entry);
}

ErrorCode vdifs_entry_create(VdifsContainer* vc, VdifsFolder* f, const wchar_t* name, u32 n, u16 kind, VdifsEntry** out)
{
    VfsContainer* c = &vc->base;
    // A name of up to VDIFS_FIRST_UNITS units takes one slot, a single unit more takes two, and
    // each further VDIFS_CONT_UNITS begun adds another. need must stay within the 8 places of
    // slots; vdifs_node_open limits the name's length before calling.
    u32 need = 1 + (n > VDIFS_FIRST_UNITS ? (n - VDIFS_FIRST_UNITS + VDIFS_CONT_UNITS - 1) / VDIFS_CONT_UNITS : 0);
    u32 slots[8], got = 0;
    // Free slots are used from the lowest up, then new ones after the end. With slots 3 and 9 free
    // out of 12 and four needed, the result is 3, 9, 12, 13.
    for (u32 s = 0; s < f->slots && got < need; s++)
        if (f->free_map[s]) slots[got++] = s;
    u32 appended = 0;
    while (got < need) slots[got++] = f->slots + appended++;
    VdifsEntry* e = (VdifsEntry*)mem_alloc_zero(sizeof(VdifsEntry));
    wchar_t* copy = (wchar_t*)mem_alloc(2 * (n + 1));
    u32* conts = (u32*)mem_alloc(4 * need);
    u8* map = appended ? (u8*)mem_alloc_zero(f->slots + appended + 1) : nullptr;
    if (!e || !copy || !conts || (appended && !map)) {
        mem_free(e);
        mem_free(copy);
        mem_free(conts);
        mem_free(map);
        return vfs_report(c, f->node, STREAM_ERR_NOMEM);
    }
    // The map is replaced only when all allocations have succeeded, so running out of memory
    // leaves the folder as it was. The added slots start as 0, which means taken.
    if (map) {
        memcpy(map, f->free_map, f->slots);
        mem_free(f->free_map);
        f->free_map = map;
        f->slots += appended;
    }
    memcpy(copy, name, 2 * n);
    copy[n] = 0;
    e->name = copy;
    e->name_len = n;
    e->conts = conts;
    e->slot = slots[0];
    e->kind = kind;
    vfs_now(&e->time);
    ErrorCode r = 0;
    u32 done = 0;
    for (u32 i = 0; i < need && !r; i++) {
        // Cleared for each slot: the zeros end a short name, and in the first entry they leave the
        // chain and size empty.
        u8 ent[k_entry] = {};
        if (i == 0) {
            // With need 3 and slots 3, 9, 12 the link words are 0xC0000009, 0x8000000C and
            // 0xBFFFFFFF.
            mem_wr32(ent + VDIFS_ENT_LINK, need > 1 ? 0xC0000000u + slots[1] : 0xFFFFFFFFu);
            for (u32 k = 0; k < VDIFS_FIRST_UNITS && k < n; k++) {
                mem_wr16(ent + VDIFS_ENT_NAME + 2 * k, (u16)name[k]);
            }
            mem_wr16(ent + VDIFS_ENT_KIND, kind);
            memcpy(ent + VDIFS_ENT_TIME, &e->time, 8);
        } else {
            mem_wr32(ent + VDIFS_ENT_LINK, i + 1 < need ? 0x80000000u + slots[i + 1] : 0xBFFFFFFFu);
            u32 from = VDIFS_FIRST_UNITS + (i - 1) * VDIFS_CONT_UNITS;
            for (u32 k = 0; k < VDIFS_CONT_UNITS && from + k < n; k++) {
                mem_wr16(ent + VDIFS_ENT_NAME + 2 * k, (u16)name[from + k]);
            }
            ent[VDIFS_CONT_INDEX] = (u8)i;
            // The position in the name and the first entry's slot are stored for each
            // continuation, but vdifs_folder_load goes by the links alone.
            mem_wr32(ent + VDIFS_CONT_OWNER, slots[0]);
            conts[e->cont_count++] = slots[i];
        }
        r = vdifs_slot_write(f, slots[i], ent);
        if (!r) {
            f->free_map[slots[i]] = 0;
            done++;
        }
    }
    // Adding comes after the writes, so a refused duplicate has its slots cleared again below.
    if (!r && !vdifs_entry_add(f, e)) r = vfs_report(c, f->node, VDI_ERR_NODE_TABLE);
    if (r) {
        // Every slot taken goes back, cleared on disk.
        u8 zero[k_entry] = {};
        for (u32 i = 0; i < done; i++) {
            vdifs_slot_write(f, slots[i], zero);
            f->free_map[slots[i]] = 1;
        }
        vdifs_entry_free(e);
        return r;
    }
    *out = e;
    return 0;
}

ErrorCode vdifs_entry_read(VdifsFolder* f, u32 slot, u8* ent)
{
    f->node->position = (i64)slot * k_entry;
    u32 got = 0;
    ErrorCode r = vfs_node_read(f->node, ent, k_entry, &got);
    // A short read is returned as VDI_ERR_EOF without being reported or recorded here.
    return r ? r : got == k_entry ? 0 : VDI_ERR_EOF;
}

// The folder of the first n components, loaded (kept until the commit).
ErrorCode vdifs_folder_walk(VdifsContainer* vc, const Parts* p, u32 n, VdifsFolder** out)
{
    VfsContainer* c = &vc->base;
    wchar_t path[VFS_PATH_MAX + 2] = L"/";
    VdifsFolder* cur = vc->folders;
    // The root folder is loaded at the first walk after opening or after a commit, and stays the
    // head of the list.
    if (!cur) {
        cur = (VdifsFolder*)mem_alloc_zero(sizeof(VdifsFolder));
        if (!cur) return vfs_report(c, nullptr, STREAM_ERR_NOMEM);
        cur->node = &c->root;
        wcscpy(cur->path, L"/");
        vc->folders = cur;
        ErrorCode r = vdifs_folder_load(vc, cur);
        if (r) {
            // Taken off the list before it is freed, so the next walk starts afresh and does not
            // meet a dangling pointer.
            vc->folders = nullptr;
            vdifs_folder_free(cur, c);
            return r;
        }
    }
    for (u32 i = 0; i < n; i++) {
        if (i) wcscat(path, L"/");
        wcsncat(path, p->start[i], p->len[i]);
        // Folders loaded earlier are found by their full path without regard to case, in line with
        // the name lookup.
        VdifsFolder* open = nullptr;
        for (VdifsFolder* f = vc->folders; f && !open; f = f->next)
            if (_wcsicmp(f->path, path) == 0) open = f;
        if (open) {
            cur = open;
            continue;
        }
        VdifsEntry* e = vdifs_name_lookup(cur, p->start[i], p->len[i]);
        // A missing name and a name that is not a folder give the same code, and the container
        // does not go into error for it.
        if (!e || e->kind != VFS_KIND_FOLDER) return ERROR_PATH_NOT_FOUND;
        u8 ent[k_entry];
        // The cached entry holds no chain or size, so these come from the folder's content, where
        // vdifs_node_close and an emptying open write them.
        ErrorCode r = vdifs_entry_read(cur, e->slot, ent);
        if (r) return r;
        VdifsFolder* f = (VdifsFolder*)mem_alloc_zero(sizeof(VdifsFolder));
        Fcb* node = f ? (Fcb*)mem_alloc_zero(sizeof(Fcb)) : nullptr;
        if (!node) {
            mem_free(f);
            return vfs_report(c, nullptr, STREAM_ERR_NOMEM);
        }
        f->node = node;
        wcscpy(f->path, path);
        node->container = c;
        node->kind = VFS_KIND_FOLDER;
        node->writable = c->writable;
        node->first_sector = mem_rd32(ent + VDIFS_ENT_FIRST);
        node->last_sector = mem_rd32(ent + VDIFS_ENT_LAST);
        node->size = mem_rd32(ent + VDIFS_ENT_SIZE);
        // Inserted behind the head, because the code above takes the head to be the root.
        f->next = vc->folders->next;
        vc->folders->next = f;
        if ((r = vdifs_folder_load(vc, f)) != 0) return r;
        cur = f;
    }
    *out = cur;
    return 0;
}

// Writes an open file's chain, size and time back into its folder entry. The entry is read first
// and only these fields are replaced, so the name and the slot link survive. changed is cleared
// only after the write succeeded.
ErrorCode vdifs_node_close(VdifsFile* f)
{
    if (!f->fcb.changed) return 0;
    u8 ent[k_entry];
    ErrorCode r = vdifs_entry_read(f->folder, f->slot, ent);
    if (r) return r;
    mem_wr32(ent + VDIFS_ENT_FIRST, f->fcb.first_sector);
    mem_wr32(ent + VDIFS_ENT_LAST, f->fcb.last_sector);
    mem_wr32(ent + VDIFS_ENT_SIZE, f->fcb.size);
    FILETIME t = f->time;
    // A time set by the caller wins; otherwise a changed file gets the time of this write-back.
    if (!f->time_set) vfs_now(&t);
    memcpy(ent + VDIFS_ENT_TIME, &t, 8);
    r = vdifs_slot_write(f->folder, f->slot, ent);
    if (!r) f->fcb.changed = 0;
    return r;
}

void vdifs_file_free(VdifsFile* f)
{
    mem_free(f->fcb.path);
    mem_free(f);
}

ErrorCode vdifs_sync(VdifsContainer* vc)
{
    VfsContainer* c = &vc->base;
    ErrorCode r = 0;
    // Files go before folders, since writing an entry back needs the folder the file points to.
    // The first error is kept, while the remaining files are still written back and freed. Files
    // with an error of their own, or in a failed container, are freed without a write-back.
    while (c->files.first) {
        // The list links Fcb records, so the cast relies on fcb being the first member of
        // VdifsFile.
        VdifsFile* f = (VdifsFile*)list_remove(&c->files, c->files.first);
        if (!c->vdi.error && !f->fcb.error) {
            ErrorCode e = vdifs_node_close(f);
            if (!r) r = e;
        }
        vdifs_file_free(f);
    }
    // Folders other than the root record their grown content in their own
    // entries, which lie in the folder above them (only the root in practice).
    while (vc->folders) {
        VdifsFolder* f = vc->folders;
        vc->folders = f->next;
        vdifs_folder_free(f, c);
    }
    return vfs_sync_finish(c, r, &vdifs_layout);
}

// A new container: S = 4096, the first group's table (sector 1 is a chain of
// itself, 2 heads the free chain), the header with an empty root folder.
ErrorCode vdifs_header_write(VfsContainer* c, HANDLE host)
{
    vfs_set_geometry(c, 4096);
    u8 sat[4096] = {}, header[4096] = {};
    vfs_table_init(c, sat, 0);
    mem_wr32(sat + 4, 0);
    UUID id;
    UuidCreate(&id);
    memcpy(c->id, &id, 16);
    memcpy(header + VDIFS_HDR_SIGNATURE, k_signature, 8);
    mem_wr32(header + VDIFS_HDR_FREE_HEAD, 2);
    mem_wr32(header + VDIFS_HDR_FREE_HEAD + 4, c->group);
    memcpy(header + VDIFS_HDR_ID, c->id, 16);
    mem_wr16(header + VDIFS_HDR_ROOT + VDIFS_ENT_KIND, VFS_KIND_FOLDER);
    FILETIME now;
    vfs_now(&now);
    memcpy(header + VDIFS_HDR_ROOT + VDIFS_ENT_TIME, &now, 8);
    // The header goes first and the table at offset 0 last. vdifs_probe takes the sector size from
    // the table's first word, so a file where only the header was written does not pass as a
    // finished container.
    ErrorCode r = vdi_host_write(host, header, 4096, 4096);
    if (!r) r = vdi_host_write(host, sat, 0, 4096);
    if (!r) r = vdi_host_flush(host);
    return r ? vfs_fail(c, r) : 0;
}

ErrorCode vdifs_probe(VfsContainer* c, HANDLE host)
{
    u8 first[4096];
    u32 got = 0;
    ErrorCode r = vdi_host_read(host, first, 0, sizeof first, &got);
    if (r) return vfs_fail(c, r);
    // An empty file is taken as a new container and formatted on the spot, which needs write
    // access.
    if (got == 0) {
        if (!c->writable) return vfs_fail(c, STREAM_ERR_UNSUPPORTED);
        if ((r = vdifs_header_write(c, host)) != 0) return r;
        // A log left from an earlier file at this path must not be applied to the new container.
        if ((r = vfs_stale_log_remove(c)) != 0) return r;
    } else {
        // Entry 0 of the first table holds the sector size.
        u32 s = got >= 4 ? mem_rd32(first) : 0;
        // 512 passes, since 512 & 511 is 0; 768 fails, since 768 & 767 is 512. Unbuffered access
        // accepts only 4096.
        bool ok = s >= 128 && s <= 4096 && !(s & (s - 1)) && (!(c->flags & VFS_UNBUFFERED) || s == 4096);
        u8 header[4096];
        if (ok) {
            // The header is sector 1, so its offset equals the sector size. Reading it only after
            // the check keeps s within the 4096 bytes of the buffer.
            r = vdi_host_read(host, header, s, s, &got);
            ok = !r && got == s && memcmp(header + VDIFS_HDR_SIGNATURE, k_signature, 8) == 0;
        }
        if (!ok) return vfs_fail(c, VDI_ERR_FORMAT);
        vfs_set_geometry(c, s);
        memcpy(c->id, header + VDIFS_HDR_ID, 16);
    }
    UUID id;
    UuidCreate(&id);
    memcpy(c->new_id, &id, 16);
    return 0;
}

ErrorCode vdifs_mount(VdifsContainer* vc, HANDLE host)
{
    VfsContainer* c = &vc->base;
    c->plain_format = 1;
    ErrorCode r = vdifs_probe(c, host);
    if (r) {
        // The container does not have the handle yet at this point, so it has to be closed here.
        vdi_host_close(&host);
        return r;
    }
    return vfs_container_attach(c, host, nullptr, &vdifs_layout);
}

} // namespace

ErrorCode vdifs_open(VdifsContainer** out, u32 disposition, u32 attributes, u32 flags, const wchar_t* path)
{
    *out = nullptr;
    VfsContainer* c = nullptr;
    HANDLE host;
    ErrorCode r = vfs_container_create(&c, &host, sizeof(VdifsContainer), disposition, attributes, flags, path);
    if (r) return r;
    // Valid because the container was allocated with the size of VdifsContainer, whose base comes
    // first.
    VdifsContainer* vc = (VdifsContainer*)c;
    if ((r = vdifs_mount(vc, host)) != 0) {
        vfs_container_discard(c);
        return r;
    }
    *out = vc;
    return 0;
}

// A commit also closes and frees the files that are still open and drops the loaded folders.
// VdifsFile pointers from before it must not be used afterwards.
ErrorCode vdifs_commit(VdifsContainer* c) { return c ? vdifs_sync(c) : STREAM_ERR_BADARG; }

// The result of the final sync is dropped and 0 is returned, so a caller that must know whether
// its data was stored has to commit first. The caller's pointer is cleared before anything else.
ErrorCode vdifs_close(VdifsContainer** var)
{
    if (!var || !*var) return 0;
    VdifsContainer* vc = *var;
    *var = nullptr;
    vdifs_sync(vc);
    vdi_close(&vc->base.vdi);
    mem_free(vc);
    return 0;
}

namespace {

ErrorCode vdifs_node_open(VdifsContainer* vc, u32 disposition, int write, const wchar_t* path, VdifsFile** out)
{
    VfsContainer* c = &vc->base;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    if (vfs_disposition_creates(disposition) && !c->writable) return vfs_report(c, nullptr, VDI_ERR_READ_ONLY);
    // Two open records of one file would each write back their own chain and size, and the later
    // would undo the earlier. The comparison ignores case, as the name lookup does.
    for (Fcb* x = c->files.first; x; x = x->next)
        if (path && _wcsicmp(((VdifsFile*)x)->path, path) == 0) return vfs_report(c, nullptr, VDI_ERR_OPENED);
    Parts p;
    // "/" alone names the root folder, which cannot be opened as a file.
    if (!vdifs_path_split(path, &p) || p.count == 0) return vfs_report(c, nullptr, STREAM_ERR_BADPATH);
    VdifsFolder* folder = nullptr;
    ErrorCode r = vdifs_folder_walk(vc, &p, p.count - 1, &folder);
    if (r) return r;
    const wchar_t* name = p.start[p.count - 1];
    u32 n = p.len[p.count - 1];
    VdifsEntry* e = vdifs_name_lookup(folder, name, n);
    if (e && e->kind != VFS_KIND_FILE) return vfs_report(c, nullptr, STREAM_ERR_BADARG);
    u8 ent[k_entry];
    // Checked before anything is changed, so a refused disposition leaves the folder as it was.
    if ((r = vfs_disposition_check(c, disposition, e != nullptr)) != 0) return r;
    if (disposition == CREATE_ALWAYS && e) {
        // Emptied: its chain is freed; the entry and its slots stay.
        if ((r = vdifs_entry_read(folder, e->slot, ent)) != 0) return r;
        // The chain's ends are kept before the fields are cleared. The emptied entry is written
        // before the chain is freed, so it does not point at sectors that may be handed out again.
        u32 first = mem_rd32(ent + VDIFS_ENT_FIRST), last = mem_rd32(ent + VDIFS_ENT_LAST);
        mem_wr32(ent + VDIFS_ENT_FIRST, 0);
        mem_wr32(ent + VDIFS_ENT_LAST, 0);
        mem_wr32(ent + VDIFS_ENT_SIZE, 0);
        if ((r = vdifs_slot_write(folder, e->slot, ent)) != 0) return r;
        if ((r = vfs_chain_free(c, first, last)) != 0) return r;
    }
    bool created = false;
    if (!e) {
        // A name that its folder could not load again is refused here.
        if (n > VDIFS_NAME_MAX) return vfs_report(c, nullptr, STREAM_ERR_BADPATH);
        if ((r = vdifs_entry_create(vc, folder, name, n, VFS_KIND_FILE, &e)) != 0) return r;
        created = true;
    }
    // Read again in each case, so the file starts from what was just created or emptied.
    if ((r = vdifs_entry_read(folder, e->slot, ent)) != 0) return r;
    // A file larger than the container is damage.
    if ((u64)mem_rd32(ent + VDIFS_ENT_SIZE) > (u64)c->total * c->sector_size) return vfs_report(c, nullptr, VDI_ERR_DATA);
    VdifsFile* f = (VdifsFile*)mem_alloc_zero(sizeof(VdifsFile));
    // A UTF-16 unit takes at most three bytes in UTF-8 and the path is shorter than VFS_PATH_MAX,
    // so four bytes for each unit leave room for the terminator.
    char* path8 = f ? (char*)mem_alloc(4 * VFS_PATH_MAX) : nullptr;
    if (!path8) {
        mem_free(f);
        return vfs_report(c, nullptr, STREAM_ERR_NOMEM);
    }
    WideCharToMultiByte(CP_UTF8, 0, path, -1, path8, 4 * VFS_PATH_MAX, nullptr, nullptr);
    f->fcb.path = path8;
    f->fcb.container = c;
    f->fcb.kind = VFS_KIND_FILE;
    f->fcb.writable = c->writable && write;
    f->fcb.first_sector = mem_rd32(ent + VDIFS_ENT_FIRST);
    f->fcb.last_sector = mem_rd32(ent + VDIFS_ENT_LAST);
    f->fcb.size = mem_rd32(ent + VDIFS_ENT_SIZE);
    // A new file counts as changed, so closing it writes its entry back even if no data was
    // written.
    f->fcb.changed = created;
    memcpy(&f->time, ent + VDIFS_ENT_TIME, 8);
    f->folder = folder;
    f->slot = e->slot;
    // The record was allocated zeroed, so the last place keeps its terminator.
    wcsncpy(f->path, path, VFS_PATH_MAX - 1);
    list_append(&c->files, &f->fcb);
    *out = f;
    return 0;
}

} // namespace

ErrorCode vdifs_file_open(VdifsContainer* vc, VdifsFile** out, u32 disposition, int write, const wchar_t* path)
{
    if (out) *out = nullptr;
    if (!vc || !out) return STREAM_ERR_BADARG;
    return vdifs_node_open(vc, disposition, write, path, out);
}

// The file is unlinked and freed whatever the outcome, and the caller's pointer is cleared. After
// an error on the file or the container the entry is not updated. The file's own error is returned
// in preference to the result of the write-back.
ErrorCode vdifs_file_close(VdifsFile** var)
{
    if (!var || !*var) return 0;
    VdifsFile* f = *var;
    *var = nullptr;
    VfsContainer* c = f->fcb.container;
    list_remove(&c->files, &f->fcb);
    ErrorCode status = f->fcb.error;
    ErrorCode r = status || c->vdi.error ? 0 : vdifs_node_close(f);
    vdifs_file_free(f);
    return status ? status : r;
}

// A file here is a plain Fcb of kind file whose sectors carry no checksums,
// so the common file calls serve it as they are.
ErrorCode vdifs_file_write(VdifsFile* f, const void* data, i32 n)
{
    // A null file is passed on as null and not as the address of a member, which leaves the
    // decision to the common call.
    return vfs_file_write(f ? &f->fcb : nullptr, data, n);
}

ErrorCode vdifs_file_read_some(VdifsFile* f, void* buffer, i32 n, u32* count)
{
    return vfs_file_read_some(f ? &f->fcb : nullptr, buffer, n, count);
}

ErrorCode vdifs_file_read(VdifsFile* f, void* buffer, i32 n)
{
    return vfs_file_read(f ? &f->fcb : nullptr, buffer, n);
}

// Gives the time loaded at opening or set since. Writing data does not change it; the new time is
// taken only at the write-back.
ErrorCode vdifs_file_time_get(VdifsFile* f, FILETIME* out)
{
    if (!f || !out) return STREAM_ERR_BADARG;
    *out = f->time;
    return 0;
}

ErrorCode vdifs_file_time_set(VdifsFile* f, FILETIME time)
{
    if (!f) return STREAM_ERR_BADARG;
    f->time = time;
    // Without this mark the write-back would replace the chosen time by the current one; changed
    // makes sure there is a write-back even if no data was written.
    f->time_set = 1;
    f->fcb.changed = 1;
    return 0;
}

ErrorCode vdifs_file_status(VdifsFile* f) { return f ? f->fcb.error : STREAM_ERR_BADARG; }
