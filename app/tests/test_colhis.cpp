// The colour history: most recent first without duplicates, its file read
// back from crafted and damaged bytes, written byte for byte through the
// file layer (and kept intact when a write fails), and loaded at start with
// the fallback to its copy in "bak".
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/appinit.h"
#include "app/colhis.h"
#include "fileio/codebatch.h"
#include "foundation/fileos.h"
#include "foundation/setfile.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"

namespace {

struct Rgb16 {
    u16 b, g, r;
};

// The file's bytes, built by hand from the layout: a 16-byte signature, then
// records of five little-endian words (kind, blue, green, red, 0).
struct Bytes {
    std::vector<u8> v;
    explicit Bytes(const char* signature) : v(signature, signature + strlen(signature)) {}
    Bytes& w(u16 x)
    {
        v.push_back((u8)x);
        v.push_back((u8)(x >> 8));
        return *this;
    }
    Bytes& rec(u16 kind, Rgb16 c) { return w(kind).w(c.b).w(c.g).w(c.r).w(0); }
};

u64 pixel(u16 b, u16 g, u16 r, u16 a = 0x4000)
{
    return (u64)b | (u64)g << 16 | (u64)r << 32 | (u64)a << 48;
}

int used_count(const ColourHistory& h)
{
    int n = 0;
    for (const auto& e : h.entries) n += e[3] == COLHIS_USED;
    return n;
}

bool all_clear(const ColourHistory& h)
{
    for (const auto& e : h.entries)
        for (u16 x : e)
            if (x) return false;
    return true;
}

struct BoxCall {
    int calls = 0;
    ErrorCode code = 0;
    u8 backup_tried = 0;
};
BoxCall g_box;

class ColourHistoryFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryW((dir.path() + L"\\bak").c_str(), nullptr);
        wcscpy(user_folders[UF_SETTINGS], dir.path().c_str());
        main_path = dir.path() + L"\\colhis.nevchis";
        bak_path = dir.path() + L"\\bak\\colhis.nevchis";
        g_box = {};
        data_file_error_box_hook = [](const DataFileErrorInfo* info, ErrorCode code) {
            g_box.calls++;
            g_box.code = code;
            g_box.backup_tried = info->backup_tried;
        };
    }
    void TearDown() override
    {
        fileos_fault_disarm();
        colhis_free();
        data_file_error_box_hook = nullptr;
        user_folders[UF_SETTINGS][0] = 0;
    }
    ErrorCode read(const std::vector<u8>& bytes, ColourHistory* h)
    {
        write_whole_file(main_path, bytes);
        return colhis_read(h, main_path.c_str());
    }
    bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // colhis_write with the nth write to the history's files failing (a disk
    // full after (nth - 1) x 16 bytes); whether the fault acted.
    ErrorCode write_with_fault(FileOsFaultKind kind, u32 nth, bool* acted)
    {
        FileOsFault f = {};
        f.kind = kind;
        f.nth_write = nth;
        f.error = ERROR_WRITE_FAULT;
        f.byte_budget = (nth - 1) * 16u;
        f.path_filter = L"colhis.nevchis";
        fileos_fault_arm(&f);
        const ErrorCode e = colhis_write();
        *acted = fileos_fault_triggered() != 0;
        fileos_fault_disarm();
        return e;
    }

    ErrLogScratch log;
    ScratchDir dir;
    std::wstring main_path, bak_path;
};

const Rgb16 kRed = {0, 0, 65535}, kTeal = {0x1234, 0x8000, 0}, kGrey = {0x7FFF, 0x7FFF, 0x7FFF};

