// Containers of both formats damaged in the ways that used to pass unseen:
// each fixture is written by the containers' own calls, then changed byte
// by byte (with checksums kept right where the damage must get past them).
#include <gtest/gtest.h>

#include "foundation/procenv.h"

#include "foundation/fileos.h"
#include "foundation/stream.h"
#include "foundation/vdifs.h"
#include "foundation/vfs.h"

#include "file_fixture.h"
#include "quiet_log.h"
#include "vfs_fixture.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<u8> pattern(size_t n, int seed)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (u8)(seed * 37 + i * 13 + (i >> 8));
    return v;
}

// A first-format container, no log, with the files of names and sizes given.
void make_vfs(const std::wstring& path, u32 generation, u32 sector, const std::vector<std::pair<std::string, size_t>>& files)
{
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, generation, sector, path.c_str()), 0u);
    int seed = 0;
    for (const auto& f : files) {
        size_t slash = f.first.rfind('/');
        if (slash > 0) vfs_mkdir(c, f.first.substr(0, slash).c_str());
        ASSERT_EQ(write_file(c, f.first, pattern(f.second, seed++)), 0u) << f.first;
    }
    ASSERT_EQ(vfs_close(&c), 0u);
}

void make_vdifs(const std::wstring& path, const std::vector<std::pair<std::wstring, size_t>>& files)
{
    VdifsContainer* c = nullptr;
    ASSERT_EQ(vdifs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, path.c_str()), 0u);
    int seed = 0;
    for (const auto& f : files) ASSERT_EQ(vdifs_put(c, f.first, pattern(f.second, seed++)), 0u);
    ASSERT_EQ(vdifs_close(&c), 0u);
}

} // namespace

// A root folder far larger than its container, over a chain that loops on
// one sector of zeros, used to read as 100000 free slots; a file whose
// chain loops used to read its sectors over and over.
TEST(VfsDamage, OversizedFoldersAndLoopingChainsAreRefused)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"loop.vmq");
    make_vfs(path, 1, 128, {{"/zeros", 0}, {"/b", 5 * 128}});
    {
        VfsContainer* c = nullptr;
        ASSERT_EQ(vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE, 1, 128, path.c_str()), 0u);
        ASSERT_EQ(write_file(c, "/zeros", std::vector<u8>(128, 0)), 0u);
        ASSERT_EQ(vfs_close(&c), 0u);
    }
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    NodeInfo zeros = node_info(c, "/zeros"), b = node_info(c, "/b");
    u32 total = c->total;
    vfs_close(&c);
    VfsImage clean = VfsImage::load(path, false);

    VfsImage m = clean;
    m.wr(1, VFS_HDR_ROOT + VFS_ENT_FIRST, zeros.first);
    m.wr(1, VFS_HDR_ROOT + VFS_ENT_LAST, zeros.first);
    m.wr(1, VFS_HDR_ROOT + VFS_ENT_SIZE, 64 * 100000);
    m.set_link(zeros.first, zeros.first);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    VfsDir* d = nullptr;
    EXPECT_EQ(vfs_dir_open(c, &d, "/"), VDI_ERR_NODE_TREE);
    vfs_close(&c);

    // The file's last sector leads back to its first: a read past its five
    // sectors used to go round again, a write far past them to walk the loop
    // for as long as it was asked. A size beyond the container is refused at
    // once.
    m = clean;
    m.set_link(b.last, b.first);
    m.wr(b.entry_sector, b.entry_offset + VFS_ENT_SIZE, 8 * 128);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    std::vector<u8> got;
    EXPECT_EQ(read_file(c, "/b", &got), VDI_ERR_SAT);
    vfs_close(&c);
    m.wr(b.entry_sector, b.entry_offset + VFS_ENT_SIZE, 5 * 128);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, 0, 0, path.c_str()), 0u);
    Fcb* f = nullptr;
    ASSERT_EQ(vfs_file_open(c, &f, OPEN_EXISTING, 1, "/b"), 0u);
    ASSERT_EQ(vfs_file_seek(f, (i32)(total + 4) * 128, STREAM_ORIGIN_SET), 0u);
    EXPECT_EQ(vfs_file_write(f, "x", 1), VDI_ERR_SAT);
    vfs_file_close(&f);
    vfs_close(&c);
    m.wr(b.entry_sector, b.entry_offset + VFS_ENT_SIZE, (total + 8) * 128);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    EXPECT_EQ(read_file(c, "/b", &got), VDI_ERR_DATA);
    vfs_close(&c);
}

