// The shell's swatch sets and scratch pads: their lists load the folder's
// arrangement files at start (the set chosen by name wherever it is
// arranged), and the settings save writes the arrangement back.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/settings.h"
#include "app/tests/ui_pump.h"
#include "app/userassets.h"
#include "app/assetops.h"
#include "app/cmdview.h"
#include "foundation/sys.h"
#include "brush/asset.h"
#include "document/session.h"
#include "fileio/swatch.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/ui.h"
#include "ui/panels.h"
#include "toolkit/wininfo.h"

#include <string>
#include <vector>

namespace {

void put(const std::wstring& path, const std::string& text)
{
    write_whole_file(path, std::vector<u8>(text.begin(), text.end()));
}
std::string text_of(const std::wstring& path)
{
    std::vector<u8> b = read_whole_file(path);
    return std::string(b.begin(), b.end());
}

class UserAssets : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(ui_init(), 0);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 100, 80, 400, 300, nullptr, 0,
                           0, L"main");
        ASSERT_NE(main_, nullptr);
    }
    void SetUp() override
    {
        app_main_window = main_;
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(main_);
        swatches = dir.path() + L"\\swatch";
        CreateDirectoryW(swatches.c_str(), nullptr);
        CreateDirectoryW((swatches + L"\\bak").c_str(), nullptr);
        wcscpy(user_folders[UF_SWATCH], swatches.c_str());
    }
    void TearDown() override
    {
        user_assets_term();
        session_system_shutdown();
        session_system_stop();
        user_folders[UF_SWATCH][0] = 0;
    }
    ErrLogScratch log;
    ScratchDir dir;
    std::wstring swatches;
    static HWND main_;
};
HWND UserAssets::main_;

TEST_F(UserAssets, AnEmptyFolderGetsItsFirstSetAndItsArrangementFile)
{
    ASSERT_EQ(swatch_current_init(L""), 0);
    AssetList* list = user_swatch_list();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(app_settings.swatname, L"Swatches1");
    ASSERT_NE(swatch_current, nullptr);
    user_assets_save();
    EXPECT_EQ(text_of(swatches + L"\\_0.nevaset"), ".\n.\nswat,Swatches1\n.\n--EOF--\n");
}

TEST_F(UserAssets, TheNamedSetIsFoundInItsGroupAndTheArrangementKept)
{
    for (const wchar_t* n : {L"b", L"a", L"Warm"}) put(swatches + L"\\" + n + L".nevswat", "");
    put(swatches + L"\\_4.nevagrp", "name=U:Mine\n.\nswat,Warm\n.\n--EOF--\n");
    put(swatches + L"\\_0.nevaset", ".\n0=4\n.\nswat,b\n.\n--EOF--\n");
    ASSERT_EQ(swatch_current_init(L"Warm"), 0);
    AssetList* list = user_swatch_list();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->order_count, 2u);
    EXPECT_STREQ(list->order[0]->name, L"Mine");
    EXPECT_STREQ(app_settings.swatname, L"Warm");
    EXPECT_EQ(asset_find_by_id(list, swatch_current_id)->group, list->order[0]);
    // Nothing changed: the save leaves the files as they were.
    user_assets_save();
    EXPECT_EQ(text_of(swatches + L"\\_0.nevaset"), ".\n0=4\n.\nswat,b\n.\n--EOF--\n");
    // An unorganized change is written with the order kept.
    list->unorganized.modified = 1;
    user_assets_save();
    EXPECT_EQ(text_of(swatches + L"\\_0.nevaset"), ".\n0=4\n.\nswat,b\nswat,a\n.\n--EOF--\n");
    EXPECT_EQ(text_of(swatches + L"\\bak\\_0.nevaset"), ".\n0=4\n.\nswat,b\n.\n--EOF--\n");
}

TEST_F(UserAssets, AnOversizedSetFileFailsTheStart)
{
    put(swatches + L"\\_0.nevaset", std::string(262128, '.'));
    EXPECT_EQ(swatch_current_init(L""), -1);
    EXPECT_EQ(user_swatch_list(), nullptr);
}

