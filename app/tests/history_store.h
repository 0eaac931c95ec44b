// The history store of the test's Wine prefix where a started nev2.exe
// keeps it (the program's default location), and the folders and files in
// it.
#pragma once

#include <windows.h>

#include <shlobj.h>

#include <cwchar>
#include <string>
#include <vector>

inline std::wstring store_root()
{
    wchar_t local[MAX_PATH];
    SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
    return std::wstring(local) + L"\\BRANTOVE Software Development\\NEVv2\\hisdata";
}

// The names that match the pattern (a folder's path with wildcards): its
// folders or its files, "." and ".." left out.
inline std::vector<std::wstring> entries(const std::wstring& pattern, bool folders)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW(pattern.c_str(), &d);
    if (f == INVALID_HANDLE_VALUE) return out;
    do {
        const bool folder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (folder == folders && wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) out.push_back(d.cFileName);
    } while (FindNextFileW(f, &d));
    FindClose(f);
    return out;
}

// A history folder's files, then the folder.
inline void remove_folder(const std::wstring& folder)
{
    for (const std::wstring& n : entries(folder + L"\\*", false)) DeleteFileW((folder + L"\\" + n).c_str());
    RemoveDirectoryW(folder.c_str());
}
