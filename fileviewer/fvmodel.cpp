/*
 * Reads folders into lists of reference-counted file items, sorts and caches them, and picks the
 * rows to show by sets of file extensions. fv_list_folder makes the items of one folder in sorted
 * order, fv_files_merge takes that list over into the cached listing of the path, and
 * fv_files_filter then builds the visible rows from it. The item list and the rows each hold a
 * reference of their own, while the hash chains that look items up by path hold none. A merge
 * throws the rows away, so the filter has to run again after it. The type tables supply the
 * extension lists and the texts for opening and saving.
 */
#include "fileviewer/fvmodel.h"

#include "fileviewer/thumbsvc.h"
#include "foundation/hash.h"
#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <wchar.h>

#include <cstring>
#include <utility>

// ---------------------------------------------------------------------------
// Extension sets.

u32 fv_ext_hash(const wchar_t* ext)
{
    // A rotating 8-bit hash folded to a bucket from 0 to 63. Each step rotates h left by its own
    // low three bits, then mixes in the low byte of the character: "nev" runs 0x6E, 0xFE, 0xC9 and
    // ends in bucket 34. Case matters here, so both sides must hash lower-case text without the
    // dot.
    u32 h = 0;
    for (; *ext && (*ext & 0xFF); ext++) {
        const u32 r = h & 7;
        h = ((h << r) | (h >> ((8 - r) & 7))) & 0xFF;
        h ^= (u32)(*ext & 0xFF);
    }
    return ((((h << 6) & 0xFF) ^ h) >> 2) & 63;
}

// Lays the extensions out bucket by bucket in one block behind the header, so a single free
// releases both. The list must be lower case, without dots, and end in a null. A first entry of
// "*" makes an unrestricted set; a null list makes a restricted one that admits nothing.
FvExtSet* fv_ext_set_create(const wchar_t* const* list)
{
    const bool all = list && list[0] && !wcscmp(list[0], L"*");
    u32 per_bucket[64] = {};
    u32 strings = 0;
    if (!all)
        for (const wchar_t* const* s = list; s && *s; s++, strings++) per_bucket[fv_ext_hash(*s)]++;
    // Index 0 stays unused because a bucket value of 0 means no entries. Each used bucket takes
    // one extra slot for its empty end entry: two extensions in different buckets need 1 + 2 + 2 =
    // 5 slots, in the same bucket 1 + 3 = 4.
    u32 count = 1;
    for (u32 b = 0; b < 64; b++)
        if (per_bucket[b]) count += per_bucket[b] + 1;
    auto* set = static_cast<FvExtSet*>(mem_alloc_zero(sizeof(FvExtSet) + sizeof(FvExtEntry) * count));
    if (!set) return nullptr;
    set->entries = reinterpret_cast<FvExtEntry*>(set + 1);
    set->refs = 1;
    set->count = count;
    set->restricted = all ? 0 : 1;
    u32 at = 1;
    for (u32 b = 0; b < 64 && !all; b++) {
        if (!per_bucket[b]) continue;
        set->buckets[b] = at;
        for (const wchar_t* const* s = list; *s; s++)
            if (fv_ext_hash(*s) == b) {
                // wcsncpy leaves no terminator when the source fills the room, so the next line
                // sets one.
                wcsncpy(set->entries[at].ext, *s, FV_EXT_MAX);
                set->entries[at].ext[FV_EXT_MAX] = 0;
                at++;
            }
        at++; // the bucket's empty entry
    }
    return set;
}

FvExtSet* fv_ext_set_retain(FvExtSet* set)
{
    if (set) set->refs++;
    return set;
}

void fv_ext_set_release(FvExtSet** set)
{
    if (!*set) return;
    if (--(*set)->refs == 0) mem_free(*set);
    *set = nullptr;
}

