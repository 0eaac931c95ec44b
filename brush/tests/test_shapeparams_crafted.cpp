// The parameter sections of shape material files: what the writer puts
// there comes back unchanged through the reader and through the system's own
// profile reader, the file's other sections survive, crafted values are
// clamped as the reader promises, and a failed write or an unreadable file
// leaves the file as it was.
#include <gtest/gtest.h>

#include "brush/asset.h"
#include "brush/shapeparams.h"
#include "brush/toolrec.h"
#include "foundation/fileos.h"
#include "foundation/tests/file_fixture.h"

#include <windows.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Exercises the shape parameter reader and writer from two sides: through real files in a scratch
// directory, and directly on strings through the text functions. The file tests start from one
// sample block, write it with an asset item that names the file, then compare what the project's
// reader and the Windows profile API each find there. The string tests need no file and feed in
// hand-picked or randomly damaged lines. The file layer's fault switch is global to the process,
// so the test that arms it disarms it before its checks.
BrushParamBlock sample_block()
{
    // Every ranged number here lies inside the limits the scatter reader enforces (density up to
    // 100, spacing up to 1000, count 1 to 20, size up to 5000), so a round trip must return it
    // unclamped. A value outside them would come back changed and fail the comparison.
    BrushParamBlock b{};
    b.scatden = 77;
    b.scatspc = 640;
    b.scatcnt = 12;
    b.scatcnj = 33;
    b.scataldf = 1;
    b.scatgauf = 0;
    b.scatabsf = 1;
    b.scatintf = 1;
    b.scathqsf = 1;
    b.scatranf = 0;
    // Adding i makes nearly every number differ between the three groups, so a section read into
    // the wrong group shows up as a mismatch.
    for (u32 i = 0; i < 3; i++) {
        BrushShapeGroupKeys& g = b.scat[i];
        g.scatanc = i;
        g.scatang = i == 1 ? -135 : 90 + (i32)i;
        g.scatanj = 10 + i;
        g.scatscl = 150 + i;
        g.scatsiz = 4000 + i;
        g.scatszj = 20 + i;
        g.scatsct = 900 + i;
        g.scatwhj = 30 + i;
        g.scatfrq = 40 + i;
        g.scatcolj = 50 + i;
        g.scathuej = 60 + i;
        g.scatsatj = 70 + i;
        g.scatbrij = 80 + i;
        g.scataesf = (u8)(i & 1);
        // The three signs cover each form of the ratio text: 30 is written as 070:100, -45 as
        // 100:055 and 0 as 100:100.
        g.scatwth = i == 0 ? 30 : i == 1 ? -45 : 0;
    }
    return b;
}

// Uses EXPECT rather than ASSERT, so one run reports every differing field, and the streamed i
// tells which group it belongs to. scatgauf and scatranf are not part of the comparison.
void expect_scatter_equal(const BrushParamBlock& a, const BrushParamBlock& b)
{
    EXPECT_EQ(a.scatden, b.scatden);
    EXPECT_EQ(a.scatspc, b.scatspc);
    EXPECT_EQ(a.scatcnt, b.scatcnt);
    EXPECT_EQ(a.scatcnj, b.scatcnj);
    EXPECT_EQ(a.scataldf, b.scataldf);
    EXPECT_EQ(a.scatabsf, b.scatabsf);
    EXPECT_EQ(a.scatintf, b.scatintf);
    EXPECT_EQ(a.scathqsf, b.scathqsf);
    for (u32 i = 0; i < 3; i++) {
        const BrushShapeGroupKeys &x = a.scat[i], &y = b.scat[i];
        EXPECT_EQ(x.scatanc, y.scatanc) << i;
        EXPECT_EQ(x.scatang, y.scatang) << i;
        EXPECT_EQ(x.scatanj, y.scatanj) << i;
        EXPECT_EQ(x.scatscl, y.scatscl) << i;
        EXPECT_EQ(x.scatsiz, y.scatsiz) << i;
        EXPECT_EQ(x.scatszj, y.scatszj) << i;
        EXPECT_EQ(x.scatsct, y.scatsct) << i;
        EXPECT_EQ(x.scatwhj, y.scatwhj) << i;
        EXPECT_EQ(x.scatfrq, y.scatfrq) << i;
        EXPECT_EQ(x.scatcolj, y.scatcolj) << i;
        EXPECT_EQ(x.scathuej, y.scathuej) << i;
        EXPECT_EQ(x.scatsatj, y.scatsatj) << i;
        EXPECT_EQ(x.scatbrij, y.scatbrij) << i;
        EXPECT_EQ(x.scataesf, y.scataesf) << i;
        EXPECT_EQ(x.scatwth, y.scatwth) << i;
    }
}

