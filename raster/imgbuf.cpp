// Image buffer creation, references, margin fills and rectangle transfers.
//
// Geometry (w width, h height, b bytes per pixel, m margin, r repeat):
//   row stride S = (w r b + 127) & ~63, so a row slot holds 32 bytes before
//   pixel 0 (the left margin, m b <= 32 bytes) and at least 32 after the
//   r w pixels (the right margin and slack for 16-byte loads);
//   segment = 16 S rounded up to a power of two, at most 2 MB;
//   g = segment / S rows per segment, (h + g + 3) / g segments for the h + 4
//   rows -2 .. h + 1.
#include "raster/imgbuf.h"

#include "foundation/mem.h"
#include "raster/rectclip.h"
#include "foundation/sarray.h"

namespace {

inline int size_index(i32 b) { return b == 1 ? 0 : b == 2 ? 1 : b == 4 ? 2 : 3; }

// x + n without wrapping past the i32 range (a clipped end is all that matters).
inline i32 end_of(i32 x, i32 n)
{
    const i64 e = (i64)x + n;
    return e > INT32_MAX ? INT32_MAX : e < INT32_MIN ? INT32_MIN : (i32)e;
}

// Calls fn(first row pointer, first row, row count) for each run of rows
// y0 .. y1 - 1 that share a segment, so that one strided block call covers
// the run. Rows in a segment are row_stride bytes apart.
template <class F> void for_each_run(const ImageBuffer* buf, i32 y0, i32 y1, F fn)
{
    const i32 g = buf->rows_per_segment;
    for (i32 y = y0; y < y1;) {
        const i32 seg_end = ((y + 2) / g + 1) * g - 2; // first row of the next segment
        const i32 n = (seg_end < y1 ? seg_end : y1) - y;
        fn(buf->rows[y], y, n);
        y += n;
    }
}

// Wrapped margin pixels when the stored row is narrower than the margin (a
// 4- or 8-byte image of 1 to 3 pixels): each margin pixel takes pixel x mod W.
template <class E> void wrap_row_margins_narrow(E* row, i32 W, i32 m)
{
    for (i32 x = -m; x < 0; x++) row[x] = row[((x % W) + W) % W];
    for (i32 x = W; x < W + m; x++) row[x] = row[x % W];
}

void wrap_row_margins_narrow(u8* row, i32 b, i32 W, i32 m)
{
    switch (b) {
    case 1: wrap_row_margins_narrow((u8*)row, W, m); break;
    case 2: wrap_row_margins_narrow((u16*)row, W, m); break;
    case 4: wrap_row_margins_narrow((u32*)row, W, m); break;
    default: wrap_row_margins_narrow((u64*)row, W, m); break;
    }
}

} // namespace

ImageBuffer* imgbuf_create(i32 w, i32 h, i32 b)
{
    if (w < 1 || w > IMGBUF_MAX_SIDE || h < 1 || h > IMGBUF_MAX_SIDE) return nullptr;
    if (b != 1 && b != 2 && b != 4 && b != 8) return nullptr;
    i32 r, m;
    if (b <= 2) {
        r = w >= 8 ? 1 : (w + 7) / w;
        m = 8;
    } else {
        r = w >= 2 ? 1 : 2;
        m = 4;
    }
    const i64 stride = ((i64)w * r * b + 127) & ~(i64)63;
    i64 seg = 64;
    while (seg < 16 * stride && seg < IMGBUF_SEGMENT_MAX) seg <<= 1;
    const i32 g = (i32)(seg / stride);
    const i32 segments = (h + g + 3) / g;

    ImageBuffer* buf = (ImageBuffer*)mem_alloc_zero(sizeof(ImageBuffer));
    if (!buf) return nullptr;
    buf->refs = 1;
    buf->width = w;
    buf->height = h;
    buf->margin = m;
    buf->repeat = r;
    buf->pixel_bytes = b;
    buf->segment_count = segments;
    buf->row_stride = (i32)stride;
    buf->rows_per_segment = g;
    buf->segment_bytes = (i32)seg;

    u8** pixel_table = nullptr;
    buf->segments = sarray_create();
    buf->margin_rows = (u8**)mem_alloc_moderated_zero((size_t)(h + 4) * sizeof(u8*));
    pixel_table = (u8**)mem_alloc_moderated_zero((size_t)(h + 4) * sizeof(u8*));
    if (pixel_table) buf->rows = pixel_table + 2;
    if (!buf->segments || !buf->margin_rows || !pixel_table) {
        imgbuf_release(&buf);
        return nullptr;
    }
    for (i32 i = 0; i < segments; i++) {
        u8* block = (u8*)mem_alloc_moderated((size_t)seg);
        if (!block || sarray_set(buf->segments, i, block) != 0) {
            mem_free_opt(block);
            imgbuf_release(&buf);
            return nullptr;
        }
        const i32 end = (i + 1) * g < h + 4 ? (i + 1) * g : h + 4;
        for (i32 j = i * g; j < end; j++) {
            u8* pixels = block + (i64)(j - i * g) * stride + IMGBUF_ROW_OFFSET;
            pixel_table[j] = pixels;
            buf->margin_rows[j] = pixels - m * b;
        }
    }
    buf->ops = &blk_op_table[size_index(b)];
    return buf;
}

ImageBuffer* imgbuf_retain(ImageBuffer* buf)
{
    // Holders on several threads (a thumbnail's job and its item) take and drop
    // references independently, so the count changes atomically.
    if (buf) __atomic_add_fetch(&buf->refs, 1, __ATOMIC_RELAXED);
    return buf;
}

