// View updates after canvas changes. A display tile (16 x 16 render pixels)
// covers a turned, scaled footprint of the display level; the level keeps a
// flag byte per 32-pixel tile whose low bits say what changed. A tile is
// rendered again when any level tile under its footprint has a changed bit.
#include "view/viewupdate.h"

#include <algorithm>
#include <cmath>

#include "brush/brushstroke.h"
#include "document/canvas.h"
#include "document/canvaslevels.h"
#include "view/viewinput.h"
#include "view/overlay.h"
#include "view/viewcore.h"
#include "view/viewpaint.h"
#include "view/viewrecord.h"
#include "view/viewsample.h"
#include "view/viewxform.h"

namespace {

constexpr u32 k_changed_direct = LEVEL_TILE_VIEW;  // rendered straight into the display level
constexpr u32 k_changed_level = LEVEL_TILE_COMPOSED; // composed by the idle pass

const MipLevel* level_of(const ViewRender* r, const Canvas* c)
{
    const i32 L = r->xform.level;
    if (!c || L < 0 || L >= CANVAS_LEVELS) return nullptr;
    return c->levels[L];
}

bool direct_mode(const ViewRender* r) { return r->direct_requested && r->direct_active; }

// Render bounds (integer render pixels) to the display tiles under them,
// clamped to the tile map; false when nothing is left.
bool render_to_tiles(const ViewRender* r, const Rect& px, Rect* out)
{
    const DisplayTileMap* m = r->map;
    if (!m) return false;
    Rect t = {px.left >> 4, px.top >> 4, (px.right + 15) >> 4, (px.bottom + 15) >> 4};
    t = view_rect_clip(t, m->tiles);
    *out = t;
    return !rect_is_empty(&t);
}

// The canvas rectangle's display tiles through the renderer's transform copy.
bool canvas_rect_tiles(const ViewRender* r, const Canvas* c, const Rect* rect, Rect* out)
{
    Rect inside;
    if (!rect_intersect(&inside, rect, &c->rect)) return false;
    Rect px;
    view_xform_rect_to_view(&r->xform, &inside, &px);
    return render_to_tiles(r, px, out);
}

// The whole view: every tile of the map's render range.
Rect whole_view(const ViewRender* r) { return r->map ? r->map->render_tiles : Rect{}; }

// The canvas's pending repaint margins, taken once.
bool take_canvas_margins(Canvas* c, Rect* out)
{
    if (!c->view_margins_valid) return false;
    *out = {c->view_margins[0], c->view_margins[1], c->view_margins[2], c->view_margins[3]};
    c->view_margins_valid = 0;
    c->view_margins[0] = c->view_margins[1] = c->view_margins[2] = c->view_margins[3] = 0;
    return true;
}

// Steps 2 to 4 shared by the canvas and level updates.
void render_and_present(ViewRecord* v, bool marked, Rect tiles, u32 lists, const Rect* clear_rect, u32 clear_bit,
                        bool canvas_margins)
{
    ViewRender* r = v->render;
    Canvas* c = v->canvas;
    if (marked) {
        // The same change must not be rendered twice (the next refresh
        // would find the bit still set).
        if (clear_rect) canvas_clear_level_tiles(c, clear_rect, 0, clear_bit);
        if (lists) tiles = whole_view(r);
        view_render_rect(r, lists, &tiles);
    } else {
        if (!lists) return;
        // The shown lists drawn again over the whole view, as the marked
        // path does for its tiles; what the tools staged is theirs to merge.
        view_render_overlays(r, lists, nullptr);
    }
    Rect margins;
    const bool with = canvas_margins && take_canvas_margins(c, &margins);
    // Only the marked tiles are painted; without any the rebuilt overlays may
    // be anywhere, so the whole view is shown.
    view_invalidate_rect(r, v->window, marked ? &tiles : nullptr, marked, with ? &margins : nullptr);
}

} // namespace

bool view_mark_changed_tiles(ViewRender* r, Canvas* c, const Rect* tiles, u32 mask, Rect* out)
{
    *out = Rect{0, 0, 0, 0};
    const MipLevel* L = level_of(r, c);
    DisplayTileMap* m = r->map;
    if (!L || !m) return false;
    const bool direct = direct_mode(r);
    Rect span = *tiles;
    if (direct) {
        // The border tiles of the screen buffer show the level's edge pixels
        // too: they are looked at as well.
        span = {span.left - 1, span.top - 1, span.right + 1, span.bottom + 1};
    }
    span = view_rect_clip(span, m->tiles);
    bool any = false;
    for (i32 j = span.top; j < span.bottom; j++) {
        for (i32 i = span.left; i < span.right; i++) {
            // Footprint: the tile's origin in the level, widened by the
            // lowest and highest corner offsets of a 16-pixel tile.
            const double ox = r->level_origin[0] + i * r->step16[0] + j * r->step16[2];
            const double oy = r->level_origin[1] + i * r->step16[1] + j * r->step16[3];
            i32 x0 = (i32)std::floor(ox + r->footprint_lo[0]), x1 = (i32)std::ceil(ox + r->footprint_hi[0]);
            i32 y0 = (i32)std::floor(oy + r->footprint_lo[1]), y1 = (i32)std::ceil(oy + r->footprint_hi[1]);
            if (direct) {
                if (x1 == 0) x1 = 1;
                if (y1 == 0) y1 = 1;
                if (x0 == L->width) x0 = L->width - 1;
                if (y0 == L->height) y0 = L->height - 1;
            }
            const i32 c0 = x0 < 32 ? 0 : x0 >> 5, r0 = y0 < 32 ? 0 : y0 >> 5;
            const i32 c1 = std::min((x1 + 31) >> 5, L->tiles_x), r1 = std::min((y1 + 31) >> 5, L->tiles_y);
            u32 bits = 0;
            for (i32 row = r0; row < r1; row++)
                for (i32 col = c0; col < c1; col++) bits |= L->tile_flags[row][col];
            if (!(bits & mask)) continue;
            m->flags[tilemap_index(m, i, j)] |= DTILE_CHANGED;
            if (!any) *out = {i, j, i + 1, j + 1};
            out->left = std::min(out->left, i), out->top = std::min(out->top, j);
            out->right = std::max(out->right, i + 1), out->bottom = std::max(out->bottom, j + 1);
            any = true;
        }
    }
    return any;
}

