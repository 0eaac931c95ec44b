// The progress popup as a real window (one popup reused by operations in a
// row, its label and bar read back), replies posted from the session thread,
// and the data-file error box: its texts for every case of the table and a
// real box read back from its windows.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/datafilebox.h"
#include "app/notice.h"
#include "app/progress.h"
#include "brush/asset.h"
#include "document/session.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/tests/errlog_fixture.h"
#include "foundation/tests/file_fixture.h"
#include "app/tests/ui_pump.h"
#include "toolkit/ui.h"
#include "toolkit/valuectl.h"
#include "toolkit/wininfo.h"

#include <string>
#include <vector>

namespace {

// The upper half of each id is 2, the slot the table is installed in. The lower halves, 0x10 to
// 0x13, stay below the 32 the table is built with, so a new id here must keep to both limits.
const StringId TEXT_SAVING = 0x20010u;
const StringId TEXT_FILLING = 0x20011u;
const StringId TEXT_CATEGORY = 0x20012u;
const StringId TEXT_SUBSTANCE = 0x20013u;
// The two operation texts differ much in length on purpose: the reuse test measures that the popup
// grows from the first to the second.
const MessageRecord TEXTS[] = {
    {L"Test_Saving", L"Saving Canvas ...", TEXT_SAVING, 0},
    {L"Test_Filling", L"Filling the material folders, one moment please ...", TEXT_FILLING, 0},
    {L"Test_Category", L"Swatches", TEXT_CATEGORY, 0},
    {L"Test_Substance", L"Order of Groups", TEXT_SUBSTANCE, 0},
    {nullptr, nullptr, 0, 0},
};

void pump(DWORD ms) { ui_pump(ms); }

// The buffer starts zeroed, so a window without text, or a failed call, gives an empty string.
// Text beyond 511 characters is cut.
std::wstring text_of(HWND w)
{
    wchar_t t[512] = {};
    GetWindowTextW(w, t, 512);
    return t;
}

// The visible windows this thread owns under the owner.
std::vector<HWND> owned_windows(HWND owner)
{
    // The callback is a lambda without captures, as the Windows API wants a plain function
    // pointer, so the owner and the result travel through the LPARAM.
    struct Ctx {
        HWND owner;
        std::vector<HWND> out;
    } ctx = {owner, {}};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM lp) -> BOOL {
            auto* c = (Ctx*)lp;
            // GW_OWNER compares the owner, not the parent, so child controls do not count. Hidden
            // windows are left out, which lets the tests demand exactly one entry while the popup
            // is up.
            if (GetWindow(w, GW_OWNER) == c->owner && IsWindowVisible(w)) c->out.push_back(w);
            return TRUE;
        },
        (LPARAM)&ctx);
    return ctx.out;
}

// EnumChildWindows also descends into children of children, so rows inside nested panels are
// found. Controls without text are skipped.
std::vector<std::wstring> child_texts(HWND w)
{
    std::vector<std::wstring> out;
    EnumChildWindows(
        w,
        [](HWND c, LPARAM lp) -> BOOL {
            std::wstring t = text_of(c);
            if (!t.empty()) ((std::vector<std::wstring>*)lp)->push_back(t);
            return TRUE;
        },
        (LPARAM)&out);
    return out;
}

// Stands in for the system message box and answers OK at once. A real one would wait for a person
// and hold up the test.
int __stdcall no_box(HWND__*, const wchar_t*, const wchar_t*, u32) { return IDOK; }

// The table and the main window are made once and shared by the whole suite, while the popup and
// the box function are global state put back after each test. A test that stops at a failed
// assertion therefore does not hand an open popup to the next one.
class ProgressPopup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(mem_init(), 0);
        ASSERT_EQ(lang_init(L"en"), 0u);
        ASSERT_EQ(ui_init(), 0);
        table_ = msgtab_build(TEXTS, nullptr, 32, 4); // ids up to 0x1F
        ASSERT_NE(table_, nullptr);
        msgtab_install(2, table_);
        main_ = win_create(nullptr, nullptr, nullptr, nullptr, WS_OVERLAPPEDWINDOW, 0, 100, 80, 800, 600, nullptr, 0,
                           0, L"main");
        ASSERT_NE(main_, nullptr);
        ShowWindow(main_, SW_SHOW);
        pump(50);
    }
    static void TearDownTestSuite() { msgtab_install(2, nullptr); }
    void SetUp() override
    {
        // Set again for each test. The timer callback of the box test reads this global too, since
        // it cannot capture the window.
        app_main_window = main_;
        saved_box_ = err_message_box;
    }
    void TearDown() override
    {
        progress_popup_close();
        err_message_box = saved_box_;
        pump(20);
    }
    static MessageTable* table_;
    static HWND main_;
    ErrMessageBoxFn saved_box_ = nullptr;
};
MessageTable* ProgressPopup::table_;
HWND ProgressPopup::main_;

