// The three morphology filters: Dilate Selection and Erode Selection grow or
// shrink the selection by a width; Outline paints a band of the current
// colour along the edge of the selection, or of the current layer's opaque
// area without one. The result is kept as 16-bit planes over the work
// rectangle at the six display levels, which the tile hooks show and write.
#include "filters/morph.h"

#include "brush/params.h"
#include "document/canvas.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "filters/filter.h"
#include "filters/fill.h"
#include "filters/morph_plane.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "pixel/maskpaint.h"
#include "pixel/pixel_format.h"
#include "toolkit/dlgtemplate.h"

#include <commctrl.h>

#include <cstddef>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace {

constexpr i32 kTile = 32;
constexpr u32 kLevels = 6;
// The 16-bit value of a fully selected pixel; value16 maps 255 to it.
constexpr u16 kFull = 0x4000;

enum : u8 { KIND_DILATION, KIND_EROSION, KIND_OUTLINE };
enum : u8 { POSITION_INSIDE, POSITION_CENTER, POSITION_OUTSIDE };

enum : WORD {
    ID_WIDTH_TRACK = 201,
    ID_WIDTH_EDIT,
    ID_SCALE,
    // The three position buttons must stay consecutive and in the order of the POSITION_ values:
    // init_controls adds the position to this number and control_event subtracts it again.
    ID_INSIDE,
    ID_CENTER,
    ID_OUTSIDE,
    ID_CANVAS_EDGES,
    ID_FULL_DRAG,
};

// The job parameters: the current and second colours as fill colour words,
// the width, the position and the canvas-edge flag (16 bytes).
#pragma pack(push, 1)
struct MorphParams {
    u32 colour, second;
    i32 width;
    u8 position;
    u8 canvas_edges;
    u8 unused[2];
};
#pragma pack(pop)
static_assert(sizeof(MorphParams) == 16, "the parameter block is 16 bytes");

// What the settings record keeps.
struct MorphSettings {
    i32 width = 1;
    // An index into k_scale_high and into the list of the scale box. init_controls puts it back to
    // 0 when it is out of range, and this has to happen before set_scale uses it.
    i32 scale_id = 0;
    u8 position = POSITION_INSIDE;
    u8 canvas_edges = 0;
    u8 full_drag = 1;
};

// Shared by dilation and erosion, which have no position to keep.
const RecordSchema k_keys[] = {
    {SCHEMA_I32, 4, offsetof(MorphSettings, width), "width"},
    {SCHEMA_FLAG, 1, offsetof(MorphSettings, canvas_edges), "cvedgef"},
    {SCHEMA_I32, 4, offsetof(MorphSettings, scale_id), "sclid"},
    {SCHEMA_FLAG, 1, offsetof(MorphSettings, full_drag), "fulldragf"},
    {SCHEMA_END, 0, 0, nullptr},
};
const RecordSchema k_outline_keys[] = {
    {SCHEMA_I32, 4, offsetof(MorphSettings, width), "width"},
    {SCHEMA_U8, 1, offsetof(MorphSettings, position), "olpos"},
    {SCHEMA_FLAG, 1, offsetof(MorphSettings, canvas_edges), "cvedgef"},
    {SCHEMA_I32, 4, offsetof(MorphSettings, scale_id), "sclid"},
    {SCHEMA_FLAG, 1, offsetof(MorphSettings, full_drag), "fulldragf"},
    {SCHEMA_END, 0, 0, nullptr},
};

// The state behind one filter. The settings last as long as the filter instance, while the run
// fields are filled from morph_begin on and the planes are given up in morph_end. The planes serve
// as a cache: refresh computes them, and the tile hooks and finish read them.
struct MorphFilter {
    u8 kind;
    MorphSettings s;
    bool quiet; // the dialog is being set from the state
    // Run.
    Canvas* canvas;
    // The layer the filter was opened on. It differs from the source when an outline follows the
    // selection but is painted on a layer.
    Layer* target;
    Layer* source;
    Rect work; // tile-aligned; the planes' rectangle at level 0
    std::vector<u16> planes[kLevels];
    // True while the planes match the three cached parameters below. Beginning or ending a run and
    // switching the preview off all reset it.
    bool valid;
    i32 cached_width;
    u8 cached_position, cached_edges;
    // The colour is left out of the cached parameters because it does not alter the shape of the
    // band; refresh renews this value by itself.
    u64 fill_value;
};

