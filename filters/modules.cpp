/*
 * Starts and stops the fill engine, the morphology operations and the filters, and keeps one
 * running flag for each. Starting the filters also puts the preview functions into shared hook
 * pointers, and stopping them sets those pointers back to null. Both settings saves go by the
 * flags, so a save that comes after its module's stop writes nothing.
 */
#include "filters/modules.h"

#include "document/canvasupdate.h"
#include "document/display.h"
#include "filters/adjust.h"
#include "filters/blur.h"
#include "filters/fill.h"
#include "filters/filter.h"
#include "filters/halftone.h"
#include "filters/morph.h"

#include <windows.h>

// The fill engine's lock serialises its global configuration; the worker
// contexts come with the fill operations themselves.
static bool fill_running;
static CRITICAL_SECTION fill_lock;

int fill_engine_init()
{
    // A repeated start returns here, because a critical section must not be initialised twice.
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

void morphology_settings_save()
{
    if (morphology_running) morph_filters_save();
}

void morphology_term()
{
    morph_filters_term();
    morphology_running = false;
}

// The layer effects' halftone screens are the filters module's services.
static bool filters_running;

int filters_init()
{
    halftone_init();
    canvas_hooks.filter_preview_step = filter_preview_step;
    filter_preview_widen_rect = filter_preview_widen;
    filter_preview_level_hook = filter_preview_level;
    filters_running = true;
    return 0;
}

void filters_settings_save()
{
    if (!filters_running) return;
    adjust_filters_save();
    blur_filter_save();
}

void filters_term()
{
    // The flag and the hooks are cleared before the filters are torn down, so nothing enters a
    // preview through these pointers afterwards.
    filters_running = false;
    canvas_hooks.filter_preview_step = nullptr;
    filter_preview_widen_rect = nullptr;
    filter_preview_level_hook = nullptr;
    adjust_filters_term();
    blur_filter_term();
}