void imgbuf_release(ImageBuffer** var)
{
    if (!var || !*var) return;
    ImageBuffer* buf = *var;
    *var = nullptr;
    if (__atomic_sub_fetch(&buf->refs, 1, __ATOMIC_ACQ_REL) > 0) return;
    if (buf->segments) {
        const i32 n = (i32)sarray_count(buf->segments);
        for (i32 i = 0; i < n; i++) mem_free_opt(sarray_get(buf->segments, i));
        sarray_destroy(&buf->segments);
    }
    mem_free_opt(buf->margin_rows);
    if (buf->rows) mem_free(buf->rows - 2);
    mem_free(buf);
}

void imgbuf_fill_margins_sides(ImageBuffer* buf, int mode, int sides)
{
    const BlockOps* ops = buf->ops;
    const i32 w = buf->width, h = buf->height, m = buf->margin, b = buf->pixel_bytes;
    const i32 es = buf->row_stride / b; // stride in pixels
    i32 W = w;

    if (mode == IMGBUF_MARGIN_REPLICATE) {
        for_each_run(buf, 0, h, [&](u8* row, i32, i32 n) {
            ops->column_fill(row, es, -m, 0, m, n, row, es, 0, 0);
            ops->column_fill(row, es, w, 0, m, n, row, es, w - 1, 0);
        });
    } else if (mode == IMGBUF_MARGIN_WRAP) {
        const i32 r = buf->repeat;
        W = w * r;
        for_each_run(buf, 0, h, [&](u8* row, i32, i32 n) {
            for (i32 k = 1; k < r; k++) ops->copy(row, es, k * w, 0, w, n, row, es, 0, 0);
            if (W >= m) {
                ops->copy(row, es, -m, 0, m, n, row, es, W - m, 0);
                ops->copy(row, es, W, 0, m, n, row, es, 0, 0);
            } else {
                for (i32 i = 0; i < n; i++) wrap_row_margins_narrow(row + (i64)i * buf->row_stride, b, W, m);
            }
        });
    } else {
        for_each_run(buf, 0, h, [&](u8* row, i32, i32 n) {
            ops->fill(row, es, -m, 0, m, n, 0);
            ops->fill(row, es, w, 0, m, n, 0);
        });
    }

    // The margin rows span the margins too; each takes a whole row (margins
    // included) or zeros.
    const i32 span = W + 2 * m;
    auto fill_row = [&](i32 y) {
        u8* dst = buf->margin_rows[y + 2];
        if (mode == IMGBUF_MARGIN_REPLICATE) {
            const i32 from = y < 0 ? 0 : h - 1;
            ops->copy(dst, 0, 0, 0, span, 1, buf->margin_rows[from + 2], 0, 0, 0);
        } else if (mode == IMGBUF_MARGIN_WRAP) {
            const i32 from = ((y % h) + h) % h;
            ops->copy(dst, 0, 0, 0, span, 1, buf->margin_rows[from + 2], 0, 0, 0);
        } else {
            ops->fill(dst, 0, 0, 0, span, 1, 0);
        }
    };
    if (sides & IMGBUF_SIDE_TOP) {
        fill_row(-2);
        fill_row(-1);
    }
    if (sides & IMGBUF_SIDE_BOTTOM) {
        fill_row(h);
        fill_row(h + 1);
    }
}

void imgbuf_fill_margins(ImageBuffer* buf, int mode)
{
    imgbuf_fill_margins_sides(buf, mode, IMGBUF_SIDE_TOP | IMGBUF_SIDE_BOTTOM);
}

void imgbuf_fill_box(ImageBuffer* buf, i32 x0, i32 y0, i32 x1, i32 y1, u64 value)
{
    const Rect bounds = {0, 0, buf->width, buf->height};
    Margins cut;
    if (x0 >= x1 || y0 >= y1 || rect_clip_margins(&bounds, x0, y0, x1, y1, &cut) == 0) return;
    const i32 left = x0 + cut.left, w = x1 - cut.right - left;
    const i32 es = buf->row_stride / buf->pixel_bytes;
    for_each_run(buf, y0 + cut.top, y1 - cut.bottom,
                 [&](u8* row, i32, i32 n) { buf->ops->fill(row, es, left, 0, w, n, value); });
}

void imgbuf_fill_rect(ImageBuffer* buf, i32 x, i32 y, i32 w, i32 h, u64 value)
{
    imgbuf_fill_box(buf, x, y, end_of(x, w), end_of(y, h), value);
}

void imgbuf_put_box(ImageBuffer* buf, i32 x0, i32 y0, i32 x1, i32 y1, const void* src, i32 src_stride)
{
    const Rect bounds = {0, 0, buf->width, buf->height};
    Margins cut;
    if (x0 >= x1 || y0 >= y1 || rect_clip_margins(&bounds, x0, y0, x1, y1, &cut) == 0) return;
    const i32 left = x0 + cut.left, w = x1 - cut.right - left;
    const i32 es = buf->row_stride / buf->pixel_bytes;
    for_each_run(buf, y0 + cut.top, y1 - cut.bottom, [&](u8* row, i32 y, i32 n) {
        buf->ops->copy(row, es, left, 0, w, n, src, src_stride, cut.left, y - y0);
    });
}

void imgbuf_put_rect(ImageBuffer* buf, i32 x, i32 y, i32 w, i32 h, const void* src, i32 src_stride)
{
    imgbuf_put_box(buf, x, y, end_of(x, w), end_of(y, h), src, src_stride);
}
