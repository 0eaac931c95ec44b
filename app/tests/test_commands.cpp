// The main command table and its dispatcher: every slot against the state
// bits and the modal flag (the dispatcher and the menu must agree), the
// commands' own conditions, the bounds of the menu functions, and the
// clipboard image another program offers.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/clipowner.h"
#include "app/commands.h"
#include "app/tests/clipboard_support.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "foundation/mem.h"
#include "foundation/procenv.h"
#include "foundation/wsb.h"

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<u32> calls;
int record(u32 id, const CommandState*, void*)
{
    calls.push_back(id);
    return 0;
}

// The real table with every slot given a handler that records the call,
// framed by one sentinel slot on either side.
struct RecordingTable {
    CommandEntry slots[COMMAND_COUNT + 2];
    RecordingTable()
    {
        slots[0] = {COMMAND_FIRST - 1, 0, 0, record};
        for (u32 i = 0; i < COMMAND_COUNT; i++) {
            slots[i + 1] = command_table[i];
            slots[i + 1].handler = record;
        }
        slots[COMMAND_COUNT + 1] = {COMMAND_LAST + 1, 0, 0, record};
    }
    const CommandEntry* table() const { return slots + 1; }
};

Canvas canvas_record;
int copy_buffer_stand_in;

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mem_init(), 0);
        wsb_copy(proc_env.lang, NEV_COUNTOF(proc_env.lang), L"en");
        ASSERT_EQ(ui_string_table_init(), 0);
        clear_clipboard();
        calls.clear();
    }
    void TearDown() override
    {
        set_state(0, 0);
        ui_string_table_term();
    }
    // Sets the application state that the bits are computed from.
    static void set_state(u32 bits, u32 modal)
    {
        canvas_record = {};
        canvas_record.selection_has_content = (bits & CMDSTATE_SELECTION) ? 1 : 0;
        app_current_canvas = (bits & CMDSTATE_CANVAS) ? &canvas_record : nullptr;
        app_clipboard.buffer = (bits & CMDSTATE_IMAGE) ? (CopyBuffer*)&copy_buffer_stand_in : nullptr;
        app_state.modal_op_active = modal;
    }
    static HMENU menu_of_all(u32 first, u32 last)
    {
        HMENU m = CreatePopupMenu();
        for (u32 id = first; id <= last; id++) AppendMenuW(m, MF_STRING | MF_GRAYED, id & 0xFFFF, L"x");
        return m;
    }
    static bool enabled(HMENU m, u32 id) { return (GetMenuState(m, id & 0xFFFF, MF_BYCOMMAND) & MF_GRAYED) == 0; }
};

TEST_F(Commands, EverySlotHoldsItsOwnIdAndNothingOutsideIsACommand)
{
    for (u32 i = 0; i < COMMAND_COUNT; i++) {
        EXPECT_EQ(command_table[i].id, COMMAND_FIRST + i);
        EXPECT_EQ(command_entry(COMMAND_FIRST + i), &command_table[i]);
        EXPECT_EQ(command_table[i].flags & ~CMD_MODAL_REFUSED, 0u) << std::hex << command_table[i].id;
        EXPECT_EQ(command_table[i].mask & ~(CMDSTATE_CANVAS | CMDSTATE_SELECTION | CMDSTATE_IMAGE), 0u);
    }
    for (u32 id : {0u, 0x200ADu, 0x20221u, 0x2FFFFu, 0xFFFFFFFFu}) EXPECT_EQ(command_entry(id), nullptr) << id;
}

