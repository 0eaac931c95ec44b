// Asset lists: the exact texts of the set and group files, the default
// arrangement, how set and group files place groups and items, the folder
// scan's limits, the fallback to the "bak" copies with the error box they
// report, and the saves that rotate or keep the backup.
#include <gtest/gtest.h>

#include "brush/asset.h"
#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/setfile.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/unix_shell.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

const AssetTag TAG_LIST[] = {{0, "swat"}, {1, "blot"}, {2, "brsl"}};
const AssetTagTable TAGS = {TAG_LIST, 3};
const AssetListDescriptor SWATCHES = {ASSET_DESC_ITEMS | ASSET_DESC_GROUPS | ASSET_DESC_ORDER, 0, L".nevswat", nullptr,
                                      nullptr};

struct BoxCall {
    u8 tried;
    ErrorCode code;
    std::wstring name;
};
std::vector<BoxCall> boxes;
void record_box(const DataFileErrorInfo* info, ErrorCode code) { boxes.push_back({info->backup_tried, code, info->name}); }

void put(const std::wstring& path, const std::string& text) { write_whole_file(path, std::vector<u8>(text.begin(), text.end())); }
std::string text_of(const std::wstring& path)
{
    std::vector<u8> b = read_whole_file(path);
    return std::string(b.begin(), b.end());
}
bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> names(const AssetGroup* g)
{
    std::vector<std::wstring> out;
    for (AssetItem* it = g->first; it; it = it->next) out.push_back(it->name);
    return out;
}
std::vector<u32> order_ids(const AssetList* list)
{
    std::vector<u32> out;
    for (u32 i = 0; i < list->order_count; i++) out.push_back(list->order[i]->id);
    return out;
}

// Every item sits in exactly one group of the order, and the groups' counts
// match their chains.
void expect_coherent(AssetList* list, u32 items)
{
    u32 seen = 0;
    for (u32 i = 0; i < list->order_count; i++) {
        AssetGroup* g = list->order[i];
        u32 n = 0;
        for (AssetItem* it = g->first; it; it = it->next, n++) ASSERT_EQ(it->group, g);
        ASSERT_EQ(n, g->count);
        seen += n;
    }
    EXPECT_EQ(list->pool.count, 0u);
    EXPECT_EQ(seen, items);
    ASSERT_GT(list->order_count, 0u);
    EXPECT_EQ(list->order[list->order_count - 1], &list->unorganized);
}

class AssetLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        folder = dir.path();
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\bak").c_str(), nullptr));
        boxes.clear();
        data_file_error_box_hook = record_box;
        saved_compare = asset_name_compare;
        // The shell's logical order, as it installs it at start.
        HMODULE shl = LoadLibraryW(L"shlwapi.dll");
        ASSERT_NE(shl, nullptr);
        asset_name_compare = (AssetNameCompare)(void*)GetProcAddress(shl, "StrCmpLogicalW");
        ASSERT_NE(asset_name_compare, nullptr);
    }
    void TearDown() override
    {
        asset_list_destroy(&list);
        data_file_error_box_hook = nullptr;
        asset_name_compare = saved_compare;
        fileos_fault_disarm();
    }
    std::wstring file(const std::wstring& name) const { return folder + L"\\" + name; }
    std::wstring bak(const std::wstring& name) const { return folder + L"\\bak\\" + name; }
    void touch(const std::wstring& name) { put(file(name), "x"); }
    int load(const AssetListDescriptor* desc = &SWATCHES)
    {
        asset_list_destroy(&list);
        list = asset_list_create(1, nullptr, folder.c_str());
        return asset_list_load(list, folder.c_str(), desc, &TAGS);
    }
    ScratchDir dir;
    std::wstring folder;
    AssetList* list = nullptr;
    AssetNameCompare saved_compare = nullptr;
};

