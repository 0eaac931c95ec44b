// The Save Image dialog: the options of the target type beside a preview of
// the image as it will be written. For JPEG the preview is the encoder's own
// reconstruction and the dialog shows the size of the coded file, which the
// save then writes unchanged. The work runs on the session thread as
// sessions of one kind, so a newer update stops a running encode instead of
// queueing behind it; the dialog only queues them and shows their replies.
#include "ui/saveimage.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/session.h"
#include "fileio/exportcomp.h"
#include "fileio/filejob.h"
#include "fileio/imgcodec.h"
#include "fileio/imgfile.h"
#include "foundation/blob.h"
#include "foundation/err.h"
#include "foundation/fs.h"
#include "foundation/memstream.h"
#include "foundation/wsb.h"
#include "history/bgtask.h"
#include "history/histmem.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/movesession.h"
#include "toolkit/dlgtemplate.h"
#include "transform/canvas_resample.h"
#include "transform/resample.h"
#include "transform/resample_run.h"
#include "ui/canvasdialogs.h"
#include "ui/resolution.h"

#include <commctrl.h>
#include <wchar.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

enum : WORD {
    ID_QUALITY = 101,
    ID_CHROMA_H = 102,
    ID_CHROMA_V = 103,
    ID_QUALITY_VALUE = 104,
    // The pixel format radios: ID_FORMAT + the option value (1 to 5).
    ID_FORMAT = 110,
    // The own and PSD types' one colour mode radio.
    ID_COLOR_MODE = 120,
    ID_PREVIEW = 130,
    ID_ZOOM = 131,
    ID_ZOOM_OUT = 132,
    ID_ZOOM_IN = 133,
    ID_ZOOM_100 = 134,
    ID_ORIGINAL = 135,
    ID_CHANGE_SIZE = 136,
    ID_CANVAS_PIXELS = 140, // three labels: pixels, print size, resolution
    ID_SAVE_PIXELS = 143,
    ID_FILE_SIZE = 150,
    ID_RATE = 151,
    ID_PROGRESS = 152,
    ID_PROGRESS_TEXT = 153,
};

// Every update of the preview is a session of this kind: a newer one queued
// stops the encode of the one running.
constexpr SessionKind kSessionKind = SAVE_IMAGE_SESSION_KIND;
constexpr UINT_PTR kProgressTimer = 1;

const wchar_t* const k_format_texts[] = {
    L"",
    L"24bpp RGB (R8:G8:B8)",
    L"32bpp RGB (X8:R8:G8:B8)",
    L"32bpp Opacity+RGB (A8:R8:G8:B8)",
    L"8bpp Grayscale (G8)",
    L"16bpp Opacity+Gray (A8:G8)",
};

// The zoom drop-down: 100 % first (its value 0 stands for it), then the
// steps from 1/128 to 64 times, in 16.16.
const u32 k_zooms[] = {512,    1024,   2048,   4096,    8192,    16384,   32768,   65536,   131072,  262144,  393216,
                       524288, 655360, 786432, 1048576, 1310720, 1703936, 2097152, 2621440, 3407872, 4194304};
constexpr u32 kZoomCount = sizeof k_zooms / sizeof k_zooms[0];
constexpr u32 kZoom100 = 65536;

// What an update session computes with: copied into the session.
struct UpdateRequest {
    struct SaveImageState* s;
    u8 file_options[FILE_JOB_OPTIONS_BYTES];
    u8 quality, chroma_h, chroma_v;
    u8 converted; // not "Original Image"
    u8 part;      // the live preview of a slider drag: only `area`, no size
    Rect area;
};

struct SaveImageState {
    FileJob* job;
    u8* resize_settings; // the Change Save Size dialog's five bytes, or null
    bool jpeg;
    bool grey;     // a greyscale canvas: its option lives in the grey slot
    bool exporting;
    u8 formats[5]; // the radios offered, in order; 0 ends
    u8 chosen;     // the checked one
    u8 quality, chroma_h, chroma_v;
    bool original;
    bool cancelled;
    HWND dialog, preview;
    i32 width, height; // the save size

    // The view: 16.16 zoom and the image point at the client's top-left.
    u32 zoom;
    double view_x, view_y;
    bool dragging;
    POINT drag_from;
    double drag_view_x, drag_view_y;
    // Layout on resizing: the first client size and each control's rect.
    SIZE first_client;
    std::vector<std::pair<HWND, RECT>> placed;

    // Shared with the sessions (under `lock`).
    CRITICAL_SECTION lock;
    std::vector<u32> shown;  // what the preview paints (user-interface thread)
    std::vector<u32> ready;  // the newest finished frame, for the next reply
    bool ready_new;
    SectorMemoryStream* coded; // the newest full JPEG encode
    u8 coded_quality, coded_chroma_h, coded_chroma_v;
    u64 coded_size;
    bool size_known;
    volatile LONG progress_done, progress_total;
    // Session thread only.
    std::vector<u32> frame;
    u8 composite_options[FILE_JOB_OPTIONS_BYTES];
    bool composite_original;
    bool composite_made;
};

u8& option_slot(SaveImageState* s)
{
    return s->job->file_options[2 * s->job->file_type + (s->grey ? 1 : 0)];
}

// The radios of a type for the canvas's colour mode, and the one that an
// automatic option (0) stands for: with alpha on a transparent canvas.
void offered_formats(SaveImageState* s, bool transparent)
{
    const u32 type = s->job->file_type;
    const u8 none[5] = {};
    memcpy(s->formats, none, sizeof s->formats);
    u8 automatic = 0;
    if (s->grey) {
        if (type == FILE_TYPE_PNG) {
            s->formats[0] = EXPORT_OPTION_GREY, s->formats[1] = EXPORT_OPTION_GREY_ALPHA;
            automatic = transparent ? EXPORT_OPTION_GREY_ALPHA : EXPORT_OPTION_GREY;
        } else if (type == FILE_TYPE_BMP || type == FILE_TYPE_JPEG || type == FILE_TYPE_TGA) {
            s->formats[0] = automatic = EXPORT_OPTION_GREY;
        }
    } else if (type == FILE_TYPE_BMP) {
        s->formats[0] = EXPORT_OPTION_RGB, s->formats[1] = EXPORT_OPTION_RGB_CLEARED_ALPHA;
        s->formats[2] = EXPORT_OPTION_RGBA;
        automatic = transparent ? EXPORT_OPTION_RGBA : EXPORT_OPTION_RGB;
    } else if (type == FILE_TYPE_PNG || type == FILE_TYPE_TGA) {
        s->formats[0] = EXPORT_OPTION_RGB, s->formats[1] = EXPORT_OPTION_RGBA;
        automatic = transparent ? EXPORT_OPTION_RGBA : EXPORT_OPTION_RGB;
    } else if (type == FILE_TYPE_JPEG) {
        s->formats[0] = automatic = EXPORT_OPTION_RGB;
    }
    const u8 stored = type < FILE_TYPE_OTHER ? option_slot(s) : 0;
    s->chosen = automatic;
    for (u8 f : s->formats)
        if (f && f == stored) s->chosen = stored;
}

