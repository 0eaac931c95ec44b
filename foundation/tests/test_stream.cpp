// The stream table's common rules: null streams, kept errors, unsupported
// slots and the pad/skip alignment arithmetic.
#include <gtest/gtest.h>

#include "foundation/stream.h"

namespace {

// head must stay the first member: the table functions receive a Stream pointer and cast it back
// to FakeStream.
struct FakeStream {
    Stream head;
    u32 error;
};

ErrorCode fake_get_error(Stream* s) { return ((FakeStream*)s)->error; }
ErrorCode fake_set_error(Stream* s, u32 code) { return ((FakeStream*)s)->error = code; }

StreamOperationTable fake_table() {
    // Slots not set below stay null, so the tests may only use operations that are filled in here.
    StreamOperationTable t{};
    t.get_error = fake_get_error;
    t.set_error = fake_set_error;
    t.seek = stream_unsupported_seek;
    t.set_size = stream_unsupported_size;
    t.map_write = stream_unsupported_map_write;
    t.map_write_commit = stream_unsupported_commit;
    return t;
}

TEST(Stream, NullStreamGivesSixAndClearsOutArguments) {
    // The 99s and the non-null p show that each call clears its result even when it fails.
    u64 size = 99, pos = 99, rem = 99;
    u32 count = 99;
    void* p = &size;
    EXPECT_EQ(6u, stream_get_size(nullptr, &size));
    EXPECT_EQ(6u, stream_tell(nullptr, &pos));
    EXPECT_EQ(6u, stream_remaining(nullptr, &rem));
    EXPECT_EQ(6u, stream_read_some(nullptr, &count, 4, &count));
    EXPECT_EQ(6u, stream_map_write(nullptr, 4, &p));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0u, pos);
    EXPECT_EQ(0u, rem);
    EXPECT_EQ(0u, count);
    EXPECT_EQ(nullptr, p);
    // A head without a table (a mapped file object) is not a usable stream.
    Stream bare{nullptr, STREAM_TAG_FMAP};
    EXPECT_EQ(6u, stream_flush(&bare));
}

TEST(Stream, UnsupportedSlotsGiveFiftyUnlessAnErrorIsKept) {
    StreamOperationTable t = fake_table();
    FakeStream f{{&t, STREAM_TAG_MF}, 0};
    void* p = &f;
    EXPECT_EQ(50u, stream_seek(&f.head, 0, 0));
    EXPECT_EQ(50u, stream_map_write(&f.head, 4, &p));
    EXPECT_EQ(nullptr, p);
    // The kept error takes the place of 50 in every unsupported slot tried below, until it is set
    // back to 0.
    EXPECT_EQ(38u, stream_set_error(&f.head, 38));
    EXPECT_EQ(38u, stream_seek(&f.head, 0, 0));
    EXPECT_EQ(38u, stream_set_size(&f.head, 5));
    EXPECT_EQ(38u, stream_map_write_commit(&f.head, 1));
    EXPECT_EQ(0u, stream_set_error(&f.head, 0));
    EXPECT_EQ(50u, stream_set_size(&f.head, 5));
}

// An alignment that is no power of two is first rounded down to one: 7 counts as 4, so position 9
// needs 3 bytes to reach 12. 0xFFFFFFFF counts as 0x80000000, and alignments 0 and 1 need no
// padding. The 0x100000003 case checks positions beyond 32 bits.
TEST(Stream, AlignmentCountIsDistanceToNextPowerOfTwoMultiple) {
    struct Case {
        u64 position;
        u32 alignment;
        u32 count;
    } cases[] = {
        {6, 4, 2},  {6, 6, 2},       {6, 0, 0},          {6, 1, 0},          {8, 4, 0},
        {8, 8, 0},  {9, 7, 3},       {1, 4096, 4095},    {4097, 4096, 4095}, {0, 256, 0},
        {5, 0xFFFFFFFFu, 0x7FFFFFFBu}, {0x100000003ull, 16, 13},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.count, stream_align_count(c.position, c.alignment)) << c.position << " / " << c.alignment;
}

} // namespace