TEST_F(ColourHistoryFiles, ReadsCraftedFiles)
{
    const std::vector<u8> type0 = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).rec(1, kTeal).rec(1, kGrey).w(0).v;
    const std::vector<u8> rev00 = Bytes("NEV-COLHIS-REV00").rec(1, kRed).rec(1, kTeal).rec(1, kGrey).w(0).v;
    std::vector<u8> thirteen;
    {
        Bytes b("NEV-COLHIS-TYPE0");
        for (u16 i = 0; i < 13; i++) b.rec(1, {i, (u16)(i + 100), (u16)(i + 200)});
        thirteen = b.w(0).v;
    }
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        ErrorCode code;
        int colours;
    } cases[] = {
        {"three colours", type0, 0, 3},
        {"two-digit revision 00", rev00, 0, 3},
        {"newer version", Bytes("NEV-COLHIS-TYPE1").rec(1, kRed).w(0).v, Error_FioChisNewVer, 0},
        {"newer two-digit revision", Bytes("NEV-COLHIS-REV10").w(0).v, Error_FioChisNewVer, 0},
        {"version not a digit", Bytes("NEV-COLHIS-TYPEx").w(0).v, Error_FioBroken, 0},
        {"revision not digits", Bytes("NEV-COLHIS-REV0-").w(0).v, Error_FioBroken, 0},
        {"another kind of file", Bytes("NEV-SWATCH-TYPE0").w(0).v, Error_FioChisSignature, 0},
        {"shorter than the signature", Bytes("NEV-COLHIS-TYPE").v, Error_FioBroken, 0},
        {"empty file", {}, Error_FioBroken, 0},
        {"signature without end word", Bytes("NEV-COLHIS-TYPE0").v, 0, 0},
        {"no records", Bytes("NEV-COLHIS-TYPE0").w(0).v, 0, 0},
        {"record cut short", Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(1).w(5).v, Error_FioBroken, 0},
        // The reader's two end words complete a record short of its last two.
        {"record short of two words", Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(1).w(5).w(6).v, 0, 2},
        {"last record without end word", Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).rec(1, kTeal).v, 0, 2},
        {"odd trailing byte", [&] { auto v = type0; v.push_back(0x55); return v; }(), 0, 3},
        {"thirteen records", thirteen, 0, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ColourHistory h = {};
        // Entries left from before must not survive a read.
        h.entries[11][0] = 9, h.entries[11][3] = COLHIS_USED;
        EXPECT_EQ(read(c.bytes, &h), c.code);
        if (c.code) {
            EXPECT_TRUE(all_clear(h));
        } else {
            EXPECT_EQ(used_count(h), c.colours);
        }
    }
    ColourHistory h = {};
    ASSERT_EQ(read(rev00, &h), 0u);
    const u16 want[3][4] = {{0, 0, 65535, 0xFFFF}, {0x1234, 0x8000, 0, 0xFFFF}, {0x7FFF, 0x7FFF, 0x7FFF, 0xFFFF}};
    EXPECT_EQ(memcmp(h.entries, want, sizeof want), 0);
    ASSERT_EQ(read(thirteen, &h), 0u);
    EXPECT_EQ(h.entries[0][0], 0);
    EXPECT_EQ(h.entries[11][0], 11);
    EXPECT_EQ(h.entries[11][2], 211);
}

// A record of an unknown kind keeps its place as an empty entry.
TEST_F(ColourHistoryFiles, UnknownRecordKindLeavesItsEntryEmpty)
{
    ColourHistory h = {};
    ASSERT_EQ(read(Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).rec(7, kTeal).rec(1, kGrey).w(0).v, &h), 0u);
    EXPECT_EQ(h.entries[0][3], COLHIS_USED);
    EXPECT_EQ(h.entries[1][3], 0);
    EXPECT_EQ(h.entries[1][0], 0);
    EXPECT_EQ(h.entries[2][3], COLHIS_USED);
    EXPECT_EQ(h.entries[2][0], 0x7FFF);
}

TEST_F(ColourHistoryFiles, SizeLimitAndMissingFile)
{
    ColourHistory h = {};
    EXPECT_EQ(colhis_read(&h, main_path.c_str()), (ErrorCode)ERROR_FILE_NOT_FOUND);
    std::vector<u8> big = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(0).v;
    big.resize(262127);
    EXPECT_EQ(read(big, &h), 0u);
    EXPECT_EQ(used_count(h), 1);
    big.resize(262128);
    EXPECT_EQ(read(big, &h), Error_FioBroken);
    EXPECT_TRUE(all_clear(h));
}

