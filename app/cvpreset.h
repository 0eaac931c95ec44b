// Canvas presets: the sizes the New Canvas dialog offers (size, units,
// resolution, background colour and a label), kept as a list of presets and
// separators in the settings archive's "/cvpreset" record. Without the
// record six presets in three blocks are built in. User-interface thread.
#pragma once

#include "document/canvas.h"
#include "foundation/base.h"
#include "foundation/schema.h"

struct ListModel;

#define CVPRESET_LABEL_MAX 64 // UTF-16 units with the terminator
// What a preset may hold (checked when one is added and when one is read).
#define CVPRESET_SIZE_MAX 100000
#define CVPRESET_RESOLUTION_MAX 40960000u // 625 pixels per centimetre
#define CVPRESET_BACKGROUND 0xFF808080u

struct CanvasPreset {
    CanvasFormat format;
    u32 background_color;
    wchar_t label[CVPRESET_LABEL_MAX];
};
extern const RecordSchema cvpreset_schema[];

// The program's preset list (entries carry a CanvasPreset as their user
// pointer; separators carry nothing), null until read.
extern ListModel* cvpreset_list;

// Builds the list from the record, or the built-in presets without one, and
// installs it. A record that does not parse, or whose presets break the
// limits of cvpreset_add, is logged and the built-in presets stand in. 0,
// or -1 when the list cannot be made at all.
int cvpreset_read();
// Writes the record when the list changed; 0 or -1.
int cvpreset_write();
// Width and height in the size unit (0 pixels, 1 inches, 2 cm, 3 mm), the
// resolution in the resolution unit (0 per inch, 1 per cm). -1 (nothing
// added) outside the limits or out of memory.
int cvpreset_add(ListModel* list, double width, double height, u32 size_unit, double resolution,
                 u32 resolution_unit, const wchar_t* label);
void cvpreset_list_free(ListModel* list);
// The installed list freed (at shut-down).
void cvpreset_term();

// The record's text form of a list, and a list from that text; exposed for
// the tests. parse gives null (after logging) for a broken text.
char* cvpreset_format(ListModel* list, u32* length);
ListModel* cvpreset_parse(const char* text, u32 length);
