// UiContext building, window DPI and rescaling, the monitor profile path and
// text lookup, on a small framework skin whose metrics and colours are known.
#include <gtest/gtest.h>

#include <string>

#include "foundation/msgtab.h"
#include "foundation/wsb.h"
#include "foundation/tests/file_fixture.h"
#include "toolkit/skin.h"
#include "toolkit/ui.h"
#include "toolkit/uictx.h"
#include "toolkit/tests/ncskin_fixture.h"
#include "toolkit/win.h"

namespace {

// What dpi_handler got last and how often it was called. The rectangle is a copy, because lParam
// is a pointer handed over for the length of the message, while the tests read the values after
// win_rescale has returned. Tests that count set rescale_count to 0 first.
RECT rescale_rect;
WPARAM rescale_wp;
int rescale_count;

// Notes the target and returns 0 without moving the window itself, so a size that GetWindowRect
// shows after a rescale was not set by this handler.
LRESULT dpi_handler(HWND w, UINT m, WPARAM wp, LPARAM lp, UiContext*, void*)
{
    // The class procedure rebuilds the context and hands on the target.
    if (m == WMX_DPICHANGED) {
        rescale_wp = wp;
        rescale_rect = *(const RECT*)lp;
        rescale_count++;
        return 0;
    }
    return win_default_proc(w, m, wp, lp);
}

// Each test runs between its own start and exit of the UI. win_api is copied after the start, so a
// test may replace single entries of it and still reach the real ones through saved_api.
class UiCtx : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui_start_on_test_skin();
        saved_api = win_api;
    }
    void TearDown() override
    {
        // The interface table and the forced DPI are process-wide: left as a test set them, they
        // would reach the next test. 0 takes the forced DPI back.
        win_api = saved_api;
        win_set_forced_dpi(0);
        ui_exit();
    }
    WinApi saved_api;
};

} // namespace

