// Step files: names, a written step read back field by field and tile by
// tile, the writer interrupted in every state (yields, failed writes, power
// loss) giving the same file, and damaged or crafted files refused without
// harm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/tests/quiet_log.h"
#include "history/stepfile.h"
#include "history/tilecode.h"
#include "pixel/pixel_format.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

std::wstring dat_name(const HistorySession* s)
{
    wchar_t n[96];
    history_step_file_name(s, true, n, 96);
    return n;
}

std::wstring tmp_name(const HistorySession* s)
{
    wchar_t n[96];
    history_step_file_name(s, false, n, 96);
    return n;
}

bool write_to_end(HistTestStep& t, bool cooperative, int max_calls = 100000)
{
    for (int i = 0; i < max_calls; i++)
        if (history_write_step(t.history, t.step, cooperative)) return true;
    return false;
}

bool yield_every_time() { return true; }

// Reads a step file back into a fresh step; returns the read result and
// whether the header made the step invalid.
struct ReadBack {
    ErrorCode header = 0, all = 0;
    bool invalid = false;
    HistorySession* step = nullptr;
    ~ReadBack() { history_session_destroy(step); }
};

void read_back(HistTestStep& t, ReadBack& r)
{
    r.step = histtest_step_for(t.history, t.step);
    r.header = history_step_read_header(t.history, r.step);
    r.invalid = r.step->invalid;
    if (!r.header && !r.invalid) r.all = history_step_read_all(t.history, r.step, nullptr);
}

// Reads the step's file back whole and compares it field for field.
void read_back_same(HistTestStep& t, ReadBack& r)
{
    read_back(t, r);
    ASSERT_EQ(0u, r.header);
    ASSERT_FALSE(r.invalid);
    ASSERT_EQ(0u, r.all);
    histtest_expect_same(t.step, r.step);
}

TEST(StepFileNames, FormatAndParse)
{
    HistorySession s{};
    s.step_id = 12;
    s.parent_id = 3;
    s.sequence = -1;
    s.session_type = HST_RCVPOINT;
    EXPECT_EQ(L"12.3.-1.a.tmp", tmp_name(&s));
    s.session_type = HST_BRUSH;
    EXPECT_EQ(L"12.3.-1.h.dat", dat_name(&s));

    struct Case { const wchar_t* name; bool ok; u64 id, parent; i64 seq; wchar_t letter; };
    const Case cases[] = {
        {L"1.0.0.h.dat", true, 1, 0, 0, L'h'},
        {L"9223372036854775807.2.3.m.dat", true, 0x7fffffffffffffffull, 2, 3, L'm'},
        {L"0.1.1.c.dat", true, 0, 1, 1, L'c'},
        // Only the writer's own spelling: any other would rebuild to another
        // file's name.
        {L"18446744073709551615.2.3.m.dat", false}, // written as -1
        {L"9223372036854775808.2.3.m.dat", false},
        {L"18446744073709551616.2.3.m.dat", false},
        {L"07.1.2.h.dat", false},
        {L"7.01.2.h.dat", false},
        {L"7.1.00.h.dat", false},
        {L"0000000000000000000000000000007.1.1.c.dat", false},
        {L"00000000000000000000000000000007.1.1.c.dat", false},
        {L"1.2.3.H.dat", false},
        {L"1.2.3.x.dat", false},
        {L"1.2.3.h.tmp", false},
        {L"1.2.3.h.dat.x", false},
        {L"1.2.3.hh.dat", false},
        {L"1.2..h.dat", false},
        {L"1.2.3.7.dat", false},
        {L"-1.2.3.h.dat", false},
        {L"1.2.h.dat", false},
    };
    for (const Case& c : cases) {
        u64 id = 0, parent = 0;
        i64 seq = 0;
        wchar_t letter = 0;
        EXPECT_EQ(c.ok, history_parse_step_name(c.name, &id, &parent, &seq, &letter)) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(c.id, id) << c.name;
        EXPECT_EQ(c.parent, parent) << c.name;
        EXPECT_EQ(c.seq, seq) << c.name;
        EXPECT_EQ(c.letter, letter) << c.name;
    }

    struct Magic { const char* m; u32 version; };
    for (Magic m : {Magic{"HISDATA5", 5}, Magic{"HISDATA1", 1}, Magic{"HISDATA9", 9}, Magic{"HISDAT12", 12},
                    Magic{"HISDATA0", 0}, Magic{"HISDATAX", 0}, Magic{"HISINFO5", 0}, Magic{"hISDATA5", 0}})
        EXPECT_EQ(m.version, hisdata_magic_version((const u8*)m.m)) << m.m;
}

