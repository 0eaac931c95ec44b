// The history's constant name tables (session types, tool ids, action types
// with their field tables), the lookup hashes built from them at start, and
// the shared work buffers of the step file writer and readers.
#include "history/history.h"
#include "history/docstore.h"

#include <cstring>

#include "document/layertag.h"
#include "foundation/mem.h"

// Ties the numbers that stand for session types, tool ids and action types to 8-byte names, and
// maps the fields of an action to their offsets in HistoryAction, so that code can walk a table
// instead of naming members. history_tables_init has to run first: it hashes the three name arrays
// for the find functions and puts one buffer set on the idle list. Threads then borrow a set with
// history_work_take and return it with history_work_give, which share that list under work_lock.
// history_tables_term undoes all this, and a new init may follow it. The tag functions at the end
// work without init.
#define F(kind, size, member, key) {kind, size, (u32)offsetof(HistoryAction, member), key}
// A field table carries no length, so whoever walks it stops at this row; a table without it would
// be read past its end. In the F rows the size is typed by hand and not checked against the
// member, so a member that changes type needs its kind and size changed here too. The key is a
// string of its own, which lets lock[0] be called "lock0" and lets a member be renamed while its
// key stays.
#define END {SCHEMA_END, 0, 0, nullptr}

// These lists end without a comma, so the table that uses one adds it. F is expanded where the
// list is used, not here, so the lists work only above the #undef of F.
#define LAYER_ONLY                                   \
    F(SCHEMA_I32, 4, layid, "layid"),                \
    F(SCHEMA_FLAG, 1, layvis, "layvis"),             \
    F(SCHEMA_FLAG, 1, laysel, "laysel")

// Starts with the LAYER_ONLY rows, so a row added there shows up in the pixel tables too. The
// sizes add up to 36: 4+1+1 for the layer, 1+16 for modrcf and modrc, 4+4+4+1 for the rest.
#define PIXEL                                                    \
    LAYER_ONLY,                                                  \
    F(SCHEMA_FLAG, 1, modrcf, "modrcf"),                         \
    F(SCHEMA_BYTES, 16, modrc, "modrc"),                         \
    F(SCHEMA_I32, 4, fields.pixel.laytkey, "laytkey"),           \
    F(SCHEMA_I32, 4, fields.pixel.laytype, "laytype"),           \
    F(SCHEMA_I32, 4, fields.pixel.refid, "refid"),               \
    F(SCHEMA_U8, 1, fields.pixel.coltype, "coltype")

// The argument is pasted into the member path: with fields.textlayout the first row takes the
// offset of fields.textlayout.org, with fields.desc.second.text that of
// fields.desc.second.text.org. The keys stay the same in both. A row added here needs the member
// in both structs, or offsetof does not compile.
#define TEXT_LAYOUT(base)                                      \
    F(SCHEMA_BYTES, 16, base.org, "org"),                      \
    F(SCHEMA_BYTES, 16, base.hvec, "hvec"),                    \
    F(SCHEMA_BYTES, 16, base.vvec, "vvec"),                    \
    F(SCHEMA_DOUBLE, 8, base.hlen, "hlen"),                    \
    F(SCHEMA_DOUBLE, 8, base.vlen, "vlen"),                    \
    F(SCHEMA_U8, 1, base.layout, "layout"),                    \
    F(SCHEMA_FLAG, 1, base.basrtlf, "basrtlf"),                \
    F(SCHEMA_U8, 1, base.rubyszsc, "rubyszsc"),                \
    F(SCHEMA_U8, 1, base.rubywadj, "rubywadj"),                \
    F(SCHEMA_U8, 1, base.rubylgsc, "rubylgsc"),                \
    F(SCHEMA_U8, 1, base.rubysrnk, "rubysrnk"),                \
    F(SCHEMA_FLAG, 1, base.rubygapf, "rubygapf"),              \
    F(SCHEMA_U8, 1, base.rubyovhg, "rubyovhg"),                \
    F(SCHEMA_U8, 1, base.hobliq, "hobliq"),                    \
    F(SCHEMA_U8, 1, base.vobliq, "vobliq"),                    \
    F(SCHEMA_U8, 1, base.autohinv, "autohinv"),                \
    F(SCHEMA_FLAG, 1, base.hintf, "hintf"),                    \
    F(SCHEMA_FLAG, 1, base.aaf, "aaf"),                        \
    F(SCHEMA_FLAG, 1, base.vertf, "vertf")