TEST_F(AssetLists, TheExampleListsAreWrittenByteForByte)
{
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(order_ids(list), std::vector<u32>{0});
    // Groups 1, 2 and 3 made at the front; 2 deleted: the order shows 3, 1.
    for (const wchar_t* n : {L"One", L"Two", L"Portraits"}) ASSERT_EQ(asset_group_create(list, 0, n), 0);
    EXPECT_EQ(order_ids(list), (std::vector<u32>{3, 2, 1, 0}));
    asset_group_find(list, 2)->marked = 1;
    EXPECT_EQ(asset_groups_delete_marked(list, asset_group_find(list, 2)), 1) << "group 1 is selected then";
    EXPECT_EQ(order_ids(list), (std::vector<u32>{3, 1, 0}));
    ASSERT_NE(asset_item_create(list, nullptr, 0, folder.c_str(), L"Skin tones", L".nevswat"), nullptr);
    ASSERT_NE(asset_item_create(list, nullptr, 0, folder.c_str(), L"Greys", L".nevswat"), nullptr);
    ASSERT_NE(asset_item_create(list, asset_group_find(list, 3), 0, folder.c_str(), L"Warm", L".nevswat"), nullptr);

    std::vector<char> b(SETTINGS_TEXT_CAPACITY);
    u32 pos = 0;
    ASSERT_EQ(asset_set_text(list, &TAGS, b.data(), (u32)b.size(), &pos), 0u);
    EXPECT_EQ(std::string(b.data(), pos), ".\n0=3\n1=1\n.\nswat,Skin tones\nswat,Greys\n.\n--EOF--\n");
    pos = 0;
    ASSERT_EQ(asset_group_text(asset_group_find(list, 3), &TAGS, b.data(), (u32)b.size(), &pos), 0u);
    EXPECT_EQ(std::string(b.data(), pos), "name=U:Portraits\n.\nswat,Warm\n.\n--EOF--\n");

    // Saved to the folder the same, and read back to the same arrangement.
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), ".\n0=3\n1=1\n.\nswat,Skin tones\nswat,Greys\n.\n--EOF--\n");
    EXPECT_EQ(text_of(file(L"_3.nevagrp")), "name=U:Portraits\n.\nswat,Warm\n.\n--EOF--\n");
    EXPECT_EQ(text_of(file(L"_1.nevagrp")), "name=U:One\n.\n.\n--EOF--\n");
    EXPECT_FALSE(list->order_changed);
    EXPECT_FALSE(asset_group_find(list, 3)->modified);
    for (const wchar_t* n : {L"Skin tones", L"Greys", L"Warm"}) touch(std::wstring(n) + L".nevswat");
    ASSERT_EQ(load(), 0);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(order_ids(list), (std::vector<u32>{3, 1, 0}));
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"Skin tones", L"Greys"}));
    EXPECT_EQ(names(asset_group_find(list, 3)), std::vector<std::wstring>{L"Warm"});
    EXPECT_STREQ(asset_group_find(list, 3)->name, L"Portraits");
    expect_coherent(list, 3);
}

// Marked groups moved to an insertion point of the order: a table of cases
// over groups 4, 3, 2, 1 and the built-in group last.
TEST_F(AssetLists, MarkedGroupsMoveToTheInsertionPointAndTheBuiltInOneStaysLast)
{
    struct Case {
        std::vector<u32> marked;
        u32 before;
        bool moved;
        std::vector<u32> order;
    };
    const Case cases[] = {
        {{3}, 0, true, {3, 4, 2, 1, 0}},        // to the front
        {{4}, 3, true, {3, 2, 4, 1, 0}},        // down, before group 1
        {{4, 2}, 4, true, {3, 1, 4, 2, 0}},     // two at once keep their order, before the built-in group
        {{3}, 1, false, {4, 3, 2, 1, 0}},       // onto its own place
        {{3}, 2, false, {4, 3, 2, 1, 0}},       // just after itself
        {{1}, 5, false, {4, 3, 2, 1, 0}},       // below the built-in group: refused
        {{0}, 0, false, {4, 3, 2, 1, 0}},       // the built-in group itself never moves
        {{}, 0, false, {4, 3, 2, 1, 0}},        // nothing marked
        {{2}, 6, false, {4, 3, 2, 1, 0}},       // past the end
    };
    for (const Case& c : cases) {
        ASSERT_EQ(load(), 0);
        for (const wchar_t* n : {L"One", L"Two", L"Three", L"Four"}) ASSERT_EQ(asset_group_create(list, 0, n), 0);
        list->order_changed = 0;
        for (u32 id : c.marked) (id ? asset_group_find(list, id) : &list->unorganized)->marked = 1;
        EXPECT_EQ(asset_groups_move_marked(list, c.before), c.moved) << c.before;
        EXPECT_EQ(order_ids(list), c.order) << c.before;
        EXPECT_EQ(list->order_changed != 0, c.moved) << c.before;
    }
}

TEST_F(AssetLists, WithoutArrangementFilesItemsSortByKindThenLogically)
{
    // Two kinds from two subfolders (as brush forms gather theirs), then the
    // list's own folder with only the group flags.
    const std::wstring k1 = folder + L"\\k1", k2 = folder + L"\\k2";
    CreateDirectoryW(k1.c_str(), nullptr);
    CreateDirectoryW(k2.c_str(), nullptr);
    for (const wchar_t* n : {L"x10", L"x2", L"b", L"X1"}) put(k2 + L"\\" + n + L".bmp", "x");
    for (const wchar_t* n : {L"z", L"a20", L"a3"}) put(k1 + L"\\" + n + L".bmp", "x");
    list = asset_list_create(4, nullptr, folder.c_str());
    const AssetListDescriptor d2 = {ASSET_DESC_ITEMS, 2, L".bmp", nullptr, nullptr};
    const AssetListDescriptor d1 = {ASSET_DESC_ITEMS, 1, L".bmp", nullptr, nullptr};
    ASSERT_EQ(asset_scan_folder(list, k2.c_str(), &d2, false), 0u);
    ASSERT_EQ(asset_scan_folder(list, k1.c_str(), &d1, false), 0u);
    const AssetListDescriptor forms = {ASSET_DESC_GROUPS | ASSET_DESC_ORDER, 0, nullptr, nullptr, nullptr};
    ASSERT_EQ(asset_list_load(list, folder.c_str(), &forms, &TAGS), 0);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"a3", L"a20", L"z", L"b", L"X1", L"x2", L"x10"}));
    EXPECT_EQ(order_ids(list), std::vector<u32>{0});
    AssetItem* x2 = asset_find_by_name(list, 2, L"x2");
    ASSERT_NE(x2, nullptr);
    EXPECT_EQ(std::wstring(x2->path), k2 + L"\\x2") << "an item's path is its own folder's";
    EXPECT_TRUE(boxes.empty()) << "no set file: the default arrangement, no box";
    expect_coherent(list, 7);
}

