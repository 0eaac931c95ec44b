// Locations: a route from a tree root down to a folder (one step per tree
// level), with the folder's path, the file list's scroll position there and
// the walk cursor of the last follow; reference counted, so that a listing
// in flight can tell whether the viewer has moved on since it was asked for.
// Also the stored form of a location and component-wise path covering.
#pragma once

#include "fileviewer/fvmodel.h"

struct FvLocationStep {
    u32 kind;
    wchar_t text[FV_PATH_MAX + 1];
};
struct FvLocation {
    // The stored part (what a read fills).
    u32 kind;
    wchar_t path[FV_PATH_MAX + 1];
    u32 step_count;
    FvLocationStep steps[129];
    // Kept while the program runs.
    u32 refs;
    u32 cursor; // the first step a follow did not find; step_count when all were found
    i64 scroll_x, scroll_y;
};

// A location of the kind with one reference; null when memory runs out.
FvLocation* fv_location_create(u32 kind);
FvLocation* fv_location_retain(FvLocation* loc);
// Drops a reference and frees the location at the last; clears the pointer.
void fv_location_release(FvLocation** loc);
// A copy (kind, path, scroll positions, steps) with one reference, or null.
FvLocation* fv_location_clone(const FvLocation* loc);

// A plain route: the drive, then the path's cumulative prefixes, each a
// folder step; false when the path is neither a drive nor a UNC path. With
// `home` (no trailing backslash) and a path inside it, the home folder is the
// first step. The reference count and scroll positions stay as they were.
bool fv_location_from_plain_path(FvLocation* out, const wchar_t* path, const wchar_t* home);
// The same as a new location of kind 1 with one reference, or null.
FvLocation* fv_location_new_plain(const wchar_t* path, const wchar_t* home);

// How a follow walks a tree of the caller's records.
struct FvTreeOps {
    void* (*first_child)(void* item); // lists the item's children first when it has not been
    void* (*next)(void* item);
    const wchar_t* (*path)(void* item);
    void (*mark_expanded)(void* item);
    // A child for a step the listing left out (a hidden folder that exists),
    // or null; may itself be null.
    void* (*adopt)(void* parent, const FvLocationStep* step);
};
// Walks the steps down from the root, matching children by path without
// regard to case; each found step marks its parent expanded and moves the
// cursor on. The deepest item found; the root when the root's kind differs
// from the location's or the location has no steps.
void* fv_location_follow(const FvTreeOps* ops, void* root, u32 root_kind, FvLocation* loc);

// The stored record; the bytes written, 0 when the location is over the
// format's limits or does not fit.
u32 fv_location_write(const FvLocation* loc, u8* out, u32 capacity);
// False for a refused record; *used is the bytes read. The reference count
// and scroll positions stay as they were.
bool fv_location_read(FvLocation* out, const u8* data, u32 size, u32* used);

// Component-wise: whether `outer` covers `path`, ignoring case.
bool fv_path_covers(const wchar_t* outer, const wchar_t* path);
