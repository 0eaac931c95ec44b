// The shortcut assignments on disk: "/keyassign" written and read back,
// the older "/keycfg", kept lines of unknown commands, and broken, oversized
// and mutated records, which must fall back to the defaults and never crash.
#include "app/tests/settings_fixture.h"

#include "app/keys.h"
#include "app/uitext.h"
#include "foundation/procenv.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/wsb.h"

#include <random>
#include <vector>

namespace {

const char BROKEN[] = "InvError: Shortcut key settings data is broken.";

class KeyRecords : public ArchiveFixture {
protected:
    void SetUp() override
    {
        ArchiveFixture::SetUp();
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        app_settings = {};
    }
    void TearDown() override
    {
        keycfg_free();
        ui_string_table_term();
        ArchiveFixture::TearDown();
    }
    static u32 id(const wchar_t* key) { return ui_text_id(key); }
    static std::vector<u32> defaults()
    {
        keys_table_defaults();
        return std::vector<u32>(key_table, key_table + KEY_TABLE_SIZE);
    }
    static std::vector<u32> table() { return std::vector<u32>(key_table, key_table + KEY_TABLE_SIZE); }
    static size_t assigned()
    {
        size_t n = 0;
        for (u32 e : key_table) n += (e & KEY_ASSIGNED) != 0;
        return n;
    }
    // Reads the records into a table that is neither empty nor the
    // defaults; true when the error log says the record is broken.
    static bool read()
    {
        ErrLogScratch log;
        memset(key_table, 0x11, sizeof key_table);
        keycfg_read();
        bool seen = false;
        for (const std::string& l : log.lines()) seen |= l.find(BROKEN) != std::string::npos;
        return seen;
    }
};

// Ctrl+Z on Edit_Undo is written as 025A=00:Edit_Undo and read back; the
// hold bit of an unmodified key is kept, that of a modified key is not.
TEST_F(KeyRecords, WrittenAndReadBack)
{
    keycfg_read(); // no records: the defaults
    EXPECT_EQ(table(), defaults());
    key_table['H'] |= KEY_HOLD;
    key_table[KEYS_SHIFT * 256 + 'H'] = id(L"View_HRev") | KEY_HOLD;
    key_table[0x41] = KEY_TOOL; // a tool key alone is not written
    keyassign_write();
    const std::string text = get("/keyassign");
    EXPECT_NE(text.find("025A=00:Edit_Undo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("0048=01:View_HRev\n"), std::string::npos);
    EXPECT_NE(text.find("0148=00:View_HRev\n"), std::string::npos);
    EXPECT_EQ(text.find("0041="), std::string::npos);
    std::vector<u32> written = table();
    written[0x41] = 0;
    written[KEYS_SHIFT * 256 + 'H'] &= ~KEY_HOLD;

    reopen();
    EXPECT_FALSE(read());
    EXPECT_EQ(table(), written);
    EXPECT_EQ(key_table[0x25A], id(L"Edit_Undo"));
}

// A read takes only what the record says: no defaults in between, names of
// 0x800 and above skipped, commands of other slots of the text table dropped,
// unknown command keys kept and written back.
TEST_F(KeyRecords, WhatAReadTakes)
{
    put("/keyassign", "1000=00:File_Save\r\n025A=00:Edit_Undo\r\n0800=00:Edit_Undo\n"
                      "0053=00:Notice_InFilter\n0241=01:Foo_Later\n0021=01:Edit_Redo");
    EXPECT_FALSE(read());
    EXPECT_EQ(assigned(), 2u);
    EXPECT_EQ(key_table[0x25A], id(L"Edit_Undo"));
    EXPECT_EQ(key_table[0x21], id(L"Edit_Redo") | KEY_HOLD); // normalising drops it later
    EXPECT_EQ(key_table[0x200 + VK_PRIOR], 0u);

    keyassign_write();
    const std::string text = get("/keyassign");
    EXPECT_EQ(text.find("0241=01:Foo_Later\n"), 0u) << text;
    EXPECT_NE(text.find("025A=00:Edit_Undo\n"), std::string::npos);
    EXPECT_EQ(text.find("1000"), std::string::npos);
    EXPECT_EQ(text.find("Notice_InFilter"), std::string::npos);
}

// The older record: the value is the command key; unknown keys are kept in
// the new record's form, and the first-generation options set hold bits.
TEST_F(KeyRecords, OlderRecordAndOptions)
{
    put("/keycfg", "025A=Edit_Undo\n0058=Color_ExchgFgBg\n0048=View_HRev\n0241=Foo_Later\n");
    put("/nev", "fschgcolf=I:1\nfsenablef=I:0\n");
    EXPECT_FALSE(read());
    EXPECT_EQ(key_table[0x25A], id(L"Edit_Undo"));
    EXPECT_EQ(key_table['X'], id(L"Color_ExchgFgBg") | KEY_HOLD);
    EXPECT_EQ(key_table['H'], id(L"View_HRev"));
    EXPECT_EQ(app_settings.fshift_exchgfgbg, 1);
    EXPECT_EQ(app_settings.fshift_viewhrev, 0);
    keyassign_write();
    EXPECT_NE(get("/keyassign").find("0241=0:Foo_Later\n"), std::string::npos);

    // The other option, in a fresh archive.
    keycfg_free();
    vfs_close(&settings_archive);
    DeleteFileW(path.c_str());
    open_archive();
    put("/keycfg", "0048=View_HRev\n0058=Color_ExchgFgBg\n");
    put("/nev", "fsenablef=I:1\n");
    app_settings = {};
    EXPECT_FALSE(read());
    EXPECT_EQ(key_table['H'], id(L"View_HRev") | KEY_HOLD);
    EXPECT_EQ(key_table['X'], id(L"Color_ExchgFgBg"));
    EXPECT_EQ(app_settings.fshift_viewhrev, 1);
    EXPECT_EQ(app_settings.fshift_ignsnap, 1);
    EXPECT_EQ(app_settings.fshift_exchgfgbg, 0);
}

// Broken records: the message in the error log and the whole table back
// to the defaults (Ctrl+S File_Save, PageUp View_ZoomIN).
TEST_F(KeyRecords, BrokenRecordsGiveTheDefaults)
{
    const std::vector<u32> def = defaults();
    const std::string long_name(63, '0');
    const std::string long_value = "00:" + std::string(124, 'A');
    const char* const cases[] = {
        "025A00:Edit_Undo\n",          // no equals sign
        "=00:Edit_Undo\n",             // empty name
        "025A=\n",                     // empty value
        "025A=00Edit_Undo\n",          // no colon
        "0G5A=00:Edit_Undo\n",         // name not hexadecimal
        "025A=0X:Edit_Undo\n",         // flags not hexadecimal
        "025A=00:\n",                  // no command key
        "025A=00:Edit_Undo\n\n0053=00:File_Save\n", // an empty line
        "025A=00:Edit_Undo\n 0053=00:File_Save\n",  // a space before the name
    };
    std::vector<std::string> records(cases, cases + NEV_COUNTOF(cases));
    records.push_back(long_name + "=00:Edit_Undo\n");
    records.push_back("025A=" + long_value + "\n");
    for (const std::string& r : records) {
        SCOPED_TRACE(r);
        put("/keyassign", r);
        EXPECT_TRUE(read());
        EXPECT_EQ(table(), def);
        EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'], id(L"File_Save"));
        EXPECT_EQ(key_table[VK_PRIOR], id(L"View_ZoomIN"));
    }
    // Limits that still hold: a 62-digit name (skipped, too large) and a
    // 126-byte value (an unknown key, kept).
    put("/keyassign", std::string(62, 'F') + "=00:Edit_Undo\n025A=" + long_value.substr(0, 126) + "\n");
    EXPECT_FALSE(read());
    EXPECT_EQ(assigned(), 0u);
}

// A broken record stays as it was while the keys are left alone (the
// defaults in use are not written over it, also at a second start); once
// they change, the new record is written and the broken one is kept aside
// byte for byte.
TEST_F(KeyRecords, BrokenRecordIsKeptUntilTheKeysChange)
{
    using namespace std::string_literals;
    const std::string broken = "0253=00:File_Save\nno line\0 of a record\n"s;
    put("/keyassign", broken);
    for (int start = 0; start < 2; start++) {
        EXPECT_TRUE(read());
        EXPECT_TRUE(keys_record_broken());
        keyassign_write();
        EXPECT_EQ(get("/keyassign"), broken);
    }
    key_table[KEYS_SHIFT * 256 + 'K'] = id(L"Layer_NewNrm");
    keys_assignments_changed();
    keyassign_write();
    EXPECT_FALSE(keys_record_broken());
    EXPECT_EQ(get("/keyassign_broken"), broken);
    EXPECT_FALSE(read());
    EXPECT_EQ(key_table[KEYS_SHIFT * 256 + 'K'], id(L"Layer_NewNrm"));
    EXPECT_EQ(key_table[KEYS_CTRL * 256 + 'S'], id(L"File_Save"));
}

// An oversized record gives the defaults without a message; so does a
// broken older record, with the message.
TEST_F(KeyRecords, OversizedAndBrokenOlderRecords)
{
    const std::vector<u32> def = defaults();
    std::string big;
    while (big.size() < SETTINGS_RECORD_LIMIT) big += "025A=00:Edit_Undo\n";
    put("/keyassign", big);
    {
        EXPECT_FALSE(read());
        EXPECT_EQ(table(), def);
    }
    // Without the new record the older one is read: broken here.
    vfs_close(&settings_archive);
    DeleteFileW(path.c_str());
    open_archive();
    put("/keycfg", "025A\n");
    EXPECT_TRUE(read());
    EXPECT_EQ(table(), def);
}

// Mutated records: every outcome is either a parsed table or the defaults;
// never a crash, never a table entry outside the command range.
TEST_F(KeyRecords, MutatedRecords)
{
    const std::vector<u32> def = defaults();
    keyassign_write();
    const std::string valid = get("/keyassign");
    ASSERT_GT(valid.size(), 100u);
    std::mt19937 rng(80);
    const int rounds = 300;
    for (int i = 0; i < rounds; i++) {
        std::string r = valid;
        const int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++) {
            size_t at = rng() % r.size();
            switch (rng() % 3) {
            case 0: r[at] = (char)(rng() % 256); break;
            case 1: r.erase(at, 1 + rng() % 8); break;
            default: r.insert(at, 1, "=:\r\n0AF"[rng() % 7]); break;
            }
            if (r.empty()) r = "x";
        }
        put("/keyassign", r);
        if (read()) {
            EXPECT_EQ(table(), def) << i;
        }
        for (u32 e : key_table) {
            u32 c = e & KEY_COMMAND_MASK;
            EXPECT_TRUE(c == 0 || (c >= 0x200AE && c <= 0x20220)) << i;
            EXPECT_EQ(e & ~(KEY_COMMAND_MASK | KEY_HOLD), 0u) << i;
        }
        keycfg_free();
    }
}

// Whatever a read accepts, the program writes back in a form it reads again:
// records with stray NUL or non-ASCII bytes in the command key must not
// turn into a record that is broken at the next start.
TEST_F(KeyRecords, WhatWasReadIsWrittenReadably)
{
    using namespace std::string_literals;
    const struct {
        const char* record;
        std::string bytes;
    } cases[] = {
        {"/keycfg", "0241=\0Foo_Later\n"s},
        {"/keycfg", "0241=" + std::string(125, 'Q') + "\n"}, // kept with "0:" in front: 127 bytes
        {"/keyassign", "025A=00:\0Foo_Later\n"s},
        {"/keyassign", "025A=00:Edit_Undo\0\n0241=00:Foo\0\n"s},
        {"/keyassign", "0241=00:Caf\xC3\xA9\n025A=00:Edit_Undo\n"s},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.bytes));
        // A fresh archive: the older record is read only while "/keyassign" is missing.
        vfs_close(&settings_archive);
        DeleteFileW(path.c_str());
        open_archive();
        put(k.record, k.bytes);
        read();
        const std::vector<u32> first = table();
        // A record read as broken is written again only once the user has
        // changed the keys.
        keys_assignments_changed();
        keyassign_write();
        const std::string written = get("/keyassign");
        keycfg_free();
        EXPECT_FALSE(read()) << testing::PrintToString(written);
        EXPECT_EQ(table(), first);
        keycfg_free();
    }
}

// Without an archive the defaults are used and nothing is written.
TEST_F(KeyRecords, NoArchive)
{
    vfs_close(&settings_archive);
    memset(key_table, 0, sizeof key_table);
    keycfg_read();
    EXPECT_EQ(table(), defaults());
    keyassign_write(); // must not touch a closed archive
}

} // namespace
