// The main command table and its dispatcher. Every menu item, shortcut key
// and panel button names a command by its application text id (0x200AE to
// 0x20220); the table says when the command may run and which handler runs
// it, and the same rule greys the menu items, so an item is grey exactly when
// choosing it would be refused. User-interface thread only.
#pragma once

#include "foundation/base.h"

#include <windows.h>

struct Canvas;

// State bits: all bits of an entry's mask must be present.
#define CMDSTATE_CANVAS 0x01u    // a current canvas
#define CMDSTATE_SELECTION 0x04u // the current canvas has a selection
#define CMDSTATE_IMAGE 0x10u     // a copy buffer, or CF_DIBV5 on the clipboard
// Entry flags.
#define CMD_MODAL_REFUSED 0x0001u // refused while a modal operation runs

#define COMMAND_FIRST 0x200AEu
#define COMMAND_LAST 0x20220u
#define COMMAND_COUNT 371u

// The state a command was tested with.
struct CommandState {
    u16 state; // CMDSTATE_*
    u16 modal; // 1 while a modal operation runs
};

// argument: null from menus and keys; panels and views pass a record of the
// command's own. Several ids may share a handler; it tells them apart by id.
// The result is not used by the dispatcher's callers.
typedef int (*CommandHandler)(u32 id, const CommandState* tested, void* argument);

struct CommandEntry {
    u32 id;
    u16 mask;  // CMDSTATE_* required
    u16 flags; // CMD_MODAL_REFUSED
    CommandHandler handler; // null: a heading, an empty slot or a command without work
};

// Slot n holds id COMMAND_FIRST + n.
extern const CommandEntry command_table[COMMAND_COUNT];
// The entry of a command id, or null outside the table.
const CommandEntry* command_entry(u32 id);

// Computed afresh at every call.
u32 command_enable_state();
u32 command_modal_state();
bool command_allowed(const CommandEntry* entry, u32 state, u32 modal);

// Runs the command when its state allows; otherwise nothing, silently.
void command_invoke(u32 id, void* argument);
// command_invoke with a null argument: menus, shortcut keys, tool system.
void command_run(u32 id);
// The dispatcher over another table of the same shape (slot = id - first).
void command_invoke_in(const CommandEntry* table, u32 id, void* argument);

// Menu items are addressed by command id (its low 16 bits). Every id strictly
// between the bounds (compared unsigned) is enabled or greyed by the rule;
// ids outside the table are skipped.
void menu_enable_command_range(HMENU menu, u32 before, u32 after);
// One item; extra (the caller's own condition) joined by AND.
void menu_enable_command(HMENU menu, u32 id, bool extra);

// What the dispatcher reaches of subsystems above the shell; null slots do
// nothing.
struct CommandHooks {
    // Ends the path being plotted on the canvas before any command runs.
    void (*end_path_plot)(Canvas* canvas);
    // A command ran (its handler returned): what shows the state commands
    // change follows it.
    void (*ran)(u32 id);
};
extern CommandHooks command_hooks;

// Quit: closes the main window as its close box does.
int cmd_file_quit(u32 id, const CommandState* tested, void* argument);
