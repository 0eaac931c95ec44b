// Random sequences of stream operations on a FileObject, in direct and
// buffered mode, cached and uncached, over several buffer sizes, checked step
// by step and at the end against a trivial in-memory file.
#include <gtest/gtest.h>

#include "foundation/afio.h"
#include "foundation/file.h"
#include "foundation/fileos.h"

#include "file_fixture.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

::testing::Environment* const afio_env = ::testing::AddGlobalTestEnvironment(new AfioEnvironment);

// The reference: bytes, a position and the mode the real object is in.
struct RefFile {
    std::vector<u8> bytes;
    u64 pos = 0;
    bool buffered = false;
    u32 buffer_size = 0;

    void write(const u8* p, u32 n) {
        if (!n) return; // nothing written: the size stays
        if (bytes.size() < pos + n) bytes.resize(pos + n, 0);
        std::copy(p, p + n, bytes.begin() + pos);
        pos += n;
    }
    // Returns the count read.
    u32 read(u8* out, u32 n) {
        if (pos >= bytes.size()) return 0;
        u32 k = (u32)std::min<u64>(n, bytes.size() - pos);
        std::copy(bytes.begin() + pos, bytes.begin() + pos + k, out);
        pos += k;
        return k;
    }
    u64 size() const { return bytes.size(); }
};

struct ModelConfig {
    u32 buffer_size;
    bool uncached;
    u32 seed;
};

std::string describe(const ModelConfig& c) {
    return "buffer " + std::to_string(c.buffer_size) + (c.uncached ? " uncached" : " cached") + " seed " +
           std::to_string(c.seed);
}

void run_model(const ModelConfig& cfg, int steps) {
    SCOPED_TRACE(describe(cfg));
    ScratchDir dir;
    std::wstring path = dir.file(L"model.bin");
    FileObject* f = nullptr;
    ASSERT_EQ(0u, file_open(&f, 1, 0, CREATE_ALWAYS, cfg.uncached ? FILE_FLAG_NO_BUFFERING : 0, path.c_str()));
    RefFile ref;
    std::mt19937 rng(cfg.seed);
    auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
    const u32 B = cfg.buffer_size;
    // Lengths around the interesting edges: tiny, about a buffer, straddling two.
    auto length = [&]() -> u32 {
        switch (pick(0, 5)) {
        case 0: return pick(1, 16);
        case 1: return pick(1, 300);
        case 2: return pick(B - 20, B + 20);
        case 3: return pick(1, 3 * B);
        case 4: return 4096;
        default: return pick(1, 2000);
        }
    };
    // Uncached handles accept only page-aligned direct transfers, so they stay buffered.
    ASSERT_EQ(0u, file_set_buffered(f, B));
    ref.buffered = true;
    ref.buffer_size = B;
    std::vector<u8> buf(4 * B + 64), got(4 * B + 64);
    u32 stamp = cfg.seed;
    auto fill = [&](u8* p, u32 n) {
        for (u32 i = 0; i < n; ++i) p[i] = (u8)((stamp += 0x9E3779B9u) >> 24);
    };

    for (int step = 0; step < steps; ++step) {
        int op = (int)pick(0, 12);
        SCOPED_TRACE("step " + std::to_string(step) + " op " + std::to_string(op) + " pos " +
                     std::to_string(ref.pos) + " size " + std::to_string(ref.size()));
        if (getenv("MODEL_TRACE"))
            fprintf(stderr, "step %d op %d pos %llu size %llu buffered %d\n", step, op, (unsigned long long)ref.pos,
                    (unsigned long long)ref.size(), (int)ref.buffered);
        switch (op) {
        case 0:
        case 1: { // write
            u32 n = length();
            fill(buf.data(), n);
            ASSERT_EQ(0u, file_write(f, buf.data(), n));
            ref.write(buf.data(), n);
            break;
        }
        case 2: { // read exactly
            u32 n = length();
            u64 before = ref.pos;
            u32 k = ref.read(buf.data(), n);
            ErrorCode e = file_read(f, got.data(), n);
            ASSERT_EQ(k < n ? 38u : 0u, e);
            ASSERT_EQ(0, memcmp(buf.data(), got.data(), k));
            (void)before;
            break;
        }
        case 3: { // read some
            u32 n = length();
            bool beyond = ref.pos > ref.size();
            u32 k = ref.read(buf.data(), n);
            u32 count = 12345;
            ErrorCode e = file_read_some(f, got.data(), n, &count);
            ASSERT_EQ(beyond && ref.buffered ? 38u : 0u, e);
            ASSERT_EQ(k, count);
            ASSERT_EQ(0, memcmp(buf.data(), got.data(), k));
            break;
        }
        case 4: { // seek, within or a little past the end
            u64 target = pick(0, (u32)ref.size() + (pick(0, 3) ? 0 : B + 100));
            int origin = (int)pick(0, 2);
            i64 offset = origin == 0 ? (i64)target : origin == 1 ? (i64)target - (i64)ref.pos : (i64)target - (i64)ref.size();
            ASSERT_EQ(0u, file_seek(f, offset, origin));
            ref.pos = target;
            break;
        }
        case 5: { // set size
            if (pick(0, 2)) break;
            u64 s = pick(0, (u32)ref.size() + B);
            ASSERT_EQ(0u, file_set_size(f, s));
            ref.bytes.resize(s, 0);
            ref.pos = s;
            break;
        }
        case 6: // flush
            ASSERT_EQ(0u, file_flush(f));
            break;
        case 7: { // map for write and commit part of it
            if (!ref.buffered) break;
            u32 n = pick(1, ref.buffer_size / 8);
            u32 k = pick(1, n);
            void* p = nullptr;
            ASSERT_EQ(0u, file_map_write(f, n, &p));
            ASSERT_NE(nullptr, p);
            fill((u8*)p, n);
            std::vector<u8> copy((u8*)p, (u8*)p + k);
            ASSERT_EQ(0u, file_map_write_commit(f, k));
            ref.write(copy.data(), k);
            break;
        }
        case 8: { // map for read and advance over part of it
            if (!ref.buffered) break;
            u32 n = pick(1, ref.buffer_size / 8);
            const void* p = nullptr;
            ErrorCode e = file_map_read(f, n, &p);
            if (ref.pos >= ref.size()) {
                ASSERT_EQ(38u, e);
                ASSERT_EQ(nullptr, p);
                break;
            }
            ASSERT_EQ(0u, e);
            u32 valid = (u32)std::min<u64>(n, ref.size() - ref.pos);
            ASSERT_EQ(0, memcmp(p, ref.bytes.data() + ref.pos, valid));
            u32 k = pick(1, valid);
            ASSERT_EQ(0u, file_map_read_commit(f, k));
            ref.pos += k;
            break;
        }
        case 9: { // pad or skip to an alignment
            u32 a = 1u << pick(0, 13);
            u32 k = stream_align_count(ref.pos, a);
            i32 count = -1;
            if (pick(0, 1)) {
                ASSERT_EQ(0u, file_write_zeros(f, a, &count));
                std::vector<u8> z(k, 0);
                ref.write(z.data(), k);
            } else {
                bool short_skip = k > 0 && ref.pos + k > ref.size();
                ASSERT_EQ(short_skip ? 38u : 0u, file_skip(f, a, &count));
                if (ref.pos <= ref.size()) ref.pos = std::min<u64>(ref.pos + k, ref.size());
                if (short_skip) {
                    // Past the end the position is where the reads stopped.
                    ASSERT_EQ(0u, file_seek(f, (i64)ref.pos, 0));
                }
            }
            ASSERT_EQ((i32)k, count);
            break;
        }
        case 10: { // switch mode or buffer size
            // Uncached handles take only page-aligned direct transfers: they
            // change buffer size but never leave buffered mode.
            u32 sizes[] = {0, 4096, B, 8192};
            u32 s = sizes[pick(cfg.uncached ? 1 : 0, 3)];
            ASSERT_EQ(0u, file_set_buffered(f, s));
            ref.buffered = s != 0;
            ref.buffer_size = s;
            break;
        }
        default: { // tell, size, remaining
            u64 v = 0;
            ASSERT_EQ(0u, file_tell(f, &v));
            ASSERT_EQ(ref.pos, v);
            ASSERT_EQ(0u, file_get_size(f, &v));
            ASSERT_EQ(ref.size(), v);
            ErrorCode e = file_remaining(f, &v);
            if (ref.buffered) {
                ASSERT_EQ(0u, e);
                ASSERT_EQ(ref.pos < ref.size() ? ref.size() - ref.pos : 0, v);
            } else {
                ASSERT_EQ(1u, e);
            }
            break;
        }
        }
        ASSERT_EQ(0u, file_get_error(f));
    }
    ASSERT_EQ(0u, file_close(&f));
    std::vector<u8> on_disk = read_whole_file(path);
    ASSERT_EQ(ref.size(), on_disk.size());
    ASSERT_TRUE(on_disk == ref.bytes);
}

