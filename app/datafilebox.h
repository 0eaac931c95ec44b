// The error box of the user's small data files (asset set and group files,
// tool box files): what could not be loaded, or was restored from its copy
// in "bak", and what was lost.
#pragma once

#include "foundation/setfile.h"

// What the box says: the headline's text key and English text, the path
// shown and the error detail (empty when the row is left out).
struct DataFileBoxText {
    const wchar_t* headline_key;
    const wchar_t* headline;
    wchar_t path[600];
    wchar_t detail[320];
};

// False when no box is shown (the file loaded at the first try).
bool data_file_error_box_text(const DataFileErrorInfo* info, ErrorCode code, DataFileBoxText* out);
// Closes the progress popup, ends the busy state and shows the box over the
// main window; the answer is not used. User-interface thread.
void data_file_error_box(const DataFileErrorInfo* info, ErrorCode code);
