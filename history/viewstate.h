// The layer states a crash would lose because no step records them: the
// visibility switched by the eyes, a folder's open state, the folder mark
// and the selection source. None of them is undoable, so the steps after a
// recovery point carry none of them (a redo only ever turns visibility on),
// and a point keeps a folder's open state with its description, which a
// later point reuses while the property stamp stays. The folder of a kept
// history therefore holds them apart, in "_layerview.dat", rewritten in the
// idle pass whenever they changed; a restore from Recover Work puts them
// back once its steps are redone.
#pragma once

#include "foundation/base.h"

struct Canvas;

// Something may have changed those states: the idle pass compares and, when
// they differ from the file, writes it again.
void history_view_state_note(Canvas* canvas);
// The comparison and the write (session thread). Only a history whose steps
// reach the disk has a file; a failed write is tried again at the next call.
void history_view_state_sync(Canvas* canvas);
// Puts the states of the history folder's file back into the canvas's
// layers that it names (a missing or damaged file changes nothing).
void history_view_state_apply(Canvas* canvas);
