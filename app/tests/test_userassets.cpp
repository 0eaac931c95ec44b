// The shell's swatch sets and scratch pads: their lists load the folder's
// arrangement files at start (the set chosen by name wherever it is
// arranged), and the settings save writes the arrangement back.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/appinit.h"
#include "app/settings.h"
#include "app/tests/ui_pump.h"
#include "app/userassets.h"
#include "brush/asset.h"
#include "document/session.h"
#include "fileio/swatch.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/ui.h"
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
