// GSUB, GPOS and GDEF of a face: the lists compiled into records, the
// feature steps per LangSys in the order the script's class applies them,
// and the glyph records marked with the features that can touch them (and,
// for single substitutions of the vertical and positional forms, the
// substitute itself), so that shaping passes over glyphs no lookup covers.
#include "text/ttlayout.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "foundation/err.h"
#include "foundation/mem.h"
#include "text/ttint.h"

namespace {

#define T4(s) TT_TAG(s[0], s[1], s[2], s[3])

// The position of a tag is its script number. From the third entry on the tags ascend by byte
// value, which the binary search in otl_script_number relies on, so a new tag must go in its
// sorted place. The first two stand outside that search.
constexpr const char ScriptTagTable[OTL_SCRIPT_COUNT][5] = {
    "DFLT", "inhr", "adlm", "aghb", "ahom", "arab", "armi", "armn", "avst", "bali", "bamu", "bass", "batk", "beng",
    "berf", "bhks", "bng2", "bopo", "brah", "brai", "bugi", "buhd", "byzm", "cakm", "cans", "cari", "cham", "cher",
    "chrs", "copt", "cpmn", "cprt", "cyrl", "dev2", "deva", "diak", "dogr", "dsrt", "dupl", "egyp", "elba", "elym",
    "ethi", "gara", "geor", "gjr2", "glag", "gong", "gonm", "goth", "gran", "grek", "gujr", "gukh", "gur2", "guru",
    "hang", "hani", "hano", "hatr", "hebr", "hluw", "hmng", "hmnp", "hung", "ital", "jamo", "java", "kali", "kana",
    "kawi", "khar", "khmr", "khoj", "kits", "knd2", "knda", "krai", "kthi", "lana", "lao ", "latn", "lepc", "limb",
    "lina", "linb", "lisu", "lyci", "lydi", "mahj", "maka", "mand", "mani", "marc", "math", "medf", "mend", "merc",
    "mero", "mlm2", "mlym", "modi", "mong", "mroo", "mtei", "mult", "musc", "mym2", "mymr", "nagm", "nand", "narb",
    "nbat", "newa", "nko ", "nshu", "ogam", "olck", "onao", "orkh", "ory2", "orya", "osge", "osma", "ougr", "palm",
    "pauc", "perm", "phag", "phli", "phlp", "phnx", "plrd", "prti", "rjng", "rohg", "runr", "samr", "sarb", "saur",
    "sgnw", "shaw", "shrd", "sidd", "sidt", "sind", "sinh", "sogd", "sogo", "sora", "soyo", "sund", "sunu", "sylo",
    "syrc", "tagb", "takr", "tale", "talu", "taml", "tang", "tavt", "tayo", "tel2", "telu", "tfng", "tglg", "thaa",
    "thai", "tibt", "tirh", "tml2", "tnsa", "todr", "tols", "toto", "tutg", "ugar", "vai ", "vith", "wara", "wcho",
    "xpeo", "xsux", "yezi", "yi  ", "zanb",
};

// Gives a script its shaping class; a script missing from the list has class 0. Classes 1, 2 and 4
// have a GSUB order of their own in compile_steps, and class 1 a GPOS order too; the others share
// the general orders.
struct ClassOf {
    const char* tag;
    u8 cls;
};
constexpr ClassOf k_classes[] = {
    {"arab", 1}, {"mong", 1}, {"nko ", 1}, {"syrc", 1}, {"hang", 2}, {"hebr", 3}, {"beng", 4}, {"bng2", 4},
    {"dev2", 4}, {"deva", 4}, {"gjr2", 4}, {"gujr", 4}, {"gur2", 4}, {"guru", 4}, {"knd2", 4}, {"knda", 4},
    {"mlm2", 4}, {"mlym", 4}, {"ory2", 4}, {"orya", 4}, {"taml", 4}, {"tel2", 4}, {"telu", 4}, {"tml2", 4},
    {"khmr", 5}, {"mym2", 6}, {"mymr", 6}, {"thai", 7}, {"tibt", 8}, {"bugi", 9}, {"java", 9}, {"sinh", 9},
    {"thaa", 9},
};

// The position of a tag is its feature number, which is also its bit in a glyph record's features.
// Moving an entry changes the numbers that slot_of compares with its constants.
constexpr const char k_gsub_features[38][5] = {
    "aalt", "abvf", "abvs", "akhn", "blwf", "blws", "calt", "ccmp", "cjct", "clig", "cswh", "dlig", "fin2",
    "fin3", "fina", "half", "haln", "init", "liga", "ljmo", "locl", "med2", "medi", "mset", "nukt", "pref",
    "pres", "pstf", "psts", "rclt", "rkrf", "rlig", "rphf", "stch", "tjmo", "vatu", "vert", "vjmo",
};
// Numbered from 0 like the GSUB list; mark_glyphs adds OTL_GPOS_BIT so that both tables can share
// one 64-bit field.
constexpr const char k_gpos_features[7][5] = {"abvm", "blwm", "curs", "dist", "kern", "mark", "mkmk"};

// The order in which a script class applies its features; '*' marks the
// positional forms that set the LangSys's flag.
constexpr const char* k_gsub_order_arabic[] = {"ccmp", "fina*", "medi*", "init*", "rlig", "rclt",
                                                "calt", "liga",  "dlig",  "cswh",  "mset"};
constexpr const char* k_gsub_order_hangul[] = {"ccmp", "ljmo", "vjmo", "tjmo"};
constexpr const char* k_gsub_order_indic[] = {"locl", "nukt", "akhn", "rkrf", "blwf", "half", "vatu",
                                               "cjct", "pres", "abvs", "blws", "psts", "haln", "calt"};
constexpr const char* k_gsub_order_other[] = {"ccmp", "locl", "rlig", "calt", "liga", "clig", "rclt", "vert"};
constexpr const char* k_gpos_order_arabic[] = {"curs", "kern", "mark", "mkmk"};
constexpr const char* k_gpos_order_other[] = {"dist", "kern", "mark", "mkmk"};

// Reads four characters and ignores what follows, so "fina*" gives the tag of fina.
u32 tag_of(const char* s) { return T4(s); }

// Records the error and hands back its code in one call, so a failed bounds check can end with a
// single return.
ErrorCode beyond()
{
    err_app(ERRCAT_FONT, L"The data position is beyond the end of table.");
    return TTERR_OUTSIDE_TABLE;
}

ErrorCode size_error()
{
    err_app(ERRCAT_FONT, L"Table size error.");
    return TTERR_OUTSIDE_TABLE;
}

// true when [at, at + n) lies in the table.
inline bool fits(u32 length, u64 at, u64 n) { return at + n <= length; }

// Marking work per table: coverage ranges of a damaged table may name every
// glyph many times over, and lookups and subtables may share one subtable
// thousands of times; past this many marks and subtable visits the rest is
// left unmarked.
constexpr u32 k_mark_budget = 1u << 22;

// Compiled entries per table: fonts of many scripts and languages hold a few
// thousand; a table past this many is refused.
constexpr u32 k_entry_limit = 1u << 20;

// Counts n more compiled entries; false past the limit.
bool take_entries(LayoutTables* lt, u64 n)
{
    // Tested before adding, so a refused request leaves the count as it was.
    if (lt->entries + n > k_entry_limit) return false;
    lt->entries += (u32)n;
    return true;
}

// What the marking functions pass along for one table. The budget is shared by the whole walk:
// subtable visits, ligatures checked and glyphs marked all draw on it.
struct Marker {
    FontFace* face;
    const u8* t;
    u32 length;
    bool gpos;
    u32 budget;
};

// Every glyph of the coverage gets bit `bit`; with `slot` (0-3) and a
// single-substitution subtable at `sub`, the substitute goes in the slot.
ErrorCode mark_coverage(Marker& m, u32 offset, u32 bit, int slot, u32 sub)
{
    if (!offset) return 0;
    if (!fits(m.length, offset, 4)) return beyond();
    const u8* c = m.t + offset;
    const u32 format = be16(c), count = be16(c + 2);
    const u32 glyphs = m.face->d.glyph_count;
    // A glyph id past the face's count is passed over at no cost. A spent budget gives 0 and not
    // an error, so a table too large to mark in full still loads. The index is the glyph's
    // position in the coverage, which picks its substitute in a format 2 subtable.
    auto mark = [&](u32 g, u32 index) -> ErrorCode {
        if (g >= glyphs) return 0;
        if (!m.budget) return 0;
        m.budget--;
        GlyphRecord* r = nullptr;
        if (ErrorCode e = ttglyph_record(m.face, g, 0, &r)) return e;
        r->features |= 1ull << bit;
        if (slot >= 0) {
            const u8* s = m.t + sub;
            u32 to = 0;
            // Format 1 adds a delta modulo 65536: glyph 40 with delta 0xFFF6 (-10) gives 65566,
            // masked to 30. Format 2 holds one substitute per coverage index, and an index past
            // the table leaves 0. The first six bytes of the subtable were checked by
            // mark_subtable before it passed a slot.
            if (be16(s) == 1) to = (g + be16(s + 4)) & 0xFFFF;
            else if (fits(m.length, (u64)sub + 6 + 2 * index, 2)) to = be16(s + 6 + 2 * index);
            r->substitutes[slot] = (u16)to;
        }
        return 0;
    };
    if (format == 1) {
        if (!fits(m.length, offset, 4 + 2ull * count)) return beyond();
        for (u32 i = 0; i < count; i++)
            if (ErrorCode e = mark(be16(c + 4 + 2 * i), i)) return e;
    } else if (format == 2) {
        if (!fits(m.length, offset, 4 + 6ull * count)) return beyond();
        for (u32 i = 0; i < count && m.budget; i++) {
            const u8* r = c + 4 + 6 * i;
            // The end of the range is cut to the last real glyph, so a range 10..65535 in a face
            // of 500 glyphs stops at 499 and doesn't spin through ids that mark would refuse.
            const u32 first = be16(r), last = std::min<u32>(be16(r + 2), glyphs ? glyphs - 1 : 0), start = be16(r + 4);
            for (u32 g = first; g <= last && m.budget; g++)
                if (ErrorCode e = mark(g, start + g - first)) return e;
        }
    }
    return 0;
}

// The coverage that a subtable of the lookup type is reached by (its first
// input coverage), following extensions; 0 when the format is not marked.
ErrorCode mark_subtable(Marker& m, u32 type, u32 sub, u32 bit, int slot, u32 depth)
{
    // Each visit costs one unit even when nothing gets marked, since a damaged table can list the
    // same subtable thousands of times.
    if (!m.budget) return 0;
    m.budget--;
    if (!fits(m.length, sub, 4)) return beyond();
    const u8* s = m.t + sub;
    const u32 format = be16(s);
    // GSUB and GPOS number the same three kinds differently: extension 7 or 9, context 5 or 7,
    // chained context 6 or 8.
    const u32 ext = m.gpos ? 9 : 7, context = m.gpos ? 7 : 5, chain = m.gpos ? 8 : 6;
    if (type == ext) {
        // An extension may not lead to another one: the depth and the test of the inner type below
        // both stop it, which bounds the recursion to one step.
        if (format != 1 || depth) return 0;
        if (!fits(m.length, sub, 8)) return beyond();
        const u32 inner = be16(s + 2), off = be32(s + 4);
        if (inner == ext || inner == 0 || inner > ext) return 0;
        // Summed in 64 bits because the extension's offset is a full 32 bits; once this passes,
        // the 32-bit sum in the call below can't wrap.
        if ((u64)sub + off >= m.length) return beyond();
        return mark_subtable(m, inner, sub + off, bit, slot, depth + 1);
    }
    if (type == context || type == chain) {
        // Formats 1 and 2 keep the coverage of the first input glyph at byte 2, in plain and
        // chained contexts alike. No slot is passed on, as a context subtable holds no substitutes
        // itself.
        if (format == 1 || format == 2) return mark_coverage(m, sub + be16(s + 2), bit, -1, 0);
        if (format != 3) return 0;
        if (type == context) {
            if (!fits(m.length, sub, 8)) return beyond();
            // With no input glyphs there is no first coverage to read at byte 6.
            if (!be16(s + 2)) return 0;
            return mark_coverage(m, sub + be16(s + 6), bit, -1, 0);
        }
        const u32 back = be16(s + 2);
        if (!fits(m.length, sub, 6ull + 2 * back)) return beyond();
        // The input count follows the backtrack offsets. With 2 backtrack glyphs it lies at byte 8
        // and the first input coverage offset at byte 10. Only that coverage is marked, because a
        // match starts at the first input glyph, not in its backtrack.
        const u32 at = 4 + 2 * back;
        if (!be16(s + at)) return 0;
        if (!fits(m.length, sub, at + 4ull)) return beyond();
        return mark_coverage(m, sub + be16(s + at + 2), bit, -1, 0);
    }
    if (!m.gpos && type == 8) return 0; // reverse chaining is never applied
    if (!m.gpos && type == 4 && format == 1) {
        // Ligature sets and each ligature's components lie in the table.
        if (!fits(m.length, sub, 6)) return beyond();
        const u32 sets = be16(s + 4);
        if (!fits(m.length, sub, 6ull + 2 * sets)) return beyond();
        // The sets are checked before anything is marked, so one set or ligature out of bounds
        // leaves this whole subtable unmarked. Running out of budget here has the same effect,
        // without an error.
        for (u32 k = 0; k < sets; k++) {
            const u64 set = (u64)sub + be16(s + 6 + 2 * k);
            if (!fits(m.length, set, 2)) return beyond();
            const u32 n = be16(m.t + set);
            if (!fits(m.length, set, 2 + 2ull * n)) return beyond();
            for (u32 i = 0; i < n; i++) {
                if (!m.budget) return 0;
                m.budget--;
                const u64 lig = set + be16(m.t + set + 2 + 2 * i);
                if (!fits(m.length, lig, 4)) return beyond();
                const u32 c = be16(m.t + lig + 2);
                // The component count includes the first glyph, which the coverage already names,
                // so one id fewer is stored: a count of 3 needs 4 + 2 * 2 = 8 bytes. A count of 0
                // must not wrap to a huge size.
                if (!fits(m.length, lig, 4 + 2ull * (c ? c - 1 : 0))) return beyond();
            }
        }
    }
    if (m.gpos && type == 2 && format == 2) {
        // Both class definitions and the class1 x class2 records.
        if (!fits(m.length, sub, 16)) return beyond();
        // One record holds both value records of a pair. With value formats 4 and 0 it takes 2
        // bytes, so 10 by 20 classes need 400 bytes after the 16-byte header.
        const u64 size = otl_valuerecord_size(be16(s + 4)) + otl_valuerecord_size(be16(s + 6));
        // The class checks have reported the error already, so only the code is returned.
        if (otl_check_classdef(m.t, m.length, sub + be16(s + 8)) || otl_check_classdef(m.t, m.length, sub + be16(s + 10)))
            return TTERR_OUTSIDE_TABLE;
        if (!fits(m.length, sub + 16ull, (u64)be16(s + 12) * be16(s + 14) * size)) return beyond();
    }
    if (!m.gpos && type == 1) {
        if (format != 1 && format != 2) return 0;
        if (!fits(m.length, sub, 6)) return beyond();
        // Format 2 must hold its whole substitute array, while format 1 is complete in the six
        // bytes just checked.
        if (format == 2 && !fits(m.length, sub, 6ull + 2 * be16(s + 4))) return beyond();
        return mark_coverage(m, sub + be16(s + 2), bit, slot, sub);
    }
    // What is left has its coverage at byte 2 in format 1; for GPOS single and pair adjustment the
    // same holds in format 2. Other formats are passed over without an error.
    if (format != 1 && !(m.gpos && (type == 1 || type == 2) && format == 2)) return 0;
    return mark_coverage(m, sub + be16(s + 2), bit, -1, 0);
}

// The place in GlyphRecord::substitutes for the forms whose substitute is kept there, or -1 for
// none. GPOS replaces no glyphs, so it has no slot.
int slot_of(u8 feature, bool gpos)
{
    if (gpos) return -1;
    switch (feature) {
    case OTL_GSUB_VERT: return 0;
    case OTL_GSUB_INIT: return 1;
    case OTL_GSUB_FINA: return 2;
    case OTL_GSUB_MEDI: return 3;
    default: return -1;
    }
}

// Runs after compile_steps, because it walks the compiled steps: a feature that no script order
// applies leaves no bits. Errors from single subtables don't fail the table.
void mark_glyphs(FontFace* face, LayoutTables* lt)
{
    std::vector<u8> marked(lt->lookups.size(), 0);
    Marker m = {face, lt->data, lt->length, lt->gpos, k_mark_budget};
    // A feature is one record with one tag: once its lookups are walked, a
    // walk through another LangSys finds them all marked.
    std::unordered_set<const LayoutFeature*> walked;
    auto walk = [&](LayoutLangSys* ls) {
        if (!ls) return;
        for (FeatureStep& step : ls->steps) {
            const auto& refs = step.lookups->lookups;
            // Set before the skip below: each LangSys has its own step, while the feature behind
            // it is shared, so a step of an already walked feature still needs its flag. A
            // substitution wrapped in an extension lookup has type 7 and doesn't count.
            if (!lt->gpos && refs.size() == 1 && refs[0].lookup->type == 1 && refs[0].lookup->subtable_count == 1)
                step.single = 1;
            if (!walked.insert(step.lookups).second) continue;
            const u32 bit = lt->gpos ? OTL_GPOS_BIT + step.feature : step.feature;
            for (const LayoutFeatureRef& r : refs) {
                const LayoutLookup* l = r.lookup;
                if (marked[l->index]) continue;
                marked[l->index] = 1;
                for (u32 k = 0; k < l->subtable_count && m.budget; k++) {
                    // Subtable offsets count from their lookup, and adding the lookup's own offset
                    // makes them count from the start of the table, as mark_subtable expects.
                    const u32 sub = l->offset + be16(l->subtables + 2 * k);
                    // Reported by the mark; the walk goes on with the next subtable.
                    mark_subtable(m, l->type, sub, bit, slot_of(step.feature, lt->gpos), 0);
                }
            }
        }
    };
    for (LayoutScript& s : lt->scripts) {
        walk(s.dflt);
        for (LayoutLangSysRecord& r : s.langs) walk(r.langsys);
    }
}

// Adds a step for each feature of the order that the LangSys lists, in the order's sequence and
// not the font's. A feature that is absent or has no lookups gets no step, so callers never meet
// an empty one.
template <size_t N> void compile_order(LayoutTables* lt, LayoutLangSys* ls, const char* const (&order)[N])
{
    for (const char* name : order) {
        // Each name has four letters, so the fifth character is either the star or the terminator.
        const bool starred = name[4] == '*';
        u32 tag = tag_of(name);
        const LayoutFeature* found = nullptr;
        // The second pass is for vert alone, which is looked for again as vrt2; any other tag
        // leaves the loop after the first.
        for (int pass = 0; pass < 2 && !found; pass++) {
            for (const LayoutLangSysFeature& f : ls->features)
                if (f.tag == tag) {
                    found = f.feature;
                    break;
                }
            // A font that gives its vertical forms only as vrt2 gets them
            // through vert all the same.
            if (tag == TT_TAG('v', 'e', 'r', 't')) tag = TT_TAG('v', 'r', 't', '2');
            else break;
        }
        if (!found || found->lookups.empty()) continue;
        // The number comes from the name in the order and not from the tag found, so a vrt2
        // feature is numbered as vert and its substitutes land in the same slot.
        ls->steps.push_back({otl_feature_number(tag_of(name), lt->gpos), 0, found});
        if (starred) ls->flags |= 1;
    }
}

// Needs the LangSys's class and features in place. The class is that of the script, so the LangSys
// records of one script share an order.
void compile_steps(LayoutTables* lt, LayoutLangSys* ls)
{
    const u8 cls = ls->shaping_class;
    if (lt->gpos) {
        if (cls == 1) compile_order(lt, ls, k_gpos_order_arabic);
        else compile_order(lt, ls, k_gpos_order_other);
    } else if (cls == 1) compile_order(lt, ls, k_gsub_order_arabic);
    else if (cls == 2) compile_order(lt, ls, k_gsub_order_hangul);
    else if (cls == 4) compile_order(lt, ls, k_gsub_order_indic);
    else compile_order(lt, ls, k_gsub_order_other);
}

// The store owns each LangSys, and script records only point to them. Throws std::bad_alloc, so
// callers must catch it; the object is freed here if the store can't grow.
LayoutLangSys* new_langsys(LayoutTables* lt)
{
    LayoutLangSys* ls = new LayoutLangSys();
    try {
        lt->langsys_store.push_back(ls);
    } catch (...) {
        delete ls;
        throw;
    }
    return ls;
}

// Reads one table into memory of its own (a GSUB may pass the shared buffer).
ErrorCode copy_table(const FontTable* t, Stream* s, u8** out)
{
    *out = nullptr;
    // At least one byte is asked for, so a null result means out of memory even for an empty
    // table. On success the buffer belongs to the caller.
    u8* p = (u8*)mem_alloc_moderated(t->length ? t->length : 1);
    if (!p) return ERR_NOMEM;
    ErrorCode e = stream_seek(s, t->offset, STREAM_ORIGIN_SET);
    if (!e) e = tttable_read(t, s, p, t->length);
    if (e) {
        mem_free(p);
        return e;
    }
    *out = p;
    return 0;
}

// Made on first use and kept on the table entry, which the faces of a file share, so the work and
// its outcome are found again by the next face. Null when out of memory.
OtlTableState* state_of(FontTable* t)
{
    if (!t->otl) t->otl = (OtlTableState*)mem_alloc_moderated_zero(sizeof(OtlTableState));
    return t->otl;
}

// Compiles the table once and keeps either the result or the error in its state. The steps build
// on each other: features point to lookups, LangSys records to features, the added DFLT copies a
// LangSys, and the steps and glyph marks come from the finished lists.
ErrorCode prepare_layout(FontFace* face, Stream* s, FontTable* t, bool gpos)
{
    OtlTableState* st = state_of(t);
    // With no state there is nowhere to keep the error, so a later call tries again; errors found
    // further on are kept.
    if (!st) return ERR_NOMEM;
    if (st->error) return st->error;
    if (st->layout) return 0;
    u8* data = nullptr;
    ErrorCode e = 0;
    LayoutTables* lt = nullptr;
    if (t->length < 10) e = size_error();
    if (!e) e = copy_table(t, s, &data);
    // Version 1.1 has a 32-bit offset after the three list offsets, which makes its header 14
    // bytes and not 10.
    if (!e && be32(data) == 0x00010001u && t->length < 14) e = size_error();
    if (!e) {
        lt = new (std::nothrow) LayoutTables();
        if (!lt) e = ERR_NOMEM;
    }
    if (!e) {
        lt->data = data;
        lt->length = t->length;
        lt->gpos = gpos;
        // The buffer now belongs to the layout. Clearing the pointer keeps the release below from
        // freeing it a second time.
        data = nullptr;
        // A table that lacks one of its three lists is kept as an empty layout without an error;
        // lookups by script then find nothing.
        const bool lists = be16(lt->data + 4) && be16(lt->data + 6) && be16(lt->data + 8);
        if (lists) {
            if (!e) e = otl_lookup_list(lt, lt->data, lt->length);
            if (!e) e = otl_feature_list(lt, lt->data, lt->length);
            if (!e) e = otl_script_list(lt, lt->data, lt->length);
            if (!e) e = otl_add_dflt(lt);
            if (!e) {
                try {
                    // Must follow otl_add_dflt, which inserts at the front and so moves the other
                    // positions up by one. The map holds bytes, hence the stop at 256 scripts.
                    for (size_t i = 0; i < lt->scripts.size() && i < 256; i++)
                        lt->script_map[otl_script_number(lt->scripts[i].tag)] = (u8)i;
                    for (LayoutLangSys* ls : lt->langsys_store) compile_steps(lt, ls);
                } catch (const std::bad_alloc&) {
                    e = ERR_NOMEM;
                }
            }
            if (!e) mark_glyphs(face, lt);
        }
    }
    mem_free_opt(data);
    if (e) {
        // Frees whatever part was built, and takes null when the failure came before the layout
        // existed.
        otl_free(lt);
        st->error = e;
        return e;
    }
    st->layout = lt;
    return 0;
}

} // namespace

