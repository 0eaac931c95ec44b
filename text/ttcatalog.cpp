// The font catalogue: the font files of the machine's and the user's
// registry font lists, the fonts only GDI knows (read through GetFontData),
// and the families built from the faces' names. A refresh marks everything
// stale, scans, and retires what it did not see again; files, faces and
// name-table families are never freed while the engine runs, so handles that
// text objects hold stay valid.
#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/sha256.h"
#include "text/ttint.h"

#include <cwchar>
#include <cwctype>
#include <initializer_list>

namespace {

// The cast relies on the list links standing at the front of HashList. Hash and list are kept by
// separate calls: an insert into the hash must be paired with a dlist_append, and a file can leave
// the list while staying findable.
ListHead* list_of(HashList* h) { return (ListHead*)h; }

// Returns a pointer into path, not a copy, so it lives as long as path does. "C:\Fonts\a.ttf"
// gives "a.ttf"; a path without a separator comes back whole, and one that ends in a separator
// gives an empty string.
const wchar_t* file_name_of(const wchar_t* path)
{
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; p++)
        if (*p == L'\\' || *p == L'/') name = p + 1;
    return name;
}

// The length is in bytes and leaves out the terminator; insert and find must both measure keys
// this way to meet in the hash.
u32 key_bytes(const wchar_t* key) { return (u32)(wcslen(key) * sizeof(wchar_t)); }

// The key must already be in its stored case: lower case for paths, upper-case hex after ':' for
// GDI fonts. Retired files are found too, because retiring takes them off the list but not out of
// the hash.
FontFile* file_find(const wchar_t* key) { return (FontFile*)hashlist_find(&tt.files, key, key_bytes(key)); }

// Cuts the name to 31 units just as family_create does, so an overlong name finds the family that
// was stored under its shortened form.
FontFamily* family_find(HashList* table, const wchar_t* name)
{
    wchar_t key[32];
    wcsncpy(key, name, 31);
    key[31] = 0;
    return (FontFamily*)hashlist_find(table, key, key_bytes(key));
}

// The zeroed allocation supplies the terminator after at most 31 copied units. The family joins
// the list only once the hash has taken it, so a failed insert needs nothing more than the free.
FontFamily* family_create(HashList* table, const wchar_t* name)
{
    FontFamily* f = (FontFamily*)mem_alloc_zero(sizeof(FontFamily));
    if (!f) return nullptr;
    wcsncpy(f->name, name, 31);
    if (!hashlist_insert(table, &f->node, f->name, key_bytes(f->name))) {
        mem_free(f);
        return nullptr;
    }
    dlist_append(list_of(table), f);
    return f;
}

// Compares by address, in time linear in the list, and steps through HashNode links, so the nodes
// must begin with a HashNode.
bool in_list(const ListHead* list, const void* node)
{
    for (const HashNode* n = (const HashNode*)list->first; n; n = (const HashNode*)n->next)
        if (n == node) return true;
    return false;
}

// Finds or makes the family of a name and puts the face in its style's slot.
ErrorCode family_take(HashList* table, const wchar_t* name, u16 language, FontFile* file, FontFace* face)
{
    // Language and pitch come from the first face that creates the family; later faces only fill
    // slots.
    FontFamily* f = family_find(table, name);
    if (!f) {
        f = family_create(table, name);
        if (!f) return ERR_NOMEM;
        f->gdi_only = file->kind == FONTPATH_GDI;
        f->write_time = file->write_time;
        f->language = language;
        f->fixed_pitch = face->d.fixed_pitch;
    } else if (f->stale) {
        if (table == &tt.names && in_list(&tt.retired_names, f)) {
            dlist_remove(&tt.retired_names, f);
            dlist_append(list_of(table), f);
        }
        f->stale = 0;
        // Runs for the first face found in a refresh and clears the fallback face that
        // families_mark put in slot 0. Later faces find stale at 0 and add to the slots instead of
        // wiping them.
        memset(f->faces, 0, sizeof(f->faces));
        f->gdi_only = file->kind == FONTPATH_GDI;
    }
    const u32 style = face->d.style;
    // A later face of the same style replaces the earlier one, so scan order decides: machine
    // fonts, then the user's, then GDI's.
    f->faces[style == 1 ? 1 : style == 2 ? 2 : style == 3 ? 3 : 0] = face;
    return 0;
}

