// Folders and files of the container file system: paths, loading folders,
// creating entries, opening nodes with Windows-like dispositions, reading,
// writing and seeking along a node's sector chain, and listing.
#include "foundation/vfs.h"

#include "foundation/hash.h"
#include "foundation/mem.h"
#include "foundation/memprim.h"
#include "foundation/stream.h"

#include <cstring>

// A free slot of a loaded folder, in a height-balanced tree by slot number.
struct VfsFreeSlot {
    VfsFreeSlot* left;
    VfsFreeSlot* right;
    // Smaller slots lie to the left and larger ones to the right, without duplicates.
    u32 slot;
    i16 height;
};

namespace {

const u32 k_entry = VFS_ENTRY_SIZE;
// Must match the 8 bits that bucket_of folds a hash to; a smaller table would be indexed past its
// end.
const u32 k_buckets = 256;


// ---- free-slot tree ------------------------------------------------------------

i16 height(VfsFreeSlot* n) { return n ? n->height : 0; }

void fix(VfsFreeSlot* n)
{
    i16 l = height(n->left), r = height(n->right);
    n->height = (i16)((l > r ? l : r) + 1);
}

VfsFreeSlot* rotate_right(VfsFreeSlot* n)
{
    VfsFreeSlot* l = n->left;
    n->left = l->right;
    l->right = n;
    // The order matters: n is now a child of l, so its height has to be right before that of l is
    // computed.
    fix(n);
    fix(l);
    return l;
}

VfsFreeSlot* rotate_left(VfsFreeSlot* n)
{
    VfsFreeSlot* r = n->right;
    n->right = r->left;
    r->left = n;
    fix(n);
    fix(r);
    return r;
}

// Returns the subtree's new root, which the caller must store in place of n. It expects both
// subtrees to be balanced already and to differ by at most 2, as they do after one insertion or
// removal.
VfsFreeSlot* balance(VfsFreeSlot* n)
{
    fix(n);
    int d = height(n->left) - height(n->right);
    if (d > 1) {
        // An inner grandchild that is taller needs two rotations. Inserting 3, 1, 2 leaves 1 under
        // 3 with 2 on its right; turning 1 left and then 3 right puts 2 on top.
        if (height(n->left->left) < height(n->left->right)) n->left = rotate_left(n->left);
        return rotate_right(n);
    }
    if (d < -1) {
        if (height(n->right->right) < height(n->right->left)) n->right = rotate_right(n->right);
        return rotate_left(n);
    }
    return n;
}

// 0, 1 when the slot is there already, 14 without memory.
int slot_insert(VfsFreeSlot** at, u32 slot)
{
    VfsFreeSlot* n = *at;
    if (!n) {
        n = (VfsFreeSlot*)mem_alloc_zero(sizeof(VfsFreeSlot));
        if (!n) return STREAM_ERR_NOMEM;
        n->slot = slot;
        n->height = 1;
        *at = n;
        return 0;
    }
    if (slot == n->slot) return 1;
    int r = slot_insert(slot < n->slot ? &n->left : &n->right, slot);
    // Rebalances each ancestor on the way back up; after a failure nothing has changed, so the
    // code is just passed on.
    if (!r) *at = balance(n);
    return r;
}

// Takes the smallest slot out; false when the tree is empty.
bool slot_take_min(VfsFreeSlot** at, u32* slot)
{
    VfsFreeSlot* n = *at;
    if (!n) return false;
    // The smallest slot has no left child, so its right subtree can take its place, and the
    // ancestors are balanced as the recursion returns.
    if (n->left) {
        bool ok = slot_take_min(&n->left, slot);
        *at = balance(n);
        return ok;
    }
    *slot = n->slot;
    *at = n->right;
    mem_free(n);
    return true;
}

void slots_free(VfsFreeSlot* n)
{
    if (!n) return;
    slots_free(n->left);
    slots_free(n->right);
    mem_free(n);
}

// ---- names and paths -----------------------------------------------------------

// A component: 1 to 32 bytes, none of them a double quote, asterisk, slash,
// colon, question mark, backslash or vertical bar.
bool vfs_name_check(const char* name, size_t n)
{
    if (n == 0 || n > VFS_NAME_MAX) return false;
    for (size_t i = 0; i < n; i++)
        if (!name[i] || strchr("\"*/:?\\|", name[i])) return false;
    return true;
}

// Folds A to Z and nothing else, independent of the locale; other bytes are compared as unsigned
// values.
int ascii_icmp(const char* a, const char* b)
{
    for (;; a++, b++) {
        int x = (u8)*a, y = (u8)*b;
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y || !x) return x - y;
    }
}

struct SplitPath {
    char parts[VFS_MAX_COMPONENTS][VFS_NAME_MAX + 1];
    u32 count;
};

