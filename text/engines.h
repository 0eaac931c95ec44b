// The font engine and the text edit library as the application shell starts
// and stops them (after the main window exists, before the modules). Starts
// return 0 or -1; a second start returns 0.
#pragma once

int ttlib_init();
void ttlib_shutdown();
int textedit_init();
void textedit_shutdown();
bool ttlib_running();
bool textedit_running();
