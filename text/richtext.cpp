// Rich text: per-unit styles, their edits and the rich text stream.
#include "text/richtext.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "foundation/mem.h"
#include "foundation/memstream.h"
#include "text/textlayout.h"

namespace {

// Slots stop at 0xFFFE, so this value is no slot. It marks a map entry not looked up yet and is
// also what text_rich_intern returns on failure.
constexpr u32 k_no_slot = 0xFFFFFFFFu;
constexpr u32 k_max_styles = 0xFFFFu; // a glyph names its style as slot + 1 in 16 bits
// One less than the 32 units of FontName, so a name of full length still has a zero behind it
// there.
constexpr u32 k_name_max = 31;

// A token is one little-endian u32 with its kind in the top 8 bits and its value in the low 24:
// 0x0500000A is k_tok_size with the value 10.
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

// The first letter goes in the lowest byte, so the tag written by u32v reads as its letters in the
// stream: "ruby" is 0x79627572. The parameter type takes four letters and their terminator.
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

// Units behind the first zero, or past the 31st, do not count, so leftovers in a family array
// cannot make two equal names differ.
bool same_name(const wchar_t* a, const wchar_t* b)
{
    const u32 n = name_length(a);
    return n == name_length(b) && std::memcmp(a, b, n * sizeof(wchar_t)) == 0;
}

// The form in which a style enters a table. What it resets (kind, refs, the units behind the name,
// the top byte of the colour) is ignored by text_style_diff, so the result still compares equal to
// s.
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

// A growing buffer that stores numbers low byte first, whatever the byte order of the machine. Its
// growth can throw bad_alloc, which text_rich_write catches.
struct Bytes {
    std::vector<u8> b;
    void u16v(u16 v) { b.push_back((u8)v), b.push_back((u8)(v >> 8)); }
    void u32v(u32 v)
    {
        const u8 le[4] = {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)};
        b.insert(b.end(), le, le + 4);
    }
    // The mask keeps a negative value out of the kind byte: -2 goes out as 0xFFFFFE, and a reader
    // taking the low 16 bits as signed gets -2 back.
    void token(u32 kind, u32 value) { u32v(kind << 24 | (value & 0xFFFFFFu)); }
};

