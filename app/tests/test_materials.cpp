// The material store: the six lists read from their folders (shape images
// gathered by their Orders sections, built-in choices before the files, the
// tag of every kind), the tool template lists, the first filling of new
// material folders from "init" and an import source, and the program's
// start and end with a fresh user data folder.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/appinit.h"
#include "app/apptrace.h"
#include "app/assetops.h"
#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/layerattr.h"
#include "app/materials.h"
#include "app/matlists.h"
#include "app/notice.h"
#include "app/tests/canvas_steps.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_process.h"
#include "app/tests/program_view.h"
#include "brush/asset.h"
#include "brush/matbind.h"
#include "brush/preview.h"
#include "brush/toolrec.h"
#include "document/session.h"
#include "fileio/material.h"
#include "foundation/fileos.h"
#include "foundation/listmodel.h"
#include "foundation/msgtab.h"
#include "foundation/mem.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "tools/toolcurrent.h"
#include "tools/toolmaterials.h"
#include "foundation/tests/test_dirs.h"

namespace {

// The folder the native fixture step fills (and the orders check reads).
std::wstring fixtures() { return test_build_wpath(L"app/materials"); }

std::vector<u8> fixture(const wchar_t* name) { return read_whole_file(fixtures() + L"\\" + name); }

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> files_in(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

void put_ini(const std::wstring& path, const char* text)
{
    std::string t = text;
    write_whole_file(path, std::vector<u8>(t.begin(), t.end()));
}

// (order list, id) pairs of a shape's image table.
std::vector<std::pair<int, int>> table_of(const AssetItem* item)
{
    std::vector<std::pair<int, int>> out;
    for (u32 i = 0; i < item->image_count; i++) out.push_back({item->image_table[i][0], item->image_table[i][1]});
    return out;
}

std::vector<u32> ids_in_order(const AssetItem* item, u32 k)
{
    std::vector<u32> out;
    for (auto* s = (const AssetItem*)item->orders[k].first; s; s = s->next) out.push_back(s->id);
    return out;
}

std::vector<std::string> traces;
void trace_hook(const char* line) { traces.push_back(line); }

const u32 MATERIAL_FOLDERS[] = {UF_SCRATCHPAD, UF_PAPERTEX, UF_BRUSHFOM, UF_SCATTER, UF_BRUSHTEX};

// The user folders of the store in a scratch folder; every material folder
// new (with its marker) unless said otherwise, "init" beside them.
class Store : public ::testing::Test {
protected:
    ErrLogScratch log; // the reports of these tests stay out of later tests
    ScratchDir dir;
    std::wstring data, init;

    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        data = dir.path() + L"\\settings";
        init = dir.path() + L"\\init";
        static const struct {
            u32 index;
            const wchar_t* name;
        } FOLDERS[] = {{UF_SETTINGS, L""},          {UF_SWATCH, L"\\swatch"},
                       {UF_SCRATCHPAD, L"\\scratchpad"}, {UF_PAPERTEX, L"\\papertex"},
                       {UF_BRUSHFOM, L"\\brushfom"}, {UF_BRUSHFOM_BLOTMAP, L"\\brushfom\\blotmap"},
                       {UF_BRUSHFOM_BRISTLE, L"\\brushfom\\bristle"}, {UF_BRUSHFOM_BRSHAPE, L"\\brushfom\\brshape"},
                       {UF_SCATTER, L"\\scatter"},   {UF_BRUSHTEX, L"\\brushtex"}};
        for (const auto& f : FOLDERS) {
            const std::wstring p = data + f.name;
            wcscpy(user_folders[f.index], p.c_str());
            ASSERT_EQ(SHCreateDirectoryExW(nullptr, p.c_str(), nullptr), 0);
            CreateDirectoryW((p + L"\\bak").c_str(), nullptr);
        }
        for (u32 f : MATERIAL_FOLDERS) set_new(f, true);
        static const wchar_t* const INIT[] = {L"papertex", L"blotmap", L"bristle", L"brshape", L"scatter", L"brushtex"};
        for (u32 i = 0; i < 6; i++) {
            wcscpy(material_source_folders[i], (init + L"\\" + INIT[i]).c_str());
            ASSERT_EQ(SHCreateDirectoryExW(nullptr, material_source_folders[i], nullptr), 0);
        }
        material_import = {};
        traces.clear();
        app_trace_set_hook(trace_hook);
    }
    void TearDown() override
    {
        app_trace_set_hook(nullptr);
        material_registry_term();
        material_lists_destroy();
        material_import = {};
        for (auto& f : user_folders) f[0] = 0;
        for (auto& s : user_folder_states) s = 0;
        for (auto& f : material_source_folders) f[0] = 0;
        ui_string_table_term();
        err_clear_categories();
    }
    void set_new(u32 folder, bool is_new)
    {
        const std::wstring marker = std::wstring(user_folders[folder]) + L"\\underinit";
        if (is_new) write_whole_file(marker, {});
        else DeleteFileW(marker.c_str());
        user_folder_states[folder] = is_new ? 13 : 0;
    }
    std::wstring folder(u32 f) const { return user_folders[f]; }
    std::wstring source(u32 i) const { return material_source_folders[i]; }
};

// ---------------------------------------------------------------------------
// Lists and shape images

TEST_F(Store, BrushShapeImagesFollowTheirOrdersAndTheLimitsOfTheScan)
{
    const std::wstring shapes = folder(UF_BRUSHFOM_BRSHAPE);
    const std::vector<u8> bmp = fixture(L"shape.bmp");
    // Images 0, 1 and 7, with image 7 in the second order.
    put_ini(shapes + L"\\star.ini", "[Orders]\r\n2=7\r\n");
    for (const wchar_t* n : {L"star.bmp", L"star~1.bmp", L"star~7.bmp", L"star~ab.bmp", L"star~3x.bmp"})
        write_whole_file(shapes + L"\\" + n, bmp);
    // Sixteen images of one shape: fifteen are listed.
    put_ini(shapes + L"\\many.ini", "");
    write_whole_file(shapes + L"\\many.bmp", bmp);
    for (int i = 1; i <= 15; i++) write_whole_file(shapes + L"\\many~" + std::to_wstring(i) + L".bmp", bmp);
    // Images without their ".ini", and a name with "^".
    write_whole_file(shapes + L"\\lone.bmp", bmp);
    write_whole_file(shapes + L"\\lone~2.bmp", bmp);
    put_ini(shapes + L"\\hid^den.ini", "");
    write_whole_file(shapes + L"\\hid^den.bmp", bmp);

    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* star = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"star");
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(ids_in_order(star, 0), (std::vector<u32>{0, 1}));
    EXPECT_EQ(ids_in_order(star, 1), (std::vector<u32>{7}));
    EXPECT_TRUE(ids_in_order(star, 2).empty());
    EXPECT_EQ(table_of(star), (std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {1, 7}}));
    // Each sub-image names its own file.
    auto* seven = (const AssetItem*)star->orders[1].first;
    EXPECT_EQ(std::wstring(seven->path) + seven->ext, shapes + L"\\star~7.bmp");

    AssetItem* many = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"many");
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(asset_subimage_count(many), 15u);
    EXPECT_EQ(many->image_count, 15u);

    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"lone"), nullptr);
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"hid^den"), nullptr);
}

