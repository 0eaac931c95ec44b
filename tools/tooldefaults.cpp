/*
 * Fills tool records with default settings and brings brush settings into the form a tool can use.
 * Defaults are layered: values for the whole brush class, then those of the tool type, then those
 * of a preset, each step overwriting only part of the one before. brush_params_normalise works on
 * existing settings: it derives the blend mode, corrects the size scale, clamps fields to the
 * ranges of the type and looks up form and texture ids by name. The range table serves both this
 * clamping and brush_range_of.
 */
#include "tools/tooldefaults.h"

#include <string.h>
#include <wchar.h>

#include "brush/asset.h"
#include "brush/matbind.h"
#include "brush/toolrec.h"
#include "document/layertag.h"
#include "tools/tooltypes.h"

// Optional text lookup; while it is null, material names are the English ones.
const wchar_t* (*tool_key_text)(const wchar_t* key);

namespace {

// An empty text counts as missing too, so a material name does not become empty through the
// lookup.
const wchar_t* material_name(const wchar_t* key, const wchar_t* english)
{
    const wchar_t* t = tool_key_text ? tool_key_text(key) : nullptr;
    return t && *t ? t : english;
}

// wcsncpy writes no terminator when the source has 255 characters or more, hence the explicit one.
// asset_id later searches by this exact name, so it has to match the name in the material list.
void set_name(wchar_t (&out)[256], const wchar_t* key, const wchar_t* english)
{
    wcsncpy(out, material_name(key, english), 255);
    out[255] = 0;
}

// Each macro expands to two arguments, key and English name, so form(1, FORM_BLOTMAP2) passes
// three.
#define FORM_BLOTMAP1 L"Brushfom_Blotmap1", L"Blotmap1"
#define FORM_BLOTMAP2 L"Brushfom_Blotmap2", L"Blotmap2"
#define FORM_BRISTLE1 L"Brushfom_Bristle1", L"Bristle1"
#define FORM_BRISTLE3 L"Brushfom_Bristle3", L"Bristle3"
#define TEX_PAPER L"Brushtex_Paper", L"Paper"
#define TEX_CANVAS L"Brushtex_Canvas", L"Canvas"

// The brush, water and marker share their defaults but for three values.
void paint_defaults(BrushParamBlock& b, u32 blend, u32 dilution, u32 persist, u32 blurthres)
{
    // Replaces the 50 set by brush_defaults_class, which therefore has to run earlier.
    b.hardness = 0;
    b.densamp = 50;
    b.blend = blend;
    b.dilution = dilution;
    b.persist = persist;
    b.blurthres = blurthres;
    b.v1dnprsf = b.flattenf = b.szprsf = b.dnprsf = b.blprsf = 1;
    b.previewbg = 1;
}

// The type indexes the table directly and must be below TOOL_TYPE_COUNT. Flags that a case does
// not name keep what the block held before, as nothing here clears them.
void brush_defaults_type(u32 type, BrushParamBlock& b)
{
    // wavno, curszscl, cursize, minsize, curdens by type.
    struct Row {
        u8 wavno, curszscl;
        u16 cursize;
        u8 minsize, curdens;
    };
    // The position in the table is the type number, so a new type needs its row at the right
    // place. Type 13, for example, gets wavno 4, curszscl 0, cursize 10, minsize 0 and curdens
    // 100.
    static const Row rows[TOOL_TYPE_COUNT] = {
        {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, // 0..10: not brush-like
        {4, 1, 500, 0, 100},  {4, 1, 500, 0, 100},  {4, 0, 10, 0, 100},   {0, 1, 500, 50, 100}, // 11..14
        {4, 1, 500, 0, 100},  {4, 1, 500, 50, 100}, {4, 1, 500, 60, 100}, {4, 1, 500, 50, 100}, // 15..18
        {5, 1, 10, 0, 0},     {4, 1, 500, 50, 100}, {0, 1, 500, 50, 100}, {0, 1, 500, 0, 100},  // 19..22
        {0, 1, 500, 0, 90},   {1, 1, 500, 0, 100},  {5, 1, 500, 0, 0},    {5, 1, 500, 0, 0},    // 23..26
        {5, 1, 10, 0, 0},     {5, 1, 500, 0, 0},    {}, {}, {}, {}, {},                         // 27..33
        {4, 0, 10, 0, 100},   {4, 1, 500, 0, 0},    {4, 0, 10, 0, 100},   {4, 0, 10, 0, 100},   // 34..37
        {4, 0, 10, 0, 100},   {5, 0, 10, 0, 0},     {5, 1, 500, 0, 0},    {5, 0, 10, 0, 0},     // 38..41
        {5, 0, 10, 0, 0},     {5, 0, 10, 0, 0},     {}, {}, {}, {}, {}, {},                     // 42..49
    };
    const Row& r = rows[type];
    b.wavno = r.wavno;
    b.curszscl = r.curszscl;
    b.cursize = r.cursize;
    b.minsize = r.minsize;
    b.curdens = r.curdens;
    b.mindens = 0;
    switch (type) {
    case TOOL_SELPEN:
    case TOOL_SELERS:
    case TOOL_ERASER: b.flattenf = 1; break;
    case TOOL_PENCIL: b.szprsf = 1; break;
    case TOOL_AIRBRUSH: b.flattenf = b.szprsf = b.dnprsf = 1; break;
    case TOOL_BRUSH: paint_defaults(b, 50, 0, 50, 30); break;
    case TOOL_WATER: paint_defaults(b, 30, 30, 50, 50); break;
    case TOOL_MARKER: paint_defaults(b, 50, 0, 80, 0); break;
    case TOOL_DOTPEN:
        b.opacity = 255;
        b.binmode = b.binsyrm = 1;
        b.szprsf = 1;
        break;
    case TOOL_EFFPEN:
        // Mode numbers of this type and of TOOL_SCATTER start at 1, the lowest value
        // brush_block_normalise leaves them.
        b.modnum = 1;
        b.flattenf = b.szprsf = b.dnprsf = 1;
        b.previewbg = 1;
        break;
    case TOOL_SCATTER:
        b.modnum = 1;
        // Category 4 is looked up among the scatter materials instead of the forms;
        // resolve_scatter sets it again.
        b.fomcat = 4;
        b.szprsf = b.dnprsf = 1;
        b.scathard = 100;
        b.scatcnt = 1;
        b.scatranf = 1;
        for (BrushShapeGroupKeys& g : b.scat) {
            g.scatsiz = 50;
            g.scatszscl = 1;
        }
        break;
    case TOOL_BLUR:
        b.blurwd = 50;
        b.flattenf = b.dnprsf = b.blprsf = 1;
        break;
    case TOOL_SMUDGE:
        // Overrides the class default of 50.
        b.hardness = 0;
        b.coloring = 20;
        b.uncolthres = 90;
        b.szprsf = b.dnprsf = 1;
        break;
    case TOOL_BSELPEN:
    case TOOL_BSELERS: b.binmode = 1; break;
    case TOOL_BINPEN: b.szprsf = 1; break;
    case TOOL_INKPEN:
    case TOOL_BINKPEN:
        // The types that use fitting have a range of 1 to 5, so a zero left here would not be a
        // valid setting.
        b.fitting = 1;
        b.antihook = 6;
        b.mkprscpf = b.scladapt = 1;
        b.szprsf = 1;
        break;
    case TOOL_INKERS:
    case TOOL_BINKERS:
        b.inkersdet = 3;
        b.fitting = 1;
        b.mkprscpf = b.scladapt = 1;
        break;
    case TOOL_INKCHG:
    case TOOL_INKCURV:
    case TOOL_INKLINE:
    case TOOL_BINKCHG:
    case TOOL_BINKCURV:
    case TOOL_BINKLINE: b.szprsf = 1; break;
    default: break;
    }
}

} // namespace

// Values shared by the whole brush class, whether or not a type uses them. It must run before
// brush_defaults_type, which replaces some of them, such as hardness.
void brush_defaults_class(ToolParams* p)
{
    BrushParamBlock& b = p->brush;
    b.blotval = 50;
    b.blotscl = 100;
    b.brslsiz = 50;
    b.brsldir = 1;
    b.blotivtf = 1;
    b.brslturnf = 1;
    b.modstr = tool_tag("norm");
    b.texval = 95;
    b.texscl = 100;
    b.hardness = 50;
    b.szsens = b.dnsens = b.blsens = 100;
    b.scatden = 100;
    b.scatspc = 25;
    b.texivtf = 1;
    b.scatrecallf = 1;
    for (BrushShapeGroupKeys& g : b.scat) {
        g.scatanc = 1;
        g.scatscl = 100;
    }
}

// Sets the defaults of one type. Fields it does not mention keep their contents. The selection
// display is turned on for all types first and off again at the end for the wand and the selection
// pens.
void tool_defaults_type(ToolRecord* tool)
{
    const u32 type = tool->tool_type;
    tool->selection_display = 1;
    if (tool->tool_class == TOOL_CLASS_BRUSH) {
        tool->stabilizer_level = 0;
        tool->curve_interp = 1;
        // Class before type: in the other order the hardness of 0 chosen for paint brushes and the
        // smudge tool would return to 50.
        brush_defaults_class(tool);
        brush_defaults_type(type, tool->brush);
    }
    switch (type) {
    case TOOL_MARQUEE:
        tool->selection.division = 0x0202;
        tool->selection.smpldrag = tool->selection.smplprvw = 1;
        tool->selection.smplmode = 2;
        break;
    case TOOL_LASSO:
    case TOOL_LASSOFILL:
    case TOOL_WAND:
    case TOOL_BUCKET:
        tool->fill.selop = type == TOOL_WAND ? 1 : 0;
        tool->fill.aaf = 1;
        // The brush branch above sets curve_interp for brush class tools only, so the lassos get
        // it here.
        if (type == TOOL_LASSO || type == TOOL_LASSOFILL) tool->curve_interp = 1;
        break;
    case TOOL_NEWTEXT: {
        TextBlock& t = tool->text;
        t.layout = 1;
        t.rubyszsc = 50;
        t.rubysrnk = 100;
        t.vobliq = 2;
        t.penetlayf = 1;
        t.aaf = 1;
        t.charszpt = 2000;
        t.charxscl = t.charyscl = 100;
        wcscpy(t.facename, L"Tahoma");
        break;
    }
    case TOOL_SHAPECHG:
    case TOOL_PATHPLOT:
    case TOOL_PATHLINE: {
        ShapePathBlock& s = tool->shapepath;
        s.fillcat = 1;
        s.linewd = 1.0f;
        s.line_attr1 = 2;
        s.line_attr2 = 1000.0f;
        s.bevelrnd = 100;
        s.fillmrgf = s.closef = 1;
        s.work1 = s.work4 = 300.0f;
        s.work2 = s.work5 = 400.0f;
        break;
    }
    case TOOL_PATHBEVL: tool->bevel.bevelrnd = 100; break;
    default: break;
    }
    // tool_make_current hands this value to the selection outline hook when the tool becomes
    // current.
    if (type == TOOL_WAND || type == TOOL_SELPEN || type == TOOL_SELERS || type == TOOL_BSELPEN ||
        type == TOOL_BSELERS)
        tool->selection_display = 0;
}

// Adjusts a brush tool for its preset id. It writes only what the preset changes, so the type
// defaults have to be in place already; tools of other classes are left alone. The first group of
// ids returns directly and does not get the shared V1 values further down.
void tool_defaults_preset(ToolRecord* tool)
{
    if (tool->tool_class != TOOL_CLASS_BRUSH) return;
    BrushParamBlock& b = tool->brush;
    // Sets all four values at once; a case that must keep one of them assigns the others singly.
    auto mix = [&b](u32 blend, u32 dilution, u32 persist, u32 blurthres) {
        b.blend = blend;
        b.dilution = dilution;
        b.persist = persist;
        b.blurthres = blurthres;
    };
    auto form = [&b](u32 cat, const wchar_t* key, const wchar_t* english) {
        b.fomcat = cat;
        set_name(b.fomnam, key, english);
    };
    // Category 2 makes resolve_texture search by name. Category 1 would discard the name and use a
    // fixed id.
    auto texture = [&b](const wchar_t* key, const wchar_t* english) {
        b.texcat = 2;
        set_name(b.texnam, key, english);
    };
    const u32 id = tool->preset_id;
    switch (id) {
    case 0x20580: // artpencil
        b.wavno = 0;
        b.cursize = 40;
        b.minsize = 80;
        b.curdens = 70;
        form(1, FORM_BLOTMAP2);
        b.blotval = 70;
        texture(TEX_PAPER);
        b.texval = b.texscl = b.texscr = 50;
        b.szprsf = b.dnprsf = 1;
        return;
    case 0x20581: // artwater
        mix(50, 50, 80, 50);
        b.densamp = 100;
        form(1, FORM_BLOTMAP1);
        b.blotval = 40;
        return;
    case 0x20582: // artoil
    case 0x20583: // artgouache
        // The two presets differ only in dilution, 25 against 0.
        mix(50, id == 0x20582 ? 25 : 0, 50, 50);
        form(2, FORM_BRISTLE1);
        b.brslrnd = 20;
        return;
    case 0x20584: // artchalk
        mix(30, 0, 30, 0);
        form(2, FORM_BRISTLE3);
        b.brslrnd = 0;
        texture(TEX_PAPER);
        b.texval = 30;
        b.texscl = 100;
        b.texscr = 50;
        // Switched off explicitly, because the type defaults may have set it to 1.
        b.szprsf = 0;
        return;
    default: break;
    }
    // Ids that are neither listed above nor V1 presets keep their type defaults.
    if (!tool_preset_is_v1(id)) return;
    // Shared by the V1 presets and set before the switch, so a case can replace single values:
    // dnsens starts at 100 and becomes 150 for the acrylics and 200 for the crayon.
    tool->stabilizer_mode = 2;
    b.hardness = 50;
    b.densamp = 100;
    b.v1dnprsf = 1;
    b.flattenf = 0;
    b.szsens = b.dnsens = b.blsens = 100;
    switch (id) {
    case 0x20588: // v1brush
        b.minsize = 50;
        mix(50, 0, 80, 0);
        break;
    case 0x20589: mix(50, 50, 80, 50); break; // v1water
    case 0x2058A: // v1marker
        // Does without mix so that dilution keeps the value from the type defaults.
        b.blend = 50;
        b.persist = 80;
        b.blurthres = 0;
        break;
    case 0x2058B: // v1eraser
    case 0x2058D: // v1selpen
    case 0x2058E: // v1selers
        b.minsize = 100;
        b.szprsf = 1;
        b.dnprsf = 0;
        break;
    case 0x2058F: // v1acrylic1
    case 0x20590: // v1acrylic2
        mix(50, 0, 74, 0);
        b.dnsens = 150;
        form(2, FORM_BRISTLE1);
        b.brslsiz = 60;
        // An if is needed because the texture macros expand to two arguments; inside a conditional
        // expression their commas would pair the wrong key and name.
        if (id == 0x2058F) texture(TEX_CANVAS);
        else texture(TEX_PAPER);
        b.texval = id == 0x2058F ? 80 : 70;
        b.texscr = 30;
        break;
    case 0x20591: // v1crayon
        b.wavno = 1;
        b.cursize = 500;
        b.minsize = 70;
        b.curdens = 85;
        mix(30, 0, 0, 0);
        b.dnsens = 200;
        form(1, FORM_BLOTMAP2);
        b.blotval = 50;
        texture(TEX_PAPER);
        b.texval = 100;
        b.blprsf = 0;
        break;
    case 0x20592: mix(100, 100, 80, 100); break; // v1blur
    default: break;
    }
}

// ---- Ranges -------------------------------------------------------------

namespace {

// Columns of the ranges: 11-15, 20, 24 | 16-18 | 19 | 21 | 22 | 23 | 25-28 |
// 34 | 35 | 36-38 | 39 | 40 | 41-43.
#define RANGE_COLUMNS 13
// Types in the same column share all their ranges: type 24 uses column 0 like types 11 to 15. The
// result is -1 for types without brush ranges and for numbers past the table, and callers must
// test for it before indexing a row.
i32 range_column(u32 type)
{
    static const i8 column[TOOL_TYPE_COUNT] = {
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, // 0..10
        0,  0,  0,  0,  0,  1,  1,  1,  2,  0,      // 11..20
        3,  4,  5,  0,  6,  6,  6,  6,              // 21..28
        -1, -1, -1, -1, -1,                         // 29..33
        7,  8,  9,  9,  9,  10, 11, 12, 12, 12,     // 34..43
        -1, -1, -1, -1, -1, -1,                     // 44..49
    };
    return type < TOOL_TYPE_COUNT ? column[type] : -1;
}

// Describes one field of BrushParamBlock: its name for lookups, its place and width for the
// clamping, and one range per column.
struct RangeRow {
    const char* key;
    u32 offset;
    // Has to match the width of the field: a 4 on a one-byte flag would make the clamp overwrite
    // the bytes after it.
    u8 size; // 1 or 4
    BrushRange r[RANGE_COLUMNS];
};

#define OFF(f) (u32) offsetof(BrushParamBlock, f)
// The field name serves as both key string and offset, so the two cannot drift apart. Each macro
// supplies the first three members of a RangeRow.
#define U32(f) #f, OFF(f), 4
#define U8(f) #f, OFF(f), 1
// An empty range forces the field to 0 for that column.
#define Z {0, 0}
#define R01 {0, 1}
#define R100 {0, 100}
#define R200 {0, 200}

// Equal bounds fix a value: in the third column wavno always ends up as 5, whatever was stored.
// Fields without a row, such as texval or blotval, are not clamped; modnum and curszscl have rules
// of their own in brush_block_normalise. A new row needs all thirteen ranges, since omitted ones
// become {0, 0} and clear the field.
const RangeRow range_rows[] = {
    {U32(wavno), {{0, 4}, {0, 4}, {5, 5}, {0, 4}, {0, 4}, {0, 4}, {5, 5}, {0, 4}, {4, 4}, {0, 4}, {5, 5}, {4, 4}, {5, 5}}},
    {U32(cursize),
     {{1, 50000}, {1, 50000}, {10, 50000}, {1, 50000}, {1, 50000}, {1, 10000}, {10, 50000}, {1, 50000}, {1, 50000},
      {1, 50000}, {10, 50000}, {10, 50000}, {10, 50000}}},
    {U32(minsize), {R100, R100, R100, R100, R100, R100, R100, R100, R100, R100, R100, R100, R100}},
    {U32(curdens), {R100, R100, Z, R100, R100, R100, Z, R100, Z, R100, Z, Z, Z}},
    {U32(mindens), {R100, R100, Z, R100, R100, R100, Z, R100, Z, R100, Z, Z, Z}},
    {U32(hardness), {R100, R100, Z, Z, R100, R100, Z, R100, Z, R100, Z, Z, Z}},
    {U32(densamp), {R100, R100, Z, Z, R100, R100, Z, R100, Z, R100, Z, Z, Z}},
    {U8(v1dnprsf), {R01, R01, Z, Z, R01, R01, Z, R01, Z, R01, Z, Z, Z}},
    {U8(flattenf), {R01, R01, Z, Z, R01, R01, Z, Z, Z, Z, Z, Z, Z}},
    {U8(szprsf), {R01, R01, R01, R01, R01, R01, R01, R01, R01, Z, R01, R01, Z}},
    {U8(dnprsf), {R01, R01, Z, R01, R01, R01, Z, R01, Z, Z, Z, Z, Z}},
    {U8(blprsf), {Z, R01, Z, Z, R01, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U8(dlprsf), {Z, R01, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(szsens), {R200, R200, R200, R200, R200, R200, R200, R200, R200, Z, R200, R200, Z}},
    {U32(dnsens), {R200, R200, Z, R200, R200, R200, Z, R200, Z, Z, Z, Z, Z}},
    {U32(blsens), {Z, R200, Z, Z, R200, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(blend), {Z, R100, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(dilution), {Z, R100, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(persist), {Z, R100, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    // One threshold stored as blurthres by the paint brushes and as
    // uncolthres by the smudge tool.
    {U32(blurthres), {Z, R100, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(uncolthres), {Z, Z, Z, Z, Z, R100, Z, Z, Z, Z, Z, Z, Z}},
    {U8(keepaf), {Z, R01, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(coloring), {Z, Z, Z, Z, Z, R100, Z, Z, Z, Z, Z, Z, Z}},
    {U8(encolf), {Z, Z, Z, Z, Z, R01, Z, Z, Z, Z, Z, Z, Z}},
    {U32(blurwd), {Z, Z, Z, {0, 50}, {0, 50}, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(opacity), {Z, Z, {0, 255}, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(binmode), {Z, Z, R01, Z, Z, Z, R01, Z, Z, Z, Z, Z, Z}},
    {U32(binsyrm), {Z, Z, R01, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z}},
    {U32(pathtype), {Z, Z, Z, Z, Z, Z, Z, {0, 2}, Z, {0, 2}, {0, 2}, Z, {0, 2}}},
    {U32(fitting), {Z, Z, Z, Z, Z, Z, Z, {1, 5}, {1, 5}, Z, {1, 5}, {1, 5}, Z}},
    {U32(antihook), {Z, Z, Z, Z, Z, Z, Z, {0, 10}, {0, 10}, Z, {0, 10}, {0, 10}, Z}},
    {U8(mkprscpf), {Z, Z, Z, Z, Z, Z, Z, R01, R01, Z, R01, R01, Z}},
    {U8(scladapt), {Z, Z, Z, Z, Z, Z, Z, R01, R01, Z, R01, R01, Z}},
    {U32(inkersopt), {Z, Z, Z, Z, Z, Z, Z, Z, {0, 2}, Z, Z, {0, 2}, Z}},
    {U32(inkerstar), {Z, Z, Z, Z, Z, Z, Z, Z, {0, 2}, Z, Z, {0, 2}, Z}},
    {U32(inkersdet), {Z, Z, Z, Z, Z, Z, Z, Z, {0, 3}, Z, Z, {0, 3}, Z}},
};

#undef OFF
#undef U32
#undef U8
#undef Z
#undef R01
#undef R100
#undef R200

} // namespace

// Returns false and leaves out untouched when the type has no column or the key no row. A field
// that the type does not use still returns true, with the range 0 to 0.
bool brush_range_of(u32 type, const char* key, BrushRange* out)
{
    const i32 c = range_column(type);
    if (c < 0) return false;
    for (const RangeRow& row : range_rows)
        if (strcmp(row.key, key) == 0) {
            *out = row.r[c];
            return true;
        }
    return false;
}

// Derives the blend mode, then corrects the size scale, then clamps. The first two steps also
// apply to types without a range column; the clamping does not.
void brush_block_normalise(u32 type, ToolParams* p)
{
    BrushParamBlock& b = p->brush;
    // Blend mode from its tag.
    const u32 tag = b.modstr;
    // The number is always rebuilt from the tag, so a stored modnum has no effect. A tag the type
    // does not support gives 0: "deep" is 2 for the paint brushes but 0 for a pencil.
    if (type == TOOL_PENCIL || type == TOOL_AIRBRUSH) b.modnum = tag == tool_tag("mult") ? 3 : 0;
    else if (type >= TOOL_BRUSH && type <= TOOL_MARKER)
        b.modnum = tag == tool_tag("deep") ? 2 : tag == tool_tag("mult") ? 3 : tag == tool_tag("vivd") ? 1 : 0;
    else if (type == TOOL_EFFPEN || type == TOOL_SCATTER) {
        const u32 m = tag_to_blend_mode(tag);
        // Keeps the mode within 1 to 34; a result of 0 or 1 becomes 1 and a result of 40 becomes
        // 34.
        b.modnum = m < 2 ? 1 : m > 34 ? 34 : m;
    } else
        b.modnum = 0;
    // Size scale.
    const i32 s = (i32)b.curszscl;
    // The scales kept are 0, 1, 5, 10 and, except for the smudge tool, 50. So 7 becomes 1, and 50
    // becomes 1 for smudge alone. Values with the top bit set read as negative and become 1 as
    // well.
    const bool other = s != 5 && s != 10 && (type == TOOL_SMUDGE || s != 50);
    if (s < 0 || (s > 1 && other)) b.curszscl = 1;
    // Clamps.
    const i32 c = range_column(type);
    if (c < 0) return;
    u8* base = (u8*)&b;
    for (const RangeRow& row : range_rows) {
        const BrushRange r = row.r[c];
        if (row.size == 4) {
            i32 v;
            // Read as signed, so a stored 0xFFFFFFFF counts as -1 and goes to the minimum rather
            // than the maximum. In a column with the range 10 to 50000, a cursize of 5 becomes 10.
            memcpy(&v, base + row.offset, 4);
            if (v < r.min) v = r.min;
            if (v > r.max) v = r.max;
            memcpy(base + row.offset, &v, 4);
        } else {
            // A byte cannot be negative here; for a flag with the range 0 to 1, any larger value
            // becomes 1.
            i32 v = base[row.offset];
            if (v < r.min) v = r.min;
            if (v > r.max) v = r.max;
            base[row.offset] = (u8)v;
        }
    }
}

namespace {

// Returns 0 when the list is missing, the name is empty or no item of that kind has the name.
u32 asset_id(const AssetList* list, u32 kind, const wchar_t* name)
{
    if (!list || !name[0]) return 0;
    const AssetItem* item = asset_find_by_name(list, kind, name);
    return item ? item->id : 0;
}

// A failed lookup gives id 0 but keeps category and name, so a later call can still find the
// material. A category outside 1..3, including the 4 of the scatter tool, clears all three.
void resolve_form(BrushParamBlock& b)
{
    if (b.fomcat >= 1 && b.fomcat <= 3) {
        b.form_id = asset_id(brush_material_store.forms, b.fomcat, b.fomnam);
        return;
    }
    b.form_id = b.fomcat = 0;
    b.fomnam[0] = 0;
}

void resolve_scatter(BrushParamBlock& b)
{
    b.fomcat = 4;
    b.form_id = asset_id(brush_material_store.scatters, 4, b.fomnam);
}

void resolve_texture(BrushParamBlock& b)
{
    // Category 1 stands for the fixed id 1 and needs no name, so no list is searched. For category
    // 2 a failed lookup keeps the name, as with forms.
    if (b.texcat == 1) {
        b.texture_id = 1;
        b.texnam[0] = 0;
    } else if (b.texcat == 2)
        b.texture_id = asset_id(brush_material_store.textures, 2, b.texnam);
    else {
        b.texture_id = b.texcat = 0;
        b.texnam[0] = 0;
    }
}

} // namespace

// Looks up the materials for the types that use them and clears ids, categories and names for the
// others. The form lookup depends on the type, since scatter materials come from a list of their
// own.
void brush_block_resolve_materials(u32 type, ToolParams* p)
{
    BrushParamBlock& b = p->brush;
    // Tests a span of type numbers, so every type numbered between TOOL_SELPEN and TOOL_MARKER is
    // treated as using a form and a texture.
    if ((type >= TOOL_SELPEN && type <= TOOL_MARKER) || type == TOOL_EFFPEN || type == TOOL_BLUR ||
        type == TOOL_SMUDGE) {
        resolve_form(b);
        resolve_texture(b);
    } else if (type == TOOL_SCATTER) {
        resolve_scatter(b);
        resolve_texture(b);
    } else {
        b.form_id = b.fomcat = 0;
        b.fomnam[0] = 0;
        b.texture_id = b.texcat = 0;
        b.texnam[0] = 0;
    }
}

// Only the live settings are clamped. The reserved and initial blocks, either of which may be
// null, just get their material ids looked up.
void brush_params_normalise(ToolRecord* tool)
{
    const u32 type = tool->tool_type;
    // Taken before the clamping, as the comparison below needs the stored size. A size of 5 raised
    // to 10 marks the tool as modified, while a size already in range does not.
    const u32 size = tool->brush.cursize;
    brush_block_normalise(type, tool);
    // A size the tool cannot have was raised (or lowered) to the one it
    // paints with; marked, the tool's file gets that size at the next save
    // instead of keeping the old one. The flag alone: a recall's undo block
    // stays.
    if (tool->brush.cursize != size) tool->modified = 1;
    brush_block_resolve_materials(type, tool);
    if (tool->reserved) brush_block_resolve_materials(type, tool->reserved);
    if (tool->initial) brush_block_resolve_materials(type, tool->initial);
}
