// Rich text of a text layer: the text with a style per UTF-16 unit, the
// edits on it (splice, restyle of a range, the merge of equal styles), and
// the rich text stream, the one serial form of styled text (the text
// records of canvas files and of the history).
//
// Stream (little-endian):
//   u32 font count N; N times u16 length L (at most 31) and L UTF-16 units
//   of a family name (empty: the layout's font name); zero bytes up to a
//   multiple of 4 from the stream's start; chunks {4-byte tag, u32 length,
//   data}; u32 0.
// The "text" chunk holds u32 tokens, the top byte the kind, the low 24 bits
// the value: 0x00 a character (0 ends the text, 10 ends a paragraph), 0x01
// font number, 0x02 style bits, 0x03 size in whole units, 0x04 colour
// 0xRRGGBB, 0x05 size, 0x06 line gap, 0x07 spacing, 0x08 lift (signed 16
// bits), 0x09 x scale, 0x0A y scale, 0xE1 horizontal-in-vertical group,
// 0xE2 ruby. Style tokens stay in force until changed; before each
// character the writer puts a token for every value that differs from its
// state, which starts at font -1 and all else 0 in every paragraph, then a
// group and a ruby token when the character's horizontal-in-vertical group
// or ruby differs from the one before it. Groups and rubies are numbered
// from 1 within each paragraph in order of first use. Before the "text"
// chunk, one "ruby" chunk per ruby: u32 paragraph (from the first written
// one), u32 its number in that paragraph, the tokens of its ruby text
// (characters and style tokens, no line breaks) and a 0 token. Tags and
// kinds it does not know are skipped.
#pragma once

#include <vector>

#include "foundation/base.h"
#include "text/text_object.h"

struct SectorMemoryStream;

// "Insufficient memory.", "Internal error." (a font number the stream's
// table lacks), "The number of characters has reached the limit."
#define RICHTEXT_ERROR_MEMORY 0xE0030001u
#define RICHTEXT_ERROR_INTERNAL 0xE0030002u
#define RICHTEXT_ERROR_TOO_MANY 0xE0030004u
// Data that contradicts its own counts or lengths.
#define RICHTEXT_ERROR_BAD_DATA 13u
// Data that ends early.
#define RICHTEXT_ERROR_SHORT 38u

// The longest text: the caret and lengths are 32-bit and a history chunk
// holds the text twice.
#define RICHTEXT_MAX_UNITS 0x1000000u

// "A line break cannot go inside a group or a ruby." (a line feed read into
// ruby text, a ruby mark naming no ruby).
#define RICHTEXT_ERROR_GROUP 0xE0030026u

// The reading set over a ruby's base: its own characters in styles of the
// text's table (the size comes from the base at layout).
struct TextRubyText {
    std::vector<wchar_t> text;
    std::vector<u16> slots;
};

struct TextRich {
    std::vector<wchar_t> text;
    std::vector<u16> slots;            // per unit of text, into styles
    std::vector<TextCharStyle> styles; // each kind 0, count 0
    // Empty, or per unit of text: its horizontal-in-vertical group (0 for
    // none) and its ruby (0 for none, else rubies[n - 1]).
    std::vector<u16> hinv, ruby;
    std::vector<TextRubyText> rubies;
};

// What a text object holds beyond its characters and styles when any
// character is in a group or under a ruby (text->groups; null otherwise).
struct TextGroups {
    std::vector<u16> hinv, ruby;       // per unit of the content (each may be empty)
    std::vector<TextRubyText> rubies;  // slots into the object's style table
};

// The object's text, or units [lo, hi) of it; false when out of memory.
bool text_rich_get(const TextObject* text, TextRich* out);
bool text_rich_get_range(const TextObject* text, u32 lo, u32 hi, TextRich* out);
// The slot of the style in the table, added when new; 0xFFFFFFFF when the
// table is full (65535 styles) or out of memory.
u32 text_rich_intern(TextRich* r, const TextCharStyle& style);
// Units [lo, hi) of r replaced by the added text (its styles interned
// into r).
bool text_rich_splice(TextRich* r, u32 lo, u32 hi, const TextRich& added);
// The values of `style` that `mask` names (TEXT_RUN_* bits) given to units
// [lo, hi); false when out of styles or memory (r is then unchanged).
#define TEXT_RUN_FAMILY 0x1u
#define TEXT_RUN_COLOUR 0x2u
#define TEXT_RUN_SIZE 0x4u
#define TEXT_RUN_LINE_GAP 0x8u
#define TEXT_RUN_SPACING 0x10u
#define TEXT_RUN_LIFT 0x20u
#define TEXT_RUN_XSCALE 0x40u
#define TEXT_RUN_YSCALE 0x80u
#define TEXT_RUN_STYLE_BITS 0x100u
bool text_rich_restyle(TextRich* r, u32 lo, u32 hi, const TextCharStyle& style, u32 mask);
// The fields in which two styles differ, as TEXT_RUN_* bits.
u32 text_style_diff(const TextCharStyle& a, const TextCharStyle& b);
// Equal styles share one slot, unused ones leave the table, slots are
// numbered in order of first use (characters, then the ruby texts); groups
// and rubies are numbered in order of first use, unused rubies leave, and a
// plane without any group or ruby is emptied.
void text_rich_compact(TextRich* r);
// The runs: [start, end) stretches of equal slots, in order.
struct TextRun {
    u32 start, end;
    u16 slot;
};
std::vector<TextRun> text_rich_runs(const TextRich& r);
// The object takes r's text and styles (compacted); 0 or 0xE0030001 (the
// object then keeps its old text).
ErrorCode text_rich_assign(TextObject* text, const TextRich& r);

// The rich text stream of r appended to out; 0 or the stream's error.
ErrorCode text_rich_write(const TextRich& r, SectorMemoryStream* out);
// The stream of units [lo, hi) of the object.
ErrorCode text_write_range(const TextObject* text, u32 lo, u32 hi, SectorMemoryStream* out);
// The plain text of units [lo, hi): UTF-16, every line break (CR LF, a
// lone LF or CR) as CR LF, then a 0 unit.
ErrorCode text_write_plain(const TextObject* text, u32 lo, u32 hi, SectorMemoryStream* out);
// A rich text stream read from the stream's position to its end into out;
// fewer than 4 bytes read as an empty text. 0, or RICHTEXT_ERROR_* (out is
// then empty): SHORT for a stream cut before its end mark or inside a
// chunk or name, BAD_DATA for a name longer than 31 units, a token cut by
// its chunk's end or a code point past U+10FFFF,
// INTERNAL for a font number the table lacks, TOO_MANY past
// RICHTEXT_MAX_UNITS units or 65535 styles.
ErrorCode text_rich_read(SectorMemoryStream* in, TextRich* out);
// The same over bytes in memory.
ErrorCode text_rich_parse(const u8* data, size_t n, TextRich* out);
