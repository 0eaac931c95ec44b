// The text tool's option page (tool class 12): the layout, direction, size,
// line gap, style, spacing, scales, ruby and direction options that new text
// takes, and the list of the system's font families, each row drawn in its
// own face, that picks the face. User-interface thread only.
#pragma once

#include "foundation/base.h"

struct LayoutElement;
struct ToolRecord;

// Controls whose id is the id of their text.
enum TextPageText : i32 {
    TXCTL_LAYOUT_FIRST = 0x20488, // horizontal left, centre, right: layouts 1 to 3
    TXCTL_LAYOUT_VFIRST = 0x2048C, // vertical top, centre, bottom: layouts 5 to 7
    TXTXT_FONT_SIZE = 0x20495,
    TXTXT_LINE_GAP = 0x20497,
    TXTXT_STYLE = 0x20499,
    TXCTL_BOLD = 0x2049A,
    TXCTL_ITALIC = 0x2049B,
    TXCTL_OBLIQUE = 0x2049C,
    TXCTL_SUPERSCRIPT = 0x2049D,
    TXCTL_SUBSCRIPT = 0x2049E,
    TXTXT_SPACING = 0x2049F,
    TXTXT_LIFT = 0x204A0,
    TXTXT_XSCALE = 0x204A1,
    TXTXT_YSCALE = 0x204A2,
    TXCTL_SHOW_RUBY = 0x204A3,
    TXSEC_RUBY = 0x204A4,
    TXCTL_RUBY = 0x204A5,
    TXTXT_RUBY_SIZE = 0x204A6,
    TXTXT_RUBY_ADJ = 0x204A8,
    TXTXT_RUBY_GAP = 0x204AA,
    TXTXT_RUBY_SHRINK = 0x204AB,
    TXCTL_RUBY_RESERVE = 0x204AC,
    TXCTL_RUBY_INTO = 0x204AE,
    TXCTL_SHOW_DIR = 0x204AF,
    TXSEC_DIR = 0x204B0,
    TXCTL_HINV = 0x204B1,
    TXTXT_BASIC_DIR = 0x204B2,
    TXCTL_LTR = 0x204B3,
    TXCTL_RTL = 0x204B4,
    TXTXT_OBLIQUE = 0x204B5,
    TXCTL_OBLIQUE_FIRST = 0x204B6, // types 0 to 3
    TXTXT_AUTO_HINV = 0x204BA,
    TXCTL_TOPMOST = 0x204BC,
    TXCTL_RECALL = 0x204BD,
    TXCTL_RESERVE = 0x204BE,
    TXSEC_FONT_HOST = 0x204BF,
    TXTXT_RUBY_WADJ_FIRST = 0x204C8, // the five ruby adjustments
    TXTXT_AUTO_HINV_FIRST = 0x204CD, // 0 to 5 characters
};

// Controls without a text of their own.
enum TextPageId : i32 {
    TEXT_ID_FONT_SIZE = 0x21501,
    TEXT_ID_LINE_GAP,
    TEXT_ID_SPACING,
    TEXT_ID_LIFT,
    TEXT_ID_XSCALE,
    TEXT_ID_YSCALE,
    TEXT_ID_RUBY_SIZE,
    TEXT_ID_RUBY_ADJ,
    TEXT_ID_RUBY_GAP,
    TEXT_ID_RUBY_SHRINK,
    TEXT_ID_AUTO_HINV,
    TEXT_ID_FONT_LIST,
};

LayoutElement* text_page_build(LayoutElement* pages, i32 element_id);
void text_page_refresh();
// While a text layer is edited, the page shows the current style of the
// edit (the style at the caret or of the selection's start) in the text
// tool's record, and the edit's current style becomes what the page sends,
// so that the next change on the page gives the characters only the value
// changed.
void text_page_follow_caret();
// The system's fonts changed (WM_FONTCHANGE, after the counter was raised):
// the list is taken again at the next refresh, which follows at once while
// the text tool is current.
void text_page_fonts_changed();

// ---- the rules, without windows ----

// The layout radio a stored layout selects: its control id, 0 for none
// (the box layouts 4 and 8 and values outside 1 to 8).
i32 text_layout_radio(u32 layout);
// The oblique type the page shows: the vertical one for layouts above 4.
u32 text_oblique_shown(const ToolRecord* tool);
// The style bits after a click of a style toggle (bold, italic, oblique
// flip; superscript and subscript exclude each other).
u32 text_style_toggled(u32 style, i32 toggle_id);
// What a number box stores for a shown value: the size and line gap in
// hundredths of a point, the others as whole numbers, within the box's range.
i32 text_number_stored(i32 id, double shown);
// What a number box shows for the stored value.
double text_number_shown(i32 id, i32 stored);

// The row of the tool's face in the shown font list (ui/fontlist.h), -1
// none: set by each reply of the list's session.
i32 text_font_current_row();