// The free-chain head of the second format, patched: 0 and the header make
// the allocation overwrite a table entry or the header, a head past the next
// group grew the host file by megabytes. Each is refused; nothing is written
// and the container opens with its file.
TEST(VfsDamage, FreeChainHeadsThatLeadNowhereAreRefused)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"head.vmq");
    make_vdifs(path, {{L"/keep", 3 * 4096}});
    const std::vector<u8> clean = read_whole_file(path);
    const u32 g = 1024, total = 1024;
    const u32 heads[] = {0, 1, g, total + 3 * g + 1, 0x7FFFFF01u};
    for (u32 head : heads) {
        SCOPED_TRACE(head);
        std::vector<u8> bad = clean;
        mem_wr32(bad.data() + 4096 + VDIFS_HDR_FREE_HEAD, head);
        write_whole_file(path, bad);
        VdifsContainer* c = nullptr;
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()), 0u);
        ErrorCode r = vdifs_put(c, L"/new", pattern(2 * 4096, 9));
        if (!r) r = vdifs_commit(c);
        EXPECT_EQ(r, VDI_ERR_SAT);
        vdifs_close(&c);
        EXPECT_LE(file_size_of(path), clean.size());
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, 0, path.c_str()), 0u);
        std::vector<u8> got;
        EXPECT_EQ(vdifs_get(c, L"/keep", &got), 0u);
        EXPECT_EQ(got, pattern(3 * 4096, 0));
        vdifs_close(&c);
    }
}

// The reported case: the second format without the write log, a file
// emptied (disposition 2) and the machine losing power at each write of that
// commit. Where the header went out before table 0, the free chain ends at
// the emptied file's last sector; a 5-sector file written next used to take
// entry 0 of table 0 (the sector size) as a free sector and zero it, and the
// container no longer opened.
TEST(VfsDamage, TornTruncateInTheSecondFormatStaysOpenable)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"torn.vmq");
    make_vdifs(path, {{L"/f", 3 * 4096}, {L"/keep", 100}});
    const std::vector<u8> base = read_whole_file(path);
    auto truncate = [&]() {
        VdifsContainer* c = nullptr;
        if (vdifs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()) != 0) return;
        VdifsFile* f = nullptr;
        if (vdifs_file_open(c, &f, CREATE_ALWAYS, 1, L"/f") == 0) vdifs_file_close(&f);
        vdifs_close(&c);
    };
    FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, L"torn.vmq"};
    fileos_fault_arm(&count);
    truncate();
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GE(writes, 3u);
    int refused = 0;
    for (u32 k = 1; k <= writes + 1; k++) {
        SCOPED_TRACE(k);
        write_whole_file(path, base);
        FileOsFault loss = {FILEOS_FAULT_POWER_LOSS, k, 0, 0, L"torn.vmq"};
        fileos_fault_arm(&loss);
        truncate();
        fileos_fault_disarm();
        VdifsContainer* c = nullptr;
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()), 0u);
        const std::vector<u8> five = pattern(5 * 4096, 5);
        ErrorCode r = vdifs_put(c, L"/five", five);
        if (!r) r = vdifs_commit(c);
        EXPECT_TRUE(r == 0 || r == VDI_ERR_SAT) << std::hex << r;
        refused += r != 0;
        vdifs_close(&c);
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, 0, path.c_str()), 0u);
        std::vector<u8> got;
        EXPECT_EQ(vdifs_get(c, L"/keep", &got), 0u);
        EXPECT_EQ(got, pattern(100, 1));
        if (!r) {
            EXPECT_EQ(vdifs_get(c, L"/five", &got), 0u);
            EXPECT_EQ(got, five);
        }
        vdifs_close(&c);
    }
    EXPECT_GT(refused, 0); // the torn state was met
}

