// Bidirectional levels and visual order of text lines.
#include "text/textbidi.h"

#include <algorithm>
#include <new>

namespace {

// Gives each character of a paragraph an embedding level and turns the levels of a line's units
// into the order they are shown in. text_bidi_levels classifies the characters through the two
// tables, gathers them into runs and rewrites the runs' classes in passes whose order matters,
// since later passes rely on what earlier ones settled or removed. text_bidi_order is a separate
// step: it builds a small tree in which ruby and horizontal-in-vertical groups are single nodes,
// reverses nodes by level and flattens the tree. Nothing is kept between calls, and running out of
// memory is reported or degrades the result rather than leaving the functions as an exception.
struct ClassRange {
    // Both ends belong to the range, so a single code point is written with lo equal to hi.
    u32 lo, hi;
    u8 cls;
};

// Code points not listed are L. Sorted, not overlapping.
constexpr ClassRange k_classes[] = {
    {0x0000, 0x0008, BIDI_BN}, {0x0009, 0x0009, BIDI_S}, {0x000A, 0x000A, BIDI_B}, {0x000B, 0x000B, BIDI_S},
    {0x000C, 0x000C, BIDI_WS}, {0x000D, 0x000D, BIDI_B}, {0x000E, 0x001B, BIDI_BN}, {0x001C, 0x001E, BIDI_B},
    {0x001F, 0x001F, BIDI_S}, {0x0020, 0x0020, BIDI_WS}, {0x0021, 0x0022, BIDI_ON}, {0x0023, 0x0025, BIDI_ET},
    {0x0026, 0x002A, BIDI_ON}, {0x002B, 0x002B, BIDI_ES}, {0x002C, 0x002C, BIDI_CS}, {0x002D, 0x002D, BIDI_ES},
    {0x002E, 0x002F, BIDI_CS}, {0x0030, 0x0039, BIDI_EN}, {0x003A, 0x003A, BIDI_CS}, {0x003B, 0x0040, BIDI_ON},
    {0x005B, 0x0060, BIDI_ON}, {0x007B, 0x007E, BIDI_ON}, {0x007F, 0x0084, BIDI_BN}, {0x0085, 0x0085, BIDI_B},
    {0x0086, 0x009F, BIDI_BN}, {0x00A0, 0x00A0, BIDI_CS}, {0x00A1, 0x00A1, BIDI_ON}, {0x00A2, 0x00A5, BIDI_ET},
    {0x00A6, 0x00A9, BIDI_ON}, {0x00AB, 0x00AC, BIDI_ON}, {0x00AD, 0x00AD, BIDI_BN}, {0x00AE, 0x00AF, BIDI_ON},
    {0x00B0, 0x00B1, BIDI_ET}, {0x00B2, 0x00B3, BIDI_EN}, {0x00B4, 0x00B4, BIDI_ON}, {0x00B6, 0x00B8, BIDI_ON},
    {0x00B9, 0x00B9, BIDI_EN}, {0x00BB, 0x00BF, BIDI_ON}, {0x00D7, 0x00D7, BIDI_ON}, {0x00F7, 0x00F7, BIDI_ON},
    {0x0300, 0x036F, BIDI_NSM}, {0x0483, 0x0489, BIDI_NSM}, {0x0590, 0x0590, BIDI_R}, {0x0591, 0x05BD, BIDI_NSM},
    {0x05BE, 0x05BE, BIDI_R}, {0x05BF, 0x05BF, BIDI_NSM}, {0x05C0, 0x05C0, BIDI_R}, {0x05C1, 0x05C2, BIDI_NSM},
    {0x05C3, 0x05C3, BIDI_R}, {0x05C4, 0x05C5, BIDI_NSM}, {0x05C6, 0x05C6, BIDI_R}, {0x05C7, 0x05C7, BIDI_NSM},
    {0x05C8, 0x05FF, BIDI_R}, {0x0600, 0x0605, BIDI_AN}, {0x0606, 0x0607, BIDI_ON}, {0x0608, 0x0608, BIDI_AL},
    {0x0609, 0x060A, BIDI_ET}, {0x060B, 0x060B, BIDI_AL}, {0x060C, 0x060C, BIDI_CS}, {0x060D, 0x060D, BIDI_AL},
    {0x060E, 0x060F, BIDI_ON}, {0x0610, 0x061A, BIDI_NSM}, {0x061B, 0x064A, BIDI_AL}, {0x064B, 0x065F, BIDI_NSM},
    {0x0660, 0x0669, BIDI_AN}, {0x066A, 0x066A, BIDI_ET}, {0x066B, 0x066C, BIDI_AN}, {0x066D, 0x066F, BIDI_AL},
    {0x0670, 0x0670, BIDI_NSM}, {0x0671, 0x06D5, BIDI_AL}, {0x06D6, 0x06DC, BIDI_NSM}, {0x06DD, 0x06DD, BIDI_AN},
    {0x06DE, 0x06DE, BIDI_ON}, {0x06DF, 0x06E4, BIDI_NSM}, {0x06E5, 0x06E6, BIDI_AL}, {0x06E7, 0x06E8, BIDI_NSM},
    {0x06E9, 0x06E9, BIDI_ON}, {0x06EA, 0x06ED, BIDI_NSM}, {0x06EE, 0x06EF, BIDI_AL}, {0x06F0, 0x06F9, BIDI_EN},
    {0x06FA, 0x070D, BIDI_AL}, {0x070F, 0x074A, BIDI_AL}, {0x074D, 0x07A5, BIDI_AL}, {0x07A6, 0x07B0, BIDI_NSM},
    {0x07B1, 0x07BF, BIDI_AL}, {0x07C0, 0x07EA, BIDI_R}, {0x07EB, 0x07F3, BIDI_NSM}, {0x07F4, 0x07FF, BIDI_R},
    {0x0800, 0x085F, BIDI_R}, {0x0860, 0x08FF, BIDI_AL}, {0x2000, 0x200A, BIDI_WS}, {0x200B, 0x200D, BIDI_BN},
    {0x200F, 0x200F, BIDI_R}, {0x2010, 0x2027, BIDI_ON}, {0x2028, 0x2028, BIDI_WS}, {0x2029, 0x2029, BIDI_B},
    {0x202A, 0x202A, BIDI_LRE}, {0x202B, 0x202B, BIDI_RLE}, {0x202C, 0x202C, BIDI_PDF}, {0x202D, 0x202D, BIDI_LRO},
    {0x202E, 0x202E, BIDI_RLO}, {0x202F, 0x202F, BIDI_CS}, {0x2030, 0x2034, BIDI_ET}, {0x2035, 0x2043, BIDI_ON},
    {0x2044, 0x2044, BIDI_CS}, {0x2045, 0x205E, BIDI_ON}, {0x205F, 0x205F, BIDI_WS}, {0x2060, 0x2065, BIDI_BN},
    {0x2066, 0x2066, BIDI_LRI}, {0x2067, 0x2067, BIDI_RLI}, {0x2068, 0x2068, BIDI_FSI}, {0x2069, 0x2069, BIDI_PDI},
    {0x2070, 0x2070, BIDI_EN}, {0x2074, 0x2079, BIDI_EN}, {0x207A, 0x207B, BIDI_ES}, {0x207C, 0x207E, BIDI_ON},
    {0x2080, 0x2089, BIDI_EN}, {0x208A, 0x208B, BIDI_ES}, {0x208C, 0x208E, BIDI_ON}, {0x20A0, 0x20CF, BIDI_ET},
    {0x20D0, 0x20F0, BIDI_NSM}, {0x2190, 0x2211, BIDI_ON}, {0x2212, 0x2212, BIDI_ES}, {0x2213, 0x2213, BIDI_ET},
    {0x2214, 0x2335, BIDI_ON}, {0x2336, 0x237A, BIDI_L}, {0x237B, 0x2487, BIDI_ON}, {0x2488, 0x249B, BIDI_EN},
    {0x249C, 0x24E9, BIDI_L}, {0x24EA, 0x26AB, BIDI_ON}, {0x26AD, 0x27FF, BIDI_ON}, {0x2900, 0x2B73, BIDI_ON},
    {0x2E00, 0x2E7F, BIDI_ON}, {0x3000, 0x3000, BIDI_WS}, {0x3001, 0x3004, BIDI_ON}, {0x3008, 0x3020, BIDI_ON},
    {0x302A, 0x302D, BIDI_NSM}, {0x3030, 0x3030, BIDI_ON}, {0x3099, 0x309A, BIDI_NSM}, {0x309B, 0x309C, BIDI_ON},
    {0x30A0, 0x30A0, BIDI_ON}, {0x30FB, 0x30FB, BIDI_ON}, {0xFB1D, 0xFB1D, BIDI_R}, {0xFB1E, 0xFB1E, BIDI_NSM},
    {0xFB1F, 0xFB28, BIDI_R}, {0xFB29, 0xFB29, BIDI_ES}, {0xFB2A, 0xFB4F, BIDI_R}, {0xFB50, 0xFD3D, BIDI_AL},
    {0xFD3E, 0xFD3F, BIDI_ON}, {0xFD40, 0xFDFF, BIDI_AL}, {0xFE00, 0xFE0F, BIDI_NSM}, {0xFE10, 0xFE19, BIDI_ON},
    {0xFE20, 0xFE2F, BIDI_NSM}, {0xFE30, 0xFE4F, BIDI_ON}, {0xFE50, 0xFE50, BIDI_CS}, {0xFE51, 0xFE51, BIDI_ON},
    {0xFE52, 0xFE52, BIDI_CS}, {0xFE54, 0xFE54, BIDI_ON}, {0xFE55, 0xFE55, BIDI_CS}, {0xFE56, 0xFE5E, BIDI_ON},
    {0xFE5F, 0xFE5F, BIDI_ET}, {0xFE60, 0xFE61, BIDI_ON}, {0xFE62, 0xFE63, BIDI_ES}, {0xFE64, 0xFE66, BIDI_ON},
    {0xFE68, 0xFE68, BIDI_ON}, {0xFE69, 0xFE6A, BIDI_ET}, {0xFE6B, 0xFE6B, BIDI_ON}, {0xFE70, 0xFEFE, BIDI_AL},
    {0xFEFF, 0xFEFF, BIDI_BN}, {0xFF01, 0xFF02, BIDI_ON}, {0xFF03, 0xFF05, BIDI_ET}, {0xFF06, 0xFF0A, BIDI_ON},
    {0xFF0B, 0xFF0B, BIDI_ES}, {0xFF0C, 0xFF0C, BIDI_CS}, {0xFF0D, 0xFF0D, BIDI_ES}, {0xFF0E, 0xFF0F, BIDI_CS},
    {0xFF10, 0xFF19, BIDI_EN}, {0xFF1A, 0xFF1A, BIDI_CS}, {0xFF1B, 0xFF20, BIDI_ON}, {0xFF3B, 0xFF40, BIDI_ON},
    {0xFF5B, 0xFF65, BIDI_ON}, {0xFFE0, 0xFFE1, BIDI_ET}, {0xFFE2, 0xFFE4, BIDI_ON}, {0xFFE5, 0xFFE6, BIDI_ET},
    {0xFFE8, 0xFFEE, BIDI_ON}, {0xFFF9, 0xFFFD, BIDI_ON}, {0x10800, 0x10FFF, BIDI_R}, {0x1E800, 0x1EDFF, BIDI_R},
    {0x1EE00, 0x1EEFF, BIDI_AL}, {0xE0000, 0xE0FFF, BIDI_BN},
};

// Paired brackets, opening then closing; a pair's number is its place + 1.
// At most 64 pairs: the number is kept in 7 bits of the property word.
constexpr u32 k_brackets[][2] = {
    {0x0028, 0x0029}, {0x005B, 0x005D}, {0x007B, 0x007D}, {0x0F3A, 0x0F3B}, {0x0F3C, 0x0F3D}, {0x169B, 0x169C},
    {0x2045, 0x2046}, {0x207D, 0x207E}, {0x208D, 0x208E}, {0x2308, 0x2309}, {0x230A, 0x230B}, {0x2329, 0x232A},
    {0x2768, 0x2769}, {0x276A, 0x276B}, {0x276C, 0x276D}, {0x276E, 0x276F}, {0x2770, 0x2771}, {0x2772, 0x2773},
    {0x2774, 0x2775}, {0x27C5, 0x27C6}, {0x27E6, 0x27E7}, {0x27E8, 0x27E9}, {0x27EA, 0x27EB}, {0x27EC, 0x27ED},
    {0x27EE, 0x27EF}, {0x2983, 0x2984}, {0x2985, 0x2986}, {0x2987, 0x2988}, {0x2989, 0x298A}, {0x298B, 0x298C},
    {0x298D, 0x298E}, {0x298F, 0x2990}, {0x2991, 0x2992}, {0x2993, 0x2994}, {0x2995, 0x2996}, {0x2997, 0x2998},
    {0x29D8, 0x29D9}, {0x29DA, 0x29DB}, {0x29FC, 0x29FD}, {0x2E22, 0x2E23}, {0x2E24, 0x2E25}, {0x2E26, 0x2E27},
    {0x2E28, 0x2E29}, {0x3008, 0x3009}, {0x300A, 0x300B}, {0x300C, 0x300D}, {0x300E, 0x300F}, {0x3010, 0x3011},
    {0x3014, 0x3015}, {0x3016, 0x3017}, {0x3018, 0x3019}, {0x301A, 0x301B}, {0xFE59, 0xFE5A}, {0xFE5B, 0xFE5C},
    {0xFE5D, 0xFE5E}, {0xFF08, 0xFF09}, {0xFF3B, 0xFF3D}, {0xFF5B, 0xFF5D}, {0xFF5F, 0xFF60}, {0xFF62, 0xFF63},
};
static_assert(sizeof k_brackets / sizeof k_brackets[0] <= 64, "pair numbers fit the property word");

// The pair number and side (0 opening, 1 closing) of a bracket; 0 for none.
u32 bracket_of(u32 cp, u32* side)
{
    // 0xFF63 is the highest bracket in the table, so anything above it skips the scan. Raise this
    // bound when adding a higher pair.
    if (cp > 0xFF63) return 0;
    for (u32 k = 0; k < sizeof k_brackets / sizeof k_brackets[0]; k++) {
        // The comma expression stores the side and then returns the number. The side is left
        // untouched when nothing matches, which is why callers start it at 0.
        if (k_brackets[k][0] == cp) return *side = 0, k + 1;
        if (k_brackets[k][1] == cp) return *side = 1, k + 1;
    }
    return 0;
}

// A stretch of characters treated as one. The passes rewrite cls in place while first and last
// keep pointing into the paragraph, so the levels can be written back at the end.
struct Run {
    u32 first, last; // characters, inclusive
    u8 cls, level;
    u8 bracket; // pair number
};

bool strong(u8 c) { return c == BIDI_L || c == BIDI_R || c == BIDI_AL; }
// Numbers count as right-to-left when brackets and neutrals look at what is around them, although
// they are not strong.
bool rtl_like(u8 c) { return c == BIDI_R || c == BIDI_EN || c == BIDI_AN; }

// Joins neighbouring runs of one class, compacting in place: w never passes i, so no run is
// overwritten before it is read. Runs still classed as brackets stay apart because each carries
// its own pair number.
void merge_equal(std::vector<Run>& runs)
{
    size_t w = 0;
    for (size_t i = 0; i < runs.size(); i++) {
        if (w && runs[w - 1].cls == runs[i].cls && runs[i].cls != BIDI_OPEN && runs[i].cls != BIDI_CLOSE)
            runs[w - 1].last = runs[i].last;
        else runs[w++] = runs[i];
    }
    runs.resize(w);
}

// N0: brackets pair off on a stack of 64; each pair (by its opening
// bracket's place) takes the direction found inside it or its context.
void pair_brackets(std::vector<Run>& runs, u8 sos)
{
    struct Entry {
        u32 run, pair;
    };
    Entry stack[64];
    u32 depth = 0;
    std::vector<std::pair<u32, u32>> pairs;
    for (u32 i = 0; i < runs.size(); i++) {
        if (runs[i].cls == BIDI_OPEN) {
            // A 65th bracket open at once ends the search, but the pairs found up to then are
            // still settled below.
            if (depth == 64) break;
            stack[depth++] = {i, runs[i].bracket};
        } else if (runs[i].cls == BIDI_CLOSE) {
            // Entries of other pairs are dropped on the way down; no match
            // empties the stack.
            while (depth) {
                // With "( [ )" the closing bracket first pops and drops "[", then matches "(", so
                // a pair that would cross another is not formed.
                const Entry e = stack[--depth];
                if (e.pair == runs[i].bracket) {
                    pairs.push_back({e.run, i});
                    break;
                }
            }
        }
    }
    // Pairs are found in the order they close: in "(a[b])" the inner one comes first. Sorting by
    // opening bracket puts the outer one first, and the walk below needs this because it only
    // moves forward.
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // What lies inside a pair is read from counts of L and R-like runs before
    // each run, and its context from one walk along the runs: a paragraph of
    // thousands of pairs costs no more than its length. Pairs nest or stand
    // apart, and each is settled before any run after its opening bracket is
    // walked, so neither reads a class a later pair changes.
    std::vector<u32> ls(runs.size() + 1, 0), rs(runs.size() + 1, 0);
    for (size_t k = 0; k < runs.size(); k++) {
        // ls[k] is the number of L runs before run k, so ls[second] - ls[first + 1] counts those
        // strictly inside a pair. For "(a)" ls is 0, 0, 1, 1 and the pair (0, 2) gives ls[2] -
        // ls[1] = 1.
        ls[k + 1] = ls[k] + (runs[k].cls == BIDI_L);
        rs[k + 1] = rs[k] + rtl_like(runs[k].cls);
    }
    u8 context = sos;
    u32 walked = 0;
    for (const auto& p : pairs) {
        // Stops short of the opening bracket, so the context is the last strong class before the
        // pair, or sos when there is none. Brackets of earlier pairs that were given a direction
        // count as strong here.
        for (; walked < p.first; walked++)
            if (strong(runs[walked].cls)) context = runs[walked].cls == BIDI_AL ? (u8)BIDI_R : runs[walked].cls;
        const bool has_l = ls[p.second] - ls[p.first + 1] > 0, has_r = rs[p.second] - rs[p.first + 1] > 0;
        // 0xFF means no direction was found inside. Such brackets keep their bracket class and are
        // later treated as plain neutrals.
        u8 to = 0xFF;
        const bool rtl = sos == BIDI_R;
        const bool same = rtl ? has_r : has_l, other = rtl ? has_l : has_r;
        // The layout's own direction inside the pair wins even when both are present. Text of only
        // the other direction needs the context to agree: in a left-to-right layout, brackets
        // around Hebrew become R after Hebrew but L after Latin, where the context is L.
        if (same) to = sos;
        else if (other) to = context;
        if (to != 0xFF) runs[p.first].cls = runs[p.second].cls = to;
    }
}

} // namespace

