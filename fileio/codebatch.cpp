// Worker batches of chunk items with the stream I/O of one batch overlapping
// the coding of the next.
#include "fileio/codebatch.h"

#include <cstring>

#include "fileio/filejob.h"
#include "foundation/job.h"
#include "foundation/mem.h"
#include "foundation/progress.h"
#include "foundation/stream.h"

// Codes the items of a chunk in batches and moves their bytes through a stream, so that coding and
// stream I/O overlap. A pipeline holds two sets of buffers and swaps them on each pass: the
// workers fill or drain one set while the calling thread reads or writes the other. Each pass ends
// by waiting for the workers, and only then are their error slots read. Writing puts a table of
// zero sizes before the items and patches it once the sizes are known; reading needs that table
// first.
bool code_buffer_reserve(CodeBuffer* b, size_t n)
{
    if (b->size + n + TILE_CODE_SLACK <= b->capacity) return true;
    // Doubling from 64 KiB keeps regrowth rare: an empty buffer asked for 70000 bytes needs 70008
    // with the slack and gets 131072. Size stays as it was; the caller advances it after filling
    // the room.
    size_t want = b->capacity ? b->capacity : 65536;
    while (want < b->size + n + TILE_CODE_SLACK) want *= 2;
    void* p = b->data;
    size_t got = 0;
    if (mem_realloc(&p, &got, want, b->size)) return false;
    b->data = static_cast<u8*>(p);
    b->capacity = got;
    return true;
}

void code_buffer_free(CodeBuffer* b)
{
    mem_free_clear(&b->data);
    b->capacity = 0;
    b->size = 0;
}

u32 batch_worker_count() { return job_pool() && job_worker_count() ? job_worker_count() : 1; }

namespace {

// Items first .. first + count - 1 of one batch, each on the worker that
// owns it (item mod workers).
struct Batch {
    const ItemBatchJob* job;
    CodeBuffer* buffers; // index item - first
    ErrorCode* errors;
    i32 first, count;
};

// The first item at or after first that belongs to the worker.
inline i32 stripe_first(const Batch* b, i32 n, i32 index)
{
    // The remainder may be negative in C++, hence the second + n. With first 8, stripe_base 1, n 4
    // and index 2: a is 9, -7 % 4 is -3, plus 4 gives 1, so the worker starts at item 9, and (9 +
    // 1) mod 4 is 2.
    const i32 a = b->first + b->job->stripe_base;
    return b->first + (((index - a) % n) + n) % n;
}

void encode_batch(i32 n, i32 index, void* data, void*)
{
    Batch* b = static_cast<Batch*>(data);
    const ItemBatchJob* j = b->job;
    for (i32 i = stripe_first(b, n, index); i < b->first + b->count; i += n) {
        CodeBuffer* out = &b->buffers[i - b->first];
        // Only the size is reset; the allocation is kept for the later batches that use this
        // buffer.
        out->size = 0;
        b->errors[i - b->first] = j->encode(j->ctx, i, out, &j->areas[index]);
    }
}

void decode_batch(i32 n, i32 index, void* data, void*)
{
    Batch* b = static_cast<Batch*>(data);
    const ItemBatchJob* j = b->job;
    for (i32 i = stripe_first(b, n, index); i < b->first + b->count; i += n) {
        const CodeBuffer* in = &b->buffers[i - b->first];
        b->errors[i - b->first] = j->decode(j->ctx, i, in->data, in->size, (u32)index, &j->areas[index]);
    }
}

ErrorCode first_error(const Batch* b)
{
    // Returns the error of the lowest item, whichever worker finished first.
    for (i32 i = 0; i < b->count; i++)
        if (b->errors[i]) return b->errors[i];
    return 0;
}

// The two batches in flight with their buffers; a posted batch is waited
// for before anything it uses is freed.
struct Pipeline {
    CodeBuffer* buffers[2] = {};
    ErrorCode* errors[2] = {};
    Batch batch[2] = {};
    u32 w = 0;
    bool posted = false;
    bool make(const ItemBatchJob* job)
    {
        // Set before the allocations, because the destructor walks w buffers even when make stops
        // halfway.
        w = job->workers ? job->workers : 1;
        for (int k = 0; k < 2; k++) {
            buffers[k] = static_cast<CodeBuffer*>(mem_alloc_zero(sizeof(CodeBuffer) * w));
            errors[k] = static_cast<ErrorCode*>(mem_alloc_zero(sizeof(ErrorCode) * w));
            if (!buffers[k] || !errors[k]) return false;
            batch[k].job = job;
            batch[k].buffers = buffers[k];
            batch[k].errors = errors[k];
        }
        return true;
    }
    Batch* set(int k, i32 first, i32 total)
    {
        batch[k].first = first;
        // The last batch may be short: 10 items with 4 workers give batches of 4, 4 and 2.
        batch[k].count = total - first < (i32)w ? total - first : (i32)w;
        return &batch[k];
    }
    void post(JobFunction fn, Batch* b)
    {
        // With one worker the batch is coded right here, and posted stays false, so the later wait
        // has nothing to do.
        if (w <= 1) return fn(1, 0, b, nullptr);
        job_run(fn, b, nullptr);
        posted = true;
    }
    void wait()
    {
        if (posted) {
            // Cleared before the wait, so that the destructor does not wait again if job_wait
            // leaves by an exception.
            posted = false;
            job_wait();
        }
    }
    ~Pipeline() noexcept(false)
    {
        wait();
        for (int k = 0; k < 2; k++) {
            if (buffers[k])
                for (u32 i = 0; i < w; i++) code_buffer_free(&buffers[k][i]);
            mem_free_opt(buffers[k]);
            mem_free_opt(errors[k]);
        }
    }
};

} // namespace

