// The bookmark tree: its stored text (exact for a small tree, a round trip
// with names outside Latin-1, free indentation, a syntax error keeping what
// came before), the record written at the settings save and read at the
// next module start, where a dragged bookmark may go and where it lands,
// the bookmark that covers a path, paths rewritten after a folder rename,
// and the missing mark of a bookmark whose folder is gone. Also the effect
// a drop of files is given.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "fileviewer/fileviewer.h"
#include "fileviewer/fvbookmark.h"
#include "fileviewer/fvmenu.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/unix_shell.h"

namespace {

struct Root {
    FvBookmark* r = fv_bookmark_root_create(L"Bookmark");
    ~Root()
    {
        fv_bookmark_free(r);
        mem_free(r);
    }
};

std::string narrow_of(const wchar_t* w)
{
    char out[600];
    WideCharToMultiByte(CP_UTF8, 0, w, -1, out, sizeof out, nullptr, nullptr);
    return out;
}

std::string text_of(const FvBookmark* root)
{
    std::vector<char> out(0x40000);
    const u32 n = fv_bookmarks_write(root, out.data(), (u32)out.size());
    return std::string(out.data(), n);
}

// The tree as one line: folders in brackets with + or -, bookmarks as
// name=path.
std::string shape(const FvBookmark* parent)
{
    std::string s;
    for (const FvBookmark* c = parent->first; c; c = c->next) {
        char name[600];
        WideCharToMultiByte(CP_UTF8, 0, c->name, -1, name, sizeof name, nullptr, nullptr);
        if (c->kind == FV_KIND_BOOKMARK_FOLDER) {
            s += std::string("[") + (c->expanded ? "+" : "-") + name + ":" + shape(c) + "]";
        } else {
            char path[600];
            WideCharToMultiByte(CP_UTF8, 0, c->path, -1, path, sizeof path, nullptr, nullptr);
            s += std::string(name) + "=" + path + " ";
        }
    }
    return s;
}

TEST(BookmarkText, ASmallTreeIsWrittenAsHexadecimalUtf16LinesIndentedByLevel)
{
    Root t;
    FvBookmark* f = fv_bookmark_folder_new(t.r, L"A");
    fv_bookmark_new(f, L"C:\\x", L"x");
    f->expanded = 1;
    fv_bookmark_new(t.r, L"D:", L"\u00E9");
    EXPECT_EQ(text_of(t.r), "fol + 4100\n"
                            "{\n"
                            "  bkm 43003A005C007800 7800\n"
                            "}\n"
                            "bkm 44003A00 E900\n");
}

TEST(BookmarkText, ATreeSurvivesAWriteAndARead)
{
    Root a;
    FvBookmark* work = fv_bookmark_folder_new(a.r, L"Work \u5199\u771F");
    fv_bookmark_new(work, L"C:\\users\\me\\pictures", L"Pictures \u00FC\u4E2D");
    FvBookmark* inner = fv_bookmark_folder_new(work, L"inner");
    fv_bookmark_new(inner, L"\\\\server\\share", L"share");
    work->expanded = 1;
    fv_bookmark_folder_new(a.r, L"empty");
    fv_bookmark_new(a.r, L"D:\\", L"D");
    const std::string text = text_of(a.r);
    Root b;
    ASSERT_TRUE(fv_bookmarks_parse(b.r, text.c_str()));
    EXPECT_EQ(shape(b.r), shape(a.r));
    EXPECT_EQ(shape(b.r), "[+Work 写真:Pictures ü中=C:\\users\\me\\pictures [-inner:share=\\\\server\\share ]]"
                          "[-empty:]D=D:\\ ");
    EXPECT_EQ(text_of(b.r), text);
    // Read folders are numbered anew and marked as having children.
    EXPECT_EQ(b.r->first->kind, (u32)FV_KIND_BOOKMARK_FOLDER);
    EXPECT_EQ(b.r->first->has_sub, 1);
    EXPECT_EQ(b.r->first->next->has_sub, 0) << "the empty folder";
    EXPECT_EQ(b.r->last->kind, (u32)FV_KIND_BOOKMARK);
    EXPECT_EQ(b.r->last->has_sub, 2) << "not known until listed";
}

TEST(BookmarkText, EmptyTreesIndentationAndSyntaxErrors)
{
    Root empty;
    EXPECT_EQ(text_of(empty.r), "");
    ASSERT_TRUE(fv_bookmarks_parse(empty.r, ""));
    EXPECT_EQ(empty.r->first, nullptr);

    const struct {
        const char* text;
        bool ok;
        const char* shape;
    } cases[] = {
        // Any mix of blanks before a token; CR LF line ends.
        {"\t fol\t+ 6100\r\n \t{\r\n\t\t  bkm 43003A00\t6300\r\n }\n", true, "[+a:c=C: ]"},
        // A folder read collapsed ("-") stays so; one without children is
        // never expanded.
        {"fol - 6100\n{\nbkm 43003A00 6300\n}\nfol + 6200\n{\n}\n", true, "[-a:c=C: ][-b:]"},
        // A syntax error keeps what came before it.
        {"bkm 43003A00 6300\nxyz 00\nbkm 44003A00 6400\n", false, "c=C: "},
        {"fol * 6100\n{\n}\n", false, ""},
        {"fol + 6100\nbkm 43003A00 6300\n", false, ""},
        // Odd hexadecimal digits: the name ends after whole characters.
        {"bkm 43003A00 610062\n", true, "a=C: "},
        // The text may end inside a folder.
        {"fol + 6100\n{\nbkm 43003A00 6300\n", true, "[+a:c=C: ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Root t;
        EXPECT_EQ(fv_bookmarks_parse(t.r, c.text), c.ok);
        EXPECT_EQ(shape(t.r), c.shape);
    }
}

// A text nested far deeper than any tree the viewer makes (a damaged or
// crafted record, read at every start) is read down to the deepest level and
// refused below it, without running the stack out; a move or a new folder
// that would go deeper is refused too.
TEST(BookmarkText, NestingDeeperThanTheDeepestLevelIsRefused)
{
    const auto nested = [](u32 levels, const char* inside) {
        std::string t;
        for (u32 i = 0; i < levels; i++) t += "fol + 6100\n{\n";
        t += inside;
        for (u32 i = 0; i < levels; i++) t += "}\n";
        return t;
    };
    const auto depth = [](const FvBookmark* root) {
        u32 n = 0;
        for (const FvBookmark* b = root->first; b; b = b->first) n++;
        return n;
    };
    {
        Root t;
        EXPECT_TRUE(fv_bookmarks_parse(t.r, nested(FV_BOOKMARK_LEVELS, "bkm 43003A00 6300\n").c_str()));
        EXPECT_EQ(depth(t.r), FV_BOOKMARK_LEVELS + 1) << "the folders and the bookmark in the deepest";
        Root back;
        EXPECT_TRUE(fv_bookmarks_parse(back.r, text_of(t.r).c_str())) << "written back whole";
        EXPECT_EQ(shape(back.r), shape(t.r));
    }
    // 0x3FFF0 bytes hold some 29000 levels.
    for (u32 levels : {FV_BOOKMARK_LEVELS + 1, 29000u}) {
        SCOPED_TRACE(levels);
        Root t;
        EXPECT_FALSE(fv_bookmarks_parse(t.r, nested(levels, "").c_str()));
        EXPECT_EQ(depth(t.r), FV_BOOKMARK_LEVELS);
    }

    Root t;
    FvBookmark* deep = t.r;
    for (u32 i = 0; i < FV_BOOKMARK_LEVELS; i++) deep = fv_bookmark_folder_new(deep, L"d");
    ASSERT_NE(deep, nullptr);
    EXPECT_FALSE(fv_bookmark_folder_room(deep));
    EXPECT_TRUE(fv_bookmark_folder_room(deep->parent));
    EXPECT_EQ(fv_bookmark_folder_new(deep, L"too deep"), nullptr);
    EXPECT_NE(fv_bookmark_new(deep, L"C:\\x", L"x"), nullptr) << "a bookmark still goes in";
    // A folder holding a folder fits one level above the deepest, not in it.
    FvBookmark* two = fv_bookmark_folder_new(t.r, L"two");
    FvBookmark* b = fv_bookmark_new(t.r, L"C:\\b", L"b");
    fv_bookmark_folder_new(two, L"inner");
    EXPECT_FALSE(fv_bookmark_drop_allowed(two, deep, FV_DROP_INSIDE));
    EXPECT_FALSE(fv_bookmark_move(t.r, two, deep->parent, FV_DROP_INSIDE));
    EXPECT_TRUE(fv_bookmark_drop_allowed(two, deep->parent->parent, FV_DROP_INSIDE));
    EXPECT_TRUE(fv_bookmark_drop_allowed(b, deep, FV_DROP_INSIDE));
    EXPECT_TRUE(fv_bookmark_move(t.r, two, deep->parent->parent, FV_DROP_INSIDE));
    EXPECT_EQ(depth(t.r), FV_BOOKMARK_LEVELS) << "first in its new parent, its folder at the deepest level";
    // What was made and moved is read back as it was written.
    Root again;
    EXPECT_TRUE(fv_bookmarks_parse(again.r, text_of(t.r).c_str()));
    EXPECT_EQ(shape(again.r), shape(t.r));
}

// Bookmarks past the record's room are left out whole: at every capacity the
// text read back holds only bookmarks of the tree, each with its own path
// (one cut short would name another folder) and name. A stored path longer
// than a bookmark holds is left out when read, for the same reason.
TEST(BookmarkText, ItemsPastTheRoomAndOverlongPathsAreLeftOutWhole)
{
    Root t;
    FvBookmark* f = fv_bookmark_folder_new(t.r, L"folder");
    f->expanded = 1;
    std::vector<std::wstring> paths;
    for (int i = 0; i < 12; i++) {
        paths.push_back(L"C:\\pictures\\" + std::wstring(i + 1, L'p'));
        fv_bookmark_new(i < 8 ? f : t.r, paths.back().c_str(), (L"n" + std::to_wstring(i)).c_str());
    }
    const std::string whole = text_of(t.r);
    u32 read_back = 0;
    for (u32 capacity = 0; capacity <= whole.size(); capacity++) {
        SCOPED_TRACE(capacity);
        std::vector<char> out(capacity + 1);
        const u32 n = fv_bookmarks_write(t.r, out.data(), capacity);
        ASSERT_LE(n, capacity);
        out[n] = 0;
        EXPECT_EQ(whole.compare(0, n, out.data(), n), 0) << "not the beginning of the whole text";
        Root back;
        EXPECT_TRUE(fv_bookmarks_parse(back.r, out.data())) << out.data();
        u32 count = 0;
        for (FvBookmark* b = back.r->first; b; b = b->first ? b->first : b->next ? b->next : b->parent->next)
            if (b->kind == FV_KIND_BOOKMARK) {
                count++;
                EXPECT_EQ(b->path, paths[wcstoul(b->name + 1, nullptr, 10)]) << narrow_of(b->name);
            }
        EXPECT_GE(count, read_back) << "fewer items with more room";
        read_back = count;
    }
    EXPECT_EQ(read_back, 12u);

    std::string text = "bkm ";
    for (int i = 0; i < FV_PATH_MAX + 1; i++) text += "6100";
    text += " 6100\nbkm 43003A00 6200\n";
    Root r;
    EXPECT_TRUE(fv_bookmarks_parse(r.r, text.c_str()));
    EXPECT_EQ(shape(r.r), "b=C: ");
}

std::map<std::string, std::string> stored;
ErrorCode bytes_read(const char* name, char* buffer, u32 capacity, u32* size)
{
    auto it = stored.find(name);
    if (it == stored.end()) return ERROR_FILE_NOT_FOUND;
    const u32 n = (u32)std::min<size_t>(it->second.size(), capacity);
    memcpy(buffer, it->second.data(), n);
    *size = n;
    return 0;
}
ErrorCode bytes_write(const char* name, const char* data, u32 size)
{
    stored[name] = std::string(data, size);
    return 0;
}
ErrorCode folder_make(const char*) { return ERROR_ALREADY_EXISTS; }

TEST(BookmarkRecord, TheSettingsSaveWritesTheTreeAndTheNextStartReadsIt)
{
    stored.clear();
    file_viewer_host = {};
    file_viewer_host.bytes_read = bytes_read;
    file_viewer_host.bytes_write = bytes_write;
    file_viewer_host.folder_make = folder_make;
    ASSERT_EQ(file_viewer_init(), 0);
    ASSERT_NE(fv_bookmark_root, nullptr);
    EXPECT_EQ(fv_bookmark_root->first, nullptr) << "nothing stored yet";
    FvBookmark* f = fv_bookmark_folder_new(fv_bookmark_root, L"f\u00F8");
    fv_bookmark_new(f, L"C:\\a", L"a");
    file_viewer_save_settings();
    file_viewer_exit();
    EXPECT_EQ(fv_bookmark_root, nullptr);
    ASSERT_EQ(stored.count("/fileviewer/bookmark"), 1u);
    EXPECT_EQ(stored["/fileviewer/bookmark"], "fol - 6600F800\n{\n  bkm 43003A005C006100 6100\n}\n");
    ASSERT_EQ(file_viewer_init(), 0);
    EXPECT_EQ(shape(fv_bookmark_root), "[-fø:a=C:\\a ]");
    // An emptied tree is written empty and read as the root alone.
    fv_bookmark_free(fv_bookmark_root);
    file_viewer_save_settings();
    file_viewer_exit();
    EXPECT_EQ(stored["/fileviewer/bookmark"], "");
    ASSERT_EQ(file_viewer_init(), 0);
    EXPECT_EQ(fv_bookmark_root->first, nullptr);
    file_viewer_exit();
    file_viewer_host = {};
}

TEST(BookmarkMove, DropPlacesRefusalsAndWhereTheItemLands)
{
    Root t;
    FvBookmark* a = fv_bookmark_folder_new(t.r, L"a");
    FvBookmark* a1 = fv_bookmark_new(a, L"C:\\1", L"a1");
    FvBookmark* inner = fv_bookmark_folder_new(a, L"inner");
    FvBookmark* b = fv_bookmark_new(t.r, L"C:\\b", L"b");
    FvBookmark* c = fv_bookmark_new(t.r, L"C:\\c", L"c");
    a->expanded = 1;

    // Rows of height 16: a folder's quarters, a bookmark's halves, the root.
    const struct {
        const FvBookmark* target;
        i32 y;
        u32 place;
    } places[] = {{a, 0, FV_DROP_BEFORE}, {a, 3, FV_DROP_BEFORE}, {a, 4, FV_DROP_INSIDE}, {a, 11, FV_DROP_INSIDE},
                  {a, 12, FV_DROP_AFTER}, {b, 7, FV_DROP_BEFORE},  {b, 8, FV_DROP_AFTER},   {t.r, 0, FV_DROP_INSIDE},
                  {t.r, 15, FV_DROP_INSIDE}};
    for (const auto& p : places) EXPECT_EQ(fv_bookmark_drop_place(p.target, p.y, 16), p.place) << p.y;

    // Into its own subtree, next to itself, or the root: refused.
    EXPECT_FALSE(fv_bookmark_drop_allowed(a, a, FV_DROP_INSIDE));
    EXPECT_FALSE(fv_bookmark_drop_allowed(a, inner, FV_DROP_INSIDE));
    EXPECT_FALSE(fv_bookmark_drop_allowed(a, a1, FV_DROP_AFTER));
    EXPECT_FALSE(fv_bookmark_drop_allowed(b, c, FV_DROP_BEFORE)) << "before the item that follows";
    EXPECT_FALSE(fv_bookmark_drop_allowed(c, b, FV_DROP_AFTER)) << "after the item that precedes";
    EXPECT_FALSE(fv_bookmark_drop_allowed(t.r, b, FV_DROP_AFTER));
    EXPECT_FALSE(fv_bookmark_move(t.r, a, inner, FV_DROP_INSIDE));
    EXPECT_EQ(shape(t.r), "[+a:a1=C:\\1 [-inner:]]b=C:\\b c=C:\\c ");

    EXPECT_TRUE(fv_bookmark_move(t.r, c, a, FV_DROP_BEFORE));
    EXPECT_EQ(shape(t.r), "c=C:\\c [+a:a1=C:\\1 [-inner:]]b=C:\\b ");
    // Inside a folder: first among its children, the folder expanded.
    EXPECT_TRUE(fv_bookmark_move(t.r, b, inner, FV_DROP_INSIDE));
    EXPECT_EQ(shape(t.r), "c=C:\\c [+a:a1=C:\\1 [+inner:b=C:\\b ]]");
    EXPECT_TRUE(fv_bookmark_move(t.r, c, a1, FV_DROP_AFTER));
    EXPECT_EQ(shape(t.r), "[+a:a1=C:\\1 c=C:\\c [+inner:b=C:\\b ]]");
    // Below the last row: the end of the root; the folder left empty closes.
    EXPECT_TRUE(fv_bookmark_move(t.r, b, nullptr, FV_DROP_NONE));
    EXPECT_EQ(shape(t.r), "[+a:a1=C:\\1 c=C:\\c [-inner:]]b=C:\\b ");
    EXPECT_EQ(inner->has_sub, 0);
}

TEST(BookmarkPaths, TheDeepestCoveringBookmarkRewritesAndTheMissingMark)
{
    ScratchDir dir;
    const std::wstring here = dir.path();
    CreateDirectoryW((here + L"\\kept").c_str(), nullptr);
    Root t;
    FvBookmark* top = fv_bookmark_new(t.r, here.c_str(), L"top");
    FvBookmark* f = fv_bookmark_folder_new(t.r, L"f");
    FvBookmark* kept = fv_bookmark_new(f, (here + L"\\kept").c_str(), L"kept");
    FvBookmark* gone = fv_bookmark_new(f, (here + L"\\gone").c_str(), L"gone");
    FvBookmark* keptx = fv_bookmark_new(t.r, (here + L"\\keptx").c_str(), L"keptx");

    EXPECT_EQ(fv_bookmark_for_path(t.r, (here + L"\\kept\\deeper").c_str()), kept);
    EXPECT_EQ(fv_bookmark_for_path(t.r, (here + L"\\KEPT").c_str()), kept) << "case is not compared";
    EXPECT_EQ(fv_bookmark_for_path(t.r, (here + L"\\other").c_str()), top);
    EXPECT_EQ(fv_bookmark_for_path(t.r, L"Q:\\nowhere"), nullptr);

    fv_bookmarks_check(t.r);
    EXPECT_EQ(kept->icon, (u32)FV_ICON_BOOKMARK);
    EXPECT_EQ(gone->icon, (u32)FV_ICON_BOOKMARK_MISSING);

    // Only whole components are rewritten: "keptx" is not under "kept".
    EXPECT_EQ(fv_bookmarks_rewrite(t.r, (here + L"\\kept").c_str(), (here + L"\\new").c_str()), 1u);
    EXPECT_EQ(std::wstring(kept->path), here + L"\\new");
    EXPECT_EQ(std::wstring(keptx->path), here + L"\\keptx");

    wchar_t shown[600];
    fv_bookmark_display_path(f, shown, 600);
    EXPECT_STREQ(shown, L"Bookmark / f");
    // Renumbering runs depth-first from 0.
    FvBookmark* g = fv_bookmark_folder_new(f, L"g");
    fv_bookmarks_renumber(t.r);
    EXPECT_STREQ(f->path, L"#:0");
    EXPECT_STREQ(g->path, L"#:1");
}

TEST(DropEffect, TheKeysTheAttributesAndTheTargetDecide)
{
    const u32 files = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANMOVE, folder = SFGAO_FILESYSTEM | SFGAO_DROPTARGET;
    const u32 both = FV_EFFECT_COPY | FV_EFFECT_MOVE;
    const struct {
        u32 keys, data, target;
        bool covers, in_target;
        u32 effect;
    } cases[] = {
        {0, files, folder, false, false, 0},
        {MK_LBUTTON, files, folder, false, false, FV_EFFECT_MOVE},
        {MK_LBUTTON | MK_SHIFT, files, folder, false, false, FV_EFFECT_MOVE},
        {MK_LBUTTON | MK_CONTROL, files, folder, false, false, FV_EFFECT_COPY},
        {MK_LBUTTON | MK_CONTROL | MK_SHIFT, files, folder, false, false, 0},
        {MK_RBUTTON, files, folder, false, false, both},
        // Onto their own folder: only a copy.
        {MK_RBUTTON, files, folder, false, true, FV_EFFECT_COPY},
        {MK_LBUTTON, files, folder, false, true, 0},
        // A folder into itself or below it: nothing.
        {MK_RBUTTON, files, folder, true, false, 0},
        {MK_RBUTTON, files & ~SFGAO_CANMOVE, folder, false, false, FV_EFFECT_COPY},
        {MK_RBUTTON, 0, folder, false, false, 0},
        {MK_RBUTTON, files, SFGAO_FILESYSTEM, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fv_drop_effect(fv_drop_choice(c.keys), c.data, c.target, c.covers, c.in_target), c.effect)
            << std::hex << c.keys << " " << c.data << " " << c.target << " " << c.covers << c.in_target;
}

TEST(DropEffect, ThePathListAndTheFoldersOfPaths)
{
    const std::vector<wchar_t> list = fv_path_list({L"C:\\a", L"D:\\bc"});
    EXPECT_EQ(std::wstring(list.begin(), list.end()), std::wstring(L"C:\\a\0D:\\bc\0\0", 12));
    EXPECT_TRUE(fv_path_list({}).empty());
    EXPECT_TRUE(fv_path_list({std::wstring(0x20000, L'x')}).empty()) << "more than the scratch room";
    EXPECT_EQ(fv_parent_of(L"C:\\a\\b"), L"C:\\a");
    EXPECT_EQ(fv_parent_of(L"C:\\a"), L"C:\\");
}

// A target that is no absolute path (a damaged bookmark's "..", or "C:in")
// would name a folder beside the one the program runs in: it takes nothing.
// A drop onto a drive's row of the tree ("C:" alone names the drive's
// current folder) goes into the drive's root. The disk is looked at
// afterwards.
TEST(DropEffect, ADropOntoADriveGoesToItsRootAndARelativeTargetTakesNothing)
{
    const struct {
        const wchar_t* folder;
        const wchar_t* target;
    } targets[] = {{L"C:", L"C:\\"},           {L"c:\\x", L"c:\\x"}, {L"\\\\srv\\share", L"\\\\srv\\share"},
                   {L"..", L""},                {L"x\\y", L""},       {L"C:x", L""},
                   {L"", L""}};
    for (const auto& t : targets) EXPECT_EQ(fv_drop_target(t.folder), t.target) << narrow_of(t.folder);

    ScratchDir src;
    const std::wstring name = L"nevdrop_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    HANDLE h = CreateFileW(src.file(name.c_str()).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    // The program's current folder on drive C.
    const std::wstring cwd = L"C:\\nevdrop_cwd_" + std::to_wstring(GetCurrentProcessId()), inner = cwd + L"\\in";
    ASSERT_TRUE(CreateDirectoryW(cwd.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(inner.c_str(), nullptr));
    wchar_t was[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, was);
    ASSERT_TRUE(SetCurrentDirectoryW(inner.c_str()));
    const std::wstring at_root = L"C:\\" + name;
    const auto there = [](const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; };

    EXPECT_FALSE(fv_copy_move(nullptr, {src.file(name.c_str())}, L"..", false));
    EXPECT_FALSE(fv_copy_move(nullptr, {src.file(name.c_str())}, L"C:in", false));
    EXPECT_FALSE(there(cwd + L"\\" + name)) << "copied beside the current folder";
    EXPECT_TRUE(fv_copy_move(nullptr, {src.file(name.c_str())}, L"C:", false));
    EXPECT_TRUE(there(at_root)) << "not in the drive's root";
    EXPECT_FALSE(there(inner + L"\\" + name)) << "copied into the current folder";
    EXPECT_TRUE(there(src.file(name.c_str())));

    SetCurrentDirectoryW(was);
    DeleteFileW(at_root.c_str());
    ScratchDir::remove_tree(cwd);
}

// Copies into a folder that has the names already: each gets the first
// free "(n)" name, never one another copy of the same drop takes; a folder's
// whole name is numbered, dots and all.
TEST(DropEffect, FreeNamesForCopiesBesideTheirOriginals)
{
    ScratchDir dir, other;
    const auto touch = [](const std::wstring& p) {
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
    };
    touch(dir.file(L"a.png"));
    touch(dir.file(L"a (2).png"));
    touch(other.file(L"a.png"));
    touch(other.file(L"new.txt"));
    CreateDirectoryW(dir.file(L"d.x").c_str(), nullptr);
    const std::vector<std::wstring> got =
        fv_free_names({dir.file(L"a.png"), other.file(L"a.png"), dir.file(L"d.x"), other.file(L"new.txt")},
                      dir.path().c_str());
    EXPECT_EQ(got, (std::vector<std::wstring>{dir.file(L"a (3).png"), dir.file(L"a (4).png"), dir.file(L"d.x (2)"),
                                              dir.file(L"new.txt")}));
}

} // namespace


namespace {

int move_boxes;
int __stdcall count_move_box(HWND__*, const wchar_t*, const wchar_t*, u32)
{
    move_boxes++;
    return IDOK;
}

// The files under a folder, by their path below it, with what they hold
// (read through /bin/sh: under Wine two names that differ in case only
// cannot both be opened).
std::map<std::string, std::string> unix_files(const std::string& dir)
{
    std::map<std::string, std::string> files;
    const std::string list = unix_shell_marker_folder().first + "nev-mvlist-" + std::to_string(GetCurrentProcessId());
    if (unix_shell_run("cd '" + dir + "' 2>/dev/null && for f in $(find . -type f | sort); do printf '%s=%s;' $f $(cat $f); done > '" +
                           list + "'",
                       20000, nullptr) != 0)
        return files;
    std::string text;
    if (FILE* f = fopen(list.c_str(), "rb")) {
        char buf[4096];
        text.assign(buf, fread(buf, 1, sizeof buf, f));
        fclose(f);
    }
    unix_shell_run("rm -f '" + list + "'", 20000, nullptr);
    for (size_t a = 0; a < text.size();) {
        const size_t eq = text.find('=', a), end = text.find(';', a);
        if (eq == std::string::npos || end == std::string::npos || eq > end) break;
        files[text.substr(a, eq - a)] = text.substr(eq + 1, end - eq - 1);
        a = end + 1;
    }
    return files;
}

} // namespace

// A folder moved from the test's folder in memory onto drive C (another
// device: Wine's shell leaves the move undone and it is finished as a copy
// and a removal). A source is removed only where its copy holds every file
// of it, byte for byte: a folder that holds "A.txt" and "a.txt" (one name
// on drive C, which the copy wrote twice) stays whole where it was, and one
// that holds a link to a folder outside it stays too (removing it would
// remove the linked folder's files). A folder whose name drive C has
// already stays where it was, and the folder there as it was (Wine's shell
// neither replaces nor merges it: that went without a word). Each such
// refusal is said in a box; a plain folder of folders moves without one.
TEST(DropEffect, AMoveAcrossDrivesRemovesOnlySourcesWhoseCopyIsWhole)
{
    const struct {
        const char* name;
        const char* make; // run in the source folder
        bool moves, taken;
    } cases[] = {
        {"plain", "mkdir -p sub/deeper empty && printf one > a.txt && printf two > sub/b.txt && printf three > sub/deeper/c.txt", true, false},
        {"case", "printf upper > A.txt && printf lower > a.txt", false, false},
        {"link", "printf inside > a.txt && ln -s $OUTSIDE link", false, false},
        {"taken", "printf new > a.txt", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir src, outside;
        const std::wstring name = L"nevmvx" + std::to_wstring(GetCurrentProcessId()) + std::wstring(c.name, c.name + strlen(c.name));
        const std::wstring from = src.file(name.c_str()), to = L"C:\\" + name;
        const std::string ufrom = unix_path_of(from), uto = unix_path_of(to), uout = unix_path_of(outside.path());
        ASSERT_FALSE(ufrom.empty() || uto.empty() || uout.empty());
        ASSERT_EQ(unix_shell_run("mkdir -p '" + ufrom + "' && printf keep > '" + uout + "/precious.txt' && cd '" + ufrom +
                                     "' && OUTSIDE='" + uout + "' && " + c.make,
                                 20000, nullptr),
                  0);
        if (c.taken) {
            ASSERT_EQ(unix_shell_run("mkdir -p '" + uto + "' && printf old > '" + uto + "/old.txt'", 20000, nullptr), 0);
        }
        const std::map<std::string, std::string> before = unix_files(ufrom), there = unix_files(uto);
        ASSERT_FALSE(before.empty());
        move_boxes = 0;
        const ErrMessageBoxFn was = err_message_box;
        err_message_box = count_move_box;
        EXPECT_TRUE(fv_copy_move(nullptr, {from}, L"C:\\", true));
        err_message_box = was;
        const std::map<std::string, std::string> left = unix_files(ufrom), moved = unix_files(uto);
        EXPECT_EQ(unix_files(uout), (std::map<std::string, std::string>{{"./precious.txt", "keep"}}))
            << "the linked folder lost its file";
        if (c.moves) {
            EXPECT_EQ(moved, before);
            EXPECT_EQ(GetFileAttributesW(from.c_str()), INVALID_FILE_ATTRIBUTES) << "the source stayed";
            EXPECT_EQ(move_boxes, 0);
        } else {
            EXPECT_EQ(left, before) << "the source was removed without a whole copy";
            if (c.taken) {
                EXPECT_EQ(moved, there) << "the folder of that name changed";
            }
            EXPECT_EQ(move_boxes, 1);
        }
        unix_shell_run("rm -rf '" + uto + "' '" + ufrom + "'", 20000, nullptr);
    }
}

