// Process entry: records the process-wide environment, starts the framework
// modules in their fixed order, runs the application shell and stops them.
#include "foundation/proc.h"

#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/msgtab.h"
#include "foundation/sys.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"

#include <ole2.h>
#include <shellapi.h>
#include <shlobj.h>
#include <clocale>
#include <cstdlib>
#include <cwchar>

void proc_read_lang(const wchar_t* ini_file, bool shows_japanese, wchar_t* out)
{
    // A control character no ini value can hold marks the missing key (an
    // empty value is a value: it selects English).
    GetPrivateProfileStringW(L"locale", L"lang", L"\x01", out, 16, ini_file);
    if (out[0] == 1 && out[1] == 0) wsb_copy(out, 16, shows_japanese ? L"ja" : L"en");
}

static void proc_record_environment(HINSTANCE instance)
{
    ProcessEnvironment& e = proc_env;
    e.instance = instance;
    e.initial_memory.dwLength = 64;
    GlobalMemoryStatusEx(&e.initial_memory);

    setlocale(LC_CTYPE, ".ACP");
    srand(GetTickCount());
    e.argv = CommandLineToArgvW(GetCommandLineW(), &e.argc);
    if (!e.argv) e.argc = 0;

    SYSTEMTIME t;
    GetLocalTime(&t);
    wsb_format(e.start_date, 16, L"%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
    wsb_format(e.start_time, 16, L"%02d%02d%02d", t.wHour, t.wMinute, t.wSecond);

    wchar_t module[PROC_PATH_MAX];
    DWORD n = GetModuleFileNameW(nullptr, module, PROC_PATH_MAX);
    module[n < PROC_PATH_MAX ? n : PROC_PATH_MAX - 1] = 0;
    // Each part may be as long as the whole path (a folder part of 257
    // characters does not fit the C library's _MAX_DIR).
    wchar_t drive[PROC_PATH_MAX], dir[PROC_PATH_MAX], name[PROC_PATH_MAX], ext[PROC_PATH_MAX];
    _wsplitpath(module, drive, dir, name, ext);
    wsb_format(e.program_folder, PROC_PATH_MAX, L"%s%s", drive, dir);
    wsb_copy(e.exe_base_name, PROC_PATH_MAX, name);
    wsb_format(e.program_ini, PROC_PATH_MAX, L"%s%s%s.ini", drive, dir, name);
    filepath_strip_backslash(e.program_folder);

    if (!SHGetSpecialFolderPathW(nullptr, e.documents_folder, CSIDL_PERSONAL, FALSE)) e.documents_folder[0] = 0;
    filepath_strip_backslash(e.documents_folder);
    if (!SHGetSpecialFolderPathW(nullptr, e.local_appdata_folder, CSIDL_LOCAL_APPDATA, FALSE))
        e.local_appdata_folder[0] = 0;
    filepath_strip_backslash(e.local_appdata_folder);

    wsb_format(e.local_data_folder, PROC_PATH_MAX, L"%s\\BRANTOVE Software Development\\NEVv2",
               e.local_appdata_folder);
    filepath_strip_backslash(e.local_data_folder);
    wsb_format(e.user_data_folder, PROC_PATH_MAX, L"%s\\BRANTOVE Software Development\\NEVv2", e.documents_folder);
    filepath_strip_backslash(e.user_data_folder);
    filepath_copy(e.error_log_folder, e.documents_folder);
    wsb_format(e.skin_settings_folder, PROC_PATH_MAX, L"%s\\settings\\skin", e.user_data_folder);

    proc_read_lang(e.program_ini, sys_message_font_shows_japanese(), e.lang);
    e.wlcid = GetPrivateProfileIntW(L"locale", L"wlcid", 1041, e.program_ini);
}

static void proc_refuse(const wchar_t* message)
{
    err_message_box(nullptr, message, nullptr, MB_ICONERROR | MB_OK);
}

// Framework modules, in start order; stopped in reverse.
struct ProcStep {
    int (*start)(const ProcModules*);
    void (*stop)(const ProcModules*);
};

#define PROC_SLOT(init, exit)                                                                                  \
    {[](const ProcModules* m) { return m->init ? m->init() : 0; }, [](const ProcModules* m) {                  \
         if (m->exit) m->exit();                                                                               \
     }}

static const ProcStep proc_steps[] = {
    PROC_SLOT(mem_init, mem_exit),
    PROC_SLOT(afio_init, afio_exit),
    PROC_SLOT(cpu_init, cpu_exit),
    PROC_SLOT(gdi_init, gdi_exit),
    PROC_SLOT(vraster_init, vraster_exit),
    PROC_SLOT(ui_init, ui_exit),
    PROC_SLOT(shf_init, shf_exit),
    PROC_SLOT(worker_scratch_init, worker_scratch_exit),
    PROC_SLOT(file_job_init, file_job_exit),
};

struct ProcApp {
    const ProcModules* modules;
};

static void proc_run_app(void* p)
{
    const ProcModules* m = ((ProcApp*)p)->modules;
    if (m->app_main) m->app_main(proc_env.argc, proc_env.argv);
}

// Checks the language, error core, system and COM, starts the modules and
// runs the shell; a failed check refuses with a message box and starts nothing.
static void proc_run(const ProcModules* modules, void* stack_top)
{
    if (lang_init(proc_env.lang) != 0) {
        proc_refuse(PROC_MSG_LANG);
        return;
    }
    if (err_init(stack_top) != 0) {
        proc_refuse(PROC_MSG_ERR);
        return;
    }
    if (sysinfo_init() != 0) {
        proc_refuse(PROC_MSG_SYSINFO);
        return;
    }
    if (sys_info.simd_level < SIMD_SSE41) {
        proc_refuse(PROC_MSG_SSE41);
        return;
    }
    if (!sys_info.winnt || sys_info.sys_version_word < 0x600) {
        proc_refuse(PROC_MSG_VISTA);
        return;
    }
    HRESULT hr = OleInitialize(nullptr);
    if (FAILED(hr)) {
        err_sys((ErrorCode)hr);
        proc_refuse(PROC_MSG_COM);
        return;
    }
    const u32 count = NEV_COUNTOF(proc_steps);
    u32 started = 0;
    while (started < count && proc_steps[started].start(modules) == 0) started++;
    if (started < count) {
        proc_refuse(PROC_MSG_MODULES);
    } else {
        ProcApp app{modules};
        err_guard_call(proc_run_app, &app);
        err_show_summary(proc_env.app_title[0] ? proc_env.app_title : nullptr);
    }
    // Every stop does nothing for a module that did not start, so the whole
    // sequence runs after a partial start too.
    for (u32 i = count; i-- > 0;) proc_steps[i].stop(modules);
    OleUninitialize();
}

int proc_main(HINSTANCE instance, const ProcModules* modules)
{
    tls_context()->tls_thread_id = GetCurrentThreadId();
    proc_record_environment(instance);
    proc_run(modules, __builtin_frame_address(0));
    err_exit();
    lang_exit();
    if (proc_env.argv) LocalFree(proc_env.argv);
    proc_env.argv = nullptr;
    return 0;
}
