// The text form of property sets: one "name=K:value" line per value in the
// set's order, a set ended by a "." line or by the text's zero byte.
//
// The writer and the reader must agree byte for byte: a file written by one
// run is read by the next, and one damaged by a crash must be refused as a
// syntax error, never half read.
#include "foundation/lex.h"
#include "foundation/propset.h"

#include "foundation/err.h"
#include "foundation/utf.h"
#include "foundation/wsb.h"

#include <cstring>

namespace {

const u32 k_name_buf = 128;
const u32 k_value_buf = 4096;
const u32 k_data_max = 2048;  // decoded bytes of R, A and W values
const u32 k_str_limit = 1024; // A and R values longer than this are left out
const u32 k_wstr_limit = 2048;

// ---- writer -------------------------------------------------------------

bool has_line_break(const char* s, u32 n)
{
    for (u32 i = 0; i < n; i++)
        if (s[i] == '\r' || s[i] == '\n') return true;
    return false;
}

// A UTF-16 value can go out as UTF-8 text when the reader gets back the same
// units: no line break and no unpaired surrogate.
bool wide_is_plain(const wchar_t* w, u32 n)
{
    for (u32 i = 0; i < n; i++) {
        u32 c = (u16)w[i];
        if (c == '\r' || c == '\n') return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= n || (u16)w[i + 1] < 0xDC00 || (u16)w[i + 1] > 0xDFFF) return false;
            i++;
        } else if (c >= 0xDC00 && c <= 0xDFFF) return false;
    }
    return true;
}

void append_hex(AStrBuilder* sb, const void* data, u32 n)
{
    char hex[2 * 256 + 1];
    const u8* b = (const u8*)data;
    while (n) {
        u32 k = n < 256 ? n : 256;
        lex_hex_encode(hex, k, b);
        asb_append_n(sb, hex, 2 * k);
        b += k;
        n -= k;
    }
}

void dropped(const PropertyEntry* e)
{
    err_inv(L"Property %S left out of the settings text: its value is too long.", e->name);
}

void write_entry(AStrBuilder* sb, const PropertyEntry* e)
{
    switch (e->kind) {
    case 'I':
        asb_appendf(sb, "%s=I:%I64d\n", e->name, e->value.i);
        return;
    case 'F': {
        u32 bits;
        memcpy(&bits, &e->value.f, 4);
        asb_appendf(sb, "%s=F:%u\n", e->name, bits);
        return;
    }
    case 'D':
        asb_appendf(sb, "%s=D:%I64u\n", e->name, e->value.bits);
        return;
    case 'A': {
        if (e->length > k_str_limit) return dropped(e);
        const char* s = (const char*)e->value.p;
        u32 n = (u32)strnlen(s, e->length);
        if (has_line_break(s, n)) {
            // The reader ends an S value at the first line break; such a
            // string goes out as hexadecimal, which it reads back the same.
            asb_appendf(sb, "%s=A:", e->name);
            append_hex(sb, s, n);
        } else {
            asb_appendf(sb, "%s=S:", e->name);
            asb_append_n(sb, s, n);
        }
        asb_append(sb, "\n");
        return;
    }
    case 'R':
        if (e->length > k_str_limit) return dropped(e);
        asb_appendf(sb, "%s=R:", e->name);
        append_hex(sb, e->value.p, e->length);
        asb_append(sb, "\n");
        return;
    case 'W': {
        if (e->length > k_wstr_limit) return dropped(e);
        const wchar_t* w = (const wchar_t*)e->value.p;
        u32 units = e->length / 2;
        while (units && w[units - 1] == 0) units--;
        if (wide_is_plain(w, units)) {
            char utf8[4096];
            u64 r = utf8_from_utf16(utf8, sizeof utf8, w, units);
            asb_appendf(sb, "%s=U:", e->name);
            asb_append_n(sb, utf8, (u32)r);
        } else {
            if (2 * units * 2 > k_value_buf - 1) return dropped(e);
            asb_appendf(sb, "%s=W:", e->name);
            append_hex(sb, w, 2 * units);
        }
        asb_append(sb, "\n");
        return;
    }
    default:
        return;
    }
}

} // namespace

