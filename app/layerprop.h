// The Layer Property dialog (the Layer Property command's hook): the name
// of a layer and the parameters of grid and symmetry ruler layers, applied
// as one undoable step. 1 after OK, 2 after Cancel (or at once while a
// shortcut key is held).
#pragma once

#include "foundation/base.h"

#include <windows.h>

int layer_property_dialog(HWND owner, u32 layer_id);
