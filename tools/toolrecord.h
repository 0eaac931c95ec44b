// Creating, resetting and freeing tool records, their file encoding, and the
// Initialise, Reserve and Recall commands of the current tool.
#pragma once

#include "brush/toolrec.h"

// The shared empty record ("Broken"): class and type 0, the all-zero maps.
extern ToolRecord tool_record_empty;
void tool_record_empty_init();

// A zeroed record of that box and slot id with the all-zero maps and the
// name "Broken"; null when memory runs out.
ToolRecord* tool_record_new(u32 box, u32 slot_id);
// Class, block, side object (unless no_side_object) and defaults of the
// type and preset; 0 or -1.
int tool_params_create(ToolRecord* tool, u32 type, u32 preset_id, bool no_side_object);
// Frees the side object, the four property sets and the three copies.
void tool_params_free(ToolRecord* tool);
// Back to the empty "Broken" state (the record keeps its box and slot).
void tool_record_reset(ToolRecord* tool);
void tool_record_free(ToolRecord* tool);
// Name and second line joined, at most 31 characters.
void tool_display_name(const ToolRecord* tool, wchar_t out[32]);
// Fills the two display lines from a display text; a missing text leaves
// them unchanged.
void tool_display_from_text(ToolRecord* tool, const wchar_t* text);

// The enumerated settings as file tags and back (decode also normalises).
void tool_params_encode(ToolRecord* tool);
void tool_params_decode(ToolRecord* tool);
// Replaces the data-schema fields from a block or, with null, from the
// type's and preset's defaults; marks the tool modified. 0 or -1.
int tool_params_set(ToolRecord* tool, const ToolParams* source);

// The commands (classes 1 and 12 only; the first two ask first).
void tool_settings_initialise(ToolRecord* tool);
void tool_settings_reserve(ToolRecord* tool);
void tool_settings_recall(ToolRecord* tool);
void tool_mark_modified(ToolRecord* tool);

// Fill tags and path edit operation names.
u32 fill_extraction_tag(u32 mode);
u32 fill_extraction_from_tag(u32 tag);
u32 fill_source_tag(u32 source);
u32 fill_source_from_tag(u32 tag);
u32 fill_lasso_tag(u32 mode);
u32 fill_lasso_from_tag(u32 tag);
extern const char* const pathedit_operation_names[11];

// What the record operations reach of the panels and dialogs; null slots do
// nothing (a null question answers No).
struct ToolRecordHooks {
    bool (*confirm)(const wchar_t* key, const wchar_t* english);
    void (*page_refresh)(ToolRecord* tool);
    void (*control_repaint)(u32 control_id);
    void (*brush_size_list_refresh)();
};
extern ToolRecordHooks tool_record_hooks;
#define TOOL_RECALL_BUTTON_BRUSH 0x203A1u
#define TOOL_RECALL_BUTTON_TEXT 0x204BDu
#define TOOL_STABILIZER_CONTROL 0x20254u
