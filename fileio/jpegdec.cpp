// The JPEG decoder: entry points, the marker reader and the marker segment
// parsers. Huffman-coded 8-bit baseline and progressive frames, grey or
// YCbCr, any whole-ratio sampling factors 1 to 4, restart intervals, ICC
// profiles in APP2 chunks.
//
// Everything a segment says is checked before use: a broken file ends with
// an error code and a line in the error log, never with a wild access.
#include "fileio/jpeg.h"

#include "foundation/blob.h"
#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "foundation/stream.h"
#include "foundation/thread.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

// Workers that take a decode's band jobs at most.
#define JPEG_DECODE_HELPERS 3

// Buffer size that both path-based open functions set on the file before the first marker is read.
#define JPEG_FILE_BUFFER (64u << 10)
// Bytes jpegdec_seek_marker maps at a time while it hunts for a marker; less only when the stream
// has less left.
#define JPEG_SEEK_WINDOW 4096u

// Multi-byte numbers in JPEG segments have the high byte first: the bytes 01 0A give 266.
static inline u32 be16(const u8* p) { return (u32)p[0] << 8 | p[1]; }

// Formats one line for the error log and adds the codec's path. It only reports: the caller still
// has to return its own error code, and some callers go on after the message.
void jpeg_report_error(JpegCodec* codec, const wchar_t* format, ...)
{
    if (codec->quiet) return;
    wchar_t message[256];
    va_list args;
    va_start(args, format);
    // When the text is too long, _vsnwprintf fills the 255 characters and writes no terminator, so
    // the last element is set by hand below.
    _vsnwprintf(message, 255, format, args);
    va_end(args);
    message[255] = 0;
    errcore(0, L"JpegError: %s [%s]", message, codec->path);
}

// ---- creation and destruction ----

ErrorCode jpegdec_create(JpegCodec** out, JpegImageInfo* info, Stream* stream)
{
    *out = nullptr;
    // The size is fixed here once, kept in 32 bits and later handed out by fill_info. The 2 GB
    // limit keeps it and the positions in the stream within range.
    u64 size = 0;
    ErrorCode e = stream_get_size(stream, &size);
    if (e) return e;
    if (size >= 0x80000000u) return JPEG_ERR_TOO_LARGE;
    if (jpeg_tables_init(nullptr)) return ERR_NOMEM;
    // The zeroed memory matters: a null pointer, empty list or cleared flag tells jpegdec_destroy
    // what was never set up, and zero flags mean that no marker has been seen.
    JpegCodec* codec = (JpegCodec*)mem_alloc_zero(sizeof(JpegCodec));
    if (!codec) return ERR_NOMEM;
    InitializeCriticalSection(&codec->lock);
    // Records that the critical section exists, since jpegdec_destroy deletes it only under this
    // flag.
    codec->has_lock = 1;
    codec->stream = stream;
    codec->stream_size = (u32)size;
    codec->user = info->user;
    codec->pixel_sink = info->pixel_sink;
    codec->progress = info->progress;
    codec->workers = jpeg_worker_count();
    jpeg_select_queue(codec, codec->workers == 1);
    *out = codec;
    return 0;
}

// Frees all that the codec owns and clears the caller's pointer; a null codec is accepted. The
// stream is not closed, because it belongs to the caller or to the file that jpegdec_close
// handles.
void jpegdec_destroy(JpegCodec** var)
{
    JpegCodec* codec = *var;
    if (!codec) return;
    *var = nullptr;
    if (codec->icc_chunks) {
        for (u32 i = 0; i < codec->icc_count; i++) blob_release(&codec->icc_chunks[i]);
        mem_free(codec->icc_chunks);
    }
    jpeg_band_storage_free(codec);
    // Scans share Huffman tables by reference count (see jpegdec_current_scan), so each scan gives
    // up its references and a table lives until the last scan holding it is gone. Even a scan
    // whose header was refused is in this list.
    while (JpegScan* sc = codec->scans.first) {
        dlist_remove((ListHead*)&codec->scans, sc);
        for (int i = 0; i < 4; i++) {
            jpeg_huff_release(&sc->dc[i]);
            jpeg_huff_release(&sc->ac[i]);
        }
        memstream_destroy(&sc->buffer);
        mem_free(sc);
    }
    // Jobs still queued here, for instance after a decode that ended early, are dropped without
    // being run.
    while (JpegJob* job = (JpegJob*)codec->pending.first) {
        dlist_remove(&codec->pending, job);
        mem_free(job);
    }
    if (codec->has_lock) DeleteCriticalSection(&codec->lock);
    sys_handle_close(&codec->semaphore);
    sys_handle_close(&codec->event);
    mem_free(codec);
}

// Counterpart of jpegdec_open: destroys the codec and closes the file it was opened from. For a
// codec opened on a stream, file is null and this does the same as jpegdec_destroy.
void jpegdec_close(JpegCodec** var)
{
    JpegCodec* codec = *var;
    if (!codec) return;
    // Taken out first, because jpegdec_destroy frees the codec that holds the pointer.
    FileObject* file = codec->file;
    jpegdec_destroy(var);
    if (file) file_close(&file);
}

// Runs the marker reader until the frame header has been parsed, so that size and component count
// are known before any decoding. Tables, restart interval and ICC chunks met on the way are stored
// in the codec. A file that ends its image before any frame header is invalid.
static ErrorCode read_to_frame(JpegCodec* codec)
{
    while (!(codec->flags & JPEG_SEEN_SOF)) {
        ErrorCode e = jpegdec_read_marker(codec);
        if (e) return e;
        if (codec->flags & JPEG_SEEN_EOI) return JPEG_ERR_INVALID;
    }
    return 0;
}

// Copies what the headers told into the caller's structure. Width and height fit 16 bits because
// the frame header stores them in 16-bit fields. The density values stay zero when no JFIF segment
// came before the frame header.
static void fill_info(JpegCodec* codec, JpegImageInfo* info)
{
    info->width = (u16)codec->width;
    info->height = (u16)codec->height;
    info->components = codec->ncomp;
    info->density_unit = codec->density_unit;
    info->x_density = codec->x_density;
    info->y_density = codec->y_density;
    info->size = codec->stream_size;
}

