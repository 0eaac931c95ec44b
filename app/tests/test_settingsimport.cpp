// The import of earlier settings: the first generation's registry options
// (loaded with the system's registry editor from .reg fixtures), its users'
// palettes and scratch pads from a container made here, the earlier
// settings folder's archive and swatches, and what fails the start.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/appinit.h"
#include "app/materials.h"
#include "app/settings.h"
#include "app/settingsimport.h"
#include "app/tests/program_fixture.h"
#include "fileio/spad.h"
#include "fileio/swatch.h"
#include "foundation/fileos.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/vfs.h"

namespace {

bool exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::vector<std::wstring> files_in(const std::wstring& folder)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((folder + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return out;
    do
        if (wcscmp(d.cFileName, L".") && wcscmp(d.cFileName, L"..")) out.push_back(d.cFileName);
    while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
}

// Loads a .reg file with the registry editor of this prefix (as `wine
// regedit /s` does); true when it ran and ended with 0.
bool regedit_load(const std::wstring& reg_file)
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(windows) + L"\\regedit.exe\" /s \"" + reg_file + L"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    const bool done = WaitForSingleObject(pi.hProcess, 30000) == WAIT_OBJECT_0;
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return done && code == 0;
}

class SettingsImport : public ::testing::Test {
protected:
    ScratchDir dir;
    ErrLogScratch log;
    std::wstring settings, swatches, pads;
    void SetUp() override
    {
        program_framework_start(dir.path());
        if (HasFatalFailure()) return;
        settings = dir.path() + L"\\settings";
        swatches = settings + L"\\swatch";
        pads = settings + L"\\scratchpad";
        for (const std::wstring& f : {settings, swatches, pads}) ASSERT_TRUE(CreateDirectoryW(f.c_str(), nullptr));
        wcscpy(user_folders[UF_SETTINGS], settings.c_str());
        wcscpy(user_folders[UF_SWATCH], swatches.c_str());
        wcscpy(user_folders[UF_SCRATCHPAD], pads.c_str());
        material_import = {};
        RegDeleteTreeW(HKEY_CURRENT_USER, V1_REGISTRY_KEY);
    }
    void TearDown() override
    {
        settings_import_close();
        material_import = {};
        RegDeleteTreeW(HKEY_CURRENT_USER, V1_REGISTRY_KEY);
        for (u32 f : {UF_SETTINGS, UF_SWATCH, UF_SCRATCHPAD}) user_folders[f][0] = 0;
        swatch_set_folder(L"");
        spad_set_folder(L"");
        program_framework_stop();
    }
    void load_reg(const std::string& values)
    {
        const std::wstring path = dir.file(L"v1.reg");
        const std::string text = "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\BRANTOVE Software Development\\Nev]\r\n" +
                                 values + "\r\n";
        write_whole_file(path, std::vector<u8>(text.begin(), text.end()));
        ASSERT_TRUE(regedit_load(path));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, V1_REGISTRY_KEY, 0, KEY_READ, &k), 0) << "the key was loaded";
        RegCloseKey(k);
    }
    // A first-generation container at path with the records given.
    void make_container(const std::wstring& path, const std::vector<std::pair<std::string, std::vector<u8>>>& records)
    {
        VfsContainer* c = nullptr;
        ASSERT_EQ(vfs_open(&c, CREATE_NEW, 0, VFS_WRITABLE, 4, 128, path.c_str()), 0u);
        for (const auto& r : records) {
            for (size_t at = r.first.find('/', 1); at != std::string::npos; at = r.first.find('/', at + 1))
                vfs_mkdir(c, r.first.substr(0, at).c_str());
            Fcb* f = nullptr;
            ASSERT_EQ(vfs_file_open(c, &f, CREATE_ALWAYS, 1, r.first.c_str()), 0u) << r.first;
            if (!r.second.empty()) {
                ASSERT_EQ(vfs_file_write(f, r.second.data(), (i32)r.second.size()), 0u);
            }
            ASSERT_EQ(vfs_file_close(&f), 0u);
        }
        ASSERT_EQ(vfs_close(&c), 0u);
    }
    // The same, under the file name given in the scratch folder, opened for
    // reading; null when it could not be made or opened.
    VfsContainer* open_made(const wchar_t* name, const std::vector<std::pair<std::string, std::vector<u8>>>& records)
    {
        const std::wstring path = dir.file(name);
        make_container(path, records);
        VfsContainer* c = nullptr;
        if (HasFatalFailure() || vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str())) return nullptr;
        return c;
    }
};

