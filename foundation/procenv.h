// The process-wide environment: values the process entry records before any
// module starts, read by every subsystem. Kept apart from the start sequence
// so that modules below it (memory manager, error log) need only this.
#pragma once

#include "foundation/base.h"

#include <windows.h>

#define PROC_PATH_MAX 260

// Written once by the entry before any module starts (the error-log folder and
// the application title excepted) and read by every subsystem.
struct ProcessEnvironment {
    HINSTANCE instance;
    MEMORYSTATUSEX initial_memory;
    wchar_t start_date[16];                     // "%04d%02d%02d"
    wchar_t start_time[16];                     // "%02d%02d%02d"
    wchar_t program_folder[PROC_PATH_MAX];
    wchar_t exe_base_name[PROC_PATH_MAX];
    wchar_t program_ini[PROC_PATH_MAX];
    wchar_t documents_folder[PROC_PATH_MAX];
    wchar_t local_appdata_folder[PROC_PATH_MAX];
    wchar_t local_data_folder[PROC_PATH_MAX];
    wchar_t user_data_folder[PROC_PATH_MAX];
    wchar_t error_log_folder[PROC_PATH_MAX];
    wchar_t skin_settings_folder[PROC_PATH_MAX];
    wchar_t lang[16];
    u32 wlcid;
    wchar_t app_title[128];
    StringId app_title_id;
    int argc;
    wchar_t** argv;
};

extern ProcessEnvironment proc_env;
