// Modal dialogs: creation one level above the owner, the dialog loop with its
// keys, the default handler, placement after layout and focus movement.
#include "toolkit/dialog.h"

#include "toolkit/button.h"
#include "toolkit/layout.h"
#include "toolkit/win.h"
#include "toolkit/winproc.h"
#include "toolkit/winutil.h"

#include <imm.h>

namespace {

// What dialog_run hands the creation: the caller's handler and data take
// over from the wrapper once WM_NCCREATE succeeded.
struct DialogRunRecord {
    WindowHandler handler;
    void* data;
};

// Stands in for a null handler in dialog_create and dialog_run, so nothing that calls through the
// handler pointer has to test it.
LRESULT dialog_plain_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    return dialog_default_proc(w, m, wp, lp);
}

// Handler of a dialog_run dialog while it is being created. The user pointer is a record in
// dialog_run's stack frame, and every message up to a successful WM_NCCREATE is forwarded through
// it with the caller's own data.
LRESULT dialog_run_wrapper(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext* ui, void* user)
{
    const auto* run = (const DialogRunRecord*)user;
    const WindowHandler handler = run->handler;
    void* data = run->data;
    const LRESULT r = handler(w, m, wp, lp, ui, data);
    // A zero answer to WM_NCCREATE refuses the window, so only a nonzero one installs the caller's
    // handler and data in the WININFO. Later messages then go straight to that handler and the
    // wrapper drops out.
    if (m == WM_NCCREATE && r) {
        if (WININFO* info = win_info(w)) {
            info->handler = handler;
            info->user_data = data;
        }
        win_set_active_dialog(w);
    }
    return r;
}

struct MnemonicSearch {
    u32 key;
    HWND found;
};

BOOL CALLBACK dialog_find_mnemonic(HWND child, LPARAM p)
{
    auto* s = (MnemonicSearch*)p;
    const WININFO* info = win_info(child);
    if (info && info->mnemonic == s->key) {
        // Returning FALSE stops EnumChildWindows, so the first match in enumeration order wins and
        // found stays null when nothing matches.
        s->found = child;
        return FALSE;
    }
    return TRUE;
}

// True only when a descendant has the focus: IsChild is false for the dialog itself. The focus
// output is written either way and may be null.
bool dialog_owns_focus(HWND dialog, HWND* focus)
{
    *focus = GetFocus();
    return *focus && IsChild(dialog, *focus);
}

} // namespace

