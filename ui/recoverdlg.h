// Recover Work: the documents of the history store, one row each (its
// thumbnail, last modified time, status, protection and target), sorted by
// recovery_sort_mode (the sort list, or a click on the date or target
// header, changes it), with a preview and the steps of the one chosen;
// Recover chooses it, Delete removes the data of those selected.
// User-interface thread; modal over the owner.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// What Recover Work chose: the document's history folder, the point to
// restore and the newest step to make redoable, and the canvas's name.
// auto_redo is also read: the automatic redo check box starts with it.
struct RecoverWorkChoice {
    wchar_t folder[32];
    u8 uuid[16];
    u64 point_id;
    u64 target_id;
    u32 mode; // RECOVERY_MODE_POINT or RECOVERY_MODE_SAVED
    u8 auto_redo;
    u8 redo_stops;    // the automatic redo ends at redo_stop_id
    u64 redo_stop_id; // the step current when the work was lost (0: none)
    wchar_t name[32];
};
// 1 when a document was chosen with Recover, else 0.
int recover_work_dialog(HWND owner, RecoverWorkChoice* choice);
