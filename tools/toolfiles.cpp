#include "tools/toolfiles.h"

#include "tools/toolbox.h"
#include "tools/toolmodel.h"

int tool_files_load(ToolBox*) { return 0; }
void tool_files_save(ToolBox*) {}
int group_load_data(ToolGroup* group)
{
    group->data_loaded = 1;
    return 0;
}
void toolbox_load_all_data(ToolBox* box)
{
    for (ToolGroup* g = box->groups.first; g; g = g->next) group_load_data(g);
}
int toolbox_place_groups(ToolBox*) { return 0; }
int custom_tool_slots_collect(ToolBox* box)
{
    box->order[box->group_count++] = box->default_group;
    toolbox_update_shown(box);
    return 0;
}
