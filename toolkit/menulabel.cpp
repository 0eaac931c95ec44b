/*
 * Builds label texts with a marked mnemonic and names keys for display. A label comes from a
 * message entry, whose extra character is the mnemonic and is marked in the text or added behind
 * it. Key names come from four tables, long and short in English and Japanese, built once on first
 * use and then only read. The program's language picks the table at each call, and key_name_append
 * puts the modifier prefix before the long name.
 */
#include "toolkit/menulabel.h"

#include <cwctype>
#include <cwchar>

#include "foundation/msgtab.h"
#include "foundation/procenv.h"

// Appends to sb and returns the mnemonic in upper case, or 0 when the entry is null or has none.
u32 menu_label(WStrBuilder* sb, const MessageEntry* entry)
{
    const wchar_t* text = entry ? entry->primary : nullptr;
    u32 m = entry ? (u32)towupper((wint_t)entry->extra) : 0;
    if (!m) {
        wsb_append(sb, text ? text : L"(null)");
        return 0;
    }
    wchar_t mark[2] = {(wchar_t)m, 0};
    // With no text to mark, the character stands alone in brackets, without an ampersand.
    if (!text || !*text) {
        wsb_appendf(sb, L"(%s)", mark);
        return m;
    }
    // The first match counts, whatever its case: "Exit" with the mnemonic X becomes "E&xit".
    for (const wchar_t* p = text; *p; p++)
        if ((u32)towupper((wint_t)*p) == m) {
            wsb_append_n(sb, text, (size_t)(p - text));
            wsb_append(sb, L"&");
            wsb_append(sb, p);
            return m;
        }
    // The tail that stays behind the mark: trailing spaces are dropped, then a
    // final ":" or " ..." is kept after it.
    size_t end = wcslen(text);
    while (end && text[end - 1] == L' ') end--;
    // With the mnemonic Q, "Name:" becomes "Name(&Q):" and "Open ..." becomes "Open(&Q) ...". Dots
    // without the space before them are not split off, so "Open..." gives "Open...(&Q)".
    size_t cut = end;
    if (cut >= 1 && text[cut - 1] == L':') cut--;
    else if (cut >= 4 && wcsncmp(text + cut - 4, L" ...", 4) == 0) cut -= 4;
    wsb_append_n(sb, text, cut);
    wsb_appendf(sb, L"(&%s)", mark);
    wsb_append_n(sb, text + cut, end - cut);
    return m;
}

// ---- key names ----

