// Glyph placement and outline emission of laid-out lines.
//
// Horizontal glyph at pen x on a line with baseline b (box bottom - descent):
//   k = scale (halved for super- and subscript), xf = x scale k, yf = y scale k
//   pos = (x0 + x + xoff xf, b - yoff yf - lift),  M = (xf, 0, 0, yf)
// Vertical text turns Latin glyphs a quarter turn (M = (0, -yf, xf, 0), the
// baseline left of the column axis by (ascent - descent) / 2) and sets CJK
// glyphs upright, centred on the axis, top at the pen. Oblique shears M by
// t = tan 15 degrees in the direction the oblique mode names.
#include "text/textrender.h"

#include <cmath>
#include <new>

#include "raster/glyphoutline.h"
#include "raster/vraster.h"
#include "text/text_object.h"
#include "text/textlayout.h"
#include "text/ttlib.h"

namespace {

constexpr ErrorCode k_null_glyph = 0xE0030025u;

double lift_of(const TextStyleMetrics& m)
{
    double lift = m.lift;
    if (m.style_bits & TEXT_STYLE_SUPERSCRIPT) lift += m.ascent * 0.5 * m.yf;
    else if (m.style_bits & TEXT_STYLE_SUBSCRIPT) lift -= m.descent * m.yf;
    return lift;
}

// The middle of a column's text, left of its ruby room.
double column_axis(const TextLine* ln) { return ln->box[0] + (ln->width - ln->ruby_space) / 2.0; }

// A glyph of a horizontal-in-vertical group: set upright across the
// column from the axis, its baseline `rise` below its place down the column.
void place_across(const TextLaidOut* lay, const TextLine* ln, const TextGlyph& g, double k, TextGlyphPlace* p)
{
    const TextStyleMetrics& m = text_glyph_style(lay, g);
    const double across = m.yf * k * (g.squeeze > 0 ? g.squeeze : 1.0), along = m.xf * k;
    p->pos[0] = column_axis(ln) + g.x + g.x_offset * across;
    p->pos[1] = ln->box[1] + g.y + g.rise - g.y_offset * along - lift_of(m);
    p->m[0] = across;
    p->m[1] = p->m[2] = 0;
    p->m[3] = along;
}

void place_h(const TextLaidOut* lay, const TextLine* ln, const TextGlyph& g, double k, TextGlyphPlace* p)
{
    const TextStyleMetrics& m = text_glyph_style(lay, g);
    const double t = TEXT_OBLIQUE_SLANT;
    const double xf = m.xf * k * (g.squeeze > 0 ? g.squeeze : 1.0), yf = m.yf * k, lift = lift_of(m);
    p->pos[0] = ln->box[0] + g.x + g.x_offset * xf;
    p->pos[1] = ln->box[3] - ln->descent + g.y - g.y_offset * yf - lift;
    p->m[0] = xf;
    p->m[1] = p->m[2] = 0;
    p->m[3] = yf;
    if (!(m.style_bits & TEXT_STYLE_OBLIQUE)) return;
    switch (lay->hobliq) {
    case 0: // tops lean forward about the unlifted baseline
        p->m[1] = -t * yf;
        p->pos[0] += lift * t;
        break;
    case 1:
        p->m[1] = t * yf;
        p->pos[0] -= lift * t;
        break;
    case 2: p->m[2] = -t * xf; break;
    default: p->m[2] = t * xf; break;
    }
}

void place_upright(const TextLaidOut* lay, const TextLine* ln, const TextGlyph& g, double k, TextGlyphPlace* p)
{
    const TextStyleMetrics& m = text_glyph_style(lay, g);
    const double t = TEXT_OBLIQUE_SLANT;
    const double along = m.xf * k, across = m.yf * k, lift = lift_of(m);
    const double axis = column_axis(ln);
    const double vorg = g.vorg_y ? g.vorg_y : m.em_top;
    const double x = -g.x_advance * across / 2 + g.x_offset * across;
    p->pos[0] = axis + x + lift;
    p->pos[1] = ln->box[1] + g.y + vorg * along - g.y_offset * along;
    p->m[0] = across;
    p->m[1] = p->m[2] = 0;
    p->m[3] = along;
    if (!(m.style_bits & TEXT_STYLE_OBLIQUE)) return;
    switch (lay->vobliq) {
    case 0: p->m[1] = -t * along; break;
    case 1: p->m[1] = t * along; break;
    case 2:
        p->m[2] = -t * across;
        p->pos[1] -= (x + lift) * t;
        break;
    default:
        p->m[2] = t * across;
        p->pos[1] += (x + lift) * t;
        break;
    }
}

void place_rotated(const TextLaidOut* lay, const TextLine* ln, const TextGlyph& g, double k, TextGlyphPlace* p)
{
    const TextStyleMetrics& m = text_glyph_style(lay, g);
    const double t = TEXT_OBLIQUE_SLANT;
    const double xf = m.xf * k * (g.squeeze > 0 ? g.squeeze : 1.0), yf = m.yf * k, lift = lift_of(m);
    const double axis = column_axis(ln);
    const double base = -(m.ascent - m.descent) / 2 * m.yf;
    p->pos[0] = axis + base + g.y_offset * yf + lift;
    p->pos[1] = ln->box[1] + g.y + g.x_offset * xf;
    p->m[0] = 0;
    p->m[1] = -yf;
    p->m[2] = xf;
    p->m[3] = 0;
    if (!(m.style_bits & TEXT_STYLE_OBLIQUE)) return;
    switch (lay->vobliq) {
    case 0:
        p->m[0] = -t * xf;
        p->pos[0] += 0.5 * g.x_advance * xf * t;
        break;
    case 1:
        p->m[0] = t * xf;
        p->pos[0] -= 0.5 * g.x_advance * xf * t;
        break;
    case 2:
        p->m[3] = t * yf;
        p->pos[1] -= (lift + base) * t;
        break;
    default:
        p->m[3] = -t * yf;
        p->pos[1] += (lift + base) * t;
        break;
    }
}

// The glyphs of the line in the colour (every glyph for k_any_colour),
// each from the face of its own style.
constexpr u32 k_any_colour = 0xFFFFFFFFu;

ErrorCode draw_line(VectorRasteriser* r, TextObject* text, const TextLine* line, u32 colour, const double origin[2],
                    const double matrix[4])
{
    const TextLaidOut* lay = text ? text->laid : nullptr;
    if (!r || !lay || !line) return 0;
    const Vec2 o2 = {origin[0], origin[1]};
    const TextGlyph* glyphs = text_line_glyphs(lay, line);
    const u32 count = text_line_glyph_count(lay, line);
    for (u32 i = line->first_glyph; i < line->end_glyph && i < count; i++) {
        const TextGlyph& g = glyphs[i];
        const TextStyleMetrics& m = text_glyph_style(lay, g);
        if (colour != k_any_colour && m.colour != colour) continue;
        // The face the layout opened for the glyph's style.
        FontFace* face = m.family ? m.face : nullptr;
        if (!face) continue;
        TextGlyphPlace p;
        if (!text_glyph_place(lay, line, i, &p)) continue;
        GlyphOutline o = {};
        const ErrorCode e = ttlib_glyph_outline(face, g.glyph, p.vertical_metrics ? 6 : 2, &o);
        if (e == k_null_glyph) continue;
        if (e) return e;
        const i32 paint = (i32)(0xFF000000u | m.colour);
        const Vec2 o1 = {p.pos[0], p.pos[1]};
        for (i32 el = 0; el < o.element_count; el++) {
            // Every glyph joins one path: overlapping glyphs cover once.
            vraster_continue_path(r);
            const ErrorCode ge = vraster_glyph(r, &o2, matrix, &o1, p.m, p.embolden, paint, &o, el);
            if (ge) return ge;
        }
    }
    return 0;
}

} // namespace

