// The error log: the file, the system report, the module list and stack lines.
// Every function here runs under the error lock.
#include "foundation/err.h"

#include "foundation/filepath.h"
#include "foundation/memmap.h"
#include "foundation/procenv.h"
#include "foundation/sys.h"
#include "foundation/thread.h"
#include "foundation/utf.h"
#include "foundation/wsb.h"

#include <windows.h>
#include <tlhelp32.h>
#include <cstdarg>
#include <cwchar>

static HANDLE err_log_handle = INVALID_HANDLE_VALUE;
static bool err_report_written;
static wchar_t err_log_file[PROC_PATH_MAX];

const wchar_t* err_log_path()
{
    return err_log_file;
}

// A program part that reports without the process entry (a test) still gets
// a log of its own: in the temporary folder, named after its executable.
static void err_log_defaults()
{
    if (!proc_env.error_log_folder[0]) {
        DWORD n = GetTempPathW(PROC_PATH_MAX, proc_env.error_log_folder);
        if (n == 0 || n >= PROC_PATH_MAX) proc_env.error_log_folder[0] = 0;
        filepath_strip_backslash(proc_env.error_log_folder);
    }
    if (!proc_env.exe_base_name[0]) {
        wchar_t path[PROC_PATH_MAX], name[PROC_PATH_MAX];
        GetModuleFileNameW(nullptr, path, PROC_PATH_MAX);
        path[PROC_PATH_MAX - 1] = 0;
        _wsplitpath(path, nullptr, nullptr, name, nullptr);
        wsb_copy(proc_env.exe_base_name, PROC_PATH_MAX, name);
    }
    if (!proc_env.start_date[0]) {
        SYSTEMTIME t;
        GetLocalTime(&t);
        wsb_format(proc_env.start_date, 16, L"%04d%02d%02d", t.wYear, t.wMonth, t.wDay);
        wsb_format(proc_env.start_time, 16, L"%02d%02d%02d", t.wHour, t.wMinute, t.wSecond);
    }
}

// The log's name in a folder, with a tag for a second instance (0: none).
// False when it does not fit: a cut name could be another file's.
static bool err_log_name(wchar_t* out, const wchar_t* folder, u32 instance)
{
    wchar_t name[2 * PROC_PATH_MAX];
    u32 n = instance ? wsb_format(name, NEV_COUNTOF(name), L"%s\\errlog.%s.%s.%s.%u.txt", folder, proc_env.exe_base_name,
                                  proc_env.start_date, proc_env.start_time, instance)
                     : wsb_format(name, NEV_COUNTOF(name), L"%s\\errlog.%s.%s.%s.txt", folder, proc_env.exe_base_name,
                                  proc_env.start_date, proc_env.start_time);
    if (n >= PROC_PATH_MAX - 1) return false;
    wsb_copy(out, PROC_PATH_MAX, name);
    return true;
}

int err_log_open()
{
    if (err_log_handle != INVALID_HANDLE_VALUE) return 0;
    err_log_defaults();
    wchar_t temp[PROC_PATH_MAX];
    DWORD t = GetTempPathW(PROC_PATH_MAX, temp);
    if (t == 0 || t >= PROC_PATH_MAX) temp[0] = 0;
    filepath_strip_backslash(temp);
    const wchar_t* folder = proc_env.error_log_folder;
    if (!err_log_name(err_log_file, folder, 0)) {
        folder = temp;
        if (!err_log_name(err_log_file, folder, 0)) return -1;
    }
    HANDLE h = CreateFileW(err_log_file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Another instance started in the same second holds this name: a log of
    // our own, tagged with the process id.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION &&
        err_log_name(err_log_file, folder, GetCurrentProcessId()))
        h = CreateFileW(err_log_file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return -1;
    bool ok;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ok = SetFilePointer(h, 0, nullptr, FILE_END) != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
    } else {
        static const u8 bom[3] = {0xEF, 0xBB, 0xBF};
        DWORD done;
        ok = WriteFile(h, bom, 3, &done, nullptr) && done == 3;
    }
    if (!ok) {
        CloseHandle(h);
        return -1;
    }
    err_log_handle = h;
    return 0;
}

