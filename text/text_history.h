// The text record of a text layer, shared by canvas files (the "text" chunk)
// and the history: "text", the layout origin (two doubles), a vertical byte
// (layout mode 5 and above), the hinting and anti-aliasing bytes and the
// constant 100, then the sub-chunks "tvec" (32: horizontal and vertical
// vectors), "xlen" (16: the two lengths), "layo" (4: layout mode and base
// direction), "ruby" (8: the six ruby bytes), "dirc" (4: the two oblique
// types, 0, the automatic horizontal-in-vertical count) and "data" (the text
// content, text_serialize), ended by 0. Readers take at most the sizes they
// know and skip the rest of an entry; a record that does not start with its
// tag is 13 and leaves the object untouched.
#pragma once

#include "foundation/base.h"

struct Canvas;
struct Layer;
struct SectorMemoryStream;

ErrorCode text_record_write(SectorMemoryStream* out, Layer* layer);
// with_caret: a "cpos" entry (8 bytes) is accepted and skipped.
ErrorCode text_record_read(Canvas* canvas, SectorMemoryStream* in, Layer* layer, bool with_caret);
// The record of from_layer read into to_layer through a fresh stream.
ErrorCode text_record_copy(Canvas* canvas, Layer* to_layer, Layer* from_layer);

// Makes these the history's text services.
void text_history_services_install();
