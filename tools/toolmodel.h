// The tool model as one module of the application's start: the ten common
// tools (kept in the settings archive), the three tool boxes (loaded from
// their folders or built from the built-in defaults), the pointer-end
// bindings, and their save at exit.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct ToolBox;
struct ToolRecord;
struct ToolSlot;
struct VfsContainer;

// Module start and stop: 0 or -1; the stop does nothing before a start.
int toolbox_init_all();
void tool_model_exit();
bool toolbox_started();
// At exit (started and initialised): the bindings, the common tools, the
// tool files of boxes 1..3.
void toolbox_ids_save();

// What the start reaches of the shell; set by the application before the
// module chain runs.
struct ToolModelHooks {
    VfsContainer* (*archive)(); // the settings archive, null: nothing read or written
    // The folders of boxes 1..3 ("custool\nrm", "custool\ink", "custool\shp2").
    const wchar_t* (*box_folder)(u32 box);
    // Whether "custool" (box 0) or a box folder was new at this start.
    bool (*folder_new)(u32 box);
    // Removes the folder's "underinit" marker (box 0: "custool").
    void (*folder_ready)(u32 box);
    // The first-start import chosen by the user (0 none).
    int (*import_run)(u32 choice);
    u32 import_choice;
    // Category 6 messages (limits reached).
    void (*report)(const wchar_t* message);
    // The program's cursor of a cursor number (301..618), null for none.
    HCURSOR (*cursor)(u32 number);
};
extern ToolModelHooks tool_model_hooks;

// The default cursor of each behaviour kind as a program cursor number (0:
// the system arrow), and the cursors the start loads from them for the views.
#define TOOL_KIND_COUNT 78u
extern const u16 tool_kind_cursor_numbers[TOOL_KIND_COUNT];
struct ToolCursors {
    HCURSOR by_kind[TOOL_KIND_COUNT];
};
extern ToolCursors tool_cursors;
HCURSOR tool_kind_cursor(u32 kind);

// The common tools' records after the start (index 0..9, types 1..10).
extern ToolRecord* tool_common[10];

// A common tool from its archive records, or null.
ToolRecord* common_tool_load(u32 index, u32 type);
void common_tools_init();
void common_tool_save(ToolSlot* slot);
void common_tools_save();
void common_tools_free();
int toolbox_build_default(ToolBox* box);
void toolbox_finalise(ToolBox* box);
// The bindings of the three pointer ends from "/toolbids.0".."2" and back.
void tool_bindings_read();
void tool_bindings_write();