void err_modules_free();

void err_log_close()
{
    if (err_log_handle != INVALID_HANDLE_VALUE) CloseHandle(err_log_handle);
    err_log_handle = INVALID_HANDLE_VALUE;
    err_report_written = false;
    err_modules_free();
}

void err_log_write(const wchar_t* text, int count)
{
    if (err_log_open() != 0) return;
    char utf8[8192];
    u64 r = utf8_from_utf16(utf8, sizeof utf8, text, count < 0 ? -1 : count);
    u32 n = utf_written(r);
    // CR LF line ends; at most 4096 bytes per write, the rest is dropped.
    char out[4096];
    u32 k = 0;
    for (u32 i = 0; i < n && k < sizeof out; i++) {
        if (utf8[i] == '\n') {
            out[k++] = '\r';
            if (k == sizeof out) break;
        }
        out[k++] = utf8[i];
    }
    DWORD high = 0;
    DWORD size = GetFileSize(err_log_handle, &high);
    if (high != 0 || size >= ERR_LOG_CAP) return;
    DWORD done;
    WriteFile(err_log_handle, out, k, &done, nullptr);
}

void err_log_printf(const wchar_t* format, ...)
{
    wchar_t text[4096];
    va_list ap;
    va_start(ap, format);
    wsb_vformat(text, NEV_COUNTOF(text), format, ap);
    va_end(ap);
    err_log_write(text, -1);
}

void err_log_flush()
{
    if (err_log_handle != INVALID_HANDLE_VALUE) FlushFileBuffers(err_log_handle);
}

static void err_time_line()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    err_log_printf(L"-%02d-%02d-%02d %02d:%02d:%02d.%03d\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                   t.wSecond, t.wMilliseconds);
}

void err_system_report(bool with_time_line)
{
    // Nothing is marked as written while the log cannot be opened.
    if (err_log_open() != 0) return;
    bool first = !err_report_written;
    if (first) {
        err_report_written = true;
        err_log_printf(L"App Version     = %s\n", proc_env.app_title);
        err_log_printf(L"OS Name         = %s\n", sys_info.product_name);
        err_log_printf(L"OS Edition      = %s\n", sys_info.edition);
        err_log_printf(L"OS Service Pack = %s\n", sys_info.service_pack);
        err_log_printf(L"OS Build        = %s\n", sys_info.build);
        err_log_printf(L"OS Release ID   = %s\n", sys_info.release_id);
        err_log_printf(L"OS Version      = 0x%x\n", sys_info.sys_version_word);
        err_log_printf(L"WinTab Version  = 0x%x\n", sys_info.wintab_version);
        err_log_printf(L"WOW64           = %d\n", sys_info.wow64);
        err_log_printf(L"WinNT           = %d\n", sys_info.winnt);
        err_log_printf(L"Admin           = %d\n", sys_info.admin);
        err_log_printf(L"UAC             = %d\n", sys_info.uac);
        err_log_write(L"\n", -1);
        err_log_printf(L"IniTotalVirtual = %I64dMB\n", (i64)(proc_env.initial_memory.ullTotalVirtual >> 20));
        err_log_printf(L"IniAvailVirtual = %I64dMB\n", (i64)(proc_env.initial_memory.ullAvailVirtual >> 20));
        MEMORYSTATUSEX ms{};
        ms.dwLength = sizeof ms;
        GlobalMemoryStatusEx(&ms);
        err_log_printf(L"TotalPhys       = %I64dMB\n", (i64)(ms.ullTotalPhys >> 20));
        err_log_printf(L"AvailPhys       = %I64dMB\n", (i64)(ms.ullAvailPhys >> 20));
        err_log_printf(L"TotalPageFile   = %I64dMB\n", (i64)(ms.ullTotalPageFile >> 20));
        err_log_printf(L"AvailPageFile   = %I64dMB\n", (i64)(ms.ullAvailPageFile >> 20));
        err_log_printf(L"TotalVirtual    = %I64dMB\n", (i64)(ms.ullTotalVirtual >> 20));
        err_log_printf(L"AvailVirtual    = %I64dMB\n", (i64)(ms.ullAvailVirtual >> 20));
        MemStats st{};
        if (memmap_started()) mem_stats(&st); // its lock exists only while it runs
        err_log_printf(L"VMM Total       = %I64dMB\n", (i64)(st.normal_limit >> 20));
        err_log_printf(L"VMM Moderated   = %I64dMB\n", (i64)(st.moderated_limit >> 20));
        err_log_printf(L"VMM Mapped      = %I64dMB\n", (i64)(st.mapped >> 20));
        err_log_printf(L"VMM Reserved    = %I64dMB\n", (i64)(st.reserved >> 20));
        err_log_write(L"\n", -1);
        for (int i = 0; i < 64; i++) {
            wchar_t key[96], value[128];
            wsb_format(key, NEV_COUNTOF(key), L"Hardware\\Description\\System\\CentralProcessor\\%d", i);
            if (sys_reg_read_string(HKEY_LOCAL_MACHINE, key, L"ProcessorNameString", value, 255) != 0 &&
                sys_reg_read_string(HKEY_LOCAL_MACHINE, key, L"Identifier", value, 255) != 0)
                break;
            const wchar_t* v = value;
            while (*v == L' ' || *v == L'\t') v++;
            err_log_printf(L"CPU No.%02d       = %s\n", i, v);
        }
        err_log_write(L"\n", -1);
    }
    if (with_time_line || first) err_time_line();
    err_log_modules();
}