// For every slot, state {0, C, C+S, C+I} and modal flag {0, 1}: the handler
// is reached exactly when the menu item shows enabled (a slot the program
// has no handler for shows greyed, whatever its rule), a larger state never
// refuses what a smaller one allowed, and the modal flag only ever takes away.
TEST_F(Commands, DispatchAndMenuAgreeForEverySlotAndState)
{
    RecordingTable rec;
    const u32 states[] = {0, CMDSTATE_CANVAS, CMDSTATE_CANVAS | CMDSTATE_SELECTION, CMDSTATE_CANVAS | CMDSTATE_IMAGE};
    HMENU m = menu_of_all(COMMAND_FIRST, COMMAND_LAST);
    std::vector<u8> ran(COMMAND_COUNT * 8);
    for (u32 s = 0; s < 4; s++)
        for (u32 modal = 0; modal < 2; modal++) {
            set_state(states[s], modal);
            ASSERT_EQ(command_enable_state(), states[s]);
            ASSERT_EQ(command_modal_state(), modal);
            menu_enable_command_range(m, COMMAND_FIRST - 1, COMMAND_LAST + 1);
            for (u32 i = 0; i < COMMAND_COUNT; i++) {
                const u32 id = COMMAND_FIRST + i;
                calls.clear();
                command_invoke_in(rec.table(), id, nullptr);
                const bool run = calls == std::vector<u32>{id};
                EXPECT_TRUE(run || calls.empty());
                EXPECT_EQ(run && command_entry(id)->handler, enabled(m, id))
                    << std::hex << id << " state " << states[s] << " modal " << modal;
                ran[i * 8 + s * 2 + modal] = run;
            }
        }
    for (u32 i = 0; i < COMMAND_COUNT; i++) {
        const u8* r = &ran[i * 8];
        SCOPED_TRACE(testing::Message() << std::hex << COMMAND_FIRST + i);
        for (u32 modal = 0; modal < 2; modal++) {
            EXPECT_LE(r[0 + modal], r[2 + modal]); // nothing -> canvas
            EXPECT_LE(r[2 + modal], r[4 + modal]); // canvas -> with selection
            EXPECT_LE(r[2 + modal], r[6 + modal]); // canvas -> with image
        }
        for (u32 s = 0; s < 4; s++) EXPECT_LE(r[s * 2 + 1], r[s * 2]);
        // With everything present and no modal operation, every slot runs.
        set_state(CMDSTATE_CANVAS | CMDSTATE_SELECTION | CMDSTATE_IMAGE, 0);
        calls.clear();
        command_invoke_in(rec.table(), COMMAND_FIRST + i, nullptr);
        EXPECT_EQ(calls.size(), 1u);
    }
    DestroyMenu(m);
}

// Commands named with the conditions under which they may run.
TEST_F(Commands, ConditionsOfNamedCommands)
{
    enum : u32 { C = CMDSTATE_CANVAS, S = CMDSTATE_SELECTION, I = CMDSTATE_IMAGE };
    const struct {
        const wchar_t* key;
        u32 mask;
        bool modal_refused;
    } cases[] = {
        {L"File_New", 0, true},          {L"File_OpenCB", I, true},        {L"File_Save", C, true},
        {L"File_Floview", 0, false},     {L"Edit_Undo", 0, false},         {L"Edit_Paste", 0, false},
        {L"Edit_CopySelBnds", C | S, true}, {L"Edit_SelectAll", C, true},  {L"Canvas_Trim", C | S, true},
        {L"Layer_Rot90CW", C, false},    {L"Layer_NudgeUp", C, false},     {L"Layer_CutNudgeRight", C, false},
        {L"Layer_Merge", C, true},       {L"Selection_Erase", C | S, true}, {L"Selection_Show", C, false},
        {L"Selection_DeselAllCPs", C, true}, {L"FltColor_Levels", C, true}, {L"View_NrmZoomIn", C, false},
        {L"View_ScrollRight", C, false}, {L"View_CloseAll", 0, false},     {L"View_Next", 0, true},
        {L"Window_FullScreen", 0, false}, {L"SwatchMode_Small", 0, false}, {L"Other_KeyConfig", 0, true},
        {L"Color_ExchgFgBg", 0, false},  {L"Color_PickCurLay", C, true},   {L"Brush_LineMode", 0, false},
        {L"Brush_SnapKnot", C, true},    {L"Brush_SetDens100", 0, false},  {L"Brush_SzsclX50p0", 0, false},
        {L"Path_Pick", C, true},         {L"Func_None", 0, false},
    };
    for (const auto& c : cases) {
        StringId id = ui_text_id(c.key);
        const CommandEntry* e = command_entry(id);
        ASSERT_NE(e, nullptr) << std::hex << id;
        EXPECT_EQ(e->mask, c.mask) << std::hex << id;
        EXPECT_EQ((e->flags & CMD_MODAL_REFUSED) != 0, c.modal_refused) << std::hex << id;
    }
    // Slots without a text.
    EXPECT_EQ(command_entry(0x200C1)->flags, CMD_MODAL_REFUSED); // recent file 1
    EXPECT_EQ(command_entry(0x2021F)->mask, 0u);
    EXPECT_EQ(command_entry(0x20220)->mask, CMDSTATE_CANVAS);
    EXPECT_EQ(command_entry(0x20220)->flags, CMD_MODAL_REFUSED);
    EXPECT_EQ(command_entry(0x20220)->handler, nullptr);
}