// A file named "bak" where the folder of copies belongs, with a broken set
// file that would need its copy: the swatch sets still start, in the default
// arrangement, and the save writes that over the broken file (there is no
// copy to rotate) and leaves the "bak" file alone.
TEST_F(UserAssets, ABakFileAndABrokenSetFileDoNotFailTheStart)
{
    ASSERT_TRUE(RemoveDirectoryW((swatches + L"\\bak").c_str()));
    put(swatches + L"\\bak", "x");
    for (const wchar_t* n : {L"b", L"a"}) put(swatches + L"\\" + n + L".nevswat", "");
    put(swatches + L"\\_0.nevaset", ".\n.\nswat,b\n");
    ASSERT_EQ(swatch_current_init(L""), 0);
    AssetList* list = user_swatch_list();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(asset_first_item(list), nullptr);
    EXPECT_STREQ(asset_first_item(list)->name, L"a") << "the default arrangement";
    EXPECT_TRUE(list->from_backup);
    user_assets_save();
    EXPECT_EQ(text_of(swatches + L"\\_0.nevaset"), ".\n.\nswat,a\nswat,b\n.\n--EOF--\n");
    EXPECT_EQ(text_of(swatches + L"\\bak"), "x");
}

} // namespace

// ---- the current set kept valid through changes ----

namespace {

class CurrentSwatches : public UserAssets {
protected:
    // Sets a..d in the unorganized group (the default arrangement sorts
    // them), "b" current.
    void start_with(std::initializer_list<const wchar_t*> names, const wchar_t* current)
    {
        for (const wchar_t* n : names) put(swatches + L"\\" + n + L".nevswat", "");
        ASSERT_EQ(swatch_current_init(current), 0);
        list = user_swatch_list();
        ASSERT_NE(list, nullptr);
        ASSERT_STREQ(current_name().c_str(), current);
    }
    AssetItem* named(const wchar_t* n) { return asset_find_by_name(list, 0, n); }
    std::wstring current_name()
    {
        AssetItem* it = swatch_current_index >= 0 ? asset_find_by_id(list, swatch_current_id) : nullptr;
        return it ? it->name : L"(none)";
    }
    bool file_exists(const wchar_t* n)
    {
        return GetFileAttributesW((swatches + L"\\" + n + L".nevswat").c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    AssetList* list = nullptr;
};

TEST_F(CurrentSwatches, DeletingTheCurrentSetMovesToTheNextThenThePreviousThenNone)
{
    start_with({L"a", L"b", L"c"}, L"b");
    swatch_item_delete(named(L"b"));
    EXPECT_EQ(current_name(), L"c") << "the next item";
    EXPECT_FALSE(file_exists(L"b"));
    EXPECT_EQ(named(L"b"), nullptr);
    swatch_item_delete(named(L"c"));
    EXPECT_EQ(current_name(), L"a") << "the last one goes back to its previous item";
    EXPECT_STREQ(app_settings.swatname, L"a");
    // Deleting a set that is not current leaves the current one.
    put(swatches + L"\\z.nevswat", "");
    AssetItem* z = asset_item_create(list, &list->unorganized, 0, swatches.c_str(), L"z", L".nevswat");
    ASSERT_NE(z, nullptr);
    swatch_item_delete(z);
    EXPECT_EQ(current_name(), L"a");
    // Alone in its group: nothing is current afterwards.
    swatch_item_delete(named(L"a"));
    EXPECT_EQ(current_name(), L"(none)");
    EXPECT_EQ(swatch_current, nullptr);
    EXPECT_STREQ(app_settings.swatname, L"");
    EXPECT_EQ(swatch_grid_count(), 0);
}

TEST_F(CurrentSwatches, DeletingMarkedSetsMovesTheCurrentOneToTheNearestUnmarked)
{
    struct Case {
        const char* marked; // one letter per marked set of a..e
        const wchar_t* current;
        const wchar_t* after;
    };
    const Case cases[] = {
        {"c", L"c", L"d"},       // the following item first
        {"cde", L"c", L"b"},     // then the preceding ones
        {"bcd", L"c", L"e"},     // the following search passes marked items
        {"abcde", L"c", L"(none)"},
        {"ab", L"c", L"c"},      // the current set is not marked: it stays
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.marked);
        start_with({L"a", L"b", L"c", L"d", L"e"}, k.current);
        for (const char* m = k.marked; *m; m++) {
            const wchar_t n[2] = {(wchar_t)*m, 0};
            named(n)->marked = 1;
        }
        swatch_group_delete_marked(&list->unorganized);
        EXPECT_EQ(current_name(), k.after);
        for (const wchar_t* n : {L"a", L"b", L"c", L"d", L"e"})
            EXPECT_EQ(file_exists(n), strchr(k.marked, (char)n[0]) == nullptr) << (char)n[0];
        user_assets_term();
        for (const wchar_t* n : {L"a", L"b", L"c", L"d", L"e"}) DeleteFileW((swatches + L"\\" + n + L".nevswat").c_str());
        DeleteFileW((swatches + L"\\_0.nevaset").c_str());
    }
}

TEST_F(CurrentSwatches, ANewSetBecomesCurrentAndARenameMovesTheRememberedNameOnlyForTheCurrentSet)
{
    start_with({L"a", L"b"}, L"b");
    MaterialRequest r = {};
    wcscpy(r.name, L"Fresh");
    const u64 before = sys_time_now();
    AssetItem* made = swatch_item_new(&list->unorganized, &r);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->group, &list->unorganized);
    EXPECT_GE(made->time, before);
    EXPECT_EQ(current_name(), L"Fresh");
    EXPECT_STREQ(app_settings.swatname, L"Fresh");
    ASSERT_NE(swatch_current, nullptr);
    EXPECT_EQ(swatch_current->capacity, 72);
    // A taken name or no group makes nothing.
    MaterialRequest again = {};
    wcscpy(again.name, L"a");
    EXPECT_EQ(swatch_item_new(&list->unorganized, &again), nullptr);
    wcscpy(again.name, L"other");
    EXPECT_EQ(swatch_item_new(nullptr, &again), nullptr);
    EXPECT_EQ(named(L"other"), nullptr);