// The highest width for each scale. The scale only sets this limit: the width goes into the
// parameters without being multiplied.
const i32 k_scale_high[3] = {25, 250, 500};

// Indexed by kind and filled on first opening, so a filter opened again in the same run finds its
// last settings.
FilterInstance* instances[3];

// ---------------------------------------------------------------------------
// Planes

// The 8-bit mask of a source pixel: the single channel, or the opacity of
// colour pixels; (v + 32) x 1020 >> 16 of the 16-bit value.
u8 mask8(u64 pixel, u8 bytes)
{
    // The channel wanted sits in the top 16 bits of an 8-byte or 4-byte pixel and in the low 16
    // bits of a single-channel one.
    const u32 v = bytes == 8 ? (u32)(pixel >> 48) & 0xFFFF : bytes == 4 ? (u32)(pixel >> 16) & 0xFFFF
                                                                         : (u32)pixel & 0xFFFF;
    // For 0x4000 this is 16416 x 1020 >> 16 = 255, for 0x2000 it is 127, and 0 stays 0.
    const u32 m = ((v + 32) * 1020) >> 16;
    // Values above 0x4000 would come out larger than a byte holds, so they are cut to 255.
    return (u8)(m > 255 ? 255 : m);
}

// Adding 127 rounds to the nearest value. The way through 8 bits is not exact for values in
// between: 0x2000 (8192) becomes 127 in mask8 and returns as 8160, while 0 and 0x4000 come back
// unchanged.
u16 value16(u8 v) { return (u16)(((u32)v * kFull + 127) / 255); }

// The source's 8-bit mask over rect (inside the canvas).
std::vector<u8> read_source(const Layer* l, const Rect& rect)
{
    const i32 w = rect.right - rect.left, h = rect.bottom - rect.top;
    // The zero fill is what lets a missing layer, a missing grid and empty tiles be passed over
    // below.
    std::vector<u8> out((size_t)w * h, 0);
    const TileGrid* g = l ? l->levels[0] : nullptr;
    if (!g) return out;
    const PixelFormat* pf = g->format;
    for (i32 r = rect.top / kTile; r * kTile < rect.bottom; r++)
        for (i32 c = rect.left / kTile; c * kTile < rect.right; c++) {
            u64 word = 0;
            const u32 state = pixtile_read(g, c, r, &word);
            if (!state) continue;
            // A tile of one value is converted once here and not again for each pixel.
            const u8 solid = state == 2 ? mask8(word, pf->bytes_per_pixel) : 0;
            // The tile is cut to the rectangle first, so the inner loops need no bounds test.
            const i32 x0 = c * kTile > rect.left ? c * kTile : rect.left;
            const i32 y0 = r * kTile > rect.top ? r * kTile : rect.top;
            const i32 x1 = c * kTile + kTile < rect.right ? c * kTile + kTile : rect.right;
            const i32 y1 = r * kTile + kTile < rect.bottom ? r * kTile + kTile : rect.bottom;
            for (i32 y = y0; y < y1; y++)
                for (i32 x = x0; x < x1; x++)
                    out[(size_t)(y - rect.top) * w + (x - rect.left)] =
                        state == 2 ? solid
                                   : mask8(pf->get_pixel(pixtile_block(word), (y - r * kTile) * kTile + x - c * kTile),
                                           pf->bytes_per_pixel);
        }
    return out;
}