TEST_F(AssetLists, APositionListedTwicePlacesTheFirstGroupAndAppendsTheSecond)
{
    for (int id : {1, 2, 3}) put(file(L"_" + std::to_wstring(id) + L".nevagrp"), "name=U:G" + std::to_string(id) + "\n.\n.\n--EOF--\n");
    put(file(L"_0.nevaset"), ".\n1=3\n1 = 1\n7=99\n.\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(order_ids(list), (std::vector<u32>{3, 1, 2, 0}));
    EXPECT_TRUE(boxes.empty());
    expect_coherent(list, 0);
}

TEST_F(AssetLists, AGoneItemLineDisappearsAndAnUnmentionedFileComesLast)
{
    for (const wchar_t* n : {L"a", L"b", L"c"}) touch(std::wstring(n) + L".nevswat");
    put(file(L"_0.nevaset"), "keep=I:5\n.\n.\nswat,c\nswat,gone\n swat ,a\nswat,c\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"c", L"a", L"b"}));
    expect_coherent(list, 3);
    // Saved again: the gone line is dropped, the unknown value kept.
    list->unorganized.modified = 1;
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), "keep=I:5\n.\n.\nswat,c\nswat,a\nswat,b\n.\n--EOF--\n");
}

TEST_F(AssetLists, TheScanSkipsCaretsFoldersAndNonGroupFiles)
{
    for (const wchar_t* n : {L"ok.nevswat", L"no^pe.nevswat", L"other.txt", L"_0.nevagrp", L"_1x.nevagrp",
                             L"_65536.nevagrp", L"_.nevagrp", L"x_4.nevagrp"})
        touch(n);
    put(file(L"_5.nevagrp"), "name=U:Five\n.\n.\n--EOF--\n");
    put(file(L"_65535.nevagrp"), "name=U:Last\n.\n.\n--EOF--\n");
    CreateDirectoryW(file(L"dir.nevswat").c_str(), nullptr);
    // The longest name the host's file system takes under Wine (247 UTF-8
    // bytes and the extension) is listed; the limit itself is checked below.
    touch(std::wstring(82, L'\u3042') + L"z.nevswat");
    ASSERT_EQ(load(), 0);
    std::vector<std::wstring> got = names(&list->unorganized);
    EXPECT_EQ(got, (std::vector<std::wstring>{L"ok", std::wstring(82, L'\u3042') + L"z"}));
    EXPECT_EQ(order_ids(list), (std::vector<u32>{5, 65535, 0}));
    EXPECT_TRUE(boxes.empty());
}

// A group file is read and written under the name its number gives
// ("_1.nevagrp"): one numbered with leading zeros could never be read under
// that name and would turn into a "Broken" group with an error box at every
// start. It is no group, like any other name that is not a plain number.
TEST_F(AssetLists, AGroupFileNumberWithLeadingZerosIsNoGroup)
{
    touch(L"a.nevswat");
    put(file(L"_01.nevagrp"), "name=U:Zero\n.\nswat,a\n.\n--EOF--\n");
    put(file(L"_007.nevagrp"), "name=U:Bond\n.\n.\n--EOF--\n");
    put(file(L"_10.nevagrp"), "name=U:Ten\n.\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(order_ids(list), (std::vector<u32>{10, 0}));
    EXPECT_STREQ(asset_group_find(list, 10)->name, L"Ten");
    EXPECT_EQ(names(&list->unorganized), std::vector<std::wstring>{L"a"});
    EXPECT_TRUE(boxes.empty());
}

TEST(AssetNames, OnlyNamesTheFilesCanHoldAreListed)
{
    struct Case {
        std::wstring folder, base;
        bool want;
    } cases[] = {
        {L"C:", std::wstring(255, L'n'), true},
        {L"C:", std::wstring(256, L'n'), false},
        {L"C:", std::wstring(85, L'\u3042'), true},       // 255 bytes
        {L"C:", std::wstring(85, L'\u3042') + L"n", false}, // 256 bytes
        {L"C:", std::wstring(127, L'\u00E9') + L"n", true}, // 255 bytes
        {L"C:", std::wstring(128, L'\u00E9'), false},      // 256 bytes
        {std::wstring(200, L'f'), std::wstring(58, L'n'), true}, // 259 characters with the backslash
        {std::wstring(200, L'f'), std::wstring(59, L'n'), false},
        {L"C:", L"two\nlines", false}, // the item line would end inside the name
        {L"C:", L"tab\tand blank ", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asset_name_storable(c.folder.c_str(), c.base.c_str()), c.want) << c.folder.size() << " " << c.base.size();
}

// An item whose name holds a line break (made by a caller, not found by the
// scan) is left out of the item section: written, its line would break the
// whole file at the next load.
TEST_F(AssetLists, AnItemNameWithALineBreakIsNotWritten)
{
    touch(L"a.nevswat");
    ASSERT_EQ(load(), 0);
    ASSERT_NE(asset_item_create(list, &list->unorganized, 0, folder.c_str(), L"b\nswat,c", L".nevswat"), nullptr);
    list->unorganized.modified = 1;
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), ".\n.\nswat,a\n.\n--EOF--\n");
}

