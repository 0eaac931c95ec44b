// Mapping plain records to property sets and back through a RecordSchema.
#include "foundation/schema.h"

#include "foundation/mem.h"

#include <cstdint>
#include <cstring>
#include <cwchar>

namespace {

// Copying through memcpy lets a value be read at any byte offset, aligned or not, without breaking
// the aliasing rules. T must be a plain type whose bytes are its value.
template <class T> T field(const void* record, u32 offset)
{
    T v;
    memcpy(&v, (const u8*)record + offset, sizeof v);
    return v;
}

template <class T> void put(void* record, u32 offset, T v) { memcpy((u8*)record + offset, &v, sizeof v); }

// A string of n units of unit bytes in a field of capacity units. An
// unterminated field is stored up to its last unit but one, so that the value
// always fits the field when it is read back.
ErrorCode store_string(PropertySet* set, const char* key, char kind, const u8* at, u32 n, u32 capacity,
                       u32 unit)
{
    // n below capacity means a zero unit was found inside the field, so it is stored together with
    // the text: 3 wide characters give (3 + 1) * 2 = 8 bytes.
    if (n < capacity) return propset_set(set, key, kind, at, (n + 1) * unit);
    u8* tmp = (u8*)mem_alloc((size_t)capacity * unit);
    if (!tmp) return ERR_NOMEM;
    // Reached only when all units are in use. With capacity 8 and unit 2, 14 bytes are copied and
    // the last 2 become the zero, so the eighth character is dropped. The record itself is not
    // touched.
    memcpy(tmp, at, (size_t)(capacity - 1) * unit);
    memset(tmp + (size_t)(capacity - 1) * unit, 0, unit);
    ErrorCode r = propset_set(set, key, kind, tmp, capacity * unit);
    mem_free(tmp);
    return r;
}

ErrorCode store_field(PropertySet* set, const SchemaEntry* f, const void* record)
{
    const u8* at = (const u8*)record + f->offset;
    i64 i;
    switch (f->kind) {
    case SCHEMA_FLAG:
    case SCHEMA_U8:
        // Zero-extended into the 8-byte integer, so a byte of 0xFF is stored as 255, not -1.
        i = *at;
        return propset_set(set, f->key, 'I', &i, 8);
    case SCHEMA_U16:
        i = field<u16>(record, f->offset);
        return propset_set(set, f->key, 'I', &i, 8);
    case SCHEMA_I32:
        i = field<i32>(record, f->offset);
        return propset_set(set, f->key, 'I', &i, 8);
    case SCHEMA_I64:
        return propset_set(set, f->key, 'I', at, 8);
    case SCHEMA_FLOAT:
        return propset_set(set, f->key, 'F', at, 4);
    case SCHEMA_DOUBLE:
        return propset_set(set, f->key, 'D', at, 8);
    case SCHEMA_BYTES:
        return propset_set(set, f->key, 'R', at, f->size);
    case SCHEMA_STR: {
        // A field of size 0 has no bytes to read, so an empty string is stored without looking at
        // the record.
        if (f->size == 0) return propset_set(set, f->key, 'A', "", 1);
        u32 n = (u32)strnlen((const char*)at, f->size);
        return store_string(set, f->key, 'A', at, n, f->size, 1);
    }
    case SCHEMA_WSTR: {
        if (f->size == 0) return propset_set(set, f->key, 'W', L"", 2);
        // Counted in 16-bit units, while offsets are in bytes, hence 2 * n. The size test comes
        // first, so nothing behind the field is read.
        u32 n = 0;
        while (n < f->size && field<u16>(record, f->offset + 2 * n)) n++;
        return store_string(set, f->key, 'W', at, n, f->size, 2);
    }
    default:
        return ERR_SETTINGS_SYNTAX;
    }
}

} // namespace

ErrorCode propset_from_struct(PropertySet** var, const RecordSchema* schema, const void* record)
{
    // Succeeds before *var is looked at, so no set is created for a null schema.
    if (!schema) return 0;
    if (!*var) {
        *var = propset_create();
        if (!*var) return ERR_NOMEM;
    }
    // The table carries no length: without a closing entry of kind 0 the loop would run past its
    // end.
    for (const SchemaEntry* f = schema; f->kind; f++) {
        ErrorCode r = store_field(*var, f, record);
        if (r) {
            propset_free(var);
            return r;
        }
    }
    return 0;
}

