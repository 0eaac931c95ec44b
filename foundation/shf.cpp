// Shell folders over the shell's COM interfaces. Each thread uses its own
// desktop folder (ThreadContext), so every thread that calls in runs
// shf_thread_init first; the main thread gets one from shf_init.
#include "foundation/shf.h"

#include "foundation/err.h"
#include "foundation/fileos.h"
#include "foundation/file.h"
#include "foundation/filefind.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/thread.h"
#include "foundation/wsb.h"

#include <shellapi.h>
#include <shlwapi.h>

#include <cstring>

// Signatures of shell32 exports that shf_init looks up at run time. A pointer stays null where the
// export is absent, and the library functions test for that before they call.
typedef HRESULT(WINAPI* ShfGetKnownFolderIdList)(REFKNOWNFOLDERID, DWORD, HANDLE, PIDLIST_ABSOLUTE*);
typedef HRESULT(WINAPI* ShfGetIdListFromObject)(IUnknown*, PIDLIST_ABSOLUTE*);
typedef HRESULT(WINAPI* ShfCreateItemWithParent)(PCIDLIST_ABSOLUTE, IShellFolder*, PCUITEMID_CHILD, REFIID, void**);

// Module state, set by shf_init and read-only afterwards.
static struct {
    // Makes repeated shf_init calls return at once, and shf_exit do nothing unless a start
    // succeeded.
    int started;
    HMODULE shell32;
    ShfGetKnownFolderIdList get_known_folder_id_list;
    ShfGetIdListFromObject get_id_list_from_object;
    ShfCreateItemWithParent create_item_with_parent;
    wchar_t profile_path[FILEPATH_MAX]; // with a trailing backslash
    u32 profile_length;
    ShfIdList* profile_list;
    wchar_t profile_name[FILEPATH_NAME_MAX];
} shf;

// The leading :: marks a shell namespace object rather than a file path; the desktop folder parses
// it in shf_init.
static const wchar_t shf_user_files_folder[] = L"::{59031A47-3F72-44A7-89C5-5595FE6B30EE}";

// The presence of one export stands for library support as a whole. The answer is false before
// shf_init and again after shf_exit.
bool shf_has_libraries() { return shf.get_known_folder_id_list != nullptr; }

// The pointer is borrowed from the calling thread's context. Code that keeps or hands out the
// folder takes its own reference with AddRef.
static IShellFolder* shf_desktop() { return tls_context()->desktop_folder; }

// ---- reports ----

static bool shf_silent(HRESULT hr) {
    // Results in this list are still returned to the caller but leave no log entry. They wrap the
    // Win32 codes 2, 3, 21, 1223 and 4390 in their low 16 bits.
    switch ((u32)hr) {
    case 0x80070002u: case 0x80070003u: case 0x80070015u: case 0x800704C7u: case 0x80071126u: return true;
    default: return false;
    }
}

// Passing 0 means "take the thread's last error", so such a call must directly follow the function
// that failed. If the last error is 0 as well, the result is 0 and nothing is logged.
HRESULT shf_error(HRESULT hr) {
    if (hr == 0) hr = HRESULT_FROM_WIN32(GetLastError());
    if (hr == 0 || shf_silent(hr)) return hr;
    wchar_t text[256];
    if (!file_error_text((u32)hr, text, NEV_COUNTOF(text))) text[0] = 0;
    fileos_report(ERRCAT_LOG, L"ShfError(0x%08X): %s", (u32)hr, text);
    return hr;
}

// Works like shf_error and adds the names held by the cursor, so call it before they are cleared.
// c may be null.
HRESULT shf_error_item(HRESULT hr, const ShfCursor* c) {
    if (hr == 0) hr = HRESULT_FROM_WIN32(GetLastError());
    if (hr == 0 || shf_silent(hr)) return hr;
    wchar_t text[256];
    if (!file_error_text((u32)hr, text, NEV_COUNTOF(text))) text[0] = 0;
    fileos_report(ERRCAT_LOG, L"ShfError(0x%08X): %s", (u32)hr, text);
    if (c) {
        // The cursor's four names follow the entry as detail lines.
        err_log_rawf(L" parpath : %s\n", c->parpath);
        err_log_rawf(L" path    : %s\n", c->path);
        err_log_rawf(L" rnam    : %s\n", c->rnam);
        err_log_rawf(L" name    : %s\n", c->name);
    }
    return hr;
}

// ---- ID lists ----

static inline u16 pidl_cb(const ShfIdList* item) {
    u16 cb;
    // Items are packed back to back with sizes of their own, so an item can start at an odd
    // address; memcpy reads the count without assuming alignment. The count includes its own two
    // bytes, and a count of 0 ends the list.
    memcpy(&cb, item, 2);
    return cb;
}

// n leaves out the terminator; the two extra zero bytes supply it. pidl_alloc(0) is therefore a
// valid empty list, which stands for the desktop. The COM task allocator is used because the shell
// allocates its lists there too, so pidl_free handles both kinds.
ShfIdList* pidl_alloc(u32 n) {
    u8* p = (u8*)CoTaskMemAlloc((SIZE_T)n + 2);
    if (p) memset(p, 0, (size_t)n + 2);
    return (ShfIdList*)p;
}

void pidl_free(ShfIdList* list) {
    if (list) CoTaskMemFree(list);
}

bool pidl_is_empty(const ShfIdList* list) { return !list || pidl_cb(list) == 0; }

// After the last item this returns a pointer to the terminator, not null; null comes only when
// called on the terminator or on null. Loops must therefore test the count as well as the pointer.
ShfIdList* pidl_next(const ShfIdList* item) {
    if (!item || !pidl_cb(item)) return nullptr;
    return (ShfIdList*)((const u8*)item + pidl_cb(item));
}

// The size in bytes without the terminator: items of 20 and 30 bytes give 50, and a clone then
// allocates 52. Null and empty lists both give 0.
u32 pidl_size(const ShfIdList* list) {
    u32 n = 0;
    if (!list) return 0;
    for (const u8* p = (const u8*)list; pidl_cb((const ShfIdList*)p); p += pidl_cb((const ShfIdList*)p))
        n += pidl_cb((const ShfIdList*)p);
    return n;
}

static ShfIdList* pidl_copy_bytes(const void* from, u32 n) {
    ShfIdList* p = pidl_alloc(n);
    if (p && n) memcpy(p, from, n);
    return p;
}

// Null stays null, while an empty list becomes a new two-byte list. Null for a non-null list means
// the allocation failed.
ShfIdList* pidl_clone(const ShfIdList* list) {
    if (!list) return nullptr;
    return pidl_copy_bytes(list, pidl_size(list));
}

