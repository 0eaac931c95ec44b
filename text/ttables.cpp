// The sfnt tables that give a face its names, metrics, style and character
// map. Each parser reads its table once per FontTable into the shared read
// buffer, keeps the fields it needs in native order and applies them to the
// face; a face that shares an already read table only takes its values.
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "text/ttint.h"

#include <cwchar>

namespace {

// Copies at most size bytes of value into a new zeroed block and hangs it on t->parsed. A size
// larger than T leaves a zeroed tail, a smaller one cuts the copy. When allocation fails,
// t->parsed is untouched and null comes back; the parsers then return ERR_NOMEM with t->done still
// clear, so a later call reads the table again.
template <class T> T* keep(FontTable* t, const T& value, size_t size = sizeof(T))
{
    T* p = (T*)mem_alloc_moderated_zero(size);
    if (!p) return nullptr;
    memcpy(p, &value, sizeof(T) < size ? sizeof(T) : size);
    t->parsed = p;
    return p;
}

// Reports the range error and yields its code, so a parser can do both in a single return
// statement.
ErrorCode outside()
{
    err_app(ERRCAT_FONT, L"The data read range is outside the table range.");
    return TTERR_OUTSIDE_TABLE;
}

} // namespace

// ---- name

ErrorCode ttname_decode(const u8* table, u32 length, u32 record, wchar_t* buffer, u32 characters)
{
    buffer[0] = 0;
    if (length < 6) return TTERR_OUTSIDE_TABLE;
    const u32 count = be16(table + 2), strings = be16(table + 4);
    if (record >= count) return ERROR_INVALID_PARAMETER;
    const u8* r = table + 6 + 12 * record;
    if (tttable_check(table, length, r, 12)) return TTERR_OUTSIDE_TABLE;
    const u16 platform = be16(r), encoding = be16(r + 2), len = be16(r + 8), off = be16(r + 10);
    // The text offset in a record counts from the string storage, whose own offset counts from the
    // start of the table, so both are added before the range check.
    const u8* text = table + strings + off;
    if (tttable_check(table, length, text, len)) return TTERR_OUTSIDE_TABLE;
    u32 codepage = 0;
    bool utf16 = false;
    // Platform 0 text is UTF-16 and platform 3 text mostly so; the other cases pick a Windows code
    // page. Macintosh encodings 0 to 7 map to 10000 + encoding, so encoding 7 gives 10007.
    if (platform == 0) utf16 = true;
    else if (platform == 1) codepage = encoding <= 7 ? 10000 + encoding : encoding == 21 ? 10021 : encoding == 25 ? 10008 : 0;
    else if (platform == 3) {
        if (encoding >= 3 && encoding <= 5) codepage = encoding == 3 ? 936 : encoding == 4 ? 950 : 949;
        else utf16 = true;
    }
    u32 n = 0;
    if (utf16) {
        // Takes big-endian pairs; an odd last byte is dropped, and n + 1 < characters keeps room
        // for the terminator.
        for (u32 i = 0; i + 1 < len && n + 1 < characters; i += 2) buffer[n++] = (wchar_t)be16(text + i);
    } else if (codepage && len) {
        // Enough bytes for the characters kept (two a character at most),
        // decoded whole and then cut.
        wchar_t wide[2 * 64 + 1];
        // The cap keeps the input at 128 bytes or fewer, which fits wide even if each byte becomes
        // one character. A 32 character buffer reads up to 64 bytes.
        const u32 cap = characters < 64 ? characters : 64;
        const u32 bytes = len < 2 * cap ? len : 2 * cap;
        int got = MultiByteToWideChar(codepage, 0, (const char*)text, (int)bytes, wide, 2 * 64);
        if (got <= 0 && codepage >= 10000) {
            // Wine may lack a Macintosh code page: its first 128 codes are ASCII.
            got = 0;
            for (u32 i = 0; i < bytes; i++) wide[got++] = text[i] < 0x80 ? (wchar_t)text[i] : L'?';
        }
        for (n = 0; (int)n < got && n + 1 < characters; n++) buffer[n] = wide[n];
    }
    buffer[n] = 0;
    return 0;
}

