// The shortcut assignments: defaults, the pass-through keys, loading
// "/keyassign" (or the older "/keycfg") and writing "/keyassign".
#include "app/keys.h"

#include "app/commands.h"
#include "app/settings.h"
#include "app/uitext.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/propset.h"
#include "tools/toolkeys.h"

#include <initializer_list>
#include <stdio.h>
#include <string.h>
#include <windows.h>

// Lines of commands this program does not know, kept from the read and
// written back.
static PropertySet* keys_unknown;
// A record that could not be read, as it was read: it stays where it is
// until the user changes the assignments, and is then kept aside under
// KEYREC_KEPT, so that nothing of it is lost that the user did not replace.
static char* keys_broken_text;
// Byte count that goes with keys_broken_text. The buffer is not terminated and may hold NUL bytes,
// so its length can't be taken from the text.
static u32 keys_broken_size;
// Set by keys_assignments_changed and cleared by keycfg_free. It matters while a broken record is
// held: keyassign_write leaves the archive alone until it is true.
static bool keys_changed;

#define KEYREC_KEPT "/keyassign_broken"

#define KEYREC_BROKEN L"Shortcut key settings data is broken."

// ---------------------------------------------------------------------------
// Defaults

namespace {

// One default assignment. modifiers * 256 + vk is the index in the key table, so plain X (vk 88)
// is entry 88. The command is a text key, turned into an id when the defaults are laid down.
struct DefaultKey {
    u8 modifiers;
    u8 vk;
    const wchar_t* command;
};

// Several combinations may run the same command, as Page Up and Ctrl+Plus both do with
// View_ZoomIN, but each combination may stand here once: a second line for it would overwrite the
// first.
const DefaultKey default_keys[] = {
    {0, VK_TAB, L"Window_ShowPanels"},
    {0, VK_PRIOR, L"View_ZoomIN"},
    {0, VK_NEXT, L"View_ZoomOut"},
    {0, VK_HOME, L"View_Home"},
    {0, VK_LEFT, L"View_ScrollLeft"},
    {0, VK_UP, L"View_ScrollUp"},
    {0, VK_RIGHT, L"View_ScrollRight"},
    {0, VK_DOWN, L"View_ScrollDown"},
    {0, VK_DELETE, L"Layer_Erase"},
    {0, '1', L"Brush_SetDens010"},
    {0, '2', L"Brush_SetDens020"},
    {0, '3', L"Brush_SetDens030"},
    {0, '4', L"Brush_SetDens040"},
    {0, '5', L"Brush_SetDens050"},
    {0, '6', L"Brush_SetDens060"},
    {0, '7', L"Brush_SetDens070"},
    {0, '8', L"Brush_SetDens080"},
    {0, '9', L"Brush_SetDens090"},
    {0, '0', L"Brush_SetDens100"},
    {0, 'F', L"Layer_Transfer"},
    {0, 'H', L"View_HRev"},
    {0, 'X', L"Color_ExchgFgBg"},
    {0, VK_F11, L"Window_FullScreen"},
    {0, VK_OEM_MINUS, L"Color_SwitchTrcol"},
    {0, VK_OEM_4, L"Brush_PrevPat"},
    {0, VK_OEM_6, L"Brush_NextPat"},
    {KEYS_SHIFT, VK_TAB, L"Window_FullScreen"},
    {KEYS_SHIFT, VK_PRIOR, L"View_RotCCW"},
    {KEYS_SHIFT, VK_NEXT, L"View_RotCW"},
    {KEYS_SHIFT, VK_HOME, L"View_ResetAngle"},
    {KEYS_CTRL, VK_TAB, L"View_Next"},
    {KEYS_CTRL, VK_LEFT, L"Layer_CutNudgeLeft"},
    {KEYS_CTRL, VK_UP, L"Layer_CutNudgeUp"},
    {KEYS_CTRL, VK_RIGHT, L"Layer_CutNudgeRight"},
    {KEYS_CTRL, VK_DOWN, L"Layer_CutNudgeDown"},
    {KEYS_CTRL, '0', L"View_ScaleFit"},
    {KEYS_CTRL, 'A', L"Edit_SelectAll"},
    {KEYS_CTRL, 'B', L"File_OpenCB"},
    {KEYS_CTRL, 'C', L"Edit_Copy"},
    {KEYS_CTRL, 'D', L"Selection_Erase"},
    {KEYS_CTRL, 'E', L"Layer_Merge"},
    {KEYS_CTRL, 'H', L"Selection_Show"},
    {KEYS_CTRL, 'N', L"File_New"},
    {KEYS_CTRL, 'O', L"File_Open"},
    {KEYS_CTRL, 'R', L"Ruler_Show"},
    {KEYS_CTRL, 'S', L"File_Save"},
    {KEYS_CTRL, 'T', L"Layer_Transform"},
    {KEYS_CTRL, 'U', L"FltColor_HueSat"},
    {KEYS_CTRL, 'V', L"Edit_Paste"},
    {KEYS_CTRL, 'W', L"View_Close"},
    {KEYS_CTRL, 'X', L"Edit_Cut"},
    {KEYS_CTRL, 'Y', L"Edit_Redo"},
    {KEYS_CTRL, 'Z', L"Edit_Undo"},
    {KEYS_CTRL, VK_OEM_PLUS, L"View_ZoomIN"},
    {KEYS_CTRL, VK_OEM_MINUS, L"View_ZoomOut"},
    {KEYS_CTRL, VK_OEM_4, L"Layer_MovOrdPrev"},
    {KEYS_CTRL, VK_OEM_6, L"Layer_MovOrdNext"},
    {KEYS_CTRL | KEYS_SHIFT, VK_TAB, L"View_Prev"},
    {KEYS_CTRL | KEYS_SHIFT, VK_LEFT, L"Layer_CutNudgeLeft"},
    {KEYS_CTRL | KEYS_SHIFT, VK_UP, L"Layer_CutNudgeUp"},
    {KEYS_CTRL | KEYS_SHIFT, VK_RIGHT, L"Layer_CutNudgeRight"},
    {KEYS_CTRL | KEYS_SHIFT, VK_DOWN, L"Layer_CutNudgeDown"},
    {KEYS_CTRL | KEYS_SHIFT, 'S', L"File_SaveAs"},
    {KEYS_CTRL | KEYS_SHIFT, VK_OEM_4, L"Layer_MovOrdToHead"},
    {KEYS_CTRL | KEYS_SHIFT, VK_OEM_6, L"Layer_MovOrdToTail"},
    {KEYS_ALT, VK_LEFT, L"Layer_NudgeLeft"},
    {KEYS_ALT, VK_UP, L"Layer_NudgeUp"},
    {KEYS_ALT, VK_RIGHT, L"Layer_NudgeRight"},
    {KEYS_ALT, VK_DOWN, L"Layer_NudgeDown"},
    {KEYS_ALT, VK_DELETE, L"Layer_Fill"},
    {KEYS_ALT, VK_F13, L"View_RotCW"},
    {KEYS_ALT, VK_F14, L"View_RotCCW"},
    {KEYS_ALT, VK_OEM_1, L"Layer_SelectLaymask"},
    {KEYS_ALT, VK_OEM_4, L"Layer_SelectPrev"},
    {KEYS_ALT, VK_OEM_5, L"Layer_OpenFolder"},
    {KEYS_ALT, VK_OEM_6, L"Layer_SelectNext"},
    {KEYS_ALT | KEYS_SHIFT, VK_LEFT, L"Layer_NudgeLeft"},
    {KEYS_ALT | KEYS_SHIFT, VK_UP, L"Layer_NudgeUp"},
    {KEYS_ALT | KEYS_SHIFT, VK_RIGHT, L"Layer_NudgeRight"},
    {KEYS_ALT | KEYS_SHIFT, VK_DOWN, L"Layer_NudgeDown"},
    {KEYS_ALT | KEYS_SHIFT, VK_OEM_4, L"Layer_SelectPrev"},
    {KEYS_ALT | KEYS_SHIFT, VK_OEM_6, L"Layer_SelectNext"},
    {KEYS_CTRL | KEYS_ALT, VK_LEFT, L"Layer_NudgeLeft"},
    {KEYS_CTRL | KEYS_ALT, VK_UP, L"Layer_NudgeUp"},
    {KEYS_CTRL | KEYS_ALT, VK_RIGHT, L"Layer_NudgeRight"},
    {KEYS_CTRL | KEYS_ALT, VK_DOWN, L"Layer_NudgeDown"},
    {KEYS_CTRL | KEYS_ALT | KEYS_SHIFT, VK_LEFT, L"Layer_NudgeLeft"},
    {KEYS_CTRL | KEYS_ALT | KEYS_SHIFT, VK_UP, L"Layer_NudgeUp"},
    {KEYS_CTRL | KEYS_ALT | KEYS_SHIFT, VK_RIGHT, L"Layer_NudgeRight"},
    {KEYS_CTRL | KEYS_ALT | KEYS_SHIFT, VK_DOWN, L"Layer_NudgeDown"},
    {KEYS_CTRL | KEYS_ALT, '0', L"View_Scale100"},
};

// The functions that may act only while their key is held, with the main
// setting that says whether a newly assigned key does so.
struct HoldCapable {
    const wchar_t* command;
    // A pointer to member, so that one table serves both for reading the setting
    // (keys_hold_default) and for writing it (keys_hold_default_set).
    u8 AppSettings::*initial;
};

const HoldCapable hold_capable[] = {
    {L"View_HRev", &AppSettings::fshift_viewhrev},
    {L"Window_ShowPanels", &AppSettings::fshift_showpanels},
    {L"Window_ShowNavigator", &AppSettings::fshift_shownavi},
    {L"Window_ShowLayer", &AppSettings::fshift_showlayer},
    {L"Window_ShowColor", &AppSettings::fshift_showcolor},
    {L"Window_ShowTool", &AppSettings::fshift_showtool},
    {L"Color_ExchgFgBg", &AppSettings::fshift_exchgfgbg},
    {L"Color_SwitchTrcol", &AppSettings::fshift_swchtrcol},
    {L"Brush_LineMode", &AppSettings::fshift_linemode},
    {L"Brush_IgnoreRuler", &AppSettings::fshift_ignruler},
    {L"Brush_LimitVG", &AppSettings::fshift_detonlyvg},
    {L"Brush_LimitVB", &AppSettings::fshift_detonlyvb},
    {L"Brush_LimitVR", &AppSettings::fshift_detonlyvr},
    {L"Brush_IgnoreSnap", &AppSettings::fshift_ignsnap},
    {L"Brush_IgnoreSymmt", &AppSettings::fshift_ignsymmt},
};

// Resolves the text keys anew on each call and compares ids, so it depends on the text table being
// loaded.
const HoldCapable* hold_entry(u32 id)
{
    for (const HoldCapable& h : hold_capable)
        if (ui_text_id(h.command) == id) return &h;
    return nullptr;
}

} // namespace

