// The file viewer as a user meets it in the program: opened from the File
// menu's command, a folder made by the test with PNG files typed into its
// Path box with the real keyboard, the files read back from its list (sorted
// and filtered as chosen with the real keyboard), one opened by a double
// click with the real pointer and its canvas found in the main window; a
// file renamed through the Rename File dialog, a rename onto another file
// refused with both kept, a deletion answered No and then Yes; and a save
// onto a folder's name refused, one over an existing file asked about and
// refused on No; saves onto device names and over-long paths refused with a
// word, a case-only rename, and a typed path with "." and ".." parts. The
// rows' pictures are read back from the screen.
#include "app/tests/canvas_program.h"
#include "app/tests/dialog_script.h"
#include "app/tests/png_image.h"
#include "app/tests/program_process.h"
#include "toolkit/tests/open_popup.h"
#include "toolkit/tests/screen_shot.h"
#include "foundation/tests/cpu_time.h"

#include "app/app.h"
#include "app/settings.h"
#include "fileviewer/fvbookmark.h"
#include "fileviewer/fvmenu.h"
#include "fileviewer/fvmodel.h"
#include "fileviewer/fvqueue.h"
#include "fileviewer/fvwindow.h"

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Steps that each wait for a window of their own title to be active (the
// viewer, then a dialog it opens, then the viewer again), played from a
// thread timer inside whichever modal loop runs.
struct TitledStep {
    const wchar_t* title;
    std::function<void(HWND)> run;
    // What the last step's input must have done first (its effect can come
    // after the thread looked settled); a step whose wait is over runs anyway.
    std::function<bool()> ready = nullptr;
    // The step may run while the viewer is still listing a folder.
    bool while_listing = false;
};
struct TitledScript {
    std::vector<TitledStep> steps;
    size_t next = 0;
    DWORD began = 0, last = 0;
    int settled = 0;
} titled;

void CALLBACK titled_tick(HWND, UINT, UINT_PTR timer, DWORD)
{
    const DWORD now = GetTickCount();
    wchar_t title[128] = {};
    HWND w = GetActiveWindow();
    if (w) GetWindowTextW(w, title, 128);
    bool ours = false;
    for (const TitledStep& s : titled.steps) ours = ours || (w && !wcscmp(title, s.title));
    if (now - titled.began > kScriptLimitMs) {
        KillTimer(nullptr, timer);
        if (ours) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // A window of the script still up well after the last step (a step that
    // failed) is closed so that the command returns.
    if (titled.next >= titled.steps.size()) {
        if (ours && now - titled.last > 15000) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    if (!w || wcscmp(title, titled.steps[titled.next].title)) {
        titled.settled = 0;
        return;
    }
    // A folder still being listed is not settled: its rows are not there yet.
    const bool listing_ok = titled.steps[titled.next].while_listing || !fv_is_busy();
    titled.settled = input_settled() && listing_ok ? titled.settled + 1 : 0;
    if (titled.settled < 2 && now - titled.last < kSettleMs) return;
    const TitledStep& step = titled.steps[titled.next];
    if (step.ready && !step.ready() && now - titled.last < 10000) return;
    titled.settled = 0;
    titled.steps[titled.next++].run(w);
    titled.last = GetTickCount();
}

bool command_with_titled(u32 command, std::vector<TitledStep> steps)
{
    titled = TitledScript();
    titled.steps = std::move(steps);
    titled.began = titled.last = GetTickCount();
    const UINT_PTR timer = SetTimer(nullptr, 0, kScriptTickMs, titled_tick);
    command_run(command);
    KillTimer(nullptr, timer);
    return titled.next == titled.steps.size();
}

std::wstring first_cell(const std::wstring& row) { return row.substr(0, row.find(L'\t')); }

// The file list's rows as the viewer draws them: its list box holds only
// their count, each row is drawn from the viewer's listing by index.
std::vector<std::wstring> file_rows(HWND viewer)
{
    std::vector<std::wstring> out;
    const LRESULT n = SendDlgItemMessageW(viewer, FV_ID_FILES, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; i++) {
        const wchar_t* name = fv_file_row_name(viewer, (u32)i);
        out.push_back(name ? name : L"");
    }
    return out;
}

// The rows of one of the viewer's lists: the trees' rows hold their texts.
std::vector<std::wstring> rows_of(HWND list)
{
    return GetDlgCtrlID(list) == FV_ID_FILES ? file_rows(GetParent(list)) : list_rows(list);
}

std::string joined(const std::vector<std::wstring>& rows)
{
    std::string s;
    for (const std::wstring& r : rows) s += narrow(r) + " ";
    return s;
}

// A real click (or double click) on a row of the viewer's file list.
bool click_row(HWND viewer, const wchar_t* name, int clicks)
{
    HWND list = GetDlgItem(viewer, FV_ID_FILES);
    const std::vector<std::wstring> rows = file_rows(viewer);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i] == name) {
            SendMessageW(list, LB_SETTOPINDEX, i, 0);
            UpdateWindow(list);
            RECT r;
            SendMessageW(list, LB_GETITEMRECT, i, (LPARAM)&r);
            MapWindowPoints(list, nullptr, (POINT*)&r, 2);
            char args[128];
            snprintf(args, sizeof args, "mousemove %ld %ld click --repeat %d --delay 80 1", (r.left + r.right) / 2,
                     (r.top + r.bottom) / 2, clicks);
            return xdo_run(args);
        }
    wchar_t shown[300] = {};
    GetDlgItemTextW(viewer, FV_ID_PATH, shown, 300);
    ADD_FAILURE() << "no row " << narrow(name) << " in " << joined(rows) << "; the Path box shows " << narrow(shown);
    return false;
}

// The whole text of the viewer's Path box.
std::wstring path_box_text(HWND viewer)
{
    HWND box = GetDlgItem(viewer, FV_ID_PATH);
    std::wstring t((size_t)GetWindowTextLengthW(box) + 1, L'\0');
    t.resize((size_t)GetWindowTextW(box, t.data(), (int)t.size()));
    return t;
}

// Types the folder into the Path box with the real keyboard and Enter.
std::function<void(HWND)> go_to(const std::wstring& folder)
{
    return [folder](HWND d) {
        ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_PATH)));
        // xdotool's type takes every word after it as text.
        const std::string typed = "type --delay 5 " + narrow(folder);
        EXPECT_TRUE(xdo_run("key End shift+Home"));
        EXPECT_TRUE(xdo_run(typed.c_str()));
        EXPECT_TRUE(xdo_run("key Return"));
    };
}

// The colour at the middle of a row's picture box on the screen (the
// picture is centred in the square at the row's left).
u32 picture_colour(HWND viewer, const wchar_t* name)
{
    HWND list = GetDlgItem(viewer, FV_ID_FILES);
    const std::vector<std::wstring> rows = file_rows(viewer);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i] == name) {
            RECT r;
            if (SendMessageW(list, LB_GETITEMRECT, i, (LPARAM)&r) == LB_ERR) return 0;
            MapWindowPoints(list, nullptr, (POINT*)&r, 2);
            const int side = r.bottom - r.top - 4;
            const RECT dot = {r.left + 2 + side / 2, r.top + 2 + side / 2, r.left + 3 + side / 2, r.top + 3 + side / 2};
            return screen_shot(dot).at(0, 0) & 0xFFFFFFu;
        }
    return 0;
}

constexpr u32 kPngColour = 0x3060C0u;

struct PngFolder {
    std::wstring path;
    PngFolder()
    {
        path = temp_folder(L"nevfv");
        Image im;
        im.width = 8;
        im.height = 6;
        im.pixels.assign(48, 0xFF000000u | kPngColour);
        const struct {
            const wchar_t* name;
            int day;
        } files[] = {{L"apple.png", 3}, {L"berry.png", 1}, {L"cherry.png", 2}};
        for (const auto& f : files) {
            EXPECT_TRUE(png_write_file(path + L"\\" + f.name, im));
            set_time(path + L"\\" + f.name, f.day);
        }
        FILE* j = _wfopen((path + L"\\date.jpg").c_str(), L"wb");
        if (j) fputs("listed, never opened", j), fclose(j);
        set_time(path + L"\\date.jpg", 0);
        FILE* t = _wfopen((path + L"\\notes.txt").c_str(), L"wb");
        if (t) fputs("not an image", t), fclose(t);
        CreateDirectoryW((path + L"\\inner").c_str(), nullptr);
    }
    static void set_time(const std::wstring& file, int day)
    {
        HANDLE h = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        const u64 t = 132000000000000000ull + (u64)day * 864000000000ull;
        FILETIME ft = {(DWORD)t, (DWORD)(t >> 32)};
        SetFileTime(h, nullptr, nullptr, &ft);
        CloseHandle(h);
    }
    bool has(const wchar_t* name) const { return GetFileAttributesW((path + L"\\" + name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    ~PngFolder() { ScratchDir::remove_tree(path); }
};

class ProgramFileViewer : public CanvasProgramRun {};

} // namespace

TEST_F(ProgramFileViewer, ListsTheFolderSortsFiltersAndOpensADoubleClickedFile)
{
    PngFolder folder;
    run([&] {
        std::vector<std::wstring> by_name, by_time, png_only;
        u32 picture = 0;
        HWND viewer = nullptr;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  by_name = file_rows(d);
                  // The sort drop-down with the real keyboard: Name, Filetype, Time.
                  // Each choice lists the folder again, and the controls take no
                  // input until it is listed (the Return that closes the list
                  // too): one key a step.
                  ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_SORT)));
                  EXPECT_TRUE(xdo_run("key Down"));
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Down")); }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Return")); }},
             {L"Open",
              [&](HWND d) {
                  viewer = d;
                  by_time = file_rows(d);
                  // Type Filter: Image Files, NEV Ver.2, ..., PNG (the eighth).
                  ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_FILTER)));
                  EXPECT_TRUE(xdo_run("key Down Down Down Down Down Down Down Return"));
              }},
             {L"Open",
              [&](HWND d) {
                  png_only = file_rows(d);
                  picture = picture_colour(d, L"berry.png");
                  click_row(d, L"berry.png", 2);
              },
              // The rows' pictures come from the thumbnail service.
              [&] { return viewer && picture_colour(viewer, L"berry.png") == kPngColour; }}});
        EXPECT_TRUE(ran) << "the viewer did not take every step";
        EXPECT_EQ(by_name,
                  (std::vector<std::wstring>{L"inner", L"apple.png", L"berry.png", L"cherry.png", L"date.jpg"}))
            << joined(by_name);
        EXPECT_EQ(by_time,
                  (std::vector<std::wstring>{L"inner", L"apple.png", L"cherry.png", L"berry.png", L"date.jpg"}))
            << joined(by_time);
        EXPECT_EQ(png_only, (std::vector<std::wstring>{L"inner", L"apple.png", L"cherry.png", L"berry.png"}))
            << joined(png_only);
        EXPECT_EQ(picture, kPngColour) << "the row of berry.png shows " << std::hex << picture;
        ASSERT_TRUE(program_pump_until([] { return app_current_canvas != nullptr; }, 20000)) << start_trace();
        EXPECT_STREQ(app_current_canvas->file_name, L"berry.png");
        EXPECT_EQ(app_current_canvas->format.width, 8);
        EXPECT_EQ(app_current_canvas->format.height, 6);
        // The main window's title names the current canvas's file.
        const std::wstring title = title_of_main();
        const std::wstring want = folder.path + L"\\berry.png";
        EXPECT_TRUE(title.size() >= want.size() && !_wcsicmp(title.c_str() + title.size() - want.size(), want.c_str()))
            << narrow(title);
        // Open itself takes the viewer with "Always Use FileViewer" on; it
        // starts in the same folder, sorted and filtered as it was left.
        app_settings.usefvf = 1;
        std::vector<std::wstring> again;
        std::wstring path_box;
        EXPECT_TRUE(command_with_titled(id_of(L"File_Open"), {{L"Open", [&](HWND d) {
                                                                        EXPECT_NE(GetDlgItem(d, FV_ID_FILES), nullptr)
                                                                            << "not the file viewer";
                                                                        again = file_rows(d);
                                                                        wchar_t p[300] = {};
                                                                        GetDlgItemTextW(d, FV_ID_PATH, p, 300);
                                                                        path_box = p;
                                                                        EXPECT_TRUE(xdo_run("key Escape"));
                                                                    }}}));
        EXPECT_EQ(again, png_only) << joined(again);
        EXPECT_EQ(_wcsicmp(path_box.c_str(), folder.path.c_str()), 0) << narrow(path_box);
    });
}

