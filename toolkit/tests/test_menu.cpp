// Menus: key names in both languages, item texts with mnemonics and the keys
// bound to them, menus built from item tables (read back from Windows), item
// records, the drawing of popup items read back from the drawing surface,
// and the system menu's enabling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/msgtab.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "toolkit/menu.h"
#include "toolkit/menulabel.h"
#include "toolkit/skin.h"
#include "toolkit/surface.h"
#include "toolkit/uictx.h"
#include "toolkit/tests/window_fixture.h"

using namespace window_test;

namespace {

// The string is built from sb.length and not from a terminator, so the count the builder keeps is
// tested along with the characters. A key with no name and no modifiers gives an empty string.
std::wstring key_text(u32 style, u32 mods, u32 vk)
{
    wchar_t buffer[64];
    WStrBuilder sb;
    wsb_init(&sb, buffer, 64);
    key_name_append(&sb, style, mods, vk);
    return std::wstring(buffer, sb.length);
}

// Sets the process language for the test's scope.
struct LanguageScope {
    // The current language is copied out before it is overwritten. The array holds 16 wide
    // characters, so the language in force must fit in 15 and its terminator.
    explicit LanguageScope(const wchar_t* lang)
    {
        wcscpy(saved, proc_env.lang);
        wcscpy(proc_env.lang, lang);
    }
    // Runs on every way out of the scope, also when an ASSERT returns early, so one test's
    // language does not leak into the next.
    ~LanguageScope() { wcscpy(proc_env.lang, saved); }
    wchar_t saved[16];
};

} // namespace

TEST(KeyNames, Combinations)
{
    // Some names depend on the language: VK_OEM_3 is "`" here but "@" under "ja". Without a fixed
    // language the rows below would depend on the environment.
    LanguageScope en(L"en");
    // The style changes just the spacing around the plus signs. The modifiers come out as Shift,
    // Ctrl, Alt, and 7 is the three of them together. With modifiers but no key name, the text
    // still ends in the plus sign.
    struct Case {
        u32 style, mods, vk;
        const wchar_t* text;
    } cases[] = {
        {KEY_NAME_SPACED, KEY_MOD_SHIFT, 'A', L"Shift +  A"}, // two spaces before the key
        {KEY_NAME_COMPACT_SPACE, KEY_MOD_SHIFT, 'A', L"Shift+ A"},
        {KEY_NAME_COMPACT, KEY_MOD_SHIFT, 'A', L"Shift+A"},
        {KEY_NAME_SPACED, 0, 'A', L"A"},
        {KEY_NAME_COMPACT, KEY_MOD_CTRL | KEY_MOD_SHIFT, 'S', L"Shift+Ctrl+S"},
        {KEY_NAME_SPACED, 7, VK_DELETE, L"Shift + Ctrl + Alt +  Delete"},
        {KEY_NAME_COMPACT, KEY_MOD_ALT | KEY_MOD_CTRL, VK_F12, L"Ctrl+Alt+F12"},
        {KEY_NAME_COMPACT, 0, VK_F24, L"F24"},
        {KEY_NAME_COMPACT, 0, '0', L"0"},
        {KEY_NAME_COMPACT, 0, VK_NUMPAD7, L"NumPad: 7"},
        {KEY_NAME_COMPACT, 0, VK_SEPARATOR, L"NumPad: Enter"},
        {KEY_NAME_COMPACT, 0, VK_OEM_3, L"`"},
        {KEY_NAME_COMPACT, 0, VK_OEM_1, L";"},
        {KEY_NAME_COMPACT, 0, VK_LEFT, L"Left"},
        {KEY_NAME_COMPACT, KEY_MOD_CTRL, 0x07, L"Ctrl+"}, // a key without a name
        {KEY_NAME_COMPACT, 0, 0xFF, L""},
    };
    for (const Case& c : cases) EXPECT_EQ(key_text(c.style, c.mods, c.vk), c.text) << c.text;
}

