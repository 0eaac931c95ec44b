// Previews of canvas files without building a canvas: the "thum" chunk (a
// jssf stream) or, for canvases below 512 pixels, the flattened canvas
// ("intg") reduced block by block.
#include "fileio/nev2.h"

#include <cstring>

#include "document/layertag.h"
#include "fileio/canvasjob.h"
#include "fileio/filejob.h"
#include "fileio/imgchunk.h"
#include "fileio/imgfile.h"
#include "fileio/jpeg.h"
#include "fileio/jpegenc.h"
#include "fileio/thumbrec.h"
#include "fileio/thumbsink.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"
#include "raster/imgbuf.h"

namespace {

constexpr u32 kTagThum = make_tag("thum"), kTagIntg = make_tag("intg"), kTagJssf = make_tag("jssf");
// The jssf codec's refusal of a stream that is not its own.
constexpr ErrorCode kErrNotJssf = 1630;
// Directory entries looked at in the first 4 KB of the file.
constexpr u32 kHeadEntries = 252;

bool preview_tag(u32 tag) { return tag == kTagThum || tag == kTagIntg; }

ErrorCode open_file(FileJob* job, u32 buffer, u64* size)
{
    file_close(&job->file);
    ErrorCode e = file_open(&job->file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            job->path);
    if (!e) e = file_get_size(job->file, size);
    if (!e && *size >= (1ull << 48)) e = Error_FileSize256TB;
    if (!e && buffer) e = file_set_buffered(job->file, buffer);
    return e;
}

struct Found {
    u32 tag;
    u64 start, end;
};

// The first preview entry among count directory entries at dir (next_offset
// is the offset after the last one given: the next entry's, or the file's
// size); false when none has valid bounds.
bool find_preview(const u8* dir, u32 count, u64 after_last, u64 file_size, Found* out)
{
    for (u32 i = 0; i < count; i++) {
        Nev2DirEntry d;
        memcpy(&d, dir + 16 * i, 16);
        if (!preview_tag(tag_from_bytes(d.tag))) continue;
        u64 end = after_last;
        if (i + 1 < count) {
            Nev2DirEntry n;
            memcpy(&n, dir + 16 * (i + 1), 16);
            end = n.offset;
        }
        // An empty chunk holds no preview: the file is broken, as when the
        // bounds are reversed.
        if (d.offset > file_size || end > file_size || end <= d.offset) return false;
        *out = {tag_from_bytes(d.tag), d.offset, end};
        return true;
    }
    return false;
}

// jssf pixels into the thumbnail image, clipped to it.
struct JssfTarget {
    ImageBuffer* image;
};

void jssf_sink(void* user, i32 x, i32 y, i32 w, i32 h, const u32* pixels, i32 stride)
{
    if (!pixels) return;
    ImageBuffer* im = static_cast<JssfTarget*>(user)->image;
    for (i32 r = 0; r < h && y + r < im->height; r++) {
        u32* row = reinterpret_cast<u32*>(im->rows[y + r]);
        for (i32 c = 0; c < w && x + c < im->width; c++) row[x + c] = pixels[r * stride + c] | 0xFF000000u;
    }
}

ErrorCode decode_thum(FileJob* job, i32 worker, Stream* s, u64 end)
{
    u32 head[3];
    ErrorCode e = stream_read(s, head, 12);
    if (e) return e;
    if (tag_from_bytes(reinterpret_cast<const u8*>(&head[2])) != kTagJssf) return kErrNotJssf;
    // The writer's preview is the canvas at its preview level; any other size
    // is refused before an image is made for it.
    const i32 w = job->format.width, h = job->format.height;
    const u32 level = nev2_thumbnail_level(w, h);
    if (!head[0] || !head[1] || head[0] != (u32)(w >> level) || head[1] != (u32)(h >> level)) return Error_FioBroken;
    ImageBuffer* im = imgbuf_create((i32)head[0], (i32)head[1], 4);
    if (!im) return Error_Memory;
    imgbuf_release(&job->thumb_image);
    job->thumb_image = im;
    JssfTarget t = {im};
    JpegImageInfo info = {};
    info.user = &t;
    info.pixel_sink = jssf_sink;
    if ((e = jpegdec_decode_raw(s, &info, worker))) return e;
    u64 at = 0;
    if ((e = stream_tell(s, &at))) return e;
    return at <= end ? 0 : Error_FioBroken;
}

// Premultiplied pixels over white.
inline u8 over_white(u32 c, u32 a)
{
    const u32 v = c + 255 - a;
    return (u8)(v > 255 ? 255 : v);
}

// One decoded 256 x 256 work block averaged down into the thumbnail.
void place_block(FileJob* job, const u8* cell, i32 bx, i32 by)
{
    ImageBuffer* im = job->thumb_image;
    const u32 s = job->thumb_shift, n = 1u << s;
    const i32 out_x = (bx * IMAGE_BLOCK) >> s, out_y = (by * IMAGE_BLOCK) >> s;
    const i32 span = IMAGE_BLOCK >> s;
    for (i32 oy = 0; oy < span && out_y + oy < im->height; oy++) {
        u8* row = im->rows[out_y + oy];
        for (i32 ox = 0; ox < span && out_x + ox < im->width; ox++) {
            u32 sum[4] = {};
            for (u32 dy = 0; dy < n; dy++) {
                const u8* p = cell + ((size_t)(oy * n + dy) * IMAGE_BLOCK + ox * n) * 4;
                for (u32 dx = 0; dx < n; dx++, p += 4)
                    for (int k = 0; k < 4; k++) sum[k] += p[k];
            }
            u8* q = row + (size_t)(out_x + ox) * 4;
            for (int k = 0; k < 4; k++) q[k] = (u8)((sum[k] + (n * n >> 1)) >> (2 * s));
        }
    }
}

// One block of the flattened canvas decoded into a 256 x 256 work cell:
// the part outside the image 0x00FF0000, the rest opaque (over white with
// a transparent background).
struct BlockWork {
    ThumbTask task;
    FileJob* job;
    u8* code; // n coded bytes and the slack, owned by the work when queued
    u32 n;
    i32 bx, by, bw, bh;
    u32 channels;
    bool transparent;
    u8* cell; // 256 x 256 x 4, owned by the work when queued
    ErrorCode error;
};

ErrorCode block_decode(BlockWork* b, FileJobWorkerArea* area)
{
    for (i32 y = 0; y < IMAGE_BLOCK; y++) {
        u32* r = reinterpret_cast<u32*>(b->cell + (size_t)y * IMAGE_BLOCK * 4);
        for (i32 x = 0; x < IMAGE_BLOCK; x++) r[x] = 0x00FF0000u;
    }
    memset(area->zero_row, 0, 1024);
    ErrorCode e = image_block_decode_cell(b->code, b->n, b->cell, b->bw, b->bh, b->channels, b->bx, nullptr, area);
    if (e) return e;
    for (i32 y = 0; y < b->bh; y++) {
        u8* p = b->cell + (size_t)y * IMAGE_BLOCK * 4;
        for (i32 x = 0; x < b->bw; x++, p += 4) {
            if (b->transparent) {
                p[0] = over_white(p[0], p[3]);
                p[1] = over_white(p[1], p[3]);
                p[2] = over_white(p[2], p[3]);
            }
            p[3] = 255;
        }
    }
    return 0;
}

// A queued block: decoded by whichever worker takes it; the last of the
// batch wakes the reading thread.
void block_task(ThumbTask* t, i32 worker)
{
    BlockWork* b = reinterpret_cast<BlockWork*>(t);
    FileJobWorkerArea* area = file_job_worker_area(worker);
    b->error = area ? block_decode(b, area) : STREAM_ERR_BADARG;
    FileJob* job = b->job;
    EnterCriticalSection(job->decode_lock);
    const bool last = --job->decode_results.count == 0;
    LeaveCriticalSection(job->decode_lock);
    if (last) SetEvent(job->decode_event);
}

// The batch of queued blocks: the reading thread runs what is still
// queued, waits for the rest, then places the blocks in order.
ErrorCode batch_finish(FileJob* job, i32 worker, BlockWork* works, u32 count)
{
    if (!count) return 0;
    const ThumbServiceHooks& h = thumb_service_hooks;
    while (ThumbTask* t = h.task_take()) t->run(t, worker);
    WaitForSingleObject(job->decode_event, INFINITE);
    ErrorCode e = 0;
    for (u32 i = 0; i < count; i++) {
        BlockWork& b = works[i];
        if (!e) e = b.error;
        if (!e) place_block(job, b.cell, b.bx, b.by);
    }
    return e;
}

ErrorCode decode_intg(FileJob* job, i32 worker, Stream* s, u64 end)
{
    const i32 w = job->format.width, h = job->format.height;
    ErrorCode e = thumb_sink_create(job, 8, w, h, 4);
    if (e) return e;
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    const bool transparent = (job->format.background_mode & 7) == 0;
    const u32 channels = transparent ? 4 : 3;
    const i32 cols = image_block_columns(w), rows = image_block_rows(h);
    // The codec word is taken as it stands; the block table gives each
    // block's length.
    const u64 blocks = (u64)cols * rows;
    u64 at = 0;
    if ((e = stream_tell(s, &at))) return e;
    if (at + 4 + 4 * blocks > end) return Error_FioBroken;
    u32* sizes = static_cast<u32*>(mem_alloc((size_t)blocks * 4));
    if (!sizes) return Error_Memory;
    e = stream_seek(s, (i64)at + 4, STREAM_ORIGIN_SET);
    if (!e) e = stream_read(s, sizes, (u32)(blocks * 4));
    // With more than one service worker the blocks of a row are decoded as
    // tasks of the service's queue, a batch of one per worker.
    const ThumbServiceHooks& hooks = thumb_service_hooks;
    const u32 batch = hooks.task_post && hooks.task_take && hooks.workers > 1 ? hooks.workers : 1;
    CRITICAL_SECTION lock;
    BlockWork* works = static_cast<BlockWork*>(mem_alloc_zero(sizeof(BlockWork) * batch));
    if (!works) e = Error_Memory;
    if (batch > 1) {
        InitializeCriticalSection(&lock);
        job->decode_lock = &lock;
        job->decode_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!job->decode_event) e = Error_Memory;
    }
    const u64 most = image_block_code_max();
    for (u32 i = 0; !e && i < batch; i++) {
        works[i].code = static_cast<u8*>(mem_alloc(most + TILE_CODE_SLACK));
        works[i].cell = i ? static_cast<u8*>(mem_alloc((size_t)IMAGE_BLOCK * IMAGE_BLOCK * 4)) : area->image_buffer;
        if (!works[i].code || !works[i].cell) e = Error_Memory;
    }
    u32 queued = 0;
    for (i32 by = 0; by < rows && !e; by++) {
        for (i32 bx = 0; bx < cols && !e; bx++) {
            if (file_job_cancelled(job)) {
                e = Error_Cancelled;
                break;
            }
            const u32 n = sizes[(u64)by * cols + bx];
            if ((e = stream_tell(s, &at))) break;
            if (n > most || n > end - at) {
                e = Error_FioBroken;
                break;
            }
            BlockWork& b = works[queued];
            if ((e = stream_read(s, b.code, n))) break;
            memset(b.code + n, 0, TILE_CODE_SLACK);
            b.job = job;
            b.n = n;
            b.bx = bx;
            b.by = by;
            b.bw = w - bx * IMAGE_BLOCK < IMAGE_BLOCK ? w - bx * IMAGE_BLOCK : IMAGE_BLOCK;
            b.bh = h - by * IMAGE_BLOCK < IMAGE_BLOCK ? h - by * IMAGE_BLOCK : IMAGE_BLOCK;
            b.channels = channels;
            b.transparent = transparent;
            b.error = 0;
            if (batch == 1) {
                if (!(e = block_decode(&b, area))) place_block(job, b.cell, bx, by);
                continue;
            }
            queued++;
            if (queued == batch || bx == cols - 1) {
                job->decode_results.count = queued;
                for (u32 i = 0; i < queued; i++) {
                    works[i].task.run = block_task;
                    hooks.task_post(&works[i].task);
                }
                e = batch_finish(job, worker, works, queued);
                queued = 0;
            }
        }
        // The row's end marker, inside the chunk like everything else.
        u8 m[2];
        if (!e && !(e = stream_tell(s, &at)) && (at > end || end - at < 2)) e = Error_FioBroken;
        if (!e && !(e = stream_read(s, m, 2)) && (m[0] != 0xFF || m[1] != (u8)cols)) e = Error_FioBroken;
    }
    for (u32 i = 0; works && i < batch; i++) {
        mem_free_opt(works[i].code);
        if (i) mem_free_opt(works[i].cell);
    }
    mem_free_opt(works);
    if (batch > 1) {
        if (job->decode_event) CloseHandle(job->decode_event);
        job->decode_event = nullptr;
        job->decode_lock = nullptr;
        DeleteCriticalSection(&lock);
    }
    mem_free(sizes);
    return e;
}

