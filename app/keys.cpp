// Held-key bookkeeping of the shortcut engine.
#include "app/keys.h"

#include <windows.h>

KeyState keys_state;

static u32 keys_modifier_bit(u32 vk)
{
    switch (vk) {
    case VK_SHIFT: return KEYS_SHIFT;
    case VK_CONTROL: return KEYS_CTRL;
    case VK_MENU: return KEYS_ALT;
    case VK_SPACE: return KEYS_SPACE;
    }
    return 0;
}

bool keys_hold_active() { return keys_state.holds != 0; }

bool keys_pressed(u32 vk) { return vk < 256 && (keys_state.pressed[vk >> 5] >> (vk & 31) & 1) != 0; }

int keys_dispatch(u32 message, u32 vk)
{
    // Keys from 229 up are composition placeholders, never held keys.
    if (vk >= 229) return 0;
    bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    bool up = message == WM_KEYUP || message == WM_SYSKEYUP;
    if (!down && !up) return 0;
    u32 bit = keys_modifier_bit(vk);
    if (bit) {
        if (down) keys_state.modifiers |= bit;
        else keys_state.modifiers &= ~bit;
    } else if (down) {
        keys_state.pressed[vk >> 5] |= 1u << (vk & 31);
    } else {
        keys_state.pressed[vk >> 5] &= ~(1u << (vk & 31));
    }
    return 0;
}

void keys_release_update(bool query)
{
    for (u32 vk = 0; vk < 256; vk++) {
        if (!keys_pressed(vk)) continue;
        if (query && GetKeyState((int)vk) < 0) continue;
        keys_state.pressed[vk >> 5] &= ~(1u << (vk & 31));
    }
}

void keys_reset(bool query)
{
    u32 bits = 0;
    if (query) {
        if (GetKeyState(VK_SHIFT) < 0) bits |= KEYS_SHIFT;
        if (GetKeyState(VK_CONTROL) < 0) bits |= KEYS_CTRL;
        if (GetKeyState(VK_MENU) < 0) bits |= KEYS_ALT;
        if (GetKeyState(VK_SPACE) < 0) bits |= KEYS_SPACE;
    }
    keys_state.modifiers = bits;
    keys_release_update(query);
}
