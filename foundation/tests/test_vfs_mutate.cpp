// Mutation run over real containers of both formats, written by their own
// calls and caught with a complete write log not yet copied in: truncated,
// bits and bytes flipped, sectors zeroed and copied, table links, entry
// fields and header fields changed (with their checksums kept right), write
// logs damaged. Each input is opened read-only and read through, then
// written and committed, then opened again. Every input finishes within a
// second of CPU time with data or an error, no file grows past its size plus what the
// run writes, the container stays openable or is refused whole, and in the
// checksummed format no read returns other bytes than were written without
// an error.
//
// NEV_FUZZ_ROUNDS sets the number of inputs per container (default 60).
#include <gtest/gtest.h>

#include "foundation/procenv.h"

#include "foundation/fileos.h"
#include "foundation/vdifs.h"
#include "foundation/vfs.h"

#include "file_fixture.h"
#include "quiet_log.h"
#include "vfs_fixture.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "foundation/tests/cpu_time.h"
#include "foundation/tests/fuzz_rounds.h"

namespace {

enum Format { FIRST_G1_128, FIRST_G4_4096, SECOND };

std::vector<u8> content(size_t n, int file, int version)
{
    std::vector<u8> v(n);
    for (size_t i = 0; i < n; i++) v[i] = (u8)(file * 29 + i * 11 + version * 71 + (i >> 7));
    return v;
}

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// One open container of either format.
struct Box {
    Format format;
    VfsContainer* c = nullptr;
    VdifsContainer* vc = nullptr;

