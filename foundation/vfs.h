// The container file system: folders and files inside one host file, on the
// paged container file (vdi.h). Sectors come in groups whose first sector is
// an allocation table (next-sector links and checksums); every sector is
// stored transformed and checked when it is first read.
#pragma once

#include "foundation/vdi.h"

#define VFS_PATH_MAX 260
#define VFS_NAME_MAX 32
#define VFS_MAX_COMPONENTS 16

// vfs_open flags.
#define VFS_WRITABLE 1u
#define VFS_READ_AHEAD 2u
#define VFS_LOG 4u
#define VFS_UNBUFFERED 8u

#define VFS_KIND_FOLDER 16u
#define VFS_KIND_FILE 128u

// On-disk layout of the first format. Sector 0 is the first group's table,
// sector 1 the header; the root folder's entry lies inside the header.
enum VfsLayout : u32 {
    VFS_HDR_SIGNATURE_G1 = 4, // 4 bytes in the first generation
    VFS_HDR_SALT = 4,         // a random word in later generations
    VFS_HDR_SIGNATURE = 8,    // 8 bytes in later generations
    VFS_HDR_FREE_HEAD_G1 = 8, // free-chain head, then the sector total
    VFS_HDR_FREE_HEAD = 16,
    VFS_HDR_ID = 32,          // 16-byte container identity
    VFS_HDR_ROOT = 64,        // the root folder's entry
    // A folder entry of 64 bytes; its first word is 0 for a free slot.
    VFS_ENTRY_SIZE = 64,
    VFS_ENT_USE = 0,
    VFS_ENT_NAME = 4,
    VFS_ENT_KIND = 38,
    VFS_ENT_FIRST = 40,       // first and last sector of the content chain, size
    VFS_ENT_SIZE = 44,
    VFS_ENT_TIME = 48,
    VFS_ENT_LAST = 56,
};
#define VFS_ENT_IN_USE 0x80000000u

// Where a header keeps the free chain (the total follows it) and the root's
// chain, per format.
struct VfsHeaderLayout {
    u32 free_head;
    u32 root_first;
    u32 root_size;
    u32 root_last;
};

// Sector modes of vfs_sector_get and vfs_table_get.
#define VFS_SECTOR_READ 1u      // read
#define VFS_SECTOR_OVERWRITE 2u // about to be overwritten whole: cleared, not read
#define VFS_SECTOR_MODIFY 3u    // read for writing

struct VfsContainer;
struct VfsFreeSlot;

// An entry of a loaded folder.
struct VfsEntry {
    VfsEntry* next; // entry list, in content order
    VfsEntry* prev;
    VfsEntry* hash_next;
    FILETIME time;
    u32 slot;
    u32 sector;  // where the 64-byte entry lies
    u16 bucket;
    u16 kind;
    u16 offset;
    char name[VFS_NAME_MAX + 1];
};

// An open file or folder (a folder is also its own listing handle).
struct Fcb {
    Fcb* next;
    Fcb* prev;
    VfsContainer* container;
    // Folder: name table, entries in content order, free slots, listing cursor.
    VfsEntry** table;
    TypedListHead<VfsEntry> entries;
    VfsFreeSlot* free_slots;
    VfsEntry* list_cursor;
    char* path;
    u16 path_len;
    u32 size;
    u32 first_sector;
    u32 last_sector;
    u16 kind;
    u8 is_root;
    u8 changed;
    // Cursor: position, where the current sector was resolved, that sector,
    // the offset of the position in it, and the read-ahead mark.
    i64 position;
    i64 resolved;
    u32 sector;
    u32 offset;
    i64 ahead_mark;
    u32 entry_sector; // where the node's own entry lies
    u32 entry_offset;
    u32 error;
    u8 writable;
    u8 loaded;
    u8 corrupted;
    char name[VFS_NAME_MAX + 1];
};

typedef Fcb VfsDir;

// Open nodes, and the cached sectors (oldest first).
typedef TypedCountedListHead<Fcb> FcbList;
typedef TypedCountedListHead<VdiSector> SectorList;

struct VfsContainer {
    u8 id[16];
    u8 new_id[16];
    Vdi vdi; // its sticky error is the container's
    u32 disposition;
    u32 flags;
    u32 sector_size;
    u32 group;          // G: sectors per group
    u32 sectors_per_page;
    u32 group_log;
    u32 spp_log;
    u32 group_mask;
    u32 sat_limit;
    u32 data_limit;
    u8 writable;
    u8 header_changed;
    u32 free_head;
    u32 total;
    SectorList sat_cache;
    SectorList data_cache;
    FcbList files;
    FcbList folders;
    Fcb root;
    u32 generation;     // 0 for the second format ("VDI-0002")
    u8 plain_format;    // second format: 4-byte table entries, no checksums, no transform
    u32 transform_key;
    u32 checksum_bit;
    u8 vmq; // the host file's extension is ".vmq"
    wchar_t path[VFS_PATH_MAX];
    wchar_t log_path[VFS_PATH_MAX + 4];
};

struct VfsDirEntry {
    FILETIME time;
    u32 size;
    u16 kind;
    char name[VFS_NAME_MAX + 1];
};

// Container (vfs.cpp).
ErrorCode vfs_open(VfsContainer** out, u32 disposition, u32 attributes, u32 flags, u32 generation,
                   u32 sector_size, const wchar_t* path);
