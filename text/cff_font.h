// The records of a read CFF or CFF2 table, shared by the table reader
// (cff.cpp) and the charstring interpreter (charstring.cpp). Offsets are
// from the start of the table, whose bytes the CffFont owns.
#pragma once

#include "foundation/base.h"

// One INDEX: start 0 when absent; an empty INDEX has count 0 and no offsets.
struct CffIndex {
    u32 start;
    u32 size;
    u32 offsets_pos;
    u32 data_pos;
    u32 data_size;
    u32 count;
    u8 off_size;
};

struct CffFontDict {
    u32 private_offset, private_size;
    CffIndex subrs; // local subroutines; start 0 when the private DICT names none
    // CFF2: the ItemVariationData the private DICT chose (vsindex) and its
    // region count, which tells blend how many deltas follow each value.
    u32 vsindex;
    u32 region_count;
};

struct CffFont {
    u8* data;
    u32 length;
    bool cff2;
    u8 header[4];
    CffIndex top_dict; // for CFF2 the Top DICT bytes (no count, no offsets)
    CffIndex gsubrs;
    CffIndex charstrings;
    CffIndex fdarray;
    u32 private_offset, private_size;
    bool private_present;
    CffFontDict* fds;
    u32 fd_count;
    // FDSelect: format 0, 3 or 4 (other formats keep none: format 0xFF).
    u32 fdselect_offset, fdselect_size, fdselect_ranges;
    u8 fdselect_format;
    // CFF2 item variation store (after its 16-bit length); 0 when absent.
    u32 vstore_offset, vstore_length;
};

// The region count of ItemVariationData `which` of the variation store, or
// false when the store does not hold it (or its records leave the store).
bool cff_vstore_regions(const CffFont* font, u32 which, u32* regions);
// A subroutine of the INDEX by its number before the bias: its bytes and
// length; CFF_ERR_CORRUPT when the number names none, CFF_ERR_TOO_LARGE for
// one longer than 65536 bytes.
ErrorCode cff_subr_bytes(const CffFont* font, const CffIndex* index, i32 number, const u8** bytes, u32* length);
// The bias added to subroutine numbers of an INDEX with count entries.
i32 cff_subr_bias(u32 count);