// A letter typed in the file list goes to the next row whose name begins
// with it (in either case, round past the end), as it did while the rows held
// their texts; a letter no name begins with leaves the row where it was.
TEST_F(ProgramFileViewer, ALetterTypedInTheFileListGoesToTheNextNameWithIt)
{
    PngFolder folder;
    run([&] {
        std::vector<LRESULT> carets;
        std::vector<std::wstring> chosen;
        auto note = [&](HWND d) {
            HWND list = GetDlgItem(d, FV_ID_FILES);
            const LRESULT caret = SendMessageW(list, LB_GETCARETINDEX, 0, 0);
            carets.push_back(caret);
            const wchar_t* name = fv_file_row_name(d, (u32)caret);
            chosen.push_back(SendMessageW(list, LB_GETSEL, caret, 0) > 0 && name ? name : L"(not selected)");
        };
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open", [&](HWND d) { click_row(d, L"berry.png", 1); }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key c")); }},
             {L"Open",
              [&](HWND d) {
                  note(d);
                  EXPECT_TRUE(xdo_run("key A"));
              }},
             {L"Open",
              [&](HWND d) {
                  note(d);
                  EXPECT_TRUE(xdo_run("key z"));
              }},
             {L"Open",
              [&](HWND d) {
                  note(d);
                  EXPECT_TRUE(xdo_run("key Escape"));
              }}});
        EXPECT_TRUE(ran) << "the viewer did not take every step";
        EXPECT_EQ(chosen, (std::vector<std::wstring>{L"cherry.png", L"apple.png", L"apple.png"}))
            << joined(chosen) << " at rows " << (carets.size() > 0 ? carets[0] : -9) << " "
            << (carets.size() > 1 ? carets[1] : -9);
    });
}

TEST_F(ProgramFileViewer, RenameAndDeleteAskAndNeverLoseAFile)
{
    PngFolder folder;
    run([&] {
        std::vector<std::wstring> after_rename, after_refused, after_no, after_yes;
        std::wstring shown_name, shown_ext;
        size_t boxes_before_refusal = 0;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  click_row(d, L"apple.png", 1);
                  EXPECT_TRUE(xdo_run("key F2"));
              }},
             {L"Rename File",
              [&](HWND r) {
                  wchar_t s[64] = {};
                  GetDlgItemTextW(r, 300, s, 64);
                  shown_name = s;
                  GetDlgItemTextW(r, 302, s, 64);
                  shown_ext = s;
                  EXPECT_TRUE(xdo_run("key End shift+Home"));
                  EXPECT_TRUE(xdo_run("type pear"));
                  EXPECT_TRUE(xdo_run("key Return"));
              }},
             {L"Open",
              [&](HWND d) {
                  after_rename = file_rows(d);
                  boxes_before_refusal = boxes.size();
                  click_row(d, L"pear.png", 1);
                  EXPECT_TRUE(xdo_run("key F2"));
              },
              [&] { return folder.has(L"pear.png"); }},
             // Onto a name another file has: refused, both stay.
             {L"Rename File", [&](HWND) { 
                 EXPECT_TRUE(xdo_run("key End shift+Home"));
                 EXPECT_TRUE(xdo_run("type berry"));
                 EXPECT_TRUE(xdo_run("key Return"));
              }},
             {L"Open",
              [&](HWND d) {
                  after_refused = file_rows(d);
                  click_row(d, L"cherry.png", 1);
                  question_answer = IDNO;
                  EXPECT_TRUE(xdo_run("key Delete"));
              },
              [&] { return boxes.size() > boxes_before_refusal; }},
             {L"Open",
              [&](HWND d) {
                  after_no = file_rows(d);
                  // cherry.png is still the one chosen (a second click this
                  // soon would be a double click, which opens it).
                  question_answer = IDYES;
                  EXPECT_TRUE(xdo_run("key Delete"));
              },
              [&] { return questions_asked().size() >= 1; }},
             {L"Open",
              [&](HWND d) {
                  after_yes = file_rows(d);
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return questions_asked().size() >= 2 && !folder.has(L"cherry.png"); }}});
        EXPECT_TRUE(ran) << "the viewer did not take every step (" << titled.next << " of " << titled.steps.size()
                         << "); " << boxes_shown() << " canvas: " << (app_current_canvas ? narrow(app_current_canvas->file_name) : "none");
        EXPECT_EQ(shown_name, L"apple");
        EXPECT_EQ(shown_ext, L".png");
        EXPECT_EQ(after_rename, (std::vector<std::wstring>{L"inner", L"berry.png", L"cherry.png", L"date.jpg", L"pear.png"}))
            << joined(after_rename);
        EXPECT_TRUE(folder.has(L"pear.png"));
        EXPECT_FALSE(folder.has(L"apple.png"));
        EXPECT_EQ(after_refused, after_rename) << joined(after_refused);
        EXPECT_TRUE(folder.has(L"pear.png") && folder.has(L"berry.png"));
        EXPECT_GT(boxes.size(), boxes_before_refusal) << "the refused rename says why";
        const std::vector<std::wstring> asked = questions_asked();
        ASSERT_EQ(asked.size(), 2u) << boxes_shown();
        for (const std::wstring& q : asked) EXPECT_NE(q.find(folder.path + L"\\cherry.png"), std::wstring::npos);
        EXPECT_EQ(after_no, after_rename) << "No keeps the file";
        EXPECT_EQ(after_yes, (std::vector<std::wstring>{L"inner", L"berry.png", L"date.jpg", L"pear.png"})) << joined(after_yes);
        EXPECT_FALSE(folder.has(L"cherry.png"));
    });
}

TEST_F(ProgramFileViewer, SavingOverAFileAsksAndNoKeepsIt)
{
    PngFolder folder;
    WIN32_FILE_ATTRIBUTE_DATA before = {}, after = {};
    GetFileAttributesExW((folder.path + L"\\berry.png").c_str(), GetFileExInfoStandard, &before);
    run([&] {
        ASSERT_NE(painted_canvas(40, 30), nullptr);
        std::wstring name;
        LRESULT type = -1;
        question_answer = IDNO;
        // A folder with the name the save would make.
        CreateDirectoryW((folder.path + L"\\made.nev2").c_str(), nullptr);
        size_t boxes_at_folder = 0;
        bool viewer_stayed = false;
        DWORD sel_from = 1, sel_to = 0;
        i32 name_length = -1;
        bool name_focused = false;
        const auto to_folder = go_to(folder.path);
        const bool ran = command_with_titled(
            id_of(L"File_SaveByFV"),
            {{L"Save As",
              [&](HWND d) {
                  // The proposed name waits selected in the focused name box,
                  // so that a name typed at once replaces it.
                  HWND box = GetDlgItem(d, FV_ID_NAME);
                  name_focused = GetFocus() == box;
                  name_length = GetWindowTextLengthW(box);
                  SendMessageW(box, EM_GETSEL, (WPARAM)&sel_from, (LPARAM)&sel_to);
                  to_folder(d);
              }},
             {L"Save As",
              [&](HWND d) {
                  ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_NAME)));
                  EXPECT_TRUE(xdo_run("key End shift+Home"));
                  EXPECT_TRUE(xdo_run("type made"));
                  boxes_at_folder = boxes.size();
                  ASSERT_TRUE(click_on(GetDlgItem(d, IDOK)));
              }},
             {L"Save As",
              [&](HWND d) {
                  viewer_stayed = IsWindowVisible(d) != 0;
                  click_row(d, L"berry.png", 1);
              },
              [&] { return boxes.size() > boxes_at_folder; }},
             {L"Save As",
              [&](HWND d) {
                  wchar_t s[64] = {};
                  GetDlgItemTextW(d, FV_ID_NAME, s, 64);
                  name = s;
                  type = SendDlgItemMessageW(d, FV_ID_TYPE, CB_GETCURSEL, 0, 0);
                  ASSERT_TRUE(click_on(GetDlgItem(d, IDOK)));
              }},
             {L"Save As", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); }}});
        EXPECT_TRUE(ran) << boxes_shown();
        EXPECT_TRUE(name_focused);
        EXPECT_GT(name_length, 0);
        EXPECT_EQ(sel_from, 0u);
        EXPECT_EQ((i32)sel_to, name_length) << "the proposed name is not selected";
        ASSERT_GT(boxes.size(), boxes_at_folder) << "no word about the folder";
        EXPECT_EQ(boxes[boxes_at_folder].text,
                  L"Cannot save as a file because the specified filename is already existing as a folder.");
        EXPECT_TRUE(viewer_stayed);
        EXPECT_EQ(name, L"berry");
        EXPECT_EQ(type, 6) << "the File Type row of .png";
        const std::vector<std::wstring> asked = questions_asked();
        ASSERT_EQ(asked.size(), 1u) << boxes_shown();
        EXPECT_EQ(asked[0], L"The specified file is already existing. Do you overwrite this file?");
    });
    GetFileAttributesExW((folder.path + L"\\berry.png").c_str(), GetFileExInfoStandard, &after);
    EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0) << "the file was written";
    EXPECT_EQ(before.nFileSizeLow, after.nFileSizeLow);
}

TEST_F(ProgramFileViewer, TheNextStartOpensTheLastFolderSortedAsLeft)
{
    PngFolder folder;
    std::vector<std::wstring> first, second;
    std::wstring path_box;
    run([&] {
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"),
                                        {{L"Open", go_to(folder.path)},
                                         {L"Open",
                                          [&](HWND d) {
                                              ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_SORT)));
                                              EXPECT_TRUE(xdo_run("key Down"));
                                          }},
                                         {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Down")); }},
                                         {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Return")); }},
                                         {L"Open", [&](HWND d) {
                                              first = file_rows(d);
                                              EXPECT_TRUE(xdo_run("key Escape"));
                                          }}}));
    });
    // The settings were saved at the exit; a new start reads them.
    run([&] {
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), {{L"Open", [&](HWND d) {
                                                                       second = file_rows(d);
                                                                       wchar_t p[300] = {};
                                                                       GetDlgItemTextW(d, FV_ID_PATH, p, 300);
                                                                       path_box = p;
                                                                       EXPECT_TRUE(xdo_run("key Escape"));
                                                                   }}}));
    });
    EXPECT_EQ(first, (std::vector<std::wstring>{L"inner", L"apple.png", L"cherry.png", L"berry.png", L"date.jpg"}))
        << joined(first);
    EXPECT_EQ(second, first) << joined(second);
    EXPECT_EQ(_wcsicmp(path_box.c_str(), folder.path.c_str()), 0) << narrow(path_box);
}

