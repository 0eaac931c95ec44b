// The JPEG codec's records and entry points. One record type, JpegCodec, holds
// an image being decoded (a JpegDecoder) or encoded (a JpegEncoder); callers
// talk to every entry point through a zeroed JpegImageInfo.
//
// Pixels crossing the codec's interfaces are 32-bit values: blue in bits 0-7,
// green 8-15, red 16-23, top byte 0. Decoded rectangles are whole blocks or
// MCUs and may reach past the image's right and bottom edges: sinks clip.
#pragma once

#include "foundation/base.h"
#include "foundation/list.h"
#include "fileio/thumbrec.h"

#include <windows.h>

struct Stream;
struct StreamOperationTable;
struct SectorMemoryStream;
struct FileObject;
struct Blob;
struct JpegCodec;
struct JpegJob;
struct JpegEncTables;

// Results besides the stream's own errors.
#define JPEG_ERR_INVALID 13u          // invalid data
#define JPEG_ERR_EOF 38u              // end of file
#define JPEG_ERR_UNSUPPORTED 1630u    // unsupported marker or process
#define JPEG_ERR_TOO_LARGE 0xE003002Fu // file of 2 GB or more

// Marker flags.
#define JPEG_SEEN_SOI 0x1u
#define JPEG_SEEN_EOI 0x2u
#define JPEG_SEEN_APP0 0x4u
#define JPEG_SEEN_ICC 0x10u
#define JPEG_SEEN_DQT 0x100u
#define JPEG_SEEN_DHT 0x200u
#define JPEG_SEEN_DRI 0x400u
#define JPEG_SEEN_SOF 0x1000u
#define JPEG_SEEN_SOS 0x2000u

#define JPEG_FRAME_BASELINE 0
#define JPEG_FRAME_PROGRESSIVE 2

// Blocks of one MCU at most (the limit every conforming file keeps), and the
// bytes one block's entropy data can take with byte stuffing.
#define JPEG_MCU_BLOCKS_MAX 10
#define JPEG_BLOCK_BYTES_MAX 420

typedef void (*JpegPixelSink)(void* user, i32 x, i32 y, i32 width, i32 height, const u32* pixels, i32 stride);
typedef void (*JpegPixelSource)(void* user, i32 x, i32 y, i32 width, i32 height, u32* pixels, i32 stride);
typedef bool (*JpegProgress)(void* user, u32 amount);
typedef void (*JpegJobPush)(JpegCodec* codec, JpegJob* job);
typedef JpegJob* (*JpegJobPop)(JpegCodec* codec);
// (codec, first MCU row, end MCU row, worker index)
typedef ErrorCode (*JpegPhase)(JpegCodec* codec, i32 first, i32 end, i32 worker);
// (codec, first MCU row, end MCU row, out progress still owed for the band)
typedef ErrorCode (*JpegDecodeStep)(JpegCodec* codec, i32 first, i32 end, u32* amount);

// The caller zeroes it, fills the inputs and reads the outputs.
struct JpegImageInfo {
    u16 width;
    u16 height;
    u8 components;
    u8 density_unit;
    u16 x_density;
    u16 y_density;
    u8 quality;          // encoder
    u8 chroma_halve_h;   // encoder
    u8 chroma_halve_v;   // encoder
    u8 band_height;      // encoder
    u8 reduction_max;    // out of the reduced open: 3, or 0 with a sampling factor of 3
    u32 size;            // the stream's size in bytes
    SectorMemoryStream* output;  // encoder
    Blob* icc_profile;   // out of jpegdec_open; the caller owns it
    void* user;
    JpegJobPush job_push;  // reduced open only, optional
    JpegJobPop job_pop;
    JpegPixelSource pixel_source;  // encoder
    JpegPixelSink pixel_sink;
    JpegProgress progress;
};

// A Huffman decode table: 256 first-level entries indexed by the next 8 bits,
// then second-level runs. Entry with bit 15 clear: (length - 1) << 12 | symbol.
// Entry with bit 15 set: (M - 1) << 12 | run start, M the longest code under
// that 8-bit prefix; the run is indexed by the M - 8 bits after the prefix.
// AC tables also carry `fast`: indexed by the next JPEG_FAST_BITS bits,
// value << 16 | run << 8 | bits used, for codes whose length and extra bits
// fit in them; end of block is JPEG_FAST_EOB | code length; else 0.
#define JPEG_FAST_BITS 11
#define JPEG_FAST_EOB 0x1000
struct JpegHuffTable {
    volatile LONG refs;
    u32 count;
    const i32* fast;
    u16 entries[];
};

