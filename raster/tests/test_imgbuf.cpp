/*
 * Checks image buffers from creation to release: size limits, row layout across memory segments,
 * margin fills, clipped drawing, reference counts and clean-up when memory runs out. Pixels are
 * read and written through imgbuf_row as plain integers, so the same checks serve 1, 2, 4 and 8
 * byte pixels. The margin tests first flood every slot with a sentinel, then write a pattern into
 * the image, run the fill and compare against values computed from coordinates. Order matters
 * there, because the flood also overwrites the image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "foundation/mem.h"
#include "foundation/memmap.h"
#include "raster/imgbuf.h"

namespace {

// Owns one reference, so a buffer is released even when an ASSERT leaves the test early. A null
// pointer is fine, since releasing a null holder does nothing. Don't copy it: both copies would
// release the same single reference.
struct BufHolder {
    ImageBuffer* b;
    explicit BufHolder(ImageBuffer* p) : b(p) {}
    ~BufHolder() { imgbuf_release(&b); }
};

// x may run from -margin and y from -2, as margins are addressed like image pixels. Only
// pixel_bytes bytes are copied, so v must start at 0 for the unused bytes to compare equal.
u64 get_px(const ImageBuffer* b, i32 x, i32 y)
{
    u64 v = 0;
    memcpy(&v, imgbuf_row(b, y) + (i64)x * b->pixel_bytes, (size_t)b->pixel_bytes);
    return v;
}

void set_px(ImageBuffer* b, i32 x, i32 y, u64 v) { memcpy(imgbuf_row(b, y) + (i64)x * b->pixel_bytes, &v, (size_t)b->pixel_bytes); }

// Eight bytes need their own case because shifting a 64-bit value by 64 is undefined. For 2 bytes
// the result is (1 << 16) - 1 = 0xFFFF.
u64 mask_of(i32 bytes) { return bytes == 8 ? ~u64(0) : (u64(1) << (8 * bytes)) - 1; }

// A distinct value per image pixel (within the pixel size).
u64 pattern(i32 x, i32 y, i32 bytes) { return ((u64)(y * 131 + x * 7 + 1) * 0x9E3779B97F4A7C15ull >> 8) & mask_of(bytes); }

// Writes columns 0 to width - 1 only. The stored repeats of a narrow image and the margins keep
// what they held, so a fill has to produce them.
void fill_pattern(ImageBuffer* b)
{
    for (i32 y = 0; y < b->height; y++)
        for (i32 x = 0; x < b->width; x++) set_px(b, x, y, pattern(x, y, b->pixel_bytes));
}

// Every pixel of every slot (margins included) set to a sentinel.
void fill_slots(ImageBuffer* b, u64 v)
{
    // W is the stored width: an image 3 wide with repeat 3 has 9 columns between its margins.
    const i32 m = b->margin, W = b->width * b->repeat;
    for (i32 y = -2; y < b->height + 2; y++)
        for (i32 x = -m; x < W + m; x++) set_px(b, x, y, v & mask_of(b->pixel_bytes));
}

// The % operator keeps the sign of v, hence the added n: wrap(-8, 3) goes -2, then 1. This holds
// for v several periods below zero, which happens when the image is narrower than its margin.
i32 wrap(i32 v, i32 n) { return ((v % n) + n) % n; }
i32 clampi(i32 v, i32 lo, i32 hi) { return v < lo ? lo : v > hi ? hi : v; }

} // namespace

// Both dimensions are accepted up to 65535 and refused at 65536, and pixel sizes 3, 0 and 16 are
// refused. A refused size gives null.
TEST(ImageBuffer, CreateRefusesBadSizes)
{
    struct Case {
        i32 w, h, b;
        bool ok;
    } cases[] = {
        {0, 10, 4, false},   {65536, 1, 1, false}, {10, 10, 3, false}, {1, 65536, 2, false},
        {10, -1, 1, false},  {5, 5, 0, false},     {5, 5, 16, false},  {65535, 1, 1, true},
        {1, 1, 8, true},
    };
    for (const Case& c : cases) {
        ImageBuffer* b = imgbuf_create(c.w, c.h, c.b);
        EXPECT_EQ(b != nullptr, c.ok) << c.w << "x" << c.h << "x" << c.b;
        if (b) {
            EXPECT_EQ(b->refs, 1);
        }
        imgbuf_release(&b);
    }
}

// The expected numbers follow from each other. For 100 x 100 x 8 a stride of 896 fits 18 times
// into 16384 bytes, and 100 rows plus 4 margin rows need 6 segments of 18.
TEST(ImageBuffer, GeometryAndRowTables)
{
    struct Case {
        i32 w, h, b;
        i32 repeat, margin, stride, seg_bytes, per_seg, segs;
        bool write_all; // check that no two row slots overlap by writing every byte
    } cases[] = {
        {3, 5, 1, 3, 8, 128, 2048, 16, 1, true},
        {100, 100, 8, 1, 4, 896, 16384, 18, 6, true},
        {5000, 1000, 8, 1, 4, 40064, 1 << 20, 26, 39, true},
        {20000, 1000, 8, 1, 4, 160064, 2 << 20, 13, 78, false},
        {1, 1, 2, 8, 8, 128, 2048, 16, 1, true},
        {1, 7, 4, 2, 4, 128, 2048, 16, 1, true},
        {7, 40, 1, 2, 8, 128, 2048, 16, 3, true},
        {64, 3, 4, 1, 4, 320, 8192, 25, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.b);
        BufHolder hb(imgbuf_create(c.w, c.h, c.b));
        ImageBuffer* b = hb.b;
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->repeat, c.repeat);
        EXPECT_EQ(b->margin, c.margin);
        EXPECT_EQ(b->pixel_bytes, c.b);
        EXPECT_EQ(b->row_stride, c.stride);
        EXPECT_EQ(b->segment_bytes, c.seg_bytes);
        EXPECT_EQ(b->rows_per_segment, c.per_seg);
        EXPECT_EQ(b->segment_count, c.segs);
        // The table index is the base-2 logarithm of the pixel size: 1, 2, 4 and 8 bytes map to 0,
        // 1, 2 and 3.
        EXPECT_EQ(b->ops, &blk_op_table[c.b == 1 ? 0 : c.b == 2 ? 1 : c.b == 4 ? 2 : 3]);
        std::set<u8*> slots;
        for (i32 y = -2; y < c.h + 2; y++) {
            u8* row = imgbuf_row(b, y);
            // Pixel 0 sits 32 bytes into a slot, so the slot itself starts on a 64-byte boundary.
            EXPECT_EQ((uintptr_t)row % 64, 32u) << "row " << y;
            // margin_rows starts at row -2, and its pointers aim at the leftmost margin pixel
            // instead of pixel 0.
            EXPECT_EQ(b->margin_rows[y + 2], row - c.margin * c.b);
            slots.insert(row - 32);
            // Rows follow each other by the stride inside a segment.
            if ((y + 2) % c.per_seg != 0) {
                EXPECT_EQ(row - imgbuf_row(b, y - 1), c.stride) << "row " << y;
            }
            // The slot (32 bytes before pixel 0 up to the stride) ends inside the segment.
            EXPECT_LE(((y + 2) % c.per_seg + 1) * c.stride, c.seg_bytes);
        }
        // A set drops duplicates, so this count is reached only if each row, margin rows included,
        // has its own slot.
        EXPECT_EQ((i32)slots.size(), c.h + 4);
        // The case left out would write 1004 slots of 160064 bytes, about 160 MB.
        if (!c.write_all) continue;
        // All rows are written before any is checked, so a write that spills into an earlier or
        // later slot is still visible in the second pass.
        for (i32 y = -2; y < c.h + 2; y++) memset(imgbuf_row(b, y) - 32, (y + 2) & 0xFF, (size_t)c.stride);
        for (i32 y = -2; y < c.h + 2; y++) {
            const u8* s = imgbuf_row(b, y) - 32;
            for (i32 i = 0; i < c.stride; i++)
                if (s[i] != ((y + 2) & 0xFF)) {
                    ADD_FAILURE() << "row " << y << " byte " << i << " overwritten";
                    break;
                }
        }
    }
}

// Every margin pixel against a model of the three fill modes, for all pixel
// sizes, narrow images (stored repeated) and one-row images.
TEST(ImageBuffer, MarginFillsMatchModel)
{
    const i32 sizes[][2] = {{1, 1}, {2, 1}, {3, 2}, {4, 4}, {5, 3}, {9, 5}, {17, 2}, {40, 37}};
    for (i32 bytes : {1, 2, 4, 8})
        for (auto& sz : sizes)
            for (int mode : {IMGBUF_MARGIN_CLEAR, IMGBUF_MARGIN_REPLICATE, IMGBUF_MARGIN_WRAP}) {
                const i32 w = sz[0], h = sz[1];
                SCOPED_TRACE(::testing::Message() << w << "x" << h << "x" << bytes << " mode " << mode);
                BufHolder hb(imgbuf_create(w, h, bytes));
                ImageBuffer* b = hb.b;
                ASSERT_NE(b, nullptr);
                const u64 sentinel = 0xA5A5A5A5A5A5A5A5ull & mask_of(bytes);
                fill_slots(b, sentinel);
                fill_pattern(b);
                imgbuf_fill_margins(b, mode);
                // Wrapping is checked over the stored repeats too, the other modes only over the
                // image and its margins.
                const i32 m = b->margin, W = mode == IMGBUF_MARGIN_WRAP ? w * b->repeat : w;
                int bad = 0;
                for (i32 y = -2; y < h + 2 && bad < 4; y++)
                    for (i32 x = -m; x < W + m && bad < 4; x++) {
                        const bool margin_row = y < 0 || y >= h;
                        // Skipped here because the pixels are compared with the pattern after the
                        // loop. In wrap mode the repeats from x = w on are still checked.
                        if (!margin_row && x >= 0 && x < w) continue; // image pixels
                        if (!margin_row && x >= w + m && x < W + m && mode != IMGBUF_MARGIN_WRAP) continue;
                        u64 want;
                        if (mode == IMGBUF_MARGIN_WRAP)
                            want = pattern(wrap(x, w), wrap(y, h), bytes);
                        else if (mode == IMGBUF_MARGIN_REPLICATE)
                            want = x >= w + m ? get_px(b, x, y) // repeats of a narrow image: not part of the fill
                                              : pattern(clampi(x, 0, w - 1), clampi(y, 0, h - 1), bytes);
                        else
                            want = x >= w + m ? get_px(b, x, y) : 0;
                        const u64 got = get_px(b, x, y);
                        if (got != want) {
                            ADD_FAILURE() << "pixel (" << x << ", " << y << ") = " << std::hex << got << " want "
                                          << want;
                            bad++;
                        }
                    }
                // The image itself is untouched.
                for (i32 y = 0; y < h; y++)
                    for (i32 x = 0; x < w; x++) ASSERT_EQ(get_px(b, x, y), pattern(x, y, bytes));
            }
}

TEST(ImageBuffer, MarginExamples)
{
    {
        BufHolder hb(imgbuf_create(6, 3, 1));
        fill_pattern(hb.b);
        imgbuf_fill_margins(hb.b, IMGBUF_MARGIN_REPLICATE);
        EXPECT_EQ(get_px(hb.b, -8, -2), get_px(hb.b, 0, 0));
        // Column 13 and row 4 are the last margin column and row: 6 + 8 - 1 and 3 + 2 - 1.
        EXPECT_EQ(get_px(hb.b, 6 + 7, 3 + 1), get_px(hb.b, 5, 2));
    }
    {
        BufHolder hb(imgbuf_create(4, 4, 4));
        fill_pattern(hb.b);
        imgbuf_fill_margins(hb.b, IMGBUF_MARGIN_WRAP);
        EXPECT_EQ(get_px(hb.b, -1, -1), get_px(hb.b, 3, 3));
        EXPECT_EQ(get_px(hb.b, 4, 4), get_px(hb.b, 0, 0));
    }
    {
        BufHolder hb(imgbuf_create(1, 1, 2));
        ASSERT_EQ(hb.b->repeat, 8);
        set_px(hb.b, 0, 0, 0x1234);
        imgbuf_fill_margins(hb.b, IMGBUF_MARGIN_WRAP);
        // One pixel stored 8 times plus 8 margin pixels on each side gives columns -8 to 15.
        for (i32 y = -2; y < 3; y++)
            for (i32 x = -8; x < 16; x++) EXPECT_EQ(get_px(hb.b, x, y), 0x1234u) << x << "," << y;
    }
}

TEST(ImageBuffer, MarginSidesFillOnlyTheChosenRows)
{
    for (int sides : {0, IMGBUF_SIDE_TOP, IMGBUF_SIDE_BOTTOM}) {
        BufHolder hb(imgbuf_create(10, 4, 2));
        ImageBuffer* b = hb.b;
        fill_slots(b, 0x7777);
        fill_pattern(b);
        imgbuf_fill_margins_sides(b, IMGBUF_MARGIN_REPLICATE, sides);
        for (i32 y = -2; y < 6; y++) {
            // The sides argument governs only the rows above and below. Left and right margins of
            // image rows are filled even when it is 0.
            const bool filled = y >= 0 && y < 4 ? true : y < 0 ? (sides & IMGBUF_SIDE_TOP) : (sides & IMGBUF_SIDE_BOTTOM);
            const u64 want = filled ? pattern(0, clampi(y, 0, 3), 2) : 0x7777;
            EXPECT_EQ(get_px(b, -3, y), want) << "sides " << sides << " row " << y;
        }
    }
}

TEST(ImageBuffer, FillAndPutClipToTheImage)
{
    BufHolder hb(imgbuf_create(8, 6, 4));
    ImageBuffer* b = hb.b;
    imgbuf_fill_rect(b, 0, 0, 8, 6, 0);
    imgbuf_fill_rect(b, 4, -3, 10, 6, 0x11223344); // right half of the top three rows
    imgbuf_fill_rect(b, 8, 0, 5, 5, 0xDEAD);        // wholly outside
    // The right end is exclusive: -5 + 5 = 0, so column 0 stays untouched.
    imgbuf_fill_rect(b, -5, 2, 5, 2, 0xDEAD);       // touching the left edge from outside
    imgbuf_fill_rect(b, 2, 2, 0, 3, 0xDEAD);        // empty
    // The right end, 2147483645 + 100, doesn't fit in 32 bits, so clipping must not let it wrap to
    // a negative column.
    imgbuf_fill_rect(b, INT32_MAX - 2, 0, 100, 100, 0xDEAD);
    for (i32 y = 0; y < 6; y++)
        for (i32 x = 0; x < 8; x++) EXPECT_EQ(get_px(b, x, y), x >= 4 && y < 3 ? 0x11223344u : 0u) << x << "," << y;

    // Source column k of row j lands at image (k - 2, j) for a put at (-2, 1).
    u32 src[4 * 20];
    for (i32 j = 0; j < 4; j++)
        for (i32 k = 0; k < 20; k++) src[j * 20 + k] = 1000 * j + k;
    imgbuf_fill_rect(b, 0, 0, 8, 6, 0);
    // The last argument is the source stride in pixels. Columns -2 and -1 are cut, so image column
    // 0 receives source column 2.
    imgbuf_put_rect(b, -2, 1, 12, 4, src, 20);
    for (i32 y = 0; y < 6; y++)
        for (i32 x = 0; x < 8; x++)
            EXPECT_EQ(get_px(b, x, y), y >= 1 && y < 5 ? (u64)(1000 * (y - 1) + x + 2) : 0u) << x << "," << y;
    // Cut at the top and bottom too: source rows 3.. land at image row 0.
    imgbuf_put_rect(b, 1, -3, 2, 20, src, 1);
    // With a stride of 1, source row j column k is src[j + k]. Image (1, 0) takes row 3 column 0,
    // and (2, 5) takes row 8 column 1, which is src[9].
    EXPECT_EQ(get_px(b, 1, 0), 3u);
    EXPECT_EQ(get_px(b, 2, 5), 9u);
}

TEST(ImageBuffer, FillAcrossSegments)
{
    // 200 rows of 2000 bytes: 31 rows to a segment; a fill and a put crossing
    // several segment boundaries reach every row.
    BufHolder hb(imgbuf_create(2000, 200, 1));
    ImageBuffer* b = hb.b;
    ASSERT_GT(b->segment_count, 5);
    imgbuf_fill_rect(b, 0, 0, 2000, 200, 1);
    imgbuf_fill_rect(b, 10, 5, 3, 180, 9);
    std::vector<u8> src(200 * 4);
    // Each source row holds four equal bytes, its row number plus 20. The largest is 219, so no
    // value wraps in a byte.
    for (size_t i = 0; i < src.size(); i++) src[i] = (u8)(i / 4 + 20);
    imgbuf_put_rect(b, 1990, 0, 4, 200, src.data(), 4);
    for (i32 y = 0; y < 200; y++) {
        EXPECT_EQ(get_px(b, 9, y), 1u);
        EXPECT_EQ(get_px(b, 11, y), y >= 5 && y < 185 ? 9u : 1u) << y;
        EXPECT_EQ(get_px(b, 1993, y), (u8)(y + 20)) << y;
    }
}

// Retaining returns the same pointer with one more reference. Releasing drops one and nulls only
// the pointer variable it was given, so the other holder goes on working.
TEST(ImageBuffer, ReferencesClearOnlyTheirHolder)
{
    ImageBuffer* a = imgbuf_create(4, 4, 1);
    ASSERT_NE(a, nullptr);
    ImageBuffer* second = imgbuf_retain(a);
    EXPECT_EQ(second, a);
    EXPECT_EQ(a->refs, 2);
    imgbuf_release(&second);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(a->refs, 1);
    set_px(a, 3, 3, 7); // still usable
    EXPECT_EQ(get_px(a, 3, 3), 7u);
    imgbuf_release(&a);
    EXPECT_EQ(a, nullptr);
    imgbuf_release(&a);      // holder of null
    imgbuf_release(nullptr); // no holder
    EXPECT_EQ(imgbuf_retain(nullptr), nullptr);
}

// The main thread's reference keeps the count above 0 throughout, so no worker can free the
// buffer. A lost update among the 800000 retain and release pairs would leave a final count other
// than 1.
TEST(ImageBuffer, ReferencesFromSeveralThreads)
{
    ImageBuffer* b = imgbuf_create(4, 4, 1);
    ASSERT_NE(b, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([b] {
            for (int i = 0; i < 200000; i++) {
                ImageBuffer* mine = imgbuf_retain(b);
                imgbuf_release(&mine);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(b->refs, 1);
    imgbuf_release(&b);
}

int g_memory_reports;
void count_report(int, const wchar_t*) { g_memory_reports++; }

// Trims before reading the statistics, so that memory kept for reuse doesn't hide or imitate a
// leak when two readings are compared.
u64 mapped_after_trim()
{
    mem_pools_trim();
    mem_trim_chunks(1 << 30);
    MemStats s;
    mem_stats(&s);
    return s.mapped;
}

TEST(ImageBuffer, OutOfMemoryReleasesWhatWasMade)
{
    ASSERT_EQ(mem_init(), 0);
    mem_limits_set(~u64(0), ~u64(0));
    // A first image of the same size classes makes the allocators' own records.
    ImageBuffer* warm = imgbuf_create(20000, 1000, 8);
    ASSERT_NE(warm, nullptr);
    imgbuf_release(&warm);
    // The baseline is taken after the warm-up image is gone. Taken earlier, it would count the
    // allocators' lasting records as a leak.
    const u64 before = mapped_after_trim();
    // Room for a few segments, not for 78 of 2 MB.
    mem_limits_set(~u64(0), before + (u64(16) << 20));
    mem_report_hook_set(count_report);
    g_memory_reports = 0;
    ImageBuffer* big = imgbuf_create(20000, 1000, 8);
    // Hook and limits are reset before the checks, so a failing check can't leave later tests
    // under the tight limit.
    mem_report_hook_set(nullptr);
    mem_limits_set(~u64(0), ~u64(0));
    EXPECT_EQ(big, nullptr);
    EXPECT_GE(g_memory_reports, 1);
    // Every segment made before the refusal went back.
    EXPECT_EQ(mapped_after_trim(), before);
    imgbuf_release(&big);
}
