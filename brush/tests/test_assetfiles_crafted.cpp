// Set and group file texts from outside: every byte of a valid text replaced,
// dropped or doubled, and random bytes, must load or be refused with a
// settings error, never crash, and leave every item in exactly one group.
#include <gtest/gtest.h>

#include "brush/asset.h"
#include "foundation/mem.h"
#include "foundation/setfile.h"

#include <string>
#include <vector>

namespace {

// Kind 3 sits at index 1 of the table, so a reader or writer that mixed up an entry's index with
// its kind would miss the "b c" item.
const AssetTag TAG_LIST[] = {{0, "swat"}, {3, "bshp"}};
const AssetTagTable TAGS = {TAG_LIST, 2};

// The sections, each closed by a dot line, are named values, position=group id, then tag,name
// items. "0=2" puts group 2 first and "1=1" puts group 1 second.
const char SET_TEXT[] = "k=I:1\nn=U:x\n.\n0=2\n1=1\n.\nswat,a\nbshp,b c\n.\n--EOF--\n";
const char GROUP_TEXT[] = "name=U:Group\n.\nswat,c\nswat,a\n.\n--EOF--\n";

// Four items wait in the pool, three of kind 0 and one of kind 3. The total of 4 in read_both
// depends on this number.
struct Fixture {
    AssetList* list;
    Fixture()
    {
        list = asset_list_create(1, nullptr, L"F:");
        for (const wchar_t* n : {L"a", L"c", L"d"}) asset_item_create(list, &list->pool, 0, L"F:", n, L".x");
        asset_item_create(list, &list->pool, 3, L"F:", L"b c", L".x");
    }
    ~Fixture() { asset_list_destroy(&list); }
};

// Reads a group text into group 1 and then a set text, as a load does, and
// checks the outcome.
void read_both(const std::string& group_text, const std::string& set_text)
{
    Fixture f;
    AssetList* list = f.list;
    ASSERT_EQ(asset_group_create(list, 0, L""), 0);
    ASSERT_EQ(asset_group_create(list, 0, L""), 0);
    // Groups made on an unloaded list sit in its order: a load starts with
    // an empty one.
    while (list->order_count) asset_group_release(&list->order[--list->order_count]);
    // The readers take a pointer without a length, so zero bytes must follow the text, even one
    // cut off in mid-line.
    std::string g = group_text + std::string(SETTINGS_FILE_PAD, '\0');
    std::string s = set_text + std::string(SETTINGS_FILE_PAD, '\0');
    // The group goes first and takes its items out of the pool. With both valid texts, "a" is then
    // already in group 1 when the set text names it too.
    const ErrorCode eg = asset_group_read_text(list, asset_group_find(list, 1), &TAGS, g.c_str(), L"g");
    ASSERT_TRUE(eg == 0 || eg == ERR_SETTINGS_SYNTAX || eg == ERR_SETTINGS_EOS || eg == ERR_NOMEM) << eg;
    if (eg) {
        ASSERT_EQ(asset_group_find(list, 1)->count, 0u) << "a refused group file keeps no items";
    }
    const ErrorCode es = asset_set_read_text(list, &TAGS, s.c_str(), L"s");
    ASSERT_TRUE(es == 0 || es == ERR_SETTINGS_SYNTAX || es == ERR_SETTINGS_EOS || es == ERR_NOMEM) << es;
    // An item may rest in the pool, in a numbered group or in the unorganized group, which is not
    // in the groups_first chain and is added separately.
    u32 total = list->pool.count;
    for (AssetGroup* grp = list->groups_first; grp; grp = grp->next) total += grp->count;
    total += list->unorganized.count;
    ASSERT_EQ(total, 4u) << "no item lost or doubled";
    if (es == 0) {
        ASSERT_EQ(list->pool.count, 0u);
        ASSERT_GT(list->order_count, 0u);
        ASSERT_EQ(list->order[list->order_count - 1], &list->unorganized);
        // Every pair is compared, because a text may name one group at two positions.
        for (u32 i = 0; i + 1 < list->order_count; i++)
            for (u32 j = i + 1; j < list->order_count; j++) ASSERT_NE(list->order[i], list->order[j]);
    } else {
        ASSERT_EQ(list->order_count, 0u);
        ASSERT_EQ(list->unorganized.count, 0u);
    }
    // Whatever was read is written back within the limits the reader takes.
    std::vector<char> b(SETTINGS_TEXT_CAPACITY);
    u32 pos = 0;
    if (es == 0) {
        ASSERT_EQ(asset_set_text(list, &TAGS, b.data(), (u32)b.size(), &pos), 0u);
    }
}

TEST(AssetFilesCrafted, TheValidTextsLoad)
{
    Fixture f;
    std::string s = std::string(SET_TEXT) + std::string(SETTINGS_FILE_PAD, '\0');
    ASSERT_EQ(asset_group_create(f.list, 0, L""), 0);
    ASSERT_EQ(asset_group_create(f.list, 0, L""), 0);
    while (f.list->order_count) asset_group_release(&f.list->order[--f.list->order_count]);
    ASSERT_EQ(asset_set_read_text(f.list, &TAGS, s.c_str(), L"s"), 0u);
    EXPECT_EQ(f.list->order_count, 3u);
    EXPECT_EQ(f.list->order[0]->id, 2u);
    // No group text was read here, so all four items are still in the pool and end up in the
    // unorganized group.
    EXPECT_EQ(f.list->unorganized.count, 4u) << "a, b c, then the rest (c, d)";
    read_both(GROUP_TEXT, SET_TEXT);
}

TEST(AssetFilesCrafted, EveryByteReplacedDroppedOrDoubled)
{
    const std::string set = SET_TEXT, group = GROUP_TEXT;
    const char replacements[] = {'\0', '\n', '.', ',', '=', ' ', '9', 'z', '\xFF', '\x80', '_'};
    for (size_t i = 0; i < set.size(); i++) {
        for (char r : replacements) {
            std::string t = set;
            t[i] = r;
            read_both(group, t);
        }
        read_both(group, set.substr(0, i) + set.substr(i + 1));
        // Both parts contain byte i, so it appears twice: "abc" with i = 1 gives "ab" + "bc".
        read_both(group, set.substr(0, i + 1) + set.substr(i));
        // A failed ASSERT only leaves read_both, so without this check the loop would run on and
        // repeat the failure for each later text.
        if (HasFatalFailure()) return;
    }
    for (size_t i = 0; i < group.size(); i++) {
        for (char r : replacements) {
            std::string t = group;
            t[i] = r;
            read_both(t, set);
        }
        // Cuts the text before byte i, starting with an empty text at i = 0.
        read_both(group.substr(0, i), set);
        if (HasFatalFailure()) return;
    }
}

TEST(AssetFilesCrafted, RandomTextsAndHugeNumbers)
{
    u32 x = 0x1234567u;
    // The fixed seed gives the same texts on every run. The shift keeps the top 8 bits, as the low
    // bits of such a generator repeat after short periods.
    auto next = [&x]() { return (x = x * 1664525u + 1013904223u) >> 24; };
    const char alphabet[] = ".\n=,0123456789swatbshp -_\xE3\x81\x82";
    for (int round = 0; round < 3000; round++) {
        std::string t;
        const u32 n = next() % 64;
        // The - 1 leaves out the literal's closing zero. Bytes are drawn singly, so the three-byte
        // character at the end mostly appears in broken pieces.
        for (u32 i = 0; i < n; i++) t += alphabet[next() % (sizeof alphabet - 1)];
        read_both(GROUP_TEXT, t);
        read_both(t, SET_TEXT);
        if (HasFatalFailure()) return;
    }
    // The numbers lie around the integer limits: 4294967295 is the largest 32-bit value,
    // 4294967296 would wrap to 0, and the twenty nines exceed 64 bits.
    read_both(GROUP_TEXT, ".\n99999999999999999999=4294967295\n4294967296=1\n.\n.\n--EOF--\n");
    read_both(GROUP_TEXT, ".\n" + std::string(100000, '\n') + ".\n.\n--EOF--\n");
    read_both(GROUP_TEXT, ".\n.\nswat," + std::string(5000, 'a') + "\n.\n--EOF--\n");
}

} // namespace
