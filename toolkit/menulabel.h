// The caption of a message-table entry with its mnemonic marked by "&", as
// menus and the layout's text-bearing controls show it.
#pragma once

#include "foundation/base.h"
#include "foundation/wsb.h"

struct MessageEntry;

// Appends the entry's text with the mnemonic (MessageEntry::extra, upper-
// cased) marked: "&" before the first character equal to it ignoring case;
// otherwise "(&M)" before the tail, a final ":" or " ..." staying after it;
// "(M)" alone for an entry without text; the text unchanged without a
// mnemonic, "(null)" for no text. Returns the upper-case mnemonic or 0.
u32 menu_label(WStrBuilder* sb, const MessageEntry* entry);

// ---- key names ----

// Key-name styles of key_name_append.
#define KEY_NAME_COMPACT 0      // "Ctrl+S"
#define KEY_NAME_COMPACT_SPACE 1 // "Ctrl+ S"
#define KEY_NAME_SPACED 2       // "Ctrl +  S"

// Modifier bits of accelerator tables and key names.
#define KEY_MOD_SHIFT 1u
#define KEY_MOD_CTRL 2u
#define KEY_MOD_ALT 4u

// Appends a key combination: with modifiers, style 2 writes the spaced
// prefix and one more space, style 1 the compact prefix and a space, style 0
// the compact prefix alone; then the key's name in the current language
// (nothing for a key without one).
void key_name_append(WStrBuilder* sb, u32 style, u32 modifiers, u32 vk);
// The short name of a key in the current language, or null.
const wchar_t* key_short_name(u32 vk);
// The long name, or null.
const wchar_t* key_long_name(u32 vk);
// The current language is Japanese (the process language is exactly "ja").
bool key_names_japanese();
// The compact modifier prefix ("Shift+Ctrl+") of the modifier bits.
const wchar_t* key_prefix_compact(u32 modifiers);
