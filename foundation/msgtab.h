// Message tables: every user-visible text is reached through a StringId.
// Four process-wide slots hold installed tables; bits 16-17 of the identifier
// pick the slot (2 the application, 3 the framework), bits 0-15 the entry.
#pragma once

#include "foundation/base.h"

// Text source record; arrays end with a record whose key is null.
struct MessageRecord {
    const wchar_t* key;
    const wchar_t* text;
    u32 id;     // a StringId
    u32 extra;  // a character code some entries carry (menu mnemonics, hot keys), else 0
};

struct MessageEntry {
    MessageEntry* next;  // next entry of the same hash bucket
    // Entry 0 is never a text: it holds the table's entry count instead.
    union {
        const wchar_t* primary;
        size_t count;
    };
    const wchar_t* secondary;
    const wchar_t* key;
    u32 hash;
    u32 id;
    u32 extra;
};

struct MessageTable {
    MessageEntry* entries;
    MessageEntry** buckets;  // 2^bits chains
    u32 bits;
};

// Builds a table of count entries and 2^bits buckets from the primary records
// and, when given, the secondary ones (descriptions); null when out of memory.
MessageTable* msgtab_build(const MessageRecord* primary, const MessageRecord* secondary, u32 count, u32 bits);
void msgtab_free(MessageTable* table);
// Exact, case-sensitive key lookup; null when absent.
MessageEntry* msgtab_find(const MessageTable* table, const wchar_t* key);
// Installs the table's entries in slot 0..3, or empties the slot for null.
void msgtab_install(u32 slot, const MessageTable* table);
// The entry array installed in a slot, or null.
MessageEntry* msgtab_slot(u32 slot);
// Null for 0, an empty slot or an entry number beyond the table.
MessageEntry* msgtab_entry(StringId id);
// The primary text, or null (also for an entry number without a text).
const wchar_t* msgtab_text(StringId id);

// The framework's own texts, ended by a null key.
const MessageRecord* msgtab_framework_texts(bool japanese);

// Builds the framework table in the process language (exactly "ja" selects
// Japanese, anything else English; null counts as English) and installs it in
// slot 3. Returns 0; a table that cannot be built leaves slot 3 empty. Later
// calls return 0 at once.
ErrorCode lang_init(const wchar_t* lang);
void lang_exit();
