// Layer changes through a crash as a user meets them. A child process of
// this test runs the program: a canvas of three layers, the bottom one's
// opacity set with the layer panel's slider and the middle one hidden with
// its eye (the real pointer, no step after it), and it is killed with
// nothing closed. The program started again here answers its question about
// aborted work No, and Recover Work, its entry and its OK chosen with the
// real pointer, brings the canvas back with that opacity and that layer
// hidden: in the recovered canvas and in the layer panel's rows on the
// screen (the eye, the opacity on the row's attribute line). A change taken
// back with Ctrl+Z before the kill comes back undone, and Ctrl+Y then brings
// it back.
#include "app/tests/canvas_program.h"
#include "app/tests/history_store.h"
#include "app/tests/program_view.h"
#include "toolkit/tests/screen_shot.h"

#include "app/commands.h"
#include "document/layer.h"
#include "document/layertag.h"
#include "history/stepfile.h"
#include "history/rcvpoint.h"
#include "toolkit/surface.h"
#include "toolkit/tests/xdo.h"
#include "toolkit/uictx.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"
#include "ui/layerpanel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

namespace {

POINT centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

void click_at(POINT p)
{
    ASSERT_TRUE(pointer_to(p, 80));
    ASSERT_TRUE(button("click 1"));
    ASSERT_TRUE(program_settle());
}

void rest_away()
{
    RECT mr;
    GetWindowRect(app_main_window, &mr);
    SetCursorPos(mr.right - 10, mr.bottom - 10);
    ASSERT_TRUE(pointer_to({mr.right - 10, mr.bottom - 10}, 80));
}

// What the killed run reports to the test: its canvas's history folder, the
// layer whose opacity it set and that opacity, the layer it hid.
struct Killed {
    std::wstring folder;
    u32 dimmed = 0, hidden = 0;
    i32 opacity = 0;
};

const char* const kChildVariable = "NEV_RECOVER_LAYERS_CHILD";

void write_report(const std::wstring& path, const Killed& k)
{
    FILE* f = _wfopen((path + L".tmp").c_str(), L"w");
    if (!f) return;
    fprintf(f, "%ls %u %d %u\n", k.folder.c_str(), k.dimmed, k.opacity, k.hidden);
    fclose(f);
    MoveFileExW((path + L".tmp").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool read_report(const std::wstring& path, Killed* k)
{
    FILE* f = _wfopen(path.c_str(), L"r");
    if (!f) return false;
    wchar_t folder[64] = {};
    const int n = fwscanf(f, L"%63ls %u %d %u", folder, &k->dimmed, &k->opacity, &k->hidden);
    fclose(f);
    k->folder = folder;
    return n == 4;
}

// Every step of the canvas's history and its recovery point written.
bool history_on_disk(Canvas* c)
{
    CanvasHistory* h = c->history;
    if (!h || !h->disk_started || recovery_point_building(c)) return false;
    for (auto* s = (HistorySession*)h->steps.first; s; s = s->next)
        if (InterlockedCompareExchange((volatile LONG*)&s->write_state, 0, 0) != (LONG)STEP_WRITE_DONE) return false;
    return true;
}

// The folder's record of the layers' visibility (written in the idle pass).
bool view_states_on_disk(Canvas* c)
{
    const std::wstring view = store_root() + L"\\" + c->history->folder + L"\\_layerview.dat";
    return GetFileAttributesW(view.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The part of a row the panel must show for a layer shown or hidden at the
// opacity given, drawn as the list draws the row (the thumbnail, the
// canvas's, is never compared).
ScreenShot expected_part(const Canvas* c, const Layer* l, bool visible, i32 opacity, const RECT& row, const RECT& part)
{
    LayerPanelRow r = {};
    r.layer_id = l->id;
    r.type = l->type;
    r.depth = l->folder_depth;
    r.open = l->open;
    r.visible = visible;
    r.effective_visible = visible;
    r.current = l == c->current_layer;
    r.selected = l->selected && c->selected_count > 1;
    r.clipped = l->attrs[LAYER_ATTR_CGRP] != 0;
    r.locked = (l->lock_bits & 0xF) != 0;
    r.blend = l->attrs[LAYER_ATTR_BLND];
    r.opacity = opacity;
    const std::wstring name = l->name_base ? l->name_base : L"";
    wchar_t shown[64];
    if (l->name_number) swprintf(shown, 64, L"%ls%u", name.c_str(), l->name_number);
    else swprintf(shown, 64, L"%ls", name.c_str());
    wcsncpy(r.name, shown, 63);
    const i32 w = row.right - row.left, h = row.bottom - row.top;
    Surface* s = surface_create(SURFACE_DIB, 32, w, h);
    ScreenShot out;
    if (!s) return out;
    layer_panel_paint_row(s, win_ui_context(layer_panel_list()), &r, 0, w, h);
    out.width = part.right - part.left;
    out.height = part.bottom - part.top;
    for (i32 y = part.top - row.top; y < part.bottom - row.top; y++)
        for (i32 x = part.left - row.left; x < part.right - row.left; x++) {
            u32 v;
            memcpy(&v, s->pixels + (size_t)y * s->stride + (size_t)x * 4, 4);
            out.pixels.push_back(v & 0xFFFFFF);
        }
    surface_destroy(&s);
    return out;
}

size_t pixels_differing(const ScreenShot& a, const ScreenShot& b)
{
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) n += (a.pixels[i] & 0xFFFFFF) != (b.pixels[i] & 0xFFFFFF);
    return n;
}

HWND own_window_titled(const wchar_t* title)
{
    return window_of(GetCurrentProcessId(), [title](HWND w) {
        wchar_t t[128] = L"";
        GetWindowTextW(w, t, 128);
        return IsWindowVisible(w) && !wcscmp(t, title);
    });
}

// Runs the child test named, waits for its report and kills it.
bool run_and_kill(const wchar_t* child_test, const std::wstring& report, Killed* k)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring cmd = std::wstring(L"\"") + exe + L"\" --nev_file=test_program_recover_layers --gtest_filter=" +
                       child_test + L" --gtest_also_run_disabled_tests --gtest_brief=1";
    SetEnvironmentVariableA(kChildVariable, std::string(report.begin(), report.end()).c_str());
    STARTUPINFOW si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    const bool started = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA(kChildVariable, nullptr);
    if (!started) return false;
    bool reported = false;
    for (int i = 0; i < 1200 && !reported; i++) {
        if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) break;
        reported = read_report(report, k);
    }
    // The kill: no close, no exit.
    TerminateProcess(pi.hProcess, 9);
    WaitForSingleObject(pi.hProcess, 10000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return reported;
}

// Recover Work, driven from beside the dialog's own loop: the crashed
// entry and OK clicked; with redo_off the automatic redo's check box
// clicked off first. What went wrong, or "".
constexpr int kAutoRedoBox = 208;
std::string recover_crashed_work(bool redo_off = false)
{
    std::string failed;
    std::thread driver([&] {
        HWND dialog = nullptr;
        if (!wait_until([&] { return (dialog = own_window_titled(L"Recover Work")) != nullptr; })) {
            failed = "no Recover Work dialog";
            return;
        }
        HWND docs = GetDlgItem(dialog, 201);
        int row = -1;
        // The entries are listed by the creation of their folders, the
        // killed run's last of the crashed ones; the canvas the restore
        // makes tells whether it was that one.
        wait_until([&] {
            const std::vector<std::wstring> rows = list_rows(docs);
            for (size_t i = 0; i < rows.size(); i++)
                if (rows[i].find(L"Crashed") != std::wstring::npos) row = (int)i;
            return row >= 0;
        });
        if (row < 0) {
            failed = "no crashed entry";
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        SendMessageW(docs, LB_SETTOPINDEX, row, 0);
        const LRESULT top = SendMessageW(docs, LB_GETTOPINDEX, 0, 0);
        const LRESULT height = SendMessageW(docs, LB_GETITEMHEIGHT, 0, 0);
        RECT list;
        GetClientRect(docs, &list);
        POINT at = {list.right / 2, (LONG)((row - top) * height + height / 2)};
        ClientToScreen(docs, &at);
        if (!xdo_pointer(at, "click 1") ||
            !wait_until([&] { return SendMessageW(docs, LB_GETCURSEL, 0, 0) == row; })) {
            failed = "the click chose no row";
            PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
            return;
        }
        if (redo_off) {
            HWND box = GetDlgItem(dialog, kAutoRedoBox);
            RECT br;
            if (!box || !GetWindowRect(box, &br) || SendMessageW(box, BM_GETCHECK, 0, 0) != BST_CHECKED) {
                failed = "no automatic redo check box checked";
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            // The box's square, at its left.
            const POINT square = {br.left + 6, (br.top + br.bottom) / 2};
            if (!xdo_pointer(square, "click 1") ||
                !wait_until([&] { return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_UNCHECKED; })) {
                failed = "the click did not clear the automatic redo";
                PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
        }
        RECT ok;
        GetWindowRect(GetDlgItem(dialog, IDOK), &ok);
        if (!xdo_pointer(centre(ok), "click 1")) failed = "no click on OK";
    });
    command_run(id_of(L"File_Recover"));
    driver.join();
    return failed;
}

// Painted bottom layer made current by a click on its name, its opacity
// dragged on the slider from 40 % to 45 % of its width; the opacity set.
i32 drag_bottom_opacity(Canvas* c)
{
    RECT row, eye, name;
    EXPECT_TRUE(layer_panel_row_rect(2, &row, &eye, &name));
    click_at(centre(name));
    EXPECT_EQ(c->current_layer, layers_of(c)[2]);
    HWND opacity = layer_panel_opacity_control();
    if (!opacity) {
        ADD_FAILURE() << "no opacity slider";
        return 0;
    }
    RECT sr;
    GetWindowRect(opacity, &sr);
    const i32 y = (sr.top + sr.bottom) / 2, w = sr.right - sr.left;
    pointer_to({sr.left + w * 40 / 100, y}, 80);
    button("mousedown 1");
    pointer_to({sr.left + w * 45 / 100, y}, 80);
    button("mouseup 1");
    program_settle();
    return layers_of(c)[2]->attrs[LAYER_ATTR_OPAC];
}

// A row's attribute line on the screen against the row drawn with the
// opacity given: the number of pixels that differ.
size_t attribute_line_differs(const Canvas* c, u32 index, i32 opacity)
{
    rest_away();
    session_flush();
    program_pump(100);
    RECT row, eye, name;
    if (!layer_panel_row_rect(index, &row, &eye, &name)) return SIZE_MAX;
    const RECT line = {name.left, name.bottom, name.right, row.bottom};
    const Layer* l = layers_of(const_cast<Canvas*>(c))[index];
    return pixels_differing(screen_shot(line), expected_part(c, l, l->visible, opacity, row, line));
}

class ProgramRecoverLayers : public CanvasProgramRun {
protected:
    ScratchDir exchange;
    std::wstring killed_folder;
    void TearDown() override
    {
        CanvasProgramRun::TearDown();
        if (!killed_folder.empty()) remove_folder(store_root() + L"\\" + killed_folder);
    }
    // The child test run until its changes are on disk, then killed; the
    // history folder it left is removed after the test.
    void killed_run(const wchar_t* child_test, Killed* k)
    {
        const std::wstring report = exchange.path() + L"\\killed.txt";
        ASSERT_TRUE(run_and_kill(child_test, report, k)) << "the killed run did not make its changes";
        killed_folder = k->folder;
    }
};

} // namespace

// The child side, run only by the test after it: the changes, the report once
// they are on disk, then the program's loop until the kill.
TEST_F(ProgramRecoverLayers, DISABLED_ChangesLayersUntilKilled)
{
    const char* report = std::getenv(kChildVariable);
    if (!report) GTEST_SKIP();
    const std::string r8 = report;
    const std::wstring report_path(r8.begin(), r8.end());
    run([&] {
        Canvas* c = painted_canvas(240, 160);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Layer_NewNrm"));
        command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        const std::vector<Layer*> ls = layers_of(c);
        ASSERT_EQ(ls.size(), 3u);
        ASSERT_EQ(layer_panel_row_count(), 3u);
        // The painted bottom layer made current by a click on its name, its
        // opacity dragged on the slider from 40 % to 45 % of its width.
        RECT row, eye, name;
        ASSERT_TRUE(layer_panel_row_rect(2, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(name)));
        ASSERT_EQ(c->current_layer, ls[2]);
        HWND opacity = layer_panel_opacity_control();
        ASSERT_NE(opacity, nullptr);
        RECT sr;
        GetWindowRect(opacity, &sr);
        const i32 y = (sr.top + sr.bottom) / 2, w = sr.right - sr.left;
        ASSERT_TRUE(pointer_to({sr.left + w * 40 / 100, y}, 80));
        ASSERT_TRUE(button("mousedown 1"));
        ASSERT_TRUE(pointer_to({sr.left + w * 45 / 100, y}, 80));
        ASSERT_TRUE(button("mouseup 1"));
        ASSERT_TRUE(program_settle());
        const i32 set = ls[2]->attrs[LAYER_ATTR_OPAC];
        ASSERT_GT(set, 10);
        ASSERT_LT(set, 90);
        // The middle layer hidden with its eye: the last change, no step.
        ASSERT_TRUE(layer_panel_row_rect(1, &row, &eye, &name));
        ASSERT_NO_FATAL_FAILURE(click_at(centre(eye)));
        ASSERT_FALSE(ls[1]->visible) << "the eye did not hide the layer";
        ASSERT_TRUE(program_pump_until([&] { return history_on_disk(c); }, 30000))
            << "the history did not reach the disk";
        program_pump_until([&] { return view_states_on_disk(c); }, 5000);
        write_report(report_path, {c->history->folder, ls[2]->id, ls[1]->id, set});
        for (;;) program_pump(100);
    });
}

TEST_F(ProgramRecoverLayers, OpacityAndAHiddenLayerComeBackAfterAKill)
{
    Killed k;
    ASSERT_NO_FATAL_FAILURE(killed_run(L"ProgramRecoverLayers.DISABLED_ChangesLayersUntilKilled", &k));

    run([&] {
        const std::string failed = recover_crashed_work();
        ASSERT_EQ(failed, "");
        ASSERT_TRUE(program_settle());
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr) << "nothing was recovered";
        ASSERT_NE(c->history, nullptr);
        ASSERT_EQ(std::wstring(c->history->folder), k.folder) << "another run's work was recovered";
        Layer* dimmed = canvas_find_layer(c, k.dimmed);
        Layer* hidden = canvas_find_layer(c, k.hidden);
        ASSERT_NE(dimmed, nullptr);
        ASSERT_NE(hidden, nullptr);
        EXPECT_EQ(dimmed->attrs[LAYER_ATTR_OPAC], k.opacity) << "the slider's opacity was lost";
        EXPECT_TRUE(dimmed->visible);
        EXPECT_FALSE(hidden->visible) << "the hidden layer came back shown";

        // The panel's rows as the screen shows them: each eye, and the
        // attribute line with the opacity, as the killed run left them.
        ASSERT_EQ(layer_panel_row_count(), 3u);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        session_flush();
        program_pump(100);
        const std::vector<Layer*> ls = layers_of(c);
        for (u32 i = 0; i < 3; i++) {
            RECT row, eye, name;
            ASSERT_TRUE(layer_panel_row_rect(i, &row, &eye, &name));
            const RECT line = {name.left, name.bottom, name.right, row.bottom};
            const bool visible = ls[i]->id != k.hidden;
            const i32 opacity = ls[i]->id == k.dimmed ? k.opacity : 100;
            EXPECT_EQ(pixels_differing(screen_shot(eye), expected_part(c, ls[i], visible, opacity, row, eye)), 0u)
                << "row " << i << "'s eye does not show the layer " << (visible ? "shown" : "hidden");
            EXPECT_EQ(pixels_differing(screen_shot(line), expected_part(c, ls[i], visible, opacity, row, line)), 0u)
                << "row " << i << "'s attribute line does not show opacity " << opacity;
        }
        // The undo of the opacity step: the layer at full opacity, and it
        // stays hidden (visibility is no step).
        command_run(id_of(L"Edit_Undo"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(dimmed->attrs[LAYER_ATTR_OPAC], 100);
        EXPECT_FALSE(hidden->visible);
    });
}

// The child side of the test below: the opacity dragged, then taken back
// with Ctrl+Z, so that Redo waits for it when the run is killed.
TEST_F(ProgramRecoverLayers, DISABLED_UndoesAChangeUntilKilled)
{
    const char* report = std::getenv(kChildVariable);
    if (!report) GTEST_SKIP();
    const std::string r8 = report;
    const std::wstring report_path(r8.begin(), r8.end());
    run([&] {
        Canvas* c = painted_canvas(240, 160);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Layer_NewNrm"));
        command_run(id_of(L"Layer_NewNrm"));
        ASSERT_TRUE(program_settle());
        const std::vector<Layer*> ls = layers_of(c);
        ASSERT_EQ(layer_panel_row_count(), 3u);
        const i32 set = drag_bottom_opacity(c);
        ASSERT_GT(set, 10);
        ASSERT_LT(set, 90);
        ASSERT_NO_FATAL_FAILURE(rest_away());
        ASSERT_TRUE(button("key ctrl+z"));
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(ls[2]->attrs[LAYER_ATTR_OPAC], 100) << "Ctrl+Z did not undo the opacity";
        ASSERT_NE(history_redo_target(c->history), nullptr);
        ASSERT_TRUE(program_pump_until([&] { return history_on_disk(c); }, 30000))
            << "the history did not reach the disk";
        program_pump_until([&] { return view_states_on_disk(c); }, 5000);
        write_report(report_path, {c->history->folder, ls[2]->id, 0, set});
        for (;;) program_pump(100);
    });
}

// A change undone before the kill comes back undone, and Ctrl+Y brings it
// back: on the layer and on its row's attribute line on the screen.
TEST_F(ProgramRecoverLayers, AChangeUndoneBeforeAKillComesBackWithRedo)
{
    Killed k;
    ASSERT_NO_FATAL_FAILURE(killed_run(L"ProgramRecoverLayers.DISABLED_UndoesAChangeUntilKilled", &k));

    run([&] {
        ASSERT_EQ(recover_crashed_work(), "");
        ASSERT_TRUE(program_settle());
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr) << "nothing was recovered";
        ASSERT_NE(c->history, nullptr);
        ASSERT_EQ(std::wstring(c->history->folder), k.folder) << "another run's work was recovered";
        Layer* dimmed = canvas_find_layer(c, k.dimmed);
        ASSERT_NE(dimmed, nullptr);
        ASSERT_EQ(layers_of(c)[2], dimmed);
        EXPECT_EQ(dimmed->attrs[LAYER_ATTR_OPAC], 100) << "the undone opacity came back done";
        EXPECT_EQ(attribute_line_differs(c, 2, 100), 0u) << "the row does not show the opacity undone";
        ASSERT_NE(history_redo_target(c->history), nullptr) << "Redo is not offered";

        ASSERT_TRUE(button("key ctrl+y"));
        ASSERT_TRUE(program_settle());
        EXPECT_EQ(dimmed->attrs[LAYER_ATTR_OPAC], k.opacity) << "Ctrl+Y did not bring the opacity back";
        EXPECT_EQ(attribute_line_differs(c, 2, k.opacity), 0u) << "the row does not show the opacity redone";
        EXPECT_EQ(history_redo_target(c->history), nullptr) << "Redo offers more than was undone";
    });
}

// The same killed run recovered with "Recover Latest State with Redo
// Operation Automatically" clicked off: the canvas comes back at its
// recovery point, older than the opacity drag and the hidden layer, with
// the steps since waiting for Redo; Redo to the end brings the opacity
// back. The choice is kept for the next time.
TEST_F(ProgramRecoverLayers, WithoutTheAutomaticRedoTheCanvasComesBackAtItsRecoveryPoint)
{
    Killed k;
    ASSERT_NO_FATAL_FAILURE(killed_run(L"ProgramRecoverLayers.DISABLED_ChangesLayersUntilKilled", &k));

    run([&] {
        app_settings.rcvredof = 1;
        ASSERT_EQ(recover_crashed_work(true), "");
        ASSERT_TRUE(program_settle());
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr) << "nothing was recovered";
        ASSERT_NE(c->history, nullptr);
        ASSERT_EQ(std::wstring(c->history->folder), k.folder) << "another run's work was recovered";
        EXPECT_EQ(app_settings.rcvredof, 0) << "the check box's state was not kept";
        Layer* dimmed = canvas_find_layer(c, k.dimmed);
        EXPECT_TRUE(!dimmed || dimmed->attrs[LAYER_ATTR_OPAC] == 100)
            << "the steps after the recovery point were redone: the opacity is back";
        ASSERT_NE(history_redo_target(c->history), nullptr) << "the steps since the recovery point are not offered";

        // Redo to the end: the killed run's last state.
        for (int i = 0; i < 20 && history_redo_target(c->history); i++) {
            command_run(id_of(L"Edit_Redo"));
            ASSERT_TRUE(program_settle());
        }
        EXPECT_EQ(history_redo_target(c->history), nullptr);
        dimmed = canvas_find_layer(c, k.dimmed);
        ASSERT_NE(dimmed, nullptr) << "Redo did not bring the layer back";
        EXPECT_EQ(dimmed->attrs[LAYER_ATTR_OPAC], k.opacity) << "Redo did not bring the opacity back";
        EXPECT_EQ(layers_of(c).size(), 3u);
        app_settings.rcvredof = 1;
    });
}
