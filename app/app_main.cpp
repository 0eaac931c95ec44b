// The application shell's main function: the title, the main window and its
// message loop. The full shell replaces this.
#include "app/app.h"

#include "foundation/err.h"
#include "foundation/wsb.h"
#include "toolkit/ui.h"

int app_main(int argc, wchar_t** argv)
{
    wsb_copy(proc_env.app_title, NEV_COUNTOF(proc_env.app_title), L"NEV");
    HWND main = CreateWindowExW(0, UI_ROOT_CLASS, proc_env.app_title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                CW_USEDEFAULT, 1024, 720, nullptr, nullptr, proc_env.instance, nullptr);
    if (!main) {
        err_sys(0);
        return 0;
    }
    ShowWindow(main, SW_SHOWDEFAULT);
    UpdateWindow(main);
    err_show_summary(proc_env.app_title);
    err_set_error_window(main);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    err_set_error_window(nullptr);
    return 0;
}
