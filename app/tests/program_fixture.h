// Pieces shared by the tests that run the shell in this process: the
// framework parts the process entry starts before the program (with the
// installation beside the test program and the user data in a scratch
// folder), and a drop handle as the shell hands one to the main window.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/workerscratch.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

inline void program_framework_start(const std::wstring& user_data)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring folder = exe;
    folder = folder.substr(0, folder.find_last_of(L'\\')) + L"\\..";
    wcscpy(proc_env.program_folder, folder.c_str());
    wcscpy(proc_env.program_ini, (folder + L"\\nev2.ini").c_str());
    wcscpy(proc_env.user_data_folder, user_data.c_str());
    wcscpy(proc_env.skin_settings_folder, (user_data + L"\\settings\\skin").c_str());
    ASSERT_EQ(mem_init(), 0);
    ASSERT_EQ(afio_init(), 0);
    ASSERT_EQ(cpu_init(), 0);
    ASSERT_EQ(gdi_init(), 0);
    ASSERT_EQ(ui_init(), 0);
    ASSERT_EQ(worker_scratch_init(), 0);
}

inline void program_framework_stop()
{
    worker_scratch_exit();
    ui_exit();
    gdi_exit();
    cpu_exit();
    afio_exit();
}

// A drop handle holding the paths.
inline HDROP make_drop(const std::vector<std::wstring>& paths)
{
    size_t chars = 1;
    for (const std::wstring& p : paths) chars += p.size() + 1;
    HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
    auto* d = (DROPFILES*)GlobalLock(h);
    d->pFiles = sizeof(DROPFILES);
    d->fWide = TRUE;
    auto* out = (wchar_t*)(d + 1);
    for (const std::wstring& p : paths) {
        memcpy(out, p.c_str(), (p.size() + 1) * sizeof(wchar_t));
        out += p.size() + 1;
    }
    GlobalUnlock(h);
    return (HDROP)h;
}
