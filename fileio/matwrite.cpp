// Material files made from the current canvas (grey textures and shape
// variants) and bristle files made from hair points.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <windows.h>

#include "brush/asset.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/layer.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "fileio/material.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/wsb.h"
#include "pixel/convert.h"
#include "raster/imgbuf.h"

namespace {

// Turns canvas and layer pixels into BMP material files and preview buffers, and turns hair points
// into bristle files. The entry points at the end pick up the current canvas on the calling
// thread, pack a request on their stack and run it synchronously on the session thread, where a
// work function does the job and leaves its result in the request. Composite output goes through
// bands of 32 rows that are composed tile by tile over white, while layer output reads the layer's
// own pixels directly. BMP writing is pulled by the codec, which asks a row callback for bytes, so
// the data behind row_data must live until bmpcodec_write_file returns.
constexpr u64 kWhiteColour = 0x4000400040004000ull;
// Opaque white with 16384 (0x4000) as full scale in each 16-bit field. A grey pixel has only two
// fields, the grey in the low 16 bits and the opacity above it.
constexpr u64 kWhiteGrey = 0x40004000ull;
constexpr i32 kNoBand = -1; // band rows are never negative

// Rows of the canvas composite over white as grey bytes, one band of 32
// rows at a time.
struct GreyBands {
    // The band image is as wide as the canvas, 32 rows high and one byte per pixel. band_row names
    // the band it holds now, and kNoBand forces the first request to render.
    Canvas* canvas;
    ImageBuffer* band;
    i32 band_row;
    bool inverted;
};

// Maps a composed pixel to one byte, scaling 0..16384 to 0..255 with rounding. A half value of
// 8192 gives (2088960 + 8160) >> 14 = 127, and inverted 128. Opacity is ignored, since the pixel
// was already composed over white.
u8 grey_byte(const Canvas* c, u64 px, bool inverted)
{
    u32 v;
    if (c->format.color_mode == 1) {
        v = (u32)(px & 0xFFFF);
    } else {
        // A colour pixel is first reduced to a grey and opacity pair by the pixel library, and
        // only the grey is kept.
        u16 dual[2];
        pf_dual16_from_color16x4(dual, &px, 1);
        v = dual[0];
    }
    // Without the cap a value above full scale would give more than 255 and wrap in the cast to a
    // byte.
    if (v > 16384) v = 16384;
    const u8 b = (u8)((v * 255 + 8160) >> 14);
    return inverted ? (u8)(255 - b) : b;
}

// The whole canvas composed tile by tile as the writers read it: one
// worker's context with every effect, the canvas's pixel format, its white
// and its count of tile columns.
struct WholeCompose {
    RenderContext* rc;
    const PixelFormat* pf;
    u64 white;
    i32 columns;
};
// Sets up context 0 for a full composition. The white must match the canvas's colour mode, because
// the two pixel layouts differ. The column count rounds up, so a width of 33 gives 2 tiles.
WholeCompose whole_compose(const Canvas* c)
{
    if (compose_init(1) < 0) err_abort();
    RenderContext* rc = compose_context(0);
    rc->effects_mask = 255;
    rc->request_mask = RENDER_REQUEST_ALL;
    return {rc, c->pixel_format ? c->pixel_format : &pf_color16x4,
            c->format.color_mode == 1 ? kWhiteGrey : kWhiteColour, (c->width + 31) >> 5};
}

// Fills the band image with tile row band. All 32 rows are written even when the canvas ends
// inside the band; readers stop at the canvas height.
void render_band(GreyBands* g, i32 band)
{
    Canvas* c = g->canvas;
    const auto [rc, pf, white, columns] = whole_compose(c);
    for (i32 col = 0; col < columns; ++col) {
        const bool block = canvas_compose_tile(c, rc, col, band, 0, white);
        // The last tile column may be cut by the canvas edge: with a width of 70, column 2 starts
        // at 64 and only 6 pixels are copied. Writing all 32 would run past the row's pixels.
        const i32 x0 = col << 5, w = c->width - x0 < 32 ? c->width - x0 : 32;
        // A tile that did not come back as a pixel block is one uniform colour held in the slot's
        // value, so one conversion serves all its pixels.
        if (!block) {
            const u8 b = grey_byte(c, rc->slots[0].value, g->inverted);
            for (i32 y = 0; y < 32; ++y) memset(imgbuf_row(g->band, y) + x0, b, (size_t)w);
            continue;
        }
        for (i32 y = 0; y < 32; ++y) {
            u8* row = imgbuf_row(g->band, y) + x0;
            for (i32 x = 0; x < w; ++x) row[x] = grey_byte(c, pf->get_pixel(rc->slots[0].buffer, y * 32 + x), g->inverted);
        }
    }
    g->band_row = band;
}

// Serves one row from the cached band and composes again only when the row lies in another band.
// Rows may be asked for in either direction, but jumping between bands would compose a band on
// every jump.
ErrorCode grey_row(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32, ImageCodec*)
{
    auto* g = (GreyBands*)data;
    if (g->band_row != row >> 5) render_band(g, row >> 5);
    memcpy(bytes, imgbuf_row(g->band, row & 31) + x0, (size_t)(x1 - x0));
    return 0;
}

// The current layer's pixels inside its content bounds: opacity bytes, or
// straight B, G, R, A bytes.
struct LayerRows {
    Layer* layer;
    Rect bounds;
    bool argb;
};

// Gives the same rounding as grey_byte, with both terms multiplied by 4: 16384 becomes (16416 *
// 1020) >> 16 = 255.
u8 to8(u32 v) { return (u8)std::min<u32>(((v + 32) * 1020) >> 16, 255u); }

// Rows and columns count from the corner of the content bounds, so the bounds' left and top are
// added before the grid is read.
ErrorCode layer_row(void* data, i32 x0, i32 x1, i32 row, void* bytes, u32, ImageCodec*)
{
    auto* lr = (LayerRows*)data;
    const TileGrid* g = lr->layer->levels[0];
    const bool grey = lr->layer->pixel_format && lr->layer->pixel_format->format_id == 1;
    u8* out = (u8*)bytes;
    for (i32 x = x0; x < x1; ++x) {
        const u64 px = tilegrid_read_pixel(g, lr->bounds.left + x, lr->bounds.top + row);
        u32 b, gr, r, a;
        // A grey layer has one value for its three colours and keeps its opacity in the second
        // field, not the fourth.
        if (grey) {
            b = gr = r = (u32)(px & 0xFFFF);
            a = (u32)((px >> 16) & 0xFFFF);
        } else {
            b = (u32)(px & 0xFFFF);
            gr = (u32)((px >> 16) & 0xFFFF);
            r = (u32)((px >> 32) & 0xFFFF);
            a = (u32)(px >> 48);
        }
        if (a > 16384) a = 16384;
        if (!lr->argb) {
            // Opacity alone is cut down, not rounded, so 255 is reached only at full opacity:
            // 16383 gives 254.
            out[x - x0] = (u8)((a * 255) >> 14);
            continue;
        }
        // Stored colours are premultiplied, and the file wants them straight, so they are divided
        // by the opacity. With c = 4096 and a = 8192 the result is 8192, half intensity. Zero
        // opacity gives 0 instead of a division by zero, and the cap holds colours that exceed
        // their opacity.
        auto straight = [a](u32 c) { return a ? std::min<u32>((c * 16384 + a / 2) / a, 16384u) : 0u; };
        u8* p = out + 4 * (size_t)(x - x0);
        p[0] = to8(straight(b));
        p[1] = to8(straight(gr));
        p[2] = to8(straight(r));
        p[3] = to8(a);
    }
    return 0;
}

// Writes the whole composite as an 8-bit grey file at path, whose extension the caller has already
// set. The band is released whether or not the write succeeds.
ErrorCode write_grey(Canvas* c, const wchar_t* path, bool inverted)
{
    GreyBands g = {c, imgbuf_create(c->width, 32, 1), kNoBand, inverted};
    if (!g.band) return ERROR_MATERIAL_NOMEM;
    ImageCodec codec = {};
    codec.layout = IMAGE_LAYOUT_GREY8;
    codec.width = c->width;
    codec.height = c->height;
    codec.row_callback = grey_row;
    codec.row_data = &g;
    const ErrorCode e = bmpcodec_write_file(&codec, path);
    imgbuf_release(&g.band);
    return e;
}

// Candidate i of a shape's variants: "<drive><folder>\<name>.bmp" or
// "<drive><folder>\<name>~<i>.bmp".
bool candidate(wchar_t* out, const wchar_t* path, u32 i)
{
    wchar_t base[FILE_JOB_PATH_MAX];
    // The extension is dropped first so that the number lands before ".bmp": "leaf.png" with i = 2
    // becomes "leaf~2.bmp".
    if (!material_path_with_ext(base, path, L"")) return false;
    const u32 n = i ? wsb_format(out, FILE_JOB_PATH_MAX, L"%s~%u.bmp", base, i)
                    : wsb_format(out, FILE_JOB_PATH_MAX, L"%s.bmp", base);
    // The strict test refuses a result that fills the buffer, so a name that may have been cut
    // short is not used to probe, delete or write a file.
    return n + 1 < FILE_JOB_PATH_MAX;
}

} // namespace

