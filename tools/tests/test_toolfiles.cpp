// Tool box folders as the start meets them: the default boxes written at the
// first start and read back at the next, files recovered from "bak" or lost
// with it, duplicate and ill-named files, tools of unknown types, the limits,
// and saves that fail and are tried again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/fileos.h"
#include "foundation/mem.h"
#include "foundation/setfile.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/propset.h"
#include "tools/toolbox.h"
#include "tools/tooldefaults.h"
#include "tools/tooledit.h"
#include "tools/toolschema.h"
#include "tools/toolcurrent.h"
#include "tools/toolfiles.h"
#include "tools/toolmodel.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"

namespace {

// The tests put files into scratch box folders, run the load and save code over them, and then
// check both the model in toolboxes and the bytes on disk. Errors and limit messages arrive
// through hooks that SetUp installs: a data file error becomes a Report, a limit message an entry
// in limits. The hook lambdas capture nothing, so these lists and the folder paths are globals,
// cleared or set again for each test. In a Report, code 0 means that the file was recovered from
// its copy, and another code that it was lost.
struct Report {
    StringId substance;
    u8 backup_tried;
    std::wstring name;
    ErrorCode code;
};
std::vector<Report> reports;
std::vector<std::wstring> limits;
// Indexed by box number; entry 0 is the parent folder that holds the three box folders.
std::wstring folders[4];
// The answer of the folder_new hook. start sets it: true makes the start write the default boxes,
// false makes it read what is there.
bool folders_new = true;

std::string text_of(const std::wstring& path)
{
    std::vector<u8> b = read_whole_file(path);
    return std::string(b.begin(), b.end());
}

// The text goes out by its length, not up to a zero, so a text with zero bytes in it reaches the
// file whole.
void put(const std::wstring& path, const std::string& text)
{
    write_whole_file(path, std::vector<u8>(text.begin(), text.end()));
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class ToolFiles : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        const wchar_t* names[4] = {L"custool", L"custool\\nrm", L"custool\\ink", L"custool\\shp2"};
        // CreateDirectoryW makes only the last folder of a path, so entry 0, the parent of the
        // others, has to come first, and each box folder before its "bak".
        for (u32 b = 0; b < 4; b++) {
            folders[b] = dir.path() + L"\\" + names[b];
            CreateDirectoryW(folders[b].c_str(), nullptr);
            if (b) CreateDirectoryW((folders[b] + L"\\bak").c_str(), nullptr);
        }
        reports.clear();
        limits.clear();
        folders_new = true;
        tool_model_hooks = {};
        // The hook hands out a pointer into the global string, which stays valid as long as
        // folders is not assigned again.
        tool_model_hooks.box_folder = [](u32 b) { return folders[b].c_str(); };
        tool_model_hooks.folder_new = [](u32) { return folders_new; };
        tool_model_hooks.report = [](const wchar_t* m) { limits.push_back(m); };
        // The name is copied into a std::wstring, so a Report can be read after the hook has
        // returned.
        data_file_error_box_hook = [](const DataFileErrorInfo* info, ErrorCode code) {
            reports.push_back({info->substance, info->backup_tried, info->name, code});
        };
    }
    void TearDown() override
    {
        // The model is taken down while its hooks are still installed. The disarm matters when a
        // failed ASSERT leaves a test early: TearDown still runs, and a fault left armed would hit
        // the next test.
        tool_model_exit();
        fileos_fault_disarm();
        data_file_error_box_hook = nullptr;
        tool_model_hooks = {};
    }
    std::wstring file(u32 box, const wchar_t* name) const { return folders[box] + L"\\" + name; }
    std::wstring bak(u32 box, const wchar_t* name) const { return folders[box] + L"\\bak\\" + name; }
    // A start as the program makes it, the folders new or not.
    int start(bool fresh)
    {
        // Leaving the model first makes this a restart too: what was only in memory is gone, and
        // the new start has just the files to go by.
        tool_model_exit();
        folders_new = fresh;
        return toolbox_init_all();
    }
    // Box 1 with nothing but its files read and placed.
    int load_box1()
    {
        tool_model_exit();
        tool_record_empty_init();
        // The steps build on each other: the box is set up, its files are read, the groups get
        // their places and then the slots are collected. A step that fails ends the load with -1.
        // Boxes 2 and 3 are not loaded, and no defaults are written.
        if (toolbox_init(&toolboxes[1], 1) != 0) return -1;
        if (tool_files_load(&toolboxes[1]) != 0) return -1;
        if (toolbox_place_groups(&toolboxes[1]) != 0) return -1;
        return custom_tool_slots_collect(&toolboxes[1]);
    }
    static ToolGroup* group(u32 box, const wchar_t* name)
    {
        for (ToolGroup* g = toolboxes[box].groups.first; g; g = g->next)
            if (std::wstring(g->name) == name) return g;
        return nullptr;
    }
};

// The cells of a group as "type/preset/key" texts.
std::vector<std::string> cells_of(ToolGroup* g)
{
    std::vector<std::string> out;
    // Type, preset and key come from the tools' data files, which are read per group and only on
    // demand, so the group is loaded before its cells are described.
    group_load_data(g);
    for (i32 i = 0; i < g->cell_count; i++) {
        ToolSlot* s = g->cells[i];
        if (!s || !s->tool) {
            out.push_back("-");
            continue;
        }
        // A pencil without a preset and with vkc 78 gives "pencil//N". A cell that shows its tool
        // through a link gets "/link" at the end. Empty cells at the end are dropped below, but
        // holes between tools stay as "-", so an index into the result is still the cell number.
        out.push_back(std::string(s->tool->type_name) + "/" + s->tool->preset_name + "/" +
                      (s->tool->vkc ? std::string(1, (char)s->tool->vkc) : "") + (s->link ? "/link" : ""));
    }
    while (!out.empty() && out.back() == "-") out.pop_back();
    return out;
}

