#include <gtest/gtest.h>

#include "foundation/procenv.h"

#include "foundation/fileos.h"
#include "foundation/vfs.h"

#include "file_fixture.h"
#include "vfs_fixture.h"
#include "quiet_log.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <io.h>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

VfsContainer* open_new(const std::wstring& path, u32 generation, u32 sector, u32 flags = VFS_WRITABLE | VFS_LOG)
{
    VfsContainer* c = nullptr;
    EXPECT_EQ(vfs_open(&c, OPEN_ALWAYS, 0, flags, generation, sector, path.c_str()), 0u);
    return c;
}

} // namespace

TEST(Vfs, NewGenerationFourContainerAllocatesInOrder)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"settings2.vmq");
    VfsContainer* c = open_new(path, 4, 128);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->group, 16u);
    EXPECT_EQ(c->total, 16u);
    EXPECT_EQ(c->free_head, 2u);
    u32 gen = 0, ss = 0;
    EXPECT_EQ(vfs_info(c, &gen, &ss), 0u);
    EXPECT_EQ(gen, 4u);
    EXPECT_EQ(ss, 128u);
    std::vector<u32> got;
    for (int i = 0; i < 15; i++) {
        u32 a = 0;
        ASSERT_EQ(vfs_sector_alloc(c, nullptr, &a), 0u);
        got.push_back(a);
    }
    for (u32 i = 0; i < 14; i++) EXPECT_EQ(got[i], i + 2);
    EXPECT_EQ(got[14], 17u); // the 15th makes group 1, whose table is sector 16
    EXPECT_EQ(c->total, 32u);
    // A freed chain of 3 comes back in the same order.
    ASSERT_EQ(vfs_chain_link(c, got[0], got[1]), 0u);
    ASSERT_EQ(vfs_chain_link(c, got[1], got[2]), 0u);
    ASSERT_EQ(vfs_chain_free(c, got[0], 0), 0u);
    for (int i = 0; i < 3; i++) {
        u32 a = 0;
        ASSERT_EQ(vfs_sector_alloc(c, nullptr, &a), 0u);
        EXPECT_EQ(a, got[i]);
    }
    EXPECT_EQ(vfs_close(&c), 0u);
    // Reopened with the generation probed.
    VfsContainer* again = nullptr;
    ASSERT_EQ(vfs_open(&again, 3, 0, 0, 0, 0, path.c_str()), 0u);
    EXPECT_EQ(again->generation, 4u);
    EXPECT_EQ(again->total, 32u);
    vfs_close(&again);

    // 4096-byte sectors: G = 512, the second group's table is sector 512.
    std::wstring big = dir.file(L"big.vmq");
    VfsContainer* b = open_new(big, 3, 4096, VFS_WRITABLE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->group, 512u);
    u32 a = 0;
    for (int i = 0; i < 511; i++) ASSERT_EQ(vfs_sector_alloc(b, nullptr, &a), 0u);
    EXPECT_EQ(a, 513u);
    vfs_close(&b);
}

TEST(Vfs, ZeroSectorChecksumsAndTheTransformAreReversible)
{
    std::vector<u8> zero(256, 0);
    EXPECT_EQ(vfs_checksum(zero.data(), 256, 0), 0u);
    EXPECT_EQ(vfs_checksum(zero.data(), 256, 1), 1u);
    std::vector<u8> s(512);
    for (size_t i = 0; i < s.size(); i++) s[i] = (u8)(i * 13);
    std::vector<u8> t = s;
    vfs_transform(0x1234, 77, t.data(), 512);
    EXPECT_NE(t, s);
    std::vector<u8> u = s;
    vfs_transform(0x1234, 78, u.data(), 512);
    EXPECT_NE(t, u); // the sector number keys the transform
    vfs_transform(0x1234, 77, t.data(), 512);
    EXPECT_EQ(t, s);
}

