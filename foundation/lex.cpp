// Line lexer of the settings texts.
#include "foundation/lex.h"

#include "foundation/chars.h"

namespace {

// Scans zero-terminated 8-bit and wide text and converts between bytes and hexadecimal digits. The
// token readers move an index that the caller holds, while the number parsers take a start by
// value and report where they stopped through an optional end pointer. The class, identifier, word
// and rest-of-line readers of both widths end in one template that measures a run and copies what
// fits. Scans stop at the terminating zero, so a starting index must not lie beyond it.
inline bool is_blank(u32 c) { return c == ' ' || c == '\t'; }

inline int hex_value(u8 c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

template <class Ch>
u32 read_run(const Ch* text, u32* pos, Ch* buf, u32 size, u32* run_length, u32 mask, bool skip_blanks)
{
    u32 p = *pos;
    if (skip_blanks)
        while (is_blank((u32)text[p])) p++;
    u32 start = p;
    // A zero mask selects the rest-of-line mode, so a class read given mask 0 runs to the line end
    // instead of matching nothing. A negative char widens to a value far above 127, gets class 0
    // and ends a masked run.
    if (mask)
        while (text[p] && (lex_class((u32)text[p]) & mask)) p++;
    else
        while (text[p] && text[p] != '\r' && text[p] != '\n') p++;
    u32 run = p - start;
    u32 copied = 0;
    // A null buffer or size 0 only measures: the result is 0, yet the position and run_length are
    // still set. With size 4 and a run of 6, three characters and the terminator are stored,
    // run_length is 6 and the position passes all six.
    if (buf && size) {
        copied = run < size - 1 ? run : size - 1;
        for (u32 i = 0; i < copied; i++) buf[i] = text[start + i];
        buf[copied] = 0;
    }
    if (run_length) *run_length = run;
    *pos = p;
    return copied;
}

} // namespace

// The shared character table; bytes from 0x80 up have no class there, and
// UTF-16 units from 128 up have none either.
u8 lex_class(u32 ch) { return ch < 128 ? char_table[ch] : 0; }

int lex_next_char(const char* text, u32* pos)
{
    u32 p = *pos;
    while (is_blank((u8)text[p])) p++;
    // Reading the byte as unsigned returns 0x80 and up as 128 to 255, never as a negative number.
    u8 c = (u8)text[p];
    if (c) p++;
    *pos = p;
    return c;
}

bool lex_expect_char(const char* text, u32* pos, char ch)
{
    u32 p = *pos;
    while (is_blank((u8)text[p])) p++;
    char c = text[p];
    if (c) p++;
    *pos = p;
    // A mismatch has consumed the character too, so a caller that wants to try something else must
    // keep the old position. At the end of the text the result is false even when ch is zero.
    return c && c == ch;
}

u32 lex_read_class(const char* text, u32* pos, char* buf, u32 size, u32* run_length, u32 mask)
{
    return read_run(text, pos, buf, size, run_length, mask, true);
}

u32 lex_read_ident(const char* text, u32* pos, char* buf, u32 size, u32* run_length)
{
    return lex_read_class(text, pos, buf, size, run_length, LEX_LETTER | LEX_DIGIT);
}

u32 lex_read_word(const char* text, u32* pos, char* buf, u32 size, u32* run_length)
{
    return lex_read_class(text, pos, buf, size, run_length, LEX_LETTER | LEX_DIGIT | LEX_SIGN);
}

u32 lex_read_to_eol(const char* text, u32* pos, char* buf, u32 size, u32* run_length)
{
    return read_run(text, pos, buf, size, run_length, 0, false);
}

int lex_next_line_char(const char* text, u32* pos)
{
    u32 p = *pos;
    for (;;) {
        u8 c = (u8)text[p];
        if (c == 0) {
            *pos = p;
            return 0;
        }
        if (c == '\r' || c == '\n') {
            // The byte at p is not zero here, so p + 1 is at most the terminator. Taking CR LF in
            // one step keeps it from counting as two line ends.
            p += (c == '\r' && text[p + 1] == '\n') ? 2 : 1;
            *pos = p;
            return 10;
        }
        if (c > 32) {
            *pos = p;
            return c;
        }
        p++;
    }
}

// The buffer must hold 2n + 1 characters; the byte 0xAF becomes "AF".
void lex_hex_encode(char* buf, u32 n, const void* bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    const u8* b = (const u8*)bytes;
    for (u32 i = 0; i < n; i++) {
        buf[2 * i] = digits[b[i] >> 4];
        buf[2 * i + 1] = digits[b[i] & 15];
    }
    buf[2 * n] = 0;
}

u32 lex_hex_decode(void* out, u32 n, const char* text)
{
    u8* o = (u8*)out;
    u32 i = 0;
    for (; i < n; i++) {
        int hi = hex_value((u8)text[2 * i]);
        if (hi < 0) break;
        // The low digit is read only after a valid high one, so an odd digit count never reads
        // past the terminator: "4F7" with n = 2 stores 0x4F and returns 1.
        int lo = hex_value((u8)text[2 * i + 1]);
        if (lo < 0) break;
        o[i] = (u8)(hi << 4 | lo);
    }
    return i;
}

bool lex_wexpect_char(const wchar_t* text, u32* pos, wchar_t ch)
{
    u32 p = *pos;
    while (is_blank(text[p])) p++;
    wchar_t c = text[p];
    if (c) p++;
    *pos = p;
    return c && c == ch;
}

u32 lex_wread_class(const wchar_t* text, u32* pos, wchar_t* buf, u32 size, u32* run_length, u32 mask)
{
    return read_run(text, pos, buf, size, run_length, mask, true);
}

u32 lex_wread_word(const wchar_t* text, u32* pos, wchar_t* buf, u32 size, u32* run_length)
{
    return lex_wread_class(text, pos, buf, size, run_length, LEX_LETTER | LEX_DIGIT | LEX_SIGN);
}

namespace {

template <class Ch> u32 parse_u32(const Ch* text, u32 start, u32 n, u32* end)
{
    u32 p = start;
    u64 v = 0;
    // A limit of 32 or more parses nothing and gives 0 with the end at start.
    if (n < 32) {
        while (p - start < n && text[p] >= '0' && text[p] <= '9') {
            v = v * 10 + (u32)(text[p] - '0');
            if (v > 0xFFFFFFFFull) v = 0x100000000ull; // clamp; keeps the sum from overflowing
            p++;
        }
    }
    if (end) *end = p;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (u32)v;
}

} // namespace

u32 lex_parse_u32(const char* text, u32 start, u32 n, u32* end) { return parse_u32(text, start, n, end); }

u32 lex_wparse_u32(const wchar_t* text, u32 start, u32 n, u32* end) { return parse_u32(text, start, n, end); }

u64 lex_wparse_u64(const wchar_t* text, u32 start, u32 n, u32* end)
{
    u32 p = start;
    u64 v = 0;
    bool over = false;
    while (p - start < n && text[p] >= '0' && text[p] <= '9') {
        if (p - start == 20) over = true;
        u32 d = (u32)(text[p] - '0');
        // Testing before multiplying keeps v from wrapping. With v = 1844674407370955161, the
        // digit 5 still fits and gives the maximum, while 6 lowers the bound to
        // 1844674407370955160 and sets over. Later digits are still consumed, so the end lies
        // behind the whole number.
        if (v > (~0ull - d) / 10) over = true;
        else v = v * 10 + d;
        p++;
    }
    if (end) *end = p;
    return over ? ~0ull : v;
}

bool lex_wis_number(const wchar_t* text, u32 index, bool no_leading_zero)
{
    wchar_t c = text[index];
    if (c < '0' || c > '9') return false;
    if (c == '0' && no_leading_zero) {
        wchar_t next = text[index + 1];
        return !(next >= '0' && next <= '9');
    }
    return true;
}
