// The material lists of the user's settings folder: swatch sets, scratch
// pads, layer paper textures, brush forms (blot maps, bristles and brush
// shapes in three subfolders), scattering shapes and brush textures, each an
// asset list with its descriptor, tag table and built-in choices; and the
// three constant lists of tool templates for normal, linework and shape
// layers.
#pragma once

#include "brush/asset.h"

enum MaterialListType : u32 {
    MATLIST_SWATCHES = 1,
    MATLIST_SCRATCHPADS = 2,
    MATLIST_PAPERS = 3,
    MATLIST_FORMS = 4,
    MATLIST_SCATTERS = 5,
    MATLIST_TEXTURES = 6,
};

// The six lists (null before their creator and after the store's end).
extern AssetList* swatch_list;
extern AssetList* scratchpad_list;
extern AssetList* paper_list;
extern AssetList* brushform_list;
extern AssetList* scatter_list;
extern AssetList* brushtex_list;
// The tool template lists: 0 normal, 1 linework, 2 shape layers.
extern AssetList* tool_template_lists[3];

// The list of a type (1 .. 6) and its tag table; null for another type.
AssetList* material_list_of(u32 type);
const AssetTagTable* material_tags_of(u32 type);

// Creators: the list with its built-in items, loaded from its folder of the
// user folders. 0, or -1 (the list is destroyed and its variable cleared).
int swatch_list_create();
int scratchpad_list_create();
int paper_list_create();
int brushform_list_create();
int scatter_list_create();
int brushtex_list_create();
// Destroys all six.
void material_lists_destroy();

// A tool template: a tool type and the key of its name text; a null key is
// a separator.
struct ToolTemplate {
    u32 tool_type;
    const wchar_t* name_key;
};
struct ToolTemplateGroup {
    const wchar_t* name_key; // ToolGrp_*
    const ToolTemplate* entries;
    u32 count;
};
struct ToolTemplateTable {
    const ToolTemplateGroup* groups;
    u32 count;
};
extern const ToolTemplateTable tool_template_tables[3];

// Group ids of the template lists: the offset of the group's name from
// ToolGrp_Basic (0 Basic, 1 Binary, 2 Artistic, 3 Ver.1 Like).
#define TOOL_TEMPLATE_GROUP_BASE L"ToolGrp_Basic"

// A constant list from the table: a group (constant kind) per table group in
// the group list and the order, an item per entry (separator style, or the
// tool type as id and the name text). 0, or -1 with nothing left built.
int fixed_asset_list_build(AssetList** out, const ToolTemplateTable* table);
void fixed_asset_list_free(AssetList** list);
