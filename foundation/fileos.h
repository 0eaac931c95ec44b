// The low-level file calls of the file layer, behind a table that tests can
// swap or arm with faults. Every read, write, size change, flush and close of
// a FileObject (direct and buffered mode, the I/O thread) and of the container
// files goes through fileos_*; nothing else in the file layer calls the Windows
// file API for data transfer directly.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct FileOsTable {
    HANDLE (*create)(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
    // Positional when overlapped is given (the handle itself is synchronous).
    BOOL (*read)(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED* overlapped);
    BOOL (*write)(HANDLE h, const void* data, DWORD n, DWORD* done, OVERLAPPED* overlapped);
    BOOL (*set_pointer)(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method);
    BOOL (*set_end)(HANDLE h);
    BOOL (*get_size)(HANDLE h, LARGE_INTEGER* size);
    BOOL (*flush)(HANDLE h);
    BOOL (*close)(HANDLE h);
};

// The table in use; fileos_set_table(nullptr) restores the system's.
extern const FileOsTable* fileos;
const FileOsTable* fileos_system_table();
void fileos_set_table(const FileOsTable* table);

inline HANDLE fileos_create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return fileos->create(path, access, share, disposition, flags);
}
inline BOOL fileos_read(HANDLE h, void* buffer, DWORD n, DWORD* done, OVERLAPPED* ov) {
    return fileos->read(h, buffer, n, done, ov);
}
inline BOOL fileos_write(HANDLE h, const void* data, DWORD n, DWORD* done, OVERLAPPED* ov) {
    return fileos->write(h, data, n, done, ov);
}
inline BOOL fileos_set_pointer(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) {
    return fileos->set_pointer(h, distance, position, method);
}
inline BOOL fileos_set_end(HANDLE h) { return fileos->set_end(h); }
inline BOOL fileos_get_size(HANDLE h, LARGE_INTEGER* size) { return fileos->get_size(h, size); }
inline BOOL fileos_flush(HANDLE h) { return fileos->flush(h); }
inline BOOL fileos_close(HANDLE h) { return fileos->close(h); }

// Fault injection for crash-safety tests. Arming installs a table that counts
// the calls of one kind (writes by default; reads or size changes where the
// fault names them) on files whose path contains the filter text (all files
// for an empty filter) and, from the chosen call on, acts:
//   FILEOS_FAULT_FAIL       that write and every later one fail with the error;
//   FILEOS_FAULT_FAIL_ONCE  only that write fails with the error;
//   FILEOS_FAULT_DISK_FULL  the byte budget runs out: the write that crosses
//                           it is short (39 for the caller), later ones fail
//                           with 112 (the disk is full);
//   FILEOS_FAULT_POWER_LOSS that write and everything after it (writes, size
//                           changes, flushes) report success and change
//                           nothing, as if the machine lost power just before.
// Reads and size changes (SetEndOfFile) take FAIL and FAIL_ONCE only.
enum FileOsFaultKind : int {
    FILEOS_FAULT_NONE = 0,
    FILEOS_FAULT_FAIL = 1,
    FILEOS_FAULT_FAIL_ONCE = 2,
    FILEOS_FAULT_DISK_FULL = 3,
    FILEOS_FAULT_POWER_LOSS = 4,
};

// The calls a fault counts and acts on.
enum FileOsFaultCall : int {
    FILEOS_FAULT_ON_WRITE = 0,
    FILEOS_FAULT_ON_READ = 1,
    FILEOS_FAULT_ON_SET_END = 2,
};

struct FileOsFault {
    FileOsFaultKind kind;
    u32 nth_write;        // 1-based index of the first counted call affected (FAIL, FAIL_ONCE, POWER_LOSS)
    u32 error;            // the Windows error of a failing call (FAIL, FAIL_ONCE)
    u64 byte_budget;      // bytes that may still be written (DISK_FULL)
    const wchar_t* path_filter; // substring of the path, case-insensitive; null or "" for every file
    FileOsFaultCall call; // which calls are counted (writes when left 0)
};

void fileos_fault_arm(const FileOsFault* fault);
// Disarms and restores the system table.
void fileos_fault_disarm();
// Counted calls (writes unless the fault names another kind) seen by the
// armed table so far, on matching files only.
u32 fileos_fault_writes();
// 1 once the armed fault has acted.
int fileos_fault_triggered();

// Every report of the file layer passes through here: it goes to the error
// core and, when a hook is set (tests), to the hook as the finished text.
void fileos_report(int category, const wchar_t* format, ...);
typedef void (*FileOsReportHook)(int category, const wchar_t* text);
void fileos_set_report_hook(FileOsReportHook hook);