TEST(KeyNames, LongAndShortInBothLanguages)
{
    // A null pointer in a row means that the key has no name, which is not the same as an empty
    // one. The row with 300 lies past the 256 virtual key codes and must be answered with null
    // too.
    struct Case {
        u32 vk;
        const wchar_t *en, *ja, *short_en, *short_ja;
    } cases[] = {
        {VK_BACK, L"BackSpace", L"BackSpace", L"Bs", L"Bs"},
        {VK_RETURN, L"Enter", L"Enter", L"Ent", L"Ent"},
        {VK_PRIOR, L"PageUp", L"PageUp", L"PgUp", L"PgUp"},
        {VK_UP, L"Up", L"\u2191", L"\u2191", L"\u2191"},
        {VK_NUMPAD0, L"NumPad: 0", L"\u30C6\u30F3\u30AD\u30FC: 0", L"NP:0", L"#0"},
        {VK_MULTIPLY, L"NumPad: *", L"\u30C6\u30F3\u30AD\u30FC: *", L"NP:*", L"#*"},
        {VK_OEM_PLUS, L"=", L";", L"=", L";"},
        {VK_OEM_3, L"`", L"@", L"`", L"@"},
        {VK_OEM_7, L"'", L"^", L"'", L"^"},
        {VK_OEM_102, L"_", L"_", L"_", L"_"},
        {'Z', L"Z", L"Z", L"Z", L"Z"},
        {VK_F1, L"F1", L"F1", L"F1", L"F1"},
        {VK_SHIFT, nullptr, nullptr, nullptr, nullptr},
        {300, nullptr, nullptr, nullptr, nullptr},
    };
    // Two nulls are equal and a null differs from every string. The tests for null come first
    // because wcscmp must not be given one.
    auto same = [](const wchar_t* a, const wchar_t* b) { return (!a && !b) || (a && b && wcscmp(a, b) == 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        {
            // The inner braces end the English scope before the Japanese one starts, so each saves
            // and puts back the language that the test began with.
            LanguageScope en(L"en");
            EXPECT_TRUE(same(key_long_name(c.vk), c.en));
            EXPECT_TRUE(same(key_short_name(c.vk), c.short_en));
        }
        {
            LanguageScope ja(L"ja");
            EXPECT_TRUE(same(key_long_name(c.vk), c.ja));
            EXPECT_TRUE(same(key_short_name(c.vk), c.short_ja));
        }
    }
    // Only exactly "ja" is Japanese.
    LanguageScope other(L"jap");
    // VK_UP is a key that can tell the languages apart: "Up" in English and an arrow in Japanese.
    // A comparison of the first two letters alone would take "jap" for Japanese and fail here.
    EXPECT_TRUE(same(key_long_name(VK_UP), L"Up"));
}

// ---- texts and menus ----

namespace {

// The ids carry 2 above their low 16 bits (0x20001 >> 16 is 2), the same number as the
// message_tables slot that SetUp fills. T_MISSING has no record in the table, which the "(null)"
// row of ItemTexts needs.
constexpr StringId T_SAVE = 0x20001, T_OPEN = 0x20002, T_EXPORT = 0x20003, T_LONG = 0x20004, T_VIEW = 0x20005,
                   T_GRID = 0x20006, T_SNAP = 0x20007, T_MISSING = 0x20030;

// Gives the menu tests a context of their own, with a small message table in slot 2, and a
// shortcut table that binds keys to string ids. Tests may change both freely, since gtest builds a
// new fixture for each test.
class MenuTexts : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the failure has
        // to be looked for here before going on.
        if (HasFatalFailure()) return;
        // LongTextsAreCut relies on this length: 61 characters, a tab and the five of "Alt+A" make
        // the 67 it compares. Change the text and the numbers there together.
        static const wchar_t long_text[] = L"A label of sixty characters that goes on and on until it ends";
        static_assert(sizeof long_text / sizeof(wchar_t) - 1 == 61, "61 characters");
        // The last field is the mnemonic letter. 's' is found in "Save" and gives "&Save"; 'x' is
        // not in "Grid:", so it is added in brackets before the colon, "Grid(&X):"; 0 gives no
        // mnemonic. The record of nulls ends the table.
        const MessageRecord records[] = {
            {L"save", L"Save", T_SAVE, 's'},
            {L"open", L"Open file", T_OPEN, 'o'},
            {L"export", L"Export ...", T_EXPORT, 'e'},
            {L"long", long_text, T_LONG, 0},
            {L"view", L"View", T_VIEW, 'v'},
            {L"grid", L"Grid:", T_GRID, 'x'},
            {L"snap", L"Snap", T_SNAP, 0},
            {nullptr, nullptr, 0, 0},
        };
        table = msgtab_build(records, nullptr, 16, 3);
        ASSERT_NE(table, nullptr);
        // A copy, so that setting slot 2 leaves the default context as it was for other tests. The
        // copy has to come first, or it would overwrite the slot again.
        context = *ui_default_context();
        context.message_tables[2] = table->entries;
        // The array has no initialiser. Words left over from earlier memory could look like
        // shortcuts bound to one of the ids.
        memset(accel, 0, sizeof accel);
        // The index is the modifier bits times 256 plus the virtual key, and the word there is the
        // id of the command. F12 alone sits at index 123, below every index with a modifier.
        accel[KEY_MOD_CTRL * 256 + 'S'] = T_SAVE;
        accel[VK_F12] = T_SAVE | 0x7F000000u; // bits above 24 are not the id
        accel[(KEY_MOD_CTRL | KEY_MOD_SHIFT) * 256 + 'O'] = T_OPEN;
    }
    void TearDown() override
    {
        msgtab_free(table);
        WindowTest::TearDown();
    }
    // Passing null for keys asks for the label without shortcuts. The result is read up to its
    // terminator, so the text must be terminated even when it was cut.
    std::wstring text(u32 id, const u32* keys)
    {
        wchar_t buffer[MENU_ITEM_TEXT_MAX];
        menu_item_text(&context, keys, id, buffer);
        return buffer;
    }
    // Owned by the fixture. The context's slot 2 points at its entries, so the context must not be
    // used for texts after TearDown has freed the table.
    MessageTable* table = nullptr;
    UiContext context{};
    u32 accel[MENU_ACCEL_WORDS];
};

} // namespace

