// Tool types, records and their defaults: the type and preset tables as files
// name them, the display names split into two lines, the defaults a new tool
// gets by type and preset, the file tags of enumerated settings, and the
// Initialise, Reserve and Recall commands with their undo copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/mem.h"
#include "tools/tooldefaults.h"
#include "tools/toolkinds.h"
#include "tools/toolrecord.h"
#include "tools/toolschema.h"
#include "tools/tooltypes.h"

namespace {

// The fixture builds typed records through make, frees them after each test, and replaces the
// confirm and repaint hooks. The hook lambdas capture nothing, so what they read and write
// (answer, repaints) has to be static.
class ToolRecords : public ::testing::Test {
protected:
    // The records TearDown frees. A test that calls tool_record_new itself has to push its record
    // here as well.
    std::vector<ToolRecord*> made;
    static int answer; // 1 Yes, 0 No
    // Control ids in the order they were repainted, so back() is the latest request.
    static std::vector<u32> repaints;
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        // The hooks are global to the program: clearing them all first means that just the two set
        // below are filled, whatever an earlier test left.
        tool_record_hooks = {};
        tool_record_hooks.confirm = [](const wchar_t*, const wchar_t*) { return answer == 1; };
        tool_record_hooks.control_repaint = [](u32 id) { repaints.push_back(id); };
        // Statics outlive a test. Without this reset, a test that ends with answer at 0 would make
        // the next one refuse its Initialise.
        answer = 1;
        repaints.clear();
    }
    void TearDown() override
    {
        for (ToolRecord* t : made) tool_record_free(t);
        tool_record_hooks = {};
    }
    // Gives a record in box 1, slot 7, with the type's defaults and, for a preset that exists, the
    // preset's on top. The fixture owns the result, so callers must not free it. The record is
    // kept for TearDown even if the type is refused.
    ToolRecord* make(u32 type, u32 preset = 0)
    {
        ToolRecord* t = tool_record_new(1, 7);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(tool_params_create(t, type, preset, true), 0) << type;
        made.push_back(t);
        return t;
    }
};
int ToolRecords::answer;
std::vector<u32> ToolRecords::repaints;

// Converts character by character, which is enough for the plain ASCII texts here; wider
// characters would be cut. It serves the failure messages alone.
std::string narrow(const wchar_t* w) { return std::string(w, w + wcslen(w)); }

TEST_F(ToolRecords, TypeAndPresetNamesAreFoundExactly)
{
    // Starts at 1 because 0 is the answer for a name that is not found. The table is indexed by
    // type, and each name must lead back to its own index, so two types sharing a name would fail
    // here.
    for (u32 t = 1; t < TOOL_TYPE_COUNT; t++) {
        EXPECT_EQ(tool_type_table[t].value, t);
        EXPECT_EQ(tool_type_by_name(tool_type_table[t].name), t) << t;
    }
    EXPECT_EQ(tool_type_by_name("Pencil"), 0u) << "the comparison is case-sensitive";
    // The beginning of "pencil" does not match: the whole name must be equal.
    EXPECT_EQ(tool_type_by_name("penc"), 0u);
    EXPECT_EQ(tool_type_by_name(""), 0u);
    EXPECT_EQ(tool_preset_by_name("v1crayon"), 0x20591u);
    EXPECT_EQ(tool_preset_by_name("artchalk"), 0x20584u);
    EXPECT_EQ(tool_preset_by_name("V1crayon"), 0u);
    EXPECT_EQ(tool_preset_entry(0x20585), nullptr) << "the gap in the table";
    EXPECT_EQ(tool_preset_entry(0x2057F), nullptr);
    EXPECT_EQ(tool_preset_entry(0x20597), nullptr);
    // Classes the other subsystems count on.
    EXPECT_EQ(tool_class_of(TOOL_NEWTEXT), (u32)TOOL_CLASS_TEXT);
    EXPECT_EQ(tool_class_of(TOOL_SELERS), TOOL_CLASS_BRUSH);
    // Class 0 has two meanings: a type without a class, as here, and a number that is no type, as
    // 50 below. The class alone cannot tell a caller which it was.
    EXPECT_EQ(tool_class_of(TOOL_SHAPEPEN), 0u);
    EXPECT_EQ(tool_class_of(TOOL_LASSOFILL), (u32)TOOL_CLASS_LASSO);
    EXPECT_EQ(tool_class_of(TOOL_BUCKET), (u32)TOOL_CLASS_FILL);
    EXPECT_EQ(tool_class_of(50), 0u);
    EXPECT_EQ(tool_box_for_layer_type(6), 2u);
    EXPECT_EQ(tool_box_for_layer_type(7), 3u);
    EXPECT_EQ(tool_box_for_layer_type(4), 1u);
}