TEST(FileModel, RandomSequencesMatchAnInMemoryFile) {
    // Buffer sizes of one, two, three and sixteen pages; half the runs uncached.
    std::vector<ModelConfig> configs;
    const u32 sizes[] = {4096, 8192, 12288, 65536};
    for (u32 seed = 1; seed <= 16; ++seed) configs.push_back({sizes[seed % 4], (seed / 4) % 2 == 1, seed});
    for (const ModelConfig& c : configs) {
        run_model(c, 800);
        if (HasFatalFailure()) return;
    }
}

// A write failure anywhere in a buffered sequence is never lost: every call
// answers 0 or that failure, and close answers it at the latest.
TEST(FileModel, AnInjectedWriteFailureAlwaysSurfaces) {
    for (u32 nth = 1; nth <= 5; ++nth) {
        for (bool uncached : {false, true}) {
            SCOPED_TRACE("write " + std::to_string(nth) + (uncached ? " uncached" : " cached"));
            ScratchDir dir;
            FileOsFault fault{FILEOS_FAULT_FAIL_ONCE, nth, ERROR_CRC, 0, L"surface.bin"};
            fileos_fault_arm(&fault);
            FileObject* f = nullptr;
            ASSERT_EQ(0u, file_open(&f, 1, 0, CREATE_ALWAYS, uncached ? FILE_FLAG_NO_BUFFERING : 0,
                                    dir.file(L"surface.bin").c_str()));
            ASSERT_EQ(0u, file_set_buffered(f, 4096));
            std::mt19937 rng(nth);
            std::vector<u8> piece(1400, (u8)nth);
            for (int i = 0; i < 40; ++i) {
                ErrorCode e = (i % 7 == 6) ? file_seek(f, (i64)0, 1) : file_write(f, piece.data(), 1 + rng() % 1400);
                ASSERT_TRUE(e == 0 || e == ERROR_CRC) << e;
            }
            ErrorCode flushed = file_flush(f);
            ASSERT_TRUE(flushed == 0 || flushed == ERROR_CRC);
            ErrorCode closed = file_close(&f);
            int triggered = fileos_fault_triggered();
            fileos_fault_disarm();
            ASSERT_EQ(1, triggered) << "the sequence makes fewer writes than chosen";
            EXPECT_EQ((ErrorCode)ERROR_CRC, closed);
        }
    }
}

} // namespace