    ErrorCode open(const std::wstring& path, u32 flags)
    {
        if (format == SECOND) return vdifs_open(&vc, OPEN_EXISTING, 0, flags, path.c_str());
        return vfs_open(&c, OPEN_EXISTING, 0, flags, 0, 0, path.c_str());
    }
    ErrorCode create(const std::wstring& path, u32 flags)
    {
        if (format == SECOND) return vdifs_open(&vc, OPEN_ALWAYS, 0, flags, path.c_str());
        return vfs_open(&c, OPEN_ALWAYS, 0, flags, format == FIRST_G1_128 ? 1 : 4, format == FIRST_G1_128 ? 128 : 4096,
                        path.c_str());
    }
    ErrorCode read(const std::string& path, std::vector<u8>* out)
    {
        return format == SECOND ? vdifs_get(vc, wide(path), out) : read_file(c, path, out);
    }
    ErrorCode write(const std::string& path, const std::vector<u8>& bytes)
    {
        if (format == SECOND) return vdifs_put(vc, wide(path), bytes);
        size_t slash = path.rfind('/');
        if (slash > 0) vfs_mkdir(c, path.substr(0, slash).c_str());
        return write_file(c, path, bytes);
    }
    // Every entry of a folder, or the error that ended the listing.
    ErrorCode list(const char* folder)
    {
        if (format == SECOND) return 0;
        VfsDir* d = nullptr;
        ErrorCode r = vfs_dir_open(c, &d, folder);
        if (r) return r;
        VfsDirEntry e;
        while ((r = vfs_dir_next(d, &e)) == 0) {
        }
        return r == ERROR_NO_MORE_FILES ? 0 : r;
    }
    ErrorCode commit() { return format == SECOND ? vdifs_commit(vc) : vfs_commit(c); }
    void close()
    {
        if (vc) vdifs_close(&vc);
        if (c) vfs_close(&c);
    }
    const VfsContainer* base() const { return vc ? &vc->base : c; }
};

struct FileRec {
    std::string path;
    std::vector<u8> v0, v1; // before and after the update the log carries
};

// A container and its complete, uncopied write log, with what a mutation
// needs to aim at: the image's geometry and transform, the files' entries.
struct Fixture {
    Format format;
    std::wstring path, log;
    std::vector<u8> host, log_bytes;
    VfsImage image;
    std::vector<FileRec> files;
    std::vector<NodeInfo> nodes;
    u32 total = 0, group = 0, sector = 0;
};

void build(Fixture* fx, Format format, const std::wstring& path)
{
    fx->format = format;
    fx->path = path;
    fx->log = path + L".log";
    for (int i = 0; i < 10; i++) {
        std::string p = "/f" + std::to_string(i);
        size_t n = (size_t)(i * 977) % (format == FIRST_G1_128 ? 1500 : 9000);
        fx->files.push_back({p, content(n, i, 0), content(n, i, 0)});
    }
    if (format != SECOND)
        for (int i = 0; i < 3; i++) fx->files.push_back({"/sub/s" + std::to_string(i), content(300 + 200 * i, 20 + i, 0), {}});
    for (FileRec& f : fx->files)
        if (f.v1.empty()) f.v1 = f.v0;
    DeleteFileW(path.c_str());
    DeleteFileW(fx->log.c_str());
    Box b{format};
    ASSERT_EQ(b.create(path, VFS_WRITABLE | VFS_LOG), 0u);
    for (const FileRec& f : fx->files) ASSERT_EQ(b.write(f.path, f.v0), 0u) << f.path;
    b.close();
    // The update: every third file rewritten, longer.
    for (size_t i = 0; i < fx->files.size(); i += 3) fx->files[i].v1 = content(fx->files[i].v0.size() + 700, (int)i, 1);
    const std::vector<u8> before = read_whole_file(path);
    auto update = [&]() {
        Box u{format};
        if (u.open(path, VFS_WRITABLE | VFS_LOG) != 0) return;
        for (size_t i = 0; i < fx->files.size(); i += 3) u.write(fx->files[i].path, fx->files[i].v1);
        u.commit();
        // The crash: nothing more reaches the files.
        const_cast<VfsContainer*>(u.base())->vdi.error = VDI_ERR_IN_ERROR;
        u.close();
    };
    FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, path.c_str()};
    fileos_fault_arm(&count);
    update();
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    // The first crash point after which the log is complete.
    for (u32 k = 1; k <= writes && fx->log_bytes.empty(); k++) {
        write_whole_file(path, before);
        DeleteFileW(fx->log.c_str());
        FileOsFault loss = {FILEOS_FAULT_POWER_LOSS, k, 0, 0, path.c_str()};
        fileos_fault_arm(&loss);
        update();
        fileos_fault_disarm();
        std::vector<u8> log = read_whole_file(fx->log);
        // The identity is random: any of its 16 bytes may be zero, so only all
        // sixteen zero means the header was never completed.
        if (log.size() >= 4096 && mem_rd32(log.data() + 12) &&
            std::any_of(log.begin() + 32, log.begin() + 48, [](u8 v) { return v != 0; })) {
            fx->host = read_whole_file(path);
            fx->log_bytes = log;
        }
    }
    ASSERT_FALSE(fx->log_bytes.empty());
    write_whole_file(path, fx->host);
    DeleteFileW(fx->log.c_str());
    fx->image = VfsImage::load(path, format == SECOND);
    Box b2{format};
    ASSERT_EQ(b2.open(path, 0), 0u);
    fx->total = b2.base()->total;
    fx->group = b2.base()->group;
    fx->sector = b2.base()->sector_size;
    if (format != SECOND)
        for (const FileRec& f : fx->files) fx->nodes.push_back(node_info(b2.c, f.path.c_str()));
    b2.close();
}

struct Input {
    std::vector<u8> host, log;
    bool crafted = false; // some change kept its checksums right
    std::string what;
};

u32 pick_value(std::mt19937& rng, const Fixture& fx, u32 self)
{
    const u32 values[] = {0, 1, 2, fx.group, fx.total - 1, fx.total, fx.total + 1, fx.total + fx.group + 1,
                          0x7FFFFFFFu, 0xFFFFFFFFu, self, self + 1, 0x80000000u | self, 0xFFFFFC00u};
    if (rng() % 3 == 0) return (u32)(rng() % (fx.total ? fx.total : 1));
    return values[rng() % (sizeof values / sizeof values[0])];
}