TEST(StepFile, WrittenStepReadsBackTileByTile)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 1, 5, 3);
    ASSERT_TRUE(write_to_end(t, false));
    EXPECT_EQ(STEP_WRITE_DONE, t.step->write_state);
    EXPECT_EQ(1, t.step->file_complete);
    EXPECT_EQ(std::vector<std::wstring>{dat_name(t.step)}, store.files());
    EXPECT_GT(t.step->data_size, 0u);

    ReadBack r;
    read_back_same(t, r);
    if (HasFatalFailure()) return;
    EXPECT_EQ(STEP_WRITE_DONE, r.step->write_state);
    EXPECT_EQ(HISTORY_STEP_VERSION, r.step->file_version);

    // Records alone, then the payloads: the same result as one pass.
    ReadBack r2;
    r2.step = histtest_step_for(t.history, t.step);
    ASSERT_EQ(0u, history_step_read_header(t.history, r2.step));
    ASSERT_EQ(0u, history_step_read_records(t.history, r2.step));
    ProgressRecord progress{};
    progress.message = 1; // a reporting record counts its units
    ASSERT_EQ(0u, history_step_read_payloads(t.history, r2.step, &progress));
    EXPECT_GT(progress.done, 0);
    histtest_expect_same(t.step, r2.step);
}

// The tags of a four-letter name as the record texts carry them: the number
// whose bytes, most significant first, spell the name.
std::string tag_line(const char* key, const char* name)
{
    const u32 v = (u32)(u8)name[0] << 24 | (u32)(u8)name[1] << 16 | (u32)(u8)name[2] << 8 | (u32)(u8)name[3];
    return std::string(key) + "=I:" + std::to_string((i32)v) + "\n";
}

// The program installs no tag conversions of its own: the history writes and
// reads with the layer module's tags. A step with a layer description, pixel
// actions of a raster layer and a mask, a canvas save and an attribute
// change is written whole, its records carry the tags spelled as names, and
// it reads back field for field.
TEST(StepFile, TheLayerModulesTagsAreTheProgramsOwn)
{
    const HistoryTagOps* stand_ins = history_tag_ops();
    history_set_tag_ops(nullptr);
    struct Restore {
        const HistoryTagOps* ops;
        ~Restore() { history_set_tag_ops(ops); }
    } restore{stand_ins};
    ASSERT_NE(nullptr, history_tag_ops());
    EXPECT_NE(stand_ins, history_tag_ops());

    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 4, 2, 2);
    ASSERT_TRUE(write_to_end(t, false));
    EXPECT_EQ(std::vector<std::wstring>{dat_name(t.step)}, store.files());
    const std::vector<u8> bytes = read_whole_file(store.path_of(dat_name(t.step).c_str()));
    const std::string file(bytes.begin(), bytes.end());
    struct Case { const char* key; const char* name; };
    const Case cases[] = {
        {"laytkey", "norm"}, // the brush on a raster layer
        {"laytkey", "text"}, // the text layer's description
        {"laytkey", "mask"}, // the paint on the selection
        {"effcolkey", "deep"},
        {"attrkey", "loc0"},
    };
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, file.find(tag_line(c.key, c.name))) << c.key << " " << c.name;

    ReadBack r;
    read_back_same(t, r);
}

