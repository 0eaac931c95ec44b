// The first-start question about earlier settings, as a person meets it: no
// dialog when no earlier installation is found; with the settings of a
// preview in the documents folder only its choice is open, choosing it
// shows the proposed installation folder, and OK hands over the choice
// (Cancel ends the start).
#include "app/tests/dialog_script.h"

#include "foundation/err.h"
#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"
#include "ui/importdlg.h"

#include <shlobj.h>

namespace {

const wchar_t* const kTitle = L"Marblique NEV Ver.2 - Import Settings from Older Version";

int dialog_with_script(SettingsImportChoice* out, std::vector<std::function<void(HWND)>> steps, bool* all_steps)
{
    const UINT_PTR timer = script_start(kTitle, std::move(steps));
    const int r = settings_import_dialog(out);
    KillTimer(nullptr, timer);
    *all_steps = script.next == script.steps.size();
    return r;
}

// Whether the click of the last step has shown the proposed folder yet: a
// step that reads it runs again (for up to 5 s, then it reads what is there)
// until the dialog has handled the click.
DWORD proposal_asked;
bool proposal_shown(HWND d)
{
    if (!proposal_asked) proposal_asked = GetTickCount();
    if (GetWindowTextLengthW(GetDlgItem(d, 29)) == 0 && GetTickCount() - proposal_asked < 5000) {
        script.again = true;
        return false;
    }
    proposal_asked = 0;
    return true;
}

class ImportDialog : public ::testing::Test {
protected:
    ScratchDir docs, program;
    wchar_t saved_docs[PROC_PATH_MAX] = {}, saved_program[PROC_PATH_MAX] = {};
    std::wstring preview;
    void SetUp() override
    {
        wcscpy(saved_docs, proc_env.documents_folder);
        wcscpy(saved_program, proc_env.program_folder);
        wcscpy(proc_env.documents_folder, docs.path().c_str());
        wcscpy(proc_env.program_folder, program.path().c_str());
        preview = docs.path() + L"\\" + IMPORT_V2_SETTINGS_SUBFOLDER;
    }
    void TearDown() override
    {
        wcscpy(proc_env.documents_folder, saved_docs);
        wcscpy(proc_env.program_folder, saved_program);
    }
    void make_preview()
    {
        ASSERT_EQ(SHCreateDirectoryExW(nullptr, preview.c_str(), nullptr), 0);
        write_whole_file(preview + L"\\settings2.vmq", std::vector<u8>(16, 1));
        for (const wchar_t* f : {L"papertex", L"blotmap", L"bristle", L"brushtex"})
            ASSERT_TRUE(CreateDirectoryW((program.path() + L"\\" + f).c_str(), nullptr));
    }
};

TEST_F(ImportDialog, NothingFoundAsksNothing)
{
    // A preview folder without its settings file is not found either.
    ASSERT_EQ(SHCreateDirectoryExW(nullptr, preview.c_str(), nullptr), 0);
    SettingsImportChoice c;
    c.choice = 7;
    bool all = false;
    EXPECT_EQ(dialog_with_script(&c, {[](HWND) { ADD_FAILURE() << "a dialog opened"; }}, &all), 1);
    EXPECT_FALSE(all);
    EXPECT_EQ(c.choice, 0u);
}

TEST_F(ImportDialog, ThePreviewChosenWithItsFolderAndTheFirstGenerationBehaviour)
{
    make_preview();
    if (HasFatalFailure()) return;
    SettingsImportChoice c = {};
    bool v1_enabled = true, v2_enabled = false;
    std::wstring path_before, path_after;
    bool all = false;
    const int r = dialog_with_script(
        &c,
        {[&](HWND d) {
             v1_enabled = IsWindowEnabled(GetDlgItem(d, 26));
             v2_enabled = IsWindowEnabled(GetDlgItem(d, 27));
             wchar_t s[260] = {};
             GetDlgItemTextW(d, 29, s, 260);
             path_before = s;
             EXPECT_TRUE(click_on(GetDlgItem(d, 27)));
         },
         [&](HWND d) {
             if (!proposal_shown(d)) return;
             wchar_t s[260] = {};
             GetDlgItemTextW(d, 29, s, 260);
             path_after = s;
             EXPECT_TRUE(click_on(GetDlgItem(d, 32)));
         },
         [](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, IDOK))); }},
        &all);
    EXPECT_TRUE(all);
    EXPECT_EQ(r, 1);
    EXPECT_FALSE(v1_enabled);
    EXPECT_TRUE(v2_enabled);
    EXPECT_EQ(path_before, L"");
    EXPECT_EQ(path_after, program.path());
    EXPECT_EQ(c.choice, 2u);
    EXPECT_EQ(c.ver1_like, 1);
    EXPECT_EQ(std::wstring(c.v2_settings_folder), preview);
    EXPECT_EQ(std::wstring(c.v2_folder), program.path());
    EXPECT_EQ(c.v1_mutex, nullptr);
}