TEST_F(Store, ListsHaveTheirBuiltInChoicesBeforeTheirFilesAndWriteEachKindsTag)
{
    const std::vector<u8> bmp = fixture(L"grain.bmp");
    write_whole_file(folder(UF_BRUSHTEX) + L"\\grain.bmp", bmp);
    write_whole_file(folder(UF_BRUSHTEX) + L"\\canvas.bmp", bmp);
    ASSERT_EQ(brushtex_list_create(), 0);
    AssetItem* none = asset_find_by_id(brushtex_list, 0);
    AssetItem* paper = asset_find_by_id(brushtex_list, 1);
    ASSERT_NE(none, nullptr);
    ASSERT_NE(paper, nullptr);
    EXPECT_STREQ(msgtab_text(none->name_id), L"[ No Texture ]");
    EXPECT_STREQ(msgtab_text(paper->name_id), L"[ Layer Paper ]");
    EXPECT_EQ(paper->kind, 1u);
    std::vector<u32> file_ids;
    for (const wchar_t* n : {L"canvas", L"grain"}) {
        AssetItem* it = asset_find_by_name(brushtex_list, ASSET_KIND_BRUSH_TEXTURE, n);
        ASSERT_NE(it, nullptr) << n;
        file_ids.push_back(it->id);
    }
    std::sort(file_ids.begin(), file_ids.end());
    EXPECT_EQ(file_ids, (std::vector<u32>{2, 3}));

    // Brush forms gather three kinds from three subfolders; their set file
    // names each kind by its tag, in kind order.
    write_whole_file(folder(UF_BRUSHFOM_BLOTMAP) + L"\\b1.bmp", bmp);
    write_whole_file(folder(UF_BRUSHFOM_BRISTLE) + L"\\h1.bmp", fixture(L"hair.bmp"));
    put_ini(folder(UF_BRUSHFOM_BRSHAPE) + L"\\s1.ini", "");
    write_whole_file(folder(UF_BRUSHFOM_BRSHAPE) + L"\\s1.bmp", fixture(L"shape.bmp"));
    // A bitmap among the shapes is no item of its own; a file in "brushfom"
    // itself is none either.
    write_whole_file(folder(UF_BRUSHFOM) + L"\\stray.bmp", bmp);
    ASSERT_EQ(brushform_list_create(), 0);
    EXPECT_EQ(asset_find_by_id(brushform_list, 0)->name_id, app_text_id(L"BrFom_None"));
    brushform_list->unorganized.modified = 1;
    ASSERT_EQ(asset_list_save(brushform_list, brushform_list->folder, material_tags_of(MATLIST_FORMS)), 0u);
    const std::vector<u8> set = read_whole_file(folder(UF_BRUSHFOM) + L"\\_0.nevaset");
    EXPECT_EQ(std::string(set.begin(), set.end()), ".\n.\nblot,b1\nbrsl,h1\nbshp,s1\n.\n--EOF--\n");

    ASSERT_EQ(paper_list_create(), 0);
    EXPECT_EQ(asset_find_by_id(paper_list, 0)->name_id, app_text_id(L"LayPap_None"));
    ASSERT_EQ(scatter_list_create(), 0);
    EXPECT_EQ(asset_find_by_id(scatter_list, 0)->name_id, app_text_id(L"BrFom_None"));
}

TEST_F(Store, ScatterShapesReadTheirImagesWithTheList)
{
    const std::wstring scat = folder(UF_SCATTER);
    put_ini(scat + L"\\leaf.ini", "[Orders]\r\n1=2\r\n3=0 x9 +1\r\n");
    for (const wchar_t* n : {L"leaf.bmp", L"leaf~1.bmp", L"leaf~2.bmp"}) write_whole_file(scat + L"\\" + n, fixture(L"shape.bmp"));
    ASSERT_EQ(scatter_list_create(), 0);
    AssetItem* leaf = asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf");
    ASSERT_NE(leaf, nullptr);
    // A word that is no number names no image (not image 0).
    EXPECT_EQ(table_of(leaf), (std::vector<std::pair<int, int>>{{0, 2}, {2, 0}, {2, 1}}));
}

