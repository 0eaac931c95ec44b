// Drawing skin pieces onto surfaces: normal pieces by their prepared data
// kind, frames and assemblies child by child, adaptive pieces by the first
// child that fits; nine-piece frame rectangles, regions and edges; texts in
// piece colours; and vector programs run on request.
#include <cstdio>
#include <cstring>

#include "toolkit/skin_int.h"

namespace {

// A frame's children run row by row: corners at 0, 2, 6 and 8, edges at 1, 3, 5 and 7, the centre
// at 4. The pairs in skin_frame_draw_edges depend on this order.
constexpr int frame_children = 9;
constexpr int frame_centre = 4;

// The pieces' entries past the data and second-count entries: the source
// rectangle's left, top, right, bottom.
Rect source_rect(const SkinPiece* d)
{
    // Four 32-bit values fill two 64-bit entry slots, so they are copied out as bytes.
    i32 v[4];
    memcpy(v, skin_entries(d) + d->data_count + d->extra_count, sizeof v);
    return {v[0], v[1], v[2], v[3]};
}

void draw_normal(Surface* s, const Rect* r, const SkinPiece* piece, const SkinPiece* parent, u32 state)
{
    if (rect_is_empty(r)) return;
    // A DT_PARENT piece borrows data kind, entries and source from its parent but keeps its own
    // alignment and coordinates. A piece given as its own parent keeps the kind DT_PARENT, which
    // no case below draws.
    const SkinPiece* d = piece->data_kind == DT_PARENT ? parent : piece;
    if (!d || d->data_count == 0) return;
    // What the entry holds depends on the data kind: a colour word for DT_COLOR and DT_PATDAT, an
    // image address for the tiled and image kinds.
    const u64 entry = skin_state_entry(d, state);
    const void* image = reinterpret_cast<const void*>(entry);
    const u32 place = SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE | (u32)(piece->align & 3) << 28;
    switch (d->data_kind) {
    case DT_COLOR: surface_fill(s, r, (u32)entry); break;
    case DT_TILED:
    case DT_TILED_FRAME: {
        if (!image) break;
        ImageInfo info;
        image_info(image, &info);
        // Bitmap headers may carry a negative height for top-down rows, so the bounds use absolute
        // sizes.
        const Rect bitmap = {0, 0, info.width < 0 ? -info.width : info.width,
                             info.height < 0 ? -info.height : info.height};
        Rect src = d->has_source ? source_rect(d) : bitmap;
        if (piece->data_kind == DT_PARENT) {
            // The drawn piece picks its part of the parent's source.
            const Rect whole = src;
            // The piece's coordinate words serve a second time here, now against the source
            // rectangle instead of the target, so each child of a frame tiles its own slice of one
            // shared image.
            src.left = skin_coord_edge(piece->coords[0], whole.left, whole.right);
            src.top = skin_coord_edge(piece->coords[1], whole.top, whole.bottom);
            src.right = skin_coord_edge(piece->coords[2], whole.left, whole.right);
            src.bottom = skin_coord_edge(piece->coords[3], whole.top, whole.bottom);
        }
        // Only the part of the source inside the bitmap is tiled: a stored
        // rectangle past it would step the copies by more than any bitmap
        // is wide.
        Rect cut;
        if (rect_intersect(&cut, &src, &bitmap)) surface_tile_bitmap(s, r, image, &cut);
        break;
    }
    case DT_PATDAT:
        // The mask address sits in the first extra entry and the state's entry is the colour it is
        // drawn in. Without a mask nothing is drawn.
        if (d->extra_count && skin_entries(d)[d->data_count])
            surface_draw_mask(s, r, reinterpret_cast<const void*>(skin_entries(d)[d->data_count]),
                              SURFACE_ALIGN_HCENTRE | SURFACE_ALIGN_VCENTRE, 0, (u32)entry);
        break;
    case DT_IMAGE:
        if (image) surface_draw_bitmap(s, r, image, place, SURFACE_BLEND_STRAIGHT | SURFACE_OPACITY(256));
        break;
    case DT_RENDERED:
        // Bitmaps made by skinprep from DT_IMAGESRC records arrive under this kind and are blended
        // as premultiplied, while DT_IMAGE is blended with straight alpha.
        if (image) surface_draw_bitmap(s, r, image, place, SURFACE_BLEND_PREMUL | SURFACE_OPACITY(256));
        break;
    default: break;
    }
}

// Children are tried in stored order and the first whose placed size fits the target ends the
// search. A child anchored in the middle with offsets -16 and +16 is 32 wide, so a target 20 wide
// passes it over. If none fits, nothing is drawn.
void draw_adaptive(Surface* s, const Rect* r, const SkinPiece* a, u32 state)
{
    if (rect_is_empty(r) || a->kind != PIECE_ADAPTIVE) return;
    for (u32 k = 0; k < a->extra_count; k++) {
        const SkinPiece* child = skin_child(a, k);
        if (!child) return;
        Rect cr;
        skin_piece_place(child, r, &cr);
        if (cr.right - cr.left <= r->right - r->left && cr.bottom - cr.top <= r->bottom - r->top) {
            // A fitting child of another kind also ends the search, but without drawing.
            if (child->kind == PIECE_NORMAL) draw_normal(s, &cr, child, a, state);
            return;
        }
    }
}

void draw_group(Surface* s, const Rect* r, const SkinPiece* p, const SkinPiece* parent, u32 state)
{
    if (rect_is_empty(r)) return;
    // When the group itself is DT_PARENT, the outer parent is handed on, so data can be inherited
    // through several levels of nesting.
    const SkinPiece* d = p->data_kind == DT_PARENT ? parent : p;
    for (u32 k = 0; k < p->extra_count; k++) {
        const SkinPiece* child = skin_child(p, k);
        // A missing child ends the whole group; the children after it are not drawn.
        if (!child) return;
        Rect cr;
        skin_piece_place(child, r, &cr);
        switch (child->kind) {
        case PIECE_NORMAL: draw_normal(s, &cr, child, d, state); break;
        case PIECE_FRAME:
        case PIECE_ASSEMBLY: draw_group(s, &cr, child, d, state); break;
        // An adaptive child becomes the parent of its own children, so d is not passed on.
        case PIECE_ADAPTIVE: draw_adaptive(s, &cr, child, state); break;
        default: break;
        }
    }
}

const SkinPiece* frame_centre_of(const SkinPiece* frame)
{
    // The centre is child 4, so at least five children are needed before it can be fetched.
    if (!frame || frame->kind != PIECE_FRAME || frame->extra_count <= frame_centre) return nullptr;
    return skin_child(frame, frame_centre);
}

// The inverse placement of one coordinate word: the target edge that puts
// the edge at `at` (a middle anchor takes the middle, without offset).
i32 unplace(u32 word, i32 low, i32 high)
{
    // With a low anchor and offset 8, an edge placed at 108 gives back 100.
    const i32 offset = (i32)word >> 2;
    switch (word & 3) {
    case SKIN_ANCHOR_LOW: return low - offset;
    case SKIN_ANCHOR_HIGH: return high - offset;
    case SKIN_ANCHOR_MID: return (low + high) >> 1;
    default: return -offset;
    }
}

// Gives back the target of skin_piece_place exactly when left and top are anchored low, right and
// bottom high, and the placement did not have to raise an edge.
void unplace_rect(const SkinPiece* p, const Rect* in, Rect* out)
{
    out->left = unplace(p->coords[0], in->left, in->right);
    out->top = unplace(p->coords[1], in->top, in->bottom);
    out->right = unplace(p->coords[2], in->left, in->right);
    out->bottom = unplace(p->coords[3], in->top, in->bottom);
    if (out->right < out->left) out->right = out->left;
    if (out->bottom < out->top) out->bottom = out->top;
}

// Where a's edge lies beyond b's by d > 0, both move to b's old place
// plus floor(d / 2).
void split_overlap(i32* a, i32* b)
{
    // Edges at 60 and 51 overlap by 9, and both move to 51 + 4 = 55. Edges that only touch or
    // leave a gap stay as they are.
    const i32 d = *a - *b;
    if (d > 0) *a = *b = *b + (d >> 1);
}

} // namespace

