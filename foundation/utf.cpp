/*
 * Converts text between UTF-16 and UTF-8, one character at a time, into a caller's bounded buffer,
 * and keeps no state between calls. Both directions take the same path: refuse unusable sizes,
 * decode one character, test that its whole encoded form fits, write it, then advance both
 * counters. Since the input counter moves only after a complete write, a caller can go on with the
 * rest of its input from the consumed count.
 */
#include "foundation/utf.h"

namespace {

// Larger outputs are refused, so the written count stays below 2^31 and fits the low half of the
// result.
constexpr i64 k_max_out = (i64)1 << 31;

inline u64 utf_result(u64 consumed, u64 written) { return consumed << 32 | written; }

} // namespace

u64 utf8_from_utf16(char* out, i64 out_size, const wchar_t* in, i64 in_length)
{
    if (out_size == 0) return 0;
    out[0] = 0;
    if (out_size == 1 || out_size < 0 || out_size > k_max_out || (in_length < 1 && in_length != -1)) return 0;
    const u64 cap = (u64)out_size - 1;
    // With -1 the end is never reached and the zero test alone stops the loop. A zero unit also
    // ends an input of given length.
    const u64 end = in_length == -1 ? ~0ull : (u64)in_length;
    u8* o = (u8*)out;
    u64 i = 0, n = 0;
    while (i < end && in[i] != 0) {
        u32 u = (u16)in[i];
        u32 cp = u;
        u32 take = 1;
        if (u >= 0xD800 && u <= 0xDBFF) {
            bool has_next = i + 1 < end && in[i + 1] != 0;
            if (!has_next) break;
            u32 low = (u16)in[i + 1];
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus 0x10000 = U+1F600.
                cp = 0x10000 + ((u & 0x3FF) << 10 | (low & 0x3FF));
                take = 2;
            } else {
                // take stays 1, so the unit after the lone surrogate is decoded on its own.
                cp = 0xFFFD;
            }
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            cp = 0xFFFD;
        }
        u32 need = cp <= 0x7F ? 1 : cp <= 0x7FF ? 2 : cp <= 0xFFFF ? 3 : 4;
        // cap leaves out the terminator's place; a character is written whole or not at all.
        if (n + need > cap) break;
        switch (need) {
        case 1:
            o[n] = (u8)cp;
            break;
        case 2:
            o[n] = (u8)(0xC0 | cp >> 6);
            o[n + 1] = (u8)(0x80 | (cp & 0x3F));
            break;
        case 3:
            o[n] = (u8)(0xE0 | cp >> 12);
            o[n + 1] = (u8)(0x80 | (cp >> 6 & 0x3F));
            o[n + 2] = (u8)(0x80 | (cp & 0x3F));
            break;
        default:
            o[n] = (u8)(0xF0 | cp >> 18);
            o[n + 1] = (u8)(0x80 | (cp >> 12 & 0x3F));
            o[n + 2] = (u8)(0x80 | (cp >> 6 & 0x3F));
            o[n + 3] = (u8)(0x80 | (cp & 0x3F));
            break;
        }
        n += need;
        i += take;
    }
    o[n] = 0;
    return utf_result(i, n);
}

namespace {

struct LeadForm {
    u8 length;    // bytes of the form
    u8 mask;      // payload bits of the lead byte
    bool refused; // always U+FFFD
    u32 smallest; // below this the form is overlong
};

// The refused long forms still report their full length, so a complete five-byte form becomes one
// U+FFFD and not five.
LeadForm lead_form(u8 b)
{
    if (b < 0xC0) return {1, 0, true, 0};  // a continuation byte in lead position
    if (b < 0xE0) return {2, 0x1F, false, 0x80};
    if (b < 0xF0) return {3, 0x0F, false, 0x800};
    if (b < 0xF8) return {4, 0x07, false, 0x10000};
    if (b < 0xFC) return {5, 0x03, true, 0};
    if (b < 0xFE) return {6, 0x01, true, 0};
    return {1, 0, true, 0};
}

} // namespace

u64 utf16_from_utf8(wchar_t* out, i64 out_size, const char* in, i64 in_length)
{
    if (out_size == 0) return 0;
    out[0] = 0;
    if (out_size == 1 || out_size < 0 || out_size > k_max_out || (in_length < 1 && in_length != -1)) return 0;
    const u64 cap = (u64)out_size - 1;
    const u64 end = in_length == -1 ? ~0ull : (u64)in_length;
    const u8* s = (const u8*)in;
    u64 i = 0, n = 0;
    while (i < end && s[i] != 0) {
        u8 b = s[i];
        u32 value;
        u32 used;
        if (b < 0x80) {
            value = b;
            used = 1;
        } else {
            LeadForm f = lead_form(b);
            value = b & f.mask;
            used = 1;
            bool cut = false, broken = false;
            // used counts accepted bytes only; a byte that breaks the form is left for the next
            // round.
            while (used < f.length) {
                if (i + used >= end || s[i + used] == 0) {
                    cut = true;
                    break;
                }
                u8 c = s[i + used];
                if ((c & 0xC0) != 0x80) {
                    broken = true;  // the byte starts the next character
                    break;
                }
                value = value << 6 | (c & 0x3F);
                used++;
            }
            if (cut) break;
            // C0 80 decodes to 0, below 0x80, and so becomes U+FFFD with both bytes consumed.
            if (broken || f.refused || value < f.smallest) value = 0xFFFD;
        }
        if (value > 0xFFFF) {
            if (n + 2 > cap) break;
            // U+1F600 gives 0xF600 >> 10 = 0x3D, so D83D, then DE00 from the low ten bits, which
            // the subtraction does not change.
            out[n] = (wchar_t)(0xD800 | ((value - 0x10000) >> 10 & 0x3FF));
            out[n + 1] = (wchar_t)(0xDC00 | (value & 0x3FF));
            n += 2;
        } else {
            if (n + 1 > cap) break;
            out[n++] = (wchar_t)value;
        }
        i += used;
    }
    out[n] = 0;
    return utf_result(i, n);
}