// Orders written through the private-profile API and read back by the
// program, and by configparser after this program ended (the next test).
TEST_F(Store, OrdersWrittenAreReadBackTheSame)
{
    const std::wstring shapes = folder(UF_BRUSHFOM_BRSHAPE);
    const std::wstring out = fixtures() + L"\\orders";
    CreateDirectoryW(out.c_str(), nullptr);
    std::ofstream expected(std::string(out.begin(), out.end()) + "\\expected.txt", std::ios::binary);
    struct Case {
        const wchar_t* name;
        const char* ini;
        std::vector<u32> orders[3]; // after moving: what is written
    } cases[] = {
        {L"plain", "", {{0, 1, 2}, {}, {}}},
        {L"moved", "[Parameters]\r\nsize=5\r\n", {{2}, {0, 3}, {1}}},
        {L"last", "[Orders]\r\n1=\r\n", {{}, {}, {3, 2, 1, 0}}},
    };
    for (Case& c : cases) {
        put_ini(shapes + L"\\" + c.name + L".ini", c.ini);
        for (int i = 0; i < 4; i++)
            if (i < 3 || std::wstring(c.name) != L"plain")
                write_whole_file(shapes + L"\\" + c.name + (i ? L"~" + std::to_wstring(i) : L"") + L".bmp",
                                 fixture(L"shape.bmp"));
    }
    ASSERT_EQ(brushform_list_create(), 0);
    for (Case& c : cases) {
        AssetItem* item = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, c.name);
        ASSERT_NE(item, nullptr);
        // Rearrange by hand: every sub-image to the list the case wants.
        std::vector<AssetItem*> subs;
        for (u32 k = 0; k < 3; k++)
            for (auto* s = (AssetItem*)item->orders[k].first; s; s = s->next) subs.push_back(s);
        for (u32 k = 0; k < 3; k++) item->orders[k] = {};
        for (u32 k = 0; k < 3; k++)
            for (u32 id : c.orders[k])
                for (AssetItem* s : subs)
                    if (s->id == id) itemlist_insert_before<offsetof(AssetItem, next)>(&item->orders[k], nullptr, s);
        ASSERT_EQ(shape_orders_write(item), 0u);
        // Read back: a fresh reading of the same file gives the same lists.
        shape_orders_read(item);
        for (u32 k = 0; k < 3; k++) EXPECT_EQ(ids_in_order(item, k), c.orders[k]) << k;
        // The file goes to configparser with what it must hold.
        const std::wstring copy = out + L"\\" + c.name + L".ini";
        CopyFileW((shapes + L"\\" + c.name + L".ini").c_str(), copy.c_str(), FALSE);
        for (u32 k = 0; k < 3; k++) {
            std::string v;
            for (u32 id : c.orders[k]) v += (v.empty() ? "" : " ") + std::to_string(id);
            expected << std::string(c.name, c.name + wcslen(c.name)) << ".ini\t" << (k + 1) << "\t" << v << "\n";
        }
    }
    // The other sections of a file stay.
    wchar_t size[16];
    GetPrivateProfileStringW(L"Parameters", L"size", L"", size, 16, (shapes + L"\\moved.ini").c_str());
    EXPECT_STREQ(size, L"5");
}

TEST_F(Store, ToolTemplateListsCarryTheirGroupsAndEntries)
{
    struct Want {
        u32 table;
        std::vector<u32> group_ids;
        u32 first_group_entries, first_group_separators;
        u32 first_type;
        const wchar_t* first_name;
    } wants[] = {
        {0, {0, 1, 2, 3}, 20, 4, 13, L"Pencil"},
        {1, {0, 1, 3}, 12, 2, 34, L"Pen"},
        {2, {0}, 10, 2, 47, L"Curve"},
    };
    for (const Want& w : wants) {
        AssetList* list = nullptr;
        ASSERT_EQ(fixed_asset_list_build(&list, &tool_template_tables[w.table]), 0);
        std::vector<u32> ids;
        for (u32 i = 0; i < list->order_count; i++) ids.push_back(list->order[i]->id);
        EXPECT_EQ(ids, w.group_ids) << w.table;
        AssetGroup* g = list->order[0];
        EXPECT_STREQ(msgtab_text(g->name_id), L"Basic");
        EXPECT_EQ(g->count, w.first_group_entries);
        u32 separators = 0;
        for (AssetItem* it = g->first; it; it = it->next) separators += (it->flags & ASSET_ITEM_SEPARATOR) != 0;
        EXPECT_EQ(separators, w.first_group_separators);
        EXPECT_EQ(g->first->id, w.first_type);
        EXPECT_STREQ(msgtab_text(g->first->name_id), w.first_name);
        fixed_asset_list_free(&list);
        EXPECT_EQ(list, nullptr);
    }
}

// ---------------------------------------------------------------------------
// First filling