// "/" followed by 1 to 16 components of 1 to 32 allowed bytes, shorter than
// 260 bytes in all.
bool vfs_path_split(const char* path, SplitPath* sp)
{
    // A lone "/" succeeds with a count of 0, so callers that need a name must check the count
    // themselves. An empty component, as in "//a", is refused by the name check.
    sp->count = 0;
    if (!path || path[0] != '/' || strlen(path) >= VFS_PATH_MAX) return false;
    const char* p = path + 1;
    while (*p) {
        const char* end = p;
        while (*end && *end != '/') end++;
        size_t n = (size_t)(end - p);
        if (!vfs_name_check(p, n) || sp->count == VFS_MAX_COMPONENTS) return false;
        memcpy(sp->parts[sp->count], p, n);
        sp->parts[sp->count][n] = 0;
        sp->count++;
        p = *end ? end + 1 : end;
        if (*end && !*p) return false; // a trailing slash
    }
    return true;
}

// Writes the first n components, with "/" for n = 0. out needs room for VFS_PATH_MAX bytes, which
// the limit in vfs_path_split makes enough.
void vfs_path_join(const SplitPath* sp, u32 n, char* out)
{
    out[0] = '/';
    out[1] = 0;
    for (u32 i = 0; i < n; i++) {
        if (i) strcat(out, "/");
        strcat(out, sp->parts[i]);
    }
}

// Names are compared without ASCII case, so they are hashed the same way:
// every spelling of a name lands in one bucket.
u16 bucket_of(const char* name)
{
    char folded[VFS_NAME_MAX + 1];
    size_t n = 0;
    for (; n < VFS_NAME_MAX && name[n]; n++) folded[n] = name[n] >= 'A' && name[n] <= 'Z' ? (char)(name[n] + 32) : name[n];
    return (u16)hash_fold(hash_bytes(folded, n, 0), 8);
}

// The entry of the name: one spelled exactly so when there is one (a folder
// written before names were folded may hold two that differ in case), else
// one that differs in ASCII case only.
VfsEntry* vfs_name_lookup(Fcb* folder, const char* name)
{
    VfsEntry* folded = nullptr;
    for (VfsEntry* e = folder->table[bucket_of(name)]; e; e = e->hash_next) {
        if (strcmp(e->name, name) == 0) return e;
        // The search goes on after a match by case folding, because an exact spelling may still
        // follow in the chain.
        if (!folded && ascii_icmp(e->name, name) == 0) folded = e;
    }
    return folded;
}

// Refuses a name stored twice byte for byte; one that differs in case only
// is kept (see vfs_name_lookup).
bool vfs_name_insert(Fcb* folder, VfsEntry* e)
{
    // On a refusal e is in no chain and still belongs to the caller.
    e->bucket = bucket_of(e->name);
    for (VfsEntry* x = folder->table[e->bucket]; x; x = x->hash_next)
        if (strcmp(x->name, e->name) == 0) return false;
    e->hash_next = folder->table[e->bucket];
    folder->table[e->bucket] = e;
    return true;
}


// Frees what vfs_folder_load built, so VfsEntry pointers into this folder are dead afterwards.
// Clearing loaded makes the next walk through the folder read it again.
void vfs_folder_unload(Fcb* folder)
{
    for (VfsEntry* e = folder->entries.first; e;) {
        VfsEntry* next = e->next;
        mem_free(e);
        e = next;
    }
    folder->entries = {};
    folder->list_cursor = nullptr;
    mem_free(folder->table);
    folder->table = nullptr;
    slots_free(folder->free_slots);
    folder->free_slots = nullptr;
    folder->loaded = 0;
}

// ---- node lists ------------------------------------------------------------------

bool list_contains(const FcbList* l, const Fcb* n)
{
    for (Fcb* x = l->first; x; x = x->next)
        if (x == n) return true;
    return false;
}

// ---- dispositions ------------------------------------------------------------------

} // namespace

// Decides whether an open may go ahead, given whether the entry exists; it creates nothing itself.
// CREATE_NEW on an existing entry fails, for example, while OPEN_ALWAYS on a missing one needs a
// writable container, because the entry will have to be created.
ErrorCode vfs_disposition_check(VfsContainer* c, u32 disposition, bool exists)
{
    switch (disposition) {
    case CREATE_NEW: return exists ? ERROR_ALREADY_EXISTS : 0;
    case CREATE_ALWAYS: return 0;
    case OPEN_EXISTING: return exists ? 0 : ERROR_FILE_NOT_FOUND;
    case OPEN_ALWAYS: return exists || c->writable ? 0 : vfs_report(c, nullptr, VDI_ERR_READ_ONLY);
    default: return vfs_report(c, nullptr, STREAM_ERR_BADARG);
    }
}

