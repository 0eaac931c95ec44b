/*
 * Runs whole strokes from pen samples to pixels and checks the result by hash. A world comes
 * first, then a canvas, then a drive, which is stepped, ended or cancelled, and replied to; they
 * are torn down in the opposite order. The drive's session carries the input items, and its kind
 * selects the deferred or the direct form of the step, end and reply callbacks. Digests taken
 * before and after a stroke let undo and redo be checked against the same pixels.
 */
#include "brush/tests/support/strokerun.h"
#include "brush/tests/support/plainimage.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "brush/engine.h"
#include "brush/tilepass.h"
#include "document/canvasupdate.h"
#include "document/compose.h"
#include "document/display.h"
#include "document/effects.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "document/render.h"
#include "document/session.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/job.h"
#include "foundation/list.h"
#include "foundation/mem.h"
#include "history/bgtask.h"
#include "history/history.h"
#include "history/history_api.h"
#include "history/undo.h"
#include "history/histmem.h"
#include "pixel/pixel_format.h"
#include "pixel/tilepool.h"
#include "raster/imgbuf.h"

StrokeWorld::StrokeWorld(i32 workers)
{
    EXPECT_EQ(mem_init(), 0);
    pool = workers > 0;
    if (pool) {
        job_set_worker_count_exact(workers);
        EXPECT_EQ(job_pool_start(nullptr, JOB_AFFINITY_NONE), 0);
    }
    EXPECT_EQ(tilepool_init(), 0);
    EXPECT_EQ(history_tables_init(), 0);
    // Sized by the worker count in effect, so the pool must already be running here.
    EXPECT_EQ(tilework_create(pool ? (i32)job_worker_count() : 1), 0);
    history_install_canvas_hooks();
    EXPECT_EQ(brush_engine_init(), 0);
    // Every batch goes to the workers, whatever it costs: the tests compare
    // the pixels of the parallel passes with those of one worker.
    if (pool) brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_ALWAYS);
}

// Canvases and drives must be gone by now, since they use the history tables, tile pools and
// engine taken down here.
StrokeWorld::~StrokeWorld()
{
    brush_pass_hand_off_mode_set(BRUSH_HAND_OFF_MEASURED);
    brush_engine_term();
    tilework_destroy();
    history_tables_term();
    tilepool_term();
    if (pool) job_pool_stop();
}

// Makes a new image on each call. Another id or a failed allocation gives null. The width of 64
// holds four whole periods of 16 pixels, so the stripes would repeat without a seam.
ImageBuffer* stripes_paper(u32 id)
{
    if (id != kStripesPaper) return nullptr;
    ImageBuffer* img = imgbuf_create(64, 64, 1);
    if (!img) return nullptr;
    for (i32 y = 0; y < 64; y++)
        for (i32 x = 0; x < 64; x++) imgbuf_row(img, y)[x] = stripes_dark_column(x) ? 0 : 255;
    return img;
}

void layer_give_paper(Canvas* c, Layer* l, u32 id)
{
    // The paper hook is global and stays set after the return. It is set before the calls below so
    // that the id can be resolved while they run.
    effect_paper_image = stripes_paper;
    l->attrs[LAYER_ATTR_PSEL] = (i32)id;
    l->attrs[LAYER_ATTR_PSCL] = 100;
    l->attrs[LAYER_ATTR_PVAL] = 100;
    // An assignment, not an OR: marks set earlier on the layer are replaced.
    l->attr_changed = 1u << LAYER_ATTR_PSEL | 1u << LAYER_ATTR_ITEX;
    layer_setup_render(c, l);
    layer_update_texture(c, l);
}

Layer* stroke_canvas_add_linework(Canvas* c)
{
    LayerCreateParams lp = {};
    lp.type = LAYER_TYPE_LIWK;
    Layer* ink = layer_create(c, &lp, 0);
    EXPECT_NE(ink, nullptr);
    if (!ink) return nullptr;
    canvas_layer_insert(c, (Layer*)c->layers.first, ink);
    canvas_set_current_layer_raw(c, ink);
    // Rebuilt last, once the layer is both inserted and current, so the composition takes it in.
    canvas_rebuild_composition(c);
    return ink;
}