// Bit reader state of one scan.
struct JpegBitReader {
    i16 dc_pred[4];
    const u8* window;   // mapped stream bytes, or null
    u32 window_size;    // requested size
    u64 left;           // bytes left in the scan's stream, counted from the window's start
    u32 pos;            // position in the window
    u32 avail;          // bytes of the window that may be read (min of window size, left)
    u64 bits;           // the next bits, most significant first
    i32 count;          // valid bits
    u32 fill;           // 0xFF bytes fed in place of data
    u8 stopped;         // the data ended (end of stream, or a marker other than a restart)
};

struct JpegScanEntry {
    u8 component;  // index of the frame component
    u8 h, v;
    u8 td, ta;
};

struct JpegScan {
    JpegScan* next;
    JpegScan* prev;
    Stream* stream;
    SectorMemoryStream* buffer;  // owned copy of the scan's data when scans are buffered
    JpegHuffTable* dc[4];
    JpegHuffTable* ac[4];
    JpegScanEntry entries[4];
    u32 restart_interval;
    u32 lost_mcus;         // MCUs still to be left empty after lost restart markers
    u32 restart_countdown;
    u32 restart_next;      // number of the next restart marker expected
    u32 eob_run;
    i32 mcu_width, mcu_height, mcu_cols, mcu_rows;  // progressive
    u32 mcu_blocks;
    u8 ns, ss, se, ah, al;
    JpegBitReader reader;
    u64 buffered_bytes;  // data bytes in the buffer (before the closing FF D9)
};

typedef void (*JpegColumnPass)(i16* scratch, const i16* coefficients, i32 columns);
typedef void (*JpegRowPass)(i16* out, const i16* scratch, i32 unused, i32 rows);
typedef void (*JpegFetch)(JpegCodec* codec, i32 component, i32 mcu_col, i32 mcu_row, i32 worker, i16* plane);

struct JpegComponent {
    u8 id;
    u8 h, v;             // sampling factors after normalisation
    u8 up_h, up_v;       // largest H / H, largest V / V
    u8 tq;
    u8 rh, rv;           // reduced decoding: H and V after reduction
    u8 rup_h, rup_v;     // remaining up-factors
    u8 hs, vs;           // reduction shifts of the component's own blocks
    i32 coef_cols, coef_rows;      // coefficient storage in blocks
    i32 sample_cols, sample_rows;  // sample storage in blocks
    i32 extent_width, extent_height;
    JpegColumnPass column_pass;
    JpegRowPass row_pass;
    JpegFetch fetch;
    i16** coef;    // block rows of coef_cols blocks of 64 coefficients (natural order)
    i16** sample;  // block rows of sample_cols blocks of 64 samples
    void* spare;   // row buffers kept for reuse (linked through their first bytes), under the codec's lock
};

// The per-worker scratch of every JPEG job.
struct JpegWorkArea {
    u32* pixels;      // 32 x 32
    i16* planes[3];   // Y, Cb, Cr, 32 x 32 each
    i16* block;       // 64
    i16* scratch;     // transform scratch; also the upsampling source (18 rows of 64)
    void* bit_writer; // encoder
};

struct JpegJob {
    JpegJob* next;  // a node of whichever list holds it
    JpegJob* prev;
    void (*run)(JpegJob* job, i32 worker);
    JpegCodec* codec;
    JpegPhase phase;
    i32 first;
    i32 end;
    u32 amount;
    volatile LONG* done;  // set to 1 once the job has run (optional)
    ThumbTask task;       // the job as a task of the thumbnail service's queue
};