u32 otl_script_tag(u32 number) { return number < OTL_SCRIPT_COUNT ? tag_of(ScriptTagTable[number]) : tag_of("DFLT"); }

// Class 0 stands both for a script without a class and for a number out of range.
u8 otl_script_class(u32 number)
{
    if (number >= OTL_SCRIPT_COUNT) return 0;
    for (const ClassOf& c : k_classes)
        if (std::memcmp(c.tag, ScriptTagTable[number], 4) == 0) return c.cls;
    return 0;
}

u32 otl_script_number(u32 tag)
{
    // The search starts behind DFLT and inhr, which are out of order. A tag that isn't found gives
    // 0, the same number as DFLT, so callers can't tell the two apart.
    u32 lo = 2, hi = OTL_SCRIPT_COUNT;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        const u32 t = tag_of(ScriptTagTable[mid]);
        if (t == tag) return mid;
        if (t < tag) lo = mid + 1;
        else hi = mid;
    }
    return 0;
}

u8 otl_feature_number(u32 tag, bool gpos)
{
    // These counts must match the lengths of the two feature arrays.
    const u32 n = gpos ? 7 : 38;
    for (u32 i = 0; i < n; i++)
        if (tag_of(gpos ? k_gpos_features[i] : k_gsub_features[i]) == tag) return (u8)i;
    return OTL_FEATURE_NONE;
}