    RenameRequest rr = {};
    rr.item = named(L"a");
    EXPECT_EQ(swatch_item_rename(&rr, L"a2"), 0u);
    EXPECT_TRUE(file_exists(L"a2"));
    EXPECT_STREQ(app_settings.swatname, L"Fresh") << "not the current set";
    // The current set has no file yet: the rename still renames it.
    rr.item = named(L"Fresh");
    EXPECT_EQ(swatch_item_rename(&rr, L"Fresher"), 0u);
    EXPECT_STREQ(app_settings.swatname, L"Fresher");
    EXPECT_EQ(current_name(), L"Fresher");
    // The changed set is written under its new name.
    swatch_mark_modified(swatch_current);
    swatch_items_save();
    EXPECT_TRUE(file_exists(L"Fresher"));
}

// While a brush stroke holds the drag slot, or a modal operation runs, no
// change happens: no new set, no deletion, no other current set.
TEST_F(CurrentSwatches, NothingChangesDuringAStrokeOrAModalOperation)
{
    start_with({L"a", L"b"}, L"b");
    for (int busy = 0; busy < 2; busy++) {
        SCOPED_TRACE(busy ? "modal operation" : "brush stroke");
        Session* stroke = nullptr;
        if (busy == 0) {
            ASSERT_EQ(session_drag_begin(&current_drag_session, nullptr, nullptr, nullptr, nullptr,
                                         SESSION_KIND_BRUSH_STROKE, nullptr, nullptr, 0, nullptr),
                      0);
            stroke = current_drag_session;
            ASSERT_NE(stroke, nullptr);
        } else {
            app_state.modal_op_active = 5;
        }
        MaterialRequest r = {};
        wcscpy(r.name, L"New");
        EXPECT_EQ(swatch_item_new(&list->unorganized, &r), nullptr);
        EXPECT_EQ(named(L"New"), nullptr);
        swatch_item_delete(named(L"b"));
        named(L"a")->marked = 1;
        swatch_group_delete_marked(&list->unorganized);
        named(L"a")->marked = 0;
        swatch_current_set(named(L"a"));
        RenameRequest rr = {};
        rr.item = named(L"b");
        EXPECT_EQ(swatch_item_rename(&rr, L"b2"), (ErrorCode)ERROR_OUTOFMEMORY);
        EXPECT_TRUE(file_exists(L"a") && file_exists(L"b"));
        EXPECT_EQ(current_name(), L"b");
        // A change that ran would have ended the stroke with its session.
        if (busy == 0) {
            EXPECT_EQ(current_drag_session, stroke);
            EXPECT_EQ(session_drag_end(&current_drag_session), 0);
        }
        app_state.modal_op_active = 0;
    }
    // Idle again: the change goes through.
    swatch_current_set(named(L"a"));
    EXPECT_EQ(current_name(), L"a");
}

// The grid's cell count from the last used cell and the cell size.
TEST_F(CurrentSwatches, TheGridFitsTheUsedCellsWithTwoSpareRows)
{
    start_with({L"a"}, L"a");
    struct Case {
        i32 mode;
        i32 capacity; // before
        i32 used;     // index of the one used cell, -1 none
        i32 expected;
    };
    const Case cases[] = {
        {0, 72, -1, 72},    {0, 144, 72, 120}, {0, 72, 71, 96},  {0, 240, 3, 72},
        {1, 200, 100, 140}, {2, 200, -1, 128}, {7, 300, 23, 72}, {0, 8100, 8063, 8064},
        {0, 8100, 7990, 7999}, // spare rows would pass the limit: it stops below
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " used " << k.used);
        ASSERT_EQ(swatch_set_reset(swatch_current, k.capacity, k.mode), 0u);
        if (k.used >= 0) {
            ASSERT_NE(swatch_slot_put(swatch_current, k.used, 1, 2, 3, 0, 1), nullptr);
        }
        if (k.used == 72) {
            ASSERT_NE(swatch_slot_put(swatch_current, 5, 9, 9, 9, 0, 1), nullptr);
        }
        swatch_grid_fit();
        EXPECT_EQ(swatch_current->capacity, k.expected);
        EXPECT_EQ(swatch_grid_count(), k.expected);
        if (k.used >= 0) {
            ASSERT_NE(swatch_current->slots[k.used], nullptr) << "the used cell is kept";
            EXPECT_EQ(swatch_current->slots[k.used]->c1, 2);
        }
        i32 filled = 0;
        for (i32 i = 0; i < swatch_current->capacity; i++) filled += swatch_current->slots[i] != nullptr;
        EXPECT_EQ(filled, (k.used >= 0) + (k.used == 72));
    }
    EXPECT_EQ(swatch_grid_mode(swatch_current), 0);
    EXPECT_EQ(swatch_grid_mode(nullptr), 0);
}

