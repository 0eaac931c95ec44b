#pragma once

// The folders the tests read their fixture files from (in the checkout) and
// write their exchange files to (in the build folder). CTest gives every test
// the two roots in its environment, NEV_SOURCE_ROOT and NEV_BUILD_ROOT
// (cmake/nev.cmake); as compile definitions they made every test file's
// compile command differ between checkouts and build folders, so the compiler
// cache never shared those objects and moving a checkout recompiled them.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// A test executable started by hand without the roots stops at once with a
// message, rather than failing on a missing file far from the cause.
[[noreturn]] inline void test_root_missing(const char* var)
{
    fprintf(stderr, "%s is not set: run the tests through ctest or scripts/check, which set it\n", var);
    fflush(stderr);
    std::exit(2);
}

// `sub` (a path with '/' separators) under the checkout, in the Unix form the
// C library's fopen reaches under Wine (the narrow environment is in the
// code page fopen expects).
inline std::string test_source_path(const char* sub)
{
    const char* root = std::getenv("NEV_SOURCE_ROOT");
    if (!root || !*root) test_root_missing("NEV_SOURCE_ROOT");
    return std::string(root) + "/" + sub;
}

// `sub` under the folder the environment variable names, as a Windows path
// on Wine's Z: drive with backslashes (the form the path checks of the file
// layer want).
inline std::wstring test_root_wpath(const wchar_t* variable, const char* name, const wchar_t* sub)
{
    // The Windows environment itself, not the C library's wide copy of it,
    // which a program with a narrow main need not have.
    std::wstring root(GetEnvironmentVariableW(variable, nullptr, 0), L'\0');
    if (root.size() < 2) test_root_missing(name);
    root.resize(GetEnvironmentVariableW(variable, root.data(), (DWORD)root.size()));
    std::wstring p = L"Z:" + root + L"\\" + sub;
    for (wchar_t& c : p)
        if (c == L'/') c = L'\\';
    return p;
}
// `sub` under the build folder or the checkout.
inline std::wstring test_build_wpath(const wchar_t* sub)
{
    return test_root_wpath(L"NEV_BUILD_ROOT", "NEV_BUILD_ROOT", sub);
}
inline std::wstring test_source_wpath(const wchar_t* sub)
{
    return test_root_wpath(L"NEV_SOURCE_ROOT", "NEV_SOURCE_ROOT", sub);
}