// A scratch directory with an asset item called Leaf in it. The constructor only builds paths: the
// .ini does not exist until put or a writer creates it, which the tests of default values rely on.
struct ShapeFile {
    ScratchDir dir;
    AssetItem item{};
    std::wstring ini;
    ShapeFile()
    {
        const std::wstring base = dir.path() + L"\\Leaf";
        // Copying at most ASSET_PATH_MAX - 1 characters into the zeroed item keeps the terminator
        // even for a path that is too long.
        wcsncpy(item.path, base.c_str(), ASSET_PATH_MAX - 1);
        // The name points into item.path, past the directory and the backslash, so it is valid
        // only as long as this item is.
        item.name = item.path + dir.path().size() + 1;
        item.kind = ASSET_KIND_SCATTER;
        ini = base + L".ini";
    }
    // The bytes go out unconverted, so line ends stay exactly as the test spells them. A failed
    // ASSERT_TRUE returns from put alone; the calling test carries on with the failure recorded.
    void put(const std::string& text) { ASSERT_TRUE(write_whole_file(ini, std::vector<u8>(text.begin(), text.end()))); }
    std::string text() const
    {
        const std::vector<u8> b = read_whole_file(ini);
        return std::string(b.begin(), b.end());
    }
    int system_int(const wchar_t* section, const wchar_t* key) const
    {
        // The default of -12345 lies outside every range used here, so it marks a missing key. The
        // cast turns the API's unsigned result back into a signed one, which the angle of -135
        // needs.
        return (int)GetPrivateProfileIntW(section, key, -12345, ini.c_str());
    }
    std::wstring system_text(const wchar_t* section, const wchar_t* key) const
    {
        wchar_t v[64] = L"";
        // With an empty default, a missing key and a key with no value look the same to the
        // caller.
        GetPrivateProfileStringW(section, key, L"", v, 64, ini.c_str());
        return v;
    }
};

} // namespace

// Written into a file that holds the image orders: read back equal, the
// orders kept, and the system's profile reader finds the same values.
TEST(ShapeParams, ScatterRoundTripKeepsTheOtherSections)
{
    ShapeFile f;
    // Density=5 must be replaced, while the orders and the key Other, which the writer does not
    // know, must survive.
    f.put("[Orders]\r\n1=0 2\r\n2=1\r\n\r\n[Parameters]\r\nDensity=5\r\nOther=kept\r\n");
    const BrushParamBlock b = sample_block();
    ASSERT_EQ(scatter_params_write(&b, &f.item), 0);
    BrushParamBlock back{};
    scatter_params_read(&back, &f.item);
    expect_scatter_equal(back, b);
    EXPECT_EQ(f.system_text(L"Orders", L"1"), L"0 2");
    EXPECT_EQ(f.system_text(L"Orders", L"2"), L"1");
    EXPECT_EQ(f.system_text(L"Parameters", L"Other"), L"kept");
    EXPECT_EQ(f.system_int(L"Parameters", L"Density"), 77);
    EXPECT_EQ(f.system_int(L"Parameters", L"Spacing"), 640);
    // Group 0 lives in [Parameters], group 1 in [Parameters2] and group 2 in [Parameters3], hence
    // -135 from scat[1] here and 4000 + 2 from scat[2] below.
    EXPECT_EQ(f.system_int(L"Parameters2", L"Angle"), -135);
    EXPECT_EQ(f.system_int(L"Parameters3", L"ShapeSize"), 4002);
    EXPECT_EQ(f.system_text(L"Parameters", L"WxHRatio"), L"070:100");
    EXPECT_EQ(f.system_text(L"Parameters2", L"WxHRatio"), L"100:055");
    EXPECT_EQ(f.system_text(L"Parameters3", L"WxHRatio"), L"100:100");
    // One key each: written twice, the file does not grow.
    const std::string once = f.text();
    ASSERT_EQ(scatter_params_write(&b, &f.item), 0);
    EXPECT_EQ(f.text(), once);
}

