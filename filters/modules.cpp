#include "filters/modules.h"

#include "filters/fill.h"
#include "filters/halftone.h"

#include <windows.h>

// The fill engine's lock serialises its global configuration; the worker
// contexts come with the fill operations themselves.
static bool fill_running;
static CRITICAL_SECTION fill_lock;

int fill_engine_init()
{
    if (fill_running) return 0;
    InitializeCriticalSection(&fill_lock);
    fill_engine_install();
    fill_running = true;
    return 0;
}

void fill_engine_term()
{
    if (!fill_running) return;
    fill_engine_uninstall();
    DeleteCriticalSection(&fill_lock);
    fill_running = false;
}

bool fill_engine_started() { return fill_running; }

static bool morphology_running;

int morphology_init()
{
    morphology_running = true;
    return 0;
}

void morphology_term() { morphology_running = false; }

// The layer effects' halftone screens are the filters module's services.
int filters_init()
{
    halftone_init();
    return 0;
}

void filters_term() {}
