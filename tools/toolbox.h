// The tool boxes as the application shell starts and stops them.
#pragma once

// Module start and stop of the tool model (the tool boxes, their records and
// key tables). 0 or -1; the stop does nothing before a start.
int toolbox_init_all();
void toolbox_term();
bool toolbox_started();