// Fills a caller's table of KEY_TABLE_SIZE entries. Everything in it is cleared first, so it needs
// no preparation; the dialog's reset uses this to get the defaults without touching key_table.
void keys_defaults_into(u32* table)
{
    memset(table, 0, KEY_TABLE_SIZE * sizeof *table);
    // A command whose text key gives no id leaves its key unassigned. No entry gets KEY_HOLD here,
    // whatever the fshift settings say.
    for (const DefaultKey& d : default_keys)
        if (StringId id = ui_text_id(d.command)) table[d.modifiers * 256u + d.vk] = id;
}

void keys_table_defaults() { keys_defaults_into(key_table); }

bool keys_hold_capable(u32 id) { return hold_entry(id) != nullptr; }

// False both for a function that can't be held and for one whose setting is off; keys_hold_capable
// tells the two apart.
bool keys_hold_default(u32 id)
{
    const HoldCapable* h = hold_entry(id);
    return h && app_settings.*(h->initial) != 0;
}

void keys_hold_default_set(u32 id, bool on)
{
    if (const HoldCapable* h = hold_entry(id)) app_settings.*(h->initial) = on ? 1 : 0;
}

// Marks the combinations that open the menus or belong to the window. The flags are added with |=,
// so others already in key_pass_table stay.
void keys_passthrough_init()
{
    static const wchar_t* const titles[] = {L"FuncCat_File",      L"FuncCat_Edit",  L"FuncCat_Canvas", L"FuncCat_Layer",
                                            L"FuncCat_Selection", L"FuncCat_Ruler", L"FuncCat_Filter", L"FuncCat_View",
                                            L"FuncCat_Window",    L"FuncCat_Other"};
    for (const wchar_t* t : titles) {
        const MessageEntry* e = ui_text_find_key(t);
        u32 letter = e ? e->extra : 0;
        // Virtual-key codes of letters are the capital ASCII codes, so a small letter is raised
        // first: 'f' (102) becomes 'F' (70).
        if (letter >= 'a' && letter <= 'z') letter -= 32;
        // The upper bound keeps the index inside the 256 entries of the Alt block; a larger
        // character would mark a key under other modifiers.
        if (letter && letter < 256) key_pass_table[KEYS_ALT * 256 + letter] |= KEY_PASS;
    }
    // Alt+Space opens the window menu, Alt+F4 closes the window and F10 enters the menu bar:
    // Windows' own keys.
    key_pass_table[KEYS_ALT * 256 + VK_SPACE] |= KEY_PASS;
    key_pass_table[KEYS_ALT * 256 + VK_F4] |= KEY_PASS;
    key_pass_table[VK_F10] |= KEY_PASS;
}

