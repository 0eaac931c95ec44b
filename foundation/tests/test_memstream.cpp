/*
 * Checks a memory stream built from fixed-size sectors, where a sector may be missing and then
 * reads as zeros. Short tests pin down refusals, kept errors, records, exports, sharing and
 * appending with exact numbers. The long last test sends random calls both to a stream and to
 * Model, a flat vector, and compares them as it goes and once more at the end. Position and kept
 * error belong to the stream, so a kept error has to be cleared before ordinary calls work again.
 */
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/tests/quiet_log.h"

#include "foundation/memstream.h"

#include <cstring>
#include <cwchar>
#include <io.h>
#include <random>
#include <set>
#include <vector>

namespace {

// Returns the whole stream and puts the position back, so a check can sit between two steps. It
// needs a stream with no kept error, because a kept one makes the seeks fail.
std::vector<u8> contents(SectorMemoryStream* ms)
{
    u64 size = 0, pos = 0;
    memstream_get_size(ms, &size);
    memstream_tell(ms, &pos);
    std::vector<u8> out(size);
    memstream_seek(ms, 0, 0);
    if (size) {
        EXPECT_EQ(memstream_read(ms, out.data(), (u32)size), 0u);
    }
    memstream_seek(ms, (i64)pos, 0);
    return out;
}

// A flat byte vector, its position and the sectors that exist: what the
// stream must behave like.
struct Model {
    std::vector<u8> data;
    i64 pos = 0;
    u32 ss;
    std::set<i64> sectors;
    explicit Model(u32 sector) : ss(sector) {}
    // Marks the sectors that the half-open range reaches. With 64-byte sectors, 60..130 starts at
    // sector 0 and marks 0, 1 and 2, since 128 < 130 but 192 is not.
    void touch(i64 from, i64 to)
    {
        for (i64 s = from / ss; s * (i64)ss < to; s++) sectors.insert(s);
    }
    void write(const u8* p, size_t n)
    {
        if (pos + (i64)n > (i64)data.size()) data.resize(pos + n);
        if (n) memcpy(data.data() + pos, p, n); // an empty model has no data pointer
        touch(pos, pos + n);
        pos += n;
    }
    // Leaves the position at the new end. Growing adds zeros but no sectors, so the new range is a
    // hole.
    void set_size(i64 n)
    {
        // Rounds up, so a sector still partly in use survives: with 64-byte sectors a cut to 130
        // gives (130 + 63) / 64 = 3, which keeps 0..2.
        if (n < (i64)data.size())
            for (auto it = sectors.lower_bound((n + ss - 1) / ss); it != sectors.end();) it = sectors.erase(it);
        data.resize(n);
        pos = n;
    }
};

} // namespace

TEST(Memstream, SectorSizesOutsideTheRangeAreRefused)
{
    // 96 and 3000 lie between the accepted ends but are not powers of two.
    for (u32 bad : {0u, 32u, 96u, 524288u, 3000u}) EXPECT_EQ(memstream_create(bad, false), nullptr) << bad;
    for (u32 good : {64u, 262144u}) {
        SectorMemoryStream* ms = memstream_create(good, true);
        ASSERT_NE(ms, nullptr);
        EXPECT_EQ(memstream_sector_size(ms), good);
        EXPECT_EQ(ms->head.tag, STREAM_TAG_MS);
        EXPECT_EQ(memstream_destroy(&ms), 0u);
        EXPECT_EQ(ms, nullptr);
    }
    EXPECT_EQ(memstream_destroy(nullptr), 0u);
    EXPECT_EQ(memstream_sector_size(nullptr), 0u);
}

