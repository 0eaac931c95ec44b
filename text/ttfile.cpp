// Font files and their faces: the three kinds of font path, the file header
// and table directories, the name-level tables read when a file enters the
// catalogue, the merge of a re-read file into its record, and the streams
// that are opened on demand and closed at the outermost unlock.
#include "foundation/chars.h"
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "text/cff.h"
#include "text/ttint.h"
#include "text/ttlayout.h"

#include <cwchar>
#include <initializer_list>

// Turns a font path into a FontFile with its faces and tables, and keeps that record usable while
// streams come and go. ttfile_open creates the record, opens its stream, takes the file's identity
// and probes the header, which adds a face with its table directory for each font found;
// ttfile_load_names then parses the name-level tables. The FontTable objects belong to the file,
// and faces hold only pointers to them. Later reads go through ttface_stream, which reopens a
// closed stream and links the file into tt.open_files. ttfile_merge moves a newly read file into
// an existing record without changing the addresses of faces and names already handed out.
FontFile* ttfile_create(u8 user_font, const wchar_t* path)
{
    FontFile* f = (FontFile*)mem_alloc_zero(sizeof(FontFile));
    if (!f) return nullptr;
    f->path = mem_wcsdup(path);
    f->key = mem_wcsdup(path);
    if (!f->path || !f->key) {
        mem_free_opt(f->path);
        mem_free_opt(f->key);
        mem_free(f);
        return nullptr;
    }
    f->user_font = user_font;
    // The first character alone picks the kind: a path starting with '?' is built in, one starting
    // with ':' comes from GDI, and anything else is a path on disk. Only for disk paths is the key
    // lowered, so that spellings differing in case share a key; path keeps its spelling for
    // opening.
    f->kind = path[0] == L'?' ? FONTPATH_BUILTIN : path[0] == L':' ? FONTPATH_GDI : FONTPATH_FILE;
    if (f->kind == FONTPATH_FILE) char_wcs_lower(f->key);
    f->gdi_selector = ~0u;
    return f;
}

// Opens by kind and does nothing when a stream is already there. It does not link the file into
// tt.open_files; a caller that bypasses ttface_stream has to close the stream itself, as
// ttfile_load_names does.
ErrorCode ttfile_stream_open(FontFile* file)
{
    if (file->stream) return 0;
    switch (file->kind) {
    case FONTPATH_BUILTIN: return mfstream_open(&file->stream, file->data, file->data_size);
    case FONTPATH_GDI:
        if (!file->font || !tt.dc) return TTERR_UNSUPPORTED;
        return gffstream_open(&file->stream, file->font, &file->gdi_selector);
    default: {
        FileObject* fo = nullptr;
        // Write sharing lets the open succeed even while another process holds the file open for
        // writing.
        ErrorCode e = file_open(&fo, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_RANDOM_ACCESS,
                                file->path);
        if (e) return e;
        file->stream = file_stream(fo);
        return 0;
    }
    }
}

void ttfile_stream_close(FontFile* file)
{
    // Faces only borrow the file's stream, so their copies are cleared before it is closed;
    // otherwise a face would keep a pointer to a closed stream.
    for (FontFace* face = (FontFace*)file->faces.first; face; face = face->next) face->stream = nullptr;
    if (!file->stream) return;
    switch (file->kind) {
    case FONTPATH_BUILTIN: mfstream_close(&file->stream); break;
    case FONTPATH_GDI: gffstream_close(&file->stream); break;
    default: {
        // The default case of ttfile_stream_open stored the stream of a FileObject, and this cast
        // turns it back into that object. It holds only for FONTPATH_FILE.
        FileObject* fo = (FileObject*)file->stream;
        file_close(&fo);
        file->stream = nullptr;
    }
    }
}

// Gives the face a usable stream before a read. The file is touched only when the stream had to be
// opened, so tt.open_files is ordered by latest opening, not by latest read.
ErrorCode ttface_stream(FontFace* face)
{
    FontFile* file = face->file;
    if (!file) return TTERR_TABLE_LACKED;
    if (!file->stream) {
        if (ErrorCode e = ttfile_stream_open(file)) return e;
        ttfile_touch(file);
    }
    face->stream = file->stream;
    return 0;
}

// Moves the file to the head of tt.open_files. It is unlinked first if already listed, since
// linking it twice would make a loop in the open_next chain.
void ttfile_touch(FontFile* file)
{
    if (file->in_open_list) {
        if (tt.open_files == file) return;
        for (FontFile** at = &tt.open_files; *at; at = &(*at)->open_next)
            if (*at == file) {
                *at = file->open_next;
                break;
            }
    }
    file->open_next = tt.open_files;
    tt.open_files = file;
    file->in_open_list = 1;
}