TEST_F(AssetLists, TheBakScanAddsOnlyWhatTheFolderLacks)
{
    touch(L"both.nevswat");
    put(bak(L"both.nevswat"), "x");
    put(bak(L"lost.nevswat"), "x");
    put(bak(L"_2.nevagrp"), "name=U:Two\n.\nswat,lost\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(names(&list->unorganized), std::vector<std::wstring>{L"both"});
    AssetItem* lost = asset_find_by_name(list, 0, L"lost");
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(std::wstring(lost->path), folder + L"\\lost") << "listed with the list's folder";
    // The group found only in "bak" is read from there and reported.
    AssetGroup* g = asset_group_find(list, 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(names(g), std::vector<std::wstring>{L"lost"});
    EXPECT_TRUE(g->from_backup);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tried, 1);
    EXPECT_EQ(boxes[0].code, 0u);
    expect_coherent(list, 2);
}

TEST_F(AssetLists, ItemAndGroupLimitsAreLoggedOnce)
{
    ErrLogScratch log;
    // The item files come from one shell, not from ten thousand creations
    // and deletions through Wine's server; only their names are read.
    const std::string unix_folder = unix_path_of(folder);
    ASSERT_FALSE(unix_folder.empty());
    ASSERT_EQ(unix_shell_run("cd '" + unix_folder + "' && seq 0 " + std::to_string(ASSET_ITEMS_MAX + 1) +
                                 " | sed 's/.*/i&.nevswat/' | xargs touch",
                             120000, nullptr),
              0);
    put(bak(L"extra.nevswat"), "x");
    for (int i = 1; i <= ASSET_GROUPS_MAX + 1; i++) touch(L"_" + std::to_wstring(i) + L".nevagrp");
    // Group files that say nothing are broken: keep the boxes out of it.
    data_file_error_box_hook = [](const DataFileErrorInfo*, ErrorCode) {};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(list->unorganized.count, (u32)ASSET_ITEMS_MAX);
    EXPECT_EQ(list->group_count, (u32)ASSET_GROUPS_MAX);
    EXPECT_EQ(asset_find_by_name(list, 0, L"extra"), nullptr);
    err_log_flush();
    int items = 0, groups = 0;
    for (const std::string& l : log.lines()) {
        items += l.find("Number of asset items is reached to the limit.") != std::string::npos;
        groups += l.find("Number of asset groups is reached to the limit.") != std::string::npos;
    }
    EXPECT_EQ(items, 1);
    EXPECT_EQ(groups, 1);
    EXPECT_EQ(unix_shell_run("find '" + unix_folder + "' -maxdepth 1 -name 'i*.nevswat' -delete", 120000, nullptr), 0);
}

TEST_F(AssetLists, ItemNamesUpTo255BytesAreRead)
{
    list = asset_list_create(1, nullptr, folder.c_str());
    const std::string n255(255, 'n'), n256(256, 'n');
    const std::wstring w255(255, L'n');
    ASSERT_NE(asset_item_create(list, &list->pool, 0, L"F:", w255.c_str(), L".nevswat"), nullptr);
    ASSERT_NE(asset_item_create(list, &list->pool, 0, L"F:", L"other", L".nevswat"), nullptr);
    std::string ok = ".\n.\nswat," + n255 + "\n.\n--EOF--\n" + std::string(16, '\0');
    ASSERT_EQ(asset_set_read_text(list, &TAGS, ok.c_str(), L"t"), 0u);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{w255, L"other"}));

    // 256 bytes: refused, and the items return to the pool unplaced.
    asset_list_destroy(&list);
    list = asset_list_create(1, nullptr, folder.c_str());
    asset_item_create(list, &list->pool, 0, L"F:", L"other", L".nevswat");
    std::string bad = ".\n.\nswat,other\nswat," + n256 + "\n.\n--EOF--\n" + std::string(16, '\0');
    EXPECT_EQ(asset_set_read_text(list, &TAGS, bad.c_str(), L"t"), ERR_SETTINGS_SYNTAX);
    EXPECT_EQ(list->pool.count, 1u);
    EXPECT_EQ(list->unorganized.count, 0u);
    EXPECT_EQ(list->order_count, 0u);
    EXPECT_FALSE(list->pool.first->placed);
}

