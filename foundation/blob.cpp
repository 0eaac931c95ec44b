/*
 * Creates, shares and frees counted byte blocks, and loads whole files into them. The stored size
 * alone tells release which allocator a block came from, so it must not change after creation.
 */
#include "foundation/blob.h"

#include "foundation/file.h"

#include "foundation/mem.h"
#include "foundation/memaligned.h"
#include "foundation/memprim.h"

namespace {

constexpr u64 k_header = 11;  // size, count and 3 spare bytes

} // namespace

u64 blob_block_size(u32 n, bool* from_heap)
{
    // Added in 64 bits so a size near 4 GB cannot wrap. 2097141 bytes make exactly 2097152 and
    // stay in the pool; one byte more goes to the heap, rounded up to 2097216.
    u64 total = (u64)n + k_header;
    bool heap = total > BLOB_POOL_LIMIT;
    if (from_heap) *from_heap = heap;
    return heap ? (total + 63) & ~63ull : total;
}

Blob* blob_create(u32 n, const void* data)
{
    bool heap;
    u64 size = blob_block_size(n, &heap);
    Blob* b = (Blob*)(heap ? mem_aligned_alloc((size_t)size) : mem_alloc_moderated((size_t)size));
    if (!b) return nullptr;
    b->size = n;
    b->refs = 1;
    if (data) mem_copy8(b->data, data, n);
    return b;
}

// Blobs travel between threads (replies, queued jobs); atomic counts keep a
// retain on one thread and a release on another from losing an update.
Blob* blob_retain(Blob* blob)
{
    if (blob) __atomic_add_fetch(&blob->refs, 1, __ATOMIC_RELAXED);
    return blob;
}

void blob_release(Blob** var)
{
    if (!var || !*var) return;
    Blob* b = *var;
    *var = nullptr;
    // Release ordering publishes this thread's writes to the block; acquire lets the last owner
    // see them all before freeing.
    if (__atomic_sub_fetch(&b->refs, 1, __ATOMIC_ACQ_REL) > 0) return;
    bool heap;
    blob_block_size(b->size, &heap);
    if (heap) mem_aligned_free(b);
    else mem_free(b);
}

ErrorCode blob_read_file(Blob** out, const wchar_t* path)
{
    *out = nullptr;
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, path);
    if (e) return e;
    u64 size = 0;
    e = file_get_size(f, &size);
    Blob* b = nullptr;
    if (!e && size >= 0x7FFFFFFFull) e = ERRCODE_FROM_TEXT(0x30002u);
    if (!e) {
        b = blob_create((u32)size, nullptr);
        if (!b) e = ERR_NOMEM;
    }
    // An empty file skips the read and gives a Blob of size 0.
    if (!e && size) e = file_read(f, b->data, (u32)size);
    file_close(&f);
    if (e) {
        blob_release(&b);
        return e;
    }
    *out = b;
    return 0;
}