// The brush shape's sections: only its keys, the frequency and scaling
// floors, and a block read from a missing file gets every default.
TEST(ShapeParams, BrushShapeRoundTripAndDefaults)
{
    ShapeFile f;
    f.item.kind = ASSET_KIND_SHAPE;
    BrushParamBlock b{};
    b.scatden = 64;
    b.scatspc = 50;
    b.scathqsf = 1;
    // Filled by position, so these numbers depend on the declaration order of BrushShapeGroupKeys:
    // control 2, frequency 7 + i, the angle, then scaling 199, size jitter 15 and scattering 44
    // among the rest. Reordering the fields would silently move them.
    for (u32 i = 0; i < 3; i++) b.scat[i] = {2, 7 + i, -180 + 10 * (i32)i, 0, 3, 199, 0, 15, 44, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(brush_form_params_write(&b, &f.item), 0);
    EXPECT_EQ(f.system_text(L"Parameters", L"WxHRatio"), L"") << "brush shapes keep no ratio";
    // The missing-key marker shows that the brush shape writer leaves ShapeSize out.
    EXPECT_EQ(f.system_int(L"Parameters", L"ShapeSize"), -12345);
    BrushParamBlock back{};
    brush_form_params_read(&back, &f.item);
    EXPECT_EQ(back.scatden, 64u);
    EXPECT_EQ(back.scatspc, 50u);
    EXPECT_EQ(back.scathqsf, 1);
    for (u32 i = 0; i < 3; i++) {
        EXPECT_EQ(back.scat[i].scatanc, 2u);
        EXPECT_EQ(back.scat[i].scatfrq, 7 + i);
        EXPECT_EQ(back.scat[i].scatang, -180 + 10 * (i32)i);
        EXPECT_EQ(back.scat[i].scatscl, 199u);
        EXPECT_EQ(back.scat[i].scatszj, 15u);
        EXPECT_EQ(back.scat[i].scatsct, 44u);
    }
    ShapeFile none;
    // Starting from a filled block proves that the reader overwrites old values with defaults; a
    // zeroed one could not show a field left alone.
    BrushParamBlock d = sample_block();
    brush_form_params_read(&d, &none.item);
    EXPECT_EQ(d.scatden, 100u);
    EXPECT_EQ(d.scatspc, 25u);
    EXPECT_EQ(d.scat[2].scatanc, 1u);
    EXPECT_EQ(d.scat[2].scatscl, 100u);
    EXPECT_EQ(d.scat[2].scatfrq, 1u) << "0 reads as 1";
    BrushParamBlock s = sample_block();
    scatter_params_read(&s, &none.item);
    EXPECT_EQ(s.scatcnt, 1u);
    EXPECT_EQ(s.scat[0].scatsiz, 50u);
    EXPECT_EQ(s.scat[0].scatfrq, 1u);
    EXPECT_EQ(s.scat[0].scatwth, 0);
}

// Crafted values: each is clamped as the reader says ("at most" compares
// unsigned, so negatives give the bound).
TEST(ShapeParams, CraftedValuesAreClamped)
{
    // Each row sets exactly one of the two member pointers: field for a value of the whole block,
    // set_field for one in a group. The same key can have different bounds by kind: Spacing=51 is
    // cut to 50 for a brush shape, while a scatter shape accepts 999. An empty value gives the
    // default 25, but text without digits gives 0.
    const struct {
        const char* line;   // in [Parameters]
        bool brush;         // read as a brush shape, else a scatter shape
        u32 BrushParamBlock::*field;
        u32 BrushShapeGroupKeys::*set_field;
        i64 expected;
    } cases[] = {
        {"Density=-1", true, &BrushParamBlock::scatden, nullptr, 100},
        {"Density=250", false, &BrushParamBlock::scatden, nullptr, 100},
        {"Spacing=51", true, &BrushParamBlock::scatspc, nullptr, 50},
        {"Spacing=-7", false, &BrushParamBlock::scatspc, nullptr, 1000},
        {"Spacing=999", false, &BrushParamBlock::scatspc, nullptr, 999},
        {"Spacing=", false, &BrushParamBlock::scatspc, nullptr, 25},
        {"Spacing=12abc", false, &BrushParamBlock::scatspc, nullptr, 12},
        {"Spacing=abc", false, &BrushParamBlock::scatspc, nullptr, 0},
        {"Count=0", false, &BrushParamBlock::scatcnt, nullptr, 1},
        {"Count=21", false, &BrushParamBlock::scatcnt, nullptr, 20},
        {"Count=99999999999999999999", false, &BrushParamBlock::scatcnt, nullptr, 20},
        {"Scaling=0", true, nullptr, &BrushShapeGroupKeys::scatscl, 1},
        {"Scaling=-3", true, nullptr, &BrushShapeGroupKeys::scatscl, 200},
        {"Scaling=0", false, nullptr, &BrushShapeGroupKeys::scatscl, 1},
        {"AngleControl=-1", true, nullptr, &BrushShapeGroupKeys::scatanc, 2},
        {"Scattering=60", true, nullptr, &BrushShapeGroupKeys::scatsct, 50},
        {"Scattering=1001", false, nullptr, &BrushShapeGroupKeys::scatsct, 1000},
        {"ShapeSize=1", false, nullptr, &BrushShapeGroupKeys::scatsiz, 1},
        {"ShapeSize=5001", false, nullptr, &BrushShapeGroupKeys::scatsiz, 5000},
        {"Frequency=0", false, nullptr, &BrushShapeGroupKeys::scatfrq, 1},
        {"  frequency  =  30  ", false, nullptr, &BrushShapeGroupKeys::scatfrq, 30},
    };
    for (const auto& c : cases) {
        // The lower-case section name also checks that names match regardless of case.
        const std::string text = std::string("[parameters]\r\n") + c.line + "\r\n";
        BrushParamBlock b{};
        if (c.brush) brush_form_params_from_text(&b, text);
        else scatter_params_from_text(&b, text);
        // Group 0 is the one to look at because the line was put in the first section. Widening to
        // i64 keeps large unsigned values from turning negative.
        const i64 got = c.field ? (i64)(b.*c.field) : (i64)(b.scat[0].*c.set_field);
        EXPECT_EQ(got, c.expected) << c.line << (c.brush ? " (brush shape)" : " (scatter shape)");
    }
    // Angles are clamped as signed numbers, unlike the keys above: -181 stops at -180, and
    // 4294967295 wraps to -1, which is in range and stays. These texts end their lines with a bare
    // \n.
    const struct {
        const char* text;
        i32 angle;
    } angles[] = {{"Angle=-181", -180}, {"Angle=200", 180}, {"Angle=-45", -45}, {"Angle=4294967295", -1}};
    for (const auto& a : angles) {
        BrushParamBlock b{};
        scatter_params_from_text(&b, std::string("[Parameters]\n") + a.text + "\n");
        EXPECT_EQ(b.scat[0].scatang, a.angle) << a.text;
    }
}

TEST(ShapeParams, RatioTexts)
{
    // The result is the percentage by which one side falls short of the other, positive when the
    // first is smaller: 1:3 is about 33 per cent, so 67, and 3:1 gives -67. Halves round up in
    // 197:200, where 1.5 becomes 2. A zero or infinite side stops at 99 either way, and unreadable
    // text counts as even.
    const struct {
        const char* text;
        i32 w;
    } cases[] = {
        {"070:100", 30},     {"100:070", -30}, {"100:100", 0},   {"100", 0},       {"", 0},
        {"0:100", 99},       {"100:0", -99},   {"1:3", 67},      {"3:1", -67},     {"50.5:101", 50},
        {"abc:def", 0},      {"nan:1", 0},     {"inf:1", -99},   {"-5:0", 99},
        {"197:200", 2},      {"2:1:", -50},
    };
    for (const auto& c : cases) EXPECT_EQ(shape_ratio_parse(c.text), c.w) << c.text;
    EXPECT_EQ(shape_ratio_text(30), "070:100");
    EXPECT_EQ(shape_ratio_text(-30), "100:070");
    EXPECT_EQ(shape_ratio_text(0), "100:100");
    // Covers the whole range of widths, so the writer's whole percentages lose nothing when
    // parsed.
    for (i32 w = -99; w <= 99; w++) EXPECT_EQ(shape_ratio_parse(shape_ratio_text(w).c_str()), w) << w;
}

// A failed write (the disk refuses the bytes) and a file too big to read
// both leave the file as it was.
TEST(ShapeParams, FailuresLeaveTheFileAsItWas)
{
    ShapeFile f;
    const std::string before = "[Orders]\r\n1=0\r\n[Parameters]\r\nDensity=5\r\n";
    f.put(before);
    const BrushParamBlock b = sample_block();
    FileOsFault fault{};
    fault.kind = FILEOS_FAULT_FAIL;
    fault.nth_write = 1;
    fault.error = ERROR_DISK_FULL;
    fault.path_filter = L"Leaf.ini";
    // Armed only after put has written the starting file, so the first write the fault can hit is
    // the writer's own.
    fileos_fault_arm(&fault);
    const ErrorCode e = scatter_params_write(&b, &f.item);
    const int triggered = fileos_fault_triggered();
    // Disarmed before any check, so that neither a failing expectation nor the later put runs with
    // the fault still in place.
    fileos_fault_disarm();
    EXPECT_NE(e, 0u);
    EXPECT_EQ(triggered, 1) << "the write did not go through the file layer";
    EXPECT_EQ(f.text(), before);
    EXPECT_EQ(GetFileAttributesW((f.ini + L".new").c_str()), INVALID_FILE_ATTRIBUTES) << "the partial file stayed";

    // The filler makes the file over 300000 bytes long. The writer has to refuse it: going on as
    // if the file were empty would throw away the [Orders] section.
    std::string big = before + std::string(300000, ';') + "\r\n";
    f.put(big);
    EXPECT_NE(scatter_params_write(&b, &f.item), 0u);
    EXPECT_EQ(f.text(), big);
}

// Mutated texts: whatever bytes the file holds, the reader gives values
// inside their ranges and the writer's keys then read back as written.
TEST(ShapeParams, MutatedTextsStayInRange)
{
    std::string base;
    const BrushParamBlock b = sample_block();
    scatter_params_to_text(&b, &base);
    // A fixed seed gives the same mutations on every run, so a round number in a failure can be
    // reproduced.
    std::mt19937 rng(5);
    for (int round = 0; round < 300; round++) {
        std::string t = base;
        for (int k = 0; k < 8; k++) {
            const size_t at = rng() % t.size();
            switch (rng() % 3) {
            case 0: t[at] = (char)(rng() & 0xFF); break;
            case 1: t.erase(at, 1 + rng() % 4); break;
            // The literal holds eight characters, so % 8 never picks its terminator. They are the
            // ones that give the text its structure: separators, brackets, line ends, a sign and a
            // digit.
            default: t.insert(at, 1, "=:[]\r\n-9"[rng() % 8]); break;
            }
            // Erasing can empty the text, and the next rng() % t.size() would then divide by zero.
            if (t.empty()) t = "x";
        }
        BrushParamBlock r{};
        scatter_params_from_text(&r, t);
        ASSERT_LE(r.scatden, 100u);
        ASSERT_LE(r.scatspc, 1000u);
        ASSERT_GE(r.scatcnt, 1u);
        ASSERT_LE(r.scatcnt, 20u);
        for (const BrushShapeGroupKeys& g : r.scat) {
            ASSERT_LE(g.scatanc, 2u);
            ASSERT_GE(g.scatang, -180);
            ASSERT_LE(g.scatang, 180);
            ASSERT_GE(g.scatscl, 1u);
            ASSERT_LE(g.scatscl, 200u);
            ASSERT_GE(g.scatsiz, 1u);
            ASSERT_LE(g.scatsiz, 5000u);
            ASSERT_GE(g.scatwth, -99);
            ASSERT_LE(g.scatwth, 99);
        }
        std::string again = t;
        // Writes the sample into the damaged text rather than a fresh one, so the writer must find
        // or add its sections among broken lines.
        scatter_params_to_text(&b, &again);
        BrushParamBlock back{};
        scatter_params_from_text(&back, again);
        // A mutation may have made a second section of a name; the first
        // one's keys are those written.
        ASSERT_EQ(back.scatden, b.scatden) << round;
        // The angle -135 sits in the second section and is negative, so this also covers section
        // lookup and the sign.
        ASSERT_EQ(back.scat[1].scatang, b.scat[1].scatang) << round;
    }
}
