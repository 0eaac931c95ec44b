// Tool records: a tool's class, type, parameter blocks, names, key and
// behaviour-kind maps. The tool system (tools/) creates, loads and saves
// them; the brush engine and the views read the current one.
#pragma once

#include "foundation/base.h"

struct PropertySet;

// ToolRecord::tool_class of the brush-like tools.
#define TOOL_CLASS_BRUSH 1u

// The brush block of a brush-like tool. Fields carry the names of their
// setting keys; a reader clamps every value before it uses it.
// One shape group of a brush shape or scatter shape (keys scatXXX, scatXXX_2,
// scatXXX_3 for the three groups).
struct BrushShapeGroupKeys {
    u32 scatanc, scatfrq;
    i32 scatang; // degrees
    u32 scatsiz, scatanj, scatscl;
    i32 scatwth; // -99 .. 99
    u32 scatszj, scatsct, scatwhj, scatcolj, scathuej, scatsatj, scatbrij;
    u8 scataesf;
    u32 scatszscl;
};

struct BrushParamBlock {
    u32 cursize; // tenths of a pixel
    u32 minsize; // percent of the size at no pressure
    u32 curdens, mindens;
    u32 hardness;
    u32 densamp;
    u32 wavno; // edge profile 0 .. 4 (5: the binary tools' square tip)
    u32 fomcat, texcat;
    u32 form_id, texture_id; // resolved asset ids of fomnam, texnam (not stored)
    u32 blotscl, texval, texscl, texscr;
    u32 szsens, dnsens, blsens; // pressure sensitivities 0 .. 200
    u32 blend, dilution, persist, blurthres;
    u8 szprsf, dnprsf, blprsf, dlprsf; // pressure switches
    u8 flattenf, keepaf, v1dnprsf;
    u8 texinvf, texivtf;
    // Blot-map form: invert the map, invert it again while the colour is
    // transparent, and paint it sharp (without resampling).
    u8 blotinvf, blotivtf, blotsharpf;
    u32 modnum; // blend mode number (from modstr)
    // Bristle form.
    u32 brslmin, brslsiz, brslrnd, brsldir;
    u8 brslturnf;
    // Brush shape and scatter shape forms.
    u8 scataldf, scatgauf, scatabsf, scatintf, scathqsf, scatranf;
    u32 scathard, scatden, scatspc, scatcnt, scatcnj;
    BrushShapeGroupKeys scat[3];
    // Smudge: colouring switch, colouring percent and its threshold percent.
    u8 encolf;
    u32 coloring, uncolthres;
    // Size scale (one of 0, 1, 5, 10, 50), blot amount, particle count.
    u32 curszscl, blotval, scatpno;
    // Pixel-art and binary pens.
    u32 opacity, binmode, binsyrm;
    u32 blurwd;
    // Linework tools.
    u32 pathtype, fitting, antihook, inkersopt, inkerstar, inkersdet;
    u8 mkprscpf, scladapt;
    u32 modstr; // blend mode tag as stored ("norm" reads in memory order)
    u32 fomgid, texgid;
    wchar_t fomnam[256], texnam[256];
    // Option page state (kept in files, untouched by Initialise and Recall).
    double dvsbpos_patlist;
    u8 previewbg, scatrecallf;
    u8 showf_fom, showf_scat, showf_scatcol, showf_tex, showf_path, showf_opt, prscurvv;
};

struct GradationBlock {
    u32 form, colm, dither;
    u8 reversef, scurvef;
};

struct PathEditBlock {
    u32 operation; // 0 .. 10, stored by name in curopstr
    u8 showf_qref;
    char curopstr[8];
};

struct InkPressureBlock {
    u32 prstype;
};

// Shape change, path plot and path line.
struct ShapePathBlock {
    u32 fillcat, fill_attr, linecat;
    float linewd;
    u32 line_attr0, line_attr1;
    float line_attr2;
    float bevellen;
    u32 bevelrnd, lineclip, pathtype;
    u8 fillmrgf, closef, showf_fill, showf_line, showf_path;
    u32 work0;
    float work1, work2;
    u32 work3;
    float work4, work5;
};

struct BevelBlock {
    u32 bevelsw;
    float bevellen;
    u32 bevelrnd;
};

// The marquee (its render mode is ToolParams::rendermode, which the views
// read by that name).
struct SelectionBlock {
    u32 selop, pers;
    u32 division; // low byte columns, next byte rows
    u32 smpldrag, smplprvw, smplmode;
};

// Lasso, lasso fill, wand and bucket.
struct FillBlock {
    u32 selop;
    u32 extraction; // 0 .. 4, stored as the tag extstr
    u32 source;     // 0 .. 2, srcstr
    u32 lasso_mode; // 0 .. 2, lassostr
    u32 tthres, cthres, sandbag, dilrad, refcol;
    u8 enclosedf, inflowf, aaf, ignexif, ignrgnf;
    u32 extstr, srcstr, lassostr;
};

struct TextBlock {
    u8 layout, basrtlf, rubyszsc, rubywadj, rubylgsc, rubysrnk, rubygapf, rubyovhg, hobliq, vobliq, autohinv,
        rubyintof, penetlayf, hintf;
    u8 aaf; // not stored
    u32 charszpt, charlgpt, charspc, charlift, charxscl, charyscl, style;
    u8 align;
    u8 showf_ruby, showf_wdir;
    wchar_t facename[32];
    u8 vertf;
};

// A tool's parameters: the block of every class side by side, so that a
// copy (reserved, initial, recall undo) is one plain record of the same
// type. Only the block of the tool's class is used.
struct ToolParams {
    BrushParamBlock brush;
    u32 rendermode; // the marquee's selection block
    SelectionBlock selection;
    FillBlock fill;
    GradationBlock gradation;
    PathEditBlock pathedit;
    InkPressureBlock inkprs;
    ShapePathBlock shapepath;
    BevelBlock bevel;
    TextBlock text;
};

// A tool. Allocated zeroed; the property sets and the three copies of the
// parameters belong to the record.
struct ToolRecord : ToolParams {
    PropertySet* common_set;
    u32 tool_box; // 0 common tool, 1..3 custom tool of that box
    u32 slot_id;  // data file number; a common tool's index
    u32 tool_class; // TOOL_CLASS_BRUSH for brush-like tools
    u32 tool_type;  // for brushes the stroke's tool kind
    u32 preset_id;
    u32 block_size;
    u32 companion_kind;  // behaviour kind the views also prepare (0 none)
    i32 stabilizer_level; // key tabflt; 0: the setting's level
    u32 stabilizer_mode;  // key tfmode
    u8 curve_interp;      // key bzintf
    u8 selection_display;
    void* option_page; // not owned
    // Behaviour kinds by modifier position (Shift 1, Ctrl 2, Alt 4) for the
    // left button (and pen tip) and the right button; constant tables of the
    // tool type, never null once the tool system installed them.
    const u8* left_map;
    const u8* right_map;
    PropertySet* param_set;
    PropertySet* reserved_set;
    ToolParams* reserved;
    PropertySet* initial_set;
    ToolParams* initial;
    ToolParams* recall_undo;
    void* runtime; // the class side object (brush tools: the brush engine's)
    char type_name[16];   // tidstr
    char preset_name[16]; // xidstr
    wchar_t name[2][32];  // name and addt, at most 15 characters each
    u8 vkc;
    i32 link_count;
    u8 loaded, from_backup, modified;
};