TEST(Vfs, FilesFoldersAndTheirEdgeCases)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"c.dat");
    VfsContainer* c = open_new(path, 2, 128);
    ASSERT_NE(c, nullptr);
    Fcb* f = nullptr;
    ASSERT_EQ(vfs_file_open(c, &f, 1, 1, "/a"), 0u);
    std::vector<u8> bytes(300);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i + 3);
    u32 head = c->free_head;
    ASSERT_EQ(vfs_file_write(f, bytes.data(), 300), 0u);
    EXPECT_EQ(f->size, 300u);
    EXPECT_EQ(f->first_sector, head);
    ASSERT_EQ(vfs_file_seek(f, 0, 0), 0u);
    std::vector<u8> back(400);
    EXPECT_EQ(vfs_file_read(f, back.data(), 400), VDI_ERR_EOF);
    ASSERT_EQ(vfs_file_seek(f, 0, 0), 0u);
    u32 count = 0;
    EXPECT_EQ(vfs_file_read_some(f, back.data(), 400, &count), 0u);
    EXPECT_EQ(count, 300u);
    EXPECT_EQ(memcmp(back.data(), bytes.data(), 300), 0);
    Fcb* twice = nullptr;
    EXPECT_EQ(vfs_file_open(c, &twice, 3, 0, "/A"), VDI_ERR_OPENED);
    EXPECT_EQ(vfs_file_close(&f), 0u);

    // Bad paths and missing folders.
    EXPECT_EQ(vfs_file_open(c, &f, 4, 1, "/x/y"), 3u);
    EXPECT_EQ(vfs_file_open(c, &f, 4, 1, "/a/y"), 3u);
    EXPECT_EQ(vfs_file_open(c, &f, 4, 1, "/0123456789012345678901234567890123"), 161u);
    EXPECT_EQ(vfs_file_open(c, &f, 4, 1, "/"), 161u);
    EXPECT_EQ(vfs_file_open(c, &f, 4, 1, "/a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q"), 161u);
    EXPECT_EQ(vfs_file_open(c, &f, 3, 0, "/missing"), 2u);
    EXPECT_EQ(vfs_file_open(c, &f, 1, 1, "/a"), 183u);

    // Disposition 2 empties a file: its old sectors head the free chain.
    ASSERT_EQ(vfs_file_open(c, &f, 2, 1, "/big"), 0u);
    std::vector<u8> five(5000, 9);
    ASSERT_EQ(vfs_file_write(f, five.data(), 5000), 0u);
    u32 first = f->first_sector;
    ASSERT_EQ(vfs_file_close(&f), 0u);
    ASSERT_EQ(vfs_file_open(c, &f, 2, 1, "/big"), 0u);
    EXPECT_EQ(f->size, 0u);
    EXPECT_EQ(c->free_head, first);
    // Seeking past the end and writing fills the gap with zeros.
    ASSERT_EQ(vfs_file_seek(f, 200, 0), 0u);
    ASSERT_EQ(vfs_file_write(f, "z", 1), 0u);
    EXPECT_EQ(f->size, 201u);
    ASSERT_EQ(vfs_file_close(&f), 0u);
    std::vector<u8> gap;
    ASSERT_EQ(read_file(c, "/big", &gap), 0u);
    ASSERT_EQ(gap.size(), 201u);
    for (int i = 0; i < 200; i++) ASSERT_EQ(gap[i], 0) << i;

    // Folders and listing.
    ASSERT_EQ(vfs_mkdir(c, "/sub"), 0u);
    EXPECT_EQ(vfs_mkdir(c, "/sub"), 183u);
    ASSERT_EQ(write_file(c, "/sub/one", {1, 2, 3}), 0u);
    EXPECT_EQ(vfs_file_open(c, &f, 3, 0, "/sub"), 87u);
    ASSERT_EQ(vfs_commit(c), 0u);
    VfsDir* d = nullptr;
    ASSERT_EQ(vfs_dir_open(c, &d, "/"), 0u);
    std::vector<std::string> names;
    VfsDirEntry e;
    while (vfs_dir_next(d, &e) == 0) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "big", "sub"}));
    ASSERT_EQ(vfs_dir_open(c, &d, "/sub"), 0u);
    ASSERT_EQ(vfs_dir_next(d, &e), 0u);
    EXPECT_STREQ(e.name, "one");
    EXPECT_EQ(e.size, 3u);
    EXPECT_EQ(e.kind, VFS_KIND_FILE);
    EXPECT_EQ(vfs_dir_next(d, &e), 18u);
    vfs_dir_close(&d);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(vfs_close(&c), 0u);

    // Read-only: no changes, and seeking to the size poisons the file.
    VfsContainer* ro = nullptr;
    ASSERT_EQ(vfs_open(&ro, 3, 0, 0, 2, 0, path.c_str()), 0u);
    ASSERT_EQ(vfs_file_open(ro, &f, 3, 1, "/a"), 0u);
    EXPECT_EQ(vfs_file_write(f, "x", 1), VDI_ERR_READ_ONLY);
    EXPECT_EQ(vfs_file_read(f, back.data(), 1), VDI_ERR_IN_ERROR);
    vfs_file_close(&f);
    ASSERT_EQ(vfs_file_open(ro, &f, 3, 0, "/a"), 0u);
    EXPECT_EQ(vfs_file_seek(f, 300, 0), VDI_ERR_READ_ONLY);
    EXPECT_EQ(vfs_file_close(&f), VDI_ERR_READ_ONLY);
    EXPECT_EQ(vfs_file_open(ro, &f, 2, 1, "/a"), VDI_ERR_READ_ONLY);
    std::vector<u8> a;
    ASSERT_EQ(read_file(ro, "/a", &a), 0u);
    EXPECT_EQ(a, bytes);
    vfs_close(&ro);
}

