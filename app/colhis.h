// The colour panel's history: the twelve colours most recently painted with,
// most recent first and without duplicates, kept in the settings folder as
// "colhis.nevchis" with its previous version in "bak".
#pragma once

#include "foundation/base.h"

#define Error_FioChisSignature 0xE0020057u // "The contents of this file is not Color History."
#define Error_FioChisNewVer 0xE0020058u    // "Cannot open this color history file in this older version of NEV Ver.2."

#define COLHIS_ENTRIES 12u
#define COLHIS_USED 0xFFFFu
#define COLHIS_FILE_NAME L"colhis.nevchis"

struct ColourHistory {
    u16 entries[COLHIS_ENTRIES][4]; // blue, green, red (0..65535), COLHIS_USED or 0 when empty
    u8 from_backup;                 // the history came from "bak" (or started empty after a broken file)
    u8 modified;
};

// The history of the program (null before colhis_load and after colhis_free).
extern ColourHistory* colour_history;
// Called after every change of the history (the colour panel redraws its view).
extern void (*colhis_changed_hook)();

// Creates the history and reads "colhis.nevchis" of the settings folder,
// falling back to the copy in "bak". 0, or -1 when the start cannot go on
// (a read error other than a missing or broken file) after the error box.
int colhis_load();
// Reads the file into the history; on any failure every entry is cleared.
// 0, Error_FioBroken, Error_FioChisSignature, Error_FioChisNewVer or a file
// error (2 for a missing file).
ErrorCode colhis_read(ColourHistory* history, const wchar_t* path);
// The file's bytes for the history (header, one record per used entry up to
// the first empty one, end word) into out (at least 18 + 10 x 12 bytes);
// returns the length.
u32 colhis_format(const ColourHistory* history, u8* out);
// Writes the file when the history changed or came from the backup; a
// failure keeps both flags so the next save tries again. The code of the
// write (0 when nothing had to be written).
ErrorCode colhis_write();
// Records an opaque canvas colour (blue bits 0-15, green 16-31, red 32-47,
// alpha 48-63, 1.0 = 0x4000); any other alpha is ignored.
void colhis_add(u64 colour);
void colhis_free();
