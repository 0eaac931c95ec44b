/*
 * Keeps a shape's brush and scatter settings in an ini file beside the shape, on top of a small
 * ini parser and editor. A write loads the whole file as 8-bit text, changes it key by key in
 * memory and saves it once, in the encoding it was found in. A read loads the text once and looks
 * up each key in it, forcing numbers into range. The brush form and the scatter use the same file
 * and section names, so the keys they have in common hold one shared value. Nothing is cached
 * between calls.
 */
#include "brush/shapeparams.h"

#include "brush/asset.h"
#include "brush/toolrec.h"
#include "foundation/setfile.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Strips the CR too, because lines_of cuts only at the LF and a CRLF file leaves a CR at the end
// of each line.
std::string trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t' || s[a] == '\r')) a++;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) b--;
    return s.substr(a, b - a);
}

struct Line {
    size_t begin, end; // the line without its LF
};

// Gives offsets into the text rather than copies, so that ini_text_set can edit in place; any
// change to the text makes them stale. "a\r\nb" gives {0,2} and {3,4}. A final LF adds no empty
// line after it.
std::vector<Line> lines_of(const std::string& t)
{
    std::vector<Line> out;
    size_t at = 0;
    while (at < t.size()) {
        size_t lf = t.find('\n', at);
        if (lf == std::string::npos) lf = t.size();
        out.push_back({at, lf});
        at = lf + 1;
    }
    return out;
}

// The section a header line names, or false for another line.
bool header_of(const std::string& line, std::string* name)
{
    const std::string s = trim(line);
    if (s.size() < 2 || s[0] != '[') return false;
    // Text after the bracket is ignored, so "[ Parameters ] x" still names "Parameters".
    const size_t close = s.find(']');
    if (close == std::string::npos) return false;
    *name = trim(s.substr(1, close - 1));
    return true;
}

// Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". The value may
// be null when only the key matters.
bool key_of(const std::string& line, std::string* key, std::string* value)
{
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    *key = trim(line.substr(0, eq));
    if (value) *value = trim(line.substr(eq + 1));
    return true;
}

// Section and key names match without regard to case.
bool same(const std::string& a, const char* b) { return _stricmp(a.c_str(), b) == 0; }

// As the private-profile reader takes a number: an optional sign and the
// digits that follow (0 without any); a missing or empty value gives the
// default.
i64 int_of(const std::string& text, const char* section, const char* key, i64 fallback)
{
    std::string v;
    if (!ini_text_get(text, section, key, &v) || v.empty()) return fallback;
    const char* p = v.c_str();
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // The bound stops the loop long before n could overflow 64 bits. The cut to 32 bits then wraps
    // large numbers: "4294967295" becomes -1 and "4294967297" becomes 1.
    i64 n = 0;
    while (*p >= '0' && *p <= '9' && n < ((i64)1 << 40)) n = n * 10 + (*p++ - '0');
    n = negative ? -n : n;
    return (i64)(i32)(u32)(u64)n; // a 32-bit value, as the file's readers have it
}

// "At most" compares unsigned: a negative number gives the bound.
u32 at_most(i64 v, u32 bound) { return (u32)v > bound ? bound : (u32)v; }
// Zero becomes 1, but a negative number still becomes the bound, since at_most runs first: with a
// bound of 200, 0 gives 1 and -5 gives 200.
u32 at_least_one(i64 v, u32 bound)
{
    const u32 u = at_most(v, bound);
    return u < 1 ? 1 : u;
}
// Compares signed, unlike at_most, so -200 held between -180 and 180 gives -180.
i32 between(i64 v, i32 low, i32 high) { return v < low ? low : v > high ? high : (i32)v; }
u8 flag(i64 v) { return v != 0; }

// Index 0 gives "Parameters", 1 gives "Parameters2" and 2 gives "Parameters3". The result may
// point into buf, so buf must live as long as the name is used.
const char* set_section(u32 i, char (&buf)[16])
{
    if (i == 0) return "Parameters";
    snprintf(buf, sizeof buf, "Parameters%u", i + 1);
    return buf;
}

