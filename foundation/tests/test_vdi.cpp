#include <gtest/gtest.h>

#include "foundation/procenv.h"

#include "foundation/fileos.h"
#include "foundation/vdi.h"

#include "file_fixture.h"
#include "quiet_log.h"

#include <cstring>
#include <cwchar>
#include <io.h>
#include <vector>

namespace {

struct VdiFixture {
    std::wstring path, log;
    Vdi vdi;
    VdiFixture(const std::wstring& p) : path(p), log(p + L".log") {}
    ErrorCode open(bool writable, bool logging, u32 sector, const char* id = "identity-old-000")
    {
        HANDLE h;
        // Shared for reading so that the test can look at the host file.
        ErrorCode r = vdi_host_open(&h, FILE_SHARE_READ, OPEN_ALWAYS, 0, writable ? 1 : 0, path.c_str());
        if (r) return r;
        VdiOpenParams p = {};
        memcpy(p.old_id, id, 16);
        memcpy(p.new_id, "identity-new-000", 16);
        p.path = path.c_str();
        p.log_path = log.c_str();
        p.host = h;
        p.sector_size = sector;
        p.disposition = 3;
        p.writable = writable;
        p.logging = logging;
        return vdi_open(&vdi, &p);
    }
    // Writes a byte pattern into a whole page through a held page.
    ErrorCode put_page(u32 page_no, u8 value)
    {
        VdiPage* p = nullptr;
        u8* data = nullptr;
        ErrorCode r = vdi_page_get(&vdi, page_no * vdi.sectors_per_page, VDI_LOAD | VDI_WRITE, &p, nullptr, &data);
        if (r) return r;
        p->pins++;
        memset(p->data, value, VDI_PAGE_SIZE);
        return vdi_page_release(&vdi, p);
    }
    u8 get_byte(u32 page_no)
    {
        VdiPage* p = nullptr;
        EXPECT_EQ(vdi_page_get(&vdi, page_no * vdi.sectors_per_page, VDI_LOAD, &p, nullptr, nullptr), 0u);
        if (!p) return 0xEE;
        p->pins++;
        u8 v = p->data[100];
        vdi_page_release(&vdi, p);
        return v;
    }
};

// A byte of a file, or -1 when the file is shorter (or cannot be read); the
// file may be open in the page layer (with delete access).
int byte_at(const std::wstring& path, size_t at)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    OVERLAPPED ov = {};
    ov.Offset = (DWORD)at;
    ov.OffsetHigh = (DWORD)((u64)at >> 32);
    u8 b = 0;
    DWORD got = 0;
    BOOL ok = ReadFile(h, &b, 1, &got, &ov);
    CloseHandle(h);
    return ok && got == 1 ? b : -1;
}

u32 rd32(const std::vector<u8>& v, size_t at)
{
    u32 x;
    memcpy(&x, v.data() + at, 4);
    return x;
}

} // namespace

TEST(Vdi, PagesPastTheEndAreZeroAndPlainAndSectorsClearedAlone)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"h.bin"));
    std::vector<u8> host(4096 + 200, 0x11);
    write_whole_file(fx.path, host);
    ASSERT_EQ(fx.open(true, false, 128), 0u);
    VdiPage* p = nullptr;
    u8* data = nullptr;
    // Page 1 holds 200 bytes: one whole sector and part of one, rounded down.
    ASSERT_EQ(vdi_page_get(&fx.vdi, 32, VDI_LOAD, &p, nullptr, &data), 0u);
    EXPECT_EQ(p->data[0], 0x11);
    EXPECT_EQ(p->data[127], 0x11);
    EXPECT_EQ(p->data[128], 0); // the partial sector counts as past the end
    EXPECT_EQ(p->plain, 0xFFFFFFFEu);
    // Sector 40 with write access and no load clears sector 8 of page 1 only
    // (page 1 is cached now, so take page 2 for a fresh look).
    VdiSector* s = nullptr;
    ASSERT_EQ(vdi_page_get(&fx.vdi, 72, VDI_WRITE, &p, &s, &data), 0u);
    EXPECT_EQ(s->index, 8);
    EXPECT_EQ(p->valid, 1u << 8);
    EXPECT_EQ(p->plain, 1u << 8);
    EXPECT_EQ(data, p->data + 8 * 128);
    vdi_close(&fx.vdi);
}