void mutate(std::mt19937& rng, const Fixture& fx, Input* in)
{
    const u32 s = fx.sector;
    VfsImage m = fx.image;
    m.raw = in->host;
    int kind = (int)(rng() % 12);
    // Changes to the log need the log (a cut can leave less than a block).
    if (kind >= 8 && in->log.size() < 4096) kind = (int)(rng() % 8);
    char note[96];
    switch (kind) {
    case 0: { // truncation
        size_t n = rng() % (in->host.size() + 1);
        if (rng() % 2) n &= ~(size_t)4095;
        in->host.resize(n);
        snprintf(note, sizeof note, "truncated to %zu", n);
        break;
    }
    case 1: case 2: { // a flipped bit, a byte set
        if (in->host.empty()) return;
        size_t at = rng() % in->host.size();
        if (kind == 1) in->host[at] ^= (u8)(1u << (rng() % 8));
        else in->host[at] = (u8)rng();
        snprintf(note, sizeof note, "%s at %zu", kind == 1 ? "bit" : "byte", at);
        break;
    }
    case 3: case 4: { // a sector zeroed, or another copied over it
        size_t sectors = in->host.size() / s;
        if (sectors < 2) return;
        size_t to = rng() % sectors, from = rng() % sectors;
        if (kind == 3) memset(in->host.data() + to * s, 0, s);
        else memcpy(in->host.data() + to * s, fx.host.data() + from * s, s);
        snprintf(note, sizeof note, "sector %zu %s %zu", to, kind == 3 ? "zeroed" : "copied from", from);
        break;
    }
    case 5: { // a table link
        u32 no = (u32)(rng() % fx.total);
        if (!(no & (fx.group - 1))) no++;
        u32 v = pick_value(rng, fx, no);
        m.set_link(no, v);
        in->host = m.raw;
        in->crafted = true;
        snprintf(note, sizeof note, "link of %u = %u", no, v);
        break;
    }
    case 6: { // an entry's first, last or size
        u32 v;
        if (fx.format == SECOND) {
            u32 root = mem_rd32(fx.host.data() + 4096 + VDIFS_HDR_ROOT + VDIFS_ENT_FIRST);
            size_t at = (size_t)root * 4096 + (rng() % fx.files.size()) * VDIFS_ENTRY_SIZE;
            const u32 fields[] = {VDIFS_ENT_FIRST, VDIFS_ENT_LAST, VDIFS_ENT_SIZE};
            at += fields[rng() % 3];
            v = pick_value(rng, fx, mem_rd32(fx.host.data() + at));
            if (at + 4 <= in->host.size()) mem_wr32(in->host.data() + at, v);
            snprintf(note, sizeof note, "entry field at %zu = %u", at, v);
        } else {
            const NodeInfo& n = fx.nodes[rng() % fx.nodes.size()];
            const u32 fields[] = {VFS_ENT_FIRST, VFS_ENT_LAST, VFS_ENT_SIZE};
            u32 f = fields[rng() % 3];
            v = pick_value(rng, fx, n.first);
            m.wr(n.entry_sector, n.entry_offset + f, v);
            in->host = m.raw;
            snprintf(note, sizeof note, "entry %u+%u field %u = %u", n.entry_sector, n.entry_offset, f, v);
        }
        in->crafted = true;
        break;
    }
    case 7: { // a header field: free head, total, the root's chain and size
        // The two formats' layouts are separate enumerations: compare offsets.
        const bool second = fx.format == SECOND;
        u32 free_at = second ? (u32)VDIFS_HDR_FREE_HEAD
                      : fx.format == FIRST_G1_128 ? (u32)VFS_HDR_FREE_HEAD_G1
                                                  : (u32)VFS_HDR_FREE_HEAD;
        u32 root = second ? (u32)VDIFS_HDR_ROOT : (u32)VFS_HDR_ROOT;
        const u32 fields[] = {free_at, free_at + 4, root + (second ? (u32)VDIFS_ENT_FIRST : (u32)VFS_ENT_FIRST),
                              root + (second ? (u32)VDIFS_ENT_LAST : (u32)VFS_ENT_LAST),
                              root + (second ? (u32)VDIFS_ENT_SIZE : (u32)VFS_ENT_SIZE)};
        u32 f = fields[rng() % 5];
        u32 v = pick_value(rng, fx, m.rd(1, f));
        if (fx.format == SECOND) {
            if (4096 + f + 4 <= in->host.size()) mem_wr32(in->host.data() + 4096 + f, v);
        } else {
            m.wr(1, f, v);
            in->host = m.raw;
        }
        in->crafted = true;
        snprintf(note, sizeof note, "header field %u = %u", f, v);
        break;
    }
    case 8: { // a flipped bit or byte in the log
        size_t at = rng() % in->log.size();
        if (rng() % 2) in->log[at] ^= (u8)(1u << (rng() % 8));
        else in->log[at] = (u8)rng();
        snprintf(note, sizeof note, "log byte %zu", at);
        break;
    }
    case 9: { // the log cut short
        size_t n = rng() % in->log.size();
        if (rng() % 2) n &= ~(size_t)4095;
        in->log.resize(n);
        snprintf(note, sizeof note, "log truncated to %zu", n);
        break;
    }
    case 10: { // a log header field
        const u32 fields[] = {12, 16, 20, 24, 28};
        u32 f = fields[rng() % 5];
        const u32 values[] = {0, 1, 2, 3, 4, 5, 1023, 1024, 0xFFFFFC00u, 0xFFFFFFFFu, (u32)(in->log.size() / 4096),
                              (u32)rng()};
        u32 v = values[rng() % (sizeof values / sizeof values[0])];
        mem_wr32(in->log.data() + f, v);
        snprintf(note, sizeof note, "log header %u = %u", f, v);
        break;
    }
    default: { // an entry of a node (the root, or any block)
        u32 root = mem_rd32(in->log.data() + 28);
        u32 block = rng() % 2 ? root : (u32)(rng() % (in->log.size() / 4096));
        size_t at = (size_t)block * 4096 + 4 * (rng() % 1024);
        const u32 values[] = {0, 1, root, block, (u32)(in->log.size() / 4096), (u32)(in->log.size() / 4096) - 1,
                              0xFFFFFFFFu, (u32)rng() % 64};
        u32 v = values[rng() % (sizeof values / sizeof values[0])];
        if (at + 4 <= in->log.size()) mem_wr32(in->log.data() + at, v);
        snprintf(note, sizeof note, "log block %u entry at %zu = %u", block, at, v);
        break;
    }
    }
    in->what += note;
    in->what += "; ";
}