// Damaged copies of a valid file: each is either read or refused with one of
// the reader's codes, and a refused one leaves nothing behind.
TEST_F(ColourHistoryFiles, MutatedFilesAreReadOrRefusedCleanly)
{
    Bytes good("NEV-COLHIS-TYPE0");
    for (u16 i = 0; i < 12; i++) good.rec(1, {(u16)(i * 5000), (u16)(i * 11), (u16)(65535 - i)});
    good.w(0);
    std::mt19937 rng(97);
    int refused = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<u8> v = good.v;
        const int edits = 1 + (int)(rng() % 4);
        for (int e = 0; e < edits; e++) {
            switch (rng() % 3) {
            case 0: v[rng() % v.size()] ^= (u8)(1u << (rng() % 8)); break;
            case 1: v.resize(rng() % v.size()); break;
            default: v[rng() % v.size()] = (u8)rng(); break;
            }
            if (v.empty()) break;
        }
        ColourHistory h = {};
        const ErrorCode code = read(v, &h);
        if (code) {
            refused++;
            EXPECT_TRUE(code == Error_FioBroken || code == Error_FioChisSignature || code == Error_FioChisNewVer)
                << std::hex << code;
            EXPECT_TRUE(all_clear(h));
        } else {
            for (const auto& e : h.entries) EXPECT_TRUE(e[3] == 0 || e[3] == COLHIS_USED);
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(ColourHistoryAdd, ChannelsScaleToSixteenBitsWithoutOverflow)
{
    // (v x 262140 + 32767) >> 16: past 0x2000 the product leaves 31 bits.
    const struct {
        u16 in, out;
    } cases[] = {{0, 0}, {1, 4}, {0x2000, 32767}, {0x3000, 49151}, {0x3FFF, 65531}, {0x4000, 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        colour_history = new ColourHistory{};
        colhis_add(pixel(c.in, 0, 0x4000));
        EXPECT_EQ(colour_history->entries[0][0], c.out);
        EXPECT_EQ(colour_history->entries[0][2], 65535);
        EXPECT_EQ(colour_history->entries[0][3], COLHIS_USED);
        EXPECT_EQ(colour_history->modified, 1);
        colhis_free();
    }
}

TEST(ColourHistoryAdd, MostRecentFirstWithoutDuplicates)
{
    colour_history = new ColourHistory{};
    int redraws = 0;
    static int* counter;
    counter = &redraws;
    colhis_changed_hook = [] { (*counter)++; };
    // Twelve colours, entry k holding blue 11 - k (in file units: x4 - ...).
    for (u16 i = 0; i < 12; i++) colhis_add(pixel(i * 100, 7, 7));
    ColourHistory before = *colour_history;
    EXPECT_EQ(redraws, 12);
    // The colour at entry 5 goes to the front; 0..4 move down, 6..11 stay.
    colhis_add(pixel(6 * 100, 7, 7));
    const ColourHistory& h = *colour_history;
    EXPECT_EQ(memcmp(h.entries[0], before.entries[5], 8), 0);
    for (int k = 0; k < 5; k++) EXPECT_EQ(memcmp(h.entries[k + 1], before.entries[k], 8), 0) << k;
    for (int k = 6; k < 12; k++) EXPECT_EQ(memcmp(h.entries[k], before.entries[k], 8), 0) << k;
    // The front colour again changes nothing but the flag.
    before = h;
    colhis_add(pixel(6 * 100, 7, 7));
    EXPECT_EQ(memcmp(h.entries, before.entries, sizeof h.entries), 0);
    // A new colour pushes the oldest out.
    colhis_add(pixel(5, 5, 5));
    for (int k = 0; k < 11; k++) EXPECT_EQ(memcmp(h.entries[k + 1], before.entries[k], 8), 0) << k;
    colhis_changed_hook = nullptr;
    colhis_free();
}

TEST(ColourHistoryAdd, OnlyOpaqueColoursCount)
{
    colour_history = new ColourHistory{};
    for (u16 alpha : {0, 1, 0x2000, 0x3FFF, 0x4001, 0xFFFF}) colhis_add(pixel(100, 200, 300, alpha));
    EXPECT_TRUE(all_clear(*colour_history));
    EXPECT_EQ(colour_history->modified, 0);
    colhis_free();
    colhis_add(pixel(1, 2, 3)); // no history: nothing to do
}

TEST_F(ColourHistoryFiles, WritesThreeColoursByteForByte)
{
    colour_history = new ColourHistory{};
    colhis_add(pixel(0x4000, 0, 0));
    colhis_add(pixel(0, 0x2000, 0));
    colhis_add(pixel(0, 0, 0x4000));
    ASSERT_EQ(colhis_write(), 0u);
    const std::vector<u8> want =
        Bytes("NEV-COLHIS-TYPE0").rec(1, {0, 0, 65535}).rec(1, {0, 32767, 0}).rec(1, {65535, 0, 0}).w(0).v;
    ASSERT_EQ(want.size(), 48u);
    EXPECT_EQ(read_whole_file(main_path), want);
    EXPECT_EQ(colour_history->modified, 0);
    // Nothing changed since: no write (the file removed stays away).
    DeleteFileW(main_path.c_str());
    EXPECT_EQ(colhis_write(), 0u);
    EXPECT_FALSE(exists(main_path));
    // What is read back equals what was written.
    ColourHistory back = {};
    write_whole_file(main_path, want);
    ASSERT_EQ(colhis_read(&back, main_path.c_str()), 0u);
    EXPECT_EQ(memcmp(back.entries, colour_history->entries, sizeof back.entries), 0);
}

// Entries after the first empty one are not written.
TEST_F(ColourHistoryFiles, WritingStopsAtTheFirstEmptyEntry)
{
    ColourHistory h = {};
    h.entries[0][0] = 1, h.entries[0][3] = COLHIS_USED;
    h.entries[2][0] = 3, h.entries[2][3] = COLHIS_USED;
    u8 out[18 + 10 * 12];
    EXPECT_EQ(colhis_format(&h, out), 28u);
}

// Every write of the save fails in turn: the call reports it, the file and
// its copy stay as they were, the history stays marked for the next save,
// which then succeeds.
TEST_F(ColourHistoryFiles, FailedWritesKeepTheFilesAndTheFlags)
{
    const std::vector<u8> old_main = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(0).v;
    const std::vector<u8> old_bak = Bytes("NEV-COLHIS-TYPE0").rec(1, kTeal).w(0).v;
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_DISK_FULL}) {
        for (u32 nth = 1;; nth++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << nth);
            write_whole_file(main_path, old_main);
            write_whole_file(bak_path, old_bak);
            colhis_free();
            colour_history = new ColourHistory{};
            colhis_add(pixel(1, 2, 3));
            bool acted = false;
            const ErrorCode e = write_with_fault(kind, nth, &acted);
            if (!acted) {
                EXPECT_EQ(e, 0u);
                EXPECT_GT(nth, 1u) << "the save wrote nothing";
                break;
            }
            EXPECT_NE(e, 0u);
            EXPECT_EQ(read_whole_file(main_path), old_main);
            EXPECT_EQ(read_whole_file(bak_path), old_bak);
            EXPECT_EQ(colour_history->modified, 1);
            ASSERT_EQ(colhis_write(), 0u);
            EXPECT_EQ(colour_history->modified, 0);
            EXPECT_EQ(read_whole_file(bak_path), old_main);
            ColourHistory back = {};
            ASSERT_EQ(colhis_read(&back, main_path.c_str()), 0u);
            EXPECT_EQ(back.entries[0][3], COLHIS_USED);
            EXPECT_EQ(back.entries[0][2], (3 * 262140 + 32767) >> 16);
            if (nth > 20) break;
        }
    }
}

