// Gaussian blur filter: the tile blur of pixel/gauss over the current layer.
#include "filters/blur.h"

#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "filters/filter.h"
#include "foundation/job.h"
#include "history/pixtile.h"
#include "pixel/gauss.h"
#include "pixel/pixel_format.h"
#include "toolkit/dlgtemplate.h"

#include <commctrl.h>
#include <malloc.h>

#include <algorithm>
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

struct Blur {
    BlurSettings s;
    bool quiet;
    Canvas* canvas;
    Layer* target;
    bool valid;
    double cached_radius;
    // The blurred layer over the canvas at the six levels, channels of the
    // layer's format interleaved.
    i32 channels;
    std::vector<u16> planes[kLevels];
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
        p.push_back(b);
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

} // namespace

bool blur_pixels(const u16* src, i32 w, i32 h, i32 n, double sigma, u16* out)
{
    if (w <= 0 || h <= 0 || (n != 1 && n != 2 && n != 4)) return false;
    GaussSetup gs;
    gauss_blur_setup(&gs, blur_sigma_held(sigma), n == 4 ? 0 : n == 2 ? 1 : 2, 0);
    const GaussLevel* lv = &gs.level[0];
    const i32 cx = (w + kTile - 1) / kTile, cy = (h + kTile - 1) / kTile;
    const i32 pad = pad_tiles(cx, cy, lv->margin);
    const i32 tx = cx + 2 * pad, ty = cy + 2 * pad;
    AlignedBlocks tiles, planes, scratch;
    for (i32 i = 0; i < tx * ty; i++)
        if (!tiles.add(lv->tile_bytes) || !planes.add(2 * (size_t)lv->tile_bytes)) return false;
    const size_t scratch_bytes = gauss_worker_scratch_size(tx, ty);
    const u32 workers = job_worker_count() ? job_worker_count() : 1;
    for (u32 i = 0; i < workers; i++)
        if (!scratch.add(scratch_bytes)) return false;
    const i32 x0 = -pad * kTile, y0 = -pad * kTile;
    for (i32 r = 0; r < ty; r++)
        for (i32 col = 0; col < tx; col++) {
            auto* t = static_cast<u16*>(tiles.p[(size_t)r * tx + col]);
            for (i32 y = 0; y < kTile; y++) {
                const i32 sy = std::clamp(y0 + r * kTile + y, 0, h - 1);
                for (i32 x = 0; x < kTile; x++) {
                    const i32 sx = std::clamp(x0 + col * kTile + x, 0, w - 1);
                    std::memcpy(&t[((size_t)y * kTile + x) * n], &src[((size_t)sy * w + sx) * n], (size_t)n * 2);
                }
            }
        }
    GaussTileGrid grid = {tiles.p.data(), planes.p.data(), tx, ty};
    gauss_blur_tiles(lv, &grid, scratch.p.data());
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            const i32 gx = x - x0, gy = y - y0;
            const auto* t = static_cast<const u16*>(tiles.p[(size_t)(gy / kTile) * tx + gx / kTile]);
            std::memcpy(&out[((size_t)y * w + x) * n], &t[((size_t)(gy % kTile) * kTile + gx % kTile) * n], (size_t)n * 2);
        }
    return true;
}

namespace {

// The output step (faint values dropped, colour held under the alpha) is
// the tile blur's own. False when memory ran out: the levels are then empty
// and the preview and OK refuse rather than show or write a half blur.
bool compute(Blur* b, double radius)
{
    b->valid = false;
    b->cached_radius = radius;
    const Canvas* c = b->canvas;
    std::vector<u16> src;
    read_pixels(b->target, c, b->channels, src);
    b->planes[0].assign(src.size(), 0);
    if (!blur_pixels(src.data(), c->width, c->height, b->channels, radius, b->planes[0].data())) {
        for (auto& p : b->planes) p = std::vector<u16>();
        return false;
    }
    filter_planes_reduce(b->planes, kLevels, b->canvas->width, b->canvas->height, b->channels, true);
    b->valid = true;
    return true;
}

// ---------------------------------------------------------------------------
// Descriptor slots

void free_state(void* state) { delete static_cast<Blur*>(state); }

void* settings_of(void* state) { return &static_cast<Blur*>(state)->s; }

void make_params(void* state, void* params) { std::memcpy(params, &static_cast<Blur*>(state)->s.radius, sizeof(double)); }

double radius_of(const void* params)
{
    double r;
    std::memcpy(&r, params, sizeof r);
    return r;
}

bool begin(void* state, Canvas* canvas, Layer* target, const void*)
{
    auto* b = static_cast<Blur*>(state);
    b->canvas = canvas;
    b->target = target;
    b->channels = target->levels[0]->format->bytes_per_pixel / 2;
    b->valid = false;
    return true;
}

void end(void* state)
{
    auto* b = static_cast<Blur*>(state);
    for (auto& p : b->planes) p = std::vector<u16>();
    b->valid = false;
}

bool update_preview(void* state, bool on, const void* params, Rect*)
{
    auto* b = static_cast<Blur*>(state);
    if (!on) {
        b->valid = false;
        return false;
    }
    return (b->valid && radius_of(params) == b->cached_radius) || compute(b, radius_of(params));
}

bool finish(void* state, const void* params, Rect*)
{
    auto* b = static_cast<Blur*>(state);
    return (b->valid && radius_of(params) == b->cached_radius) || compute(b, radius_of(params));
}

u32 tile_hook(void* state, Layer*, u32 level, i32 column, i32 row, const void*, void* out, u64*)
{
    auto* b = static_cast<Blur*>(state);
    if (b->planes[level].empty()) return 0;
    const i32 lw = filter_level_size(b->canvas->width, level), lh = filter_level_size(b->canvas->height, level);
    if (column * kTile >= lw || row * kTile >= lh) return 0;
    const i32 n = b->channels;
    auto* o = static_cast<u16*>(out);
    std::memset(o, 0, (size_t)kTile * kTile * n * sizeof(u16));
    for (i32 y = 0; y < kTile && row * kTile + y < lh; y++)
        for (i32 x = 0; x < kTile && column * kTile + x < lw; x++)
            std::memcpy(&o[((size_t)y * kTile + x) * n],
                        &b->planes[level][((size_t)(row * kTile + y) * lw + column * kTile + x) * n],
                        (size_t)n * sizeof(u16));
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
    .update_preview = update_preview, .finish = finish, .tile_hook = tile_hook, .title = L"Gaussian Blur",
    .target_kind = 1, .layer_type_mask = 0x14, .depth_mask = 7, .params_size = sizeof(double), .name = "blur.gauss",
    .settings_keys = k_keys, .settings_of = settings_of};

} // namespace

int filter_blur_gauss_open(Canvas* canvas)
{
    if (!instance) {
        auto* b = new (std::nothrow) Blur();
        if (!b) return -1;
        instance = filter_create(&k_descriptor, b);
        if (!instance) {
            delete b;
            return -1;
        }
    }
    return filter_dialog_create(instance, canvas);
}

void blur_filter_save() { filter_settings_write(instance); }

void blur_filter_term() { filter_destroy(&instance); }
