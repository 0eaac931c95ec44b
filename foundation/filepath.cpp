// Path texts: bounded copies, checks, roots, components and the shorthand of
// the user's special folders.
#include "foundation/filepath.h"

#include "foundation/wsb.h"

#include <windows.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cstring>
#include <cwchar>
#include <initializer_list>

// Works on path texts in fixed buffers: it checks them, finds their root, cuts them into
// components and joins them again, and swaps the user's folders for a colon and a letter. Most of
// it looks at the text alone; the drive, folder and link functions at the end of a chain ask the
// system. Splitting writes into its input, so callers split a local copy and pass the component
// pointers on to the join or compare step. The locality check combines these pieces: canonicalize,
// split, rebuild each prefix and look for a link.
static inline bool filepath_sep(wchar_t c) { return c == L'\\' || c == L'/'; }
static inline bool filepath_alpha(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
static inline wchar_t filepath_upper(wchar_t c) { return c >= L'a' && c <= L'z' ? (wchar_t)(c - 32) : c; }

// Never reads p[limit]. A result equal to limit means that no end was found within it, which
// callers treat as too long.
static size_t filepath_len(const wchar_t* p, size_t limit) {
    size_t n = 0;
    while (n < limit && p[n]) ++n;
    return n;
}

void filepath_copy(wchar_t* dest, const wchar_t* src) { wsb_copy(dest, FILEPATH_MAX, src); }
void filepath_copy_name(wchar_t* dest, const wchar_t* src) { wsb_copy(dest, FILEPATH_NAME_MAX, src); }

// Backslash and colon are missing here because whole paths contain them; filepath_check_name
// refuses them itself.
static bool filepath_bad_char(wchar_t c) {
    return c == L'"' || c == L'*' || c == L'/' || c == L'<' || c == L'>' || c == L'?' || c == L'|';
}

ErrorCode filepath_check(const wchar_t* path) {
    if (!path) return 0;
    // The longest path accepted has 254 characters. A null path passes.
    size_t n = filepath_len(path, 255);
    if (n >= 255) return 161;
    for (size_t i = 0; i < n; ++i)
        if (filepath_bad_char(path[i])) return 161;
    return 0;
}

ErrorCode filepath_check_name(const wchar_t* name) {
    if (!name) return 0;
    size_t n = filepath_len(name, 255);
    if (n >= 255) return 161;
    if (name[0] == L':' && name[1] == L':') return 161;
    // One leading colon and the character after it are skipped unchecked, which lets shorthand
    // such as ":D" through. "a:b" is still refused at its colon.
    size_t i = name[0] == L':' ? (n < 2 ? n : 2) : 0;
    for (; i < n; ++i)
        if (filepath_bad_char(name[i]) || name[i] == L':' || name[i] == L'\\') return 161;
    return 0;
}

bool filepath_is_plain_name(const wchar_t* name)
{
    // The colon test is needed besides filepath_check_name, which accepts a leading colon.
    if (!name || !name[0] || !wcscmp(name, L".") || !wcscmp(name, L"..") || name[0] == L':') return false;
    if (filepath_check_name(name)) return false;
    for (const wchar_t* p = name; *p; ++p)
        if (*p < 0x20) return false;
    // The system drops dots and spaces at a name's end: of one made of them
    // only nothing is left, and the path names the folder itself.
    if (!name[wcsspn(name, L". ")]) return false;
    // The device is the part before the first dot, ignoring case and the
    // spaces before that dot.
    size_t stem = 0;
    while (name[stem] && name[stem] != L'.') ++stem;
    while (stem && name[stem - 1] == L' ') --stem;
    // Compares three letters only; the stem length tested below rules out longer names. "nul .txt"
    // has the stem "nul" and is refused, "console" has seven characters and passes.
    auto starts = [&](const wchar_t* device) {
        for (size_t i = 0; i < 3; ++i)
            if (towupper(name[i]) != device[i]) return false;
        return true;
    };
    if (stem == 3)
        for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"})
            if (starts(device)) return false;
    // One digit from 1 to 9 makes a port name: "com1.log" is refused, "COM10" has a stem of five
    // and passes.
    if (stem == 4 && name[3] >= L'1' && name[3] <= L'9')
        for (const wchar_t* device : {L"COM", L"LPT"})
            if (starts(device)) return false;
    return true;
}

ErrorCode filepath_canonicalize(wchar_t* dest, const wchar_t* path) {
    // dest is emptied before path is read, so the two must not be the same buffer. After a failure
    // dest is empty.
    dest[0] = 0;
    if (!path || filepath_len(path, FILEPATH_MAX) >= FILEPATH_MAX) return 161;
    // PathCanonicalizeW expects room for MAX_PATH characters, so it gets a buffer of that size and
    // the result is measured before it goes to dest. "C:\a\..\b" comes out as "C:\b".
    wchar_t out[MAX_PATH];
    if (!PathCanonicalizeW(out, path)) return 161;
    if (filepath_len(out, FILEPATH_MAX) >= FILEPATH_MAX) return 161;
    filepath_copy(dest, out);
    return 0;
}

// ---- roots ----

int filepath_root_kind(const wchar_t* p) {
    // Returns 1 for a drive letter, 2 for a UNC start and 0 for the rest. "C:" and "C:/x" give 1,
    // but "C:x" gives 0 because it is relative to the drive's current folder. A UNC start needs
    // two equal separators and then a name, so "\\\x" gives 0.
    if (!p || !p[0]) return 0;
    if (filepath_alpha(p[0]) && p[1] == L':' && (p[2] == 0 || filepath_sep(p[2]))) return 1;
    if (filepath_sep(p[0]) && p[1] == p[0] && p[2] && !filepath_sep(p[2])) return 2;
    return 0;
}

bool filepath_is_drive_root(const wchar_t* p) {
    // Narrower than root kind 1: "C:" and "C:\" pass, "C:/" does not.
    return p && filepath_alpha(p[0]) && p[1] == L':' && (p[2] == 0 || (p[2] == L'\\' && p[3] == 0));
}

bool filepath_is_unc(const wchar_t* p) { return filepath_root_kind(p) == 2; }

bool filepath_is_unc_server(const wchar_t* p) {
    if (filepath_root_kind(p) != 2) return false;
    size_t i = 2;
    while (i < FILEPATH_MAX && p[i] && !filepath_sep(p[i])) ++i;
    if (i >= FILEPATH_MAX || !p[i]) return true;
    // "\\srv\" still names only the server, "\\srv\share" does not.
    return p[i + 1] == 0;
}

int filepath_root(const wchar_t* p, wchar_t* root) {
    // "C:\a" gives "C:" and "\\srv\share" gives "\\srv". For kind 0 root is left unwritten, so
    // check the result before using it. It must hold FILEPATH_MAX characters, as a server name can
    // be long.
    int kind = filepath_root_kind(p);
    if (kind == 1) {
        root[0] = p[0];
        root[1] = L':';
        root[2] = 0;
    } else if (kind == 2) {
        size_t i = 2;
        while (i < FILEPATH_MAX - 1 && p[i] && !filepath_sep(p[i])) ++i;
        memcpy(root, p, i * sizeof(wchar_t));
        root[i] = 0;
    }
    return kind;
}

u32 filepath_drive_type(const wchar_t* p) {
    if (filepath_root_kind(p) != 1) return 0;
    wchar_t letter = filepath_upper(p[0]);
    if (letter < L'A' || letter > L'Z') return 0;
    // GetDriveTypeW wants the root with its backslash; "C:" alone would not name the root.
    wchar_t root[4] = {letter, L':', L'\\', 0};
    return GetDriveTypeW(root);
}

// ---- components ----

int filepath_split_components(wchar_t* path, wchar_t** components, int capacity) {
    // Cuts path in place: separators become zeros and the components point into it, so path must
    // outlive them. "C:\a\b" gives "C:", "a", "b". A trailing or doubled separator yields an empty
    // component: "C:\" gives "C:" and "".
    int count = 0;
    if (capacity < 1) return 0;
    if (path && path[0] && capacity > 1) {
        wchar_t* p = path;
        if (filepath_root_kind(path) == 2) {
            // The UNC prefix (two separators and the server name) is one component.
            p = path + 2;
            while (*p && !filepath_sep(*p)) ++p;
        }
        // start stays at the beginning although p may already be past the server name, so "\\srv"
        // keeps its two separators.
        wchar_t* start = path;
        for (;;) {
            while (*p && !filepath_sep(*p)) ++p;
            // One slot is kept for the closing null, so a capacity of 4 holds three components;
            // those beyond are dropped.
            if (count >= capacity - 1) break;
            components[count++] = start;
            if (!*p) break;
            *p++ = 0;
            start = p;
        }
    }
    components[count] = nullptr;
    return count;
}

void filepath_join_range(wchar_t* dest, wchar_t* const* components, int first, int end) {
    WStrBuilder sb;
    wsb_init(&sb, dest, FILEPATH_MAX);
    // Joins first up to but not including end, with no backslash before or after: the range
    // holding only "C:" gives "C:", not "C:\".
    for (int i = first; i < end; ++i) {
        if (i > first) wsb_append(&sb, L"\\");
        wsb_append(&sb, components[i]);
    }
}

void filepath_join(wchar_t* dest, wchar_t* const* components, int count) {
    // A count below 1 is taken as 1, so components[0] is read in any case.
    filepath_join_range(dest, components, 0, count < 1 ? 1 : count);
}

void filepath_split(const wchar_t* path, wchar_t* folder, wchar_t* name) {
    wchar_t copy[FILEPATH_MAX];
    wchar_t* comps[FILEPATH_COMPONENTS_MAX + 1];
    // Splitting writes zeros, so it runs on a copy; this also lets folder or name be the same
    // buffer as path.
    filepath_copy(copy, path);
    int n = filepath_split_components(copy, comps, FILEPATH_COMPONENTS_MAX + 1);
    if (folder) {
        // "C:\a\b.txt" gives "C:\a" and "b.txt", while a bare "b.txt" gives an empty folder.
        // "C:\b" gives "C:" without a backslash.
        if (n > 1)
            filepath_join_range(folder, comps, 0, n - 1);
        else
            folder[0] = 0;
    }
    if (name) filepath_copy_name(name, n ? comps[n - 1] : L"");
}

void filepath_folder(const wchar_t* path, wchar_t* folder) { filepath_split(path, folder, nullptr); }
void filepath_name(const wchar_t* path, wchar_t* name) { filepath_split(path, nullptr, name); }

int filepath_name_offset(const wchar_t* path) {
    if (!path) return 0;
    size_t n = filepath_len(path, FILEPATH_MAX);
    // In "C:x" the name starts after the colon, at 2. A path ending in a separator gives its own
    // length, so the name there is empty.
    size_t start = (n >= 2 && path[1] == L':') ? 2 : 0;
    for (size_t i = start; i < n; ++i)
        if (filepath_sep(path[i])) start = i + 1;
    return (int)start;
}

void filepath_ext(const wchar_t* path, wchar_t* ext) {
    ext[0] = 0;
    if (!path) return;
    size_t n = filepath_len(path, FILEPATH_MAX);
    size_t start = (size_t)filepath_name_offset(path);
    // Searches backwards for the last dot but not past the start of the name: "x.tar.gz" gives
    // ".gz" and "a.b\c" gives nothing. The dot is part of the result.
    for (size_t i = n; i > start; --i)
        if (path[i - 1] == L'.') {
            filepath_copy_name(ext, path + i - 1);
            return;
        }
}

// Folds only the letters a to z; accented letters must match exactly.
static bool filepath_equal_nocase(const wchar_t* a, const wchar_t* b) {
    for (;; ++a, ++b) {
        wchar_t x = filepath_upper(*a), y = filepath_upper(*b);
        if (x != y) return false;
        if (!x) return true;
    }
}

int filepath_prefix_depth(const wchar_t* path, const wchar_t* ancestor) {
    wchar_t a[FILEPATH_MAX], b[FILEPATH_MAX];
    wchar_t* pa[FILEPATH_COMPONENTS_MAX + 1];
    wchar_t* pb[FILEPATH_COMPONENTS_MAX + 1];
    filepath_copy(a, path);
    filepath_copy(b, ancestor);
    int np = filepath_split_components(a, pa, FILEPATH_COMPONENTS_MAX + 1);
    int na = filepath_split_components(b, pb, FILEPATH_COMPONENTS_MAX + 1);
    // Whole components are compared, so "C:\ab" does not lie under "C:\a". An equal path counts
    // and returns its full depth. Pass ancestor without a trailing backslash: it would add an
    // empty component that matches no name.
    if (na == 0 || np < na) return 0;
    for (int i = 0; i < na; ++i)
        if (!filepath_equal_nocase(pa[i], pb[i])) return 0;
    return na;
}

// ---- trailing backslashes ----

void filepath_add_backslash(wchar_t* path) {
    size_t n = filepath_len(path, FILEPATH_MAX);
    // Both the backslash and the closing zero must fit, so a full buffer is left as it is, and so
    // is an empty path.
    if (n == 0 || path[n - 1] == L'\\' || n >= FILEPATH_MAX - 1) return;
    path[n] = L'\\';
    path[n + 1] = 0;
}

void filepath_strip_backslash(wchar_t* path) {
    // Removes every trailing backslash, also that of a drive root: "C:\" becomes "C:", which names
    // the drive's current folder until a backslash follows.
    size_t n = filepath_len(path, FILEPATH_MAX);
    while (n && path[n - 1] == L'\\') path[--n] = 0;
}

// ---- special folders ----

bool filepath_special_folder(wchar_t letter, wchar_t* out) {
    out[0] = 0;
    int csidl;
    switch (letter) {
    case L'D': csidl = CSIDL_PERSONAL; break;
    case L'L': csidl = CSIDL_LOCAL_APPDATA; break;
    case L'R': csidl = CSIDL_APPDATA; break;
    case L'H': {
        DWORD n = GetEnvironmentVariableW(L"USERPROFILE", out, FILEPATH_MAX);
        // When the buffer is too small the call returns the size needed, so a count at or above
        // the limit is a failure and out must be emptied again.
        if (n == 0 || n >= FILEPATH_MAX) {
            out[0] = 0;
            return false;
        }
        return true;
    }
    default: return false;
    }
    // SHGetSpecialFolderPathW takes no size and expects MAX_PATH characters, hence the separate
    // buffer.
    wchar_t buf[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buf, csidl, FALSE)) return false;
    filepath_copy(out, buf);
    return out[0] != 0;
}