TEST(Vfs, ProbingAndEmptyFiles)
{
    ScratchDir dir;
    std::wstring empty = dir.file(L"empty.vmq");
    write_whole_file(empty, {});
    VfsContainer* c = nullptr;
    EXPECT_EQ(vfs_open(&c, 3, 0, 0, 4, 128, empty.c_str()), 50u);
    EXPECT_EQ(c, nullptr);
    std::wstring junk = dir.file(L"junk.vmq");
    write_whole_file(junk, std::vector<u8>(1000, 0x42));
    EXPECT_EQ(vfs_open(&c, 3, 0, 0, 0, 0, junk.c_str()), VDI_ERR_FORMAT);
    std::wstring g1 = dir.file(L"old.vmq");
    c = open_new(g1, 1, 256, VFS_WRITABLE);
    ASSERT_NE(c, nullptr);
    vfs_close(&c);
    EXPECT_EQ(vfs_open(&c, 3, 0, 0, 4, 0, g1.c_str()), VDI_ERR_FORMAT);
    ASSERT_EQ(vfs_open(&c, 3, 0, 0, 0, 0, g1.c_str()), 0u);
    EXPECT_EQ(c->generation, 1u);
    vfs_close(&c);
}

TEST(Vfs, FlippedBytesGiveCorruptionErrorsWithoutACrash)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"flip.vmq");
    VfsContainer* c = open_new(path, 4, 128);
    ASSERT_NE(c, nullptr);
    std::vector<u8> bytes(1000, 0x3C);
    ASSERT_EQ(write_file(c, "/data", bytes), 0u);
    Fcb* f = nullptr;
    ASSERT_EQ(vfs_file_open(c, &f, 3, 0, "/data"), 0u);
    u32 sector = f->first_sector;
    vfs_file_close(&f);
    vfs_close(&c);
    std::vector<u8> raw = read_whole_file(path);

    // One data byte.
    std::vector<u8> bad = raw;
    bad[sector * 128 + 5] ^= 0x10;
    write_whole_file(path, bad);
    ASSERT_EQ(vfs_open(&c, 3, 0, 0, 0, 0, path.c_str()), 0u);
    ASSERT_EQ(vfs_file_open(c, &f, 3, 0, "/data"), 0u);
    std::vector<u8> out(1000);
    EXPECT_EQ(vfs_file_read(f, out.data(), 1000), VDI_ERR_DATA);
    EXPECT_EQ(vfs_file_corrupted(f), 1);
    EXPECT_EQ(vfs_node_status(f), VDI_ERR_DATA);
    EXPECT_EQ(vfs_file_read(f, out.data(), 1), VDI_ERR_IN_ERROR);
    vfs_file_close(&f);
    vfs_close(&c);

    // One byte of an allocation table (group 0's, in sector 0).
    bad = raw;
    bad[8 * 3 + 1] ^= 0x01;
    write_whole_file(path, bad);
    // The table is checked when the header is first read: the open fails.
    EXPECT_EQ(vfs_open(&c, 3, 0, 0, 0, 0, path.c_str()), VDI_ERR_SAT);
    EXPECT_EQ(c, nullptr);
}

