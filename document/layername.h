// Layer names as a base text and a number: "Layer" with number 3 shows as
// Layer3, with the parenthesised number 2 as Layer(2). New layers and copies
// are numbered from these parts without parsing names again.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;

// Bit 31 of a name number marks the parenthesised form.
#define LAYER_NAME_PAREN 0x80000000u
// Display names and parsed bases fit this many characters with the terminator.
#define LAYER_NAME_MAX 256

// Default base text of a layer type and its text key; unknown types give the
// raster layer's.
const wchar_t* layer_default_name(u32 type);
const char* layer_default_name_key(u32 type);

// Copies the base (null allowed); -1 leaves the old name when out of memory.
int layer_set_name(Layer* layer, const wchar_t* base, u32 number);
// Base alone, base%d or base(%d); always terminated, cut at 255 characters.
void layer_format_name(const Layer* layer, wchar_t out[LAYER_NAME_MAX]);
// Splits a typed or imported name; false (base = whole text cut to 255,
// number 0) when it does not split. A plain number splits only off the
// default text of the type (of any type for 0 and 14).
bool layer_parse_name(const wchar_t* text, u32 type, wchar_t base[LAYER_NAME_MAX], u32* number);
// Ordinal order of UTF-16 code units: -1, 0 or 1; null before anything else.
int layer_name_compare(const wchar_t* a, const wchar_t* b);
Layer* layer_find_by_name(Canvas* canvas, const wchar_t* base, u32 number);
// One more than the largest plain number used with the base in the canvas.
u32 layer_next_name_number(Canvas* canvas, const wchar_t* base);
// Names the layer base(m + 1), m the largest parenthesised number used with
// the base (1 when none).
int layer_name_as_copy(Layer* layer, Canvas* canvas, const wchar_t* base);
