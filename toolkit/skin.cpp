// Skin sets per colour scheme, their scales per DPI with the five UI fonts,
// the lookups by part, metric and piece, and the skin the window system's
// start prepares.
#include "toolkit/skin.h"

#include <cstring>

#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "skin_builtin.h"
#include "toolkit/skin_int.h"

// Turns built-in skin blocks into tables ready for drawing and answers lookups on them. A set
// holds the undecoded blocks and colours of one scheme; asking it for a DPI finds or makes a
// scale, then decodes and, on request, prepares each block present. skin_ui_init runs that path
// and copies the resulting table pointers into a shared context, which later lookups read. Those
// pointers lead into the scale's arena, so destroying the sets also withdraws the context.
ListHead skin_sets;

namespace {

SkinContext ui_context;
// Set once ui_context has been filled and cleared when the sets are destroyed; until then
// skin_ui_context hands out null rather than stale table pointers.
bool ui_context_ready;

// Font i of a scale at DPI d: heights are character heights (negative).
void font_size(int i, int d, int* width, int* height)
{
    *width = 0;
    switch (i) {
    case 1: *height = -(10 * d / 96 + 1); break;
    case 2: {
        // Integer division keeps k at 10 from 96 to 106 DPI. There the font takes the height of
        // font 1 with an explicit width of half that: at 96 DPI height -11, width 5. At 120 DPI k
        // is 12, so the height is -12 and the width stays 0, leaving it to the font mapper.
        const int k = 9 * d / 96 + 1;
        if (k == 10) {
            *height = -(10 * d / 96 + 1);
            *width = (10 * d / 96 + 1) >> 1;
        } else {
            *height = -k;
        }
        break;
    }
    case 3: *height = -(9 * d / 96 + 1); break;
    default: *height = -(11 * d / 96 + 1); break;
    }
}

// Reads sc->dpi, so that must be set first. A font that could not be made stays null and does not
// fail the scale.
void make_fonts(SkinScale* sc)
{
    const wchar_t* face = wcscmp(proc_env.lang, L"ja") == 0 ? L"Meiryo UI" : L"Tahoma";
    for (int i = 0; i < SKIN_FONT_COUNT; i++) {
        int w, h;
        font_size(i, sc->dpi, &w, &h);
        sc->fonts[i] = font_create(w, h, face, FONT_VARIABLE_PITCH | (i == 4 ? FONT_BOLD : 0u), 0);
        if (sc->fonts[i] && surface_scratch_horizontal()) surface_measure_font(surface_scratch_horizontal(), sc->fonts[i]);
    }
}

// The scale must already be off its set's list. The record and its fonts lie outside the arena, so
// they are released separately, the record last because the font loop still reads it.
void scale_free(SkinScale* sc)
{
    arena_destroy(&sc->arena);
    for (FontObject*& f : sc->fonts) font_release(&f);
    mem_free(sc);
}

const SkinDataHeader* table_of(const void* const tables[SKIN_SLOTS], u32 id)
{
    // The shift binds before the mask, so 0x80030005 selects slot 3; the metric bit has no effect
    // here.
    return static_cast<const SkinDataHeader*>(tables[id >> 16 & 3]);
}

// The piece of a piece-carrying lookup: normal pieces only.
const SkinPiece* normal_piece(const SkinPart* part, u32 i)
{
    const SkinPiece* p = skin_part_piece(part, i);
    return p && p->kind == PIECE_NORMAL ? p : nullptr;
}

} // namespace

// Keeps the pointers without copying, so the blocks and colour table must outlive the set. An
// existing set of the same scheme is not looked for; skin_set_find would go on returning the
// earlier one.
SkinSet* skin_set_create_with(u32 scheme, const u32* colour_table, const u8* const blocks[SKIN_SLOTS])
{
    auto* set = static_cast<SkinSet*>(mem_alloc_zero(sizeof(SkinSet)));
    if (!set) return nullptr;
    set->scheme = scheme;
    set->colour_table = colour_table;
    for (int k = 0; k < SKIN_SLOTS; k++) set->blocks[k] = blocks[k];
    dlist_append(&skin_sets, set);
    return set;
}

SkinSet* skin_set_create(u32 scheme)
{
    // Slots 0 and 1 have no block, so their tables stay null and lookups in them find nothing.
    const u8* blocks[SKIN_SLOTS] = {nullptr, nullptr, skin_app_block, skin_framework_block};
    return skin_set_create_with(scheme ? 1 : 0, scheme ? skin_colours_dark : skin_colours_light, blocks);
}

SkinSet* skin_set_find(u32 scheme)
{
    for (auto* set = static_cast<SkinSet*>(skin_sets.first); set; set = set->next)
        if (set->scheme == scheme) return set;
    return nullptr;
}

