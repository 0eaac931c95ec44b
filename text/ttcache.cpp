// The font name cache: what the catalogue learnt of each font file (its
// file index and last-write time, and per face the collection index, style,
// pitch, full name, outline kind, languages and family names), kept in
// "namelist-v03.dat" between runs, so that a start opens each unchanged
// font file only to read those two values instead of parsing its tables.
//
// The file is read once a run, by the first refresh of an empty catalogue,
// and written at shutdown when the catalogue changed. Neither reports an
// error: a cache that is missing, foreign, cut short or inconsistent is
// dropped whole and the fonts are parsed as without one (which marks the
// catalogue changed, so that a sound cache replaces it at shutdown).
//
// Tags are stored big-endian (they read as their four characters), numbers
// little-endian, strings as a 16-bit length and their units or bytes.
#include "foundation/file.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "text/ttint.h"

#include <cstring>
#include <cwchar>

namespace {

constexpr u32 k_buffer_size = 65536;
// A string longer than its field allows (ERROR_... 1743): the write stops
// there and the file never gets its magic; a read drops the whole cache.
constexpr ErrorCode k_too_long = 1743;
constexpr u32 k_key_max = 260, k_full_name_max = 64, k_name_max = 32, k_languages_max = 256;
const char k_magic[16] = {'T', 'T', 'F', 'O', 'N', 'T', 'N', 'A', 'M', 'E', 'L', 'I', 'S', 'T', '0', '3'};

constexpr u32 k_tag_system = TT_TAG('s', 'y', 's', 'f');
constexpr u32 k_tag_user = TT_TAG('u', 's', 'r', 'f');
constexpr u32 k_tag_gdi = TT_TAG('g', 'd', 'i', 'f');
constexpr u32 k_tag_face = TT_TAG('f', 'o', 'n', 't');
constexpr u32 k_tag_cff = TT_TAG('C', 'F', 'F', ' ');
constexpr u32 k_tag_design = TT_TAG('d', 'l', 'n', 'g');
constexpr u32 k_tag_supported = TT_TAG('s', 'l', 'n', 'g');
constexpr u32 k_tag_name = TT_TAG('f', 'a', 'm', 'i');

ListHead* files_list() { return (ListHead*)&tt.files; }

// ---- writing

// Bytes gathered into one buffer and written a buffer at a time; the first
// failure sticks (the file's own error) and every later write is dropped.
struct CacheWriter {
    FileObject* file;
    u8* buffer;
    u32 used;
    ErrorCode error;

    void flush()
    {
        if (!error && used) error = file_write(file, buffer, used);
        used = 0;
    }
    void put(const void* data, u32 n)
    {
        const u8* p = (const u8*)data;
        while (n && !error) {
            if (used == k_buffer_size) flush();
            const u32 room = k_buffer_size - used, take = n < room ? n : room;
            std::memcpy(buffer + used, p, take);
            used += take;
            p += take;
            n -= take;
        }
    }
    void fail(ErrorCode code)
    {
        if (error) return;
        error = code;
        file_set_error(file, code);
    }
    void tag(u32 t)
    {
        const u8 b[4] = {(u8)(t >> 24), (u8)(t >> 16), (u8)(t >> 8), (u8)t};
        put(b, 4);
    }
    void u16le(u16 v) { put(&v, 2); }
    void u32le(u32 v) { put(&v, 4); }
    void u64le(u64 v) { put(&v, 8); }
    void wide(const wchar_t* s, u32 max)
    {
        const size_t n = s ? wcslen(s) : 0;
        if (n > max) return fail(k_too_long);
        u16le((u16)n);
        put(s, (u32)(n * sizeof(wchar_t)));
    }
    void bytes(const char* s, u32 max)
    {
        const size_t n = s ? strlen(s) : 0;
        if (n > max) return fail(k_too_long);
        u16le((u16)n);
        put(s, (u32)n);
    }
};

void write_face(CacheWriter& w, const FontFace* face)
{
    w.tag(k_tag_face);
    w.u32le(face->collection_index);
    w.tag(face->d.style & 3); // big-endian, as the tags
    w.u16le(face->d.fixed_pitch ? 1 : 0);
    w.wide(face->full_name, k_full_name_max);
    if (face->d.cff_outlines) w.tag(k_tag_cff);
    if (face->d.design_languages) {
        w.tag(k_tag_design);
        w.bytes(face->d.design_languages, k_languages_max);
    }
    if (face->d.supported_languages) {
        w.tag(k_tag_supported);
        w.bytes(face->d.supported_languages, k_languages_max);
    }
    w.tag(0);
    for (const FaceName* n = (const FaceName*)face->names.first; n; n = n->next) {
        w.tag(k_tag_name);
        w.u16le(n->language);
        w.u16le(n->instance);
        w.wide(n->name, k_name_max);
    }
    w.tag(0);
}

void write_file(CacheWriter& w, const FontFile* f)
{
    const bool gdi = f->kind == FONTPATH_GDI;
    w.tag(gdi ? k_tag_gdi : f->user_font ? k_tag_user : k_tag_system);
    w.u64le(gdi ? 0 : f->file_index);
    w.u64le(gdi ? 0 : f->write_time);
    w.wide(f->key, k_key_max);
    for (const FontFace* face = (const FontFace*)f->faces.first; face; face = face->next) write_face(w, face);
    w.tag(0);
}

// ---- reading

// Reads through one buffer; the first failure (the end of the file or a
// read error, a string past its limit, a record out of place) is kept and
// ends the read, and everything read is dropped.
struct CacheReader {
    FileObject* file;
    u8* buffer;
    u32 at, end;
    ErrorCode error;

