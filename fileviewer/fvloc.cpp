/*
 * Cuts a path into components and turns its cumulative prefixes into the steps of a location,
 * walks a caller's tree along those steps, and packs a location into bytes and back. Building a
 * route and testing whether one path covers another share the same splitter, so both agree on
 * where a folder name ends. Only the first step_count entries of the step array count, so it is
 * not cleared when a location is refilled. Writer and Reader must keep to the same field order,
 * since the stored record carries no field names.
 */
#include "fileviewer/fvloc.h"

#include "foundation/mem.h"
#include "foundation/wsb.h"

#include <wchar.h>

#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------------------
// Locations.

namespace {

// Components cut at "\" and "/", a leading "\\server" kept as one.
u32 components(const wchar_t* path, const wchar_t** starts, u32* lengths, u32 max)
{
    // The starts point into the caller's string and are not terminated, so they are usable only
    // with their lengths and while that string lives. "\\srv\share\a" gives "\\srv", "share", "a".
    u32 n = 0;
    const wchar_t* p = path;
    if (p[0] == L'\\' && p[1] == L'\\') {
        const wchar_t* s = p;
        p += 2;
        while (*p && *p != L'\\' && *p != L'/') p++;
        starts[n] = s;
        lengths[n++] = (u32)(p - s);
    }
    while (*p && n < max) {
        while (*p == L'\\' || *p == L'/') p++;
        if (!*p) break;
        const wchar_t* s = p;
        while (*p && *p != L'\\' && *p != L'/') p++;
        starts[n] = s;
        lengths[n++] = (u32)(p - s);
    }
    return n;
}

bool is_drive_path(const wchar_t* p)
{
    // "C:" and "C:\a" pass; "C:a" and "C:/a" do not.
    return ((p[0] >= L'A' && p[0] <= L'Z') || (p[0] >= L'a' && p[0] <= L'z')) && p[1] == L':' &&
           (!p[2] || p[2] == L'\\');
}

void strip_slash(wchar_t* p)
{
    // Stops at two characters, so "C:\" becomes "C:", the same form as the first step of a drive
    // route.
    size_t n = wcslen(p);
    while (n > 2 && p[n - 1] == L'\\') p[--n] = 0;
    if (n == 3 && p[1] == L':' && p[2] == L'\\') p[2] = 0;
}

} // namespace

bool fv_path_covers(const wchar_t* outer, const wchar_t* path)
{
    const wchar_t *os[129], *ps[129];
    u32 ol[129], pl[129];
    const u32 on = components(outer, os, ol, 129), pn = components(path, ps, pl, 129);
    // An empty outer path covers nothing.
    if (!on || pn < on) return false;
    // Lengths are compared first, so "C:\a" covers "C:\a\b" but not "C:\ab".
    for (u32 i = 0; i < on; i++)
        if (ol[i] != pl[i] || _wcsnicmp(os[i], ps[i], ol[i])) return false;
    return true;
}

bool fv_location_from_plain_path(FvLocation* out, const wchar_t* path, const wchar_t* home)
{
    const bool unc = path[0] == L'\\' && path[1] == L'\\' && path[2] && path[2] != L'\\';
    if (!is_drive_path(path) && !unc) return false;
    if (wcslen(path) > FV_PATH_MAX) return false;
    // Clears only the fields ahead of the steps; the reference count and scroll positions lie
    // behind them and survive. The cursor lies there too, hence its own reset.
    memset(out, 0, offsetof(FvLocation, steps));
    out->cursor = 0;
    out->kind = FV_KIND_FILESYSTEM_ROOT;
    wsb_copy(out->path, FV_PATH_MAX + 1, path);
    strip_slash(out->path);
    const wchar_t* starts[129];
    u32 lengths[129];
    const u32 n = components(out->path, starts, lengths, 129);
    u32 first = 0;
    if (home && home[0] && fv_path_covers(home, out->path)) {
        const wchar_t* hs[129];
        u32 hl[129];
        // The home step stands for all of home's components, so the loop goes on after them. With
        // home "C:\Users\me", the path "C:\Users\me\Docs" gets two steps: home and the full path.
        first = components(home, hs, hl, 129);
        out->steps[0].kind = FV_KIND_FOLDER;
        wsb_copy(out->steps[0].text, FV_PATH_MAX + 1, home);
        out->step_count = 1;
    }
    for (u32 k = first; k < n; k++) {
        FvLocationStep& s = out->steps[out->step_count++];
        s.kind = FV_KIND_FOLDER;
        // The starts point into out->path, so this is the length of the prefix ending at component
        // k. For "C:\a\b" and k = 1 it is 3 + 1 = 4, giving "C:\a".
        const u32 len = (u32)(starts[k] + lengths[k] - out->path);
        wsb_format(s.text, FV_PATH_MAX + 1, L"%.*s", (int)len, out->path);
    }
    out->cursor = out->step_count;
    return out->step_count > 0;
}

