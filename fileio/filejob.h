// File jobs: the one record every load, save, export and thumbnail render of
// a document or asset file runs in. Codecs keep all their state in it; what a
// codec leaves there is freed by file_job_release, whichever way the job ended
// (success, failure, cancel). Also the file-type table, the per-worker I/O
// areas the codecs share, and the small helpers every codec uses.
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"
#include "foundation/list.h"
#include "foundation/progress.h"
#include "foundation/thread.h"
#include "raster/rect.h"

#include <windows.h>

struct CanvasHistory;
struct CopyBuffer;
struct FileObject;
struct HistorySession;
struct Image32;
struct ImageBuffer;
struct ImageCodec;
struct RenderContext;
struct SectorMemoryStream;
struct Session;
struct SparseArray;
struct Stream;
struct Surface;
struct TextObject;
struct ThumbItem;
struct ThumbRequest;
struct ViewRecord;

// File types, decided by the path's extension (case does not matter).
enum : u32 {
    FILE_TYPE_NONE = 0, // a path with neither drive nor folder
    FILE_TYPE_NEV2 = 1, // ".nev2"
    FILE_TYPE_NEV1 = 2, // ".nev"
    FILE_TYPE_PSD = 3,
    FILE_TYPE_PSB = 4,
    FILE_TYPE_BMP = 5,
    FILE_TYPE_JPEG = 6, // ".jpg" or ".jpeg"
    FILE_TYPE_PNG = 7,
    FILE_TYPE_TGA = 8,
    FILE_TYPE_OTHER = 9,
};

// Results of the file codecs besides the streams' own errors.
#define FILE_ERR_BROKEN 0xE002003Du      // broken data ("Error_FioBroken")
#define Error_FioUnknownExtension 0xE002003Eu // "This file extension is not supported."
#define Error_FioColorMode 0xE0020041u        // "Unsupported color mode."
#define FILE_ERR_BACKUP 0xE002003Fu      // "File backup failed."
#define FILE_ERR_NO_PIXELS 0xE0030002u   // a layer type without pixels

#define FILE_JOB_PATH_MAX 260
#define FILE_JOB_LEVELS 11
#define FILE_JOB_CODEC_SLOTS 8
#define FILE_JOB_OPTIONS_BYTES 20
// Band row of a job with no band loaded.
#define FILE_JOB_NO_BAND ((i32)0x80000000)

// A row converter (a pixel kernel): (destination, source, pixel count, rows,
// destination stride in pixels, source stride in bytes, converter argument).
// The adapters call it with one row: (dst, src, n, 1, 32, 0, argument).
typedef void (*RowConverter)(void* dst, const void* src, i32 count, i32 rows, i32 dst_stride, i32 src_stride,
                             const void* argument);
// Sums 8-bit pixels of the thumbnail sink (img_sum_pow2_*) and turns them into
// output pixels (img_sums_to_*).
typedef void (*ThumbSumRow)(u32* sums, const u8* src, i32 first, i32 end, i32 k);
typedef void (*ThumbSumsOut)(u8* dst, u32* sums, i32 n, i32 shift);

// One entry of a worker batch of threaded coding: the worker's coded stream,
// its raw byte count and its error.
struct FileJobBatchEntry {
    SectorMemoryStream* stream;
    u64 raw_bytes;
    ErrorCode error;
    i32 row;
};

struct FileJob {
    // Head: the canvas creation record (CanvasCreateParams' layout), so that
    // loaders hand their job to canvas_create.
    CanvasFormat format;
    u32 background_colour; // bytes B, G, R, A
    wchar_t document_path[FILE_JOB_PATH_MAX];

    u64 asset_time; // swatch file creation time, taken from and given back to the item
    u64 spad_time;  // the same for a scratch pad file
    ThumbRequest* thumb_group; // borrowed; its cancel byte stops the job with ERR_CANCELLED
    ThumbItem* thumb_item;     // borrowed
    FileObject* file;          // the host file while open

    // New-canvas arguments.
    CopyBuffer* copybuf_source; // borrowed
    const void* image_source;   // borrowed
    u32 image_size;
    u8 interactive;
    ViewRecord* view;      // borrowed
    ImageCodec* dib_info;  // DIB description of a pasted image, owned (mem_free)

    void* asset_item; // borrowed
    void* asset_data; // the asset job frees it when it does not hand it over; release leaves it
    Canvas* canvas;

    // Work slots of the PSD reader, freed at release.
    void* psd_block;         // mem_free
    Layer* psd_layer;        // layer_free
    SparseArray* psd_blocks; // each element mem_free'd, then the array

    Canvas* source_canvas; // borrowed; when set and not `canvas`, release destroys `canvas`