// The display table gets a face under its preferred name alone, while the names table gets it
// under each of its names, so a lookup by a localised name also succeeds. The same name in both
// tables means two separate FontFamily objects.
ErrorCode file_register(FontFile* file)
{
    for (FontFace* face = (FontFace*)file->faces.first; face; face = face->next) {
        if (FaceName* d = face->preferred)
            if (ErrorCode e = family_take(&tt.display, d->name, d->language, file, face)) return e;
        for (FaceName* n = (FaceName*)face->names.first; n; n = n->next)
            if (ErrorCode e = family_take(&tt.names, n->name, n->language, file, face)) return e;
    }
    return 0;
}

// Undoes the marks that ttlib_refresh set on the file, its faces and their names, which keeps the
// sweep from retiring the file. It does not touch families; file_register does that.
void file_revive(FontFile* file)
{
    file->stale = 0;
    for (FontFace* face = (FontFace*)file->faces.first; face; face = face->next) {
        face->stale = 0;
        for (FaceName* n = (FaceName*)face->names.first; n; n = n->next) n->stale = 0;
    }
}

// The key must be final before this call, since lookups go by it. Setting tt.changed is what gets
// the cache rewritten at shutdown.
void file_append(FontFile* file)
{
    hashlist_insert(&tt.files, &file->node, file->key, key_bytes(file->key));
    dlist_append(list_of(&tt.files), file);
    tt.changed = 1;
}

// A plain font file named by a registry value.
ErrorCode add_file(const wchar_t* path, u8 user_font)
{
    // The lower-case copy serves as the key, while the path keeps the registry's spelling. The
    // result is non-zero only when memory runs out, and scan_registry takes that as the sign to
    // stop.
    wchar_t key[TT_PATH_MAX];
    wcsncpy(key, path, TT_PATH_MAX - 1);
    key[TT_PATH_MAX - 1] = 0;
    _wcslwr(key);
    FontFile* known = file_find(key);
    if (known) {
        file_revive(known);
        // A record of the name cache knows its path in lower case only.
        if (wcscmp(known->path, path) != 0)
            if (wchar_t* copy = mem_wcsdup(path)) {
                mem_free(known->path);
                known->path = copy;
            }
        // A listed file that cannot be opened now has already been revived, so its record survives
        // the sweep, but this call puts none of its faces into a family.
        if (ttfile_stream_open(known)) return 0;
        u64 index = 0, time = 0;
        const bool ok = !ttfile_identity(known, &index, &time);
        ttfile_stream_close(known);
        if (!ok) return 0;
        // Both values must match: a file swapped for another of the same date differs in its
        // index, and one rewritten in place differs in its time. A match skips parsing and just
        // registers the faces already known.
        if (index == known->file_index && time == known->write_time) return file_register(known);
    }
    FontFile* fresh = nullptr;
    ErrorCode e = ttfile_open(&fresh, user_font, path);
    if (!e) e = ttfile_load_names(fresh);
    if (e) {
        // One unreadable or unsupported font must not end the scan of the rest, so errors other
        // than a lack of memory become 0 here.
        ttfile_free(fresh);
        return e == ERR_NOMEM || e == STREAM_ERR_NOMEM ? e : 0;
    }
    if (known) {
        // The new contents go into the existing record rather than replacing it, so pointers to
        // that record stay valid; fresh is only a carrier and is freed afterwards.
        ttfile_merge(known, fresh);
        ttfile_free(fresh);
        tt.changed = 1;
        return file_register(known);
    }
    file_append(fresh);
    return file_register(fresh);
}

// Compares the last four units without regard to case: "ARIAL.TTF" has 9 units, so the comparison
// starts at unit 5. The length check keeps data + n - 4 from pointing before the string.
bool font_extension(const wchar_t* data)
{
    const size_t n = wcslen(data);
    if (n < 4) return false;
    static const wchar_t* const k_ext[] = {L".ttf", L".tte", L".ttc", L".otf", L".otc"};
    for (const wchar_t* x : k_ext)
        if (!_wcsicmp(data + n - 4, x)) return true;
    return false;
}

