// Property sets: named values of six kinds in insertion order, hashed into 32
// buckets that never grow.
#include "foundation/propset.h"

#include "foundation/err.h"
#include "foundation/hash.h"
#include "foundation/mem.h"

#include <cmath>
#include <cstring>
#include <cwchar>

namespace {

const u32 k_bucket_bits = 5;

// Hashes the name without its terminator, seed 0. Storing and lookup both have to use this,
// because propset_find compares hashes before text and a different seed or length would hide
// existing entries.
u32 name_hash(const char* name, size_t n) { return hash_bytes(name, n, 0); }

bool is_blob_kind(u8 k) { return k == 'A' || k == 'W' || k == 'R'; }

// Must run while kind still describes the old value, since kind decides whether value.p is a
// pointer or the bits of a number. A nonzero inline_offset means the data lies inside the entry
// and goes with it. A new entry has kind 0, so nothing is freed for it.
void free_own_data(PropertyEntry* e)
{
    if (is_blob_kind(e->kind) && e->inline_offset == 0 && e->length != 0) mem_free(e->value.p);
    e->value.p = nullptr;
    e->length = 0;
}

ErrorCode null_set()
{
    err_app(ERRCAT_INVALID_DATA, L"Invalid property set.");
    return 87;
}

PropertyEntry* lookup(PropertySet* set, const char* name)
{
    size_t n = strlen(name);
    return propset_find(set, name, name_hash(name, n), nullptr);
}

} // namespace

PropertySet* propset_create()
{
    PropertySet* set = (PropertySet*)mem_alloc_zero(sizeof(PropertySet));
    if (!set) return nullptr;
    set->buckets = (PropertyEntry**)mem_alloc_zero(sizeof(PropertyEntry*) << k_bucket_bits);
    if (!set->buckets) {
        mem_free(set);
        return nullptr;
    }
    set->bucket_count = 1u << k_bucket_bits;
    set->bucket_bits = k_bucket_bits;
    return set;
}

// Walking the insertion list reaches each entry once, because propset_set appends each new entry
// to it; the bucket chains need no walk of their own.
void propset_free(PropertySet** var)
{
    if (!var || !*var) return;
    PropertySet* set = *var;
    *var = nullptr;
    for (PropertyEntry* e = set->first; e;) {
        PropertyEntry* next = e->next_in_order;
        free_own_data(e);
        mem_free(e);
        e = next;
    }
    mem_free(set->buckets);
    mem_free(set);
}

PropertyEntry* propset_find(PropertySet* set, const char* name, u32 hash, PropertyEntry*** link)
{
    // Trails the walk by one link, so after a miss it is the address of the null that ended the
    // chain: the bucket head if the bucket is empty, else the last entry's next_in_bucket. Writing
    // an entry there appends it without a second walk.
    PropertyEntry** at = &set->buckets[hash_fold(hash, set->bucket_bits)];
    for (PropertyEntry* e = *at; e; e = e->next_in_bucket) {
        if (e->hash == hash && strcmp(e->name, name) == 0) return e;
        at = &e->next_in_bucket;
    }
    if (link) *link = at;
    return nullptr;
}

// An existing name keeps its entry and its place in the order; only the value is replaced. The
// data is copied, so the caller keeps its own buffer.
ErrorCode propset_set(PropertySet* set, const char* name, char kind, const void* data, u32 size)
{
    if (!set) return null_set();
    size_t name_len = name ? strlen(name) : 0;
    if (name_len < 1 || name_len > PROPSET_NAME_MAX) {
        err_app(ERRCAT_INVALID_DATA, L"Illegal length of the property name.");
        return ERR_SETTINGS_SYNTAX;
    }
    // No caller stores other kinds; refuse them rather than keep a value the
    // text form cannot hold.
    if (!strchr("IDFAWR", kind) || !kind) return 87;
    u32 hash = name_hash(name, name_len);
    PropertyEntry** link = nullptr;
    PropertyEntry* e = propset_find(set, name, hash, &link);
    if (!e) {
        e = (PropertyEntry*)mem_alloc_zero(sizeof(PropertyEntry));
        if (!e) return ERR_NOMEM;
        *link = e;
        if (set->last) set->last->next_in_order = e;
        else set->first = e;
        set->last = e;
        e->hash = hash;
        memcpy(e->name, name, name_len + 1);
    }
    free_own_data(e);
    switch (kind) {
    case 'I':
    case 'D':
        e->kind = (u8)kind;
        memcpy(&e->value.bits, data, 8);
        return 0;
    case 'F':
        e->kind = (u8)kind;
        e->value.bits = 0;
        memcpy(&e->value.f, data, 4);
        return 0;
    case 'A':
    case 'W':
    default:
        break;
    }
    e->kind = (u8)kind;
    // An offset left from an earlier inline value would make free_own_data treat a new block as
    // inline and never free it. The length stays 0 until a block is held, so a failed allocation
    // leaves nothing to free.
    e->inline_offset = 0;
    e->length = 0;
    // Inline data follows the name's terminator; UTF-16 text starts on an even
    // offset, since the text writer and the getters read it in place.
    u32 offset = (u32)name_len + 1;
    if (kind == 'W') offset = (offset + 1) & ~1u;
    // The name area holds 96 bytes in all. With the name abc the offset is 4, so up to 92 bytes of
    // data stay inline and 93 go to a separate block.
    if (size + offset > PROPSET_NAME_MAX + 1) {
        if (size > PROPSET_DATA_MAX) {
            err_app(ERRCAT_INVALID_DATA, L"Data size is larger than 65535Bytes.");
            return ERR_SETTINGS_SYNTAX;
        }
        void* block = mem_alloc(size);
        if (!block) return ERR_NOMEM;
        e->value.p = block;
        e->length = (u16)size;
    } else {
        e->inline_offset = (u8)offset;
        e->length = (u16)size;
        e->value.p = e->name + e->inline_offset;
    }
    if (size) memcpy(e->value.p, data, size);
    return 0;
}