TEST(Memstream, EdgeCasesOfPositionsHolesAndRecords)
{
    SectorMemoryStream* ms = memstream_create(256, false);
    u8 buf[1000];
    memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(memstream_write(ms, buf, 10), 0u);
    // A seek past the end succeeds and stops at the size, here 10.
    EXPECT_EQ(memstream_seek(ms, 1000, 0), 0u);
    u64 pos = 0;
    memstream_tell(ms, &pos);
    EXPECT_EQ(pos, 10u);

    // Grown range reads as zeros, also over bytes that a shrink cut off.
    ASSERT_EQ(memstream_set_size(ms, 5), 0u);
    // Only sector 0 has memory now: 256..599 is a hole, while 5..255 lies in an existing sector
    // that still has to read as zeros.
    ASSERT_EQ(memstream_set_size(ms, 600), 0u);
    memstream_seek(ms, 0, 0);
    ASSERT_EQ(memstream_read(ms, buf, 600), 0u);
    for (int i = 0; i < 600; i++) ASSERT_EQ(buf[i], i < 5 ? 0xEE : 0) << i;

    // A record that does not fit at the end of a sector moves to the next.
    SectorMemoryStream* r = memstream_create(256, false);
    memset(buf, 0x77, 200);
    memstream_write(r, buf, 200);
    // Only 56 bytes are left in sector 0, so the record starts at 256 and the size becomes 256 +
    // 100 = 356.
    u8* p = (u8*)memstream_write_ptr(r, 100);
    ASSERT_NE(p, nullptr);
    memset(p, 0x55, 100);
    u64 size = 0;
    memstream_get_size(r, &size);
    EXPECT_EQ(size, 356u);
    // The reader applies the same rule from 200 and returns the address inside the sector, not a
    // copy.
    memstream_seek(r, 200, 0);
    const u8* q = (const u8*)memstream_read_ptr(r, 100);
    EXPECT_EQ(q, p);
    memstream_seek(r, 0, 0);
    memstream_read(r, buf, 356);
    for (int i = 200; i < 256; i++) ASSERT_EQ(buf[i], 0) << i;
    EXPECT_EQ(buf[256], 0x55);
    // 99 bytes left: no record and no error.
    memstream_seek(r, 257, 0);
    EXPECT_EQ(memstream_read_ptr(r, 100), nullptr);
    EXPECT_EQ(memstream_get_error(r), 0u);
    // 257 bytes cannot fit in a 256-byte sector at any position, so this error is kept, unlike the
    // plain end of data above.
    EXPECT_EQ(memstream_write_ptr(r, 257), nullptr);
    EXPECT_EQ(memstream_get_error(r), 87u);
    memstream_set_error(r, 0);

    // A short exact read keeps 38 until it is cleared.
    memstream_seek(r, -4, 2);
    EXPECT_EQ(memstream_read(r, buf, 10), 38u);
    EXPECT_EQ(memstream_seek(r, 0, 0), 38u);
    EXPECT_EQ(memstream_write(r, buf, 1), 38u);
    EXPECT_EQ(memstream_at_end(r), 38u);
    EXPECT_EQ(memstream_set_error(r, 0), 0u);
    EXPECT_EQ(memstream_seek(r, 0, 0), 0u);
    EXPECT_EQ(memstream_at_end(r), 0u);

    // A record read over a hole is an incoherent stream: 9 is kept.
    memstream_set_size(ms, 2000);
    // 1024 is the start of sector 4, which has no memory. A copying read can fill in zeros, but a
    // record read has no address to return.
    memstream_seek(ms, 1024, 0);
    EXPECT_EQ(memstream_read_ptr(ms, 16), nullptr);
    EXPECT_EQ(memstream_get_error(ms), 9u);
    memstream_destroy(&ms);
    memstream_destroy(&r);
}