// The cast matches %d. An unsigned value above the signed range is written as a negative number,
// which int_of reads back to the same 32 bits.
void put(std::string* t, const char* section, const char* key, i64 v)
{
    char s[32];
    snprintf(s, sizeof s, "%d", (int)v);
    ini_text_set(t, section, key, s);
}

// ---- the file ----

const unsigned char k_utf16_bom[] = {0xFF, 0xFE};
const unsigned char k_utf8_bom[] = {0xEF, 0xBB, 0xBF};

// Remembers which byte order mark the file began with, so that a rewrite puts the same one back.
// Text without a mark is plain, and its bytes pass through unconverted in both directions.
enum class Encoding { plain, utf8_bom, utf16 };

// The file's text as 8-bit text: a UTF-16 file (which the system's profile
// writer makes when it finds one) is converted, and written back as UTF-16.
ErrorCode file_text(const std::wstring& path, std::string* text, Encoding* enc)
{
    std::vector<char> buffer(SETTINGS_TEXT_CAPACITY);
    u32 length = 0;
    const ErrorCode e = settings_file_read(buffer.data(), path.c_str(), &length);
    *enc = Encoding::plain;
    // Set before the error check, so a failed read leaves empty plain text; params_read and
    // ini_file_edit both build on that.
    text->clear();
    if (e) return e;
    const char* b = buffer.data();
    if (length >= 2 && !memcmp(b, k_utf16_bom, 2)) {
        *enc = Encoding::utf16;
        // Counts 16-bit units after the mark; an odd last byte is dropped.
        const int wide = (int)((length - 2) / 2);
        // The first call only measures. With an explicit length no terminator is counted, so n is
        // exactly the size of the text.
        const int n = WideCharToMultiByte(CP_UTF8, 0, (const wchar_t*)(b + 2), wide, nullptr, 0, nullptr, nullptr);
        text->resize((size_t)n);
        if (n) WideCharToMultiByte(CP_UTF8, 0, (const wchar_t*)(b + 2), wide, text->data(), n, nullptr, nullptr);
        return 0;
    }
    if (length >= 3 && !memcmp(b, k_utf8_bom, 3)) {
        *enc = Encoding::utf8_bom;
        text->assign(b + 3, length - 3);
        return 0;
    }
    text->assign(b, length);
    return 0;
}

ErrorCode file_write_text(const std::wstring& path, const std::string& text, Encoding enc)
{
    std::string bytes;
    if (enc == Encoding::utf16) {
        const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
        std::wstring w((size_t)n, L'\0');
        if (n) MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), w.data(), n);
        bytes.assign((const char*)k_utf16_bom, 2);
        bytes.append((const char*)w.data(), w.size() * 2);
    } else {
        if (enc == Encoding::utf8_bom) bytes.assign((const char*)k_utf8_bom, 3);
        bytes += text;
    }
    // Checked on the final bytes, mark included, because going back to UTF-16 doubles the size of
    // ASCII text. Nothing has been written yet at this point.
    if (bytes.size() > SETTINGS_FILE_MAX) return SETTINGS_ERR_TOO_BIG;
    return settings_file_write(bytes.data(), (u32)bytes.size(), path.c_str(), nullptr, true);
}

// The whole file with the changes of `edit`, written anew; a file that
// cannot be read is not replaced (its other sections would be lost).
template <class Edit> ErrorCode ini_file_edit(const std::wstring& path, Edit&& edit)
{
    std::string text;
    Encoding enc;
    const ErrorCode e = file_text(path, &text, &enc);
    // A missing file or folder counts as empty text, so the edit starts from nothing and creates
    // the sections it needs.
    if (e && e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return e;
    edit(&text);
    return file_write_text(path, text, enc);
}

ErrorCode params_write(const BrushParamBlock* block, const AssetItem* shape,
                       void (*to_text)(const BrushParamBlock*, std::string*))
{
    // With no block or no shape, nothing is written and the result is 0, the same as for success.
    if (!block || !shape) return 0;
    return ini_file_edit(shape_ini_path(shape), [&](std::string* text) { to_text(block, text); });
}

void params_read(BrushParamBlock* block, const AssetItem* shape,
                 void (*from_text)(BrushParamBlock*, const std::string&))
{
    if (!block || !shape) return;
    std::string text;
    Encoding enc;
    // Other read errors also end in defaults, since the text is then empty and the error code is
    // not passed on.
    file_text(shape_ini_path(shape), &text, &enc); // a missing file: every default
    from_text(block, text);
}

} // namespace