// A record counts only when its length is nonzero, and then the dialog is not centred here. Show
// commands other than normal and maximised, such as a minimised one, fall back to SW_SHOWNORMAL.
void dialog_show(HWND dialog, HWND owner, const WINDOWPLACEMENT* placement)
{
    int command = SW_SHOWNORMAL;
    if (placement && placement->length) {
        if (placement->showCmd == SW_SHOWNORMAL || placement->showCmd == SW_SHOWMAXIMIZED)
            command = (int)placement->showCmd;
    } else {
        win_place_near(dialog, owner, nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
    }
    dialog_show_now(dialog, command);
}

void dialog_show_now(HWND dialog, int command)
{
    SendMessageW(dialog, UIM_DLG_SHOWBEGIN, 0, 0);
    win_show_window(dialog, command);
    win_resend_mouse_move(nullptr);
    win_update(dialog);
    win_flush();
    SendMessageW(dialog, UIM_DLG_SHOWEND, 0, 0);
    win_update_cursor();
}

HWND dialog_create(HWND owner, WindowHandler handler, void* data, u32 style, u32 ex_style, i32 x, i32 y, i32 width,
                   i32 height, const WINDOWPLACEMENT* placement, u32 level, const wchar_t* title)
{
    // Level 0 is what dialog_run passes, so a modal dialog gets its level from its owner.
    if (!level) level = win_next_level(owner);
    style = (style & ~(u32)WS_CHILD) | DIALOG_STYLE_ADD;
    HWND dialog = win_create(owner, handler ? handler : dialog_plain_handler, data, nullptr, style, ex_style, x, y,
                             width, height, placement, level, 0, title);
    if (!dialog) return nullptr;
    // Dialogs take no input-method input.
    ImmAssociateContext(dialog, nullptr);
    dialog_show(dialog, owner, placement);
    return dialog;
}

// The records belong to the callers (dialog_run keeps its own on the stack), so each must be
// unlinked by dialog_loop_end before it goes out of scope.
static DialogLoopState* dialog_loops; // running loops, innermost first

// Must run before the dialog is created, because showing the dialog can move the focus that is
// saved here. Nothing is linked or disabled yet, so a caller whose creation fails can simply
// return.
void dialog_loop_begin(DialogLoopState* state, HWND owner)
{
    // GA_ROOT climbs the parent chain, so a control given as owner still leads to its whole
    // top-level window.
    state->root = owner ? GetAncestor(owner, GA_ROOT) : nullptr;
    state->outer = nullptr;
    state->held_count = 0;
    ReleaseCapture();
    state->focus = GetFocus();
}

void dialog_loop_disable(DialogLoopState* state)
{
    state->outer = dialog_loops;
    dialog_loops = state;
    // Without an owner there is nothing to disable, but the state is already linked, so
    // dialog_loop_next can still hold messages in it.
    if (!state->root) return;
    EnableWindow(state->root, FALSE);
    win_enter_dialog_loop(state->root);
}

void dialog_loop_end(DialogLoopState* state, HWND dialog)
{
    // Out of the running loops (it is the innermost one unless a loop
    // inside it never ended).
    for (DialogLoopState** p = &dialog_loops; *p; p = &(*p)->outer)
        if (*p == state) {
            *p = state->outer;
            break;
        }
    const bool root = state->root && IsWindow(state->root);
    // The root is enabled before the focus returns and before the dialog is destroyed. SetFocus
    // fails inside a disabled window, and destroying the active dialog while its owner is disabled
    // makes Windows activate some other window.
    if (root) EnableWindow(state->root, TRUE);
    if (state->focus && IsWindow(state->focus)) SetFocus(state->focus);
    if (dialog && IsWindow(dialog)) DestroyWindow(dialog);
    // A root the dialog closed is no active dialog.
    win_set_active_dialog(root ? state->root : nullptr);
    if (root) {
        win_exit_dialog_loop(state->root);
        win_update(state->root);
    }
    // Posted only now that this state is unlinked, so the next loop out reads them. They keep
    // their order among themselves but queue behind messages already posted.
    for (u32 i = 0; i < state->held_count; i++)
        PostMessageW(state->held[i].hwnd, state->held[i].message, state->held[i].wParam, state->held[i].lParam);
    state->held_count = 0;
    win_flush();
}

// Whether the window is the owner root of a running loop: its break belongs
// to that loop's outer dialog, not to the innermost loop.
static bool dialog_loop_outer_window(HWND window)
{
    // Example: dialog A runs over the main window and opens dialog B with A as owner, so B's state
    // has A as root. A break for A matches and is held, while a break for B matches no root and
    // ends B's loop.
    for (const DialogLoopState* s = dialog_loops; s; s = s->outer)
        if (window && s->root == window) return true;
    return false;
}

// Only a WMX_DLGLOOP_BREAK writes the result, so callers must preset it for a quit or a failed
// read. Held messages are swallowed and the next one is fetched.
bool dialog_loop_next(MSG* msg, INT_PTR* result)
{
    for (;;) {
        const BOOL got = win_get_message(msg);
        if (got == 0) {
            // The outer loop must see the quit as well.
            PostQuitMessage((int)msg->wParam);
            return false;
        }
        if (got == -1) return false;
        // Null when no loop was entered with dialog_loop_disable; then there is nowhere to hold a
        // message.
        DialogLoopState* inner = dialog_loops;
        // A tracking or menu loop outside this one (its window lost the
        // capture to the dialog) ends on its break after this loop; dispatched
        // here, the break would be lost.
        if (msg->message == WMX_NCLOOP_BREAK && msg->hwnd && inner && inner->held_count < NEV_COUNTOF(inner->held)) {
            inner->held[inner->held_count++] = *msg;
            continue;
        }
        if (msg->message != WMX_DLGLOOP_BREAK) return true;
        if (inner && dialog_loop_outer_window(msg->hwnd) && inner->held_count < NEV_COUNTOF(inner->held)) {
            inner->held[inner->held_count++] = *msg;
            continue;
        }
        *result = (INT_PTR)msg->wParam;
        return false;
    }
}

bool dialog_loop_dispatch(MSG* msg, HWND dialog)
{
    // TranslateMessage is what posts WM_CHAR, so a key the dialog loop consumes before this call
    // produces no character.
    TranslateMessage(msg);
    DispatchMessageW(msg);
    // A dialog destroyed behind the loop's back can never end it.
    return IsWindow(dialog) != 0;
}

INT_PTR dialog_run(HWND owner, WindowHandler handler, void* data, u32 style, u32 ex_style, i32 x, i32 y, i32 width,
                   i32 height, const WINDOWPLACEMENT* placement, const wchar_t* title)
{
    DialogLoopState state;
    dialog_loop_begin(&state, owner);
    DialogRunRecord run{handler ? handler : dialog_plain_handler, data};
    HWND dialog = dialog_create(owner, dialog_run_wrapper, &run, style, ex_style, x, y, width, height, placement, 0,
                                title);
    // dialog_loop_disable has not run yet, so there is no root to enable and no link to undo.
    if (!dialog) return -1;
    dialog_loop_disable(&state);

    INT_PTR result = -1;
    MSG msg;
    while (dialog_loop_next(&msg, &result)) {
        if (msg.message == WM_KEYDOWN && msg.hwnd) {
            // The focused window is asked first. A nonzero answer means it wants the key itself,
            // so Tab, Enter and Esc skip the dialog's meaning and are dispatched like other
            // messages.
            if (!SendMessageW(msg.hwnd, UIM_DLG_KEYDOWN, msg.wParam, msg.lParam)) {
                if (msg.wParam == VK_TAB) {
                    dialog_focus_next(dialog);
                    continue;
                }
                if (msg.wParam == VK_RETURN) {
                    dialog_press_default(dialog);
                    continue;
                }
                if (msg.wParam == VK_ESCAPE) {
                    // Esc only sends the command, as WM_CLOSE does in dialog_default_proc. The
                    // loop goes on until the handler calls dialog_end.
                    SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                    continue;
                }
            }
        } else if (msg.message == WM_SYSKEYDOWN && dialog_mnemonic(dialog, (u32)msg.wParam)) {
            continue;
        }
        if (!dialog_loop_dispatch(&msg, dialog)) break;
    }
    // Reached from every way out of the loop. When the dialog was destroyed during dispatch, the
    // result is still its initial -1.
    dialog_loop_end(&state, dialog);
    return result;
}

// The dialog is not destroyed here: dialog_loop_end does that once the loop has read the break.
void dialog_end(HWND dialog, INT_PTR result) { PostMessageW(dialog, WMX_DLGLOOP_BREAK, (WPARAM)result, 0); }

LRESULT dialog_default_proc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    switch (message) {
    case WM_CLOSE: SendMessageW(window, WM_COMMAND, IDCANCEL, 0); return 0;
    case WMX_FOCUSCHANGED:
        // A zero wParam or the dialog itself is not remembered, so focus_target keeps the last
        // control and the message goes to the framework's default.
        if (wp && (HWND)wp != window) {
            WININFO* info = win_info(window);
            if (info && info->root) info->root->focus_target = (HWND)wp;
            return 0;
        }
        break;
    }
    return win_default_proc(window, message, wp, lp);
}

