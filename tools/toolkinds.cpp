#include "tools/toolkinds.h"

#include "brush/toolrec.h"

const u8 tool_kind_map_empty[8] = {};

namespace {

// Right maps with one kind in position 0.
#define R(k) {k, 0, 0, 0, 0, 0, 0, 0}
#define ALL(k) {k, k, k, k, k, k, k, k}
// Brush-like tools: paint, Shift paint (the connecting line), Ctrl move,
// Ctrl+Shift pick and move, Alt pick, Ctrl+Alt brush size.
#define BRUSH(k, pick) {k, k, 26, 30, pick, 0, 47, 0}

} // namespace

const ToolKindMaps tool_kind_maps[TOOL_TYPE_COUNT] = {
    /* 0 */ {{}, {}, 0},
    /* 1 marquee */ {{12, 13, 26, 30, 14, 15, 27, 0}, R(10), 0},
    /* 2 lasso */ {{16, 17, 26, 30, 18, 19, 27, 21}, R(20), 0},
    /* 3 wand */ {{22, 23, 26, 30, 24, 0, 27, 0}, R(10), 0},
    /* 4 newshape */ {{42, 42, 26, 30, 10, 0, 27, 0}, R(10), 0},
    /* 5 newtext */ {{43, 43, 26, 30, 10, 0, 27, 0}, R(10), 43},
    /* 6 move */ {{25, 0, 26, 30, 0, 0, 27, 0}, R(10), 0},
    /* 7 zoom */ {{1, 0, 26, 30, 2, 0, 27, 0}, ALL(7), 0},
    /* 8 rotate */ {{5, 0, 26, 30, 0, 0, 27, 0}, ALL(8), 0},
    /* 9 hand */ {{6, 0, 26, 30, 0, 0, 27, 0}, ALL(7), 0},
    /* 10 syringe */ {{10, 10, 26, 30, 10, 0, 27, 0}, R(10), 0},
    /* 11 selpen */ {BRUSH(48, 9), R(9), 0},
    /* 12 selers */ {BRUSH(49, 9), R(9), 0},
    /* 13 pencil */ {BRUSH(50, 10), R(10), 0},
    /* 14 airbrush */ {BRUSH(50, 10), R(10), 0},
    /* 15 eraser */ {BRUSH(51, 10), R(10), 0},
    /* 16 brush */ {BRUSH(50, 10), R(10), 0},
    /* 17 water */ {BRUSH(50, 10), R(10), 0},
    /* 18 marker */ {BRUSH(50, 10), R(10), 0},
    /* 19 dotpen */ {BRUSH(52, 11), R(10), 0},
    /* 20 effpen */ {BRUSH(50, 10), R(10), 0},
    /* 21 scatter */ {BRUSH(50, 10), R(10), 0},
    /* 22 blur */ {BRUSH(50, 10), R(10), 0},
    /* 23 smudge */ {BRUSH(50, 10), R(10), 0},
    /* 24 liquify */ {BRUSH(50, 10), R(10), 0},
    /* 25 bselpen */ {BRUSH(48, 9), R(10), 0},
    /* 26 bselers */ {BRUSH(49, 9), R(10), 0},
    /* 27 binpen */ {BRUSH(50, 10), R(10), 0},
    /* 28 biners */ {BRUSH(51, 10), R(10), 0},
    /* 29 lassofill */ {{60, 0, 26, 30, 10, 0, 27, 21}, R(10), 0},
    /* 30 bucket */ {{61, 0, 26, 30, 10, 0, 27, 0}, R(10), 0},
    /* 31 gradation */ {{62, 62, 26, 30, 10, 0, 27, 0}, R(10), 0},
    /* 32 pathedit */ {{63, 0, 0, 30, 0, 0, 27, 0}, R(76), 63},
    /* 33 shapecol */ {{64, 0, 0, 30, 0, 0, 27, 0}, R(10), 63},
    /* 34 inkpen */ {{53, 0, 0, 30, 0, 0, 47, 0}, R(10), 63},
    /* 35 inkers */ {{65, 0, 0, 30, 0, 0, 47, 0}, R(10), 63},
    /* 36 inkchg */ {{67, 0, 0, 30, 0, 0, 47, 0}, R(73), 63},
    /* 37 inkcurv */ {{68, 0, 0, 30, 0, 0, 47, 0}, R(77), 63},
    /* 38 inkline */ {{68, 0, 0, 30, 0, 0, 47, 0}, R(77), 63},
    /* 39 binkpen */ {{53, 0, 0, 30, 0, 0, 47, 0}, R(10), 63},
    /* 40 binkers */ {{65, 0, 0, 30, 0, 0, 47, 0}, R(10), 63},
    /* 41 binkchg */ {{67, 0, 0, 30, 0, 0, 47, 0}, R(73), 63},
    /* 42 binkcurv */ {{68, 0, 0, 30, 0, 0, 47, 0}, R(77), 63},
    /* 43 binkline */ {{68, 0, 0, 30, 0, 0, 47, 0}, R(77), 63},
    /* 44 inkprs */ {{66, 0, 0, 0, 0, 0, 0, 0}, R(76), 63},
    /* 45 shapepen: no behaviour of its own */ {{}, {}, 63},
    /* 46 shapechg */ {{70, 0, 0, 30, 0, 0, 27, 0}, R(74), 63},
    /* 47 pathplot */ {{71, 0, 0, 30, 0, 0, 27, 0}, R(77), 63},
    /* 48 pathline */ {{71, 0, 0, 30, 0, 0, 27, 0}, R(77), 63},
    /* 49 pathbevl */ {{72, 0, 0, 30, 0, 0, 27, 0}, R(75), 63},
};

void tool_kinds_install(ToolRecord* tool)
{
    const u32 type = tool->tool_type;
    if (type == 0 || type >= TOOL_TYPE_COUNT || type == 45) {
        tool->left_map = tool->right_map = tool_kind_map_empty;
        tool->companion_kind = type == 45 ? tool_kind_maps[45].companion : 0;
        return;
    }
    tool->left_map = tool_kind_maps[type].left;
    tool->right_map = tool_kind_maps[type].right;
    tool->companion_kind = tool_kind_maps[type].companion;
}