// A save onto a device's name (the system opens NUL or COM1 whatever
// extension follows, so the picture would go nowhere) and one whose path is
// too long are refused with a word naming the path; the viewer stays and
// nothing is asked, though a question would be answered Yes.
TEST_F(ProgramFileViewer, ASaveOntoADeviceNameOrAnOverlongPathIsRefusedWithAWord)
{
    PngFolder folder;
    const size_t long_name = 259 - folder.path.size() - 1 - wcslen(L".nev2") + 3;
    ASSERT_GT(long_name, 8u);
    ASSERT_LT(long_name, 240u) << "the test folder leaves no room for a name the box takes";
    const std::wstring names[] = {L"nul", L"COM1", L"Lpt9.x", std::wstring(long_name, L'q')};
    run([&] {
        ASSERT_NE(painted_canvas(40, 30), nullptr);
        const std::wstring file_before = app_current_canvas ? app_current_canvas->file_name : L"";
        question_answer = IDYES;
        struct Seen {
            std::wstring path;
            size_t boxes_before = 0;
            bool viewer_shown = false;
        };
        std::vector<Seen> seen(NEV_COUNTOF(names));
        std::vector<TitledStep> steps = {{L"Save As", go_to(folder.path)}};
        for (size_t k = 0; k < NEV_COUNTOF(names); k++) {
            steps.push_back({L"Save As",
                             [&, k](HWND d) {
                                 if (k) seen[k - 1].viewer_shown = IsWindowVisible(d) != 0;
                                 const LRESULT row = SendDlgItemMessageW(d, FV_ID_TYPE, CB_GETCURSEL, 0, 0);
                                 ASSERT_GE(row, 0);
                                 wchar_t shown[300] = {};
                                 GetDlgItemTextW(d, FV_ID_PATH, shown, 300);
                                 seen[k].path = std::wstring(shown) + L"\\" + names[k] + fv_file_types[row].ext;
                                 ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_NAME)));
                                 EXPECT_TRUE(xdo_run("key End shift+Home BackSpace"));
                                 const std::string typed = "type --delay 2 " + narrow(names[k]);
                                 EXPECT_TRUE(xdo_run(typed.c_str()));
                                 seen[k].boxes_before = boxes.size();
                                 ASSERT_TRUE(click_on(GetDlgItem(d, IDOK)));
                             },
                             k ? std::function<bool()>([&, k] { return boxes.size() > seen[k - 1].boxes_before; })
                               : nullptr});
        }
        steps.push_back({L"Save As",
                         [&](HWND d) {
                             seen.back().viewer_shown = IsWindowVisible(d) != 0;
                             EXPECT_TRUE(xdo_run("key Escape"));
                         },
                         [&] { return boxes.size() > seen.back().boxes_before; }});
        EXPECT_TRUE(command_with_titled(id_of(L"File_SaveByFV"), steps)) << boxes_shown();
        EXPECT_TRUE(questions_asked().empty()) << boxes_shown();
        for (size_t k = 0; k < NEV_COUNTOF(names); k++) {
            SCOPED_TRACE(narrow(names[k]).substr(0, 12));
            ASSERT_GT(boxes.size(), seen[k].boxes_before) << "refused without a word; " << boxes_shown();
            const Box& b = boxes[seen[k].boxes_before];
            EXPECT_NE(b.type & MB_ICONERROR, 0u);
            EXPECT_NE(b.text.find(seen[k].path), std::wstring::npos) << narrow(b.text);
            EXPECT_TRUE(seen[k].viewer_shown);
        }
        EXPECT_EQ(std::wstring(app_current_canvas ? app_current_canvas->file_name : L""), file_before) << "the canvas was saved";
    });
    EXPECT_FALSE(folder.has(names[3].c_str()));
}

// A rename that changes only the case of the name: the file takes the new
// case on the disk, and the row, opened by a double click, opens it by its
// new name (the listing's record of the old spelling takes the new path).
TEST_F(ProgramFileViewer, ACaseOnlyRenameOpensTheFileByItsNewName)
{
    PngFolder folder;
    run([&] {
        std::vector<std::wstring> after;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  click_row(d, L"apple.png", 1);
                  EXPECT_TRUE(xdo_run("key F2"));
              }},
             {L"Rename File",
              [&](HWND) {
                  EXPECT_TRUE(xdo_run("key End shift+Home"));
                  EXPECT_TRUE(xdo_run("type Apple"));
                  EXPECT_TRUE(xdo_run("key Return"));
              }},
             {L"Open",
              [&](HWND d) {
                  after = file_rows(d);
                  click_row(d, L"berry.png", 1);
              }},
             {L"Open", [&](HWND d) { click_row(d, L"Apple.png", 2); },
              [&] { return GetFileAttributesW((folder.path + L"\\Apple.png").c_str()) != INVALID_FILE_ATTRIBUTES; }}});
        EXPECT_TRUE(ran) << boxes_shown();
        EXPECT_EQ(after, (std::vector<std::wstring>{L"inner", L"Apple.png", L"berry.png", L"cherry.png", L"date.jpg"}))
            << joined(after);
        WIN32_FIND_DATAW found = {};
        HANDLE h = FindFirstFileW((folder.path + L"\\apple.png").c_str(), &found);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_STREQ(found.cFileName, L"Apple.png");
        ASSERT_TRUE(program_pump_until([] { return app_current_canvas != nullptr; }, 20000)) << boxes_shown();
        EXPECT_STREQ(app_current_canvas->file_name, L"Apple.png");
    });
}

// A path typed with "." and ".." parts goes to the folder it names: the Path
// box shows that folder's own path, and the tree holds no "." or ".." folder
// (one whose Delete would remove the folder above it).
TEST_F(ProgramFileViewer, ATypedPathWithDotPartsGoesToTheFolderItNames)
{
    PngFolder folder;
    run([&] {
        std::wstring path_box;
        std::vector<std::wstring> rows, tree;
        const bool ran = command_with_titled(id_of(L"File_OpenByFV"),
                                             {{L"Open", go_to(folder.path + L"\\inner\\..\\.\\inner\\..")},
                                              {L"Open", [&](HWND d) {
                                                   wchar_t p[300] = {};
                                                   GetDlgItemTextW(d, FV_ID_PATH, p, 300);
                                                   path_box = p;
                                                   rows = file_rows(d);
                                                   tree = list_rows(GetDlgItem(d, FV_ID_TREE));
                                                   EXPECT_TRUE(xdo_run("key Escape"));
                                               }}});
        EXPECT_TRUE(ran) << boxes_shown();
        EXPECT_EQ(_wcsicmp(path_box.c_str(), folder.path.c_str()), 0) << narrow(path_box);
        EXPECT_EQ(rows, (std::vector<std::wstring>{L"inner", L"apple.png", L"berry.png", L"cherry.png", L"date.jpg"}))
            << joined(rows);
        for (const std::wstring& t : tree) EXPECT_TRUE(t != L".." && t != L".") << joined(tree);
    });
}

// A path typed into the Path box that the viewer cannot go to is refused
// with an error box naming it, and the viewer stays where it was: a path
// over 260 characters (it was cut to the box's buffer and then dropped
// without a word), a folder that does not exist, a file, and paths with no
// drive or server (".", "..", a backslash, a bare name: they were looked up from the
// program's current folder, and the tree, finding no such folder, did
// nothing). A folder then typed still goes there.
TEST_F(ProgramFileViewer, ATypedPathItCannotGoToIsRefusedWithAWord)
{
    PngFolder folder;
    const std::wstring too_long = folder.path + L"\\" + std::wstring(300 - folder.path.size(), L'w');
    const std::wstring cases[] = {too_long, folder.path + L"\\nowhere", folder.path + L"\\apple.png", L".", L"..",
                                  L"\\", L"inner"};
    run([&] {
        struct Seen {
            size_t boxes_before = 0;
            std::wstring shown_after;
        };
        std::vector<Seen> seen(NEV_COUNTOF(cases));
        std::vector<std::wstring> rows;
        std::wstring landed;
        std::vector<TitledStep> steps = {{L"Open", go_to(folder.path)}};
        for (size_t k = 0; k < NEV_COUNTOF(cases); k++)
            steps.push_back({L"Open",
                             [&, k](HWND d) {
                                 if (k) seen[k - 1].shown_after = path_box_text(d);
                                 seen[k].boxes_before = boxes.size();
                                 go_to(cases[k])(d);
                             },
                             k ? std::function<bool()>([&, k] { return boxes.size() > seen[k - 1].boxes_before; })
                               : nullptr});
        steps.push_back({L"Open",
                         [&](HWND d) {
                             seen.back().shown_after = path_box_text(d);
                             go_to(folder.path + L"\\inner")(d);
                         },
                         [&] { return boxes.size() > seen.back().boxes_before; }});
        steps.push_back({L"Open", [&](HWND d) {
                             landed = path_box_text(d);
                             rows = file_rows(d);
                             EXPECT_TRUE(xdo_run("key Escape"));
                         }});
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), steps)) << boxes_shown();
        for (size_t k = 0; k < NEV_COUNTOF(cases); k++) {
            SCOPED_TRACE(narrow(cases[k]).substr(0, 60));
            ASSERT_GT(boxes.size(), seen[k].boxes_before) << "refused without a word; " << boxes_shown();
            const Box& b = boxes[seen[k].boxes_before];
            EXPECT_NE(b.type & MB_ICONERROR, 0u);
            // The box names the path (an overlong one at least by its start).
            EXPECT_NE(b.text.find(cases[k].substr(0, 200)), std::wstring::npos) << narrow(b.text);
            // The typed text stays for mending.
            EXPECT_EQ(seen[k].shown_after, cases[k]);
        }
        EXPECT_EQ(_wcsicmp(landed.c_str(), (folder.path + L"\\inner").c_str()), 0) << narrow(landed);
        EXPECT_TRUE(rows.empty()) << joined(rows);
    });
}

// A drive typed alone ("C:") goes to its root, and a folder typed with dots
// or spaces after its name goes to the folder, as the system reads such
// names (both were dropped without a word: the tree has no folder "C:" nor
// "inner.").
TEST_F(ProgramFileViewer, ADriveAloneAndANameWithTrailingDotsGoWhereTheSystemReadsThem)
{
    PngFolder folder;
    run([&] {
        std::wstring at_drive, at_inner;
        std::vector<std::wstring> drive_rows;
        const size_t boxes_before = boxes.size();
        std::vector<TitledStep> steps = {{L"Open", go_to(folder.path)},
                                         {L"Open", go_to(L"C:")},
                                         {L"Open",
                                          [&](HWND d) {
                                              at_drive = path_box_text(d);
                                              drive_rows = file_rows(d);
                                              go_to(folder.path + L"\\inner. .")(d);
                                          }},
                                         {L"Open", [&](HWND d) {
                                              at_inner = path_box_text(d);
                                              EXPECT_TRUE(xdo_run("key Escape"));
                                          }}};
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), steps)) << boxes_shown();
        EXPECT_EQ(boxes.size(), boxes_before) << boxes_shown();
        // The drive's own folders are listed (the tree names the drive "C:").
        EXPECT_EQ(_wcsnicmp(at_drive.c_str(), L"C:", 2), 0) << narrow(at_drive);
        EXPECT_TRUE(std::any_of(drive_rows.begin(), drive_rows.end(),
                                [](const std::wstring& r) { return !_wcsicmp(r.c_str(), L"windows"); }))
            << joined(drive_rows);
        EXPECT_EQ(_wcsicmp(at_inner.c_str(), (folder.path + L"\\inner").c_str()), 0) << narrow(at_inner);
    });
}