// The module table: entries are numbered in order of discovery; a 64-bucket
// hash on the base address finds them. Paths are held whole in the entry, so
// the table never allocates (it must work when memory has run out).
#define ERR_MODULE_MAX 256
struct ErrModule {
    u64 base;
    u32 size;
    i16 next;            // next entry of the same bucket, -1 at the end
    wchar_t path[PROC_PATH_MAX];
};
static ErrModule err_modules[ERR_MODULE_MAX];
static u32 err_module_count;
static i16 err_module_bucket[64];
static bool err_module_buckets_ready;

static u32 err_module_hash(u64 base)
{
    return (u32)((base >> 16) ^ (base >> 22) ^ (base >> 28)) & 63;
}

static int err_module_find(u64 base)
{
    if (!err_module_buckets_ready) return -1;
    for (int i = err_module_bucket[err_module_hash(base)]; i >= 0; i = err_modules[i].next)
        if (err_modules[i].base == base) return i;
    return -1;
}

void err_modules_free()
{
    err_module_count = 0;
    err_module_buckets_ready = false;
}

// A module snapshot costs about 15 ms under Wine, and every log entry lists
// the modules: the loader tells us when a library comes or goes, and while
// nothing changed the list has nothing new to say. Without the notification
// (an older system) every entry takes a snapshot.
typedef LONG(NTAPI* LdrRegisterDllNotificationFn)(ULONG, void(CALLBACK*)(ULONG, const void*, void*), void*, void**);
static volatile LONG err_modules_dirty = 1;
static bool err_modules_watched;

static void CALLBACK err_dll_notification(ULONG, const void*, void*)
{
    InterlockedExchange(&err_modules_dirty, 1);
}

static void err_watch_modules()
{
    static bool tried;
    if (tried) return;
    tried = true;
    auto reg = (LdrRegisterDllNotificationFn)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrRegisterDllNotification");
    void* cookie = nullptr;
    err_modules_watched = reg && reg(0, err_dll_notification, nullptr, &cookie) == 0;
}