// A line ends at the newline or after 15 characters, whichever comes first. With 14 letters the
// newline is reached and "Second" becomes line two; with 15 the limit comes first and the rest is
// lost, newline included.
TEST_F(ToolRecords, DisplayTextsSplitIntoTwoLinesOfFifteen)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* line1;
        const wchar_t* line2;
    } const cases[] = {
        {L"Pencil", L"Pencil", L""},
        {L"Water\nColor", L"Water", L"Color"},
        {L"ABCDEFGHIJKLMNOPQ", L"ABCDEFGHIJKLMNO", L""},
        {L"ABCDEFGHIJKLMNO\nSecond", L"ABCDEFGHIJKLMNO", L""}, // cut at 15: no second line
        {L"ABCDEFGHIJKLMN\nSecond", L"ABCDEFGHIJKLMN", L"Second"},
        {L"A\n0123456789ABCDEFG", L"A", L"0123456789ABCDE"},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        // Fifteen characters and the terminator fill each buffer exactly.
        wchar_t a[16], b[16];
        tool_display_split(c.text, a, b);
        EXPECT_EQ(std::wstring(a), c.line1) << narrow(c.text);
        EXPECT_EQ(std::wstring(b), c.line2) << narrow(c.text);
    }
    // A missing text leaves the lines as they were.
    ToolRecord* t = make(TOOL_PENCIL);
    tool_display_from_text(t, nullptr);
    EXPECT_EQ(std::wstring(t->name[0]), L"Pencil");
    // Two lines of 15 and a terminator take 31 characters, so 32 hold the longest name.
    wchar_t joined[32];
    tool_display_name(make(TOOL_EFFPEN), joined);
    EXPECT_EQ(std::wstring(joined), L"EffectPen");
}

TEST_F(ToolRecords, NewRecordsAreBrokenUntilTheyGetAType)
{
    // Built without make, which would give it a type at once; the state before that is what is
    // tested here.
    ToolRecord* t = tool_record_new(2, 9);
    ASSERT_NE(t, nullptr);
    made.push_back(t);
    EXPECT_EQ(t->tool_box, 2u);
    EXPECT_EQ(t->slot_id, 9u);
    EXPECT_EQ(t->tool_type, 0u);
    EXPECT_EQ(t->left_map, tool_kind_map_empty);
    EXPECT_EQ(t->right_map, tool_kind_map_empty);
    EXPECT_EQ(std::wstring(t->name[0]), L"Broken");
    // Both ends are refused: 0 is no type and 50 is past the last. The refusals leave the record
    // usable, as the brush created next in the same record shows.
    EXPECT_EQ(tool_params_create(t, 0, 0, true), -1);
    EXPECT_EQ(tool_params_create(t, 50, 0, true), -1);
    ASSERT_EQ(tool_params_create(t, TOOL_BRUSH, 0, true), 0);
    EXPECT_EQ(t->left_map, tool_kind_maps[TOOL_BRUSH].left);
    // Reset undoes what tool_params_create gave, namely type, class, maps and name, but leaves the
    // slot number from tool_record_new.
    tool_record_reset(t);
    EXPECT_EQ(t->tool_type, 0u);
    EXPECT_EQ(t->tool_class, 0u);
    EXPECT_EQ(t->left_map, tool_kind_map_empty);
    EXPECT_EQ(std::wstring(t->name[0]), L"Broken");
    EXPECT_EQ(t->slot_id, 9u) << "a reset tool keeps its place";
    // Type 45 exists but has no behaviour of its own.
    ToolRecord* free_hand = make(TOOL_SHAPEPEN);
    EXPECT_EQ(free_hand->tool_class, 0u);
    EXPECT_EQ(free_hand->left_map, tool_kind_map_empty);
    EXPECT_EQ(free_hand->companion_kind, 63u);
    EXPECT_EQ(tool_schema_data(TOOL_SHAPEPEN), nullptr);
}