TEST_F(ToolFiles, DefaultBoxesAreWrittenAtTheFirstStartAndReadAtTheNext)
{
    ASSERT_EQ(start(true), 0);
    // Indexed by box number, so entry 0 stays empty. Texts are kept rather than pointers, because
    // the records do not outlive the restart further down.
    std::vector<std::vector<std::string>> first[4];
    for (u32 b = 1; b <= 3; b++)
        for (i32 i = 0; i < toolboxes[b].shown_count; i++) first[b].push_back(cells_of(toolboxes[b].order[i]));
    EXPECT_EQ(first[1][0], (std::vector<std::string>{"pencil//N", "airbrush//B", "brush//V", "water//C", "marker//",
                                                      "eraser//E", "selpen//A", "selers//S", "-", "bucket//",
                                                      "gradation//", "blur//", "effpen//", "scatter//", "smudge//"}));
    EXPECT_EQ(first[2][2][6], "selpen/v1selpen/A/link") << "a link shows its target, key included";
    EXPECT_EQ(toolboxes[1].shown_count, 4) << "the empty default group is hidden";
    EXPECT_EQ(toolboxes[3].shown_count, 1);
    // Box 2's selection pen and eraser are box 1's tools.
    ToolGroup* ink_basic = toolboxes[2].order[0];
    ToolGroup* basic = toolboxes[1].order[0];
    // Comparing the pointers shows that a link cell and the cell it links to share one record, not
    // two equal ones.
    EXPECT_EQ(ink_basic->cells[6]->tool, basic->cells[6]->tool);
    EXPECT_EQ(ink_basic->cells[7]->tool, basic->cells[7]->tool);
    EXPECT_EQ(basic->cells[6]->tool->link_count, 3) << "its cell in box 1 and the links of boxes 2 and 3";

    // Written before a current group is chosen: the next start takes the
    // first shown group.
    EXPECT_EQ(text_of(file(1, L"_0.nevtset")), "curgid=I:0\nprvgid=I:-1\ntabno=I:0\nnewgid=I:0\n.\n0=1\n1=2\n2=3\n3=4\n.\n--EOF--\n");
    // Box 2's slot 7 names its target by box and slot number: tarcat is the box, tarid the slot in
    // it.
    EXPECT_EQ(text_of(file(2, L"7.nevtlnk")), "tarcat=I:1\ntarid=I:7\n.\n--EOF--\n");
    const std::string pencil = text_of(file(1, L"1.nevtdat"));
    // rfind with position 0 is a test for the beginning of the text: it gives 0 on a match there
    // and npos otherwise. The key 78 is the letter N that cells_of showed for this tool.
    EXPECT_EQ(pencil.rfind("tidstr=S:pencil\nxidstr=S:\nvkc=I:78\n", 0), 0u) << pencil;
    EXPECT_NE(pencil.find("\n.\nmodstr=I:1836216174\n"), std::string::npos) << pencil;
    EXPECT_NE(pencil.find("\n.\n.\n.\n--EOF--\n"), std::string::npos) << "no reserved and no initial set";

    // The second start gets no new folders, so the boxes must come from the files alone and match
    // the texts taken before.
    ASSERT_EQ(start(false), 0);
    EXPECT_TRUE(reports.empty());
    for (u32 b = 1; b <= 3; b++) {
        std::vector<std::vector<std::string>> again;
        for (i32 i = 0; i < toolboxes[b].shown_count; i++) again.push_back(cells_of(toolboxes[b].order[i]));
        EXPECT_EQ(again, first[b]) << b;
    }
    EXPECT_EQ(std::wstring(toolboxes[1].order[2]->name), L"Ver.1");
    EXPECT_EQ(toolboxes[2].order[0]->cells[6]->tool, toolboxes[1].order[0]->cells[6]->tool);
    EXPECT_EQ(tool_current()->tool_type, (u32)TOOL_PENCIL);
}

TEST_F(ToolFiles, ASetFileOnlyInBakIsRecoveredAndTheNextSaveKeepsTheCopy)
{
    const std::string set = "curgid=I:0\nprvgid=I:-1\ntabno=I:0\nnewgid=I:0\n.\n.\n--EOF--\n";
    // Only the copy is written. The main file is missing, so the load has to turn to "bak".
    put(bak(1, L"_0.nevtset"), set);
    ASSERT_EQ(load_box1(), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].substance, 0x20230u);
    EXPECT_EQ(reports[0].backup_tried, 1);
    EXPECT_EQ(reports[0].code, 0u) << "recovered";
    EXPECT_TRUE(toolboxes[1].set_from_backup);
    // The test has marked nothing as changed, yet this save must put the main file back. It must
    // not rotate anything into "bak", since that copy was the only good version.
    tool_files_save(&toolboxes[1]);
    EXPECT_TRUE(exists(file(1, L"_0.nevtset")));
    EXPECT_EQ(text_of(bak(1, L"_0.nevtset")), set) << "the good copy stays";
    EXPECT_FALSE(toolboxes[1].set_from_backup);
    // The save after that rotates as usual.
    toolboxes[1].set_dirty = 1;
    tool_files_save(&toolboxes[1]);
    // Nothing has changed between the two saves, so the version moved to "bak" and the newly
    // written one are the same text.
    EXPECT_EQ(text_of(bak(1, L"_0.nevtset")), text_of(file(1, L"_0.nevtset")));
}

