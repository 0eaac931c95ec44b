/*
 * Describes which fields of a ToolParams block a tool type stores and under which keys, and uses
 * those tables to copy settings and to move them to and from property sets. A table is a run of
 * rows with kind, size, byte offset and key. type_schemas pairs a data table with an option page
 * table for a type number, and the two accessors look it up. Copying between blocks uses the data
 * table alone, while the property set conversions take the data table first and then the page
 * table. The common keys pass through a ToolCommonKeys struct with schemas of its own.
 */
#include "tools/toolschema.h"

#include <stddef.h>
#include <string.h>
#include <wchar.h>

#include "brush/toolrec.h"
#include "foundation/propset.h"
#include "tools/tooltypes.h"

namespace {

// Ties a key to a place inside ToolParams. The field may be a nested path such as
// brush.scat[1].scatsct. Kind and size are written by hand and not checked against the member, so
// a change of a member's type needs a matching change of its row.
#define E(kind, size, field, key) {kind, size, (u32)offsetof(ToolParams, field), key}
// The key is the member's own name turned into a string, so renaming a member also renames its
// key, and settings stored under the old key no longer match.
#define BU(f) E(SCHEMA_I32, 4, brush.f, #f)
#define BB(f) E(SCHEMA_FLAG, 1, brush.f, #f)
// The size of a wide string counts characters, not bytes: ToolCommonKeys::name is a wchar_t[16]
// and its row also says 16.
#define BW(f) E(SCHEMA_WSTR, 256, brush.f, #f)
// The key is passed in because the layer index is not part of the member's name. Layer 0 uses the
// bare name, layer 1 adds "_2" and layer 2 adds "_3", so scat[1].scatsct is stored as "scatsct_2".
#define SU(f, i, key) E(SCHEMA_I32, 4, brush.scat[i].f, key)
#define SB(f, i, key) E(SCHEMA_FLAG, 1, brush.scat[i].f, key)
// The schema functions receive only a pointer to the first row and no count, so this row is what
// marks where a table stops. A table without it would be read past its end.
#define END {SCHEMA_END, 0, 0, nullptr}

// The seven scatter layer keys of the plain and paint brushes, per layer.
#define SCAT7(i, s)                                                                                                   \
    SU(scatsct, i, "scatsct" s), SU(scatanc, i, "scatanc" s), SU(scatang, i, "scatang" s),                            \
        SU(scatanj, i, "scatanj" s), SU(scatscl, i, "scatscl" s), SU(scatszj, i, "scatszj" s),                        \
        SU(scatfrq, i, "scatfrq" s)
// All sixteen of the scatter tool.
#define SCAT16(i, s)                                                                                                  \
    SU(scatsiz, i, "scatsiz" s), SU(scatsct, i, "scatsct" s), SU(scatanc, i, "scatanc" s),                            \
        SU(scatang, i, "scatang" s), SU(scatanj, i, "scatanj" s), SU(scatscl, i, "scatscl" s),                        \
        SU(scatszscl, i, "scatszscl" s), SU(scatszj, i, "scatszj" s), SU(scatwth, i, "scatwth" s),                    \
        SU(scatwhj, i, "scatwhj" s), SU(scatfrq, i, "scatfrq" s), SU(scatcolj, i, "scatcolj" s),                      \
        SU(scathuej, i, "scathuej" s), SU(scatsatj, i, "scatsatj" s), SU(scatbrij, i, "scatbrij" s),                  \
        SB(scataesf, i, "scataesf" s)

// Holds modstr, which the blur and smudge tables leave out; BLUR_HEAD therefore spells out the
// other six keys instead of reusing this list.
#define BRUSH_HEAD BU(modstr), BU(wavno), BU(curszscl), BU(cursize), BU(minsize), BU(curdens), BU(mindens)
#define FORM_KEYS BU(fomgid), BU(fomcat), BW(fomnam)
#define BLOT_BRISTLE                                                                                                  \
    BU(blotval), BU(blotscl), BB(blotinvf), BB(blotivtf), BB(blotsharpf), BU(brslmin), BU(brslsiz), BU(brslrnd),      \
        BU(brsldir), BB(brslturnf)
// The full texture group, with the texture's id, category and name. The ink tables list only
// texval, texscr and the two flags, so they do not use it.
#define TEX_KEYS BU(texgid), BU(texcat), BW(texnam), BU(texval), BU(texscl), BU(texscr), BB(texinvf), BB(texivtf)

// Shared by the types 11 to 15, 20 and 24, so a key added here becomes a stored setting of seven
// tools at once.
const RecordSchema plain_brush[] = {
    BRUSH_HEAD, FORM_KEYS, BLOT_BRISTLE, BU(scatden), BU(scatpno), BU(scatspc), BB(scathqsf), TEX_KEYS,
    BU(hardness), BU(densamp), BB(v1dnprsf), BB(flattenf), BB(szprsf), BB(dnprsf), BU(szsens), BU(dnsens),
    SCAT7(0, ""), SCAT7(1, "_2"), SCAT7(2, "_3"), END,
};

// The plain brush keys plus eight more: blend, dilution, persist, keepaf, blurthres, blprsf,
// dlprsf and blsens. A key meant for both kinds of brush has to be added to both tables.
const RecordSchema paint_brush[] = {
    BRUSH_HEAD, FORM_KEYS, BLOT_BRISTLE, BU(scatden), BU(scatpno), BU(scatspc), BB(scathqsf), TEX_KEYS,
    BU(blend), BU(dilution), BU(persist), BB(keepaf), BU(blurthres), BU(hardness), BU(densamp), BB(v1dnprsf),
    BB(flattenf), BB(szprsf), BB(dnprsf), BB(blprsf), BB(dlprsf), BU(szsens), BU(dnsens), BU(blsens),
    SCAT7(0, ""), SCAT7(1, "_2"), SCAT7(2, "_3"), END,
};

// Has no blot or bristle keys and uses scathard where the other brushes have hardness. Its layers
// carry sixteen keys each, which include the seven of the plain brush under the same names.
const RecordSchema scatter[] = {
    BRUSH_HEAD, FORM_KEYS, BU(scathard), BU(scatden), BU(scatpno), BU(scatspc), BU(scatcnt), BU(scatcnj),
    BB(scataldf), BB(scatgauf), BB(scatabsf), BB(scatintf), BB(scathqsf), BB(scatranf), TEX_KEYS, BB(szprsf),
    BB(dnprsf), BU(szsens), BU(dnsens), SCAT16(0, ""), SCAT16(1, "_2"), SCAT16(2, "_3"), END,
};

#define BLUR_HEAD BU(wavno), BU(curszscl), BU(cursize), BU(minsize), BU(curdens), BU(mindens), FORM_KEYS, BLOT_BRISTLE, TEX_KEYS

const RecordSchema blur[] = {
    BLUR_HEAD, BU(blurwd), BB(szprsf), BB(dnprsf), BU(szsens), BU(dnsens), END,
};

const RecordSchema smudge[] = {
    BLUR_HEAD, BB(encolf), BU(coloring), BU(uncolthres), BB(szprsf), BB(dnprsf), BU(szsens), BU(dnsens), END,
};

const RecordSchema pixel_pen[] = {
    BU(curszscl), BU(cursize), BU(minsize), BU(opacity), BU(binmode), BU(binsyrm), BB(szprsf), BU(szsens), END,
};

// The pixel pen's keys without opacity and binsyrm.
const RecordSchema binary_pen[] = {
    BU(curszscl), BU(cursize), BU(minsize), BU(binmode), BB(szprsf), BU(szsens), END,
};

const RecordSchema ink_pen[] = {
    BU(wavno),    BU(curszscl), BU(cursize),  BU(minsize),  BU(curdens),  BU(mindens),  BU(texval),   BU(texscr),
    BB(texinvf),  BB(texivtf),  BU(hardness), BU(densamp),  BB(v1dnprsf), BB(szprsf),   BB(dnprsf),   BU(szsens),
    BU(dnsens),   BU(pathtype), BU(fitting),  BU(antihook), BB(mkprscpf), BB(scladapt), END,
};

// Serves both the ink eraser (35) and the binary ink eraser (40), so an edit here changes what
// both of them store.
const RecordSchema ink_eraser[] = {
    BU(curszscl),  BU(cursize), BU(minsize),  BB(szprsf),   BU(szsens),   BU(inkersopt),
    BU(inkerstar), BU(inkersdet), BU(fitting), BB(mkprscpf), BB(scladapt), END,
};

// The tools that edit existing lines have no minsize and no szprsf or dnprsf switch, but they do
// keep mindens and v1dnprsf.
const RecordSchema ink_edit[] = {
    BU(wavno),   BU(curszscl), BU(cursize),  BU(curdens), BU(mindens),  BU(texval),   BU(texscr),
    BB(texinvf), BB(texivtf),  BU(hardness), BU(densamp), BB(v1dnprsf), BU(pathtype), END,
};

// The ink pen's keys without wavno and the density, texture and hardness settings.
const RecordSchema binary_ink_pen[] = {
    BU(curszscl), BU(cursize),  BU(minsize),  BB(szprsf),   BU(szsens),
    BU(pathtype), BU(fitting),  BU(antihook), BB(mkprscpf), BB(scladapt), END,
};

const RecordSchema binary_ink_edit[] = {BU(curszscl), BU(cursize), BU(pathtype), END};

// Written with E directly because a double and a plain byte have no short macro for the brush
// block.
#define PATLIST E(SCHEMA_DOUBLE, 8, brush.dvsbpos_patlist, "dvsbpos_patlist")
#define PREVIEWBG E(SCHEMA_U8, 1, brush.previewbg, "previewbg")

// Page tables hold the state of the option page. They are kept apart from the data tables so that
// tool_params_copy_data can replace a tool's settings without touching these fields.
const RecordSchema brush_page[] = {
    PATLIST, PREVIEWBG, BB(showf_fom), BB(showf_tex), BB(showf_opt), BB(prscurvv), BB(scatrecallf), END,
};
const RecordSchema binary_page[] = {PATLIST, BB(showf_opt), BB(prscurvv), END};
const RecordSchema scatter_page[] = {
    PATLIST, PREVIEWBG, BB(showf_scat), BB(showf_scatcol), BB(showf_tex), BB(showf_opt), BB(prscurvv),
    BB(scatrecallf), END,
};
const RecordSchema ink_page[] = {PATLIST, BB(showf_tex), BB(showf_path), BB(showf_opt), BB(prscurvv), END};
// The ink page without showf_tex. The binary ink tools 39 to 43 use it too, since their data
// tables have no texture keys.
const RecordSchema ink_eraser_page[] = {PATLIST, BB(showf_path), BB(showf_opt), BB(prscurvv), END};

// Other classes.
#define U(block, f) E(SCHEMA_I32, 4, block.f, #f)
// Unlike the brush macros, these take the name of the block as well, but the block is not part of
// the key. The same key can thus lead to different members: bevellen is shapepath.bevellen for
// types 46 to 48 and bevel.bevellen for type 49.
#define B(block, f) E(SCHEMA_FLAG, 1, block.f, #f)
#define U8K(block, f) E(SCHEMA_U8, 1, block.f, #f)
#define F(block, f) E(SCHEMA_FLOAT, 4, block.f, #f)

// rendermode is a member of ToolParams itself and not of the selection block, so its row is
// written out with E.
const RecordSchema selection[] = {
    U(selection, selop),    U(selection, pers),     U(selection, division), E(SCHEMA_I32, 4, rendermode, "rendermode"),
    U(selection, smplmode), U(selection, smpldrag), U(selection, smplprvw), END,
};

const RecordSchema fill[] = {
    U(fill, selop),   U(fill, extstr),  U(fill, srcstr),    U(fill, lassostr), U(fill, tthres),
    U(fill, cthres),  U(fill, sandbag), U(fill, dilrad),    U(fill, refcol),   B(fill, enclosedf),
    B(fill, inflowf), B(fill, aaf),     B(fill, ignexif),   B(fill, ignrgnf),  END,
};

const RecordSchema text[] = {
    U(text, charszpt),   U(text, charlgpt),  U(text, charspc),   U(text, charlift),  U(text, charxscl),
    U(text, charyscl),   U(text, style),     U8K(text, layout),  U8K(text, align),   B(text, basrtlf),
    U8K(text, rubyszsc), U8K(text, rubywadj), U8K(text, rubylgsc), U8K(text, rubysrnk), B(text, rubygapf),
    U8K(text, rubyovhg), U8K(text, hobliq),  U8K(text, vobliq),  U8K(text, autohinv), B(text, rubyintof),
    B(text, penetlayf),  B(text, hintf),     E(SCHEMA_WSTR, 32, text.facename, "facename"), END,
};
const RecordSchema text_page[] = {B(text, showf_ruby), B(text, showf_wdir), END};

const RecordSchema gradation[] = {
    U(gradation, form), U(gradation, colm), U(gradation, dither), B(gradation, reversef), B(gradation, scurvef), END,
};

// The current operation is stored as a string of at most 8 bytes and not as a number, so the
// stored value does not depend on the order of the operations.
const RecordSchema path_edit[] = {E(SCHEMA_STR, 8, pathedit.curopstr, "curopstr"), END};
const RecordSchema path_edit_page[] = {B(pathedit, showf_qref), END};

const RecordSchema ink_pressure[] = {U(inkprs, prstype), END};

const RecordSchema shape_path[] = {
    U(shapepath, fillcat),  U(shapepath, linecat),  F(shapepath, linewd),   F(shapepath, bevellen),
    U(shapepath, bevelrnd), U(shapepath, lineclip), U(shapepath, pathtype), B(shapepath, fillmrgf),
    B(shapepath, closef),   END,
};
const RecordSchema shape_path_page[] = {B(shapepath, showf_fill), B(shapepath, showf_line), B(shapepath, showf_path), END};

const RecordSchema bevel[] = {U(bevel, bevelsw), F(bevel, bevellen), U(bevel, bevelrnd), END};

// Either pointer may be null; the functions below then skip that half.
struct TypeSchemas {
    const RecordSchema* data;
    const RecordSchema* ui;
};

// Indexed by type number, so rows must stay in order: one left out in the middle would give the
// later types their neighbour's schema, and one left out at the end would silently become an empty
// row. Liquify (24) shares the plain brush data but has no page table.
const TypeSchemas type_schemas[TOOL_TYPE_COUNT] = {
    {},                                 // 0
    {selection, nullptr},               // 1 marquee
    {fill, nullptr},                    // 2 lasso
    {fill, nullptr},                    // 3 wand
    {},                                 // 4 newshape
    {text, text_page},                  // 5 newtext
    {}, {}, {}, {}, {},                 // 6..10
    {plain_brush, brush_page},          // 11 selpen
    {plain_brush, brush_page},          // 12 selers
    {plain_brush, brush_page},          // 13 pencil
    {plain_brush, brush_page},          // 14 airbrush
    {plain_brush, brush_page},          // 15 eraser
    {paint_brush, brush_page},          // 16 brush
    {paint_brush, brush_page},          // 17 water
    {paint_brush, brush_page},          // 18 marker
    {pixel_pen, binary_page},           // 19 dotpen
    {plain_brush, brush_page},          // 20 effpen
    {scatter, scatter_page},            // 21 scatter
    {blur, brush_page},                 // 22 blur
    {smudge, brush_page},               // 23 smudge
    {plain_brush, nullptr},             // 24 liquify
    {binary_pen, binary_page},          // 25 bselpen
    {binary_pen, binary_page},          // 26 bselers
    {binary_pen, binary_page},          // 27 binpen
    {binary_pen, binary_page},          // 28 biners
    {fill, nullptr},                    // 29 lassofill
    {fill, nullptr},                    // 30 bucket
    {gradation, nullptr},               // 31
    {path_edit, path_edit_page},        // 32 pathedit
    {},                                 // 33 shapecol
    {ink_pen, ink_page},                // 34 inkpen
    {ink_eraser, ink_eraser_page},      // 35 inkers
    {ink_edit, ink_page},               // 36 inkchg
    {ink_edit, ink_page},               // 37 inkcurv
    {ink_edit, ink_page},               // 38 inkline
    {binary_ink_pen, ink_eraser_page},  // 39 binkpen
    {ink_eraser, ink_eraser_page},      // 40 binkers
    {binary_ink_edit, ink_eraser_page}, // 41 binkchg
    {binary_ink_edit, ink_eraser_page}, // 42 binkcurv
    {binary_ink_edit, ink_eraser_page}, // 43 binkline
    {ink_pressure, nullptr},            // 44 inkprs
    {},                                 // 45 shapepen
    {shape_path, shape_path_page},      // 46 shapechg
    {shape_path, shape_path_page},      // 47 pathplot
    {shape_path, shape_path_page},      // 48 pathline
    {bevel, nullptr},                   // 49 pathbevl
};

#undef E

} // namespace