// Closing a file whose entry cannot be written (its sector fails its
// checksum, or its number is no sector of the container) used to return 0:
// the data was lost while the caller believed it saved. Close and commit
// return the failure.
TEST(VfsDamage, EntryWriteFailuresAreReturnedByCloseAndCommit)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"entry.vmq");
    make_vfs(path, 1, 128, {{"/a", 200}, {"/b", 300}});
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    NodeInfo b = node_info(c, "/b");
    vfs_close(&c);
    std::vector<u8> bad = read_whole_file(path);
    bad[(size_t)b.first * 128 + 3] ^= 0x40;
    struct Case {
        u32 sector, offset;
        ErrorCode want;
    } cases[] = {{0, 64, VDI_ERR_BAD_SECTOR_NO}, {0x7FFFFFF1u, 0, VDI_ERR_BAD_SECTOR_NO}, {b.first, 0, VDI_ERR_DATA}};
    for (const Case& k : cases)
        for (int commit = 0; commit < 2; commit++) {
            SCOPED_TRACE(testing::Message() << k.sector << (commit ? " commit" : " close"));
            write_whole_file(path, bad);
            ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, 0, 0, path.c_str()), 0u);
            Fcb* f = nullptr;
            ASSERT_EQ(vfs_file_open(c, &f, CREATE_ALWAYS, 1, "/a"), 0u);
            ASSERT_EQ(vfs_file_write(f, "saved?", 6), 0u);
            f->entry_sector = k.sector;
            f->entry_offset = k.offset;
            EXPECT_EQ(commit ? vfs_commit(c) : vfs_file_close(&f), k.want);
            vfs_close(&c);
        }
}

// A host file cut short: the sectors it no longer holds used to read as
// zeros with success (files of zeros, a folder listed as empty). Every cut
// gives either a refused open or, per file and folder, the stored bytes or
// an error.
TEST(VfsDamage, SectorsTheFileDoesNotHoldAreErrorsNotZeros)
{
    ScratchDir dir;
    struct Layout {
        u32 generation, sector;
    } layouts[] = {{1, 128}, {4, 4096}, {4, 512}};
    for (const Layout& lay : layouts) {
        SCOPED_TRACE(testing::Message() << "generation " << lay.generation << " sector " << lay.sector);
        std::wstring path = dir.file((L"cut" + std::to_wstring(lay.sector) + L".vmq").c_str());
        std::vector<std::pair<std::string, size_t>> files;
        for (int i = 0; i < 8; i++) files.push_back({record_name(i), 3000});
        files.push_back({"/sub/x", 5000});
        files.push_back({"/sub/y", 700});
        make_vfs(path, lay.generation, lay.sector, files);
        const std::vector<u8> clean = read_whole_file(path);
        int errors = 0, cuts = 0;
        for (size_t cut = 4096; cut < clean.size(); cut += cut < 16384 ? 1024 : 4096) {
            SCOPED_TRACE(cut);
            cuts++;
            write_whole_file(path, std::vector<u8>(clean.begin(), clean.begin() + cut));
            VfsContainer* c = nullptr;
            if (vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()) != 0) {
                errors++;
                continue;
            }
            bool any = false;
            for (const char* folder : {"/", "/sub"}) {
                std::set<std::string> want;
                for (const auto& f : files) {
                    std::string in = f.first.substr(0, f.first.rfind('/'));
                    if ((in.empty() ? "/" : in) == folder) want.insert(f.first.substr(f.first.rfind('/') + 1));
                }
                if (std::string(folder) == "/") want.insert("sub");
                VfsDir* d = nullptr;
                if (vfs_dir_open(c, &d, folder) != 0) {
                    any = true;
                    continue;
                }
                std::set<std::string> seen;
                VfsDirEntry e;
                ErrorCode r;
                while ((r = vfs_dir_next(d, &e)) == 0) seen.insert(e.name);
                if (r != ERROR_NO_MORE_FILES) any = true;
                else EXPECT_EQ(seen, want) << folder;
            }
            for (size_t i = 0; i < files.size(); i++) {
                std::vector<u8> got;
                ErrorCode r = read_file(c, files[i].first, &got);
                if (r) any = true;
                else EXPECT_EQ(got, pattern(files[i].second, (int)i)) << files[i].first;
            }
            errors += any;
            vfs_close(&c);
        }
        EXPECT_EQ(errors, cuts); // every cut removes something that is read
    }
}