// Must run before otl_feature_list, which turns lookup indexes into pointers. Reads the header
// without a check of its own, so the caller must have made sure of 10 bytes. After an error the
// lookups read so far stay in the layout for otl_free.
ErrorCode otl_lookup_list(LayoutTables* lt, const u8* t, u32 length)
{
    const u32 at = be16(t + 8);
    if (!fits(length, at, 2)) return beyond();
    const u32 count = be16(t + at);
    if (!fits(length, at, 2 + 2ull * count)) return beyond();
    try {
        // Room for the full count is taken first, so the push_back below can't throw and lose a
        // lookup that was just allocated.
        lt->lookups.reserve(count);
        for (u32 i = 0; i < count; i++) {
            const u32 l = at + be16(t + at + 2 + 2 * i);
            if (!fits(length, l, 6)) return beyond();
            const u32 flag = be16(t + l + 2), subs = be16(t + l + 4);
            // Flag 0x10 adds a mark filtering set after the subtable offsets. With 3 subtables the
            // lookup takes 6 + 6 + 2 = 14 bytes and the set's number lies at byte 12.
            if (!fits(length, l, 6 + 2ull * subs + (flag & 0x10 ? 2 : 0))) return beyond();
            LayoutLookup* lk = new LayoutLookup();
            lk->offset = l;
            lk->type = be16(t + l);
            lk->flag = (u16)flag;
            lk->index = (u16)i;
            lk->subtable_count = (u16)subs;
            // Points into the table's bytes, still big-endian, so the lookup is valid only as long
            // as the layout's data.
            lk->subtables = t + l + 6;
            lk->mark_set = flag & 0x10 ? be16(t + l + 6 + 2 * subs) : 0;
            lt->lookups.push_back(lk);
        }
    } catch (const std::bad_alloc&) {
        return ERR_NOMEM;
    }
    return 0;
}