// Level 0 from the 8-bit result over `inside` (within the work rectangle;
// the rest is 0), then each level the 2 x 2 average of the one below.
void build_levels(MorphFilter* m, const std::vector<u8>& result, const Rect& inside)
{
    const i32 w = m->work.right - m->work.left, h = m->work.bottom - m->work.top;
    const i32 iw = inside.right - inside.left;
    // The plane covers the tile-aligned work rectangle, which can be larger than the computed
    // part. Clearing it first gives the difference the value 0.
    m->planes[0].assign((size_t)w * h, 0);
    for (i32 y = inside.top; y < inside.bottom; y++)
        for (i32 x = inside.left; x < inside.right; x++)
            m->planes[0][(size_t)(y - m->work.top) * w + (x - m->work.left)] =
                value16(result[(size_t)(y - inside.top) * iw + (x - inside.left)]);
    filter_planes_reduce(m->planes, kLevels, w, h, 1, false);
}

Rect grown(const Rect& r, i32 by) { return {r.left - by, r.top - by, r.right + by, r.bottom + by}; }

// Widens a rectangle to whole tiles: a left of 40 goes down to 32 and a right of 70 up to 96,
// while edges already on a multiple of 32 stay put. The masks depend on the tile size being a
// power of two.
Rect tile_aligned(const Rect& r)
{
    return {r.left & ~(kTile - 1), r.top & ~(kTile - 1), (r.right + kTile - 1) & ~(kTile - 1),
            (r.bottom + kTile - 1) & ~(kTile - 1)};
}

// False when there is no source layer or grid, when the grid has no content, or when the content
// lies wholly outside the canvas. Otherwise out is the content's rectangle cut to the canvas.
bool source_bounds(const MorphFilter* m, Rect* out)
{
    const TileGrid* g = m->source ? m->source->levels[0] : nullptr;
    return g && tilegrid_bounds(g, out) && rect_intersect(out, out, &m->canvas->rect);
}

// Computes the result (or the outline's band) for the parameters.
void compute(MorphFilter* m, const MorphParams* p)
{
    // Set for an empty source too. Empty planes are a result like any other, and marking them
    // valid keeps refresh from working them out again on each call.
    m->valid = true;
    m->cached_width = p->width;
    m->cached_position = p->position;
    m->cached_edges = p->canvas_edges;
    Rect bounds;
    const i32 a = morph_shape(p->width).a;
    if (!source_bounds(m, &bounds)) {
        m->work = {0, 0, 0, 0};
        // result_tile takes an empty plane as its sign that there is nothing to show.
        for (auto& plane : m->planes) plane.clear();
        return;
    }
    // The margin is at least one pixel, so the source has an empty ring around it wherever the
    // canvas leaves room for one.
    Rect inside = grown(bounds, a > 1 ? a : 1);
    rect_intersect(&inside, &inside, &m->canvas->rect);
    // Rounding up to tiles can carry this past the canvas edge, which is why finish cuts its
    // rectangle to the canvas again.
    m->work = tile_aligned(inside);
    const i32 w = inside.right - inside.left, h = inside.bottom - inside.top;
    const std::vector<u8> src = read_source(m->source, inside);
    // Beyond the canvas the selection repeats its edge unless the edges are
    // to be worked on too; inside the canvas the plane reaches far enough
    // that its own edge is empty.
    const bool repeat = !p->canvas_edges;
    std::vector<u8> result((size_t)w * h);
    if (m->kind != KIND_OUTLINE) {
        morph_plane_run(src.data(), w, h, a, m->kind == KIND_EROSION, repeat, result.data());
    } else {
        // The two distances add up to a. With a = 5, Outside grows by 5 and shrinks by 0, Inside
        // does the reverse, and Center grows by 2 and shrinks by 3, the odd pixel falling on the
        // inner side.
        const i32 grow = p->position == POSITION_OUTSIDE ? a : p->position == POSITION_CENTER ? a / 2 : 0;
        const i32 shrink = a - grow;
        std::vector<u8> eroded((size_t)w * h);
        morph_plane_run(src.data(), w, h, grow, false, repeat, result.data());
        // Both passes read the untouched source. Shrinking the grown mask instead would move the
        // inner edge of the band.
        morph_plane_run(src.data(), w, h, shrink, true, repeat, eroded.data());
        // The band is the grown mask less the shrunk one: deep inside 255 - 255 leaves 0, and
        // between the two edges 255 - 0 leaves 255. The test keeps the unsigned bytes from
        // wrapping around.
        for (size_t i = 0; i < result.size(); i++) result[i] = result[i] > eroded[i] ? result[i] - eroded[i] : 0;
    }
    build_levels(m, result, inside);
}