std::vector<u8> palette_bytes(const std::vector<std::pair<u32, u32>>& used)
{
    std::vector<u32> colours(1024, 0);
    for (const auto& u : used) colours[u.first] = u.second;
    std::vector<u8> out(4096);
    memcpy(out.data(), colours.data(), 4096);
    return out;
}

// A first-generation scratch pad record: the header, the size fields, the
// tile map and the stored tiles (each 32 x 32 pixels of blue, green, red,
// alpha bytes).
std::vector<u8> spad_record(u32 width, u32 height, const std::vector<u8>& map, const std::vector<std::vector<u8>>& tiles,
                            u32 version = 1)
{
    std::vector<u8> out;
    auto u32s = [&](u32 v) { out.insert(out.end(), (u8*)&v, (u8*)&v + 4); };
    for (u32 v : {0x31415926u, 0u, 0u, version}) u32s(v);
    for (u32 v : {7u, 8u, 9u, 10u, width, height}) u32s(v);
    out.push_back(1);
    out.push_back(2);
    out.insert(out.end(), map.begin(), map.end());
    for (const auto& t : tiles) out.insert(out.end(), t.begin(), t.end());
    return out;
}

// The registry key without values gives the table's defaults; values given
// replace theirs, the colour picker source shifted down by one (never below 0).
TEST_F(SettingsImport, RegistryOptionsReadWithTheirDefaults)
{
    struct Case {
        const char* values;
        u8 syrmode;
        i32 tstime;
    };
    const Case cases[] = {
        {"", 0, 250},
        {"\"ColorPickerSource\"=dword:00000000", 0, 250},
        {"\"ColorPickerSource\"=dword:00000003\r\n\"ToolShiftAcceptTime\"=dword:000001f4", 2, 500},
        {"\"ColorPickerSource\"=dword:00000102", 1, 250}, // the low byte counts
        // Values of another type or size are not taken.
        {"\"ColorPickerSource\"=\"3\"\r\n\"ToolShiftAcceptTime\"=hex:f4,01", 0, 250},
        {"\"ColorPickerSource\"=hex(b):03,00,00,00,00,00,00,00\r\n\"ToolShiftAcceptTime\"=hex:f4,01,00,00,00", 0, 250},
        // Huge and negative values are taken as they are (the settings'
        // clamps and their users bound them, as for a settings file).
        {"\"ColorPickerSource\"=dword:ffffffff\r\n\"ToolShiftAcceptTime\"=dword:ffffffff", 254, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values);
        RegDeleteTreeW(HKEY_CURRENT_USER, V1_REGISTRY_KEY);
        load_reg(c.values);
        AppSettings s;
        memset(&s, 0x5A, sizeof s);
        v1_registry_options_read(&s);
        EXPECT_EQ(s.syrmode, c.syrmode);
        EXPECT_EQ(s.tstime, c.tstime);
        EXPECT_EQ(s.tsenablef, 1);
        EXPECT_EQ(s.forcetsf, 1);
        EXPECT_EQ(s.igvkftime, 300);
        EXPECT_EQ(s.v1minprs, 0);
        EXPECT_EQ(s.tabflt, 4);
        EXPECT_EQ(s.v1relmodef, 0);
        EXPECT_EQ(s.v1relspeed, 100);
        EXPECT_EQ(s.marqdist, 16);
        EXPECT_EQ(s.zoomdist, 16);
        EXPECT_EQ(s.selmovf, 0);
    }
    // Every value set.
    RegDeleteTreeW(HKEY_CURRENT_USER, V1_REGISTRY_KEY);
    load_reg("\"EnableToolShift\"=dword:00000000\r\n\"ForceToolShift\"=dword:00000000\r\n"
             "\"MoveLayerBlockTime\"=dword:00000064\r\n\"MinPressure\"=dword:00000005\r\n"
             "\"StrokeFilter\"=dword:00000008\r\n\"TabletCursorMode\"=dword:00000001\r\n"
             "\"TabletCursorSpeed\"=dword:00000032\r\n\"ToolDragCount\"=dword:00000003\r\n"
             "\"ViewDragCount\"=dword:00000004\r\n\"LayerAutoSelect\"=dword:00000001");
    AppSettings s;
    memset(&s, 0x5A, sizeof s);
    v1_registry_options_read(&s);
    EXPECT_EQ(s.tsenablef, 0);
    EXPECT_EQ(s.forcetsf, 0);
    EXPECT_EQ(s.igvkftime, 100);
    EXPECT_EQ(s.v1minprs, 5);
    EXPECT_EQ(s.tabflt, 8);
    EXPECT_EQ(s.v1relmodef, 1);
    EXPECT_EQ(s.v1relspeed, 50);
    EXPECT_EQ(s.marqdist, 3);
    EXPECT_EQ(s.zoomdist, 4);
    EXPECT_EQ(s.selmovf, 1);
}

