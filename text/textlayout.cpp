// Text layout: style metrics from the face, glyphs from the cmap, line
// breaking at the box length, the block of lines, and the caret queries
// that read them.
#include "text/textlayout.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "foundation/mem.h"
#include "text/engines.h"
#include "text/richtext.h"
#include "text/shape.h"
#include "text/text_object.h"
#include "text/textbidi.h"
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
// of its style (faces[slot]) as its character map gives it (shaped later,
// by text_shape_glyphs, once groups and levels are known); `cluster` is the number of the cluster before a (a follows a line break
// or is 0).
void map_glyphs(const TextObject* t, FontFace* const* faces, bool vertical, TextGlyph* out, u32 a, u32 b,
                u32 cluster)
{
    const u32 n = t->content_length;
    // A text repeats few characters many times: the glyph and metrics of a
    // character in a face are asked of the engine once per slot of this
    // memo (a text of 60,000 Arabic letters spent 200 ms on the same five).
    struct Memo {
        FontFace* face;
        u32 c;
        ErrorCode e;
        u16 id;
        i16 advance_width, advance_height, vorg_y, x_min, y_min, x_max, y_max;
    };
    constexpr u32 k_memo = 512;
    std::unique_ptr<Memo[]> memo(new (std::nothrow) Memo[k_memo]());
    Memo one = {}; // out of memory: one slot
    Memo* slots = memo ? memo.get() : &one;
    const u32 count = memo ? k_memo : 1;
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
        if (i > a && t->content[i - 1] >= 32 && text_bidi_class(c) == BIDI_NSM) g.flags = TEXT_GLYPH_MARK;
        if (c < 32 || !face) continue;
        Memo& m = slots[(c ^ (c >> 9) ^ (u32)((uintptr_t)face >> 4)) % count];
        if (m.face != face || m.c != c) {
            m.face = face;
            m.c = c;
            m.id = ttlib_cmap_lookup(face, c);
            GlyphOutline o = {};
            m.e = ttlib_glyph_outline(face, m.id, vertical ? k_parts_v : k_parts_h, &o);
            m.advance_width = o.advance_width;
            m.advance_height = o.advance_height;
            m.vorg_y = o.vorg_y;
            m.x_min = o.x_min, m.y_min = o.y_min, m.x_max = o.x_max, m.y_max = o.y_max;
        }
        const u16 id = m.id;
        const ErrorCode e = m.e;
        const Memo& o = m;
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
}

// The levels of the glyphs of the paragraphs in [a, b) (a begins one):
// a paragraph of mixed direction gets them from its characters, and its
// paired brackets at odd levels show their partners (from the face of
// their style); any other keeps level 0 and its logical order.
void apply_levels(const TextObject* t, FontFace* const* faces, TextGlyph* out, u32 a, u32 b)
{
    const bool rtl = t->lay.basrtlf & 1;
    std::vector<u32> cps;
    std::vector<u32> at; // the unit of each code point
    std::vector<u8> levels;
    // Glyphs outside every line (breaks) keep their own place.
    for (u32 i = a; i < b; i++) out[i].at_visual = i;
    for (u32 p = a; p < b;) {
        u32 e = p;
        bool any = rtl;
        while (e < b && !is_break(t->content[e])) {
            any = any || (t->content[e] >= 0x590 && (text_bidi_strong_rtl(t->content[e]) ||
                                                     (t->content[e] >= 0xD800 && t->content[e] <= 0xDBFF)));
            e++;
        }
        if (any) {
            try {
                cps.clear();
                at.clear();
                for (u32 i = p; i < e; i++) {
                    u32 c = t->content[i];
                    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < e && t->content[i + 1] >= 0xDC00 &&
                        t->content[i + 1] <= 0xDFFF) {
                        c = 0x10000 + ((c - 0xD800) << 10) + (t->content[i + 1] - 0xDC00);
                        cps.push_back(c);
                        at.push_back(i++);
                        continue;
                    }
                    cps.push_back(c);
                    at.push_back(i);
                }
                levels.resize(cps.size());
            } catch (const std::bad_alloc&) {
                cps.clear(); // out of memory the paragraph keeps logical order
            }
            if (!cps.empty() && text_bidi_levels(cps.data(), (u32)cps.size(), rtl, levels.data())) {
                for (size_t k = 0; k < cps.size(); k++) {
                    const u32 i = at[k];
                    const u32 lv = levels[k];
                    const u32 end = k + 1 < cps.size() ? at[k + 1] : e;
                    for (u32 u = i; u < end; u++) {
                        TextGlyph& g = out[u];
                        g.state = (u8)((g.state & ~0x0Eu) | (lv << TEXT_GLYPH_LEVEL_SHIFT) | ((lv & 1) << 1));
                        g.flags = (u8)((g.flags & ~TEXT_GLYPH_RTL) | ((lv & 1) ? TEXT_GLYPH_RTL : 0));
                    }
                    const u32 mirror = (lv & 1) ? text_bidi_mirror(cps[k]) : cps[k];
                    TextGlyph& g = out[i];
                    if (mirror != cps[k] && g.glyph != TEXT_GLYPH_NONE) {
                        const u32 slot = t->slots && t->slots[i] < t->style_count ? t->slots[i] : 0;
                        if (FontFace* face = faces[slot])
                            if (const u16 id = ttlib_cmap_lookup(face, mirror)) g.glyph = id;
                    }
                }
            }
        }
        p = e + 1;
        // CR LF is one break.
        if (e + 1 < b && t->content[e] == L'\r' && t->content[e + 1] == L'\n') p++;
    }
}

