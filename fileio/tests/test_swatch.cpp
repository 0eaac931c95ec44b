// Swatch sets: the file image of empty and sparse sets, sets read back with
// the capacity their count and mode give, the refusals of the parser (each
// leaving an empty set), sets too large for one file refused before
// anything is written, failed writes reported, the load's fall-back to the
// safety copy and the save's safety copy through the session thread, and
// the first-generation imports.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brush/asset.h"
#include "document/session.h"
#include "document/tests/session_fixture.h"
#include "fileio/filejob.h"
#include "fileio/swatch.h"
#include "foundation/fileos.h"
#include "foundation/memprim.h"
#include "foundation/tests/file_fixture.h"

namespace {

struct SwatchDeleter {
    void operator()(SwatchSet* s) const { swatch_set_free(&s); }
};
using SetPtr = std::unique_ptr<SwatchSet, SwatchDeleter>;

SetPtr make_set(i32 capacity, i32 mode) { return SetPtr(swatch_set_create(capacity, mode)); }

void write_file(const std::wstring& path, const std::vector<u8>& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    if (!bytes.empty()) WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr);
    CloseHandle(h);
    ASSERT_EQ(done, bytes.size());
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

u16 w16(const std::vector<u8>& b, size_t at) { return mem_rd16(b.data() + at); }
u32 w32(const std::vector<u8>& b, size_t at) { return mem_rd32(b.data() + at); }

// A file image built by hand: header, slot records {kind, index, c0..c3},
// names {length, index, text}.
struct Image {
    std::vector<u8> b;
    explicit Image(const char* magic = SWATCH_MAGIC, u16 mode = 0, u16 scroll = 0, u16 count = 0)
    {
        b.assign(32, 0);
        memcpy(b.data(), magic, 16);
        memcpy(&b[24], &mode, 2);
        memcpy(&b[26], &scroll, 2);
        memcpy(&b[28], &count, 2);
    }
    Image& words(std::initializer_list<u16> ws)
    {
        for (u16 w : ws) {
            b.push_back((u8)w);
            b.push_back((u8)(w >> 8));
        }
        return *this;
    }
    Image& name(u16 index, const std::wstring& text)
    {
        words({(u16)text.size(), index});
        for (wchar_t c : text) words({(u16)c});
        return *this;
    }
};

struct SwatchFile : ::testing::Test {
    ScratchDir dir;
    SetPtr set = make_set(SWATCH_DEFAULT_CAPACITY, 0);
    void expect_empty_default()
    {
        EXPECT_EQ(set->capacity, SWATCH_DEFAULT_CAPACITY);
        EXPECT_EQ(set->mode, 0);
        for (i32 i = 0; i < set->capacity; ++i) EXPECT_EQ(set->slots[i], nullptr) << i;
    }
};

TEST_F(SwatchFile, EmptySetIsHeaderAndTwoEndMarks)
{
    const std::wstring path = dir.file(L"e.nevswat");
    ASSERT_EQ(swatch_write(set.get(), path.c_str(), nullptr), 0);
    const std::vector<u8> b = read_whole_file(path);
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(memcmp(b.data(), "NEV-SWATCH-TYPE0", 16), 0);
    EXPECT_EQ(w32(b, 16), 2u);
    EXPECT_EQ(w32(b, 20), 2u);
    EXPECT_EQ(w16(b, 28), 0);
    EXPECT_EQ(w16(b, 32), 0);
    EXPECT_EQ(w16(b, 34), 0);
    // A null set writes nothing.
    const std::wstring none = dir.file(L"none.nevswat");
    EXPECT_EQ(swatch_write(nullptr, none.c_str(), nullptr), 0);
    EXPECT_FALSE(exists(none));
}

TEST_F(SwatchFile, SparseSetRoundTripsWithNamesAndCapacity)
{
    SetPtr big = make_set(120, 0);
    big->scroll = 37.9;
    SwatchSlot* s = swatch_slot_put(big.get(), 80, 0x0101, 0x2020, 0xFFFF, 7, 1);
    ASSERT_NE(s, nullptr);
    wcscpy(s->name, L"eighty");
    ASSERT_NE(swatch_slot_put(big.get(), 3, 1, 2, 3, 0, 1), nullptr);
    const std::wstring path = dir.file(L"s.nevswat");
    const u64 created = 0x01D9000000000000ull;
    ASSERT_EQ(swatch_write(big.get(), path.c_str(), &created), 0);
    const std::vector<u8> b = read_whole_file(path);
    EXPECT_EQ(w16(b, 28), 81);
    EXPECT_EQ(w16(b, 26), 37);
    EXPECT_EQ(w32(b, 16), 2u * 12 + 2);
    EXPECT_EQ(w32(b, 20), 4u + 12 + 2);
    EXPECT_EQ(b.size(), 32u + 26 + 18);

    ASSERT_EQ(swatch_read(set.get(), path.c_str()), 0);
    EXPECT_EQ(set->capacity, 120); // 81 up to 96, plus two rows
    EXPECT_EQ(set->scroll, 37.0);
    ASSERT_NE(set->slots[80], nullptr);
    EXPECT_EQ(set->slots[80]->c0, 0x0101);
    EXPECT_EQ(set->slots[80]->c1, 0x2020);
    EXPECT_EQ(set->slots[80]->c2, 0xFFFF);
    EXPECT_EQ(set->slots[80]->c3, 7);
    EXPECT_STREQ(set->slots[80]->name, L"eighty");
    ASSERT_NE(set->slots[3], nullptr);
    EXPECT_STREQ(set->slots[3]->name, L"");
    for (i32 i = 0; i < set->capacity; ++i)
        if (i != 3 && i != 80) {
            EXPECT_EQ(set->slots[i], nullptr) << i;
        }
    // The creation time reaches the file (Wine's file system does not keep a
    // creation time that is set, so the check runs on Windows only).
    WIN32_FILE_ATTRIBUTE_DATA a;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &a));
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_EQ(((u64)a.ftCreationTime.dwHighDateTime << 32) | a.ftCreationTime.dwLowDateTime, created);
    }
}

