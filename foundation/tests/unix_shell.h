// Unix programs run from a test under Wine: through /bin/sh, waited for by
// a marker file, as Wine hands back no process handle for them.
#pragma once

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

// Starts /bin/sh -c script through Wine; false when it could not start.
inline bool unix_shell_start(const std::string& script)
{
    std::wstring line = L"Z:\\bin\\sh -c \"" + std::wstring(script.begin(), script.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // The handles in pi are not written for a Unix program: never closed.
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

// The Unix path of a Windows path (for the Unix programs), or "".
inline std::string unix_path_of(const std::wstring& path)
{
    typedef char* (*GetUnixName)(const wchar_t*);
    auto get = (GetUnixName)(void*)GetProcAddress(GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name");
    char* u = get ? get(path.c_str()) : nullptr;
    if (!u) return "";
    std::string out = u;
    HeapFree(GetProcessHeap(), 0, u);
    return out;
}

// Where the status files are written: the process's temporary folder (a
// test's own folder in memory, see scripts/wine-exec.in), else /tmp. The
// status file is polled until it appears, and Wine looks for a file that is
// not there by reading its whole folder (it matches names without regard to
// case): in a /tmp of 160 entries a look cost 52 us, in a folder of a few
// 17 us, some 200 times a second while a test waits for xdotool.
inline const std::pair<std::string, std::wstring>& unix_shell_marker_folder()
{
    static const std::pair<std::string, std::wstring> folder = [] {
        wchar_t temp[MAX_PATH + 1];
        const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
        if (n > 0 && n <= MAX_PATH) {
            std::wstring w(temp, n);
            if (w.back() != L'\\') w += L'\\';
            const std::string u = unix_path_of(w);
            // Only a path the shell line takes as one word, unquoted.
            bool plain = !u.empty() && u[0] == '/';
            for (char ch : u)
                if (!(isalnum((unsigned char)ch) || strchr("/._-", ch))) plain = false;
            if (plain) return std::make_pair(u.back() == '/' ? u : u + "/", w);
        }
        return std::make_pair(std::string("/tmp/"), std::wstring(L"Z:\\tmp\\"));
    }();
    return folder;
}

// Runs a Unix command line through /bin/sh from Wine and returns its exit
// status once it has ended: -1 when it could not be started (or holds a
// double quote, which the Windows command line would take apart), -2 when
// it did not end within timeout_ms. Wine hands back no process to wait on
// (it leaves the process record of a Unix program unwritten), so the shell
// writes the status into a file (unix_shell_marker_folder) that is
// polled; pump, if any, serves this thread's messages meanwhile (a test's
// own window may be asked for clipboard data). unix_shell_run_in runs it in
// the kept shell of unix_shell_kept (below) when given one.
inline int unix_shell_run_in(const std::string& command, DWORD timeout_ms, void (*pump)(), HANDLE kept)
{
    if (command.find('"') != std::string::npos) return -1;
    static unsigned serial;
    char name[64];
    // Test runs of other Wine prefixes may share the folder (/tmp) and have
    // the same process ids: the time makes the name their own.
    snprintf(name, sizeof name, "nev-sh-%lu-%u-%llx", GetCurrentProcessId(), ++serial,
             (unsigned long long)GetTickCount64());
    const auto& folder = unix_shell_marker_folder();
    const std::string unix_marker = folder.first + name;
    std::wstring wmarker = folder.second;
    for (const char* p = name; *p; p++) wmarker += (wchar_t)*p;
    DeleteFileW(wmarker.c_str());
    // Written under another name and renamed: the status is read whole.
    const std::string script =
        command + "; echo $? > " + unix_marker + ".part && mv " + unix_marker + ".part " + unix_marker;
    if (kept != INVALID_HANDLE_VALUE) {
        const std::string line = script + "\n";
        DWORD put = 0;
        if (line.find('\n') != line.size() - 1 || !WriteFile(kept, line.data(), (DWORD)line.size(), &put, nullptr) ||
            put != line.size())
            return -1;
    } else if (!unix_shell_start(script)) {
        return -1;
    }
    const DWORD start = GetTickCount();
    for (;;) {
        HANDLE f = CreateFileW(wmarker.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            char text[16] = {};
            DWORD got = 0;
            ReadFile(f, text, sizeof text - 1, &got, nullptr);
            CloseHandle(f);
            DeleteFileW(wmarker.c_str());
            return atoi(text);
        }
        if (GetTickCount() - start >= timeout_ms) return -2;
        if (pump) pump();
        Sleep(5);
    }
}

inline int unix_shell_run(const std::string& command, DWORD timeout_ms, void (*pump)())
{
    return unix_shell_run_in(command, timeout_ms, pump, INVALID_HANDLE_VALUE);
}

// A shell kept for the rest of the process that runs the command lines
// written to it one after another: a Unix program started through Wine
// costs a process creation of its own each time (about 100 ms a line under
// load, most of a short input step), a line written to this shell only its
// own commands. The lines go down a FIFO that this process holds open for
// reading and writing (so that neither side waits for the other to open it):
// the shell ends when the process has gone. INVALID_HANDLE_VALUE when it
// could not be set up (each line then starts a shell of its own).
inline HANDLE unix_shell_kept()
{
    static HANDLE fifo = INVALID_HANDLE_VALUE;
    static bool tried = false;
    if (tried) return fifo;
    tried = true;
    char unix_fifo[96];
    snprintf(unix_fifo, sizeof unix_fifo, "/tmp/nev-shq-%lu-%llx", GetCurrentProcessId(),
             (unsigned long long)GetTickCount64());
    if (unix_shell_run(std::string("mkfifo ") + unix_fifo, 10000, nullptr) != 0) return fifo;
    std::wstring wfifo = L"Z:";
    for (const char* p = unix_fifo; *p; p++) wfifo += *p == '/' ? L'\\' : (wchar_t)*p;
    HANDLE h = CreateFileW(wfifo.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DeleteFileW(wfifo.c_str());
        return fifo;
    }
    // The shell takes the FIFO as its input and removes its name; no
    // pathname expansion of the lines, whose words come single-quoted.
    const std::string loop = std::string("set -f; exec < ") + unix_fifo + "; rm -f " + unix_fifo +
                             "; while IFS= read -r line; do eval $line; done";
    if (!unix_shell_start(loop)) {
        CloseHandle(h);
        DeleteFileW(wfifo.c_str());
        return fifo;
    }
    fifo = h;
    return fifo;
}

