// The paged container file: a host file in 4096-byte pages of 128- to
// 4096-byte sectors, pages kept while their owner holds them, and an optional
// write log ("%s.log") that makes each commit all or nothing.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"

#include <windows.h>

#define VDI_PAGE_SIZE 4096u
#define VDI_LOG_BLOCK 4096u
#define VDI_CACHE_BUCKETS 128u
#define VDI_LOG_CACHE_MAX 16u
#define VDI_RUN_MAX 16u // pages per read or write of a run

// Container errors (framework texts 0x30007 and on).
#define VDI_ERR_IN_ERROR ERRCODE_FROM_TEXT(0x30007u)
#define VDI_ERR_BAD_SECTOR_SIZE ERRCODE_FROM_TEXT(0x30008u)
#define VDI_ERR_BAD_SECTOR_NO ERRCODE_FROM_TEXT(0x30009u)
#define VDI_ERR_FORMAT ERRCODE_FROM_TEXT(0x3000Au)
#define VDI_ERR_SAT ERRCODE_FROM_TEXT(0x3000Bu)
#define VDI_ERR_FULL ERRCODE_FROM_TEXT(0x3000Cu)
#define VDI_ERR_READ_ONLY ERRCODE_FROM_TEXT(0x3000Du)
#define VDI_ERR_NODE_TABLE ERRCODE_FROM_TEXT(0x3000Eu)
#define VDI_ERR_NODE_TREE ERRCODE_FROM_TEXT(0x3000Fu)
#define VDI_ERR_LOG_RANGE ERRCODE_FROM_TEXT(0x30010u)
#define VDI_ERR_LOG_FULL ERRCODE_FROM_TEXT(0x30011u)
#define VDI_ERR_LOG_BLOCK ERRCODE_FROM_TEXT(0x30012u)
#define VDI_ERR_DATA ERRCODE_FROM_TEXT(0x30014u)
#define VDI_ERR_SIZE ERRCODE_FROM_TEXT(0x30015u)
#define VDI_ERR_POSITION ERRCODE_FROM_TEXT(0x30016u)
#define VDI_ERR_OPENED ERRCODE_FROM_TEXT(0x30018u)
#define VDI_ERR_SEEK ERRCODE_FROM_TEXT(0x30019u)
#define VDI_ERR_EOF ERRCODE_FROM_TEXT(0x3001Au)

// vdi_page_get flags.
#define VDI_LOAD 1u  // load the page's missing sectors
#define VDI_WRITE 2u // write access: the page becomes modified
#define VDI_HELD 4u  // with VDI_LOAD: the sector must be in the file (else VDI_ERR_DATA, not recorded)

struct VdiPage;

// Per sector of a page: two link words for the owner's lists, the page, the
// sector's index in it and a flag byte for the owner.
struct VdiSector {
    VdiSector* next;
    VdiSector* prev;
    VdiPage* page;
    u16 index;
    u8 flag;
};

struct VdiPage {
    VdiPage* next; // cache list, oldest first
    VdiPage* prev;
    VdiPage* hash_next;
    HANDLE src_file; // missing sectors come from here
    u32 src_no;      // page or log block number
    HANDLE dst_file; // the page is written here; INVALID_HANDLE_VALUE: no target yet
    u32 dst_no;
    u8* data;        // 4096 bytes
    u32 page_no;
    u32 valid;       // sectors in memory
    u32 plain;       // sectors that need no inverse transform
    u32 absent;      // sectors the source file did not hold (read as zeros)
    u32 pins;
    u8 modified;
    VdiSector sectors[]; // sectors per page of them
};

// Called before a modified page is written: the owner brings checksums up to
// date and transforms the page. Non-zero keeps the page cached.
typedef ErrorCode (*VdiPageCallback)(void* data, VdiPage* page);

struct VdiLogBlock {
    VdiLogBlock* next; // most recently used first
    VdiLogBlock* prev;
    u32 block_no;
    u8 modified;
    u8 data[VDI_LOG_BLOCK];
};