TEST_F(SwatchFile, CapacityFollowsCountAndMode)
{
    struct Case {
        i32 mode, count, capacity;
    } cases[] = {
        {0, 0, 72},     {0, 1, 72},      {0, 81, 120},     {1, 1, 98},   {1, 29, 98},
        {2, 200, 256},  {7, 81, 120},    {0, 7990, 8016},  {0, 7993, 8016},
        {2, 7980, 8000}, // 7980 rounds to 8000, which is not below the limit: no extra rows
    };
    for (const Case& c : cases) EXPECT_EQ(swatch_capacity_for(c.mode, c.count), c.capacity) << c.mode << " " << c.count;
}

TEST_F(SwatchFile, ParserRefusalsLeaveAnEmptySet)
{
    struct Case {
        const char* what;
        std::vector<u8> bytes;
        ErrorCode code;
    };
    const std::vector<u8> header = Image().b;
    const Case cases[] = {
        {"too small", std::vector<u8>(15, 'N'), FILE_ERR_BROKEN},
        {"type letter", Image("NEV-SWATCH-TYPEx").words({0, 0}).b, FILE_ERR_BROKEN},
        {"type one", Image("NEV-SWATCH-TYPE1").words({0, 0}).b, Error_FioSwatNewVer},
        {"rev 01", Image("NEV-SWATCH-REV01").words({0, 0}).b, Error_FioSwatNewVer},
        {"rev 0 letter", Image("NEV-SWATCH-REV0a").words({0, 0}).b, FILE_ERR_BROKEN},
        {"unknown", Image("NEV-SPAD---TYPE0").words({0, 0}).b, Error_FioSwatSignature},
        {"count too big", Image(SWATCH_MAGIC, 0, 0, 7990).words({0, 0}).b, FILE_ERR_BROKEN},
        {"header only", Image().b, FILE_ERR_BROKEN},
        {"no slot end", Image().words({1, 0, 1, 2, 3, 4}).b, FILE_ERR_BROKEN},
        {"cut record", Image().words({1, 0, 1}).b, FILE_ERR_BROKEN},
        {"slot index", Image().words({1, 72, 1, 2, 3, 4, 0, 0}).b, FILE_ERR_BROKEN},
        {"no name end", Image().words({1, 0, 1, 2, 3, 4, 0}).b, FILE_ERR_BROKEN},
        {"cut name", Image().words({1, 0, 1, 2, 3, 4, 0, 5, 0, 'a'}).b, FILE_ERR_BROKEN},
        {"name index", Image().words({1, 0, 1, 2, 3, 4, 0}).name(72, L"x").words({0}).b, FILE_ERR_BROKEN},
        {"short header", std::vector<u8>(header.begin(), header.begin() + 20), FILE_ERR_BROKEN},
    };
    for (const Case& c : cases) {
        ASSERT_NE(swatch_slot_put(set.get(), 5, 1, 1, 1, 0, 1), nullptr);
        set->mode = 2;
        EXPECT_EQ(swatch_parse(set.get(), c.bytes.data(), (u32)c.bytes.size(), true), c.code) << c.what;
        expect_empty_default();
    }
}

