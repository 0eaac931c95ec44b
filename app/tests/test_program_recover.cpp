// Recover Work as a user meets it after a crash: nev2.exe started as its own
// process, a canvas painted with the real pointer, the process killed, the
// program started again and the recovery question answered, the entry
// chosen with a click and its preview read back from the screen.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "app/tests/history_store.h"
#include "app/tests/program_process.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/xdo.h"

namespace {

u32 luma(u32 c) { return (((c >> 16) & 255) * 3 + ((c >> 8) & 255) * 6 + (c & 255)) / 10; }

std::set<std::wstring> store_folders()
{
    const std::vector<std::wstring> folders = entries(store_root() + L"\\*", true);
    return {folders.begin(), folders.end()};
}

size_t files_in(const std::wstring& folder, const wchar_t* pattern)
{
    return entries(folder + L"\\" + pattern, false).size();
}

HWND titled_window_of(DWORD pid, const wchar_t* title)
{
    return window_of(pid, [title](HWND w) {
        wchar_t t[128] = L"";
        GetWindowTextW(w, t, 128);
        return IsWindowVisible(w) && !wcscmp(t, title);
    });
}

// The program, started and through its start: a question about aborted work
// that other tests left is answered as given.
struct StartedProgram {
    Program program;
    HWND main = nullptr;
    bool start(const std::wstring& trace, bool recover)
    {
        if (!program.start(trace, {})) return false;
        const bool published = program.wait_for([&](const std::vector<std::string>& l) {
            if (has_line(l, "recovery question") && !has_line(l, "recovery answer no") &&
                !has_line(l, "recovery answer yes"))
                if (HWND box = box_of(program.pi.dwProcessId))
                    PostMessageW(box, WM_COMMAND, recover ? IDYES : IDNO, 0);
            return has_line(l, "published") || (recover && has_line(l, "recover work"));
        });
        main = main_window_of(program.pi.dwProcessId);
        return published && main;
    }
};

class ProgramRecover : public ::testing::Test {
protected:
    std::wstring dir = temp_folder(L"nev_program_recover_");
    std::set<std::wstring> before = store_folders();
    std::wstring killed_folder;

    void TearDown() override
    {
        // The killed run's work, when the test did not delete it itself.
        if (!killed_folder.empty()) remove_folder(store_root() + L"\\" + killed_folder);
        DeleteFileW((dir + L"\\first.txt").c_str());
        DeleteFileW((dir + L"\\second.txt").c_str());
        RemoveDirectoryW(dir.c_str());
    }
    // File > New and the dialog's Enter: the new canvas's name.
    static std::string new_canvas(StartedProgram& p)
    {
        const DWORD pid = p.program.pi.dwProcessId;
        auto dialog = [&] { return titled_window_of(pid, L"New Canvas"); };
        EXPECT_TRUE(wait_until([&] { return GetForegroundWindow() == p.main; }, 3000) || SetForegroundWindow(p.main));
        EXPECT_TRUE(xdo_run("key alt+f"));
        Sleep(300);
        EXPECT_TRUE(xdo_run("key Return"));
        EXPECT_TRUE(wait_until([&] { return dialog() != nullptr; })) << "no New Canvas dialog";
        // The dialog keeps the last size made in this prefix (another test's
        // small canvas gave a view too small for the band): the size is typed,
        // from the width, which has the focus.
        Sleep(300);
        EXPECT_TRUE(xdo_run("type 800"));
        EXPECT_TRUE(xdo_run("key Tab"));
        EXPECT_TRUE(xdo_run("type 600"));
        EXPECT_TRUE(xdo_run("key Return"));
        EXPECT_TRUE(wait_until([&] { return dialog() == nullptr; }));
        std::string name, line;
        EXPECT_TRUE(p.program.wait_for([&](const std::vector<std::string>& l) {
            for (const std::string& s : with_prefix(l, {"new canvas NewCanvas"})) {
                if (s.find(" made") == std::string::npos) continue;
                name = s.substr(11, s.find(' ', 11) - 11);
                line = s;
            }
            return !name.empty();
        }));
        EXPECT_NE(line.find(" 800x600 made"), std::string::npos) << "the typed size was not taken: " << line;
        return name;
    }
};

} // namespace