TEST_F(ToolFiles, BrokenFilesWithoutACopyAreLostAndReported)
{
    // One line without "=" is enough to make the whole group file unreadable: the name "Mine" in
    // front of it is not kept either, as the check for "Broken" shows. There is no copy in "bak"
    // to fall back on.
    put(file(1, L"_2.nevtgrp"), "name=U:Mine\n.\n0=1\nbad line\n.\n--EOF--\n");
    put(file(1, L"3.nevtlnk"), "tarcat=I:1\ntarid=I:1\n.\n"); // no end line
    // The copy is cut short as well, so main file and copy both fail for this link.
    put(bak(1, L"3.nevtlnk"), "tarcat=I:1\n");
    ASSERT_EQ(load_box1(), 0);
    ToolGroup* g = group_find(&toolboxes[1], 2);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::wstring(g->name), L"Broken");
    EXPECT_TRUE(g->from_backup) << "the next save overwrites the broken file";
    ToolSlot* link = slot_find(&toolboxes[1], 3);
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->broken);
    EXPECT_EQ(link->target_box, 1u);
    // The file did say tarid=1, but nothing of a broken file is used for the target slot.
    // 0xFFFFFFFF lies above the highest slot number 65535, so the link can match no slot.
    EXPECT_EQ(link->target_slot_id, 0xFFFFFFFFu);
    EXPECT_FALSE(exists(bak(1, L"3.nevtlnk"))) << "a broken copy is deleted";
    ASSERT_EQ(reports.size(), 2u);
    for (const Report& r : reports) {
        EXPECT_EQ(r.backup_tried, 1);
        // The loop does not depend on which file was reported first, so it accepts for either one
        // a syntax error, a missing end or a missing copy.
        EXPECT_TRUE(r.code == ERR_SETTINGS_SYNTAX || r.code == ERR_SETTINGS_EOS || r.code == ERROR_FILE_NOT_FOUND)
            << std::hex << r.code;
    }
}

TEST_F(ToolFiles, DuplicateAndIllNamedFilesAreSettled)
{
    // This start writes the default files, slot 7's data file among them, and the exit leaves them
    // on disk as the ground for the files added next.
    ASSERT_EQ(start(true), 0);
    tool_model_exit();
    // Slot 7 of box 1 is a data file; a link file with the same number (and
    // its copy) goes.
    put(file(1, L"7.nevtlnk"), "tarcat=I:1\ntarid=I:1\n.\n--EOF--\n");
    put(bak(1, L"7.nevtlnk"), "tarcat=I:1\ntarid=I:1\n.\n--EOF--\n");
    // The names miss the accepted form in different ways: a leading zero, the number 0, one above
    // the highest slot number 65535, a letter after the digit, and group number 256. They have to
    // be passed over without a report.
    for (const wchar_t* name : {L"_01.nevtgrp", L"0.nevtdat", L"65536.nevtdat", L"3a.nevtdat", L"_256.nevtgrp"})
        put(file(1, name), ".\n.\n--EOF--\n");
    ASSERT_EQ(load_box1(), 0);
    ToolSlot* seven = slot_find(&toolboxes[1], 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_FALSE(seven->link);
    // The slots are linked in the order of their numbers, so a second slot 7 would come directly
    // after the first. The 0 stands for the end of the list and fails the comparison.
    EXPECT_EQ(seven->next ? seven->next->slot_id : 0, 8u) << "one slot 7 left";
    EXPECT_FALSE(exists(file(1, L"7.nevtlnk")));
    EXPECT_FALSE(exists(bak(1, L"7.nevtlnk")));
    EXPECT_TRUE(exists(file(1, L"7.nevtdat")));
    for (ToolSlot* s = toolboxes[1].slots.first; s; s = s->next) EXPECT_LE(s->slot_id, 65535u);
    EXPECT_EQ(slot_find(&toolboxes[1], 0), nullptr);
    // _01.nevtgrp must not count as group 1 again, nor _256.nevtgrp as a further group.
    EXPECT_EQ(toolboxes[1].groups.count, 4u) << "only the groups of the defaults";
    EXPECT_TRUE(reports.empty());
}

TEST_F(ToolFiles, ReservedSetsUnknownTypesAndPresets)
{
    // This is the first block of a data file with its closing dot. The tool's settings, the
    // reserved set and the initial set follow, each closed by a dot of its own.
    const std::string common = "tidstr=S:pencil\nxidstr=S:\nvkc=I:0\ntabflt=I:0\ntfmode=I:0\nbzintf=I:1\nname=U:P\naddt=U:\n.\n";
    // Cells 0, 1 and 2 hold the slots 1, 2 and 3 written below.
    put(file(1, L"_1.nevtgrp"), "name=U:G\n.\n0=1\n1=2\n2=3\n.\n--EOF--\n");
    // An empty reserved set: no reserved block.
    put(file(1, L"1.nevtdat"), common + "cursize=I:77\n.\n.\n.\n--EOF--\n");
    // A type this version does not know.
    const std::string future = "tidstr=S:hologram\nxidstr=S:\nvkc=I:0\nwhatever=I:5\n.\nbeam=I:3\n.\n.\n.\n--EOF--\n";
    put(file(1, L"2.nevtdat"), future);
    // A preset this version does not know stops the group's load; it is
    // tried again when the group is needed next.
    put(file(1, L"3.nevtdat"), "tidstr=S:brush\nxidstr=S:v9brush\n.\n.\n.\n.\n--EOF--\n");
    ASSERT_EQ(load_box1(), 0);
    ToolGroup* g = group_find(&toolboxes[1], 1);
    ASSERT_NE(g, nullptr);
    toolboxes[1].current_group = g;
    // The slots are known since load_box1, but their data is read only now. The unknown type in
    // slot 2 does not stop the load; the unknown preset in slot 3 does.
    EXPECT_EQ(group_load_data(g), -1);
    EXPECT_FALSE(g->data_loaded);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 13u);
    EXPECT_EQ(std::wstring(g->cells[2]->tool->name[0]), L"Broken");
    // Because data_loaded stayed false, the next call reads the files again and picks up the
    // corrected one without a restart.
    put(file(1, L"3.nevtdat"), "tidstr=S:brush\nxidstr=S:v1brush\n.\n.\n.\n.\n--EOF--\n");
    EXPECT_EQ(group_load_data(g), 0);
    EXPECT_TRUE(g->data_loaded);
    EXPECT_EQ(g->cells[2]->tool->preset_id, 0x20588u);

    ToolRecord* pencil = g->cells[0]->tool;
    EXPECT_EQ(pencil->tool_type, (u32)TOOL_PENCIL);
    EXPECT_EQ(pencil->brush.cursize, 77u);
    EXPECT_EQ(pencil->reserved, nullptr);
    EXPECT_EQ(std::wstring(pencil->name[0]), L"P");
    // Recall takes the settings from the reserved block. This tool has none, so its 77 from the
    // file gives way to the default 10.
    tool_settings_recall(pencil);
    EXPECT_EQ(pencil->brush.cursize, 10u) << "nothing reserved: the defaults";
    ToolSlot* unknown = g->cells[1];
    EXPECT_TRUE(unknown->broken);
    EXPECT_EQ(unknown->tool->tool_type, 0u);
    EXPECT_TRUE(unknown->tool->loaded);
    // Saved, it is written back as it was read.
    unknown->tool->modified = 1;
    tool_files_save(&toolboxes[1]);
    // The comparison covers the whole text, so the keys nobody here understands, "whatever" and
    // "beam", must survive in their places.
    EXPECT_EQ(text_of(file(1, L"2.nevtdat")), future);
    // The file moved to "bak" was the same text, so the copy matches too.
    EXPECT_EQ(text_of(bak(1, L"2.nevtdat")), future);
}