TEST(StepFile, TmpNameUntilCompleteAndRenameReplaces)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 2, 2, 2);
    // A stale file of the final name is replaced.
    write_whole_file(store.path_of(dat_name(t.step).c_str()), std::vector<u8>(77, 0xee));
    history_set_idle_check(yield_every_time);
    std::vector<u32> states;
    while (!history_write_step(t.history, t.step, true)) {
        ASSERT_LT(states.size(), 10000u);
        states.push_back(t.step->write_state);
        if (t.step->write_state < STEP_WRITE_DONE) {
            std::vector<std::wstring> f = store.files();
            EXPECT_NE(f.end(), std::find(f.begin(), f.end(), tmp_name(t.step)));
        }
    }
    history_set_idle_check(nullptr);
    // It gave way inside the records and the payloads.
    EXPECT_NE(states.end(), std::find(states.begin(), states.end(), (u32)STEP_WRITE_RECORDS));
    EXPECT_NE(states.end(), std::find(states.begin(), states.end(), (u32)STEP_WRITE_PAYLOADS));
    EXPECT_EQ(std::vector<std::wstring>{dat_name(t.step)}, store.files());
    ReadBack r;
    read_back(t, r);
    ASSERT_EQ(0u, r.all);
    histtest_expect_same(t.step, r.step);
}

std::vector<u8> reference_file(HistTestStore& store, HistTestStep& t)
{
    EXPECT_TRUE(write_to_end(t, false));
    std::vector<u8> bytes = read_whole_file(store.path_of(dat_name(t.step).c_str()));
    DeleteFileW(store.path_of(dat_name(t.step).c_str()).c_str());
    t.reset_writer();
    return bytes;
}

u32 count_writes(HistTestStep& t)
{
    FileOsFault count = {FILEOS_FAULT_FAIL, 0x7fffffff, 5, 0, L"hisdata-test"};
    count.path_filter = t.history->folder;
    fileos_fault_arm(&count);
    EXPECT_TRUE(write_to_end(t, false));
    u32 n = fileos_fault_writes();
    fileos_fault_disarm();
    t.reset_writer();
    return n;
}

u32 notices;
void count_notice(CanvasHistory*, StringId, ErrorCode) { notices++; }

// Every write of the step may fail, once or until the disk recovers, or be
// the point where power is lost. A failed write is cut back and resumed by the
// same writer; after a power loss the file is either complete or refused, and
// the step written again is the same file.
TEST(StepFile, InterruptedAtEveryWriteGivesTheSameFile)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 3, 3, 2);
    history_set_step_write_buffer(4096);
    history_set_notice(count_notice);
    const std::vector<u8> want = reference_file(store, t);
    ASSERT_GT(want.size(), 4096u * 4);
    const u32 writes = count_writes(t);
    ASSERT_GT(writes, 8u);
    const std::wstring dat = store.path_of(dat_name(t.step).c_str());

    u32 torn = 0;
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL_ONCE, FILEOS_FAULT_FAIL, FILEOS_FAULT_POWER_LOSS}) {
        for (u32 n = 1; n <= writes; n++) {
            SCOPED_TRACE(testing::Message() << "fault kind " << kind << " at write " << n);
            notices = 0;
            FileOsFault fault = {kind, n, ERROR_WRITE_FAULT, 0, t.history->folder};
            fileos_fault_arm(&fault);
            bool done = false;
            int calls = 0;
            while (!done && calls++ < 50) {
                done = history_write_step(t.history, t.step, false);
                // A disk that keeps failing recovers after the first failure.
                if (!done && kind == FILEOS_FAULT_FAIL && fileos_fault_triggered()) fileos_fault_disarm();
            }
            bool triggered = fileos_fault_triggered() || kind == FILEOS_FAULT_FAIL;
            fileos_fault_disarm();
            ASSERT_TRUE(done);
            if (kind == FILEOS_FAULT_POWER_LOSS) {
                // After the restart: the file is whole, or no step at all.
                std::vector<u8> got = read_whole_file(dat);
                if (got != want) {
                    torn++;
                    ReadBack r;
                    read_back(t, r);
                    EXPECT_TRUE(r.invalid || r.header || r.all) << "a torn file was taken for a step";
                }
                t.reset_writer();
                ASSERT_TRUE(write_to_end(t, false));
            } else {
                EXPECT_TRUE(triggered);
                EXPECT_GT(notices, 0u);
            }
            std::vector<u8> got = read_whole_file(dat);
            ASSERT_EQ(want.size(), got.size());
            ASSERT_TRUE(want == got);
            EXPECT_EQ(std::vector<std::wstring>{dat_name(t.step)}, store.files());
            DeleteFileW(dat.c_str());
            t.reset_writer();
        }
    }
    EXPECT_GT(torn, writes / 2); // most power losses leave an unfinished file behind
    history_set_notice(nullptr);
    history_set_step_write_buffer(0);
}

