// The recent-file list: its record text written and read back, broken
// records, the moves of a touch, the Recent submenu, and the hashed path set
// of the file viewer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/recent.h"
#include "app/uitext.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/wsb.h"

namespace {

std::vector<std::wstring> paths_of(const PathList& list)
{
    std::vector<std::wstring> out;
    for (RecentEntry* e = list.first; e; e = e->next) out.push_back(e->path);
    return out;
}

struct OwnedList {
    PathList list = {};
    ~OwnedList() { recent_list_clear(&list); }
};

std::string format_of(const PathList& list)
{
    u32 n = 0;
    char* text = recent_format(&list, &n);
    std::string s = text ? std::string(text, n) : std::string("<null>");
    mem_free(text);
    return s;
}

u32 broken_lines(const ErrLogScratch& log)
{
    u32 n = 0;
    for (const std::string& l : log.lines()) n += l.find("Recent files data is broken.") != std::string::npos;
    return n;
}

} // namespace

// Lines "%d=%s" of the UTF-16LE bytes in upper-case hexadecimal, read back
// equal; a path of 520 units or more is left out and takes no number; a
// path longer than 255 units (more than 1023 digits) reads back whole.
TEST(RecentRecord, WrittenAndReadBack)
{
    ASSERT_EQ(mem_init(), 0);
    const std::wstring long_path = L"C:\\" + std::wstring(400, L'd') + L"\\x.nev2";
    const std::wstring too_long = L"C:\\" + std::wstring(520, L'e');
    OwnedList a;
    for (const std::wstring& p : {std::wstring(L"C:\\a\\\u00e9t\u00e9.png"), too_long, long_path})
        ASSERT_NE(recent_insert(&a.list, nullptr, p.c_str()), nullptr);
    const std::string text = format_of(a.list);
    // "é" is E9 00; the units go low byte first.
    EXPECT_EQ(text.substr(0, 2 + 4 * 3), "0=43003A005C00");
    EXPECT_NE(text.find("E9007400E900"), std::string::npos);
    EXPECT_EQ(text.find("1="), text.find('\n') + 1) << "the long path is numbered after the first";
    EXPECT_EQ(text.find("2="), std::string::npos);
    EXPECT_EQ(text.find_first_of("abcdef"), std::string::npos) << "upper-case digits only";
    EXPECT_EQ(text.back(), '\n');

    OwnedList b;
    EXPECT_TRUE(recent_parse(&b.list, text.c_str()));
    EXPECT_EQ(paths_of(b.list), (std::vector<std::wstring>{L"C:\\a\\\u00e9t\u00e9.png", long_path}));
    // Paths already in the list (any case) are not read twice; CR LF ends a
    // line too.
    OwnedList c;
    const std::string twice = "0=43003A00\r\n1=63003A00\n2=44003A00\n";
    EXPECT_TRUE(recent_parse(&c.list, twice.c_str()));
    EXPECT_EQ(paths_of(c.list), (std::vector<std::wstring>{L"C:", L"D:"}));
}

// A broken line logs once and keeps what was read before it; at most ten
// entries are read.
TEST(RecentRecord, BrokenLinesKeepTheEntriesBefore)
{
    ErrLogScratch log;
    ASSERT_EQ(mem_init(), 0);
    const std::string good = "0=41003A00\n1=42003A00\n";
    const struct {
        const char* tail;
        const char* why;
    } cases[] = {
        {"2-43003A00\n", "no ="},
        {"=43003A00\n", "no name"},
        {"0123456789012345678901234567890123456789012345678901234567890123=43003A00\n", "a name of 64"},
        {"2=43003A00;\n", "a line that ends in something else"},
        {"2=43003A0G\n", "a digit that is not one"},
    };
    u32 logged = 0;
    for (const auto& k : cases) {
        OwnedList l;
        EXPECT_FALSE(recent_parse(&l.list, (good + k.tail).c_str())) << k.why;
        EXPECT_EQ(paths_of(l.list), (std::vector<std::wstring>{L"A:", L"B:"})) << k.why;
        EXPECT_EQ(broken_lines(log), ++logged) << k.why;
    }
    // A value longer than any the writer makes.
    OwnedList l;
    EXPECT_FALSE(recent_parse(&l.list, (good + "2=" + std::string(2080, 'A') + "\n").c_str()));
    EXPECT_EQ(l.list.count, 2u);
    std::string eleven;
    for (int i = 0; i < 11; i++) eleven += std::to_string(i) + "=" + "4" + std::to_string(i % 10) + "00\n";
    OwnedList m;
    EXPECT_TRUE(recent_parse(&m.list, eleven.c_str()));
    EXPECT_EQ(m.list.count, 10u);
}

