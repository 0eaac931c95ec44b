// The vector rasteriser's place in the framework start sequence.
#pragma once

// Nothing to prepare yet: calls the shared do-nothing function and returns 0.
// Its stop in the stop sequence is noop_callback itself.
int vraster_init();