const wchar_t* group_heading(u32 type)
{
    switch (type) {
    case FILE_TYPE_NEV2: return L"NEV2 File";
    case FILE_TYPE_PSD:
    case FILE_TYPE_PSB: return L"PSD/PSB File";
    case FILE_TYPE_BMP: return L"BMP File";
    case FILE_TYPE_JPEG: return L"JPEG File";
    case FILE_TYPE_PNG: return L"PNG File";
    case FILE_TYPE_TGA: return L"TGA File";
    default: return L"";
    }
}

// ---------------------------------------------------------------------------
// Session thread: the composite, the frame, the JPEG size.

// The export composite of the options: what the writer will read. For
// "Original Image" of a type that could keep alpha, the canvas as it looks
// (alpha kept on a transparent canvas), not flattened by the chosen format.
ErrorCode composite_for(SaveImageState* s, const UpdateRequest* u)
{
    FileJob* job = s->job;
    const bool original = !u->converted && !s->jpeg;
    if (s->composite_made && s->composite_original == original &&
        !memcmp(s->composite_options, u->file_options, FILE_JOB_OPTIONS_BYTES))
        return 0;
    u8 options[FILE_JOB_OPTIONS_BYTES];
    memcpy(options, u->file_options, sizeof options);
    if (original && job->file_type < FILE_TYPE_OTHER)
        options[2 * job->file_type + (s->grey ? 1 : 0)] = s->grey ? EXPORT_OPTION_GREY_ALPHA : EXPORT_OPTION_RGBA;
    memcpy(job->file_options, options, sizeof options);
    export_composite_release(job);
    s->composite_made = false;
    const ErrorCode e = export_composite_prepare(job, false);
    // The job goes to the save with the chosen options.
    memcpy(job->file_options, u->file_options, FILE_JOB_OPTIONS_BYTES);
    if (e) return e;
    memcpy(s->composite_options, u->file_options, FILE_JOB_OPTIONS_BYTES);
    s->composite_original = original;
    s->composite_made = true;
    return 0;
}

// Composite rows into the frame; transparent pixels over a checkerboard of
// 8-pixel squares, as the views show transparency.
ErrorCode frame_from_composite(SaveImageState* s)
{
    FileJob* job = s->job;
    const i32 w = s->width, h = s->height;
    s->frame.resize((size_t)w * h);
    ImageCodec codec = {};
    codec.layout = IMAGE_LAYOUT_BGRA32;
    const bool alpha = job->intg_alpha != 0;
    for (i32 y = 0; y < h; y++) {
        u32* row = s->frame.data() + (size_t)y * w;
        for (i32 x0 = 0; x0 < w; x0 += IMG_PIECE_PIXELS) {
            const i32 x1 = w - x0 > IMG_PIECE_PIXELS ? x0 + IMG_PIECE_PIXELS : w;
            if (ErrorCode e = img_rows_from_composite(job, x0, x1, y, row + x0, 32, &codec)) return e;
        }
        for (i32 x = 0; x < w; x++) {
            const u32 p = row[x];
            if (!alpha) {
                row[x] = p & 0xFFFFFFu;
                continue;
            }
            // Straight alpha a over the square's grey g: c a + g (1 - a).
            const u32 a = p >> 24, g = ((x >> 3) + (y >> 3)) & 1 ? 0xCC : 0xFF;
            u32 out = 0;
            for (int k = 0; k < 3; k++) {
                const u32 c = (p >> (8 * k)) & 0xFF;
                out |= ((c * a + g * (255 - a) + 127) / 255) << (8 * k);
            }
            row[x] = out;
        }
    }
    return 0;
}

void frame_decoded(void* user, i32 x, i32 y, i32 w, i32 h, const u32* px, i32 stride)
{
    auto* s = static_cast<SaveImageState*>(user);
    if (!px) return;
    for (i32 r = y; r < y + h && r < s->height; r++)
        for (i32 c = x; c < x + w && c < s->width; c++)
            s->frame[(size_t)r * s->width + c] = px[(size_t)(r - y) * stride + (c - x)] & 0xFFFFFFu;
}

// Goes on while no newer update waits; counts the coded samples.
bool encode_go_on(void* user, u32 amount)
{
    auto* s = static_cast<SaveImageState*>(user);
    InterlockedExchangeAdd(&s->progress_done, (LONG)(amount / 64));
    return !session_sync_kind_queued(kSessionKind);
}

void frame_ready(SaveImageState* s)
{
    EnterCriticalSection(&s->lock);
    s->ready = s->frame;
    s->ready_new = true;
    LeaveCriticalSection(&s->lock);
}