TEST(Vdi, LogTreeBlocksAndCommit)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"c.bin"));
    write_whole_file(fx.path, std::vector<u8>(8 * 4096, 0x22));
    ASSERT_EQ(fx.open(true, true, 4096), 0u);
    ASSERT_EQ(fx.put_page(5, 0x55), 0u);
    u32 block = 0;
    ASSERT_EQ(vdi_log_lookup(&fx.vdi, 5, &block), 0u);
    EXPECT_EQ(block, 2u); // the root took block 1
    // Written to the log, not to the host file.
    EXPECT_EQ(byte_at(fx.path, 5 * 4096 + 100), 0x22);
    ASSERT_EQ(fx.put_page(5000, 0x77), 0u);
    EXPECT_EQ(rd32(std::vector<u8>(fx.vdi.log_header, fx.vdi.log_header + 64), 12), 2u); // two levels
    EXPECT_EQ(fx.get_byte(5), 0x55);
    EXPECT_EQ(fx.get_byte(5000), 0x77);
    EXPECT_EQ(fx.get_byte(6), 0x22);
    ASSERT_EQ(vdi_commit(&fx.vdi), 0u);
    EXPECT_EQ(byte_at(fx.path, 5 * 4096 + 100), 0x55);
    EXPECT_EQ(byte_at(fx.path, 5000 * 4096 + 100), 0x77);
    LARGE_INTEGER log_size;
    ASSERT_TRUE(GetFileSizeEx(fx.vdi.log, &log_size));
    EXPECT_EQ(log_size.QuadPart, 0);
    // A second round after the commit reopens and resets the log.
    ASSERT_EQ(fx.put_page(6, 0x66), 0u);
    ASSERT_EQ(vdi_log_lookup(&fx.vdi, 6, &block), 0u);
    EXPECT_EQ(block, 2u);
    vdi_close(&fx.vdi);
    EXPECT_EQ(byte_at(fx.path, 6 * 4096 + 100), 0x66);
    EXPECT_EQ(GetFileAttributesW(fx.log.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(Vdi, CompleteLogsReplayOnlyForTheirContainer)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"r.bin"));
    write_whole_file(fx.path, std::vector<u8>(4 * 4096, 0x10));
    // A complete log: flushed with its header, never replayed (a crash).
    ASSERT_EQ(fx.open(true, true, 4096), 0u);
    ASSERT_EQ(fx.put_page(2, 0x99), 0u);
    ASSERT_EQ(vdi_log_flush(&fx.vdi), 0u);
    fx.vdi.error = VDI_ERR_IN_ERROR; // nothing more is written
    vdi_close(&fx.vdi);
    std::vector<u8> log = read_whole_file(fx.log);
    ASSERT_GE(log.size(), 4096u);

    // Read-only: the logged page is seen through the log; no file changes.
    ASSERT_EQ(fx.open(false, false, 4096), 0u);
    EXPECT_EQ(fx.get_byte(2), 0x99);
    vdi_close(&fx.vdi);
    EXPECT_EQ(byte_at(fx.path, 2 * 4096), 0x10);
    EXPECT_EQ(read_whole_file(fx.log), log);

    // Another container's identity: reset and never replayed.
    ASSERT_EQ(fx.open(true, true, 4096, "identity-other00"), 0u);
    EXPECT_EQ(fx.get_byte(2), 0x10);
    vdi_close(&fx.vdi);
    EXPECT_EQ(byte_at(fx.path, 2 * 4096), 0x10);

    // Its own container replays it, also when the replay is cut short.
    write_whole_file(fx.log, log);
    FileOsFault fault = {FILEOS_FAULT_POWER_LOSS, 1, 0, 0, L"r.bin"}; // the replay's own write
    fileos_fault_arm(&fault);
    fx.open(true, true, 4096);
    fx.vdi.error = VDI_ERR_IN_ERROR;
    vdi_close(&fx.vdi);
    fileos_fault_disarm();
    ASSERT_EQ(fx.open(true, true, 4096), 0u);
    EXPECT_EQ(fx.get_byte(2), 0x99);
    vdi_close(&fx.vdi);
    EXPECT_EQ(byte_at(fx.path, 2 * 4096), 0x99);
}

