#include "tools/toolbox.h"

// The tool boxes are not loaded yet: the module only records that it runs,
// so the shell's start and stop pass through it in their order.
static bool toolbox_running;

int toolbox_init_all()
{
    toolbox_running = true;
    return 0;
}

void toolbox_term() { toolbox_running = false; }

bool toolbox_started() { return toolbox_running; }
