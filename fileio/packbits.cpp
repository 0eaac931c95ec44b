// PackBits with byte strides.
#include "fileio/packbits.h"

#include "fileio/filejob.h"

#include <cstring>

void packbits_encode(const u8* source, u8* destination, u32 count, u32 step, u32 offset, u32* out_length)
{
    const u8* s = source + offset;
    auto at = [&](u32 i) { return s[(size_t)i * step]; };
    u32 i = 0, out = 0;
    while (i < count) {
        // The run starting here, at most 128 long.
        u32 run = 1;
        const u8 v = at(i);
        while (i + run < count && run < 128 && at(i + run) == v) run++;
        if (run >= 3) {
            destination[out++] = (u8)(1 - (i32)run);
            destination[out++] = v;
            i += run;
            continue;
        }
        // A literal up to the next run of three, 128 bytes, or the end.
        const u32 start = i;
        u8* header = destination + out++;
        while (i < count && i - start < 128) {
            if (i + 2 < count && at(i) == at(i + 1) && at(i + 1) == at(i + 2)) break;
            destination[out++] = at(i++);
        }
        *header = (u8)(i - start - 1);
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
