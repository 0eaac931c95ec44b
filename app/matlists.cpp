/*
 * Creates the six material lists from one table of specifications and builds the tool template
 * lists from constant tables. A list type from 1 to 6, less one, is the index into both SPECS and
 * TAG_TABLES, so the two must keep the same order. Creating a list adds its built-in choices,
 * scans its files and then applies the stored arrangement. The template lists have no folder or
 * files, and they need a release of their own because their groups are constant.
 */
#include "app/matlists.h"

#include "app/appinit.h"
#include "app/notice.h"
#include "fileio/material.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/mem.h"

AssetList* swatch_list;
AssetList* scratchpad_list;
AssetList* paper_list;
AssetList* brushform_list;
AssetList* scatter_list;
AssetList* brushtex_list;
// Filled from tool_template_tables entry by entry, so a list and its table share an index.
AssetList* tool_template_lists[3];

namespace {

const AssetTag SWATCH_TAGS[] = {{0, "swat"}};
const AssetTag PAD_TAGS[] = {{0, "spad"}};
const AssetTag PAPER_TAGS[] = {{ASSET_KIND_BLOT, "ptex"}};
// The one list that mixes kinds, so each kind has its own tag; the single-kind lists need just
// one.
const AssetTag FORM_TAGS[] = {{ASSET_KIND_BLOT, "blot"}, {ASSET_KIND_BRISTLE, "brsl"}, {ASSET_KIND_SHAPE, "bshp"}};
const AssetTag SCATTER_TAGS[] = {{ASSET_KIND_SCATTER, "scat"}};
const AssetTag TEXTURE_TAGS[] = {{ASSET_KIND_BRUSH_TEXTURE, "btex"}};
const AssetTagTable TAG_TABLES[6] = {
    {SWATCH_TAGS, 1}, {PAD_TAGS, 1}, {PAPER_TAGS, 1}, {FORM_TAGS, 3}, {SCATTER_TAGS, 1}, {TEXTURE_TAGS, 1},
};

// For lists whose items, groups and order all come from one folder. Brush forms split this work
// and do not use it.
const u32 SCAN_ALL = ASSET_DESC_ITEMS | ASSET_DESC_GROUPS | ASSET_DESC_ORDER;

struct ListSpec {
    // Address of the global list variable, so that one function can create, replace and clear any
    // of the six.
    AssetList** var;
    u32 folder;             // UF_*
    const wchar_t* category; // Astype_*
    AssetListDescriptor desc;
    struct {
        u32 id, kind;
        const wchar_t* name_key;
    } builtin[ASSET_BUILTIN_MAX];
    u32 builtin_count;
};

// Brush forms gather their items from three subfolders, each scanned for its
// kind alone and without "bak"; the list itself then reads only the
// arrangement files of "brushfom".
const struct {
    u32 folder;
    AssetListDescriptor desc;
} FORM_SUBFOLDERS[] = {
    {UF_BRUSHFOM_BLOTMAP, {ASSET_DESC_ITEMS, ASSET_KIND_BLOT, L".bmp", material_free, nullptr}},
    {UF_BRUSHFOM_BRISTLE, {ASSET_DESC_ITEMS, ASSET_KIND_BRISTLE, L".bmp", material_free, nullptr}},
    {UF_BRUSHFOM_BRSHAPE, {ASSET_DESC_ITEMS, ASSET_KIND_SHAPE, L".ini", material_free, nullptr}},
};

// The row position is the list type less one: swatches come first as type 1 and brush textures
// last as type 6. The brush form row asks for groups and order without items and has no file
// extension, because its items come from FORM_SUBFOLDERS.
const ListSpec SPECS[6] = {
    {&swatch_list, UF_SWATCH, L"Astype_Swatches", {SCAN_ALL, 0, L".nevswat", swatch_free, nullptr}, {}, 0},
    {&scratchpad_list, UF_SCRATCHPAD, L"Astype_ScratchPad", {SCAN_ALL, 0, L".nevspad", spad_free, nullptr}, {}, 0},
    {&paper_list, UF_PAPERTEX, L"Astype_PaperTex", {SCAN_ALL, ASSET_KIND_BLOT, L".bmp", material_free, nullptr},
     {{0, 0, L"LayPap_None"}}, 1},
    {&brushform_list, UF_BRUSHFOM, L"Astype_BrushForm",
     {ASSET_DESC_GROUPS | ASSET_DESC_ORDER, 0, nullptr, material_free, nullptr}, {{0, 0, L"BrFom_None"}}, 1},
    {&scatter_list, UF_SCATTER, L"Astype_Scatter", {SCAN_ALL, ASSET_KIND_SCATTER, L".ini", material_free, nullptr},
     {{0, 0, L"BrFom_None"}}, 1},
    {&brushtex_list, UF_BRUSHTEX, L"Astype_BrushTexture",
     {SCAN_ALL, ASSET_KIND_BRUSH_TEXTURE, L".bmp", material_free, nullptr},
     {{0, 0, L"BrTex_None"}, {1, 1, L"BrTex_LayPap"}}, 2},
};

int list_create(u32 type)
{
    // No range check here: the type must be 1 to 6, as the create functions below pass it.
    const ListSpec& s = SPECS[type - 1];
    // Creating a list again replaces the old one, so pointers into the old list are no longer
    // valid afterwards.
    asset_list_destroy(s.var);
    AssetList* list = asset_list_create(type, s.desc.release, user_folders[s.folder]);
    if (!list) return -1;
    *s.var = list;
    // The variable already holds the new list at this point, which is what lets the failure path
    // destroy it through s.var.
    list->category = app_text_id(s.category);
    // Built-in choices first: the files' ids follow theirs.
    for (u32 i = 0; i < s.builtin_count; i++)
        if (!asset_builtin_item_add(list, s.builtin[i].id, s.builtin[i].kind, app_text_id(s.builtin[i].name_key)))
            goto fail;
    // The items have to be in the list before asset_list_load runs, since for this type it reads
    // just the groups and the order that arrange them.
    if (type == MATLIST_FORMS) {
        for (const auto& f : FORM_SUBFOLDERS)
            if (asset_scan_folder(list, user_folders[f.folder], &f.desc, false)) goto fail;
        // Uses the third entry of FORM_SUBFOLDERS, the shape one, so that entry must keep its
        // place. It runs after the shape files themselves have been scanned.
        if (asset_scan_shape_images(list, user_folders[UF_BRUSHFOM_BRSHAPE], &FORM_SUBFOLDERS[2].desc)) goto fail;
    }
    if (asset_list_load(list, user_folders[s.folder], &s.desc, &TAG_TABLES[type - 1]) != 0) goto fail;
    return 0;
fail:
    // Drops the partly filled list and its items, so a failed creation never leaves half a list
    // for others to find.
    asset_list_destroy(s.var);
    return -1;
}

} // namespace