// Copies the items before end, which is matched by address and so must point into list itself.
// With items of 20 and 30 bytes and end at the second, the first 20 bytes are copied. An end equal
// to list gives an empty list, and one that is not found gives null. Without end, just the first
// item is copied.
ShfIdList* pidl_copy_prefix(const ShfIdList* list, const ShfIdList* end) {
    if (!list) return nullptr;
    if (!end) return pidl_copy_bytes(list, pidl_cb(list));
    for (const ShfIdList* p = list;; p = pidl_next(p)) {
        if (p == end) return pidl_copy_bytes(list, (u32)((const u8*)end - (const u8*)list));
        if (!p || !pidl_cb(p)) return nullptr;
    }
}

ShfIdList* pidl_concat(const ShfIdList* const* lists, u32 count) {
    if (count > PIDL_CONCAT_MAX) return nullptr;
    // Summed in 64 bits so that large sizes cannot wrap before the limit is checked. Null lists
    // count as empty, and a count of 0 gives an empty list.
    u64 total = 0;
    for (u32 i = 0; i < count; ++i) total += pidl_size(lists[i]);
    if (total > 0x7FFFFFF0u) return nullptr;
    ShfIdList* out = pidl_alloc((u32)total);
    if (!out) return nullptr;
    u8* at = (u8*)out;
    for (u32 i = 0; i < count; ++i) {
        u32 n = pidl_size(lists[i]);
        if (n) memcpy(at, lists[i], n);
        at += n;
    }
    return out;
}

ShfIdList* pidl_concat2(const ShfIdList* a, const ShfIdList* b) {
    const ShfIdList* both[2] = {a, b};
    return pidl_concat(both, 2);
}