TEST_F(Store, FirstFillingCopiesInitAndImportFilesByCategory)
{
    write_whole_file(source(0) + L"\\grain.bmp", fixture(L"grain.bmp"));
    write_whole_file(source(0) + L"\\canvas.bmp", fixture(L"canvas.bmp"));
    write_whole_file(source(2) + L"\\hair.bmp", fixture(L"hair.bmp"));
    write_whole_file(source(4) + L"\\s.ini", {});
    // The first generation's folders: its bristles are "elemap"; its brush
    // shapes and scattering shapes are not imported, though it has them.
    const std::wstring v1 = dir.path() + L"\\v1";
    CreateDirectoryW(v1.c_str(), nullptr);
    for (const wchar_t* f : {L"elemap", L"papertex", L"blotmap", L"brshape", L"scatter", L"brushtex"})
        CreateDirectoryW((v1 + L"\\" + f).c_str(), nullptr);
    write_whole_file(v1 + L"\\elemap\\old hair.bmp", fixture(L"hair.bmp"));
    write_whole_file(v1 + L"\\brshape\\old.bmp", fixture(L"shape.bmp"));
    write_whole_file(v1 + L"\\scatter\\old.ini", {});
    write_whole_file(v1 + L"\\scatter\\old.bmp", fixture(L"shape.bmp"));
    write_whole_file(v1 + L"\\brushtex\\old tex.bmp", fixture(L"canvas.bmp"));
    // Blot maps come from both.
    write_whole_file(source(1) + L"\\blot.bmp", fixture(L"grain.bmp"));
    write_whole_file(v1 + L"\\blotmap\\old blot.bmp", fixture(L"grain.bmp"));
    // The brush textures' "init" folder is missing: no error, the import
    // still fills the folder.
    RemoveDirectoryW(source(5).c_str());
    ASSERT_FALSE(exists(source(5)));

    material_import.choice = 1;
    wcscpy(material_import.v1_folder, v1.c_str());
    ASSERT_EQ(material_folders_import(), 0);

    EXPECT_EQ(files_in(folder(UF_PAPERTEX)), (std::vector<std::wstring>{L"canvas.bmp", L"grain.bmp"}));
    EXPECT_EQ(read_whole_file(folder(UF_PAPERTEX) + L"\\grain.bmp"), fixture(L"grain.bmp"));
    EXPECT_EQ(files_in(folder(UF_BRUSHFOM_BRISTLE)), (std::vector<std::wstring>{L"hair.bmp", L"old hair.bmp"}));
    EXPECT_TRUE(files_in(folder(UF_BRUSHFOM_BRSHAPE)).empty());
    EXPECT_EQ(files_in(folder(UF_BRUSHFOM_BLOTMAP)), (std::vector<std::wstring>{L"blot.bmp", L"old blot.bmp"}));
    EXPECT_EQ(files_in(folder(UF_SCATTER)), (std::vector<std::wstring>{L"s.ini"})) << "only what \"init\" has";
    EXPECT_EQ(files_in(folder(UF_BRUSHTEX)), (std::vector<std::wstring>{L"old tex.bmp"}));
    // Every folder lost its marker.
    for (u32 f : {UF_SCRATCHPAD, UF_PAPERTEX, UF_BRUSHFOM, UF_SCATTER, UF_BRUSHTEX})
        EXPECT_FALSE(exists(folder(f) + L"\\underinit")) << f;
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "materials fill total 8"), 1);
    EXPECT_EQ(std::count(traces.begin(), traces.end(), "materials fill finished"), 1);
    EXPECT_TRUE(log.bytes().empty()) << "a missing folder is no error";
}

// Without an import and without "init\\brushtex" the brush texture folder is
// only unmarked, and the other categories are filled as ever.
TEST_F(Store, AMissingInitFolderIsNoErrorItsFolderIsOnlyUnmarked)
{
    write_whole_file(source(0) + L"\\grain.bmp", fixture(L"grain.bmp"));
    RemoveDirectoryW(source(5).c_str());
    ASSERT_FALSE(exists(source(5)));
    ASSERT_EQ(material_folders_fill(), 0);
    EXPECT_EQ(files_in(folder(UF_PAPERTEX)), (std::vector<std::wstring>{L"grain.bmp"}));
    EXPECT_TRUE(files_in(folder(UF_BRUSHTEX)).empty());
    EXPECT_FALSE(exists(folder(UF_BRUSHTEX) + L"\\underinit"));
    EXPECT_EQ(traces, (std::vector<std::string>{"materials fill total 1", "materials fill finished"}));
    EXPECT_TRUE(log.bytes().empty()) << "a missing folder is no error";
}

TEST_F(Store, WithNoNewFolderTheProgressStartsAndFinishesWithNothing)
{
    write_whole_file(source(0) + L"\\grain.bmp", fixture(L"grain.bmp"));
    for (u32 f : MATERIAL_FOLDERS) set_new(f, false);
    ASSERT_EQ(material_folders_fill(), 0);
    EXPECT_TRUE(files_in(folder(UF_PAPERTEX)).empty());
    EXPECT_EQ(traces, (std::vector<std::string>{"materials fill total 0", "materials fill finished"}));
}

TEST_F(Store, AFailedCopyEndsItsCategoryOnlyAndTheFolderCountsAsFilled)
{
    for (const wchar_t* n : {L"a.bmp", L"b.bmp", L"c.bmp"}) write_whole_file(source(0) + L"\\" + n, fixture(L"grain.bmp"));
    write_whole_file(source(5) + L"\\t.bmp", fixture(L"canvas.bmp"));
    // The second write into the paper folder fails.
    FileOsFault fault = {};
    fault.kind = FILEOS_FAULT_FAIL_ONCE;
    fault.nth_write = 2;
    fault.error = ERROR_DISK_FULL;
    fault.path_filter = L"\\papertex\\";
    fileos_fault_arm(&fault);
    const int r = material_folders_fill();
    const int hit = fileos_fault_triggered();
    fileos_fault_disarm();
    ASSERT_EQ(r, 0);
    ASSERT_TRUE(hit);
    // The failure was reported to the error log.
    EXPECT_FALSE(log.bytes().empty());
    // One copied; the failed one left no partial file; the rest stayed.
    EXPECT_EQ(files_in(folder(UF_PAPERTEX)).size(), 1u);
    EXPECT_FALSE(exists(folder(UF_PAPERTEX) + L"\\underinit"));
    EXPECT_EQ(files_in(folder(UF_BRUSHTEX)), (std::vector<std::wstring>{L"t.bmp"}));
}


// ---------------------------------------------------------------------------
// Operations on items (in the reply of an empty session)

class Ops : public Store {
protected:
    std::vector<std::pair<u32, int>> notices; // (list type, all)
    static Ops* self;
    void SetUp() override
    {
        Store::SetUp();
        for (u32 f : MATERIAL_FOLDERS) set_new(f, false);
        ASSERT_EQ(afio_init(), 0); // the bitmap writers' file layer
        ASSERT_EQ(session_system_start(), 0);
        self = this;
        asset_ops_hooks = {};
        asset_ops_hooks.materials_changed = [](u32 type, AssetItem*, int all) { self->notices.push_back({type, all}); };
    }
    void TearDown() override
    {
        asset_ops_hooks = {};
        session_system_shutdown();
        session_system_stop();
        afio_exit();
        Store::TearDown();
    }
    void shape_files(const std::wstring& folder, const wchar_t* name, std::initializer_list<int> images)
    {
        put_ini(folder + L"\\" + name + L".ini", "[Orders]\r\n1=3 0\r\n");
        for (int i : images)
            write_whole_file(folder + L"\\" + name + (i ? L"~" + std::to_wstring(i) : L"") + L".bmp", fixture(L"shape.bmp"));
    }
};
Ops* Ops::self;

