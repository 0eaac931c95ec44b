// Native programs run from a test under Wine (ImageMagick and xclip read
// what the program wrote), and whole files read back.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/base.h"

namespace {

// Runs a shell command line as a Unix program through Wine's process
// creation; Wine may give no handle for it, so the caller waits for a file
// the command writes last.
[[maybe_unused]] bool unix_shell(const std::string& line)
{
    std::wstring cmd = L"/bin/sh -c \"" + std::wstring(line.begin(), line.end()) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    return true;
}

// The whole file (empty when it cannot be read or is over 64 MB).
[[maybe_unused]] std::vector<u8> read_file(const std::wstring& path)
{
    std::vector<u8> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size;
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && size.QuadPart < (64 << 20)) {
        out.resize((size_t)size.QuadPart);
        DWORD got = 0;
        if (!ReadFile(h, out.data(), (DWORD)out.size(), &got, nullptr) || got != out.size()) out.clear();
    }
    CloseHandle(h);
    return out;
}

} // namespace
