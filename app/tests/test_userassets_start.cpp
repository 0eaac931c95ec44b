// The current swatch set and scratch pad in the running program: a first
// start without any swatch file makes the remembered set in the
// unorganized group (and the exit writes it), the scratch pads keep their
// current one valid through a new pad and deletions, and a first start that
// imports the first generation's settings lists its palettes.
#include "app/tests/program_run.h"

#include "app/appinit.h"
#include "app/assetops.h"
#include "app/materials.h"
#include "app/settingsimport.h"
#include "app/matlists.h"
#include "app/userassets.h"
#include "brush/asset.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/vfs.h"
#include "ui/panels.h"

namespace {

bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST_F(ProgramRun, AFirstStartMakesTheRememberedSwatchSetInTheUnorganizedGroup)
{
    std::wstring name;
    bool unorganized = false;
    i32 cells = -1;
    run([&] {
        AssetList* list = user_swatch_list();
        ASSERT_NE(list, nullptr);
        ASSERT_NE(swatch_current, nullptr);
        AssetItem* current = asset_find_by_id(list, swatch_current_id);
        ASSERT_NE(current, nullptr);
        name = current->name;
        unorganized = current->group == &list->unorganized;
        cells = swatch_grid_count();
    });
    EXPECT_EQ(name, L"Swatches1");
    EXPECT_TRUE(unorganized);
    EXPECT_EQ(cells, 72);
    // Made at this start: the exit writes it and its place in the arrangement.
    EXPECT_TRUE(exists(data.path() + L"\\settings\\swatch\\Swatches1.nevswat"));
    std::vector<u8> set = read_whole_file(data.path() + L"\\settings\\swatch\\_0.nevaset");
    EXPECT_NE(std::string(set.begin(), set.end()).find("swat,Swatches1\n"), std::string::npos);
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
}

TEST_F(ProgramRun, DeletingTheCurrentScratchPadMovesToItsNeighbourOrToNone)
{
    std::vector<std::wstring> seen;
    run([&] {
        ASSERT_NE(scratchpad_list, nullptr);
        AssetGroup* group = &scratchpad_list->unorganized;
        ASSERT_NE(spad_current_canvas, nullptr);
        auto current = [] {
            AssetItem* it = spad_current_id != (u32)-1 ? asset_find_by_id(scratchpad_list, spad_current_id) : nullptr;
            return std::wstring(it ? it->name : L"(none)");
        };
        seen.push_back(current());
        MaterialRequest r = {};
        wcscpy(r.name, L"Second");
        AssetItem* second = scratchpad_item_new(group, &r);
        ASSERT_NE(second, nullptr);
        seen.push_back(current());
        EXPECT_EQ(spad_current_canvas, (Canvas*)second->data);
        EXPECT_STREQ(app_settings.spadname, L"Second");
        // The last item of the group: the choice goes back to its previous one.
        scratchpad_item_delete(second);
        seen.push_back(current());
        EXPECT_STREQ(app_settings.spadname, L"ScratchPad1");
        scratchpad_item_delete(asset_first_item(scratchpad_list));
        seen.push_back(current());
        EXPECT_EQ(spad_current_canvas, nullptr);
    });
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"ScratchPad1", L"Second", L"ScratchPad1", L"(none)"}));
    EXPECT_FALSE(exists(data.path() + L"\\settings\\scratchpad\\Second.nevspad"));
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
}

} // namespace

namespace {

// The first start with the first generation chosen: its user's palette is
// one of the swatch sets the program lists, and the import source is
// closed by the settings save at the end.
TEST_F(ProgramRun, AFirstStartWithTheFirstGenerationChosenListsItsUsersPalette)
{
    ScratchDir v1;
    {
        VfsContainer* c = nullptr;
        ASSERT_EQ(vfs_open(&c, CREATE_NEW, 0, VFS_WRITABLE, 4, 128, (v1.path() + L"\\nev.vmq").c_str()), 0u);
        ASSERT_EQ(vfs_mkdir(c, "/users"), 0u);
        ASSERT_EQ(vfs_mkdir(c, "/users/anna"), 0u);
        Fcb* f = nullptr;
        ASSERT_EQ(vfs_file_open(c, &f, CREATE_ALWAYS, 1, "/users/anna/palette"), 0u);
        const u32 colours[2] = {0xFF0000FF, 0};
        ASSERT_EQ(vfs_file_write(f, colours, sizeof colours), 0u);
        ASSERT_EQ(vfs_file_close(&f), 0u);
        ASSERT_EQ(vfs_close(&c), 0u);
    }
    static std::wstring folder;
    folder = v1.path();
    const AppInitHooks saved = app_init_hooks;
    app_init_hooks.import_dialog = [] {
        material_import = {};
        material_import.choice = 1;
        wcscpy(material_import.v1_folder, folder.c_str());
        return 1;
    };
    bool listed = false, source_open = false;
    run([&] {
        listed = asset_find_by_name(user_swatch_list(), 0, L"anna") != nullptr;
        source_open = settings_import_source != nullptr;
    });
    app_init_hooks = saved;
    material_import = {};
    EXPECT_TRUE(listed);
    EXPECT_TRUE(source_open) << "kept until the settings are saved";
    EXPECT_EQ(settings_import_source, nullptr);
    EXPECT_TRUE(exists(data.path() + L"\\settings\\swatch\\anna.nevswat"));
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
}

} // namespace
