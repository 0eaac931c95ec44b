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