// Brackets are looked up first and so hide their class in the range table: "(" is 0x28, inside the
// ON range 0x26 to 0x2A, yet comes back as BIDI_OPEN. When pair is given it is written on every
// call, with 0 for anything that is not a bracket.
u8 text_bidi_class(u32 cp, u32* pair)
{
    u32 side = 0;
    const u32 b = bracket_of(cp, &side);
    if (pair) *pair = b;
    if (b) return side ? BIDI_CLOSE : BIDI_OPEN;
    size_t lo = 0, hi = sizeof k_classes / sizeof k_classes[0];
    // Finds the first range whose hi is not below cp, which relies on the table being sorted. The
    // check after the loop tells a hit from a gap: for 0x41 the search lands on 0x5B to 0x60,
    // whose lo is above 0x41, so the answer is L.
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (k_classes[mid].hi < cp) lo = mid + 1;
        else hi = mid;
    }
    if (lo < sizeof k_classes / sizeof k_classes[0] && k_classes[lo].lo <= cp) return k_classes[lo].cls;
    return BIDI_L;
}

u32 text_bidi_mirror(u32 cp)
{
    u32 side = 0;
    const u32 b = bracket_of(cp, &side);
    // Pair numbers start at 1, hence b - 1; side ^ 1 picks the other column, so 0x28 gives 0x29
    // and the reverse.
    return b ? k_brackets[b - 1][side ^ 1] : cp;
}

