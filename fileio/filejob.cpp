// File jobs: the record's life, the file-type table, the per-worker areas
// and the helpers every codec uses.
#include "fileio/filejob.h"

#include "document/compose.h"

#include "document/canvasupdate.h"
#include "document/session.h"
#include "fileio/jpeg.h"
#include "fileio/pendingops.h"
#include "fileio/thumbrec.h"
#include "foundation/file.h"
#include "foundation/filepath.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/sarray.h"
#include "foundation/stream.h"
#include "foundation/workerscratch.h"
#include "foundation/wsb.h"
#include "history/histmem.h"
#include "raster/imgbuf.h"

#include <cstring>
#include <cwchar>
#include <cwctype>

FileJobHooks file_job_hooks;

static FileJobWorkerArea file_job_areas[THREAD_WORKER_MAX];
static u32 file_job_area_count;

FileJobWorkerArea* file_job_worker_area(i32 worker)
{
    return worker >= 0 && (u32)worker < file_job_area_count ? &file_job_areas[worker] : nullptr;
}

u32 file_job_worker_count() { return file_job_area_count; }

int file_job_module_init()
{
    if (file_job_area_count) return 0;
    const u32 n = worker_scratch.count;
    if (n == 0) return -1;
    void* jpeg_memory[THREAD_WORKER_MAX] = {};
    for (u32 i = 0; i < n; i++) {
        u8* a = worker_scratch.area_512k[i];
        u8* b = worker_scratch.area_2m[i];
        if (!a || !b) return -1;
        FileJobWorkerArea& w = file_job_areas[i];
        w.zero_row = a;
        w.values = (i16*)(a + (8u << 10));
        w.code_buffer = a + (32u << 10);
        w.spare = a + (256u << 10);
        w.image_buffer = b;
        w.image_buffer2 = b + (512u << 10);
        w.broken_tiles = nullptr;
        jpeg_memory[i] = a + FILE_JOB_JPEG_AREA_OFFSET;
    }
    static_assert(FILE_JOB_JPEG_AREA_OFFSET + JPEG_WORK_AREA_BYTES <= (32u << 10), "below the code buffer");
    file_job_area_count = n;
    // The codec makes areas of its own for worker indexes beyond n.
    if (jpeg_tables_init(jpeg_memory) != 0) {
        file_job_module_exit();
        return -1;
    }
    return 0;
}

void file_job_clear_broken_tiles()
{
    for (u32 i = 0; i < file_job_area_count; i++) memstream_destroy(&file_job_areas[i].broken_tiles);
}

void file_job_module_exit()
{
    if (!file_job_area_count) return;
    file_job_clear_broken_tiles();
    for (FileJobWorkerArea& w : file_job_areas) w = FileJobWorkerArea{};
    file_job_area_count = 0;
    jpeg_tables_free();
}

void file_job_init(FileJob* job) { memset((void*)job, 0, sizeof *job); }

static bool ext_is(const wchar_t* ext, const wchar_t* want)
{
    for (;; ext++, want++) {
        if (towlower(*ext) != *want) return false;
        if (!*want) return true;
    }
}

u32 file_type_from_path(const wchar_t* path)
{
    if (filepath_name_offset(path) == 0) return FILE_TYPE_NONE;
    wchar_t ext[FILE_JOB_PATH_MAX];
    filepath_ext(path, ext);
    static const struct {
        const wchar_t* ext;
        u32 type;
    } table[] = {
        {L".nev2", FILE_TYPE_NEV2}, {L".nev", FILE_TYPE_NEV1}, {L".psd", FILE_TYPE_PSD},
        {L".psb", FILE_TYPE_PSB},   {L".bmp", FILE_TYPE_BMP},  {L".jpg", FILE_TYPE_JPEG},
        {L".jpeg", FILE_TYPE_JPEG}, {L".png", FILE_TYPE_PNG},  {L".tga", FILE_TYPE_TGA},
    };
    for (const auto& t : table)
        if (ext_is(ext, t.ext)) return t.type;
    return FILE_TYPE_OTHER;
}

int file_job_set_path(FileJob* job, const wchar_t* path)
{
    if (!path) path = L"";
    // A path cut to the record's length names another file (a folder, or a
    // name that ends early): refused, never kept.
    if (wcsnlen(path, FILE_JOB_PATH_MAX) >= FILE_JOB_PATH_MAX) {
        job->path[0] = 0;
        job->file_type = FILE_TYPE_OTHER;
        return -1;
    }
    wsb_copy(job->path, FILE_JOB_PATH_MAX, path);
    job->file_type = file_type_from_path(job->path);
    return job->file_type == FILE_TYPE_OTHER ? -1 : 0;
}

bool file_job_cancelled(const FileJob* job) { return job->thumb_group && job->thumb_group->cancel; }

static void release_images(Image32** images)
{
    for (u32 i = 0; i < FILE_JOB_LEVELS; i++)
        if (images[i]) {
            if (canvas_hooks.image_release) canvas_hooks.image_release(&images[i]);
            images[i] = nullptr;
        }
}

static void release_batch(FileJobBatchEntry** var, u32 entries)
{
    FileJobBatchEntry* table = *var;
    if (!table) return;
    for (u32 i = 0; i < entries; i++) memstream_destroy(&table[i].stream);
    mem_free_clear(var);
}

// The row reader's cache of rendered tiles of one band, and its render
// context. The reader's end already gives the cache back but keeps the context
// for the job's next layer, so the context is freed whether a cache is left.
static void band_cache_free(FileJob* job)
{
    if (job->band_cache) {
        for (i32 i = 0; i < job->band_cache_columns; i++) mem_free_opt(job->band_cache[i]);
        mem_free_clear(&job->band_cache);
    }
    job->band_cache_columns = 0;
    compose_context_free(&job->band_render_context);
}