SkinScale* skin_scale_get(SkinSet* set, int dpi, bool prepare)
{
    if (!set || dpi <= 0) return nullptr;
    SkinScale* sc = static_cast<SkinScale*>(set->scales.first);
    while (sc && sc->dpi != dpi) sc = sc->next;
    if (!sc) {
        // Preparation and font measuring draw on the scratch strips.
        if (surface_scratch_ensure(dpi) < 0) return nullptr;
        sc = static_cast<SkinScale*>(mem_alloc_zero(sizeof(SkinScale)));
        if (!sc) return nullptr;
        if (!(sc->arena = arena_create(0))) {
            mem_free(sc);
            return nullptr;
        }
        sc->dpi = dpi;
        sc->s = skin_dpi_scale(dpi);
        sc->colour_table = set->colour_table;
        make_fonts(sc);
        // Listed before its blocks are decoded, so a failure below leaves the scale in place,
        // owned by the set, and a later call resumes with the tables already decoded.
        dlist_insert_before(&set->scales, set->scales.first, sc);
    }
    for (int k = 0; k < SKIN_SLOTS; k++) {
        // An empty slot is no failure; its table stays null.
        if (!set->blocks[k]) continue;
        if (!sc->tables[k] && !(sc->tables[k] = skin_table_decode(sc, set->blocks[k]))) return nullptr;
        if (prepare && sc->states[k] < SKIN_TABLE_PREPARED) {
            // Asked for again because the scale may have been found in the list rather than made
            // in this call.
            if (surface_scratch_ensure(dpi) < 0) return nullptr;
            // A failed preparation leaves this value, which is below SKIN_TABLE_PREPARED, so the
            // next call with prepare enters this branch again.
            sc->states[k] = SKIN_TABLE_PREPARING;
            if (!skin_table_prepare(sc, sc->tables[k])) return nullptr;
            sc->states[k] = SKIN_TABLE_PREPARED;
        }
    }
    return sc;
}

void skin_sets_destroy()
{
    while (auto* set = static_cast<SkinSet*>(skin_sets.first)) {
        while (auto* sc = static_cast<SkinScale*>(set->scales.first)) {
            dlist_remove(&set->scales, sc);
            scale_free(sc);
        }
        dlist_remove(&skin_sets, set);
        mem_free(set);
    }
    // The context still holds pointers into the arenas just destroyed.
    ui_context_ready = false;
}

void skin_context_fill(SkinContext* c, const SkinScale* sc)
{
    c->dpi = sc->dpi;
    // 256 stands for 96 DPI: 120 DPI gives 320 and 144 DPI gives 384.
    c->scale = sc->dpi * 256 / 96;
    c->colour_table = sc->colour_table;
    // Table pointers are borrowed from the scale, so the context is valid no longer than it. Slots
    // 0 and 1 are left null even if the set has blocks there.
    for (int k = 0; k < SKIN_SLOTS; k++) c->part_tables[k] = k >= 2 ? sc->tables[k] : nullptr;
}

int skin_ui_init(int dpi, u32 scheme)
{
    SkinSet* set = skin_set_find(scheme);
    if (!set) set = skin_set_create(scheme);
    const SkinScale* sc = skin_scale_get(set, dpi, true);
    // The context is untouched on failure, so one filled by an earlier successful call stays in
    // use.
    if (!sc) return -1;
    skin_context_fill(&ui_context, sc);
    ui_context_ready = true;
    return 0;
}

void skin_ui_exit() { skin_sets_destroy(); }

const SkinContext* skin_ui_context() { return ui_context_ready ? &ui_context : nullptr; }

// ---- lookups ----

SkinPart* skin_table_part(const void* const tables[SKIN_SLOTS], u32 id)
{
    const SkinDataHeader* t = table_of(tables, id);
    if (!t || (id & 0xFFFF) >= t->part_count) return nullptr;
    // After decoding, the 64-bit words behind the header hold part addresses instead of block
    // offsets, so this needs a decoded table.
    return reinterpret_cast<SkinPart*>(reinterpret_cast<const u64*>(t + 1)[id & 0xFFFF]);
}

i32 skin_table_metric(const void* const tables[SKIN_SLOTS], u32 id)
{
    const SkinDataHeader* t = table_of(tables, id);
    if (!t) return 0;
    const SkinValueList* main = skin_main_values(t);
    // A missing metric and a stored zero both give 0.
    return (id & 0xFFFF) < main->count ? (i32)skin_values(main)[id & 0xFFFF] : 0;
}

i32 skin_table_size(const void* const tables[SKIN_SLOTS], i32 scale, u32 spec)
{
    if (spec & SKIN_ID_METRIC) return skin_table_metric(tables, spec);
    // With scale 384, 0x40000010 is 16 logical pixels and gives 16 * 384 >> 8 = 24. The product is
    // taken in 64 bits so that a large scale cannot overflow it.
    if (spec & 0x40000000u) return (i32)(((i64)(spec & 0xFFFF) * scale) >> 8);
    return (i32)spec;
}

