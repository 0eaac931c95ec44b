// The tool model's start and exit through the settings archive: the common
// tools' records (settings and reserved settings), records that name another
// type or are broken, and what the next start reads back.
#include <gtest/gtest.h>

#include <string>

#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/vfs.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

namespace {

VfsContainer* archive;
std::wstring box_folders[4];

class ToolModel : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(vfs_open(&archive, CREATE_NEW, 0, VFS_WRITABLE, 4, 128, dir.file(L"settings.vmq").c_str()), 0u);
        for (u32 b = 0; b < 4; b++) {
            box_folders[b] = dir.path() + L"\\box" + std::to_wstring(b);
            CreateDirectoryW(box_folders[b].c_str(), nullptr);
            CreateDirectoryW((box_folders[b] + L"\\bak").c_str(), nullptr);
        }
        tool_model_hooks = {};
        tool_model_hooks.archive = [] { return archive; };
        tool_model_hooks.box_folder = [](u32 b) { return box_folders[b].c_str(); };
        tool_model_hooks.folder_new = [](u32) { return false; };
    }
    void TearDown() override
    {
        tool_model_exit();
        tool_model_hooks = {};
        vfs_close(&archive);
    }
    static void put(const char* name, const std::string& bytes)
    {
        vfs_mkdir(archive, "/cmntools");
        Fcb* f = nullptr;
        ASSERT_EQ(vfs_file_open(archive, &f, CREATE_ALWAYS, 1, name), 0u);
        ASSERT_EQ(vfs_file_write(f, bytes.data(), (i32)bytes.size()), 0u);
        vfs_file_close(&f);
    }
    static std::string get(const char* name)
    {
        Fcb* f = nullptr;
        if (vfs_file_open(archive, &f, OPEN_EXISTING, 0, name)) return "(missing)";
        std::string s(f->size, '\0');
        vfs_file_read(f, s.data(), (i32)s.size());
        vfs_file_close(&f);
        return s;
    }
    static void restart()
    {
        toolbox_ids_save();
        tool_model_exit();
        ASSERT_EQ(toolbox_init_all(), 0);
    }
};

TEST_F(ToolModel, CommonToolsAreKeptInTheArchive)
{
    ASSERT_EQ(toolbox_init_all(), 0);
    for (u32 i = 0; i < 10; i++) {
        ASSERT_NE(tool_common[i], nullptr) << i;
        EXPECT_EQ(tool_common[i]->tool_type, i + 1);
        EXPECT_EQ(tool_common[i]->tool_box, 0u);
        EXPECT_EQ(tool_common[i]->slot_id, i);
    }
    EXPECT_EQ(tool_common[0]->vkc, 'M');
    EXPECT_EQ(tool_common[2]->vkc, 'W');
    EXPECT_EQ(tool_common[3]->vkc, 0);
    tool_common[4]->text.charszpt = 1500;
    tool_common[4]->modified = 1;
    tool_common[1]->fill.lasso_mode = 2;
    tool_common[1]->modified = 1;
    restart();
    // Settings and parameters, then a zero byte after each; the text tool
    // reserved nothing: its ".sav" record is the zero byte alone.
    const std::string text = get("/cmntools/newtext");
    EXPECT_EQ(text.rfind("tidstr=S:newtext\nvkc=I:0\ntabflt=I:0\ntfmode=I:0\nbzintf=I:0\n", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\0');
    EXPECT_NE(text.find("charszpt=I:1500\n"), std::string::npos);
    EXPECT_EQ(get("/cmntools/newtext.sav"), std::string(1, '\0'));
    EXPECT_EQ(tool_common[4]->text.charszpt, 1500u);
    EXPECT_EQ(tool_common[1]->fill.lasso_mode, 2u) << "the tag survives the archive";
    EXPECT_FALSE(tool_common[4]->modified);
    // An empty reserved record still gives a reserved block: the settings
    // the tool was loaded with.
    ASSERT_NE(tool_common[4]->reserved, nullptr);
    EXPECT_EQ(tool_common[4]->reserved->text.charszpt, 1500u);
    tool_common[4]->text.charszpt = 900;
    tool_settings_recall(tool_common[4]);
    EXPECT_EQ(tool_common[4]->text.charszpt, 1500u);
}

TEST_F(ToolModel, RecordsOfAnotherTypeOrBrokenGiveDefaults)
{
    // The marquee's record naming the lasso.
    put("/cmntools/marquee", std::string("tidstr=S:lasso\nvkc=I:90\n") + '\0' + "selop=I:1\n" + '\0');
    // The wand's parameters missing.
    put("/cmntools/wand", std::string("tidstr=S:wand\nvkc=I:81\n") + '\0');
    // The lasso's record fine, its reserved record broken.
    put("/cmntools/lasso", std::string("tidstr=S:lasso\nvkc=I:90\n") + '\0' + '\0');
    put("/cmntools/lasso.sav", "this is = no property\n");
    // The hand's record fine without a reserved record.
    put("/cmntools/hand", std::string("tidstr=S:hand\nvkc=I:72\n") + '\0' + '\0');
    ASSERT_EQ(toolbox_init_all(), 0);
    EXPECT_EQ(tool_common[0]->tool_type, (u32)TOOL_MARQUEE);
    EXPECT_EQ(tool_common[0]->vkc, 'M') << "a fresh marquee with its default key";
    EXPECT_TRUE(tool_common[0]->modified) << "written at exit";
    EXPECT_EQ(tool_common[2]->vkc, 'W');
    EXPECT_EQ(tool_common[1]->vkc, 'L') << "the broken reserved record fails the whole load";
    EXPECT_EQ(tool_common[8]->vkc, 'H');
    EXPECT_EQ(tool_common[8]->reserved, nullptr);
    EXPECT_FALSE(tool_common[8]->modified);
    restart();
    EXPECT_EQ(get("/cmntools/marquee").rfind("tidstr=S:marquee\nvkc=I:77\n", 0), 0u);
    EXPECT_EQ(tool_common[0]->tool_type, (u32)TOOL_MARQUEE);
}

} // namespace
