// The vector rasteriser's place in the framework start sequence.
#pragma once

// Nothing to prepare yet; returns 0. Its stop is the shared do-nothing function.
int vraster_init();
void vraster_exit();