// The counterpart of Bytes. u16v and u32v check nothing, so callers ask has first, and at must
// never pass n, or the subtraction in has would wrap round.
struct Reader {
    const u8* p;
    size_t n, at;
    // Compared by subtraction, since at + k could overflow for a large k taken from the stream.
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

// Rubies read from "ruby" chunks, by (paragraph, number), and the groups
// met in the text, by (paragraph, number): numbers of the whole text.
// Hashed: a stream may name tens of thousands of them.
struct GroupKeys {
    // Both map to numbers counted from 1, which leaves 0 free to mean not found. For rubies the
    // number less one is the index in the rubies of the output.
    std::unordered_map<u64, u16> rubies, groups;
    // The paragraph fills the high half, so equal numbers in different paragraphs stay apart:
    // paragraph 2, number 5 gives 0x0000000200000005.
    static u64 key(u32 paragraph, u32 number) { return (u64)paragraph << 32 | number; }
    static u16 find(const std::unordered_map<u64, u16>& list, u64 k)
    {
        const auto it = list.find(k);
        return it == list.end() ? 0 : it->second;
    }
};

// The style token t (kind and value) applied to cur; false for another kind.
bool style_token(u32 kind, u32 v, const std::vector<FontName>& fonts, TextCharStyle* cur, ErrorCode* e)
{
    switch (kind) {
    case k_tok_family:
        // The token was still a style token, so the result is true with e set. Callers must look
        // at e before they go on.
        if (v >= fonts.size()) {
            *e = RICHTEXT_ERROR_INTERNAL;
            return true;
        }
        std::memcpy(cur->family, fonts[v].name, sizeof cur->family);
        return true;
    case k_tok_bits: cur->style = (u16)v; return true;
    // Same field as k_tok_size in a unit a hundred times as large: 12 here and 1200 there give the
    // same size.
    case k_tok_size_units: cur->size = (i32)(v * 100); return true; // 24 bits x 100 fits
    case k_tok_colour: cur->colour = v; return true;
    case k_tok_size: cur->size = (i32)v; return true;
    case k_tok_line_gap: cur->line_gap = (i32)v; return true;
    // The cast to 16 bits first drops the upper byte of the value, so 0xFFFFFE becomes 0xFFFE and
    // then -2.
    case k_tok_spacing: cur->spacing = (i16)(u16)v; return true;
    case k_tok_lift: cur->lift = (i16)(u16)v; return true;
    case k_tok_xscale: cur->xscale = (i16)(u16)v; return true;
    case k_tok_yscale: cur->yscale = (i16)(u16)v; return true;
    default: return false;
    }
}

// Appends one code point as UTF-16 and its slot once per unit, which keeps text and slots equally
// long. 0x1F600 less 0x10000 is 0xF600, whose top bits 0x3D and low bits 0x200 give the units
// 0xD83D and 0xDE00.
void push_code(std::vector<wchar_t>& text, std::vector<u16>& slots, u32 v, u16 slot)
{
    if (v > 0xFFFF) {
        text.push_back((wchar_t)(0xD800 + ((v - 0x10000) >> 10)));
        text.push_back((wchar_t)(0xDC00 + ((v - 0x10000) & 0x3FF)));
        slots.insert(slots.end(), 2, slot);
    } else {
        text.push_back((wchar_t)v);
        slots.push_back(slot);
    }
}

// A "ruby" chunk: its reading into out's rubies, keyed by its paragraph
// and number. A reading's size and line gap come from its base at layout.
ErrorCode read_ruby_chunk(Reader r, const std::vector<FontName>& fonts, TextRich* out, GroupKeys* keys)
{
    // The chunk must be whole tokens and hold at least the paragraph and the number that lead it.
    if (r.n % 4 || r.n < 8) return RICHTEXT_ERROR_BAD_DATA;
    const u32 paragraph = r.u32v(), number = r.u32v();
    TextRubyText rt;
    TextCharStyle cur = {};
    u32 slot = k_no_slot;
    while (r.has(4)) {
        const u32 t = r.u32v();
        const u32 kind = t >> 24, v = t & 0xFFFFFFu;
        ErrorCode e = 0;
        // Skipped ahead of style_token, so they neither change cur nor force another lookup of the
        // slot.
        if (kind == k_tok_size || kind == k_tok_size_units || kind == k_tok_line_gap) continue;
        if (style_token(kind, v, fonts, &cur, &e)) {
            if (e) return e;
            slot = k_no_slot;
            continue;
        }
        if (kind != k_tok_char) continue;
        // A zero character ends the reading, and tokens behind it are not looked at. A chunk
        // without one simply ends at its last token.
        if (v == 0) break;
        if (v > 0x10FFFF) return RICHTEXT_ERROR_BAD_DATA;
        if (v < 32) continue;
        if (slot == k_no_slot) {
            TextCharStyle st = cur;
            // One fixed size, with the line gap left at 0, lets readings share a slot where
            // nothing but those two values would tell them apart.
            st.size = 4;
            slot = text_rich_intern(out, st);
        }
        if (slot == k_no_slot) return RICHTEXT_ERROR_TOO_MANY;
        // Room for two units is asked for even when the character takes one, so the limit can be
        // reported one unit early.
        if (rt.text.size() + 2 > RICHTEXT_MAX_UNITS) return RICHTEXT_ERROR_TOO_MANY;
        push_code(rt.text, rt.slots, v, (u16)slot);
    }
    const u64 k = GroupKeys::key(paragraph, number);
    // The test comes after the tokens are read, so a repeated ruby with bad data still fails the
    // parse. Past 0xFFFF rubies, where 16-bit numbers run out, further ones are dropped, and a
    // text token naming one then gives RICHTEXT_ERROR_GROUP.
    if (GroupKeys::find(keys->rubies, k) || out->rubies.size() >= 0xFFFF) return 0; // a second one is ignored
    out->rubies.push_back(std::move(rt));
    // After the push the size is the number of the new ruby, counted from 1.
    keys->rubies.emplace(k, (u16)out->rubies.size());
    return 0;
}

// The tokens of a "text" chunk into out, styles interned as they are met.
ErrorCode read_text_chunk(Reader r, const std::vector<FontName>& fonts, TextRich* out, GroupKeys* keys)
{
    if (r.n % 4) return RICHTEXT_ERROR_BAD_DATA;
    TextCharStyle cur = {};
    // The slot of the values in force, looked up again after a style token.
    u32 slot = k_no_slot;
    // Counts the line feeds met so far. text_rich_write counts the same way, and the keys of
    // groups and rubies depend on both agreeing.
    u32 paragraph = 0;
    u16 group = 0, ruby = 0;
    bool any_group = false, any_ruby = false;
    while (r.has(4)) {
        const u32 t = r.u32v();
        const u32 kind = t >> 24, v = t & 0xFFFFFFu;
        ErrorCode e = 0;
        if (style_token(kind, v, fonts, &cur, &e)) {
            if (e) return e;
            // The lookup waits for the next character, so several style tokens in a row add at
            // most one style and the values in between never reach the table.
            slot = k_no_slot;
            continue;
        }
        switch (kind) {
        case k_tok_char: {
            if (v == 0) return 0;
            if (v > 0x10FFFF) return RICHTEXT_ERROR_BAD_DATA;
            if (slot == k_no_slot) slot = text_rich_intern(out, cur);
            if (slot == k_no_slot) return RICHTEXT_ERROR_TOO_MANY;
            // The exact count is used here, so a text of just RICHTEXT_MAX_UNITS units is
            // accepted.
            const u32 units = v > 0xFFFF ? 2 : 1;
            if (out->text.size() + units > RICHTEXT_MAX_UNITS) return RICHTEXT_ERROR_TOO_MANY;
            push_code(out->text, out->slots, v, (u16)slot);
            // Control characters and breaks are in no group.
            const u16 g = v < 32 ? 0 : group, k = v < 32 ? 0 : ruby;
            any_group = any_group || g;
            any_ruby = any_ruby || k;
            // The planes hold one entry per unit like slots, so both halves of a surrogate pair
            // get the same number.
            out->hinv.insert(out->hinv.end(), units, g);
            out->ruby.insert(out->ruby.end(), units, k);
            // Every paragraph sets its values afresh.
            if (v == 10) cur = {}, slot = k_no_slot, paragraph++, group = ruby = 0;
            break;
        }
        case k_tok_group: {
            // The marks of ranges cut by an edit (0xFFF1..0xFFF3) name
            // groups outside this text: none here.
            if (v == 0 || (v >= 0xFFF1 && v <= 0xFFF3)) {
                group = 0;
                break;
            }
            // Stream numbers restart in each paragraph, while hinv needs numbers that differ over
            // the whole text. Number 1 of paragraph 0 becomes 1, and number 1 of paragraph 1, if
            // it is the next one met, becomes 2.
            const u64 key = GroupKeys::key(paragraph, v);
            group = GroupKeys::find(keys->groups, key);
            if (!group) {
                // Group numbers are 16 bits with 0 for none, which leaves 0xFFFF of them.
                if (keys->groups.size() >= 0xFFFF) return RICHTEXT_ERROR_TOO_MANY;
                keys->groups.emplace(key, (u16)(keys->groups.size() + 1));
                group = (u16)keys->groups.size();
            }
            break;
        }
        case k_tok_ruby:
            if (v == 0 || (v >= 0xFFF1 && v <= 0xFFF3)) {
                ruby = 0;
                break;
            }
            // Only chunks already read can be found, so a ruby chunk has to stand before the text
            // chunk that uses it.
            ruby = GroupKeys::find(keys->rubies, GroupKeys::key(paragraph, v));
            if (!ruby) return RICHTEXT_ERROR_GROUP;
            break;
        default: break; // kinds of later versions
        }
    }
    // Reached when the chunk ends without a zero character; a plane of nothing but zeros is
    // emptied, as an empty plane means none. After a zero character the compaction in
    // text_rich_parse does this work.
    if (!any_group) out->hinv.clear();
    if (!any_ruby) out->ruby.clear();
    return 0;
}

} // namespace

