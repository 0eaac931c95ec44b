// The shortcut engine: modifiers, the pressed set, key lookup, tool and group
// keys with their holds, and hold commands.
#include "app/keys.h"

#include "app/app.h"
#include "app/commands.h"
#include "app/settings.h"
#include "foundation/err.h"
#include "toolkit/wininfo.h"
#include "tools/toolbox.h"
#include "tools/toolcurrent.h"
#include "tools/toolkeys.h"

#include <windows.h>

// Each key message goes from keys_dispatch to keys_on_down or keys_on_up. These update the
// modifier bits and the pressed set in keys_state, then let a drag or a text field take precedence
// before the key table is consulted. A table entry runs a command, switches a tool or group, or
// starts a hold that remembers what to return to. On release, keys_release_update must run before
// keys_release_apply: the first clears held on holds whose keys are up and drops the return after
// a tap, the second acts on what is still set in back.
u32 key_table[KEY_TABLE_SIZE];
u8 key_pass_table[KEY_TABLE_SIZE];
// The group hold's "nothing to return to" is -1: group 0 is a real group.
KeyState keys_state = {0, 0, {}, {{{}, 0, 0, -1}, {}, {}}, 0, 0};

static u32 keys_system_tick() { return GetTickCount(); }
static bool keys_system_down(u32 vk) { return GetKeyState((int)vk) < 0; }
KeyHooks key_hooks = {keys_system_tick, keys_system_down, nullptr, nullptr, nullptr};

static u32 keys_now() { return key_hooks.tick ? key_hooks.tick() : GetTickCount(); }
static bool keys_down_now(u32 vk) { return key_hooks.key_down ? key_hooks.key_down(vk) : GetKeyState((int)vk) < 0; }

// The word is vk / 32 and the bit is vk mod 32: vk 65 is bit 1 of word 2. There is no range check
// here, so vk must be below 256.
static bool bit_test(const u32* set, u32 vk) { return (set[vk >> 5] >> (vk & 31) & 1) != 0; }
static void bit_set(u32* set, u32 vk) { set[vk >> 5] |= 1u << (vk & 31); }

// Returns 0 for an ordinary key. Keys with a bit are handled apart and never enter the pressed
// set, so keys_pressed is false for them even while they are down.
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

static i32 keys_hold_none(u32 hold) { return hold == KEYS_HOLD_GROUP ? -1 : 0; }

bool keys_hold_active()
{
    for (const KeyHold& h : keys_state.holds)
        if (h.held) return true;
    return false;
}

bool keys_pressed(u32 vk) { return vk < 256 && bit_test(keys_state.pressed, vk); }

// ---------------------------------------------------------------------------
// Modifiers and the grace flag

void keys_set_modifiers(u32 bits)
{
    keys_state.modifiers = bits;
    HWND capture = GetCapture();
    // While a window has the mouse captured, this copy stays as it was, so a running drag can keep
    // using the modifiers it began with.
    if (!capture) keys_state.capture_modifiers = bits;
    if (key_hooks.modifiers_changed) key_hooks.modifiers_changed();
    if (capture) return;
    POINT p;
    if (!GetCursorPos(&p)) return;
    // Only windows of this thread: another program has no use for the message.
    HWND under = WindowFromPoint(p);
    if (under && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId())
        SendMessageW(under, WMA_KEYSTATE_CHANGED, 0, 0);
}

static void keys_grace_stop()
{
    if (app_main_window) KillTimer(app_main_window, KEYS_GRACE_TIMER);
    keys_state.grace = 0;
    if (key_hooks.grace_changed) key_hooks.grace_changed();
}

static void keys_grace_start()
{
    // Setting a timer with the same id replaces the running one, so each new combination starts
    // the full grace time again.
    keys_state.grace = 1;
    if (key_hooks.grace_changed) key_hooks.grace_changed();
    if (app_main_window)
        SetTimer(app_main_window, KEYS_GRACE_TIMER, (UINT)(app_settings.igvkftime > 0 ? app_settings.igvkftime : 1),
                 nullptr);
}

// Windows timers repeat, so the timer is killed as well as the flag cleared.
void keys_grace_expired() { keys_grace_stop(); }