void update_session(Session* session)
{
    const auto* u = static_cast<const UpdateRequest*>(session->data);
    SaveImageState* s = u->s;
    FileJob* job = s->job;
    if (session_sync_kind_queued(kSessionKind)) return; // a newer one replaces it
    ErrorCode e = composite_for(s, u);
    if (!e && (!s->jpeg || !u->converted || s->frame.empty())) e = frame_from_composite(s);
    if (e || !s->jpeg) {
        if (!e) frame_ready(s);
        InterlockedExchange(&s->progress_done, s->progress_total);
        return;
    }
    JpegCompositeOptions o = {};
    o.quality = u->quality;
    o.chroma_h = u->chroma_h;
    o.chroma_v = u->chroma_v;
    o.user = s;
    o.go_on = encode_go_on;
    if (u->converted) o.decoded = frame_decoded;
    if (u->part) {
        o.area = &u->area;
        SectorMemoryStream* none = nullptr;
        if (!jpeg_encode_composite(job, &o, &none)) frame_ready(s);
        return;
    }
    InterlockedExchange(&s->progress_done, 0);
    InterlockedExchange(&s->progress_total, (LONG)(jpeg_raw_size(job) / 64 + 1));
    SectorMemoryStream* coded = nullptr;
    e = jpeg_encode_composite(job, &o, &coded);
    if (e) return; // stopped for a newer update, or failed: the last result stays
    u64 size = 0;
    memstream_get_size(coded, &size);
    frame_ready(s);
    EnterCriticalSection(&s->lock);
    memstream_destroy(&s->coded);
    s->coded = coded;
    s->coded_size = size;
    s->coded_quality = u->quality;
    s->coded_chroma_h = u->chroma_h;
    s->coded_chroma_v = u->chroma_v;
    s->size_known = true;
    LeaveCriticalSection(&s->lock);
    InterlockedExchange(&s->progress_done, s->progress_total);
}

void open_session(Session* session)
{
    auto* s = static_cast<SaveImageState*>(session->data);
    if (s->job->canvas) canvas_commit_pending(s->job->canvas);
}

void end_session(Session* session)
{
    auto* s = static_cast<SaveImageState*>(session->data);
    FileJob* job = s->job;
    export_composite_release(job);
    s->composite_made = false;
    // Cancelled: a resized copy goes; after OK the save writes it.
    if (s->cancelled && job->source_canvas && job->canvas != job->source_canvas) {
        canvas_destroy(&job->canvas);
        job->canvas = job->source_canvas;
    }
}

struct ResizeRequest {
    SaveImageState* s;
    CanvasFormat format;
    u32 mode;
    ErrorCode error;
};

bool same_format(const CanvasFormat& a, const CanvasFormat& b)
{
    return a.width == b.width && a.height == b.height && a.resolution == b.resolution && a.size_unit == b.size_unit &&
           a.resolution_unit == b.resolution_unit;
}

// A new save size: the copy is made from the source canvas, never from an
// earlier copy; the source serves itself at its own format. The previous
// copy goes only once the new one is in place.
void resize_session(Session* session)
{
    auto* r = static_cast<ResizeRequest*>(session->data);
    SaveImageState* s = r->s;
    FileJob* job = s->job;
    Canvas* source = job->source_canvas ? job->source_canvas : job->canvas;
    Canvas* made = source;
    if (!same_format(r->format, source->format)) {
        r->error = save_image_resize_copy(source, &r->format, r->mode, &made);
        if (r->error) return;
    }
    export_composite_release(job);
    s->composite_made = false;
    if (job->canvas != source && job->canvas != made) canvas_destroy(&job->canvas);
    job->source_canvas = source;
    job->canvas = made;
    s->width = made->width;
    s->height = made->height;
    s->frame.clear();
    EnterCriticalSection(&s->lock);
    memstream_destroy(&s->coded);
    s->size_known = false;
    s->ready.clear();
    s->ready_new = false;
    LeaveCriticalSection(&s->lock);
}

// ---------------------------------------------------------------------------
// The dialog's side.

void show_progress(SaveImageState* s)
{
    const LONG total = s->progress_total, done = s->progress_done;
    const int percent = total > 0 ? (int)((i64)(done < total ? done : total) * 100 / total) : 100;
    SendDlgItemMessageW(s->dialog, ID_PROGRESS, PBM_SETPOS, (WPARAM)percent, 0);
    wchar_t text[16];
    wsb_format(text, NEV_COUNTOF(text), L"%d%%", percent);
    SetDlgItemTextW(s->dialog, ID_PROGRESS_TEXT, text);
}

void compression_result_show(SaveImageState* s)
{
    if (!s->jpeg) return;
    wchar_t size_text[32] = L"", rate_text[32] = L"";
    EnterCriticalSection(&s->lock);
    const bool known = s->size_known;
    const u64 size = s->coded_size;
    LeaveCriticalSection(&s->lock);
    if (known && size) {
        file_size_text(size_text, NEV_COUNTOF(size_text), size);
        const double raw = (double)s->width * s->height * 3;
        wsb_format(rate_text, NEV_COUNTOF(rate_text), L"1/%.2f", raw / (double)size);
    }
    SetDlgItemTextW(s->dialog, ID_FILE_SIZE, size_text);
    SetDlgItemTextW(s->dialog, ID_RATE, rate_text);
}

void update_reply(Session* record, u32)
{
    const auto* u = static_cast<const UpdateRequest*>(record->data);
    SaveImageState* s = u->s;
    EnterCriticalSection(&s->lock);
    const bool fresh = s->ready_new;
    if (fresh) s->shown.swap(s->ready);
    s->ready_new = false;
    LeaveCriticalSection(&s->lock);
    if (fresh && s->preview) InvalidateRect(s->preview, nullptr, FALSE);
    if (!u->part) compression_result_show(s);
    show_progress(s);
}

// The part of the image in the preview's client area.
Rect visible_area(SaveImageState* s)
{
    RECT c;
    GetClientRect(s->preview, &c);
    const double scale = s->zoom / 65536.0;
    Rect r;
    r.left = (i32)std::floor(s->view_x);
    r.top = (i32)std::floor(s->view_y);
    r.right = (i32)std::ceil(s->view_x + c.right / scale);
    r.bottom = (i32)std::ceil(s->view_y + c.bottom / scale);
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    if (r.right > s->width) r.right = s->width;
    if (r.bottom > s->height) r.bottom = s->height;
    return r;
}

void queue_update(SaveImageState* s, bool part)
{
    UpdateRequest u = {};
    u.s = s;
    memcpy(u.file_options, s->job->file_options, sizeof u.file_options);
    if (s->chosen && s->job->file_type < FILE_TYPE_OTHER)
        u.file_options[2 * s->job->file_type + (s->grey ? 1 : 0)] = s->chosen;
    u.quality = s->quality;
    u.chroma_h = s->chroma_h;
    u.chroma_v = s->chroma_v;
    u.converted = !s->original;
    u.part = part;
    if (part) u.area = visible_area(s);
    if (!part) {
        InterlockedExchange(&s->progress_done, 0);
        InterlockedExchange(&s->progress_total, 1);
        show_progress(s);
    }
    session_queue_sync(update_session, nullptr, update_reply, kSessionKind, s, &u, sizeof u);
}

