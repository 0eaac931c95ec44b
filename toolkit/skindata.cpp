// Value words, expressions and coordinate words of the skin data blocks.
#include "toolkit/skindata.h"

#include <climits>

namespace {

// Expressions may name other expressions. One named again while it is being
// evaluated reads as 0 (its words may already hold an inner evaluation's
// cache), and so does a chain deeper than the limit.
constexpr int expr_depth_limit = 16;

// The expressions now being evaluated, outermost first. depth is both the number in use and the
// next free slot, so each way out of expr_eval after the push has to lower it again.
struct ExprChain {
    u32 offsets[expr_depth_limit];
    int depth;
};

// Drops the flag and anchor bits above the kind: 0x83000010 gives 3.
u32 kind_of(u32 word) { return word >> 24 & 0xF; }

// An index outside the table, at or past the limit, or without any table reads as 0 and is no
// error.
i32 main_entry(const SkinValueList* main, u32 index, u32 limit)
{
    if (!main || index >= limit || index >= main->count) return 0;
    return (i32)skin_values(main)[index];
}

i32 expr_eval(u8* block, u32 offset, const SkinValueList* main, i32 s, ExprChain* chain)
{
    u32* w = skin_at<u32>(block, offset);
    // A finished expression is recognised by its first word alone; the second then holds its
    // value.
    if (w[0] == SKIN_EXPR_CACHED) return (i32)w[1];
    if (chain->depth >= expr_depth_limit) return 0;
    // Only expressions still open are searched, so one expression may be named twice side by side
    // but not from inside itself.
    for (int i = 0; i < chain->depth; i++)
        if (chain->offsets[i] == offset) return 0;
    chain->offsets[chain->depth++] = offset;
    i32 stack[SKIN_EXPR_STACK];
    int sp = 0;
    bool failed = false;
    for (int i = 0; i < SKIN_EXPR_MAX_WORDS && !failed; i++) {
        const u32 op = w[i];
        const u32 kind = kind_of(op);
        if (kind <= 3) {
            if (sp == SKIN_EXPR_STACK) {
                failed = true;
                break;
            }
            i32 v = 0;
            // The 64-bit product keeps a large scale from overflowing: 100 at s = 24576 (150 %)
            // pushes 150.
            if (kind == 0)
                v = (i32)(((i64)(op & 0xFFFF) * s) >> 14);
            else if (kind == 1)
                v = (i32)(op & 0xFFFFFF);
            else if (kind == 2)
                v = main_entry(main, op & 0xFFFFFF, UINT32_MAX);
            else
                v = expr_eval(block, op & 0xFFFFFF, main, s, chain);
            stack[sp++] = v;
            continue;
        }
        // Kinds above 4 are skipped but still count towards the word limit.
        if (kind != 4) continue;
        const u32 code = op & 0xFFFFFF;
        // A cached-result word in the last place has nothing after it: an end.
        if (code == 0 || (code == 1 && i + 1 == SKIN_EXPR_MAX_WORDS)) break;
        // A cached word met further on ends the run with the word after it as the value; nothing
        // is written back at this offset.
        if (code == 1) {
            chain->depth--;
            return (i32)w[i + 1];
        }
        if (sp < 2) {
            failed = true;
            break;
        }
        // The right operand lies on top: pushing 7, then 3, then subtracting gives 4.
        const i32 b = stack[--sp], a = stack[--sp];
        switch (code) {
        // Unsigned arithmetic wraps where signed overflow would be undefined.
        case 2: stack[sp++] = (i32)((u32)a + (u32)b); break;
        case 3: stack[sp++] = (i32)((u32)a - (u32)b); break;
        case 4: stack[sp++] = (i32)((u32)a * (u32)b); break;
        // Division by zero (and the one overflowing quotient) gives 0.
        case 5: stack[sp++] = b == 0 || (a == INT_MIN && b == -1) ? 0 : a / b; break;
        // An unknown operator has used up its two operands and pushes nothing.
        default: break;
        }
    }
    const i32 result = failed || sp == 0 ? 0 : stack[sp - 1];
    chain->depth--;
    // Written only after the run, since these two words belong to the expression itself. The
    // cached value is tied to the s and main of this call, so a block copy serves one scale.
    w[0] = SKIN_EXPR_CACHED;
    w[1] = (u32)result;
    return result;
}

} // namespace

// 120 DPI gives 20480; a fraction is dropped, so 100 DPI gives 17066.
i32 skin_dpi_scale(int dpi) { return dpi * 16384 / 96; }

i32 skin_quantum_scale(i32 s, u32 quantum)
{
    if (quantum == 0) return s;
    if (quantum == 255) return 16384;
    const float q = (float)quantum;
    // At 125 % (s = 20480) a quantum of 2 gives 40960 >> 14 = 2, then 2 / 2, so the piece stays at
    // 100 %; a quantum of 4 gives 5 / 4 and keeps 125 %.
    return (i32)((float)(((i64)quantum * s) >> 14) / q * 16384.0f);
}