TEST_F(ToolRecords, RecordFieldsByType)
{
    // The file name and the display name are separate and neither follows from the other:
    // "bselers" is shown as "SelErs", "pathbevl" as "Bevel". The hyphen in "Grada-" is part of the
    // text.
    struct Case {
        u32 type;
        u8 selection_display, curve_interp;
        u32 companion;
        const char* type_name;
        const wchar_t* line1;
        const wchar_t* line2;
    } const cases[] = {
        {TOOL_PENCIL, 1, 1, 0, "pencil", L"Pencil", L""},
        {TOOL_WAND, 0, 0, 0, "wand", L"Wand", L""},
        {TOOL_SELPEN, 0, 1, 0, "selpen", L"SelPen", L""},
        {TOOL_BSELERS, 0, 1, 0, "bselers", L"SelErs", L""},
        {TOOL_LASSO, 1, 1, 0, "lasso", L"Lasso", L""},
        {TOOL_LASSOFILL, 1, 1, 0, "lassofill", L"Lasso", L"Fill"},
        {TOOL_BUCKET, 1, 0, 0, "bucket", L"Bucket", L""},
        {TOOL_NEWTEXT, 1, 0, 43, "newtext", L"Text", L""},
        {TOOL_PATHEDIT, 1, 0, 63, "pathedit", L"Edit", L""},
        {TOOL_INKPEN, 1, 1, 63, "inkpen", L"Pen", L""},
        {TOOL_PATHBEVL, 1, 0, 63, "pathbevl", L"Bevel", L""},
        {TOOL_GRADATION, 1, 0, 0, "gradation", L"Grada-", L"tion"},
    };
    for (const Case& c : cases) {
        ToolRecord* t = make(c.type);
        SCOPED_TRACE(c.type_name);
        EXPECT_EQ(t->selection_display, c.selection_display);
        EXPECT_EQ(t->curve_interp, c.curve_interp);
        EXPECT_EQ(t->companion_kind, c.companion);
        EXPECT_STREQ(t->type_name, c.type_name);
        EXPECT_EQ(std::wstring(t->name[0]), c.line1);
        EXPECT_EQ(std::wstring(t->name[1]), c.line2);
        // No preset was asked for, so the stabilizer stays at 0; the crayon preset further down
        // sets it to 2.
        EXPECT_EQ(t->stabilizer_mode, 0u);
    }
}