// Expects the extension with its dot, as items store it, and walks from the bucket's first entry
// to its empty one. Null also comes back for an unrestricted set, so whether a file may be shown
// is a question for fv_ext_set_admits.
FvExtEntry* fv_ext_set_find(FvExtSet* set, const wchar_t* ext)
{
    if (!set || !set->restricted || !ext || !ext[0]) return nullptr;
    wchar_t low[256];
    wsb_copy(low, 256, ext);
    CharLowerW(low);
    const wchar_t* key = low + 1; // past the dot
    if (!*key) return nullptr;
    for (u32 i = set->buckets[fv_ext_hash(key)]; i && i < set->count && set->entries[i].ext[0]; i++)
        if (!_wcsicmp(set->entries[i].ext, key)) return &set->entries[i];
    return nullptr;
}

// A file without an extension passes only when there is no set or the set is unrestricted.
bool fv_ext_set_admits(FvExtSet* set, const wchar_t* ext) { return !set || !set->restricted || fv_ext_set_find(set, ext); }

// ---------------------------------------------------------------------------
// Type tables.

namespace {

const wchar_t* const k_image_open[] = {L"nev2", L"nev", L"psd", L"psb", L"bmp", L"jpg", L"jpeg", L"png", L"tga", nullptr};
const wchar_t* const k_image_save[] = {L"nev2", L"psd", L"psb", L"bmp", L"jpg", L"jpeg", L"png", L"tga", nullptr};
const wchar_t* const k_nev2[] = {L"nev2", nullptr};
const wchar_t* const k_nev[] = {L"nev", nullptr};
const wchar_t* const k_psd[] = {L"psd", nullptr};
const wchar_t* const k_psb[] = {L"psb", nullptr};
const wchar_t* const k_bmp[] = {L"bmp", nullptr};
const wchar_t* const k_jpg[] = {L"jpg", L"jpeg", nullptr};
const wchar_t* const k_png[] = {L"png", nullptr};
const wchar_t* const k_tga[] = {L"tga", nullptr};

} // namespace

const wchar_t* const fv_readable_exts[] = {L"nev2", L"nev", L"psd", L"psb", L"bmp", L"jpg", L"jpeg", L"png", L"tga", nullptr};

const FvTypeEntry fv_open_types[] = {
    {0, L"Image Files", FV_TYPE_IMAGE, k_image_open}, {0, L"NEV Ver.2", fv_tag("nev2"), k_nev2},
    {0, L"NEV Ver.1", fv_tag("nev"), k_nev},          {0, L"Photoshop PSD", fv_tag("psd"), k_psd},
    {0, L"Photoshop PSB", fv_tag("psb"), k_psb},      {0, L"Bitmap", fv_tag("bmp"), k_bmp},
    {0, L"JPEG", fv_tag("jpg"), k_jpg},               {0, L"PNG", fv_tag("png"), k_png},
    {0, L"TARGA", fv_tag("tga"), k_tga},
};
const u32 fv_open_type_count = NEV_COUNTOF(fv_open_types);

const FvTypeEntry fv_save_types[] = {
    {0, L"Image Files", FV_TYPE_IMAGE, k_image_save}, {0, L"NEV Ver.2", fv_tag("nev2"), k_nev2},
    {0, L"Photoshop PSD", fv_tag("psd"), k_psd},      {0, L"Photoshop PSB", fv_tag("psb"), k_psb},
    {0, L"Bitmap", fv_tag("bmp"), k_bmp},             {0, L"JPEG", fv_tag("jpg"), k_jpg},
    {0, L"PNG", fv_tag("png"), k_png},                {0, L"TARGA", fv_tag("tga"), k_tga},
};
const u32 fv_save_type_count = NEV_COUNTOF(fv_save_types);

const FvSaveType fv_file_types[] = {
    {0, L"NEV Ver.2", fv_tag("nev2"), L".nev2"}, {0, L"Photoshop PSD", fv_tag("psd"), L".psd"},
    {0, L"Photoshop PSB", fv_tag("psb"), L".psb"}, {0, L"Bitmap", fv_tag("bmp"), L".bmp"},
    {0, L"JPEG", fv_tag("jpg"), L".jpg"},          {0, L"JPEG", fv_tag("jepg"), L".jpeg"},
    {0, L"PNG", fv_tag("png"), L".png"},           {0, L"TARGA", fv_tag("tga"), L".tga"},
};
const u32 fv_file_type_count = NEV_COUNTOF(fv_file_types);