// A field that takes keys has the focus, or the active view's text editor
// wants the key.
static bool keys_focus_takes(u32 vk)
{
    HWND f = GetFocus();
    if (f && win_info(f) && (win_style(f) & 4)) return true;
    return key_hooks.text_key_wanted && key_hooks.text_key_wanted(vk, keys_state.modifiers);
}

static bool keys_input_held() { return keys_state.pointer_drag != 0 || GetCapture() != nullptr; }

// ---------------------------------------------------------------------------
// Holds

// Adds vk to a hold; true when it was there already (an auto-repeat).
static bool keys_track(u32 which, u32 vk, i32 back)
{
    // With the hold setting off nothing is recorded and the result is false, so auto-repeats are
    // not filtered and the caller switches on each one.
    bool enabled = which == KEYS_HOLD_TOOL ? app_settings.tsenablef : app_settings.gsenablef;
    if (!enabled) return false;
    KeyHold& h = keys_state.holds[which];
    if (bit_test(h.keys, vk)) return true;
    bit_set(h.keys, vk);
    // A second key pressed during a hold keeps the first one's return and time.
    if (!h.held) {
        // With tool 5 active, pressing the key of tool 7 and then that of tool 9 keeps back at 5,
        // so a long hold ends at tool 5.
        h.back = back;
        h.press_time = keys_now();
    }
    h.held = vk;
    return false;
}

// The current group's id and the previous group's, -1 for none.
static i32 group_current_id()
{
    ToolGroup* g = toolbox_current()->current_group;
    return g ? (i32)g->id : -1;
}

static ToolGroup* group_by_id(i32 id) { return id < 0 ? nullptr : group_find(toolbox_current(), (u32)id); }

static void keys_group_key(u32 vk)
{
    // A group switch during a tool hold would change what the hold returns into, so group keys do
    // nothing until the tool key is up.
    if (keys_state.holds[KEYS_HOLD_TOOL].held) return;
    const i32 cur = group_current_id();
    ToolGroup* current = group_by_id(cur);
    // Cycling: the current group's own key moves on to the next group with that key. After the
    // last one it goes to the previous group if toggling is on and that group has another key,
    // otherwise it starts again from the first.
    if (app_settings.gcyclicf && current && current->vkc == vk) {
        if (keys_track(KEYS_HOLD_GROUP, vk, cur)) return;
        ToolGroup* next = group_find_by_key(cur, vk);
        if (!next) {
            ToolGroup* prev = group_by_id(toolbox_current()->prvgid);
            if (app_settings.gtenablef && prev && prev->vkc != vk) next = prev;
            else next = group_find_by_key(-1, vk);
        }
        if (next) group_select(next, 2);
        return;
    }
    ToolGroup* cand = group_find_by_key(-1, vk);
    if (!app_settings.gcyclicf && cand && (i32)cand->id == cur) {
        if (keys_track(KEYS_HOLD_GROUP, vk, cur)) return;
        if (app_settings.gtenablef)
            if (ToolGroup* prev = group_by_id(toolbox_current()->prvgid)) group_select(prev, 2);
        return;
    }
    if (!cand) return;
    if (keys_track(KEYS_HOLD_GROUP, vk, cur)) return;
    group_select(cand, 1);
}

static void keys_tool_key(u32 vk)
{
    ToolBinding* binding = tool_binding_current();
    // Read before any switch, because the hold must return to the tool that was active when the
    // key went down.
    const u32 cur = binding->current;
    if (app_settings.tcyclicf && cur && tool_key_matches(cur, vk)) {
        if (keys_track(KEYS_HOLD_TOOL, vk, (i32)cur)) return;
        u32 next = tool_find_by_key(cur, vk);
        if (!next) {
            if (app_settings.ttenablef && binding->previous && !tool_key_matches(binding->previous, vk))
                next = binding->previous;
            else
                next = tool_find_by_key(0, vk);
        }
        tool_select_binding(next, 2);
        return;
    }
    u32 cand = tool_find_by_key(0, vk);
    if (!app_settings.tcyclicf && cand && cand == cur) {
        if (keys_track(KEYS_HOLD_TOOL, vk, (i32)cur)) return;
        if (app_settings.ttenablef) tool_select_binding(binding->previous, 2);
        return;
    }
    // Tools take precedence: a key reaches the groups only when no tool answers to it.
    if (!cand) {
        keys_group_key(vk);
        return;
    }
    if (keys_track(KEYS_HOLD_TOOL, vk, (i32)cur)) return;
    tool_select_binding(cand, 1);
}