namespace {

// The four tables by virtual key: long English, long Japanese, short English,
// short Japanese; null where a key has no name.
struct KeyNames {
    // Each pointer leads to a literal or into generated below, so a copy of the struct would still
    // point into the original.
    const wchar_t* names[4][256];
    wchar_t generated[256][4][16]; // digits, letters, function keys, number pad
};

struct KeyRow {
    u32 vk;
    const wchar_t* text[4];
};

// The Japanese tables name the punctuation keys by the Japanese layout.
constexpr KeyRow key_rows[] = {
    {0x08, {L"BackSpace", L"BackSpace", L"Bs", L"Bs"}},
    {0x09, {L"Tab", L"Tab", L"Tab", L"Tab"}},
    {0x0D, {L"Enter", L"Enter", L"Ent", L"Ent"}},
    {0x1B, {L"Esc", L"Esc", L"Esc", L"Esc"}},
    {0x20, {L"Space", L"Space", L"Spc", L"Spc"}},
    {0x21, {L"PageUp", L"PageUp", L"PgUp", L"PgUp"}},
    {0x22, {L"PageDown", L"PageDown", L"PgDn", L"PgDn"}},
    {0x23, {L"End", L"End", L"End", L"End"}},
    {0x24, {L"Home", L"Home", L"Home", L"Home"}},
    {0x25, {L"Left", L"\u2190", L"\u2190", L"\u2190"}},
    {0x26, {L"Up", L"\u2191", L"\u2191", L"\u2191"}},
    {0x27, {L"Right", L"\u2192", L"\u2192", L"\u2192"}},
    {0x28, {L"Down", L"\u2193", L"\u2193", L"\u2193"}},
    {0x2D, {L"Insert", L"Insert", L"Ins", L"Ins"}},
    {0x2E, {L"Delete", L"Delete", L"Del", L"Del"}},
    {0x5D, {L"Menu", L"Menu", L"Menu", L"Menu"}},
    {0x6A, {L"NumPad: *", L"\u30C6\u30F3\u30AD\u30FC: *", L"NP:*", L"#*"}},
    {0x6B, {L"NumPad: +", L"\u30C6\u30F3\u30AD\u30FC: +", L"NP:+", L"#+"}},
    {0x6C, {L"NumPad: Enter", L"\u30C6\u30F3\u30AD\u30FC: Enter", L"NP:Ent", L"#Ent"}},
    {0x6D, {L"NumPad: -", L"\u30C6\u30F3\u30AD\u30FC: -", L"NP:-", L"#-"}},
    {0x6E, {L"NumPad: .", L"\u30C6\u30F3\u30AD\u30FC: .", L"NP:.", L"#."}},
    {0x6F, {L"NumPad: /", L"\u30C6\u30F3\u30AD\u30FC: /", L"NP:/", L"#/"}},
    {0xBA, {L";", L":", L";", L":"}},
    {0xBB, {L"=", L";", L"=", L";"}},
    {0xBC, {L",", L",", L",", L","}},
    {0xBD, {L"-", L"-", L"-", L"-"}},
    {0xBE, {L".", L".", L".", L"."}},
    {0xBF, {L"/", L"/", L"/", L"/"}},
    {0xC0, {L"`", L"@", L"`", L"@"}},
    {0xDB, {L"[", L"[", L"[", L"["}},
    {0xDC, {L"\\", L"\\", L"\\", L"\\"}},
    {0xDD, {L"]", L"]", L"]", L"]"}},
    {0xDE, {L"'", L"^", L"'", L"^"}},
    {0xE2, {L"_", L"_", L"_", L"_"}},
};

KeyNames* key_names_make()
{
    // Static, because the name pointers handed out must stay valid for the whole run.
    static KeyNames k{};
    // For keys named alike in all four tables.
    auto same = [](u32 vk, const wchar_t* format, u32 n) {
        for (int t = 0; t < 4; t++) {
            wsb_format(k.generated[vk][t], 16, format, n);
            k.names[t][vk] = k.generated[vk][t];
        }
    };
    // Digit and letter keys have their character codes as virtual keys; function keys run from
    // 0x70, so 0x74 becomes "F5".
    for (u32 d = 0; d < 10; d++) same(0x30 + d, L"%c", L'0' + d);
    for (u32 c = 0; c < 26; c++) same(0x41 + c, L"%c", L'A' + c);
    for (u32 f = 0; f < 24; f++) same(0x70 + f, L"F%u", f + 1);
    for (u32 d = 0; d < 10; d++) {
        const u32 vk = 0x60 + d;
        // In table order. Key 0x67 becomes "NumPad: 7" in the long English table, "NP:7" in the
        // short English one and "#7" in the short Japanese one.
        const wchar_t* formats[4] = {L"NumPad: %u", L"\u30C6\u30F3\u30AD\u30FC: %u", L"NP:%u", L"#%u"};
        for (int t = 0; t < 4; t++) {
            wsb_format(k.generated[vk][t], 16, formats[t], d);
            k.names[t][vk] = k.generated[vk][t];
        }
    }
    // Keys that neither the loops nor these rows name keep the null of the zeroed tables.
    for (const KeyRow& row : key_rows)
        for (int t = 0; t < 4; t++) k.names[t][row.vk] = row.text[t];
    return &k;
}

const wchar_t* key_name_of(u32 table, u32 vk)
{
    // The tables are made by the first call. A virtual key of 256 or more gives null, but table is
    // not checked and must be 0 to 3.
    static KeyNames* names = key_names_make();
    return vk < 256 ? names->names[table][vk] : nullptr;
}

// Index = modifier bits.
constexpr const wchar_t* prefix_compact[8] = {L"",          L"Shift+",     L"Ctrl+",     L"Shift+Ctrl+",
                                              L"Alt+",      L"Shift+Alt+", L"Ctrl+Alt+", L"Shift+Ctrl+Alt+"};
// Bit 1 is Shift, 2 is Ctrl and 4 is Alt, so index 6 is Ctrl with Alt.
constexpr const wchar_t* prefix_spaced[8] = {L"",           L"Shift + ",       L"Ctrl + ",
                                             L"Shift + Ctrl + ", L"Alt + ",    L"Shift + Alt + ",
                                             L"Ctrl + Alt + ",   L"Shift + Ctrl + Alt + "};

} // namespace

// Only the exact code "ja" selects the Japanese tables; any other language gets the English ones.
bool key_names_japanese() { return wcscmp(proc_env.lang, L"ja") == 0; }

const wchar_t* key_long_name(u32 vk) { return key_name_of(key_names_japanese() ? 1 : 0, vk); }

const wchar_t* key_short_name(u32 vk) { return key_name_of(key_names_japanese() ? 3 : 2, vk); }

void key_name_append(WStrBuilder* sb, u32 style, u32 modifiers, u32 vk)
{
    // Keeps the index inside the eight prefixes. The style matters only when a modifier is left:
    // with Ctrl and the S key, KEY_NAME_COMPACT_SPACE gives "Ctrl+ S".
    modifiers &= 7;
    if (modifiers) {
        if (style == KEY_NAME_SPACED) {
            wsb_append(sb, prefix_spaced[modifiers]);
            wsb_append(sb, L" ");
        } else {
            wsb_append(sb, prefix_compact[modifiers]);
            if (style == KEY_NAME_COMPACT_SPACE) wsb_append(sb, L" ");
        }
    }
    wsb_append(sb, key_long_name(vk));
}

// Returns a constant string that the caller must not free; it is empty without modifiers.
const wchar_t* key_prefix_compact(u32 modifiers) { return prefix_compact[modifiers & 7]; }