bool text_style_equal(const TextCharStyle& a, const TextCharStyle& b) { return text_style_diff(a, b) == 0; }

// Returns a TEXT_RUN_ bit for each value that differs, the same bits text_rich_restyle takes as
// its mask. kind, refs and the top byte of the colour do not count.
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

// Finds the first equal style or appends a normalised copy, and returns its slot. The walk is
// linear, so callers with many characters keep a map of the slots they have looked up.
u32 text_rich_intern(TextRich* r, const TextCharStyle& style)
{
    for (u32 i = 0; i < r->styles.size(); i++)
        if (text_style_equal(r->styles[i], style)) return i;
    // Tested after the search, so a full table still finds the styles it holds. The last slot is
    // 0xFFFE, which keeps slot + 1 within 16 bits.
    if (r->styles.size() >= k_max_styles) return k_no_slot;
    try {
        r->styles.push_back(normalised(style));
    } catch (const std::bad_alloc&) {
        // Reported like a full table: the caller cannot tell the two apart.
        return k_no_slot;
    }
    return (u32)r->styles.size() - 1;
}

// Copies units lo to hi of the object into a rich text with tables of its own. On false, out may
// be partly filled and should not be used.
bool text_rich_get_range(const TextObject* t, u32 lo, u32 hi, TextRich* out)
{
    // Bounds are clamped, not refused: of 20 units, 5 to 100 gives 5 to 20, and 30 to 40 gives an
    // empty text.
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
            // Characters without a valid slot share one extra entry at the end of map, which is
            // why map is one longer than the style table.
            const u32 old = t->slots && t->slots[i] < t->style_count ? t->slots[i] : t->style_count;
            if (map[old] == k_no_slot) map[old] = text_rich_intern(out, *text_style_at(t, i));
            if (map[old] == k_no_slot) return false;
            out->slots.push_back((u16)map[old]);
        }
        out->hinv.clear();
        out->ruby.clear();
        out->rubies.clear();
        if (const TextGroups* g = t->groups) {
            // A plane counts only if it has one entry per unit of the content; with another length
            // it is left out.
            if (g->hinv.size() == t->content_length) out->hinv.assign(g->hinv.begin() + lo, g->hinv.begin() + hi);
            if (g->ruby.size() == t->content_length) {
                // The rubies met, renumbered in order of first use, their
                // readings' styles interned after the characters' ones.
                std::vector<u16> number(g->rubies.size() + 1, 0);
                out->ruby.reserve(hi - lo);
                for (u32 i = lo; i < hi; i++) {
                    // A number past the ruby table reads as no ruby, which also keeps the index
                    // into number in range.
                    const u16 n = g->ruby[i] <= g->rubies.size() ? g->ruby[i] : 0;
                    // Zero in number means not copied yet, so a ruby is copied once however many
                    // characters carry it: 7, 7, 3, 7 become 1, 1, 2, 1.
                    if (n && !number[n]) {
                        const TextRubyText& src = g->rubies[n - 1];
                        TextRubyText copy;
                        copy.text = src.text;
                        for (u16 slot : src.slots) {
                            // A reading's slot outside the object's table falls back to the
                            // object's own character style.
                            const TextCharStyle& st = slot < t->style_count ? t->styles[slot] : t->char_style;
                            const u32 k = text_rich_intern(out, st);
                            if (k == k_no_slot) return false;
                            copy.slots.push_back((u16)k);
                        }
                        out->rubies.push_back(std::move(copy));
                        number[n] = (u16)out->rubies.size();
                    }
                    out->ruby.push_back(number[n]);
                }
            }
        }
        // Numbers the groups again and drops planes the range left without a number. Without
        // groups there is nothing to do, as the styles were interned in order of first use.
        if (t->groups) text_rich_compact(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool text_rich_get(const TextObject* t, TextRich* out) { return text_rich_get_range(t, 0, t->content_length, out); }

// Replaces units lo to hi of r with added; lo equal to hi inserts, an empty added deletes. The
// result is built in out, so false leaves r as it was, and added may be r itself.
bool text_rich_splice(TextRich* r, u32 lo, u32 hi, const TextRich& added)
{
    const u32 n = (u32)r->text.size();
    if (hi > n) hi = n;
    if (lo > hi) lo = hi;
    TextRich out;
    try {
        // The styles of r keep their places at the front, so its slots can be copied unchanged;
        // those of added go through map.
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
        // Groups and rubies of the added text come after those of r (the
        // compaction numbers them again).
        auto plane = [&](const std::vector<u16>& mine, const std::vector<u16>& theirs, u32 offset,
                         std::vector<u16>* to) {
            // If neither side has the plane the result has none either; if one side has it, the
            // other counts as zeros.
            if (mine.empty() && theirs.empty()) return;
            to->reserve(out.text.size());
            for (u32 i = 0; i < lo; i++) to->push_back(mine.empty() ? 0 : mine[i]);
            // Numbers move up by offset and 0 stays 0: with 3 as the highest group of r, group 1
            // of added becomes 4. The cap keeps a sum past 16 bits from wrapping round to a small
            // number.
            for (size_t i = 0; i < added.text.size(); i++)
                to->push_back(theirs.empty() || !theirs[i] ? 0 : (u16)std::min<u32>(theirs[i] + offset, 0xFFFFu));
            for (u32 i = hi; i < n; i++) to->push_back(mine.empty() ? 0 : mine[i]);
        };
        u32 top = 0;
        for (u16 g : r->hinv) top = std::max<u32>(top, g);
        plane(r->hinv, added.hinv, top, &out.hinv);
        out.rubies = r->rubies;
        // The offset is the count of rubies in r because those of added are appended right behind
        // them: with 3 in r, ruby 2 of added becomes 5, at index 4.
        plane(r->ruby, added.ruby, (u32)r->rubies.size(), &out.ruby);
        for (const TextRubyText& a : added.rubies) {
            TextRubyText copy;
            copy.text = a.text;
            for (u16 s : a.slots) copy.slots.push_back(s < map.size() ? map[s] : 0);
            out.rubies.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    *r = std::move(out);
    // Styles and rubies that were used by nothing but the removed units are dropped here.
    text_rich_compact(r);
    return true;
}

// Sets the values named in mask on units lo to hi and keeps the others as they are. Readings of
// rubies are not touched. An empty range or mask is a success that changes nothing.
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
                // Starts from the old style in r, so unmasked values survive. Two styles that
                // differ only in a masked value come out equal and share one slot.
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

// Rebuilds the tables so they hold just what is in use, numbered by first use, without changing
// the characters. The order matters: character slots first, then the planes, then the readings of
// the rubies that remain, so a dropped ruby keeps no style alive.
void text_rich_compact(TextRich* r)
{
    std::vector<TextCharStyle> styles;
    std::vector<u32> map(r->styles.size(), k_no_slot);
    // Gives an old slot its new one on first sight and remembers it in map. Equal styles merge:
    // with a table A, B, A the slots 2, 1, 0 become 0, 1, 0.
    auto renumber = [&](u16& s) {
        if (s >= map.size()) s = 0; // cannot happen with slots made here
        if (map[s] == k_no_slot) {
            u32 k = 0;
            while (k < styles.size() && !text_style_equal(styles[k], r->styles[s])) k++;
            if (k == styles.size()) styles.push_back(r->styles[s]);
            map[s] = k;
        }
        s = (u16)map[s];
    };
    for (u16& s : r->slots) renumber(s);
    // Planes that do not fit the text are dropped, as are empty ones.
    if (r->hinv.size() != r->text.size()) r->hinv.clear();
    if (r->ruby.size() != r->text.size()) r->ruby.clear();
    // Groups in order of first use.
    if (!r->hinv.empty()) {
        // Indexed by old number, with room for every 16-bit value. The groups 5, 5, 2, 0, 5 become
        // 1, 1, 2, 0, 1.
        std::vector<u16> to(0x10000, 0);
        u16 next = 0;
        for (u16& g : r->hinv) {
            if (!g) continue;
            if (!to[g]) to[g] = ++next;
            g = to[g];
        }
        if (!next) r->hinv.clear();
    }
    // Rubies in order of first use; a ruby no character carries goes.
    std::vector<TextRubyText> rubies;
    if (!r->ruby.empty()) {
        std::vector<u16> number(r->rubies.size() + 1, 0);
        for (u16& n : r->ruby) {
            if (n > r->rubies.size()) n = 0;
            if (!n) continue;
            // The ruby is moved out of the old table, so this test also keeps a later character
            // from moving the emptied entry again.
            if (!number[n]) {
                rubies.push_back(std::move(r->rubies[n - 1]));
                number[n] = (u16)rubies.size();
            }
            n = number[n];
        }
        if (rubies.empty()) r->ruby.clear();
    }
    // If the plane is empty, rubies is still empty here and the whole old table goes.
    r->rubies = std::move(rubies);
    for (TextRubyText& rt : r->rubies)
        for (u16& s : rt.slots) renumber(s);
    // Must stay last: renumber reads the old styles up to this point.
    r->styles = std::move(styles);
}

// Joins neighbouring units of equal slot into runs whose end is exclusive: the slots 0, 0, 1, 0
// give 0 to 2, 2 to 3 and 3 to 4. An empty text has no runs.
std::vector<TextRun> text_rich_runs(const TextRich& r)
{
    std::vector<TextRun> runs;
    for (u32 i = 0; i < r.slots.size(); i++) {
        if (!runs.empty() && runs.back().slot == r.slots[i]) runs.back().end = i + 1;
        else runs.push_back({i, i + 1, r.slots[i]});
    }
    return runs;
}

// Makes src the content of the object. The new blocks are all allocated before an old one is
// freed, so an error return leaves the object as it was.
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
    // An empty text keeps the three pointers null. Otherwise there is at least one style, since
    // each character has a slot.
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
        // No terminator is stored; content_length alone gives the end of the content.
        std::memcpy(content, r.text.data(), sizeof(wchar_t) * n);
        std::memcpy(slots, r.slots.data(), sizeof(u16) * n);
        std::memcpy(styles, r.styles.data(), sizeof(TextCharStyle) * r.styles.size());
    }
    TextGroups* groups = nullptr;
    // A null groups in the object means no groups and no rubies, so one is made only if a plane
    // survived the compaction.
    if (!r.hinv.empty() || !r.ruby.empty()) {
        groups = new (std::nothrow) TextGroups();
        if (!groups) {
            mem_free_opt(content);
            mem_free_opt(slots);
            mem_free_opt(styles);
            return RICHTEXT_ERROR_MEMORY;
        }
        groups->hinv = std::move(r.hinv);
        groups->ruby = std::move(r.ruby);
        groups->rubies = std::move(r.rubies);
    }
    mem_free_opt(t->content);
    mem_free_opt(t->slots);
    mem_free_opt(t->styles);
    // Allocated with new, unlike the other three, so it is released with delete.
    delete t->groups;
    t->groups = groups;
    t->content = content;
    t->content_length = n;
    t->slots = slots;
    t->styles = styles;
    t->style_count = n ? (u32)r.styles.size() : 0;
    // The layout belongs to the content just replaced.
    text_layout_free(t);
    return 0;
}

namespace {

// The tokens of characters with their styles: a style token for each value
// that differs from the state, which starts at font -1 and all else 0.
struct TokenWriter {
    const TextRich& r;
    // Shared by the writers of the text and of the readings, so that one font table serves both.
    // It holds pointers into the styles of r, which must not change meanwhile.
    std::vector<const wchar_t*>& fonts;
    Bytes& body;
    TextCharStyle state = {};
    // No font has this number, so the first character writes a family token even for font 0.
    i64 font = -1;
    // The slot whose values the state holds: a character of it needs no
    // style token (runs hold many characters of one style).
    u32 in_state = 0xFFFFFFFFu;

    // The number is the place in order of first use. The list grows while tokens are written, so
    // the font table can be put out only afterwards.
    u32 font_number(const wchar_t* name)
    {
        for (u32 i = 0; i < fonts.size(); i++)
            if (same_name(fonts[i], name)) return i;
        fonts.push_back(name);
        return (u32)fonts.size() - 1;
    }
    // in_state must be cleared too, or a next character of the same slot would write no tokens and
    // be read back with the starting values.
    void reset() { state = {}, font = -1, in_state = 0xFFFFFFFFu; }
    void style(u16 slot)
    {
        if (slot == in_state) return;
        in_state = slot;
        const TextCharStyle& s = r.styles[slot];
        const u32 f = font_number(s.family);
        if ((i64)f != font) body.token(k_tok_family, f), font = f;
        // Only what changed is written: going from size 1200 and colour 0 to size 1200 and colour
        // 0xFF costs a single colour token.
        if ((s.colour & 0xFFFFFF) != state.colour) body.token(k_tok_colour, s.colour);
        if (s.size != state.size) body.token(k_tok_size, (u32)s.size);
        if (s.line_gap != state.line_gap) body.token(k_tok_line_gap, (u32)s.line_gap);
        if (s.spacing != state.spacing) body.token(k_tok_spacing, (u32)(i32)s.spacing);
        if (s.lift != state.lift) body.token(k_tok_lift, (u32)(i32)s.lift);
        if (s.xscale != state.xscale) body.token(k_tok_xscale, (u32)(u16)s.xscale);
        if (s.yscale != state.yscale) body.token(k_tok_yscale, (u32)(u16)s.yscale);
        if (s.style != state.style) body.token(k_tok_bits, s.style);
        state = s;
        // Keeps the colour in 24 bits, the form the comparison above expects of the state.
        state.colour &= 0xFFFFFF;
    }
};

// The code point at unit i of text (a surrogate pair as one) and its units.
u32 code_at(const std::vector<wchar_t>& text, u32 i, u32* units)
{
    u32 c = (u16)text[i];
    *units = 1;
    // The inverse of push_code: 0xD83D, 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. Half a
    // pair on its own comes back as its own value with one unit.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + ((u32)text[i + 1] - 0xDC00);
        *units = 2;
    }
    return c;
}

} // namespace