// For action types that need nothing but the layer in fixed fields: the text ones 30 and 31, 48
// and 49, and the shape ones 60 to 64. What else they carry has no row here.
static const RecordSchema history_fields_layer[] = {LAYER_ONLY, END};
static const RecordSchema history_fields_pixel[] = {PIXEL, END};
// Adds 1+16+1+16 = 34 to the 36 of PIXEL, 70 in all. Types 1 and 5 share it, so a change here
// alters both.
static const RecordSchema history_fields_pixel_stroke[] = {
    PIXEL,
    F(SCHEMA_U8, 1, fields.pixel.undolastst, "undolastst"),
    F(SCHEMA_BYTES, 16, fields.pixel.undolastpt, "undolastpt"),
    F(SCHEMA_U8, 1, fields.pixel.redolastst, "redolastst"),
    F(SCHEMA_BYTES, 16, fields.pixel.redolastpt, "redolastpt"),
    END};
static const RecordSchema history_fields_resample[] = {
    PIXEL,
    F(SCHEMA_U8, 1, fields.pixel.oldfrgsiz, "oldfrgsiz"),
    F(SCHEMA_U8, 1, fields.pixel.newfrgsiz, "newfrgsiz"),
    END};
// Repeats modrcf and modrc instead of using PIXEL, because PIXEL would also bring in the
// fields.pixel members, and this action keeps its own data in fields.swaptile.
static const RecordSchema history_fields_swaptile[] = {
    LAYER_ONLY,
    F(SCHEMA_FLAG, 1, modrcf, "modrcf"),
    F(SCHEMA_BYTES, 16, modrc, "modrc"),
    F(SCHEMA_I32, 4, fields.swaptile.floid, "floid"),
    END};
static const RecordSchema history_fields_cvcreate[] = {
    F(SCHEMA_BYTES, 16, fields.cvcreate.cm, "cm"),
    F(SCHEMA_I32, 4, fields.cvcreate.usrbgc, "usrbgc"),
    F(SCHEMA_I32, 4, fields.cvcreate.curpixid, "curpixid"),
    F(SCHEMA_I32, 4, fields.cvcreate.curngridid, "curngridid"),
    F(SCHEMA_I32, 4, fields.cvcreate.curvanisid, "curvanisid"),
    F(SCHEMA_I32, 4, fields.cvcreate.curpgridid, "curpgridid"),
    F(SCHEMA_I32, 4, fields.cvcreate.cursymmtid, "cursymmtid"),
    F(SCHEMA_I32, 4, fields.cvcreate.extsrcid, "extsrcid"),
    F(SCHEMA_I32, 4, fields.cvcreate.effcolkey, "effcolkey"),
    END};
// usrbgc is listed as 4 raw bytes here but as an i32 in history_fields_cvcreate. The kind
// therefore belongs to the table and the key together; a reader cannot settle it from the key
// alone.
static const RecordSchema history_fields_cvsave[] = {
    F(SCHEMA_BYTES, 4, fields.cvsave.usrbgc, "usrbgc"),
    F(SCHEMA_I32, 4, fields.cvsave.bitscb, "bitscb"),
    F(SCHEMA_U8, 1, fields.cvsave.bgm, "bgm"),
    F(SCHEMA_I32, 4, fields.cvsave.effcolkey, "effcolkey"),
    END};
static const RecordSchema history_fields_com[] = {F(SCHEMA_I32, 4, fields.com.com, "com"), END};
static const RecordSchema history_fields_size[] = {
    F(SCHEMA_BYTES, 16, fields.size.cm, "cm"),
    F(SCHEMA_I32, 4, fields.size.ox, "ox"),
    F(SCHEMA_I32, 4, fields.size.oy, "oy"),
    F(SCHEMA_FLAG, 1, fields.size.rdwshpf, "rdwshpf"),
    END};
// Covers the part of a layer's description that does not depend on the layer's type; the members
// under fields.desc.second come from the table that history_layer_desc_second picks. Keys are
// unique within one table only: "org" is 8 bytes here and 16 bytes in history_fields_text_second,
// so the two must not be merged into one lookup by key.
static const RecordSchema history_fields_desc[] = {
    F(SCHEMA_FLAG, 1, modrcf, "modrcf"),
    F(SCHEMA_BYTES, 16, modrc, "modrc"),
    F(SCHEMA_BYTES, 8, fields.desc.org, "org"),
    F(SCHEMA_I32, 4, fields.desc.dstid, "dstid"),
    F(SCHEMA_I32, 4, layid, "layid"),
    F(SCHEMA_I32, 4, fields.desc.laytkey, "laytkey"),
    F(SCHEMA_I32, 4, fields.desc.laynum, "laynum"),
    F(SCHEMA_I32, 4, fields.desc.movgid, "movgid"),
    F(SCHEMA_I32, 4, fields.desc.blendkey, "blendkey"),
    F(SCHEMA_I32, 4, fields.desc.opacity, "opacity"),
    F(SCHEMA_I32, 4, fields.desc.paint, "paint"),
    F(SCHEMA_I32, 4, fields.desc.clipgrp, "clipgrp"),
    F(SCHEMA_I32, 4, fields.desc.lock[0], "lock0"),
    F(SCHEMA_I32, 4, fields.desc.lock[1], "lock1"),
    F(SCHEMA_I32, 4, fields.desc.lock[2], "lock2"),
    F(SCHEMA_I32, 4, fields.desc.lock[3], "lock3"),
    F(SCHEMA_U8, 1, fields.desc.lv, "lv"),
    F(SCHEMA_FLAG, 1, fields.desc.visible, "visible"),
    END};
