/*
 * Builds one 768-byte table at compile time, holding classes, lower case and upper case in turn,
 * and answers the case and number queries from it or by direct comparison. The table is made of
 * constants, so it is ready before any dynamic initialiser runs.
 */
#include "foundation/chars.h"

namespace {

// The order matters: A-F and a-f must be tested before the general letters to gain the hex bit,
// and the signs before the punctuation range that contains them. Other control codes and 127 to
// 255 get no class.
constexpr u8 class_of(int c)
{
    if (c == 0 || c == 10 || c == 13) return CHAR_LINE_END;
    if (c == 9 || c == 32) return CHAR_BLANK;
    if (c >= '0' && c <= '9') return CHAR_DIGIT | CHAR_HEX;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) return CHAR_WORD | CHAR_HEX;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_') return CHAR_WORD;
    if (c == '+' || c == '-' || c == '.') return CHAR_NUMSIGN;
    if (c >= 33 && c <= 126) return CHAR_PUNCT;
    return 0;
}

struct Table {
    u8 v[768];
};

constexpr Table make_table()
{
    Table t{};
    for (int c = 0; c < 256; c++) {
        t.v[c] = class_of(c);
        t.v[256 + c] = (u8)(c >= 'A' && c <= 'Z' ? c + 32 : c);
        // Only ASCII letters are mapped, so 0xE9 stays 0xE9.
        t.v[512 + c] = (u8)(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return t;
}

constexpr Table k_table = make_table();

} // namespace

extern const u8 char_table[768];
const u8 char_table[768] = {
#define CT(i) k_table.v[i]
#define CT8(i) CT(i), CT(i + 1), CT(i + 2), CT(i + 3), CT(i + 4), CT(i + 5), CT(i + 6), CT(i + 7)
#define CT64(i) CT8(i), CT8(i + 8), CT8(i + 16), CT8(i + 24), CT8(i + 32), CT8(i + 40), CT8(i + 48), CT8(i + 56)
    CT64(0), CT64(64), CT64(128), CT64(192), CT64(256), CT64(320),
    CT64(384), CT64(448), CT64(512), CT64(576), CT64(640), CT64(704),
#undef CT64
#undef CT8
#undef CT
};

u32 char_upper(u32 code) { return code < 256 ? char_table[512 + code] : code; }

u32 char_wcs_upper(wchar_t* text)
{
    u32 n = 0;
    for (; text[n]; n++)
        if ((u16)text[n] < 256) text[n] = char_table[512 + (u16)text[n]];
    return n;
}

u32 char_wcs_lower(wchar_t* text)
{
    for (u32 n = 0; text[n]; n++)
        if ((u16)text[n] < 256) text[n] = char_table[256 + (u16)text[n]];
    return 0;
}

// Accepts +1.5 and 1. but refuses .5, a lone sign, 1.2.3 and null.
bool text_is_number(const wchar_t* text)
{
    if (!text) return false;
    const wchar_t* p = text;
    if (*p == L'+' || *p == L'-') p++;
    if (*p < L'0' || *p > L'9') return false;
    bool point = false;
    for (p++; *p; p++) {
        if (*p == L'.') {
            if (point) return false;
            point = true;
        } else if (*p < L'0' || *p > L'9') {
            return false;
        }
    }
    return true;
}