ErrorCode propset_write_text(char* buffer, u32 size, bool end_line, u32* pos, PropertySet* set)
{
    if (!buffer || !pos || *pos >= size) return 87;
    AStrBuilder sb;
    asb_init(&sb, buffer + *pos, size - *pos);
    // Each line is made whole first, so that a text that does not fit ends
    // after its last complete line and the caller learns that it was cut.
    static thread_local char line[2 * k_value_buf + 2 * k_name_buf];
    bool cut = false;
    for (PropertyEntry* e = set ? set->first : nullptr; e; e = e->next_in_order) {
        AStrBuilder lb;
        asb_init(&lb, line, sizeof line);
        write_entry(&lb, e);
        if (lb.length > sb.capacity - sb.length) {
            cut = true;
            break;
        }
        asb_append_n(&sb, line, lb.length);
    }
    if (end_line && !cut) {
        if (sb.capacity - sb.length < 2) cut = true;
        else asb_append(&sb, ".\n");
    }
    *pos += sb.length + (end_line ? 0 : 1);
    if (cut) {
        err_inv(L"Settings text cut at %u bytes.", size);
        return PROPSET_TEXT_CUT;
    }
    return 0;
}

// ---- reader -------------------------------------------------------------

namespace {

ErrorCode syntax(const wchar_t* message)
{
    if (message) err_inv(message);
    return ERR_SETTINGS_SYNTAX;
}

// A hand-edited value must not cost the whole file: a decimal reads its
// leading digits, stops at the first other character and caps at the limit
// (no digit at all reads as 0).
u64 parse_dec(const char* w, u64 limit)
{
    u64 v = 0;
    for (; *w >= '0' && *w <= '9'; w++) {
        u32 d = (u32)(*w - '0');
        v = v > (limit - d) / 10 ? limit : v * 10 + d;
    }
    return v;
}

// Optional sign, then digits, saturating at the 64-bit limits.
i64 parse_i64(const char* w)
{
    bool neg = false;
    if (*w == '+' || *w == '-') neg = *w++ == '-';
    u64 v = parse_dec(w, neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull);
    return neg ? (i64)(0 - v) : (i64)v;
}

// Whole pairs of hexadecimal digits only; a damaged value is refused rather
// than stored with undefined bytes.
bool parse_hex(const char* w, u32 n, u8* out, u32* bytes)
{
    if (n % 2 || n / 2 > k_data_max) return false;
    if (lex_hex_decode(out, n / 2, w) != n / 2) return false;
    *bytes = n / 2;
    return true;
}

struct Value {
    char kind;
    u32 size;
    union {
        u64 bits;
        u8 bytes[k_value_buf + 2];
        wchar_t units[k_value_buf / 2 + 1];
    };
};

ErrorCode read_value(const char* text, u32* pos, char letter, Value* v)
{
    char word[k_value_buf];
    u32 run = 0;
    switch (letter) {
    case 'S': {
        u32 n = lex_read_to_eol(text, pos, (char*)v->bytes, k_value_buf, &run);
        if (run != n) return syntax(L"Value too long.");
        v->bytes[n] = 0;
        v->kind = 'A';
        v->size = n + 1;
        return 0;
    }
    case 'U': {
        u32 n = lex_read_to_eol(text, pos, word, k_value_buf, &run);
        if (run != n) return syntax(L"Value too long.");
        u64 r = utf16_from_utf8(v->units, k_value_buf / 2 + 1, word, n);
        if ((u32)(r >> 32) != n) return syntax(L"Value too long.");
        v->units[(u32)r] = 0;
        v->kind = 'W';
        v->size = 2 * ((u32)r + 1);
        return 0;
    }
    case 'I':
    case 'F':
    case 'D':
    case 'R':
    case 'A':
    case 'W':
        break;
    default:
        return ERR_SETTINGS_SYNTAX;
    }
    u32 n = lex_read_word(text, pos, word, k_value_buf, &run);
    // The writer gives an empty R value (and the reader takes empty A and W
    // values) as no digits at all; a number needs at least one.
    bool hex_kind = letter == 'R' || letter == 'A' || letter == 'W';
    if (n == 0 && (!hex_kind || text[*pos] == ' ' || text[*pos] == '\t')) return syntax(L"Value not found.");
    if (run != n) return syntax(L"Value too long.");
    switch (letter) {
    case 'I': {
        v->kind = 'I';
        v->bits = (u64)parse_i64(word);
        return 0;
    }
    case 'F': {
        v->kind = 'F';
        u32 b32 = (u32)parse_dec(word, 0xFFFFFFFFull);
        v->bits = 0;
        memcpy(v->bytes, &b32, 4);
        return 0;
    }
    case 'D':
        v->bits = parse_dec(word, ~0ull);
        v->kind = 'D';
        return 0;
    default:
        break;
    }
    u8 data[k_data_max];
    u32 bytes = 0;
    if (!parse_hex(word, n, data, &bytes)) return syntax(L"Value is not valid hexadecimal.");
    if (letter == 'R') {
        memcpy(v->bytes, data, bytes);
        v->kind = 'R';
        v->size = bytes;
    } else if (letter == 'A') {
        u32 k = (u32)strnlen((const char*)data, bytes);
        memcpy(v->bytes, data, k);
        v->bytes[k] = 0;
        v->kind = 'A';
        v->size = k + 1;
    } else {
        if (bytes % 2) return syntax(L"Value is not valid hexadecimal.");
        u32 k = 0;
        while (k < bytes / 2 && (data[2 * k] | data[2 * k + 1])) {
            v->units[k] = (wchar_t)(data[2 * k] | data[2 * k + 1] << 8);
            k++;
        }
        v->units[k] = 0;
        v->kind = 'W';
        v->size = 2 * (k + 1);
    }
    return 0;
}

} // namespace