TEST_F(Ops, RenamingABrushShapeMovesItsFilesAndFindsItUnderTheNewName)
{
    const std::wstring f = folder(UF_BRUSHFOM_BRSHAPE);
    shape_files(f, L"round", {0, 3});
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* item = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"round");
    ASSERT_NE(item, nullptr);
    RenameRequest r = {item->group, item, L"oval", 0xFFFF};
    brushform_rename(&r);
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"oval.bmp", L"oval.ini", L"oval~3.bmp"}));
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"oval"), item);
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"round"), nullptr);
    EXPECT_TRUE(item->group->modified);
    EXPECT_EQ(notices, (std::vector<std::pair<u32, int>>{{MATLIST_FORMS, 1}}));
    // The images go by their new names: a delete now removes every file.
    brushform_delete(item);
    EXPECT_TRUE(files_in(f).empty());
}

// A rename that changes only the case moves every file to the new spelling.
TEST_F(Ops, ARenameOfTheCaseAloneRespellsEveryFile)
{
    const std::wstring f = folder(UF_BRUSHFOM_BRSHAPE);
    shape_files(f, L"round", {0, 3});
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* item = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"round");
    ASSERT_NE(item, nullptr);
    RenameRequest r = {item->group, item, L"Round", 0xFFFF};
    brushform_rename(&r);
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"Round.bmp", L"Round.ini", L"Round~3.bmp"}));
    EXPECT_EQ(std::wstring(item->name), L"Round");
    brushform_delete(item);
    EXPECT_TRUE(files_in(f).empty());
}

// A file of the new name in the way of the second image: the files moved
// before it come back, and the shape keeps its name with all its files.
TEST_F(Ops, ARenameStoppedHalfwayMovesItsFilesBack)
{
    const std::wstring f = folder(UF_BRUSHFOM_BRSHAPE);
    shape_files(f, L"round", {0, 3});
    write_whole_file(f + L"\\oval~3.bmp", fixture(L"shape.bmp"));
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* item = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"round");
    ASSERT_NE(item, nullptr);
    RenameRequest r = {item->group, item, L"oval", 0xFFFF};
    brushform_rename(&r);
    EXPECT_EQ(r.result, (ErrorCode)ERROR_ALREADY_EXISTS);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"oval~3.bmp", L"round.bmp", L"round.ini", L"round~3.bmp"}));
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"round"), item);
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"oval"), nullptr);
    // Its images still go by their own names: a delete removes them all.
    brushform_delete(item);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"oval~3.bmp"}));
}

TEST_F(Ops, ARenameThatWouldMakeTheFilePathTooLongIsRefused)
{
    const std::wstring f = folder(UF_BRUSHFOM_BLOTMAP);
    write_whole_file(f + L"\\b.bmp", fixture(L"grain.bmp"));
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* item = asset_find_by_name(brushform_list, ASSET_KIND_BLOT, L"b");
    ASSERT_NE(item, nullptr);
    // folder + "\" + name + ".bmp": 259 characters pass, 260 do not.
    const size_t room = 259 - f.size() - 1 - 4;
    RenameRequest r = {item->group, item, {}, 0xFFFF};
    wcscpy(r.name, std::wstring(room + 1, L'n').c_str());
    brushform_rename(&r);
    EXPECT_EQ(r.result, 111u);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"b.bmp"}));
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_BLOT, L"b"), item);
    wcscpy(r.name, std::wstring(room, L'n').c_str());
    brushform_rename(&r);
    EXPECT_EQ(r.result, 0u);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{std::wstring(room, L'n') + L".bmp"}));
}