TEST(Memstream, HglobalAndCopyRange)
{
    SectorMemoryStream* ms = memstream_create(64, false);
    memstream_write(ms, "abcde", 5);
    memstream_set_error(ms, 38); // an export clears a kept error first... but counts the stream as empty
    HGLOBAL h = nullptr;
    // With no header given, the 4 header bytes hold the length of the data. This export carries
    // the header alone; the next one has 4 + 5 = 9 bytes.
    ASSERT_EQ(memstream_to_hglobal(ms, nullptr, 4, &h), 0u);
    EXPECT_EQ(GlobalSize(h), 4u);
    GlobalFree(h);
    ASSERT_EQ(memstream_to_hglobal(ms, nullptr, 4, &h), 0u);
    ASSERT_EQ(GlobalSize(h), 9u);
    const u8* p = (const u8*)GlobalLock(h);
    u32 n;
    memcpy(&n, p, 4);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(memcmp(p + 4, "abcde", 5), 0);
    GlobalUnlock(h);
    GlobalFree(h);
    ASSERT_EQ(memstream_to_hglobal(ms, "HDR", 3, &h), 0u);
    p = (const u8*)GlobalLock(h);
    EXPECT_EQ(memcmp(p, "HDRabcde", 8), 0);
    GlobalUnlock(h);
    GlobalFree(h);
    // h still holds the freed handle here, so the null below shows that the call clears its output
    // on failure.
    EXPECT_EQ(memstream_to_hglobal(nullptr, nullptr, 4, &h), 6u);
    EXPECT_EQ(h, nullptr);

    std::vector<u8> big(1000);
    for (size_t i = 0; i < big.size(); i++) big[i] = (u8)(i * 7);
    memstream_set_size(ms, 0);
    memstream_write(ms, big.data(), 1000);
    memstream_seek(ms, 700, 0);
    SectorMemoryStream* copy = nullptr;
    // Asks for 1000 bytes with 300 left after 700: the copy is shortened without an error. The
    // data is also regrouped from 64-byte into 128-byte sectors.
    ASSERT_EQ(memstream_copy_range(ms, 1000, 128, 0, &copy), 0u);
    EXPECT_EQ(contents(copy), std::vector<u8>(big.begin() + 700, big.end()));
    u64 pos = 1;
    memstream_tell(copy, &pos);
    EXPECT_EQ(pos, 0u);
    memstream_destroy(&copy);
    EXPECT_EQ(memstream_copy_range(ms, 10, 100, 0, &copy), ERR_NOMEM);
    EXPECT_EQ(copy, nullptr);
    memstream_destroy(&ms);
}

TEST(Memstream, SharedSectorsReadTheSourceAndRefuseWrites)
{
    SectorMemoryStream* src = memstream_create(128, false);
    std::vector<u8> bytes(700);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i ^ 0x5A);
    memstream_write(src, bytes.data(), 700);
    SectorMemoryStream* reader = memstream_create(128, false);
    memstream_write(reader, "own", 3); // its own sectors are released
    // From here the reader uses the sectors of src without owning them, so src has to outlive it
    // and changes through the reader are refused with 50.
    ASSERT_EQ(memstream_share_sectors(reader, src), 0u);
    EXPECT_EQ(contents(reader), bytes);
    EXPECT_EQ(memstream_write(reader, "x", 1), 50u);
    EXPECT_EQ(memstream_set_size(reader, 1), 50u);
    EXPECT_EQ(memstream_write_ptr(reader, 4), nullptr);
    memstream_destroy(&reader);
    EXPECT_EQ(contents(src), bytes); // the source's sectors survive the reader
    SectorMemoryStream* other = memstream_create(256, false);
    EXPECT_EQ(memstream_share_sectors(other, src), 87u);
    EXPECT_EQ(memstream_share_sectors(nullptr, src), 6u);
    memstream_destroy(&other);
    memstream_destroy(&src);
}