void filepath_contract(const wchar_t* path, wchar_t* out) {
    // The order matters: the profile folder usually contains the other three, so H comes last.
    // Tried first, it would turn a path in the documents folder into ":H\Documents\a" instead of
    // ":D\a".
    static const wchar_t letters[] = L"DLRH";
    if (!path) {
        out[0] = 0;
        return;
    }
    for (int i = 0; i < 4; ++i) {
        wchar_t folder[FILEPATH_MAX];
        if (!filepath_special_folder(letters[i], folder)) continue;
        filepath_strip_backslash(folder);
        size_t n = wcslen(folder);
        if (!n || _wcsnicmp(path, folder, n) != 0) continue;
        // The match must end at a component border, or "C:\Users\me2" would pass for
        // "C:\Users\me". What is left is empty or starts with its backslash and goes unchanged
        // behind the letter.
        if (path[n] != 0 && path[n] != L'\\') continue;
        wchar_t tag[2] = {letters[i], 0};
        wsb_format(out, FILEPATH_MAX, L":%s%s", tag, path + n);
        return;
    }
    filepath_copy(out, path);
}

int filepath_expand(const wchar_t* path, wchar_t* out) {
    if (!path || path[0] != L':') {
        filepath_copy(out, path);
        return 0;
    }
    wchar_t folder[FILEPATH_MAX];
    // A lone colon or an unknown letter returns -1, with the text copied through unchanged.
    // Letters are matched in upper case only.
    if (!path[1] || !filepath_special_folder(path[1], folder)) {
        filepath_copy(out, path);
        return -1;
    }
    // The rest of ":D\a" brings its own backslash, so the folder must not end in one.
    filepath_strip_backslash(folder);
    wsb_format(out, FILEPATH_MAX, L"%s%s", folder, path + 2);
    return 0;
}