ErrorCode items_write_with_table(Stream* s, const ItemBatchJob* job, i32 count)
{
    u64 table_pos = 0;
    ErrorCode e = stream_tell(s, &table_pos);
    // At least one entry is allocated, so that a null pointer means out of memory even for count
    // 0.
    u32* sizes = e ? nullptr : static_cast<u32*>(mem_alloc_zero(sizeof(u32) * (size_t)(count ? count : 1)));
    if (!e && !sizes) e = Error_Memory;
    if (!e) e = stream_write(s, sizes, 4u * (u32)count);
    Pipeline p;
    if (!e && !p.make(job)) e = Error_Memory;
    // Rounded up: 10 items and 4 workers make 3 batches. After an earlier error w may still be 0,
    // hence the divisor of 1; the loop does not run then.
    const i32 batches = (count + (i32)p.w - 1) / (i32)(p.w ? p.w : 1);
    const Batch* prev = nullptr;
    // One pass more than there are batches: the extra one only writes the last batch.
    for (i32 n = 0, k = 0; !e && n <= batches; n++, k ^= 1) {
        // Post batch n (none after the last), then write the batch before.
        Batch* cur = n < batches ? p.set(k, n * (i32)p.w, count) : nullptr;
        if (cur) p.post(encode_batch, cur);
        for (i32 i = 0; prev && i < prev->count && !e; i++) {
            const CodeBuffer& cb = prev->buffers[i];
            const i32 item = prev->first + i;
            sizes[item] = cb.size;
            e = stream_write(s, cb.data, cb.size);
            if (!e && job->written) e = job->written(job->ctx, s, item);
            if (job->progress) progress_add(job->progress, cb.size);
        }
        // Reached after a failed write too, since the workers may still be filling the current
        // buffers.
        p.wait();
        // Checked before cur becomes prev, so no bytes of a batch with a failed item reach the
        // stream.
        if (!e && cur) e = first_error(cur);
        if (!e && job->cancel && *job->cancel) e = Error_Cancelled;
        prev = cur;
    }
    u64 end_pos = 0;
    if (!e) e = stream_tell(s, &end_pos);
    // Goes back to put the real sizes over the zeros, then returns to the end, where the padding
    // belongs.
    if (!e) e = stream_seek(s, (i64)table_pos, STREAM_ORIGIN_SET);
    if (!e) e = stream_write(s, sizes, 4u * (u32)count);
    if (!e) e = stream_seek(s, (i64)end_pos, STREAM_ORIGIN_SET);
    i32 pad = 0;
    if (!e) e = stream_write_zeros(s, 4, &pad);
    if (!e && job->progress) progress_add(job->progress, 4 * (i64)count);
    mem_free_opt(sizes);
    return e;
}

ErrorCode items_read_with_table(Stream* s, const ItemBatchJob* job, i32 count, u64 item_max)
{
    u32* sizes = static_cast<u32*>(mem_alloc(sizeof(u32) * (size_t)(count ? count : 1)));
    if (!sizes) return Error_Memory;
    ErrorCode e = stream_read(s, sizes, 4u * (u32)count);
    Pipeline p;
    if (!e && !p.make(job)) e = Error_Memory;
    const i32 batches = (count + (i32)p.w - 1) / (i32)(p.w ? p.w : 1);
    Batch* prev = nullptr;
    for (i32 n = 0, k = 0; !e && n <= batches; n++, k ^= 1) {
        // Read batch n while the workers decode the batch before.
        if (prev) p.post(decode_batch, prev);
        Batch* cur = n < batches ? p.set(k, n * (i32)p.w, count) : nullptr;
        for (i32 i = 0; cur && i < cur->count && !e; i++) {
            CodeBuffer& cb = cur->buffers[i];
            cb.size = 0;
            const u32 size = sizes[cur->first + i];
            // The size comes from the stream, so it is checked against the limit before memory is
            // reserved for it.
            if (size > item_max) e = Error_FioBroken;
            else if (!code_buffer_reserve(&cb, size)) e = Error_Memory;
            else e = stream_read(s, cb.data, size);
            if (e) break;
            cb.size = size;
            // The buffer is reused, so bytes of an earlier, longer item could otherwise stand
            // behind this one.
            memset(cb.data + size, 0, TILE_CODE_SLACK);
            if (job->progress) progress_add(job->progress, size);
            if (job->read) e = job->read(job->ctx, s, cur->first + i);
        }
        p.wait();
        // A decode error shows up one pass after the batch was read; the extra last pass decodes
        // the final batch.
        if (!e && prev) e = first_error(prev);
        if (!e && job->cancel && *job->cancel) e = Error_Cancelled;
        prev = cur;
    }
    p.wait();
    i32 skipped = 0;
    if (!e) e = stream_skip(s, 4, &skipped);
    mem_free_opt(sizes);
    return e;
}