namespace {

// ---- chains and content -------------------------------------------------------------

ErrorCode vfs_read_ahead(VfsContainer* c, Fcb* node)
{
    // ahead_mark is the content position up to which a run has been examined, so there is nothing
    // to do until the cursor reaches it.
    if (node->resolved < node->ahead_mark) return 0;
    u32 sectors[VDI_RUN_MAX];
    u32 n = 1;
    sectors[0] = node->sector;
    while (n < VDI_RUN_MAX) {
        u32 next = 0;
        ErrorCode r = vfs_chain_next(c, sectors[n - 1], &next);
        if (r) return r;
        // The run ends at a gap in the numbers, at the end of the chain, or where the next sector
        // starts a group. A chain 9, 10, 11, 20 with no group start inside gives a run of 9 to 11.
        if (next != sectors[n - 1] + 1 || !(next & c->group_mask)) break;
        sectors[n++] = next;
    }
    if (n > 1) {
        // The page layer reads pages: hand it each page of the run once.
        // Pages already cached (the current sector's, usually) are left out,
        // so that the page layer does not stop at the first of them.
        u32 pages[VDI_RUN_MAX], np = 0;
        for (u32 i = 0; i < n; i++) {
            u32 pg = sectors[i] >> c->spp_log;
            // The cache is asked until the first page is taken; after that just repeats are
            // skipped. With spp_log 2, sectors 5 to 8 lie on pages 1, 1, 1 and 2, and if page 1 is
            // cached page 2 alone remains.
            if (np ? pages[np - 1] == pg : vdi_page_find(&c->vdi, pg) != nullptr) continue;
            pages[np++] = pg;
        }
        u32 covered = 0;
        // A single page gains nothing from reading ahead and is left to the normal sector access.
        if (np > 1) {
            ErrorCode r = vdi_read_ahead(&c->vdi, pages, np, &covered);
            if (r) return r;
        }
    }
    // Set even when no page was read, so the same run is not walked again for each sector. With
    // 512-byte sectors, a run of 3 found at 1024 moves the mark to 2560.
    node->ahead_mark = node->resolved + (i64)n * c->sector_size;
    return 0;
}

// Resolves the cursor to the sector that holds the position, growing the
// chain when extending.
ErrorCode vfs_chain_seek(Fcb* node, bool extend, u32 piece)
{
    // The cursor is the pair sector and resolved: the current sector and the content position of
    // its first byte. piece is the number of bytes about to be written, used to raise the size
    // when extending; readers pass false and 0.
    VfsContainer* c = node->container;
    u32 s = c->sector_size;
    ErrorCode r;
    if (node->position < 0) return vfs_report(c, node, VDI_ERR_POSITION);
    // The chain can be followed forwards only, so a position before the current sector means
    // starting again at the first one.
    if (node->sector && node->position < node->resolved) node->sector = 0;
    if (!node->sector) {
        node->resolved = 0;
        node->ahead_mark = 0;
        // Empty content has no sector at all; the first one is allocated when something is
        // written.
        if (!node->first_sector) {
            if (!extend) {
                node->offset = 0;
                return VDI_ERR_EOF;
            }
            u32 a = 0;
            if ((r = vfs_sector_alloc(c, node, &a)) != 0) return r;
            node->first_sector = node->last_sector = a;
            node->size = 0;
            node->changed = 1;
        }
        if (!vfs_sector_usable(c, node->first_sector)) return vfs_report(c, node, VDI_ERR_BAD_SECTOR_NO);
        node->sector = node->first_sector;
    }
    // With 512-byte sectors, position 1300 moves resolved from 0 through 512 to 1024, which leaves
    // an offset of 276.
    while (node->position >= node->resolved + s) {
        // A chain that loops on itself must not be walked for ever: it
        // cannot hold more sectors than the container.
        if (node->resolved / s >= c->total) return vfs_fail(c, VDI_ERR_SAT);
        u32 next = 0;
        if ((r = vfs_chain_next(c, node->sector, &next)) != 0) return r;
        if (!next) {
            if (!extend) return VDI_ERR_EOF;
            if ((r = vfs_sector_alloc(c, node, &next)) != 0) return r;
            if ((r = vfs_chain_link(c, node->sector, next)) != 0) return r;
            node->last_sector = next;
            // A sector that gains a successor counts as full. After a seek beyond the end, the
            // size therefore grows with the sectors added to bridge the gap.
            if (node->size < node->resolved + s) node->size = (u32)(node->resolved + s);
            node->changed = 1;
        }
        node->sector = next;
        node->resolved += s;
    }
    // The size is raised before the caller copies its bytes: size 100, position 90 and a piece of
    // 20 give 110. Setting changed makes vfs_node_close store it.
    if (extend && node->size < node->position + piece) {
        node->size = (u32)(node->position + piece);
        node->changed = 1;
    }
    node->offset = (u32)(node->position - node->resolved);
    return 0;
}

} // namespace