namespace {

// A row of one of the viewer's lists, by its text, scrolled into view: its
// centre on the screen, or {-1, -1}.
POINT list_row_point(HWND list, const std::wstring& text)
{
    const std::vector<std::wstring> rows = rows_of(list);
    for (size_t i = 0; i < rows.size(); i++)
        if (first_cell(rows[i]) == text) {
            // A few rows below the top: a drag near an edge scrolls the list.
            SendMessageW(list, LB_SETTOPINDEX, i > 3 ? i - 3 : 0, 0);
            UpdateWindow(list);
            RECT r;
            SendMessageW(list, LB_GETITEMRECT, i, (LPARAM)&r);
            MapWindowPoints(list, nullptr, (POINT*)&r, 2);
            return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        }
    ADD_FAILURE() << "no row " << narrow(text) << " in " << joined(rows_of(list));
    return {-1, -1};
}

// A click of the button ("1" left, "3" right) on the row.
void click_list_row(HWND list, const std::wstring& text, const char* button)
{
    const POINT p = list_row_point(list, text);
    if (p.x < 0) return;
    const std::string then = std::string("click ") + button;
    EXPECT_TRUE(xdo_pointer(p, then.c_str()));
}

std::wstring leaf(const std::wstring& path) { return path.substr(path.find_last_of(L'\\') + 1); }

std::wstring path_box(HWND viewer)
{
    wchar_t p[300] = {};
    GetDlgItemTextW(viewer, FV_ID_PATH, p, 300);
    return p;
}

// The entries of the open popup menu, "-" before those disabled; and a
// click with the real pointer on the entry of a command.
std::vector<std::wstring> popup_entries()
{
    std::vector<std::wstring> out;
    HWND p = open_popup();
    const MenuRecord* r = p ? (const MenuRecord*)GetPropW(p, MENU_PROPERTY) : nullptr;
    for (const MenuItemRecord* it = r ? r->items.first : nullptr; it; it = it->next) {
        if (it->type & MFT_SEPARATOR) continue;
        out.push_back(std::wstring((it->state & MFS_DISABLED) ? L"-" : L"") + it->label);
    }
    return out;
}
void popup_click(const wchar_t* label)
{
    HWND p = open_popup();
    const MenuRecord* r = p ? (const MenuRecord*)GetPropW(p, MENU_PROPERTY) : nullptr;
    for (const MenuItemRecord* it = r ? r->items.first : nullptr; it; it = it->next)
        if (!(it->type & MFT_SEPARATOR) && std::wstring(it->label) == label) {
            POINT at = {(it->rect.left + it->rect.right) / 2, (it->rect.top + it->rect.bottom) / 2};
            ClientToScreen(p, &at);
            EXPECT_TRUE(xdo_pointer(at, "click 1"));
            return;
        }
    ADD_FAILURE() << "no entry " << narrow(label) << " in the popup: " << joined(popup_entries());
}

// Typed over the focused edit's text, then Enter.
void type_over(const wchar_t* text)
{
    EXPECT_TRUE(xdo_run("key End shift+Home BackSpace"));
    const std::string typed = "type --delay 5 " + narrow(text);
    EXPECT_TRUE(xdo_run(typed.c_str()));
    EXPECT_TRUE(xdo_run("key Return"));
}

} // namespace

// The folder tree's popup menu, opened with a right click, makes a folder on
// the disk; F2 on a folder of the tree renames it on the disk and the Path
// box follows; a rename onto a name another folder has is refused with a
// word and changes nothing.
TEST_F(ProgramFileViewer, TheTreeMenuMakesAFolderAndF2RenamesOneOfTheTree)
{
    PngFolder folder;
    const std::wstring made = folder.path + L"\\made", kept = folder.path + L"\\kept";
    run([&] {
        std::vector<std::wstring> menu, tree_after;
        std::wstring prefilled, box_after_rename, typed_denied;
        size_t boxes_before = 0, boxes_denied = 0, boxes_dots = 0;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open", [&](HWND d) { click_list_row(GetDlgItem(d, FV_ID_TREE), leaf(folder.path), "3"); }},
             {L"Open",
              [&](HWND) {
                  menu = popup_entries();
                  popup_click(L"Create New Folder");
              },
              [&] { return open_popup() != nullptr; }},
             {L"Create New Folder", [&](HWND) { type_over(L"made"); }},
             {L"Open",
              [&](HWND d) {
                  click_list_row(GetDlgItem(d, FV_ID_TREE), L"made", "1");
                  EXPECT_TRUE(xdo_run("key F2"));
              },
              [&] { return GetFileAttributesW(made.c_str()) != INVALID_FILE_ATTRIBUTES; }},
             {L"Rename Folder",
              [&](HWND r) {
                  wchar_t s[64] = {};
                  GetDlgItemTextW(r, 300, s, 64);
                  prefilled = s;
                  type_over(L"kept");
              }},
             {L"Open",
              [&](HWND d) {
                  box_after_rename = path_box(d);
                  boxes_before = boxes.size();
                  EXPECT_TRUE(xdo_run("key F2"));
              },
              [&] { return GetFileAttributesW(kept.c_str()) != INVALID_FILE_ATTRIBUTES; }},
             {L"Rename Folder", [&](HWND) { type_over(L"inner"); }},
             {L"Open",
              [&](HWND d) {
                  tree_after.clear();
                  for (const std::wstring& r : list_rows(GetDlgItem(d, FV_ID_TREE))) tree_after.push_back(r);
                  boxes_denied = boxes.size();
                  EXPECT_TRUE(xdo_run("key F2"));
              },
              [&] { return boxes.size() > boxes_before; }},
             // A character no name may hold is refused as it is typed.
             {L"Rename Folder",
              [&](HWND) {
                  EXPECT_TRUE(xdo_run("key End shift+Home BackSpace"));
                  EXPECT_TRUE(xdo_run("type --delay 5 k?x"));
              }},
             {L"Rename Folder",
              [&](HWND r) {
                  wchar_t t[64] = {};
                  GetDlgItemTextW(r, 300, t, 64);
                  typed_denied = t;
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return boxes.size() > boxes_denied; }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key F2")); }},
             // ".." names the folder above: refused, nothing moves.
             {L"Rename Folder",
              [&](HWND) {
                  boxes_dots = boxes.size();
                  type_over(L"..");
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); },
              [&] { return boxes.size() > boxes_dots; }}});
        EXPECT_TRUE(ran) << "the viewer did not take every step (" << titled.next << " of " << titled.steps.size()
                         << "); " << boxes_shown();
        EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"Create New Folder", L"Delete", L"Rename",
                                                   L"Add To Bookmark"}))
            << joined(menu);
        EXPECT_EQ(prefilled, L"made");
        EXPECT_EQ(_wcsicmp(box_after_rename.c_str(), kept.c_str()), 0) << narrow(box_after_rename);
        ASSERT_GT(boxes.size(), boxes_before) << "the refused rename says nothing";
        EXPECT_NE(boxes[boxes_before].text.find(kept), std::wstring::npos) << narrow(boxes[boxes_before].text);
        EXPECT_NE(boxes[boxes_before].type & MB_ICONERROR, 0u);
        EXPECT_NE(std::find(tree_after.begin(), tree_after.end(), L"kept"), tree_after.end()) << joined(tree_after);
        EXPECT_EQ(std::find(tree_after.begin(), tree_after.end(), L"made"), tree_after.end()) << joined(tree_after);
        EXPECT_EQ(typed_denied, L"kx");
        ASSERT_GT(boxes.size(), boxes_denied);
        EXPECT_EQ(boxes[boxes_denied].text, L"Next characters are unable to use for a filename.\n\\\"*/:<>?|");
        ASSERT_GT(boxes.size(), boxes_dots) << "the rename to .. says nothing";
        EXPECT_NE(boxes[boxes_dots].text.find(kept), std::wstring::npos) << narrow(boxes[boxes_dots].text);
        EXPECT_NE(boxes[boxes_dots].type & MB_ICONERROR, 0u);
    });
    EXPECT_FALSE(folder.has(L"made"));
    EXPECT_TRUE(folder.has(L"kept")) << "the refused rename moved the folder";
    EXPECT_TRUE(folder.has(L"inner"));
    EXPECT_TRUE(folder.has(L"inner\\..\\apple.png"));
}

// The file list's popup menu deletes the file clicked; a bookmark added to
// the folder is there after a restart, opens its folder, and its menu
// renames it; Delete removes it after the question.
TEST_F(ProgramFileViewer, TheFileMenuDeletesAndABookmarkSurvivesARestart)
{
    PngFolder folder;
    std::vector<std::wstring> menu, marks_first, marks_second, marks_renamed, marks_deleted;
    std::wstring target_shown, opened_at;
    run([&] {
        question_answer = IDYES;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open", [&](HWND d) { click_list_row(GetDlgItem(d, FV_ID_FILES), L"cherry.png", "3"); }},
             {L"Open",
              [&](HWND) {
                  menu = popup_entries();
                  popup_click(L"Delete");
              },
              [&] { return open_popup() != nullptr; }},
             {L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_ADD_BOOKMARK))); },
              [&] { return !folder.has(L"cherry.png"); }},
             {L"Add Bookmark",
              [&](HWND a) {
                  wchar_t s[300] = {};
                  // The first row, read-only, shows the folder.
                  HWND fixed = FindWindowExW(a, nullptr, L"Edit", nullptr);
                  if (fixed) GetWindowTextW(fixed, s, 300);
                  target_shown = s;
                  type_over(L"mine");
              }},
             {L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_BOOKMARKS_TAB))); }},
             {L"Open", [&](HWND d) {
                  marks_first = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  EXPECT_TRUE(xdo_run("key Escape"));
              }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
    });
    EXPECT_FALSE(folder.has(L"cherry.png"));
    // A new start reads the bookmarks the exit saved.
    run([&] {
        question_answer = IDYES;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path + L"\\inner")},
             {L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_BOOKMARKS_TAB))); }},
             {L"Open",
              [&](HWND d) {
                  marks_second = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  click_list_row(GetDlgItem(d, FV_ID_BOOKMARKS), L"mine", "1");
              }},
             {L"Open",
              [&](HWND d) {
                  opened_at = path_box(d);
                  click_list_row(GetDlgItem(d, FV_ID_BOOKMARKS), L"mine", "3");
              }},
             {L"Open", [&](HWND) { popup_click(L"Rename"); }, [&] { return open_popup() != nullptr; }},
             {L"Rename Bookmark", [&](HWND) { type_over(L"ours"); }},
             {L"Open",
              [&](HWND d) {
                  marks_renamed = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  click_list_row(GetDlgItem(d, FV_ID_BOOKMARKS), L"ours", "1");
                  EXPECT_TRUE(xdo_run("key Delete"));
              }},
             {L"Open",
              [&](HWND d) {
                  marks_deleted = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return questions_asked().size() >= 2; }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        // The first run's question about cherry.png, then this one.
        const std::vector<std::wstring> asked = questions_asked();
        ASSERT_EQ(asked.size(), 2u) << boxes_shown();
        EXPECT_EQ(asked[1], L"Do you delete this bookmark?\n- " + folder.path);
    });
    EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"Create New Folder", L"Delete", L"Rename",
                                               L"Update Thumbnail", L"Update All Thumbnails"}))
        << joined(menu);
    EXPECT_EQ(target_shown, folder.path);
    EXPECT_EQ(marks_first, (std::vector<std::wstring>{L"Bookmark", L"mine"})) << joined(marks_first);
    EXPECT_EQ(marks_second, marks_first) << joined(marks_second);
    EXPECT_EQ(_wcsicmp(opened_at.c_str(), folder.path.c_str()), 0) << narrow(opened_at);
    EXPECT_EQ(marks_renamed, (std::vector<std::wstring>{L"Bookmark", L"ours"})) << joined(marks_renamed);
    EXPECT_EQ(marks_deleted, (std::vector<std::wstring>{L"Bookmark"})) << joined(marks_deleted);
}