TEST(Vdi, ErrorsAreStickyAndReadOnlyRefusesWrites)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"e.bin"));
    write_whole_file(fx.path, std::vector<u8>(4096, 1));
    ASSERT_EQ(fx.open(false, false, 512), 0u);
    VdiPage* p = nullptr;
    EXPECT_EQ(vdi_page_get(&fx.vdi, 0, VDI_LOAD | VDI_WRITE, &p, nullptr, nullptr), VDI_ERR_READ_ONLY);
    EXPECT_EQ(vdi_page_get(&fx.vdi, 0, VDI_LOAD, &p, nullptr, nullptr), VDI_ERR_IN_ERROR);
    vdi_close(&fx.vdi);
}

TEST(Vdi, ReadAheadCachesWholeRunsFromTheRightFile)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"ra.bin"));
    std::vector<u8> host(10 * 4096);
    for (u32 i = 0; i < 10; i++) memset(host.data() + i * 4096, (int)(0x30 + i), 4096);
    write_whole_file(fx.path, host);
    ASSERT_EQ(fx.open(true, true, 1024), 0u);
    ASSERT_EQ(fx.put_page(4, 0xA4), 0u); // logged: the host run must stop before it
    u32 pages[6] = {1, 2, 3, 4, 5, 6}, covered = 0;
    ASSERT_EQ(vdi_read_ahead(&fx.vdi, pages, 6, &covered), 0u);
    EXPECT_EQ(covered, 3u);
    for (u32 pg = 1; pg <= 3; pg++) {
        VdiPage* p = vdi_page_find(&fx.vdi, pg);
        ASSERT_NE(p, nullptr) << pg;
        EXPECT_EQ(p->data[7], 0x30 + pg);
        EXPECT_EQ(p->valid, fx.vdi.full_mask);
    }
    EXPECT_EQ(vdi_page_find(&fx.vdi, 4), nullptr);
    EXPECT_EQ(fx.get_byte(4), 0xA4);
    ASSERT_EQ(vdi_read_ahead(&fx.vdi, pages, 6, &covered), 0u);
    EXPECT_EQ(covered, 1u); // the first page is cached already
    vdi_close(&fx.vdi);
}