// Splits path and joins it again with ext, which brings its own dot; an empty ext just removes the
// old one. out is emptied before path is read, so the two must not be the same buffer, and it
// stays empty on failure.
bool material_path_with_ext(wchar_t* out, const wchar_t* path, const wchar_t* ext)
{
    wchar_t drive[_MAX_DRIVE], dir[FILE_JOB_PATH_MAX], name[FILE_JOB_PATH_MAX], old[FILE_JOB_PATH_MAX];
    out[0] = 0;
    if (_wsplitpath_s(path, drive, _MAX_DRIVE, dir, FILE_JOB_PATH_MAX, name, FILE_JOB_PATH_MAX, old,
                      FILE_JOB_PATH_MAX) != 0)
        return false;
    const size_t n = wcslen(drive) + wcslen(dir) + wcslen(name) + wcslen(ext);
    if (n + 1 > FILE_JOB_PATH_MAX) return false;
    wsb_format(out, FILE_JOB_PATH_MAX, L"%s%s%s%s", drive, dir, name, ext);
    return true;
}

ErrorCode material_grey_write(Canvas* canvas, const wchar_t* path, bool inverted)
{
    wchar_t target[FILE_JOB_PATH_MAX];
    if (!material_path_with_ext(target, path, L".bmp")) return ERROR_FILENAME_EXCED_RANGE;
    return write_grey(canvas, target, inverted);
}