ErrorCode vfs_node_read(Fcb* node, void* buffer, u32 n, u32* count)
{
    VfsContainer* c = node->container;
    *count = 0;
    i64 end = node->position + n;
    // Reading stops at the size, so a request at or beyond the end succeeds with a count of 0.
    if (end > node->size) end = node->size;
    u8* dst = (u8*)buffer;
    while (node->position < end) {
        ErrorCode r = vfs_chain_seek(node, false, 0);
        if (r) return r;
        if (node->resolved + c->sector_size >= node->size) {
            // The sector that holds the last byte ends the chain; a chain
            // that goes on (into itself, or into another) is damaged.
            u32 next = 0;
            if ((r = vfs_chain_next(c, node->sector, &next)) != 0) return r;
            if (next) return vfs_report(c, node, VDI_ERR_SAT);
        }
        if ((c->flags & VFS_READ_AHEAD) && (r = vfs_read_ahead(c, node)) != 0) return r;
        // Takes the rest of the request or the rest of the sector, whichever is smaller. With
        // 512-byte sectors, 100 bytes from position 500 are read as 12 and then 88.
        u32 piece = (u32)((end - node->position) < c->sector_size - node->offset ? end - node->position
                                                                                   : c->sector_size - node->offset);
        u8* data = nullptr;
        if ((r = vfs_sector_get(c, node->sector, VFS_SECTOR_READ, node, &data)) != 0) return r;
        memcpy(dst, data + node->offset, piece);
        dst += piece;
        // Position and count advance with each piece, so after a later error they still tell how
        // much was delivered.
        node->position += piece;
        *count += piece;
    }
    return 0;
}

ErrorCode vfs_node_write(Fcb* node, const void* data, u32 n)
{
    VfsContainer* c = node->container;
    const u8* src = (const u8*)data;
    while (n) {
        // Worked out from the position, as node->offset is stale until the seek below, which
        // itself needs the piece. The mask requires a sector size that is a power of two.
        u32 room = c->sector_size - (u32)(node->position & (c->sector_size - 1));
        u32 piece = n < room ? n : room;
        ErrorCode r = vfs_chain_seek(node, true, piece);
        if (r) return r;
        u8* dst = nullptr;
        // A piece as long as the sector replaces all of its content; a shorter one must keep the
        // bytes around it and so asks for a modification.
        if ((r = vfs_sector_get(c, node->sector, piece == c->sector_size ? VFS_SECTOR_OVERWRITE : VFS_SECTOR_MODIFY, node, &dst)) != 0) return r;
        memcpy(dst + node->offset, src, piece);
        src += piece;
        n -= piece;
        node->position += piece;
    }
    return 0;
}

void vfs_cursor_home(Fcb* node)
{
    node->position = 0;
    // Sector 0 means that the cursor is unresolved; the next vfs_chain_seek then begins at
    // first_sector.
    node->sector = 0;
    node->resolved = 0;
    node->ahead_mark = 0;
}

