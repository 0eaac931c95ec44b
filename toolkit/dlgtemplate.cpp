// The modal run of a template dialog, placed as the framework's own dialogs
// are placed.
#include "toolkit/dlgtemplate.h"

#include "toolkit/winutil.h"

namespace {

struct DlgtemplateRun {
    DLGPROC proc;
    LPARAM param;
};

const wchar_t kRunProperty[] = L"nev.dlgtemplate.run";
const wchar_t kPlacedProperty[] = L"nev.dlgtemplate.placed";
// The run whose dialog is being created: its first messages (WM_SETFONT)
// come before WM_INITDIALOG, while DialogBoxIndirectParamW has not returned.
thread_local DlgtemplateRun* dlgtemplate_creating;

INT_PTR CALLBACK dlgtemplate_proc(HWND dialog, UINT message, WPARAM wp, LPARAM lp)
{
    auto* run = static_cast<DlgtemplateRun*>(GetPropW(dialog, kRunProperty));
    if (!run) {
        run = dlgtemplate_creating;
        if (!run) return FALSE;
        dlgtemplate_creating = nullptr;
        SetPropW(dialog, kRunProperty, run);
    }
    if (message == WM_NCDESTROY) {
        RemovePropW(dialog, kRunProperty);
        RemovePropW(dialog, kPlacedProperty);
    }
    if (message != WM_INITDIALOG) return run->proc(dialog, message, wp, lp);
    const INT_PTR result = run->proc(dialog, message, wp, run->param);
    // DS_CENTER centres on the monitor's work area; the dialog belongs over
    // the window it was opened from, moved once the handler has sized it.
    // A dialog put back where the artist left it stays there.
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (owner && !GetPropW(dialog, kPlacedProperty))
        win_place_near(dialog, owner, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
    return result;
}

} // namespace

void dlgtemplate_keep_position(HWND dialog) { SetPropW(dialog, kPlacedProperty, (HANDLE)1); }

INT_PTR dlgtemplate_run(HWND owner, const DialogTemplate& t, DLGPROC proc, LPARAM param)
{
    DlgtemplateRun run = {proc, param};
    DlgtemplateRun* outer = dlgtemplate_creating;
    dlgtemplate_creating = &run;
    const INT_PTR r =
        DialogBoxIndirectParamW(GetModuleHandleW(nullptr), t.get(), owner, dlgtemplate_proc, (LPARAM)&run);
    dlgtemplate_creating = outer;
    return r;
}