bool text_glyph_place(const TextLaidOut* lay, const TextLine* line, u32 i, TextGlyphPlace* out)
{
    if (!lay || !line || i >= text_line_glyph_count(lay, line)) return false;
    const TextGlyph& g = text_line_glyphs(lay, line)[i];
    if (g.glyph == TEXT_GLYPH_NONE || (g.flags & TEXT_GLYPH_CONTINUES)) return false;
    const TextStyleMetrics& m = text_glyph_style(lay, g);
    const double k = m.style_bits & (TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT) ? m.scale * 0.5 : m.scale;
    out->embolden = (m.style_bits & TEXT_STYLE_BOLD) ? m.embolden : 0.0f;
    out->vertical_metrics = false;
    if (!lay->vertical) {
        place_h(lay, line, g, k, out);
    } else if (g.hinv && !line->ruby) {
        place_across(lay, line, g, k, out);
    } else if (g.state & TEXT_GLYPH_UPRIGHT) {
        out->vertical_metrics = true;
        place_upright(lay, line, g, k, out);
    } else {
        place_rotated(lay, line, g, k, out);
    }
    return true;
}

bool text_glyph_ink(const TextLaidOut* lay, const TextLine* line, u32 i, double box[4])
{
    TextGlyphPlace p;
    if (!text_glyph_place(lay, line, i, &p)) return false;
    const TextGlyph& g = text_line_glyphs(lay, line)[i];
    if (g.x_min >= g.x_max && g.y_min >= g.y_max) return false;
    // Emboldening grows a contour by about its width on each side.
    const double w = 2.0 * p.embolden;
    const double xs[2] = {g.x_min - w, g.x_max + w}, ys[2] = {g.y_min - w, g.y_max + w};
    box[0] = box[1] = HUGE_VAL;
    box[2] = box[3] = -HUGE_VAL;
    for (double px : xs)
        for (double py : ys) {
            const double x = p.pos[0] + p.m[0] * px - p.m[1] * py, y = p.pos[1] + p.m[2] * px - p.m[3] * py;
            box[0] = std::fmin(box[0], x);
            box[1] = std::fmin(box[1], y);
            box[2] = std::fmax(box[2], x);
            box[3] = std::fmax(box[3], y);
        }
    return true;
}