TEST_F(SwatchFile, ParserSkipsOtherKindsAndCutsLongNames)
{
    const std::wstring long_name(60, L'n');
    Image im(SWATCH_MAGIC, 1, 3, 10);
    im.words({2, 4, 9, 9, 9, 9, 1, 9, 10, 20, 30, 40, 1, 9, 11, 21, 31, 41, 0});
    im.name(4, L"skipped").name(9, long_name).words({0});
    ASSERT_EQ(swatch_parse(set.get(), im.b.data(), (u32)im.b.size(), true), 0);
    EXPECT_EQ(set->mode, 1);
    EXPECT_EQ(set->capacity, 98);
    EXPECT_EQ(set->slots[4], nullptr);
    ASSERT_NE(set->slots[9], nullptr);
    EXPECT_EQ(set->slots[9]->c0, 11); // the later record replaces the earlier
    EXPECT_EQ(set->slots[9]->kind, 1);
    EXPECT_EQ(std::wstring(set->slots[9]->name), long_name.substr(0, 50));
    // Without names the name section is not read at all, even when broken.
    Image cut(SWATCH_MAGIC);
    cut.words({1, 0, 5, 6, 7, 8, 0, 9});
    ASSERT_EQ(swatch_parse(set.get(), cut.b.data(), (u32)cut.b.size(), false), 0);
    ASSERT_NE(set->slots[0], nullptr);
    EXPECT_STREQ(set->slots[0]->name, L"");
}

TEST_F(SwatchFile, FileOfTheLimitSizeIsRefused)
{
    Image im;
    im.words({0, 0});
    im.b.resize(SWATCH_FILE_LIMIT, 0);
    const std::wstring path = dir.file(L"big.nevswat");
    write_file(path, im.b);
    EXPECT_EQ(swatch_read(set.get(), path.c_str()), FILE_ERR_BROKEN);
    im.b.resize(SWATCH_FILE_LIMIT - 1);
    write_file(path, im.b);
    EXPECT_EQ(swatch_read(set.get(), path.c_str()), 0);
    EXPECT_EQ(swatch_read(set.get(), dir.file(L"missing.nevswat").c_str()), (ErrorCode)ERROR_FILE_NOT_FOUND);
    expect_empty_default();
}