TEST_F(UiCtx, BuiltForADpi)
{
    // scale is dpi * 256 / 96 and factor dpi / 96, so 120 gives 320 and 1.25. A scaled size drops
    // its fraction: 10 * 320 / 256 = 12.5 becomes 12, unlike window sizes, which round halves up.
    struct Case {
        int dpi;
        i32 scale;
        float factor;
        i32 scaled10; // 0x4000000A
    } cases[] = {{96, 256, 1.0f, 10}, {120, 320, 1.25f, 12}, {144, 384, 1.5f, 15}, {192, 512, 2.0f, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        UiContext ctx{};
        ASSERT_EQ(ui_context_init(&ctx, c.dpi, nullptr, false), 0);
        EXPECT_EQ(ctx.dpi, c.dpi);
        EXPECT_EQ(ctx.scale, c.scale);
        EXPECT_EQ(ctx.dpi_factor, c.factor);
        EXPECT_EQ(skin_size(&ctx, 0x4000000Au), c.scaled10);
        // Without the 0x40000000 bit the number is taken as it stands, so it is 10 at all four
        // DPIs. The spacing unit below does not grow with the DPI either.
        EXPECT_EQ(skin_size(&ctx, 0x0000000Au), 10);
        EXPECT_EQ(skin_size(&ctx, UI_METRIC_SPACING_UNIT), 6);
        EXPECT_EQ(ctx.spacing_unit, 6);
        EXPECT_EQ(ctx.caption_gap, 4);
        EXPECT_EQ(ctx.background_colour, 0x123456u);
        const u32 colours[UI_COLOUR_COUNT] = {0x19, 0x23, 0x26, 0x27, 0x02};
        for (int k = 0; k < UI_COLOUR_COUNT; k++) EXPECT_EQ(ctx.colours[k], colours[k]) << k;
        EXPECT_EQ(ctx.accent_colour, 0u); // the skin has no accent part
        EXPECT_EQ(ctx.colour_scheme, 0);
        EXPECT_NE(ctx.part_tables[3], nullptr);
        EXPECT_EQ(ctx.part_tables[2], nullptr);
        EXPECT_EQ(ctx.part_tables[0], nullptr);
        EXPECT_EQ(ctx.colour_table, nc_colours);
        // The context takes over the pointer of the process-wide slot, not a table of its own.
        EXPECT_EQ(ctx.message_tables[3], msgtab_slot(3));
        for (int k = 0; k < UI_FONT_COUNT; k++) EXPECT_NE(ctx.fonts[k], nullptr) << k;
    }
}

// A rebuild at the same DPI and scheme only refreshes the message tables; a
// null table keeps slot 0.
TEST_F(UiCtx, RebuildKeepsWhatDidNotChange)
{
    static const MessageRecord records[] = {{L"a", L"first", 0x20001, 0}, {nullptr, nullptr, 0, 0}};
    MessageTable* table = msgtab_build(records, nullptr, 3, 2);
    ASSERT_NE(table, nullptr);
    UiContext ctx{};
    ASSERT_EQ(ui_context_init(&ctx, 96, table->entries, true), 0);
    EXPECT_EQ(ctx.message_tables[0], table->entries);
    // A mark that the skin does not give (its background is 0x123456): it lasts as long as the
    // colours are not read again, and the build at 120 DPI overwrites it.
    ctx.background_colour = 1;
    MessageEntry* before = msgtab_slot(2);
    // Installed between two builds at the same DPI, so finding it in the context proves that the
    // second build read the slots again although it skipped the rest.
    msgtab_install(2, table);
    ASSERT_EQ(ui_context_init(&ctx, 96, nullptr, true), 0);
    EXPECT_EQ(ctx.message_tables[0], table->entries);
    EXPECT_EQ(ctx.message_tables[2], table->entries);
    EXPECT_EQ(ctx.background_colour, 1u); // not rebuilt
    ASSERT_EQ(ui_context_init(&ctx, 120, nullptr, true), 0);
    EXPECT_EQ(ctx.background_colour, 0x123456u);
    // Slot first, table second: the slot points into the table's entries and would dangle after
    // msgtab_free. The context still holds such pointers, so it must not be used for lookups from
    // here on.
    msgtab_install(2, nullptr);
    (void)before;
    msgtab_free(table);
}

// The high half of an id picks the table and the low half the entry: 0x20003 is entry 3 of table
// 2. A text that has no secondary record gives null there, not its primary text.
TEST_F(UiCtx, TextLookup)
{
    static const MessageRecord primary[] = {
        {L"one", L"One", 0x20001, 0}, {L"three", L"Three", 0x20003, 0}, {nullptr, nullptr, 0, 0}};
    static const MessageRecord secondary[] = {{L"one", L"One tip", 0x20001, 0}, {nullptr, nullptr, 0, 0}};
    MessageTable* table = msgtab_build(primary, secondary, 4, 2);
    ASSERT_NE(table, nullptr);
    UiContext ctx{};
    ctx.message_tables[2] = table->entries;
    EXPECT_STREQ(ui_text(&ctx, 0x20001), L"One");
    EXPECT_STREQ(ui_text_secondary(&ctx, 0x20001), L"One tip");
    EXPECT_STREQ(ui_text(&ctx, 0x20003), L"Three");
    EXPECT_EQ(ui_text_secondary(&ctx, 0x20003), nullptr);
    // Ids that find nothing: entry 0 (0 and 0x20000), the first entry past the last record
    // (0x20004), one far past it, and a table this context does not have (0x10001).
    for (StringId id : {0u, 0x20000u, 0x20004u, 0x2FFFFu, 0x10001u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(ui_text(&ctx, id), nullptr);
        EXPECT_EQ(ui_text_entry(&ctx, id), nullptr);
    }
    // Without a context the process-wide slot answers.
    EXPECT_EQ(ui_text(nullptr, 0x20001), nullptr);
    msgtab_install(2, table);
    EXPECT_STREQ(ui_text(nullptr, 0x20001), L"One");
    msgtab_install(2, nullptr);

    // A root's own table reaches its context's slot 0; a child has none.
    HWND root = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP, 0, 0, 0, 50, 50, nullptr, 0, 0, L"r");
    HWND child = win_create(root, nullptr, nullptr, nullptr, WS_CHILD, 0, 0, 0, 5, 5, nullptr, 0, 1, L"c");
    ASSERT_TRUE(root && child);
    EXPECT_EQ(win_set_message_table(child, table), -1);
    EXPECT_EQ(win_set_message_table(root, table), 0);
    // 0x00001 is entry 1 of slot 0. The records were built with 0x20001, but the same table
    // answers in either slot, since only the low half picks the entry. The child is asked to show
    // that it sees its root's table.
    EXPECT_STREQ(ui_text(win_ui_context(child), 0x00001), L"One");
    // The layout's measuring context carries the root's table at 96 DPI.
    UiContext* measure = ui_context_create_96(child);
    ASSERT_NE(measure, nullptr);
    EXPECT_EQ(measure->dpi, 96);
    EXPECT_EQ(measure->owner_window, nullptr);
    EXPECT_STREQ(ui_text(measure, 0x00001), L"One");
    // Takes the address of the pointer and sets it to null, so the caller keeps no dangling
    // context.
    ui_context_free(&measure);
    EXPECT_EQ(measure, nullptr);
    // The table is taken off the root before it is freed below, for the same reason as with the
    // process-wide slot.
    EXPECT_EQ(win_set_message_table(root, nullptr), 0);
    EXPECT_EQ(ui_text(win_ui_context(child), 0x00001), nullptr);
    DestroyWindow(root);
    msgtab_free(table);
}

TEST_F(UiCtx, WindowDpiAndRescale)
{
    // A plain system control without a framework record: win_dpi gives the screen's DPI for it
    // even while another is forced, and a rescale passes it by.
    HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    // Forced before the window is made, so that it starts at 96 on every display; the sizes
    // expected below are worked out from that.
    win_set_forced_dpi(96);
    HWND w = win_create(nullptr, dpi_handler, nullptr, nullptr, WS_POPUP | WINSTYLE_FOLLOW_DPI, 0, 30, 40, 300, 200,
                        nullptr, 0, 0, L"w");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(win_ui_context(w)->dpi, 96);
    // Forcing a DPI changes what win_dpi answers, but not the window's context: the rescale below
    // still reports 96 as the old DPI.
    win_set_forced_dpi(144);
    EXPECT_EQ(win_dpi(w), 144);
    EXPECT_EQ(win_dpi(plain), sys_screen_dpi()); // not a framework window
    win_set_forced_dpi(0);
    EXPECT_EQ(win_dpi(w), win_monitor_dpi(win_info(w)));

    rescale_count = 0;
    win_rescale(w, 144);
    ASSERT_EQ(rescale_count, 1);
    EXPECT_EQ(rescale_wp, (WPARAM)(96u << 16 | 144u)); // old and new DPI
    EXPECT_EQ(win_ui_context(w)->dpi, 144);
    EXPECT_EQ(rescale_rect.left, 30);
    EXPECT_EQ(rescale_rect.top, 40);
    EXPECT_EQ(rescale_rect.right - rescale_rect.left, 450);
    EXPECT_EQ(rescale_rect.bottom - rescale_rect.top, 300);
    RECT now;
    GetWindowRect(w, &now);
    EXPECT_EQ(now.right - now.left, 450);
    EXPECT_EQ(now.bottom - now.top, 300);
    // Every top-level window of the thread, with the DPI remembered.
    win_rescale_all(120);
    EXPECT_EQ(rescale_count, 2);
    EXPECT_EQ(win_forced_dpi(), 120);
    EXPECT_EQ(rescale_wp, (WPARAM)(144u << 16 | 120u));
    EXPECT_EQ(rescale_rect.right - rescale_rect.left, 375);
    EXPECT_EQ(rescale_rect.bottom - rescale_rect.top, 250);
    win_rescale(plain, 144); // nothing for other windows
    EXPECT_EQ(rescale_count, 2);
    DestroyWindow(w);

    // Sizes round to the nearest pixel, halves up, also where the ratio has
    // no exact binary fraction (216 * 110 / 96 = 247.5).
    struct Case {
        // Halves in the other rows: 201 * 144 / 96 = 301.5 gives 302 and 250 * 72 / 96 = 187.5
        // gives 188, while 99 * 72 / 96 = 74.25 goes down to 74.
        int width, height, dpi, want_width, want_height;
    } cases[] = {{216, 100, 110, 248, 115}, {300, 201, 144, 450, 302}, {250, 99, 72, 188, 74}};
    // win_rescale_all left 120 forced; without this the new windows would not start at 96 and the
    // ratios would be wrong.
    win_set_forced_dpi(96);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        HWND r = win_create(nullptr, dpi_handler, nullptr, nullptr, WS_POPUP | WINSTYLE_FOLLOW_DPI, 0, 5, 6, c.width,
                            c.height, nullptr, 0, 0, L"r");
        ASSERT_NE(r, nullptr);
        win_rescale(r, c.dpi);
        EXPECT_EQ(rescale_rect.left, 5);
        EXPECT_EQ(rescale_rect.top, 6);
        EXPECT_EQ(rescale_rect.right - rescale_rect.left, c.want_width);
        EXPECT_EQ(rescale_rect.bottom - rescale_rect.top, c.want_height);
        DestroyWindow(r);
    }
    DestroyWindow(plain);
}