// Without a piece, out receives the whole target, so the caller can go on laying out inside it.
// When the piece's rectangle comes out empty, out is not written, so a caller that reads it must
// set it beforehand.
void skin_part_draw(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, Rect* out)
{
    const SkinPiece* p = skin_part_piece(part, i);
    if (!p) {
        if (out) *out = *target;
        return;
    }
    Rect r;
    skin_piece_place(p, target, &r);
    if (rect_is_empty(&r)) return;
    skin_piece_draw_placed(s, &r, p, state);
    if (out) *out = r;
}

// For a caller that has already placed the piece: the rectangle is used as it is, and the piece's
// own coordinate words are not applied to it again. The piece stands as its own parent, because
// nothing above it is known here.
void skin_piece_draw_placed(Surface* s, const Rect* placed, const SkinPiece* p, u32 state)
{
    if (!p || rect_is_empty(placed)) return;
    switch (p->kind) {
    case PIECE_NORMAL: draw_normal(s, placed, p, p, state); break;
    case PIECE_FRAME:
    case PIECE_ASSEMBLY: draw_group(s, placed, p, p, state); break;
    case PIECE_ADAPTIVE: draw_adaptive(s, placed, p, state); break;
    default: break;
    }
}

void skin_piece_draw(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state)
{
    skin_part_draw(s, target, part, i, state, nullptr);
}

