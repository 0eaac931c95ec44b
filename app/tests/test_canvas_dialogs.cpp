// The program's dialogs as a person meets them, in the program in this
// process: the real Change Canvas Resolution, Change Canvas Size, colour
// and Options dialogs under Xvfb, values typed and buttons pressed on the
// real keyboard and pointer (xdotool), the result read back from the
// canvas, the settings, the process and the files written.
#include "app/tests/canvas_program.h"
#include "app/tests/dialog_script.h"
#include "toolkit/tests/screen_shot.h"
#include "toolkit/tests/text_ink.h"

#include "app/canvasfile.h"
#include "app/commands.h"
#include "app/cmdview.h"
#include "app/cvformat.h"
#include "app/cvpreset.h"
#include "foundation/listmodel.h"
#include "ui/resolution.h"
#include "app/options.h"
#include "app/settings.h"
#include "document/layername.h"
#include "document/ruler_guide.h"
#include "foundation/filepath.h"
#include "history/movesession.h"
#include "history/undo.h"
#include "transform/resample.h"
#include "ui/canvasdialogs.h"
#include "ui/colour.h"
#include "ui/colourpanel.h"
#include "ui/colourslider.h"
#include "toolkit/tablet.h"
#include "ui/panels.h"
#include "view/viewgeom.h"
#include "view/viewrecord.h"

#include <commctrl.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

class CanvasDialogsTyped : public CanvasProgramRun {
protected:
    void SetUp() override
    {
        CanvasProgramRun::SetUp();
        options_dialog_run = options_dialog;
    }
};

const wchar_t* const kResolutionTitle = L"Change Canvas Resolution";
const wchar_t* const kSizeTitle = L"Change Canvas Size";
// The resolution dialog's interpolation list.
constexpr int kResampleList = 106;
// The Save Image dialog's JPEG quality slider and the number beside it, its
// preview, compression result and save size labels.
constexpr int kJpegQuality = 101;
constexpr int kJpegQualityValue = 104;
constexpr int kPreview = 130;
constexpr int kZoom = 131, kZoomOut = 132, kZoomIn = 133, kZoom100 = 134;
constexpr int kCanvasPixels = 140;
constexpr int kSavePixels = 143;
constexpr int kFileSize = 150;
constexpr int kRate = 151;

// The path the export's file dialog answers with.
std::wstring g_export_path;
int answer_export_path(const wchar_t*, const wchar_t*, wchar_t* path)
{
    wcscpy(path, g_export_path.c_str());
    return 1;
}

std::vector<u8> file_bytes(const std::wstring& path)
{
    std::vector<u8> out;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        u8 buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        fclose(f);
    }
    return out;
}

// A dialog of another title than the script waits for would keep its modal
// loop for ever: after a while it is cancelled and its title kept.
std::wstring g_expected_title, g_stray_title;
void CALLBACK cancel_stray_dialog(HWND, UINT, UINT_PTR, DWORD)
{
    HWND w = GetActiveWindow();
    wchar_t cls[32] = {}, title[256] = {};
    if (w) GetClassNameW(w, cls, 32), GetWindowTextW(w, title, 256);
    if (!w || wcscmp(cls, L"#32770") || g_expected_title == title) return;
    g_stray_title = title;
    PostMessageW(w, WM_COMMAND, IDCANCEL, 0);
}

// An export's run: its file dialog answered with g_export_path and a stray
// dialog cancelled after a while, both undone when the run ends, also where
// an assertion leaves it early.
struct ExportRun {
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 15000, cancel_stray_dialog);
    ExportRun() { canvas_file_ui.choose_save = answer_export_path; }
    ~ExportRun()
    {
        KillTimer(nullptr, watchdog);
        canvas_file_ui = {};
    }
    // The next export goes to `name` in `folder`: the dialog title expected
    // for it (no stray dialog seen yet).
    static std::wstring to(const ScratchDir& folder, const std::wstring& name)
    {
        g_export_path = folder.file(name.c_str());
        g_expected_title = L"Export - " + name;
        g_stray_title.clear();
        return g_expected_title;
    }
};

bool radio_checked(HWND dialog, const wchar_t* text)
{
    HWND w = child_with_text(dialog, text);
    return w && SendMessageW(w, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

} // namespace

// Typing a width with the ratio fixed: the height follows on the screen,
// OK resamples the canvas to both (nearest: every pixel doubled) and keeps
// the dialog's choices; Escape changes nothing.
TEST_F(CanvasDialogsTyped, ResolutionTypedWidthKeepsTheRatio)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const std::vector<u64> before = pixels_of(l, 64, 48);
        const u8 bytes[5] = {0, 0, 0, 1, 0}; // nearest, pixels, per inch, ratio fixed, pixels free
        memcpy(&app_settings.cvreso_smplmode, bytes, 5);
        const u32 resolution = c->format.resolution;
        const u64 step = undo_step_id(c);

        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {keys("type 70"), keys("key Escape")}));
        EXPECT_EQ(c->width, 64);
        EXPECT_EQ(undo_step_id(c), step) << "cancelled: no step";

        std::wstring height_shown;
        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {keys("type 128"), read_then(102, &height_shown, "key Return")}));
        EXPECT_EQ(height_shown, L"96");
        ASSERT_EQ(c->width, 128);
        ASSERT_EQ(c->height, 96);
        EXPECT_EQ(c->format.resolution, resolution) << "the pixels changed, the resolution did not";
        const std::vector<u64> after = pixels_of(l, 128, 96);
        u32 wrong = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 128; x++) wrong += after[(size_t)y * 128 + x] != before[(size_t)(y / 2) * 64 + x / 2];
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(app_settings.cvreso_fixratf, 1);
    });
}

// The resolution dialog's Current Size and New Size lines: the pixels and
// the print size in millimetres (the canvas shows pixels) with the
// resolution, the current ones as the canvas is, the new ones following a
// typed width and then a typed resolution (which, with the size in pixels,
// scales the pixels and keeps the print size).
TEST_F(CanvasDialogsTyped, ResolutionShowsTheCurrentAndNewSize)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        c->format.size_unit = 0;
        c->format.resolution_unit = 0;
        c->format.resolution = 1857713; // 72 pixels per inch
        const u8 bytes[5] = {0, 0, 0, 1, 0}; // nearest, pixels, per inch, ratio fixed, pixels free
        memcpy(&app_settings.cvreso_smplmode, bytes, 5);
        std::wstring current, current_print, typed, typed_print, rescaled, rescaled_print;
        auto read = [](HWND d, int id) {
            wchar_t s[128] = {};
            GetDlgItemTextW(d, id, s, 128);
            return std::wstring(s);
        };
        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {[&](HWND d) {
                                             current = read(d, 150);
                                             current_print = read(d, 151);
                                             EXPECT_TRUE(xdo_run("type 128"));
                                         },
                                         [&](HWND d) {
                                             typed = read(d, 152);
                                             typed_print = read(d, 155);
                                             EXPECT_TRUE(xdo_run("key Tab Tab Tab"));
                                             EXPECT_TRUE(xdo_run("type 144"));
                                         },
                                         [&](HWND d) {
                                             rescaled = read(d, 152);
                                             rescaled_print = read(d, 155);
                                         },
                                         keys("key Escape")}));
        // 64 px at 72 per inch: 64 / 72 x 25.4 = 22.58 mm.
        EXPECT_EQ(current, L"64px \u00D7 48px");
        EXPECT_EQ(current_print, L"22.6mm \u00D7 16.9mm (72 pixels/inch)");
        EXPECT_EQ(typed, L"128px \u00D7 96px");
        EXPECT_EQ(typed_print, L"45.2mm \u00D7 33.9mm (72 pixels/inch)");
        EXPECT_EQ(rescaled, L"256px \u00D7 192px");
        EXPECT_EQ(rescaled_print, L"45.2mm \u00D7 33.9mm (144 pixels/inch)");
        EXPECT_EQ(c->width, 64) << "Escape changed the canvas";
    });
}

// The interpolation picked in the dialog's list with the pointer and the
// keyboard is the one the canvas is resampled with: Lanczos 3 gives the
// pixels of a Lanczos 3 resample of the same picture run without the
// dialog, and they are not Nearest's doubled pixels.
TEST_F(CanvasDialogsTyped, ResolutionPickedInterpolationResamples)
{
    run([&] {
        Canvas* twin = painted_canvas(64, 48);
        ASSERT_NE(twin, nullptr);
        CanvasFormatArgument arg = {};
        arg.format = twin->format;
        arg.format.width = 128;
        arg.format.height = 96;
        arg.kind = CANVAS_FORMAT_RESOLUTION;
        arg.resample_mode = RESAMPLE_LANCZOS3;
        ASSERT_EQ(canvas_format_run(twin, &arg), 0);
        ASSERT_EQ(twin->width, 128);

        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        Layer* l = c->current_layer;
        const std::vector<u64> before = pixels_of(l, 64, 48);
        const u8 bytes[5] = {RESAMPLE_NEAREST, 0, 0, 1, 0}; // nearest, pixels, per inch, ratio fixed
        memcpy(&app_settings.cvreso_smplmode, bytes, 5);
        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {keys("type 128"),
                                         [](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, kResampleList))); },
                                         keys("key End"), keys("key Return"), keys("key Return")}));
        ASSERT_EQ(c->width, 128);
        ASSERT_EQ(c->height, 96);
        EXPECT_EQ(app_settings.cvreso_smplmode, RESAMPLE_LANCZOS3);
        const std::vector<u64> got = pixels_of(l, 128, 96);
        EXPECT_TRUE(got == pixels_of(twin->current_layer, 128, 96));
        u32 unlike_nearest = 0;
        for (i32 y = 0; y < 96; y++)
            for (i32 x = 0; x < 128; x++) unlike_nearest += got[(size_t)y * 128 + x] != before[(size_t)(y / 2) * 64 + x / 2];
        EXPECT_GT(unlike_nearest, 128u * 96u / 10);
    });
}