// Start-up: the file, else its copy in "bak", else an empty history; what
// the box is told; whether "bak" survives; what the next save writes.
TEST_F(ColourHistoryFiles, LoadFallsBackToTheBackup)
{
    const std::vector<u8> good = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(0).v;
    const std::vector<u8> good_bak = Bytes("NEV-COLHIS-TYPE0").rec(1, kTeal).rec(1, kGrey).w(0).v;
    const std::vector<u8> broken = Bytes("NEV-COLHIS-TYPEz").w(0).v;
    const std::vector<u8> foreign = Bytes("NEV-SWATCH-TYPE0").w(0).v;
    const std::vector<u8> none;
    struct Case {
        const char* what;
        const std::vector<u8>* main;
        const std::vector<u8>* bak;
        int colours;
        u8 from_backup;
        int boxes;
        ErrorCode box_code;
        bool bak_left;
    } cases[] = {
        {"file read", &good, &good_bak, 1, 0, 0, 0, true},
        {"first start", nullptr, nullptr, 0, 1, 0, 0, false},
        {"broken file, good copy", &broken, &good_bak, 2, 1, 1, 0, true},
        {"missing file, good copy", nullptr, &good_bak, 2, 1, 1, 0, true},
        {"foreign file, no copy", &foreign, nullptr, 0, 1, 1, ERROR_FILE_NOT_FOUND, false},
        {"both broken", &broken, &broken, 0, 1, 1, Error_FioBroken, false},
        {"missing file, foreign copy", nullptr, &foreign, 0, 1, 1, Error_FioChisSignature, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteFileW(main_path.c_str());
        DeleteFileW(bak_path.c_str());
        if (c.main) write_whole_file(main_path, *c.main);
        if (c.bak) write_whole_file(bak_path, *c.bak);
        g_box = {};
        ASSERT_EQ(colhis_load(), 0);
        ASSERT_NE(colour_history, nullptr);
        EXPECT_EQ(used_count(*colour_history), c.colours);
        EXPECT_EQ(colour_history->from_backup, c.from_backup);
        EXPECT_EQ(g_box.calls, c.boxes);
        if (c.boxes) {
            EXPECT_EQ(g_box.code, c.box_code);
            EXPECT_EQ(g_box.backup_tried, 1);
        }
        EXPECT_EQ(exists(bak_path), c.bak_left);
        // The next save writes what was loaded; a good copy in "bak" stays.
        ASSERT_EQ(colhis_write(), 0u);
        if (c.from_backup) {
            ColourHistory back = {};
            ASSERT_EQ(colhis_read(&back, main_path.c_str()), 0u);
            EXPECT_EQ(used_count(back), c.colours);
            if (c.bak && c.bak_left) { EXPECT_EQ(read_whole_file(bak_path), *c.bak); }
        }
    }
}

// A history written by a newer version is shown as such; the program goes on
// with an empty history and never writes over that file.
TEST_F(ColourHistoryFiles, NewerVersionIsKeptAndNotOverwritten)
{
    const std::vector<u8> newer = Bytes("NEV-COLHIS-TYPE1").rec(1, kRed).w(0).v;
    write_whole_file(main_path, newer);
    ASSERT_EQ(colhis_load(), 0);
    EXPECT_EQ(g_box.calls, 1);
    EXPECT_EQ(g_box.code, Error_FioChisNewVer);
    EXPECT_TRUE(all_clear(*colour_history));
    colhis_add(pixel(1, 2, 3));
    EXPECT_EQ(used_count(*colour_history), 1);
    EXPECT_EQ(colhis_write(), 0u);
    EXPECT_EQ(read_whole_file(main_path), newer);
    EXPECT_FALSE(exists(bak_path));
}

// A file that cannot be read for another reason stops the start after the box.
TEST_F(ColourHistoryFiles, ReadErrorsStopTheStart)
{
    const std::vector<u8> good = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(0).v;
    for (bool on_backup : {false, true}) {
        SCOPED_TRACE(on_backup ? "copy unreadable" : "file unreadable");
        if (on_backup) {
            DeleteFileW(main_path.c_str());
            write_whole_file(bak_path, good);
        } else {
            write_whole_file(main_path, good);
        }
        FileOsFault f = {};
        f.kind = FILEOS_FAULT_FAIL;
        f.nth_write = 1;
        f.error = ERROR_READ_FAULT;
        f.call = FILEOS_FAULT_ON_READ;
        f.path_filter = on_backup ? L"bak\\colhis" : L"colhis.nevchis";
        fileos_fault_arm(&f);
        g_box = {};
        EXPECT_EQ(colhis_load(), -1);
        fileos_fault_disarm();
        EXPECT_EQ(g_box.calls, 1);
        EXPECT_EQ(g_box.code, (ErrorCode)ERROR_READ_FAULT);
        EXPECT_EQ(read_whole_file(on_backup ? bak_path : main_path), good);
    }
}

// A history taken from "bak" (its file broken) is saved while writes fail:
// the copy in "bak" is then the only good one and must survive every
// failure, and the retry writes the history.
TEST_F(ColourHistoryFiles, FailedWritesAfterABackupLoadKeepTheBackup)
{
    const std::vector<u8> broken = Bytes("NEV-COLHIS-TYPEz").w(0).v;
    const std::vector<u8> good_bak = Bytes("NEV-COLHIS-TYPE0").rec(1, kTeal).w(0).v;
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL, FILEOS_FAULT_DISK_FULL}) {
        for (u32 nth = 1; nth <= 20; nth++) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " write " << nth);
            write_whole_file(main_path, broken);
            write_whole_file(bak_path, good_bak);
            ASSERT_EQ(colhis_load(), 0);
            ASSERT_EQ(colour_history->from_backup, 1);
            colhis_add(pixel(1, 2, 3));
            bool acted = false;
            const ErrorCode e = write_with_fault(kind, nth, &acted);
            EXPECT_EQ(read_whole_file(bak_path), good_bak);
            if (!acted) {
                EXPECT_EQ(e, 0u);
                EXPECT_GT(nth, 1u) << "the save wrote nothing";
                break;
            }
            EXPECT_NE(e, 0u);
            EXPECT_EQ(colour_history->from_backup, 1);
            EXPECT_EQ(colour_history->modified, 1);
            ASSERT_EQ(colhis_write(), 0u);
            EXPECT_EQ(read_whole_file(bak_path), good_bak);
            ColourHistory back = {};
            ASSERT_EQ(colhis_read(&back, main_path.c_str()), 0u);
            EXPECT_EQ(used_count(back), 2);
        }
    }
}