void skin_draw_with_text(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                         const wchar_t* text, int length)
{
    Rect r;
    const SkinPiece* p = skin_piece_rect(part, i, target, &r);
    // The text colour comes from the piece's data entry for the state, so a piece without data
    // draws no text.
    if (!p || !text || p->data_count == 0) return;
    // A caller's constant text is never rewritten.
    surface_draw_text(s, &r, (u32)skin_state_entry(p, state), flags & ~(u32)DT_MODIFYSTRING, const_cast<wchar_t*>(text),
                      length);
}

void skin_draw_part_text(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                         const wchar_t* text)
{
    // A length of -1 is the Win32 convention for text that ends at its null character.
    skin_draw_with_text(s, target, part, i, state, flags, text, -1);
}

void skin_draw_vtextf(Surface* s, const Rect* target, const SkinPart* part, u32 i, u32 state, u32 flags,
                      const wchar_t* format, va_list args)
{
    if (!format) return;
    wchar_t text[256];
    // _vsnwprintf returns a negative number when the text is cut short and then writes no
    // terminator, nor does it when the text fills the count exactly. The last element is kept back
    // for that and set below.
    const int n = _vsnwprintf(text, NEV_COUNTOF(text) - 1, format, args);
    text[NEV_COUNTOF(text) - 1] = 0;
    // A cut text is measured again, so its first 255 characters are still drawn.
    skin_draw_with_text(s, target, part, i, state, flags, text, n < 0 ? (int)wcslen(text) : n);
}

void skin_table_vector_draw(Surface* s, int width, int height, bool even, const void* const tables[SKIN_SLOTS],
                            const u32* colour_table, u32 id, u32 i, const float* params, int count, u32 entry)
{
    // Bits 16 and 17 of the id choose the table.
    const auto* t = static_cast<const SkinDataHeader*>(tables[id >> 16 & 3]);
    if (!t || !t->values) return;
    const SkinPiece* p = skin_part_piece(skin_table_part(tables, id), i);
    // Only DT_VECTOR pieces qualify: the preparation leaves their records unrendered, so the
    // program can be run here with the caller's size and parameters.
    if (!p || p->kind != PIECE_NORMAL || p->data_kind != DT_VECTOR || entry >= p->data_count) return;
    const auto* r = reinterpret_cast<const SkinImageRecord*>(skin_entries(p)[entry]);
    // A record prepared as an image elsewhere has given up its offsets.
    if (!r || memcmp(r->tag, "VIMG", 4) != 0 || r->prepared) return;
    // The record's a and b are still offsets from the block's start, unlike the piece entries,
    // which decoding turned into addresses.
    const u8* block = reinterpret_cast<const u8*>(t);
    vector_program_run(s, width, height, even, block, skin_main_values(t), colour_table, 1.0f, 1.0f,
                       reinterpret_cast<const SkinProgramHeader*>(block + r->a), block + r->b, params, count);
}

// Two placements in a row: the frame inside outer, then the centre child inside the frame. Without
// a centre, out is the outer rectangle unchanged and the result is false.
bool skin_frame_client_rect(const SkinPiece* frame, const Rect* outer, Rect* out)
{
    const SkinPiece* centre = frame_centre_of(frame);
    if (!centre) {
        *out = *outer;
        return false;
    }
    Rect f;
    skin_piece_place(frame, outer, &f);
    skin_piece_place(centre, &f, out);
    return true;
}

bool skin_frame_outer_rect(const SkinPiece* frame, const Rect* client, Rect* out)
{
    const SkinPiece* centre = frame_centre_of(frame);
    if (!centre) {
        *out = *client;
        return false;
    }
    Rect f;
    // The steps of skin_frame_client_rect undone in reverse order: the centre first, then the
    // frame.
    unplace_rect(centre, client, &f);
    unplace_rect(frame, &f, out);
    return true;
}