TEST_F(ImportDialog, CancelEndsTheStartAndTheFirstChoiceIsNoImport)
{
    make_preview();
    if (HasFatalFailure()) return;
    SettingsImportChoice c = {};
    bool all = false;
    EXPECT_EQ(dialog_with_script(&c, {[](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, IDCANCEL))); }}, &all), 2);
    EXPECT_TRUE(all);
    // OK without choosing: nothing is imported.
    EXPECT_EQ(dialog_with_script(&c, {[](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, IDOK))); }}, &all), 1);
    EXPECT_TRUE(all);
    EXPECT_EQ(c.choice, 0u);
}

} // namespace

namespace {

// The first generation is found through its uninstall entry, read here
// from a key of this test that stands in for the machine's key in this
// process only.
class ImportDialogV1 : public ImportDialog {
protected:
    ScratchDir v1;
    HKEY machine = nullptr;
    ErrMessageBoxFn saved_box = nullptr;
    static inline std::vector<std::wstring> shown;
    void SetUp() override
    {
        ImportDialog::SetUp();
        RegDeleteTreeW(HKEY_CURRENT_USER, kStandIn);
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kStandIn, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &machine,
                                  nullptr),
                  0);
        HKEY entry = nullptr;
        ASSERT_EQ(RegCreateKeyExW(machine, IMPORT_V1_UNINSTALL_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry,
                                  nullptr),
                  0);
        const std::wstring uninstaller = L"\"" + v1.path() + L"\\unins000.exe\"";
        RegSetValueExW(entry, L"UninstallString", 0, REG_SZ, (const BYTE*)uninstaller.c_str(),
                       (DWORD)((uninstaller.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(entry);
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine), 0);
        for (const wchar_t* f : {L"papertex", L"blotmap", L"elemap", L"brushtex", L"toolnrm", L"toolink"})
            ASSERT_TRUE(CreateDirectoryW((v1.path() + L"\\" + f).c_str(), nullptr));
        shown.clear();
        saved_box = err_message_box;
        err_message_box = [](HWND__*, const wchar_t* text, const wchar_t*, u32) -> int {
            shown.push_back(text ? text : L"");
            return IDOK;
        };
    }
    void TearDown() override
    {
        err_message_box = saved_box;
        RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
        if (machine) RegCloseKey(machine);
        RegDeleteTreeW(HKEY_CURRENT_USER, kStandIn);
        ImportDialog::TearDown();
    }
    static constexpr const wchar_t* kStandIn = L"Software\\NevImportDialogTest";
};

TEST_F(ImportDialogV1, TheFirstGenerationChosenHoldsItsMutexAndARunningOneKeepsTheDialogOpen)
{
    // Running: its mutex exists. OK is refused with the message and the
    // dialog stays until it is cancelled.
    HANDLE running = CreateMutexW(nullptr, FALSE, IMPORT_V1_MUTEX);
    ASSERT_NE(running, nullptr);
    SettingsImportChoice c = {};
    bool v1_enabled = false, all = false;
    std::wstring proposed;
    int r = dialog_with_script(
        &c,
        {[&](HWND d) {
             v1_enabled = IsWindowEnabled(GetDlgItem(d, 26));
             EXPECT_TRUE(click_on(GetDlgItem(d, 26)));
         },
         [&](HWND d) {
             if (!proposal_shown(d)) return;
             wchar_t s[260] = {};
             GetDlgItemTextW(d, 29, s, 260);
             proposed = s;
             EXPECT_TRUE(click_on(GetDlgItem(d, IDOK)));
         },
         [](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, IDCANCEL))); }},
        &all);
    EXPECT_TRUE(all) << "the dialog stayed open after OK";
    EXPECT_EQ(r, 2);
    EXPECT_TRUE(v1_enabled);
    EXPECT_EQ(proposed, v1.path());
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], L"Unable to import settings from running NEV Ver.1. Please close NEV Ver.1.");
    CloseHandle(running);

    // Not running: OK takes the mutex and hands it over with the folder.
    shown.clear();
    r = dialog_with_script(&c,
                           {[](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, 26))); },
                            [](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, IDOK))); }},
                           &all);
    EXPECT_EQ(r, 1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(c.choice, 1u);
    EXPECT_EQ(std::wstring(c.v1_folder), v1.path());
    ASSERT_NE(c.v1_mutex, nullptr);
    // Held: the first generation starting now would find it.
    HANDLE again = CreateMutexW(nullptr, FALSE, IMPORT_V1_MUTEX);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ALREADY_EXISTS);
    if (again) CloseHandle(again);
    CloseHandle(c.v1_mutex);
}

} // namespace