// A size a tool cannot have is read as the nearest it can (1.0 pixel for
// the pixel pens, 0.1 for the others) and the tool is marked, so the next
// save writes the size it paints with; a size read as it stands marks
// nothing and its file is left alone.
TEST_F(ToolFiles, ASizeRaisedOnReadingIsWrittenBack)
{
    // Builds a complete data file with only the type and the size left open. The same text serves
    // as the input and, for a tool that is not marked, as what the file must still hold after the
    // save.
    const auto data = [](const char* type, const char* size) {
        return std::string("tidstr=S:") + type + "\nxidstr=S:\nvkc=I:0\ntabflt=I:0\ntfmode=I:0\nbzintf=I:1\nname=U:T\naddt=U:\n.\n" +
               "curszscl=I:0\ncursize=I:" + size + "\n.\n.\n.\n--EOF--\n";
    };
    // Sizes count tenths of a pixel. A stored 5 is raised to 10 for the dotpen, which cannot go
    // below 1.0 pixel, but stands for the pencil, whose least size is 1.
    struct Case {
        const char* type;
        const char* stored;
        u32 read;
        bool marked;
    } const cases[] = {
        {"dotpen", "5", 10, true},  {"binpen", "0", 10, true}, {"dotpen", "10", 10, false},
        {"pencil", "0", 1, true},   {"pencil", "5", 5, false},
    };
    put(file(1, L"_1.nevtgrp"), "name=U:G\n.\n0=1\n1=2\n2=3\n3=4\n4=5\n.\n--EOF--\n");
    // Slot numbers start at 1, so case i is in slot i + 1, and the group file above puts that slot
    // into cell i.
    for (u32 i = 0; i < 5; i++) put(file(1, (std::to_wstring(i + 1) + L".nevtdat").c_str()), data(cases[i].type, cases[i].stored));
    ASSERT_EQ(load_box1(), 0);
    ToolGroup* g = group_find(&toolboxes[1], 1);
    ASSERT_NE(g, nullptr);
    toolboxes[1].current_group = g;
    ASSERT_EQ(group_load_data(g), 0);
    for (u32 i = 0; i < 5; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.type) + " stored " + c.stored);
        ToolRecord* t = g->cells[i]->tool;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->brush.cursize, c.read);
        EXPECT_EQ(t->modified != 0, c.marked);
    }
    tool_files_save(&toolboxes[1]);
    for (u32 i = 0; i < 5; i++) {
        const Case& c = cases[i];
        SCOPED_TRACE(std::string(c.type) + " stored " + c.stored);
        const std::string text = text_of(file(1, (std::to_wstring(i + 1) + L".nevtdat").c_str()));
        // A file written again may hold more settings than the short input had, so only its size
        // line is looked for. An untouched file is compared as a whole.
        if (c.marked)
            EXPECT_NE(text.find("cursize=I:" + std::to_string(c.read) + "\n"), std::string::npos) << text;
        else
            EXPECT_EQ(text, data(c.type, c.stored)) << "a tool read as it stands is not written";
    }
}

// A folder with more custom group files than the group order can hold next
// to the default group: the extra ones are left unread (their tools go to
// the default group) and the program still starts.
TEST_F(ToolFiles, AHundredGroupFilesLeaveAPlaceForTheDefaultGroup)
{
    put(file(1, L"_0.nevtgrp"), ".\n.\n--EOF--\n");
    put(file(1, L"1.nevtdat"), "tidstr=S:pencil\nxidstr=S:\n.\n.\n.\n.\n--EOF--\n");
    // There are more files than places, and each one lists slot 1 as its first tool, so the pencil
    // is wanted by read and unread groups alike.
    for (u32 id = 1; id <= 100; id++) put(file(1, (L"_" + std::to_wstring(id) + L".nevtgrp").c_str()), ".\n0=1\n.\n--EOF--\n");
    EXPECT_EQ(load_box1(), 0);
    // One place of the order is kept free for the default group, so the custom groups stop one
    // short of the limit.
    EXPECT_EQ(toolboxes[1].groups.count, (u32)TOOLBOX_MAX_GROUPS - 1);
    EXPECT_EQ(toolboxes[1].group_count, TOOLBOX_MAX_GROUPS);
    EXPECT_EQ(toolboxes[1].order[TOOLBOX_MAX_GROUPS - 1], toolboxes[1].default_group) << "the default group last";
    ASSERT_FALSE(limits.empty());
    EXPECT_EQ(limits.back(), L"Number of custom tool groups is reached to the limit.");
    ToolSlot* pencil = slot_find(&toolboxes[1], 1);
    ASSERT_NE(pencil, nullptr);
    EXPECT_TRUE(pencil->placed) << "the tool stays in a group";
    tool_model_exit();
    // The same folder must also get through a full start with all three boxes, not only through
    // the steps of load_box1.
    EXPECT_EQ(start(false), 0);
    EXPECT_EQ(toolboxes[1].group_count, TOOLBOX_MAX_GROUPS);
}