struct Vdi {
    TypedCountedListHead<VdiPage> pages;
    VdiPage* buckets[VDI_CACHE_BUCKETS];
    TypedCountedListHead<VdiLogBlock> log_blocks; // most recently used first
    u8 old_id[16];
    u8 new_id[16];
    const wchar_t* path;
    const wchar_t* log_path;
    HANDLE host;
    HANDLE log;
    VdiPageCallback callback;
    void* callback_data;
    u8* copy_buf;   // 16 pages
    u8* log_header; // block 0 of the log
    u32 log_end;    // one past the highest page an active log maps (checked logs)
    u32 error;
    u32 disposition;
    u32 sector_size;
    u32 sectors_per_page;
    u32 sector_log;
    u32 spp_log;
    u32 spp_mask;
    u32 full_mask; // one bit per sector of a page
    u8 writable;
    u8 logging;
    u8 log_active;
    u8 dense; // the owner grows the file page by page (see VdiOpenParams)
};

struct VdiOpenParams {
    u8 old_id[16];
    u8 new_id[16];
    const wchar_t* path;
    const wchar_t* log_path;
    HANDLE host;
    VdiPageCallback callback;
    void* callback_data;
    u32 sector_size;
    u32 disposition;
    u8 writable;
    u8 logging;
    // The owner never writes a page past the host file's end before the pages
    // between: a log that maps a page beyond the host's pages plus its own
    // blocks is damaged and is refused.
    u8 dense;
};

ErrorCode vdi_open(Vdi* vdi, const VdiOpenParams* params);
ErrorCode vdi_close(Vdi* vdi);
ErrorCode vdi_commit(Vdi* vdi);
ErrorCode vdi_page_get(Vdi* vdi, u32 sector_no, u32 flags, VdiPage** page, VdiSector** sector, u8** data);
ErrorCode vdi_page_release(Vdi* vdi, VdiPage* page);
ErrorCode vdi_page_dirty(Vdi* vdi, VdiPage* page);
// The cached page or null; never loads.
VdiPage* vdi_page_find(Vdi* vdi, u32 page_no);
ErrorCode vdi_read_ahead(Vdi* vdi, const u32* pages, u32 count, u32* covered);
// Records the code (0: the last Windows error) when none is recorded and
// reports "VdiError(%08X): %s [Path=%s]"; returns the code.
ErrorCode vdi_error(Vdi* vdi, ErrorCode code);
// The text of a code: the framework text of a container error, else the
// system's text.
void vdi_code_text(ErrorCode code, wchar_t* buffer, u32 n);

// Host file helpers. Flags: bit 0 read, write and delete access; bit 3
// unbuffered.
ErrorCode vdi_host_open(HANDLE* out, u32 share, u32 disposition, u32 attributes, u32 flags, const wchar_t* path);
ErrorCode vdi_host_read(HANDLE file, void* buffer, u64 offset, u32 count, u32* got);
ErrorCode vdi_host_write(HANDLE file, const void* data, u64 offset, u32 count);
ErrorCode vdi_host_truncate(HANDLE file, u64 size);
ErrorCode vdi_host_size(HANDLE file, u64* size);
// The bytes the container holds: the host file, or more when an active log
// maps pages past its end.
ErrorCode vdi_size(Vdi* vdi, u64* size);
ErrorCode vdi_host_flush(HANDLE file);
void vdi_host_close(HANDLE* file);

// The write log (internal to the page layer).
ErrorCode vdi_log_open(Vdi* vdi);
// The log block that holds the page's copy, 0 when none.
ErrorCode vdi_log_lookup(Vdi* vdi, u32 page_no, u32* block);
ErrorCode vdi_log_map(Vdi* vdi, u32 page_no, u32* block, bool* is_new);
ErrorCode vdi_log_flush(Vdi* vdi);
ErrorCode vdi_log_replay(Vdi* vdi);
// Checks a complete log against the host and log files before it is used:
// 0, or the reason it is refused. Sets log_end (pages the log reaches).
ErrorCode vdi_log_check(Vdi* vdi);
void vdi_log_drop_cache(Vdi* vdi);