// The tab appears just where a key is bound: T_EXPORT is looked up with the shortcut table and
// still ends after its label. Several keys for one id are joined by a comma and a space.
TEST_F(MenuTexts, ItemTexts)
{
    struct Case {
        u32 id;
        bool keys;
        const wchar_t* text;
    } cases[] = {
        // Keys without modifiers come first: F12 before Ctrl+S.
        {T_SAVE, true, L"&Save\tF12, Ctrl+S"},
        {T_SAVE, false, L"&Save"},
        {T_OPEN, true, L"&Open file\tShift+Ctrl+O"},
        {T_EXPORT, true, L"&Export ..."},
        {T_GRID, true, L"Grid(&X):"},
        {T_SNAP, true, L"Snap"},
        {T_MISSING, true, L"(null)"},
        {0, true, L""}, // id 0 has no text at all
    };
    for (const Case& c : cases) EXPECT_EQ(text(c.id, c.keys ? accel : nullptr), c.text) << c.text;
}

// Output that does not fit stops at 127 characters.
TEST_F(MenuTexts, LongTextsAreCut)
{
    // The label and "Alt+A" take 67 characters and each further ", Alt+B" takes 7, so 26 keys
    // would need 67 + 25 * 7 = 242. The cut at 127 falls inside a shortcut: after eight more there
    // is room for four characters.
    for (u32 vk = 'A'; vk <= 'Z'; vk++) accel[KEY_MOD_ALT * 256 + vk] = T_LONG;
    const std::wstring t = text(T_LONG, accel);
    EXPECT_EQ(t.size(), 127u);
    EXPECT_EQ(t.substr(0, 67), std::wstring(L"A label of sixty characters that goes on and on until it ends\tAlt+A"));
}

