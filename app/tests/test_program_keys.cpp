// The shortcut keys across modal windows, in the program in this process as
// a user meets them: Shift and Ctrl held and let go on the real keyboard
// (xdotool) while the Save As dialog or a message box has the input, and the
// shortcut pressed after it closes read back from the commands the program
// ran, the dialogs it showed and the file it wrote.
#include "app/tests/canvas_program.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/keys.h"
#include "foundation/msgtab.h"
#include "toolkit/msgbox.h"
#include "toolkit/tests/xdo.h"
#include "view/viewrecord.h"

#include <string>
#include <vector>

namespace {

// The dialogs that came up, in order, and what the user does in each: the
// plan's next entry for each new dialog, Escape for one the plan has no
// entry for (so that a wrong dialog is seen and closed, not waited on for
// ever). A step runs once the input of the last one has been handled.
struct DialogWatch {
    std::vector<std::vector<std::string>> plan;
    size_t next_plan = 0;
    std::vector<std::wstring> titles;
    HWND current = nullptr;
    std::vector<std::string> steps;
    size_t next_step = 0;
    int settled = 0;
    DWORD shown_at = 0;
};
DialogWatch watch;

// Of this thread, visible, not the main window: a modal window up.
HWND modal_window_up()
{
    HWND w = GetActiveWindow();
    if (!w || w == app_main_window || !IsWindowVisible(w)) return nullptr;
    return GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId() ? w : nullptr;
}

void CALLBACK watch_tick(HWND, UINT, UINT_PTR, DWORD)
{
    HWND w = modal_window_up();
    if (!w) return;
    if (w != watch.current) {
        wchar_t title[256] = {};
        GetWindowTextW(w, title, 256);
        watch.titles.push_back(title);
        watch.current = w;
        watch.steps = watch.next_plan < watch.plan.size() ? watch.plan[watch.next_plan++]
                                                           : std::vector<std::string>{"key Escape"};
        watch.next_step = 0;
        watch.settled = 0;
        watch.shown_at = GetTickCount();
        return;
    }
    if (watch.next_step >= watch.steps.size()) {
        // The steps did not close it: closed so the test goes on.
        if (GetTickCount() - watch.shown_at > 20000) PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    watch.settled = input_settled() ? watch.settled + 1 : 0;
    if (watch.settled < 3) return;
    watch.settled = 0;
    EXPECT_TRUE(xdo_run(watch.steps[watch.next_step++].c_str()));
}

std::vector<std::string> commands_run()
{
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.compare(0, 8, "command ") == 0) out.push_back(l.substr(8));
    return out;
}

using Strings = std::vector<std::string>;
using Titles = std::vector<std::wstring>;

std::wstring g_first_save_path;
int answer_first_save(const wchar_t*, const wchar_t*, wchar_t* path)
{
    wcscpy(path, g_first_save_path.c_str());
    return 1;
}

class ProgramKeys : public CanvasProgramRun {
protected:
    ScratchDir files;
    UINT_PTR timer = 0;
    bool texts_here = false;
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        if (HasFatalFailure()) return;
        // The framework's texts (the message box's buttons), as the process
        // start installs them.
        texts_here = msgtab_slot(3) == nullptr;
        ASSERT_EQ(lang_init(L"en"), 0u);
        canvas_file_ui = {};
        watch = DialogWatch();
    }
    void TearDown() override
    {
        if (timer) KillTimer(nullptr, timer);
        // No key is left down for the next test.
        xdo_run("keyup shift keyup ctrl");
        canvas_file_ui = {};
        err_message_box = box_recorder;
        if (texts_here) lang_exit();
        CanvasProgramRun::TearDown();
    }
    // A painted new canvas whose view takes the typed keys; with a file, it
    // was saved there first and painted again, so that Save has to write.
    Canvas* canvas_for_keys(bool with_file)
    {
        Canvas* c = painted_canvas(64, 48);
        if (!c) return nullptr;
        if (with_file) {
            g_first_save_path = files.file(L"keys.nev2");
            canvas_file_ui.choose_save = answer_first_save;
            command_run(id_of(L"File_Save"));
            canvas_file_ui = {};
            program_settle();
            if (GetFileAttributesW(g_first_save_path.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
            paint_pattern(c, c->current_layer, 9);
        }
        if (!canvas_has_changes(c)) return nullptr;
        ViewRecord* v = c->views.first;
        if (!v || !v->window) return nullptr;
        // A real click on the main window's caption makes it the X server's
        // focus window, so that the typed keys come to the program.
        SetForegroundWindow(app_main_window);
        RECT frame;
        GetWindowRect(app_main_window, &frame);
        if (!xdo_pointer(POINT{(frame.left + frame.right) / 2, frame.top + 8}, "click 1")) return nullptr;
        program_pump_until([] { return GetForegroundWindow() == app_main_window; });
        SetFocus(v->window);
        program_settle();
        lines.clear();
        watch = DialogWatch();
        if (timer) KillTimer(nullptr, timer);
        timer = SetTimer(nullptr, 0, 10, watch_tick);
        return c;
    }
    // Keys on the real keyboard, then the program's loop until the dialogs
    // they open have been played and closed and the work is through.
    static void type(const char* args)
    {
        ASSERT_TRUE(xdo_run(args));
        program_settle();
        program_pump_until([] { return !modal_window_up() && session_idle(); }, 30000);
        program_settle();
    }
    static size_t saves_done()
    {
        size_t n = 0;
        for (const std::string& l : lines)
            n += l.compare(0, 5, "save ") == 0 && l.size() > 3 && l.compare(l.size() - 3, 3, " ok") == 0;
        return n;
    }
};

} // namespace

// Shift and Ctrl let go while the Save As dialog of Ctrl+Shift+S is up: the
// next Ctrl+S is Save, as if the dialog had never been there. On a canvas
// with a file it writes the file without a dialog; on one without, it asks
// for the file once, in Save's dialog. (The program kept Shift down, and
// Ctrl+S opened Save As again.)
TEST_F(ProgramKeys, ModifiersLetGoInTheSaveAsDialogAreUp)
{
    const struct {
        bool with_file;
        Titles dialogs; // shown, in order
        size_t saves;   // files written
    } cases[] = {
        {true, {L"Save As"}, 1},
        {false, {L"Save As", L"Save"}, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.with_file ? "with a file" : "without a file");
        run([&] {
            Canvas* c = canvas_for_keys(k.with_file);
            ASSERT_NE(c, nullptr);
            // Shift and Ctrl go up in the dialog, then Escape closes it.
            watch.plan = {{"keyup shift keyup ctrl", "key Escape"}};
            type("keydown ctrl keydown shift key s");
            ASSERT_EQ(watch.titles, Titles{L"Save As"});
            EXPECT_EQ(keys_state.modifiers, 0u) << "Shift and Ctrl are up";

            type("keydown ctrl key s keyup ctrl");
            EXPECT_EQ(commands_run(), (Strings{"File_SaveAs", "File_Save"}));
            EXPECT_EQ(watch.titles, k.dialogs);
            EXPECT_EQ(saves_done(), k.saves);
            EXPECT_EQ(canvas_has_changes(c), k.saves == 0);
        });
    }
}

// Shift and Ctrl still held when the dialog closes still count as held: the
// next S is Ctrl+Shift+S again and opens Save As a second time; once they
// are let go in the main window they are up.
TEST_F(ProgramKeys, ModifiersHeldAcrossTheDialogStayDown)
{
    run([&] {
        Canvas* c = canvas_for_keys(true);
        ASSERT_NE(c, nullptr);
        watch.plan = {{"key Escape"}, {"key Escape"}};
        type("keydown ctrl keydown shift key s");
        ASSERT_EQ(watch.titles, Titles{L"Save As"});
        EXPECT_EQ(keys_state.modifiers, KEYS_SHIFT | KEYS_CTRL) << "Shift and Ctrl are still held";
        type("key s");
        EXPECT_EQ(watch.titles, (Titles{L"Save As", L"Save As"}));
        type("keyup shift keyup ctrl");
        EXPECT_EQ(keys_state.modifiers, 0u);
        EXPECT_EQ(commands_run(), (Strings{"File_SaveAs", "File_SaveAs"}));
        EXPECT_EQ(saves_done(), 0u);
    });
}

// Ctrl let go while the close question of Ctrl+W is up (the framework's
// message box, cancelled with Escape): the next X is X alone, which swaps
// the colours, not Ctrl+X's Cut.
TEST_F(ProgramKeys, ModifierLetGoInAMessageBoxIsUp)
{
    run([&] {
        Canvas* c = canvas_for_keys(false);
        ASSERT_NE(c, nullptr);
        err_message_box = msgbox_error_box;
        watch.plan = {{"keyup ctrl", "key Escape"}};
        type("keydown ctrl key w");
        err_message_box = box_recorder;
        ASSERT_EQ(watch.titles, Titles{L"Save Canvas"});
        ASSERT_EQ(canvas_count(), 1u) << "cancelled: the canvas stays";
        EXPECT_EQ(keys_state.modifiers, 0u) << "Ctrl is up";
        type("key x");
        EXPECT_EQ(commands_run(), (Strings{"View_Close", "Color_ExchgFgBg"}));
        EXPECT_EQ(watch.titles, Titles{L"Save Canvas"});
    });
}