// A set whose names would not fit in one file is refused before the file is made.
TEST_F(SwatchFile, SetTooLargeForOneFileIsRefused)
{
    SetPtr big = make_set(7992, 0);
    for (i32 i = 0; i < 7992; ++i) {
        SwatchSlot* s = swatch_slot_put(big.get(), i, 1, 2, 3, 0, 1);
        ASSERT_NE(s, nullptr);
        for (i32 k = 0; k < SWATCH_NAME_MAX; ++k) s->name[k] = L'a' + k % 26;
    }
    const std::wstring path = dir.file(L"huge.nevswat");
    EXPECT_EQ(swatch_write(big.get(), path.c_str(), nullptr), (ErrorCode)ERROR_FILE_TOO_LARGE);
    EXPECT_FALSE(exists(path));
    // The image itself never runs past the buffer it is given.
    std::vector<u8> buf(1000 + 16, 0xCD);
    EXPECT_EQ(swatch_format(big.get(), buf.data(), 1000), 0u);
    for (size_t i = 1000; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xCD) << i;
}

TEST_F(SwatchFile, FailedWritesAreReturned)
{
    ASSERT_NE(swatch_slot_put(set.get(), 0, 1, 2, 3, 0, 1), nullptr);
    struct Case {
        FileOsFaultKind kind;
        u64 budget;
    } cases[] = {{FILEOS_FAULT_FAIL, 0}, {FILEOS_FAULT_DISK_FULL, 10}};
    for (const Case& c : cases) {
        FileOsFault f = {};
        f.kind = c.kind;
        f.nth_write = 1;
        f.error = ERROR_WRITE_FAULT;
        f.byte_budget = c.budget;
        f.path_filter = L"fault.nevswat";
        fileos_fault_arm(&f);
        const ErrorCode e = swatch_write(set.get(), dir.file(L"fault.nevswat").c_str(), nullptr);
        const int acted = fileos_fault_triggered();
        fileos_fault_disarm();
        EXPECT_EQ(acted, 1);
        EXPECT_NE(e, 0u) << c.kind;
    }
}

// The header word after the count names a capacity the count does not give;
// the writer leaves it 0 otherwise (as files of earlier writers hold it),
// and the reader takes only a capacity that holds the slots and the mode's
// grid below the limit, else the count decides.
TEST_F(SwatchFile, ACapacityTheCountDoesNotGiveIsKeptInTheHeader)
{
    struct Written {
        i32 capacity, mode, last; // last: the one stored slot, -1 none
        u16 word;                 // written after the count
    };
    const Written written[] = {
        {1032, 0, 1020, 1032}, // the count gives 1056
        {120, 0, 80, 0},       // the count gives it
        {72, 0, -1, 0},
        {100, 1, 99, 100},     // rows of 14: the count gives 140
        {72, 2, 3, 0},         // below the mode's grid (128): read as the count gives it
        {8100, 0, 10, 0},      // beyond the limit: read as the count gives it
    };
    for (const Written& w : written) {
        SCOPED_TRACE(w.capacity);
        SetPtr s = make_set(w.capacity, w.mode);
        if (w.last >= 0) {
            ASSERT_NE(swatch_slot_put(s.get(), w.last, 9, 8, 7, 0, 1), nullptr);
        }
        const std::wstring path = dir.file(L"cap.nevswat");
        ASSERT_EQ(swatch_write(s.get(), path.c_str(), nullptr), 0);
        const std::vector<u8> b = read_whole_file(path);
        EXPECT_EQ(w16(b, 28), w.last + 1);
        EXPECT_EQ(w16(b, 30), w.word);
        ASSERT_EQ(swatch_read(set.get(), path.c_str()), 0);
        EXPECT_EQ(set->capacity, w.word ? w.word : swatch_capacity_for(w.mode, w.last + 1));
        EXPECT_EQ(set->mode, w.mode);
        for (i32 i = 0; i < set->capacity; ++i) EXPECT_EQ(set->slots[i] != nullptr, i == w.last) << i;
    }

    struct Read {
        u16 mode, count, word;
        i32 capacity;
    };
    const Read read[] = {
        {0, 81, 0, 120},   // a file of an earlier writer
        {0, 81, 90, 90},   {0, 81, 81, 81},
        {0, 81, 80, 120},  // below the count
        {0, 0, 40, 72},    // below the grid
        {2, 5, 100, 128},  // below this mode's grid
        {0, 81, 8000, 120}, {0, 81, 0xFFFF, 120},
    };
    for (const Read& r : read) {
        SCOPED_TRACE(testing::Message() << r.mode << " " << r.count << " " << r.word);
        Image im(SWATCH_MAGIC, r.mode, 0, r.count);
        memcpy(&im.b[30], &r.word, 2);
        if (r.count) im.words({1, (u16)(r.count - 1), 1, 2, 3, 4});
        im.words({0, 0});
        ASSERT_EQ(swatch_parse(set.get(), im.b.data(), (u32)im.b.size(), true), 0);
        EXPECT_EQ(set->capacity, r.capacity);
        if (r.count) {
            EXPECT_NE(set->slots[r.count - 1], nullptr);
        }
    }
}