// Returns the region type, or 0 on failure with *region null and *client untouched. On success the
// region belongs to the caller, who has to delete it.
int skin_frame_region(const SkinPiece* frame, const Rect* outer, HRGN* region, Rect* client)
{
    *region = nullptr;
    const SkinPiece* centre = frame_centre_of(frame);
    if (!centre) return 0;
    Rect f;
    skin_piece_place(frame, outer, &f);
    // Combining needs an existing region to write to, so the union starts from an empty one.
    HRGN all = sys_rgn_empty();
    if (!all) return 0;
    int type = NULLREGION;
    const u32 n = frame->extra_count < frame_children ? frame->extra_count : frame_children;
    for (u32 k = 0; k < n; k++) {
        const SkinPiece* child = skin_child(frame, k);
        if (!child) continue;
        Rect cr;
        skin_piece_place(child, &f, &cr);
        // Region data rides in the extra entry of normal pieces whose extras
        // are no masks.
        const bool data = child->kind == PIECE_NORMAL && child->extra_count && child->data_kind != DT_PATDAT &&
                          child->data_kind != DT_PATVEC && child->data_kind != DT_PATIDX &&
                          skin_entries(child)[child->data_count];
        HRGN part;
        if (data) {
            // Stored region data is passed with the child's corner, because it has to follow the
            // child to its place.
            part = sys_rgn_from_data(reinterpret_cast<const RGNDATA*>(skin_entries(child)[child->data_count]), cr.left,
                                     cr.top);
        } else {
            const RECT rc = {cr.left, cr.top, cr.right, cr.bottom};
            part = sys_rgn_rect(&rc);
        }
        if (!part) {
            sys_rgn_delete(all);
            return 0;
        }
        type = sys_rgn_combine(all, all, part, RGN_OR);
        // Combining copies the shape, so the part is deleted in each round; otherwise every child
        // would leave a GDI handle behind.
        sys_rgn_delete(part);
        if (type == ERROR) {
            sys_rgn_delete(all);
            return 0;
        }
    }
    Rect f2;
    skin_piece_place(centre, &f, &f2);
    *client = f2;
    *region = all;
    return type;
}

// Bit k of mask selects child k. With bounds given, it receives the union of the selected
// children, and drawing moves so that this union begins at 0, 0, as a surface of just that size
// needs. Without bounds the children are drawn at their places in outer.
void skin_frame_draw_edges(Surface* s, const Rect* outer, const SkinPiece* frame, u32 state, u32 mask, Rect* bounds)
{
    if (!frame || frame->kind != PIECE_FRAME) return;
    Rect f;
    skin_piece_place(frame, outer, &f);
    const u32 n = frame->extra_count < frame_children ? frame->extra_count : frame_children;
    const SkinPiece* child[frame_children] = {};
    Rect r[frame_children] = {};
    // All children are placed first, selected or not, because the overlap split below needs both
    // partners of each pair.
    for (u32 k = 0; k < n; k++) {
        child[k] = skin_child(frame, k);
        if (child[k]) skin_piece_place(child[k], &f, &r[k]);
    }
    // Opposite corners and edges meet at the middle of their overlap.
    split_overlap(&r[0].right, &r[2].left);
    split_overlap(&r[3].right, &r[5].left);
    split_overlap(&r[6].right, &r[8].left);
    split_overlap(&r[0].bottom, &r[6].top);
    split_overlap(&r[1].bottom, &r[7].top);
    split_overlap(&r[2].bottom, &r[8].top);
    i32 dx = 0, dy = 0;
    if (bounds) {
        // Starts inside out, so the first selected child sets the edges; with none selected it
        // stays inverted.
        Rect b = {f.right, f.bottom, f.left, f.top};
        for (u32 k = 0; k < n; k++) {
            if (!child[k] || !(mask >> k & 1)) continue;
            if (r[k].left < b.left) b.left = r[k].left;
            if (r[k].top < b.top) b.top = r[k].top;
            if (r[k].right > b.right) b.right = r[k].right;
            if (r[k].bottom > b.bottom) b.bottom = r[k].bottom;
        }
        *bounds = b;
        dx = b.left;
        dy = b.top;
    }
    for (u32 k = 0; k < n; k++) {
        // Children of other kinds are not drawn, though they have counted towards the bounds.
        if (!child[k] || !(mask >> k & 1) || child[k]->kind != PIECE_NORMAL) continue;
        const Rect cr = {r[k].left - dx, r[k].top - dy, r[k].right - dx, r[k].bottom - dy};
        // The frame is passed as parent so that DT_PARENT children find its shared image or
        // colour.
        draw_normal(s, &cr, child[k], frame, state);
    }
}
