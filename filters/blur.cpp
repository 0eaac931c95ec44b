// Gaussian blur filter: the tile blur of pixel/gauss over the current layer.
#include "filters/blur.h"

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/session.h"
#include "document/display.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "filters/filter.h"
#include "foundation/err.h"
#include "foundation/job.h"
#include "history/pixtile.h"
#include "pixel/gauss.h"
#include "pixel/pixel_format.h"
#include "toolkit/dlgtemplate.h"

#include <commctrl.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

double blur_sigma_held(double sigma)
{
    // A sigma from a settings record may be any bit pattern, and the margin
    // of extended edge samples has to stay a small count of tiles.
    return !(sigma >= kBlurSigmaLow) ? kBlurSigmaLow : sigma > kBlurSigmaHigh ? kBlurSigmaHigh : sigma;
}

namespace {

constexpr i32 kTile = 32;
constexpr u32 kLevels = 6;

enum : WORD { ID_TRACK = 240, ID_EDIT, ID_SCALE };

struct ScaleRow {
    const wchar_t* text;
    i32 high;
    double step; // radius per track value
};
const ScaleRow k_scales[3] = {
    {L"x0.1 (0.1 .. 40.0)", 400, 0.1}, {L"x0.5 (0.5 .. 200.0)", 400, 0.5}, {L"x5.0 (5.0 .. 1000.0)", 200, 5.0}};

// What the settings record keeps.
struct BlurSettings {
    double radius = 1.0;
    i32 scale_id = 0;
};

const RecordSchema k_keys[] = {
    {SCHEMA_DOUBLE, 8, offsetof(BlurSettings, radius), "radius"},
    {SCHEMA_I32, 4, offsetof(BlurSettings, scale_id), "sclid"},
    {SCHEMA_END, 0, 0, nullptr},
};

struct BlurRun;

struct Blur {
    BlurSettings s;
    bool quiet;
    Canvas* canvas;
    Layer* target;
    i32 channels;
    // The target's pixels over the canvas at the six levels (each reduced
    // from the one below, edges repeated), read once at the start.
    std::vector<u16> source[kLevels];
    // The preview of the radius being shown: per level the blurred pixels
    // and a map of the 256 x 256 blocks already computed there (1 done).
    double radius;
    bool prepared;
    u32 start_level, current_level;
    std::vector<u16> planes[kLevels];
    std::vector<u8> done[kLevels];
    // The level-0 result of the whole picture computed in the background;
    // once complete (levels_built) the planes hold it at every level.
    BlurRun* run;
    bool levels_built;
};

FilterInstance* instance;


// The layer's level-0 pixels over the canvas, channels interleaved.
void read_pixels(const Layer* l, const Canvas* c, i32 n, std::vector<u16>& out)
{
    const i32 w = c->width, h = c->height;
    out.assign((size_t)w * h * n, 0);
    const TileGrid* g = l->levels[0];
    const PixelFormat* pf = g->format;
    for (i32 r = 0; r * kTile < h; r++)
        for (i32 col = 0; col * kTile < w; col++) {
            u64 word = 0;
            const u32 state = pixtile_read(g, col, r, &word);
            if (!state) continue;
            for (i32 y = r * kTile; y < h && y < r * kTile + kTile; y++)
                for (i32 x = col * kTile; x < w && x < col * kTile + kTile; x++) {
                    const u64 p = state == 2 ? word : pf->get_pixel(pixtile_block(word), (y - r * kTile) * kTile +
                                                                                               x - col * kTile);
                    for (i32 ch = 0; ch < n; ch++) out[((size_t)y * w + x) * n + ch] = (u16)(p >> (16 * ch));
                }
        }
}

// Blocks of the tile grid, 16-byte aligned as the kernels need them.
struct AlignedBlocks {
    std::vector<void*> p;
    ~AlignedBlocks()
    {
        for (void* b : p) _aligned_free(b);
    }
    bool add(size_t bytes)
    {
        void* b = _aligned_malloc(bytes, 16);
        if (!b) return false;
        try {
            p.push_back(b);
        } catch (const std::bad_alloc&) {
            _aligned_free(b);
            return false;
        }
        return true;
    }
};

// Tiles of edge samples around the canvas: the tile blur starts each line
// from nothing, so the border is carried on to keep it from fading. The
// recursion's tail is longer than the Gaussian's: three margins (9 sigma)
// keep a flat border within a step or two of 16384. The padded grid is held to four times the canvas's tiles
// (or 4096 tiles, for small canvases), past which the farthest part of the
// tail is left out: a large radius on a large canvas would otherwise take
// gigabytes.
constexpr i64 kMinGridBound = 4096;

i32 pad_tiles(i32 tiles_x, i32 tiles_y, u32 margin)
{
    const i64 bound = std::max(kMinGridBound, 4 * (i64)tiles_x * tiles_y);
    i32 pad = (i32)((3 * margin + kTile - 1) / kTile);
    while (pad > 0 && (i64)(tiles_x + 2 * pad) * (tiles_y + 2 * pad) > bound) pad--;
    return pad;
}


// The level-0 blur of a whole picture cut into steps: the padded tile grid
// is filled a few tile rows at a time, then the columns and the rows of the
// recursion run a few at a time, and the result is read out. Every column and
// row runs whole from a cleared state, so the bits are the same however the
// work is cut and however many workers share it.
struct BlurRun {
    GaussSetup gs;
    const u16* src = nullptr;
    i32 w = 0, h = 0, n = 0, tx = 0, ty = 0, x0 = 0, y0 = 0;
    AlignedBlocks tiles, planes, scratch;
    GaussTileGrid grid = {};
    enum : u32 { FILL, COLUMNS, ROWS, DONE } stage = FILL;
    i32 next = 0; // tile row to fill, column or row to run
};

// The user is told (the error summary's memory line): a blur refused for
// want of memory otherwise shows as a preview that never comes and an OK
// that does nothing.
bool no_memory(i32 w, i32 h)
{
    err_app(ERRCAT_MEMORY, L"Gaussian blur: not enough memory for %d x %d pixels.", w, h);
    return false;
}

// False for a size or channel count it does not take, or when memory ran out
// (reported).
bool blur_run_start(BlurRun* r, const u16* src, i32 w, i32 h, i32 n, double sigma)
{
    if (w <= 0 || h <= 0 || (n != 1 && n != 2 && n != 4)) return false;
    gauss_blur_setup(&r->gs, blur_sigma_held(sigma), n == 4 ? 0 : n == 2 ? 1 : 2, 0);
    const GaussLevel* lv = &r->gs.level[0];
    const i32 cx = (w + kTile - 1) / kTile, cy = (h + kTile - 1) / kTile;
    const i32 pad = pad_tiles(cx, cy, lv->margin);
    r->src = src;
    r->w = w, r->h = h, r->n = n;
    r->tx = cx + 2 * pad, r->ty = cy + 2 * pad;
    r->x0 = -pad * kTile, r->y0 = -pad * kTile;
    // The tile table of a huge picture is itself more than the memory there
    // is: refused like the tiles, not thrown out of the session thread.
    const size_t count = (size_t)r->tx * r->ty;
    try {
        r->tiles.p.reserve(count);
        r->planes.p.reserve(count);
    } catch (const std::bad_alloc&) {
        return no_memory(w, h);
    }
    for (size_t i = 0; i < count; i++)
        if (!r->tiles.add(lv->tile_bytes) || !r->planes.add(2 * (size_t)lv->tile_bytes)) return no_memory(w, h);
    const size_t scratch_bytes = gauss_worker_scratch_size(r->tx, r->ty);
    const u32 workers = job_worker_count() ? job_worker_count() : 1;
    for (u32 i = 0; i < workers; i++)
        if (!r->scratch.add(scratch_bytes)) return no_memory(w, h);
    r->grid = {r->tiles.p.data(), r->planes.p.data(), r->tx, r->ty};
    r->stage = BlurRun::FILL;
    r->next = 0;
    return true;
}

// One step of about `lines` tile rows, columns or rows; true once the result
// is complete.
bool blur_run_step(BlurRun* r, i32 lines)
{
    const GaussLevel* lv = &r->gs.level[0];
    const i32 n = r->n;
    switch (r->stage) {
    case BlurRun::FILL: {
        const i32 end = std::min(r->ty, r->next + lines);
        for (i32 row = r->next; row < end; row++)
            for (i32 col = 0; col < r->tx; col++) {
                auto* t = static_cast<u16*>(r->tiles.p[(size_t)row * r->tx + col]);
                for (i32 y = 0; y < kTile; y++) {
                    const i32 sy = std::clamp(r->y0 + row * kTile + y, 0, r->h - 1);
                    for (i32 x = 0; x < kTile; x++) {
                        const i32 sx = std::clamp(r->x0 + col * kTile + x, 0, r->w - 1);
                        std::memcpy(&t[((size_t)y * kTile + x) * n], &r->src[((size_t)sy * r->w + sx) * n],
                                    (size_t)n * 2);
                    }
                }
            }
        r->next = end;
        if (end == r->ty) r->stage = BlurRun::COLUMNS, r->next = 0;
        return false;
    }
    case BlurRun::COLUMNS: {
        const i32 end = std::min(r->tx, r->next + lines);
        gauss_blur_part(lv, &r->grid, r->scratch.p.data(), r->next, end, 0, 0);
        r->next = end;
        if (end == r->tx) r->stage = BlurRun::ROWS, r->next = 0;
        return false;
    }
    case BlurRun::ROWS: {
        const i32 end = std::min(r->ty, r->next + lines);
        gauss_blur_part(lv, &r->grid, r->scratch.p.data(), 0, 0, r->next, end);
        r->next = end;
        if (end == r->ty) r->stage = BlurRun::DONE;
        return r->stage == BlurRun::DONE;
    }
    case BlurRun::DONE: break;
    }
    return true;
}

// The finished result of the picture into out (w x h pixels).
void blur_run_read(const BlurRun* r, u16* out)
{
    const i32 n = r->n;
    for (i32 y = 0; y < r->h; y++)
        for (i32 x = 0; x < r->w; x++) {
            const i32 gx = x - r->x0, gy = y - r->y0;
            const auto* t = static_cast<const u16*>(r->tiles.p[(size_t)(gy / kTile) * r->tx + gx / kTile]);
            std::memcpy(&out[((size_t)y * r->w + x) * n], &t[((size_t)(gy % kTile) * kTile + gx % kTile) * n],
                        (size_t)n * 2);
        }
}

} // namespace