TEST_F(Ops, DeletingAScatteringShapeRemovesItsIniItsBackupAndEveryImage)
{
    const std::wstring f = folder(UF_SCATTER);
    shape_files(f, L"leaf", {0, 2, 9});
    shape_files(f, L"other", {0});
    write_whole_file(f + L"\\bak\\leaf.ini", {});
    ASSERT_EQ(scatter_list_create(), 0);
    AssetItem* leaf = asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf");
    ASSERT_NE(leaf, nullptr);
    const u32 id = leaf->id;
    scatter_delete(leaf);
    EXPECT_EQ(files_in(f), (std::vector<std::wstring>{L"other.bmp", L"other.ini"}));
    EXPECT_TRUE(files_in(f + L"\\bak").empty());
    EXPECT_EQ(asset_find_by_id(scatter_list, id), nullptr);
    EXPECT_EQ(asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf"), nullptr);
    EXPECT_EQ(notices, (std::vector<std::pair<u32, int>>{{MATLIST_SCATTERS, 0}}));
}

// One of a shape's images held open by another program: the shape is not
// deleted half-way (its other files gone, the item out of the list and the
// open image left behind to come back alone at the next start). It stays
// with every file; the marked shape beside it still goes; once the file is
// let go the delete removes it all.
TEST_F(Ops, ADeleteStoppedByAnOpenFileKeepsTheShapeWithAllItsFiles)
{
    const std::wstring f = folder(UF_SCATTER);
    shape_files(f, L"leaf", {0, 2, 9});
    shape_files(f, L"other", {0});
    write_whole_file(f + L"\\bak\\leaf.ini", {});
    ASSERT_EQ(scatter_list_create(), 0);
    AssetItem* leaf = asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf");
    AssetItem* other = asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"other");
    ASSERT_NE(leaf, nullptr);
    ASSERT_NE(other, nullptr);
    const std::vector<std::wstring> before = files_in(f);
    HANDLE held = CreateFileW((f + L"\\leaf~2.bmp").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    AssetGroup* group = leaf->group;
    ASSERT_EQ(other->group, group);
    leaf->marked = other->marked = 1;
    scatter_delete_marked(group);
    leaf->marked = 0;
    std::vector<std::wstring> want;
    for (const std::wstring& n : before)
        if (n.rfind(L"other", 0) != 0) want.push_back(n);
    EXPECT_EQ(files_in(f), want) << "the held image's shape lost files";
    EXPECT_EQ(files_in(f + L"\\bak"), (std::vector<std::wstring>{L"leaf.ini"}));
    EXPECT_EQ(asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf"), leaf);
    EXPECT_EQ(asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"other"), nullptr);
    CloseHandle(held);
    scatter_delete(leaf);
    EXPECT_TRUE(files_in(f).empty());
    EXPECT_EQ(asset_find_by_name(scatter_list, ASSET_KIND_SCATTER, L"leaf"), nullptr);
}

TEST_F(Ops, SavingUnderAnExistingNameInOverwriteModeReloadsThatItem)
{
    const std::wstring f = folder(UF_BRUSHFOM_BRISTLE);
    write_whole_file(f + L"\\hair.bmp", fixture(L"hair.bmp"));
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* hair = asset_find_by_name(brushform_list, ASSET_KIND_BRISTLE, L"hair");
    ASSERT_NE(hair, nullptr);
    ASSERT_EQ(bristle_load(hair), 0u);
    ASSERT_EQ(((MaterialData*)hair->data)->point_count, 2u);
    const u32 count = brushform_list->unorganized.count;

    static const i32 points[3][2] = {{1, 1}, {10, 20}, {40, 50}};
    MaterialRequest r = {};
    wcscpy(r.name, L"hair");
    r.kind = ASSET_KIND_BRISTLE;
    r.mode = 2;
    r.bristle_points = points;
    r.bristle_count = 3;
    ASSERT_EQ(brushform_add_from_canvas(&r), 0u);
    EXPECT_EQ(r.item, hair);
    EXPECT_EQ(brushform_list->unorganized.count, count);
    // The old data went with the reload; the next load reads the new file.
    EXPECT_EQ(hair->data, nullptr);
    ASSERT_EQ(bristle_load(hair), 0u);
    EXPECT_EQ(((MaterialData*)hair->data)->point_count, 3u);

    // Mode 1 makes a new item of a new name, selected when asked.
    wcscpy(r.name, L"fresh");
    r.mode = 1;
    r.select = 1;
    ASSERT_EQ(brushform_add_from_canvas(&r), 0u);
    ASSERT_NE(r.item, nullptr);
    EXPECT_EQ(asset_find_by_name(brushform_list, ASSET_KIND_BRISTLE, L"fresh"), r.item);
    EXPECT_NE(r.item->time, 0u);
    EXPECT_EQ(brushform_list->unorganized.count, count + 1);
}

TEST_F(Ops, MarkedImagesMoveBetweenOrdersAndAreDeletedWithTheirFiles)
{
    const std::wstring f = folder(UF_BRUSHFOM_BRSHAPE);
    shape_files(f, L"star", {0, 1, 2, 3});
    ASSERT_EQ(brushform_list_create(), 0);
    AssetItem* star = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"star");
    ASSERT_NE(star, nullptr);
    ASSERT_EQ(ids_in_order(star, 0), (std::vector<u32>{3, 0, 1, 2}));
    // Images 0 and 2 to the third order.
    for (auto* s = (AssetItem*)star->orders[0].first; s; s = s->next) s->marked = s->id == 0 || s->id == 2;
    SubimageRequest move = {star, 0, 2, nullptr};
    asset_subimages_move_marked(brushform_list, &move);
    EXPECT_EQ(ids_in_order(star, 0), (std::vector<u32>{3, 1}));
    EXPECT_EQ(ids_in_order(star, 2), (std::vector<u32>{0, 2}));
    wchar_t v[64];
    GetPrivateProfileStringW(L"Orders", L"3", L"", v, 64, (f + L"\\star.ini").c_str());
    EXPECT_STREQ(v, L"0 2");
    // Deleting the marked image 1 of the first order removes its file.
    for (auto* s = (AssetItem*)star->orders[0].first; s; s = s->next) s->marked = s->id == 1;
    SubimageRequest del = {star, 0, 0, nullptr};
    asset_subimages_delete_marked(brushform_list, &del);
    EXPECT_FALSE(exists(f + L"\\star~1.bmp"));
    EXPECT_EQ(ids_in_order(star, 0), (std::vector<u32>{3}));
    EXPECT_EQ(table_of(star), (std::vector<std::pair<int, int>>{{0, 3}, {2, 0}, {2, 2}}));
    EXPECT_EQ(notices.size(), 2u);
}

// ---------------------------------------------------------------------------
// The program's start and end

class MaterialProgram : public ProgramRun {
protected:
    ScratchDir install;
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        // An installation of its own: the ini file and "init" with materials.
        const std::wstring root = install.path();
        CopyFileW(proc_env.program_ini, (root + L"\\nev2.ini").c_str(), FALSE);
        for (const wchar_t* f : {L"papertex", L"blotmap", L"bristle", L"brshape", L"scatter", L"brushtex"})
            ASSERT_EQ(SHCreateDirectoryExW(nullptr, (root + L"\\init\\" + f).c_str(), nullptr), 0);
        write_whole_file(root + L"\\init\\papertex\\grain.bmp", fixture(L"grain.bmp"));
        write_whole_file(root + L"\\init\\papertex\\canvas.bmp", fixture(L"canvas.bmp"));
        put_ini(root + L"\\init\\brshape\\dot.ini", "[Orders]\r\n1=0\r\n");
        write_whole_file(root + L"\\init\\brshape\\dot.bmp", fixture(L"shape.bmp"));
        wcscpy(proc_env.program_folder, root.c_str());
        wcscpy(proc_env.program_ini, (root + L"\\nev2.ini").c_str());
    }
};