// With the pixels fixed and the size in centimetres, a typed width is a
// print size: the resolution follows and the pixels stay.
TEST_F(CanvasDialogsTyped, ResolutionFixedPixelsTypedPrintSize)
{
    run([&] {
        Canvas* c = painted_canvas(100, 50);
        ASSERT_NE(c, nullptr);
        const u8 bytes[5] = {1, 2, 1, 0, 1}; // bilinear, cm, per cm, ratio free, pixels fixed
        memcpy(&app_settings.cvreso_smplmode, bytes, 5);
        std::wstring res_shown;
        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {keys("type 4"), read_then(104, &res_shown, "key Return")}));
        // 100 pixels over 4 cm: 25 per cm.
        EXPECT_EQ(res_shown, L"25");
        EXPECT_EQ(c->width, 100);
        EXPECT_EQ(c->height, 50);
        EXPECT_EQ(c->format.resolution, 25u * 65536u);
    });
}

// OK with impossible values shows every message in one box and keeps the
// dialog open; nothing changes.
TEST_F(CanvasDialogsTyped, ResolutionRefusesImpossibleValues)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        const u8 bytes[5] = {0, 0, 0, 0, 0};
        memcpy(&app_settings.cvreso_smplmode, bytes, 5);
        const u64 step = undo_step_id(c);
        bool open_after_ok = false;
        // Width 0; Tab Tab to the height (past the unit list), 200000.
        ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeReso"), kResolutionTitle,
                                        {keys("type 0"), keys("key Tab Tab"), keys("type 200000"),
                                         keys("key Return"),
                                         [&](HWND d) {
                                             open_after_ok = IsWindowVisible(d) != 0;
                                             EXPECT_TRUE(xdo_run("key Escape"));
                                         }}));
        EXPECT_TRUE(open_after_ok);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"The number of horizontal pixels is not larger than 1px.\n"
                                 L"The limit of canvas height is 100000px.");
        EXPECT_EQ(c->width, 64);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

// The real New Canvas dialog: OK with a width of 0 and a height past the
// limit says why in one box under "Cannot create the new canvas." and
// keeps the dialog open, making no canvas (the width went on to the canvas,
// which failed as "Insufficient memory."); the next OK with values a canvas
// can have makes it at that size.
TEST_F(CanvasDialogsTyped, NewCanvasRefusesImpossibleValues)
{
    canvas_dialogs.new_canvas = nullptr;
    run([&] {
        ASSERT_EQ(canvas_count(), 0u);
        bool open_after_ok = false;
        // The width has the focus at the start; Tab on to the height: each
        // edit's text is selected when it gets the focus.
        ASSERT_TRUE(command_with_dialog(id_of(L"File_New"), L"New Canvas",
                                        {keys("type 0"), keys("key Tab"), keys("type 200000"),
                                         keys("key Return"),
                                         [&](HWND d) {
                                             open_after_ok = IsWindowVisible(d) != 0;
                                             EXPECT_TRUE(xdo_run("key Escape"));
                                         }}));
        EXPECT_TRUE(open_after_ok) << "OK with impossible values closed the dialog";
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"Cannot create the new canvas.\n"
                                 L"- The number of horizontal pixels is not larger than 1px.\n"
                                 L"- The limit of canvas height is 100000px.");
        EXPECT_EQ(canvas_count(), 0u);
        boxes.clear();
        ASSERT_TRUE(command_with_dialog(id_of(L"File_New"), L"New Canvas",
                                        {keys("type 300"), keys("key Tab"), keys("type 200"),
                                         keys("key Return")}));
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(canvas_count(), 1u);
        const Canvas* c = documents()[0];
        EXPECT_EQ(c->width, 300);
        EXPECT_EQ(c->height, 200);
    });
}

// New Canvas with its units, colour mode and background, typed: the size
// unit set to inches shows the width in inches; a width typed in inches and
// then a resolution keep the inches and give the pixels (2 in at 300 ppi,
// 600 px; the height's 7.111 in, 2133 px); Grayscale and Black are taken
// into the canvas. Then a preset picked from its list fills in its size:
// the canvas made has it; "?" typed into the file name is dropped with a
// word. (The dialog had no presets, units, colour mode list or background,
// and took any character in the name.)
TEST_F(CanvasDialogsTyped, NewCanvasTakesUnitsColourModeBackgroundAndPresets)
{
    canvas_dialogs.new_canvas = nullptr;
    run([&] {
        ASSERT_EQ(canvas_count(), 0u);
        std::wstring inches_shown;
        // Width, height, size unit, resolution, its unit, colour mode,
        // background, in tab order from the width.
        ASSERT_TRUE(command_with_dialog(id_of(L"File_New"), L"New Canvas",
                                        {keys("key Tab Tab"), keys("key Down"),
                                         [&](HWND d) {
                                             wchar_t t[32] = {};
                                             GetDlgItemTextW(d, 201, t, 32);
                                             inches_shown = t;
                                             EXPECT_TRUE(xdo_run("key shift+Tab shift+Tab"));
                                         },
                                         keys("type 2"), keys("key Tab Tab Tab"), keys("type 300"),
                                         keys("key Tab Tab"), keys("key Down"), keys("key Tab"), keys("key Down"),
                                         keys("key Return")}));
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(canvas_count(), 1u);
        Canvas* c = documents()[0];
        EXPECT_EQ(inches_shown, L"7.111") << "512 px at 72 ppi in inches";
        EXPECT_EQ(c->width, 600);
        EXPECT_EQ(c->height, 2133);
        EXPECT_EQ(c->format.size_unit, SIZE_UNIT_INCH);
        EXPECT_EQ(c->format.resolution, res_to_fixed(RES_UNIT_INCH, 300));
        EXPECT_EQ(c->format.color_mode, 1);
        EXPECT_EQ(c->format.background_mode, 0x11) << "Black";
        // The first preset of the list, picked from the preset drop-down.
        ASSERT_NE(cvpreset_list, nullptr);
        const CanvasPreset* first = nullptr;
        for (ListModelItem* i = cvpreset_list->first; i && !first; i = i->next)
            if (!(i->flags & LISTMODEL_SEPARATOR) && i->user) first = static_cast<const CanvasPreset*>(i->user);
        ASSERT_NE(first, nullptr);
        std::wstring preset_shown;
        ASSERT_TRUE(command_with_dialog(id_of(L"File_New"), L"New Canvas",
                                        {keys("key shift+Tab"), keys("key Home"), keys("key Down"),
                                         [&](HWND d) {
                                             wchar_t t[CVPRESET_LABEL_MAX] = {};
                                             GetDlgItemTextW(d, 206, t, CVPRESET_LABEL_MAX);
                                             preset_shown = t;
                                             EXPECT_TRUE(xdo_run("key Return"));
                                         }}));
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
        ASSERT_TRUE(program_settle());
        ASSERT_EQ(canvas_count(), 2u);
        Canvas* p = documents()[1] == c ? documents()[0] : documents()[1];
        EXPECT_EQ(preset_shown, first->label);
        EXPECT_EQ(p->width, first->format.width);
        EXPECT_EQ(p->height, first->format.height);
        EXPECT_EQ(p->format.resolution, first->format.resolution);
        // "?" cannot be typed into the file name: it is dropped with a word.
        std::wstring before, after;
        ASSERT_TRUE(command_with_dialog(id_of(L"File_New"), L"New Canvas",
                                        {[&](HWND d) {
                                             wchar_t t[300] = {};
                                             GetDlgItemTextW(d, 200, t, 300);
                                             before = t;
                                             EXPECT_TRUE(xdo_run("key shift+Tab shift+Tab"));
                                         },
                                         keys("key End"), keys("type a?b"),
                                         [&](HWND d) {
                                             wchar_t t[300] = {};
                                             GetDlgItemTextW(d, 200, t, 300);
                                             after = t;
                                             EXPECT_TRUE(xdo_run("key Escape"));
                                         }}));
        EXPECT_EQ(after, before + L"ab");
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_NE(boxes[0].text.find(L"Next characters are unable to use for a filename."), std::wstring::npos);
        EXPECT_EQ(canvas_count(), 2u) << "Escape made a canvas";
    });
}

// The size dialog: a new size typed, the anchor clicked with the pointer;
// the old picture lands where the anchor says.
TEST_F(CanvasDialogsTyped, SizeTypedWithTheAnchorClicked)
{
    struct Case {
        int anchor; // cell 0..8, row by row
        i32 x, y;
    } cases[] = {{4, 8, 6}, {8, 16, 12}, {0, 0, 0}};
    run([&] {
        for (const Case& k : cases) {
            Canvas* c = painted_canvas(64, 48);
            ASSERT_NE(c, nullptr);
            Layer* l = c->current_layer;
            const u64 corner = layer_pixel(l, 0, 0);
            ASSERT_NE(corner, 0u);
            const u8 bytes[5] = {0, 0, 0, 1, 1}; // pixels, anchor at the centre
            memcpy(&app_settings.cvsize_tabno, bytes, 5);
            ASSERT_TRUE(command_with_dialog(
                id_of(L"Canvas_ChangeSize"), kSizeTitle,
                {keys("type 80"), keys("key Tab Tab"), keys("type 60"),
                 [&](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, 120 + k.anchor))); },
                 keys("key Return")}));
            ASSERT_EQ(c->width, 80);
            ASSERT_EQ(c->height, 60);
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            EXPECT_EQ(layer_pixel(l, k.x, k.y), corner) << "anchor " << k.anchor;
            EXPECT_EQ(app_settings.cvsize_acn, k.anchor % 3);
            EXPECT_EQ(app_settings.cvsize_arn, k.anchor / 3);
        }
    });
}

