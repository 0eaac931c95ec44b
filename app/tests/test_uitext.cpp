// The application text tables: language choice, the built table's slots,
// ids and keys in both languages, and the texts other subsystems keep.
#include <gtest/gtest.h>

#include <cwchar>
#include <set>
#include <string>

#include "app/uitext.h"
#include "document/locks.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"
#include "history/layerlife.h"

namespace {

struct Installed {
    explicit Installed(const wchar_t* lang)
    {
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), lang);
        ok = ui_string_table_init() == 0;
    }
    ~Installed() { ui_string_table_term(); }
    bool ok;
};

struct TableScope {
    explicit TableScope(bool japanese) : table(ui_string_table_build(japanese, &missing)) {}
    ~TableScope() { ui_string_table_free(table); }
    u32 missing = 0;
    MessageTable* table;
};

class UiText : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mem_init(), 0); }
};

} // namespace

// Only exactly "ja" installs the Japanese texts; the keys resolve in both.
TEST_F(UiText, LanguageChoiceInstallsSlotTwo)
{
    const struct {
        const wchar_t* lang;
        bool japanese;
    } cases[] = {{L"ja", true}, {L"en", false}, {L"", false}, {L"JA", false}, {L"ja-JP", false}};
    for (const auto& c : cases) {
        Installed scope(c.lang);
        ASSERT_TRUE(scope.ok) << c.lang;
        MessageEntry* undo = ui_text_find_key(L"Edit_Undo");
        ASSERT_NE(undo, nullptr) << c.lang;
        EXPECT_EQ(undo->id, 0x200D8u);
        EXPECT_STREQ(msgtab_text(0x200D8), c.japanese ? L"元に戻す" : L"Undo") << c.lang;
        EXPECT_STREQ(msgtab_text(0x20232), L"Marblique NEV Ver.2 (64bit) Alpha.2026.11.29b") << c.lang;
        EXPECT_EQ(ui_text_find_key(L"App_Title")->id, 131634u);
    }
    // Removed again: nothing resolves through slot 2.
    EXPECT_EQ(msgtab_text(0x200D8), nullptr);
    EXPECT_EQ(ui_text_find_key(L"Edit_Undo"), nullptr);
}

// 2120 slots; every record's id lies in 0x20001..0x20846, is used once and
// resolves through slot 2 to its own key; both languages have the same keys,
// ids and access letters, and every key has a text.
TEST_F(UiText, BothTablesShareKeysAndIdsAndResolveById)
{
    TableScope en(false), ja(true);
    ASSERT_NE(en.table, nullptr);
    ASSERT_NE(ja.table, nullptr);
    EXPECT_EQ(en.table->entries[0].count, (size_t)UITEXT_SLOTS);
    EXPECT_EQ(ja.table->entries[0].count, (size_t)UITEXT_SLOTS);
    EXPECT_EQ(en.missing, 0u);
    std::set<u32> ids;
    u32 japanese = 0;
    for (const MessageRecord* r = uitext_en; r->key; r++) {
        SCOPED_TRACE(testing::Message() << std::hex << r->id);
        ASSERT_GE(r->id, 0x20001u);
        ASSERT_LE(r->id, 0x20846u);
        EXPECT_TRUE(ids.insert(r->id).second);
        for (TableScope* t : {&en, &ja}) {
            const MessageEntry* e = &t->table->entries[r->id & 0xFFFF];
            ASSERT_NE(e->key, nullptr);
            EXPECT_STREQ(e->key, r->key);
            EXPECT_EQ(e->id, r->id);
            EXPECT_EQ(e->extra, r->extra);
            ASSERT_NE(e->primary, nullptr) << r->key;
            EXPECT_EQ(msgtab_find(t->table, r->key), e);
        }
        if (wcscmp(en.table->entries[r->id & 0xFFFF].primary, ja.table->entries[r->id & 0xFFFF].primary) != 0)
            japanese++;
    }
    // Installed, the ids resolve through the slot.
    msgtab_install(2, ja.table);
    for (const MessageRecord* r = uitext_en; r->key; r++) EXPECT_EQ(msgtab_entry(r->id)->id, r->id);
    msgtab_install(2, nullptr);
    // Japanese texts not supplied fall back to English; the count says how many.
    u32 supplied = 0;
    for (const MessageRecord* r = uitext_ja; r->key; r++) {
        EXPECT_NE(msgtab_find(en.table, r->key), nullptr) << r->key; // no Japanese text for an unknown key
        supplied++;
    }
    const u32 total = (u32)ids.size() + 1; // and the one description
    EXPECT_EQ(ja.missing, total - supplied);
    EXPECT_EQ(japanese + 1, supplied); // all but the title differ from English
    printf("application texts: %u keys, %u Japanese texts supplied, %u shown in English\n", (unsigned)ids.size(),
           supplied, ja.missing);
}

// Texts kept by their subsystems are the table's texts under the same key;
// the menu titles carry their access letters; descriptions are secondary.
TEST_F(UiText, SubsystemTextsLettersAndDescriptions)
{
    Installed scope(L"en");
    ASSERT_TRUE(scope.ok);
    for (const MessageRecord* list : {layer_notice_texts, layerop_notice_texts})
        for (const MessageRecord* r = list; r->key; r++) {
            MessageEntry* e = ui_text_find_key(r->key);
            ASSERT_NE(e, nullptr) << r->key;
            EXPECT_STREQ(e->primary, r->text);
            EXPECT_EQ(msgtab_text(e->id), r->text);
        }
    const struct {
        const wchar_t* key;
        wchar_t letter;
    } letters[] = {{L"FuncCat_File", L'f'}, {L"FuncCat_Filter", L't'}, {L"FuncCat_Other", L'o'}, {L"File_Quit", 0}};
    for (const auto& l : letters) EXPECT_EQ(ui_text_find_key(l.key)->extra, (u32)l.letter) << l.key;
    MessageEntry* eff = ui_text_find_key(L"LayCtl_ShowEff");
    ASSERT_NE(eff, nullptr);
    EXPECT_STREQ(eff->primary, L"Layer Effect");
    EXPECT_STREQ(eff->secondary, L"Open or close settings of the layer effect.");
    EXPECT_STREQ(ui_text(L"Notice_InFilter"),
                 L"This operation is invalid while the transformation mode or the filter mode.");
    EXPECT_STREQ(ui_text(L"No_SuchKey"), L"No_SuchKey");
    EXPECT_EQ(ui_text_id(L"No_SuchKey"), 0u);
}
