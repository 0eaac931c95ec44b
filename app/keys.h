// Held keys of the shortcut engine: the keys down that the main loop has seen
// and the modifier state. The modal session wait forgets them when it dropped
// key-ups, and the main window resynchronises on WMA_KEYS_RESET.
#pragma once

#include "foundation/base.h"

// Modifier bits.
#define KEYS_SHIFT 1u
#define KEYS_CTRL 2u
#define KEYS_ALT 4u
#define KEYS_SPACE 8u

struct KeyState {
    u32 modifiers;  // KEYS_* now
    u32 pressed[8]; // 256 bits: non-modifier virtual keys that are down
    u32 holds;      // held shortcut keys being tracked (a hold runs its command while down)
};
extern KeyState keys_state;

// Key messages of the main loop (WM_KEYDOWN, WM_SYSKEYDOWN, WM_KEYUP,
// WM_SYSKEYUP) keep the state; always answers 0 (not consumed) for now.
int keys_dispatch(u32 message, u32 virtual_key);
// Refreshes the pressed set: with query, drops every key that is no longer
// down; without, clears it.
void keys_release_update(bool query);
// Resynchronises after dropped key-ups: modifiers 0, or with query read from
// the keyboard; then keys_release_update(query).
void keys_reset(bool query);
bool keys_pressed(u32 virtual_key);
// Whether a held shortcut key is being tracked: the main window then refuses
// to close, minimise or take a forwarded file.
bool keys_hold_active();