// The extension page's top edit, shown and with the focus; else the dialog
// is cancelled, which ends the steps (typing on would go to other fields).
void top_edit_ready(HWND d)
{
    HWND top = GetDlgItem(d, 140);
    const bool ready = top && IsWindowVisible(top) && GetFocus() == top;
    EXPECT_TRUE(ready) << "the extension page's top edit is " << (top ? "not shown with the focus" : "missing");
    if (!ready) PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
}

// The size dialog's "Extension for Each Side" page: a value typed for each
// side (a negative one cuts), in pixels, percent of the side's length or
// inches at the canvas's resolution; the new size is the old one with the
// sides added, and the old picture's corner lands at (left, top). The page
// is reached by a click on its tab, or opened at once when it was the last
// one used; the New Size line shows the size before OK.
TEST_F(CanvasDialogsTyped, SizeExtendedForEachSide)
{
    struct Case {
        u8 tab, unit;                        // the page and the page's unit (settings), 4 percent
        const char *top, *left, *right, *bottom; // typed
        i32 w, h, x, y;                      // new size, where the old (0, 0) lands
    } cases[] = {
        {0, 0, "7", "5", "3", "2", 72, 57, 5, 7},
        {1, 0, "-4", "6", "-10", "0", 60, 44, 6, -4},
        {1, 4, "25", "50", "0", "0", 96, 60, 32, 12},
    };
    constexpr int kTabExtension = 131;
    run([&] {
        for (const Case& k : cases) {
            Canvas* c = painted_canvas(64, 48);
            ASSERT_NE(c, nullptr);
            Layer* l = c->current_layer;
            // The pixel that lands on (0, 0) of the new canvas, or the old (0, 0).
            const i32 sx = k.x < 0 ? -k.x : 0, sy = k.y < 0 ? -k.y : 0;
            const u64 probe = layer_pixel(l, sx, sy);
            ASSERT_NE(probe, 0u);
            const u8 bytes[5] = {k.tab, 0, k.unit, 1, 1};
            memcpy(&app_settings.cvsize_tabno, bytes, 5);
            std::wstring new_size;
            std::vector<std::function<void(HWND)>> steps;
            if (k.tab == 0)
                steps.push_back([&](HWND d) {
                    HWND tab = GetDlgItem(d, kTabExtension);
                    EXPECT_NE(tab, nullptr) << "no Extension for Each Side tab";
                    if (tab) EXPECT_TRUE(click_on(tab));
                    else PostMessageW(d, WM_COMMAND, IDCANCEL, 0); // the steps end with the dialog
                });
            steps.push_back(top_edit_ready);
            char args[4][64];
            snprintf(args[0], 64, "type -- %s", k.top);
            snprintf(args[1], 64, "type -- %s", k.left);
            snprintf(args[2], 64, "type -- %s", k.right);
            snprintf(args[3], 64, "type -- %s", k.bottom);
            steps.push_back(keys(args[0]));
            steps.push_back(keys("key Tab"));
            steps.push_back(keys(args[1]));
            steps.push_back(keys("key Tab Tab")); // past the unit list
            steps.push_back(keys(args[2]));
            steps.push_back(keys("key Tab"));
            steps.push_back(keys(args[3]));
            steps.push_back(read_then(152, &new_size, "key Return"));
            ASSERT_TRUE(command_with_dialog(id_of(L"Canvas_ChangeSize"), kSizeTitle, steps));
            wchar_t want[64];
            swprintf(want, 64, L"%dpx \u00D7 %dpx", k.w, k.h);
            EXPECT_EQ(new_size, std::wstring(want)) << "tab " << (int)k.tab << " unit " << (int)k.unit;
            ASSERT_EQ(c->width, k.w);
            ASSERT_EQ(c->height, k.h);
            on_session_thread(c, [](Canvas* c) { canvas_complete_pending_layers(c); });
            EXPECT_EQ(layer_pixel(l, k.x > 0 ? k.x : 0, k.y > 0 ? k.y : 0), probe)
                << "the old picture is not at (" << k.x << ", " << k.y << ")";
            if (k.x > 0) {
                EXPECT_EQ(layer_pixel(l, k.x - 1, k.y > 0 ? k.y : 0), 0u) << "no new room at the left";
            }
            EXPECT_EQ(app_settings.cvsize_tabno, 1) << "the page was not kept";
            EXPECT_EQ(app_settings.cvsize_eu, k.unit);
        }
    });
}

// Inches on the extension page at the canvas's resolution: half an inch on
// the left is rint(0.5 x pixels per inch) pixels.
TEST_F(CanvasDialogsTyped, SizeExtensionInInchesAtTheCanvasResolution)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        const double ppi = c->format.resolution / (65536.0 / 2.54);
        const i32 left = (i32)std::nearbyint(0.5 * ppi), top = (i32)std::nearbyint(0.25 * ppi);
        const u8 bytes[5] = {1, 0, 1, 1, 1};
        memcpy(&app_settings.cvsize_tabno, bytes, 5);
        ASSERT_TRUE(command_with_dialog(
            id_of(L"Canvas_ChangeSize"), kSizeTitle,
            {top_edit_ready, keys("type 0.25"), keys("key Tab"), keys("type 0.5"), keys("key Return")}));
        EXPECT_EQ(c->width, 64 + left);
        EXPECT_EQ(c->height, 48 + top);
    });
}

// The canvas background colour typed as a code: red, green and blue follow;
// a code too large for red, green and blue is white; Cancel keeps the old.
TEST_F(CanvasDialogsTyped, BackgroundColourTypedAsACode)
{
    struct Case {
        const char* typed;
        u32 want;
        const wchar_t* red_shown;
    } cases[] = {{"3366cc", 0x3366CC, L"51"}, {"ff", 0x0000FF, L"0"}, {"1000000", 0xFFFFFF, L"255"}};
    run([&] {
        Canvas* c = painted_canvas(32, 32);
        ASSERT_NE(c, nullptr);
        const u64 step = undo_step_id(c);
        for (const Case& k : cases) {
            std::wstring red;
            char typed[64];
            snprintf(typed, sizeof typed, "type -- %s", k.typed);
            ASSERT_TRUE(command_with_dialog(id_of(L"Bgcol_Specify"), L"Canvas Background Color",
                                            {keys(typed), read_then(104, &red, "key Return")}));
            EXPECT_EQ(c->background_color & 0xFFFFFF, k.want) << k.typed;
            EXPECT_EQ(red, k.red_shown) << k.typed;
        }
        ASSERT_TRUE(command_with_dialog(id_of(L"Bgcol_Specify"), L"Canvas Background Color",
                                        {keys("type 123456"), keys("key Escape")}));
        EXPECT_EQ(c->background_color & 0xFFFFFF, 0xFFFFFFu);
        EXPECT_EQ(undo_step_id(c), step);
    });
}

