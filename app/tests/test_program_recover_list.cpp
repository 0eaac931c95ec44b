// The works list of Recover Work as a user reads it: history folders of
// three closed works made in the store with known last-modified times,
// targets and saved states; the real dialog opened by the command in this
// process; each work's row shows its date, status, protection and target,
// the date read back from the screen; clicks on the column headers with the
// real pointer sort the rows and keep the sort for the next time.
#include "app/tests/canvas_program.h"
#include "app/tests/dialog_script.h"
#include "app/tests/history_store.h"
#include "app/tests/program_process.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/text_ink.h"

#include "app/settings.h"
#include "history/rcvlist.h"

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Control ids of the Recover Work dialog: the list of works, the sort drop-down, and the headers
// of the date and target columns. The date header also gives the left and right edges of the date
// cells read from the screen.
constexpr int kWorks = 201, kSort = 207, kHeadDate = 210, kHeadPath = 213;

// The folder names where the record goes, and the fields from path to last_step are written into
// it. The status and protection are the texts expected in the row and are never written, so the
// dialog has to derive them.
struct FakeWork {
    const wchar_t* folder;
    const wchar_t* path;
    SYSTEMTIME modified; // UTC
    // In the work expected Unsaved, save_newest falls behind last_step (7 against 9). In the works
    // expected Saved the two are equal (7 and 7, 0 and 0).
    u64 save_step, save_newest, last_step;
    const wchar_t* status;
    const wchar_t* protection;
};

// c.nev2 saved at its last step: Protected; a.png never of the own format:
// Deleted; b.nev2 changed after its save: Unsaved and Partly Protected.
const FakeWork kWorksMade[] = {
    {L"20200101.000000.901", L"C:\\works\\c.nev2", {2022, 1, 6, 1, 10, 11, 12, 0}, 5, 7, 7, L"Saved", L"Protected"},
    {L"20200101.000000.902", L"C:\\works\\a.png", {2024, 2, 5, 2, 13, 14, 15, 0}, 0, 0, 0, L"Saved", L"Deleted"},
    {L"20200101.000000.903", L"C:\\works\\b.nev2", {2020, 3, 2, 3, 16, 17, 18, 0}, 5, 7, 9, L"Unsaved",
     L"Partly Protected"},
};