StrokeCanvas::StrokeCanvas(i32 width, i32 height)
{
    CanvasCreateParams p = {};
    p.format.width = width;
    p.format.height = height;
    p.format.resolution = 1857713; // 72 dpi
    c = canvas_create(&p, CANVAS_CREATE_SELECTION | CANVAS_CREATE_LAYER | CANVAS_CREATE_UNLISTED);
    EXPECT_NE(c, nullptr);
    // A failed creation leaves c and layer null, which the destructor accepts; a test has to check
    // c before using the canvas.
    if (!c) return;
    c->history = history_create(false);
    EXPECT_NE(c->history, nullptr);
    if (c->history) c->history->canvas = c;
    // Falls back to the first layer in the list when the canvas names no current pixel layer.
    layer = c->current_pixel_layer ? c->current_pixel_layer : (Layer*)c->layers.first;
    canvas_set_current_layer_raw(c, layer);
    canvas_rebuild_composition(c); // the effective visibility the lock checks read
}

// The open session goes first, then the history is flushed and closed while its canvas still
// exists. Clearing c->history keeps canvas_destroy from meeting a freed history.
StrokeCanvas::~StrokeCanvas()
{
    if (!c) return;
    if (CanvasHistory* h = c->history) {
        if (h->open_session) history_session_free(h->open_session, false);
        h->open_session = nullptr;
        history_flush_and_close(h, false);
        history_free(h);
        c->history = nullptr;
    }
    canvas_destroy(&c);
}

// Counts by walking the list, so it needs a canvas whose history was created.
u32 StrokeCanvas::steps() const
{
    u32 n = 0;
    for (auto* s = (HistorySession*)c->history->steps.first; s; s = s->next) n++;
    return n;
}

ToolRecord stroke_tool(u32 kind, u32 size_tenths)
{
    ToolRecord t = {};
    t.tool_class = TOOL_CLASS_BRUSH;
    t.tool_type = kind;
    BrushParamBlock& b = t.brush;
    // Tenths of a pixel: 120 stands for a 12 pixel tip.
    b.cursize = size_tenths;
    b.minsize = 30;
    b.curdens = 100;
    b.mindens = 100;
    b.hardness = 100;
    b.szsens = b.dnsens = b.blsens = 100;
    b.szprsf = 1;
    b.opacity = 255; // the Pixel Art Pen's, as the tool's defaults give
    const wchar_t* name = kind == KIND_ERASER ? L"Eraser" : L"Brush";
    // Copies no terminator; the zeroed record already supplies it.
    for (int i = 0; name[i]; i++) t.name[0][i] = name[i];
    return t;
}

PenSample pen_at(double x, double y, double pressure)
{
    PenSample s = {};
    s.source = PEN_SOURCE_TABLET;
    s.buttons = 1;
    s.x = x;
    s.y = y;
    s.pressure = pressure;
    s.altitude = 1.2;
    return s;
}

StrokeDrive::StrokeDrive(Canvas* canvas, const ToolRecord& tool, const PenSample& first_sample, bool deferred,
                         bool symmetry, bool canvas_ruler, bool curve_fit)
    : down(first_sample)
{
    const u8 fit = curve_fit ? 1 : 0;
    // The deferred form takes no ruler argument, so canvas_ruler has no effect when deferred is
    // set.
    stroke = deferred ? brush_stroke_new_deferred(canvas, &tool, &first_sample, 0, fit, 0, symmetry)
                      : brush_stroke_new(canvas, &tool, &first_sample, 0, fit, canvas_ruler, 0, symmetry);
    EXPECT_NE(stroke, nullptr);
    session = session_alloc();
    session->object = canvas;
    session->data = stroke;
    // Decides which callbacks step, end and reply call from here on, so it must match the way the
    // stroke was created.
    session->kind = deferred ? SESSION_KIND_BRUSH_STROKE : 0;
}

