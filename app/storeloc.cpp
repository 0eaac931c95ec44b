// The store location of history data and image thumbnails: "/usrloc" holds
// the location in use and the one the user asked for; a new location is
// created and, when it is new or empty, receives the old "hisdata" and
// "thumbcache" folders; one that cannot be made falls back to the current
// location, then to the default.
#include "app/appinit.h"
#include "app/notice.h"
#include "fileviewer/thumbsvc.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/fs.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"

#include <shellapi.h>

wchar_t store_hisdata_folder[260];
wchar_t store_thumbcache_folder[260];

// The shell's move, all sources in one list.
static int shell_move(const wchar_t* from, const wchar_t* to)
{
    SHFILEOPSTRUCTW op = {};
    op.wFunc = FO_MOVE;
    op.pFrom = from;
    op.pTo = to;
    op.fFlags = FOF_NOCONFIRMMKDIR;
    return SHFileOperationW(&op);
}
StoreMoveFn store_location_move = shell_move;

namespace {

void expand(const wchar_t* path, wchar_t* out)
{
    filepath_expand(path, out);
    filepath_strip_backslash(out);
}

bool is_folder(const wchar_t* path) { return folder_check(path) == 0; }

// True when the folder holds anything besides "." and "..".
bool folder_has_content(const wchar_t* path)
{
    wchar_t pattern[280];
    wsb_format(pattern, NEV_COUNTOF(pattern), L"%s\\*", path);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(pattern, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        if (wcscmp(fd.cFileName, L".") != 0 && wcscmp(fd.cFileName, L"..") != 0) any = true;
    } while (!any && FindNextFileW(h, &fd));
    FindClose(h);
    return any;
}

// Creates the location with its parents (an existing folder is fine). A
// location whose store folders would not fit a path is refused before
// anything is made: cut short, the history root would be the location itself,
// and the history cleanup deletes whatever is old in its root.
ErrorCode location_make(const wchar_t* location)
{
    if (wcslen(location) + wcslen(L"\\thumbcache") >= 260) return ERROR_FILENAME_EXCED_RANGE;
    ErrorCode e = file_make_dirs(location);
    return e == 183 ? 0 : e;
}

// Makes "hisdata" and "thumbcache" in the location and keeps their paths.
int location_use(const wchar_t* location)
{
    if (user_folder_make(store_hisdata_folder, location, L"hisdata", false) != 0) return -1;
    if (user_folder_make(store_thumbcache_folder, location, L"thumbcache", false) != 0) return -1;
    thumb_cache_set_root(store_thumbcache_folder);
    return 0;
}

const wchar_t* text(const wchar_t* key, const wchar_t* english) { return app_text(key, english); }

} // namespace

int store_location_prepare()
{
    usrloc_read();
    wchar_t cur[260], next[260], def[260];
    expand(app_usrloc.curusrloc, cur);
    expand(app_usrloc.newusrloc, next);
    expand(USRLOC_DEFAULT, def);
    const wchar_t* failed = text(L"ErrboxTxt_FailedPath", L"Failed path");
    if (_wcsicmp(next, cur) != 0) {
        ErrorCode e = location_make(next);
        if (e == 0) {
            // Folders to move: those that exist at the old place and are
            // missing at the new one, or whose new copy is empty while the
            // old one is not.
            wchar_t from[2 * 280 + 2];
            u32 used = 0;
            for (const wchar_t* name : {L"hisdata", L"thumbcache"}) {
                wchar_t old_path[280], new_path[280];
                wsb_format(old_path, NEV_COUNTOF(old_path), L"%s\\%s", cur, name);
                wsb_format(new_path, NEV_COUNTOF(new_path), L"%s\\%s", next, name);
                if (!is_folder(old_path)) continue;
                bool move = !is_folder(new_path) || (!folder_has_content(new_path) && folder_has_content(old_path));
                if (!move) continue;
                // An empty target is removed so that the move puts the old folder in its place.
                if (is_folder(new_path)) RemoveDirectoryW(new_path);
                u32 n = (u32)wcslen(old_path) + 1;
                memcpy(from + used, old_path, n * sizeof(wchar_t));
                used += n;
            }
            from[used] = 0;
            if (used) {
                wchar_t message[1024];
                wsb_format(message, NEV_COUNTOF(message), L"%s\n\n%s",
                           text(L"Notice_MovDatDir",
                                L"The store location of history data and image thumbnails are changed to the "
                                L"following path.\nStarts NEV after the stored contents were moved.\n* The change of "
                                L"the store location is not applied for NEVv2 Preview.2017-07-29 or earlier."),
                           next);
                err_message_box(nullptr, message, proc_env.app_title, MB_OK);
                wchar_t to[262];
                wsb_copy(to, 261, next);
                to[wcslen(to) + 1] = 0;
                store_location_move(from, to);
            }
            wsb_copy(app_usrloc.curusrloc, 260, app_usrloc.newusrloc);
            usrloc_write(true);
            return location_use(next);
        }
        error_box_detail(text(L"Error_InitUsrLocUseNew",
                              L"The store location of history data and image thumbnails are changed, but cannot "
                              L"create the store folder into the new location.\nCreate the store folder into the "
                              L"original path."),
                         e, failed, next, text(L"ErrboxTxt_OriginalPath", L"Original path"), cur);
    }
    bool custom = _wcsicmp(cur, def) != 0;
    if (custom) {
        ErrorCode e = location_make(cur);
        if (e == 0) return location_use(cur);
        error_box_detail(text(L"Error_InitUsrLocUseCur",
                              L"Cannot create the store folder for history data and image thumbnails.\nCreate the "
                              L"store folder into the default path."),
                         e, failed, cur, text(L"ErrboxTxt_DefaultPath", L"Default path"), def);
    }
    ErrorCode e = location_make(def);
    if (e != 0) {
        error_box_detail(text(L"Error_InitUsrLocUseDef",
                              L"Cannot create the store folder for history data and image thumbnails."),
                         e, failed, def, nullptr, nullptr);
        return -1;
    }
    if (location_use(def) != 0) return -1;
    if (custom) {
        wsb_copy(app_usrloc.curusrloc, 260, USRLOC_DEFAULT);
        wsb_copy(app_usrloc.newusrloc, 260, USRLOC_DEFAULT);
        usrloc_write(true);
    }
    return 0;
}