TEST_F(MenuTexts, MenusFromItemTables)
{
    // Submenus are flattened into the one array. The entries after a SUBMENU entry belong to it up
    // to the next END, and then the outer level goes on. So T_GRID and T_SNAP land in the View
    // menu, and T_EXPORT is the fifth entry of the bar.
    const MenuItemEntry items[] = {
        {0, T_SAVE, 11},
        {MENU_ENTRY_DISABLED, T_OPEN, 12},
        {MENU_ENTRY_SEPARATOR, 0, 0},
        {MENU_ENTRY_SUBMENU, T_VIEW, 13},
        {MENU_ENTRY_CHECKBOX | MENU_ENTRY_CHECKED, T_GRID, 14},
        {MENU_ENTRY_RADIO, T_SNAP, 15},
        {MENU_ENTRY_END, 0, 0},
        {MENU_ENTRY_CHECKED, T_EXPORT, 16},
        {MENU_ENTRY_END, 0, 0},
    };
    HMENU bar = menu_create(&context, items, accel, false);
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(GetMenuItemCount(bar), 5);
    struct Expect {
        UINT id;
        UINT type;
        UINT state;
        uintptr_t bitmap;
        ULONG_PTR data;
        const wchar_t* text;
    };
    // An ASSERT in here leaves the lambda alone, so a failed read of one item does not stop the
    // checks of the others.
    auto check = [](HMENU m, int pos, const Expect& e) {
        SCOPED_TRACE(pos);
        wchar_t buffer[128] = {};
        MENUITEMINFOW mii = {};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_ID | MIIM_FTYPE | MIIM_STATE | MIIM_BITMAP | MIIM_DATA | MIIM_STRING;
        // For MIIM_STRING, Windows copies the text into the caller's buffer, and cch must give its
        // size on the way in.
        mii.dwTypeData = buffer;
        mii.cch = 128;
        ASSERT_TRUE(GetMenuItemInfoW(m, (UINT)pos, TRUE, &mii));
        EXPECT_EQ(mii.fType, e.type);
        EXPECT_EQ(mii.fState, e.state);
        // A separator is judged by type and state alone. Its row has a null text, which must not
        // reach the string comparison.
        if (!(e.type & MFT_SEPARATOR)) {
            EXPECT_EQ(mii.wID, e.id);
            EXPECT_EQ((uintptr_t)mii.hbmpItem, e.bitmap);
            EXPECT_EQ(mii.dwItemData, e.data);
            EXPECT_EQ(std::wstring(buffer), e.text);
        }
    };
    check(bar, 0, {T_SAVE, 0, 0, 0, 11, L"&Save\tF12, Ctrl+S"});
    check(bar, 1, {T_OPEN, 0, MFS_DISABLED | MFS_GRAYED, 0, 12, L"&Open file\tShift+Ctrl+O"});
    check(bar, 2, {0, MFT_SEPARATOR, 0, 0, 0, nullptr});
    check(bar, 3, {T_VIEW, 0, 0, 0, 13, L"&View"});
    // CHECKED by itself sets the state but brings no check-box bitmap. The bitmap comes with
    // CHECKBOX or RADIO, as the two items of the submenu show.
    check(bar, 4, {T_EXPORT, 0, MFS_CHECKED, 0, 16, L"&Export ..."});
    HMENU view = GetSubMenu(bar, 3);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(GetMenuItemCount(view), 2);
    check(view, 0, {T_GRID, 0, MFS_CHECKED, MENU_BITMAP_CHECKBOX, 14, L"Grid(&X):"});
    check(view, 1, {T_SNAP, MFT_RADIOCHECK, 0, MENU_BITMAP_CHECKBOX, 15, L"Snap"});
    // The submenu carries the string id of the entry that opens it, so code that has just the menu
    // handle can find out which menu it is.
    MENUINFO mi = {};
    mi.cbSize = sizeof mi;
    mi.fMask = MIM_MENUDATA;
    ASSERT_TRUE(GetMenuInfo(view, &mi));
    EXPECT_EQ(mi.dwMenuData, (ULONG_PTR)T_VIEW);
    // The helpers.
    EXPECT_EQ(menu_item_data(bar, true, 4), 16u);
    EXPECT_EQ(menu_item_data(bar, false, T_OPEN), 12u);
    // A position past the end answers 0. An item whose data is 0 gives the same answer, so callers
    // cannot tell the two apart.
    EXPECT_EQ(menu_item_data(bar, true, 40), 0u);
    // The bool after the menu chooses between position and id. The mark is set by position and
    // taken off by id on the same item, so both ways must lead to it; the enabling below is tested
    // likewise.
    menu_check_item(bar, true, 0, true);
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_CHECKED, (UINT)MF_CHECKED);
    menu_check_item(bar, false, T_SAVE, false);
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_CHECKED, 0u);
    menu_enable_item(bar, false, T_OPEN, true);
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION) & MF_GRAYED, 0u);
    menu_enable_item(bar, true, 1, false);
    EXPECT_EQ(GetMenuState(bar, 1, MF_BYPOSITION) & MF_GRAYED, (UINT)MF_GRAYED);
    // Destroys the submenus with it, so the handle in view is dead from here on.
    DestroyMenu(bar);
    // A popup menu of the submenu's level alone.
    HMENU popup = menu_create(&context, items + 4, nullptr, true);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetMenuItemCount(popup), 2);
    DestroyMenu(popup);
}