TEST_F(ProgressPopup, TwoOperationsInARowReuseTheOpenPopup)
{
    ProgressRecord save;
    progress_init(&save, progress_popup_show, TEXT_SAVING);
    // 60 of 200 is 30 percent, the value read from the bar below.
    save.total = 200;
    progress_add(&save, 60);
    progress_update(&save);
    pump(30);
    HWND w = progress_popup.window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(owned_windows(main_), std::vector<HWND>{w});
    EXPECT_EQ(GetWindow(w, GW_OWNER), main_);
    HWND label = GetDlgItem(w, PROGRESS_LABEL_ID);
    HWND bar = GetDlgItem(w, PROGRESS_BAR_ID);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(text_of(label), L"Saving Canvas ...");
    EXPECT_EQ(slider_get_value(bar), 30);
    RECT p, m;
    GetWindowRect(w, &p);
    GetWindowRect(main_, &m);
    // The tolerance of 1 allows for the integer halves: a popup and a main window of different
    // parity cannot share an exact centre.
    EXPECT_NEAR((p.left + p.right) / 2, (m.left + m.right) / 2, 1) << "centred over the main window";
    EXPECT_NEAR((p.top + p.bottom) / 2, (m.top + m.bottom) / 2, 1);
    const LONG narrow = p.right - p.left;
    // Finishing fills the bar but leaves the popup open. That is what lets the next operation take
    // over the same window.
    progress_finish(&save);
    EXPECT_EQ(slider_get_value(bar), 100);

    // The next operation has another message: the same popup, a new label,
    // refitted to the longer text.
    ProgressRecord fill;
    progress_init(&fill, progress_popup_show, TEXT_FILLING);
    fill.total = 10;
    // Nothing has been added yet, so this is 0 of 10. The bar must fall back from the 100 the
    // first operation left.
    progress_update(&fill);
    pump(30);
    EXPECT_EQ(progress_popup.window, w);
    EXPECT_EQ(owned_windows(main_), std::vector<HWND>{w});
    EXPECT_EQ(text_of(GetDlgItem(w, PROGRESS_LABEL_ID)), L"Filling the material folders, one moment please ...");
    EXPECT_EQ(slider_get_value(bar), 0);
    // Only the popup is measured again; the main window has not moved, so its rectangle from above
    // still holds.
    GetWindowRect(w, &p);
    EXPECT_GT(p.right - p.left, narrow) << "the layout was rerun for the longer text";
    EXPECT_NEAR((p.left + p.right) / 2, (m.left + m.right) / 2, 1);

    // Closing destroys the window and clears both the handle and the message id. A leftover handle
    // would make the next operation write to a window that is gone.
    progress_popup_close();
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(progress_popup.window, nullptr);
    EXPECT_EQ(progress_popup.message, 0u);
}