// Adds to the full name and keeps the extension: "a.bmp" gives "a.bmp.ini". The shape must not be
// null; params_write and params_read check that first.
std::wstring shape_ini_path(const AssetItem* shape) { return std::wstring(shape->path) + L".ini"; }

bool shape_ini_get(const wchar_t* path, const char* section, const char* key, std::string* value)
{
    std::string text;
    Encoding enc;
    if (file_text(path, &text, &enc)) return false;
    return ini_text_get(text, section, key, value);
}

// Applies all the keys to one copy of the text, so the file is read and written once however many
// there are.
ErrorCode shape_ini_set(const wchar_t* path, const char* section, const ShapeIniKey* keys, u32 count)
{
    return ini_file_edit(path, [&](std::string* text) {
        for (u32 i = 0; i < count; i++) ini_text_set(text, section, keys[i].key, keys[i].value);
    });
}

// The first match wins. Lines before the first header belong to no section, and a section name
// that appears again later is searched as well. On a miss the value is left untouched.
bool ini_text_get(const std::string& text, const char* section, const char* key, std::string* value)
{
    bool inside = false;
    for (const Line& l : lines_of(text)) {
        const std::string line = text.substr(l.begin, l.end - l.begin);
        std::string name, k, v;
        if (header_of(line, &name)) {
            inside = same(name, section);
            continue;
        }
        // (The value only of the key asked for: a caller that takes a miss
        // as an empty value would read another key's.)
        if (inside && key_of(line, &k, &v) && same(k, key)) {
            *value = std::move(v);
            return true;
        }
    }
    return false;
}

void ini_text_set(std::string* text, const char* section, const char* key, const std::string& value)
{
    const std::string entry = std::string(key) + "=" + value;
    const std::vector<Line> lines = lines_of(*text);
    bool inside = false, found_section = false;
    size_t insert_at = std::string::npos; // after the section's last non-blank line
    for (const Line& l : lines) {
        const std::string line = text->substr(l.begin, l.end - l.begin);
        std::string name, k;
        if (header_of(line, &name)) {
            // Only the first section of this name is edited. If the key stands only in a later
            // repeat, a new entry goes into the first one, where ini_text_get finds it before the
            // old one.
            if (inside) break;
            inside = same(name, section);
            if (inside) {
                found_section = true;
                insert_at = l.end;
            }
            continue;
        }
        if (!inside) continue;
        if (key_of(line, &k, nullptr) && same(k, key)) {
            // The entry replaces the whole line but not its LF, so the CR, which lies inside the
            // line's range, has to be put back to keep the line ending.
            const bool cr = l.end > l.begin && (*text)[l.end - 1] == '\r';
            text->replace(l.begin, l.end - l.begin, entry + (cr ? "\r" : ""));
            return;
        }
        // Blank lines do not move the insertion point, so a new key lands above the gap before the
        // next section. In "[A]\r\nx=1\r\n\r\n[B]" the point is 9, the LF after x=1, and the entry
        // goes in at 10.
        if (!trim(line).empty()) insert_at = l.end;
    }
    if (found_section) {
        // After the line's end (and its LF when there is one).
        if (insert_at >= text->size()) {
            text->append("\r\n" + entry + "\r\n");
        } else {
            text->insert(insert_at + 1, entry + "\r\n");
        }
        return;
    }
    // Ends an unfinished last line first, or the new header would be glued to it and not be seen
    // as a header.
    if (!text->empty() && text->back() != '\n') text->append("\r\n");
    text->append("[" + std::string(section) + "]\r\n" + entry + "\r\n");
}

// The sign picks the side that shrinks from 100: 30 gives "070:100", -30 gives "100:070" and 0
// gives "100:100".
std::string shape_ratio_text(i32 w)
{
    char s[16];
    snprintf(s, sizeof s, "%03d:%03d", w > 0 ? 100 - w : 100, w < 0 ? 100 + w : 100);
    return s;
}