struct JpegCodec {
    // Source and callbacks.
    Stream* stream;
    void* user;
    CRITICAL_SECTION lock;
    u8 has_lock;
    HANDLE semaphore;
    HANDLE event;
    FileObject* file;
    // ICC chunks.
    Blob** icc_chunks;
    u32 icc_count;
    // Reading state.
    u64 marker_pos;
    u32 stream_size;
    i32 worker;
    u8 shift;
    // JFIF values.
    u16 jfif_version;
    u8 density_unit;
    u16 x_density, y_density;
    u32 flags;
    // Frame.
    u8 precision;
    i32 width, height;
    i32 width_blocks, height_blocks;
    u8 sampling;
    u8 ncomp;
    u8 refused_ncomp;  // Nf of a frame refused for its component count
    i32 mcu_width, mcu_height, mcu_pixels;
    i32 mcu_cols, mcu_rows;
    // Bands.
    i32 band_rows;
    i32 band_first, band_end;
    i32 col_first, col_end;  // encoder
    u8 hmax, vmax;
    u8 rhmax, rvmax;
    // Modes.
    u8 frame_type;
    u8 quiet;
    u8 write_streams;  // encoder
    u8 inline_queue;
    u8 buffer_scans;
    u8 transform_in_step;  // baseline on the calling thread alone: blocks are transformed as decoded
    u8 restarts_on;    // encoder
    // Functions.
    JpegJobPush job_push;
    JpegJobPop job_pop;
    JpegPhase phase1;
    JpegPhase phase2;
    JpegPixelSource pixel_source;
    JpegPixelSink pixel_sink;
    JpegProgress progress;
    // Quantisation tables, natural order.
    i16 quant[4][64];
    // Scans in stream order, and the one under construction.
    TypedListHead<JpegScan> scans;
    JpegScan* scan;
    JpegComponent comp[4];
    // Band pipeline.
    u32* band_remainder;  // entropy progress still owed per band
    u32* band_phase2;     // phase-2 progress per band
    ListHead pending;     // jobs created, not yet visible to workers
    ListHead queue;       // worker queue
    volatile LONG pending_count;
    volatile LONG sleepers;  // workers blocked (or about to block) on the semaphore
    volatile LONG waiting;   // the calling thread blocks on the event
    i32 helpers;             // workers taking jobs, 0: all; they watch the queue before blocking
    volatile LONG progress_acc;
    volatile LONG failure;  // first failure of a phase job
    volatile u8 stop;     // cancel: queued jobs skip their work
    volatile u8 quit;     // worker loops return once the queue is empty
    i32 workers;          // W
    JpegEncTables* enc;   // encoder and jssf writer (jpegenc.h)
    wchar_t path[260];
};

typedef JpegCodec JpegDecoder;
typedef JpegCodec JpegEncoder;

// ---- tables (jpeg_tables.cpp) ----

extern const u8 JPEG_ZIGZAG[64];  // zigzag index -> natural index
// The four standard Huffman tables in DHT form (class/id byte, 16 counts, symbols).
extern const u8 JPEG_STD_DC_LUMA[];
extern const u8 JPEG_STD_AC_LUMA[];
extern const u8 JPEG_STD_DC_CHROMA[];
extern const u8 JPEG_STD_AC_CHROMA[];
// Standard decode tables: DC 0 to 3 then AC 0 to 3 (slots 0, 1, 4, 5 filled).
extern JpegHuffTable* jpeg_std_tables[8];
// Per-worker memory of JPEG_WORK_AREA_BYTES each, or null for memory of its own.
#define JPEG_WORK_AREA_BYTES 16384u
int jpeg_tables_init(void** worker_memory);
void jpeg_tables_free();
JpegWorkArea* jpeg_work_area(i32 worker);
// A read-only zero plane of 32 x 32 samples for the chroma of grey images.
extern const i16 jpeg_zero_plane[1024];

// ---- decoder (jpegdec.cpp) ----