TEST(Memstream, AppendKeepsHolesInPlace)
{
    SectorMemoryStream* src = memstream_create(64, false);
    memstream_set_size(src, 130); // sectors 0..2 missing
    // The position is at 130 after the resize, so this write creates sector 2, and 0 and 1 stay
    // missing.
    memstream_write(src, "tail", 4);
    SectorMemoryStream* dst = memstream_create(256, false);
    memstream_write(dst, "head", 4);
    // The hole counts in full: "tail" lands at 4 + 130 = 134 and the length is 138, although the
    // sector sizes differ.
    ASSERT_EQ(memstream_append(dst, src), 0u);
    std::vector<u8> want(4 + 134, 0);
    memcpy(want.data(), "head", 4);
    memcpy(want.data() + 4 + 130, "tail", 4);
    EXPECT_EQ(contents(dst), want);
    u64 pos = 1;
    memstream_tell(src, &pos);
    EXPECT_EQ(pos, 0u);
    memstream_destroy(&src);
    memstream_destroy(&dst);
}

TEST(Memstream, SlotsThroughTheTableMatchAFlatModel)
{
    for (u32 ss : {64u, 128u, 256u, 4096u}) {
        SCOPED_TRACE(ss);
        // A fixed seed per sector size makes a failing step repeatable.
        std::mt19937 rng(ss * 31 + 7);
        SectorMemoryStream* ms = memstream_create(ss, ss == 128);
        // A second view of the same stream: the cases below mix stream_ and memstream_ calls, and
        // both move one position.
        Stream* s = memstream_stream(ms);
        Model m(ss);
        // Gives 0 for n = 0, which an empty stream produces, instead of dividing by zero.
        auto rnd = [&](u32 n) { return n ? (u32)(rng() % n) : 0u; };
        std::vector<u8> buf(3 * ss + 64), got(3 * ss + 64);
        for (int step = 0; step < 3000; step++) {
            i64 size = (i64)m.data.size();
            u32 op = rnd(15);
            switch (op) {
            case 0:
            case 1: { // write
                u32 n = 1 + rnd(op ? 3 * ss : 24);
                for (u32 i = 0; i < n; i++) buf[i] = (u8)rng();
                ASSERT_EQ(stream_write(s, buf.data(), n), 0u);
                m.write(buf.data(), n);
                break;
            }
            case 2:
            case 3: { // read some
                u32 n = 1 + rnd(op == 2 ? 2 * ss : 16), count = 99;
                ASSERT_EQ(stream_read_some(s, got.data(), n, &count), 0u);
                u32 want = (u32)std::min<i64>(n, size - m.pos);
                ASSERT_EQ(count, want);
                if (want) { // an empty model has no data
                    ASSERT_EQ(memcmp(got.data(), m.data.data() + m.pos, want), 0);
                }
                m.pos += want;
                break;
            }
            case 4: { // read exactly, now and then past the end (each such read is reported)
                u32 n = 1 + rnd(ss);
                // Eleven times in twelve a request past the end is cut to what is left; the
                // twelfth goes through to test the failure.
                if (rnd(12) && m.pos + n > size) n = (u32)(size - m.pos);
                if (n == 0) break;
                ErrorCode r = stream_read(s, got.data(), n);
                if (m.pos + n <= size) {
                    ASSERT_EQ(r, 0u);
                    ASSERT_EQ(memcmp(got.data(), m.data.data() + m.pos, n), 0);
                    m.pos += n;
                } else {
                    ASSERT_EQ(r, 38u);
                    ASSERT_EQ(stream_get_error(s), 38u);
                    ASSERT_EQ(stream_write(s, buf.data(), 1), 38u);
                    ASSERT_EQ(stream_set_error(s, 0), 0u);
                    // The failed read used up the bytes that were left.
                    m.pos = size;
                }
                break;
            }
            case 5: { // seek
                i32 origin = (i32)rnd(4);
                // Runs from -size - 10 to size + 9, for a size of 100 from -110 to 109, so that
                // both ends are overshot and clamping is tested. Origin 3 is accepted and moves
                // nothing.
                i64 off = (i64)rnd(2 * (u32)size + 20) - (i64)size - 10;
                ASSERT_EQ(stream_seek(s, off, origin), 0u);
                if (origin < 3) {
                    i64 base = origin == 0 ? 0 : origin == 1 ? m.pos : size;
                    m.pos = std::max<i64>(0, std::min<i64>(size, base + off));
                }
                break;
            }
            case 6: { // set size, mostly shrinking back to a manageable length
                // Above six sectors the new size is below the current one, which stops the data
                // from growing without limit over 3000 steps.
                i64 n = size > 6 * (i64)ss ? rnd((u32)size) : rnd(4 * ss);
                ASSERT_EQ(stream_set_size(s, (u64)n), 0u);
                m.set_size(n);
                break;
            }
            case 7: { // pad and skip to alignment
                u32 a = rnd(300);
                i32 count = -1;
                // Rounds a down to a power of two: 200 gives 1 << (31 - 24) = 128. 0 is handled
                // apart because __builtin_clz(0) is undefined.
                u32 p2 = a <= 1 ? 1 : 1u << (31 - __builtin_clz(a));
                // Bytes up to the next multiple of p2: position 130 with p2 = 128 gives 128 - 2 =
                // 126. The outer mask turns a full 128 into 0 when the position is already
                // aligned.
                u32 k = (u32)((p2 - (m.pos & (p2 - 1))) & (p2 - 1));
                if (rnd(2)) {
                    ASSERT_EQ(stream_write_zeros(s, a, &count), 0u);
                    std::vector<u8> z(k, 0);
                    m.write(z.data(), k);
                } else if (m.pos + k <= size || !rnd(12)) {
                    ErrorCode r = stream_skip(s, a, &count);
                    if (m.pos + k <= size) {
                        ASSERT_EQ(r, 0u);
                        m.pos += k;
                    } else {
                        // A failed skip stops at the end, yet count still reports the full
                        // padding, as checked below.
                        ASSERT_EQ(r, 38u);
                        stream_set_error(s, 0);
                        m.pos = size;
                    }
                } else {
                    break;
                }
                ASSERT_EQ(count, (i32)k);
                break;
            }
            case 8: { // record writer
                u32 n = 1 + rnd(ss);
                u8* p = (u8*)memstream_write_ptr(ms, n);
                ASSERT_NE(p, nullptr);
                for (u32 i = 0; i < n; i++) p[i] = buf[i] = (u8)rng();
                // The rest of the sector is zeroed, over whatever was there. With 64-byte sectors,
                // position 60 and n = 10, four zeros go in and the record takes 64..73.
                if ((m.pos % ss) + n > ss) {
                    std::vector<u8> z(ss - m.pos % ss, 0);
                    m.write(z.data(), z.size());
                }
                m.write(buf.data(), n);
                break;
            }
            case 9: { // record reader
                u32 n = 1 + rnd(ss);
                i64 at = m.pos;
                if ((at % ss) + n > ss) at += ss - at % ss;
                const u8* p = (const u8*)memstream_read_ptr(ms, n);
                if (at + n > size || m.pos + n > size) {
                    ASSERT_EQ(p, nullptr);
                    ASSERT_EQ(stream_get_error(s), 0u);
                } else if (!m.sectors.count(at / ss)) {
                    ASSERT_EQ(p, nullptr);
                    ASSERT_EQ(stream_get_error(s), 9u);
                    // Clear first, since a seek fails while 9 is kept; the seek then puts the
                    // stream back where the model stands.
                    stream_set_error(s, 0);
                    stream_seek(s, m.pos, 0);
                } else {
                    ASSERT_NE(p, nullptr);
                    ASSERT_EQ(memcmp(p, m.data.data() + at, n), 0);
                    m.pos = at + n;
                }
                break;
            }
            case 10: { // map for write and commit part of it
                u32 n = 1 + rnd(ss / 8);
                void* p = nullptr;
                ASSERT_EQ(stream_map_write(s, n, &p), 0u);
                ASSERT_NE(p, nullptr);
                // Mapping alone creates the sector, even if 0 bytes are committed; later record
                // reads depend on it being marked.
                m.touch(m.pos, m.pos + 1);
                u32 k = rnd(n + 1);
                for (u32 i = 0; i < k; i++) ((u8*)p)[i] = buf[i] = (u8)rng();
                ASSERT_EQ(stream_map_write_commit(s, k), 0u);
                m.write(buf.data(), k);
                break;
            }
            case 11: { // map for read and advance over part of it
                u32 n = 1 + rnd(ss / 8);
                const void* p = nullptr;
                ErrorCode r = stream_map_read(s, n, &p);
                // The end and a hole both give 38, but unlike after a short exact read nothing is
                // kept, so nothing needs clearing.
                if (m.pos >= size || !m.sectors.count(m.pos / ss)) {
                    ASSERT_EQ(r, 38u);
                    ASSERT_EQ(stream_get_error(s), 0u);
                    break;
                }
                ASSERT_EQ(r, 0u);
                // The mapped range may reach past the end of the data, so only this part is
                // compared and committed.
                u32 valid = (u32)std::min<i64>(n, size - m.pos);
                ASSERT_EQ(memcmp(p, m.data.data() + m.pos, valid), 0);
                u32 k = rnd(valid + 1);
                ASSERT_EQ(stream_map_read_commit(s, k), 0u);
                m.pos += k;
                break;
            }
            case 12: { // copy a range out through slot 17
                SectorMemoryStream* c = nullptr;
                i64 n = rnd(3 * ss);
                ASSERT_EQ(stream_read_to_memstream(s, n, 64u << rnd(4), 0, &c), 0u);
                i64 k = std::min<i64>(n, size - m.pos);
                ASSERT_EQ(contents(c), std::vector<u8>(m.data.begin() + m.pos, m.data.begin() + m.pos + k));
                m.pos += k;
                memstream_destroy(&c);
                break;
            }
            case 13: { // append another stream with a hole through slot 18
                u32 sss = 64u << rnd(3);
                SectorMemoryStream* src = memstream_create(sss, false);
                u32 hole = rnd(2 * ss), tail = rnd(ss);
                memstream_set_size(src, hole);
                for (u32 i = 0; i < tail; i++) buf[i] = (u8)rng();
                memstream_write(src, buf.data(), tail);
                ASSERT_EQ(stream_write_from_memstream(s, src), 0u);
                // The hole moves the position over what is there (zeros past
                // the end); the source sectors that exist are written whole.
                u32 from = tail ? hole / sss * sss : hole;
                // Jumped bytes keep their old contents and mark no sectors, so m.write would be
                // wrong here.
                if (m.pos + from > (i64)m.data.size()) m.data.resize(m.pos + from);
                m.pos += from;
                std::vector<u8> w(hole - from + tail, 0);
                if (tail) memcpy(w.data() + (hole - from), buf.data(), tail);
                m.write(w.data(), w.size());
                memstream_destroy(&src);
                break;
            }
            default: { // the size, position and remaining slots
                u64 v = 0;
                ASSERT_EQ(stream_get_size(s, &v), 0u);
                ASSERT_EQ(v, m.data.size());
                ASSERT_EQ(stream_tell(s, &v), 0u);
                ASSERT_EQ(v, (u64)m.pos);
                ASSERT_EQ(stream_remaining(s, &v), 0u);
                ASSERT_EQ(v, m.data.size() - m.pos);
                ASSERT_EQ(memstream_at_end(ms), m.pos < (i64)m.data.size() ? 0u : 38u);
                break;
            }
            }
        }
        // Catches damage in places that no later step happened to read.
        EXPECT_EQ(contents(ms), m.data);
        EXPECT_EQ(memstream_destroy(&ms), 0u);
    }
}