// Needs the lookups read already. Each record gets an entry, even one whose lookups all fall away,
// because LangSys records name features by position.
ErrorCode otl_feature_list(LayoutTables* lt, const u8* t, u32 length)
{
    const u32 at = be16(t + 6);
    if (!fits(length, at, 2)) return beyond();
    const u32 count = be16(t + at);
    if (!fits(length, at, 2 + 6ull * count)) return beyond();
    try {
        lt->features.reserve(count);
        for (u32 i = 0; i < count; i++) {
            const u8* r = t + at + 2 + 6 * i;
            const u32 f = at + be16(r + 4);
            if (!fits(length, f, 4)) return beyond();
            const u32 n = be16(t + f + 2);
            if (!fits(length, f, 4 + 2ull * n)) return beyond();
            // Many records can point to one long feature, so a small file could ask for a huge
            // number of entries; the running total is what stops it.
            if (!take_entries(lt, n)) return size_error();
            LayoutFeature* feature = new LayoutFeature();
            // Stored before its lookups are added, so that the layout owns it should one of those
            // additions run out of memory.
            lt->features.push_back({be32(r), feature});
            for (u32 k = 0; k < n; k++) {
                const u32 index = be16(t + f + 4 + 2 * k);
                // A lookup index past the list names nothing.
                if (index < lt->lookups.size()) feature->lookups.push_back({(u16)index, lt->lookups[index]});
            }
        }
    } catch (const std::bad_alloc&) {
        return ERR_NOMEM;
    }
    return 0;
}