bool text_bidi_strong_rtl(u32 cp)
{
    // The table has no R or AL entry below 0x0590, so most Latin text is answered without a
    // search.
    if (cp < 0x0590) return false;
    const u8 c = text_bidi_class(cp);
    return c == BIDI_R || c == BIDI_AL;
}

// levels must have room for n entries. They are zeroed first, so both early returns leave a
// complete result.
bool text_bidi_levels(const u32* cps, u32 n, bool rtl_layout, u8* levels)
{
    std::fill(levels, levels + n, (u8)0);
    std::vector<Run> runs;
    bool any_rtl = false, any_bracket = false;
    try {
        for (u32 i = 0; i < n; i++) {
            u32 pair = 0;
            const u8 c = text_bidi_class(cps[i], &pair);
            any_rtl = any_rtl || c == BIDI_R || c == BIDI_AL;
            any_bracket = any_bracket || pair;
            // Every bracket gets a run of its own, even in "((", because the pairing works on run
            // indexes and needs one pair number per run.
            const bool own = c == BIDI_OPEN || c == BIDI_CLOSE;
            if (!own && !runs.empty() && runs.back().cls == c) runs.back().last = i;
            else runs.push_back({i, i, c, 0, (u8)pair});
        }
    } catch (const std::bad_alloc&) {
        // The levels are still all 0 here, so the paragraph keeps its logical order.
        return rtl_layout;
    }
    if (!rtl_layout && !any_rtl) return false;
    // The layout's direction stands in for the missing strong character before the text, and it is
    // also what undecided neutrals fall back to.
    const u8 sos = rtl_layout ? BIDI_R : BIDI_L;
    // The count holds until merge_equal: the passes before it change classes but neither add nor
    // remove runs.
    const size_t m = runs.size();
    // W1
    for (size_t i = 0; i < m; i++)
        if (runs[i].cls == BIDI_NSM) runs[i].cls = i ? runs[i - 1].cls : sos;
    // W2
    u8 last_strong = sos;
    // Has to run before AL is folded into R: digits after an Arabic letter become AN, while digits
    // after a Hebrew one stay EN.
    for (size_t i = 0; i < m; i++) {
        if (strong(runs[i].cls)) last_strong = runs[i].cls;
        else if (runs[i].cls == BIDI_EN && last_strong == BIDI_AL) runs[i].cls = BIDI_AN;
    }
    // W3
    for (Run& r : runs)
        if (r.cls == BIDI_AL) r.cls = BIDI_R;
    // W4
    for (size_t i = 1; i + 1 < m; i++) {
        Run& r = runs[i];
        // Only a lone separator joins numbers. "1,2" becomes EN throughout, but in "1,,2" the
        // commas form one run of two characters, which stays a separator and later turns neutral.
        if (r.first != r.last) continue;
        const u8 a = runs[i - 1].cls, b = runs[i + 1].cls;
        if (r.cls == BIDI_ES && a == BIDI_EN && b == BIDI_EN) r.cls = BIDI_EN;
        else if (r.cls == BIDI_CS && a == b && (a == BIDI_EN || a == BIDI_AN)) r.cls = a;
    }
    // W5: out from every EN run through its neighbouring ET runs.
    for (size_t i = 0; i < m; i++) {
        if (runs[i].cls != BIDI_EN) continue;
        // Several ET runs can stand side by side, since a combining mark after a percent sign took
        // its class without being merged with it. That is why both loops go on past the nearest
        // neighbour.
        for (size_t k = i; k-- > 0 && runs[k].cls == BIDI_ET;) runs[k].cls = BIDI_EN;
        for (size_t k = i + 1; k < m && runs[k].cls == BIDI_ET; k++) runs[k].cls = BIDI_EN;
    }
    // W6, W7: no strong class seen at the start counts as not L.
    u8 seen = 0xFF;
    for (Run& r : runs) {
        // Separators and terminators that joined no number become neutral. This must come after W4
        // and W5, which look for these classes.
        if (r.cls == BIDI_ES || r.cls == BIDI_ET || r.cls == BIDI_CS) r.cls = BIDI_ON;
        else if (r.cls == BIDI_L || r.cls == BIDI_R) seen = r.cls;
        else if (r.cls == BIDI_EN && seen == BIDI_L) r.cls = BIDI_L;
    }
    // Out of memory the brackets stay unpaired (the pairing allocates all
    // it needs before it changes a run).
    if (any_bracket) {
        try {
            pair_brackets(runs, sos);
        } catch (const std::bad_alloc&) {
        }
    }
    // The comparisons depend on the enum's numbering: BIDI_B to BIDI_ON are adjacent, and
    // everything from BIDI_LRI up includes the two bracket classes. It must follow the pairing,
    // which would no longer find any brackets.
    for (Run& r : runs)
        if ((r.cls >= BIDI_B && r.cls <= BIDI_ON) || r.cls >= BIDI_LRI) r.cls = BIDI_ON;
    // Makes one run of neighbouring neutrals, such as a space and a dash, so that the next loop
    // sees what lies on either side of the whole stretch.
    merge_equal(runs);
    // N1, N2
    for (size_t i = 0; i < runs.size(); i++) {
        // After the merge no two ON runs touch, so changing one here cannot alter what the next
        // one sees beside it.
        Run& r = runs[i];
        if (r.cls != BIDI_ON) continue;
        // 0xFF at either end of the text matches neither test, so a neutral there falls to the
        // layout's direction in the next loop.
        const u8 a = i ? runs[i - 1].cls : 0xFF, b = i + 1 < runs.size() ? runs[i + 1].cls : 0xFF;
        if (a == BIDI_L && b == BIDI_L) r.cls = BIDI_L;
        else if (rtl_like(a) && rtl_like(b)) r.cls = BIDI_R;
    }
    for (Run& r : runs)
        if (r.cls == BIDI_ON) r.cls = sos;
    // Levels. A number inside right-to-left text of a left-to-right layout
    // (one W7 left as EN) goes one level above that text, as AN does:
    // at level 0 it would split the text around it into two runs shown in
    // the wrong order.
    for (Run& r : runs) {
        // In a left-to-right layout, "ab", a space, two Hebrew letters, a space and "12" get 0 0 0
        // 1 1 1 2 2. The first space lies between L and R and takes the layout's direction; the
        // second lies between R and a number and becomes R.
        u8 level;
        if (rtl_layout) level = r.cls == BIDI_R ? 1 : 2;
        else level = r.cls == BIDI_R ? 1 : (r.cls == BIDI_AN || r.cls == BIDI_EN) ? 2 : 0;
        std::fill(levels + r.first, levels + r.last + 1, level);
    }
    return true;
}

