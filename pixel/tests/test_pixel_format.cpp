// The three format records: header constants, value scaling, and the slot
// table's empty and shared members.
#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "pixel/pixel_format.h"

namespace {

// Checks the three PixelFormat records against tables written out by hand. The header tests
// compare constants, vector rounding and 8-bit scaling with worked values. The slot test walks
// k_slots, reads each member as a raw pointer by its offset, and looks the member up by name in
// k_empty and k_shares to decide whether it must be null, equal to another slot, or unique within
// its format. The tables are joined by name strings alone, so SlotTable first proves that the
// names resolve and that k_slots follows the record's layout.
struct SlotInfo {
    const char* name;
    size_t offset;
    bool todo; // the member still has the placeholder type
};

#define SLOT(n) SlotInfo{#n, offsetof(PixelFormat, n), std::is_same_v<decltype(PixelFormat::n), PfSlotTodo>}
// Keep this in the declaration order of PixelFormat: SlotTable requires each offset to be 8 more
// than the one before. A new member goes at its own place here, and the expected count and record
// size change with it.
const SlotInfo k_slots[] = {
    SLOT(tile_take), SLOT(tile_alloc), SLOT(tile_alloc_zero), SLOT(tile_free), SLOT(set_pixel), SLOT(get_pixel),
    SLOT(get_alpha), SLOT(is_uniform), SLOT(fill_tile), SLOT(copy_tile), SLOT(stream_copy_tile), SLOT(rect_from_slot),
    SLOT(fill_rect), SLOT(copy_rect), SLOT(downsample_rect), SLOT(rect_to_dual16), SLOT(row_has_content), SLOT(column_has_content),
    SLOT(composite_over), SLOT(composite_atop), SLOT(lerp_rect), SLOT(fill_2d), SLOT(copy_2d), SLOT(grid_read),
    SLOT(grid_read_extend), SLOT(grid_read_alpha), SLOT(grid_read_alpha_extend), SLOT(tiles_read), SLOT(tiles_read_extend),
    SLOT(grid_read_alpha_biased), SLOT(grid_read_alpha_biased_extend), SLOT(grid_read_bits), SLOT(downsample_rect_from_slot),
    SLOT(downsample_rect_solid), SLOT(maskpaint_color), SLOT(maskpaint_color_keep_alpha), SLOT(maskpaint_multiply),
    SLOT(maskpaint_multiply_keep_alpha), SLOT(maskpaint_source), SLOT(maskpaint_source_keep_alpha), SLOT(maskpaint_color_even),
    SLOT(maskpaint_color_alpha_floor), SLOT(maskpaint_color_alpha_floor_plane), SLOT(maskpaint_max_alpha),
    SLOT(maskpaint_max_alpha_plane), SLOT(maskpaint_max_alpha_source), SLOT(maskpaint_over), SLOT(coverage_write_1x1),
    SLOT(coverage_write_2x2), SLOT(coverage_write_4x4), SLOT(coverage_write_8x8), SLOT(boxsum_columns_add),
    SLOT(boxsum_columns_average), SLOT(boxsum_columns_average_opaque), SLOT(boxsum_columns_average_normalized),
    SLOT(boxsum_rows_add), SLOT(boxsum_rows_average), SLOT(boxsum_rows_average_opaque), SLOT(boxsum_rows_average_normalized),
    SLOT(smudge_rect), SLOT(smudge_rect_keep_alpha), SLOT(tint_rect), SLOT(tint_rect_keep_alpha), SLOT(shift_rect),
    SLOT(mix_rect), SLOT(mix_rect_keep_alpha), SLOT(downsample_2x2), SLOT(resample_bilinear), SLOT(area_sum),
    SLOT(delta_sub), SLOT(delta_sub_const), SLOT(delta_const_sub), SLOT(delta_add_clamped), SLOT(delta_sub_clamped),
    SLOT(delta_dpcm_encode), SLOT(delta_dpcm_decode), SLOT(delta_dpcm_encode_raw), SLOT(delta_dpcm_decode_raw),
    SLOT(luma_to_transparency), SLOT(cut_by_mask), SLOT(mask_from_alpha), SLOT(apply_mask), SLOT(apply_inverse_mask),
    SLOT(map_through_table), SLOT(map_through_table_tinted), SLOT(mask8_threshold), SLOT(mask8_alpha), SLOT(mask8_clear),
    SLOT(mask8_distance), SLOT(bits_equal_colour), SLOT(mask8_block), SLOT(binarize), SLOT(binarize_screen),
    SLOT(copy_rect_same), SLOT(copy_rect_from_dual16), SLOT(to_gray), SLOT(widen_to_color16x4), SLOT(narrow_from_color16x4),
    SLOT(from_color16x4), SLOT(from_bgra8), SLOT(from_dual16), SLOT(from_mono16), SLOT(normalize_tile), SLOT(effect_edge_normal),
    SLOT(effect_edge_vivid), SLOT(effect_edge_deep), SLOT(effect_edge_multiply), SLOT(effect_edge_ver1), SLOT(effect_texture_normal),
    SLOT(effect_texture_vivid), SLOT(effect_texture_deep), SLOT(effect_texture_multiply), SLOT(effect_texture_ver1),
    SLOT(mirror_tile), SLOT(flip_tile), SLOT(rotate_tile_ccw), SLOT(rotate_tile_cw),
};
#undef SLOT

// The order carries no meaning for the lookups, since SlotTable takes the id from each record's
// format_id and not from the index here.
const PixelFormat* const k_formats[3] = {&pf_color16x4, &pf_dual16x2, &pf_mono16};

// Slots a format leaves null; bit per format_id.
struct Empty { const char* slot; u32 formats; };
// The mask 4 is bit 2, which is pf_mono16, and 2 is bit 1, which is pf_dual16x2. So to_gray with 2
// | 4 must be null in both, while pf_color16x4 has to fill it.
const Empty k_empty[] = {
    {"binarize", 4}, {"binarize_screen", 4}, {"copy_rect_same", 4}, {"copy_rect_from_dual16", 4},
    {"to_gray", 2 | 4}, {"widen_to_color16x4", 4}, {"narrow_from_color16x4", 4}, {"normalize_tile", 2},
    {"effect_edge_normal", 4}, {"effect_edge_vivid", 4}, {"effect_edge_deep", 4}, {"effect_edge_multiply", 4},
    {"effect_edge_ver1", 4}, {"effect_texture_normal", 4}, {"effect_texture_vivid", 4},
    {"effect_texture_deep", 4}, {"effect_texture_multiply", 4}, {"effect_texture_ver1", 4},
};

// Slot that holds the same function as another slot; bit per format_id.
struct Share { const char* slot; const char* same_as; u32 formats; };
// No same_as name appears in the slot column, so one lookup reaches the slot that owns the
// function. Keep it so when adding rows: an owner listed as a sharer would no longer be entered in
// the uniqueness set.
const Share k_shares[] = {
    {"downsample_rect_solid", "fill_rect", 1 | 2 | 4},
    {"rect_to_dual16", "copy_rect", 2},
    {"copy_rect_from_dual16", "copy_rect_same", 2},
    {"narrow_from_color16x4", "widen_to_color16x4", 1},
    {"get_alpha", "get_pixel", 4},
    {"composite_atop", "composite_over", 4},
    {"grid_read_alpha", "grid_read", 4},
    {"grid_read_alpha_extend", "grid_read_extend", 4},
    {"grid_read_alpha_biased", "grid_read", 4},
    {"grid_read_alpha_biased_extend", "grid_read_extend", 4},
    {"maskpaint_color_keep_alpha", "maskpaint_color", 4},
    {"maskpaint_multiply", "maskpaint_color", 4},
    {"maskpaint_multiply_keep_alpha", "maskpaint_color", 4},
    {"maskpaint_source_keep_alpha", "maskpaint_source", 4},
    {"maskpaint_max_alpha", "maskpaint_color_alpha_floor", 4},
    {"maskpaint_max_alpha_plane", "maskpaint_color_alpha_floor_plane", 4},
    {"smudge_rect_keep_alpha", "smudge_rect", 4},
    {"tint_rect_keep_alpha", "tint_rect", 4},
    {"mix_rect_keep_alpha", "mix_rect", 4},
    {"map_through_table_tinted", "map_through_table", 4},
};

// Returns null for an unknown name. SlotTable relies on that to catch a misspelt entry in the two
// tables above.
const SlotInfo* find_slot(const char* name)
{
    for (const SlotInfo& s : k_slots)
        if (strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

// The slots have differing function pointer types, so the bytes are copied out at the offset
// instead of being read through a typed member. This gives one comparable pointer value for any
// slot.
const void* slot_value(const PixelFormat* pf, const SlotInfo& s)
{
    const void* v;
    memcpy(&v, reinterpret_cast<const u8*>(pf) + s.offset, sizeof v);
    return v;
}

// The shift binds tighter than the &, so this tests bit id of the mask. For to_gray the mask is 6:
// id 1 gives 6 >> 1 = 3, low bit set, while id 0 gives 6, low bit clear.
bool is_empty(const char* name, u32 id)
{
    for (const Empty& e : k_empty)
        if (strcmp(e.slot, name) == 0 && (e.formats >> id & 1)) return true;
    return false;
}

// The result depends on the format as well as the name: rect_to_dual16 has a row for id 1 alone,
// so for the other two ids this returns null and the slot must hold a function of its own.
const Share* share_of(const char* name, u32 id)
{
    for (const Share& s : k_shares)
        if (strcmp(s.slot, name) == 0 && (s.formats >> id & 1)) return &s;
    return nullptr;
}

} // namespace

TEST(PixelFormat, HeaderConstants)
{
    struct Want {
        const PixelFormat* pf;
        u32 id, bpp, channels, ppv, tile, mask, align;
        u64 constant;
    } const want[] = {
        {&pf_color16x4, 0, 8, 4, 2, 8192, 1, 0xFFFFFFFEu, 0x4000400000000000ull},
        {&pf_dual16x2, 1, 4, 2, 4, 4096, 3, 0xFFFFFFFCu, 0x40002000ull},
        {&pf_mono16, 2, 2, 1, 8, 2048, 7, 0xFFFFFFF8u, 0x2000ull},
    };
    // The expected columns are tied together: a tile is 1024 pixels, a vector is 16 bytes, the
    // mask is pixels per vector minus one and the align value is its complement. For pf_dual16x2
    // that gives 4096 bytes, 16 / 4 = 4 pixels, mask 3 and 0xFFFFFFFC.
    for (const Want& w : want) {
        SCOPED_TRACE(w.id);
        EXPECT_EQ(w.pf->format_id, w.id);
        EXPECT_EQ(w.pf->bytes_per_pixel, w.bpp);
        EXPECT_EQ(w.pf->channels, w.channels);
        EXPECT_EQ(w.pf->pixels_per_vector, w.ppv);
        EXPECT_EQ(w.pf->bytes_per_tile, w.tile);
        EXPECT_EQ(w.pf->bytes_per_tile, 1024u * w.bpp);
        EXPECT_EQ(16u / w.pf->bytes_per_pixel, w.pf->pixels_per_vector);
        EXPECT_EQ(w.pf->vector_mask, w.mask);
        EXPECT_EQ(w.pf->vector_align, w.align);
        EXPECT_EQ(w.pf->mask_vector_pixels, 8u);
        EXPECT_EQ(w.pf->mask_vector_mask, 7u);
        // This one is compared as a signed number, unlike vector_align, so it can be applied to
        // signed coordinates without a cast.
        EXPECT_EQ(w.pf->mask_vector_align, -8);
        EXPECT_EQ(w.pf->constant_pixel, w.constant);
    }
}

// Callers widen a working x range to whole vectors with the header masks.
TEST(PixelFormat, RangeWideningToVectors)
{
    struct Case { const PixelFormat* pf; u32 left, right; } const cases[] = {
        {&pf_color16x4, 2, 10}, {&pf_dual16x2, 0, 12}, {&pf_mono16, 0, 16}};
    // The range under test is [3, 9). With four pixels per vector the left end becomes 3 & ~3 = 0
    // and the right end (9 + 3) & ~3 = 12. The mask vectors hold eight pixels in every format,
    // which gives [0, 16).
    for (const Case& c : cases) {
        EXPECT_EQ(3u & c.pf->vector_align, c.left);
        EXPECT_EQ((9u + c.pf->vector_mask) & c.pf->vector_align, c.right);
        EXPECT_EQ(3 & c.pf->mask_vector_align, 0);
        EXPECT_EQ((9 + (i32)c.pf->mask_vector_mask) & c.pf->mask_vector_align, 16);
    }
}

TEST(PixelFormat, EightBitWidenAndNarrow)
{
    // The expected values are v * 0x4000 / 255 rounded down: 254 gives 16319.7 and so 16319, and
    // 255 reaches 0x4000 exactly.
    struct Case { u32 v8, v16; } const cases[] = {{0, 0}, {1, 64}, {128, 8224}, {254, 16319}, {255, 0x4000}};
    for (const Case& c : cases) EXPECT_EQ(pf_widen8(c.v8), c.v16) << c.v8;
    EXPECT_EQ(pf_narrow8(0x4000), 255u);
    // Half scale narrows to 127, not 128: (8192 + 32) * 1020 is 8388480, just short of 128 * 65536
    // = 8388608. The 16-bit value that 128 widens to is 8224, which does come back as 128.
    EXPECT_EQ(pf_narrow8(0x2000), 127u);
    u32 prev = 0;
    // The 8-bit values must survive the round trip, and the widened values must rise strictly, so
    // no two of them can collapse into one.
    for (u32 v = 0; v < 256; v++) {
        EXPECT_EQ(pf_narrow8(pf_widen8(v)), v);
        if (v) {
            EXPECT_GT(pf_widen8(v), prev);
        }
        prev = pf_widen8(v);
    }
    // Covers the whole range 0 to 0x4000 inclusive. The largest product, 16416 * 1020 = 16744320,
    // fits easily in 32 bits.
    for (u32 v = 0; v <= 0x4000; v++) ASSERT_EQ(pf_narrow8(v), ((v + 32) * 1020) >> 16) << v;
}

// Every slot is null exactly when its format leaves it empty or its kernel
// family is not wired yet; shared slots hold one function and no other two
// slots of a format do.
TEST(PixelFormat, SlotTable)
{
    static_assert(NEV_COUNTOF(k_slots) == 117);
    static_assert(offsetof(PixelFormat, tile_take) == 40);
    // The 189 pointers are the 117 named slots plus two blend banks of 36 entries. A member added
    // outside k_slots changes the size and stops the build here.
    static_assert(sizeof(PixelFormat) == 40 + 189 * sizeof(void*));
    for (size_t i = 1; i < NEV_COUNTOF(k_slots); i++) ASSERT_EQ(k_slots[i].offset, k_slots[i - 1].offset + 8);
    // This has to come before the main loop. An unknown name in k_empty would simply match
    // nothing, and an unknown same_as would make the loop below dereference null.
    for (const Empty& e : k_empty) ASSERT_NE(find_slot(e.slot), nullptr) << e.slot;
    for (const Share& s : k_shares) {
        ASSERT_NE(find_slot(s.slot), nullptr) << s.slot;
        ASSERT_NE(find_slot(s.same_as), nullptr) << s.same_as;
    }
    for (const PixelFormat* pf : k_formats) {
        u32 id = pf->format_id;
        // A fresh set per format, because uniqueness is required among the slots of one record;
        // two formats may hold the same function.
        std::set<const void*> seen;
        for (const SlotInfo& s : k_slots) {
            const void* v = slot_value(pf, s);
            SCOPED_TRACE(std::string(s.name) + " of format " + std::to_string(id));
            if (is_empty(s.name, id)) {
                EXPECT_EQ(v, nullptr);
                continue;
            }
            if (s.todo) {
                EXPECT_EQ(v, nullptr);
                continue;
            }
            EXPECT_NE(v, nullptr);
            if (const Share* sh = share_of(s.name, id)) {
                const SlotInfo* other = find_slot(sh->same_as);
                // When the owning slot is still a placeholder it is null, so there is nothing to
                // compare with yet and the non-null check above is enough.
                if (!other->todo) {
                    EXPECT_EQ(v, slot_value(pf, *other));
                }
                // Leaves before the insert below, since a shared function would collide with its
                // owner's entry in the set.
                continue;
            }
            EXPECT_TRUE(seen.insert(v).second) << "function also fills another slot";
        }
        // The banks are arrays, so decltype gives an array type. Without remove_extent_t it would
        // not match PfSlotTodo even for a placeholder bank.
        const bool over_todo = std::is_same_v<std::remove_extent_t<decltype(PixelFormat::blend_over)>, PfSlotTodo>;
        const bool atop_todo = std::is_same_v<std::remove_extent_t<decltype(PixelFormat::blend_atop)>, PfSlotTodo>;
        for (int m = 0; m < 36; m++) {
            const void* over = (const void*)pf->blend_over[m];
            const void* atop = (const void*)pf->blend_atop[m];
            SCOPED_TRACE("blend mode " + std::to_string(m) + " of format " + std::to_string(id));
            EXPECT_EQ(over == nullptr, over_todo);
            EXPECT_EQ(atop == nullptr, atop_todo);
            // The one-channel format composites coverage as a union in every
            // mode of both banks: one kernel in all 72 entries.
            if (id == 2 && !over_todo && !atop_todo) {
                EXPECT_EQ(over, (const void*)pf->blend_over[0]);
                EXPECT_EQ(atop, (const void*)pf->blend_over[0]);
            }
        }
    }
}