TEST_F(ToolFiles, AFailedSaveKeepsItsFlagsAndTheNextSaveWritesIt)
{
    ASSERT_EQ(start(true), 0);
    // The first cell of the first group is slot 1, whose file is the one named in the fault's path
    // filter below.
    ToolRecord* pencil = toolboxes[1].order[0]->cells[0]->tool;
    pencil->brush.cursize = 321;
    tool_mark_modified(pencil);
    FileOsFault f = {};
    f.kind = FILEOS_FAULT_FAIL;
    f.nth_write = 1;
    f.error = ERROR_DISK_FULL;
    f.path_filter = L"1.nevtdat";
    // Taken before the fault is armed. It is what the main file must still hold after the failed
    // save and what "bak" must hold after the good one.
    const std::string before = text_of(file(1, L"1.nevtdat"));
    fileos_fault_arm(&f);
    tool_files_save(&toolboxes[1]);
    EXPECT_TRUE(fileos_fault_triggered());
    fileos_fault_disarm();
    EXPECT_TRUE(pencil->modified) << "tried again next time";
    EXPECT_EQ(text_of(file(1, L"1.nevtdat")), before) << "the file as it was";
    // The test does not mark the tool again: the flag that the failed save left set is what makes
    // this save write it.
    tool_files_save(&toolboxes[1]);
    EXPECT_FALSE(pencil->modified);
    EXPECT_NE(text_of(file(1, L"1.nevtdat")).find("cursize=I:321\n"), std::string::npos);
    EXPECT_EQ(text_of(bak(1, L"1.nevtdat")), before);
}

// Every write of a save that changed every file of the three boxes fails in
// turn (once, or as a power loss: that write and all after it do nothing
// while reporting success). The next start loads every box with nothing
// lost: each file is the old or the new version, or is recovered from "bak".
TEST_F(ToolFiles, EveryFailingWriteOfASaveLeavesFilesTheNextStartReads)
{
    ASSERT_EQ(start(true), 0);
    // Marks everything a save can write: the sets, the groups, the links and the tools. A group's
    // data has to be loaded before its tools are changed, since a record without a type yet is
    // skipped further down.
    auto change_all = [] {
        for (u32 b = 1; b <= 3; b++) {
            ToolBox& box = toolboxes[b];
            box.set_dirty = 1;
            box.default_group->dirty = 1;
            for (ToolGroup* g = box.groups.first; g; g = g->next) {
                g->dirty = 1;
                group_load_data(g);
            }
            for (ToolSlot* s = box.slots.first; s; s = s->next) {
                // A link has a file of its own with only its target in it, so it carries its own
                // flag. The tool it shows is marked through its data slot.
                if (s->link) s->link_dirty = 1;
                else if (s->tool && s->tool->tool_type) {
                    if (s->tool->tool_class == TOOL_CLASS_BRUSH) s->tool->brush.cursize = 321;
                    s->tool->modified = 1;
                }
            }
        }
    };
    auto save_all = [] {
        for (u32 b = 1; b <= 3; b++) tool_files_save(&toolboxes[b]);
    };
    // How many writes one such save makes.
    ASSERT_EQ(start(false), 0);
    change_all();
    FileOsFault count = {};
    count.kind = FILEOS_FAULT_FAIL_ONCE;
    // A write number that is never reached: the armed fault fails nothing and only counts the
    // writes that pass its filter.
    count.nth_write = 0xFFFFFFFFu;
    count.error = ERROR_DISK_FULL;
    // All three box folders lie below this one, so the filter lets every file of the boxes count.
    count.path_filter = L"custool";
    fileos_fault_arm(&count);
    save_all();
    // Taken while the fault is still armed; the loop below uses it as its upper end.
    const u32 writes = fileos_fault_writes();
    fileos_fault_disarm();
    ASSERT_GT(writes, 20u);
    u32 recovered = 0;
    for (FileOsFaultKind kind : {FILEOS_FAULT_FAIL_ONCE, FILEOS_FAULT_POWER_LOSS}) {
        // n runs through 1, 4, 7 and so on up to the counted writes. Each value gets a full round
        // of load, change, failing save, restart and a repairing save.
        for (u32 n = 1; n <= writes; n += 3) {
            SCOPED_TRACE(testing::Message() << "fault " << kind << " at write " << n);
            ASSERT_EQ(start(false), 0);
            change_all();
            // The copy keeps the filter and the error of the counting run, so write n here is
            // counted in the same way as there.
            FileOsFault f = count;
            f.kind = kind;
            f.nth_write = n;
            fileos_fault_arm(&f);
            save_all();
            EXPECT_TRUE(fileos_fault_triggered());
            fileos_fault_disarm();
            // The program ends here without another save.
            tool_model_exit();
            // Only what the next start has to say about the files is of interest, so earlier
            // reports are dropped.
            reports.clear();
            ASSERT_EQ(start(false), 0);
            for (u32 b = 1; b <= 3; b++) {
                // A start reads tool data only as groups need it. Without loading all of it, a
                // damaged file in a group nobody opened would go unnoticed.
                toolbox_load_all_data(&toolboxes[b]);
                for (ToolSlot* s = toolboxes[b].slots.first; s; s = s->next) {
                    EXPECT_FALSE(s->broken) << "box " << b << " slot " << s->slot_id;
                    // A link's tool is checked at its own data slot, so it is not looked at twice.
                    if (s->link || !s->tool) continue;
                    EXPECT_TRUE(s->tool->loaded) << "box " << b << " slot " << s->slot_id;
                    if (s->tool->tool_class == TOOL_CLASS_BRUSH && s->tool->tool_type == TOOL_PENCIL) {
                        // 10 is the pencil's default size and 321 the one change_all sets. Another
                        // value would mean a file mixed from both or settings that were lost.
                        EXPECT_TRUE(s->tool->brush.cursize == 10 || s->tool->brush.cursize == 321) << s->tool->brush.cursize;
                    }
                }
                for (ToolGroup* g = toolboxes[b].groups.first; g; g = g->next)
                    EXPECT_NE(std::wstring(g->name), L"Broken");
            }
            for (const Report& r : reports) EXPECT_EQ(r.code, 0u) << "lost: " << std::string(r.name.begin(), r.name.end());
            recovered += (u32)reports.size();
            // A write that reports its failure lets the save stop with the old file in place, so
            // there is nothing to recover. After a power loss the writes claim success, and a
            // recovery from "bak" is allowed.
            if (kind == FILEOS_FAULT_FAIL_ONCE) {
                EXPECT_TRUE(reports.empty()) << "a failed write is never seen as broken";
            }
            // A save with nothing failing after the recovery leaves no file
            // for the next start to recover.
            change_all();
            // This save also brings the files back to a sound state for the next round, which
            // starts from whatever the last one left on disk.
            save_all();
            reports.clear();
            ASSERT_EQ(start(false), 0);
            for (u32 b = 1; b <= 3; b++) toolbox_load_all_data(&toolboxes[b]);
            EXPECT_TRUE(reports.empty());
        }
    }
    EXPECT_GT(recovered, 0u) << "the power losses left files that only their copies could give back";
}