void scan_registry(HKEY root, u8 user_font)
{
    HKEY key = nullptr;
    LONG r = RegOpenKeyExW(root, tt.registry_key, 0, KEY_READ, &key);
    // A user who never installed a font of their own has no list of them
    // (a fresh profile): nothing to add, and nothing to tell anyone.
    if (r == ERROR_FILE_NOT_FOUND) return;
    if (r != ERROR_SUCCESS) {
        err_sys((ErrorCode)r);
        return;
    }
    const wchar_t* folder = user_font ? tt.user_fonts_folder : tt.fonts_folder;
    for (DWORD i = 0;; i++) {
        wchar_t name[1025], data[261];
        // Registry strings need not be terminated, so one unit is held back: data has 261 units,
        // at most 260 are read, and the terminator written below lands at index 260 at the latest.
        DWORD name_n = 1025, data_n = sizeof(data) - sizeof(wchar_t), type = 0;
        r = RegEnumValueW(key, i, name, &name_n, nullptr, &type, (BYTE*)data, &data_n);
        if (r == ERROR_NO_MORE_ITEMS) break;
        if (r != ERROR_SUCCESS) {
            err_sys((ErrorCode)r);
            break;
        }
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        data[data_n / sizeof(wchar_t)] = 0;
        if (!font_extension(data)) continue;
        wchar_t path[TT_PATH_MAX];
        // A drive path or a UNC path is taken as it stands. From anything else only the file name
        // is kept and joined to the font folder, so "sub\a.ttf" becomes "a.ttf" directly in that
        // folder.
        const bool drive = (data[0] && data[1] == L':') || (data[0] == L'\\' && data[1] == L'\\');
        if (drive) wcsncpy(path, data, TT_PATH_MAX - 1), path[TT_PATH_MAX - 1] = 0;
        else _snwprintf(path, TT_PATH_MAX - 1, L"%s\\%s", folder, file_name_of(data)), path[TT_PATH_MAX - 1] = 0;
        if (add_file(path, user_font)) break;
    }
    RegCloseKey(key);
}

// ---- GDI-only fonts

struct GdiName {
    // Must stay the first member: the list and the hash hand back node addresses that are cast
    // straight to GdiName.
    HashNode node;
    wchar_t name[32];
};

// Travels through the enumeration as its LPARAM. The callback's return value can only say go on or
// stop, so the reason for stopping is kept in error.
struct GdiEnum {
    HashList names;
    ErrorCode error;
};

// Returning 1 continues the enumeration and 0 ends it. Names that begin with '@' are the
// vertical-writing variants of fonts listed under their plain names. A node the hash does not take
// is freed at once and stays off the list.
int CALLBACK gdi_enum_proc(const LOGFONTW* lf, const TEXTMETRICW*, DWORD type, LPARAM user)
{
    GdiEnum* g = (GdiEnum*)user;
    if (!(type & (TRUETYPE_FONTTYPE | DEVICE_FONTTYPE)) || lf->lfFaceName[0] == L'@') return 1;
    GdiName* n = (GdiName*)mem_alloc_zero(sizeof(GdiName));
    if (!n) {
        g->error = ERR_NOMEM;
        return 0;
    }
    wcsncpy(n->name, lf->lfFaceName, 31);
    if (!hashlist_insert(&g->names, &n->node, n->name, key_bytes(n->name))) mem_free(n);
    else dlist_append(list_of(&g->names), n);
    return 1;
}

// A GDI font has no path, so its key is derived from its contents: ':' and the SHA-256 of the
// table checksums of its faces in 64 hex digits, 66 units with the terminator. The tables must
// have been probed first. Requests that GDI answers with the same tables get the same key, which
// is how add_gdi_font spots repeats.
ErrorCode gdi_key(FontFile* file, wchar_t key[66])
{
    Sha256 ctx;
    sha256_init(&ctx);
    for (FontFace* face = (FontFace*)file->faces.first; face; face = face->next)
        for (u16 i = 0; i < face->d.table_count; i++) {
            const u32 sum = face->d.tables[i]->checksum;
            sha256_update(&ctx, &sum, 4);
        }
    u8 digest[32];
    sha256_final(&ctx, digest);
    key[0] = L':';
    // Digest byte i fills units 1 + 2i and 2 + 2i, so byte 31 ends at unit 64. Each terminator is
    // overwritten by the next pair.
    for (int i = 0; i < 32; i++) _snwprintf(key + 1 + 2 * i, 3, L"%02X", digest[i]);
    key[65] = 0;
    return 0;
}