// ---- the view ----

// The view's image point stays within the image, or centres a smaller one.
void view_clamp(SaveImageState* s)
{
    RECT c;
    GetClientRect(s->preview, &c);
    const double scale = s->zoom / 65536.0;
    const double vw = c.right / scale, vh = c.bottom / scale;
    auto fit = [](double v, double span, double size) {
        if (span >= size) return -(span - size) / 2;
        return v < 0 ? 0 : v > size - span ? size - span : v;
    };
    s->view_x = fit(s->view_x, vw, s->width);
    s->view_y = fit(s->view_y, vh, s->height);
}

void zoom_text(u32 zoom, wchar_t* out, u32 n)
{
    const double r = zoom / 65536.0;
    double v;
    if (r < 0.1) v = std::round(r * 10000) / 100;
    else if (r < 1) v = std::round(r * 1000) / 10;
    else v = std::round(r * 100);
    wsb_format(out, n, L"%.4g%%", v);
}

// The zoom about a client point (the centre without one).
void zoom_set(SaveImageState* s, u32 zoom, const POINT* at = nullptr)
{
    RECT c;
    GetClientRect(s->preview, &c);
    const POINT p = at ? *at : POINT{c.right / 2, c.bottom / 2};
    const double old_scale = s->zoom / 65536.0, scale = zoom / 65536.0;
    const double ix = s->view_x + p.x / old_scale, iy = s->view_y + p.y / old_scale;
    s->zoom = zoom;
    s->view_x = ix - p.x / scale;
    s->view_y = iy - p.y / scale;
    view_clamp(s);
    wchar_t text[32];
    zoom_text(zoom, text, NEV_COUNTOF(text));
    SetDlgItemTextW(s->dialog, ID_ZOOM, text);
    EnableWindow(GetDlgItem(s->dialog, ID_ZOOM_OUT), zoom > k_zooms[0]);
    EnableWindow(GetDlgItem(s->dialog, ID_ZOOM_IN), zoom < k_zooms[kZoomCount - 1]);
    InvalidateRect(s->preview, nullptr, FALSE);
}

void zoom_step(SaveImageState* s, int direction, const POINT* at = nullptr)
{
    u32 next = s->zoom;
    if (direction > 0) {
        for (u32 z : k_zooms)
            if (z > s->zoom) {
                next = z;
                break;
            }
    } else {
        for (u32 z : k_zooms)
            if (z < s->zoom) next = z;
    }
    if (next != s->zoom) zoom_set(s, next, at);
}

void preview_paint(SaveImageState* s, HDC dc)
{
    RECT c;
    GetClientRect(s->preview, &c);
    const i32 cw = c.right, ch = c.bottom;
    if (cw <= 0 || ch <= 0) return;
    const u32 back = GetSysColor(COLOR_BTNFACE);
    const u32 fill = (back & 0xFF) << 16 | (back & 0xFF00) | (back >> 16 & 0xFF);
    std::vector<u32> px((size_t)cw * ch, fill);
    if (s->shown.size() == (size_t)s->width * s->height) {
        const double inv = 65536.0 / s->zoom;
        std::vector<i32> cols((size_t)cw);
        for (i32 x = 0; x < cw; x++) cols[(size_t)x] = (i32)std::floor(s->view_x + (x + 0.5) * inv);
        for (i32 y = 0; y < ch; y++) {
            const i32 iy = (i32)std::floor(s->view_y + (y + 0.5) * inv);
            if (iy < 0 || iy >= s->height) continue;
            const u32* src = s->shown.data() + (size_t)iy * s->width;
            u32* dst = px.data() + (size_t)y * cw;
            for (i32 x = 0; x < cw; x++) {
                const i32 ix = cols[(size_t)x];
                if (ix >= 0 && ix < s->width) dst[x] = src[ix];
            }
        }
    }
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = cw;
    bi.bmiHeader.biHeight = -ch;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, (DWORD)cw, (DWORD)ch, 0, 0, 0, (UINT)ch, px.data(), &bi, DIB_RGB_COLORS);
}

LRESULT CALLBACK preview_proc(HWND w, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = reinterpret_cast<SaveImageState*>(GetWindowLongPtrW(w, GWLP_USERDATA));
    switch (message) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(w, &ps);
        if (s) preview_paint(s, dc);
        EndPaint(w, &ps);
        return 0;
    }
    // During a drag Enter and Escape are the drag's: Enter is ignored and
    // Escape ends it, neither ends the dialog.
    case WM_GETDLGCODE: return s && s->dragging ? DLGC_WANTALLKEYS : DLGC_WANTARROWS;
    case WM_LBUTTONDOWN:
        SetFocus(w);
        if (!s) return 0;
        SetCapture(w);
        s->dragging = true;
        s->drag_from = {(short)LOWORD(lp), (short)HIWORD(lp)};
        s->drag_view_x = s->view_x;
        s->drag_view_y = s->view_y;
        return 0;
    case WM_MOUSEMOVE:
        if (s && s->dragging) {
            const double scale = s->zoom / 65536.0;
            s->view_x = s->drag_view_x - ((short)LOWORD(lp) - s->drag_from.x) / scale;
            s->view_y = s->drag_view_y - ((short)HIWORD(lp) - s->drag_from.y) / scale;
            view_clamp(s);
            InvalidateRect(w, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
        if (s && s->dragging) {
            s->dragging = false;
            if (message == WM_LBUTTONUP) ReleaseCapture();
        }
        return 0;
    case WM_KEYDOWN: {
        if (!s) break;
        // Escape during a drag ends the drag, not the dialog.
        if (wp == VK_ESCAPE && s->dragging) {
            ReleaseCapture();
            return 0;
        }
        if (wp == VK_RETURN && s->dragging) return 0;
        const double step = 32 * 65536.0 / s->zoom;
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(w, &p);
        switch (wp) {
        case VK_LEFT: s->view_x -= step; break;
        case VK_RIGHT: s->view_x += step; break;
        case VK_UP: s->view_y -= step; break;
        case VK_DOWN: s->view_y += step; break;
        case VK_PRIOR: zoom_step(s, 1, &p); return 0;
        case VK_NEXT: zoom_step(s, -1, &p); return 0;
        case VK_HOME: zoom_set(s, kZoom100); return 0;
        default: return DefWindowProcW(w, message, wp, lp);
        }
        view_clamp(s);
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    }
    case WM_SIZE:
        if (s) view_clamp(s);
        InvalidateRect(w, nullptr, FALSE);
        return 0;
    }
    return DefWindowProcW(w, message, wp, lp);
}