// The result tile at a level into out; false when the tile lies outside
// the work rectangle.
bool result_tile(const MorphFilter* m, u32 level, i32 column, i32 row, u16* out)
{
    // The left and top divide without remainder at each of the six levels, because they are
    // multiples of 32 and the largest shift is 5. The level must be below kLevels, as it also
    // indexes the planes.
    const Rect work = {m->work.left >> level, m->work.top >> level, filter_level_size(m->work.right, level),
                       filter_level_size(m->work.bottom, level)};
    const Rect tile = {column * kTile, row * kTile, column * kTile + kTile, row * kTile + kTile};
    Rect part;
    if (m->planes[level].empty() || !rect_intersect(&part, &tile, &work)) return false;
    const i32 lw = filter_level_size(m->work.right - m->work.left, level);
    // At the coarser levels the work rectangle may cover only part of a tile, and the rest has to
    // read as 0.
    std::memset(out, 0, kTile * kTile * sizeof(u16));
    for (i32 y = part.top; y < part.bottom; y++)
        for (i32 x = part.left; x < part.right; x++)
            out[(y - tile.top) * kTile + (x - tile.left)] =
                m->planes[level][(size_t)(y - work.top) * lw + (x - work.left)];
    return true;
}

// Tells whether all 1024 values of a tile are equal. The value is written only when they are, so
// callers must look at the result first.
bool uniform(const u16* v, u16* value)
{
    for (i32 i = 1; i < kTile * kTile; i++)
        if (v[i] != v[0]) return false;
    *value = v[0];
    return true;
}

// ---------------------------------------------------------------------------
// Descriptor slots

void free_state(void* state) { delete static_cast<MorphFilter*>(state); }

void* settings_of(void* state) { return &static_cast<MorphFilter*>(state)->s; }

// Takes a copy of the settings, and of the brush colours for an outline, so the work does not read
// the live dialog state. Fields a filter does not use are 0.
void make_params(void* state, void* params)
{
    const auto* m = static_cast<const MorphFilter*>(state);
    MorphParams p = {};
    if (m->kind == KIND_OUTLINE) {
        p.colour = fill_colour_word(brush_colours.main, brush_colours.main_transparent != 0);
        p.second = fill_colour_word(brush_colours.sub, false);
    }
    p.width = m->s.width;
    p.position = m->kind == KIND_OUTLINE ? m->s.position : 0;
    // Dilation shares its record keys with erosion but has no check box for the canvas edges, so a
    // stored flag is ignored here.
    p.canvas_edges = m->kind == KIND_DILATION ? 0 : m->s.canvas_edges;
    std::memcpy(params, &p, sizeof p);
}

// Copies the bytes out, which works whatever the alignment of the caller's buffer.
MorphParams read_params(const void* params)
{
    MorphParams p;
    std::memcpy(&p, params, sizeof p);
    return p;
}

bool morph_begin(void* state, Canvas* canvas, Layer* target, const void*)
{
    auto* m = static_cast<MorphFilter*>(state);
    m->canvas = canvas;
    m->target = target;
    // The outline follows the selection when there is one, else the
    // layer's own opaque area.
    m->source = m->kind == KIND_OUTLINE && !canvas->selection_has_content ? target : canvas->selection_layer;
    // The planes may stem from another canvas or source, so the first refresh of the run has to
    // compute them anew.
    m->valid = false;
    return true;
}

