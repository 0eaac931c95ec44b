#include "tools/toolmaterials.h"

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

void tool_materials_changed(u32, AssetItem*, int all)
{
    if (!all) {
        resolve(tool_current());
        return;
    }
    for (ToolRecord* t : tool_common) resolve(t);
    for (ToolBox& box : toolboxes)
        for (ToolSlot* s = box.slots.first; s; s = s->next)
            if (!s->link) resolve(s->tool);
}