void ttlib_close_idle_streams()
{
    // Files stay linked after their stream is closed; in_open_list means listed, not open. The
    // stream test skips those closed earlier.
    for (FontFile* f = tt.open_files; f; f = f->open_next)
        if (f->stream) ttfile_stream_close(f);
}

static void open_list_drop(FontFile* file)
{
    if (!file->in_open_list) return;
    for (FontFile** at = &tt.open_files; *at; at = &(*at)->open_next)
        if (*at == file) {
            *at = file->open_next;
            break;
        }
    file->in_open_list = 0;
}

// Adds a table owned by the file. The array holds pointers and grows by 32 slots, so moving the
// array leaves each FontTable at its address and the faces' lists stay valid. The count goes up
// only once the table exists.
FontTable* ttfile_table_add(FontFile* file, u32 tag, u32 checksum, u32 offset, u32 length)
{
    if (file->table_count == file->table_capacity) {
        size_t size = 0;
        void* p = file->tables;
        if (mem_realloc(&p, &size, sizeof(FontTable*) * (file->table_capacity + 32),
                        sizeof(FontTable*) * file->table_count))
            return nullptr;
        file->tables = (FontTable**)p;
        file->table_capacity += 32;
    }
    FontTable* t = (FontTable*)mem_alloc_zero(sizeof(FontTable));
    if (!t) return nullptr;
    t->tag = tag;
    t->checksum = checksum;
    t->offset = offset;
    t->length = length;
    file->tables[file->table_count++] = t;
    return t;
}

FontFace* ttface_create(FontFile* file, u32 offset)
{
    FontFace* face = (FontFace*)mem_alloc_zero(sizeof(FontFace));
    if (!face) return nullptr;
    face->file = file;
    face->d.offset = offset;
    // The face joins the file's list at once, so ttfile_free releases it even if reading its
    // directory fails afterwards.
    dlist_append(&file->faces, face);
    return face;
}

static bool sfnt_version(u32 v)
{
    return v == 0x00010000u || v == TT_TAG('t', 'r', 'u', 'e') || v == TT_TAG('t', 'y', 'p', '1') ||
           v == TT_TAG('O', 'T', 'T', 'O');
}