// Joins the two halves of a FILETIME into one count of 100 ns units. On little-endian Windows its
// eight bytes lie in memory as a FILETIME's do, so FakeStore can copy it straight into the record.
u64 filetime_of(const SYSTEMTIME& st)
{
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ((u64)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
}

// The date the row must show: the last modified time in local time.
std::wstring local_date(const SYSTEMTIME& utc)
{
    const u64 t = filetime_of(utc);
    FILETIME u = {(DWORD)t, (DWORD)(t >> 32)}, l;
    // This call applies the daylight saving in force today, not the one of the date converted, so
    // a winter date read in summer may be an hour off that day's wall clock. The row matches only
    // if the dialog's own conversion gives the same hour.
    FileTimeToLocalFileTime(&u, &l);
    SYSTEMTIME st;
    FileTimeToSystemTime(&l, &st);
    wchar_t s[32];
    swprintf(s, 32, L"%04d-%02d-%02d %02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return s;
}

void write_bytes(const std::wstring& path, const std::vector<u8>& b)
{
    if (FILE* f = _wfopen(path.c_str(), L"wb")) {
        fwrite(b.data(), 1, b.size(), f);
        fclose(f);
    }
}

// Keeps the fake works on disk for as long as it lives. Each test declares it before run(), so the
// folders are there before the dialog lists the store and go only after the program's run has
// ended.
struct FakeStore {
    std::wstring root = store_root();
    FakeStore()
    {
        for (const FakeWork& w : kWorksMade) {
            const std::wstring dir = root + L"\\" + w.folder;
            // Makes missing parent folders too, so the store's root need not exist yet. A folder
            // left by an earlier run is used again and its record overwritten.
            SHCreateDirectoryExW(nullptr, dir.c_str(), nullptr);
            // Everything not set below stays zero.
            std::vector<u8> info(1024, 0);
            memcpy(info.data(), "HISINFO5", 8);
            const u64 t = filetime_of(w.modified);
            // The offsets are the record's layout and must agree with what the dialog reads: the
            // modified time at 128, the three step numbers at 136, 144 and 152, the closed flag at
            // 168, the target from 256.
            memcpy(&info[128], &t, 8);
            memcpy(&info[136], &w.save_step, 8);
            memcpy(&info[144], &w.save_newest, 8);
            memcpy(&info[152], &w.last_step, 8);
            info[168] = 1; // closed
            // A wchar_t is two bytes here, and the + 1 takes the terminating zero along: the 15
            // characters of C:\works\c.nev2 fill 32 bytes, from 256 to 287.
            memcpy(&info[256], w.path, (wcslen(w.path) + 1) * 2);
            write_bytes(dir + L"\\_info.dat", info);
        }
    }
    ~FakeStore()
    {
        // Goes through all the works, including those a test has already had the dialog delete.
        for (const FakeWork& w : kWorksMade) remove_folder(root + L"\\" + w.folder);
    }
};

// An empty cell is kept as an empty string, so the column numbers never shift: two tabs in a row
// give an empty cell between them, and an empty string gives one empty cell.
std::vector<std::wstring> split_tabs(const std::wstring& s)
{
    std::vector<std::wstring> out(1);
    for (wchar_t c : s)
        if (c == L'\t') out.emplace_back();
        else out.back() += c;
    return out;
}

// The rows of the fake works in the order shown, by their targets.
std::vector<std::wstring> fake_order(HWND list)
{
    // Rows that hold none of the fake targets are passed over, so other works in the store do not
    // disturb the order compared.
    std::vector<std::wstring> out;
    for (const std::wstring& r : list_rows(list))
        for (const FakeWork& w : kWorksMade)
            if (r.find(w.path) != std::wstring::npos) out.push_back(w.path);
    return out;
}

// The ink of a shot (pixels unlike its top-left one) cropped to its box
// against the text's own ink in the font, cropped the same: "" when equal.
std::string shows_text(const ScreenShot& shot, const std::wstring& text, HFONT font)
{
    // The corner pixel stands for the background, so the cell's text must not reach it.
    const u32 paper = shot.at(0, 0);
    // The box starts inside out, with the left and top edges past the far side and the right and
    // bottom ones at -1. The first ink pixel sets all four, and r still at -1 means that there was
    // none.
    i32 l = shot.width, t = shot.height, r = -1, b = -1;
    for (i32 y = 0; y < shot.height; y++)
        for (i32 x = 0; x < shot.width; x++)
            if (shot.at(x, y) != paper) l = std::min(l, x), t = std::min(t, y), r = std::max(r, x), b = std::max(b, y);
    if (r < 0) return "the cell shows nothing";
    const Ink ink = text_ink(font, text.c_str(), DT_SINGLELINE | DT_NOPREFIX, 1000, 1000, 100);
    i32 il = ink.width, it = ink.height, ir = -1, ib = -1;
    for (i32 y = 0; y < ink.height; y++)
        for (i32 x = 0; x < ink.width; x++)
            if (ink.at(x, y)) il = std::min(il, x), it = std::min(it, y), ir = std::max(ir, x), ib = std::max(ib, y);
    // The differences are one less than the sizes: a box from column 3 to 62 gives 59 and is
    // reported as 60 wide. Comparing sizes first also keeps the loop below inside both boxes.
    if (ir - il != r - l || ib - it != b - t)
        return "the cell's ink is " + std::to_string(r - l + 1) + " x " + std::to_string(b - t + 1) + ", the text's " +
               std::to_string(ir - il + 1) + " x " + std::to_string(ib - it + 1);
    // Each box is read from its own corner, so the place of the text within the cell does not
    // matter, only its shape.
    for (i32 y = 0; y <= b - t; y++)
        for (i32 x = 0; x <= r - l; x++)
            if ((shot.at(l + x, t + y) != paper) != ink.at(il + x, it + y)) return "the cell's ink is another text";
    return "";
}

class ProgramRecoverList : public CanvasProgramRun {};

} // namespace

TEST_F(ProgramRecoverList, RowsShowDatesStatesAndSortByTheHeaderClicked)
{
    FakeStore store;
    run([&] {
        // Both the stored setting and the list's current mode are reset, so that the dialog opens
        // in the order of creation whatever ran before. Both are put back at the end for the tests
        // that follow.
        app_settings.rcvsortmode = 0;
        recovery_sort_mode = 0;
        std::vector<std::wstring> created, by_date, by_path;
        // Collected while the dialog is open and reported once it has closed, so one wrong cell
        // does not stop the other rows from being checked.
        std::vector<std::string> faults;
        // No sort gives -1, so a step that never ran fails the comparisons at the end.
        LRESULT sort_after_date = -1, sort_after_path = -1;
        auto list_of = [](HWND d) { return GetDlgItem(d, kWorks); };
        // Each step reads what the click of the step before it brought about, then makes the next
        // click, so their order matters. The last one closes the dialog with Escape.
        const bool ran = command_with_dialog(
            id_of(L"File_Recover"), L"Recover Work",
            {[&](HWND d) {
                 HWND list = list_of(d);
                 ASSERT_NE(list, nullptr);
                 created = fake_order(list);
                 HWND head = GetDlgItem(d, kHeadDate);
                 ASSERT_NE(head, nullptr) << "no date column";
                 RECT hr;
                 GetWindowRect(head, &hr);
                 const std::vector<std::wstring> rows = list_rows(list);
                 for (size_t i = 0; i < rows.size(); i++)
                     for (const FakeWork& w : kWorksMade) {
                         if (rows[i].find(w.path) == std::wstring::npos) continue;
                         const std::vector<std::wstring> cells = split_tabs(rows[i]);
                         const std::wstring want[] = {local_date(w.modified), w.status, w.protection, w.path};
                         // A row with another number of columns is reported and left here, since
                         // the loop below reads cells 0 to 3.
                         if (cells.size() != 4) {
                             faults.push_back("row of " + narrow(w.path) + " has " + std::to_string(cells.size()) +
                                              " columns: " + narrow(rows[i]));
                             continue;
                         }
                         for (int c = 0; c < 4; c++)
                             if (cells[c] != want[c])
                                 faults.push_back(narrow(w.path) + " column " + std::to_string(c) + ": " +
                                                  narrow(cells[c]) + ", not " + narrow(want[c]));
                         // The date as drawn under its header.
                         RECT item;
                         // The row is scrolled into sight and painted at once before its rectangle
                         // is taken; otherwise the shot could catch another row or an old picture.
                         SendMessageW(list, LB_SETTOPINDEX, i, 0);
                         UpdateWindow(list);
                         SendMessageW(list, LB_GETITEMRECT, i, (LPARAM)&item);
                         MapWindowPoints(list, nullptr, (POINT*)&item, 2);
                         // Height from the row, width from the header: the date must stand under
                         // its own column.
                         const RECT cell = {hr.left, item.top, hr.right, item.bottom};
                         const std::string shown = shows_text(
                             screen_shot(cell), want[0], (HFONT)SendMessageW(list, WM_GETFONT, 0, 0));
                         if (!shown.empty()) faults.push_back(narrow(w.path) + " date on the screen: " + shown);
                     }
                 EXPECT_TRUE(click_on(head));
             },
             [&](HWND d) {
                 by_date = fake_order(list_of(d));
                 sort_after_date = SendDlgItemMessageW(d, kSort, CB_GETCURSEL, 0, 0);
                 HWND head = GetDlgItem(d, kHeadPath);
                 ASSERT_NE(head, nullptr) << "no target column";
                 EXPECT_TRUE(click_on(head));
             },
             [&](HWND d) {
                 by_path = fake_order(list_of(d));
                 sort_after_path = SendDlgItemMessageW(d, kSort, CB_GETCURSEL, 0, 0);
             },
             keys("key Escape")});
        EXPECT_TRUE(ran);
        for (const std::string& f : faults) ADD_FAILURE() << f;
        // The three orders differ, so a click that did not sort cannot pass. By date the works run
        // 2020, 2022, 2024, which is b, c, a; by folder name, 901 to 903, they run c, a, b.
        const std::vector<std::wstring> c_a_b = {L"C:\\works\\c.nev2", L"C:\\works\\a.png", L"C:\\works\\b.nev2"};
        const std::vector<std::wstring> b_c_a = {L"C:\\works\\b.nev2", L"C:\\works\\c.nev2", L"C:\\works\\a.png"};
        const std::vector<std::wstring> a_b_c = {L"C:\\works\\a.png", L"C:\\works\\b.nev2", L"C:\\works\\c.nev2"};
        EXPECT_EQ(created, c_a_b) << "not in the order the folders were made";
        EXPECT_EQ(by_date, b_c_a) << "the date header did not sort by last modified time";
        EXPECT_EQ(by_path, a_b_c) << "the target header did not sort by target";
        EXPECT_EQ(sort_after_date, 1) << "the sort list does not show Last Modified Time";
        EXPECT_EQ(sort_after_path, 2) << "the sort list does not show Target Filename";
        EXPECT_EQ(app_settings.rcvsortmode, 2) << "the sort was not kept";
        app_settings.rcvsortmode = 0;
        recovery_sort_mode = 0;
    });
}

namespace {

// A click on the row of the list (brought into sight first), with the
// modifier key held when one is given.
bool click_row(HWND list, int row, const char* modifier = nullptr)
{
    SendMessageW(list, LB_SETTOPINDEX, row, 0);
    UpdateWindow(list);
    RECT r;
    // Without a rectangle there is nowhere to click, so the pointer is not moved.
    if (SendMessageW(list, LB_GETITEMRECT, row, (LPARAM)&r) == LB_ERR) return false;
    MapWindowPoints(list, nullptr, (POINT*)&r, 2);
    char args[128];
    // Press, click and release go in one command, so the modifier is down for this click and is
    // not left held for the next one.
    if (modifier)
        snprintf(args, sizeof args, "mousemove %ld %ld keydown %s click 1 keyup %s", (r.left + r.right) / 2,
                 (r.top + r.bottom) / 2, modifier, modifier);
    else
        snprintf(args, sizeof args, "mousemove %ld %ld click 1", (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return xdo_run(args);
}

// The first row containing the text, or -1 when there is none.
int row_of(HWND list, const std::wstring& text)
{
    const std::vector<std::wstring> rows = list_rows(list);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].find(text) != std::wstring::npos) return (int)i;
    return -1;
}

} // namespace

// Choosing works with the real pointer: the canvas open in this run is
// listed Opened and can be neither recovered nor deleted; one closed work
// can be deleted; a second one added with Ctrl leaves no current work (no
// steps, no Recover) but both can be deleted, which the Delete key does
// after its question, leaving the opened work listed.
TEST_F(ProgramRecoverList, SelectedWorksDecideRecoverAndDelete)
{
    FakeStore store;
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->history, nullptr);
        // With the tabs on both sides only a whole cell matches, not the same word within a
        // target's path.
        const std::wstring opened = L"\t" + std::wstring(L"Opened") + L"\t";
        struct Seen {
            bool recover = false, remove = false;
            LRESULT steps = -1;
        };
        Seen open_row, one, two;
        int left_after = -1, opened_after = -1;
        // Reads what the current selection allows: the OK button for Recover, control 205 for
        // Delete, and the number of entries in the steps list, 206.
        auto seen = [](HWND d) {
            Seen s;
            s.recover = IsWindowEnabled(GetDlgItem(d, IDOK)) != 0;
            s.remove = IsWindowEnabled(GetDlgItem(d, 205)) != 0;
            s.steps = SendDlgItemMessageW(d, 206, LB_GETCOUNT, 0, 0);
            return s;
        };
        // Set before the command runs, because the question comes up while the dialog is still
        // open. It is set back to No afterwards.
        question_answer = IDYES;
        const bool ran = command_with_dialog(
            id_of(L"File_Recover"), L"Recover Work",
            {[&](HWND d) {
                 const int r = row_of(GetDlgItem(d, kWorks), opened);
                 ASSERT_GE(r, 0) << "the open canvas is not listed Opened";
                 EXPECT_TRUE(click_row(GetDlgItem(d, kWorks), r));
             },
             [&](HWND d) {
                 open_row = seen(d);
                 EXPECT_TRUE(click_row(GetDlgItem(d, kWorks), row_of(GetDlgItem(d, kWorks), L"C:\\works\\c.nev2")));
             },
             [&](HWND d) {
                 one = seen(d);
                 EXPECT_TRUE(
                     click_row(GetDlgItem(d, kWorks), row_of(GetDlgItem(d, kWorks), L"C:\\works\\a.png"), "ctrl"));
             },
             [&](HWND d) {
                 // The state is read before Delete is pressed, while both works are still
                 // selected.
                 two = seen(d);
                 EXPECT_EQ(SendDlgItemMessageW(d, kWorks, LB_GETSELCOUNT, 0, 0), 2);
                 EXPECT_TRUE(xdo_run("key Delete"));
             },
             [&](HWND d) {
                 HWND list = GetDlgItem(d, kWorks);
                 // Of the three fake works only b.nev2, never selected, should be left.
                 left_after = (int)fake_order(list).size();
                 opened_after = row_of(list, opened);
             },
             keys("key Escape")});
        question_answer = IDNO;
        EXPECT_TRUE(ran);
        EXPECT_FALSE(open_row.recover) << "an opened work can be recovered";
        EXPECT_FALSE(open_row.remove) << "an opened work can be deleted";
        EXPECT_TRUE(one.remove);
        EXPECT_FALSE(two.recover) << "two works selected, one recovered";
        EXPECT_TRUE(two.remove);
        EXPECT_EQ(two.steps, 0) << "the steps of a work shown with two selected";
        EXPECT_EQ(left_after, 1) << "Delete did not remove the two selected works, or more";
        EXPECT_GE(opened_after, 0) << "the opened work went";
        // Exactly one question for the two works together, not one for each. The assertion also
        // guards the boxes[0] read below it.
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"Do you delete the recovery data of the selected works?");
        // The folders themselves are looked up, since a row gone from the list does not prove that
        // the data has left the disk.
        for (const wchar_t* gone : {L"20200101.000000.901", L"20200101.000000.902"})
            EXPECT_EQ(GetFileAttributesW((store.root + L"\\" + gone).c_str()), INVALID_FILE_ATTRIBUTES)
                << narrow(gone) << " was not deleted";
        EXPECT_NE(GetFileAttributesW((store.root + L"\\20200101.000000.903").c_str()), INVALID_FILE_ATTRIBUTES);
    });
}