const RecordSchema history_fields_lmsk[] = {
    F(SCHEMA_I32, 4, fields.desc.second.lmsk.inv, "inv"),
    F(SCHEMA_I32, 4, fields.desc.second.lmsk.use, "use"),
    F(SCHEMA_I32, 4, fields.desc.second.lmsk.mov, "mov"),
    END};
const RecordSchema history_fields_fold[] = {
    F(SCHEMA_FLAG, 1, fields.desc.second.fold.vmarked, "vmarked"),
    F(SCHEMA_FLAG, 1, fields.desc.second.fold.opened, "opened"),
    END};
const RecordSchema history_fields_text_second[] = {TEXT_LAYOUT(fields.desc.second.text), END};
const RecordSchema history_fields_vp[] = {F(SCHEMA_I32, 4, fields.desc.second.vpcnt, "vpcnt"), END};
// Only the count has a row. The two types that use this table, 15 and 16, have a payload capacity
// of 1024 in history_action_types.
static const RecordSchema history_fields_order[] = {F(SCHEMA_I32, 4, fields.order.cnt, "cnt"), END};
static const RecordSchema history_fields_attr[] = {
    F(SCHEMA_I32, 4, fields.attr.attrkey, "attrkey"),
    F(SCHEMA_I32, 4, fields.attr.ano, "ano"),
    F(SCHEMA_I32, 4, fields.attr.cnt, "cnt"),
    END};
// Shared by the three types 19, 20 and 21, which differ in name only, so the action type has to be
// kept with the fields to tell them apart.
static const RecordSchema history_fields_move[] = {
    F(SCHEMA_I32, 4, fields.move.movlv, "movlv"),
    F(SCHEMA_I32, 4, fields.move.cnt, "cnt"),
    F(SCHEMA_FLAG, 1, fields.move.maskf, "maskf"),
    END};
static const RecordSchema history_fields_rotflip[] = {
    F(SCHEMA_BYTES, 16, fields.rotflip.scen, "scen"),
    F(SCHEMA_BYTES, 16, fields.rotflip.dcen, "dcen"),
    F(SCHEMA_I32, 4, fields.rotflip.op, "op"),
    F(SCHEMA_I32, 4, fields.rotflip.cnt, "cnt"),
    F(SCHEMA_FLAG, 1, fields.rotflip.maskf, "maskf"),
    END};
// Written in four groups, each only when its flag is set (see the step file).
static const RecordSchema history_fields_rulerprops[] = {
    LAYER_ONLY,
    F(SCHEMA_I32, 4, fields.rulerprops.laynum, "laynum"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.namef, "namef"),
    F(SCHEMA_BYTES, 32, fields.rulerprops.mrgn, "mrgn"),
    F(SCHEMA_BYTES, 16, fields.rulerprops.grid, "grid"),
    F(SCHEMA_BYTES, 8, fields.rulerprops.bold, "bold"),
    F(SCHEMA_BYTES, 8, fields.rulerprops.ebld, "ebld"),
    F(SCHEMA_U8, 1, fields.rulerprops.mu, "mu"),
    F(SCHEMA_U8, 1, fields.rulerprops.gu, "gu"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.gridf, "gridf"),
    F(SCHEMA_BYTES, 12, fields.rulerprops.nts, "nts"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.xdivf, "xdivf"),
    F(SCHEMA_I32, 4, fields.rulerprops.divcnt, "divcnt"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.linsymf, "linsymf"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.pxbndf, "pxbndf"),
    F(SCHEMA_FLAG, 1, fields.rulerprops.symmf, "symmf"),
    END};
