// Record schemas: a constant table naming each field of a plain record (its
// kind, size, offset and property name), so that a settings structure is
// stored in a property set by listing its fields once.
#pragma once

#include "foundation/base.h"
#include "foundation/propset.h"

enum SchemaKind : u16 {
    SCHEMA_END = 0,
    SCHEMA_FLAG = 1,    // byte, stored as I
    SCHEMA_U8 = 2,      // unsigned byte, I
    SCHEMA_U16 = 3,     // unsigned 16-bit, I
    SCHEMA_I32 = 4,     // 32-bit integer, I sign-extended
    SCHEMA_I64 = 5,     // 64-bit integer, I
    SCHEMA_FLOAT = 6,   // F
    SCHEMA_DOUBLE = 7,  // D
    SCHEMA_BYTES = 8,   // R of size bytes
    SCHEMA_STR = 9,     // 8-bit string in a buffer of size bytes, A
    SCHEMA_WSTR = 10,   // wide string in a buffer of size characters, W
    SCHEMA_STR_PTR = 11, // 8-bit string, copied by schema_copy_record only
    SCHEMA_WSTR_PTR = 12, // wide string, copied by schema_copy_record only
};

struct SchemaEntry {
    u16 kind;
    u16 size;
    u32 offset;
    const char* key;
};

// A zero-terminated array of entries (the last has kind 0).
typedef SchemaEntry RecordSchema;

// Stores every field into *var, creating the set when *var is null. On
// failure the set in *var is freed (also one the caller passed) and *var
// cleared; a field kind outside 1..10 gives ERR_SETTINGS_SYNTAX.
ErrorCode propset_from_struct(PropertySet** var, const RecordSchema* schema, const void* record);
// Writes each field whose name is in the set and whose value converts; other
// fields keep their contents.
void propset_to_struct(PropertySet* set, const RecordSchema* schema, void* record);
// Copies each field from one record to the other at the same offset.
void schema_copy_record(const RecordSchema* schema, const void* source, void* destination);