namespace {

// A unit of the line order: a stretch of units [first, end) of one level
// without children, or a group whose children are reordered inside it.
struct Node {
    // For a group this is the level of its first unit and decides only where the group goes among
    // its siblings.
    u8 level;
    u32 first, end;
    // Empty for a plain stretch; emit tells the two kinds of node apart by this alone.
    std::vector<Node> children;
};

// From the highest level down to 1, reverses every longest stretch of nodes at that level or
// above. Nodes A B C D of levels 0 1 2 1 become A D C B: C alone is turned at level 2, then B C D
// at level 1. Only whole nodes move here; the units inside a stretch are left to emit. Children
// are ordered on their own, so their levels cannot pull a group apart.
void reverse_levels(std::vector<Node>& list)
{
    u8 top = 0;
    for (const Node& n : list) top = std::max(top, n.level);
    for (u8 lv = top; lv >= 1; lv--) {
        for (size_t i = 0; i < list.size();) {
            if (list[i].level < lv) {
                i++;
                continue;
            }
            size_t j = i;
            while (j < list.size() && list[j].level >= lv) j++;
            // Reversing keeps the levels of [i, j) at lv or above, so the scan can go on from j.
            std::reverse(list.begin() + (std::ptrdiff_t)i, list.begin() + (std::ptrdiff_t)j);
            i = j;
        }
    }
    for (Node& n : list)
        if (!n.children.empty()) reverse_levels(n.children);
}

// Flattens the tree depth first. The recursion is shallow: a ruby, a group inside it and that
// group's level runs are the deepest nesting text_bidi_order builds.
void emit(const std::vector<Node>& list, std::vector<u32>* order)
{
    for (const Node& n : list) {
        if (!n.children.empty()) {
            emit(n.children, order);
            continue;
        }
        // An odd level runs right to left, so its units go out backwards: [3, 6) gives 5, 4, 3.
        // Testing k before decrementing it keeps the unsigned counter from running below first
        // when that is 0.
        if (n.level & 1)
            for (u32 k = n.end; k-- > n.first;) order->push_back(k);
        else
            for (u32 k = n.first; k < n.end; k++) order->push_back(k);
    }
}

// Level runs of [a, b) as children, each also ending where the
// horizontal-in-vertical group changes when `split_hinv`.
void level_runs(const TextBidiUnit* u, u32 a, u32 b, bool split_hinv, std::vector<Node>* out)
{
    for (u32 i = a; i < b;) {
        u32 j = i + 1;
        while (j < b && u[j].level == u[i].level && (!split_hinv || u[j].hinv == u[i].hinv)) j++;
        // The empty child list marks this as a plain stretch.
        out->push_back({u[i].level, i, j, {}});
        i = j;
    }
}

} // namespace