// A set fitted near the limit is saved with a capacity its file can name,
// so it reads back with its last cell.
TEST_F(CurrentSwatches, ASetFittedNearTheLimitReadsBack)
{
    start_with({L"a"}, L"a");
    ASSERT_EQ(swatch_set_reset(swatch_current, 8100, 0), 0u);
    ASSERT_NE(swatch_slot_put(swatch_current, 7990, 1, 2, 3, 0, 1), nullptr);
    swatch_grid_fit();
    ASSERT_LT(swatch_current->capacity, SWATCH_CAPACITY_LIMIT);
    const std::wstring path = dir.path() + L"\\near.nevswat";
    ASSERT_EQ(swatch_write(swatch_current, path.c_str(), nullptr), 0u);
    SwatchSet* back = swatch_set_create(0, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(swatch_read(back, path.c_str()), 0u);
    EXPECT_EQ(back->capacity, swatch_current->capacity);
    ASSERT_GT(back->capacity, 7990);
    ASSERT_NE(back->slots[7990], nullptr);
    EXPECT_EQ(back->slots[7990]->c1, 2);
    swatch_set_free(&back);
}

// A set as large as a file can name, changed to each cell size with its
// last used cell anywhere near the limit: the grid keeps every cell (the
// empty ones empty), stays below the limit with its spare rows where they
// fit, and the application's own save writes a file that reads back cell
// for cell in that size.
TEST_F(CurrentSwatches, EverySizeOfASetNearTheLimitSavesAndReadsBackCellForCell)
{
    start_with({L"a"}, L"a");
    SwatchSet* back = swatch_set_create(0, 0);
    ASSERT_NE(back, nullptr);
    const std::wstring path = swatches + L"\\a.nevswat";
    for (i32 mode = 0; mode < 3; mode++) {
        i32 columns, rows;
        swatch_mode_grid(mode, &columns, &rows);
        // Around each size's last count whose two spare rows still fit
        // (7936, 7952, 7968 for sizes 2, 1, 0), and up to the last cell a
        // file can hold.
        for (i32 last : {7900, 7935, 7936, 7937, 7951, 7952, 7953, 7967, 7968, 7969, 7979, 7980, 7991, 7992, 7997,
                         7998}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " last used cell " << last);
            // The set as read from a file naming the largest capacity, in
            // another size; the size command refits it.
            ASSERT_EQ(swatch_set_reset(swatch_current, SWATCH_CAPACITY_LIMIT - 1, (mode + 1) % 3), 0u);
            swatch_grid_set_count(swatch_current->capacity); // as its selection shows it
            auto used = [&](i32 i) { return i == last || (i % 7 != 3 && i < last); };
            for (i32 i = 0; i <= last; i++) {
                if (!used(i)) continue;
                SwatchSlot* s = swatch_slot_put(swatch_current, i, (u16)i, (u16)(i * 3), (u16)(i ^ 0x5A5A), (u16)mode, 1);
                ASSERT_NE(s, nullptr);
                if (i % 997 == 0 || i == last) swprintf(s->name, SWATCH_NAME_MAX + 1, L"cell %d", (int)i);
            }
            cmd_swatch_size(0x201DD + (u32)mode, nullptr, nullptr);
            ASSERT_EQ(swatch_current->mode, mode);
            const i32 capacity = swatch_current->capacity;
            ASSERT_GT(capacity, last);
            ASSERT_LT(capacity, SWATCH_CAPACITY_LIMIT);
            EXPECT_EQ(swatch_grid_count(), capacity);
            // Two spare rows after the last used cell, unless the limit stops them.
            if (capacity != SWATCH_CAPACITY_LIMIT - 1) {
                EXPECT_GE(capacity - (last + 1), 2 * columns);
            }
            swatch_items_save();
            ASSERT_EQ(swatch_current->modified, 0) << "the save ran";
            ASSERT_EQ(swatch_read(back, path.c_str()), 0u);
            ASSERT_EQ(back->capacity, capacity);
            EXPECT_EQ(back->mode, mode);
            for (i32 i = 0; i < capacity; i++) {
                const SwatchSlot* s = back->slots[i];
                if (!used(i)) {
                    ASSERT_EQ(s, nullptr) << i;
                    continue;
                }
                ASSERT_NE(s, nullptr) << i;
                const SwatchSlot* w = swatch_current->slots[i];
                ASSERT_TRUE(s->c0 == w->c0 && s->c1 == w->c1 && s->c2 == w->c2 && s->c3 == w->c3 && s->kind == 1)
                    << i;
                ASSERT_STREQ(s->name, w->name) << i;
            }
        }
    }
    swatch_set_free(&back);
}

} // namespace