// Power lost at any write of a save: the next start finds the history as it
// was before the save or as saved, never an empty one.
TEST_F(ColourHistoryFiles, PowerLossDuringASaveLosesNoHistory)
{
    const std::vector<u8> old_main = Bytes("NEV-COLHIS-TYPE0").rec(1, kRed).w(0).v;
    const std::vector<u8> old_bak = Bytes("NEV-COLHIS-TYPE0").rec(1, kTeal).rec(1, kGrey).w(0).v;
    for (u32 nth = 1; nth <= 20; nth++) {
        SCOPED_TRACE(testing::Message() << "write " << nth);
        write_whole_file(main_path, old_main);
        write_whole_file(bak_path, old_bak);
        ASSERT_EQ(colhis_load(), 0);
        colhis_add(pixel(1, 2, 3));
        bool acted = false;
        write_with_fault(FILEOS_FAULT_POWER_LOSS, nth, &acted);
        g_box = {};
        ASSERT_EQ(colhis_load(), 0);
        const int n = used_count(*colour_history);
        // The old file (one colour) or the new history (two); the copy in
        // "bak" after a rotation is the old file.
        EXPECT_TRUE(n == 1 || n == 2) << n;
        if (!acted) {
            EXPECT_GT(nth, 1u) << "the save wrote nothing";
            EXPECT_EQ(n, 2);
            break;
        }
    }
}

} // namespace