TEST_F(MaterialProgram, AFreshStartFillsTheFoldersBindsBrushShapesAndTheEndLetsGo)
{
    const std::wstring papers = data.path() + L"\\settings\\papertex";
    u32 shape_category = 0, stamps = 0;
    run([&] {
        AssetItem* dot = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"dot");
        ASSERT_NE(dot, nullptr);
        ASSERT_EQ(brush_material_store.forms, brushform_list);
        BrushStroke p{};
        p.form_category = FORM_SHAPE;
        p.form_id = dot->id;
        BrushToolRuntime rt{};
        stroke_form_bind(&p, &rt, 0);
        shape_category = rt.form_category;
        stamps = rt.stamp_total;
        stroke_materials_unbind(&rt);
        EXPECT_NE(asset_find_by_name(paper_list, ASSET_KIND_BLOT, L"grain"), nullptr);
    });
    EXPECT_EQ(shape_category, (u32)FORM_SHAPE);
    EXPECT_EQ(stamps, 1u);
    EXPECT_EQ(brush_material_store.forms, nullptr);
    EXPECT_EQ(brush_material_store.find, nullptr);
    EXPECT_EQ(paper_list, nullptr);
    EXPECT_EQ(files_in(papers), (std::vector<std::wstring>{L"canvas.bmp", L"grain.bmp"}));
    EXPECT_FALSE(exists(papers + L"\\underinit"));
    EXPECT_EQ(traced_with("materials fill total"), (std::vector<std::string>{"materials fill total 4"}));

    // The second start copies nothing.
    DeleteFileW((papers + L"\\grain.bmp").c_str());
    lines.clear();
    run([] {});
    EXPECT_EQ(traced_with("materials fill total"), (std::vector<std::string>{"materials fill total 0"}));
    EXPECT_FALSE(exists(papers + L"\\grain.bmp"));
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
}

// After the start a stroke of the brush tool set to the brush shape "dot"
// finds the shape through the store the start installed: the tool's name
// resolves to its id, the binding takes the shape, and the stroke paints
// other pixels than the same stroke with the plain round tip.
TEST_F(MaterialProgram, AStrokeWithABrushShapePaintsWithTheShapeOfTheStore)
{
    const std::wstring png = install.file(L"white.png");
    ASSERT_TRUE(png_write_file(png, Image{240, 160, std::vector<u32>(240 * 160, 0xFFFFFFFFu)}));
    run_on_file(png, [&](Canvas* c, ViewRecord* v) {
        ToolRecord* tool = tool_current();
        ASSERT_NE(tool, nullptr);
        ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
        AssetItem* dot = asset_find_by_name(brushform_list, ASSET_KIND_SHAPE, L"dot");
        ASSERT_NE(dot, nullptr);
        Layer* layer = c->current_layer;
        ASSERT_NE(layer, nullptr);
        const auto pixels = [&] {
            std::vector<u64> out;
            on_session_thread(c, [&](Canvas*) {
                for (i32 y = 0; y < 160; y++)
                    for (i32 x = 0; x < 240; x++) out.push_back(tilegrid_read_pixel(layer->levels[0], x, y));
            });
            return out;
        };
        // The form as the tool options set it: a category and a name,
        // resolved and bound again by the store's change notification.
        const auto stroke_with = [&](u32 category, const wchar_t* name) {
            tool->brush.fomcat = category;
            wcscpy(tool->brush.fomnam, name);
            tool_materials_changed(0, nullptr, 0);
            session_flush();
            session_drain_replies();
            pen_stroke(v);
            session_flush();
            session_drain_replies();
            return pixels();
        };
        const std::vector<u64> untouched = pixels();
        const std::vector<u64> shaped = stroke_with(FORM_SHAPE, L"dot");
        EXPECT_EQ(tool->brush.form_id, dot->id);
        auto* rt = (BrushToolRuntime*)tool->runtime;
        ASSERT_NE(rt, nullptr);
        EXPECT_EQ(rt->form_category, (u32)FORM_SHAPE);
        EXPECT_EQ(rt->form_id, dot->id);
        EXPECT_NE(shaped, untouched) << "the stroke painted nothing";
        command_run(ui_text_id(L"Edit_Undo"));
        session_flush();
        session_drain_replies();
        ASSERT_EQ(pixels(), untouched);
        const std::vector<u64> round = stroke_with(0, L"");
        EXPECT_NE(round, untouched);
        EXPECT_NE(shaped, round) << "the stroke with the shape painted as the round tip does";
    });
}