namespace {

// The swatch size command changes the current set's cell size: the set is
// marked changed and its cells are laid out for the new size.
TEST_F(CurrentSwatches, TheSwatchSizeCommandRefitsTheCurrentSet)
{
    start_with({L"a"}, L"a");
    ASSERT_NE(swatch_slot_put(swatch_current, 70, 1, 2, 3, 0, 1), nullptr);
    swatch_grid_fit();
    ASSERT_EQ(swatch_current->capacity, 96);
    swatch_current->modified = 0;
    const u32 middle = 0x201DD + 1; // the middle cell size
    cmd_swatch_size(middle, nullptr, nullptr);
    EXPECT_EQ(swatch_size_current(), 1u);
    EXPECT_EQ(swatch_current->mode, 1);
    EXPECT_EQ(swatch_current->modified, 1);
    EXPECT_EQ(swatch_current->capacity, 112); // 71 cells: 84 in double rows of 28, then a spare double row
    EXPECT_EQ(swatch_grid_count(), 112);
    ASSERT_NE(swatch_current->slots[70], nullptr);
}

} // namespace

namespace {

// A set file whose cell size is none of the three (a crafted mode word): the
// reader sizes the set as a large-cell set, and choosing it makes it a
// small-cell set, as the grid shows every mode above 2. The set then holds
// the small cells' grid (16 columns, two spare double rows after its last
// used cell), is marked changed and is saved and read back so.
TEST_F(CurrentSwatches, ACellSizeOutOfRangeIsReadAsSmallCellsLaidOutForThem)
{
    struct Case {
        const wchar_t* name;
        u16 mode;
    } const cases[] = {{L"m3", 3}, {L"m7", 7}, {L"mffff", 0xFFFF}};
    for (const Case& k : cases) {
        SwatchSet* set = swatch_set_create(144, 0);
        ASSERT_NE(set, nullptr);
        ASSERT_NE(swatch_slot_put(set, 5, 1, 2, 3, 0, 1), nullptr);
        ASSERT_NE(swatch_slot_put(set, 100, 4, 5, 6, 0, 1), nullptr);
        const std::wstring path = swatches + L"\\" + k.name + L".nevswat";
        ASSERT_EQ(swatch_write(set, path.c_str(), nullptr), 0u);
        swatch_set_free(&set);
        std::vector<u8> b = read_whole_file(path);
        ASSERT_GE(b.size(), 32u);
        b[24] = (u8)k.mode;
        b[25] = (u8)(k.mode >> 8);
        write_whole_file(path, b);
    }
    start_with({L"a"}, L"a");
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode word " << k.mode);
        SwatchSet* read = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(swatch_read(read, (swatches + L"\\" + k.name + L".nevswat").c_str()), 0u);
        EXPECT_EQ(read->capacity, 144) << "the reader lays out large cells: 101 cells in double rows of 24, and two spare rows";
        swatch_set_free(&read);

        AssetItem* item = asset_find_by_name(list, 0, k.name);
        ASSERT_NE(item, nullptr) << "the folder's file is listed at the start";
        swatch_current_set(item);
        ASSERT_EQ(current_name(), k.name);
        ASSERT_NE(swatch_current, nullptr);
        EXPECT_EQ(swatch_current->mode, 2);
        EXPECT_EQ(swatch_size_current(), 2u);
        EXPECT_EQ(swatch_current->modified, 1) << "the mode changed";
        // 101 cells: 128 in double rows of 32, then a spare double row.
        EXPECT_EQ(swatch_current->capacity, 160);
        EXPECT_EQ(swatch_grid_count(), 160);
        ASSERT_NE(swatch_current->slots[5], nullptr);
        ASSERT_NE(swatch_current->slots[100], nullptr);
        EXPECT_EQ(swatch_current->slots[100]->c2, 6);
    }
    swatch_items_save();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode word " << k.mode);
        SwatchSet* back = swatch_set_create(SWATCH_DEFAULT_CAPACITY, 0);
        ASSERT_NE(back, nullptr);
        ASSERT_EQ(swatch_read(back, (swatches + L"\\" + k.name + L".nevswat").c_str()), 0u);
        EXPECT_EQ(back->mode, 2);
        EXPECT_EQ(back->capacity, 160);
        EXPECT_NE(back->slots[100], nullptr);
        swatch_set_free(&back);
    }
}