// Undoes shape_ratio_text but takes any pair of numbers, as only their quotient counts: "070:100"
// gives 30 and "2:1" gives -50. Text without a colon, or with equal sides, gives 0.
i32 shape_ratio_parse(const char* text)
{
    char buf[256];
    snprintf(buf, sizeof buf, "%s", text); // at most 255 characters
    char* colon = strchr(buf, ':');
    if (!colon) return 0;
    *colon = 0;
    const double w1 = strtod(buf, nullptr), w2 = strtod(colon + 1, nullptr);
    double w = 0;
    if (w1 > w2) w = (w2 / w1 - 1) * 100;
    else if (w1 < w2) w = (1 - w1 / w2) * 100;
    // "inf:-inf" ends up here as not-a-number. It would pass both limits below, since its
    // comparisons are false, and its conversion to an integer is undefined.
    if (std::isnan(w)) return 0;
    if (w < -99) w = -99;
    if (w > 99) w = 99;
    // Rounding is needed for the round trip: "090:100" computes to slightly less than 10, which a
    // plain cast would turn into 9.
    return (i32)std::nearbyint(w);
}

namespace {

// The brush form's shape groups carry a subset of the scatter's keys, in
// the same order; the scatter also allows wider scattering and counts the
// frequency from one.
void group_keys_to_text(const BrushShapeGroupKeys& g, const char* s, bool scatter, std::string* t)
{
    put(t, s, "AngleControl", g.scatanc);
    put(t, s, "Angle", g.scatang);
    put(t, s, "AngleJitter", g.scatanj);
    put(t, s, "Scaling", g.scatscl);
    // Keys skipped for the brush form are not removed from the file, so values saved by the
    // scatter survive a brush form save.
    if (scatter) put(t, s, "ShapeSize", g.scatsiz);
    put(t, s, "SizeJitter", g.scatszj);
    put(t, s, "Scattering", g.scatsct);
    if (scatter) put(t, s, "WxHJitter", g.scatwhj);
    put(t, s, "Frequency", g.scatfrq);
    if (!scatter) return;
    put(t, s, "ColJitter", g.scatcolj);
    put(t, s, "HueJitter", g.scathuej);
    put(t, s, "SaturationJitter", g.scatsatj);
    put(t, s, "BrightnessJitter", g.scatbrij);
    put(t, s, "ApplyToEachShape", g.scataesf);
    ini_text_set(t, s, "WxHRatio", shape_ratio_text(g.scatwth));
}

void group_keys_from_text(BrushShapeGroupKeys* g, const std::string& t, const char* s, bool scatter)
{
    g->scatanc = at_most(int_of(t, s, "AngleControl", 1), 2);
    g->scatang = between(int_of(t, s, "Angle", 0), -180, 180);
    g->scatanj = at_most(int_of(t, s, "AngleJitter", 0), 100);
    g->scatscl = at_least_one(int_of(t, s, "Scaling", 100), 200);
    // For the brush form the scatter-only fields are not assigned and keep what the block held
    // before.
    if (scatter) g->scatsiz = at_least_one(int_of(t, s, "ShapeSize", 50), 5000);
    g->scatszj = at_most(int_of(t, s, "SizeJitter", 0), 100);
    g->scatsct = at_most(int_of(t, s, "Scattering", 0), scatter ? 1000 : 50);
    if (scatter) g->scatwhj = at_most(int_of(t, s, "WxHJitter", 0), 100);
    g->scatfrq = at_least_one(int_of(t, s, "Frequency", scatter ? 1 : 0), 100);
    if (!scatter) return;
    g->scatcolj = at_most(int_of(t, s, "ColJitter", 0), 100);
    g->scathuej = at_most(int_of(t, s, "HueJitter", 0), 100);
    g->scatsatj = at_most(int_of(t, s, "SaturationJitter", 0), 100);
    g->scatbrij = at_most(int_of(t, s, "BrightnessJitter", 0), 100);
    g->scataesf = flag(int_of(t, s, "ApplyToEachShape", 0));
    std::string ratio;
    // The ratio is a pair, not a number, so it bypasses int_of; shape_ratio_parse does the
    // limiting to -99..99.
    g->scatwth = ini_text_get(t, s, "WxHRatio", &ratio) ? shape_ratio_parse(ratio.c_str()) : 0;
}

void groups_to_text(const BrushParamBlock* b, bool scatter, std::string* t)
{
    // The first group shares the "Parameters" section with the brush-wide keys, so a new
    // brush-wide key must not reuse a group key's name.
    for (u32 i = 0; i < 3; i++) {
        char buf[16];
        group_keys_to_text(b->scat[i], set_section(i, buf), scatter, t);
    }
}

void groups_from_text(BrushParamBlock* b, const std::string& t, bool scatter)
{
    for (u32 i = 0; i < 3; i++) {
        char buf[16];
        group_keys_from_text(&b->scat[i], t, set_section(i, buf), scatter);
    }
}

} // namespace