void err_log_modules()
{
    // Modules are numbered as they are listed: none is taken in while the
    // list cannot be written.
    if (err_log_open() != 0) return;
    if (!err_module_buckets_ready) {
        for (auto& b : err_module_bucket) b = -1;
        err_module_buckets_ready = true;
        InterlockedExchange(&err_modules_dirty, 1);
    }
    err_watch_modules();
    // Cleared before the snapshot, so a library loaded meanwhile marks it again.
    if (err_modules_watched && InterlockedExchange(&err_modules_dirty, 0) == 0) return;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snap == INVALID_HANDLE_VALUE) return;
    MODULEENTRY32W me;
    me.dwSize = sizeof me;
    for (BOOL ok = Module32FirstW(snap, &me); ok; ok = Module32NextW(snap, &me)) {
        u64 base = (u64)me.modBaseAddr;
        int i = err_module_find(base);
        if (i < 0) {
            if (err_module_count >= ERR_MODULE_MAX) continue;
            i = (int)err_module_count++;
            ErrModule* m = &err_modules[i];
            m->base = base;
            m->size = me.modBaseSize;
            wsb_copy(m->path, PROC_PATH_MAX, me.szExePath);
            u32 h = err_module_hash(base);
            m->next = err_module_bucket[h];
            err_module_bucket[h] = (i16)i;
        } else {
            ErrModule* m = &err_modules[i];
            if (wcsncmp(m->path, me.szExePath, PROC_PATH_MAX - 1) == 0 && m->size == me.modBaseSize) continue;
            m->size = me.modBaseSize;
            wsb_copy(m->path, PROC_PATH_MAX, me.szExePath);
        }
        ErrModule* m = &err_modules[i];
        err_log_printf(L"#%d=%p+%08X,%s\n", i, (void*)m->base, m->size, m->path);
    }
    CloseHandle(snap);
}

static void err_stack_entry(WStrBuilder* sb, u64 address)
{
    for (u32 i = 0; i < err_module_count; i++) {
        const ErrModule& m = err_modules[i];
        if (address >= m.base && address - m.base < m.size) {
            wsb_appendf(sb, L"#%d+%I64X", (int)i, address - m.base);
            return;
        }
    }
    wsb_appendf(sb, L"#%d+%I64X", -1, address);
}

// The line goes out in pieces: 256 entries outside every module take about
// 5,700 characters, more than one log write carries.
#define ERR_STACK_PIECE 1024

static void err_stack_piece_flush(WStrBuilder* sb, bool room_for_entry)
{
    if (room_for_entry && sb->length + 32 < ERR_STACK_PIECE) return;
    err_log_write(sb->buf, (int)sb->length);
    sb->length = 0;
    sb->buf[0] = 0;
}

void err_log_stack(const u64* addresses, u32 count)
{
    wchar_t piece[ERR_STACK_PIECE];
    WStrBuilder sb;
    wsb_init(&sb, piece, NEV_COUNTOF(piece));
    wsb_appendf(&sb, L"@thid=%X,cnt=%X:", GetCurrentThreadId(), count);
    u32 head = count < ERR_STACK_HEAD ? count : ERR_STACK_HEAD;
    for (u32 k = 0; k < head; k++) {
        err_stack_piece_flush(&sb, true);
        if (k) wsb_append(&sb, L",");
        err_stack_entry(&sb, addresses[k]);
    }
    if (count > ERR_STACK_HEAD) {
        u32 first = ERR_STACK_HEAD;
        if (count - ERR_STACK_HEAD > ERR_STACK_HEAD) {
            wsb_append(&sb, L",...");
            first = count - ERR_STACK_HEAD;
        }
        for (u32 k = first; k < count; k++) {
            err_stack_piece_flush(&sb, true);
            wsb_append(&sb, L",");
            err_stack_entry(&sb, addresses[ERR_STACK_HEAD + k % ERR_STACK_HEAD]);
        }
    }
    wsb_append(&sb, L"\n");
    err_stack_piece_flush(&sb, false);
}
