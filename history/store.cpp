// The history store's location.
#include "history/store.h"

#include "foundation/wsb.h"

namespace {
wchar_t store_root[HISTORY_STORE_PATH_MAX];
}

void history_store_set_root(const wchar_t* path) { wsb_copy(store_root, HISTORY_STORE_PATH_MAX, path ? path : L""); }
const wchar_t* history_store_root() { return store_root; }