ErrorCode otl_script_list(LayoutTables* lt, const u8* t, u32 length)
{
    const u32 at = be16(t + 4);
    if (!fits(length, at, 2)) return beyond();
    const u32 count = be16(t + at);
    if (!fits(length, at, 2 + 6ull * count)) return beyond();
    bool too_many = false;
    try {
        // One place more than the font lists, for the DFLT script that otl_add_dflt may insert.
        lt->scripts.reserve(count + 1);
        for (u32 i = 0; i < count; i++) {
            const u8* r = t + at + 2 + 6 * i;
            const u32 tag = be32(r);
            const u32 script = otl_script_number(tag);
            const u32 s = at + be16(r + 4);
            if (!fits(length, s, 4)) return beyond();
            const u32 langs = be16(t + s + 2);
            if (!fits(length, s, 4 + 6ull * langs)) return beyond();
            // Compiles one LangSys, with its offset counted from the start of the table. Null
            // means either out of bounds or too many entries, and too_many tells the callers which
            // error to report.
            auto langsys = [&](u32 offset) -> LayoutLangSys* {
                if (!fits(length, offset, 6)) return nullptr;
                const u32 n = be16(t + offset + 4);
                if (!fits(length, offset, 6 + 2ull * n)) return nullptr;
                // The LangSys itself counts as one entry, so records naming an empty one over and
                // over also reach the limit.
                if (!take_entries(lt, 1ull + n)) {
                    too_many = true;
                    return nullptr;
                }
                LayoutLangSys* ls = new_langsys(lt);
                ls->script = (u8)script;
                ls->shaping_class = otl_script_class(script);
                for (u32 k = 0; k < n; k++) {
                    const u32 index = be16(t + offset + 6 + 2 * k);
                    // A feature index past the list is dropped, as lookup indexes are.
                    if (index < lt->features.size())
                        ls->features.push_back({lt->features[index].tag, (u16)index, lt->features[index].feature});
                }
                return ls;
            };
            LayoutScript entry = {tag, nullptr, {}};
            // Offset 0 means the script has no default LangSys, which is allowed; the pointer then
            // stays null.
            if (const u32 d = be16(t + s)) {
                if (!(entry.dflt = langsys(s + d))) return too_many ? size_error() : beyond();
            }
            for (u32 k = 0; k < langs; k++) {
                const u8* lr = t + s + 4 + 6 * k;
                LayoutLangSys* ls = langsys(s + be16(lr + 4));
                if (!ls) return too_many ? size_error() : beyond();
                entry.langs.push_back({be32(lr), ls});
            }
            // otl_langsys_find searches these by halves, so they are sorted here whatever order
            // the font has them in.
            std::sort(entry.langs.begin(), entry.langs.end(),
                      [](const LayoutLangSysRecord& a, const LayoutLangSysRecord& b) { return a.tag < b.tag; });
            lt->scripts.push_back(std::move(entry));
        }
    } catch (const std::bad_alloc&) {
        return ERR_NOMEM;
    }
    // Zero when the first script is DFLT, -1 when it isn't or there are no scripts. otl_add_dflt
    // reads this to decide whether one must be put in front.
    lt->dflt_mark = lt->scripts.empty() || lt->scripts[0].tag != tag_of("DFLT") ? -1 : 0;
    return 0;
}

