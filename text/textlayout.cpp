// Text layout: style metrics from the face, glyphs from the cmap, line
// breaking at the box length, the block of lines, and the caret queries
// that read them.
#include "text/textlayout.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "foundation/mem.h"
#include "text/engines.h"
#include "text/shape.h"
#include "text/text_object.h"
#include "text/textrender.h"
#include "text/ttlib.h"

namespace {

constexpr ErrorCode k_error_memory = 0xE0030001u;
// The extent past which a paragraph goes on in a new line. Text is not
// wrapped to its frame: the frame's lengths place and align the lines.
constexpr double k_line_limit = 1048576.0;
// Metrics flags of the glyph lookups.
constexpr u32 k_parts_h = 2, k_parts_v = 6;

bool is_break(wchar_t c) { return c == L'\n' || c == L'\r'; }
bool is_space(u32 c) { return c == 0x20 || c == 0x3000 || c == 0x09; }

// Characters set upright in vertical text: the CJK scripts, their symbols
// and punctuation, kana, hangul and the full-width forms. Everything else
// (Latin, digits) is turned a quarter turn, tops to the right.
bool upright_in_vertical(u32 c)
{
    return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF01 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || c >= 0x20000;
}

// The family the style names, or the layout's font name, or Tahoma; the
// stored names need not be terminated.
void family_name(const TextObject* t, const TextCharStyle& cs, wchar_t out[33])
{
    const wchar_t* src = cs.family[0] ? cs.family : t->lay.font_name;
    u32 n = 0;
    while (n < 32 && src[n]) n++;
    if (!n) {
        std::wcscpy(out, L"Tahoma");
        return;
    }
    std::memcpy(out, src, n * sizeof(wchar_t));
    out[n] = 0;
}

// The face of the metrics' family with the style's bold and italic, and the
// bits the face lacks (under the font lock); null without a family.
FontFace* open_face(const TextCharStyle& cs, FontFamily* family, u32* missing)
{
    *missing = 0;
    if (!family) return nullptr;
    u32 bits = cs.style & (TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC);
    FontFace* face = nullptr;
    if (ttlib_face_open(&face, &bits, family) != 0) return nullptr;
    *missing = bits & (TEXT_STYLE_BOLD | TEXT_STYLE_ITALIC);
    return face;
}

// ascent / descent from the em box: usWin* for layout 0, the typographic
// pair otherwise; the scale puts size x 0.01 text units on their sum.
void style_metrics(const TextObject* t, const TextCharStyle& cs, FontFace* face, u32 missing, TextStyleMetrics* m)
{
    FaceMetrics fm = {};
    if (!face || ttlib_face_metrics(face, &fm) != 0) fm = {};
    const u32 upem = face ? ttlib_face_units_per_em(face) : 0;
    double top, bottom;
    if (t->lay.layout == 0) {
        top = fm.win_ascent;
        bottom = fm.win_descent;
    } else {
        top = std::fabs((double)(i16)fm.typo_ascender);
        bottom = std::fabs((double)(i16)fm.typo_descender);
    }
    // A face without usable metrics still lays out finitely: a nominal
    // em split 8:2.
    if (!(top + bottom > 0)) {
        const double em = upem ? upem : 1000.0;
        top = 0.8 * em;
        bottom = 0.2 * em;
    }
    const double size = (cs.size ? cs.size : 2000) * 0.01;
    const double scale = size / (top + bottom);
    m->units_per_em = upem;
    m->scale = scale;
    m->em_top = top;
    m->em_bottom = bottom;
    m->ascent = scale * top;
    m->descent = scale * bottom;
    m->typo_ascent = scale * std::fabs((double)(i16)fm.typo_ascender);
    m->typo_descent = scale * std::fabs((double)(i16)fm.typo_descender);
    m->line_gap = cs.line_gap * 0.01;
    const double em = upem ? upem : top + bottom;
    m->spacing = cs.spacing * 0.01 * em * scale;
    m->lift = cs.lift * 0.01 * em * scale;
    m->xf = cs.xscale ? cs.xscale * 0.01 : 1.0;
    m->yf = cs.yscale ? cs.yscale * 0.01 : 1.0;
    m->embolden = (float)(em * 0.015);
    u32 bits = cs.style & (TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT | TEXT_STYLE_OBLIQUE);
    if (missing & TEXT_STYLE_BOLD) bits |= TEXT_STYLE_BOLD;
    // An italic the family does not have is slanted.
    if (missing & TEXT_STYLE_ITALIC) bits |= TEXT_STYLE_OBLIQUE;
    m->style_bits = bits;
    m->colour = cs.colour & 0xFFFFFFu;
}

// Scale of a glyph: superscript and subscript are set at half size.
double glyph_k(const TextStyleMetrics& m)
{
    return m.style_bits & (TEXT_STYLE_SUPERSCRIPT | TEXT_STYLE_SUBSCRIPT) ? m.scale * 0.5 : m.scale;
}

// The glyph of each UTF-16 unit of [a, b) with its metrics, from the face
// of its style (faces[slot]), shaped by the face's OpenType features;
// `cluster` is the number of the cluster before a (a follows a line break
// or is 0).
void map_glyphs(const TextObject* t, FontFace* const* faces, bool vertical, TextGlyph* out, u32 a, u32 b,
                u32 cluster)
{
    const u32 n = t->content_length;
    const u32 before = cluster;
    for (u32 i = a; i < b; i++) {
        TextGlyph& g = out[i];
        g = {};
        g.source = i;
        const u32 slot = t->slots && t->slots[i] < t->style_count ? t->slots[i] : 0;
        g.style = (u16)(slot + 1);
        FontFace* face = faces[slot];
        g.glyph = TEXT_GLYPH_NONE;
        u32 c = t->content[i];
        if (c >= 0xDC00 && c <= 0xDFFF && i > 0 && t->content[i - 1] >= 0xD800 && t->content[i - 1] <= 0xDBFF) {
            // The low half of a pair belongs to the glyph before it.
            g.cluster = cluster;
            g.flags = TEXT_GLYPH_CONTINUES;
            g.state = out[i - 1].state;
            g.style = out[i - 1].style;
            continue;
        }
        g.cluster = ++cluster;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && t->content[i + 1] >= 0xDC00 && t->content[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (t->content[i + 1] - 0xDC00);
        if (vertical && upright_in_vertical(c)) g.state = TEXT_GLYPH_UPRIGHT;
        if (c < 32 || !face) continue;
        const u16 id = ttlib_cmap_lookup(face, c);
        GlyphOutline o = {};
        const ErrorCode e = ttlib_glyph_outline(face, id, vertical ? k_parts_v : k_parts_h, &o);
        g.glyph = id;
        if (e != 0 && e != 0xE0030025u) continue; // no record: it draws nothing and takes no room
        g.x_advance = o.advance_width;
        g.y_advance = o.advance_height;
        g.vorg_y = o.vorg_y;
        if (e == 0) {
            g.x_min = o.x_min;
            g.y_min = o.y_min;
            g.x_max = o.x_max;
            g.y_max = o.y_max;
        }
    }
    // The font's substitutions and positions per run of one face and script.
    text_shape_glyphs(t, faces, vertical, out, a, b, before);
}

// Advance of one glyph along the line, text units, before the spacing.
double glyph_advance(const TextStyleMetrics& m, const TextGlyph& g, bool vertical)
{
    if (g.flags & TEXT_GLYPH_CONTINUES || g.glyph == TEXT_GLYPH_NONE) return 0;
    const double k = glyph_k(m);
    if (vertical && (g.state & TEXT_GLYPH_UPRIGHT))
        return (g.y_advance ? g.y_advance : m.em_top + m.em_bottom) * k * m.xf;
    return g.x_advance * k * m.xf;
}

struct Builder {
    TextObject* t;
    TextLaidOut* lay;
    bool push(const TextLine& l)
    {
        try {
            lay->line_store.push_back(l);
        } catch (const std::bad_alloc&) {
            return false;
        }
        lay->lines = lay->line_store.data();
        lay->line_count = (u32)lay->line_store.size();
        return true;
    }
};

// A box that holds nothing (left > right) until a box widens it.
void box_empty(double b[4])
{
    b[0] = b[1] = 2147483647.0;
    b[2] = b[3] = -2147483648.0;
}

// Places glyphs [a, b) of a line from pen 0 and makes its line record;
// `wrapped`: trailing spaces hang past the line's extent.
TextLine place_line(TextLaidOut* lay, const TextObject* t, u32 paragraph, i32 number, u32 a, u32 b, bool wrapped)
{
    const bool vertical = lay->vertical;
    double pen = 0, extent = 0;
    // The line is as high as its highest style: the glyphs' own, or on an
    // empty line the style of the break that ends it (the current style at
    // the end of the text).
    double ascent = 0, descent = 0, gap = 0;
    bool sized = false;
    auto take = [&](const TextStyleMetrics& m) {
        ascent = std::fmax(ascent, m.ascent * m.yf);
        descent = std::fmax(descent, m.descent * m.yf);
        gap = sized ? std::fmax(gap, m.line_gap) : m.line_gap;
        sized = true;
    };
    for (u32 i = a; i < b; i++) {
        TextGlyph& g = lay->glyphs[i];
        g.x = vertical ? 0.0f : (float)pen;
        g.y = vertical ? (float)pen : 0.0f;
        if (g.flags & TEXT_GLYPH_CONTINUES || is_break(t->content[i])) continue;
        const TextStyleMetrics& m = text_glyph_style(lay, g);
        take(m);
        const double start = pen;
        pen += glyph_advance(m, g, vertical);
        pen += m.spacing;
        if (pen < start) pen = start; // a negative spacing never moves back past the glyph
        if (!(wrapped && is_space(t->content[i]))) extent = pen;
    }
    if (!wrapped) extent = pen;
    TextLine l = {};
    l.paragraph = paragraph;
    l.number = number;
    l.first_glyph = a;
    l.end_glyph = b;
    if (!sized) take(b < lay->glyph_count ? text_glyph_style(lay, lay->glyphs[b]) : lay->style);
    l.ascent = (float)ascent;
    l.descent = (float)descent;
    l.gap_factor = (float)gap;
    l.extent = (float)extent;
    const float across = l.ascent + l.descent;
    l.width = vertical ? across : (float)extent;
    l.height = vertical ? (float)extent : across;
    box_empty(l.ink);
    return l;
}

// Breaks paragraph [a, b) into lines at the limit: after the last space
// before the glyph that passes it, or at that glyph when the line has no
// space; spaces themselves never start a line.
bool break_paragraph(Builder& bld, u32 paragraph, u32 a, u32 b, double limit)
{
    TextLaidOut* lay = bld.lay;
    const TextObject* t = bld.t;
    i32 number = 0;
    u32 start = a;
    while (true) {
        double pen = 0;
        u32 i = start, space_end = start;
        u32 cut = b;
        bool wrapped = false;
        for (; i < b; i++) {
            const TextGlyph& g = lay->glyphs[i];
            if (g.flags & TEXT_GLYPH_CONTINUES) continue;
            const TextStyleMetrics& m = text_glyph_style(lay, g);
            const double next = std::fmax(pen, pen + glyph_advance(m, g, lay->vertical) + m.spacing);
            const bool space = is_space(t->content[i]);
            if (!space && next > limit && i > start) {
                cut = space_end > start ? space_end : i;
                wrapped = true;
                break;
            }
            pen = next;
            if (space) space_end = i + 1;
        }
        if (!bld.push(place_line(lay, t, paragraph, number++, start, cut, wrapped))) return false;
        if (cut >= b) return true;
        start = cut;
    }
}

// Stacks the lines: downwards in horizontal modes, leftwards (from the box's
// right edge) in vertical ones, each aligned along the line by the mode.
void block_layout(TextLaidOut* lay, const TextLayout& l)
{
    const u8 mode = lay->mode;
    double y = 0, x = lay->vertical && l.hlen > 0 ? l.hlen : 0;
    double prev_gap = 0;
    for (u32 k = 0; k < lay->line_count; k++) {
        TextLine& ln = lay->lines[k];
        if (!lay->vertical) {
            const double box = l.hlen > 0 ? l.hlen : 0;
            double x0 = 0;
            if (mode == 2) x0 = box > 0 ? (box - ln.extent) / 2 : -ln.extent / 2.0;
            if (mode == 3) x0 = box > 0 ? box - ln.extent : -ln.extent;
            const double y0 = y + prev_gap;
            ln.box[0] = x0;
            ln.box[1] = y0;
            ln.box[2] = x0 + ln.width;
            ln.box[3] = y0 + ln.height;
            y = ln.box[3];
        } else {
            const double box = l.vlen > 0 ? l.vlen : 0;
            double y0 = 0;
            if (mode == 6) y0 = box > 0 ? (box - ln.extent) / 2 : -ln.extent / 2.0;
            if (mode == 7) y0 = box > 0 ? box - ln.extent : -ln.extent;
            const double x1 = x - prev_gap;
            ln.box[0] = x1 - ln.width;
            ln.box[1] = y0;
            ln.box[2] = x1;
            ln.box[3] = y0 + ln.height;
            x = ln.box[0];
        }
        prev_gap = ln.gap_factor;
    }
    lay->block[0] = lay->block[1] = 0;
    lay->block[2] = lay->block[3] = 0;
    for (u32 k = 0; k < lay->line_count; k++) {
        const double* b = lay->lines[k].box;
        if (k == 0) std::memcpy(lay->block, b, sizeof lay->block);
        lay->block[0] = std::fmin(lay->block[0], b[0]);
        lay->block[1] = std::fmin(lay->block[1], b[1]);
        lay->block[2] = std::fmax(lay->block[2], b[2]);
        lay->block[3] = std::fmax(lay->block[3], b[3]);
    }
}

// Every glyph's outline box placed as it is drawn: the ink of each line
// (relative to its box) and of the block.
void ink_boxes(TextLaidOut* lay)
{
    box_empty(lay->ink);
    for (u32 k = 0; k < lay->line_count; k++) {
        TextLine& ln = lay->lines[k];
        // Relative to the line's box, which the block layout may have moved.
        box_empty(ln.ink);
        for (u32 i = ln.first_glyph; i < ln.end_glyph; i++) {
            double box[4];
            if (!text_glyph_ink(lay, &ln, i, box)) continue;
            lay->ink[0] = std::fmin(lay->ink[0], box[0]);
            lay->ink[1] = std::fmin(lay->ink[1], box[1]);
            lay->ink[2] = std::fmax(lay->ink[2], box[2]);
            lay->ink[3] = std::fmax(lay->ink[3], box[3]);
            ln.ink[0] = std::fmin(ln.ink[0], box[0] - ln.box[0]);
            ln.ink[1] = std::fmin(ln.ink[1], box[1] - ln.box[1]);
            ln.ink[2] = std::fmax(ln.ink[2], box[2] - ln.box[0]);
            ln.ink[3] = std::fmax(ln.ink[3], box[3] - ln.box[1]);
        }
    }
}

void free_laid(TextLaidOut* lay) { delete lay; }

std::atomic<u32> g_serial{0};

u32 next_serial()
{
    u32 s = ++g_serial;
    if (!s) s = ++g_serial; // 0 names no layout
    return s;
}

// A new, empty layout of the object's mode with glyph room for its content
// (one past the end, so that an empty text has an array); null when out of
// memory.
TextLaidOut* new_laid(const TextObject* t)
{
    auto* lay = new (std::nothrow) TextLaidOut();
    if (!lay) return nullptr;
    lay->mode = text_layout_mode(t->lay.layout, t->lay.vertf);
    lay->vertical = lay->mode >= 5;
    lay->hobliq = t->lay.hobliq;
    lay->vobliq = t->lay.vobliq;
    lay->serial = next_serial();
    box_empty(lay->dirty);
    try {
        lay->glyph_store.resize((size_t)t->content_length + 1);
    } catch (const std::bad_alloc&) {
        free_laid(lay);
        return nullptr;
    }
    lay->glyphs = lay->glyph_store.data();
    lay->glyph_count = t->content_length;
    return lay;
}

// The font lock while the engine runs; the metrics of the current style and
// of each style of the object's table, and the face of each table slot
// (faces[slot]; the current style's face without a table). `ok` is false
// when out of memory.
struct FaceScope {
    bool engine;
    bool ok = true;
    std::vector<FontFace*> faces;
    FaceScope(const TextObject* t, TextLaidOut* lay) : engine(ttlib_running())
    {
        if (engine) ttlib_lock();
        // The style's family and face; the style keeps the name it asked
        // for, a family the machine lacks is drawn in the one Windows
        // substitutes for it.
        auto metrics = [&](const TextCharStyle& cs, TextStyleMetrics* m) -> FontFace* {
            FontFamily* family = nullptr;
            if (engine) {
                wchar_t name[33];
                family_name(t, cs, name);
                ttlib_family_find(&family, name, true);
                family = ttlib_family_substitute(family, name);
            }
            u32 missing = 0;
            FontFace* face = engine ? open_face(cs, family, &missing) : nullptr;
            style_metrics(t, cs, face, missing, m);
            m->family = family;
            return face;
        };
        FontFace* current = metrics(t->char_style, &lay->style);
        try {
            const u32 count = t->slots && t->style_count ? t->style_count : 0;
            lay->styles.resize(count ? count : 1, lay->style);
            faces.assign(lay->styles.size(), current);
            for (u32 k = 0; k < count; k++) faces[k] = metrics(t->styles[k], &lay->styles[k]);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    ~FaceScope()
    {
        if (engine) ttlib_unlock();
    }
    FaceScope(const FaceScope&) = delete;
    FaceScope& operator=(const FaceScope&) = delete;
};

// Breaks the paragraphs that begin at glyph a into lines, numbering them
// from `paragraph`: up to the end of the text, or (`end` below the length)
// until the paragraph that begins at `end`. The number of paragraphs made;
// -1 when out of memory, -2 when no paragraph begins at `end`.
i64 break_paragraphs(Builder& bld, u32 paragraph, u32 a, u32 end)
{
    const TextObject* t = bld.t;
    const u32 n = t->content_length;
    u32 made = 0;
    for (u32 i = a;; i++) {
        if (i < n && !is_break(t->content[i])) continue;
        if (!break_paragraph(bld, paragraph + made++, a, i, k_line_limit)) return -1;
        // CR LF is one break.
        if (i + 1 < n && t->content[i] == L'\r' && t->content[i + 1] == L'\n') i++;
        a = i + 1;
        if (i >= n) return made;
        if (end < n && a >= end) return a == end ? (i64)made : -2;
    }
}

// The paragraph of the last line that begins at or before glyph g.
u32 paragraph_at(const TextLaidOut* lay, u32 g)
{
    u32 lo = 0, hi = lay->line_count; // the first line that begins past g
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (lay->lines[mid].first_glyph <= g) lo = mid + 1;
        else hi = mid;
    }
    return lay->lines[lo ? lo - 1 : 0].paragraph;
}

// The index of the first line of the paragraph (line_count past the last).
u32 first_line_of(const TextLaidOut* lay, u32 paragraph)
{
    u32 lo = 0, hi = lay->line_count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        if (lay->lines[mid].paragraph < paragraph) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

// The line's ink placed in the block, grown into the box.
void add_line_ink(double box[4], const TextLine& ln)
{
    if (!(ln.ink[0] <= ln.ink[2]) || !(ln.ink[1] <= ln.ink[3])) return;
    box[0] = std::fmin(box[0], ln.box[0] + ln.ink[0]);
    box[1] = std::fmin(box[1], ln.box[1] + ln.ink[1]);
    box[2] = std::fmax(box[2], ln.box[0] + ln.ink[2]);
    box[3] = std::fmax(box[3], ln.box[1] + ln.ink[3]);
}

// Both layouts were made with zeroed records, so padding compares equal.
bool same_style(const TextStyleMetrics& a, const TextStyleMetrics& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Glyphs [a, b) of the new layout, copied from the old one, numbered with
// the slots of the object's style table as it is now (the low half of a
// pair with the glyph before it); false when one's new style differs from
// the style it was laid out in.
bool restyle_kept(const TextObject* t, const TextLaidOut* old, TextLaidOut* lay, u32 a, u32 b)
{
    // Runs hold many glyphs of one style: a pair of styles is compared once.
    u32 was = 0xFFFFFFFFu, now = 0xFFFFFFFFu;
    for (u32 i = a; i < b; i++) {
        TextGlyph& g = lay->glyphs[i];
        const u32 before = g.style;
        if (g.flags & TEXT_GLYPH_CONTINUES && i > 0) {
            g.style = lay->glyphs[i - 1].style;
        } else {
            const u32 slot = t->slots && t->slots[g.source] < t->style_count ? t->slots[g.source] : 0;
            g.style = (u16)(slot + 1);
        }
        if (before == was && g.style == now) continue;
        TextGlyph o = g;
        o.style = (u16)before;
        if (!same_style(text_glyph_style(old, o), text_glyph_style(lay, g))) return false;
        was = before;
        now = g.style;
    }
    return true;
}

// Lines, block and ink of a layout whose glyphs are all mapped; the object
// takes it. 0 or 0xE0030001 (the layout freed).
int finish_whole(TextObject* t, TextLaidOut* lay)
{
    Builder bld = {t, lay};
    if (break_paragraphs(bld, 0, 0, t->content_length) < 0) {
        free_laid(lay);
        return (int)k_error_memory;
    }
    block_layout(lay, t->lay);
    ink_boxes(lay);
    t->laid = lay;
    return 0;
}

} // namespace

u8 text_layout_mode(u8 layout, u8 vertf)
{
    if (layout == 0) return vertf ? 5 : 1;
    return layout > 8 ? 8 : layout;
}

int text_relayout(TextObject* t)
{
    if (!t) return 0;
    text_layout_free(t);
    TextLaidOut* lay = new_laid(t);
    if (!lay) return (int)k_error_memory;
    {
        FaceScope scope(t, lay);
        if (!scope.ok) {
            free_laid(lay);
            return (int)k_error_memory;
        }
        map_glyphs(t, scope.faces.data(), lay->vertical, lay->glyphs, 0, t->content_length, 0);
    }
    return finish_whole(t, lay);
}

int text_relayout_edit(TextObject* t, TextLaidOut* old, u32 lo, u32 old_hi, u32 inserted)
{
    if (!t) {
        free_laid(old);
        return 0;
    }
    if (t->laid == old) t->laid = nullptr; // taken over here, not freed twice
    text_layout_free(t);
    std::unique_ptr<TextLaidOut> was(old);
    const u32 n = t->content_length;
    const u32 old_n = old ? old->glyph_count : 0;
    const bool fits = old && old->line_count && lo <= old_hi && old_hi <= old_n &&
                      (u64)old_n - (old_hi - lo) + inserted == n &&
                      old->mode == text_layout_mode(t->lay.layout, t->lay.vertf) && old->hobliq == t->lay.hobliq &&
                      old->vobliq == t->lay.vobliq;
    if (!fits) return text_relayout(t);
    std::unique_ptr<TextLaidOut> lay(new_laid(t));
    if (!lay) return (int)k_error_memory;
    // From the paragraph before the edit's start (a CR there may pair with
    // an LF the edit puts in) to the paragraph that holds its end.
    const u32 p0 = paragraph_at(old, lo ? lo - 1 : 0);
    const u32 line0 = first_line_of(old, p0);
    const u32 start = old->lines[line0].first_glyph;
    u32 p1, line1, old_end, end;
    {
        FaceScope scope(t, lay.get());
        if (!scope.ok) return (int)k_error_memory;
        // The current style sets the empty line that ends a text after a
        // break (or an empty text): when it is another (the caret went into
        // another run, or the catalogue changed under the text), the last
        // paragraph is laid out again as well.
        p1 = same_style(lay->style, old->style) ? paragraph_at(old, old_hi) : old->lines[old->line_count - 1].paragraph;
        line1 = first_line_of(old, p1 + 1);
        // A kept line that begins at the end of the text is the empty
        // paragraph after a final line break: laying out to the end makes it
        // again (kept as well, it came twice).
        if (line1 < old->line_count && old->lines[line1].first_glyph >= old_n) line1 = old->line_count;
        const bool to_end = line1 >= old->line_count;
        old_end = to_end ? old_n : old->lines[line1].first_glyph;
        end = to_end ? n : (u32)((u64)old_end + inserted - (old_hi - lo));
        std::memcpy(lay->glyphs, old->glyphs, sizeof(TextGlyph) * start);
        map_glyphs(t, scope.faces.data(), lay->vertical, lay->glyphs, start, end,
                   start ? old->glyphs[start - 1].cluster : 0);
    }
    // The glyphs after the edited paragraphs move with the text.
    const i64 shift = (i64)end - old_end;
    const u32 cluster_shift = (end ? lay->glyphs[end - 1].cluster : 0) - (old_end ? old->glyphs[old_end - 1].cluster : 0);
    for (u32 i = old_end; i < old_n; i++) {
        TextGlyph g = old->glyphs[i];
        g.source = (u32)(g.source + shift);
        g.cluster += cluster_shift;
        lay->glyphs[i + shift] = g;
    }
    // The edit renumbered the style table: the kept glyphs take the slots
    // their units have now. A kept glyph whose style sets otherwise than
    // the one it was placed in (it cannot, short of a catalogue change)
    // has the whole text laid out.
    if (!restyle_kept(t, old, lay.get(), 0, start) || !restyle_kept(t, old, lay.get(), end, n))
        return text_relayout(t);
    Builder bld = {t, lay.get()};
    try {
        lay->line_store.reserve((size_t)old->line_count + 8);
        lay->line_store.assign(old->lines, old->lines + line0);
    } catch (const std::bad_alloc&) {
        return (int)k_error_memory;
    }
    lay->lines = lay->line_store.data();
    lay->line_count = (u32)lay->line_store.size();
    const i64 made = break_paragraphs(bld, p0, start, end);
    if (made == -1) return (int)k_error_memory;
    // No paragraph begins where the one after the edit began: the edit
    // reached further than its paragraphs, and the whole text is laid out.
    if (made < 0) return text_relayout(t);
    const u32 new_end_line = lay->line_count;
    const i64 paragraph_shift = (i64)p0 + made - ((i64)p1 + 1);
    for (u32 k = line1; k < old->line_count; k++) {
        TextLine ln = old->lines[k];
        ln.paragraph = (u32)(ln.paragraph + paragraph_shift);
        ln.first_glyph = (u32)(ln.first_glyph + shift);
        ln.end_glyph = (u32)(ln.end_glyph + shift);
        if (!bld.push(ln)) return (int)k_error_memory;
    }
    block_layout(lay.get(), t->lay);
    ink_boxes(lay.get());
    // What draws otherwise than before: the old and the new lines of the
    // edited paragraphs, and every kept line the block layout moved, at
    // both places.
    for (u32 k = line0; k < line1; k++) add_line_ink(lay->dirty, old->lines[k]);
    for (u32 k = line0; k < new_end_line; k++) add_line_ink(lay->dirty, lay->lines[k]);
    for (u32 k = 0; k < lay->line_count; k++) {
        if (k >= line0 && k < new_end_line) continue;
        const TextLine& before = old->lines[k < line0 ? k : k - new_end_line + line1];
        const TextLine& now = lay->lines[k];
        if (std::memcmp(before.box, now.box, sizeof now.box) == 0) continue;
        add_line_ink(lay->dirty, before);
        add_line_ink(lay->dirty, now);
    }
    lay->based_on = old->serial;
    t->laid = lay.release();
    return 0;
}

const TextLaidOut* text_layout_get(TextObject* t)
{
    if (!t) return nullptr;
    if (!t->laid && text_relayout(t) != 0) return nullptr;
    return t->laid;
}

void text_layout_free(TextObject* t)
{
    if (!t) return;
    free_laid(t->laid);
    t->laid = nullptr;
}

bool text_caret_place(const TextLaidOut* lay, u32 caret, TextCaretPlace* out)
{
    if (!lay || !lay->line_count) return false;
    if (caret > lay->glyph_count) caret = lay->glyph_count;
    // A caret at a wrap belongs to the line it starts; at a line break, to
    // the line the break ends.
    u32 k = 0;
    for (; k + 1 < lay->line_count; k++) {
        const TextLine& ln = lay->lines[k];
        if (caret < ln.end_glyph) break;
        if (caret == ln.end_glyph && lay->lines[k + 1].first_glyph > caret) break;
    }
    const TextLine& ln = lay->lines[k];
    double along = ln.extent;
    if (caret >= ln.first_glyph && caret < ln.end_glyph) {
        const TextGlyph& g = lay->glyphs[caret];
        along = lay->vertical ? g.y : g.x;
    } else if (caret < ln.first_glyph) {
        along = 0;
    }
    out->line = k;
    out->along = along;
    if (lay->vertical) {
        out->point[0] = ln.box[2];
        out->point[1] = ln.box[1] + along;
        out->length = ln.width;
    } else {
        out->point[0] = ln.box[0] + along;
        out->point[1] = ln.box[1];
        out->length = ln.height;
    }
    return true;
}

u32 text_slot_at(const TextLaidOut* lay, double x, double y)
{
    if (!lay || !lay->line_count || !std::isfinite(x) || !std::isfinite(y)) return 0;
    u32 k = 0;
    for (; k + 1 < lay->line_count; k++) {
        const double* b = lay->lines[k].box;
        if (lay->vertical ? x >= b[0] : y < b[3]) break;
    }
    const TextLine& ln = lay->lines[k];
    const double along = lay->vertical ? y - ln.box[1] : x - ln.box[0];
    if (!(along > 0)) return ln.first_glyph;
    if (along >= ln.extent) return ln.end_glyph;
    // The cell of each cluster runs from its head to the next head.
    for (u32 i = ln.first_glyph; i < ln.end_glyph; i++) {
        if (lay->glyphs[i].flags & TEXT_GLYPH_CONTINUES) continue;
        u32 next = i + 1;
        while (next < ln.end_glyph && (lay->glyphs[next].flags & TEXT_GLYPH_CONTINUES)) next++;
        const TextGlyph& g = lay->glyphs[i];
        const double a = lay->vertical ? g.y : g.x;
        const double b = next < ln.end_glyph ? (lay->vertical ? lay->glyphs[next].y : lay->glyphs[next].x) : ln.extent;
        if (along < b || next >= ln.end_glyph) return along > (a + b) / 2 ? next : i;
    }
    return ln.end_glyph;
}

bool text_point_from_canvas(const TextObject* t, double cx, double cy, double out[2])
{
    const TextLayout& l = t->lay;
    const double px = cx - l.origin[0], py = cy - l.origin[1];
    const double det = l.hvec[0] * l.vvec[1] - l.hvec[1] * l.vvec[0];
    if (det == 0 || !std::isfinite(det) || !std::isfinite(px) || !std::isfinite(py)) return false;
    out[0] = (px * l.vvec[1] - py * l.vvec[0]) / det;
    out[1] = (l.hvec[0] * py - l.hvec[1] * px) / det;
    return true;
}

void text_point_to_canvas(const TextObject* t, double x, double y, double out[2])
{
    const TextLayout& l = t->lay;
    out[0] = l.origin[0] + x * l.hvec[0] + y * l.vvec[0];
    out[1] = l.origin[1] + x * l.hvec[1] + y * l.vvec[1];
}