TEST(PaletteCells, RowsOfTwentyFourUpToTheLastUsedColourWithASpareRow)
{
    struct Case {
        i32 last_used; // -1: none
        i32 cells;
    };
    const Case cases[] = {{-1, 72}, {0, 72}, {47, 72}, {48, 96}, {100, 144}, {1006, 1032}, {1007, 1032},
                          {1020, 1032}, {1023, 1032}};
    for (const Case& c : cases) {
        std::vector<u32> colours(1024, 0x00FFFFFF); // all below the in-use mark
        if (c.last_used >= 0) colours[c.last_used] = 0x01000000;
        EXPECT_EQ(swatch_palette_capacity(colours.data()), c.cells) << c.last_used;
    }
}

// Imported through the first generation's container and read back from the
// swatch file: rows of 24 cells up to the last used colour, one spare row
// while below 43 rows, at least 72; each colour in its own cell and every
// other cell empty. A palette using colour 1020 fills 43 rows: no spare row,
// the eight cells past the palette's 1024 colours empty.
TEST_F(SettingsImport, ImportedPalettesReadBackWithTheirRowsOfTwentyFour)
{
    struct Case {
        const char* user;
        std::vector<std::pair<u32, u32>> used; // index, first-generation colour (blue, green, red, flag bytes)
        i32 cells;
    };
    const Case cases[] = {
        {"wide", {{0, 0xFF0A0B0C}, {511, 0x01FFFFFF}, {1019, 0x80102030}, {1020, 0xFFABCDEF}}, 1032},
        {"hundred", {{7, 0x01000000}, {100, 0xFF405060}}, 144},
        {"first", {{0, 0xFFFFFFFF}}, 72},
    };
    const std::wstring v1 = dir.path() + L"\\v1";
    ASSERT_TRUE(CreateDirectoryW(v1.c_str(), nullptr));
    std::vector<std::pair<std::string, std::vector<u8>>> records;
    for (const Case& c : cases) records.push_back({std::string("/users/") + c.user + "/palette", palette_bytes(c.used)});
    make_container(v1 + L"\\nev.vmq", records);
    if (HasFatalFailure()) return;
    material_import.choice = 1;
    wcscpy(material_import.v1_folder, v1.c_str());
    ASSERT_EQ(settings_import_run(), 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::wstring user(c.user, c.user + strlen(c.user));
        SwatchSet* set = swatch_set_create(72, 0);
        ASSERT_EQ(swatch_read(set, (swatches + L"\\" + user + L".nevswat").c_str()), 0u);
        EXPECT_EQ(set->mode, 0);
        EXPECT_EQ(set->capacity, c.cells);
        for (i32 i = 0; i < set->capacity; i++) {
            const auto u = std::find_if(c.used.begin(), c.used.end(), [&](const auto& p) { return (i32)p.first == i; });
            if (u == c.used.end()) {
                EXPECT_EQ(set->slots[i], nullptr) << i;
                continue;
            }
            if (!set->slots[i]) {
                ADD_FAILURE() << "colour " << i << " is missing";
                continue;
            }
            EXPECT_EQ(set->slots[i]->kind, 1) << i;
            EXPECT_EQ(set->slots[i]->c0, (u->second & 0xFF) * 257) << i;
            EXPECT_EQ(set->slots[i]->c1, (u->second >> 8 & 0xFF) * 257) << i;
            EXPECT_EQ(set->slots[i]->c2, (u->second >> 16 & 0xFF) * 257) << i;
            EXPECT_EQ(set->slots[i]->c3, 0) << i;
        }
        swatch_set_free(&set);
    }
}

