// Skin sets and their per-DPI scales: decoded copies of the built-in skin
// blocks made for one DPI and, once prepared, with colours looked up and
// images rendered; the five UI fonts of that DPI; the lookups by part, metric
// and piece; the drawing of pieces; and the vector image programs.
//
// One SkinSet per colour scheme (0 light, 1 dark) lives in a process-wide
// list; each keeps one SkinScale per DPI. Everything runs on the user
// interface thread and lives until skin_sets_destroy.
#pragma once

#include <cstdarg>

#include "foundation/list.h"
#include "foundation/sys.h"
#include "toolkit/skindata.h"
#include "toolkit/surface.h"

#define SKIN_SLOTS 4       // table slots by identifier bits 16-17
#define SKIN_FONT_COUNT 5  // the fifth is bold
#define SKIN_ID_METRIC 0x80000000u

// Preparation state of a decoded table.
#define SKIN_TABLE_DECODED 0
#define SKIN_TABLE_PREPARING 1
#define SKIN_TABLE_PREPARED 2

struct SkinScale {
    SkinScale* next;
    SkinScale* prev;
    MemArena* arena; // owns every decoded copy and prepared image of the scale
    FontObject* fonts[SKIN_FONT_COUNT];
    i32 dpi;
    i32 s; // DPI x 16384 / 96
    const u32* colour_table;
    SkinDataHeader* tables[SKIN_SLOTS]; // decoded copies, null where the set has no block
    u8 states[SKIN_SLOTS];
};

struct SkinSet {
    SkinSet* next;
    SkinSet* prev;
    const u32* colour_table;
    u32 scheme;
    const u8* blocks[SKIN_SLOTS]; // slot 2 the application's, slot 3 the framework's
    ListHead scales;              // newest first
};

// The process-wide list of sets, in creation order.
extern ListHead skin_sets;

// A set for scheme 0 or 1 with the built-in blocks and colour table, appended
// to the list; null when memory runs out.
SkinSet* skin_set_create(u32 scheme);
// The same with blocks and a colour table of the caller's (tests, tools).
SkinSet* skin_set_create_with(u32 scheme, const u32* colour_table, const u8* const blocks[SKIN_SLOTS]);
// The set of the scheme in the list, or null.
SkinSet* skin_set_find(u32 scheme);
// The scale of the DPI (made on first use with its fonts), its blocks decoded
// and, with prepare, checked and prepared. Null when memory runs out, a
// decode fails or a preparation fails (which is tried again next time).
SkinScale* skin_scale_get(SkinSet* set, int dpi, bool prepare);
void skin_sets_destroy();

// The skin the window system's start prepares: the set of the current scheme
// at the system DPI, seen through the fields the lookups read. Callers that
// have no window context of their own read through it.
struct SkinContext {
    i32 dpi;
    i32 scale; // 256 = 100 %
    const u32* colour_table;
    SkinDataHeader* part_tables[SKIN_SLOTS];
};
// Makes the current scheme's set and prepares its scale for the DPI; 0, or
// -1 when it cannot be made. skin_ui_exit destroys every set.
int skin_ui_init(int dpi, u32 scheme);
void skin_ui_exit();
// Null before skin_ui_init.
const SkinContext* skin_ui_context();
void skin_context_fill(SkinContext* c, const SkinScale* scale);

// ---- lookups on one set of decoded tables ----
// An identifier selects the table (bits 16-17) and the index (bits 0-15);
// bit 31 marks a metric. Indices at or past a count find nothing.

SkinPart* skin_table_part(const void* const tables[SKIN_SLOTS], u32 id);
i32 skin_table_metric(const void* const tables[SKIN_SLOTS], u32 id);
// A size word: metric (bit 31), scaled logical pixels (bit 30,
// times scale / 256) or plain pixels.
i32 skin_table_size(const void* const tables[SKIN_SLOTS], i32 scale, u32 spec);
bool skin_table_image_info(const void* const tables[SKIN_SLOTS], int dpi, u32 id, u32 i, ImageInfo* out);