TEST_F(AssetLists, BrokenLinesAreSyntaxErrors)
{
    struct Case {
        const char* text;
        ErrorCode want;
    } cases[] = {
        {".\n.\n.\n--EOF--\n", 0},
        {".\n.\nswat,a\n.\n--EOF--\n\n", ERR_SETTINGS_EOS},
        {".\n.\nswat,a\n.\n", ERR_SETTINGS_EOS},
        {".\n.\nswat,a\n.\n--EOF--", ERR_SETTINGS_EOS},
        {".\n.\nswatx,a\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX}, // tag longer than 4
        {".\n.\nxxxx,a\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX},  // unknown tag
        {".\n.\nswat a\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX},  // no comma
        {".\n.\nswat,a", ERR_SETTINGS_SYNTAX},                // text ends in the section
        {".\n0=x\n.\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX},
        {".\n0=1 2\n.\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX},
        {".\n0=1", ERR_SETTINGS_SYNTAX},
        {"bad line\n.\n.\n.\n--EOF--\n", ERR_SETTINGS_SYNTAX},
        {"", ERR_SETTINGS_SYNTAX},
    };
    for (const Case& c : cases) {
        asset_list_destroy(&list);
        list = asset_list_create(1, nullptr, folder.c_str());
        asset_item_create(list, &list->pool, 0, L"F:", L"a", L".nevswat");
        std::string t = std::string(c.text) + std::string(16, '\0');
        EXPECT_EQ(asset_set_read_text(list, &TAGS, t.c_str(), L"t"), c.want) << c.text;
        if (c.want) {
            EXPECT_EQ(list->pool.count, 1u) << c.text;
        }
    }
}

TEST_F(AssetLists, GroupNamesAboveThirtyOneCharactersAreIgnored)
{
    put(file(L"_1.nevagrp"), "name=U:" + std::string(31, 'n') + "\n.\n.\n--EOF--\n");
    put(file(L"_2.nevagrp"), "name=U:" + std::string(32, 'n') + "\n.\n.\n--EOF--\n");
    put(file(L"_3.nevagrp"), "other=I:4\n.\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(std::wstring(asset_group_find(list, 1)->name), std::wstring(31, L'n'));
    EXPECT_STREQ(asset_group_find(list, 2)->name, L"");
    EXPECT_STREQ(asset_group_find(list, 3)->name, L"");
    EXPECT_TRUE(boxes.empty()) << "an ignored name is no error";
}

TEST_F(AssetLists, ABrokenGroupFileIsReplacedByItsBackup)
{
    for (const wchar_t* n : {L"a", L"b"}) touch(std::wstring(n) + L".nevswat");
    put(file(L"_1.nevagrp"), "name=U:Mine\n.\nswat,a\n.\n"); // no end line
    put(bak(L"_1.nevagrp"), "name=U:Mine\n.\nswat,b\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    AssetGroup* g = asset_group_find(list, 1);
    EXPECT_EQ(names(g), std::vector<std::wstring>{L"b"});
    EXPECT_STREQ(g->name, L"Mine");
    EXPECT_TRUE(g->from_backup);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tried, 1);
    EXPECT_EQ(boxes[0].code, 0u);
    EXPECT_EQ(boxes[0].name, L"_1.nevagrp");
    // The next save overwrites the broken file and keeps the good copy.
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_1.nevagrp")), "name=U:Mine\n.\nswat,b\n.\n--EOF--\n");
    EXPECT_EQ(text_of(bak(L"_1.nevagrp")), "name=U:Mine\n.\nswat,b\n.\n--EOF--\n");
    EXPECT_FALSE(g->from_backup);

    // Both broken: the group is named "Broken", keeps no items, and its
    // broken copy is deleted.
    boxes.clear();
    put(file(L"_1.nevagrp"), "name=U:Mine\n.\nswat,a\n.\n");
    put(bak(L"_1.nevagrp"), "name=U:Mine\nswat,b\n");
    ASSERT_EQ(load(), 0);
    g = asset_group_find(list, 1);
    EXPECT_STREQ(g->name, L"Broken");
    EXPECT_EQ(g->count, 0u);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"a", L"b"}));
    EXPECT_FALSE(exists(bak(L"_1.nevagrp")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tried, 1);
    EXPECT_EQ(boxes[0].code, ERR_SETTINGS_SYNTAX);
    expect_coherent(list, 2);
    // Written anew at the next save.
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_1.nevagrp")), "name=U:Broken\n.\n.\n--EOF--\n");
}

TEST_F(AssetLists, SetFileAndBackupEachMissingBrokenOrGood)
{
    const std::string good = ".\n.\nswat,b\nswat,a\n.\n--EOF--\n", broken = ".\n.\nswat,b\n";
    enum { MISSING, BROKEN, GOOD };
    struct Case {
        int main, copy;
        size_t boxes;       // 0 or 1
        ErrorCode code;     // of the box
        bool from_backup;
        std::vector<std::wstring> order; // of the unorganized items
        bool copy_left;     // the "bak" copy is still there
    } cases[] = {
        {GOOD, MISSING, 0, 0, false, {L"b", L"a"}, false},
        {GOOD, BROKEN, 0, 0, false, {L"b", L"a"}, true},
        {MISSING, MISSING, 0, 0, false, {L"a", L"b"}, false},
        {MISSING, GOOD, 1, 0, true, {L"b", L"a"}, true},
        {MISSING, BROKEN, 1, ERR_SETTINGS_SYNTAX, true, {L"a", L"b"}, false},
        {BROKEN, MISSING, 1, 2, true, {L"a", L"b"}, false},
        {BROKEN, BROKEN, 1, ERR_SETTINGS_SYNTAX, true, {L"a", L"b"}, false},
        {BROKEN, GOOD, 1, 0, true, {L"b", L"a"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.main << " " << c.copy);
        boxes.clear();
        for (const wchar_t* n : {L"a", L"b"}) touch(std::wstring(n) + L".nevswat");
        DeleteFileW(file(L"_0.nevaset").c_str());
        DeleteFileW(bak(L"_0.nevaset").c_str());
        if (c.main != MISSING) put(file(L"_0.nevaset"), c.main == GOOD ? good : broken);
        if (c.copy != MISSING) put(bak(L"_0.nevaset"), c.copy == GOOD ? good : broken);
        ASSERT_EQ(load(), 0);
        ASSERT_EQ(boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(boxes[0].tried, 1);
            EXPECT_EQ(boxes[0].code, c.code);
            EXPECT_EQ(boxes[0].name, L"_0.nevaset");
        }
        EXPECT_EQ(list->from_backup != 0, c.from_backup);
        EXPECT_EQ(names(&list->unorganized), c.order);
        EXPECT_EQ(exists(bak(L"_0.nevaset")), c.copy_left);
        expect_coherent(list, 2);
    }
}

TEST_F(AssetLists, AnOversizedSetFileFailsTheLoadWithoutTryingTheCopy)
{
    put(file(L"_0.nevaset"), std::string(SETTINGS_FILE_MAX + 1, '.'));
    put(bak(L"_0.nevaset"), ".\n.\n.\n--EOF--\n");
    EXPECT_EQ(load(), -1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].tried, 0);
    EXPECT_EQ(boxes[0].code, 14u);
    EXPECT_TRUE(exists(bak(L"_0.nevaset")));
}

TEST_F(AssetLists, SavesFollowTheFlagsAndAFailedSaveTriesAgain)
{
    touch(L"a.nevswat");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_FALSE(exists(file(L"_0.nevaset"))) << "nothing changed: nothing written";
    list->unorganized.modified = 1;
    FileOsFault f = {};
    f.kind = FILEOS_FAULT_FAIL;
    f.nth_write = 1;
    f.error = ERROR_DISK_FULL;
    f.path_filter = L"_0.nevaset";
    fileos_fault_arm(&f);
    EXPECT_EQ(asset_list_save(list, folder.c_str(), &TAGS), (u32)ERROR_DISK_FULL);
    fileos_fault_disarm();
    EXPECT_TRUE(list->unorganized.modified) << "the flags stay set";
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), ".\n.\nswat,a\n.\n--EOF--\n");
    EXPECT_FALSE(list->unorganized.modified);
    // A group file that cannot be written keeps its group modified too.
    ASSERT_EQ(asset_group_create(list, 0, L"G"), 0);
    f.path_filter = L"_1.nevagrp";
    fileos_fault_arm(&f);
    EXPECT_NE(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    fileos_fault_disarm();
    EXPECT_TRUE(asset_group_find(list, 1)->modified);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), ".\n0=1\n.\nswat,a\n.\n--EOF--\n") << "the set file went out";
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_1.nevagrp")), "name=U:G\n.\n.\n--EOF--\n");
}

// A zero byte is no part of a settings text: one after the end line is a
// byte after it, and one inside a line cuts what the parser sees. Either way
// the file is broken and its copy is used.
TEST_F(AssetLists, AZeroByteInASetOrGroupFileBreaksIt)
{
    const std::string set_good = ".\n.\nswat,b\nswat,a\n.\n--EOF--\n";
    const std::string group_good = "name=U:Mine\n.\nswat,b\n.\n--EOF--\n";
    const std::string zero(1, '\0');
    struct Case {
        const char* what;
        std::string set, group;
    } cases[] = {
        {"after the end line", set_good + zero, group_good + zero},
        {"after the end line, then more", set_good + zero + "junk\n", group_good + zero + "x"},
        {"inside an item line", ".\n.\nswat,b" + zero + "x\nswat,a\n.\n--EOF--\n",
         "name=U:Mine\n.\nswat,b" + zero + "\n.\n--EOF--\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.clear();
        for (const wchar_t* n : {L"a", L"b"}) touch(std::wstring(n) + L".nevswat");
        put(file(L"_0.nevaset"), c.set);
        put(bak(L"_0.nevaset"), ".\n0=1\n.\nswat,a\n.\n--EOF--\n");
        put(file(L"_1.nevagrp"), c.group);
        put(bak(L"_1.nevagrp"), "name=U:Copy\n.\nswat,b\n.\n--EOF--\n");
        ASSERT_EQ(load(), 0);
        ASSERT_EQ(boxes.size(), 2u) << "both files are broken and restored";
        for (const BoxCall& b : boxes) {
            EXPECT_EQ(b.tried, 1);
            EXPECT_EQ(b.code, 0u);
        }
        EXPECT_STREQ(asset_group_find(list, 1)->name, L"Copy");
        EXPECT_TRUE(list->from_backup);
        expect_coherent(list, 2);
    }
}

// A "bak" that is a file, not a folder: nothing can be listed or kept in it,
// but the list loads, and a save fails without touching the file it would
// replace.
TEST_F(AssetLists, ABakThatIsAFileFailsNeitherTheLoadNorTheFile)
{
    ASSERT_TRUE(RemoveDirectoryW((folder + L"\\bak").c_str()));
    put(folder + L"\\bak", "not a folder");
    for (const wchar_t* n : {L"a", L"b"}) touch(std::wstring(n) + L".nevswat");
    put(file(L"_0.nevaset"), ".\n.\nswat,b\nswat,a\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"b", L"a"}));
    EXPECT_TRUE(boxes.empty());
    list->order_changed = 1;
    EXPECT_NE(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    EXPECT_EQ(text_of(file(L"_0.nevaset")), ".\n.\nswat,b\nswat,a\n.\n--EOF--\n");
    EXPECT_EQ(text_of(folder + L"\\bak"), "not a folder");
    EXPECT_TRUE(list->order_changed) << "the next save tries again";
}

// A broken set or group file whose copy cannot be there at all, because the
// "bak" folder was removed or is a file: like a missing copy, the list goes
// on with the default arrangement and says the backup does not exist.
TEST_F(AssetLists, ABrokenFileWithoutABakFolderFallsBackToTheDefaults)
{
    for (bool bak_is_file : {false, true}) {
        SCOPED_TRACE(bak_is_file);
        boxes.clear();
        ASSERT_TRUE(RemoveDirectoryW((folder + L"\\bak").c_str()));
        if (bak_is_file) put(folder + L"\\bak", "not a folder");
        for (const wchar_t* n : {L"a", L"b"}) touch(std::wstring(n) + L".nevswat");
        put(file(L"_0.nevaset"), ".\n.\nswat,b\n");
        put(file(L"_1.nevagrp"), "name=U:Mine\n.\nswat,b\n");
        ASSERT_EQ(load(), 0);
        ASSERT_EQ(boxes.size(), 2u);
        for (const BoxCall& b : boxes) {
            EXPECT_EQ(b.tried, 1);
            EXPECT_EQ(b.code, 2u);
        }
        EXPECT_STREQ(asset_group_find(list, 1)->name, L"Broken");
        EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"a", L"b"}));
        expect_coherent(list, 2);
        asset_list_destroy(&list);
        if (bak_is_file) {
            ASSERT_TRUE(DeleteFileW((folder + L"\\bak").c_str()));
        }
        ASSERT_TRUE(CreateDirectoryW((folder + L"\\bak").c_str(), nullptr));
    }
}

// The writer may never make a file the reader refuses for its size: such a
// set file would fail the whole list, and with it the start, at the next
// load. A text of the largest readable size is written and read back; one
// byte more is not written and the previous file stays.
TEST_F(AssetLists, NoSetFileIsWrittenThatIsTooBigToRead)
{
    put(file(L"_0.nevaset"), ".\n.\n.\n--EOF--\n");
    for (u32 want : {SETTINGS_FILE_MAX, SETTINGS_FILE_MAX + 1, SETTINGS_TEXT_CAPACITY - 1}) {
        SCOPED_TRACE(want);
        asset_list_destroy(&list);
        list = asset_list_create(1, nullptr, folder.c_str());
        // ".\n", ".\n", the item lines, ".\n" and "--EOF--\n": 14 bytes and
        // the lines "swat,NAME\n" of 206 bytes, the last one cut to fit.
        u32 size = 14, i = 0;
        while (size < want) {
            const u32 line = std::min(206u, want - size);
            ASSERT_GE(line, 12u) << "lines of at least six characters";
            std::wstring name = std::to_wstring(i++);
            name.resize(line - 6, L'x');
            ASSERT_NE(asset_item_create(list, &list->unorganized, 0, folder.c_str(), name.c_str(), L".nevswat"), nullptr);
            size += line;
        }
        ASSERT_EQ(size, want);
        list->unorganized.modified = 1;
        const std::string before = text_of(file(L"_0.nevaset"));
        const ErrorCode e = asset_list_save(list, folder.c_str(), &TAGS);
        std::vector<char> text(SETTINGS_TEXT_CAPACITY);
        u32 length = 0;
        EXPECT_EQ(settings_file_read(text.data(), file(L"_0.nevaset").c_str(), &length), 0u) << "the file stays readable";
        if (want <= SETTINGS_FILE_MAX) {
            EXPECT_EQ(e, 0u);
            EXPECT_EQ(length, want);
        } else {
            EXPECT_NE(e, 0u);
            EXPECT_TRUE(text_of(file(L"_0.nevaset")) == before) << "the previous file stays";
            EXPECT_TRUE(list->unorganized.modified);
        }
    }
}

// Two saves in a row that fail on the disk: the next start still finds the
// arrangement the files held before, from the file or from its copy.
TEST_F(AssetLists, FailingSavesInARowLoseNoArrangement)
{
    for (const wchar_t* n : {L"a", L"b", L"c"}) touch(std::wstring(n) + L".nevswat");
    put(file(L"_0.nevaset"), ".\n.\nswat,c\nswat,b\nswat,a\n.\n--EOF--\n");
    put(bak(L"_0.nevaset"), ".\n.\nswat,b\nswat,c\nswat,a\n.\n--EOF--\n");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"c", L"b", L"a"}));
    // The user moves "c" to the end; both saves of that fail.
    AssetItem* c = asset_find_by_name(list, 0, L"c");
    asset_item_unlink(c);
    asset_group_append_item(&list->unorganized, c);
    ASSERT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"b", L"a", L"c"}));
    list->unorganized.modified = 1;
    for (int attempt = 0; attempt < 2; attempt++) {
        FileOsFault f = {};
        f.kind = FILEOS_FAULT_DISK_FULL;
        f.byte_budget = 4;
        f.path_filter = L"_0.nevaset";
        fileos_fault_arm(&f);
        EXPECT_NE(asset_list_save(list, folder.c_str(), &TAGS), 0u) << attempt;
        fileos_fault_disarm();
    }
    boxes.clear();
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(names(&list->unorganized), (std::vector<std::wstring>{L"c", L"b", L"a"}));
    EXPECT_TRUE(boxes.empty()) << "the file itself is still good";
}

