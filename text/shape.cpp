// GSUB and GPOS lookups applied to the glyphs of one shaping run, and the
// runs of a layout's glyph mapping. Table data is read in place from the
// engine's copies, every read bounds-checked: a damaged subtable simply
// does not apply. A run has a budget of work (subtable attempts, rules
// tried, glyphs compared) and nested lookups have a depth limit, so lookups that call each other in a loop
// end; a run that runs out (or any error) keeps its unshaped glyphs.
#include "text/shape.h"

#include <cstring>
#include <vector>

#include "text/text_object.h"
#include "text/textlayout.h"
#include "text/ttint.h"
#include "text/ttlayout.h"

namespace {

// Handlers return this when a subtable took effect and 0 when it did not. Any other value is an
// error that stops the whole run, so the three outcomes must stay distinct.
constexpr ErrorCode k_applied = 259;
constexpr ErrorCode k_unsupported = 1630;
constexpr ErrorCode k_error_internal = 0xE0030002u;
// The most glyphs that may follow the first in a ligature. It sizes the position array in
// gsub_ligature, so the test there and the array must change together.
constexpr u32 k_max_components = 32;
constexpr u32 k_max_depth = 6;
// The limit for a rule's input, backtrack and lookahead counts alike. The input limit also keeps
// writes inside the position array of context().
constexpr u32 k_max_context = 64;

// The state of one run, handed to every handler. The items belong to the caller and their number
// never changes: a glyph swallowed by a ligature stays in place as 0xFFFF, so positions noted
// before a substitution remain valid after it.
struct ShapeBuffer {
    FontFace* face;
    const LayoutTables* table;
    const GdefTables* gdef;
    ShapeItem* items;
    u32 count;
    u32 parts; // 2 horizontal, 6 vertical
    // Shared by the GSUB and GPOS passes and by nested lookups, and never refilled within a run.
    u32 budget;
    u32 depth;
    bool gpos;
    // text_ot_shape_run compares this with the count it last saw to know when its mask of covered
    // features is stale.
    u32 changes; // glyphs substituted so far
};

// Bounds-checked big-endian reads of the table: out of range reads 0 and
// marks the reader bad.
struct Rd {
    const u8* t;
    u32 n;
    // Once set it stays set, so a handler may do several reads and test once before it acts on the
    // values.
    bool bad = false;
    // Offsets are 64-bit so that adding the length cannot wrap past the bounds test, even for an
    // offset near the top of 32 bits.
    u32 u16at(u64 at)
    {
        if (at + 2 > n) {
            bad = true;
            return 0;
        }
        return be16(t + at);
    }
    // Sign-extends the value, so 0xFFF6 reads as -10.
    i32 i16at(u64 at) { return (i16)u16at(at); }
    u32 u32at(u64 at)
    {
        if (at + 4 > n) {
            bad = true;
            return 0;
        }
        return be32(t + at);
    }
    // Also false when an earlier read went out of range, whatever this range is.
    bool has(u64 at, u64 len)
    {
        if (at + len > n) bad = true;
        return !bad;
    }
};

// Each handler call starts with a fresh reader, so a bad offset in one subtable does not spoil the
// next one tried.
Rd reader(const ShapeBuffer* b) { return {b->table->data, b->table->length}; }

// Must follow each change of an item's glyph. The record supplies the feature bits that select
// glyphs, the ready substitutes and the advance that mark placement subtracts, and the old one
// describes the replaced glyph.
void refresh(ShapeBuffer* b, ShapeItem& it)
{
    b->changes++;
    it.record = nullptr;
    if (it.glyph != 0xFFFF) ttlib_glyph_lookup(b->face, it.glyph, b->parts, &it.record);
}

// The GDEF class of a glyph: 1 base, 2 ligature, 3 mark, 4 component. It is 0 when the font has no
// class table, so such a font has no glyph that counts as a mark.
u32 gdef_class(const ShapeBuffer* b, u32 glyph)
{
    const GdefTables* g = b->gdef;
    if (!g || !g->glyph_classes) return 0;
    return otl_class(g->data, g->length, (u32)(g->glyph_classes - g->data), glyph);
}

// The class of a glyph the lookup keeps, or -1 when its flag skips it.
int keep(const ShapeBuffer* b, const LayoutLookup* l, const ShapeItem& it)
{
    // Removed glyphs are passed over by every lookup, which lets a later rule match across the gap
    // a ligature left.
    if (it.glyph == 0xFFFF) return -1;
    const u32 cls = gdef_class(b, it.glyph);
    const u32 flag = l->flag;
    if (flag & 0x000E) {
        // Bits 2, 4 and 8 of the flag skip bases, ligatures and marks. With flag 8 a ligature of
        // two letters still forms when an accent stands between them.
        if ((cls == 1 && (flag & 2)) || (cls == 2 && (flag & 4)) || (cls == 3 && (flag & 8))) return -1;
        return (int)cls;
    }
    if (flag & 0x0010) {
        const GdefTables* g = b->gdef;
        if (!g || !g->mark_sets) return -1;
        const u32 base = (u32)(g->mark_sets - g->data);
        Rd r = {g->data, g->length};
        if (l->mark_set >= r.u16at(base + 2)) return -1;
        const u32 cov = r.u32at(base + 4 + 4ull * l->mark_set);
        if (r.bad || !cov) return -1;
        return otl_coverage(g->data, g->length, base + cov, it.glyph) >= 0 ? (int)cls : -1;
    }
    // The high byte names a mark attachment class: flag 0x0200 keeps marks of class 2 and skips
    // other marks, while glyphs that are not marks pass. Without a class table a mark counts as
    // class 0 and is skipped.
    if (flag >= 0x0100 && cls == 3) {
        const GdefTables* g = b->gdef;
        const u32 mc = g && g->mark_classes ? otl_class(g->data, g->length, (u32)(g->mark_classes - g->data), it.glyph) : 0;
        if (mc != (flag >> 8)) return -1;
    }
    return (int)cls;
}

// The next (dir 1) or previous (dir -1) position from p that the lookup
// keeps; raw: every position, removed glyphs included. -1 when none.
i64 step(const ShapeBuffer* b, const LayoutLookup* l, i64 p, int dir, bool raw)
{
    // The position moves before the first test, so the start itself is never returned. It is
    // signed and 64-bit so that walking back from 0 gives -1 and ends the loop.
    for (p += dir; p >= 0 && p < (i64)b->count; p += dir)
        if (raw || keep(b, l, b->items[p]) >= 0) return p;
    return -1;
}

// The glyph's index in the coverage table, negative when it is not covered. The index then picks
// the glyph's entry in the subtable's arrays.
i32 coverage(ShapeBuffer* b, u32 offset, u32 glyph)
{
    return otl_coverage(b->table->data, b->table->length, offset, glyph);
}
u32 class_of(ShapeBuffer* b, u32 offset, u32 glyph) { return otl_class(b->table->data, b->table->length, offset, glyph); }

// The contract of a handler: `sub` is the subtable's offset in the table and `pos` the item to
// try. On k_applied `pos` holds the last item consumed, and the caller goes on after it.
typedef ErrorCode (*LookupHandler)(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos);
ErrorCode apply_lookup_at(ShapeBuffer* b, const LayoutLookup* l, u32* pos);

// ---- GSUB ----

ErrorCode gsub_single(ShapeBuffer* b, const LayoutLookup*, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& it = b->items[*pos];
    const u32 format = r.u16at(sub);
    const i32 index = coverage(b, sub + r.u16at(sub + 2), it.glyph);
    if (r.bad || index < 0) return 0;
    u32 to;
    // Format 1 adds one delta to each covered glyph modulo 65536, so negative deltas work
    // unsigned: glyph 10 with delta 0xFFFE becomes 8.
    if (format == 1) to = (it.glyph + r.u16at(sub + 4)) & 0xFFFF;
    else if (format == 2) {
        if ((u32)index >= r.u16at(sub + 4)) return 0;
        to = r.u16at(sub + 6 + 2ull * index);
    } else return 0;
    // 0xFFFF marks a removed item here, so a substitution that yields it is refused.
    if (r.bad || to == 0xFFFF) return 0;
    it.glyph = (u16)to;
    refresh(b, it);
    return k_applied;
}

// A sequence of one glyph replaces it; longer ones would give a character
// more than one glyph, which the layout's one glyph per character cannot
// hold, and are left unapplied.
ErrorCode gsub_multiple(ShapeBuffer* b, const LayoutLookup*, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& it = b->items[*pos];
    if (r.u16at(sub) != 1) return 0;
    const i32 index = coverage(b, sub + r.u16at(sub + 2), it.glyph);
    if (r.bad || index < 0 || (u32)index >= r.u16at(sub + 4)) return 0;
    const u32 seq = sub + r.u16at(sub + 6 + 2ull * index);
    if (r.u16at(seq) != 1) return 0;
    const u32 to = r.u16at(seq + 2);
    if (r.bad || to == 0xFFFF) return 0;
    it.glyph = (u16)to;
    refresh(b, it);
    return k_applied;
}

// Takes the first alternate of the glyph's set, as there is no input here to choose another. An
// empty set leaves the glyph alone.
ErrorCode gsub_alternate(ShapeBuffer* b, const LayoutLookup*, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& it = b->items[*pos];
    if (r.u16at(sub) != 1) return 0;
    const i32 index = coverage(b, sub + r.u16at(sub + 2), it.glyph);
    if (r.bad || index < 0 || (u32)index >= r.u16at(sub + 4)) return 0;
    const u32 set = sub + r.u16at(sub + 6 + 2ull * index);
    if (!r.u16at(set)) return 0;
    const u32 to = r.u16at(set + 2);
    if (r.bad || to == 0xFFFF) return 0;
    it.glyph = (u16)to;
    refresh(b, it);
    return k_applied;
}

// Tries the set's ligatures in table order and takes the first whose components all follow, which
// is why fonts list longer ones first. The first item becomes the ligature and the others are
// emptied in place. Marks the lookup skips between components stay where they are.
ErrorCode gsub_ligature(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& it = b->items[*pos];
    if (r.u16at(sub) != 1) return 0;
    const i32 index = coverage(b, sub + r.u16at(sub + 2), it.glyph);
    if (r.bad || index < 0 || (u32)index >= r.u16at(sub + 4)) return 0;
    const u32 set = sub + r.u16at(sub + 6 + 2ull * index);
    const u32 count = r.u16at(set);
    if (r.bad) return 0;
    for (u32 k = 0; k < count; k++) {
        // A set may repeat one long ligature thousands of times.
        if (!b->budget) return k_error_internal;
        b->budget--;
        const u32 lig = set + r.u16at(set + 2 + 2ull * k);
        const u32 to = r.u16at(lig), components = r.u16at(lig + 2);
        if (r.bad) return 0;
        // The component count includes the first glyph, so 0 is malformed, and one less than the
        // count must fit the position array behind its first entry.
        if (!components || components - 1 > k_max_components || to == 0xFFFF) continue;
        i64 at[k_max_components + 1];
        at[0] = *pos;
        u32 m = 1;
        // Component m is entry m - 1 of the list, since the list leaves out the first glyph: m = 1
        // reads the word at lig + 4.
        for (; m < components && b->budget; m++) {
            b->budget--;
            at[m] = step(b, l, at[m - 1], 1, false);
            if (at[m] < 0 || b->items[at[m]].glyph != r.u16at(lig + 4 + 2ull * (m - 1))) break;
        }
        // Tested before the match length, because the loop above also stops early when the budget
        // ends, and that must not pass for an ordinary mismatch.
        if (!b->budget) return k_error_internal;
        if (r.bad) return 0;
        if (m < components) continue;
        it.glyph = (u16)to;
        refresh(b, it);
        // Marks that combine into one mark are no ligature of letters. Their items get no
        // SHAPE_REMOVED, so gpos_mark does not count them as ligature components when it looks for
        // the component a later mark belongs to.
        const bool mark = gdef_class(b, to) == 3;
        if (!mark) it.flags |= SHAPE_LIGATURE;
        for (u32 c = 1; c < components; c++) {
            ShapeItem& x = b->items[at[c]];
            x.glyph = 0xFFFF;
            x.record = nullptr;
            x.state |= SHAPE_CONTINUES;
            if (!mark) {
                x.flags |= SHAPE_COMPONENT;
                x.state |= SHAPE_REMOVED;
            }
        }
        *pos = (u32)at[components - 1];
        return k_applied;
    }
    return 0;
}

// Applies the sequence lookup records of a matched rule at the matched
// positions, in order.
ErrorCode apply_records(ShapeBuffer* b, Rd& r, u32 records, u32 count, const i64* at, u32 matched, u32* pos)
{
    // At the limit the rule counts as not applied and the position is left as it was. This is not
    // an error, so the run goes on.
    if (b->depth >= k_max_depth) return 0;
    b->depth++;
    // A matched rule counts as applied even with no records, or when none of its nested lookups
    // does anything. Fonts use such rules as exceptions that keep later subtables from being
    // tried.
    ErrorCode result = k_applied;
    for (u32 k = 0; k < count; k++) {
        // A record is two words: the index within the matched input and the number of the lookup
        // to apply there.
        const u32 seq = r.u16at(records + 4ull * k), index = r.u16at(records + 4ull * k + 2);
        if (r.bad) break;
        // Records that point past the matched input or the lookup list are passed over, and the
        // rule's remaining records still run.
        if (seq >= matched || index >= b->table->lookups.size()) continue;
        // The nested lookup moves a copy of the position. Its advance is dropped, and the outer
        // position goes to the last matched input glyph below. If an earlier record emptied this
        // item, apply_lookup_at does nothing there.
        u32 p = (u32)at[seq];
        const ErrorCode e = apply_lookup_at(b, b->table->lookups[index], &p);
        if (e != 0 && e != k_applied) {
            result = e;
            break;
        }
    }
    // Reached from the error break as well, so the depth is balanced on each path that raised it.
    b->depth--;
    *pos = (u32)at[matched - 1];
    return result;
}

// Matches count further glyphs forward (dir 1, after at[0]) or backward
// (dir -1, before from) that the test accepts; their positions go to at.
template <class Test>
bool match(ShapeBuffer* b, const LayoutLookup* l, i64 from, int dir, u32 count, bool raw, i64* at, Test test)
{
    // The start is not compared. Index k counts away from it in either direction, which fits
    // backtrack lists, as they are stored nearest glyph first.
    i64 p = from;
    for (u32 k = 0; k < count; k++) {
        // Each glyph compared is work of the run's budget: rule sets may
        // repeat one long rule thousands of times.
        if (!b->budget) return false;
        b->budget--;
        p = step(b, l, p, dir, raw);
        if (p < 0 || !test(k, b->items[p].glyph)) return false;
        // Backtrack and lookahead pass null, since nested lookups act on input positions alone.
        if (at) at[k] = p;
    }
    return true;
}

// Context (GSUB 5, GPOS 7) and chaining context (GSUB 6, GPOS 8).
ErrorCode context(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos, bool chain)
{
    // Formats 1 and 2 hold sets of rules chosen by the first glyph, and format 3 is one rule with
    // a coverage table per position. The first rule that matches ends the search, and
    // apply_records does the changes.
    Rd r = reader(b);
    const u32 format = r.u16at(sub);
    const u32 glyph = b->items[*pos].glyph;
    i64 at[k_max_context];
    // The current glyph is input 0, so match() fills the array from its second entry.
    at[0] = *pos;
    if (format == 1 || format == 2) {
        const i32 index = coverage(b, sub + r.u16at(sub + 2), glyph);
        if (r.bad || index < 0) return 0;
        // Format 1 rules name glyphs and their sets are picked by coverage index. Format 2 rules
        // name classes and their sets are picked by the class of the first glyph.
        const bool classes = format == 2;
        u32 back_def = 0, in_def = 0, ahead_def = 0, sets_at;
        if (classes && chain) {
            back_def = sub + r.u16at(sub + 4);
            in_def = sub + r.u16at(sub + 6);
            ahead_def = sub + r.u16at(sub + 8);
            sets_at = sub + 10;
        } else if (classes) {
            in_def = sub + r.u16at(sub + 4);
            sets_at = sub + 6;
        } else sets_at = sub + 4;
        const u32 key = classes ? class_of(b, in_def, glyph) : (u32)index;
        if (key >= r.u16at(sets_at)) return 0;
        const u32 set_off = r.u16at(sets_at + 2 + 2ull * key);
        // A zero offset is a legal entry for a class that starts no rule.
        if (r.bad || !set_off) return 0;
        const u32 set = sub + set_off;
        const u32 rules = r.u16at(set);
        // Rules of glyphs compare neighbours without skipping unless the
        // lookup flag asks to skip.
        const bool raw = !classes && l->flag == 0;
        for (u32 k = 0; k < rules && !r.bad; k++) {
            // A match that ran out of budget returned false and continued the loop. With further
            // rules left, the shortage becomes an error here.
            if (!b->budget) return k_error_internal;
            b->budget--;
            u32 rule = set + r.u16at(set + 2 + 2ull * k);
            u32 back = 0, back_at = 0, ahead = 0, ahead_at = 0;
            if (chain) {
                back = r.u16at(rule);
                back_at = rule + 2;
                // Moves past the backtrack list, so that from here `rule` points at the input
                // count in both kinds of rule.
                rule = back_at + 2 * back;
            }
            const u32 input = r.u16at(rule);
            const u32 input_at = rule + 2;
            u32 next;
            if (chain) {
                // The input list leaves out the first glyph. With 1 backtrack, 2 input and 1
                // lookahead glyph, a rule at R has its input count at R + 4, the lookahead count
                // at R + 8, the record count at R + 12 and the records from R + 14.
                ahead = r.u16at(input_at + 2ull * (input ? input - 1 : 0));
                ahead_at = input_at + 2 * (input ? input - 1 : 0) + 2;
                next = ahead_at + 2 * ahead;
            } else next = input_at + 2;
            const u32 records_count = chain ? r.u16at(next) : r.u16at(rule + 2);
            // Without chaining the record count stands before the glyph list: for 3 input glyphs
            // at rule R the count is at R + 2, the list at R + 4 and the records at R + 8.
            const u32 records = chain ? next + 2 : input_at + 2 + 2 * (input ? input - 1 : 0);
            const u32 in_seq = chain ? input_at : input_at + 2;
            // An input count of 0 is rejected only here, so the offsets above treat it as an empty
            // list to avoid wrapping below zero. A rule that is too long is passed over and the
            // next one tried.
            if (r.bad || !input || input > k_max_context || back > k_max_context || ahead > k_max_context) continue;
            auto in_test = [&](u32 n, u32 g) {
                // Index 0 is the second input glyph; the first was settled by the coverage and by
                // the choice of the set.
                const u32 want = r.u16at(in_seq + 2ull * n);
                return classes ? class_of(b, in_def, g) == want : g == want;
            };
            if (!match(b, l, *pos, 1, input - 1, raw, at + 1, in_test)) continue;
            if (chain) {
                auto back_test = [&](u32 n, u32 g) {
                    const u32 want = r.u16at(back_at + 2ull * n);
                    return classes ? class_of(b, back_def, g) == want : g == want;
                };
                if (!match(b, l, *pos, -1, back, raw, nullptr, back_test)) continue;
                auto ahead_test = [&](u32 n, u32 g) {
                    const u32 want = r.u16at(ahead_at + 2ull * n);
                    return classes ? class_of(b, ahead_def, g) == want : g == want;
                };
                // Lookahead starts after the last matched input glyph, which can lie well beyond
                // *pos + input - 1 when glyphs were skipped.
                if (!match(b, l, at[input - 1], 1, ahead, raw, nullptr, ahead_test)) continue;
            }
            if (r.bad) return 0;
            return apply_records(b, r, records, records_count, at, input, pos);
        }
        return 0;
    }
    if (format != 3) return 0;
    u32 back = 0, back_at = 0, input, input_at, ahead = 0, ahead_at = 0, records_count, records;
    if (chain) {
        // Chained format 3 stores three lists of coverage offsets, for backtrack, input and
        // lookahead, each after its own count, then the records. Here the input list does include
        // the first glyph.
        back = r.u16at(sub + 2);
        back_at = sub + 4;
        input = r.u16at(back_at + 2ull * back);
        input_at = back_at + 2 * back + 2;
        ahead = r.u16at(input_at + 2ull * input);
        ahead_at = input_at + 2 * input + 2;
        records_count = r.u16at(ahead_at + 2ull * ahead);
        records = ahead_at + 2 * ahead + 2;
    } else {
        input = r.u16at(sub + 2);
        records_count = r.u16at(sub + 4);
        input_at = sub + 6;
        records = input_at + 2 * input;
    }
    if (r.bad || !input || input > k_max_context || back > k_max_context || ahead > k_max_context) return 0;
    // The first input table tests the current glyph, and match() below starts with the second
    // table at input_at + 2.
    if (coverage(b, sub + r.u16at(input_at), glyph) < 0) return 0;
    auto cov_test = [&](u32 list) {
        // `list` is captured by value because it is a parameter of cov_test and is gone by the
        // time match() calls the returned test.
        return [&, list](u32 n, u32 g) { return coverage(b, sub + r.u16at(list + 2ull * n), g) >= 0; };
    };
    const bool matched = match(b, l, *pos, 1, input - 1, false, at + 1, cov_test(input_at + 2)) &&
                         (!chain || (match(b, l, *pos, -1, back, false, nullptr, cov_test(back_at)) &&
                                     match(b, l, at[input - 1], 1, ahead, false, nullptr, cov_test(ahead_at))));
    // Separates a match cut short by the budget from a plain mismatch, which both came back as
    // false.
    if (!b->budget) return k_error_internal;
    if (!matched) return 0;
    if (r.bad) return 0;
    return apply_records(b, r, records, records_count, at, input, pos);
}

ErrorCode ot_context(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos) { return context(b, l, sub, pos, false); }
ErrorCode ot_chain(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos) { return context(b, l, sub, pos, true); }
// For lookup types the shaper does not carry out: the lookup is passed over and the run goes on.
ErrorCode ot_nothing(ShapeBuffer*, const LayoutLookup*, u32, u32*) { return 0; }
// Type 0 does not exist in the format. Unlike an unhandled type it is an error, so the whole run
// keeps its mapped glyphs.
ErrorCode ot_type0(ShapeBuffer*, const LayoutLookup*, u32, u32*) { return k_unsupported; }

// ---- GPOS ----

// Adds a value record at `at` of the format to the item.
void add_value(Rd& r, u32 format, u64 at, ShapeItem& it)
{
    // Several lookups may adjust one glyph, so the sum is held to the 16-bit range: 32000 plus
    // 1000 gives 32767 instead of wrapping to a negative value.
    auto sum = [](i16 v, i32 d) {
        const i32 s = v + d;
        return (i16)(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
    };
    // A value record holds words just for the bits set in its format, in this order, so each one
    // read moves the offset. With format 5 the x placement is the first word and the x advance the
    // second.
    if (format & 1) it.x_place = sum(it.x_place, r.i16at(at)), at += 2;
    if (format & 2) it.y_place = sum(it.y_place, r.i16at(at)), at += 2;
    if (format & 4) it.x_adv = sum(it.x_adv, r.i16at(at)), at += 2;
    if (format & 8) it.y_adv = sum(it.y_adv, r.i16at(at));
}

ErrorCode gpos_single(ShapeBuffer* b, const LayoutLookup*, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& it = b->items[*pos];
    const u32 format = r.u16at(sub), vf = r.u16at(sub + 4);
    const i32 index = coverage(b, sub + r.u16at(sub + 2), it.glyph);
    if (r.bad || index < 0) return 0;
    u64 at;
    // Format 1 has one value for all covered glyphs. Format 2 has one per coverage index: with
    // 4-byte records, index 3 lies 12 bytes after the start of the array.
    if (format == 1) at = sub + 6;
    else if (format == 2) {
        if ((u32)index >= r.u16at(sub + 6)) return 0;
        at = sub + 8 + (u64)otl_valuerecord_size(vf) * index;
    } else return 0;
    // The whole record is checked before the item is touched, so a cut record cannot leave half of
    // its values applied.
    if (!r.has(at, otl_valuerecord_size(vf))) return 0;
    add_value(r, vf, at, it);
    return k_applied;
}

ErrorCode gpos_pair(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos)
{
    Rd r = reader(b);
    ShapeItem& first = b->items[*pos];
    const u32 format = r.u16at(sub), vf1 = r.u16at(sub + 4), vf2 = r.u16at(sub + 6);
    const i32 index = coverage(b, sub + r.u16at(sub + 2), first.glyph);
    if (r.bad || index < 0) return 0;
    // The partner is the next glyph the lookup keeps, so with marks skipped two letters still kern
    // across an accent.
    const i64 second_at = step(b, l, *pos, 1, false);
    if (second_at < 0) return 0;
    ShapeItem& second = b->items[second_at];
    const u32 s1 = otl_valuerecord_size(vf1), s2 = otl_valuerecord_size(vf2);
    u64 at;
    if (format == 1) {
        if ((u32)index >= r.u16at(sub + 8)) return 0;
        const u32 set = sub + r.u16at(sub + 10 + 2ull * index);
        // A pair record is the second glyph's number followed by both value records. Values of 2
        // and 0 bytes make a record of 4 bytes.
        const u32 count = r.u16at(set), size = 2 + s1 + s2;
        if (r.bad || !r.has(set + 2, (u64)count * size)) return 0;
        u32 lo = 0, hi = count;
        // 0 stands for "not found". A real record lies beyond the set's start and so can never
        // have that offset.
        at = 0;
        // Pair records are sorted by second glyph, as the format requires, so the search halves
        // the range and large kerning sets stay cheap.
        while (lo < hi) {
            const u32 mid = (lo + hi) / 2;
            const u32 g = r.u16at(set + 2 + (u64)mid * size);
            if (g == second.glyph) {
                at = set + 2 + (u64)mid * size + 2;
                break;
            }
            if (g < second.glyph) lo = mid + 1;
            else hi = mid;
        }
        if (!at) return 0;
    } else if (format == 2) {
        const u32 c1 = class_of(b, sub + r.u16at(sub + 8), first.glyph);
        const u32 c2 = class_of(b, sub + r.u16at(sub + 10), second.glyph);
        const u32 n1 = r.u16at(sub + 12), n2 = r.u16at(sub + 14);
        if (r.bad || c1 >= n1 || c2 >= n2) return 0;
        // The values form a table with a row per first class and a column per second class: with
        // n2 = 4, classes 2 and 3 pick record 2 * 4 + 3 = 11.
        at = sub + 16 + ((u64)c1 * n2 + c2) * (s1 + s2);
    } else return 0;
    if (!r.has(at, s1 + s2)) return 0;
    add_value(r, vf1, at, first);
    add_value(r, vf2, at + s1, second);
    // A second glyph with a value format of its own is consumed by this pair. Otherwise the
    // position stays on the first glyph, so the second can open the next pair: in "AVA" both A-V
    // and V-A are kerned.
    if (vf2) *pos = (u32)second_at;
    return k_applied;
}

// An anchor is a format word followed by x and y. The extra data of formats 2 and 3 is not read,
// so the plain design coordinates are used.
bool anchor(Rd& r, u64 at, i32* x, i32* y)
{
    *x = r.i16at(at + 2);
    *y = r.i16at(at + 4);
    return !r.bad;
}

// Places the mark at `pos` on the glyph at `base` by their anchors.
void attach(ShapeBuffer* b, u32 pos, i64 base, i32 mx, i32 my, i32 bx, i32 by)
{
    ShapeItem& mark = b->items[pos];
    const ShapeItem& bs = b->items[base];
    // The mark is drawn from its own pen position: take back the advances
    // between the base's origin and it (unless right to left).
    i32 between = 0;
    // Example: a base 600 wide with its anchor at x 300, and a mark anchor at x 50 right behind
    // it, give a placement of 300 - 50 - 600 = -350.
    if (!(bs.state & SHAPE_ODD))
        for (i64 k = base; k < pos; k++) {
            const ShapeItem& x = b->items[k];
            // Items emptied by a ligature have no record and add nothing but their own adjustment.
            between += (x.record ? x.record->advance_width : 0) + x.x_adv;
        }
    auto clamp = [](i32 v) { return (i16)(v > 32767 ? 32767 : v < -32768 ? -32768 : v); };
    // The placement is set, not added to. The base's own placement is included, so a mark set on
    // another mark follows that mark to where it was moved.
    mark.x_place = clamp(bx - mx - between + bs.x_place);
    mark.y_place = clamp(by - my + bs.y_place);
}

// Mark to base (kind 4), to ligature (5) and to mark (6).
ErrorCode gpos_mark(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos, u32 kind)
{
    // The three kinds share one header: mark coverage, base coverage, class count, mark array and
    // base array. They differ in which earlier glyph may serve as the base and, for ligatures, in
    // how its anchor is found.
    Rd r = reader(b);
    const ShapeItem& m = b->items[*pos];
    if (r.u16at(sub) != 1) return 0;
    const u32 mark_cov = sub + r.u16at(sub + 2), base_cov = sub + r.u16at(sub + 4);
    const u32 classes = r.u16at(sub + 6), marks = sub + r.u16at(sub + 8), bases = sub + r.u16at(sub + 10);
    const i32 mi = coverage(b, mark_cov, m.glyph);
    if (r.bad || mi < 0 || (u32)mi >= r.u16at(marks)) return 0;
    // A mark record is a class and an anchor offset. The class later picks the column of the
    // base's anchors, so it must be below the class count.
    const u32 mclass = r.u16at(marks + 2 + 4ull * mi);
    const u32 manchor = r.u16at(marks + 2 + 4ull * mi + 2);
    if (r.bad || mclass >= classes || !manchor) return 0;
    i64 base = -1;
    u32 components = 0;
    for (i64 p = (i64)*pos - 1; p >= 0; p--) {
        const ShapeItem& x = b->items[p];
        if (x.glyph == 0xFFFF) {
            // Counts the ligature components between the ligature glyph and the mark, which tells
            // the letter the mark was typed after. For an "fi" ligature, a mark right after the f
            // sees 0 and one after the i sees 1.
            if (x.state & SHAPE_REMOVED) components++;
            if (kind == 6) return 0;
            continue;
        }
        const int cls = keep(b, l, x);
        if (cls < 0) continue;
        if (kind == 6) {
            // Mark to mark attaches to the nearest kept glyph before it and gives up when that
            // glyph is not a mark.
            if (cls != 3) return 0;
            base = p;
            break;
        }
        if (cls == 1 || cls == 2 || cls == 0 || cls == 4) {
            base = p;
            break;
        }
        if (cls == 3) {
            const i32 xi = coverage(b, mark_cov, x.glyph);
            if (xi >= 0 && (u32)xi < r.u16at(marks) && r.u16at(marks + 2 + 4ull * xi) == mclass) return 0;
            continue;
        }
        return 0;
    }
    if (base < 0) return 0;
    const i32 bi = coverage(b, base_cov, b->items[base].glyph);
    if (bi < 0 || (u32)bi >= r.u16at(bases)) return 0;
    u64 banchor;
    if (kind == 5) {
        const u32 attach_at = bases + r.u16at(bases + 2 + 2ull * bi);
        const u32 count = r.u16at(attach_at);
        if (!count) return 0;
        // The count of components passed is held to the last one the font describes: with 2
        // components, a count of 3 uses component 1.
        const u32 c = components < count ? components : count - 1;
        // Each component has one offset per mark class. With 2 classes, component 1 and mark class
        // 1 pick entry 3, the word 6 bytes after the start of the list.
        const u32 off = r.u16at(attach_at + 2 + ((u64)c * classes + mclass) * 2);
        if (!off) return 0;
        banchor = attach_at + off;
    } else {
        const u32 off = r.u16at(bases + 2 + ((u64)bi * classes + mclass) * 2);
        // A zero offset means this base has no anchor for the mark's class, so the mark stays
        // where it is.
        if (!off) return 0;
        banchor = bases + off;
    }
    i32 mx, my, bx, by;
    // Both anchors are read before anything moves, so a damaged one leaves the mark untouched.
    if (!anchor(r, marks + manchor, &mx, &my) || !anchor(r, banchor, &bx, &by)) return 0;
    attach(b, *pos, base, mx, my, bx, by);
    return k_applied;
}

ErrorCode gpos_mark_base(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos) { return gpos_mark(b, l, sub, pos, 4); }
ErrorCode gpos_mark_lig(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos) { return gpos_mark(b, l, sub, pos, 5); }
ErrorCode gpos_mark_mark(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos) { return gpos_mark(b, l, sub, pos, 6); }

// Declared ahead because the handler tables name it, while its body goes through handler_of, which
// reads those tables.
ErrorCode extension(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos);

// Lookup handlers by type: GSUB 0-8, GPOS 0-9.
constexpr LookupHandler k_gsub_lookups[9] = {ot_type0,   gsub_single, gsub_multiple, gsub_alternate, gsub_ligature,
                                             ot_context, ot_chain,    extension,     ot_nothing};
// The index is the lookup type in the font. Type 3, cursive attachment, is passed over, as is type
// 8 in the GSUB table.
constexpr LookupHandler k_gpos_lookups[10] = {ot_type0,       gpos_single,   gpos_pair,      ot_nothing, gpos_mark_base,
                                              gpos_mark_lig,  gpos_mark_mark, ot_context,    ot_chain,   extension};

// Types past the end of a table do nothing, so a type read from the font never indexes outside it.
LookupHandler handler_of(const ShapeBuffer* b, u32 type)
{
    if (b->gpos) return type < 10 ? k_gpos_lookups[type] : ot_nothing;
    return type < 9 ? k_gsub_lookups[type] : ot_nothing;
}

ErrorCode extension(ShapeBuffer* b, const LayoutLookup* l, u32 sub, u32* pos)
{
    Rd r = reader(b);
    if (r.u16at(sub) != 1) return 0;
    const u32 type = r.u16at(sub + 2);
    // An extension subtable names the real type and a 32-bit offset from its own start. The sum is
    // kept in 64 bits so that it cannot wrap before the length test.
    const u64 at = (u64)sub + r.u32at(sub + 4);
    const u32 ext = b->gpos ? 9 : 7;
    // The real type must be below the extension type, so an extension can never lead to another
    // one and this call cannot recurse through itself.
    if (r.bad || type == 0 || type >= ext || at >= b->table->length) return 0;
    return handler_of(b, type)(b, l, (u32)at, pos);
}

// Tries the lookup's subtables at the position; the first that applies
// ends the attempt.
ErrorCode apply_lookup_at(ShapeBuffer* b, const LayoutLookup* l, u32* pos)
{
    // Nested lookups come in here as well, with positions an earlier record may have emptied.
    if (*pos >= b->count || b->items[*pos].glyph == 0xFFFF) return 0;
    if (keep(b, l, b->items[*pos]) < 0) return 0;
    const LookupHandler h = handler_of(b, l->type);
    for (u32 k = 0; k < l->subtable_count; k++) {
        if (!b->budget) return k_error_internal;
        b->budget--;
        // Each subtable works on a copy, so one that does not apply cannot move the caller's
        // position.
        u32 p = *pos;
        const ErrorCode e = h(b, l, l->offset + be16(l->subtables + 2 * k), &p);
        if (e == k_applied) {
            *pos = p;
            return e;
        }
        if (e) return e;
    }
    return 0;
}

// ---- Features ----

bool select_bit(ShapeBuffer* b, u32 bit, int form)
{
    // Marks the items whose glyph the feature covers, with `form` limiting them to one joining
    // form (-1 for no limit). The others lose the mark, so nothing is left over from the feature
    // before. False lets the caller skip the lookups altogether.
    bool any = false;
    for (u32 i = 0; i < b->count; i++) {
        ShapeItem& it = b->items[i];
        const bool on = it.record && ((it.record->features >> bit) & 1) &&
                        (form < 0 || (u32)((it.state >> SHAPE_FORM_SHIFT) & 3) == (u32)form);
        it.state = (u8)(on ? it.state | SHAPE_SELECTED : it.state & ~SHAPE_SELECTED);
        any |= on;
    }
    return any;
}

ErrorCode run_lookups(ShapeBuffer* b, const FeatureStep& s)
{
    // Each lookup crosses the whole run before the next one starts, so later lookups see the
    // glyphs earlier ones produced.
    for (const LayoutFeatureRef& ref : s.lookups->lookups) {
        for (u32 p = 0; p < b->count; p++) {
            // The selection decides only where a lookup may start. Neighbours that a ligature or
            // context rule matches need not be selected.
            if (!(b->items[p].state & SHAPE_SELECTED)) continue;
            u32 at = p;
            const ErrorCode e = apply_lookup_at(b, ref.lookup, &at);
            // Continues after the last glyph consumed, so a substitution's own output is not fed
            // to the same lookup again.
            if (e == k_applied) p = at;
            else if (e) return e;
        }
    }
    return 0;
}

ErrorCode plain_feature(ShapeBuffer* b, const FeatureStep& s)
{
    // GSUB and GPOS features share one mask in the glyph record, with the GPOS ones starting at
    // OTL_GPOS_BIT.
    const u32 bit = b->gpos ? OTL_GPOS_BIT + s.feature : s.feature;
    if (!select_bit(b, bit, -1)) return 0;
    return run_lookups(b, s);
}

ErrorCode form_feature(ShapeBuffer* b, const FeatureStep& s)
{
    // The numbers are the form values that joining_forms stores in the items' state, so both
    // places must agree.
    const int form = s.feature == OTL_GSUB_INIT ? 1 : s.feature == OTL_GSUB_FINA ? 2 : 3;
    const int slot = form; // slots 1 initial, 2 final, 3 medial
    // For a step marked single the replacement already stands in the glyph's record, so no lookup
    // is run. A 0 there means no substitute and the glyph stays.
    if (s.single) {
        for (u32 i = 0; i < b->count; i++) {
            ShapeItem& it = b->items[i];
            if (!it.record || (int)((it.state >> SHAPE_FORM_SHIFT) & 3) != form) continue;
            if (!((it.record->features >> s.feature) & 1)) continue;
            if (const u16 to = it.record->substitutes[slot]) {
                it.glyph = to;
                refresh(b, it);
            }
        }
        return 0;
    }
    if (!select_bit(b, s.feature, form)) return 0;
    return run_lookups(b, s);
}

bool vert_candidate(const ShapeItem& it)
{
    return it.record && !it.hinv && (it.props >> SHAPE_ORIENT_SHIFT & 1); // upright orientations
}

ErrorCode vert_feature(ShapeBuffer* b, const FeatureStep& s)
{
    // The vertical bit of `parts` is absent in horizontal runs, so the feature does nothing there.
    if (!(b->parts & 4)) return 0;
    if (s.single) {
        for (u32 i = 0; i < b->count; i++) {
            ShapeItem& it = b->items[i];
            if (!vert_candidate(it) || !((it.record->features >> s.feature) & 1)) continue;
            if (const u16 to = it.record->substitutes[0]) {
                it.glyph = to;
                refresh(b, it);
            }
        }
        return 0;
    }
    bool any = false;
    // Works as select_bit does, but also requires an upright glyph outside a
    // horizontal-in-vertical group, so sideways and grouped glyphs keep their horizontal shapes.
    for (u32 i = 0; i < b->count; i++) {
        ShapeItem& it = b->items[i];
        const bool on = vert_candidate(it) && ((it.record->features >> s.feature) & 1);
        it.state = (u8)(on ? it.state | SHAPE_SELECTED : it.state & ~SHAPE_SELECTED);
        any |= on;
    }
    return any ? run_lookups(b, s) : 0;
}

typedef ErrorCode (*FeatureHandler)(ShapeBuffer* b, const FeatureStep& s);
FeatureHandler feature_handler(bool gpos, u8 feature)
{
    // Tested first because the comparisons below are with GSUB feature numbers, which mean nothing
    // for a GPOS step.
    if (gpos) return plain_feature;
    if (feature == OTL_GSUB_FINA || feature == OTL_GSUB_INIT || feature == OTL_GSUB_MEDI) return form_feature;
    if (feature == OTL_GSUB_VERT) return vert_feature;
    return plain_feature;
}

// Joining forms from the items' joining types: 1 left-joining, 2
// right-joining, 3 dual-joining, 4 transparent.
void joining_forms(ShapeItem* items, u32 count)
{
    auto type = [&](u32 i) { return (items[i].props >> SHAPE_JOIN_SHIFT) & 7; };
    std::vector<u8> prev(count, 0), next(count, 0);
    i64 last = -1;
    for (u32 i = 0; i < count; i++) {
        const u32 t = type(i);
        // Transparent marks and removed glyphs do not become `last`, so a vowel sign between two
        // letters does not break their joining.
        if (t == 4 || items[i].glyph == 0xFFFF) continue;
        // A letter joins backwards when it and the nearest letter before it both allow it. For
        // beh, alef, beh (types 3, 2, 3) the alef joins the first beh, but the last beh finds an
        // alef that does not join onwards: the forms are initial, final and none.
        if ((t == 2 || t == 3) && last >= 0 && (type((u32)last) == 1 || type((u32)last) == 3)) prev[i] = 1;
        last = i;
    }
    last = -1;
    for (i64 i = (i64)count - 1; i >= 0; i--) {
        const u32 t = type((u32)i);
        if (t == 4 || items[i].glyph == 0xFFFF) continue;
        if ((t == 1 || t == 3) && last >= 0 && (type((u32)last) == 2 || type((u32)last) == 3)) next[i] = 1;
        last = i;
    }
    for (u32 i = 0; i < count; i++) {
        const u32 form = prev[i] && next[i] ? 3 : prev[i] ? 2 : next[i] ? 1 : 0;
        // Replaces just the two form bits. Form 0 is an isolated letter or a character that does
        // not join, and no form feature selects it.
        items[i].state = (u8)((items[i].state & ~(3u << SHAPE_FORM_SHIFT)) | form << SHAPE_FORM_SHIFT);
    }
}

// Joining types of the Arabic letters and marks (U+0600-06FF and the
// supplement U+0750-077F, as Unicode's ArabicShaping gives them; join
// causing ones, tatweel and ZWJ, as dual-joining); every other character
// does not join.
u32 joining_type(u32 c)
{
    if (c == 0x200D) return 3;
    if (c < 0x0610 || c > 0x077F) return 0;
    // First and last character and the joining type. A character in a gap, such as U+0621, falls
    // through to 0 and does not join.
    static constexpr u16 ranges[][3] = {
        {0x0610, 0x061A, 4}, {0x061C, 0x061C, 4}, {0x0620, 0x0620, 3}, {0x0622, 0x0625, 2}, {0x0626, 0x0626, 3},
        {0x0627, 0x0627, 2}, {0x0628, 0x0628, 3}, {0x0629, 0x0629, 2}, {0x062A, 0x062E, 3}, {0x062F, 0x0632, 2},
        {0x0633, 0x0647, 3}, {0x0648, 0x0648, 2}, {0x0649, 0x064A, 3}, {0x064B, 0x065F, 4}, {0x066E, 0x066F, 3},
        {0x0670, 0x0670, 4}, {0x0671, 0x0673, 2}, {0x0675, 0x0677, 2}, {0x0678, 0x0687, 3}, {0x0688, 0x0699, 2},
        {0x069A, 0x06BF, 3}, {0x06C0, 0x06C0, 2}, {0x06C1, 0x06C2, 3}, {0x06C3, 0x06CB, 2}, {0x06CC, 0x06CC, 3},
        {0x06CD, 0x06CD, 2}, {0x06CE, 0x06CE, 3}, {0x06CF, 0x06CF, 2}, {0x06D0, 0x06D1, 3}, {0x06D2, 0x06D3, 2},
        {0x06D5, 0x06D5, 2}, {0x06D6, 0x06DC, 4}, {0x06DF, 0x06E4, 4}, {0x06E7, 0x06E8, 4}, {0x06EA, 0x06ED, 4},
        {0x06EE, 0x06EF, 2}, {0x06FA, 0x06FC, 3}, {0x06FF, 0x06FF, 3}, {0x0750, 0x0758, 3}, {0x0759, 0x075B, 2},
        {0x075C, 0x076A, 3}, {0x076B, 0x076C, 2}, {0x076D, 0x0770, 3}, {0x0771, 0x0771, 2}, {0x0772, 0x0772, 3},
        {0x0773, 0x0774, 2}, {0x0775, 0x0777, 3}, {0x0778, 0x0779, 2}, {0x077A, 0x077F, 3},
    };
    for (const auto& r : ranges)
        if (c >= r[0] && c <= r[1]) return r[2];
    return 0;
}

} // namespace

// The number of the character's script, or 0 for one that no script here claims, such as digits
// and punctuation. The caller lets those join whatever run surrounds them.
u32 text_script_of(u32 c)
{
    struct Range {
        u32 lo, hi;
        const char* tag;
    };
    static constexpr Range ranges[] = {
        {0x41, 0x5A, "latn"},      {0x61, 0x7A, "latn"},      {0xC0, 0x24F, "latn"},     {0x1E00, 0x1EFF, "latn"},
        {0xFB00, 0xFB06, "latn"},  {0x370, 0x3FF, "grek"},    {0x1F00, 0x1FFF, "grek"},  {0x400, 0x52F, "cyrl"},
        {0x530, 0x58F, "armn"},    {0x590, 0x5FF, "hebr"},    {0xFB1D, 0xFB4F, "hebr"},  {0x600, 0x6FF, "arab"},
        {0x750, 0x77F, "arab"},    {0xFB50, 0xFDFF, "arab"},  {0xFE70, 0xFEFF, "arab"},  {0x700, 0x74F, "syrc"},
        {0x900, 0x97F, "deva"},    {0xE00, 0xE7F, "thai"},    {0xE80, 0xEFF, "lao "},    {0x10A0, 0x10FF, "geor"},
        {0x1100, 0x11FF, "hang"},  {0x3040, 0x30FF, "kana"},  {0x31F0, 0x31FF, "kana"},  {0x3130, 0x318F, "hang"},
        {0x3400, 0x4DBF, "hani"},  {0x4E00, 0x9FFF, "hani"},  {0xAC00, 0xD7AF, "hang"},  {0xF900, 0xFAFF, "hani"},
        {0xFF66, 0xFF9F, "kana"},  {0x20000, 0x3FFFF, "hani"},
    };
    if (c < 0x80) {
        // Looked up once and kept, since plain Latin text asks for it on nearly every character.
        // Setting bit 0x20 folds capitals onto small letters for the range test.
        static const u32 latn = otl_script_number(TT_TAG('l', 'a', 't', 'n'));
        return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ? latn : 0;
    }
    for (const Range& r : ranges)
        if (c >= r.lo && c <= r.hi) return otl_script_number(TT_TAG(r.tag[0], r.tag[1], r.tag[2], r.tag[3]));
    return 0;
}

ErrorCode text_ot_shape_run(FontFace* face, u32 script, bool vertical, ShapeItem* items, u32 count)
{
    // Shapes the items in place. On any error they end up as they were passed in, so the caller
    // may ignore a failed run and keep its mapped glyphs.
    if (!face || !count) return 0;
    ShapeBuffer b = {face, nullptr, ttlib_gdef(face), items, count, vertical ? 6u : 2u, 0, 0, false, 0};
    // Enough for every covered glyph to try many lookups; a damaged table
    // whose lookups call each other runs out and the run stays unshaped.
    b.budget = 4096 + 512 * count;
    // The features any glyph of the run is covered by: the others are
    // passed over without a look at the items.
    auto features_of = [&] {
        u64 f = 0;
        for (u32 i = 0; i < count; i++)
            if (items[i].record) f |= items[i].record->features;
        return f;
    };
    u64 covered = features_of();
    // Returns before the copy below is made, so runs that no feature touches cost little.
    if (!covered) return 0;
    u32 seen = 0;
    // The glyphs as mapped, for a run that fails (kept between runs: the
    // layout shapes many short runs).
    static thread_local std::vector<ShapeItem> saved;
    try {
        saved.assign(items, items + count);
    } catch (...) {
        return 0xE0030001u;
    }
    ErrorCode e = 0;
    // Substitution runs to its end before positioning, because kerning and anchors belong to the
    // final glyphs.
    for (int pass = 0; pass < 2 && !e; pass++) {
        b.gpos = pass == 1;
        b.table = ttlib_layout_tables(face, b.gpos);
        // A face may carry just one of the two tables, so a missing one skips its pass and not the
        // run.
        if (!b.table) continue;
        const FeatureStep* steps = nullptr;
        u32 n = 0;
        const u32 flags = b.gpos ? ttlib_gpos_langsys(face, script, 0, &steps, &n)
                                 : ttlib_gsub_langsys(face, script, 0, &steps, &n);
        if (!n) continue;
        // Forms are set before any feature runs, since the initial, final and medial features
        // select by them.
        if (!b.gpos && (flags & 1)) joining_forms(items, count);
        for (u32 k = 0; k < n && !e; k++) {
            // A substitution brings in glyphs that other features may cover.
            if (b.changes != seen) {
                covered = features_of();
                seen = b.changes;
            }
            const u32 bit = b.gpos ? OTL_GPOS_BIT + steps[k].feature : steps[k].feature;
            // The mask may still hold bits of glyphs that are gone, which costs a needless pass at
            // most. It is rebuilt after each step that substituted something, so new glyphs are
            // not missed.
            if (!((covered >> bit) & 1)) continue;
            e = feature_handler(b.gpos, steps[k].feature)(&b, steps[k]);
        }
    }
    for (u32 i = 0; i < count; i++) items[i].state &= ~SHAPE_SELECTED;
    // Undoes both passes: an error during positioning also takes back the substitutions that had
    // succeeded.
    if (e) std::memcpy(items, saved.data(), sizeof(ShapeItem) * count);
    return e;
}

namespace {

// What the shaper reads of a text: its UTF-16 units and each unit's slot
// of a style table (a text object, or a ruby's reading with the table of
// its text).
struct ShapeText {
    // Borrowed pointers with the same member names as a TextObject, so the templates below take
    // either one.
    const wchar_t* content;
    u32 content_length;
    const u16* slots;
    const TextCharStyle* styles;
    u32 style_count;
};

// Two styles of the table that set a run alike.
template <typename Src>
bool same_run_style(const Src* t, u32 a, u32 b)
{
    if (a == b || !t->styles) return true;
    // Another colour is another run too: a ligature across a colour change
    // would draw all of it in its first letter's colour.
    TextCharStyle x = t->styles[a], y = t->styles[b];
    // These two fields are bookkeeping of the style table and not part of the look. They are
    // cleared in copies so that the byte comparison sees only what affects the drawing.
    x.kind = y.kind = 0;
    x.refs = y.refs = 0;
    return std::memcmp(&x, &y, sizeof x) == 0;
}

template <typename Src>
u32 code_point(const Src* t, u32 i)
{
    // Joins a surrogate pair, so D83D DE00 gives U+1F600. A lone half is returned as it stands,
    // and a high half at the end of the text does not read past it.
    u32 c = t->content[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < t->content_length && t->content[i + 1] >= 0xDC00 &&
        t->content[i + 1] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (t->content[i + 1] - 0xDC00);
    return c;
}

// The glyph's metrics after a substitution changed it.
void remeasure(FontFace* face, bool vertical, TextGlyph& g)
{
    GlyphOutline o = {};
    const ErrorCode e = ttlib_glyph_outline(face, g.glyph, vertical ? 6 : 2, &o);
    // Cleared first, so a glyph that cannot be measured takes no room instead of keeping the size
    // of the one it replaced.
    g.x_advance = g.y_advance = 0;
    g.x_min = g.y_min = g.x_max = g.y_max = 0;
    g.vorg_y = 0;
    // A glyph without an outline, such as a space, still has valid advances; only its box stays
    // empty.
    if (e != 0 && e != TTERR_NULL_GLYPH) return;
    g.x_advance = o.advance_width;
    g.y_advance = o.advance_height;
    g.vorg_y = o.vorg_y;
    if (e == 0) {
        g.x_min = o.x_min;
        g.y_min = o.y_min;
        g.x_max = o.x_max;
        g.y_max = o.y_max;
    }
}

template <typename Src>
struct RunShaper {
    const Src* t;
    // Indexed by style slot, like the style table. An entry may be null, and shape() then leaves
    // the run as mapped.
    FontFace* const* faces;
    bool vertical;
    TextGlyph* glyphs;
    // Kept between runs so that its memory is reused.
    std::vector<ShapeItem> items;

    // Falls back to slot 0 when the text has no slots or one lies outside the style table, so the
    // result may also index `faces`.
    u32 slot_of(u32 i) const { return t->slots && t->slots[i] < t->style_count ? t->slots[i] : 0; }

    void shape(u32 first, u32 end, u32 slot, u32 script)
    {
        FontFace* face = faces[slot];
        if (!face || (!ttlib_layout_tables(face, false) && !ttlib_layout_tables(face, true))) return;
        items.clear();
        for (u32 i = first; i < end; i++) {
            TextGlyph& g = glyphs[i];
            // The second half of a surrogate pair and units without a glyph get no item, so items
            // and text units do not correspond by index. `source` leads back to the unit.
            if (g.flags & TEXT_GLYPH_CONTINUES || g.glyph == TEXT_GLYPH_NONE) continue;
            ShapeItem it = {};
            if (ttlib_glyph_lookup(face, g.glyph, vertical ? 6 : 2, &it.record) != 0) it.record = nullptr;
            const u32 c = code_point(t, i);
            it.glyph = g.glyph;
            it.source = i;
            it.hinv = g.hinv;
            it.props = joining_type(c) << SHAPE_JOIN_SHIFT;
            if (g.flags & TEXT_GLYPH_RTL) it.state |= SHAPE_ODD;
            if (g.state & TEXT_GLYPH_UPRIGHT) it.props |= 1u << SHAPE_ORIENT_SHIFT;
            items.push_back(it);
        }
        if (items.empty()) return;
        // On failure nothing has been written to the glyphs yet, so the run simply stays as it was
        // mapped.
        if (text_ot_shape_run(face, script, vertical, items.data(), (u32)items.size()) != 0) return;
        // The last unit that kept a glyph. Emptied units behind it take over its state, so the
        // cluster is treated alike throughout, upright or sideways.
        u32 head = items[0].source;
        for (const ShapeItem& it : items) {
            TextGlyph& g = glyphs[it.source];
            if (it.glyph == 0xFFFF) {
                // A removed component continues the ligature (or the glyph)
                // before it: one cluster, no caret stop inside.
                g.glyph = TEXT_GLYPH_NONE;
                g.flags |= TEXT_GLYPH_CONTINUES | (it.flags & SHAPE_COMPONENT);
                g.x_advance = g.y_advance = 0;
                g.state = glyphs[head].state;
                continue;
            }
            head = it.source;
            // Measured again before the adjustments below are added, since remeasure overwrites
            // the advances.
            if (it.glyph != g.glyph) {
                g.glyph = it.glyph;
                remeasure(face, vertical, g);
            }
            g.flags |= it.flags & SHAPE_LIGATURE;
            // Upright glyphs of a column are centred on it by their
            // advance width: horizontal kerning would move them across.
            if (vertical && (g.state & TEXT_GLYPH_UPRIGHT)) continue;
            g.x_offset = it.x_place;
            g.y_offset = it.y_place;
            // Advances are added to the glyph's measured width or height, while the offsets above
            // are set outright.
            g.x_advance = (i16)(g.x_advance + it.x_adv);
            g.y_advance = (i16)(g.y_advance + it.y_adv);
        }
    }
};

template <typename Src>
void shape_glyphs(const Src* t, FontFace* const* faces, bool vertical, TextGlyph* glyphs, u32 a, u32 b, u32 cluster)
{
    // Cuts the units [a, b) into runs of one style, script, group and ruby, shapes each run, then
    // numbers the clusters.
    RunShaper<Src> rs = {t, faces, vertical, glyphs, {}};
    try {
        u32 first = a, slot = a < b ? rs.slot_of(a) : 0, script = 0;
        // Runs one step past the last unit, where the forced cut flushes the final run.
        for (u32 i = a; i <= b; i++) {
            bool cut = i == b;
            u32 s = script;
            if (!cut) {
                const u32 c = t->content[i];
                const bool low = glyphs[i].flags & TEXT_GLYPH_CONTINUES;
                // A unit that continues the one before it, such as a low surrogate, has no script
                // of its own and must not split the pair.
                s = low ? script : text_script_of(code_point(t, i));
                // Controls and breaks end a run; characters every script
                // shares take the run's script.
                if (c < 32) cut = true;
                else if (!low && !same_run_style(t, rs.slot_of(i), slot)) cut = true;
                // A horizontal-in-vertical group or a ruby's base is set
                // apart from the text around it: no glyph joins across.
                else if (!low && i > first &&
                         (glyphs[i].hinv != glyphs[first].hinv || glyphs[i].ruby != glyphs[first].ruby))
                    cut = true;
                else if (s && script && s != script) cut = true;
                else if (s && !script) script = s;
            }
            if (!cut) continue;
            // Adjacent controls leave an empty stretch, which is not shaped.
            if (i > first) rs.shape(first, i, slot, script);
            // A control belongs to no run: the next run starts behind it without a script. At any
            // other cut the unit itself opens the next run.
            if (i < b && t->content[i] < 32) {
                first = i + 1;
                script = 0;
                if (first < b) slot = rs.slot_of(first);
            } else {
                first = i;
                // May be 0 when the run opens with a space or digit; the first character with a
                // script then sets it.
                script = s;
                if (i < b) slot = rs.slot_of(i);
            }
        }
    } catch (const std::bad_alloc&) {
        // Out of memory: the glyphs shaped so far stay, the rest as mapped.
    }
    // Done after shaping because ligatures turn units into continuations. Starting from 0, a
    // ligature of "ffi" followed by "x" gives 1, 1, 1, 2. It also runs when memory ran out above,
    // so the clusters are numbered either way.
    for (u32 i = a; i < b; i++) {
        TextGlyph& g = glyphs[i];
        if (!(g.flags & TEXT_GLYPH_CONTINUES)) cluster++;
        g.cluster = cluster;
    }
}

} // namespace

void text_shape_glyphs(const TextObject* t, FontFace* const* faces, bool vertical, TextGlyph* glyphs, u32 a, u32 b,
                       u32 cluster)
{
    // `cluster` is the last number already given out; the first cluster here gets the next one.
    shape_glyphs(t, faces, vertical, glyphs, a, b, cluster);
}

void text_shape_reading(const TextObject* t, const wchar_t* text, const u16* slots, u32 n, FontFace* const* faces,
                        bool vertical, TextGlyph* glyphs)
{
    // The reading brings its own units and slots but uses the styles of the text it belongs to.
    // Its clusters are numbered from 1, apart from those of the text.
    const ShapeText src = {text, n, slots, t->styles, t->style_count};
    shape_glyphs(&src, faces, vertical, glyphs, 0, n, 0);
}
