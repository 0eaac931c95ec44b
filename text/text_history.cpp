// The text record and the text layers' side of the layer operations' history.
#include "text/text_history.h"

#include <cmath>
#include <cstring>

#include "document/layer.h"
#include "document/layertag.h"
#include "document/subchunk.h"
#include "foundation/memstream.h"
#include "history/layerprops.h"
#include "text/text_object.h"
#include "text/textedit.h"
#include "text/textlayer.h"
#include "text/textlayout.h"

// Stores a text layer's frame, style and content as a tagged record in a memory stream and
// restores them from it. The record is a fixed packed head, then sub-chunks for the layout fields,
// then one chunk holding the serialized style and text. Copying a layer's text is a write followed
// by a read through a temporary stream. The history reaches all this through a table of function
// pointers, which must be installed first. Reading drops the laid-out form, so the text has to be
// laid out again afterwards.
static_assert(TEXT_LAYOUT_SIZE == LAYEROP_TEXT_BLOCK_BYTES, "the history copies whole layout blocks");

namespace {

constexpr u32 kTagText = make_tag("text");
constexpr u32 kTagTvec = make_tag("tvec");
constexpr u32 kTagXlen = make_tag("xlen");
constexpr u32 kTagLayo = make_tag("layo");
constexpr u32 kTagRuby = make_tag("ruby");
constexpr u32 kTagDirc = make_tag("dirc");
constexpr u32 kTagData = make_tag("data");
constexpr u32 kTagCpos = make_tag("cpos");

#pragma pack(push, 1)
// Packing keeps the doubles straight after the tag: 4 + 16 + 1 + 2 + 1 = 24 bytes, where natural
// alignment would pad it to 32.
struct TextHead {
    u8 tag[4];
    double origin[2];
    u8 vertical;
    u8 hintf, aaf;
    u8 constant; // 100
};
#pragma pack(pop)
static_assert(sizeof(TextHead) == 24, "stored layout");

u8* layout_block(TextObject* t) { return t->layout; }
u8* style_block(TextObject* t) { return t->style; }
// The history's services report success as 0 and failure as -1, so the specific error code is lost
// here.
int text_chunk_write(SectorMemoryStream* out, Layer* layer) { return text_record_write(out, layer) ? -1 : 0; }
int text_chunk_read(Canvas* canvas, SectorMemoryStream* in, Layer* layer)
{
    return text_record_read(canvas, in, layer, false) ? -1 : 0;
}
int text_chunk_copy(Canvas* canvas, Layer* to, Layer* from) { return text_record_copy(canvas, to, from) ? -1 : 0; }

// Reloading the fonts is laying the text out again: the layout finds its
// family and face each time.
const LayerOpTextServices kServices = {
    layout_block, style_block, text_chunk_write, text_chunk_read, text_chunk_copy,
    textlayer_relayout_service, textlayer_relayout_service, textlayer_rasterize, textlayer_edit_apply,
};

bool finite(const double* v, int n)
{
    for (int i = 0; i < n; i++)
        if (!std::isfinite(v[i])) return false;
    return true;
}

} // namespace

// Needs a layer with a text object. Each step runs only while the ones before it succeeded, so the
// first error is the one returned.
ErrorCode text_record_write(SectorMemoryStream* out, Layer* layer)
{
    const TextObject* t = layer->text;
    if (!t) return STREAM_ERR_BADARG;
    const TextLayout& l = t->lay;
    TextHead h = {};
    tag_to_bytes(kTagText, h.tag);
    memcpy(h.origin, l.origin, sizeof(h.origin));
    // The head's flag is derived from the layout mode: mode 4 stores 0, mode 5 stores 1. The mode
    // itself goes into its own chunk below.
    h.vertical = l.layout >= 5 ? 1 : 0;
    h.hintf = l.hintf;
    h.aaf = l.aaf;
    h.constant = 100;
    ErrorCode e = memstream_write(out, &h, sizeof(h));
    const double vec[4] = {l.hvec[0], l.hvec[1], l.vvec[0], l.vvec[1]};
    const double len[2] = {l.hlen, l.vlen};
    const u8 layo[4] = {l.layout, l.basrtlf, 0, 0};
    const u8 ruby[8] = {l.ruby[0], l.ruby[1], l.ruby[2], l.ruby[3], l.ruby[4], l.ruby[5], 0, 0};
    const u8 dirc[4] = {l.hobliq, l.vobliq, 0, l.autohinv};
    if (!e) e = subchunk_write(out, kTagTvec, vec, sizeof(vec));
    if (!e) e = subchunk_write(out, kTagXlen, len, sizeof(len));
    if (!e) e = subchunk_write(out, kTagLayo, layo, sizeof(layo));
    if (!e) e = subchunk_write(out, kTagRuby, ruby, sizeof(ruby));
    if (!e) e = subchunk_write(out, kTagDirc, dirc, sizeof(dirc));
    // The content's size is known once it is written: the head goes first
    // with a zero size and is patched.
    u64 head = 0, end = 0;
    if (!e) e = memstream_tell(out, &head);
    if (!e) e = subchunk_head_write(out, kTagData, 0);
    if (!e) e = text_serialize(t, out);
    if (!e) e = memstream_tell(out, &end);
    if (!e) e = memstream_seek(out, (i64)head, STREAM_ORIGIN_SET);
    // The size leaves out the chunk's own 8-byte head: with the head at 100 and the end at 308,
    // 200 is stored. The seek that follows returns to the end, or the closing mark would overwrite
    // the content.
    if (!e) e = subchunk_head_write(out, kTagData, (u32)(end - head - 8));
    if (!e) e = memstream_seek(out, (i64)end, STREAM_ORIGIN_SET);
    if (!e) e = subchunk_end(out);
    return e ? e : memstream_get_error(out);
}

