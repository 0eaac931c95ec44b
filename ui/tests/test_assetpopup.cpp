// The asset popup's rules apart from its windows: which buttons the option
// bits give and when each is enabled, the group the popup opens on, the
// grid's cells and current asset per group, the hot cell the keys move to,
// and what Enter does on each control.
#include <gtest/gtest.h>

#include "brush/asset.h"
#include "ui/assetpopup.h"

#include <vector>

namespace {

// A brush-form list as the store makes it: the built-in "none" entry (id 0),
// two numbered groups and the unorganized group last, with a blot map, a
// bristle and brush shapes spread over them.
struct FormList {
    AssetList* list = nullptr;
    AssetGroup *rough = nullptr, *soft = nullptr, *loose = nullptr;
    AssetItem *none = nullptr, *blot = nullptr, *bristle = nullptr, *shape = nullptr, *spare = nullptr;
    FormList()
    {
        list = asset_list_create(ASSET_TYPE_FORMS, nullptr, L"C:\\forms");
        none = asset_builtin_item_add(list, 0, 0, 0x20090);
        asset_group_create(list, 0, L"Rough");
        asset_group_create(list, 1, L"Soft");
        list->order[list->order_count++] = asset_group_addref(&list->unorganized);
        rough = list->order[0];
        soft = list->order[1];
        loose = list->order[2];
        blot = asset_item_create(list, rough, ASSET_KIND_BLOT, L"C:\\forms", L"Chalk", L".bmp");
        shape = asset_item_create(list, rough, ASSET_KIND_SHAPE, L"C:\\forms", L"Leaf", L".ini");
        bristle = asset_item_create(list, soft, ASSET_KIND_BRISTLE, L"C:\\forms", L"Hair", L".bmp");
        spare = asset_item_create(list, loose, ASSET_KIND_SHAPE, L"C:\\forms", L"Star", L".ini");
    }
    ~FormList() { asset_list_destroy(&list); }
};

std::vector<AssetItem*> cells_of(const AssetPopup& p)
{
    std::vector<AssetItem*> out;
    for (u32 i = 0; i < p.cell_count; i++) out.push_back(p.cell_array[i].asset);
    return out;
}

struct Popup : AssetPopup {
    Popup() : AssetPopup{} {}
    ~Popup() { asset_popup_cells_free(this); }
};

bool g_view;

} // namespace

TEST(AssetPopupRules, OptionBitsGiveTheButtonsInTheirRowOrder)
{
    struct Case {
        u32 options;
        std::vector<i32> buttons;
    };
    const Case cases[] = {
        {0, {}},
        // Swatch sets and scratch pads.
        {0x1A, {ASSET_CTL_NEW, ASSET_CTL_DELETE, ASSET_CTL_CONFIG}},
        // Papers and brush textures.
        {0x11C, {ASSET_CTL_ADD, ASSET_CTL_DELETE, ASSET_CTL_CONFIG}},
        // Brush forms and scatter shapes: the Recall toggle and Reserve first.
        {0x11D, {ASSET_CTL_RECALL, ASSET_CTL_RESERVE, ASSET_CTL_ADD, ASSET_CTL_DELETE, ASSET_CTL_CONFIG}},
        {0x1F, {ASSET_CTL_RECALL, ASSET_CTL_RESERVE, ASSET_CTL_NEW, ASSET_CTL_ADD, ASSET_CTL_DELETE, ASSET_CTL_CONFIG}},
    };
    for (const Case& c : cases) {
        i32 out[6] = {};
        const u32 n = asset_popup_buttons(c.options, out);
        EXPECT_EQ(std::vector<i32>(out, out + n), c.buttons) << std::hex << c.options;
    }
}

TEST(AssetPopupRules, OpensOnTheGroupOfTheCurrentAsset)
{
    FormList f;
    struct Case {
        const char* what;
        u32 group_id, asset_id;
        AssetGroup* expected;
    };
    const Case cases[] = {
        {"an asset of the second group", 0, f.bristle->id, f.soft},
        {"an asset in the unorganized group", 1, f.spare->id, f.loose},
        {"the asset wins over a stale group id", 2, f.blot->id, f.rough},
        {"a fixed entry: the group id says", f.soft->id, 0, f.soft},
        {"a fixed entry and the unorganized group", 0, 0, f.loose},
        {"a fixed entry and a group that is gone", 77, 0, f.rough},
        {"an asset that is gone", 2, 9999, f.rough},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asset_popup_initial_group(f.list, c.group_id, c.asset_id), c.expected) << c.what;
}

TEST(AssetPopupRules, EachGroupShowsTheFixedEntriesThenItsAssets)
{
    FormList f;
    Popup p;
    p.list = f.list;
    p.asset_id = f.shape->id;
    EXPECT_EQ(asset_popup_fill(&p, f.rough), 2);
    EXPECT_EQ(cells_of(p), (std::vector<AssetItem*>{f.none, f.blot, f.shape}));
    EXPECT_EQ(p.current, f.shape);
    EXPECT_EQ(p.shown, f.rough);
    // Another group: the current asset is not in it, so there is none.
    EXPECT_EQ(asset_popup_fill(&p, f.soft), -1);
    EXPECT_EQ(cells_of(p), (std::vector<AssetItem*>{f.none, f.bristle}));
    EXPECT_EQ(p.current, nullptr);
    // A fixed entry is the current asset in every group.
    p.asset_id = 0;
    for (AssetGroup* g : {f.rough, f.soft, f.loose}) {
        EXPECT_EQ(asset_popup_fill(&p, g), 0);
        EXPECT_EQ(p.current, f.none);
    }
}