TEST(Vfs, ThousandSettingsRecordsSurviveCommitAndReopen)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"settings2.vmq");
    VfsContainer* c = open_new(path, 4, 128);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(write_file(c, record_name(i), record_bytes(i, 0)), 0u) << i;
    ASSERT_EQ(vfs_commit(c), 0u);
    ASSERT_EQ(vfs_close(&c), 0u);
    EXPECT_EQ(GetFileAttributesW((path + L".log").c_str()), INVALID_FILE_ATTRIBUTES); // deleted at a clean close
    ASSERT_EQ(vfs_open(&c, 3, 0, VFS_WRITABLE | VFS_LOG | VFS_READ_AHEAD, 4, 0, path.c_str()), 0u);
    VfsDir* d = nullptr;
    ASSERT_EQ(vfs_dir_open(c, &d, "/"), 0u);
    VfsDirEntry e;
    int n = 0;
    while (vfs_dir_next(d, &e) == 0) {
        ASSERT_EQ("/" + std::string(e.name), record_name(n));
        ASSERT_EQ(e.size, record_bytes(n, 0).size());
        n++;
    }
    EXPECT_EQ(n, 1000);
    for (int i = 0; i < 1000; i++) {
        std::vector<u8> got;
        ASSERT_EQ(read_file(c, record_name(i), &got), 0u);
        ASSERT_EQ(got, record_bytes(i, 0)) << i;
    }
    vfs_close(&c);
}

namespace {

// The committed state a container must show: every record of one version.
void expect_state(const std::wstring& path, u32 flags, int records, int version_a, int version_b, int* seen)
{
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, 3, 0, flags, 4, 0, path.c_str()), 0u);
    int version = -1;
    for (int i = 0; i < records; i++) {
        std::vector<u8> got;
        ASSERT_EQ(read_file(c, record_name(i), &got), 0u) << i;
        int v = got == record_bytes(i, version_a) ? version_a : got == record_bytes(i, version_b) ? version_b : -1;
        ASSERT_NE(v, -1) << "record " << i << " is neither state";
        if (version < 0) version = v;
        ASSERT_EQ(v, version) << "record " << i << " mixes the two states";
    }
    *seen = version;
    vfs_close(&c);
}

} // namespace

