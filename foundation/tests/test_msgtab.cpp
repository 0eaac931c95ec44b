/*
 * Checks the message tables through their public calls: which language a start selects, what a
 * lookup by number or by key returns, and how a table is built from records. An id such as 0x30001
 * names a slot in its high part, 3, and an entry in its low 16 bits, 1. The language state is
 * global to the process, so the tests that need the framework texts hold a LangScope around their
 * lookups. A table made by msgtab_build can be searched by key at once, but its numbers are
 * reachable only while it is installed in a slot.
 */
#include <gtest/gtest.h>

#include "foundation/msgtab.h"
#include "foundation/proc.h"
#include "foundation/sys.h"

#include <windows.h>

#include <cwchar>
#include <set>
#include <string>

namespace {

// Ties lang_init to lang_exit. A second start does not switch the language, so one scope must end
// before the next begins, or the new language would be ignored.
struct LangScope {
    explicit LangScope(const wchar_t* lang) { lang_init(lang); }
    ~LangScope() { lang_exit(); }
};

// Counts up to the record with a null key, which ends the list and is not counted itself.
size_t record_count(const MessageRecord* r)
{
    size_t n = 0;
    while (r[n].key) n++;
    return n;
}

} // namespace

TEST(Lang, OnlyExactLowerCaseJaSelectsJapanese)
{
    const wchar_t* english[] = {L"JA", L"Ja", L"en", L"ja ", L"", nullptr};
    for (const wchar_t* lang : english) {
        // Destroyed at the end of each pass, so the next lang_init starts from a stopped state.
        LangScope scope(lang);
        ASSERT_NE(msgtab_text(0x30001), nullptr);
        EXPECT_STREQ(msgtab_text(0x30001), L"Insufficient memory.") << (lang ? lang : L"(null)");
    }
    LangScope scope(L"ja");
    EXPECT_STREQ(msgtab_text(0x30001), L"メモリが不足しています。");
    EXPECT_STREQ(msgtab_text(0x3003F), L"はい");
    // Started once: a second call does not switch the language.
    EXPECT_EQ(lang_init(L"en"), 0u);
    EXPECT_STREQ(msgtab_text(0x3003F), L"はい");
}

TEST(Lang, MissingTextsAreNull)
{
    LangScope scope(L"en");
    EXPECT_EQ(msgtab_text(0), nullptr);
    EXPECT_EQ(msgtab_text(0x10001), nullptr);  // slot 1 is empty
    EXPECT_EQ(msgtab_text(0x20001), nullptr);  // so is slot 2 here
    EXPECT_EQ(msgtab_text(0x30026), nullptr);  // an unused number
    // The table's count is 77 (0x4D), so the last valid number is 0x4C.
    EXPECT_EQ(msgtab_text(0x3004D), nullptr);  // beyond the table
    EXPECT_EQ(msgtab_text(0x3FFFF), nullptr);
    // Number 0 is the entry that holds the count, not a text.
    EXPECT_EQ(msgtab_text(0x30000), nullptr);
    // An error code carrying a text reaches the same entry.
    EXPECT_STREQ(msgtab_text(ERR_NOMEM & 0x3FFFF), L"Insufficient memory.");
    // The scope's destructor calls lang_exit again after this, so a repeated exit has to be
    // harmless.
    lang_exit();
    EXPECT_EQ(msgtab_text(0x30001), nullptr);
}

TEST(FrameworkTexts, BothLanguagesShareKeysIdsAndExtras)
{
    const MessageRecord* en = msgtab_framework_texts(false);
    const MessageRecord* ja = msgtab_framework_texts(true);
    // Both lengths are asserted first, because the loop below indexes 75 records in each list
    // without looking for the end mark.
    ASSERT_EQ(record_count(en), 75u);
    ASSERT_EQ(record_count(ja), 75u);
    std::set<std::wstring> keys;
    for (size_t i = 0; i < 75; i++) {
        EXPECT_STREQ(en[i].key, ja[i].key);
        EXPECT_EQ(en[i].id, ja[i].id);
        EXPECT_EQ(en[i].extra, ja[i].extra);
        EXPECT_NE(en[i].id, 0x30026u);
        // 0x30001 to 0x3004C spans 76 numbers; leaving out 0x30026 gives the 75 records.
        EXPECT_TRUE(en[i].id >= 0x30001u && en[i].id <= 0x3004Cu);
        if (i) {
            EXPECT_GT(en[i].id, en[i - 1].id);
        }
        EXPECT_GT(wcslen(ja[i].text), 0u);
        // The set drops repeated keys, so a final size of 75 shows that no two records share one.
        keys.insert(en[i].key);
    }
    EXPECT_EQ(keys.size(), 75u);
}

TEST(FrameworkTexts, InstalledTableReachesEveryRecordByIdAndKey)
{
    const struct {
        const wchar_t* lang;
        bool japanese;
    } langs[] = {{L"en", false}, {L"ja", true}};
    for (auto& l : langs) {
        LangScope scope(l.lang);
        const MessageRecord* r = msgtab_framework_texts(l.japanese);
        MessageEntry* slot = msgtab_slot(3);
        ASSERT_NE(slot, nullptr);
        // One more than the highest number, 0x4C (76), because entry 0 is taken by the count.
        EXPECT_EQ(slot[0].count, 77u);
        for (; r->key; r++) {
            // Compares pointers, not characters: the table must hand out the record's own string.
            EXPECT_EQ(msgtab_text(r->id), r->text);
            MessageEntry* e = msgtab_entry(r->id);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->extra, r->extra);
            EXPECT_STREQ(e->key, r->key);
        }
    }
}