ErrorCode decode_chunk(FileJob* job, i32 worker, Stream* s, u32 tag, u64 start, u64 end)
{
    ErrorCode e = stream_seek(s, (i64)start, STREAM_ORIGIN_SET);
    if (e) return e;
    if (tag == kTagThum) e = decode_thum(job, worker, s, end);
    else if (tag == kTagIntg) e = decode_intg(job, worker, s, end);
    else return Error_Internal;
    if (e) return e == STREAM_ERR_EOF ? Error_FioBroken : e;
    if (ThumbItem* item = job->thumb_item) {
        imgbuf_release(&item->result);
        item->result = imgbuf_retain(job->thumb_image);
        item->stage = THUMB_STAGE_DECODED;
    }
    return 0;
}

} // namespace

ErrorCode nev2_thumb_check(FileJob* job, i32 worker)
{
    FileJobWorkerArea* area = file_job_worker_area(worker);
    if (!area) return STREAM_ERR_BADARG;
    u64 size = 0;
    ErrorCode e = open_file(job, 0, &size);
    if (e) return e;
    u8* head = area->image_buffer;
    u32 n = 0;
    if ((e = file_read_some(job->file, head, 4096, &n))) return e;
    if (n < NEV2_HEADER_SIZE) return Error_NotNev2;
    Nev2Header h;
    memcpy(&h, head, sizeof(h));
    if ((e = nev2_check_header(job, &h))) return e;
    const u32 in_head = (n - NEV2_HEADER_SIZE) / NEV2_DIR_ENTRY_SIZE;
    u32 count = h.entry_count < kHeadEntries ? h.entry_count : kHeadEntries;
    if (count > in_head) count = in_head;
    // The entry after the last one looked at bounds it, unless it is the
    // file's last entry.
    u64 after = size;
    u32 usable = count;
    if (count < h.entry_count) {
        if (!count) return Error_FioBroken;
        usable = count - 1;
        Nev2DirEntry d;
        memcpy(&d, head + NEV2_HEADER_SIZE + 16 * usable, 16);
        after = d.offset;
    }
    Found f;
    if (!find_preview(head + NEV2_HEADER_SIZE, usable, after, size, &f)) return Error_FioBroken;
    if (!img_thumb_budget(job, f.end)) {
        img_thumb_state(job, THUMB_STAGE_TOO_LARGE);
        file_close(&job->file);
        return 0;
    }
    job->thumb_chunk_tag = f.tag;
    job->thumb_chunk_start = f.start;
    job->thumb_chunk_end = f.end;
    job->progress.total += (i64)(f.end + (f.end - f.start));
    e = stream_to_memstream(job, file_stream(job->file), head, n < f.end ? n : (u32)f.end, f.end, 0);
    file_close(&job->file);
    if (e) return e;
    if (job->thumb_item) job->thumb_item->stage = THUMB_STAGE_COPIED;
    return 0;
}