TEST(MenuItemInfo, EntryRules)
{
    wchar_t text[] = L"x";
    // The mask names just the fields an entry needs: without a disabled or checked flag,
    // MIIM_STATE stays out. The separator flag wins over the rest, so the disabled separator has
    // neither state nor text.
    struct Case {
        u32 flags;
        UINT mask, type, state;
        uintptr_t bitmap;
        bool submenu;
    } cases[] = {
        {MENU_ENTRY_SEPARATOR | MENU_ENTRY_DISABLED, MIIM_FTYPE, MFT_SEPARATOR, 0, 0, false},
        {0, MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID, 0, 0, 0, false},
        {MENU_ENTRY_DISABLED, MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID | MIIM_STATE, 0,
         MFS_DISABLED | MFS_GRAYED, 0, false},
        {MENU_ENTRY_CHECKED | MENU_ENTRY_RADIO, MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID | MIIM_STATE | MIIM_BITMAP,
         MFT_RADIOCHECK, MFS_CHECKED, 3, false},
        // A submenu entry takes no check-box bitmap.
        {MENU_ENTRY_SUBMENU | MENU_ENTRY_CHECKBOX, MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_ID | MIIM_SUBMENU, 0, 0, 0,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        // Left uninitialised on purpose of the checks below: state, bitmap and submenu are
        // compared even where the mask leaves them out, so the function has to fill the whole
        // record.
        MENUITEMINFOW mii;
        ASSERT_EQ(menu_item_info(c.flags, 7, 9, text, &mii), 0);
        // The size of MENUITEMINFOW with 8-byte pointers; a 32-bit build would have a smaller one.
        EXPECT_EQ(mii.cbSize, 80u);
        EXPECT_EQ(mii.fMask, c.mask);
        EXPECT_EQ(mii.fType, c.type);
        EXPECT_EQ(mii.fState, c.state);
        EXPECT_EQ((uintptr_t)mii.hbmpItem, c.bitmap);
        EXPECT_EQ(mii.hSubMenu != nullptr, c.submenu);
        // The submenu was not attached to a parent menu that would destroy it, so it has to be
        // released here.
        if (mii.hSubMenu) DestroyMenu(mii.hSubMenu);
    }
}

// ---- item records ----

TEST_F(MenuTexts, ItemRecords)
{
    HMENU m = CreatePopupMenu();
    ASSERT_NE(m, nullptr);
    // A doubled ampersand stands for a literal one and marks nothing. In "Fish &&&9" the first two
    // are such a pair and the third marks the 9. The text before the tab becomes the label, with
    // its ampersands kept, and the text after it the shortcut.
    const wchar_t* texts[] = {
        L"&Save\tCtrl+S",
        L"A label of sixty characters, &Kept whole, past the inline one\tF5",
        L"&&Tom && &jerry",
        L"Plain",
        L"Fish &&&9",
        L"Cu&t",
        L"Minus &-",
    };
    for (UINT k = 0; k < 7; k++) AppendMenuW(m, MF_STRING, 100 + k, texts[k]);
    AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
    FontObject* font = ui_default_context()->fonts[0];
    struct Case {
        const wchar_t *label, *accel;
        u32 mnemonic;
        bool allocated;
    } cases[] = {
        {L"&Save", L"Ctrl+S", 'S', false},
        {L"A label of sixty characters, &Kept whole, past the inline one", L"F5", 'K', true},
        // A small letter is the mnemonic of its key, as the label builder
        // marks it ("Cu&t" for Cut with t).
        {L"&&Tom && &jerry", L"", 'J', false},
        {L"Plain", L"", 0, false},
        {L"Fish &&&9", L"", '9', false},
        {L"Cu&t", L"", 'T', false},
        {L"Minus &-", L"", 0, false}, // no key types it
        {L"", L"", 0, false},
    };
    MenuItemList list{};
    for (int k = 0; k < 8; k++) {
        MenuItemRecord* r = menu_item_record_at(font, m, k);
        ASSERT_NE(r, nullptr);
        menu_items_append(&list, r);
        SCOPED_TRACE(k);
        // Codes run two ahead of positions: the first item has 2 and the separator at position 7
        // has 9.
        EXPECT_EQ(r->code, k + 2);
        EXPECT_EQ(std::wstring(r->label), cases[k].label);
        EXPECT_EQ(std::wstring(r->accel), cases[k].accel);
        EXPECT_EQ(r->mnemonic, cases[k].mnemonic);
        EXPECT_EQ(r->allocated != nullptr, cases[k].allocated);
        // A width is zero exactly when its text is empty. The separator has empty strings and not
        // null ones, which the two string conversions above depend on.
        EXPECT_EQ(r->label_width > 0, *cases[k].label != 0);
        EXPECT_EQ(r->accel_width > 0, *cases[k].accel != 0);
    }
    EXPECT_EQ(list.first->id, 100u);
    EXPECT_EQ(list.last->type & MFT_SEPARATOR, (UINT)MFT_SEPARATOR);
    EXPECT_EQ(list.last->prev->next, list.last);
    // An ampersand is measured as a character.
    MenuItemRecord* plain = list.first->next->next->next;
    MENUITEMINFOW amp = {};
    amp.cbSize = sizeof amp;
    amp.fMask = MIIM_STRING;
    wchar_t with[] = L"Pl&ain";
    amp.dwTypeData = with;
    // The length of "Pl&ain" without its terminator. The record is made straight from this
    // structure, with no menu behind it.
    amp.cch = 6;
    MenuItemRecord* r = menu_item_record(font, &amp, 9);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->label_width, plain->label_width);
    EXPECT_EQ(r->mnemonic, (u32)'A');
    // Appended so that the one call to free the list releases this record with the others.
    menu_items_append(&list, r);
    menu_items_free(&list);
    EXPECT_EQ(list.first, nullptr);
    DestroyMenu(m);
}