ErrorCode add_gdi_font(const wchar_t* name, u32 style)
{
    // A temporary key of the final length, because the file must exist and be opened before its
    // tables can yield the real one; gdi_key then overwrites it in place.
    wchar_t zeros[66];
    zeros[0] = L':';
    for (int i = 1; i < 65; i++) zeros[i] = L'0';
    zeros[65] = 0;
    FontFile* f = ttfile_create(0, zeros);
    if (!f) return ERR_NOMEM;
    LOGFONTW lf = {};
    lf.lfHeight = 12;
    lf.lfCharSet = DEFAULT_CHARSET;
    // Bit 0 of style asks for bold and bit 1 for italic, so 3 asks for both.
    lf.lfWeight = style & 1 ? 700 : 400;
    lf.lfItalic = style & 2 ? 1 : 0;
    wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
    f->font = CreateFontIndirectW(&lf);
    if (!f->font) {
        const ErrorCode e = err_sys(0);
        ttfile_free(f);
        return e ? e : TTERR_UNSUPPORTED;
    }
    ErrorCode e = ttfile_stream_open(f);
    if (!e) e = ttfile_probe(f);
    if (e) {
        ttfile_free(f);
        return e;
    }
    gdi_key(f, f->key);
    wcscpy(f->path, f->key);
    FontFile* known = file_find(f->key);
    // Already met in this refresh, for instance when GDI answers the bold request with the same
    // tables as the regular one. A stale record goes on, as it has yet to be confirmed.
    if (known && !known->stale) {
        ttfile_free(f);
        return 0;
    }
    e = ttfile_load_names(f);
    if (e) {
        ttfile_free(f);
        return e;
    }
    if (known) {
        // A retired record comes back with its faces (their tables were freed).
        file_revive(known);
        ttfile_merge(known, f);
        // The font handle changes owner here; clearing f->font keeps the following ttfile_free
        // from seeing it. If known already has a handle, the new one stays with f.
        if (!known->font) known->font = f->font, f->font = nullptr;
        ttfile_free(f);
        return file_register(known);
    }
    file_append(f);
    return file_register(f);
}

// Must run after both registry scans, because it skips families that those have already supplied.
ErrorCode scan_gdi()
{
    if (!tt.dc || tt.gdi_scan_off) return 0;
    GdiEnum g = {};
    if (hashlist_init(&g.names, 1024, HASHKEY_STORED_STRING, offsetof(GdiName, name))) return ERR_NOMEM;
    LOGFONTW lf = {};
    lf.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(tt.dc, &lf, gdi_enum_proc, (LPARAM)&g, 0);
    ErrorCode e = g.error;
    for (GdiName* n = (GdiName*)g.names.first; n && !e; n = (GdiName*)n->node.next) {
        FontFamily* f = family_find(&tt.names, n->name);
        // A family filled from a registry file needs nothing from GDI. A stale one was not found
        // in this refresh, and a gdi_only one may still lack styles, so both are asked for.
        if (f && !f->stale && !f->gdi_only) continue;
        for (u32 style = 0; style < 4 && !e; style++) {
            const ErrorCode r = add_gdi_font(n->name, style);
            if (r) e = r;
        }
    }
    // Reached on errors too, so the collected names are released either way. They leave just the
    // list, since the hash is discarded whole right after.
    while (GdiName* n = (GdiName*)g.names.first) {
        dlist_remove(list_of(&g.names), n);
        mem_free(n);
    }
    hashlist_free(&g.names);
    return e;
}

// ---- mark, sweep and order

void families_mark(HashList* table)
{
    // With the fallback face in slot 0, a family that the scan does not find again can still be
    // drawn by text that holds it. The language pointers are cleared because they are borrowed
    // from the faces; families_settle sets them again.
    for (FontFamily* f = (FontFamily*)table->first; f; f = (FontFamily*)f->node.next) {
        f->stale = 1;
        memset(f->faces, 0, sizeof(f->faces));
        f->faces[0] = tt.fallback_face;
        f->design_languages = f->supported_languages = nullptr;
    }
}