TEST_F(AssetLists, IndexesFindByIdAndExactName)
{
    list = asset_list_create(1, nullptr, folder.c_str());
    ASSERT_NE(asset_builtin_item_add(list, 0, 0, 0x20001), nullptr);
    AssetItem* grey = asset_item_create(list, nullptr, 0, L"F:", L"Grey", L".nevswat");
    AssetItem* other_kind = asset_item_create(list, nullptr, 1, L"F:", L"Grey", L".bmp");
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->id, 1u) << "file items follow the built-in ids";
    EXPECT_EQ(asset_find_by_name(list, 0, L"Grey"), grey);
    EXPECT_EQ(asset_find_by_name(list, 1, L"Grey"), other_kind);
    EXPECT_EQ(asset_find_by_name(list, 0, L"grey"), nullptr) << "the hash is of the exact name";
    EXPECT_EQ(asset_find_by_id(list, other_kind->id), other_kind);
    // The same kind and name again: kept out of the name index, found by id.
    ErrLogScratch log;
    AssetItem* twin = asset_item_create(list, nullptr, 0, L"F:", L"Grey", L".nevswat");
    EXPECT_EQ(asset_find_by_name(list, 0, L"Grey"), grey);
    EXPECT_EQ(asset_find_by_id(list, twin->id), twin);
    AssetGroup* g = nullptr;
    EXPECT_EQ(asset_group_position(list, 10, twin->id, &g, nullptr), 12);
    EXPECT_EQ(g, &list->unorganized);
    EXPECT_EQ(asset_group_position(list, 10, 0, &g, nullptr), 0) << "built-in: its own index";
    EXPECT_EQ(asset_group_position(list, 10, 99, &g, nullptr), -1);
}