// Does nothing unless a control inside the dialog has the focus. GetKeyState is negative while
// Shift is down, which turns the search backwards.
void dialog_focus_next(HWND dialog)
{
    HWND focus;
    if (!dialog_owns_focus(dialog, &focus)) return;
    HWND next = GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0);
    if (next) SetFocus(next);
}

// A focused button's own command wins, for instance IDCANCEL when that is its command. For other
// controls, or with the focus elsewhere, Enter means IDOK.
void dialog_press_default(HWND dialog)
{
    HWND focus;
    u32 command = IDOK;
    if (dialog_owns_focus(dialog, &focus)) {
        u32 c = 0;
        if (button_get_command(focus, &c) == 0) command = c;
    }
    SendMessageW(dialog, WM_COMMAND, command, 0);
}

bool dialog_mnemonic(HWND dialog, u32 key)
{
    // A key of 0 would match any window whose mnemonic field is 0.
    if (!key) return false;
    MnemonicSearch s{key, nullptr};
    EnumChildWindows(dialog, dialog_find_mnemonic, (LPARAM)&s);
    HWND target = s.found;
    if (!target) return false;
    if (!(win_style(target) & WS_TABSTOP)) {
        target = GetNextDlgTabItem(dialog, target, FALSE);
        // GetNextDlgTabItem can come back to the window it started from when there is no other tab
        // stop. False lets dialog_run dispatch the key normally.
        if (!target || target == s.found) return false;
    }
    SetFocus(target);
    return true;
}

