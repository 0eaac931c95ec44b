// Canvas presets: the built-in list, the limits of adding one, and the
// "/cvpreset" record read back, broken, cut and written through a failing
// disk.
#include "app/tests/settings_fixture.h"

#include "app/cvpreset.h"
#include "foundation/fileos.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/listmodel.h"
#include "foundation/mem.h"
#include "app/settings.h"

#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace {

// A literal with its inner zero bytes (not its own terminator).
template <size_t N> std::string bytes(const char (&s)[N]) { return std::string(s, N - 1); }

struct PresetRow {
    bool separator;
    i32 width, height;
    u32 resolution;
    u8 size_unit, resolution_unit;
    u32 background;
    std::wstring label;
    bool operator==(const PresetRow& o) const
    {
        return separator == o.separator && width == o.width && height == o.height && resolution == o.resolution &&
               size_unit == o.size_unit && resolution_unit == o.resolution_unit && background == o.background &&
               label == o.label;
    }
};

std::vector<PresetRow> rows(ListModel* list)
{
    std::vector<PresetRow> out;
    for (ListModelItem* i = list ? list->first : nullptr; i; i = i->next) {
        if (i->flags & LISTMODEL_SEPARATOR) {
            out.push_back({true, 0, 0, 0, 0, 0, 0, L""});
            continue;
        }
        const auto* p = static_cast<const CanvasPreset*>(i->user);
        EXPECT_STREQ(i->text, p->label);
        out.push_back({false, p->format.width, p->format.height, p->format.resolution, p->format.size_unit,
                       p->format.resolution_unit, p->background_color, p->label});
    }
    return out;
}

struct CanvasPresets : ArchiveFixture {
    void TearDown() override
    {
        cvpreset_term();
        ArchiveFixture::TearDown();
    }
};

TEST_F(CanvasPresets, WithoutARecordTheSixBuiltInPresetsInThreeBlocks)
{
    ASSERT_EQ(cvpreset_read(), 0);
    const std::vector<PresetRow> r = rows(cvpreset_list);
    const std::vector<PresetRow> want = {
        {false, 512, 512, 1857713, 0, 0, 0xFF808080u, L"512 \u00D7 512 - 72ppi"},
        {false, 1024, 1024, 1857713, 0, 0, 0xFF808080u, L"1024 \u00D7 1024 - 72ppi"},
        {true, 0, 0, 0, 0, 0, 0, L""},
        {false, 2150, 3035, 7740472, 3, 0, 0xFF808080u, L"B5 - 300ppi"},
        {false, 2508, 3541, 9030551, 3, 0, 0xFF808080u, L"B5 - 350ppi"},
        {true, 0, 0, 0, 0, 0, 0, L""},
        {false, 2480, 3508, 7740472, 3, 0, 0xFF808080u, L"A4 - 300ppi"},
        {false, 2894, 4093, 9030551, 3, 0, 0xFF808080u, L"A4 - 350ppi"},
    };
    EXPECT_EQ(r.size(), 8u);
    EXPECT_TRUE(r == want);
    for (size_t i = 0; i < r.size() && i < want.size(); i++)
        EXPECT_TRUE(r[i] == want[i]) << i << ": " << r[i].width << " x " << r[i].height << " @" << r[i].resolution;
    // Nothing changed: nothing is written.
    ASSERT_EQ(cvpreset_write(), 0);
    EXPECT_EQ(get("/cvpreset"), "<none>");
}