// Appends without looking for duplicates. The style is copied from the face as it stands now, so a
// style read later reaches this name only through ttface_parse_os2 with restyle set.
ErrorCode ttface_add_name(FontFace* face, const wchar_t* name, u16 language, u16 instance)
{
    FaceName* n = (FaceName*)mem_alloc_zero(sizeof(FaceName));
    if (!n) return ERR_NOMEM;
    n->face = face;
    // At most 31 characters are copied; the zeroed allocation supplies the terminator when the
    // name is that long or longer.
    wcsncpy(n->name, name, 31);
    n->style = face->d.style;
    n->language = language;
    n->instance = instance;
    dlist_append(&face->names, n);
    return 0;
}

// Names are equal when their language matches and their text differs at most in case. A duplicate
// counts as success, and the entry already in the list keeps its instance number.
ErrorCode ttface_add_name_unique(FontFace* face, const wchar_t* name, u16 language, u16 instance)
{
    for (FaceName* n = (FaceName*)face->names.first; n; n = n->next)
        if (n->language == language && !_wcsicmp(n->name, name)) return 0;
    return ttface_add_name(face, name, language, instance);
}

// Picks the family name in the asked language, then the one in 1033, then one in some other
// language. Within each of these groups the last in the list wins. Names of variable font
// instances do not take part; null means the face has no other names.
FaceName* ttface_preferred_name(FontFace* face, u16 language)
{
    FaceName *own = nullptr, *english = nullptr, *other = nullptr;
    for (FaceName* n = (FaceName*)face->names.first; n; n = n->next) {
        if (n->instance) continue;
        if (n->language == language) own = n;
        else if (n->language == 1033) english = n;
        else other = n;
    }
    return own ? own : english ? english : other;
}

// Fills the face's name list from the family records, adds a name for each named instance, then
// sets the full name. The instance names need face->d.fvar, so ttface_parse_fvar has to run first
// for a variable font.
ErrorCode ttface_parse_name(FontFace* face, Stream* s, FontTable* t)
{
    if (t->done) {
        face->d.name_read = 1;
        return 0;
    }
    u8* p = nullptr;
    if (ErrorCode e = tttable_load(t, s, &p)) return e;
    if (t->length < 6) return outside();
    const u32 count = be16(p + 2);
    // The whole record array is checked once here, which lets the loops below index records
    // freely. The text of each record is checked in ttname_decode.
    if (6 + 12 * count > t->length) return outside();
    // Family names (ID 1) in table order, then the full name (ID 4) in 1033.
    bool family = false;
    i32 full = -1, full_first = -1;
    for (u32 i = 0; i < count; i++) {
        const u8* r = p + 6 + 12 * i;
        const u16 platform = be16(r), id = be16(r + 6);
        // The language field is taken only from platform 3 records; names of other platforms are
        // filed under 1033.
        const u16 language = platform == 3 ? be16(r + 4) : 1033;
        if (id == 1) {
            family = true;
            wchar_t name[32];
            // A family record that cannot be decoded or is empty is passed over, but it has
            // already counted as present for the test after the loop.
            if (ttname_decode(p, t->length, i, name, 32)) continue;
            if (!name[0]) continue;
            if (ErrorCode e = ttface_add_name_unique(face, name, language, 0)) return e;
        } else if (id == 4) {
            if (full_first < 0) full_first = (i32)i;
            if (language == 1033 && full < 0) full = (i32)i;
        }
    }
    // Both a family record and a full name record must exist, in whatever language.
    if (!family || full_first < 0) return TTERR_DATA_NOT_EXIST;
    if (const FvarCopy* fv = face->d.fvar) {
        // Named instances: the family name and the instance's subfamily name
        // (nothing for "Regular"), in the family name's language if there is one.
        FaceName* last = (FaceName*)face->names.last;
        // The list grows while it is walked, because instance names are appended to it. Stopping
        // at the entry that was last beforehand keeps the walk to the names it started with.
        for (FaceName* n = (FaceName*)face->names.first; n; n = n == last ? nullptr : n->next) {
            if (n->instance) continue;
            for (u32 k = 0; k < fv->instance_count; k++) {
                const u16 id = fvar_subfamilies(fv)[k];
                i32 own = -1, english = -1, first = -1;
                // Finds the record of the subfamily name in three grades: the language of the
                // family name, 1033, and the first with that ID. The first match of each grade is
                // kept.
                for (u32 i = 0; i < count; i++) {
                    const u8* r = p + 6 + 12 * i;
                    if (be16(r + 6) != id) continue;
                    const u16 language = be16(r) == 3 ? be16(r + 4) : 1033;
                    if (first < 0) first = (i32)i;
                    if (language == n->language && own < 0) own = (i32)i;
                    if (language == 1033 && english < 0) english = (i32)i;
                }
                wchar_t sub[32] = {}, suffix[40] = {}, whole[80];
                // With family name "Foo", a subfamily "Light" gives "Foo Light" and an ID 300
                // without a record gives "Foo 300". "Regular" adds no suffix, so the result equals
                // the family name and the unique add leaves the list as it is.
                if (first < 0) _snwprintf(suffix, 39, L" %u", id);
                else {
                    ttname_decode(p, t->length, (u32)(own >= 0 ? own : english >= 0 ? english : first), sub, 32);
                    if (_wcsicmp(sub, L"Regular")) _snwprintf(suffix, 39, L" %s", sub);
                }
                _snwprintf(whole, 79, L"%s%s", n->name, suffix);
                // Cuts to the 31 characters a list entry keeps, so the duplicate test compares the
                // text as it would be stored.
                whole[31] = 0;
                // Instance k is stored as 0x8000 + k. This is never 0, the value that marks a
                // plain family name in the tests of n->instance.
                if (ErrorCode e = ttface_add_name_unique(face, whole, n->language, (u16)(0x8000 + k))) return e;
            }
        }
    }
    // The first full name in 1033 is preferred, otherwise the first in the table.
    ttname_decode(p, t->length, (u32)(full >= 0 ? full : full_first), face->full_name, 64);
    ttface_choose_preferred(face);
    t->done = 1;
    face->d.name_read = 1;
    return 0;
}

