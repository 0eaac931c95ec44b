#include "app/settingsimport.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "app/appinit.h"
#include "app/materials.h"
#include "app/settings.h"
#include "fileio/codebatch.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/err.h"
#include "foundation/filepath.h"
#include "foundation/sys.h"
#include "foundation/vfs.h"
#include "foundation/wsb.h"
#include "ui/importdlg.h"

VfsContainer* settings_import_source = nullptr;

namespace {

// An open record of the import source, closed with its scope.
struct Record {
    Fcb* f = nullptr;
    ~Record()
    {
        if (f) vfs_file_close(&f);
    }
};

// Reads up to n bytes: 0 and the count, or the container's error.
ErrorCode read_some(Fcb* f, void* buffer, u32 n, u32* got)
{
    *got = 0;
    return vfs_file_read_some(f, buffer, (i32)n, got);
}

ErrorCode read_exact(Fcb* f, void* buffer, u32 n) { return vfs_file_read(f, buffer, (i32)n); }

// One first-generation channel byte in the program's 16-bit form.
u16 channel16(u32 v) { return (u16)((v * 4218655u) >> 16); }

} // namespace

int settings_import_choose()
{
    SettingsImportChoice c = {};
    const int r = settings_import_dialog(&c);
    if (r != 1) return r;
    MaterialImport& m = material_import;
    m.choice = c.choice;
    m.ver1_like = c.ver1_like;
    m.v1_mutex = c.v1_mutex;
    wsb_copy(m.v1_folder, NEV_COUNTOF(m.v1_folder), c.v1_folder);
    wsb_copy(m.source_folder, NEV_COUNTOF(m.source_folder), c.v2_folder);
    wsb_copy(m.settings_folder, NEV_COUNTOF(m.settings_folder), c.v2_settings_folder);
    return 1;
}

void settings_import_close()
{
    if (settings_import_source) vfs_close(&settings_import_source);
    if (material_import.v1_mutex) {
        CloseHandle((HANDLE)material_import.v1_mutex);
        material_import.v1_mutex = nullptr;
    }
    if (settings_save_hooks.import_close == settings_import_close) settings_save_hooks.import_close = nullptr;
}

int settings_import_run()
{
    const MaterialImport& m = material_import;
    if (m.choice == 0) return 0;
    AppSettings& s = app_settings;
    if (m.ver1_like) {
        s.tsenablef = 1;
        s.tstime = 250;
        s.igvkftime = 300;
        s.invwheelf = 1;
        s.v1vmrgnf = 1;
        s.v1tabfltf = 1;
    }
    // The imports write into the new user folders.
    swatch_set_folder(user_folders[UF_SWATCH]);
    spad_set_folder(user_folders[UF_SCRATCHPAD]);
    settings_save_hooks.import_close = settings_import_close;
    if (settings_import_source) vfs_close(&settings_import_source); // a second run opens its own
    wchar_t path[MAX_PATH * 2];
    if (m.choice == 1) {
        wsb_format(path, NEV_COUNTOF(path), L"%s\\nev.vmq", m.v1_folder);
        const ErrorCode e = vfs_open(&settings_import_source, OPEN_EXISTING, 0, 0, 0, 0, path);
        if (e && e != ERROR_FILE_NOT_FOUND) {
            err_sys(e);
            settings_import_source = nullptr;
            return -1;
        }
        if (e) settings_import_source = nullptr;
        v1_settings_import();
    } else if (m.choice == 2) {
        wchar_t to[MAX_PATH * 2];
        wsb_format(path, NEV_COUNTOF(path), L"%s\\settings2.vmq", m.settings_folder);
        wsb_format(to, NEV_COUNTOF(to), L"%s\\settings2.vmq", user_folders[UF_SETTINGS]);
        // A failed copy leaves the new folder with new settings (no half
        // archive); the swatches are still taken over below.
        if (ErrorCode e = material_file_copy(path, to)) err_sys(e);
        if (ErrorCode e = vfs_open(&settings_import_source, OPEN_EXISTING, 0, 0, 0, 0, path)) {
            err_sys(e);
            settings_import_source = nullptr;
            return -1;
        }
        v2_swatches_import();
    }
    return 0;
}

void v1_settings_import()
{
    v1_registry_options_read(&app_settings);
    v1_user_data_import();
}

void v1_registry_options_read(AppSettings* s)
{
    auto dword = [](const wchar_t* value, u32 fallback) {
        return sys_reg_read_dword(HKEY_CURRENT_USER, V1_REGISTRY_KEY, value, fallback);
    };
    s->tsenablef = (u8)dword(L"EnableToolShift", 1);
    s->forcetsf = (u8)dword(L"ForceToolShift", 1);
    s->tstime = (i32)dword(L"ToolShiftAcceptTime", 250);
    s->igvkftime = (i32)dword(L"MoveLayerBlockTime", 300);
    const i32 source = (i32)(dword(L"ColorPickerSource", 1) & 0xFF) - 1;
    s->syrmode = (u8)(source < 0 ? 0 : source);
    s->v1minprs = (i32)dword(L"MinPressure", 0);
    s->tabflt = (i32)dword(L"StrokeFilter", 4);
    s->v1relmodef = (u8)dword(L"TabletCursorMode", 0);
    s->v1relspeed = (i32)dword(L"TabletCursorSpeed", 100);
    s->marqdist = (i32)dword(L"ToolDragCount", 16);
    s->zoomdist = (i32)dword(L"ViewDragCount", 16);
    s->selmovf = (u8)dword(L"LayerAutoSelect", 0);
}

