// The program as a user meets it: nev2.exe started as a process of its own
// with its start and stop trace in the file named by NEV_APP_TRACE, and its
// framework roots found from outside.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/wininfo.h"

inline std::wstring exe_folder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    return p.substr(0, p.find_last_of(L'\\'));
}

inline std::wstring program_path() { return exe_folder() + L"\\..\\nev2.exe"; }

// A scratch folder of this test process, named from the prefix.
inline std::wstring temp_folder(const wchar_t* prefix)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    std::wstring d = std::wstring(dir) + prefix + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
}

inline std::vector<std::string> read_lines(const std::wstring& path)
{
    std::vector<std::string> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) text.append(buffer, n);
    CloseHandle(h);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

inline bool has_line(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline size_t index_of(const std::vector<std::string>& lines, const std::string& line)
{
    return (size_t)(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

inline std::vector<std::string> with_prefix(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes)
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        for (const std::string& p : prefixes)
            if (l.compare(0, p.size(), p) == 0) {
                out.push_back(l);
                break;
            }
    return out;
}

inline std::string narrow(const std::wstring& w)
{
    char buffer[1024];
    int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return n > 0 ? std::string(buffer) : std::string();
}

// Removes the history folders of the canvases a program closed, which its
// trace names ("history closed" and the folder's path). A closed canvas that
// was painted keeps its history in the store for days, offered in Recover
// Work as unsaved work; the store is the Wine prefix's, shared with every
// later test and copied into the display tests' prefixes. A folder that went
// with its canvas (nothing was recorded) is passed over.
inline void remove_closed_histories(const std::vector<std::string>& lines)
{
    const std::string closed = "history closed ";
    for (const std::string& l : lines) {
        if (l.compare(0, closed.size(), closed) != 0) continue;
        const std::wstring folder(l.begin() + (long)closed.size(), l.end());
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
        if (h == INVALID_HANDLE_VALUE) continue;
        do {
            if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((folder + L"\\" + d.cFileName).c_str());
        } while (FindNextFileW(h, &d));
        FindClose(h);
        RemoveDirectoryW(folder.c_str());
    }
}

// The rows of a list box, of this process or another (a row too long for
// the buffer reads as empty).
inline std::vector<std::wstring> list_rows(HWND box)
{
    std::vector<std::wstring> out;
    const LRESULT n = SendMessageW(box, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        wchar_t row[512] = {};
        if (SendMessageW(box, LB_GETTEXTLEN, i, 0) < 511) SendMessageW(box, LB_GETTEXT, i, (LPARAM)row);
        out.push_back(row);
    }
    return out;
}

// Polls until done() holds, for up to ms; whether it held.
template <class P> bool wait_until(P done, DWORD ms = 10000)
{
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > ms) return false;
        Sleep(50);
    }
    return true;
}

// One started nev2.exe with its own trace file.
struct Program {
    PROCESS_INFORMATION pi = {};
    std::wstring trace;
    std::wstring exe = program_path(); // another installation's to start that one