i32 skin_part_value(const SkinPart* part, u32 i);
SkinPiece* skin_part_piece(const SkinPart* part, u32 i);
// The piece placed in the target (right raised to left, bottom to top); null
// without touching out when the part or piece is missing.
SkinPiece* skin_piece_rect(const SkinPart* part, u32 i, const Rect* target, Rect* out);
i32 skin_piece_width(const SkinPart* part, u32 i);
// Colour `state` (the last beyond the count) of a normal DT_COLOR piece; 0
// otherwise.
u32 skin_part_colour(const SkinPart* part, u32 i, u32 state);
// The 'PD' mask of a DT_PATDAT piece or the bitmap of a DT_IMAGE or
// DT_RENDERED piece's state (clamped); null otherwise.
const void* skin_part_image(const SkinPart* part, u32 i, u32 state);

// The same by context: Ctx is the window core's UiContext (any record with
// `dpi`, `scale` (256 = 100 %), `colour_table` and `part_tables[4]` fields).
// A null context finds nothing.
template <class Ctx> const void* const* skin_context_tables(const Ctx* c, const void* out[SKIN_SLOTS])
{
    for (int k = 0; k < SKIN_SLOTS; k++) out[k] = c ? (const void*)c->part_tables[k] : nullptr;
    return out;
}
template <class Ctx> SkinPart* skin_part(const Ctx* c, u32 id)
{
    const void* t[SKIN_SLOTS];
    return skin_table_part(skin_context_tables(c, t), id);
}
template <class Ctx> i32 skin_metric(const Ctx* c, u32 id)
{
    const void* t[SKIN_SLOTS];
    return skin_table_metric(skin_context_tables(c, t), id);
}
template <class Ctx> i32 skin_size(const Ctx* c, u32 spec)
{
    const void* t[SKIN_SLOTS];
    return skin_table_size(skin_context_tables(c, t), c ? c->scale : 256, spec);
}
template <class Ctx> i32 skin_part_value_by_id(const Ctx* c, u32 id, u32 i)
{
    return id ? skin_part_value(skin_part(c, id), i) : 0;
}
template <class Ctx> SkinPiece* skin_piece_rect_by_id(const Ctx* c, u32 id, u32 i, const Rect* target, Rect* out)
{
    return skin_piece_rect(skin_part(c, id), i, target, out);
}
template <class Ctx> i32 skin_piece_width_by_id(const Ctx* c, u32 id, u32 i)
{
    return skin_piece_width(skin_part(c, id), i);
}
template <class Ctx> u32 skin_colour(const Ctx* c, u32 id, u32 i, u32 state)
{
    return skin_part_colour(skin_part(c, id), i, state);
}
template <class Ctx> const void* skin_part_image_by_id(const Ctx* c, u32 id, u32 i, u32 state)
{
    return skin_part_image(skin_part(c, id), i, state);
}
// Fills a 32-byte ImageInfo for the image of a normal piece (all zero when
// there is none); an unprepared "VIMG" record reports its size at the DPI.
template <class Ctx> bool skin_image_info(const Ctx* c, u32 id, u32 i, ImageInfo* out)
{
    const void* t[SKIN_SLOTS];
    return skin_table_image_info(skin_context_tables(c, t), c ? c->dpi : 96, id, i, out);
}

// ---- drawing ----