// Writes the font table, the ruby chunks, the text chunk and a zero tag. The parts are built apart
// because font numbers arise as the tokens are made, and because the reader looks up rubies while
// reading the text, so their chunks must come first.
ErrorCode text_rich_write(const TextRich& r, SectorMemoryStream* out)
{
    Bytes main, body, rubies;
    std::vector<const wchar_t*> fonts;
    try {
        TokenWriter w = {r, fonts, body};
        const u32 n = (u32)r.text.size();
        body.b.reserve((size_t)n * 4 + 64);
        // A plane whose length does not match the text is left out of the stream.
        const bool groups = r.hinv.size() == n, ruby = r.ruby.size() == n;
        // Per paragraph: its groups' and rubies' numbers in order of first
        // use, and the rubies still to be written with their paragraph.
        u32 paragraph = 0;
        // Numbers by value (0: none yet in this paragraph), and the values
        // numbered, to clear them at the paragraph's end.
        struct Numbers {
            std::vector<u16> of, used;
            void clear()
            {
                // Resets just the entries in use, so a paragraph does not pay for a sweep of
                // 0x10000 entries.
                for (u16 v : used) of[v] = 0;
                used.clear();
            }
            size_t size() const { return used.size(); }
        } group_numbers, ruby_numbers;
        if (groups) group_numbers.of.assign(0x10000, 0);
        if (ruby) ruby_numbers.of.assign(0x10000, 0);
        struct Pending {
            u32 paragraph, number;
            u16 ruby;
        };
        std::vector<Pending> pending;
        u16 group_state = 0, ruby_state = 0;
        // Numbers start at 1 in each paragraph: the values 9, 4, 9 give 1, 2, 1, and after a line
        // feed 4 would be 1.
        auto number = [](Numbers& list, u16 v) -> u16 {
            if (!v) return 0;
            if (!list.of[v]) {
                list.used.push_back(v);
                list.of[v] = (u16)list.used.size();
            }
            return list.of[v];
        };
        for (u32 i = 0; i < n; i++) {
            u32 units = 1;
            const u32 c = code_at(r.text, i, &units);
            w.style(r.slots[i]);
            if (groups || ruby) {
                // Line breaks belong to no group or ruby.
                const bool control = c < 32;
                const u16 g = groups && !control ? number(group_numbers, r.hinv[i]) : 0;
                const u16 before = (u16)ruby_numbers.size();
                const u16 k = ruby && !control && r.ruby[i] <= r.rubies.size() ? number(ruby_numbers, r.ruby[i]) : 0;
                // The count grew, so this is the ruby's first use in the paragraph. A ruby carried
                // across a line feed is queued once per paragraph, since the reader keys rubies by
                // paragraph.
                if (k && ruby_numbers.size() > before) pending.push_back({paragraph, k, r.ruby[i]});
                // Written on a change only; the value 0 ends the group.
                if (g != group_state) body.token(k_tok_group, g), group_state = g;
                if (k != ruby_state) body.token(k_tok_ruby, k), ruby_state = k;
            }
            body.token(k_tok_char, c);
            if (c == 10) {
                w.reset();
                paragraph++;
                group_numbers.clear();
                ruby_numbers.clear();
                group_state = ruby_state = 0;
            }
            // Steps over the second half of a surrogate pair; the loop adds the other one.
            i += units - 1;
        }
        body.token(k_tok_char, 0);
        for (const Pending& p : pending) {
            Bytes chunk;
            // A new writer per reading, because read_ruby_chunk also starts from empty values. The
            // font list stays the shared one.
            TokenWriter rw = {r, fonts, chunk};
            chunk.u32v(p.paragraph);
            chunk.u32v(p.number);
            const TextRubyText& rt = r.rubies[p.ruby - 1];
            for (u32 i = 0; i < rt.text.size(); i++) {
                u32 units = 1;
                const u32 c = code_at(rt.text, i, &units);
                if (c < 32) continue; // a reading holds no breaks
                if (i < rt.slots.size() && rt.slots[i] < r.styles.size()) rw.style(rt.slots[i]);
                chunk.token(k_tok_char, c);
                i += units - 1;
            }
            chunk.token(k_tok_char, 0);
            rubies.u32v(tag("ruby"));
            // The size covers the paragraph, the number and the tokens, but not the tag or the
            // size itself.
            rubies.u32v((u32)chunk.b.size());
            rubies.b.insert(rubies.b.end(), chunk.b.begin(), chunk.b.end());
        }
        // The list is complete by now, with the families used in the readings too.
        main.u32v((u32)fonts.size());
        for (const wchar_t* name : fonts) {
            const u32 len = name_length(name);
            main.u16v((u16)len);
            for (u32 k = 0; k < len; k++) main.u16v((u16)name[k]);
        }
        while (main.b.size() % 4) main.b.push_back(0);
        // The padding before this matches the rounding in text_rich_parse. What follows comes in
        // multiples of four bytes and needs none.
        main.b.insert(main.b.end(), rubies.b.begin(), rubies.b.end());
        main.u32v(tag("text"));
        main.u32v((u32)body.b.size());
        main.b.insert(main.b.end(), body.b.begin(), body.b.end());
        // The zero tag ends the list of chunks; text_rich_parse reports RICHTEXT_ERROR_SHORT
        // without it.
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

// Writes the bare characters with each CR, LF or CR LF pair turned into CR LF, and a zero unit at
// the end that counts in the bytes written: "ab" takes three units.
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
                // Takes the LF of a pair along with its CR, so the pair gives one break. The test
                // against hi keeps it from looking past the range.
                if (c == L'\r' && i + 1 < hi && t->content[i + 1] == L'\n') i++;
                continue;
            }
            units.push_back(c);
        }
        units.push_back(0);
    } catch (const std::bad_alloc&) {
        return RICHTEXT_ERROR_MEMORY;
    }
    // With units of two bytes this keeps the byte count within 32 bits: 0x7FFFFFFF units are
    // 0xFFFFFFFE bytes.
    if (units.size() > 0x7FFFFFFF) return RICHTEXT_ERROR_MEMORY;
    return memstream_write(out, units.data(), (u32)(units.size() * sizeof(wchar_t)));
}