void view_update_canvas_rect(ViewRecord* v, const Rect* rect, u32 lists)
{
    ViewRender* r = v ? v->render : nullptr;
    Canvas* c = v ? v->canvas : nullptr;
    if (!r || !c || !r->map) return;
    Rect tiles = {}, marked = {};
    bool any = false;
    if (rect && canvas_rect_tiles(r, c, rect, &tiles)) any = view_mark_changed_tiles(r, c, &tiles, k_changed_direct, &marked);
    // A ruler layer made, removed, shown or hidden changes no pixel of the
    // canvas: its drawing follows here.
    if (v == c->active_view && view_guide_layers_sync(v, false)) lists |= 0x7;
    render_and_present(v, any, marked, lists, rect, k_changed_direct, true);
}

void view_update_stroke_rect(ViewRecord* v, const Rect* rect, const Rect* margins)
{
    ViewRender* r = v ? v->render : nullptr;
    Canvas* c = v ? v->canvas : nullptr;
    if (!r || !c || !r->map || !rect) return;
    Rect tiles, marked;
    if (!canvas_rect_tiles(r, c, rect, &tiles)) return;
    if (!view_mark_changed_tiles(r, c, &tiles, k_changed_direct, &marked)) return;
    canvas_clear_level_tiles(c, rect, 0, k_changed_direct);
    view_render_rect(r, 0, &marked);
    view_invalidate_rect(r, v->window, &marked, true, margins);
}

void view_update_level_rect(ViewRecord* v, const Rect* rect, u32 lists)
{
    ViewRender* r = v ? v->render : nullptr;
    Canvas* c = v ? v->canvas : nullptr;
    if (!r || !c || !r->map) return;
    Rect tiles = {}, marked = {};
    bool any = false;
    if (rect) {
        // Already display-level pixels: the level's own mapping into render
        // space is the transform's scaled by the level's size.
        Rect px;
        const double g = (double)(1 << r->xform.level);
        const Rect canvas_px = {(i32)std::floor(rect->left * g), (i32)std::floor(rect->top * g),
                                (i32)std::ceil(rect->right * g), (i32)std::ceil(rect->bottom * g)};
        view_xform_rect_to_view(&r->xform, &canvas_px, &px);
        if (render_to_tiles(r, px, &tiles)) any = view_mark_changed_tiles(r, c, &tiles, k_changed_level, &marked);
    }
    // Every view of the canvas shows its ruler layers, not the active one
    // alone.
    if (view_guide_layers_sync(v, false)) lists |= 0x7;
    render_and_present(v, any, marked, lists, nullptr, 0, false);
}

namespace {

ViewRecord* active_view_of(Canvas* c) { return c ? c->active_view : nullptr; }

// The brush engine's paint: the active view of the canvas takes the stroke's
// rectangle now (the flush holds the render lock).
void stroke_paint_now(Canvas* canvas, const Rect* rect, const i32* margins)
{
    ViewRecord* v = active_view_of(canvas);
    if (!v) return;
    const Rect m = margins ? Rect{margins[0], margins[1], margins[2], margins[3]} : Rect{};
    view_update_stroke_rect(v, rect, margins ? &m : nullptr);
}

bool stroke_map_point(Canvas* canvas, const double in[2], double out[2])
{
    ViewRecord* v = active_view_of(canvas);
    if (!v || !v->render || !view_composition_on || !view_composition_on()) return false;
    view_xform_point(&v->render->xform, in, out);
    return true;
}

bool stroke_factors(Canvas* canvas, double out[3], u8* mirror)
{
    ViewRecord* v = active_view_of(canvas);
    if (!v) return false;
    const ViewTransform& t = v->transform;
    out[0] = ui_scale_of_window(v->window);
    out[1] = t.scale > 0 ? t.scale : 1.0;
    out[2] = t.inv_scale > 0 ? t.inv_scale : 1.0;
    *mirror = (t.mirror_x != 0) != (t.mirror_y != 0);
    return true;
}

} // namespace

void view_update_install()
{
    brush_view_paint_now = stroke_paint_now;
    brush_view_link.lock = view_render_lock;
    brush_view_link.unlock = view_render_unlock;
    brush_view_link.map_point = stroke_map_point;
    brush_view_link.factors = stroke_factors;
}

void view_update_remove()
{
    brush_view_paint_now = nullptr;
    brush_view_link = {};
}