// Builds, for example, "JPEG \t(*.jpg, *.jpeg)"; at carries the length written so far from one
// piece to the next.
void fv_type_text(const FvTypeEntry* t, wchar_t* out, u32 n)
{
    u32 at = wsb_format(out, n, L"%s \t(", t->name);
    for (const wchar_t* const* e = t->exts; *e; e++)
        at += wsb_format(out + at, n - at, e == t->exts ? L"*.%s" : L", *.%s", *e);
    wsb_format(out + at, n - at, L")");
}

void fv_save_type_text(const FvSaveType* t, wchar_t* out, u32 n) { wsb_format(out, n, L"%s \t(%s)", t->ext, t->name); }

const FvTypeEntry* fv_type_by_tag(const FvTypeEntry* table, u32 count, u32 tag)
{
    for (u32 i = 0; i < count; i++)
        if (table[i].tag == tag) return &table[i];
    return nullptr;
}

// Takes the extension with its dot, in any case; null finds nothing.
const FvSaveType* fv_save_type_by_ext(const wchar_t* ext)
{
    for (u32 i = 0; ext && i < fv_file_type_count; i++)
        if (!_wcsicmp(fv_file_types[i].ext, ext)) return &fv_file_types[i];
    return nullptr;
}

const FvSaveType* fv_save_type_by_tag(u32 tag)
{
    for (u32 i = 0; i < fv_file_type_count; i++)
        if (fv_file_types[i].tag == tag) return &fv_file_types[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// File items.

namespace {

wchar_t* wcs_dup(const wchar_t* s)
{
    const size_t n = wcslen(s) + 1;
    auto* d = static_cast<wchar_t*>(mem_alloc(n * sizeof(wchar_t)));
    if (d) memcpy(d, s, n * sizeof(wchar_t));
    return d;
}

// Orders by code unit with only A to Z folded, so "img10" comes before "img2" and accented letters
// stay distinct by case.
int WINAPI compare_ascii_nocase(const wchar_t* a, const wchar_t* b)
{
    for (;; a++, b++) {
        const wchar_t x = *a >= L'A' && *a <= L'Z' ? (wchar_t)(*a + 32) : *a;
        const wchar_t y = *b >= L'A' && *b <= L'Z' ? (wchar_t)(*b + 32) : *b;
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

} // namespace

// Both the name and the extension comparisons of fv_file_compare go through this pointer. A list
// sorted before it is changed keeps its old order until it is sorted again.
FvNameCompare fv_name_compare = compare_ascii_nocase;

// The caller receives the only reference. Null means that memory ran out, with nothing left
// behind.
FvFileItem* fv_file_item_create(const wchar_t* folder, const WIN32_FIND_DATAW& found, FvExtSet* readable)
{
    wchar_t path[FV_PATH_MAX * 2];
    const size_t n = wcslen(folder);
    // A drive root such as "C:\" already ends in a backslash; a second one would make the path
    // differ from the same path spelled normally, and lookups compare the full text.
    const bool slash = n && folder[n - 1] == L'\\';
    wsb_format(path, NEV_COUNTOF(path), slash ? L"%s%s" : L"%s\\%s", folder, found.cFileName);
    auto* item = static_cast<FvFileItem*>(mem_alloc_zero(sizeof(FvFileItem)));
    if (!item) return nullptr;
    item->refs = 1;
    // No row yet; fv_files_filter assigns one.
    item->display_index = -1;
    item->path = wcs_dup(path);
    item->name = wcs_dup(found.cFileName);
    if (!item->path || !item->name) {
        fv_file_item_release(&item);
        return nullptr;
    }
    item->hash = fv_path_hash(path);
    item->file_attrs = found.dwFileAttributes;
    item->time = ((u64)found.ftLastWriteTime.dwHighDateTime << 32) | found.ftLastWriteTime.dwLowDateTime;
    const bool dir = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (dir) {
        item->kind = FV_KIND_FOLDER;
        item->attrs = 0x60000133u;
    } else {
        item->kind = FV_KIND_FILE;
        item->attrs = 0x40000033u;
        item->size = ((u64)found.nFileSizeHigh << 32) | found.nFileSizeLow;
        const wchar_t* dot = wcsrchr(found.cFileName, L'.');
        // A name that starts with its only dot, such as ".profile", counts as having no extension.
        // One too long for the field is left out whole rather than cut, since a cut one could
        // match another type.
        if (dot && dot != found.cFileName && wcslen(dot) < FV_EXT_MAX) {
            wsb_copy(item->ext, FV_EXT_MAX, dot);
            item->has_ext = 1;
            item->ext_supported = fv_ext_set_find(readable, dot) != nullptr;
        }
    }
    return item;
}

FvFileItem* fv_file_item_retain(FvFileItem* item)
{
    if (item) item->refs++;
    return item;
}

// Clears the caller's pointer even when others still hold the item; the last reference takes the
// thumbnail and both strings with it.
void fv_file_item_release(FvFileItem** item)
{
    FvFileItem* i = *item;
    *item = nullptr;
    if (!i || --i->refs) return;
    thumb_image_release(&i->thumb);
    mem_free(i->path);
    mem_free(i->name);
    mem_free(i);
}

void fv_file_list_clear(FvFileList* list)
{
    while (FvFileItem* i = list->first) {
        // Unlinked before the release, which may free the item and its links. An item that a row
        // still holds lives on outside the list.
        list_remove(reinterpret_cast<CountedListHead*>(list), i);
        fv_file_item_release(&i);
    }
}

// A link to a folder counts as a file, unless it is a reparse point, such as a junction, which the
// file system itself opens as a folder.
bool fv_item_is_folder(const FvFileItem* item)
{
    return (item->attrs & FV_SFGAO_FOLDER) &&
           (!(item->attrs & FV_SFGAO_LINK) || (item->file_attrs & FILE_ATTRIBUTE_REPARSE_POINT));
}

// Folders come before files in every order. FV_SORT_EXT_TIME compares the extension, then the
// newer time, then the name; the name also settles ties in the other orders.
i32 fv_file_compare(const FvFileItem* a, const FvFileItem* b, u32 sort_tag)
{
    const bool fa = fv_item_is_folder(a), fb = fv_item_is_folder(b);
    if (fa != fb) return fa ? -1 : 1;
    if (sort_tag == FV_SORT_EXT || sort_tag == FV_SORT_EXT_TIME) {
        const int e = fv_name_compare(a->ext, b->ext);
        if (e) return e;
    }
    if (sort_tag == FV_SORT_TIME || sort_tag == FV_SORT_EXT_TIME) {
        if (a->time != b->time) return a->time > b->time ? -1 : 1; // newest first
    }
    return fv_name_compare(a->name, b->name);
}

void fv_files_sort(FvFileList* list, u32 sort_tag)
{
    list_merge_sort(
        reinterpret_cast<CountedListHead*>(list),
        [](const void* a, const void* b, void* tag) -> i32 {
            return fv_file_compare(static_cast<const FvFileItem*>(a), static_cast<const FvFileItem*>(b),
                                   (u32)(uintptr_t)tag);
        },
        (void*)(uintptr_t)sort_tag);
}

// Returns 0 with the items sorted in out, or an error with out emptied, including whatever it held
// before the call.
ErrorCode fv_list_folder(const wchar_t* folder, u32 sort_tag, FvExtSet* readable, FvFileList* out, FvListStop stop,
                         void* stop_user)
{
    if (!folder || !folder[0]) return ERROR_PATH_NOT_FOUND;
    wchar_t pattern[FV_PATH_MAX + 4];
    const size_t n = wcslen(folder);
    // Room for the backslash, the star and the terminator.
    if (n + 3 >= NEV_COUNTOF(pattern)) return ERROR_FILENAME_EXCED_RANGE;
    wsb_format(pattern, NEV_COUNTOF(pattern), n && folder[n - 1] == L'\\' ? L"%s*" : L"%s\\*", folder);
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(pattern, &found);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        // An empty drive root has no "." entry, so finding no file there means an empty folder and
        // not a failure.
        return e == ERROR_FILE_NOT_FOUND || e == ERROR_NO_MORE_FILES ? 0 : e;
    }
    ErrorCode r = 0;
    do {
        // Inside a do-while, continue still runs the condition, so the search moves on to the next
        // entry.
        if (!wcscmp(found.cFileName, L".") || !wcscmp(found.cFileName, L"..")) continue;
        if (stop && stop(stop_user)) {
            r = ERR_CANCELLED;
            break;
        }
        FvFileItem* item = fv_file_item_create(folder, found, readable);
        if (!item) {
            r = ERROR_OUTOFMEMORY;
            break;
        }
        list_append(reinterpret_cast<CountedListHead*>(out), item);
    } while (FindNextFileW(h, &found));
    // With r still 0 the loop ended because FindNextFileW failed, and only ERROR_NO_MORE_FILES is
    // a normal end. The code must be read before FindClose, which can overwrite it.
    if (!r && GetLastError() != ERROR_NO_MORE_FILES) r = GetLastError();
    FindClose(h);
    if (r) fv_file_list_clear(out);
    else fv_files_sort(out, sort_tag);
    return r;
}

bool fv_folder_has_subfolder(const wchar_t* path)
{
    wchar_t pattern[FV_PATH_MAX + 4];
    wsb_format(pattern, NEV_COUNTOF(pattern), L"%s\\*", path);
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileExW(pattern, FindExInfoStandard, &f, FindExSearchLimitToDirectories, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool found = false;
    do {
        // The directory limit of the search is only a hint that a file system may ignore, so plain
        // files can turn up and each entry is tested.
        if ((f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && wcscmp(f.cFileName, L".") && wcscmp(f.cFileName, L".."))
            found = true;
    } while (!found && FindNextFileW(h, &f));
    FindClose(h);
    return found;
}

// ---------------------------------------------------------------------------
// Listings.

u32 fv_path_hash(const wchar_t* path)
{
    wchar_t low[FV_PATH_MAX * 2];
    wsb_copy(low, NEV_COUNTOF(low), path);
    size_t n = wcslen(low);
    if (n > 1 && low[n - 1] == L'\\') low[--n] = 0;
    CharLowerW(low);
    return hash_bytes(low, n * sizeof(wchar_t), 0);
}

namespace {

// Mixes the high bits into the low twelve: 0x12345678 gives 0x678 ^ 0x345 ^ 0x012 = 0x52F before
// the mask. The mask needs FV_FILES_HASH to be a power of two.
u32 fold12(u32 h) { return (h ^ (h >> 12) ^ (h >> 24)) & (FV_FILES_HASH - 1); }

// The chains run through the items' own hash_next, so an item can be in one listing's table only.
// They must be rebuilt once items have left the list for good, or they would lead to freed memory.
void hash_rebuild(FvFiles* f)
{
    memset(f->buckets, 0, sizeof f->buckets);
    for (FvFileItem* i = f->items.first; i; i = i->next) {
        i->hash_next = f->buckets[fold12(i->hash)];
        f->buckets[fold12(i->hash)] = i;
    }
}

void rows_release(FvFiles* f)
{
    for (u32 i = 0; i < f->row_count; i++) fv_file_item_release(&f->rows[i]);
    mem_free(f->rows);
    f->rows = nullptr;
    f->row_count = 0;
}

void files_free(FvFiles* f)
{
    rows_release(f);
    fv_file_list_clear(&f->items);
    mem_free(f);
}

} // namespace

FvFiles* fv_files_cache_find(FvFilesCache* cache, const wchar_t* path)
{
    for (FvFiles* f = cache->first; f; f = f->next)
        if (!_wcsicmp(f->path, path)) return f;
    return nullptr;
}

FvFileItem* fv_files_find(FvFiles* files, const wchar_t* path)
{
    const u32 h = fv_path_hash(path);
    for (FvFileItem* i = files->buckets[fold12(h)]; i; i = i->hash_next)
        if (i->hash == h && !_wcsicmp(i->path, path)) return i;
    return nullptr;
}

// Takes every item out of fresh, also on failure, and keeps the old record where a path is already
// known, so its thumbnail and outside references survive. With a, b, c cached and b, c, d fresh,
// the result is old b, old c and new d, while a is released. Null means that no new listing could
// be allocated.
FvFiles* fv_files_merge(FvFilesCache* cache, const wchar_t* path, FvFileList* fresh)
{
    FvFiles* f = fv_files_cache_find(cache, path);
    if (!f) {
        f = static_cast<FvFiles*>(mem_alloc_zero(sizeof(FvFiles)));
        if (!f) {
            fv_file_list_clear(fresh);
            return nullptr;
        }
        wsb_copy(f->path, FV_PATH_MAX, path);
        dlist_insert_before(reinterpret_cast<ListHead*>(cache), cache->first, f);
        u32 n = 0;
        for (FvFiles* c = cache->first; c; c = c->next) n++;
        // New listings enter at the front and the last one goes. Finding or merging a listing does
        // not move it, so the one created longest ago is dropped, not the one least recently used.
        if (n > FV_FILES_CACHE_MAX) fv_files_drop(cache, cache->last);
    }
    // The old records of the same paths keep their place in the new order.
    FvFileList merged = {};
    while (FvFileItem* n = fresh->first) {
        list_remove(reinterpret_cast<CountedListHead*>(fresh), n);
        FvFileItem* old = fv_files_find(f, n->path);
        if (old) {
            // The hash keeps its chains meanwhile: every path comes once.
            list_remove(reinterpret_cast<CountedListHead*>(&f->items), old);
            // A changed write time makes the thumbnail stale; clearing the error as well lets a
            // file that failed before be tried again.
            if (old->time != n->time) {
                old->thumb_error = 0;
                thumb_image_release(&old->thumb);
            }
            // A rename of case alone: the record opens by the new spelling.
            std::swap(old->path, n->path);
            // The swap hands the old strings to n, whose release below frees them. The stored hash
            // needs no update, since it ignores case.
            std::swap(old->name, n->name);
            old->kind = n->kind;
            old->attrs = n->attrs;
            old->file_attrs = n->file_attrs;
            old->size = n->size;
            old->time = n->time;
            old->has_ext = n->has_ext;
            old->ext_supported = n->ext_supported;
            memcpy(old->ext, n->ext, sizeof old->ext);
            fv_file_item_release(&n);
            n = old;
        }
        list_append(reinterpret_cast<CountedListHead*>(&merged), n);
    }
    // The rows hold references and positions of the old order, so they go before the new list is
    // put in place.
    rows_release(f);
    // What is left here had no match in fresh: files that are gone from the folder.
    fv_file_list_clear(&f->items);
    // The struct copy passes the items on with their references; merged must not be cleared
    // afterwards.
    f->items = merged;
    hash_rebuild(f);
    return f;
}

// Frees the listing at once, since listings are not counted: any pointer to it is dead afterwards.
// Items referenced elsewhere survive.
void fv_files_drop(FvFilesCache* cache, FvFiles* files)
{
    if (!files) return;
    dlist_remove(reinterpret_cast<ListHead*>(cache), files);
    files_free(files);
}

void fv_files_cache_clear(FvFilesCache* cache)
{
    while (cache->first) fv_files_drop(cache, cache->first);
}

// Rebuilds the rows in list order. Files pass through the filter, other kinds are always shown:
// for a folder, a.psd and b.txt under a psd filter, the rows are 0 and 1, and b.txt gets -1. False
// means that the row array could not be allocated, which leaves no rows.
bool fv_files_filter(FvFiles* files, FvExtSet* filter)
{
    rows_release(files);
    if (!files->items.count) return true;
    // Sized for the case that every item is shown, so the loop needs no bounds check.
    files->rows = static_cast<FvFileItem**>(mem_alloc(sizeof(FvFileItem*) * files->items.count));
    if (!files->rows) return false;
    for (FvFileItem* i = files->items.first; i; i = i->next) {
        const bool shown = i->kind != FV_KIND_FILE || fv_ext_set_admits(filter, i->ext);
        i->display_index = shown ? (i32)files->row_count : -1;
        if (shown) files->rows[files->row_count++] = fv_file_item_retain(i);
    }
    return true;
}