TEST(FrameworkTexts, SpotChecksOfTheEnglishTexts)
{
    LangScope scope(L"en");
    EXPECT_STREQ(msgtab_text(0x30019), L"[Vdfile] The file pointer cannot be set to the specified position.");
    EXPECT_STREQ(msgtab_text(0x30027), L"[BMP File] File contents is lacked.");
    EXPECT_STREQ(msgtab_text(0x30046),
                 L"Cannot shutdown or logoff while a dialog box is opening.\nPlease close the dialog and retry "
                 L"shutdown or logoff.");
    EXPECT_STREQ(msgtab_text(0x3004C), L"Select All");
    EXPECT_EQ(msgtab_entry(0x3004C)->extra, 0x61u);
    EXPECT_EQ(msgtab_entry(0x30047)->extra, 0x75u);
    EXPECT_EQ(msgtab_entry(0x30046)->extra, 0u);
}

TEST(MessageTable, BuildFindAndSecondaryTexts)
{
    // The low part of the id picks the entry: 0x20002 fills entries[2]. The record with a null key
    // ends the list.
    static const MessageRecord primary[] = {
        {L"One", L"first", 0x20001, 0},
        {L"Two", L"second", 0x20002, 'w'},
        {L"One", L"duplicate", 0x20003, 0},      // same key: stays out of the index
        {L"TooFar", L"skipped", 0x20009, 0},     // number not below the count
        {nullptr, nullptr, 0, 0},
    };
    static const MessageRecord secondary[] = {
        {L"Two", L"tip of two", 0x20002, 0},
        {L"Four", L"tip only", 0x20004, 0},      // no primary: takes key and index
        {nullptr, nullptr, 0, 0},
    };
    // One bucket bit forces chains, so lookups walk them.
    MessageTable* t = msgtab_build(primary, secondary, 8, 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->entries[0].count, 8u);
    // Of the two records named One, the first keeps the key, so the search gives entry 1 and not
    // entry 3.
    EXPECT_EQ(msgtab_find(t, L"One"), &t->entries[1]);
    EXPECT_EQ(msgtab_find(t, L"one"), nullptr);
    EXPECT_EQ(msgtab_find(t, L"TooFar"), nullptr);
    EXPECT_EQ(msgtab_find(t, L"Four"), &t->entries[4]);
    EXPECT_EQ(t->entries[4].primary, nullptr);
    EXPECT_STREQ(t->entries[4].secondary, L"tip only");
    EXPECT_STREQ(t->entries[2].secondary, L"tip of two");
    EXPECT_STREQ(t->entries[3].primary, L"duplicate");

    msgtab_install(2, t);
    EXPECT_STREQ(msgtab_text(0x20002), L"second");
    EXPECT_STREQ(msgtab_text(0x20003), L"duplicate");  // still reachable by number
    EXPECT_EQ(msgtab_text(0x20005), nullptr);
    EXPECT_EQ(msgtab_text(0x20008), nullptr);
    // Emptying the slot comes before msgtab_free, so no lookup by number can reach the freed
    // table.
    msgtab_install(2, nullptr);
    EXPECT_EQ(msgtab_text(0x20002), nullptr);
    msgtab_free(t);
    msgtab_free(nullptr);
}

// The program ini's language: a value is taken as it stands (the table rule
// above then decides), a missing key or file follows whether the system can
// show Japanese.
TEST(Lang, ProgramIniLanguageAndItsDefault)
{
    wchar_t dir[MAX_PATH], ini[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    int n = 0;
    // One row of input and expected result. The wlcid rows write a file without a lang key, so
    // their result follows shows_japanese just as with no file.
    struct Case {
        const wchar_t* key;   // null: no file; else the [locale] key written
        const wchar_t* value;
        bool shows_japanese;
        const wchar_t* expect;
    } cases[] = {
        {nullptr, nullptr, true, L"ja"},
        {nullptr, nullptr, false, L"en"},
        {L"wlcid", L"1041", true, L"ja"},
        {L"wlcid", L"1041", false, L"en"},
        {L"lang", L"ja", false, L"ja"},
        {L"lang", L"JA", true, L"JA"},
        {L"lang", L"", true, L""},
        {L"lang", L"en", true, L"en"},
    };
    for (const Case& c : cases) {
        // A file of its own for every case: the system caches ini files.
        swprintf(ini, MAX_PATH, L"%snev_lang_%lu_%d.ini", dir, GetCurrentProcessId(), n++);
        // Rows with a null key skip the write, which leaves the path without a file.
        if (c.key) ASSERT_TRUE(WritePrivateProfileStringW(L"locale", c.key, c.value, ini));
        // No row expects the question mark, so a call that left the buffer untouched would fail.
        wchar_t lang[16] = L"?";
        proc_read_lang(ini, c.shows_japanese, lang);
        EXPECT_STREQ(lang, c.expect) << (c.key ? c.key : L"(no file)") << c.shows_japanese;
        DeleteFileW(ini);
    }
}