namespace {

ErrorCode vfs_folder_load(Fcb* folder)
{
    VfsContainer* c = folder->container;
    // The table may be left from an attempt that ended at the size check below, and is then used
    // again.
    if (!folder->table) {
        folder->table = (VfsEntry**)mem_alloc_zero(k_buckets * sizeof(VfsEntry*));
        if (!folder->table) return vfs_report(c, folder, STREAM_ERR_NOMEM);
    }
    // A folder larger than the container is damage; its slots are not read.
    if ((u64)folder->size > (u64)c->total * c->sector_size) return vfs_report(c, folder, VDI_ERR_NODE_TREE);
    folder->loaded = 1;
    vfs_cursor_home(folder);
    ErrorCode r = 0;
    for (u32 slot = 0;; slot++) {
        u8 raw[k_entry];
        u32 got = 0;
        if ((r = vfs_node_read(folder, raw, k_entry, &got)) != 0) break;
        // No bytes at a slot boundary is the normal end; a partial slot means the folder's size is
        // not a multiple of the slot size.
        if (got == 0) break;
        if (got < k_entry) {
            r = vfs_report(c, folder, VDI_ERR_EOF);
            break;
        }
        if (mem_rd32(raw + VFS_ENT_USE) == 0) {
            // Unused slots are remembered so that vfs_entry_create can fill the lowest one before
            // the folder grows.
            int e = slot_insert(&folder->free_slots, slot);
            if (e) {
                r = vfs_report(c, folder, e == 1 ? VDI_ERR_NODE_TREE : STREAM_ERR_NOMEM);
                break;
            }
            continue;
        }
        VfsEntry* e = (VfsEntry*)mem_alloc_zero(sizeof(VfsEntry));
        if (!e) {
            r = vfs_report(c, folder, STREAM_ERR_NOMEM);
            break;
        }
        e->slot = slot;
        // After the read the folder's cursor is still on the sector that holds this slot. Sector
        // and offset let the slot be reached later without walking the chain; with 64-byte slots
        // and 512-byte sectors, slot 9 has offset 576 & 511 = 64.
        e->sector = folder->sector;
        e->offset = (u16)((slot * k_entry) & (c->sector_size - 1));
        memcpy(e->name, raw + VFS_ENT_NAME, VFS_NAME_MAX);
        e->kind = mem_rd16(raw + VFS_ENT_KIND);
        memcpy(&e->time, raw + VFS_ENT_TIME, 8);
        if (!vfs_name_insert(folder, e)) {
            mem_free(e);
            r = vfs_report(c, folder, VDI_ERR_NODE_TABLE);
            break;
        }
        dlist_append(&folder->entries, e);
    }
    // A folder is loaded completely or not at all, so lookups do not run on a partial list of
    // names.
    if (r) vfs_folder_unload(folder);
    return r;
}

// Writes 64 bytes at a slot of the folder's content.
ErrorCode vfs_slot_write(Fcb* folder, u32 slot, const u8* raw, u32* sector)
{
    // A slot number equal to size / k_entry lies just past the end, and writing it makes the
    // folder one slot longer.
    folder->position = (i64)slot * k_entry;
    ErrorCode r = vfs_node_write(folder, raw, k_entry);
    if (!r && sector) *sector = folder->sector;
    return r;
}

ErrorCode vfs_entry_create(Fcb* folder, bool is_folder, const char* name, VfsEntry** out)
{
    VfsContainer* c = folder->container;
    u32 slot = 0;
    // Without a free slot the entry goes to the end: a folder of 640 bytes with 64-byte slots gets
    // slot 10.
    if (!slot_take_min(&folder->free_slots, &slot)) slot = folder->size / k_entry;
    VfsEntry* e = (VfsEntry*)mem_alloc_zero(sizeof(VfsEntry));
    if (!e) {
        slot_insert(&folder->free_slots, slot);
        return vfs_report(c, folder, STREAM_ERR_NOMEM);
    }
    strncpy(e->name, name, VFS_NAME_MAX);
    e->kind = is_folder ? VFS_KIND_FOLDER : VFS_KIND_FILE;
    e->slot = slot;
    vfs_now(&e->time);
    // First sector, size and last sector stay zero, so a new entry is empty and takes no content
    // sector yet.
    u8 raw[k_entry] = {};
    mem_wr32(raw + VFS_ENT_USE, VFS_ENT_IN_USE);
    memcpy(raw + VFS_ENT_NAME, e->name, strlen(e->name));
    mem_wr16(raw + VFS_ENT_KIND, e->kind);
    u32 sector = 0;
    ErrorCode r = vfs_slot_write(folder, slot, raw, &sector);
    if (!r && !vfs_name_insert(folder, e)) r = vfs_report(c, folder, VDI_ERR_NODE_TABLE);
    // Joining the name table is the last step that can fail, so e is in no list here and can be
    // freed. Zeroing the slot clears its use field, which marks it free for the next load.
    if (r) {
        u8 zero[k_entry] = {};
        vfs_slot_write(folder, slot, zero, nullptr);
        slot_insert(&folder->free_slots, slot);
        mem_free(e);
        return r;
    }
    e->sector = sector;
    e->offset = (u16)((slot * k_entry) & (c->sector_size - 1));
    dlist_append(&folder->entries, e);
    *out = e;
    return 0;
}

ErrorCode vfs_node_make(VfsContainer* c, const VfsEntry* e, const char* path, Fcb** out)
{
    *out = nullptr;
    // Builds an open node from the stored slot, with its own copy of the path. The node is in no
    // list yet; adding it is up to the caller.
    Fcb* n = (Fcb*)mem_alloc_zero(sizeof(Fcb));
    size_t len = strlen(path);
    char* p = n ? (char*)mem_alloc(len + 1) : nullptr;
    if (!p) {
        mem_free(n);
        return vfs_report(c, nullptr, STREAM_ERR_NOMEM);
    }
    memcpy(p, path, len + 1);
    n->path = p;
    n->path_len = (u16)len;
    n->container = c;
    n->writable = c->writable;
    n->entry_sector = e->sector;
    n->entry_offset = e->offset;
    strcpy(n->name, e->name);
    u8* data = nullptr;
    ErrorCode r = vfs_sector_get(c, e->sector, VFS_SECTOR_READ, n, &data);
    if (r) {
        mem_free(p);
        mem_free(n);
        return r;
    }
    const u8* raw = data + e->offset;
    n->kind = mem_rd16(raw + VFS_ENT_KIND);
    n->first_sector = mem_rd32(raw + VFS_ENT_FIRST);
    n->size = mem_rd32(raw + VFS_ENT_SIZE);
    n->last_sector = mem_rd32(raw + VFS_ENT_LAST);
    // A file larger than the container is damage (a folder's size is checked
    // when it is loaded): nobody is to allocate and read gigabytes for it.
    if (n->kind != VFS_KIND_FOLDER && (u64)n->size > (u64)c->total * c->sector_size) {
        r = vfs_report(c, n, VDI_ERR_DATA);
        mem_free(p);
        mem_free(n);
        return r;
    }
    *out = n;
    return 0;
}

Fcb* vfs_open_folder_find(VfsContainer* c, const char* path)
{
    for (Fcb* f = c->folders.first; f; f = f->next)
        if (ascii_icmp(f->path, path) == 0) return f;
    return nullptr;
}

// The folder of the first n components, opening and loading the folders on
// the way; the deepest folder already open is the start.
ErrorCode vfs_folder_walk(VfsContainer* c, const SplitPath* sp, u32 n, Fcb** out)
{
    char path[VFS_PATH_MAX + 8];
    Fcb* start = nullptr;
    u32 done = 0;
    // Tries the longest prefix first. For "/a/b/c" with just "/a" open, lengths 3 and 2 find
    // nothing and 1 matches, so the later loop opens "/a/b" and "/a/b/c".
    for (u32 k = n; k > 0 && !start; k--) {
        vfs_path_join(sp, k, path);
        start = vfs_open_folder_find(c, path);
        if (start) done = k;
    }
    if (!start) {
        start = &c->root;
        if (!list_contains(&c->folders, start)) list_append(&c->folders, start);
    } else {
        list_move_to_last(&c->folders, start);
    }
    ErrorCode r;
    // A folder can be open without being loaded, since vfs_node_open does not read the content of
    // a folder it opens.
    if (!start->loaded && (r = vfs_folder_load(start)) != 0) return r;
    Fcb* cur = start;
    for (u32 i = done; i < n; i++) {
        VfsEntry* e = vfs_name_lookup(cur, sp->parts[i]);
        // A file in the middle of a path is treated like a missing folder.
        if (!e || e->kind != VFS_KIND_FOLDER) return ERROR_PATH_NOT_FOUND;
        vfs_path_join(sp, i + 1, path);
        Fcb* next = nullptr;
        if ((r = vfs_node_make(c, e, path, &next)) != 0) return r;
        // Listed before it is loaded, so the container owns the node even if loading fails, and
        // vfs_nodes_close_all will free it.
        list_append(&c->folders, next);
        if ((r = vfs_folder_load(next)) != 0) return r;
        cur = next;
    }
    *out = cur;
    return 0;
}

ErrorCode vfs_entry_reset(VfsContainer* c, Fcb* folder, VfsEntry* e)
{
    u8* data = nullptr;
    ErrorCode r = vfs_sector_get(c, e->sector, VFS_SECTOR_MODIFY, folder, &data);
    if (r) return r;
    u8* raw = data + e->offset;
    // The chain's ends must be read before they are cleared. The slot is emptied before the chain
    // is freed, so it no longer names sectors that are being given back.
    u32 first = mem_rd32(raw + VFS_ENT_FIRST), last = mem_rd32(raw + VFS_ENT_LAST);
    mem_wr32(raw + VFS_ENT_FIRST, 0);
    mem_wr32(raw + VFS_ENT_SIZE, 0);
    mem_wr32(raw + VFS_ENT_LAST, 0);
    return vfs_chain_free(c, first, last);
}

ErrorCode vfs_node_open(VfsContainer* c, u32 disposition, int write, bool is_folder, const char* path, Fcb** out)
{
    *out = nullptr;
    if (vfs_disposition_creates(disposition) && !c->writable) return vfs_report(c, nullptr, VDI_ERR_READ_ONLY);
    // A file can be open once at a time, compared without ASCII case. Folders are shared instead:
    // a second open further down returns the same node.
    if (!is_folder)
        for (Fcb* f = c->files.first; f; f = f->next)
            if (ascii_icmp(f->path, path) == 0) return vfs_report(c, nullptr, VDI_ERR_OPENED);
    static thread_local SplitPath sp;
    if (!vfs_path_split(path, &sp) || sp.count == 0) return vfs_report(c, nullptr, STREAM_ERR_BADPATH);
    char norm[VFS_PATH_MAX + 8];
    vfs_path_join(&sp, sp.count, norm);
    if (is_folder) {
        Fcb* open = vfs_open_folder_find(c, norm);
        if (open) {
            if (disposition == CREATE_NEW) return ERROR_ALREADY_EXISTS;
            *out = open;
            return 0;
        }
    }
    Fcb* folder = nullptr;
    // Walks to the parent, which must exist; missing folders on the way are not created.
    ErrorCode r = vfs_folder_walk(c, &sp, sp.count - 1, &folder);
    if (r) return r;
    const char* name = sp.parts[sp.count - 1];
    VfsEntry* e = vfs_name_lookup(folder, name);
    u16 want = is_folder ? VFS_KIND_FOLDER : VFS_KIND_FILE;
    // A file and a folder cannot stand in for each other, whatever the disposition asks for.
    if (e && e->kind != want) return vfs_report(c, nullptr, STREAM_ERR_BADARG);
    bool created = false;
    if ((r = vfs_disposition_check(c, disposition, e != nullptr)) != 0) return r;
    // Has to come before vfs_node_make, which copies the chain and size from the slot and would
    // otherwise pick up the old content.
    if (disposition == CREATE_ALWAYS && e && (r = vfs_entry_reset(c, folder, e)) != 0) return r;
    if (!e) {
        if ((r = vfs_entry_create(folder, is_folder, name, &e)) != 0) return r;
        created = true;
    }
    Fcb* node = nullptr;
    if ((r = vfs_node_make(c, e, norm, &node)) != 0) return r;
    // A folder node is writable whenever the container is, whatever write says, because creating
    // entries writes to the folder's content.
    node->writable = c->writable && (is_folder || write);
    // A new entry counts as changed, so closing it stores its slot and time even if nothing was
    // written.
    node->changed = created;
    list_append(is_folder ? &c->folders : &c->files, node);
    *out = node;
    return 0;
}

// The checks that open every file operation.
ErrorCode vfs_file_checks(Fcb* f)
{
    if (!f) return STREAM_ERR_BADARG;
    if (f->container->vdi.error) return VDI_ERR_IN_ERROR;
    if (f->kind == VFS_KIND_FOLDER) return vfs_report(f->container, nullptr, STREAM_ERR_UNSUPPORTED);
    if (f->error || f->corrupted) return VDI_ERR_IN_ERROR;
    return 0;
}

} // namespace