// Reads what text_rich_write writes. Fewer than four bytes are an empty text and no error; on a
// failure out is left empty, never half read.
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
        // The check above bounds count by the input left, so a false count cannot ask for a huge
        // table.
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
        // Rounds up to a multiple of four from the start of the data: 13 becomes 16, and 16 stays.
        r.at = (r.at + 3) & ~(size_t)3;
        // The rounding can step past the end, and has would then wrap round.
        if (r.at > n) return RICHTEXT_ERROR_SHORT;
        bool had_text = false;
        GroupKeys keys;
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
            // Chunks of another tag are stepped over, and so are ruby chunks behind the text and a
            // second text chunk.
            if (t == tag("ruby") && !had_text) {
                const ErrorCode e = read_ruby_chunk({data + r.at, len, 0}, fonts, out, &keys);
                if (e) {
                    *out = {};
                    return e;
                }
            }
            if (t == tag("text") && !had_text) {
                had_text = true;
                const ErrorCode e = read_text_chunk({data + r.at, len, 0}, fonts, out, &keys);
                if (e) {
                    *out = {};
                    return e;
                }
            }
            // The chunk was read through a Reader of its own, so this moves on by the full length,
            // however much of it was used.
            r.at += len;
        }
        // Rubies no character carries are dropped.
        if (out->ruby.empty()) out->rubies.clear();
        else text_rich_compact(out);
    } catch (const std::bad_alloc&) {
        *out = {};
        return RICHTEXT_ERROR_MEMORY;
    }
    return 0;
}

// Takes everything left in the stream, so nothing else can follow the rich text there.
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
    // An empty rest is not read at all; text_rich_parse turns it into an empty text.
    if (left)
        if (ErrorCode e = memstream_read(in, bytes.data(), (u32)left)) return e;
    return text_rich_parse(bytes.data(), bytes.size(), out);
}
