// Scratch folders and raw file access for the file-layer tests.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/afio.h"
#include "foundation/base.h"

// A fresh folder under the temporary folder, removed with everything in it.
class ScratchDir {
public:
    ScratchDir() {
        wchar_t tmp[MAX_PATH];
        GetTempPathW(MAX_PATH, tmp);
        static LONG counter = 0;
        // Wine hands out process ids again soon, and a folder an earlier
        // process could not remove (a file still open at its exit) may carry
        // this name: only a folder made here is taken.
        for (int tries = 0; tries < 1000; tries++) {
            path_ = std::wstring(tmp) + L"nevfile_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                    std::to_wstring(InterlockedIncrement(&counter));
            if (CreateDirectoryW(path_.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS) break;
        }
    }
    ~ScratchDir() { remove_tree(path_); }
    const std::wstring& path() const { return path_; }
    std::wstring file(const wchar_t* name) const { return path_ + L"\\" + name; }

    static void remove_tree(const std::wstring& dir) {
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                std::wstring name = d.cFileName;
                if (name == L"." || name == L"..") continue;
                std::wstring full = dir + L"\\" + name;
                if ((d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                    remove_tree(full);
                else if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveDirectoryW(full.c_str());
                else {
                    // Only a read-only file refuses deletion. Under Wine an
                    // attribute change opens and closes the file once more,
                    // which a folder of thousands of files pays per file.
                    if (d.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                        SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(full.c_str());
                }
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(dir.c_str());
    }

private:
    std::wstring path_;
};

inline std::vector<u8> read_whole_file(const std::wstring& path) {
    std::vector<u8> out;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return out;
    LARGE_INTEGER size;
    GetFileSizeEx(h, &size);
    out.resize((size_t)size.QuadPart);
    DWORD got = 0;
    if (!out.empty()) ReadFile(h, out.data(), (DWORD)out.size(), &got, nullptr);
    out.resize(got);
    CloseHandle(h);
    return out;
}

// True when the whole of bytes was written.
inline bool write_whole_file(const std::wstring& path, const std::vector<u8>& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), (DWORD)bytes.size(), &done, nullptr) && done == bytes.size());
    CloseHandle(h);
    return ok;
}

// The I/O thread for the whole test program.
class AfioEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(0, afio_init()); }
    void TearDown() override { afio_exit(); }
};
