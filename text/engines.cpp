#include "text/engines.h"

// The font engine's start and stop are text/ttlib.cpp's.
static bool text_edit_running;

int textedit_init()
{
    text_edit_running = true;
    return 0;
}

void textedit_shutdown() { text_edit_running = false; }

bool textedit_running() { return text_edit_running; }
