#include "tools/toolmaterials.h"

#include "brush/preview.h"
#include "brush/toolrec.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/tooldefaults.h"
#include "tools/toolmodel.h"

namespace {

void resolve(ToolRecord* tool)
{
    if (!tool) return;
    brush_block_resolve_materials(tool->tool_type, tool);
    if (tool->reserved) brush_block_resolve_materials(tool->tool_type, tool->reserved);
    if (tool->initial) brush_block_resolve_materials(tool->tool_type, tool->initial);
}

} // namespace

void tool_materials_changed(u32 list_type, AssetItem*, int all)
{
    if (!all) {
        resolve(tool_current());
    } else {
        for (ToolRecord* t : tool_common) resolve(t);
        for (ToolBox& box : toolboxes)
            for (ToolSlot* s = box.slots.first; s; s = s->next)
                if (!s->link) resolve(s->tool);
    }
    // The current tool's bound images are those of the files before the
    // change: the preview's session binds them again, reading the changed
    // kind anew (forms and shapes, or textures; both after a rename or when
    // the kind is not said).
    const bool forms = list_type == 4 || list_type == 5, textures = list_type == 6;
    brush_preview_render(all || !textures ? 1 : 0, all || !forms ? 1 : 0);
}