// ---- popup items ----

namespace {

class PopupDraw : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        look.part = skin_part(ui_default_context(), MENU_PART_POPUP);
        ASSERT_NE(look.part, nullptr);
        look.font = ui_default_context()->fonts[0];
        // Larger than the 200 by 22 items drawn on it, so that drawing outside an item can be
        // seen.
        surface = surface_create(SURFACE_DIB, 32, 300, 30);
        ASSERT_NE(surface, nullptr);
    }
    void TearDown() override
    {
        surface_destroy(&surface);
        WindowTest::TearDown();
    }
    // Reads one 32-bit pixel and drops its top byte, so that just the colour is compared. The
    // position is not checked and must lie on the surface.
    u32 at(int x, int y) const
    {
        u32 v;
        memcpy(&v, surface->pixels + y * surface->stride + x * 4, 4);
        return v & 0xFFFFFF;
    }
    u32 colour(u32 piece, u32 state) const { return skin_part_colour(look.part, piece, state) & 0xFFFFFF; }
    MenuPopupLook look{};
    Surface* surface = nullptr;
};

} // namespace

TEST_F(PopupDraw, BuiltInValues)
{
    // Inset, mark column, label gap, shortcut gap, arrow column at 96 DPI.
    const i32 expected[] = {22, 7, 2, 20, 6, 24, 16};
    for (u32 k = 0; k < 7; k++) EXPECT_EQ(skin_part_value(look.part, k), expected[k]) << k;
    // The label gap also follows each text column.
    look.label_width = 100;
    EXPECT_EQ(menu_popup_width(&look), 2 + 20 + 6 + 100 + 6 + 16);
    look.accel_width = 40;
    // A shortcut column counts only when it has a width. The first sum is 150; a column of 40 adds
    // its gap of 24 and a label gap of 6, which makes 220.
    EXPECT_EQ(menu_popup_width(&look), 2 + 20 + 6 + 100 + 6 + 24 + 40 + 6 + 16);
}

// A disabled item that is hot draws the highlight in state 1 and its label
// in state 1, whose colour the built-in skin makes the same as state 0.
TEST_F(PopupDraw, StatesOfItems)
{
    MenuItemRecord item{};
    item.rect = {0, 0, 200, 22};
    item.label = L"&Item";
    item.accel = L"";
    // Stands in as the hot item in the rows that are not hot, so the state must come from
    // comparing pointers and not from whether some item is hot.
    MenuItemRecord other{};
    // The button matters just for an enabled item that is hot, where it turns 3 into 4. It changes
    // nothing for a disabled item, nor for an enabled one that is not hot.
    struct Case {
        bool disabled, hot, button;
        u32 state;
    } cases[] = {
        {true, false, false, 0}, {true, true, false, 1},  {true, true, true, 1},
        {false, false, true, 2}, {false, true, false, 3}, {false, true, true, 4},
    };
    EXPECT_EQ(colour(MENU_POPUP_PIECE_TEXT, 1), colour(MENU_POPUP_PIECE_TEXT, 0));
    EXPECT_NE(colour(MENU_POPUP_PIECE_TEXT, 2), colour(MENU_POPUP_PIECE_TEXT, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.disabled << c.hot << c.button);
        item.state = c.disabled ? MFS_DISABLED | MFS_GRAYED : 0;
        look.hot = c.hot ? &item : &other;
        look.button_down = c.button;
        look.label_width = 60;
        EXPECT_EQ(menu_popup_item_state(&look, &item), c.state);
        // A colour the drawing should not produce. Painting it afresh removes the previous row's
        // pixels and shows what the item left untouched.
        surface_fill_xywh(surface, 0, 0, 300, 30, 0x123456);
        menu_popup_item_draw(surface, &look, &item);
        // Behind the label: the highlight of the hot item, else the background.
        const u32 ground = c.hot ? colour(MENU_POPUP_PIECE_HIGHLIGHT, c.state) : colour(MENU_POPUP_PIECE_BACKGROUND, 0);
        // x = 190 is clear of the columns, which end at 28 + 60 + 6 + 16 = 110, so nothing but the
        // ground can be there.
        EXPECT_EQ(at(190, 2), ground);
        // The label's pixels: the darkest one in its column is the text colour.
        bool found = false;
        for (int y = 0; y < 22 && !found; y++)
            for (int x = 28; x < 88 && !found; x++) found = at(x, y) == colour(MENU_POPUP_PIECE_TEXT, c.state);
        EXPECT_TRUE(found);
        EXPECT_EQ(at(250, 5), 0x123456u); // outside the item
    }
}