// Sets just below the capacity limit with their last cell used: the count
// alone would give a capacity at or beyond the limit, so only the capacity
// named in the header lets the file read back. A file the writer made and
// the reader refused would lose the whole set at its next load.
TEST_F(SwatchFile, SetsNearTheLimitReadBackWithTheirCells)
{
    struct Case {
        i32 capacity, mode, last;
    } cases[] = {
        {7992, 0, 7991}, // read from a count of 7968; its last cell filled since
        {7999, 0, 7998}, {7999, 0, 10}, {7999, 1, 7998},
        {7968, 2, 7967}, // the count would give 8000
        {7992, 0, 7967}, // the count gives it: the header word stays 0
    };
    std::vector<u8> b(SWATCH_READ_MAX);
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.capacity << " mode " << k.mode << " last " << k.last);
        SetPtr s = make_set(k.capacity, k.mode);
        ASSERT_NE(swatch_slot_put(s.get(), k.last, 9, 8, 7, 0, 1), nullptr);
        const u32 size = swatch_format(s.get(), b.data(), (u32)b.size());
        ASSERT_NE(size, 0u);
        EXPECT_EQ(w16(b, 30), swatch_capacity_for(k.mode, k.last + 1) == k.capacity ? 0 : k.capacity);
        ASSERT_EQ(swatch_parse(set.get(), b.data(), size, true), 0);
        EXPECT_EQ(set->capacity, k.capacity);
        EXPECT_EQ(set->mode, k.mode);
        ASSERT_GT(set->capacity, k.last);
        ASSERT_NE(set->slots[k.last], nullptr);
        EXPECT_EQ(set->slots[k.last]->c0, 9);
    }
}

// A set held in memory with a capacity at or beyond the limit (a grid not
// yet fitted): the writer either makes a file the reader takes back with
// every cell, or refuses before making one. A file written as a success and
// then refused at the next load would lose the whole set.
TEST_F(SwatchFile, SetsBeyondTheLimitAreWrittenReadableOrRefused)
{
    struct Case {
        i32 capacity, mode, last;
        bool writable; // false: its last cell lies where no file can hold it
    } cases[] = {
        {8100, 0, 10, true},    {8100, 0, 7968, true}, {8100, 0, 7990, true},  {8016, 0, 7998, true},
        {8100, 1, 7960, true},  {8100, 1, 7998, true}, {8100, 2, 7940, true},  {8000, 2, 7998, true},
        {8100, 0, 7999, false}, {8000, 1, 7999, false}, {8100, 2, 8099, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.capacity << " mode " << k.mode << " last " << k.last);
        SetPtr s = make_set(k.capacity, k.mode);
        ASSERT_NE(swatch_slot_put(s.get(), 3, 1, 2, 3, 4, 1), nullptr);
        ASSERT_NE(swatch_slot_put(s.get(), k.last, 9, 8, 7, 6, 1), nullptr);
        const std::wstring path = dir.file(L"beyond.nevswat");
        DeleteFileW(path.c_str());
        const ErrorCode written = swatch_write(s.get(), path.c_str(), nullptr);
        if (!k.writable) {
            EXPECT_EQ(written, (ErrorCode)ERROR_FILE_TOO_LARGE);
            EXPECT_FALSE(exists(path));
            continue;
        }
        ASSERT_EQ(written, 0u);
        ASSERT_EQ(swatch_read(set.get(), path.c_str()), 0u);
        EXPECT_EQ(set->mode, k.mode);
        ASSERT_GT(set->capacity, k.last);
        EXPECT_LT(set->capacity, SWATCH_CAPACITY_LIMIT);
        for (i32 i = 0; i < set->capacity; ++i) ASSERT_EQ(set->slots[i] != nullptr, i == 3 || i == k.last) << i;
        EXPECT_EQ(set->slots[k.last]->c0, 9);
        EXPECT_EQ(set->slots[k.last]->c3, 6);
    }
}

