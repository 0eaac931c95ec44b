// Text layout of a text object: its content as paragraphs (split at line
// breaks) of one character style, mapped to glyphs of the style's face,
// broken into lines at the box length and stacked into a block, in the
// eight layout modes (1-4 horizontal: left, centre, right, box; 5-8
// vertical: top, centre, bottom, box). Layout space is text units with y
// down; a text point (x, y) is the canvas point origin + x hvec + y vvec.
//
// Each run of the text (text/richtext.h) is set in its own style: its face,
// size, scales, spacing, lift and colour; a line is as high as the highest
// style on it. Glyphs come from the cmap one per character (a surrogate
// pair gives one glyph) and are shaped by the face's GSUB and GPOS features
// (text/shape.h): a ligature takes its first character's glyph and its
// other characters continue its cluster with no glyph of their own.
// Right-to-left text gets its levels (text/textbidi.h) and each line is
// placed in visual order; the glyphs stay in logical order. A ruby's
// reading is set at the ruby size on a line of its own over its base
// (right of it in vertical text), the two fitted to each other; a
// horizontal-in-vertical group of vertical text is set upright across its
// column as one unit. A text with groups or rubies is laid out whole after
// every edit.
#pragma once

#include <vector>

#include "foundation/base.h"

struct FontFamily;
struct FontFace;
struct TextObject;

// Glyph flags.
#define TEXT_GLYPH_CONTINUES 0x04u // continues the cluster before it (no caret stop)
#define TEXT_GLYPH_RTL 0x02u       // set right to left (an odd level)
#define TEXT_GLYPH_COMPONENT 0x10u // a ligature's later character (with CONTINUES)
#define TEXT_GLYPH_LIGATURE 0x20u  // a ligature glyph
// A combining mark after its base: drawn at its own place (its advance and
// the face's mark placement), but no caret stop before it, so the caret
// steps over a base and its marks as one.
#define TEXT_GLYPH_MARK 0x01u
// Whether a caret may stand before the glyph.
inline bool text_glyph_stop(u8 flags) { return !(flags & (TEXT_GLYPH_CONTINUES | TEXT_GLYPH_MARK)); }
// Glyph state, bit 1 odd level, bits 2-3 the level.
#define TEXT_GLYPH_LEVEL_SHIFT 2
inline u32 text_glyph_level(u8 state) { return (state >> TEXT_GLYPH_LEVEL_SHIFT) & 3u; }
// Glyph state, bits 6-7: vertical orientation.
#define TEXT_GLYPH_UPRIGHT 0x40u

// The glyph id of a character that draws nothing (line breaks, the low
// half of a surrogate pair, controls).
#define TEXT_GLYPH_NONE 0xFFFFu

// The style as laid out: the face and the values the layout derives from
// the character style and the face's metrics.
struct TextStyleMetrics {
    FontFamily* family;
    // The face the layout opened for the style (a record of the font
    // catalogue, like the family); the renderer draws from it.
    FontFace* face;
    u32 style_bits;   // TEXT_STYLE_* in effect, the face's missing bold and italic synthesised
    u32 units_per_em; // 0 without a face
    double scale;     // text units per design unit
    double ascent, descent;             // em box, text units
    double typo_ascent, typo_descent;   // typographic pair, text units
    double em_top, em_bottom;           // em box, design units
    double line_gap;  // after a line, text units
    double spacing;   // after each character, text units
    double lift;      // baseline lift, text units
    double xf, yf;    // x and y scale factors
    float embolden;   // design units
    u32 colour;       // 0xRRGGBB
};

// One glyph per UTF-16 unit of the content, in text order.
struct TextGlyph {
    float x, y;   // origin on its line (text units)
    u16 glyph;    // TEXT_GLYPH_NONE: draws nothing
    u16 style;    // slot + 1 of its unit's style in TextLaidOut::styles
    u16 ruby, hinv;
    u32 cluster;  // 1-based
    u32 source;   // the UTF-16 unit it comes from
    i16 x_offset, y_offset;   // design units
    i16 x_advance, y_advance; // design units
    i16 x_min, y_min, x_max, y_max; // outline bounds, design units
    i16 vorg_y;               // vertical origin, design units
    u8 flags, state;
    float cell;       // the cluster's room along the line (head glyph), text units
    u32 at_visual;    // the glyph shown at this glyph's index taken as a visual position
    // Set across a vertical line (a horizontal-in-vertical group) or
    // squeezed (a ruby reading): the width factor (0 reads as 1) and, across
    // a column, the baseline's distance below the glyph's y.
    float squeeze, rise;
};

// One line (a column in vertical text): glyphs [first_glyph, end_glyph);
// the line break that ends it, if any, is the glyph at end_glyph.
struct TextLine {
    u32 paragraph;
    i32 number;             // in its paragraph
    u32 first_glyph, end_glyph;
    float ascent, descent;
    float gap_factor;       // the line gap after it
    float width, height;    // horizontal: extent x line height; vertical: column width x extent
    float extent;           // pen end along the line
    double ink[4];          // left, top, right, bottom relative to the line's box; empty: left > right
    double box[4];          // x0, y0, x1, y1 in the block
    // Room for rubies above the line (right of the column in vertical
    // text), inside width or height.
    float ruby_space;
    // A ruby's line: its ruby number (0 for a line of the text; then its
    // glyphs are TextLaidOut::ruby_glyphs), the line it stands over and where
    // along that line it starts.
    u32 ruby, owner;
    float ruby_along;
};