// The caller must take the node out of its list first, because the node is freed here, even when
// storing its slot fails. The root is the exception: it is part of the container and is just
// unloaded.
ErrorCode vfs_node_close(Fcb* node)
{
    VfsContainer* c = node->container;
    if (node->kind == VFS_KIND_FOLDER) vfs_folder_unload(node);
    ErrorCode r = 0;
    // The slot gets the chain ends, size and time here, not at each write, and only if the node
    // changed and neither it nor the container is in error.
    if (node->changed && !node->is_root && !c->vdi.error && !node->error) {
        u8* data = nullptr;
        if ((r = vfs_sector_get(c, node->entry_sector, VFS_SECTOR_MODIFY, node, &data)) == 0) {
            u8* raw = data + node->entry_offset;
            FILETIME now;
            vfs_now(&now);
            mem_wr32(raw + VFS_ENT_FIRST, node->first_sector);
            mem_wr32(raw + VFS_ENT_SIZE, node->size);
            memcpy(raw + VFS_ENT_TIME, &now, 8);
            mem_wr32(raw + VFS_ENT_LAST, node->last_sector);
            node->changed = 0;
        }
    }
    if (node->is_root) return r;
    mem_free(node->path);
    mem_free(node);
    return r;
}

ErrorCode vfs_nodes_close_all(VfsContainer* c)
{
    ErrorCode r = 0;
    while (c->files.first) {
        Fcb* f = c->files.first;
        list_remove(&c->files, f);
        ErrorCode e = vfs_node_close(f);
        // Keeps the first error but goes on closing, so that no node is left behind; an error of
        // the container itself takes precedence at the end.
        if (!r) r = e;
    }
    while (c->folders.first) {
        Fcb* f = c->folders.first;
        list_remove(&c->folders, f);
        ErrorCode e = vfs_node_close(f);
        if (!r) r = e;
    }
    return c->vdi.error ? c->vdi.error : r;
}