void file_job_free_psd_blocks(FileJob* job)
{
    if (!job->psd_blocks) return;
    const u32 n = sarray_count(job->psd_blocks);
    for (u32 i = 0; i < n; i++) mem_free_opt(sarray_get(job->psd_blocks, (i32)i));
    sarray_destroy(&job->psd_blocks);
}

void file_job_release(FileJob* job)
{
    release_images(job->levels);
    release_images(job->preview_levels);
    job->intg_image = nullptr;
    // A composite of rows (the PSD writer's merged image) keeps its band's
    // tile record until the job is released.
    mem_free_clear(&job->intg_band_value);
    job->intg_band_uniform = nullptr;
    job->intg_band_top = job->intg_band_rows = job->intg_band_counted = 0;

    if (job->psd_layer) {
        layer_free(job->psd_layer);
        job->psd_layer = nullptr;
    }
    mem_free_clear(&job->psd_block);
    file_job_free_psd_blocks(job);

    for (u32 i = 0; i < FILE_JOB_CODEC_SLOTS; i++) {
        mem_free_clear(&job->codec_buffers[i]);
        memstream_destroy(&job->codec_streams[i]);
    }

    band_cache_free(job);

    if (job->history_session) {
        history_session_free(job->history_session, false);
        job->history_session = nullptr;
    }

    memstream_destroy(&job->directory_stream);
    memstream_destroy(&job->chunk_stream);
    memstream_destroy(&job->broken_tiles);

    release_batch(&job->batch_current, job->batch_entries);
    release_batch(&job->batch_previous, job->batch_entries);
    job->batch_entries = 0;

    file_job_clear_broken_tiles();

    mem_free_clear(&job->row_sizes);
    mem_free_clear(&job->row_buffer);
    mem_free_clear(&job->dib_info);
    mem_free_clear(&job->display_transform);
    imgbuf_release(&job->export_preview);

    mem_free_clear(&job->thumb_convert);
    mem_free_clear(&job->thumb_sums);

    if (job->surface && file_job_hooks.surface_destroy) file_job_hooks.surface_destroy(&job->surface);
    job->surface = nullptr;
    if (job->text_object && file_job_hooks.text_object_destroy) file_job_hooks.text_object_destroy(&job->text_object);
    job->text_object = nullptr;

    imgbuf_release(&job->thumb_image);
    memstream_destroy(&job->copy_stream);

    if (job->file) file_close(&job->file);
    // Entries never handed to the retry list (a save that ended early).
    pending_ops_free(&job->pending_ops);

    if (job->source_canvas && job->canvas != job->source_canvas && job->canvas) canvas_destroy(&job->canvas);
}

void progress_add_area(i64* total, i64 columns, i64 rows, i64 factor)
{
    *total += (factor > 1 ? factor : 1) * columns * rows;
}

void progress_add_rect(i64* total, const Rect* rect, i64 factor)
{
    const i64 w = (i64)rect->right - rect->left, h = (i64)rect->bottom - rect->top;
    if (w > 0 && h > 0) progress_add_area(total, w, h, factor);
}

ErrorCode stream_to_memstream(FileJob* job, Stream* stream, const void* head, u32 head_length, u64 length,
                              u32 shift)
{
    memstream_destroy(&job->copy_stream);
    SectorMemoryStream* ms = memstream_create(MEMSTREAM_SECTOR_MAX, true);
    if (!ms) return 14;
    job->copy_stream = ms;
    u64 have = head_length < length ? head_length : length;
    if (have) {
        if (ErrorCode e = memstream_write(ms, head, (u32)have)) return e;
    }
    // The rest in pieces that end on 64 KB boundaries of the file (the head
    // was read from the file's start).
    const u32 piece_max = 64u << 10;
    u8* piece = have < length ? (u8*)mem_alloc(piece_max) : nullptr;
    if (have < length && !piece) return 14;
    ErrorCode e = 0;
    while (have < length) {
        u64 n = piece_max - (have & (piece_max - 1));
        if (n > length - have) n = length - have;
        u32 got = 0;
        if ((e = stream_read_some(stream, piece, (u32)n, &got)) != 0) break;
        if (got == 0) {
            e = 38; // the file ended before `length`
            break;
        }
        if ((e = memstream_write(ms, piece, got)) != 0) break;
        have += got;
        progress_add(&job->progress, (i64)(got >> shift));
        progress_update(&job->progress);
    }
    mem_free(piece);
    if (e) return e;
    return memstream_seek(ms, 0, 0);
}

namespace {
struct DataFileErrorReply {
    SessionReplyHead head;
    const wchar_t* subject;
    ErrorCode code;
};
} // namespace

void data_file_error_reply(Session* session, const wchar_t* subject, ErrorCode code)
{
    (void)session; // the reply travels in a record of its own; the session keeps running
    auto* r = (DataFileErrorReply*)session_reply_alloc(sizeof(DataFileErrorReply));
    if (!r) {
        // Without memory for the reply the box is skipped; the code still
        // reaches the error log through the caller's result.
        return;
    }
    r->subject = subject;
    r->code = code;
    session_post_reply_wait(r, [](Session* record, u32) {
        auto* reply = (DataFileErrorReply*)record;
        if (file_job_hooks.data_file_error_box) file_job_hooks.data_file_error_box(reply->subject, reply->code);
    });
}