ErrorCode jpegdec_create(JpegCodec** out, JpegImageInfo* info, Stream* stream);
// Both opens, refusing a frame of other than 1 or 3 components (CMYK, YCCK)
// with JPEG_ERR_INVALID, leave its component count in info->components, so
// the import can tell the user which colour mode it cannot open.
ErrorCode jpegdec_open(JpegCodec** out, JpegImageInfo* info, u32 file_flags, const wchar_t* path);
// Opens over a stream the caller keeps (tests, memory copies); reads to the frame header.
ErrorCode jpegdec_open_stream(JpegCodec** out, JpegImageInfo* info, Stream* stream, const wchar_t* path);
ErrorCode jpegdec_decode(JpegCodec* codec, JpegPixelSink sink);
void jpegdec_close(JpegCodec** var);
void jpegdec_destroy(JpegCodec** var);
// Reduced decoding (thumbnails): 1/2^shift of the size, shift 0 to 3 within
// info.reduction_max. Jobs run on the calling thread, or go to the caller's
// queue when info brings push and pop; the codec reports no errors.
ErrorCode jpegdec_open_scaled(JpegCodec** out, JpegImageInfo* info, i32 worker, u32 file_flags, const wchar_t* path);
ErrorCode jpegdec_open_scaled_stream(JpegCodec** out, JpegImageInfo* info, i32 worker, Stream* stream,
                                     const wchar_t* path);
ErrorCode jpegdec_decode_scaled(JpegCodec* codec, i32 shift);
void jpegdec_close_scaled(JpegCodec** var);
void jpegdec_destroy_scaled(JpegCodec** var);
ErrorCode jpegdec_read_marker(JpegCodec* codec);
ErrorCode jpegdec_seek_marker(Stream* stream, bool accept_restart);
Blob* jpegdec_icc_profile(JpegCodec* codec);
JpegScan* jpegdec_current_scan(JpegCodec* codec);
void jpeg_report_error(JpegCodec* codec, const wchar_t* format, ...);
// Reports bytes consumed since the marker's first byte; false cancels.
ErrorCode jpegdec_segment_progress(JpegCodec* codec);

// ---- entropy decoding (jpeg_huff.cpp) ----

ErrorCode jpeg_huff_build(JpegHuffTable** slots, const u8* dht);
void jpeg_huff_release(JpegHuffTable** var);
// One baseline block into natural order; 13 for an invalid AC symbol.
ErrorCode jpeg_decode_block(JpegBitReader* r, const JpegHuffTable* dc, const JpegHuffTable* ac, i16* pred, i16* block);
ErrorCode jpeg_reader_start(JpegBitReader* r, Stream* s, u32 window, u64 data_size);
ErrorCode jpeg_reader_advance(JpegBitReader* r, Stream* s);
ErrorCode jpegdec_baseline_scan(JpegCodec* codec);
ErrorCode jpegdec_progressive_scan(JpegCodec* codec);
ErrorCode jpegdec_progressive_output(JpegCodec* codec);
// zero: the rows come zero-filled (else every block is written before use).
ErrorCode jpeg_alloc_coef_rows(JpegCodec* codec, i32 comp, i32 first_row, i32 end_row, bool zero);

// ---- output (jpeg_output.cpp) ----

ErrorCode jpeg_band_setup(JpegCodec* codec, i32 rows_per_band, i32 shift);
void jpeg_band_storage_free(JpegCodec* codec);
void jpeg_free_band_samples(JpegCodec* codec, i32 first, i32 end);
// Row buffers of a component's storage, recycled within a decode.
i16* jpeg_row_take(JpegCodec* codec, i32 comp, bool zero);
void jpeg_row_give(JpegCodec* codec, i32 comp, i16* row);
ErrorCode jpeg_phase_one_full(JpegCodec* codec, i32 first, i32 end, i32 worker);
ErrorCode jpeg_phase1_full(JpegCodec* codec, i32 first, i32 end, i32 worker);
ErrorCode jpeg_phase2(JpegCodec* codec, i32 first, i32 end, i32 worker);
ErrorCode jpeg_phase_one_reduced(JpegCodec* codec, i32 first, i32 end, i32 worker);
ErrorCode jpeg_phase1_reduced(JpegCodec* codec, i32 first, i32 end, i32 worker);
void jpeg_block_transform(const JpegCodec* codec, i32 tq, const i16* coef, i16* out, i16* scratch);
// The MCU fetch routines of two-phase output (copy, or upsample).
JpegFetch jpeg_fetch_routine(bool upsample);

// ---- band pipeline (jpeg_job.cpp) ----

i32 jpeg_worker_count();
ErrorCode jpeg_band_run(JpegCodec* codec, JpegDecodeStep step);
ErrorCode jpeg_start_workers(JpegCodec* codec);
void jpeg_stop_workers(JpegCodec* codec);
void jpeg_select_queue(JpegCodec* codec, bool inline_queue);