// Brings key_table into the form the rest relies on. The dialog calls it after copying its working
// table over key_table, before the assignments are written.
void keys_table_normalise()
{
    for (u32 vk = 0; vk < 256; vk++)
        if ((key_table[vk] & KEY_HOLD) && !keys_hold_capable(key_table[vk] & KEY_COMMAND_MASK))
            key_table[vk] &= ~KEY_HOLD;
    // Acting while held is for plain keys, entries 0 to 255. From 256 on a modifier is part of the
    // index, so the bit is dropped there, as keys_parse and keyassign_write also do.
    for (u32 i = 256; i < KEY_TABLE_SIZE; i++) key_table[i] &= ~KEY_HOLD;
    // This hands out the table itself, not a copy, so later changes to key_table are seen through
    // the hook.
    toolkey_hooks.key_table = key_table;
    toolbox_keys_refresh();
    // Plain Enter, Esc and Separator can't carry a command. Their combinations with modifiers lie
    // at higher indices and are kept.
    key_table[VK_RETURN] = key_table[VK_ESCAPE] = key_table[VK_SEPARATOR] = 0;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// A token of hexadecimal digits, at most 62 of them; false on any other text.
bool parse_hex(const char* s, size_t n, u64* out)
{
    if (n == 0 || n > 62) return false;
    // Digits are taken from the left: "1F" gives 1, then 1 * 16 + 15 = 31.
    u64 v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = s[i];
        u32 d = c >= '0' && c <= '9' ? (u32)(c - '0')
                : c >= 'A' && c <= 'F' ? (u32)(c - 'A' + 10)
                : c >= 'a' && c <= 'f' ? (u32)(c - 'a' + 10)
                                       : 99u;
        // The digit is checked even when the value has stopped growing, so a bad character late in
        // a long token still fails it.
        if (d > 15) return false;
        // Values beyond the table are all alike: keep them large, not wrapped.
        v = v > 0xFFFFFFFFull ? v : v * 16 + d;
    }
    *out = v;
    return true;
}

