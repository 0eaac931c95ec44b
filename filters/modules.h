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
// The settings records of the filters opened in this run: the morphology
// filters (outline, dilation, erosion), the others (hue and saturation,
// brightness and contrast, blur). Nothing before the module's start.
void morphology_settings_save();
void filters_settings_save();
bool fill_engine_started();