TEST_F(ProgressPopup, RepliesPostedFromTheSessionThreadShowThePopup)
{
    ErrLogScratch log;
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(main_);
    progress_module_init();
    // The record lives on the worker's stack and ends with it, while the popup may only appear
    // later, when this thread pumps its messages.
    auto worker = [](Session*) {
        ProgressRecord r;
        progress_init(&r, nullptr, TEXT_SAVING); // the popup by default
        r.total = 4;
        // 1 of 4 is 25 percent.
        progress_add(&r, 1);
        progress_update(&r);
    };
    ASSERT_EQ(session_run_sync(worker, nullptr, nullptr, nullptr, nullptr), 0);
    // The wait has to pump, since the posted replies run on this thread. The unsigned tick
    // difference stays right when the counter wraps, and the 3000 ms bound ends a run in which no
    // popup comes.
    DWORD start = GetTickCount();
    while (!progress_popup.window && GetTickCount() - start < 3000) pump(10);
    HWND w = progress_popup.window;
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(text_of(GetDlgItem(w, PROGRESS_LABEL_ID)), L"Saving Canvas ...");
    EXPECT_EQ(slider_get_value(GetDlgItem(w, PROGRESS_BAR_ID)), 25);
    // The error box ends the popup.
    err_message_box = no_box;
    error_box_show(main_, TEXT_SAVING, 5, nullptr);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(progress_popup.window, nullptr);
    // Taking the module down clears both the poster and the default reply, and it is done while
    // the session system still runs.
    progress_module_exit();
    EXPECT_EQ(progress_poster, nullptr);
    EXPECT_EQ(progress_default_reply, nullptr);
    session_system_shutdown();
    session_system_stop();
}

// The popup closed (by the user-interface thread, as an error box does, or
// destroyed with its window) while the session thread goes on posting: the
// next percentage opens one popup again, never a second one, and the state
// never points at a window that is gone.
TEST_F(ProgressPopup, APopupClosedWhileAJobPostsComesBackOnce)
{
    ErrLogScratch log;
    ASSERT_EQ(session_system_start(), 0);
    session_set_main_window(main_);
    progress_module_init();
    // Static so that the worker, a lambda without captures, can reach it. It is set back to 0 by
    // hand because a static keeps its value when the test is repeated in one process.
    static volatile LONG finished;
    finished = 0;
    auto worker = [](Session*) {
        ProgressRecord r;
        progress_init(&r, nullptr, TEXT_SAVING);
        // 300 steps are three to a percent, and the 2 ms sleeps stretch the job to roughly 600 ms
        // or more, enough for the loop below to close the popup several times.
        r.total = 300;
        for (int i = 0; i < 300; i++) {
            progress_add(&r, 1);
            progress_update(&r);
            Sleep(2);
        }
        InterlockedExchange(&finished, 1);
    };
    // Queued rather than run synchronously: this thread must stay free to pump and to close the
    // popup while the worker posts.
    ASSERT_EQ(session_queue_async(worker, nullptr, nullptr, (SessionKind)1, nullptr, nullptr, 0), 0);
    int closed = 0;
    DWORD start = GetTickCount();
    while (!finished && GetTickCount() - start < 10000) {
        pump(5);
        if (HWND w = progress_popup.window) {
            ASSERT_TRUE(IsWindow(w));
            ASSERT_EQ(owned_windows(main_), std::vector<HWND>{w});
            // Every other time the popup goes the way an error box ends it,
            // else its window is destroyed from outside.
            if (closed % 2 == 0) {
                progress_popup_close();
            } else {
                // No close function is called here, so the window's own destruction has to clear
                // the shared state checked below.
                DestroyWindow(w);
            }
            ASSERT_EQ(progress_popup.window, nullptr);
            ASSERT_EQ(progress_popup.message, 0u);
            ASSERT_TRUE(owned_windows(main_).empty());
            closed++;
        }
    }
    ASSERT_TRUE(finished);
    pump(100); // the replies still queued
    // Two closes are the least that covers both ways: count 0 uses the close function, count 1
    // destroys the window.
    EXPECT_GE(closed, 2) << "the popup came back after being closed";
    std::vector<HWND> left = owned_windows(main_);
    // Either number is right: one popup if a percentage arrived after the last close, none if the
    // last close came after the final reply.
    ASSERT_LE(left.size(), 1u);
    if (!left.empty()) {
        EXPECT_EQ(left[0], progress_popup.window);
        EXPECT_EQ(text_of(GetDlgItem(left[0], PROGRESS_LABEL_ID)), L"Saving Canvas ...");
    }
    progress_popup_close();
    EXPECT_TRUE(owned_windows(main_).empty());
    progress_module_exit();
    session_system_shutdown();
    session_system_stop();
}