void file_retire(FontFile* f)
{
    // The next ttlib_refresh reverses these moves, putting file, faces and names back on their
    // live lists before it marks them.
    dlist_remove(list_of(&tt.files), f);
    dlist_append(&tt.retired_files, f);
    ttfile_stream_close(f);
    ttfile_tables_free(f);
    while (FontFace* face = (FontFace*)f->faces.first) {
        dlist_remove(&f->faces, face);
        dlist_append(&f->retired_faces, face);
    }
    for (FontFace* face = (FontFace*)f->retired_faces.first; face; face = face->next) {
        face->stale = 1;
        ttface_data_free(face);
        while (FaceName* n = (FaceName*)face->names.first) {
            dlist_remove(&face->names, n);
            n->stale = 1;
            dlist_append(&face->retired_names, n);
        }
    }
    // The tables are gone, so the stored identity must not match when the file returns: with both
    // values at zero, add_file sees a difference and parses the file anew.
    f->file_index = f->write_time = 0;
    tt.changed = 1;
}

int compare_names(const wchar_t* a, const wchar_t* b)
{
    const int r = CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE | NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH, a, -1,
                                 b, -1);
    // CompareStringW returns 1, 2 or 3, and subtracting CSTR_EQUAL (2) turns that into -1, 0 or 1.
    // A result of 0 means it failed, and plain code unit order is used instead.
    return r ? r - CSTR_EQUAL : wcscmp(a, b);
}

// Orders by file name without the folder, so "C:\z\a.ttf" comes before "C:\a\b.ttf".
i32 compare_files(const void* a, const void* b, void*)
{
    return compare_names(file_name_of(((const FontFile*)a)->path), file_name_of(((const FontFile*)b)->path));
}

// Proportional families come before fixed-pitch ones, then those in the user's language before the
// others, then by name. The group_keys in ttlib_enum_families express the same two groupings and
// must change along with this order.
i32 compare_display(const void* a, const void* b, void*)
{
    const FontFamily *x = (const FontFamily*)a, *y = (const FontFamily*)b;
    if (x->fixed_pitch != y->fixed_pitch) return x->fixed_pitch > y->fixed_pitch ? 1 : -1;
    const bool xl = x->language == proc_env.wlcid, yl = y->language == proc_env.wlcid;
    if (xl != yl) return xl ? -1 : 1;
    return compare_names(x->name, y->name);
}

// Makes slot 0 usable whenever the family has a face at all. With only slots 1 and 3 filled, the
// face in 1 moves to 0, slot 1 becomes empty and 3 stays. It has to wait until scanning ends, or a
// regular face found later would overwrite the moved one.
void families_settle(HashList* table)
{
    for (FontFamily* f = (FontFamily*)table->first; f; f = (FontFamily*)f->node.next) {
        if (!f->faces[0])
            for (int k = 1; k < 4; k++)
                if (f->faces[k]) {
                    f->faces[0] = f->faces[k];
                    f->faces[k] = nullptr;
                    break;
                }
        if (f->faces[0]) {
            f->design_languages = f->faces[0]->d.design_languages;
            f->supported_languages = f->faces[0]->d.supported_languages;
        }
    }
}

void families_free(ListHead* list)
{
    while (FontFamily* f = (FontFamily*)list->first) {
        dlist_remove(list, f);
        mem_free(f);
    }
}

} // namespace

