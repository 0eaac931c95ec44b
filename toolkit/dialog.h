// Modal dialogs: a framework root window one dialog level above its owner,
// run by the toolkit's own message loop until its handler ends it with
// dialog_end. The loop carries the dialog keys (Tab, Enter, Esc and
// Alt+mnemonic); the default handler, focus movement and placement after
// layout serve the handlers. User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/wininfo.h"

#include <windows.h>

struct LayoutContext;

// What dialog_create adds to the caller's style (WS_CHILD is cleared):
// clipped children, DPI following, no caption icon, the creation data as
// user data and automatic capture.
#define DIALOG_STYLE_ADD                                                                                         \
    (WS_CLIPCHILDREN | WINSTYLE_FOLLOW_DPI | WINSTYLE_NO_CAPTION_ICON | WINSTYLE_DATA_IS_USER_DATA |          \
     WINSTYLE_AUTO_CAPTURE)

// Creates, places and shows a dialog (modeless use, and the base of
// dialog_run). A level of 0 means win_next_level (owner). Null on failure.
HWND dialog_create(HWND owner, WindowHandler handler, void* data, u32 style, u32 ex_style, i32 x, i32 y, i32 width,
                   i32 height, const WINDOWPLACEMENT* placement, u32 level, const wchar_t* title);
// Runs a dialog to its end: the owner's window group is disabled meanwhile.
// Returns the value given to dialog_end, or -1 when the dialog could not be
// made or the message queue ended.
INT_PTR dialog_run(HWND owner, WindowHandler handler, void* data, u32 style, u32 ex_style, i32 x, i32 y, i32 width,
                   i32 height, const WINDOWPLACEMENT* placement, const wchar_t* title);
// Ends the dialog's loop with the result (posted, so the handler returns
// first).
void dialog_end(HWND dialog, INT_PTR result);
// The fallback of dialog handlers: WM_CLOSE cancels, WMX_FOCUSCHANGED keeps
// the focused control for the next activation.
LRESULT dialog_default_proc(HWND window, UINT message, WPARAM wp, LPARAM lp);
// Runs the layout, then fits and centres the dialog as its placement bits
// ask.
void dialog_place(HWND dialog, LayoutContext* layout);
// The dialog's layout with the dialog spacing metrics, or null.
LayoutContext* layout_create_for_dialog(HWND dialog, void* owner_data);

// The dialog keys, for loops of their own (the message box).
void dialog_focus_next(HWND dialog);
void dialog_press_default(HWND dialog);
// Focuses the first descendant whose mnemonic is the key (a window that is
// no tab stop hands it to the next tab stop); true when handled.
bool dialog_mnemonic(HWND dialog, u32 key);

// The modal-loop notices of the window's root, for code that runs a loop of
// its own.
void win_enter_dialog_loop(HWND window);
void win_exit_dialog_loop(HWND window);
void win_enter_popup_loop(HWND window);
void win_exit_popup_loop(HWND window);

// Shared by the dialog and message box loops: the owner's root is disabled
// and told of the loop; the end gives everything back.
struct DialogLoopState {
    HWND root;
    HWND focus;
    // Running loops, innermost first, from dialog_loop_disable to
    // dialog_loop_end; breaks for an outer loop wait here meanwhile.
    DialogLoopState* outer;
    u32 held_count;
    MSG held[8];
};
void dialog_loop_begin(DialogLoopState* state, HWND owner);
// Also enters the loop into the running ones: dialog_loop_end must follow.
void dialog_loop_disable(DialogLoopState* state);
void dialog_loop_end(DialogLoopState* state, HWND dialog);
// Takes the loop's next message; false when the loop ends: a quit (posted
// again for the outer loop), a failed read, or WMX_DLGLOOP_BREAK with its
// wParam in result. A break for the owner root of a running loop is an
// outer dialog's (its handler ended it before running this one): it waits
// until this loop is over, as do the breaks of tracking loops outside it.
bool dialog_loop_next(MSG* msg, INT_PTR* result);
// Translates and dispatches; false when the dialog is gone.
bool dialog_loop_dispatch(MSG* msg, HWND dialog);
// Shows a made dialog: the placement record's show command or centred over
// the owner, grown to its minimum track size.
void dialog_show(HWND dialog, HWND owner, const WINDOWPLACEMENT* placement);
// The showing alone, with UIM_DLG_SHOWBEGIN and UIM_DLG_SHOWEND around it.
void dialog_show_now(HWND dialog, int show_command);
