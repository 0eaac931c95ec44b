// What a start needs of the process before app_run or app_init_settings: the
// program's ini file and material folders beside the test program, the user
// data in a scratch folder, and the framework parts the process entry starts.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "toolkit/gdi.h"
#include "toolkit/ui.h"

inline void start_env_prepare(const std::wstring& user_data)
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
}

inline void start_env_exit()
{
    ui_exit();
    gdi_exit();
    cpu_exit();
    afio_exit();
}
