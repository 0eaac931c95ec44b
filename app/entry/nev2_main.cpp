// The program's entry point: hands the framework modules to the process entry.
#include "foundation/afio.h"
#include "foundation/mem.h"
#include "foundation/proc.h"
#include "raster/vraster.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

// Modules still to come are null here; the entry skips a null slot.
static const ProcModules nev_modules = {
    mem_init,     mem_exit,
    afio_init,    afio_exit,
    nullptr,      nullptr,      // cpu_init, cpu_exit: processor topology (worker pools)
    gdi_init,     gdi_exit,
    vraster_init, vraster_exit,
    ui_init,      ui_exit,
    nullptr,      nullptr,      // shf_init, shf_exit: shell folders
    app_main,
};

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    return proc_main(instance, &nev_modules);
}
