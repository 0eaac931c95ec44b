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
#include "history/rcvindex.h"
#include "history/rcvpoint.h"
#include "app/colhis.h"
#include "fileio/codebatch.h"
#include "fileio/filejob.h"
#include "fileio/imgfile.h"
#include "fileio/material.h"
#include "fileio/nev1.h"
#include "fileio/nev2.h"
#include "fileio/psd.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/err.h"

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
    u32 descriptions = 0;
    for (const MessageRecord* r = uitext_en_descriptions; r->key; r++) descriptions++;
    const u32 total = (u32)ids.size() + descriptions; // the descriptions have no Japanese texts yet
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

// Error codes carry their text's id in their low bits; a box for a code shows
// the text of that id. Each code the readers return must therefore find its
// own message, not a neighbour's (a broken file once read "Creation of
// recovery point failed.").
TEST_F(UiText, ErrorCodesShowTheirOwnText)
{
    Installed scope(L"en");
    ASSERT_TRUE(scope.ok);
    const struct {
        ErrorCode code;
        const wchar_t* text;
    } cases[] = {
        {Error_FileSize256TB, L"The file size exceeds the limit of 256TB."},
        {Error_WidthZero, L"The number of horizontal pixels is not larger than 1px."},
        {Error_HeightZero, L"The number of vertical pixels is not larger than 1px."},
        {Error_WidthLimit, L"The limit of canvas width is 100000px."},
        {Error_HeightLimit, L"The limit of canvas height is 100000px."},
        {Error_FolderDepth, L"The depth of layer folders exceed the limit 10 level."},
        {Error_LayerPlace, L"The layer is not placed in \x00B1" L"100000px from center of canvas."},
        {Error_TextureSize, L"This bitmap is larger than 5000x5000."},
        {Error_TextureColor, L"The color mode of this bitmap is not gray scale."},
        {Error_ScatterSize, L"This scatter bitmap is larger than 5000x5000."},
        {Error_ScatterColor, L"The color mode of this scatter bitmap is not gray scale or 32bit ARGB."},
        {Error_ScatterCount, L"The maximum registering number of bitmaps in a scatter data is 15."},
        {Error_ScatterDiffBpp, L"This scatter data contains a mix of different color modes."},
        {Error_BristleSize, L"This bristle definition bitmap is not 63x63."},
        {Error_BristleColor, L"The color mode of this bristle definition bitmap is not 24bit or 32bit colors."},
        {Error_BristleHairs, L"The number of hair points of this bristle definition bitmap is more than 63."},
        {0xE0020035u, L"Cannot recover this recovery data in this older version of NEV Ver.2."},
        {HISTORY_ERR_SAVED_MISSING, L"The manual saved point associated to this NEV2 file not found."},
        {FILE_ERR_BACKUP, L"File backup failed."},
        {Error_FioBroken, L"The contents of this file is broken."},
        {FILE_ERR_BROKEN, L"The contents of this file is broken."},
        {Error_FioUnknownExtension, L"This file extension is not supported."},
        {Error_FioBitsPerChannel, L"Unsupported bits count of channel."},
        {Error_FioColorMode, L"Unsupported color mode."},
        {Error_FioCompoCount, L"Unsupported number of channels."},
        {Error_CanvasBuild, L"Canvas construction failed."},
        {Error_NotNev2, L"The contents of this file is not NEV Ver.2 canvas."},
        {Error_Nev2Revision, L"Cannot open this *.nev2 file in this older version of NEV Ver.2."},
        {Error_FioNev1Signature, L"The contents of this file is not NEV Ver.1 canvas."},
        {Error_FioNev1BetaVer, L"*.nev file that created by Beta versions of NEV Ver.1 is not supported."},
        {Error_FioNev1NoThumb, L"This *.nev file is not containing thumbnail data."},
        {Error_FioPsdSignature, L"The contents of this file is not PSD format."},
        {Error_FioPsbSignature, L"The contents of this file is not PSB format."},
        {Error_FioPsdVersion, L"This PSD file has illegal version number."},
        {Error_FioPsbVersion, L"This PSB file has illegal version number."},
        {Error_FioPsdHxV, L"The limit of Width or Height for PSD format is 30000px."},
        {Error_FioPsbHxV, L"The limit of Width or Height for PSB format is 300000px."},
        {Error_FioPsdMaxGrpCount, L"The number of layer move group IDs is invalid."},
        {Error_FioPsdFolderNest, L"The nest of folders is corrupt."},
        {Error_FioPngSignature, L"The contents of this file is not PNG format."},
        {Error_FioTgaHxV, L"The limit of Width or Height for TARGA format is 65535px."},
        {Error_FioChisSignature, L"The contents of this file is not Color History."},
        {Error_FioChisNewVer, L"Cannot open this color history file in this older version of NEV Ver.2."},
        {Error_FioSwatSignature, L"The contents of this file is not Swatches."},
        {Error_FioSwatNewVer, L"Cannot open this swatches file in this older version of NEV Ver.2."},
        {Error_FioSpadSignature, L"The contents of this file is not Scratch Pad."},
        {Error_FioSpadNewVer, L"Cannot open this scratch pad file in this older version of NEV Ver.2."},
    };
    for (const auto& c : cases) {
        wchar_t text[256];
        ASSERT_TRUE(err_code_text(c.code, nullptr, text, NEV_COUNTOF(text))) << std::hex << c.code;
        EXPECT_STREQ(text, c.text) << std::hex << c.code;
    }
    // The recovery-point notice keeps a text of its own, apart from the readers' codes.
    EXPECT_STREQ(msgtab_text(HISTORY_MSG_RCV_POINT), L"Creation of recovery point failed.");
}