TEST_F(CanvasPresets, AddConvertsUnitsAndRefusesWhatBreaksTheLimits)
{
    ListModel* list = listmodel_create();
    ASSERT_NE(list, nullptr);
    const struct {
        double w, h;
        u32 size_unit;
        double res;
        u32 res_unit;
        int result;
        i32 width, height;
    } cases[] = {
        {100000, 10, 0, 72, 0, 0, 100000, 10},
        {100001, 10, 0, 72, 0, -1, 0, 0},   // one pixel too wide
        {10, 100001, 0, 72, 0, -1, 0, 0},   // one pixel too high
        {10, 10, 0, 1600, 0, -1, 0, 0},     // 1600 per inch is above 625 per centimetre
        {10, 10, 0, 625, 1, 0, 10, 10},     // 625 per centimetre is the most
        {10, 10, 0, 625.01, 1, -1, 0, 0},
        {2, 3, 1, 100, 0, 0, 200, 300},     // inches
        {2, 3, 2, 100, 1, 0, 200, 300},     // centimetres
        {25, 35, 3, 100, 1, 0, 250, 350},   // millimetres
        {2.5, 3.5, 0, 72, 0, 0, 2, 4},      // halves round to even
        {10, 10, 4, 72, 0, -1, 0, 0},       // no such size unit
        {10, 10, 0, 72, 2, -1, 0, 0},       // no such resolution unit
    };
    u32 added = 0;
    for (const auto& c : cases) {
        const u32 before = list->count;
        EXPECT_EQ(cvpreset_add(list, c.w, c.h, c.size_unit, c.res, c.res_unit, L"x"), c.result) << c.w << " " << c.res;
        if (c.result != 0) {
            EXPECT_EQ(list->count, before);
            continue;
        }
        added++;
        const auto* p = static_cast<const CanvasPreset*>(list->last->user);
        EXPECT_EQ(p->format.width, c.width) << c.w;
        EXPECT_EQ(p->format.height, c.height) << c.h;
        EXPECT_EQ(p->format.color_mode, 0);
        EXPECT_EQ(p->format.background_mode, 0);
    }
    EXPECT_EQ(list->count, added);
    // A label longer than 63 units is cut.
    ASSERT_EQ(cvpreset_add(list, 1, 1, 0, 72, 0, std::wstring(80, L'L').c_str()), 0);
    EXPECT_EQ(std::wstring(static_cast<const CanvasPreset*>(list->last->user)->label), std::wstring(63, L'L'));
    cvpreset_list_free(list);
}

// A list written to the record reads back equal; a list that did not change
// is not written again.
TEST_F(CanvasPresets, AWrittenListReadsBackEqual)
{
    ASSERT_EQ(cvpreset_read(), 0);
    ASSERT_EQ(cvpreset_add(cvpreset_list, 640, 480, 0, 96, 0, L"Screen \u00E9 640"), 0);
    ASSERT_NE(listmodel_add_separator(cvpreset_list), nullptr);
    ASSERT_EQ(cvpreset_add(cvpreset_list, 10, 15, 2, 118.11, 1, L"Postcard"), 0);
    const std::vector<PresetRow> before = rows(cvpreset_list);
    ASSERT_EQ(cvpreset_write(), 0);
    const std::string record = get("/cvpreset");
    // Entries end with a zero byte, separators are "-", the record ends with a zero.
    EXPECT_EQ(record.substr(record.size() - 2), std::string("\0\0", 2));
    EXPECT_NE(record.find(std::string("\0-\0", 3)), std::string::npos);
    EXPECT_NE(record.find("label=U:A4 - 350ppi\n"), std::string::npos);
    EXPECT_NE(record.find("usrbgc=I:"), std::string::npos);
    EXPECT_NE(record.find("cm=R:"), std::string::npos);
    reopen();
    cvpreset_term();
    ASSERT_EQ(cvpreset_read(), 0);
    EXPECT_TRUE(rows(cvpreset_list) == before);
    EXPECT_EQ(rows(cvpreset_list).size(), 11u);
    put("/cvpreset", "x");
    ASSERT_EQ(cvpreset_write(), 0); // unchanged since read: the record stays
    EXPECT_EQ(get("/cvpreset"), "x");
}