namespace {

std::wstring item_text(HWND d, int id)
{
    wchar_t s[64] = {};
    GetDlgItemTextW(d, id, s, 64);
    return s;
}

// Clicks the item and replaces its text.
std::vector<std::function<void(HWND)>> retype(int id, const char* text)
{
    static char typed[8][64];
    static int next;
    char* args = typed[next++ % 8];
    snprintf(args, 64, "type -- %s", text);
    return {[id](HWND d) { EXPECT_TRUE(click_on(GetDlgItem(d, id))); }, keys("key End shift+Home BackSpace"),
            keys(args)};
}

std::vector<std::function<void(HWND)>> operator+(std::vector<std::function<void(HWND)>> a,
                                                 const std::vector<std::function<void(HWND)>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const int kCode = 101, kHue = 107, kSaturation = 108, kValue = 109;

} // namespace

// The colour dialog's hue, saturation and value rows follow the colour
// panel's model and scales: a typed code shows its hue, a typed hue changes
// the code and the colour OK gives; in fine steps the hue reads as two
// numbers, each limited (7:300 is 5:255, the last step before red); HSL
// shows lightness in the same row.
TEST_F(CanvasDialogsTyped, ColourDialogModelRows)
{
    run([&] {
        const u32 fg = id_of(L"Color_ChangeFgcol");
        const wchar_t* const title = L"Foreground Color";
        colour_model_select(2);
        colour_fine_steps_set(false);
        std::wstring hue, saturation, value, code;
        auto read_model = [&](HWND d) {
            hue = item_text(d, kHue);
            saturation = item_text(d, kSaturation);
            value = item_text(d, kValue);
        };
        ASSERT_TRUE(command_with_dialog(fg, title,
                                        retype(kCode, "ff8000") + std::vector<std::function<void(HWND)>>{read_model} +
                                            retype(kHue, "120") +
                                            std::vector<std::function<void(HWND)>>{
                                                [&](HWND d) { code = item_text(d, kCode); }, keys("key Return")}));
        EXPECT_EQ(hue, L"30");
        EXPECT_EQ(saturation, L"100");
        EXPECT_EQ(value, L"100");
        EXPECT_EQ(code, L"00FF00");
        EXPECT_EQ(colour_main_word() & 0xFFFFFF, 0x00FF00u);
        // The colour panel shows the colour OK gave.
        auto panel_number = [](u32 row) {
            wchar_t t[16] = {};
            GetWindowTextW(colour_panel_number(row), t, 16);
            return std::wstring(t);
        };
        EXPECT_EQ(panel_number(COLOUR_ROW_RED), L"000");
        EXPECT_EQ(panel_number(COLOUR_ROW_GREEN), L"255");
        EXPECT_EQ(panel_number(COLOUR_ROW_HUE), L"120");

        colour_fine_steps_set(true);
        ASSERT_TRUE(command_with_dialog(fg, title,
                                        retype(kCode, "ff0000") + std::vector<std::function<void(HWND)>>{read_model} +
                                            retype(kHue, "7:300") +
                                            std::vector<std::function<void(HWND)>>{
                                                [&](HWND d) { code = item_text(d, kCode); }, keys("key Return")}));
        EXPECT_EQ(hue, L"0:000");
        EXPECT_EQ(saturation, L"255");
        EXPECT_EQ(code, L"FF0001");
        EXPECT_EQ(colour_main_word() & 0xFFFFFF, 0xFF0001u);

        colour_fine_steps_set(false);
        colour_model_select(1);
        ASSERT_TRUE(command_with_dialog(fg, title,
                                        retype(kCode, "ff0000") + std::vector<std::function<void(HWND)>>{
                                                                      read_model, keys("key Escape")}));
        EXPECT_EQ(value, L"50") << "lightness of pure red";
        EXPECT_EQ(saturation, L"100");
        EXPECT_EQ(colour_main_word() & 0xFFFFFF, 0xFF0001u) << "Escape keeps the colour";
        colour_model_select(0);
    });
}

namespace {

// The page row of the Options dialog's list, clicked.
std::function<void(HWND)> options_page(int row)
{
    return [row](HWND d) {
        HWND list = GetDlgItem(d, 900);
        RECT r;
        ASSERT_NE(SendMessageW(list, LB_GETITEMRECT, row, (LPARAM)&r), LB_ERR);
        EXPECT_TRUE(click_on(list, &r));
    };
}

std::function<void(HWND)> click_text(const wchar_t* text)
{
    return [text](HWND d) {
        HWND w = child_with_text(d, text);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(click_on(w));
    };
}

// The edit after its label.
HWND edit_after(HWND d, const wchar_t* label)
{
    HWND l = child_with_text(d, label);
    return l ? GetWindow(l, GW_HWNDNEXT) : nullptr;
}

const wchar_t* const kCores = L"Number of CPU Cores Used : ";
const wchar_t* const kOptionC =
    L"C. Decrease the number of CPU cores used and assign with an emphasis on responsiveness";
const wchar_t* const kPeriod = L"Shift Behavior Detection Period (msec) : ";

} // namespace

// The process priority chosen on its page takes effect at OK (read back
// from the process); the cores count is greyed out until option C.
TEST_F(CanvasDialogsTyped, OptionsPriorityAndCores)
{
    run([&] {
        app_settings.priority = 0;
        app_settings.cpuassign = 1;
        bool cores_before = true, cores_after = false;
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(3),
                                         [&](HWND d) {
                                             cores_before = IsWindowEnabled(edit_after(d, kCores)) != 0;
                                             EXPECT_TRUE(click_on(child_with_text(d, kOptionC)));
                                         },
                                         [&](HWND d) {
                                             cores_after = IsWindowEnabled(edit_after(d, kCores)) != 0;
                                             EXPECT_TRUE(click_on(child_with_text(d, L"High")));
                                         },
                                         keys("key Return")}));
        EXPECT_FALSE(cores_before);
        EXPECT_TRUE(cores_after);
        EXPECT_EQ(app_settings.priority, 2);
        EXPECT_EQ(app_settings.cpuassign, 2);
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)HIGH_PRIORITY_CLASS);

        // OK without a change re-applies nothing (the class set behind the
        // settings' back stays); Cancel after a change keeps the settings.
        ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS));
        const AppSettings before = app_settings;
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options", {keys("key Return")}));
        EXPECT_EQ(memcmp(&before, &app_settings, sizeof before), 0);
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(3), click_text(L"Normal (Default)"), keys("key Escape")}));
        EXPECT_EQ(memcmp(&before, &app_settings, sizeof before), 0);
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);

        // Only the priority chosen, from Normal to High: the high class at
        // once and no other setting touched.
        ASSERT_TRUE(SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS));
        app_settings.priority = 0;
        AppSettings want = app_settings;
        want.priority = 2;
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(3), click_text(L"High"), keys("key Return")}));
        EXPECT_EQ(app_settings.priority, 2);
        EXPECT_EQ(memcmp(&want, &app_settings, sizeof want), 0) << "more than the priority changed";
        EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), (DWORD)HIGH_PRIORITY_CLASS);
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    });
}

// A typed detection period is limited to 0..5000, a negative entry
// counting as above the limit and text as 0; its edit follows the shift
// behaviour checks.
TEST_F(CanvasDialogsTyped, OptionsDetectionPeriodTyped)
{
    struct Case {
        const char* typed;
        i32 want;
    } cases[] = {{"6000", 5000}, {"-1", 5000}, {"abc", 0}, {"1234", 1234}};
    run([&] {
        app_settings.tsenablef = 0;
        app_settings.gsenablef = 0;
        app_settings.tstime = 250;
        bool enabled_unchecked = true;
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(1),
                                         [&](HWND d) {
                                             enabled_unchecked = IsWindowEnabled(edit_after(d, kPeriod)) != 0;
                                             EXPECT_TRUE(xdo_run("key Escape"));
                                         }}));
        EXPECT_FALSE(enabled_unchecked);
        app_settings.gsenablef = 1;
        for (const Case& k : cases) {
            char typed[64];
            snprintf(typed, sizeof typed, "type -- %s", k.typed);
            ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                            {options_page(1),
                                             [&](HWND d) { EXPECT_TRUE(click_on(edit_after(d, kPeriod))); },
                                             keys("key End BackSpace BackSpace BackSpace BackSpace BackSpace"),
                                             keys(typed), keys("key Return")}));
            EXPECT_EQ(app_settings.tstime, k.want) << k.typed;
        }
    });
}

// The store location on the Environment page: the one in use is shown
// expanded and cannot be typed over; a network path typed as the new one is
// refused at OK with the error box and the dialog stays open, storing
// nothing; a local path is kept with its special folder's shorthand for the
// next start while the location in use stays.
TEST_F(CanvasDialogsTyped, OptionsStoreLocationTyped)
{
    run([&] {
        const std::wstring current = app_usrloc.curusrloc, next = app_usrloc.newusrloc;
        ASSERT_EQ(next, USRLOC_DEFAULT);
        app_settings.priority = 0;
        wchar_t shown[260] = {};
        bool read_only = false;
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(3),
                                         [&](HWND d) {
                                             HWND cur = edit_after(d, L"Current Location : ");
                                             ASSERT_NE(cur, nullptr);
                                             GetWindowTextW(cur, shown, 260);
                                             read_only = (GetWindowLongW(cur, GWL_STYLE) & ES_READONLY) != 0;
                                             EXPECT_TRUE(click_on(edit_after(d, L"New Location : ")));
                                         },
                                         keys("key End shift+Home BackSpace"), keys("type -- \\\\server\\share"),
                                         click_text(L"High"), keys("key Return"), keys("key Escape")}));
        wchar_t expanded[260];
        ASSERT_EQ(filepath_expand(current.c_str(), expanded), 0);
        EXPECT_STREQ(shown, expanded);
        EXPECT_TRUE(read_only);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_NE(boxes[0].text.find(L"is not a path in a local drive."), std::wstring::npos);
        EXPECT_EQ(app_usrloc.newusrloc, next);
        EXPECT_EQ(app_settings.priority, 0) << "nothing else is stored either";

        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(3),
                                         [&](HWND d) { EXPECT_TRUE(click_on(edit_after(d, L"New Location : "))); },
                                         keys("key End"), keys("type -- \\Moved"), keys("key Return")}));
        EXPECT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(std::wstring(app_usrloc.newusrloc), next + L"\\Moved");
        EXPECT_EQ(std::wstring(app_usrloc.curusrloc), current);
    });
}

namespace {

const wchar_t* const kSwapWheel = L"Swap zoom-in and zoom-out for mouse wheel on view";

// One real wheel notch (4 up, 5 down) over the middle of the view shown at
// 100 %: the zoom it leaves (still 100 % when it did nothing).
u32 wheel_from_100(ViewRecord* v, const char* notch)
{
    view_set_zoom(v, 0x10000, nullptr);
    EXPECT_TRUE(program_settle());
    RECT r;
    GetClientRect(v->window, &r);
    POINT mid = {r.right / 2, r.bottom / 2};
    ClientToScreen(v->window, &mid);
    EXPECT_EQ(WindowFromPoint(mid), v->window);
    EXPECT_TRUE(xdo_pointer(mid, notch));
    program_pump_until([v] { return v->transform.zoom != 0x10000u; }, 5000);
    program_settle();
    return v->transform.zoom;
}

} // namespace