// The horizontal-in-vertical group and the ruby of the glyphs [a, b) from
// the text's planes; in vertical text with automatic groups of n (1 to 5),
// each run of at most n printable ASCII characters outside any group
// becomes a group of its own (numbered past the text's groups). In
// vertical text a group's glyphs stand under the ruby of its first glyph.
void apply_groups(const TextObject* t, const TextLaidOut* lay, TextGlyph* out, u32 a, u32 b)
{
    const TextGroups* gr = t->groups;
    const bool hinv = gr && gr->hinv.size() == t->content_length;
    const bool ruby = gr && gr->ruby.size() == t->content_length;
    u32 top = 0;
    for (u32 i = a; i < b; i++) {
        out[i].hinv = hinv ? gr->hinv[i] : 0;
        out[i].ruby = ruby && gr->ruby[i] <= gr->rubies.size() ? gr->ruby[i] : 0;
        top = std::max<u32>(top, out[i].hinv);
    }
    const u32 n = t->lay.autohinv;
    if (lay->vertical && n >= 1 && n <= 5) {
        if (hinv)
            for (u16 g : gr->hinv) top = std::max<u32>(top, g);
        auto ascii = [&](u32 i) {
            const wchar_t c = t->content[i];
            return c >= 33 && c <= 126 && !out[i].hinv;
        };
        for (u32 i = a; i < b;) {
            if (!ascii(i)) {
                i++;
                continue;
            }
            u32 j = i;
            while (j < b && ascii(j)) j++;
            if (j - i <= n && top < 0xFFFF) {
                top++;
                for (u32 k = i; k < j; k++) out[k].hinv = (u16)top;
            }
            i = j;
        }
    }
    // Only a vertical line sets a group as one unit; in horizontal text a
    // ruby inside a group keeps its reading.
    if (!lay->vertical) return;
    for (u32 i = a; i < b; i++)
        if (out[i].hinv && i > a && out[i - 1].hinv == out[i].hinv) out[i].ruby = out[i - 1].ruby;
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

// The visual order of glyphs [a, b) of a line into their at_visual
// fields: logical order unless a glyph has a level above 0; a cluster moves
// as one, its head first.
void order_line(TextLaidOut* lay, u32 a, u32 b)
{
    bool mixed = false;
    for (u32 i = a; i < b && !mixed; i++) mixed = text_glyph_level(lay->glyphs[i].state) != 0;
    for (u32 i = a; i < b; i++) lay->glyphs[i].at_visual = i;
    if (!mixed) return;
    try {
        std::vector<u32> heads;
        std::vector<TextBidiUnit> units;
        for (u32 i = a; i < b; i++) {
            const TextGlyph& g = lay->glyphs[i];
            if ((g.flags & TEXT_GLYPH_CONTINUES) && i > a) continue;
            heads.push_back(i);
            units.push_back({(u8)text_glyph_level(g.state), g.ruby, g.hinv});
        }
        std::vector<u32> order;
        if (!text_bidi_order(units.data(), (u32)units.size(), &order)) return;
        u32 k = a;
        for (u32 h : order) {
            u32 i = heads[h];
            lay->glyphs[k++].at_visual = i;
            for (i++; i < b && (lay->glyphs[i].flags & TEXT_GLYPH_CONTINUES); i++) lay->glyphs[k++].at_visual = i;
        }
    } catch (const std::bad_alloc&) {
        for (u32 i = a; i < b; i++) lay->glyphs[i].at_visual = i; // out of memory: logical order
    }
}

// Places the glyphs of a line along it from pen 0 in visual order:
// clusters, horizontal-in-vertical groups (vertical text) as one unit set
// across the column, and rubies with their readings fitted to their base.
struct Placer {
    TextLaidOut* lay;
    const TextObject* t;
    bool vertical, wrapped;
    double pen = 0, extent = 0;
    double ascent = 0, descent = 0, gap = 0;
    bool sized = false, has_ruby = false;
    double ruby_height = 0; // the highest reading on the line

    TextGlyph& at(u32 k) { return lay->glyphs[lay->glyphs[k].at_visual]; }
    void take(const TextStyleMetrics& m)
    {
        ascent = std::fmax(ascent, m.ascent * m.yf);
        descent = std::fmax(descent, m.descent * m.yf);
        gap = sized ? std::fmax(gap, m.line_gap) : m.line_gap;
        sized = true;
    }
    void put(TextGlyph& g, double along)
    {
        g.x = vertical ? 0.0f : (float)along;
        g.y = vertical ? (float)along : 0.0f;
        g.cell = g.squeeze = g.rise = 0;
    }

    // Visual positions [k0, k1) from the pen.
    void span(u32 k0, u32 k1, bool rubies)
    {
        TextGlyph* head = nullptr;
        for (u32 k = k0; k < k1; k++) {
            const u32 i = lay->glyphs[k].at_visual;
            TextGlyph& g = lay->glyphs[i];
            if (rubies && g.ruby && g.ruby <= lay->rubies.size() && !(g.flags & TEXT_GLYPH_CONTINUES)) {
                u32 k2 = k + 1;
                while (k2 < k1 && at(k2).ruby == g.ruby) k2++;
                ruby(k, k2);
                k = k2 - 1;
                head = nullptr;
                continue;
            }
            put(g, pen);
            if (g.flags & TEXT_GLYPH_CONTINUES) {
                // A continuation sits with its head, placed just before it.
                if (head) g.x = head->x, g.y = head->y, g.squeeze = head->squeeze, g.rise = head->rise;
                continue;
            }
            head = &g;
            if (is_break(t->content[i])) continue;
            const TextStyleMetrics& m = text_glyph_style(lay, g);
            take(m);
            if (vertical && g.hinv) {
                u32 k2 = k + 1;
                while (k2 < k1 && at(k2).hinv == g.hinv) k2++;
                across(k, k2);
                k = k2 - 1;
                continue;
            }
            const double start = pen;
            pen += glyph_advance(m, g, vertical);
            pen += m.spacing;
            if (pen < start) pen = start; // a negative spacing never moves back past the glyph
            g.cell = (float)(pen - start);
            if (!(wrapped && is_space(t->content[i]))) extent = pen;
        }
    }

    // A horizontal-in-vertical group, visual positions [k0, k1): set side by
    // side across the column, squeezed to the em box's width, as long down
    // the column as its ink with a sixteenth of an em above and below.
    void across(u32 k0, u32 k1)
    {
        double total = 0, room = 0, top = -HUGE_VAL, bottom = HUGE_VAL, spacing = 0;
        u32 heads = 0;
        for (u32 k = k0; k < k1; k++) {
            const TextGlyph& g = at(k);
            if (g.flags & TEXT_GLYPH_CONTINUES) continue;
            const TextStyleMetrics& m = text_glyph_style(lay, g);
            take(m);
            const double kk = glyph_k(m), e = m.units_per_em ? m.units_per_em : m.em_top + m.em_bottom;
            total += g.x_advance * kk * m.yf;
            room = std::fmax(room, (m.em_top + m.em_bottom - e / 8) * kk * m.yf);
            top = std::fmax(top, (g.y_max + e / 16) * kk * m.xf);
            bottom = std::fmin(bottom, (g.y_min - e / 16) * kk * m.xf);
            spacing += m.spacing;
            heads++;
        }
        if (!heads || !(top >= bottom)) top = bottom = 0;
        const double squeeze = total > room && total > 0 ? room / total : 1.0;
        double x = -std::fmin(room, total) / 2;
        for (u32 k = k0; k < k1; k++) {
            TextGlyph& g = at(k);
            put(g, pen);
            g.x = (float)x;
            g.squeeze = (float)squeeze;
            g.rise = (float)top;
            if (g.flags & TEXT_GLYPH_CONTINUES) continue;
            const TextStyleMetrics& m = text_glyph_style(lay, g);
            x += g.x_advance * glyph_k(m) * m.yf * squeeze;
        }
        const double start = pen;
        pen += top - bottom + (heads ? spacing / heads : 0);
        if (pen < start) pen = start;
        // Every glyph of the group takes the group's room down the column:
        // a caret after any of them stands below the group.
        for (u32 k = k0; k < k1; k++) at(k).cell = (float)(pen - start);
        extent = pen;
    }

    // The cluster heads of ruby n's reading in the order they show: a
    // reading of right-to-left letters runs from the right, as a line does.
    std::vector<u32> reading_order(u32 n, const TextRubyLaid& r)
    {
        std::vector<u32> heads;
        std::vector<TextBidiUnit> units;
        try {
            for (u32 j = r.first; j < r.end; j++)
                if (!(lay->ruby_glyphs[j].flags & TEXT_GLYPH_CONTINUES) || j == r.first) heads.push_back(j);
            const TextGroups* gr = t->groups;
            if (!gr || n > gr->rubies.size()) return heads;
            const std::vector<wchar_t>& text = gr->rubies[n - 1].text;
            std::vector<u32> cps;
            for (u32 h : heads) {
                const u32 j = lay->ruby_glyphs[h].source;
                u32 c = j < text.size() ? (u16)text[j] : 0;
                if (c >= 0xD800 && c <= 0xDBFF && j + 1 < text.size() && text[j + 1] >= 0xDC00 && text[j + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + ((u32)text[j + 1] - 0xDC00);
                cps.push_back(c);
            }
            std::vector<u8> levels(cps.size());
            if (cps.empty() || !text_bidi_levels(cps.data(), (u32)cps.size(), t->lay.basrtlf & 1, levels.data()))
                return heads;
            for (u8 lv : levels) units.push_back({lv, 0, 0});
            std::vector<u32> order;
            if (!text_bidi_order(units.data(), (u32)units.size(), &order)) return heads;
            std::vector<u32> shown;
            for (u32 k : order) shown.push_back(heads[k]);
            return shown;
        } catch (const std::bad_alloc&) {
            return heads; // out of memory: logical order
        }
    }

    // A ruby over visual positions [k0, k1): the base and the reading
    // fitted to each other by the ruby's alignment; the reading gets a line
    // of its own over the base.
    void ruby(u32 k0, u32 k1)
    {
        const u32 n = at(k0).ruby;
        TextRubyLaid& r = lay->rubies[n - 1];
        const double start = pen;
        span(k0, k1, false);
        const double d = pen - start, c = r.width;
        const u8* rb = t->lay.ruby;
        const u32 mode = std::min<u32>(rb[1], 4);
        const double shrink = rb[3] ? std::clamp<u32>(rb[3], 10, 100) / 100.0 : 1.0;
        double scale = 1, ruby_lead = 0, half_gap = 0, width = d;
        if (c > d) {
            // The reading is squeezed down to the shrink limit (not below
            // the base); the base takes the room left.
            const double tw = std::fmax(d, c * shrink);
            scale = tw / c;
            const double room = tw - d;
            const double lead = mode == 3 ? 0 : mode == 4 ? room : room / 2;
            for (u32 k = k0; k < k1; k++) {
                TextGlyph& g = at(k);
                if (vertical) g.y = (float)(g.y + lead);
                else g.x = (float)(g.x + lead);
            }
            width = tw;
        } else if (r.clusters) {
            const double room = d - c;
            const u32 b = r.clusters;
            if (mode == 3) ruby_lead = 0;
            else if (mode == 4) ruby_lead = room;
            else if (b == 1 || mode == 2) ruby_lead = room / 2;
            else if (mode == 1) half_gap = room / (b - 1) / 2;
            else ruby_lead = half_gap = room / b / 2;
        }
        pen = start + width;
        extent = std::fmax(extent, pen);
        double along = ruby_lead;
        bool first = true;
        const std::vector<u32> heads = reading_order(n, r);
        for (u32 h : heads) {
            TextGlyph& g = lay->ruby_glyphs[h];
            // The glyphs that continue its cluster sit with it.
            for (u32 j = h + 1; j < r.end && (lay->ruby_glyphs[j].flags & TEXT_GLYPH_CONTINUES); j++)
                lay->ruby_glyphs[j].squeeze = (float)scale;
            if (!first) along += 2 * half_gap;
            first = false;
            g.x = vertical ? 0.0f : (float)along;
            g.y = vertical ? (float)along : 0.0f;
            g.squeeze = (float)scale;
            along += g.cell * scale;
            for (u32 j = h + 1; j < r.end && (lay->ruby_glyphs[j].flags & TEXT_GLYPH_CONTINUES); j++)
                lay->ruby_glyphs[j].x = g.x, lay->ruby_glyphs[j].y = g.y;
        }
        TextLine rl = {};
        rl.ruby = n;
        rl.owner = lay->line_count; // the line being made
        rl.ruby_along = (float)start;
        rl.first_glyph = r.first;
        rl.end_glyph = r.end;
        rl.ascent = r.ascent;
        rl.descent = r.descent;
        rl.extent = (float)width;
        rl.width = vertical ? r.ascent + r.descent : (float)width;
        rl.height = vertical ? (float)width : r.ascent + r.descent;
        box_empty(rl.ink);
        try {
            lay->ruby_lines.push_back(rl);
        } catch (const std::bad_alloc&) {
            return; // out of memory the reading is not shown
        }
        has_ruby = true;
        ruby_height = std::fmax(ruby_height, (double)r.ascent + r.descent);
    }
};

// Places glyphs [a, b) of a line from pen 0 in visual order and makes its
// line record; `wrapped`: trailing spaces hang past the line's extent.
TextLine place_line(TextLaidOut* lay, const TextObject* t, u32 paragraph, i32 number, u32 a, u32 b, bool wrapped)
{
    const bool vertical = lay->vertical;
    order_line(lay, a, b);
    // The line is as high as its highest style: the glyphs' own, or on an
    // empty line the style of the break that ends it (the current style at
    // the end of the text).
    Placer pl = {lay, t, vertical, wrapped};
    pl.span(a, b, !lay->rubies.empty());
    if (!wrapped) pl.extent = pl.pen;
    TextLine l = {};
    l.paragraph = paragraph;
    l.number = number;
    l.first_glyph = a;
    l.end_glyph = b;
    if (!pl.sized) pl.take(b < lay->glyph_count ? text_glyph_style(lay, lay->glyphs[b]) : lay->style);
    l.ascent = (float)pl.ascent;
    l.descent = (float)pl.descent;
    l.gap_factor = (float)pl.gap;
    l.extent = (float)pl.extent;
    float across = l.ascent + l.descent;
    // Room for the readings: the gap to the base, the reading (at least
    // the ruby size) and a twentieth of the line.
    if (pl.has_ruby || (t->lay.ruby[4] & 1)) {
        const double ad = across, size = (t->lay.ruby[0] ? std::clamp<u32>(t->lay.ruby[0], 10, 100) : 50) / 100.0;
        l.ruby_space = (float)(t->lay.ruby[2] / 100.0 * ad + std::fmax(size * ad, pl.ruby_height) + 0.05 * ad);
        across += l.ruby_space;
    }
    l.width = vertical ? across : (float)pl.extent;
    l.height = vertical ? (float)pl.extent : across;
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
    // Each reading over (beside, in vertical text) its part of its line:
    // at the top of the line's ruby room, the ruby gap above the base.
    for (TextLine& rl : lay->ruby_lines) {
        if (rl.owner >= lay->line_count) continue;
        const TextLine& ln = lay->lines[rl.owner];
        const double ad = ln.ascent + ln.descent, gap = l.ruby[2] / 100.0 * ad;
        if (!lay->vertical) {
            rl.box[0] = ln.box[0] + rl.ruby_along;
            rl.box[2] = rl.box[0] + rl.width;
            rl.box[3] = ln.box[1] + ln.ruby_space - gap;
            rl.box[1] = rl.box[3] - rl.height;
        } else {
            rl.box[0] = ln.box[0] + ad + gap;
            rl.box[2] = rl.box[0] + rl.width;
            rl.box[1] = ln.box[1] + rl.ruby_along;
            rl.box[3] = rl.box[1] + rl.height;
        }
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
    // The readings' ink belongs to the lines they stand over as well.
    for (TextLine& rl : lay->ruby_lines) {
        box_empty(rl.ink);
        for (u32 i = rl.first_glyph; i < rl.end_glyph; i++) {
            double box[4];
            if (!text_glyph_ink(lay, &rl, i, box)) continue;
            rl.ink[0] = std::fmin(rl.ink[0], box[0] - rl.box[0]);
            rl.ink[1] = std::fmin(rl.ink[1], box[1] - rl.box[1]);
            rl.ink[2] = std::fmax(rl.ink[2], box[2] - rl.box[0]);
            rl.ink[3] = std::fmax(rl.ink[3], box[3] - rl.box[1]);
        }
    }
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
    for (const TextLine& rl : lay->ruby_lines) {
        if (rl.owner >= lay->line_count || !(rl.ink[0] <= rl.ink[2])) continue;
        TextLine& ln = lay->lines[rl.owner];
        const double box[4] = {rl.box[0] + rl.ink[0], rl.box[1] + rl.ink[1], rl.box[0] + rl.ink[2],
                               rl.box[1] + rl.ink[3]};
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

void free_laid(TextLaidOut* lay) { delete lay; }

// Automatic horizontal-in-vertical groups of short ASCII runs: numbered
// through the whole text, so an edit lays such a text out whole.
bool auto_groups(const TextObject* t)
{
    const bool vertical = text_layout_mode(t->lay.layout, t->lay.vertf) >= 5;
    return vertical && t->lay.autohinv >= 1 && t->lay.autohinv <= 5;
}

// A text with groups or rubies (its own, or automatic groups of vertical
// text): an edit places all its lines again.
bool text_grouped(const TextObject* t) { return t->groups || auto_groups(t); }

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
    lay->rtl = t->lay.basrtlf & 1;
    lay->grouped = text_grouped(t);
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
    const TextObject* t;
    std::vector<FontFace*> faces;
    // The style's family and face; the style keeps the name it asked for,
    // a family the machine lacks is drawn in the one Windows substitutes
    // for it.
    FontFace* metrics(const TextCharStyle& cs, TextStyleMetrics* m)
    {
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
        m->face = face;
        return face;
    }
    FaceScope(const TextObject* t_, TextLaidOut* lay) : engine(ttlib_running()), t(t_)
    {
        if (engine) ttlib_lock();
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

// The readings of the text's rubies as glyphs of their own styles at the
// ruby size (the ruby percentage of the base's first character's size),
// with their natural widths. False when out of memory.
bool map_rubies(const TextObject* t, FaceScope& scope, TextLaidOut* lay)
{
    const TextGroups* gr = t->groups;
    if (!gr || gr->rubies.empty() || gr->ruby.size() != t->content_length) return true;
    try {
        lay->rubies.assign(gr->rubies.size(), TextRubyLaid{});
        std::vector<u32> base(gr->rubies.size(), 0xFFFFFFFFu);
        for (u32 i = 0; i < t->content_length; i++) {
            const u32 n = gr->ruby[i];
            if (n && n <= base.size() && base[n - 1] == 0xFFFFFFFFu) base[n - 1] = i;
        }
        const double percent = (t->lay.ruby[0] ? std::clamp<u32>(t->lay.ruby[0], 10, 100) : 50) / 100.0;
        for (size_t n = 0; n < gr->rubies.size(); n++) {
            const TextRubyText& rt = gr->rubies[n];
            TextRubyLaid& r = lay->rubies[n];
            r.first = r.end = (u32)lay->ruby_glyphs.size();
            if (base[n] == 0xFFFFFFFFu) continue;
            const i32 size = text_style_at(t, base[n])->size;
            // One metrics entry per style of the reading.
            std::vector<std::pair<u16, u32>> made;
            for (u32 j = 0; j < rt.text.size(); j++) {
                TextGlyph g = {};
                g.glyph = TEXT_GLYPH_NONE;
                g.source = j;
                g.ruby = (u16)(n + 1);
                const u16 slot = j < rt.slots.size() ? rt.slots[j] : 0;
                u32 style = 0;
                for (const auto& p : made)
                    if (p.first == slot) style = p.second;
                if (!style) {
                    TextCharStyle cs = slot < t->style_count ? t->styles[slot] : t->char_style;
                    cs.size = (i32)std::lround((size ? size : 2000) * percent);
                    cs.line_gap = 0;
                    TextStyleMetrics m = {};
                    scope.metrics(cs, &m);
                    lay->styles.push_back(m);
                    style = (u32)lay->styles.size();
                    made.push_back({slot, style});
                }
                g.style = (u16)std::min<u32>(style, 0xFFFF);
                u32 c = rt.text[j];
                if (c >= 0xDC00 && c <= 0xDFFF && j > 0 && rt.text[j - 1] >= 0xD800 && rt.text[j - 1] <= 0xDBFF) {
                    g.flags = TEXT_GLYPH_CONTINUES;
                    g.style = lay->ruby_glyphs.back().style;
                    lay->ruby_glyphs.push_back(g);
                    continue;
                }
                if (c >= 0xD800 && c <= 0xDBFF && j + 1 < rt.text.size() && rt.text[j + 1] >= 0xDC00 &&
                    rt.text[j + 1] <= 0xDFFF)
                    c = 0x10000 + ((c - 0xD800) << 10) + (rt.text[j + 1] - 0xDC00);
                if (lay->vertical && upright_in_vertical(c)) g.state = TEXT_GLYPH_UPRIGHT;
                const TextStyleMetrics& m = lay->styles[style - 1];
                if (c >= 32 && m.face) {
                    const u16 id = ttlib_cmap_lookup(m.face, c);
                    GlyphOutline o = {};
                    const ErrorCode e = ttlib_glyph_outline(m.face, id, lay->vertical ? k_parts_v : k_parts_h, &o);
                    if (e == 0 || e == 0xE0030025u) {
                        g.glyph = id;
                        g.x_advance = o.advance_width;
                        g.y_advance = o.advance_height;
                        g.vorg_y = o.vorg_y;
                        if (e == 0) g.x_min = o.x_min, g.y_min = o.y_min, g.x_max = o.x_max, g.y_max = o.y_max;
                    }
                }
                r.ascent = std::fmax(r.ascent, (float)(m.ascent * m.yf));
                r.descent = std::fmax(r.descent, (float)(m.descent * m.yf));
                lay->ruby_glyphs.push_back(g);
            }
            r.end = (u32)lay->ruby_glyphs.size();
            // Shaped as base text is (ligatures, contextual forms, kerning,
            // marks), in the faces of the reading's styles; then measured.
            TextGlyph* glyphs = lay->ruby_glyphs.data() + r.first;
            const u32 count = r.end - r.first;
            // The faces by slot of the text's table: those the reading's
            // glyphs were mapped in.
            std::vector<FontFace*> faces(std::max<u32>(t->style_count, 1), nullptr);
            for (const auto& [slot, style] : made)
                if (slot < faces.size()) faces[slot] = lay->styles[style - 1].face;
            if (count == rt.text.size())
                text_shape_reading(t, rt.text.data(), rt.slots.size() == count ? rt.slots.data() : nullptr, count,
                                   faces.data(), lay->vertical, glyphs);
            for (u32 j = 0; j < count; j++) {
                TextGlyph& g = glyphs[j];
                if (g.flags & TEXT_GLYPH_CONTINUES) continue;
                const TextStyleMetrics& m = lay->styles[g.style - 1];
                const double adv = std::fmax(0.0, glyph_advance(m, g, lay->vertical) + m.spacing);
                g.cell = (float)adv;
                r.width += adv;
                r.clusters++;
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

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

// Whether line b of lay draws as line a of old did: the same box, glyphs
// set alike in the same styles at the same places, and the same readings
// over it (ruby lines from *ra and *rb on, each list's position moved past
// the line's own).
bool same_drawing(const TextLaidOut* old, const TextLine& a, size_t* ra, const TextLaidOut* lay,
                  const TextLine& b, size_t* rb, u32 ka, u32 kb)
{
    bool same = std::memcmp(a.box, b.box, sizeof a.box) == 0 && a.end_glyph - a.first_glyph == b.end_glyph - b.first_glyph;
    auto glyphs_alike = [](const TextLaidOut* lo_, const TextGlyph& x, const TextLaidOut* l2, const TextGlyph& y) {
        return x.glyph == y.glyph && x.x == y.x && x.y == y.y && x.flags == y.flags && x.state == y.state &&
               x.squeeze == y.squeeze && x.rise == y.rise && x.x_offset == y.x_offset && x.y_offset == y.y_offset &&
               same_style(text_glyph_style(lo_, x), text_glyph_style(l2, y));
    };
    for (u32 i = 0; same && i < a.end_glyph - a.first_glyph; i++)
        same = glyphs_alike(old, old->glyphs[a.first_glyph + i], lay, lay->glyphs[b.first_glyph + i]);
    size_t ea = *ra, eb = *rb;
    while (ea < old->ruby_lines.size() && old->ruby_lines[ea].owner == ka) ea++;
    while (eb < lay->ruby_lines.size() && lay->ruby_lines[eb].owner == kb) eb++;
    same = same && ea - *ra == eb - *rb;
    for (size_t j = 0; same && j < ea - *ra; j++) {
        const TextLine& x = old->ruby_lines[*ra + j];
        const TextLine& y = lay->ruby_lines[*rb + j];
        same = std::memcmp(x.box, y.box, sizeof x.box) == 0 && x.end_glyph - x.first_glyph == y.end_glyph - y.first_glyph;
        for (u32 i = 0; same && i < x.end_glyph - x.first_glyph; i++)
            same = glyphs_alike(old, old->ruby_glyphs[x.first_glyph + i], lay, lay->ruby_glyphs[y.first_glyph + i]);
    }
    *ra = ea;
    *rb = eb;
    return same;
}

// The dirty box of a whole layout made after an edit that replaced units
// [lo, old_hi) of the text that `old` was laid out from by `inserted`
// units: the lines before the edit and after it that draw as before are
// left out, every other line counts at its old and its new place.
void mark_changed_lines(TextLaidOut* lay, const TextLaidOut* old, u32 lo, u32 old_hi, u32 inserted)
{
    const u32 na = old->line_count, nb = lay->line_count;
    const i64 shift = (i64)inserted - (old_hi - lo);
    // Lines wholly before the edit (and the break after them) pair by
    // index; lines wholly after it pair from the end.
    u32 front = 0;
    while (front < na && front < nb && old->lines[front].end_glyph + 1 < lo &&
           lay->lines[front].end_glyph == old->lines[front].end_glyph &&
           lay->lines[front].first_glyph == old->lines[front].first_glyph)
        front++;
    u32 back = 0;
    while (back < na - front && back < nb - front) {
        const TextLine& a = old->lines[na - 1 - back];
        const TextLine& b = lay->lines[nb - 1 - back];
        if (a.first_glyph <= old_hi || (i64)b.first_glyph != a.first_glyph + shift ||
            (i64)b.end_glyph != a.end_glyph + shift)
            break;
        back++;
    }
    box_empty(lay->dirty);
    size_t ra = 0, rb = 0;
    for (u32 k = 0; k < front; k++)
        if (!same_drawing(old, old->lines[k], &ra, lay, lay->lines[k], &rb, k, k)) {
            add_line_ink(lay->dirty, old->lines[k]);
            add_line_ink(lay->dirty, lay->lines[k]);
        }
    // The lines between: changed at both places; their readings are passed.
    for (u32 k = front; k < na - back; k++) add_line_ink(lay->dirty, old->lines[k]);
    for (u32 k = front; k < nb - back; k++) add_line_ink(lay->dirty, lay->lines[k]);
    while (ra < old->ruby_lines.size() && old->ruby_lines[ra].owner < na - back) ra++;
    while (rb < lay->ruby_lines.size() && lay->ruby_lines[rb].owner < nb - back) rb++;
    for (u32 j = back; j-- > 0;) {
        const u32 ka = na - 1 - j, kb = nb - 1 - j;
        if (!same_drawing(old, old->lines[ka], &ra, lay, lay->lines[kb], &rb, ka, kb)) {
            add_line_ink(lay->dirty, old->lines[ka]);
            add_line_ink(lay->dirty, lay->lines[kb]);
        }
    }
    lay->based_on = old->serial;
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
        apply_groups(t, lay, lay->glyphs, 0, t->content_length);
        apply_levels(t, scope.faces.data(), lay->glyphs, 0, t->content_length);
        // Shaped once groups and levels are known: vertical forms stay out
        // of horizontal-in-vertical groups, and marks of right-to-left runs
        // attach without the base's advance.
        text_shape_glyphs(t, scope.faces.data(), lay->vertical, lay->glyphs, 0, t->content_length, 0);
        if (!map_rubies(t, scope, lay)) {
            free_laid(lay);
            return (int)k_error_memory;
        }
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
                      old->vobliq == t->lay.vobliq && old->rtl == (t->lay.basrtlf & 1) && !auto_groups(t);
    // A text with groups or rubies: only the edited paragraphs are shaped
    // again, but the glyphs take the groups' and rubies' numbers as they
    // are now (the edit may number them anew), the readings are mapped
    // again and every line is placed again (a reading is placed with the
    // line it stands over, and the lines' ruby room follows them).
    const bool grouped = fits && (old->grouped || text_grouped(t));
    if (!fits) {
        const int e = text_relayout(t);
        // A text with groups or rubies is laid out whole, but only the lines
        // that now draw otherwise are drawn again.
        if (!e && old && t->laid && old->line_count && lo <= old_hi && old_hi <= old_n &&
            (u64)old_n - (old_hi - lo) + inserted == n)
            mark_changed_lines(t->laid, old, lo, old_hi, inserted);
        return e;
    }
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
        apply_groups(t, lay.get(), lay->glyphs, start, end);
        apply_levels(t, scope.faces.data(), lay->glyphs, start, end);
        text_shape_glyphs(t, scope.faces.data(), lay->vertical, lay->glyphs, start, end,
                          start ? old->glyphs[start - 1].cluster : 0);
        if (grouped && !map_rubies(t, scope, lay.get())) return (int)k_error_memory;
    }
    // The glyphs after the edited paragraphs move with the text.
    const i64 shift = (i64)end - old_end;
    const u32 cluster_shift = (end ? lay->glyphs[end - 1].cluster : 0) - (old_end ? old->glyphs[old_end - 1].cluster : 0);
    for (u32 i = old_end; i < old_n; i++) {
        TextGlyph g = old->glyphs[i];
        g.source = (u32)(g.source + shift);
        g.at_visual = (u32)(g.at_visual + shift);
        g.cluster += cluster_shift;
        lay->glyphs[i + shift] = g;
    }
    // The edit renumbered the style table: the kept glyphs take the slots
    // their units have now. A kept glyph whose style sets otherwise than
    // the one it was placed in (it cannot, short of a catalogue change)
    // has the whole text laid out.
    if (!restyle_kept(t, old, lay.get(), 0, start) || !restyle_kept(t, old, lay.get(), end, n))
        return text_relayout(t);
    if (grouped) {
        apply_groups(t, lay.get(), lay->glyphs, 0, start);
        apply_groups(t, lay.get(), lay->glyphs, end, n);
        Builder whole = {t, lay.get()};
        if (break_paragraphs(whole, 0, 0, n) < 0) return (int)k_error_memory;
        block_layout(lay.get(), t->lay);
        ink_boxes(lay.get());
        mark_changed_lines(lay.get(), old, lo, old_hi, inserted);
        t->laid = lay.release();
        return 0;
    }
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

namespace {

// The head of the cluster that glyph i belongs to.
u32 head_of(const TextLaidOut* lay, u32 i, u32 first)
{
    while (i > first && (lay->glyphs[i].flags & TEXT_GLYPH_CONTINUES)) i--;
    return i;
}

double glyph_along(const TextLaidOut* lay, const TextGlyph& g) { return lay->vertical ? g.y : g.x; }
// The edge a caret before the glyph's cluster takes (its start, the right
// edge of a right-to-left glyph), and the one after it.
double leading_edge(const TextLaidOut* lay, const TextGlyph& g)
{
    return glyph_along(lay, g) + ((g.flags & TEXT_GLYPH_RTL) ? g.cell : 0.0);
}
double trailing_edge(const TextLaidOut* lay, const TextGlyph& g)
{
    return glyph_along(lay, g) + ((g.flags & TEXT_GLYPH_RTL) ? 0.0 : g.cell);
}

} // namespace

double text_caret_along(const TextLaidOut* lay, const TextLine& ln, u32 caret)
{
    const u32 a = ln.first_glyph, b = ln.end_glyph;
    if (a >= b) return 0;
    if (caret <= a) return leading_edge(lay, lay->glyphs[a]);
    if (caret >= b) return trailing_edge(lay, lay->glyphs[head_of(lay, b - 1, a)]);
    const TextGlyph& before = lay->glyphs[head_of(lay, caret - 1, a)];
    const TextGlyph& after = lay->glyphs[head_of(lay, caret, a)];
    // Between two runs the caret goes with the one of the higher level
    // (the text embedded in the other): then every edge of a line of two
    // levels has a caret slot of its own.
    if (text_glyph_level(before.state) > text_glyph_level(after.state)) return trailing_edge(lay, before);
    return leading_edge(lay, after);
}

u32 text_caret_line(const TextLaidOut* lay, u32 caret)
{
    // A caret at a wrap belongs to the line it starts; at a line break, to
    // the line the break ends.
    u32 k = 0;
    for (; k + 1 < lay->line_count; k++) {
        const TextLine& ln = lay->lines[k];
        if (caret < ln.end_glyph) break;
        if (caret == ln.end_glyph && lay->lines[k + 1].first_glyph > caret) break;
    }
    return k;
}

bool text_line_mixed(const TextLaidOut* lay, const TextLine& ln)
{
    for (u32 i = ln.first_glyph; i < ln.end_glyph; i++)
        if (lay->glyphs[i].state & 0x0Eu) return true;
    return false;
}

bool text_caret_place(const TextLaidOut* lay, u32 caret, TextCaretPlace* out)
{
    if (!lay || !lay->line_count) return false;
    if (caret > lay->glyph_count) caret = lay->glyph_count;
    const u32 k = text_caret_line(lay, caret);
    const TextLine& ln = lay->lines[k];
    double along = ln.extent;
    if (caret >= ln.first_glyph && caret < ln.end_glyph) along = text_caret_along(lay, ln, caret);
    else if (caret < ln.first_glyph) along = 0;
    else if (text_line_mixed(lay, ln)) along = text_caret_along(lay, ln, caret);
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

u32 text_line_slot_at(const TextLaidOut* lay, const TextLine& ln, double along)
{
    if (!text_line_mixed(lay, ln)) {
        if (!(along > 0)) return ln.first_glyph;
        if (along >= ln.extent) return ln.end_glyph;
        // The cell of each cluster runs from its head to the next head.
        for (u32 i = ln.first_glyph; i < ln.end_glyph; i++) {
            if (!text_glyph_stop(lay->glyphs[i].flags)) continue;
            u32 next = i + 1;
            while (next < ln.end_glyph && !text_glyph_stop(lay->glyphs[next].flags)) next++;
            const TextGlyph& g = lay->glyphs[i];
            const double a = lay->vertical ? g.y : g.x;
            const double b = next < ln.end_glyph ? (lay->vertical ? lay->glyphs[next].y : lay->glyphs[next].x) : ln.extent;
            if (along < b || next >= ln.end_glyph) return along > (a + b) / 2 ? next : i;
        }
        return ln.end_glyph;
    }
    // Mixed directions: the slot whose caret edge is nearest; on the middle
    // of a cell, the leading side of its glyph.
    bool rtl_here = false;
    for (u32 i = ln.first_glyph; i < ln.end_glyph; i++) {
        const TextGlyph& g = lay->glyphs[i];
        if (g.flags & TEXT_GLYPH_CONTINUES) continue;
        const double x = glyph_along(lay, g);
        if (along >= x && along < x + g.cell) rtl_here = (g.flags & TEXT_GLYPH_RTL) != 0;
    }
    u32 best = ln.first_glyph;
    double best_d = HUGE_VAL, best_x = 0;
    for (u32 c = ln.first_glyph; c <= ln.end_glyph; c++) {
        if (c < ln.end_glyph && c > ln.first_glyph && !text_glyph_stop(lay->glyphs[c].flags)) continue;
        const double x = text_caret_along(lay, ln, c);
        const double d = std::fabs(x - along);
        const bool tie = d == best_d && (rtl_here ? x > best_x : x < best_x);
        if (d < best_d || tie) best = c, best_d = d, best_x = x;
    }
    return best;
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
    return text_line_slot_at(lay, ln, lay->vertical ? y - ln.box[1] : x - ln.box[0]);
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
