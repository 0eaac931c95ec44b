// PackBits with byte strides.
#include "fileio/packbits.h"

#include "fileio/filejob.h"

#include <cstring>

#include <smmintrin.h>

namespace {

// The packets of count contiguous bytes at s (count - 1 at most ahead of s
// is read). Run and literal ends are found 16 bytes at a time; the packets
// are those of the plain byte walk: a run of three or more equal bytes up to
// 128, else a literal up to the next such run, 128 bytes or the end.
// Returns the position reached, which is count unless `stop` ends it
// earlier: no packet starts at or after `stop`.
u32 encode_span(const u8* s, u32 count, u32 stop, u8* destination, u32* out)
{
    u32 i = 0, o = *out;
    while (i < count && i < stop) {
        const u8* p = s + i;
        const u32 avail = count - i;
        const u32 limit = avail < 128 ? avail : 128;
        // The run of p[0]: equal bytes from p[1] on.
        u32 run = 1;
        const __m128i v = _mm_set1_epi8((char)p[0]);
        for (;;) {
            if (run + 16 <= limit) {
                const __m128i next = _mm_loadu_si128((const __m128i*)(p + run));
                const u32 ne = ~(u32)_mm_movemask_epi8(_mm_cmpeq_epi8(next, v)) & 0xFFFFu;
                if (ne) {
                    run += (u32)__builtin_ctz(ne);
                    break;
                }
                run += 16;
                continue;
            }
            while (run < limit && p[run] == p[0]) run++;
            break;
        }
        if (run >= 3) {
            destination[o++] = (u8)(1 - (i32)run);
            destination[o++] = p[0];
            i += run;
            continue;
        }
        // A literal up to the first j with p[j] == p[j + 1] == p[j + 2]
        // (j + 2 inside the bytes), 128 bytes or the end; j = 0 is not such
        // a place, as the run above was shorter than three.
        u32 j = 1;
        for (;;) {
            if (j + 16 <= limit && j + 18 <= avail) {
                const __m128i a = _mm_loadu_si128((const __m128i*)(p + j));
                const __m128i b = _mm_loadu_si128((const __m128i*)(p + j + 1));
                const __m128i c = _mm_loadu_si128((const __m128i*)(p + j + 2));
                const u32 m = (u32)_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(b, c)));
                if (m) {
                    j += (u32)__builtin_ctz(m);
                    break;
                }
                j += 16;
                continue;
            }
            while (j < limit && !(j + 2 < avail && p[j] == p[j + 1] && p[j + 1] == p[j + 2])) j++;
            break;
        }
        destination[o++] = (u8)(j - 1);
        memcpy(destination + o, p, j);
        o += j;
        i += j;
    }
    *out = o;
    return i;
}

// Bytes of one position of interleaved pixels gathered into a window.
constexpr u32 kWindow = 4096;
// Bytes a packet may look at from its start: a run reads 128, a literal's
// last run check reaches 130.
constexpr u32 kReach = 130;

void gather(u8* window, const u8* s, u32 n, u32 step)
{
    u32 k = 0;
    if (step == 4) {
        // Sixteen pixels to sixteen bytes: each load's position bytes to
        // one lane of four, then the four lanes' words joined.
        const __m128i pick = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        for (; k + 16 <= n; k += 16) {
            const u8* q = s + (size_t)k * 4;
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)q), pick);
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(q + 16)), pick);
            const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(q + 32)), pick);
            // The last load ends at the position byte of the sixteenth pixel,
            // not past it: the source's last pixel may end the buffer.
            const __m128i last = _mm_setr_epi8(3, 7, 11, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
            const __m128i d = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)(q + 45)), last);
            const __m128i ab = _mm_unpacklo_epi32(a, b), cd = _mm_unpacklo_epi32(c, d);
            _mm_storeu_si128((__m128i*)(window + k), _mm_unpacklo_epi64(ab, cd));
        }
    }
    for (; k < n; k++) window[k] = s[(size_t)k * step];
}

} // namespace

void packbits_encode(const u8* source, u8* destination, u32 count, u32 step, u32 offset, u32* out_length)
{
    const u8* s = source + offset;
    u32 out = 0;
    if (step == 1) {
        encode_span(s, count, count, destination, &out);
        *out_length = out;
        return;
    }
    // Other strides through a window of gathered bytes; each window is coded
    // up to where a packet could look past it, and the next starts there.
    alignas(16) u8 window[kWindow];
    u32 i = 0;
    while (i < count) {
        const u32 n = count - i < kWindow ? count - i : kWindow;
        gather(window, s + (size_t)i * step, n, step);
        const u32 stop = i + n == count ? n : n - kReach;
        i += encode_span(window, n, stop, destination, &out);
    }
    *out_length = out;
}

ErrorCode packbits_decode(u8* destination, const u8* source, u32 out_count, u32 step, u32 offset,
                          u32 source_length)
{
    u8* d = destination + offset;
    u32 w = 0, r = 0;
    while (w < out_count) {
        if (r >= source_length) return FILE_ERR_BROKEN;
        const i32 h = (i8)source[r++];
        if (h >= 0) {
            const u32 n = (u32)h + 1;
            if (n > source_length - r || n > out_count - w) return FILE_ERR_BROKEN;
            if (step == 1) {
                memcpy(d + w, source + r, n);
            } else {
                for (u32 j = 0; j < n; j++) d[(size_t)(w + j) * step] = source[r + j];
            }
            r += n;
            w += n;
        } else if (h != -128) {
            const u32 n = (u32)(1 - h);
            if (r >= source_length || n > out_count - w) return FILE_ERR_BROKEN;
            const u8 v = source[r++];
            if (step == 1) {
                memset(d + w, v, n);
            } else {
                for (u32 j = 0; j < n; j++) d[(size_t)(w + j) * step] = v;
            }
            w += n;
        }
    }
    return 0;
}

void stride_copy(u8* destination, const u8* source, u32 count, u32 step, u32 offset)
{
    u8* d = destination + offset;
    if (step == 1) {
        memcpy(d, source, count);
        return;
    }
    for (u32 i = 0; i < count; i++) d[(size_t)i * step] = source[i];
}

void stride_fill(u8* destination, u8 value, u32 count, u32 step, u32 offset)
{
    u8* d = destination + offset;
    if (step == 1) {
        memset(d, value, count);
        return;
    }
    for (u32 i = 0; i < count; i++) d[(size_t)i * step] = value;
}
