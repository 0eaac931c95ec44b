/*
 * Holds the constant tables that give tool types and presets their file names, classes and display
 * texts, and the lookups over them. A type number indexes its tables directly, while a preset id
 * is first reduced by 0x2057F to an index from 1 to 23. Index 0 is an empty entry throughout, so 0
 * can also serve as the answer for an unknown name. Display texts go through tool_text, which asks
 * the installed lookup or falls back to English, and tool_display_split cuts such a text into two
 * lines.
 */
#include "tools/tooltypes.h"

#include <string.h>
#include <wchar.h>

#include "brush/toolrec.h"

// Entries from 1 on must have a name, because tool_type_by_name passes them to strcmp without a
// null test.
const ToolTypeEntry tool_type_table[TOOL_TYPE_COUNT] = {
    {nullptr, 0},      {"marquee", 1},   {"lasso", 2},     {"wand", 3},      {"newshape", 4},   {"newtext", 5},
    {"move", 6},       {"zoom", 7},      {"rotate", 8},    {"hand", 9},      {"syringe", 10},   {"selpen", 11},
    {"selers", 12},    {"pencil", 13},   {"airbrush", 14}, {"eraser", 15},   {"brush", 16},     {"water", 17},
    {"marker", 18},    {"dotpen", 19},   {"effpen", 20},   {"scatter", 21},  {"blur", 22},      {"smudge", 23},
    {"liquify", 24},   {"bselpen", 25},  {"bselers", 26},  {"binpen", 27},   {"biners", 28},    {"lassofill", 29},
    {"bucket", 30},    {"gradation", 31}, {"pathedit", 32}, {"shapecol", 33}, {"inkpen", 34},    {"inkers", 35},
    {"inkchg", 36},    {"inkcurv", 37},  {"inkline", 38},  {"binkpen", 39},  {"binkers", 40},   {"binkchg", 41},
    {"binkcurv", 42},  {"binkline", 43}, {"inkprs", 44},   {"shapepen", 45}, {"shapechg", 46},  {"pathplot", 47},
    {"pathline", 48},  {"pathbevl", 49},
};

// The position must equal the id minus 0x2057F. The nameless entry for 0x20585 keeps index 6
// occupied, so that 0x20586 still lands on index 7.
const ToolTypeEntry tool_preset_table[TOOL_PRESET_COUNT] = {
    {nullptr, 0},
    {"artpencil", 0x20580},  {"artwater", 0x20581},   {"artoil", 0x20582},     {"artgouache", 0x20583},
    {"artchalk", 0x20584},   {nullptr, 0x20585},      {"v1pencil", 0x20586},   {"v1airbrush", 0x20587},
    {"v1brush", 0x20588},    {"v1water", 0x20589},    {"v1marker", 0x2058A},   {"v1eraser", 0x2058B},
    {"v1binpen", 0x2058C},   {"v1selpen", 0x2058D},   {"v1selers", 0x2058E},   {"v1acrylic1", 0x2058F},
    {"v1acrylic2", 0x20590}, {"v1crayon", 0x20591},   {"v1blur", 0x20592},     {"v1inkpen", 0x20593},
    {"v1inkcurv", 0x20594},  {"v1inkline", 0x20595},  {"v1inkchg", 0x20596},
};

// Types of one class need not be neighbours: lassofill (29) shares class 9 with lasso (2), and
// bucket (30) shares class 10 with wand (3). Type 45 has class 0, like the empty type.
const u32 tool_class_table[TOOL_TYPE_COUNT] = {
    0,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, // 0..10
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,      // 11..20
    1,  1,  1,  1,  1,  1,  1,  1,              // 21..28
    9,  10, 2,  3,  4,                          // 29..33
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,      // 34..43
    5,  0,  6,  6,  6,  7,                      // 44..49
};

// The number only builds the id and does not place the entry, so it must match the position in the
// table. Type 1 gets 0x20599 and type 49 gets 0x205C9.
#define T(type, key, text) {0x20598u + (type), L"Toolini_" key, text}
const ToolDisplayText tool_type_texts[TOOL_TYPE_COUNT] = {
    {0, nullptr, nullptr},
    T(1, "Marquee", L"Marquee"),       T(2, "Lasso", L"Lasso"),          T(3, "Wand", L"Wand"),
    T(4, "NewShape", L"Shape"),        T(5, "NewText", L"Text"),         T(6, "Move", L"Move"),
    T(7, "Zoom", L"Zoom"),             T(8, "Rotate", L"Rotate"),        T(9, "Hand", L"Hand"),
    T(10, "Dropper", L"Dropper"),      T(11, "SelPen", L"SelPen"),       T(12, "SelErs", L"SelErs"),
    T(13, "Pencil", L"Pencil"),        T(14, "Airbrush", L"AirBrush"),   T(15, "Eraser", L"Eraser"),
    T(16, "Brush", L"Brush"),          T(17, "Water", L"Water\nColor"),  T(18, "Marker", L"Marker"),
    T(19, "DotPen", L"PixArt\nPen"),   T(20, "EffPen", L"Effect\nPen"),  T(21, "Scatter", L"Scatter"),
    T(22, "Blur", L"Blur"),            T(23, "Smudge", L"Smudge"),       T(24, "Liquify", L"Liquify"),
    T(25, "BinSelPen", L"SelPen"),     T(26, "BinSelErs", L"SelErs"),    T(27, "BinPen", L"BinPen"),
    T(28, "BinErs", L"Eraser"),        T(29, "LassoFill", L"Lasso\nFill"), T(30, "Bucket", L"Bucket"),
    T(31, "Gradation", L"Grada-\ntion"), T(32, "PathEdit", L"Edit"),     T(33, "ShapeCol", L"Color"),
    T(34, "InkPen", L"Pen"),           T(35, "InkErs", L"Eraser"),       T(36, "InkChg", L"Weight"),
    T(37, "InkCurv", L"Curve"),        T(38, "InkLine", L"Line"),        T(39, "BinInkPen", L"Pen"),
    T(40, "BinInkErs", L"Eraser"),     T(41, "BinInkChg", L"Weight"),    T(42, "BinInkCurv", L"Curve"),
    T(43, "BinInkLine", L"Line"),      T(44, "InkPrs", L"Prssure"),      T(45, "ShapePen", L"Freehand"),
    T(46, "ShapeChg", L"Change\nShape"), T(47, "PathPlot", L"Curve"),    T(48, "PathLine", L"Line"),
    T(49, "PathBevel", L"Bevel"),
};
#undef T