// ---- links and locality ----

ErrorCode filepath_reparse_target(wchar_t* target, wchar_t* print_name, u32* tag, const wchar_t* path) {
    if (target) target[0] = 0;
    if (print_name) print_name[0] = 0;
    if (tag) *tag = 0;
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, path)) return e;
    HANDLE h = CreateFileW(canonical, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0x02200000, nullptr);
    if (h == INVALID_HANDLE_VALUE) return GetLastError();
    alignas(8) u8 buf[1580];
    DWORD got = 0;
    ErrorCode result = 0;
    if (!DeviceIoControl(h, 0x000900A8, nullptr, 0, buf, sizeof(buf), &got, nullptr)) {
        result = GetLastError();
    } else {
        u32 t;
        memcpy(&t, buf, 4);
        size_t path_at;
        // path_at is set only for the two tags accepted, whose names start at byte 16 or 20; for
        // others result becomes nonzero and path_at is not used.
        if (!(t & 0x80000000u))
            result = 1630;
        else if (t == 0xA0000003u)
            path_at = 8 + 8;
        else if (t == 0xA000000Cu)
            path_at = 8 + 12;
        else
            result = 1630;
        if (!result) {
            // Four 16-bit values: offset and byte length of the target, then the same for the
            // print name. The offsets count from path_at.
            u16 f[4];
            memcpy(f, buf + 8, 8);
            auto take = [&](u16 off, u16 len, wchar_t* out) -> ErrorCode {
                size_t chars = len / 2;
                if (chars > FILEPATH_MAX - 1) return 122;
                // Compared with the bytes really received, so a length in the data cannot lead
                // past them.
                if (path_at + off + len > got) return 1630;
                const wchar_t* src = (const wchar_t*)(buf + path_at + off);
                if (chars >= 4 && src[0] == L'\\' && src[1] == L'?' && src[2] == L'?' && src[3] == L'\\') {
                    src += 4;
                    chars -= 4;
                }
                memcpy(out, src, chars * 2);
                out[chars] = 0;
                return 0;
            };
            wchar_t scratch[FILEPATH_MAX];
            // Without a target buffer the text goes to scratch, so its bounds are still checked.
            // If the print name fails afterwards, target is already filled although an error is
            // returned.
            result = take(f[0], f[1], target ? target : scratch);
            if (!result && print_name) result = take(f[2], f[3], print_name);
            if (!result && tag) *tag = t;
        }
    }
    CloseHandle(h);
    return result;
}