TEST_F(CanvasPresets, RecordsOfOnlyTheEndAreEmptyAndBrokenOnesGiveTheBuiltIns)
{
    put("/cvpreset", std::string("\0", 1));
    ASSERT_EQ(cvpreset_read(), 0);
    EXPECT_EQ(cvpreset_list->count, 0u);

    // A preset above the limits, a separator without its zero, a line that is
    // not a property: logged, and the program keeps its own presets. The
    // separator and the preset beyond the limits are logged as broken at the
    // offset where they start.
    const std::string wide = "cm=R:00000000A186010001000000B1581C00\nlabel=U:wide\n"; // 100001 wide
    struct Broken {
        std::string record;
        int offset; // of the broken part; -1: another reader's message
    } const cases[] = {{std::string("-x", 2), 0},
                       {std::string("-"), 0},
                       {bytes("label=U:a\n\0-x"), 11},
                       {bytes("nonsense\n\0\0"), -1},
                       {wide + std::string("\0\0", 2), 0},
                       {std::string("-\0", 2) + wide + std::string("\0\0", 2), 2}};
    for (const Broken& b : cases) {
        SCOPED_TRACE(b.record);
        put("/cvpreset", b.record);
        ErrLogScratch log;
        ASSERT_EQ(cvpreset_read(), 0);
        EXPECT_EQ(cvpreset_list->count, 8u);
        EXPECT_EQ(rows(cvpreset_list)[3].label, L"B5 - 300ppi");
        if (b.offset < 0) continue;
        const std::string want = "Canvas presets data is broken. (offset " + std::to_string(b.offset) + ")";
        int seen = 0, other = 0;
        for (const std::string& l : log.lines())
            if (l.find("Canvas presets data is broken.") != std::string::npos)
                (l.find(want) != std::string::npos ? seen : other)++;
        EXPECT_EQ(seen, 1) << log.bytes();
        EXPECT_EQ(other, 0) << log.bytes();
    }
    // Missing values stay zero; what follows the first end byte of the
    // record is not read.
    put("/cvpreset", bytes("label=U:only a name\n\0-\0\0label=U:after the end\n\0"));
    ASSERT_EQ(cvpreset_read(), 0);
    const std::vector<PresetRow> r = rows(cvpreset_list);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0] == (PresetRow{false, 0, 0, 0, 0, 0, 0, L"only a name"}));
    EXPECT_TRUE(r[1].separator);
}