void morph_end(void* state)
{
    auto* m = static_cast<MorphFilter*>(state);
    // Assigning a new vector gives the memory back, where clear would keep the capacity for a
    // filter that may not be opened again.
    for (auto& plane : m->planes) plane = std::vector<u16>();
    m->valid = false;
    m->canvas = nullptr;
}

// The outline's fill value for the parameters' colour, and the result
// computed again when the parameters changed.
void refresh(MorphFilter* m, const MorphParams& p)
{
    // Done on each call, even when the planes are still good, so a change of colour alone costs no
    // new computation.
    if (m->kind == KIND_OUTLINE) {
        const PixelFillColor colour = {p.colour, p.second};
        pixop_fill_value_for_layer(m->canvas, m->target, &colour, &m->fill_value);
    }
    if (!m->valid || p.width != m->cached_width || p.position != m->cached_position ||
        p.canvas_edges != m->cached_edges)
        compute(m, &p);
}

bool update_preview(void* state, bool on, const void* params, Rect* rect)
{
    auto* m = static_cast<MorphFilter*>(state);
    if (!on) {
        // With the flag dropped, switching the preview on again computes from the source once
        // more.
        m->valid = false;
        return false;
    }
    refresh(m, read_params(params));
    *rect = m->work;
    return true;
}

bool finish(void* state, const void* params, Rect* rect)
{
    auto* m = static_cast<MorphFilter*>(state);
    // When the last preview used the same parameters, its planes are taken over as they are and
    // only the outline's fill value is renewed.
    refresh(m, read_params(params));
    // An empty source leaves an empty work rectangle, and the run then has no result to write.
    if (m->work.right <= m->work.left || m->work.bottom <= m->work.top) return false;
    *rect = m->work;
    rect_intersect(rect, rect, &m->canvas->rect);
    return true;
}

// The selection shows the result.
u32 selection_hook(void* state, Layer*, u32 level, i32 column, i32 row, const void*, void* out, u64* value)
{
    auto* m = static_cast<MorphFilter*>(state);
    auto* tile = static_cast<u16*>(out);
    // Returns 0 for a tile the result does not reach, 1 when the values are in out, and 2 when one
    // value stands for the whole tile. The base tile is not needed, because the result replaces
    // the selection and is not blended with it.
    if (!result_tile(m, level, column, row, tile)) return 0;
    u16 v;
    if (uniform(tile, &v)) {
        *value = v;
        return 2;
    }
    return 1;
}

// The layer shows the colour painted through the band.
u32 outline_hook(void* state, Layer* layer, u32 level, i32 column, i32 row, const void* base, void* out, u64*)
{
    auto* m = static_cast<MorphFilter*>(state);
    alignas(16) u16 band[kTile * kTile];
    u16 v;
    // A tile the band does not touch is answered with 0 as well, which saves copying and painting
    // it.
    if (!result_tile(m, level, column, row, band) || (uniform(band, &v) && v == 0)) return 0;
    const PixelFormat* pf = layer->levels[0]->format;
    // Painting blends onto what out already holds, so it first gets the layer's pixels, or zeros
    // where there are none. The base can be the same block as out, and then no copy is needed.
    if (!base) pf->fill_tile(out, 0);
    else if (base != out) std::memcpy(out, base, (size_t)pf->bytes_per_pixel * kTile * kTile);
    const Rect all = {0, 0, kTile, kTile};
    // The coverage is handed over as the address of the local block, so band has to stay in scope
    // until the painting call returns.
    const u64 slot = (u64)(uintptr_t)band;
    pf->maskpaint_color(&all, MASKPAINT_COVERAGE_BLOCK, &slot, out, &m->fill_value, 0);
    return 1;
}

// ---------------------------------------------------------------------------
// Controls

void set_width_text(MorphFilter* m, HWND dialog)
{
    wchar_t s[16];
    swprintf(s, 16, L"%d", m->s.width);
    // Setting the text makes the edit control send EN_CHANGE before the call returns. The flag
    // lets control_event tell this from typing, which would otherwise ask for another preview.
    m->quiet = true;
    SetDlgItemTextW(dialog, ID_WIDTH_EDIT, s);
    m->quiet = false;
}