void brush_form_params_to_text(const BrushParamBlock* b, std::string* t)
{
    put(t, "Parameters", "Density", b->scatden);
    put(t, "Parameters", "Spacing", b->scatspc);
    put(t, "Parameters", "HighQualitySampling", b->scathqsf);
    groups_to_text(b, false, t);
}

void scatter_params_to_text(const BrushParamBlock* b, std::string* t)
{
    put(t, "Parameters", "Density", b->scatden);
    put(t, "Parameters", "Spacing", b->scatspc);
    put(t, "Parameters", "Count", b->scatcnt);
    put(t, "Parameters", "CountJitter", b->scatcnj);
    put(t, "Parameters", "AllDirScattering", b->scataldf);
    put(t, "Parameters", "GaussianDistribution", b->scatgauf);
    put(t, "Parameters", "AbsoluteSize", b->scatabsf);
    put(t, "Parameters", "IntegerPosition", b->scatintf);
    put(t, "Parameters", "HighQualitySampling", b->scathqsf);
    put(t, "Parameters", "RandomOrder", b->scatranf);
    groups_to_text(b, true, t);
}

void brush_form_params_from_text(BrushParamBlock* b, const std::string& t)
{
    b->scatden = at_most(int_of(t, "Parameters", "Density", 100), 100);
    // The scatter may store up to 1000 under this same key; a stored 300 is read here as 50, and a
    // later brush form save writes that 50 back for both.
    b->scatspc = at_most(int_of(t, "Parameters", "Spacing", 25), 50);
    b->scathqsf = flag(int_of(t, "Parameters", "HighQualitySampling", 0));
    groups_from_text(b, t, false);
}

void scatter_params_from_text(BrushParamBlock* b, const std::string& t)
{
    b->scatden = at_most(int_of(t, "Parameters", "Density", 100), 100);
    b->scatspc = at_most(int_of(t, "Parameters", "Spacing", 25), 1000);
    // A missing Count takes the default 0, which is then raised to 1.
    b->scatcnt = at_least_one(int_of(t, "Parameters", "Count", 0), 20);
    b->scatcnj = at_most(int_of(t, "Parameters", "CountJitter", 0), 100);
    b->scataldf = flag(int_of(t, "Parameters", "AllDirScattering", 0));
    b->scatgauf = flag(int_of(t, "Parameters", "GaussianDistribution", 0));
    b->scatabsf = flag(int_of(t, "Parameters", "AbsoluteSize", 0));
    b->scatintf = flag(int_of(t, "Parameters", "IntegerPosition", 0));
    b->scathqsf = flag(int_of(t, "Parameters", "HighQualitySampling", 0));
    b->scatranf = flag(int_of(t, "Parameters", "RandomOrder", 0));
    groups_from_text(b, t, true);
}

// Returns the first error from reading or writing the ini file; the read functions below report
// none and fill in defaults instead.
ErrorCode brush_form_params_write(const BrushParamBlock* block, const AssetItem* shape)
{
    return params_write(block, shape, brush_form_params_to_text);
}
ErrorCode scatter_params_write(const BrushParamBlock* block, const AssetItem* shape)
{
    return params_write(block, shape, scatter_params_to_text);
}
void brush_form_params_read(BrushParamBlock* block, const AssetItem* shape)
{
    params_read(block, shape, brush_form_params_from_text);
}
void scatter_params_read(BrushParamBlock* block, const AssetItem* shape)
{
    params_read(block, shape, scatter_params_from_text);
}