void dialog_place(HWND dialog, LayoutContext* layout)
{
    if (!layout) return;
    layout_run(layout);
    const WININFO* info = win_info(dialog);
    if (!info) return;
    const u8 placement = info->placement;
    // A recorded placement keeps its position, and its size too when the dialog has a sizing
    // frame. A fixed frame is still fitted to the layout.
    if (placement & WINPLACE_RECORD) {
        if (!(win_style(dialog) & WS_THICKFRAME)) layout_fit_window(layout);
        return;
    }
    // Without the default position bit the caller's coordinates stand, and the size is left alone
    // as well.
    if (!(placement & WINPLACE_POSITION_DEFAULT)) return;
    // Fitting comes before centring because the centred position depends on the final size.
    if (placement & WINPLACE_SIZE_DEFAULT) layout_fit_window(layout);
    win_place_near(dialog, GetWindow(dialog, GW_OWNER), nullptr, WIN_PLACE_HCENTRE | WIN_PLACE_VCENTRE);
}

LayoutContext* layout_create_for_dialog(HWND dialog, void* owner_data)
{
    // Framework metrics 11, 9, 9, 8, 13 and 13: each one above the layout's
    // own default for controls in windows.
    static const u32 dialog_metrics[6] = {0x8003000Bu, 0x80030009u, 0x80030009u,
                                          0x80030008u, 0x8003000Du, 0x8003000Du};
    LayoutContext* layout = layout_create(dialog, owner_data);
    if (layout) layout_set_default_heights(layout, dialog_metrics);
    return layout;
}

// Sent, not posted, so the root has handled the notice before the caller goes on. A null window is
// ignored.
static void win_root_notify(HWND window, UINT message)
{
    HWND root = window ? GetAncestor(window, GA_ROOT) : nullptr;
    if (root) SendMessageW(root, message, 0, 0);
}

void win_enter_dialog_loop(HWND window) { win_root_notify(window, WMX_ENTERDLGLOOP); }
void win_exit_dialog_loop(HWND window) { win_root_notify(window, WMX_EXITDLGLOOP); }
void win_enter_popup_loop(HWND window) { win_root_notify(window, WMX_ENTERPOPLOOP); }
void win_exit_popup_loop(HWND window) { win_root_notify(window, WMX_EXITPOPLOOP); }