TEST_F(PopupDraw, SeparatorsMarksAndArrows)
{
    MenuItemRecord item{};
    item.rect = {0, 0, 200, 7};
    item.type = MFT_SEPARATOR;
    item.label = item.accel = L"";
    surface_fill_xywh(surface, 0, 0, 300, 30, 0x123456);
    menu_popup_item_draw(surface, &look, &item);
    EXPECT_EQ(at(100, 3), colour(MENU_POPUP_PIECE_SEPARATOR, 0)); // the line in the middle
    EXPECT_EQ(at(100, 1), colour(MENU_POPUP_PIECE_BACKGROUND, 0));
    // A check-box item draws its frame in the mark column; a checked one the
    // mark on top; an item with a submenu its arrow after the columns.
    item = MenuItemRecord{};
    item.rect = {0, 0, 200, 22};
    item.label = L"Grid";
    item.accel = L"";
    item.bitmap = MENU_BITMAP_CHECKBOX;
    look.label_width = 60;
    look.hot = nullptr;
    surface_fill_xywh(surface, 0, 0, 300, 30, 0x123456);
    menu_popup_item_draw(surface, &look, &item);
    // The middle of the box: the mark column runs from 2 to 22, and half the item's height of 22
    // is 11.
    EXPECT_EQ(at(12, 11), colour(MENU_POPUP_PIECE_BOX, 2));
    item.state = MFS_CHECKED;
    surface_fill_xywh(surface, 0, 0, 300, 30, 0x123456);
    menu_popup_item_draw(surface, &look, &item);
    bool mark = false;
    for (int y = 0; y < 22; y++)
        for (int x = 2; x < 22; x++) mark = mark || at(x, y) == skin_table_colour(ui_default_context()->colour_table, 36);
    EXPECT_TRUE(mark);
    item.state = 0;
    item.bitmap = 0;
    // A made-up handle. It is enough to ask for the arrow, since no menu is opened through it.
    item.submenu = (HMENU)1;
    surface_fill_xywh(surface, 0, 0, 300, 30, 0x123456);
    menu_popup_item_draw(surface, &look, &item);
    bool arrow = false; // the arrow column is [94, 110), after the label column and its gap
    for (int y = 0; y < 22; y++)
        for (int x = 94; x < 110; x++) arrow = arrow || at(x, y) != colour(MENU_POPUP_PIECE_BACKGROUND, 0);
    EXPECT_TRUE(arrow);
    for (int y = 0; y < 22; y++)
        for (int x = 110; x < 200; x++) ASSERT_EQ(at(x, y), colour(MENU_POPUP_PIECE_BACKGROUND, 0)) << x << "," << y;
}

