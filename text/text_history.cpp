// The text layers' side of the layer operations' history.
#include "text/text_history.h"

#include <cmath>
#include <cstring>

#include "foundation/memstream.h"
#include "history/layerprops.h"
#include "text/text_object.h"

static_assert(TEXT_LAYOUT_SIZE == LAYEROP_TEXT_BLOCK_BYTES, "the history copies whole layout blocks");

namespace {

// The stored fields of a text object, in order.
struct TextFields {
    double position[2];
    double transform[4];
    i32 direction;
    u8 grey;
    u8 layout[TEXT_LAYOUT_SIZE];
    u8 style[TEXT_LAYOUT_SIZE];
};

constexpr u32 kVersion = 1;

void to_fields(TextFields* f, const TextObject* t)
{
    memset(f, 0, sizeof(*f));
    memcpy(f->position, t->position, sizeof(f->position));
    memcpy(f->transform, t->transform, sizeof(f->transform));
    f->direction = t->direction;
    f->grey = t->grey;
    memcpy(f->layout, t->layout, TEXT_LAYOUT_SIZE);
    memcpy(f->style, t->style, TEXT_LAYOUT_SIZE);
}

void from_fields(TextObject* t, const TextFields* f)
{
    memcpy(t->position, f->position, sizeof(t->position));
    memcpy(t->transform, f->transform, sizeof(t->transform));
    t->direction = f->direction;
    memcpy(t->layout, f->layout, TEXT_LAYOUT_SIZE);
    memcpy(t->style, f->style, TEXT_LAYOUT_SIZE);
}

u8* layout_block(TextObject* t) { return t->layout; }
u8* style_block(TextObject* t) { return t->style; }

const LayerOpTextServices kServices = {
    layout_block, style_block, text_chunk_write, text_chunk_read, text_record_copy,
    nullptr, // laying out needs the text engine, not built yet
    nullptr,
    nullptr,
};

} // namespace

int text_chunk_write(SectorMemoryStream* out, const TextObject* text)
{
    TextFields f;
    to_fields(&f, text);
    const u32 head[2] = {kVersion, (u32)sizeof(f)};
    if (memstream_write(out, head, sizeof(head)) || memstream_write(out, &f, sizeof(f))) return -1;
    return 0;
}

int text_chunk_read(SectorMemoryStream* in, TextObject* text)
{
    u32 head[2];
    TextFields f;
    if (memstream_read(in, head, sizeof(head)) || head[0] != kVersion || head[1] != sizeof(f) ||
        memstream_read(in, &f, sizeof(f)))
        return -1;
    for (double v : f.position)
        if (!std::isfinite(v)) return -1;
    for (double v : f.transform)
        if (!std::isfinite(v)) return -1;
    // The grey mode follows the canvas, not the record.
    from_fields(text, &f);
    return 0;
}

int text_record_copy(TextObject* to, const TextObject* from)
{
    TextFields f;
    to_fields(&f, from);
    from_fields(to, &f);
    return 0;
}

void text_history_services_install() { layerop_text_services = &kServices; }
