// Runs one test of this executable in a process of its own: for tests that
// crash on purpose, and for tests whose effect reaches the whole process
// (a full stop of the memory manager) and so must not share it with others.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

struct ChildRun {
    DWORD exit_code = ~DWORD(0); // as it stays when the process could not be started
    std::string err;             // standard output and error together
};

// Runs suite.test (disabled tests included); its output goes through a file.
inline ChildRun run_child(const char* suite, const char* test)
{
    ChildRun r;
    wchar_t exe[MAX_PATH], dir[MAX_PATH], file[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    GetTempPathW(MAX_PATH, dir);
    GetTempFileNameW(dir, L"nev", 0, file);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE out = CreateFileW(file, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" --gtest_also_run_disabled_tests --gtest_filter=" +
                       std::wstring(suite, suite + strlen(suite)) + L"." + std::wstring(test, test + strlen(test));
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessW(exe, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        WaitForSingleObject(pi.hProcess, 60000);
        GetExitCodeProcess(pi.hProcess, &r.exit_code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    HANDLE in = CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    char buf[4096];
    DWORD got = 0;
    while (in != INVALID_HANDLE_VALUE && ReadFile(in, buf, sizeof(buf), &got, nullptr) && got) r.err.append(buf, got);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    DeleteFileW(file);
    return r;
}