// A list too long for what the reader takes of the record is not written:
// the record keeps the list it had, instead of a record cut short whose
// broken last preset would cost the reader every preset. A list just
// within it reads back equal.
TEST_F(CanvasPresets, AListLongerThanTheReaderTakesIsNotWritten)
{
    auto length_of = [](ListModel* list) {
        u32 n = 0;
        char* text = cvpreset_format(list, &n);
        mem_free(text);
        return text ? n : 0u;
    };
    const std::wstring full(63, L'\u00E9');
    auto preset_bytes = [&](const std::wstring& label) {
        ListModel* one = cvpreset_parse("\0", 1);
        EXPECT_EQ(cvpreset_add(one, 1, 1, 0, 72, 0, label.c_str()), 0);
        const u32 n = length_of(one) - 1; // without the record's final zero
        cvpreset_list_free(one);
        return n;
    };
    const u32 each = preset_bytes(full);
    u32 lettered[64];
    for (u32 k = 0; k < 64; k++) lettered[k] = preset_bytes(std::wstring(k, L'a'));
    // Separators, a preset of k letters, then full ones: a record between
    // low and high bytes (k moves its end one byte, a separator two).
    auto fill = [&](u32 low, u32 high) {
        for (u32 k = 0, separators = 0; separators <= each; k = k == 63 ? 0 : k + 1, separators += k == 0) {
            const u32 first = lettered[k] + 2 * separators;
            const u32 n = (low - 1 - first) / each + 1;
            const u32 total = 1 + first + n * each;
            if (total < low || total > high) continue;
            ListModel* list = cvpreset_parse("\0", 1);
            for (u32 i = 0; i < separators; i++) EXPECT_NE(listmodel_add_separator(list), nullptr);
            EXPECT_EQ(cvpreset_add(list, 1, 1, 0, 72, 0, std::wstring(k, L'a').c_str()), 0);
            for (u32 i = 0; i < n; i++) EXPECT_EQ(cvpreset_add(list, 2, 2, 0, 72, 0, full.c_str()), 0);
            // Within what the reader takes the record has the size worked out.
            if (high <= SETTINGS_RECORD_LIMIT) {
                EXPECT_EQ(length_of(list), total);
            }
            list->changed = 1;
            return list;
        }
        ADD_FAILURE() << "no list of " << low << " to " << high << " bytes";
        return (ListModel*)nullptr;
    };

    ASSERT_EQ(cvpreset_read(), 0);
    cvpreset_list->changed = 1;
    ASSERT_EQ(cvpreset_write(), 0);
    const std::string built_in = get("/cvpreset");

    ListModel* too_long = fill(SETTINGS_RECORD_LIMIT + 1, SETTINGS_RECORD_LIMIT + 15);
    ASSERT_NE(too_long, nullptr);
    cvpreset_list_free(cvpreset_list);
    cvpreset_list = too_long;
    EXPECT_EQ(length_of(too_long), 0u) << "no text is made for the record";
    EXPECT_EQ(cvpreset_write(), -1);
    EXPECT_EQ(get("/cvpreset"), built_in);
    reopen();
    cvpreset_term();
    ASSERT_EQ(cvpreset_read(), 0);
    EXPECT_EQ(cvpreset_list->count, 8u);

    ListModel* longest = fill(SETTINGS_RECORD_LIMIT - 200, SETTINGS_RECORD_LIMIT);
    ASSERT_NE(longest, nullptr);
    const std::vector<PresetRow> before = rows(longest);
    cvpreset_list_free(cvpreset_list);
    cvpreset_list = longest;
    ASSERT_EQ(cvpreset_write(), 0);
    reopen();
    cvpreset_term();
    ASSERT_EQ(cvpreset_read(), 0);
    EXPECT_TRUE(rows(cvpreset_list) == before) << rows(cvpreset_list).size() << " of " << before.size();
}