ErrorCode vfs_mkdir(VfsContainer* c, const char* path)
{
    if (!c) return STREAM_ERR_BADARG;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    Fcb* node = nullptr;
    // Disposition 1 is CREATE_NEW, so an existing folder is an error. The new node stays open in
    // the container's folder list.
    return vfs_node_open(c, 1, 1, true, path, &node);
}

ErrorCode vfs_dir_open(VfsContainer* c, VfsDir** out, const char* path)
{
    if (out) *out = nullptr;
    if (!c || !out) return STREAM_ERR_BADARG;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    Fcb* node = nullptr;
    ErrorCode r;
    // The root is handled apart because vfs_node_open refuses a path without components.
    if (path && strcmp(path, "/") == 0) {
        SplitPath none;
        none.count = 0;
        r = vfs_folder_walk(c, &none, 0, &node);
    } else {
        // Disposition 3 is OPEN_EXISTING, so listing a folder does not create it.
        r = vfs_node_open(c, 3, 0, true, path, &node);
        if (!r && !node->loaded) r = vfs_folder_load(node);
    }
    if (r) return r;
    // The listing position is kept in the shared folder node, so opening the same folder again
    // restarts the listing for every holder.
    node->list_cursor = node->entries.first;
    *out = node;
    return 0;
}

ErrorCode vfs_dir_next(VfsDir* dir, VfsDirEntry* out)
{
    if (!dir || !out) return STREAM_ERR_BADARG;
    VfsContainer* c = dir->container;
    if (c->vdi.error || dir->error || dir->corrupted) return VDI_ERR_IN_ERROR;
    if (dir->kind != VFS_KIND_FOLDER) return vfs_report(c, nullptr, STREAM_ERR_UNSUPPORTED);
    VfsEntry* e = dir->list_cursor;
    if (!e) return ERROR_NO_MORE_FILES;
    u8* data = nullptr;
    ErrorCode r = vfs_sector_get(c, e->sector, VFS_SECTOR_READ, dir, &data);
    if (r) return r;
    // Details come from the stored slot, so a file that is open and growing shows its new size
    // once it has been closed.
    const u8* raw = data + e->offset;
    memset(out, 0, sizeof *out);
    memcpy(out->name, raw + VFS_ENT_NAME, VFS_NAME_MAX);
    out->kind = mem_rd16(raw + VFS_ENT_KIND);
    out->size = mem_rd32(raw + VFS_ENT_SIZE);
    memcpy(&out->time, raw + VFS_ENT_TIME, 8);
    // Moves on after a successful read only, so a failed call can be repeated for the same entry.
    dir->list_cursor = e->next;
    return 0;
}