// Draws a blue cross through column and row 31 and a blue ring on white. Red and green never fall
// below 179 and blue stays 255, so no template pixel can be mistaken for a black hair point.
u32 bristle_template_pixel(i32 x, i32 y)
{
    constexpr u32 kBlue = 0x00B3B3FFu; // red 179, green 179, blue 255
    if (x == 31 || y == 31) return kBlue;
    // A ring of the blue whose outer edge touches the sides: coverage of a
    // one-pixel ring at radius 31 (outer edge 31.5), blended with white.
    const double d = std::sqrt((x - 31.0) * (x - 31.0) + (y - 31.0) * (y - 31.0));
    // Coverage falls from 1 at distance 31 to 0 one pixel away on either side. The corner (0, 0)
    // is about 43.8 from the centre, so its coverage is clamped to 0 and it stays white.
    double cover = 1.0 - std::fabs(d - 31.0);
    cover = cover < 0 ? 0 : cover > 1 ? 1 : cover;
    // The subtraction is done in double, so a channel below 255 gives a negative difference
    // instead of wrapping as an unsigned number. Half coverage turns 179 into 217.
    auto mix = [cover](u32 c) { return (u32)std::lround(255.0 + (c - 255.0) * cover); };
    return mix(179) << 16 | mix(179) << 8 | mix(255);
}

