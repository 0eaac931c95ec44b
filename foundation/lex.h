// Line lexer of the settings texts: blank skipping, identifiers, words, line
// ends, decimal and hexadecimal numbers, on 8-bit and UTF-16 text. A text is a
// zero-terminated string and an index that each call advances.
#pragma once

#include "foundation/base.h"

// Character classes of the lexer: those of the shared character table
// (foundation/chars.h).
#define LEX_LINE_END 0x01u
#define LEX_BLANK 0x02u
#define LEX_PUNCT 0x04u
#define LEX_DIGIT 0x08u
#define LEX_HEX 0x10u
#define LEX_LETTER 0x20u
#define LEX_SIGN 0x40u

u8 lex_class(u32 ch);

// Skips blanks and returns the next byte, consuming it unless it is the
// terminating zero.
int lex_next_char(const char* text, u32* pos);
// Skips blanks and consumes the next byte (not the terminating zero); true
// when it was ch.
bool lex_expect_char(const char* text, u32* pos, char ch);
// Skips blanks, then takes the longest run of bytes whose class shares a bit
// with mask. At most size - 1 of them are copied and the buffer is terminated;
// the position moves past the whole run. Returns the copied length; run_length
// (may be null) receives the whole run's length, so that a caller can tell a
// cut run.
u32 lex_read_class(const char* text, u32* pos, char* buf, u32 size, u32* run_length, u32 mask);
u32 lex_read_ident(const char* text, u32* pos, char* buf, u32 size, u32* run_length);
u32 lex_read_word(const char* text, u32* pos, char* buf, u32 size, u32* run_length);
// Every byte up to the next CR, LF or terminating zero, blanks included; the
// position stays on the line end.
u32 lex_read_to_eol(const char* text, u32* pos, char* buf, u32 size, u32* run_length);
// Skips bytes up to 32 that are not line ends; a CR, LF or CR LF is consumed
// and gives 10; the terminating zero gives 0 (not consumed); a byte above 32
// is returned without being consumed.
int lex_next_line_char(const char* text, u32* pos);

// 2n upper-case hexadecimal digits and a terminating zero.
void lex_hex_encode(char* buf, u32 n, const void* bytes);
// Decodes pairs of hexadecimal digits into at most n bytes, stopping at the
// first pair that holds another character; returns the bytes decoded.
u32 lex_hex_decode(void* out, u32 n, const char* text);

bool lex_wexpect_char(const wchar_t* text, u32* pos, wchar_t ch);
u32 lex_wread_class(const wchar_t* text, u32* pos, wchar_t* buf, u32 size, u32* run_length, u32 mask);
u32 lex_wread_word(const wchar_t* text, u32* pos, wchar_t* buf, u32 size, u32* run_length);

// At most n (below 32) decimal digits from start, clamped to 0xFFFFFFFF; no
// digit gives 0 with *end = start.
u32 lex_parse_u32(const char* text, u32 start, u32 n, u32* end);
u32 lex_wparse_u32(const wchar_t* text, u32 start, u32 n, u32* end);
// At most n digits; more than 20, or 20 above 18446744073709551615, give all
// ones.
u64 lex_wparse_u64(const wchar_t* text, u32 start, u32 n, u32* end);
// A decimal digit at the index; with no_leading_zero a "0" counts only when no
// digit follows it.
bool lex_wis_number(const wchar_t* text, u32 index, bool no_leading_zero);
