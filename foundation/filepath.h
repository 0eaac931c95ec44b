// Paths: UTF-16 texts of at most 259 characters and a terminator, held in
// buffers of 260; names in buffers of 256. Bounded copies, checks, roots,
// components, folder and name parts, and the shorthand of the user's special
// folders (":D", ":L", ":R", ":H").
#pragma once

#include "foundation/base.h"

#define FILEPATH_MAX 260
#define FILEPATH_NAME_MAX 256
#define FILEPATH_COMPONENTS_MAX 129

// Bounded copies; a null source gives an empty text.
void filepath_copy(wchar_t* dest, const wchar_t* src);
void filepath_copy_name(wchar_t* dest, const wchar_t* src);
// 0, or 161 for a bad path or name.
ErrorCode filepath_check(const wchar_t* path);
ErrorCode filepath_check_name(const wchar_t* name);
// True for a name that stays a file of the folder it is put in: not empty,
// not "." or "..", not only dots and spaces, no shorthand, no separator,
// wildcard or control character, and not a device name (CON, NUL, COM1 ...) that the system
// opens whatever extension follows.
bool filepath_is_plain_name(const wchar_t* name);
// The canonical form of a path from outside (PathCanonicalizeW into 260
// characters). A null path or one of 260 characters or more is refused with
// 161 before the system sees it, so an overlong path is never cut into
// another one.
ErrorCode filepath_canonicalize(wchar_t* dest, const wchar_t* path);

// Roots.
int filepath_root_kind(const wchar_t* path);   // 1 drive, 2 UNC, 0 other
bool filepath_is_drive_root(const wchar_t* path);
bool filepath_is_unc(const wchar_t* path);
bool filepath_is_unc_server(const wchar_t* path);
int filepath_root(const wchar_t* path, wchar_t* root);
u32 filepath_drive_type(const wchar_t* path);

// Components: split in place (path is modified); returns the count, at most
// capacity - 1, and ends the array with a null pointer.
int filepath_split_components(wchar_t* path, wchar_t** components, int capacity);
void filepath_join(wchar_t* dest, wchar_t* const* components, int count);
void filepath_join_range(wchar_t* dest, wchar_t* const* components, int first, int end);
void filepath_split(const wchar_t* path, wchar_t* folder, wchar_t* name);
void filepath_folder(const wchar_t* path, wchar_t* folder);
void filepath_name(const wchar_t* path, wchar_t* name);
void filepath_ext(const wchar_t* path, wchar_t* ext);
int filepath_name_offset(const wchar_t* path);
int filepath_prefix_depth(const wchar_t* path, const wchar_t* ancestor);

// Trailing backslashes.
void filepath_add_backslash(wchar_t* path);
void filepath_strip_backslash(wchar_t* path);

// Special folders.
void filepath_contract(const wchar_t* path, wchar_t* out);
int filepath_expand(const wchar_t* path, wchar_t* out);
// The folder behind a shorthand letter (D, L, R, H); false when unknown or
// not obtainable. Tests and the shell layer use it.
bool filepath_special_folder(wchar_t letter, wchar_t* out);

// Links and locality.
ErrorCode filepath_reparse_target(wchar_t* target, wchar_t* print_name, u32* tag, const wchar_t* path);
i32 filepath_is_remote(const wchar_t* path);
