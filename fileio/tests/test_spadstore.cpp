// Scratch pads as assets, through the session thread: a pad without files
// is made empty and silently, a broken main file falls back to the safety
// copy (reported with code 0) and the next save leaves that copy alone, a
// newer file is reported and not loaded, an unchanged pad is not written,
// a changed one moves the old file to the safety copy, and selecting the
// loaded pad only runs the reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brush/asset.h"
#include "document/canvas.h"
#include "document/session.h"
#include "document/tests/session_fixture.h"
#include "fileio/filejob.h"
#include "fileio/spad.h"
#include "fileio/tests/nev2_fixture.h"
#include "foundation/afio.h"
#include "foundation/fileos.h"
#include "history/store.h"
#include "history/tests/support/histtest.h"

namespace {

::testing::Environment* const env = ::testing::AddGlobalTestEnvironment(new HistoryFileEnvironment);

struct SpadStore : Nev2Fixture {
    AssetList* list = nullptr;
    static inline std::vector<std::pair<std::wstring, ErrorCode>> boxes;
    static inline std::vector<Canvas*> shown;
    void SetUp() override
    {
        Nev2Fixture::SetUp();
        history_store_set_root((dir.path() + L"\\hisdata").c_str());
        CreateDirectoryW(dir.file(L"bak").c_str(), nullptr);
        spad_set_folder(dir.path().c_str());
        ASSERT_EQ(session_system_start(), 0);
        session_set_main_window(nullptr);
        list = asset_list_create(2, spad_free, dir.path().c_str());
        boxes.clear();
        shown.clear();
        file_job_hooks.data_file_error_box = [](const wchar_t* subject, ErrorCode code) {
            boxes.emplace_back(subject, code);
        };
        spad_hooks.view_width = [] { return 200; };
        spad_hooks.view_set_canvas = [](Canvas* c) { shown.push_back(c); };
    }
    void TearDown() override
    {
        asset_list_destroy(&list);
        session_system_shutdown();
        session_system_stop();
        file_job_hooks.data_file_error_box = nullptr;
        spad_hooks = {};
        spad_set_folder(L"");
        Nev2Fixture::TearDown();
    }
    AssetItem* item(const wchar_t* name) { return asset_item_create(list, nullptr, 0, dir.path().c_str(), name, L".nevspad"); }
    std::wstring main_file(const wchar_t* n) { return dir.file((std::wstring(n) + L".nevspad").c_str()); }
    std::wstring bak_file(const wchar_t* n) { return dir.file((std::wstring(L"bak\\") + n + L".nevspad").c_str()); }
    bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }
    // A pad file of 2 x 1 tiles whose first tile is opaque grey v.
    void put(const std::wstring& path, u16 v)
    {
        std::vector<u64> px(64 * 32, 0);
        const u64 grey = 0x4000000000000000ull | (u64)v << 32 | (u64)v << 16 | v;
        for (i32 y = 0; y < 32; y++)
            for (i32 x = 0; x < 32; x++) px[(size_t)y * 64 + x] = grey;
        ASSERT_EQ(spad_create_from_image(px.data(), 64, 2, 1, path.c_str()), 0);
    }
    u64 pixel(Canvas* c, i32 x, i32 y) { return tilegrid_read_pixel(c->current_layer->levels[0], x, y); }
    void write_junk(const std::wstring& path)
    {
        FILE* f = _wfopen(path.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fputs("NEV-SOMETHING---ELSE-ENTIRELY-0123456789", f);
        fclose(f);
    }
};

TEST_F(SpadStore, NoFilesGiveAnEmptyOneLayerPadSilently)
{
    AssetItem* it = item(L"fresh");
    spad_select(it);
    auto* c = (Canvas*)it->data;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(spad_current_canvas, c);
    EXPECT_EQ(spad_current_id, it->id);
    EXPECT_EQ(shown, std::vector<Canvas*>{c});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(c->width, 200);
    EXPECT_EQ(c->format.resolution, 1857713u);
    ASSERT_NE(c->current_layer, nullptr);
    EXPECT_EQ(c->layers.first, c->layers.last);
    EXPECT_EQ(c->spad_restored, 1);
    EXPECT_NE(it->time, 0u);
    // The restored pad is written at the next save, without a safety copy.
    spad_save_if_modified(it);
    EXPECT_TRUE(exists(main_file(L"fresh")));
    EXPECT_FALSE(exists(bak_file(L"fresh")));
    EXPECT_EQ(c->spad_restored, 0);
    EXPECT_FALSE(spad_needs_save(c));
}

// The shown pad freed (its item reloaded or dropped): the view lets go of
// it first; freeing a pad that is not shown leaves the view alone.
TEST_F(SpadStore, FreeingTheShownPadTakesItOffTheView)
{
    AssetItem* a = item(L"first");
    AssetItem* b = item(L"second");
    spad_select(a);
    spad_select(b);
    auto* ca = (Canvas*)a->data;
    auto* cb = (Canvas*)b->data;
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    ASSERT_EQ(shown.back(), cb);
    const size_t calls = shown.size();
    a->data = nullptr;
    spad_free(ca);
    EXPECT_EQ(shown.size(), calls) << "a pad not shown";
    EXPECT_EQ(spad_current_canvas, cb);
    b->data = nullptr;
    spad_free(cb);
    EXPECT_EQ(spad_current_canvas, nullptr);
    ASSERT_EQ(shown.size(), calls + 1);
    EXPECT_EQ(shown.back(), nullptr);
}

TEST_F(SpadStore, BrokenMainFileFallsBackToTheSafetyCopy)
{
    write_junk(main_file(L"p"));
    put(bak_file(L"p"), 0x1000);
    const std::vector<u8> copy = read_whole_file(bak_file(L"p"));
    AssetItem* it = item(L"p");
    spad_select(it);
    auto* c = (Canvas*)it->data;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(pixel(c, 3, 3) & 0xFFFF, 0x1000u);
    EXPECT_EQ(c->spad_restored, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, bak_file(L"p"));
    EXPECT_EQ(boxes[0].second, 0u);
    spad_save_if_modified(it);
    EXPECT_EQ(read_whole_file(bak_file(L"p")), copy); // not replaced by the broken file
    std::vector<u8> main = read_whole_file(main_file(L"p"));
    ASSERT_GE(main.size(), 16u);
    EXPECT_EQ(std::string(main.begin(), main.begin() + 16), SPAD_MAGIC);
}

TEST_F(SpadStore, BothBrokenDeleteTheCopyAndNewerFilesAreNotLoaded)
{
    write_junk(main_file(L"b"));
    write_junk(bak_file(L"b"));
    AssetItem* b = item(L"b");
    spad_select(b);
    ASSERT_NE(b->data, nullptr);
    EXPECT_FALSE(exists(bak_file(L"b")));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, Error_FioSpadSignature);

