/*
 * Fills, copies, scans and marks runs of memory by element width, keeping no state between calls.
 * Most fills and the forward copies go straight to the x86 string instructions. The move functions
 * share one template that tests for overlap and either hands over to a forward copy or walks
 * backwards itself. The scans share three templates, two of which compare 16 bytes at a time with
 * SSE and finish the remainder singly. Setting and clearing bit ranges share one template that
 * masks the two end words and fills the words between.
 */
#include "foundation/memprim.h"

#include <cstring>

#include <emmintrin.h>
#include <smmintrin.h>
#include <intrin.h>

void mem_fill8(void* dst, u8 value, size_t count)
{
    if (count) __stosb((unsigned char*)dst, value, count);
}

void mem_fill16(void* dst, u16 value, size_t count)
{
    if (count) __stosw((unsigned short*)dst, value, count);
}

void mem_fill24(void* dst, u32 value, size_t count)
{
    // Three single-byte stores per element touch exactly 3 * count bytes; a 32-bit store would run
    // one byte past the last element. The value 0x112233 lands in memory as 33 22 11.
    u8* d = (u8*)dst;
    const u8 b0 = (u8)value, b1 = (u8)(value >> 8), b2 = (u8)(value >> 16);
    for (size_t i = 0; i < count; i++, d += 3) {
        d[0] = b0;
        d[1] = b1;
        d[2] = b2;
    }
}

void mem_fill32(void* dst, u32 value, size_t count)
{
    if (count) __stosd((unsigned long*)dst, value, count);
}

void mem_fill64(void* dst, u64 value, size_t count)
{
    if (count) __stosq((unsigned long long*)dst, value, count);
}

// rep movs copies one element at a time in ascending order, so an overlapping
// destination above the source repeats the leading elements, as documented.
void mem_copy8(void* dst, const void* src, size_t count)
{
    if (count) __movsb((unsigned char*)dst, (const unsigned char*)src, count);
}

void mem_copy16(void* dst, const void* src, size_t count)
{
    if (count) __movsw((unsigned short*)dst, (const unsigned short*)src, count);
}

// rep movsl advances both pointers and counts down to zero, so all three operands are in-out. The
// memory clobber tells the compiler that the bytes behind the pointers change.
void mem_copy32(void* dst, const void* src, size_t count)
{
    // The header's __movsd spells the instruction in a way gas warns about.
    if (count) asm volatile("rep movsl" : "+D"(dst), "+S"(src), "+c"(count) : : "memory");
}

void mem_copy64(void* dst, const void* src, size_t count)
{
    if (count) __movsq((unsigned long long*)dst, (const unsigned long long*)src, count);
}

namespace {

// Descending when dst lies above src and inside the source area, so no
// element is overwritten before it is read.
template <class T> void move_elems(void* dst, const void* src, size_t count,
                                   void (*ascending)(void*, const void*, size_t))
{
    if (count == 0) return;
    uintptr_t d = (uintptr_t)dst, s = (uintptr_t)src;
    // With u32 elements, src at 100, dst at 104 and count 3, the source area ends at 112 and 104
    // lies inside it. Going up would overwrite the element at 104 before it is read, so 108 goes
    // to 112 first, then 104 to 108, then 100 to 104.
    if (d > s && d < s + count * sizeof(T)) {
        // Callers may pass addresses not aligned to T: each element moves
        // through memcpy, which compiles to one plain load and store.
        u8* dp = (u8*)dst;
        const u8* sp = (const u8*)src;
        for (size_t i = count; i-- > 0;) {
            T v;
            memcpy(&v, sp + i * sizeof(T), sizeof(T));
            memcpy(dp + i * sizeof(T), &v, sizeof(T));
        }
    } else {
        ascending(dst, src, count);
    }
}

} // namespace

void mem_move8(void* dst, const void* src, size_t count) { move_elems<u8>(dst, src, count, mem_copy8); }
void mem_move16(void* dst, const void* src, size_t count) { move_elems<u16>(dst, src, count, mem_copy16); }
void mem_move32(void* dst, const void* src, size_t count) { move_elems<u32>(dst, src, count, mem_copy32); }
void mem_move64(void* dst, const void* src, size_t count) { move_elems<u64>(dst, src, count, mem_copy64); }

void mem_stream_copy128(void* dst, const void* src, size_t count)
{
    __m128i* d = (__m128i*)dst;
    const __m128i* s = (const __m128i*)src;
    // Both the aligned load and the streaming store fault on an address that is not a multiple of
    // 16.
    for (size_t i = 0; i < count; i++) _mm_stream_si128(d + i, _mm_load_si128(s + i));
    // Streaming stores are weakly ordered; the fence puts them ahead of any store that follows,
    // such as a flag announcing the block.
    _mm_sfence();
}

void mem_copy_qword(void* dst, const void* src) { __movsq((unsigned long long*)dst, (const unsigned long long*)src, 1); }