const wchar_t* preview_class()
{
    static ATOM atom = 0;
    if (!atom) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = preview_proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_HAND);
        wc.lpszClassName = L"NevSaveImagePreview";
        atom = RegisterClassW(&wc);
    }
    return L"NevSaveImagePreview";
}

// The first zoom of the table at which the image fits the preview, at
// most 100 %.
u32 fitting_zoom(SaveImageState* s)
{
    RECT c;
    GetClientRect(s->preview, &c);
    u32 best = k_zooms[0];
    for (u32 z : k_zooms)
        if (z <= kZoom100 && (double)s->width * z / 65536.0 <= c.right && (double)s->height * z / 65536.0 <= c.bottom)
            best = z;
    return best;
}

// ---- sizes ----

void size_row_show(SaveImageState* s, WORD first, const CanvasFormat& f)
{
    wchar_t text[96], a[32], b[32];
    wsb_format(text, NEV_COUNTOF(text), L"%dpx \u00D7 %dpx", (int)f.width, (int)f.height);
    SetDlgItemTextW(s->dialog, first, text);
    const u32 unit = f.size_unit == SIZE_UNIT_PIXELS || f.size_unit > SIZE_UNIT_MM ? SIZE_UNIT_CM : f.size_unit;
    length_value_format(unit, pixels_to_length(unit, f.resolution, f.width), a, NEV_COUNTOF(a));
    length_value_format(unit, pixels_to_length(unit, f.resolution, f.height), b, NEV_COUNTOF(b));
    static const wchar_t* const units[] = {L"px", L"in", L"cm", L"mm"};
    wsb_format(text, NEV_COUNTOF(text), L"%s%s \u00D7 %s%s", a, units[unit], b, units[unit]);
    SetDlgItemTextW(s->dialog, (WORD)(first + 1), text);
    const u32 ru = f.resolution_unit ? RES_UNIT_CM : RES_UNIT_INCH;
    res_value_format(ru, res_from_fixed(ru, f.resolution), a, NEV_COUNTOF(a));
    wsb_format(text, NEV_COUNTOF(text), L"%s %s", a, ru == RES_UNIT_CM ? L"pixels/cm" : L"pixels/inch");
    SetDlgItemTextW(s->dialog, (WORD)(first + 2), text);
}

void quality_show(SaveImageState* s)
{
    wchar_t t[8];
    wsb_format(t, NEV_COUNTOF(t), L"%d", (int)s->quality);
    SetDlgItemTextW(s->dialog, ID_QUALITY_VALUE, t);
}

// Waits for the queued updates; the JPEG stream goes to the save when it is
// the one of the options confirmed, else the save codes again.
void preview_end(SaveImageState* s, bool ok)
{
    session_flush();
    session_run_sync_modal(end_session, nullptr, nullptr, nullptr, s, 0);
    EnterCriticalSection(&s->lock);
    SectorMemoryStream* coded = s->coded;
    s->coded = nullptr;
    const bool same = coded && s->coded_quality == s->job->jpeg_quality && s->coded_chroma_h == s->job->jpeg_chroma_h &&
                      s->coded_chroma_v == s->job->jpeg_chroma_v;
    LeaveCriticalSection(&s->lock);
    if (ok && same) {
        memstream_destroy(&s->job->chunk_stream);
        s->job->chunk_stream = coded;
    } else {
        memstream_destroy(&coded);
    }
}

void layout_remember(SaveImageState* s)
{
    RECT c;
    GetClientRect(s->dialog, &c);
    s->first_client = {c.right, c.bottom};
    for (HWND w = GetWindow(s->dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, s->dialog, (POINT*)&r, 2);
        s->placed.push_back({w, r});
    }
}

