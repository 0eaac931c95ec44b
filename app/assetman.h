// The Asset Manager: the modal dialog in which the artist organises the
// user's material assets one kind at a time: their groups (new, rename,
// delete) and the items of the current group (rename, delete). Changes are
// made on the asset lists while it is open and their arrangement written at
// once. User-interface thread only.
#pragma once

#include <windows.h>

#include "foundation/base.h"

// kind 1 .. 6 (swatch sets .. brush textures) or 7 .. 9 (the custom tools of
// the three tool boxes) opens at that kind and leaves
// the remembered one; 0 opens at the kind shown last in this run (at first
// the swatch sets).
void asset_manager_open(HWND owner, u32 kind);

// Control ids (the low words of the dialog's identifiers).
#define ASMAN_ID_KINDS 1974
#define ASMAN_ID_NEW_GROUP 1975
#define ASMAN_ID_RENAME 1977
#define ASMAN_ID_DELETE 1979
#define ASMAN_ID_GROUPS 1980
#define ASMAN_ID_ITEMS 1981
#define ASMAN_ID_DONE 1989