StrokeDrive::~StrokeDrive()
{
    // The reply reads the session, so it has to run before the session is freed.
    if (!replied) reply();
    mem_free(session);
}

// Queues the samples as input items, runs one step callback on them and then empties the queue, so
// nothing is carried into the next step.
void StrokeDrive::step(const std::vector<PenSample>& samples, bool provisional)
{
    auto queue = [&](const PenSample& s) {
        StrokeInputItem* it = stroke_item_new(&s);
        // ASSERT_NE returns from the lambda only: a failed allocation is recorded and that sample
        // skipped, while the step goes on.
        ASSERT_NE(it, nullptr);
        it->provisional = provisional;
        dlist_append(&session->work_items, it);
    };
    // The pen-down sample takes the provisional flag of this first call like the others.
    if (first) queue(down);
    for (const PenSample& s : samples) queue(s);
    if (session->kind == SESSION_KIND_BRUSH_STROKE)
        brush_stroke_step_deferred(session);
    else
        brush_stroke_step(session);
    // Cleared only after the callback, so the first step still sees the state as it was and later
    // ones do not run as the first.
    session->state &= (u16)~SESSION_STATE_FIRST_STEP;
    first = false;
    while (void* it = session->work_items.first) {
        // Taken off the list before it is freed, because the loop reads the list's head again.
        dlist_remove(&session->work_items, it);
        mem_free(it);
    }
}

void StrokeDrive::end()
{
    if (session->kind == SESSION_KIND_BRUSH_STROKE)
        brush_stroke_end_deferred(session);
    else
        brush_stroke_end(session);
}

void StrokeDrive::cancel() { brush_stroke_cancel(session); }

// Marks the drive as replied before the callback, so the destructor does not reply a second time.
// The stroke pointer is dropped afterwards and must not be used again.
void StrokeDrive::reply()
{
    replied = true;
    if (session->kind == SESSION_KIND_BRUSH_STROKE)
        brush_stroke_reply_deferred(session, 0);
    else
        brush_stroke_reply(session, 0);
    stroke = nullptr;
}

bool StrokeDrive::failed() const { return (session->state & SESSION_STATE_FAILED) != 0; }

// x, y, pressure of a tablet stroke: a slow start, a curve with rising
// pressure, a quick straight run and a lift.
static const double kPath[][3] = {
    {40.0, 60.0, 0.21},   {41.3, 60.4, 0.28},   {43.9, 61.5, 0.36},   {47.6, 63.1, 0.45},  {52.2, 65.4, 0.52},
    {57.8, 68.6, 0.58},   {64.1, 72.5, 0.63},   {70.9, 77.2, 0.69},   {78.0, 82.6, 0.74},  {85.2, 88.8, 0.79},
    {92.6, 95.3, 0.83},   {100.1, 101.7, 0.86}, {107.8, 107.5, 0.88}, {115.7, 112.2, 0.9}, {123.9, 115.6, 0.91},
    {132.5, 117.4, 0.92}, {141.4, 117.6, 0.92}, {150.6, 116.0, 0.91}, {160.2, 112.7, 0.9}, {170.0, 108.1, 0.88},
    {179.9, 102.4, 0.85}, {189.6, 96.0, 0.8},   {198.9, 89.4, 0.72},  {207.2, 83.1, 0.6},  {214.0, 77.9, 0.45},
    {218.6, 74.3, 0.3},   {220.9, 72.6, 0.16},
};

static std::vector<PenSample> path_samples()
{
    std::vector<PenSample> out;
    for (const auto& p : kPath) out.push_back(pen_at(p[0], p[1], p[2]));
    return out;
}

// Filled during static initialisation, so static initialisers in other source files must not rely
// on it.
const std::vector<PenSample> recorded_path = path_samples();

