// The main window: its creation, placement, message handler, the start-up
// files and the main loop.
#pragma once

#include "foundation/base.h"

#include <windows.h>

// The main window is a framework root (class UI_ROOT_CLASS): clip children,
// caption, system menu, sizing frame, both boxes; automatic capture, own
// caption drawing, DPI following.
#define MAIN_WINDOW_STYLE 0x02CF0148u
#define MAIN_WINDOW_LEVEL 0x1000000u
// Status timers of the main window.
#define MAIN_TIMER_MEMORY 3u
#define MAIN_TIMER_DRIVE 4u
// Files handed over by second starts that wait for a box or the queued work
// to end are tried again at this pace (main_handover_tick).
#define MAIN_TIMER_HANDOVER 7u
#define MAIN_HANDOVER_MS 200u

// Handles of the single instance, kept by app_main: the single-instance
// mutex (closed by the shutdown) and the cleanup mutex (waited on before the
// recovery check, so that an exiting predecessor finishes first).
extern HANDLE app_instance_mutex;
extern HANDLE app_cleanup_mutex;
// ShutdownBlockReasonCreate when the system has it, else null.
typedef BOOL(WINAPI* ShutdownReasonFn)(HWND window, LPCWSTR reason);
extern ShutdownReasonFn app_shutdown_reason_create;

// Raises the font-change counter (ui/fontlist.h): once at start and after
// every change of the installed fonts (after the canvas work queued before it).
void app_font_generation_raise();

// Creates and runs the main window until its loop ends; 0 (also when the
// start stopped). The caller then runs the shutdown.
int main_window_run(int argc, wchar_t** argv);
// One message of the main loop: the shortcut engine sees key messages before
// Windows translates them; the shell's own messages are answered here.
void main_loop_message(MSG& m);
struct UiContext;
LRESULT main_window_proc(HWND window, UINT message, WPARAM wp, LPARAM lp, UiContext* ui, void* data);
// The main menu with the menu titles and their commands.
HMENU main_menu_build();
// Brings a submenu up to date as it opens (WM_INITMENUPOPUP): the submenu's
// id is the message id of its title (FuncCat_File, File_Recent, ...).
void menu_update_state(HMENU menu, u32 submenu);
// Creates the main window with the menu (hidden); the window takes the menu.
HWND main_window_create(HMENU menu);
// The show command of the main window from the stored placement (length 0:
// none) and the full-screen mode (its low 4 bits; reset to 0 without a
// stored placement): 1 normal, 3 maximised.
int main_window_show_command(const WINDOWPLACEMENT* stored, u32* fsmode);
// The crash-recovery question, or else the argument files in order until
// the first that does not open.
void app_open_start_files(int argc, wchar_t** argv);