// Reads everything it can: folders, then every file, which must be one of
// its two committed versions (or what the run wrote over it) when it reads
// without an error.
void read_all(Box& b, const Fixture& fx, bool exact, const char* stage, const std::vector<u8>* rewritten = nullptr)
{
    b.list("/");
    b.list("/sub");
    for (const FileRec& f : fx.files) {
        std::vector<u8> got;
        if (b.read(f.path, &got) != 0 || !exact) continue;
        if (rewritten && f.path == fx.files[0].path && got == *rewritten) continue;
        EXPECT_TRUE(got == f.v0 || got == f.v1) << stage << ": " << f.path << " read " << got.size()
                                                << " bytes of neither version";
    }
}

struct Tally {
    u32 refused = 0, opened = 0, written = 0, repeated = 0;
    u64 slowest = 0;
};

// One input through the three steps; the milliseconds of CPU time it took
// (this thread's: the container calls run here alone). Waits for the disk do
// not count, work that grows with the damage does.
u64 try_input(const Fixture& fx, const Input& in, bool with_log, Tally* tally)
{
    const u64 s = fx.sector;
    write_whole_file(fx.path, in.host);
    if (with_log) write_whole_file(fx.log, in.log);
    else DeleteFileW(fx.log.c_str());
    const u64 host_size = in.host.size(), log_size = with_log ? in.log.size() : 0;
    // Checksums stand behind the data of generation 1 only where no change
    // was crafted to keep them right.
    const bool exact = fx.format == FIRST_G1_128 && !in.crafted;
    const u64 t0 = cpu_thread_ms();

    Box ro{fx.format};
    bool ro_open = ro.open(fx.path, 0) == 0;
    if (ro_open) {
        tally->opened++;
        read_all(ro, fx, exact, "read-only");
        ro.close();
    } else {
        tally->refused++;
    }
    EXPECT_EQ(file_size_of(fx.path), host_size);

    Box rw{fx.format};
    const std::vector<u8> mine = content(5000, 99, 2), again = content(3000, 98, 2);
    bool session_ok = false;
    if (rw.open(fx.path, VFS_WRITABLE | VFS_LOG) == 0) {
        read_all(rw, fx, exact, "writable");
        session_ok = rw.write(fx.files[0].path, again) == 0;
        session_ok = rw.write("/mine", mine) == 0 && session_ok;
        session_ok = rw.commit() == 0 && session_ok;
        rw.close();
        tally->written += session_ok;
    }
    // What the run writes: two files, their entries, a new group's table and
    // the pages around them.
    const u64 allowance = 2 * (u64)fx.group * s + 64 * 1024;
    EXPECT_LE(file_size_of(fx.path), host_size + allowance);
    EXPECT_LE(file_size_of(fx.log), log_size + allowance);

    Box again_ro{fx.format};
    if (again_ro.open(fx.path, 0) == 0) {
        read_all(again_ro, fx, exact, "reopened", &again);
        std::vector<u8> got;
        if (session_ok && exact && again_ro.read("/mine", &got) == 0) {
            EXPECT_EQ(got, mine);
        }
        again_ro.close();
    } else {
        // A container that opened keeps opening after a write session.
        EXPECT_FALSE(ro_open) << "openable before the write session, refused after";
    }
    return cpu_thread_ms() - t0;
}

