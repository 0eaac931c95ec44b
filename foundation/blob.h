// Reference-counted byte blocks.
#pragma once

#include "foundation/base.h"

// {size, reference count, bytes, 3 spare bytes}: a Blob of n bytes takes
// n + 11 bytes.
struct Blob {
    u32 size;
    i32 refs;  // changed with atomic operations only
    u8 data[];
};

// Blocks up to this size (header included) come from the moderated pool set;
// larger ones from the C heap, 64-byte aligned, rounded up to 64.
#define BLOB_POOL_LIMIT 2097152u

// The block a Blob of n bytes takes: its size, and whether it comes from the
// aligned C heap.
u64 blob_block_size(u32 n, bool* from_heap);
// A Blob with one reference; the data is copied when given. Null when out of
// memory.
Blob* blob_create(u32 n, const void* data);
// Adds a reference; null gives null.
Blob* blob_retain(Blob* blob);
// Clears the variable and drops its reference; the last one frees the Blob.
void blob_release(Blob** var);
// Reads a whole file into a new Blob: 0, or the error with *out null.
// Files of 0x7FFFFFFF bytes or more give 0xE0030002.
ErrorCode blob_read_file(Blob** out, const wchar_t* path);