// ---- head

ErrorCode ttface_parse_head(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 54) return outside();
        HeadCopy h = {};
        h.major = be16(p), h.minor = be16(p + 2);
        h.revision = be32(p + 4), h.checksum_adjust = be32(p + 8), h.magic = be32(p + 12);
        h.flags = be16(p + 16), h.units_per_em = be16(p + 18);
        h.created = (u64)be32(p + 20) << 32 | be32(p + 24);
        h.modified = (u64)be32(p + 28) << 32 | be32(p + 32);
        h.x_min = be16s(p + 36), h.y_min = be16s(p + 38), h.x_max = be16s(p + 40), h.y_max = be16s(p + 42);
        h.mac_style = be16(p + 44), h.lowest_ppem = be16(p + 46);
        h.direction_hint = be16s(p + 48), h.loca_format = be16s(p + 50), h.glyph_format = be16s(p + 52);
        // A wrong magic number rejects the table before anything is kept, so t->parsed is not set
        // from it.
        if (h.magic != 0x5F0F3CF5u) return err_sys(TTERR_CORRUPTED);
        if (!keep(t, h)) return ERR_NOMEM;
        t->done = 1;
    }
    const HeadCopy* h = (const HeadCopy*)t->parsed;
    face->d.units_per_em = h->units_per_em;
    face->d.long_loca = h->loca_format != 0;
    // The font box is widened by half an em on each side. With 1000 units per em, an x range of
    // -200 to 1200 becomes -700 to 1700.
    const i16 half = (i16)(h->units_per_em / 2);
    face->d.bounds[0] = (i16)(h->x_min - half);
    face->d.bounds[1] = (i16)(h->y_min - half);
    face->d.bounds[2] = (i16)(h->x_max + half);
    face->d.bounds[3] = (i16)(h->y_max + half);
    return 0;
}

// ---- OS/2