// Brush-like tools read from data files with every ranged setting far out of
// range (huge, negative, past 32 bits) in the settings, the reserved and the
// initial sets: what the tool holds after reading, Recall and Initialise is
// within the type's ranges.
TEST_F(ToolFiles, OutOfRangeSettingsInDataFilesAreHeldToTheirRanges)
{
    // Answers yes to any question, so that a confirmation cannot keep the settings from being
    // recalled or initialised.
    tool_record_hooks.confirm = [](const wchar_t*, const wchar_t*) { return true; };
    // curszscl is not among the keys, because its valid values are a short list and not a range;
    // check compares it separately.
    static const char* const keys[] = {"wavno", "cursize", "minsize", "curdens", "mindens", "hardness", "densamp",
                                       "v1dnprsf", "flattenf", "szprsf", "dnprsf", "blprsf", "dlprsf", "szsens",
                                       "dnsens", "blsens", "blend", "dilution", "persist", "blurthres", "uncolthres",
                                       "keepaf", "coloring", "encolf", "blurwd", "opacity", "binmode", "binsyrm",
                                       "pathtype", "fitting", "antihook", "mkprscpf", "scladapt", "inkersopt",
                                       "inkerstar", "inkersdet"};
    std::vector<u32> types;
    BrushRange r;
    // A type counts as brush-like here when the range table has a row for its size. Type 0, the
    // type of a record that was not recognised, is left out.
    for (u32 t = 1; t < TOOL_TYPE_COUNT; t++)
        if (brush_range_of(t, "cursize", &r)) types.push_back(t);
    ASSERT_GT(types.size(), 25u);
    // Turns the tool into a property set, as it would be stored, and reads the values back by key.
    // This way the ranges can be compared by name without a list of the block's fields. Keys
    // without a range for the type, or not stored by it, are skipped, and the count at the end
    // makes sure that not everything was.
    auto check = [&](ToolRecord* tool, const char* when) {
        PropertySet* set = nullptr;
        ASSERT_EQ(tool_params_to_set(&set, tool->tool_type, tool), 0u);
        u32 checked = 0;
        for (const char* key : keys) {
            BrushRange range;
            if (!brush_range_of(tool->tool_type, key, &range)) continue;
            i32 v = 0;
            if (propset_get_int32(set, key, &v) != 0) continue; // not stored by this type
            checked++;
            EXPECT_GE(v, range.min) << when << " " << tool->type_name << " " << key;
            EXPECT_LE(v, range.max) << when << " " << tool->type_name << " " << key;
        }
        // Read as signed, so that a -1 left in the field would fail instead of passing as a large
        // number. 50 is valid except for the smudge tool.
        const i32 scale = (i32)tool->brush.curszscl;
        EXPECT_TRUE(scale == 0 || scale == 1 || scale == 5 || scale == 10 || (scale == 50 && tool->tool_type != TOOL_SMUDGE))
            << when << " " << tool->type_name << " curszscl " << scale;
        EXPECT_GE(checked, 2u) << tool->type_name << ": its size and tip at least";
        propset_free(&set);
    };
    // The largest and smallest signed 32-bit numbers, the largest unsigned one, a number that
    // needs more than 32 bits, and a plain negative.
    for (const char* value : {"2147483647", "-2147483648", "4294967295", "99999999999999", "-1"}) {
        SCOPED_TRACE(value);
        tool_model_exit();
        for (u32 b = 1; b <= 3; b++) {
            DeleteFileW(file(b, L"_1.nevtgrp").c_str());
        }
        std::string cells;
        std::string bad;
        for (const char* key : keys) bad += std::string(key) + "=I:" + value + "\n";
        // The dot at the end makes the text a complete block. It is appended three times to each
        // file, as the settings, the reserved and the initial set.
        bad += std::string("curszscl=I:") + value + "\n.\n";
        for (size_t i = 0; i < types.size(); i++) {
            const u32 id = (u32)i + 1;
            cells += std::to_string(i) + "=" + std::to_string(id) + "\n";
            const std::string common = std::string("tidstr=S:") + tool_type_table[types[i]].name + "\nxidstr=S:\n.\n";
            put(file(1, (std::to_wstring(id) + L".nevtdat").c_str()), common + bad + bad + bad + "--EOF--\n");
        }
        put(file(1, L"_1.nevtgrp"), "name=U:G\n.\n" + cells + ".\n--EOF--\n");
        ASSERT_EQ(load_box1(), 0);
        ToolGroup* g = group_find(&toolboxes[1], 1);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(group_load_data(g), 0);
        EXPECT_TRUE(reports.empty());
        for (size_t i = 0; i < types.size(); i++) {
            ASSERT_NE(g->cells[i], nullptr);
            ToolRecord* tool = g->cells[i]->tool;
            ASSERT_EQ(tool->tool_type, types[i]);
            // Without these two blocks Recall and Initialise would not work from the bad values,
            // and the checks after them would prove nothing about the file.
            ASSERT_NE(tool->reserved, nullptr);
            ASSERT_NE(tool->initial, nullptr);
            check(tool, "read");
            tool_settings_recall(tool);
            check(tool, "recalled");
            tool_settings_initialise(tool);
            check(tool, "initialised");
        }
        // The model lets go of the tools before their files are deleted; the next value then
        // writes its own set of files.
        tool_model_exit();
        for (size_t i = 0; i < types.size(); i++) DeleteFileW(file(1, (std::to_wstring(i + 1) + L".nevtdat").c_str()).c_str());
    }
    // TearDown does not touch the record hooks, so the test takes its own one out again.
    tool_record_hooks = {};
}