namespace {

template <class T> i64 find_first(const void* a, T value, size_t count)
{
    const T* p = (const T*)a;
    for (size_t i = 0; i < count; i++)
        if (p[i] == value) return (i64)i;
    return (i64)count;
}

inline __m128i splat(u16 v) { return _mm_set1_epi16((short)v); }
inline __m128i splat(u32 v) { return _mm_set1_epi32((int)v); }
inline __m128i splat(u64 v) { return _mm_set1_epi64x((long long)v); }
// The unnamed last parameter only selects the overload: __m128i does not record a lane width, so
// callers pass T().
inline __m128i cmpeq(__m128i a, __m128i b, u16) { return _mm_cmpeq_epi16(a, b); }
inline __m128i cmpeq(__m128i a, __m128i b, u32) { return _mm_cmpeq_epi32(a, b); }
inline __m128i cmpeq(__m128i a, __m128i b, u64) { return _mm_cmpeq_epi64(a, b); }

// Uniformity tests of tiles run these over whole blocks: 16 bytes at a time,
// the first differing lane found from the byte mask.
template <class T> i64 span_eq(const void* a, T value, size_t count)
{
    const T* p = (const T*)a;
    constexpr size_t lanes = 16 / sizeof(T);
    const __m128i v = splat(value);
    size_t i = 0;
    for (; i + lanes <= count; i += lanes) {
        // An equal lane turns into sizeof(T) one bits in the mask, so 0xFFFF means that all lanes
        // match.
        u32 eq = (u32)_mm_movemask_epi8(cmpeq(_mm_loadu_si128((const __m128i*)(p + i)), v, T()));
        // The lowest zero bit of eq starts the first differing lane. If only u32 lane 2 differs,
        // eq is 0xF0FF, the bit is 8, and 8 / 4 gives lane 2.
        if (eq != 0xFFFF) return (i64)(i + __builtin_ctz(~eq) / sizeof(T));
    }
    while (i < count && p[i] == value) i++;
    return (i64)i;
}

template <class T, bool equal> i64 find_last(const void* a, T value, size_t count)
{
    const T* p = (const T*)a;
    constexpr size_t lanes = 16 / sizeof(T);
    const __m128i v = splat(value);
    size_t i = count;
    for (; i >= lanes; i -= lanes) {
        u32 eq = (u32)_mm_movemask_epi8(cmpeq(_mm_loadu_si128((const __m128i*)(p + i - lanes)), v, T()));
        // ~eq also has its upper 16 bits set; unmasked, they would be taken for the highest hit
        // below.
        u32 hit = equal ? eq : ~eq & 0xFFFF;
        // The highest set bit is the last byte of the last hit lane: u16 lane 5 owns bits 10 and
        // 11, and 11 / 2 gives 5.
        if (hit) return (i64)(i - lanes + (31 - __builtin_clz(hit)) / sizeof(T));
    }
    while (i-- > 0)
        if ((p[i] == value) == equal) return (i64)i;
    return -1;
}

} // namespace

i64 mem_find32(const void* a, u32 value, size_t count) { return find_first<u32>(a, value, count); }
i64 mem_find64(const void* a, u64 value, size_t count) { return find_first<u64>(a, value, count); }
i64 mem_span_eq16(const void* a, u16 value, size_t count) { return span_eq<u16>(a, value, count); }
i64 mem_span_eq32(const void* a, u32 value, size_t count) { return span_eq<u32>(a, value, count); }
i64 mem_span_eq64(const void* a, u64 value, size_t count) { return span_eq<u64>(a, value, count); }
i64 mem_rfind16(const void* a, u16 value, size_t count) { return find_last<u16, true>(a, value, count); }
i64 mem_rfind32(const void* a, u32 value, size_t count) { return find_last<u32, true>(a, value, count); }
i64 mem_rfind64(const void* a, u64 value, size_t count) { return find_last<u64, true>(a, value, count); }
i64 mem_rfind_ne16(const void* a, u16 value, size_t count) { return find_last<u16, false>(a, value, count); }
i64 mem_rfind_ne32(const void* a, u32 value, size_t count) { return find_last<u32, false>(a, value, count); }
i64 mem_rfind_ne64(const void* a, u64 value, size_t count) { return find_last<u64, false>(a, value, count); }

namespace {

template <bool set> void bits_range(u32* bitmap, u32 from, u32 to)
{
    if (from >= to) return;
    u32 first = from >> 5;
    // The 64-bit sum keeps a to near the top of the u32 range from wrapping when rounded up. From
    // 5 to 70 this gives (96 - 0) >> 5 = 3 words.
    u32 words = (u32)(((((u64)to + 31) & ~31ull) - (from & ~31u)) >> 5);
    u32 low = ~0u << (from & 31);
    // When to is a multiple of 32 the last word is wholly covered; the outer & 31 then makes the
    // shift 0 instead of an undefined 32. For to = 70 the shift is 26 and the mask 0x3F.
    u32 high = ~0u >> ((32 - (to & 31)) & 31);
    u32* w = bitmap + first;
    auto apply = [](u32* p, u32 mask) {
        if (set) *p |= mask;
        else *p &= ~mask;
    };
    // Both ends fall in one word, so the masks must be intersected: from 3 to 7 gives 0xFFFFFFF8 &
    // 0x7F = 0x78, bits 3 to 6.
    if (words == 1) {
        apply(w, low & high);
        return;
    }
    apply(w, low);
    for (u32 i = 1; i + 1 < words; i++) w[i] = set ? ~0u : 0u;
    apply(w + words - 1, high);
}

} // namespace

void bits_set_range(u32* bitmap, u32 from, u32 to) { bits_range<true>(bitmap, from, to); }
void bits_clear_range(u32* bitmap, u32 from, u32 to) { bits_range<false>(bitmap, from, to); }
