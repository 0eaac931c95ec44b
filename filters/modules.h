// Module start and stop of the fill engine, the morphology operations and
// the filters, in the shell's module chains. The starts return 0 or -1; a
// stop does nothing before its start.
#pragma once

int fill_engine_init();
void fill_engine_term();
int morphology_init();
void morphology_term();
int filters_init();
void filters_term();
bool fill_engine_started();