void grid_row_pixels(const TileGrid* g, i32 x, i32 y, i32 n, u64* out)
{
    const i32 r = y >> 5;
    for (const i32 end = x + n; x < end;) {
        // Cuts the row at tile borders: x = 30 with n = 40 gives runs of 2, 32 and 6 pixels. The
        // shift rounds down, so x = -1 falls in column -1 at offset 31.
        const i32 c = x >> 5, run = std::min(32 - (x & 31), end - x);
        u64 solid = 0;
        // A null grid, a grid without flags or a tile outside the bounds keeps solid at 0, and the
        // run is filled with zeros.
        if (g && g->flag_plane && c >= g->left && c < g->right && r >= g->top && r < g->bottom) {
            const u32 state = g->flag_plane[r][c] & TILE_STATE_MASK;
            if (state == TILE_BLOCK) {
                const void* block = (const void*)(uintptr_t)g->slot_plane[r][c];
                const i32 at = (y & 31) * 32 + (x & 31);
                // Only eight-byte pixels can be copied as they are; other formats are widened one
                // by one through get_pixel.
                if (g->format->bytes_per_pixel == 8)
                    memcpy(out, (const u64*)block + at, (size_t)run * 8); // the format's pixels as they are
                else
                    for (i32 i = 0; i < run; i++) out[i] = g->format->get_pixel(block, at + i);
                x += run;
                out += run;
                continue;
            }
            // For a solid tile the slot holds the pixel value itself, not a block address.
            if (state == TILE_SOLID) solid = g->slot_plane[r][c];
        }
        std::fill(out, out + run, solid);
        x += run;
        out += run;
    }
}

// A missing tile and a block of zero pixels hash alike. Zero pixels still change the hash, though,
// so digests compare only between grids with the same bounds.
u64 layer_digest(const Layer* layer)
{
    // FNV-1a over every pixel's eight bytes, row by row across the grid. A
    // recorded digest pins the stroke's pixels, so the order and the hash
    // stay as they are, only written out byte by byte and read a row at a
    // time: the tests call this after nearly every step, and the loop of
    // eight and the reads of one pixel were most of their run.
    const TileGrid* g = layer->levels[0];
    u64 h = 1469598103934665603ull;
    const u64 prime = 1099511628211ull;
    u64 prime8 = 1;
    for (int i = 0; i < 8; i++) prime8 *= prime;
    std::vector<u64> row((size_t)std::max(0, (g->right - g->left) * 32));
    for (i32 y = g->top * 32; y < g->bottom * 32; y++) {
        grid_row_pixels(g, g->left * 32, y, (i32)row.size(), row.data());
        for (const u64 p : row) {
            // Eight zero bytes leave each xor as it was: eight steps are one
            // product with the prime's eighth power (the same value modulo
            // 2^64), and most pixels of a test canvas are empty.
            if (!p) {
                h *= prime8;
                continue;
            }
            // Shifts take the lowest byte first, so the digest does not depend on the machine's
            // byte order.
            h = (h ^ (p & 0xFF)) * prime;
            h = (h ^ ((p >> 8) & 0xFF)) * prime;
            h = (h ^ ((p >> 16) & 0xFF)) * prime;
            h = (h ^ ((p >> 24) & 0xFF)) * prime;
            h = (h ^ ((p >> 32) & 0xFF)) * prime;
            h = (h ^ ((p >> 40) & 0xFF)) * prime;
            h = (h ^ ((p >> 48) & 0xFF)) * prime;
            h = (h ^ (p >> 56)) * prime;
        }
    }
    return h;
}

u32 stroke_image_pixel(Canvas* canvas, u32 level, i32 x, i32 y)
{
    u32* b = plain_image_block(canvas->display_images[level], x, y);
    // Blocks are 256 pixels square and the masks give the place inside one: x = 300, y = 10 reads
    // index 10 * 256 + 44 = 2604.
    return b ? b[(y & 255) * 256 + (x & 255)] : 0;
}

// Ends with the step redone, so the layer is back at the after digest and the check can be
// repeated.
void expect_undo_redo(const StrokeCanvas& sc, u64 before, u64 after)
{
    history_undo_step(sc.c);
    EXPECT_EQ(layer_digest(sc.layer), before);
    history_redo_step(sc.c);
    EXPECT_EQ(layer_digest(sc.layer), after);
}