TEST(Vfs, CrashesDuringEditsAndCommitShowTheOldOrTheNewState)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"crash.vmq");
    const int records = 150;
    VfsContainer* c = open_new(path, 4, 128);
    ASSERT_NE(c, nullptr);
    for (int i = 0; i < records; i++) ASSERT_EQ(write_file(c, record_name(i), record_bytes(i, 0)), 0u);
    ASSERT_EQ(vfs_close(&c), 0u);
    std::vector<u8> base = read_whole_file(path);

    // Count the writes of one whole update.
    FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, L"crash.vmq"};
    fileos_fault_arm(&count);
    ASSERT_EQ(vfs_open(&c, 3, 0, VFS_WRITABLE | VFS_LOG, 4, 0, path.c_str()), 0u);
    for (int i = 0; i < records; i++) ASSERT_EQ(write_file(c, record_name(i), record_bytes(i, 1)), 0u);
    ASSERT_EQ(vfs_commit(c), 0u);
    u32 total = fileos_fault_writes();
    vfs_close(&c);
    fileos_fault_disarm();
    ASSERT_GT(total, 8u);

    int olds = 0, news = 0;
    std::vector<u8> snapshot_host, snapshot_log;
    // Both kinds of crash at every write: which write completes the log can
    // shift by one with the I/O thread's timing, and a complete log left
    // unreplayed must be met whatever its position.
    for (u32 step = 2; step <= 2 * (total + 1) + 1; step++) {
        const u32 k = step / 2;
        write_whole_file(path, base);
        DeleteFileW((path + L".log").c_str());
        FileOsFault fault = {step % 2 ? FILEOS_FAULT_POWER_LOSS : FILEOS_FAULT_FAIL, k, 112, 0, L"crash.vmq"};
        fileos_fault_arm(&fault);
        c = nullptr;
        if (vfs_open(&c, 3, 0, VFS_WRITABLE | VFS_LOG, 4, 0, path.c_str()) == 0) {
            for (int i = 0; i < records; i++) write_file(c, record_name(i), record_bytes(i, 1));
            vfs_commit(c);
            // The crash: nothing more reaches the files; the container is
            // only freed (in the error state nothing is written or deleted).
            c->vdi.error = VDI_ERR_IN_ERROR;
            vfs_close(&c);
        }
        fileos_fault_disarm();
        std::vector<u8> log_now = read_whole_file(path + L".log");
        u32 levels = 0;
        if (log_now.size() >= 4096) memcpy(&levels, log_now.data() + 12, 4);
        // The header's two identities (bytes 32-63) are written only when the
        // log is complete. Any of their bytes, not the first alone: that one
        // is 0 in one identity of 256, and a run then found no complete log.
        const bool identities = log_now.size() >= 64 && std::any_of(log_now.begin() + 32, log_now.begin() + 64,
                                                                     [](u8 b) { return b != 0; });
        if (snapshot_log.empty() && levels && identities) {
            // A complete log that was not (fully) replayed.
            snapshot_host = read_whole_file(path);
            snapshot_log = log_now;
        }
        int seen = -1;
        // A read-only look first: it must not change either file.
        std::vector<u8> host_before = read_whole_file(path), log_before = read_whole_file(path + L".log");
        expect_state(path, 0, records, 0, 1, &seen);
        int ro_seen = seen;
        EXPECT_EQ(read_whole_file(path), host_before) << k;
        EXPECT_EQ(read_whole_file(path + L".log"), log_before) << k;
        expect_state(path, VFS_WRITABLE | VFS_LOG, records, 0, 1, &seen);
        EXPECT_EQ(seen, ro_seen) << k;
        (seen ? news : olds)++;
        if (HasFatalFailure()) return;
    }
    printf("crash points %u (two kinds each): old %d new %d\n", total + 1, olds, news);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);

    // A replay cut short at any of its writes converges when it runs again.
    ASSERT_FALSE(snapshot_log.empty());
    for (u32 j = 1; j <= 12; j++) {
        write_whole_file(path, snapshot_host);
        write_whole_file(path + L".log", snapshot_log);
        FileOsFault fault = {FILEOS_FAULT_POWER_LOSS, j, 0, 0, L"crash.vmq"};
        fileos_fault_arm(&fault);
        c = nullptr;
        if (vfs_open(&c, 3, 0, VFS_WRITABLE | VFS_LOG, 4, 0, path.c_str()) == 0) {
            c->vdi.error = VDI_ERR_IN_ERROR;
            vfs_close(&c);
        }
        fileos_fault_disarm();
        int seen = -1;
        expect_state(path, VFS_WRITABLE | VFS_LOG, records, 0, 1, &seen);
        EXPECT_EQ(seen, 1) << j;
        if (HasFatalFailure()) return;
    }
}