ErrorCode bristle_file_write(const wchar_t* path, const i32 (*points)[2], u32 count)
{
    wchar_t target[FILE_JOB_PATH_MAX];
    if (!material_path_with_ext(target, path, L".bmp")) return ERROR_FILENAME_EXCED_RANGE;
    static constexpr i32 kSide = BRISTLE_FILE_SIDE;
    struct Image {
        u8 px[kSide][kSide][3];
    };
    auto* im = (Image*)malloc(sizeof(Image));
    if (!im) return ERROR_MATERIAL_NOMEM;
    for (i32 y = 0; y < kSide; ++y)
        for (i32 x = 0; x < kSide; ++x) {
            const u32 c = bristle_template_pixel(x, y);
            // The template colour is 0x00RRGGBB, so its low byte is the blue, which comes first in
            // the BGR rows.
            im->px[y][x][0] = (u8)c;
            im->px[y][x][1] = (u8)(c >> 8);
            im->px[y][x][2] = (u8)(c >> 16);
        }
    for (u32 i = 0; i < count && i < MATERIAL_BRISTLE_POINTS; ++i) {
        const i32 x = points[i][0], y = points[i][1];
        // Points outside the square are skipped, though they still use up one of the
        // MATERIAL_BRISTLE_POINTS places. Repeated points blacken the same pixel and so yield a
        // single hair.
        if (x >= 0 && y >= 0 && x < kSide && y < kSide) memset(im->px[y][x], 0, 3);
    }
    ImageCodec codec = {};
    codec.layout = IMAGE_LAYOUT_BGR24;
    codec.width = kSide;
    codec.height = kSide;
    codec.row_callback = [](void* data, i32 x0, i32 x1, i32 row, void* bytes, u32, ImageCodec*) -> ErrorCode {
        memcpy(bytes, ((Image*)data)->px[row][x0], 3 * (size_t)(x1 - x0));
        return 0;
    };
    codec.row_data = im;
    const ErrorCode e = bmpcodec_write_file(&codec, target);
    free(im);
    return e;
}

// Picks the target file by the creation choice, then writes the composite or the layer into it.
// The steps are ordered so that bad arguments and an empty layer are rejected before files are
// deleted or created.
ErrorCode material_register_canvas(Canvas* canvas, const wchar_t* path, u32 creation, u32 interpretation)
{
    if (creation < MATERIAL_CREATE_NEW || creation > MATERIAL_CREATE_ADD || interpretation < MATERIAL_READ_GREY ||
        interpretation > MATERIAL_READ_LAYER_ARGB)
        return ERROR_INVALID_PARAMETER;
    // The layer's content is checked first: without it nothing is touched.
    LayerRows lr = {};
    if (interpretation >= MATERIAL_READ_LAYER_ALPHA) {
        lr.layer = canvas->current_layer;
        lr.argb = interpretation == MATERIAL_READ_LAYER_ARGB;
        // The bounds are those of the layer's content and are not clipped to the canvas, so the
        // written image can reach beyond it or be smaller.
        if (!lr.layer || !lr.layer->levels[0] || !tilegrid_exact_bounds(lr.layer->levels[0], &lr.bounds) ||
            lr.bounds.right <= lr.bounds.left || lr.bounds.bottom <= lr.bounds.top)
            return Error_MaterialEmptyLayer;
    }
    wchar_t target[FILE_JOB_PATH_MAX], c[FILE_JOB_PATH_MAX];
    if (creation == MATERIAL_CREATE_ADD) {
        target[0] = 0;
        // Takes the first free name, so a gap left by a removed variant is filled before higher
        // numbers are used. With "leaf.bmp" and "leaf~2.bmp" present the target is "leaf~1.bmp".
        // Existing files and the .ini are left alone.
        for (u32 i = 0; i < ASSET_SHAPE_IMAGES && !target[0]; ++i) {
            if (!candidate(c, path, i)) return ERROR_FILENAME_EXCED_RANGE;
            const ErrorCode r = file_is_directory(c);
            if (r == ERROR_FILE_NOT_FOUND) wsb_copy(target, FILE_JOB_PATH_MAX, c);
            else if (r != 0) return file_error(r, c);
        }
        if (!target[0]) return Error_ScatterCount;
    } else {
        // New and Replace take the same path: every numbered variant is removed, as leftovers
        // would still belong to the shape. Missing numbers are passed over and do not end the
        // loop, since the numbering may have gaps.
        for (u32 i = 0; i < ASSET_SHAPE_IMAGES; ++i) {
            if (!candidate(c, path, i)) return ERROR_FILENAME_EXCED_RANGE;
            const ErrorCode r = file_is_directory(c);
            if (r == ERROR_FILE_NOT_FOUND) continue;
            if (r != 0) return file_error(r, c);
            if (ErrorCode e = file_delete(c)) return file_error(e, c);
        }
        wchar_t ini[FILE_JOB_PATH_MAX];
        if (!material_path_with_ext(ini, path, L".ini")) return ERROR_FILENAME_EXCED_RANGE;
        // CREATE_ALWAYS with no bytes leaves an empty .ini, which also discards the contents of an
        // earlier one.
        if (ErrorCode e = file_write_all(nullptr, 0, FILE_SHARE_READ, CREATE_ALWAYS, 0, ini)) return e;
        if (!candidate(target, path, 0)) return ERROR_FILENAME_EXCED_RANGE;
    }
    if (interpretation <= MATERIAL_READ_GREY_INVERTED)
        return write_grey(canvas, target, interpretation == MATERIAL_READ_GREY_INVERTED);
    ImageCodec codec = {};
    codec.layout = lr.argb ? IMAGE_LAYOUT_BGRA32 : IMAGE_LAYOUT_GREY8;
    codec.width = lr.bounds.right - lr.bounds.left;
    codec.height = lr.bounds.bottom - lr.bounds.top;
    codec.row_callback = layer_row;
    codec.row_data = &lr;
    return bmpcodec_write_file(&codec, target);
}