void set_scale(MorphFilter* m, HWND dialog)
{
    // The index must already be within 0 to 2. Going from the x2.0 scale with a width of 300 to
    // x1.0 brings the width down to 250.
    const i32 high = k_scale_high[m->s.scale_id];
    if (m->s.width > high) m->s.width = high;
    if (m->s.width < 1) m->s.width = 1;
    // The range goes first, since a trackbar limits a new position to the range it has at that
    // moment.
    SendDlgItemMessageW(dialog, ID_WIDTH_TRACK, TBM_SETRANGE, TRUE, MAKELPARAM(1, high));
    SendDlgItemMessageW(dialog, ID_WIDTH_TRACK, TBM_SETPOS, TRUE, m->s.width);
    set_width_text(m, dialog);
}

void build_controls(void* state, FilterControls* c)
{
    const auto* m = static_cast<const MorphFilter*>(state);
    DialogTemplate& t = *c->dialog;
    const short x = c->x, w = c->width;
    t.add(L"STATIC", L"Width :", 0xFFFF, SS_LEFT, x, (short)(c->y + 2), 40, 10);
    // The slider ends at w - 94, the field runs from w - 92 to w - 60 and the scale box from w -
    // 56 to w, all counted from x.
    t.add(TRACKBAR_CLASSW, L"", ID_WIDTH_TRACK, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP, (short)(x + 40), c->y,
          (short)(w - 40 - 36 - 58), 14);
    t.add(L"EDIT", L"", ID_WIDTH_EDIT, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL, (short)(x + w - 92),
          c->y, 32, 13);
    t.add(L"COMBOBOX", L"", ID_SCALE, CBS_DROPDOWNLIST | WS_TABSTOP | WS_VSCROLL, (short)(x + w - 56), c->y, 56, 60);
    // Each row moves y on by its own height, so rows that a kind leaves out take no space and the
    // caller finds y below the last one.
    c->y = (short)(c->y + 18);
    if (m->kind == KIND_OUTLINE) {
        t.add(L"STATIC", L"Position :", 0xFFFF, SS_LEFT, x, (short)(c->y + 1), 40, 10);
        // WS_GROUP on this button and on the check box after the three makes them one group, in
        // which choosing one clears the others.
        t.add(L"BUTTON", L"Inside", ID_INSIDE, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, (short)(x + 40), c->y,
              48, 10);
        t.add(L"BUTTON", L"Center", ID_CENTER, BS_AUTORADIOBUTTON, (short)(x + 90), c->y, 48, 10);
        t.add(L"BUTTON", L"Outside", ID_OUTSIDE, BS_AUTORADIOBUTTON, (short)(x + 140), c->y, 50, 10);
        c->y = (short)(c->y + 14);
    }
    if (m->kind != KIND_DILATION) {
        t.add(L"BUTTON", L"Apply to Canvas Edges too", ID_CANVAS_EDGES, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, x,
              c->y, w, 10);
        c->y = (short)(c->y + 14);
    }
    t.add(L"BUTTON", L"Update Preview while Changing Slider", ID_FULL_DRAG, BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP,
          x, c->y, w, 10);
    c->y = (short)(c->y + 14);
}

