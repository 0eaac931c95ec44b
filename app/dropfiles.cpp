/*
 * Handles a file drop by filtering the paths and opening the remaining ones in turn. Nothing is
 * opened while a session is pending, a key hold is active or a modal operation runs; only the last
 * case shows a notice.
 */
#include "app/dropfiles.h"

#include "app/app.h"
#include "app/apptrace.h"
#include "app/keys.h"
#include "app/canvasfile.h"
#include "app/standins.h"
#include "app/uitext.h"
#include "document/session.h"

#include <shellapi.h>
#include <wchar.h>

#include <vector>

bool drop_name_opens(const wchar_t* path)
{
    // Searching from the last backslash keeps a dot in a folder name from counting: "C:\a.b\file"
    // has no extension and is accepted.
    const wchar_t* slash = wcsrchr(path, L'\\');
    const wchar_t* dot = wcsrchr(slash ? slash : path, L'.');
    if (!dot) return true;
    if (_wcsicmp(dot, L".exe") == 0 || _wcsicmp(dot, L".vmq") == 0 || _wcsicmp(dot, L".ini") == 0) return false;
    if (_wcsnicmp(dot, L".nev", 4) != 0) return true;
    // ".nev", ".nev2" and ".nev25" pass, ".nevx" does not.
    return dot[4] == 0 || dot[4] == L'2';
}

LRESULT main_on_drop_files(HWND window, HDROP drop)
{
    SetForegroundWindow(window);
    if (session_pending() || keys_hold_active()) {
        app_trace("drop refused: busy");
    } else if (app_state.modal_op_active) {
        notice_show(window, ui_text_id(L"Notice_InFilter"));
    } else {
        const UINT n = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        std::vector<wchar_t> buffer;
        for (UINT i = 0; i < n; i++) {
            // The whole path: a cut one could name another file.
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            if (!length) continue;
            buffer.assign(length + 1, 0);
            if (DragQueryFileW(drop, i, buffer.data(), length + 1) != length) continue;
            const wchar_t* path = buffer.data();
            const DWORD a = GetFileAttributesW(path);
            if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) || !drop_name_opens(path)) continue;
            // Any result other than 1 abandons the remaining files.
            if (canvas_open_path(path) != 1) break;
        }
    }
    DragFinish(drop);
    return 0;
}