// Group and tool names are the user's texts: with path separators, "..",
// drive colons and characters no file name may hold they are kept as texts
// and never become part of a path (the files are named by their numbers).
TEST_F(ToolFiles, NamesThatLookLikePathsStayTextsAndWriteNoFileElsewhere)
{
    // Lists files and folders below the given one, with a list of folders still to visit in place
    // of recursion. The entries "." and ".." must be skipped, or the walk would go round in
    // circles and climb out of the scratch folder.
    auto files_under = [](const std::wstring& folder) {
        std::vector<std::wstring> out;
        std::vector<std::wstring> todo{folder};
        while (!todo.empty()) {
            const std::wstring f = todo.back();
            todo.pop_back();
            WIN32_FIND_DATAW fd;
            HANDLE h = FindFirstFileW((f + L"\\*").c_str(), &fd);
            if (h == INVALID_HANDLE_VALUE) continue;
            do {
                const std::wstring n = fd.cFileName;
                if (n == L"." || n == L"..") continue;
                out.push_back(f + L"\\" + n);
                if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) todo.push_back(f + L"\\" + n);
            } while (FindNextFileW(h, &fd));
            FindClose(h);
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    ASSERT_EQ(start(true), 0);
    const std::vector<std::wstring> before = files_under(dir.path());
    const wchar_t* const names[] = {L"..\\..\\evil", L"../../x", L"C:\\x", L"\\\\srv\\s", L"a:b*c?d\"<>|", L"..", L"."};
    ToolBox& box = toolboxes[1];
    u32 i = 0;
    // Group i gets name i, starting over when the names run out. The check after the restart pairs
    // them in the same way, so it relies on the list coming back in the same order.
    for (ToolGroup* g = box.groups.first; g; g = g->next, i++) {
        wcscpy(g->name, names[i % NEV_COUNTOF(names)]);
        g->dirty = 1;
    }
    ToolRecord* pencil = box.order[0]->cells[0]->tool;
    wcscpy(pencil->name[0], L"..\\..\\..\\t");
    wcscpy(pencil->name[1], L"/etc/x");
    tool_mark_modified(pencil);
    tool_files_save(&box);
    tool_model_exit();
    // New files are only the previous versions that went to box 1's "bak".
    const std::wstring bak_folder = folders[1] + L"\\bak\\";
    // A file that was not there before must lie in box 1's "bak" and have a main file of the same
    // name from before the save. For example, "bak\_1.nevtgrp" is accepted only because
    // "_1.nevtgrp" already existed. A name used as part of a path would show up here as a file
    // elsewhere.
    for (const std::wstring& f : files_under(dir.path())) {
        if (std::find(before.begin(), before.end(), f) != before.end()) continue;
        EXPECT_EQ(f.rfind(bak_folder, 0), 0u) << std::string(f.begin(), f.end());
        EXPECT_TRUE(std::find(before.begin(), before.end(), folders[1] + L"\\" + f.substr(bak_folder.size())) != before.end())
            << std::string(f.begin(), f.end());
    }
    ASSERT_EQ(start(false), 0);
    EXPECT_TRUE(reports.empty());
    i = 0;
    for (ToolGroup* g = toolboxes[1].groups.first; g; g = g->next, i++)
        EXPECT_EQ(std::wstring(g->name), names[i % NEV_COUNTOF(names)]);
    ToolGroup* first = toolboxes[1].order[0];
    group_load_data(first);
    EXPECT_EQ(std::wstring(first->cells[0]->tool->name[0]), L"..\\..\\..\\t");
    EXPECT_EQ(std::wstring(first->cells[0]->tool->name[1]), L"/etc/x");
}

// Every file the defaults write, cut short at many places and with bytes
// changed (seeded): the box still loads, or fails with a reported error,
// and what it holds stays within its limits.
TEST_F(ToolFiles, CutAndChangedFilesLoadWithinTheirLimits)
{
    ASSERT_EQ(start(true), 0);
    tool_model_exit();
    struct Target {
        const wchar_t* name;
        std::string good;
    } targets[] = {{L"_0.nevtset", ""}, {L"_1.nevtgrp", ""}, {L"1.nevtdat", ""}, {L"21.nevtdat", ""}};
    for (Target& t : targets) {
        t.good = text_of(file(1, t.name));
        // An empty text would also break the byte changes below, which take a remainder by its
        // size.
        ASSERT_FALSE(t.good.empty());
        // Without a good copy in "bak" the broken file is not recovered.
        DeleteFileW(bak(1, t.name).c_str());
    }
    // A fixed seed gives the same variants on each run, so a failure can be repeated.
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are returned because the low bits of such a generator repeat after very
        // few steps.
        return seed >> 16;
    };
    u32 runs = 0;
    for (Target& t : targets) {
        std::vector<std::string> variants;
        // The step grows with the file: 400 bytes give a step of 11 and 37 cuts, from the empty
        // file up to 396 bytes.
        for (size_t cut = 0; cut < t.good.size(); cut += 1 + t.good.size() / 40) variants.push_back(t.good.substr(0, cut));
        for (int i = 0; i < 40; i++) {
            std::string m = t.good;
            const u32 changes = 1 + next() % 3;
            for (u32 c = 0; c < changes; c++) {
                // Mostly the characters the format itself is built from, plus a zero, a digit, a
                // letter and 0xFF. The array has no closing zero, so sizeof is exactly the number
                // of choices.
                static const char bytes[] = {'\0', '\n', '\r', '.', '=', ':', '9', '-', 'x', (char)0xFF};
                m[next() % m.size()] = bytes[next() % sizeof bytes];
            }
            variants.push_back(m);
        }
        for (const std::string& v : variants) {
            put(file(1, t.name), v);
            reports.clear();
            // Either result is allowed. The groups are checked only after a load that succeeded,
            // but the slot checks below hold after a failed one as well.
            const int r = load_box1();
            runs++;
            ToolBox& box = toolboxes[1];
            if (r == 0) {
                for (i32 i = 0; i < box.group_count; i++) {
                    ToolGroup* g = box.order[i];
                    ASSERT_NE(g, nullptr);
                    EXPECT_LE(g->cell_count, TOOLGROUP_CELLS);
                    // A length below 16 means that the closing zero lies within the first 16
                    // characters, so a damaged name cannot run on past them.
                    EXPECT_LT(wcsnlen(g->name, 16), 16u);
                    box.current_group = g;
                    if (group_load_data(g) != 0) {
                        EXPECT_FALSE(reports.empty()) << "a failed load is reported";
                    }
                }
            }
            for (ToolSlot* s = box.slots.first; s; s = s->next) {
                EXPECT_GE(s->slot_id, 1u);
                EXPECT_LE(s->slot_id, 65535u);
                if (s->tool && s->tool->tool_type) {
                    EXPECT_LT(s->tool->tool_type, TOOL_TYPE_COUNT);
                    EXPECT_EQ(s->tool->tool_class, tool_class_of(s->tool->tool_type));
                    EXPECT_LT(wcsnlen(s->tool->name[0], 32), 16u);
                }
            }
            tool_model_exit();
        }
        // The good text goes back before the next target, so each run has just one damaged file in
        // the folder.
        put(file(1, t.name), t.good);
    }
    // The changed bytes account for 160 runs, 40 for each of the four files, so the cuts must add
    // more than 40.
    EXPECT_GT(runs, 200u);
}

} // namespace