// The same text rows as in a layer's description, read from fields.textlayout and placed after the
// layer rows.
static const RecordSchema history_fields_textlayout[] = {LAYER_ONLY, TEXT_LAYOUT(fields.textlayout), END};
static const RecordSchema history_fields_textedit[] = {
    LAYER_ONLY,
    F(SCHEMA_I32, 4, fields.textedit.rbid, "rbid"),
    F(SCHEMA_BYTES, 8, fields.textedit.lo, "lo"),
    F(SCHEMA_BYTES, 8, fields.textedit.hi, "hi"),
    F(SCHEMA_BYTES, 8, fields.textedit.spos, "spos"),
    F(SCHEMA_BYTES, 8, fields.textedit.epos, "epos"),
    END};
static const RecordSchema history_fields_effect[] = {
    LAYER_ONLY,
    F(SCHEMA_I32, 4, fields.effect.effkey, "effkey"),
    F(SCHEMA_I32, 4, fields.effect.pefsiz, "pefsiz"),
    F(SCHEMA_I32, 4, fields.effect.pefval, "pefval"),
    F(SCHEMA_I32, 4, fields.effect.cefval, "cefval"),
    F(SCHEMA_I32, 4, fields.effect.bhtshp, "bhtshp"),
    F(SCHEMA_I32, 4, fields.effect.bhtlpi, "bhtlpi"),
    F(SCHEMA_I32, 4, fields.effect.bhtang, "bhtang"),
    END};
static const RecordSchema history_fields_paper[] = {
    LAYER_ONLY,
    F(SCHEMA_I32, 4, fields.paper.papval, "papval"),
    F(SCHEMA_I32, 4, fields.paper.papscl, "papscl"),
    F(SCHEMA_I32, 4, fields.paper.inktex, "inktex"),
    END};
// One table for the twelve types 36 to 47. It does not tell which ruler is meant; that follows
// from the action type alone.
static const RecordSchema history_fields_rulerstate[] = {LAYER_ONLY, F(SCHEMA_FLAG, 1, fields.rulerstate.curf, "curf"), END};
// Takes layid without layvis and laysel, so it lists the row itself instead of using LAYER_ONLY.
static const RecordSchema history_fields_rulerlayersel[] = {
    F(SCHEMA_I32, 4, layid, "layid"),
    F(SCHEMA_I32, 4, fields.rulerlayer.laytype, "laytype"),
    END};
static const RecordSchema history_fields_rulersel[] = {
    F(SCHEMA_U8, 1, fields.rulersel.rultype, "rultype"),
    F(SCHEMA_FLAG, 1, fields.rulersel.rulvisf, "rulvisf"),
    END};
static const RecordSchema history_fields_maskparent[] = {
    LAYER_ONLY,
    F(SCHEMA_I32, 4, fields.maskparent.srcid, "srcid"),
    F(SCHEMA_I32, 4, fields.maskparent.dstid, "dstid"),
    END};
static const RecordSchema history_fields_shape[] = {LAYER_ONLY, F(SCHEMA_I32, 4, fields.shape.tarid, "tarid"), END};

#undef F
#undef END

// A name's position is its number, so a name put in the middle shifts all those after it. Names
// are filled up to 8 characters with '*', and the stars are part of the key; the ninth byte holds
// the closing zero. One name more than the count does not compile, but one too few does, and
// leaves an all-zero name at the end.
const char history_session_type_names[HISTORY_SESSION_TYPE_COUNT][9] = {
    "********", "brush***", "newshape", "pathedit", "selcpmsk", "selstmsk", "cvchgcom", "cvchgres", "cvshgsiz",
    "cvrevrot", "cvtrim**", "cvflotmp", "laynew**", "laydup**", "laydel**", "layshow*", "laycut**", "laymove*",
    "laypaste", "laypaint", "layfill*", "layerase", "layrastr", "laylumop", "layoutli", "laytrans", "laymerge",
    "layreord", "laymvgrp", "layprop*", "atmovgid", "atblmode", "atopac**", "atpaint*", "atclipgr", "atlock0*",
    "atlock1*", "atlock2*", "atlock3*", "atinvlm*", "atuselm*", "atmovlm*", "atpapsel", "atpapval", "atpapscl",
    "atinktex", "ateffsel", "atpefsiz", "atpefval", "atcefval", "atbhtshp", "atbhtlpi", "atbhtang", "lmnew***",
    "lmdel***", "lmapply*", "lmchgpar", "lmpaste*", "laytext*", "layrvrt*", "trans***", "transpvw", "gradate*",
    "gradprvw", "rgbrush*", "rgmove**", "rginvert", "rgselall", "rgdesel*", "rgpxomsk", "rgdilate", "rgerode*",
    "rgdilmin", "rgeromin", "marquee*", "lasso***", "lssdesel", "wand****", "lassofil", "bucket**", "vanis***",
    "pgrid***", "symmt***", "ngrid***", "rulmin**", "rulsel**", "filter**", "mansave*", "rcvpoint", "loadprop",
    "loadcont", "rcvthumb",
};