void run(const Fixture& fx, u32 inputs, u32 seed)
{
    std::mt19937 rng(seed);
    Tally tally;
    for (u32 t = 0; t < inputs; t++) {
        Input in{fx.host, fx.log_bytes, false, ""};
        // Half of the inputs keep the log; the others are the container alone.
        bool with_log = t % 2 == 0;
        u32 changes = 1 + rng() % 3;
        for (u32 k = 0; k < changes; k++) mutate(rng, fx, &in);
        if (in.log != fx.log_bytes) with_log = true;
        SCOPED_TRACE(testing::Message() << "input " << t << (with_log ? " with log: " : ": ") << in.what);
        u64 ms = try_input(fx, in, with_log, &tally);
        if (ms >= 1000) {
            // A second try tells a one-off cost (the kernel's share of a
            // first write or flush) from work that grows with the damage.
            tally.repeated++;
            u64 again = try_input(fx, in, with_log, &tally);
            if (again < ms) ms = again;
        }
        if (ms > tally.slowest) tally.slowest = ms;
        EXPECT_LT(ms, 1000u);
        if (testing::Test::HasFailure()) return;
    }
    printf("%u inputs: %u opened, %u refused, %u write sessions committed, slowest %llu ms, %u tried twice\n", inputs,
           tally.opened, tally.refused, tally.written, (unsigned long long)tally.slowest, tally.repeated);
}

u32 input_count()
{
    return fuzz_rounds(60);
}

} // namespace

TEST(VfsMutation, ChecksummedFormatWithSmallSectors)
{
    ScratchDir dir;
    Fixture fx;
    build(&fx, FIRST_G1_128, dir.file(L"m1.vmq"));
    if (HasFatalFailure()) return;
    run(fx, input_count(), 101);
}

TEST(VfsMutation, ChecksummedFormatWithPageSectors)
{
    ScratchDir dir;
    Fixture fx;
    build(&fx, FIRST_G4_4096, dir.file(L"m4.vmq"));
    if (HasFatalFailure()) return;
    run(fx, input_count(), 202);
}

TEST(VfsMutation, SecondFormat)
{
    ScratchDir dir;
    Fixture fx;
    build(&fx, SECOND, dir.file(L"m2.vmq"));
    if (HasFatalFailure()) return;
    run(fx, input_count(), 303);
}