ErrorCode propset_expect_line_end(const char* text, u32* pos)
{
    char rest[4];
    u32 run = 0;
    u32 p = *pos;
    lex_read_to_eol(text, &p, rest, sizeof rest, &run);
    if (run) {
        *pos = p;
        return ERR_SETTINGS_SYNTAX;
    }
    int c = lex_next_line_char(text, &p);
    *pos = p;
    return (c == 10 || c == 0) ? 0 : ERR_SETTINGS_SYNTAX;
}

ErrorCode propset_read_line(PropertySet* set, const char* text, u32* pos)
{
    u32 p = *pos;
    if (text[p] == 0 || text[p] == '.') return PROPSET_NO_MORE;
    char name[k_name_buf];
    u32 run = 0;
    u32 n = lex_read_ident(text, &p, name, sizeof name, &run);
    if (n == 0) return syntax(L"Value name not found.");
    if (run > PROPSET_NAME_MAX) return syntax(L"Illegal length of the property name.");
    if (!lex_expect_char(text, &p, '=')) return syntax(L"Equal sign not found.");
    char letter = (char)lex_next_char(text, &p);
    if (!lex_expect_char(text, &p, ':')) return syntax(L"Type delimiter not found.");
    static thread_local Value v; // 4 KB: kept off small worker stacks
    ErrorCode r = read_value(text, &p, letter, &v);
    if (r) return r;
    // The whole line is checked before anything is stored, so that a refused
    // line leaves the set as it was.
    r = propset_expect_line_end(text, &p);
    if (r) return r;
    switch (v.kind) {
    case 'I':
    case 'D':
        r = propset_set(set, name, v.kind, &v.bits, 8);
        break;
    case 'F':
        r = propset_set(set, name, 'F', v.bytes, 4);
        break;
    default:
        r = propset_set(set, name, v.kind, v.bytes, v.size);
        break;
    }
    if (r == 0) *pos = p;
    return r;
}

ErrorCode propset_read_text(PropertySet** result, const char* text, u32 length, const wchar_t* source,
                            u32* pos, u32* line)
{
    (void)length;
    u32 p = pos ? *pos : 0;
    u32 count = line ? *line : 0;
    PropertySet* set = propset_create();
    if (!set) return ERR_NOMEM;
    ErrorCode r;
    while ((r = propset_read_line(set, text, &p)) == 0) count++;
    if (r == PROPSET_NO_MORE) {
        if (text[p] == 0) {
            p++;
            r = 0;
        } else {
            u32 q = p + 1;
            r = propset_expect_line_end(text, &q);
            if (r == 0) {
                count++;
                p = q;
            }
        }
    }
    if (pos) *pos = p;
    if (line) *line = count;
    if (r) {
        propset_free(&set);
        if (source && r == ERR_SETTINGS_SYNTAX) err_inv(L"%s(%d) : Syntax error.", source, (int)count);
        return r;
    }
    *result = set;
    return 0;
}