void init_controls(void* state, HWND dialog)
{
    // The settings may come from a stored record, so scale, width and position are brought into
    // range before the controls show them.
    auto* m = static_cast<MorphFilter*>(state);
    static const wchar_t* const scales[] = {L"x0.1 (1 .. 25)", L"x1.0 (1 .. 250)", L"x2.0 (1 .. 500)"};
    for (const wchar_t* s : scales) SendDlgItemMessageW(dialog, ID_SCALE, CB_ADDSTRING, 0, (LPARAM)s);
    if (m->s.scale_id < 0 || m->s.scale_id > 2) m->s.scale_id = 0;
    SendDlgItemMessageW(dialog, ID_SCALE, CB_SETCURSEL, m->s.scale_id, 0);
    set_scale(m, dialog);
    if (m->s.position > POSITION_OUTSIDE) m->s.position = POSITION_INSIDE;
    // Only the outline has the position buttons; for the other kinds there is no such control and
    // the call has no effect.
    CheckDlgButton(dialog, ID_INSIDE + m->s.position, BST_CHECKED);
    CheckDlgButton(dialog, ID_CANVAS_EDGES, m->s.canvas_edges ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(dialog, ID_FULL_DRAG, m->s.full_drag ? BST_CHECKED : BST_UNCHECKED);
}

u32 control_event(void* state, HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* m = static_cast<MorphFilter*>(state);
    if (message == WM_HSCROLL) {
        // For a trackbar lp is the window that sent the message, so scrolling from another control
        // is ignored.
        if ((HWND)lp != GetDlgItem(dialog, ID_WIDTH_TRACK)) return FILTER_PREVIEW_NONE;
        m->s.width = (i32)SendDlgItemMessageW(dialog, ID_WIDTH_TRACK, TBM_GETPOS, 0, 0);
        set_width_text(m, dialog);
        // While the thumb moves the preview follows only when asked to.
        if (LOWORD(wp) == TB_THUMBTRACK && !m->s.full_drag) return FILTER_PREVIEW_NONE;
        // The messages sent when the thumb is let go arrive here too, so the preview catches up
        // after a drag even with the option off.
        return FILTER_PREVIEW_ONCE;
    }
    const WORD id = LOWORD(wp), code = HIWORD(wp);
    switch (id) {
    case ID_WIDTH_EDIT: {
        // A width typed past the scale's range is used at the range's end:
        // the field shows that once the user leaves it, not the typed one.
        if (code == EN_KILLFOCUS) {
            wchar_t s[16];
            GetDlgItemTextW(dialog, ID_WIDTH_EDIT, s, 16);
            // The numbers are compared, not the texts. After 900 is typed at the x2.0 scale the
            // width is 500 and the field is rewritten, while 007 for a width of 7 is left alone.
            if (wcstol(s, nullptr, 10) != m->s.width) set_width_text(m, dialog);
            return FILTER_PREVIEW_NONE;
        }
        if (code != EN_CHANGE || m->quiet) return FILTER_PREVIEW_NONE;
        wchar_t s[16];
        GetDlgItemTextW(dialog, ID_WIDTH_EDIT, s, 16);
        const long v = wcstol(s, nullptr, 10);
        const i32 high = k_scale_high[m->s.scale_id];
        // An empty field reads as 0 as well, and the last good width stays in force.
        if (v < 1) return FILTER_PREVIEW_NONE; // still being typed
        // The field itself is not corrected here, since rewriting it would disturb the typing.
        m->s.width = v > high ? high : (i32)v;
        SendDlgItemMessageW(dialog, ID_WIDTH_TRACK, TBM_SETPOS, TRUE, m->s.width);
        return FILTER_PREVIEW_ONCE;
    }
    case ID_SCALE: {
        if (code != CBN_SELCHANGE) return FILTER_PREVIEW_NONE;
        const LRESULT sel = SendDlgItemMessageW(dialog, ID_SCALE, CB_GETCURSEL, 0, 0);
        if (sel < 0 || sel > 2) return FILTER_PREVIEW_NONE;
        // set_scale may lower the width to the new limit. Only then does the picture change, so
        // only then is a preview asked for.
        const i32 before = m->s.width;
        m->s.scale_id = (i32)sel;
        set_scale(m, dialog);
        return m->s.width != before ? FILTER_PREVIEW_ONCE : FILTER_PREVIEW_NONE;
    }
    case ID_INSIDE:
    case ID_CENTER:
    case ID_OUTSIDE:
        if (code != BN_CLICKED) return FILTER_PREVIEW_NONE;
        m->s.position = (u8)(id - ID_INSIDE);
        return FILTER_PREVIEW_ONCE;
    case ID_CANVAS_EDGES:
        if (code != BN_CLICKED) return FILTER_PREVIEW_NONE;
        m->s.canvas_edges = IsDlgButtonChecked(dialog, ID_CANVAS_EDGES) == BST_CHECKED;
        return FILTER_PREVIEW_ONCE;
    // This option affects when previews are made and not their pixels, so changing it asks for
    // none.
    case ID_FULL_DRAG:
        if (code == BN_CLICKED) m->s.full_drag = IsDlgButtonChecked(dialog, ID_FULL_DRAG) == BST_CHECKED;
        return FILTER_PREVIEW_NONE;
    }
    return FILTER_PREVIEW_NONE;
}

// ---------------------------------------------------------------------------
// Opening

// The three descriptors, indexed by kind.
const FilterDescriptor k_descriptors[3] = {
    {.free_state = free_state, .make_params = make_params, .build_controls = build_controls,
     .init_controls = init_controls, .control_event = control_event, .begin = morph_begin, .end = morph_end,
     .update_preview = update_preview, .finish = finish, .tile_hook = selection_hook,
     .history_type = MORPH_SESSION_DILATE, .title = L"Dilate Selection", .target_kind = 2,
     .layer_type_mask = 1u << LAYER_TYPE_MASK, .depth_mask = 4, .params_size = sizeof(MorphParams),
     .name = "dilation", .settings_keys = k_keys, .settings_of = settings_of},
    {.free_state = free_state, .make_params = make_params, .build_controls = build_controls,
     .init_controls = init_controls, .control_event = control_event, .begin = morph_begin, .end = morph_end,
     .update_preview = update_preview, .finish = finish, .tile_hook = selection_hook,
     .history_type = MORPH_SESSION_ERODE, .title = L"Erode Selection", .target_kind = 2,
     .layer_type_mask = 1u << LAYER_TYPE_MASK, .depth_mask = 4, .params_size = sizeof(MorphParams),
     .name = "erosion", .settings_keys = k_keys, .settings_of = settings_of},
    {.free_state = free_state, .make_params = make_params, .build_controls = build_controls,
     .init_controls = init_controls, .control_event = control_event, .begin = morph_begin, .end = morph_end,
     .update_preview = update_preview, .finish = finish, .tile_hook = outline_hook,
     .history_type = MORPH_SESSION_OUTLINE, .title = L"Outline", .target_kind = 2,
     .layer_type_mask = 1u << LAYER_TYPE_LMSK | 1u << LAYER_TYPE_NORM, .depth_mask = 7,
     .params_size = sizeof(MorphParams), .follow_colour_change = 1, .name = "outline",
     .settings_keys = k_outline_keys, .settings_of = settings_of},
};

int morph_open(Canvas* canvas, u8 kind)
{
    // A reference to the table entry, so the assignment below stores the new instance for later
    // openings.
    FilterInstance*& instance = instances[kind];
    if (!instance) {
        auto* m = new (std::nothrow) MorphFilter();
        if (!m) return -1;
        m->kind = kind;
        instance = filter_create(&k_descriptors[kind], m);
        if (!instance) {
            // No instance was made to take over the state, so it is deleted here; otherwise
            // free_state is the function that deletes it.
            delete m;
            return -1;
        }
    }
    return filter_dialog_create(instance, canvas);
}

} // namespace

int morph_filter_dilation(Canvas* canvas) { return morph_open(canvas, KIND_DILATION); }
int morph_filter_erosion(Canvas* canvas) { return morph_open(canvas, KIND_EROSION); }
int morph_filter_outline(Canvas* canvas) { return morph_open(canvas, KIND_OUTLINE); }

void morph_filters_save()
{
    for (const FilterInstance* f : instances) filter_settings_write(f);
}

void morph_filters_term()
{
    // The loop runs over references, so filter_destroy receives the address of the table's own
    // entry and not that of a copy.
    for (FilterInstance*& f : instances) filter_destroy(&f);
}