// Each user of the container gets the swatch file and the scratch pad file
// of its name; a user without records or with broken ones gets nothing, and
// the others are not held up.
TEST_F(SettingsImport, UsersPalettesAndScratchPadsBecomeFilesOfTheirNames)
{
    std::vector<u8> tile(8192, 0);
    const u8 px0[4] = {100, 200, 255, 255}; // blue, green, red, alpha: opaque
    const u8 px1[4] = {200, 0, 128, 128};   // half transparent
    memcpy(&tile[0], px0, 4);
    memcpy(&tile[4], px1, 4);
    const std::wstring v1 = dir.path() + L"\\v1";
    ASSERT_TRUE(CreateDirectoryW(v1.c_str(), nullptr));
    make_container(v1 + L"\\nev.vmq",
                   {{"/users/anna/palette", palette_bytes({{0, 0xFF102030}, {100, 0x01FFFFFF}, {50, 0x00ABCDEF}})},
                    {"/users/anna/spad", spad_record(64, 40, {1, 0}, {tile})},
                    {"/users/bob/palette", {1, 2, 3}}, // short: colour 0 only (not used)
                    {"/users/bob/spad", spad_record(64, 32, {1, 1}, {tile})}, // the second tile is missing
                    {"/users/cy/spad", spad_record(64, 31, {}, {})},
                    {"/users/dee/spad", spad_record(0x7FFFFFE0, 0x7FFFFFE0, {}, {})},
                    {"/users/eve/spad", spad_record(64, 32, {0, 0}, {}, 2)}});
    if (HasFatalFailure()) return;
    material_import.choice = 1;
    wcscpy(material_import.v1_folder, v1.c_str());
    ASSERT_EQ(settings_import_run(), 0);

    SwatchSet* set = swatch_set_create(72, 0);
    ASSERT_EQ(swatch_read(set, (swatches + L"\\anna.nevswat").c_str()), 0u);
    EXPECT_EQ(set->capacity, 144);
    ASSERT_NE(set->slots[0], nullptr);
    EXPECT_EQ(set->slots[0]->c0, 0x30 * 257);
    EXPECT_EQ(set->slots[0]->c2, 0x10 * 257);
    ASSERT_NE(set->slots[100], nullptr);
    EXPECT_EQ(set->slots[100]->c1, 0xFFFF);
    EXPECT_EQ(set->slots[50], nullptr);
    ASSERT_EQ(swatch_read(set, (swatches + L"\\bob.nevswat").c_str()), 0u);
    EXPECT_EQ(set->capacity, 72);
    for (i32 i = 0; i < set->capacity; i++) EXPECT_EQ(set->slots[i], nullptr);
    swatch_set_free(&set);

    // anna: two tiles across, one down (40 pixels high); the first stored.
    // Opaque: alpha 0x4000, each channel (c x 4218655) >> 16 cut to it; half
    // transparent: alpha (128 x 4218655) >> 16 = 8239 and the channels cut to it.
    std::vector<u64> want(64 * 32, 0);
    want[0] = 0x4000ull << 48 | 0x4000ull << 32 | 12874ull << 16 | 6437ull;
    want[1] = 8239ull << 48 | 8239ull << 32 | 0ull << 16 | 8239ull;
    const std::wstring expected = dir.file(L"expected.nevspad");
    ASSERT_EQ(spad_create_from_image(want.data(), 64, 2, 1, expected.c_str()), 0u);
    EXPECT_EQ(read_whole_file(pads + L"\\anna.nevspad"), read_whole_file(expected));
    // cy: lower than one tile row: an empty picture.
    std::vector<u64> empty(64 * 32, 0);
    ASSERT_EQ(spad_create_from_image(empty.data(), 64, 2, 1, expected.c_str()), 0u);
    EXPECT_EQ(read_whole_file(pads + L"\\cy.nevspad"), read_whole_file(expected));
    // bob's tiles end early, dee's size is refused before anything is
    // allocated for it, eve's record is of another version.
    for (const wchar_t* n : {L"bob", L"dee", L"eve"}) EXPECT_FALSE(exists(pads + L"\\" + n + L".nevspad")) << n;
    EXPECT_EQ(files_in(swatches), (std::vector<std::wstring>{L"anna.nevswat", L"bob.nevswat"}));
    EXPECT_EQ(files_in(settings), (std::vector<std::wstring>{L"scratchpad", L"swatch"}));
    // The source stays open until the settings are saved.
    EXPECT_NE(settings_import_source, nullptr);
    EXPECT_EQ(settings_save_hooks.import_close, &settings_import_close);
    settings_import_close();
    EXPECT_EQ(settings_import_source, nullptr);
    EXPECT_EQ(settings_save_hooks.import_close, nullptr);
}