ErrorCode propset_set_int(PropertySet* set, const char* name, i32 value)
{
    i64 v = value;
    return propset_set(set, name, 'I', &v, 8);
}

ErrorCode propset_set_str(PropertySet* set, const char* name, const char* text)
{
    if (!text) text = "";
    size_t n = strlen(text) + 1;
    return propset_set(set, name, 'A', text, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)n);
}

ErrorCode propset_set_wstr(PropertySet* set, const char* name, const wchar_t* text)
{
    if (!text) text = L"";
    size_t n = 2 * (wcslen(text) + 1);
    return propset_set(set, name, 'W', text, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)n);
}

namespace {

ErrorCode not_number()
{
    err_app(ERRCAT_INVALID_DATA, L"Data type is not number.");
    return ERR_SETTINGS_SYNTAX;
}

// Truncation toward zero of a value that an i64 cannot hold (NaN, infinity,
// beyond +-2^63) is undefined; such a value is refused instead.
ErrorCode to_int64(double v, i64* out)
{
    // The range test is negated so that NaN, which fails both comparisons, is refused too. The
    // bound -2^63 fits an i64 and is allowed; 2^63 is one above the largest i64 and is not. Within
    // the range, 2.9 gives 2 and -2.9 gives -2.
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
        err_app(ERRCAT_INVALID_DATA, L"Number is out of range.");
        return ERR_SETTINGS_SYNTAX;
    }
    *out = (i64)v;
    return 0;
}

} // namespace

ErrorCode propset_get(PropertySet* set, const char* name, char kind, void* out, u32 capacity, u32* length)
{
    if (!set) return null_set();
    PropertyEntry* e = lookup(set, name);
    if (!e) return PROPSET_NOT_FOUND;
    switch (kind) {
    case 'A':
    case 'W':
        if (e->kind != (u8)kind) break;
        if (length) *length = e->length;
        if (e->length > capacity) return ERR_SETTINGS_SYNTAX;
        if (e->length) memcpy(out, e->value.p, e->length);
        return 0;
    case 'R':
        if (e->kind != 'R') break;
        if (length) *length = e->length;
        if (e->length != capacity) return ERR_SETTINGS_SYNTAX;
        if (e->length) memcpy(out, e->value.p, e->length);
        return 0;
    // An i64 beyond 2^53 may be rounded on the way to double: 9007199254740993 reads as
    // 9007199254740992.
    case 'D': {
        double v;
        if (e->kind == 'D') v = e->value.d;
        else if (e->kind == 'F') v = e->value.f;
        else if (e->kind == 'I') v = (double)e->value.i;
        else return not_number();
        memcpy(out, &v, 8);
        return 0;
    }
    case 'F': {
        float v;
        if (e->kind == 'D') v = (float)e->value.d;
        else if (e->kind == 'F') v = e->value.f;
        else if (e->kind == 'I') v = (float)e->value.i;
        else return not_number();
        memcpy(out, &v, 4);
        return 0;
    }
    case 'I': {
        i64 v;
        if (e->kind == 'I') v = e->value.i;
        else if (e->kind == 'D' || e->kind == 'F') {
            ErrorCode r = to_int64(e->kind == 'D' ? e->value.d : (double)e->value.f, &v);
            if (r) return r;
        } else return not_number();
        memcpy(out, &v, 8);
        return 0;
    }
    default:
        return 0;
    }
    // The breaks above lead here: text and raw data come back only as the kind they were stored
    // as, while numbers convert among I, F and D.
    err_app(ERRCAT_INVALID_DATA, L"Data type is not same.");
    return ERR_SETTINGS_SYNTAX;
}

ErrorCode propset_get_int32(PropertySet* set, const char* name, i32* out)
{
    i64 v;
    ErrorCode r = propset_get(set, name, 'I', &v, 8, nullptr);
    // Keeps the low 32 bits without a range check: a stored 4294967301 reads as 5. On an error,
    // out is left as it was.
    if (r == 0) *out = (i32)(u32)(u64)v;
    return r;
}

ErrorCode propset_get_int64(PropertySet* set, const char* name, i64* out)
{
    return propset_get(set, name, 'I', out, 8, nullptr);
}

ErrorCode propset_get_float(PropertySet* set, const char* name, float* out)
{
    return propset_get(set, name, 'F', out, 4, nullptr);
}

ErrorCode propset_get_bytes(PropertySet* set, const char* name, void* out, u32 size)
{
    return propset_get(set, name, 'R', out, size, nullptr);
}

ErrorCode propset_get_wstr(PropertySet* set, const char* name, wchar_t* out, u32 capacity)
{
    // capacity counts UTF-16 units including the terminator: the text abc is stored as 8 bytes and
    // needs a capacity of 4. Doubling in 64 bits keeps a huge capacity from wrapping to a small
    // one before it is capped.
    u64 bytes = 2ull * capacity;
    return propset_get(set, name, 'W', out, bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : (u32)bytes, nullptr);
}