// The command id of a text key, 0 when the key is unknown; ~0 when it is
// known but not a command.
u32 command_of_key(const char* key, size_t n)
{
    wchar_t wide[64];
    // A key too long for the buffer counts as unknown, not as an error, so keys_parse can keep its
    // line.
    if (n == 0 || n >= 64) return 0;
    // The cast through u8 keeps bytes of 128 and above from being sign-extended into other wide
    // characters.
    for (size_t i = 0; i < n; i++) wide[i] = (wchar_t)(u8)key[i];
    wide[n] = 0;
    const MessageEntry* e = ui_text_find_key(wide);
    if (!e) return 0;
    return command_entry(e->id) ? e->id : ~0u;
}

// Kept apart because the caller saves the text of a broken record, whereas running out of memory
// says nothing against the record.
enum class Parse { ok, broken, no_memory };

// Parses the record's lines into the table. Old form: the value is the
// command key alone.
Parse keys_parse(const char* text, size_t size, bool old_form)
{
    // Entries go straight into key_table, which the caller has cleared. On a failure the lines
    // read so far remain there until the caller puts the defaults in.
    size_t p = 0;
    while (p < size) {
        size_t name = p;
        while (p < size && text[p] != '=' && text[p] != '\r' && text[p] != '\n') p++;
        size_t name_len = p - name;
        // An empty line has no name and so makes the record broken. The last line may lack its
        // line end.
        if (p >= size || text[p] != '=' || name_len == 0 || name_len > 62) return Parse::broken;
        p++;
        size_t value = p;
        while (p < size && text[p] != '\r' && text[p] != '\n') p++;
        size_t value_len = p - value;
        if (value_len == 0 || value_len > 126) return Parse::broken;
        // A NUL cuts the kept copy of a line short, into a line that reads as
        // broken: it is no text of this record.
        if (memchr(text + value, 0, value_len)) return Parse::broken;
        // Steps over one line end: CR LF together, or a single CR or LF.
        if (p < size) p += text[p] == '\r' && p + 1 < size && text[p + 1] == '\n' ? 2 : 1;
        u64 code = 0;
        if (!parse_hex(text + name, name_len, &code)) return Parse::broken;
        u64 flags = 0;
        size_t key = value, key_len = value_len;
        // The newer value is flags, a colon and the command key. "0058=01:Color_ExchgFgBg" gives
        // code 88, flags 1 and, from a value of 18 characters less the 3 before the key, a key of
        // 15.
        if (!old_form) {
            const char* colon = (const char*)memchr(text + value, ':', value_len);
            if (!colon) return Parse::broken;
            if (!parse_hex(text + value, (size_t)(colon - (text + value)), &flags)) return Parse::broken;
            key = (size_t)(colon - text) + 1;
            key_len = value_len - (key - value);
        }
        if (key_len == 0) return Parse::broken;
        // This check must come before key_table is indexed. Such a line is skipped without being
        // kept, and the rest of the record is still read.
        if (code >= 2048) continue;
        const u32 id = command_of_key(text + key, key_len);
        if (id == ~0u) continue;
        if (id) {
            u32 entry = id;
            // Flag bit 0 counts for plain keys alone. If two lines name the same code, the later
            // one wins.
            if ((code >> 8) == 0 && (flags & 1)) entry |= KEY_HOLD;
            key_table[code] = entry;
            continue;
        }
        // An older line is kept with "0:" in front; one that would then be
        // longer than a value may be is no command key of any version: dropped.
        if (old_form && key_len > 126 - 2) continue;
        // The length checks above make these large enough: a name has at most 62 characters and a
        // value 126, the "0:" of an older line included.
        char n[64], v[160];
        snprintf(n, sizeof n, "%.*s", (int)name_len, text + name);
        if (old_form) snprintf(v, sizeof v, "0:%.*s", (int)key_len, text + key);
        else snprintf(v, sizeof v, "%.*s", (int)value_len, text + value);
        if (propset_set_str(keys_unknown, n, v)) return Parse::no_memory;
    }
    return Parse::ok;
}