TEST_F(SettingsImport, TheSizeBoundsOfAFirstGenerationScratchPad)
{
    const std::wstring path = dir.file(L"c.vmq");
    struct Case {
        u32 width, height;
        bool taken;
    };
    // The largest side passes; a larger side or area does not.
    const Case cases[] = {{V1_SPAD_SIDE_MAX, 32, true},
                          {V1_SPAD_SIDE_MAX + 32, 32, false},
                          {32, V1_SPAD_SIDE_MAX + 32, false},
                          {V1_SPAD_SIDE_MAX, V1_SPAD_PIXELS_MAX / V1_SPAD_SIDE_MAX + 1, false},
                          {0xFFFFFFFFu, 0xFFFFFFFFu, false}};
    std::vector<std::pair<std::string, std::vector<u8>>> records;
    for (size_t i = 0; i < NEV_COUNTOF(cases); i++) {
        const u64 map = cases[i].taken ? (u64)(cases[i].width / 32) * (cases[i].height / 32) : 0;
        records.push_back({"/users/u" + std::to_string(i) + "/spad",
                           spad_record(cases[i].width, cases[i].height, std::vector<u8>((size_t)map, 0), {})});
    }
    make_container(path, records);
    if (HasFatalFailure()) return;
    VfsContainer* c = nullptr;
    ASSERT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, path.c_str()), 0u);
    spad_set_folder(pads.c_str());
    for (size_t i = 0; i < NEV_COUNTOF(cases); i++) {
        SCOPED_TRACE(i);
        const std::wstring user = L"u" + std::to_wstring(i);
        const ErrorCode e = v1_scratchpad_import(c, ("/users/u" + std::to_string(i) + "/spad").c_str(), user.c_str());
        EXPECT_EQ(e == 0, cases[i].taken) << e;
        EXPECT_EQ(exists(pads + L"\\" + user + L".nevspad"), cases[i].taken);
    }
    vfs_close(&c);
}

// A write that fails skips that file only.
TEST_F(SettingsImport, AFailedWriteSkipsOnlyItsFile)
{
    const std::wstring v1 = dir.path() + L"\\v1";
    ASSERT_TRUE(CreateDirectoryW(v1.c_str(), nullptr));
    make_container(v1 + L"\\nev.vmq", {{"/users/anna/palette", palette_bytes({{3, 0xFF000000}})},
                                       {"/users/anna/spad", spad_record(32, 32, {0}, {})},
                                       {"/users/bob/palette", palette_bytes({{3, 0xFF000000}})}});
    if (HasFatalFailure()) return;
    material_import.choice = 1;
    wcscpy(material_import.v1_folder, v1.c_str());
    const std::wstring made[] = {swatches + L"\\anna.nevswat", pads + L"\\anna.nevspad", swatches + L"\\bob.nevswat"};
    // Each write of each file fails in turn (the first and a later one).
    for (const wchar_t* failing : {L"anna.nevswat", L"anna.nevspad"})
        for (u32 nth : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << failing << " write " << nth);
            for (const std::wstring& f : made) DeleteFileW(f.c_str());
            FileOsFault fault = {};
            fault.kind = FILEOS_FAULT_FAIL;
            fault.nth_write = nth;
            fault.error = ERROR_DISK_FULL;
            fault.path_filter = failing;
            fileos_fault_arm(&fault);
            const int r = settings_import_run();
            const u32 writes = fileos_fault_writes();
            const int acted = fileos_fault_triggered();
            fileos_fault_disarm();
            EXPECT_EQ(r, 0);
            if (nth > writes) continue; // the file takes fewer writes
            EXPECT_EQ(acted, 1);
            for (const std::wstring& f : made) {
                const bool is_failing = f.find(failing) != std::wstring::npos;
                // No half file is left to be listed and fail at its load.
                EXPECT_EQ(exists(f), !is_failing) << std::string(f.begin(), f.end());
            }
        }
}