i32 skin_part_value(const SkinPart* part, u32 i)
{
    if (!part || !part->values) return 0;
    const auto* list = reinterpret_cast<const SkinValueList*>(part->values);
    return i < list->count ? (i32)skin_values(list)[i] : 0;
}

SkinPiece* skin_part_piece(const SkinPart* part, u32 i)
{
    if (!part || i >= part->piece_count) return nullptr;
    return reinterpret_cast<SkinPiece*>(skin_piece_offsets(part)[i]);
}

SkinPiece* skin_piece_rect(const SkinPart* part, u32 i, const Rect* target, Rect* out)
{
    SkinPiece* p = skin_part_piece(part, i);
    if (p) skin_piece_place(p, target, out);
    return p;
}

i32 skin_piece_width(const SkinPart* part, u32 i)
{
    // Placed in an empty target at the origin, the piece shows its own extent. The result is its
    // right edge, so any left offset counts towards it; r is not read when the piece is missing.
    const Rect empty = {0, 0, 0, 0};
    Rect r;
    return skin_piece_rect(part, i, &empty, &r) ? r.right : 0;
}

u32 skin_part_colour(const SkinPart* part, u32 i, u32 state)
{
    const SkinPiece* p = normal_piece(part, i);
    return p && p->data_kind == DT_COLOR ? (u32)skin_state_entry(p, state) : 0u;
}

const void* skin_part_image(const SkinPart* part, u32 i, u32 state)
{
    const SkinPiece* p = normal_piece(part, i);
    if (!p) return nullptr;
    if (p->data_kind == DT_PATDAT)
        return p->extra_count ? reinterpret_cast<const void*>(skin_entries(p)[p->data_count]) : nullptr;
    if (p->data_kind == DT_IMAGE || p->data_kind == DT_RENDERED)
        return reinterpret_cast<const void*>(skin_state_entry(p, state));
    return nullptr;
}

bool skin_table_image_info(const void* const tables[SKIN_SLOTS], int dpi, u32 id, u32 i, ImageInfo* out)
{
    // Cleared first, so a false return leaves all zeros.
    memset(out, 0, sizeof *out);
    const SkinPiece* p = normal_piece(skin_table_part(tables, id), i);
    if (!p) return false;
    const void* image = nullptr;
    u64 record = 0;
    // Ready images are taken directly, while the source kinds yield a record that has to be read
    // by its tag below.
    switch (p->data_kind) {
    case DT_PATDAT: image = skin_part_image(skin_table_part(tables, id), i, 0); break;
    case DT_IMAGE:
    case DT_RENDERED: image = reinterpret_cast<const void*>(skin_state_entry(p, 0)); break;
    case DT_IMAGESRC: record = p->data_count ? skin_entries(p)[0] : 0; break;
    case DT_PATVEC: record = p->extra_count ? skin_entries(p)[p->data_count] : 0; break;
    default: break;
    }
    if (record) {
        const auto* r = reinterpret_cast<const SkinImageRecord*>(record);
        // The record's offsets count from the start of the table, which is why its header address
        // serves as the base.
        u8* block = reinterpret_cast<u8*>(const_cast<SkinDataHeader*>(table_of(tables, id)));
        if (r->prepared) {
            u64 a;
            // Preparation leaves the image's 64-bit address in the eight bytes from offset 8, in
            // place of the offsets.
            memcpy(&a, reinterpret_cast<const u8*>(r) + 8, 8);
            image = reinterpret_cast<const void*>(a);
        } else if (memcmp(r->tag, "BIMG", 4) == 0) {
            // Only a 'BM' bitmap was walked as one: anything else would
            // be read by what its first bytes claim.
            if (block[r->a] == 'B' && block[r->a + 1] == 'M') image = block + r->a;
        } else if (memcmp(r->tag, "VIMG", 4) == 0) {
            const auto* head = reinterpret_cast<const SkinProgramHeader*>(block + r->a);
            const SkinValueList* main = skin_main_values(table_of(tables, id));
            // No pixels exist yet, so the size is worked out from the program header's value words
            // at the caller's DPI. It is described as one 32-bit plane: a resolved width of 24
            // gives a stride of 96.
            const i32 s = skin_dpi_scale(dpi);
            out->width = (i32)skin_value_resolve(block, main, head->width, s, main->count);
            out->height = (i32)skin_value_resolve(block, main, head->height, s, main->count);
            out->stride = out->width * 4;
            out->planes = 1;
            out->bits = 32;
            return true;
        }
    }
    // Also reached by other data kinds, empty entries and records with an unknown tag.
    if (!image) return false;
    image_info(image, out);
    return true;
}
