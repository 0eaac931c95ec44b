// Character classes and ASCII case maps for the lexers, and small text tests.
#pragma once

#include "foundation/base.h"

enum CharClass : u8 {
    CHAR_LINE_END = 0x01,  // NUL, LF, CR
    CHAR_BLANK = 0x02,     // TAB, space
    CHAR_PUNCT = 0x04,     // printable ASCII other than letters, digits, '_', '+', '-', '.'
    CHAR_DIGIT = 0x08,
    CHAR_HEX = 0x10,
    CHAR_WORD = 0x20,      // A-Z, a-z, '_'
    CHAR_NUMSIGN = 0x40,   // '+', '-', '.'
};

// [0, 256): class bits; [256, 512): lower-case map; [512, 768): upper-case map.
extern const u8 char_table[768];

inline u8 char_class(u8 c) { return char_table[c]; }
inline u8 char_lower(u8 c) { return char_table[256 + c]; }

// Codes above 255 are returned unchanged.
u32 char_upper(u32 code);
// In place; units 0..255 through the table. Returns the length.
u32 char_wcs_upper(wchar_t* text);
// In place; returns 0.
u32 char_wcs_lower(wchar_t* text);
// An optional sign, a digit, then digits and at most one '.', to the end.
bool text_is_number(const wchar_t* text);