bool blur_pixels(const u16* src, i32 w, i32 h, i32 n, double sigma, u16* out)
{
    BlurRun r;
    if (!blur_run_start(&r, src, w, h, n, sigma)) return false;
    while (!blur_run_step(&r, 1 << 20)) {
    }
    blur_run_read(&r, out);
    return true;
}

namespace {

constexpr i32 kBlock = 256; // the preview's unit of work at a level

i32 level_w(const Blur* b, u32 l) { return filter_level_size(b->canvas->width, l); }
i32 level_h(const Blur* b, u32 l) { return filter_level_size(b->canvas->height, l); }
i32 blocks_x(const Blur* b, u32 l) { return (level_w(b, l) + kBlock - 1) / kBlock; }
i32 blocks_y(const Blur* b, u32 l) { return (level_h(b, l) + kBlock - 1) / kBlock; }

// Coarse levels first for large radii: a zoomed-out view of a large blur
// shows at once, and sharpens when the level-0 result is complete.
u32 start_level_for(double radius)
{
    const double r = std::ceil(blur_sigma_held(radius));
    const i32 l = (i32)std::floor(std::log2(r)) - 2;
    return (u32)std::clamp(l, 0, (i32)kLevels - 1);
}

void drop_run(Blur* b)
{
    delete b->run;
    b->run = nullptr;
}

// The blocks bx0 .. bx1 - 1 of block row by at level l: the source there,
// widened by the level's margin, blurred with the level's sigma. This is the
// preview only: the application takes the level-0 result of the whole
// picture, whose edges are carried on much further.
void compute_blocks(Blur* b, u32 l, i32 bx0, i32 by0, i32 bx1, i32 by1)
{
    const i32 lw = level_w(b, l), lh = level_h(b, l), n = b->channels;
    const double sigma = b->radius / (double)(1 << l);
    const i32 m = (i32)std::ceil(3 * blur_sigma_held(sigma));
    const i32 x0 = bx0 * kBlock, y0 = by0 * kBlock;
    const i32 x1 = std::min(lw, bx1 * kBlock), y1 = std::min(lh, by1 * kBlock);
    const i32 ax = std::max(0, x0 - m), ay = std::max(0, y0 - m);
    const i32 ex = std::min(lw, x1 + m), ey = std::min(lh, y1 + m);
    const i32 cw = ex - ax, ch = ey - ay;
    std::vector<u16> crop((size_t)cw * ch * n), out((size_t)cw * ch * n);
    const std::vector<u16>& src = b->source[l];
    for (i32 y = 0; y < ch; y++)
        std::memcpy(&crop[(size_t)y * cw * n], &src[((size_t)(ay + y) * lw + ax) * n], (size_t)cw * n * 2);
    if (!blur_pixels(crop.data(), cw, ch, n, sigma, out.data())) return; // stays pending: shown unblurred
    std::vector<u16>& dst = b->planes[l];
    for (i32 y = y0; y < y1; y++)
        std::memcpy(&dst[((size_t)y * lw + x0) * n], &out[((size_t)(y - ay) * cw + x0 - ax) * n],
                    (size_t)(x1 - x0) * n * 2);
    for (i32 by = by0; by < by1; by++)
        for (i32 bx = bx0; bx < bx1; bx++) b->done[l][(size_t)by * blocks_x(b, l) + bx] = 1;
}

// Before a view renders a rectangle (canvas pixels) at a display level: the
// pending blocks it covers at that level (or the start level, when coarser),
// in runs along the block rows.
void level_hook(void* state, u32 requested, const Rect* rect)
{
    auto* b = static_cast<Blur*>(state);
    if (!b->prepared || b->levels_built || b->source[0].empty()) return;
    const u32 l = std::min<u32>(std::max(requested, b->start_level), kLevels - 1);
    b->current_level = l;
    const i32 nx = blocks_x(b, l), ny = blocks_y(b, l);
    // Outwards to tiles, and a pixel more: the magnified tiles of finer
    // levels read a pixel around theirs.
    const i32 round = (1 << l) - 1;
    const i32 lx0 = std::max(0, ((rect->left >> l) & ~31) - 1), ly0 = std::max(0, ((rect->top >> l) & ~31) - 1);
    const i32 lx1 = ((((rect->right + round) >> l) + 31) & ~31) + 1;
    const i32 ly1 = ((((rect->bottom + round) >> l) + 31) & ~31) + 1;
    const i32 bx0 = lx0 / kBlock, by0 = ly0 / kBlock;
    const i32 bx1 = std::min(nx, (lx1 + kBlock - 1) / kBlock), by1 = std::min(ny, (ly1 + kBlock - 1) / kBlock);
    // Block rows pending alike over the rectangle go together: one blur of
    // their runs instead of one per row, each with its own margins.
    const auto same = [&](i32 a, i32 c) {
        return std::memcmp(&b->done[l][(size_t)a * nx + bx0], &b->done[l][(size_t)c * nx + bx0], (size_t)(bx1 - bx0)) == 0;
    };
    for (i32 by = by0; by < by1;) {
        i32 ey = by + 1;
        while (ey < by1 && same(by, ey)) ey++;
        for (i32 bx = bx0; bx < bx1;) {
            if (b->done[l][(size_t)by * nx + bx]) {
                bx++;
                continue;
            }
            i32 e = bx;
            while (e < bx1 && !b->done[l][(size_t)by * nx + e]) e++;
            compute_blocks(b, l, bx, by, e, ey);
            bx = e;
        }
        by = ey;
    }
}

// Level-0 result done: it replaces the preview at every level.
void complete_run(Blur* b)
{
    blur_run_read(b->run, b->planes[0].data());
    drop_run(b);
    filter_planes_reduce(b->planes, kLevels, b->canvas->width, b->canvas->height, b->channels, true);
    b->levels_built = true;
}

// The background work of the level-0 result: slices of tile rows, columns
// or rows until a session waits or about 8 ms have passed (all of it with
// until_done). True when nothing is left (also when memory ran out: then
// levels_built stays false and OK refuses rather than write a half blur).
bool run_background(Blur* b, bool until_done)
{
    if (!b->prepared || b->levels_built) return true;
    if (!b->run) {
        b->run = new (std::nothrow) BlurRun();
        if (!b->run || !blur_run_start(b->run, b->source[0].data(), b->canvas->width, b->canvas->height, b->channels,
                                       b->radius)) {
            drop_run(b);
            b->prepared = false;
            return true;
        }
        if (!until_done) return false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const i32 workers = std::max<i32>(1, (i32)job_worker_count());
    for (;;) {
        const i32 lines = b->run->stage == BlurRun::FILL ? 2 : workers;
        if (blur_run_step(b->run, lines)) break;
        if (until_done) continue;
        if (!session_idle() || std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(8)) return false;
    }
    complete_run(b);
    return true;
}

bool idle_step(void* state)
{
    auto* b = static_cast<Blur*>(state);
    const bool was_built = b->levels_built;
    const bool done = run_background(b, false);
    if (done && !was_built && b->levels_built) {
        // The sharp result over whatever level the views showed.
        canvas_invalidate_rect(b->canvas, &b->canvas->rect);
        canvas_refresh_views(b->canvas);
    }
    return done;
}

// The preview's reach around a changed rectangle (canvas pixels).
u32 preview_margin(void* state, u32)
{
    const auto* b = static_cast<const Blur*>(state);
    return b->prepared ? (u32)std::ceil(3 * blur_sigma_held(b->radius)) : 0;
}

// ---------------------------------------------------------------------------
// Descriptor slots

void free_state(void* state)
{
    auto* b = static_cast<Blur*>(state);
    drop_run(b);
    delete b;
}

void* settings_of(void* state) { return &static_cast<Blur*>(state)->s; }

void make_params(void* state, void* params) { std::memcpy(params, &static_cast<Blur*>(state)->s.radius, sizeof(double)); }

double radius_of(const void* params)
{
    double r;
    std::memcpy(&r, params, sizeof r);
    return r;
}

void release(Blur* b)
{
    drop_run(b);
    for (auto& p : b->source) p = std::vector<u16>();
    for (auto& p : b->planes) p = std::vector<u16>();
    for (auto& p : b->done) p = std::vector<u8>();
    b->prepared = false;
    b->levels_built = false;
}

// The target read once, at every level; the planes and block maps made.
bool begin(void* state, Canvas* canvas, Layer* target, const void*)
{
    auto* b = static_cast<Blur*>(state);
    b->canvas = canvas;
    b->target = target;
    b->channels = target->levels[0]->format->bytes_per_pixel / 2;
    release(b);
    try {
        read_pixels(target, canvas, b->channels, b->source[0]);
        filter_planes_reduce(b->source, kLevels, canvas->width, canvas->height, b->channels, true);
        for (u32 l = 0; l < kLevels; l++) {
            b->planes[l].assign((size_t)level_w(b, l) * level_h(b, l) * b->channels, 0);
            b->done[l].assign((size_t)blocks_x(b, l) * blocks_y(b, l), 0);
        }
    } catch (const std::bad_alloc&) {
        release(b);
        return no_memory(canvas->width, canvas->height);
    }
    return true;
}

void end(void* state) { release(static_cast<Blur*>(state)); }

// A new radius costs nothing here: the views compute what they show through
// the level hook, the idle pass the rest.
bool update_preview(void* state, bool on, const void* params, Rect*)
{
    auto* b = static_cast<Blur*>(state);
    if (!on) {
        drop_run(b);
        b->prepared = false;
        return false;
    }
    const double r = radius_of(params);
    if (b->prepared && r == b->radius) return false;
    if (b->source[0].empty()) return false;
    drop_run(b);
    b->radius = r;
    b->prepared = true;
    b->levels_built = false;
    b->start_level = start_level_for(r);
    b->current_level = b->start_level;
    for (auto& d : b->done) std::fill(d.begin(), d.end(), (u8)0);
    return true;
}

// Whatever the background pass left, at once.
bool finish(void* state, const void* params, Rect* rect)
{
    auto* b = static_cast<Blur*>(state);
    if (!b->prepared || radius_of(params) != b->radius) update_preview(state, true, params, rect);
    run_background(b, true);
    return b->levels_built;
}

// The result's tile at the level, or while the level-0 result is not
// complete, the preview's: the level's own blocks where done, else the
// current level's pixels resampled (nearest, 16.16 steps), else the layer's
// own tile.
u32 tile_hook(void* state, Layer*, u32 level, i32 column, i32 row, const void*, void* out, u64*)
{
    auto* b = static_cast<Blur*>(state);
    if (!b->prepared || level >= kLevels || b->planes[level].empty()) return 0;
    const i32 lw = level_w(b, level), lh = level_h(b, level);
    if (column * kTile >= lw || row * kTile >= lh) return 0;
    const i32 n = b->channels;
    auto* o = static_cast<u16*>(out);
    const i32 tw = std::min(kTile, lw - column * kTile), th = std::min(kTile, lh - row * kTile);
    u32 from = level;
    if (!b->levels_built) {
        const i32 nx = blocks_x(b, level);
        if (!b->done[level][(size_t)(row * kTile / kBlock) * nx + column * kTile / kBlock]) {
            if (b->current_level == level) return 0;
            from = b->current_level;
        }
    }
    std::memset(o, 0, (size_t)kTile * kTile * n * sizeof(u16));
    if (from == level) {
        for (i32 y = 0; y < th; y++)
            std::memcpy(&o[(size_t)y * kTile * n], &b->planes[level][((size_t)(row * kTile + y) * lw + column * kTile) * n],
                        (size_t)tw * n * sizeof(u16));
        return 1;
    }
    const i32 fw = level_w(b, from), fh = level_h(b, from);
    const i32 step = from > level ? 0x10000 >> (from - level) : 0x10000 << (level - from);
    const i32 off = step / 2 - 0x8000;
    auto source_x = [&](i32 x) { return std::clamp((i32)(((i64)(column * kTile + x) * step + off) >> 16), 0, fw - 1); };
    auto source_y = [&](i32 y) { return std::clamp((i32)(((i64)(row * kTile + y) * step + off) >> 16), 0, fh - 1); };
    // Only from computed blocks: elsewhere the layer shows as it is.
    const i32 fnx = blocks_x(b, from);
    for (i32 by = source_y(0) / kBlock; by <= source_y(th - 1) / kBlock; by++)
        for (i32 bx = source_x(0) / kBlock; bx <= source_x(tw - 1) / kBlock; bx++)
            if (!b->done[from][(size_t)by * fnx + bx]) return 0;
    for (i32 y = 0; y < th; y++) {
        const u16* line = &b->planes[from][(size_t)source_y(y) * fw * n];
        for (i32 x = 0; x < tw; x++)
            std::memcpy(&o[((size_t)y * kTile + x) * n], &line[(size_t)source_x(x) * n], (size_t)n * sizeof(u16));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Controls

i32 track_value(const Blur* b) { return (i32)std::lrint(b->s.radius / k_scales[b->s.scale_id].step); }

void show_radius(Blur* b, HWND dialog)
{
    wchar_t s[16];
    swprintf(s, 16, L"%.1f", b->s.radius);
    b->quiet = true;
    SetDlgItemTextW(dialog, ID_EDIT, s);
    b->quiet = false;
}

void set_scale(Blur* b, HWND dialog)
{
    SendDlgItemMessageW(dialog, ID_TRACK, TBM_SETRANGE, TRUE, MAKELPARAM(1, k_scales[b->s.scale_id].high));
    SendDlgItemMessageW(dialog, ID_TRACK, TBM_SETPOS, TRUE, track_value(b));
}

void build_controls(void*, FilterControls* c)
{
    DialogTemplate& t = *c->dialog;
    t.add(L"STATIC", L"Radius :", 0xFFFF, SS_LEFT, c->x, (short)(c->y + 2), 40, 10);
    t.add(TRACKBAR_CLASSW, L"", ID_TRACK, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, (short)(c->x + 40), c->y,
          (short)(c->width - 40 - 36 - 72), 14);
    t.add(L"EDIT", L"", ID_EDIT, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, (short)(c->x + c->width - 104), c->y, 32,
          13);
    t.add(L"COMBOBOX", L"", ID_SCALE, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, (short)(c->x + c->width - 70),
          c->y, 70, 60);
    c->y = (short)(c->y + 18);
}

void init_controls(void* state, HWND dialog)
{
    auto* b = static_cast<Blur*>(state);
    for (const ScaleRow& r : k_scales) SendDlgItemMessageW(dialog, ID_SCALE, CB_ADDSTRING, 0, (LPARAM)r.text);
    if (b->s.scale_id < 0 || b->s.scale_id > 2) b->s.scale_id = 0;
    // The record keeps the radius's bits: no number is the default, the
    // rest is held to what the scales reach.
    double& r = b->s.radius;
    r = std::isnan(r) ? 1.0 : r < kBlurSigmaLow ? kBlurSigmaLow : r > kBlurSigmaHigh ? kBlurSigmaHigh : r;
    SendDlgItemMessageW(dialog, ID_SCALE, CB_SETCURSEL, b->s.scale_id, 0);
    set_scale(b, dialog);
    show_radius(b, dialog);
}

u32 control_event(void* state, HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* b = static_cast<Blur*>(state);
    if (message == WM_HSCROLL) {
        if ((HWND)lp != GetDlgItem(dialog, ID_TRACK)) return FILTER_PREVIEW_NONE;
        b->s.radius = (double)SendDlgItemMessageW(dialog, ID_TRACK, TBM_GETPOS, 0, 0) * k_scales[b->s.scale_id].step;
        show_radius(b, dialog);
        return FILTER_PREVIEW_ONCE;
    }
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    if (id == ID_EDIT && code == EN_CHANGE && !b->quiet) {
        wchar_t s[16];
        GetDlgItemTextW(dialog, ID_EDIT, s, 16);
        const double v = wcstod(s, nullptr);
        const ScaleRow& row = k_scales[b->s.scale_id];
        if (!(v >= row.step)) return FILTER_PREVIEW_NONE; // still being typed
        b->s.radius = v > row.high * row.step ? row.high * row.step : v;
        SendDlgItemMessageW(dialog, ID_TRACK, TBM_SETPOS, TRUE, track_value(b));
        return FILTER_PREVIEW_ONCE;
    }
    if (id == ID_SCALE && code == CBN_SELCHANGE) {
        const LRESULT sel = SendDlgItemMessageW(dialog, ID_SCALE, CB_GETCURSEL, 0, 0);
        if (sel >= 0 && sel <= 2) b->s.scale_id = (i32)sel;
        set_scale(b, dialog); // the radius stays
    }
    return FILTER_PREVIEW_NONE;
}

const FilterDescriptor k_descriptor = {
    .free_state = free_state, .make_params = make_params, .build_controls = build_controls,
    .init_controls = init_controls, .control_event = control_event, .begin = begin, .end = end,
    .update_preview = update_preview, .finish = finish, .tile_hook = tile_hook,
    .level_hook = level_hook, .idle_step = idle_step, .preview_margin = preview_margin, .title = L"Gaussian Blur",
    .target_kind = 1, .layer_type_mask = 0x14, .depth_mask = 7, .params_size = sizeof(double), .name = "blur.gauss",
    .settings_keys = k_keys, .settings_of = settings_of};

} // namespace

const FilterDescriptor* blur_gauss_descriptor() { return &k_descriptor; }

void* blur_gauss_state_new() { return new (std::nothrow) Blur(); }

int filter_blur_gauss_open(Canvas* canvas)
{
    if (!instance) {
        void* b = blur_gauss_state_new();
        if (!b) return -1;
        instance = filter_create(&k_descriptor, b);
        if (!instance) {
            free_state(b);
            return -1;
        }
    }
    return filter_dialog_create(instance, canvas);
}

void blur_filter_save() { filter_settings_write(instance); }

void blur_filter_term() { filter_destroy(&instance); }
