// Layered Photoshop documents: PSD (version 1) and the large document form
// PSB (version 2). The writer turns the layer tree into layer records (folders
// become a folder-end record, their contents and the folder record, bottom
// first), compresses every channel with PackBits and appends the flattened
// export composite; the reader builds a canvas from the records (or from the
// merged image when there are none). All numbers in the files are big-endian.
#pragma once

#include "fileio/filejob.h"

#define Error_FioPsdHxV 0xE002004Fu          // "The limit of Width or Height for PSD format is 30000px."
#define Error_FioPsbHxV 0xE0020050u          // "The limit of Width or Height for PSB format is 300000px."
#define Error_FioPsdSignature 0xE002004Bu    // "The contents of this file is not PSD format."
#define Error_FioPsbSignature 0xE002004Cu    // "The contents of this file is not PSB format."
#define Error_FioPsdVersion 0xE002004Du      // "This PSD file has illegal version number."
#define Error_FioPsbVersion 0xE002004Eu      // "This PSB file has illegal version number."
#define Error_FioBitsPerChannel 0xE0020040u  // "Unsupported bits count of channel."
#define Error_FioCompoCount 0xE0020042u      // "Unsupported number of channels."
#define Error_FioPsdMaxGrpCount 0xE0020051u  // "The number of layer move group IDs is invalid."
#define Error_FioPsdFolderNest 0xE0020052u   // "The nest of folders is corrupt."
#define Error_CanvasHpxZero 0xE0020017u      // the canvas width is 0
#define Error_CanvasVpxZero 0xE0020018u      // the canvas height is 0

#define PSD_HEADER_SIZE 26
#define PSD_SIZE_MAX 30000
#define PSB_SIZE_MAX 300000
#define PSD_CHANNELS_MAX 8
// Deepest folder a layer may sit in.
#define PSD_FOLDER_DEPTH_MAX 10

// One layer record, written or read.
struct PsdRecord {
    Layer* layer; // null for a folder-end record and the background record
    u64 position; // of the record in the file (its channel list is patched)
    i32 left, top, right, bottom;
    i32 mask_left, mask_top, mask_right, mask_bottom;
    u64 channel_length[PSD_CHANNELS_MAX];
    i16 channel_id[PSD_CHANNELS_MAX];
    i8 component[PSD_CHANNELS_MAX]; // byte of a pixel the channel carries; -1 the layer mask
    u32 link_group;
    u32 channel_count; // without the mask
    u8 has_mask;
    u8 mask_slot;      // channel index | 0x80, 0 for none
    u8 mask_default;   // 0 or 255
    u8 mask_flags;     // bit 0 does not move with the layer, bit 1 not in use
    u8 presence;       // 1, 2, 4 colour components, 8 alpha
    i32 depth;         // in the folder tree
    u8 background;
    // Reading only.
    u32 blend_key;
    u8 opacity, clipping, flags, fill_opacity;
    u8 has_fill_opacity, shapes_off;
    u32 section; // 0, or 1 open folder, 2 closed folder, 3 folder end
    u32 lock_bits;
};

// The job's record list lives in psd_blocks, PSD_RECORDS_PER_BLOCK records a
// block: a list of 32767 records is more than one block of the allocator.
#define PSD_RECORDS_PER_BLOCK 4096u
// Replaces the job's record list with `count` zeroed records.
ErrorCode psd_records_create(FileJob* job, u32 count);
// Record i of the job's list.
PsdRecord* psd_record(FileJob* job, u32 i);

// Writer of file types 3 and 4, called by the save job through the
// file-type table; the file stays in job->file for the save job to close.
ErrorCode psd_write(FileJob* job, const wchar_t* path);
// Reader of file types 3 and 4: a new canvas in job->canvas.
ErrorCode psd_read(FileJob* job, const wchar_t* path);
// The 26-byte header for the job's file type: fills the job's format and
// background colour and keeps version, colour mode and channel count.
ErrorCode psd_check_header(FileJob* job, const u8* header);
// The thumbnail slots of types 3 and 4: they show the merged image.
ErrorCode psd_thumb_check(FileJob* job, i32 worker);
ErrorCode psd_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy);
ErrorCode psd_thumb_read_file(FileJob* job, i32 worker);

// The PSD key of a blend mode; *fill is set for the modes PSD expresses
// through the fill opacity with transparency shapes off.
u32 psd_blend_key(u32 mode, bool* fill);
// The blend mode of a PSD key (unknown keys: normal).
u32 psd_blend_mode(u32 key);