// Numbered apart from the session types although some names occur in both: "brush***" is 17 here,
// but 1 among the session types and among the action types. A number is therefore of use only with
// its own table.
const char history_tool_id_names[HISTORY_TOOL_ID_COUNT][9] = {
    "********", "tidnone*", "marquee*", "lasso***", "wand****", "newshape", "newtext*", "move****", "zoom****",
    "rotate**", "hand****", "syringe*", "maskpen*", "maskers*", "pencil**", "airbrush", "eraser**", "brush***",
    "water***", "marker**", "binpen**", "effpen**", "scatter*", "blur****", "smudge**", "liquify*", "bselpen*",
    "bselers*", "bnrmpen*", "bnrmers*", "lassofil", "bucket**", "gradate*", "pathedit", "shapecol", "inkpen**",
    "inkers**", "inkchg**", "inkcurv*", "inkline*", "binkpen*", "binkers*", "binkchg*", "binkcurv", "binkline",
    "inkprs**", "shapepen", "shapechg", "pathchg*", "pathplot", "pathline", "pathbevl", "popnone*", "selcps**",
    "selcvs**", "selpps**", "selalls*", "desel***", "selcp***", "selcv***", "selpp***", "selall**", "movcp***",
    "addcp***", "delcp***", "delcv***", "mactr***", "maccp***", "acucp***", "modhn***", "strhn***", "benhn***",
    "drwhn***", "exphn***", "movsp***", "dubsp***", "delsp***", "consp***", "movpp***", "addpp***", "delpp***",
    "chprs***", "chlin***", "chcol***", "chshp***", "chpth***", "chbbl***", "movsh***", "matsh***", "nudgecp*",
    "plotcp**", "plotend*", "cutmov**", "movlay**", "movflo**", "movmsk**", "revhorz*", "revvert*", "rot90cw*",
    "rot90cc*", "newcv***", "nev2****", "nev*****", "psd*****", "psb*****", "bmp*****", "jpg*****", "png*****",
    "tga*****", "unkext**",
};

// Indexes 0 and 1 give 2, indexes 2 to 4 give 1 and indexes 5 to 9 give 0. There is no entry
// beyond 9, so the caller must keep the index in range.
const u8 history_save_rank[10] = {2, 2, 1, 1, 1, 0, 0, 0, 0, 0};