HRESULT pidl_split(const ShfIdList* list, const ShfIdList* child, ShfIdList** parent, ShfIdList** child_copy) {
    *parent = *child_copy = nullptr;
    // child may point into list, where the items before it become the parent, or be a separate
    // item relative to list, where the whole of list is the parent. In both cases only the first
    // item of child is copied.
    if (child) {
        ShfIdList* prefix = list ? pidl_copy_prefix(list, child) : nullptr;
        *parent = prefix ? prefix : (list ? pidl_clone(list) : pidl_alloc(0));
        *child_copy = pidl_copy_bytes(child, pidl_cb(child));
    } else {
        // Without child the last item is split off: three items A, B, C give the parent A, B and
        // the child C. An empty list gives two empty lists, which the binding code treats as the
        // desktop.
        const ShfIdList* last = nullptr;
        for (const ShfIdList* p = list; p && pidl_cb(p); p = pidl_next(p)) last = p;
        if (!last) {
            *parent = pidl_alloc(0);
            *child_copy = pidl_alloc(0);
        } else {
            *parent = pidl_copy_bytes(list, (u32)((const u8*)last - (const u8*)list));
            *child_copy = pidl_copy_bytes(last, pidl_cb(last));
        }
    }
    // The caller receives two lists to free or none at all, so a failed split needs no cleanup.
    if (!*parent || !*child_copy) {
        pidl_free(*parent);
        pidl_free(*child_copy);
        *parent = *child_copy = nullptr;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

bool pidl_to_path(const ShfIdList* list, wchar_t* path) {
    // Cleared first so that a failure leaves an empty string. Items outside the file system have
    // no path and give false; path needs room for MAX_PATH characters.
    path[0] = 0;
    return list && SHGetPathFromIDListW(list, path);
}

// ---- names and paths ----

HRESULT shf_bind_folder(const ShfIdList* list, IShellFolder** out) {
    *out = nullptr;
    IShellFolder* desktop = shf_desktop();
    // The calling thread has no desktop folder, because shf_thread_init has not succeeded on it or
    // shf_thread_exit has already run.
    if (!desktop) return shf_error(E_UNEXPECTED);
    // An empty list means the desktop, which is returned directly instead of being bound. The
    // added reference lets callers release the result the same way in both cases.
    if (pidl_is_empty(list)) {
        desktop->AddRef();
        *out = desktop;
        return S_OK;
    }
    HRESULT hr = desktop->BindToObject(list, nullptr, IID_IShellFolder, (void**)out);
    // A success code with a null pointer is turned into an error, so callers need to test only the
    // result before using the folder.
    if (SUCCEEDED(hr) && !*out) {
        err_inv(L"<folder> is null.");
        hr = E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT shf_parse_name(IShellFolder* folder, const wchar_t* path, ShfIdList** out) {
    *out = nullptr;
    if (!folder || !path) return E_INVALIDARG;
    // A path that does not fit is refused rather than cut into another one.
    if (wcsnlen(path, FILEPATH_MAX) >= FILEPATH_MAX) return HRESULT_FROM_WIN32(161);
    // ParseDisplayName takes a writable string, so it gets a copy; the spare room also allows for
    // the backslash added below.
    wchar_t name[FILEPATH_MAX + 2];
    wsb_copy(name, FILEPATH_MAX, path);
    // "D:" alone means the current directory of that drive, so it is changed to "D:\", the root.
    if (((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')) && name[1] == L':' &&
        name[2] == 0) {
        name[2] = L'\\';
        name[3] = 0;
    }
    ShfIdList* list = nullptr;
    HRESULT hr = folder->ParseDisplayName(nullptr, nullptr, name, nullptr, &list, nullptr);
    if (SUCCEEDED(hr) && !list) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) {
        // The list may have been set even though the call failed, and *out stays null in that
        // case.
        pidl_free(list);
        return hr;
    }
    *out = list;
    return S_OK;
}

// The size of out depends on flags: FILEPATH_NAME_MAX characters with SHGDN_INFOLDER, FILEPATH_MAX
// without it. item must be relative to folder.
HRESULT shf_display_name(IShellFolder* folder, const ShfIdList* item, u32 flags, wchar_t* out) {
    out[0] = 0;
    if (!folder) return E_INVALIDARG;
    STRRET sr;
    memset(&sr, 0, sizeof(sr));
    HRESULT hr = folder->GetDisplayNameOf(item, flags, &sr);
    if (FAILED(hr)) return hr;
    // StrRetToBufW also frees a string the shell allocated for sr, so sr must not be used
    // afterwards.
    return StrRetToBufW(&sr, item, out, (flags & SHGDN_INFOLDER) ? FILEPATH_NAME_MAX : FILEPATH_MAX);
}

HRESULT shf_display_name_of(const ShfIdList* list, const ShfIdList* child, u32 flags, wchar_t* out) {
    out[0] = 0;
    ShfIdList *parent = nullptr, *item = nullptr;
    // The shell names an item through the folder that holds it, so the list is split, the parent
    // bound and the single item asked for.
    HRESULT hr = pidl_split(list, child, &parent, &item);
    if (FAILED(hr)) return hr;
    IShellFolder* folder = nullptr;
    hr = shf_bind_folder(parent, &folder);
    if (SUCCEEDED(hr)) {
        hr = shf_display_name(folder, item, flags, out);
        folder->Release();
    }
    // Only full parsing names are trimmed; display names and names within a folder stay as the
    // shell gave them.
    if (SUCCEEDED(hr) && (flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER)) filepath_strip_backslash(out);
    pidl_free(parent);
    pidl_free(item);
    return hr;
}

// A null or empty base means the desktop. With absolute set, the result starts at the desktop;
// otherwise it is relative to base. The caller frees it, and null reports a failure. An empty
// relative path returns a copy of base whatever absolute says.
ShfIdList* shf_path_to_pidl_in(const ShfIdList* base, const wchar_t* relative, int absolute) {
    if (!relative || !relative[0]) return pidl_clone(base);
    IShellFolder* folder = nullptr;
    HRESULT hr = shf_bind_folder(base, &folder);
    if (FAILED(hr)) {
        shf_error(hr);
        return nullptr;
    }
    ShfIdList* rel = nullptr;
    hr = shf_parse_name(folder, relative, &rel);
    folder->Release();
    if (FAILED(hr)) {
        shf_error(hr);
        return nullptr;
    }
    if (!absolute) return rel;
    // The parsed list is relative to the folder that parsed it, so base has to be put in front to
    // make it absolute.
    ShfIdList* joined = pidl_concat2(base, rel);
    pidl_free(rel);
    return joined;
}

ShfIdList* shf_path_to_pidl(const wchar_t* path, u32 flags) {
    // An empty path is the desktop, so it gives an empty list and not null, which is kept for
    // failures.
    if (!path || !path[0]) return pidl_alloc(0);
    wchar_t p[FILEPATH_MAX];
    if (filepath_canonicalize(p, path)) {
        shf_error(HRESULT_FROM_WIN32(161));
        return nullptr;
    }
    // Added so that the profile folder itself also matches the stored prefix, which ends in a
    // backslash.
    filepath_add_backslash(p);
    if ((flags & SHF_PATH_PROFILE) && shf.profile_list && shf.profile_length &&
        _wcsnicmp(p, shf.profile_path, shf.profile_length) == 0) {
        wchar_t rest[FILEPATH_MAX];
        filepath_copy(rest, p + shf.profile_length);
        filepath_strip_backslash(rest);
        return shf_path_to_pidl_in(shf.profile_list, rest, 1);
    }
    filepath_strip_backslash(p);
    if (!p[0]) return pidl_alloc(0);
    ShfIdList* out = nullptr;
    HRESULT hr = shf_parse_name(shf_desktop(), p, &out);
    if (FAILED(hr)) shf_error(hr);
    return out;
}

HRESULT shf_find_data(const ShfIdList* list, int format, void* buffer, int size) {
    ShfIdList *parent = nullptr, *item = nullptr;
    // SHGetDataFromIDListW wants a folder and one item directly inside it, hence the split. size
    // must suit the structure that format calls for.
    HRESULT hr = pidl_split(list, nullptr, &parent, &item);
    if (FAILED(hr)) return hr;
    IShellFolder* folder = nullptr;
    hr = shf_bind_folder(parent, &folder);
    if (SUCCEEDED(hr)) {
        hr = SHGetDataFromIDListW(folder, item, format, buffer, size);
        folder->Release();
    }
    pidl_free(parent);
    pidl_free(item);
    return hr;
}

HRESULT shf_compare_ids(const ShfCursor* c, const ShfIdList* a, const ShfIdList* b) {
    if (!c || !c->folder) return E_INVALIDARG;
    // Both items must be relative to the cursor's folder. The order is in the low 16 bits of a
    // successful result, read as a signed number: negative, zero or positive.
    return c->folder->CompareIDs(0, a, b);
}

// ---- start and threads ----

int shf_thread_init() {
    ThreadContext* tc = tls_context();
    // Repeated calls on one thread keep the first folder and take no further reference, so a
    // single shf_thread_exit undoes them all.
    if (tc->desktop_folder) return 0;
    HRESULT hr = SHGetDesktopFolder(&tc->desktop_folder);
    if (FAILED(hr) || !tc->desktop_folder) {
        // Reset so that shf_desktop reports no folder and a later call tries again.
        tc->desktop_folder = nullptr;
        shf_error(FAILED(hr) ? hr : E_OUTOFMEMORY);
        return -1;
    }
    return 0;
}

// Must run on the thread that called shf_thread_init, since the folder lives in that thread's
// context. Clearing the pointer allows a new start on the same thread.
void shf_thread_exit() {
    ThreadContext* tc = tls_context();
    if (tc->desktop_folder) tc->desktop_folder->Release();
    tc->desktop_folder = nullptr;
}

int shf_init() {
    if (shf.started) return 0;
    shf.shell32 = LoadLibraryW(L"shell32.dll");
    // A missing export is no error here: its pointer stays null, and the functions that need it
    // return E_NOTIMPL.
    if (shf.shell32) {
        shf.get_known_folder_id_list =
            (ShfGetKnownFolderIdList)(void*)GetProcAddress(shf.shell32, "SHGetKnownFolderIDList");
        shf.get_id_list_from_object =
            (ShfGetIdListFromObject)(void*)GetProcAddress(shf.shell32, "SHGetIDListFromObject");
        shf.create_item_with_parent =
            (ShfCreateItemWithParent)(void*)GetProcAddress(shf.shell32, "SHCreateItemWithParent");
    }
    // Has to come before the parsing below, which goes through this thread's desktop folder.
    if (shf_thread_init()) return -1;
    wchar_t profile[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, profile, CSIDL_PROFILE, FALSE)) {
        // The path call reports no HRESULT, so 0 makes shf_error read the last error.
        shf_error(0);
        shf_thread_exit();
        return -1;
    }
    filepath_copy(shf.profile_path, profile);
    filepath_add_backslash(shf.profile_path);
    shf.profile_length = (u32)wcslen(shf.profile_path);
    // The shell's user files folder; where the shell does not know it, the
    // profile folder's own list stands in.
    // Some shells parse the user files folder but cannot open it; the
    // profile's own list is used then, so that paths below it still parse.
    HRESULT hr = shf_parse_name(shf_desktop(), shf_user_files_folder, &shf.profile_list);
    if (SUCCEEDED(hr)) {
        IShellFolder* probe = nullptr;
        // Binding is the test for whether the folder can be opened; the probe itself is not kept.
        hr = shf_bind_folder(shf.profile_list, &probe);
        if (probe) probe->Release();
        if (FAILED(hr)) {
            pidl_free(shf.profile_list);
            shf.profile_list = nullptr;
        }
    }
    // Reached when the special folder could not be parsed or could not be bound. The backslash is
    // removed from a copy, because profile_path must keep its own for the prefix test.
    if (FAILED(hr)) {
        wchar_t bare[FILEPATH_MAX];
        filepath_copy(bare, shf.profile_path);
        filepath_strip_backslash(bare);
        hr = shf_parse_name(shf_desktop(), bare, &shf.profile_list);
    }
    if (FAILED(hr)) {
        shf_error(hr);
        shf_thread_exit();
        return -1;
    }
    hr = shf_display_name_of(shf.profile_list, nullptr, SHGDN_FORPARSING | SHGDN_INFOLDER, shf.profile_name);
    // A missing profile name is only logged, since start does not depend on it.
    if (FAILED(hr)) shf_error(hr);
    // Set last, so a start that failed can be tried again.
    shf.started = 1;
    return 0;
}

void shf_exit() {
    if (!shf.started) return;
    // Releases the module's state and the calling thread's desktop folder. Other threads release
    // their own through shf_thread_exit.
    pidl_free(shf.profile_list);
    shf.profile_list = nullptr;
    shf_thread_exit();
    if (shf.shell32) FreeLibrary(shf.shell32);
    shf.shell32 = nullptr;
    // Cleared because the addresses belong to the library just released; shf_has_libraries turns
    // false with them.
    shf.get_known_folder_id_list = nullptr;
    shf.get_id_list_from_object = nullptr;
    shf.create_item_with_parent = nullptr;
    shf.started = 0;
}

// Either output may be null. The path comes back without the trailing backslash that the module
// stores.
void shf_profile(wchar_t* path, wchar_t* name) {
    if (path) {
        filepath_copy(path, shf.profile_path);
        filepath_strip_backslash(path);
    }
    if (name) filepath_copy(name, shf.profile_name);
}

// ---- shortcuts ----

HRESULT shf_link_open(const wchar_t* path, IShellLinkW** out) {
    *out = nullptr;
    wchar_t canonical[FILEPATH_MAX];
    if (filepath_canonicalize(canonical, path)) return HRESULT_FROM_WIN32(161);
    IShellLinkW* link = nullptr;
    // COM must already be initialised on the calling thread. On success the caller owns the link
    // and releases it.
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, (void**)&link);
    if (FAILED(hr)) return hr;
    if (!link) {
        err_inv(L"<link> is null.");
        return E_OUTOFMEMORY;
    }
    IPersistFile* file = nullptr;
    // The link object reads its file through IPersistFile. Releasing that interface leaves the
    // link alive through its own reference.
    hr = link->QueryInterface(IID_IPersistFile, (void**)&file);
    if (SUCCEEDED(hr)) {
        hr = file->Load(canonical, STGM_READ);
        file->Release();
    }
    if (FAILED(hr)) {
        link->Release();
        return hr;
    }
    *out = link;
    return S_OK;
}

HRESULT shf_link_target(const wchar_t* path, wchar_t* target, WIN32_FIND_DATAW* find_data) {
    target[0] = 0;
    DWORD a = file_attributes(path);
    // A path that cannot be read, or that is a reparse point such as a symbolic link, is returned
    // as its own target. find_data is not filled in this case.
    if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        filepath_copy(target, path);
        return S_OK;
    }
    IShellLinkW* link = nullptr;
    HRESULT hr = shf_link_open(path, &link);
    if (FAILED(hr)) return hr;
    WIN32_FIND_DATAW fd;
    memset(&fd, 0, sizeof(fd));
    // SLGP_RAWPATH returns the path as stored, which may still contain environment variables. The
    // result of GetPath is passed on, so a link without a path gives S_FALSE, which counts as
    // success, and callers should check for an empty target.
    hr = link->GetPath(target, FILEPATH_MAX - 1, find_data ? find_data : &fd, SLGP_RAWPATH);
    target[FILEPATH_MAX - 1] = 0;
    link->Release();
    return hr;
}

bool shf_is_shortcut_file(u32 attributes, u32 file_attributes) {
    // Attributes of 0 mean that nothing is known about the file, so it does not count as a
    // shortcut. Reparse points are left out even when the shell marks them as links.
    return (attributes & SFGAO_LINK) && file_attributes && !(file_attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// ---- libraries ----

HRESULT shf_library_load(IShellFolder* parent, const ShfIdList* child, u32 mode, IShellLibrary** out) {
    *out = nullptr;
    // The export is missing, so no item can be made from a folder and child pair.
    if (!shf.create_item_with_parent) return E_NOTIMPL;
    IShellItem* item = nullptr;
    HRESULT hr = shf.create_item_with_parent(nullptr, parent, child, IID_IShellItem, (void**)&item);
    if (FAILED(hr)) return hr;
    if (!item) {
        err_inv(L"<item> is null.");
        return E_OUTOFMEMORY;
    }
    IShellLibrary* lib = nullptr;
    hr = CoCreateInstance(CLSID_ShellLibrary, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLibrary, (void**)&lib);
    if (SUCCEEDED(hr) && !lib) {
        err_inv(L"<lib> is null.");
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = lib->LoadLibraryFromItem(item, mode);
        // The library object exists but holds nothing useful after a failed load, so it is
        // released and the caller gets null with the error.
        if (FAILED(hr)) {
            lib->Release();
            lib = nullptr;
        }
    }
    item->Release();
    *out = lib;
    return hr;
}

static bool shf_is_library_path(const wchar_t* path) {
    wchar_t ext[FILEPATH_NAME_MAX];
    // The test goes by the extension alone, ignoring case; callers still load the item to confirm
    // that it is a library.
    filepath_ext(path, ext);
    return _wcsicmp(ext, L".library-ms") == 0;
}

// ---- cursors ----

static void shf_clear_entry(ShfCursor* c) {
    // Resets what describes the current entry. The folder, its lists, both enumerators and parpath
    // stay, so the walk can go on from where it was.
    c->kind = SHF_KIND_NONE;
    c->attributes = 0;
    c->file_attributes = 0;
    c->icon = 0;
    c->overlay = 0;
    c->from_library = 0;
    c->name_final = 0;
    pidl_free(c->entry);
    c->entry = nullptr;
    c->size = 0;
    c->time = FILETIME{};
    c->path[0] = 0;
    c->name[0] = 0;
    c->rnam[0] = 0;
    c->extension[0] = 0;
}

// Releases everything the cursor owns and zeroes it, so calling it twice does no harm. The cursor
// must have been zeroed or filled before, because non-null fields are taken as owned.
void shf_cursor_free(ShfCursor* c) {
    if (!c) return;
    pidl_free(c->parent);
    pidl_free(c->child);
    pidl_free(c->entry);
    if (c->enumerator) c->enumerator->Release();
    if (c->library_enumerator) c->library_enumerator->Release();
    if (c->library) c->library->Release();
    if (c->folder) c->folder->Release();
    memset(c, 0, sizeof(*c));
    c->kind = SHF_KIND_NONE;
}

HRESULT shf_folder_open(ShfCursor* c, const ShfIdList* list, const ShfIdList* child, u32 enum_flags,
                        u32 attribute_mask) {
    // Whatever the cursor held is overwritten, not released, so a cursor in use needs
    // shf_cursor_free first. After a failure it may hold part of its fields, and shf_cursor_free
    // is still due.
    memset(c, 0, sizeof(*c));
    c->kind = SHF_KIND_NONE;
    HRESULT hr = pidl_split(list, child, &c->parent, &c->child);
    if (FAILED(hr)) return shf_error(hr);
    c->enum_flags = enum_flags;
    c->attribute_mask = attribute_mask;
    // The desktop has no parent to ask for names, so path, parpath and rnam stay empty.
    if (pidl_is_empty(c->child)) {
        IShellFolder* desktop = shf_desktop();
        if (!desktop) return shf_error(E_UNEXPECTED);
        desktop->AddRef();
        c->folder = desktop;
        return S_OK;
    }
    IShellFolder* parent = nullptr;
    hr = shf_bind_folder(c->parent, &parent);
    if (FAILED(hr)) return shf_error_item(hr, c);
    hr = shf_display_name(parent, c->child, SHGDN_FORPARSING, c->path);
    if (SUCCEEDED(hr)) {
        filepath_strip_backslash(c->path);
        // path is reused for each entry of a walk, while parpath keeps the folder's own path.
        filepath_copy(c->parpath, c->path);
        hr = shf_display_name(parent, c->child, SHGDN_FORPARSING | SHGDN_INFOLDER, c->rnam);
    }
    if (SUCCEEDED(hr)) {
        hr = parent->BindToObject(c->child, nullptr, IID_IShellFolder, (void**)&c->folder);
        if (SUCCEEDED(hr) && !c->folder) {
            err_inv(L"<folder> is null.");
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr) && shf_has_libraries() && shf_is_library_path(c->path)) {
        // A library that does not load leaves the open successful; the folder is then walked as an
        // ordinary one, without the library flag.
        if (SUCCEEDED(shf_library_load(parent, c->child, STGM_READ, &c->library))) c->folder_flags |= SHF_FOLDER_IS_LIBRARY;
    }
    parent->Release();
    if (FAILED(hr)) shf_error_item(hr, c);
    return hr;
}

// The entry's kind from what the walk asks and what the item is; E_ABORT
// refuses the item.
static HRESULT shf_fill(ShfCursor* c, ShfIdList* item) {
    // Goes in as the attributes asked for and comes back as those the item has. The three fixed
    // bits are added because the decisions below need them whatever the caller's mask.
    SFGAOF attrs = c->attribute_mask | SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_LINK;
    HRESULT hr = c->folder->GetAttributesOf(1, (LPCITEMIDLIST*)&item, &attrs);
    if (SUCCEEDED(hr)) hr = shf_display_name(c->folder, item, SHGDN_FORPARSING | SHGDN_INFOLDER, c->rnam);
    if (SUCCEEDED(hr)) hr = shf_display_name(c->folder, item, SHGDN_FORPARSING, c->path);
    if (FAILED(hr)) return E_ABORT;
    if (attrs & SFGAO_FOLDER) filepath_strip_backslash(c->path);

    WIN32_FIND_DATAW fd;
    memset(&fd, 0, sizeof(fd));
    bool have_fd;
    if (c->folder_flags & SHF_FOLDER_IS_LIBRARY) {
        // In a library the item belongs to the library's folder, so the find data is requested
        // through a list built from the item's own path.
        ShfIdList* abs = shf_path_to_pidl(c->path, SHF_PATH_PROFILE);
        have_fd = abs && SUCCEEDED(shf_find_data(abs, SHGDFIL_FINDDATA, &fd, sizeof(fd)));
        pidl_free(abs);
    } else {
        have_fd = SUCCEEDED(SHGetDataFromIDListW(c->folder, item, SHGDFIL_FINDDATA, &fd, sizeof(fd)));
        // The shell may give no find data for a drive root. Only fixed drives are then asked
        // directly; other drive types are left without size and time.
        if (!have_fd && (attrs & SFGAO_FILESYSTEM) && filepath_is_drive_root(c->path) &&
            filepath_drive_type(c->path) == DRIVE_FIXED)
            have_fd = file_find_one(&fd, c->path) == 0;
    }
    if (have_fd) {
        c->size = ((u64)fd.nFileSizeHigh << 32) | fd.nFileSizeLow;
        c->time = fd.ftLastWriteTime;
    }

    bool asks_files = (c->enum_flags & SHCONTF_NONFOLDERS) != 0;
    if (attrs & SFGAO_FILESYSTEM) {
        u32 fattr = have_fd ? fd.dwFileAttributes : 0;
        // Roots of remote, missing or unknown drives, and the names of UNC servers, are marked as
        // directories whatever the find data said.
        if (filepath_is_drive_root(c->path)) {
            u32 t = filepath_drive_type(c->path);
            if (t == DRIVE_UNKNOWN || t == DRIVE_NO_ROOT_DIR || t == DRIVE_REMOTE) fattr = FILE_ATTRIBUTE_DIRECTORY;
        } else if (filepath_is_unc_server(c->path)) {
            fattr = FILE_ATTRIBUTE_DIRECTORY;
        }
        c->file_attributes = fattr;
        if (!shf_is_shortcut_file(attrs, fattr)) {
            filepath_name(c->path, c->name);
            if (attrs & SFGAO_FOLDER) {
                // Attributes of 0 mean that no find data came back; such an item stays a folder.
                // The file branch needs known attributes without the directory bit.
                if (fattr && !(fattr & FILE_ATTRIBUTE_DIRECTORY)) {
                    // A file the shell shows as a folder, such as an archive.
                    if (!asks_files) return E_ABORT;
                    attrs &= ~(SFGAOF)SFGAO_FOLDER;
                    c->kind = SHF_KIND_FILE;
                    filepath_ext(c->path, c->extension);
                    // Tells shf_item_details to keep the name taken from the path instead of
                    // asking the shell for a display name.
                    c->name_final = 1;
                } else {
                    c->kind = SHF_KIND_FOLDER;
                }
            } else {
                c->kind = SHF_KIND_FILE;
                filepath_ext(c->path, c->extension);
                c->name_final = 1;
            }
        } else if (!asks_files) {
            // A folders-only walk takes the shortcut as a folder without opening the link to look
            // at its target.
            c->kind = SHF_KIND_FOLDER;
        } else {
            wchar_t target[FILEPATH_MAX] = {};
            IShellLinkW* link = nullptr;
            if (SUCCEEDED(shf_link_open(c->path, &link))) {
                WIN32_FIND_DATAW tfd;
                memset(&tfd, 0, sizeof(tfd));
                if (FAILED(link->GetPath(target, FILEPATH_MAX - 1, &tfd, SLGP_RAWPATH))) target[0] = 0;
                link->Release();
            }
            // The target decides the kind: an existing directory makes the shortcut a folder, and
            // a missing, unreadable or ordinary file target makes it a file. name stays empty
            // here, so shf_item_details asks the shell for it.
            DWORD ta = target[0] ? file_attributes(target) : INVALID_FILE_ATTRIBUTES;
            if (ta != INVALID_FILE_ATTRIBUTES && (ta & FILE_ATTRIBUTE_DIRECTORY)) {
                attrs |= SFGAO_FOLDER;
                c->kind = SHF_KIND_FOLDER;
            } else {
                c->kind = SHF_KIND_FILE;
                // The extension comes from the target, so a link to a .txt file carries that
                // extension; the link's own is used when no target was read.
                filepath_ext(target[0] ? target : c->path, c->extension);
            }
        }
    } else {
        // Outside the file system only folders are accepted, and their file attributes are 0.
        if (!(attrs & SFGAO_FOLDER)) return E_ABORT;
        c->kind = SHF_KIND_FOLDER;
        c->file_attributes = 0;
        if (shf_has_libraries() && shf_is_library_path(c->path)) {
            IShellLibrary* lib = nullptr;
            // Loaded just to confirm the kind, then released; an item that fails to load stays an
            // ordinary folder.
            if (SUCCEEDED(shf_library_load(c->folder, item, STGM_READ, &lib))) {
                c->kind = SHF_KIND_LIBRARY;
                lib->Release();
            }
        }
    }
    // The shell may return more bits than were asked for; those outside the requested and fixed
    // bits are dropped.
    c->attributes = attrs & (c->attribute_mask | SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_LINK);
    return S_OK;
}

HRESULT shf_next(ShfCursor* c) {
    if (!c) return E_INVALIDARG;
    // The previous entry is freed here, so a caller that wants to keep it must clone it, or take
    // it and null the field, before the next call.
    shf_clear_entry(c);
    if (!c->folder) return E_INVALIDARG;
    // Created on the first call and kept, so later calls continue the same walk. S_OK means an
    // entry, 1 the end and a failure code an error; 1 passes SUCCEEDED, so loops must test for it
    // separately.
    if (!c->enumerator) {
        HRESULT hr = c->folder->EnumObjects(nullptr, c->enum_flags, &c->enumerator);
        if (FAILED(hr)) return shf_error_item(hr, c);
        if (hr == S_FALSE || !c->enumerator) return 1;
    }
    for (;;) {
        ShfIdList* item = nullptr;
        ULONG fetched = 0;
        HRESULT hr = c->enumerator->Next(1, &item, &fetched);
        if (FAILED(hr)) return shf_error_item(hr, c);
        if (hr == S_FALSE || !fetched || !item) {
            pidl_free(item);
            c->path[0] = 0;
            return 1;
        }
        hr = shf_fill(c, item);
        // A refused item does not end the walk. It is freed here because the cursor does not own
        // it yet, and the fields shf_fill has already set are cleared before the next one.
        if (FAILED(hr)) {
            pidl_free(item);
            shf_clear_entry(c);
            continue;
        }
        // From here the cursor owns the item, which is relative to its folder.
        c->entry = item;
        c->from_library = 0;
        return S_OK;
    }
}

HRESULT shf_library_next(ShfCursor* c) {
    if (!c) return E_INVALIDARG;
    if (!shf_has_libraries() || !shf.get_id_list_from_object) return E_NOTIMPL;
    // Only cursors whose shf_folder_open loaded a library can be walked this way. The results
    // follow shf_next: S_OK, 1 at the end, or an error.
    if (!c->library) return E_INVALIDARG;
    if (!c->library_enumerator) {
        IShellItemArray* items = nullptr;
        HRESULT hr = c->library->GetFolders(LFF_ALLITEMS, IID_IShellItemArray, (void**)&items);
        if (SUCCEEDED(hr) && !items) {
            err_inv(L"<itemarray> is null.");
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) return shf_error_item(hr, c);
        hr = items->EnumItems(&c->library_enumerator);
        // The enumerator keeps what it needs, so the array can be released even when EnumItems
        // failed.
        items->Release();
        if (SUCCEEDED(hr) && !c->library_enumerator) {
            err_inv(L"<enumlib> is null.");
            hr = E_OUTOFMEMORY;
        }
        if (FAILED(hr)) return shf_error_item(hr, c);
    }
    shf_clear_entry(c);
    c->kind = SHF_KIND_LIBRARY_FOLDER;
    IShellItem* item = nullptr;
    ULONG fetched = 0;
    HRESULT hr = c->library_enumerator->Next(1, &item, &fetched);
    if (FAILED(hr)) return shf_error_item(hr, c);
    if (hr == S_FALSE || !fetched || !item) return 1;
    // This list is absolute, unlike the one from shf_next, because the folders of a library can
    // lie anywhere. from_library records the difference for the functions that use the entry.
    hr = shf.get_id_list_from_object(item, &c->entry);
    SFGAOF attrs = 0;
    if (SUCCEEDED(hr)) hr = item->GetAttributes(c->attribute_mask, &attrs);
    if (SUCCEEDED(hr)) {
        c->attributes = attrs;
        wchar_t* name = nullptr;
        hr = item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name);
        if (SUCCEEDED(hr) && name) {
            filepath_copy(c->path, name);
            DWORD a = file_attributes(c->path);
            // A folder that cannot be reached now gives 0 and is still returned as an entry.
            c->file_attributes = a == INVALID_FILE_ATTRIBUTES ? 0 : a;
        } else {
            filepath_copy(c->path, L"<Error>");
            // A success code without a name is treated as a failure, so the placeholder path is
            // not returned with S_OK.
            if (SUCCEEDED(hr)) hr = E_FAIL;
        }
        if (name) CoTaskMemFree(name);
    }
    item->Release();
    // Set before the failure test because entry may already hold an absolute list.
    c->from_library = 1;
    if (FAILED(hr)) return shf_error_item(hr, c);
    return S_OK;
}

// The folder holding the current entry and the entry's item in it.
static HRESULT shf_entry_parent(ShfCursor* c, IShellFolder** folder, ShfIdList** owned_item,
                                const ShfIdList** item) {
    *folder = nullptr;
    *owned_item = nullptr;
    *item = c->entry;
    // An entry from shf_next lies directly in the cursor's folder. The added reference lets
    // callers release the folder without knowing which case applied.
    if (!c->from_library) {
        if (!c->folder) return E_INVALIDARG;
        c->folder->AddRef();
        *folder = c->folder;
        return S_OK;
    }
    ShfIdList* parent = nullptr;
    // A library entry is absolute, so its parent is split off and bound. owned_item may be set
    // even when the bind fails, so callers free it in either case.
    HRESULT hr = pidl_split(c->entry, nullptr, &parent, owned_item);
    if (FAILED(hr)) return hr;
    hr = shf_bind_folder(parent, folder);
    pidl_free(parent);
    *item = *owned_item;
    return hr;
}

HRESULT shf_item_attributes(ShfCursor* c, u32 mask) {
    if (!c || !c->entry) return E_INVALIDARG;
    IShellFolder* folder = nullptr;
    ShfIdList* owned = nullptr;
    const ShfIdList* item = nullptr;
    HRESULT hr = shf_entry_parent(c, &folder, &owned, &item);
    if (SUCCEEDED(hr)) {
        SFGAOF a = mask;
        hr = folder->GetAttributesOf(1, (LPCITEMIDLIST*)&item, &a);
        // Changes only the bits in mask. With attributes 1100, mask 0110 and an answer of 0010 in
        // binary, the result is 1010.
        if (SUCCEEDED(hr)) c->attributes = (c->attributes & ~mask) | (a & mask);
    }
    if (folder) folder->Release();
    pidl_free(owned);
    if (FAILED(hr)) shf_error_item(hr, c);
    return hr;
}

HRESULT shf_item_details(ShfCursor* c) {
    if (!c || !c->entry) return E_INVALIDARG;
    ShfIdList* abs;
    if (c->from_library) {
        abs = pidl_clone(c->entry);
    } else {
        // The icon lookup takes an absolute list. An ordinary entry is relative, so the folder's
        // two parts are put in front; a library entry is absolute already.
        const ShfIdList* parts[3] = {c->parent, c->child, c->entry};
        abs = pidl_concat(parts, 3);
    }
    if (!abs) return E_OUTOFMEMORY;
    SHFILEINFOW sfi;
    memset(&sfi, 0, sizeof(sfi));
    // Yields an index into the system image list. A failure here is not reported and leaves icon
    // as it was.
    if (SHGetFileInfoW((LPCWSTR)abs, 0, &sfi, sizeof(sfi), SHGFI_PIDL | SHGFI_SYSICONINDEX)) c->icon = sfi.iIcon;
    HRESULT hr = S_OK;
    if (!c->name_final) {
        if (c->from_library)
            hr = shf_display_name_of(c->entry, nullptr, SHGDN_INFOLDER, c->name);
        else
            hr = shf_display_name(c->folder, c->entry, SHGDN_INFOLDER, c->name);
    }
    // Overlays are requested only for links and shares, which spares other items the extra calls.
    // A negative index becomes 0.
    if (c->attributes & (SFGAO_LINK | SFGAO_SHARE)) {
        IShellFolder* folder = nullptr;
        ShfIdList* owned = nullptr;
        const ShfIdList* item = nullptr;
        if (SUCCEEDED(shf_entry_parent(c, &folder, &owned, &item))) {
            IShellIconOverlay* overlay = nullptr;
            if (SUCCEEDED(folder->QueryInterface(IID_IShellIconOverlay, (void**)&overlay)) && overlay) {
                int index = 0;
                if (SUCCEEDED(overlay->GetOverlayIndex(item, &index))) c->overlay = index < 0 ? 0 : index;
                overlay->Release();
            }
            folder->Release();
        }
        pidl_free(owned);
    }
    pidl_free(abs);
    if (FAILED(hr)) shf_error_item(hr, c);
    return hr;
}

HRESULT shf_rename(const ShfIdList* list, const ShfIdList* child, u32 flags, const wchar_t* new_name, HWND owner,
                   ShfCursor* c) {
    if (!c || !new_name) return E_INVALIDARG;
    // The cursor is emptied first, so list and child must not point into lists it owns.
    shf_cursor_free(c);
    ShfIdList *parent = nullptr, *item = nullptr;
    HRESULT hr = pidl_split(list, child, &parent, &item);
    if (FAILED(hr)) return shf_error(hr);
    IShellFolder* folder = nullptr;
    hr = shf_bind_folder(parent, &folder);
    ShfIdList* renamed = nullptr;
    if (SUCCEEDED(hr)) hr = folder->SetNameOf(owner, item, new_name, flags, &renamed);
    // Without the new list the cursor could not refer to the renamed item, so a success code alone
    // is not enough.
    if (SUCCEEDED(hr) && !renamed) hr = E_NOTIMPL;
    if (SUCCEEDED(hr)) {
        // Ownership moves to the cursor, and each local is set to null so that the cleanup at the
        // end skips it.
        c->folder = folder;
        folder = nullptr;
        c->parent = parent;
        parent = nullptr;
        // parent already names the containing folder, so child is empty; joining parent, child and
        // entry in shf_item_details still gives the absolute list.
        c->child = pidl_alloc(0);
        c->entry = renamed;
        renamed = nullptr;
        SFGAOF a = SFGAO_FOLDER;
        if (FAILED(c->folder->GetAttributesOf(1, (LPCITEMIDLIST*)&c->entry, &a))) a = 0;
        c->attributes = a;
        shf_display_name(c->folder, c->entry, SHGDN_INFOLDER, c->name);
        hr = shf_display_name(c->folder, c->entry, SHGDN_FORPARSING, c->path);
        if (a & SFGAO_FOLDER) filepath_strip_backslash(c->path);
    }
    if (folder) folder->Release();
    pidl_free(parent);
    pidl_free(item);
    pidl_free(renamed);
    if (FAILED(hr)) shf_error_item(hr, c);
    return hr;
}

HRESULT shf_library_find(const ShfIdList* library, const wchar_t* path, ShfCursor* out) {
    ShfCursor walk;
    HRESULT hr = shf_folder_open(&walk, library, nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, 0xE0030000u);
    if (SUCCEEDED(hr) && !walk.library) hr = E_INVALIDARG;
    while (SUCCEEDED(hr)) {
        hr = shf_library_next(&walk);
        // The end of the walk is 1, which SUCCEEDED accepts, so it is turned into an error before
        // it could pass for a match.
        if (hr == 1) {
            hr = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
            break;
        }
        if (FAILED(hr)) break;
        // The whole path is compared without regard to case, so path must be in the form the shell
        // returns.
        if (_wcsicmp(walk.path, path) == 0) {
            // out is released only once a match is found and stays untouched otherwise. It must be
            // zeroed or filled beforehand.
            shf_cursor_free(out);
            out->entry = walk.entry;
            // The entry now belongs to out; the null keeps the cleanup of walk from freeing it.
            walk.entry = nullptr;
            out->attributes = walk.attributes;
            out->file_attributes = walk.file_attributes;
            out->from_library = 1;
            out->kind = SHF_KIND_LIBRARY_FOLDER;
            filepath_copy(out->path, walk.path);
            shf_display_name_of(out->entry, nullptr, SHGDN_INFOLDER, out->name);
            hr = S_OK;
            break;
        }
    }
    shf_cursor_free(&walk);
    return hr;
}

HRESULT shf_library_save_folder(const ShfIdList* library, wchar_t* path) {
    path[0] = 0;
    ShfCursor walk;
    // Opened only to load the library; nothing is enumerated, so both masks can be 0.
    HRESULT hr = shf_folder_open(&walk, library, nullptr, 0, 0);
    if (SUCCEEDED(hr) && !walk.library) hr = E_INVALIDARG;
    if (SUCCEEDED(hr)) {
        IShellItem* item = nullptr;
        hr = walk.library->GetDefaultSaveFolder(DSFT_DETECT, IID_IShellItem, (void**)&item);
        if (SUCCEEDED(hr) && !item) {
            err_inv(L"<item> is null.");
            hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            wchar_t* name = nullptr;
            // This form of name fails for a folder outside the file system, and path then stays
            // empty.
            hr = item->GetDisplayName(SIGDN_FILESYSPATH, &name);
            if (SUCCEEDED(hr) && name) {
                filepath_copy(path, name);
                filepath_strip_backslash(path);
            }
            if (name) CoTaskMemFree(name);
            item->Release();
        }
    }
    shf_cursor_free(&walk);
    return hr;
}

// ---- folder picker and deletes ----

struct ShfBrowseState {
    // Handed to the dialog as its callback parameter. It holds the caller's callback and data
    // along with the start path, so shf_browse_proc can serve both.
    ShfBrowseCallback callback;
    void* data;
    const wchar_t* path;
};

static int CALLBACK shf_browse_proc(HWND window, UINT message, LPARAM lparam, LPARAM state_value) {
    ShfBrowseState* s = (ShfBrowseState*)state_value;
    if (message == BFFM_INITIALIZED) {
        // The callback runs first. A result of 0 lets the start path be selected here, and any
        // other value leaves the selection to the callback.
        int r = s->callback ? s->callback(window, message, lparam, s->data) : 0;
        // TRUE says that the last argument is a path string and not an ID list.
        if (r == 0 && s->path && s->path[0]) SendMessageW(window, BFFM_SETSELECTIONW, TRUE, (LPARAM)s->path);
        return 0;
    }
    return s->callback ? s->callback(window, message, lparam, s->data) : 0;
}

int shf_browse_folder(HWND owner, const wchar_t* title, const ShfIdList* root, ShfBrowseCallback callback,
                      void* data, wchar_t* path) {
    wchar_t start[FILEPATH_MAX];
    // path is both input and output: it supplies the start folder and receives the choice. The
    // function returns 1 for a choice and 2 for a cancelled dialog or an item without a path, and
    // path is unchanged with 2.
    filepath_copy(start, path);
    ShfBrowseState state{callback, data, start};
    BROWSEINFOW bi;
    memset(&bi, 0, sizeof(bi));
    bi.hwndOwner = owner;
    bi.pidlRoot = root;
    bi.lpszTitle = title;
    bi.ulFlags = BIF_RETURNONLYFSDIRS;
    bi.lpfn = shf_browse_proc;
    // A pointer to a local is enough, because SHBrowseForFolderW returns only after the dialog has
    // closed.
    bi.lParam = (LPARAM)&state;
    ShfIdList* chosen = SHBrowseForFolderW(&bi);
    if (!chosen) return 2;
    wchar_t out[MAX_PATH] = {};
    bool ok = SHGetPathFromIDListW(chosen, out);
    pidl_free(chosen);
    if (!ok) return 2;
    filepath_copy(path, out);
    return 1;
}

int shf_delete(const wchar_t* sources, const wchar_t* second, u32 flags) {
    // sources is a run of names that each end in a null, with one more null after the last: a,
    // null, bc, null, null. The loop below steps by length plus one and stops at the empty name,
    // so the second null at the end is required.
    if (!sources || !sources[0]) return ERROR_INVALID_PARAMETER;
    // Every name of the list must be a whole path of at most 259 characters.
    for (const wchar_t* p = sources; *p; p += wcslen(p) + 1)
        if (wcsnlen(p, FILEPATH_MAX) >= FILEPATH_MAX) return 161;
    SHFILEOPSTRUCTW op;
    memset(&op, 0, sizeof(op));
    op.wFunc = FO_DELETE;
    op.pFrom = sources;
    op.pTo = second;
    // The field is 16 bits wide, so only the low half of flags reaches the shell.
    op.fFlags = (FILEOP_FLAGS)flags;
    int r = SHFileOperationW(&op);
    // The shell can return 0 although the user stopped the operation. The caller then gets
    // ERROR_CANCELLED, 1223, whose HRESULT 0x800704C7 is among those shf_silent keeps out of the
    // log.
    if (r == 0 && op.fAnyOperationsAborted) r = ERROR_CANCELLED;
    if (r) shf_error(HRESULT_FROM_WIN32((u32)r));
    return r;
}