// ---- through the session thread ----

namespace {

// Request shared by the three file writers. It lives on the caller's stack, which holds because
// the session call is synchronous. Only the fields its kind needs are meaningful; a bristle
// request has a null canvas.
struct WriterCall {
    const wchar_t* path;
    Canvas* canvas;
    u32 creation, interpretation;
    const i32 (*points)[2];
    u32 count;
    u32 kind; // 0 grey export, 1 register, 2 bristle
    ErrorCode result;
};

void writer_work(Session* s)
{
    auto* w = (WriterCall*)s->data;
    switch (w->kind) {
    case 0: w->result = material_grey_write(w->canvas, w->path, false); break;
    case 1: w->result = material_register_canvas(w->canvas, w->path, w->creation, w->interpretation); break;
    default: w->result = bristle_file_write(w->path, w->points, w->count); break;
    }
}

struct BlackPoints {
    Canvas* canvas;
    i32 (*points)[2];
    u32 max, count, total;
    ErrorCode result;
};

// A composite pixel over white whose colour bytes are all 0.
bool black_pixel(const Canvas* c, u64 px)
{
    // Uses grey_byte's rounding, so black means a byte of 0 and not an exact 0: 32 gives 16320 >>
    // 14 = 0 and still counts, while 33 gives 1.
    auto zero = [](u32 v) { return ((std::min<u32>(v, 16384) * 255 + 8160) >> 14) == 0; };
    if (c->format.color_mode == 1) return zero((u32)(px & 0xFFFF));
    return zero((u32)(px & 0xFFFF)) && zero((u32)(px >> 16 & 0xFFFF)) && zero((u32)(px >> 32 & 0xFFFF));
}

// Collects a full strip of 32 rows before scanning it, because the points must come in whole
// canvas rows and a tile holds only 32 columns of each. The order matters when there are more than
// max points, as it decides which are kept.
void black_points_work(Session* s)
{
    auto* b = (BlackPoints*)s->data;
    Canvas* c = b->canvas;
    const auto [rc, pf, white, columns] = whole_compose(c);
    std::vector<u64> band((size_t)c->width * 32);
    for (i32 tile_row = (c->height - 1) >> 5; tile_row >= 0; --tile_row) {
        for (i32 col = 0; col < columns; ++col) {
            const bool block = canvas_compose_tile(c, rc, col, tile_row, 0, white);
            const i32 x0 = col << 5, w = std::min(32, c->width - x0);
            for (i32 y = 0; y < 32; ++y)
                for (i32 x = 0; x < w; ++x)
                    band[(size_t)y * c->width + x0 + x] =
                        block ? pf->get_pixel(rc->slots[0].buffer, y * 32 + x) : rc->slots[0].value;
        }
        for (i32 y = 31; y >= 0; --y) {
            const i32 row = (tile_row << 5) + y;
            // The lowest strip can reach below the canvas. With a height of 40 it covers rows 32
            // to 63, and the scan really begins at row 39.
            if (row >= c->height) continue;
            for (i32 x = 0; x < c->width; ++x) {
                if (!black_pixel(c, band[(size_t)y * c->width + x])) continue;
                if (b->count < b->max) {
                    b->points[b->count][0] = x;
                    b->points[b->count][1] = row;
                    b->count++;
                }
                // Counted even when points is full, so the caller can tell that some were dropped.
                b->total++;
            }
        }
    }
    b->result = 0;
}

ErrorCode run_writer(WriterCall* w)
{
    // Unless the work runs the result says that it did not.
    w->result = ERROR_INVALID_FUNCTION;
    session_run_sync_modal_default(writer_work, nullptr, nullptr, nullptr, w);
    return w->result;
}

// Null when no hook is installed or the hook returns no canvas; the callers that need a canvas
// turn that into error 87 before any session work is started.
Canvas* current_canvas() { return canvas_hooks.current_canvas ? canvas_hooks.current_canvas() : nullptr; }

} // namespace

