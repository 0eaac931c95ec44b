// A canvas worked on with the real pointer and keys, saved as ".nev2",
// closed and opened again takes up its history: no error box or notice, Undo is
// offered and undoes the saved steps on the screen.
#include "app/tests/program_saving.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "document/canvas.h"
#include "foundation/err.h"
#include "foundation/tests/file_fixture.h"
#include "history/history.h"
#include "history/rcvlist.h"
#include "history/store.h"
#include "tools/toolcurrent.h"
#include "tools/toolrecord.h"
#include "tools/tooltypes.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

class HistoryResume : public SavingCanvasRun {};

// What the view shows at canvas pixel (x, y), 0xRRGGBB, read from the screen.
u32 shown_at(const ViewRecord* v, i32 x, i32 y) { return ::shown_at(settled_view(v), v, x, y); }

bool undo_offered(const Canvas* c) { return (c->save_state & CANVAS_SAVE_CAN_UNDO) != 0; }

// M, then a real drag over (40, 40) to (100, 100): the marquee selects.
void select_marquee(Canvas* c, ViewRecord* v)
{
    ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
    ASSERT_TRUE(button("key m"));
    ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_MARQUEE);
    mouse_drag(v, {{40, 40}, {70, 70}, {100, 100}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    program_settle();
    ASSERT_TRUE(c->selection_has_content) << "the marquee selected nothing";
}

// A new canvas, what its view shows at (60, 60) blank, and the same point
// once the marquee selected it.
void marquee_on_new_canvas(Canvas*& c, ViewRecord*& v, u32* blank, u32* selected)
{
    ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
    *blank = shown_at(v, 60, 60);
    ASSERT_NO_FATAL_FAILURE(select_marquee(c, v));
    *selected = shown_at(v, 60, 60);
}

// Ctrl+Z takes the marquee, the last step left, back: the view shows the
// blank canvas, with nothing more to undo and no box shown.
void undo_the_marquee(Canvas* c, ViewRecord* v, u32 blank)
{
    ASSERT_TRUE(button("key ctrl+z"));
    program_settle();
    EXPECT_FALSE(c->selection_has_content) << "Undo did not take the marquee back";
    EXPECT_EQ(shown_at(v, 60, 60), blank);
    EXPECT_FALSE(undo_offered(c));
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
}

// The canvas closed (without saving) and the saved file opened again: no
// box on the way, and Undo offered; the reopened canvas and its view at
// 100 %.
void close_and_reopen(Canvas*& c, ViewRecord*& v)
{
    command_run(id_of(L"File_Close"));
    program_settle();
    ASSERT_EQ(canvas_count(), 0u);
    boxes.clear();

    const u32 told = err_told();
    ASSERT_EQ(canvas_open_path(save_path.c_str()), CANVAS_FILE_DONE);
    program_settle();
    c = app_current_canvas;
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(boxes.empty()) << boxes_shown();
    // Nor an error notice (a read past the end of the saved point's list
    // showed "Windows function call has failed." on every reopen).
    EXPECT_EQ(err_told(), told) << "the reopen told the user of an error";
    ASSERT_TRUE(undo_offered(c)) << "Undo is grey after reopening";
    v = view_at_100(c);
    ASSERT_NE(v, nullptr);
}

// The names of the files a pattern finds.
std::vector<std::wstring> files_in(const std::wstring& pattern)
{
    std::vector<std::wstring> out;
    WIN32_FIND_DATAW d;
    HANDLE f = FindFirstFileW(pattern.c_str(), &d);
    if (f == INVALID_HANDLE_VALUE) return out;
    do
        if (!(d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(d.cFileName);
    while (FindNextFileW(f, &d));
    FindClose(f);
    return out;
}

// Copies every file of one folder into another (made when missing).
void copy_files(const std::wstring& from, const std::wstring& to)
{
    CreateDirectoryW(to.c_str(), nullptr);
    for (const std::wstring& n : files_in(from + L"\\*"))
        EXPECT_TRUE(CopyFileW((from + L"\\" + n).c_str(), (to + L"\\" + n).c_str(), FALSE)) << "copy failed";
}

} // namespace

// A marquee selection as the first step, then a fill: the selection alone
// does not start the history on disk, the fill does, and the reopened file
// must find both steps there (it reported "Cannot recover the history." and
// offered no Undo when the selection step was left out).
TEST_F(HistoryResume, MarqueeThenFillIsUndoneAfterReopening)
{
    save_path = files.file(L"canvas2.nev2");
    run([&] {
        // M, a drag over (40, 40) to (100, 100), Alt+Delete. The view
        // tints the selection.
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        u32 blank = 0, selected = 0;
        ASSERT_NO_FATAL_FAILURE(marquee_on_new_canvas(c, v, &blank, &selected));
        ASSERT_TRUE(button("key alt+Delete"));
        program_settle();
        const u32 filled = shown_at(v, 60, 60);
        ASSERT_NE(filled, blank) << "Alt+Delete filled nothing";
        EXPECT_NE(filled, selected);
        EXPECT_EQ(shown_at(v, 120, 60), blank) << "the fill went outside the selection";
        ASSERT_EQ(c->history->sequence, 2) << "the marquee and the fill are the two steps";

        command_run(id_of(L"File_SaveAs"));
        program_settle();
        ASSERT_NO_FATAL_FAILURE(close_and_reopen(c, v));
        EXPECT_EQ(shown_at(v, 60, 60), filled);

        // Ctrl+Z undoes the fill, then the marquee, and nothing is left.
        ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
        ASSERT_TRUE(button("key ctrl+z"));
        EXPECT_EQ(shown_at(v, 60, 60), selected) << "Undo did not take the fill back";
        EXPECT_TRUE(undo_offered(c)) << "the marquee step is not there to undo";
        undo_the_marquee(c, v, blank);
    });
}

// A file saved while a marquee was the only step (held back from disk), the
// marquee then undone and the layer filled (which starts the history on
// disk and drops the undone marquee), the canvas closed without saving: the
// reopened file must still take up its history, with the marquee to undo
// (it reported "Cannot recover the history." and offered no Undo).
TEST_F(HistoryResume, FileSavedBeforeTheMarqueeWasUndoneIsUndoneAfterReopening)
{
    save_path = files.file(L"dropped.nev2");
    run([&] {
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        u32 blank = 0, selected = 0;
        ASSERT_NO_FATAL_FAILURE(marquee_on_new_canvas(c, v, &blank, &selected));
        ASSERT_NE(selected, blank) << "the view does not tint the selection";
        command_run(id_of(L"File_SaveAs"));
        program_settle();
        ASSERT_TRUE(boxes.empty()) << boxes_shown();

        // Ctrl+Z takes the marquee back; Alt+Delete then fills the layer.
        ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
        ASSERT_TRUE(button("key ctrl+z"));
        program_settle();
        ASSERT_FALSE(c->selection_has_content) << "Undo did not take the marquee back";
        ASSERT_TRUE(button("key alt+Delete"));
        program_settle();
        const u32 filled = shown_at(v, 60, 60);
        ASSERT_NE(filled, blank) << "Alt+Delete filled nothing";
        ASSERT_NE(filled, selected);

        ASSERT_NO_FATAL_FAILURE(close_and_reopen(c, v));
        EXPECT_TRUE(c->selection_has_content) << "the file lost its selection";
        EXPECT_EQ(shown_at(v, 60, 60), selected) << "the file does not hold the canvas as saved";

        ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
        undo_the_marquee(c, v, blank);
    });
}

// A file saved as ".nev2" and the program killed while the canvas is still
// open: its history folder is left as the kill found it (not marked closed;
// copied aside and put back after the close here). The saved point must be
// on disk by then (it stayed queued until the next change or the close, and
// the reopened file offered no Undo). The next start's check must not take
// from the file what a normal close would have left it: with the fill
// recorded (a recovery point on disk) the folder stays, is offered, and the
// reopened file takes up its history; with only a marquee (held back, no
// recovery point; a normal close deletes such a folder too) the folder goes
// and the file opens without a word.
TEST_F(HistoryResume, FileSavedBeforeAKillKeepsWhatTheStartUpCheckCanRestore)
{
    struct Case {
        const char* name;
        bool marquee, fill;
        bool kept; // the folder stays, asked about, and Undo is offered after reopening
    } cases[] = {{"fill, saved, killed", false, true, true}, {"marquee, saved, killed", true, false, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        save_path = files.file(k.fill ? L"killed_fill.nev2" : L"killed_marquee.nev2");
        const std::wstring crash = files.file(k.fill ? L"crash_fill" : L"crash_marquee");
        run([&] {
            Canvas* c = nullptr;
            ViewRecord* v = nullptr;
            ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
            const u32 blank = shown_at(v, 60, 60);
            ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
            if (k.marquee) {
                ASSERT_TRUE(button("key m"));
                mouse_drag(v, {{40, 40}, {70, 70}, {100, 100}});
                ASSERT_FALSE(HasFatalFailure());
                program_settle();
                ASSERT_TRUE(c->selection_has_content) << "the marquee selected nothing";
            }
            if (k.fill) {
                ASSERT_TRUE(button("key alt+Delete"));
                program_settle();
                ASSERT_NE(shown_at(v, 60, 60), blank) << "Alt+Delete filled nothing";
            }
            const std::wstring folder = std::wstring(history_store_root()) + L"\\" + c->history->folder;
            command_run(id_of(L"File_SaveAs"));
            program_settle();
            ASSERT_TRUE(boxes.empty()) << boxes_shown();
            // The kill comes once the saved point is on disk (and, with the
            // fill, the recovery point).
            ASSERT_TRUE(program_pump_until([&] {
                return !files_in(folder + L"\\*.m.dat").empty() && (!k.fill || !files_in(folder + L"\\*.a.dat").empty());
            })) << "the save's files never reached the folder; it holds: " << [&] {
                std::string t;
                for (const std::wstring& n : files_in(folder + L"\\*")) t += narrow(n) + " ";
                return t;
            }();
            program_settle();
            copy_files(folder, crash);
            command_run(id_of(L"File_Close"));
            program_settle();
            ASSERT_EQ(canvas_count(), 0u);
            boxes.clear();

            // The folder as the killed run left it; this run's mark is older
            // than its info file, as a killed run's is.
            for (const std::wstring& n : files_in(folder + L"\\*")) DeleteFileW((folder + L"\\" + n).c_str());
            copy_files(crash, folder);
            EXPECT_EQ(recovery_aborted_work_found(), k.kept);
            EXPECT_EQ(GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES, k.kept);

            ASSERT_EQ(canvas_open_path(save_path.c_str()), CANVAS_FILE_DONE);
            program_settle();
            c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            EXPECT_TRUE(boxes.empty()) << boxes_shown();
            EXPECT_EQ(undo_offered(c), k.kept);
            if (k.kept) {
                v = view_at_100(c);
                ASSERT_NE(v, nullptr);
                ASSERT_TRUE(pointer_to(screen_of(v, 150, 130), 80));
                ASSERT_TRUE(button("key ctrl+z"));
                program_settle();
                EXPECT_EQ(shown_at(v, 60, 60), blank) << "Undo did not take the fill back";
            }
            command_run(id_of(L"File_Close"));
            program_settle();
            // Closing asks about the undone fill.
            boxes.clear();
        });
        for (const std::wstring& n : files_in(crash + L"\\*")) DeleteFileW((crash + L"\\" + n).c_str());
        RemoveDirectoryW(crash.c_str());
    }
}

namespace {

// The close question answered No, as a user who just saved would.
int __stdcall close_answered_no(HWND__*, const wchar_t* text, const wchar_t* caption, u32 type)
{
    boxes.push_back({caption ? caption : L"", text ? text : L"", type});
    return (type & 0xF) == MB_YESNOCANCEL ? IDNO : (type & 0xF) == MB_YESNO ? question_answer : IDOK;
}

// The close questions (Yes/No/Cancel boxes) asked since the last clear.
std::vector<std::wstring> close_questions()
{
    std::vector<std::wstring> out;
    for (const Box& b : boxes)
        if ((b.type & 0xF) == MB_YESNOCANCEL) out.push_back(b.text);
    return out;
}

// M, a real drag over the rectangle, Alt+Delete, and what the view shows at
// the rectangle's middle filled and still selected; then Ctrl+D.
void filled_rectangle(Canvas* c, ViewRecord* v, double x0, double y0, double x1, double y1, u32* filled_selected)
{
    ASSERT_TRUE(pointer_to(screen_of(v, 220, 150), 80));
    ASSERT_TRUE(button("key m"));
    ASSERT_EQ(tool_current()->tool_type, (u32)TOOL_MARQUEE);
    mouse_drag(v, {{x0, y0}, {(x0 + x1) / 2, (y0 + y1) / 2}, {x1, y1}});
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    program_settle();
    ASSERT_TRUE(c->selection_has_content) << "the marquee selected nothing";
    ASSERT_TRUE(button("key alt+Delete"));
    program_settle();
    *filled_selected = shown_at(v, (i32)((x0 + x1) / 2), (i32)((y0 + y1) / 2));
    ASSERT_TRUE(button("key ctrl+d"));
    program_settle();
    ASSERT_FALSE(c->selection_has_content) << "Ctrl+D left the selection";
}

} // namespace

// Two rectangles filled and deselected, the second one's three steps undone
// (Redo enabled), Shift+Ctrl+S and Ctrl+W: the save took the newest undone
// step for the saved one, so the close asked whether to save the canvas
// just saved, and the reopened file's Ctrl+Z brought back the second
// rectangle's selection, a step of the undone branch. The close must ask
// nothing, and Ctrl+Z after reopening step back from the saved picture:
// the first rectangle selected again.
TEST_F(HistoryResume, SaveWithRedoPendingClosesWithoutAQuestionAndUndoesFromTheSavedPicture)
{
    save_path = files.file(L"r1.nev2");
    run([&] {
        err_message_box = close_answered_no;
        Canvas* c = nullptr;
        ViewRecord* v = nullptr;
        ASSERT_NO_FATAL_FAILURE(new_canvas_at_100(c, v));
        const u32 blank = shown_at(v, 70, 70);
        ASSERT_EQ(shown_at(v, 170, 70), blank) << "a new canvas shows one colour";
        u32 first_selected = 0, second_selected = 0;
        ASSERT_NO_FATAL_FAILURE(filled_rectangle(c, v, 40, 40, 100, 100, &first_selected));
        const u32 first_filled = shown_at(v, 70, 70);
        ASSERT_NE(first_filled, blank) << "Alt+Delete filled nothing";
        ASSERT_NE(first_selected, first_filled) << "the view does not tint the selection";
        ASSERT_NO_FATAL_FAILURE(filled_rectangle(c, v, 140, 40, 200, 100, &second_selected));
        ASSERT_EQ(shown_at(v, 170, 70), first_filled) << "the second rectangle was not filled alike";

        // Ctrl+Z three times: Ctrl+D, the fill and the marquee of the second
        // rectangle are undone and wait for Redo.
        ASSERT_TRUE(pointer_to(screen_of(v, 220, 150), 80));
        for (int i = 0; i < 3; i++) ASSERT_TRUE(button("key ctrl+z"));
        program_settle();
        ASSERT_TRUE(c->save_state & CANVAS_SAVE_CAN_REDO) << "Redo is not enabled";
        ASSERT_FALSE(c->selection_has_content);
        const u32 saved_first = shown_at(v, 70, 70), saved_second = shown_at(v, 170, 70);
        ASSERT_EQ(saved_first, first_filled);
        ASSERT_EQ(saved_second, blank) << "Undo left the second rectangle";

        boxes.clear();
        ASSERT_TRUE(button("key shift+ctrl+s"));
        program_settle();
        ASSERT_TRUE(boxes.empty()) << boxes_shown();
        ASSERT_NE(GetFileAttributesW(save_path.c_str()), INVALID_FILE_ATTRIBUTES) << "Shift+Ctrl+S wrote no file";
        ASSERT_TRUE(button("key ctrl+w"));
        program_pump_until([] { return canvas_count() == 0; }, 5000);
        program_settle();
        EXPECT_EQ(close_questions(), std::vector<std::wstring>{}) << "the close asked about the canvas just saved";
        ASSERT_EQ(canvas_count(), 0u) << "Ctrl+W did not close the canvas";
        boxes.clear();

        ASSERT_EQ(canvas_open_path(save_path.c_str()), CANVAS_FILE_DONE);
        program_settle();
        c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        v = view_at_100(c);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(shown_at(v, 70, 70), saved_first) << "the file does not hold the saved picture";
        EXPECT_EQ(shown_at(v, 170, 70), saved_second) << "the file does not hold the saved picture";
        EXPECT_EQ(c->save_state & CANVAS_SAVE_UNSAVED, 0u) << "the reopened file counts as unsaved";
        ASSERT_TRUE(undo_offered(c)) << "Undo is grey after reopening";

        // Ctrl+Z undoes the first rectangle's Ctrl+D: its selection comes
        // back, the second rectangle's place stays blank.
        ASSERT_TRUE(pointer_to(screen_of(v, 220, 150), 80));
        ASSERT_TRUE(button("key ctrl+z"));
        program_settle();
        EXPECT_TRUE(c->selection_has_content) << "Ctrl+Z did not bring a selection back";
        EXPECT_EQ(shown_at(v, 70, 70), first_selected) << "the first rectangle is not selected again";
        EXPECT_EQ(shown_at(v, 170, 70), saved_second) << "Ctrl+Z brought back a step of the undone branch";
        EXPECT_TRUE(boxes.empty()) << boxes_shown();

        // Closed again (it asks about the undone step; No), leaving the
        // program nothing to ask at its end.
        boxes.clear();
        command_run(id_of(L"File_Close"));
        program_pump_until([] { return canvas_count() == 0; }, 5000);
        boxes.clear();
        err_message_box = box_recorder;
    });
}
