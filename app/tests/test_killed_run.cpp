// A run of nev2.exe killed as a crash kills it, and the start after it: what
// the start offers to recover must be work that can come back.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "app/tests/history_store.h"
#include "app/tests/program_process.h"
#include "toolkit/tests/xdo.h"

namespace {

std::string trace_text(const Program& p)
{
    std::string t;
    for (const std::string& l : p.lines()) t += "  " + l + "\n";
    return t;
}

class KilledRun : public ::testing::Test {
protected:
    std::wstring dir = temp_folder(L"nev_killed_run_");
    std::wstring root = store_root();
    std::wstring made; // the killed run's history folder, when one was found

    void TearDown() override
    {
        if (!made.empty()) remove_folder(made);
        DeleteFileW((dir + L"\\killed.txt").c_str());
        DeleteFileW((dir + L"\\after.txt").c_str());
        RemoveDirectoryW(dir.c_str());
    }
    // Starts the program and waits for its window; work an earlier run left
    // is not this test's and is not recovered. Whether the start asked.
    bool start(Program& p, const wchar_t* name, bool* asked)
    {
        *asked = false;
        if (!p.start(dir + L"\\" + name + L".txt", {})) return false;
        return p.wait_for([&](const std::vector<std::string>& l) {
            if (has_line(l, "recovery question")) {
                *asked = true;
                if (!has_line(l, "recovery answer no"))
                    if (HWND box = box_of(p.pi.dwProcessId)) PostMessageW(box, WM_COMMAND, IDNO, 0);
            }
            return has_line(l, "published");
        });
    }
    void close(Program& p)
    {
        const long code = close_asking(p, main_window_of(p.pi.dwProcessId));
        EXPECT_EQ(code, 0) << "the program did not close; its trace:\n" << trace_text(p);
    }
};

} // namespace

// A new canvas whose only work is Select All (a selection step, kept in
// memory until other work starts the history on disk), the program killed:
// the next start has nothing it could restore, so it asks nothing, and the
// killed canvas's history folder is gone (Recover Work listed it, and
// restoring it failed with "not found").
TEST_F(KilledRun, OnlySelectionStepsLeaveNothingToRecover)
{
    ASSERT_NE(GetFileAttributesW(program_path().c_str()), INVALID_FILE_ATTRIBUTES) << "nev2.exe not built";
    Program killed;
    bool asked = false;
    ASSERT_TRUE(start(killed, L"killed", &asked)) << "the program did not finish its start";
    HWND main = main_window_of(killed.pi.dwProcessId);
    ASSERT_NE(main, nullptr);
    const std::vector<std::wstring> before = entries(root + L"\\*", true);
    const std::set<std::wstring> old(before.begin(), before.end());

    // File > New with the dialog's own values, by the keyboard.
    if (!wait_until([&] { return GetForegroundWindow() == main; }, 3000)) SetForegroundWindow(main);
    // The File popup open before its first item is taken with Return.
    const auto popup = [&] {
        return window_of(killed.pi.dwProcessId, [main](HWND w) {
            RECT r;
            GetWindowRect(w, &r);
            return w != main && IsWindowVisible(w) && (GetWindowLongW(w, GWL_STYLE) & WS_POPUP) &&
                   r.right - r.left >= 20 && r.bottom - r.top >= 20;
        });
    };
    ASSERT_TRUE(xdo_run("key alt+f"));
    ASSERT_TRUE(wait_until([&] { return popup() != nullptr; })) << "Alt+F opened no menu";
    ASSERT_TRUE(xdo_run("key Return"));
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] {
        dialog = window_of(killed.pi.dwProcessId, [](HWND w) {
            wchar_t t[64] = L"";
            return IsWindowVisible(w) && GetWindowTextW(w, t, 64) && !wcscmp(t, L"New Canvas");
        });
        return dialog != nullptr;
    })) << "New showed no dialog";
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == dialog; })) << "the dialog is not active";
    ASSERT_TRUE(xdo_run("key Return"));
    ASSERT_TRUE(killed.wait_for(
        [](const std::vector<std::string>& l) {
            for (const std::string& x : l)
                if (x.compare(0, 11, "new canvas ") == 0 && x.size() > 5 && x.compare(x.size() - 5, 5, " made") == 0)
                    return true;
            return false;
        },
        20000))
        << "no canvas was made; the trace:\n"
        << trace_text(killed);
    ASSERT_TRUE(wait_until([&] {
        for (const std::wstring& f : entries(root + L"\\*", true))
            if (!old.count(f) && GetFileAttributesW((root + L"\\" + f + L"\\_info.dat").c_str()) != INVALID_FILE_ATTRIBUTES)
                made = root + L"\\" + f;
        return !made.empty();
    })) << "the new canvas has no history folder";

    // Ctrl+A: a selection step and nothing else.
    // The input may stay on the desktop once the dialog is gone: handed
    // back to the main window as a user would click it.
    if (!wait_until([&] { return GetForegroundWindow() == main; }, 3000)) SetForegroundWindow(main);
    ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == main; })) << "the main window has not the input";
    // A key pressed while the desktop still had the input after the dialog
    // only gives the window its activation: pressed again until it is taken
    // (a second Select All is the same selection step), its caption clicked
    // first, since the window can be the foreground one while the keys still
    // go nowhere (2 runs of 4).
    bool selected = false;
    for (int tries = 0; tries < 5 && !selected; tries++) {
        if (tries) {
            ASSERT_TRUE(xdo_click_caption(main));
        }
        ASSERT_TRUE(xdo_run("key ctrl+a"));
        selected = killed.wait_for(
            [](const std::vector<std::string>& l) { return !with_prefix(l, {"command Edit_SelectAll"}).empty(); },
            3000);
    }
    ASSERT_TRUE(selected) << "Select All did not run; the trace:\n" << trace_text(killed);
    Sleep(1500); // its session and the idle pass after it
    // The state the fault needs: a folder of the open run with no recovery
    // point in it.
    EXPECT_TRUE(entries(made + L"\\*.a.dat", false).empty()) << "the selection step started the history on disk";

    // The crash.
    ASSERT_TRUE(TerminateProcess(killed.pi.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(killed.pi.hProcess, 20000), WAIT_OBJECT_0);
    killed.close();
    ASSERT_NE(GetFileAttributesW((made + L"\\_info.dat").c_str()), INVALID_FILE_ATTRIBUTES);

    Program after;
    ASSERT_TRUE(start(after, L"after", &asked)) << "the start after the kill did not finish";
    EXPECT_FALSE(asked) << "the start offered work that cannot be restored";
    EXPECT_EQ(GetFileAttributesW(made.c_str()), INVALID_FILE_ATTRIBUTES) << "the killed canvas's empty history stayed";
    close(after);
}