// Only the opening of the chosen source fails the start: a missing
// first-generation container is no error (its registry options are still
// read), one that is not a container is.
TEST_F(SettingsImport, TheChosenSourceMustOpen)
{
    const std::wstring v1 = dir.path() + L"\\v1";
    ASSERT_TRUE(CreateDirectoryW(v1.c_str(), nullptr));
    load_reg("\"ToolShiftAcceptTime\"=dword:00000064");
    material_import.choice = 1;
    material_import.ver1_like = 1;
    wcscpy(material_import.v1_folder, v1.c_str());
    app_settings.tstime = 1;
    app_settings.invwheelf = 0;
    EXPECT_EQ(settings_import_run(), 0);
    EXPECT_EQ(app_settings.tstime, 100) << "the registry value over the preset";
    EXPECT_EQ(app_settings.invwheelf, 1) << "the first-generation behaviour preset";
    EXPECT_EQ(settings_import_source, nullptr);

    write_whole_file(v1 + L"\\nev.vmq", std::vector<u8>(4096, 0x41));
    EXPECT_EQ(settings_import_run(), -1);
    EXPECT_EQ(settings_import_source, nullptr);
    // An earlier settings folder without its archive.
    material_import.choice = 2;
    wcscpy(material_import.settings_folder, (dir.path() + L"\\none").c_str());
    EXPECT_EQ(settings_import_run(), -1);
}

// The source stays open until the settings are saved; a second run before
// that closes the first run's source before it opens its own, so the first
// archive is not held to the end of the process.
TEST_F(SettingsImport, ASecondRunClosesTheSourceTheFirstLeftOpen)
{
    std::wstring archive[2];
    for (int i = 0; i < 2; i++) {
        const std::wstring v1 = dir.path() + (i ? L"\\v1b" : L"\\v1a");
        ASSERT_TRUE(CreateDirectoryW(v1.c_str(), nullptr));
        archive[i] = v1 + L"\\nev.vmq";
        make_container(archive[i], {{"/users/anna/palette", palette_bytes({{0, 0xFF102030}})}});
        if (HasFatalFailure()) return;
    }
    material_import.choice = 1;
    wcscpy(material_import.v1_folder, (dir.path() + L"\\v1a").c_str());
    ASSERT_EQ(settings_import_run(), 0);
    ASSERT_NE(settings_import_source, nullptr);
    // An open source holds its archive: it cannot be deleted meanwhile.
    EXPECT_FALSE(DeleteFileW(archive[0].c_str()));

    wcscpy(material_import.v1_folder, (dir.path() + L"\\v1b").c_str());
    ASSERT_EQ(settings_import_run(), 0);
    EXPECT_NE(settings_import_source, nullptr);
    EXPECT_TRUE(DeleteFileW(archive[0].c_str())) << "the first source was left open";
    EXPECT_FALSE(DeleteFileW(archive[1].c_str())) << "the second source is the open one";
    settings_import_close();
    EXPECT_TRUE(DeleteFileW(archive[1].c_str()));
}