// A layer keeps its paper texture by name; the program finds the paper
// material of that name wherever the name comes back without the id: when
// the choice of another paper is undone, when a saved canvas is opened
// again, when the deletion of the layer is undone, and when the paper
// itself is deleted (the layer then has none).
TEST_F(MaterialProgram, ALayerFindsItsPaperByNameAfterUndoOnReopeningAndLosesItWithTheMaterial)
{
    const std::wstring png = install.file(L"plain.png");
    const std::wstring nev = install.file(L"papered.nev2");
    ASSERT_TRUE(png_write_file(png, Image{64, 48, std::vector<u32>(64 * 48, 0xFFFFFFFFu)}));
    static std::wstring save_path;
    save_path = nev;
    struct Restore {
        ~Restore()
        {
            canvas_file_ui = {};
            question_answer = IDNO;
        }
    } restore;
    canvas_file_ui.choose_save = [](const wchar_t*, const wchar_t*, wchar_t* path) {
        wcscpy(path, save_path.c_str());
        return 1;
    };
    run(
        [&] {
            const auto settle = [] {
                session_flush();
                session_drain_replies();
            };
            const auto papered = [](Canvas* c) {
                Layer* found = nullptr;
                for (Layer* l = c->layers.first; l; l = l->next)
                    if (l->paper_name && std::wstring(l->paper_name) == L"grain") found = l;
                return found;
            };
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            AssetItem* grain = asset_find_by_name(paper_list, ASSET_KIND_BLOT, L"grain");
            AssetItem* weave = asset_find_by_name(paper_list, ASSET_KIND_BLOT, L"canvas");
            ASSERT_NE(grain, nullptr);
            ASSERT_NE(weave, nullptr);
            ASSERT_NE(grain->id, weave->id);
            const i32 grain_id = (i32)grain->id;

            // Another paper chosen, then undone.
            const TextureChoice first = {L"grain", grain->id}, second = {L"canvas", weave->id};
            ASSERT_EQ(texture_select_run(c, &first), 0);
            ASSERT_EQ(texture_select_run(c, &second), 0);
            settle();
            EXPECT_EQ(layer->attrs[LAYER_ATTR_PSEL], (i32)weave->id);
            command_run(ui_text_id(L"Edit_Undo"));
            settle();
            ASSERT_EQ(papered(c), layer);
            EXPECT_EQ(layer->attrs[LAYER_ATTR_PSEL], grain_id) << "the undone choice lost its paper";

            // Saved and opened again.
            ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
            question_answer = IDYES; // the open canvas is replaced by the file
            ASSERT_EQ(canvas_open_path(nev.c_str()), CANVAS_FILE_DONE);
            settle();
            boxes.clear(); // the question answered; any later box is an error
            c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            layer = papered(c);
            ASSERT_NE(layer, nullptr) << "the saved layer lost its paper's name";
            EXPECT_EQ(layer->attrs[LAYER_ATTR_PSEL], grain_id) << "the opened canvas did not find its paper";

            // The layer deleted beside a new one, and the deletion undone.
            command_run(ui_text_id(L"Layer_NewNrm"));
            settle();
            select_layers(c, {layer}, layer);
            command_run(ui_text_id(L"Layer_Delete"));
            settle();
            ASSERT_EQ(papered(c), nullptr) << "the layer was not deleted";
            command_run(ui_text_id(L"Edit_Undo"));
            settle();
            layer = papered(c);
            ASSERT_NE(layer, nullptr) << "the undone deletion did not bring the layer back";
            EXPECT_EQ(layer->attrs[LAYER_ATTR_PSEL], grain_id) << "the layer came back without its paper";

            // The paper material deleted.
            paper_delete(grain);
            settle();
            EXPECT_EQ(layer->attrs[LAYER_ATTR_PSEL], 0) << "the layer still uses the deleted paper";
            EXPECT_STREQ(layer->paper_name, L"grain");
            EXPECT_TRUE(boxes.empty()) << boxes_shown();
            question_answer = IDNO; // the changed canvas closes unsaved
        },
        {png});
}

// A paper found again by name is also the paper the layer shows: its id in
// force and its texture built, on every open canvas, after an undone choice
// and after the paper is renamed away and back.
TEST_F(MaterialProgram, EveryOpenCanvasShowsThePaperItsLayersFindByName)
{
    const std::wstring one = install.file(L"one.png");
    const std::wstring two = install.file(L"two.png");
    for (const std::wstring& f : {one, two})
        ASSERT_TRUE(png_write_file(f, Image{64, 48, std::vector<u32>(64 * 48, 0xFFFFFFFFu)}));
    struct Restore {
        ~Restore() { question_answer = IDNO; }
    } restore;
    run(
        [&] {
            const auto settle = [] {
                session_flush();
                session_drain_replies();
            };
            AssetItem* grain = asset_find_by_name(paper_list, ASSET_KIND_BLOT, L"grain");
            AssetItem* weave = asset_find_by_name(paper_list, ASSET_KIND_BLOT, L"canvas");
            ASSERT_NE(grain, nullptr);
            ASSERT_NE(weave, nullptr);
            const u32 grain_id = grain->id;
            std::vector<Layer*> layers;
            for (Canvas* c = canvas_list.first; c; c = c->next) {
                ASSERT_NE(c->current_layer, nullptr);
                layers.push_back(c->current_layer);
                app_current_canvas = c;
                const TextureChoice first = {L"grain", grain->id}, second = {L"canvas", weave->id};
                ASSERT_EQ(texture_select_run(c, &first), 0);
                ASSERT_EQ(texture_select_run(c, &second), 0);
                settle();
                command_run(ui_text_id(L"Edit_Undo"));
                settle();
            }
            ASSERT_GE(layers.size(), 2u) << "both files open";
            const auto shows = [&](u32 id, const char* when) {
                for (Layer* l : layers) {
                    EXPECT_EQ(l->attrs[LAYER_ATTR_PSEL], (i32)id) << when;
                    EXPECT_EQ(l->texture_id, id) << when;
                    EXPECT_EQ(l->texture_id_built, id) << when << ": the texture was not built for it";
                    EXPECT_EQ(l->levels[0]->texture != nullptr, id != 0) << when;
                }
            };
            shows(grain_id, "undone choice");

            RenameRequest away = {};
            away.item = grain;
            wcscpy(away.name, L"grain #2 (old)");
            paper_rename(&away);
            settle();
            ASSERT_EQ(away.result, 0u);
            shows(0, "renamed away");
            for (Layer* l : layers) EXPECT_STREQ(l->paper_name, L"grain");

            RenameRequest back = {};
            back.item = grain;
            wcscpy(back.name, L"grain");
            paper_rename(&back);
            settle();
            ASSERT_EQ(back.result, 0u);
            shows(grain_id, "renamed back");
            EXPECT_TRUE(boxes.empty()) << boxes_shown();
        },
        {one, two});
}

} // namespace
