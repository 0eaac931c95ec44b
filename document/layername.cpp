// Layer names: base text and number.
#include "document/layername.h"

#include <cwchar>

#include "document/canvas.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

namespace {

// Keeps a layer's name as a base text plus a number and turns that pair into display text and
// back. Bit 31 of the number selects the parenthesised form, so the low 31 bits hold the value and
// every routine that counts or compares numbers has to respect that split. Parsing separates a
// plain number only from a default base text, while the numbering routines scan the canvas's layer
// list for the same base and store their result through layer_set_name.
struct DefaultName {
    const char* key;
    const wchar_t* text;
};

// Index = layer type; the internal type is named like a raster layer.
const DefaultName kDefaultNames[15] = {
    {"LayNam_Normal", L"Layer"},
    {"LayNam_Selrgn", L"SelRgn"},
    {"LayNam_LayMask", L"Layer Mask"},
    {"LayNam_Folder", L"Folder"},
    {"LayNam_Normal", L"Layer"},
    {"LayNam_Pattern", L"Pattern"},
    {"LayNam_Linework", L"Linework"},
    {"LayNam_Shape", L"Shape"},
    {"LayNam_Text", L"Text"},
    {"LayNam_Ngrid", L"Paper Grid"},
    {"LayNam_Vanis", L"Perspective Ruler"},
    {"LayNam_Pgrid", L"Perspective Grid"},
    {"LayNam_Symmt", L"Symmetric Ruler"},
    {"LayNam_Symmt", L"Symmetric Ruler"},
    {"LayNam_Normal", L"Layer"},
};

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Decimal value of text[from, to), saturated at 2^31 - 1.
u32 parse_run(const wchar_t* text, size_t from, size_t to)
{
    u64 v = 0;
    for (size_t i = from; i < to; i++) {
        v = v * 10 + (u32)(text[i] - L'0');
        // Clamping inside the loop keeps v * 10 within 64 bits for a run of any length, and keeps
        // bit 31 free for LAYER_NAME_PAREN: "2147483648" gives 2147483647.
        if (v > 0x7fffffffu) v = 0x7fffffffu;
    }
    return (u32)v;
}

bool is_default_base(const wchar_t* text, size_t len, u32 type)
{
    u32 first = 1, last = 13;
    // Types outside 1 to 13 have no single default to match, so all thirteen are tried.
    if (type >= 1 && type <= 13) first = last = type;
    for (u32 t = first; t <= last; t++) {
        const wchar_t* d = kDefaultNames[t].text;
        // The text is not terminated at len, as digits follow it, so the lengths are compared
        // before the characters.
        if (wcslen(d) == len && wmemcmp(d, text, len) == 0) return true;
    }
    return false;
}

void copy_cut(wchar_t* out, const wchar_t* text, size_t len)
{
    if (len > LAYER_NAME_MAX - 1) len = LAYER_NAME_MAX - 1;
    wmemcpy(out, text, len);
    out[len] = 0;
}

} // namespace

const wchar_t* layer_default_name(u32 type) { return kDefaultNames[type <= 14 ? type : 4].text; }
const char* layer_default_name_key(u32 type) { return kDefaultNames[type <= 14 ? type : 4].key; }

int layer_set_name(Layer* layer, const wchar_t* base, u32 number)
{
    wchar_t* copy = nullptr;
    if (base) {
        // The copy is made before the old base is freed, so a failed allocation changes nothing
        // and base may point at the layer's own name_base.
        copy = mem_wcsdup(base);
        if (!copy) return -1;
    }
    mem_free_opt(layer->name_base);
    layer->name_base = copy;
    layer->name_number = number;
    return 0;
}

void layer_format_name(const Layer* layer, wchar_t out[LAYER_NAME_MAX])
{
    const wchar_t* base = layer->name_base ? layer->name_base : L"";
    u32 n = layer->name_number;
    // Number 0 means the base is shown alone.
    if (n == 0)
        wsb_copy(out, LAYER_NAME_MAX, base);
    else if (n & LAYER_NAME_PAREN)
        wsb_format(out, LAYER_NAME_MAX, L"%s(%d)", base, (int)(n & 0x7fffffffu));
    else
        wsb_format(out, LAYER_NAME_MAX, L"%s%d", base, (int)n);
}

bool layer_parse_name(const wchar_t* text, u32 type, wchar_t base[LAYER_NAME_MAX], u32* number)
{
    size_t len = text ? wcslen(text) : 0;
    *number = 0;
    copy_cut(base, text ? text : L"", len);
    if (len == 0 || len > LAYER_NAME_MAX - 1) return false;

    wchar_t last = text[len - 1];
    if (is_digit(last)) {
        size_t start = len;
        while (start > 0 && is_digit(text[start - 1])) start--;
        // A leading zero would be lost when the name is formatted again, so "Layer03" stays whole;
        // "Layer3" splits into "Layer" and 3.
        if (start == 0 || text[start] == L'0') return false;
        if (!is_default_base(text, start, type)) return false;
        copy_cut(base, text, start);
        *number = parse_run(text, start, len);
        return true;
    }
    // The parenthesised form splits off any base: "Sky(2)" has end 5 and start 4, giving "Sky" and
    // 2 with bit 31 set.
    if (last == L')') {
        size_t end = len - 1;
        if (end == 0 || !is_digit(text[end - 1])) return false;
        size_t start = end;
        while (start > 0 && is_digit(text[start - 1])) start--;
        if (start == 0 || text[start - 1] != L'(') return false;
        copy_cut(base, text, start - 1);
        *number = parse_run(text, start, end) | LAYER_NAME_PAREN;
        return true;
    }
    return false;
}

int layer_name_compare(const wchar_t* a, const wchar_t* b)
{
    if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
    for (;; a++, b++) {
        u16 ca = (u16)*a, cb = (u16)*b;
        // The terminator counts as the smallest unit, so "Layer" sorts before "Layer2".
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

Layer* layer_find_by_name(Canvas* canvas, const wchar_t* base, u32 number)
{
    for (Layer* l = canvas->layers.first; l; l = l->next)
        if (l->name_number == number && layer_name_compare(l->name_base, base) == 0) return l;
    return nullptr;
}

u32 layer_next_name_number(Canvas* canvas, const wchar_t* base)
{
    u32 top = 0;
    if (canvas)
        for (Layer* l = canvas->layers.first; l; l = l->next)
            if (l->name_number < LAYER_NAME_PAREN && l->name_number > top &&
                layer_name_compare(l->name_base, base) == 0)
                top = l->name_number;
    // A base already numbered up to the limit keeps the limit.
    return top < 0x7fffffffu ? top + 1 : top;
}

int layer_name_as_copy(Layer* layer, Canvas* canvas, const wchar_t* base)
{
    // Starting at 1 makes the first copy Layer(2); with Layer(2) and Layer(5) present the next is
    // Layer(6).
    u32 m = 1;
    bool found = false;
    for (Layer* l = canvas->layers.first; l; l = l->next)
        if ((l->name_number & LAYER_NAME_PAREN) && layer_name_compare(l->name_base, base) == 0)
            if (!found || l->name_number > m) m = l->name_number, found = true;
    u32 value = (m & 0x7fffffffu);
    if (value < 0x7fffffffu) value++;
    return layer_set_name(layer, base, value | LAYER_NAME_PAREN);
}
