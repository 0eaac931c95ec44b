// The current tool: which tool box is current, the tool of each pointer end
// (pen tip or mouse, eraser end, eraser end while the tip holds a selection
// pen) with a previous tool for switching back, and what making a tool
// current does. User-interface thread.
#pragma once

#include "brush/toolrec.h"

struct ToolBox;
struct ToolGroup;
struct ToolSlot;

struct ToolBinding {
    u32 current;  // tool identity, 0 none
    u32 previous;
};

struct ToolSelection {
    u32 box;              // current tool box 1..3
    ToolSlot* slot;       // the current slot, or the static empty slot
    ToolRecord* tool;     // its tool, or the empty record
    ToolBinding bindings[3];
    u32 end;              // binding in use 0..2
    u32 requested_end;    // last end given to pointer_end_switch (0 or 1)
    u32 reported_end;     // last end reported by pen input
};
extern ToolSelection tool_selection;

// Box 1, the empty slot and record current, no bindings: the state a start
// begins from.
void tool_selection_reset();

// The current tool; never null once the tool model started (the empty
// "Broken" record stands for no tool), null before.
ToolRecord* tool_current();
ToolBox* toolbox_current();
ToolBinding* tool_binding_current();

ToolSlot* slot_by_tool_id(u32 id);
void binding_set(u32 id, u32 mode);
u32 binding_current_for_group(u32 end, ToolBox* box);
u32 binding_previous_for_group(u32 end, ToolBox* box);
bool tool_key_matches(u32 id, u32 key);
// Mode 1 switch (the old tool becomes the previous one), 2 temporary, 0
// both. Refused while a modal operation runs.
void tool_select_binding(u32 id, u32 mode);
void tool_select_by_id(u32 id, bool force);
void tool_make_current(ToolSlot* slot, bool refresh_panels, bool force);
void pointer_end_switch(u32 end);
void tool_switch_for_pointer(u32 end);
void toolbox_apply_current(bool force);
void toolbox_set_current(u32 box);
// Mode 1 remembers the group left as the previous one, 0 the new one, 2
// nothing. Returns the current box index.
u32 group_select(ToolGroup* group, u32 mode);
void tool_grid_init(u32 id);

// What making a tool current reaches of the other subsystems; each slot is
// null-checked (missing steps are skipped).
struct ToolCurrentHooks {
    bool (*modal_running)();
    // Pen end switches wait while the main window is disabled or a tool key
    // is held; the shell switches later.
    bool (*switch_allowed)();
    void (*option_page_show)(ToolRecord* tool, ToolSlot* old_slot, bool force);
    void (*panels_refresh)(ToolRecord* tool);
    // Binds the new tool's brush form and texture for its strokes.
    void (*materials_bind)(ToolRecord* tool);
    void (*stabilizer_level_update)();
    // The active document window's steps, in order; the window hook answers
    // whether one is active.
    bool (*document_active)();
    void (*view_tool_changed)();
    void (*path_plot_end)();
    void (*text_edit_end)();
    void (*selection_outline_sync)(u8 selection_display);
    void (*tool_panel_repaint)();
};
extern ToolCurrentHooks tool_current_hooks;