ErrorCode material_export_grey(const wchar_t* path)
{
    WriterCall w = {path, current_canvas(), 0, 0, nullptr, 0, 0, 0};
    if (!w.canvas) return ERROR_INVALID_PARAMETER;
    return run_writer(&w);
}

ErrorCode material_register(const wchar_t* path, u32 creation, u32 interpretation)
{
    WriterCall w = {path, current_canvas(), creation, interpretation, nullptr, 0, 1, 0};
    if (!w.canvas) return ERROR_INVALID_PARAMETER;
    return run_writer(&w);
}

namespace {

// Both buffers hold width * height entries, row after row. They are preset by
// material_preview_grey, so the work writes only the pixels the canvas reaches.
struct PreviewGrey {
    Canvas* canvas;
    u8* out;
    u8* covered;
    i32 width, height;
    bool fit, inverted;
    ErrorCode result;
};

// The composite as grey bytes into the preview: at 1:1 centred, or scaled
// down to fit by averaging the canvas pixels that fall on each preview pixel.
void preview_grey_work(Session* s)
{
    auto* p = (PreviewGrey*)s->data;
    Canvas* c = p->canvas;
    GreyBands g = {c, imgbuf_create(c->width, 32, 1), kNoBand, p->inverted};
    if (!g.band) {
        p->result = ERROR_MATERIAL_NOMEM;
        return;
    }
    const i64 W = c->width, H = c->height;
    double scale = 1.0;
    if (p->fit) {
        // Comparing the smaller preview side with the larger canvas side makes both directions
        // fit. A 1000 x 500 canvas in a 200 x 100 preview gets 0.1 and becomes 100 x 50. Smaller
        // canvases are not enlarged.
        const double fit = (double)std::min(p->width, p->height) / (double)std::max(W, H);
        if (fit < 1.0) scale = fit;
    }
    // A very thin canvas would round to 0 pixels; at least one is kept so the sums and divisions
    // below have a cell to work on.
    const i32 dw = std::max<i32>(1, (i32)std::lround((double)W * scale));
    const i32 dh = std::max<i32>(1, (i32)std::lround((double)H * scale));
    // Negative when the canvas is larger than a 1:1 preview: 1000 columns in 300 give -350, so
    // columns 350 to 649 are shown.
    const i64 ox = (p->width - (i64)dw) / 2, oy = (p->height - (i64)dh) / 2;
    std::vector<u32> sum, count;
    if (scale < 1.0) {
        sum.assign((size_t)dw * dh, 0);
        count.assign((size_t)dw * dh, 0);
    }
    for (i32 band = 0; band << 5 < c->height; band++) {
        // At 1:1 only the bands that reach the preview are composed.
        if (scale >= 1.0 && ((i64)(band + 1) * 32 + oy <= 0 || (i64)band * 32 + oy >= p->height)) continue;
        render_band(&g, band);
        for (i32 y = 0; y < 32 && (band << 5) + y < c->height; y++) {
            const i64 cy = (band << 5) + y;
            const u8* row = imgbuf_row(g.band, y);
            if (scale < 1.0) {
                // Integer mapping of canvas rows to cells: with 500 rows in 50 cells, row 499
                // lands in cell 49.
                const i64 dy = std::min<i64>(dh - 1, cy * dh / H);
                for (i64 x = 0; x < W; x++) {
                    const size_t at = (size_t)(dy * dw + std::min<i64>(dw - 1, x * dw / W));
                    sum[at] += row[x];
                    count[at]++;
                }
                continue;
            }
            const i64 py = cy + oy;
            if (py < 0 || py >= p->height) continue;
            for (i64 x = 0; x < W; x++) {
                const i64 px = x + ox;
                if (px < 0 || px >= p->width) continue;
                p->out[py * p->width + px] = row[x];
                p->covered[py * p->width + px] = 1;
            }
        }
    }
    if (scale < 1.0)
        for (i32 y = 0; y < dh; y++)
            for (i32 x = 0; x < dw; x++) {
                const size_t at = (size_t)y * dw + x;
                if (!count[at]) continue;
                const i64 px = x + ox, py = y + oy;
                if (px < 0 || px >= p->width || py < 0 || py >= p->height) continue;
                // Adding half the count rounds the average to the nearest: the bytes 10 and 11
                // give (21 + 1) / 2 = 11.
                p->out[py * p->width + px] = (u8)((sum[at] + count[at] / 2) / count[at]);
                p->covered[py * p->width + px] = 1;
            }
    imgbuf_release(&g.band);
    p->result = 0;
}

// The current layer's pixels scaled down to fit the preview: the sums of
// the premultiplied channels of the pixels that fall on each preview pixel.
struct PreviewLayer {
    Canvas* canvas;
    // Four bytes per preview pixel, in the order B, G, R, A, while covered has one.
    u8* out;
    u8* covered;
    i32 width, height;
    ErrorCode result;
};

// Averages the premultiplied channels directly. Transparent pixels then add nothing to the colour
// and only lower the opacity, so no dark or stray fringe colour enters at the edges, and the
// result is still premultiplied.
void preview_layer_work(Session* s)
{
    auto* p = (PreviewLayer*)s->data;
    Canvas* c = p->canvas;
    const Layer* layer = c->current_layer;
    Rect b;
    if (!layer || !layer->levels[0] || !tilegrid_exact_bounds(layer->levels[0], &b)) {
        p->result = Error_MaterialEmptyLayer;
        return;
    }
    // Content may lie partly or wholly off the canvas. Clipping comes before the sizes are taken,
    // and a layer left with nothing counts as empty, which also keeps W and H above 0 for the
    // divisions below.
    b.left = std::max(b.left, 0);
    b.top = std::max(b.top, 0);
    b.right = std::min(b.right, c->width);
    b.bottom = std::min(b.bottom, c->height);
    if (b.right <= b.left || b.bottom <= b.top) {
        p->result = Error_MaterialEmptyLayer;
        return;
    }
    const i64 W = b.right - b.left, H = b.bottom - b.top;
    const double fit = (double)std::min(p->width, p->height) / (double)std::max(W, H);
    const double scale = fit < 1.0 ? fit : 1.0;
    const i32 dw = std::max<i32>(1, (i32)std::lround((double)W * scale));
    const i32 dh = std::max<i32>(1, (i32)std::lround((double)H * scale));
    const i64 ox = (p->width - (i64)dw) / 2, oy = (p->height - (i64)dh) / 2;
    std::vector<u64> sum((size_t)dw * dh * 4, 0);
    std::vector<u32> count((size_t)dw * dh, 0);
    const TileGrid* g = layer->levels[0];
    const bool grey = layer->pixel_format && layer->pixel_format->format_id == 1;
    for (i64 y = 0; y < H; y++) {
        const i64 dy = std::min<i64>(dh - 1, y * dh / H);
        for (i64 x = 0; x < W; x++) {
            const u64 px = tilegrid_read_pixel(g, (i32)(b.left + x), (i32)(b.top + y));
            u32 ch[4];
            if (grey) {
                ch[0] = ch[1] = ch[2] = (u32)(px & 0xFFFF);
                ch[3] = (u32)((px >> 16) & 0xFFFF);
            } else {
                for (u32 k = 0; k < 4; k++) ch[k] = (u32)((px >> (16 * k)) & 0xFFFF);
            }
            const size_t at = (size_t)(dy * dw + std::min<i64>(dw - 1, x * dw / W));
            // Each channel is capped at full scale before it is summed, so the averages stay
            // within 0..16384 and the byte conversion cannot pass 255.
            for (u32 k = 0; k < 4; k++) sum[at * 4 + k] += std::min<u32>(ch[k], 16384u);
            count[at]++;
        }
    }
    for (i32 y = 0; y < dh; y++)
        for (i32 x = 0; x < dw; x++) {
            const size_t at = (size_t)y * dw + x;
            const i64 px = x + ox, py = y + oy;
            if (!count[at] || px < 0 || px >= p->width || py < 0 || py >= p->height) continue;
            const size_t to = (size_t)(py * p->width + px);
            for (u32 k = 0; k < 4; k++) {
                const u64 v = (sum[at * 4 + k] + count[at] / 2) / count[at];
                p->out[to * 4 + k] = (u8)((v * 255 + 8160) >> 14);
            }
            p->covered[to] = 1;
        }
    p->result = 0;
}

} // namespace