// Piece i of the part in the target: out receives the piece rectangle, or
// the target when the part or piece is missing; it is left alone when the
// piece rectangle is empty.
void skin_part_draw(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, Rect* out);
void skin_piece_draw(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state);
// A piece already placed: drawn by its kind in exactly that rectangle (its
// own placement is not applied again), as the hot parts of a frame, placed
// at layout, are drawn.
void skin_piece_draw_placed(Surface* s, const Rect* placed, const SkinPiece* piece, u32 state);
// The text in the piece's rectangle, in colour min(state, count - 1) of its
// data entries; nothing with count 0. length -1: zero-terminated.
void skin_draw_with_text(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                         const wchar_t* text, int length);
void skin_draw_part_text(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                         const wchar_t* text);
template <class Ctx> void skin_draw(Surface* s, const Rect* target, const Ctx* c, u32 id, u32 i, u32 state)
{
    if (SkinPart* p = skin_part(c, id)) skin_part_draw(s, target, p, i, state, nullptr);
}
template <class Ctx>
void skin_draw_rect(Surface* s, const Rect* target, const Ctx* c, u32 id, u32 i, u32 state, Rect* out)
{
    if (SkinPart* p = skin_part(c, id)) skin_part_draw(s, target, p, i, state, out);
}
template <class Ctx>
void skin_draw_text_by_id(Surface* s, const Rect* target, const Ctx* c, u32 id, u32 i, u32 state, u32 flags,
                          const wchar_t* text)
{
    skin_draw_with_text(s, target, skin_part(c, id), i, state, flags, text, -1);
}
// Formats into 256 characters first (longer output is cut).
void skin_draw_vtextf(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                      const wchar_t* format, va_list args);
template <class Ctx>
void skin_draw_textf(Surface* s, const Rect* target, const Ctx* c, u32 id, u32 i, u32 state, u32 flags,
                     const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    skin_draw_vtextf(s, target, skin_part(c, id), i, state, flags, format, args);
    va_end(args);
}

// Runs data entry `entry` (a "VIMG" record) of a normal DT_VECTOR piece on the
// surface with factors 1 and 1 and the caller's parameters (at most 8).
void skin_table_vector_draw(Surface* s, int width, int height, bool even, const void* const tables[SKIN_SLOTS],
                            const u32* colour_table, u32 id, u32 i, const float* params, int count, u32 entry);
template <class Ctx>
void skin_vector_draw(Surface* s, int width, int height, bool even, const Ctx* c, u32 id, u32 i, const float* params,
                      int count, u32 entry)
{
    const void* t[SKIN_SLOTS];
    skin_table_vector_draw(s, width, height, even, skin_context_tables(c, t), c ? c->colour_table : nullptr, id, i,
                           params, count, entry);
}

// Nine-piece frames (children top-left, top, top-right, left, centre, right,
// bottom-left, bottom, bottom-right).
bool skin_frame_client_rect(const SkinPiece* frame, const Rect* outer, Rect* out);
bool skin_frame_outer_rect(const SkinPiece* frame, const Rect* client, Rect* out);
// The union of the children's rectangles as a region (null on failure, with 0
// returned); client receives the centre child's rectangle.
int skin_frame_region(const SkinPiece* frame, const Rect* outer, HRGN* region, Rect* client);
// Draws the normal children whose bit (1 << child) is set in mask, opposite
// overlaps split at their middle; with bounds, the children are drawn shifted
// by minus the top-left of the bounds of the selected ones.
void skin_frame_draw_edges(Surface* s, const Rect* outer, const SkinPiece* frame, u32 state, u32 mask, Rect* bounds);

// ---- vector image programs ----

struct SkinProgramHeader {
    u8 unused0;
    u8 flags; // bit 0 has alpha, bit 1 keep the colours' own alpha
    u16 unused2;
    u32 width, height; // value words
};
static_assert(sizeof(SkinProgramHeader) == 12, "program header");
#define VIMG_HAS_ALPHA 0x1
#define VIMG_KEEP_ALPHA 0x2

// Runs the code after the header on the surface's (0, 0, width, height); 0,
// or -1 when the surface's painter cannot be started.
int vector_program_run(Surface* s, int width, int height, bool even, const u8* block, const SkinValueList* main,
                       const u32* colour_table, float fx, float fy, const SkinProgramHeader* header,
                       const void* palette, const float* params, int count);