    bool bad() const { return error != 0; }
    void fail(ErrorCode code)
    {
        if (!error) error = code;
    }
    bool get(void* out, u32 n)
    {
        u8* p = (u8*)out;
        while (n && !error) {
            if (at == end) {
                u32 count = 0;
                const ErrorCode e = file_read_some(file, buffer, k_buffer_size, &count);
                if (e || !count) fail(e && e != STREAM_ERR_EOF ? e : ERROR_HANDLE_EOF);
                at = 0;
                end = count;
                continue;
            }
            const u32 take = n < end - at ? n : end - at;
            std::memcpy(p, buffer + at, take);
            at += take;
            p += take;
            n -= take;
        }
        return !error;
    }
    u32 tag()
    {
        u8 b[4] = {};
        return get(b, 4) ? be32(b) : 0;
    }
    u16 u16le()
    {
        u16 v = 0;
        get(&v, 2);
        return v;
    }
    u32 u32le()
    {
        u32 v = 0;
        get(&v, 4);
        return v;
    }
    u64 u64le()
    {
        u64 v = 0;
        get(&v, 8);
        return v;
    }
    // Into a buffer of max + 1 units, terminated.
    void wide(wchar_t* out, u32 max)
    {
        out[0] = 0;
        const u16 n = u16le();
        if (error) return;
        if (n > max) return fail(k_too_long);
        if (get(out, n * (u32)sizeof(wchar_t))) out[n] = 0;
    }
    void bytes(char* out, u32 max)
    {
        out[0] = 0;
        const u16 n = u16le();
        if (error) return;
        if (n > max) return fail(k_too_long);
        if (get(out, n)) out[n] = 0;
    }
};

char* copy_text(const char* s)
{
    if (!s[0]) return nullptr;
    const size_t n = strlen(s);
    char* c = (char*)mem_alloc(n + 1);
    if (c) std::memcpy(c, s, n + 1);
    return c;
}

// One face block after its "font" tag.
void read_face(CacheReader& r, FontFile* file)
{
    const u32 index = r.u32le();
    const u32 style = r.tag();
    const u16 fixed = r.u16le();
    wchar_t full[k_full_name_max + 1];
    r.wide(full, k_full_name_max);
    bool cff = false;
    char design[k_languages_max + 1] = {}, supported[k_languages_max + 1] = {};
    for (u32 t = r.tag(); t && !r.bad(); t = r.tag()) {
        if (t == k_tag_cff) cff = true;
        else if (t == k_tag_design) r.bytes(design, k_languages_max);
        else if (t == k_tag_supported) r.bytes(supported, k_languages_max);
        // Any other attribute carries no data and is passed over.
    }
    if (r.bad()) return;
    if (style > 3 || index >= TT_MAX_COLLECTION) return r.fail(ERROR_INVALID_DATA);
    for (const FontFace* f = (const FontFace*)file->faces.first; f; f = f->next)
        if (f->collection_index == index) return r.fail(ERROR_INVALID_DATA);
    FontFace* face = ttface_create(file, 0);
    if (!face) return r.fail(ERR_NOMEM);
    // Where a collection keeps the face's directory is looked up when the
    // face loads.
    face->collection_index = index;
    face->d.style = style;
    face->d.fixed_pitch = fixed ? 1 : 0;
    face->d.cff_outlines = cff ? 1 : 0;
    wcsncpy(face->full_name, full, k_full_name_max - 1);
    face->full_name[k_full_name_max - 1] = 0;
    face->d.design_languages = copy_text(design);
    face->d.supported_languages = copy_text(supported);
    if ((design[0] && !face->d.design_languages) || (supported[0] && !face->d.supported_languages))
        return r.fail(ERR_NOMEM);
    u32 t = r.tag();
    for (; t == k_tag_name && !r.bad(); t = r.tag()) {
        const u16 language = r.u16le(), instance = r.u16le();
        wchar_t name[k_name_max + 1];
        r.wide(name, k_name_max);
        if (r.bad()) return;
        name[31] = 0; // names hold 31 units; a foreign cache's 32nd is dropped
        if (!name[0]) continue;
        if (ttface_add_name_unique(face, name, language, instance)) return r.fail(ERR_NOMEM);
    }
    if (r.bad()) return;
    if (t != 0) return r.fail(ERROR_INVALID_DATA);
    ttface_choose_preferred(face);
}

// One file block after its kind tag.
void read_file(CacheReader& r, u32 kind)
{
    const u64 index = r.u64le(), time = r.u64le();
    wchar_t key[k_key_max + 1];
    r.wide(key, k_key_max);
    if (r.bad()) return;
    // The key's first character makes the record's kind: only GDI fonts'
    // keys begin with ':', and no file in the cache is the built-in face.
    const bool gdi = kind == k_tag_gdi;
    if (!key[0] || gdi != (key[0] == L':') || key[0] == L'?' || wcslen(key) >= TT_PATH_MAX)
        return r.fail(ERROR_INVALID_DATA);
    if (gdi) _wcsupr(key);
    else _wcslwr(key);
    if (hashlist_find(&tt.files, key, (u32)(wcslen(key) * sizeof(wchar_t)))) return r.fail(ERROR_INVALID_DATA);
    FontFile* f = ttfile_create(kind == k_tag_user ? 1 : 0, key);
    if (!f) return r.fail(ERR_NOMEM);
    f->file_index = gdi ? 0 : index;
    f->write_time = gdi ? 0 : time;
    if (!hashlist_insert(&tt.files, &f->node, f->key, (u32)(wcslen(f->key) * sizeof(wchar_t)))) {
        ttfile_free(f);
        return r.fail(ERR_NOMEM);
    }
    dlist_append(files_list(), f);
    u32 t = r.tag();
    for (; t == k_tag_face && !r.bad(); t = r.tag()) read_face(r, f);
    if (!r.bad() && t != 0) r.fail(ERROR_INVALID_DATA);
}

void drop_read_files()
{
    while (FontFile* f = (FontFile*)tt.files.first) {
        hashlist_remove(&tt.files, &f->node);
        dlist_remove(files_list(), f);
        ttfile_free(f);
    }
}

} // namespace