// Makes sure that a layout with scripts has DFLT at position 0, the entry otl_langsys_find falls
// back on. Must run before the script map and the steps are made.
ErrorCode otl_add_dflt(LayoutTables* lt)
{
    if (lt->scripts.empty() || lt->dflt_mark == 0) return 0;
    const LayoutLangSys* from = nullptr;
    for (const LayoutScript& s : lt->scripts)
        if (s.tag == tag_of("latn") && s.dflt) from = s.dflt;
    // Without a default LangSys for latn, the first script that has one lends its features. If
    // none has, DFLT is added with no features and so gets no steps.
    for (size_t i = 0; !from && i < lt->scripts.size(); i++) from = lt->scripts[i].dflt;
    try {
        LayoutLangSys* ls = new_langsys(lt);
        // Copies the list, while the features behind it stay shared and owned by the layout. Steps
        // aren't copied: compile_steps makes them later in the general order, as class 0 asks.
        if (from) ls->features = from->features;
        ls->script = 0;
        ls->shaping_class = 0;
        lt->scripts.insert(lt->scripts.begin(), LayoutScript{tag_of("DFLT"), ls, {}});
    } catch (const std::bad_alloc&) {
        return ERR_NOMEM;
    }
    lt->dflt_mark = 0;
    return 0;
}

// LangSys records, features and lookups are each freed through the one list that owns them; the
// pointers in scripts and steps only borrow. Pointers handed out by otl_langsys_find or the step
// functions end here.
void otl_free(LayoutTables* lt)
{
    if (!lt) return;
    for (LayoutLangSys* ls : lt->langsys_store) delete ls;
    for (LayoutFeatureRecord& f : lt->features) delete f.feature;
    for (LayoutLookup* l : lt->lookups) delete l;
    mem_free_opt(lt->data);
    delete lt;
}

void otl_state_free(OtlTableState* s)
{
    if (!s) return;
    otl_free(s->layout);
    if (s->gdef) {
        // The class and mark set pointers lie inside this buffer, so they need no release of their
        // own.
        mem_free_opt(s->gdef->data);
        mem_free(s->gdef);
    }
    mem_free(s);
}

// Gives the LangSys of the language, or the script's default when the language is 0 or not listed.
// Null when there is no layout, no script, or no default to fall back on.
const LayoutLangSys* otl_langsys_find(const LayoutTables* lt, u32 script, u32 language)
{
    if (!lt || lt->scripts.empty()) return nullptr;
    const u32 index = script < OTL_SCRIPT_COUNT ? lt->script_map[script] : 0;
    // A position outside the list falls back to the first script, which is DFLT once the layout is
    // prepared.
    const LayoutScript& s = lt->scripts[index < lt->scripts.size() ? index : 0];
    if (language) {
        auto it = std::lower_bound(s.langs.begin(), s.langs.end(), language,
                                   [](const LayoutLangSysRecord& r, u32 tag) { return r.tag < tag; });
        if (it != s.langs.end() && it->tag == language && it->langsys) return it->langsys;
    }
    return s.dflt;
}

