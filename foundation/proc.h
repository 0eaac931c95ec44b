// Process entry: the framework start and stop (the environment it records is
// in procenv.h).
#pragma once

#include "foundation/base.h"
#include "foundation/procenv.h"

#include <windows.h>

// Refusal texts of the start sequence.
#define PROC_MSG_LANG L"Language customize error."
#define PROC_MSG_ERR L"Error handling module initialization error."
#define PROC_MSG_SYSINFO L"System information initialization error."
#define PROC_MSG_SSE41 L"This computer does not support SSE4.1."
#define PROC_MSG_VISTA L"This program requires Windows Vista or later."
#define PROC_MSG_COM L"System COM library initialization error."
#define PROC_MSG_MODULES L"Custom library initialization error."

// The framework modules that live above the foundation, and the shell's main
// function, as the program's entry hands them over. A null start or stop
// means the module is not part of this build and is skipped.
struct ProcModules {
    int (*mem_init)();
    void (*mem_exit)();
    int (*afio_init)();
    void (*afio_exit)();
    int (*cpu_init)();
    void (*cpu_exit)();
    int (*gdi_init)();
    void (*gdi_exit)();
    int (*vraster_init)();
    void (*vraster_exit)();
    int (*ui_init)();
    void (*ui_exit)();
    int (*shf_init)();
    void (*shf_exit)();
    int (*app_main)(int argc, wchar_t** argv);
    // Started after the modules above: the workers' scratch areas, then the
    // file-job buffers that point into them.
    int (*worker_scratch_init)();
    void (*worker_scratch_exit)();
    int (*file_job_init)();
    void (*file_job_exit)();
};

// The language of the program ini's [locale] lang into out (16 characters).
// A value that is there is taken as it stands; without one, "ja" where the
// system can show Japanese texts, else "en".
void proc_read_lang(const wchar_t* ini_file, bool shows_japanese, wchar_t* out);

// The body of the program's entry point: records the environment, starts the
// framework in its fixed order, runs app_main under the crash guard, shows
// the error summary and stops the framework. Always returns 0.
int proc_main(HINSTANCE instance, const ProcModules* modules);

// Provided by the application shell.
int app_main(int argc, wchar_t** argv);