ErrorCode ttface_parse_os2(FontFace* face, Stream* s, FontTable* t, bool restyle)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 78) return outside();
        Os2Copy o = {};
        o.version = be16(p);
        o.avg_char_width = be16s(p + 2);
        o.weight_class = be16(p + 4), o.width_class = be16(p + 6), o.fs_type = be16(p + 8);
        for (int i = 0; i < 10; i++) o.sub[i] = be16s(p + 10 + 2 * i);
        o.strikeout_size = be16s(p + 26), o.strikeout_pos = be16s(p + 28), o.family_class = be16s(p + 30);
        memcpy(o.panose, p + 32, 10);
        for (int i = 0; i < 4; i++) o.unicode_range[i] = be32(p + 42 + 4 * i);
        memcpy(o.vendor, p + 58, 4);
        o.fs_selection = be16(p + 62), o.first_char = be16(p + 64), o.last_char = be16(p + 66);
        o.typo_ascender = be16s(p + 68), o.typo_descender = be16s(p + 70), o.typo_line_gap = be16s(p + 72);
        o.win_ascent = be16(p + 74), o.win_descent = be16(p + 76);
        // Later versions append fields, and each group is read only when both the version and the
        // length cover it; otherwise it stays zero. A version 2 table of 86 bytes gets its code
        // page ranges but no x height or cap height.
        if (o.version >= 1 && t->length >= 86) o.codepage_range[0] = be32(p + 78), o.codepage_range[1] = be32(p + 82);
        if (o.version >= 2 && t->length >= 96) {
            o.x_height = be16s(p + 86), o.cap_height = be16s(p + 88);
            o.default_char = be16(p + 90), o.break_char = be16(p + 92), o.max_context = be16(p + 94);
        }
        if (o.version >= 5 && t->length >= 100) o.lower_optical = be16(p + 96), o.upper_optical = be16(p + 98);
        if (!keep(t, o)) return ERR_NOMEM;
        t->done = 1;
    }
    const Os2Copy* o = (const Os2Copy*)t->parsed;
    face->d.os2_read = 1;
    face->d.weight_class = o->weight_class;
    face->d.fs_selection = o->fs_selection;
    face->d.typo_ascender = o->typo_ascender;
    face->d.typo_descender = o->typo_descender;
    face->d.typo_line_gap = o->typo_line_gap;
    face->d.win_ascent = o->win_ascent;
    face->d.win_descent = o->win_descent;
    // The table has italic in bit 0 and bold in bit 5, while the face style has bold in bit 0 and
    // italic in bit 1. A selection of 0x21 therefore gives style 3, and 0x01 gives 2.
    const bool italic = o->fs_selection & 1, bold = o->fs_selection & 0x20;
    face->d.style = (bold ? 1u : 0u) | (italic ? 2u : 0u);
    if (restyle)
        for (FaceName* n = (FaceName*)face->names.first; n; n = n->next) n->style = face->d.style;
    return 0;
}

// ---- maxp, post, hhea, vhea

ErrorCode ttface_parse_maxp(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 6) return outside();
        MaxpCopy m = {};
        m.version = be32(p);
        m.num_glyphs = be16(p + 4);
        // The short form of the table ends after the glyph count; the remaining 13 fields then
        // stay zero.
        if (m.version >= 0x00010000u && t->length >= 32)
            for (int i = 0; i < 13; i++) m.rest[i] = be16(p + 6 + 2 * i);
        if (!keep(t, m)) return ERR_NOMEM;
        t->done = 1;
    }
    face->d.glyph_count = ((const MaxpCopy*)t->parsed)->num_glyphs;
    return 0;
}

ErrorCode ttface_parse_post(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        if (t->length < 32) return outside();
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        PostCopy c = {};
        c.version = be32(p), c.italic_angle = be32(p + 4);
        c.underline_position = be16s(p + 8), c.underline_thickness = be16s(p + 10);
        c.fixed_pitch = be32(p + 12), c.min_mem42 = be32(p + 16), c.max_mem42 = be32(p + 20);
        c.min_mem1 = be32(p + 24), c.max_mem1 = be32(p + 28);
        if (!keep(t, c)) return ERR_NOMEM;
        t->done = 1;
    }
    face->d.fixed_pitch = ((const PostCopy*)t->parsed)->fixed_pitch != 0;
    return 0;
}

// The horizontal and vertical header tables share one layout, so one parser serves both, and
// vertical only decides which fields of the face receive the result.
static ErrorCode parse_hhea_like(FontFace* face, Stream* s, FontTable* t, bool vertical)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 36) return outside();
        HheaCopy h = {};
        h.version = be32(p);
        h.ascender = be16s(p + 4), h.descender = be16s(p + 6), h.line_gap = be16s(p + 8);
        h.advance_max = be16(p + 10);
        h.min_first_side = be16s(p + 12), h.min_second_side = be16s(p + 14), h.max_extent = be16s(p + 16);
        h.caret_rise = be16s(p + 18), h.caret_run = be16s(p + 20), h.caret_offset = be16s(p + 22);
        // Bytes 24 to 31 are reserved in this layout, hence the jump from offset 22 to 32.
        h.metric_format = be16s(p + 32), h.metric_count = be16(p + 34);
        if (!keep(t, h)) return ERR_NOMEM;
        t->done = 1;
    }
    const u32 flag = vertical ? TTF_VHEA : TTF_HHEA;
    // The flag makes the first table win: a further call for the same direction changes neither
    // the metric count nor the table pointer.
    if (!(face->d.table_flags & flag)) {
        face->d.table_flags |= flag;
        const u16 n = ((const HheaCopy*)t->parsed)->metric_count;
        if (vertical) face->d.vmetric_count = n, face->d.vhea = t;
        else face->d.hmetric_count = n, face->d.hhea = t;
    }
    return 0;
}

