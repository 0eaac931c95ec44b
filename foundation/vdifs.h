// The second container file system ("VDI-0002"): the sector groups, free
// chain, caches and chains of the container file system without checksums
// or transform, with UTF-16 names of up to 255 units in 128-byte entries and
// continuation entries. Files only, with their time stamps.
#pragma once

#include "foundation/vfs.h"

#define VDIFS_NAME_MAX 255 // a name of 256 units would make its folder unreadable
#define VDIFS_FIRST_UNITS 50
#define VDIFS_CONT_UNITS 58

// On-disk layout. Sector 1 is the header; the root folder's entry lies
// inside it. A first entry holds the name's first 50 units and the file's
// data; each continuation entry 58 more units.
enum VdifsLayout : u32 {
    VDIFS_HDR_SIGNATURE = 0, // "VDI-0002"
    VDIFS_HDR_FREE_HEAD = 8, // free-chain head, then the sector total
    VDIFS_HDR_ID = 32,
    VDIFS_HDR_ROOT = 64,
    VDIFS_ENTRY_SIZE = 128,
    VDIFS_ENT_LINK = 0,  // kind of entry and the next slot of its name
    VDIFS_ENT_NAME = 4,  // UTF-16 units
    VDIFS_ENT_KIND = 106,
    VDIFS_ENT_FIRST = 108,
    VDIFS_ENT_LAST = 112,
    VDIFS_ENT_SIZE = 116,
    VDIFS_ENT_TIME = 120,
    VDIFS_CONT_INDEX = 122, // a continuation: its index and its first entry's slot
    VDIFS_CONT_OWNER = 124,
};

struct VdifsEntry {
    VdifsEntry* next; // content order
    VdifsEntry* hash_next;
    u32 slot;
    u16 kind;
    u16 bucket;
    FILETIME time;
    u32* conts; // continuation slots in order
    u32 cont_count;
    u32 name_len;
    wchar_t* name;
};

struct VdifsFolder {
    VdifsFolder* next;
    Fcb* node; // the content chain (the container's root node for "/")
    wchar_t path[VFS_PATH_MAX];
    VdifsEntry** table;
    VdifsEntry* first;
    VdifsEntry* last;
    u8* free_map; // 1 for a free slot
    u32 slots;
};

struct VdifsFile {
    Fcb fcb; // chain, cursor and sticky error; first, so that an Fcb* is the file
    VdifsFolder* folder;
    u32 slot;
    FILETIME time;
    u8 time_set;
    wchar_t path[VFS_PATH_MAX];
};

struct VdifsContainer {
    VfsContainer base;
    VdifsFolder* folders; // loaded folders, the root first
};

ErrorCode vdifs_open(VdifsContainer** out, u32 disposition, u32 attributes, u32 flags, const wchar_t* path);
ErrorCode vdifs_close(VdifsContainer** var);
ErrorCode vdifs_commit(VdifsContainer* c);
ErrorCode vdifs_file_open(VdifsContainer* c, VdifsFile** out, u32 disposition, int write, const wchar_t* path);
ErrorCode vdifs_file_close(VdifsFile** var);
ErrorCode vdifs_file_write(VdifsFile* f, const void* data, i32 n);
ErrorCode vdifs_file_read(VdifsFile* f, void* buffer, i32 n);
ErrorCode vdifs_file_read_some(VdifsFile* f, void* buffer, i32 n, u32* count);
ErrorCode vdifs_file_time_get(VdifsFile* f, FILETIME* out);
ErrorCode vdifs_file_time_set(VdifsFile* f, FILETIME time);
ErrorCode vdifs_file_status(VdifsFile* f);
