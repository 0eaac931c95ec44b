// The shortcut engine: it sees every key message of the main loop before
// Windows translates it, keeps the modifier state and the keys that are
// down, runs the command assigned to a key, switches tools and tool groups by
// their keys (holding a key uses another tool until it is released), and runs
// "hold" commands again when their key is released after a long press. It
// also loads and stores the assignments. User-interface thread.
#pragma once

#include "foundation/base.h"

// Modifier bits; Shift, Ctrl and Alt also index the key table.
#define KEYS_SHIFT 1u
#define KEYS_CTRL 2u
#define KEYS_ALT 4u
#define KEYS_SPACE 8u

// Key table entries: bits 0-27 a command id, then the hold and tool-key bits.
#define KEY_COMMAND_MASK 0x0FFFFFFFu
#define KEY_HOLD 0x20000000u
#define KEY_TOOL 0x40000000u
#define KEY_ASSIGNED 0x6FFFFFFFu
#define KEY_TABLE_SIZE (8u * 256u)
// Pass-through table: bit 0, an unassigned key goes on to Windows.
#define KEY_PASS 1u

// Index of a key: (modifier bits AND 7) x 256 + virtual key.
extern u32 key_table[KEY_TABLE_SIZE];
extern u8 key_pass_table[KEY_TABLE_SIZE];

enum : u32 { KEYS_HOLD_GROUP, KEYS_HOLD_TOOL, KEYS_HOLD_COMMAND, KEYS_HOLD_COUNT };

// A tracked hold: the keys of it that are down, the one held last, when the
// first went down and what to return to (group id, -1 none; tool id or
// command id, 0 none).
struct KeyHold {
    u32 keys[8];
    u32 held; // 0 when no key of the hold is down
    u32 press_time;
    i32 back;
};

struct KeyState {
    u32 modifiers;         // KEYS_* now
    u32 capture_modifiers; // as at the start of the mouse capture
    u32 pressed[8];        // 256 bits: non-modifier virtual keys that are down
    KeyHold holds[KEYS_HOLD_COUNT];
    u8 grace; // the modifier grace flag: a modifier was just combined with a key
    // Non-zero while a view or panel drag runs: keys are consumed unused.
    u32 pointer_drag;
};
extern KeyState keys_state;

// What the engine reaches of the system and of the views and panels; tests
// replace the clock and the key query. Null slots do nothing.
struct KeyHooks {
    u32 (*tick)();                 // GetTickCount
    bool (*key_down)(u32 vk);      // GetKeyState's down bit
    bool (*text_key_wanted)(u32 vk, u32 modifiers); // the active view's text editor
    void (*modifiers_changed)();   // stabiliser level and the active view's tool
    void (*grace_changed)();       // the stabiliser level
};
extern KeyHooks key_hooks;

// Sent to the window under the cursor when the modifier keys changed, so
// that it refreshes its cursor (WM_APP+1).
#define WMA_KEYSTATE_CHANGED (0x8000 + 1)
// The main window's grace timer.
#define KEYS_GRACE_TIMER 6u

// Key messages of the main loop: 1 when consumed (Windows then never sees
// the key), 0 to let it through.
int keys_dispatch(u32 message, u32 virtual_key);
// Refreshes the pressed set (with query: drops the keys no longer down;
// without: clears it) and ends the holds whose keys are all up.
void keys_release_update(bool query);
// Acts on the holds that ended: returns to the group or tool, runs the
// command once more.
void keys_release_apply();
// Resynchronises after focus changes, modes and dropped key-ups.
void keys_reset(bool query);
void keys_set_modifiers(u32 bits);
// Makes every active hold count as long, so that its release returns.
void keys_hold_age();
bool keys_hold_active();
bool keys_pressed(u32 virtual_key);
// The grace timer of the main window expired.
void keys_grace_expired();

// The assignments: read at start, completed by the module start, written at
// exit. The defaults replace the table when no record exists or one is
// broken.
void keycfg_read();
void keys_passthrough_init();
void keys_table_normalise();
void keyassign_write();
void keys_table_defaults();
// The default assignments into a table of KEY_TABLE_SIZE entries.
void keys_defaults_into(u32* table);
// Frees the kept lines of unknown commands.
void keycfg_free();
// Whether a command may carry the hold bit.
bool keys_hold_capable(u32 command_id);
// Whether a key newly given such a command acts only while held (the
// command's main setting).
bool keys_hold_default(u32 command_id);
void keys_hold_default_set(u32 command_id, bool on);
// The user changed the assignments: they are written even over a record
// that could not be read.
void keys_assignments_changed();
// The record read at the start was broken (the defaults are in use and the
// record is kept as it was until the assignments are changed).
bool keys_record_broken();