TEST(Vfs, ReadAheadWithSectorsSmallerThanAPageCachesTheirPages)
{
    ScratchDir dir;
    std::wstring path = dir.file(L"ra.vmq");
    VfsContainer* c = open_new(path, 4, 1024, VFS_WRITABLE);
    ASSERT_NE(c, nullptr);
    std::vector<u8> bytes(60000);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (u8)(i * 11 + (i >> 10));
    ASSERT_EQ(write_file(c, "/big", bytes), 0u);
    vfs_close(&c);
    ASSERT_EQ(vfs_open(&c, 3, 0, VFS_READ_AHEAD, 0, 0, path.c_str()), 0u);
    Fcb* f = nullptr;
    ASSERT_EQ(vfs_file_open(c, &f, 3, 0, "/big"), 0u);
    u32 first = f->first_sector;
    u8 b = 0;
    ASSERT_EQ(vfs_file_read(f, &b, 1), 0u);
    // The run of 16 sectors from the first one lies on pages first/4 ..
    // (first+15)/4; all of them are in the cache now.
    for (u32 s = first; s < first + 16; s++) EXPECT_NE(vdi_page_find(&c->vdi, s >> 2), nullptr) << s;
    std::vector<u8> got(bytes.size());
    got[0] = b;
    ASSERT_EQ(vfs_file_read(f, got.data() + 1, (i32)got.size() - 1), 0u);
    EXPECT_EQ(got, bytes);
    vfs_file_close(&f);
    vfs_close(&c);
}

TEST(Vfs, RandomlyDamagedContainersGiveErrorsNotCrashes)
{
    ScratchDir dir;
    // Generation 1: its checksums keep bit 0, so they see every single-bit
    // flip (generations 2 to 4 OR bit 0 into them, which hides 1 in 32).
    std::wstring path = dir.file(L"damage.vmq");
    VfsContainer* c = open_new(path, 1, 128, VFS_WRITABLE);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(vfs_mkdir(c, "/sub"), 0u);
    for (int i = 0; i < 12; i++) ASSERT_EQ(write_file(c, (i % 3 ? "" : "/sub") + record_name(i), record_bytes(i, 0)), 0u);
    vfs_close(&c);
    const std::vector<u8> clean = read_whole_file(path);
    std::mt19937 rng(99);
    int opened = 0, intact = 0;
    for (int trial = 0; trial < 200; trial++) {
        std::vector<u8> bad = clean;
        // One flipped bit: the rotate-and-XOR checksum always sees it (two
        // flips in one sector can cancel out in it).
        size_t flip_at = rng() % bad.size();
        bad[flip_at] ^= (u8)(1u << (rng() % 8));
        write_whole_file(path, bad);
        if (vfs_open(&c, 3, 0, 0, 0, 0, path.c_str()) != 0) continue;
        opened++;
        bool all = true;
        for (const char* folder : {"/", "/sub"}) {
            VfsDir* d = nullptr;
            if (vfs_dir_open(c, &d, folder) != 0) {
                all = false;
                continue;
            }
            VfsDirEntry e;
            for (int n = 0; n < 100 && vfs_dir_next(d, &e) == 0; n++) {
            }
        }
        for (int i = 0; i < 12; i++) {
            std::vector<u8> got;
            ErrorCode r = read_file(c, (i % 3 ? "" : "/sub") + record_name(i), &got);
            // Every stored byte is checksummed: damage shows as an error,
            // never as other data.
            if (r == 0 && got != record_bytes(i, 0)) {
                std::vector<u8> want = record_bytes(i, 0);
                size_t d = 0;
                while (d < got.size() && d < want.size() && got[d] == want[d]) d++;
                ADD_FAILURE() << "trial " << trial << " record " << i << " size " << got.size() << " want "
                              << want.size() << " first difference at " << d << " flipped byte " << flip_at
                              << " (sector " << flip_at / 128 << ")";
            }
            if (r) all = false;
        }
        intact += all;
        vfs_close(&c);
    }
    // Flips in unused bytes change nothing; the others are caught.
    EXPECT_GT(opened, 0);
    EXPECT_LT(intact, opened);
}
