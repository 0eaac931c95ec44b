// The program as a user meets it: nev2.exe started twice in one prefix. Each
// process writes its start and stop trace to a file named by NEV_APP_TRACE;
// the test reads the traces, drives the first instance's main window from
// outside (messages, a second start) and answers its questions.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include <zlib.h>
#include <vector>

#include "app/mainwnd.h"
#include "toolkit/msgbox.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/wininfo.h"
#include "app/tests/history_store.h"
#include "app/tests/program_process.h"
#include "app/tests/shutdown_trace.h"

namespace {

void write_file(const std::wstring& path, const std::vector<unsigned char>& bytes)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(h);
}

// A 1 x 1 grey PNG: the files handed to the program must really open.
std::vector<unsigned char> png_1x1(unsigned char grey)
{
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
        const uLong n = (uLong)data.size();
        for (int s = 24; s >= 0; s -= 8) out.push_back((unsigned char)(n >> s));
        std::vector<unsigned char> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        out.insert(out.end(), body.begin(), body.end());
        const uLong c = crc32(0, body.data(), (uInt)body.size());
        for (int s = 24; s >= 0; s -= 8) out.push_back((unsigned char)(c >> s));
    };
    chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    const unsigned char raw[2] = {0, grey};
    unsigned char z[64];
    uLongf zn = sizeof z;
    compress(z, &zn, raw, 2);
    chunk("IDAT", std::vector<unsigned char>(z, z + zn));
    chunk("IEND", {});
    return out;
}

// "run.dat" and one history folder whose "_info.dat" says it was not closed:
// the traces of a run that ended abnormally.
struct AbortedRunFixture {
    std::wstring root = store_root(), folder = root + L"\\20250101.101010.7";
    AbortedRunFixture()
    {
        SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        FILETIME ft;
        GetSystemTimeAsFileTime(&ft);
        unsigned long long now = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
        std::vector<unsigned char> run(8);
        memcpy(run.data(), &now, 8);
        write_file(root + L"\\run.dat", run);
        std::vector<unsigned char> info(1024, 0);
        memcpy(info.data(), "HISINFO5", 8);
        memcpy(&info[128], &now, 8);
        info[168] = 0; // not closed
        write_file(folder + L"\\_info.dat", info);
        // A recovery point to restore from: a folder without one offers
        // nothing and is not asked about.
        write_file(folder + L"\\2.1.0.a.dat", {0});
    }
    ~AbortedRunFixture()
    {
        DeleteFileW((folder + L"\\2.1.0.a.dat").c_str());
        DeleteFileW((folder + L"\\_info.dat").c_str());
        RemoveDirectoryW(folder.c_str());
        DeleteFileW((root + L"\\run.dat").c_str());
    }
};

class SecondStart : public ::testing::Test {
protected:
    std::wstring dir = temp_folder(L"nev_second_start_");
    std::wstring file_a = dir + L"\\a.png", file_b = dir + L"\\b.png";
    void SetUp() override
    {
        ASSERT_NE(GetFileAttributesW(program_path().c_str()), INVALID_FILE_ATTRIBUTES) << "nev2.exe not built";
        write_file(file_a, png_1x1(10));
        write_file(file_b, png_1x1(20));
    }
    void TearDown() override
    {
        DeleteFileW(file_a.c_str());
        DeleteFileW(file_b.c_str());
        for (const wchar_t* name : {L"first", L"second0", L"second1", L"second2", L"chain", L"recovery", L"early",
                                    L"endsession", L"relative", L"behind", L"handed"})
            DeleteFileW(trace(name).c_str());
        RemoveDirectoryW(dir.c_str());
    }
    std::wstring trace(const wchar_t* name) { return dir + L"\\" + name + L".txt"; }
    // A second start with the arguments; its trace after it ended with 0.
    std::vector<std::string> second(const wchar_t* name, const std::vector<std::wstring>& args,
                                    const wchar_t* cwd = nullptr)
    {
        Program p;
        EXPECT_TRUE(p.start(trace(name), args, cwd));
        EXPECT_EQ(p.wait_exit(), 0);
        return p.lines();
    }
    // Starts the first instance and waits until it has published its window.
    HWND start_first(Program& first, const wchar_t* name)
    {
        if (!first.start(trace(name), {}) || !first.wait_line("published")) return nullptr;
        return main_window_of(first.pi.dwProcessId);
    }
    // A program still busy with the work of its start refuses to close; it
    // is asked again, as a user would, for up to a minute. The question about
    // an opened canvas's unsaved state (a PNG keeps no layer structure) is
    // answered No.
    void close_first(Program& first, HWND main)
    {
        const long code = close_asking(first, main);
        std::string trace_text;
        for (const std::string& line : first.lines()) trace_text += "  " + line + "\n";
        EXPECT_EQ(code, 0) << "the program's trace:\n" << trace_text;
    }
};

} // namespace