void vfs_dir_close(VfsDir** var)
{
    // Clears the caller's pointer and nothing more; the folder node stays open in the container
    // for later use.
    if (var) *var = nullptr;
}

ErrorCode vfs_file_open(VfsContainer* c, Fcb** out, u32 disposition, int write, const char* path)
{
    if (out) *out = nullptr;
    if (!c || !out) return STREAM_ERR_BADARG;
    if (c->vdi.error) return VDI_ERR_IN_ERROR;
    return vfs_node_open(c, disposition, write, false, path, out);
}

ErrorCode vfs_file_close(Fcb** var)
{
    if (!var || !*var) return 0;
    Fcb* f = *var;
    *var = nullptr;
    VfsContainer* c = f->container;
    // Status and the changed flag are read before vfs_node_close, which frees f.
    ErrorCode status = vfs_node_status(f);
    if (list_contains(&c->files, f)) list_remove(&c->files, f);
    bool pending = f->changed;
    ErrorCode r = vfs_node_close(f);
    if (status) return status;
    if (r) return r;
    // With the container in error vfs_node_close skips the slot and returns 0, so changes that
    // were not stored are reported here.
    return pending && c->vdi.error ? c->vdi.error : 0;
}

ErrorCode vfs_file_write(Fcb* f, const void* data, i32 n)
{
    ErrorCode r = vfs_file_checks(f);
    if (r) return r;
    if (!f->writable) return vfs_report(f->container, f, VDI_ERR_READ_ONLY);
    if (n == 0) return 0;
    // The position is 64 bits wide, so the sum cannot wrap. From position 2147483600, 47 bytes
    // still fit and 48 are refused.
    if (n < 0 || f->position + n > 0x7FFFFFFF) return vfs_report(f->container, f, VDI_ERR_SIZE);
    return vfs_node_write(f, data, (u32)n);
}

ErrorCode vfs_file_read_some(Fcb* f, void* buffer, i32 n, u32* count)
{
    if (count) *count = 0;
    ErrorCode r = vfs_file_checks(f);
    if (r) return r;
    if (n == 0) return 0;
    if (n < 0) return vfs_report(f->container, f, VDI_ERR_SIZE);
    u32 got = 0;
    r = vfs_node_read(f, buffer, (u32)n, &got);
    if (count) *count = got;
    return r;
}

ErrorCode vfs_file_read(Fcb* f, void* buffer, i32 n)
{
    u32 got = 0;
    ErrorCode r = vfs_file_read_some(f, buffer, n, &got);
    if (r) return r;
    // Turns the short read that vfs_file_read_some accepts into an error; the bytes obtained are
    // in the buffer all the same.
    return got < (u32)n ? VDI_ERR_EOF : 0;
}

ErrorCode vfs_file_seek(Fcb* f, i32 offset, i32 origin)
{
    ErrorCode r = vfs_file_checks(f);
    if (r) return r;
    i64 target;
    switch (origin) {
    case STREAM_ORIGIN_SET: target = offset; break;
    case STREAM_ORIGIN_CUR: target = f->position + offset; break;
    case STREAM_ORIGIN_END: target = (i64)f->size + offset; break;
    default: return vfs_report(f->container, f, STREAM_ERR_BADARG);
    }
    // Handled first, so that going back to the start works for read-only and empty files too.
    if (target == 0) {
        vfs_cursor_home(f);
        return 0;
    }
    // The end itself counts as outside: in a read-only file of 100 bytes, 99 is accepted and 100
    // refused. In a writable file nothing grows until the next write.
    if (target < 0 || target >= (i64)f->size) {
        if (!f->writable) return vfs_report(f->container, f, VDI_ERR_READ_ONLY);
        if (target < 0) return vfs_report(f->container, f, VDI_ERR_SEEK);
        if (f->size && f->last_sector) {
            u32 s = f->container->sector_size;
            f->sector = f->last_sector;
            // Places the cursor on the last sector, so that appending need not walk the whole
            // chain. Using size - 1 keeps a full last sector right: with 512-byte sectors, size
            // 1024 gives 512 and 1025 gives 1024.
            f->resolved = ((i64)(f->size - 1) / s) * s;
            f->ahead_mark = f->size;
        }
    }
    f->position = target;
    return 0;
}

ErrorCode vfs_node_status(Fcb* node)
{
    if (!node) return STREAM_ERR_BADARG;
    // Corruption outranks an error code stored in the node.
    if (node->corrupted) return VDI_ERR_DATA;
    return node->error;
}

u8 vfs_file_corrupted(Fcb* node) { return node ? node->corrupted : 0; }
