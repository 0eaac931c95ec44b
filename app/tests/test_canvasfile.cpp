// The program inside this process, started with its own module chain, opens,
// saves, exports and closes canvas files: each test runs its steps on the
// user-interface thread once the start is complete and then closes the main
// window. The dialogs that choose paths and options are answered by the
// test; the questions and error boxes go through the recorded message box.
#include <gtest/gtest.h>

#include "foundation/procenv.h"
#include "foundation/tests/file_fixture.h"
#include "foundation/tests/unix_shell.h"

#include <png.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/apptrace.h"
#include "app/canvasfile.h"
#include "app/colhis.h"
#include "app/commands.h"
#include "app/keys.h"
#include "app/modules.h"
#include "app/notice.h"
#include "app/recent.h"
#include "app/settings.h"
#include "app/tests/dialog_script.h"
#include "app/tests/png_image.h"
#include "app/tests/program_run.h"
#include "app/tests/program_stroke.h"
#include "app/tests/program_view.h"
#include "app/uitext.h"
#include "document/canvas.h"
#include "document/canvasupdate.h"
#include "document/display.h"
#include "document/layertiles.h"
#include "document/session.h"
#include "fileio/canvasjob.h"
#include "fileio/filejob.h"
#include "foundation/afio.h"
#include "foundation/cpu.h"
#include "foundation/err.h"
#include "foundation/mem.h"
#include "foundation/msgtab.h"
#include "foundation/workerscratch.h"
#include "foundation/wsb.h"
#include "history/history.h"
#include "history/histmem.h"
#include "history/history_api.h"
#include "history/layerlife.h"
#include "history/layerprops.h"
#include "history/undo.h"
#include "document/layername.h"
#include "history/rcvpoint.h"
#include "history/store.h"
#include "history/tiles.h"
#include "history/tests/support/histcanvas.h"
#include "history/thumbnail.h"
#include "toolkit/menubar.h"
#include "toolkit/gdi.h"
#include "toolkit/surface.h"
#include "toolkit/ui.h"
#include "view/viewrecord.h"
#include "view/viewwin.h"
#include "brush/tests/support/strokerun.h"
#include "document/layer.h"
#include "document/tilegrid.h"
#include "foundation/wmx.h"
#include "brush/params.h"
#include "tools/toolcurrent.h"
#include "ui/canvasdialogs.h"
#include "view/stroke.h"
#include "view/viewrender.h"
#include "view/viewxform.h"

namespace {

Image pattern(u32 width, u32 height, u32 seed)
{
    Image im{width, height, {}};
    for (u32 y = 0; y < height; y++)
        for (u32 x = 0; x < width; x++)
            im.pixels.push_back(0xFF000000u | ((x * 37 + seed * 11) & 0xFF) << 16 | ((y * 59 + seed) & 0xFF) << 8 |
                                ((x * y + seed * 3) & 0xFF));
    return im;
}

// Read back with libpng as opaque 0xFFRRGGBB (alpha, when stored, must be 255).
Image png_read_file(const std::wstring& path)
{
    Image im;
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f) return im;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        fclose(f);
        return Image{};
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    im.width = png_get_image_width(png, info);
    im.height = png_get_image_height(png, info);
    std::vector<u8> row(im.width * 4);
    for (u32 y = 0; y < im.height; y++) {
        png_read_row(png, row.data(), nullptr);
        for (u32 x = 0; x < im.width; x++)
            im.pixels.push_back((u32)row[4 * x + 3] << 24 | (u32)row[4 * x] << 16 | (u32)row[4 * x + 1] << 8 |
                                row[4 * x + 2]);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(f);
    return im;
}

bool same_pixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

std::vector<std::wstring> recent_paths()
{
    std::vector<std::wstring> out;
    for (RecentEntry* e = app_recent ? app_recent->first : nullptr; e; e = e->next) out.push_back(e->path);
    return out;
}

// A painting step on the canvas's first layer, recorded as the user's work
// is: on the session thread, with history.
void paint_step(Canvas* canvas, u64 seed)
{
    struct Work {
        Canvas* canvas;
        u64 seed;
    } w = {canvas, seed};
    session_run_sync(
        [](Session* s) {
            auto* w = static_cast<Work*>(s->data);
            Layer* l = w->canvas->layers.first;
            history_begin_session(w->canvas, 2, 0);
            HistoryAction* a = history_add_action(w->canvas, l, HAT_PAINT);
            histtest_paint(w->canvas, l, a, histtest_random_writes(w->seed, 0, 0, 1, 1, 2));
            history_action_finish_pixels(a, w->canvas, l);
            history_end_session(w->canvas);
            // What the idle pass does after the step: its recovery point.
            canvas_flush_dirty_layers(w->canvas);
            while (!recovery_point_step(w->canvas)) {
            }
        },
        nullptr, nullptr, nullptr, &w);
}

// A canvas made from an image, painted, saved as ".nev2" and painted and
// saved again (the second save without a dialog): its history folder and its
// first layer's tiles.
struct SavedOwn {
    std::wstring folder;
    std::vector<u64> tiles;
};

// The answers of the path and option dialogs.
struct Answers {
    std::vector<std::wstring> open;
    std::wstring save;
    int option_result = 1;
    u32 open_asked = 0, save_asked = 0, options_asked = 0;
    std::wstring last_save_title, last_save_start, last_options_title;
    const wchar_t* last_extension = nullptr;
};
Answers answers;

void save_own_format(const std::wstring& image, const std::wstring& nev, u64 seed, SavedOwn* out)
{
    ASSERT_EQ(canvas_open_path(image.c_str()), CANVAS_FILE_DONE);
    Canvas* c = app_current_canvas;
    paint_step(c, seed);
    answers.save = nev;
    ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
    paint_step(c, seed + 1);
    ASSERT_EQ(canvas_save(c), CANVAS_FILE_DONE);
    out->folder = c->history->folder;
    out->tiles = histtest_tiles(c->layers.first);
}

class ProgramFiles : public ProgramRun {
protected:
    ScratchDir files;
    void SetUp() override
    {
        ProgramRun::SetUp();
        if (HasFatalFailure()) return;
        answers = Answers{};
        canvas_file_ui.choose_open = [](const wchar_t*, const wchar_t*, PathList* out) {
            answers.open_asked++;
            for (const std::wstring& p : answers.open) recent_insert(out, nullptr, p.c_str());
            return answers.open.empty() ? 0 : 1;
        };
        canvas_file_ui.choose_save = [](const wchar_t* title, const wchar_t* extension, wchar_t* path) {
            answers.save_asked++;
            answers.last_save_title = title ? title : L"";
            answers.last_save_start = path;
            answers.last_extension = extension;
            if (answers.save.empty()) return 0;
            wcscpy(path, answers.save.c_str());
            return 1;
        };
        canvas_file_ui.save_options = [](FileJob*, StringId title) {
            answers.options_asked++;
            const wchar_t* t = msgtab_text(title);
            answers.last_options_title = t ? t : L"";
            return answers.option_result;
        };
    }
    void TearDown() override
    {
        canvas_file_ui = {};
        ProgramRun::TearDown();
    }
    std::wstring png(const wchar_t* name, u32 seed)
    {
        const std::wstring p = files.file(name);
        EXPECT_TRUE(png_write_file(p, pattern(5, 4, seed)));
        return p;
    }
};

std::wstring upper(std::wstring s)
{
    for (wchar_t& c : s)
        if (c >= L'a' && c <= L'z') c = (wchar_t)(c - 32);
    return s;
}

} // namespace

// Opening: the canvas is kept as the current one and the title names it; a
// path already open with other letter case is found and the question asked;
// No keeps the open canvas, Yes replaces it with the file loaded again.
TEST_F(ProgramFiles, OpeningAndReopening)
{
    const std::wstring p1 = png(L"first.png", 1);
    run([&] {
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->width, 5);
        EXPECT_EQ(c->height, 4);
        EXPECT_NE(c->history, nullptr) << "a loaded canvas always has a history";
        EXPECT_NE(title_of_main().find(L"first.png"), std::wstring::npos) << narrow(title_of_main());
        EXPECT_EQ(std::wstring(canvas_display_path(c)), p1);
        EXPECT_EQ(canvas_file_kind(c), (u32)FILE_TYPE_PNG);
        EXPECT_FALSE(canvas_has_changes(c));
        const u32 id = c->id;

        question_answer = IDNO;
        EXPECT_EQ(canvas_open_path(upper(p1).c_str()), CANVAS_FILE_DONE);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].caption, L"Re-Open Canvas");
        EXPECT_EQ(boxes[0].text, L"\"" + p1 +
                                     L"\" has already opened. Do you discard the current painting and reopen the file?");
        EXPECT_EQ(app_current_canvas, c);
        EXPECT_EQ(canvas_count(), 1u);

        question_answer = IDYES;
        EXPECT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        EXPECT_EQ(boxes.size(), 2u);
        ASSERT_NE(app_current_canvas, nullptr);
        EXPECT_NE(app_current_canvas->id, id) << "the file was loaded again";
        EXPECT_EQ(canvas_count(), 1u);
    });
}

// The open dialog's paths open in order up to the first that fails; a path
// already open answered with No does not stop the rest.
TEST_F(ProgramFiles, OpenDialogStopsAtTheFirstFailure)
{
    const std::wstring a = png(L"a.png", 2), c = png(L"c.png", 3), d = png(L"d.png", 4);
    const std::wstring broken = files.file(L"b.png");
    {
        FILE* f = _wfopen(broken.c_str(), L"wb");
        fputs("\x89PNG\r\n\x1a\n not a picture", f);
        fclose(f);
    }
    run([&] {
        answers.open = {a, broken, c};
        cmd_file_open();
        EXPECT_EQ(answers.open_asked, 1u);
        EXPECT_EQ(traced_with("open "),
                  (std::vector<std::string>{"open " + narrow(a) + " ok", "open " + narrow(broken) + " failed"}));
        EXPECT_EQ(canvas_count(), 1u) << "nothing of the broken file stays";
        ASSERT_FALSE(boxes.empty());
        EXPECT_NE(boxes.back().text.find(L"Cannot open the canvas."), std::wstring::npos);

        // An open file answered with No counts as done: the next one opens.
        lines.clear();
        question_answer = IDNO;
        answers.open = {a, d};
        cmd_file_open();
        EXPECT_EQ(traced_with("open "),
                  (std::vector<std::string>{"open " + narrow(a) + " kept", "open " + narrow(d) + " ok"}));
        EXPECT_EQ(canvas_count(), 2u);
    });
}

