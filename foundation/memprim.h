// Fills, copies and scans by element width, the whole-tile streaming copy and
// bit-range setters. Counts are element counts; a count of 0 does nothing.
#pragma once

#include "foundation/base.h"

#include <cstring>

void mem_fill8(void* dst, u8 value, size_t count);
void mem_fill16(void* dst, u16 value, size_t count);
// Stores the low three bytes of value, lowest first.
void mem_fill24(void* dst, u32 value, size_t count);
void mem_fill32(void* dst, u32 value, size_t count);
void mem_fill64(void* dst, u64 value, size_t count);

// Ascending copies without an overlap test: correct only when dst lies below
// src or the areas are apart.
void mem_copy8(void* dst, const void* src, size_t count);
void mem_copy16(void* dst, const void* src, size_t count);
void mem_copy32(void* dst, const void* src, size_t count);
void mem_copy64(void* dst, const void* src, size_t count);

// Overlap-safe copies.
void mem_move8(void* dst, const void* src, size_t count);
void mem_move16(void* dst, const void* src, size_t count);
void mem_move32(void* dst, const void* src, size_t count);
void mem_move64(void* dst, const void* src, size_t count);

// count (>= 1) 16-byte vectors between 16-byte-aligned blocks, with
// non-temporal stores so whole-tile copies do not evict the cache.
void mem_stream_copy128(void* dst, const void* src, size_t count);
void mem_copy_qword(void* dst, const void* src);

// First index equal to value, count when none.
i64 mem_find32(const void* a, u32 value, size_t count);
i64 mem_find64(const void* a, u64 value, size_t count);
// Number of leading elements equal to value.
i64 mem_span_eq16(const void* a, u16 value, size_t count);
i64 mem_span_eq32(const void* a, u32 value, size_t count);
i64 mem_span_eq64(const void* a, u64 value, size_t count);
// Last index equal to value, -1 when none (also for a count of 0).
i64 mem_rfind16(const void* a, u16 value, size_t count);
i64 mem_rfind32(const void* a, u32 value, size_t count);
i64 mem_rfind64(const void* a, u64 value, size_t count);
// Last index not equal to value, -1 when all equal (also for a count of 0).
i64 mem_rfind_ne16(const void* a, u16 value, size_t count);
i64 mem_rfind_ne32(const void* a, u32 value, size_t count);
i64 mem_rfind_ne64(const void* a, u64 value, size_t count);

// Bit i of a bitmap is bit i % 32 of word i / 32. Sets (clears) from <= i < to;
// nothing when from >= to.
void bits_set_range(u32* bitmap, u32 from, u32 to);
void bits_clear_range(u32* bitmap, u32 from, u32 to);

// Little-endian 32-bit words of on-disk records, at any alignment.
inline u32 mem_rd32(const u8* p)
{
    u32 v;
    memcpy(&v, p, 4);
    return v;
}
inline void mem_wr32(u8* p, u32 v) { memcpy(p, &v, 4); }
inline u16 mem_rd16(const u8* p) { return (u16)(p[0] | p[1] << 8); }
inline void mem_wr16(u8* p, u16 v)
{
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
}