i32 filepath_is_remote(const wchar_t* path) {
    // Returns 0 for a fixed local drive, 1 for anything else and a negative HRESULT on failure. A
    // null or relative path has no drive letter and gives 1.
    if (filepath_root_kind(path) == 2) return 1;
    if (filepath_drive_type(path) != DRIVE_FIXED) return 1;
    wchar_t canonical[FILEPATH_MAX];
    if (filepath_canonicalize(canonical, path)) return (i32)0x80070057;
    filepath_strip_backslash(canonical);
    wchar_t copy[FILEPATH_MAX];
    filepath_copy(copy, canonical);
    wchar_t* comps[FILEPATH_COMPONENTS_MAX + 1];
    int n = filepath_split_components(copy, comps, FILEPATH_COMPONENTS_MAX + 1);
    if (n == 0) return (i32)0x80070057;
    wchar_t target[FILEPATH_MAX];
    filepath_copy(target, canonical);
    if (n > 1) {
        // Goes from the full path up to the root, so the deepest link decides. Parts that do not
        // exist are passed over, which lets a file not yet created be judged by its folder: for
        // "C:\a\new" the next test is "C:\a".
        for (int k = n; k >= 1; --k) {
            wchar_t prefix[FILEPATH_MAX];
            filepath_join_range(prefix, comps, 0, k);
            // "C:" alone would ask about the drive's current folder instead of its root.
            if (k == 1) filepath_add_backslash(prefix);
            DWORD attr = GetFileAttributesW(prefix);
            if (attr == INVALID_FILE_ATTRIBUTES) {
                DWORD e = GetLastError();
                // Packs the Windows error into an HRESULT: 5 becomes 0x80070005, negative as an
                // i32.
                if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND) return (i32)(0x80070000u | (e & 0xFFFF));
                continue;
            }
            if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {
                ErrorCode e = filepath_reparse_target(target, nullptr, nullptr, prefix);
                if (e) return (i32)(0x80070000u | (e & 0xFFFF));
                break;
            }
        }
    }
    // target is the path itself or, if a link was found, where it leads; a link from a fixed drive
    // to a UNC share therefore gives 1.
    return filepath_root_kind(target) == 1 && filepath_drive_type(target) == DRIVE_FIXED ? 0 : 1;
}