// Sector numbers in an entry, flipped, then the file rewritten (disposition
// 2): freeing the chain used to follow them and grow the host file by the
// distance. They are refused before any read or write.
TEST(VfsDamage, SectorNumbersFromEntriesAreCheckedOnTheWritePaths)
{
    ScratchDir dir;
    // Second format: entry fields are plain bytes at fixed places.
    std::wstring path = dir.file(L"fields.vmq");
    make_vdifs(path, {{L"/keep", 5000}, {L"/f", 3 * 4096}});
    const std::vector<u8> clean = read_whole_file(path);
    const u32 root = mem_rd32(clean.data() + 4096 + VDIFS_HDR_ROOT + VDIFS_ENT_FIRST);
    const size_t f_entry = (size_t)root * 4096 + VDIFS_ENTRY_SIZE; // slot 1
    const u32 first = mem_rd32(clean.data() + f_entry + VDIFS_ENT_FIRST);
    struct Field {
        u32 at, value;
    } fields[] = {{VDIFS_ENT_FIRST, first | 0x1000}, {VDIFS_ENT_LAST, first | 0x1000}, {VDIFS_ENT_FIRST, 1},
                  {VDIFS_ENT_FIRST, 1024},           {VDIFS_ENT_LAST, 0x80000003u}};
    for (const Field& k : fields) {
        SCOPED_TRACE(testing::Message() << k.at << " " << k.value);
        std::vector<u8> bad = clean;
        mem_wr32(bad.data() + f_entry + k.at, k.value);
        write_whole_file(path, bad);
        VdifsContainer* c = nullptr;
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()), 0u);
        EXPECT_NE(vdifs_put(c, L"/f", pattern(2 * 4096, 7)), 0u);
        vdifs_close(&c);
        EXPECT_LE(file_size_of(path), clean.size());
        ASSERT_EQ(vdifs_open(&c, OPEN_EXISTING, 0, 0, path.c_str()), 0u);
        std::vector<u8> got;
        EXPECT_EQ(vdifs_get(c, L"/keep", &got), 0u);
        EXPECT_EQ(got, pattern(5000, 0));
        vdifs_close(&c);
    }

    // First format: the entry is checksummed, so the flip is made with its
    // checksum right.
    path = dir.file(L"fields1.vmq");
    make_vfs(path, 1, 128, {{"/keep", 500}, {"/f", 600}});
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    NodeInfo f = node_info(c, "/f");
    vfs_close(&c);
    VfsImage m = VfsImage::load(path, false);
    const size_t size = m.raw.size();
    m.wr(f.entry_sector, f.entry_offset + VFS_ENT_FIRST, f.first | 0x4000);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, 0, 0, path.c_str()), 0u);
    EXPECT_NE(write_file(c, "/f", pattern(900, 3)), 0u);
    vfs_close(&c);
    EXPECT_LE(file_size_of(path), size);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    std::vector<u8> got;
    EXPECT_EQ(read_file(c, "/keep", &got), 0u);
    EXPECT_EQ(got, pattern(500, 0));
    vfs_close(&c);
}