// name, stamp bits, second text, payload capacity, field table
const HistoryActionType history_action_types[HISTORY_ACTION_TYPE_COUNT] = {
    {"********", 0, 0, 0, nullptr}, // 0
    {"brush***", 2, 0, 0, history_fields_pixel_stroke}, // 1
    {"paint***", 2, 0, 0, history_fields_pixel}, // 2
    {"resample", 3, 0, 0, history_fields_resample}, // 3
    {"swaptile", 2, 0, 8192, history_fields_swaptile}, // 4
    {"inkpen**", 0, 0, 0, history_fields_pixel_stroke}, // 5
    {"cvcreate", 0, 0, 8192, history_fields_cvcreate}, // 6
    {"cvsave**", 0, 0, 0, history_fields_cvsave}, // 7
    {"cvucom**", 0, 0, 0, history_fields_com}, // 8
    {"cvrcom**", 0, 0, 0, history_fields_com}, // 9
    {"cvusize*", 0, 0, 0, history_fields_size}, // 10
    {"cvrsize*", 0, 0, 0, history_fields_size}, // 11
    {"msknew**", 0, 1, 0, history_fields_desc}, // 12
    {"laynew**", 0, 1, 256, history_fields_desc}, // 13
    {"laydel**", 0, 1, 256, history_fields_desc}, // 14
    {"layuord*", 0, 0, 1024, history_fields_order}, // 15
    {"layrord*", 0, 0, 1024, history_fields_order}, // 16
    {"layuattr", 0, 0, 8192, history_fields_attr}, // 17
    {"layrattr", 0, 0, 8192, history_fields_attr}, // 18
    {"layumove", 0, 0, 8192, history_fields_move}, // 19
    {"layrmove", 0, 0, 8192, history_fields_move}, // 20
    {"layimove", 0, 0, 8192, history_fields_move}, // 21
    {"layurvrt", 0, 0, 8192, history_fields_rotflip}, // 22
    {"layrrvrt", 0, 0, 8192, history_fields_rotflip}, // 23
    {"layuprop", 1, 2, 256, history_fields_rulerprops}, // 24
    {"layrprop", 1, 2, 256, history_fields_rulerprops}, // 25
    {"layutxpr", 2, 0, 0, history_fields_textlayout}, // 26
    {"layrtxpr", 2, 0, 0, history_fields_textlayout}, // 27
    {"layutxed", 2, 0, 0, history_fields_textedit}, // 28
    {"layrtxed", 2, 0, 0, history_fields_textedit}, // 29
    {"layutext", 2, 0, 256, history_fields_layer}, // 30
    {"layrtext", 2, 0, 256, history_fields_layer}, // 31
    {"layueff*", 1, 0, 0, history_fields_effect}, // 32
    {"layreff*", 1, 0, 0, history_fields_effect}, // 33
    {"layupap*", 1, 0, 256, history_fields_paper}, // 34
    {"layrpap*", 1, 0, 256, history_fields_paper}, // 35
    {"layuvani", 2, 0, 256, history_fields_rulerstate}, // 36
    {"layrvani", 2, 0, 256, history_fields_rulerstate}, // 37
    {"laylvani", 2, 0, 256, history_fields_rulerstate}, // 38
    {"layugrid", 2, 0, 256, history_fields_rulerstate}, // 39
    {"layrgrid", 2, 0, 256, history_fields_rulerstate}, // 40
    {"laylgrid", 2, 0, 256, history_fields_rulerstate}, // 41
    {"layusymm", 2, 0, 256, history_fields_rulerstate}, // 42
    {"layrsymm", 2, 0, 256, history_fields_rulerstate}, // 43
    {"laylsymm", 2, 0, 256, history_fields_rulerstate}, // 44
    {"layungrd", 2, 0, 256, history_fields_rulerstate}, // 45
    {"layrngrd", 2, 0, 256, history_fields_rulerstate}, // 46
    {"laylngrd", 2, 0, 256, history_fields_rulerstate}, // 47
    {"rminundo", 2, 0, 256, history_fields_layer}, // 48
    {"rminredo", 2, 0, 256, history_fields_layer}, // 49
    {"rlayselu", 2, 0, 0, history_fields_rulerlayersel}, // 50
    {"rlayselr", 2, 0, 0, history_fields_rulerlayersel}, // 51
    {"rulselu*", 2, 0, 0, history_fields_rulersel}, // 52
    {"rulselr*", 2, 0, 0, history_fields_rulersel}, // 53
    {"lmnew***", 0, 1, 0, history_fields_desc}, // 54
    {"lmdel***", 0, 1, 0, history_fields_desc}, // 55
    {"lmchgpar", 0, 0, 0, history_fields_maskparent}, // 56
    {"flonew**", 0, 1, 0, history_fields_desc}, // 57
    {"flodel**", 0, 1, 0, history_fields_desc}, // 58
    {"flotmprm", 0, 0, 0, nullptr}, // 59
    {"shapes**", 2, 0, 8192, history_fields_layer}, // 60
    {"shapenew", 2, 0, 8192, history_fields_layer}, // 61
    {"shapedel", 2, 0, 8192, history_fields_layer}, // 62
    {"spathnew", 2, 0, 8192, history_fields_layer}, // 63
    {"spathdel", 2, 0, 8192, history_fields_layer}, // 64
    {"shundo**", 2, 0, 8192, history_fields_shape}, // 65
    {"shredo**", 2, 0, 8192, history_fields_shape}, // 66
    {"spundo**", 2, 0, 8192, history_fields_shape}, // 67
    {"spredo**", 2, 0, 8192, history_fields_shape}, // 68
    {"plotadd*", 2, 0, 0, history_fields_shape}, // 69
    {"plotend*", 2, 0, 0, history_fields_shape}, // 70
};

