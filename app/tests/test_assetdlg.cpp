// The name rules of the Create New and Rename asset dialogs: the proposed
// name skips every number an asset of the same form has (in any case), the
// prefix match ignores case over the typed length, and the refused
// characters are exactly those no file name may hold.
#include <gtest/gtest.h>

#include "app/assetdlg.h"
#include "brush/asset.h"

#include <string>
#include <vector>

namespace {

struct List {
    AssetList* list = asset_list_create(4, nullptr, L"F:");
    List()
    {
        list->order[0] = asset_group_addref(&list->unorganized);
        list->order_count = 1;
    }
    ~List() { asset_list_destroy(&list); }
    void add(u32 kind, const wchar_t* name) { asset_item_create(list, &list->unorganized, kind, L"F:", name, L".bmp"); }
};

std::wstring generated(const List& l, u32 form, const wchar_t* stem)
{
    wchar_t out[256];
    asset_name_generate(l.list, form, stem, out, 256);
    return out;
}

} // namespace

TEST(AssetNames, TheProposalSkipsNamesOfTheSameFormInAnyCase)
{
    List l;
    ASSERT_NE(l.list, nullptr);
    EXPECT_EQ(generated(l, 1, L"Blotmap"), L"Blotmap1");
    l.add(1, L"blotmap1");
    l.add(1, L"BLOTMAP2");
    l.add(1, L"Blotmap4");
    l.add(3, L"Blotmap3"); // another form: its name is free for blot maps
    EXPECT_EQ(generated(l, 1, L"Blotmap"), L"Blotmap3");
    EXPECT_EQ(generated(l, 3, L"Blotmap"), L"Blotmap1");
}

TEST(AssetNames, EveryNumberTakenGivesTheLastOneTried)
{
    List l;
    for (int n = 1; n <= 10000; n++) {
        wchar_t name[32];
        swprintf(name, 32, L"S%d", n);
        l.add(4, name);
    }
    EXPECT_EQ(generated(l, 4, L"S"), L"S10000");
}

TEST(AssetNames, PrefixMatchIgnoresCaseAndForm)
{
    List l;
    for (const wchar_t* n : {L"Grain", L"grit", L"Gravel", L"Sand"}) l.add(1, n);
    l.add(2, L"Grey");
    const struct {
        const wchar_t* prefix;
        std::vector<std::wstring> found;
    } cases[] = {
        {L"gr", {L"Grain", L"grit", L"Gravel"}},
        {L"GRA", {L"Grain", L"Gravel"}},
        {L"", {L"Grain", L"grit", L"Gravel", L"Sand"}},
        {L"Grains", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::wstring> found;
        asset_names_with_prefix(l.list, 1, c.prefix, [&](AssetItem* it) { found.push_back(it->name); });
        EXPECT_EQ(found, c.found) << std::wstring(c.prefix).size();
    }
}

TEST(AssetNames, TheRefusedCharacters)
{
    std::wstring refused;
    for (wchar_t c = 1; c < 0x3000; c++)
        if (asset_name_char_denied(c)) refused += c;
    EXPECT_EQ(refused, L"\"*/:<>?\\^|") << "sorted by code";
    EXPECT_FALSE(asset_name_char_denied(0));
    EXPECT_EQ(std::wstring(asset_name_denied_message()),
              L"Next characters are unable to use for a filename. \" * / : < > ? \\ | ^");
}

// What the Create New choices allow, case by case: the interpretation
// options, Replace, Add as Multiple Shapes and the Create buttons.
TEST(AssetCreateRules, Table)
{
    const struct {
        const char* what;
        AssetCreateChoices c; // type, form, interp, mode, current?, its form, its bits
        const char* interps;  // the enabled options
        bool replace, multi, complete;
    } cases[] = {
        {"blot map, new", {4, 1, 1, 1, false, 0, 0}, "12", false, false, true},
        {"blot map, alpha interpretation", {4, 1, 3, 1, false, 0, 0}, "12", false, false, false},
        {"brush-form scatter, alpha", {4, 3, 3, 1, false, 0, 0}, "123", false, false, true},
        {"bristle ignores the interpretation", {4, 2, 0, 1, false, 0, 0}, "", false, false, true},
        {"scatter form added to a scatter form", {4, 3, 1, 3, true, 3, 8}, "123", true, true, true},
        {"scatter form added to a blot map", {4, 3, 1, 3, true, 1, 8}, "123", false, false, false},
        {"blot map replacing a blot map", {4, 1, 2, 2, true, 1, 0}, "12", true, false, true},
        {"scatter shape, new", {5, 4, 4, 1, false, 0, 0}, "1234", false, false, true},
        {"8-bit shape, added grey", {5, 4, 1, 3, true, 4, 8}, "123", true, true, true},
        {"8-bit shape, added colour", {5, 4, 4, 3, true, 4, 8}, "123", true, false, false},
        {"32-bit shape, added colour", {5, 4, 4, 3, true, 4, 32}, "4", true, true, true},
        {"32-bit shape, added grey", {5, 4, 1, 3, true, 4, 32}, "4", true, false, false},
        {"adding without a shape", {5, 4, 1, 3, false, 0, 0}, "", false, false, false},
        {"paper, replace without one", {3, 1, 0, 2, false, 0, 0}, "", false, false, false},
        {"paper, replace a paper", {3, 1, 0, 2, true, 1, 0}, "", true, false, true},
        {"texture, replace a paper-form item", {6, 2, 0, 2, true, 1, 0}, "", false, false, false},
        {"swatches", {1, 0, 0, 0, false, 0, 0}, "", false, false, true},
    };
    for (const auto& k : cases) {
        const AssetCreateRules r = asset_create_rules(k.c);
        std::string on;
        for (int i = 1; i <= 4; i++)
            if (r.interp_on[i]) on += (char)('0' + i);
        EXPECT_EQ(on, k.interps) << k.what;
        EXPECT_EQ(r.replace_on, k.replace) << k.what;
        EXPECT_EQ(r.multi_on, k.multi) << k.what;
        EXPECT_EQ(r.complete, k.complete) << k.what;
    }
}
