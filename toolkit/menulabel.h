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