// During a layer transform the nudges and view zooms run, Select All is
// refused.
TEST_F(Commands, DuringAModalOperation)
{
    RecordingTable rec;
    set_state(CMDSTATE_CANVAS, 1);
    const u32 nudge = ui_text_id(L"Layer_NudgeUp"), zoom = ui_text_id(L"View_NrmZoomIn"),
              all = ui_text_id(L"Edit_SelectAll");
    for (u32 id : {nudge, zoom, all}) command_invoke_in(rec.table(), id, nullptr);
    EXPECT_EQ(calls, (std::vector<u32>{nudge, zoom}));
}

// A command with no handler shows greyed, whether its rule and the caller's
// own condition would allow it or not, and choosing it does nothing; one
// with a handler shows as its rule says.
TEST_F(Commands, CommandsWithoutAHandlerShowGreyedAndDoNothing)
{
    const u32 levels = ui_text_id(L"FltColor_Levels"), unbuilt = ui_text_id(L"Canvas_EffColor");
    const u32 gauss = ui_text_id(L"FltBlur_Gaussian");
    ASSERT_EQ(command_entry(levels)->handler, nullptr);
    ASSERT_EQ(command_entry(unbuilt)->handler, nullptr);
    ASSERT_NE(command_entry(gauss)->handler, nullptr);
    HMENU m = menu_of_all(levels, levels);
    AppendMenuW(m, MF_STRING, unbuilt & 0xFFFF, L"unbuilt");
    AppendMenuW(m, MF_STRING, gauss & 0xFFFF, L"gauss");
    for (u32 state : {0u, CMDSTATE_CANVAS}) {
        set_state(state, 0);
        for (u32 id : {levels, unbuilt, gauss}) {
            menu_enable_command(m, id, true);
            EXPECT_EQ(enabled(m, id), id == gauss && state == CMDSTATE_CANVAS) << std::hex << id << " " << state;
        }
        menu_enable_command_range(m, COMMAND_FIRST - 1, COMMAND_LAST + 1);
        EXPECT_FALSE(enabled(m, levels));
        EXPECT_FALSE(enabled(m, unbuilt));
        EXPECT_EQ(enabled(m, gauss), state == CMDSTATE_CANVAS);
    }
    menu_enable_command(m, gauss, false); // the caller's own condition
    EXPECT_FALSE(enabled(m, gauss));
    command_invoke(levels, nullptr); // must not crash or reach anything
    command_invoke(unbuilt, nullptr);
    DestroyMenu(m);
}

// The range treats only the ids strictly between its bounds; ids outside the
// table are never touched, by the menu functions or by the dispatcher.
TEST_F(Commands, BoundsOfTheMenuFunctionsAndTheDispatcher)
{
    set_state(0, 0);
    HMENU m = menu_of_all(0x200AD, 0x200C0);
    AppendMenuW(m, MF_STRING | MF_GRAYED, 0x0221, L"after");
    menu_enable_command_range(m, 0x200B0, 0x200BF);
    EXPECT_FALSE(enabled(m, 0x200B0)); // an empty slot: the rule would enable it
    EXPECT_FALSE(enabled(m, 0x200BF));
    for (u32 id = 0x200B1; id <= 0x200BE; id++) {
        const CommandEntry* e = command_entry(id);
        EXPECT_EQ(enabled(m, id), e->mask == 0 && e->handler) << std::hex << id;
    }
    EnableMenuItem(m, 0x00AE, MF_BYCOMMAND | MF_ENABLED);
    menu_enable_command_range(m, 0x20000, 0x30000);
    EXPECT_FALSE(enabled(m, 0x200AD));
    EXPECT_FALSE(enabled(m, 0x20221));
    EXPECT_FALSE(enabled(m, 0x200AE)); // the table's first slot is treated: it has no handler
    menu_enable_command(m, 0x200AD, true);
    menu_enable_command(m, 0x20221, true);
    EXPECT_FALSE(enabled(m, 0x200AD));
    EXPECT_FALSE(enabled(m, 0x20221));
    // Reversed or adjacent bounds treat nothing.
    menu_enable_command_range(m, 0x20000, 0x20000);
    menu_enable_command_range(m, 0xFFFFFFFF, 0x200B0);
    DestroyMenu(m);

    RecordingTable rec;
    for (u32 id : {0x200ADu, 0x20221u, 0u, 0xFFFFFFFFu}) command_invoke_in(rec.table(), id, nullptr);
    EXPECT_TRUE(calls.empty());
}