void ttcache_set_place(const wchar_t* folder)
{
    tt.cache_folder[0] = tt.cache_path[0] = 0;
    if (!folder || !folder[0]) return;
    const int a = _snwprintf(tt.cache_folder, TT_PATH_MAX, L"%s\\fontcache", folder);
    const int b = _snwprintf(tt.cache_path, TT_PATH_MAX, L"%s\\namelist-v03.dat", tt.cache_folder);
    // A path too long for the file layer: no cache at all.
    if (a < 0 || a >= TT_PATH_MAX || b < 0 || b >= TT_PATH_MAX) tt.cache_folder[0] = tt.cache_path[0] = 0;
}

ErrorCode ttcache_read()
{
    tt.cache_read = 1;
    if (!tt.cache_path[0]) return ERROR_PATH_NOT_FOUND;
    if (tt.files.first) return ERROR_INVALID_STATE;
    FileObject* fo = nullptr;
    if (ErrorCode e = file_open(&fo, 0, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, tt.cache_path))
        return e;
    u8* buffer = (u8*)mem_alloc(k_buffer_size);
    CacheReader r = {fo, buffer, 0, 0, buffer ? 0 : (ErrorCode)ERR_NOMEM};
    char magic[16] = {};
    if (r.get(magic, 16) && std::memcmp(magic, k_magic, 16) != 0) r.fail(ERROR_BAD_FORMAT);
    while (!r.bad()) {
        const u32 t = r.tag();
        if (r.bad() || !t) break;
        if (t != k_tag_system && t != k_tag_user && t != k_tag_gdi) r.fail(ERROR_INVALID_DATA);
        else read_file(r, t);
    }
    if (r.bad()) drop_read_files();
    mem_free_opt(buffer);
    file_close(&fo);
    // What came from the cache is what the catalogue held: only what the
    // refresh finds otherwise makes it changed.
    tt.changed = 0;
    return r.error;
}

bool ttcache_write()
{
    if (!tt.cache_path[0]) return false;
    const ErrorCode made = file_make_dirs(tt.cache_folder);
    if (made && made != 183) return false;
    FileObject* fo = nullptr;
    if (file_open(&fo, 1, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, tt.cache_path)) return false;
    CacheWriter w = {fo, (u8*)mem_alloc(k_buffer_size), 0, 0};
    if (!w.buffer) w.error = STREAM_ERR_NOMEM;
    // Zeros where the magic goes until everything else is on the disk: a
    // write cut short leaves a file that the next read refuses.
    const u8 zeros[16] = {};
    w.put(zeros, 16);
    for (const FontFile* f = (const FontFile*)tt.files.first; f && !w.error; f = (const FontFile*)f->node.next)
        if (!f->stale && f != tt.fallback_file && f->kind != FONTPATH_BUILTIN) write_file(w, f);
    w.tag(0);
    w.flush();
    if (!w.error) w.error = file_flush(fo);
    if (!w.error) w.error = file_seek(fo, 0, STREAM_ORIGIN_SET);
    if (!w.error) w.error = file_write(fo, k_magic, 16);
    if (!w.error) w.error = file_flush(fo);
    mem_free_opt(w.buffer);
    file_close(&fo);
    return w.error == 0;
}