FvLocation* fv_location_new_plain(const wchar_t* path, const wchar_t* home)
{
    FvLocation* loc = fv_location_create(FV_KIND_FILESYSTEM_ROOT);
    // A refused path frees the new location, and the release nulls loc, so null is returned.
    if (loc && !fv_location_from_plain_path(loc, path, home)) fv_location_release(&loc);
    return loc;
}

FvLocation* fv_location_create(u32 kind)
{
    auto* loc = static_cast<FvLocation*>(mem_alloc_zero(sizeof(FvLocation)));
    if (!loc) return nullptr;
    loc->kind = kind;
    loc->refs = 1;
    return loc;
}

FvLocation* fv_location_retain(FvLocation* loc)
{
    if (loc) loc->refs++;
    return loc;
}

void fv_location_release(FvLocation** loc)
{
    FvLocation* l = *loc;
    *loc = nullptr;
    if (!l) return;
    // A record made zeroed without a count (the stored form read into one) is the last reference too.
    if (l->refs > 1) {
        l->refs--;
        return;
    }
    mem_free(l);
}

FvLocation* fv_location_clone(const FvLocation* loc)
{
    if (!loc) return nullptr;
    FvLocation* c = fv_location_create(loc->kind);
    if (!c) return nullptr;
    wsb_copy(c->path, FV_PATH_MAX + 1, loc->path);
    c->step_count = loc->step_count;
    // Copies the used steps only; the rest stay zero from the allocation.
    memcpy(c->steps, loc->steps, sizeof(FvLocationStep) * loc->step_count);
    c->cursor = loc->cursor;
    c->scroll_x = loc->scroll_x;
    c->scroll_y = loc->scroll_y;
    return c;
}

void* fv_location_follow(const FvTreeOps* ops, void* root, u32 root_kind, FvLocation* loc)
{
    if (!root || !loc) return root;
    // Reset before the kind check, so a follow that stops at the root does not keep an earlier
    // cursor.
    loc->cursor = 0;
    if (root_kind != loc->kind || !loc->step_count) return root;
    void* at = root;
    while (loc->cursor < loc->step_count) {
        const FvLocationStep* step = &loc->steps[loc->cursor];
        void* c = ops->first_child(at);
        while (c && _wcsicmp(ops->path(c), step->text)) c = ops->next(c);
        if (!c && ops->adopt) c = ops->adopt(at, step);
        if (!c) break;
        // Marked only once a child is found, so the deepest item reached is not expanded by the
        // walk.
        ops->mark_expanded(at);
        at = c;
        loc->cursor++;
    }
    return at;
}