TEST_F(SwatchFile, FirstGenerationPaletteImport)
{
    swatch_set_folder(dir.path().c_str());
    std::vector<u32> colours(1024, 0);
    colours[0] = 0xFF112233;
    colours[30] = 0x01000000; // black, used
    colours[31] = 0x00FFFFFF; // not used
    ASSERT_EQ(swatch_import_palette(colours.data(), L"pal"), 0);
    ASSERT_EQ(swatch_read(set.get(), dir.file(L"pal.nevswat").c_str()), 0);
    EXPECT_EQ(set->capacity, 72); // (30 + 24) / 24 * 24 + 24
    ASSERT_NE(set->slots[0], nullptr);
    EXPECT_EQ(set->slots[0]->c0, 0x33 * 257);
    EXPECT_EQ(set->slots[0]->c1, 0x22 * 257);
    EXPECT_EQ(set->slots[0]->c2, 0x11 * 257);
    ASSERT_NE(set->slots[30], nullptr);
    EXPECT_EQ(set->slots[30]->c0, 0);
    EXPECT_EQ(set->slots[31], nullptr);

    colours.assign(1024, 0);
    colours[1023] = 0xFF000000;
    ASSERT_EQ(swatch_import_palette(colours.data(), L"full"), 0);
    ASSERT_EQ(swatch_read(set.get(), dir.file(L"full.nevswat").c_str()), 0);
    // 43 rows of 24 hold the palette: no spare row, though the count would
    // give one.
    EXPECT_EQ(set->capacity, 1032);
    EXPECT_NE(set->slots[1023], nullptr);

    // The second-form record: entries of 7 words, the list ends at a zero
    // entry or an index beyond the capacity.
    const u16 words[] = {3, 0x8000 | 2, 0, 10, 20, 30, 40, 0, 0x8000 | 1, 4, 1, 2, 3, 4, 0,
                         0x8000 | 200, 0, 1, 1, 1, 1, 0, 0x8000 | 5, 0, 1, 1, 1, 1, 0};
    ASSERT_EQ(swatch_import_nev1(words, NEV_COUNTOF(words), 2, 55, L"v1"), 0);
    ASSERT_EQ(swatch_read(set.get(), dir.file(L"v1.nevswat").c_str()), 0);
    EXPECT_EQ(set->mode, 2);
    EXPECT_EQ(set->scroll, 55.0);
    ASSERT_NE(set->slots[2], nullptr);
    EXPECT_EQ(set->slots[2]->c2, 30);
    EXPECT_EQ(set->slots[2]->c3, 40);
    EXPECT_EQ(set->slots[1], nullptr); // kind 5: the reader keeps colours only
    EXPECT_EQ(set->slots[5], nullptr); // after the entry beyond the capacity

    // A count no set can hold is a damaged record: refused, and no file.
    const u16 huge[] = {7990, 0x8000 | 1, 0, 1, 2, 3, 4, 0};
    EXPECT_EQ(swatch_import_nev1(huge, NEV_COUNTOF(huge), 0, 0, L"huge"), FILE_ERR_BROKEN);
    EXPECT_EQ(GetFileAttributesW(dir.file(L"huge.nevswat").c_str()), INVALID_FILE_ATTRIBUTES);
    swatch_set_folder(L"");
}