// Each of the low eight format bits stands for one 16-bit field: format 0x0005 has two bits set
// and takes 4 bytes. Higher bits are ignored.
u32 otl_valuerecord_size(u32 format)
{
    u32 n = 0;
    for (u32 b = 0; b < 8; b++) n += (format >> b) & 1;
    return 2 * n;
}

// Checks bounds only, not the order of the glyphs. An unknown format passes, as otl_coverage finds
// no glyph in it.
ErrorCode otl_check_coverage(const u8* t, u32 length, u32 offset)
{
    if (!offset) return 0;
    if (!fits(length, offset, 4)) return beyond();
    const u32 format = be16(t + offset), count = be16(t + offset + 2);
    if (format == 1 && !fits(length, offset, 4 + 2ull * count)) return beyond();
    if (format == 2 && !fits(length, offset, 4 + 6ull * count)) return beyond();
    return 0;
}

ErrorCode otl_check_classdef(const u8* t, u32 length, u32 offset)
{
    if (!offset) return 0;
    if (!fits(length, offset, 4)) return beyond();
    const u32 format = be16(t + offset);
    if (format == 1) {
        if (!fits(length, offset, 6)) return beyond();
        // Format 1 stores one class per glyph after a 6-byte header, while format 2 below stores
        // 6-byte ranges after 4 bytes.
        if (!fits(length, offset, 6 + 2ull * be16(t + offset + 4))) return beyond();
    } else if (format == 2 && !fits(length, offset, 4 + 6ull * be16(t + offset + 2))) {
        return beyond();
    }
    return 0;
}

ErrorCode otl_check_markglyphsets(const u8* t, u32 length, u32 offset)
{
    if (!offset) return 0;
    if (!fits(length, offset, 4)) return beyond();
    if (be16(t + offset) != 1) return 0;
    const u32 count = be16(t + offset + 2);
    if (!fits(length, offset, 4 + 4ull * count)) return beyond();
    for (u32 i = 0; i < count; i++) {
        const u64 c = be32(t + offset + 4 + 4 * i);
        if (!c) continue;
        // The set's offset is 32 bits wide, so the sum is made in 64 bits and held against the
        // length before it is narrowed for the call.
        if (offset + c > length) return beyond();
        if (ErrorCode e = otl_check_coverage(t, length, (u32)(offset + c))) return e;
    }
    return 0;
}

ErrorCode otl_check_anchor(const u8* t, u32 length, u32 offset)
{
    if (!fits(length, offset, 2)) return beyond();
    const u32 format = be16(t + offset);
    // Formats 1, 2 and 3 take 6, 8 and 10 bytes. An unknown format needs no more than the format
    // field that was just read.
    const u32 need = format == 1 ? 6 : format == 2 ? 8 : format == 3 ? 10 : 2;
    return fits(length, offset, need) ? 0 : beyond();
}

// Each record is a class and an anchor offset of two bytes each; the offset counts from the start
// of the array, and 0 means no anchor to check.
ErrorCode otl_check_markarray(const u8* t, u32 length, u32 offset)
{
    if (!fits(length, offset, 2)) return beyond();
    const u32 count = be16(t + offset);
    if (!fits(length, offset, 2 + 4ull * count)) return beyond();
    for (u32 i = 0; i < count; i++)
        if (const u32 a = be16(t + offset + 2 + 4 * i + 2))
            if (ErrorCode e = otl_check_anchor(t, length, offset + a)) return e;
    return 0;
}

ErrorCode otl_check_anchor_matrix(const u8* t, u32 length, u32 offset, u32 classes)
{
    if (!fits(length, offset, 2)) return beyond();
    // Rows times classes is worked out in 64 bits, as both may be large. 3 rows of 4 classes hold
    // 12 offsets and need 2 + 24 = 26 bytes.
    const u64 n = (u64)be16(t + offset) * classes;
    if (!fits(length, offset, 2 + 2 * n)) return beyond();
    for (u64 i = 0; i < n; i++)
        if (const u32 a = be16(t + offset + 2 + 2 * i))
            if (ErrorCode e = otl_check_anchor(t, length, offset + a)) return e;
    return 0;
}

// Each ligature's entry is a matrix with a row per component and a column per mark class, so the
// matrix check serves for it with the same class count.
ErrorCode otl_check_ligature_array(const u8* t, u32 length, u32 offset, u32 classes)
{
    if (!fits(length, offset, 2)) return beyond();
    const u32 count = be16(t + offset);
    if (!fits(length, offset, 2 + 2ull * count)) return beyond();
    for (u32 i = 0; i < count; i++)
        if (const u32 a = be16(t + offset + 2 + 2 * i))
            if (ErrorCode e = otl_check_anchor_matrix(t, length, offset + a, classes)) return e;
    return 0;
}

// Gives the glyph's coverage index, or -1 when it isn't covered or the coverage runs past the
// table. Both formats are searched by halves, so a coverage out of glyph order may miss glyphs it
// lists.
i32 otl_coverage(const u8* t, u32 length, u32 offset, u32 glyph)
{
    if (!fits(length, offset, 4)) return -1;
    const u8* c = t + offset;
    const u32 format = be16(c), count = be16(c + 2);
    if (format == 1) {
        if (!fits(length, offset, 4 + 2ull * count)) return -1;
        u32 lo = 0, hi = count;
        while (lo < hi) {
            const u32 mid = (lo + hi) / 2, g = be16(c + 4 + 2 * mid);
            if (g == glyph) return (i32)mid;
            if (g < glyph) lo = mid + 1;
            else hi = mid;
        }
    } else if (format == 2) {
        if (!fits(length, offset, 4 + 6ull * count)) return -1;
        u32 lo = 0, hi = count;
        while (lo < hi) {
            const u32 mid = (lo + hi) / 2;
            const u8* r = c + 4 + 6 * mid;
            // Inside a range the index counts on from the range's start index: for glyphs 50..60
            // starting at 12, glyph 53 gives 15.
            if (glyph < be16(r)) hi = mid;
            else if (glyph > be16(r + 2)) lo = mid + 1;
            else return (i32)(be16(r + 4) + glyph - be16(r));
        }
    }
    return -1;
}