// The header's sector total against the file: too small (an allocation
// would make a table over live sectors), not whole groups, or beyond the
// file (the bound of every chain walk). The container is refused at open.
TEST(VfsDamage, HeaderTotalIsCheckedAtOpen)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"total.vmq");
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 0; i < 12; i++) files.push_back({record_name(i), 300});
    make_vfs(path, 1, 128, files);
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    const u32 total = c->total, g = c->group;
    vfs_close(&c);
    ASSERT_GE(total, 3 * g);
    VfsImage clean = VfsImage::load(path, false);
    const u32 totals[] = {0, g, total - g, total + 1, total + 64 * g, 0xFFFE0000u};
    for (u32 t : totals) {
        SCOPED_TRACE(t);
        VfsImage m = clean;
        m.wr(1, VFS_HDR_FREE_HEAD_G1 + 4, t);
        m.save(path);
        EXPECT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), VDI_ERR_FORMAT);
        EXPECT_EQ(vfs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE | VFS_LOG, 0, 0, path.c_str()), VDI_ERR_FORMAT);
        EXPECT_EQ(read_whole_file(path), m.raw);
    }
    clean.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    vfs_close(&c);

    path = dir.file(L"total2.vmq");
    make_vdifs(path, {{L"/a", 10000}});
    const std::vector<u8> plain = read_whole_file(path);
    for (u32 t : {0u, 512u, 1025u, 2048u, 0xFFFFFC00u}) {
        SCOPED_TRACE(t);
        std::vector<u8> bad = plain;
        mem_wr32(bad.data() + 4096 + VDIFS_HDR_FREE_HEAD + 4, t);
        write_whole_file(path, bad);
        VdifsContainer* vc = nullptr;
        EXPECT_EQ(vdifs_open(&vc, OPEN_EXISTING, 0, VFS_WRITABLE, path.c_str()), VDI_ERR_FORMAT);
    }
}

namespace {

// A complete write log built by hand: block 0 the header, block 1 the root
// (leaf) node, then one copy per page.
struct HandLog {
    std::vector<u8> bytes;
    HandLog(const u8 id[16], const std::vector<std::pair<u32, std::vector<u8>>>& pages) : bytes(4096 * (2 + pages.size()), 0)
    {
        memcpy(bytes.data(), "VDWRLOG2", 8);
        set(8, 4096);
        set(12, 1);
        set(16, (u32)(2 + pages.size()));
        set(20, 0);
        set(24, 1023);
        set(28, 1);
        memcpy(bytes.data() + 32, id, 16);
        memcpy(bytes.data() + 48, id, 16);
        for (size_t i = 0; i < pages.size(); i++) {
            set(4096 + 4 * pages[i].first, (u32)(2 + i));
            memcpy(bytes.data() + 4096 * (2 + i), pages[i].second.data(), 4096);
        }
    }
    void set(size_t at, u32 v) { mem_wr32(bytes.data() + at, v); }
};

} // namespace

