// The bgtask lock: one lock for every history's work lists and requests
// (write queue, delete and unload lists), shared by the session thread and the
// background history thread. It is never held while files are read, written
// or deleted.
#pragma once

void bgtask_lock();
void bgtask_unlock();