ErrorCode ttface_parse_hhea(FontFace* face, Stream* s, FontTable* t) { return parse_hhea_like(face, s, t, false); }
ErrorCode ttface_parse_vhea(FontFace* face, Stream* s, FontTable* t) { return parse_hhea_like(face, s, t, true); }

// ---- meta, VORG

ErrorCode ttface_parse_meta(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 16) return outside();
        // Kept as the raw table; the texts are taken from it below.
        u8* copy = (u8*)mem_alloc_moderated(t->length);
        if (!copy) return ERR_NOMEM;
        memcpy(copy, p, t->length);
        t->parsed = copy;
        t->done = 1;
    }
    // A face that already has either string is left alone, so its allocated texts are not
    // replaced.
    if (face->d.design_languages || face->d.supported_languages) return 0;
    const u8* p = (const u8*)t->parsed;
    u32 count = be32(p + 12);
    if (count >> 31) count = 0;
    for (u32 i = 0; i < count; i++) {
        const u8* m = p + 16 + 12 * i;
        // The count comes from the font, so the walk ends at the first record that does not lie
        // wholly in the table.
        if (tttable_check(p, t->length, m, 12)) break;
        const u32 tag = be32(m), off = be32(m + 4), len = be32(m + 8);
        // Subtracting after the first test avoids the wrap that off + len could have in 32 bits. A
        // record out of range is skipped and the rest are still looked at.
        if (off > t->length || len > t->length - off) continue;
        char** slot = tag == TT_TAG('d', 'l', 'n', 'g') ? &face->d.design_languages
                      : tag == TT_TAG('s', 'l', 'n', 'g') ? &face->d.supported_languages
                                                          : nullptr;
        // Other tags are ignored, and the first record of each wanted tag wins.
        if (!slot || *slot) continue;
        // The text has a length but no terminator in the table. It is cut to 255 bytes and one
        // more byte is allocated for the zero.
        const u32 n = len < 255 ? len : 255;
        char* text = (char*)mem_alloc_moderated(n + 1);
        if (!text) return ERR_NOMEM;
        memcpy(text, p + off, n);
        text[n] = 0;
        *slot = text;
    }
    return 0;
}

ErrorCode ttface_parse_vorg(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 8) return outside();
        u32 n = be16(p + 6);
        // A count larger than the table is reduced rather than refused: 5 entries announced in 20
        // bytes become (20 - 8) / 4 = 3.
        if (8 + 4 * n > t->length) n = (t->length - 8) / 4;
        VorgCopy* v = (VorgCopy*)mem_alloc_moderated_zero(sizeof(VorgCopy) + sizeof(VorgEntry) * n);
        if (!v) return ERR_NOMEM;
        v->major = be16(p), v->minor = be16(p + 2), v->default_y = be16s(p + 4), v->count = (u16)n;
        for (u32 i = 0; i < n; i++) vorg_entries(v)[i] = {be16(p + 8 + 4 * i), be16s(p + 10 + 4 * i)};
        t->parsed = v;
        t->done = 1;
    }
    // As with the metric headers, the first table given to the face stays.
    if (!(face->d.table_flags & TTF_VORG)) {
        face->d.table_flags |= TTF_VORG;
        face->d.vorg = t;
    }
    return 0;
}

// ---- fvar

ErrorCode ttface_parse_fvar(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 16) return outside();
        const u32 axes = be16(p + 4), axis_count = be16(p + 8), axis_size = be16(p + 10);
        const u32 count = be16(p + 12), size = be16(p + 14);
        // The 64-bit sum cannot wrap. An instance record holds a name ID, flags and a 4 byte
        // coordinate for each axis, so with 2 axes it needs at least 12 bytes; without instances
        // its size is not tested.
        if ((u64)axes + (u64)axis_count * axis_size + (u64)count * size > t->length || (count && size < 4 + 4 * axis_count))
            return outside();
        FvarCopy* f = (FvarCopy*)mem_alloc_moderated_zero(sizeof(FvarCopy) + 2 * count);
        if (!f) return ERR_NOMEM;
        f->major = be16(p), f->minor = be16(p + 2), f->axis_count = (u16)axis_count, f->instance_count = (u16)count;
        const u8* inst = p + axes + axis_count * axis_size;
        // The subfamily name ID is the first field of a record; records are stepped by the size
        // the table states, which may exceed the minimum.
        for (u32 i = 0; i < count; i++) fvar_subfamilies(f)[i] = be16(inst + i * size);
        t->parsed = f;
        t->done = 1;
    }
    face->d.fvar = (const FvarCopy*)t->parsed;
    return 0;
}

