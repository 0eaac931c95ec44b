// The program's entry point: hands the framework modules to the process entry.
#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/mem.h"
#include "foundation/noop.h"
#include "foundation/proc.h"
#include "foundation/shf.h"
#include "foundation/workerscratch.h"
#include "raster/vraster.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

static const ProcModules nev_modules = {
    mem_init,     mem_exit,
    afio_init,    afio_exit,
    cpu_init,     cpu_exit,
    gdi_init,     gdi_exit,
    vraster_init, noop_callback,
    ui_init,      ui_exit,
    shf_init,     shf_exit,
    app_main,
    worker_scratch_init, worker_scratch_exit,
    // The file-job buffers start in the application's module chain.
    nullptr, nullptr,
};

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    return proc_main(instance, &nev_modules);
}
