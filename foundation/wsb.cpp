/*
 * Appends, formats and copies text into buffers owned by the caller, in UTF-16 and 8-bit form.
 * Nearly all the work sits in templates shared by both character types; the exported functions
 * forward to them, except wsb_fill, which writes to its builder directly. A builder has to be
 * initialised first, and each append then starts at length and leaves a zero behind the new text.
 * The format and copy functions take a bare buffer and start at its beginning.
 */
#include "foundation/wsb.h"

#include "foundation/memprim.h"

#include <cstdio>
#include <cwchar>
#include <cstring>

namespace {

template <class C> size_t text_len_max(const C* s, size_t max)
{
    // The bound is tested before the character is read, so s[max] is never touched and s needs no
    // terminator within max.
    size_t n = 0;
    while (n < max && s[n] != 0) n++;
    return n;
}

template <class B, class C> void sb_init(B* sb, C* buffer, u32 n)
{
    // With n = 8 the capacity is 7 and buf[7] stays reserved for the zero. With n = 1 the capacity
    // is 0, so appends leave the text empty.
    sb->buf = buffer;
    sb->capacity = n - 1;
    sb->length = 0;
    buffer[0] = 0;
    buffer[n - 1] = 0;
}

// Copies at most count characters (stopping at a zero in the text, so a short
// text is never read past its end), cut at the free room.
template <class B, class C> u32 sb_put(B* sb, const C* text, size_t count)
{
    // The count is cut to the free room before the text is measured, which is why callers may pass
    // a huge count. With capacity 7, length 5 and text "abcd", room is 2, "ab" is copied, the zero
    // lands on buf[7] and 7 is returned.
    size_t room = sb->capacity - sb->length;
    if (count > room) count = room;
    count = text ? text_len_max(text, count) : 0;
    C* dst = sb->buf + sb->length;
    for (size_t i = 0; i < count; i++) dst[i] = text[i];
    dst[count] = 0;
    return sb->length + (u32)count;
}

template <class B, class C> void sb_append_n(B* sb, const C* text, size_t count)
{
    if (!text || count == 0 || sb->length >= sb->capacity) return;
    sb->length = sb_put(sb, text, count);
}

int fmt_bounded(wchar_t* out, size_t limit, const wchar_t* format, va_list args)
{
    return _vsnwprintf(out, limit, format, args);
}

int fmt_bounded(char* out, size_t limit, const char* format, va_list args)
{
    return _vsnprintf(out, limit, format, args);
}

// The C library may stop at the limit without a terminator; the zero kept at
// buf[capacity] bounds the measurement.
template <class B, class C> void sb_vappendf(B* sb, const C* format, va_list args)
{
    if (!format) return;
    size_t room = sb->capacity - sb->length;
    if (room == 0) return;
    C* dst = sb->buf + sb->length;
    // The result is ignored because the C library returns a negative number when the text is cut,
    // so the length is measured afterwards. With room 3 and output "12345", "123" is stored and n
    // becomes 3.
    fmt_bounded(dst, room, format, args);
    size_t n = text_len_max(dst, room);
    dst[n] = 0;
    sb->length += (u32)n;
}

template <class C> u32 sb_vformat(C* buffer, u32 n, const C* format, va_list args)
{
    // Clearing both ends first gives an empty text for a null format, and a terminator when the
    // output fills all n - 1 characters.
    buffer[0] = 0;
    buffer[n - 1] = 0;
    if (!format || n == 1) return 0;
    fmt_bounded(buffer, n - 1, format, args);
    size_t len = text_len_max(buffer, (size_t)n - 1);
    buffer[len] = 0;
    return (u32)len;
}

template <class C> u32 sb_copy(C* buffer, u32 n, const C* text)
{
    size_t len = text ? text_len_max(text, (size_t)n - 1) : 0;
    for (size_t i = 0; i < len; i++) buffer[i] = text[i];
    buffer[len] = 0;
    return (u32)len;
}

} // namespace

void wsb_init(WStrBuilder* sb, wchar_t* buffer, u32 n) { sb_init(sb, buffer, n); }

void wsb_append(WStrBuilder* sb, const wchar_t* text)
{
    // The maximum count stands for the whole text; sb_put reduces it to the free room.
    if (text) sb_append_n(sb, text, (size_t)-1);
}

void wsb_append_n(WStrBuilder* sb, const wchar_t* text, size_t count) { sb_append_n(sb, text, count); }

u32 wsb_put(WStrBuilder* sb, const wchar_t* text, size_t count) { return sb_put(sb, text, count); }

void wsb_fill(WStrBuilder* sb, wchar_t ch, size_t count)
{
    size_t room = sb->capacity - sb->length;
    if (count > room) count = room;
    if (count == 0) return;
    mem_fill16(sb->buf + sb->length, (u16)ch, count);
    sb->length += (u32)count;
    sb->buf[sb->length] = 0;
}

void wsb_appendf(WStrBuilder* sb, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    sb_vappendf(sb, format, args);
    va_end(args);
}

void wsb_vappendf(WStrBuilder* sb, const wchar_t* format, va_list args) { sb_vappendf(sb, format, args); }

u32 wsb_format(wchar_t* buffer, u32 n, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 len = sb_vformat(buffer, n, format, args);
    va_end(args);
    return len;
}

u32 wsb_vformat(wchar_t* buffer, u32 n, const wchar_t* format, va_list args)
{
    return sb_vformat(buffer, n, format, args);
}

u32 wsb_copy(wchar_t* buffer, u32 n, const wchar_t* text) { return sb_copy(buffer, n, text); }

void asb_init(AStrBuilder* sb, char* buffer, u32 n) { sb_init(sb, buffer, n); }

void asb_append(AStrBuilder* sb, const char* text)
{
    if (text) sb_append_n(sb, text, (size_t)-1);
}

void asb_append_n(AStrBuilder* sb, const char* text, size_t count) { sb_append_n(sb, text, count); }

u32 asb_put(AStrBuilder* sb, const char* text, size_t count) { return sb_put(sb, text, count); }

void asb_appendf(AStrBuilder* sb, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    sb_vappendf(sb, format, args);
    va_end(args);
}

void asb_vappendf(AStrBuilder* sb, const char* format, va_list args) { sb_vappendf(sb, format, args); }

u32 asb_format(char* buffer, u32 n, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    u32 len = sb_vformat(buffer, n, format, args);
    va_end(args);
    return len;
}

u32 asb_vformat(char* buffer, u32 n, const char* format, va_list args) { return sb_vformat(buffer, n, format, args); }

u32 asb_copy(char* buffer, u32 n, const char* text) { return sb_copy(buffer, n, text); }
