// Bidirectional text: the embedding level (0 to 3) of every character of a
// paragraph by a reduced form of the Unicode Bidirectional Algorithm (weak
// types, bracket pairs, neutrals; explicit embeddings are not acted on),
// and the visual order of a line's units, ruby and horizontal-in-vertical
// groups moving as one.
#pragma once

#include <vector>

#include "foundation/base.h"

// Bidirectional classes.
enum TextBidiClass : u8 {
    BIDI_L = 0, BIDI_R = 1, BIDI_AL = 2, BIDI_EN = 3, BIDI_ES = 4, BIDI_ET = 5, BIDI_AN = 6, BIDI_CS = 7,
    BIDI_NSM = 8, BIDI_BN = 9, BIDI_B = 10, BIDI_S = 11, BIDI_WS = 12, BIDI_ON = 13, BIDI_LRE = 14,
    BIDI_RLE = 15, BIDI_PDF = 16, BIDI_LRO = 17, BIDI_RLO = 18, BIDI_LRI = 19, BIDI_RLI = 20, BIDI_FSI = 21,
    BIDI_PDI = 22, BIDI_OPEN = 23, BIDI_CLOSE = 24,
};

// The class of a code point; *pair gets the number (1..) of its bracket
// pair (0 for no paired bracket).
u8 text_bidi_class(u32 cp, u32* pair = nullptr);
// The other bracket of a paired bracket (the code point itself otherwise).
u32 text_bidi_mirror(u32 cp);
// Whether the code point is of class R or AL: a paragraph without any in a
// left-to-right layout keeps its logical order.
bool text_bidi_strong_rtl(u32 cp);

// The level of each of the n code points of a paragraph (its closing mark
// or break not among them) into levels; true when the paragraph is of
// mixed direction (a right-to-left layout, or an R or AL in it); otherwise
// every level is 0.
bool text_bidi_levels(const u32* cps, u32 n, bool rtl_layout, u8* levels);

// One unit of a line for reordering: level, and the group it belongs to
// (0 none): units of one ruby group, and inside it of one
// horizontal-in-vertical group, stay together.
struct TextBidiUnit {
    u8 level;
    u16 ruby, hinv;
};
// The visual order of units [0, n): order[k] is the unit shown at visual
// position k. False when out of memory.
bool text_bidi_order(const TextBidiUnit* units, u32 n, std::vector<u32>* order);