    SectorMemoryStream* directory_stream;
    SectorMemoryStream* chunk_stream;
    SectorMemoryStream* broken_tiles; // single-worker own-format reads

    Image32* levels[FILE_JOB_LEVELS];         // export composite
    Image32* preview_levels[FILE_JOB_LEVELS]; // save dialog previews

    // Codec slots.
    void* codec_buffers[FILE_JOB_CODEC_SLOTS]; // mem_free
    SectorMemoryStream* codec_streams[FILE_JOB_CODEC_SLOTS];
    u32* row_sizes;                    // row-size table of the pixel chunk being coded (mem_free)
    FileJobBatchEntry* batch_current;  // per-worker batch tables of threaded coding
    FileJobBatchEntry* batch_previous; // (their streams destroyed, the tables mem_free'd)
    u32 batch_entries;
    u8* row_buffer;              // one-row scratch buffer of band reading (mem_free)
    ImageBuffer* export_preview; // export preview image

    CountedListHead pending_ops; // PendingFileOp entries (pendingops.h)
    ProgressRecord progress;
    u8 file_options[FILE_JOB_OPTIONS_BYTES]; // byte 2t: colour option of type t, 2t + 1: grey option
    u8 succeeded;
    u32 file_type;
    u32 broken_tiles_found; // bit 0: broken tiles were replaced
    u32 vector_data_corrected;

    // PSD working fields.
    u32 psd_version;
    u32 psd_colour_mode;
    u32 psd_channels;
    u32 psd_group_count;
    u32 psd_record_count;
    i32 psd_layer_index;

    u8 export_copy;

    // Integrated-image source: level 0 of the export composite as the tile
    // codecs read it (blocks through display_services.image_block).
    Image32* intg_image; // borrowed from `levels`
    u32 intg_channels;   // 3 or 4
    u8 intg_alpha;
    u32 intg_width, intg_height;
    u32 intg_block_columns, intg_block_rows;
    // A composite of rows (export_composite_prepare_rows): levels[0] holds
    // the canvas rows [intg_band_top, intg_band_top + intg_band_rows) at its
    // row 0, the next band composed when a row outside it is read; -1 before
    // the first. 0 rows: levels[0] is the whole image.
    i32 intg_band_top, intg_band_rows;
    i32 intg_band_counted; // rows of bands composed so far, for progress
    // Per tile of the band: 1 when all its pixels are intg_band_value[i]
    // (not written into the image), i = tile row in the band x tiles across
    // + tile column.
    u32* intg_band_value; // one block with intg_band_uniform after it
    u8* intg_band_uniform;

    // Threaded thumbnail decoding.
    CRITICAL_SECTION* decode_lock;
    HANDLE decode_event;

    SectorMemoryStream* copy_stream; // head of a file copied into memory for a thumbnail
    ImageBuffer* thumb_image;        // thumbnail being built
    Surface* surface;         // destroyed at release (file_job_hooks)
    TextObject* text_object;  // destroyed at release (file_job_hooks)

    // Row accumulators of the thumbnail sink: the conversion row and the sums.
    u8* thumb_convert;
    u32* thumb_sums;

    // Thumbnail chunk header of an own-format "thum" chunk.
    u32 thum_width, thum_height, thum_codec;

    // Thumbnail sink.
    i32 thumb_source_width, thumb_source_height;
    i32 thumb_target_width, thumb_target_height;
    i32 thumb_square; // square size of the request
    u32 thumb_chunk_tag;
    u64 thumb_chunk_start, thumb_chunk_end;
    u32 thumb_shift; // the thumbnail is (width >> shift) x (height >> shift)
    u32 thumb_step;  // 1 << shift
    i32 thumb_row;   // source row band (y >> shift) being summed
    i32 thumb_rows_seen;
    u32 thumb_bytes_per_pixel;
    RowConverter thumb_converter;
    ThumbSumRow thumb_sum_row;
    ThumbSumsOut thumb_sums_out;

    // Band state of the row adapters.
    Layer* band_layer;
    u8* band_flags;  // tile flag row of the current band (pre-offset like the grid's)
    u64* band_slots; // tile slot row of the current band
    RowConverter band_converter;
    Rect band_rect;  // pixels of the transfer
    Rect band_tiles; // the same in tiles (rounded out to 32)
    i32 band_row;    // current band row, FILE_JOB_NO_BAND when none
    u8 band_render_cache;
    u8 band_discard; // the layer has no pixels: rows are only counted
    u32 band_weight; // progress units per pixel
    i32 band_rows_done;
    void** band_cache; // per tile column of the layer grid: a rendered block (mem_alloc) or null
    i32 band_cache_columns;
    RenderContext* band_render_context; // renders the cached tiles (own buffers)

