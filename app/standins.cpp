#include "app/standins.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/uitext.h"
#include "foundation/err.h"
#include "foundation/msgtab.h"

void keycfg_read() { app_trace("keys read"); }
void keys_passthrough_init() {}
void keys_table_normalise() {}

void command_run(u32 id)
{
    MessageEntry* e = msgtab_entry(id);
    app_trace("command %S", e && e->key ? e->key : L"?");
    // Quit closes the main window as its close box does.
    if (e && e->key && wcscmp(e->key, L"File_Quit") == 0 && app_main_window)
        PostMessageW(app_main_window, WM_CLOSE, 0, 0);
}

int material_registry_init() { return 0; }
void material_registry_term() {}
int swatch_current_init(const wchar_t*) { return 0; }
int scratchpad_current_init(const wchar_t*) { return 0; }