// The preview takes the new room; the column right of it moves along, the
// row below it moves down.
void layout_apply(SaveImageState* s, i32 cw, i32 ch)
{
    if (s->placed.empty()) return;
    const i32 dx = cw - s->first_client.cx, dy = ch - s->first_client.cy;
    RECT pr = {};
    for (auto& p : s->placed)
        if (p.first == s->preview) pr = p.second;
    HDWP dwp = BeginDeferWindowPos((int)s->placed.size());
    for (auto& p : s->placed) {
        RECT r = p.second;
        if (p.first == s->preview) {
            r.right += dx;
            r.bottom += dy;
        } else if (r.top >= pr.bottom) {
            OffsetRect(&r, r.left >= pr.right ? dx : 0, dy);
        } else if (r.left >= pr.right) {
            OffsetRect(&r, dx, 0);
        }
        if (dwp) dwp = DeferWindowPos(dwp, p.first, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                      SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (dwp) EndDeferWindowPos(dwp);
    InvalidateRect(s->dialog, nullptr, TRUE);
}

void change_save_size(SaveImageState* s)
{
    if (!s->resize_settings || !s->job->canvas) return;
    ResizeRequest r = {};
    r.s = s;
    if (canvas_resolution_dialog(s->dialog, 0, &s->job->canvas->format, s->resize_settings, &r.format) != 1) return;
    r.mode = s->resize_settings[0] < RESAMPLE_MODES ? s->resize_settings[0] : RESAMPLE_BICUBIC;
    // The updates queued so far see the old size to their end.
    session_flush();
    session_run_sync_modal(resize_session, nullptr, nullptr, nullptr, &r, 0);
    if (r.error) {
        wchar_t text[160];
        wsb_format(text, NEV_COUNTOF(text), L"Cannot create the new canvas.\n\n0x%08X", r.error);
        err_message_box(s->dialog, text, nullptr, MB_OK | MB_ICONERROR);
        return;
    }
    s->shown.clear();
    size_row_show(s, ID_SAVE_PIXELS, s->job->canvas->format);
    compression_result_show(s);
    zoom_set(s, fitting_zoom(s));
    queue_update(s, false);
}

INT_PTR CALLBACK save_image_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* s = reinterpret_cast<SaveImageState*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lp);
        s = reinterpret_cast<SaveImageState*>(lp);
        s->dialog = dialog;
        // Resizable: the preview takes the room.
        SetWindowLongPtrW(dialog, GWL_STYLE, GetWindowLongPtrW(dialog, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
        SetWindowPos(dialog, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
        s->preview = GetDlgItem(dialog, ID_PREVIEW);
        SetWindowLongPtrW(s->preview, GWLP_USERDATA, (LONG_PTR)s);
        if (s->chosen) CheckRadioButton(dialog, ID_FORMAT + 1, ID_FORMAT + 5, ID_FORMAT + s->chosen);
        // The mode the file is written in: shown chosen, though not to be changed.
        CheckDlgButton(dialog, ID_COLOR_MODE, BST_CHECKED);
        if (s->jpeg) {
            SendDlgItemMessageW(dialog, ID_QUALITY, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
            SendDlgItemMessageW(dialog, ID_QUALITY, TBM_SETPAGESIZE, 0, 10);
            SendDlgItemMessageW(dialog, ID_QUALITY, TBM_SETPOS, TRUE, s->quality);
            quality_show(s);
            CheckDlgButton(dialog, ID_CHROMA_H, s->chroma_h ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(dialog, ID_CHROMA_V, s->chroma_v ? BST_CHECKED : BST_UNCHECKED);
        }
        HWND zoom = GetDlgItem(dialog, ID_ZOOM);
        SendMessageW(zoom, CB_ADDSTRING, 0, (LPARAM)L"100%");
        for (u32 z : k_zooms) {
            wchar_t t[32];
            zoom_text(z, t, NEV_COUNTOF(t));
            SendMessageW(zoom, CB_ADDSTRING, 0, (LPARAM)t);
        }
        SendDlgItemMessageW(dialog, ID_PROGRESS, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
        if (s->exporting) {
            size_row_show(s, ID_CANVAS_PIXELS, s->job->canvas->format);
            size_row_show(s, ID_SAVE_PIXELS, s->job->canvas->format);
        }
        layout_remember(s);
        s->zoom = kZoom100;
        zoom_set(s, fitting_zoom(s));
        SetTimer(dialog, kProgressTimer, 100, nullptr);
        queue_update(s, false);
        return TRUE;
    }
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = 400;
        mm->ptMinTrackSize.y = 300;
        return TRUE;
    }
    case WM_SIZE:
        if (s) layout_apply(s, LOWORD(lp), HIWORD(lp));
        return TRUE;
    case WM_TIMER:
        if (s && wp == kProgressTimer) show_progress(s);
        return TRUE;
    case WM_DRAWITEM: {
        const auto* d = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
        if (d->CtlID != ID_ZOOM_OUT && d->CtlID != ID_ZOOM_IN && d->CtlID != ID_ZOOM_100) break;
        RECT r = d->rcItem;
        DrawFrameControl(d->hDC, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (d->itemState & ODS_SELECTED ? DFCS_PUSHED : 0));
        const bool enabled = !(d->itemState & ODS_DISABLED);
        HBRUSH ink = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        const i32 cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2, k = (r.bottom - r.top) / 4;
        RECT bar = {cx - k, cy - 1, cx + k + 1, cy + 1};
        if (d->CtlID == ID_ZOOM_100) {
            // A frame: the image at its own size.
            RECT f = {cx - k, cy - k, cx + k + 1, cy + k + 1};
            FrameRect(d->hDC, &f, ink);
        } else {
            FillRect(d->hDC, &bar, ink);
            if (d->CtlID == ID_ZOOM_IN) {
                RECT up = {cx - 1, cy - k, cx + 1, cy + k + 1};
                FillRect(d->hDC, &up, ink);
            }
        }
        return TRUE;
    }
    case WM_HSCROLL:
        if (s && s->jpeg && reinterpret_cast<HWND>(lp) == GetDlgItem(dialog, ID_QUALITY)) {
            const u8 q = (u8)SendDlgItemMessageW(dialog, ID_QUALITY, TBM_GETPOS, 0, 0);
            const WORD code = LOWORD(wp);
            const bool changed = q != s->quality;
            s->quality = q;
            quality_show(s);
            // While the thumb moves, only the part in view is coded, and
            // only where the preview is large enough to show the difference.
            if (code == TB_THUMBTRACK) {
                if (changed && s->zoom > 0x8000 && !s->original) queue_update(s, true);
            } else if (code == TB_ENDTRACK) {
                queue_update(s, false);
            }
            return TRUE;
        }
        break;
    case WM_COMMAND: {
        if (!s) break;
        const WORD id = LOWORD(wp), code = HIWORD(wp);
        if (id > ID_FORMAT && id <= ID_FORMAT + 5 && code == BN_CLICKED) {
            const u8 f = (u8)(id - ID_FORMAT);
            if (IsDlgButtonChecked(dialog, id) == BST_CHECKED && f != s->chosen) {
                s->chosen = f;
                queue_update(s, false);
            }
            return TRUE;
        }
        if ((id == ID_CHROMA_H || id == ID_CHROMA_V) && code == BN_CLICKED) {
            s->chroma_h = IsDlgButtonChecked(dialog, ID_CHROMA_H) == BST_CHECKED;
            s->chroma_v = IsDlgButtonChecked(dialog, ID_CHROMA_V) == BST_CHECKED;
            queue_update(s, false);
            return TRUE;
        }
        if (id == ID_ORIGINAL && code == BN_CLICKED) {
            s->original = IsDlgButtonChecked(dialog, ID_ORIGINAL) == BST_CHECKED;
            queue_update(s, false);
            return TRUE;
        }
        if (id == ID_ZOOM_OUT || id == ID_ZOOM_IN) {
            zoom_step(s, id == ID_ZOOM_IN ? 1 : -1);
            return TRUE;
        }
        if (id == ID_ZOOM_100) {
            zoom_set(s, kZoom100);
            return TRUE;
        }
        if (id == ID_ZOOM && code == CBN_SELENDOK) {
            const LRESULT i = SendDlgItemMessageW(dialog, ID_ZOOM, CB_GETCURSEL, 0, 0);
            if (i >= 0 && i <= (LRESULT)kZoomCount) {
                const u32 z = i == 0 ? kZoom100 : k_zooms[i - 1];
                // The list's own text change comes after this: the zoom's
                // text is set once the selection has ended.
                PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(ID_ZOOM_100, 0xFFFF), (LPARAM)z);
            }
            return TRUE;
        }
        if (id == ID_CHANGE_SIZE && code == BN_CLICKED) {
            change_save_size(s);
            return TRUE;
        }
        if (id == IDOK) {
            const u32 type = s->job->file_type;
            if (s->chosen && type < FILE_TYPE_OTHER) option_slot(s) = s->chosen;
            if (s->jpeg) {
                s->job->jpeg_quality = s->quality;
                // A grey canvas's boxes stand disabled: its flags stay as they were.
                if (!s->grey) {
                    s->job->jpeg_chroma_h = s->chroma_h;
                    s->job->jpeg_chroma_v = s->chroma_v;
                }
            }
            KillTimer(dialog, kProgressTimer);
            preview_end(s, true);
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (id == IDCANCEL) {
            KillTimer(dialog, kProgressTimer);
            s->cancelled = true;
            preview_end(s, false);
            EndDialog(dialog, 2);
            return TRUE;
        }
        break;
    }
    }
    return FALSE;
}

// The zoom picked from the list arrives posted (above): handled here so that
// it is set after the list has written its own text.
INT_PTR CALLBACK save_image_outer_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    if (message == WM_COMMAND && LOWORD(wp) == ID_ZOOM_100 && HIWORD(wp) == 0xFFFF) {
        if (auto* s = reinterpret_cast<SaveImageState*>(GetWindowLongPtrW(dialog, DWLP_USER)))
            zoom_set(s, (u32)lp);
        return TRUE;
    }
    return save_image_proc(dialog, message, wp, lp);
}

// The trackbar and progress bar classes come with the common controls.
void common_controls_load()
{
    static bool done = false;
    if (done) return;
    done = true;
    if (HMODULE m = LoadLibraryW(L"comctl32.dll")) {
        using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
        if (auto init = reinterpret_cast<InitFn>(reinterpret_cast<void*>(GetProcAddress(m, "InitCommonControlsEx")))) {
            INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
            init(&icc);
        }
    }
}

} // namespace

int save_image_dialog(HWND owner, FileJob* job, StringId title, u8* resize_settings)
{
    Canvas* c = job->canvas;
    if (!c) return 2;
    // A JPEG past 65535 pixels was refused before (save_options).
    common_controls_load();
    SaveImageState s = {};
    s.job = job;
    s.resize_settings = resize_settings;
    s.jpeg = job->file_type == FILE_TYPE_JPEG;
    s.grey = c->format.color_mode == 1;
    s.width = c->width;
    s.height = c->height;
    s.quality = (u8)(job->jpeg_quality > 100 ? 100 : job->jpeg_quality);
    s.chroma_h = job->jpeg_chroma_h;
    s.chroma_v = job->jpeg_chroma_v;
    InitializeCriticalSection(&s.lock);
    offered_formats(&s, !(c->format.background_mode & 7));
    // "Export - picture.png": the command, then the file it writes.
    const wchar_t* slash = wcsrchr(job->path, L'\\');
    wchar_t caption[320];
    wsb_format(caption, NEV_COUNTOF(caption), L"%s - %s", text_or(title, L"Save"), slash ? slash + 1 : job->path);

    const short right = 190, column = 262, inner = (short)(column + 6);
    // Export only: the size the file gets, the canvas's until another is chosen.
    s.exporting = job->export_copy != 0;
    short y = 6, group_top;
    std::vector<std::function<void(DialogTemplate&)>> items;
    auto add = [&](const wchar_t* cls, const wchar_t* text, WORD id, DWORD style, short x, short yy, short w, short h) {
        items.push_back([=](DialogTemplate& t) { t.add(cls, text, id, style, x, yy, w, h); });
    };
    add(L"STATIC", L"View", 0xFFFF, SS_LEFT, column, y + 2, 24, 10);
    add(L"COMBOBOX", L"", ID_ZOOM, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP, column + 26, y, 46, 160);
    add(L"BUTTON", L"", ID_ZOOM_OUT, BS_OWNERDRAW | WS_TABSTOP, column + 76, y, 14, 13);
    add(L"BUTTON", L"", ID_ZOOM_IN, BS_OWNERDRAW | WS_TABSTOP, column + 92, y, 14, 13);
    add(L"BUTTON", L"", ID_ZOOM_100, BS_OWNERDRAW | WS_TABSTOP, column + 108, y, 14, 13);
    y += 17;
    add(L"BUTTON", L"Original Image", ID_ORIGINAL, BS_AUTOCHECKBOX | BS_PUSHLIKE | WS_TABSTOP, column, y, 66, 14);
    y += 20;
    if (s.exporting) {
        group_top = y;
        y += 12;
        add(L"STATIC", L"Canvas :", 0xFFFF, SS_LEFT, inner, y, 44, 10);
        for (int i = 0; i < 3; i++)
            add(L"STATIC", L"", (WORD)(ID_CANVAS_PIXELS + i), SS_LEFT, inner + 46, (short)(y + 11 * i), 130, 10);
        y += 35;
        add(L"STATIC", L"Save Size :", 0xFFFF, SS_LEFT, inner, y, 44, 10);
        for (int i = 0; i < 3; i++)
            add(L"STATIC", L"", (WORD)(ID_SAVE_PIXELS + i), SS_LEFT, inner + 46, (short)(y + 11 * i), 130, 10);
        y += 35;
        add(L"BUTTON", L"  Change Save Size  ", ID_CHANGE_SIZE, BS_PUSHBUTTON | WS_TABSTOP, inner, y, 90, 14);
        y += 20;
        add(L"BUTTON", L"Save Size", 0xFFFF, BS_GROUPBOX, column, group_top, right, y - group_top);
        y += 6;
    }
    group_top = y;
    y += 12;
    const u32 type = job->file_type;
    if (type == FILE_TYPE_NEV2 || type == FILE_TYPE_PSD || type == FILE_TYPE_PSB) {
        add(L"STATIC", L"Color Mode:", 0xFFFF, SS_LEFT, inner, y, 70, 10);
        y += 12;
        add(L"BUTTON", s.grey ? L"Grayscale" : L"RGB Color", ID_COLOR_MODE, BS_AUTORADIOBUTTON | WS_GROUP | WS_DISABLED,
            inner + 8, y, 170, 11);
        y += 14;
    } else if (s.formats[0]) {
        add(L"STATIC", L"Pixel Format:", 0xFFFF, SS_LEFT, inner, y, 70, 10);
        y += 12;
        for (int i = 0; i < 5 && s.formats[i]; i++) {
            const u8 f = s.formats[i];
            add(L"BUTTON", k_format_texts[f], (WORD)(ID_FORMAT + f),
                BS_AUTORADIOBUTTON | WS_TABSTOP | (i == 0 ? WS_GROUP : 0), inner + 8, y, 170, 11);
            y += 13;
        }
        y += 2;
    }
    if (s.jpeg) {
        add(L"STATIC", L"Compression Quality:", 0xFFFF, SS_LEFT, inner, y, 90, 10);
        y += 11;
        add(TRACKBAR_CLASSW, L"", ID_QUALITY, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP | WS_GROUP, inner, y, 107, 14);
        add(L"STATIC", L"", ID_QUALITY_VALUE, SS_RIGHT, inner + 110, y + 2, 20, 10);
        y += 18;
        add(L"STATIC", L"Chroma Downsampling:", 0xFFFF, SS_LEFT, inner, y, 90, 10);
        y += 12;
        // A greyscale JPEG has one component and no colour to downsample:
        // the boxes are shown, greyed out.
        const DWORD chroma = BS_AUTOCHECKBOX | WS_TABSTOP | (s.grey ? WS_DISABLED : 0);
        add(L"BUTTON", L"Horizontal", ID_CHROMA_H, chroma, inner + 8, y, 70, 12);
        add(L"BUTTON", L"Vertical", ID_CHROMA_V, chroma, inner + 88, y, 70, 12);
        y += 16;
    }
    add(L"BUTTON", group_heading(type), 0xFFFF, BS_GROUPBOX, column, group_top, right, y - group_top);
    y += 6;
    if (s.jpeg) {
        group_top = y;
        y += 12;
        add(L"STATIC", L"File Size :", 0xFFFF, SS_LEFT, inner, y, 70, 10);
        add(L"STATIC", L"", ID_FILE_SIZE, SS_LEFT, inner + 74, y, 90, 10);
        y += 12;
        add(L"STATIC", L"Compression Rate :", 0xFFFF, SS_LEFT, inner, y, 70, 10);
        add(L"STATIC", L"", ID_RATE, SS_LEFT, inner + 74, y, 90, 10);
        y += 16;
        add(L"BUTTON", L"Compression Result", 0xFFFF, BS_GROUPBOX, column, group_top, right, y - group_top);
        y += 6;
    }
    if (y < 200) y = 200;
    // The preview fills the left, as high as the column beside it.
    add(preview_class(), L"", ID_PREVIEW, WS_BORDER | WS_TABSTOP, 6, 6, column - 12, y - 6);
    y += 6;
    add(PROGRESS_CLASSW, L"", ID_PROGRESS, 0, 6, y + 2, 133, 10);
    add(L"STATIC", L"", ID_PROGRESS_TEXT, SS_LEFT, 143, y + 3, 30, 10);
    add(L"BUTTON", L"OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, column + right - 106, y, 50, 14);
    add(L"BUTTON", L"Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, column + right - 50, y, 50, 14);
    y += 20;
    DialogTemplate t(caption, (short)(column + right + 6), y);
    for (auto& item : items) item(t);

    // The export composite is made from the canvas with its pending work in.
    session_run_sync_modal(open_session, nullptr, nullptr, nullptr, &s, 0);
    const INT_PTR r = dlgtemplate_run(owner, t, save_image_outer_proc, (LPARAM)&s);
    if (r != 1 && r != 2) { // the window never came up
        s.cancelled = true;
        preview_end(&s, false);
    }
    memstream_destroy(&s.coded);
    DeleteCriticalSection(&s.lock);
    return r == 1 ? 1 : 2;
}

namespace {

// The step the copy's in-memory history records the resample in: the
// resolution change's, as the canvas command records it.
constexpr u32 kResampleStep = 7;

void copy_history_drop(Canvas* copy)
{
    CanvasHistory* h = copy->history;
    if (!h) return;
    if (h->open_session) history_session_free(h->open_session, false);
    h->open_session = nullptr;
    history_flush_and_close(h, false);
    history_free(h);
    copy->history = nullptr;
}

} // namespace

ErrorCode save_image_resize_copy(Canvas* source, const CanvasFormat* format, u32 mode, Canvas** out)
{
    *out = nullptr;
    CanvasCreateParams p = {};
    p.format = source->format;
    p.background_color = source->background_color;
    Canvas* copy = canvas_create(&p, CANVAS_CREATE_UNLISTED | CANVAS_CREATE_TEMPORARY | CANVAS_CREATE_SELECTION);
    if (!copy) return ERR_NOMEM;
    if (source->profile) {
        blob_release(&copy->profile);
        copy->profile = blob_retain(source->profile);
    }
    // The layer operations and the resample record what they do; the copy
    // keeps that in a history of its own in memory, dropped once it is made.
    copy->history = history_create(false);
    if (!copy->history) {
        canvas_destroy(&copy);
        return ERR_NOMEM;
    }
    copy->history->canvas = copy;
    ErrorCode e = 0;
    try {
        history_begin_session(copy, kResampleStep, 0);
        // Every layer in order, each with its attributes, name, mask and
        // contents (tiles shared, text, ruler and shape records copied).
        for (Layer* l = source->layers.first; l; l = l->next) layerop_duplicate_layer(copy, nullptr, 0, l, false, nullptr);
        canvas_complete_pending_layers(copy);
        canvas_rebuild_composition(copy);
        const CanvasFormat old = copy->format;
        CanvasFormat f = *format;
        f.color_mode = old.color_mode;
        f.background_mode = old.background_mode;
        if (canvas_apply_format(copy, &f, false) != 0) err_abort();
        if (f.width != old.width || f.height != old.height) canvas_resample(copy, &old, mode);
        canvas_resample_effects(copy, &old);
        canvas_complete_pending_layers(copy);
        canvas_invalidate_all(copy);
        canvas_commit_pending(copy);
    } catch (const ErrAbort&) {
        // A resample stopped half way leaves no worker state behind.
        resample_release(copy);
        e = ERR_NOMEM;
    }
    copy_history_drop(copy);
    if (e) {
        canvas_destroy(&copy);
        return e;
    }
    *out = copy;
    return 0;
}