ErrorCode text_draw_line_h(VectorRasteriser* r, TextObject* text, const TextLine* line, const void*,
                           const double origin[2], const double matrix[4])
{
    return draw_line(r, text, line, k_any_colour, origin, matrix);
}

ErrorCode text_draw_line_v(VectorRasteriser* r, TextObject* text, const TextLine* line, const void*,
                           const double origin[2], const double matrix[4])
{
    return draw_line(r, text, line, k_any_colour, origin, matrix);
}

ErrorCode text_draw_line_in(VectorRasteriser* r, TextObject* text, const TextLine* line, u32 colour,
                            const double origin[2], const double matrix[4])
{
    return draw_line(r, text, line, colour & 0xFFFFFFu, origin, matrix);
}

bool text_ink_colours(const TextLaidOut* lay, std::vector<u32>* out)
{
    out->clear();
    if (!lay) return true;
    try {
        const u32 n = lay->glyph_count + (u32)lay->ruby_glyphs.size();
        for (u32 i = 0; i < n; i++) {
            const TextGlyph& g = i < lay->glyph_count ? lay->glyphs[i] : lay->ruby_glyphs[i - lay->glyph_count];
            if (g.glyph == TEXT_GLYPH_NONE || (g.flags & TEXT_GLYPH_CONTINUES)) continue;
            const u32 c = text_glyph_style(lay, g).colour;
            bool seen = false;
            for (u32 k : *out) seen = seen || k == c;
            if (!seen) out->push_back(c);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