// Every command dispatched with a canvas ends the path being plotted on it
// first (before its handler runs, also when the handler refuses), but for
// undo and redo, which step the plot's own points; without a canvas there
// is nothing to end.
TEST_F(Commands, DispatchEndsThePathPlotButUndoAndRedo)
{
    RecordingTable rec;
    static std::vector<std::pair<Canvas*, size_t>> ended; // the canvas, and the handler calls before
    ended.clear();
    command_hooks.end_path_plot = [](Canvas* c) { ended.push_back({c, calls.size()}); };
    set_state(CMDSTATE_CANVAS, 0);
    struct Case {
        u32 id;
        bool runs, ends;
    } const cases[] = {{0x200D8, true, false}, {0x200D9, true, false}, {0x200DA, true, true}, {0x20134, true, true},
                       {0x200DD, false, true}}; // the last refused: no selection
    for (const Case& k : cases) {
        calls.clear();
        ended.clear();
        command_invoke_in(rec.table(), k.id, nullptr);
        EXPECT_EQ(calls, k.runs ? std::vector<u32>{k.id} : std::vector<u32>{}) << std::hex << k.id;
        if (k.ends) EXPECT_EQ(ended, (std::vector<std::pair<Canvas*, size_t>>{{&canvas_record, 0}})) << std::hex << k.id;
        else EXPECT_TRUE(ended.empty()) << std::hex << k.id;
    }
    ended.clear();
    set_state(0, 0);
    command_invoke_in(rec.table(), 0x200DA, nullptr);
    EXPECT_TRUE(ended.empty()) << "no canvas";
    command_hooks.end_path_plot = nullptr;
}

// The program's Quit posts the close request to the main window.
TEST_F(Commands, QuitClosesTheMainWindow)
{
    HWND w = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    app_main_window = w;
    set_state(0, 1);
    command_run(ui_text_id(L"File_Quit")); // refused during a modal operation
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    set_state(0, 0);
    command_run(ui_text_id(L"File_Quit"));
    EXPECT_TRUE(PeekMessageW(&msg, w, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    app_main_window = nullptr;
    DestroyWindow(w);
}

// Another process puts a small image on the clipboard as CF_DIBV5; the
// command becomes available with nothing else happening in this one.
TEST_F(Commands, ImageOnTheClipboardFromAnotherProcess)
{
    const u32 opencb = ui_text_id(L"File_OpenCB");
    HMENU m = menu_of_all(opencb, opencb);
    set_state(CMDSTATE_CANVAS, 0);
    EXPECT_EQ(command_enable_state() & CMDSTATE_IMAGE, 0u);
    menu_enable_command(m, opencb, true);
    EXPECT_FALSE(enabled(m, opencb));

    PROCESS_INFORMATION pi = start_self(L"ClipboardPutter.PutDibV5", L"NEV_PUT_DIBV5");
    ASSERT_NE(pi.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    ASSERT_EQ(code, 0u);

    EXPECT_NE(command_enable_state() & CMDSTATE_IMAGE, 0u);
    menu_enable_command(m, opencb, true);
    EXPECT_TRUE(enabled(m, opencb));
    DestroyMenu(m);
    clear_clipboard();
}

// The other program of the test above: runs only when asked to.
TEST(ClipboardPutter, PutDibV5)
{
    if (!GetEnvironmentVariableW(L"NEV_PUT_DIBV5", nullptr, 0)) GTEST_SKIP() << "run by another test";
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, sizeof(BITMAPV5HEADER) + 4);
    ASSERT_NE(g, nullptr);
    auto* h = (BITMAPV5HEADER*)GlobalLock(g);
    *h = {};
    h->bV5Size = sizeof *h;
    h->bV5Width = 1;
    h->bV5Height = 1;
    h->bV5Planes = 1;
    h->bV5BitCount = 32;
    h->bV5Compression = BI_RGB;
    GlobalUnlock(g);
    bool open = false;
    for (int i = 0; i < 50 && !(open = OpenClipboard(nullptr)); i++) Sleep(20);
    ASSERT_TRUE(open);
    EmptyClipboard();
    ASSERT_NE(SetClipboardData(CF_DIBV5, g), nullptr);
    CloseClipboard();
}

} // namespace