// Offsets here are relative to ToolCommonKeys, so these two schemas must be used with that struct
// and not with a ToolParams block.
#define C(kind, size, field) {kind, size, (u32)offsetof(ToolCommonKeys, field), #field}
const RecordSchema tool_common_schema[] = {
    C(SCHEMA_STR, 16, tidstr), C(SCHEMA_U8, 1, vkc), C(SCHEMA_I32, 4, tabflt), C(SCHEMA_I32, 4, tfmode),
    C(SCHEMA_FLAG, 1, bzintf), {SCHEMA_END, 0, 0, nullptr},
};
const RecordSchema tool_data_common_schema[] = {
    C(SCHEMA_STR, 16, tidstr), C(SCHEMA_STR, 16, xidstr), C(SCHEMA_U8, 1, vkc),     C(SCHEMA_I32, 4, tabflt),
    C(SCHEMA_I32, 4, tfmode),  C(SCHEMA_FLAG, 1, bzintf), C(SCHEMA_WSTR, 16, name), C(SCHEMA_WSTR, 16, addt),
    {SCHEMA_END, 0, 0, nullptr},
};
#undef C

// A type outside the table gives null, the same answer as a type without parameters, so callers
// need just one test.
const RecordSchema* tool_schema_data(u32 type) { return type < TOOL_TYPE_COUNT ? type_schemas[type].data : nullptr; }