// Both callers shown hold the library lock. Reading the cache comes before the marking, so cached
// files start out stale as well and stay only if a scan confirms them.
ErrorCode ttlib_refresh()
{
    tt.refreshes++;
    // The first refresh of a run starts from what the last run knew.
    if (!tt.cache_read) tt.cache_result = ttcache_read();
    // Mark.
    while (FontFile* f = (FontFile*)tt.retired_files.first) {
        dlist_remove(&tt.retired_files, f);
        dlist_append(list_of(&tt.files), f);
    }
    for (FontFile* f = (FontFile*)tt.files.first; f; f = (FontFile*)f->node.next) {
        f->stale = 1;
        while (FontFace* face = (FontFace*)f->retired_faces.first) {
            dlist_remove(&f->retired_faces, face);
            dlist_append(&f->faces, face);
        }
        for (FontFace* face = (FontFace*)f->faces.first; face; face = face->next) {
            face->stale = 1;
            while (FaceName* n = (FaceName*)face->retired_names.first) {
                dlist_remove(&face->retired_names, n);
                dlist_append(&face->names, n);
            }
            for (FaceName* n = (FaceName*)face->names.first; n; n = n->next) n->stale = 1;
        }
    }
    families_mark(&tt.display);
    while (FontFamily* f = (FontFamily*)tt.retired_names.first) {
        dlist_remove(&tt.retired_names, f);
        dlist_append(list_of(&tt.names), f);
    }
    families_mark(&tt.names);
    // Scan.
    scan_registry(HKEY_LOCAL_MACHINE, 0);
    scan_registry(HKEY_CURRENT_USER, 1);
    scan_gdi();
    // Sweep.
    for (FontFile* f = (FontFile*)tt.files.first; f;) {
        // Taken before file_retire, which moves the node to another list and so changes its links.
        FontFile* next = (FontFile*)f->node.next;
        // A retired file stays in the hash, so that it is found when it comes back.
        if (f->stale) file_retire(f);
        f = next;
    }
    for (FontFamily* f = (FontFamily*)tt.display.first; f;) {
        FontFamily* next = (FontFamily*)f->node.next;
        if (f->stale) {
            // Display families are rebuilt from the scans and freed here, so they must leave the
            // hash as well as the list.
            hashlist_remove(&tt.display, &f->node);
            dlist_remove(list_of(&tt.display), f);
            mem_free(f);
            tt.changed = 1;
        }
        f = next;
    }
    for (FontFamily* f = (FontFamily*)tt.names.first; f;) {
        FontFamily* next = (FontFamily*)f->node.next;
        if (f->stale) {
            // Stays in the hash, so family_find still returns this same object, now with the
            // fallback face, instead of a second family being made for the name.
            dlist_remove(list_of(&tt.names), f);
            dlist_append(&tt.retired_names, f);
            tt.changed = 1;
        }
        f = next;
    }
    // Order and settle.
    list_merge_sort(list_of(&tt.files), compare_files, nullptr);
    list_merge_sort(list_of(&tt.display), compare_display, nullptr);
    families_settle(&tt.display);
    families_settle(&tt.names);
    // The cast holds because families_settle reads nothing but first, which a plain list head
    // shares with HashList.
    families_settle((HashList*)&tt.retired_names);
    tt.catalogue_built = 1;
    return 0;
}

// Families merely borrow their face pointers, so they are freed without touching the faces. Live
// and retired files are both covered.
void ttlib_catalogue_free()
{
    families_free(list_of(&tt.display));
    families_free(list_of(&tt.names));
    families_free(&tt.retired_names);
    for (ListHead* l : {list_of(&tt.files), &tt.retired_files})
        while (FontFile* f = (FontFile*)l->first) {
            dlist_remove(l, f);
            ttfile_free(f);
        }
    tt.catalogue_built = 0;
}

// The first lookup builds the catalogue. With create set, an unknown name returns TTERR_NOT_FOUND
// and yet sets *out to a placeholder family, so callers must look at both. A later lookup of that
// name returns 0 with the same placeholder, and a refresh that finds such a font fills this very
// object.
ErrorCode ttlib_family_find(FontFamily** out, const wchar_t* name, bool create)
{
    *out = nullptr;
    ttlib_lock();
    ErrorCode e = tt.catalogue_built ? 0 : ttlib_refresh();
    if (!e) {
        FontFamily* f = name ? family_find(&tt.names, name) : nullptr;
        if (f) *out = f;
        else {
            e = TTERR_NOT_FOUND;
            if (create && name) {
                f = family_create(&tt.names, name);
                if (!f) e = ERR_NOMEM;
                else {
                    f->faces[0] = tt.fallback_face;
                    *out = f;
                }
            }
        }
    }
    ttlib_unlock();
    return e;
}