TEST(AssetPopupRules, ButtonsAreEnabledByTheCurrentAssetAndTheView)
{
    FormList f;
    struct Case {
        const char* what;
        AssetItem* current;
        AssetGroup* group;
        bool view;
        u32 off; // ASSET_POPUP_OFF_* bits
        bool reserve, add, remove, config;
    };
    const Case cases[] = {
        {"a brush shape keeps parameters", f.shape, f.rough, true, 0, true, true, true, true},
        {"a blot map is an image", f.blot, f.rough, true, 0, false, true, true, true},
        {"a bristle is an image", f.bristle, f.soft, true, 0, false, true, true, true},
        {"the current asset is not in the shown group", f.shape, f.soft, true, 0, false, true, false, true},
        {"a fixed entry is neither kept nor deleted", f.none, f.rough, true, 0, false, true, false, true},
        {"Add needs a document view", f.shape, f.rough, false, 0, true, false, true, true},
        {"what the program lacks stays off", f.shape, f.rough, true,
         ASSET_POPUP_OFF_RESERVE | ASSET_POPUP_OFF_ADD | ASSET_POPUP_OFF_CONFIG, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Popup p;
        p.list = f.list;
        p.options = 0x11D | c.off;
        p.asset_id = c.current->id;
        g_view = c.view;
        p.view_active = [] { return g_view; };
        asset_popup_fill(&p, c.group);
        EXPECT_EQ(asset_popup_enabled(&p, ASSET_CTL_RESERVE), c.reserve);
        EXPECT_EQ(asset_popup_enabled(&p, ASSET_CTL_ADD), c.add);
        EXPECT_EQ(asset_popup_enabled(&p, ASSET_CTL_DELETE), c.remove);
        EXPECT_EQ(asset_popup_enabled(&p, ASSET_CTL_CONFIG), c.config);
        EXPECT_TRUE(asset_popup_enabled(&p, ASSET_CTL_RECALL));
        // A button the options do not give is never enabled.
        EXPECT_FALSE(asset_popup_enabled(&p, ASSET_CTL_NEW));
    }
    // Without option 0x100 Add does not ask for a view.
    Popup p;
    p.list = f.list;
    p.options = 0x1C;
    asset_popup_fill(&p, f.rough);
    EXPECT_TRUE(asset_popup_enabled(&p, ASSET_CTL_ADD));
}

TEST(AssetPopupRules, KeysMoveTheHotCellOverTheGrid)
{
    // Nine more assets in the group of the bristle, behind the fixed entry:
    // eleven cells, two rows of four and a last row of three.
    FormList f;
    std::vector<AssetItem*> items = {f.bristle};
    for (int i = 0; i < 9; i++) {
        wchar_t name[8] = {L'a', (wchar_t)(L'a' + i), 0};
        items.push_back(asset_item_create(f.list, f.soft, ASSET_KIND_BLOT, L"C:\\forms", name, L".bmp"));
    }
    struct Case {
        const char* what;
        i32 hot;     // -1 none
        i32 current; // the current asset's cell, -1 none
        u32 key;
        i32 expected;
    };
    const Case cases[] = {
        {"Right from the hot cell", 5, -1, VK_RIGHT, 6},
        {"Left from the hot cell", 5, -1, VK_LEFT, 4},
        {"Down a row", 5, -1, VK_DOWN, 9},
        {"Up a row", 5, -1, VK_UP, 1},
        {"Right wraps to the next row", 3, -1, VK_RIGHT, 4},
        {"Up on the first row stays", 2, -1, VK_UP, 2},
        {"Down onto a short last row goes to the last cell", 7, -1, VK_DOWN, 10},
        {"Down on the last row stays", 9, -1, VK_DOWN, 9},
        {"Right on the last cell stays", 10, -1, VK_RIGHT, 10},
        {"Home", 7, -1, VK_HOME, 0},
        {"End", 1, -1, VK_END, 10},
        {"without a hot cell the current asset's cell is the start", -1, 6, VK_RIGHT, 7},
        {"without either Right goes to the first cell", -1, -1, VK_RIGHT, 0},
        {"without either Up goes to the last cell", -1, -1, VK_UP, 10},
        {"another key leaves the hot cell", 5, -1, 'A', 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Popup p;
        p.list = f.list;
        p.grid_columns = 4;
        p.asset_id = c.current >= 1 ? items[(size_t)c.current - 1]->id : 9999;
        asset_popup_fill(&p, f.soft);
        ASSERT_EQ(p.cell_count, 11u);
        p.hot = c.hot >= 0 ? &p.cell_array[c.hot] : nullptr;
        const AssetCell* hot = asset_popup_key_hot(&p, c.key);
        ASSERT_NE(hot, nullptr);
        EXPECT_EQ(hot - p.cell_array, c.expected);
    }
    // An empty grid has no hot cell to move to.
    Popup empty;
    empty.grid_columns = 4;
    EXPECT_EQ(asset_popup_key_hot(&empty, VK_RIGHT), nullptr);
}

TEST(AssetPopupRules, EnterActsByTheFocusedControl)
{
    FormList f;
    Popup p;
    p.list = f.list;
    asset_popup_fill(&p, f.rough);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_GRID), ASSET_ACTION_NONE) << "no hot cell: closes, no choice";
    p.hot = &p.cell_array[1];
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_GRID), ASSET_ACTION_CHOOSE);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_RESERVE), ASSET_ACTION_RESERVE);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_NEW), ASSET_ACTION_NEW);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_ADD), ASSET_ACTION_ADD);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_DELETE), ASSET_ACTION_DELETE);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_CONFIG), ASSET_ACTION_CONFIG);
    // Dropped on the group list and the Recall toggle.
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_GROUPS), -1);
    EXPECT_EQ(asset_popup_enter_action(&p, ASSET_CTL_RECALL), -1);
}