// Logs whose pages or blocks do not fit the container and the log: a first
// page near the top of the page numbers, a copy past the log's end, a node
// that names itself, a level count of 0xFFFFFFFF, a page far past the
// container. Each is refused whole, by a read-only open as by a replay: the
// container shows its last committed state and neither file grows.
TEST(VfsDamage, DamagedWriteLogsAreRefusedWhole)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"log.vmq"), log = path + L".log";
    make_vfs(path, 1, 4096, {{"/a", 3000}, {"/b", 9000}});
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    NodeInfo a = node_info(c, "/a");
    u8 id[16];
    memcpy(id, c->id, 16);
    vfs_close(&c);
    VfsImage base = VfsImage::load(path, false);
    // The committed change the log carries: /a's sector and its table.
    VfsImage next = base;
    std::vector<u8> sector = next.get(a.first);
    sector[10] ^= 0xFF;
    next.put(a.first, sector);
    std::vector<u8> want_a = pattern(3000, 0);
    want_a[10] ^= 0xFF;
    auto page = [&](u32 no) { return std::vector<u8>(next.raw.begin() + no * 4096, next.raw.begin() + no * 4096 + 4096); };
    const HandLog good(id, {{0, page(0)}, {a.first, page(a.first)}});

    auto check = [&](const std::vector<u8>& log_bytes, bool applied) {
        for (u32 flags : {0u, (u32)(VFS_WRITABLE | VFS_LOG)}) {
            SCOPED_TRACE(flags);
            base.save(path);
            write_whole_file(log, log_bytes);
            ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, flags, 0, 0, path.c_str()), 0u);
            std::vector<u8> got;
            EXPECT_EQ(read_file(c, "/a", &got), 0u);
            EXPECT_EQ(got, applied ? want_a : pattern(3000, 0));
            EXPECT_EQ(read_file(c, "/b", &got), 0u);
            EXPECT_EQ(got, pattern(9000, 1));
            vfs_close(&c);
            EXPECT_EQ(file_size_of(path), base.raw.size());
            EXPECT_LE(file_size_of(log), log_bytes.size());
            if (!flags) {
                EXPECT_EQ(read_whole_file(path), base.raw); // a read-only open writes nothing
            }
        }
    };
    {
        SCOPED_TRACE("the log as built");
        check(good.bytes, true);
    }
    HandLog high = good;
    high.set(20, 0xFFFFFC00u);
    high.set(24, 0xFFFFFFFFu);
    HandLog past_end = good;
    past_end.set(4096 + 4 * a.first, 40);
    HandLog self = good;
    self.set(12, 2);
    self.set(4096, 1); // entry 0 of the root: the root itself
    self.set(24, 0xFFFFF);
    HandLog levels = good;
    levels.set(12, 0xFFFFFFFFu);
    levels.set(4096, 1);
    HandLog distant = good;
    distant.set(4096 + 4 * 1000, 3);
    struct Case {
        const char* name;
        const HandLog* log;
    } cases[] = {{"first page", &high}, {"copy past the end", &past_end}, {"node names itself", &self},
                 {"level count", &levels}, {"page past the container", &distant}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        check(k.log->bytes, false);
    }
}