namespace {

const wchar_t* fake_profile_name;
std::wstring fake_directory;
std::wstring fake_icm_path;
int icm_calls;

// The size comes in bytes here and in fake_directory_of, but in characters in fake_icm; lstrcpynW
// wants characters, hence the division in these two only.
BOOL WINAPI fake_default_profile(int, const wchar_t*, int, int, DWORD, DWORD size, wchar_t* name)
{
    if (!fake_profile_name) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    lstrcpynW(name, fake_profile_name, (int)(size / sizeof(wchar_t)));
    return TRUE;
}

BOOL WINAPI fake_directory_of(const wchar_t*, wchar_t* buffer, DWORD* size)
{
    lstrcpynW(buffer, fake_directory.c_str(), (int)(*size / sizeof(wchar_t)));
    return TRUE;
}

BOOL WINAPI fake_icm(HDC, DWORD* size, wchar_t* name)
{
    // Counted before the outcome is decided, so a failed query counts as well: the test needs to
    // know whether the DC was asked at all.
    icm_calls++;
    if (fake_icm_path.empty()) return FALSE;
    lstrcpynW(name, fake_icm_path.c_str(), (int)*size);
    return TRUE;
}

} // namespace

// The colour system's default profile first, when it names a .icc or .icm
// file in any case; otherwise the window DC's profile; false with an empty
// buffer when neither names an existing file.
TEST_F(UiCtx, MonitorProfilePath)
{
    ScratchDir dir;
    write_whole_file(dir.file(L"Panel.ICM"), {1, 2, 3});
    write_whole_file(dir.file(L"dc.icc"), {1, 2, 3});
    fake_directory = dir.path();
    win_api.wcs_get_default_color_profile = fake_default_profile;
    win_api.wcs_get_use_per_user_profiles = nullptr;
    win_api.get_color_directory = fake_directory_of;
    win_api.get_icm_profile = fake_icm;
    HWND w = win_create(nullptr, nullptr, nullptr, nullptr, WS_POPUP | WS_VISIBLE, 0, 0, 0, 50, 50, nullptr, 0, 0,
                        L"p");
    ASSERT_NE(w, nullptr);
    auto empty = [](const wchar_t* b) {
        for (int i = 0; i < MAX_PATH; i++)
            if (b[i]) return false;
        return true;
    };
    // Only Panel.ICM and dc.icc are written. The first row stops at the colour system's answer, so
    // the DC is not asked. panel.txt has the wrong ending and missing.icm no file behind it; both
    // lead on to the DC, whose own answer must also name an existing file.
    struct Case {
        const wchar_t* wcs_name; // null: the call fails
        std::wstring icm;        // "" : the DC has no profile
        bool found;
        std::wstring path;
        int icm_calls;
    } cases[] = {
        {L"Panel.ICM", dir.file(L"dc.icc"), true, dir.file(L"Panel.ICM"), 0},
        {L"panel.txt", dir.file(L"dc.icc"), true, dir.file(L"dc.icc"), 1},
        {nullptr, dir.file(L"dc.icc"), true, dir.file(L"dc.icc"), 1},
        {L"missing.icm", dir.file(L"gone.icm"), false, L"", 1},
        {L"panel.txt", dir.file(L"dc.txt"), false, L"", 1},
        {nullptr, L"", false, L"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.wcs_name ? c.wcs_name : L"(fails)"));
        fake_profile_name = c.wcs_name;
        fake_icm_path = c.icm;
        icm_calls = 0;
        wchar_t buffer[MAX_PATH];
        // Filled throughout, so that a failed lookup passes only if it cleared all MAX_PATH
        // characters and not just the first.
        wmemset(buffer, L'x', MAX_PATH);
        EXPECT_EQ(win_display_profile_path(w, buffer), c.found);
        EXPECT_EQ(icm_calls, c.icm_calls);
        if (c.found) {
            EXPECT_EQ(std::wstring(buffer), c.path);
        } else {
            EXPECT_TRUE(empty(buffer));
        }
    }
    // Without the colour system's interface only the DC is asked.
    win_api.wcs_get_default_color_profile = nullptr;
    fake_icm_path = dir.file(L"dc.icc");
    icm_calls = 0;
    wchar_t buffer[MAX_PATH];
    EXPECT_TRUE(win_display_profile_path(w, buffer));
    EXPECT_EQ(icm_calls, 1);
    // The real interfaces of this system run without fault either way.
    win_api = saved_api;
    // What the real calls find depends on the machine, so only the rule for a failure can be
    // checked.
    if (!win_display_profile_path(w, buffer)) {
        EXPECT_TRUE(empty(buffer));
    }
    DestroyWindow(w);
}

// A scheme change is written to the skin settings file and reaches every
// window as a rescale at the given DPI; new contexts use the scheme.
TEST_F(UiCtx, ColourSchemeIsStoredAndApplied)
{
    ScratchDir dir;
    // Sends the write to the scratch folder; the scheme change stores its value in whatever file
    // this path names.
    wsb_copy(ui_skin_settings_path, MAX_PATH, dir.file(L"skin.ini").c_str());
    HWND w = win_create(nullptr, dpi_handler, nullptr, nullptr, WS_POPUP | WINSTYLE_FOLLOW_DPI, 0, 0, 0, 60, 40,
                        nullptr, 0, 0, L"s");
    ASSERT_NE(w, nullptr);
    // Read before the change, which brings the window's context to 120; the message must still
    // carry this value as the old DPI.
    const u32 before = (u32)win_ui_context(w)->dpi;
    rescale_count = 0;
    ui_set_colour_scheme(120, 1);
    EXPECT_EQ(ui_colour_scheme(), 1u);
    EXPECT_EQ(rescale_count, 1);
    EXPECT_EQ(rescale_wp, (WPARAM)(before << 16 | 120u));
    EXPECT_EQ(win_ui_context(w)->colour_scheme, 1);
    // The default of -1 keeps a missing key from passing for a stored 0 or 1.
    EXPECT_EQ(GetPrivateProfileIntW(L"Skin", L"colsel", -1, ui_skin_settings_path), 1u);
    UiContext dark{};
    ASSERT_EQ(ui_context_init(&dark, 96, nullptr, false), 0);
    EXPECT_EQ(dark.colour_scheme, 1);
    EXPECT_NE(dark.colour_table, nc_colours); // the built-in dark scheme's
    // Shows that 0 is stored too, and puts the process-wide scheme back for the tests that follow.
    ui_set_colour_scheme(96, 0);
    EXPECT_EQ(GetPrivateProfileIntW(L"Skin", L"colsel", -1, ui_skin_settings_path), 0u);
    ui_skin_settings_path[0] = 0;
    DestroyWindow(w);
}