    bool start(const std::wstring& trace_path, const std::vector<std::wstring>& args, const wchar_t* cwd = nullptr)
    {
        trace = trace_path;
        DeleteFileW(trace.c_str());
        SetEnvironmentVariableW(L"NEV_APP_TRACE", trace.c_str());
        std::wstring command = L"\"" + exe + L"\"";
        for (const std::wstring& a : args) command += L" \"" + a + L"\"";
        STARTUPINFOW si = {};
        si.cb = sizeof si;
        std::vector<wchar_t> line(command.begin(), command.end());
        line.push_back(0);
        BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, cwd, &si, &pi);
        SetEnvironmentVariableW(L"NEV_APP_TRACE", nullptr);
        return ok != 0;
    }
    std::vector<std::string> lines() const { return read_lines(trace); }
    template <class P> bool wait_for(P done, DWORD ms = 60000) const
    {
        DWORD start = GetTickCount();
        while (!done(lines())) {
            if (GetTickCount() - start > ms) return false;
            Sleep(50);
        }
        return true;
    }
    bool wait_line(const std::string& line, DWORD ms = 60000) const
    {
        return wait_for([&](const std::vector<std::string>& l) { return has_line(l, line); }, ms);
    }
    // Ends within the time; the exit code or -1.
    long wait_exit(DWORD ms = 60000)
    {
        if (!pi.hProcess || WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return (long)code;
    }
    // Ends the program if it still runs and removes the history folders of
    // the canvases it closed.
    void close()
    {
        if (pi.hProcess) {
            if (WaitForSingleObject(pi.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 1);
            WaitForSingleObject(pi.hProcess, 10000);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            remove_closed_histories(lines());
        }
        pi = {};
    }
    ~Program() { close(); }
};

// The first top-level window of the process that matches, or null.
inline HWND window_of(DWORD pid, const std::function<bool(HWND)>& match)
{
    struct Find {
        DWORD pid;
        const std::function<bool(HWND)>* match;
        HWND found;
    } f = {pid, &match, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = (Find*)p;
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner != f->pid || !(*f->match)(w)) return TRUE;
            f->found = w;
            return FALSE;
        },
        (LPARAM)&f);
    return f.found;
}

// A visible framework root of the process: the main window (it has the
// maximise box) or a message box (without); null if none.
inline HWND root_of(DWORD pid, bool main)
{
    return window_of(pid, [main](HWND w) {
        wchar_t cls[64];
        GetClassNameW(w, cls, 64);
        const bool framework = wcscmp(cls, UI_ROOT_CLASS) == 0;
        const bool maximisable = (GetWindowLongW(w, GWL_STYLE) & WS_MAXIMIZEBOX) != 0;
        // The system's box stands in when the framework's cannot be made.
        const bool box = (framework && !maximisable && IsWindowVisible(w)) ||
                         (wcscmp(cls, L"#32770") == 0 && IsWindowVisible(w));
        return main ? framework && maximisable : box;
    });
}

// The first instance's main window.
inline HWND main_window_of(DWORD pid) { return root_of(pid, true); }

// A message box of the process, or null.
inline HWND box_of(DWORD pid) { return root_of(pid, false); }

// The program asked to close through its main window as a user would: a
// program still busy with the work of its start refuses, and is asked again
// every 200 ms, by default for up to a minute; a question about unsaved work
// is answered No. Its exit code, or -1 when it did not end.
inline long close_asking(Program& p, HWND main, u32 times = 300)
{
    long code = -1;
    for (u32 tries = 0; tries < times && code < 0; tries++) {
        PostMessageW(main, WM_CLOSE, 0, 0);
        code = p.wait_exit(200);
        if (code < 0)
            if (HWND box = box_of(p.pi.dwProcessId)) PostMessageW(box, WM_COMMAND, IDNO, 0);
    }
    return code;
}

// A canvas's windows in a program's main window: the visible child window
// captioned with the canvas's name (its caption begins with it) and the view
// under that window's middle, which it holds; null where there is none.
struct CanvasWindows {
    HWND frame;
    HWND view;
};
inline CanvasWindows canvas_windows_of(HWND main, const std::wstring& name)
{
    struct Find {
        const std::wstring& name;
        HWND found;
    } find = {name, nullptr};
    EnumChildWindows(
        main,
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = (Find*)p;
            wchar_t title[128] = L"";
            GetWindowTextW(w, title, 128);
            if (wcsncmp(title, f->name.c_str(), f->name.size()) || !IsWindowVisible(w)) return TRUE;
            f->found = w;
            return FALSE;
        },
        (LPARAM)&find);
    if (!find.found) return {nullptr, nullptr};
    RECT rc;
    GetClientRect(find.found, &rc);
    POINT mid = {rc.right / 2, rc.bottom / 2};
    ClientToScreen(find.found, &mid);
    return {find.found, WindowFromPoint(mid)};
}