// Class 0 is the answer for a glyph not listed, and also for a missing, damaged or unknown table,
// so callers need no error path.
u32 otl_class(const u8* t, u32 length, u32 offset, u32 glyph)
{
    if (!offset || !fits(length, offset, 4)) return 0;
    const u8* c = t + offset;
    const u32 format = be16(c);
    if (format == 1) {
        if (!fits(length, offset, 6)) return 0;
        const u32 start = be16(c + 2), count = be16(c + 4);
        // The first test keeps the subtraction from wrapping. With start 30 and count 5, glyph 34
        // reads the last entry and glyph 35 gets class 0.
        if (glyph < start || glyph - start >= count || !fits(length, offset, 6 + 2ull * count)) return 0;
        return be16(c + 6 + 2 * (glyph - start));
    }
    if (format == 2) {
        const u32 count = be16(c + 2);
        if (!fits(length, offset, 4 + 6ull * count)) return 0;
        u32 lo = 0, hi = count;
        while (lo < hi) {
            const u32 mid = (lo + hi) / 2;
            const u8* r = c + 4 + 6 * mid;
            if (glyph < be16(r)) hi = mid;
            else if (glyph > be16(r + 2)) lo = mid + 1;
            else return be16(r + 4);
        }
    }
    return 0;
}

// Keeps the GDEF bytes with pointers to the parts that passed their checks. Like prepare_layout it
// works once per table, and a kept error is returned again without another read.
ErrorCode ttface_parse_gdef(FontFace* face, Stream* s, FontTable* t)
{
    OtlTableState* st = state_of(t);
    if (!st) return ERR_NOMEM;
    if (st->error) return st->error;
    if (st->gdef) return 0;
    (void)face;
    if (t->length < 12) return st->error = size_error();
    u8* data = nullptr;
    if (ErrorCode e = copy_table(t, s, &data)) return st->error = e;
    const u32 version = be32(data);
    // The header grows with the version: 12 bytes up to 1.1, 14 for 1.2 with its mark glyph sets,
    // and 18 for anything later.
    const u32 need = version > 0x00010002u ? 18 : version > 0x00010001u ? 14 : 12;
    if (t->length < need) {
        mem_free(data);
        return st->error = size_error();
    }
    GdefTables* g = (GdefTables*)mem_alloc_moderated_zero(sizeof(GdefTables));
    if (!g) {
        mem_free(data);
        return st->error = ERR_NOMEM;
    }
    g->data = data;
    g->length = t->length;
    const u32 classes = be16(data + 4), marks = be16(data + 10);
    // A damaged part leaves its pointer null, as the zeroed record has it, and the rest of the
    // table stays usable.
    if (classes && !otl_check_classdef(data, t->length, classes)) g->glyph_classes = data + classes;
    if (marks && !otl_check_classdef(data, t->length, marks)) g->mark_classes = data + marks;
    if (need >= 14) {
        const u32 sets = be16(data + 12);
        if (sets && !otl_check_markglyphsets(data, t->length, sets)) g->mark_sets = data + sets;
    }
    st->gdef = g;
    return 0;
}

// Calling this again for the same face repeats no work, since each table's state already holds its
// result or its error.
void ttlayout_prepare(FontFace* face, Stream* s)
{
    // Failures are kept by the tables; the face works without them.
    if (face->d.gdef) ttface_parse_gdef(face, s, face->d.gdef);
    if (face->d.gsub) prepare_layout(face, s, face->d.gsub, false);
    if (face->d.gpos) prepare_layout(face, s, face->d.gpos, true);
}

// Null when the face has no such table, when the table hasn't been prepared yet, and when
// preparing it failed. Nothing is loaded here, so ttlayout_prepare must have run first.
const LayoutTables* ttlib_layout_tables(FontFace* face, bool gpos)
{
    const FontTable* t = face ? (gpos ? face->d.gpos : face->d.gsub) : nullptr;
    return t && t->otl && !t->otl->error ? t->otl->layout : nullptr;
}

const GdefTables* ttlib_gdef(FontFace* face)
{
    const FontTable* t = face ? face->d.gdef : nullptr;
    return t && t->otl && !t->otl->error ? t->otl->gdef : nullptr;
}

namespace {
// The steps handed out are the LangSys's own array, borrowed until the table's state is freed.
// With nothing found the outputs are null and 0.
u32 langsys_steps(FontFace* face, bool gpos, u32 script, u32 language, const FeatureStep** steps, u32* count)
{
    *steps = nullptr;
    *count = 0;
    const LayoutLangSys* ls = otl_langsys_find(ttlib_layout_tables(face, gpos), script, language);
    if (!ls || ls->steps.empty()) return 0;
    *steps = ls->steps.data();
    *count = (u32)ls->steps.size();
    // Bit 0 says that the steps include a positional form (fina, medi or init); GPOS has no such
    // forms.
    return gpos ? 0 : ls->flags;
}
} // namespace

u32 ttlib_gsub_langsys(FontFace* face, u32 script, u32 language, const FeatureStep** steps, u32* count)
{
    return langsys_steps(face, false, script, language, steps, count);
}

// The return value is 0 for GPOS whether or not steps were found, so callers must look at the
// count.
u32 ttlib_gpos_langsys(FontFace* face, u32 script, u32 language, const FeatureStep** steps, u32* count)
{
    return langsys_steps(face, true, script, language, steps, count);
}