ErrorCode nev2_thumb_read_memory(FileJob* job, i32 worker, SectorMemoryStream* copy)
{
    if (copy && job->thumb_chunk_end > job->thumb_chunk_start && preview_tag(job->thumb_chunk_tag))
        return decode_chunk(job, worker, memstream_stream(copy), job->thumb_chunk_tag, job->thumb_chunk_start, job->thumb_chunk_end);
    return Error_Internal;
}

ErrorCode nev2_thumb_read_file(FileJob* job, i32 worker)
{
    u64 size = 0;
    ErrorCode e = open_file(job, 256u << 10, &size);
    if (e) return e;
    Nev2Header h;
    if ((e = file_read(job->file, &h, sizeof(h)))) return e == STREAM_ERR_EOF ? Error_NotNev2 : e;
    if ((e = nev2_check_header(job, &h))) return e;
    if (NEV2_HEADER_SIZE + (u64)h.entry_count * NEV2_DIR_ENTRY_SIZE > size || !h.entry_count) return Error_FioBroken;
    memstream_destroy(&job->directory_stream);
    if ((e = file_read_to_memstream(job->file, (i64)h.entry_count * 16, 256, 1, &job->directory_stream))) return e;
    // Entries one at a time: the directory may be larger than any buffer.
    Found f = {};
    bool found = false;
    memstream_seek(job->directory_stream, 0, STREAM_ORIGIN_SET);
    u8 pair[32];
    for (u32 i = 0; i < h.entry_count && !found; i++) {
        if ((e = memstream_seek(job->directory_stream, (i64)i * 16, STREAM_ORIGIN_SET))) return e;
        const u32 k = i + 1 < h.entry_count ? 2 : 1;
        if ((e = memstream_read(job->directory_stream, pair, 16 * k))) return e;
        if (!preview_tag(tag_from_bytes(pair))) continue;
        if (!find_preview(pair, k, size, size, &f)) return Error_FioBroken;
        found = true;
    }
    memstream_destroy(&job->directory_stream);
    if (!found) return Error_FioBroken;
    job->progress.total += (i64)(f.end - f.start);
    e = decode_chunk(job, worker, file_stream(job->file), f.tag, f.start, f.end);
    file_close(&job->file);
    return e;
}
