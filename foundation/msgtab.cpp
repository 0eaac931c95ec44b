/*
 * Turns arrays of text records into tables that are reached by number or by key. Building places
 * each record at the entry given by the low 16 bits of its identifier and chains it into a hash
 * bucket for key lookup. Lookup by identifier goes through four process-wide slots, which hold
 * bare entry arrays, so the bound is read from entry 0. Strings are not copied, so the records'
 * texts must outlive the table.
 */
#include "foundation/msgtab.h"

#include "foundation/hash.h"

#include <cstdlib>
#include <cwchar>

namespace {

MessageEntry* g_slots[4];
MessageTable* g_framework;
bool g_lang_started;

u32 key_hash(const wchar_t* key) { return hash_bytes(key, 2 * wcslen(key), 0); }

// A duplicate key stays out of the index so the first entry stays findable.
void index_insert(MessageTable* t, MessageEntry* e)
{
    MessageEntry** link = &t->buckets[hash_fold(e->hash, t->bits)];
    for (; *link; link = &(*link)->next)
        if ((*link)->hash == e->hash && wcscmp((*link)->key, e->key) == 0) return;
    e->next = nullptr;
    *link = e;
}

} // namespace

MessageTable* msgtab_build(const MessageRecord* primary, const MessageRecord* secondary, u32 count, u32 bits)
{
    if (count == 0 || bits == 0 || bits > 31) return nullptr;
    MessageTable* t = (MessageTable*)calloc(1, sizeof(MessageTable));
    if (!t) return nullptr;
    t->bits = bits;
    t->entries = (MessageEntry*)calloc(count, sizeof(MessageEntry));
    t->buckets = (MessageEntry**)calloc((size_t)1 << bits, sizeof(MessageEntry*));
    if (!t->entries || !t->buckets) {
        msgtab_free(t);
        return nullptr;
    }
    // Entry 0 is never a text: its identifier number 0 is skipped along with
    // the numbers that do not fit.
    for (const MessageRecord* r = primary; r && r->key; r++) {
        u32 n = r->id & 0xFFFF;
        if (n == 0 || n >= count) continue;
        MessageEntry* e = &t->entries[n];
        e->primary = r->text;
        e->key = r->key;
        e->id = r->id;
        e->extra = r->extra;
        e->hash = key_hash(r->key);
        index_insert(t, e);
    }
    // A secondary record normally just adds its text. One whose number has no primary record also
    // supplies the key, so it can be found although its primary text stays null.
    for (const MessageRecord* r = secondary; r && r->key; r++) {
        u32 n = r->id & 0xFFFF;
        if (n == 0 || n >= count) continue;
        MessageEntry* e = &t->entries[n];
        e->secondary = r->text;
        if (!e->key) {
            e->key = r->key;
            e->id = r->id;
            e->extra = r->extra;
            e->hash = key_hash(r->key);
            index_insert(t, e);
        }
    }
    t->entries[0].count = count;
    return t;
}

// Also takes a half-built table, since free accepts null. An installed table must leave its slot
// first, or the slot would keep pointing at freed entries.
void msgtab_free(MessageTable* table)
{
    if (!table) return;
    free(table->entries);
    free(table->buckets);
    free(table);
}

MessageEntry* msgtab_find(const MessageTable* table, const wchar_t* key)
{
    if (!table || !key) return nullptr;
    u32 h = key_hash(key);
    for (MessageEntry* e = table->buckets[hash_fold(h, table->bits)]; e; e = e->next)
        if (e->hash == h && wcscmp(e->key, key) == 0) return e;
    return nullptr;
}

void msgtab_install(u32 slot, const MessageTable* table) { g_slots[slot & 3] = table ? table->entries : nullptr; }

MessageEntry* msgtab_slot(u32 slot) { return g_slots[slot & 3]; }

MessageEntry* msgtab_entry(StringId id)
{
    if (id == 0) return nullptr;
    MessageEntry* entries = g_slots[(id >> 16) & 3];
    // For 0x3004C the slot is 3 and n is 76, the last entry of a table of 77.
    u32 n = id & 0xFFFF;
    // An identifier beyond the installed table would read outside it.
    if (!entries || n == 0 || n >= entries[0].count) return nullptr;
    return &entries[n];
}

const wchar_t* msgtab_text(StringId id)
{
    MessageEntry* e = msgtab_entry(id);
    return e ? e->primary : nullptr;
}

ErrorCode lang_init(const wchar_t* lang)
{
    // A later call with another language changes nothing until lang_exit has run.
    if (g_lang_started) return 0;
    // Set before the build, so a failed build is not tried again by the next call.
    g_lang_started = true;
    bool japanese = lang && wcscmp(lang, L"ja") == 0;
    // 77 entries: the identifiers run to 0x3004C.
    g_framework = msgtab_build(msgtab_framework_texts(japanese), nullptr, 77, 8);
    msgtab_install(3, g_framework);
    return 0;
}

void lang_exit()
{
    if (!g_lang_started) return;
    msgtab_install(3, nullptr);
    msgtab_free(g_framework);
    g_framework = nullptr;
    g_lang_started = false;
}