    wchar_t path[FILE_JOB_PATH_MAX];

    // History link.
    wchar_t history_folder[32];
    u8 history_id[16];
    u64 history_step_id; // step of the save point
    u64 target_step_id;  // step a recovery goes to
    CanvasHistory* history;
    HistorySession* history_session; // open session of a save; release frees it unwritten
    u32 history_marker;              // 255 when the file's "hist" chunk was read
    u8 auto_redo;

    CountedListHead decode_results; // blocks of threaded thumbnail decoding

    u8 show_converted;
    u32 jpeg_quality; // 0..100
    u8 jpeg_chroma_h, jpeg_chroma_v;
    u16* display_transform; // owned colour table (mem_free)
    u8 resized;
    u64 compressed_size;
    u64 thumb_charged; // bytes charged to the thumbnail service's budget
};

static_assert(offsetof(FileJob, format) == offsetof(CanvasCreateParams, format), "creation head");
static_assert(offsetof(FileJob, background_colour) == offsetof(CanvasCreateParams, background_color),
              "creation head");
static_assert(offsetof(FileJob, document_path) == offsetof(CanvasCreateParams, path), "creation head");

// One per worker index, shared by all file jobs; a worker uses only its own.
struct FileJobWorkerArea {
    i16* values;     // 8 KB into the 512 KB area: 1024 pixels x 4 channels of work values
    u8* zero_row;    // start of the 512 KB area: a 1 KB row cleared before coding
    u8* code_buffer; // 32 KB into the 512 KB area: coded bytes of one tile or block
    u8* spare;       // 256 KB into the 512 KB area
    u8* image_buffer;  // start of the 2 MB area
    u8* image_buffer2; // 512 KB into the 2 MB area
    SectorMemoryStream* broken_tiles; // 8-byte entries {u32 layer id, i16 x, i16 y}, made on demand
};
// The JPEG codec's area inside each worker's 512 KB area, between the work
// values and the code buffer.
#define FILE_JOB_JPEG_AREA_OFFSET (16u << 10)

// Areas for worker_scratch.count workers; index outside: null.
FileJobWorkerArea* file_job_worker_area(i32 worker);
u32 file_job_worker_count();

// Services the file jobs reach in subsystems above them, set at their start.
struct FileJobHooks {
    void (*surface_destroy)(Surface** var);
    void (*text_object_destroy)(TextObject** var);
    // The data-file error box (subject, code) on the user-interface thread.
    void (*data_file_error_box)(const wchar_t* subject, ErrorCode code);
};
extern FileJobHooks file_job_hooks;

// Module start (the file-job buffers step of the start chain): one area per
// worker over the start-up's scratch areas, then the JPEG tables with their
// per-worker areas. 0, or -1 (an allocation or the JPEG set-up failed). A
// second call does nothing.
int file_job_module_init();
void file_job_module_exit();
// Destroys every worker's broken_tiles stream.
void file_job_clear_broken_tiles();

// Zeroes the whole record.
void file_job_init(FileJob* job);
// Copies the path (at most 259 characters) and sets file_type from it: 0 for
// a known type and for a path with neither drive nor folder (type 0), -1 for
// FILE_TYPE_OTHER. A longer path is refused like an unknown type (-1, type
// FILE_TYPE_OTHER, path empty).
int file_job_set_path(FileJob* job, const wchar_t* path);
// The file type of a path by the table above.
u32 file_type_from_path(const wchar_t* path);
// Frees everything the job holds (see filejob.cpp for the order); each freed
// pointer is cleared, so a second release does nothing.
void file_job_release(FileJob* job);
// Frees every block of psd_blocks and the array.
void file_job_free_psd_blocks(FileJob* job);
// The thumbnail request was cancelled.
bool file_job_cancelled(const FileJob* job);

// total += max(factor, 1) x columns x rows.
void progress_add_area(i64* total, i64 columns, i64 rows, i64 factor);
// total += the rectangle's area x max(factor, 1).
void progress_add_rect(i64* total, const Rect* rect, i64 factor);

// Copies the first `length` bytes of a file into a new moderated stream of
// 256 KB sectors in job->copy_stream: the head_length bytes already read into
// head, then the rest read in pieces that end on 64 KB boundaries of the file,
// each adding its length >> shift to the progress. 14 when the stream cannot
// be made; a read error ends the copy with that error.
ErrorCode stream_to_memstream(FileJob* job, Stream* stream, const void* head, u32 head_length, u64 length,
                              u32 shift);

// From the session thread: queues the data-file error box (subject, code) as
// a reply and waits until the user-interface thread has shown it.
void data_file_error_reply(Session* session, const wchar_t* subject, ErrorCode code);