// Gives the list as it is now, so the result is null before creation and for a type outside 1 to
// 6. Callers should not keep it across a new creation of the list.
AssetList* material_list_of(u32 type) { return type >= 1 && type <= 6 ? *SPECS[type - 1].var : nullptr; }
const AssetTagTable* material_tags_of(u32 type) { return type >= 1 && type <= 6 ? &TAG_TABLES[type - 1] : nullptr; }

int swatch_list_create() { return list_create(MATLIST_SWATCHES); }
int scratchpad_list_create() { return list_create(MATLIST_SCRATCHPADS); }
int paper_list_create() { return list_create(MATLIST_PAPERS); }
int brushform_list_create() { return list_create(MATLIST_FORMS); }
int scatter_list_create() { return list_create(MATLIST_SCATTERS); }
int brushtex_list_create() { return list_create(MATLIST_TEXTURES); }

void material_lists_destroy()
{
    // Goes through the variables in SPECS, so the template lists are not touched; they are freed
    // by fixed_asset_list_free.
    for (const ListSpec& s : SPECS) asset_list_destroy(s.var);
}

// ---- tool templates ----

namespace {

// An entry with a null key is a separator. The number at the end of a key is the entry's index
// with separators counted: index 6 is a separator here, so the next key ends in 07. Moving or
// inserting an entry therefore breaks this numbering.
const ToolTemplate nrm_bas[] = {
    {13, L"TmplNrmBas_00"}, // Pencil
    {14, L"TmplNrmBas_01"}, // Air Brush
    {16, L"TmplNrmBas_02"}, // Brush
    {17, L"TmplNrmBas_03"}, // Water Color
    {18, L"TmplNrmBas_04"}, // Marker
    {15, L"TmplNrmBas_05"}, // Eraser
    {0, nullptr},
    {11, L"TmplNrmBas_07"}, // Selection Pen
    {12, L"TmplNrmBas_08"}, // Selection Eraser
    {0, nullptr},
    {20, L"TmplNrmBas_10"}, // Effect Pen
    {21, L"TmplNrmBas_11"}, // Scatter
    {22, L"TmplNrmBas_12"}, // Blur
    {23, L"TmplNrmBas_13"}, // Smudge
    {0, nullptr},
    {29, L"TmplNrmBas_15"}, // Lasso Fill
    {30, L"TmplNrmBas_16"}, // Bucket
    {31, L"TmplNrmBas_17"}, // Gradation
    {0, nullptr},
    {5, L"TmplNrmBas_19"}, // Text
};
const ToolTemplate nrm_bin[] = {
    {27, L"TmplNrmBin_00"}, // Binary Pen
    {28, L"TmplNrmBin_01"}, // Binary Eraser
    {0, nullptr},
    {25, L"TmplNrmBin_03"}, // Binary Selection Pen
    {26, L"TmplNrmBin_04"}, // Binary Selection Eraser
    {0, nullptr},
    {19, L"TmplNrmBin_06"}, // Pixel Art Pen
    {0, nullptr},
    {30, L"TmplNrmBin_08"}, // Bucket
};
// Three entries share tool type 16 and differ only in their key, so the type alone does not
// identify a template.
const ToolTemplate nrm_art[] = {
    {13, L"TmplNrmArt_00"}, // Pencil
    {17, L"TmplNrmArt_01"}, // Water Color
    {16, L"TmplNrmArt_02"}, // Oil
    {16, L"TmplNrmArt_03"}, // Gouache
    {16, L"TmplNrmArt_04"}, // Chalk
};
const ToolTemplate nrm_v1l[] = {
    {13, L"TmplNrmV1L_00"}, // Pencil
    {14, L"TmplNrmV1L_01"}, // Air Brush
    {16, L"TmplNrmV1L_02"}, // Brush
    {17, L"TmplNrmV1L_03"}, // Water Color
    {18, L"TmplNrmV1L_04"}, // Marker
    {15, L"TmplNrmV1L_05"}, // Eraser
    {0, nullptr},
    {11, L"TmplNrmV1L_07"}, // Selection Pen
    {12, L"TmplNrmV1L_08"}, // Selection Eraser
    {0, nullptr},
    {30, L"TmplNrmV1L_10"}, // Bucket
    {0, nullptr},
    {19, L"TmplNrmV1L_12"}, // Binary Pen
    {0, nullptr},
    {16, L"TmplNrmV1L_14"}, // Canvas + Acrylic
    {16, L"TmplNrmV1L_15"}, // Paper + Acrylic
    {16, L"TmplNrmV1L_16"}, // Crayon
    {17, L"TmplNrmV1L_17"}, // Blur
};
const ToolTemplate ink_bas[] = {
    {34, L"TmplInkBas_00"}, // Pen
    {37, L"TmplInkBas_01"}, // Curve
    {38, L"TmplInkBas_02"}, // Line
    {35, L"TmplInkBas_03"}, // Eraser
    {36, L"TmplInkBas_04"}, // Weight
    {0, nullptr},
    {32, L"TmplInkBas_06"}, // Edit
    {44, L"TmplInkBas_07"}, // Prssure
    {33, L"TmplInkBas_08"}, // Color
    {0, nullptr},
    {11, L"TmplInkBas_10"}, // Selection Pen
    {12, L"TmplInkBas_11"}, // Selection Eraser
};
const ToolTemplate ink_bin[] = {
    {39, L"TmplInkBin_00"}, // Binary Pen
    {42, L"TmplInkBin_01"}, // Binary Curve
    {43, L"TmplInkBin_02"}, // Binary Line
    {40, L"TmplInkBin_03"}, // Binary Eraser
    {41, L"TmplInkBin_04"}, // Binary Weight
    {0, nullptr},
    {32, L"TmplInkBin_06"}, // Edit
    {44, L"TmplInkBin_07"}, // Prssure
    {33, L"TmplInkBin_08"}, // Color
    {0, nullptr},
    {25, L"TmplInkBin_10"}, // Binary Selection Pen
    {26, L"TmplInkBin_11"}, // Binary Selection Eraser
};
// The first three entries all have type 13, unlike the basic and binary groups above, which use a
// separate type for each of them.
const ToolTemplate ink_v1l[] = {
    {13, L"TmplInkV1L_00"}, // Pen
    {13, L"TmplInkV1L_01"}, // Curve
    {13, L"TmplInkV1L_02"}, // Line
    {35, L"TmplInkV1L_03"}, // Eraser
    {36, L"TmplInkV1L_04"}, // Weight
    {0, nullptr},
    {32, L"TmplInkV1L_06"}, // Edit
    {44, L"TmplInkV1L_07"}, // Prssure
    {33, L"TmplInkV1L_08"}, // Color
    {0, nullptr},
    {11, L"TmplInkV1L_10"}, // Selection Pen
    {12, L"TmplInkV1L_11"}, // Selection Eraser
};
const ToolTemplate shp_bas[] = {
    {47, L"TmplShpBas_00"}, // Curve
    {48, L"TmplShpBas_01"}, // Line
    {46, L"TmplShpBas_02"}, // Change Shape
    {0, nullptr},
    {32, L"TmplShpBas_04"}, // Edit
    {49, L"TmplShpBas_05"}, // Bevel
    {33, L"TmplShpBas_06"}, // Color
    {0, nullptr},
    {11, L"TmplShpBas_08"}, // Selection Pen
    {12, L"TmplShpBas_09"}, // Selection Eraser
};
// The count is taken from the array itself, so entries must be the name of an array and not a
// pointer.
#define GROUP(key, entries) {key, entries, NEV_COUNTOF(entries)}
const ToolTemplateGroup NRM_GROUPS[] = {
    GROUP(L"ToolGrp_Basic", nrm_bas),
    GROUP(L"ToolGrp_Binary", nrm_bin),
    GROUP(L"ToolGrp_Artistic", nrm_art),
    GROUP(L"ToolGrp_Ver1Like", nrm_v1l),
};
const ToolTemplateGroup INK_GROUPS[] = {
    GROUP(L"ToolGrp_Basic", ink_bas),
    GROUP(L"ToolGrp_Binary", ink_bin),
    GROUP(L"ToolGrp_Ver1Like", ink_v1l),
};
const ToolTemplateGroup SHP_GROUPS[] = {
    GROUP(L"ToolGrp_Basic", shp_bas),
};
#undef GROUP

} // namespace