ErrorCode material_preview_grey(u8* out, u8* covered, i32 width, i32 height, bool fit, bool inverted)
{
    PreviewGrey p = {current_canvas(), out, covered, width, height, fit, inverted, ERROR_INVALID_FUNCTION};
    if (!p.canvas) return ERROR_INVALID_PARAMETER;
    // Checked after the canvas, so a preview without area succeeds only when there is a canvas,
    // and its buffers are not touched.
    if (width <= 0 || height <= 0) return 0;
    // The white, uncovered background is set before the work runs, so the buffers are defined even
    // if the work fails or does not run.
    memset(out, 255, (size_t)width * height);
    memset(covered, 0, (size_t)width * height);
    session_run_sync_modal_default(preview_grey_work, nullptr, nullptr, nullptr, &p);
    return p.result;
}

ErrorCode material_preview_layer(u8* out, u8* covered, i32 width, i32 height)
{
    PreviewLayer p = {current_canvas(), out, covered, width, height, ERROR_INVALID_FUNCTION};
    if (!p.canvas) return ERROR_INVALID_PARAMETER;
    if (width <= 0 || height <= 0) return 0;
    // Cleared to fully transparent first, so an empty layer returns its error with a blank
    // preview.
    memset(out, 0, (size_t)width * height * 4);
    memset(covered, 0, (size_t)width * height);
    session_run_sync_modal_default(preview_layer_work, nullptr, nullptr, nullptr, &p);
    return p.result;
}

