// The text layout object of a text layer, as far as the document engine
// creates, moves, switches to grey and frees it. The text engine lays it out
// and renders it.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct QuarterTurnTransform;
struct SectorMemoryStream;
struct TextLaidOut;

#define TEXT_LAYOUT_SIZE 144

// The head of the layout block: where and how the text is laid out.
struct TextLayout {
    double origin[2];      // layout origin on the canvas
    double hvec[2], vvec[2]; // horizontal and vertical vectors
    double hlen, vlen;     // horizontal and vertical lengths (0: unbounded)
    u8 layout;             // layout mode 1 to 8; 5 and above are vertical
    u8 basrtlf;            // base direction right to left
    u8 ruby[6];            // ruby size, width adjustment, gap scale, shrink, gap flag, overhang
    u8 hobliq, vobliq;     // oblique type of horizontal and vertical layouts
    u8 autohinv;           // automatic horizontal-in-vertical characters
    u8 hintf, aaf;         // hinting, anti-aliasing
    u8 vertf;              // vertical layout
    wchar_t font_name[32]; // family when the style names none; empty: "Tahoma"
};
static_assert(sizeof(TextLayout) <= TEXT_LAYOUT_SIZE, "inside the layout block");

// Character style bits.
#define TEXT_STYLE_BOLD 0x4u
#define TEXT_STYLE_ITALIC 0x8u
#define TEXT_STYLE_SUPERSCRIPT 0x40u
#define TEXT_STYLE_SUBSCRIPT 0x80u
#define TEXT_STYLE_OBLIQUE 0x100u

// The head of the character style block: how new text is set.
struct TextCharStyle {
    i16 kind;           // 0: a character style
    i16 refs;
    u32 colour;         // 0xRRGGBB
    i32 size;           // ascent plus descent, hundredths of a text unit (0 reads as 2000)
    i32 line_gap;       // extra space after a line, hundredths of a text unit
    i16 spacing, lift;  // percent of the em
    i16 xscale, yscale; // percent (0 reads as 100)
    u16 style;          // TEXT_STYLE_* bits
    wchar_t family[32]; // family name; empty: the layout's font name
};
static_assert(sizeof(TextCharStyle) <= TEXT_LAYOUT_SIZE, "inside the style block");

struct TextObject {
    // The block layer operations copy and the text record stores.
    union {
        u8 layout[TEXT_LAYOUT_SIZE];
        TextLayout lay;
    };
    union {
        u8 style[TEXT_LAYOUT_SIZE]; // the character style of new text
        TextCharStyle char_style;
    };
    wchar_t* content;           // the text, content_length UTF-16 units (owned)
    u32 content_length;
    // The style of each unit of the content: a slot of the style table
    // (owned, content_length entries; null without content). A run of the
    // text is a stretch of equal slots; the table holds each distinct style
    // once and only styles some unit uses.
    u16* slots;
    TextCharStyle* styles; // style_count entries (owned)
    u32 style_count;
    // Horizontal-in-vertical groups and rubies (text/richtext.h; owned,
    // null while no character is in one).
    struct TextGroups* groups;
    u8 grey;
    void* hook;
    Canvas* canvas;
    Layer* layer;
    // The layout of the content as it was last laid out (text/textlayout.h);
    // null until then and after every change of the content.
    TextLaidOut* laid;
    // What the layer's tiles show (textlayer.cpp): the layout drawn last,
    // into which grid, with which placement and pixel depth; serial 0 when
    // the tiles may show anything else.
    struct Drawn {
        u32 serial;
        u32 depth;
        const void* grid;
        double origin[2], hvec[2], vvec[2];
    } drawn;
};

// A new object from a layout and a character style (each a block of
// TEXT_LAYOUT_SIZE bytes, or null for zeros); null when out of memory.
TextObject* text_create(const void* layout, const void* style, void* hook, Canvas* canvas, Layer* layer);
void text_destroy(TextObject** var);
void text_set_grey(TextObject* text, bool on);
// Replaces the text (n UTF-16 units), all of it in the current style;
// 0 or 0xE0030001.
ErrorCode text_set_content(TextObject* text, const wchar_t* content, u32 n);
// The style of unit i of the content (the current style past its end).
const TextCharStyle* text_style_at(const TextObject* text, u32 i);
// Two styles set text alike (everything but the head's kind and count).
bool text_style_equal(const TextCharStyle& a, const TextCharStyle& b);

// The text content as stored inside text records: the current character
// style block, then u32 0xFFFFFFFF and the rich text stream of the whole
// text (text/richtext.h). Records of earlier versions hold u32 n and n
// UTF-16 units of one style after the block; the reader takes both.
// 0 or the stream's error.
ErrorCode text_serialize(const TextObject* text, SectorMemoryStream* out);
// Reads it back (from the stream's start) and lays the text out again; 13
// for content that does not fit its own lengths, 38 when short, the rich
// text reader's errors; on any error the object keeps its text.
ErrorCode text_fonts_reload(TextObject* text, SectorMemoryStream* in);
// Move hooks of text layers: the layout origin relative to the layer offset.
void textlayer_move_begin(Layer* layer);
void textlayer_move_apply(Layer* layer);
// A flip or quarter turn of the layer's pixels carries the text frame along:
// the origin goes where the turn takes it, the two axis vectors turn, so the
// text is laid out again where and as its pixels now lie.
void textlayer_frame_turn(Layer* layer, const QuarterTurnTransform* turn);

// Makes these the services of text layer creation.
void text_layer_services_install();