// Patches of a written file and what reading must say about them.
struct Patch {
    const char* what;
    u32 offset; // from the start, or from the first record when from_record
    bool from_record;
    std::vector<u8> bytes;
    enum { INVALID, DATA, EOF_, NEWER, VALID } expect;
};

std::vector<u8> le32(u32 v) { return {(u8)v, (u8)(v >> 8), (u8)(v >> 16), (u8)(v >> 24)}; }
std::vector<u8> le64(u64 v)
{
    std::vector<u8> b = le32((u32)v), h = le32((u32)(v >> 32));
    b.insert(b.end(), h.begin(), h.end());
    return b;
}
std::vector<u8> text(const char* s) { return std::vector<u8>(s, s + strlen(s)); }

TEST(StepFile, CraftedFieldsAreRefused)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 4, 2, 2);
    const std::vector<u8> good = reference_file(store, t);
    const u32 name_len = (u32)wcslen(t.step->name) + 1;
    const u32 rec0 = STEP_HDR_SIZE + 2 * name_len;
    const std::wstring dat = store.path_of(dat_name(t.step).c_str());
    u64 payload_offset;
    std::memcpy(&payload_offset, good.data() + 8, 8);

    const Patch patches[] = {
        {"newer format", 0, false, text("HISDATA6"), Patch::NEWER},
        {"newer two-digit format", 0, false, text("HISDAT10"), Patch::NEWER},
        {"older format", 0, false, text("HISDATA4"), Patch::VALID},
        {"no magic (never finished)", 0, false, std::vector<u8>(8, 0), Patch::INVALID},
        {"other history", STEP_HDR_UUID, false, {0xff}, Patch::INVALID},
        {"other step id", STEP_HDR_STEP_ID, false, le64(43), Patch::INVALID},
        {"unknown session type", STEP_HDR_SESSION_TYPE, false, text("brush**?"), Patch::INVALID},
        {"unknown tool", STEP_HDR_TOOL_ID, false, text("toolxxxx"), Patch::INVALID},
        {"saved-point type in an h file", STEP_HDR_SESSION_TYPE, false, text("mansave*"), Patch::INVALID},
        {"payload offset past the end", STEP_HDR_PAYLOAD_OFFSET, false, le64(good.size() + 1), Patch::INVALID},
        {"payload offset inside the name", STEP_HDR_PAYLOAD_OFFSET, false, le64(STEP_HDR_SIZE), Patch::INVALID},
        {"huge action count", STEP_HDR_ACTION_COUNT, false, le32(0x7fffffff), Patch::INVALID},
        {"huge name", STEP_HDR_NAME_LENGTH, false, le32(0x40000000), Patch::INVALID},
        {"name without its zero", STEP_HDR_SIZE + 2 * (name_len - 1), false, {'x', 0}, Patch::INVALID},
        {"unknown action type", STEP_REC_TYPE, true, text("brush**?"), Patch::DATA},
        {"record text too long", STEP_REC_TEXT_LENGTH, true, le32(STEP_TEXT_MAX + 1), Patch::DATA},
        {"record text past the file", STEP_REC_TEXT_LENGTH, true, le32(0x7000), Patch::DATA},
        {"payload longer than the file", STEP_REC_PAYLOAD_LENGTH, true, le64(1ull << 40), Patch::DATA},
        {"damaged record text", STEP_REC_SIZE, true, text("\x01\x02"), Patch::DATA},
        {"first tile record of an unknown kind", (u32)payload_offset, false, {7}, Patch::DATA},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.what);
        std::vector<u8> bytes = good;
        u32 at = p.offset + (p.from_record ? rec0 : 0);
        ASSERT_LE(at + p.bytes.size(), bytes.size());
        std::copy(p.bytes.begin(), p.bytes.end(), bytes.begin() + at);
        write_whole_file(dat, bytes);
        ReadBack r;
        read_back(t, r);
        switch (p.expect) {
        case Patch::INVALID: EXPECT_TRUE(r.invalid); EXPECT_EQ(0u, r.header); break;
        case Patch::NEWER: EXPECT_EQ(HISTORY_ERR_NEWER_VERSION, r.header); break;
        case Patch::DATA: EXPECT_FALSE(r.invalid); EXPECT_EQ(HISTORY_ERR_DATA, r.all); break;
        case Patch::EOF_: EXPECT_EQ(HISTORY_ERR_EOF, r.all); break;
        case Patch::VALID:
            EXPECT_FALSE(r.invalid);
            EXPECT_EQ(0u, r.all);
            EXPECT_EQ(4u, r.step->file_version);
            break;
        }
        if (p.expect != Patch::VALID) {
            EXPECT_EQ(0, r.step->actions.count) << "a refused step keeps no actions";
        }
    }
}