// Zeros that stand in for sectors the file does not hold are marked absent:
// a get that needs the sector held is refused (not recorded: the owner
// decides), one that overwrites the sector clears the mark, and a plain load
// still gives zeros.
TEST(Vdi, SectorsPastTheEndAreAbsentAndRefusedWhenTheyMustBeHeld)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"held.bin"));
    write_whole_file(fx.path, std::vector<u8>(4096 + 300, 0x11));
    ASSERT_EQ(fx.open(true, false, 128), 0u);
    VdiPage* p = nullptr;
    u8* data = nullptr;
    ASSERT_EQ(vdi_page_get(&fx.vdi, 32 + 2, VDI_LOAD, &p, nullptr, &data), 0u);
    EXPECT_EQ(p->absent, 0xFFFFFFFCu);
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(vdi_page_get(&fx.vdi, 32 + 1, VDI_LOAD | VDI_HELD, &p, nullptr, &data), 0u);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(vdi_page_get(&fx.vdi, 32 + 2, VDI_LOAD | VDI_HELD, &p, nullptr, &data), VDI_ERR_DATA);
    EXPECT_EQ(vdi_page_get(&fx.vdi, 32 + 5, VDI_LOAD | VDI_WRITE | VDI_HELD, &p, nullptr, &data), VDI_ERR_DATA);
    EXPECT_EQ(fx.vdi.error, 0u);
    ASSERT_EQ(vdi_page_get(&fx.vdi, 32 + 2, VDI_WRITE, &p, nullptr, &data), 0u);
    EXPECT_EQ(p->absent, 0xFFFFFFF8u);
    EXPECT_EQ(vdi_page_get(&fx.vdi, 32 + 2, VDI_LOAD | VDI_HELD, &p, nullptr, &data), 0u);
    // A page that is not cached, wholly past the end.
    EXPECT_EQ(vdi_page_get(&fx.vdi, 5 * 32, VDI_LOAD | VDI_HELD, &p, nullptr, &data), VDI_ERR_DATA);
    EXPECT_EQ(vdi_page_find(&fx.vdi, 5), nullptr);
    vdi_close(&fx.vdi);
}

// A complete log of this container that names a block twice or a copy past
// its own end is refused whole: a read-only open reads the host alone, a
// writable one resets the log and copies nothing.
TEST(Vdi, LogsThatDoNotFitTheirFileAreRefusedWhole)
{
    ScratchDir dir;
    VdiFixture fx(dir.file(L"bad.bin"));
    write_whole_file(fx.path, std::vector<u8>(4 * 4096, 0x10));
    ASSERT_EQ(fx.open(true, true, 4096), 0u);
    ASSERT_EQ(fx.put_page(2, 0x99), 0u);
    ASSERT_EQ(fx.put_page(3, 0x77), 0u);
    ASSERT_EQ(vdi_log_flush(&fx.vdi), 0u);
    fx.vdi.error = VDI_ERR_IN_ERROR;
    vdi_close(&fx.vdi);
    const std::vector<u8> log = read_whole_file(fx.log);
    ASSERT_EQ(log.size(), 4u * 4096); // header, root, two copies
    ASSERT_EQ(rd32(log, 4096 + 4 * 2), 2u);
    ASSERT_EQ(rd32(log, 4096 + 4 * 3), 3u);
    struct Case {
        const char* name;
        size_t at;
        u32 value;
    } cases[] = {{"copy is the root", 4096 + 4 * 2, 1},
                 {"two pages, one copy", 4096 + 4 * 3, 2},
                 {"copy past the end", 4096 + 4 * 3, 4},
                 {"root past the end", 28, 9},
                 {"levels", 12, 0xFFFFFFFFu}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<u8> bad = log;
        memcpy(bad.data() + k.at, &k.value, 4);
        write_whole_file(fx.log, bad);
        ASSERT_EQ(fx.open(false, false, 4096), 0u);
        EXPECT_EQ(fx.get_byte(2), 0x10);
        EXPECT_EQ(fx.get_byte(3), 0x10);
        vdi_close(&fx.vdi);
        EXPECT_EQ(read_whole_file(fx.log), bad);
        ASSERT_EQ(fx.open(true, true, 4096), 0u);
        EXPECT_EQ(fx.get_byte(2), 0x10);
        vdi_close(&fx.vdi);
        EXPECT_EQ(read_whole_file(fx.path), std::vector<u8>(4 * 4096, 0x10));
    }
    // The log as it was is still replayed.
    write_whole_file(fx.log, log);
    ASSERT_EQ(fx.open(true, true, 4096), 0u);
    vdi_close(&fx.vdi);
    EXPECT_EQ(byte_at(fx.path, 2 * 4096), 0x99);
    EXPECT_EQ(byte_at(fx.path, 3 * 4096), 0x77);
}