// Picks the field table for fields.desc.second, to go with history_fields_desc. Type 3, for
// instance, gets the two flags vmarked and opened, while 10 and 11 share the single vpcnt. Null is
// a normal answer, meaning that the layer type has no second part, so test it before walking the
// rows. A new layer type with such data needs a case here.
const RecordSchema* history_layer_desc_second(u32 layer_type)
{
    switch (layer_type) {
    case 2: return history_fields_lmsk;
    case 3: return history_fields_fold;
    case 8: return history_fields_text_second;
    case 10:
    case 11: return history_fields_vp;
    default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Lookup hashes keyed by the 8 name bytes; an entry is the index + 1 chained
// through a parallel next array, so the tables stay constant.
namespace {

// Owns its bucket table and the next array, but only points at the constant names. Storing the
// index + 1 leaves 0 free to mean an empty bucket or the end of a chain, which index 0 could not
// be told from otherwise.
struct NameHash {
    PtrHashTable table; // bucket heads hold index + 1 (as a pointer-sized number)
    i32* next;          // chain of each index: the next index + 1, 0 at the end
    // Null for the action types, which makes name_at read the names out of types instead.
    const char (*names)[9];
    const HistoryActionType* types; // or the action types
    i32 count;
};

// Zeroed at program start, so a lookup made before history_tables_init finds no buckets and
// answers -1.
NameHash session_hash, tool_hash, action_hash;

// Does not check i, which must lie from 0 to count - 1. The build loop and the chains keep to that
// range.
const char* name_at(const NameHash& h, i32 i) { return h.names ? h.names[i] : h.types[i].name; }

// Fills one hash from either names or types, the other being null. Returns 0, or -1 when memory
// runs out, with the bucket table released again.
int name_hash_build(NameHash& h, u32 request, i32 count, const char (*names)[9], const HistoryActionType* types)
{
    h.names = names;
    h.types = types;
    h.count = count;
    if (ptr_hash_create(&h.table, request) != 0) return -1;
    h.next = (i32*)mem_alloc_zero(sizeof(i32) * count);
    if (!h.next) {
        ptr_hash_free(&h.table);
        return -1;
    }
    // Runs backwards because each entry is put at the head of its chain, which leaves the chains
    // in rising order, so of two equal names the lower index would be found. If 3 and 9 fall into
    // one bucket, 9 goes first (next[9] = 0, head = 10), then 3 (next[3] = 10, head = 4).
    for (i32 i = count - 1; i >= 0; i--) {
        // Must stay the same computation as in name_hash_find, with 8 bytes, seed 0 and the
        // table's own bits, or names would be looked for in the wrong bucket.
        u32 b = hash_fold(hash_bytes(name_at(h, i), 8, 0), h.table.bits);
        h.next[i] = (i32)(intptr_t)h.table.buckets[b];
        h.table.buckets[b] = (void*)(intptr_t)(i + 1);
    }
    return 0;
}

// Also called by a failed start for hashes that were never built or that name_hash_build has
// already cleaned up, so both calls have to cope with an empty hash.
void name_hash_free(NameHash& h)
{
    ptr_hash_free(&h.table);
    mem_free_clear(&h.next);
}

// Reads exactly 8 bytes and needs no closing zero, so a name shorter than that must come with its
// stars. Returns the index or -1. As 0 is a valid index, the one of "********", callers must test
// for a negative result and not for zero.
i32 name_hash_find(const NameHash& h, const char name[8])
{
    if (!h.table.buckets) return -1;
    u32 b = hash_fold(hash_bytes(name, 8, 0), h.table.bits);
    // With 3 and 9 in one bucket the head is 4, so name 3 is compared first; next[3] = 10 then
    // leads to name 9, and next[9] = 0 ends the walk. The memcmp is needed because different names
    // can share a bucket.
    for (i32 e = (i32)(intptr_t)h.table.buckets[b]; e; e = h.next[e - 1])
        if (std::memcmp(name_at(h, e - 1), name, 8) == 0) return e - 1;
    return -1;
}

// Guards work_free and the next links of the idle sets. It exists only between history_tables_init
// and history_tables_term.
CRITICAL_SECTION work_lock;
// Head of the list of idle sets. A set that is lent out is not on it, so its borrower alone holds
// the pointer.
HistoryWorkBuffers* work_free;
// Read and set without a lock, so start and end must not run while other threads use the tables or
// the buffers.
bool tables_started;

// Null until history_set_tag_ops is called, which makes history_tag_ops fall back to the layer
// module's functions.
const HistoryTagOps* tag_ops;

// The layer module's tags: what the program writes and reads. Without them no
// record of a layer, a pixel action or a save could be written at all.
const HistoryTagOps layer_tag_ops = {
    tag_from_layer_type,
    [](u32 tag) { return (i32)tag_to_layer_type(tag); },
    [](u32 n) { return (i32)layer_type_from_old_number(n); },
    tag_from_blend_mode,
    [](u32 tag) { return (i32)tag_to_blend_mode(tag); },
    [](u32 attr) { return layer_attr_to_tag((i32)attr); },
    tag_to_layer_attr,
    [](u32 effect) { return tag_from_layer_effect((i32)effect); },
    tag_to_layer_effect,
    tag_from_effect_color_mode,
    [](u32 tag) { return (i32)tag_to_effect_color_mode(tag); },
};

} // namespace

// Returns 0 on success and also when already started, so a repeated call does no harm, but the
// calls are not counted: a single history_tables_term ends it for all callers. On -1 nothing stays
// set up and it may be called again.
int history_tables_init()
{
    if (tables_started) return 0;
    if (name_hash_build(session_hash, 128, HISTORY_SESSION_TYPE_COUNT, history_session_type_names, nullptr) ||
        name_hash_build(tool_hash, 128, HISTORY_TOOL_ID_COUNT, history_tool_id_names, nullptr) ||
        name_hash_build(action_hash, 64, HISTORY_ACTION_TYPE_COUNT, nullptr, history_action_types)) {
        // The || chain stops at the first failure, so the hashes after it were not built; freeing
        // all three saves tracking how far it got.
        name_hash_free(session_hash);
        name_hash_free(tool_hash);
        name_hash_free(action_hash);
        return -1;
    }
    InitializeCriticalSection(&work_lock);
    // Has to come before history_work_take, which gives null while this is false, and before the
    // history_tables_term below, which would otherwise return without cleaning up.
    tables_started = true;
    // One set ready for the writer.
    HistoryWorkBuffers* w = history_work_take();
    if (!w) {
        history_tables_term();
        return -1;
    }
    // Puts the new set on the idle list, so the first history_work_take after the start needs no
    // allocation.
    history_work_give(w);
    return 0;
}

// Frees the idle sets without taking the lock and cannot see sets that are still lent out. By then
// the borrowers must have given theirs back: a later history_work_give would enter a deleted
// critical section. Without a successful start it does nothing.
void history_tables_term()
{
    if (!tables_started) return;
    // Comes first, while the hashes, the lock and the buffers still exist.
    history_expire_folders();
    // Leaves work_free null, so a later history_tables_init starts with an empty list.
    while (HistoryWorkBuffers* w = work_free) {
        work_free = w->next;
        mem_free(w->bytes);
        mem_free(w->samples);
        mem_free(w);
    }
    DeleteCriticalSection(&work_lock);
    name_hash_free(session_hash);
    name_hash_free(tool_hash);
    name_hash_free(action_hash);
    tables_started = false;
}

i32 history_session_type_find(const char name[8]) { return name_hash_find(session_hash, name); }
i32 history_tool_id_find(const char name[8]) { return name_hash_find(tool_hash, name); }
// The result is an index into history_action_types: "paint***" gives 2. The rows 0 and 59 have a
// null field table, so test that pointer before walking the fields of a type found by name.
i32 history_action_type_find(const char name[8]) { return name_hash_find(action_hash, name); }

// Gives the bit width that hash_fold gets for a table, not the number of buckets. 0 means the
// session types, 1 the tool ids and any other number the action types.
u32 history_name_bucket_bits(int table)
{
    return table == 0 ? session_hash.table.bits : table == 1 ? tool_hash.table.bits : action_hash.table.bits;
}

// Lends out the set given back last, or allocates a new one when none is idle, so two threads that
// hold sets at the same time have one each. The list grows to the highest number in use at once
// and shrinks only in history_tables_term. The buffers are not cleared and may hold data from an
// earlier use. Null means not started or out of memory.
HistoryWorkBuffers* history_work_take()
{
    if (!tables_started) return nullptr;
    EnterCriticalSection(&work_lock);
    HistoryWorkBuffers* w = work_free;
    if (w) work_free = w->next;
    // Left before allocating, so a slow allocation does not hold up other threads. The set taken
    // off the list already belongs to this caller alone.
    LeaveCriticalSection(&work_lock);
    if (w) return w;
    w = (HistoryWorkBuffers*)mem_alloc_zero(sizeof(HistoryWorkBuffers));
    if (!w) return nullptr;
    // Slack after each buffer: the code reader and the text parser may look a
    // few bytes past their data.
    w->bytes = (u8*)mem_alloc(HISTORY_WORK_BYTES + 64);
    // The size is in bytes here too, so there is room for HISTORY_WORK_BYTES / 2 samples, with a
    // slack of 32 more.
    w->samples = (u16*)mem_alloc(HISTORY_WORK_BYTES + 64);
    // One of the two may have been allocated, so both are released with the set; a set with a
    // single buffer never gets out.
    if (!w->bytes || !w->samples) {
        mem_free(w->bytes);
        mem_free(w->samples);
        mem_free(w);
        return nullptr;
    }
    return w;
}

// Accepts null, so an error path can give back whatever it got. A set must be given back once
// only: a second time in a row would make its next point to itself, and two later borrowers would
// get the same buffers.
void history_work_give(HistoryWorkBuffers* w)
{
    if (!w) return;
    EnterCriticalSection(&work_lock);
    w->next = work_free;
    work_free = w;
    LeaveCriticalSection(&work_lock);
}

// Keeps the pointer without copying the functions, so ops must live as long as it is in use.
// Passing null brings back the layer module's functions. No lock is taken, so set it before other
// threads ask for tags.
void history_set_tag_ops(const HistoryTagOps* ops) { tag_ops = ops; }
// Never returns null, so callers can use the result without a test.
const HistoryTagOps* history_tag_ops() { return tag_ops ? tag_ops : &layer_tag_ops; }