// The earlier settings folder: its archive is copied over the new one and
// its swatches become the file of the remembered set; a swatch text longer
// than a settings file may be is ignored.
TEST_F(SettingsImport, AnEarlierSettingsFolderIsTakenOverWithItsSwatches)
{
    const std::wstring old = dir.path() + L"\\old";
    ASSERT_TRUE(CreateDirectoryW(old.c_str(), nullptr));
    std::vector<u8> record(8);
    const i32 head[2] = {1, 12}; // layout type (the cell size), value (the scroll)
    memcpy(record.data(), head, 8);
    const u16 words[] = {2, 0x8000 | 4, 0, 10, 20, 30, 40, 0};
    record.insert(record.end(), (const u8*)words, (const u8*)words + sizeof words);
    make_container(old + L"\\settings2.vmq", {{"/swatches/1", record}, {"/nev", {'x'}}});
    if (HasFatalFailure()) return;
    material_import.choice = 2;
    wcscpy(material_import.settings_folder, old.c_str());
    wcscpy(app_settings.swatname, L"Mine");
    ASSERT_EQ(settings_import_run(), 0);
    EXPECT_NE(settings_import_source, nullptr);
    settings_import_close();
    EXPECT_EQ(read_whole_file(settings + L"\\settings2.vmq"), read_whole_file(old + L"\\settings2.vmq"));
    SwatchSet* set = swatch_set_create(72, 0);
    ASSERT_EQ(swatch_read(set, (swatches + L"\\Mine.nevswat").c_str()), 0u);
    EXPECT_EQ(set->mode, 1);
    ASSERT_NE(set->slots[4], nullptr);
    EXPECT_EQ(set->slots[4]->c0, 10);
    swatch_set_free(&set);

    std::vector<u8> long_record(8 + 262128, 0);
    memcpy(long_record.data(), head, 8);
    memcpy(long_record.data() + 8, words, sizeof words);
    const std::wstring old2 = dir.path() + L"\\old2";
    ASSERT_TRUE(CreateDirectoryW(old2.c_str(), nullptr));
    make_container(old2 + L"\\settings2.vmq", {{"/swatches/1", long_record}});
    if (HasFatalFailure()) return;
    wcscpy(material_import.settings_folder, old2.c_str());
    wcscpy(app_settings.swatname, L"Long");
    ASSERT_EQ(settings_import_run(), 0);
    EXPECT_FALSE(exists(swatches + L"\\Long.nevswat"));
}

} // namespace

namespace {

// The earlier archive is copied through the file layer: a copy that fails
// part way (the disk full) leaves no half archive for the settings to open,
// the start goes on with new settings and the swatches are still taken over.
TEST_F(SettingsImport, AFailedCopyOfTheEarlierArchiveLeavesNoHalfArchive)
{
    const std::wstring old = dir.path() + L"\\old";
    ASSERT_TRUE(CreateDirectoryW(old.c_str(), nullptr));
    std::vector<u8> record(8);
    const i32 head[2] = {0, 0};
    memcpy(record.data(), head, 8);
    const u16 words[] = {2, 0x8000 | 1, 0, 10, 20, 30, 40, 0};
    record.insert(record.end(), (const u8*)words, (const u8*)words + sizeof words);
    make_container(old + L"\\settings2.vmq", {{"/swatches/1", record}, {"/nev", std::vector<u8>(200000, 7)}});
    if (HasFatalFailure()) return;
    material_import.choice = 2;
    wcscpy(material_import.settings_folder, old.c_str());
    wcscpy(app_settings.swatname, L"Kept");
    FileOsFault fault = {};
    fault.kind = FILEOS_FAULT_DISK_FULL;
    fault.byte_budget = 65536 + 100;
    fault.path_filter = L"\\settings\\settings2.vmq";
    fileos_fault_arm(&fault);
    const int r = settings_import_run();
    const int acted = fileos_fault_triggered();
    fileos_fault_disarm();
    EXPECT_EQ(r, 0);
    EXPECT_EQ(acted, 1) << "the copy's writes pass the file layer";
    EXPECT_FALSE(exists(settings + L"\\settings2.vmq"));
    EXPECT_TRUE(exists(swatches + L"\\Kept.nevswat"));
    // The earlier archive itself is untouched.
    settings_import_close();
    VfsContainer* c = nullptr;
    EXPECT_EQ(vfs_open(&c, OPEN_EXISTING, 0, 0, 0, 0, (old + L"\\settings2.vmq").c_str()), 0u);
    if (c) vfs_close(&c);
}

} // namespace