const RecordSchema* tool_schema_ui(u32 type) { return type < TOOL_TYPE_COUNT ? type_schemas[type].ui : nullptr; }

// The one type selects the fields for both blocks. A type without a data schema copies nothing and
// leaves the destination as it was.
void tool_params_copy_data(u32 type, const ToolParams* source, ToolParams* destination)
{
    if (const RecordSchema* s = tool_schema_data(type)) schema_copy_record(s, source, destination);
}

// Translates the record's members to their key names: tabflt is the stabilizer level, tfmode the
// stabilizer mode and bzintf the curve interpolation.
void tool_common_keys_get(const ToolRecord* tool, ToolCommonKeys* k)
{
    // Clearing first matters for the names below: wcsncpy writes at most 15 characters and adds no
    // terminator to a longer text, so the zero left at index 15 ends it.
    memset(k, 0, sizeof *k);
    // Copies a fixed 16 bytes whatever the length of the name, so the record's buffer must be at
    // least that large and bring its own terminator.
    memcpy(k->tidstr, tool->type_name, sizeof k->tidstr);
    memcpy(k->xidstr, tool->preset_name, sizeof k->xidstr);
    k->vkc = tool->vkc;
    k->tabflt = (u32)tool->stabilizer_level;
    k->tfmode = tool->stabilizer_mode;
    k->bzintf = tool->curve_interp;
    wcsncpy(k->name, tool->name[0], 15);
    wcsncpy(k->addt, tool->name[1], 15);
}

// A type without schemas still succeeds and leaves an empty set. On an error the function returns
// at once and does not free the set, even one it made itself, so the caller must deal with *set
// after a failure too.
ErrorCode tool_params_to_set(PropertySet** set, u32 type, const ToolParams* block)
{
    if (!*set) *set = propset_create();
    if (!*set) return ERR_NOMEM;
    if (const RecordSchema* s = tool_schema_data(type))
        if (ErrorCode e = propset_from_struct(set, s, block)) return e;
    if (const RecordSchema* s = tool_schema_ui(type))
        if (ErrorCode e = propset_from_struct(set, s, block)) return e;
    return 0;
}

// A null set leaves the block unchanged, so whatever values it held before stay in force.
void tool_params_from_set(PropertySet* set, u32 type, ToolParams* block)
{
    if (!set) return;
    if (const RecordSchema* s = tool_schema_data(type)) propset_to_struct(set, s, block);
    if (const RecordSchema* s = tool_schema_ui(type)) propset_to_struct(set, s, block);
}
