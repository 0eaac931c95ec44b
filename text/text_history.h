// What the history's layer operations need of text layers: the text object
// written to and read back from a history payload, copied into another
// layer's object, and its layout and style blocks. The stored form is the
// object's fields behind a head naming its size; a payload of another size
// is refused.
#pragma once

#include "foundation/base.h"

struct TextObject;
struct SectorMemoryStream;

int text_chunk_write(SectorMemoryStream* out, const TextObject* text);
int text_chunk_read(SectorMemoryStream* in, TextObject* text);
int text_record_copy(TextObject* to, const TextObject* from);

// Makes these the history's text services.
void text_history_services_install();