// One file argument is forwarded with 2 x (length + 1) bytes and opened by
// the running instance after it answered; no file or two files send an empty
// text that opens nothing; crafted byte counts and a text without its closing
// 0 are answered 1 and ignored; a minimised window is restored.
TEST_F(SecondStart, ForwardsOneFileAndIgnoresTheRest)
{
    Program first;
    HWND main = start_first(first, L"first");
    ASSERT_NE(main, nullptr) << "the first instance did not finish its start";

    ShowWindow(main, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(main));
    std::vector<std::string> s = second(L"second1", {file_a});
    const unsigned bytes = (unsigned)(2 * (file_a.size() + 1));
    EXPECT_TRUE(has_line(s, "second start: send " + std::to_string(bytes) + " bytes"));
    EXPECT_TRUE(has_line(s, "second start: answer 1"));
    const std::string opened = "open " + narrow(file_a) + " ok";
    ASSERT_TRUE(first.wait_line(opened));
    std::vector<std::string> l = first.lines();
    EXPECT_LT(index_of(l, "copydata " + std::to_string(bytes) + " bytes accepted"), index_of(l, opened));
    EXPECT_FALSE(IsIconic(main));

    for (auto args : {std::vector<std::wstring>{}, std::vector<std::wstring>{file_a, file_b}}) {
        s = second(args.empty() ? L"second0" : L"second2", args);
        EXPECT_TRUE(has_line(s, "second start: send 2 bytes"));
        EXPECT_TRUE(has_line(s, "second start: answer 1"));
    }
    ASSERT_TRUE(first.wait_for([](const std::vector<std::string>& l) {
        return std::count(l.begin(), l.end(), "copydata 2 bytes ignored") == 2;
    }));

    // Crafted data straight from this process.
    struct Crafted {
        DWORD bytes;
        bool terminated;
    } crafted[] = {{3, true}, {522, true}, {8, false}};
    wchar_t text[300];
    for (const Crafted& c : crafted) {
        for (int i = 0; i < 300; i++) text[i] = L'x';
        if (c.terminated) text[c.bytes / 2 - 1] = 0;
        COPYDATASTRUCT data = {1, c.bytes, text};
        EXPECT_EQ(SendMessageW(main, WM_COPYDATA, 0, (LPARAM)&data), 1) << c.bytes;
        EXPECT_TRUE(first.wait_line("copydata " + std::to_string(c.bytes) + " bytes ignored")) << c.bytes;
    }
    l = first.lines();
    EXPECT_EQ(with_prefix(l, {"open "}).size(), 1u);
    close_first(first, main);
}

