/*
 * Builds one message table from static key and text records and serves lookups by key from it.
 * Temporary record arrays merge the English texts with the Japanese ones, the table is built from
 * them, and the arrays are then freed. Init must succeed before the lookups have a table to
 * search, and the same table is shared with the message system through slot 2.
 */
#include "app/uitext.h"

#include "document/locks.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "history/layerlife.h"

#include <wchar.h>

static MessageTable* uitext_table;

// The comparison is exact, so "JA", "ja-JP" and null all select English.
bool ui_lang_is_japanese(const wchar_t* lang) { return lang && wcscmp(lang, L"ja") == 0; }

static const wchar_t* uitext_lookup(const MessageRecord* records, const wchar_t* key)
{
    for (const MessageRecord* r = records; r->key; r++)
        if (wcscmp(r->key, key) == 0) return r->text;
    return nullptr;
}

// The English text of a record, also for the texts their owners keep.
static const wchar_t* uitext_english(const MessageRecord* r)
{
    // The record's own text wins, then the layer notices, then the layer operation notices; null
    // when none has the key.
    if (r->text) return r->text;
    if (const wchar_t* t = uitext_lookup(layer_notice_texts, r->key)) return t;
    return uitext_lookup(layerop_notice_texts, r->key);
}

static u32 uitext_count(const MessageRecord* records)
{
    u32 n = 0;
    while (records[n].key) n++;
    return n;
}

// A copy of the English records (with the end record) whose texts are those
// of the language; *missing counts the Japanese texts taken from English.
static MessageRecord* uitext_records(const MessageRecord* english, bool japanese, u32* missing)
{
    u32 n = uitext_count(english);
    // One zeroed record more than the count: the last keeps a null key, which ends every scan of
    // the copy.
    auto* out = (MessageRecord*)mem_alloc_zero((n + 1) * sizeof(MessageRecord));
    if (!out) return nullptr;
    for (u32 i = 0; i < n; i++) {
        out[i] = english[i];
        // Only the main table borrows texts from the notice tables; descriptions keep their own.
        out[i].text = english == uitext_en ? uitext_english(&english[i]) : english[i].text;
        if (!japanese) continue;
        if (const wchar_t* t = uitext_lookup(uitext_ja, english[i].key)) out[i].text = t;
        else (*missing)++;
    }
    return out;
}

MessageTable* ui_string_table_build(bool japanese, u32* missing)
{
    u32 lost = 0;
    MessageRecord* primary = uitext_records(uitext_en, japanese, &lost);
    MessageRecord* secondary = uitext_records(uitext_en_descriptions, japanese, &lost);
    MessageTable* table = nullptr;
    // Either copy may be null after a failed allocation; no table is built then, but the other
    // copy is still freed below.
    if (primary && secondary) table = msgtab_build(primary, secondary, UITEXT_SLOTS, UITEXT_HASH_BITS);
    // The table keeps the key and text pointers, not the records.
    mem_free_nullable(primary);
    mem_free_nullable(secondary);
    if (missing) *missing = lost;
    return table;
}

void ui_string_table_free(MessageTable* table) { msgtab_free(table); }

int ui_string_table_init()
{
    MessageTable* table = ui_string_table_build(ui_lang_is_japanese(proc_env.lang), nullptr);
    if (!table) return -1;
    uitext_table = table;
    msgtab_install(2, table);
    return 0;
}

void ui_string_table_term()
{
    // The slot is cleared before the table is freed, so it never points at released memory.
    msgtab_install(2, nullptr);
    msgtab_free(uitext_table);
    uitext_table = nullptr;
}

MessageEntry* ui_text_find_key(const wchar_t* key) { return msgtab_find(uitext_table, key); }

StringId ui_text_id(const wchar_t* key)
{
    MessageEntry* e = ui_text_find_key(key);
    return e ? e->id : 0;
}

const wchar_t* ui_text(const wchar_t* key)
{
    MessageEntry* e = ui_text_find_key(key);
    // An entry without a text also falls back to the key, so the caller's own pointer may come
    // back.
    return e && e->primary ? e->primary : key;
}