// A file dragged with the left button from the file list onto a folder of
// the tree: the drop menu offers only "Move Here", and the file moves there
// on the disk.
TEST_F(ProgramFileViewer, AFileDraggedOntoAFolderOfTheTreeMovesThere)
{
    PngFolder folder;
    std::vector<std::wstring> menu;
    run([&] {
        // The process entry starts OLE for the program; this start does not.
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        HWND viewer = nullptr;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  viewer = d;
                  click_list_row(GetDlgItem(d, FV_ID_TREE), leaf(folder.path), "1");
                  EXPECT_TRUE(xdo_run("key Right"));
              }},
             {L"Open",
              [&](HWND d) {
                  const POINT p = list_row_point(GetDlgItem(d, FV_ID_FILES), L"berry.png");
                  char args[160];
                  snprintf(args, sizeof args, "mousemove %ld %ld mousedown 1 mousemove %ld %ld", p.x, p.y, p.x - 12,
                           p.y + 6);
                  EXPECT_TRUE(xdo_run(args));
              },
              [&] {
                  const std::vector<std::wstring> t = list_rows(GetDlgItem(viewer, FV_ID_TREE));
                  return std::find(t.begin(), t.end(), L"inner") != t.end();
              }},
             {L"Open",
              [&](HWND d) {
                  const POINT p = list_row_point(GetDlgItem(d, FV_ID_TREE), L"inner");
                  char args[160];
                  snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.3 mousemove %ld %ld", p.x + 20, p.y - 2,
                           p.x, p.y);
                  EXPECT_TRUE(xdo_run(args));
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("mouseup 1")); }},
             {L"Open",
              [&](HWND) {
                  menu = popup_entries();
                  popup_click(L"Move Here");
              },
              [&] { return open_popup() != nullptr; }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); },
              [&] { return folder.has(L"inner\\berry.png"); }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        OleUninitialize();
    });
    EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"-Copy Here", L"Move Here"})) << joined(menu);
    EXPECT_TRUE(folder.has(L"inner\\berry.png"));
    EXPECT_FALSE(folder.has(L"berry.png"));
}

// Bookmarks moved by dragging them with the left button: one dropped on the
// top of another goes before it, the place marked on the row meanwhile; a
// folder dragged into its own subfolder stays, and no mark is shown.
TEST_F(ProgramFileViewer, ABookmarkDraggedBeforeAnotherMovesAndAFolderNeverIntoItself)
{
    PngFolder folder;
    std::vector<std::wstring> before, moved, refused;
    u32 mark = 0, no_mark = 0;
    run([&] {
        ASSERT_NE(fv_bookmark_root, nullptr);
        fv_bookmark_new(fv_bookmark_root, folder.path.c_str(), L"a");
        fv_bookmark_new(fv_bookmark_root, (folder.path + L"\\inner").c_str(), L"b");
        FvBookmark* f = fv_bookmark_folder_new(fv_bookmark_root, L"f");
        fv_bookmark_folder_new(f, L"g");
        f->expanded = f->has_sub = 1;
        HWND viewer = nullptr;
        // The colour at the right end of a row, away from its text.
        const auto row_colour = [&](const wchar_t* name) {
            HWND list = GetDlgItem(viewer, FV_ID_BOOKMARKS);
            const std::vector<std::wstring> rows = list_rows(list);
            const auto at = std::find(rows.begin(), rows.end(), name);
            RECT r = {};
            if (at == rows.end() || SendMessageW(list, LB_GETITEMRECT, at - rows.begin(), (LPARAM)&r) == LB_ERR) return 0u;
            MapWindowPoints(list, nullptr, (POINT*)&r, 2);
            const RECT dot = {r.right - 6, (r.top + r.bottom) / 2, r.right - 5, (r.top + r.bottom) / 2 + 1};
            return screen_shot(dot).at(0, 0) & 0xFFFFFFu;
        };
        // A press on the row and a move past the drag threshold.
        const auto press = [&](const wchar_t* name) {
            return [&, name](HWND d) {
                viewer = d;
                const POINT p = list_row_point(GetDlgItem(d, FV_ID_BOOKMARKS), name);
                char args[160];
                snprintf(args, sizeof args, "mousemove %ld %ld mousedown 1 mousemove %ld %ld", p.x, p.y, p.x + 8, p.y + 6);
                EXPECT_TRUE(xdo_run(args));
            };
        };
        // Over the row, dy from its middle.
        const auto over = [&](const wchar_t* name, int dy) {
            return [&, name, dy](HWND d) {
                HWND list = GetDlgItem(d, FV_ID_BOOKMARKS);
                const std::vector<std::wstring> rows = list_rows(list);
                const auto at = std::find(rows.begin(), rows.end(), name);
                ASSERT_NE(at, rows.end()) << narrow(name);
                RECT r;
                SendMessageW(list, LB_GETITEMRECT, at - rows.begin(), (LPARAM)&r);
                MapWindowPoints(list, nullptr, (POINT*)&r, 2);
                EXPECT_TRUE(xdo_pointer({(r.left + r.right) / 2, (r.top + r.bottom) / 2 + dy}));
            };
        };
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_BOOKMARKS_TAB))); }},
             {L"Open",
              [&](HWND d) {
                  before = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  press(L"b")(d);
              }},
             {L"Open", over(L"a", -7)},
             {L"Open",
              [&](HWND) {
                  mark = row_colour(L"a");
                  EXPECT_TRUE(xdo_run("mouseup 1"));
              }},
             {L"Open",
              [&](HWND d) {
                  moved = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  press(L"f")(d);
              }},
             {L"Open", over(L"g", 0)},
             {L"Open",
              [&](HWND) {
                  no_mark = row_colour(L"g");
                  EXPECT_TRUE(xdo_run("mouseup 1"));
              }},
             {L"Open", [&](HWND d) {
                  refused = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  EXPECT_TRUE(xdo_run("key Escape"));
              }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
    });
    EXPECT_EQ(before, (std::vector<std::wstring>{L"Bookmark", L"a", L"b", L"f", L"g"})) << joined(before);
    EXPECT_EQ(moved, (std::vector<std::wstring>{L"Bookmark", L"b", L"a", L"f", L"g"})) << joined(moved);
    EXPECT_EQ(refused, moved) << joined(refused);
    EXPECT_EQ(mark, 0xFFE0F0u) << std::hex << mark;
    EXPECT_NE(no_mark, 0xFFE0F0u) << std::hex << no_mark;
}

// Files dragged with the right button onto their own folder (the empty part
// of the file list): the drop menu offers "Copy Here" and not "Move Here",
// and the copy gets a name of its own beside the file, which stays as it was.
TEST_F(ProgramFileViewer, AFileDroppedOnItsOwnFolderIsCopiedUnderANewName)
{
    PngFolder folder;
    std::vector<std::wstring> menu, rows;
    WIN32_FILE_ATTRIBUTE_DATA was = {}, now = {};
    GetFileAttributesExW((folder.path + L"\\berry.png").c_str(), GetFileExInfoStandard, &was);
    run([&] {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  const POINT p = list_row_point(GetDlgItem(d, FV_ID_FILES), L"berry.png");
                  char args[160];
                  snprintf(args, sizeof args, "mousemove %ld %ld mousedown 3 mousemove %ld %ld", p.x, p.y, p.x + 12,
                           p.y + 8);
                  EXPECT_TRUE(xdo_run(args));
              }},
             {L"Open",
              [&](HWND d) {
                  // Below the last row: the folder shown.
                  RECT r;
                  HWND list = GetDlgItem(d, FV_ID_FILES);
                  GetClientRect(list, &r);
                  MapWindowPoints(list, nullptr, (POINT*)&r, 2);
                  char args[160];
                  snprintf(args, sizeof args, "mousemove %ld %ld sleep 0.3 mousemove %ld %ld", (r.left + r.right) / 2,
                           r.bottom - 60, (r.left + r.right) / 2 + 4, r.bottom - 56);
                  EXPECT_TRUE(xdo_run(args));
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("mouseup 3")); }},
             {L"Open",
              [&](HWND) {
                  menu = popup_entries();
                  popup_click(L"Copy Here");
              },
              [&] { return open_popup() != nullptr; }},
             {L"Open",
              [&](HWND d) {
                  rows = file_rows(d);
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return !open_popup(); }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        OleUninitialize();
    });
    EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"Copy Here", L"-Move Here"})) << joined(menu);
    EXPECT_NE(std::find(rows.begin(), rows.end(), L"berry (2).png"), rows.end()) << joined(rows);
    EXPECT_TRUE(folder.has(L"berry (2).png"));
    GetFileAttributesExW((folder.path + L"\\berry.png").c_str(), GetFileExInfoStandard, &now);
    EXPECT_EQ(now.nFileSizeLow, was.nFileSizeLow);
    EXPECT_EQ(CompareFileTime(&now.ftLastWriteTime, &was.ftLastWriteTime), 0);
}

// A bookmark chosen, Delete pressed on it and the question answered No: the
// bookmark stays chosen, so the Delete button asks about it again, not about
// the folder it shows (which a Yes would have deleted from the disk).
TEST_F(ProgramFileViewer, NoToABookmarksDeletionKeepsItChosen)
{
    PngFolder folder;
    const std::wstring inner = folder.path + L"\\inner";
    std::vector<std::wstring> marks;
    run([&] {
        ASSERT_NE(fv_bookmark_root, nullptr);
        fv_bookmark_new(fv_bookmark_root, inner.c_str(), L"mine");
        question_answer = IDNO;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_BOOKMARKS_TAB))); }},
             {L"Open", [&](HWND d) { click_list_row(GetDlgItem(d, FV_ID_BOOKMARKS), L"mine", "1"); }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Delete")); },
              [&] { return !_wcsicmp(path_box(GetActiveWindow()).c_str(), inner.c_str()); }},
             {L"Open", [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, FV_ID_DELETE))); },
              [&] { return questions_asked().size() >= 1; }},
             {L"Open",
              [&](HWND d) {
                  marks = list_rows(GetDlgItem(d, FV_ID_BOOKMARKS));
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return questions_asked().size() >= 2; }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
    });
    const std::vector<std::wstring> asked = questions_asked();
    const std::wstring about_bookmark = L"Do you delete this bookmark?\n- " + inner;
    ASSERT_EQ(asked.size(), 2u) << boxes_shown();
    EXPECT_EQ(asked[0], about_bookmark);
    EXPECT_EQ(asked[1], about_bookmark) << "the Delete button asked about another thing: " << narrow(asked[1]);
    EXPECT_EQ(marks, (std::vector<std::wstring>{L"Bookmark", L"mine"})) << joined(marks);
    EXPECT_NE(GetFileAttributesW(inner.c_str()), INVALID_FILE_ATTRIBUTES);
}