static void keys_hold_command(u32 vk, u32 entry)
{
    KeyHold& h = keys_state.holds[KEYS_HOLD_COMMAND];
    if (bit_test(h.keys, vk)) return; // auto-repeat
    bit_set(h.keys, vk);
    // A command still pending from another key is reverted first.
    if (h.back) command_run((u32)h.back);
    if (!h.held) h.press_time = keys_now();
    h.held = vk;
    // The command runs now, and its id stays in back so that keys_release_apply can run it again
    // after a long press.
    h.back = (i32)(entry & KEY_COMMAND_MASK);
    command_run((u32)h.back);
}

void keys_release_update(bool query)
{
    for (u32 i = 0; i < 8; i++) {
        if (!query) {
            keys_state.pressed[i] = 0;
            continue;
        }
        // Asking the system about each recorded key also removes those whose key-up message never
        // arrived.
        for (u32 b = 0; b < 32; b++)
            if ((keys_state.pressed[i] >> b & 1) && !keys_down_now(i * 32 + b)) keys_state.pressed[i] &= ~(1u << b);
    }
    const u32 now = keys_now();
    for (u32 which = 0; which < KEYS_HOLD_COUNT; which++) {
        KeyHold& h = keys_state.holds[which];
        if (!h.held) continue;
        u32 left = 0;
        // The inner assignment prunes the hold's keys to those still pressed, and the outer one
        // gathers what is left, so the hold ends only when its last key is up.
        for (u32 i = 0; i < 8; i++) left |= h.keys[i] &= keys_state.pressed[i];
        if (left) continue;
        // With tstime 300 and a press at 1000, a release at 1200 clears back and the switch stays,
        // while one at 1400 keeps back for keys_release_apply. The signed difference stays right
        // when the tick count wraps.
        h.held = 0;
        // A tap switches for good; only a long press returns.
        if ((i32)(now - h.press_time) < app_settings.tstime) h.back = keys_hold_none(which);
    }
}

void keys_release_apply()
{
    // During a modal operation, returns to a tool or group stay pending in back until a later
    // call. Hold commands are not delayed.
    if (!app_state.modal_op_active) {
        KeyHold& g = keys_state.holds[KEYS_HOLD_GROUP];
        if (!g.held && g.back != -1) {
            if (ToolGroup* group = group_by_id(g.back)) group_select(group, 2);
            g.back = -1;
        }
        KeyHold& t = keys_state.holds[KEYS_HOLD_TOOL];
        if (!t.held && t.back) {
            tool_select_binding((u32)t.back, 2);
            t.back = 0;
        }
        // A pen end switch waits while a tool key is held.
        if (!t.held && tool_selection.reported_end != tool_selection.requested_end)
            pointer_end_switch(tool_selection.reported_end);
    }
    KeyHold& c = keys_state.holds[KEYS_HOLD_COMMAND];
    if (!c.held && c.back) {
        u32 id = (u32)c.back;
        // Cleared before the run, so that a nested call made from inside the command does not run
        // it a second time.
        c.back = 0;
        command_run(id);
    }
}

void keys_hold_age()
{
    for (KeyHold& h : keys_state.holds)
        if (h.held) h.press_time -= (u32)app_settings.tstime + 1000u;
}

void keys_reset(bool query)
{
    u32 bits = 0;
    if (query) {
        if (keys_down_now(VK_SHIFT)) bits |= KEYS_SHIFT;
        if (keys_down_now(VK_CONTROL)) bits |= KEYS_CTRL;
        if (keys_down_now(VK_MENU)) bits |= KEYS_ALT;
        if (keys_down_now(VK_SPACE)) bits |= KEYS_SPACE;
    }
    // Both copies are compared because the capture copy can lag behind after a drag, even when the
    // current bits are already right.
    if (bits != keys_state.modifiers || bits != keys_state.capture_modifiers) keys_set_modifiers(bits);
    // Ageing must come first, since keys_release_update judges taps by press_time.
    if (app_settings.forcetsf) keys_hold_age();
    keys_release_update(query);
    keys_release_apply();
}