// 0 when the record was read and parsed, 2 or 3 when it is missing, else
// another error (the caller then uses the defaults).
ErrorCode keys_read_record(const char* name, bool old_form)
{
    Fcb* f = nullptr;
    ErrorCode r = vfs_file_open(settings_archive, &f, OPEN_EXISTING, 0, name);
    if (r) return r;
    const u32 size = f->size;
    // Checked before the allocation and before the size is cast to i32 for the read.
    if (size >= SETTINGS_RECORD_LIMIT) {
        vfs_file_close(&f);
        return ERROR_FILE_TOO_LARGE;
    }
    // The extra byte keeps the request above zero for an empty record. Such a record is valid: it
    // parses as no lines and leaves every key unassigned.
    char* text = (char*)mem_alloc(size + 1);
    if (!text) {
        vfs_file_close(&f);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    u32 got = 0;
    r = size ? vfs_file_read_some(f, text, (i32)size, &got) : 0;
    vfs_file_close(&f);
    if (r == 0) {
        // Cleared once the read has succeeded, so a missing or unreadable record leaves the table
        // as it was.
        memset(key_table, 0, sizeof key_table);
        Parse p = keys_parse(text, got, old_form);
        if (p == Parse::broken) err_inv(KEYREC_BROKEN);
        if (p != Parse::ok) r = ERROR_INVALID_DATA;
        if (p == Parse::broken) {
            // The buffer passes to keys_broken_text, to be freed by keycfg_free or
            // keyassign_write, so this path returns before mem_free.
            keys_broken_text = text;
            keys_broken_size = got;
            return r;
        }
    }
    mem_free(text);
    return r;
}

// Tables of the first program generation: options that made keys act while held.
void keys_convert_old_options()
{
    struct Old {
        u8 fschgcolf, fsenablef;
        wchar_t curusrloc[260], newusrloc[260];
    } old = {};
    // The values wanted are in the arrays and bytes of old, so the returned set can be freed at
    // once.
    PropertySet* set = settings_record_read(app_settings_legacy_schema, &old, "/nev");
    propset_free(&set);
    auto hold = [](const wchar_t* key) {
        StringId id = ui_text_id(key);
        // Without the test of id, a text key that gives 0 would match every unassigned key and set
        // KEY_HOLD on it.
        for (u32 vk = 0; id && vk < 256; vk++)
            if ((key_table[vk] & KEY_COMMAND_MASK) == id) key_table[vk] |= KEY_HOLD;
    };
    if (old.fschgcolf) {
        // The settings cover keys assigned from now on; the two calls below mark the keys that
        // already run these functions.
        app_settings.fshift_exchgfgbg = app_settings.fshift_swchtrcol = 1;
        hold(L"Color_ExchgFgBg");
        hold(L"Color_SwitchTrcol");
    }
    if (old.fsenablef) {
        AppSettings& s = app_settings;
        s.fshift_viewhrev = s.fshift_linemode = s.fshift_ignruler = s.fshift_ignsymmt = 1;
        s.fshift_detonlyvg = s.fshift_detonlyvb = s.fshift_detonlyvr = s.fshift_ignsnap = 1;
        for (const wchar_t* key : {L"View_HRev", L"Brush_LineMode", L"Brush_IgnoreRuler", L"Brush_LimitVG",
                                   L"Brush_LimitVB", L"Brush_LimitVR", L"Brush_IgnoreSnap", L"Brush_IgnoreSymmt"})
            hold(key);
    }
}

} // namespace