// Fields not set here stay zero. The strings are copied without a length check, so a name passed
// in must fit the record's array.
DataFileErrorInfo info_for(const wchar_t* name, u8 tried)
{
    DataFileErrorInfo info = {};
    info.category = TEXT_CATEGORY;
    info.substance = TEXT_SUBSTANCE;
    info.backup_tried = tried;
    wcscpy(info.folder, L"C:\\data\\swatch");
    wcscpy(info.name, name);
    return info;
}

TEST_F(ProgressPopup, DataFileBoxTextsFollowTheTable)
{
    // The path names the copy under bak only where the copy itself was unreadable. The same code
    // is written in hexadecimal for the main file but as a signed decimal for the copy: 0xE0030005
    // is 3758292997, and less 2^32 that is -536674299.
    struct Case {
        u8 tried;
        ErrorCode code;
        const wchar_t* key; // null: no box
        const wchar_t* path;
        const wchar_t* detail;
    } cases[] = {
        {0, 0, nullptr, L"", L""},
        {0, 0xE0030005u, L"AssetError_Fatal", L"C:\\data\\swatch\\_0.nevaset", L"[Settings] Syntax error. (code=0xE0030005)"},
        {0, 14, L"AssetError_Fatal", L"C:\\data\\swatch\\_0.nevaset", nullptr},
        {1, 0, L"AssetError_Recoverd", L"C:\\data\\swatch\\_0.nevaset", L""},
        {1, 2, L"AssetError_NoBackup", L"C:\\data\\swatch\\_0.nevaset", L""},
        {1, 13, L"AssetError_BackupBroken", L"C:\\data\\swatch\\bak\\_0.nevaset", L""},
        {1, 0xE0030005u, L"AssetError_BackupFatal", L"C:\\data\\swatch\\bak\\_0.nevaset",
         L"[Settings] Syntax error. (code=-536674299)"},
        {1, 0xE0030006u, L"AssetError_BackupFatal", L"C:\\data\\swatch\\bak\\_0.nevaset",
         L"[Settings] The end of section is incorrect. (code=-536674298)"},
    };
    for (const Case& c : cases) {
        DataFileErrorInfo info = info_for(L"_0.nevaset", c.tried);
        DataFileBoxText t;
        const bool shown = data_file_error_box_text(&info, c.code, &t);
        EXPECT_EQ(shown, c.key != nullptr) << c.tried << " " << c.code;
        if (!c.key) continue;
        EXPECT_STREQ(t.headline_key, c.key);
        EXPECT_STREQ(t.path, c.path);
        // A null detail means the wording is not fixed by the table; only the code at its end is
        // checked, 14 written as 0x0000000E.
        if (c.detail) {
            EXPECT_STREQ(t.detail, c.detail);
        } else {
            EXPECT_NE(std::wstring(t.detail).find(L"(code=0x0000000E)"), std::wstring::npos) << t.detail;
        }
    }
    // The headlines' English texts stand when the table lacks the keys.
    DataFileErrorInfo info = info_for(L"_0.nevaset", 1);
    DataFileBoxText t;
    ASSERT_TRUE(data_file_error_box_text(&info, 2, &t));
    EXPECT_STREQ(t.headline,
                 L"A settings file corrupted. The settings have been lost because the backup file not exists.");
}