// ---------------------------------------------------------------------------
// Key messages

static bool keys_lookup_run(u32 bits, u32 vk)
{
    // Ctrl+S is 2 x 256 + 83 = 595. The mask removes the Space bit, so a key pressed with Space
    // finds the same entry as the key alone.
    const u32 index = (bits & 7) * 256 + vk;
    const u32 entry = key_table[index];
    if (!(entry & KEY_ASSIGNED)) return !(key_pass_table[index] & KEY_PASS);
    // Tool and hold behaviour exists only without Shift, Ctrl and Alt. With one of them down, the
    // entry's command id is run directly.
    if ((bits & 7) == 0) {
        if (entry & KEY_TOOL) {
            keys_tool_key(vk);
            return true;
        }
        if (entry & KEY_HOLD) {
            keys_hold_command(vk, entry);
            return true;
        }
    }
    command_run(entry & KEY_COMMAND_MASK);
    return true;
}

static bool keys_on_down(u32 vk)
{
    // 229 is VK_PROCESSKEY, which stands for a key that an input method is handling. The limit
    // also keeps the table and bit set indices in range.
    if (vk >= 229) return false;
    if (u32 bit = keys_modifier_bit(vk)) {
        if (bit == KEYS_SPACE) {
            if (keys_focus_takes(VK_SPACE)) return false;
            // Lets combinations such as Alt+Space, which opens the window menu, reach Windows.
            if (app_settings.altspcf && (keys_state.modifiers & 7)) return false;
        }
        u32 bits = keys_state.modifiers | bit;
        if (bits != keys_state.modifiers) {
            keys_set_modifiers(bits);
            keys_grace_stop();
        }
        return true;
    }
    // Only the first key-down affects the grace time; auto-repeats find the bit already set.
    if (!bit_test(keys_state.pressed, vk)) {
        bit_set(keys_state.pressed, vk);
        if (keys_state.modifiers) keys_grace_start();
        else keys_grace_stop();
    }
    if (keys_input_held()) return true;
    if (keys_focus_takes(vk)) return false;
    // These two act as the main window's OK and Cancel whatever the modifiers, so they never reach
    // the key table.
    if (vk == VK_RETURN || vk == VK_ESCAPE) {
        if (app_main_window) SendMessageW(app_main_window, WM_COMMAND, vk == VK_RETURN ? IDOK : IDCANCEL, 0);
        return true;
    }
    return keys_lookup_run(keys_state.modifiers, vk);
}

static bool keys_on_up(u32 vk)
{
    if (vk >= 229) return false;
    if (u32 bit = keys_modifier_bit(vk)) {
        if (bit == KEYS_SPACE && keys_focus_takes(VK_SPACE)) return false;
        u32 bits = keys_state.modifiers & ~bit;
        if (bits != keys_state.modifiers) {
            keys_set_modifiers(bits);
            if (bits) keys_grace_start();
        }
        return true;
    }
    if (keys_state.modifiers) keys_grace_start();
    keys_release_update(true);
    // The holds have already been updated, but acting on them is put off: back keeps the return
    // until keys_release_apply runs later.
    if (keys_input_held()) return true;
    if (keys_focus_takes(vk)) return false;
    keys_release_apply();
    return true;
}

int keys_dispatch(u32 message, u32 vk)
{
    // Windows sends the SYS variants for keys pressed while Alt is down, so both forms have to be
    // accepted.
    const bool down = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (!down && message != WM_KEYUP && message != WM_SYSKEYUP) return 0;
    bool consumed = false;
    // An abort inside a command was reported where it arose; the key then
    // goes on to Windows.
    if (err_guard([&] { consumed = down ? keys_on_down(vk) : keys_on_up(vk); })) return 0;
    return consumed ? 1 : 0;
}