// The neighbour of a deleted current set cannot be loaded (a newer file):
// no set is current afterwards, rather than the one deleted.
TEST_F(CurrentSwatches, AnUnloadableNeighbourLeavesNoCurrentSet)
{
    start_with({L"a", L"b"}, L"a");
    put(swatches + L"\\b.nevswat", std::string("NEV-SWATCH-TYPE1") + std::string(32, '\0'));
    swatch_item_delete(named(L"a"));
    EXPECT_EQ(named(L"a"), nullptr);
    EXPECT_EQ(current_name(), L"(none)");
    EXPECT_EQ(swatch_current, nullptr);
    EXPECT_STREQ(app_settings.swatname, L"");
    EXPECT_EQ(swatch_grid_count(), 0);
    EXPECT_TRUE(file_exists(L"b")) << "the newer file is left alone";
}

} // namespace

namespace {

// A remembered name from the settings file that names another folder: the
// set made at start stays in the swatch folder, under the default name.
TEST_F(UserAssets, ARememberedNameReachingOutsideTheFolderMakesTheDefaultSet)
{
    for (const wchar_t* remembered : {L"..\\escaped", L"../escaped", L"sub\\x", L"NUL", L"com1"}) {
        SCOPED_TRACE(testing::Message() << remembered);
        ASSERT_EQ(swatch_current_init(remembered), 0);
        AssetList* list = user_swatch_list();
        ASSERT_NE(list, nullptr);
        AssetItem* current = asset_find_by_id(list, swatch_current_id);
        ASSERT_NE(current, nullptr);
        EXPECT_STREQ(current->name, L"Swatches1");
        EXPECT_STREQ(app_settings.swatname, L"Swatches1");
        swatch_mark_modified(swatch_current);
        swatch_items_save();
        EXPECT_NE(GetFileAttributesW((swatches + L"\\Swatches1.nevswat").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetFileAttributesW((dir.path() + L"\\escaped.nevswat").c_str()), INVALID_FILE_ATTRIBUTES);
        user_assets_term();
        DeleteFileW((swatches + L"\\Swatches1.nevswat").c_str());
        DeleteFileW((swatches + L"\\_0.nevaset").c_str());
    }
}

// New and renamed sets keep to plain file names of the swatch folder, and a
// new set never takes the file of another one: file names ignore case.
TEST_F(CurrentSwatches, NewAndRenamedSetsKeepToFreeNamesOfTheFolder)
{
    start_with({L"a", L"b"}, L"b");
    const std::vector<u8> before = read_whole_file(swatches + L"\\a.nevswat");
    for (const wchar_t* bad : {L"A", L"..\\out", L"../out", L"x\\y", L"..", L"", L"con", L"LPT1", L"tab\there"}) {
        SCOPED_TRACE(testing::Message() << "[" << bad << "]");
        MaterialRequest r = {};
        wcscpy(r.name, bad);
        EXPECT_EQ(swatch_item_new(&list->unorganized, &r), nullptr);
        EXPECT_EQ(current_name(), L"b");
        RenameRequest rr = {};
        rr.item = named(L"b");
        EXPECT_NE(swatch_item_rename(&rr, bad), 0u);
        EXPECT_EQ(named(L"b"), rr.item);
        EXPECT_TRUE(file_exists(L"b"));
    }
    swatch_mark_modified(swatch_current);
    swatch_items_save();
    EXPECT_EQ(read_whole_file(swatches + L"\\a.nevswat"), before) << "the other set's file is untouched";
    EXPECT_EQ(GetFileAttributesW((dir.path() + L"\\out.nevswat").c_str()), INVALID_FILE_ATTRIBUTES);
    // Only the case of its own name changes: that rename is taken.
    RenameRequest rr = {};
    rr.item = named(L"b");
    EXPECT_EQ(swatch_item_rename(&rr, L"B"), 0u);
    EXPECT_EQ(current_name(), L"B");
}

} // namespace

namespace {

// A set made in this run has no file until it is saved: another set renamed
// to its name, or made with it in another case, would share that file and
// one of the two would be lost at the save.
TEST_F(CurrentSwatches, ANameOfAnUnsavedSetIsTakenInAnyCase)
{
    start_with({L"a", L"b"}, L"b");
    MaterialRequest r = {};
    wcscpy(r.name, L"Fresh");
    ASSERT_NE(swatch_item_new(&list->unorganized, &r), nullptr);
    ASSERT_FALSE(file_exists(L"Fresh"));
    MaterialRequest again = {};
    wcscpy(again.name, L"FRESH");
    EXPECT_EQ(swatch_item_new(&list->unorganized, &again), nullptr);
    for (const wchar_t* taken : {L"Fresh", L"fresh", L"B"}) {
        SCOPED_TRACE(testing::Message() << taken);
        RenameRequest rr = {};
        rr.item = named(L"a");
        EXPECT_NE(swatch_item_rename(&rr, taken), 0u);
        EXPECT_EQ(named(L"a"), rr.item);
        EXPECT_TRUE(file_exists(L"a"));
    }
    // The set's own name in another case is still its own.
    RenameRequest rr = {};
    rr.item = named(L"Fresh");
    EXPECT_EQ(swatch_item_rename(&rr, L"fresh"), 0u);
    EXPECT_STREQ(app_settings.swatname, L"fresh");
}

} // namespace
