// UTF-16 <-> UTF-8 conversion. Both converters return the count of output
// units written (without the terminator) in the low 32 bits and the count of
// input units consumed in the high 32 bits. They never write beyond the output
// size and always terminate a non-empty output; input that does not fit stays
// unconsumed.
#pragma once

#include "foundation/base.h"

// in_length in UTF-16 units, or -1 for a zero-terminated input. Unpaired
// surrogates become U+FFFD; a high surrogate that ends the input is left
// unconsumed (its partner may come with the next piece).
u64 utf8_from_utf16(char* out, i64 out_size, const wchar_t* in, i64 in_length);
// in_length in bytes, or -1 for a zero-terminated input. Malformed, overlong,
// five- and six-byte forms become U+FFFD; a form cut by the input's end is left
// unconsumed.
u64 utf16_from_utf8(wchar_t* out, i64 out_size, const char* in, i64 in_length);

inline u32 utf_written(u64 r) { return (u32)r; }
inline u32 utf_consumed(u64 r) { return (u32)(r >> 32); }