// Layout fields that no chunk brings, such as the font name, keep the value the object already
// has. Until the content reload succeeds, nothing in the object has changed, so a failed read
// leaves it as it was.
ErrorCode text_record_read(Canvas*, SectorMemoryStream* in, Layer* layer, bool with_caret)
{
    TextObject* t = layer->text;
    if (!t) return STREAM_ERR_BADARG;
    TextHead h;
    // Reading begins at the start wherever the stream stands, so a stream just written needs no
    // rewinding by the caller.
    ErrorCode e = memstream_seek(in, 0, STREAM_ORIGIN_SET);
    if (!e) e = memstream_read(in, &h, sizeof(h));
    if (e) return e;
    if (tag_from_bytes(h.tag) != kTagText) return 13;
    // Everything is read into a copy of the layout and committed at the end.
    TextLayout l = t->lay;
    memcpy(l.origin, h.origin, sizeof(l.origin));
    l.vertf = h.vertical ? 1 : 0;
    l.hintf = h.hintf;
    l.aaf = h.aaf;
    SectorMemoryStream* data = nullptr;
    for (;;) {
        u32 tag, size;
        // A zero tag ends the record normally, with e still 0.
        if ((e = subchunk_next(in, &tag, &size)) || !tag) break;
        u8 b[32];
        switch (tag) {
        case kTagTvec: {
            double v[4];
            if (!(e = subchunk_take(in, v, sizeof(v), size))) {
                // Two doubles each: the first pair is the horizontal vector, the second the
                // vertical.
                memcpy(l.hvec, v, 16);
                memcpy(l.vvec, v + 2, 16);
            }
            break;
        }
        case kTagXlen: {
            double v[2];
            if (!(e = subchunk_take(in, v, sizeof(v), size))) {
                l.hlen = v[0];
                l.vlen = v[1];
            }
            break;
        }
        case kTagLayo:
            if (!(e = subchunk_take(in, b, 4, size))) {
                l.layout = b[0];
                l.basrtlf = b[1];
            }
            break;
        case kTagRuby:
            // Eight bytes are stored but six carry values; the last two are padding.
            if (!(e = subchunk_take(in, b, 8, size))) memcpy(l.ruby, b, 6);
            break;
        case kTagDirc:
            if (!(e = subchunk_take(in, b, 4, size))) {
                l.hobliq = b[0];
                l.vobliq = b[1];
                l.autohinv = b[3];
            }
            break;
        case kTagData:
            // If the chunk occurs twice the later one counts, and the earlier copy is freed first.
            memstream_destroy(&data);
            e = memstream_copy_range(in, size, 256, 0, &data);
            break;
        case kTagCpos:
            if (with_caret && size == 8) {
                e = subchunk_skip(in, size);
                break;
            }
            [[fallthrough]];
        // An unknown tag is stepped over by its size rather than refused.
        default: e = subchunk_skip(in, size); break;
        }
        if (e) break;
    }
    const double* nums[] = {l.origin, l.hvec, l.vvec};
    // An infinity or NaN in the frame refuses the whole record before the object is touched.
    if (!e && (!finite(nums[0], 2) || !finite(nums[1], 2) || !finite(nums[2], 2) || !std::isfinite(l.hlen) ||
               !std::isfinite(l.vlen)))
        e = 13;
    // This is the last step that can fail, and it keeps the old text if it does; the layout is
    // therefore committed only after it. A record without content leaves the text alone.
    if (!e && data) e = text_fonts_reload(t, data);
    memstream_destroy(&data);
    if (e) return e;
    t->lay = l;
    // The laid-out form was made for the old frame and content.
    text_layout_free(t);
    return 0;
}

// Going through a record gives the target its own content buffers, with no pointers shared between
// the two layers.
ErrorCode text_record_copy(Canvas* canvas, Layer* to_layer, Layer* from_layer)
{
    SectorMemoryStream* ms = memstream_create(256, true);
    if (!ms) return 0xE0030001u;
    ErrorCode e = text_record_write(ms, from_layer);
    if (!e) e = text_record_read(canvas, ms, to_layer, false);
    memstream_destroy(&ms);
    return e;
}

void text_history_services_install() { layerop_text_services = &kServices; }
