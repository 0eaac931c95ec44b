// Captions with their mnemonic marked, for a table of entries.
#include <gtest/gtest.h>

#include <string>

#include "foundation/msgtab.h"
#include "toolkit/menulabel.h"

// Runs menu_label over a table of entries, checking the text it builds and the mnemonic it
// returns: upper case, or 0 when the entry has none.
TEST(MenuLabel, MarksTheMnemonic)
{
    // A letter found in either case is marked in place; a missing one is added as "(&K)", before a
    // final colon or " ..." but after "..." with no space ahead of it.
    struct Case {
        const wchar_t* text;
        u32 mnemonic;
        const wchar_t* shown;
        u32 result;
    } cases[] = {
        {L"Open", 0, L"Open", 0},
        {nullptr, 0, L"(null)", 0},
        {L"Open", 'p', L"O&pen", 'P'},
        {L"open", 'O', L"&open", 'O'},
        {L"Layer", 'k', L"Layer(&K)", 'K'},
        {L"Size:", 'z', L"Si&ze:", 'Z'},
        {L"Colour:", 'k', L"Colour(&K):", 'K'},
        {L"Save as ...", 'q', L"Save as(&Q) ...", 'Q'},
        {L"Save as ...  ", 'q', L"Save as(&Q) ...", 'Q'},
        {L"Export...", 'q', L"Export...(&Q)", 'Q'},
        {L"", 'x', L"(X)", 'X'},
        {nullptr, 'x', L"(X)", 'X'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        MessageEntry e{};
        e.primary = c.text;
        e.extra = c.mnemonic;
        wchar_t buffer[64];
        WStrBuilder sb;
        wsb_init(&sb, buffer, 64);
        EXPECT_EQ(menu_label(&sb, &e), c.result);
        // Taking exactly sb.length characters checks the builder's count along with the text.
        EXPECT_EQ(std::wstring(buffer, sb.length), c.shown);
    }
}
