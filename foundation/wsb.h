// Bounded UTF-16 and 8-bit text builders. Every text the program formats goes
// through one of these: the output is cut silently at the buffer's end and the
// buffer is always zero-terminated.
#pragma once

#include "foundation/base.h"

#include <cstdarg>

// Over a caller's buffer of n characters: capacity = n - 1, buffer[n - 1] and
// buffer[length] are always 0.
struct WStrBuilder {
    wchar_t* buf;
    u32 capacity;
    u32 length;
};

struct AStrBuilder {
    char* buf;
    u32 capacity;
    u32 length;
};

// n must be at least 1.
void wsb_init(WStrBuilder* sb, wchar_t* buffer, u32 n);
// Appends a zero-terminated text; a null text is ignored.
void wsb_append(WStrBuilder* sb, const wchar_t* text);
// Appends the first count characters; null or 0 is ignored.
void wsb_append_n(WStrBuilder* sb, const wchar_t* text, size_t count);
// Copies up to count characters after the current text and terminates; returns
// the resulting length without storing it.
u32 wsb_put(WStrBuilder* sb, const wchar_t* text, size_t count);
void wsb_fill(WStrBuilder* sb, wchar_t ch, size_t count);
// Microsoft conventions: %s is UTF-16, %S 8-bit, %I64d/%I64X 64-bit.
void wsb_appendf(WStrBuilder* sb, const wchar_t* format, ...);
void wsb_vappendf(WStrBuilder* sb, const wchar_t* format, va_list args);
// Formats into a buffer of n characters; returns the length.
u32 wsb_format(wchar_t* buffer, u32 n, const wchar_t* format, ...);
u32 wsb_vformat(wchar_t* buffer, u32 n, const wchar_t* format, va_list args);
// Copies at most n - 1 characters and terminates; a null text gives "".
u32 wsb_copy(wchar_t* buffer, u32 n, const wchar_t* text);

void asb_init(AStrBuilder* sb, char* buffer, u32 n);
void asb_append(AStrBuilder* sb, const char* text);
void asb_append_n(AStrBuilder* sb, const char* text, size_t count);
u32 asb_put(AStrBuilder* sb, const char* text, size_t count);
// In 8-bit formats %s is 8-bit and %S UTF-16.
void asb_appendf(AStrBuilder* sb, const char* format, ...);
void asb_vappendf(AStrBuilder* sb, const char* format, va_list args);
u32 asb_format(char* buffer, u32 n, const char* format, ...);
u32 asb_vformat(char* buffer, u32 n, const char* format, va_list args);
u32 asb_copy(char* buffer, u32 n, const char* text);