namespace {

// A folder of many empty files and one subfolder, made before the program
// starts, and a small one beside it.
struct ManyFiles {
    std::wstring root, big, small;
    u32 count;
    explicit ManyFiles(u32 n) : count(n)
    {
        root = temp_folder(L"nevfvq");
        big = root + L"\\big";
        small = root + L"\\small";
        CreateDirectoryW(big.c_str(), nullptr);
        CreateDirectoryW(small.c_str(), nullptr);
        CreateDirectoryW((big + L"\\deep").c_str(), nullptr);
        CreateDirectoryW((small + L"\\sub").c_str(), nullptr);
        // Thousands of files are made by the Unix side in one line: one
        // creation at a time through Wine cost most of a minute.
        const std::string unix_big = n > 100 ? unix_path_of(big) : std::string();
        if (!unix_big.empty()) {
            const std::string line = "cd '" + unix_big + "' && seq -f 'f%05g.png' 0 " + std::to_string(n - 1) +
                                     " | xargs touch";
            if (unix_shell_run_in(line, 120000, nullptr, unix_shell_kept()) == 0 && wait_until([&] {
                    wchar_t last[32];
                    swprintf(last, 32, L"\\f%05u.png", n - 1);
                    return GetFileAttributesW((big + last).c_str()) != INVALID_FILE_ATTRIBUTES;
                }))
                n = 0;
        }
        for (u32 i = 0; i < n; i++) {
            wchar_t name[32];
            swprintf(name, 32, L"\\f%05u.png", i);
            HANDLE h = CreateFileW((big + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            if (h == INVALID_HANDLE_VALUE) break;
            CloseHandle(h);
        }
        for (const wchar_t* f : {L"\\a.png", L"\\b.png", L"\\c.png"}) {
            HANDLE h = CreateFileW((small + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            CloseHandle(h);
        }
    }
    ~ManyFiles()
    {
        const std::string unix_root = count > 100 ? unix_path_of(root) : std::string();
        if (!unix_root.empty()) unix_shell_run_in("rm -rf '" + unix_root + "'", 120000, nullptr, unix_shell_kept());
        ScratchDir::remove_tree(root);
    }
    // The subfolder and every file of the big folder, each once, in name order.
    bool all_listed(const std::vector<std::wstring>& rows) const
    {
        if (rows.size() != count + 1 || rows[0] != L"deep") return false;
        for (u32 i = 0; i < count; i++) {
            wchar_t name[32];
            swprintf(name, 32, L"f%05u.png", i);
            if (rows[i + 1] != name) return false;
        }
        return true;
    }
};


// The window's own messages until the test says it is done: the clicks and
// keys given, the worker's results; the script's thread timer is left out,
// so that no next step starts inside this one.
template <typename Done> bool pump_window_until(Done done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_TIMER && !m.hwnd) continue;
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return done();
}


constexpr u32 kManyFiles = 20000;

// The folder's own listing runs: the walk to it is over (its tree row is
// the current one).
bool listing_of(const wchar_t* name)
{
    HWND tree = GetDlgItem(GetActiveWindow(), FV_ID_TREE);
    const LRESULT at = tree ? SendMessageW(tree, LB_GETCURSEL, 0, 0) : LB_ERR;
    const std::vector<std::wstring> rows = tree ? list_rows(tree) : std::vector<std::wstring>();
    return fv_is_busy() && at >= 0 && (size_t)at < rows.size() && rows[at] == name;
}

// The first rows, for a message about a list of thousands.
std::string head_of(const std::vector<std::wstring>& rows)
{
    std::vector<std::wstring> first(rows.begin(), rows.begin() + (rows.size() < 6 ? rows.size() : 6));
    return std::to_string(rows.size()) + " rows: " + joined(first) + "...";
}

} // namespace

// A folder of twenty thousand files is listed off the window's thread: while
// it is listed, a click on another folder in the tree is answered at once
// (the Path box names that folder), the listing left is dropped and only the
// small folder's files show; gone back to, the big folder lists every file.
// A path typed through the big folder is walked with the big folder listed
// on the worker, and Right on a tree row opens that folder once its
// subfolders are listed. (A list box that held a row of its own per file
// cost the window's thread 0.7-2.3 s to fill or to empty, and the walk out of
// the big folder 1.4-2.1 s.)
TEST_F(ProgramFileViewer, AFolderOfThousandsOfFilesListsWhileTheWindowAnswers)
{
    ManyFiles folder(kManyFiles);
    run([&] {
        bool busy_at_click = false;
        size_t rows_at_click = 0;
        DWORD answer_ms = 0;
        u64 answer_cpu_ms = 0;
        bool answered = false;
        std::vector<std::wstring> small_rows, big_rows, tree_rows, deep_tree_rows;
        DWORD listed_from = 0, listed_ms = 0, walk_ms = 0;
        u64 walk_cpu_ms = 0;
        bool walked = false;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.big)},
             {L"Open",
              [&](HWND d) {
                  busy_at_click = fv_is_busy();
                  rows_at_click = file_rows(d).size();
                  click_list_row(GetDlgItem(d, FV_ID_TREE), L"small", "1");
                  const DWORD t0 = GetTickCount();
                  const u64 cpu0 = cpu_thread_ms();
                  answered = pump_window_until([&] { return !_wcsicmp(path_box(d).c_str(), folder.small.c_str()); },
                                               20000);
                  answer_ms = GetTickCount() - t0;
                  answer_cpu_ms = cpu_thread_ms() - cpu0;
              },
              [&] { return listing_of(L"big"); }, true},
             {L"Open",
              [&](HWND d) {
                  small_rows = file_rows(d);
                  go_to(folder.big)(d);
                  listed_from = GetTickCount();
              }},
             {L"Open",
              [&](HWND d) {
                  big_rows = file_rows(d);
                  const std::wstring deep = folder.big + L"\\deep";
                  go_to(deep)(d);
                  const DWORD t0 = GetTickCount();
                  const u64 cpu0 = cpu_thread_ms();
                  walked = pump_window_until([&] { return !_wcsicmp(path_box(d).c_str(), deep.c_str()); }, 20000);
                  walk_ms = GetTickCount() - t0;
                  walk_cpu_ms = cpu_thread_ms() - cpu0;
              },
              [&] {
                  if (fv_is_busy()) return false;
                  if (!listed_ms) listed_ms = GetTickCount() - listed_from;
                  return true;
              }},
             {L"Open",
              [&](HWND d) {
                  deep_tree_rows = list_rows(GetDlgItem(d, FV_ID_TREE));
                  click_list_row(GetDlgItem(d, FV_ID_TREE), L"small", "1");
                  EXPECT_TRUE(xdo_run("key Right"));
              }},
             {L"Open",
              [&](HWND d) {
                  tree_rows = list_rows(GetDlgItem(d, FV_ID_TREE));
                  EXPECT_TRUE(xdo_run("key Escape"));
              }}});
        EXPECT_TRUE(ran) << "the viewer did not take every step (" << titled.next << " of " << titled.steps.size()
                         << ")";
        EXPECT_TRUE(busy_at_click && rows_at_click == 0)
            << "the folder was listed before the click (" << rows_at_click << " rows): no input came while it listed";
        EXPECT_TRUE(answered) << "the click was not answered";
        EXPECT_LT(answer_cpu_ms, 300u) << "the click cost the window's thread " << answer_cpu_ms << " ms";
        printf("[ figures  ] click answered in %lu ms (%llu ms of the window's thread) while listing; %u files listed "
               "in about %lu ms\n",
               answer_ms, (unsigned long long)answer_cpu_ms, kManyFiles, listed_ms);
        EXPECT_TRUE(small_rows == (std::vector<std::wstring>{L"sub", L"a.png", L"b.png", L"c.png"}))
            << head_of(small_rows);
        EXPECT_TRUE(folder.all_listed(big_rows)) << head_of(big_rows);
        EXPECT_TRUE(walked) << "the typed path through the big folder was not reached";
        EXPECT_LT(walk_cpu_ms, 250u) << "the walk cost the window's thread " << walk_cpu_ms << " ms";
        printf("[ figures  ] path through the big folder reached in %lu ms (%llu ms of the window's thread)\n", walk_ms,
               (unsigned long long)walk_cpu_ms);
        const auto big_at = std::find(deep_tree_rows.begin(), deep_tree_rows.end(), L"big");
        ASSERT_NE(big_at, deep_tree_rows.end()) << joined(deep_tree_rows);
        EXPECT_TRUE(big_at + 1 != deep_tree_rows.end() && big_at[1] == L"deep") << joined(deep_tree_rows);
        const auto at = std::find(tree_rows.begin(), tree_rows.end(), L"small");
        ASSERT_NE(at, tree_rows.end()) << joined(tree_rows);
        EXPECT_TRUE(at + 1 != tree_rows.end() && at[1] == L"sub") << "the folder did not open: " << joined(tree_rows);
    });
}

// Esc while the big folder is being listed closes the viewer at once: the
// listing stops, nothing hangs or crashes, and the next Open lists the
// folder again in full. (Destroying a list box of twenty thousand rows of its
// own took 8.7 s once on a loaded machine.)
TEST_F(ProgramFileViewer, ClosingTheViewerWhileAFolderIsListedNeitherHangsNorCrashes)
{
    ManyFiles folder(kManyFiles);
    run([&] {
        bool busy_at_escape = false;
        DWORD escaped_at = 0;
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), {{L"Open", go_to(folder.big)},
                                                                   {L"Open",
                                                                    [&](HWND) {
                                                                        busy_at_escape = fv_is_busy();
                                                                        EXPECT_TRUE(xdo_run("key Escape"));
                                                                        escaped_at = GetTickCount();
                                                                    },
                                                                    [&] { return listing_of(L"big"); }, true}}));
        const DWORD closed_ms = GetTickCount() - escaped_at;
        EXPECT_TRUE(busy_at_escape) << "the folder was listed before Esc";
        EXPECT_FALSE(fv_is_busy());
        EXPECT_TRUE(fv_queues_empty());
        EXPECT_LT(closed_ms, 5000u) << "closing waited for the listing";
        printf("[ figures  ] closed %lu ms after Esc while listing\n", closed_ms);
        std::vector<std::wstring> rows;
        std::wstring shown;
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), {{L"Open", [&](HWND d) {
                                                                        rows = file_rows(d);
                                                                        shown = path_box(d);
                                                                        EXPECT_TRUE(xdo_run("key Escape"));
                                                                    },
                                                                    [] { return !fv_is_busy(); }}}));
        EXPECT_EQ(_wcsicmp(shown.c_str(), folder.big.c_str()), 0) << narrow(shown);
        EXPECT_TRUE(folder.all_listed(rows)) << head_of(rows);
    });
}

// A folder removed while the viewer shows it: Refresh empties the list and
// says why in the status line; the viewer goes on to another folder.
TEST_F(ProgramFileViewer, AFolderThatVanishesShowsWhyAndTheViewerGoesOn)
{
    ManyFiles folder(0);
    const std::wstring gone = folder.root + L"\\gone";
    CreateDirectoryW(gone.c_str(), nullptr);
    for (const wchar_t* f : {L"\\x.png", L"\\y.png"})
        CloseHandle(CreateFileW((gone + f).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    run([&] {
        std::vector<std::wstring> before, after, small_rows;
        std::wstring status;
        const bool ran = command_with_titled(id_of(L"File_OpenByFV"),
                                             {{L"Open", go_to(gone)},
                                              {L"Open",
                                               [&](HWND d) {
                                                   before = file_rows(d);
                                                   ScratchDir::remove_tree(gone);
                                                   ASSERT_TRUE(click_on(GetDlgItem(d, FV_ID_REFRESH)));
                                               }},
                                              {L"Open",
                                               [&](HWND d) {
                                                   after = file_rows(d);
                                                   wchar_t t[512] = {};
                                                   GetDlgItemTextW(d, FV_ID_STATUS, t, 512);
                                                   status = t;
                                                   go_to(folder.small)(d);
                                               }},
                                              {L"Open", [&](HWND d) {
                                                   small_rows = file_rows(d);
                                                   EXPECT_TRUE(xdo_run("key Escape"));
                                               }}});
        EXPECT_TRUE(ran) << boxes_shown();
        EXPECT_EQ(before, (std::vector<std::wstring>{L"x.png", L"y.png"})) << joined(before);
        EXPECT_TRUE(after.empty()) << joined(after);
        wchar_t why[512] = {};
        ASSERT_TRUE(err_code_text(ERROR_PATH_NOT_FOUND, nullptr, why, 512));
        EXPECT_EQ(status, std::wstring(why)) << narrow(status);
        EXPECT_EQ(small_rows, (std::vector<std::wstring>{L"sub", L"a.png", L"b.png", L"c.png"})) << joined(small_rows);
    });
}

// A folder inside the home folder, typed into the Path box, is reached
// through the home folder's branch of the tree while that is the branch the
// user last took; after a folder was chosen through its drive, through the
// drive, and the next Open starts there the same way.
TEST_F(ProgramFileViewer, AFolderInsideHomeIsReachedThroughTheBranchLastTaken)
{
    wchar_t home[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, 0, home), S_OK);
    const std::wstring inside = std::wstring(home) + L"\\nevfvroute" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(inside.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::wstring name = inside.substr(inside.rfind(L'\\') + 1);
    // The row shown as current and the row of the drive C:.
    struct Rows {
        LRESULT current = -1, drive = -1;
        std::wstring current_name;
    };
    auto rows_of = [](HWND d) {
        HWND tree = GetDlgItem(d, FV_ID_TREE);
        const std::vector<std::wstring> rows = list_rows(tree);
        Rows r;
        r.current = SendMessageW(tree, LB_GETCURSEL, 0, 0);
        for (size_t i = 0; i < rows.size(); i++)
            if (rows[i] == L"C:") r.drive = (LRESULT)i;
        if (r.current >= 0 && (size_t)r.current < rows.size()) r.current_name = rows[r.current];
        return r;
    };
    run([&] {
        Rows through_home, through_drive, next_open;
        const bool ran = command_with_titled(id_of(L"File_OpenByFV"),
                                             {{L"Open", go_to(inside)},
                                              {L"Open",
                                               [&](HWND d) {
                                                   through_home = rows_of(d);
                                                   click_list_row(GetDlgItem(d, FV_ID_TREE), L"C:", "1");
                                               }},
                                              {L"Open", go_to(inside)},
                                              {L"Open", [&](HWND d) {
                                                   through_drive = rows_of(d);
                                                   EXPECT_TRUE(xdo_run("key Escape"));
                                               }}});
        EXPECT_TRUE(ran) << boxes_shown();
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), {{L"Open", [&](HWND d) {
                                                                       next_open = rows_of(d);
                                                                       EXPECT_TRUE(xdo_run("key Escape"));
                                                                   }}}));
        ASSERT_GE(through_home.drive, 0) << "no row C:";
        EXPECT_EQ(through_home.current_name, name);
        EXPECT_LT(through_home.current, through_home.drive) << "not under the home folder's row";
        EXPECT_EQ(through_drive.current_name, name);
        EXPECT_GT(through_drive.current, through_drive.drive) << "not under the drive's row";
        EXPECT_EQ(next_open.current_name, name);
        EXPECT_GT(next_open.current, next_open.drive) << "the next Open took another branch";
    });
    RemoveDirectoryW(inside.c_str());
}

