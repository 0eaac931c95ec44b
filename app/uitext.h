// The application's texts in English and Japanese, installed as message
// table slot 2 so that a StringId 0x2NNNN reads application text NNNN.
#pragma once

#include "foundation/msgtab.h"

// Slots of the built table and its hash size (2^10 buckets).
#define UITEXT_SLOTS 2120u
#define UITEXT_HASH_BITS 10u

// The English texts and descriptions; the Japanese texts supplied so far
// (key and text). A Japanese text not supplied shows its English text.
extern const MessageRecord uitext_en[];
extern const MessageRecord uitext_en_descriptions[];
extern const MessageRecord uitext_ja[];

// Whether a language code selects the Japanese texts: exactly "ja".
bool ui_lang_is_japanese(const wchar_t* lang);
// Builds the table of proc_env.lang and installs it in slot 2. 0, or -1
// when it cannot be built.
int ui_string_table_init();
void ui_string_table_term();
// The built table of one language, not installed (null when out of memory),
// with the number of its texts that had no text of that language.
MessageTable* ui_string_table_build(bool japanese, u32* missing);
void ui_string_table_free(MessageTable* table);
// The entry of the installed table with this key, or null.
MessageEntry* ui_text_find_key(const wchar_t* key);
// The id of a key in the installed table, 0 when absent.
StringId ui_text_id(const wchar_t* key);
// The installed text of a key, or the key itself when it has none.
const wchar_t* ui_text(const wchar_t* key);