void propset_to_struct(PropertySet* set, const RecordSchema* schema, void* record)
{
    if (!set || !schema) return;
    u8* at;
    for (const SchemaEntry* f = schema; f->kind; f++) {
        at = (u8*)record + f->offset;
        i32 i;
        switch (f->kind) {
        case SCHEMA_FLAG:
        case SCHEMA_U8:
            // Read into a local first, so a failed lookup leaves the record alone. Only the low
            // byte is kept: 300 is written as 44.
            if (propset_get_int32(set, f->key, &i) == 0) *at = (u8)i;
            break;
        case SCHEMA_U16:
            if (propset_get_int32(set, f->key, &i) == 0) put<u16>(record, f->offset, (u16)i);
            break;
        case SCHEMA_I32:
            if (propset_get_int32(set, f->key, &i) == 0) put<i32>(record, f->offset, i);
            break;
        case SCHEMA_I64: {
            i64 v;
            if (propset_get_int64(set, f->key, &v) == 0) put<i64>(record, f->offset, v);
            break;
        }
        case SCHEMA_FLOAT: {
            float v;
            if (propset_get_float(set, f->key, &v) == 0) put<float>(record, f->offset, v);
            break;
        }
        case SCHEMA_DOUBLE: {
            double v;
            // Asks for kind D with exactly 8 bytes, where the integer and float fields go through
            // the typed getters.
            if (propset_get(set, f->key, 'D', &v, 8, nullptr) == 0) put<double>(record, f->offset, v);
            break;
        }
        case SCHEMA_BYTES:
            propset_get_bytes(set, f->key, at, f->size);
            break;
        case SCHEMA_STR:
            propset_get(set, f->key, 'A', at, f->size, nullptr);
            break;
        case SCHEMA_WSTR:
            // The size is passed in characters here, as in the schema entry, not in bytes.
            propset_get_wstr(set, f->key, (wchar_t*)at, f->size);
            break;
        // A kind that is not handled here is skipped silently, whereas store_field returns an
        // error for it.
        default:
            break;
        }
    }
}

// Works on the records directly, with no property set between, so values are neither converted nor
// cut. memmove allows source and destination to overlap or be the same record.
void schema_copy_record(const RecordSchema* schema, const void* source, void* destination)
{
    if (!schema) return;
    for (const SchemaEntry* f = schema; f->kind; f++) {
        const u8* s = (const u8*)source + f->offset;
        u8* d = (u8*)destination + f->offset;
        switch (f->kind) {
        case SCHEMA_FLAG:
        case SCHEMA_U8:
            *d = *s;
            break;
        case SCHEMA_U16:
            memmove(d, s, 2);
            break;
        case SCHEMA_I32:
        case SCHEMA_FLOAT:
            memmove(d, s, 4);
            break;
        case SCHEMA_I64:
        case SCHEMA_DOUBLE:
            memmove(d, s, 8);
            break;
        case SCHEMA_BYTES:
            memmove(d, s, f->size);
            break;
        case SCHEMA_STR:
        case SCHEMA_STR_PTR: {
            // A sized field is copied within its buffer even when unterminated.
            size_t cap = f->kind == SCHEMA_STR && f->size ? f->size : (size_t)PTRDIFF_MAX;
            size_t n = strnlen((const char*)s, cap);
            // "abc" in a field of 8 moves 4 bytes, and the destination's remaining bytes keep
            // their old contents. With no zero in the field all 8 are moved.
            memmove(d, s, n < cap ? n + 1 : cap);
            break;
        }
        case SCHEMA_WSTR:
        case SCHEMA_WSTR_PTR: {
            size_t cap = f->kind == SCHEMA_WSTR && f->size ? f->size : (size_t)PTRDIFF_MAX;
            size_t n = 0;
            while (n < cap && field<u16>(s, (u32)(2 * n))) n++;
            // Units become bytes here: "ab" moves 6 bytes, and a full field of 4 characters moves
            // 8.
            memmove(d, s, 2 * (n < cap ? n + 1 : cap));
            break;
        }
        default:
            break;
        }
    }
}