namespace {

// Scratch pad records cut short, empty, of no size or of widths that are
// not whole tiles: a cut record gives no file; the others a picture of the
// whole tiles (at least one), the stored one converted.
TEST_F(SettingsImport, FirstGenerationScratchPadsOfOddShapes)
{
    std::vector<u8> tile(8192, 0);
    const u8 px[4] = {0, 0, 255, 255}; // opaque red
    memcpy(&tile[0], px, 4);
    const std::vector<u8> whole = spad_record(40, 64, {0, 1}, {tile}); // 1 x 2 tiles, the second stored
    struct Case {
        const char* user;
        std::vector<u8> record;
        i32 columns, rows; // 0: no file
        i32 stored_row;    // tile row holding the pixel, -1 none
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, -1},
        {"header", std::vector<u8>(whole.begin(), whole.begin() + 10), 0, 0, -1},
        {"fields", std::vector<u8>(whole.begin(), whole.begin() + 16 + 24 + 1), 0, 0, -1},
        {"map", std::vector<u8>(whole.begin(), whole.begin() + 16 + 26 + 1), 0, 0, -1},
        {"tile", std::vector<u8>(whole.begin(), whole.end() - 1), 0, 0, -1},
        {"zero", spad_record(0, 0, {}, {}), 1, 1, -1},
        {"narrow", spad_record(31, 64, {}, {}), 1, 2, -1},
        {"odd", whole, 1, 2, 1},
    };
    std::vector<std::pair<std::string, std::vector<u8>>> records;
    for (const Case& c : cases) records.push_back({std::string("/users/") + c.user + "/spad", c.record});
    VfsContainer* container = open_made(L"odd.vmq", records);
    ASSERT_NE(container, nullptr);
    spad_set_folder(pads.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::wstring user(c.user, c.user + strlen(c.user));
        const ErrorCode e =
            v1_scratchpad_import(container, (std::string("/users/") + c.user + "/spad").c_str(), user.c_str());
        const std::wstring made = pads + L"\\" + user + L".nevspad";
        if (!c.columns) {
            EXPECT_NE(e, 0u);
            EXPECT_FALSE(exists(made));
            continue;
        }
        EXPECT_EQ(e, 0u);
        std::vector<u64> want((size_t)c.columns * 32 * c.rows * 32, 0);
        if (c.stored_row >= 0) want[(size_t)c.stored_row * 32 * c.columns * 32] = 0x4000ull << 48 | 0x4000ull << 32;
        const std::wstring expected = dir.file(L"want.nevspad");
        ASSERT_EQ(spad_create_from_image(want.data(), c.columns * 32, c.columns, c.rows, expected.c_str()), 0u);
        EXPECT_EQ(read_whole_file(made), read_whole_file(expected));
    }
    vfs_close(&container);
}

} // namespace

namespace {

// Palette records of no bytes, of more than 1024 colours and ending in the
// last colour: what lies beyond the 1024th colour is not read.
TEST_F(SettingsImport, FirstGenerationPalettesOfOddSizes)
{
    std::vector<u8> longer = palette_bytes({{2, 0xFF0000FF}});
    const u32 beyond[2] = {0xFF00FF00, 0xFF00FF00};
    longer.insert(longer.end(), (const u8*)beyond, (const u8*)beyond + sizeof beyond);
    struct Case {
        const char* user;
        std::vector<u8> record;
        i32 cells; // as read back
        i32 used;  // the one used cell, -1 none
    };
    const Case cases[] = {
        {"empty", {}, 72, -1},
        {"longer", longer, 72, 2},
        {"last", palette_bytes({{1023, 0x80010203}}), 1032, 1023},
    };
    std::vector<std::pair<std::string, std::vector<u8>>> records;
    for (const Case& c : cases) records.push_back({std::string("/users/") + c.user + "/palette", c.record});
    VfsContainer* container = open_made(L"pal.vmq", records);
    ASSERT_NE(container, nullptr);
    swatch_set_folder(swatches.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::wstring user(c.user, c.user + strlen(c.user));
        ASSERT_EQ(v1_palette_import(container, (std::string("/users/") + c.user + "/palette").c_str(), user.c_str()),
                  0u);
        SwatchSet* set = swatch_set_create(72, 0);
        ASSERT_EQ(swatch_read(set, (swatches + L"\\" + user + L".nevswat").c_str()), 0u);
        EXPECT_EQ(set->capacity, c.cells);
        for (i32 i = 0; i < set->capacity; i++) EXPECT_EQ(set->slots[i] != nullptr, i == c.used) << i;
        swatch_set_free(&set);
    }
    vfs_close(&container);
}

} // namespace