ErrorCode vfs_close(VfsContainer** var);
ErrorCode vfs_commit(VfsContainer* c);
ErrorCode vfs_info(VfsContainer* c, u32* generation, u32* sector_size);

// Folders and files (fcb.cpp).
ErrorCode vfs_mkdir(VfsContainer* c, const char* path);
ErrorCode vfs_dir_open(VfsContainer* c, VfsDir** out, const char* path);
ErrorCode vfs_dir_next(VfsDir* dir, VfsDirEntry* out);
void vfs_dir_close(VfsDir** var);
ErrorCode vfs_file_open(VfsContainer* c, Fcb** out, u32 disposition, int write, const char* path);
ErrorCode vfs_file_close(Fcb** var);
ErrorCode vfs_file_write(Fcb* f, const void* data, i32 n);
ErrorCode vfs_file_read(Fcb* f, void* buffer, i32 n);
ErrorCode vfs_file_read_some(Fcb* f, void* buffer, i32 n, u32* count);
ErrorCode vfs_file_seek(Fcb* f, i32 offset, i32 origin);
ErrorCode vfs_node_status(Fcb* node);
u8 vfs_file_corrupted(Fcb* node);

// Internal to the container (vfs.cpp, fcb.cpp).
ErrorCode vfs_sector_get(VfsContainer* c, u32 sector_no, u32 mode, Fcb* node, u8** data);
ErrorCode vfs_table_get(VfsContainer* c, u32 sector_no, u32 mode, u8** sat, VdiSector** rec);
ErrorCode vfs_sector_alloc(VfsContainer* c, Fcb* node, u32* sector_no);
ErrorCode vfs_chain_free(VfsContainer* c, u32 first, u32 last);
// The next link of a sector's chain from its group's table.
ErrorCode vfs_chain_next(VfsContainer* c, u32 sector_no, u32* next);
ErrorCode vfs_chain_link(VfsContainer* c, u32 sector_no, u32 next);
// A sector that can belong to a chain: inside the container, neither a table
// nor the header.
bool vfs_sector_usable(const VfsContainer* c, u32 sector_no);
ErrorCode vfs_fail(VfsContainer* c, ErrorCode code);
ErrorCode vfs_report(VfsContainer* c, Fcb* node, ErrorCode code);
// Closes every open file and folder, writing their entries; the first
// failure (of an entry or of the container) is returned.
ErrorCode vfs_nodes_close_all(VfsContainer* c);
// Writes a changed node's entry and frees the node: 0 or why the entry could
// not be written.
ErrorCode vfs_node_close(Fcb* node);
void vfs_now(FILETIME* t);
// The link word of a sector in its group's table.
u8* vfs_link_of(VfsContainer* c, u8* sat, u32 sector_no);
// Geometry from the sector size (G = S / 8, or S / 4 in the second format).
void vfs_set_geometry(VfsContainer* c, u32 sector_size);
void vfs_table_init(VfsContainer* c, u8* sat, u32 group_no);
// Releases every cached data sector, then every cached table.
ErrorCode vfs_release_caches(VfsContainer* c);
// Leaves the caches without releasing (a failed open).
void vfs_forget_caches(VfsContainer* c);
// The end of a commit in either format: the free chain, the new identity and
// the root's chain go to the header sector (at the format's offsets) when they
// changed, then the caches are released and the log committed. r is the error
// met before; the first error is returned.
ErrorCode vfs_sync_finish(VfsContainer* c, ErrorCode r, const VfsHeaderLayout* layout);
// The first steps of opening either format: the path's canonical form, the
// host file, and a zeroed record of size bytes that begins with the
// container (paths, disposition and flags filled in).
ErrorCode vfs_container_create(VfsContainer** out, HANDLE* host, size_t size, u32 disposition, u32 attributes,
                               u32 flags, const wchar_t* path);
// The last steps: the paged file over the host (which it then owns, with the
// write log), the free chain and total from the header and the root folder
// from its entry.
ErrorCode vfs_container_attach(VfsContainer* c, HANDLE host, VdiPageCallback callback, const VfsHeaderLayout* layout);
// Frees the record of an open that failed after vfs_container_create.
void vfs_container_discard(VfsContainer* c);
// An empty host file is about to become a container: a stale write log at
// the log path would be replayed over it, so it goes.
ErrorCode vfs_stale_log_remove(VfsContainer* c);
// Disposition rules of opening a node, for both formats: 0 to go on (the
// caller empties an existing file for CREATE_ALWAYS and creates a missing
// entry), or the refusal.
ErrorCode vfs_disposition_check(VfsContainer* c, u32 disposition, bool exists);
inline bool vfs_disposition_creates(u32 disposition)
{
    return disposition == CREATE_NEW || disposition == CREATE_ALWAYS;
}
// Chain and content access of a node (fcb.cpp), shared by both formats.
ErrorCode vfs_node_read(Fcb* node, void* buffer, u32 n, u32* count);
ErrorCode vfs_node_write(Fcb* node, const void* data, u32 n);
void vfs_cursor_home(Fcb* node);
// The sector transform of a generation, exposed for the tests.
void vfs_transform(u32 key, u32 sector_no, u8* data, u32 bytes);
u32 vfs_checksum(const u8* data, u32 bytes, u32 bit);