// The box over the main window, read back from its windows and closed as a
// person would.
TEST_F(ProgressPopup, TheDataFileBoxShowsItsRows)
{
    // Static because the timer callback and the lookup below have no captures. Both are cleared
    // first so that an earlier run cannot satisfy the checks.
    static std::vector<std::wstring> seen;
    static HWND box;
    seen.clear();
    box = nullptr;
    ProgressRecord r;
    progress_init(&r, progress_popup_show, TEXT_SAVING);
    r.total = 2;
    // The popup function is called directly as the reply, so the window exists on return without
    // pumping, even at 0 percent.
    progress_update(&r);
    ASSERT_NE(progress_popup.window, nullptr);
    // The box call below does not return until the box is closed, so the reading and closing must
    // come from a timer that fires inside the box's own message loop. It repeats every 200 ms
    // until the box is found.
    UINT_PTR timer = SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR id, DWORD) {
        for (HWND w : owned_windows(app_main_window)) {
            if (text_of(w) != L"Settings File Error") continue;
            box = w;
            seen = child_texts(w);
            // Posted, not sent, so the box ends only after this callback has finished. The texts
            // are read first because the child windows go with the box.
            PostMessageW(w, WM_COMMAND, IDOK, 0);
            KillTimer(nullptr, id);
        }
    });
    DataFileErrorInfo info = info_for(L"_3.nevagrp", 1);
    data_file_error_box(&info, 0xE0030005u);
    // Ends the timer in case the box returned without the callback ever finding it.
    KillTimer(nullptr, timer);
    EXPECT_EQ(progress_popup.window, nullptr) << "the box closed the progress popup";
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(IsWindow(box));
    auto has = [](const wchar_t* t) {
        for (const std::wstring& s : seen)
            if (s == t) return true;
        return false;
    };
    EXPECT_TRUE(has(L"A settings file corrupted. Cannot load the backup file."));
    EXPECT_TRUE(has(L"Category"));
    EXPECT_TRUE(has(L"Swatches"));
    EXPECT_TRUE(has(L"Order of Groups"));
    EXPECT_TRUE(has(L"C:\\data\\swatch\\bak\\_3.nevagrp"));
    EXPECT_TRUE(has(L"[Settings] Syntax error. (code=-536674299)"));
}

// Asset lists report through the box: every case of main file and copy gives
// the headline of the table.
TEST_F(ProgressPopup, SetFileCasesGiveTheHeadlines)
{
    static std::vector<std::wstring> headlines;
    // The hook takes the place of the window: it asks for the same texts and keeps only the
    // headline key. Cases without a box add nothing.
    data_file_error_box_hook = [](const DataFileErrorInfo* info, ErrorCode code) {
        DataFileBoxText t;
        if (data_file_error_box_text(info, code, &t)) headlines.push_back(t.headline_key);
    };
    const AssetTag tag = {0, "swat"};
    const AssetTagTable tags = {&tag, 1};
    const AssetListDescriptor desc = {7, 0, L".nevswat", nullptr, nullptr};
    // The broken text stops after two of the three section ends and lacks the end mark.
    const std::string good = ".\n.\n.\n--EOF--\n", broken = ".\n.\n";
    // A good main file gives no report whatever state the copy is in. With both files missing
    // there is silence too, whereas a broken main file without a copy is reported as lost.
    enum { MISSING, BROKEN, GOOD };
    struct Case {
        int main, copy;
        const wchar_t* headline; // null: no box
    } cases[] = {
        {GOOD, MISSING, nullptr}, {GOOD, BROKEN, nullptr}, {GOOD, GOOD, nullptr},
        {MISSING, MISSING, nullptr}, // no set file yet: the default arrangement
        {MISSING, GOOD, L"AssetError_Recoverd"}, {MISSING, BROKEN, L"AssetError_BackupFatal"},
        {BROKEN, MISSING, L"AssetError_NoBackup"}, {BROKEN, GOOD, L"AssetError_Recoverd"},
        {BROKEN, BROKEN, L"AssetError_BackupFatal"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        // The bak folder exists in every case, so a missing copy means a missing file, not a
        // missing folder.
        CreateDirectoryW((dir.path() + L"\\bak").c_str(), nullptr);
        auto put = [](const std::wstring& p, const std::string& t) {
            write_whole_file(p, std::vector<u8>(t.begin(), t.end()));
        };
        if (c.main != MISSING) put(dir.file(L"_0.nevaset"), c.main == GOOD ? good : broken);
        if (c.copy != MISSING) put(dir.path() + L"\\bak\\_0.nevaset", c.copy == GOOD ? good : broken);
        headlines.clear();
        AssetList* list = asset_list_create(1, nullptr, dir.path().c_str());
        // The load returns 0 even when both files are broken; the failure shows only through the
        // hook.
        EXPECT_EQ(asset_list_load(list, dir.path().c_str(), &desc, &tags), 0);
        asset_list_destroy(&list);
        std::vector<std::wstring> want;
        if (c.headline) want.push_back(c.headline);
        // Comparing whole lists also proves that one load reports no more than once.
        EXPECT_EQ(headlines, want) << c.main << " " << c.copy;
    }
    // Left in place, the hook would go on swallowing the boxes of later tests.
    data_file_error_box_hook = nullptr;
}

} // namespace