// Names are found without ASCII case, by every spelling, in both formats;
// a folder that already holds two names differing in case only (written
// before) still loads and lists both, and an exact spelling finds its own.
TEST(VfsNames, LookupsIgnoreAsciiCase)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"names.vmq");
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_ALWAYS, 0, VFS_WRITABLE | VFS_LOG, 4, 512, path.c_str()), 0u);
    ASSERT_EQ(write_file(c, "/Report.TXT", pattern(900, 1)), 0u);
    ASSERT_EQ(write_file(c, "/abc", pattern(10, 2)), 0u);
    ASSERT_EQ(write_file(c, "/xyz", pattern(20, 3)), 0u);
    std::vector<u8> got;
    for (const char* spelling : {"/report.txt", "/REPORT.TXT", "/Report.TXT"}) {
        EXPECT_EQ(read_file(c, spelling, &got), 0u) << spelling;
        EXPECT_EQ(got, pattern(900, 1)) << spelling;
    }
    Fcb* f = nullptr;
    EXPECT_EQ(vfs_file_open(c, &f, CREATE_NEW, 1, "/REPORT.txt"), (ErrorCode)ERROR_ALREADY_EXISTS);
    ASSERT_EQ(write_file(c, "/report.TXT", pattern(50, 4)), 0u); // rewrites the one entry
    ASSERT_EQ(vfs_mkdir(c, "/Sub"), 0u);
    EXPECT_EQ(vfs_mkdir(c, "/SUB"), (ErrorCode)ERROR_ALREADY_EXISTS);
    ASSERT_EQ(write_file(c, "/sub/In", pattern(30, 5)), 0u);
    ASSERT_EQ(vfs_close(&c), 0u);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    EXPECT_EQ(read_file(c, "/REPORT.txt", &got), 0u);
    EXPECT_EQ(got, pattern(50, 4));
    EXPECT_EQ(read_file(c, "/SUB/in", &got), 0u);
    EXPECT_EQ(got, pattern(30, 5));
    VfsDir* d = nullptr;
    ASSERT_EQ(vfs_dir_open(c, &d, "/"), 0u);
    VfsDirEntry e;
    int n = 0;
    while (vfs_dir_next(d, &e) == 0) n++;
    EXPECT_EQ(n, 4);
    NodeInfo xyz = node_info(c, "/xyz");
    vfs_close(&c);

    // "/xyz" renamed to "ABC" in its entry, as an older writer could leave it.
    VfsImage m = VfsImage::load(path, false);
    std::vector<u8> s = m.get(xyz.entry_sector);
    memcpy(s.data() + xyz.entry_offset + VFS_ENT_NAME, "ABC", 3);
    m.put(xyz.entry_sector, s);
    m.save(path);
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    ASSERT_EQ(vfs_dir_open(c, &d, "/"), 0u);
    std::set<std::string> names;
    while (vfs_dir_next(d, &e) == 0) names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"Report.TXT", "abc", "ABC", "Sub"}));
    EXPECT_EQ(read_file(c, "/abc", &got), 0u);
    EXPECT_EQ(got, pattern(10, 2));
    EXPECT_EQ(read_file(c, "/ABC", &got), 0u);
    EXPECT_EQ(got, pattern(20, 3));
    vfs_close(&c);

    path = dir.file(L"names2.vmq");
    VdifsContainer* vc = nullptr;
    ASSERT_EQ(vdifs_open(&vc, OPEN_ALWAYS, 0, VFS_WRITABLE, path.c_str()), 0u);
    ASSERT_EQ(vdifs_put(vc, L"/Report.TXT", pattern(900, 1)), 0u);
    ASSERT_EQ(vdifs_put(vc, L"/abc", pattern(10, 2)), 0u);
    ASSERT_EQ(vdifs_put(vc, L"/xyz", pattern(20, 3)), 0u);
    EXPECT_EQ(vdifs_get(vc, L"/report.txt", &got), 0u);
    EXPECT_EQ(got, pattern(900, 1));
    ASSERT_EQ(vdifs_put(vc, L"/REPORT.txt", pattern(40, 6)), 0u);
    ASSERT_EQ(vdifs_close(&vc), 0u);
    std::vector<u8> raw = read_whole_file(path);
    const u32 root = mem_rd32(raw.data() + 4096 + VDIFS_HDR_ROOT + VDIFS_ENT_FIRST);
    u8* xyz2 = raw.data() + (size_t)root * 4096 + 2 * VDIFS_ENTRY_SIZE + VDIFS_ENT_NAME; // slot 2
    ASSERT_EQ(mem_rd16(xyz2), (u16)'x');
    for (int i = 0; i < 3; i++) mem_wr16(xyz2 + 2 * i, (u16)"ABC"[i]);
    write_whole_file(path, raw);
    ASSERT_EQ(vdifs_open(&vc, OPEN_EXISTING, 0, 0, path.c_str()), 0u);
    EXPECT_EQ(vdifs_get(vc, L"/Report.txt", &got), 0u);
    EXPECT_EQ(got, pattern(40, 6));
    EXPECT_EQ(vdifs_get(vc, L"/abc", &got), 0u);
    EXPECT_EQ(got, pattern(10, 2));
    EXPECT_EQ(vdifs_get(vc, L"/ABC", &got), 0u);
    EXPECT_EQ(got, pattern(20, 3));
    vdifs_close(&vc);
}
