// The thumbnail disk cache: one folder per thumbnail box below the root, one
// container file per source folder in it, one stream per source file holding
// its picture, the stream's time stamp the source's version. Session thread.
#include "fileviewer/thumbsvc.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <cwctype>

#include "fileio/codebatch.h"
#include "fileio/imgcodec.h"
#include "foundation/fs.h"
#include "foundation/mem.h"
#include "foundation/sha256.h"
#include "foundation/vdifs.h"
#include "foundation/wsb.h"


namespace {

// Finds the container for an item's folder and a request's box size, then reads or writes the one
// stream in it that belongs to the item. The check, read and store calls go through open_stream,
// which splits the item's key and asks cache_lookup for the container; check and read then compare
// the stream's time with the item's stamp. Containers stay open in one list shared by these calls,
// with no lock around it, so the calls must come from one thread. Until a root is set, opening a
// stream fails with ERROR_PATH_NOT_FOUND.
constexpr wchar_t kKeyStream[] = L"/<key>";
// Open containers kept (each holds a file handle and its cached sectors);
// the least recently used one is closed when another is opened beyond it.
constexpr u32 kOpenMax = 16;
// 520 bytes are 260 characters of two bytes each; key_matches adds one more element for the
// terminator.
constexpr u32 kKeyBytesMax = 520;

// An entry owns its container handle. The key is the lower-cased folder key it is looked up by,
// and the path is kept so the file can still be deleted after the container is closed.
struct OpenContainer {
    OpenContainer* next;
    OpenContainer* prev;
    VdifsContainer* container;
    i32 box_width, box_height;
    wchar_t key[THUMB_PATH_MAX];
    wchar_t path[THUMB_PATH_MAX];
};

struct Cache {
    wchar_t root[THUMB_PATH_MAX];
    OpenContainer* first; // most recently used at the end
    OpenContainer* last;
    // Changed only by entry_unlink and entry_append, so each unlink must be of an entry that is in
    // the list.
    u32 open_count;
};
Cache cache;

void entry_unlink(OpenContainer* e)
{
    cache.open_count--;
    if (e->prev) e->prev->next = e->next;
    else cache.first = e->next;
    if (e->next) e->next->prev = e->prev;
    else cache.last = e->prev;
    e->next = e->prev = nullptr;
}

void entry_append(OpenContainer* e)
{
    cache.open_count++;
    e->next = nullptr;
    e->prev = cache.last;
    if (cache.last) cache.last->next = e;
    else cache.first = e;
    cache.last = e;
}

// The container is closed before its file is deleted, since an open file can refuse deletion, and
// the entry is freed last because it holds the path.
void entry_close(OpenContainer* e, bool delete_file)
{
    entry_unlink(e);
    vdifs_close(&e->container);
    if (delete_file) file_delete(e->path);
    mem_free(e);
}

// Keys are hashed and compared character by character, so without this `Trip` and `trip` would get
// two containers.
void lower(wchar_t* s)
{
    for (; *s; ++s) *s = (wchar_t)towlower(*s);
}

// The item's key split at its last backslash, both parts lower-cased.
bool split_key(const ThumbItem* item, wchar_t* folder, wchar_t* name)
{
    const wchar_t* key = item->path + item->key_offset;
    const wchar_t* slash = wcsrchr(key, L'\\');
    // `Trip\Day1\A.JPG` gives folder `trip\day1` and name `a.jpg`; a key without a backslash has
    // an empty folder part.
    const size_t fn = slash ? (size_t)(slash - key) : 0;
    const wchar_t* base = slash ? slash + 1 : key;
    // Refuses a key that ends in a backslash, as it names no file, and parts that would not fit
    // with their terminator.
    if (fn >= THUMB_PATH_MAX || wcslen(base) >= THUMB_PATH_MAX || !*base) return false;
    wmemcpy(folder, key, fn);
    folder[fn] = 0;
    wcscpy(name, base);
    lower(folder);
    lower(name);
    return true;
}

// 32 upper-case hexadecimal digits: the folder key's digest folded to 16 bytes.
void container_digits(const wchar_t* key, wchar_t out[33])
{
    u8 d[32];
    sha256_digest(key, wcslen(key) * sizeof(wchar_t), d);
    static const wchar_t hex[] = L"0123456789ABCDEF";
    for (int i = 0; i < 16; i++) {
        // With d[0] = 0xA0 and d[16] = 0x0F the folded byte is 0xAF, written as the digits `AF`.
        const u8 b = d[i] ^ d[i + 16];
        out[2 * i] = hex[b >> 4];
        out[2 * i + 1] = hex[b & 15];
    }
    out[32] = 0;
}

// File names carry only the digest, so the full key stored in the container decides whose it is. A
// missing or unreadable key stream also gives false; cache_lookup tells a missing one apart
// afterwards.
bool key_matches(VdifsContainer* c, const wchar_t* key)
{
    VdifsFile* f = nullptr;
    if (vdifs_file_open(c, &f, OPEN_EXISTING, 0, kKeyStream) != 0) return false;
    wchar_t stored[kKeyBytesMax / 2 + 1] = {};
    u32 got = 0;
    const ErrorCode e = vdifs_file_read_some(f, stored, kKeyBytesMax, &got);
    vdifs_file_close(&f);
    if (e) return false;
    // The count is in bytes: 20 bytes read end the string at index 10. The cap of 260 is the last
    // element of the array.
    stored[got / 2 < kKeyBytesMax / 2 ? got / 2 : kKeyBytesMax / 2] = 0;
    return wcscmp(stored, key) == 0;
}

// The container of a folder key for a box size: open, found on disk or made.
ErrorCode cache_lookup(OpenContainer** out, i32 bw, i32 bh, const wchar_t* key)
{
    *out = nullptr;
    for (OpenContainer* e = cache.last; e; e = e->prev) {
        if (wcscmp(e->key, key) != 0) continue;
        if (e->box_width == bw && e->box_height == bh) {
            entry_unlink(e);
            entry_append(e);
            *out = e;
            return 0;
        }
        // Another box size: one container per folder is open at a time.
        entry_close(e, false);
        // The entry has just been freed, so the loop must not go on to its prev.
        break;
    }
    wchar_t digits[33];
    container_digits(key, digits);
    wchar_t pattern[THUMB_PATH_MAX], path[THUMB_PATH_MAX];
    // The margin of 12 leaves room for the counter of a new file, up to eight hexadecimal digits
    // where the pattern has a single `*`.
    if (wsb_format(pattern, THUMB_PATH_MAX, L"%s\\%dx%d\\%s.*.vmq", cache.root, bw, bh, digits) >= THUMB_PATH_MAX - 12)
        return ERROR_FILENAME_EXCED_RANGE;
    VdifsContainer* found = nullptr;
    // Starting at -1 gives the first container of a digest the counter 0.
    i64 highest = -1;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    ErrorCode result = 0;
    if (h == INVALID_HANDLE_VALUE) {
        result = GetLastError();
        // No matching file only means that a container has to be made. A missing box folder
        // reports ERROR_PATH_NOT_FOUND instead and goes back to the caller; it is not created
        // here.
        if (result != ERROR_FILE_NOT_FOUND && result != ERROR_NO_MORE_FILES) return result;
        result = 0;
    } else {
        do {
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            const size_t n = wcslen(fd.cFileName);
            // Windows can also match a pattern against short names, so the ending is tested again.
            // 32 digits and a dot put the counter at index 33, hence at least 34 characters.
            if (n < 4 || _wcsicmp(fd.cFileName + n - 4, L".vmq") != 0 || n < 34) continue;
            // Parsing stops at the next dot: `1f.vmq` gives 31, and a new container would then get
            // `20`.
            const i64 counter = (i64)wcstoul(fd.cFileName + 33, nullptr, 16);
            if (counter > highest) highest = counter;
            wsb_format(path, THUMB_PATH_MAX, L"%s\\%dx%d\\%s", cache.root, bw, bh, fd.cFileName);
            VdifsContainer* c = nullptr;
            const ErrorCode e = vdifs_open(&c, OPEN_EXISTING, 0, VFS_WRITABLE, path);
            // Running out of memory says nothing about the file, so it must not reach the deletion
            // below.
            if (e == ERR_NOMEM || e == STREAM_ERR_NOMEM) {
                result = e;
                break;
            }
            if (!e && key_matches(c, key)) {
                // The loop ends with path still naming this file; the new entry copies it from
                // there.
                found = c;
                break;
            }
            bool damaged = e != 0;
            if (!damaged) {
                VdifsFile* f = nullptr;
                // If the key stream opens, the container belongs to another folder with the same
                // digest and is left alone; if not, the file counts as damaged.
                damaged = vdifs_file_open(c, &f, OPEN_EXISTING, 0, kKeyStream) != 0;
                vdifs_file_close(&f);
            }
            vdifs_close(&c);
            // When the deletion fails the search goes on. The file's counter is already in
            // highest, so a new container gets a different name.
            if (damaged && file_delete(path) == 0) {
                // Made anew on a later request.
                result = e ? e : Error_FioBroken;
                break;
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    if (result) return result;
    if (!found) {
        wsb_format(path, THUMB_PATH_MAX, L"%s\\%dx%d\\%s.%x.vmq", cache.root, bw, bh, digits, (u32)(highest + 1));
        ErrorCode e = vdifs_open(&found, CREATE_NEW, 0, VFS_WRITABLE, path);
        if (!e) {
            VdifsFile* f = nullptr;
            e = vdifs_file_open(found, &f, CREATE_ALWAYS, 1, kKeyStream);
            // The terminator is stored too: `trip` takes (4 + 1) * 2 = 10 bytes.
            if (!e) e = vdifs_file_write(f, key, (i32)((wcslen(key) + 1) * sizeof(wchar_t)));
            const ErrorCode ce = vdifs_file_close(&f);
            if (!e) e = ce;
        }
        // Any failure up to the close of the key stream removes the file, so no container is kept
        // without its key.
        if (e) {
            vdifs_close(&found);
            file_delete(path);
            return e;
        }
    }
    auto* entry = (OpenContainer*)mem_alloc_zero(sizeof(OpenContainer));
    if (!entry) {
        vdifs_close(&found);
        return ERR_NOMEM;
    }
    while (cache.open_count >= kOpenMax && cache.first) entry_close(cache.first, false);
    entry->container = found;
    entry->box_width = bw;
    entry->box_height = bh;
    wcscpy(entry->key, key);
    wcscpy(entry->path, path);
    entry_append(entry);
    *out = entry;
    return 0;
}

// With write an existing record is replaced by an empty one; without it a missing record is an
// error. Even a read can create the folder's container, because cache_lookup makes one when none
// is found.
ErrorCode open_stream(VdifsFile** out, const ThumbRequest* r, const ThumbItem* item, bool write)
{
    *out = nullptr;
    if (!cache.root[0]) return ERROR_PATH_NOT_FOUND;
    wchar_t key[THUMB_PATH_MAX], name[THUMB_PATH_MAX + 1];
    if (!split_key(item, key, name + 1)) return ERROR_INVALID_NAME;
    // Windows file names cannot contain `<` or `>`, so no source file's stream can fall on
    // kKeyStream.
    name[0] = L'/';
    OpenContainer* c = nullptr;
    if (ErrorCode e = cache_lookup(&c, r->target_width, r->target_height, key)) return e;
    return vdifs_file_open(c->container, out, write ? CREATE_ALWAYS : OPEN_EXISTING, write ? 1 : 0, name);
}

u64 stamp_of(FILETIME t) { return (u64)t.dwHighDateTime << 32 | t.dwLowDateTime; }

// On success the stream is left open for the caller to read and close; on failure it is closed
// here. An item with render_always is stale whatever its stamp.
ErrorCode check_open(VdifsFile** f, ThumbRequest* r, ThumbItem* item)
{
    if (ErrorCode e = open_stream(f, r, item, false)) return e;
    FILETIME t = {};
    ErrorCode e = vdifs_file_time_get(*f, &t);
    if (!e && (item->render_always || stamp_of(t) != item->stamp)) e = THUMB_ERR_STALE;
    if (e) vdifs_file_close(f);
    return e;
}

// A record that cannot be read is emptied and given a stamp its source
// never has: the next check finds it stale and has it made again, where
// its own stamp would call it current and every load would fail anew.
void forget_record(const ThumbRequest* r, const ThumbItem* item)
{
    VdifsFile* f = nullptr;
    if (open_stream(&f, r, item, true)) return;
    const u64 other = ~item->stamp;
    // FILETIME holds its low half first, so the halves go in the opposite order to stamp_of.
    vdifs_file_time_set(f, FILETIME{(DWORD)other, (DWORD)(other >> 32)});
    vdifs_file_close(&f);
}

} // namespace

// Null empties the root, which makes open_stream fail. Open entries are matched by key and box
// alone, so thumb_cache_close_all belongs before a change of root.
void thumb_cache_set_root(const wchar_t* root)
{
    wsb_format(cache.root, THUMB_PATH_MAX, L"%s", root ? root : L"");
}

const wchar_t* thumb_cache_root() { return cache.root; }

ErrorCode thumb_cache_check(ThumbRequest* request, ThumbItem* item)
{
    VdifsFile* f = nullptr;
    const ErrorCode e = check_open(&f, request, item);
    vdifs_file_close(&f);
    return e;
}

// A record is a 12-byte head with the tag, width at 4, height at 6, bits per pixel at 8 and a mark
// at 10, then 16 bytes of source format if the mark is set, then the rows without padding. The
// variable behind out must hold null or a valid reference, as it is released first.
ErrorCode thumb_cache_read(ThumbImage** out, ThumbRequest* request, ThumbItem* item)
{
    thumb_image_release(out);
    VdifsFile* f = nullptr;
    ErrorCode e = check_open(&f, request, item);
    // A missing or stale record is simply reported; only failures after this point make the record
    // be forgotten.
    if (e) return e;
    u8 head[28] = {};
    e = vdifs_file_read(f, head, 12);
    if (!e && memcmp(head, "thum", 4) != 0) e = Error_FioBroken;
    u16 w = 0, h = 0;
    u8 bits = 0;
    bool has_format = false;
    if (!e) {
        memcpy(&w, head + 4, 2);
        memcpy(&h, head + 6, 2);
        bits = head[8];
        u16 mark;
        memcpy(&mark, head + 10, 2);
        has_format = mark == 0x6D63;
        // A picture is never larger than its box: a record that says so is
        // damaged (and would ask for any amount of memory).
        if (w > request->target_width || h > request->target_height) e = Error_FioBroken;
        if (!e && has_format) e = vdifs_file_read(f, head + 12, 16);
    }
    const u32 kind = bits == 8 ? THUMB_PIXELS_GREY : bits == 32 ? THUMB_PIXELS_RGBA : THUMB_PIXELS_RGB;
    ThumbImage* im = nullptr;
    if (!e && !(im = thumb_image_create(request->target_width, request->target_height, w, h, kind, item->stamp)))
        e = ERR_NOMEM;
    if (!e && has_format) memcpy(&im->source_format, head + 12, 16);
    const u32 file_bytes = bits == 8 ? 1 : bits == 32 ? 4 : 3;
    u8* row = nullptr;
    if (!e && file_bytes == 3 && w && !(row = (u8*)mem_alloc((size_t)w * 3))) e = ERR_NOMEM;
    for (u32 y = 0; !e && y < h; y++) {
        // RGB pixels take three bytes in the file and four in memory: a row 10 pixels wide reads
        // 30 bytes and fills 40.
        u8* dst = im->pixels + (size_t)y * w * thumb_image_pixel_bytes(im);
        if (file_bytes != 3) {
            e = vdifs_file_read(f, dst, (i32)(w * file_bytes));
            continue;
        }
        if ((e = vdifs_file_read(f, row, (i32)(w * 3))) != 0) break;
        for (u32 x = 0; x < w; x++) {
            dst[4 * x] = row[3 * x];
            dst[4 * x + 1] = row[3 * x + 1];
            dst[4 * x + 2] = row[3 * x + 2];
            dst[4 * x + 3] = 0;
        }
    }
    if (row) mem_free(row);
    vdifs_file_close(&f);
    if (e) {
        thumb_image_release(&im);
        // The stream is closed before this, since forget_record opens it again for writing. A lack
        // of memory leaves the record alone, as its data may be good.
        if (e != ERR_NOMEM) forget_record(request, item);
        return e;
    }
    *out = im;
    return 0;
}

// Opening for writing empties the old record first. The item's stamp is set only after the last
// row is written, so a record cut short by an error is not marked as current.
ErrorCode thumb_cache_store(ThumbImage* image, ThumbRequest* request, ThumbItem* item)
{
    if (!image) return Error_Internal;
    VdifsFile* f = nullptr;
    ErrorCode e = open_stream(&f, request, item, true);
    if (e) return e;
    const bool has_format = image->source_format.width || image->source_format.height;
    const u32 file_bytes = image->kind == THUMB_PIXELS_GREY ? 1 : image->kind == THUMB_PIXELS_RGBA ? 4 : 3;
    u8 head[28] = {'t', 'h', 'u', 'm'};
    memcpy(head + 4, &image->width, 2);
    memcpy(head + 6, &image->height, 2);
    head[8] = (u8)(file_bytes * 8);
    const u16 mark = has_format ? 0x6D63 : 0;
    memcpy(head + 10, &mark, 2);
    if (has_format) memcpy(head + 12, &image->source_format, 16);
    e = vdifs_file_write(f, head, has_format ? 28 : 12);
    const u32 w = image->width;
    u8* row = nullptr;
    if (!e && file_bytes == 3 && w && !(row = (u8*)mem_alloc((size_t)w * 3))) e = ERR_NOMEM;
    for (u32 y = 0; !e && y < image->height; y++) {
        const u8* src = image->pixels + (size_t)y * w * thumb_image_pixel_bytes(image);
        if (file_bytes != 3) {
            e = vdifs_file_write(f, src, (i32)(w * file_bytes));
            continue;
        }
        for (u32 x = 0; x < w; x++) {
            row[3 * x] = src[4 * x];
            row[3 * x + 1] = src[4 * x + 1];
            row[3 * x + 2] = src[4 * x + 2];
        }
        e = vdifs_file_write(f, row, (i32)(w * 3));
    }
    if (row) mem_free(row);
    if (!e) {
        FILETIME t = {(DWORD)item->stamp, (DWORD)(item->stamp >> 32)};
        e = vdifs_file_time_set(f, t);
    }
    // The stream is closed after failures too, and the earliest error is the one returned.
    const ErrorCode ce = vdifs_file_close(&f);
    return e ? e : ce;
}

// The whole key is compared, not split, so the item must name the folder itself. Only containers
// open now are deleted, for whichever box size they were opened; a closed one's file stays on
// disk.
void thumb_cache_drop_folder(ThumbItem* item)
{
    wchar_t key[THUMB_PATH_MAX];
    wsb_format(key, THUMB_PATH_MAX, L"%s", item->path + item->key_offset);
    lower(key);
    for (OpenContainer* e = cache.first; e;) {
        // Read before entry_close frees the entry.
        OpenContainer* next = e->next;
        if (wcscmp(e->key, key) == 0) entry_close(e, true);
        e = next;
    }
}

void thumb_cache_close_all()
{
    while (cache.first) entry_close(cache.first, false);
}

void thumb_cache_commit()
{
    for (OpenContainer* e = cache.first; e; e = e->next) vdifs_commit(e->container);
}