// The order here decides which tool_template_lists entry each table fills.
const ToolTemplateTable tool_template_tables[3] = {
    {NRM_GROUPS, NEV_COUNTOF(NRM_GROUPS)},
    {INK_GROUPS, NEV_COUNTOF(INK_GROUPS)},
    {SHP_GROUPS, NEV_COUNTOF(SHP_GROUPS)},
};

// Turns one constant table into a list of groups and items. When memory runs out, everything built
// so far is freed again and the result is -1.
int fixed_asset_list_build(AssetList** out, const ToolTemplateTable* table)
{
    *out = asset_list_create(0, nullptr, nullptr);
    // The list has type 0, which material_list_of does not accept, and no release function, as its
    // items carry no loaded data.
    if (!*out) return -1;
    AssetList* list = *out;
    const StringId base = app_text_id(TOOL_TEMPLATE_GROUP_BASE);
    for (u32 g = 0; g < table->count; g++) {
        const ToolTemplateGroup& tg = table->groups[g];
        auto* group = (AssetGroup*)mem_alloc_zero(sizeof(AssetGroup));
        if (!group) goto fail;
        group->group_kind = ASSET_GROUP_CONSTANT;
        group->name_id = app_text_id(tg.name_key);
        // The id is the distance of the title's text id from the base text. If the base had text
        // id 500, a title with 502 would give group id 2. As it depends on the title alone, the
        // "basic" group has the same id in all three lists.
        group->id = group->name_id - base;
        group->refs = 1;
        // The group is linked before its items are made, so a failure at an item still finds the
        // group through the list and frees it.
        itemlist_insert_before<offsetof(AssetGroup, next)>(reinterpret_cast<CountedListHead*>(&list->groups_first),
                                                           nullptr, group);
        // The order array takes a second reference, besides the one set by hand for the group
        // list.
        list->order[list->order_count++] = asset_group_addref(group);
        for (u32 i = 0; i < tg.count; i++) {
            auto* item = (AssetItem*)mem_alloc_zero(sizeof(AssetItem));
            if (!item) goto fail;
            item->refs = 1;
            // The memory is zeroed and no path is filled in, so the visible name comes from
            // name_id. Separators get no name at all.
            item->name = item->path;
            if (!tg.entries[i].name_key) {
                item->flags = ASSET_ITEM_SEPARATOR;
            } else {
                item->flags = ASSET_ITEM_BUILTIN;
                // The id is the tool type and can occur more than once in a group.
                item->id = tg.entries[i].tool_type;
                item->name_id = app_text_id(tg.entries[i].name_key);
            }
            asset_group_append_item(group, item);
        }
        if (list->order_count > ASSET_GROUPS_MAX) break;
    }
    return 0;
fail:
    fixed_asset_list_free(out);
    return -1;
}

// Works on a list that is complete, partly built or null, which is why the build's failure path
// can use it too.
void fixed_asset_list_free(AssetList** var)
{
    AssetList* list = *var;
    if (!list) return;
    // Constant groups are not freed by the list's own release: collect them.
    AssetGroup* groups[ASSET_GROUPS_MAX + 1];
    u32 n = 0;
    // The pointers are copied out first because the list head is gone after the destroy.
    for (AssetGroup* g = list->groups_first; g && n < NEV_COUNTOF(groups); g = g->next) groups[n++] = g;
    asset_list_destroy(var);
    // Comes last, since asset_list_destroy still works on the list that these groups are linked
    // into.
    for (u32 i = 0; i < n; i++) mem_free(groups[i]);
}
