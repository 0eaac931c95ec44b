// The behaviour-kind maps of the tool types: for each type a left map (left
// button and pen tip) and a right map of eight kinds by modifier position,
// and the companion kind the views prepare as well. Constant tables.
#pragma once

#include "foundation/base.h"

struct ToolRecord;

#define TOOL_TYPE_COUNT 50u

struct ToolKindMaps {
    u8 left[8];
    u8 right[8];
    u32 companion;
};
// By tool type 0..49; types 0 and 45 map every position to 0.
extern const ToolKindMaps tool_kind_maps[TOOL_TYPE_COUNT];
// The shared all-zero map of records whose type has no maps.
extern const u8 tool_kind_map_empty[8];

// Points the record's maps at its type's maps and sets its companion kind;
// a type outside 1..49 gets the empty maps and no companion.
void tool_kinds_install(ToolRecord* tool);
