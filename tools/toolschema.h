// The record schemas of the tools: the keys of each type's parameters (its
// data schema and its option page's schema) over ToolParams, the common keys
// of a tool, and the copy of a type's settings between blocks.
#pragma once

#include "foundation/schema.h"

struct ToolParams;

// Null when the type stores no parameters or has no page state.
const RecordSchema* tool_schema_data(u32 type);
const RecordSchema* tool_schema_ui(u32 type);

// The keys every tool carries, as read from and written to files.
struct ToolCommonKeys {
    char tidstr[16];
    char xidstr[16];
    u8 vkc;
    u32 tabflt;
    u32 tfmode;
    u8 bzintf;
    wchar_t name[16];
    wchar_t addt[16];
};
// tidstr, vkc, tabflt, tfmode, bzintf (common tools in the settings archive).
extern const RecordSchema tool_common_schema[];
// tidstr, xidstr, vkc, tabflt, tfmode, bzintf, name, addt (tool data files).
extern const RecordSchema tool_data_common_schema[];

struct ToolRecord;
struct PropertySet;
// The common keys of a tool record.
void tool_common_keys_get(const ToolRecord* tool, ToolCommonKeys* out);
// A block to its parameter set (the type's data schema, then its page
// schema; the set is made when *set is null) and back.
ErrorCode tool_params_to_set(PropertySet** set, u32 type, const ToolParams* block);
void tool_params_from_set(PropertySet* set, u32 type, ToolParams* block);

// Copies the fields of the type's data schema; the page state stays.
void tool_params_copy_data(u32 type, const ToolParams* source, ToolParams* destination);