i32 skin_expr_eval(u8* block, u32 offset, const SkinValueList* main, i32 s)
{
    ExprChain chain;
    chain.depth = 0;
    return expr_eval(block, offset, main, s, &chain);
}

// exact-value (in 1/16384 pixels) by kind, [+ 8192], unsigned division by
// 16384, then an even result lowered by one when odd is forced.
u32 skin_value_resolve(u8* block, const SkinValueList* main, u32 word, i32 s, u32 ref_limit)
{
    u32 exact = 0;
    switch (kind_of(word)) {
    case SKIN_VALUE_SCALED: exact = (word & 0xFFFF) * (u32)skin_quantum_scale(s, word >> 16 & 0xFF); break;
    case SKIN_VALUE_UNSCALED: exact = (word & 0xFFFF) * 16384u; break;
    case SKIN_VALUE_REFERENCE: exact = (u32)main_entry(main, word & 0xFFFFFF, ref_limit) * 16384u; break;
    case SKIN_VALUE_EXPRESSION: exact = (u32)skin_expr_eval(block, word & 0xFFFFFF, main, s) * 16384u; break;
    default: break;
    }
    // Adds half a pixel: 3 at 150 % is 4.5 and becomes 5 instead of 4.
    if (word & SKIN_VALUE_ROUND) exact += 8192;
    u32 v = exact / 16384;
    if ((word & SKIN_VALUE_ODD) && !(v & 1)) v -= 1;
    return v;
}

void skin_values_resolve(u8* block, SkinValueList* list, const SkinValueList* main, i32 s)
{
    // The values replace their words, so a second pass would read pixels as value words.
    if (!list || list->resolved) return;
    u32* v = skin_values(list);
    // In the main table entry i sees only entries before it, which are resolved by then; a part's
    // list sees the whole table.
    for (u32 i = 0; i < list->count; i++)
        v[i] = skin_value_resolve(block, main, v[i], s, list == main ? i : (main ? main->count : 0));
    list->resolved = 1;
}

u32 skin_coord_scale(u8* block, const SkinValueList* main, u32 word, i32 s, i32 piece_scale)
{
    i32 offset = 0;
    switch (kind_of(word)) {
    case 0: offset = (i32)(((i64)(word & 0xFFFF) * piece_scale) >> 14); break;
    case 1: offset = (i32)(word & 0xFFFF); break;
    case 2: offset = main_entry(main, word & 0xFFFF, UINT32_MAX); break;
    case 3: offset = skin_expr_eval(block, word & 0xFFFFFF, main, s); break;
    default: break;
    }
    if (word & SKIN_COORD_NEGATE) offset = (i32)(0u - (u32)offset);
    // The offset moves up two bits to make room for the anchor: -3 from the high edge becomes
    // 0xFFFFFFF5.
    return (u32)offset << 2 | (word >> 28 & 3);
}

i32 skin_coord_edge(u32 scaled, i32 low, i32 high)
{
    i32 at = 0;
    switch (scaled & 3) {
    case SKIN_ANCHOR_LOW: at = low; break;
    case SKIN_ANCHOR_HIGH: at = high; break;
    case SKIN_ANCHOR_MID: at = (low + high) >> 1; break;
    default: break;
    }
    // The signed shift brings back negative offsets: 0xFFFFFFF5 with high = 100 gives 97.
    return at + ((i32)scaled >> 2);
}

// The coordinate words must already have been through skin_coord_scale. out must not be the target
// itself, because left and top are written before right and bottom read the target.
void skin_piece_place(const SkinPiece* piece, const Rect* target, Rect* out)
{
    out->left = skin_coord_edge(piece->coords[0], target->left, target->right);
    out->top = skin_coord_edge(piece->coords[1], target->top, target->bottom);
    out->right = skin_coord_edge(piece->coords[2], target->left, target->right);
    out->bottom = skin_coord_edge(piece->coords[3], target->top, target->bottom);
    if (out->right < out->left) out->right = out->left;
    if (out->bottom < out->top) out->bottom = out->top;
}

u32 skin_table_colour(const u32* table, u32 k) { return k < table[0] ? table[k] : 0; }

u32 skin_palette_colour(const SkinPaletteEntry* entry, const u32* table)
{
    const u32 a = skin_table_colour(table, entry->a);
    // Without a blend the table's word is returned whole; the blend below fills only the low three
    // bytes.
    if (entry->weight == 0) return a;
    const u32 b = skin_table_colour(table, entry->b), w = entry->weight;
    u32 out = 0;
    for (int c = 0; c < 3; c++) {
        const u32 va = a >> (8 * c) & 0xFF, vb = b >> (8 * c) & 0xFF;
        // The 128 rounds to nearest: 0 towards 255 at weight 128 gives 32768 >> 8 = 128, and
        // weight 256 gives exactly b.
        out |= ((vb * w + va * (256 - w) + 128) >> 8) << (8 * c);
    }
    return out;
}
