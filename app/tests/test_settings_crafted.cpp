// Settings records are outside data: whatever a record holds, reading it
// either fills the structure from a text that parses or leaves the structure
// exactly as it was, and the clamps bring every read value inside its range.
#include "app/appinit.h"
#include "app/settings.h"

#include "settings_fixture.h"

#include <cmath>
#include <cstring>
#include <random>

namespace {

struct SettingsCrafted : ArchiveFixture {};

AppSettings defaults()
{
    AppSettings s;
    app_settings_defaults(&s, 4);
    return s;
}

// Reads "/nev" over the defaults: the structure is unchanged when no set
// came back.
bool read_checked(AppSettings* out)
{
    *out = defaults();
    PropertySet* set = settings_record_read(app_settings_schema, out, "/nev");
    if (!set) {
        AppSettings d = defaults();
        EXPECT_EQ(memcmp(out, &d, sizeof d), 0) << "a refused record changed the structure";
    }
    bool ok = set != nullptr;
    propset_free(&set);
    return ok;
}

void expect_in_range(const AppSettings& s)
{
    EXPECT_LE(s.tstime, 5000);
    EXPECT_LE(s.igvkftime, 5000);
    EXPECT_LE(s.savendwait, 5000);
    EXPECT_TRUE((s.tabflt >= 1 && s.tabflt <= 16) || (s.tabflt >= 129 && s.tabflt <= 135)) << s.tabflt;
    for (float a : {s.fghsl_a, s.bghsl_a}) EXPECT_TRUE(a == 0.0f || a == 1.0f) << a;
    for (float h : {s.fghsl_h, s.bghsl_h}) EXPECT_TRUE(h >= 0.0f && h <= 6.0f) << h;
    for (float v : {s.fghsl_s, s.fghsl_l, s.bghsl_s, s.bghsl_l}) EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << v;
    EXPECT_EQ(s.swatname[255], 0);
    EXPECT_EQ(s.spadname[255], 0);
}

TEST_F(SettingsCrafted, RefusedRecordsLeaveTheDefaults)
{
    const std::string cases[] = {
        "tstime=I:400\nbroken line without equals\n",
        "tstime=Q:4\n",
        "tstime=I:\n",
        "=I:5\n",
        "swatname=W:12345\n",  // an odd number of hex digits
        "swatname=W:zz\n",
        std::string("tstime=I:4\0zzz", 14) + "\n",
        std::string(SETTINGS_RECORD_LIMIT, 'a'),      // the size limit
        "tstime=I:1\n" + std::string(SETTINGS_RECORD_LIMIT + 5000, '\n'),
    };
    for (const std::string& c : cases) {
        put("/nev", c);
        AppSettings s;
        bool ok = read_checked(&s);
        if (c.size() >= SETTINGS_RECORD_LIMIT) {
            EXPECT_FALSE(ok) << "a record of " << c.size() << " bytes is refused";
        }
        app_settings_clamp(&s);
        expect_in_range(s);
    }
    // Just below the limit a record is read: unknown entries, the last one
    // padded with zeros to the exact size.
    std::string big = "tstime=I:123\n";
    for (int i = 0; big.size() < SETTINGS_RECORD_LIMIT - 3000; i++) big += "p" + std::to_string(i) + "=I:0\n";
    std::string last = "q=I:";
    big += last + std::string(SETTINGS_RECORD_LIMIT - 1 - big.size() - last.size() - 2, '0') + "7\n";
    ASSERT_EQ(big.size(), SETTINGS_RECORD_LIMIT - 1);
    put("/nev", big);
    AppSettings s;
    EXPECT_TRUE(read_checked(&s));
    EXPECT_EQ(s.tstime, 123);
}

TEST_F(SettingsCrafted, ValuesOfTheWrongKindOrSizeStayInTheirFields)
{
    // A text far longer than the field, numbers of other kinds, a huge integer.
    std::string long_name = "swatname=U:" + std::string(2000, 'x') + "\n";
    put("/nev", long_name + "tstime=D:4611686018427387904\ntabflt=I:99999999999\nfghsl_h=I:3\nkeepper=U:abc\n");
    AppSettings s;
    read_checked(&s);
    app_settings_clamp(&s);
    expect_in_range(s);
    EXPECT_LT(wcslen(s.swatname), 256u);
}

// Valid records mutated byte by byte: never a crash, and either the defaults
// or a structure whose clamped values are in range.
TEST_F(SettingsCrafted, MutatedRecords)
{
    app_settings = defaults();
    app_settings.tabflt = 131;
    wcscpy(app_settings.swatname, L"Sw\u00e4tches \u65e5\u672c");
    PropertySet* set = settings_record_write(app_settings_schema, &app_settings, nullptr, "/nev");
    ASSERT_NE(set, nullptr);
    propset_free(&set);
    const std::string valid = get("/nev");
    ASSERT_GT(valid.size(), 1000u);
    std::mt19937 rng(79);
    u32 parsed = 0, refused = 0;
    for (int round = 0; round < 400; round++) {
        std::string m = valid;
        int edits = 1 + (int)(rng() % 6);
        for (int e = 0; e < edits; e++) {
            size_t at = rng() % m.size();
            switch (rng() % 4) {
            case 0: m[at] = (char)rng(); break;
            case 1: m.erase(at, 1 + rng() % 20); break;
            case 2: m.insert(at, 1, "=:\n.0W"[rng() % 6]); break;
            default: m.resize(at); break;
            }
            if (m.empty()) m = "x";
        }
        put("/nev", m);
        AppSettings s;
        (read_checked(&s) ? parsed : refused)++;
        app_settings_clamp(&s);
        expect_in_range(s);
    }
    // Both outcomes occur, so both paths were taken.
    EXPECT_GT(parsed, 0u);
    EXPECT_GT(refused, 0u);
}

TEST_F(SettingsCrafted, PlacementAndStoreLocationRecords)
{
    // A placement record of the wrong size is refused whole.
    WINDOWPLACEMENT p = {};
    p.length = 77;
    put("/place_frame", std::string(43, '\x7f'));
    EXPECT_NE(placement_read(&p, "/place_frame"), 0u);
    EXPECT_EQ(p.length, 77u);
    // "/usrloc" with texts longer than the fields.
    std::string big = std::string(1000, 'Z');
    put("/usrloc", "curusrloc=U:" + big + "\nnewusrloc=U:C:\\x\n");
    wcscpy(app_usrloc.curusrloc, USRLOC_DEFAULT);
    wcscpy(app_usrloc.newusrloc, USRLOC_DEFAULT);
    usrloc_read();
    EXPECT_LT(wcslen(app_usrloc.curusrloc), 260u);
    EXPECT_LT(wcslen(app_usrloc.newusrloc), 260u);
}

} // namespace