// "Swap zoom-in and zoom-out for mouse wheel on view" ticked in the dialog
// turns the real wheel over a view at once: wheel up zooms in before OK and
// out after it, wheel down the other way, and unticked it is as before (the
// wheel kept its old direction until the program was started again).
TEST_F(CanvasDialogsTyped, OptionsWheelSwapTakesEffectAtOk)
{
    run([&] {
        ASSERT_EQ(app_settings.invwheelf, 0);
        Canvas* c = painted_canvas(300, 200);
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        const u32 in = wheel_from_100(v, "click 4");
        EXPECT_GT(in, 0x10000u) << "wheel up zooms in";
        const u32 out = wheel_from_100(v, "click 5");
        EXPECT_LT(out, 0x10000u) << "wheel down zooms out";

        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(4), click_text(kSwapWheel), keys("key Return")}));
        ASSERT_EQ(app_settings.invwheelf, 1);
        EXPECT_EQ(wheel_from_100(v, "click 4"), out) << "wheel up zooms out once swapped";
        EXPECT_EQ(wheel_from_100(v, "click 5"), in) << "wheel down zooms in once swapped";

        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options",
                                        {options_page(4), click_text(kSwapWheel), keys("key Return")}));
        ASSERT_EQ(app_settings.invwheelf, 0);
        EXPECT_EQ(wheel_from_100(v, "click 4"), in) << "unticked: wheel up zooms in again";
    });
}

// The minimum pressure typed on the Pen Tablet page holds for the pen at
// OK and again after the next start (the pen input took it from neither:
// a half-pressed pen kept its whole pressure). A half pressure over a 30 %
// minimum gives (0.5 - 0.3) / 0.7.
TEST_F(CanvasDialogsTyped, OptionsMinimumPressureAtOkAndNextStart)
{
    const double half = 0.5, want = (0.5 - 0.3) / 0.7;
    run([&] {
        ASSERT_EQ(app_settings.v1minprs, 0);
        EXPECT_DOUBLE_EQ(tablet_apply_min_pressure(half), half);
        ASSERT_TRUE(command_with_dialog(
            id_of(L"Other_Option"), L"Options",
            {options_page(0), [](HWND d) { EXPECT_TRUE(click_on(edit_after(d, L"Minimum Pressure : "))); },
             keys("key End shift+Home BackSpace"), keys("type 30"), keys("key Return")}));
        EXPECT_EQ(app_settings.v1minprs, 30);
        EXPECT_NEAR(tablet_apply_min_pressure(half), want, 1e-12);
    });
    // What the last run set is gone: only the stored setting can bring it back.
    tablet_set_min_pressure(0);
    run([&] {
        EXPECT_EQ(app_settings.v1minprs, 30);
        EXPECT_NEAR(tablet_apply_min_pressure(half), want, 1e-12);
    });
}

namespace {

// Whether a check box or radio button of the dialog shows its text whole:
// its text part (right of the box, from the text's first ink) is read back
// from the screen against the text's own ink. Empty when so.
std::string button_text_whole(HWND w, const wchar_t* text, HFONT font)
{
    RECT r;
    GetWindowRect(w, &r);
    const ScreenShot shot = screen_shot(r);
    if (shot.pixels.empty()) return "no pixels";
    const u32 paper = shot.at(0, 0);
    const auto column_blank = [&](i32 x) {
        for (i32 y = 0; y < shot.height; y++)
            if (shot.at(x, y) != paper) return false;
        return true;
    };
    // The box: the first columns with ink, up to the first blank one after them.
    i32 x = 0;
    while (x < shot.width && column_blank(x)) x++;
    while (x < shot.width && !column_blank(x)) x++;
    const i32 text_from = x;
    // The first line's ink: its top row and its first column there.
    const Ink line = text_ink(font, text, DT_SINGLELINE, 4000, 4000, 100);
    i32 ink_left = INT_MAX, ink_top = INT_MAX, ink_bottom = -1;
    for (i32 y = 0; y < line.height; y++)
        for (i32 i = 0; i < line.width; i++)
            if (line.at(i, y)) ink_left = std::min(ink_left, i), ink_top = std::min(ink_top, y), ink_bottom = y;
    if (ink_bottom < 0) return "the text has no ink";
    i32 shot_top = INT_MAX, shot_left = INT_MAX;
    for (i32 y = 0; y < shot.height; y++)
        for (i32 i = text_from; i < shot.width; i++)
            if (shot.at(i, y) != paper) shot_top = std::min(shot_top, y);
    if (shot_top == INT_MAX) return "the button shows no text";
    for (i32 y = shot_top; y <= shot_top + (ink_bottom - ink_top) && y < shot.height; y++)
        for (i32 i = text_from; i < shot.width; i++)
            if (shot.at(i, y) != paper) shot_left = std::min(shot_left, i);
    const i32 x0 = shot_left - ink_left, y0 = shot_top - ink_top;
    if (x0 < text_from || y0 < 0) return "the text starts off the button";
    ScreenShot part;
    part.width = shot.width - x0;
    part.height = shot.height - y0;
    for (i32 y = y0; y < shot.height; y++)
        for (i32 i = x0; i < shot.width; i++) part.pixels.push_back(shot.at(i, y));
    const bool lines = (GetWindowLongW(w, GWL_STYLE) & BS_MULTILINE) != 0;
    return text_shown_whole(part, text, font, lines ? DT_WORDBREAK : DT_SINGLELINE);
}

// Whether a label of the dialog shows its text whole (drawn from its top left).
std::string label_text_whole(HWND w, const wchar_t* text, HFONT font)
{
    RECT r;
    GetWindowRect(w, &r);
    return text_shown_whole(screen_shot(r), text, font, DT_WORDBREAK | DT_EXPANDTABS);
}

} // namespace