// A file that does not open says why in the box the user sees: a PNG cut
// short is broken, a CMYK JPEG (four components) a colour mode not opened.
TEST_F(ProgramFiles, TheOpenErrorBoxSaysWhyTheFileDoesNotOpen)
{
    const std::wstring whole = png(L"whole.png", 7);
    std::vector<u8> bytes;
    {
        FILE* f = _wfopen(whole.c_str(), L"rb");
        ASSERT_NE(f, nullptr);
        u8 buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    ASSERT_GT(bytes.size(), 60u);
    // SOI and a baseline frame header of 16 x 16 pixels with four components.
    const std::vector<u8> cmyk = {0xFF, 0xD8, 0xFF, 0xC0, 0, 20, 8, 0, 16, 0, 16, 4,
                                  1,    0x11, 0,    2,    0x11, 0, 3, 0x11, 0, 4, 0x11, 0};
    struct Case {
        const wchar_t* name;
        std::vector<u8> bytes;
        const wchar_t* reason;
    } cases[] = {
        {L"cut.png", std::vector<u8>(bytes.begin(), bytes.end() - 20), L"The contents of this file is broken."},
        {L"cmyk.jpg", cmyk, L"Unsupported color mode."},
    };
    for (Case& k : cases) {
        const std::wstring p = files.file(k.name);
        FILE* f = _wfopen(p.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        fwrite(k.bytes.data(), 1, k.bytes.size(), f);
        fclose(f);
    }
    run([&] {
        for (const Case& k : cases) {
            SCOPED_TRACE(narrow(k.name));
            boxes.clear();
            answers.open = {files.file(k.name)};
            cmd_file_open();
            ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
            EXPECT_NE(boxes[0].text.find(L"Cannot open the canvas."), std::wstring::npos) << boxes_shown();
            EXPECT_NE(boxes[0].text.find(k.reason), std::wstring::npos) << boxes_shown();
        }
        EXPECT_EQ(canvas_count(), 0u) << "neither file leaves a canvas";
    });
}

// Saving over a file made read-only by chmod, as a user of the host does:
// the box says the save failed, names the path and gives the reason in
// words. Wine's message table has no text for that reason; the program's
// own stands in, never a bare error number.
TEST_F(ProgramFiles, TheSaveErrorBoxSaysTheFileIsReadOnly)
{
    const std::wstring source = png(L"source.png", 9);
    const std::wstring file = files.file(L"locked.png");
    ASSERT_TRUE(png_write_file(file, pattern(5, 4, 3)));
    ASSERT_EQ(unix_shell_run("chmod 444 '" + unix_path_of(file) + "'", 30000, [] {}), 0);
    run([&] {
        ASSERT_EQ(canvas_open_path(source.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        boxes.clear();
        answers.save = file;
        EXPECT_EQ(canvas_save_as(c), CANVAS_FILE_FAILED);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].text,
                  L"Cannot save the canvas.\n\nSubject: " + file + L"\nError: The specified file is read only.\n");
    });
    EXPECT_TRUE(same_pixels(png_read_file(file), pattern(5, 4, 3))) << "the read-only file was changed";
    unix_shell_run("chmod 644 '" + unix_path_of(file) + "'", 30000, [] {});
}

// Start files: the arguments open in order up to the first that does not.
TEST_F(ProgramFiles, StartFilesStopAtTheFirstThatDoesNotOpen)
{
    const std::wstring a = png(L"start.png", 5), b = png(L"later.png", 6);
    const std::wstring missing = files.file(L"missing.png");
    run([&] { EXPECT_EQ(canvas_count(), 1u); }, {a, missing, b});
    EXPECT_EQ(traced_with("open "),
              (std::vector<std::string>{"open " + narrow(a) + " ok", "open " + narrow(missing) + " failed"}));
}

// A file given on the command line shows in its view: the active view of the
// canvas, its client pixels inside the canvas the file's pixels.
TEST_F(ProgramFiles, StartFileShowsInItsView)
{
    const std::wstring p = files.file(L"shown.png");
    const Image im = pattern(240, 160, 7);
    ASSERT_TRUE(png_write_file(p, im));
    run_on_file(p, [&](Canvas* c, ViewRecord* v) {
        EXPECT_EQ(v->next, nullptr);
        EXPECT_TRUE(IsWindowVisible(v->window));
        EXPECT_EQ(view_active, v);
        EXPECT_EQ(v->transform.zoom, 0x10000u);
        SetWindowPos(v->window, HWND_TOPMOST, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        session_flush();
        RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        RECT rc;
        GetClientRect(v->window, &rc);
        Surface* shot = surface_create(SURFACE_DIB, 32, rc.right, rc.bottom);
        ASSERT_NE(shot, nullptr);
        HDC dc = GetDC(v->window);
        BitBlt(shot->dc->dc, 0, 0, rc.right, rc.bottom, dc, 0, 0, SRCCOPY);
        ReleaseDC(v->window, dc);
        GdiFlush();
        i32 inside = 0, wrong = 0;
        for (i32 y = 0; y < rc.bottom; y++)
            for (i32 x = 0; x < rc.right; x++) {
                const double rp[2] = {x + v->transform.visible.left + 0.5, y + v->transform.visible.top + 0.5};
                double cp[2];
                view_xform_point_inv(&v->transform, rp, cp);
                const i32 cx = (i32)floor(cp[0]), cy = (i32)floor(cp[1]);
                if (cx < 0 || cy < 0 || cx >= 240 || cy >= 160) continue;
                inside++;
                u32 got;
                memcpy(&got, shot->pixels + (size_t)y * shot->stride + (size_t)x * 4, 4);
                wrong += (got & 0xFFFFFF) != (im.pixels[(size_t)cy * 240 + cx] & 0xFFFFFF);
            }
        surface_destroy(&shot);
        EXPECT_EQ(inside, 240 * 160);
        EXPECT_EQ(wrong, 0);
    });
    EXPECT_EQ(traced_with("canvas view "), std::vector<std::string>{"canvas view shown.png"});
}

// Recent files: the top is the newest; a file in the list moves up without
// a duplicate; an eleventh pushes the oldest out. The list is written at
// exit and read back by the next start.
TEST_F(ProgramFiles, RecentFilesFollowTheOpens)
{
    std::vector<std::wstring> p;
    for (u32 i = 0; i < 11; i++) p.push_back(png((L"r" + std::to_wstring(i) + L".png").c_str(), 10 + i));
    run([&] {
        for (u32 i = 0; i < 3; i++) ASSERT_EQ(canvas_open_path(p[i].c_str()), CANVAS_FILE_DONE);
        EXPECT_EQ(recent_paths(), (std::vector<std::wstring>{p[2], p[1], p[0]}));
        // Answered No, nothing is loaded: the list stays as it was.
        question_answer = IDNO;
        ASSERT_EQ(canvas_open_path(p[0].c_str()), CANVAS_FILE_DONE);
        EXPECT_EQ(recent_paths(), (std::vector<std::wstring>{p[2], p[1], p[0]}));
        question_answer = IDYES;
        ASSERT_EQ(canvas_open_path(upper(p[0]).c_str()), CANVAS_FILE_DONE);
        // Loaded again under another letter case: the entry moves up, once.
        EXPECT_EQ(recent_paths(), (std::vector<std::wstring>{p[0], p[2], p[1]}));
        for (u32 i = 3; i < 11; i++) ASSERT_EQ(canvas_open_path(p[i].c_str()), CANVAS_FILE_DONE);
        std::vector<std::wstring> want;
        for (u32 i = 10; i >= 3; i--) want.push_back(p[i]);
        want.push_back(p[0]);
        want.push_back(p[2]);
        EXPECT_EQ(recent_paths(), want) << "ten entries; the oldest went";
        // The menu entry at position 1 opens the second newest.
        lines.clear();
        question_answer = IDNO;
        file_command_dispatch(0x200C2);
        EXPECT_EQ(traced_with("open "), std::vector<std::string>{"open " + narrow(p[9]) + " kept"});
    });
    const std::vector<std::wstring> written = recent_paths();
    EXPECT_TRUE(written.empty()) << "the list is freed at the end";
    run([&] {
        ASSERT_EQ(recent_paths().size(), 10u);
        EXPECT_EQ(recent_paths()[0], p[10]);
        EXPECT_EQ(recent_paths()[9], p[2]);
    });
}

// Saving: nothing to save gives 1 without a dialog; a PNG path saves
// without dialogs; a JPEG path asks for the options every time; a canvas
// without a path asks for one starting from its name.
TEST_F(ProgramFiles, SaveAsksOnlyWhatItNeeds)
{
    const std::wstring p1 = png(L"saved.png", 20);
    const std::wstring jpg = files.file(L"saved.jpg");
    run([&] {
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(canvas_save(c), CANVAS_FILE_DONE);
        EXPECT_EQ(answers.save_asked + answers.options_asked, 0u);
        EXPECT_TRUE(traced_with("save ").empty()) << "nothing was written";

        paint_step(c, 1);
        ASSERT_TRUE(canvas_has_changes(c));
        lines.clear();
        EXPECT_EQ(canvas_save(c), CANVAS_FILE_DONE);
        EXPECT_EQ(answers.save_asked + answers.options_asked, 0u);
        EXPECT_EQ(traced_with("save "), std::vector<std::string>{"save " + narrow(p1) + " ok"});
        EXPECT_FALSE(canvas_has_changes(c));
        const Image written = png_read_file(p1);
        EXPECT_EQ(written.width, 5u);
        EXPECT_FALSE(same_pixels(written, pattern(5, 4, 20))) << "the painting reached the file";

        // Save As a JPEG: the options are asked with the dialog's title.
        answers.save = jpg;
        EXPECT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        EXPECT_EQ(answers.last_save_title, L"Save As");
        EXPECT_EQ(answers.last_save_start, p1);
        EXPECT_EQ(answers.options_asked, 1u);
        EXPECT_EQ(answers.last_options_title, L"Save As");
        EXPECT_NE(title_of_main().find(L"saved.jpg"), std::wstring::npos);
        for (u32 k = 2; k <= 3; k++) {
            paint_step(c, k);
            EXPECT_EQ(canvas_save(c), CANVAS_FILE_DONE);
            EXPECT_EQ(answers.options_asked, k) << "a JPEG path asks every time";
            EXPECT_EQ(answers.save_asked, 1u);
        }
        // Cancelled options: nothing is written, the changes stay.
        paint_step(c, 4);
        answers.option_result = 0;
        EXPECT_EQ(canvas_save(c), CANVAS_FILE_FAILED);
        EXPECT_TRUE(canvas_has_changes(c));
        answers.option_result = 1;
    });
    FILE* f = _wfopen(jpg.c_str(), L"rb");
    ASSERT_NE(f, nullptr);
    u8 head[2] = {};
    EXPECT_EQ(fread(head, 1, 2, f), 2u);
    fclose(f);
    EXPECT_EQ(head[0], 0xFF);
    EXPECT_EQ(head[1], 0xD8);
}

// A JPEG holds at most 65535 pixels a side: Save As a JPEG of a canvas one
// pixel wider is refused with that limit in the error box, before the Save
// Image dialog asks for options (it asked for them, and the save then failed
// with "Invalid data."); 65535 pixels are taken, the real dialog's OK given
// with the real keyboard.
TEST_F(ProgramFiles, AJpegPastItsSizeLimitIsRefusedBeforeItsOptions)
{
    struct Case {
        u32 width;
        const wchar_t* target;
        const wchar_t* dialog;
        bool refused;
    };
    const Case cases[] = {{65536, L"wide.jpg", L"Save As - wide.jpg", true},
                          {65535, L"edge.jpg", L"Save As - edge.jpg", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.width);
        const std::wstring source = files.file(k.refused ? L"wide.png" : L"edge.png");
        ASSERT_TRUE(png_write_file(source, pattern(k.width, 2, 9)));
        const std::wstring target = files.file(k.target);
        run([&] {
            canvas_file_ui.save_options = nullptr; // the real Save Image dialog
            ASSERT_EQ(canvas_open_path(source.c_str()), CANVAS_FILE_DONE);
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(c->width, (i32)k.width);
            answers.save = target;
            boxes.clear();
            const UINT_PTR timer = script_start(k.dialog, {keys("key Return")});
            const int r = canvas_save_as(c);
            KillTimer(nullptr, timer);
            const bool asked = script.next > 0;
            size_t limit = 0;
            for (const Box& b : boxes)
                limit += b.text.find(L"The limit of Width or Height for JPEG format is 65535px.") != std::wstring::npos;
            FILE* f = _wfopen(target.c_str(), L"rb");
            u8 head[2] = {};
            const size_t got = f ? fread(head, 1, 2, f) : 0;
            if (f) fclose(f);
            if (k.refused) {
                EXPECT_EQ(r, CANVAS_FILE_FAILED);
                EXPECT_FALSE(asked) << "the Save Image dialog asked for options";
                EXPECT_EQ(limit, 1u) << "the error box does not name the limit:" << boxes_shown();
                EXPECT_EQ(f, nullptr) << "a file was written";
                EXPECT_STREQ(c->file_name, L"wide.png") << "the refused save renamed the canvas";
            } else {
                EXPECT_EQ(r, CANVAS_FILE_DONE) << boxes_shown();
                EXPECT_TRUE(asked) << "the options were not asked";
                EXPECT_EQ(limit, 0u);
                ASSERT_EQ(got, 2u);
                EXPECT_EQ(head[0], 0xFF);
                EXPECT_EQ(head[1], 0xD8);
            }
        });
        boxes.clear();
    }
}

namespace {

int answer_new_64x48(HWND, CanvasCreateParams* s)
{
    s->format.width = 800;
    s->format.height = 600;
    return 1;
}

// The close questions asked since the last clear (Yes/No/Cancel boxes).
std::vector<std::wstring> close_questions()
{
    std::vector<std::wstring> out;
    for (const Box& b : boxes)
        if ((b.type & 0xF) == MB_YESNOCANCEL) out.push_back(b.text);
    return out;
}

} // namespace

// A canvas saved with a hidden layer is saved: Save As and Save leave
// nothing unsaved and File > Close asks nothing. Showing the layer again
// after the save is a change of visibility alone; hiding it once more is
// the saved state again.
TEST_F(ProgramFiles, ASaveWithAHiddenLayerLeavesNothingUnsaved)
{
    const std::wstring nev = files.file(L"pic1.nev2");
    run([&] {
        canvas_dialogs.new_canvas = answer_new_64x48;
        command_run(ui_text_id(L"File_New"));
        canvas_dialogs = {};
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ViewRecord* v = c->views.first;
        ASSERT_NE(v, nullptr);
        program_pump(100);
        mouse_drag(v, {{380, 280}, {400, 290}, {420, 282}});
        ASSERT_FALSE(HasFatalFailure());
        program_pump(500);
        command_run(ui_text_id(L"Layer_NewNrm"));
        program_pump(500);
        ASSERT_EQ(c->layers.count, 2);
        Layer* top = c->current_layer;
        ASSERT_EQ(top, c->layers.first);
        mouse_drag(v, {{380, 310}, {400, 320}, {420, 312}});
        ASSERT_FALSE(HasFatalFailure());
        program_pump(500);
        command_run(ui_text_id(L"Layer_ChangeVis"));
        ASSERT_EQ(top->visible, 0);
        ASSERT_TRUE(canvas_has_changes(c));

        answers.save = nev;
        program_pump(500);
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        program_pump(500);
        EXPECT_EQ(c->save_state, CANVAS_SAVE_CAN_UNDO) << "after Save As";
        EXPECT_FALSE(canvas_has_changes(c));
        mouse_drag(v, {{380, 340}, {400, 350}, {420, 342}});
        program_pump(500);
        EXPECT_EQ(c->save_state, CANVAS_SAVE_CAN_UNDO) << "a stroke refused on the hidden layer";

        command_run(ui_text_id(L"Layer_ChangeVis"));
        ASSERT_EQ(top->visible, 1);
        EXPECT_EQ(c->save_state, CANVAS_SAVE_CAN_UNDO | CANVAS_SAVE_SETTINGS) << "shown again";
        command_run(ui_text_id(L"Layer_ChangeVis"));
        EXPECT_EQ(c->save_state, CANVAS_SAVE_CAN_UNDO) << "hidden again, as saved";

        paint_step(c, 3);
        ASSERT_TRUE(canvas_has_changes(c));
        lines.clear();
        program_pump(500);
        ASSERT_EQ(canvas_save(c), CANVAS_FILE_DONE);
        program_pump(500);
        EXPECT_EQ(traced_with("save "), std::vector<std::string>{"save " + narrow(nev) + " ok"});
        EXPECT_EQ(c->save_state, CANVAS_SAVE_CAN_UNDO) << "after Save";
        EXPECT_FALSE(canvas_has_changes(c));

        boxes.clear();
        command_run(ui_text_id(L"File_Close"));
        program_pump_until([] { return canvas_count() == 0; }, 5000);
        EXPECT_TRUE(close_questions().empty()) << boxes_shown();
        EXPECT_EQ(canvas_count(), 0u) << "File > Close closed the saved canvas";
    });
}

// A file type that keeps less than the own format asks at the close only
// when the canvas holds what that type loses: a PSD opened and left as it
// was closes without a question; two layers saved as a PNG ask about the
// layer structure the PNG cannot hold.
TEST_F(ProgramFiles, TheCloseAsksAboutUnsupportedDataOnlyWhenThereIsSome)
{
    const std::wstring p1 = png(L"flat.png", 50);
    const std::wstring psd = files.file(L"pic1.psd");
    const std::wstring two = files.file(L"two.png");
    run([&] {
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        answers.save = psd;
        ASSERT_EQ(canvas_export(app_current_canvas, L".psd"), CANVAS_FILE_DONE);
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
        ASSERT_EQ(canvas_count(), 0u);

        ASSERT_EQ(canvas_open_path(psd.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        EXPECT_FALSE(canvas_has_changes(c));
        EXPECT_EQ(c->export_loss_class, 0u) << "a PSD holds a canvas of raster layers";
        boxes.clear();
        command_run(ui_text_id(L"File_Close"));
        program_pump_until([] { return canvas_count() == 0; }, 5000);
        EXPECT_TRUE(close_questions().empty()) << boxes_shown();
        EXPECT_EQ(canvas_count(), 0u);

        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        c = app_current_canvas;
        command_run(ui_text_id(L"Layer_NewNrm"));
        ASSERT_EQ(c->layers.count, 2);
        answers.save = two;
        ASSERT_EQ(canvas_save_as(c), CANVAS_FILE_DONE);
        EXPECT_FALSE(canvas_has_changes(c));
        boxes.clear();
        command_run(ui_text_id(L"File_Close"));
        program_pump_until([] { return canvas_count() == 0; }, 5000);
        EXPECT_EQ(close_questions(),
                  std::vector<std::wstring>{L"\"two.png\" has unsaved data about layer structure.\nTo save all data, "
                                            L"please select the file type of NEV2(*.nev2).\nDo you save this canvas "
                                            L"as an other file before close?"});
    });
}

// Export: the canvas keeps its path, title and changes; the exported path
// still goes to the top of the recent list; the extension is the export's.
TEST_F(ProgramFiles, ExportKeepsTheCanvasAsItWas)
{
    const std::wstring p1 = png(L"source.png", 30);
    const std::wstring out = files.file(L"copy.png");
    run([&] {
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        paint_step(c, 7);
        const std::wstring title = title_of_main();
        answers.save = out;
        EXPECT_EQ(canvas_export(c, L".png"), CANVAS_FILE_DONE);
        EXPECT_EQ(answers.last_save_title, L"Export");
        EXPECT_EQ(answers.last_save_start, p1) << "the start path takes the export's extension";
        ASSERT_NE(answers.last_extension, nullptr);
        EXPECT_STREQ(answers.last_extension, L".png");
        EXPECT_EQ(answers.options_asked, 1u) << "an export asks for the options whatever the format";
        EXPECT_EQ(answers.last_options_title, L"Export");
        EXPECT_EQ(title_of_main(), title);
        wchar_t path[520];
        canvas_full_path(c, path, 520);
        EXPECT_EQ(std::wstring(path), p1);
        EXPECT_TRUE(canvas_has_changes(c)) << "an export is not a save";
        ASSERT_FALSE(recent_paths().empty());
        EXPECT_EQ(recent_paths()[0], out);
        const Image exported = png_read_file(out);
        EXPECT_EQ(exported.width, 5u);
        EXPECT_FALSE(same_pixels(exported, png_read_file(p1))) << "the export holds the painting, the source not";

        // Another extension on a path without one.
        answers.save.clear();
        canvas_export(c, L".bmp");
        EXPECT_EQ(answers.last_save_start, files.file(L"source.bmp"));
    });
}

// What Debian's readers take of an exported file's resolution: djpeg's
// JFIF density ("X Y unit") and psd-tools' resolution resource (16.16
// horizontal and vertical, unit), one line in `out`.
std::string read_back_resolution(const std::wstring& file, bool jpeg)
{
    const std::string u = unix_path_of(file), out = u + ".res";
    const std::string command =
        jpeg ? "djpeg -verbose -outfile /dev/null " + u +
                   " 2>&1 | sed -n 's/.*density \\([0-9]*\\)x\\([0-9]*\\) *\\([0-9]*\\).*/\\1 \\2 \\3/p' > " + out
             : "/usr/bin/python3 -c 'import sys; from psd_tools import PSDImage; from psd_tools.constants import Resource; "
               "r = PSDImage.open(sys.argv[1]).image_resources.get_data(Resource.RESOLUTION_INFO); "
               "print(r.horizontal, r.vertical, int(r.horizontal_unit))' " +
                   u + " > " + out;
    const int status = unix_shell_run(command, 30000, [] {
        for (MSG m; PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE);) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
    });
    if (status != 0) return "status " + std::to_string(status);
    std::string text;
    if (FILE* f = _wfopen((file + L".res").c_str(), L"rb")) {
        char buf[256];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        fclose(f);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Exports carry the canvas's resolution as Debian's readers see it: whole
// pixels per inch stay whole (72 per inch is kept as 71.99998 per inch in
// the canvas's per-centimetre value), a canvas counted in whole pixels per
// centimetre gives JPEG densities per centimetre, and the PSD resource holds
// the pixels per inch in 16.16 with the canvas's unit.
TEST_F(ProgramFiles, ExportsCarryTheCanvasResolution)
{
    struct Case {
        const char* name;
        u32 resolution; // 16.16 per centimetre
        u8 unit;        // 0 per inch, 1 per centimetre
        const char* jpeg; // djpeg: X Y unit (1 per inch, 2 per cm)
        const char* psd;  // psd-tools: 16.16 per inch twice, unit (1 per inch, 2 per cm)
    } cases[] = {
        {"72 ppi", 1857713, 0, "72 72 1", "4718592 4718592 1"},
        {"300 ppi", 7740472, 0, "300 300 1", "19660800 19660800 1"},
        {"96 ppi", 2476951, 0, "96 96 1", "6291456 6291456 1"},
        // 40 per cm is 101.6 per inch: per cm in the JPEG, rounded 16.16 in the PSD.
        {"40 per cm", 40u << 16, 1, "40 40 2", "6658458 6658458 2"},
        // Not a whole number either way: the nearest per inch.
        {"28.5 per cm", 1867776, 1, "72 72 1", "4744151 4744151 2"},
    };
    const std::wstring source = png(L"resolution.png", 12);
    run([&] {
        ASSERT_EQ(canvas_open_path(source.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            c->format.resolution = k.resolution;
            c->format.resolution_unit = k.unit;
            canvas_update_resolution_factors(c);
            const std::wstring stem = files.file((L"res" + std::to_wstring(&k - cases)).c_str());
            answers.save = stem + L".jpg";
            ASSERT_EQ(canvas_export(c, L".jpg"), CANVAS_FILE_DONE) << boxes_shown();
            EXPECT_EQ(read_back_resolution(answers.save, true), k.jpeg);
            answers.save = stem + L".psd";
            ASSERT_EQ(canvas_export(c, L".psd"), CANVAS_FILE_DONE) << boxes_shown();
            EXPECT_EQ(read_back_resolution(answers.save, false), k.psd);
        }
    });
}

// The own format: a canvas saved as ".nev2" saves again without dialogs;
// opened again with the setting off it begins a new history.
TEST_F(ProgramFiles, OwnFormatAndItsHistory)
{
    const std::wstring p1 = png(L"own.png", 40);
    const std::wstring nev = files.file(L"own.nev2");
    run([&] {
        SavedOwn saved;
        save_own_format(p1, nev, 9, &saved);
        if (HasFatalFailure()) return;
        EXPECT_EQ(answers.save_asked, 1u) << "the second save asks for no path";
        EXPECT_EQ(answers.options_asked, 0u) << "the own format has no image options";

        // Opened again with the setting off: a history of its own, with
        // nothing to undo.
        question_answer = IDYES;
        canvas_job_hooks.resume_history = 0;
        ASSERT_EQ(canvas_open_path(nev.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c->history, nullptr);
        EXPECT_NE(std::wstring(c->history->folder), saved.folder);
        EXPECT_EQ(c->save_state & CANVAS_SAVE_CAN_UNDO, 0u);
        EXPECT_FALSE(canvas_has_changes(c));
        EXPECT_EQ(histtest_tiles(c->layers.first), saved.tiles);
        canvas_job_hooks.resume_history = 1;
    });
}

// With the setting on, a ".nev2" file closed and opened again takes up the
// history it was saved with: the same folder, its steps there to undo, and
// no error shown.
TEST_F(ProgramFiles, OwnFormatResumesItsHistory)
{
    const std::wstring p1 = png(L"resume.png", 45);
    const std::wstring nev = files.file(L"resume.nev2");
    run([&] {
        SavedOwn saved;
        save_own_format(p1, nev, 11, &saved);
        if (HasFatalFailure()) return;
        const std::wstring& folder = saved.folder;
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
        ASSERT_EQ(canvas_count(), 0u);
        boxes.clear();

        ASSERT_EQ(canvas_job_hooks.resume_history, 1);
        ASSERT_EQ(canvas_open_path(nev.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->history, nullptr);
        EXPECT_EQ(std::wstring(c->history->folder), folder) << "the stored history was not taken up";
        EXPECT_NE(c->save_state & CANVAS_SAVE_CAN_UNDO, 0u) << "the saved steps can be undone";
        EXPECT_FALSE(canvas_has_changes(c));
        EXPECT_EQ(histtest_tiles(c->layers.first), saved.tiles);
        EXPECT_TRUE(boxes.empty()) << boxes_shown();

        // Closed again without a new step, it is still there the next time.
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
        ASSERT_EQ(canvas_open_path(nev.c_str()), CANVAS_FILE_DONE);
        c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->history, nullptr);
        EXPECT_EQ(std::wstring(c->history->folder), folder) << "the history taken up was lost at its close";
        EXPECT_TRUE(boxes.empty()) << boxes_shown();
    });
}

// The setting as the user leaves it: chosen in one run of the program, kept
// in its settings, it decides in the next run whether a saved ".nev2" takes
// up its stored history (its folder, its steps to undo) or begins a new one.
TEST_F(ProgramFiles, TheNextRunResumesTheHistoryOnlyWithTheSetting)
{
    struct Case {
        u8 recovhisf;
        bool resumed;
    };
    const Case cases[] = {{1, true}, {0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "recovhisf " << (int)k.recovhisf);
        const std::wstring p1 = png(k.resumed ? L"next-on.png" : L"next-off.png", 46 + k.recovhisf);
        const std::wstring nev = files.file(k.resumed ? L"next-on.nev2" : L"next-off.nev2");
        SavedOwn saved;
        const std::wstring& folder = saved.folder;
        const std::vector<u64>& tiles = saved.tiles;
        run([&] {
            save_own_format(p1, nev, 13, &saved);
            app_settings.recovhisf = k.recovhisf; // kept at the exit
        });
        ASSERT_FALSE(folder.empty());
        boxes.clear();
        run([&] {
            EXPECT_EQ(canvas_job_hooks.resume_history, k.recovhisf) << "the setting reaches the load";
            ASSERT_EQ(canvas_open_path(nev.c_str()), CANVAS_FILE_DONE);
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ASSERT_NE(c->history, nullptr);
            EXPECT_EQ(std::wstring(c->history->folder) == folder, k.resumed) << narrow(c->history->folder);
            EXPECT_EQ((c->save_state & CANVAS_SAVE_CAN_UNDO) != 0, k.resumed);
            EXPECT_FALSE(canvas_has_changes(c));
            EXPECT_EQ(histtest_tiles(c->layers.first), tiles);
            EXPECT_TRUE(boxes.empty()) << boxes_shown();
            app_settings.recovhisf = 1;
        });
    }
}

namespace {

// What the Recover Work dialog showed and what was done in it.
struct RecoverSeen {
    bool found = false;
    std::vector<std::wstring> rows;
    int steps = 0;
    int thumb_pixels = 0; // pixels of the thumbnail box that are not its gray ground
    std::wstring name;
    bool deleted_gone = false;
};
RecoverSeen recover_seen;
std::wstring recover_keep, recover_drop;

int row_count_with(const std::vector<std::wstring>& rows, const std::wstring& text)
{
    int n = 0;
    for (const std::wstring& r : rows) n += r.find(text) != std::wstring::npos;
    return n;
}

int row_with(HWND box, const std::wstring& text)
{
    const std::vector<std::wstring> rows = list_rows(box);
    for (size_t i = 0; i < rows.size(); i++)
        if (rows[i].find(text) != std::wstring::npos) return (int)i;
    return -1;
}

// The list selects several works: the row alone is selected.
void choose_row(HWND dialog, int row)
{
    SendDlgItemMessageW(dialog, 201, LB_SETSEL, FALSE, -1);
    SendDlgItemMessageW(dialog, 201, LB_SETSEL, TRUE, row);
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(201, LBN_SELCHANGE), (LPARAM)GetDlgItem(dialog, 201));
}

// Runs inside the dialog's own loop, as the user's hand: the dropped
// document is chosen and deleted, then the kept one chosen, looked at
// (its thumbnail and steps) and recovered.
void CALLBACK drive_recover(HWND, UINT, UINT_PTR id, DWORD)
{
    // Pixels are read from the screen: only once the dialog is shown.
    HWND dialog = FindWindowW(L"#32770", L"Recover Work");
    if (!dialog || !IsWindowVisible(dialog)) return;
    UpdateWindow(dialog);
    KillTimer(nullptr, id);
    recover_seen.found = true;
    HWND docs = GetDlgItem(dialog, 201);
    recover_seen.rows = list_rows(docs);
    const int drop = row_with(docs, recover_drop);
    if (drop >= 0) {
        choose_row(dialog, drop);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(205, BN_CLICKED), (LPARAM)GetDlgItem(dialog, 205));
        recover_seen.deleted_gone = row_with(docs, recover_drop) < 0;
    }
    const int keep = row_with(docs, recover_keep);
    if (keep < 0) {
        SendMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    choose_row(dialog, keep);
    recover_seen.steps = (int)SendDlgItemMessageW(dialog, 206, LB_GETCOUNT, 0, 0);
    HWND thumb = GetDlgItem(dialog, 202);
    RedrawWindow(thumb, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    RECT r;
    GetClientRect(thumb, &r);
    HDC dc = GetDC(thumb);
    const COLORREF ground = GetPixel(dc, 0, 0);
    for (int y = 0; y < r.bottom; y++)
        for (int x = 0; x < r.right; x++)
            if (GetPixel(dc, x, y) != ground) recover_seen.thumb_pixels++;
    ReleaseDC(thumb, dc);
    wchar_t name[64] = {};
    GetDlgItemTextW(dialog, 204, name, 64);
    recover_seen.name = name;
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), (LPARAM)GetDlgItem(dialog, IDOK));
}

} // namespace

// Recover Work as the user meets it after a run that was killed: File >
// Recover Work lists the killed run's documents; the chosen one shows its
// thumbnail, its steps and its name; Delete takes a document out of the list
// and its data off the disk; Recover brings the other back with its painting.
TEST_F(ProgramFiles, RecoverWorkListsRestoresAndDeletesAKilledRunsDocuments)
{
    const std::wstring keep = png(L"killed-keep.png", 60);
    const std::wstring drop = png(L"killed-drop.png", 61);
    // Whole paths: the store may hold other runs' documents of these names.
    recover_keep = keep;
    recover_drop = drop;
    std::wstring drop_folder;
    std::vector<u64> tiles;
    run([&] {
        for (const std::wstring* p : {&keep, &drop}) {
            ASSERT_EQ(canvas_open_path(p->c_str()), CANVAS_FILE_DONE);
            Canvas* c = app_current_canvas;
            for (u64 k = 0; k < 3; k++) paint_step(c, 20 + k + (p == &drop ? 10 : 0));
            history_flush_history(c->history);
            if (p == &keep) tiles = histtest_tiles(c->layers.first);
            else drop_folder = std::wstring(history_store_root()) + L"\\" + c->history->folder;
            // The kill: the history's info file is let go as a dead process
            // leaves it, never marked closed.
            history_info_release(c->history);
        }
    });
    ASSERT_FALSE(tiles.empty());
    ASSERT_EQ(GetFileAttributesW(drop_folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    recover_seen = RecoverSeen{};
    boxes.clear();
    run([&] {
        SetTimer(nullptr, 0, 100, drive_recover);
        // Delete asks first: Yes.
        question_answer = IDYES;
        recover_work_run();
        question_answer = IDNO;
        EXPECT_TRUE(recover_seen.found);
        std::string rows;
        for (const std::wstring& r : recover_seen.rows) rows += narrow(r) + "; ";
        EXPECT_GE(row_count_with(recover_seen.rows, recover_keep), 1) << rows;
        EXPECT_GE(row_count_with(recover_seen.rows, recover_drop), 1) << rows;
        EXPECT_TRUE(recover_seen.deleted_gone);
        EXPECT_GT(recover_seen.steps, 0);
        EXPECT_GT(recover_seen.thumb_pixels, 0) << "the thumbnail box shows only its ground";
        EXPECT_EQ(recover_seen.name, L"killed-keep.png");
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(histtest_tiles(c->layers.first), tiles);
        ASSERT_EQ(boxes.size(), 1u) << boxes_shown();
        EXPECT_EQ(boxes[0].caption, L"Delete Recovery Data of Work");
        EXPECT_EQ(boxes[0].text, L"Do you delete the recovery data of the selected works?");
    });
    EXPECT_EQ(GetFileAttributesW(drop_folder.c_str()), INVALID_FILE_ATTRIBUTES) << "Delete removes the data";
}

namespace {

// A thumbnail file of a history folder: its size from the head and its
// pixels (0xRRGGBB, the byte above dropped); empty when unreadable.
struct ThumbFile {
    u32 width = 0, height = 0;
    std::vector<u32> pixels;
};

ThumbFile read_thumb_file(const std::wstring& path)
{
    ThumbFile t;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return t;
    std::vector<u8> bytes(THUMB_FILE_MAX);
    DWORD n = 0;
    const BOOL ok = ReadFile(f, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
    CloseHandle(f);
    if (!ok || n < THUMB_HEAD_SIZE) return t;
    u16 side[2];
    std::memcpy(side, bytes.data() + 108, 4);
    if ((u64)side[0] * side[1] * 4 + THUMB_HEAD_SIZE > n) return t;
    t.width = side[0], t.height = side[1];
    for (u32 i = 0; i < t.width * t.height; i++) {
        u32 p;
        std::memcpy(&p, bytes.data() + THUMB_HEAD_SIZE + i * 4, 4);
        t.pixels.push_back(p & 0xFFFFFF);
    }
    return t;
}

// The canvas's picture (its one opaque layer) reduced by 2^level: each pixel
// the mean of its block, 0xRRGGBB.
std::vector<u32> reduced_picture(Canvas* c, u32 level, u32 w, u32 h)
{
    const i32 side = 1 << level;
    const std::vector<u64> raw = pixels_of(c->layers.first, c->width, c->height);
    std::vector<u32> picture(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        u8 bgra[4];
        img_color16x4_to_bgra8_straight(&raw[i], bgra, 1, 1, 1, 4);
        picture[i] = (u32)bgra[2] << 16 | (u32)bgra[1] << 8 | bgra[0];
    }
    std::vector<u32> out;
    for (u32 ty = 0; ty < h; ty++)
        for (u32 tx = 0; tx < w; tx++) {
            u32 sum[3] = {}, count = 0;
            for (i32 y = (i32)ty * side; y < ((i32)ty + 1) * side && y < c->height; y++)
                for (i32 x = (i32)tx * side; x < ((i32)tx + 1) * side && x < c->width; x++) {
                    const u32 p = picture[(size_t)y * (size_t)c->width + (size_t)x];
                    for (int ch = 0; ch < 3; ch++) sum[ch] += p >> (8 * ch) & 255;
                    count++;
                }
            u32 mean = 0;
            for (int ch = 0; ch < 3; ch++) mean |= (count ? (sum[ch] + count / 2) / count : 0) << (8 * ch);
            out.push_back(mean);
        }
    return out;
}

// How many thumbnail pixels differ from the expected ones by more than 2 in
// a channel, with the first few for the message.
u32 thumb_mismatches(const ThumbFile& t, const std::vector<u32>& expected, std::string* first)
{
    u32 bad = 0;
    for (size_t i = 0; i < t.pixels.size() && i < expected.size(); i++) {
        bool off = false;
        for (int ch = 0; ch < 3; ch++) {
            const int a = (int)(t.pixels[i] >> (8 * ch) & 255), b = (int)(expected[i] >> (8 * ch) & 255);
            off |= a - b > 2 || b - a > 2;
        }
        if (off && bad++ < 4) {
            char line[96];
            snprintf(line, sizeof line, " (%u,%u) %06X not %06X", (u32)(i % t.width), (u32)(i / t.width), t.pixels[i],
                     expected[i]);
            *first += line;
        }
    }
    return bad;
}

} // namespace

// The recovery thumbnails hold the canvas's picture: the first recovery
// point's (taken when the canvas was opened) the opened image, the running
// one after a painted step the image with the painting, both the canvas
// reduced to the thumbnail's size.
TEST_F(ProgramFiles, RecoveryThumbnailsHoldTheCanvasPicture)
{
    // Four flat quadrants, 400 x 300: thumbnails of level 2, 100 x 75.
    Image im{400, 300, {}};
    for (u32 y = 0; y < im.height; y++)
        for (u32 x = 0; x < im.width; x++)
            im.pixels.push_back(x < 200 ? (y < 150 ? 0xFFD02010u : 0xFF10A040u) : (y < 150 ? 0xFF2040E0u : 0xFFF0E020u));
    const std::wstring path = files.file(L"thumb-picture.png");
    ASSERT_TRUE(png_write_file(path, im));
    run([&] {
        ASSERT_EQ(canvas_open_path(path.c_str()), CANVAS_FILE_DONE);
        Canvas* c = app_current_canvas;
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->history, nullptr);
        EXPECT_EQ(c->history_thumb_level, 2);
        EXPECT_EQ(c->history_thumb_size[0], 100);
        EXPECT_EQ(c->history_thumb_size[1], 75);
        history_flush_history(c->history);
        const std::vector<u32> opened = reduced_picture(c, 2, 100, 75);

        // An opaque grey block over tiles (2..5, 1..3): pixels (64..192, 32..128),
        // across the quadrants' corner.
        struct Work {
            Canvas* canvas;
        } w = {c};
        session_run_sync(
            [](Session* s) {
                Canvas* cv = static_cast<Work*>(s->data)->canvas;
                Layer* l = cv->layers.first;
                std::vector<TileWrite> writes;
                const u64 grey = 0x4000ull << 48 | 0x1800ull << 32 | 0x1800ull << 16 | 0x1800ull;
                for (i32 row = 1; row < 4; row++)
                    for (i32 col = 2; col < 6; col++) writes.push_back({col, row, TileWrite::VALUE, grey});
                history_begin_session(cv, 2, 0);
                HistoryAction* a = history_add_action(cv, l, HAT_PAINT);
                histtest_paint(cv, l, a, writes);
                // The canvas sees the change before the step closes, as a
                // stroke's flushes show it while it paints.
                const Rect block = {64, 32, 192, 128};
                canvas_update_rect_now(cv, &block);
                history_action_finish_pixels(a, cv, l);
                history_end_session(cv);
                canvas_flush_dirty_layers(cv);
                while (!recovery_point_step(cv)) {
                }
            },
            nullptr, nullptr, nullptr, &w);
        history_flush_history(c->history);
        const std::vector<u32> painted = reduced_picture(c, 2, 100, 75);
        ASSERT_NE(opened, painted) << "the step painted nothing";

        CanvasHistory* h = c->history;
        const std::wstring folder = std::wstring(history_store_root()) + L"\\" + h->folder + L"\\";
        wchar_t name[96];
        ASSERT_NE(h->recovery_points.first, nullptr);
        const StepThumbnail* first = ((HistorySession*)h->recovery_points.first)->thumb;
        ASSERT_NE(first, nullptr) << "the first recovery point has no thumbnail";
        ASSERT_NE(h->thumbnail, nullptr) << "no running thumbnail";
        const struct {
            const char* what;
            const StepThumbnail* thumb;
            const std::vector<u32>* expected;
        } cases[] = {{"first recovery point", first, &opened}, {"running thumbnail", h->thumbnail, &painted}};
        for (const auto& k : cases) {
            SCOPED_TRACE(k.what);
            step_thumbnail_name(k.thumb, name, NEV_COUNTOF(name));
            const ThumbFile t = read_thumb_file(folder + name);
            ASSERT_EQ(t.width, 100u) << narrow(name);
            ASSERT_EQ(t.height, 75u);
            std::string first_bad;
            EXPECT_EQ(thumb_mismatches(t, *k.expected, &first_bad), 0u) << first_bad;
        }
    });
}

// The Recover Work list's work reads the histories of open canvases: while
// the program runs it runs as a session on the session thread, the caller
// going on only once it has run; with the program stopped it runs at once.
TEST_F(ProgramFiles, RecoverWorkListWorkRunsOnTheSessionThread)
{
    struct Seen {
        DWORD thread;
        int runs;
    } seen = {};
    auto work = [](void* p) {
        auto* s = static_cast<Seen*>(p);
        s->thread = GetCurrentThreadId();
        s->runs++;
    };
    const DWORD ui = GetCurrentThreadId();
    run([&] {
        recover_work_session_runner(work, &seen);
        EXPECT_EQ(seen.runs, 1);
        EXPECT_NE(seen.thread, ui);
        EXPECT_NE(seen.thread, 0u);
    });
    seen = {};
    recover_work_session_runner(work, &seen);
    EXPECT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.thread, ui);
}

namespace {

// The View submenu of the main window's menu bar.
HMENU view_submenu()
{
    HMENU bar = win_menu_bar_menu(app_main_window);
    const StringId view = ui_text_id(L"FuncCat_View");
    for (int i = 0; bar && i < GetMenuItemCount(bar); i++) {
        HMENU sub = GetSubMenu(bar, i);
        MENUINFO mi = {};
        mi.cbSize = sizeof mi;
        mi.fMask = MIM_MENUDATA;
        if (sub && GetMenuInfo(sub, &mi) && mi.dwMenuData == view) return sub;
    }
    return nullptr;
}

struct ViewItem {
    std::wstring label;
    UINT state;
};

// The view items of the View submenu after the main window prepared it as
// it does when the user opens it.
std::vector<ViewItem> open_view_menu(HMENU menu)
{
    SendMessageW(app_main_window, WM_INITMENUPOPUP, (WPARAM)menu, 0);
    std::vector<ViewItem> items;
    for (UINT id = VIEW_MENU_FIRST; id < VIEW_MENU_FIRST + VIEW_MENU_MAX; id++) {
        wchar_t label[400];
        if (GetMenuStringW(menu, id, label, 400, MF_BYCOMMAND) <= 0) continue;
        items.push_back({label, GetMenuState(menu, id, MF_BYCOMMAND)});
    }
    return items;
}

bool ends_with(const std::wstring& s, const std::wstring& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

} // namespace

// The View submenu lists the views of the open canvases as the user opens
// it: "&1 ", "&2 " and the file with the view's zoom, the current view
// checked, nothing listed twice when opened again, every item greyed during
// a modal operation; with the setting for full paths the folder shows too.
TEST_F(ProgramFiles, ViewMenuListsTheViewsWithTheCurrentOneChecked)
{
    const std::wstring p1 = png(L"view-one.png", 70), p2 = png(L"view-two.png", 71);
    run([&] {
        HMENU menu = view_submenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(open_view_menu(menu).empty()) << "no canvas, no view";
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        ASSERT_EQ(canvas_open_path(p2.c_str()), CANVAS_FILE_DONE);
        ASSERT_NE(view_menu_nth(1), nullptr);
        ASSERT_EQ(view_menu_nth(2), nullptr);
        std::vector<ViewItem> items = open_view_menu(menu);
        items = open_view_menu(menu);
        ASSERT_EQ(items.size(), 2u);
        const wchar_t* names[] = {L"view-one.png", L"view-two.png"};
        int checked = 0;
        for (u32 i = 0; i < 2; i++) {
            ViewRecord* v = view_menu_nth(i);
            ASSERT_NE(v, nullptr);
            wchar_t zoom[40];
            swprintf(zoom, 40, L" (%.4g%%)", v->transform.zoom / 655.36);
            const std::wstring& label = items[i].label;
            EXPECT_EQ(label.substr(0, 3), std::wstring(L"&") + (wchar_t)(L'1' + i) + L" ") << narrow(label);
            EXPECT_TRUE(ends_with(label, std::wstring(names[i]) + zoom)) << narrow(label);
            EXPECT_FALSE(items[i].state & MF_GRAYED);
            if (items[i].state & MF_CHECKED) {
                checked++;
                EXPECT_EQ(v, view_current());
            }
        }
        EXPECT_NE(view_current(), nullptr);
        EXPECT_EQ(checked, 1);

        // The display name, unless the setting asks for the path itself.
        ViewRecord* first = view_menu_nth(0);
        wchar_t zoom[40];
        swprintf(zoom, 40, L" (%.4g%%)", first->transform.zoom / 655.36);
        canvas_display_path_set(first->canvas, L"shown & named.png");
        items = open_view_menu(menu);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].label, std::wstring(L"&1 shown && named.png") + zoom);
        app_settings.fsyspathf = 1;
        items = open_view_menu(menu);
        app_settings.fsyspathf = 0;
        ASSERT_EQ(items.size(), 2u);
        EXPECT_TRUE(ends_with(items[0].label, std::wstring(L"view-one.png") + zoom)) << narrow(items[0].label);

        app_state.modal_op_active = 1;
        items = open_view_menu(menu);
        app_state.modal_op_active = 0;
        ASSERT_EQ(items.size(), 2u);
        for (const ViewItem& it : items) EXPECT_TRUE(it.state & MF_GRAYED) << narrow(it.label);
    });
}

// More views than the list holds: the first ten are listed, numbered "&1 "
// to "&9 " and "&0 ", opening the menu again lists them once; a name with an
// ampersand shows it as such; a canvas closed after the menu was prepared is
// gone the next time it opens, and the others move up in its place.
TEST_F(ProgramFiles, ViewMenuHoldsTenViewsAndFollowsAClosedCanvas)
{
    std::vector<std::wstring> paths;
    paths.push_back(png(L"salt & pepper.png", 80));
    for (u32 i = 1; i < 12; i++) {
        wchar_t n[32];
        swprintf(n, 32, L"many-%02u.png", i);
        paths.push_back(png(n, 80 + i));
    }
    run([&] {
        HMENU menu = view_submenu();
        ASSERT_NE(menu, nullptr);
        for (const std::wstring& p : paths) ASSERT_EQ(canvas_open_path(p.c_str()), CANVAS_FILE_DONE) << narrow(p);
        open_view_menu(menu);
        const int count = GetMenuItemCount(menu);
        std::vector<ViewItem> items = open_view_menu(menu);
        EXPECT_EQ(GetMenuItemCount(menu), count) << "items added again when the menu opened twice";
        ASSERT_EQ(items.size(), (size_t)VIEW_MENU_MAX);
        for (u32 i = 0; i < VIEW_MENU_MAX; i++) {
            ViewRecord* v = view_menu_nth(i);
            ASSERT_NE(v, nullptr);
            const std::wstring& label = items[i].label;
            EXPECT_EQ(label.substr(0, 3), std::wstring(L"&") + (wchar_t)(L'0' + (i + 1) % 10) + L" ") << narrow(label);
            const std::wstring name = v->canvas->file_name;
            std::wstring shown;
            for (wchar_t ch : name) shown += ch == L'&' ? std::wstring(L"&&") : std::wstring(1, ch);
            EXPECT_NE(label.find(shown + L" ("), std::wstring::npos) << narrow(label) << " for " << narrow(name);
        }
        int ampersand = 0;
        for (const ViewItem& it : items) ampersand += it.label.find(L"salt && pepper.png") != std::wstring::npos;
        EXPECT_EQ(ampersand, 1);

        // Closed while the menu is up: the next opening lists the rest.
        ViewRecord* gone = view_menu_nth(0);
        ASSERT_NE(gone, nullptr);
        const std::wstring gone_name = gone->canvas->file_name;
        canvas_close_for_reopen(gone->canvas);
        items = open_view_menu(menu);
        ASSERT_EQ(items.size(), (size_t)VIEW_MENU_MAX);
        for (u32 i = 0; i < VIEW_MENU_MAX; i++) {
            EXPECT_EQ(items[i].label.find(L" " + gone_name + L" ("), std::wstring::npos) << narrow(items[i].label);
            ASSERT_NE(view_menu_nth(i), nullptr);
            EXPECT_NE(items[i].label.find(std::wstring(view_menu_nth(i)->canvas->file_name) + L" ("), std::wstring::npos)
                << narrow(items[i].label);
        }
        EXPECT_EQ(GetMenuItemCount(menu), count);
    });
}

// Choosing a view in the View menu makes it the current view; an item
// chosen after its canvas was closed (the list moved up meanwhile) picks
// what is at that place now, and one beyond the list does nothing.
TEST_F(ProgramFiles, ChoosingAViewInTheViewMenuMakesItCurrent)
{
    const std::wstring p1 = png(L"pick-one.png", 90), p2 = png(L"pick-two.png", 91), p3 = png(L"pick-three.png", 92);
    run([&] {
        HMENU menu = view_submenu();
        ASSERT_NE(menu, nullptr);
        for (const std::wstring* p : {&p1, &p2, &p3}) ASSERT_EQ(canvas_open_path(p->c_str()), CANVAS_FILE_DONE);
        open_view_menu(menu);
        for (u32 pick : {0u, 2u, 1u}) {
            SendMessageW(app_main_window, WM_COMMAND, VIEW_MENU_FIRST + pick, 0);
            ASSERT_NE(view_menu_nth(pick), nullptr);
            EXPECT_EQ(view_current(), view_menu_nth(pick)) << "item " << pick;
        }
        // The third item's canvas closes while the menu is up.
        ViewRecord* last = view_menu_nth(2);
        SendMessageW(app_main_window, WM_COMMAND, VIEW_MENU_FIRST + 0, 0);
        canvas_close_for_reopen(last->canvas);
        ASSERT_EQ(view_menu_nth(2), nullptr);
        ViewRecord* before = view_current();
        SendMessageW(app_main_window, WM_COMMAND, VIEW_MENU_FIRST + 2, 0);
        EXPECT_EQ(view_current(), before) << "an item past the list changed the current view";
        SendMessageW(app_main_window, WM_COMMAND, VIEW_MENU_FIRST + 1, 0);
        EXPECT_EQ(view_current(), view_menu_nth(1));
    });
}

// The exit closes every canvas but a temporary one.
TEST_F(ProgramFiles, ClosingAtExitLeavesTemporaryCanvases)
{
    const std::wstring p1 = png(L"exit.png", 50);
    run([&] {
        ASSERT_EQ(canvas_open_path(p1.c_str()), CANVAS_FILE_DONE);
        CanvasCreateParams params = {};
        params.format.width = 8;
        params.format.height = 8;
        params.format.resolution = 72 << 16;
        Canvas* temp = canvas_create(&params, CANVAS_CREATE_LAYER | CANVAS_CREATE_TEMPORARY);
        ASSERT_NE(temp, nullptr);
        ASSERT_EQ(canvas_count(), 2u);
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
        EXPECT_EQ(documents(), std::vector<Canvas*>{temp});
        EXPECT_EQ(app_current_canvas, nullptr);
        canvas_destroy(&temp);
    });
}

// Dropped files open in order, skipping programs and tool files; a folder
// opens nothing; while a key command is held nothing opens; during a modal
// operation the notice shows and nothing opens. The drop is released on every path.
TEST_F(ProgramFiles, DroppedFilesOpenInOrder)
{
    const std::wstring d = png(L"d.png", 60), source = png(L"a_source.png", 61);
    const std::wstring a = files.file(L"a.nev2"), b = files.file(L"b.exe"), c = files.file(L"c.nevtool");
    for (const std::wstring& p : {b, c}) CloseHandle(CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    run([&] {
        // a.nev2 is made by the program itself.
        ASSERT_EQ(canvas_open_path(source.c_str()), CANVAS_FILE_DONE);
        answers.save = a;
        ASSERT_EQ(canvas_save_as(app_current_canvas), CANVAS_FILE_DONE);
        session_run_sync(nullptr, nullptr, canvas_close_all_reply, nullptr, nullptr);
        ASSERT_EQ(canvas_count(), 0u);
        lines.clear();

        HDROP drop = make_drop({a, b, c, d});
        SendMessageW(app_main_window, WM_DROPFILES, (WPARAM)drop, 0);
        EXPECT_EQ(traced_with("open "),
                  (std::vector<std::string>{"open " + narrow(a) + " ok", "open " + narrow(d) + " ok"}));
        EXPECT_EQ(canvas_count(), 2u);
        EXPECT_EQ(GlobalFlags(drop), (UINT)GMEM_INVALID_HANDLE) << "the drop was released";

        lines.clear();
        drop = make_drop({files.path()});
        SendMessageW(app_main_window, WM_DROPFILES, (WPARAM)drop, 0);
        EXPECT_TRUE(traced_with("open ").empty());
        EXPECT_EQ(GlobalFlags(drop), (UINT)GMEM_INVALID_HANDLE);

        // While a key command is held: nothing opens, without a notice.
        keys_state.holds[KEYS_HOLD_COMMAND].held = 'H';
        drop = make_drop({d});
        SendMessageW(app_main_window, WM_DROPFILES, (WPARAM)drop, 0);
        keys_state.holds[KEYS_HOLD_COMMAND].held = 0;
        EXPECT_TRUE(traced_with("open ").empty());
        EXPECT_EQ(notice_state.window, nullptr);
        EXPECT_EQ(GlobalFlags(drop), (UINT)GMEM_INVALID_HANDLE);

        // A drop while work of the opened files is still pending is refused
        // as busy, without the notice: the notice wants an idle program.
        for (const DWORD until = GetTickCount() + 5000; session_pending() && (i32)(until - GetTickCount()) > 0;) {
            session_flush();
            program_pump(20);
        }
        ASSERT_FALSE(session_pending());
        app_state.modal_op_active = 1;
        drop = make_drop({d});
        SendMessageW(app_main_window, WM_DROPFILES, (WPARAM)drop, 0);
        app_state.modal_op_active = 0;
        EXPECT_TRUE(traced_with("open ").empty());
        EXPECT_NE(notice_state.window, nullptr) << "the notice shows";
        EXPECT_EQ(GlobalFlags(drop), (UINT)GMEM_INVALID_HANDLE);
    });
}

namespace {

Canvas* layer_test_canvas;
// A text layer above the current one, made in a step of its own as the text
// tool would, and made current.
void make_text_layer(Session*)
{
    Canvas* c = layer_test_canvas;
    history_begin_session(c, 58, 0);
    LayerNewParams p = {};
    p.type = LAYER_TYPE_TEXT;
    Layer* t = layerop_create_layer(c, c->current_layer, &p);
    if (t) {
        layer_set_name(t, L"Words", 0);
        canvas_set_current_layer(c, t);
    }
    history_close_session(c, t ? t->id : 0);
}
void undo_step(Session*) { history_undo_step(layer_test_canvas); }
void redo_step(Session*) { history_redo_step(layer_test_canvas); }

} // namespace

// With the services the start installs: a new perspective ruler layer from
// the menu command, then a text layer rasterised; undo and redo give back
// the ruler record and the text object as they were.
TEST_F(ProgramFiles, NewRulerLayerAndRasterisingUndoAndRedo)
{
    const std::wstring p = png(L"layers.png", 12);
    run([&] {
        ASSERT_EQ(canvas_open_path(p.c_str()), CANVAS_FILE_DONE);
        Canvas* c = layer_test_canvas = app_current_canvas;
        ASSERT_NE(c, nullptr);
        command_invoke(0x20121, nullptr); // Layer_NewVanis2
        Layer* r = canvas_current_ruler_layer(c, LAYER_TYPE_PERS);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->ruler, nullptr);
        ASSERT_NE(layer_ruler_services, nullptr);
        const u32 ruler_id = r->id;
        const std::vector<u8> record((u8*)r->ruler, (u8*)r->ruler + layer_ruler_services->record_size);

        ASSERT_EQ(session_run_sync(make_text_layer, nullptr, nullptr, c, nullptr), 0);
        Layer* t = c->current_layer;
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->type, (u32)LAYER_TYPE_TEXT);
        ASSERT_NE(t->text, nullptr);
        ASSERT_NE(layerop_text_services, nullptr);
        const u32 text_id = t->id;
        const u8* block = layerop_text_services->layout_block(t->text);
        const std::vector<u8> layout(block, block + LAYEROP_TEXT_BLOCK_BYTES);

        command_invoke(0x20116, nullptr); // Layer_Rasterize
        ASSERT_EQ(canvas_find_layer(c, text_id), nullptr);
        Layer* raster = c->current_layer;
        ASSERT_NE(raster, nullptr);
        EXPECT_EQ(raster->type, (u32)LAYER_TYPE_NORM);
        wchar_t name[LAYER_NAME_MAX];
        layer_format_name(raster, name);
        EXPECT_STREQ(name, L"Words");
        const u32 raster_id = raster->id;

        // Back through the rasterising, the text layer and the ruler layer.
        for (int i = 0; i < 3; i++) ASSERT_EQ(session_run_sync(undo_step, nullptr, nullptr, c, nullptr), 0);
        EXPECT_EQ(canvas_find_layer(c, ruler_id), nullptr);
        EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), nullptr);
        for (int i = 0; i < 2; i++) ASSERT_EQ(session_run_sync(redo_step, nullptr, nullptr, c, nullptr), 0);
        Layer* r2 = canvas_find_layer(c, ruler_id);
        ASSERT_NE(r2, nullptr);
        ASSERT_NE(r2->ruler, nullptr);
        EXPECT_EQ(memcmp(r2->ruler, record.data(), record.size()), 0) << "the ruler record came back changed";
        EXPECT_EQ(canvas_current_ruler_layer(c, LAYER_TYPE_PERS), r2);
        Layer* t2 = canvas_find_layer(c, text_id);
        ASSERT_NE(t2, nullptr);
        ASSERT_NE(t2->text, nullptr);
        EXPECT_EQ(memcmp(layerop_text_services->layout_block(t2->text), layout.data(), layout.size()), 0);
        ASSERT_EQ(session_run_sync(redo_step, nullptr, nullptr, c, nullptr), 0);
        EXPECT_EQ(canvas_find_layer(c, text_id), nullptr);
        ASSERT_NE(canvas_find_layer(c, raster_id), nullptr);
        EXPECT_EQ(canvas_find_layer(c, raster_id)->type, (u32)LAYER_TYPE_NORM);
        // One more undo: the text layer with its text object again.
        ASSERT_EQ(session_run_sync(undo_step, nullptr, nullptr, c, nullptr), 0);
        t2 = canvas_find_layer(c, text_id);
        ASSERT_NE(t2, nullptr);
        ASSERT_NE(t2->text, nullptr);
        EXPECT_EQ(memcmp(layerop_text_services->layout_block(t2->text), layout.data(), layout.size()), 0);
        EXPECT_EQ(memcmp(canvas_find_layer(c, ruler_id)->ruler, record.data(), record.size()), 0);
    });
}

namespace {

std::vector<u32> client_shot(HWND window, i32 w, i32 h)
{
    std::vector<u32> out((size_t)w * h);
    Surface* shot = surface_create(SURFACE_DIB, 32, w, h);
    if (!shot) return out;
    HDC dc = GetDC(window);
    BitBlt(shot->dc->dc, 0, 0, w, h, dc, 0, 0, SRCCOPY);
    ReleaseDC(window, dc);
    GdiFlush();
    for (i32 y = 0; y < h; y++)
        for (i32 x = 0; x < w; x++) {
            u32 px;
            memcpy(&px, shot->pixels + (size_t)y * shot->stride + (size_t)x * 4, 4);
            out[(size_t)y * w + x] = px & 0xFFFFFF;
        }
    surface_destroy(&shot);
    return out;
}

} // namespace

// The program paints: a canvas opened from the command line, the start's
// brush tool current, a pen stroke sent to the view as the tablet sends it
// (pressure rising from 0 and back). The layer holds exactly what the same
// samples, taken in the same steps, paint run headless through the brush
// engine over the same white, and what they paint on an empty layer within
// rounding; the window shows the new pixels inside the painted area and
// nothing new outside it.
TEST_F(ProgramFiles, PenStrokePaintsTheCanvasOpenedFromTheCommandLine)
{
    const std::wstring p = files.file(L"paint.png");
    Image white{240, 160, std::vector<u32>(240 * 160, 0xFFFFFFFFu)};
    ASSERT_TRUE(png_write_file(p, white));
    run(
        [&] {
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr) << "no canvas from the command line; the start:" << start_trace();
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            ToolRecord* tool = tool_current();
            ASSERT_NE(tool, nullptr);
            ASSERT_EQ(tool->tool_class, TOOL_CLASS_BRUSH);
            Layer* layer = c->current_layer;
            ASSERT_NE(layer, nullptr);
            const std::vector<u64> untouched = pixels_of(layer, 240, 160);
            const u64 opaque_white = 0x4000400040004000ull;
            for (u64 px : untouched) ASSERT_EQ(px, opaque_white) << "the white file gives an opaque white layer";
            SetWindowPos(v->window, HWND_TOPMOST, 30, 30, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
            // No hover sessions: a stroke step gives way to a waiting
            // asynchronous session and leaves its rasterising to a later
            // step, which the headless replay below cannot repeat.
            overlays_shown(v, 0);
            session_flush();
            RedrawWindow(v->window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
            RECT rc;
            GetClientRect(v->window, &rc);
            const std::vector<u32> before = client_shot(v->window, rc.right, rc.bottom);
            auto client = [&](double x, double y, double out[2]) { client_of(v, x, y, out); };
            {
                ProgramStrokeRecord record;
                pen_stroke(v);
            }
            ASSERT_GE(g_program_pushed.size(), 10u);
            const std::vector<u64> painted = pixels_of(layer, 240, 160);
            EXPECT_NE(painted, untouched) << "the stroke painted nothing";
            // The same samples headless, in the steps the program took them in.
            const std::string steps = steps_text(g_program_steps);
            expect_replayable_steps();
            ASSERT_FALSE(HasFatalFailure());
            auto headless = [&](u64 fill) { return replay_program_stroke(*tool, 240, 160, fill); };
            {
                // Over the same opaque white the same steps give the
                // program's pixels exactly.
                const std::vector<u64> over_white = headless(opaque_white);
                size_t differ = 0;
                for (size_t i = 0; i < over_white.size(); i++) differ += over_white[i] != painted[i];
                EXPECT_EQ(differ, 0u) << "the same samples in the same steps headless; steps:" << steps;
            }
            {
                // The headless stroke on an empty layer holds the brush's
                // coverage (black, alpha a); over opaque white the same
                // stroke leaves white minus that coverage in every channel,
                // within the rounding of dabs laid one over another (each
                // dab rounds against a different base).
                const std::vector<u64> alone = headless(0);
                size_t wrong = 0, covered = 0;
                i64 worst = 0;
                for (size_t i = 0; i < alone.size(); i++) {
                    const i64 a = (i64)(alone[i] >> 48);
                    const i64 v = 0x4000 - a;
                    const u64 px = painted[i];
                    const bool white_left = px == opaque_white;
                    wrong += (px >> 48) != 0x4000 || (a == 0) != white_left;
                    for (int ch = 0; ch < 3; ch++) worst = std::max(worst, std::abs((i64)((px >> (16 * ch)) & 0xFFFF) - v));
                    covered += a != 0;
                }
                EXPECT_EQ(wrong, 0u) << "painted where the headless stroke covers, and only there; steps:" << steps;
                EXPECT_LE(worst, 4) << "the same samples headless; steps:" << steps;
                EXPECT_GT(covered, 100u);
            }
            // The window: new pixels inside the painted area (a pixel of
            // sampling around it), none outside.
            i32 lo[2] = {240, 160}, hi[2] = {-1, -1};
            for (i32 y = 0; y < 160; y++)
                for (i32 x = 0; x < 240; x++)
                    if (painted[(size_t)y * 240 + x] != untouched[(size_t)y * 240 + x]) {
                        lo[0] = std::min(lo[0], x), lo[1] = std::min(lo[1], y);
                        hi[0] = std::max(hi[0], x + 1), hi[1] = std::max(hi[1], y + 1);
                    }
            double a[2], b[2];
            client(lo[0], lo[1], a);
            client(hi[0], hi[1], b);
            const std::vector<u32> after = client_shot(v->window, rc.right, rc.bottom);
            size_t in = 0, out = 0;
            for (i32 y = 0; y < rc.bottom; y++)
                for (i32 x = 0; x < rc.right; x++) {
                    const bool differs = after[(size_t)y * rc.right + x] != before[(size_t)y * rc.right + x];
                    const bool inside = x >= a[0] - 1 && x < b[0] + 1 && y >= a[1] - 1 && y < b[1] + 1;
                    (inside ? in : out) += differs;
                }
            EXPECT_GT(in, 100u) << "the window does not show the stroke";
            EXPECT_EQ(out, 0u);
            EXPECT_EQ(c->history ? 1 : 0, 1);
        },
        {p});
}

// A finished stroke puts its colour at the front of the colour history; the
// exit saves the history and the next start reads it back; a stroke in a
// colour further down moves it to the front.
TEST_F(ProgramFiles, StrokeColourEntersTheColourHistoryAndSurvivesARestart)
{
    const std::wstring p = files.file(L"history.png");
    Image white{240, 160, std::vector<u32>(240 * 160, 0xFFFFFFFFu)};
    ASSERT_TRUE(png_write_file(p, white));
    const BrushColours saved = brush_colours;
    // 200 and 40 of 255 in the file's sixteen bits, through the canvas's
    // 1.0 = 0x4000.
    const u16 red = (u16)(((u64)(200 * 16384 / 255) * 262140 + 32767) >> 16);
    const u16 green = (u16)(((u64)(40 * 16384 / 255) * 262140 + 32767) >> 16);
    const u16 want[4] = {0, green, red, COLHIS_USED};
    run(
        [&] {
            ASSERT_NE(colour_history, nullptr) << "the start reads the colour history";
            EXPECT_EQ(colour_history->entries[0][3], 0) << "a first start has an empty history";
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(tool_current()->tool_class, TOOL_CLASS_BRUSH);
            brush_colours = {{200, 40, 0}, {255, 255, 255}, 0};
            pen_stroke(v);
            session_flush();
            session_drain_replies();
            EXPECT_EQ(memcmp(colour_history->entries[0], want, sizeof want), 0)
                << colour_history->entries[0][0] << " " << colour_history->entries[0][1] << " "
                << colour_history->entries[0][2];
            EXPECT_EQ(colour_history->entries[1][3], 0);
        },
        {p});
    brush_colours = saved;
    EXPECT_EQ(colour_history, nullptr) << "the exit frees the history";
    const std::wstring file = data.path() + L"\\settings\\colhis.nevchis";
    EXPECT_EQ(read_whole_file(file).size(), 28u) << "one colour written at the exit";
    // The next start reads it back. Five more colours push it to entry 5;
    // a stroke in it brings it to the front and shifts entries 0 to 4 down
    // by one, the rest staying empty.
    run(
        [&] {
            ASSERT_NE(colour_history, nullptr);
            EXPECT_EQ(memcmp(colour_history->entries[0], want, sizeof want), 0);
            EXPECT_EQ(colour_history->entries[1][3], 0);
            for (u64 k = 1; k <= 5; k++) colhis_add(0x4000ull << 48 | (k * 0x800) << 32 | (k * 0x300) << 16 | 0x100 * k);
            ASSERT_EQ(memcmp(colour_history->entries[5], want, sizeof want), 0);
            u16 before[COLHIS_ENTRIES][4];
            memcpy(before, colour_history->entries, sizeof before);
            Canvas* c = app_current_canvas;
            ASSERT_NE(c, nullptr);
            ViewRecord* v = c->views.first;
            ASSERT_NE(v, nullptr);
            brush_colours = {{200, 40, 0}, {255, 255, 255}, 0};
            pen_stroke(v);
            session_flush();
            session_drain_replies();
            EXPECT_EQ(memcmp(colour_history->entries[0], want, sizeof want), 0);
            for (u32 i = 1; i <= 5; i++)
                EXPECT_EQ(memcmp(colour_history->entries[i], before[i - 1], sizeof want), 0) << "entry " << i;
            for (u32 i = 6; i < COLHIS_ENTRIES; i++) EXPECT_EQ(colour_history->entries[i][3], 0) << "entry " << i;
        },
        {p});
    brush_colours = saved;
}