namespace {

// A tool of box 1 that the links of boxes 2 and 3 show as well, deleted from
// its own cell: the next start shows it through those links only, not again
// in box 1 (in its default group, as a slot no group holds).
TEST_F(ToolFiles, AToolDeletedFromItsCellButLinkedElsewhereStaysOutOfItsBoxAfterARestart)
{
    ASSERT_EQ(start(true), 0);
    // The box itself is a global and can be used again after the restart. basic and selpen belong
    // to the model that the restart takes down, so the checks after it fetch the group and the
    // tool anew.
    ToolBox* box = &toolboxes[1];
    ToolGroup* basic = box->order[0];
    ASSERT_NE(basic->cells[6], nullptr);
    ToolRecord* selpen = basic->cells[6]->tool;
    ASSERT_EQ(std::string(selpen->type_name), "selpen");
    ASSERT_EQ(selpen->link_count, 3);
    const u32 id = basic->cells[6]->slot_id;
    // Kept as texts, which can still be compared after the restart.
    const std::vector<std::string> ink_basic = cells_of(toolboxes[2].order[0]);
    const i32 shown = box->shown_count;
    tool_selection.box = 1;
    // tool_delete takes a cell number of the current group, so box and group are selected first.
    group_select(basic, 0);
    tool_record_hooks.confirm = [](const wchar_t*, const wchar_t*) { return true; };
    const bool deleted = tool_delete(6);
    // Taken out before the ASSERT, which would otherwise leave the test with the hook still in
    // place when the delete fails.
    tool_record_hooks.confirm = nullptr;
    ASSERT_TRUE(deleted);
    EXPECT_EQ(slot_find(box, id)->tool, selpen) << "its data slot stays for the links";
    EXPECT_TRUE(exists(file(1, (std::to_wstring(id) + L".nevtdat").c_str())));
    toolbox_ids_save();

    ASSERT_EQ(start(false), 0);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(box->shown_count, shown) << "the default group shows with the deleted tool in it";
    EXPECT_TRUE(group_is_empty(box->default_group));
    // The next cell still holds a tool, so the emptied one is not trimmed from the end of the list
    // and index 6 exists.
    EXPECT_EQ(cells_of(box->order[0])[6], "-");
    EXPECT_EQ(cells_of(toolboxes[2].order[0]), ink_basic) << "box 2's link still shows the tool";
    ASSERT_NE(toolboxes[2].order[0]->cells[6], nullptr);
    EXPECT_EQ(toolboxes[2].order[0]->cells[6]->tool, slot_find(box, id)->tool);
}

} // namespace
