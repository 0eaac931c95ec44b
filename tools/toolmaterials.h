// What the tool system does when materials change: the tools look their
// form, shape and texture up again by name, so an item that went away is no
// longer used and a renamed one is found under its new name.
#pragma once

#include "foundation/base.h"

struct AssetItem;

// The current tool's material references (every tool's when all) are
// resolved again and the current tool's materials bound anew, the changed
// list's read again from their files; list_type is the material list that
// changed (4 brush forms, 5 scattering shapes, 6 brush textures). An item
// to select is the option page's business; the page re-reads the current
// tool.
void tool_materials_changed(u32 list_type, AssetItem* select, int all);