// Opens a codec on a stream the caller keeps and must not close before the codec is destroyed. The
// info structure works both ways: user, pixel_sink and progress are read from it, the image's
// properties are written to it. On failure no codec is left and *out is null.
ErrorCode jpegdec_open_stream(JpegCodec** out, JpegImageInfo* info, Stream* stream, const wchar_t* path)
{
    ErrorCode e = jpegdec_create(out, info, stream);
    if (e) return e;
    JpegCodec* codec = *out;
    if (path) wcsncpy(codec->path, path, 259);
    e = read_to_frame(codec);
    if (e) {
        // Lets the caller tell why the file was refused: a frame of 4 components leaves 4 here,
        // any failure not caused by the component count leaves 0. It must be read before the codec
        // is destroyed.
        info->components = codec->refused_ncomp;
        jpegdec_destroy(out);
        return e;
    }
    // Only chunks placed before the frame header have been read at this point. The result is a
    // blob of its own that the codec keeps no pointer to; null means there is no profile or a
    // chunk of it is missing.
    info->icc_profile = jpegdec_icc_profile(codec);
    fill_info(codec, info);
    return 0;
}

// Opens the file, gives it a read buffer and hands its stream to jpegdec_open_stream. The codec
// takes over the file only once everything has succeeded; until then each failure closes it here,
// and jpegdec_open_stream has already removed its codec.
ErrorCode jpegdec_open(JpegCodec** out, JpegImageInfo* info, u32 file_flags, const wchar_t* path)
{
    *out = nullptr;
    FileObject* file = nullptr;
    ErrorCode e = file_open(&file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            file_flags | FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    e = file_set_buffered(file, JPEG_FILE_BUFFER);
    if (!e) e = jpegdec_open_stream(out, info, file_stream(file), path);
    if (e) {
        file_close(&file);
        return e;
    }
    (*out)->file = file;
    return 0;
}

// Decodes the whole image at full size and passes the pixels to the sink, either the one given
// here or, if that is null, the one from the info structure. The codec must have been opened
// successfully, so that reading resumes right after the frame header.
ErrorCode jpegdec_decode(JpegCodec* codec, JpegPixelSink sink)
{
    if (sink) codec->pixel_sink = sink;
    if (!codec->pixel_sink || !(codec->flags & JPEG_SEEN_SOF)) return JPEG_ERR_INVALID;
    if (codec->band_end) return JPEG_ERR_INVALID;  // a codec decodes once
    ErrorCode e = jpeg_band_setup(codec, 4, 0);
    if (e) return e;
    // The decoding thread is the bottleneck: a few watching workers keep up
    // with it, and none of them takes a core it needs.
    i32 cores = cpu_started() ? (i32)cpu_topology.core_count : 0;
    i32 helpers = codec->workers < JPEG_DECODE_HELPERS ? codec->workers : JPEG_DECODE_HELPERS;
    // One core is left to the decoding thread. With 8 workers and 4 cores the count is min(8, 3) =
    // 3 and stays 3; with 2 cores it becomes 1. When the CPU module has not started, cores is 0,
    // the result is -1, and the next line makes it 0.
    if (helpers > cores - 1) helpers = cores - 1;
    codec->helpers = helpers > 0 ? helpers : 0;
    if (!codec->inline_queue && (e = jpeg_start_workers(codec))) return e;
    // A baseline scan is decoded inside this loop, when parse_sos meets it. Progressive scans only
    // add to the coefficients, so their picture is produced after the loop.
    while (!(codec->flags & JPEG_SEEN_EOI)) {
        e = jpegdec_read_marker(codec);
        if (e) break;
    }
    // A progressive file cut short still gives a picture from the scans that arrived; the result
    // of the output step then replaces the end-of-file code. Other errors, cancelling included,
    // skip the output.
    if (codec->frame_type == JPEG_FRAME_PROGRESSIVE && (e == 0 || e == JPEG_ERR_EOF))
        e = jpegdec_progressive_output(codec);
    // Reached after errors too, because the loop above breaks instead of returning: workers must
    // not outlive the decode they watch.
    jpeg_stop_workers(codec);
    return e;
}

// ---- reduced decoding ----

ErrorCode jpegdec_open_scaled_stream(JpegCodec** out, JpegImageInfo* info, i32 worker, Stream* stream,
                                     const wchar_t* path)
{
    *out = nullptr;
    // Creation for reduced decoding is written out here rather than going through jpegdec_create,
    // since it needs an event, stays quiet and can use a job queue supplied by the caller.
    u64 size = 0;
    ErrorCode e = stream_get_size(stream, &size);
    if (e) return e;
    if (size >= 0x80000000u) return JPEG_ERR_TOO_LARGE;
    if (jpeg_tables_init(nullptr)) return ERR_NOMEM;
    JpegCodec* codec = (JpegCodec*)mem_alloc_zero(sizeof(JpegCodec));
    if (!codec) return ERR_NOMEM;
    // Jobs of a reduced decode never meet worker loops of their own: the
    // codec needs only the event that tells a waiting caller they are done.
    codec->event = sys_event_create(FALSE, FALSE, nullptr);
    // The event is made before the critical section, so at this point only the memory has to be
    // given back. GetLastError is read at once, before mem_free could change it.
    if (!codec->event) {
        e = GetLastError();
        mem_free(codec);
        return e ? e : ERR_NOMEM;
    }
    // The lock guards only the recycled row buffers, which jobs on other
    // threads of an outside queue take and give back.
    InitializeCriticalSection(&codec->lock);
    codec->has_lock = 1;
    // Turns jpeg_report_error off: a file that fails here gives only its error code, with no line
    // in the log.
    codec->quiet = 1;
    codec->stream = stream;
    codec->stream_size = (u32)size;
    codec->user = info->user;
    codec->pixel_sink = info->pixel_sink;
    codec->progress = info->progress;
    codec->workers = jpeg_worker_count();
    // An index outside 0 to workers - 1 is not an error. Worker 0 is then used, and with an
    // outside queue inline_queue stays false, so the codec knows that the caller is not one of the
    // numbered workers.
    bool valid = worker >= 0 && worker < codec->workers;
    codec->worker = valid ? worker : 0;
    // An outside queue needs both functions; with only one of them set, the codec falls back to a
    // queue of its own choice.
    if (info->job_push && info->job_pop) {
        codec->job_push = info->job_push;
        codec->job_pop = info->job_pop;
        codec->inline_queue = valid;
    } else {
        jpeg_select_queue(codec, true);
    }
    *out = codec;
    if (path) wcsncpy(codec->path, path, 259);
    e = read_to_frame(codec);
    if (e) {
        info->components = codec->refused_ncomp;
        jpegdec_destroy(out);
        return e;
    }
    fill_info(codec, info);
    // The largest shift the caller may ask for: 3 means down to 1/8 size, 0 means full size only.
    // The factors are those left after frame_layout divided them, so a grey image declared as 3 x
    // 3 counts as 1 x 1 and can still be reduced.
    info->reduction_max = codec->hmax == 3 || codec->vmax == 3 ? 0 : 3;
    return 0;
}

// Same ownership of the file as in jpegdec_open: closed here on failure, kept by the codec on
// success and closed by jpegdec_close_scaled.
ErrorCode jpegdec_open_scaled(JpegCodec** out, JpegImageInfo* info, i32 worker, u32 file_flags, const wchar_t* path)
{
    *out = nullptr;
    FileObject* file = nullptr;
    ErrorCode e = file_open(&file, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                            file_flags | FILE_FLAG_SEQUENTIAL_SCAN, path);
    if (e) return e;
    e = file_set_buffered(file, JPEG_FILE_BUFFER);
    if (!e) e = jpegdec_open_scaled_stream(out, info, worker, file_stream(file), path);
    if (e) {
        file_close(&file);
        return e;
    }
    (*out)->file = file;
    return 0;
}

// Decodes at 1/2^shift of the size, so shift 3 gives 1/8. Unlike jpegdec_decode it starts no
// workers, which is why errors can return directly from the loop.
ErrorCode jpegdec_decode_scaled(JpegCodec* codec, i32 shift)
{
    if (!codec->pixel_sink || !(codec->flags & JPEG_SEEN_SOF)) return JPEG_ERR_INVALID;
    if (codec->band_end) return JPEG_ERR_INVALID;  // a codec decodes once
    if (shift < 0 || shift > 3) return JPEG_ERR_INVALID;
    ErrorCode e = jpeg_band_setup(codec, 1 << shift, shift);
    if (e) return e;
    // From a file, progressive scans are kept compressed and decoded band by
    // band at the end: a thumbnail of a large file then needs little memory.
    codec->buffer_scans = codec->stream->tag == STREAM_TAG_FILE;
    bool ended = false;
    while (!(codec->flags & JPEG_SEEN_EOI)) {
        e = jpegdec_read_marker(codec);
        if (e == JPEG_ERR_EOF) {
            ended = true;
            break;
        }
        if (e) return e;
    }
    // As at full size, a progressive file that stopped early is still output from the scans it
    // has. A cut baseline image has already delivered what it could, so only its end-of-file code
    // is left to return.
    if (codec->frame_type == JPEG_FRAME_PROGRESSIVE) return jpegdec_progressive_output(codec);
    return ended ? JPEG_ERR_EOF : 0;
}

void jpegdec_destroy_scaled(JpegCodec** var) { jpegdec_destroy(var); }

void jpegdec_close_scaled(JpegCodec** var) { jpegdec_close(var); }

// ---- marker reading ----

ErrorCode jpegdec_seek_marker(Stream* s, bool accept_restart)
{
    // A 0xFF at a window's end is carried into the next window.
    bool carried = false;
    // Each round maps a window without moving the stream; only the commit moves it. On success the
    // stream stands on the 0xFF of the marker, so that the caller can read the pair again.
    for (;;) {
        u64 left = 0;
        ErrorCode e = stream_remaining(s, &left);
        if (e) return e;
        if (!left) return JPEG_ERR_EOF;
        u32 n = left < JPEG_SEEK_WINDOW ? (u32)left : JPEG_SEEK_WINDOW;
        const void* pv;
        e = stream_map_read(s, n, &pv);
        if (e) return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
        const u8* p = (const u8*)pv;
        // Decides whether a byte after 0xFF makes a marker. 0xFF 00 is a data byte of 0xFF in
        // coded data, not a marker, and D0 to D7 are restart markers, which count only if the
        // caller wants them.
        auto stops = [&](u8 x) { return x != 0 && (accept_restart || x < 0xD0 || x > 0xD7); };
        if (carried && stops(p[0]) && p[0] != 0xFF) {
            // The pair began in the last window: step back onto its 0xFF.
            e = stream_seek(s, -1, STREAM_ORIGIN_CUR);
            return e;
        }
        // Stops one byte short, because a pair needs both bytes. The last byte of the window is
        // looked at through the carried flag instead; a window of one byte skips this loop
        // altogether.
        for (u32 i = 0; i + 1 < n; i++)
            if (p[i] == 0xFF && stops(p[i + 1])) {
                if (p[i + 1] == 0xFF) continue;  // fill byte: the marker is the next pair
                return stream_map_read_commit(s, i);
            }
        carried = p[n - 1] == 0xFF;
        e = stream_map_read_commit(s, n);
        if (e && e != STREAM_ERR_EOF) return e;
    }
}

static ErrorCode parse_skip(JpegCodec*, Stream*, u32);
static ErrorCode parse_unsupported(JpegCodec*, Stream*, u32) { return JPEG_ERR_UNSUPPORTED; }
static ErrorCode parse_invalid(JpegCodec*, Stream*, u32) { return JPEG_ERR_INVALID; }
static ErrorCode parse_sof(JpegCodec*, Stream*, u32);
static ErrorCode parse_dht(JpegCodec*, Stream*, u32);
static ErrorCode parse_soi(JpegCodec*, Stream*, u32);
static ErrorCode parse_eoi(JpegCodec*, Stream*, u32);
static ErrorCode parse_sos(JpegCodec*, Stream*, u32);
static ErrorCode parse_dqt(JpegCodec*, Stream*, u32);
static ErrorCode parse_dri(JpegCodec*, Stream*, u32);
static ErrorCode parse_app0(JpegCodec*, Stream*, u32);
static ErrorCode parse_app1(JpegCodec*, Stream*, u32);
static ErrorCode parse_app2(JpegCodec*, Stream*, u32);

// A parser is called with the stream just past the two marker bytes and must leave it behind its
// segment, or for a scan behind the coded data. Its error code ends the marker reading.
typedef ErrorCode (*JpegMarkerParser)(JpegCodec* codec, Stream* s, u32 marker);

// Indexed by the marker's low six bits (0xC0 to 0xFF).
static const JpegMarkerParser JPEG_MARKER_PARSERS[64] = {
    parse_sof,         parse_unsupported, parse_sof,         parse_unsupported,  // C0-C3
    parse_dht,         parse_unsupported, parse_unsupported, parse_unsupported,  // C4-C7
    parse_unsupported, parse_unsupported, parse_unsupported, parse_unsupported,  // C8-CB
    parse_unsupported, parse_unsupported, parse_unsupported, parse_unsupported,  // CC-CF
    parse_invalid,     parse_invalid,     parse_invalid,     parse_invalid,      // D0-D3
    parse_invalid,     parse_invalid,     parse_invalid,     parse_invalid,      // D4-D7
    parse_soi,         parse_eoi,         parse_sos,         parse_dqt,          // D8-DB
    parse_unsupported, parse_dri,         parse_unsupported, parse_unsupported,  // DC-DF
    parse_app0,        parse_app1,        parse_app2,        parse_skip,         // E0-E3
    parse_skip,        parse_skip,        parse_skip,        parse_skip,         // E4-E7
    parse_skip,        parse_skip,        parse_skip,        parse_skip,         // E8-EB
    parse_skip,        parse_skip,        parse_skip,        parse_skip,         // EC-EF
    parse_unsupported, parse_unsupported, parse_unsupported, parse_unsupported,  // F0-F3
    parse_unsupported, parse_unsupported, parse_unsupported, parse_unsupported,  // F4-F7
    parse_unsupported, parse_unsupported, parse_unsupported, parse_unsupported,  // F8-FB
    parse_unsupported, parse_unsupported, parse_skip,        parse_invalid,      // FC-FF
};

// Reports the bytes consumed since marker_pos to the progress callback and turns a false answer
// into ERR_CANCELLED. A quantisation segment with one table reports 2 + 2 + 65 = 69 bytes. It does
// not move marker_pos; jpegdec_read_marker and parse_sos do that.
ErrorCode jpegdec_segment_progress(JpegCodec* codec)
{
    u64 now = 0;
    stream_tell(codec->stream, &now);
    u32 amount = now > codec->marker_pos ? (u32)(now - codec->marker_pos) : 0;
    if (amount && codec->progress && !codec->progress(codec->user, amount)) return ERR_CANCELLED;
    return 0;
}

// Reads one marker and runs its parser, first skipping any garbage in front of it. For a
// start-of-scan marker this includes decoding the scan, so a single call can take most of the
// decode.
ErrorCode jpegdec_read_marker(JpegCodec* codec)
{
    Stream* s = codec->stream;
    // Garbage skipped before the marker counts with its segment, so the
    // progress amounts still add up to the bytes of the file.
    ErrorCode e = stream_tell(s, &codec->marker_pos);
    if (e) return e;
    for (;;) {
        u8 b[2];
        u32 got = 0;
        e = stream_read_some(s, b, 2, &got);
        if (e && e != STREAM_ERR_EOF) return e;
        // Fewer than two bytes cannot hold a marker. The answer of the progress callback is
        // ignored here because the read ends with an error anyway.
        if (got < 2) {
            jpegdec_segment_progress(codec);
            jpeg_report_error(codec, L"Reached the end of file.");
            return JPEG_ERR_EOF;
        }
        if (b[0] != 0xFF) {
            // Garbage between segments: scan on from the second byte read.
            if ((e = stream_seek(s, -1, STREAM_ORIGIN_CUR))) return e;
            e = jpegdec_seek_marker(s, false);
            if (e == JPEG_ERR_EOF) {
                // Moves to the end so that the garbage passed over is included in the last
                // progress amount.
                stream_seek(s, 0, STREAM_ORIGIN_END);
                jpegdec_segment_progress(codec);
                jpeg_report_error(codec, L"Lost marker.");
                return JPEG_ERR_EOF;
            }
            if (e) return e;
            continue;
        }
        if (b[1] >= 0xC0 && b[1] <= 0xFE) {
            // Marker 0xDB gives index 0x1B = 27, the quantisation table parser. The range test
            // above keeps 0xFF out, and the mask keeps the index below 64.
            e = JPEG_MARKER_PARSERS[b[1] & 0x3F](codec, s, b[1]);
            if (e) return e;
            return jpegdec_segment_progress(codec);
        }
        if (b[1] == 0x01 || b[1] == 0x02) return JPEG_ERR_UNSUPPORTED;
        return JPEG_ERR_INVALID;
    }
}

// A segment body read piece by piece, never past its length.
struct Segment {
    Stream* s;
    u32 left;  // body bytes not yet read
};

// The stream has its own end-of-file code; callers of the decoder are given the JPEG one, which
// the decode functions test for.
static inline ErrorCode eof_code(ErrorCode e) { return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e; }

// Reads the length field and sets up the body count. The length includes its own two bytes: 2
// means an empty body, and anything less is invalid.
static ErrorCode segment_begin(Stream* s, Segment* seg)
{
    u8 lb[2];
    ErrorCode e = stream_read(s, lb, 2);
    if (e) return eof_code(e);
    u32 len = be16(lb);
    if (len < 2) return JPEG_ERR_INVALID;
    seg->s = s;
    seg->left = len - 2;
    return 0;
}

static ErrorCode segment_read(Segment* seg, void* buf, u32 n)
{
    // A request beyond the body is refused before the stream is touched, so a segment with a false
    // length cannot make a parser read into the next one.
    if (n > seg->left) return JPEG_ERR_INVALID;
    seg->left -= n;
    return n ? eof_code(stream_read(seg->s, buf, n)) : 0;
}

// Moves past what the parser did not read.
static ErrorCode segment_end(Segment* seg)
{
    if (!seg->left) return 0;
    u64 remaining = 0;
    ErrorCode e = stream_remaining(seg->s, &remaining);
    if (e) return e;
    // Checked before seeking, since a length may point past the end of a cut file. Going to the
    // end first makes the position match the bytes that were really there.
    if (remaining < seg->left) {
        stream_seek(seg->s, 0, STREAM_ORIGIN_END);
        return JPEG_ERR_EOF;
    }
    e = stream_seek(seg->s, seg->left, STREAM_ORIGIN_CUR);
    seg->left = 0;
    return e;
}

static ErrorCode parse_skip(JpegCodec* codec, Stream* s, u32 marker)
{
    Segment seg;
    ErrorCode e = segment_begin(s, &seg);
    return e ? e : segment_end(&seg);
}

// Application data of this kind is not interpreted, only stepped over.
static ErrorCode parse_app1(JpegCodec* codec, Stream* s, u32 marker) { return parse_skip(codec, s, marker); }

// Has no length field or body. A second start marker is refused rather than taken as the start of
// another image.
static ErrorCode parse_soi(JpegCodec* codec, Stream*, u32)
{
    if (codec->flags & JPEG_SEEN_SOI) return JPEG_ERR_INVALID;
    codec->flags |= JPEG_SEEN_SOI;
    return 0;
}

// Sets the flag that ends the loops of the decode functions; read_to_frame takes it as an error,
// as no frame has come yet.
static ErrorCode parse_eoi(JpegCodec* codec, Stream*, u32)
{
    codec->flags |= JPEG_SEEN_EOI;
    return 0;
}

static ErrorCode parse_app0(JpegCodec* codec, Stream* s, u32)
{
    Segment seg;
    ErrorCode e = segment_begin(s, &seg);
    if (e) return e;
    // 14 bytes are the smallest JFIF body: signature 5, version 2, unit 1, densities 4, thumbnail
    // size 2. They fill head from offset 2 to its end.
    if (seg.left < 14) return JPEG_ERR_INVALID;
    u8 head[16];
    if ((e = segment_read(&seg, head + 2, 14))) return e;
    const u8* d = head;  // offsets counted from the length field
    // Comparing 5 bytes includes the zero that ends the signature. Another signature is only
    // logged, and the densities keep their earlier values.
    if (memcmp(d + 2, "JFIF", 5) == 0) {
        codec->jfif_version = (u16)be16(d + 7);
        codec->density_unit = d[9];
        codec->x_density = (u16)be16(d + 10);
        codec->y_density = (u16)be16(d + 12);
    } else {
        wchar_t text[6];
        // Bytes outside printable ASCII become dots, so that the log line stays readable whatever
        // the file holds.
        for (int i = 0; i < 5; i++) text[i] = d[2 + i] >= 32 && d[2 + i] <= 126 ? d[2 + i] : L'.';
        text[5] = 0;
        jpeg_report_error(codec, L"[APP0] Illegal signature. (%s)", text);
    }
    codec->flags |= JPEG_SEEN_APP0;
    return segment_end(&seg);
}

// Collects one chunk of an ICC profile. The head is 16 bytes: length 2, signature with its zero
// 12, chunk number 1, chunk count 1. Any other APP2 segment is skipped.
static ErrorCode parse_app2(JpegCodec* codec, Stream* s, u32 marker)
{
    u64 start = 0;
    stream_tell(s, &start);
    u8 head[16];
    u32 got = 0;
    ErrorCode e = stream_read_some(s, head, 16, &got);
    if (e && e != STREAM_ERR_EOF) return e;
    if (got < 16 || memcmp(head + 2, "ICC_PROFILE", 12) != 0) {
        // Back to the length field, which parse_skip reads for itself.
        if ((e = stream_seek(s, (i64)start, STREAM_ORIGIN_SET))) return e;
        return parse_skip(codec, s, marker);
    }
    u32 len = be16(head);
    if (len < 16) return JPEG_ERR_INVALID;  // shorter than its own head
    u32 ordinal = head[14], count = head[15];
    // The first chunk fixes the number of slots, and later ones must state the same count. It is a
    // single byte, so there are 255 slots at most.
    if (!codec->icc_chunks) {
        if (!count) {
            jpeg_report_error(codec, L"[APP2] ICC chunk ordinal error. (curord=%d, orgcnt=%d)", ordinal, count);
            return JPEG_ERR_INVALID;
        }
        codec->icc_chunks = (Blob**)mem_alloc_zero(count * sizeof(Blob*));
        if (!codec->icc_chunks) return ERR_NOMEM;
        codec->icc_count = count;
    }
    if (count != codec->icc_count) {
        jpeg_report_error(codec, L"[APP2] ICC chunk count mismatch. (curcnt=%d, orgcnt=%d)", count, codec->icc_count);
        return JPEG_ERR_INVALID;
    }
    if (ordinal < 1 || ordinal > count) {
        jpeg_report_error(codec, L"[APP2] ICC chunk ordinal error. (curord=%d, orgcnt=%d)", ordinal, count);
        return JPEG_ERR_INVALID;
    }
    if (codec->icc_chunks[ordinal - 1]) {
        jpeg_report_error(codec, L"[APP2] ICC chunk number is duplicated.");
        return JPEG_ERR_INVALID;
    }
    // A length of 16 is a chunk without data; it still takes its slot, so the profile can be
    // complete.
    Blob* b = blob_create(len - 16, nullptr);
    if (!b) return ERR_NOMEM;
    if (len > 16 && (e = stream_read(s, b->data, len - 16))) {
        blob_release(&b);
        return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
    }
    codec->icc_chunks[ordinal - 1] = b;
    codec->flags |= JPEG_SEEN_ICC;
    return 0;
}

// Joins the chunks in the order of their numbers, whatever order the file had them in. Gives null
// when no chunk was seen, one is missing or memory runs out. The total fits 32 bits: 255 chunks of
// at most 65519 bytes are under 17 million.
Blob* jpegdec_icc_profile(JpegCodec* codec)
{
    if (!codec->icc_chunks) return nullptr;
    u64 total = 0;
    for (u32 i = 0; i < codec->icc_count; i++) {
        if (!codec->icc_chunks[i]) return nullptr;
        total += codec->icc_chunks[i]->size;
    }
    Blob* out = blob_create((u32)total, nullptr);
    if (!out) return nullptr;
    u8* p = out->data;
    for (u32 i = 0; i < codec->icc_count; i++) {
        memcpy(p, codec->icc_chunks[i]->data, codec->icc_chunks[i]->size);
        p += codec->icc_chunks[i]->size;
    }
    return out;
}

static ErrorCode parse_dqt(JpegCodec* codec, Stream* s, u32)
{
    Segment seg;
    ErrorCode e = segment_begin(s, &seg);
    if (e) return e;
    // A segment may hold several tables of 65 bytes each, an ID byte and 64 values; two tables
    // make a length of 132. A remainder shorter than 65 bytes fails in segment_read.
    while (seg.left) {
        u8 t[65];
        if ((e = segment_read(&seg, t, 65))) return e;
        u32 pq = t[0] >> 4, tq = t[0] & 15;
        if (pq != 0) {
            jpeg_report_error(codec, L"[DQT] Unsupported precision. (Pq=%d)", pq);
            return JPEG_ERR_INVALID;
        }
        if (tq > 3) {
            jpeg_report_error(codec, L"[DQT] Bad quantization table ID. (Tq=%d)", tq);
            return JPEG_ERR_INVALID;
        }
        // The file lists the values in zigzag order; they are stored in natural order to match the
        // coefficient blocks. The tables belong to the codec, not to a scan, so a later segment
        // with the same ID overwrites the earlier one.
        for (int k = 0; k < 64; k++) codec->quant[tq][JPEG_ZIGZAG[k]] = t[1 + k];
        codec->flags |= JPEG_SEEN_DQT;
    }
    return 0;
}

// Gives the scan being prepared, creating it at the first table, restart interval or scan header
// after the previous scan. Settings stay in force in JPEG until redefined, so a new scan starts
// with those of the last one. Returns null only when memory runs out.
JpegScan* jpegdec_current_scan(JpegCodec* codec)
{
    if (codec->scan) return codec->scan;
    JpegScan* sc = (JpegScan*)mem_alloc_zero(sizeof(JpegScan));
    if (!sc) return nullptr;
    if (JpegScan* prev = codec->scans.last) {
        sc->restart_interval = prev->restart_interval;
        for (int i = 0; i < 4; i++) {
            // The table is shared, not copied, hence the extra reference; jpegdec_destroy gives it
            // back. The count is changed atomically.
            if ((sc->dc[i] = prev->dc[i])) InterlockedIncrement(&sc->dc[i]->refs);
            if ((sc->ac[i] = prev->ac[i])) InterlockedIncrement(&sc->ac[i]->refs);
        }
    }
    // Linked in at once, so the list owns the scan and jpegdec_destroy frees it even if its header
    // never arrives or is refused.
    dlist_append((ListHead*)&codec->scans, sc);
    codec->scan = sc;
    return sc;
}

static ErrorCode parse_dht(JpegCodec* codec, Stream* s, u32)
{
    Segment seg;
    ErrorCode e = segment_begin(s, &seg);
    if (e) return e;
    JpegScan* sc = jpegdec_current_scan(codec);
    if (!sc) return ERR_NOMEM;
    while (seg.left) {
        // Holds one table definition: the class and ID byte, 16 counts of codes per length, then
        // up to 256 symbols. The test of n below also keeps the symbols within this buffer.
        u8 t[17 + 256];
        if ((e = segment_read(&seg, t, 17))) return e;
        u32 tc = t[0] >> 4, th = t[0] & 15;
        if (tc > 1) {
            jpeg_report_error(codec, L"[DHT] Bad table class ID. (Tc=%d)", tc);
            return JPEG_ERR_INVALID;
        }
        if (th > 3) {
            jpeg_report_error(codec, L"[DHT] Bad table ID. (Th=%d)", th);
            return JPEG_ERR_INVALID;
        }
        u32 n = 0;
        for (int i = 1; i <= 16; i++) n += t[i];
        // More than 256 codes cannot name distinct byte symbols.
        if (n > 256) return JPEG_ERR_INVALID;
        if ((e = segment_read(&seg, t + 17, n))) return e;
        e = jpeg_huff_build(&sc->dc[0], t);
        if (e == JPEG_ERR_INVALID) jpeg_report_error(codec, L"[DHT] Huffman code lengths over-fill the code space.");
        if (e) return e;
        codec->flags |= JPEG_SEEN_DHT;
    }
    return 0;
}

// The segment has a fixed length of 4, two bytes for the length and two for the interval. The
// value goes to the scan being prepared and is inherited by later scans until another such segment
// changes it.
static ErrorCode parse_dri(JpegCodec* codec, Stream* s, u32)
{
    u8 buf[2];
    u32 len;
    u8 lb[2];
    ErrorCode e = stream_read(s, lb, 2);
    if (e) return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
    len = be16(lb);
    if (len != 4) return JPEG_ERR_INVALID;
    if ((e = stream_read(s, buf, 2))) return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
    JpegScan* sc = jpegdec_current_scan(codec);
    if (!sc) return ERR_NOMEM;
    sc->restart_interval = be16(buf);
    codec->flags |= JPEG_SEEN_DRI;
    return 0;
}

// Divides out the smallest factors, then requires whole up-factors.
static ErrorCode frame_layout(JpegCodec* codec)
{
    // 4 is the largest factor parse_sof lets through, so it is a valid start for the minimum.
    u32 hmin = 4, vmin = 4;
    for (u32 i = 0; i < codec->ncomp; i++) {
        if (codec->comp[i].h < hmin) hmin = codec->comp[i].h;
        if (codec->comp[i].v < vmin) vmin = codec->comp[i].v;
    }
    u32 hmax = 1, vmax = 1;
    for (u32 i = 0; i < codec->ncomp; i++) {
        JpegComponent* c = &codec->comp[i];
        // Factors 2 and 3 in one direction are refused here, since 3 is no multiple of 2. A grey
        // image declared as 2 x 2 becomes 1 x 1 and so gets MCUs of 8 x 8 pixels.
        if (c->h % hmin || c->v % vmin) return JPEG_ERR_INVALID;
        c->h = (u8)(c->h / hmin);
        c->v = (u8)(c->v / vmin);
        if (c->h > hmax) hmax = c->h;
        if (c->v > vmax) vmax = c->v;
    }
    for (u32 i = 0; i < codec->ncomp; i++) {
        JpegComponent* c = &codec->comp[i];
        // Each component must be enlarged by a whole number to reach full resolution: factors 1, 2
        // and 3 together fail because 3 / 2 is not whole. With luma 2 x 2 and chroma 1 x 1, chroma
        // gets up-factors of 2 and 2.
        if (hmax % c->h || vmax % c->v) return JPEG_ERR_INVALID;
        c->up_h = (u8)(hmax / c->h);
        c->up_v = (u8)(vmax / c->v);
    }
    codec->hmax = (u8)hmax;
    codec->vmax = (u8)vmax;
    codec->mcu_width = 8 * (i32)hmax;
    codec->mcu_height = 8 * (i32)vmax;
    codec->mcu_pixels = codec->mcu_width * codec->mcu_height;
    // Rounded up, so a partly covered MCU at the right or bottom edge counts. An image 100 pixels
    // wide with 16-pixel MCUs has (100 + 15) / 16 = 7 columns, and (100 + 7) / 8 = 13 blocks
    // across.
    codec->mcu_cols = (codec->width + codec->mcu_width - 1) / codec->mcu_width;
    codec->mcu_rows = (codec->height + codec->mcu_height - 1) / codec->mcu_height;
    codec->width_blocks = (codec->width + 7) / 8;
    codec->height_blocks = (codec->height + 7) / 8;
    // Both maxima in one byte, the horizontal one in the high half: 2 x 2 gives 0x22.
    codec->sampling = (u8)(hmax << 4 | vmax);
    return 0;
}

// Reads the frame header: sample precision at offset 2, height at 3, width at 5, component count
// at 7, then 3 bytes per component. JPEG_SEEN_SOF is set only after every check and frame_layout
// have passed, so that flag guarantees a usable layout. A second frame header is refused.
static ErrorCode parse_sof(JpegCodec* codec, Stream* s, u32 marker)
{
    if (codec->flags & JPEG_SEEN_SOF) return JPEG_ERR_INVALID;
    Segment seg;
    ErrorCode e = segment_begin(s, &seg);
    if (e) return e;
    u8 d[8 + 3 * 255];  // offsets counted from the length field
    if ((e = segment_read(&seg, d + 2, 6))) return e;
    // 0xC0 gives 0 and 0xC2 gives 2; the marker table sends no other frame type here.
    codec->frame_type = (u8)(marker & 15);
    if (d[2] != 8) {
        jpeg_report_error(codec, L"[SOF] Unsupported sample precision. (P=%d)", d[2]);
        return JPEG_ERR_INVALID;
    }
    u32 nf = d[7];
    if (nf != 1 && nf != 3) {
        // Kept for the open functions, which pass it on to the caller after the failure.
        codec->refused_ncomp = (u8)nf;
        jpeg_report_error(codec, L"[SOF] Unsupported number of image components. (Nf=%d)", nf);
        return JPEG_ERR_INVALID;
    }
    if ((e = segment_read(&seg, d + 8, 3 * nf))) return e;
    codec->precision = 8;
    codec->height = (i32)be16(d + 3);
    codec->width = (i32)be16(d + 5);
    // A height of 0 would announce a DNL segment, which this decoder does not take.
    if (!codec->width || !codec->height) return JPEG_ERR_INVALID;
    codec->ncomp = (u8)nf;
    for (u32 i = 0; i < nf; i++) {
        const u8* c = d + 8 + 3 * i;
        u32 h = c[1] >> 4, v = c[1] & 15, tq = c[2];
        if (h < 1 || h > 4) {
            jpeg_report_error(codec, L"[SOF] Bad sampling factor. (H=%d)", h);
            return JPEG_ERR_INVALID;
        }
        if (v < 1 || v > 4) {
            jpeg_report_error(codec, L"[SOF] Bad sampling factor. (V=%d)", v);
            return JPEG_ERR_INVALID;
        }
        if (tq > 3) {
            jpeg_report_error(codec, L"[SOF] Bad quantization table ID. (Tq=%d)", tq);
            return JPEG_ERR_INVALID;
        }
        // Scan headers name components by this ID, so two components with the same one could not
        // be told apart.
        for (u32 j = 0; j < i; j++)
            if (codec->comp[j].id == c[0]) return JPEG_ERR_INVALID;
        codec->comp[i].id = c[0];
        codec->comp[i].h = (u8)h;
        codec->comp[i].v = (u8)v;
        codec->comp[i].tq = (u8)tq;
    }
    if ((e = frame_layout(codec))) return e;
    codec->flags |= JPEG_SEEN_SOF;
    return segment_end(&seg);
}

// Checks a scan header against the frame and the tables, stores it in the current scan and decodes
// the coded data that follows. Start, quantisation, Huffman and frame segments must all have come
// before.
static ErrorCode parse_sos(JpegCodec* codec, Stream* s, u32)
{
    const u32 need = JPEG_SEEN_SOI | JPEG_SEEN_DQT | JPEG_SEEN_DHT | JPEG_SEEN_SOF;
    if ((codec->flags & need) != need) return JPEG_ERR_INVALID;
    if (codec->frame_type != JPEG_FRAME_BASELINE && codec->frame_type != JPEG_FRAME_PROGRESSIVE)
        return JPEG_ERR_UNSUPPORTED;
    u8 d[2 + 1 + 8 + 3];
    u8 lb[2];
    ErrorCode e = stream_read(s, lb, 2);
    if (e) return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
    u32 len = be16(lb);
    if (len < 6 || len > sizeof d) return JPEG_ERR_INVALID;
    if ((e = stream_read(s, d, len - 2))) return e == STREAM_ERR_EOF ? JPEG_ERR_EOF : e;
    u32 ns = d[0];
    // The length must match the component count exactly: 6 + 2 x 3 = 12 for three components. A
    // count of 4 passes here but fails below, because a frame has at most 3 components and
    // repeated ones are refused.
    if (ns < 1 || ns > 4 || len != 6 + 2 * ns) return JPEG_ERR_INVALID;
    JpegScan* sc = jpegdec_current_scan(codec);
    if (!sc) return ERR_NOMEM;
    u32 blocks = 0;
    for (u32 i = 0; i < ns; i++) {
        u32 id = d[1 + 2 * i], td = d[2 + 2 * i] >> 4, ta = d[2 + 2 * i] & 15;
        if (td > 3) {
            jpeg_report_error(codec, L"[SOS] Bad DC huffman table ID. (Td=%d)", td);
            return JPEG_ERR_INVALID;
        }
        if (ta > 3) {
            jpeg_report_error(codec, L"[SOS] Bad AC huffman table ID. (Ta=%d)", ta);
            return JPEG_ERR_INVALID;
        }
        u32 ci = 0;
        while (ci < codec->ncomp && codec->comp[ci].id != id) ci++;
        if (ci == codec->ncomp) {
            jpeg_report_error(codec, L"[SOS] Bad component ID. (ID=%d)", id);
            return JPEG_ERR_INVALID;
        }
        for (u32 j = 0; j < i; j++)
            if (sc->entries[j].component == ci) return JPEG_ERR_INVALID;
        // The component is stored by its index in the frame, not by its ID, with the factors left
        // after frame_layout.
        sc->entries[i] = {(u8)ci, codec->comp[ci].h, codec->comp[ci].v, (u8)td, (u8)ta};
        blocks += (u32)codec->comp[ci].h * codec->comp[ci].v;
    }
    // After the component list come the first and last coefficient index of the scan and a byte
    // with the previous and current bit position for successive approximation.
    u32 ss = d[1 + 2 * ns], se = d[2 + 2 * ns], ah = d[3 + 2 * ns] >> 4, al = d[3 + 2 * ns] & 15;
    if (codec->frame_type == JPEG_FRAME_BASELINE) {
        // A wrong range is only logged, because a baseline scan always covers all 64 coefficients;
        // the values are replaced below. Non-zero bit positions are refused.
        if (ss != 0 || se != 63)
            jpeg_report_error(codec, L"[SOS] Bad spectral range for baseline DCT. (ss=%d, se=%d)", ss, se);
        if (ah || al) {
            jpeg_report_error(codec, L"[SOS] Bad bits range for baseline DCT. (ah=%d, al=%d)", ah, al);
            return JPEG_ERR_INVALID;
        }
        ss = 0;
        se = 63;
        // One interleaved scan of every component in frame order.
        if (ns != codec->ncomp || (codec->flags & JPEG_SEEN_SOS)) return JPEG_ERR_UNSUPPORTED;
        for (u32 i = 0; i < ns; i++)
            if (sc->entries[i].component != i) return JPEG_ERR_UNSUPPORTED;
    } else {
        if (ss > se || ss > 63 || se > 63) {
            jpeg_report_error(codec, L"[SOS] Bad spectral range for progressive DCT. (ss=%d, se=%d)", ss, se);
            return JPEG_ERR_INVALID;
        }
        if (ah == 0 && al > 13) {
            jpeg_report_error(codec, L"[SOS] Bad bits range for spectral selection of progressive DCT. (ah=%d, al=%d)",
                              0, al);
            return JPEG_ERR_INVALID;
        }
        if (ah > 0 && (al > ah || ah > 13 || al > 13)) {
            jpeg_report_error(codec,
                              L"[SOS] Bad bits range for successive approximation of progressive DCT. (ah=%d, al=%d)",
                              ah, al);
            return JPEG_ERR_INVALID;
        }
        // AC coefficients are coded one component at a time.
        if (se > 0 && ns != 1) return JPEG_ERR_INVALID;
    }
    // Luma 2 x 2 with two chroma components 1 x 1 makes 4 + 1 + 1 = 6 blocks. A scan of a single
    // component is exempt, as its MCU is one block whatever its factors are.
    if (ns > 1 && blocks > JPEG_MCU_BLOCKS_MAX) return JPEG_ERR_INVALID;
    // Every table the scan decodes with must be present.
    for (u32 i = 0; i < ns; i++) {
        // A DC refinement scan (ah above 0) reads plain bits and needs no Huffman table. Scans
        // with AC coefficients need their table in first and refinement passes alike.
        bool need_dc = ss == 0 && ah == 0, need_ac = se > 0;
        if ((need_dc && !sc->dc[sc->entries[i].td]) || (need_ac && !sc->ac[sc->entries[i].ta]))
            return JPEG_ERR_INVALID;
    }
    sc->ns = (u8)ns;
    sc->ss = (u8)ss;
    sc->se = (u8)se;
    sc->ah = (u8)ah;
    sc->al = (u8)al;
    codec->flags |= JPEG_SEEN_SOS;
    // Counts the marker and header before the coded data, and gives the caller a chance to cancel
    // before the scan starts.
    if ((e = jpegdec_segment_progress(codec))) return e;
    e = codec->frame_type == JPEG_FRAME_BASELINE ? jpegdec_baseline_scan(codec) : jpegdec_progressive_scan(codec);
    // The scan stays in the codec's list but is closed: the next table, restart interval or scan
    // header starts a new one that inherits from it.
    codec->scan = nullptr;
    // The scan's data was reported as it was decoded.
    stream_tell(s, &codec->marker_pos);
    return e;
}