// Every label, check box and radio button of every Options page shows its
// whole text, however long: none is cut at the dialog's right edge ("...into
// the blend mode dropc", "...current stroke head with holding Sh"), and a
// text broken into lines leaves the rows below it and the dialog's buttons
// clear, on the screen.
TEST_F(CanvasDialogsTyped, OptionsLabelsShowTheirWholeText)
{
    run([&] {
        std::vector<std::string> faults;
        u32 seen = 0;
        const auto read_page = [&](HWND d) {
            // A row grown to its lines pushes the rows below it: no two
            // controls shown overlap, the buttons below them included.
            std::vector<std::pair<HWND, RECT>> shown;
            for (HWND w = GetWindow(d, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
                RECT r;
                if (IsWindowVisible(w) && GetWindowRect(w, &r)) shown.push_back({w, r});
            }
            for (size_t a = 0; a < shown.size(); a++)
                for (size_t b = a + 1; b < shown.size(); b++) {
                    RECT both;
                    if (IntersectRect(&both, &shown[a].second, &shown[b].second)) {
                        wchar_t ta[96] = {}, tb[96] = {};
                        GetWindowTextW(shown[a].first, ta, 96);
                        GetWindowTextW(shown[b].first, tb, 96);
                        faults.push_back(narrow(ta) + " overlaps " + narrow(tb));
                    }
                }
            RECT dialog_rect, work;
            GetWindowRect(d, &dialog_rect);
            SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
            if (dialog_rect.top < work.top || dialog_rect.bottom > work.bottom)
                faults.push_back("the dialog leaves the screen");
            for (HWND w = GetWindow(d, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
                if (!IsWindowVisible(w)) continue;
                wchar_t cls[16] = {}, text[256] = {};
                GetClassNameW(w, cls, 16);
                GetWindowTextW(w, text, 256);
                const LONG kind = GetWindowLongW(w, GWL_STYLE) & BS_TYPEMASK;
                const bool button =
                    !_wcsicmp(cls, L"Button") && (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON);
                const bool label = !_wcsicmp(cls, L"Static");
                if (!text[0] || (!button && !label)) continue;
                HFONT font = (HFONT)SendMessageW(w, WM_GETFONT, 0, 0);
                const std::string fault = button ? button_text_whole(w, text, font) : label_text_whole(w, text, font);
                seen++;
                if (!fault.empty()) faults.push_back(narrow(text) + ": " + fault);
            }
        };
        // Greyed text is drawn embossed: every control is shown enabled, as
        // once the switch it follows is on, before the page is read.
        const auto enable_all = [](HWND d) {
            for (HWND w = GetWindow(d, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) EnableWindow(w, TRUE);
        };
        std::vector<std::function<void(HWND)>> steps;
        for (int page = 0; page < 5; page++) {
            steps.push_back(options_page(page));
            steps.push_back(enable_all);
            steps.push_back(read_page);
        }
        steps.push_back(keys("key Escape"));
        ASSERT_TRUE(command_with_dialog(id_of(L"Other_Option"), L"Options", steps));
        EXPECT_GT(seen, 60u) << "the pages' controls were not found";
        std::string all;
        for (const std::string& f : faults) all += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << faults.size() << " of " << seen << " cut:" << all;
    });
}

namespace {

Layer* first_of_type(Canvas* c, u32 type)
{
    for (Layer* l = c->layers.first; l; l = l->next)
        if (l->type == type) return l;
    return nullptr;
}

std::wstring name_of(Layer* l)
{
    wchar_t s[LAYER_NAME_MAX];
    layer_format_name(l, s);
    return s;
}

} // namespace

// The Layer Property dialog renames a paper grid and sets its interval as
// one step that undoes and redoes both; OK without a change leaves no step;
// a symmetric ruler's division count is limited to 20.
TEST_F(CanvasDialogsTyped, LayerPropertyNameAndRulerValues)
{
    run([&] {
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        command_run(id_of(L"Layer_NewNgrid"));
        Layer* grid = first_of_type(c, LAYER_TYPE_NGRD);
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(grid->ruler, nullptr);
        on_session_thread(c, [&](Canvas* c) { canvas_set_current_layer(c, grid); });
        const std::wstring old_name = name_of(grid);
        const double old_interval = grid->ruler->cell_size[0], old_vertical = grid->ruler->cell_size[1];
        ASSERT_NE(old_interval, 40.0);
        const u64 before = undo_step_id(c);
        ASSERT_TRUE(command_with_dialog(id_of(L"Layer_Prop"), L"Layer Property",
                                        {keys("type Grid_A"), keys("key Tab"), keys("type 40"), keys("key Return")}));
        EXPECT_EQ(name_of(grid), L"Grid_A");
        EXPECT_EQ(grid->ruler->cell_size[0], 40.0);
        EXPECT_EQ(grid->ruler->cell_size[1], old_vertical);
        const u64 step = undo_step_id(c);
        EXPECT_NE(step, before);
        command_run(id_of(L"Edit_Undo"));
        EXPECT_EQ(name_of(grid), old_name);
        EXPECT_EQ(grid->ruler->cell_size[0], old_interval);
        command_run(id_of(L"Edit_Redo"));
        EXPECT_EQ(name_of(grid), L"Grid_A");
        EXPECT_EQ(grid->ruler->cell_size[0], 40.0);

        ASSERT_TRUE(command_with_dialog(id_of(L"Layer_Prop"), L"Layer Property", {keys("key Return")}));
        EXPECT_EQ(undo_step_id(c), step) << "no change: no step";

        command_run(id_of(L"Layer_NewSymmt"));
        Layer* symmetry = first_of_type(c, LAYER_TYPE_SYMM);
        ASSERT_NE(symmetry, nullptr);
        on_session_thread(c, [&](Canvas* c) { canvas_set_current_layer(c, symmetry); });
        ASSERT_TRUE(command_with_dialog(id_of(L"Layer_Prop"), L"Layer Property",
                                        {keys("key Tab"), keys("type 25"), keys("key Return")}));
        EXPECT_EQ(symmetry->ruler->divisions, 20);
    });
}

// Export asks for the pixel format of its target type: the dialog, titled
// with the command and the file, shows the type's group with the formats an
// opaque RGB canvas can take, the plain one checked; Escape writes nothing,
// and the format clicked is the one the file is written in (the box showed
// only the path, and every export was written in the automatic format).
TEST_F(CanvasDialogsTyped, ExportAsksThePixelFormatOfItsType)
{
    struct Case {
        u32 command;
        const wchar_t *name, *heading;
        std::vector<const wchar_t*> offered; // the first checked
        const wchar_t* picked;
        size_t at;   // the header byte that tells the format
        u8 written;  // its value for the picked format
    } cases[] = {
        // PNG: IHDR's colour type, 6 for RGB with alpha.
        {0x200D4, L"out.png", L"PNG File", {L"24bpp RGB (R8:G8:B8)", L"32bpp Opacity+RGB (A8:R8:G8:B8)"},
         L"32bpp Opacity+RGB (A8:R8:G8:B8)", 25, 6},
        // BMP: the info header's bit count.
        {0x200D2, L"out.bmp", L"BMP File",
         {L"24bpp RGB (R8:G8:B8)", L"32bpp RGB (X8:R8:G8:B8)", L"32bpp Opacity+RGB (A8:R8:G8:B8)"},
         L"32bpp RGB (X8:R8:G8:B8)", 28, 32},
    };
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        Canvas* c = painted_canvas(64, 48);
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->format.background_mode & 7, 0) << "the new canvas is opaque";
        for (const Case& k : cases) {
            SCOPED_TRACE(narrow(k.name));
            const std::wstring title = ExportRun::to(files, k.name);
            bool shown = false;
            auto look = [&](HWND d) {
                EXPECT_NE(child_with_text(d, k.heading), nullptr);
                EXPECT_NE(child_with_text(d, L"Pixel Format:"), nullptr);
                EXPECT_NE(child_with_text(d, L"Save Size"), nullptr) << "an export shows the size it writes";
                for (const wchar_t* f : k.offered) EXPECT_NE(child_with_text(d, f), nullptr) << narrow(f);
                EXPECT_TRUE(radio_checked(d, k.offered[0])) << "an opaque canvas starts without alpha";
                shown = true;
            };
            const bool played = command_with_dialog(k.command, title.c_str(), {look, keys("key Escape")});
            ASSERT_TRUE(played && shown) << "the dialog shown was titled \"" << narrow(g_stray_title) << "\"";
            program_settle();
            EXPECT_EQ(GetFileAttributesW(g_export_path.c_str()), INVALID_FILE_ATTRIBUTES) << "cancelled, yet written";

            ASSERT_TRUE(command_with_dialog(
                k.command, title.c_str(),
                {[&](HWND d) { EXPECT_TRUE(click_on(child_with_text(d, k.picked))); },
                 [&](HWND d) {
                     EXPECT_TRUE(radio_checked(d, k.picked));
                     EXPECT_FALSE(radio_checked(d, k.offered[0]));
                     EXPECT_TRUE(xdo_run("key Return"));
                 }}));
            ASSERT_TRUE(program_pump_until([&] { return session_idle() && file_bytes(g_export_path).size() > k.at; }));
            const std::vector<u8> bytes = file_bytes(g_export_path);
            EXPECT_EQ(bytes[k.at], k.written);
        }
    });
}

namespace {
int answer_grey_canvas(HWND, CanvasCreateParams* s)
{
    s->format.width = new_width;
    s->format.height = new_height;
    s->format.color_mode = 1;
    return 1;
}
} // namespace

// The own and PSD types show the canvas's colour mode as their one radio:
// it is the mode the file is written in, so it is the checked one, on an RGB
// and on a grey canvas (it was shown unchecked, as if no mode were chosen).
TEST_F(CanvasDialogsTyped, ExportShowsTheColourModeChecked)
{
    const struct {
        u32 command;
        const wchar_t* name;
    } types[] = {{0x200CE, L"out.nev2"}, {0x200D0, L"out.psd"}, {0x200D1, L"out.psb"}};
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        for (int grey = 0; grey < 2; grey++) {
            canvas_dialogs.new_canvas = grey ? answer_grey_canvas : answer_new_canvas;
            Canvas* c = painted_canvas(32, 24);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->format.color_mode, grey);
            const wchar_t* mode = grey ? L"Grayscale" : L"RGB Color";
            for (const auto& t : types) {
                SCOPED_TRACE(narrow(t.name) + (grey ? " grey" : " RGB"));
                const std::wstring title = ExportRun::to(files, t.name);
                bool shown = false;
                auto look = [&](HWND d) {
                    EXPECT_NE(child_with_text(d, L"Color Mode:"), nullptr);
                    EXPECT_EQ(child_with_text(d, grey ? L"RGB Color" : L"Grayscale"), nullptr);
                    EXPECT_TRUE(radio_checked(d, mode)) << "the canvas's mode is not shown chosen";
                    shown = true;
                };
                ASSERT_TRUE(command_with_dialog(t.command, title.c_str(), {look, keys("key Escape")}) && shown)
                    << "the dialog shown was titled \"" << narrow(g_stray_title) << "\"";
                program_settle();
                EXPECT_EQ(GetFileAttributesW(g_export_path.c_str()), INVALID_FILE_ATTRIBUTES) << "cancelled, yet written";
            }
        }
    });
}

// The quality slider starts from the quality last confirmed; the keys move
// it within 0 to 100 and no further, the number beside it follows, OK keeps
// the value and Escape keeps the last one.
TEST_F(CanvasDialogsTyped, JpegQualitySliderKeysAtItsBounds)
{
    const struct {
        const char* keys; // pressed on the slider
        bool ok;          // Return, else Escape
        u8 kept;
    } cases[] = {
        // Left, Up and Page Up lower it; Right, Down and Page Down raise it.
        {"key Home", true, 0},
        {"key End", true, 100},
        {"key End Right Down", true, 100},
        {"key End Left Left Left", true, 97},
        {"key Home Left Up", true, 0},
        {"key Home Right Right", false, 0},
        {"key Home Next", true, 10},
        {"key End Prior", true, 90},
    };
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        Canvas* c = painted_canvas(32, 24);
        ASSERT_NE(c, nullptr);
        app_settings.jpeg_quality = 80;
        u8 last = 80;
        int n = 0;
        for (const auto& k : cases) {
            SCOPED_TRACE(k.keys);
            const std::wstring title = ExportRun::to(files, L"q" + std::to_wstring(n++) + L".jpg");
            LRESULT started = -1, moved = -1;
            std::wstring number;
            ASSERT_TRUE(command_with_dialog(
                0x200D3, title.c_str(),
                {[&](HWND d) {
                     HWND slider = GetDlgItem(d, kJpegQuality);
                     ASSERT_NE(slider, nullptr);
                     started = SendMessageW(slider, TBM_GETPOS, 0, 0);
                     // A click on the thumb focuses it without moving it.
                     RECT thumb = {};
                     SendMessageW(slider, TBM_GETTHUMBRECT, 0, (LPARAM)&thumb);
                     EXPECT_TRUE(click_on(slider, &thumb));
                 },
                 keys(k.keys),
                 [&](HWND d) {
                     moved = SendDlgItemMessageW(d, kJpegQuality, TBM_GETPOS, 0, 0);
                     wchar_t t[16] = {};
                     GetDlgItemTextW(d, kJpegQualityValue, t, 16);
                     number = t;
                     EXPECT_TRUE(xdo_run(k.ok ? "key Return" : "key Escape"));
                 }}));
            EXPECT_EQ(started, (LRESULT)last) << "the slider starts from the last quality";
            if (k.ok) {
                EXPECT_EQ(moved, (LRESULT)k.kept);
                EXPECT_EQ(number, std::to_wstring(moved)) << "the number beside the slider";
                ASSERT_TRUE(program_pump_until([&] { return session_idle() && file_bytes(g_export_path).size() > 2; }));
            }
            program_settle();
            EXPECT_EQ(app_settings.jpeg_quality, k.kept);
            last = app_settings.jpeg_quality;
        }
    });
}