void v1_user_data_import()
{
    VfsContainer* c = settings_import_source;
    if (!c) return;
    VfsDir* dir = nullptr;
    if (vfs_dir_open(c, &dir, "/users")) return;
    VfsDirEntry entry;
    while (vfs_dir_next(dir, &entry) == 0) {
        wchar_t user[257];
        const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, entry.name, -1, user, 257);
        // The user name becomes a file name in our folders: one that names
        // another folder (separators, "..", a drive or a stream) or a device
        // is not taken.
        if (n <= 0 || !filepath_is_plain_name(user)) continue;
        char record[VFS_PATH_MAX];
        asb_format(record, sizeof record, "/users/%s/palette", entry.name);
        v1_palette_import(c, record, user);
        asb_format(record, sizeof record, "/users/%s/spad", entry.name);
        v1_scratchpad_import(c, record, user);
    }
    vfs_dir_close(&dir);
}

ErrorCode v1_palette_import(VfsContainer* c, const char* record, const wchar_t* user)
{
    Record r;
    if (ErrorCode e = vfs_file_open(c, &r.f, OPEN_EXISTING, 0, record)) return e;
    std::vector<u32> colours(1024, 0);
    u32 got = 0;
    if (ErrorCode e = read_some(r.f, colours.data(), 4096, &got)) return e;
    return swatch_import_palette(colours.data(), user);
}

ErrorCode v1_scratchpad_import(VfsContainer* c, const char* record, const wchar_t* user)
{
    Record r;
    if (ErrorCode e = vfs_file_open(c, &r.f, OPEN_EXISTING, 0, record)) return e;
    u32 header[4];
    if (ErrorCode e = read_exact(r.f, header, sizeof header)) return e;
    if (header[3] != 1) return ERROR_BAD_FORMAT;
    u32 fields[6];
    for (u32& v : fields)
        if (ErrorCode e = read_exact(r.f, &v, 4)) return e;
    u8 flags[2];
    for (u8& b : flags)
        if (ErrorCode e = read_exact(r.f, &b, 1)) return e;
    const u32 width = fields[4], height = fields[5];
    // The pixels are held whole: a size no scratch pad has is refused before
    // anything is allocated for it.
    if (width > V1_SPAD_SIDE_MAX || height > V1_SPAD_SIDE_MAX || (u64)width * height > V1_SPAD_PIXELS_MAX)
        return ERROR_BAD_FORMAT;
    const u32 across = width / 32, down = height / 32;
    std::vector<u8> stored((size_t)across * down);
    if (!stored.empty())
        if (ErrorCode e = read_exact(r.f, stored.data(), (u32)stored.size())) return e;
    // Lower than one tile row: an empty picture, one row of tiles (at least
    // one tile) wide.
    const u32 columns = across ? across : 1, rows = down ? down : 1;
    const size_t stride = (size_t)columns * 32;
    // Up to hundreds of megabytes, beyond the block classes: pages of their
    // own, zeroed by the system.
    auto* pixels = (u64*)VirtualAlloc(nullptr, sizeof(u64) * stride * rows * 32, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!pixels) return Error_Memory;
    ErrorCode e = 0;
    if (height >= 32) {
        std::vector<u8> tile(8192);
        for (u32 ty = 0; ty < down && !e; ty++)
            for (u32 tx = 0; tx < across && !e; tx++) {
                if (!stored[(size_t)ty * across + tx]) continue;
                if ((e = read_exact(r.f, tile.data(), 8192))) break;
                for (u32 y = 0; y < 32; y++)
                    for (u32 x = 0; x < 32; x++) {
                        const u8* p = &tile[(y * 32 + x) * 4];
                        const u16 a = p[3] == 255 ? 0x4000 : channel16(p[3]);
                        u16 ch[3];
                        for (int k = 0; k < 3; k++) {
                            const u16 v = channel16(p[k]);
                            ch[k] = v < a ? v : a;
                        }
                        pixels[((size_t)ty * 32 + y) * stride + tx * 32 + x] =
                            (u64)a << 48 | (u64)ch[2] << 32 | (u64)ch[1] << 16 | ch[0];
                    }
            }
    }
    if (!e) {
        wchar_t path[MAX_PATH * 2];
        wsb_format(path, NEV_COUNTOF(path), L"%s\\%s.nevspad", spad_folder(), user);
        e = spad_create_from_image(pixels, (i32)stride, (i32)columns, (i32)rows, path);
        if (e) DeleteFileW(path); // no half file to be listed and fail at its load
    }
    VirtualFree(pixels, 0, MEM_RELEASE);
    return e;
}

ErrorCode v2_swatches_import()
{
    VfsContainer* c = settings_import_source;
    if (!c) return 0;
    Record r;
    if (ErrorCode e = vfs_file_open(c, &r.f, OPEN_EXISTING, 0, "/swatches/1")) return e;
    i32 head[2];
    if (ErrorCode e = read_exact(r.f, head, sizeof head)) return e;
    // One byte more than the longest text shows a text that is too long.
    constexpr u32 kTextMax = 262127;
    std::vector<u8> text(kTextMax + 1);
    u32 got = 0;
    if (ErrorCode e = read_some(r.f, text.data(), kTextMax + 1, &got)) return e;
    if (got > kTextMax) return ERROR_FILE_TOO_LARGE;
    return swatch_import_nev1((const u16*)text.data(), got / 2, head[0], head[1], app_settings.swatname);
}
