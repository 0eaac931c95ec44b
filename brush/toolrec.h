// Tool records: a tool's class, type and parameter block.
#pragma once

#include "foundation/base.h"

// ToolRecord::tool_class of the brush-like tools.
#define TOOL_CLASS_BRUSH 1u

// The brush block of a brush-like tool. Fields carry the names of their
// setting keys; all are stored unsigned as the settings hold them, so a
// reader clamps every value before it uses it.
// One shape group of a brush shape or scatter shape (keys scatXXX, scatXXX_2,
// scatXXX_3 for the three groups).
struct BrushShapeGroupKeys {
    u32 scatanc, scatfrq;
    i32 scatang; // degrees
    u32 scatsiz, scatanj, scatscl;
    i32 scatwth; // -99 .. 99
    u32 scatszj, scatsct, scatwhj, scatcolj, scathuej, scatsatj, scatbrij;
    u8 scataesf;
};

struct BrushParamBlock {
    u32 cursize; // tenths of a pixel
    u32 minsize; // percent of the size at no pressure
    u32 curdens, mindens;
    u32 hardness;
    u32 densamp;
    u32 wavno; // edge profile 0 .. 4
    u32 fomcat, texcat;
    u32 form_id, texture_id; // fomgid, texgid as asset ids (the tool system resolves them)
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
    // Pixel-art pen: opacity 0 .. 255, and the dropper mode (1: a pick takes
    // the current layer's alpha as the opacity).
    u32 opacity;
    u8 binsyrm;
};

struct ToolRecord {
    u32 tool_class; // TOOL_CLASS_BRUSH for brush-like tools
    u32 tool_type;  // for brushes the stroke's tool kind
    u32 preset_id;
    u32 companion_kind;  // behaviour kind the views also prepare (0 none)
    i32 stabilizer_level; // key tabflt; 0: the setting's level
    u32 stabilizer_mode;  // key tfmode
    // Behaviour kinds by modifier position (Shift 1, Ctrl 2, Alt 4) for the
    // left button (and pen tip) and the right button; constant tables of the
    // tool type, never null once the tool system installed them.
    const u8* left_map;
    const u8* right_map;
    u32 rendermode; // fill block key rendermode of the lasso tools
    BrushParamBlock brush;
    void* runtime; // the class runtime object (brush tools: the brush engine's)
    wchar_t name[2][32];
};