namespace {

// The number of a "File Size :" text below 10240 bytes ("1234B"), else -1.
long shown_bytes(const std::wstring& t)
{
    if (t.size() < 2 || t.back() != L'B') return -1;
    for (size_t i = 0; i + 1 < t.size(); i++)
        if (t[i] < L'0' || t[i] > L'9') return -1;
    return wcstol(t.c_str(), nullptr, 10);
}

// The preview's pixels on the screen.
ScreenShot preview_shot(HWND d)
{
    RECT r;
    GetWindowRect(GetDlgItem(d, kPreview), &r);
    InflateRect(&r, -2, -2); // inside the border
    return screen_shot(r);
}

size_t pixels_differing(const ScreenShot& a, const ScreenShot& b)
{
    if (a.width != b.width || a.height != b.height) return (size_t)-1;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); i++) n += a.pixels[i] != b.pixels[i];
    return n;
}

// The JPEG's frame size from its SOF0 marker, or 0 x 0.
std::pair<int, int> jpeg_frame_size(const std::vector<u8>& f)
{
    for (size_t i = 2; i + 9 < f.size();) {
        if (f[i] != 0xFF) break;
        const u8 m = f[i + 1];
        const size_t len = (size_t)f[i + 2] << 8 | f[i + 3];
        if (m == 0xC0) return {f[i + 7] << 8 | f[i + 8], f[i + 5] << 8 | f[i + 6]};
        i += 2 + len;
    }
    return {0, 0};
}

} // namespace

// Save As JPEG of a painted canvas: the dialog shows the coded size once it
// is computed; dragging the quality slider with the pointer changes that
// size and the preview's pixels (the encoder's picture at the new quality);
// "Original Image" keeps the size and shows the canvas without the
// artefacts; OK writes a file of exactly the size shown, at the quality the
// slider was left at.
TEST_F(CanvasDialogsTyped, JpegSliderDragChangesTheSizeAndPreview)
{
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        Canvas* c = painted_canvas(96, 64);
        ASSERT_NE(c, nullptr);
        app_settings.jpeg_quality = 90;
        g_export_path = files.file(L"saved.jpg");
        g_expected_title = L"Save As - saved.jpg";
        std::wstring first_size, dragged_size, original_size, rate;
        ScreenShot at_90, dragged, original;
        LRESULT quality = -1;
        auto size_shown = [&](HWND d, std::wstring* out) {
            *out = item_text(d, kFileSize);
            if (out->empty() || !session_idle()) script.again = true;
        };
        ASSERT_TRUE(command_with_dialog(
            id_of(L"File_SaveAs"), g_expected_title.c_str(),
            {[&](HWND d) {
                 size_shown(d, &first_size);
                 if (script.again) return;
                 rate = item_text(d, kRate);
                 at_90 = preview_shot(d);
                 HWND slider = GetDlgItem(d, kJpegQuality);
                 RECT thumb = {}, track;
                 SendMessageW(slider, TBM_GETTHUMBRECT, 0, (LPARAM)&thumb);
                 GetClientRect(slider, &track);
                 POINT from = {(thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2}, to = {track.left, from.y};
                 ClientToScreen(slider, &from);
                 ClientToScreen(slider, &to);
                 char args[160];
                 snprintf(args, sizeof args, "mousemove %ld %ld mousedown 1 mousemove %ld %ld mousemove %ld %ld", from.x,
                          from.y, (from.x + to.x) / 2, from.y, to.x + 4, to.y);
                 EXPECT_TRUE(xdo_run(args));
             },
             keys("mouseup 1"),
             [&](HWND d) {
                 quality = SendDlgItemMessageW(d, kJpegQuality, TBM_GETPOS, 0, 0);
                 size_shown(d, &dragged_size);
                 if (script.again) return;
                 dragged = preview_shot(d);
                 EXPECT_TRUE(click_on(child_with_text(d, L"Original Image")));
             },
             [&](HWND d) {
                 size_shown(d, &original_size);
                 if (script.again) return;
                 original = preview_shot(d);
                 EXPECT_TRUE(click_on(child_with_text(d, L"Original Image")));
             },
             [&](HWND d) {
                 if (!session_idle()) {
                     script.again = true;
                     return;
                 }
                 EXPECT_EQ(pixels_differing(preview_shot(d), dragged), 0u) << "the compressed picture is back";
                 EXPECT_TRUE(xdo_run("key Return"));
             }}));
        EXPECT_EQ(first_size.empty(), false);
        const long before = shown_bytes(first_size), after = shown_bytes(dragged_size);
        EXPECT_GT(before, 0) << narrow(first_size);
        EXPECT_GT(after, 0) << narrow(dragged_size);
        EXPECT_LT(quality, 20) << "the slider was dragged to its low end";
        EXPECT_LT(after, before) << "a lower quality codes smaller";
        // 96 x 64 x 3 bytes over the size.
        wchar_t want_rate[32];
        swprintf(want_rate, 32, L"1/%.2f", 96.0 * 64 * 3 / before);
        EXPECT_EQ(rate, want_rate);
        const size_t changed = pixels_differing(at_90, dragged);
        EXPECT_NE(changed, (size_t)-1);
        EXPECT_GT(changed, 100u) << "the preview does not show the new quality";
        EXPECT_EQ(original_size, dragged_size) << "Original Image keeps the file size";
        EXPECT_GT(pixels_differing(original, dragged), 100u) << "Original Image shows the canvas itself";
        ASSERT_TRUE(program_pump_until([&] { return session_idle() && file_bytes(g_export_path).size() > 2; }));
        program_settle();
        const std::vector<u8> file = file_bytes(g_export_path);
        EXPECT_EQ((long)file.size(), after) << "the file is not of the size shown";
        EXPECT_EQ(jpeg_frame_size(file), std::make_pair(96, 64));
        EXPECT_EQ(app_settings.jpeg_quality, (u8)quality);
    });
}

// The preview's zoom buttons step through the zoom list: the list shows each
// zoom, zoom out stops at "0.78%" and is disabled there, zoom in stops at
// "6400%"; the third button and the Home key show the image at 100 %, where
// a painted pixel of the canvas is one pixel of the preview.
TEST_F(CanvasDialogsTyped, PreviewZoomStepsToItsEnds)
{
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        Canvas* c = painted_canvas(40, 30);
        ASSERT_NE(c, nullptr);
        const std::wstring title = ExportRun::to(files, L"zoom.png");
        std::vector<std::wstring> shown;
        bool out_enabled_at_end = true, in_enabled_at_end = true;
        std::wstring at_100_by_button, at_100_by_key;
        size_t pixels_at_100 = 0;
        auto press = [&](int id, int times) {
            return [=](HWND d) {
                RECT r;
                GetWindowRect(GetDlgItem(d, id), &r);
                char args[128];
                snprintf(args, sizeof args, "mousemove %ld %ld click --repeat %d --delay 30 1", (r.left + r.right) / 2,
                         (r.top + r.bottom) / 2, times);
                EXPECT_TRUE(xdo_run(args));
            };
        };
        auto note = [&](HWND d) { shown.push_back(item_text(d, kZoom)); };
        ASSERT_TRUE(command_with_dialog(
            0x200D4, title.c_str(),
            {note, press(kZoomOut, 12),
             [&](HWND d) {
                 note(d);
                 out_enabled_at_end = IsWindowEnabled(GetDlgItem(d, kZoomOut)) != 0;
             },
             press(kZoom100, 1),
             [&](HWND d) {
                 at_100_by_button = item_text(d, kZoom);
                 // The image centred on the background: 40 x 30 pixels
                 // unlike the corner's.
                 const ScreenShot shot = preview_shot(d);
                 ASSERT_FALSE(shot.pixels.empty());
                 size_t image = 0;
                 for (u32 p : shot.pixels) image += p != shot.pixels[0];
                 pixels_at_100 = image;
             },
             press(kZoomIn, 16),
             [&](HWND d) {
                 note(d);
                 in_enabled_at_end = IsWindowEnabled(GetDlgItem(d, kZoomIn)) != 0;
                 EXPECT_TRUE(click_on(GetDlgItem(d, kPreview)));
             },
             keys("key Home"),
             [&](HWND d) {
                 at_100_by_key = item_text(d, kZoom);
                 EXPECT_TRUE(xdo_run("key Escape"));
             }}));
        ASSERT_EQ(shown.size(), 3u);
        EXPECT_EQ(shown[0], L"100%") << "a small image opens at 100 %";
        EXPECT_EQ(shown[1], L"0.78%");
        EXPECT_FALSE(out_enabled_at_end) << "zoom out is disabled at the smallest zoom";
        EXPECT_EQ(at_100_by_button, L"100%");
        EXPECT_EQ(pixels_at_100, 40u * 30u) << "at 100 % a canvas pixel is a preview pixel";
        EXPECT_EQ(shown[2], L"6400%");
        EXPECT_FALSE(in_enabled_at_end);
        EXPECT_EQ(at_100_by_key, L"100%");
    });
}

