// The transform engine's lock, taken by a layer transform while it reads and
// writes the layers, started and stopped by the shell's module chains.
#pragma once

int transform_lock_init();
void transform_lock_term();
void transform_lock();
void transform_unlock();
