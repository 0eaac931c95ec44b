// Settings files with their "bak" copies: rotation, bounded reads, and the
// end conventions of a settings text.
#include "foundation/setfile.h"

#include "foundation/err.h"
#include "foundation/file.h"
#include "foundation/fileos.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/propset.h"
#include "foundation/wsb.h"

#include <windows.h>

#include <cstring>
#include <string>

void (*data_file_error_box_hook)(const DataFileErrorInfo* info, ErrorCode code);

// 1 for an existing plain file, 0 for none or a folder.
static bool is_plain_file(const wchar_t* path)
{
    const DWORD a = GetFileAttributesW(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// A settings file marked read-only (copied from a disc, or marked by hand)
// is still ours to replace: its copy in "bak" would otherwise refuse to be
// deleted, and every later save of the folder would fail.
static void clear_read_only(const wchar_t* path)
{
    const DWORD a = GetFileAttributesW(path);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesW(path, a & ~(DWORD)FILE_ATTRIBUTE_READONLY);
}

// Moves a file over another one (or to a free name) by renaming it through
// a handle of its own: one open, one rename and one close, where a delete
// of the other file and a move by path ask the file system twice as often.
static ErrorCode move_over(const wchar_t* from, const wchar_t* to)
{
    wchar_t canonical[FILEPATH_MAX];
    if (ErrorCode e = filepath_canonicalize(canonical, from)) return e;
    const HANDLE h = fileos_create(canonical, DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) {
        const ErrorCode e = GetLastError();
        return e ? e : ERROR_GEN_FAILURE;
    }
    const ErrorCode e = file_rename_handle(h, to, true);
    fileos_close(h);
    // A path whose whole form does not fit is moved by path.
    return e == 161 ? file_move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) : e;
}

ErrorCode settings_file_rotate_backup(const wchar_t* path, const wchar_t* backup_path, bool keep_backup)
{
    if (keep_backup) return 0;
    // A read-only copy would refuse to be replaced (its attributes asked
    // for once: each question is a lookup of the whole path).
    const DWORD a = GetFileAttributesW(backup_path);
    const bool had_backup = a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
    if (had_backup && (a & FILE_ATTRIBUTE_READONLY)) SetFileAttributesW(backup_path, a & ~(DWORD)FILE_ATTRIBUTE_READONLY);
    if (!is_plain_file(path)) {
        // Nothing to rotate: the old copy still goes, as a rotation would
        // have replaced it.
        if (had_backup)
            if (ErrorCode e = file_delete(backup_path)) return err_sys(e);
        return 0;
    }
    // Replaced in one rename: a backup that cannot go (held open by another
    // program) fails the rotation with the file where it was.
    ErrorCode e = move_over(path, backup_path);
    if (e == ERROR_PATH_NOT_FOUND) {
        // A "bak" folder removed by hand would otherwise fail every save of
        // the folder for good: it is made again and the move retried.
        wchar_t folder[FILEPATH_MAX];
        wsb_copy(folder, NEV_COUNTOF(folder), backup_path);
        if (wchar_t* slash = wcsrchr(folder, L'\\')) {
            *slash = 0;
            ErrorCode m = file_make_dirs(folder);
            if (m == 0 || m == 183) e = move_over(path, backup_path);
        }
    }
    return e ? err_sys(e) : 0;
}

ErrorCode settings_file_write(const void* bytes, u32 length, const wchar_t* path, const wchar_t* backup_path,
                              bool keep_backup)
{
    // The new text is written beside the file first and takes its place only
    // when it is complete. Written in place after the rotation, a failing
    // write (a full disk) would leave a broken file, and the next save, which
    // rotates again, would push it over the only good copy in "bak".
    const std::wstring temp = std::wstring(path) + L".new";
    FileObject* f = nullptr;
    ErrorCode e = file_open(&f, 1, FILE_SHARE_READ, CREATE_ALWAYS, 0, temp.c_str());
    if (e) return e;
    e = length ? file_write(f, bytes, length) : 0;
    // On the disk before anything is renamed: after a power loss a rename
    // that reached the disk ahead of the text would leave an empty or cut
    // file in place of both copies. (The renames may then still be undone;
    // the old copy is complete either way.)
    if (!e) e = file_flush(f);
    if (!e) e = settings_file_rotate_backup(path, backup_path, keep_backup);
    ErrorCode m = 0;
    if (!e) {
        if (keep_backup) clear_read_only(path);
        // Renamed through the handle it was written with, before it is
        // closed: a move by path would open it again.
        m = file_rename_handle(f->handle, path, true);
    }
    const ErrorCode c = file_close(&f);
    // A path whose whole form does not fit is moved by path, once closed.
    if (!e && m == 161) m = c ? c : file_move(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!e && m) {
        // The file went to "bak" and the new text could not take its
        // place: the file comes back, so the next save finds it again.
        if (!keep_backup && !is_plain_file(path)) file_move(backup_path, path, MOVEFILE_WRITE_THROUGH);
        e = err_sys(m);
    }
    if (!e) e = c;
    if (e) file_delete(temp.c_str());
    return e;
}

ErrorCode settings_file_read(char* buffer, const wchar_t* path, u32* length)
{
    *length = 0;
    FileObject* f = nullptr;
    if (ErrorCode e = file_open(&f, 0, FILE_SHARE_READ, OPEN_EXISTING, 0, path)) return e;
    // One byte more than allowed is asked for: a file that grows while it is
    // read is refused like one that was too big from the start.
    u32 got = 0, count = 0;
    ErrorCode e = 0;
    while (got <= SETTINGS_FILE_MAX) {
        e = file_read_some(f, buffer + got, SETTINGS_FILE_MAX + 1 - got, &count);
        if (e || !count) break;
        got += count;
    }
    const ErrorCode c = file_close(&f);
    if (!e) e = c;
    if (e) return e;
    if (got > SETTINGS_FILE_MAX) return SETTINGS_ERR_TOO_BIG;
    memset(buffer + got, 0, SETTINGS_FILE_PAD);
    *length = got;
    return 0;
}

static const char eof_line[] = "--EOF--\n";

bool settings_text_append_eof(char* buffer, u32 capacity, u32* position)
{
    const u32 n = sizeof eof_line - 1;
    if (*position + n + 1 > capacity) return false;
    memcpy(buffer + *position, eof_line, n + 1);
    *position += n;
    return true;
}

ErrorCode settings_text_expect_set_end(const char* text, u32* position, u32* line)
{
    if (text[*position] != '.' || text[*position + 1] != '\n') return SETTINGS_ERR_NO_SET_END;
    *position += 2;
    ++*line;
    return 0;
}

ErrorCode settings_text_check_eof(const char* text, u32 position, const wchar_t* path, u32 line)
{
    // Nine bytes: the end line and the zero behind it, so that nothing, not
    // even an empty line, follows it.
    if (memcmp(text + position, eof_line, sizeof eof_line) == 0) return 0;
    err_inv(L"%s(%d) : End of settings section is incorrect.", path ? path : L"", (int)line);
    return ERR_SETTINGS_EOS;
}

ErrorCode settings_text_check_zeros(const char* text, u32 length, const wchar_t* path)
{
    const char* zero = (const char*)memchr(text, 0, length);
    if (!zero) return 0;
    u32 line = 1;
    for (const char* p = text; p < zero; p++) line += *p == '\n';
    return settings_text_syntax_error(path, line);
}

ErrorCode settings_text_syntax_error(const wchar_t* path, u32 line)
{
    err_inv(L"%s(%d) : Syntax error.", path ? path : L"", (int)line);
    return ERR_SETTINGS_SYNTAX;
}

ErrorCode settings_text_read_set(const char* text, u32* position, u32* line, const wchar_t* path,
                                 PropertySet** out)
{
    PropertySet* set = propset_create();
    if (!set) return ERR_NOMEM;
    ErrorCode e;
    while ((e = propset_read_line(set, text, position)) == 0) ++*line;
    if (e == PROPSET_NO_MORE && settings_text_expect_set_end(text, position, line) == 0) {
        *out = set;
        return 0;
    }
    propset_free(&set);
    return e == ERR_NOMEM ? e : settings_text_syntax_error(path, *line + 1);
}

namespace {

void skip_blanks(const char* text, u32* p)
{
    while (text[*p] == ' ' || text[*p] == '\t') ++*p;
}

bool read_decimal(const char* text, u32* p, u32* value)
{
    skip_blanks(text, p);
    if (text[*p] < '0' || text[*p] > '9') return false;
    u64 v = 0;
    while (text[*p] >= '0' && text[*p] <= '9') {
        v = v * 10 + (u64)(text[(*p)++] - '0');
        if (v > 0xFFFFFFFFull) v = 0xFFFFFFFFull;
    }
    *value = (u32)v;
    return true;
}

// Steps over LF, CR LF or CR; false when none stands at the position.
bool line_break(const char* text, u32* p)
{
    if (text[*p] == '\r') {
        ++*p;
        if (text[*p] == '\n') ++*p;
        return true;
    }
    if (text[*p] != '\n') return false;
    ++*p;
    return true;
}

} // namespace

ErrorCode settings_text_read_pairs(const char* text, u32* position, u32* line, const wchar_t* path,
                                   void (*pair)(void* user, u32 first, u32 second), void* user)
{
    for (;;) {
        u32 p = *position;
        if (text[p] == '.') {
            p++;
            if (line_break(text, &p)) {
                *position = p;
                ++*line;
                return 0;
            }
            return settings_text_syntax_error(path, *line + 1);
        }
        u32 first = 0, second = 0;
        if (!read_decimal(text, &p, &first)) return settings_text_syntax_error(path, *line + 1);
        skip_blanks(text, &p);
        if (text[p] != '=') return settings_text_syntax_error(path, *line + 1);
        p++;
        if (!read_decimal(text, &p, &second)) return settings_text_syntax_error(path, *line + 1);
        skip_blanks(text, &p);
        if (!line_break(text, &p)) return settings_text_syntax_error(path, *line + 1);
        *position = p;
        ++*line;
        pair(user, first, second);
    }
}

bool settings_code_is_recoverable(ErrorCode code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERR_SETTINGS_SYNTAX || code == ERR_SETTINGS_EOS;
}

void data_file_error_report(const DataFileErrorInfo* info, ErrorCode code)
{
    if (data_file_error_box_hook) {
        data_file_error_box_hook(info, code);
        return;
    }
    if (!info->backup_tried && !code) return;
    err_log_printf(L"Data file %s\\%s: backup tried %d, code 0x%08X\r\n", info->folder, info->name,
                   (int)info->backup_tried, code);
}