// Load and save through the session thread, with the data-file box captured.
struct SwatchStore : session_test::SessionTest {
    ScratchDir dir;
    AssetList* list = nullptr;
    static inline std::vector<std::pair<std::wstring, ErrorCode>> boxes;
    void SetUp() override
    {
        session_test::SessionTest::SetUp();
        CreateDirectoryW(dir.file(L"bak").c_str(), nullptr);
        swatch_set_folder(dir.path().c_str());
        list = asset_list_create(1, swatch_free, dir.path().c_str());
        boxes.clear();
        file_job_hooks.data_file_error_box = [](const wchar_t* subject, ErrorCode code) {
            boxes.emplace_back(subject, code);
        };
    }
    void TearDown() override
    {
        asset_list_destroy(&list);
        file_job_hooks.data_file_error_box = nullptr;
        swatch_set_folder(L"");
        session_test::SessionTest::TearDown();
    }
    AssetItem* item(const wchar_t* name) { return asset_item_create(list, nullptr, 0, dir.path().c_str(), name, L".nevswat"); }
    std::wstring main_file(const wchar_t* n) { return dir.file((std::wstring(n) + L".nevswat").c_str()); }
    std::wstring bak_file(const wchar_t* n) { return dir.file((std::wstring(L"bak\\") + n + L".nevswat").c_str()); }
    void put(const std::wstring& path, u16 c0)
    {
        SetPtr s = make_set(72, 1);
        ASSERT_NE(swatch_slot_put(s.get(), 0, c0, 0, 0, 0, 1), nullptr);
        ASSERT_EQ(swatch_write(s.get(), path.c_str(), nullptr), 0);
    }
};

TEST_F(SwatchStore, BothFilesMissingGiveAnEmptySetSilently)
{
    AssetItem* it = item(L"new");
    swatch_select(it);
    auto* s = (SwatchSet*)it->data;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(swatch_current, s);
    EXPECT_EQ(swatch_current_id, it->id);
    EXPECT_EQ(s->capacity, 72);
    EXPECT_EQ(s->restored, 1);
    EXPECT_NE(it->time, 0u);
    EXPECT_TRUE(boxes.empty());
    // The restored set is written at the next save; nothing goes to "bak".
    swatch_save_if_modified(it);
    EXPECT_TRUE(exists(main_file(L"new")));
    EXPECT_FALSE(exists(bak_file(L"new")));
    EXPECT_EQ(s->restored, 0);
}

TEST_F(SwatchStore, BrokenMainFallsBackToTheSafetyCopy)
{
    write_file(main_file(L"a"), {'x', 'y'});
    put(bak_file(L"a"), 0x4242);
    AssetItem* it = item(L"a");
    swatch_select(it);
    auto* s = (SwatchSet*)it->data;
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->slots[0], nullptr);
    EXPECT_EQ(s->slots[0]->c0, 0x4242);
    EXPECT_EQ(s->mode, 1);
    EXPECT_EQ(s->restored, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, 0u);
    EXPECT_EQ(boxes[0].first, bak_file(L"a"));
    // The broken main file is overwritten, the good copy stays as it was.
    const std::vector<u8> copy = read_whole_file(bak_file(L"a"));
    swatch_save_if_modified(it);
    EXPECT_EQ(read_whole_file(bak_file(L"a")), copy);
    EXPECT_EQ(read_whole_file(main_file(L"a")).size(), 32u + 14 + 2);
}

