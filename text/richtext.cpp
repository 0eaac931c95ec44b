// Rich text: per-unit styles, their edits and the rich text stream.
#include "text/richtext.h"

#include <cstring>
#include <new>

#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "text/textlayout.h"

namespace {

constexpr u32 k_no_slot = 0xFFFFFFFFu;
constexpr u32 k_max_styles = 0xFFFFu; // a glyph names its style as slot + 1 in 16 bits
constexpr u32 k_name_max = 31;

enum : u32 {
    k_tok_char = 0x00,
    k_tok_family = 0x01,
    k_tok_bits = 0x02,
    k_tok_size_units = 0x03,
    k_tok_colour = 0x04,
    k_tok_size = 0x05,
    k_tok_line_gap = 0x06,
    k_tok_spacing = 0x07,
    k_tok_lift = 0x08,
    k_tok_xscale = 0x09,
    k_tok_yscale = 0x0A,
    k_tok_group = 0xE1,
    k_tok_ruby = 0xE2,
};

constexpr u32 tag(const char (&s)[5])
{
    return (u32)(u8)s[0] | (u32)(u8)s[1] << 8 | (u32)(u8)s[2] << 16 | (u32)(u8)s[3] << 24;
}

// The family names hold at most 31 units; a name needs no terminator.
u32 name_length(const wchar_t* name)
{
    u32 n = 0;
    while (n < k_name_max && name[n]) n++;
    return n;
}

bool same_name(const wchar_t* a, const wchar_t* b)
{
    const u32 n = name_length(a);
    return n == name_length(b) && std::memcmp(a, b, n * sizeof(wchar_t)) == 0;
}

TextCharStyle normalised(const TextCharStyle& s)
{
    TextCharStyle out = s;
    out.kind = 0;
    out.refs = 0;
    const u32 n = name_length(s.family);
    std::memset(out.family, 0, sizeof out.family);
    std::memcpy(out.family, s.family, n * sizeof(wchar_t));
    out.colour &= 0xFFFFFFu;
    return out;
}

struct Bytes {
    std::vector<u8> b;
    void u16v(u16 v) { b.push_back((u8)v), b.push_back((u8)(v >> 8)); }
    void u32v(u32 v)
    {
        const u8 le[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
        b.insert(b.end(), le, le + 4);
    }
    void token(u32 kind, u32 value) { u32v(kind << 24 | (value & 0xFFFFFFu)); }
};

struct Reader {
    const u8* p;
    size_t n, at;
    bool has(size_t k) const { return n - at >= k; }
    u16 u16v()
    {
        const u16 v = (u16)(p[at] | p[at + 1] << 8);
        at += 2;
        return v;
    }
    u32 u32v()
    {
        const u32 v = (u32)p[at] | (u32)p[at + 1] << 8 | (u32)p[at + 2] << 16 | (u32)p[at + 3] << 24;
        at += 4;
        return v;
    }
};

struct FontName {
    wchar_t name[32];
};

// The tokens of a "text" chunk into out, styles interned as they are met.
ErrorCode read_text_chunk(Reader r, const std::vector<FontName>& fonts, TextRich* out)
{
    if (r.n % 4) return RICHTEXT_ERROR_BAD_DATA;
    TextCharStyle cur = {};
    // The slot of the values in force, looked up again after a style token.
    u32 slot = k_no_slot;
    while (r.has(4)) {
        const u32 t = r.u32v();
        const u32 kind = t >> 24, v = t & 0xFFFFFFu;
        if (kind >= k_tok_family && kind <= k_tok_yscale) slot = k_no_slot;
        switch (kind) {
        case k_tok_char: {
            if (v == 0) return 0;
            if (v > 0x10FFFF) return RICHTEXT_ERROR_BAD_DATA;
            if (slot == k_no_slot) slot = text_rich_intern(out, cur);
            if (slot == k_no_slot) return RICHTEXT_ERROR_TOO_MANY;
            const u32 units = v > 0xFFFF ? 2 : 1;
            if (out->text.size() + units > RICHTEXT_MAX_UNITS) return RICHTEXT_ERROR_TOO_MANY;
            if (v > 0xFFFF) {
                out->text.push_back((wchar_t)(0xD800 + ((v - 0x10000) >> 10)));
                out->text.push_back((wchar_t)(0xDC00 + ((v - 0x10000) & 0x3FF)));
            } else {
                out->text.push_back((wchar_t)v);
            }
            out->slots.insert(out->slots.end(), units, (u16)slot);
            // Every paragraph sets its values afresh.
            if (v == 10) cur = {}, slot = k_no_slot;
            break;
        }
        case k_tok_family:
            if (v >= fonts.size()) return RICHTEXT_ERROR_INTERNAL;
            std::memcpy(cur.family, fonts[v].name, sizeof cur.family);
            break;
        case k_tok_bits: cur.style = (u16)v; break;
        case k_tok_size_units: cur.size = (i32)(v * 100); break; // 24 bits x 100 fits
        case k_tok_colour: cur.colour = v; break;
        case k_tok_size: cur.size = (i32)v; break;
        case k_tok_line_gap: cur.line_gap = (i32)v; break;
        case k_tok_spacing: cur.spacing = (i16)(u16)v; break;
        case k_tok_lift: cur.lift = (i16)(u16)v; break;
        case k_tok_xscale: cur.xscale = (i16)(u16)v; break;
        case k_tok_yscale: cur.yscale = (i16)(u16)v; break;
        default: break; // groups, rubies and kinds of later versions
        }
    }
    return 0;
}

} // namespace

bool text_style_equal(const TextCharStyle& a, const TextCharStyle& b) { return text_style_diff(a, b) == 0; }

u32 text_style_diff(const TextCharStyle& a, const TextCharStyle& b)
{
    u32 d = 0;
    if (!same_name(a.family, b.family)) d |= TEXT_RUN_FAMILY;
    if ((a.colour & 0xFFFFFF) != (b.colour & 0xFFFFFF)) d |= TEXT_RUN_COLOUR;
    if (a.size != b.size) d |= TEXT_RUN_SIZE;
    if (a.line_gap != b.line_gap) d |= TEXT_RUN_LINE_GAP;
    if (a.spacing != b.spacing) d |= TEXT_RUN_SPACING;
    if (a.lift != b.lift) d |= TEXT_RUN_LIFT;
    if (a.xscale != b.xscale) d |= TEXT_RUN_XSCALE;
    if (a.yscale != b.yscale) d |= TEXT_RUN_YSCALE;
    if (a.style != b.style) d |= TEXT_RUN_STYLE_BITS;
    return d;
}

u32 text_rich_intern(TextRich* r, const TextCharStyle& style)
{
    for (u32 i = 0; i < r->styles.size(); i++)
        if (text_style_equal(r->styles[i], style)) return i;
    if (r->styles.size() >= k_max_styles) return k_no_slot;
    try {
        r->styles.push_back(normalised(style));
    } catch (const std::bad_alloc&) {
        return k_no_slot;
    }
    return (u32)r->styles.size() - 1;
}

bool text_rich_get_range(const TextObject* t, u32 lo, u32 hi, TextRich* out)
{
    if (hi > t->content_length) hi = t->content_length;
    if (lo > hi) lo = hi;
    try {
        out->text.assign(t->content + lo, t->content + hi);
        out->styles.clear();
        out->slots.clear();
        out->slots.reserve(hi - lo);
        // Each slot of the object's table is interned once (a key typed
        // into a long text of many runs walks its units, not its styles).
        std::vector<u32> map(t->style_count + 1, k_no_slot);
        for (u32 i = lo; i < hi; i++) {
            const u32 old = t->slots && t->slots[i] < t->style_count ? t->slots[i] : t->style_count;
            if (map[old] == k_no_slot) map[old] = text_rich_intern(out, *text_style_at(t, i));
            if (map[old] == k_no_slot) return false;
            out->slots.push_back((u16)map[old]);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool text_rich_get(const TextObject* t, TextRich* out) { return text_rich_get_range(t, 0, t->content_length, out); }

bool text_rich_splice(TextRich* r, u32 lo, u32 hi, const TextRich& added)
{
    const u32 n = (u32)r->text.size();
    if (hi > n) hi = n;
    if (lo > hi) lo = hi;
    TextRich out;
    try {
        out.styles = r->styles;
        std::vector<u16> map(added.styles.size());
        for (size_t i = 0; i < added.styles.size(); i++) {
            const u32 s = text_rich_intern(&out, added.styles[i]);
            if (s == k_no_slot) return false;
            map[i] = (u16)s;
        }
        out.text.reserve(n - (hi - lo) + added.text.size());
        out.text.assign(r->text.begin(), r->text.begin() + lo);
        out.text.insert(out.text.end(), added.text.begin(), added.text.end());
        out.text.insert(out.text.end(), r->text.begin() + hi, r->text.end());
        out.slots.assign(r->slots.begin(), r->slots.begin() + lo);
        for (u16 s : added.slots) out.slots.push_back(map[s]);
        out.slots.insert(out.slots.end(), r->slots.begin() + hi, r->slots.end());
    } catch (const std::bad_alloc&) {
        return false;
    }
    *r = std::move(out);
    text_rich_compact(r);
    return true;
}

bool text_rich_restyle(TextRich* r, u32 lo, u32 hi, const TextCharStyle& style, u32 mask)
{
    const u32 n = (u32)r->text.size();
    if (hi > n) hi = n;
    if (lo >= hi || !mask) return true;
    TextRich out;
    try {
        out = *r;
        // Each old slot of the range maps to one new style.
        std::vector<u32> map(r->styles.size(), k_no_slot);
        for (u32 i = lo; i < hi; i++) {
            const u16 old = r->slots[i];
            if (map[old] == k_no_slot) {
                TextCharStyle s = r->styles[old];
                if (mask & TEXT_RUN_FAMILY) std::memcpy(s.family, style.family, sizeof s.family);
                if (mask & TEXT_RUN_COLOUR) s.colour = style.colour & 0xFFFFFF;
                if (mask & TEXT_RUN_SIZE) s.size = style.size;
                if (mask & TEXT_RUN_LINE_GAP) s.line_gap = style.line_gap;
                if (mask & TEXT_RUN_SPACING) s.spacing = style.spacing;
                if (mask & TEXT_RUN_LIFT) s.lift = style.lift;
                if (mask & TEXT_RUN_XSCALE) s.xscale = style.xscale;
                if (mask & TEXT_RUN_YSCALE) s.yscale = style.yscale;
                if (mask & TEXT_RUN_STYLE_BITS) s.style = style.style;
                map[old] = text_rich_intern(&out, s);
                if (map[old] == k_no_slot) return false;
            }
            out.slots[i] = (u16)map[old];
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    *r = std::move(out);
    text_rich_compact(r);
    return true;
}

void text_rich_compact(TextRich* r)
{
    std::vector<TextCharStyle> styles;
    std::vector<u32> map(r->styles.size(), k_no_slot);
    for (u16& s : r->slots) {
        if (s >= map.size()) s = 0; // cannot happen with slots made here
        if (map[s] == k_no_slot) {
            u32 k = 0;
            while (k < styles.size() && !text_style_equal(styles[k], r->styles[s])) k++;
            if (k == styles.size()) styles.push_back(r->styles[s]);
            map[s] = k;
        }
        s = (u16)map[s];
    }
    r->styles = std::move(styles);
}

std::vector<TextRun> text_rich_runs(const TextRich& r)
{
    std::vector<TextRun> runs;
    for (u32 i = 0; i < r.slots.size(); i++) {
        if (!runs.empty() && runs.back().slot == r.slots[i]) runs.back().end = i + 1;
        else runs.push_back({i, i + 1, r.slots[i]});
    }
    return runs;
}

ErrorCode text_rich_assign(TextObject* t, const TextRich& src)
{
    TextRich r;
    try {
        r = src;
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    text_rich_compact(&r);
    const u32 n = (u32)r.text.size();
    wchar_t* content = nullptr;
    u16* slots = nullptr;
    TextCharStyle* styles = nullptr;
    if (n) {
        content = static_cast<wchar_t*>(mem_alloc_moderated(sizeof(wchar_t) * n));
        slots = static_cast<u16*>(mem_alloc_moderated(sizeof(u16) * n));
        styles = static_cast<TextCharStyle*>(mem_alloc_moderated(sizeof(TextCharStyle) * r.styles.size()));
        if (!content || !slots || !styles) {
            mem_free_opt(content);
            mem_free_opt(slots);
            mem_free_opt(styles);
            return RICHTEXT_ERROR_MEMORY;
        }
        std::memcpy(content, r.text.data(), sizeof(wchar_t) * n);
        std::memcpy(slots, r.slots.data(), sizeof(u16) * n);
        std::memcpy(styles, r.styles.data(), sizeof(TextCharStyle) * r.styles.size());
    }
    mem_free_opt(t->content);
    mem_free_opt(t->slots);
    mem_free_opt(t->styles);
    t->content = content;
    t->content_length = n;
    t->slots = slots;
    t->styles = styles;
    t->style_count = n ? (u32)r.styles.size() : 0;
    text_layout_free(t);
    return 0;
}

ErrorCode text_rich_write(const TextRich& r, SectorMemoryStream* out)
{
    Bytes main, body;
    std::vector<const wchar_t*> fonts;
    auto font_number = [&](const wchar_t* name) -> u32 {
        for (u32 i = 0; i < fonts.size(); i++)
            if (same_name(fonts[i], name)) return i;
        fonts.push_back(name);
        return (u32)fonts.size() - 1;
    };
    try {
        TextCharStyle state = {};
        i64 font = -1;
        const u32 n = (u32)r.text.size();
        body.b.reserve((size_t)n * 4 + 64);
        // The slot whose values the state holds: a character of it needs
        // no style token (runs hold many characters of one style).
        u32 in_state = 0xFFFFFFFFu;
        for (u32 i = 0; i < n; i++) {
            u32 c = (u16)r.text[i];
            u32 units = 1;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && r.text[i + 1] >= 0xDC00 && r.text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + ((u32)r.text[i + 1] - 0xDC00);
                units = 2;
            }
            if (r.slots[i] == in_state) {
                body.token(k_tok_char, c);
                if (c == 10) state = {}, font = -1, in_state = 0xFFFFFFFFu;
                i += units - 1;
                continue;
            }
            in_state = r.slots[i];
            const TextCharStyle& s = r.styles[r.slots[i]];
            const u32 f = font_number(s.family);
            if ((i64)f != font) body.token(k_tok_family, f), font = f;
            if ((s.colour & 0xFFFFFF) != state.colour) body.token(k_tok_colour, s.colour);
            if (s.size != state.size) body.token(k_tok_size, (u32)s.size);
            if (s.line_gap != state.line_gap) body.token(k_tok_line_gap, (u32)s.line_gap);
            if (s.spacing != state.spacing) body.token(k_tok_spacing, (u32)(i32)s.spacing);
            if (s.lift != state.lift) body.token(k_tok_lift, (u32)(i32)s.lift);
            if (s.xscale != state.xscale) body.token(k_tok_xscale, (u32)(u16)s.xscale);
            if (s.yscale != state.yscale) body.token(k_tok_yscale, (u32)(u16)s.yscale);
            if (s.style != state.style) body.token(k_tok_bits, s.style);
            state = s;
            state.colour &= 0xFFFFFF;
            body.token(k_tok_char, c);
            if (c == 10) state = {}, font = -1, in_state = 0xFFFFFFFFu;
            i += units - 1;
        }
        body.token(k_tok_char, 0);
        main.u32v((u32)fonts.size());
        for (const wchar_t* name : fonts) {
            const u32 len = name_length(name);
            main.u16v((u16)len);
            for (u32 k = 0; k < len; k++) main.u16v((u16)name[k]);
        }
        while (main.b.size() % 4) main.b.push_back(0);
        main.u32v(tag("text"));
        main.u32v((u32)body.b.size());
        main.b.insert(main.b.end(), body.b.begin(), body.b.end());
        main.u32v(0);
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    if (main.b.size() > 0xFFFFFFFFu) return RICHTEXT_ERROR_MEMORY;
    return memstream_write(out, main.b.data(), (u32)main.b.size());
}

ErrorCode text_write_range(const TextObject* t, u32 lo, u32 hi, SectorMemoryStream* out)
{
    TextRich r;
    if (!text_rich_get_range(t, lo, hi, &r)) return RICHTEXT_ERROR_MEMORY;
    return text_rich_write(r, out);
}

ErrorCode text_write_plain(const TextObject* t, u32 lo, u32 hi, SectorMemoryStream* out)
{
    if (hi > t->content_length) hi = t->content_length;
    if (lo > hi) lo = hi;
    std::vector<wchar_t> units;
    try {
        units.reserve((size_t)(hi - lo) + 1);
        for (u32 i = lo; i < hi; i++) {
            const wchar_t c = t->content[i];
            if (c == L'\r' || c == L'\n') {
                units.push_back(L'\r');
                units.push_back(L'\n');
                if (c == L'\r' && i + 1 < hi && t->content[i + 1] == L'\n') i++;
                continue;
            }
            units.push_back(c);
        }
        units.push_back(0);
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    if (units.size() > 0x7FFFFFFF) return RICHTEXT_ERROR_MEMORY;
    return memstream_write(out, units.data(), (u32)(units.size() * sizeof(wchar_t)));
}

ErrorCode text_rich_parse(const u8* data, size_t n, TextRich* out)
{
    *out = {};
    if (n < 4) return 0;
    Reader r = {data, n, 0};
    const u32 count = r.u32v();
    // Every name takes at least its length field.
    if (count > (n - r.at) / 2) return RICHTEXT_ERROR_SHORT;
    std::vector<FontName> fonts;
    try {
        fonts.resize(count);
        for (u32 i = 0; i < count; i++) {
            if (!r.has(2)) return RICHTEXT_ERROR_SHORT;
            const u32 len = r.u16v();
            if (len > k_name_max) return RICHTEXT_ERROR_BAD_DATA;
            if (!r.has((size_t)len * 2)) return RICHTEXT_ERROR_SHORT;
            FontName& f = fonts[i];
            std::memset(f.name, 0, sizeof f.name);
            for (u32 k = 0; k < len; k++) f.name[k] = (wchar_t)r.u16v();
        }
        r.at = (r.at + 3) & ~(size_t)3;
        if (r.at > n) return RICHTEXT_ERROR_SHORT;
        bool had_text = false;
        while (true) {
            if (!r.has(4)) {
                *out = {};
                return RICHTEXT_ERROR_SHORT;
            }
            const u32 t = r.u32v();
            if (t == 0) break;
            if (!r.has(4)) {
                *out = {};
                return RICHTEXT_ERROR_SHORT;
            }
            const u32 len = r.u32v();
            if (!r.has(len)) {
                *out = {};
                return RICHTEXT_ERROR_SHORT;
            }
            if (t == tag("text") && !had_text) {
                had_text = true;
                const ErrorCode e = read_text_chunk({data + r.at, len, 0}, fonts, out);
                if (e) {
                    *out = {};
                    return e;
                }
            }
            r.at += len;
        }
    } catch (const std::bad_alloc&) {
        *out = {};
        return RICHTEXT_ERROR_MEMORY;
    }
    return 0;
}

ErrorCode text_rich_read(SectorMemoryStream* in, TextRich* out)
{
    *out = {};
    u64 left = 0;
    if (ErrorCode e = memstream_remaining(in, &left)) return e;
    if (left > 0xFFFFFFFFu) return RICHTEXT_ERROR_TOO_MANY;
    std::vector<u8> bytes;
    try {
        bytes.resize((size_t)left);
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    if (left)
        if (ErrorCode e = memstream_read(in, bytes.data(), (u32)left)) return e;
    return text_rich_parse(bytes.data(), bytes.size(), out);
}