// A second start comes while a box of the first instance waits for its
// answer: the error box of a file that would not load (its load still runs
// behind it) and the question about a file opened again (nothing runs).
// The box stays in front with the input, as the user clicks its button with
// the real pointer; the handed file opens once the box is answered.
TEST_F(SecondStart, FileHandedOverWhileABoxIsOpenOpensAfterTheAnswer)
{
    const std::wstring not_png = dir + L"\\notimage.png";
    write_file(not_png, std::vector<unsigned char>(64, 'x'));
    struct Case {
        const char* name;
        std::vector<std::wstring> before; // handed over first, the last one brings the box
        UINT answer;                      // the button clicked
        WPARAM command;                   // its answer, posted should the click not reach it
        std::string after_answer;         // the trace line of the box's own file
    } cases[] = {
        {"load error box", {not_png}, MSGBOX_TEXT_OK, IDOK, "open " + narrow(not_png) + " failed"},
        {"open again question", {file_a, file_a}, MSGBOX_TEXT_NO, IDNO, "open " + narrow(file_a) + " kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program first;
        HWND main = start_first(first, L"first");
        ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
        for (const std::wstring& f : c.before) second(L"behind", {f});
        HWND box = nullptr;
        for (const DWORD start = GetTickCount(); !(box = box_of(first.pi.dwProcessId)) && GetTickCount() - start < 30000;)
            Sleep(50);
        ASSERT_NE(box, nullptr) << "no box came up";
        std::vector<std::string> s = second(L"handed", {file_b});
        EXPECT_TRUE(has_line(s, "second start: send " + std::to_string(2 * (file_b.size() + 1)) + " bytes"));
        // What the hand-over did to the windows has been done once the
        // sender has its answer; a moment more lets the display follow.
        Sleep(500);
        const std::string opened_b = "open " + narrow(file_b) + " ok";
        EXPECT_FALSE(has_line(first.lines(), opened_b)) << "opened while the box was still open";
        ASSERT_TRUE(IsWindow(box));
        EXPECT_EQ(GetForegroundWindow(), box);
        RECT r;
        GetWindowRect(box, &r);
        const POINT middle = {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        EXPECT_EQ(GetAncestor(WindowFromPoint(middle), GA_ROOT), box) << "the box is not in front at its middle";
        HWND button = GetDlgItem(box, (int)c.answer);
        ASSERT_NE(button, nullptr);
        RECT b;
        GetWindowRect(button, &b);
        ASSERT_TRUE(xdo_pointer(POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2}, "click 1"));
        for (const DWORD start = GetTickCount(); IsWindow(box) && GetTickCount() - start < 10000;) Sleep(50);
        EXPECT_FALSE(IsWindow(box)) << "the click on the box's button did not answer it";
        if (IsWindow(box)) PostMessageW(box, WM_COMMAND, c.command, 0);
        EXPECT_TRUE(first.wait_line(opened_b, 30000)) << "the handed file never opened";
        const std::vector<std::string> l = first.lines();
        EXPECT_LT(index_of(l, c.after_answer), index_of(l, opened_b));
        EXPECT_EQ(std::count(l.begin(), l.end(), opened_b), 1);
        close_first(first, main);
    }
    DeleteFileW(not_png.c_str());
}

namespace {

// Clicks a box's button with the real pointer; posts its answer should the
// click not reach it. False when the box did not go. A box that has just
// been shown is clicked once it is the foreground window with its button
// under the point (a click given earlier can reach the window beneath). In
// CI one click left a box standing for 10 s on a loaded machine: a click
// still lost is given once more, as a user would, before the answer is
// posted.
bool click_box_button(HWND box, UINT text, WPARAM command)
{
    HWND button = GetDlgItem(box, (int)text);
    if (!button) return false;
    for (int attempt = 0; attempt < 2 && IsWindow(box); ++attempt) {
        RECT b{};
        POINT at{};
        for (const DWORD start = GetTickCount(); GetTickCount() - start < 5000; Sleep(50)) {
            GetWindowRect(button, &b);
            at = POINT{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
            if (GetForegroundWindow() == box && WindowFromPoint(at) == button) break;
        }
        Sleep(200);
        xdo_pointer(at, "click 1");
        for (const DWORD start = GetTickCount(); IsWindow(box) && GetTickCount() - start < 5000;) Sleep(50);
    }
    if (!IsWindow(box)) return true;
    PostMessageW(box, WM_COMMAND, command, 0);
    return false;
}

HWND wait_box(const Program& p, HWND other = nullptr, DWORD ms = 30000)
{
    for (const DWORD start = GetTickCount(); GetTickCount() - start < ms; Sleep(50))
        if (HWND b = box_of(p.pi.dwProcessId); b && b != other && IsWindowVisible(b)) return b;
    return nullptr;
}

} // namespace

// Several files handed over while a box waits for its answer: a good file,
// one that is gone, another good one and the first again. Once the box is
// answered each opens once and in the order handed; the missing one says so
// in an error box when its turn comes, and the first one handed again meets
// the open-again question.
TEST_F(SecondStart, FilesHandedOverBehindABoxOpenInOrderEachOnce)
{
    const std::wstring not_png = dir + L"\\notimage.png", missing = dir + L"\\gone.png", file_c = dir + L"\\c.png";
    write_file(not_png, std::vector<unsigned char>(64, 'x'));
    write_file(file_c, png_1x1(30));
    Program first;
    HWND main = start_first(first, L"first");
    ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
    second(L"behind", {not_png});
    HWND box = wait_box(first);
    ASSERT_NE(box, nullptr) << "the broken file brought no box";
    for (const std::wstring& f : {file_b, missing, file_c, file_b}) second(L"handed", {f});
    ASSERT_TRUE(first.wait_for([](const std::vector<std::string>& l) {
        return std::count(l.begin(), l.end(), "copydata kept") == 4;
    })) << "the files were not all kept";
    EXPECT_TRUE(with_prefix(first.lines(), {"open " + narrow(file_b)}).empty()) << "opened behind the box";
    EXPECT_TRUE(click_box_button(box, MSGBOX_TEXT_OK, IDOK));

    // The missing file's error box, then the open-again question of b.
    const std::vector<std::string> want = {"open " + narrow(not_png) + " failed", "open " + narrow(file_b) + " ok",
                                           "open " + narrow(missing) + " failed", "open " + narrow(file_c) + " ok",
                                           "open " + narrow(file_b) + " kept"};
    HWND error_box = wait_box(first, box);
    ASSERT_NE(error_box, nullptr) << "the missing file was not reported";
    EXPECT_TRUE(click_box_button(error_box, MSGBOX_TEXT_OK, IDOK));
    HWND again = wait_box(first, error_box);
    ASSERT_NE(again, nullptr) << "no open-again question for the file handed twice";
    EXPECT_NE(GetDlgItem(again, (int)MSGBOX_TEXT_NO), nullptr) << "the box after the error is not a question";
    EXPECT_TRUE(click_box_button(again, MSGBOX_TEXT_NO, IDNO));
    EXPECT_TRUE(first.wait_for([&](const std::vector<std::string>& l) { return with_prefix(l, {"open "}).size() >= want.size(); }));
    Sleep(1000); // nothing more opens
    EXPECT_EQ(with_prefix(first.lines(), {"open "}), want);
    close_first(first, main);
    DeleteFileW(not_png.c_str());
    DeleteFileW(file_c.c_str());
}

// A file handed over while Quit asks whether to save a canvas: answered
// No, the program ends (exit code 0, in time) without opening the file
// in the middle of its shut-down; answered Cancel, it stays and the file
// opens after the answer, once.
TEST_F(SecondStart, FileHandedOverDuringTheQuitQuestion)
{
    struct Case {
        const char* name;
        UINT answer;
        WPARAM command;
        bool quits;
    } cases[] = {{"No", MSGBOX_TEXT_NO, IDNO, true}, {"Cancel", MSGBOX_TEXT_CANCEL, IDCANCEL, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Program first;
        HWND main = start_first(first, L"first");
        ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
        second(L"second1", {file_a});
        ASSERT_TRUE(first.wait_line("open " + narrow(file_a) + " ok"));
        // Layer > Fill: a change the quit must ask about.
        PostMessageW(main, WM_COMMAND, 0x0113, 0);
        ASSERT_TRUE(first.wait_line("command Layer_Fill"));
        // Quit, asked again while the program is busy with its work.
        HWND box = nullptr;
        for (const DWORD start = GetTickCount(); !box && GetTickCount() - start < 60000;) {
            PostMessageW(main, WM_CLOSE, 0, 0);
            box = wait_box(first, nullptr, 1000);
        }
        ASSERT_NE(box, nullptr) << "Quit asked nothing about the opened file";
        second(L"handed", {file_b});
        ASSERT_TRUE(first.wait_line("copydata kept"));
        Sleep(500);
        const std::string opened_b = "open " + narrow(file_b);
        EXPECT_TRUE(with_prefix(first.lines(), {opened_b}).empty()) << "opened behind the question";
        EXPECT_TRUE(click_box_button(box, c.answer, c.command));
        if (c.quits) {
            const long code = first.wait_exit(30000);
            EXPECT_EQ(code, 0) << "the program did not end after the answer";
            if (code < 0) close_first(first, main);
            EXPECT_TRUE(with_prefix(first.lines(), {opened_b}).empty()) << "the file opened during the shut-down";
        } else {
            EXPECT_TRUE(first.wait_line(opened_b + " ok")) << "the handed file never opened";
            Sleep(1000);
            EXPECT_EQ(with_prefix(first.lines(), {opened_b}).size(), 1u);
            close_first(first, main);
        }
    }
}

// A file handed over while the Open dialog is up: it does not open inside
// the dialog's loop (the dialog holds the input, and may itself be about to
// open files); the dialog cancelled with Escape, the file opens, once.
TEST_F(SecondStart, FileHandedOverWhileTheOpenDialogIsUp)
{
    Program first;
    HWND main = start_first(first, L"first");
    ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
    HWND dialog = nullptr;
    for (const DWORD start = GetTickCount(); !dialog && GetTickCount() - start < 60000;) {
        PostMessageW(main, WM_COMMAND, 0x00B2, 0); // File > Open
        for (const DWORD t = GetTickCount(); !dialog && GetTickCount() - t < 2000; Sleep(50))
            dialog = window_of(first.pi.dwProcessId, [main](HWND w) {
                wchar_t t[64] = L"";
                return w != main && IsWindowVisible(w) && GetWindowTextW(w, t, 64) && !wcscmp(t, L"Open");
            });
    }
    ASSERT_NE(dialog, nullptr) << "File > Open showed no dialog";
    second(L"handed", {file_b});
    Sleep(1000);
    const std::string opened_b = "open " + narrow(file_b);
    EXPECT_TRUE(with_prefix(first.lines(), {opened_b}).empty()) << "opened while the Open dialog was up";
    ASSERT_TRUE(IsWindow(dialog));
    EXPECT_EQ(GetAncestor(GetForegroundWindow(), GA_ROOT), dialog) << "the hand-over took the input from the dialog";
    SetForegroundWindow(dialog);
    ASSERT_TRUE(xdo_run("key Escape"));
    for (const DWORD start = GetTickCount(); IsWindowVisible(dialog) && GetTickCount() - start < 10000;) Sleep(50);
    EXPECT_FALSE(IsWindowVisible(dialog)) << "Escape did not cancel the Open dialog";
    if (IsWindowVisible(dialog)) PostMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_TRUE(first.wait_line(opened_b + " ok")) << "the handed file never opened";
    Sleep(1000);
    EXPECT_EQ(with_prefix(first.lines(), {opened_b}).size(), 1u);
    close_first(first, main);
}

// The start runs the seventeen modules in order with the services they
// install; the background thread runs until its stop; a close runs the ten
// shutdown steps in order and then the first instance's cleanup.
TEST_F(SecondStart, InitChainAndOrderedShutdown)
{
    Program first;
    HWND main = start_first(first, L"chain");
    ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
    close_first(first, main);
    std::vector<std::string> l = first.lines();
    const std::vector<std::string> init = {
        "module recent_read",
        "module material_registry_init",
        "module toolbox_init_all",
        "module file_viewer_init",
        "module panels_init",
        "module tilepool_init",
        "module file_job_module_init",
        "service canvas_file_module_init",
        "module view_module_init",
        "module canvas_core_init",
        "service ruler_layer_services_install",
        "service text_layer_services_install",
        "service vector_layer_services_install",
        "module bgtask_start",
        "service bgtask_connect_session",
        "module history_tables_init",
        "service ruler_history_services_install",
        "service text_history_services_install",
        "service vector_history_install",
        "module layer_panel_init",
        "module brush_engine_init",
        "module fill_engine_init",
        "module transform_lock_init",
        "module morphology_init",
        "module filters_init",
    };
    EXPECT_EQ(with_prefix(l, {"module ", "service "}), init);
    EXPECT_TRUE(has_line(l, "bgtask was running"));
    std::vector<std::string> stop = shutdown_trace_steps;
    stop.insert(stop.end(), {
        "cleanup textedit_shutdown",
        "cleanup ttlib_shutdown",
        "cleanup ui_string_table_term",
        "cleanup scratch buffer",
        "cleanup memory stream",
        "cleanup per-worker buffers",
        "cleanup cleanup mutex",
    });
    EXPECT_EQ(with_prefix(l, {"shutdown ", "cleanup "}), stop);
    // The term chain runs inside shutdown step 5, bgtask_stop among them.
    EXPECT_LT(index_of(l, "shutdown thumb_service_shutdown"), index_of(l, "term bgtask_stop"));
    EXPECT_LT(index_of(l, "term bgtask_stop"), index_of(l, "shutdown app_modules_term"));
    EXPECT_EQ(with_prefix(l, {"term "}).size(), 18u);
    // The user's swatch sets are freed first, before the modules they use.
    EXPECT_EQ(with_prefix(l, {"term "}).front(), "term user_assets_term");
}

// With "run.dat" and an unclosed history folder, the start asks about the
// aborted work before any argument opens; until it has finished its start a
// second start sends nothing and ends with 0; answering No opens the
// arguments in order up to the first that does not open.
TEST_F(SecondStart, RecoveryQuestionComesFirstAndHoldsOffSecondStarts)
{
    AbortedRunFixture fixture;
    const std::wstring missing = dir + L"\\missing.nev2";
    Program first;
    ASSERT_TRUE(first.start(trace(L"recovery"), {file_a, missing, file_b}));
    ASSERT_TRUE(first.wait_line("recovery question"));
    HWND box = nullptr;
    DWORD start = GetTickCount();
    while (!(box = box_of(first.pi.dwProcessId)) && GetTickCount() - start < 20000) Sleep(50);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(with_prefix(first.lines(), {"open "}).empty());

    std::vector<std::string> s = second(L"early", {file_a});
    EXPECT_TRUE(has_line(s, "second start: nothing sent"));

    PostMessageW(box, WM_COMMAND, IDNO, 0);
    // The missing file's error box comes up while the start files open,
    // before the window is published; it is closed as a user would.
    HWND error_box = nullptr;
    start = GetTickCount();
    while (!error_box && GetTickCount() - start < 30000) {
        HWND b = box_of(first.pi.dwProcessId);
        if (b && b != box) error_box = b;
        else Sleep(50);
    }
    ASSERT_NE(error_box, nullptr) << "no error box for the missing file";
    PostMessageW(error_box, WM_COMMAND, IDOK, 0);
    ASSERT_TRUE(first.wait_line("published"));
    std::vector<std::string> l = first.lines();
    EXPECT_TRUE(has_line(l, "recovery answer no"));
    const std::vector<std::string> opens = {"open " + narrow(file_a) + " ok", "open " + narrow(missing) + " failed"};
    EXPECT_EQ(with_prefix(l, {"open "}), opens);
    EXPECT_LT(index_of(l, "recovery answer no"), index_of(l, opens[0]));
    close_first(first, main_window_of(first.pi.dwProcessId));
}

// End of session from outside: refused while a dialog has disabled the main
// window; accepted otherwise, and when it comes the settings are saved and
// the sessions and histories shut down.
TEST_F(SecondStart, QueryEndSession)
{
    Program first;
    HWND main = start_first(first, L"endsession");
    ASSERT_NE(main, nullptr) << "the first instance did not finish its start";
    // The program also refuses while work of its own still runs ("busy": its
    // start's sessions, on a busy machine); such a refusal says nothing of the
    // case asked about, and the question is asked again.
    auto ask = [&]() -> LRESULT {
        const auto refusals = [](const std::vector<std::string>& l) {
            return with_prefix(l, {"end session refused: "});
        };
        for (const DWORD start = GetTickCount();; Sleep(200)) {
            const size_t before = refusals(first.lines()).size();
            const LRESULT answer = SendMessageW(main, WM_QUERYENDSESSION, 0, 0);
            if (answer != 0) return answer;
            if (!first.wait_for([&](const std::vector<std::string>& l) { return refusals(l).size() > before; }, 5000))
                return answer;
            if (refusals(first.lines()).back() != "end session refused: busy" || GetTickCount() - start > 60000)
                return answer;
        }
    };
    EnableWindow(main, FALSE);
    EXPECT_EQ(ask(), 0);
    ASSERT_TRUE(first.wait_line("end session refused: dialog"));
    EnableWindow(main, TRUE);
    EXPECT_EQ(ask(), 1);
    EXPECT_EQ(SendMessageW(main, WM_ENDSESSION, TRUE, 0), 0);
    std::vector<std::string> l = first.lines();
    const size_t asked = index_of(l, "end session refused: dialog");
    std::vector<std::string> after(l.begin() + (std::ptrdiff_t)asked + 1, l.end());
    const std::vector<std::string> expect = {"shutdown session_system_shutdown", "settings saved",
                                             "shutdown history_shutdown"};
    EXPECT_EQ(with_prefix(after, {"shutdown ", "settings "}), expect);
    close_first(first, main);
}

// A second start names its file relative to its own working folder, which
// the running instance does not share: the file that opens is the one the
// second start meant, not one of the same name where the first was started.
TEST_F(SecondStart, RelativePathOpensTheSecondStartsFile)
{
    const std::wstring elsewhere = dir + L"\\elsewhere", mine = dir + L"\\rel.png",
                       theirs = elsewhere + L"\\rel.png";
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    write_file(mine, png_1x1(1));
    write_file(theirs, png_1x1(2));
    Program first;
    ASSERT_TRUE(first.start(trace(L"first"), {}, dir.c_str()));
    ASSERT_TRUE(first.wait_line("published"));
    HWND main = main_window_of(first.pi.dwProcessId);
    ASSERT_NE(main, nullptr);
    std::vector<std::string> s = second(L"relative", {L"rel.png"}, elsewhere.c_str());
    EXPECT_TRUE(has_line(s, "second start: answer 1"));
    ASSERT_TRUE(first.wait_for([](const std::vector<std::string>& l) { return !with_prefix(l, {"open "}).empty(); }));
    EXPECT_EQ(with_prefix(first.lines(), {"open "}), std::vector<std::string>{"open " + narrow(theirs) + " ok"});
    close_first(first, main);
    DeleteFileW(mine.c_str());
    DeleteFileW(theirs.c_str());
    RemoveDirectoryW(elsewhere.c_str());
}

// The program carries its manifest: without it the system scales its
// windows as a 96-DPI program and hands it the old common controls.
TEST(ProgramImage, ManifestAsksForPerMonitorDpiAndCommonControls6)
{
    HMODULE image = LoadLibraryExW(program_path().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << "nev2.exe not built";
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no process manifest";
    const DWORD size = SizeofResource(image, found);
    const char* data = (const char*)LockResource(LoadResource(image, found));
    ASSERT_NE(data, nullptr);
    const std::string text(data, size);
    FreeLibrary(image);
    EXPECT_NE(text.find(">true/PM</dpiAware>"), std::string::npos);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    EXPECT_NE(text.find("level=\"asInvoker\""), std::string::npos);
}