// ---- cmap

namespace {

// Ranks a subtable for ttface_build_cmap; 0 means it is never chosen. The formats let through are
// those cmap_fill decodes. A face with both 3/1 (80) and 3/10 (100) uses 3/10, which can reach
// beyond the first 65536 codes; the symbol map 3/0 comes last.
u8 cmap_priority(u8 format, u16 platform, u16 encoding)
{
    if (format != 0 && format != 4 && format != 6 && format != 10 && format != 12 && format != 13) return 0;
    static const struct {
        u16 platform, encoding;
        u8 priority;
    } k_table[] = {{3, 10, 100}, {0, 4, 90}, {3, 1, 80}, {0, 3, 70}, {0, 1, 60}, {0, 0, 50}, {1, 0, 20}, {3, 0, 10}};
    for (const auto& r : k_table)
        if (r.platform == platform && r.encoding == encoding) return r.priority;
    return 0;
}

} // namespace

// Lists the subtables with their place, format and rank, but maps no characters; ttface_build_cmap
// does that from this list. Until the end the list belongs to this function alone, so each error
// return after the allocation frees it.
ErrorCode ttface_parse_cmap(FontFace* face, Stream* s, FontTable* t)
{
    if (!t->done) {
        u8* p = nullptr;
        if (ErrorCode e = tttable_load(t, s, &p)) return e;
        if (t->length < 4) return outside();
        const u32 n = be16(p + 2);
        if (4 + 8 * n > t->length) return outside();
        CmapCopy* c = (CmapCopy*)mem_alloc_moderated_zero(sizeof(CmapCopy) + sizeof(CmapRecord) * n);
        if (!c) return ERR_NOMEM;
        c->version = be16(p);
        c->count = (u16)n;
        for (u32 i = 0; i < n; i++) {
            const u8* r = p + 4 + 8 * i;
            const u16 platform = be16(r), encoding = be16(r + 2);
            const u32 sub = be32(r + 4);
            if (platform > 255 || encoding > 255) {
                err_app(ERRCAT_FONT, platform > 255 ? L"Platform ID error. (%u, %u)" : L"Encoding ID error. (%u, %u)", i,
                        encoding);
                mem_free(c);
                return ERROR_UNSUPPORTED_TYPE;
            }
            CmapRecord& rec = cmap_records(c)[i];
            rec.platform = (u8)platform, rec.encoding = (u8)encoding;
            // Stored as a position in the stream, not in the table, because ttface_build_cmap
            // seeks to it directly.
            rec.offset = t->offset + sub;
            if (sub > t->length || t->length - sub < 4) {
                mem_free(c);
                return outside();
            }
            const u8* h = p + sub;
            const u16 format = be16(h);
            // The field is one byte; a format of 256 or more becomes 255, which has no decoder,
            // rather than wrapping onto a valid number.
            rec.format = (u8)(format < 256 ? format : 255);
            // The width and place of the length field depend on the format: 16 bits at offset 2
            // for the old ones, 32 bits at offset 4 for the wide ones, 32 bits at offset 2 for
            // format 14. Any other format keeps the zero length and priority of the fresh
            // allocation and so is never picked.
            if (format == 0 || format == 2 || format == 4 || format == 6) {
                if (t->length - sub < 6) {
                    mem_free(c);
                    return outside();
                }
                rec.length = be16(h + 2), rec.language = be16(h + 4);
            } else if (format == 8 || format == 10 || format == 12 || format == 13) {
                if (t->length - sub < 12) {
                    mem_free(c);
                    return outside();
                }
                rec.length = be32(h + 4), rec.language = (u16)be32(h + 8);
            } else if (format == 14) {
                if (t->length - sub < 6) {
                    mem_free(c);
                    return outside();
                }
                rec.length = be32(h + 2);
            } else continue;
            rec.priority = cmap_priority(rec.format, platform, encoding);
        }
        t->parsed = c;
        t->done = 1;
    }
    face->d.cmap = t;
    return 0;
}

