// Property sets: small stores of named, typed values kept in insertion order,
// and their line-oriented text form (name=K:value, ended by a "." line).
#pragma once

#include "foundation/base.h"

// Framework texts 0x30005 "[Settings] Syntax error." and 0x30001
// "Insufficient memory.".
#ifndef ERR_SETTINGS_SYNTAX
#define ERR_SETTINGS_SYNTAX ERRCODE_FROM_TEXT(0x30005u)
#endif
#define PROPSET_NOT_FOUND 1168u  // ERROR_NOT_FOUND
#define PROPSET_NO_MORE 259u     // ERROR_NO_MORE_ITEMS: end of a set in the text
#define PROPSET_TEXT_CUT 122u    // ERROR_INSUFFICIENT_BUFFER: the text did not fit

#define PROPSET_NAME_MAX 95u
#define PROPSET_DATA_MAX 65535u

// One value; a zero-filled 128-byte block. Data of A, W and R values lies
// right after the name's zero when it fits in the name area, else in a block
// of its own; value.p points at it either way.
struct PropertyEntry {
    union {
        i64 i;
        float f;
        double d;
        void* p;
        u64 bits;
    } value;
    PropertyEntry* next_in_bucket;
    PropertyEntry* next_in_order;
    u32 hash;
    u8 kind;          // 'I', 'F', 'D', 'A', 'W', 'R'; 0 until a value is set
    u8 inline_offset; // name length + 1 (made even for W) for inline data, else 0
    u16 length;       // bytes of A, W and R data (terminator included for A, W)
    char name[96];
};
static_assert(sizeof(PropertyEntry) == 128, "one 128-byte block per entry");

struct PropertySet {
    PropertyEntry* first;
    PropertyEntry* last;
    PropertyEntry** buckets;
    u32 bucket_count; // always 32
    u32 bucket_bits;  // always 5
};

PropertySet* propset_create();
void propset_free(PropertySet** var);
// The entry with that hash and name, or null; when absent and link is given,
// *link receives the empty link at the end of the name's bucket chain.
PropertyEntry* propset_find(PropertySet* set, const char* name, u32 hash, PropertyEntry*** link);
// I and D take 8 bytes, F 4; A, W and R copy size bytes (terminator included
// for A and W).
ErrorCode propset_set(PropertySet* set, const char* name, char kind, const void* data, u32 size);
ErrorCode propset_set_int(PropertySet* set, const char* name, i32 value);
ErrorCode propset_set_str(PropertySet* set, const char* name, const char* text);
ErrorCode propset_set_wstr(PropertySet* set, const char* name, const wchar_t* text);
// Generic read with conversion between the numeric kinds; capacity (bytes)
// bounds A and W and must equal the stored length for R. length (may be null)
// receives the stored length of A, W and R values even when they do not fit.
ErrorCode propset_get(PropertySet* set, const char* name, char kind, void* out, u32 capacity, u32* length);
ErrorCode propset_get_int32(PropertySet* set, const char* name, i32* out);
ErrorCode propset_get_int64(PropertySet* set, const char* name, i64* out);
ErrorCode propset_get_float(PropertySet* set, const char* name, float* out);
ErrorCode propset_get_bytes(PropertySet* set, const char* name, void* out, u32 size);
ErrorCode propset_get_wstr(PropertySet* set, const char* name, wchar_t* out, u32 capacity);

// Text form. The writer appends the set's lines at *pos of a buffer of size
// bytes. With end_line a "." line follows and *pos is left on the text's
// terminating zero; without it *pos is one past the zero. A text cut at the
// buffer's end gives PROPSET_TEXT_CUT.
ErrorCode propset_write_text(char* buffer, u32 size, bool end_line, u32* pos, PropertySet* set);
// Parses one set from *pos (0 when pos is null) of a zero-terminated text into
// a new set stored in *result. On failure *result is left as it was, *pos and
// *line tell where the failing line begins and how many lines came before it,
// and with a source name a syntax error is logged as "%s(%d) : Syntax error.".
// length is not used: the text ends at its zero byte.
ErrorCode propset_read_text(PropertySet** result, const char* text, u32 length, const wchar_t* source,
                            u32* pos, u32* line);
// One line into the set: PROPSET_NO_MORE without moving at the zero byte or a
// "." line; 0 with *pos at the next line; else the error (the set unchanged).
ErrorCode propset_read_line(PropertySet* set, const char* text, u32* pos);
// Nothing may stand between *pos and the line end, which is stepped over.
ErrorCode propset_expect_line_end(const char* text, u32* pos);