// Cuts the line into top nodes: a ruby, a horizontal-in-vertical group outside any ruby, or a
// stretch of one level outside both. Each unit lands in exactly one of them, so order ends up as a
// permutation of 0 to n - 1.
bool text_bidi_order(const TextBidiUnit* u, u32 n, std::vector<u32>* order)
{
    try {
        order->clear();
        // Exactly n units are emitted, so after this the order itself does not need to grow.
        order->reserve(n);
        std::vector<Node> top;
        for (u32 i = 0; i < n;) {
            u32 j = i + 1;
            Node node = {u[i].level, i, 0, {}};
            // Ruby is tested first because it is the outer group; a horizontal-in-vertical group
            // inside it becomes a child. Only neighbouring units with the same number are held
            // together.
            if (u[i].ruby) {
                while (j < n && u[j].ruby == u[i].ruby) j++;
                // Inside a ruby: its groups, and runs of one level between.
                for (u32 k = i; k < j;) {
                    u32 e = k + 1;
                    if (u[k].hinv) {
                        while (e < j && u[e].hinv == u[k].hinv) e++;
                        Node g = {u[k].level, k, e, {}};
                        level_runs(u, k, e, false, &g.children);
                        node.children.push_back(std::move(g));
                    } else {
                        while (e < j && !u[e].hinv && u[e].level == u[k].level) e++;
                        node.children.push_back({u[k].level, k, e, {}});
                    }
                    k = e;
                }
            } else if (u[i].hinv) {
                while (j < n && !u[j].ruby && u[j].hinv == u[i].hinv) j++;
                // The scan above also stops at a ruby, so a group running on into one is cut there
                // and continues as a child of the ruby.
                level_runs(u, i, j, false, &node.children);
            } else {
                while (j < n && !u[j].ruby && !u[j].hinv && u[j].level == u[i].level) j++;
            }
            node.end = j;
            top.push_back(std::move(node));
            i = j;
        }
        reverse_levels(top);
        emit(top, order);
    } catch (const std::bad_alloc&) {
        // order may already have been cleared, so its contents are of no use after a failure.
        return false;
    }
    return true;
}