TEST_F(ToolRecords, BrushDefaultsByType)
{
    // The rows hold the values after tool_params_decode, not as created. A row for a new type must
    // allow for the ranges that decoding applies, as the last two rows do.
    struct Case {
        u32 type;
        u32 wavno, curszscl, cursize, minsize, curdens, hardness;
        u8 szprsf, dnprsf, flattenf;
        u32 blend, dilution, persist, blurthres;
    } const cases[] = {
        {TOOL_SELPEN, 4, 1, 500, 0, 100, 50, 0, 0, 1, 0, 0, 0, 0},
        {TOOL_PENCIL, 4, 0, 10, 0, 100, 50, 1, 0, 0, 0, 0, 0, 0},
        {TOOL_AIRBRUSH, 0, 1, 500, 50, 100, 50, 1, 1, 1, 0, 0, 0, 0},
        {TOOL_BRUSH, 4, 1, 500, 50, 100, 0, 1, 1, 1, 50, 0, 50, 30},
        {TOOL_WATER, 4, 1, 500, 60, 100, 0, 1, 1, 1, 30, 30, 50, 50},
        {TOOL_MARKER, 4, 1, 500, 50, 100, 0, 1, 1, 1, 50, 0, 80, 0},
        {TOOL_DOTPEN, 5, 1, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {TOOL_BLUR, 0, 1, 500, 0, 100, 50, 0, 1, 1, 0, 0, 0, 0},
        {TOOL_SMUDGE, 0, 1, 500, 0, 90, 0, 1, 1, 0, 0, 0, 0, 0},
        {TOOL_LIQUIFY, 1, 1, 500, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0},
        {TOOL_BINPEN, 5, 1, 10, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
        {TOOL_INKCURV, 4, 0, 10, 0, 100, 50, 0, 0, 0, 0, 0, 0, 0}, // szprsf forced to 0 by its range
        // Created with tip 5, the binary ink eraser's range holds it at 4.
        {TOOL_BINKERS, 4, 1, 500, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ToolRecord* t = make(c.type);
        tool_params_decode(t); // defaults come out of the normalisation unchanged but for forced ranges
        const BrushParamBlock& b = t->brush;
        SCOPED_TRACE(t->type_name);
        EXPECT_EQ(t->tool_class, TOOL_CLASS_BRUSH);
        EXPECT_EQ(b.wavno, c.wavno);
        EXPECT_EQ(b.curszscl, c.curszscl);
        EXPECT_EQ(b.cursize, c.cursize);
        EXPECT_EQ(b.minsize, c.minsize);
        EXPECT_EQ(b.curdens, c.curdens);
        // Zero for all types in the table, so it has no column; the same goes for the "norm" tag
        // and the curve flag below.
        EXPECT_EQ(b.mindens, 0u);
        EXPECT_EQ(b.hardness, c.hardness);
        EXPECT_EQ(b.szprsf, c.szprsf);
        EXPECT_EQ(b.dnprsf, c.dnprsf);
        EXPECT_EQ(b.flattenf, c.flattenf);
        EXPECT_EQ(b.blend, c.blend);
        EXPECT_EQ(b.dilution, c.dilution);
        EXPECT_EQ(b.persist, c.persist);
        EXPECT_EQ(b.blurthres, c.blurthres);
        EXPECT_EQ(b.modstr, tool_tag("norm"));
        EXPECT_EQ(t->curve_interp, 1);
    }
    // Values of single types.
    ToolRecord* scatter = make(TOOL_SCATTER);
    // These records are not decoded, so the values are the ones tool_params_create leaves.
    EXPECT_EQ(scatter->brush.fomcat, 4u);
    EXPECT_EQ(scatter->brush.modnum, 1u);
    for (const BrushShapeGroupKeys& g : scatter->brush.scat) {
        EXPECT_EQ(g.scatsiz, 50u);
        EXPECT_EQ(g.scatszscl, 1u);
        EXPECT_EQ(g.scatanc, 1u);
        EXPECT_EQ(g.scatscl, 100u);
    }
    ToolRecord* ink = make(TOOL_INKPEN);
    EXPECT_EQ(ink->brush.fitting, 1u);
    EXPECT_EQ(ink->brush.antihook, 6u);
    ToolRecord* smudge = make(TOOL_SMUDGE);
    EXPECT_EQ(smudge->brush.coloring, 20u);
    EXPECT_EQ(smudge->brush.uncolthres, 90u);
    EXPECT_EQ(make(TOOL_DOTPEN)->brush.opacity, 255u);
}

TEST_F(ToolRecords, OtherClassesDefaults)
{
    ToolRecord* marquee = make(TOOL_MARQUEE);
    EXPECT_EQ(marquee->selection.division, 0x0202u);
    EXPECT_EQ(marquee->selection.smplmode, 2u);
    EXPECT_EQ(marquee->selection.smpldrag, 1u);
    // Wand and bucket share the fill block but start with different values of selop: the default
    // goes by type, not by parameter block.
    EXPECT_EQ(make(TOOL_WAND)->fill.selop, 1u);
    EXPECT_EQ(make(TOOL_BUCKET)->fill.selop, 0u);
    EXPECT_EQ(make(TOOL_LASSO)->fill.aaf, 1);
    ToolRecord* text = make(TOOL_NEWTEXT);
    EXPECT_EQ(text->text.charszpt, 2000u);
    EXPECT_EQ(text->text.layout, 1);
    EXPECT_EQ(text->text.vobliq, 2);
    EXPECT_EQ(std::wstring(text->text.facename), L"Tahoma");
    ToolRecord* plot = make(TOOL_PATHPLOT);
    EXPECT_EQ(plot->shapepath.fillcat, 1u);
    // Exact comparison works because 1, 1000 and 400 have exact float values.
    EXPECT_EQ(plot->shapepath.linewd, 1.0f);
    EXPECT_EQ(plot->shapepath.line_attr2, 1000.0f);
    EXPECT_EQ(plot->shapepath.work5, 400.0f);
    EXPECT_EQ(make(TOOL_PATHBEVL)->bevel.bevelrnd, 100u);
}

TEST_F(ToolRecords, PresetsGiveTheirNamesAndDefaults)
{
    // The preset is laid over the brush defaults. Against the plain brush row above, wavno goes
    // from 4 to 1, minsize from 50 to 70, curdens from 100 to 85 and flattenf from 1 to 0.
    ToolRecord* crayon = make(TOOL_BRUSH, 0x20591);
    EXPECT_EQ(crayon->preset_id, 0x20591u);
    EXPECT_STREQ(crayon->preset_name, "v1crayon");
    EXPECT_EQ(std::wstring(crayon->name[0]), L"Crayon");
    EXPECT_EQ(crayon->stabilizer_mode, 2u);
    EXPECT_EQ(crayon->brush.wavno, 1u);
    EXPECT_EQ(crayon->brush.minsize, 70u);
    EXPECT_EQ(crayon->brush.curdens, 85u);
    EXPECT_EQ(crayon->brush.dnsens, 200u);
    EXPECT_EQ(crayon->brush.fomcat, 1u);
    EXPECT_EQ(crayon->brush.texcat, 2u);
    EXPECT_EQ(crayon->brush.densamp, 100u);
    EXPECT_EQ(crayon->brush.flattenf, 0);
    EXPECT_EQ(crayon->brush.blprsf, 0);
    // Checks just that some name is set, not which one.
    EXPECT_NE(crayon->brush.fomnam[0], 0);

    ToolRecord* chalk = make(TOOL_BRUSH, 0x20584);
    EXPECT_EQ(std::wstring(chalk->name[0]), L"Chalk");
    EXPECT_EQ(chalk->stabilizer_mode, 0u) << "art presets keep the stabilizer";
    EXPECT_EQ(chalk->brush.fomcat, 2u);
    EXPECT_EQ(chalk->brush.szprsf, 0);
    // The plain brush has 50 here, and szprsf 1 instead of 0.
    EXPECT_EQ(chalk->brush.blend, 30u);

    ToolRecord* acryl = make(TOOL_BRUSH, 0x20590);
    EXPECT_EQ(std::wstring(acryl->name[0]), L"Paper");
    EXPECT_EQ(std::wstring(acryl->name[1]), L"Acryl");
    EXPECT_EQ(acryl->brush.texval, 70u);
    EXPECT_EQ(acryl->brush.persist, 74u);

    // Ids that name no preset leave the tool without one.
    for (u32 id : {0x20585u, 0x2057Fu, 0x20597u, 5u}) {
        ToolRecord* t = make(TOOL_BRUSH, id);
        EXPECT_EQ(t->preset_id, 0u) << std::hex << id;
        EXPECT_STREQ(t->preset_name, "");
        EXPECT_EQ(std::wstring(t->name[0]), L"Brush");
    }
    // A preset changes nothing but the record outside class 1.
    ToolRecord* bucket = make(TOOL_BUCKET, 0x20591);
    EXPECT_EQ(std::wstring(bucket->name[0]), L"Bucket");
    EXPECT_EQ(bucket->stabilizer_mode, 0u);
}

// Each enumerated setting is held twice, as a number the tool uses and as a tag for the file.
// Encode writes the tag from the number and decode the number from the tag, so a change to one
// leaves the other stale until the matching call.
TEST_F(ToolRecords, EnumeratedSettingsAsFileTags)
{
    ToolRecord* bucket = make(TOOL_BUCKET);
    tool_params_encode(bucket);
    EXPECT_EQ(bucket->fill.extstr, tool_tag("trnm"));
    EXPECT_EQ(bucket->fill.srcstr, tool_tag("clay"));
    EXPECT_EQ(bucket->fill.lassostr, tool_tag("free"));
    // The first letter is the lowest byte: n, o, r, m are 6E, 6F, 72, 6D, which gives 0x6D726F6E.
    // Another byte order would no longer match stored files.
    EXPECT_EQ(tool_tag("norm"), 1836216174u) << "the decimal a file stores";
    for (u32 mode = 0; mode <= 4; mode++) {
        bucket->fill.extraction = mode;
        tool_params_encode(bucket);
        // A value no tag gives, so the check passes only if decode really writes the field.
        bucket->fill.extraction = 99;
        tool_params_decode(bucket);
        EXPECT_EQ(bucket->fill.extraction, mode);
    }
    bucket->fill.extstr = tool_tag("zzzz");
    bucket->fill.srcstr = tool_tag("mimg");
    bucket->fill.lassostr = tool_tag("frpl");
    tool_params_decode(bucket);
    EXPECT_EQ(bucket->fill.extraction, 0u) << "an unknown tag reads as 0";
    EXPECT_EQ(bucket->fill.source, 2u);
    EXPECT_EQ(bucket->fill.lasso_mode, 2u);

    struct Blend {
        u32 type;
        u32 mode;
        // A reference to an array of five takes four letters and the terminator; a literal of
        // another length does not compile.
        const char (&tag)[5];
        u32 read_back;
    } const blends[] = {
        {TOOL_PENCIL, 3, "mult", 3}, {TOOL_PENCIL, 1, "norm", 0}, {TOOL_BRUSH, 1, "vivd", 1},
        {TOOL_WATER, 2, "deep", 2},  {TOOL_MARKER, 7, "norm", 0}, {TOOL_ERASER, 3, "norm", 0},
    };
    for (const Blend& c : blends) {
        ToolRecord* t = make(c.type);
        // What a number means depends on the type: 1 is "vivd" for the brush but has no tag for
        // the pencil, and 3 is "mult" for the pencil but nothing for the eraser. A mode the type
        // lacks is written as "norm" and comes back as 0, so the round trip loses it.
        t->brush.modnum = c.mode;
        tool_params_encode(t);
        EXPECT_EQ(t->brush.modstr, tool_tag(c.tag)) << c.type << " " << c.mode;
        tool_params_decode(t);
        EXPECT_EQ(t->brush.modnum, c.read_back) << c.type << " " << c.mode;
    }
    // The effect pen keeps any layer blend mode; one that reads as 0 or
    // less than 2 becomes 1.
    ToolRecord* eff = make(TOOL_EFFPEN);
    eff->brush.modnum = 3;
    tool_params_encode(eff);
    tool_params_decode(eff);
    EXPECT_EQ(eff->brush.modnum, 3u);
    eff->brush.modstr = tool_tag("qqqq");
    tool_params_decode(eff);
    EXPECT_EQ(eff->brush.modnum, 1u);

    ToolRecord* edit = make(TOOL_PATHEDIT);
    edit->pathedit.operation = 9;
    tool_params_encode(edit);
    // Compares the first five characters only, not what follows them.
    EXPECT_EQ(std::string(edit->pathedit.curopstr, 5), "acusp");
    // Cleared so that the 9 below can come only from the name.
    edit->pathedit.operation = 0;
    tool_params_decode(edit);
    EXPECT_EQ(edit->pathedit.operation, 9u);
    memcpy(edit->pathedit.curopstr, "nothing", 8);
    tool_params_decode(edit);
    EXPECT_EQ(edit->pathedit.operation, 9u) << "an unknown name leaves the operation";

    ToolRecord* text = make(TOOL_NEWTEXT);
    // A layout of 0 is filled in from vertf: 5 when it is set, 1 when it is not. The field is put
    // back to 0 before the second half because the first decode has left 5 in it.
    text->text.layout = 0;
    text->text.vertf = 1;
    tool_params_decode(text);
    EXPECT_EQ(text->text.layout, 5);
    text->text.layout = 0;
    text->text.vertf = 0;
    tool_params_decode(text);
    EXPECT_EQ(text->text.layout, 1);
}

TEST_F(ToolRecords, InitialiseGivesTheDefaultsAndKeepsThePageState)
{
    // Two kinds of fields are changed: cursize and blend are settings and must return to the
    // defaults, while dvsbpos_patlist and showf_tex are page state and must survive.
    ToolRecord* t = make(TOOL_BRUSH, 0x20588);
    t->brush.cursize = 1234;
    t->brush.blend = 7;
    t->brush.dvsbpos_patlist = 3.5;
    t->brush.showf_tex = 1;
    answer = 0;
    tool_settings_initialise(t);
    EXPECT_EQ(t->brush.cursize, 1234u) << "No changes nothing";
    answer = 1;
    tool_settings_initialise(t);
    ToolRecord* fresh = make(TOOL_BRUSH, 0x20588);
    EXPECT_EQ(t->brush.cursize, fresh->brush.cursize);
    EXPECT_EQ(t->brush.blend, fresh->brush.blend);
    EXPECT_EQ(t->brush.minsize, 50u) << "the preset's defaults, not only the type's";
    EXPECT_EQ(t->brush.dvsbpos_patlist, 3.5);
    EXPECT_EQ(t->brush.showf_tex, 1);
    EXPECT_EQ(t->modified, 1);
    // With an initial block that block comes back.
    t->initial = (ToolParams*)mem_alloc(sizeof(ToolParams));
    // ToolRecord derives from ToolParams, so the cast limits the copy to the parameters and leaves
    // out the rest of the record.
    memcpy(t->initial, static_cast<ToolParams*>(t), sizeof(ToolParams));
    // 77 is neither the default nor the current 500, so it can only come from the initial block,
    // which takes precedence over type and preset defaults.
    t->initial->brush.cursize = 77;
    t->brush.cursize = 500;
    tool_settings_initialise(t);
    EXPECT_EQ(t->brush.cursize, 77u);
    // Classes other than 1 and 12 have no such command.
    ToolRecord* bucket = make(TOOL_BUCKET);
    bucket->fill.tthres = 9;
    // The hook would answer Yes here, so the unchanged value shows that the class is what stops
    // the command.
    tool_settings_initialise(bucket);
    EXPECT_EQ(bucket->fill.tthres, 9u);
}

// recall_undo decides what Recall does. When null, the current settings are saved there and the
// reserved ones, or else the defaults, are loaded; when set, the saved copy is restored and
// dropped.
TEST_F(ToolRecords, RecallTogglesWithItsUndoCopyAndAnEditDropsIt)
{
    ToolRecord* t = make(TOOL_PENCIL);
    t->brush.cursize = 300;
    t->brush.modnum = 3; // set on the page: the tag is stale until encoded
    // Nothing reserved: Recall gives the defaults and keeps an undo copy.
    tool_settings_recall(t);
    EXPECT_EQ(t->brush.cursize, 10u);
    EXPECT_EQ(t->brush.modnum, 0u);
    ASSERT_NE(t->recall_undo, nullptr);
    EXPECT_EQ(repaints.back(), TOOL_RECALL_BUTTON_BRUSH);
    // A second Recall undoes the first, blend mode included.
    tool_settings_recall(t);
    EXPECT_EQ(t->brush.cursize, 300u);
    EXPECT_EQ(t->brush.modnum, 3u);
    EXPECT_EQ(t->recall_undo, nullptr);

    // Reserve, edit, Recall: the reserved settings come back.
    tool_settings_reserve(t);
    ASSERT_NE(t->reserved, nullptr);
    t->brush.cursize = 900;
    // An edit has to be reported by this call; writing the field alone does not touch the undo
    // copy.
    tool_mark_modified(t);
    tool_settings_recall(t);
    EXPECT_EQ(t->brush.cursize, 300u);
    EXPECT_EQ(t->brush.modnum, 3u);
    ASSERT_NE(t->recall_undo, nullptr);
    // Editing after a Recall drops the undo copy: the next Recall recalls
    // again instead of undoing.
    t->brush.cursize = 444;
    // Emptied so that the comparison below proves exactly one repaint, the one from dropping the
    // copy.
    repaints.clear();
    tool_mark_modified(t);
    EXPECT_EQ(t->recall_undo, nullptr);
    EXPECT_EQ(repaints, std::vector<u32>{TOOL_RECALL_BUTTON_BRUSH});
    tool_settings_recall(t);
    EXPECT_EQ(t->brush.cursize, 300u);
    // The text tool's Recall button is its own.
    ToolRecord* text = make(TOOL_NEWTEXT);
    tool_settings_recall(text);
    EXPECT_EQ(repaints.back(), TOOL_RECALL_BUTTON_TEXT);
}

} // namespace