// A touch moves a path in the list (any case) to the top without a second
// entry, puts a new one there, and drops the oldest beyond the maximum.
TEST(RecentList, TouchMovesAndLimits)
{
    ASSERT_EQ(mem_init(), 0);
    OwnedList l;
    for (int i = 0; i < 10; i++) recent_list_touch(&l.list, RECENT_MAX, (L"C:\\f" + std::to_wstring(i)).c_str());
    EXPECT_EQ(l.list.count, 10u);
    EXPECT_EQ(std::wstring(l.list.first->path), L"C:\\f9");
    recent_list_touch(&l.list, RECENT_MAX, L"c:\\F3");
    EXPECT_EQ(l.list.count, 10u);
    EXPECT_EQ(std::wstring(l.list.first->path), L"C:\\f3") << "the entry moves as it was";
    EXPECT_EQ(std::wstring(recent_nth(&l.list, 1)->path), L"C:\\f9");
    recent_list_touch(&l.list, RECENT_MAX, L"C:\\eleventh");
    EXPECT_EQ(l.list.count, 10u);
    EXPECT_EQ(std::wstring(l.list.first->path), L"C:\\eleventh");
    EXPECT_EQ(std::wstring(l.list.last->path), L"C:\\f1") << "f0, the oldest, went";
    recent_list_touch(&l.list, RECENT_MAX, L"");
    EXPECT_EQ(std::wstring(l.list.first->path), L"C:\\eleventh");
    EXPECT_EQ(recent_nth(&l.list, 10), nullptr);
}

// The Recent submenu: opened twice with an empty list it shows one
// "[None]"; with entries, "&1 " ... "&0 " before each path, ids from 0xC1,
// the items after them (Clear) kept.
TEST(RecentList, SubmenuFromTheList)
{
    ASSERT_EQ(mem_init(), 0);
    wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
    ASSERT_EQ(ui_string_table_init(), 0);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 0xCB, L"Clear");
    PathList list = {};
    app_recent = &list;
    recent_menu_build(menu);
    recent_menu_build(menu);
    ASSERT_EQ(GetMenuItemCount(menu), 2);
    wchar_t label[300];
    GetMenuStringW(menu, 0, label, 300, MF_BYPOSITION);
    EXPECT_STREQ(label, L"[None]");
    EXPECT_EQ(GetMenuItemID(menu, 0), RECENT_MENU_NONE);

    for (int i = 0; i < 10; i++) recent_insert(&list, nullptr, (L"C:\\p&" + std::to_wstring(i) + L".png").c_str());
    recent_menu_build(menu);
    ASSERT_EQ(GetMenuItemCount(menu), 11);
    GetMenuStringW(menu, 0, label, 300, MF_BYPOSITION);
    EXPECT_STREQ(label, L"&1 C:\\p&&0.png");
    GetMenuStringW(menu, 9, label, 300, MF_BYPOSITION);
    EXPECT_STREQ(label, L"&0 C:\\p&&9.png");
    EXPECT_EQ(GetMenuItemID(menu, 9), RECENT_MENU_FIRST + 9);
    EXPECT_EQ(GetMenuItemID(menu, 10), 0xCBu);
    recent_list_clear(&list);
    recent_menu_build(menu);
    EXPECT_EQ(GetMenuItemCount(menu), 2);
    app_recent = nullptr;
    DestroyMenu(menu);
    ui_string_table_term();
}

// The path set holds a path once whatever its letter case, keeps insertion
// order after the given entry, and lets entries go.
TEST(PathSetTest, OncePerPathInOrder)
{
    ASSERT_EQ(mem_init(), 0);
    PathSet* set = path_set_create();
    ASSERT_NE(set, nullptr);
    RecentEntry* a = path_set_add(set, nullptr, L"C:\\a.png");
    RecentEntry* b = path_set_add(set, a, L"C:\\b.png");
    RecentEntry* c = path_set_add(set, nullptr, L"C:\\c.png");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(path_set_add(set, nullptr, L"C:\\a.png"), nullptr);
    EXPECT_EQ(paths_of(set->list), (std::vector<std::wstring>{L"C:\\c.png", L"C:\\a.png", L"C:\\b.png"}));
    EXPECT_EQ(path_set_find(set, L"C:\\b.png"), b);
    EXPECT_EQ(path_set_find(set, L"C:\\d.png"), nullptr);
    path_set_remove(set, b);
    path_entry_free(b);
    EXPECT_EQ(path_set_find(set, L"C:\\b.png"), nullptr);
    EXPECT_EQ(set->list.count, 2u);
    EXPECT_NE(path_set_add(set, c, L"C:\\b.png"), nullptr) << "a removed path can come back";
    EXPECT_EQ(paths_of(set->list), (std::vector<std::wstring>{L"C:\\c.png", L"C:\\b.png", L"C:\\a.png"}));
    path_set_clear(set);
    EXPECT_EQ(set->list.count, 0u);
    EXPECT_EQ(path_set_find(set, L"C:\\a.png"), nullptr);
    path_set_free(&set);
    EXPECT_EQ(set, nullptr);
}