void keycfg_free()
{
    propset_free(&keys_unknown);
    mem_free(keys_broken_text);
    keys_broken_text = nullptr;
    keys_broken_size = 0;
    keys_changed = false;
}

// Must be called before keyassign_write when the user has changed keys, or a held broken record
// keeps the new assignments from being stored.
void keys_assignments_changed() { keys_changed = true; }

bool keys_record_broken() { return keys_broken_text != nullptr; }

void keycfg_read()
{
    keycfg_free();
    keys_unknown = propset_create();
    if (!settings_archive || !keys_unknown) {
        keys_table_defaults();
        return;
    }
    ErrorCode r = keys_read_record("/keyassign", false);
    // The older record is tried just when the newer is missing. A broken or unreadable
    // "/keyassign" leads to the defaults, not to "/keycfg".
    if (r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND) {
        r = keys_read_record("/keycfg", true);
        if (r) keys_table_defaults();
        // Runs after the defaults too, so the old options also apply to them: with fschgcolf set,
        // the default X key acts while held.
        keys_convert_old_options();
        return;
    }
    // Also overwrites what a record that failed midway had already put in the table.
    if (r) keys_table_defaults();
}

// ---------------------------------------------------------------------------
// Writing

void keyassign_write()
{
    if (!settings_archive) return;
    if (keys_broken_text) {
        // The defaults stand in for a broken record only while the user
        // leaves the keys alone: the record stays as it was.
        if (!keys_changed) return;
        // The copy must be stored before "/keyassign" is replaced. If that fails, the text stays
        // in memory and a later call tries again.
        if (settings_blob_write(keys_broken_text, keys_broken_size, KEYREC_KEPT) != 0) return;
        mem_free(keys_broken_text);
        keys_broken_text = nullptr;
    }
    // The kept lines first, then the table's entries (replacing a kept line
    // of the same name where it stands).
    PropertySet* set = propset_create();
    if (!set) return;
    // The whole set is built before anything is stored, so a failure on the way leaves the old
    // "/keyassign" in place.
    bool ok = true;
    if (keys_unknown)
        for (PropertyEntry* e = keys_unknown->first; e && ok; e = e->next_in_order)
            ok = e->kind == 'A' && propset_set_str(set, e->name, (const char*)e->value.p) == 0;
    for (u32 i = 0; i < KEY_TABLE_SIZE && ok; i++) {
        const u32 entry = key_table[i];
        if (!(entry & KEY_ASSIGNED)) continue;
        const MessageEntry* t = msgtab_entry(entry & KEY_COMMAND_MASK);
        if (!t || !t->key || !command_entry(entry & KEY_COMMAND_MASK)) continue;
        char name[8], value[80];
        // The index is below 2048, so four digits are enough. Plain X held for the colour exchange
        // is written as "0058" with the value "01:Color_ExchgFgBg".
        snprintf(name, sizeof name, "%04X", i);
        int n = snprintf(value, sizeof value, "%02X:", (i < 256 && (entry & KEY_HOLD)) ? 1u : 0u);
        // Text keys are ASCII; at most 63 bytes of one are written.
        for (const wchar_t* k = t->key; *k && n < 3 + 63; k++) value[n++] = (char)*k;
        // At most 3 + 63 characters and the terminator, 67 in all, so the 80 are not exceeded.
        value[n] = 0;
        ok = propset_set_str(set, name, value) == 0;
    }
    if (ok) {
        size_t total = 0;
        // The 2 is for '=' and the line feed: the X line above takes 4 + 18 + 2 = 24 bytes.
        for (PropertyEntry* e = set->first; e; e = e->next_in_order)
            total += strlen(e->name) + strlen((const char*)e->value.p) + 2;
        // One byte more for the terminator snprintf adds after the last line; pos leaves it out,
        // so it isn't stored.
        char* text = (char*)mem_alloc(total + 1);
        if (text) {
            size_t pos = 0;
            for (PropertyEntry* e = set->first; e; e = e->next_in_order)
                pos += (size_t)snprintf(text + pos, total + 1 - pos, "%s=%s\n", e->name, (const char*)e->value.p);
            settings_blob_write(text, (u32)pos, "/keyassign");
            mem_free(text);
        }
    }
    propset_free(&set);
}