// Preset index 1 gives 0x205CB and index 23 gives 0x205E1, just above the ids of the type texts,
// so the two ranges do not overlap.
#define A(i, key, text) {0x2057Fu + (i) + 0x4Bu, L"ArtToolini_" key, text}
#define V(i, key, text) {0x2057Fu + (i) + 0x4Bu, L"V1Toolini_" key, text}
const ToolDisplayText tool_preset_texts[TOOL_PRESET_COUNT] = {
    {0, nullptr, nullptr},
    A(1, "Pencil", L"Pencil"),          A(2, "Water", L"Water\nColor"),   A(3, "Oil", L"Oil"),
    A(4, "Gouache", L"Gouache"),        A(5, "Chalk", L"Chalk"),          {0, nullptr, nullptr},
    V(7, "Pencil", L"Pencil"),          V(8, "Airbrush", L"AirBrush"),    V(9, "Brush", L"Brush"),
    V(10, "Water", L"Water\nColor"),    V(11, "Marker", L"Marker"),       V(12, "Eraser", L"Eraser"),
    V(13, "BinPen", L"BinPen"),         V(14, "SelPen", L"SelPen"),       V(15, "SelErs", L"SelErs"),
    V(16, "Acrylic1", L"Canvas\nAcryl"), V(17, "Acrylic2", L"Paper\nAcryl"), V(18, "Crayon", L"Crayon"),
    V(19, "Blur", L"Blur"),             V(20, "InkPen", L"Pen"),          V(21, "InkCurv", L"Curve"),
    V(22, "InkLine", L"Line"),          V(23, "InkChg", L"Weight"),
};
#undef A
#undef V

// Starts out null, so the English texts are used until a lookup is installed.
const wchar_t* (*tool_text_lookup)(u32 id);

// Entries without a key are answered before the lookup is asked. With a lookup installed its null
// is passed on and not replaced by the English text, so callers must expect null.
const wchar_t* tool_text(const ToolDisplayText& text)
{
    if (!text.key) return nullptr;
    if (tool_text_lookup) return tool_text_lookup(text.id);
    return text.english;
}

// Returns the index, which the table keeps equal to the value. The comparison is case-sensitive:
// "brush" gives 16, "Brush" gives 0.
u32 tool_type_by_name(const char* name)
{
    if (!name) return 0;
    for (u32 i = 1; i < TOOL_TYPE_COUNT; i++)
        if (strcmp(tool_type_table[i].name, name) == 0) return i;
    return 0;
}

// Returns the preset id and not the index: "artoil" gives 0x20582. The null test is needed for the
// nameless entry at index 6.
u32 tool_preset_by_name(const char* name)
{
    if (!name) return 0;
    for (u32 i = 1; i < TOOL_PRESET_COUNT; i++)
        if (tool_preset_table[i].name && strcmp(tool_preset_table[i].name, name) == 0)
            return (u32)tool_preset_table[i].value;
    return 0;
}

const ToolTypeEntry* tool_preset_entry(u32 preset_id)
{
    // The range test must come before the subtraction, which is unsigned and would wrap to a huge
    // index for a smaller id.
    if (preset_id < TOOL_PRESET_FIRST || preset_id > TOOL_PRESET_LAST) return nullptr;
    const ToolTypeEntry* e = &tool_preset_table[preset_id - (TOOL_PRESET_FIRST - 1)];
    return e->name ? e : nullptr;
}

// An unknown type gives 0, which is TOOL_CLASS_NONE.
u32 tool_class_of(u32 type) { return type < TOOL_TYPE_COUNT ? tool_class_table[type] : 0; }

u32 tool_box_for_layer_type(u32 layer_type)
{
    if (layer_type == 6) return 2;
    if (layer_type == 7) return 3;
    return 1;
}

// The text must not be null, although tool_text can return null. "Grada-\ntion" gives "Grada-" and
// "tion".
void tool_display_split(const wchar_t* text, wchar_t line1[16], wchar_t line2[16])
{
    // Stopping at 15 leaves room for the terminator in a 16-character buffer.
    u32 n = 0;
    while (n < 15 && text[n] && text[n] != L'\n') n++;
    wmemcpy(line1, text, n);
    line1[n] = 0;
    // Set before the early return, so the second line is a valid empty string in that case too.
    line2[0] = 0;
    // A break right after exactly 15 characters also counts as cut, so what follows it is dropped.
    if (n == 15 || text[n] != L'\n') return; // ended, or cut at 15: no second line
    const wchar_t* rest = text + n + 1;
    // The second line ends at 15 characters or at another line break; the remainder is ignored.
    u32 m = 0;
    while (m < 15 && rest[m] && rest[m] != L'\n') m++;
    wmemcpy(line2, rest, m);
    line2[m] = 0;
}