// A canvas painted with a dense band of black strokes, the program killed
// (no close, no exit) once its history is on disk: started again, the
// question about aborted work answered Yes, the killed canvas's entry
// clicked in Recover Work, its preview shows the canvas: white paper with the
// dark band across it, not a black square.
TEST_F(ProgramRecover, ThePreviewOfAKilledRunsCanvasShowsItsPicture)
{
    ASSERT_NE(GetFileAttributesW(program_path().c_str()), INVALID_FILE_ATTRIBUTES) << "nev2.exe not built";
    std::string name;
    {
        StartedProgram first;
        ASSERT_TRUE(first.start(dir + L"\\first.txt", false)) << "the program did not finish its start";
        name = new_canvas(first);
        ASSERT_FALSE(name.empty());
        ASSERT_FALSE(HasFailure());

        // The canvas's view: the window captioned with its name holds it.
        const CanvasWindows canvas = canvas_windows_of(first.main, std::wstring(name.begin(), name.end()));
        ASSERT_NE(canvas.frame, nullptr) << "no window of the canvas";
        HWND view = canvas.view;
        ASSERT_NE(view, nullptr);
        RECT rc;
        GetClientRect(view, &rc);
        ASSERT_GT(rc.right, 200);
        ASSERT_GT(rc.bottom, 200);
        // A band of 160 x 48 pixels drawn with the default pencil in one
        // stroke, back and forth a pixel apart: dark enough to show in a
        // reduced thumbnail.
        POINT a = {rc.right / 2 - 80, rc.bottom / 2 - 24};
        ClientToScreen(view, &a);
        ASSERT_EQ(WindowFromPoint(a), view);
        ASSERT_TRUE(wait_until([&] { return GetForegroundWindow() == first.main; }, 3000) ||
                    SetForegroundWindow(first.main));
        const RECT band = {a.x, a.y, a.x + 161, a.y + 49};
        const ScreenShot blank = screen_shot(band);
        ASSERT_TRUE(xdo_pointer(a));
        ASSERT_TRUE(xdo_run("mousedown 1"));
        // Each turn is given the time to be handled: moves that come faster
        // reach the program as one, and the band thins to a few lines.
        for (i32 y = 0; y <= 48; y++) {
            ASSERT_TRUE(xdo_pointer(POINT{y % 2 ? a.x : a.x + 160, a.y + y}));
            Sleep(40);
        }
        ASSERT_TRUE(xdo_run("mouseup 1"));
        ASSERT_TRUE(wait_until([&] { return screen_shot(band).pixels != blank.pixels; })) << "the stroke painted nothing";

        // The killed run's folder, once its step and thumbnail files are
        // written by the background thread.
        ASSERT_TRUE(wait_until([&] {
            for (const std::wstring& f : store_folders())
                if (!before.count(f) && files_in(store_root() + L"\\" + f, L"*.h.dat") > 0 &&
                    files_in(store_root() + L"\\" + f, L"*.t.dat") > 0)
                    killed_folder = f;
            return !killed_folder.empty();
        })) << "the stroke's history never reached the disk";
        Sleep(1000);
        // The kill: no close, no exit.
        TerminateProcess(first.program.pi.hProcess, 9);
        WaitForSingleObject(first.program.pi.hProcess, 10000);
    }

    StartedProgram second;
    ASSERT_TRUE(second.start(dir + L"\\second.txt", true)) << "the program did not start again";
    EXPECT_TRUE(has_line(second.program.lines(), "recovery answer yes"));
    const DWORD pid = second.program.pi.dwProcessId;
    HWND dialog = nullptr;
    ASSERT_TRUE(wait_until([&] { return (dialog = titled_window_of(pid, L"Recover Work")) != nullptr; }))
        << "no Recover Work dialog after Yes";
    HWND docs = GetDlgItem(dialog, 201), thumb = GetDlgItem(dialog, 202);
    ASSERT_NE(docs, nullptr);
    ASSERT_NE(thumb, nullptr);
    const std::wstring wname(name.begin(), name.end());
    int row = -1;
    std::string rows;
    ASSERT_TRUE(wait_until([&] {
        const std::vector<std::wstring> r = list_rows(docs);
        rows.clear();
        for (size_t i = 0; i < r.size(); i++) {
            rows += narrow(r[i]) + "; ";
            if (row < 0 && r[i].find(wname) != std::wstring::npos && r[i].find(L"Crashed") != std::wstring::npos)
                row = (int)i;
        }
        return row >= 0;
    })) << "no crashed entry of " << name << " among: " << rows;

    // The entry chosen with a click on its row.
    SendMessageW(docs, LB_SETTOPINDEX, row, 0);
    const LRESULT top = SendMessageW(docs, LB_GETTOPINDEX, 0, 0);
    const LRESULT height = SendMessageW(docs, LB_GETITEMHEIGHT, 0, 0);
    RECT list;
    GetClientRect(docs, &list);
    ASSERT_GT(height, 0);
    POINT at = {list.right / 2, (LONG)((row - top) * height + height / 2)};
    ASSERT_LT(at.y, list.bottom) << "the row is not in sight";
    ClientToScreen(docs, &at);
    ASSERT_TRUE(xdo_pointer(at, "click 1"));
    ASSERT_TRUE(wait_until([&] { return SendMessageW(docs, LB_GETCURSEL, 0, 0) == row; })) << "the click chose no row";

    // The preview as the screen shows it: the thumbnail is what differs from
    // the box's grey ground. Read until it is drawn (the thumbnail is read
    // from the disk when the entry is chosen).
    RECT box;
    GetWindowRect(thumb, &box);
    InflateRect(&box, -2, -2);
    ScreenShot shot;
    u32 paper = 0, ink = 0, drawn = 0;
    i32 ink_top = 1 << 30, ink_bottom = -1;
    wait_until([&] {
        shot = screen_shot(box);
        paper = ink = drawn = 0;
        ink_top = 1 << 30, ink_bottom = -1;
        if (shot.pixels.empty()) return false;
        const u32 ground = shot.at(0, 0);
        for (i32 y = 0; y < shot.height; y++)
            for (i32 x = 0; x < shot.width; x++) {
                const u32 c = shot.at(x, y);
                if (c == ground) continue;
                drawn++;
                if (luma(c) >= 230) paper++;
                if (luma(c) < 200) {
                    ink++;
                    ink_top = std::min(ink_top, y);
                    ink_bottom = std::max(ink_bottom, y);
                }
            }
        return drawn > 1000 && paper > 0 && ink > 0;
    });
    ASSERT_GT(drawn, 1000u) << "no thumbnail in the preview box";
    // The canvas's white paper makes most of it; the painted band a strip
    // across a part of its height.
    EXPECT_GT(paper, drawn / 2) << "the preview shows no paper: " << paper << " light of " << drawn
                                << " drawn pixels, " << ink << " dark";
    u32 darkest = 255;
    for (u32 c : shot.pixels) darkest = std::min(darkest, luma(c & 0xFFFFFF));
    EXPECT_GT(ink, 0u) << "the preview shows no stroke; its darkest pixel " << darkest;
    if (ink > 0) {
        EXPECT_LT(ink, drawn / 4);
        EXPECT_LT(ink_bottom - ink_top, shot.height / 3) << "the dark pixels are no band";
    }

    // Delete, its question answered Yes, takes the killed canvas's data off
    // the disk; the dialog closes.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(205, BN_CLICKED), (LPARAM)GetDlgItem(dialog, 205));
    HWND question = nullptr;
    EXPECT_TRUE(wait_until([&] { return (question = titled_window_of(pid, L"Delete Recovery Data of Work")) != nullptr; })) << "Delete asked nothing";
    if (question) PostMessageW(question, WM_COMMAND, IDYES, 0);
    EXPECT_TRUE(wait_until([&] { return GetFileAttributesW((store_root() + L"\\" + killed_folder).c_str()) ==
                                        INVALID_FILE_ATTRIBUTES; }))
        << "Delete left the killed run's folder";
    PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(wait_until([&] { return titled_window_of(pid, L"Recover Work") == nullptr; }));
    for (int tries = 0; tries < 50 && second.program.wait_exit(200) < 0; tries++) {
        PostMessageW(second.main, WM_CLOSE, 0, 0);
        if (HWND q = box_of(pid)) PostMessageW(q, WM_COMMAND, IDNO, 0);
    }
    EXPECT_GE(second.program.wait_exit(0), 0) << "the program did not close";
}