// Mutated records (bytes changed, cut short, values of other lengths): the
// reader either gives up (and the built-ins stand in) or gives presets that
// keep every limit, with terminated labels; never a read or write outside.
TEST_F(CanvasPresets, MutatedRecordsGiveValidPresetsOrTheBuiltIns)
{
    ASSERT_EQ(cvpreset_read(), 0);
    cvpreset_list->changed = 1;
    ASSERT_EQ(cvpreset_write(), 0);
    const std::string good = get("/cvpreset");
    const std::vector<std::string> crafted = {
        bytes("cm=R:00\n\0\0"),                                                        // a short block
        "cm=R:" + std::string(400, 'F') + "\n" + std::string(1, '\0') + std::string(1, '\0'), // a long one
        bytes("usrbgc=I:99999999999999999999\n\0\0"),
        "label=U:" + std::string(300, 'x') + "\n" + std::string(2, '\0'),
        bytes("cm=R:00000000FFFFFFFFFFFFFFFF00000000\n\0\0"), // negative sizes
        bytes("label=U:\xFF\xFE\xC3\n\0\0"),                  // not UTF-8
        std::string(5000, '-'),
        std::string(1, '\0'),
        "",
    };
    std::mt19937 rng(88);
    std::vector<std::string> records = crafted;
    for (int round = 0; round < 1500; round++) {
        std::string r = good;
        const int changes = 1 + (int)(rng() % 6);
        for (int i = 0; i < changes; i++) {
            const size_t at = rng() % r.size();
            switch (rng() % 4) {
            case 0: r[at] = (char)rng(); break;
            case 1: r[at] = 0; break;
            case 2: r.erase(at, 1 + rng() % 8); break;
            default: r.insert(at, 1, "-=:\n0F"[rng() % 6]); break;
            }
            if (r.empty()) r = good;
        }
        if (rng() % 4 == 0) r.resize(rng() % (r.size() + 1));
        records.push_back(r);
    }
    for (const std::string& r : records) {
        ListModel* list = cvpreset_parse(r.data(), (u32)r.size());
        if (!list) continue;
        for (ListModelItem* i = list->first; i; i = i->next) {
            if (i->flags & LISTMODEL_SEPARATOR) continue;
            const auto* p = static_cast<const CanvasPreset*>(i->user);
            ASSERT_NE(p, nullptr);
            EXPECT_LT(p->format.size_unit, 4);
            EXPECT_LT(p->format.resolution_unit, 2);
            EXPECT_LE(p->format.width, CVPRESET_SIZE_MAX);
            EXPECT_LE(p->format.height, CVPRESET_SIZE_MAX);
            EXPECT_LE(p->format.resolution, CVPRESET_RESOLUTION_MAX);
            EXPECT_LT(wcsnlen(p->label, CVPRESET_LABEL_MAX), (size_t)CVPRESET_LABEL_MAX);
        }
        cvpreset_list_free(list);
        if (HasFailure()) break;
    }
    // Through the record and the start-up: always a list.
    for (size_t i = 0; i < crafted.size(); i++) {
        put("/cvpreset", crafted[i]);
        ASSERT_EQ(cvpreset_read(), 0) << i;
        ASSERT_NE(cvpreset_list, nullptr);
    }
}

// The record is written through the file layer: a disk that fails at any
// write of the commit leaves the old list or the new one.
TEST_F(CanvasPresets, AWriteThatFailsLeavesTheOldOrTheNewList)
{
    ASSERT_EQ(cvpreset_read(), 0);
    cvpreset_list->changed = 1;
    ASSERT_EQ(cvpreset_write(), 0);
    reopen();
    u32 writes = 0;
    {
        ASSERT_EQ(cvpreset_add(cvpreset_list, 1, 1, 0, 72, 0, L"new"), 0);
        FileOsFault count = {FILEOS_FAULT_FAIL, 1000000, 5, 0, L"settings2", FILEOS_FAULT_ON_WRITE};
        fileos_fault_arm(&count);
        ASSERT_EQ(cvpreset_write(), 0);
        vfs_commit(settings_archive);
        writes = fileos_fault_writes();
        fileos_fault_disarm();
    }
    ASSERT_GT(writes, 0u);
    vfs_close(&settings_archive);
    for (u32 nth = 1; nth <= writes; nth++) {
        // Back to eight presets on disk, then the ninth through a failing disk.
        DeleteFileW(path.c_str());
        open_archive();
        cvpreset_term();
        ASSERT_EQ(cvpreset_read(), 0);
        cvpreset_list->changed = 1;
        ASSERT_EQ(cvpreset_write(), 0);
        reopen();
        ASSERT_EQ(cvpreset_add(cvpreset_list, 1, 1, 0, 72, 0, L"new"), 0);
        FileOsFault fault = {FILEOS_FAULT_FAIL, nth, ERROR_WRITE_FAULT, 0, L"settings2", FILEOS_FAULT_ON_WRITE};
        fileos_fault_arm(&fault);
        cvpreset_write();
        vfs_commit(settings_archive);
        fileos_fault_disarm();
        vfs_close(&settings_archive);
        open_archive();
        cvpreset_term();
        ASSERT_EQ(cvpreset_read(), 0) << nth;
        EXPECT_TRUE(cvpreset_list->count == 8u || cvpreset_list->count == 9u) << nth << ": " << cvpreset_list->count;
        vfs_close(&settings_archive);
    }
}

} // namespace