// Baseline JPEG counts lines in 16 bits: an export of a canvas 65536 pixels
// wide is refused with the box before any dialog, and nothing is written;
// 65535 pixels open the dialog.
TEST_F(CanvasDialogsTyped, JpegWiderThan65535IsRefused)
{
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        for (i32 width : {65536, 65535}) {
            SCOPED_TRACE(width);
            Canvas* c = painted_canvas(width, 8);
            ASSERT_NE(c, nullptr);
            const std::wstring title = ExportRun::to(files, L"wide" + std::to_wstring(width) + L".jpg");
            boxes.clear();
            bool shown = false;
            const bool played = command_with_dialog(0x200D3, title.c_str(), {[&](HWND) { shown = true; }, keys("key Escape")});
            program_settle();
            if (width > 65535) {
                EXPECT_FALSE(played || shown) << "the dialog opened";
                ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
                EXPECT_EQ(boxes[0].text, L"The limit of Width or Height for JPEG format is 65535px.");
            } else {
                EXPECT_TRUE(played && shown);
                EXPECT_TRUE(boxes.empty()) << boxes_shown();
            }
            EXPECT_EQ(GetFileAttributesW(g_export_path.c_str()), INVALID_FILE_ATTRIBUTES);
        }
    });
}

namespace {

// Change Canvas Resolution (driven by the tests of its own above) answered
// with half the width and height in bilinear sampling.
CanvasFormat asked;
int answer_half_size(HWND, StringId, const CanvasFormat* format, u8* settings, CanvasFormat* out)
{
    asked = *format;
    *out = *format;
    out->width = format->width / 2;
    out->height = format->height / 2;
    settings[0] = 1;
    return 1;
}

} // namespace

// Export with "Change Save Size" at 50 %: the dialog shows the new size and
// the file written has half the canvas's width and height (read from its
// header); the canvas keeps its size. Save As shows no save size at all.
TEST_F(CanvasDialogsTyped, ExportChangeSaveSizeHalves)
{
    canvas_dialogs.resolution = answer_half_size;
    struct Case {
        u32 command;
        const wchar_t* name;
    } cases[] = {{0x200D4, L"half.png"}, {0x200D3, L"half.jpg"}};
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        Canvas* c = painted_canvas(120, 80);
        ASSERT_NE(c, nullptr);
        for (const Case& k : cases) {
            SCOPED_TRACE(narrow(k.name));
            const std::wstring title = ExportRun::to(files, k.name);
            std::wstring save_size, canvas_size;
            asked = {};
            ASSERT_TRUE(command_with_dialog(
                k.command, title.c_str(),
                {[&](HWND d) { EXPECT_TRUE(click_on(child_with_text(d, L"  Change Save Size  "))); },
                 [&](HWND d) {
                     if (!session_idle()) {
                         script.again = true;
                         return;
                     }
                     canvas_size = item_text(d, kCanvasPixels);
                     save_size = item_text(d, kSavePixels);
                     EXPECT_TRUE(xdo_run("key Return"));
                 }}));
            EXPECT_EQ(asked.width, 120) << "Change Save Size starts from the canvas's format";
            EXPECT_EQ(asked.height, 80);
            EXPECT_EQ(canvas_size, L"120px \u00D7 80px");
            EXPECT_EQ(save_size, L"60px \u00D7 40px");
            ASSERT_TRUE(program_pump_until([&] { return session_idle() && file_bytes(g_export_path).size() > 30; }));
            program_settle();
            const std::vector<u8> f = file_bytes(g_export_path);
            if (k.command == 0x200D4) {
                // IHDR's width and height, big-endian, after the signature.
                ASSERT_GT(f.size(), 24u);
                EXPECT_EQ(f[16] << 24 | f[17] << 16 | f[18] << 8 | f[19], 60);
                EXPECT_EQ(f[20] << 24 | f[21] << 16 | f[22] << 8 | f[23], 40);
            } else {
                EXPECT_EQ(jpeg_frame_size(f), std::make_pair(60, 40));
            }
            EXPECT_EQ(c->width, 120) << "the canvas keeps its size";
            EXPECT_EQ(c->height, 80);
        }
        g_export_path = files.file(L"as.png");
        g_expected_title = L"Save As - as.png";
        bool looked = false;
        ASSERT_TRUE(command_with_dialog(id_of(L"File_SaveAs"), g_expected_title.c_str(),
                                        {[&](HWND d) {
                                             EXPECT_EQ(child_with_text(d, L"Save Size"), nullptr);
                                             EXPECT_EQ(child_with_text(d, L"  Change Save Size  "), nullptr);
                                             looked = true;
                                         },
                                         keys("key Escape")}));
        EXPECT_TRUE(looked);
    });
}

// A greyscale JPEG has no colour to downsample: on a grey canvas the
// Chroma Downsampling boxes stand greyed out, and OK keeps the flags as they
// were; on an RGB canvas they can be changed.
TEST_F(CanvasDialogsTyped, JpegChromaDownsamplingOnlyForColour)
{
    ScratchDir files;
    run([&] {
        const ExportRun exporting;
        for (int grey = 0; grey < 2; grey++) {
            SCOPED_TRACE(grey ? "grey" : "RGB");
            canvas_dialogs.new_canvas = grey ? answer_grey_canvas : answer_new_canvas;
            Canvas* c = painted_canvas(32, 24);
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->format.color_mode, grey);
            app_settings.jpeg_dshorzf = 1;
            app_settings.jpeg_dsvertf = 0;
            const std::wstring title = ExportRun::to(files, grey ? L"grey.jpg" : L"rgb.jpg");
            bool enabled[2] = {};
            auto look = [&](HWND d) {
                HWND h = child_with_text(d, L"Horizontal"), v = child_with_text(d, L"Vertical");
                ASSERT_NE(h, nullptr);
                ASSERT_NE(v, nullptr);
                enabled[0] = IsWindowEnabled(h) != 0;
                enabled[1] = IsWindowEnabled(v) != 0;
            };
            ASSERT_TRUE(command_with_dialog(0x200D3, title.c_str(), {look, keys("key Return")}));
            EXPECT_EQ(enabled[0], !grey);
            EXPECT_EQ(enabled[1], !grey);
            ASSERT_TRUE(program_pump_until([&] { return session_idle() && file_bytes(g_export_path).size() > 2; }));
            program_settle();
            EXPECT_EQ(app_settings.jpeg_dshorzf, 1);
            EXPECT_EQ(app_settings.jpeg_dsvertf, 0);
        }
    });
}

// Saving a canvas never saved through the system's Save dialog as a person
// does: Enter on the name the dialog proposes (the canvas's name) saves it
// with the chosen type's extension, ".nev2"; so does Save As with a name
// typed without one. A typed extension of no known type is refused, and the
// box says the save failed, naming the path and the reason. The dialog
// starts in a folder of its choosing (the saved file's, after the first):
// the files are found through the canvas's path and removed.
TEST_F(CanvasDialogsTyped, SaveDialogAddsTheTypesExtension)
{
    // A box of the dialog's own (a path it refuses) is cancelled after a
    // while and its title kept, so the test ends.
    const UINT_PTR watchdog = SetTimer(nullptr, 0, 15000, cancel_stray_dialog);
    std::vector<std::wstring> written;
    run([&] {
        // The system's dialog, not the program's own file viewer.
        app_settings.usefvf = 0;
        Canvas* c = painted_canvas(40, 30);
        ASSERT_NE(c, nullptr);
        const std::wstring proposed = c->file_name;
        ASSERT_FALSE(proposed.empty());
        wchar_t path[520] = {};
        auto saved_as = [&](const wchar_t* title, const char* typed, const std::wstring& name) {
            SCOPED_TRACE(std::string(name.begin(), name.end()));
            g_expected_title = title;
            g_stray_title.clear();
            boxes.clear();
            std::vector<std::function<void(HWND)>> steps;
            if (typed) steps.push_back(keys(typed));
            steps.push_back(keys("key Return"));
            ASSERT_TRUE(command_with_dialog(id_of(title == std::wstring(L"Save") ? L"File_Save" : L"File_SaveAs"),
                                            title, steps));
            EXPECT_TRUE(g_stray_title.empty()) << "the dialog refused the name";
            EXPECT_TRUE(boxes.empty()) << boxes_shown();
            canvas_full_path(c, path, 520);
            const std::wstring saved = path, want = L"\\" + name;
            ASSERT_GE(saved.size(), want.size()) << "not saved";
            written.push_back(saved);
            EXPECT_EQ(saved.substr(saved.size() - want.size()), want);
            EXPECT_NE(GetFileAttributesW(path), INVALID_FILE_ATTRIBUTES);
            EXPECT_FALSE(canvas_has_changes(c));
        };
        saved_as(L"Save", nullptr, proposed + L".nev2");
        paint_pattern(c, c->current_layer, 6);
        saved_as(L"Save As", "type Typed", L"Typed.nev2");
        if (written.size() != 2) return;

        g_expected_title = L"Save As";
        boxes.clear();
        ASSERT_TRUE(command_with_dialog(id_of(L"File_SaveAs"), L"Save As", {keys("type Typed.xyz"), keys("key Return")}));
        const std::wstring folder = written[1].substr(0, written[1].rfind(L'\\') + 1);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text, L"Cannot save the canvas.\n\nSubject: " + folder +
                                     L"Typed.xyz\nError: This file extension is not supported.\n");
        canvas_full_path(c, path, 520);
        EXPECT_EQ(std::wstring(path), written[1]) << "the canvas keeps the file it was saved to";
    });
    KillTimer(nullptr, watchdog);
    for (const std::wstring& p : written) DeleteFileW(p.c_str());
}