// A ruby's reading as laid out: its glyphs [first, end) of ruby_glyphs
// with their natural width (text units, at the ruby size) and the highest
// ascent and descent of their styles.
struct TextRubyLaid {
    u32 first, end;
    double width;
    float ascent, descent;
    u32 clusters;
};

struct TextLaidOut {
    TextStyleMetrics style; // the current style (of new text, of an empty text)
    std::vector<TextStyleMetrics> styles; // per slot of the object's style table
    u8 mode;      // effective layout mode 1..8
    u8 vertical;
    u8 hobliq, vobliq; // the layout's oblique modes
    u8 rtl;       // the layout's base direction is right to left
    u8 grouped;   // with groups or rubies (an edit lays it out whole)
    TextGlyph* glyphs;
    u32 glyph_count;
    TextLine* lines;
    u32 line_count;
    double block[4]; // union of the line boxes
    double ink[4];   // union of the glyphs' ink; left > right when nothing inks
    // Every layout has a number of its own. One made from an earlier layout
    // by an edit names that layout in `based_on` and gives in `dirty` the
    // ink (text units) of the lines the edit laid out again or moved, at
    // their old places and their new ones: everything outside it draws as
    // the earlier layout drew it. 0 and an empty box for a whole layout.
    u32 serial;
    u32 based_on;
    double dirty[4]; // left > right when nothing changed
    // glyphs and lines point into these (a long text passes the block
    // sizes of the memory pools).
    std::vector<TextGlyph> glyph_store;
    std::vector<TextLine> line_store;
    // The readings of the rubies (index ruby number - 1) and their lines,
    // each after the line it stands over in the order of lines.
    std::vector<TextRubyLaid> rubies;
    std::vector<TextGlyph> ruby_glyphs;
    std::vector<TextLine> ruby_lines;
};

// The glyphs a line's glyph numbers index.
inline const TextGlyph* text_line_glyphs(const TextLaidOut* lay, const TextLine* line)
{
    return line->ruby ? lay->ruby_glyphs.data() : lay->glyphs;
}
inline u32 text_line_glyph_count(const TextLaidOut* lay, const TextLine* line)
{
    return line->ruby ? (u32)lay->ruby_glyphs.size() : lay->glyph_count;
}

// The style a glyph is set in.
inline const TextStyleMetrics& text_glyph_style(const TextLaidOut* lay, const TextGlyph& g)
{
    return g.style >= 1 && g.style <= lay->styles.size() ? lay->styles[g.style - 1u] : lay->style;
}

// Lays the whole text out again (on the session thread, or wherever the
// object is used alone); the result replaces text->laid. 0, or
// 0xE0030001 when out of memory (the object then has no layout).
int text_relayout(TextObject* text);
// The layout, laid out first when the object has none yet; null when it
// cannot be made.
const TextLaidOut* text_layout_get(TextObject* text);
// Lays the text out again after the edit that replaced units [lo, old_hi)
// of the content that `old` was laid out from by `inserted` units (the
// object already holds the new content): the paragraphs the edit touched
// are shaped and broken again, every other keeps its glyphs and lines and
// the block layout restacks them; kept glyphs take their units' slots of
// the style table as it is now (an edit may number it anew). Another
// current style lays the last paragraph out again too (it sets the empty
// line after a final break). A layout that no longer fits the object
// (a kept style that sets otherwise, another face or mode, other lengths)
// lays the whole text out.
// Takes `old` over (null: the whole text). 0 or 0xE0030001.
int text_relayout_edit(TextObject* text, TextLaidOut* old, u32 lo, u32 old_hi, u32 inserted);
void text_layout_free(TextObject* text);

// Effective layout mode of a layout block (1..8).
u8 text_layout_mode(u8 layout, u8 vertf);

// The caret at slot `caret` (UTF-16 units before it): its line, its
// position along the line (text units from the line box's start) and the
// text point of the caret's top (horizontal: the line top; vertical: the
// column's right edge).
struct TextCaretPlace {
    u32 line;
    double along;
    double point[2]; // top of the caret, text units
    double length;   // the caret's length across the line (ascent + descent)
};
bool text_caret_place(const TextLaidOut* lay, u32 caret, TextCaretPlace* out);
// The line a caret slot is on, and the slot's place along that line (text
// units from its box's start). Between two runs of different levels the
// caret shows at the edge of the higher level's glyph.
u32 text_caret_line(const TextLaidOut* lay, u32 caret);
struct TextLine;
double text_caret_along(const TextLaidOut* lay, const TextLine& line, u32 caret);
// Whether any glyph of the line has a level above 0 (its visual order may
// differ from the logical one).
bool text_line_mixed(const TextLaidOut* lay, const TextLine& line);
// The caret slot on the line nearest the place along it.
u32 text_line_slot_at(const TextLaidOut* lay, const TextLine& line, double along);
// The caret slot nearest the text point (x, y): the line under the point
// (a point between lines takes the later one, before the first the first,
// after the last the last), then the glyph cell under it along the line,
// its trailing side past the cell's middle.
u32 text_slot_at(const TextLaidOut* lay, double x, double y);
// The text point of a canvas point (the inverse of origin, hvec, vvec);
// false when the vectors are degenerate or the point not a number.
bool text_point_from_canvas(const TextObject* text, double cx, double cy, double out[2]);
void text_point_to_canvas(const TextObject* text, double x, double y, double out[2]);