FontFamily* ttlib_family_substitute(FontFamily* family, const wchar_t* name)
{
    if (!family || !name || !name[0]) return family;
    ttlib_lock();
    FontFamily* drawn = family;
    // True for a family with nothing but the fallback face: one made by ttlib_family_find or one
    // whose fonts have gone.
    const bool placeholder = family->faces[0] == tt.fallback_face && !family->faces[1] && !family->faces[2] &&
                             !family->faces[3];
    // GDI is asked once a catalogue refresh, not at every layout of the text.
    if (placeholder && family->substitute_refresh != tt.refreshes + 1) {
        family->substitute = nullptr;
        // The + 1 keeps a zeroed family from looking as if it had been asked: with refreshes at 1
        // the stored value is 2, and after the next refresh 3 is expected, so GDI is asked again.
        // A failed search is remembered as well.
        family->substitute_refresh = tt.refreshes + 1;
        wchar_t face[LF_FACESIZE] = {};
        if (tt.dc) {
            LOGFONTW lf = {};
            lf.lfHeight = 12;
            lf.lfCharSet = DEFAULT_CHARSET;
            wcsncpy(lf.lfFaceName, name, LF_FACESIZE - 1);
            if (HFONT font = CreateFontIndirectW(&lf)) {
                const HGDIOBJ held = SelectObject(tt.dc, font);
                GetTextFaceW(tt.dc, LF_FACESIZE, face);
                // The earlier font goes back into the DC first, because a font must not be deleted
                // while it is selected.
                SelectObject(tt.dc, held);
                DeleteObject(font);
            }
        }
        // If GDI answers with the requested name itself, it has made no substitution and there is
        // nothing to redirect to.
        if (face[0] && _wcsicmp(face, name) != 0) family->substitute = family_find(&tt.names, face);
    }
    FontFamily* f = placeholder ? family->substitute : nullptr;
    // Checked on each call: the remembered family may be stale or a placeholder too, in which case
    // the original family is returned.
    if (f && !f->stale && f->faces[0] && f->faces[0] != tt.fallback_face) drawn = f;
    ttlib_unlock();
    return drawn;
}

namespace {

// Strings in the record are borrowed from the face and its file, so a callback that wants to keep
// them must copy them. A face without a preferred name leaves name null and language 0.
FontEnumRecord face_record(const FontFace* face)
{
    FontEnumRecord r = {};
    r.kind = 2;
    r.style = face->d.style;
    if (face->preferred) r.language = face->preferred->language, r.name = face->preferred->name;
    r.fixed_pitch = face->d.fixed_pitch;
    r.stale = face->stale;
    r.write_time = face->file->write_time;
    r.path = face->file->path;
    r.file_name = file_name_of(face->file->path);
    r.design_languages = face->d.design_languages;
    r.supported_languages = face->d.supported_languages;
    return r;
}

} // namespace

// The callback runs under the library lock; its first non-zero result ends the enumeration and is
// returned. Family flags take precedence: if one is set, the file flags are ignored.
ErrorCode ttlib_enum_families(u32 flags, FontEnumCallback callback, void* user)
{
    ttlib_lock();
    ErrorCode e = 0;
    if ((flags & TTENUM_REFRESH) || !tt.catalogue_built || !tt.files.first) e = ttlib_refresh();
    if (!e && (flags & (TTENUM_FAMILIES | TTENUM_FAMILY_FACES))) {
        for (FontFamily* f = (FontFamily*)tt.display.first; f && !e; f = (FontFamily*)f->node.next) {
            if (flags & TTENUM_FAMILIES) {
                FontEnumRecord r = {};
                r.kind = 1;
                r.language = f->language;
                r.fixed_pitch = f->fixed_pitch;
                r.stale = f->stale;
                r.write_time = f->write_time;
                r.name = f->name;
                r.design_languages = f->design_languages;
                r.supported_languages = f->supported_languages;
                r.family = f;
                r.group_keys[0] = f->fixed_pitch ? 1 : 0;
                r.group_keys[1] = f->language == proc_env.wlcid ? 0 : 1;
                e = callback(&r, user);
            }
            if (flags & TTENUM_FAMILY_FACES)
                for (int k = 0; k < 4 && !e; k++)
                    if (f->faces[k] && f->faces[k]->file) {
                        const FontEnumRecord r = face_record(f->faces[k]);
                        e = callback(&r, user);
                    }
        }
    } else if (!e && (flags & (TTENUM_FILES | TTENUM_FILE_FACES))) {
        for (FontFile* f = (FontFile*)tt.files.first; f && !e; f = (FontFile*)f->node.next) {
            if (flags & TTENUM_FILES) {
                FontEnumRecord r = {};
                r.kind = 4;
                r.stale = f->stale;
                r.write_time = f->write_time;
                r.path = f->path;
                r.file_name = file_name_of(f->path);
                e = callback(&r, user);
            }
            if (flags & TTENUM_FILE_FACES)
                for (FontFace* face = (FontFace*)f->faces.first; face && !e; face = face->next) {
                    const FontEnumRecord r = face_record(face);
                    e = callback(&r, user);
                }
        }
    }
    ttlib_unlock();
    return e;
}