TEST_F(AssetLists, GroupsTakeTheSmallestFreeIdAndDeletionGivesTheirItemsBack)
{
    touch(L"a.nevswat");
    ASSERT_EQ(load(), 0);
    ASSERT_EQ(asset_group_create(list, 0, L"A"), 0);   // id 1
    ASSERT_EQ(asset_group_create(list, 1, L"B"), 1);   // id 2
    ASSERT_EQ(asset_group_create(list, 99, L"C"), 0);  // outside: at 0, id 3
    EXPECT_EQ(order_ids(list), (std::vector<u32>{3, 1, 2, 0}));
    AssetGroup* b = asset_group_find(list, 2);
    EXPECT_TRUE(b->is_new && b->modified);
    AssetItem* a = list->unorganized.first;
    asset_item_unlink(a);
    asset_group_append_item(b, a);
    ASSERT_EQ(asset_list_save(list, folder.c_str(), &TAGS), 0u);
    put(bak(L"_2.nevagrp"), "old");
    b->marked = asset_group_find(list, 3)->marked = 1;
    EXPECT_EQ(asset_groups_delete_marked(list, asset_group_find(list, 3)), 0) << "group 1, the next unmarked";
    EXPECT_EQ(order_ids(list), (std::vector<u32>{1, 0}));
    EXPECT_EQ(names(&list->unorganized), std::vector<std::wstring>{L"a"});
    EXPECT_FALSE(exists(file(L"_2.nevagrp")));
    EXPECT_FALSE(exists(bak(L"_2.nevagrp")));
    // The freed id 2 is taken again first.
    ASSERT_EQ(asset_group_create(list, 0, L"D"), 0);
    EXPECT_EQ(list->order[0]->id, 2u);
    std::vector<u32> ids;
    for (AssetGroup* g = list->groups_first; g; g = g->next) ids.push_back(g->id);
    EXPECT_EQ(ids, (std::vector<u32>{1, 2})) << "the group list stays in id order";
    // No selection: the unorganized group.
    asset_group_find(list, 1)->marked = 1;
    EXPECT_EQ(asset_groups_delete_marked(list, nullptr), 1);
    EXPECT_EQ(order_ids(list), (std::vector<u32>{2, 0}));
    expect_coherent(list, 1);
}

TEST_F(AssetLists, ItemListSortKeepsEqualRecordsInOrder)
{
    list = asset_list_create(1, nullptr, folder.c_str());
    const u32 kinds[] = {2, 1, 2, 0, 1, 0, 2};
    for (u32 i = 0; i < 7; i++) asset_item_create(list, &list->pool, kinds[i], L"F:", std::to_wstring(i).c_str(), L".x");
    itemlist_sort<offsetof(AssetItem, next)>(reinterpret_cast<CountedListHead*>(&list->pool.first),
                                             [](const void* a, const void* b, void*) -> i32 {
                                                 return ((const AssetItem*)a)->kind > ((const AssetItem*)b)->kind;
                                             },
                                             nullptr);
    EXPECT_EQ(names(&list->pool), (std::vector<std::wstring>{L"3", L"5", L"1", L"4", L"0", L"2", L"6"}));
    EXPECT_EQ(list->pool.last->prev->prev->next->next, list->pool.last) << "backward links rebuilt";
    EXPECT_EQ(list->pool.count, 7u);
}

} // namespace