namespace {

struct Writer {
    u8* out;
    u32 cap, at;
    bool ok = true;
    void u32le(u32 v)
    {
        // A write that does not fit clears ok for good, though a later, shorter one may still
        // land; the result counts only if ok holds at the end.
        if (at + 4 > cap) {
            ok = false;
            return;
        }
        memcpy(out + at, &v, 4);
        at += 4;
    }
    void text(const wchar_t* s)
    {
        const u32 n = (u32)wcslen(s);
        u32le(n);
        if (!n) return;
        // The terminator is stored but not counted: "C:" takes 4 + 6 = 10 bytes, an empty text
        // just the 4 of its length.
        const u32 bytes = (n + 1) * 2;
        if (at + bytes > cap) {
            ok = false;
            return;
        }
        memcpy(out + at, s, bytes);
        at += bytes;
    }
};

struct Reader {
    const u8* data;
    u32 size, at = 0;
    // Short reads give zeros, so a cut record ends as if at its end.
    u32 u32le()
    {
        u32 v = 0;
        if (at + 4 <= size) memcpy(&v, data + at, 4);
        // Moves on even after a short read, so the position can pass the size.
        at += 4;
        return v;
    }
    // The buffer must hold n + 1 characters; callers check n against FV_PATH_MAX first.
    bool text(wchar_t* out, u32 n)
    {
        out[0] = 0;
        if (!n) return true;
        const u32 bytes = (n + 1) * 2;
        if (at + bytes > size) {
            at = size;
            return false;
        }
        memcpy(out, data + at, n * 2);
        out[n] = 0;
        at += bytes;
        return true;
    }
};

bool step_kind_ok(u32 k)
{
    return k == FV_KIND_FOLDER || k == FV_KIND_LIBRARY || k == FV_KIND_LIBRARY_FOLDER || k == FV_KIND_BOOKMARK_FOLDER ||
           k == FV_KIND_BOOKMARK;
}

} // namespace

u32 fv_location_write(const FvLocation* loc, u8* out, u32 capacity)
{
    if (wcslen(loc->path) > FV_PATH_MAX) return 0;
    // A step of kind 0 would read back as the end of the record, and an overlong text would be
    // refused, so neither is written.
    for (u32 i = 0; i < loc->step_count; i++)
        if (wcslen(loc->steps[i].text) > FV_PATH_MAX || !loc->steps[i].kind) return 0;
    Writer w{out, capacity, 0};
    w.u32le(loc->kind);
    w.text(loc->path);
    w.u32le(0); // no item-identifier list: plain routes carry none
    for (u32 i = 0; i < loc->step_count; i++) {
        w.u32le(loc->steps[i].kind);
        w.text(loc->steps[i].text);
    }
    w.u32le(0);
    // On failure the buffer may already hold part of the record.
    return w.ok ? w.at : 0;
}

// A refused record has still overwritten the fields of out.
bool fv_location_read(FvLocation* out, const u8* data, u32 size, u32* used)
{
    Reader r{data, size};
    memset(out, 0, offsetof(FvLocation, steps));
    out->cursor = 0;
    bool ok = true;
    out->kind = r.u32le();
    const u32 n = r.u32le();
    if (n > FV_PATH_MAX) ok = false;
    else if (!r.text(out->path, n)) ok = false;
    strip_slash(out->path);
    const u32 pidl = ok ? r.u32le() : 0;
    if (pidl > 0x8000) ok = false;
    else r.at += pidl; // the item-identifier list is made again from the path
    while (ok) {
        const u32 kind = r.u32le();
        if (!kind) break;
        const u32 len = r.u32le();
        if (len > FV_PATH_MAX || out->step_count >= NEV_COUNTOF(out->steps)) break;
        FvLocationStep& s = out->steps[out->step_count];
        if (!r.text(s.text, len)) break;
        strip_slash(s.text);
        s.kind = kind;
        // Counted only after its text was read whole, so a cut step is left out.
        out->step_count++;
    }
    // The last step must be the location's own path. This also catches a record cut between steps:
    // path "C:\a" with only the step "C:" left is refused.
    if (ok && out->step_count && _wcsicmp(out->steps[out->step_count - 1].text, out->path)) ok = false;
    switch (out->kind) {
    case FV_KIND_FILESYSTEM_ROOT:
    case FV_KIND_DESKTOP_ROOT:
    case FV_KIND_BOOKMARK_ROOT: break;
    case FV_KIND_FOLDER:
    case FV_KIND_LIBRARY:
    case FV_KIND_LIBRARY_FOLDER:
    case FV_KIND_BOOKMARK_FOLDER:
    case FV_KIND_BOOKMARK:
        // Only the root kinds may go without a path.
        if (!out->path[0]) ok = false;
        break;
    default: ok = false;
    }
    for (u32 i = 0; ok && i < out->step_count; i++)
        if (!out->steps[i].text[0] || !step_kind_ok(out->steps[i].kind)) ok = false;
    if (used) *used = r.at > size ? size : r.at;
    out->cursor = out->step_count;
    return ok;
}