// A popup as wide as its columns shows every label whole: each label drawn
// in a column of its own measured width looks exactly as drawn in a far
// wider one, and no ink of it reaches the submenu arrow or the shortcut
// column after it. The labels are ones the program's menus clipped.
TEST_F(PopupDraw, LabelsFitTheColumnsMeasuredForThem)
{
    // The longest labels with 150 spare pixels do not fit the fixture's 300. The new surface goes
    // into the same member, so TearDown destroys it.
    surface_destroy(&surface);
    surface = surface_create(SURFACE_DIB, 32, 600, 30);
    ASSERT_NE(surface, nullptr);
    const wchar_t* const labels[] = {L"Zoom Out at Cursor Position", L"Convert Symmetric Shapes to Regular Shapes",
                                     L"Gaussian Blur ...", L"Color Adjustments", L"Undo\tCtrl+Z",
                                     L"Save As ...\tShift+Ctrl+S"};
    const u32 paper = colour(MENU_POPUP_PIECE_BACKGROUND, 0), ink = colour(MENU_POPUP_PIECE_TEXT, 2);
    for (size_t k = 0; k < NEV_COUNTOF(labels); k++)
        for (bool submenu : {false, true}) {
            const wchar_t* text = labels[k];
            SCOPED_TRACE(testing::Message() << "label " << k << (submenu ? " with a submenu" : ""));
            wchar_t buffer[MENU_ITEM_TEXT_MAX];
            wcscpy(buffer, text);
            MENUITEMINFOW mii = {};
            mii.cbSize = sizeof mii;
            mii.fMask = MIIM_STRING | MIIM_FTYPE | MIIM_ID;
            mii.dwTypeData = buffer;
            mii.cch = (UINT)wcslen(buffer);
            MenuItemRecord* item = menu_item_record(look.font, &mii, 2);
            ASSERT_NE(item, nullptr);
            item->submenu = submenu ? (HMENU)1 : nullptr;
            look.hot = nullptr;
            look.accel_width = item->accel_width;
            // Draws the item with a label column of the given width on a fresh ground and copies
            // 22 rows of 600 pixels into out. It returns the item's width, and look keeps the last
            // column width set.
            auto draw = [&](i32 label_width, std::vector<u32>* out) {
                look.label_width = label_width;
                const i32 w = menu_popup_width(&look);
                item->rect = {0, 0, w, 22};
                surface_fill_xywh(surface, 0, 0, 600, 30, 0x123456);
                menu_popup_item_draw(surface, &look, item);
                out->clear();
                for (int y = 0; y < 22; y++)
                    for (int x = 0; x < 600; x++) out->push_back(at(x, y));
                return w;
            };
            std::vector<u32> fitted, wide;
            const i32 w = draw(item->label_width, &fitted);
            draw(item->label_width + 150, &wide);
            auto px = [](const std::vector<u32>& v, int x, int y) { return v[(size_t)y * 600 + x]; };
            // Where the label's ink ends when nothing can cut it: the wide
            // column leaves more than a shortcut gap of paper after it.
            i32 end = -1;
            // The search stops at the label width plus 48. In the wide drawing the next thing, an
            // arrow with no shortcut before it, starts no earlier than the label width plus 28 +
            // 150 + 6 = 184, so its pixels are not taken for the label's.
            for (int y = 0; y < 22; y++)
                for (int x = 0; x < 28 + item->label_width + 20; x++)
                    if (px(wide, x, y) == ink && x > end) end = x;
            // Without this, two drawings with no label at all would compare equal and pass.
            ASSERT_GT(end, 28) << "no label drawn";
            i32 cut = -1;
            for (int y = 0; y < 22; y++)
                for (int x = 0; x <= end + 1; x++)
                    if (px(fitted, x, y) != px(wide, x, y) && cut < 0) cut = x;
            EXPECT_EQ(cut, -1) << "the label is cut (its ink ends at " << end << ")";
            // Paper after the label up to whatever comes next (the shortcut
            // text or the arrow), or to the item's end.
            i32 next = w;
            for (int y = 0; y < 22; y++)
                for (int x = end + 1; x < w; x++)
                    if (px(fitted, x, y) != paper && x < next) next = x;
            EXPECT_GE(next - end, 3) << "the label runs into what follows it";
            // Something follows the label exactly when there is an arrow or a shortcut. This also
            // shows that the scan above found it and did not just run to the end.
            EXPECT_EQ(next < w, submenu || look.accel_width > 0);
            // A list of one record, first and last alike, so that the list's own function can
            // release it.
            MenuItemList list = {item, item};
            menu_items_free(&list);
        }
}

// ---- the system menu ----

TEST_F(MenuTexts, SystemMenuFollowsStyleAndState)
{
    HWND w = keep(win_create(nullptr, nullptr, nullptr, nullptr,
                             WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME, 0, 10, 10, 200,
                             150, nullptr, 0, 0, L"sys"));
    ASSERT_NE(w, nullptr);
    // The menu is fetched again on each call, so its items reflect the window's state at that
    // moment. For a command that is not in the menu GetMenuState returns -1, which has the grayed
    // bit set and so counts as not enabled.
    auto enabled = [&](UINT command) {
        HMENU m = win_system_menu(w);
        return m && !(GetMenuState(m, command, MF_BYCOMMAND) & MF_GRAYED);
    };
    ASSERT_NE(win_system_menu(w), nullptr);
    EXPECT_TRUE(enabled(SC_MINIMIZE));
    EXPECT_TRUE(enabled(SC_MAXIMIZE));
    EXPECT_TRUE(enabled(SC_MOVE));
    EXPECT_TRUE(enabled(SC_SIZE));
    EXPECT_FALSE(enabled(SC_RESTORE));
    EXPECT_TRUE(enabled(SC_CLOSE));
    win_set_caption_buttons(w, 0); // no buttons: neither minimise, maximise nor close
    EXPECT_FALSE(enabled(SC_MINIMIZE));
    EXPECT_FALSE(enabled(SC_MAXIMIZE));
    EXPECT_FALSE(enabled(SC_CLOSE));
    // The buttons are given back before the window is maximised, so that the checks below depend
    // on its state and not on the 0 set above.
    win_set_caption_buttons(w, 7);
    ShowWindow(w, SW_SHOWMAXIMIZED);
    EXPECT_FALSE(enabled(SC_MAXIMIZE));
    EXPECT_FALSE(enabled(SC_MOVE));
    EXPECT_FALSE(enabled(SC_SIZE));
    EXPECT_TRUE(enabled(SC_RESTORE));
    EXPECT_EQ(win_system_menu(nullptr), nullptr);
}