TEST_F(SwatchStore, BothBrokenDeleteTheCopyAndTellTheUser)
{
    write_file(main_file(L"b"), {'x', 'y'});
    write_file(bak_file(L"b"), Image("NEV-SWATCH-REV0a").words({0, 0}).b);
    AssetItem* it = item(L"b");
    swatch_select(it);
    auto* s = (SwatchSet*)it->data;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->capacity, 72);
    EXPECT_EQ(s->restored, 1);
    EXPECT_FALSE(exists(bak_file(L"b")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, FILE_ERR_BROKEN);
}

TEST_F(SwatchStore, NewerFileIsReportedAndNotLoaded)
{
    write_file(main_file(L"n"), Image("NEV-SWATCH-TYPE3").words({0, 0}).b);
    put(bak_file(L"n"), 1);
    AssetItem* it = item(L"n");
    swatch_select(it);
    EXPECT_EQ(it->data, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, Error_FioSwatNewVer);
    EXPECT_EQ(boxes[0].first, main_file(L"n"));
}

TEST_F(SwatchStore, ModifiedSetMovesTheOldFileToTheSafetyCopy)
{
    put(main_file(L"m"), 0x1111);
    put(bak_file(L"m"), 0x2222);
    AssetItem* it = item(L"m");
    swatch_select(it);
    auto* s = (SwatchSet*)it->data;
    ASSERT_NE(s, nullptr);
    const std::vector<u8> old = read_whole_file(main_file(L"m"));
    // Unchanged: nothing is written.
    swatch_save_if_modified(it);
    EXPECT_EQ(read_whole_file(main_file(L"m")), old);
    ASSERT_NE(swatch_slot_put(s, 1, 9, 9, 9, 0, 1), nullptr);
    s->modified = 1;
    swatch_save_if_modified(it);
    EXPECT_EQ(s->modified, 0);
    EXPECT_EQ(read_whole_file(bak_file(L"m")), old);
    SetPtr back = make_set(72, 0);
    ASSERT_EQ(swatch_read(back.get(), main_file(L"m").c_str()), 0);
    ASSERT_NE(back->slots[1], nullptr);
    EXPECT_EQ(back->slots[1]->c0, 9);
    // Selecting the loaded set runs only the reply.
    swatch_select(nullptr);
    EXPECT_EQ(swatch_current, nullptr);
    EXPECT_EQ(swatch_current_index, -1);
    swatch_select(it);
    EXPECT_EQ(swatch_current, s);
}

} // namespace

namespace {

// Saves that fail one after another never touch the safety copy made by the
// first: it is the last good file on disk until a save succeeds.
TEST_F(SwatchStore, FailedSavesKeepTheLastGoodSafetyCopy)
{
    put(main_file(L"f"), 0x1111);
    AssetItem* it = item(L"f");
    swatch_select(it);
    auto* s = (SwatchSet*)it->data;
    ASSERT_NE(s, nullptr);
    const std::vector<u8> good = read_whole_file(main_file(L"f"));
    FileOsFault f = {};
    f.kind = FILEOS_FAULT_FAIL;
    f.nth_write = 1;
    f.error = ERROR_WRITE_FAULT;
    f.path_filter = L"f.nevswat";
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_NE(swatch_slot_put(s, 1, (u16)attempt, 9, 9, 0, 1), nullptr);
        s->modified = 1;
        fileos_fault_arm(&f);
        swatch_save_if_modified(it);
        const int acted = fileos_fault_triggered();
        fileos_fault_disarm();
        ASSERT_EQ(acted, 1) << attempt;
        EXPECT_EQ(read_whole_file(bak_file(L"f")), good) << attempt;
    }
    // The next save that works writes the set and still leaves that copy.
    swatch_save_if_modified(it);
    EXPECT_EQ(read_whole_file(bak_file(L"f")), good);
    SetPtr back = make_set(72, 0);
    ASSERT_EQ(swatch_read(back.get(), main_file(L"f").c_str()), 0);
    ASSERT_NE(back->slots[1], nullptr);
    EXPECT_EQ(back->slots[1]->c0, 1);
}

} // namespace
