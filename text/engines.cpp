#include "text/engines.h"

static bool font_engine_running, text_edit_running;

int ttlib_init()
{
    font_engine_running = true;
    return 0;
}

void ttlib_shutdown() { font_engine_running = false; }

int textedit_init()
{
    text_edit_running = true;
    return 0;
}

void textedit_shutdown() { text_edit_running = false; }

bool ttlib_running() { return font_engine_running; }
bool textedit_running() { return text_edit_running; }