// Frees the three levels of the map: pages, planes, then the root. Clearing the pointer makes a
// repeated call do nothing.
void ttface_cmap_free(FontFace* face)
{
    CmapPages* m = face->d.cmap_pages;
    if (!m) return;
    for (u16** plane : m->planes) {
        if (!plane) continue;
        for (int i = 0; i < 256; i++) mem_free_opt(plane[i]);
        mem_free(plane);
    }
    mem_free(m);
    face->d.cmap_pages = nullptr;
}

namespace {

// State of one map being filled. glyph_count is an exclusive limit, highest is the largest code
// that got a non-zero glyph, and error is valid once a fill function has returned false.
struct CmapFill {
    CmapPages* pages;
    u32 glyph_count;
    u32 highest;
    ErrorCode error;
};

// false stops the fill (the error is in f).
bool cmap_set(CmapFill& f, u32 code, u32 glyph)
{
    if (glyph >= f.glyph_count) {
        f.error = TTERR_CORRUPTED;
        return false;
    }
    // The root has 32 planes of 65536 codes, so 0x1FFFFF is the last code that can be stored.
    if (code >> 16 >= 32) {
        f.error = ERR_NOMEM;
        return false;
    }
    // Glyph 0 is not stored: a zero entry or an absent page already stands for it, and no memory
    // is spent on unmapped stretches.
    if (!glyph) return true;
    // Planes and pages are made on first use. Code 0x1F600 goes to plane 1, page 0xF6, entry 0.
    u16**& plane = f.pages->planes[code >> 16];
    if (!plane && !(plane = (u16**)mem_alloc_moderated_zero(sizeof(u16*) * 256))) {
        f.error = ERR_NOMEM;
        return false;
    }
    u16*& page = plane[(code >> 8) & 0xFF];
    if (!page && !(page = (u16*)mem_alloc_moderated_zero(sizeof(u16) * 256))) {
        f.error = ERR_NOMEM;
        return false;
    }
    page[code & 0xFF] = (u16)glyph;
    if (code > f.highest) f.highest = code;
    return true;
}

// Decodes one subtable of length bytes into f.pages. Codes set before an error remain there, so
// the caller has to discard the map when this returns false.
bool cmap_fill(CmapFill& f, const u8* p, u32 length, u8 format)
{
    auto bad = [&f] {
        f.error = TTERR_CORRUPTED;
        return false;
    };
    switch (format) {
    case 0:
        if (length < 262) return bad();
        for (u32 c = 0; c < 256; c++)
            if (!cmap_set(f, c, p[6 + c])) return false;
        return true;
    case 4: {
        if (length < 14) return bad();
        const u32 seg = be16(p + 6) / 2;
        // 14 bytes of header, 2 bytes of padding between the end and start codes, and four 16-bit
        // arrays of seg entries. What follows is the glyph index array.
        const u32 need = 16 + 8 * seg;
        if (length < need) return bad();
        const u8 *ends = p + 14, *starts = p + 16 + 2 * seg, *deltas = starts + 2 * seg, *ranges = deltas + 2 * seg;
        const u8* array = ranges + 2 * seg;
        const u32 array_count = (length - need) / 2;
        for (u32 i = 0; i < seg; i++) {
            const u32 start = be16(starts + 2 * i), end = be16(ends + 2 * i);
            const u16 delta = be16(deltas + 2 * i), range = be16(ranges + 2 * i);
            if (start > end) return bad();
            if (!range) {
                // Tests the last glyph of the run before any is set. Codes 0x41 to 0x5A with delta
                // 0xFFC3 start at glyph 4 and end at 4 + 25 = 29, so at least 30 glyphs are
                // needed. A run passing 0xFFFF is refused as well.
                if (((start + delta) & 0xFFFF) + (end - start) >= f.glyph_count) return bad();
                for (u32 c = start; c <= end; c++)
                    if (!cmap_set(f, c, (c + delta) & 0xFFFF)) return false;
                continue;
            }
            // Entry of c: range / 2 + i - seg + (c - start) in the glyph index array.
            const i64 first = (i64)range / 2 + i - seg;
            if (first < 0 || first + (end - start) >= array_count) return bad();
            for (u32 c = start; c <= end; c++) {
                const u16 e = be16(array + 2 * (first + (c - start)));
                // The delta applies only to non-zero entries; a zero means a missing glyph and
                // must stay zero.
                if (!cmap_set(f, c, e ? (e + delta) & 0xFFFF : 0)) return false;
            }
        }
        return true;
    }
    case 6: {
        if (length < 10) return bad();
        const u32 first = be16(p + 6), count = be16(p + 8);
        if (be16(p + 2) < 10 + 2 * count || length < 10 + 2 * count) return bad();
        for (u32 i = 0; i < count; i++)
            if (!cmap_set(f, first + i, be16(p + 10 + 2 * i))) return false;
        return true;
    }
    case 10: {
        if (length < 20) return bad();
        const u32 first = be32(p + 12), count = be32(p + 16);
        // The sum is done in 64 bits because a 32-bit count from the font could wrap and pass the
        // test.
        if ((u64)20 + 2ull * count > length) return bad();
        for (u32 i = 0; i < count; i++)
            if (!cmap_set(f, first + i, be16(p + 20 + 2 * i))) return false;
        return true;
    }
    case 12:
    case 13: {
        if (length < 16) return bad();
        const u32 groups = be32(p + 12);
        if ((u64)16 + 12ull * groups > length) return bad();
        for (u32 i = 0; i < groups; i++) {
            const u8* g = p + 16 + 12 * i;
            const u32 start = be32(g), end = be32(g + 4), glyph = be32(g + 8);
            if (start > end) return bad();
            // In format 12 glyphs rise with the codes, so the last one is tested: glyph 10 for
            // codes 0x20 to 0x7E ends at 104. Format 13 gives one glyph to the whole group, so
            // only that one is tested.
            if (format == 12 && (glyph >= f.glyph_count || (u64)glyph + (end - start) >= f.glyph_count)) return bad();
            if (format == 13 && glyph >= f.glyph_count) return bad();
            // Refuses a group reaching beyond plane 31 before any of its codes are set, which also
            // bounds the loop below.
            if (end >> 16 >= 32) {
                f.error = ERR_NOMEM;
                return false;
            }
            for (u32 c = start; c <= end; c++) {
                if (!cmap_set(f, c, format == 12 ? glyph + (c - start) : glyph)) return false;
                if (c == 0xFFFFFFFFu) break;
            }
        }
        return true;
    }
    default: return bad();
    }
}

} // namespace

