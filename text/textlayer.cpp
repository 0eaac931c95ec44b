// Text layer rendering: the glyph outlines of every line into the canvas's
// rasteriser as one path, then a tile job on the worker pool that paints
// the text colour through the coverage into the layer's tiles, each worker
// on its own tile rows.
#include "text/textlayer.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/layer.h"
#include "document/layertree.h"
#include "document/levels.h"
#include "document/tilegrid.h"
#include "document/tilework.h"
#include "foundation/err.h"
#include "history/fill.h"
#include "history/pixop.h"
#include "history/pixtile.h"
#include "raster/quad.h"
#include "raster/vraster.h"
#include "raster/vraster_cover.h"
#include "text/engines.h"
#include "text/text_object.h"
#include "text/textlayout.h"
#include "text/textrender.h"
#include "text/textedit.h"
#include "text/ttlib.h"
#include "view/overlay.h"
#include "view/viewrecord.h"

namespace {

struct TextTilesJob {
    PixelOpJob base;
    const VectorRasteriser* raster;
    u16 curve[1024];
};

// The coverage goes through the colour's curve: dark text takes the full
// built-in curve (thin strokes stay dark), white text the linear ramp.
void text_tile(void* data, TileWorkRecord* w, i32 c, i32 r, const TileCoverage* in)
{
    auto* job = static_cast<TextTilesJob*>(data);
    TileGrid* g = job->base.layer->levels[0];
    if (c < g->left || c >= g->right || r < g->top || r >= g->bottom) return;
    TileCoverage cov = *in;
    if (cov.kind == TILECOV_BLOCK) vraster_apply_coverage_curve(cov.block, 1024, job->curve);
    else if (cov.kind == TILECOV_SOLID) cov.value = cov.value >= 0x4000 ? 0x4000 : job->curve[cov.value >> 4];
    pixop_paint_tile(w, g, c, r, &cov, nullptr, job->base.value, false, false);
}

void text_tiles_worker(i32 n, i32 i, void* data, void* arg)
{
    auto* job = static_cast<TextTilesJob*>(data);
    auto* w = static_cast<TileWorkRecord*>(arg);
    TileGrid* g = job->base.layer->levels[0];
    PixelOpTiles t;
    if (!w || !pixop_worker_tiles(&job->base, g, n, i, &t)) return;
    CoverageContext* ctx = pixtile_coverage_context(w, job->raster);
    const CoverageVisit visit = {text_tile, job};
    for (i32 row = t.first_row; row < t.end_row; row += t.step)
        pixtile_walk_coverage(job->raster, ctx, w, row, t.first_column, t.end_column, false, false, &visit);
}

// The pixel rectangle enclosing a text box mapped to the canvas, widened
// by a pixel for the anti-aliased edge; false when the box is empty.
bool box_rect(const TextObject* t, const double box[4], Rect* out)
{
    if (!(box[0] <= box[2]) || !(box[1] <= box[3])) return false;
    double q[4][2];
    text_layout_corners(t, box, q);
    double x0 = q[0][0], y0 = q[0][1], x1 = x0, y1 = y0;
    for (auto& p : q) {
        x0 = std::fmin(x0, p[0]);
        y0 = std::fmin(y0, p[1]);
        x1 = std::fmax(x1, p[0]);
        y1 = std::fmax(y1, p[1]);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return false;
    const double lo = (double)INT_MIN / 2, hi = (double)INT_MAX / 2;
    auto clamp = [&](double v) { return (i32)(v < lo ? lo : v > hi ? hi : v); };
    *out = {clamp(std::floor(x0) - 1), clamp(std::floor(y0) - 1), clamp(std::ceil(x1) + 1), clamp(std::ceil(y1) + 1)};
    return out->left < out->right && out->top < out->bottom;
}

// The rectangle of the whole ink box; false when nothing inks.
bool ink_rect(const TextObject* t, const TextLaidOut* lay, Rect* out) { return box_rect(t, lay->ink, out); }

// The rectangle of a line's ink (placed in the block).
bool line_rect(const TextObject* t, const TextLine& ln, Rect* out)
{
    const double box[4] = {ln.box[0] + ln.ink[0], ln.box[1] + ln.ink[1], ln.box[0] + ln.ink[2], ln.box[1] + ln.ink[3]};
    return box_rect(t, box, out);
}

bool rects_meet(const Rect& a, const Rect& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool inside_work_area(const Canvas* c, const Rect& r)
{
    const Rect& w = c->work_area;
    if (w.left >= w.right || w.top >= w.bottom) return true; // no limit set
    const Rect a = {r.left & ~31, r.top & ~31, (i32)(((i64)r.right + 31) & ~31), (i32)(((i64)r.bottom + 31) & ~31)};
    return a.left >= w.left && a.top >= w.top && a.right <= w.right && a.bottom <= w.bottom;
}

struct RasterGuard {
    VectorRasteriser* r;
    ~RasterGuard() { vraster_clear(r); }
};

struct FontLock {
    bool on;
    explicit FontLock(bool b) : on(b)
    {
        if (on) ttlib_lock();
    }
    ~FontLock()
    {
        if (on) ttlib_unlock();
    }
};

// The glyphs of the colour of every line (of those whose ink meets `only`,
// when given) into the rasteriser with the layer's affine map.
void emit_lines(VectorRasteriser* r, TextObject* t, const TextLaidOut* lay, u32 rgb, const Rect* only = nullptr)
{
    const TextLayout& l = t->lay;
    const double origin[2] = {l.origin[0], l.origin[1]};
    const double m[4] = {l.hvec[0], l.vvec[0], l.hvec[1], l.vvec[1]};
    FontLock lock(ttlib_running());
    // The rubies' lines follow the lines they stand over.
    size_t ruby = 0;
    for (u32 k = 0; k < lay->line_count; k++) {
        const TextLine* ln = &lay->lines[k];
        Rect at;
        const bool skip = only && !(line_rect(t, *ln, &at) && rects_meet(at, *only));
        if (!skip && text_draw_line_in(r, t, ln, rgb, origin, m)) err_abort();
        for (; ruby < lay->ruby_lines.size() && lay->ruby_lines[ruby].owner == k; ruby++)
            if (!skip && text_draw_line_in(r, t, &lay->ruby_lines[ruby], rgb, origin, m)) err_abort();
    }
}

// The tile job painting the colour (0xRRGGBB) through the rasteriser's
// coverage over the rectangle's tiles.
void paint_tiles(Canvas* canvas, Layer* layer, u32 rgb, VectorRasteriser* r, const Rect& rect)
{
    TextTilesJob job = {};
    // 8-bit v -> (v << 6) + (v >> 2), plus 1 at 255: 255 gives 0x4000.
    auto widen = [](u32 v) -> u64 { v &= 0xFF; return (v << 6) + (v >> 2) + (v == 255); };
    const u64 colour = widen(rgb) | widen(rgb >> 8) << 16 | widen(rgb >> 16) << 32 | 0x4000ull << 48;
    job.base = {rect.left, rect.top, rect.right, rect.bottom, pixop_color_for_depth(layer->depth, colour), canvas,
                layer};
    job.raster = r;
    vraster_coverage_curve(job.curve, vraster_curve_strength_for_colour(((rgb >> 16) & 0xFF) / 255.0,
                                                                        ((rgb >> 8) & 0xFF) / 255.0,
                                                                        (rgb & 0xFF) / 255.0));
    pixop_run(&job.base, text_tiles_worker);
}

// The tiles show the layout this one was edited from, placed as now.
bool draws_on_earlier(const TextObject* t, const Layer* layer, const TextLaidOut* lay)
{
    const TextObject::Drawn& d = t->drawn;
    const TextLayout& l = t->lay;
    return lay->based_on && d.serial == lay->based_on && d.grid == layer->levels[0] && d.depth == layer->depth &&
           std::memcmp(d.origin, l.origin, sizeof d.origin) == 0 && std::memcmp(d.hvec, l.hvec, sizeof d.hvec) == 0 &&
           std::memcmp(d.vvec, l.vvec, sizeof d.vvec) == 0;
}

void note_drawn(TextObject* t, const Layer* layer, const TextLaidOut* lay)
{
    TextObject::Drawn& d = t->drawn;
    const TextLayout& l = t->lay;
    d.serial = lay ? lay->serial : 0;
    d.grid = layer->levels[0];
    d.depth = layer->depth;
    std::memcpy(d.origin, l.origin, sizeof d.origin);
    std::memcpy(d.hvec, l.hvec, sizeof d.hvec);
    std::memcpy(d.vvec, l.vvec, sizeof d.vvec);
}

// After an edit: only the tiles under what the edit changed are cleared and
// painted again, from the lines whose ink reaches them. The rasteriser's
// clip takes in the whole of every such line, so that no outline is cut
// (a cut curve would be flattened otherwise than in a whole rendering) and
// the tiles come out as a whole rendering paints them. False when the text
// must be rendered whole (its box leaves the working area).
bool rasterize_changed(Canvas* canvas, Layer* layer, TextObject* t, const TextLaidOut* lay)
{
    Rect rect = {};
    const bool any = ink_rect(t, lay, &rect);
    if (any && !inside_work_area(canvas, rect)) return false;
    Rect changed;
    if (!box_rect(t, lay->dirty, &changed)) return true; // the same pixels
    changed = {changed.left & ~31, changed.top & ~31, (i32)(((i64)changed.right + 31) & ~31),
               (i32)(((i64)changed.bottom + 31) & ~31)};
    pixop_clear_layer(canvas, layer, nullptr, &changed);
    if (any) {
        VectorRasteriser* r = canvas->rasteriser;
        if (!r || layer_fit_grid(canvas, layer, &rect) != 0) err_abort();
        // The colours are filled in the order a whole rendering fills them
        // (of first appearance in the text), each that the redrawn lines use.
        std::vector<u32> colours;
        if (!text_ink_colours(lay, &colours)) err_abort();
        std::vector<u8> used(colours.size(), 0);
        Rect clip = changed;
        auto use = [&](const TextGlyph& g) {
            if (g.glyph == TEXT_GLYPH_NONE || (g.flags & TEXT_GLYPH_CONTINUES)) return;
            const u32 c = text_glyph_style(lay, g).colour;
            for (size_t j = 0; j < colours.size(); j++)
                if (colours[j] == c) used[j] = 1;
        };
        size_t ruby = 0;
        for (u32 k = 0; k < lay->line_count; k++) {
            const TextLine& ln = lay->lines[k];
            Rect at;
            const bool drawn = line_rect(t, ln, &at) && rects_meet(at, changed);
            // The readings over a redrawn line are drawn with it (emit_lines),
            // in their own colours, which its text need not use.
            for (; ruby < lay->ruby_lines.size() && lay->ruby_lines[ruby].owner == k; ruby++) {
                const TextLine& rl = lay->ruby_lines[ruby];
                for (u32 i = rl.first_glyph; drawn && i < rl.end_glyph && i < lay->ruby_glyphs.size(); i++)
                    use(lay->ruby_glyphs[i]);
            }
            if (!drawn) continue;
            rect_union(&clip, &clip, &at);
            for (u32 i = ln.first_glyph; i < ln.end_glyph && i < lay->glyph_count; i++) use(lay->glyphs[i]);
        }
        for (size_t j = 0; j < colours.size(); j++) {
            if (!used[j]) continue;
            RasterGuard guard = {r};
            if (vraster_reset(r, &clip) != 0) err_abort();
            emit_lines(r, t, lay, colours[j], &changed);
            if (vraster_failed(r)) err_abort();
            paint_tiles(canvas, layer, colours[j], r, changed);
        }
    }
    canvas_add_layer_dirty_rect(canvas, &changed, layer);
    layer_refresh_rect(canvas, layer, &changed);
    layer_queue_thumbnail(canvas, layer);
    return true;
}

void union_into(Rect* acc, bool* has, const Rect& r)
{
    if (!*has) *acc = r;
    else rect_union(acc, acc, &r);
    *has = true;
}

} // namespace

void text_layout_corners(const TextObject* t, const double b[4], double out[4][2])
{
    text_point_to_canvas(t, b[0], b[1], out[0]);
    text_point_to_canvas(t, b[2], b[1], out[1]);
    text_point_to_canvas(t, b[2], b[3], out[2]);
    text_point_to_canvas(t, b[0], b[3], out[3]);
}

bool textlayer_point_in_box(Canvas*, Layer* layer, double x, double y)
{
    if (!layer || !layer->text) return false;
    const TextLayout& l = layer->text->lay;
    double p[2];
    if (!text_point_from_canvas(layer->text, x, y, p)) return false;
    return p[0] >= 0 && p[0] <= l.hlen && p[1] >= 0 && p[1] <= l.vlen;
}

u32 textlayer_hit_test(double canvas_per_screen, TextObject* t, double x, double y)
{
    const TextLaidOut* lay = text_layout_get(t);
    if (!lay) return 0;
    const TextLayout& l = t->lay;
    const double e = 12.0 * (canvas_per_screen > 0 ? canvas_per_screen : 1.0);
    const double hu = std::hypot(l.hvec[0], l.hvec[1]), vu = std::hypot(l.vvec[0], l.vvec[1]);
    if (!(hu > 0) || !(vu > 0)) return 0;
    const Vec2 u = {l.hvec[0] / hu, l.hvec[1] / hu}, v = {l.vvec[0] / vu, l.vvec[1] / vu};
    double q[4][2];
    text_layout_corners(t, lay->block, q);
    // Each corner moves outwards along both unit vectors.
    const Vec2 p0 = {q[0][0] - e * (u.x + v.x), q[0][1] - e * (u.y + v.y)};
    const Vec2 p1 = {q[1][0] + e * (u.x - v.x), q[1][1] + e * (u.y - v.y)};
    const Vec2 p2 = {q[2][0] + e * (u.x + v.x), q[2][1] + e * (u.y + v.y)};
    const Vec2 p3 = {q[3][0] + e * (v.x - u.x), q[3][1] + e * (v.y - u.y)};
    const Vec2 pt = {x, y};
    return (u32)quad_point_side(&p0, &p1, &p2, &p3, &pt);
}

void textlayer_rasterize(Canvas* canvas, Layer* layer)
{
    if (!canvas || !layer || layer->type != LAYER_TYPE_TEXT || !layer->text || !layer->levels[0]) return;
    TextObject* t = layer->text;
    const TextLaidOut* lay = text_layout_get(t);
    const bool edited = lay && draws_on_earlier(t, layer, lay);
    // Until this rendering is through, the tiles show no known layout.
    t->drawn.serial = 0;
    if (edited && rasterize_changed(canvas, layer, t, lay)) {
        note_drawn(t, layer, lay);
        return;
    }
    Rect old = {};
    const bool had = tilegrid_bounds(layer->levels[0], &old);
    if (had) {
        pixop_clear_layer(canvas, layer, nullptr);
        canvas_add_layer_dirty_rect(canvas, &old, layer);
    }
    Rect rect = {};
    bool any = lay && ink_rect(t, lay, &rect);
    if (any && !inside_work_area(canvas, rect)) {
        // The text moves to the canvas origin rather than past the limit
        // of a layer's grid.
        t->lay.origin[0] = t->lay.origin[1] = 0;
        any = ink_rect(t, lay, &rect) && inside_work_area(canvas, rect);
    }
    Rect touched = old;
    bool has_touched = had;
    if (any) {
        VectorRasteriser* r = canvas->rasteriser;
        if (!r || layer_fit_grid(canvas, layer, &rect) != 0) err_abort();
        // A text of several colours is filled a colour at a time, in
        // the order the colours first appear.
        std::vector<u32> colours;
        if (!text_ink_colours(lay, &colours)) err_abort();
        for (const u32 rgb : colours) {
            RasterGuard guard = {r};
            if (vraster_reset(r, &rect) != 0) err_abort();
            emit_lines(r, t, lay, rgb);
            if (vraster_failed(r)) err_abort();
            paint_tiles(canvas, layer, rgb, r, rect);
        }
        canvas_add_layer_dirty_rect(canvas, &rect, layer);
        union_into(&touched, &has_touched, rect);
    }
    if (lay) note_drawn(t, layer, lay);
    if (!has_touched) return;
    layer_refresh_rect(canvas, layer, &touched);
    layer_queue_thumbnail(canvas, layer);
}

int textlayer_relayout_service(TextObject* text) { return text_relayout(text); }

u32 textlayer_overlay_draw(ViewRecord* v, OverlaySet* set, const ToolPointerState*)
{
    constexpr i32 k_list = 5;
    Canvas* c = v ? v->canvas : nullptr;
    if (!c || !set || text_edit.canvas != c || !c->text_editing) return 0;
    Layer* layer = canvas_find_layer(c, text_edit.layer_id);
    TextObject* t = layer ? layer->text : nullptr;
    const TextLaidOut* lay = text_layout_get(t);
    if (!lay) return 0;
    const TextLayout& l = t->lay;
    const double hu = std::hypot(l.hvec[0], l.hvec[1]), vu = std::hypot(l.vvec[0], l.vvec[1]);
    if (!(hu > 0) || !(vu > 0)) return 0;
    const Vec2 u = {l.hvec[0] / hu, l.hvec[1] / hu}, w = {l.vvec[0] / vu, l.vvec[1] / vu};
    u32 bits = overlay_add_marker9(set, k_list, {l.origin[0], l.origin[1]}, {1, 0}, 12, 1.0, 0, 0x7F000000u);
    auto quad = [&](const double box[4], Vec2 out[4]) {
        double q[4][2];
        text_layout_corners(t, box, q);
        for (int i = 0; i < 4; i++) out[i] = {q[i][0], q[i][1]};
    };
    Vec2 frame[4];
    quad(lay->block, frame);
    bits |= overlay_add_quad_frame(set, k_list, frame, u, w, 12, 1.0, 0, 0x3F000000u);
    // Each line's selected glyphs as one mark over the line's band.
    const u32 lo = text_edit.caret < text_edit.anchor ? text_edit.caret : text_edit.anchor;
    const u32 hi = text_edit.caret < text_edit.anchor ? text_edit.anchor : text_edit.caret;
    if (lo == hi) return bits;
    auto band = [&](const TextLine& ln, double from, double to) {
        double box[4];
        if (lay->vertical) {
            box[0] = ln.box[0], box[2] = ln.box[2], box[1] = ln.box[1] + from, box[3] = ln.box[1] + to;
        } else {
            box[0] = ln.box[0] + from, box[2] = ln.box[0] + to, box[1] = ln.box[1], box[3] = ln.box[3];
        }
        Vec2 mark[4];
        quad(box, mark);
        bits |= overlay_add_quad(set, k_list, mark, 1.0, 0x2000, 0xFF0060FFu);
    };
    for (u32 k = 0; k < lay->line_count; k++) {
        const TextLine& ln = lay->lines[k];
        const u32 a = lo > ln.first_glyph ? lo : ln.first_glyph, b = hi < ln.end_glyph ? hi : ln.end_glyph;
        if (a >= b) continue;
        if (text_line_mixed(lay, ln)) {
            // Directions mixed: the selected characters lie in stretches on
            // the screen, one mark each.
            bool open = false;
            double from = 0, to = 0;
            for (u32 v = ln.first_glyph; v <= ln.end_glyph; v++) {
                const TextGlyph* g = v < ln.end_glyph ? &lay->glyphs[lay->glyphs[v].at_visual] : nullptr;
                if (g && (g->flags & TEXT_GLYPH_CONTINUES)) continue;
                const u32 i = g ? lay->glyphs[v].at_visual : 0;
                const bool selected = g && i >= a && i < b;
                if (selected) {
                    const double x = lay->vertical ? g->y : g->x;
                    if (!open) from = x;
                    to = x + g->cell;
                    open = true;
                } else if (open) {
                    band(ln, from, to);
                    open = false;
                }
            }
            continue;
        }
        auto at = [&](u32 i) {
            if (i >= ln.end_glyph) return (double)ln.extent;
            return (double)(lay->vertical ? lay->glyphs[i].y : lay->glyphs[i].x);
        };
        band(ln, at(a), at(b));
    }
    return bits;
}