// The tile stream of a pixel action, changed in each of its fields: a column
// outside the rectangle or out of order, impossible states, code lengths
// beyond any tile, a rectangle far larger than the file.
TEST(StepFile, CraftedTileStreamsAreRefused)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 5, 3, 2);
    const std::vector<u8> good = reference_file(store, t);
    const std::wstring dat = store.path_of(dat_name(t.step).c_str());
    u64 payload_offset;
    std::memcpy(&payload_offset, good.data() + 8, 8);
    // The brush action is first and has no payload: its tiles open the
    // payload section. Find the first record of each kind.
    u32 first = (u32)payload_offset;
    while (good[first] == 0) first += 4; // empty rows
    ASSERT_TRUE(good[first] == STEP_TILE_PIXEL || good[first] == STEP_TILE_CODED);
    i16 column;
    std::memcpy(&column, &good[first + 2], 2);
    u32 coded = first;
    while (good[coded] != STEP_TILE_CODED) {
        if (good[coded] == 0) coded += 4;
        else coded += 4 + 8; // four-channel pixel record
    }

    struct Tweak { const char* what; u32 at; std::vector<u8> bytes; ErrorCode want; };
    const Tweak tweaks[] = {
        {"column left of the rectangle", first + 2, {0x00, 0x80}, HISTORY_ERR_DATA},
        {"column right of the rectangle", first + 2, {0xff, 0x7f}, HISTORY_ERR_DATA},
        {"state 3 after", first + 1, {0x03}, HISTORY_ERR_DATA},
        {"high state bits", first + 1, {0x40}, HISTORY_ERR_DATA},
        {"coded length 0", coded + 4, {0, 0}, HISTORY_ERR_DATA},
        {"coded length beyond any tile", coded + 4, {0xff, 0xff}, HISTORY_ERR_DATA},
        {"row end with trailing bytes", (u32)payload_offset, {0, 1, 0, 0}, HISTORY_ERR_DATA},
    };
    for (const Tweak& w : tweaks) {
        SCOPED_TRACE(w.what);
        std::vector<u8> bytes = good;
        std::copy(w.bytes.begin(), w.bytes.end(), bytes.begin() + w.at);
        write_whole_file(dat, bytes);
        ReadBack r;
        read_back(t, r);
        EXPECT_FALSE(r.invalid);
        EXPECT_EQ(w.want, r.all);
    }

    // Rectangles no canvas's work area holds are refused before anything is
    // made for them: 2^31 rows, and the recorded rows moved past the widest
    // work area (the tile records alone would fit them).
    const char key[] = "modrc=R:";
    auto at = std::search(good.begin(), good.end(), key, key + 8);
    ASSERT_NE(good.end(), at);
    (void)column;
    // The rectangle's text is hex of 16 bytes: left, top, right, bottom.
    const size_t hex = (size_t)(at - good.begin()) + 8;
    struct Rows { const char* what; const char* top; const char* bottom; };
    for (const Rows& m : {Rows{"2^31 rows", nullptr, "ffffff7f"}, Rows{"past the work area", "3A0D0300", "770D0300"}}) {
        SCOPED_TRACE(m.what);
        std::vector<u8> bytes = good;
        if (m.top) std::copy(m.top, m.top + 8, bytes.begin() + hex + 8);
        std::copy(m.bottom, m.bottom + 8, bytes.begin() + hex + 24);
        write_whole_file(dat, bytes);
        ReadBack r;
        read_back(t, r);
        EXPECT_EQ(HISTORY_ERR_DATA, r.all);
    }
}