// A folder whose path is longer than the viewer's paths hold, beside the one
// its cut path names: the tree leaves it out, and opening it from the file
// list is refused with a word naming it, instead of showing (and acting on)
// the other folder. Neither folder is touched.
TEST_F(ProgramFileViewer, AFolderOfAnOverlongPathIsNeverTakenForTheOneItsCutPathNames)
{
    PngFolder folder;
    // The cut path: exactly as long as a path the viewer holds.
    ASSERT_LT(folder.path.size(), 200u);
    const std::wstring cut_name(FV_PATH_MAX - folder.path.size() - 1, L'c');
    const std::wstring long_name = cut_name + L"_longer", cut = folder.path + L"\\" + cut_name,
                       whole = folder.path + L"\\" + long_name;
    ASSERT_TRUE(CreateDirectoryW(cut.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(whole.c_str(), nullptr)) << GetLastError();
    const auto make = [](const std::wstring& p) {
        HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        CloseHandle(h);
        return h != INVALID_HANDLE_VALUE;
    };
    ASSERT_TRUE(make(cut + L"\\in_cut.txt"));
    ASSERT_TRUE(make(whole + L"\\in_long.txt"));
    run([&] {
        std::vector<std::wstring> tree, rows;
        std::wstring shown;
        size_t boxes_before = 0;
        HWND viewer = nullptr;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  viewer = d;
                  click_list_row(GetDlgItem(d, FV_ID_TREE), leaf(folder.path), "1");
                  EXPECT_TRUE(xdo_run("key Right"));
              }},
             {L"Open",
              [&](HWND d) {
                  tree = list_rows(GetDlgItem(d, FV_ID_TREE));
                  boxes_before = boxes.size();
                  click_row(d, long_name.c_str(), 2);
              },
              [&] {
                  const std::vector<std::wstring> t = list_rows(GetDlgItem(viewer, FV_ID_TREE));
                  return std::find(t.begin(), t.end(), cut_name) != t.end();
              }},
             {L"Open",
              [&](HWND d) {
                  shown = path_box(d);
                  rows = file_rows(d);
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return boxes.size() > boxes_before || path_box(viewer) != folder.path; }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        EXPECT_NE(std::find(tree.begin(), tree.end(), cut_name), tree.end()) << joined(tree);
        EXPECT_EQ(std::find(tree.begin(), tree.end(), long_name), tree.end()) << "the tree holds it under the cut path";
        EXPECT_EQ(_wcsicmp(shown.c_str(), folder.path.c_str()), 0) << narrow(shown);
        EXPECT_EQ(std::find(rows.begin(), rows.end(), L"in_cut.txt"), rows.end()) << "the other folder is shown";
        ASSERT_GT(boxes.size(), boxes_before) << "refused without a word";
        EXPECT_NE(boxes[boxes_before].text.find(whole), std::wstring::npos) << narrow(boxes[boxes_before].text);
        EXPECT_NE(boxes[boxes_before].type & MB_ICONERROR, 0u);
    });
    EXPECT_TRUE(folder.has((cut_name + L"\\in_cut.txt").c_str()));
    EXPECT_TRUE(folder.has((long_name + L"\\in_long.txt").c_str()));
}

// A folder renamed to a longer name while a folder below it is shown, whose
// path then no longer fits the viewer's paths: that folder leaves the tree
// and the renamed one is shown, instead of the tree keeping it under its cut
// path, which names its sibling (shown, and renamed or deleted in its place).
TEST_F(ProgramFileViewer, ARenameThatMakesAPathBelowTooLongLeavesNoFolderUnderACutPath)
{
    PngFolder folder;
    const std::wstring top = folder.path + L"\\p";
    ASSERT_LT(top.size(), 200u);
    // Below p: one folder whose path is two short of what fits, and the
    // sibling its path names once cut after "p" grew by three.
    const std::wstring deep_name(FV_PATH_MAX - 2 - top.size() - 1, L'q'), sibling_name = deep_name.substr(1);
    ASSERT_TRUE(CreateDirectoryW(top.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\" + deep_name).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((top + L"\\" + sibling_name).c_str(), nullptr));
    HANDLE h = CreateFileW((top + L"\\" + sibling_name + L"\\in_sibling.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    const std::wstring renamed = folder.path + L"\\pppp";
    run([&] {
        std::vector<std::wstring> tree, rows;
        std::wstring shown, before;
        HWND viewer = nullptr;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(top + L"\\" + deep_name)},
             {L"Open",
              [&](HWND d) {
                  viewer = d;
                  before = path_box(d);
                  click_list_row(GetDlgItem(d, FV_ID_TREE), L"p", "3");
              }},
             {L"Open", [&](HWND) { popup_click(L"Rename"); }, [&] { return open_popup() != nullptr; }},
             {L"Rename Folder", [&](HWND) { type_over(L"pppp"); }},
             {L"Open",
              [&](HWND d) {
                  shown = path_box(d);
                  rows = file_rows(d);
                  tree = list_rows(GetDlgItem(d, FV_ID_TREE));
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return GetFileAttributesW(renamed.c_str()) != INVALID_FILE_ATTRIBUTES; }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        EXPECT_EQ(_wcsicmp(before.c_str(), (top + L"\\" + deep_name).c_str()), 0) << narrow(before);
        EXPECT_EQ(_wcsicmp(shown.c_str(), renamed.c_str()), 0) << narrow(shown);
        EXPECT_EQ(std::find(rows.begin(), rows.end(), L"in_sibling.txt"), rows.end()) << "the sibling is shown";
        EXPECT_EQ(std::find(tree.begin(), tree.end(), deep_name), tree.end()) << "kept under a cut path";
        EXPECT_NE(std::find(tree.begin(), tree.end(), sibling_name), tree.end()) << joined(tree);
    });
    EXPECT_TRUE(folder.has((L"pppp\\" + deep_name).c_str()));
    EXPECT_TRUE(folder.has((L"pppp\\" + sibling_name + L"\\in_sibling.txt").c_str()));
}

// New folders named as a device ("nul", which the shell reports made though
// nothing is) or only dots (which name the folder itself) are refused with a
// word naming the path; the folder's content stays as it was.
TEST_F(ProgramFileViewer, ANewFolderNamedAsADeviceOrOnlyDotsIsRefusedWithAWord)
{
    PngFolder folder;
    const auto content = [&] {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW f;
        HANDLE h = FindFirstFileW((folder.path + L"\\*").c_str(), &f);
        if (h != INVALID_HANDLE_VALUE) {
            do names.push_back(f.cFileName);
            while (FindNextFileW(h, &f));
            FindClose(h);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::wstring> before = content();
    const wchar_t* names[] = {L"nul", L"Con.txt", L"..."};
    run([&] {
        std::vector<size_t> counts;
        std::vector<TitledStep> steps = {{L"Open", go_to(folder.path)}};
        for (const wchar_t* name : names) {
            steps.push_back({L"Open",
                             [&](HWND d) {
                                 counts.push_back(boxes.size());
                                 click_list_row(GetDlgItem(d, FV_ID_TREE), leaf(folder.path), "3");
                             },
                             counts.empty() ? std::function<bool()>(nullptr)
                                            : std::function<bool()>([&] { return boxes.size() > counts.back(); })});
            steps.push_back({L"Open", [&](HWND) { popup_click(L"Create New Folder"); },
                             [&] { return open_popup() != nullptr; }});
            steps.push_back({L"Create New Folder", [name](HWND) { type_over(name); }});
        }
        steps.push_back({L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); },
                         [&] { return boxes.size() > counts.back(); }});
        EXPECT_TRUE(command_with_titled(id_of(L"File_OpenByFV"), steps))
            << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        ASSERT_EQ(counts.size(), NEV_COUNTOF(names));
        for (size_t k = 0; k < counts.size(); k++) {
            SCOPED_TRACE(narrow(names[k]));
            ASSERT_GT(boxes.size(), counts[k]) << "refused without a word; " << boxes_shown();
            const Box& b = boxes[counts[k]];
            EXPECT_NE(b.text.find(folder.path + L"\\" + names[k]), std::wstring::npos) << narrow(b.text);
            EXPECT_NE(b.type & MB_ICONERROR, 0u);
        }
    });
    EXPECT_EQ(content(), before);
}

// A folder renamed in the file list takes the bookmarks into it (and below
// it) along, as a rename in the tree does; a bookmark of a folder beside it
// whose name only begins the same stays.
TEST_F(ProgramFileViewer, AFolderRenamedInTheFileListTakesItsBookmarksAlong)
{
    PngFolder folder;
    ASSERT_TRUE(CreateDirectoryW((folder.path + L"\\inner\\deep").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder.path + L"\\innerx").c_str(), nullptr));
    run([&] {
        ASSERT_NE(fv_bookmark_root, nullptr);
        FvBookmark* into = fv_bookmark_new(fv_bookmark_root, (folder.path + L"\\inner").c_str(), L"into");
        FvBookmark* below = fv_bookmark_new(fv_bookmark_root, (folder.path + L"\\inner\\deep").c_str(), L"below");
        FvBookmark* beside = fv_bookmark_new(fv_bookmark_root, (folder.path + L"\\innerx").c_str(), L"beside");
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(folder.path)},
             {L"Open",
              [&](HWND d) {
                  click_row(d, L"inner", 1);
                  EXPECT_TRUE(xdo_run("key F2"));
              }},
             {L"Rename Folder", [&](HWND) { type_over(L"outer"); }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); },
              [&] { return folder.has(L"outer\\deep"); }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        EXPECT_EQ(std::wstring(into->path), folder.path + L"\\outer");
        EXPECT_EQ(std::wstring(below->path), folder.path + L"\\outer\\deep");
        EXPECT_EQ(std::wstring(beside->path), folder.path + L"\\innerx");
    });
    EXPECT_TRUE(folder.has(L"outer\\deep"));
    EXPECT_TRUE(folder.has(L"innerx"));
}

// A file renamed to a name that leaves no room for its extension in a name
// (a drive's root, where the path itself would still fit) is refused with a
// word; the file keeps its name and extension.
TEST_F(ProgramFileViewer, ARenameWithoutRoomForTheExtensionIsRefusedNotCut)
{
    const std::wstring name = L"nevlong" + std::to_wstring(GetCurrentProcessId()) + L".png";
    const std::wstring file = L"C:\\" + name, base(254, L'r');
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    run([&] {
        size_t boxes_before = 0;
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(L"C:\\")},
             {L"Open",
              [&](HWND d) {
                  click_row(d, name.c_str(), 1);
                  EXPECT_TRUE(xdo_run("key F2"));
              }},
             {L"Rename File",
              [&](HWND) {
                  boxes_before = boxes.size();
                  type_over(base.c_str());
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run("key Escape")); },
              [&] { return boxes.size() > boxes_before; }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        ASSERT_GT(boxes.size(), boxes_before) << "refused without a word";
        EXPECT_NE(boxes[boxes_before].text.find(file), std::wstring::npos) << narrow(boxes[boxes_before].text);
    });
    const bool kept = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES;
    const bool cut = GetFileAttributesW((L"C:\\" + base).c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(file.c_str());
    DeleteFileW((L"C:\\" + base).c_str());
    EXPECT_TRUE(kept) << "the file lost its name";
    EXPECT_FALSE(cut) << "renamed without its extension";
}

// A folder with a file in it dragged from the file list onto a drive's row
// of the tree (the drive listed before): with Ctrl and "Copy Here" it is
// copied into the drive's root; without Ctrl and "Move Here" it is moved
// there, its file with it, and is gone from its folder (Wine's shell leaves
// a move across drives undone without a word). Either way no error box
// shows and the tree lists the drive again with the folder under it.
TEST_F(ProgramFileViewer, AFolderDroppedOntoADriveIsListedUnderIt)
{
    for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    PngFolder folder;
    const std::wstring name = L"nevmv" + std::to_wstring(GetCurrentProcessId()) + (move ? L"m" : L"c"),
                       moved = L"C:\\" + name;
    ASSERT_TRUE(CreateDirectoryW((folder.path + L"\\" + name).c_str(), nullptr));
    const std::string content = "a file inside the folder";
    if (FILE* f = _wfopen((folder.path + L"\\" + name + L"\\inside.txt").c_str(), L"wb")) {
        fputs(content.c_str(), f);
        fclose(f);
    }
    std::vector<std::wstring> menu, tree;
    boxes.clear();
    run([&] {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        HWND viewer = nullptr;
        const auto tree_has = [&](const std::wstring& row) {
            const std::vector<std::wstring> t = list_rows(GetDlgItem(viewer, FV_ID_TREE));
            return std::find(t.begin(), t.end(), row) != t.end();
        };
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open",
              [&](HWND d) {
                  viewer = d;
                  click_list_row(GetDlgItem(d, FV_ID_TREE), L"C:", "1");
                  EXPECT_TRUE(xdo_run("key Right"));
              }},
             {L"Open", go_to(folder.path), [&] { return tree_has(L"windows"); }},
             {L"Open",
              [&](HWND d) {
                  const POINT p = list_row_point(GetDlgItem(d, FV_ID_FILES), name);
                  char args[160];
                  snprintf(args, sizeof args, "mousemove %ld %ld mousedown 1 mousemove %ld %ld", p.x, p.y, p.x - 12,
                           p.y + 6);
                  EXPECT_TRUE(xdo_run(args));
              },
              [&] { return !_wcsicmp(path_box(viewer).c_str(), folder.path.c_str()); }},
             {L"Open",
              [&](HWND d) {
                  const POINT p = list_row_point(GetDlgItem(d, FV_ID_TREE), L"C:");
                  char args[160];
                  snprintf(args, sizeof args, "%smousemove %ld %ld sleep 0.3 mousemove %ld %ld",
                           move ? "" : "keydown ctrl ", p.x + 20, p.y - 2, p.x, p.y);
                  EXPECT_TRUE(xdo_run(args));
              }},
             {L"Open", [&](HWND) { EXPECT_TRUE(xdo_run(move ? "mouseup 1" : "mouseup 1 keyup ctrl")); }},
             {L"Open",
              [&](HWND) {
                  menu = popup_entries();
                  popup_click(move ? L"Move Here" : L"Copy Here");
              },
              [&] { return open_popup() != nullptr; }},
             {L"Open",
              [&](HWND d) {
                  tree = list_rows(GetDlgItem(d, FV_ID_TREE));
                  EXPECT_TRUE(xdo_run("key Escape"));
              },
              [&] { return GetFileAttributesW(moved.c_str()) != INVALID_FILE_ATTRIBUTES && tree_has(name); }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
        OleUninitialize();
    });
    const bool there = GetFileAttributesW(moved.c_str()) != INVALID_FILE_ATTRIBUTES;
    std::string inside;
    if (FILE* f = _wfopen((moved + L"\\inside.txt").c_str(), L"rb")) {
        char buf[64] = {};
        inside.assign(buf, fread(buf, 1, sizeof buf - 1, f));
        fclose(f);
    }
    DeleteFileW((moved + L"\\inside.txt").c_str());
    RemoveDirectoryW(moved.c_str());
    if (move) EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"-Copy Here", L"Move Here"})) << joined(menu);
    else EXPECT_EQ(menu, (std::vector<std::wstring>{L"Cancel", L"Copy Here", L"-Move Here"})) << joined(menu);
    EXPECT_TRUE(there);
    EXPECT_EQ(inside, content);
    EXPECT_EQ(folder.has(name.c_str()), !move) << (move ? "the move left the folder" : "the copy took the folder");
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
    EXPECT_NE(std::find(tree.begin(), tree.end(), name), tree.end()) << joined(tree);
    if (HasFatalFailure()) return;
    }
}