// Reads the header at face->d.offset through file->stream, which must be open, and builds the
// face's list of tables. Directory entries that agree in tag, checksum, offset and length share
// one FontTable, so faces of a collection also share whatever is parsed or cached in it.
ErrorCode ttface_read_directory(FontFace* face)
{
    FontFile* file = face->file;
    Stream* s = file->stream;
    u64 size = 0;
    if (ErrorCode e = stream_get_size(s, &size)) return e;
    if (size > TT_FILE_SIZE_MAX) return err_sys(TTERR_FILESIZE);
    face->d.file_size = (u32)size;
    u8 head[12];
    if (ErrorCode e = stream_seek(s, face->d.offset, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = stream_read(s, head, 12)) return e;
    if (!sfnt_version(be32(head))) {
        err_app(ERRCAT_FONT, L"Font type error.");
        return ERROR_UNSUPPORTED_TYPE;
    }
    const u16 n = be16(head + 4);
    // The limit also bounds the stack buffer below, which holds 16 bytes for each table.
    if (n > TT_MAX_TABLES) return err_sys(TTERR_CORRUPTED);
    u8 dir[TT_MAX_TABLES * 16];
    if (n && stream_read(s, dir, n * 16u)) return err_sys(TTERR_CORRUPTED);
    FontTable** list = (FontTable**)mem_alloc_zero(sizeof(FontTable*) * (n ? n : 1));
    if (!list) return ERR_NOMEM;
    // A second read replaces the list only. The tables it pointed to stay with the file.
    mem_free_opt(face->d.tables);
    face->d.tables = list;
    // Counted up as entries are stored, so an early return leaves a list whose first table_count
    // entries are valid.
    face->d.table_count = 0;
    for (u16 i = 0; i < n; i++) {
        const u8* e = dir + 16 * i;
        const u32 tag = be32(e), sum = be32(e + 4), off = be32(e + 8), len = be32(e + 12);
        FontTable* t = nullptr;
        for (u32 k = 0; k < file->table_count && !t; k++) {
            FontTable* c = file->tables[k];
            if (c->tag == tag && c->checksum == sum && c->offset == off && c->length == len) t = c;
        }
        if (!t) {
            // The sum is made in 64 bits: offset 0xFFFFFFF0 with length 0x20 gives 0x100000010,
            // which is beyond the file, where 32 bits would wrap to 0x10 and pass.
            if (off > size || (u64)off + len > size) {
                err_app(ERRCAT_FONT, L"Illegal table location. EOF=0x%08x Table=0x%08x..0x%08x", (u32)size, off,
                        (u32)((u64)off + len));
                return TTERR_CORRUPTED;
            }
            t = ttfile_table_add(file, tag, sum, off, len);
            if (!t) return ERR_NOMEM;
        }
        list[face->d.table_count++] = t;
        if (tag == TT_TAG('C', 'F', 'F', ' ') || tag == TT_TAG('C', 'F', 'F', '2')) face->d.cff_outlines = 1;
        if (tag == TT_TAG('f', 'v', 'a', 'r')) face->d.variable = 1;
    }
    return 0;
}

ErrorCode ttface_add(FontFile* file, u32 offset)
{
    FontFace* face = ttface_create(file, offset);
    if (!face) return ERR_NOMEM;
    face->stream = file->stream;
    return ttface_read_directory(face);
}

// A plain font gives one face at offset 0, a collection one face per entry of its offset array. On
// an error the faces added so far stay in the file, and ttfile_open frees them with it.
ErrorCode ttfile_probe(FontFile* file)
{
    Stream* s = file->stream;
    u8 b[8];
    if (ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = stream_read(s, b, 4)) return e;
    const u32 v = be32(b);
    if (sfnt_version(v)) return ttface_add(file, 0);
    if (v != TT_TAG('t', 't', 'c', 'f')) {
        err_app(ERRCAT_FONT, L"Font type error.");
        return ERROR_UNSUPPORTED_TYPE;
    }
    // These 8 bytes follow the tag, so the count at b + 4 lies at byte 8 of the file and the
    // offset array starts at byte 12.
    if (ErrorCode e = stream_read(s, b, 8)) return e;
    const u32 count = be32(b + 4);
    if (count > TT_MAX_COLLECTION) {
        err_app(ERRCAT_FONT, L"The number of fonts in the TTC file exceeded the limit. (%u)", count);
        return ERROR_UNSUPPORTED_TYPE;
    }
    // The whole array is read before the first face is added, because ttface_add seeks the same
    // stream elsewhere.
    u8 offsets[TT_MAX_COLLECTION * 4];
    if (count && stream_read(s, offsets, count * 4)) return err_sys(TTERR_CORRUPTED);
    for (u32 i = 0; i < count; i++) {
        if (ErrorCode e = ttface_add(file, be32(offsets + 4 * i))) return e;
        ((FontFace*)file->faces.last)->collection_index = i;
    }
    return 0;
}

// Finds the face's offset again from its collection_index, reading only the one array entry it
// needs. face->stream must be set beforehand.
ErrorCode ttface_locate(FontFace* face)
{
    Stream* s = face->stream;
    u8 b[12];
    if (ErrorCode e = stream_seek(s, 0, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = stream_read(s, b, 4)) return e;
    if (be32(b) != TT_TAG('t', 't', 'c', 'f')) {
        // A file that is no collection has one font, so only index 0 can exist in it.
        if (face->collection_index) return err_sys(TTERR_CORRUPTED);
        face->d.offset = 0;
        return 0;
    }
    if (ErrorCode e = stream_read(s, b, 8)) return e;
    const u32 count = be32(b + 4);
    if (face->collection_index >= count || count > TT_MAX_COLLECTION) return err_sys(TTERR_CORRUPTED);
    // For index 3 the entry lies at 12 + 4 * 3 = byte 24.
    if (ErrorCode e = stream_seek(s, 12 + 4 * (u64)face->collection_index, STREAM_ORIGIN_SET)) return e;
    if (ErrorCode e = stream_read(s, b, 4)) return e;
    face->d.offset = be32(b);
    return 0;
}

// Gives the index number and write time by which a file on disk can be recognised again. The
// stream must be open; other kinds of path get ERROR_INVALID_HANDLE and zeros.
ErrorCode ttfile_identity(FontFile* file, u64* index, u64* write_time)
{
    *index = *write_time = 0;
    FileObject* fo = (FileObject*)file->stream;
    if (!fo || file->kind != FONTPATH_FILE) return ERROR_INVALID_HANDLE;
    // The index number and the write time without the volume query that
    // GetFileInformationByHandle adds (a millisecond a file under Wine: a
    // start that took every file from the name cache took as long as one
    // that parsed them). The index number is the one that call reports.
    struct IoStatus {
        u64 status, information;
    };
    typedef LONG(WINAPI * QueryFile)(HANDLE, IoStatus*, void*, ULONG, int);
    // Looked up once and kept. A null result sends the call to the slower route below.
    static const QueryFile query =
        (QueryFile)(void*)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile");
    constexpr int k_internal_information = 6; // FileInternalInformation
    IoStatus status = {};
    LARGE_INTEGER number = {};
    FILE_BASIC_INFO basic = {};
    // A negative status means failure. Both queries must succeed, otherwise both values are taken
    // anew by the fallback.
    if (query && query(fo->handle, &status, &number, sizeof number, k_internal_information) >= 0 &&
        GetFileInformationByHandleEx(fo->handle, FileBasicInfo, &basic, sizeof basic)) {
        *index = (u64)number.QuadPart;
        *write_time = (u64)basic.LastWriteTime.QuadPart;
        return 0;
    }
    // The two halves are joined into the same 64-bit count that LastWriteTime holds, so times from
    // either route compare equal.
    FILETIME w = {};
    ErrorCode e = file_get_index(fo, index);
    if (!e) e = file_get_times(fo, nullptr, nullptr, &w);
    *write_time = (u64)w.dwHighDateTime << 32 | w.dwLowDateTime;
    return e;
}

// On success the stream is still open and the file is not in tt.open_files, so
// ttlib_close_idle_streams won't reach it; ttfile_load_names or ttfile_stream_close has to close
// it. On failure *out is null and the partly built file is freed.
ErrorCode ttfile_open(FontFile** out, u8 user_font, const wchar_t* path)
{
    *out = nullptr;
    FontFile* f = ttfile_create(user_font, path);
    if (!f) return ERR_NOMEM;
    ErrorCode e = ttfile_stream_open(f);
    if (!e && f->kind == FONTPATH_FILE) e = ttfile_identity(f, &f->file_index, &f->write_time);
    if (!e) e = ttfile_probe(f);
    if (e) {
        ttfile_free(f);
        return e;
    }
    *out = f;
    return 0;
}

// Parses the tables in directory order, stops at the first error and closes the stream either way.
// A face lacking either a read name table or a read OS/2 table fails the whole file.
ErrorCode ttfile_load_names(FontFile* file)
{
    ErrorCode e = ttfile_stream_open(file);
    for (FontFace* face = (FontFace*)file->faces.first; face && !e; face = face->next) {
        face->stream = file->stream;
        // Tells the OS/2 parser that the names came first. In a directory sorted by tag 'O'
        // precedes 'n', so the flag matters only for other orders.
        bool name_first = false;
        for (u16 i = 0; i < face->d.table_count && !e; i++) {
            FontTable* t = face->d.tables[i];
            switch (t->tag) {
            case TT_TAG('O', 'S', '/', '2'): e = ttface_parse_os2(face, face->stream, t, name_first && !face->d.os2_read); break;
            case TT_TAG('h', 'e', 'a', 'd'): e = ttface_parse_head(face, face->stream, t); break;
            case TT_TAG('f', 'v', 'a', 'r'): e = ttface_parse_fvar(face, face->stream, t); break;
            case TT_TAG('m', 'e', 't', 'a'): e = ttface_parse_meta(face, face->stream, t); break;
            case TT_TAG('n', 'a', 'm', 'e'):
                e = ttface_parse_name(face, face->stream, t);
                name_first = true;
                break;
            case TT_TAG('p', 'o', 's', 't'): e = ttface_parse_post(face, face->stream, t); break;
            default: break;
            }
        }
        if (!e && (!face->d.name_read || !face->d.os2_read)) {
            err_app(ERRCAT_FONT, L"Required table not exist.");
            e = TTERR_TABLE_LACKED;
        }
    }
    ttfile_stream_close(file);
    return e;
}

// Frees what the face's data owns and zeroes the rest, loaded included, so the next glyph call
// loads the face again. The list array is freed but not the tables in it.
void ttface_data_free(FontFace* face)
{
    mem_free_opt(face->d.tables);
    mem_free_opt(face->d.design_languages);
    mem_free_opt(face->d.supported_languages);
    ttface_cmap_free(face);
    memset(&face->d, 0, sizeof(face->d));
}

static void names_free(ListHead* names)
{
    while (FaceName* n = (FaceName*)names->first) {
        dlist_remove(names, n);
        mem_free(n);
    }
}

void ttface_free(FontFace* face)
{
    ttface_data_free(face);
    names_free(&face->names);
    names_free(&face->retired_names);
    mem_free(face);
}

// Frees each table with its parsed copy, CFF font, layout state and glyph pages. The faces' lists
// then point to freed tables, so ttfile_merge clears each face's data right after.
void ttfile_tables_free(FontFile* file)
{
    for (u32 i = 0; i < file->table_count; i++) {
        FontTable* t = file->tables[i];
        mem_free_opt(t->parsed);
        cff_close(&t->cff_font);
        otl_state_free(t->otl);
        if (t->pages) ttglyph_pages_free(t->pages);
        mem_free(t);
    }
    mem_free_opt(file->tables);
    file->tables = nullptr;
    file->table_count = file->table_capacity = 0;
}

// Takes null. The stream is closed before DeleteObject because a GDI stream is opened on that
// font, and the file leaves tt.open_files before its memory goes. Retired faces and names end here
// too, so no pointer to them may be kept longer.
void ttfile_free(FontFile* file)
{
    if (!file) return;
    ttfile_stream_close(file);
    open_list_drop(file);
    ttfile_tables_free(file);
    for (ListHead* l : {&file->faces, &file->retired_faces})
        while (FontFace* face = (FontFace*)l->first) {
            dlist_remove(l, face);
            ttface_free(face);
        }
    if (file->font) DeleteObject(file->font);
    mem_free_opt(file->path);
    mem_free_opt(file->key);
    mem_free(file);
}

void ttface_choose_preferred(FontFace* face)
{
    face->preferred = ttface_preferred_name(face, (u16)proc_env.wlcid);
}

// Moves the entries a refresh marked stale to the retired list: a name or
// face handed out before stays valid for whoever holds it.
template <class T> static void retire_stale(ListHead* list, ListHead* retired)
{
    for (T* n = (T*)list->first; n;) {
        // Taken before the move, since appending n to the other list changes its links.
        T* next = n->next;
        if (n->stale) {
            dlist_remove(list, n);
            dlist_append(retired, n);
        }
        n = next;
    }
}

// Carries fresh into existing. With old faces A and B and fresh faces B and C, B keeps its address
// and gets new data, C is appended and A is retired. The caller still owns fresh, now without
// tables and faces.
void ttfile_merge(FontFile* existing, FontFile* fresh)
{
    ttfile_stream_close(existing);
    ttfile_tables_free(existing);
    existing->tables = fresh->tables;
    existing->table_count = fresh->table_count;
    existing->table_capacity = fresh->table_capacity;
    // Ownership has moved, so fresh must forget the tables or freeing it would free them as well.
    fresh->tables = nullptr;
    fresh->table_count = fresh->table_capacity = 0;
    existing->file_index = fresh->file_index;
    existing->write_time = fresh->write_time;
    existing->user_font = fresh->user_font;
    for (FontFace* face = (FontFace*)existing->faces.first; face; face = face->next) {
        // Everything old counts as stale until a fresh counterpart clears the mark; what is still
        // marked at the end is retired.
        face->stale = 1;
        for (FaceName* n = (FaceName*)face->names.first; n; n = n->next) n->stale = 1;
        ttface_data_free(face);
    }
    while (FontFace* nf = (FontFace*)fresh->faces.first) {
        dlist_remove(&fresh->faces, nf);
        FontFace* old = nullptr;
        // Only a stale face can match, so each old face is taken once. A second fresh face with
        // the same full name becomes a face of its own.
        for (FontFace* f = (FontFace*)existing->faces.first; f && !old; f = f->next)
            if (f->stale && !_wcsicmp(f->full_name, nf->full_name)) old = f;
        if (!old) {
            nf->file = existing;
            dlist_append(&existing->faces, nf);
            continue;
        }
        old->stale = 0;
        while (FaceName* n = (FaceName*)nf->names.first) {
            dlist_remove(&nf->names, n);
            FaceName* same = nullptr;
            for (FaceName* m = (FaceName*)old->names.first; m && !same; m = m->next)
                if (m->language == n->language && !_wcsicmp(m->name, n->name)) same = m;
            // The old name object stays, with its spelling, because others may point to it; only
            // the style is taken over.
            if (same) {
                same->stale = 0;
                same->style = n->style;
                mem_free(n);
            } else {
                n->face = old;
                dlist_append(&old->names, n);
            }
        }
        retire_stale<FaceName>(&old->names, &old->retired_names);
        // The struct copy hands over the pointers inside d. old->d was emptied above, so nothing
        // leaks, and zeroing nf->d keeps ttface_free from freeing what old now owns.
        old->d = nf->d;
        old->collection_index = nf->collection_index;
        memset(&nf->d, 0, sizeof(nf->d));
        ttface_free(nf);
        // Chosen again after the names changed, as the former preferred name may just have been
        // retired.
        ttface_choose_preferred(old);
    }
    retire_stale<FontFace>(&existing->faces, &existing->retired_faces);
}