// Chooses the best ranked subtable, reads it again from the stream and expands it into the face's
// pages. It needs ttface_parse_cmap for the list and ttface_parse_maxp for the glyph count: with a
// count of 0 even glyph 0 is out of range and a subtable that sets any code fails.
ErrorCode ttface_build_cmap(FontFace* face)
{
    FontTable* t = face->d.cmap;
    const CmapCopy* c = t ? (const CmapCopy*)t->parsed : nullptr;
    if (!c || !c->count) return TTERR_TABLE_LACKED;
    const CmapRecord* best = nullptr;
    const CmapRecord* records = cmap_records(c);
    // The strict comparison keeps the earlier of two records with equal priority.
    for (u32 i = 0; i < c->count; i++)
        if (records[i].priority && (!best || records[i].priority > best->priority)) best = &records[i];
    if (!best) return TTERR_TABLE_LACKED;
    face->d.symbol = best->platform == 3 && best->encoding == 0;
    // An older map is dropped before the new one is read, so a failure from here on leaves the
    // face without a map.
    ttface_cmap_free(face);
    // The subtable must fit the shared scratch buffer in one piece, since cmap_fill works on it in
    // memory. The buffer must not be reused until the fill is over.
    if (best->length >= TT_SCRATCH_SIZE) return err_sys(ERROR_INSUFFICIENT_BUFFER);
    if (ErrorCode e = ttface_stream(face)) return e;
    Stream* s = face->stream;
    if (ErrorCode e = stream_seek(s, best->offset, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = tttable_read(t, s, tt.scratch, best->length)) return e;
    CmapFill f = {(CmapPages*)mem_alloc_moderated_zero(sizeof(CmapPages)), face->d.glyph_count, 0, 0};
    if (!f.pages) return ERR_NOMEM;
    // Attached before filling so that ttface_cmap_free can release a half-filled map on failure.
    face->d.cmap_pages = f.pages;
    if (!cmap_fill(f, tt.scratch, best->length, best->format)) {
        ttface_cmap_free(face);
        return err_sys(f.error);
    }
    // Counts planes up to the highest mapped code: 0x1F600 gives 2, and a map with no glyphs still
    // gives 1.
    f.pages->plane_count = (u8)((f.highest >> 16) + 1);
    return 0;
}
