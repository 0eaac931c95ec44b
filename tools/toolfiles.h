// The tool box folders: the tool set file, one group file per group, one
// link file per link slot and one data file per data slot, each with its
// previous version in "bak"; reading with recovery from "bak", and writing
// back what changed.
#pragma once

#include "foundation/base.h"

struct ToolBox;
struct ToolGroup;
struct ToolSlot;

int tool_files_load(ToolBox* box);
void tool_files_save(ToolBox* box);
// Reads the data files of the group's tools (once).
int group_load_data(ToolGroup* group);
void toolbox_load_all_data(ToolBox* box);

// After loading: slot ids read into the cells become slot references, the
// slots no group holds go to the default group, and the group order read
// from the tool set file becomes the display order. 0 or -1.
int toolbox_place_groups(ToolBox* box);
int custom_tool_slots_collect(ToolBox* box);
// Deletes the file of that name (a format taking the id) in the box's folder
// and its copy in "bak"; a missing file is no error, a failed deletion is
// reported.
void tool_file_delete(u32 box, const wchar_t* format, u32 id);