    // A newer revision: reported, no fall-back, nothing loaded.
    put(main_file(L"n"), 0x1000);
    std::vector<u8> bytes = read_whole_file(main_file(L"n"));
    memcpy(bytes.data(), "NEV-SPAD---TYPE7", 16);
    FILE* f = _wfopen(main_file(L"n").c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    put(bak_file(L"n"), 0x2000);
    boxes.clear();
    AssetItem* n = item(L"n");
    spad_select(n);
    EXPECT_EQ(n->data, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].second, Error_FioSpadNewVer);
    EXPECT_EQ(boxes[0].first, main_file(L"n"));
}

TEST_F(SpadStore, OnlyChangedPadsAreWrittenAndTheOldFileBecomesTheCopy)
{
    put(main_file(L"m"), 0x1000);
    AssetItem* it = item(L"m");
    spad_select(it);
    auto* c = (Canvas*)it->data;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(spad_needs_save(c));
    const std::vector<u8> old = read_whole_file(main_file(L"m"));
    // Unchanged: not written, no copy made.
    spad_save_if_modified(it);
    EXPECT_FALSE(exists(bak_file(L"m")));
    // A new current step: the pad is saved and the old file kept as the copy.
    c->current_step_id = c->spad_saved_step + 1;
    EXPECT_TRUE(spad_needs_save(c));
    spad_save_if_modified(it);
    EXPECT_EQ(read_whole_file(bak_file(L"m")), old);
    EXPECT_TRUE(exists(main_file(L"m")));
    EXPECT_FALSE(spad_needs_save(c));

    // Selecting the loaded pad runs only the reply; none clears the view.
    shown.clear();
    spad_select(it);
    EXPECT_EQ(it->data, (void*)c);
    spad_select(nullptr);
    EXPECT_EQ(spad_current_canvas, nullptr);
    EXPECT_EQ(spad_current_id, (u32)-1);
    EXPECT_EQ(shown, (std::vector<Canvas*>{c, nullptr}));
}

// Saves that fail one after another never touch the safety copy made by the
// first: it is the last good file on disk until a save succeeds.
TEST_F(SpadStore, FailedSavesKeepTheLastGoodSafetyCopy)
{
    put(main_file(L"f"), 0x1000);
    AssetItem* it = item(L"f");
    spad_select(it);
    auto* c = (Canvas*)it->data;
    ASSERT_NE(c, nullptr);
    const std::vector<u8> good = read_whole_file(main_file(L"f"));
    FileOsFault f = {};
    f.kind = FILEOS_FAULT_FAIL;
    f.nth_write = 1;
    f.error = ERROR_WRITE_FAULT;
    f.path_filter = L"f.nevspad";
    for (int attempt = 0; attempt < 2; ++attempt) {
        c->current_step_id = c->spad_saved_step + 1;
        fileos_fault_arm(&f);
        spad_save_if_modified(it);
        const int acted = fileos_fault_triggered();
        fileos_fault_disarm();
        ASSERT_EQ(acted, 1) << attempt;
        EXPECT_TRUE(spad_needs_save(c)) << attempt;
        EXPECT_EQ(read_whole_file(bak_file(L"f")), good) << attempt;
    }
    // The next save that works writes the pad and still leaves that copy.
    spad_save_if_modified(it);
    EXPECT_FALSE(spad_needs_save(c));
    EXPECT_EQ(read_whole_file(bak_file(L"f")), good);
    std::vector<u8> main = read_whole_file(main_file(L"f"));
    ASSERT_GE(main.size(), 16u);
    EXPECT_EQ(std::string(main.begin(), main.begin() + 16), SPAD_MAGIC);
}

} // namespace
