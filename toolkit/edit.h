// The single-line edit ('edit'): its own UTF-16 text of at most 4095
// characters with a caret, a selection and horizontal scrolling, the
// clipboard, a one-step undo that toggles, an optional character filter
// with a refusal tip, an optional check of the text as a decimal number,
// read-only mode, input method composition and a context menu. Texts typed,
// pasted or composed are untrusted: every limit holds for all three.
// User-interface thread only.
#pragma once

#include "foundation/base.h"
#include "toolkit/control.h"

#define CONTROL_KIND_EDIT control_tag('e', 'd', 'i', 't')

#define EDIT_TEXT_MAX 4095

// Control flags.
#define EDIT_NO_IME 0x20u
#define EDIT_READ_ONLY 0x800u
#define EDIT_NUMERIC 0x2000u

#define CTLN_EDITKEYDOWN 1319 // wParam virtual key, lParam key data; non-zero: handled
#define CTLN_EDITCHANGE 1320  // after a user's edit, text and caret in place
#define CTLN_EDITCHANGED 1321 // after that edit was laid out and redrawn

// The context menu's commands (their framework texts' ids).
#define EDIT_CMD_UNDO 0x30047u
#define EDIT_CMD_CUT 0x30048u
#define EDIT_CMD_COPY 0x30049u
#define EDIT_CMD_PASTE 0x3004Au
#define EDIT_CMD_DELETE 0x3004Bu
#define EDIT_CMD_SELECT_ALL 0x3004Cu

HWND edit_create(HWND parent, ControlCallback callback, void* data, u32 style, u32 ex_style, u32 options, i32 x, i32 y,
                 i32 width, i32 height, i32 id, const wchar_t* text);
// min(length, 4095); the current text is not cut.
void edit_set_max_length(HWND window, i32 length);
// The ASCII characters of the list are refused (null: no filter); the
// refusal shows the text of refusal_id.
void edit_set_refused_chars(HWND window, const wchar_t* chars, StringId refusal_id);
// Only the ASCII characters of the list are accepted (null: no filter).
void edit_set_accepted_chars(HWND window, const wchar_t* chars, StringId refusal_id);
// Caret at the end; select: the whole text selected.
void edit_set_text(HWND window, bool select, const wchar_t* text);
void edit_set_int(HWND window, bool select, i32 value);
int edit_get_text(HWND window, wchar_t* buffer, int capacity);
// wcstol of the first 11 characters, base 10.
i32 edit_get_int(HWND window);
// wcstod of the first 63 characters.
double edit_get_double(HWND window);
// Runs a context-menu command as its key would.
void edit_command(HWND window, u32 command);
// The caret and the selection's other end (character indexes).
void edit_get_selection(HWND window, i32* caret, i32* anchor);

// "%+.*f" (sign) or "%.*f" into 32 characters; with decimals above 0 the
// trailing zeros go, then a trailing point. A value whose fixed-point text
// would not fit is written with 17 significant digits ("%.17g"). Returns
// the buffer.
wchar_t* number_text(wchar_t* buffer /* 32 */, double value, bool sign, i32 decimals);

// The context menu is built from the framework's item table and shown
// through this pointer: the menu at a screen point, the chosen command or 0.
// It is the toolkit's popup menu; tests may read the built menu here.
typedef u32 (*EditMenuShow)(HWND window, HMENU menu, i32 x, i32 y);
extern EditMenuShow edit_menu_show;