ErrorCode material_black_points(i32 (*points)[2], u32 max, u32* count, u32* total)
{
    // The result starts as ERROR_INVALID_FUNCTION and the counts as 0, which is what the caller
    // gets if the work does not run. points must have room for max entries.
    BlackPoints b = {current_canvas(), points, max, 0, 0, ERROR_INVALID_FUNCTION};
    *count = *total = 0;
    if (!b.canvas) return ERROR_INVALID_PARAMETER;
    session_run_sync_modal_default(black_points_work, nullptr, nullptr, nullptr, &b);
    *count = b.count;
    *total = b.total;
    return b.result;
}

// Needs no canvas, yet still goes through the session thread like the other writers. The points
// are copied into a fixed local array first, and those beyond MATERIAL_BRISTLE_POINTS are dropped.
ErrorCode bristle_write(const wchar_t* path, const i32 (*points)[2], u32 count)
{
    i32 copy[MATERIAL_BRISTLE_POINTS][2] = {};
    const u32 n = count < MATERIAL_BRISTLE_POINTS ? count : MATERIAL_BRISTLE_POINTS;
    // With a count of 0 the pointer is not read, so it may be null; the file is then the plain
    // template.
    if (n) memcpy(copy, points, sizeof(copy[0]) * n);
    WriterCall w = {path, nullptr, 0, 0, copy, n, 2, 0};
    return run_writer(&w);
}
