// The history store: the folder "hisdata" in the store location, with one
// folder per document history.
#pragma once

#include "foundation/base.h"

#define HISTORY_STORE_PATH_MAX 260

// The store root ("...\\hisdata"), set at start by the application.
void history_store_set_root(const wchar_t* path);
const wchar_t* history_store_root();
