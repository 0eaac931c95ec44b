/*
 * Moves data between sector streams and real files in a scratch directory and compares the bytes
 * on both sides. One test sends a stream with holes to a file and reads it back, one fills and
 * drains a stream in parts, and one makes a file write fail. Files are closed before they are read
 * back or checked, and the close has its own result to test.
 */
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/tests/quiet_log.h"

#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/memstream.h"

#include "file_fixture.h"

#include <cstring>
#include <cwchar>
#include <vector>

namespace {

::testing::Environment* const afio_env = ::testing::AddGlobalTestEnvironment(new AfioEnvironment);

// 64-byte sectors: bytes 0..99, a hole over sectors 2..4, 20 bytes in sector
// 5 and a trailing hole up to 500.
SectorMemoryStream* holey(std::vector<u8>* flat)
{
    SectorMemoryStream* ms = memstream_create(64, false);
    flat->assign(500, 0);
    // The values 1..100 contain no zero, so a lost byte cannot pass for a hole.
    for (int i = 0; i < 100; i++) (*flat)[i] = (u8)(i + 1);
    for (int i = 330; i < 350; i++) (*flat)[i] = (u8)(i * 3);
    memstream_write(ms, flat->data(), 100);
    // Growing moves the position to 330, so the next write lands in sector 5 without a seek and
    // sectors 2..4 get no memory.
    memstream_set_size(ms, 330);
    memstream_write(ms, flat->data() + 330, 20);
    memstream_set_size(ms, 500);
    memstream_seek(ms, 0, 0);
    return ms;
}

} // namespace

TEST(MemstreamFile, WholeStreamsGoToAFileAndBack)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"ms.bin");
    std::vector<u8> flat;
    SectorMemoryStream* ms = holey(&flat);
    FileObject* f = nullptr;
    ASSERT_EQ(file_open(&f, 1, 0, CREATE_ALWAYS, 0, path.c_str()), 0u);
    ASSERT_EQ(file_write_from_memstream(f, ms), 0u);
    ASSERT_EQ(file_close(&f), 0u);
    EXPECT_EQ(read_whole_file(path), flat); // holes as zeros, the trailing one too

    ASSERT_EQ(file_open(&f, 0, 3, OPEN_EXISTING, 0, path.c_str()), 0u);
    SectorMemoryStream* back = nullptr;
    // The limit of 10000 is far above the 500 bytes in the file: reaching the end of the file is
    // no error. The sector size also differs from the 64 bytes used for writing.
    ASSERT_EQ(file_read_to_memstream(f, 10000, 256, 1, &back), 0u);
    u64 size = 0, pos = 1;
    memstream_get_size(back, &size);
    memstream_tell(back, &pos);
    EXPECT_EQ(size, 500u);
    EXPECT_EQ(pos, 0u);
    std::vector<u8> got(500);
    ASSERT_EQ(memstream_read(back, got.data(), 500), 0u);
    EXPECT_EQ(got, flat);
    memstream_destroy(&back);
    // n below 1 gives an empty stream.
    ASSERT_EQ(file_read_to_memstream(f, 0, 256, 0, &back), 0u);
    memstream_get_size(back, &size);
    EXPECT_EQ(size, 0u);
    memstream_destroy(&back);
    file_close(&f);
    memstream_destroy(&ms);
}

TEST(MemstreamFile, PartialFillAndDrainMoveThePositions)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"part.bin");
    std::vector<u8> bytes(1000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i * 13 + 1);
    write_whole_file(path, bytes);
    FileObject* f = nullptr;
    ASSERT_EQ(file_open(&f, 0, 3, OPEN_EXISTING, 0, path.c_str()), 0u);
    SectorMemoryStream* ms = memstream_create(128, false);
    // Puts the position at 2, so the fill has to start inside a sector and keep what is before it.
    memstream_write(ms, "AB", 2);
    u64 count = 0;
    ASSERT_EQ(memstream_fill_from_file(ms, f, 300, &count), 0u);
    EXPECT_EQ(count, 300u);
    // 300 of the 1000 bytes are already taken, which leaves 700.
    ASSERT_EQ(memstream_fill_from_file(ms, f, 5000, &count), 0u); // short: the file ends
    EXPECT_EQ(count, 700u);
    u64 size = 0;
    memstream_get_size(ms, &size);
    EXPECT_EQ(size, 1002u);
    file_close(&f);

    std::wstring out = dir.file(L"out.bin");
    ASSERT_EQ(file_open(&f, 1, 0, CREATE_ALWAYS, 0, out.c_str()), 0u);
    // Skips "AB", so that the drained 600 + 400 bytes equal the original file.
    memstream_seek(ms, 2, 0);
    ASSERT_EQ(memstream_drain_to_file(ms, f, 600, &count), 0u);
    EXPECT_EQ(count, 600u);
    ASSERT_EQ(memstream_drain_to_file(ms, f, 10000, &count), 0u);
    EXPECT_EQ(count, 400u);
    EXPECT_EQ(memstream_at_end(ms), 38u);
    ASSERT_EQ(file_close(&f), 0u);
    EXPECT_EQ(read_whole_file(out), bytes);
    memstream_destroy(&ms);
}

TEST(MemstreamFile, AFailingWriteStopsTheTransferAndIsReturned)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"fail.bin");
    std::vector<u8> flat;
    SectorMemoryStream* ms = holey(&flat);
    FileObject* f = nullptr;
    // 112 is the error that the transfer and the close both have to hand back.
    FileOsFault fault = {FILEOS_FAULT_FAIL, 2, 112, 0, L"fail.bin"};
    fileos_fault_arm(&fault); // counts the files opened from now on
    ASSERT_EQ(file_open(&f, 1, 0, CREATE_ALWAYS, 0, path.c_str()), 0u);
    EXPECT_EQ(file_write_from_memstream(f, ms), 112u);
    fileos_fault_disarm();
    // The fault is already disarmed, so this 112 comes from the earlier failure: the file object
    // remembers it until the close.
    EXPECT_EQ(file_close(&f), 112u);
    // The stream was not rewound: the caller sees where it stopped.
    EXPECT_EQ(memstream_get_error(ms), 0u);
    memstream_destroy(&ms);
}