// Random damage and every cut of a good file: reading says the file is
// refused, or reads it whole; it never crashes and never takes a cut file.
TEST(StepFile, DamagedAndCutFilesAreReportedNotRead)
{
    HistTestStore store;
    HistTestStep t;
    histtest_build_step(t, store, 6, 2, 2);
    const std::vector<u8> good = reference_file(store, t);
    const std::wstring dat = store.path_of(dat_name(t.step).c_str());
    PixRng rng(99);
    for (u32 cut = 0; cut < good.size(); cut += 1 + cut / 16) {
        write_whole_file(dat, std::vector<u8>(good.begin(), good.begin() + cut));
        ReadBack r;
        read_back(t, r);
        EXPECT_TRUE(r.invalid || r.header || r.all) << "cut at " << cut;
    }
    int accepted = 0, refused = 0;
    for (int round = 0; round < 400; round++) {
        std::vector<u8> bytes = good;
        u32 n = 1 + rng.below(4);
        for (u32 i = 0; i < n; i++) {
            // Half the damage in the header and records, where sizes live.
            u32 span = rng.below(2) ? (u32)bytes.size() : 600u;
            bytes[rng.below(span)] ^= (u8)(1u << rng.below(8));
        }
        write_whole_file(dat, bytes);
        ReadBack r;
        read_back(t, r);
        if (r.invalid || r.header || r.all) {
            refused++;
            EXPECT_EQ(0, r.step->actions.count);
            continue;
        }
        accepted++;
        // Whatever was accepted decodes without reading past its codes.
        for (HistoryAction* a = (HistoryAction*)r.step->actions.first; a; a = a->next) {
            if (!a->snap_swap) continue;
            const PixelFormat* pf = snapshot_pixel_format(a->fields.pixel.coltype);
            std::vector<u8> delta(8192 + 16), scratch(16384 + 16);
            u8* dp = (u8*)(((uintptr_t)delta.data() + 15) & ~(uintptr_t)15);
            u16* sp = (u16*)(((uintptr_t)scratch.data() + 15) & ~(uintptr_t)15);
            for (i32 row = 0; row < tile_snapshot_rows(a->snap_swap); row++)
                for (u32 i = 0; i < tile_snapshot_row_count(a->snap_swap, row); i++) {
                    SnapshotEntry e;
                    tile_snapshot_row_read(a->snap_swap, row, i, &e);
                    if (e.kind >= SNAP_DELTA_BLOCK) tile_delta_decode(pf, e.content.code, e.code_length, sp, dp);
                }
        }
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(accepted, 0); // damage inside pixel values is not detectable
}

} // namespace