// Only the input that waits for this thread, until done() holds (for up to
// ms): the worker's results (posted) wait meanwhile, as they do behind a
// user's quick input.
template <typename Done> bool handle_input_until(Done done, DWORD ms)
{
    const DWORD start = GetTickCount();
    while (!done() && GetTickCount() - start < ms) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_INPUT);
    }
    return done();
}

// Whether the tree shows the row open: its next row is the child named.
bool tree_shows_under(HWND tree, const wchar_t* row, const wchar_t* child)
{
    const std::vector<std::wstring> rows = list_rows(tree);
    const auto at = std::find(rows.begin(), rows.end(), row);
    return at != rows.end() && at + 1 != rows.end() && at[1] == child;
}

// Right on a folder of the tree lists it on the worker; before its result is
// taken the user goes up to the folder above it and closes that with Left.
// The result that comes back then leaves that folder closed.
TEST_F(ProgramFileViewer, AListingThatComesBackLeavesAFolderClosedMeanwhileClosed)
{
    ManyFiles folder(0);
    const std::wstring sub = folder.small + L"\\sub";
    bool open_before = false, listing = false, closed = false, open_after = true;
    run([&] {
        const bool ran = command_with_titled(
            id_of(L"File_OpenByFV"),
            {{L"Open", go_to(sub)},
             {L"Open", [&](HWND d) { click_list_row(GetDlgItem(d, FV_ID_TREE), L"sub", "1"); }},
             {L"Open",
              [&](HWND d) {
                  HWND tree = GetDlgItem(d, FV_ID_TREE);
                  open_before = tree_shows_under(tree, L"small", L"sub");
                  EXPECT_TRUE(xdo_run("key Right"));
                  listing = handle_input_until([] { return fv_is_busy(); }, 5000);
                  Sleep(300); // the worker lists sub meanwhile; its result waits
                  EXPECT_TRUE(xdo_run("key Up key Left"));
                  closed = handle_input_until(
                      [&] {
                          return !_wcsicmp(path_box(d).c_str(), folder.small.c_str()) &&
                                 !tree_shows_under(tree, L"small", L"sub");
                      },
                      5000);
              }},
             {L"Open", [&](HWND d) {
                  open_after = tree_shows_under(GetDlgItem(d, FV_ID_TREE), L"small", L"sub");
                  EXPECT_TRUE(xdo_run("key Escape"));
              }}});
        EXPECT_TRUE(ran) << titled.next << " of " << titled.steps.size() << "; " << boxes_shown();
    });
    ASSERT_TRUE(open_before) << "the walk to sub did not open small";
    ASSERT_TRUE(listing) << "Right on sub listed nothing";
    ASSERT_TRUE(closed) << "Up and Left did not close small";
    EXPECT_FALSE(open_after) << "the listing of sub that came back opened small again";
}

namespace {

// What the viewer's lists report to their window: the kind (menu, drag) and
// the row.
std::vector<std::pair<WPARAM, LPARAM>> list_reports;
constexpr UINT kListReport = WM_APP + 71;

LRESULT CALLBACK list_report_proc(HWND w, UINT m, WPARAM wp, LPARAM lp)
{
    if (m == kListReport) {
        list_reports.push_back({wp, lp});
        return 0;
    }
    if (m == WM_MEASUREITEM) {
        reinterpret_cast<MEASUREITEMSTRUCT*>(lp)->itemHeight = 20;
        return TRUE;
    }
    return DefWindowProcW(w, m, wp, lp);
}

} // namespace

// A right click and a left drag with the real pointer on a row of a list of
// more rows than 16 bits count (a folder of seventy thousand files) name
// that row, not the one 65,536 rows above it; a row near the top still is.
TEST(ProgramFileViewerList, ARightClickOrADragPastRow65535NamesTheRowUnderThePointer)
{
    const HINSTANCE hi = GetModuleHandleW(nullptr);
    WNDCLASSW wc = {};
    wc.lpfnWndProc = list_report_proc;
    wc.hInstance = hi;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"nev_test_fvrows";
    RegisterClassW(&wc);
    HWND top = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"rows", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                               420, 420, nullptr, nullptr, hi, nullptr);
    ASSERT_NE(top, nullptr);
    HWND list = CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOTIFY |
                                                        LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_NODATA |
                                                        LBS_EXTENDEDSEL,
                                0, 0, 380, 360, top, (HMENU)1, hi, nullptr);
    ASSERT_NE(list, nullptr);
    fv_list_drag_attach(list, kListReport);
    ASSERT_NE(SendMessageW(list, LB_SETCOUNT, 70000, 0), LB_ERR);
    SetForegroundWindow(top);
    const struct {
        LRESULT row;
        const char* input;
        WPARAM what;
    } cases[] = {
        {69990, "click 3", FV_LIST_CONTEXT},
        {65536 + 12, "mousedown 1 sleep 0.1 mousemove_relative 0 6 sleep 0.1 mousemove_relative 0 6 mouseup 1",
         FV_LIST_DRAG_LEFT},
        {65535, "mousedown 3 sleep 0.1 mousemove_relative 0 6 sleep 0.1 mousemove_relative 0 6 mouseup 3",
         FV_LIST_DRAG_RIGHT},
        {7, "click 3", FV_LIST_CONTEXT},
    };
    // Each row at another place in the window: two presses at one place
    // would make a double click.
    int place = 0;
    for (const auto& c : cases) {
        const LRESULT above = 2 + 4 * place++;
        SendMessageW(list, LB_SETTOPINDEX, c.row > above ? c.row - above : 0, 0);
        UpdateWindow(list);
        RECT r = {};
        ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, c.row, (LPARAM)&r), LB_ERR);
        MapWindowPoints(list, nullptr, (POINT*)&r, 2);
        list_reports.clear();
        EXPECT_TRUE(xdo_pointer({(r.left + r.right) / 2, r.top + 5}, c.input));
        const DWORD t0 = GetTickCount();
        while (list_reports.empty() && GetTickCount() - t0 < 5000) {
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        ASSERT_FALSE(list_reports.empty()) << "nothing reported for row " << c.row;
        EXPECT_EQ(list_reports[0].first, c.what) << "row " << c.row;
        EXPECT_EQ(list_reports[0].second, c.row);
    }
    DestroyWindow(top);
    UnregisterClassW(wc.lpszClassName, hi);
}
